// The tap layout and the memory controller of the family B boards: the
// memory controller's signature once its image is loaded, the probe of the
// on-board memory's width and size, and the registers each layout writes,
// compared with the simulated board's register-write trace.
#include <map>

#include "driverstate.h"

namespace drivertest {
namespace {

using vyraboard::FpgaImage;
using vyraboard::RegisterWrite;

// The simulated board records writes by their offset in window 0, so this base is subtracted
// before a trace entry is compared with a register number.
constexpr ULONG kMc = boardmap::kMemoryControllerBase;

// A function 12 record with the words given by byte offset.
VYRA_FAMILY_B_CONFIG Config(std::initializer_list<std::pair<ULONG, ULONG>> words) {
  // Every word not listed stays zero, so a case states only the settings that differ from zero.
  VYRA_FAMILY_B_CONFIG c{};
  // The pairs carry byte offsets while the record is an array of 32-bit words: offset 184 lands in
  // word 46.
  for (const auto &w : words) c.word[w.first / 4] = w.second;
  return c;
}

// Byte offsets of the layout's words.
constexpr ULONG kWidth = 40, kLines = 44, kHScale = 72, kVScale = 76, kBits = 84, kGeometry = 88, kMask = 184,
                kMemoryMode = 252, kProgressive = 272, kTwoFields = 276, kFieldMode = 324;
// Each tap has a group of three words, 12 bytes apart: tap 0 has its flip word at 188 and its kind
// word at 196, tap 1 at 200 and 208.
constexpr ULONG FlipH(ULONG k) { return 188 + 12 * k; }
constexpr ULONG Kind(ULONG k) { return 196 + 12 * k; }

// Fixture with the driver loaded but no board plugged. Each test plugs its own, and the tests rely
// on the n-th plugged board being both Board(n) and VyraData.boards[n].
class TapLayoutTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_EQ(Load(), STATUS_SUCCESS);
  }

  // Plugs a board and loads its memory-controller image when it takes one.
  VYRA_BOARD *PlugLoaded(const BoardConfig &config) {
    Plug(config);
    const size_t i = boards_.size() - 1;
    // Only a 2872 whose word is 0 and a 2874 whose word is below 4 get the image here; the other
    // boards are used as plugged. The trace is cleared afterwards, so a test sees only the writes
    // it causes itself.
    if ((config.model == 0x2872 && config.Word(configrom::kWord64) == 0) ||
        (config.model == 0x2874 && config.Word(configrom::kWord64) < 4))
      LoadImage(i);
    Board(i).ClearTrace();
    return &VyraData.boards[i];
  }
  // Goes through the driver's request path as a client would: the image is copied into the
  // process's memory, and the request names the board index, that address and the length. A first
  // reply word of 0 means success.
  void LoadImage(size_t i) {
    ULONG h;
    Process &p = Client(&h);
    const std::vector<std::uint8_t> image = FpgaImage({1, 2, 3});
    const ULONG at = p.Allocate(static_cast<ULONG>(image.size()));
    p.Write(at, image.data(), static_cast<ULONG>(image.size()));
    const Reply r =
        Function(p, h, kVyraLoadMemoryFpga, Words({static_cast<ULONG>(i), at, static_cast<ULONG>(image.size())}));
    EXPECT_EQ(r.Word(0), 0u);
  }

  // The last value written to each memory-controller register.
  static std::map<ULONG, ULONG> Registers(const std::vector<RegisterWrite> &trace) {
    // A later write to the same register replaces the earlier one, so the map shows the final
    // state and loses the order and number of writes. Offsets outside the 0x100 bytes from the
    // base are dropped.
    std::map<ULONG, ULONG> regs;
    for (const RegisterWrite &w : trace)
      if (w.bar == 0 && w.offset >= kMc && w.offset < kMc + 0x100) regs[w.offset - kMc] = w.value;
    return regs;
  }
};

// Board 0 is plugged without an image and reads 0; board 1 is the same kind of board taken through
// PlugLoaded and shows the signature.
TEST_F(TapLayoutTest, TheMemoryControllerShowsItsSignatureOnlyOnceItsImageIsLoaded) {
  Plug(BoardFor(0x2874, 2));
  EXPECT_EQ(Board(0).MemoryControllerRegister(0x70), 0u);
  PlugLoaded(BoardFor(0x2874, 2));
  EXPECT_EQ(Board(1).MemoryControllerRegister(0x70), 0x77000000u);
  // Later revisions and the analog family B boards configure their own.
  for (const auto &[model, revision] : {std::pair<ULONG, ULONG>{0x2874, 4}, {0x2872, 1}, {0x2861, 0}}) {
    Plug(BoardFor(model, revision));
    EXPECT_EQ(Board(boards_.size() - 1).MemoryControllerRegister(0x70), 0x77000000u) << std::hex << model;
  }
}

TEST_F(TapLayoutTest, TheProbeMeasuresTheMemoryBanksAndItsWidth) {
  struct Case {
    const char *name;
    std::uint32_t banks[3];
    bool nine;
    ULONG size, width, config;
  };
  // The expected size is the sum of the banks, for example 16 MB + 24 MB = 40 MB. Nine-bit lanes
  // change the reported width, not the size in bytes.
  const Case cases[] = {
      {"two banks of 32 MB", {32u << 20, 32u << 20, 0}, false, 64u << 20, 8, 0x804},
      {"three banks of 8 MB", {8u << 20, 8u << 20, 8u << 20}, false, 24u << 20, 8, 0x201},
      {"one bank of 64 MB", {64u << 20, 0, 0}, false, 64u << 20, 8, 0x808},
      {"9-bit lanes, 16 and 24 MB", {16u << 20, 24u << 20, 0}, true, 40u << 20, 9, 0x522},
      {"no memory", {0, 0, 0}, false, 0, 8, 0},
  };
  // Each case needs a fresh board, because a measured size is kept in the board record and would
  // hide the next case's banks. Boards pile up, hence the index boards_.size() - 1.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BoardConfig config = BoardFor(0x2874, 4);
    for (int k = 0; k < 3; ++k) config.memoryBanks[k] = c.banks[k];
    config.memoryNineBits = c.nine;
    VYRA_BOARD *b = PlugLoaded(config);
    ULONG width = 0;
    EXPECT_EQ(GetMemorySize(b, &width), c.size);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(b->memoryConfig, c.config);
    EXPECT_EQ(Board(boards_.size() - 1).MemoryControllerRegister(0x78), c.config);
    // No wait ran into its limit, so the result comes from a complete probe, also with no memory
    // fitted.
    EXPECT_EQ(b->pollBounds, 0u);
    // Measured once: a second call asks the board nothing.
    Board(boards_.size() - 1).ClearTrace();
    // The empty-trace check is left out for size 0, since a stored memorySize of 0 counts as not
    // yet measured.
    if (c.size) {
      EXPECT_EQ(GetMemorySize(b, &width), c.size);
      EXPECT_TRUE(Board(boards_.size() - 1).Trace().empty());
    }
  }
}

TEST_F(TapLayoutTest, AControllerThatDoesNotAnswerIsNotProbedToTheEnd) {
  // An early 2874 whose controller image is not loaded yet: its status
  // never comes, so the probe is not started (it would spend some eighty
  // bounds of 100000 reads); nothing is measured until the image is there.
  Plug(BoardFor(0x2874, 2));
  VYRA_BOARD *early = &VyraData.boards[0];
  Board(0).ClearTrace();
  // Starts at a value no probe gives, so the 0 below proves that the call sets the width even when
  // it measures nothing.
  ULONG width = 7;
  EXPECT_EQ(GetMemorySize(early, &width), 0u);
  EXPECT_EQ(width, 0u);
  EXPECT_TRUE(Board(0).Trace().empty());
  EXPECT_EQ(early->pollBounds, 0u);
  // The same board record is used again: the earlier 0 must not have been kept as a result, or
  // this call would not find the 64 MB.
  LoadImage(0);
  EXPECT_EQ(GetMemorySize(early, &width), 64u << 20);
  EXPECT_EQ(width, 8u);

  // A loaded controller whose status bits never come: the first wait that
  // gives up ends the probe.
  VYRA_BOARD *stuck = PlugLoaded(BoardFor(0x2874, 4));
  // Holding all bits of register 0x14 low makes each wait on it run to its limit. A pollBounds of
  // 1 then shows that the probe stopped at the first such wait.
  Board(1).SetRegisterFault(0, kMc + 0x14, vyraboard::RegisterFault{.stuckLow = 0xFFFFFFFF});
  EXPECT_EQ(GetMemorySize(stuck, &width), 0u);
  EXPECT_EQ(stuck->pollBounds, 1u);
  EXPECT_EQ(stuck->memorySize, 0u) << "measured again at the next call";
  Board(1).ClearRegisterFaults();
  EXPECT_EQ(GetMemorySize(stuck, &width), 64u << 20);
}

// All cases run in turn on the same two boards, so each layout must also overwrite what the
// previous one left behind.
TEST_F(TapLayoutTest, EachLayoutWritesItsRegisters) {
  struct Case {
    const char *name;
    ULONG model;
    VYRA_FAMILY_B_CONFIG record;
    std::map<ULONG, ULONG> registers;  // memory-controller register -> value
    // The expected frame size is lineBytes times lines, so it has no field of its own.
    ULONG lineBytes, lines, scaleA, scaleB;
  };
  // Positions and lengths count 8-byte memory words. A 640-byte line is 80 words: 0x48 holds 80 -
  // 1 and 0x4C holds 80, or 160 when the fields interleave. 24-bit pixels take 4 bytes, so 64 of
  // them make 256 bytes. Side by side, 2048 bytes give each of four taps 64 words; the flipped
  // last one starts at its far end, 192 + 63. Stacked, each tap has 100 lines of 128 words, so the
  // starts are 12800 apart. A negative step is kept in 24 bits: 0x1000000 - 80.
  const Case cases[] = {
      {"one 8-bit tap",
       0x2874,
       Config({{kWidth, 640}, {kLines, 480}, {kBits, 8}, {kMask, 1}}),
       {{0x00, 0}, {0x40, 0xE4}, {0x44, 1}, {0x48, 79}, {0x4C, 80}, {0x50, 480}, {0x54, 0}, {0x58, 4 * 307200 / 8},
        {0x5C, 0}, {0x60, 0}},
       640, 480, 0, 0},
      {"16-bit tap 1 by geometry 17",
       0x2874,
       Config({{kWidth, 1024}, {kLines, 100}, {kBits, 16}, {kMask, 2}, {kGeometry, 17}}),
       {{0x40, 0x4400}, {0x44, 2}, {0x48, 255}, {0x4C, 256}, {0x54, 1}},
       2048, 100, 0, 0},
      {"32-bit 24-bit colour", 0x2874,
       Config({{kWidth, 64}, {kLines, 10}, {kBits, 24}, {kMask, 1}, {kGeometry, 17}}),
       {{0x40, 0xC6}, {0x48, 31}, {0x4C, 32}, {0x54, 2}},
       256, 10, 0, 0},
      {"2872 taps 0 and 2 as taps 0 and 1",
       0x2872,
       Config({{kWidth, 1024}, {kLines, 100}, {kBits, 8}, {kMask, 5}}),
       {{0x40, 0xFFAA5500}, {0x44, 3}, {0x48, 127}, {0x4C, 128}, {0x60, 128}},
       1024, 100, 0, 0},
      {"two taps, the second from the line's end",
       0x2874,
       Config({{kWidth, 1024}, {kLines, 100}, {kBits, 8}, {kMask, 3}, {kProgressive, 1}, {FlipH(1), 1}}),
       {{0x10, 127}, {0x18, 1}, {0x48, 127}, {0x60, 0}},
       1024, 100, 0, 0},
      {"two taps of kind 4",
       0x2874,
       Config({{kWidth, 1024}, {kLines, 100}, {kBits, 8}, {kMask, 3}, {Kind(0), 4}}),
       {{0x10, 64}, {0x40, 0x5500}, {0x48, 63}, {0x4C, 128}, {0x5C, 0}, {0x60, 0}},
       1024, 100, 2, 0},
      {"four taps side by side, the last flipped",
       0x2874,
       Config({{kWidth, 2048}, {kLines, 100}, {kBits, 8}, {kMask, 15}, {Kind(0), 14}, {Kind(1), 15}, {Kind(2), 16},
               {Kind(3), 17}, {FlipH(3), 1}}),
       {{0x00, 0}, {0x10, 64}, {0x20, 128}, {0x30, 192 + 63}, {0x40, 0xFFAA5500}, {0x44, 15}, {0x48, 63},
        {0x4C, 256}},
       2048, 100, 4, 0},
      {"four taps as two streams", 0x2874,
       Config({{kWidth, 1024}, {kLines, 100}, {kBits, 8}, {kMask, 15}, {Kind(0), 1}}),
       {{0x10, 64}, {0x40, 0xEE44}, {0x44, 3}, {0x48, 63}, {0x4C, 128}, {0x50, 100}, {0x54, 1}, {0x60, 0}},
       1024, 100, 0, 0},
      {"four taps stacked", 0x2874,
       Config({{kWidth, 1024}, {kLines, 400}, {kBits, 8}, {kMask, 15}, {Kind(0), 10}}),
       {{0x10, 12800}, {0x20, 25600}, {0x30, 38400}, {0x48, 127}, {0x4C, 128}, {0x60, 38400}},
       1024, 400, 0, 4},
      {"four taps merged into one stream", 0x2874,
       Config({{kWidth, 1024}, {kLines, 100}, {kBits, 8}, {kMask, 15}, {Kind(0), 0}, {FlipH(2), 1}}),
       {{0x08, 0}, {0x28, 0}, {0x40, 0xE4}, {0x44, 1}, {0x48, 31}, {0x4C, 32}, {0x54, 2}},
       1024, 100, 4, 0},
      {"interleaved fields of a field camera", 0x2874,
       Config({{kWidth, 640}, {kLines, 480}, {kBits, 8}, {kMask, 1}, {kProgressive, 1}, {kFieldMode, 1}}),
       {{0x48, 79}, {0x4C, 160}, {0x5C, 0}},
       640, 480, 0, 0},
      {"two fields one after the other in memory mode", 0x2874,
       Config({{kWidth, 640}, {kLines, 480}, {kBits, 8}, {kMask, 1}, {kTwoFields, 1}, {kMemoryMode, 1}}),
       {{0x4C, 80}, {0x58, 0xFFFFFFFF}, {0x5C, 80}, {0x60, 0x1000000 - 80}},
       640, 480, 0, 0},
      {"scaled by 2 and 4, fields kept even", 0x2874,
       Config({{kWidth, 640}, {kLines, 482}, {kHScale, 2}, {kVScale, 4}, {kBits, 8}, {kMask, 1}, {kFieldMode, 1}}),
       {{0x48, 39}, {0x4C, 40}, {0x50, 120}},
       320, 120, 0, 0},
  };
  // The order matters: the loop expects the 2874 in slot 0 and the 2872 in slot 1.
  PlugLoaded(BoardFor(0x2874, 4));
  PlugLoaded(BoardFor(0x2872, 4));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t i = c.model == 0x2874 ? 0 : 1;
    VYRA_BOARD *b = &VyraData.boards[i];
    Board(i).ClearTrace();
    // The last argument is the number of frames: the first case expects 4 * 307200 / 8 words in
    // register 0x58.
    ASSERT_EQ(ProgramTapLayout(b, c.record, 4), 0u);
    const std::map<ULONG, ULONG> written = Registers(Board(i).Trace());
    // Only the registers a case lists are compared; other writes do not fail it. The count check
    // comes first because at() throws on a register that was not written.
    for (const auto &[reg, value] : c.registers) {
      ASSERT_TRUE(written.count(reg)) << "register 0x" << std::hex << reg;
      EXPECT_EQ(written.at(reg), value) << "register 0x" << std::hex << reg;
    }
    EXPECT_EQ(b->lineBytesB, c.lineBytes);
    EXPECT_EQ(b->linesPerFrame, c.lines);
    EXPECT_EQ(b->frameBytes, c.lineBytes * c.lines);
    EXPECT_EQ(b->counterScaleA, c.scaleA);
    EXPECT_EQ(b->counterScaleB, c.scaleB);
    // The tap starts are kept for the chains.
    for (ULONG k = 0; k < 4; ++k) EXPECT_EQ(b->tapStart[k], written.at(0x10 * k));
  }
}

TEST_F(TapLayoutTest, The2872TakesTap2ForTap1AndSaysSoInAcquisitionRegister0x14) {
  // Mask 5 selects taps 0 and 2, mask 3 taps 0 and 1. Both layouts go to one board without a
  // reset, so bit 0x10 must be actively cleared by the second.
  VYRA_BOARD *b = PlugLoaded(BoardFor(0x2872, 4));
  ASSERT_EQ(ProgramTapLayout(b, Config({{kWidth, 1024}, {kLines, 100}, {kBits, 8}, {kMask, 5}}), 4), 0u);
  EXPECT_EQ(Board(0).AcquisitionRegister(0x14) & 0x10, 0x10);
  // Taps 0 and 1 clear it again.
  ASSERT_EQ(ProgramTapLayout(b, Config({{kWidth, 1024}, {kLines, 100}, {kBits, 8}, {kMask, 3}}), 4), 0u);
  EXPECT_EQ(Board(0).AcquisitionRegister(0x14) & 0x10, 0);
}

TEST_F(TapLayoutTest, ALayoutTheBoardCannotTakeIsRefusedBeforeAnyRegisterIsWritten) {
  struct Case {
    const char *name;
    ULONG model;
    VYRA_FAMILY_B_CONFIG record;
    ULONG result;
  };
  // Masks are tap bits: 7 is three taps, 9 is taps 0 and 3. Some entries differ in one respect
  // from a layout accepted above: mask 5 on a 2872 passes with 8 bits but not with 16. The 4-pixel
  // line is 4 bytes, less than one 8-byte memory word.
  const Case cases[] = {
      {"three taps", 0x2874, Config({{kWidth, 640}, {kLines, 480}, {kBits, 8}, {kMask, 7}}), 0xBFF6003A},
      {"no tap", 0x2874, Config({{kWidth, 640}, {kLines, 480}, {kBits, 8}, {kMask, 0}}), 0xBFF6003E},
      {"four taps on a 2872", 0x2872, Config({{kWidth, 640}, {kLines, 480}, {kBits, 8}, {kMask, 15}}), 0xBFF6003A},
      {"2872 tap 3", 0x2872, Config({{kWidth, 640}, {kLines, 480}, {kBits, 8}, {kMask, 9}}), 0xBFF6003A},
      {"2872 taps 0 and 2 of 16 bits", 0x2872, Config({{kWidth, 640}, {kLines, 480}, {kBits, 16}, {kMask, 5}}),
       0xBFF6003A},
      {"2872 two 16-bit taps", 0x2872, Config({{kWidth, 640}, {kLines, 480}, {kBits, 16}, {kMask, 3}}), 0xBFF6003A},
      {"single-tap geometry 7", 0x2874, Config({{kWidth, 640}, {kLines, 480}, {kBits, 8}, {kMask, 1}, {kGeometry, 7}}),
       0xBFF6003A},
      {"two-tap kind 2", 0x2874, Config({{kWidth, 640}, {kLines, 480}, {kBits, 8}, {kMask, 3}, {Kind(0), 2}}),
       0xBFF60001},
      {"four-tap kind 3", 0x2874, Config({{kWidth, 640}, {kLines, 480}, {kBits, 8}, {kMask, 15}, {Kind(0), 3}}),
       0xBFF60001},
      {"two 32-bit taps doubled", 0x2874,
       Config({{kWidth, 640}, {kLines, 480}, {kBits, 32}, {kMask, 3}, {Kind(0), 1}}), 0xBFF6003E},
      {"a line narrower than a memory word", 0x2874, Config({{kWidth, 4}, {kLines, 480}, {kBits, 8}, {kMask, 1}}),
       0xBFF6003E},
  };
  PlugLoaded(BoardFor(0x2874, 4));
  PlugLoaded(BoardFor(0x2872, 4));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t i = c.model == 0x2874 ? 0 : 1;
    VYRA_BOARD *b = &VyraData.boards[i];
    EXPECT_EQ(ProgramTapLayout(b, c.record, 4), c.result);
    // The trace is not cleared between cases, so a write by one refused layout also fails the
    // later cases on that board.
    EXPECT_TRUE(Board(i).Trace().empty());
    // Still 0 because the refusal comes before the memory is measured.
    EXPECT_EQ(b->memorySize, 0u);
  }
}

TEST_F(TapLayoutTest, AHostModeFrameAreaLargerThanTheMemoryIsCutToWholeLines) {
  BoardConfig config = BoardFor(0x2874, 4);
  config.memoryBanks[0] = 8u << 20;
  // With the second bank emptied, the board has just the 8 MB of the first.
  config.memoryBanks[1] = 0;
  VYRA_BOARD *b = PlugLoaded(config);
  // 1000 x 1000 bytes a frame, 16 frames: more than 8 MB.
  ASSERT_EQ(ProgramTapLayout(b, Config({{kWidth, 1000}, {kLines, 1000}, {kBits, 8}, {kMask, 1}}), 16), 0u);
  const std::map<ULONG, ULONG> written = Registers(Board(0).Trace());
  // 8388608 bytes hold 8388 whole lines of 1000 bytes, so the area is 8388000 bytes, written as
  // 1048500 memory words. The 16 frames would need 16000000 bytes.
  EXPECT_EQ(written.at(0x58), ((8u << 20) / 1000 * 1000) >> 3);
}

}  // namespace
}  // namespace drivertest

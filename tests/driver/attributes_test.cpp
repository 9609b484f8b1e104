// The attribute multiplexer of function 10: each sub-code on the models it
// applies to, with its result word and the register writes it leaves on
// the simulated board, and the refusals of operands that name memory the
// caller cannot use or tables beyond a record.
#include <algorithm>

#include "driverstate.h"

namespace drivertest {
namespace {

using vyraboard::RegisterFault;
using vyraboard::RegisterWrite;

constexpr ULONG kLogic = boardmap::kAcquisitionBase;
constexpr ULONG kColour = boardmap::kColourBase;

// Builds the trace entry expected for a write to acquisition-logic register reg: window 0, one
// byte wide. Rows that compare against it therefore check the access width as well as the value.
RegisterWrite Acq(ULONG reg, ULONG value) { return {0, kLogic + reg, 1, value}; }

// Keeps the writes to window bar whose offset lies between first and last, both ends included, in
// the order they were made. Passing the same offset twice picks out one register, which is how
// most tests here use it.
std::vector<RegisterWrite> Within(const std::vector<RegisterWrite> &trace, int bar, ULONG first, ULONG last) {
  std::vector<RegisterWrite> out;
  for (const RegisterWrite &w : trace)
    if (w.bar == bar && w.offset >= first && w.offset <= last) out.push_back(w);
  return out;
}

// Fixture with the driver loaded, six simulated boards plugged in and one client process holding
// an open handle. The tests send requests as that client, then look at the reply, the board's
// write trace and the driver's own record of the board.
class AttributesTest : public DriverTest {
 protected:
  // These constants index VyraData.boards and the simulated boards, and they hold only because
  // SetUp plugs the boards in this same order. A board added anywhere but at the end shifts the
  // later indices.
  static constexpr ULONG k2874 = 0;    // revision 4
  static constexpr ULONG k2852 = 1;
  static constexpr ULONG k2861 = 2;
  static constexpr ULONG k2851 = 3;
  static constexpr ULONG k2874r2 = 4;
  static constexpr ULONG k2872 = 5;    // revision 2

  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    Plug(BoardFor(0x2874, 4));
    Plug(BoardFor(0x2852, 2));
    Plug(BoardFor(0x2861, 4));
    Plug(BoardFor(0x2851, 3));
    Plug(BoardFor(0x2874, 2));
    Plug(BoardFor(0x2872, 2));
    process_ = &Client(&handle_);
    // Two pages for the refusal cases: one the client cannot touch at all, and one it can read but
    // not write. The second still serves as a valid source for sub-codes that only read from the
    // caller.
    hidden_ = process_->Allocate(4096, kxkernel::Access::None);
    readOnly_ = process_->Allocate(4096, kxkernel::Access::Read);
  }

  VYRA_BOARD *Record(ULONG board) { return &VyraData.boards[board]; }

  // Sends a full nine-word request. The parameter order differs from the word order: waitBlank and
  // camera are words 2 and 3, ahead of a and b in words 4 and 5. The status must be success even
  // when the driver turns an operand down, because such refusals come back in word 0 of the reply.
  Reply Request(ULONG board, ULONG subCode, ULONG a = 0, ULONG b = 0, ULONG camera = 0, ULONG waitBlank = 0) {
    const Reply r = Function(*process_, handle_, kVyraAttribute, Words({board, subCode, waitBlank, camera, a, b, 0, 0, 0}));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    return r;
  }
  // Shorthand for tests that need just the result word. Those that also look at a value written
  // back, such as the clamped history count in word 4, call Request instead.
  ULONG Attribute(ULONG board, ULONG subCode, ULONG a = 0, ULONG b = 0, ULONG camera = 0, ULONG waitBlank = 0) {
    return Request(board, subCode, a, b, camera, waitBlank).Word(0);
  }

  // Copies data into a fresh allocation of the client process and returns its address there, since
  // the requests carry addresses of the caller's memory and not of the test's own.
  ULONG Store(const void *data, ULONG bytes) {
    const ULONG at = process_->Allocate(bytes);
    EXPECT_TRUE(process_->Write(at, data, bytes));
    return at;
  }

  // An analog camera record with its colour filter, gain and references.
  ULONG Camera(ULONG filter, ULONG gain, ULONG white, ULONG black) {
    std::vector<UCHAR> r(kAnalogCameraBytes, 0);
    auto put = [&](ULONG at, ULONG v) { std::memcpy(r.data() + at, &v, 4); };
    put(kCamColorFilter, filter);
    put(kCamGain, gain);
    put(kCamWhiteReference, white);
    put(kCamBlackReference, black);
    return Store(r.data(), kAnalogCameraBytes);
  }

  // An interface settings block naming table `lut`; table t holds t + i.
  ULONG Settings(ULONG lut) {
    std::vector<UCHAR> r(kAnalogDataBytes, 0);
    std::memcpy(r.data() + kDataLut, &lut, 4);
    // Table t starts at t and wraps at 256, so neighbouring tables differ by one in every byte and
    // loading the wrong one shows at the first entry. Table 6 runs 6, 7, ... 255, then 0 to 5.
    for (ULONG t = 0; t < kAnalogLutTables; ++t)
      for (ULONG i = 0; i < 256; ++i) r[kDataLutTables + 256 * t + i] = static_cast<UCHAR>(t + i);
    return Store(r.data(), kAnalogDataBytes);
  }

  Process *process_ = nullptr;
  ULONG handle_ = 0;
  ULONG hidden_ = 0, readOnly_ = 0;
};

TEST_F(AttributesTest, EachSubCodeAnswersOnTheModelsItAppliesTo) {
  // Distinct values, so that a sub-code returning the wrong field cannot match its row by chance.
  Record(k2852)->statusLatch = 5;
  Record(k2852)->bufferLatch = 6;
  Record(k2852)->historyCount = 1234;
  Record(k2852)->lastFrame = 17;
  // The rows run in order against the same boards, and some depend on that: the status latch reads
  // 5, is cleared by sub-code 31, and then reads 0. Sub-codes 21 and 22 treat their byte as two
  // four-bit source numbers and put 0 in place of one that is no source: 0x7A holds 7 and 10 and
  // becomes 0x00, while 0xF6 passes unchanged.
  const struct {
    const char *what;
    ULONG board, subCode, a;
    ULONG result;
    std::vector<RegisterWrite> writes;  // acquisition-logic writes
  } cases[] = {
      {"0 does nothing", k2852, 0, 0, 0, {}},
      {"50 does nothing", k2852, 50, 0, 0, {}},
      {"0x9998 does nothing", k2852, 0x9998, 0, 0, {}},
      {"0x999A does nothing", k2852, 0x999A, 0, 0, {}},
      {"0xFFFFFFFF does nothing", k2852, 0xFFFFFFFF, 0, 0, {}},
      {"0x9999 before any frame end", k2852, 0x9999, 0, 0, {}},
      {"5 sets the triggered start", k2852, 5, 1, 0, {}},
      {"7 on a 2861 is always 0", k2861, 7, 0, 0, {}},
      {"11 reads the status latch", k2852, 11, 0, 5, {}},
      {"30 reads the buffer latch", k2852, 30, 0, 6, {}},
      {"31 with valueA clears the status latch", k2852, 31, 1, 0, {}},
      {"11 after the clear", k2852, 11, 0, 0, {}},
      {"21: 7 and 10 are no sources", k2874, 21, 0x7A, 0x00, {Acq(0x70, 0x00)}},
      {"21: 6 and 15 are", k2874, 21, 0xF6, 0xF6, {Acq(0x70, 0xF6)}},
      {"21: 0 and 6", k2852, 21, 0x60, 0x60, {Acq(0x70, 0x60)}},
      {"22 takes bits 15-8", k2874, 22, 0xF67A, 0xF6, {Acq(0x74, 0xF6)}},
      {"22: 7 and 10 are no sources", k2874, 22, 0x7AF6, 0x00, {Acq(0x74, 0x00)}},
      {"23 above bit 7 is 0", k2874, 23, 8, 0, {}},
      {"24 without on-board memory", k2852, 24, 0, 0, {}},
      {"45 without on-board memory", k2861, 45, 1000, 0, {}},
      {"34 outside memory mode", k2852, 34, 0, 17, {}},
      {"35: no slot in use", k2852, 35, 0, 50, {}},
      {"36 counts the history", k2852, 36, 0, 1234, {}},
      {"47 without a transfer list", k2874, 47, 0, 0xDEADBEEF, {}},
      {"48 on a 2852", k2852, 48, 0, kVyraBadModel, {}},
      {"48 on a 2851", k2851, 48, 0, kVyraBadModel, {}},
      {"48 on a 2874 before revision 4", k2874r2, 48, 0, kVyraBadModel, {}},
      {"48 on a 2861", k2861, 48, 0, 0, {}},
      {"48 on a 2872 of any revision", k2872, 48, 0, 0, {}},
      {"3 on a board without a look-up-table port", k2861, 3, 0, kVyraBadModel, {}},
      {"6 on a board without a look-up-table port", k2874, 6, 0, kVyraBadModel, {}},
      {"8 on a board without a look-up-table port", k2874, 8, 0, kVyraBadModel, {}},
      {"9 on family A", k2851, 9, 0, kVyraBadModel, {}},
      {"10 on family A", k2852, 10, 0, kVyraBadModel, {}},
      // The 2851's register 0x6C is its sync chip's line, which a status
      // output's strobe would clock.
      {"13 on a 2851", k2851, 13, 1, kVyraBadModel, {}},
      {"20 on a 2851", k2851, 20, 1, kVyraBadModel, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the writes of earlier rows and of board start-up, so that the comparison below sees
    // this request alone.
    Board(c.board).ClearTrace();
    EXPECT_EQ(Attribute(c.board, c.subCode, c.a), c.result);
    // An empty list in the row is a check too: the request must leave the acquisition logic
    // unwritten. Writes outside these 0x200 bytes are not compared.
    EXPECT_EQ(Within(Board(c.board).Trace(), 0, kLogic, kLogic + 0x1FF), c.writes);
  }
  // Sub-codes 5 and 31 both answer 0, so their effect can be seen only in the board's record.
  EXPECT_EQ(Record(k2852)->triggeredStart, 1u);
  EXPECT_EQ(Record(k2852)->statusLatch, 0u);
}

TEST_F(AttributesTest, RegisterReadsShowTheBitsTheBoardSets) {
  // A stuck bit stands in for a signal the board would set. Sub-code 48 answers with bit 5 of
  // register 0x0C reduced to 0 or 1, not with the mask value 0x20.
  Board(k2874).SetRegisterFault(0, kLogic + 0x0C, RegisterFault{.stuckHigh = 0x20});
  EXPECT_EQ(Attribute(k2874, 48), 1u);
  // For sub-code 23 valueA is a bit number in register 0x60: bit 3 is forced high and reads 1, bit
  // 2 is forced low and reads 0.
  Board(k2874).SetRegisterFault(0, kLogic + 0x60, RegisterFault{.stuckHigh = 0x08, .stuckLow = 0x04});
  EXPECT_EQ(Attribute(k2874, 23, 3), 1u);
  EXPECT_EQ(Attribute(k2874, 23, 2), 0u);
  // The two masks together cover all eight bits, which fixes register 0x1C at 0x02 and register
  // 0x18 at 0x15. Sub-code 12 joins them with the first as the high part: 2 * 64 + 21 = 149.
  Board(k2852).SetRegisterFault(0, kLogic + 0x1C, RegisterFault{.stuckHigh = 0x02, .stuckLow = 0xFD});
  Board(k2852).SetRegisterFault(0, kLogic + 0x18, RegisterFault{.stuckHigh = 0x15, .stuckLow = 0xEA});
  EXPECT_EQ(Attribute(k2852, 12), 2u * 64 + 0x15);
  Board(k2852).SetRegisterFault(0, kLogic + 0x0C, RegisterFault{.stuckHigh = 0x04});
  EXPECT_EQ(Attribute(k2852, 7), 1u);
  Board(k2852).SetRegisterFault(0, kLogic + 0x0C, RegisterFault{.stuckLow = 0x04});
  EXPECT_EQ(Attribute(k2852, 7, 1), 0u);
}

TEST_F(AttributesTest, CameraSettingsGoToTheirRegistersAfterTheVerticalBlank) {
  const ULONG camera = Camera(6, 0x45, 0x21, 0x13);
  // Holds the vertical blank bit high, so that the request below with waitBlank set finds its
  // blank and does not run into the bound of the wait.
  Board(k2852).SetRegisterFault(0, kLogic + 0x0C, RegisterFault{.stuckHigh = 0x04});
  Board(k2852).ClearTrace();
  // The expected byte is 0x85. It equals the low two bits of the filter (6 & 3 = 2) placed at bits
  // 7-6, above the low six bits of the gain (0x45 & 0x3F = 5). Both inputs have higher bits set,
  // so a missing mask would change the result.
  EXPECT_EQ(Attribute(k2852, 1, 0, 0, camera, 1), 0u);
  EXPECT_EQ(Within(Board(k2852).Trace(), 0, kLogic + 0x7C, kLogic + 0x7C),
            std::vector<RegisterWrite>{Acq(0x7C, 2 * 64 + 5)});
  // Both references reach the look-up-table port multiplied by four: black 0x13 becomes 0x4C in
  // register 2, and white 0x21 becomes 0x84 in register 1.
  EXPECT_EQ(Attribute(k2852, 3, 0, 0, camera), 0u);
  EXPECT_EQ(Board(k2852).LutRegister(2), 0x13 * 4);
  EXPECT_EQ(Attribute(k2852, 4, 0, 0, camera), 0u);
  EXPECT_EQ(Board(k2852).LutRegister(1), 0x21 * 4);

  // No vertical blank: the wait gives up after its bound and the value is
  // written all the same.
  Board(k2852).SetRegisterFault(0, kLogic + 0x0C, RegisterFault{.stuckLow = 0x04});
  // Taken just before the request, because the counter belongs to the board's record and may
  // already have moved. One wait that gives up adds exactly one.
  const ULONG bounds = Record(k2852)->pollBounds;
  EXPECT_EQ(Attribute(k2852, 2, 0, 0, camera, 1), 0u);
  EXPECT_EQ(Record(k2852)->pollBounds, bounds + 1);

  // A camera record the caller cannot read is refused before any write.
  for (const ULONG bad : {hidden_, 0u, 0xFFFFFFF0u}) {
    Board(k2852).ClearTrace();
    EXPECT_EQ(Attribute(k2852, 1, 0, 0, bad, 1), kVyraBadRecord);
    EXPECT_EQ(Attribute(k2852, 4, 0, 0, bad), kVyraBadRecord);
    EXPECT_TRUE(Board(k2852).Trace().empty());
  }
}

TEST_F(AttributesTest, InputSelectKeepsTheBitsItDoesNotSet) {
  for (const ULONG board : {k2852, k2851}) {
    SCOPED_TRACE(board);
    PUCHAR lut = Record(board)->blocks[BLOCK_LUT_PORT];
    // Seeds register 0 with 0x2D. Its low nibble 0xD belongs to other settings and has to survive
    // both requests. Setting 2, 1 gives 0xAD: bits 7-6 hold 2 and bits 5-4 hold 2. Setting 1, 0
    // gives 0x5D: bits 7-6 hold 1 and bits 5-4 hold 1.
    LutPortWrite(lut, 0, 0x2D);
    EXPECT_EQ(Attribute(board, 6, 2, 1), 0u);
    EXPECT_EQ(LutPortRead(lut, 0), 0xAD);
    EXPECT_EQ(Attribute(board, 6, 1, 0), 0u);
    EXPECT_EQ(LutPortRead(lut, 0), 0x5D);
  }
}

TEST_F(AttributesTest, TheSettingsTableGoesToTheLookUpTableAndANumberAboveSixIsRefused) {
  const struct {
    ULONG board;
    ULONG port;  // the look-up-table port's offset in window 0
  } boards[] = {{k2852, 0x2100}, {k2851, 0x2280}};
  for (const auto &b : boards) {
    SCOPED_TRACE(b.board);
    Board(b.board).ClearTrace();
    EXPECT_EQ(Attribute(b.board, 8, Settings(6)), 0u);
    const auto writes = Within(Board(b.board).Trace(), 0, b.port, b.port + 0xF);
    // One write of index 0 to the port's first register, then 256 data writes at offset 4. The
    // index is written once for the whole table and not before each byte.
    ASSERT_EQ(writes.size(), 257u);
    EXPECT_EQ(writes[0], (RegisterWrite{0, b.port, 1, 0}));
    for (ULONG i = 0; i < 256; ++i) ASSERT_EQ(writes[1 + i], (RegisterWrite{0, b.port + 4, 1, (6 + i) & 0xFF}));

    // 7 is the first number past the last table. 0xFFFFFFFF would be -1 if the limit were compared
    // as a signed number, and would then pass.
    for (const ULONG lut : {7u, 0xFFFFFFFFu}) {
      Board(b.board).ClearTrace();
      EXPECT_EQ(Attribute(b.board, 8, Settings(lut)), kVyraOutOfRange);
      EXPECT_TRUE(Board(b.board).Trace().empty());
    }
    // A block that ends before its table.
    const ULONG shortBlock = readOnly_ + 4096 - (kDataLutTables + 256);
    EXPECT_EQ(Attribute(b.board, 8, hidden_), kVyraBadRecord);
    EXPECT_EQ(Attribute(b.board, 8, 0xFFFFFF00u), kVyraBadRecord);
    EXPECT_EQ(Attribute(b.board, 8, shortBlock), 0u);  // table 0 is the last that fits
  }
}

TEST_F(AttributesTest, FrameHistoryClampsTheCountWritesItBackAndStartsAtTheOldest) {
  VYRA_BOARD *b = Record(k2874);
  const ULONG target = process_->Allocate(4 * kVyraHistory);
  // Before any acquisition the history is zeros, not what its pool block
  // held before.
  std::vector<ULONG> before(kVyraHistory, 0xAAAAAAAA);
  process_->Write(target, before.data(), 4 * kVyraHistory);
  EXPECT_EQ(Request(k2874, 27, kVyraHistory, target).Word(0), 0u);
  process_->Read(target, before.data(), 4 * kVyraHistory);
  EXPECT_EQ(before, std::vector<ULONG>(kVyraHistory, 0));
  // Each history word carries its own index, 5000 + i, so a copied word tells which slot it came
  // from.
  auto *history = reinterpret_cast<PULONG>(b->acqWork4000);
  for (ULONG i = 0; i < kVyraHistory; ++i) history[i] = 5000 + i;
  // The history is a ring of 1000 words, and historyCount goes on counting past its size. With
  // 1234 frames the next slot is 234: a full copy starts there, at the oldest word, and a copy of
  // ten starts at 234 - 10 = 224. With 1005 frames the next slot is 5, so ten words start at 995
  // and wrap through 999 to 4. Before the first wrap the copy starts at index 0.
  const struct {
    const char *what;
    ULONG count, n;
    ULONG copied, first;  // words copied and the history index of the first
  } cases[] = {
      {"four of ten", 10, 4, 4, 0},
      {"none", 10, 0, 0, 0},
      {"5000 of a wrapped history", 1234, 5000, 1000, 234},
      {"ten of a wrapped history", 1234, 10, 10, 224},
      {"ten just after the wrap", 1005, 10, 10, 995},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    b->historyCount = c.count;
    std::vector<ULONG> got(kVyraHistory, 0xAAAAAAAA);
    process_->Write(target, got.data(), 4 * kVyraHistory);
    const Reply r = Request(k2874, 27, c.n, target);
    EXPECT_EQ(r.Word(0), 0u);
    // The driver writes the number of words copied back over valueA, word 4 of the request, which
    // is how a caller learns that 5000 was cut to 1000.
    EXPECT_EQ(r.Word(4), c.copied);
    process_->Read(target, got.data(), 4 * kVyraHistory);
    for (ULONG i = 0; i < c.copied; ++i) {
      ASSERT_EQ(got[i], 5000 + (c.first + i) % kVyraHistory) << i;
    }
    // The word after the last one copied must still hold the fill pattern. A full copy has no such
    // word in the buffer, hence the guard.
    if (c.copied < kVyraHistory) {
      EXPECT_EQ(got[c.copied], 0xAAAAAAAAu);
    }
  }
  // A target the caller cannot write, or that ends before the count does.
  b->historyCount = 10;
  EXPECT_EQ(Attribute(k2874, 27, 4, readOnly_), kVyraBadRecord);
  EXPECT_EQ(Attribute(k2874, 27, 4, hidden_), kVyraBadRecord);
  // Only ten frames are recorded here, yet the call is refused: the target has to hold the count
  // asked for, not the count available.
  EXPECT_EQ(Attribute(k2874, 27, 1000, target + 200), kVyraBadRecord);
}

TEST_F(AttributesTest, FreeSlotsCountFromTheFirstFreeSlot) {
  VYRA_BUFFER_SLOT *slots = VyraData.tables.slots;
  ASSERT_EQ(VyraData.bufferSlotCount, 50u);
  // Slots 0, 1 and 5 are taken, and the answer is 50 - 2 = 48. The count runs from the first free
  // slot, 2, to the end of the table, so the used slot 5 beyond it is still included.
  slots[0].userAddress = slots[1].userAddress = slots[5].userAddress = 0x10000;
  EXPECT_EQ(Attribute(k2852, 35), 48u);
  // The slot table belongs to the driver as a whole, so the made-up addresses are removed before
  // anything later takes them for real buffers.
  slots[0].userAddress = slots[1].userAddress = slots[5].userAddress = 0;
}

TEST_F(AttributesTest, LoadColourLutWritesSixtyFourWordsPerTableOfBytes) {
  std::vector<UCHAR> table(256);
  // Since 7 is odd, the 256 products are all different modulo 256, and a byte loaded into the
  // wrong place cannot go unnoticed.
  for (ULONG i = 0; i < 256; ++i) table[i] = static_cast<UCHAR>(i * 7);
  const ULONG lut = Store(table.data(), 256);
  // Packs four table bytes with the first one highest, the order in which the colour unit's data
  // register takes them.
  auto word = [&](ULONG i) {
    return static_cast<ULONG>(table[i]) << 24 | table[i + 1] << 16 | table[i + 2] << 8 | table[i + 3];
  };
  // One row per mode. Each load appears as three select writes, such as 15, 14, 0. Modes 1 and 2
  // send 512 rounds of 64 words, 32768 in all. Modes 0 and 4 make all three loads, 65600 words,
  // and differ in bit 2 of the shadow. Mode 9 loads nothing but still writes the mode register.
  const struct {
    ULONG mode;
    std::vector<ULONG> selects;
    ULONG dataWords;
    bool bit2;
  } cases[] = {
      {3, {15, 14, 0}, 64, true},
      {2, {11, 10, 0}, 512 * 64, true},
      {1, {7, 6, 0}, 512 * 64, true},
      {0, {7, 6, 0, 11, 10, 0, 15, 14, 0}, 2 * 512 * 64 + 64, true},
      {4, {7, 6, 0, 11, 10, 0, 15, 14, 0}, 2 * 512 * 64 + 64, false},
      {9, {}, 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    Board(k2861).ClearTrace();
    EXPECT_EQ(Attribute(k2861, 10, lut, c.mode), 0u);
    const auto trace = Board(k2861).Trace();
    std::vector<ULONG> selects, data;
    for (const RegisterWrite &w : Within(trace, 0, kColour + 0x104, kColour + 0x104)) selects.push_back(w.value);
    for (const RegisterWrite &w : Within(trace, 0, kColour + 0x108, kColour + 0x108)) data.push_back(w.value);
    EXPECT_EQ(selects, c.selects);
    ASSERT_EQ(data.size(), c.dataWords);
    const std::vector<RegisterWrite> mode{{0, kColour + 0x100, 4, c.mode <= 4 ? 0u : 1u}};
    EXPECT_EQ(Within(trace, 0, kColour + 0x100, kColour + 0x100), mode);
    if (c.mode == 3 || c.mode == 2) {
      for (ULONG k = 0; k < 64; ++k) ASSERT_EQ(data[k], word(4 * k)) << k;
    }
    // In mode 1 each round of 64 words repeats a single table byte in all four byte positions.
    // Round 1 starts at data[64] and carries table[1] = 7, that is 0x07070707. The 512 rounds go
    // through the 256 bytes twice.
    if (c.mode == 1) {
      EXPECT_EQ(data[0], 0u);
      EXPECT_EQ(data[64], table[1] * 0x01010101u);
      EXPECT_EQ(data[256 * 64 + 64], table[1] * 0x01010101u);  // round 257 is byte 1 again
    }
    EXPECT_EQ(Record(k2861)->colourReg130Shadow >> 2 & 1, c.bit2 ? 1 : 0);
    // The last write to register 0x130 has to match the shadow, or a later change built on the
    // shadow would bring back stale bits.
    EXPECT_EQ(Within(trace, 0, kColour + 0x130, kColour + 0x130).back().value, Record(k2861)->colourReg130Shadow);
  }
}

TEST_F(AttributesTest, TheColourSpaceTableOfMode15TakesTheWholeTable) {
  std::vector<UCHAR> table(262144);
  // i * 13 alone repeats every 256 bytes. Adding i >> 16 makes the four 64 KB quarters differ, so
  // a quarter sent twice or out of turn is caught.
  for (ULONG i = 0; i < table.size(); ++i) table[i] = static_cast<UCHAR>(i * 13 + (i >> 16));
  const ULONG at = Store(table.data(), static_cast<ULONG>(table.size()));
  Board(k2874).ClearTrace();
  EXPECT_EQ(Attribute(k2874, 10, at, 15), 0u);
  const auto trace = Board(k2874).Trace();
  std::vector<ULONG> data;
  for (const RegisterWrite &w : Within(trace, 0, kColour + 0x108, kColour + 0x108)) data.push_back(w.value);
  // 64 words of ramp come first, then the caller's 262144 bytes as 65536 words, so table word k is
  // found at data[64 + k].
  ASSERT_EQ(data.size(), 64u + 65536u);
  EXPECT_EQ(data[0], 0x00010203u);  // the identity ramp
  EXPECT_EQ(data[63], 0xFCFDFEFFu);
  for (ULONG k = 0; k < 65536; ++k) {
    const ULONG i = 4 * k;
    ASSERT_EQ(data[64 + k],
              static_cast<ULONG>(table[i]) << 24 | table[i + 1] << 16 | table[i + 2] << 8 | table[i + 3])
        << k;
  }
  EXPECT_EQ(Within(trace, 0, kColour + 0x110, kColour + 0x118),
            (std::vector<RegisterWrite>{{0, kColour + 0x110, 4, 76}, {0, kColour + 0x114, 4, 150},
                                        {0, kColour + 0x118, 4, 29}}));

  // A table that ends early is refused before the unit is touched.
  const ULONG shortTable = process_->Allocate(65536);
  for (const ULONG bad : {shortTable, hidden_, 0xFFFFF000u}) {
    Board(k2874).ClearTrace();
    EXPECT_EQ(Attribute(k2874, 10, bad, 15), kVyraBadRecord);
    // Mode 3 needs only 256 bytes, which the 64 KB allocation does hold, so that case is replaced
    // by the page without access.
    EXPECT_EQ(Attribute(k2874, 10, bad == shortTable ? hidden_ : bad, 3), kVyraBadRecord);
    EXPECT_TRUE(Board(k2874).Trace().empty());
  }
}

TEST_F(AttributesTest, TheColourTableGoesThroughWindowOneAQuarterAtATime) {
  std::vector<UCHAR> table(262144);
  // Folding all three bytes of the index together makes both the 256-byte rows and the 64 KB
  // quarters differ from one another.
  for (ULONG i = 0; i < table.size(); ++i) table[i] = static_cast<UCHAR>(i ^ (i >> 8) ^ (i >> 16));
  const ULONG at = Store(table.data(), static_cast<ULONG>(table.size()));
  const UCHAR shadow = Record(k2861)->acqReg14Shadow;
  Board(k2861).ClearTrace();
  EXPECT_EQ(Attribute(k2861, 9, at), 0u);
  const auto trace = Board(k2861).Trace();
  std::vector<ULONG> pages;
  for (const RegisterWrite &w : Within(trace, 0, 0xD4, 0xD4)) pages.push_back(w.value);
  // Window 1 shows 64 KB at a time. The first quarter goes out with the page still at 0 and needs
  // no select; the last write puts the page back to 0 for later users of the window.
  EXPECT_EQ(pages, (std::vector<ULONG>{0x10000, 0x20000, 0x30000, 0}));
  const std::vector<RegisterWrite> f4{{0, 0xF4, 4, 0x40000001}};
  EXPECT_EQ(Within(trace, 0, 0xF4, 0xF4), f4);
  // Bit 1 of register 0x14 is set for the transfer, then the register goes back to the shadow's
  // value, so the other bits keep their state.
  EXPECT_EQ(Within(trace, 0, kLogic + 0x14, kLogic + 0x14),
            (std::vector<RegisterWrite>{Acq(0x14, shadow | 2), Acq(0x14, shadow)}));
  const auto window1 = Within(trace, 1, 0, 0xFFFF);
  ASSERT_EQ(window1.size(), 65536u);
  for (ULONG k = 0; k < 65536; ++k) {
    const ULONG i = 4 * k;
    // The offset starts again at 0 with each quarter: word 16384 is table byte 65536 and lands at
    // offset 0 of the second page.
    ASSERT_EQ(window1[k].offset, i % 0x10000) << k;
    // The table's words as they lie in memory (the first byte lowest).
    ASSERT_EQ(window1[k].value,
              static_cast<ULONG>(table[i + 3]) << 24 | table[i + 2] << 16 | table[i + 1] << 8 | table[i])
        << k;
  }
  Board(k2861).ClearTrace();
  EXPECT_EQ(Attribute(k2861, 9, process_->Allocate(4096)), kVyraBadRecord);
  EXPECT_TRUE(Board(k2861).Trace().empty());
}

TEST_F(AttributesTest, ResetTakesDownTheTriggerProgramAndTheCountersAndKeepsTheFlags) {
  VYRA_BOARD *b = Record(k2874);
  VYRA_FAMILY_B_CONFIG r{};
  r.word[101] = 2;
  r.word[102] = 0x3C;
  r.word[103] = 2;
  r.word[105] = 3;
  r.word[104] = 1;
  r.word[10] = 640;
  r.word[11] = 480;
  // 28 runs first and leaves the trigger program held, so its branch takes the program down by
  // hand. Without that, the pass for 25 would not start from a released program.
  for (const ULONG subCode : {28u, 25u}) {
    SCOPED_TRACE(subCode);
    {
      // The lock covers just the two set-up calls and is released at the closing brace, before the
      // request is sent.
      GlobalLockHold hold;
      ASSERT_EQ(SetupTriggerProgram(b, r), 0u);
      SetupFrameCounters(b, r);
    }
    ASSERT_TRUE(b->triggerProgram.held);
    ASSERT_TRUE(b->frameCounter1.held);
    // Starting values opposite to those expected afterwards, so that each flag a sub-code changes
    // is seen to move. Sub-code 25 releases even a program marked to be kept, and sets both
    // trigger flags back to 1.
    b->triggerReleaseAtStop = 0;  // a program kept across stops
    b->triggerSetupNeeded = 0;
    b->acqRunning = 1;
    b->acqDone = 0;
    b->dmaPaused = 1;
    EXPECT_EQ(Attribute(k2874, subCode), 0u);
    EXPECT_FALSE(b->frameCounter1.held);
    EXPECT_FALSE(b->frameCounter2.held);
    EXPECT_EQ(b->dmaPaused, 0u);
    if (subCode == 28) {
      // The stop keeps the program and ends the acquisition.
      EXPECT_TRUE(b->triggerProgram.held);
      EXPECT_EQ(b->acqRunning, 0u);
      EXPECT_EQ(b->acqDone, 1u);
      GlobalLockHold hold;
      TakeDownTriggerProgram(b);
    } else {
      EXPECT_FALSE(b->triggerProgram.held);
      EXPECT_EQ(Board(k2874).OrvoRegister(0x500), 0x20000000u);
      EXPECT_EQ(b->triggerSetupNeeded, 1u);
      EXPECT_EQ(b->triggerReleaseAtStop, 1u);
      // Unlike 28, this sub-code leaves the acquisition flags as it found them.
      EXPECT_EQ(b->acqRunning, 1u);
      EXPECT_EQ(b->acqDone, 0u);
    }
    // Whichever way the program went, no hardware counter may stay marked as in use, or the next
    // set-up would find fewer to claim.
    EXPECT_EQ(std::count(b->counterInUse, b->counterInUse + kVyraCounters, 1), 0);
  }
  // The pass for 25 leaves the pretended acquisition running, so the flag is cleared by hand
  // before the fixture is torn down.
  b->acqRunning = 0;
}

TEST_F(AttributesTest, OnBoardMemoryIsMeasuredOnceAndCanBeSet) {
  VYRA_BOARD *b = Record(k2874);
  const ULONG size = Attribute(k2874, 24);
  EXPECT_GT(size, 0u);
  EXPECT_EQ(Attribute(k2874, 46), b->memoryConfig);
  EXPECT_EQ(Attribute(k2874, 45, 0x800000), 0u);
  // The size set through sub-code 45 is returned as it stands, so a second query does not measure
  // the memory again and overwrite it.
  EXPECT_EQ(Attribute(k2874, 24), 0x800000u);
  EXPECT_EQ(Attribute(k2852, 46), 0u);
}

TEST_F(AttributesTest, ShortRequestsAreRefusedByTheTransport) {
  // Calls Function directly, because Request sends all nine words and expects success. Five words
  // end before the target address in word 5, and the three words below end before the camera
  // address in word 3.
  const Reply r = Function(*process_, handle_, kVyraAttribute, Words({k2852, 27, 0, 0, 4}));
  EXPECT_EQ(r.status, STATUS_NOT_IMPLEMENTED);
  const Reply camera = Function(*process_, handle_, kVyraAttribute, Words({k2852, 1, 0}));
  EXPECT_EQ(camera.status, STATUS_NOT_IMPLEMENTED);
}

}  // namespace
}  // namespace drivertest

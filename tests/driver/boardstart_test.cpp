// Board identification and start: the models, revisions and configuration
// words the driver reads, and the registers it writes at start (compared
// with the board's trace of writes).
#include "driverstate.h"

namespace drivertest {
namespace {

using vyraboard::RegisterWrite;

// Loads the driver but plugs no board, so each test chooses its own. Boards stay plugged until the
// test ends and are numbered in the order of plugging, which is why the loops below use the case
// index as the board index.
class BoardStartTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs against a
    // driver that did not load.
    ASSERT_EQ(Load(), STATUS_SUCCESS);
  }
  // Asks through a client process and the driver's own function, so the tests see what an
  // application would see rather than the driver's record. Each call makes a new client.
  VYRA_BOARD_INFO Info(size_t board) {
    ULONG h;
    Process &p = Client(&h);
    const Reply r = Function(p, h, kVyraBoardInfo, Words({static_cast<ULONG>(board), 0, 0, kVyraMaxOutput}));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    VYRA_BOARD_INFO info{};
    std::memcpy(&info, r.out.data(), sizeof info);
    return info;
  }
};

// Writes of the start sequence, as the steps of the start name them.
RegisterWrite Zaro(ULONG offset, ULONG value) { return {0, offset, 4, value}; }
RegisterWrite ZaroByte(ULONG offset, ULONG value) { return {0, offset, 1, value}; }
// Offsets here count from 0x2000 in the window: Logic(0x14, 1) is the byte write of 1 to 0x2014.
RegisterWrite Logic(ULONG offset, ULONG value) { return {0, 0x2000 + offset, 1, value}; }
// Same idea with base 0x2800 and 32-bit writes: Orvo(0x740, v) goes to 0x2F40.
RegisterWrite Orvo(ULONG offset, ULONG value) { return {0, 0x2800 + offset, 4, value}; }
RegisterWrite Port(ULONG port, ULONG offset, ULONG value) { return {0, port + offset, 1, value}; }

struct StartCase {
  const char *what;
  ULONG model;
  ULONG revision;
  bool orvo;
  ULONG reg14;      // acquisition register 0x14, family B and 2851
  // Depends on model and revision together: revision 0 gives 0x242 on a 2861 but 0x3F7 on a 2872.
  ULONG low470;     // low bits of ZARO register 0x470
};

// Builds the whole trace in order, since the test compares it element by element. The window
// addresses are merged with fixed low bits: a window 0 at 0xF0000000 gives 0xF0002080 in 0xC0, and
// a window 1 at 0xE0000000 gives 0xE000008E in 0xC4.
std::vector<RegisterWrite> ExpectedStart(const StartCase &c, ULONG window0, ULONG window1) {
  std::vector<RegisterWrite> w = {
      Zaro(0x24, 0),  // bit 8 cleared from 0
      Zaro(0xC0, (window0 & ~0xFu) | 0x2080),
      Zaro(0x304, 0x4),
      Zaro(0xC4, window1 | 0x8E),
      Zaro(0xD4, 0x04000000),
      Zaro(0xF4, 1),  // window 1 shows the configuration memory
  };
  // Nine writes for each of four banks, 36 in all. The bank number sits in bits 6 and 7, so offset
  // 8 receives 0, 0x40, 0x80 and 0xC0, four times each.
  auto lutBanks = [&w](ULONG port) {
    for (ULONG bank = 0; bank < 4; ++bank) {
      w.push_back(Port(port, 0, 0));  // LutPortRead of register 0
      for (int i = 0; i < 4; ++i) {
        w.push_back(Port(port, 0, 0));
        w.push_back(Port(port, 8, bank << 6));
      }
    }
  };
  if (c.model == 0x2852) {
    lutBanks(0x2100);
  } else {
    // Both writes carry 1 because 0xF4 already holds 1 from the last write of the common part. The
    // 2852 has neither, as it keeps no configuration copy.
    w.push_back(Zaro(0xF4, 1));  // ReadConfigMemory sets bit 0 ...
    w.push_back(Zaro(0xF4, 1));  // ... and puts the saved value back
    w.push_back(Logic(0x14, c.reg14));
    if (c.model == 0x2851) {
      w.push_back(Logic(0x70, 0x40));
      lutBanks(0x2280);
      w.push_back(Port(0x2280, 0, 0));
      w.push_back(Port(0x2280, 8, 4));
    }
    // The chip's presence decides, not the model: a 2874 without it skips these 19 writes.
    if (c.orvo) {
      const ULONG pairs[][2] = {{0x670, 0x34}, {0x6B0, 0xC0001}, {0x678, 0x36}, {0x6B8, 0xC0001}, {0x67A, 0x37},
                                {0x6BC, 0xC0001}, {0x672, 5}, {0x6B4, 0xC0001}};
      for (auto &p : pairs) w.push_back(Orvo(p[0], p[1]));
      // The end is included, so this covers eight registers, 0x784 to 0x7A0.
      for (ULONG off = 0x784; off <= 0x7A0; off += 4) w.push_back(Orvo(off, 0x01000000));
      w.push_back(Orvo(0x77C, 0x02020202));
      w.push_back(Orvo(0x780, 0x02020202));
      w.push_back(Orvo(0x740, 0x31127733));
    }
  }
  w.push_back(Zaro(0x470, c.low470));
  w.push_back(Zaro(0x28, 0x61F));
  w.push_back(ZaroByte(0x30D, 0xFF));
  return w;
}

TEST_F(BoardStartTest, TheStartWritesTheRegistersOfEachModelAndRevision) {
  const std::vector<StartCase> cases = {
      {"2852", 0x2852, 2, false, 0, 0x3F7},
      {"2851", 0x2851, 1, false, 0, 0x3F7},
      {"2861 revision 0", 0x2861, 0, false, 0, 0x242},
      {"2861 revision 4", 0x2861, 4, false, 1, 0x242},
      {"2872 revision 0", 0x2872, 0, true, 0, 0x3F7},
      {"2872 revision 1", 0x2872, 1, true, 0, 0x242},
      {"2872 revision 4", 0x2872, 4, true, 1, 0x242},
      {"2874 revision 3", 0x2874, 3, true, 0, 0x3F7},
      {"2874 revision 4", 0x2874, 4, true, 1, 0x242},
      {"2874 without its timing chip", 0x2874, 4, false, 1, 0x242},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const StartCase &c = cases[i];
    SCOPED_TRACE(c.what);
    BoardConfig config = BoardFor(c.model, c.revision);
    // The two cases of a 2874 at revision 4 differ only in this flag.
    config.orvoPresent = c.orvo;
    kxkernel::DeviceNode &n = Plug(config);
    ASSERT_EQ(n.StartStatus(), STATUS_SUCCESS);
    // Built after the start because it needs the window addresses this node was given.
    const auto expected = ExpectedStart(c, static_cast<ULONG>(n.WindowAddress(0)), static_cast<ULONG>(n.WindowAddress(1)));
    EXPECT_EQ(Board(i).Trace(), expected);
    EXPECT_EQ(VyraData.boards[i].acqReg14Shadow, c.model == 0x2852 ? 0u : c.reg14);
    EXPECT_EQ(VyraData.boards[i].orvoPresent, c.orvo ? 1u : 0u);
  }
}

// The low half, 0x1E3D, is the PCI vendor and the same throughout; the device number in the high
// half tells the models apart. Several numbers may share one model.
TEST_F(BoardStartTest, EveryIdentifierOfTheTableGivesItsModel) {
  const struct {
    ULONG pciId;
    ULONG model;
  } cases[] = {{0x6A051E3D, 0x2852}, {0x6A151E3D, 0x2852}, {0x6A251E3D, 0x2874}, {0x6A451E3D, 0x2851},
               {0x6A551E3D, 0x2851}, {0x6A651E3D, 0x2861}, {0x6A951E3D, 0x2861}, {0x6A751E3D, 0x2872},
               {0x6A851E3D, 0x2872}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    BoardConfig config = BoardFor(cases[i].model, 4);
    // Replaces the identifier BoardFor chose, so that each number in the table is tried.
    config.pciId = cases[i].pciId;
    ASSERT_EQ(Plug(config).StartStatus(), STATUS_SUCCESS) << std::hex << cases[i].pciId;
    const VYRA_BOARD_INFO info = Info(i);
    EXPECT_EQ(info.pciId, cases[i].pciId);
    EXPECT_EQ(info.modelCode, cases[i].model) << std::hex << cases[i].pciId;
  }
}

// Revision 2 becomes 1 with word 5 and 3 with word 4, and revision 1 becomes 2 with word 2. The
// other pairs listed keep their revision.
TEST_F(BoardStartTest, The2852RevisionIsCorrectedByItsWord64) {
  const struct {
    ULONG revision, word64, expected;
  } cases[] = {{2, 6, 2}, {2, 5, 1}, {2, 4, 3}, {2, 3, 2}, {1, 2, 2}, {1, 3, 1}, {3, 9, 3}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    BoardConfig config = BoardFor(0x2852, cases[i].revision);
    config.SetWord(configrom::kWord64, cases[i].word64);
    ASSERT_EQ(Plug(config).StartStatus(), STATUS_SUCCESS);
    const VYRA_BOARD_INFO info = Info(i);
    EXPECT_EQ(info.revision, cases[i].expected) << cases[i].revision << " " << cases[i].word64;
    // The 2852 has fixed configuration words and no configuration copy.
    EXPECT_EQ(info.configA, 0u);
    EXPECT_EQ(info.configC, 1u);
    EXPECT_EQ(info.configMemory[0], 0u);
    // The record keeps the word as read, even one that corrects nothing, such as 9.
    EXPECT_EQ(VyraData.boards[i].familyAWord64, cases[i].word64);
  }
}

// In these cases bits 4 to 7 decide: zero gives generation 2, anything else 1. 0xFF0F gives 2, so
// the bits around them do not count. All ones gives 1 and also logs an event.
TEST_F(BoardStartTest, TheBusChipSignatureGivesItsGeneration) {
  const struct {
    ULONG signature, generation;
    bool logged;
  } cases[] = {{0x00000010, 1, false}, {0x000000F1, 1, false}, {0x00000001, 2, false}, {0x0000FF0F, 2, false},
               {0xFFFFFFFF, 1, true}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    kxkernel::ClearEventLog();
    BoardConfig config = BoardFor(0x2861, 4);
    config.zaroSignature = cases[i].signature;
    ASSERT_EQ(Plug(config).StartStatus(), STATUS_SUCCESS);
    EXPECT_EQ(Info(i).zaroGeneration, cases[i].generation) << std::hex << cases[i].signature;
    // Checked both ways: the ordinary signatures must leave no such event.
    EXPECT_EQ(HasEvent(u"ZaroCSIGR = 0xffffffff", STATUS_UNSUCCESSFUL, static_cast<NTSTATUS>(0xC004000B)),
              cases[i].logged);
  }
}

// Board 0 is a 2874 with the chip and board 1 a 2872 without it; class 2 of the counters differs
// between them.
TEST_F(BoardStartTest, StartSetsTheTimingChipTablesOfThe287x) {
  BoardConfig without = BoardFor(0x2872, 1);
  without.orvoPresent = false;
  Plug(BoardFor(0x2874, 4));
  Plug(without);
  const VYRA_BOARD &with = VyraData.boards[0];
  EXPECT_EQ(with.counterClass[2][0], 4u);
  EXPECT_EQ(with.counterClass[2][1], 1u);
  EXPECT_EQ(VyraData.boards[1].counterClass[2][0], 6u);
  EXPECT_EQ(VyraData.boards[1].counterClass[2][1], 7u);
  EXPECT_EQ(with.counterClass[0][1], 2u);
  EXPECT_EQ(with.counterClass[1][0], 3u);
  EXPECT_EQ(with.triggerSetupLine, -1);
  for (const VYRA_ORVO_LINE &l : with.orvoLines) {
    EXPECT_EQ(l.useCount, 0u);
    EXPECT_EQ(l.busLine, kVyraNoBusLine);
  }
  // Acquisition register 0x8C reads 0x46: first line 2, four lines.
  EXPECT_EQ(with.firstLine, 2u);
  EXPECT_EQ(with.lineCount, 4u);
  EXPECT_EQ(VyraData.counterOffsets[1][3], 0x102u);
  EXPECT_EQ(VyraData.counterOffsets[2][9], 0x404u);
  EXPECT_EQ(with.lastFrame, -1);
  EXPECT_EQ(with.acqIdByte, 0x21);
  // The timing chip holds what the start wrote.
  EXPECT_EQ(Board(0).OrvoRegister(0x740), 0x31127733u);
  // Read back from the board itself, not from the driver's record.
  EXPECT_EQ(Board(0).OrvoRegister(0x6BC), 0xC0001u);
}

TEST_F(BoardStartTest, FunctionThirtyNineReadsTheConfigurationMemoryAgain) {
  Plug(BoardFor(0x2874, 4));
  Plug(BoardFor(0x2852, 2));
  ULONG h;
  Process &p = Client(&h);
  // A new configuration word A goes into the board's memory (space 13).
  ASSERT_EQ(Function(p, h, kVyraRegisterWrite, RegisterRecord(0, kSpaceConfigMemory, 0x100, 4, 0x12345678)).status,
            STATUS_SUCCESS);
  // Offset 0x110 comes back as the first word of configMemory, while 0x100 above comes back as
  // configA.
  ASSERT_EQ(Function(p, h, kVyraRegisterWrite, RegisterRecord(0, kSpaceConfigMemory, 0x110, 4, 0x0BADF00D)).status,
            STATUS_SUCCESS);
  EXPECT_EQ(Info(0).configA, 0x0A00000Au);  // the record still holds the start's copy
  // Drops the writes made so far, so the trace below holds only those of function 39.
  Board(0).ClearTrace();
  const Reply r = Function(p, h, kVyraReadConfigMemory, Words({0}));
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.Word(0), 0u);
  const VYRA_BOARD_INFO info = Info(0);
  EXPECT_EQ(info.configA, 0x12345678u);
  EXPECT_EQ(info.configMemory[0], 0x0BADF00Du);
  // The same set and restore of 0xF4 as at start, and nothing else: reading again does not repeat
  // the start sequence.
  EXPECT_EQ(Board(0).Trace(), (std::vector<RegisterWrite>{Zaro(0xF4, 1), Zaro(0xF4, 1)}));
  // The 2852 answers with its result and keeps its record.
  const VYRA_BOARD before = VyraData.boards[1];
  // The refusal arrives in the first word of the reply, where board 0 returned 0.
  EXPECT_EQ(Function(p, h, kVyraReadConfigMemory, Words({1})).Word(0), 0xBFF6003Au);
  EXPECT_EQ(std::memcmp(&before, &VyraData.boards[1], sizeof before), 0);
}

}  // namespace
}  // namespace drivertest

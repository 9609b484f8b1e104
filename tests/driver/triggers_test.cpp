// Triggers and signal routing, the counters of the timing chip and the
// pulse outputs: the routing matrix, the trigger and bus line drive of
// function 10, the trigger program and the frame counters of a family B
// configuration, compared as register-write traces of the simulated boards.
#include <algorithm>
#include <functional>

#include "driverstate.h"

namespace drivertest {
namespace {

using vyraboard::RegisterWrite;

// Window-0 offsets of the acquisition logic and of the timing chip.
constexpr ULONG kLogic = boardmap::kAcquisitionBase;
constexpr ULONG kOrvoAt = boardmap::kOrvoBase;

RegisterWrite Acq(ULONG reg, ULONG value) { return {0, kLogic + reg, 1, value}; }
RegisterWrite Orvo16(ULONG reg, ULONG value) { return {0, kOrvoAt + reg, 2, value}; }
RegisterWrite Orvo32(ULONG reg, ULONG value) { return {0, kOrvoAt + reg, 4, value}; }

// The writes of a trace that fall in one register range of window 0.
std::vector<RegisterWrite> Within(const std::vector<RegisterWrite> &trace, ULONG first, ULONG last) {
  std::vector<RegisterWrite> out;
  for (const RegisterWrite &w : trace)
    if (w.bar == 0 && w.offset >= first && w.offset <= last) out.push_back(w);
  return out;
}

bool Contains(const std::vector<RegisterWrite> &trace, const RegisterWrite &w) {
  return std::find(trace.begin(), trace.end(), w) != trace.end();
}

class TriggersTest : public DriverTest {
 protected:
  static constexpr ULONG k2874 = 0;  // with the timing chip and its counters
  static constexpr ULONG k2852 = 1;  // no trigger lines
  static constexpr ULONG k2861 = 2;  // trigger lines, no counters

  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    Plug(BoardFor(0x2874, 4));
    Plug(BoardFor(0x2852, 2));
    Plug(BoardFor(0x2861, 4));
    process_ = &Client(&handle_);
    for (size_t i = 0; i < 3; ++i) Board(i).ClearTrace();
  }

  VYRA_BOARD *Record(ULONG board) { return &VyraData.boards[board]; }

  // One function-10 request; its result word.
  ULONG Attribute(ULONG board, ULONG subCode, ULONG a = 0, ULONG b = 0, ULONG c = 0, ULONG d = 0, ULONG e = 0) {
    const Reply r = Function(*process_, handle_, kVyraAttribute, Words({board, subCode, 0, 0, a, b, c, d, e}));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    return r.Word(0);
  }

  // A pulse record in the process's memory.
  struct Pulse {
    ULONG address;
    ULONG word[kPulseRecordWords];
  };
  Pulse NewPulse(ULONG outputLine, ULONG mode, ULONG clock = 0) {
    Pulse p{};
    p.address = process_->Allocate(sizeof p.word);
    p.word[kPulseFirstPhase] = 10;
    p.word[kPulseSecondPhase] = 20;
    p.word[kPulseClock] = clock;
    p.word[kPulseMode] = mode;
    p.word[kPulseOutputLine] = outputLine;
    Store(p);
    return p;
  }
  void Store(const Pulse &p) { EXPECT_TRUE(process_->Write(p.address, p.word, sizeof p.word)); }
  void Fetch(Pulse *p) { EXPECT_TRUE(process_->Read(p->address, p->word, sizeof p->word)); }

  Process *process_ = nullptr;
  ULONG handle_ = 0;
};

// --- the routing matrix ---

TEST_F(TriggersTest, RouteSignalFollowsTheTablesOfBothLineGroups) {
  // The 2874 reports first line 2 and four lines: 2 and 3 are the lower
  // half, 4 to 7 the upper half.
  VYRA_BOARD *b = Record(k2874);
  ASSERT_EQ(b->firstLine, 2u);
  ASSERT_EQ(b->lineCount, 4u);
  const struct {
    const char *what;
    ULONG line, signal, mode;
    LONG result;
    std::vector<RegisterWrite> writes;
  } cases[] = {
      {"line 0, signal 21", 0, 21, 0, 0, {Acq(0xAC, 1), Acq(0x80, 0), Acq(0x84, 15)}},
      {"line 1, signal 3 forces output mode 1", 1, 3, 0, 0,
       {Acq(0xAC, 2), Acq(0x80, 1), Acq(0x84, 3), Acq(0x80, 0x41), Acq(0x84, 0)}},
      {"line 0, bus signal", 0, 0x80000001, 0, 0, {Acq(0xAC, 1), Acq(0x80, 0x20), Acq(0x84, 3)}},
      {"line 1, counter 7", 1, 0x8000001C, 0, 0, {Acq(0xAC, 2), Acq(0x80, 0x21), Acq(0x84, 22)}},
      {"line 0, direct register", 0, 0x80000007, 0, 1, {Acq(0x108, 8)}},
      {"line 0, signal 7 sets the flag", 0, 7, 0, 1, {}},
      {"line 0, signal 1", 0, 1, 0, -1, {}},
      {"line 3, signal 21 (lower half)", 3, 21, ROUTE_MODE_2, 0,
       {Acq(0xAC, 8), Acq(0x80, 3), Acq(0x84, 0), Acq(0x80, 0x43), Acq(0x84, 2)}},
      {"line 3, signal 25 (upper half)", 3, 25, 0, -1, {}},
      {"line 5, signal 21 (lower half)", 5, 21, 0, -1, {}},
      {"line 5, signal 25 (upper half)", 5, 25, ROUTE_MODE_1, 0,
       {Acq(0xAC, 0x20), Acq(0x80, 5), Acq(0x84, 0), Acq(0x80, 0x45), Acq(0x84, 0)}},
      {"line 6, signal 0", 6, 0, 0, 0, {Acq(0xAC, 0x40), Acq(0x80, 0x26), Acq(0x84, 0)}},
      {"line 6, counter 5", 6, 0x8000001A, 0, 0, {Acq(0xAC, 0x40), Acq(0x80, 0x26), Acq(0x84, 21)}},
      {"line 6, counter 6", 6, 0x8000001B, 0, -1, {}},
      {"line 7, signal 2", 7, 2, 0, 0, {Acq(0xAC, 0x80), Acq(0x80, 7), Acq(0x84, 7)}},
      {"line 8", 8, 0, 0, -1, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RtlZeroMemory(b->lineUse, sizeof b->lineUse);
    Board(k2874).ClearTrace();
    ULONG flag = 0;
    EXPECT_EQ(RouteSignal(b, 0, c.line, c.signal, 0, c.mode, &flag, nullptr, nullptr), c.result);
    EXPECT_EQ(Board(k2874).Trace(), c.writes);
    EXPECT_EQ(flag, c.signal == 7 ? 1u : 0u);
  }
  RtlZeroMemory(b->lineUse, sizeof b->lineUse);
}

TEST_F(TriggersTest, ALineTakesTwoRoutesAndNoMore) {
  VYRA_BOARD *b = Record(k2874);
  UCHAR select = 0, code = 0;
  EXPECT_EQ(RouteSignal(b, 0, 4, 25, 0, 0, nullptr, &select, &code), 0);
  EXPECT_EQ(select, 4);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(RouteSignal(b, 0, 4, SIGNAL_BUS, 0, 0, nullptr, &select, &code), 0);
  EXPECT_EQ(select, 0x24);
  Board(k2874).ClearTrace();
  EXPECT_EQ(RouteSignal(b, 0, 4, 2, 0, 0, nullptr, nullptr, nullptr), -1);
  EXPECT_TRUE(Board(k2874).Trace().empty());
  EXPECT_EQ(b->lineUse[4], 2);
  // The matrix holds the two routes.
  EXPECT_EQ(Board(k2874).InternalLineRoute(4).source, 0);
  EXPECT_EQ(Board(k2874).InternalLineRoute(4).signal, 0);
  UnrouteLine(b, 4);
  EXPECT_EQ(b->lineUse[4], 0);
}

// --- trigger and bus line drive (function 10) ---

TEST_F(TriggersTest, DrivingATriggerLineWritesItsDriveByte) {
  const struct {
    const char *what;
    ULONG id, polarity, source;
    ULONG reg, drive;
  } cases[] = {
      {"external line 0 static", 0, 0, 0, 0x100, 0x81},
      {"external line 3 static, polarity 1", 3, 1, 0, 0x10C, 0x80},
      {"external line 1 from source 4 on line 5", 1, 0, 4, 0x104, 0x29},
      // Line 5 carries two routes now: the next source takes line 4.
      {"external line 2 from source 5 inverts", 2, 0, 5, 0x108, 0x20},
      // Signal 4 routes on lines 0 and 1 only.
      {"bus line 0 from source 8 through timing-chip line 0", 4, 1, 8, 0x120, 0x08},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Board(k2874).ClearTrace();
    EXPECT_EQ(Attribute(k2874, kAttrDriveTriggerLine, c.id, c.polarity, c.source), 0u);
    EXPECT_EQ(Board(k2874).AcquisitionRegister(c.reg), c.drive);
    EXPECT_TRUE(Contains(Board(k2874).Trace(), Acq(c.reg, c.drive)));
  }
  // The bus line is driven from the timing-chip line it reserved.
  EXPECT_EQ(Board(k2874).OrvoBusRoute(0), 0x18);
  EXPECT_EQ(Record(k2874)->orvoLines[0].useCount, 1u);

  // Releasing every output leaves all drive bytes static and every
  // timing-chip line free.
  EXPECT_EQ(Attribute(k2874, kAttrReleaseTriggerOutputs), 0u);
  for (ULONG n = 0; n < 4; ++n) {
    EXPECT_EQ(Board(k2874).AcquisitionRegister(0x100 + 4 * n), 0x81) << n;
    EXPECT_EQ(Record(k2874)->orvoLines[n].useCount, 0u) << n;
    EXPECT_EQ(Record(k2874)->orvoLines[n].busLine, kVyraNoBusLine) << n;
  }
  EXPECT_EQ(Board(k2874).OrvoBusRoute(0), 0);
  for (ULONG l = 0; l < 8; ++l) EXPECT_EQ(Record(k2874)->lineUse[l], 0) << l;
}

TEST_F(TriggersTest, EveryRefusalOfTheLineDriveHasItsCode) {
  // Fill the internal lines 0-5 so that no route can be made.
  auto fillLines = [this] {
    for (ULONG l = 0; l < 6; ++l) Record(k2874)->lineUse[l] = 2;
  };
  auto freeLines = [this] { RtlZeroMemory(Record(k2874)->lineUse, sizeof Record(k2874)->lineUse); };
  auto takeOrvoLines = [this] {
    ULONG index;
    for (ULONG bus = 0; bus < 4; ++bus) ASSERT_EQ(ReserveTriggerLine(Record(k2874), bus, 0, 0, &index), 1u);
  };
  const struct {
    const char *what;
    ULONG board, id, source;
    std::function<void()> before;
    ULONG result;
  } cases[] = {
      {"source 3", k2874, 0, 3, nullptr, kVyraBadSource},
      {"source 10", k2874, 0, 10, nullptr, kVyraBadSource},
      {"line id 8", k2874, 8, 0, nullptr, kVyraOutOfRange},
      {"line id 15", k2874, 15, 0, nullptr, kVyraOutOfRange},
      {"no internal line", k2874, 1, 4, fillLines, kVyraNoInternalLine},
      {"no timing-chip line for a bus line", k2874, 12, 0, takeOrvoLines, kVyraNoOrvoLine},
      {"the 2852 has no trigger lines", k2852, 0, 0, nullptr, kVyraBadModel},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before) c.before();
    Board(c.board).ClearTrace();
    EXPECT_EQ(Attribute(c.board, kAttrDriveTriggerLine, c.id, 0, c.source), c.result);
    // A refused drive changes no drive register and holds nothing.
    EXPECT_TRUE(Within(Board(c.board).Trace(), kLogic + 0x100, kLogic + 0x12C).empty());
    EXPECT_FALSE(Record(k2874)->lineDrive[0][1].inUse);
    EXPECT_FALSE(Record(k2874)->lineDrive[1][4].inUse);
    freeLines();
    for (ULONG i = 0; i < kVyraOrvoLines; ++i)
      while (Record(k2874)->orvoLines[i].useCount) ReleaseTriggerLine(Record(k2874), i);
  }
}

TEST_F(TriggersTest, ReservationsOfOneTimingChipOutputShareItsLine) {
  const ULONG indexWord = process_->Allocate(4);
  auto reserve = [&](ULONG bus, ULONG direction, ULONG polarity) {
    const ULONG result = Attribute(k2874, kAttrTriggerLineReservation, 1, bus, direction, indexWord, polarity);
    ULONG index = 0xFFFF;
    process_->Read(indexWord, &index, 4);
    return std::pair{result, index};
  };
  EXPECT_EQ(reserve(2, 1, 0), std::pair(0u, 0u));
  EXPECT_EQ(reserve(2, 1, 0), std::pair(0u, 0u));  // shared
  EXPECT_EQ(Record(k2874)->orvoLines[0].useCount, 2u);
  EXPECT_EQ(Board(k2874).OrvoBusRoute(2), 0x18);  // driven from timing-chip line 0
  EXPECT_EQ(Board(k2874).AcquisitionRegister(0x120), 0x81);
  EXPECT_EQ(reserve(3, 0, 1), std::pair(0u, 1u));  // another setting takes the next line
  EXPECT_EQ(Board(k2874).OrvoLineRoute(1), 0x1B);  // fed from bus line 3
  EXPECT_EQ(Board(k2874).OrvoBusRoute(3), 0);
  EXPECT_EQ(reserve(4, 1, 1).first, 0u);
  EXPECT_EQ(reserve(5, 1, 1).first, 0u);
  EXPECT_EQ(reserve(6, 1, 1).first, 1u);  // all four in use by other settings
  EXPECT_EQ(reserve(7, 1, 1).first, kVyraOutOfRange);

  // One release leaves the shared line to the other user.
  EXPECT_EQ(Attribute(k2874, kAttrTriggerLineReservation, 0, 0), 0u);
  EXPECT_EQ(Record(k2874)->orvoLines[0].useCount, 1u);
  EXPECT_EQ(Attribute(k2874, kAttrTriggerLineReservation, 0, 0), 0u);
  EXPECT_EQ(Record(k2874)->orvoLines[0].useCount, 0u);
  EXPECT_EQ(Board(k2874).OrvoBusRoute(2), 0);
  EXPECT_EQ(Board(k2874).AcquisitionRegister(0x120), 0x80);
  // A free line stays free, and an index beyond the four does nothing.
  EXPECT_EQ(Attribute(k2874, kAttrTriggerLineReservation, 0, 0), 0u);
  EXPECT_EQ(Record(k2874)->orvoLines[0].useCount, 0u);
  EXPECT_EQ(Attribute(k2874, kAttrTriggerLineReservation, 0, 0x7FFFFFFF), 0u);

  // An index word the process cannot write reserves nothing.
  const ULONG readOnly = process_->Allocate(4, kxkernel::Access::Read);
  EXPECT_EQ(Attribute(k2874, kAttrTriggerLineReservation, 1, 0, 1, readOnly, 0), kVyraBadRecord);
  EXPECT_EQ(Record(k2874)->orvoLines[0].useCount, 0u);
}

TEST_F(TriggersTest, FamilyAStatusOutputsWriteTheirByteAndStrobe) {
  const struct {
    ULONG subCode, kind, polarity, edge;
    ULONG result, reg, strobe;
  } cases[] = {
      {13, 1, 1, 1, 0x84, 0x40, 1},  {14, 2, 0, 0, 0x88, 0x44, 2},   {15, 3, 1, 0, 0x6C, 0x48, 4},
      {16, 9, 0, 1, 0x40, 0x4C, 8},  {17, 0, 1, 1, 0x04, 0x50, 16},  {20, 7, 0, 1, 0xE0, 0x5C, 128},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.subCode);
    Board(k2852).ClearTrace();
    EXPECT_EQ(Attribute(k2852, c.subCode, c.kind, c.polarity, c.edge), c.result);
    EXPECT_EQ(Board(k2852).Trace(),
              (std::vector<RegisterWrite>{Acq(c.reg, c.result & 0xF8), Acq(0x6C, c.strobe)}));
  }
  EXPECT_EQ(Record(k2852)->statusDone.active, 1u);
  EXPECT_EQ(Record(k2852)->statusDone.driveByte, 160u);
  EXPECT_EQ(Record(k2852)->statusInProgress.driveByte, 168u);
  // Kind 0 on the "done" output's register clears that record only.
  EXPECT_EQ(Attribute(k2852, 13, 0, 0, 1), 0u);
  EXPECT_EQ(Record(k2852)->statusDone.active, 0u);
  EXPECT_EQ(Record(k2852)->statusInProgress.active, 1u);
  // Other models have no status outputs there.
  EXPECT_EQ(Attribute(k2874, 13, 1, 1, 1), kVyraBadModel);
}

TEST_F(TriggersTest, ThePerBufferTriggerTakesALowerHalfLineOrFailsWith4A) {
  VYRA_BOARD *b = Record(k2874);
  VYRA_FAMILY_B_CONFIG r{};
  b->perBufferTrigger = 1;
  // Signal 21 routes on lines 0 and 1 and on the lower half (2 and 3):
  // line 3 is the first from 5 down that takes both routes.
  EXPECT_EQ(SetupFamilyBControl(b, r, nullptr, 0), 0u);
  EXPECT_EQ(b->triggerSetupLine, 3);
  EXPECT_EQ(b->triggerSetupSelect, 3);
  EXPECT_EQ(b->triggerSetupCode, 0);
  EXPECT_EQ(Board(k2874).InternalLineRoute(3), (vyraboard::AcquisitionLogic::LineRoute{0, 8, 0}));
  // Set up again: the line used before is unrouted and taken again.
  EXPECT_EQ(SetupFamilyBControl(b, r, nullptr, 0), 0u);
  EXPECT_EQ(b->triggerSetupLine, 3);
  EXPECT_EQ(b->lineUse[3], 2);
  // Once that line is taken down, and with lines 0-5 used by others,
  // none is left.
  UnrouteLine(b, 3);
  b->triggerSetupLine = -1;
  for (ULONG l = 0; l < 6; ++l) b->lineUse[l] = 2;
  EXPECT_EQ(SetupFamilyBControl(b, r, nullptr, 0), kVyraNoTriggerLine);
  EXPECT_EQ(b->triggerSetupLine, -1);
  RtlZeroMemory(b->lineUse, sizeof b->lineUse);
  b->perBufferTrigger = 0;
}

TEST_F(TriggersTest, TheTriggerModeFollowsTheStartTheLinesAndTheChainEnd) {
  VYRA_BUFFER_ENTRY perBuffer[2]{};
  perBuffer[0].command = kListNext;
  perBuffer[0].groupAEnable = 1;
  VYRA_BUFFER_ENTRY afterLoop[2]{};
  afterLoop[0].command = kListLoop;  // the scan ends here
  afterLoop[1].groupBEnable = 1;
  const struct {
    const char *what;
    ULONG triggered, lines, word84, endKind, buffers;
    const VYRA_BUFFER_ENTRY *entries;
    ULONG mode;
  } cases[] = {
      {"free running", 0, 480, 0, 1, 4, nullptr, 0},
      {"triggered, looping frames", 1, 480, 1, 1, 4, nullptr, 4},
      {"triggered, frames to a stop", 1, 480, 0, 2, 4, nullptr, 5},
      {"triggered, word 84 above 1", 1, 480, 2, 2, 4, nullptr, 0},
      {"triggered lines with per-buffer triggers", 1, 1, 0, 2, 1, perBuffer, 2},
      {"triggered lines, one buffer to a stop", 1, 1, 0, 2, 1, nullptr, 1},
      {"per-buffer trigger only after the loop entry", 1, 1, 0, 2, 1, afterLoop, 1},
      {"triggered lines, looping", 1, 1, 0, 1, 1, nullptr, 2},
  };
  VYRA_BOARD *b = Record(k2874);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    VYRA_FAMILY_B_CONFIG r{};
    r.word[20] = c.triggered;
    r.word[11] = c.lines;
    r.word[84] = c.word84;
    b->endKind = c.endKind;
    b->bufferCount = c.buffers;
    ChooseTriggerMode(b, r, c.entries, c.entries ? 2 : 0);
    EXPECT_EQ(b->triggerMode, c.mode);
    EXPECT_EQ(b->triggeredStart, c.triggered);
  }
}

TEST_F(TriggersTest, TheWindowIsWrittenAsLowAndHighBytes) {
  VYRA_FAMILY_B_CONFIG r{};
  r.word[3] = 2;
  r.word[4] = 16;
  r.word[8] = 4;
  r.word[10] = 640;
  r.word[5] = 8;  // the 2861 takes 7 off for word 3 = 2
  r.word[9] = 10;
  r.word[11] = 480;
  Board(k2861).ClearTrace();
  SetFamilyBWindow(r, Record(k2861));
  EXPECT_EQ(Board(k2861).Trace(), (std::vector<RegisterWrite>{Acq(0x180, 20), Acq(0x184, 0), Acq(0x188, 0x94),
                                                              Acq(0x18C, 2), Acq(0x190, 11), Acq(0x194, 0),
                                                              Acq(0x198, 0xEB), Acq(0x19C, 1)}));
  // Interlaced (word 81): the first line and the height are halved; a first
  // line of 0 becomes 1.
  r.word[5] = 0;
  r.word[9] = 1;
  r.word[81] = 1;
  Board(k2874).ClearTrace();
  SetFamilyBWindow(r, Record(k2874));
  const auto trace = Board(k2874).Trace();
  EXPECT_TRUE(Contains(trace, Acq(0x190, 1)));
  EXPECT_TRUE(Contains(trace, Acq(0x198, 241)));
}

// --- counters and pulse outputs ---

TEST_F(TriggersTest, CountersAreAllocatedByClassAndNoneOnA2861) {
  VYRA_BOARD *b = Record(k2874);
  ASSERT_TRUE(b->orvoPresent);
  const struct {
    ULONG counterClass;
    LONG result;
    ULONG counter;
  } steps[] = {{0, 0, 0}, {0, 0, 2}, {0, -1, 0}, {1, 0, 3}, {1, 0, 5}, {1, -1, 0}, {2, 0, 4}, {2, 0, 1}, {2, -1, 0},
               {3, -1, 0}};
  for (const auto &s : steps) {
    ULONG c = 0;
    EXPECT_EQ(AllocateCounter(b, s.counterClass, &c), s.result) << s.counterClass;
    if (s.result == 0) {
      EXPECT_EQ(c, s.counter);
    }
  }
  ULONG c;
  for (ULONG k = 0; k < 3; ++k) EXPECT_EQ(AllocateCounter(Record(k2861), k, &c), -1);
  // Without counters the frame counters are not set up.
  VYRA_FAMILY_B_CONFIG record{};
  record.word[10] = 640;
  record.word[11] = 480;
  Board(k2861).ClearTrace();
  SetupFrameCounters(Record(k2861), record);
  EXPECT_FALSE(Record(k2861)->frameCounter1.held);
  EXPECT_TRUE(Board(k2861).Trace().empty());
}

TEST_F(TriggersTest, ACounterIsResetWrittenArmedAndDisarmedThroughItsRegisters) {
  VYRA_BOARD *b = Record(k2874);
  VYRA_COUNTER_CONFIG k{};
  k.state = COUNTER_DISARMED;
  k.mode = 0x9252;
  k.select = 0xC84;
  k.loadA = 0x12345;
  k.loadB = 7;
  k.command = 0x107;  // the low three bits are not kept
  k.secondSelect = 0x2000;
  ResetCounter(b, 3);
  Board(k2874).ClearTrace();
  WriteCounter(b, 3, k);
  // Counter 3: base 1 = 0x100, base 2 = 0x102, base 3 = 0x104.
  EXPECT_EQ(Board(k2874).Trace(), (std::vector<RegisterWrite>{
                                      Orvo16(0x190, 8), Orvo16(0x18A, 0), Orvo16(0x136, 0x9252),
                                      Orvo16(0x140, 0), Orvo16(0x142, 8),  // preload: load value B + 1
                                      Orvo16(0x14A, 0xC84), Orvo16(0x1B2, 0x2000), Orvo16(0x10E, 0x100),
                                      Orvo16(0x10E, 0x104), Orvo16(0x144, 0), Orvo16(0x146, 7),
                                      Orvo16(0x140, 1), Orvo16(0x142, 0x2345), Orvo16(0x196, 0)}));
  EXPECT_EQ(Board(k2874).OrvoCounter(3).count, 8u);
  EXPECT_FALSE(Board(k2874).OrvoCounter(3).armed);
  ArmCounter(b, 3);
  EXPECT_TRUE(Board(k2874).OrvoCounter(3).armed);
  EXPECT_EQ(b->counters[3].state, COUNTER_ARMED);
  // Writing an armed counter disarms it first.
  Board(k2874).ClearTrace();
  WriteCounterSingle(b, 3, k);
  EXPECT_EQ(Board(k2874).Trace().front(), Orvo16(0x10E, 0x10));
  EXPECT_EQ(Board(k2874).OrvoCounter(3).count, 0x12345u);
  DisarmCounter(b, 3);
  EXPECT_EQ(b->counters[3].state, COUNTER_DISARMED);
}

TEST_F(TriggersTest, PulseOutputTracesMatchTheirLines) {
  struct Case {
    const char *what;
    ULONG line, mode, clock;
    std::vector<RegisterWrite> expected;  // among the writes
    bool armed;
  };
  const Case cases[] = {
      {"line 2 from counter 3", 2, 0, 0, {Acq(0x108, 0x59), Orvo16(0x660, 52), Orvo32(0x6A0, 0xC0001)}, true},
      {"bus line 0 from counter 3", 4, 5, 1, {Orvo16(0x7A6, 0x1100), Orvo16(0x682, 3), Orvo32(0x6A4, 0xC0002)},
       true},
      {"bus line 6 from counter 3", 14, 12, 2, {Orvo16(0x7AC, 0x1100), Orvo16(0x14A, 120 | 0x780)}, true},
      {"mode 8 waits for the start", 0, 8, 3, {Acq(0x100, 0x59), Orvo16(0x14A, 72 | 0xF80)}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Pulse p = NewPulse(c.line, c.mode, c.clock);
    Board(k2874).ClearTrace();
    ASSERT_EQ(Attribute(k2874, kAttrPulseOutput, p.address), 0u);
    const auto trace = Board(k2874).Trace();
    for (const RegisterWrite &w : c.expected) EXPECT_TRUE(Contains(trace, w)) << std::hex << w.offset;
    Fetch(&p);
    EXPECT_EQ(p.word[kPulseCounterCount], 1u);
    EXPECT_EQ(p.word[kPulseCounters], 3u);
    EXPECT_EQ(p.word[kPulseLineCount], 0u);
    EXPECT_EQ(Board(k2874).OrvoCounter(3).armed, c.armed);
    EXPECT_EQ(Record(k2874)->startCounter8.held, c.mode == 8 ? 1u : 0u);
    // The release takes the output and the counter down.
    EXPECT_EQ(Attribute(k2874, kAttrPulseRelease, p.address), 0u);
    EXPECT_EQ(Record(k2874)->counterInUse[3], 0);
    EXPECT_FALSE(Board(k2874).OrvoCounter(3).armed);
    EXPECT_FALSE(Record(k2874)->startCounter8.held);
    if (c.line < 4) {
      EXPECT_EQ(Board(k2874).AcquisitionRegister(0x100 + 4 * c.line), 0x80);
    } else {
      EXPECT_EQ(Board(k2874).OrvoBusRoute(static_cast<int>(c.line < 8 ? c.line - 4 : c.line - 8)), 0);
    }
    Fetch(&p);
    EXPECT_EQ(p.word[kPulseCounterCount], 0u);
  }
}

TEST_F(TriggersTest, ATriggeredPulseRoutesAnInternalLineAndTheReleaseTakesItFromTheBoard) {
  Pulse p = NewPulse(1, 9);
  ASSERT_EQ(Attribute(k2874, kAttrPulseOutput, p.address), 0u);
  Fetch(&p);
  ASSERT_EQ(p.word[kPulseLineCount], 1u);
  // Signal 4 routes on lines 0 and 1 only: lines 5 down to 2 refuse it.
  EXPECT_EQ(p.word[kPulseLines], 1u);
  EXPECT_EQ(Record(k2874)->lineUse[1], 2);
  EXPECT_EQ(Board(k2874).InternalLineRoute(1).source, 4);
  EXPECT_EQ(Board(k2874).InternalLineRoute(1).signal, 18);  // counter 3
  // A record whose lists were changed by the caller names other lines and
  // counters: only what the board set up for a listed counter is released.
  p.word[kPulseLines] = 0xFFFFFFF0;
  p.word[kPulseCounters + 1] = 0x40000000;
  p.word[kPulseCounters + 2] = 5;  // a counter no pulse holds
  p.word[kPulseCounterCount] = 3;
  Store(p);
  ULONG other;
  ASSERT_EQ(AllocateCounter(Record(k2874), COUNTER_CLASS_PULSE, &other), 0);
  ASSERT_EQ(other, 5u);
  EXPECT_EQ(Attribute(k2874, kAttrPulseRelease, p.address), 0u);
  EXPECT_EQ(Record(k2874)->lineUse[1], 0);
  EXPECT_EQ(Board(k2874).InternalLineRoute(1).source, 0);
  EXPECT_EQ(Board(k2874).InternalLineRoute(1).signal, 0);
  EXPECT_EQ(Record(k2874)->counterInUse[3], 0);
  EXPECT_EQ(Record(k2874)->counterInUse[5], 1);
  // A count beyond the list is refused.
  p.word[kPulseCounterCount] = 11;
  Store(p);
  EXPECT_EQ(Attribute(k2874, kAttrPulseRelease, p.address), kVyraBadRecord);
}

TEST_F(TriggersTest, EveryRefusedPulseGivesItsCodeAndFreesItsCounter) {
  auto fillLines = [this] {
    for (ULONG l = 0; l < 6; ++l) Record(k2874)->lineUse[l] = 2;
  };
  const ULONG hidden = process_->Allocate(4096, kxkernel::Access::None);
  const ULONG readOnly = process_->Allocate(4096, kxkernel::Access::Read);
  const struct {
    const char *what;
    ULONG board, mode;
    ULONG address;  // 0: a good record
    std::function<void()> before;
    ULONG result;
  } cases[] = {
      {"mode 11", k2874, 11, 0, nullptr, 0xBFF60043},
      {"mode 17", k2874, 17, 0, nullptr, 0xBFF60043},
      {"mode 0xFFFFFFFF", k2874, 0xFFFFFFFF, 0, nullptr, 0xBFF60043},
      {"mode 9 without an internal line", k2874, 9, 0, fillLines, kVyraNoTriggerLine},
      {"mode 10 without an internal line", k2874, 10, 0, fillLines, kVyraNoTriggerLine},
      {"no counter on a 2861", k2861, 0, 0, nullptr, kVyraNoTriggerLine},
      {"a record the process cannot read", k2874, 0, hidden, nullptr, kVyraBadRecord},
      {"a record the process cannot write", k2874, 0, readOnly, nullptr, kVyraBadRecord},
      {"the 2852", k2852, 0, 0, nullptr, kVyraBadModel},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before) c.before();
    Pulse p = NewPulse(2, c.mode);
    EXPECT_EQ(Attribute(c.board, kAttrPulseOutput, c.address ? c.address : p.address), c.result);
    Fetch(&p);
    EXPECT_EQ(p.word[kPulseCounterCount], 0u);
    EXPECT_EQ(p.word[kPulseLineCount], 0u);
    for (ULONG k = 0; k < kVyraCounters; ++k) EXPECT_EQ(Record(k2874)->counterInUse[k], 0) << k;
    RtlZeroMemory(Record(k2874)->lineUse, sizeof Record(k2874)->lineUse);
  }
  // A full counter list takes no further counter.
  Pulse full = NewPulse(2, 0);
  full.word[kPulseCounterCount] = kPulseListLength;
  Store(full);
  EXPECT_EQ(Attribute(k2874, kAttrPulseOutput, full.address), kVyraBadRecord);
  EXPECT_EQ(Record(k2874)->counterInUse[3], 0);
}

// --- the trigger program ---

class TriggerProgramTest : public TriggersTest {
 protected:
  // A program of `steps` steps: step i lasts i + 2 (word 103 carries the
  // format marker in its top byte when asked) with output byte i.
  static VYRA_FAMILY_B_CONFIG Program(ULONG steps, bool format5) {
    VYRA_FAMILY_B_CONFIG r{};
    r.word[101] = steps;
    r.word[102] = 0x3C;
    for (ULONG i = 0; i < steps && i < 16; ++i) {
      r.word[103 + 2 * i] = i + 2;
      r.word[104 + 2 * i] = i;
    }
    if (format5) r.word[103] |= 0xFF000000u;
    return r;
  }
  ULONG SetUpProgram(const VYRA_FAMILY_B_CONFIG &r) {
    GlobalLockHold hold;
    return SetupTriggerProgram(Record(k2874), r);
  }
  std::vector<RegisterWrite> Steps() { return Within(Board(k2874).Trace(), kOrvoAt + 0x514, kOrvoAt + 0x514); }
};

TEST_F(TriggerProgramTest, StepsAreWrittenInEitherFormat) {
  VYRA_FAMILY_B_CONFIG r = Program(2, true);
  r.word[103] = 0xFF000003;
  r.word[104] = 1;
  EXPECT_EQ(SetUpProgram(r), 0u);
  EXPECT_EQ(Steps(), (std::vector<RegisterWrite>{Orvo32(0x514, 0x221), Orvo32(0x514, 0x201)}));
  EXPECT_EQ(Board(k2874).OrvoRegister(0x504), 0x280005u);
  EXPECT_EQ(Board(k2874).OrvoRegister(0x510), 0x3C3C3C3Cu);
  EXPECT_TRUE(Board(k2874).OrvoProgram().running);

  Board(k2874).ClearTrace();
  r = Program(2, false);
  EXPECT_EQ(SetUpProgram(r), 0u);
  EXPECT_EQ(Steps(), (std::vector<RegisterWrite>{Orvo32(0x514, 1), Orvo32(0x514, 0x20202020),
                                                 Orvo32(0x514, 2), Orvo32(0x514, 0x01010101)}));
  EXPECT_EQ(Board(k2874).OrvoRegister(0x504), 0x280006u);
  // The program before was taken down: one step counter is held.
  EXPECT_EQ(Record(k2874)->counterInUse[0] + Record(k2874)->counterInUse[2], 1);
  EXPECT_EQ(Record(k2874)->triggerSetupNeeded, 1u);
  EXPECT_EQ(Record(k2874)->triggerReleaseAtStop, 1u);
  TakeDownTriggerProgram(Record(k2874));
  EXPECT_EQ(Record(k2874)->counterInUse[0] + Record(k2874)->counterInUse[2], 0);
  EXPECT_FALSE(Board(k2874).OrvoProgram().running);
}

TEST_F(TriggerProgramTest, SixteenStepsPassAndSeventeenAreRefused) {
  const struct {
    ULONG steps;
    bool format5;
    ULONG result;
    size_t stepWrites;
  } cases[] = {
      {16, false, 0, 32},
      {16, true, 0, 16},
      {17, false, kVyraTooManySteps, 0},
      {17, true, kVyraTooManySteps, 0},
      {0xFFFFFFFF, false, kVyraTooManySteps, 0},
      {0, false, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.steps);
    TakeDownTriggerProgram(Record(k2874));
    Board(k2874).ClearTrace();
    EXPECT_EQ(SetUpProgram(Program(c.steps, c.format5)), c.result);
    EXPECT_EQ(Steps().size(), c.stepWrites);
    EXPECT_FALSE(Board(k2874).OrvoProgram().overflow);
    EXPECT_EQ(Record(k2874)->triggerProgram.held, c.stepWrites ? 1u : 0u);
  }
}

TEST_F(TriggerProgramTest, WithoutAFreeCounterTheProgramGivesMinusOneAndHoldsNothing) {
  // A triggered start from an external line with a long pulse wants a
  // second class-0 counter: with one taken, none is left for it.
  VYRA_FAMILY_B_CONFIG r = Program(1, false);
  r.word[20] = 1;
  r.word[93] = 1;
  r.word[94] = 6;
  ULONG taken;
  ASSERT_EQ(AllocateCounter(Record(k2874), COUNTER_CLASS_TRIGGER, &taken), 0);
  EXPECT_EQ(SetUpProgram(r), static_cast<ULONG>(-1));
  EXPECT_EQ(Record(k2874)->counterInUse[2], 0);
  EXPECT_FALSE(Record(k2874)->triggerProgram.held);
  EXPECT_FALSE(Record(k2874)->triggerPulse.held);
  Record(k2874)->counterInUse[taken] = 0;
  // Both free: the pulse counter is written and armed (h = 3: A = 2, B = 2).
  EXPECT_EQ(SetUpProgram(r), 0u);
  ASSERT_TRUE(Record(k2874)->triggerPulse.held);
  const ULONG pulse = Record(k2874)->triggerPulse.counter;
  EXPECT_TRUE(Board(k2874).OrvoCounter(static_cast<int>(pulse)).armed);
  EXPECT_EQ(Record(k2874)->counters[pulse].loadA, 2u);
  EXPECT_EQ(Record(k2874)->counters[pulse].loadB, 2u);
  EXPECT_EQ(Record(k2874)->triggerSetupNeeded, 0u);  // a triggered start keeps its program
  EXPECT_EQ(Board(k2874).OrvoRegister(0x668) & 0xFFFF, 52u + 0);
  TakeDownTriggerProgram(Record(k2874));
  FreeHeldCounter(Record(k2874), &Record(k2874)->triggerPulse);
  for (ULONG k = 0; k < kVyraCounters; ++k) EXPECT_EQ(Record(k2874)->counterInUse[k], 0) << k;
}

TEST_F(TriggerProgramTest, FrameCountersCountPixelsAndLines) {
  VYRA_FAMILY_B_CONFIG r{};
  r.word[4] = 16;   // x offset
  r.word[8] = 4;
  r.word[10] = 640;  // width
  r.word[11] = 480;  // lines
  r.word[5] = 2;
  r.word[9] = 10;
  r.word[73] = 1;
  VYRA_BOARD *b = Record(k2874);
  b->triggerMode = 0;
  {
    GlobalLockHold hold;
    SetupFrameCounters(b, r);
  }
  ASSERT_TRUE(b->frameCounter1.held);
  ASSERT_TRUE(b->frameCounter2.held);
  EXPECT_EQ(b->frameCounter1.counter, 4u);
  EXPECT_EQ(b->frameCounter2.counter, 1u);
  EXPECT_EQ(b->counters[4].loadA, 639u);
  EXPECT_EQ(b->counters[4].loadB, 21u);
  EXPECT_EQ(b->counters[4].select, 0xC84);
  EXPECT_EQ(Board(k2874).OrvoRegister(0x66A) & 0xFFFF, 35u);
  EXPECT_EQ(b->counters[1].loadA, 479u);
  EXPECT_EQ(b->counters[1].loadB, 11u);  // first line 12, minus 2, plus 1 (word 25 clear)
  EXPECT_TRUE(Board(k2874).OrvoCounter(4).armed);
  EXPECT_TRUE(Board(k2874).OrvoCounter(1).armed);
  // A second configuration rebuilds them from the same counters.
  b->triggerMode = 2;
  {
    GlobalLockHold hold;
    SetupFrameCounters(b, r);
  }
  EXPECT_EQ(b->frameCounter1.counter, 4u);
  EXPECT_FALSE(b->frameCounter2.held);
  EXPECT_EQ(b->counterInUse[1], 0);
  FreeHeldCounter(b, &b->frameCounter1);
}

TEST_F(TriggerProgramTest, AStoppedAcquisitionGivesBackItsCountersAndKeepsATriggeredProgram) {
  VYRA_BOARD *b = Record(k2874);
  for (const ULONG triggered : {0u, 1u}) {
    SCOPED_TRACE(triggered);
    ULONG h;
    Process &p = Client(&h);
    VYRA_FAMILY_B_CONFIG r = Program(2, false);
    r.word[20] = triggered;
    r.word[10] = 640;
    r.word[11] = 480;
    b->triggerMode = 0;
    b->perBufferTrigger = 1;
    ASSERT_EQ(SetupFamilyBControl(b, r, nullptr, 0), 0u);
    ASSERT_EQ(SetUpProgram(r), 0u);
    {
      GlobalLockHold hold;
      SetupFrameCounters(b, r);
    }
    ASSERT_TRUE(b->frameCounter2.held);
    b->acqRunning = 1;
    b->acqOwner = p.Id();
    // The owner goes: its acquisition stops as function 10 would stop it.
    p.Exit();
    EXPECT_EQ(b->acqOwner, 0u);
    EXPECT_FALSE(b->frameCounter1.held);
    EXPECT_FALSE(b->frameCounter2.held);
    EXPECT_EQ(b->counterInUse[4] + b->counterInUse[1], 0);
    // A program that started on a trigger stays armed across stops.
    EXPECT_EQ(b->triggerProgram.held, triggered);
    EXPECT_EQ(Board(k2874).OrvoProgram().running, triggered == 1);
    EXPECT_EQ(b->triggerSetupLine, triggered ? 3 : -1);
    EXPECT_EQ(b->lineUse[3], triggered ? 2 : 0);
    if (!triggered) {
      EXPECT_EQ(b->triggerSetupNeeded, 1u);
      EXPECT_EQ(b->triggerReleaseAtStop, 1u);
    }
  }
  TakeDownTriggerProgram(b);
  UnrouteLine(b, 3);
  b->perBufferTrigger = 0;
}

}  // namespace
}  // namespace drivertest

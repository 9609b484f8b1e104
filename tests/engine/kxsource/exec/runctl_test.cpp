#include "kxrunctl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "exectest.h"
#include "ia32asm.h"
#include "kxcode.h"
#include "kxfpexec.h"
#include "kxtdinternal.h"
#include "kxkernel.h"
#include "kxresetdlg.h"
#include "kxresetlist.h"
#include "mappings.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "wevent.h"

namespace {

using exectest::EngineRun;
using kxtest::Ia32Asm;

const auto *gEnv = testing::AddGlobalTestEnvironment(new exectest::ManagersEnv);

// Data-space offsets the hand-made code uses.
constexpr int32_t kGo = 312;
constexpr int32_t kGoPc = kGo + 12;
constexpr int32_t kGoReset = kGo + 34;
constexpr int32_t kData = 528;
constexpr int32_t kSum = kData;          // word 0: sum of the iterations run
constexpr int32_t kLeft = kData + 4;     // word 1: iterations left
constexpr int32_t kGate = kData + 8;     // word 2: the reset point honours a reset only when set
constexpr int32_t kYieldEach = kData + 12;  // word 3: give up the thread after every iteration
constexpr int32_t kProc = 20;            // procedure slot k at 20 + 4k

// The stand-in of the entry record's reset routine: the data space joins the
// reset list.
extern "C" int32 TestRemQEVIEntry(DataSpace *ds) { return ResetDSAdd(ds); }

// A VI's code segment made by hand: INITCODEPTRS fills the slots; GO points
// the go element at RUN; RETRY answers the go element; RESET marks it; RUN
// adds to word 0 until word 1 runs out, yields when the slice counter
// reaches 0, and calls Done at its end or, once the gate is open, when its
// data space is being reset.
std::vector<uint8_t> HandMadeVI() {
  Ia32Asm a;
  auto init = a.NewLabel(), go = a.NewLabel(), retry = a.NewLabel(), reset = a.NewLabel(), run = a.NewLabel(),
       loop = a.NewLabel(), finish = a.NewLabel(), plain = a.NewLabel(), yield = a.NewLabel();
  a.Bind(init);
  for (auto [slot, label] : {std::pair{0, go}, {1, retry}, {2, retry}, {3, reset}, {5, plain}, {16, run}}) {
    a.LeaEaxLabel(label);
    a.MovDsFromReg(kProc + 4 * slot, Ia32Asm::EAX);
  }
  a.XorEaxEax();
  a.Ret();
  a.Bind(plain);  // INIT and the procedures that have nothing to do
  a.XorEaxEax();
  a.Ret();
  a.Bind(go);
  a.LeaEaxLabel(run);
  a.MovDsFromReg(kGoPc, Ia32Asm::EAX);
  a.XorEaxEax();
  a.Ret();
  a.Bind(retry);
  a.LeaEaxLabel(run);
  a.MovDsFromReg(kGoPc, Ia32Asm::EAX);
  a.LeaRegDs(Ia32Asm::EAX, kGo);
  a.Ret();
  a.Bind(reset);
  a.MovDsWordImm(kGoReset, 1);
  a.PushReg(Ia32Asm::EBP);
  a.CallKXRT(1596);
  a.AddEspImm8(4);
  a.XorEaxEax();
  a.Ret();
  a.Bind(run);
  a.Bind(loop);
  a.AddDsImm(kSum, 1);
  a.SubDsImm(kLeft, 1);
  a.Je(finish);
  a.CmpDsImm(kGate, 0);
  auto noReset = a.NewLabel();
  a.Je(noReset);
  a.CmpDsWordImm8(kGoReset, 0);
  a.Jne(finish);
  a.Bind(noReset);
  a.CmpDsImm(kYieldEach, 0);
  a.Jne(yield);
  a.MovRegMem8(Ia32Asm::ECX, Ia32Asm::EAX, 40);  // the element's context
  a.MovRegMem8(Ia32Asm::ECX, Ia32Asm::ECX, 40);  // its slice counter
  a.CmpMemImm8(Ia32Asm::ECX, 0);
  a.Je(yield);
  a.Jmp(loop);
  a.Bind(yield);
  a.LeaEaxLabel(loop);
  a.Ret();
  a.Bind(finish);
  a.PushReg(Ia32Asm::EBP);
  a.CallKXRT(773);
  a.AddEspImm8(4);
  a.XorEaxEax();
  a.Ret();
  return a.Finish(init);
}

// A VI record with its data space and code, freed at the end.
struct TestVI {
  UHandle vi = nullptr;
  UHandle dsh = nullptr;
  UHandle cs = nullptr;
  UHandle fp = nullptr;
  TestVI(const char *name, int16 priority = 1, const std::vector<uint8_t> &code = HandMadeVI(), bool init = true) {
    vi = AZNewHClr(sizeof(InstrRec));
    InstrRec *r = rec();
    r->name[0] = uInt8(std::strlen(name));
    std::memcpy(r->name + 1, name, r->name[0]);
    r->viType = kVITypeNormal;
    r->priority = priority;
    r->prefExecSystem = -1;
    r->execState = viIdle;
    fp = AZNewHClr(kOHeapHdrSize);  // a panel heap's bare header: no objects
    r->fpHeap = fp;
    dsh = DSNewHClr(kDataSpaceHeaderSize + 64);
    r->ds = dsh;
    DataSpace *d = ds();
    d->verifier = kDataSpaceTag;
    d->vi = vi;
    d->dsHandle = dsh;
    d->kxrtTbl = KXRTTbl();
    d->goElement.verifier = kQElementTag;
    d->goElement.dsPtr = d;
    d->entry.verifier = kVIEntryTag;
    d->entry.topElement.verifier = kQElementTag;
    d->entry.topElement.dsPtr = d;
    EXPECT_EQ(NewCodeSegment(code.data(), int32(code.size()), &cs), 0);
    r->cs = cs;
    ExecAttachCode(cs, d);
    if (init && !(r->flags & kVIFlagCompileBad)) {
      EXPECT_EQ(ExecInitDSCodePtrs(d), 0);
      EXPECT_EQ(ExecInitDS(d), 0);
    }
  }
  ~TestVI() {
    // As disposing a data space does: no thread may still be in its code.
    if (ExecStarted()) ExecWaitDSIdle(ds());
    InstrRec *r = rec();
    if (r->callers) DSDisposeHandle(r->callers);
    if (r->callees) DSDisposeHandle(r->callees);
    DisposeCodeSegment(cs);
    DSDisposeHandle(dsh);
    AZDisposeHandle(fp);
    AZDisposeHandle(vi);
  }
  InstrRec *rec() { return reinterpret_cast<InstrRec *>(*vi); }
  DataSpace *ds() { return DSOf(dsh); }
  int32 *data() { return reinterpret_cast<int32 *>(DSData(ds())); }
  uInt32 state() { return VIExecState(vi); }
};

void Calls(TestVI &caller, TestVI &callee) {
  ASSERT_EQ(VIListAdd(&caller.rec()->callees, callee.vi), 0);
  ASSERT_EQ(VIListAdd(&callee.rec()->callers, caller.vi), 0);
}

bool RaisedLine(const std::string &text) {
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::DebugLine && f.text.find(text) != std::string::npos) return true;
  return false;
}

template <class F>
bool WaitFor(F cond, int32 ms = 20000) {
  const std::int64_t end = kxplat::MonotonicUs() + std::int64_t(ms) * 1000;
  while (!cond()) {
    if (kxplat::MonotonicUs() > end) return false;
    kxplat::SleepMs(1);
  }
  return true;
}

// Runs the user-interface slices and events until the VI is idle again.
bool RunUntilIdle(TestVI &v, int32 maxTurns = 100000) {
  for (int32 i = 0; i < maxTurns; i++) {
    ExecThreadMain(ExecContextAt(0));
    ExecDispatchUserEvents();
    if (v.state() == viIdle && ExecPendingUserEvents() == 0) return true;
    if (ExecMultiThreaded()) kxplat::SleepMs(1);
  }
  return false;
}

class RunControl : public testing::TestWithParam<int32> {
 protected:
  void SetUp() override {
    ExecNeighboursOf() = ExecNeighbours{};
    KXRTSetRoutine(1596, reinterpret_cast<void *>(&TestRemQEVIEntry));
    kx::SetDebugging(true);
  }
  void TearDown() override {
    kx::SetDebugging(false);
    ExecDispatchUserEvents();
    KXRTSetRoutine(1596, reinterpret_cast<void *>(&RemQEVIEntry));
    ExecNeighboursOf() = ExecNeighbours{};
  }
};

// Master thread value 0 (single-threaded) and the defaults (threads).
INSTANTIATE_TEST_SUITE_P(Modes, RunControl, testing::Values(0, -2));

TEST_P(RunControl, HandMadeVIRunsToDoneAndReservesItsSubVIs) {
  EngineRun run(GetParam());
  ASSERT_EQ(run.err, 0);
  TestVI top("top"), sub("sub"), leaf("leaf"), caller("caller");
  Calls(top, sub);
  Calls(sub, leaf);
  Calls(caller, top);
  top.data()[1] = 5000;
  ASSERT_EQ(DoRunCommand(top.vi, 0), 0);
  EXPECT_EQ(top.state(), uInt32(viActive));
  EXPECT_EQ(sub.state(), uInt32(viReserved));
  EXPECT_EQ(leaf.state(), uInt32(viReserved));
  EXPECT_TRUE(caller.rec()->flags & kVIFlagNotReservable);
  EXPECT_EQ(LocalGoRights(sub.vi, sub.ds()), kRunErrState);
  EXPECT_EQ(DoRunCommand(top.vi, 0), kRunErrState);
  ASSERT_TRUE(RunUntilIdle(top));
  EXPECT_EQ(top.data()[0], 5000);
  EXPECT_EQ(sub.state(), uInt32(viIdle));
  EXPECT_EQ(leaf.state(), uInt32(viIdle));
  EXPECT_EQ(sub.rec()->rsrvCnt, 0);
  EXPECT_FALSE(caller.rec()->flags & kVIFlagNotReservable);
  EXPECT_FALSE(ExecEngineBusy());
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

TEST_P(RunControl, RunContinuouslyQueuesAgainUntilTheBitIsCleared) {
  EngineRun run(GetParam());
  ASSERT_EQ(run.err, 0);
  static TestVI *v;
  TestVI vi("cont");
  v = &vi;
  static int32 pushes;
  pushes = 0;
  // The panel push before each run gives the run its ten iterations; at
  // the fourth the user switches running continuously off while it runs.
  // Both the push and the refresh before the first run read the panel's
  // controller list; the refresh comes while the VI is still idle.
  ExecAttachFPHeap(vi.ds(), vi.fp, 0);
  FPExecHooks().controllerList = [](OHeap) {
    if (v->state() == uInt32(viIdle)) return int32(0);
    v->data()[1] = 10;
    if (++pushes == 4) {
      EXPECT_EQ(v->state(), uInt32(viActive));
      ExecRunContinuously(v->vi);
      EXPECT_FALSE(v->rec()->state & kVIStateRunContinuously);
    }
    return int32(0);
  };
  ExecRunContinuously(vi.vi);
  EXPECT_TRUE(vi.rec()->state & kVIStateRunContinuously || pushes == 4);
  ASSERT_TRUE(RunUntilIdle(vi));
  EXPECT_EQ(vi.data()[0], 40);
  EXPECT_EQ(pushes, 4);
  EXPECT_FALSE(vi.rec()->state & kVIStateRunContinuously);
  FPExecHooks() = FPExecNeighbours{};
  ExecAttachFPHeap(vi.ds(), nullptr, 0);
}

TEST_P(RunControl, RefusalsAndTheirLogLines) {
  EngineRun run(GetParam());
  ASSERT_EQ(run.err, 0);
  struct Case {
    uInt32 state;
    bool forced, noPanel, ctlError;
    MgErr result;
    const char *line;
    uInt32 after;
  };
  const Case cases[] = {
      {viActive, false, false, false, 1000, "eState=0x2", viActive},
      {viReserved, true, false, false, 1000, "eState=0x4", viReserved},
      {viActiveRunningReserved, true, false, false, 1000, "eState=0xE", viActiveRunningReserved},
      {viRunning, false, false, false, 1000, "eState=0x8", viRunning},
      {viRetrying, false, false, false, 1000, "eState=0x9", viRetrying},
      {viIdle, false, true, false, 1001, "fpHeap not open", viIdle},
      {viIdle, false, false, true, 1002, "fp control error", viIdle},
      {viBad, false, false, false, 1003, nullptr, viBad},
      {viSuspend, false, false, false, 1000, nullptr, viSuspend},
      {3, false, false, false, 1000, "unknown eState=0x3", 3},
  };
  static int32 errorLists;
  static bool ctlError;
  ExecNeighboursOf().openErrorListWindow = [](UHandle) { errorLists++; };
  ExecNeighboursOf().panelCtlErrorFlag = [](UHandle) { return Bool32(ctlError); };
  for (const Case &c : cases) {
    TestVI v("refused");
    v.rec()->execState = c.state;
    if (c.noPanel) v.rec()->fpHeap = nullptr;
    ctlError = c.ctlError;
    errorLists = 0;
    kx::ClearRaisedFailures();
    EXPECT_EQ(DoRunCommand(v.vi, c.forced), c.result) << c.state;
    if (c.line) {
      EXPECT_TRUE(RaisedLine(std::string("DoRunCommand: \"refused\" ") + (c.result == 1000 && c.state == 3 ? "" : "can not be run. ") + c.line))
          << c.line;
    }
    EXPECT_EQ(v.state(), c.after);
    EXPECT_EQ(errorLists, c.state == viBad ? 1 : 0);
  }
  ctlError = false;
  // Forced on a suspended VI resumes it through its retry procedure.
  TestVI v("suspended");
  v.rec()->execState = viSuspend;
  v.data()[1] = 3;
  ASSERT_EQ(DoRunCommand(v.vi, 1), 0);
  EXPECT_EQ(v.state(), uInt32(viRetrying));
  EXPECT_NE(v.ds()->goElement.pc, nullptr);
  for (int32 i = 0; i < 20000 && !ExecPendingUserEvents(); i++) {
    ExecThreadMain(ExecContextAt(0));
    if (ExecMultiThreaded()) kxplat::SleepMs(1);
  }
  EXPECT_EQ(v.data()[0], 3);
  ExecDispatchUserEvents();
  // The end of a resumed run keeps the state's bits other than active.
  EXPECT_EQ(v.state(), uInt32(viRetrying));
}

// The reset window's own state: its title, and the one centring at the
// first turn that reaches the delay.
TEST(ResetDialogBoxTest, TitleAndCentring) {
  EXPECT_EQ(ResetDialogBox("", "a.vi").Title(), "/016Resetting VI: a.vi");
  EXPECT_EQ(ResetDialogBox("Reset: ", "a.vi").Title(), "Reset: a.vi");
  uInt8 p[256];
  ResetDialogBox(std::string(300, 'x'), "v").TitlePStr(p);
  EXPECT_EQ(p[0], 255);
  struct Case {
    std::vector<uInt32> turns;  // elapsed time at each turn
    int32 delay;
    int32 centringTurn;  // -1 never
  };
  const Case cases[] = {
      {{0, 500, 1099}, 1100, -1},
      {{0, 1099, 1100, 1101, 5000}, 1100, 2},
      {{0, 3000, 4000}, 1100, 1},
      {{0, 1, 2}, 0, 0},
      {{0, 1, 2}, -5, 0},
  };
  for (const Case &c : cases) {
    ResetDialogBox box("", "v");
    int32 centredAt = -1, centrings = 0;
    for (size_t i = 0; i < c.turns.size(); i++) {
      EXPECT_EQ(box.Position(), centrings ? ResetDialogBox::kCentre : ResetDialogBox::kOffScreen);
      if (box.Turn(c.turns[i], c.delay)) {
        centrings++;
        centredAt = int32(i);
      }
    }
    EXPECT_EQ(centredAt, c.centringTurn) << c.delay;
    EXPECT_LE(centrings, 1);
  }
}

// The reset dialog: loaded off screen at once, centred only once the delay
// has passed on the platform clock.
struct ResetDialog {
  static inline uInt32 start = 0, centredAt = 0, releaseAfter = 0;
  static inline int32 opens = 0, centres = 0, closes = 0;
  static inline std::string title;
  static inline int32 *gate = nullptr;
  static void Install() {
    opens = centres = closes = 0;
    centredAt = 0;
    ExecNeighbours &n = ExecNeighboursOf();
    n.resetDlgOpen = [](ResetDialogBox *box) -> Bool32 {
      title = box->Title();
      // Loaded off screen, so a quick reset never shows.
      EXPECT_EQ(box->Position(), ResetDialogBox::kOffScreen);
      opens++;
      start = kxplat::TickCountMs();
      return 1;
    };
    // Time passes only by the wait's own 1 ms sleeps. Once the gate opens,
    // an engine thread is given (real) time to reach its reset point before
    // the wait goes on; single-threaded, the wait's next slice reaches it.
    n.resetDlgStep = [](ResetDialogBox *box) {
      EXPECT_TRUE(box->Loaded());
      if (kxplat::TickCountMs() - start < releaseAfter) return;
      __atomic_store_n(gate, 1, __ATOMIC_SEQ_CST);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (ExecMultiThreaded() && ExecResetListCount() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    n.resetDlgMove = [](ResetDialogBox *box) {
      EXPECT_EQ(box->Position(), ResetDialogBox::kCentre);
      centres++;
      centredAt = kxplat::TickCountMs() - start;
    };
    n.resetDlgClose = [](ResetDialogBox *box) {
      EXPECT_TRUE(box->Loaded());
      closes++;
    };
  }
};

TEST_P(RunControl, ResetShowsTheDialogOnlyAfterTheDelay) {
  kxplat::SetFakeClock(5000000, 0);
  {
    EngineRun run(GetParam());
    ASSERT_EQ(run.err, 0);
    for (uInt32 releaseAfter : {300u, 1500u}) {
      TestVI v("resetme"), sub("resetsub");
      Calls(v, sub);
      v.data()[1] = 0x7FFFFFFF;
      v.data()[3] = 1;
      ResetDialog::releaseAfter = releaseAfter;
      ResetDialog::gate = &v.data()[2];
      ResetDialog::Install();
      ASSERT_EQ(DoRunCommand(v.vi, 0), 0);
      for (int32 i = 0; i < 5; i++) ExecRunOneUISlice();
      ASSERT_EQ(AbortVI(v.vi), 0);  // resets and waits
      EXPECT_EQ(ResetDialog::opens, 1);
      EXPECT_EQ(ResetDialog::closes, 1);
      EXPECT_EQ(ResetDialog::title, "/016Resetting VI: resetme");
      if (releaseAfter < 1100) {
        EXPECT_EQ(ResetDialog::centres, 0);
      } else {
        EXPECT_EQ(ResetDialog::centres, 1);
        EXPECT_EQ(ResetDialog::centredAt, 1100u);
      }
      // The Done posted while the dialog waited was handled before it returned.
      EXPECT_EQ(v.state(), uInt32(viIdle));
      EXPECT_EQ(sub.state(), uInt32(viIdle));
      EXPECT_EQ(v.ds()->goElement.resetState, 0);
      EXPECT_EQ(ExecPendingUserEvents(), 0);
      EXPECT_EQ(ExecResetListCount(), 0);
      EXPECT_FALSE(ExecAllSlicesCount());
      // A stale Done never finishes the run twice.
      ExecDoneEvent(v.ds());
      EXPECT_EQ(sub.rec()->rsrvCnt, 0);
      EXPECT_EQ(sub.state(), uInt32(viIdle));
      EXPECT_EQ(AbortVI(v.vi), 0);  // nothing runs any more
    }
  }
  kxplat::ClearFakeClock();
}

TEST_P(RunControl, PostResetAlertsExceptForCancel) {
  EngineRun run(GetParam());
  ASSERT_EQ(run.err, 0);
  static std::vector<std::pair<int32, std::string>> dialogs;
  dialogs.clear();
  ExecNeighboursOf().errDialog = [](int32 code, const char *text) { dialogs.push_back({code, text}); };
  // The posted reset is input waiting for the user-interface thread: it ends
  // the endless run's slice there.
  WOpenEvents(true);
  for (int32 code : {7, 43}) {
    TestVI v("failing");
    v.data()[1] = 0x7FFFFFFF;
    v.data()[2] = 1;
    ASSERT_EQ(DoRunCommand(v.vi, 0), 0);
    PostReset(v.ds(), v.vi, 12, code);
    // A reset whose run count is stale is dropped.
    ExecResetEvent(v.dsh, v.vi, 12, code, v.ds()->runCount + 1);
    EXPECT_EQ(v.state(), uInt32(viActive));
    ASSERT_TRUE(RunUntilIdle(v));
    EXPECT_EQ(v.ds()->goElement.resetState, 0);
  }
  WOpenEvents(false);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].first, 7);
  EXPECT_EQ(dialogs[0].second, "An error occurred in \"failing\" at block diagram node \"\" (12) of \"failing\".");
}

TEST(RunControlCode, RelocationFailuresMarkTheCodeBad) {
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  struct Case {
    int32 offset, index;
    bool bad;
  };
  const Case cases[] = {
      {40, 769, false}, {40, 1707, true}, {40, -1, true}, {40, -3, true},
      {40, -5, true},   {40, -6, false},  {-4, 769, true}, {0x7FFFFFF0, 769, true},
  };
  for (const Case &c : cases) {
    Ia32Asm a;
    auto init = a.NewLabel();
    a.Bind(init);
    a.XorEaxEax();
    a.Ret();
    a.Bytes({0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90});
    a.AddReloc(c.offset, c.index);
    std::vector<uint8_t> code = a.Finish(init);
    TestVI v("reloc", 1, code, false);
    EXPECT_EQ(bool(v.rec()->flags & kVIFlagCompileBad), c.bad) << c.offset << " " << c.index;
    EXPECT_EQ(bool(v.rec()->flags & kVIFlagCompilerBug), c.bad);
    if (c.bad) {
      EXPECT_EQ(ExecInitDS(v.ds()), 2);
      for (CodeAddr p : v.ds()->procs) EXPECT_EQ(p, nullptr);
      EXPECT_EQ(ExecRngChkProc(v.ds(), 0, 0, 0), 0);
      EXPECT_EQ(ExecDisposeDS(v.ds()), 0);
    }
  }
  // A field that lies partly outside the block is refused.
  Ia32Asm a;
  auto init = a.NewLabel();
  a.Bind(init);
  a.XorEaxEax();
  a.Ret();
  std::vector<uint8_t> code = a.Finish(init);
  const int32_t size = int32_t(code.size());
  const int32_t list = size;
  std::memcpy(&code[8], &list, 4);
  // Three words follow: the record's field would take the block's last two
  // bytes and two more.
  for (int32_t v : {size + 10, 769, 0}) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    code.insert(code.end(), b, b + 4);
  }
  TestVI partly("partly", 1, code, false);
  EXPECT_TRUE(partly.rec()->flags & kVIFlagCompileBad);
}

// Code memory is never writable and executable at once: a segment is
// executable and read-only once made, writable (and not executable) only
// while it is patched, and executable again afterwards; the code attached
// to a data space still runs.
TEST(RunControlCode, CodeSegmentsAreWritableOnlyWhilePatched) {
  std::vector<uint8_t> code(64, 0x90);
  UHandle cs = nullptr;
  ASSERT_EQ(NewCodeSegment(code.data(), 64, &cs), 0);
  EXPECT_EQ(kxtest::MappingAccess(*cs), "r-x");
  EXPECT_EQ(std::memcmp(*cs, code.data(), 64), 0);
  {
    CodeSegmentPatch open(cs);
    ASSERT_TRUE(open.ok());
    EXPECT_EQ(kxtest::MappingAccess(*cs), "rw-");
    (*cs)[0] = 0xC3;
  }
  EXPECT_EQ(kxtest::MappingAccess(*cs), "r-x");
  EXPECT_EQ((*cs)[0], 0xC3);
  EXPECT_EQ(kxtest::WritableAndExecutableMapping(), "");
  DisposeCodeSegment(cs);
  // A segment installed to be patched stays writable, not executable,
  // until its first patch closes; sealing it again changes nothing.
  ASSERT_EQ(NewCodeSegment(code.data(), 64, &cs, false), 0);
  EXPECT_EQ(kxtest::MappingAccess(*cs), "rw-");
  {
    CodeSegmentPatch open(cs);
    ASSERT_TRUE(open.ok());
    (*cs)[1] = 0xC3;
  }
  EXPECT_EQ(kxtest::MappingAccess(*cs), "r-x");
  EXPECT_TRUE(SealCodeSegment(cs));
  EXPECT_EQ(kxtest::MappingAccess(*cs), "r-x");
  EXPECT_EQ(kxtest::WritableAndExecutableMapping(), "");
  DisposeCodeSegment(cs);
  // A VI's code with run-time references: patched as it is attached, then
  // run (its procedures fill the data space's slots).
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  TestVI vi("patched");
  EXPECT_FALSE(vi.rec()->flags & kVIFlagCompileBad);
  EXPECT_EQ(kxtest::MappingAccess(*vi.cs), "r-x");
  EXPECT_EQ(kxtest::WritableAndExecutableMapping(), "");
}

TEST(RunControlCode, PatcherFillsAbsoluteAndRelativeFields) {
  std::vector<uint8_t> code(64, 0x90);
  code[9] = 0xB8;   // mov eax, imm32
  code[19] = 0xE8;  // call rel32
  code[29] = 0xBF;  // mov edi, imm32
  const KXRTPatch patches[] = {{10, 769}, {20, 769}, {30, 769}, {40, -4}, {44, -2}, {48, -6}, {52, 1707}, {0, 0}};
  UHandle cs = nullptr;
  ASSERT_EQ(NewCodeSegment(code.data(), 64, &cs), 0);
  UPtr c = *cs;
  kx::SetDebugging(true);
  {
    CodeSegmentPatch open(cs);
    ASSERT_TRUE(open.ok());
    EXPECT_EQ(PatchKXRTRefs(patches, c, 64), 1);
  }
  auto word = [&](int at) {
    uInt32 w;
    std::memcpy(&w, c + at, 4);
    return w;
  };
  const auto routine = uInt32(reinterpret_cast<uintptr_t>(KXRTRoutine(769)));
  EXPECT_EQ(word(10), routine);
  EXPECT_EQ(word(20), routine - uInt32(reinterpret_cast<uintptr_t>(c + 24)));
  EXPECT_EQ(word(30), routine);
  EXPECT_EQ(word(40), uInt32(reinterpret_cast<uintptr_t>(KXRTTbl()) + 8));
  EXPECT_EQ(word(44), uInt32(reinterpret_cast<uintptr_t>(SharedSliceWord())));
  EXPECT_EQ(word(48), uInt32(reinterpret_cast<uintptr_t>(ExecEngineAnchor())));
  EXPECT_EQ(word(52), 0x90909090u);  // left as it was
  EXPECT_TRUE(RaisedLine("kxrt index out of range: idx=1707"));
  const KXRTPatch empty[] = {{0, 0}};
  {
    CodeSegmentPatch open(cs);
    EXPECT_EQ(PatchKXRTRefs(empty, c, 64), 0);
  }
  kx::SetDebugging(false);
  DisposeCodeSegment(cs);
  // The table: index 0 is its third word; unnamed indices lead to the stub.
  EXPECT_EQ(reinterpret_cast<void **>(KXRTTbl())[2], KXRTRoutine(0));
  EXPECT_EQ(KXRTRoutine(1199), reinterpret_cast<void *>(&NoSuchRoutine));
  EXPECT_EQ(KXRTRoutine(773), reinterpret_cast<void *>(&Done));
  NoSuchRoutine();
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
}

// A list inside its block: a record whose field lies on the list is
// refused (it would change the records to come); the others are patched.
TEST(RunControlCode, APatchOnTheListItselfIsRefused) {
  std::vector<uint8_t> code(96, 0x90);
  code[9] = 0xB8;
  constexpr int32 kList = 48;
  const KXRTPatch patches[] = {{10, 769}, {kList + 12, 769}, {kList + 4, 769}, {kList - 2, 769}, {20, 769}, {0, 0}};
  std::memcpy(code.data() + kList, patches, sizeof patches);
  UHandle cs = nullptr;
  ASSERT_EQ(NewCodeSegment(code.data(), 96, &cs, false), 0);
  UPtr c = *cs;
  kx::SetDebugging(true);
  {
    CodeSegmentPatch open(cs);
    ASSERT_TRUE(open.ok());
    EXPECT_EQ(PatchKXRTRefsBounded(reinterpret_cast<const KXRTPatch *>(c + kList), 96 - kList, c, 96), 1);
  }
  kx::SetDebugging(false);
  EXPECT_EQ(std::memcmp(c + kList, patches, sizeof patches), 0) << "the list is unchanged";
  uInt32 w = 0;
  std::memcpy(&w, c + 10, 4);
  EXPECT_EQ(w, uInt32(reinterpret_cast<uintptr_t>(KXRTRoutine(769))));
  std::memcpy(&w, c + 20, 4);
  EXPECT_NE(w, 0x90909090u) << "a record after the refused ones is still patched";
  for (const char *line : {"kxrt patch out of range: ofst=0x3C", "kxrt patch out of range: ofst=0x34",
                           "kxrt patch out of range: ofst=0x2E"})
    EXPECT_TRUE(RaisedLine(line)) << line;
  DisposeCodeSegment(cs);
}

TEST(RunControlPriorities, InheritanceDownTheHierarchy) {
  EngineRun run(-2);
  ASSERT_EQ(run.err, 0);
  TestVI top("top", 3), mid("mid", 1), leaf("leaf", 0), other("other", 2), subr("subr", 5);
  Calls(top, mid);
  Calls(other, mid);
  Calls(mid, leaf);
  Calls(mid, subr);
  // The linker propagates a callee's priorities when it joins it.
  PropagatePriorities(mid.vi);
  EXPECT_EQ(top.ds()->priority, 3);
  EXPECT_EQ(mid.ds()->priority, 3);
  EXPECT_EQ(leaf.ds()->priority, 3);
  EXPECT_EQ(subr.ds()->priority, 5);
  // A subroutine VI's priority 5 chooses the time-critical slot.
  EXPECT_EQ(subr.ds()->dsExecSystemIndex, ExecSlotIndex(4, 1));
  EXPECT_EQ(mid.ds()->dsExecSystemIndex, ExecSlotIndex(3, 1));
  EXPECT_EQ(mid.ds()->dsESysIdxs, ExecSlotMapRow(3));
  // Lowering a caller: the highest of all callers' data spaces holds.
  top.rec()->priority = 1;
  PropagatePriorities(top.vi);
  EXPECT_EQ(top.ds()->priority, 1);
  EXPECT_EQ(mid.ds()->priority, 2);
  EXPECT_EQ(leaf.ds()->priority, 2);
  // A reentrant VI takes the higher of its own and its owner's priority.
  TestVI clone("clone", 1);
  clone.rec()->flags |= kVIFlagParallel;
  clone.ds()->owner = top.dsh;
  top.ds()->priority = 4;
  PropagatePriorities(clone.vi);
  EXPECT_EQ(clone.ds()->priority, 4);
  clone.ds()->owner = nullptr;
  PropagatePriorities(clone.vi);
  EXPECT_EQ(clone.ds()->priority, 1);
}

TEST(RunControlPanels, OpenAndCloseWaitForTheUserInterfaceThread) {
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  TestVI v("panel");
  static int32 opened, closed;
  opened = closed = 0;
  ExecNeighboursOf().openFrontPanel = [](UHandle) { opened++; };
  ExecNeighboursOf().closeFrontPanel = [](UHandle) { closed++; };
  QElement *qe = &v.ds()->goElement;
  qe->pc = reinterpret_cast<CodeAddr>(1);
  v.ds()->windowFlag = 0x40;
  EXPECT_EQ(ExecOpenFP(v.vi, qe), 0x40);
  qe->state = kQEStateOpenFP;
  // The handler checks the run count: a stale event changes nothing.
  v.ds()->runCount++;
  ExecDispatchUserEvents();
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(qe->state, kQEStateOpenFP);
  v.ds()->runCount--;
  ExecOpenFP(v.vi, qe);
  ExecDispatchUserEvents();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(qe->state, kQEStateRequeued);
  EXPECT_EQ(ExecPrEQAt(0)->runQ->head, qe);
  EXPECT_EQ(ExeQRemoveHead(ExecPrEQAt(0)->runQ), qe);
  EXPECT_EQ(ExecOpenFP(v.vi, qe), 0);  // shown now
  ExecDispatchUserEvents();
  qe->state = kQEStateCloseFP;
  EXPECT_EQ(ExecCloseFP(v.vi, qe), 0);
  ExecDispatchUserEvents();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(ExeQRemoveHead(ExecPrEQAt(0)->runQ), qe);
  EXPECT_EQ(ExecCloseFP(v.vi, qe), 1);  // not shown any more
  ExecDispatchUserEvents();
  v.ds()->goElement.pc = nullptr;
}


TEST(RunControlSuspend, SuspendShowsTheVISuspendedAndResumeRunsItOn) {
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  TestVI v("pausing");
  v.data()[1] = 4;
  ASSERT_EQ(DoRunCommand(v.vi, 0), 0);
  // Two requests before the user-interface thread looks: one event.
  Suspend(v.ds());
  Suspend(v.ds());
  EXPECT_EQ(ExecPendingUserEvents(), 1);
  ExecDispatchUserEvents();
  EXPECT_EQ(v.state(), uInt32(viSuspend));
  EXPECT_EQ(v.ds()->suspendSeen, 1);
  EXPECT_EQ(v.ds()->runCount, 1);
  // Undoing the suspension resumes the run through the resume procedure.
  ExeQRemove(ExecPrEQAt(0)->runQ, &v.ds()->goElement);
  ExecResumeVI(v.vi);
  EXPECT_EQ(v.state(), kVIStateUndoneSuspend);
  for (int32 i = 0; i < 1000 && !ExecPendingUserEvents(); i++) ExecThreadMain(ExecContextAt(0));
  EXPECT_EQ(v.data()[0], 4);
  ExecDispatchUserEvents();
}

TEST(RunControlSuspend, SuspendWhileResettingUndoesTheSuspension) {
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  struct Case {
    int16 withoutCaller;
    uInt32 state;
    int16 topState;
    int32 runCount;
  };
  const Case cases[] = {{0, kVIStateUndoneSuspend, kQEStateOutside, 0}, {1, viSuspend, kQEStateNormal, 1}};
  for (const Case &c : cases) {
    TestVI v("resetting");
    v.rec()->execState = viActive;
    QElement *top = &v.ds()->entry.topElement;
    top->resetState = 1;
    top->state = kQEStateOpenFP;
    v.ds()->resetWithoutCaller = c.withoutCaller;
    ExecSuspendEvent(v.ds());
    EXPECT_EQ(v.state(), c.state);
    EXPECT_EQ(top->state, c.topState);
    EXPECT_EQ(v.ds()->runCount, c.runCount);
    EXPECT_EQ(v.ds()->suspendSeen, c.withoutCaller);
  }
}

TEST(RunControlSuspend, RunStateOfSubVIs) {
  EngineRun run(-2);
  ASSERT_EQ(run.err, 0);
  struct Case {
    uInt32 state;
    bool reentrant, running;
    uInt32 after;
  };
  const Case cases[] = {
      {viIdleReserved, false, true, viIdleRunningReserved}, {viIdleRunningReserved, false, false, viIdleReserved},
      {viSuspend, false, false, kVIStateUndoneSuspend},     {viSuspend, true, false, viSuspend},
      {viActiveReserved, false, true, viActiveRunningReserved},
  };
  for (const Case &c : cases) {
    TestVI v("sub");
    v.rec()->execState = c.state;
    if (c.reentrant) v.rec()->flags |= kVIFlagParallel;
    v.ds()->runningFlag = c.running;
    ExecRefreshRunState(v.vi);
    EXPECT_EQ(v.state(), c.after) << c.state;
  }
  // From an engine thread the refresh is posted, once per VI.
  TestVI v("posted");
  v.rec()->execState = viIdleReserved;
  v.ds()->runningFlag = 1;
  ExecPostRunState(ExecContextAt(1), v.vi);
  ExecPostRunState(ExecContextAt(1), v.vi);
  EXPECT_EQ(ExecPendingUserEvents(), 1);
  EXPECT_EQ(v.state(), uInt32(viIdleReserved));
  ExecDispatchUserEvents();
  EXPECT_EQ(v.state(), uInt32(viIdleRunningReserved));
}

// VIs saved by versions 5.0.8.9 to 5.1.8.0 lost the no-shrink mark on their
// panel controllers' types that hold handles: their own data space gets it
// back once, with a debug line.
TEST(RunControlInit, NoShrinkMarkRestoredForOneRangeOfVersions) {
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  kx::SetDebugging(true);
  struct Case {
    uInt32 version;
    bool flat;
    bool marked;
  } cases[] = {{0x05008008, false, false}, {0x05008009, false, true}, {0x05018000, false, true},
               {0x05018001, false, false}, {0x05010000, true, false}};
  for (const Case &c : cases) {
    TestVI v("nsk", 1, HandMadeVI(), false);
    DataSpace *d = v.ds();
    // One controller: a string (handles) or a flat float64.
    std::vector<uInt8> map =
        kx::TDFromNotation(c.flat ? "{i32,i32,i32,f64,f64,f64,f64,f64}" : "{i32,i32,i32,s,s,s,s,s}");
    UHandle tmap = DSNewHandle(int32(map.size()));
    std::memcpy(*tmap, map.data(), map.size());
    d->dsTMap = tmap;
    d->nDCOs = 1;
    d->fpdcoTableOfst = kData;
    *reinterpret_cast<DCOEntry *>(reinterpret_cast<UPtr>(d) + kData) = DCOEntry{0, 0, 0, 4, c.flat ? 1 : 0, 0, {}};
    v.rec()->kxVers = c.version;
    kx::ClearRaisedFailures();
    EXPECT_EQ(ExecInitDSCodePtrs(d), 0);
    EXPECT_EQ(ExecInitDS(d), 0);
    EXPECT_EQ((DCOValueType(d, 0)[3] & kTDFlagNoShrink1) != 0, c.marked) << std::hex << c.version;
    EXPECT_EQ(RaisedLine("SETTING cleared tdNoShrinkMask in dco 0 of"), c.marked) << std::hex << c.version;
    // Once marked, a second initialisation logs nothing.
    kx::ClearRaisedFailures();
    EXPECT_EQ(ExecInitDS(d), 0);
    EXPECT_FALSE(RaisedLine("SETTING cleared"));
    d->dsTMap = nullptr;
    d->nDCOs = 0;
    DSDisposeHandle(tmap);
  }
  kx::SetDebugging(false);
}

}  // namespace

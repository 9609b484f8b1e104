// The execution engine joined to the application layer as the program
// installs it: AppInit starts the execution systems with the key names of
// the start-up table, a VI's hand-assembled code queued for a run is run by
// the main loop's background slice on the user-interface context, its Done
// event travels through the application's event queue to the application
// event handler, and AppCleanup stops the systems again.
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "appenv.h"
#include "execneighbours.h"
#include "handvi.h"
#include "ia32asm.h"
#include "kxappinit.h"
#include "kxcode.h"
#include "kxdataspace.h"
#include "kxdevmgr.h"
#include "kxcfgkeys.h"
#include "kxexec.h"
#include "kxexectexts.h"
#include "kxexecwiring.h"
#include "kxkernel.h"
#include "kxmain.h"
#include "kxrunctl.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "winneighbours.h"

namespace {

using kxtest::Ia32Asm;

using handvi::kGoPc;
constexpr int32_t kRuns = 528;       // data word 0: counts the runs of RUN
using handvi::kProc;

// INITCODEPTRS fills the slots; GO points the go element at RUN; RETRY and
// RESUME answer with RUN; RUN counts itself, calls the routine of index
// `probe` with its data space when given, and calls Done.
std::vector<uint8_t> CountAndDone(int32_t probe = -1) {
  Ia32Asm a;
  auto init = a.NewLabel(), run = a.NewLabel();
  handvi::EmitProcedures(a, init, run);
  a.Bind(run);
  a.AddDsImm(kRuns, 1);
  if (probe >= 0) {
    a.PushReg(Ia32Asm::EBP);
    a.CallKXRT(probe);
    a.AddEspImm8(4);
  }
  a.PushReg(Ia32Asm::EBP);
  a.CallKXRT(773);  // Done
  a.AddEspImm8(4);
  a.XorEaxEax();
  a.Ret();
  return a.Finish(init);
}

// A VI record of the given execution system with its data space and code.
struct HandBuiltVI : handvi::VI {
  explicit HandBuiltVI(int32 eClass, int32 probe = -1) : handvi::VI("\x04wire", CountAndDone(probe), 64, eClass) {}
  int32 runs() { return reinterpret_cast<int32 *>(DSData(ds()))[0]; }
};

struct Case {
  const char *config;  // configuration lines
  int32 eClass;        // the VI's execution system
  bool multiThreaded;
};

class ExecWiring : public apptest::AppEnvTest, public testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    ExecNeighboursOf() = ExecNeighbours{};
    savedWin_ = WinNeighbourHooks();
  }
  void TearDown() override {
    ExecNeighboursOf() = ExecNeighbours{};
    WinNeighbourHooks() = savedWin_;
    AppEnvTest::TearDown();
  }
  static int Logged(const std::string &name) {
    return int(std::count(kx::AppCallLog().begin(), kx::AppCallLog().end(), name));
  }
  WinNeighbours savedWin_;
};

class ExecWiringTexts : public apptest::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    ExecNeighboursOf() = ExecNeighbours{};
    savedWin_ = WinNeighbourHooks();
  }
  void TearDown() override {
    ExecNeighboursOf() = ExecNeighbours{};
    WinNeighbourHooks() = savedWin_;
    AppEnvTest::TearDown();
  }
  WinNeighbours savedWin_;
};

// Master thread count 0 (one slot, every VI on the user-interface thread;
// the key's name comes from the start-up table), and the default threads
// with the VI in the user-interface system.
INSTANTIATE_TEST_SUITE_P(Modes, ExecWiring,
                         testing::Values(Case{"ESys.threads=0\n", kEClassNormal, false},
                                         Case{"", kEClassUI, true}));

TEST_P(ExecWiring, ARunGoesThroughTheBackgroundSliceAndItsDoneReachesTheHandler) {
  const Case c = GetParam();
  Config(KX_MAIN_RSC, c.config);
  Start();
  InstallExecWiring();
  ASSERT_EQ(AppInit(), 0);
  ASSERT_TRUE(ExecStarted());
  EXPECT_EQ(bool(ExecMultiThreaded()), c.multiThreaded && ThNumProcessors() > 1);
  WSetEventProc(gAppWind, AppEventHandler);
  WOpenEvents(true);
  {
    HandBuiltVI v(c.eClass);
    EXPECT_EQ(ExecWorkPending(), 0) << "no VI in run mode yet";
    ASSERT_EQ(DoRunCommand(v.vi, 0), 0);
    EXPECT_EQ(v.ds()->dsExecSystemIndex, ExecSlotIndex(1, c.eClass));
    EXPECT_EQ(ExecSlotResolved(v.ds()->dsExecSystemIndex), 0) << "the user-interface slot runs it";
    EXPECT_EQ(ExecWorkPending(), 2) << "queued on the user-interface context";
    EXPECT_EQ(v.runs(), 0);
    // The main loop's turn: one background slice, then the queued events.
    int32 turns = 0;
    for (; turns < 100 && VIExecState(v.vi) != uInt32(viIdle); ++turns) {
      WBackgroundSlice(0);
      WEvent e;
      while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
    }
    EXPECT_EQ(VIExecState(v.vi), uInt32(viIdle));
    EXPECT_EQ(v.runs(), 1);
    EXPECT_LE(turns, 2);
    EXPECT_EQ(Logged("userEvent ExecDoneEvent"), 1) << "the Done event came through the application's handler";
    EXPECT_FALSE(ExecEngineBusy());
    EXPECT_EQ(WExecWorkState(), 0);
  }
  AppCleanup();
  EXPECT_FALSE(ExecStarted());
  EXPECT_EQ(ExecComThreadCount(), 0) << "every engine thread has ended";
  EXPECT_EQ(Logged("finishExec"), 1);
}

// The main loop's background slice runs the user-interface context: only
// on the thread that has it, with the count-down register set to the slice
// mode while the slice runs (single-threaded) and cleared after it, and
// not again from a main loop nested in the slice. It says whether VIs are
// in run mode (1) with work queued (2).
struct SliceProbe {
  static inline int32 calls = 0, cdReg = -1, nested = -1;
  static void Run(DataSpace *) {
    ++calls;
    cdReg = GetCDReg();
    nested = WBackground(0);
  }
};

TEST_P(ExecWiring, TheBackgroundSliceRunsTheUserInterfaceContext) {
  const Case c = GetParam();
  Config(KX_MAIN_RSC, c.config);
  Start();
  InstallExecWiring();
  EXPECT_EQ(WBackground(0), 0) << "no execution context before the systems start";
  ASSERT_EQ(AppInit(), 0);
  constexpr int32 kProbe = kKXRTNumRoutines - 1;
  void *const saved = KXRTRoutine(kProbe);
  KXRTSetRoutine(kProbe, reinterpret_cast<void *>(&SliceProbe::Run));
  SliceProbe::calls = 0;
  WSetEventProc(gAppWind, AppEventHandler);
  WOpenEvents(true);
  const bool single = !ExecMultiThreaded();
  {
    HandBuiltVI v(c.eClass, kProbe);
    ASSERT_EQ(DoRunCommand(v.vi, 0), 0);
    EXPECT_EQ(ExecWorkPending(), 2) << "in run mode, queued";
    if (!single) {
      // A thread without an execution context runs nothing (single-threaded,
      // every thread works in the user-interface context).
      int32 elsewhere = -1;
      std::thread([&] { elsewhere = WBackground(0); }).join();
      EXPECT_EQ(elsewhere, 0);
      EXPECT_EQ(v.runs(), 0);
    }
    int32 turns = 0;
    for (; turns < 100 && VIExecState(v.vi) != uInt32(viIdle); ++turns) {
      const int32 level = WBackground(1);
      EXPECT_TRUE(level == 1 || level == 2) << level;
      if (single) {
        EXPECT_EQ(GetCDReg(), 0) << "cleared after the slice";
      }
      WEvent e;
      while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
    }
    EXPECT_EQ(v.runs(), 1);
    EXPECT_EQ(SliceProbe::calls, 1);
    if (single) {
      EXPECT_EQ(SliceProbe::cdReg, 1) << "slice mode 1 for an inactive application";
    }
    EXPECT_EQ(SliceProbe::nested, 0) << "no slice inside a slice";
    EXPECT_EQ(WBackground(0), 0) << "no VI in run mode";
    EXPECT_EQ(ExecWorkPending(), 0);
  }
  AppCleanup();
  KXRTSetRoutine(kProbe, saved);
}

// The run-control texts come from the main resource file once the program
// has started: the error report's kinds and format, the reset window's
// title, and the names of the configuration keys.
TEST_F(ExecWiringTexts, RunControlTextsComeFromTheMainResourceFile) {
  Config(KX_MAIN_RSC, "");
  Start();
  InstallExecWiring();
  ASSERT_EQ(AppInit(), 0);
  char text[256];
  ASSERT_TRUE(ExecListString(313, 2, text, sizeof text));
  EXPECT_STREQ(text, "block diagram node");
  ASSERT_TRUE(ExecListString(313, 3, text, sizeof text));
  EXPECT_STREQ(text, "An error occurred in \"%s\" at %s \"%s\" (%ld) of \"%s\".");
  EXPECT_FALSE(ExecListString(313, 4, text, sizeof text)) << "past the list's end";
  ASSERT_TRUE(ExecStrResource(2026, text, sizeof text));
  EXPECT_STREQ(text, "/016Resetting VI: ");
  char cut[5];
  ASSERT_TRUE(ExecStrResource(2026, cut, sizeof cut));
  EXPECT_STREQ(cut, "/016") << "cut to the caller's room";
  EXPECT_FALSE(ExecStrResource(2027, text, sizeof text));
  ExecCfgKeyName(kCfgShrinkSubVIData, text, sizeof text);
  EXPECT_STREQ(text, "shrinkSubVIData");
  ExecCfgKeyName(kCfgESysThreads, text, sizeof text);
  EXPECT_STREQ(text, "ESys.threads") << "the key list's name, not the built-in one";
  AppCleanup();
}

// The user-interface halves of a subVI call travel through the
// application's queue: -2/10 reaches the hierarchy window's hook, -2/11
// shrinks the data space and queues the top element on the user-interface
// context, where the next background slice runs it.
int32 gTopRuns = 0;
int32 gHierarchy = 0;
extern "C" __attribute__((regparm(1))) CodeAddr TopClump(QElement *) {
  gTopRuns++;
  return nullptr;
}

TEST_F(ExecWiringTexts, SubVICallEventsReachTheUserInterfaceThread) {
  Config(KX_MAIN_RSC, "ESys.threads=0\n");
  Start();
  InstallExecWiring();
  ASSERT_EQ(AppInit(), 0);
  WSetEventProc(gAppWind, AppEventHandler);
  WOpenEvents(true);
  ExecNeighboursOf().invalHierarchyNode = [](UHandle) { gHierarchy++; };
  gTopRuns = gHierarchy = 0;
  {
    HandBuiltVI sub(kEClassNormal), caller(kEClassNormal);
    DataSpace *d = sub.ds();
    ASSERT_EQ(InitVIEntryRec(&d->entry, 0, 0), 0);
    uInt8 own[8] = {};
    own[7] = 0x1;  // the call is displayed
    d->debugFlags = 0x10;  // its own call byte is read at the start
    d->debugTable = own;
    d->debugTableSize = 2;  // entries of 4 bytes
    uInt8 parm[kVIParamTableSize] = {};
    const uInt32 flags = kCallSuspend | 1;
    std::memcpy(parm + kVIParamCallFlags, &flags, 4);
    caller.ds()->goElement.parmPtr = parm;
    d->entry.curElem = &caller.ds()->goElement;
    SubVIStartUp(d);
    d->shrinkOption = 1;
    QElement *top = &d->entry.topElement;
    top->dsPtr = d;
    top->ec = ExecContextAt(0);
    top->pc = reinterpret_cast<CodeAddr>(&TopClump);
    EXPECT_EQ(SubVIFinish(d), 0);
    for (int turn = 0; turn < 3; ++turn) {
      WEvent e;
      while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
      WBackgroundSlice(0);
    }
    EXPECT_EQ(gHierarchy, 2) << "the call's start and finish were displayed";
    EXPECT_EQ(d->shrunkFlag, 1);
    EXPECT_EQ(gTopRuns, 1) << "the top element came back through its queue";
    d->entry.curElem = nullptr;
    d->debugTable = nullptr;
    DisposeVIEntryRec(&d->entry);
  }
  AppCleanup();
}

}  // namespace

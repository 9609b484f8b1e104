// The application layer: WMain's whole life, user events posted from other
// threads and served on the user-interface thread by sub-kind, the event
// filters, deferred calls, the background slice, the event kinds of the
// handler, quit notifications and the program's identity.
#include <algorithm>
#include <thread>

#include "appenv.h"
#include "kxappinit.h"
#include "kxappmenus.h"
#include "kxexecwiring.h"
#include "kxstartdlg.h"
#include "loopstate.h"
#include "wservices.h"
#include "kxdataspace.h"
#include "kxenginewiring.h"
#include "kxinstr.h"
#include "kxmain.h"
#include "menu.h"
#include "mgerrors.h"
#include "mgstring.h"
#include "mgsupport.h"
#include "mgoccur.h"
#include "winmain.h"
#include "winneighbours.h"

namespace {

using apptest::PText;

class MainTest : public apptest::WiredAppEnvTest {
 protected:
  void StartApp() {
    Config(KX_MAIN_RSC);
    Start();
    WSetEventProc(gAppWind, AppEventHandler);
    WOpenEvents(true);
  }
  // Delivers every queued event on this thread.
  static void Drain() {
    WEvent e;
    while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
  }
  static int Logged(const std::string &name) {
    int n = 0;
    for (const std::string &s : kx::AppCallLog()) n += s == name;
    return n;
  }
  // The user-event steps logged, sorted.
  static std::vector<std::string> LoggedSteps() {
    std::vector<std::string> out;
    for (const std::string &s : kx::AppCallLog())
      if (s.rfind("userEvent ", 0) == 0) out.push_back(s);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(MainTest, WMainStartsRunsItsLoopAndCleansUp) {
  Config(KX_MAIN_RSC);
  Start({"C:\\nowhere\\doc.vi"});
  // Once the loop runs, the engine is asked to shut down.
  AppNeighbourHooks().ready = [] { KXShutDown(); };
  static std::vector<std::string> opened;
  opened.clear();
  AppNeighbourHooks().openVIDocument = [](Path p, int32 option) -> MgErr {
    uInt8 name[256];
    FNamePtr(p, name);
    opened.push_back(PText(name) + "/" + std::to_string(option));
    return mgNoErr;
  };
  EXPECT_EQ(WMain(), 0);
  EXPECT_FALSE(MainLoopRunning());
  EXPECT_FALSE(QuitRequested());
  std::vector<std::string> steps;
  for (const std::string &s : kx::AppCallLog())
    if (s.rfind("AppInit ", 0) == 0 || s.rfind("AppCleanup ", 0) == 0 || s == "ready" || s == "createHolderVIs" ||
        s == "openAutoLaunchVIs" || s == "disposeClipboardVI")
      steps.push_back(s);
  // The start-up marks 37 of its 39 steps (6 and 8 have nothing of their own).
  constexpr std::size_t kInitMarks = 37;
  ASSERT_EQ(steps.size(), kInitMarks + 4u + 10u);
  EXPECT_EQ(steps[kInitMarks - 1], "AppInit 39");
  EXPECT_EQ(steps[kInitMarks], "createHolderVIs");
  EXPECT_EQ(steps[kInitMarks + 1], "openAutoLaunchVIs");
  EXPECT_EQ(steps[kInitMarks + 2], "ready");
  EXPECT_EQ(steps[kInitMarks + 3], "disposeClipboardVI");
  EXPECT_EQ(steps[kInitMarks + 4], "AppCleanup 1");
  // The document of the command line was opened without a loading dialog.
  EXPECT_EQ(opened, std::vector<std::string>{"doc.vi/1"});
  EXPECT_EQ(Logged("loadingDialogBegin"), 0);
  // ... and the loader is told to show none of its own while it opens.
  EXPECT_EQ(Logged("noLoadingDialog"), 2);
  EXPECT_TRUE(TempEntries().empty()) << "no temporary file is left";
}

TEST_F(MainTest, AFailedStartReturnsItsErrorWithoutTheLoop) {
  Config(dir_ + "/missing.rsc");
  Start();
  EXPECT_EQ(WMain(), fNotFound);
  EXPECT_EQ(Logged("ready"), 0);
  EXPECT_EQ(Logged("AppCleanup 1"), 0);
  EXPECT_TRUE(TempEntries().empty());
}

// Events posted from four threads reach the handler on this thread, by
// sub-kind, each to the step of its owner; 15 to 20 and those above 27 are
// not served; kind 1000 is served as -1000. Their words name nothing, so
// the owners find nothing to act on.
TEST_F(MainTest, UserEventsFromOtherThreadsAreServedHereBySubKind) {
  StartApp();
  static std::vector<int32> seam;
  seam.clear();
  // The subsystems not built yet get theirs through the seam.
  AppNeighbourHooks().userEvent = [](const WEvent *e) { seam.push_back(e->data[0]); };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int32 sub = t; sub <= 31; sub += 4)
        if (sub != kUEDeferredCall) {
          EXPECT_EQ(PostUserEvent(-2, sub, 0, 0, 0, 0, 0, 0, 0), 0);
        }
    });
  for (auto &th : threads) th.join();
  WEvent positive{};
  positive.kind = weUserEvent;
  positive.window = kAppWind;
  positive.data[0] = 12;
  ASSERT_EQ(WPostEvent(&positive, 0, 0), 0);
  EXPECT_EQ(LoggedSteps(), std::vector<std::string>{}) << "nothing is served on the posting threads";
  Drain();
  const std::vector<std::string> want = {
      "userEvent AutomationStep",       "userEvent BreakpointDisplay",   "userEvent CloseSubVIPanel",
      "userEvent ExecAddHiliteVI",      "userEvent ExecDoneEvent",       "userEvent ExecRefreshRunState",
      "userEvent ExecResetEvent",       "userEvent ExecSubVICallEvent",  "userEvent ExecSubVIFinishEvent",
      "userEvent ExecSuspendEvent",     "userEvent HierUpdate",          "userEvent InstallRTMenu",
      "userEvent OpenSubVIPanel",       "userEvent ProcessUpdateQueue",  "userEvent ProcessUpdateQueue",
      "userEvent PropagateOrCompile",   "userEvent PurgeVIs",            "userEvent TCPServerStep",
      "userEvent VIClose",              "userEvent VIRevert",            "userEvent VIServerStep",
      "userEvent WindowTitles"};
  EXPECT_EQ(LoggedSteps(), want);
  std::sort(seam.begin(), seam.end());
  EXPECT_EQ(seam, (std::vector<int32>{5, 22, 23, 24, 25, 26, 27}));
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

// A coalesced event is dropped while an equal one is queued.
TEST_F(MainTest, CoalescedUserEvents) {
  StartApp();
  for (int i = 0; i < 5; ++i) PostUserEvent(-2, 12, 7, 0, 0, 0, 0, 1, 0);
  PostUserEvent(-2, 12, 8, 0, 0, 0, 0, 1, 0);
  Drain();
  EXPECT_EQ(Logged("userEvent ProcessUpdateQueue"), 2);
}

TEST_F(MainTest, FiltersRemoveTheEventsOfADisposedVIOrDataSpace) {
  StartApp();
  const int32 vi = 0x1000, other = 0x2000;
  UHandle ds = AZNewHandle(4);
  const int32 dsContent = static_cast<int32>(reinterpret_cast<std::intptr_t>(*ds));
  const int32 dsHandle = static_cast<int32>(reinterpret_cast<std::intptr_t>(ds));
  struct Case {
    int32 sub, w3, w4, w5;
    bool byVI, byDS;
  } cases[] = {
      {1, vi, 0, 0, true, false},          {2, vi, 0, dsContent, true, true},
      {9, vi, 0, 0, true, false},          {10, vi, dsContent, 0, true, true},
      {10, other, 0, dsContent, false, true}, {13, vi, 0, 0, true, false},
      {14, vi, 0, 0, true, false},         {21, vi, 0, 0, true, false},
      {25, vi, 0, 0, true, false},         {27, vi, 0, 0, true, false},
      {8, dsHandle, vi, 0, true, true},    {12, dsContent, vi, 0, true, true},
      {6, dsHandle, 0, 0, false, true},    {7, dsContent, 0, 0, false, true},
      {11, dsContent, 0, 0, false, true},  {1, other, vi, 0, false, false},
      {5, vi, vi, vi, false, false},       {9, other, 0, 0, false, false},
      {6, dsContent, 0, 0, false, false},
  };
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::pair<int32, int32>> left;
    std::vector<std::pair<int32, int32>> want;
    for (const Case &c : cases) {
      PostUserEvent(-2, c.sub, c.w3, c.w4, c.w5, 0, 0, 0, 0);
      if (!(pass == 0 ? c.byVI : c.byDS)) want.push_back({c.sub, c.w3});
    }
    if (pass == 0)
      WFilterEvents(0, FilterInstrHandleEvents, vi);
    else
      WFilterEvents(0, FilterDSHeaderEvents, dsHandle);
    // What is left is read off the queue: the words name no real VI.
    WEvent e;
    while (WGetQueuedEvent(&e))
      if (e.kind == weUserEventNeg) left.push_back({e.data[0], e.data[1]});
    std::sort(left.begin(), left.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want) << "pass " << pass;
  }
  AZDisposeHandle(ds);
}

// A deferred call runs while its VI is loaded and owns the data space and
// its generation is current; otherwise it is disposed without a call.
TEST_F(MainTest, DeferredCalls) {
  StartApp();
  static int calls;
  // A VI record in the loaded-VI list whose data space chain holds `ds`.
  UHandle vi = AZNewHClr(kInstrRecSizeBytes), ds = AZNewHClr(sizeof(DataSpace));
  ASSERT_TRUE(vi && ds);
  Rec(vi)->ds = ds;
  const DeferredProc proc = [](int32 arg) -> int32 {
    calls += arg;
    return 0;
  };
  int32 generation = 5;
  Occurrence occ = AllocOccur();
  struct Case {
    UHandle vi, ds;
    bool bumpGeneration, unload;
    int calls;
  } cases[] = {
      {nullptr, nullptr, false, false, 1}, {vi, ds, false, false, 1}, {vi, ds, true, false, 0},
      {vi, nullptr, false, false, 0},      {vi, ds, false, true, 0},
  };
  for (const Case &c : cases) {
    if (!IsVIInList(vi)) InsertVIInList(vi);
    calls = 0;
    DeferredCallHandle r = NewDeferredCall(proc, 1, occ, c.vi, c.ds, &generation);
    ASSERT_NE(r, nullptr);
    PostUserEvent(-2, kUEDeferredCall, static_cast<int32>(reinterpret_cast<std::intptr_t>(r)), 0, 0, 0, 0, 0, 0);
    if (c.bumpGeneration) ++generation;
    if (c.unload) RemoveVIFromList(vi);
    Drain();
    EXPECT_EQ(calls, c.calls);
  }
  if (IsVIInList(vi)) RemoveVIFromList(vi);
  DeallocOccur(occ);
  AZDisposeHandle(vi);
  AZDisposeHandle(ds);
}

// Without started execution systems this thread has no execution context:
// the slice runs nothing (a run through the slice is in execwiring_test).
TEST_F(MainTest, NoSliceWithoutAnExecutionContext) {
  StartApp();
  EXPECT_EQ(WBackground(0), 0);
  EXPECT_EQ(WBackground(1), 0);
  EXPECT_EQ(ExecWorkPending(), 0);
}

TEST_F(MainTest, EventKindsOfTheHandler) {
  StartApp();
  auto &h = AppNeighbourHooks();
  static std::vector<std::string> seen;
  seen.clear();
  // The menus' commands reach the subsystems' seams (and the quit command
  // ends the main loop); the editor's timers reach theirs.
  AppMenuHooks().showToolPalette = [] { seen.push_back("menu 13,0,6"); };
  AppMenuHooks().showHelpWindow = [] { seen.push_back("menu 18,0,1"); };
  h.timer = [](int32 id) { seen.push_back("timer " + std::to_string(id)); };
  SetAppMenuKind(7, 2);
  h.helpSubject = [](int32 menu, int32 item) {
    seen.push_back("help " + std::to_string(menu) + "," + std::to_string(item));
  };
  h.updateMenus = []() -> int32 { return 77; };
  auto send = [](int32 kind, std::vector<int32> words) {
    WEvent e{};
    e.kind = kind;
    e.window = gAppWind;
    for (std::size_t i = 0; i < words.size(); ++i) e.data[i] = words[i];
    const int32 result = AppEventHandler(&e, 0);
    if (WQuitting()) seen.push_back("quit");
    kx::gLoop.quit = false;
    return result;
  };
  struct Case {
    int32 kind;
    std::vector<int32> words;
    int32 result;
    std::vector<std::string> seen;
    int asserted;
    int directTicks;  // the highlight's and the blinking's timers
  } cases[] = {
      {-19, {}, 1, {"quit"}, 0, 0},
      {15, {}, 1, {"quit"}, 0, 0},
      {20, {13, 0, 6}, 1, {"menu 13,0,6"}, 0, 0},
      {-6, {}, 53, {}, 0, 0},
      {-106, {}, 77, {}, 0, 0},
      {-130, {}, 77, {}, 0, 0},
      {-116, {7, 4}, 0, {"help 7,-4"}, 0, 0},
      {-116, {8, 4}, 0, {}, 0, 0},
      {29, {4}, 0, {}, 0, 1},
      {29, {200}, 0, {}, 0, 1},
      {29, {5}, 0, {}, 1, 1},
      {29, {0}, 0, {"timer 0"}, 0, 0},
      {6, {0, 0, 0, 0, 14}, 77, {"menu 18,0,1"}, 0, 0},
      {-131, {}, 0, {}, 0, 0},
      {99, {}, 0, {}, 0, 0},
  };
  for (const Case &c : cases) {
    seen.clear();
    kx::ClearRaisedFailures();
    kx::ClearAppCallLog();
    EXPECT_EQ(send(c.kind, c.words), c.result) << c.kind;
    EXPECT_EQ(seen, c.seen) << c.kind;
    EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), c.asserted) << c.kind;
    // The highlight's timer is the execution engine's and the blinking's
    // the panel's, not the seam's.
    EXPECT_EQ(Logged("timer"), c.directTicks + (c.seen.size() == 1 && c.seen[0].rfind("timer", 0) == 0)) << c.kind;
  }
  SetAppMenuKind(7, 0);
  AppMenuHooks() = AppMenuNeighbours{};
}

// Activated while its main loop runs as automation server with no VI
// window open, the application asks with the start dialog; not outside the
// loop, and not once a VI window is open.
TEST_F(MainTest, ActivationAsAutomationServerShowsTheStartDialogInAskMode) {
  Config(KX_MAIN_RSC);
  Start();
  static int asked;
  static InstrHandle opened;
  asked = 0;
  opened = nullptr;
  auto &h = AppNeighbourHooks();
  // The dialog manager is not built: the dialog is asked for and cannot be
  // made, so only the open VI window keeps a second activation from asking.
  StartDialogHooks().show = [](StartDialog *dialog) -> Bool32 {
    EXPECT_TRUE(dialog->AskMode());
    ++asked;
    opened = NewVI(0);  // the user opened a VI from it
    return 0;
  };
  h.ready = [] {
    gLaunchMode = kLaunchAutomation;
    WEvent e{};
    e.kind = weAppActivated;
    e.window = gAppWind;
    // Before the loop runs: not asked.
    AppEventHandler(&e, 0);
    EXPECT_EQ(asked, 0);
    WPostEvent(&e, 0, 0);
    WPostEvent(&e, 0, 0);
    KXShutDown();
  };
  EXPECT_EQ(WMain(), 0);
  gLaunchMode = kLaunchNormal;
  StartDialogHooks() = StartDialogNeighbours{};
  EXPECT_EQ(asked, 1) << "the second activation finds a VI window open";
  EXPECT_NE(opened, nullptr);
  EXPECT_EQ(Logged("askStartDialog"), 1);
}

TEST_F(MainTest, QuitNotificationsAndShutDown) {
  StartApp();
  Occurrence quit = 0, a = AllocOccur(), b = AllocOccur();
  EXPECT_EQ(InstallQuitNotification(1, a, &quit), 0);
  EXPECT_NE(quit, 0u);
  EXPECT_EQ(InstallQuitNotification(1, b, nullptr), 0);
  EXPECT_EQ(QuitNotificationCount(), 2);
  EXPECT_EQ(InstallQuitNotification(0, a, nullptr), 0);
  EXPECT_EQ(InstallQuitNotification(0, a, nullptr), 42);
  EXPECT_EQ(QuitNotificationCount(), 1);
  EXPECT_EQ(InstallQuitNotification(0, b, nullptr), 0);
  // KXShutDown posts one quit request however often it is called.
  EXPECT_EQ(KXShutDown(), 0);
  EXPECT_EQ(KXShutDown(), 0);
  EXPECT_TRUE(QuitRequested());
  int quits = 0;
  WEvent e;
  while (WGetQueuedEvent(&e)) quits += e.kind == weQuitRequest;
  EXPECT_EQ(quits, 1);
  DeallocOccur(a);
  DeallocOccur(b);
}

TEST_F(MainTest, IdentityAndVIsByName) {
  StartApp();
  AppIdentity id{};
  SetupAppIdentity(&id, "kxrun.exe");
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  for (const auto &name : id.name) {
    EXPECT_EQ(PText(name), "Kestrix");
  }
  ASSERT_NE(id.resFile, nullptr);
  ASSERT_EQ(OpenEngineResFiles(), 0);
  EXPECT_EQ(*id.resFile, MainResChain()) << "the platform reads the chain through it once it is open";
  EXPECT_NE(*id.resFile, 0u);
  CloseEngineResFiles();
  SetupAppIdentity(&id, "");
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);

  // Three loaded VIs, two of whose names differ only in case: the search
  // gives the first of those in the list.
  UHandle vis[3];
  const char *const names[3] = {"Main.vi", "sub.vi", "Sub.vi"};
  for (int i = 0; i < 3; ++i) {
    vis[i] = AZNewHClr(kInstrRecSizeBytes);
    ASSERT_NE(vis[i], nullptr);
    CToPStr(names[i], Rec(vis[i])->name);
    InsertVIInList(vis[i]);
  }
  UHandle firstSub = nullptr;
  for (UHandle v = FirstVIInList(); v && !firstSub; v = NextVIInList(v))
    if (v == vis[1] || v == vis[2]) firstSub = v;
  EXPECT_EQ(FindVIByName(reinterpret_cast<ConstPStr>("\x06SUB.VI")), firstSub);
  EXPECT_EQ(FindVIByName(reinterpret_cast<ConstPStr>("\x07main.vi")), vis[0]);
  EXPECT_EQ(FindVIByName(reinterpret_cast<ConstPStr>("\x06sub.v")), nullptr);
  for (UHandle v : vis) RemoveVIFromList(v), AZDisposeHandle(v);
}

}  // namespace

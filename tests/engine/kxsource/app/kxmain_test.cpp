// The application layer: WMain's whole life, user events posted from other
// threads and served on the user-interface thread by sub-kind, the event
// filters, deferred calls, the background slice, the event kinds of the
// handler, quit notifications and the program's identity.
#include <thread>

#include "appenv.h"
#include "kxappinit.h"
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
// sub-kind; 15 to 20 and those above 27 are not served; kind 1000 is served
// as -1000.
TEST_F(MainTest, UserEventsFromOtherThreadsAreServedHereBySubKind) {
  StartApp();
  static std::vector<int32> served;
  static std::thread::id where;
  static bool elsewhere;
  served.clear();
  elsewhere = false;
  where = std::this_thread::get_id();
  AppNeighbourHooks().userEvent = [](const WEvent *e) {
    served.push_back(e->data[0]);
    elsewhere = elsewhere || std::this_thread::get_id() != where;
  };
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
  Drain();
  EXPECT_FALSE(elsewhere);
  std::sort(served.begin(), served.end());
  const std::vector<int32> want = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12, 13, 14, 21, 22, 23, 24, 25, 26, 27};
  EXPECT_EQ(served, want);
}

// A coalesced event is dropped while an equal one is queued.
TEST_F(MainTest, CoalescedUserEvents) {
  StartApp();
  static int count;
  count = 0;
  AppNeighbourHooks().userEvent = [](const WEvent *) { ++count; };
  for (int i = 0; i < 5; ++i) PostUserEvent(-2, 12, 7, 0, 0, 0, 0, 1, 0);
  PostUserEvent(-2, 12, 8, 0, 0, 0, 0, 1, 0);
  Drain();
  EXPECT_EQ(count, 2);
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
    static std::vector<std::pair<int32, int32>> left;
    left.clear();
    AppNeighbourHooks().userEvent = [](const WEvent *e) { left.push_back({e->data[0], e->data[1]}); };
    std::vector<std::pair<int32, int32>> want;
    for (const Case &c : cases) {
      PostUserEvent(-2, c.sub, c.w3, c.w4, c.w5, 0, 0, 0, 0);
      if (!(pass == 0 ? c.byVI : c.byDS)) want.push_back({c.sub, c.w3});
    }
    if (pass == 0)
      WFilterEvents(0, FilterInstrHandleEvents, vi);
    else
      WFilterEvents(0, FilterDSHeaderEvents, dsHandle);
    Drain();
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

TEST_F(MainTest, BackgroundSlice) {
  StartApp();
  auto &h = AppNeighbourHooks();
  static int32 nested;
  static int32 slices;
  static std::vector<int32> registers;
  slices = 0;
  registers.clear();
  // No execution context on this thread: nothing runs.
  EXPECT_EQ(WBackground(0), 0);
  h.execSlot = []() -> int32 { return 0; };
  h.anyVIInRunMode = []() -> Bool32 { return 1; };
  h.execWorkRunning = []() -> Bool32 { return 0; };
  h.setCDReg = [](int32 v) { registers.push_back(v); };
  h.execThreadMain = [] {
    ++slices;
    nested = WBackground(0);  // a nested main loop inside a slice
  };
  EXPECT_EQ(WBackground(1), 1);
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(slices, 1);
  EXPECT_EQ(registers, (std::vector<int32>{1, 0}));
  h.execWorkRunning = []() -> Bool32 { return 1; };
  EXPECT_EQ(WBackground(0), 2);
  EXPECT_EQ(registers, (std::vector<int32>{1, 0, 2, 0}));
  EXPECT_EQ(ExecWorkPending(), 2);
  h.anyVIInRunMode = []() -> Bool32 { return 0; };
  EXPECT_EQ(WBackground(0), 0) << "no VI in run mode";
  EXPECT_EQ(ExecWorkPending(), 0);
  h.execSlot = []() -> int32 { return 3; };
  EXPECT_EQ(WBackground(0), 0);
  EXPECT_EQ(slices, 3);
}

TEST_F(MainTest, EventKindsOfTheHandler) {
  StartApp();
  auto &h = AppNeighbourHooks();
  static std::vector<std::string> seen;
  seen.clear();
  h.appMenuCommand = [](int32 menu, int32 item, int32 command) -> int32 {
    seen.push_back("menu " + std::to_string(menu) + "," + std::to_string(item) + "," + std::to_string(command));
    return 0;
  };
  h.timer = [](int32 id) { seen.push_back("timer " + std::to_string(id)); };
  h.menuKind = [](int32 menu) -> int32 { return menu == 7 ? 2 : 0; };
  h.helpSubject = [](int32 menu, int32 item) {
    seen.push_back("help " + std::to_string(menu) + "," + std::to_string(item));
  };
  h.updateMenus = []() -> int32 { return 77; };
  auto send = [](int32 kind, std::vector<int32> words) {
    WEvent e{};
    e.kind = kind;
    e.window = gAppWind;
    for (std::size_t i = 0; i < words.size(); ++i) e.data[i] = words[i];
    return AppEventHandler(&e, 0);
  };
  struct Case {
    int32 kind;
    std::vector<int32> words;
    int32 result;
    std::vector<std::string> seen;
    int asserted;
  } cases[] = {
      {-19, {}, 0, {"menu 10,0,24"}, 0},
      {15, {}, 0, {"menu 10,0,24"}, 0},
      {20, {22, 3, 9}, 0, {"menu 22,3,9"}, 0},
      {-6, {}, 53, {}, 0},
      {-106, {}, 77, {}, 0},
      {-130, {}, 77, {}, 0},
      {-116, {7, 4}, 0, {"help 7,-4"}, 0},
      {-116, {8, 4}, 0, {}, 0},
      {29, {4}, 0, {"timer 4"}, 0},
      {29, {200}, 0, {"timer 200"}, 0},
      {29, {5}, 0, {"timer 200"}, 1},
      {6, {0, 0, 0, 0, 14}, 77, {"menu 18,0,1"}, 0},
      {-131, {}, 0, {}, 0},
      {99, {}, 0, {}, 0},
  };
  for (const Case &c : cases) {
    seen.clear();
    kx::ClearRaisedFailures();
    EXPECT_EQ(send(c.kind, c.words), c.result) << c.kind;
    EXPECT_EQ(seen, c.seen) << c.kind;
    EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), c.asserted) << c.kind;
  }
}

// Activated while its main loop runs as automation server with no VI
// window open, the application asks with the start dialog; not outside the
// loop, and not once a VI window is open.
TEST_F(MainTest, ActivationAsAutomationServerShowsTheStartDialogInAskMode) {
  Config(KX_MAIN_RSC);
  Start();
  static int asked;
  static bool windowOpen;
  asked = 0;
  windowOpen = false;
  auto &h = AppNeighbourHooks();
  h.askStartDialog = [] {
    ++asked;
    windowOpen = true;  // the user opened a VI from it
  };
  h.anyVIWindowOpen = []() -> Bool32 { return windowOpen; };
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
  EXPECT_EQ(asked, 1) << "the second activation finds a VI window open";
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

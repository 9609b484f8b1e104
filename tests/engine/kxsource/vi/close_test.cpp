// Closing, purging and reverting VIs loaded from real files: purging a
// chain of callers in one call, what keeps a VI loaded (an open panel, a
// loaded caller, a VI reference, a name of a VI running without a window),
// the closed-and-kept state with its heaps unloaded, when a heap may be
// unloaded, the save-changes dialog's answers with scripted hits, closing
// everything, and reverting a VI whose file changed on disk.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "devpump.h"
#include "font.h"
#include "kxarchive.h"
#include "loopstate.h"
#include "kxappinit.h"
#include "kxappneighbours.h"
#include "kxclose.h"
#include "kxload.h"
#include "kxmasscomp.h"
#include "kxmain.h"
#include "kxobjparts.h"
#include "kxrunctl.h"
#include "kxsave.h"
#include "kxsavetree.h"
#include "kxviwiring.h"
#include "linkfixture.h"
#include "mainrsc.h"
#include "mgfile.h"
#include "mgfont.h"
#include "mgtextedit.h"
#include "vibuilder.h"
#include "windrec.h"
#include "winmain.h"
#include "winserver.h"
#include "wport.h"
#include "wtimer.h"

namespace fs = std::filesystem;
using namespace linktest;
using vibuild::VIBuilder;

namespace {

class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(vibuild::StartEngineForVIFiles(KX_MAIN_RSC), 0);
    kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
    TXInitFonts();
    uInt8 text[256];
    for (int32 list : {kLoadErrorList, kLoaderTextList, 11501, 299, 318, 15000, kSaveErrorList, kSaveKindList,
                       kSaveTargetList, kSavePromptList, kSaveLoadFailList, kViewTitleList, kSaveSubVIList,
                       kSaveChangesList, kRevertList, 11300, 12100, 301})
      for (int32 item = 1; item <= 30; ++item) GetMainResString(list, item, text);
    Path temp = FNotAPath(nullptr);
    ASSERT_EQ(VITempFolder(temp), 0);
    FDisposePath(temp);
  }
  void TearDown() override { DisposeVITempFolder(); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

int32 IgnoreEvent(WEvent *, int32) { return 0; }

OHeap FP(InstrHandle vi) { return reinterpret_cast<OHeap>(Rec(vi)->fpHeap); }
std::string Name(InstrHandle vi) { return S(Rec(vi)->name); }

// What the hooks saw, for the tests to compare.
struct Seen {
  std::vector<std::string> disposed;  // in the order DisposeVI ran
  std::vector<int32> hits;            // the scripted dialog hits still to give
  std::vector<SaveChangesView> views;
  std::vector<std::string> batch;     // the VIs the batch of marked VIs took, in turn
  std::vector<std::string> asked;     // the batch's questions
  std::vector<std::string> errors;
  std::vector<std::pair<InstrHandle, InstrHandle>> retargeted;
  int32 historyShown = 0;
  InstrHandle heldByRef = nullptr;
  Bool32 confirm = 1;
};
Seen &Saw() {
  static Seen s;
  return s;
}

class Closing : public LinkerTest {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("close_" + std::to_string(::getpid()) + "_" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    StartWindows();
    LinkerTest::SetUp();
    LoadNeighbourHooks() = LoadNeighbours{};
    LoadingDialogHooks() = LoadingDialogNeighbours{};
    VIManagerHooks() = VIManagerNeighbours{};
    // A screen whose work area is 1024 by 768 above the task bar.
    kxplat::SetMonitors({kxplat::MonitorDesc{kxplat::RECT{0, 0, 1024, 768 + kxplat::kTaskBarHeight}, 32}});
    CloseNeighbourHooks() = CloseNeighbours{};
    Saw() = Seen{};
    CloseNeighbours &n = CloseNeighbourHooks();
    n.compareForgetVI = [](InstrHandle vi) { Saw().disposed.push_back(Name(vi)); };
    n.viRefHolds = [](InstrHandle vi) -> Bool32 { return vi == Saw().heldByRef; };
    n.saveChangesHit = [](const SaveChangesView &v) {
      Saw().views.push_back(v);
      if (Saw().hits.empty()) return int32(kSCDontSave);
      const int32 hit = Saw().hits.front();
      Saw().hits.erase(Saw().hits.begin());
      return hit;
    };
    n.showHistoryWindow = [](InstrHandle, Bool32 show) { Saw().historyShown += show ? 1 : 0; };
    n.errDialog = [](MgErr, ConstPStr text) { Saw().errors.push_back(S(text)); };
    n.retargetVIRefs = [](InstrHandle from, InstrHandle to) { Saw().retargeted.push_back({from, to}); };
    n.twoButtonAlert = [](ConstPStr, ConstPStr, ConstPStr) { return Saw().confirm; };
    LoadNeighbourHooks().fileDialog = [](ConstPStr, int32, int32, Path) { return int32(0); };
    LoadNeighbourHooks().alert = [](ConstPStr text) { Saw().errors.push_back(S(text)); };
    // The batch of marked VIs names each VI it takes in its progress dialog
    // (item 2); asked whether to go on without a VI, the user stops.
    SaveTreeHooks() = SaveTreeNeighbours{};
    SaveTreeHooks().progressText = [](int32 item, ConstPStr text) {
      if (item == 2) Saw().batch.push_back(S(text));
    };
    LoadNeighbourHooks().twoButtonAlertWith = [](ConstPStr text, ConstPStr, ConstPStr) {
      Saw().asked.push_back(S(text));
      return int32(2);
    };
    kx::SetDebugging(true);
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    kxplat::SetMonitors({});
    RunningHiddenVIList(nullptr, 0);
    for (InstrHandle vi = FirstVIInList(); vi; vi = FirstVIInList()) {
      for (OHeap h : {reinterpret_cast<OHeap>(Rec(vi)->bdHeap), FP(vi)})
        if (h) CloseHeapWindow(h);
      DisposeVI(vi, 1);
    }
    DrainEvents();
    CloseNeighbourHooks() = CloseNeighbours{};
    LoadNeighbourHooks() = LoadNeighbours{};
    SaveTreeHooks() = SaveTreeNeighbours{};
    VIManagerHooks() = VIManagerNeighbours{};
    kx::SetDebugging(false);
    ClearFoundFolders();
    SetTopVIFolder(nullptr);
    for (Path p : kept_) FDisposePath(p);
    LinkerTest::TearDown();
    StopWindows();
    fs::remove_all(dir_);
  }

  // The window server and the event queue, as the VI manager's windows
  // need them.
  void StartWindows() {
    kxplat::ResetWindowServer();
    ASSERT_EQ(WEventQueueCreate(1), 0);
    ASSERT_EQ(kx::StartMainLoopWaker(), 0);
    const Rect empty{};
    gAppWind = WCreate(kWEventHandler, nullptr, IgnoreEvent, &empty, 0, false, 0);
    gWindowManager = WCreate(kWEventHandler, nullptr, WManagerEventProc, &empty, 0, false, 0);
    WOpenEvents(true);
    kx::gWM = kx::WindowManagerState{};
    ASSERT_TRUE(WRegisterWindowClasses(0));
    gFrameWindow = kxplat::CreateWindowExA(0, "KXFrame", "Kestrix", kxplat::WS_VISIBLE | kxplat::WS_DLGFRAME, -10000,
                                           -10000, 10, 10, 0, 0, 0, nullptr);
    ASSERT_NE(gFrameWindow, 0u);
    ASSERT_EQ(WInitPorts(), 0);
    ASSERT_EQ(WInitTimerList(), 0);
  }
  void StopWindows() {
    for (Wind w = WGetFirstWindow(0); w; w = WGetFirstWindow(0)) {
      WDestroy(w);
      DrainEvents();
    }
    gAppWind = gWindowManager = nullptr;
    WForgetPortWindow();
    kx::StopMainLoopWaker();
    WEventQueueCreate(0);
    WOpenEvents(false);
    WDisposeTimerOccurrence();
    WExitPorts();
    gFrameWindow = 0;
    kx::gWM = kx::WindowManagerState{};
    kxplat::ResetWindowServer();
  }
  void DrainEvents() {
    WEvent e;
    while (WTakeAnyQueuedEvent(&e))
      if (e.kind == weFinishDestroy) WManagerEventProc(&e, 0);
  }

  std::string File(const std::string &rel) { return (dir_ / rel).string(); }
  Path EP(const std::string &rel) {
    kept_.push_back(rsctest::EnginePath(File(rel)));
    return kept_.back();
  }
  Path Rel(const std::string &from, const std::string &to) {
    Path out = FEmptyPath(nullptr);
    EXPECT_EQ(FRelPath(EP(from), EP(to), out), 0);
    kept_.push_back(out);
    return out;
  }
  void Write(const VIBuilder &b, const std::string &rel) {
    fs::create_directories((dir_ / rel).parent_path());
    ASSERT_EQ(b.Write(EP(rel)), 0);
  }
  // A VI file calling the named sub-VIs (files beside it).
  void WriteVI(const std::string &name, const std::vector<std::string> &subs = {}, int16 kind = kVITypeNormal) {
    VIBuilder b(name);
    b.Kind(kind).Panel().Diagram().Types();
    for (const std::string &s : subs) b.Extern(kKXIN, s, {60}, Rel(name, s));
    Write(b, name);
  }
  // Loads a VI with its sub-VIs; what the loader noted as changed (a
  // conversion) is forgotten, so each test sets the changes it needs.
  InstrHandle Load(const std::string &name) {
    InstrHandle vi = nullptr;
    EXPECT_EQ(LoadVIWithSubVIs(P(name), EP(name), &vi, 0), 1);
    for (InstrHandle v = FirstVIInList(); v; v = NextVIInList(v)) Rec(v)->docMods = 0;
    return vi;
  }
  InstrHandle Loaded(const std::string &name) { return FindVIInList(P(name)); }
  std::vector<std::string> ListNames() {
    std::vector<std::string> names;
    for (InstrHandle v = FirstVIInList(); v; v = NextVIInList(v)) names.push_back(Name(v));
    return names;
  }
  void OpenPanel(InstrHandle vi) {
    ASSERT_EQ(LoadFPHeap(vi), 0);
    ASSERT_TRUE(OpenFrontPanel(vi));
  }

  fs::path dir_;
  std::vector<Path> kept_;
};

using Names = std::vector<std::string>;

// ---- Purging ----

TEST_F(Closing, PurgingAChainDisposesCallersFirstAndKeepsWhatSomethingStillHolds) {
  struct Row {
    const char *what;
    const char *listed;    // a name running without a window
    const char *held;      // a VI held by a VI reference
    const char *panel;     // a VI whose panel is open
    Names disposed;        // in order
    Names left;            // still loaded, in list order
  };
  const Row rows[] = {
      {"nothing keeps them", nullptr, nullptr, nullptr, {"a.vi", "b.vi", "c.vi"}, {}},
      {"a running name", "b.vi", nullptr, nullptr, {"a.vi"}, {"c.vi", "b.vi"}},
      {"a VI reference", nullptr, "c.vi", nullptr, {"a.vi", "b.vi"}, {"c.vi"}},
      {"an open panel", nullptr, nullptr, "a.vi", {}, {"c.vi", "b.vi", "a.vi"}},
  };
  WriteVI("c.vi");
  WriteVI("b.vi", {"c.vi"});
  WriteVI("a.vi", {"b.vi"});
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Saw().disposed.clear();
    InstrHandle a = Load("a.vi");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(ListNames(), (Names{"c.vi", "b.vi", "a.vi"}));
    if (row.listed) RunningHiddenVIList(P(row.listed), 1);
    Saw().heldByRef = row.held ? Loaded(row.held) : nullptr;
    if (row.panel) OpenPanel(Loaded(row.panel));
    PurgeVIs(1);
    EXPECT_EQ(Saw().disposed, row.disposed);
    EXPECT_EQ(ListNames(), row.left);
    // Once nothing keeps them, the next purge takes the rest.
    RunningHiddenVIList(nullptr, 0);
    Saw().heldByRef = nullptr;
    if (row.panel) CloseHeapWindow(FP(Loaded(row.panel)));
    PurgeVIs(1);
    EXPECT_EQ(ListNames(), Names{});
  }
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(Closing, ClosingASubVIOfAnOpenVIKeepsItInEditModeWithItsHeapsUnloaded) {
  WriteVI("b.vi");
  WriteVI("a.vi", {"b.vi"});
  InstrHandle a = Load("a.vi");
  InstrHandle b = Loaded("b.vi");
  ASSERT_NE(b, nullptr);
  OpenPanel(a);
  OpenPanel(b);
  Rec(b)->state |= kVIStateRunMode;
  EXPECT_EQ(VIClose(b, 1, 1, 0), 0);
  ASSERT_EQ(Loaded("b.vi"), b);
  EXPECT_TRUE(Rec(b)->state & kVIStateClosedKept);
  EXPECT_FALSE(Rec(b)->state & kVIStateRunMode);
  EXPECT_EQ(Rec(b)->fpHeap, nullptr);
  EXPECT_EQ(Rec(b)->bdHeap, nullptr);
  // Its heaps come back on demand.
  EXPECT_EQ(LoadFPHeap(b), 0);
  // A broken VI is kept as it is.
  Rec(b)->flags |= kVIFlagBadSignal;
  Rec(b)->state &= ~kVIStateClosedKept;
  EXPECT_EQ(VIClose(b, 1, 1, 0), 0);
  EXPECT_FALSE(Rec(b)->state & kVIStateClosedKept);
  Rec(b)->flags &= ~kVIFlagBadSignal;
  // Closing the caller disposes it; its sub-VI goes with the next purge.
  EXPECT_EQ(VIClose(a, 1, 1, 0), 0);
  EXPECT_EQ(ListNames(), Names{"b.vi"});
  PurgeVIs(1);
  EXPECT_EQ(ListNames(), Names{});
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(Closing, AHeapIsUnloadedOnlyWhenNothingNeedsIt) {
  WriteVI("v.vi");
  struct Row {
    const char *what;
    std::function<void(InstrHandle)> change;
    bool panel, diagram;  // purgeable afterwards
  };
  const Row rows[] = {
      {"closed and kept", [](InstrHandle) {}, true, true},
      {"not closed", [](InstrHandle v) { Rec(v)->state &= ~kVIStateClosedKept; }, false, false},
      {"changed", [](InstrHandle v) { Rec(v)->docMods = 1; }, false, false},
      {"no file", [](InstrHandle v) {
         FDisposePath(Rec(v)->viPath);
         Rec(v)->viPath = nullptr;
       }, false, false},
      {"compile pending", [](InstrHandle v) { Rec(v)->state |= 0x1000; }, false, false},
      {"load FP", [](InstrHandle v) { Rec(v)->flags |= kVIFlagLoadFP; }, false, true},
      {"panel needed", [](InstrHandle v) { Rec(v)->state |= kVIStateHeapsNeeded; }, false, true},
      {"running without a window", [](InstrHandle v) { RunningHiddenVIList(Rec(v)->name, 1); }, false, true},
      {"a reference needs heaps", [](InstrHandle v) { Rec(v)->flags2 |= kVI2VIRefMayNeedHeaps; }, false, false},
      {"first in the error list", [](InstrHandle) {
         CloseNeighbourHooks().errorListFirstVI = [] { return FirstVIInList(); };
       }, false, false},
      {"undo backups", [](InstrHandle) {
         CloseNeighbourHooks().heapHasUndoBackups = [](OHeap) -> Bool32 { return 1; };
       }, false, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    InstrHandle v = Load("v.vi");
    ASSERT_EQ(LoadVIHeaps(v), 0);
    Rec(v)->docMods = 0;
    Rec(v)->state |= kVIStateClosedKept;
    row.change(v);
    EXPECT_EQ(bool(HeapIsPurgeable(FP(v))), row.panel);
    EXPECT_EQ(bool(HeapIsPurgeable(reinterpret_cast<OHeap>(Rec(v)->bdHeap))), row.diagram);
    // Unloading the panel unloads the diagram first; a panel stays while its
    // diagram does.
    UnloadHeapIfPurgeable(FP(v));
    EXPECT_EQ(Rec(v)->bdHeap == nullptr, row.panel && row.diagram);
    EXPECT_EQ(Rec(v)->fpHeap == nullptr, row.panel && row.diagram);
    UnloadWindowlessHeaps(v);
    EXPECT_EQ(Rec(v)->bdHeap == nullptr, row.diagram);
    EXPECT_EQ(Rec(v)->fpHeap == nullptr, row.panel && row.diagram);
    CloseNeighbourHooks().errorListFirstVI = nullptr;
    CloseNeighbourHooks().heapHasUndoBackups = nullptr;
    RunningHiddenVIList(nullptr, 0);
    DisposeVI(v, 1);
  }
  EXPECT_EQ(Asserts(), 0);
}

// ---- The save-changes dialog ----

TEST_F(Closing, TheSaveChangesAnswersGiveTheirResults) {
  struct Row {
    const char *what;
    Bool32 cancelAllowed;
    std::vector<int32> hits;
    bool bGone;          // b.vi's file is gone: b cannot be saved
    int32 result;
    Names left;          // loaded afterwards
    bool savedA;         // a.vi written again
    Names batch;         // the VIs the batch of marked VIs took
  };
  const Row rows[] = {
      {"0 don't save", 1, {kSCDontSave}, false, 0, {"c.vi", "b.vi"}, false, {}},
      {"1 don't save and purge", 1, {kSCPurge}, false, 0, {}, false, {}},
      {"2 save", 1, {kSCShowChanges, kSCSave}, false, 0, {"c.vi", "b.vi"}, true, {}},
      {"3 save all marked", 1, {kSCSaveMarked}, false, 0, {"c.vi", "b.vi"}, true, {"b.vi", "a.vi"}},
      {"3 and saving fails", 1, {kSCSaveMarked}, true, 1, {"c.vi", "b.vi", "a.vi"}, false, {"b.vi"}},
      {"cancel", 1, {kSCCancel}, false, 1, {"c.vi", "b.vi", "a.vi"}, false, {}},
      {"escape without cancel", 0, {-1, kSCCancel, kSCDontSave}, false, 0, {"c.vi", "b.vi"}, false, {}},
  };
  WriteVI("c.vi");
  WriteVI("b.vi", {"c.vi"});
  WriteVI("a.vi", {"b.vi"});
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Saw().views.clear();
    Saw().batch.clear();
    Saw().asked.clear();
    Saw().hits = row.hits;
    Saw().historyShown = 0;
    InstrHandle a = Load("a.vi");
    OpenPanel(a);
    Rec(a)->docMods = 1;
    Rec(Loaded("b.vi"))->docMods = 1;
    // Its heaps are in memory: the file can go, and only a save brings it back.
    ASSERT_EQ(LoadVIHeaps(a), 0);
    fs::remove(File("a.vi"));
    // b's heaps are still in its file.
    if (row.bGone) fs::remove(File("b.vi"));
    Saw().errors.clear();
    EXPECT_EQ(VIClose(a, row.cancelAllowed, 0, 0), row.result);
    for (const std::string &e : Saw().errors) ADD_FAILURE() << e;
    EXPECT_EQ(ListNames(), row.left);
    EXPECT_EQ(fs::exists(File("a.vi")), row.savedA);
    EXPECT_EQ(Saw().batch, row.batch);
    if (row.bGone) {
      // Asked whether to go on without b, the user stopped: both stay marked.
      ASSERT_EQ(Saw().asked.size(), 1u);
      EXPECT_NE(Saw().asked[0].find("\"b.vi\" cannot be saved"), std::string::npos) << Saw().asked[0];
      EXPECT_TRUE(Rec(Loaded("b.vi"))->state & kVIStateMarkedForSave);
      EXPECT_TRUE(Rec(Loaded("a.vi"))->state & kVIStateMarkedForSave);
    } else {
      EXPECT_TRUE(Saw().asked.empty());
    }
    ASSERT_FALSE(Saw().views.empty());
    const SaveChangesView &v = Saw().views.front();
    EXPECT_NE(S(v.message).find("\"a.vi\""), std::string::npos) << S(v.message);
    EXPECT_EQ(bool(v.cancelEnabled), bool(row.cancelAllowed));
    // b changed and closes with a; c did not.
    EXPECT_TRUE(v.markedButtonsShown);
    EXPECT_EQ(S(v.note), "One sub-VI that closes with it has changed too.");
    if (row.result == 1 && !row.bGone) {
      EXPECT_EQ(Saw().historyShown, 1);
    }
    if (row.result == 1) {
      // The VI stays open with its panel.
      InstrHandle still = Loaded("a.vi");
      ASSERT_NE(still, nullptr);
      EXPECT_NE(HeapWindow(FP(still)), nullptr);
    }
    for (InstrHandle v2 = FirstVIInList(); v2; v2 = NextVIInList(v2)) Rec(v2)->docMods = 0;
    for (InstrHandle v2 = FirstVIInList(); v2; v2 = NextVIInList(v2))
      if (FP(v2)) CloseHeapWindow(FP(v2));
    PurgeVIs(1);
    ASSERT_EQ(ListNames(), Names{});
    if (!fs::exists(File("b.vi"))) WriteVI("b.vi", {"c.vi"});
    if (!fs::exists(File("a.vi"))) WriteVI("a.vi", {"b.vi"});
  }
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(Closing, ASubVIStillUsedElsewhereSaysSoAndCountsNothing) {
  WriteVI("b.vi");
  WriteVI("c.vi");
  WriteVI("a.vi", {"b.vi"});
  WriteVI("d.vi", {"b.vi", "c.vi"});
  InstrHandle a = Load("a.vi");
  InstrHandle b = Loaded("b.vi");
  OpenPanel(a);
  OpenPanel(b);
  Rec(b)->docMods = 1;
  Saw().hits = {kSCDontSave};
  EXPECT_EQ(VIClose(b, 1, 0, 0), 0);
  ASSERT_EQ(Saw().views.size(), 1u);
  const SaveChangesView &v = Saw().views[0];
  EXPECT_FALSE(v.markedButtonsShown);
  EXPECT_EQ(S(v.dontSaveText), "Keep in Memory");
  EXPECT_EQ(S(v.note), "Another VI in memory still uses this VI: it stays loaded.");
  EXPECT_TRUE(Rec(b)->state & kVIStateMarkedForSave);
  EXPECT_EQ(Loaded("b.vi"), b);
  EXPECT_TRUE(Rec(b)->state & kVIStateClosedKept);
  // Two changed sub-VIs are counted with the list's second text.
  Rec(a)->docMods = 0;
  CloseHeapWindow(FP(a));
  PurgeVIs(1);
  InstrHandle d = Load("d.vi");
  OpenPanel(d);
  Rec(d)->docMods = Rec(Loaded("b.vi"))->docMods = Rec(Loaded("c.vi"))->docMods = 1;
  EXPECT_EQ(MarkChangedHierarchy(d, 0), 2);
  Saw().views.clear();
  Saw().hits = {kSCPurge};
  EXPECT_EQ(VIClose(d, 1, 0, 0), 0);
  ASSERT_EQ(Saw().views.size(), 1u);
  EXPECT_EQ(S(Saw().views[0].note), "2 sub-VIs that close with it have changed too.");
  EXPECT_EQ(ListNames(), Names{});
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(Closing, MarkingStopsAtWhatStaysOpenAndWaitsForEveryCaller) {
  // a calls b and c; both call d; e calls d too in one row.
  WriteVI("d.vi");
  WriteVI("b.vi", {"d.vi"});
  WriteVI("c.vi", {"d.vi"});
  WriteVI("a.vi", {"b.vi", "c.vi"});
  WriteVI("e.vi", {"d.vi"});
  struct Row {
    const char *what;
    bool withE, eOpen, bOpen;
    int32 count;
    Names marked;  // sorted
  };
  const Row rows[] = {
      {"the whole tree", false, false, false, 3, {"a.vi", "b.vi", "c.vi", "d.vi"}},
      {"b's panel open", false, false, true, 1, {"a.vi", "c.vi"}},
      // e closes with a too (a purge takes it), and d after both callers.
      {"another caller that goes too", true, false, false, 4, {"a.vi", "b.vi", "c.vi", "d.vi", "e.vi"}},
      {"another caller that stays open", true, true, false, 2, {"a.vi", "b.vi", "c.vi"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    InstrHandle a = Load("a.vi");
    if (row.withE) Load("e.vi");
    if (row.eOpen) OpenPanel(Loaded("e.vi"));
    if (row.bOpen) OpenPanel(Loaded("b.vi"));
    for (InstrHandle v = FirstVIInList(); v; v = NextVIInList(v)) {
      Rec(v)->docMods = 1;
      Rec(v)->state &= ~(kVIStateMarkedForSave | kVIStateVisited);
    }
    EXPECT_EQ(MarkChangedHierarchy(a, 0), row.count);
    Names marked;
    for (InstrHandle v = FirstVIInList(); v; v = NextVIInList(v))
      if (Rec(v)->state & kVIStateMarkedForSave) marked.push_back(Name(v));
    std::sort(marked.begin(), marked.end());
    EXPECT_EQ(marked, row.marked);
    for (InstrHandle v = FirstVIInList(); v; v = NextVIInList(v)) {
      Rec(v)->docMods = 0;
      if (FP(v)) CloseHeapWindow(FP(v));
    }
    PurgeVIs(1);
    ASSERT_EQ(ListNames(), Names{});
  }
}

// ---- Closing everything ----

TEST_F(Closing, CloseAllClosesEveryVIAndStopsWhenTheUserCancels) {
  WriteVI("b.vi");
  WriteVI("a.vi", {"b.vi"});
  WriteVI("x.vi");
  Load("a.vi");
  InstrHandle x = Load("x.vi");
  OpenPanel(x);
  RunningHiddenVIList(P("b.vi"), 1);
  RunningHiddenVIList(P("b.vi"), 1);
  EXPECT_EQ(CloseAllVIs(1), 0);
  EXPECT_EQ(ListNames(), Names{});
  EXPECT_EQ(RunningHiddenCount(P("b.vi")), 0);
  // A changed VI whose dialog is cancelled stops the walk.
  x = Load("x.vi");
  OpenPanel(x);
  Rec(x)->docMods = 1;
  Saw().hits = {kSCCancel};
  EXPECT_NE(CloseAllVIs(1) & 0xFFFF, 0);
  EXPECT_EQ(ListNames(), Names{"x.vi"});
  EXPECT_EQ(Asserts(), 0);
}

// ---- Reverting ----

TEST_F(Closing, RevertingAVIWhoseFileChangedGivesANewRecordWithReferencesAndWindowsMoved) {
  WriteVI("b.vi");
  WriteVI("a.vi", {"b.vi"});
  Write(VIBuilder("b.vi").Panel().Diagram().Types().Priority(3), "new/b.vi");
  InstrHandle a = Load("a.vi");
  InstrHandle b = Loaded("b.vi");
  OpenPanel(a);
  OpenPanel(b);
  UHandle refs = DSNewHClr(4);
  Rec(b)->viRefList = refs;
  Rec(b)->docMods = 1;
  // The file now holds the VI at another priority.
  fs::copy_file(File("new/b.vi"), File("b.vi"), fs::copy_options::overwrite_existing);
  EXPECT_EQ(VIRevert(b, 1), 0);
  InstrHandle fresh = Loaded("b.vi");
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, b);
  EXPECT_EQ(Rec(fresh)->priority, 3);
  EXPECT_EQ(Rec(fresh)->viRefList, refs);
  EXPECT_EQ(Saw().retargeted, (std::vector<std::pair<InstrHandle, InstrHandle>>{{b, fresh}}));
  EXPECT_NE(HeapWindow(FP(fresh)), nullptr);
  // The caller's link now names the new VI.
  EXPECT_EQ(LinkPublicValue(P("b.vi"), kKXIN), reinterpret_cast<int32>(fresh));
  EXPECT_EQ(LinkGetExternTarget(P("a.vi"), kKXIN, 60, kKXIN), reinterpret_cast<int32>(fresh));
  EXPECT_EQ(ListNames(), (Names{"b.vi", "a.vi"}));
  EXPECT_EQ(Loaded("a.vi"), a);
  EXPECT_TRUE(Saw().errors.empty());
  DSDisposeHandle(Rec(fresh)->viRefList);
  Rec(fresh)->viRefList = nullptr;
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(Closing, AFileThatNowHoldsACustomControlFailsAndKeepsTheOldVI) {
  WriteVI("b.vi");
  WriteVI("a.vi", {"b.vi"});
  Write(VIBuilder("b.vi").Kind(kVITypeControl).Panel().Types(), "new/b.vi");
  InstrHandle a = Load("a.vi");
  InstrHandle b = Loaded("b.vi");
  OpenPanel(b);
  fs::copy_file(File("new/b.vi"), File("b.vi"), fs::copy_options::overwrite_existing);
  EXPECT_EQ(VIRevert(b, 0), 1);
  EXPECT_EQ(Loaded("b.vi"), b);
  EXPECT_EQ(Rec(b)->viType, kVITypeNormal);
  EXPECT_EQ(LinkPublicValue(P("b.vi"), kKXIN), reinterpret_cast<int32>(b));
  EXPECT_EQ(LinkPublicValue(P("b.vi"), kKXCC), 0);
  EXPECT_EQ(LinkGetExternTarget(P("a.vi"), kKXIN, 60, kKXIN), reinterpret_cast<int32>(b));
  EXPECT_NE(HeapWindow(FP(b)), nullptr);
  ASSERT_EQ(Saw().errors.size(), 1u);
  EXPECT_EQ(Saw().errors[0], "\"b.vi\" could not be loaded again: its file no longer holds the same kind of VI.");
  EXPECT_EQ(ListNames(), (Names{"b.vi", "a.vi"}));
  (void)a;
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(Closing, RevertRefusesWhatCannotBeRevertedAndAsksFirst) {
  WriteVI("v.vi");
  InstrHandle v = Load("v.vi");
  // Running: a beep and 1.
  Rec(v)->execState = viActive;
  const int beeps = kxplat::BeepCount();
  EXPECT_EQ(VIRevert(v, 0), 1);
  EXPECT_EQ(kxplat::BeepCount(), beeps + 1);
  Rec(v)->execState = viIdle;
  // The user says no: 43 and nothing changes.
  Saw().confirm = 0;
  EXPECT_EQ(VIRevert(v, 1), 43);
  EXPECT_EQ(Loaded("v.vi"), v);
  // A member of a library that is not there: the library's error.
  Saw().confirm = 1;
  FDisposePath(Rec(v)->viPath);
  Rec(v)->viPath = nullptr;
  EXPECT_EQ(VIRevert(v, 0), 1);
  Rec(v)->viPath = rsctest::EnginePath(File("none.kxa/v.vi"));
  EXPECT_NE(VIRevert(v, 0), 0);
  ASSERT_EQ(Saw().errors.size(), 1u);
  EXPECT_NE(Saw().errors[0].find("none.kxa"), std::string::npos) << Saw().errors[0];
  EXPECT_EQ(Loaded("v.vi"), v);
  EXPECT_EQ(Asserts(), 0);
}

// ---- The application's user events ----

TEST_F(Closing, TheVIManagersUserEventsPurgeAndRevertByPath) {
  WriteVI("b.vi");
  WriteVI("a.vi", {"b.vi"});
  Write(VIBuilder("b.vi").Panel().Diagram().Types().Priority(2), "new/b.vi");
  InstallVIManagerWiring();
  auto *handler = VIManagerUserEvent;  // what the application event handler calls
  InstrHandle a = Load("a.vi");
  InstrHandle b = Loaded("b.vi");
  OpenPanel(a);
  // -2/4 with b's path: b is reverted.
  fs::copy_file(File("new/b.vi"), File("b.vi"), fs::copy_options::overwrite_existing);
  WEvent e{};
  e.kind = weUserEventNeg;
  e.data[0] = kUERevertVI;
  e.data[1] = reinterpret_cast<int32>(EP("b.vi"));
  handler(&e);
  InstrHandle fresh = Loaded("b.vi");
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, b);
  EXPECT_EQ(Rec(fresh)->priority, 2);
  // -2/0, the wake-up: nothing is purged while a's panel is open, all after.
  e.data[0] = kUEVIMgrWakeUp;
  e.data[1] = 0;
  handler(&e);
  EXPECT_EQ(ListNames(), (Names{"b.vi", "a.vi"}));
  CloseHeapWindow(FP(a));
  handler(&e);
  EXPECT_EQ(ListNames(), Names{});
  AppNeighbourHooks() = AppNeighbours{};
  SaveNeighbourHooks() = SaveNeighbours{};
  MassCompileHooks() = MassCompileNeighbours{};
  EXPECT_EQ(Asserts(), 0);
}

}  // namespace

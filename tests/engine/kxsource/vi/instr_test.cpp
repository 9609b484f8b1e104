// The VI manager and the patch procedures on real VIs, heaps and data
// spaces: new VIs with their names, heaps, publics, list entry and windows
// on the headless window server; the order of the loaded-VI list; staggered
// placement; the names of VIs running without a window; the words each link
// class writes; recursion, connector panes, reentrant clones, code-module
// unloading; and disposal that leaves the zones as they were.
#include <atomic>
#include <fstream>
#include <iterator>

#include "bigendian.h"
#include "devpump.h"
#include "exec/exectest.h"
#include "execneighbours.h"
#include "ia32asm.h"
#include "mgextcode.h"
#include "mgrsrc.h"
#include "kxappinit.h"
#include "kxappneighbours.h"
#include "kxappmenus.h"
#include "kxclose.h"
#include "kxneighbours.h"
#include "kxsettings.h"
#include "failurelog.h"
#include "listmenu.h"
#include "kxclasses.h"
#include "kxcode.h"
#include "kxvidatalog.h"
#include "kxload.h"
#include "kxmain.h"
#include "kxpasswd.h"
#include "kxsave.h"
#include "kxtypemgr.h"
#include "mgfile.h"
#include "mgimage.h"
#include "kxfixlinks.h"
#include "kxobjquery.h"
#include "kxrunctl.h"
#include "kxunitacc.h"
#include "linkfixture.h"
#include "loopstate.h"
#include "module.h"
#include "windrec.h"
#include "winmain.h"
#include "wport.h"
#include "wtimer.h"
#include "winneighbours.h"
#include "winserver.h"

using namespace linktest;

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new ManagersEnv);

int32 RecordEvent(WEvent *, int32) { return 0; }

std::string Name(InstrHandle vi) { return S(Rec(vi)->name); }
OHeap FP(InstrHandle vi) { return reinterpret_cast<OHeap>(Rec(vi)->fpHeap); }
OHeap BD(InstrHandle vi) { return reinterpret_cast<OHeap>(Rec(vi)->bdHeap); }

std::vector<std::pair<InstrHandle, uInt32>> &DocMods() {
  static std::vector<std::pair<InstrHandle, uInt32>> d;
  return d;
}

// The linker, the window server and the event queue, the main resource file
// of the build as the main resource chain, the VI manager's counters fresh.
class VIManager : public LinkerTest {
 protected:
  static void SetUpTestSuite() {
    static bool opened = [] {
      if (InitResourceManager() != 0) return false;
      std::ifstream in(KX_MAIN_RSC, std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      UHandle image = AZNewHandle(int32(bytes.size()));
      std::memcpy(*image, bytes.data(), bytes.size());
      if (OpenEngineResImage(image) != 0) return false;
      // The engine's key names (list 11400) stay loaded once the engine has
      // read them: read them before any test counts the zones.
      uInt8 name[256];
      GetMainResString(11400, 1, name);
      return true;
    }();
    ASSERT_TRUE(opened);
  }
  void SetUp() override {
    kxplat::ResetWindowServer();
    WinNeighbourHooks() = WinNeighbours{};
    ASSERT_EQ(WEventQueueCreate(1), 0);
    ASSERT_EQ(kx::StartMainLoopWaker(), 0);
    const Rect empty{};
    gAppWind = WCreate(kWEventHandler, nullptr, RecordEvent, &empty, 0, false, 0);
    gWindowManager = WCreate(kWEventHandler, nullptr, WManagerEventProc, &empty, 0, false, 0);
    WOpenEvents(true);
    kx::gWM = kx::WindowManagerState{};
    gAppInactive = 0;
    ASSERT_TRUE(WRegisterWindowClasses(0));
    gFrameWindow = kxplat::CreateWindowExA(0, "KXFrame", "Kestrix", kxplat::WS_VISIBLE | kxplat::WS_DLGFRAME, -10000,
                                           -10000, 10, 10, 0, 0, 0, nullptr);
    ASSERT_NE(gFrameWindow, 0u);
    ASSERT_EQ(WInitPorts(), 0);
    ASSERT_EQ(WInitTimerList(), 0);
    // A VI with windows made and disposed once: what the window layer keeps
    // after its first windows is not counted against the test.
    ASSERT_EQ(InitLinker(), 0);
    InstrHandle warm = NewVI(0);
    ASSERT_NE(warm, nullptr);
    CloseAndDispose(warm);
    // The string lists read later stay loaded by the resource manager (11501:
    // the prompt of a search for a subVI that is nowhere).
    uInt8 text[256];
    for (int32 list : {11300, 12100, 14545, 11501}) GetMainResString(list, 3, text);
    ExitLinker();
    LinkerTest::SetUp();
    ResetUntitledCounters();
    ResetStaggering();
    ExecNeighboursOf() = ExecNeighbours{};
    VIManagerHooks() = VIManagerNeighbours{};
    // A screen whose work area is 1024 by 768 above the task bar.
    kxplat::SetMonitors({kxplat::MonitorDesc{kxplat::RECT{0, 0, 1024, 768 + kxplat::kTaskBarHeight}, 32}});
    DocMods().clear();
    ObjEditHooks().viDocMod = [](UHandle vi, uInt32 code) { DocMods().push_back({vi, code}); };
  }
  void TearDown() override {
    kxplat::SetMonitors({});
    RunningHiddenVIList(nullptr, 0);
    ObjEditHooks() = ObjEditNeighbours{};
    DrainEvents();
    LinkerTest::TearDown();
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
  // Queued events: the window manager's are served, the rest counted.
  int32 DrainEvents(int32 subKind = -1) {
    WEvent e;
    int32 n = 0;
    while (WTakeAnyQueuedEvent(&e)) {
      if (e.kind == weFinishDestroy) WManagerEventProc(&e, 0);
      if (e.kind == weUserEventNeg && (subKind < 0 || e.data[0] == subKind)) ++n;
    }
    return n;
  }
  void CloseAndDispose(InstrHandle vi) {
    for (OHeap h : {BD(vi), FP(vi)})
      if (h) CloseHeapWindow(h);
    DrainEvents();
    DisposeVI(vi, 1);
  }
};

// ---- New VIs ----

TEST_F(VIManager, NewVIsAreNumberedPastNamesInUseWithHeapsPublicsAndWindows) {
  InstrHandle taken = NewVICore(P("UNTITLED 2"), kVITypeNormal);
  ASSERT_NE(taken, nullptr);
  InstrHandle a = NewVI(0), b = NewVI(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Name(a), "Untitled 1");
  EXPECT_EQ(Name(b), "Untitled 3");
  for (InstrHandle vi : {a, b}) {
    ASSERT_NE(FP(vi), nullptr);
    ASSERT_NE(BD(vi), nullptr);
    P n(Name(vi));
    EXPECT_EQ(LinkPublicValue(n, kKXIN), reinterpret_cast<int32>(vi));
    EXPECT_EQ(LinkPublicValue(n, kFPHP), reinterpret_cast<int32>(FP(vi)));
    EXPECT_EQ(LinkPublicValue(n, kBDHP), reinterpret_cast<int32>(BD(vi)));
    EXPECT_TRUE(IsVIInList(vi));
    EXPECT_EQ(OHeapObjClass(FP(vi), kx::OHeapWord(FP(vi), OHeapRoot(FP(vi)))), kClassFrontPanel);
    EXPECT_EQ(OHeapObjClass(BD(vi), kx::OHeapWord(BD(vi), OHeapRoot(BD(vi)))), kClassDiagram);
    EXPECT_EQ(Rec(vi)->rtMenuMode, 4u);
  }
  // Windows on the window server: the diagram made first, then the panel.
  Wind pw = HeapWindow(FP(a)), dw = HeapWindow(BD(a));
  ASSERT_NE(pw, nullptr);
  ASSERT_NE(dw, nullptr);
  std::vector<Wind> order;
  for (Wind w = WGetFirstWindow(0); w; w = WGetNextWindow(w))
    if (w == pw || w == dw) order.push_back(w);
  // The list is newest first.
  EXPECT_EQ(order, (std::vector<Wind>{pw, dw}));
  uInt8 title[256];
  WGetTitle(pw, title);
  EXPECT_EQ(S(title), "Untitled 1");
  WGetTitle(dw, title);
  EXPECT_EQ(S(title).rfind("Untitled 1", 0), 0u);
  EXPECT_NE(S(title), "Untitled 1");
  // The list keeps creation order for VIs without calls: newest first.
  EXPECT_EQ(FirstVIInList(), b);
  for (InstrHandle vi : {a, b}) CloseAndDispose(vi);
  DisposeVI(taken, 1);
  EXPECT_EQ(FirstVIInList(), nullptr);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(VIManager, IconsFollowTheKindAndTheCounter) {
  struct Row {
    int32 kind, n, icon;
  };
  const Row rows[] = {{kVITypeNormal, 0, 5501},      {kVITypeNormal, 3, 5504},      {kVITypeNormal, 10, 5511},
                      {kVITypeNormal, 40, 5511},     {kVITypeHolder, 0, 5468},      {kVITypeInDiagram, 1, 5522},
                      {kVITypeInDiagram, 12, 5531},  {kVITypeControl, 2, 5513},     {kVITypeControl, 20, 5521},
                      {kVITypeProxyCaller, 0, 5532}, {kVITypeProxy, 5, 5533},       {kVITypeDialog, 0, 5500},
                      {kVITypeProbe, 7, 5500},       {kVITypeHierarchy, 0, 5500},   {7, 3, 5500},
                      {kVITypeNormal, -1, 0},        {kVITypeHolder, -1, 0}};
  for (const Row &r : rows) EXPECT_EQ(VIKindIconID(r.kind, r.n), r.icon) << r.kind << " " << r.n;
}

// An ordinary VI has its datalog, retrieval and password records, its icon
// from the main resource file and its type list; all of it goes with it.
TEST_F(VIManager, AnOrdinaryVIHasItsRecordsIconAndTypeList) {
  IInitImageMgr(350);
  ASSERT_EQ(TMInit(), 0);
  InstrHandle warm = NewVI(1);
  DisposeVI(warm, 1);
  MemCensus before = MemCensus::Take();
  InstrHandle vi = NewVI(1);
  ASSERT_NE(vi, nullptr);
  InstrRec *r = Rec(vi);
  ASSERT_NE(r->retrieve, nullptr);
  EXPECT_EQ(DSGetHandleSize(r->retrieve), 22);
  ASSERT_NE(r->dataLog, nullptr);
  const auto *dl = reinterpret_cast<const DataLogRec *>(*r->dataLog);
  EXPECT_TRUE(FIsAPathOrNotAPath(dl->logPath));
  EXPECT_FALSE(FIsAPath(dl->logPath));
  ASSERT_NE(dl->fptd, nullptr);
  EXPECT_EQ(AZGetHandleSize(dl->fptd), 4);
  EXPECT_NE(dl->fpData, nullptr);
  EXPECT_NE(dl->conPaneMap, nullptr);
  EXPECT_NE(r->passwordRec, nullptr);
  EXPECT_FALSE(VIHasPassword(vi));
  // "Untitled 2": the icon of the second untitled VI.
  EXPECT_EQ(Name(vi), "Untitled 2 (running)");
  ASSERT_NE(Rec(vi)->icon, 0u);
  EXPECT_EQ(IGetKind(Rec(vi)->icon), kIconGroupImage);
  EXPECT_TRUE(TMIsVIRegistered(vi));
  // A VI made inside a diagram has no datalog; each heap's window gets its
  // menu bar chosen; a stub data space is shown to the profiler.
  static std::vector<OHeap> menus;
  static std::vector<UHandle> profiled;
  menus.clear();
  profiled.clear();
  VIManagerHooks().selectMenuBar = [](OHeap heap) { menus.push_back(heap); };
  VIManagerHooks().profileAddDS = [](UHandle dsh) { profiled.push_back(dsh); };
  InstrHandle inDiagram = NewVICore(P("Inside"), kVITypeInDiagram, 0);
  ASSERT_NE(inDiagram, nullptr);
  EXPECT_EQ(Rec(inDiagram)->dataLog, nullptr);
  EXPECT_EQ(Rec(inDiagram)->retrieve, nullptr);
  EXPECT_EQ(Rec(inDiagram)->passwordRec, nullptr);
  EXPECT_NE(Rec(inDiagram)->icon, 0u);
  EXPECT_EQ(menus, (std::vector<OHeap>{FP(inDiagram), BD(inDiagram)}));
  EXPECT_TRUE(profiled.empty());
  InstrHandle holder = NewVICore(P("Held"), kVITypeHolder, 0);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(profiled, (std::vector<UHandle>{Rec(holder)->ds}));
  DisposeVI(holder, 1);
  DisposeVI(inDiagram, 1);
  DisposeVI(vi, 1);
  EXPECT_TRUE(MemCensus::Take() == before);
  EXPECT_EQ(Asserts(), 0);
  TMExit();
  ICloseImageMgr();
}

// A document that runs: without a panel window its name is listed as
// running hidden until it finishes; with one and flag 16 its window is
// asked to close then; flag 2 prints the panel instead of running.
TEST_F(VIManager, OpenedDocumentsRegisterWhatHappensWhenTheyFinish) {
  InstrHandle made = NewVICore(P("Doc.vi"), kVITypeNormal);
  ASSERT_NE(made, nullptr);
  // The VI is busy, so the run command itself only refuses.
  Rec(made)->execState = viActive;
  // The user picks a document of the VI's name: the loader finds the VI in
  // memory.
  static std::string picked;
  picked = "Doc.vi";
  AppNeighbourHooks().promptForFile = [](Path, Path chosen) -> Bool32 {
    Path p = FMakePath(nullptr, kRelPath, P("docs").s, P(picked).s, nullptr);
    const MgErr err = FPathCpy(chosen, p);
    FDisposePath(p);
    return err == mgNoErr;
  };
  struct Reg {
    std::string name;
    MgErr (*proc)(int32);
    int32 value, mode;
  };
  static std::vector<Reg> regs;
  regs.clear();
  VIManagerHooks().extRTSetCleanupProc = [](ConstPStr n, MgErr (*proc)(int32), int32 value, int32 mode) -> MgErr {
    regs.push_back({S(n), proc, value, mode});
    return mgNoErr;
  };
  static int printed;
  printed = 0;
  VIManagerHooks().printVIPanel = [](InstrHandle) { ++printed; };

  EXPECT_EQ(OpenVIDocument(nullptr, 8), 0);
  EXPECT_EQ(RunningHiddenCount(P("Doc.vi")), 1);
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].name, "Doc.vi");
  EXPECT_EQ(regs[0].mode, 2);
  EXPECT_EQ(regs[0].proc, &ForgetHiddenRunOfVI);
  DrainEvents();
  EXPECT_EQ(regs[0].proc(regs[0].value), 0);  // the VI finished
  EXPECT_EQ(RunningHiddenCount(P("Doc.vi")), 0);
  EXPECT_EQ(DrainEvents(kVIMgrUEWakeUp), 1);

  ASSERT_TRUE(OpenFrontPanel(made));
  Wind w = HeapWindow(FP(made));
  regs.clear();
  EXPECT_EQ(OpenVIDocument(nullptr, 8), 0);
  EXPECT_TRUE(regs.empty());  // a window without flag 16 stays
  EXPECT_EQ(OpenVIDocument(nullptr, 8 | 16), 0);
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].proc, &CloseWindowAfterRun);
  EXPECT_EQ(regs[0].value, reinterpret_cast<int32>(w));
  DrainEvents();
  EXPECT_EQ(regs[0].proc(regs[0].value), 0);
  int closeRequests = 0;
  WEvent e;
  while (WTakeAnyQueuedEvent(&e))
    if (e.kind == weCloseRequest && e.window == w) ++closeRequests;
  EXPECT_EQ(closeRequests, 1);
  EXPECT_EQ(RunningHiddenCount(P("Doc.vi")), 0);

  regs.clear();
  EXPECT_EQ(OpenVIDocument(nullptr, 2), 0);
  EXPECT_TRUE(regs.empty());
  EXPECT_EQ(printed, 1);
  CloseAndDispose(made);

  // A custom control whose panel is open goes to the control editor and
  // does not run.
  static std::vector<InstrHandle> edited;
  edited.clear();
  const CloseNeighbours savedClose = CloseNeighbourHooks();
  CloseNeighbourHooks().ctlEditOpenVI = [](InstrHandle vi) { edited.push_back(vi); };
  made = NewVICore(P("Knob.ctl"), kVITypeControl);
  picked = "Knob.ctl";
  ASSERT_TRUE(OpenFrontPanel(made));
  regs.clear();
  EXPECT_EQ(OpenVIDocument(nullptr, 8), 0);
  EXPECT_EQ(edited, std::vector<InstrHandle>{made});
  EXPECT_TRUE(regs.empty());
  CloseNeighbourHooks() = savedClose;
  AppNeighbourHooks() = AppNeighbours{};
  CloseAndDispose(made);
  SetTopVIFolder(nullptr);
}

TEST_F(VIManager, DisposeVIGivesBothZonesBackWhatNewVITook) {
  // One VI first, so that the tables that grow once have grown.
  InstrHandle warm = NewVI(0);
  CloseAndDispose(warm);
  MemStatRec ds0{}, az0{};
  DSMemStats(&ds0);
  AZMemStats(&az0);
  MemCensus before = MemCensus::Take();
  InstrHandle vi = NewVI(0);
  ASSERT_NE(vi, nullptr);
  MemStatRec ds1{}, az1{};
  DSMemStats(&ds1);
  AZMemStats(&az1);
  EXPECT_GT(az1.totAllocSize, az0.totAllocSize);
  CloseAndDispose(vi);
  MemStatRec ds2{}, az2{};
  DSMemStats(&ds2);
  AZMemStats(&az2);
  EXPECT_TRUE(MemCensus::Take() == before);
  EXPECT_EQ(ds2.totAllocSize, ds0.totAllocSize);
  EXPECT_EQ(az2.totAllocSize, az0.totAllocSize);
  EXPECT_EQ(ds2.nUnlockedHdls + ds2.nLockedHdls, ds0.nUnlockedHdls + ds0.nLockedHdls);
  EXPECT_EQ(az2.nUnlockedHdls + az2.nLockedHdls, az0.nUnlockedHdls + az0.nLockedHdls);
  EXPECT_EQ(az2.nPointers, az0.nPointers);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(VIManager, HolderVIsAreMadeOnceAndGoWithoutTrace) {
  // The hierarchy VI's help is the main help file; the clipboard VI takes
  // the system clipboard's picture.
  static int imports;
  imports = 0;
  VIManagerHooks().mainHelpPath = [](Path out) -> MgErr {
    static const char kText[] = "C:\\help\\kestrix.hlp";
    return FTextToPath(reinterpret_cast<const uint8 *>(kText), int32(sizeof kText - 1), &out);
  };
  VIManagerHooks().importClipImage = [](int32 choice) { imports += choice == 1; };
  CreateHolderVIs();
  InstrHandle clip = HolderVI(0), second = HolderVI(1), hier = HolderVI(2);
  ASSERT_NE(clip, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(hier, nullptr);
  EXPECT_EQ(Name(clip), "Clipboard");
  EXPECT_EQ(Name(second), "Holder");
  EXPECT_EQ(Name(hier), "Hierarchy");
  EXPECT_EQ(Rec(clip)->viType, kVITypeHolder);
  EXPECT_EQ(Rec(hier)->viType, kVITypeHierarchy);
  ASSERT_NE(Rec(hier)->helpPath, nullptr);
  uInt8 name[256];
  FNamePtr(Rec(hier)->helpPath, name);
  EXPECT_EQ(S(name), "kestrix.hlp");
  EXPECT_EQ(imports, 1);
  EXPECT_NE(Rec(clip)->flags & kVIFlagLocked, 0u);
  EXPECT_NE(Rec(clip)->state & kVIStateRunMode, 0u);
  // Holders are never in the list, but their stub data spaces are ready.
  EXPECT_FALSE(IsVIInList(clip));
  EXPECT_FALSE(IsVIInList(hier));
  EXPECT_EQ(DSOf(Rec(clip)->ds)->verifier, kDataSpaceTag);
  EXPECT_EQ(DSOf(Rec(clip)->ds)->dsSize, kDataSpaceHeaderSize);
  // A subVI used by the clipboard VI counts as referenced.
  InstrHandle used = NewVICore(P("Pasted.vi"), kVITypeNormal);
  AddExtern(reinterpret_cast<int32>(clip), -1, P("Clipboard"), kKXIN, P("Pasted.vi"), nullptr, kKXIN, nullptr, nullptr);
  EXPECT_TRUE(LinkIsVIReferenced(used));
  CreateHolderVIs();
  EXPECT_EQ(HolderVI(0), clip);
  DisposeClipboardVI();
  EXPECT_EQ(HolderVI(0), nullptr);
  EXPECT_FALSE(LinkIsVIReferenced(used));
  DisposeVI(used, 1);
  DisposeHolderVIs();
  EXPECT_EQ(Asserts(), 0);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::ManagerError), 0);
  EXPECT_EQ(LinkFreeCount(), LinkRecCapacity() - 1);
}

// ---- The loaded-VI list ----

struct Graph {
  const char *name;
  std::vector<std::pair<int, int>> calls;  // caller, callee
  std::vector<int> insertion;
};

class ListOrder : public VIManager, public testing::WithParamInterface<Graph> {};

TEST_P(ListOrder, EveryVIStandsAfterItsCallees) {
  const Graph &g = GetParam();
  int n = 0;
  for (int i : g.insertion) n = std::max(n, i + 1);
  std::vector<InstrHandle> vis;
  for (int i = 0; i < n; ++i) {
    InstrHandle vi = AZNewHClr(kInstrRecSizeBytes);
    Rec(vi)->name[0] = 1;
    Rec(vi)->name[1] = uInt8('A' + i);
    vis.push_back(vi);
  }
  for (auto [caller, callee] : g.calls) {
    ASSERT_EQ(VIListAdd(&Rec(vis[caller])->callees, vis[callee]), 0);
    ASSERT_EQ(VIListAdd(&Rec(vis[callee])->callers, vis[caller]), 0);
  }
  for (int i : g.insertion) InsertVIInList(vis[i]);
  std::vector<InstrHandle> list;
  for (InstrHandle v = FirstVIInList(); v; v = NextVIInList(v)) list.push_back(v);
  ASSERT_EQ(list.size(), vis.size());
  auto pos = [&](InstrHandle v) { return std::find(list.begin(), list.end(), v) - list.begin(); };
  for (auto [caller, callee] : g.calls)
    EXPECT_GT(pos(vis[caller]), pos(vis[callee])) << g.name << ": " << char('A' + caller) << " calls "
                                                  << char('A' + callee);
  InsertVIInList(vis[0]);
  EXPECT_EQ(Asserts(), 1);
  for (InstrHandle v : vis) {
    RemoveVIFromList(v);
    for (UHandle h : {Rec(v)->callers, Rec(v)->callees})
      if (h) DSDisposeHandle(h);
    AZDisposeHandle(v);
  }
  EXPECT_EQ(FirstVIInList(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, ListOrder,
    testing::Values(Graph{"chain, callees first", {{0, 1}, {1, 2}}, {2, 1, 0}},
                    Graph{"chain, callers first", {{0, 1}, {1, 2}}, {0, 1, 2}},
                    Graph{"chain, middle first", {{0, 1}, {1, 2}}, {1, 0, 2}},
                    Graph{"diamond", {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, {0, 3, 1, 2}},
                    Graph{"two callers of one", {{0, 2}, {1, 2}, {3, 0}}, {3, 0, 1, 2}},
                    Graph{"unrelated and deep", {{4, 3}, {3, 2}, {2, 1}, {1, 0}}, {4, 2, 0, 3, 1}}),
    [](const testing::TestParamInfo<Graph> &i) {
      std::string s = i.param.name;
      for (char &c : s)
        if (!std::isalnum(uInt8(c))) c = '_';
      return s;
    });

// ---- Placement ----

TEST_F(VIManager, StaggeringWalksTenPositionsOfTheWorkAreaAndStartsAgain) {
  Rect frame;
  VIWindowFrame(&frame);
  Rect first, r;
  NextStaggeredRect(&first);
  // The work area less the frame, inset by 2, its top moved down by 130.
  EXPECT_EQ(first.top, frame.top + 2 + 130);
  EXPECT_EQ(first.left, frame.left + 2);
  EXPECT_EQ(first.bottom - first.top, 300);
  EXPECT_EQ(first.right - first.left, 400);
  const int32 freeW = (1024 - frame.right - 2) - (frame.left + 2) - 400;
  const int32 freeH = (768 - frame.bottom - 2) - (frame.top + 2 + 130) - 300;
  const int32 n = std::min({freeW / 10 + 1, freeH / 30 + 1, 10});
  ASSERT_GT(n, 1);
  for (int32 k = 1; k < n; ++k) {
    NextStaggeredRect(&r);
    EXPECT_EQ(r.left, first.left + k * (freeW / (n - 1)));
    EXPECT_EQ(r.top, first.top + k * (freeH / (n - 1)));
  }
  NextStaggeredRect(&r);
  EXPECT_EQ(r.top, first.top);
  EXPECT_EQ(r.left, first.left);
  NextStaggeredRect(&r);
  EXPECT_NE(r.top, first.top);
  // The list emptying starts placement again at the first position.
  InstrHandle vi = NewVICore(P("Placed.vi"), kVITypeNormal);
  DisposeVI(vi, 1);
  NextStaggeredRect(&r);
  EXPECT_EQ(r.top, first.top);
}

TEST_F(VIManager, RectanglesOffTheScreenArePinnedBackOntoIt) {
  Rect frame;
  VIWindowFrame(&frame);
  struct Row {
    Rect in;
    int16 top, left;
  } rows[] = {
      {{100, 100, 200, 300}, 100, 100},  // inside: unchanged
      {{-500, -500, -400, -300}, int16(4 + frame.top), int16(4 + frame.left)},
      {{2000, 3000, 2100, 3200}, int16(768 - 64 + frame.top), int16(1024 - 64 + frame.left)},
  };
  for (const Row &row : rows) {
    Rect r = row.in;
    PinWindowRectToScreen(&r);
    EXPECT_EQ(r.top, row.top);
    EXPECT_EQ(r.left, row.left);
    EXPECT_EQ(r.bottom - r.top, row.in.bottom - row.in.top);
    EXPECT_EQ(r.right - r.left, row.in.right - row.in.left);
  }
}

// ---- VIs running without a window ----

TEST_F(VIManager, AHiddenNameListedTwiceStaysUntilRemovedTwice) {
  DrainEvents();
  EXPECT_EQ(RunningHiddenVIList(P("Runner.vi"), 1), 0);
  EXPECT_EQ(RunningHiddenVIList(P("RUNNER.VI"), 1), 0);
  EXPECT_EQ(RunningHiddenCount(P("runner.vi")), 2);
  EXPECT_EQ(RunningHiddenVIList(P("Runner.vi"), 0), 0);
  EXPECT_FALSE(VINameNotListed(P("Runner.vi")));
  EXPECT_EQ(DrainEvents(kVIMgrUEWakeUp), 0);
  EXPECT_EQ(RunningHiddenVIList(P("Runner.vi"), 0), 0);
  EXPECT_TRUE(VINameNotListed(P("Runner.vi")));
  EXPECT_EQ(DrainEvents(kVIMgrUEWakeUp), 1);
  // Emptying the whole list wakes the manager only when names were listed.
  RunningHiddenVIList(nullptr, 0);
  EXPECT_EQ(DrainEvents(kVIMgrUEWakeUp), 0);
  RunningHiddenVIList(P("a"), 1);
  RunningHiddenVIList(P("b"), 1);
  RunningHiddenVIList(nullptr, 0);
  EXPECT_EQ(DrainEvents(kVIMgrUEWakeUp), 1);
  EXPECT_TRUE(VINameNotListed(nullptr));
}

TEST_F(VIManager, RunModeAndRunnability) {
  InstrHandle vi = NewVICore(P("Mode.vi"), kVITypeNormal);
  struct Row {
    uInt32 flags, state, exec;
    int32 lock, runnable;
  } rows[] = {
      {0, 0, viIdle, 0, 0},          {kVIFlagNoDiagram, 0, viIdle, 0, 2}, {0, 0x400000, viIdle, 0, 2},
      {0, 0x800, viIdle, 0, 2},      {0, 0, viRunning, 0, 2},             {0, 0, viBad, 0, 0},
      {0, 0, viIdle, 1, 1},          {0, 0, viIdle, 2, 2},
  };
  static int32 lock = 0;
  VIManagerHooks().lockState = [](InstrHandle) { return lock; };
  for (const Row &r : rows) {
    Rec(vi)->flags = r.flags;
    Rec(vi)->state = r.state;
    Rec(vi)->execState = r.exec;
    lock = r.lock;
    EXPECT_EQ(VICheckRunnable(vi), r.runnable);
  }
  lock = 0;
  Rec(vi)->flags = 0;
  Rec(vi)->state = 0x800000;
  Rec(vi)->execState = viIdle;
  // With run mode locked by the settings (key 87) nothing changes.
  Settings().key[87] = 1;
  kx::ClearRaisedFailures();
  kx::SetDebugging(true);
  EXPECT_EQ(VISetRunMode(vi, 1), 0);
  kx::SetDebugging(false);
  Settings().key[87] = 0;
  EXPECT_EQ(Rec(vi)->state, 0x800000u);
  bool said = false;
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    said |= f.kind == kx::RaisedFailure::DebugLine && f.text.find("make sure it's in run mode") != std::string::npos;
  EXPECT_TRUE(said);
  EXPECT_EQ(VISetRunMode(vi, 0), 0);
  EXPECT_NE(Rec(vi)->state & kVIStateRunMode, 0u);
  EXPECT_EQ(Rec(vi)->state & 0x800000u, 0u);
  // A title set to the text it has reports no change and makes no undo
  // record; inside an edit transaction a change is backed up first.
  static int backups;
  backups = 0;
  VIManagerHooks().backupTitle = [](InstrHandle) -> MgErr {
    ++backups;
    return mgNoErr;
  };
  Bool32 changed = 0;
  EXPECT_EQ(VISetWindowTitle(vi, P("Shown"), &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(backups, 0);
  Rec(vi)->flags |= kVIFlagInTransaction;
  UHandle t = Rec(vi)->title;
  EXPECT_EQ(VISetWindowTitle(vi, P("Shown"), &changed), 0);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(Rec(vi)->title, t);
  EXPECT_EQ(backups, 0);
  EXPECT_EQ(VISetWindowTitle(vi, nullptr, &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(backups, 1);
  EXPECT_EQ(Rec(vi)->title, nullptr);
  Rec(vi)->flags &= ~kVIFlagInTransaction;
  DisposeVI(vi, 1);
}

// ---- The words the link classes write ----

// A code segment whose procedure slots are filled with a procedure that
// does nothing.
UHandle NothingCode() {
  kxtest::Ia32Asm a;
  auto init = a.NewLabel(), plain = a.NewLabel();
  a.Bind(init);
  for (int slot : {4, 5}) {
    a.LeaEaxLabel(plain);
    a.MovDsFromReg(20 + 4 * slot, kxtest::Ia32Asm::EAX);
  }
  a.XorEaxEax();
  a.Ret();
  a.Bind(plain);
  a.XorEaxEax();
  a.Ret();
  std::vector<uint8_t> code = a.Finish(init);
  UHandle cs = nullptr;
  EXPECT_EQ(NewCodeSegment(code.data(), int32(code.size()), &cs), 0);
  return cs;
}

int gUnloads = 0, gSelector = 0;
KXSBHeader *gModule = nullptr;
void CountUnload() {
  ++gUnloads;
  gSelector = gModule->moduleWords[1];
}

TEST_F(VIManager, PatchProceduresWriteTheirWordsIntoEachOwner) {
  InstrHandle vi = NewVICore(P("Owner.vi"), kVITypeNormal);
  InstrHandle sub = NewVICore(P("Sub.vi"), kVITypeNormal);
  OHeap bd = BD(vi);
  int32 subNode = NewOHeapObj(bd, 64, kClassSubVI);
  int32 cin = NewOHeapObj(bd, 64, kClassCodeInterfaceNode);
  int32 xnode = NewOHeapObj(bd, 72, kClassExternalFunctionNode);
  UHandle caller = NewBareDS(), target = NewBareDS();
  int32 idx = 0;
  LinkAddPublic(reinterpret_cast<int32>(caller), P("Owner.vi"), nullptr, kVIDS, nullptr, &idx);
  LinkAddPublic(reinterpret_cast<int32>(target), P("Sub.vi"), nullptr, kVIDS, nullptr, &idx);
  UHandle genh = AZNewHClr(4);
  LinkAddPublic(reinterpret_cast<int32>(genh), P("Table"), nullptr, kGENH, nullptr, &idx);
  UHandle func = AZNewHClr(sizeof(SharedFuncRec));
  reinterpret_cast<SharedFuncRec *>(*func)->address = reinterpret_cast<void *>(0x5150);
  UnitAccessRec *unit = AllocStdUnitAccessRec(0);
  reinterpret_cast<SharedFuncRec *>(*func)->unitAccess = unit;
  LinkAddPublic(reinterpret_cast<int32>(func), P("lib.so:f:C"), nullptr, kXFun, nullptr, &idx);
  auto *module = static_cast<KXSBHeader *>(kxplat::ExecAlloc(256));
  std::memset(module, 0, 256);
  module->version = 2;
  module->mainEntry = reinterpret_cast<void *>(&CountUnload);
  gModule = module;
  LinkAddPublic(reinterpret_cast<int32>(module), P("mod.ksb"), nullptr, kKXSB, nullptr, &idx);
  auto *user = static_cast<uInt8 *>(kxplat::ExecAlloc(128));
  std::memset(user, 0, 128);
  auto *userHdr = reinterpret_cast<KXSBHeader *>(user);
  userHdr->version = 2;
  LinkAddPublic(reinterpret_cast<int32>(user), P("user.ksb"), nullptr, kKXSB, nullptr, &idx);

  struct Row {
    int32 ownerValue;
    const char *ownerName;
    int32 ownerCode;
    int32 place;
    const char *target;
    int32 targetCode;
    bool accepted;
  };
  const int32 ds = reinterpret_cast<int32>(caller), code = reinterpret_cast<int32>(user);
  const int32 heap = reinterpret_cast<int32>(bd);
  Row rows[] = {
      {ds, "Owner.vi", kVIDS, 600, "Sub.vi", kVIDS, true},
      {ds, "Owner.vi", kVIDS, 176, "Sub.vi", kVIDS, true},
      {ds, "Owner.vi", kVIDS, 527, "Sub.vi", kVIDS, false},
      {ds, "Owner.vi", kVIDS, 604, "Table", kGENH, true},
      {ds, "Owner.vi", kVIDS, 176, "Table", kGENH, false},
      {ds, "Owner.vi", kVIDS, 608, "lib.so:f:C", kXFun, true},
      {ds, "Owner.vi", kVIDS, 616, "mod.ksb", kKXSB, true},
      {code, "user.ksb", kKXSB, 56, "mod.ksb", kKXSB, true},
      {code, "user.ksb", kKXSB, 55, "mod.ksb", kKXSB, false},
      {code, "user.ksb", kKXSB, 60, "Table", kGENH, true},
      {heap, "Owner.vi", kBDHP, subNode, "Sub.vi", kKXIN, true},
      {heap, "Owner.vi", kBDHP, cin, "mod.ksb", kKXSB, true},
      {heap, "Owner.vi", kBDHP, xnode, "lib.so:f:C", kXFun, true},
  };
  for (const Row &r : rows) {
    int before = Asserts();
    EXPECT_EQ(AddExtern(r.ownerValue, r.place, P(r.ownerName), r.ownerCode, P(r.target), nullptr, r.targetCode,
                        nullptr, nullptr),
              1);
    EXPECT_EQ(Asserts() - before, r.accepted ? 0 : 1) << r.target << " at " << r.place;
  }
  EXPECT_EQ(DSWordAt(caller, 600), reinterpret_cast<int32>(target));
  EXPECT_EQ(DSWordAt(caller, 176), reinterpret_cast<int32>(target));
  EXPECT_EQ(DSWordAt(caller, 527 - 3), 0);
  EXPECT_EQ(DSWordAt(caller, 604), reinterpret_cast<int32>(genh));
  EXPECT_EQ(DSWordAt(caller, 608), 0x5150);
  EXPECT_EQ(DSWordAt(caller, 612), reinterpret_cast<int32>(unit));
  EXPECT_EQ(DSWordAt(caller, 616), reinterpret_cast<int32>(module));
  EXPECT_EQ(*reinterpret_cast<int32 *>(user + 56), reinterpret_cast<int32>(&CountUnload));
  EXPECT_EQ(*reinterpret_cast<int32 *>(user + 60), reinterpret_cast<int32>(genh));
  EXPECT_EQ(ObjGetLinkedVI(bd, subNode), sub);
  EXPECT_EQ(CINGetCodeRef(bd, cin), reinterpret_cast<UHandle>(module));
  EXPECT_EQ(kx::OHeapWord(bd, xnode + 64), 0x5150);
  // The library function's public goes: its places are cleared, the node
  // is marked unlinked.
  gUnloads = 0;
  LinkRemovePublic(P("Sub.vi"), kVIDS);
  EXPECT_EQ(DSWordAt(caller, 600), 0);
  EXPECT_EQ(DSWordAt(caller, 176), 0);
  // A data space that must not be patched is left alone.
  DSOf(caller)->doNotPatch = 1;
  LinkAddPublic(reinterpret_cast<int32>(target), P("Sub.vi"), nullptr, kVIDS, nullptr, &idx);
  EXPECT_EQ(DSWordAt(caller, 600), 0);
  DSOf(caller)->doNotPatch = 0;
  LinkRemovePublic(P("Sub.vi"), kVIDS);
  // The module's places removed one by one: its unload message comes once,
  // with the last. (A refused place stays in the list until it is removed.)
  EXPECT_EQ(RemExtern(code, 56, P("user.ksb"), kKXSB, P("mod.ksb"), kKXSB), 0);
  EXPECT_EQ(RemExtern(code, 55, P("user.ksb"), kKXSB, P("mod.ksb"), kKXSB), 1);
  EXPECT_EQ(RemExtern(heap, cin, P("Owner.vi"), kBDHP, P("mod.ksb"), kKXSB), 1);
  EXPECT_EQ(gUnloads, 0);
  EXPECT_EQ(RemExtern(ds, 616, P("Owner.vi"), kVIDS, P("mod.ksb"), kKXSB), 1);
  EXPECT_EQ(gUnloads, 1);
  EXPECT_EQ(gSelector, 24);
  EXPECT_FALSE(LinkLookupPublic(P("mod.ksb"), kKXSB, &idx));
  EXPECT_EQ(DSWordAt(caller, 616), 0);
  // The last referrer of the function goes: the library's record goes too.
  EXPECT_EQ(RemExtern(heap, xnode, P("Owner.vi"), kBDHP, P("lib.so:f:C"), kXFun), 0 + 1);
  EXPECT_NE(kx::OHeapWord(bd, xnode) & kNodeFlagUnlinked, 0);
  EXPECT_EQ(RemExtern(ds, 608, P("Owner.vi"), kVIDS, P("lib.so:f:C"), kXFun), 1);
  EXPECT_FALSE(LinkLookupPublic(P("lib.so:f:C"), kXFun, &idx));
  LinkRemovePublic(P("user.ksb"), kKXSB);
  LinkRemovePublic(P("Table"), kGENH);  // disposes its handle
  LinkRemovePublic(P("Owner.vi"), kVIDS);
  DSDisposeHandle(caller);
  DSDisposeHandle(target);
  DisposeVI(vi, 1);
  DisposeVI(sub, 1);
  EXPECT_EQ(LinkFreeCount(), LinkRecCapacity() - 1);
}

TEST_F(VIManager, ARecursiveCallIsRefusedWithTheAlert) {
  InstrHandle a = NewVICore(P("A.vi"), kVITypeNormal), b = NewVICore(P("B.vi"), kVITypeNormal);
  // B calls A.
  EXPECT_EQ(AddExtern(reinterpret_cast<int32>(b), -1, P("B.vi"), kKXIN, P("A.vi"), nullptr, kKXIN, nullptr, nullptr), 1);
  EXPECT_EQ(VIListAt(Rec(a)->callers, 0), b);
  struct Row {
    const char *target;
    bool recursive;
  } rows[] = {{"A.vi", true}, {"b.VI", true}, {"Fresh.vi", false}};
  InstrHandle fresh = NewVICore(P("Fresh.vi"), kVITypeNormal);
  for (const Row &r : rows) {
    int32 node = NewOHeapObj(BD(a), 64, kClassSubVI);
    int alerts = Alerts();
    EXPECT_EQ(AddExtern(reinterpret_cast<int32>(BD(a)), node, P("A.vi"), kBDHP, P(r.target), nullptr, kKXIN, nullptr,
                        nullptr),
              1);
    EXPECT_EQ(Alerts() - alerts, r.recursive ? 1 : 0) << r.target;
    EXPECT_EQ((kx::OHeapWord(BD(a), node) & kNodeFlagRecursive) != 0, r.recursive);
    EXPECT_EQ(ObjGetLinkedVI(BD(a), node) == nullptr, r.recursive);
  }
  const std::string alert = kx::RaisedFailures().back().text;
  EXPECT_NE(alert.find("cannot call itself"), std::string::npos);
  EXPECT_NE(Rec(a)->state & 0x1000, 0u);  // marked for compilation
  DisposeVI(fresh, 1);
  DisposeVI(b, 1);
  DisposeVI(a, 1);
  EXPECT_EQ(LinkFreeCount(), LinkRecCapacity() - 1);
}

TEST_F(VIManager, AChangedConnectorPaneMarksTheCaller) {
  InstrHandle caller = NewVICore(P("Caller.vi"), kVITypeNormal);
  InstrHandle sub = NewVICore(P("Sub.vi"), kVITypeNormal);
  // What the caller recorded: a cluster of one 32-bit integer.
  const int16 recorded[5] = {10, 0x50, 1, 4, 0x03};
  EXPECT_EQ(AddExtern(reinterpret_cast<int32>(caller), -1, P("Caller.vi"), kKXIN, P("Sub.vi"), recorded, kKXIN,
                      nullptr, nullptr),
            1);
  EXPECT_NE(Rec(caller)->flags & kVIFlagBadSubVILink, 0u);
  ASSERT_FALSE(DocMods().empty());
  EXPECT_EQ(DocMods().back(), (std::pair<InstrHandle, uInt32>{caller, 0x10000040u}));
  // A matching pane leaves the caller alone.
  InstrHandle other = NewVICore(P("Other.vi"), kVITypeNormal);
  DocMods().clear();
  UHandle conn = Rec(sub)->connTM;
  std::vector<uInt8> pane(*conn, *conn + DSGetHandleSize(conn));
  EXPECT_EQ(AddExtern(reinterpret_cast<int32>(other), -1, P("Other.vi"), kKXIN, P("Sub.vi"), pane.data(), kKXIN,
                      nullptr, nullptr),
            1);
  EXPECT_EQ(Rec(other)->flags & kVIFlagBadSubVILink, 0u);
  EXPECT_TRUE(DocMods().empty());
  // The list keeps both callers behind the subVI.
  std::vector<InstrHandle> list;
  for (InstrHandle v = FirstVIInList(); v; v = NextVIInList(v)) list.push_back(v);
  auto pos = [&](InstrHandle v) { return std::find(list.begin(), list.end(), v) - list.begin(); };
  EXPECT_GT(pos(caller), pos(sub));
  EXPECT_GT(pos(other), pos(sub));
  EXPECT_TRUE(LinkIsVIReferenced(sub));
  EXPECT_FALSE(LinkIsVIReferenced(caller));
  DisposeVI(other, 1);
  DisposeVI(caller, 1);
  EXPECT_FALSE(LinkIsVIReferenced(sub));
  DisposeVI(sub, 1);
}

TEST_F(VIManager, EachCallSiteOfAReentrantSubVIGetsItsOwnClone) {
  InstrHandle sub = NewVICore(P("Reentrant.vi"), kVITypeNormal);
  ASSERT_EQ(NewStubDataSpace(sub), 0);
  VISyncExecFlags(Rec(sub)->ds);
  Rec(sub)->cs = NothingCode();
  ExecAttachCode(Rec(sub)->cs, DSOf(Rec(sub)->ds));
  ASSERT_EQ(ExecInitDSCodePtrs(DSOf(Rec(sub)->ds)), 0);
  UHandle shared = Rec(sub)->ds;
  int32 idx = 0;
  LinkAddPublic(reinterpret_cast<int32>(shared), P("Reentrant.vi"), nullptr, kVIDS, nullptr, &idx);
  UHandle caller = NewBareDS();
  LinkAddPublic(reinterpret_cast<int32>(caller), P("Top.vi"), nullptr, kVIDS, nullptr, &idx);
  for (int32 place : {600, 604})
    AddExtern(reinterpret_cast<int32>(caller), place, P("Top.vi"), kVIDS, P("Reentrant.vi"), nullptr, kVIDS, nullptr,
              nullptr);
  EXPECT_EQ(DSWordAt(caller, 600), reinterpret_cast<int32>(shared));
  MemCensus before = MemCensus::Take();
  LinkRelinkDataSpace(sub, 1);
  UHandle c1 = reinterpret_cast<UHandle>(DSWordAt(caller, 600)), c2 = reinterpret_cast<UHandle>(DSWordAt(caller, 604));
  EXPECT_NE(c1, shared);
  EXPECT_NE(c2, shared);
  EXPECT_NE(c1, c2);
  EXPECT_EQ(DSOf(c1)->owner, caller);
  EXPECT_EQ(DSOf(c1)->vi, sub);
  EXPECT_TRUE(VIOwnsDataSpace(sub, c1));
  EXPECT_TRUE(VIOwnsDataSpace(sub, c2));
  EXPECT_EQ(LinkListCount(LinkRecAt(idx - 0)->list), 0);  // the caller has no clones of its own
  // Removing one call site disposes only its clone.
  EXPECT_EQ(RemExtern(reinterpret_cast<int32>(caller), 600, P("Top.vi"), kVIDS, P("Reentrant.vi"), kVIDS), 0);
  EXPECT_FALSE(VIOwnsDataSpace(sub, c1));
  EXPECT_TRUE(VIOwnsDataSpace(sub, c2));
  AddExtern(reinterpret_cast<int32>(caller), 600, P("Top.vi"), kVIDS, P("Reentrant.vi"), nullptr, kVIDS, nullptr,
            nullptr);
  // Switching back: every site shares the one data space, the clones go.
  LinkRelinkDataSpace(sub, 0);
  EXPECT_EQ(DSWordAt(caller, 600), reinterpret_cast<int32>(shared));
  EXPECT_EQ(DSWordAt(caller, 604), reinterpret_cast<int32>(shared));
  EXPECT_EQ(DSOf(shared)->nextDS, nullptr);
  EXPECT_TRUE(MemCensus::Take() == before);
  LinkRemovePublic(P("Top.vi"), kVIDS);
  DSDisposeHandle(caller);
  DisposeVI(sub, 1);
  EXPECT_EQ(Asserts(), 0);
  EXPECT_EQ(LinkFreeCount(), LinkRecCapacity() - 1);
}

TEST_F(VIManager, RenamingCarriesPublicsAndReferrers) {
  InstrHandle sub = NewVICore(P("Old.vi"), kVITypeNormal);
  InstrHandle caller = NewVICore(P("Caller.vi"), kVITypeNormal);
  int32 node = NewOHeapObj(BD(caller), 64, kClassSubVI);
  AddExtern(reinterpret_cast<int32>(BD(caller)), node, P("Caller.vi"), kBDHP, P("Old.vi"), nullptr, kKXIN, nullptr,
            nullptr);
  // A caller that waits for the new name joins when the VI takes it.
  InstrHandle waiter = NewVICore(P("Waiter.vi"), kVITypeNormal);
  EXPECT_EQ(AddExtern(reinterpret_cast<int32>(waiter), -1, P("Waiter.vi"), kKXIN, P("New.vi"), nullptr, kKXIN,
                      nullptr, nullptr),
            0);
  LinkRenameVI(sub, P("New.vi"), nullptr, 1);
  EXPECT_EQ(Name(sub), "New.vi");
  EXPECT_EQ(LinkPublicValue(P("New.vi"), kKXIN), reinterpret_cast<int32>(sub));
  EXPECT_EQ(LinkPublicValue(P("new.vi"), kBDHP), reinterpret_cast<int32>(BD(sub)));
  EXPECT_EQ(LinkPublicValue(P("Old.vi"), kKXIN), 0);
  EXPECT_EQ(ObjGetLinkedVI(BD(caller), node), sub);
  EXPECT_TRUE(LinkHasExtern(P("Caller.vi"), kBDHP, P("NEW.vi"), kKXIN));
  EXPECT_EQ(VIListAt(Rec(sub)->callers, 0), waiter);
  EXPECT_FALSE(LinkNameExists(P("Old.vi")));
  // Letter case only: the name record's text changes in place.
  LinkRenameVI(sub, P("NEW.VI"), nullptr, 0);
  EXPECT_EQ(S(LinkNameText(LinkRecAt([&] {
                                       int32 i = 0;
                                       LinkLookupPublic(P("new.vi"), kKXIN, &i);
                                       return i;
                                     }())->name)),
            "NEW.VI");
  // Moving to a placeholder name unlinks every referrer.
  LinkMoveVI(sub, P("\xFF\xFF"));
  EXPECT_EQ(ObjGetLinkedVI(BD(caller), node), nullptr);
  LinkMoveVI(sub, P("New.vi"));
  EXPECT_EQ(ObjGetLinkedVI(BD(caller), node), sub);
  DisposeVI(waiter, 1);
  DisposeVI(caller, 1);
  DisposeVI(sub, 1);
  EXPECT_EQ(Asserts(), 0);
  EXPECT_EQ(LinkFreeCount(), LinkRecCapacity() - 1);
}


// ---- Compaction, queries, names ----

TEST_F(VIManager, CompactionRenumbersThePlacesAndNamesTheLinkerHolds) {
  InstrHandle vi = NewVICore(P("Packed.vi"), kVITypeNormal), sub = NewVICore(P("Leaf.vi"), kVITypeNormal);
  OHeap bd = BD(vi);
  std::vector<int32> gaps;
  for (int i = 0; i < 6; ++i) gaps.push_back(NewOHeapObj(bd, 200, kClassGenericObject));
  int32 node = NewOHeapObj(bd, 64, kClassSubVI);
  AddExtern(reinterpret_cast<int32>(bd), node, P("Packed.vi"), kBDHP, P("Leaf.vi"), nullptr, kKXIN, nullptr, nullptr);
  for (int32 g : gaps) DisposeOHeapObj(bd, g);
  CompactOHeap(bd, HeapCompactFixup);
  int32 e = 0;
  for (int32 i = 1; i < LinkRecCapacity(); ++i) {
    const LinkRec &r = *LinkRecAt(i);
    if (LinkInUse(r) && (r.flags & kLinkFlagExtern) && LinkRecAt(r.block)->block == reinterpret_cast<int32>(bd)) e = i;
  }
  ASSERT_NE(e, 0);
  int32 moved = LinkListEntry(LinkRecAt(e)->list, 0);
  EXPECT_LT(moved, node);
  EXPECT_EQ(OHeapObjClass(bd, moved), kClassSubVI);
  EXPECT_EQ(ObjGetLinkedVI(bd, moved), sub);
  // The name heap: names freed below the VI's names, then compacted.
  for (int i = 0; i < 20; ++i) {
    int32 off = 0;
    LinkInternName(P("spare" + std::to_string(i)), &off);
  }
  for (int i = 0; i < 20; i += 2) {
    int32 idx = 0;
    LinkLookupPublic(P("spare" + std::to_string(i)), kKXIN, &idx);  // frees the unused name
  }
  CompactOHeap(LinkNameHeap(), FixLOExtLinks);
  CompactOHeap(LinkListHeap(), FixLOExtLinks);
  EXPECT_EQ(LinkPublicValue(P("packed.vi"), kKXIN), reinterpret_cast<int32>(vi));
  EXPECT_EQ(LinkPublicValue(P("LEAF.vi"), kBDHP), reinterpret_cast<int32>(BD(sub)));
  EXPECT_TRUE(LinkHasExtern(P("Packed.vi"), kBDHP, P("leaf.vi"), kKXIN));
  EXPECT_EQ(LinkListEntry(LinkRecAt(e)->list, 0), moved);
  for (int i = 1; i < 20; i += 2) {
    int32 idx = 0;
    LinkLookupPublic(P("spare" + std::to_string(i)), kKXIN, &idx);
  }
  DisposeVI(vi, 1);
  DisposeVI(sub, 1);
  EXPECT_EQ(Asserts(), 0);
}

int32 CollectNode(OHeap heap, int32 node, void *out) {
  static_cast<std::vector<int32> *>(out)->push_back(node);
  return 0;
}

TEST_F(VIManager, QueriesOnExternsAndPublics) {
  InstrHandle top = NewVICore(P("Top.vi"), kVITypeNormal), sub = NewVICore(P("Sub.vi"), kVITypeNormal);
  OHeap bd = BD(top);
  int32 n1 = NewOHeapObj(bd, 64, kClassSubVI), n2 = NewOHeapObj(bd, 64, kClassSubVI);
  for (int32 n : {n1, n2})
    AddExtern(reinterpret_cast<int32>(bd), n, P("Top.vi"), kBDHP, P("Sub.vi"), nullptr, kKXIN, nullptr, nullptr);
  std::vector<int32> nodes;
  EXPECT_EQ(LinkForEachReferrer(sub, CollectNode, &nodes), 0);
  EXPECT_EQ(nodes, (std::vector<int32>{n1, n2}));
  EXPECT_EQ(LinkForEachReferrer(sub, [](OHeap, int32, void *) -> int32 { return 1; }, nullptr), 1);
  uInt8 name[256];
  EXPECT_TRUE(LinkGetExternName(P("top.vi"), kBDHP, n2, kKXIN, name));
  EXPECT_EQ(S(name), "Sub.vi");
  EXPECT_EQ(LinkGetExternTarget(P("Top.vi"), kBDHP, n1, kKXIN), reinterpret_cast<int32>(sub));
  EXPECT_FALSE(LinkGetExternName(P("Top.vi"), kBDHP, n1 + 4, kKXIN, name));
  // A waiting extern answers its recorded path; the descriptor it recorded.
  int32 n3 = NewOHeapObj(bd, 64, kClassSubVI);
  Path recorded = FMakePath(nullptr, kRelPath, P("lib").s, P("Gone.vi").s, nullptr);
  const int16 td[2] = {4, 0x08};
  AddExtern(reinterpret_cast<int32>(bd), n3, P("Top.vi"), kBDHP, P("Gone.vi"), td, kKXIN, nullptr, recorded);
  Path got = reinterpret_cast<Path>(LinkGetExternTarget(P("Top.vi"), kBDHP, n3, kKXIN));
  ASSERT_NE(got, nullptr);
  EXPECT_NE(got, recorded);
  EXPECT_EQ(FDepth(got), 2);
  const int16 *d = static_cast<const int16 *>(LinkGetExternDescr(P("Top.vi"), kBDHP, n3, kKXIN));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d[1], 0x08);
  FDisposePath(recorded);
  // A public's path: its file, else a relative path of its name.
  Path rel = LinkPublicPath(P("Sub.vi"), kKXIN);
  ASSERT_NE(rel, nullptr);
  int32 type = -1;
  FGetPathType(rel, &type);
  EXPECT_EQ(type, kRelPath);
  EXPECT_EQ(FDepth(rel), 1);
  FDisposePath(rel);
  EXPECT_EQ(LinkPublicPath(P("Nobody.vi"), kKXIN), nullptr);
  // A code module used from two VIs' diagrams is shared; from one it is not.
  auto *module = static_cast<KXSBHeader *>(kxplat::ExecAlloc(64));
  std::memset(module, 0, 64);
  module->version = 2;
  int32 idx = 0;
  LinkAddPublic(reinterpret_cast<int32>(module), P("shared.ksb"), nullptr, kKXSB, nullptr, &idx);
  int32 c1 = NewOHeapObj(bd, 64, kClassCodeInterfaceNode), c2 = NewOHeapObj(BD(sub), 64, kClassCodeInterfaceNode);
  AddExtern(reinterpret_cast<int32>(bd), c1, P("Top.vi"), kBDHP, P("shared.ksb"), nullptr, kKXSB, nullptr, nullptr);
  EXPECT_FALSE(LinkCodeModuleShared(bd, c1));
  AddExtern(reinterpret_cast<int32>(BD(sub)), c2, P("Sub.vi"), kBDHP, P("shared.ksb"), nullptr, kKXSB, nullptr,
            nullptr);
  EXPECT_TRUE(LinkCodeModuleShared(bd, c1));
  EXPECT_TRUE(LinkCodeModuleShared(BD(sub), c2));
  DisposeVI(top, 1);
  DisposeVI(sub, 1);  // the module's last referrer: it is unloaded with it
  EXPECT_FALSE(LinkLookupPublic(P("shared.ksb"), kKXSB, &idx));
  EXPECT_EQ(LinkFreeCount(), LinkRecCapacity() - 1);
}

TEST_F(VIManager, UntitledProbeAndTemplateNames) {
  uInt8 name[257];
  MakeUntitledVIName(kVITypeProbe, P("Wire"), name);
  EXPECT_EQ(S(name), "[1] Wire");
  EXPECT_EQ(name[name[0] + 1], 0);
  MakeUntitledVIName(kVITypeProbe, nullptr, name);
  EXPECT_EQ(S(name), "[2] Probe");
  MakeUntitledVIName(kVITypeInDiagram, nullptr, name);
  EXPECT_EQ(S(name), "SubVI 1");
  // Template copies without a path get numbered names with the extension
  // registered for their file type, and lose the mark.
  UHandle table = AZNewHClr(4 + 2 * int32(sizeof(RezExtEntry)));
  auto *t = reinterpret_cast<RezExtTable *>(*table);
  t->count = 2;
  t->entries[0].type = kx::FourCC("KXIN");
  std::memcpy(t->entries[0].ext, "vi", 2);
  t->entries[1].type = kx::FourCC("KXCC");
  std::memcpy(t->entries[1].ext, "kctl", 4);
  FSetResExt(reinterpret_cast<RezExtTableHandle>(table), nullptr);
  InstrHandle a = NewVICore(P("Report.vit"), kVITypeNormal), b = NewVICore(P("Panel.ctt"), kVITypeControl);
  InstrHandle taken = NewVICore(P("report 1.vi"), kVITypeNormal);
  Rec(a)->flags2 |= kVI2TemplateMask;
  Rec(b)->flags2 |= kVI2TemplateMask;
  EXPECT_TRUE(VIHasTemplateMark(a));
  ASSERT_TRUE(OpenFrontPanel(b));
  RenameTemplateVIs();
  EXPECT_EQ(Name(a), "Report 1-2.vi");
  EXPECT_EQ(Name(b), "Panel 1.kctl");
  uInt8 title[256], built[256];
  WGetTitle(HeapWindow(FP(b)), title);
  VIWindowTitle(b, 5, built);  // a custom control's panel
  EXPECT_EQ(S(title), S(built));
  EXPECT_EQ(S(title).rfind("Panel 1.kctl", 0), 0u);
  EXPECT_FALSE(VIHasTemplateMark(a));
  EXPECT_EQ(Rec(a)->docMods & 0x10000200u, 0x10000200u);
  EXPECT_EQ(LinkPublicValue(P("Report 1-2.vi"), kKXIN), reinterpret_cast<int32>(a));
  EXPECT_EQ(LinkPublicValue(P("Panel 1.kctl"), kKXCC), reinterpret_cast<int32>(b));
  // Before the extension tables are read, a document takes ".vi".
  FSetResExt(nullptr, nullptr);
  Rec(a)->flags2 |= kVI2TemplateMask;
  RenameTemplateVIs();
  EXPECT_EQ(Name(a), "Report 1-2 2.vi");
  CloseHeapWindow(FP(b));
  DrainEvents();
  for (InstrHandle v : {a, b, taken}) DisposeVI(v, 1);
  AZDisposeHandle(table);
  EXPECT_EQ(LinkFreeCount(), LinkRecCapacity() - 1);
}

TEST_F(VIManager, PanelAndDiagramWindowsOpenTileAndTakeTitles) {
  InstrHandle vi = NewVICore(P("Shown.vi"), kVITypeNormal);
  EXPECT_TRUE(ShowVIFrontPanel(vi));
  Wind pw = HeapWindow(FP(vi));
  ASSERT_NE(pw, nullptr);
  EXPECT_TRUE(WIsVisible(pw));
  EXPECT_TRUE(OpenFrontPanel(vi));  // brought to front, not made again
  EXPECT_EQ(HeapWindow(FP(vi)), pw);
  TileVIWindows(FP(vi));
  Wind dw = HeapWindow(BD(vi));
  ASSERT_NE(dw, nullptr);
  Rect pr, dr;
  WGetGlobalRect(pw, &pr);
  WGetGlobalRect(dw, &dr);
  EXPECT_LE(pr.right, dr.left);  // side by side on the wide work area
  EXPECT_EQ(pr.top, dr.top);
  EXPECT_EQ(VISetWindowTitle(vi, P("My panel")), 0);
  // The windows take the title as the saver builds it (in run mode with
  // the VI's name beside it).
  uInt8 title[256], built[256];
  WGetTitle(pw, title);
  VIWindowTitle(vi, 0, built);
  EXPECT_EQ(S(title), S(built));
  EXPECT_EQ(S(title).rfind("My panel", 0), 0u);
  // A diagram locked by a password that is not given stays closed.
  PasswdNeighbourHooks().enterPassword = [](const std::string &, std::string *) { return false; };
  InstrHandle locked = NewVICore(P("Locked.vi"), kVITypeNormal);
  ASSERT_EQ(PasswdSetFromText(locked, "secret", 0), 0);
  int alerts = Alerts();
  EXPECT_FALSE(OpenDiagramWindow(locked));
  EXPECT_EQ(Alerts() - alerts, 1);
  EXPECT_EQ(HeapWindow(BD(locked)), nullptr);
  DisposeVI(locked, 1);
  // A subVI made inside a diagram: its node refers to it and to its diagram.
  int32 node = NewOHeapObj(BD(vi), 64, kClassSubVI);
  InstrHandle inner = NewSubVIForDiagram(BD(vi), node);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(Name(inner), "SubVI 1");
  EXPECT_EQ(Rec(inner)->viType, kVITypeInDiagram);
  EXPECT_EQ(ObjGetLinkedVI(BD(vi), node), inner);
  EXPECT_TRUE(LinkHasExtern(P("Shown.vi"), kBDHP, P("SubVI 1"), kBDHP));
  EXPECT_TRUE(LinkIsVIReferenced(inner));
  // Proxies have no panel.
  InstrHandle proxy = NewVICore(P("Remote.vi"), kVITypeProxy);
  EXPECT_FALSE(OpenFrontPanel(proxy));
  EXPECT_FALSE(ShowVIFrontPanel(nullptr));
  DisposeVI(proxy, 1);
  CloseAndDispose(vi);
  EXPECT_FALSE(LinkIsVIReferenced(inner));
  DisposeVI(inner, 1);
  PasswdNeighbourHooks() = PasswdNeighbours{};
  EXPECT_EQ(Asserts(), 0);
}

// The diagram of a VI with a password opens to that password (asked once
// per session) or, for a VI reached through a VI server reference, only
// when the reference grants it; an opened diagram unlocks the VI.
TEST_F(VIManager, ADiagramWithAPasswordOpensToItsPasswordOrToAReferenceThatGrantsIt) {
  static const char *gTyped;
  static int gAsked, gGrant;
  struct Row {
    const char *what;
    bool password;
    uInt32 reference;
    int grant;  // -1: no VI server
    const char *typed;  // null: the dialog is cancelled
    bool opens;
    int asks, alerts;
  };
  const Row rows[] = {
      {"no password", false, 0, -1, nullptr, true, 0, 0},
      {"cancelled", true, 0, -1, nullptr, false, 1, 1},
      {"wrong password", true, 0, -1, "guess", false, 1, 1},
      {"right password", true, 0, -1, "secret", true, 1, 0},
      {"entered before", true, 0, -1, nullptr, true, 0, 0},
      {"reference that grants", true, 0x5150, 1, "secret", true, 0, 0},
      {"reference that refuses", true, 0x5150, 0, "secret", false, 0, 0},
      {"reference without a VI server", true, 0x5150, -1, "secret", false, 0, 0},
  };
  PasswdCacheFree();
  PasswdNeighbourHooks().enterPassword = [](const std::string &, std::string *password) {
    ++gAsked;
    if (!gTyped) return false;
    *password = gTyped;
    return true;
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    if (row.reference) PasswdCacheFree();
    gTyped = row.typed;
    gAsked = 0;
    gGrant = row.grant;
    VIManagerHooks().viRefHasBDAccess =
        row.grant < 0 ? nullptr : +[](uInt32 reference) -> Bool32 { return reference == 0x5150 && gGrant; };
    InstrHandle vi = NewVICore(P("Guarded.vi"), kVITypeNormal);
    ASSERT_NE(vi, nullptr);
    if (row.password) {
      ASSERT_EQ(PasswdSetFromText(vi, "secret", 0), 0);
      Rec(vi)->flags |= kVIFlagLocked;  // as such a VI is saved
    }
    Rec(vi)->viServerRef = row.reference;
    const int alerts = Alerts();
    EXPECT_EQ(OpenDiagramWindow(vi), row.opens ? 1 : 0);
    EXPECT_EQ(HeapWindow(BD(vi)) != nullptr, row.opens);
    EXPECT_EQ(gAsked, row.asks);
    EXPECT_EQ(Alerts() - alerts, row.alerts);
    EXPECT_EQ((Rec(vi)->flags & kVIFlagLocked) != 0, row.password && !row.opens);
    // The heap asked for directly answers the same.
    Bool32 allowed = 2;
    gAsked = 0;
    OHeap bd = GetBDHeapAfterPassword(vi, &allowed);
    EXPECT_EQ(allowed, row.opens ? 1 : 0);
    EXPECT_EQ(bd, row.opens ? BD(vi) : nullptr);
    Rec(vi)->viServerRef = 0;
    CloseAndDispose(vi);
  }
  PasswdCacheFree();
  PasswdNeighbourHooks() = PasswdNeighbours{};
  EXPECT_EQ(Asserts(), 0);
}

// Opening a panel: the hierarchy window redraws the VI's node and is
// brought up to date, a panel whose code checks ranges is checked again,
// and a VI whose password was entered is locked again.
TEST_F(VIManager, OpeningAPanelTellsTheHierarchyRechecksRangesAndLocksAgain) {
  static std::vector<std::string> calls;
  calls.clear();
  const CloseNeighbours savedClose = CloseNeighbourHooks();
  CloseNeighbourHooks().hierRedrawVI = [](InstrHandle vi) { calls.push_back("redraw " + Name(vi)); };
  CloseNeighbourHooks().hierUpdate = [](InstrHandle vi) { calls.push_back("update " + Name(vi)); };
  VIManagerHooks().panelCheckRangeSuspend = [](OHeap fp, int32 panel, Bool32 recheck) -> Bool32 {
    InstrHandle vi = kx::HeapVI(fp);
    const bool top = panel && panel == kx::OHeapWord(fp, OHeapRoot(fp));
    calls.push_back("range " + Name(vi) + (top ? " panel" : " ?") + (recheck ? " recheck" : ""));
    return 0;
  };
  VIManagerHooks().setVILocked = [](InstrHandle vi, int32 lock, int32 record) -> int32 {
    calls.push_back("lock " + Name(vi) + " " + std::to_string(lock) + " " + std::to_string(record));
    return 0;
  };
  // A new VI without windows brings the hierarchy up to date once.
  InstrHandle fresh = NewVI(1);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"update " + Name(fresh)}));
  DisposeVI(fresh, 1);
  struct Row {
    uInt32 state, flags2;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {0, 0, {"update Shown"}},
      {kVIStateHierNode, 0, {"redraw Shown", "update Shown"}},
      {kVIStateHierNode, kVI2SystemVI, {"redraw Shown"}},
      {0, kVI2VisibleVI, {}},
  };
  for (const Row &row : rows) {
    InstrHandle vi = NewVICore(P("Shown"), kVITypeNormal);
    Rec(vi)->state |= row.state;
    Rec(vi)->flags2 |= row.flags2;
    calls.clear();
    EXPECT_TRUE(OpenFrontPanel(vi));
    EXPECT_EQ(calls, row.calls) << row.state << " " << row.flags2;
    CloseAndDispose(vi);
  }
  // The panel's current data space: its range-check procedure asks for the
  // check.
  InstrHandle held = NewVICore(P("Held"), kVITypeHolder);
  Rec(held)->flags2 |= kVI2SystemVI;
  DataSpace *ds = DSOf(Rec(held)->ds);
  ExecAttachFPHeap(ds, FP(held), 0);
  calls.clear();
  EXPECT_TRUE(OpenFrontPanel(held));
  EXPECT_TRUE(calls.empty());
  CloseHeapWindow(FP(held));
  static const uInt8 kCode[4] = {0xC3};
  DSOf(Rec(held)->ds)->procs[viCodeRngChkProc] = const_cast<uInt8 *>(kCode);
  EXPECT_TRUE(OpenFrontPanel(held));
  EXPECT_EQ(calls, (std::vector<std::string>{"range Held panel recheck"}));
  DSOf(Rec(held)->ds)->procs[viCodeRngChkProc] = nullptr;
  ExecAttachFPHeap(DSOf(Rec(held)->ds), nullptr, 0);
  CloseAndDispose(held);
  // Locked again: only an ordinary VI whose password was entered.
  PasswdCacheFree();
  InstrHandle entered = NewVICore(P("Entered"), kVITypeNormal);
  InstrHandle other = NewVICore(P("Other"), kVITypeNormal);
  InstrHandle open = NewVICore(P("Open"), kVITypeNormal);
  ASSERT_EQ(PasswdSetFromText(entered, "secret", 1), 0);
  ASSERT_EQ(PasswdSetFromText(other, "unknown", 0), 0);
  for (InstrHandle vi : {entered, other, open}) Rec(vi)->flags2 |= kVI2SystemVI;
  calls.clear();
  for (InstrHandle vi : {entered, other, open}) EXPECT_TRUE(OpenFrontPanel(vi));
  EXPECT_EQ(calls, (std::vector<std::string>{"lock Entered 1 0"}));
  // Without the VI windows the lock is the locked flag alone.
  VIManagerHooks().setVILocked = nullptr;
  CloseHeapWindow(FP(entered));
  EXPECT_TRUE(OpenFrontPanel(entered));
  EXPECT_NE(Rec(entered)->flags & kVIFlagLocked, 0u);
  for (InstrHandle vi : {entered, other, open}) CloseAndDispose(vi);
  PasswdCacheFree();
  CloseNeighbourHooks() = savedClose;
  EXPECT_EQ(Asserts(), 0);
}

// A heap's window takes the style the VI windows choose and has it
// applied; the hierarchy window is the hierarchy VI's diagram on grey, and
// other diagrams keep their colour.
TEST_F(VIManager, HeapWindowsTakeTheirStyleAndTheHierarchyDiagramIsGrey) {
  static std::vector<std::pair<OHeap, Wind>> styled;
  styled.clear();
  VIManagerHooks().viWindowStyle = [](OHeap heap) -> int32 {
    styled.push_back({heap, nullptr});
    return 60;
  };
  VIManagerHooks().applyVIWindowStyle = [](Wind w) { styled.back().second = w; };
  auto background = [](InstrHandle vi) {
    const int32 top = kx::OHeapWord(BD(vi), OHeapRoot(BD(vi)));
    return uInt32(kx::OHeapWord(BD(vi), top + kDiagramBkgndByte));
  };
  InstrHandle hier = NewVICore(P("Hierarchy"), kVITypeHierarchy);
  InstrHandle plain = NewVICore(P("Plain"), kVITypeNormal);
  const uInt32 plainBefore = background(plain);
  EXPECT_NE(background(hier), 0xB3B3B3u);
  EXPECT_TRUE(OpenDiagramWindow(hier));
  EXPECT_TRUE(OpenDiagramWindow(plain));
  EXPECT_EQ(background(hier), 0xB3B3B3u);
  EXPECT_EQ(background(plain), plainBefore);
  ASSERT_EQ(styled.size(), 2u);
  EXPECT_EQ(styled[0], std::make_pair(BD(hier), HeapWindow(BD(hier))));
  EXPECT_EQ(styled[1], std::make_pair(BD(plain), HeapWindow(BD(plain))));
  CloseAndDispose(plain);
  CloseAndDispose(hier);
  EXPECT_EQ(Asserts(), 0);
}

// The shortcut of the Windows menu moves between the items of commands 11
// and 12 and back; moving it where it is changes nothing.
TEST_F(VIManager, TheShowWindowShortcutMovesBetweenItsTwoItems) {
  Menu windows = nullptr;
  ASSERT_EQ(MNewListMenu(&windows, P("Windows"), kWindowsMenu), 0);
  ASSERT_EQ(MInsertItem(windows, P("Show History"), nullptr, 0, nullptr, 0, -1, kShowWindowCmdFirst), 0);
  ASSERT_EQ(MInsertItem(windows, P("-"), nullptr, 0, nullptr, 0, -1, 0), 0);
  ASSERT_EQ(MInsertItem(windows, P("Show VI Hierarchy"), nullptr, 0, nullptr, 0, -1, kShowWindowCmdSecond), 0);
  MSetItemKey(windows, 1, 'H', 0, kMenuKeyMenu | kMenuKeyShift);
  SetAppMenu(kWindowsMenu, windows);
  auto key = [&](int32 item) {
    MenuItemInfo info;
    MGetItemInfo(windows, item, &info);
    return std::to_string(info.character) + "/" + std::to_string(info.modifiers);
  };
  const std::string shortcut = key(1), none = "0/0";
  struct Step {
    Bool32 toSecond;
    std::string first, second;
  };
  const Step steps[] = {{1, none, shortcut}, {1, none, shortcut}, {0, shortcut, none}, {0, shortcut, none}};
  for (const Step &step : steps) {
    MoveShowWindowShortcut(step.toSecond);
    EXPECT_EQ(key(1), step.first) << step.toSecond;
    EXPECT_EQ(key(3), step.second) << step.toSecond;
  }
  DisposeAppMenus();
  MoveShowWindowShortcut(1);  // no Windows menu: nothing
  EXPECT_EQ(Asserts(), 0);
}

// A VI already in memory comes back by its name without a file; opened by
// the user it comes to run mode (when it can run) with its front panel
// shown, and a template is announced as open already.
TEST_F(VIManager, AVIAlreadyInMemoryOpenedByTheUserComesToRunModeWithItsPanel) {
  struct Row {
    const char *what;
    int32 flags;
    uInt32 viFlags, flags2;
    bool runMode, panel;
    int32 alerts;
  } rows[] = {
      {"by the engine", 0, 0, 0, false, false, 0},
      {"by the user", kLoadByUser, 0, 0, true, true, 0},
      {"by the user, without a diagram", kLoadByUser, kVIFlagNoDiagram, 0, false, true, 0},
      {"a template by the engine", 0, 0, kVI2TemplateMask, false, false, 0},
      {"a template by the user", kLoadByUser, 0, kVI2TemplateMask, true, true, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    InstrHandle vi = NewVICore(P("Open.vi"), kVITypeNormal);
    ASSERT_NE(vi, nullptr);
    Rec(vi)->flags |= row.viFlags;
    Rec(vi)->flags2 |= row.flags2;
    Rec(vi)->state &= ~kVIStateRunMode;
    ASSERT_EQ(HeapWindow(FP(vi)), nullptr);
    DrainEvents();
    const int alerts = Alerts();
    InstrHandle got = nullptr;
    EXPECT_EQ(LoadVIWithSubVIs(P("Open.vi"), nullptr, &got, row.flags), 1);
    EXPECT_EQ(got, vi);
    EXPECT_EQ((Rec(vi)->state & kVIStateRunMode) != 0, row.runMode);
    Wind w = HeapWindow(FP(vi));
    EXPECT_EQ(w != nullptr, row.panel);
    if (w) {
      EXPECT_TRUE(WIsVisible(w));
    }
    EXPECT_EQ(Alerts() - alerts, row.alerts);
    EXPECT_EQ(DrainEvents(kUEPropagateOrCompile), 1) << "the event after every load";
    CloseAndDispose(vi);
  }
  EXPECT_EQ(Asserts(), 0);
}

// ---- Disposal while an engine thread runs the data space ----

// The clump holds in its code until the test is about to dispose of the VI
// and a while after, so that the test sees it running however loaded the
// machine is, and the disposal has to wait for it.
std::atomic<int> gClumpState{0};
std::atomic<bool> gDisposing{false};
extern "C" __attribute__((regparm(1))) CodeAddr PostingClump(QElement *qe) {
  gClumpState = 1;
  for (int i = 0; i < 20000 && !gDisposing.load(); ++i) kxplat::SleepMs(1);
  kxplat::SleepMs(100);
  // As Done does at the end of a run: -2/6 naming the data space.
  int32 word = reinterpret_cast<int32>(qe->dsPtr);
  ExecPostUserEvent(kExecUEDone, &word, 1, 0);
  gClumpState = 2;
  return nullptr;
}

TEST_F(VIManager, DisposingWaitsForTheEngineThreadAndLeavesNoEventForTheFreedDataSpace) {
  exectest::EngineRun run(-1, {{2, 1}}, 1);
  ASSERT_EQ(run.err, 0);
  ASSERT_TRUE(ExecMultiThreaded());
  InstrHandle vi = NewVICore(P("Busy.vi"), kVITypeNormal);
  ASSERT_EQ(NewStubDataSpace(vi), 0);
  VISyncExecFlags(Rec(vi)->ds);
  DataSpace *ds = DSOf(Rec(vi)->ds);
  ds->priority = 1;
  ds->dsPrefEClass = kEClassNormal;
  ds->dsExecSystemIndex = ExecSlotIndex(1, kEClassNormal);
  ds->goElement.pc = reinterpret_cast<CodeAddr>(&PostingClump);
  gClumpState = 0;
  gDisposing = false;
  EnQRunQ(&ds->goElement);
  for (int i = 0; i < 20000 && gClumpState.load() != 1; ++i) kxplat::SleepMs(1);
  ASSERT_EQ(gClumpState.load(), 1);
  // The engine thread is still in the data space's code and posts its Done
  // only after a while: disposal waits for it, then filters.
  gDisposing = true;
  DisposeVI(vi, 1);
  EXPECT_EQ(gClumpState.load(), 2);
  EXPECT_EQ(ExecPendingUserEvents(), 0);
  EXPECT_EQ(Asserts(), 0);
}

}  // namespace

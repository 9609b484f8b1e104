// Loading VIs from files the test VI builder writes: the smallest VI, a VI
// with panel, diagram, code, data space and link information that loads
// and runs, the load errors (one resource dropped or damaged per row, each
// with its alert and debug line, the zones, linker and type manager left as
// they were), the version normalisations, and heaps loaded on demand.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "bigendian.h"
#include "exec/exectest.h"
#include "kxappinit.h"
#include "kxcode.h"
#include "kxkernel.h"
#include "kxarchive.h"
#include "kxarchive.h"
#include "kxcfgkeys.h"
#include "kxclasses.h"
#include "kxctrlrecs.h"
#include "stdtable.h"
#include "kxvidatalog.h"
#include "kxload.h"
#include "kxprogress.h"
#include "kxloadmethods.h"
#include "kxobjmsg.h"
#include "mgextcode.h"
#include "kxrunctl.h"
#include "kxtypemgr.h"
#include "linkfixture.h"
#include "mgfile.h"
#include "mainrsc.h"
#include "mgimage.h"
#include "vibuilder.h"

namespace fs = std::filesystem;
using namespace linktest;
using vibuild::Bytes;
using vibuild::VIBuilder;

namespace {

class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(vibuild::StartEngineForVIFiles(KX_MAIN_RSC), 0);
    // The texts of failed loads stay loaded once read: read them before any
    // test counts the zones.
    uInt8 text[256];
    for (int32 list : {kLoadErrorList, kLoaderTextList, kFileChangedList, 11501, 299}) GetMainResString(list, 1, text);
    UHandle h = nullptr;
    RGet(MainResChain(), kx::FourCC("STR "), kLoadAlertString, &h);
    ASSERT_EQ(vibuild::MakeTempCodeFile(), 0);
  }
  void TearDown() override {
    CloseTempResFiles();
    DisposeVITempFolder();
  }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);


bool DebugLine(const std::string &text) {
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::DebugLine && f.text.find(text) != std::string::npos) return true;
  return false;
}
std::vector<std::string> AlertTexts() {
  std::vector<std::string> out;
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::Alert) out.push_back(f.text);
  return out;
}

// Data-space offsets of the counting VI (vibuilder.h).
constexpr int32 kSum = vibuild::kCountingSum, kLeft = vibuild::kCountingLeft;
using vibuild::CountingCode;
using vibuild::CountingDS;

// A VI with everything: panel, diagram, types, code, data space.
VIBuilder FullVI(const std::string &name, int32 left = 5000) {
  VIBuilder b(name);
  b.Flags(kVIFlagLoadFP).ExecSystem(-1).Panel().Diagram().Types().Code(CountingCode())
      .DataSpace(CountingDS(), [left](UPtr ds) { std::memcpy(ds + kLeft, &left, 4); });
  return b;
}

class Loading : public LinkerTest {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("loadinstr_" + std::to_string(::getpid()) + "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    LinkerTest::SetUp();
    LoadNeighbourHooks() = LoadNeighbours{};
    VIManagerHooks() = VIManagerNeighbours{};
    marks_.clear();
    // The change marks reach the editor through the objects layer.
    ObjEditHooks().viDocMod = [](UHandle vi, uInt32 mark) { Marks().push_back({vi, mark}); };
    kx::SetDebugging(true);
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    kx::SetDebugging(false);
    ObjEditHooks().viDocMod = nullptr;
    LoadNeighbourHooks() = LoadNeighbours{};
    LinkerTest::TearDown();
    fs::remove_all(dir_);
  }
  static std::vector<std::pair<InstrHandle, uInt32>> &Marks() {
    static std::vector<std::pair<InstrHandle, uInt32>> m;
    return m;
  }
  bool HasMark(uInt32 mark) {
    for (auto &m : Marks())
      if (m.second == mark) return true;
    return false;
  }
  std::string File(const std::string &leaf) { return (dir_ / leaf).string(); }
  // Writes the VI and loads it; the status of LoadInstrument.
  int32 WriteAndLoad(const VIBuilder &b, InstrHandle *vi, const std::string &leaf = "v.vi", int32 flags = 0,
                     const std::string &askName = "") {
    Marks().clear();
    Path p = rsctest::EnginePath(File(leaf));
    EXPECT_EQ(b.Write(p), 0);
    ResFileRefNum rf = 0;
    EXPECT_EQ(ROpenFile(p, openReadOnly, &rf, nullptr, nullptr), 0);
    P name(askName);
    return LoadInstrument(p, flags, askName.empty() ? nullptr : static_cast<ConstPStr>(name), rf, vi, 0);
  }
  fs::path dir_;
  std::vector<uInt32> marks_;
};

TEST_F(Loading, TheSmallestVILoadsLockedWithoutDiagramAndMarkedToCompile) {
  InstrHandle vi = nullptr;
  ASSERT_EQ(WriteAndLoad(VIBuilder("small.vi"), &vi), 2);
  ASSERT_NE(vi, nullptr);
  EXPECT_EQ(gKXLoadErrorCode, 0);
  InstrRec *r = Rec(vi);
  EXPECT_EQ(r->viType, kVITypeNormal);
  EXPECT_TRUE(r->flags & kVIFlagNoDiagram);
  EXPECT_TRUE(r->flags & kVIFlagLocked);
  EXPECT_FALSE(r->flags & kVIFlagAllowDocMods);
  EXPECT_EQ(r->fpHeap, nullptr);
  EXPECT_EQ(r->bdHeap, nullptr);
  EXPECT_EQ(r->ds, nullptr);
  EXPECT_EQ(r->cs, nullptr);
  EXPECT_NE(r->connTM, nullptr);
  EXPECT_NE(r->desc, nullptr);
  EXPECT_NE(r->callers, nullptr);
  EXPECT_NE(r->historyInfo, nullptr);
  EXPECT_NE(r->dataLog, nullptr);
  EXPECT_EQ(r->execState & kVIStateMask, uInt32(viIdle));
  EXPECT_TRUE(r->state & (1u << 23));
  EXPECT_TRUE(FIsAPath(r->viPath));
  // No code: marked to be converted and compiled.
  EXPECT_TRUE(HasMark(kLoadMarkConverted));
  EXPECT_TRUE(IsVIInList(vi));
  EXPECT_EQ(LinkPublicValue(P("small.vi"), kLinkCodeKXIN), reinterpret_cast<int32>(vi));
  EXPECT_TRUE(TMIsVIRegistered(vi));
  EXPECT_EQ(Asserts(), 0);
  EXPECT_TRUE(AlertTexts().empty());
  DisposeVI(vi, 1);
  EXPECT_EQ(LinkPublicValue(P("small.vi"), kLinkCodeKXIN), 0);
}

TEST_F(Loading, AVIWithPanelDiagramCodeAndDataSpaceLoadsAndRuns) {
  exectest::EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  InstrHandle vi = nullptr;
  ASSERT_EQ(WriteAndLoad(FullVI("count.vi"), &vi), 2);
  ASSERT_NE(vi, nullptr) << gKXLoadErrorCode;
  InstrRec *r = Rec(vi);
  ASSERT_NE(r->fpHeap, nullptr);
  EXPECT_EQ(r->bdHeap, nullptr);  // the diagram stays on disk until needed
  EXPECT_FALSE(r->flags & kVIFlagNoDiagram);
  ASSERT_NE(r->cs, nullptr);
  ASSERT_NE(r->ds, nullptr);
  EXPECT_FALSE(HasMark(kLoadMarkConverted));
  DataSpace *ds = DSOf(r->ds);
  EXPECT_EQ(ds->verifier, uInt32(kDataSpaceTag));
  EXPECT_EQ(ds->vi, vi);
  EXPECT_EQ(ds->doNotPatch, 0);
  EXPECT_EQ(ds->fpHeap, r->fpHeap);
  EXPECT_NE(ds->procs[viCodeRunCode], nullptr);
  EXPECT_EQ(*reinterpret_cast<int32 *>(*r->ds + kLeft), 5000);
  EXPECT_EQ(*reinterpret_cast<int32 *>(*r->ds + kSum), 0);
  // Its panel, data space and the VI itself are publics of the linker.
  EXPECT_EQ(LinkPublicValue(P("count.vi"), kLinkCodeFPHP), reinterpret_cast<int32>(r->fpHeap));
  EXPECT_EQ(LinkPublicValue(P("count.vi"), kLinkCodeVIDS), reinterpret_cast<int32>(r->ds));
  EXPECT_EQ(LinkPublicValue(P("count.vi"), kLinkCodeKXIN), reinterpret_cast<int32>(vi));
  OHeap fp = reinterpret_cast<OHeap>(r->fpHeap);
  EXPECT_EQ(kx::OHeapWord(fp, OHeapRoot(fp) + 4), reinterpret_cast<int32>(vi));
  EXPECT_NE(kx::OHeapWord(fp, OHeapRoot(fp) + 32), 0);

  ASSERT_EQ(DoRunCommand(vi, 0), 0);
  for (int32 i = 0; i < 100000 && (VIExecState(vi) != viIdle || ExecPendingUserEvents()); ++i) {
    ExecThreadMain(ExecContextAt(0));
    ExecDispatchUserEvents();
  }
  EXPECT_EQ(VIExecState(vi), uInt32(viIdle));
  EXPECT_EQ(*reinterpret_cast<int32 *>(*Rec(vi)->ds + kSum), 5000);

  // The diagram comes from the file on demand.
  ASSERT_EQ(LoadVIHeaps(vi), 0);
  ASSERT_NE(Rec(vi)->bdHeap, nullptr);
  OHeap bd = reinterpret_cast<OHeap>(Rec(vi)->bdHeap);
  EXPECT_EQ(kx::OHeapWord(bd, OHeapRoot(bd) + 44), reinterpret_cast<int32>(Rec(vi)->fpHeap));
  EXPECT_EQ(kx::OHeapWord(fp, OHeapRoot(fp) + 44), reinterpret_cast<int32>(bd));
  EXPECT_EQ(LinkPublicValue(P("count.vi"), kLinkCodeBDHP), reinterpret_cast<int32>(bd));
  EXPECT_EQ(Asserts(), 0);
  DisposeVI(vi, 1);
}

// One resource dropped or damaged per row; nothing of the VI may remain.
struct ErrorRow {
  const char *what;
  int32 code;
  std::function<void(VIBuilder &)> spoil;
};

TEST_F(Loading, EachDamagedResourceFailsWithItsLoadErrorAndLeavesNothing) {
  const ErrorRow rows[] = {
      {"no 'KXIN'", 8, [](VIBuilder &b) { b.Drop(vibuild::kKXIN); }},
      {"no 'CPTM'", 12, [](VIBuilder &b) { b.Drop(vibuild::kCPTM); }},
      {"damaged 'CPTM'", 12, [](VIBuilder &b) { b.Truncate(vibuild::kCPTM, 3); }},
      {"no 'DSTM'", 14, [](VIBuilder &b) { b.Drop(vibuild::kDSTM); }},
      {"damaged 'DSTM'", 14, [](VIBuilder &b) { b.FlipByte(vibuild::kDSTM, 0, 0x40); }},
      {"no 'DFDS'", 15, [](VIBuilder &b) { b.Drop(vibuild::kDFDS); }},
      {"short 'DFDS'", 15, [](VIBuilder &b) { b.Truncate(vibuild::kDFDS, 2); }},
      {"no 'LIds'", 16, [](VIBuilder &b) { b.Drop(vibuild::kLIds); }},
      {"damaged 'LIds'", 16, [](VIBuilder &b) { b.FlipByte(vibuild::kLIds, 1, 0x04); }},
      {"no 'LIvi'", 17, [](VIBuilder &b) { b.Drop(vibuild::kLIvi); }},
      {"damaged 'LIvi'", 17, [](VIBuilder &b) { b.Truncate(vibuild::kLIvi, 12); }},
      {"no 'LIfp'", 2, [](VIBuilder &b) { b.Drop(vibuild::kLIfp); }},
      {"damaged 'LIfp'", 2, [](VIBuilder &b) { b.FlipByte(vibuild::kLIfp, 1, 0x04); }},
      {"no 'FPHP'", 3, [](VIBuilder &b) { b.Drop(vibuild::kFPHP); }},
      {"damaged 'FPHP'", 3, [](VIBuilder &b) { b.FlipByte(vibuild::kFPHP, 57, 0x40); }},
      // The header's root names the top object (at 212, not the root at
      // 68), as in older heaps, but the header has no room for the root's
      // fields.
      {"an older root without its fields", 3, [](VIBuilder &b) { b.FlipByte(vibuild::kFPHP, 11, 0x90); }},
      // The first object after the root (the Front Panel, class 76) gets a
      // non-zero stored counter and the class HierarchyNode (26), a class of
      // no panel heap, which has no Load method.
      {"an object whose class cannot load", 26,
       [](VIBuilder &b) { b.FlipByte(vibuild::kFPHP, 207, 0x01).FlipByte(vibuild::kFPHP, 211, 0x56); }},
      {"a changed header", 30, [](VIBuilder &b) { b.FlipByte(vibuild::kKXIN, 300, 0x01); }},
      {"newer without 'vers' 4", 9, [](VIBuilder &b) { b.Version(0x06008000); }},
      {"too old", 10, [](VIBuilder &b) { b.Version(0x02008000); }},
      {"no type heap", 29, [](VIBuilder &b) { b.Drop(vibuild::kDTHP); }},
  };
  // The texts of a failed load and of an object's class are read once
  // before anything is counted.
  InstrHandle warm = nullptr;
  WriteAndLoad(FullVI("warm.vi").FlipByte(vibuild::kFPHP, 207, 0x01).FlipByte(vibuild::kFPHP, 211, 0x56), &warm);
  for (const ErrorRow &row : rows) {
    SCOPED_TRACE(row.what);
    kx::ClearRaisedFailures();
    const MemCensus before = MemCensus::Take();
    const int32 freeLinks = LinkFreeCount();
    TypeHeapStats types{};
    CalcTypeHeapStats(&types);
    VIBuilder b = FullVI("bad.vi");
    row.spoil(b);
    InstrHandle vi = reinterpret_cast<InstrHandle>(1);
    EXPECT_EQ(WriteAndLoad(b, &vi, "bad.vi"), 0);
    EXPECT_EQ(vi, nullptr);
    EXPECT_EQ(gKXLoadErrorCode, row.code);
    char line[80];
    std::snprintf(line, sizeof line, "can't load vi:bad.vi, gKXLoadErrorCode = 0x%X", unsigned(row.code));
    EXPECT_TRUE(DebugLine(line)) << line;
    auto alerts = AlertTexts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].substr(0, alerts[0].find('\r')), "bad.vi could not be loaded.");
    EXPECT_NE(alerts[0].find("Load error " + std::to_string(row.code) + ": "), std::string::npos) << alerts[0];
    EXPECT_EQ(Asserts(), 0);
    const MemCensus now = MemCensus::Take();
    EXPECT_TRUE(now == before) << now.handles - before.handles << " handles, " << now.blocks - before.blocks << " blocks";
    EXPECT_EQ(LinkFreeCount(), freeLinks);
    TypeHeapStats after{};
    CalcTypeHeapStats(&after);
    EXPECT_EQ(after.activeCount, types.activeCount);
    EXPECT_FALSE(LinkNameExists(P("bad.vi")));
    EXPECT_EQ(FirstVIInList(), nullptr);
  }
}

TEST_F(Loading, AVIWithoutDiagramLoadsOnlyInTheCurrentFormat) {
  for (auto [version, code] : {std::pair<uInt32, int32>{0x05006000, 11}, {kDefaultCompatFloor, 0}}) {
    SCOPED_TRACE(version);
    InstrHandle vi = nullptr;
    WriteAndLoad(VIBuilder("nodiag.vi").Version(version), &vi);
    EXPECT_EQ(gKXLoadErrorCode, code);
    if (code) {
      EXPECT_EQ(vi, nullptr);
      continue;
    }
    ASSERT_NE(vi, nullptr);
    EXPECT_TRUE(Rec(vi)->flags & kVIFlagNoDiagram);
    EXPECT_TRUE(Rec(vi)->flags & kVIFlagLocked);
    DisposeVI(vi, 1);
  }
}

TEST_F(Loading, ANewerVILoadsWhenItsCompatibilityRecordAllowsIt) {
  for (auto [compat, code] : {std::pair<uInt32, int32>{0x05008000, 0}, {0x06000000, 9}}) {
    InstrHandle vi = nullptr;
    VIBuilder b("newer.vi");
    b.Version(0x06008000).Add(vibuild::kVers, 4, {uInt8(compat >> 24), uInt8(compat >> 16), uInt8(compat >> 8), uInt8(compat)}, false);
    WriteAndLoad(b, &vi);
    EXPECT_EQ(gKXLoadErrorCode, code);
    EXPECT_EQ(vi != nullptr, code == 0);
    if (vi) DisposeVI(vi, 1);
  }
}

TEST_F(Loading, AFileChangedOnDiskRefusesItsHeapsOnDemand) {
  InstrHandle vi = nullptr;
  VIBuilder b = FullVI("changed.vi");
  b.Flags(0);
  ASSERT_EQ(WriteAndLoad(b, &vi), 2);
  ASSERT_NE(vi, nullptr);
  EXPECT_EQ(Rec(vi)->fpHeap, nullptr);
  fs::last_write_time(File("v.vi"), fs::last_write_time(File("v.vi")) + std::chrono::hours(1));
  kx::ClearRaisedFailures();
  EXPECT_EQ(LoadFPHeap(vi), kLoadErrFileChanged);
  EXPECT_EQ(Rec(vi)->fpHeap, nullptr);
  auto alerts = AlertTexts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_NE(alerts[0].find("changed.vi"), std::string::npos);
  // The time recorded again, the heap loads.
  ASSERT_EQ(RecordVIRsrcModDate(vi, Rec(vi)->viPath), 0);
  EXPECT_EQ(LoadFPHeap(vi), 0);
  EXPECT_NE(Rec(vi)->fpHeap, nullptr);
  DisposeVI(vi, 1);
}

// ---- Heaps loaded on demand on their own; the VI's open file ----

// Host files the process has open: a file opened and not closed shows here.
size_t OpenHostFiles() {
  size_t n = 0;
  for ([[maybe_unused]] const auto &e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}
int32 gClassCount = 0, gCountedClass = 0;
int32 CountClass(OHeap heap, int32 obj) {
  if (OHeapObjClass(heap, obj) == gCountedClass) ++gClassCount;
  return 0;
}
int32 ObjectsOfClass(OHeap heap, int32 cls) {
  gClassCount = 0;
  gCountedClass = cls;
  IterOHeapObjs(heap, CountClass);
  return gClassCount;
}

TEST_F(Loading, AHeapOnDemandIsReadOnceFromTheVIsFileWhichIsClosedAgain) {
  InstrHandle vi = nullptr;
  ASSERT_EQ(WriteAndLoad(FullVI("demand.vi").Flags(0), &vi), 2);
  ASSERT_NE(vi, nullptr);
  ASSERT_EQ(Rec(vi)->fpHeap, nullptr);
  ASSERT_EQ(Rec(vi)->bdHeap, nullptr);
  const size_t files = OpenHostFiles();
  const int32 error = gKXLoadErrorCode;
  for (int32 round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    OHeap panel = Rec(vi)->fpHeap, diagram = Rec(vi)->bdHeap;
    EXPECT_EQ(LoadVIHeapOnDemand(vi, vibuild::kFPHP, 1234), 0);
    ASSERT_NE(Rec(vi)->fpHeap, nullptr);
    EXPECT_EQ(Rec(vi)->bdHeap, diagram) << "the panel alone";
    EXPECT_EQ(LoadVIHeapOnDemand(vi, vibuild::kBDHP, 1234), 0);
    ASSERT_NE(Rec(vi)->bdHeap, nullptr);
    if (round == 1) {
      // Asked again: what is there stays, nothing is read a second time.
      EXPECT_EQ(Rec(vi)->fpHeap, panel);
      EXPECT_EQ(Rec(vi)->bdHeap, diagram);
    }
    OHeap fp = Rec(vi)->fpHeap, bd = Rec(vi)->bdHeap;
    EXPECT_EQ(LinkPublicValue(P("demand.vi"), kLinkCodeFPHP), reinterpret_cast<int32>(fp));
    EXPECT_EQ(LinkPublicValue(P("demand.vi"), kLinkCodeBDHP), reinterpret_cast<int32>(bd));
    EXPECT_EQ(kx::OHeapWord(bd, OHeapRoot(bd) + 44), reinterpret_cast<int32>(fp));
    EXPECT_EQ(kx::OHeapWord(fp, OHeapRoot(fp) + 44), reinterpret_cast<int32>(bd));
    EXPECT_EQ(kx::OHeapWord(fp, OHeapRoot(fp) + 48), 0) << "no file left in the root";
    EXPECT_EQ(LoadingContextFile(), 0);
    EXPECT_EQ(LoadingContextPath(), nullptr);
    EXPECT_EQ(Rec(vi)->rf, 0u);
    EXPECT_EQ(OpenHostFiles(), files) << "the file opened for the heap is closed";
    EXPECT_EQ(gKXLoadErrorCode, error);
  }
  EXPECT_EQ(Asserts(), 0);
  EXPECT_TRUE(AlertTexts().empty());
  DisposeVI(vi, 1);
}

// The diagram needs its panel: asked for first, the panel comes with it
// from the same file; the diagram is never given up for that.
TEST_F(Loading, ADiagramOnDemandBringsItsPanelFirst) {
  InstrHandle vi = nullptr;
  ASSERT_EQ(WriteAndLoad(FullVI("first.vi").Flags(0), &vi), 2);
  ASSERT_NE(vi, nullptr);
  const uInt32 flags = Rec(vi)->flags;
  const size_t files = OpenHostFiles();
  EXPECT_EQ(LoadVIHeapOnDemand(vi, vibuild::kBDHP, 1234), 0);
  OHeap fp = Rec(vi)->fpHeap, bd = Rec(vi)->bdHeap;
  ASSERT_NE(fp, nullptr);
  ASSERT_NE(bd, nullptr);
  EXPECT_EQ(kx::OHeapWord(bd, OHeapRoot(bd) + 44), reinterpret_cast<int32>(fp));
  EXPECT_EQ(kx::OHeapWord(fp, OHeapRoot(fp) + 44), reinterpret_cast<int32>(bd));
  EXPECT_EQ(Rec(vi)->flags & (kVIFlagNoDiagram | kVIFlagLocked), flags & (kVIFlagNoDiagram | kVIFlagLocked));
  EXPECT_EQ(OpenHostFiles(), files);
  EXPECT_EQ(LoadingContextFile(), 0);
  // A panel that cannot be read: its error, and the diagram stays available.
  DisposeVI(vi, 1);
  vi = nullptr;
  ASSERT_EQ(WriteAndLoad(FullVI("first.vi").Flags(0).Drop(vibuild::kFPHP), &vi), 2);
  ASSERT_NE(vi, nullptr);
  const uInt32 before = Rec(vi)->flags;
  EXPECT_EQ(LoadVIHeapOnDemand(vi, vibuild::kBDHP, 1234), kLoadErrFPHP);
  EXPECT_EQ(Rec(vi)->fpHeap, nullptr);
  EXPECT_EQ(Rec(vi)->bdHeap, nullptr);
  EXPECT_EQ(Rec(vi)->flags & (kVIFlagNoDiagram | kVIFlagLocked), before & (kVIFlagNoDiagram | kVIFlagLocked));
  EXPECT_EQ(OpenHostFiles(), files);
  EXPECT_EQ(Asserts(), 0);
  DisposeVI(vi, 1);
}

TEST_F(Loading, AHeapOnDemandThatCannotBeReadGivesItsLoadErrorAndLeavesNothing) {
  struct Row {
    const char *what;
    int32 heap;
    int32 code;
    std::function<void(VIBuilder &)> spoil;
  };
  const Row rows[] = {
      {"no 'FPHP'", vibuild::kFPHP, kLoadErrFPHP, [](VIBuilder &b) { b.Drop(vibuild::kFPHP); }},
      {"damaged 'FPHP'", vibuild::kFPHP, kLoadErrFPHP, [](VIBuilder &b) { b.FlipByte(vibuild::kFPHP, 57, 0x40); }},
      {"no 'LIfp'", vibuild::kFPHP, kLoadErrLIfp, [](VIBuilder &b) { b.Drop(vibuild::kLIfp); }},
      {"no 'BDHP'", vibuild::kBDHP, kLoadErrBDHP, [](VIBuilder &b) { b.Drop(vibuild::kBDHP); }},
      {"damaged 'BDHP'", vibuild::kBDHP, kLoadErrBDHP, [](VIBuilder &b) { b.FlipByte(vibuild::kBDHP, 57, 0x40); }},
      {"no 'LIbd'", vibuild::kBDHP, kLoadErrLIbd, [](VIBuilder &b) { b.Drop(vibuild::kLIbd); }},
      {"no file", vibuild::kFPHP, 1234, [](VIBuilder &) {}},
      {"no file for the diagram", vibuild::kBDHP, 1234, [](VIBuilder &) {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    VIBuilder b = FullVI("spoilt.vi").Flags(0);
    row.spoil(b);
    InstrHandle vi = nullptr;
    ASSERT_EQ(WriteAndLoad(b, &vi), 2);
    ASSERT_NE(vi, nullptr);
    const bool diagram = row.heap == vibuild::kBDHP;
    if (diagram) {
      ASSERT_EQ(LoadVIHeapOnDemand(vi, vibuild::kFPHP, 1234), 0);
    }
    if (row.code == 1234) fs::remove(File("v.vi"));
    kx::ClearRaisedFailures();
    const MemCensus before = MemCensus::Take();
    const size_t files = OpenHostFiles();
    const OHeap panel = Rec(vi)->fpHeap;
    EXPECT_EQ(LoadVIHeapOnDemand(vi, row.heap, 1234), row.code);
    EXPECT_EQ(Rec(vi)->bdHeap, nullptr);
    EXPECT_EQ(Rec(vi)->fpHeap, panel);
    if (diagram && row.code != 1234) {
      // A diagram that cannot be read is gone for good: locked, and the
      // panel no longer names it.
      EXPECT_TRUE(Rec(vi)->flags & kVIFlagNoDiagram);
      EXPECT_TRUE(Rec(vi)->flags & kVIFlagLocked);
      EXPECT_EQ(kx::OHeapWord(panel, OHeapRoot(panel) + 44), 0);
    }
    EXPECT_EQ(LoadingContextFile(), 0);
    EXPECT_EQ(OpenHostFiles(), files);
    EXPECT_EQ(LinkPublicValue(P("spoilt.vi"), diagram ? kLinkCodeBDHP : kLinkCodeFPHP),
              diagram ? 0 : reinterpret_cast<int32>(panel));
    EXPECT_EQ(Asserts(), 0);
    const MemCensus now = MemCensus::Take();
    EXPECT_TRUE(now == before) << now.handles - before.handles << " handles, " << now.blocks - before.blocks << " blocks";
    DisposeVI(vi, 1);
  }
}

// A heap read on demand is fixed up as the heaps of a VI being loaded are:
// objects marked for conversion are converted (the root's Doit 30), and a
// heap whose fonts were substituted gets Doit 21 at its top object.
std::vector<std::pair<int32, int32>> gDoits;  // class, action
int32 RecordDoit(OHeap heap, int32 obj, ObjArg action, ObjArg, ObjArg) {
  gDoits.push_back({OHeapObjClass(heap, obj), action.Int()});
  return 0;
}
// A Load method that marks its heap for conversion, as the Load methods of
// objects of older layouts do.
int32 MarkingLoad(OHeap heap, int32) {
  reinterpret_cast<OHeapHdr *>(*heap)->flags |= kHeapFlagMutate;
  return 0;
}

TEST_F(Loading, AHeapOnDemandIsFixedUpAsTheHeapsOfALoadedVIAre) {
  VIBuilder b = FullVI("fix.vi").Flags(0);
  b.Diagram([](OHeap bd) {
    const int32 node = NewOHeapObj(bd, ObjClassRecByIndex(kClassStandardNode)->instanceSize, kClassStandardNode);
    std::memset(*bd + node, 0, size_t(GetOHeapObjSize(bd, node)));
    kx::ObjScratch(bd, node) = 10;  // its Load method is called
  });
  InstrHandle vi = nullptr;
  ASSERT_EQ(WriteAndLoad(b, &vi), 2);
  ASSERT_NE(vi, nullptr);
  ASSERT_EQ(Rec(vi)->fpHeap, nullptr);
  // The classes of the top objects, from a VI loaded whole.
  InstrHandle whole = nullptr;
  ASSERT_EQ(WriteAndLoad(FullVI("whole.vi"), &whole, "whole.vi"), 2);
  ASSERT_EQ(LoadVIHeaps(whole), 0);
  const int32 fpTop = OHeapObjClass(Rec(whole)->fpHeap, kx::OHeapWord(Rec(whole)->fpHeap, OHeapRoot(Rec(whole)->fpHeap)));
  const int32 bdTop = OHeapObjClass(Rec(whole)->bdHeap, kx::OHeapWord(Rec(whole)->bdHeap, OHeapRoot(Rec(whole)->bdHeap)));
  DisposeVI(whole, 1);
  for (int32 cls : {int32(kClassHdrExtension), fpTop, bdTop}) ASSERT_TRUE(ObjSlotIsErrorMethod(cls, kMsgDoit)) << cls;
  for (int32 cls : {int32(kClassHdrExtension), fpTop, bdTop}) ObjSetMethod<kMsgDoit>(cls, RecordDoit);
  ObjSetMethod<kMsgLoad>(kClassStandardNode, MarkingLoad);
  LoadNeighbourHooks().readFontTable = [](ResFileRefNum) { return Bool32(1); };
  gDoits.clear();
  const MgErr err = LoadVIHeapOnDemand(vi, vibuild::kBDHP, 1234);
  LoadNeighbourHooks().readFontTable = nullptr;
  RegisterLoadMethods();
  for (int32 cls : {int32(kClassHdrExtension), fpTop, bdTop}) ObjSetMethodAny(cls, kMsgDoit, nullptr);
  EXPECT_EQ(err, 0);
  ASSERT_NE(Rec(vi)->bdHeap, nullptr);
  const std::vector<std::pair<int32, int32>> expected = {{kClassHdrExtension, 30}, {fpTop, 21}, {bdTop, 21}};
  EXPECT_EQ(gDoits, expected);
  for (OHeap heap : {Rec(vi)->fpHeap, Rec(vi)->bdHeap})
    EXPECT_EQ(reinterpret_cast<OHeapHdr *>(*heap)->flags & (kHeapFlagMutate | (1 << 30)), 0u);
  EXPECT_EQ(Asserts(), 0);
  DisposeVI(vi, 1);
}

TEST_F(Loading, AHeapOnDemandComesFromTheVIsOpenFileWhichStaysOpenUntilCloseVIResFile) {
  // The open file is a copy whose panel holds one more list.
  InstrHandle plain = nullptr;
  ASSERT_EQ(WriteAndLoad(FullVI("plain.vi"), &plain, "plain.vi"), 2);
  ASSERT_NE(Rec(plain)->fpHeap, nullptr);
  const int32 lists = ObjectsOfClass(Rec(plain)->fpHeap, kClassList);
  DisposeVI(plain, 1);
  VIBuilder copy = FullVI("open.vi").Flags(0);
  copy.Panel([](OHeap fp) { kx::OHeapWord(fp, NewOHeapObj(fp, 8, kClassList)) = 0; });
  Path other = rsctest::EnginePath(File("copy.vi"));
  ASSERT_EQ(copy.Write(other), 0);
  InstrHandle vi = nullptr;
  ASSERT_EQ(WriteAndLoad(FullVI("open.vi").Flags(0), &vi), 2);
  ASSERT_NE(vi, nullptr);
  ResFileRefNum rf = 0;
  ASSERT_EQ(ROpenFile(other, openReadOnly, &rf, nullptr, nullptr), 0);
  Rec(vi)->rf = uInt32(rf);
  EXPECT_EQ(LoadVIHeapOnDemand(vi, vibuild::kFPHP, 1234), 0);
  ASSERT_NE(Rec(vi)->fpHeap, nullptr);
  EXPECT_EQ(ObjectsOfClass(Rec(vi)->fpHeap, kClassList), lists + 1) << "read from the open file";
  EXPECT_EQ(Rec(vi)->rf, uInt32(rf));
  Bool32 present = 0;
  EXPECT_EQ(RHasResource(rf, vibuild::kBDHP, 0, &present), 0) << "the file is still open";
  EXPECT_TRUE(present);
  // Closing it: the file, the VI's field and the loading context.
  SetLoadingContext(rf, other);
  CloseVIResFile(vi, rf);
  EXPECT_EQ(Rec(vi)->rf, 0u);
  EXPECT_EQ(LoadingContextFile(), 0);
  EXPECT_EQ(LoadingContextPath(), nullptr);
  EXPECT_NE(RHasResource(rf, vibuild::kBDHP, 0, &present), 0) << "the file is closed";
  // The diagram then comes from the VI's own file.
  EXPECT_EQ(LoadVIHeapOnDemand(vi, vibuild::kBDHP, 1234), 0);
  EXPECT_NE(Rec(vi)->bdHeap, nullptr);
  // A file that is not the VI's is closed; the VI's own stays its own.
  ResFileRefNum mine = 0, another = 0;
  ASSERT_EQ(ROpenFile(other, openReadOnly, &mine, nullptr, nullptr), 0);
  ASSERT_EQ(ROpenFile(other, openReadOnly, &another, nullptr, nullptr), 0);
  Rec(vi)->rf = uInt32(mine);
  CloseVIResFile(vi, another);
  EXPECT_EQ(Rec(vi)->rf, uInt32(mine));
  EXPECT_EQ(RHasResource(mine, vibuild::kBDHP, 0, &present), 0);
  EXPECT_NE(RHasResource(another, vibuild::kBDHP, 0, &present), 0);
  CloseVIResFile(vi, mine);
  EXPECT_EQ(Rec(vi)->rf, 0u);
  FDisposePath(other);
  EXPECT_EQ(Asserts(), 0);
  DisposeVI(vi, 1);
}

// Header fields normalised by the saving version.
struct NormRow {
  uInt32 version;
  uInt32 flags;
  int16 priority;
  int32 execSystem;
  uInt32 execState;
  uInt32 menuMode;
  int16 wantPriority;
  int32 wantExecSystem;
  uInt32 wantExecState;
  uInt32 wantMenuMode;
  bool converted;
};

TEST_F(Loading, HeadersAreNormalisedByTheSavingVersion) {
  const uInt32 E = kEngineVersion;
  const NormRow rows[] = {
      // A subroutine VI of any version.
      {0x04000000, kVIFlagSubroutine, 2, 3, 1, 1, 5, -1, 1, 1, true},
      {E, kVIFlagSubroutine, 0, 0, 1, 1, 5, -1, 1, 1, false},
      // Between 0x04502032 and 0x04502042 with priority 0 and system 3.
      {0x04502035, 0, 0, 3, 1, 1, 1, -1, 1, 1, true},
      // Before 0x04502032: one more, then 4 becomes 3.
      {0x04502020, 0, 3, 2, 1, 1, 3, -1, 1, 1, true},
      {0x05006040, 0, 2, 3, 1, 1, 2, 3, 1, 1, true},
      {E, 0, 7, 2, 1, 1, 4, 2, 1, 1, false},
      // A running, reserved state loads as idle.
      {E, 0, 1, -1, 0xE, 1, 1, -1, 1, 1, false},
      // No run-time menu path: options 0 of an older VI become 4.
      {0x05008003, 0, 1, -1, 1, 0, 1, -1, 1, 4, true},
      {E, 0, 1, -1, 1, 0, 1, -1, 1, 0, false},
  };
  for (const NormRow &row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.version << " priority " << row.priority);
    VIBuilder b("norm.vi");
    b.Version(row.version).Flags(row.flags).Priority(row.priority).ExecSystem(row.execSystem)
        .ExecState(row.execState).RunTimeMenuMode(row.menuMode).Panel().Diagram().Types().Code(CountingCode());
    InstrHandle vi = nullptr;
    ASSERT_EQ(WriteAndLoad(b, &vi), 2) << gKXLoadErrorCode;
    ASSERT_NE(vi, nullptr);
    EXPECT_EQ(Rec(vi)->priority, row.wantPriority);
    EXPECT_EQ(Rec(vi)->prefExecSystem, row.wantExecSystem);
    EXPECT_EQ(Rec(vi)->execState, row.wantExecState);
    EXPECT_EQ(Rec(vi)->rtMenuMode, row.wantMenuMode);
    EXPECT_EQ(HasMark(kLoadMarkConverted), row.converted);
    DisposeVI(vi, 1);
  }
}

TEST_F(Loading, AVIRenamedOnDiskTakesItsNewNameAndIsMarked) {
  InstrHandle vi = nullptr;
  ASSERT_EQ(WriteAndLoad(VIBuilder("old.vi").Panel().Diagram().Types(), &vi, "new.vi", 0, "new.vi"), 2);
  ASSERT_NE(vi, nullptr);
  EXPECT_EQ(S(Rec(vi)->name), "new.vi");
  EXPECT_TRUE(HasMark(kLoadMarkRenamed));
  EXPECT_EQ(LinkPublicValue(P("new.vi"), kLinkCodeKXIN), reinterpret_cast<int32>(vi));
  EXPECT_FALSE(LinkNameExists(P("old.vi")));
  DisposeVI(vi, 1);
}

// Older engines kept a heap's root fields in its header: loaded, the heap
// has the same root (a header extension with the fields in native order,
// the top object and selection list first) as the heap stored today, and
// the header's old bytes serve the heap again.
TEST_F(Loading, AnOlderHeapTakesItsRootFieldsFromItsHeader) {
  const auto fill = [](OHeap h) {
    // Ten int16 from 56 (the stored bounds and origin among them), the
    // window kind and part set, and a word the conversion leaves alone.
    const int16 shorts[] = {1, 2, 3, 4, 10, 20, 300, 400, -5, 6};
    const int16 style[] = {60, 31};
    std::memcpy(*h + OHeapRoot(h) + 56, shorts, sizeof shorts);
    std::memcpy(*h + OHeapRoot(h) + kRootWinStyleByte, style, sizeof style);
  };
  struct Root {
    int32 top = 0, sel = 0, blink = 0;
    Bytes fields;
  };
  Root roots[2][2];
  for (int older = 0; older < 2; ++older) {
    SCOPED_TRACE(older ? "older layout" : "this layout");
    VIBuilder b("older.vi");
    b.Flags(kVIFlagLoadFP).Panel(fill).Diagram(fill).Types();
    if (older) b.OlderHeaps();
    InstrHandle vi = nullptr;
    ASSERT_EQ(WriteAndLoad(b, &vi), 2) << gKXLoadErrorCode;
    ASSERT_EQ(LoadVIHeaps(vi), 0);
    for (int which = 0; which < 2; ++which) {
      OHeap h = reinterpret_cast<OHeap>(which ? Rec(vi)->bdHeap : Rec(vi)->fpHeap);
      ASSERT_NE(h, nullptr);
      const int32 root = OHeapRoot(h);
      EXPECT_EQ(OHeapObjClass(h, root), kClassHdrExtension);
      EXPECT_EQ(GetOHeapObjSize(h, root), kRootSize);
      EXPECT_EQ(reinterpret_cast<OHeapHdr *>(*h)->firstBlock, kOHeapHdrSize);
      EXPECT_EQ(CheckHeapBlocks(h), 0);
      Root &r = roots[older][which];
      r.top = kx::OHeapWord(h, root + 4 * kRootTopWord);
      r.sel = kx::OHeapWord(h, root + 4 * kRootSelListWord);
      r.blink = kx::OHeapWord(h, root + 4 * kRootBlinkListWord);
      r.fields = Bytes(*h + root + 56, *h + root + 88);
      EXPECT_EQ(CheckOHeapObjID(h, r.top), 0);
      EXPECT_EQ(CheckOHeapObjID(h, r.sel), 0);
      EXPECT_EQ(kx::OHeapWord(h, root + 44),
                reinterpret_cast<int32>(which ? Rec(vi)->fpHeap : Rec(vi)->bdHeap));
    }
    EXPECT_EQ(Asserts(), 0);
    DisposeVI(vi, 1);
  }
  for (int which = 0; which < 2; ++which) {
    EXPECT_EQ(roots[1][which].top, roots[0][which].top);
    EXPECT_EQ(roots[1][which].sel, roots[0][which].sel);
    EXPECT_EQ(roots[1][which].fields, roots[0][which].fields);
    int16 shorts[16];
    std::memcpy(shorts, roots[1][which].fields.data(), 32);
    EXPECT_EQ(shorts[4], 10);
    EXPECT_EQ(shorts[8], -5);
    EXPECT_EQ(shorts[14], 60);
    EXPECT_EQ(shorts[15], 31);
    // The older root had no blink list: the panel's is not carried over.
    EXPECT_EQ(roots[1][which].blink, 0);
  }
  EXPECT_NE(roots[0][0].blink, 0);
}

TEST_F(Loading, CodeForAnotherProcessorIsNotUsedAndTheDataSpaceIsNotPatched) {
  Bytes code = CountingCode();
  std::memcpy(&code[4], "ppc ", 4);
  VIBuilder b = FullVI("ppc.vi");
  b.Code(code);
  InstrHandle vi = nullptr;
  ASSERT_EQ(WriteAndLoad(b, &vi), 2) << gKXLoadErrorCode;
  ASSERT_NE(vi, nullptr);
  EXPECT_TRUE(HasMark(kLoadMarkOtherPlatform));
  EXPECT_EQ(Rec(vi)->cs, nullptr);
  ASSERT_NE(Rec(vi)->ds, nullptr);
  EXPECT_EQ(DSOf(Rec(vi)->ds)->doNotPatch, 1);
  EXPECT_TRUE(Rec(vi)->state & (1u << 21));  // to be compiled
  DisposeVI(vi, 1);
}

}  // namespace

namespace {

// Finding files: the folder of the referring file, its VI-library sibling,
// the search path (plain and recursive entries, the found folders), the
// user, and giving up at once without a loading dialog.
class Finding : public Loading {
 protected:
  void SetUp() override {
    Loading::SetUp();
    ClearFoundFolders();
    Notices() = 0;
    Answer() = 1;
  }
  void TearDown() override {
    ClearFoundFolders();
    ClearSettingsSearchPath();
    if (ProgressSlotClaimed()) ReleaseProgressSlot();
    Loading::TearDown();
  }
  static int32 &Notices() {
    static int32 n;
    return n;
  }
  static int32 &Answer() {
    static int32 a;
    return a;
  }
  void MakeVI(const std::string &relative) {
    fs::create_directories((dir_ / relative).parent_path());
    Path p = rsctest::EnginePath(File(relative));
    ASSERT_EQ(VIBuilder(fs::path(relative).filename().string()).Write(p), 0);
    FDisposePath(p);
  }
  // The VI search path of the settings: folders below the test's folder
  // ("" is the "<foundvi>" entry).
  void UseSearchPath(std::vector<std::string> entries) {
    std::vector<Path> paths;
    for (const std::string &e : entries) paths.push_back(e.empty() ? nullptr : rsctest::EnginePath(File(e)));
    UseSettingsSearchPath(paths);
  }
  // The loading dialog's handler of the search's notices (without a file
  // name): counted (those that name a folder with `Folders()`), answered
  // with Answer().
  static int32 CountNotice(void *, int32 kind, ConstPStr name, Path folder, int32, int32, int32) {
    if (kind != kProgressCannotFind || name) return kProgressGoOn;
    if (folder ? Folders() : !Folders()) ++Notices();
    return Answer();
  }
  static bool &Folders() {
    static bool f;
    return f;
  }
  // Finds `name` from a file in `from`; the result and the folder found in
  // (relative to the test's folder).
  std::pair<int32, std::string> Find(const std::string &from, const std::string &name) {
    Path p = rsctest::EnginePath(File(from + "/caller.vi"));
    ResFileRefNum rf = 0;
    Bool32 inLib = 0;
    const int32 r = FindVIFileNear(&p, P(name), kVIWildcardType, openReadOnly, &rf, &inLib);
    std::string where;
    if (r == 1 || r == 2) {
      EXPECT_NE(rf, 0);
      RCloseFile(rf);
      LStrHandle text = nullptr;
      FPathToDSString(p, &text);
      std::string full(reinterpret_cast<char *>((*text)->str), (*text)->cnt);
      DSDisposeHandle(reinterpret_cast<UHandle>(text));
      where = full;
    }
    FDisposePath(p);
    return {r, where};
  }
};

TEST_F(Finding, FilesAreFoundNearTheCallerThenAlongTheSearchPath) {
  MakeVI("a/here.vi");
  MakeVI("lib/plain/flat.vi");
  MakeVI("deep/x/y/nested.vi");
  UseSearchPath({"lib/plain", "", "deep/*"});
  Folders() = true;
  ASSERT_TRUE(ClaimProgressSlot(CountNotice, nullptr));
  struct Row {
    const char *name;
    int32 result;
    const char *tail;
  };
  const Row rows[] = {
      {"here.vi", 2, "a/here.vi"},
      {"flat.vi", 1, "lib/plain/flat.vi"},
      {"nested.vi", 1, "deep/x/y/nested.vi"},
      {"missing.vi", 0, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    auto [r, where] = Find("a", row.name);
    EXPECT_EQ(r, row.result);
    const std::string tail = std::string(row.tail);
    std::string slashed = where;
    for (char &c : slashed)
      if (c == '\\') c = '/';
    if (!tail.empty()) {
      ASSERT_GE(slashed.size(), tail.size()) << where;
      EXPECT_EQ(slashed.substr(slashed.size() - tail.size()), tail) << where;
    }
  }
  // The folders found in are remembered, and searched at "<foundvi>".
  EXPECT_EQ(FoundFolderCount(), 2);
  // A stop from the loading dialog ends the search with its answer.
  Answer() = kLoadResultStop;
  EXPECT_EQ(Find("a", "nested.vi").first, kLoadResultStop);
}

TEST_F(Finding, WithoutALoadingDialogAMissingFileIsGivenUpAtOnce) {
  MakeVI("a/other.vi");
  // Nothing installed: no prompt, no notice loop.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Find("a", "missing.vi").first, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  // The user chooses a file of the right type elsewhere.
  MakeVI("b/chosen.vi");
  static std::string chosen;
  chosen = File("b/chosen.vi");
  LoadNeighbourHooks().fileDialog = [](ConstPStr, int32 filter, int32 flags, Path out) -> int32 {
    EXPECT_EQ(filter, 137);
    EXPECT_EQ(flags, 329);
    Path p = rsctest::EnginePath(chosen);
    FPathCpy(out, p);
    FDisposePath(p);
    return 1;
  };
  EXPECT_EQ(Find("a", "chosen.vi").first, 1);
  EXPECT_EQ(FoundFolderCount(), 1);
  // A cancelled dialog gives up; the notice after it is sent once.
  LoadNeighbourHooks().fileDialog = [](ConstPStr, int32, int32, Path) -> int32 { return 0; };
  Folders() = false;
  ASSERT_TRUE(ClaimProgressSlot(CountNotice, nullptr));
  EXPECT_EQ(Find("a", "missing.vi").first, 0);
  EXPECT_EQ(Notices(), 1);
}

TEST_F(Finding, AFolderTheUserFindsAFileInMayJoinTheSearchPath) {
  // The main resource file keeps the string lists it has read: what the
  // offer's lists and the search path setting's key name take is not
  // counted.
  const MemCensus before = MemCensus::Take();
  uInt8 warm[256];
  for (auto [list, item] : {std::pair{15000, 1}, {14535, 1}}) LoadListText(list, item, "", warm);
  GetCfgKeyName(kCfgViSearchPath);
  const MemCensus after = MemCensus::Take();
  census_.handles += after.handles - before.handles;
  census_.blocks += after.blocks - before.blocks;
  census_.masterBlocks += after.masterBlocks - before.masterBlocks;
  MakeVI("b/chosen.vi");
  static std::string chosen, asked;
  static int32 answer;
  chosen = File("b/chosen.vi");
  LoadNeighbourHooks().fileDialog = [](ConstPStr, int32, int32, Path out) -> int32 {
    Path p = rsctest::EnginePath(chosen);
    FPathCpy(out, p);
    FDisposePath(p);
    return 1;
  };
  LoadNeighbourHooks().twoButtonAlertWith = [](ConstPStr text, ConstPStr first, ConstPStr second) -> int32 {
    asked = std::string(reinterpret_cast<const char *>(text + 1), text[0]) + " [" +
            std::string(reinterpret_cast<const char *>(first + 1), first[0]) + "/" +
            std::string(reinterpret_cast<const char *>(second + 1), second[0]) + "]";
    return answer;
  };
  struct Row {
    std::vector<std::string> searchPath;  // "" is the "<foundvi>" entry
    int32 answer;
    bool asks, adds;
  } const rows[] = {
      {{"lib/plain"}, 1, true, true},
      {{"lib/plain"}, 2, true, false},
      {{"lib/plain", ""}, 1, false, false},  // found folders are searched already
  };
  for (const Row &row : rows) {
    UseSearchPath(row.searchPath);
    asked.clear();
    answer = row.answer;
    EXPECT_EQ(Find("a", "chosen.vi").first, 1);
    // The folders the settings' search path gained.
    std::vector<std::string> added;
    const HObjList now = Settings().searchPath;
    for (int32 i = int32(row.searchPath.size()); i < kx::HObjListCount(now); ++i) {
      uInt8 leaf[256];
      FNamePtr(static_cast<Path>((*now)->entries[i]), leaf);
      added.emplace_back(reinterpret_cast<const char *>(leaf + 1), leaf[0]);
    }
    EXPECT_EQ(!asked.empty(), row.asks) << asked;
    if (row.asks) {
      EXPECT_NE(asked.find("to the VI search path? [Yes/No]"), std::string::npos) << asked;
      EXPECT_NE(asked.find("b\" to the"), std::string::npos) << asked;  // the folder named
    }
    EXPECT_EQ(added, row.adds ? std::vector<std::string>{"b"} : std::vector<std::string>{});
  }
}

}  // namespace

namespace {

// A relocatable module image whose entry returns its argument plus 1000
// (the layout the external-code loader reads).
Bytes ModuleImage(int32 version = 4, const char *magic = "CIN ") {
  Bytes b(32 + 72, 0);
  auto put16 = [&](size_t at, int16 v) { std::memcpy(&b[at], &v, 2); };
  auto put32 = [&](size_t at, int32 v) { std::memcpy(&b[at], &v, 4); };
  b[0] = 'M';
  b[1] = 'Q';
  put16(2, 104);
  put16(4, 1);
  put16(6, 3);
  put16(8, 2);
  put16(10, 1);
  put32(20, 48);
  put16(24, int16(b.size()));
  uInt8 *img = &b[32];
  std::memcpy(img + 8, magic, 4);
  kx::StoreBE<int32>(img + 12, version);
  const int32 entryWord = 48;
  std::memcpy(img + 16, &entryWord, 4);
  const uInt8 code[] = {0xA1, 64, 0, 0, 0, 0x03, 0x44, 0x24, 0x04, 0xC3};
  std::memcpy(img + 48, code, sizeof code);
  const int32 data = 1000;
  std::memcpy(img + 64, &data, 4);
  const int16 low = 0x10;
  std::memcpy(img + 68, &low, 2);
  for (uInt32 r : {0x80000000u | 16, 0x80000000u | 49, 68u}) {
    b.resize(b.size() + 4);
    std::memcpy(&b[b.size() - 4], &r, 4);
  }
  return b;
}

class CodeModules : public Loading {
 protected:
  // A module file holding the module `name` with its platform record.
  Path ModuleFile(const std::string &leaf, const std::string &name, const Bytes &image, const char *plat = "i386") {
    Path p = rsctest::EnginePath(File(leaf));
    EXPECT_EQ(RCreateFile(p, 1, kx::FourCC("KSTX"), kx::FourCC("KXSB"), 0666), 0);
    ResFileRefNum rf = 0;
    EXPECT_EQ(ROpenFile(p, openReadWrite, &rf, nullptr, nullptr), 0);
    P n(name);
    if (plat) {
      UHandle h = AZNewHandle(4);
      std::memcpy(*h, plat, 4);
      EXPECT_EQ(RAdd(h, rf, kx::FourCC("PLAT"), 128, n), 0);
    }
    UHandle code = AZNewHandle(int32(image.size()));
    std::memcpy(*code, image.data(), image.size());
    EXPECT_EQ(RAdd(code, rf, kx::FourCC("KXSB"), 128, n), 0);
    RCloseFile(rf);
    return p;
  }
};

TEST_F(CodeModules, ModulesArePreparedPublishedOrRefused) {
  struct Row {
    const char *what;
    std::string name;
    Bytes image;
    const char *plat;
    Bool32 cinOnly;
    MgErr result;
    const char *alert;  // part of the alert, or null for none
  };
  const std::string longName(32, 'm');
  const Row rows[] = {
      {"a code interface node's module", "mod", ModuleImage(), "i386", 1, 0, nullptr},
      {"a driver module", "drv", ModuleImage(4, "DRVR"), "i386", 0, 0, nullptr},
      {"a driver where only nodes' modules may go", "drv", ModuleImage(4, "DRVR"), "i386", 1, 15, "Only code"},
      {"no platform record", "mod", ModuleImage(), nullptr, 0, 15, "missing from mod.ksb"},
      {"another platform", "mod", ModuleImage(), "ppc ", 0, 15, nullptr},
      {"an image of a newer version", "mod", ModuleImage(5), "i386", 0, 86, "needs a newer engine"},
      {"a name above the limit", longName, ModuleImage(), "i386", 0, 7, "at most 31 characters"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    kx::ClearRaisedFailures();
    Path p = ModuleFile("mod.ksb", row.name, row.image, row.plat);
    ResFileRefNum rf = 0;
    ASSERT_EQ(ROpenFile(p, openReadOnly, &rf, nullptr, nullptr), 0);
    KXSBHeader *module = nullptr;
    int32 id = -1, status = -1;
    EXPECT_EQ(LoadExternalCodeModule(&rf, p, P(row.name), &module, &id, &status, row.cinOnly), row.result);
    auto alerts = AlertTexts();
    if (row.alert) {
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_NE(alerts[0].find(row.alert), std::string::npos) << alerts[0];
    } else {
      EXPECT_TRUE(alerts.empty());
    }
    if (row.result == 0) {
      ASSERT_NE(module, nullptr);
      EXPECT_EQ(id, 128);
      EXPECT_EQ(status, 2);
      EXPECT_EQ(LinkPublicValue(P(row.name), kLinkCodeKXSB), reinterpret_cast<int32>(module));
      // A node's module is kept in the temporary code-module file under
      // the id it then carries.
      const bool cin = std::memcmp(&module->magic, "CIN ", 4) == 0;
      EXPECT_EQ(module->callerNumber != 0, cin);
      if (cin) {
        UHandle kept = nullptr;
        EXPECT_EQ(RGet(TempResFile(1), kx::FourCC("KXSB"), module->callerNumber, &kept), 0);
        if (kept) RRelease(kept);
      }
      // A node's module keeps its file open; any other module's file is closed.
      EXPECT_EQ(rf != 0, cin);
      EXPECT_EQ(reinterpret_cast<int (*)(int)>(module->entryAddress)(5), 1005);
      // The module goes with its public.
      LinkRemovePublic(P(row.name), kLinkCodeKXSB);
    } else {
      EXPECT_EQ(module, nullptr);
      EXPECT_EQ(id, 0);
      EXPECT_FALSE(LinkNameExists(P(row.name)));
    }
    if (rf) RCloseFile(rf);
    FDisposePath(p);
    fs::remove(File("mod.ksb"));
  }
}

TEST_F(CodeModules, ACodeInterfaceNodeTakesAModuleByItsFileAndClearsIt) {
  InstrHandle vi = nullptr;
  ASSERT_EQ(WriteAndLoad(VIBuilder("cin.vi").Panel().Diagram().Types().Code(CountingCode()), &vi), 2);
  ASSERT_NE(vi, nullptr);
  ASSERT_EQ(LoadVIHeaps(vi), 0);
  OHeap bd = reinterpret_cast<OHeap>(Rec(vi)->bdHeap);
  ASSERT_NE(bd, nullptr);
  const int32 node = NewOHeapObj(bd, 96, kClassCodeInterfaceNode);
  ASSERT_NE(node, 0);
  std::memset(*bd + node, 0, 96);
  auto nodeName = [&] { return S(*bd + node + 60); };
  struct Row {
    std::string file;
    MgErr result;
    const char *alert;
    std::string name;
  };
  const Row rows[] = {
      {"tool.ksb", 0, nullptr, "tool"},
      {"tool.dll", 7, ".ksb", "tool"},
      {std::string(32, 'n') + ".ksb", 7, "at most 31 characters", "tool"},
      {std::string(31, 'n') + ".KSB", 0, nullptr, std::string(31, 'n')},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.file);
    kx::ClearRaisedFailures();
    // The file holds the module (one that answers the linker's messages)
    // under the name the node takes from it.
    Path p = ModuleFile(row.file, row.name, vibuild::CountingModuleImage());
    EXPECT_EQ(LoadCINCode(bd, node, p, 0), row.result);
    FDisposePath(p);
    EXPECT_EQ(nodeName(), row.name);
    auto alerts = AlertTexts();
    EXPECT_EQ(alerts.size(), row.alert ? 1u : 0u);
    if (row.alert && !alerts.empty()) {
      EXPECT_NE(alerts[0].find(row.alert), std::string::npos) << alerts[0];
    }
    EXPECT_TRUE(LinkHasExtern(P("cin.vi"), kLinkCodeBDHP, P(row.name), kLinkCodeKXSB));
  }
  ASSERT_EQ(LoadCINCode(bd, node, nullptr, 1), 0);
  EXPECT_EQ(nodeName(), "");
  EXPECT_FALSE(LinkHasExtern(P("cin.vi"), kLinkCodeBDHP, P(std::string(31, 'n')), kLinkCodeKXSB));
  Path stored = nullptr;
  std::memcpy(&stored, *bd + node + 52, sizeof stored);
  if (stored) FDisposePath(stored);
  DisposeVI(vi, 1);
}

}  // namespace

namespace {

// A flattened absolute or relative path ('PTH0', big-endian).
Bytes FlatPath(bool relative, std::vector<std::string> parts, int32 countWord = -1) {
  Bytes b = {'P', 'T', 'H', '0', 0, 0, 0, 0, 0, uInt8(relative ? 1 : 0), 0, 0};
  for (const std::string &p : parts) {
    b.push_back(uInt8(p.size()));
    b.insert(b.end(), p.begin(), p.end());
  }
  kx::StoreBE<int32>(b.data() + 4, int32(b.size() - 8));
  kx::StoreBE<uInt16>(b.data() + 10, uInt16(countWord < 0 ? int32(parts.size()) : countWord));
  return b;
}
Bytes BE32(std::initializer_list<int32> words) {
  Bytes b;
  for (int32 w : words) {
    b.resize(b.size() + 4);
    kx::StoreBE<int32>(b.data() + b.size() - 4, w);
  }
  return b;
}

TEST_F(Loading, TheDatalogRecordHistoryAndMenuPathAreRead) {
  InstrHandle vi = nullptr;
  VIBuilder b("log.vi");
  // A log path relative to the VI whose count word is wrong: counted again.
  b.Add(kx::FourCC("DLDR"), 0, BE32({1, 0, 0, 0, 0, 0, 0}))
      .Add(kx::FourCC("DLLP"), 0, FlatPath(true, {"logs", "run.log"}, 5))
      .Add(kx::FourCC("FPTD"), 0, {0, 4, 0, 3})
      .Add(kx::FourCC("CPMp"), 0, {0, 2, 0, 1, 0, 2})
      .Add(kx::FourCC("HIST"), 0, BE32({2, 0x30 | 1, 11, 12, 13, 0, 0, 0x77, 0x88, 9}))
      .Add(kx::FourCC("RTMP"), 0, FlatPath(true, {"menu.rtm"}));
  ASSERT_EQ(WriteAndLoad(b, &vi), 2) << gKXLoadErrorCode;
  ASSERT_NE(vi, nullptr);
  const DataLogRec *dl = reinterpret_cast<const DataLogRec *>(*Rec(vi)->dataLog);
  ASSERT_TRUE(FIsAPath(dl->logPath));
  EXPECT_EQ(FDepth(dl->logPath), FDepth(Rec(vi)->viPath) + 1);  // folder of the VI + logs + run.log
  uInt8 leaf[256];
  FNamePtr(dl->logPath, leaf);
  EXPECT_EQ(S(leaf), "run.log");
  ASSERT_NE(dl->fptd, nullptr);
  EXPECT_EQ(reinterpret_cast<const int16 *>(*dl->fptd)[0], 4);
  ASSERT_NE(dl->conPaneMap, nullptr);
  EXPECT_EQ(reinterpret_cast<const int16 *>(*dl->conPaneMap)[2], 2);
  EXPECT_NE(dl->fpData, nullptr);
  const int32 *hist = reinterpret_cast<const int32 *>(*Rec(vi)->historyInfo);
  EXPECT_EQ(hist[0], 2);
  EXPECT_EQ(hist[1], 1);  // flag bits 4 and 5 cleared
  EXPECT_EQ(hist[2], 11);  // the revision and comment size stay
  EXPECT_EQ(hist[4], 13);
  for (int32 w : {3, 7, 8}) EXPECT_EQ(hist[w], 0) << w;  // window heap, text buffer, index: run-time
  EXPECT_EQ(hist[9], 9);
  ASSERT_TRUE(FIsAPath(Rec(vi)->rtMenuPath));
  FNamePtr(Rec(vi)->rtMenuPath, leaf);
  EXPECT_EQ(S(leaf), "menu.rtm");
  EXPECT_EQ(FDepth(Rec(vi)->rtMenuPath), FDepth(Rec(vi)->viPath));
  DisposeVI(vi, 1);
}

// A history record asking for its text (option 0x100) has it read once the
// diagram is there: at load when the diagram loads with the VI, else when the
// heaps are read later; a failure to read it fails the load with 27.
TEST_F(Loading, AHistoryAskingForItsTextHasItReadWithTheDiagram) {
  static std::vector<InstrHandle> calls;
  static MgErr answer;
  LoadNeighbourHooks().loadHistoryText = [](InstrHandle vi) {
    calls.push_back(vi);
    return answer;
  };
  struct Row {
    const char *what;
    int32 options;
    bool diagramAtLoad;
    MgErr answer;
    int32 status;      // of LoadInstrument
    size_t atLoad;     // reads during the load
    size_t later;      // reads by LoadVIHeaps afterwards
  };
  const Row rows[] = {
      {"asked, diagram at load", 0x100 | 1, true, mgNoErr, 2, 1, 0},
      {"asked, unreadable", 0x100, true, mFullErr, 0, 1, 0},
      {"not asked", 1, true, mgNoErr, 2, 0, 0},
      {"asked, diagram later", 0x100, false, mgNoErr, 2, 0, 1},
      {"not asked, diagram later", 0, false, mgNoErr, 2, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    calls.clear();
    answer = row.answer;
    VIBuilder b = FullVI("hist.vi");
    if (row.diagramAtLoad) b.State(0x1000);
    b.Add(kx::FourCC("HIST"), 0, BE32({2, row.options, 3, 0, 0, 0, 0, 0, 0, 0}));
    InstrHandle vi = nullptr;
    gKXLoadErrorCode = 0;
    ASSERT_EQ(WriteAndLoad(b, &vi), row.status);
    EXPECT_EQ(calls.size(), row.atLoad);
    if (row.status == 0) {
      EXPECT_EQ(vi, nullptr);
      EXPECT_EQ(gKXLoadErrorCode, kLoadErrHistory);
      continue;
    }
    ASSERT_NE(vi, nullptr);
    EXPECT_EQ(Rec(vi)->bdHeap != nullptr, row.diagramAtLoad);
    for (InstrHandle c : calls) EXPECT_EQ(c, vi);
    calls.clear();
    EXPECT_EQ(LoadVIHeaps(vi), 0);
    EXPECT_EQ(LoadVIHeaps(vi), 0) << "a second time reads nothing";
    EXPECT_EQ(calls.size(), row.later);
    DisposeVI(vi, 1);
  }
}

TEST_F(Loading, UnreadableRecordsFailWithTheirErrors) {
  struct Row {
    const char *what;
    int32 type;
    Bytes data;
    int32 code;
  };
  const Row rows[] = {
      {"a short history", kx::FourCC("HIST"), BE32({2, 0}), 27},
      {"a menu path that is no path", kx::FourCC("RTMP"), {1, 2, 3}, 31},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    kx::ClearRaisedFailures();
    InstrHandle vi = nullptr;
    EXPECT_EQ(WriteAndLoad(VIBuilder("rec.vi").Add(row.type, 0, row.data), &vi), 0);
    EXPECT_EQ(vi, nullptr);
    EXPECT_EQ(gKXLoadErrorCode, row.code);
    EXPECT_EQ(AlertTexts().size(), 1u);
  }
}

// With the image manager running a VI takes the icon family its file
// holds, else the default VI icon of the main resource file; with neither
// it does not load (13). Disposing the VI gives the images back.
TEST_F(Loading, AVITakesItsOwnIconOrTheDefaultOneAndWithoutEitherDoesNotLoad) {
  IInitImageMgr(350);
  auto oneBit = [](ImageID icon) {
    ImageID one = 0, four = 0, eight = 0;
    EXPECT_EQ(IGetIconFamily(icon, &one, &four, &eight), mgNoErr);
    UHandle h = DSNewHandle(0);
    int32 kind = kIconImage;
    IGetIconBits(one, &kind, h);
    Bytes b;
    if (DSGetHandleSize(h) == 8 + 128) b.assign(*h + 8, *h + 8 + 128);
    DSDisposeHandle(h);
    return b;
  };
  Bytes own(128);
  for (int32 i = 0; i < 128; ++i) own[i] = uInt8(i * 5 + 1);
  ImageID standard = 0;
  ASSERT_EQ(IGet(MainResChain(), kIconGroupImage, kDefaultVIIconID, &standard, 1), mgNoErr);
  const Bytes standardBits = oneBit(standard);
  IRelease(standard);
  ASSERT_EQ(standardBits.size(), 128u);
  ASSERT_NE(standardBits, own);
  struct Row {
    const char *what;
    bool ownIcon, mainFile;
    const Bytes *bits;  // null: the load fails with 13
  };
  const Row rows[] = {
      {"its own icon", true, true, &own},
      {"its own icon without the main resource file", true, false, &own},
      {"the default icon", false, true, &standardBits},
      {"no icon at all", false, false, nullptr},
  };
  ResFileRefNum *chain = const_cast<ResFileRefNum *>(MainResChainPlace());
  const ResFileRefNum mainFile = *chain;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    kx::ClearRaisedFailures();
    VIBuilder b("icon.vi");
    if (row.ownIcon) b.Add(kx::FourCC("ICON"), 0, own);
    InstrHandle vi = nullptr;
    *chain = row.mainFile ? mainFile : 0;  // the engine's resources gone
    const int32 status = WriteAndLoad(b, &vi);
    *chain = mainFile;
    if (!row.bits) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(vi, nullptr);
      EXPECT_EQ(gKXLoadErrorCode, kLoadErrIcon);
      continue;
    }
    ASSERT_EQ(status, 2);
    ASSERT_NE(vi, nullptr);
    ASSERT_NE(Rec(vi)->icon, 0u);
    EXPECT_EQ(IGetKind(Rec(vi)->icon), kIconGroupImage);
    EXPECT_EQ(oneBit(Rec(vi)->icon), *row.bits);
    DisposeVI(vi, 1);
  }
  ICloseImageMgr();
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(Loading, ALoadStoppedInANestedLoadFailsQuietly) {
  // The subVI is nowhere: the loading dialog hears that it cannot be found
  // and the user stops.
  ASSERT_TRUE(ClaimProgressSlot(
      [](void *, int32 kind, ConstPStr, Path, int32, int32, int32) {
        return kind == kProgressCannotFind ? int32(kLoadResultCancel) : int32(kProgressGoOn);
      },
      nullptr));
  InstrHandle vi = nullptr;
  const int32 status = WriteAndLoad(VIBuilder("top.vi").Extern(kLinkCodeKXIN, "sub.vi", {60}), &vi);
  ReleaseProgressSlot();
  EXPECT_EQ(status, kLoadResultCancel);
  EXPECT_EQ(vi, nullptr);
  EXPECT_EQ(gKXLoadErrorCode, kLoadErrMemory);
  EXPECT_TRUE(AlertTexts().empty());
  EXPECT_TRUE(DebugLine("can't load vi:top.vi, gKXLoadErrorCode = 0x17"));
  EXPECT_FALSE(LinkNameExists(P("top.vi")));
}

}  // namespace

namespace {

TEST_F(Finding, AVIInTheLibrarySiblingLoadsAsAMemberAndItsPanelFollowsOnDemand) {
  // What the library layer keeps after its first use (from making the
  // library to the first load of a member) is not counted.
  const MemCensus before = MemCensus::Take();
  fs::create_directories(dir_ / "files");
  {
    VIBuilder b("member.vi");
    b.Panel().Diagram().Types().Code(CountingCode());
    Path file = rsctest::EnginePath(File("files/member.vi"));
    ASSERT_EQ(b.Write(file), 0);
    Path lib = rsctest::EnginePath(File("lib.kxa"));
    ASSERT_EQ(ArchiveCreate(lib, P("lib.kxa"), 1), 0);
    ResFileRefNum rf = 0;
    ASSERT_EQ(ArchiveOpen(lib, &rf, 0, nullptr, nullptr), 0);
    int32 id = 0;
    ASSERT_EQ(ArchiveAddMember(rf, file, P("member.vi"), kx::FourCC("KXIN"), kEngineVersion, &id, 1), 0);
    ASSERT_EQ(ArchiveClose(rf), 0);
    FDisposePath(file);
    FDisposePath(lib);
  }
  fs::create_directories(dir_ / "lib");
  auto findAndLoad = [&] {
    Path p = rsctest::EnginePath(File("lib/caller.vi"));
    ResFileRefNum rf = 0;
    Bool32 inLib = 0;
    ASSERT_EQ(FindVIFileNear(&p, P("member.vi"), kVIWildcardType, openReadOnly, &rf, &inLib), 1);
    EXPECT_TRUE(inLib);
    InstrHandle vi = nullptr;
    ASSERT_EQ(LoadInstrument(p, 0, P("member.vi"), rf, &vi, inLib), 2) << gKXLoadErrorCode;
    ASSERT_NE(vi, nullptr);
    EXPECT_TRUE(Rec(vi)->flags2 & kVI2FromArchive);
    EXPECT_NE(Rec(vi)->viRsrcModDate, 0u);
    EXPECT_EQ(Rec(vi)->fpHeap, nullptr);
    EXPECT_EQ(LoadFPHeap(vi), 0);
    EXPECT_NE(Rec(vi)->fpHeap, nullptr);
    DisposeVI(vi, 1);
    ClearFoundFolders();
  };
  findAndLoad();
  const MemCensus warm = MemCensus::Take();
  census_.handles += warm.handles - before.handles;
  census_.blocks += warm.blocks - before.blocks;
  census_.masterBlocks += warm.masterBlocks - before.masterBlocks;
  findAndLoad();
}


// ---- Control records through a VI file ----

// One object of every class of the control range (77 to 148) that converts
// fields, each filled with a pattern, goes into a panel that the saver's
// heap converter writes into a VI file; read back and converted to native
// order, every byte is as it was, except the run-time words, which the file
// keeps as 0.
TEST_F(Loading, EveryControlRecordRoundTripsThroughAVIFile) {
  struct Made {
    int32 cls, obj;
    Bytes bytes;
  };
  static std::vector<Made> made;
  made.clear();
  namespace tab = kx::stdtab;
  VIBuilder b("records.vi");
  b.Panel([](OHeap fp) {
    for (const tab::ClassRow &c : tab::kClasses) {
      if (c.index < kClassDataDisplayObject || c.index > kClassTag) continue;
      // The Compound Arithmetic node lies in this range but is a diagram
      // node: its intermediate list is an object the converter follows.
      if (c.index == kClassCompoundArithmeticNode) continue;
      if (tab::kMethods[c.method].kind != tab::Kind::kFields) continue;
      const int32 size = ObjClassRecByIndex(c.index)->instanceSize;
      const int32 obj = NewOHeapObj(fp, size, c.index);
      ASSERT_NE(obj, 0) << c.name;
      for (int32 i = 0; i < size; ++i) (*fp)[obj + i] = uInt8(0x11 * c.index + 7 * i + 1);
      // Counts of variable tails (none in this range) stay small.
      made.push_back({c.index, obj, Bytes(*fp + obj, *fp + obj + size)});
    }
  });
  Path p = rsctest::EnginePath(File("records.vi"));
  ASSERT_EQ(b.Write(p), 0);
  ASSERT_GE(made.size(), size_t(20));

  ResFileRefNum rf = 0;
  ASSERT_EQ(ROpenFile(p, openReadOnly, &rf, nullptr, nullptr), 0);
  UHandle stored = nullptr;
  ASSERT_EQ(RGet(rf, vibuild::kFPHP, 0, &stored), 0);
  ASSERT_EQ(RDetach(stored), 0);
  RCloseFile(rf);
  UHandle copy = stored;
  OHeap heap = reinterpret_cast<OHeap>(copy);
  ASSERT_EQ(StandardizeOHeap(heap, 0), 0);

  int32 runTimeWords = 0;
  for (const Made &m : made) {
    Bytes want = m.bytes;
    int32 method = -1;
    for (const tab::ClassRow &c : tab::kClasses)
      if (c.index == m.cls) method = c.method;
    for (int32 k = method; k >= 0; k = tab::kMethods[k].parent)
      for (int32 f = 0; f < tab::kMethods[k].nFields; ++f) {
        const tab::Field &field = tab::kMethods[k].fields[f];
        if (!field.runTime) continue;
        std::fill(want.begin() + field.at, want.begin() + field.at + 4, uInt8(0));
        ++runTimeWords;
      }
    EXPECT_EQ(OHeapObjClass(heap, m.obj), m.cls);
    EXPECT_EQ(Bytes(*heap + m.obj, *heap + m.obj + want.size()), want) << "class " << m.cls;
  }
  // The slide's mapping reference (also the knob's), the picture's cached
  // image, the tag's list and item procedure.
  EXPECT_EQ(runTimeWords, 5);
  AZDisposeHandle(copy);
  FDisposePath(p);
  EXPECT_EQ(Asserts(), 0);
}

// A slide loaded from a file has no mapping reference and is marked as
// made afresh, whatever the file held there.
TEST_F(Loading, ALoadedSlideHasNoMappingReferenceAndIsMarkedFresh) {
  static int32 slideAt = 0, knobAt = 0;
  VIBuilder b("slide.vi");
  b.Flags(kVIFlagLoadFP).Panel([](OHeap fp) {
    slideAt = NewOHeapObj(fp, int32(sizeof(SlideRec)), kClassSlide);
    knobAt = NewOHeapObj(fp, int32(sizeof(KnobRec)), kClassKnob);
    for (int32 at : {slideAt, knobAt}) {
      // A stored counter: the loader sends Load to the object.
      kx::OHeapWord(fp, at - 8) = 1;
      std::memset(*fp + at, 0, sizeof(SlideRec));
      kx::ObjRec<SlideRec>(fp, at)->num.format = kFormatNewFloat;
      kx::ObjRec<SlideRec>(fp, at)->pMap = 0x5A5A5A5A;
      kx::ObjRec<SlideRec>(fp, at)->activeThumb = 1;
    }
    kx::ObjRec<KnobRec>(fp, knobAt)->outerR = 40;
    kx::ObjRec<KnobRec>(fp, knobAt)->innerR = 30;
  });
  InstrHandle vi = nullptr;
  ASSERT_EQ(WriteAndLoad(b, &vi), 2);
  ASSERT_NE(vi, nullptr) << gKXLoadErrorCode;
  OHeap fp = reinterpret_cast<OHeap>(Rec(vi)->fpHeap);
  ASSERT_NE(fp, nullptr);
  for (int32 at : {slideAt, knobAt}) {
    const SlideRec &s = *kx::ObjRec<SlideRec>(fp, at);
    EXPECT_EQ(s.pMap, 0);
    EXPECT_TRUE(s.num.ddo.grouper.hdr.flags & kSlideFlagFresh);
    EXPECT_EQ(s.activeThumb, 1);
    EXPECT_EQ(s.num.format, kFormatNewFloat);
  }
  EXPECT_EQ(kx::ObjRec<KnobRec>(fp, knobAt)->outerR, 40);
  EXPECT_EQ(kx::ObjRec<KnobRec>(fp, knobAt)->innerR, 30);
  DisposeVI(vi, 1);
}

}  // namespace

// Mass compile over real folder trees (with a VI library, a damaged file, a
// broken VI and a name loaded twice): the log's lines with the dates masked,
// the cache of compiled VIs, no log without key 36, the progress dialog's
// answers with scripted hits and a slot held by someone else; the memory-
// full procedure; the walk over the handles of typed data and its
// statistics.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <regex>
#include <sstream>

#include "bigendian.h"
#include "databuild.h"
#include "appfolder.h"
#include "debugtools.h"
#include "font.h"
#include "kxarchive.h"
#include "kxclose.h"
#include "kxcompiler.h"
#include "kxdataspace.h"
#include "kxload.h"
#include "kxmasscomp.h"
#include "kxprogress.h"
#include "vi/linkfixture.h"
#include "mainrsc.h"
#include "mgfile.h"
#include "mgprintf.h"
#include "mgtextedit.h"
#include "vibuilder.h"

namespace fs = std::filesystem;
using namespace linktest;
using vibuild::VIBuilder;

namespace {

class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(vibuild::StartEngineForVIFiles(KX_MAIN_RSC), 0);
    // The saver writes the fonts of what it saves.
    kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
    TXInitFonts();
    uInt8 text[256];
    for (int32 list : {kLoadErrorList, kLoaderTextList, 11501, 299, 318, 15000, 3750, 317, 11400})
      for (int32 item = 1; item <= 40; ++item) GetMainResString(list, item, text);
    Path temp = FNotAPath(nullptr);
    ASSERT_EQ(VITempFolder(temp), 0);
    FDisposePath(temp);
    // What the library layer keeps once it was first used is made here too.
    const fs::path dir = fs::temp_directory_path() / ("masscomp_warm_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Path file = rsctest::EnginePath((dir / "w.vi").string()), lib = rsctest::EnginePath((dir / "w.kxa").string());
    ASSERT_EQ(InitLinker(), 0);
    ASSERT_EQ(VIBuilder("w.vi").Write(file), 0);
    ExitLinker();
    ASSERT_EQ(ArchiveCreate(lib, reinterpret_cast<ConstPStr>("\x05w.kxa"), 1), 0);
    ResFileRefNum rf = 0;
    ASSERT_EQ(ArchiveOpen(lib, &rf, 0, nullptr, nullptr), 0);
    int32 id = 0;
    ASSERT_EQ(ArchiveAddMember(rf, file, reinterpret_cast<ConstPStr>("\x04w.vi"), kx::FourCC("KXIN"), kEngineVersion,
                               &id, 1), 0);
    ASSERT_EQ(ArchiveClose(rf), 0);
    Path member = rsctest::EnginePath((dir / "w.kxa" / "w.vi").string());
    ResFileRefNum m = 0;
    ASSERT_EQ(ArchiveExtractMember(member, nullptr, &m, nullptr, nullptr), 0);
    RCloseFile(m);
    for (Path p : {file, lib, member}) FDisposePath(p);
    fs::remove_all(dir);
    // What the configuration and the resource lists keep once they were
    // first read is made here, before any test counts the zones: a mass
    // compile whose folder dialog is cancelled at once reads all of it.
    const fs::path ini = fs::temp_directory_path() / ("masscomp_warm_" + std::to_string(::getpid()) + ".ini");
    std::ofstream(ini) << "[Kestrix]\nmassCompLog=False\n";
    rsctest::UseConfigFile(ini.string());
    ASSERT_EQ(MassCompile(nullptr), 0);
    fs::remove(ini);
  }
  void TearDown() override { DisposeVITempFolder(); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

std::string Name(InstrHandle vi) { return S(Rec(vi)->name); }

struct Seen {
  std::vector<std::vector<std::string>> saved;  // the VIs marked for each save
  std::vector<int32> cacheSizes;                // during each compile
  std::vector<int32> logResults;                // CompileLogPrintf during each compile
  std::vector<std::pair<int32, std::string>> texts;
  std::vector<std::pair<int32, bool>> enabled;
  std::vector<int32> hits;                      // scripted
  std::vector<std::string> titles;
  std::function<void()> duringCompile;
  std::vector<Path> folders;                    // given by the folder dialog, then cancelled
  int32 alerts = 0, failures = 0;
  std::string alertText;
};
Seen &Saw() {
  static Seen s;
  return s;
}

class MassCompiling : public LinkerTest {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("masscomp_" + std::to_string(::getpid()) + "_" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "app");
    LinkerTest::SetUp();
    LoadNeighbourHooks() = LoadNeighbours{};
    LoadNeighbourHooks().massCompileRunning = MassCompileRunning;
    LoadNeighbourHooks().massCompileQuiet = MassCompileRunning;
    LoadNeighbourHooks().massCompileFolder = MassCompileFolder;
    LoadingDialogHooks() = LoadingDialogNeighbours{};
    VIManagerHooks() = VIManagerNeighbours{};
    CloseNeighbourHooks() = CloseNeighbours{};
    Saw() = Seen{};
    MassCompileNeighbours &n = MassCompileHooks();
    n = MassCompileNeighbours{};
    // The compile-all's start stands in for the compile: the compiler's
    // passes are not built yet.
    CompilerHooks() = CompilerNeighbours{};
    CompilerHooks().clearCompileStats = [](int32) {
      for (InstrHandle v = FirstVIInList(); v; v = NextVIInList(v))
        if (Name(v) == "bad.vi") Rec(v)->execState = viBad;
      Saw().cacheSizes.push_back(MassCompileCacheSize());
      Saw().logResults.push_back(CompileLogPrintf("%s", "probe"));
      if (Saw().duringCompile) Saw().duringCompile();
      // Compiled: the marks asking for a recompile go before the save.
      for (InstrHandle v = FirstVIInList(); v; v = NextVIInList(v)) Rec(v)->state &= ~0x3000u;
      // The VI manager's saver comes next and saves what is marked.
      std::vector<std::string> marked;
      for (InstrHandle v = FirstVIInList(); v; v = NextVIInList(v))
        if (Rec(v)->state & kVIStateMarkedForSave) marked.push_back(Name(v));
      std::sort(marked.begin(), marked.end());
      Saw().saved.push_back(marked);
    };
    n.chooseFolder = [](ConstPStr, Path chosen) {
      if (Saw().folders.empty()) return int32(0);
      FPathCpy(chosen, Saw().folders.front());
      FDisposePath(Saw().folders.front());
      Saw().folders.erase(Saw().folders.begin());
      return int32(1);
    };
    n.openDialog = [](ConstPStr title) -> void * {
      Saw().titles.push_back(S(title));
      return &Saw();
    };
    n.setItemText = [](void *, int32 item, ConstPStr text) { Saw().texts.push_back({item, S(text)}); };
    n.enableItem = [](void *, int32 item, Bool32 on) { Saw().enabled.push_back({item, on != 0}); };
    n.nextHit = [](void *) {
      if (Saw().hits.empty()) return int32(0);
      const int32 h = Saw().hits.front();
      Saw().hits.erase(Saw().hits.begin());
      return h;
    };
    // The loader's alert, which the memory-full procedure shows.
    LoadNeighbourHooks().alert = [](ConstPStr text) {
      ++Saw().alerts;
      Saw().alertText = S(text);
    };
    n.memFullFailure = [](int32) { ++Saw().failures; };
    kx::SetAppFolderOverride((dir_ / "app").string());
    UseConfig("");
    kx::SetDebugging(true);
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    CompilerHooks() = CompilerNeighbours{};
    RunningHiddenVIList(nullptr, 0);
    while (InstrHandle vi = FirstVIInList()) DisposeVI(vi, 1);
    MassCompileHooks() = MassCompileNeighbours{};
    LoadNeighbourHooks() = LoadNeighbours{};
    VIManagerHooks() = VIManagerNeighbours{};
    if (ProgressSlotClaimed()) ReleaseProgressSlot();
    kx::SetAppFolderOverride("");
    kx::SetDebugging(false);
    ClearFoundFolders();
    SetTopVIFolder(nullptr);
    for (Path p : kept_) FDisposePath(p);
    for (Path p : Saw().folders) FDisposePath(p);
    Saw().folders.clear();
    LinkerTest::TearDown();
    fs::remove_all(dir_);
  }

  void UseConfig(const std::string &lines) {
    const std::string ini = (dir_ / "kx.ini").string();
    std::ofstream(ini) << "[Kestrix]\n" << lines;
    rsctest::UseConfigFile(ini);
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
  void Write(VIBuilder b, const std::string &rel) {
    fs::create_directories((dir_ / rel).parent_path());
    ASSERT_EQ(b.Types().Write(EP(rel)), 0);
  }
  void PackIntoLibrary(const std::string &viRel, const std::string &name, const std::string &lib) {
    ASSERT_EQ(ArchiveCreate(EP(lib), P(fs::path(lib).filename().string()), 1), 0);
    ResFileRefNum rf = 0;
    ASSERT_EQ(ArchiveOpen(EP(lib), &rf, 0, nullptr, nullptr), 0);
    int32 id = 0;
    ASSERT_EQ(ArchiveAddMember(rf, EP(viRel), P(name), kx::FourCC("KXIN"), kEngineVersion, &id, 1), 0);
    ASSERT_EQ(ArchiveClose(rf), 0);
    fs::remove(File(viRel));
  }
  // The text "%z" prints for a file below the test's folder.
  std::string Z(const std::string &rel) {
    uInt8 t[256];
    PPrintf(t, "%z", EP(rel));
    return S(t);
  }
  std::vector<std::string> LogLines() {
    std::ifstream in(dir_ / "app" / "masscomp.txt", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t eol; (eol = all.find("\r\n", at)) != std::string::npos; at = eol + 2) {
      std::string line = all.substr(at, eol - at);
      line = std::regex_replace(line, std::regex("Mass Compile: .*"), "Mass Compile: <date>");
      line = std::regex_replace(line, std::regex("=0x[0-9a-fA-F]+"), "=0x?");
      lines.push_back(line);
    }
    EXPECT_EQ(at, all.size()) << "a line without its end";
    return lines;
  }

  fs::path dir_;
  std::vector<Path> kept_;
};

using Lines = std::vector<std::string>;

TEST_F(MassCompiling, AFolderTreeWithALibraryIsCompiledAndLogged) {
  Write(VIBuilder("s.vi"), "root/sub/s.vi");
  Write(VIBuilder("dup.vi"), "root/sub/dup.vi");
  Write(VIBuilder("a.vi").Extern(kKXIN, "s.vi", {60}, Rel("root/a.vi", "root/sub/s.vi")), "root/a.vi");
  Write(VIBuilder("bad.vi"), "root/bad.vi");
  Write(VIBuilder("dup.vi"), "root/dup.vi");
  Write(VIBuilder("m.vi"), "root/m.vi");
  PackIntoLibrary("root/m.vi", "m.vi", "root/lib.kxa");
  Write(VIBuilder("zz.vi").Drop(kKXIN), "root/zz.vi");
  std::ofstream(File("root/notes.txt")) << "not a VI";
  UseConfig("massCompLog=True\nmassCompCache=4\n");
  Saw().folders.push_back(rsctest::EnginePath(File("root")));
  EXPECT_EQ(MassCompile(nullptr), 0);
  // Each compile wrote a probe line of the test's own.
  EXPECT_EQ(LogLines(), (Lines{
                            "#### Starting Mass Compile: <date>",
                            "\tDirectory: \"" + Z("root") + "\"",
                            "probe", "probe", "probe", "probe", "probe",
                            "\t### Bad VI: \"bad.vi\". Path=\"" + Z("root/bad.vi") + "\" state=0x?, flags=0x?, docMods=0x?",
                            "Could not load (" + Z("root/dup.vi") + ") because (" + Z("root/sub/dup.vi") + ") in memory",
                            "probe",
                            "Failed to load (" + Z("root/zz.vi") + ")",
                            "#### Finished Mass Compile: <date>",
                        }));
  // The library's member first, then the sub-folder, then the folder's own
  // files in listing order; each save has the VI's hierarchy marked.
  EXPECT_EQ(Saw().saved, (std::vector<std::vector<std::string>>{
                             {"m.vi"}, {"dup.vi"}, {"s.vi"}, {"a.vi", "s.vi"}, {"bad.vi"}, {"dup.vi"}}));
  EXPECT_EQ(Saw().logResults, std::vector<int32>(6, 7));  // "probe" and the end of line
  EXPECT_EQ(Saw().titles, Lines{Z("root")});
  EXPECT_FALSE(MassCompileRunning());
  EXPECT_EQ(MassCompileCacheSize(), 0);
  // The cache let go of its VIs at the end: the VI manager's next purge
  // (on the wake-up that posts) takes them.
  PurgeVIs(1);
  EXPECT_EQ(FirstVIInList(), nullptr);
  EXPECT_EQ(CompileLogPrintf("%s", "after"), 0);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(MassCompiling, TheCacheKeepsAtMost1024AndReleasesTheOldestFirst) {
  for (const char *v : {"v1.vi", "v2.vi", "v3.vi"}) Write(VIBuilder(v), std::string("f/") + v);
  // From the configuration: 5000 is cut to 1024.
  UseConfig("massCompCache=5000\n");
  Saw().folders.push_back(rsctest::EnginePath(File("f")));
  EXPECT_EQ(MassCompile(nullptr), 0);
  EXPECT_EQ(Saw().cacheSizes, std::vector<int32>(3, kMassCompileCacheMax));
  PurgeVIs(1);
  EXPECT_EQ(FirstVIInList(), nullptr);
  // Asked for two: the third VI pushes out the first.
  std::vector<std::string> held;
  Saw().duringCompile = [&] {
    std::string h;
    for (const char *v : {"v1.vi", "v2.vi", "v3.vi"})
      if (RunningHiddenCount(P(v))) h += v;
    held.push_back(h);
  };
  MassCompileRequest request{EP("f"), nullptr, 2, 0, 0};
  EXPECT_EQ(MassCompile(&request), 0);
  EXPECT_EQ(held, (Lines{"", "v1.vi", "v1.vi" "v2.vi"}));
  EXPECT_EQ(MassCompileCachedCount(), 0);
  for (const char *v : {"v1.vi", "v2.vi", "v3.vi"}) EXPECT_EQ(RunningHiddenCount(P(v)), 0);
  PurgeVIs(1);
  EXPECT_EQ(FirstVIInList(), nullptr);
}

TEST_F(MassCompiling, WithoutKey36NoLogIsWritten) {
  Write(VIBuilder("v.vi"), "f/v.vi");
  for (const char *config : {"", "massCompLog=False\n"}) {
    SCOPED_TRACE(config);
    UseConfig(config);
    Saw().logResults.clear();
    Saw().folders.push_back(rsctest::EnginePath(File("f")));
    EXPECT_EQ(MassCompile(nullptr), 0);
    EXPECT_FALSE(fs::exists(dir_ / "app" / "masscomp.txt"));
    EXPECT_EQ(Saw().logResults, std::vector<int32>{0});
  }
  // A request's log is the caller's open file, written and left open.
  FileDesc fd = nullptr;
  ASSERT_EQ(FCreateAlways(&fd, EP("given.txt"), 0644, openReadWrite, denyNeither, nullptr), 0);
  MassCompileRequest request{EP("f"), fd, 0, 0, 0};
  EXPECT_EQ(MassCompile(&request), 0);
  EXPECT_EQ(FMClose(fd), 0);
  std::ifstream in(File("given.txt"));
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first.rfind("#### Starting Mass Compile: ", 0), 0u) << first;
}

TEST_F(MassCompiling, TheProgressDialogAnswersTheReports) {
  Write(VIBuilder("v.vi"), "f/v.vi");
  Write(VIBuilder("w.vi"), "f/w.vi");
  struct Report {
    std::function<int32()> make;
    std::vector<int32> hits;
    int32 result;
  };
  std::vector<int32> results;
  Saw().duringCompile = [&] {
    if (!results.empty()) return;
    const Report reports[] = {
        {[] { return ProgressLoading(P("x.vi"), nullptr, kx::FourCC("KXIN")); }, {}, kProgressGoOn},
        {[] { return ProgressCompiling(FirstVIInList(), nullptr, 2, 5); }, {}, kProgressGoOn},
        {[] { return ProgressCannotFind(P("c.ctl"), nullptr, kx::FourCC("KXCC")); }, {kMCItemSkip}, kProgressChoice4},
        {[] { return ProgressCannotFind(P("c.ctl"), nullptr, kx::FourCC("KXCC")); }, {}, kProgressGoOn},
        {[] { return ProgressCannotFind(P("m"), nullptr, kx::FourCC("KXSB")); }, {kMCItemBrowse}, kProgressChoice3},
        {[] { return ProgressCheck(nullptr); }, {-1}, kProgressCancel},  // the dialog's cancel is Stop
    };
    for (const Report &r : reports) {
      Saw().hits = r.hits;
      results.push_back(r.make());
    }
  };
  MassCompileRequest request{EP("f"), nullptr, 0, 0, 0};
  EXPECT_EQ(MassCompile(&request), 0);
  EXPECT_EQ(results, (std::vector<int32>{kProgressGoOn, kProgressGoOn, kProgressChoice4, kProgressGoOn,
                                         kProgressChoice3, kProgressCancel}));
  auto has = [](int32 item, const std::string &text) {
    for (auto &t : Saw().texts)
      if (t.first == item && t.second == text) return true;
    return false;
  };
  EXPECT_TRUE(has(kMCItemName, "x.vi"));
  EXPECT_TRUE(has(kMCItemCount, "2 of 5"));
  EXPECT_TRUE(has(kMCItemBrowse, "Browse for Control"));
  EXPECT_TRUE(has(kMCItemBrowse, "Browse for Code"));
  EXPECT_TRUE(has(kMCItemKind, "Compiling:"));
  // Stop ended the folder: w.vi was never compiled.
  EXPECT_EQ(Saw().saved.size(), 1u);
  // A slot held by someone else: the compile runs without its dialog.
  Saw().titles.clear();
  Saw().saved.clear();
  results = {0};
  ASSERT_TRUE(ClaimProgressSlot([](void *, int32, ConstPStr, Path, int32, int32, int32) { return int32(1); }, nullptr));
  EXPECT_EQ(MassCompile(&request), 0);
  ReleaseProgressSlot();
  EXPECT_TRUE(Saw().titles.empty());
  EXPECT_EQ(Saw().saved.size(), 2u);
}

TEST_F(MassCompiling, TheAllFlagMarksForRecompileAndTheReloadAnswerIsKeptWhileCompiling) {
  // s.vi has no diagram: it is never marked for recompiling.
  Write(VIBuilder("s.vi"), "f/s.vi");
  Write(VIBuilder("v.vi").Panel().Diagram().Extern(kKXIN, "s.vi", {60}, Rel("f/v.vi", "f/s.vi")), "f/v.vi");
  struct Row {
    const char *config;
    Bool32 answer;       // of the reload question
    uInt32 recompile;    // v.vi's recompile bits while compiled
    Bool32 reloading;
    int32 asked;
  };
  const Row rows[] = {
      {"", 1, 0, 0, 0},
      {"massCompAll=True\n", 0, 0x3000, 0, 0},
      {"kxsbReload=True\n", 1, 0, 1, 1},
      {"kxsbReload=True\n", 0, 0, 0, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.config);
    UseConfig(row.config);
    static Bool32 answer;
    static int32 asked;
    answer = row.answer;
    asked = 0;
    MassCompileHooks().twoButtonAlert = [](ConstPStr, ConstPStr, ConstPStr) {
      ++asked;
      return answer;
    };
    uInt32 bits = 0, subBits = 0;
    Bool32 reloading = 0;
    Saw().duringCompile = [&] {
      if (InstrHandle v = FindVIInList(P("v.vi"))) bits |= Rec(v)->state & 0x3000;
      if (InstrHandle v = FindVIInList(P("s.vi"))) subBits |= Rec(v)->state & 0x3000;
      reloading = CodeModuleReloadMode();
    };
    Saw().folders.push_back(rsctest::EnginePath(File("f")));
    EXPECT_EQ(MassCompile(nullptr), 0);
    EXPECT_EQ(bits, row.recompile);
    EXPECT_EQ(subBits, 0u);
    EXPECT_EQ(reloading, row.reloading);
    EXPECT_EQ(asked, row.asked);
    EXPECT_FALSE(CodeModuleReloadMode());
    for (InstrHandle v = FirstVIInList(); v; v = NextVIInList(v)) Rec(v)->state &= ~0x3000u;
    PurgeVIs(1);
    ASSERT_EQ(FirstVIInList(), nullptr);
  }
}

// A VI that changed while it was compiled is saved in place with its
// diagram: the next compile of the folder loads it unchanged and whole.
TEST_F(MassCompiling, AChangedVIIsSavedInPlaceWithItsDiagram) {
  Write(VIBuilder("v.vi").Panel().Diagram(), "f/v.vi");
  auto bytes = [&] {
    std::ifstream in(File("f/v.vi"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string written = bytes();
  uInt32 flags[2] = {};
  int pass = 0;
  Saw().duringCompile = [&] {
    InstrHandle v = FindVIInList(P("v.vi"));
    ASSERT_NE(v, nullptr);
    flags[pass] = Rec(v)->flags;
    Rec(v)->docMods |= 1;  // an edit the compile made
  };
  for (pass = 0; pass < 2; ++pass) {
    Saw().folders.push_back(rsctest::EnginePath(File("f")));
    EXPECT_EQ(MassCompile(nullptr), 0);
    PurgeVIs(1);
    ASSERT_EQ(FirstVIInList(), nullptr) << "saved: nothing keeps it";
    if (pass == 0) {
      EXPECT_NE(bytes(), written) << "the saver wrote the file";
    }
  }
  EXPECT_EQ(flags[0] & kVIFlagNoDiagram, 0u);
  EXPECT_EQ(flags[1] & kVIFlagNoDiagram, 0u) << "the save kept the diagram";
  EXPECT_EQ(Asserts(), 0);
}

// ---- Memory ----

TEST_F(MassCompiling, MemoryFullFreesWhatItCanOrAlerts) {
  MassCompileHooks().freeCaches = [] { return int32(4096); };
  EXPECT_EQ(AppMemFull(100, 1), 4096);
  EXPECT_EQ(Saw().alerts, 0);
  EXPECT_EQ(Saw().failures, 0);
  MassCompileHooks().freeCaches = nullptr;
  EXPECT_EQ(AppMemFull(100, 0), 0);
  EXPECT_EQ(Saw().alerts, 0);
  EXPECT_EQ(AppMemFull(100, 1), 0);
  EXPECT_EQ(Saw().alerts, 1);
  EXPECT_EQ(Saw().alertText, "Application memory full.  Saving and closing VIs can free memory.  You might need to "
                             "increase the virtual memory in your system.");
  EXPECT_EQ(Saw().failures, 2);
}

// ---- Handles in data ----

struct Visit {
  std::vector<UHandle> handles;
  std::vector<int32> codes;
};
int32 Record(void *context, UHandle h, int32 code) {
  static_cast<Visit *>(context)->handles.push_back(h);
  static_cast<Visit *>(context)->codes.push_back(code);
  return 0;
}

// Without a running execution system every idle VI of the kinds that may
// give up their data does so, down to each type's minimum.
TEST_F(MassCompiling, MemoryFullShrinksTheDataOfIdleDataSpaces) {
  using namespace datatest;
  Bytes header = {8, 0, kTDFixedBlock, 0, 0, 0, 0, 0};
  Put32(header, 4, kDataSpaceHeaderSize);
  Write(VIBuilder("d.vi").Code(vibuild::QuietCode()).DataSpace(Clu({header, Num(kTDI32), Str()})), "f/d.vi");
  InstrHandle vi = nullptr;
  ASSERT_EQ(LoadVIWithSubVIs(P("d.vi"), EP("f/d.vi"), &vi, 0), 1);
  ASSERT_NE(vi, nullptr);
  UHandle dsh = Rec(vi)->ds;
  ASSERT_NE(dsh, nullptr);
  Visit v;
  ASSERT_EQ(WalkDataHandles(Record, 0, &v, DSOf(dsh)->dsTMap, nullptr, *dsh, *dsh + DSGetHandleSize(dsh)), 1);
  UHandle str = v.handles[0];
  struct Row {
    const char *what;
    int16 kind;
    uInt32 state, execState;
    int16 running;
    int32 freed;
  };
  const Row rows[] = {
      {"a document", kVITypeDocument, 0, viIdle, 0, 96},
      {"a VI in a diagram", kVITypeInDiagram, 0, viBad, 0, 96},
      {"an ordinary VI", kVITypeNormal, 0, viIdle, 0, 0},
      {"busy", kVITypeDocument, 0x100, viIdle, 0, 0},
      {"active", kVITypeDocument, 0, viActive, 0, 0},
      {"its data space running", kVITypeDocument, 0, viIdle, 1, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(DSSetHandleSize(str, 100), 0);
    reinterpret_cast<int32 *>(*str)[0] = 96;
    DSOf(dsh)->shrunkFlag = 0;
    DSOf(dsh)->runningFlag = row.running;
    const int16 kind = Rec(vi)->viType;
    const uInt32 state = Rec(vi)->state, exec = Rec(vi)->execState;
    Rec(vi)->viType = row.kind;
    Rec(vi)->state |= row.state;
    Rec(vi)->execState = (exec & ~kVIStateMask) | row.execState;
    Saw().alerts = Saw().failures = 0;
    EXPECT_EQ(AppMemFull(100, 1), row.freed);
    EXPECT_EQ(DSGetHandleSize(str), row.freed ? 4 : 100);
    EXPECT_EQ(DSOf(dsh)->shrunkFlag != 0, row.freed != 0);
    // Nothing freed: the alert and the zone's failure path.
    EXPECT_EQ(Saw().alerts, row.freed ? 0 : 1);
    EXPECT_EQ(Saw().failures, row.freed ? 0 : 1);
    Rec(vi)->viType = kind;
    Rec(vi)->state = state;
    Rec(vi)->execState = exec;
    DSOf(dsh)->runningFlag = 0;
  }
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(MassCompiling, WalkDataHandlesCountsEveryHandleOfNestedData) {
  using namespace datatest;
  // A string in a cluster with a number and a path; an array of two
  // strings; an array of numbers; a union whose selector is out of range.
  const Bytes strT = Str(), numT = Num(kTDI32);
  const Bytes clu = Clu({numT, strT, PathTD()});
  const Bytes arrS = Arr({-1}, strT), arrN = Arr({-1}, numT);
  const Bytes top = Clu({clu, arrS, arrN, Uni({numT, numT})});
  std::vector<uInt8> data(size_t(DataSize(top.data())), 0);
  ASSERT_EQ(InflateDefData(top.data(), data.data()), 0);
  // The offsets of the four elements.
  std::vector<int32> offsets;
  for (int32 off = 0; const Bytes *e : {&clu, &arrS, &arrN, &top}) {
    if (e == &top) break;
    off = AlignDatum(e->data(), off);
    offsets.push_back(off);
    off += DataSize(e->data());
  }
  const Bytes uni = Uni({numT, numT});
  offsets.push_back(AlignDatum(uni.data(), offsets.back() + DataSize(arrN.data())));
  // Two strings into the string array.
  const int32 arrOff = offsets[1];
  UHandle arr = nullptr;
  std::memcpy(&arr, data.data() + arrOff, 4);
  ASSERT_NE(arr, nullptr);
  const int32 header = AlignDatum(strT.data(), 4);
  ASSERT_EQ(DSSetHandleSize(arr, header + 8), 0);
  reinterpret_cast<int32 *>(*arr)[0] = 2;
  LStrHandle s1 = NewStr("one"), s2 = NewStr("three");
  std::memcpy(*arr + header, &s1, 4);
  std::memcpy(*arr + header + 4, &s2, 4);
  int16 sel = 7;
  std::memcpy(data.data() + offsets[3], &sel, 2);
  struct Row {
    const char *what;
    Bool32 postOrder;
    int32 count;
    int32 arrayAt;  // where the array handle is visited
  };
  const Row rows[] = {{"pre-order", 0, 6, 2}, {"post-order", 1, 6, 4}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Visit v;
    EXPECT_EQ(WalkDataHandles(Record, row.postOrder, &v, nullptr, top.data(), data.data(), data.data() + data.size()),
              row.count);
    ASSERT_EQ(v.handles.size(), size_t(row.count));
    EXPECT_EQ(v.handles[size_t(row.arrayAt)], arr);
    EXPECT_EQ(v.codes[size_t(row.arrayAt)], kTDArray);
  }
  // The statistics: six handles and their sizes.
  int32 count = 0, bytes = 0;
  DSStatsCollect({data.data(), int32(data.size()), nullptr, top.data(), &count, &bytes});
  EXPECT_EQ(count, 6);
  int32 expect = 0;
  Visit all;
  WalkDataHandles(Record, 0, &all, nullptr, top.data(), data.data(), data.data() + data.size());
  for (size_t i = 0; i < all.handles.size(); ++i)
    expect += all.codes[i] == kTDPath ? AZGetHandleSize(all.handles[i]) : DSGetHandleSize(all.handles[i]);
  EXPECT_EQ(bytes, expect);
  // Only part of the data: the cluster alone.
  Visit part;
  EXPECT_EQ(WalkDataHandles(Record, 0, &part, nullptr, top.data(), data.data(), data.data() + DataSize(clu.data())), 2);
  DeflateData(top.data(), data.data(), data.data() + data.size());
  EXPECT_EQ(Asserts(), 0);
}

// A data space's statistics: its handles and their bytes, the data space
// itself counted in the totals.
TEST_F(MassCompiling, DumpDSStatsCountsTheHandlesOfEveryLoadedVIsDataSpaces) {
  using namespace datatest;
  Bytes header = {8, 0, kTDFixedBlock, 0, 0, 0, 0, 0};
  Put32(header, 4, kDataSpaceHeaderSize);
  Write(VIBuilder("d.vi").Code(vibuild::QuietCode()).DataSpace(Clu({header, Num(kTDI32), Str()})), "f/d.vi");
  InstrHandle vi = nullptr;
  ASSERT_EQ(LoadVIWithSubVIs(P("d.vi"), EP("f/d.vi"), &vi, 0), 1);
  ASSERT_NE(vi, nullptr);
  UHandle dsh = Rec(vi)->ds;
  ASSERT_NE(dsh, nullptr);
  Visit v;
  const int32 dssz = DSGetHandleSize(dsh);
  ASSERT_EQ(WalkDataHandles(Record, 0, &v, DSOf(dsh)->dsTMap, nullptr, *dsh, *dsh + dssz), 1);
  ASSERT_EQ(v.codes[0], kTDString);
  // The string grows to 100 bytes.
  ASSERT_EQ(DSSetHandleSize(v.handles[0], 100), 0);
  int32 count = 0, bytes = 0;
  DSStatsCollect({*dsh, dssz, DSOf(dsh)->dsTMap, nullptr, &count, &bytes});
  EXPECT_EQ(count, 1);
  EXPECT_EQ(bytes, 100);
  kx::ClearRaisedFailures();
  DumpDSStats();
  Lines lines;
  for (const auto &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::DebugLine) lines.push_back(f.text);
  char first[128], total[128];
  std::snprintf(first, sizeof first, "     1 handles taking      100 bytes (dssz %6ld) for vi d.vi, ds 0", long(dssz));
  std::snprintf(total, sizeof total, "total handles (including top level DSes)-- 2 for %ld bytes", long(100 + dssz));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(first), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(total), std::string::npos) << lines[1];
  EXPECT_EQ(Asserts(), 0);
}

}  // namespace

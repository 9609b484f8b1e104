// Loading whole VI hierarchies from real folder trees: subVIs where their
// callers recorded them, elsewhere on the search path, in the library
// beside the caller's folder, or missing (stop and cancel through the
// loading dialog); library functions found below a "*" search-path entry
// and never taken from the working folder; code modules carried by the VI
// file; VIs already in memory; the loading dialog's timing on a fake clock.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "bigendian.h"
#include "clock.h"
#include "font.h"
#include "databuild.h"
#include "kxappinit.h"
#include "kxarchive.h"
#include "kxclasses.h"
#include "kxload.h"
#include "kxprogress.h"
#include "kxsave.h"
#include "kxtypemgr.h"
#include "linkfixture.h"
#include "mainrsc.h"
#include "mgdate.h"
#include "mgextcode.h"
#include "mgfile.h"
#include "mgfont.h"
#include "mgprintf.h"
#include "mgtextedit.h"
#include "vibuilder.h"

namespace fs = std::filesystem;
using namespace linktest;
using vibuild::Bytes;
using vibuild::VIBuilder;

namespace {

class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(vibuild::StartEngineForVIFiles(KX_MAIN_RSC), 0);
    // The application's folders (its control library).
    InitStandardFolders();
    // The saver writes the font table.
    kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
    TXInitFonts();
    // Texts read once stay loaded: read them before any test counts zones.
    uInt8 text[256];
    for (int32 list : {kLoadErrorList, kLoaderTextList, 11501, 299, 318, 15000, kSaveErrorList, kSaveKindList,
                       kSaveTargetList, kSavePromptList, kSaveLoadFailList, kViewTitleList})
      for (int32 item = 1; item <= 27; ++item) GetMainResString(list, item, text);
    UHandle h = nullptr;
    RGet(MainResChain(), kx::FourCC("STR "), kSaveAlertString, &h);
    RGet(MainResChain(), kx::FourCC("STR "), kLoadAlertString, &h);
    // What the library layer keeps once it was first used is made here,
    // before any test counts the zones.
    const fs::path dir = fs::temp_directory_path() / ("loadlinked_warm_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Path file = rsctest::EnginePath((dir / "w.vi").string()), lib = rsctest::EnginePath((dir / "w.kxa").string());
    ASSERT_EQ(InitLinker(), 0);
    ASSERT_EQ(VIBuilder("w.vi").Write(file), 0);
    ExitLinker();
    ASSERT_EQ(ArchiveCreate(lib, reinterpret_cast<ConstPStr>("\x05w.kxa"), 1), 0);
    ResFileRefNum rf = 0;
    ASSERT_EQ(ArchiveOpen(lib, &rf, 0, nullptr, nullptr), 0);
    int32 id = 0;
    ASSERT_EQ(ArchiveAddMember(rf, file, reinterpret_cast<ConstPStr>("\x04w.vi"), kx::FourCC("KXIN"), kEngineVersion, &id, 1), 0);
    ASSERT_EQ(ArchiveClose(rf), 0);
    Path member = rsctest::EnginePath((dir / "w.kxa" / "w.vi").string());
    ResFileRefNum m = 0;
    ASSERT_EQ(ArchiveExtractMember(member, nullptr, &m, nullptr, nullptr), 0);
    RCloseFile(m);
    for (Path p : {file, lib, member}) FDisposePath(p);
    fs::remove_all(dir);
    ASSERT_EQ(vibuild::MakeTempCodeFile(), 0);
  }
  void TearDown() override {
    CloseTempResFiles();
    DisposeVITempFolder();
  }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);


// A data space of the header and four int32 words saved as default data.
Bytes FourWordDS() {
  using namespace datatest;
  Bytes header = {8, 0, kTDFixedBlock, 0, 0, 0, 0, 0};
  Put32(header, 4, kDataSpaceHeaderSize);
  Bytes i32 = Num(kTDI32);
  i32[3] |= kDSElemDefault;
  return Clu({header, i32, i32, i32, i32});
}

constexpr int32 kLoadCount = vibuild::kModuleLoadCount, kSaveCount = vibuild::kModuleSaveCount;
using vibuild::CountingModuleImage;
int32 Count(const KXSBHeader *module, int32 at) {
  int32 n = 0;
  std::memcpy(&n, reinterpret_cast<const uInt8 *>(module) + at, 4);
  return n;
}
// Adds the module's platform record and code under `name`.
void AddModule(ResFileRefNum rf, const std::string &name, int32 id) {
  ASSERT_EQ(vibuild::AddCountingModule(rf, name, id), 0);
}

class LinkedLoading : public LinkerTest {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("loadlinked_" + std::to_string(::getpid()) + "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    LinkerTest::SetUp();
    LoadNeighbourHooks() = LoadNeighbours{};
    LoadingDialogHooks() = LoadingDialogNeighbours{};
    VIManagerHooks() = VIManagerNeighbours{};
    Marks().clear();
    ObjEditHooks().viDocMod = [](UHandle vi, uInt32 mark) { Marks().push_back({vi, mark}); };
    LinkNeighbourHooks().viMarkNeedsCompile = [](InstrHandle vi) { Compiles().push_back(vi); };
    Compiles().clear();
    ClearFoundFolders();
    kx::SetDebugging(true);
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    while (InstrHandle vi = FirstVIInList()) DisposeVI(vi, 1);
    kx::SetDebugging(false);
    ClearFoundFolders();
    SetTopVIFolder(nullptr);
    ClearSettingsSearchPath();
    for (Path p : kept_) FDisposePath(p);
    LoadNeighbourHooks() = LoadNeighbours{};
    LoadingDialogHooks() = LoadingDialogNeighbours{};
    ObjEditHooks().viDocMod = nullptr;
    if (ProgressSlotClaimed()) ReleaseProgressSlot();
    LinkerTest::TearDown();
    fs::remove_all(dir_);
  }
  static std::vector<std::pair<UHandle, uInt32>> &Marks() {
    static std::vector<std::pair<UHandle, uInt32>> m;
    return m;
  }
  static std::vector<InstrHandle> &Compiles() {
    static std::vector<InstrHandle> c;
    return c;
  }
  static bool Marked(InstrHandle vi, uInt32 mark) {
    for (auto &m : Marks())
      if (m.first == vi && m.second == mark) return true;
    return false;
  }
  std::string File(const std::string &rel) { return (dir_ / rel).string(); }
  // An engine path of a file below the test's folder, kept until the end.
  Path EP(const std::string &rel) {
    kept_.push_back(rsctest::EnginePath(File(rel)));
    return kept_.back();
  }
  // The path from one file to another as link information records it.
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
  // The VI search path of the settings: folders below the test's folder
  // ("" is the "<foundvi>" entry).
  void UseSearchPath(const std::vector<std::string> &entries) {
    std::vector<Path> paths;
    for (const std::string &e : entries) paths.push_back(e.empty() ? nullptr : rsctest::EnginePath(File(e)));
    UseSettingsSearchPath(paths);
  }
  // The VI named `name` packed into the library `lib`.
  void PackIntoLibrary(const std::string &viRel, const std::string &name, const std::string &lib) {
    ASSERT_EQ(ArchiveCreate(EP(lib), P(fs::path(lib).filename().string()), 1), 0);
    ResFileRefNum rf = 0;
    ASSERT_EQ(ArchiveOpen(EP(lib), &rf, 0, nullptr, nullptr), 0);
    int32 id = 0;
    ASSERT_EQ(ArchiveAddMember(rf, EP(viRel), P(name), kx::FourCC("KXIN"), kEngineVersion, &id, 1), 0);
    ASSERT_EQ(ArchiveClose(rf), 0);
    fs::remove(File(viRel));
  }
  InstrHandle Loaded(const std::string &name) { return FindVIInList(P(name)); }
  std::string PathOf(InstrHandle vi) {
    LStrHandle text = nullptr;
    FPathToDSString(Rec(vi)->viPath, &text);
    std::string s(reinterpret_cast<char *>((*text)->str), (*text)->cnt);
    DSDisposeHandle(reinterpret_cast<UHandle>(text));
    for (char &c : s)
      if (c == '\\') c = '/';
    return s;
  }

  fs::path dir_;
  std::vector<Path> kept_;
};

// ---- VIs ----

TEST_F(LinkedLoading, TheVILoadProcedureFindsSubVIsWhereRecordedOnTheSearchPathAndInTheSiblingLibrary) {
  Write(VIBuilder("here.vi"), "top/subs/here.vi");
  Write(VIBuilder("moved.vi"), "search/moved.vi");
  Write(VIBuilder("packed.vi"), "packed.vi");
  PackIntoLibrary("packed.vi", "packed.vi", "top.kxa");
  UseSearchPath({"search"});
  struct Row {
    const char *name;
    const char *recorded;  // relative to top/top.vi
    int32 referrer;
    int32 result;
    const char *foundTail;
  };
  const Row rows[] = {
      {"here.vi", "top/subs/here.vi", kLinkCodeKXIN, 2, "top/subs/here.vi"},
      {"moved.vi", "top/old/moved.vi", kLinkCodeKXIN, 1, "search/moved.vi"},
      {"packed.vi", "top/packed.vi", kLinkCodeKXIN, 1, "top.kxa/packed.vi"},
      {"here.vi", "top/subs/here.vi", kLinkCodeBDHP, 0, nullptr},  // never from a heap's externs
      {"here.vi", "top/subs/here.vi", kLinkCodeVIDS, 0, nullptr},
      {"gone.vi", "top/gone.vi", kLinkCodeKXIN, 0, nullptr},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Path resolved = LinkResolvePath(EP("top/top.vi"), Rel("top/top.vi", row.recorded), P(row.name));
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(VILoadProc(P(row.name), EP("top/top.vi"), resolved, row.referrer, nullptr, 0), row.result);
    FDisposePath(resolved);
    InstrHandle vi = Loaded(row.name);
    if (!row.foundTail) {
      EXPECT_EQ(vi, nullptr);
      continue;
    }
    ASSERT_NE(vi, nullptr);
    const std::string where = PathOf(vi);
    EXPECT_EQ(where.substr(where.size() - std::strlen(row.foundTail)), row.foundTail);
    EXPECT_EQ(LinkPublicValue(P(row.name), kLinkCodeKXIN), reinterpret_cast<int32>(vi));
    DisposeVI(vi, 1);
  }
  EXPECT_EQ(LoadingContextFile(), 0);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(LinkedLoading, AHierarchyLoadsFromItsFolderTreeAndTheCallerOfAMovedSubVIIsMarked) {
  Write(VIBuilder("here.vi"), "top/subs/here.vi");
  Write(VIBuilder("moved.vi"), "search/moved.vi");
  Write(VIBuilder("packed.vi"), "packed.vi");
  PackIntoLibrary("packed.vi", "packed.vi", "top.kxa");
  Write(VIBuilder("top.vi")
            .Extern(kKXIN, "here.vi", {60}, Rel("top/top.vi", "top/subs/here.vi"))
            .Extern(kKXIN, "moved.vi", {60}, Rel("top/top.vi", "top/old/moved.vi"))
            .Extern(kKXIN, "packed.vi", {60}, Rel("top/top.vi", "top/packed.vi")),
        "top/top.vi");
  Write(VIBuilder("plain.vi").Extern(kKXIN, "here.vi", {60}, Rel("top/plain.vi", "top/subs/here.vi")), "top/plain.vi");
  UseSearchPath({"search"});
  // Everything in its recorded place: the caller is not marked.
  InstrHandle plain = nullptr;
  ASSERT_EQ(LoadVIWithSubVIs(P("plain.vi"), EP("top/plain.vi"), &plain, 0), 1);
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(Marked(plain, kLoadMarkRenamed));
  DisposeVI(plain, 1);
  DisposeVI(Loaded("here.vi"), 1);
  // One subVI found elsewhere: the caller is marked changed, as renamed.
  InstrHandle top = nullptr;
  ASSERT_EQ(LoadVIWithSubVIs(P("top.vi"), EP("top/top.vi"), &top, 0), 1);
  ASSERT_NE(top, nullptr);
  for (const char *sub : {"here.vi", "moved.vi", "packed.vi"}) {
    SCOPED_TRACE(sub);
    InstrHandle s = Loaded(sub);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(Rec(s)->callers, nullptr);
    EXPECT_TRUE(LinkHasExtern(P("top.vi"), kKXIN, P(sub), kKXIN));
  }
  EXPECT_TRUE(Marked(top, kLoadMarkRenamed));
  EXPECT_TRUE(Rec(Loaded("packed.vi"))->flags2 & kVI2FromArchive);
  EXPECT_FALSE(Rec(top)->flags & kVIFlagBadSubVILink);
  // The search path found a folder: it is forgotten once the load is over.
  EXPECT_EQ(FoundFolderCount(), 0);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(LinkedLoading, AVIAlreadyInMemoryComesBackWithoutItsFileBeingRead) {
  Write(VIBuilder("once.vi"), "once.vi");
  InstrHandle first = nullptr, again = nullptr;
  ASSERT_EQ(LoadVIWithSubVIs(P("once.vi"), EP("once.vi"), &first, 0), 1);
  fs::remove(File("once.vi"));
  int32 notices = 0;
  ASSERT_TRUE(ClaimProgressSlot(
      [](void *n, int32, ConstPStr, Path, int32, int32, int32) {
        ++*static_cast<int32 *>(n);
        return int32(1);
      },
      &notices));
  // Another handler is installed: it hears of the load once, as a search.
  EXPECT_EQ(LoadVIWithSubVIs(P("once.vi"), EP("once.vi"), &again, 0), 1);
  ReleaseProgressSlot();
  EXPECT_EQ(again, first);
  EXPECT_EQ(notices, 1);
  // Not in memory and no file: nothing.
  InstrHandle none = reinterpret_cast<InstrHandle>(1);
  DisposeVI(first, 1);
  EXPECT_EQ(LoadVIWithSubVIs(P("once.vi"), EP("once.vi"), &none, 0), 0);
  EXPECT_EQ(none, nullptr);
}

// ---- Templates ----

TEST_F(LinkedLoading, ATemplateIsInstantiatedUnderAFreshNameWithoutAFileUnlessOpenedForEditing) {
  // A history record of revision 7.
  Bytes hist(40, 0);
  kx::StoreBE<int32>(&hist[0], 2);
  kx::StoreBE<int32>(&hist[8], 7);
  Write(VIBuilder("report.vit").Panel().Diagram().Types().Add(kx::FourCC("HIST"), 0, hist), "report.vit");
  struct Row {
    bool edit;
    bool autoEntries;
    const char *name;
    bool path;
    int32 revision;
  };
  const Row rows[] = {
      {false, false, "report 1.vi", false, 0},
      {false, true, "report 2.vi", false, 7},
      {true, false, "report.vit", true, 7},
  };
  static std::vector<std::string> entries;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    entries.clear();
    SetTemplateEditMode(row.edit);
    LoadNeighbourHooks().historyAutoEntries = [](InstrHandle) { return Bool32(1); };
    if (!row.autoEntries) LoadNeighbourHooks().historyAutoEntries = nullptr;
    LoadNeighbourHooks().addHistoryEntry = [](InstrHandle, ConstPStr text) {
      entries.push_back(S(text));
      return MgErr(mgNoErr);
    };
    InstrHandle vi = nullptr;
    ASSERT_EQ(LoadVIWithSubVIs(P("report.vit"), EP("report.vit"), &vi, 0), 1);
    SetTemplateEditMode(0);
    ASSERT_NE(vi, nullptr);
    EXPECT_EQ(S(Rec(vi)->name), row.name);
    EXPECT_EQ(Rec(vi)->viPath != nullptr, row.path);
    EXPECT_EQ(VIHasTemplateMark(vi) != 0, row.edit);
    EXPECT_EQ(LinkPublicValue(P(row.name), kKXIN), reinterpret_cast<int32>(vi));
    // Instantiated templates are loaded whole.
    EXPECT_EQ(Rec(vi)->bdHeap != nullptr, !row.edit);
    int32 revision = -1;
    std::memcpy(&revision, *Rec(vi)->historyInfo + 8, 4);
    EXPECT_EQ(revision, row.revision);
    ASSERT_EQ(entries.size(), row.autoEntries ? 1u : 0u);
    if (row.autoEntries) {
      EXPECT_NE(entries[0].find("report.vit"), std::string::npos);
      EXPECT_NE(entries[0].find("7"), std::string::npos);
    }
    EXPECT_EQ((Rec(vi)->docMods & kLoadMarkRenamed) == kLoadMarkRenamed, !row.edit);
  }
  EXPECT_FALSE(TemplateRenamingRequested());
  EXPECT_EQ(Asserts(), 0);
}

// ---- Missing subVIs and the loading dialog ----

// A stand-in for the dialog window: what was shown, and clicks to hand out.
struct DialogRecord {
  int32 opened = 0, closed = 0;
  uInt32 openedAt = 0;
  std::string title;
  std::map<int32, std::string> texts;
  std::map<int32, bool> enabled;
  std::vector<int32> clicks;
  int32 alertChoice = 3;
  int32 alerts = 0;
};
DialogRecord &Dlg() {
  static DialogRecord d;
  return d;
}
void InstallDialogStandIn() {
  Dlg() = DialogRecord{};
  LoadingDialogNeighbours &h = LoadingDialogHooks();
  h.open = [](ConstPStr title, ConstPStr) -> void * {
    ++Dlg().opened;
    Dlg().openedAt = MilliSecs();
    Dlg().title = S(title);
    return &Dlg();
  };
  h.setText = [](void *, int32 control, ConstPStr text) { Dlg().texts[control] = S(text); };
  h.enableButton = [](void *, int32 button, Bool32 on) { Dlg().enabled[button] = on != 0; };
  h.nextClick = [](void *) -> int32 {
    if (Dlg().clicks.empty()) return 0;
    int32 c = Dlg().clicks.front();
    Dlg().clicks.erase(Dlg().clicks.begin());
    return c;
  };
  h.close = [](void *) { ++Dlg().closed; };
  h.threeButtonAlert = [](ConstPStr, ConstPStr, ConstPStr, ConstPStr) {
    ++Dlg().alerts;
    return Dlg().alertChoice;
  };
}

class MissingSubVIs : public LinkedLoading {
 protected:
  void SetUp() override {
    LinkedLoading::SetUp();
    Write(VIBuilder("here.vi"), "top/here.vi");
    Write(VIBuilder("top.vi")
              .Extern(kKXIN, "here.vi", {60}, Rel("top/top.vi", "top/here.vi"))
              .Extern(kKXIN, "missing.vi", {60}, Rel("top/top.vi", "top/missing.vi")),
          "top/top.vi");
    fs::create_directories(dir_ / "search");
    UseSearchPath({"search"});
    InstallDialogStandIn();
  }
};

TEST_F(MissingSubVIs, StopLookingLeavesTheTopVILoadedWithItsExternUnresolvedAndBroken) {
  // The search shows the dialog at once; the user stops and chooses to
  // stop looking.
  Dlg().clicks = {5};
  Dlg().alertChoice = 1;
  InstrHandle top = nullptr;
  ASSERT_EQ(LoadVIWithSubVIs(P("top.vi"), EP("top/top.vi"), &top, 0), 1);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(Dlg().opened, 1);
  EXPECT_EQ(Dlg().closed, 1);
  EXPECT_EQ(Dlg().alerts, 1);
  EXPECT_EQ(Dlg().title, "top.vi");
  EXPECT_NE(Dlg().texts[2].find("search"), std::string::npos);
  EXPECT_NE(Loaded("here.vi"), nullptr);
  EXPECT_EQ(Loaded("missing.vi"), nullptr);
  EXPECT_TRUE(LinkHasExtern(P("top.vi"), kKXIN, P("missing.vi"), kKXIN));
  EXPECT_TRUE(Rec(top)->flags & kVIFlagBadSubVILink);
  EXPECT_FALSE(ProgressSlotClaimed());
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(MissingSubVIs, ADocumentOpenedWithoutADialogShowsNoneEvenWhenSearching) {
  // As for a document named on the command line (delay -2).
  SetNoLoadingDialog(1);
  Dlg().clicks = {5};
  InstrHandle top = nullptr;
  EXPECT_EQ(LoadVIWithSubVIs(P("top.vi"), EP("top/top.vi"), &top, 0), 1);
  SetNoLoadingDialog(0);
  EXPECT_EQ(Dlg().opened, 0);
  EXPECT_EQ(Dlg().alerts, 0);
  EXPECT_TRUE(Rec(top)->flags & kVIFlagBadSubVILink);
  EXPECT_FALSE(ProgressSlotClaimed());
}

TEST_F(MissingSubVIs, CancelLeavesNothingLoaded) {
  Dlg().clicks = {5};
  Dlg().alertChoice = 2;
  InstrHandle top = reinterpret_cast<InstrHandle>(1);
  EXPECT_EQ(LoadVIWithSubVIs(P("top.vi"), EP("top/top.vi"), &top, 0), 0);
  EXPECT_EQ(top, nullptr);
  EXPECT_EQ(FirstVIInList(), nullptr);
  EXPECT_FALSE(LinkNameExists(P("here.vi")));
  EXPECT_FALSE(ProgressSlotClaimed());
}

TEST_F(MissingSubVIs, GoingOnInTheDialogLeavesTheExternUnresolvedAndAsksNoMore) {
  Dlg().clicks = {};
  InstrHandle top = nullptr;
  ASSERT_EQ(LoadVIWithSubVIs(P("top.vi"), EP("top/top.vi"), &top, 0), 1);
  EXPECT_EQ(Dlg().alerts, 0);
  EXPECT_TRUE(Rec(top)->flags & kVIFlagBadSubVILink);
  // The dialog kept the buttons of a search.
  EXPECT_TRUE(Dlg().enabled[3]);
  EXPECT_TRUE(Dlg().enabled[4]);
}

// ---- The dialog's timing ----

class DialogTiming : public LinkedLoading {
 protected:
  void SetUp() override {
    LinkedLoading::SetUp();
    kxplat::SetFakeClock(1000000, 0);
    InstallDialogStandIn();
  }
  void TearDown() override {
    kxplat::ClearFakeClock();
    LinkedLoading::TearDown();
  }
  static void Advance(int32 ms) { kxplat::AdvanceFakeClock(int64_t(ms) * 1000); }
};

TEST_F(DialogTiming, ALoadUnderTheDelayNeverShowsTheDialogAndOneOverItDoes) {
  ASSERT_TRUE(LoadingDialogBegin(kLoadingDialogDelay));
  const uInt32 start = MilliSecs();
  for (int32 i = 0; i < 7; ++i) {
    EXPECT_EQ(ProgressLoading(P("a.vi"), nullptr, kLinkCodeKXIN), -1);
    Advance(499);
  }
  EXPECT_EQ(Dlg().opened, 0);  // 3493 ms
  Advance(7);
  EXPECT_EQ(ProgressLoading(P("b.vi"), nullptr, kLinkCodeKXIN), -1);
  EXPECT_EQ(Dlg().opened, 1);
  EXPECT_EQ(Dlg().openedAt - start, 3500u);
  EXPECT_EQ(Dlg().title, "a.vi");
  EXPECT_EQ(Dlg().texts[1], "b.vi");
  EXPECT_NE(Dlg().texts[7].find("8"), std::string::npos);  // files counted
  // Updates come at most every 500 ms while the kind stays.
  Advance(100);
  EXPECT_EQ(ProgressLoading(P("c.vi"), nullptr, kLinkCodeKXIN), -1);
  EXPECT_EQ(Dlg().texts[1], "b.vi");
  Advance(400);
  ProgressLoading(P("d.vi"), nullptr, kLinkCodeKXIN);
  EXPECT_EQ(Dlg().texts[1], "d.vi");
  LoadingDialogEnd(1);
  EXPECT_EQ(Dlg().closed, 1);
  EXPECT_FALSE(ProgressSlotClaimed());
}

TEST_F(DialogTiming, ASearchShowsTheDialogAtOnceAndNoDelayMeansOnlySearchesShowIt) {
  for (int32 delay : {kLoadingDialogDelay, 0}) {
    SCOPED_TRACE(delay);
    Dlg() = DialogRecord{};
    ASSERT_TRUE(LoadingDialogBegin(delay));
    EXPECT_FALSE(LoadingDialogBegin(delay));  // one handler at a time
    ProgressLoading(P("a.vi"), nullptr, kLinkCodeKXIN);
    Advance(10000 * (delay == 0));
    ProgressLoading(P("b.vi"), nullptr, kLinkCodeKXIN);
    EXPECT_EQ(Dlg().opened, 0);
    Path folder = EP("search");
    EXPECT_EQ(ProgressCannotFind(nullptr, folder, kLinkCodeKXCC), -1);
    EXPECT_EQ(Dlg().opened, 1);
    EXPECT_NE(Dlg().texts[2].find("search"), std::string::npos);
    // Browse and find are offered while searching.
    Dlg().clicks = {3};
    EXPECT_EQ(ProgressCannotFind(nullptr, folder, kLinkCodeKXCC), 3);
    // A loading notice resets the choice.
    EXPECT_EQ(ProgressLoading(P("c.vi"), nullptr, kLinkCodeKXIN), -1);
    EXPECT_EQ(ProgressCannotFind(nullptr, folder, kLinkCodeKXCC), -1);
    LoadingDialogEnd(1);
  }
}

// What the dialog shows follows each notice's kind: the kind's text; the
// buttons skip, browse and find greyed on a change of kind and offered at
// the first search, browse named after the kind of file searched for;
// stop offered only while compiling, with the two numbers in the count's
// place; a saving notice leaves only a debug line.
TEST_F(DialogTiming, TheDialogFollowsTheKindOfEachNotice) {
  static std::map<int32, std::string> buttons;
  buttons.clear();
  LoadingDialogHooks().setButtonText = [](void *, int32 button, ConstPStr text) { buttons[button] = S(text); };
  auto text = [](int32 list, int32 item) {
    uInt8 t[256];
    GetMainResString(list, item, t);
    return S(t);
  };
  ASSERT_TRUE(LoadingDialogBegin(0));
  EXPECT_EQ(ProgressLoading(P("top.vi"), nullptr, kLinkCodeKXIN), -1);
  EXPECT_EQ(Dlg().opened, 0) << "no delay: only a search shows the dialog";
  Path folder = EP("search");
  enum Notice { kSearchControl, kSearchModule, kSearchLibrary, kCompile, kLoad };
  struct Row {
    Notice notice;
    int32 kind;
    bool offered, stop;
    int32 browseItem;  // of list 15000, 0: unchanged
  } rows[] = {
      {kSearchControl, kProgressCannotFind, true, false, 7},
      {kSearchModule, kProgressCannotFind, true, false, 8},
      {kSearchLibrary, kProgressCannotFind, true, false, 10},
      {kCompile, kProgressCompiling, false, true, 0},
      {kLoad, kProgressLoading, false, false, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(int(row.notice));
    buttons.clear();
    switch (row.notice) {
      case kSearchControl: ProgressCannotFind(nullptr, folder, kLinkCodeKXCC); break;
      case kSearchModule: ProgressCannotFind(nullptr, folder, kLinkCodeKXSB); break;
      case kSearchLibrary: ProgressCannotFind(nullptr, folder, kLinkCodeXFun); break;
      case kCompile: ProgressCompiling(nullptr, nullptr, 3, 10); break;
      case kLoad: ProgressLoading(P("next.vi"), nullptr, kLinkCodeKXIN); break;
    }
    EXPECT_EQ(Dlg().opened, 1);
    EXPECT_EQ(Dlg().texts[6], text(318, row.kind));
    for (int32 b : {2, 3, 4}) EXPECT_EQ(Dlg().enabled[b], row.offered) << b;
    EXPECT_EQ(Dlg().enabled[5], row.stop);
    if (row.browseItem) EXPECT_EQ(buttons[3], text(15000, row.browseItem));
    else EXPECT_TRUE(buttons.empty());
  }
  auto formatted = [&](int32 item, long a, long b) {
    uInt8 f[256], out[256];
    GetMainResString(15000, item, f);
    PPrintfp(out, f, a, b);
    return S(out);
  };
  EXPECT_EQ(Dlg().texts[1], "next.vi");
  EXPECT_EQ(Dlg().texts[7], formatted(11, 2, 0)) << "two files loaded";
  // A compile's two numbers take the count's place.
  ProgressCompiling(nullptr, nullptr, 3, 10);
  EXPECT_EQ(Dlg().texts[7], formatted(12, 3, 10));
  kx::ClearRaisedFailures();
  EXPECT_EQ(ProgressSaving(nullptr, folder, 1, 2), -1);
  bool line = false;
  for (const auto &f : kx::RaisedFailures())
    line |= f.kind == kx::RaisedFailure::DebugLine && f.text.find("why are we saving while the loading dialog is up") != std::string::npos;
  EXPECT_TRUE(line);
  LoadingDialogEnd(1);
  EXPECT_EQ(Dlg().closed, 1);
  EXPECT_EQ(Asserts(), 0);
}

// ---- Library functions ----

class LibraryFunctions : public LinkedLoading {
 protected:
  // A VI whose data space binds "libx.so:add_numbers:C" at 536, recorded
  // beside the VI in a folder that is not there.
  void WriteCaller(const std::string &rel) {
    Write(VIBuilder("caller.vi")
              .Types()
              .Code(vibuild::QuietCode())
              .DataSpace(FourWordDS())
              .DSExtern(kXFun, "libx.so:add_numbers:C", {536},
                        Rel(rel, (fs::path(rel).parent_path() / "gone/libx.so").string())),
          rel);
  }
  void PlaceLibrary(const std::string &rel) {
    fs::create_directories((dir_ / rel).parent_path());
    fs::copy_file(KXSB_TESTLIB, dir_ / rel, fs::copy_options::overwrite_existing);
  }
};

TEST_F(LibraryFunctions, ALibraryTwoFoldersBelowAStarEntryBindsTheFunction) {
  WriteCaller("vis/caller.vi");
  PlaceLibrary("libs/a/b/libx.so");
  fs::create_directories(dir_ / "libs/a/another");
  UseSearchPath({"nothere", "libs/*"});
  InstrHandle vi = nullptr;
  ASSERT_EQ(LoadVIWithSubVIs(P("caller.vi"), EP("vis/caller.vi"), &vi, 0), 1);
  ASSERT_NE(vi, nullptr);
  const int32 record = LinkPublicValue(P("libx.so:add_numbers:C"), kXFun);
  ASSERT_NE(record, 0);
  const SharedFuncRec *f = reinterpret_cast<const SharedFuncRec *>(*reinterpret_cast<UHandle>(record));
  ASSERT_NE(f->address, nullptr);
  EXPECT_NE(f->unitAccess, nullptr);
  int32 word = 0;
  std::memcpy(&word, *Rec(vi)->ds + 536, 4);
  EXPECT_EQ(word, reinterpret_cast<int32>(f->address));
  EXPECT_EQ(reinterpret_cast<int (*)(int, int)>(f->address)(2, 3), 5);
  Path from = LinkPublicPath(P("libx.so:add_numbers:C"), kXFun);
  ASSERT_NE(from, nullptr);
  EXPECT_EQ(FPathCmp(from, EP("libs/a/b/libx.so")), 0);
  FDisposePath(from);
  // Found elsewhere than recorded: the caller is marked.
  EXPECT_TRUE(Marked(vi, kLoadMarkRenamed));
  EXPECT_TRUE(Compiles().empty());
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(LibraryFunctions, ABareLibraryNameIsLookedForBesideTheVIButNeverInTheWorkingFolder) {
  WriteCaller("vis/caller.vi");
  struct Row {
    const char *where;
    bool bound;
  };
  const Row rows[] = {{"cwd/libx.so", false}, {"vis/libx.so", true}};
  const fs::path before = fs::current_path();
  fs::create_directories(dir_ / "cwd");
  fs::current_path(dir_ / "cwd");
  for (const Row &row : rows) {
    SCOPED_TRACE(row.where);
    PlaceLibrary(row.where);
    Compiles().clear();
    ClearLoadFailedMark();
    InstrHandle vi = nullptr;
    ASSERT_EQ(LoadVIWithSubVIs(P("caller.vi"), EP("vis/caller.vi"), &vi, 0), 1);
    EXPECT_EQ(LinkPublicValue(P("libx.so:add_numbers:C"), kXFun) != 0, row.bound);
    // A function that did not bind leaves the VI to be compiled again.
    EXPECT_EQ(Compiles().size(), row.bound ? 0u : 1u);
    DisposeVI(vi, 1);
    fs::remove(dir_ / row.where);
  }
  fs::current_path(before);
}

TEST_F(LibraryFunctions, TheFileDialogIsAskedUntilALibraryBindsOrTheUserCancels) {
  PlaceLibrary("elsewhere/libx.so");
  PlaceLibrary("elsewhere/libnot.so");
  fs::resize_file(dir_ / "elsewhere/libnot.so", 3);
  static std::vector<std::string> answers;
  static std::vector<std::string> prompts;
  static std::string base;
  base = dir_.string();
  LoadNeighbourHooks().fileDialog = [](ConstPStr prompt, int32, int32, Path chosen) -> int32 {
    prompts.push_back(S(prompt));
    if (answers.empty()) return 0;
    Path p = rsctest::EnginePath(base + "/" + answers.front());
    answers.erase(answers.begin());
    FPathCpy(chosen, p);
    FDisposePath(p);
    return 1;
  };
  struct Row {
    std::vector<std::string> answers;
    int32 result;
    size_t asked;
  };
  const Row rows[] = {
      {{"elsewhere/none.so", "elsewhere/libx.so"}, 1, 2},
      {{"elsewhere/none.so"}, 0, 2},
      {{"elsewhere/libnot.so"}, 0, 1},  // not a library: the loader's message, no more asking
  };
  for (const Row &row : rows) {
    answers = row.answers;
    prompts.clear();
    kx::ClearRaisedFailures();
    ClearLoadFailedMark();
    EXPECT_EQ(XFunLoadProc(P("libx.so:add_numbers:C"), nullptr, nullptr, kVIDS, nullptr, 0), row.result);
    EXPECT_EQ(prompts.size(), row.asked);
    EXPECT_NE(prompts[0].find("libx.so"), std::string::npos);
    EXPECT_EQ(LoadFailedMark() != 0, row.result == 0);
    if (row.result) LinkRemovePublic(P("libx.so:add_numbers:C"), kXFun);
  }
}

// ---- Code modules ----

TEST_F(LinkedLoading, ACodeModuleCarriedByTheVIFileIsUsedWithoutASearch) {
  Write(VIBuilder("cin.vi").Types().Code(vibuild::QuietCode()).DataSpace(FourWordDS()).DSExtern(kKXSB, "mod", {536}),
        "cin.vi");
  {
    ResFileRefNum rf = 0;
    ASSERT_EQ(ROpenFile(EP("cin.vi"), openReadWrite, &rf, nullptr, nullptr), 0);
    AddModule(rf, "mod", 300);
    ASSERT_EQ(RCloseFile(rf), 0);
  }
  // Each folder of the search path walked is named to the loading dialog
  // in a notice of its own (without a file name).
  fs::create_directories(dir_ / "search");
  UseSearchPath({"search"});
  static int32 walked;
  walked = 0;
  ASSERT_TRUE(ClaimProgressSlot(
      [](void *, int32 kind, ConstPStr name, Path folder, int32, int32, int32) {
        if (kind == kProgressCannotFind && !name && folder) ++walked;
        return int32(kProgressGoOn);
      },
      nullptr));
  InstrHandle vi = nullptr;
  ASSERT_EQ(LoadVIWithSubVIs(P("cin.vi"), EP("cin.vi"), &vi, 0), 1);
  ReleaseProgressSlot();
  EXPECT_EQ(walked, 0) << "the search path was walked";
  const int32 value = LinkPublicValue(P("mod"), kKXSB);
  ASSERT_NE(value, 0);
  auto *module = reinterpret_cast<KXSBHeader *>(value);
  int32 word = 0;
  std::memcpy(&word, *Rec(vi)->ds + 536, 4);
  EXPECT_EQ(word, value);
  // A node's module gets its unit and its load message once.
  EXPECT_NE(module->cleared, 0);
  EXPECT_EQ(Count(module, kLoadCount), 1);
  int32 status = -1;
  EXPECT_EQ(ExtCodeGetInfo(module, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(Compiles().empty());
  EXPECT_EQ(Asserts(), 0);
}

// A module named by a descriptor whose second word is 0x4450 is taken from
// its own file, else from the control-library folder (or below it): never
// along the search path, without a notice to the loading dialog and
// without asking the user.
struct LookRecord {
  int32 walks = 0, notices = 0, asks = 0;
};
LookRecord &Looks() {
  static LookRecord r;
  return r;
}
// Each folder of the search path walked is named in a notice of its own
// (without a file name).
int32 RecordNotice(void *, int32 kind, ConstPStr name, Path folder, int32, int32, int32) {
  ++Looks().notices;
  if (kind == kProgressCannotFind && !name && folder) ++Looks().walks;
  return kProgressGoOn;
}

TEST_F(LinkedLoading, ADirectModuleFileIsOpenedWhereItIsElseTakenFromTheControlLibrary) {
  auto moduleFile = [&](const std::string &rel, const std::string &name = "mod") {
    fs::create_directories((dir_ / rel).parent_path());
    ASSERT_EQ(RCreateFile(EP(rel), 1, kx::FourCC("KSTX"), kx::FourCC("KXSB"), 0666), 0);
    ResFileRefNum rf = 0;
    ASSERT_EQ(ROpenFile(EP(rel), openReadWrite, &rf, nullptr, nullptr), 0);
    AddModule(rf, name, 128);
    ASSERT_EQ(RCloseFile(rf), 0);
  };
  fs::create_directories(dir_ / "vis");
  fs::create_directories(dir_ / "ctl");
  // The application's control library is the test's "ctl" for a while.
  Path standard = StandardFolder(kFolderControlLib);
  ASSERT_NE(standard, nullptr);
  Path kept = FEmptyPath(nullptr);
  ASSERT_EQ(FPathCpy(kept, standard), 0);
  ASSERT_EQ(FPathCpy(standard, EP("ctl")), 0);
  UseSearchPath({"ctl/lib"});
  LoadNeighbourHooks().fileDialog = [](ConstPStr, int32, int32, Path) {
    ++Looks().asks;
    return int32(0);
  };
  ASSERT_TRUE(ClaimProgressSlot(RecordNotice, nullptr));
  const int16 direct[2] = {4, 0x4450}, searched[2] = {4, 0};
  struct Row {
    const char *what;
    const char *file;      // where the module's file lies; null: nowhere
    const char *recorded;  // the path the extern records (absolute); null: none
    const int16 *descriptor;
    int32 result;
    const char *public_;  // the module public's path
    bool looked;          // the search path walked, the dialog told
  };
  const Row rows[] = {
      {"beside the referrer", "vis/mod.ksb", nullptr, direct, 2, "vis/mod.ksb/mod", false},
      {"where it was recorded", "other/mod.ksb", "other/mod.ksb", direct, 2, "other/mod.ksb/mod", false},
      {"below the control library", "ctl/sub/mod.ksb", nullptr, direct, 1, "ctl/sub/mod.ksb/mod", false},
      {"recorded elsewhere, in the control library", "ctl/mod.ksb", "other/mod.ksb", direct, 1, "ctl/mod.ksb/mod", false},
      {"nowhere", nullptr, nullptr, direct, 0, nullptr, false},
      // Without the mark the search path is walked and the control library
      // is not looked in.
      {"searched: only in the control library", "ctl/sub/mod.ksb", nullptr, searched, 0, nullptr, true},
      {"searched: on the search path", "ctl/lib/mod.ksb", nullptr, searched, 1, "ctl/lib/mod.ksb/mod", true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(dir_ / "vis");
    fs::remove_all(dir_ / "other");
    fs::remove_all(dir_ / "ctl");
    fs::create_directories(dir_ / "vis");
    fs::create_directories(dir_ / "ctl/lib");
    if (row.file) moduleFile(row.file);
    Looks() = LookRecord{};
    ClearLoadFailedMark();
    kx::ClearRaisedFailures();
    const size_t files = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    EXPECT_EQ(SubrLoadMethod(P("mod"), EP("vis/cin.vi"), row.recorded ? EP(row.recorded) : nullptr, kLinkCodeVIDS,
                             row.descriptor, 0),
              row.result);
    EXPECT_EQ(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()), ptrdiff_t(files))
        << "the module's file is closed";
    EXPECT_EQ(Looks().walks > 0, row.looked);
    EXPECT_EQ(Looks().notices > 0, row.looked);
    EXPECT_EQ(Looks().asks > 0, row.looked && !row.public_) << "only a search asks the user";
    EXPECT_EQ(LoadFailedMark() != 0, row.result == 0);
    const int32 value = LinkPublicValue(P("mod"), kKXSB);
    EXPECT_EQ(value != 0, row.public_ != nullptr);
    if (!value) continue;
    Path where = LinkPublicPath(P("mod"), kKXSB);
    ASSERT_NE(where, nullptr);
    EXPECT_EQ(FPathCmp(where, EP(row.public_)), 0);
    FDisposePath(where);
    // A node's module: its unit and its load message.
    auto *module = reinterpret_cast<KXSBHeader *>(value);
    EXPECT_NE(module->cleared, 0);
    EXPECT_EQ(Count(module, kLoadCount), 1);
    LinkRemovePublic(P("mod"), kKXSB);
  }
  // A module below the control library found by its own name.
  moduleFile("ctl/sub/app.ksb", "app");
  EXPECT_EQ(SubrLoadMethod(P("app"), EP("vis/cin.vi"), nullptr, kLinkCodeVIDS, direct, 0), 1);
  FPathCpy(standard, kept);
  FDisposePath(kept);
  Path where = LinkPublicPath(P("app"), kKXSB);
  ASSERT_NE(where, nullptr);
  EXPECT_EQ(FPathCmp(where, EP("ctl/sub/app.ksb/app")), 0);
  FDisposePath(where);
  LinkRemovePublic(P("app"), kKXSB);
  ReleaseProgressSlot();
  ClearLoadFailedMark();
  EXPECT_EQ(Asserts(), 0);
}

// A module is loaded for a diagram, a data space or another module; any
// other referrer is named in the debug log, and the module still loads.
TEST_F(LinkedLoading, AModuleLoadedForAnotherKindOfReferrerIsLoggedAndStillLoads) {
  {
    ASSERT_EQ(RCreateFile(EP("mod.ksb"), 1, kx::FourCC("KSTX"), kx::FourCC("KXSB"), 0666), 0);
    ResFileRefNum rf = 0;
    ASSERT_EQ(ROpenFile(EP("mod.ksb"), openReadWrite, &rf, nullptr, nullptr), 0);
    AddModule(rf, "mod", 128);
    ASSERT_EQ(RCloseFile(rf), 0);
  }
  struct Row {
    int32 referrer;
    const char *line;  // null: none
  };
  const Row rows[] = {{kLinkCodeBDHP, nullptr},
                      {kLinkCodeVIDS, nullptr},
                      {kLinkCodeKXSB, nullptr},
                      {kLinkCodeFPHP, "SubrLoadMethod: unexpected reference class FPHP"},
                      {kLinkCodeKXIN, "SubrLoadMethod: unexpected reference class KXIN"}};
  const int16 direct[2] = {4, 0x4450};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.referrer);
    kx::ClearRaisedFailures();
    EXPECT_EQ(SubrLoadMethod(P("mod"), EP("cin.vi"), nullptr, row.referrer, direct, 0), 2);
    std::vector<std::string> lines;
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::DebugLine && f.text.find("unexpected reference class") != std::string::npos)
        lines.push_back(f.text);
    EXPECT_EQ(lines, row.line ? std::vector<std::string>{row.line} : std::vector<std::string>{});
    EXPECT_NE(LinkPublicValue(P("mod"), kKXSB), 0);
    LinkRemovePublic(P("mod"), kKXSB);
  }
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(LinkedLoading, ReloadingTakesModulesFromTheirFilesAndFromTheVIOnlyWhenTheFileIsGone) {
  struct Row {
    bool file;
    const char *line;
  };
  const Row rows[] = {{true, "FindVIFile returned 2"}, {false, "#Reload KXSBs: CIN (mod) was loaded from inside VI"}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    Write(VIBuilder("cin.vi").Types().Code(vibuild::QuietCode()).DataSpace(FourWordDS()).DSExtern(kKXSB, "mod", {536}),
          "cin.vi");
    ResFileRefNum rf = 0;
    ASSERT_EQ(ROpenFile(EP("cin.vi"), openReadWrite, &rf, nullptr, nullptr), 0);
    AddModule(rf, "mod", 300);
    ASSERT_EQ(RCloseFile(rf), 0);
    fs::remove(File("mod.ksb"));
    if (row.file) {
      ASSERT_EQ(RCreateFile(EP("mod.ksb"), 1, kx::FourCC("KSTX"), kx::FourCC("KXSB"), 0666), 0);
      ASSERT_EQ(ROpenFile(EP("mod.ksb"), openReadWrite, &rf, nullptr, nullptr), 0);
      AddModule(rf, "mod", 128);
      ASSERT_EQ(RCloseFile(rf), 0);
    }
    kx::ClearRaisedFailures();
    SetCodeModuleReloadMode(1);
    InstrHandle vi = nullptr;
    ASSERT_EQ(LoadVIWithSubVIs(P("cin.vi"), EP("cin.vi"), &vi, 0), 1);
    SetCodeModuleReloadMode(0);
    EXPECT_NE(LinkPublicValue(P("mod"), kKXSB), 0);
    bool found = false, called = false;
    for (const kx::RaisedFailure &f : kx::RaisedFailures()) {
      found = found || f.text.find(row.line) != std::string::npos;
      called = called || f.text.find("Calling FindVIFile(") != std::string::npos;
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(called);
    // Reloading marks the VI changed.
    EXPECT_TRUE(Marked(vi, kLoadMarkRenamed));
    DisposeVI(vi, 1);
  }
}

TEST_F(LinkedLoading, AResourceHandleIsTakenFromTheVIFileBeingRead) {
  const int32 type = kx::FourCC("STR ");
  ASSERT_EQ(RCreateFile(EP("res.vi"), 1, kx::FourCC("KSTX"), kx::FourCC("KXIN"), 0666), 0);
  ResFileRefNum rf = 0;
  ASSERT_EQ(ROpenFile(EP("res.vi"), openReadWrite, &rf, nullptr, nullptr), 0);
  for (int32 id : {777, 778}) {
    UHandle h = AZNewHandle(5);
    std::memcpy(*h, id == 777 ? "hello" : "world", 5);
    ASSERT_EQ(RAdd(h, rf, type, id, id == 777 ? P("greeting") : P("other")), 0);
  }
  ASSERT_EQ(RUpdateFile(rf), 0);
  // A descriptor: its length 10, the resource type, the id (0: by name).
  auto descriptor = [&](int32 id) {
    std::vector<uInt8> d(10, 0);
    const int16 length = 10;
    std::memcpy(&d[0], &length, 2);
    std::memcpy(&d[2], &type, 4);
    std::memcpy(&d[6], &id, 4);
    return d;
  };
  struct Row {
    const char *name;
    int32 id;
    int32 result;
    const char *text;
    int32 actualId;
  };
  const Row rows[] = {{"greeting", 0, 1, "hello", 777}, {"byid", 778, 1, "world", 778}, {"missing", 0, 0, nullptr, 0}};
  // Nothing is read without a file being loaded.
  EXPECT_EQ(HandleLoadProc(P("greeting"), nullptr, nullptr, kVIDS, descriptor(0).data(), 0), 0);
  SetLoadingContext(rf, EP("res.vi"));
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(HandleLoadProc(P(row.name), EP("res.vi"), nullptr, kVIDS, descriptor(row.id).data(), 0), row.result);
    int32 index = 0;
    ASSERT_EQ(LinkLookupPublic(P(row.name), kGENH, &index) != 0, row.result == 1);
    if (!row.result) continue;
    UHandle h = reinterpret_cast<UHandle>(LinkRecAt(index)->block);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(*h), 5), row.text);
    int32 actual = 0;
    std::memcpy(&actual, static_cast<const uInt8 *>(LinkDescr(LinkRecAt(index)->descr)) + 6, 4);
    EXPECT_EQ(actual, row.actualId);
    LinkRemovePublic(P(row.name), kGENH);  // the handle goes with it
  }
  // A descriptor of another length names nothing.
  std::vector<uInt8> wrong = descriptor(0);
  wrong[0] = 12;
  EXPECT_EQ(HandleLoadProc(P("greeting"), nullptr, nullptr, kVIDS, wrong.data(), 0), 0);
  ClearLoadingContext();
  RCloseFile(rf);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(LinkedLoading, ANodesModuleIsKeptWhileLoadedAndWrittenIntoTheVIFileItIsSavedTo) {
  Write(VIBuilder("cin.vi").Types().Code(vibuild::QuietCode()).DataSpace(FourWordDS()).DSExtern(kKXSB, "mod", {536}),
        "vis/cin.vi");
  {
    ASSERT_EQ(RCreateFile(EP("vis/mod.ksb"), 1, kx::FourCC("KSTX"), kx::FourCC("KXSB"), 0666), 0);
    ResFileRefNum rf = 0;
    ASSERT_EQ(ROpenFile(EP("vis/mod.ksb"), openReadWrite, &rf, nullptr, nullptr), 0);
    AddModule(rf, "mod", 128);
    ASSERT_EQ(RCloseFile(rf), 0);
  }
  InstrHandle vi = nullptr;
  ASSERT_EQ(LoadVIWithSubVIs(P("cin.vi"), EP("vis/cin.vi"), &vi, 0), 1);
  auto *module = reinterpret_cast<KXSBHeader *>(LinkPublicValue(P("mod"), kKXSB));
  ASSERT_NE(module, nullptr);
  const int32 kept = module->callerNumber;
  ASSERT_NE(kept, 0);
  UHandle h = nullptr;
  ASSERT_EQ(RGet(TempResFile(1), kKXSB, kept, &h), 0);
  RRelease(h);
  // A code interface node names its module (the module's file and its name
  // there): by the name the node stores, else by the name of its
  // code-module extern.
  const std::vector<InstrHandle> compiles = Compiles();
  InstrHandle host = NewVICore(P("host.vi"), kVITypeNormal);
  ASSERT_NE(host, nullptr);
  OHeap bd = Rec(host)->bdHeap;
  const int32 node = NewOHeapObj(bd, ObjClassRecByIndex(kClassCodeInterfaceNode)->instanceSize, kClassCodeInterfaceNode);
  std::memcpy(*bd + node + 60, "\x03mod", 4);
  for (bool named : {true, false}) {
    SCOPED_TRACE(named);
    if (!named) {
      (*bd)[node + 60] = 0;
      ASSERT_EQ(AddExtern(reinterpret_cast<int32>(bd), node, P("host.vi"), kBDHP, P("mod"), nullptr, kKXSB, nullptr,
                          nullptr),
                1);
    }
    Path where = CINModulePath(bd, node);
    ASSERT_NE(where, nullptr);
    EXPECT_EQ(FPathCmp(where, EP("vis/mod.ksb/mod")), 0);
    FDisposePath(where);
  }
  RemExtern(reinterpret_cast<int32>(bd), node, P("host.vi"), kBDHP, P("mod"), kKXSB);
  DisposeVI(host, 1);
  Compiles() = compiles;  // the host's node was linked and unlinked
  // Saved into another file: module, platform record, the save message.
  ASSERT_EQ(RCreateFile(EP("out.vi"), 1, kx::FourCC("KSTX"), kx::FourCC("KXIN"), 0666), 0);
  ResFileRefNum out = 0;
  ASSERT_EQ(ROpenFile(EP("out.vi"), openReadWrite, &out, nullptr, nullptr), 0);
  SetRsrcCounter(40);
  EXPECT_EQ(SaveVICodeModules(vi, out), 0);
  ASSERT_EQ(RCloseFile(out), 0);
  EXPECT_EQ(Count(module, kSaveCount), 1);
  ASSERT_EQ(ROpenFile(EP("out.vi"), openReadOnly, &out, nullptr, nullptr), 0);
  UHandle code = nullptr, plat = nullptr;
  ASSERT_EQ(RGetNamed(out, kKXSB, P("mod"), &code), 0);
  ASSERT_EQ(RGetNamed(out, kx::FourCC("PLAT"), P("mod"), &plat), 0);
  const Bytes image = CountingModuleImage();
  EXPECT_EQ(Bytes(*code, *code + AZGetHandleSize(code)), image);
  EXPECT_EQ(std::memcmp(*plat, "i386", 4), 0);
  int32 id = 0;
  RGetInfo(code, &id, nullptr, nullptr);
  EXPECT_EQ(id, 41);
  RRelease(code);
  RRelease(plat);
  RCloseFile(out);
  // Saved by the saver: the copy carries the module, which its next load
  // takes from there once the module's own file is gone.
  fs::create_directories(dir_ / "copy");
  ASSERT_EQ(SaveInstrument(vi, kSaveCopy, EP("copy/cin.vi")), 0) << SaveFailedStep();
  SaveNeighbourHooks() = SaveNeighbours{};
  EXPECT_EQ(Count(module, kSaveCount), 2);
  // Unloaded with its VI: the kept copy goes.
  DisposeVI(vi, 1);
  EXPECT_EQ(LinkPublicValue(P("mod"), kKXSB), 0);
  EXPECT_NE(RGet(TempResFile(1), kKXSB, kept, &h), 0);
  fs::remove(File("vis/mod.ksb"));
  ASSERT_EQ(LoadVIWithSubVIs(P("cin.vi"), EP("copy/cin.vi"), &vi, 0), 1);
  module = reinterpret_cast<KXSBHeader *>(LinkPublicValue(P("mod"), kKXSB));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(Count(module, kLoadCount), 1);
  EXPECT_TRUE(Compiles().empty());
}

}  // namespace

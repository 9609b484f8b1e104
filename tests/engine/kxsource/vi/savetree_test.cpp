// Saving VI trees: a hierarchy saved into a new VI library loads again from
// it; copies without diagrams leave the loaded VIs where they were and ask
// before replacing; VIs of the VI-library folder stay out when asked;
// run-time menus of one name warn once and keep the first; files copied
// into folders and libraries; a batch of marked VIs with its progress, a VI
// that cannot be saved, a save that fails and a folder that is a plain
// file; the save-with-options presets and dialog.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bigendian.h"
#include "font.h"
#include "kxappinit.h"
#include "kxarchive.h"
#include "kxload.h"
#include "kxpasswd.h"
#include "kxrunctl.h"
#include "kxsave.h"
#include "kxsavetree.h"
#include "kxsettings.h"
#include "kxtypemgr.h"
#include "linkfixture.h"
#include "mainrsc.h"
#include "mgfile.h"
#include "mgfont.h"
#include "mgtextedit.h"
#include "vibuilder.h"

namespace fs = std::filesystem;
using namespace linktest;
using vibuild::Bytes;
using vibuild::VIBuilder;

namespace {

constexpr int32 kRMNU = kx::FourCC("RMNU");

class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(vibuild::StartEngineForVIFiles(KX_MAIN_RSC), 0);
    kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
    TXInitFonts();
    // Texts read once stay loaded: read them before any test counts zones.
    uInt8 text[256];
    for (int32 list : {kLoadErrorList, kLoaderTextList, 11501, 299, 312, 318, 15000, 14202, kSaveErrorList,
                       kSaveKindList, kSaveTargetList, kSavePromptList, kSaveLoadFailList, kViewTitleList, 14551})
      for (int32 item = 1; item <= 30; ++item) GetMainResString(list, item, text);
    UHandle h = nullptr;
    RGet(MainResChain(), kx::FourCC("STR "), kSaveAlertString, &h);
    RGet(MainResChain(), kx::FourCC("STR "), kLoadAlertString, &h);
    // What the library layer and the saver keep once first used is made
    // here, before any test counts the zones.
    const fs::path dir = fs::temp_directory_path() / ("savetree_warm_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Path file = rsctest::EnginePath((dir / "w.vi").string()), lib = rsctest::EnginePath((dir / "w.kxa").string()),
         copy = rsctest::EnginePath((dir / "c.vi").string());
    ASSERT_EQ(InitLinker(), 0);
    ASSERT_EQ(VIBuilder("w.vi").Write(file), 0);
    ExitLinker();
    ResFileRefNum rf = 0;
    ASSERT_EQ(ArchiveCreate(lib, reinterpret_cast<ConstPStr>("\x05w.kxa"), 1), 0);
    ASSERT_EQ(ArchiveOpen(lib, &rf, 0, nullptr, nullptr), 0);
    int32 id = 0;
    ASSERT_EQ(ArchiveAddMember(rf, file, reinterpret_cast<ConstPStr>("\x04w.vi"), kx::FourCC("KXIN"), kEngineVersion, &id, 1), 0);
    ASSERT_EQ(ArchiveClose(rf), 0);
    Path member = rsctest::EnginePath((dir / "w.kxa" / "w.vi").string());
    ResFileRefNum m = 0;
    ASSERT_EQ(ArchiveExtractMember(member, nullptr, &m, nullptr, nullptr), 0);
    RCloseFile(m);
    ASSERT_EQ(InitLinker(), 0);
    InstrHandle vi = nullptr;
    ResFileRefNum vf = 0;
    ASSERT_EQ(ROpenFile(file, openReadOnly, &vf, nullptr, nullptr), 0);
    // The loaded VI keeps the path it is given.
    ASSERT_EQ(LoadInstrument(rsctest::EnginePath((dir / "w.vi").string()), 0, nullptr, vf, &vi, 0), 2);
    ASSERT_EQ(SaveInstrument(vi, kSaveDiagram | kSaveCopy, copy), 0);
    DisposeVI(vi, 1);
    ExitLinker();
    for (Path p : {file, lib, member, copy}) FDisposePath(p);
    CleanUpArchive();
    fs::remove_all(dir);
  }
  void TearDown() override { DisposeVITempFolder(); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);


Bytes FileBytes(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> gChosen, gPrompts, gAsked;
int32 gAnswer = 1;
int32 ScriptedFile(ConstPStr prompt, int32, int32, Path chosen) {
  gPrompts.push_back(S(prompt));
  if (gChosen.empty()) return 0;
  Path p = rsctest::EnginePath(gChosen.front());
  gChosen.erase(gChosen.begin());
  FPathCpy(chosen, p);
  FDisposePath(p);
  return 1;
}
int32 ScriptedAsk(ConstPStr text) {
  gAsked.push_back(S(text));
  return gAnswer;
}

class SavingTrees : public LinkerTest {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("savetree_" + std::to_string(::getpid()) + "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    LinkerTest::SetUp();
    LoadNeighbourHooks() = LoadNeighbours{};
    SaveNeighbourHooks() = SaveNeighbours{};
    SaveTreeHooks() = SaveTreeNeighbours{};
    VIManagerHooks() = VIManagerNeighbours{};
    LoadNeighbourHooks().fileDialog = ScriptedFile;
    LoadNeighbourHooks().twoButtonAlert = ScriptedAsk;
    gChosen.clear(), gPrompts.clear(), gAsked.clear();
    gAnswer = 1;
    kx::SetDebugging(true);
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    while (InstrHandle vi = FirstVIInList()) DisposeVI(vi, 1);
    ClearFoundFolders();
    SetTopVIFolder(nullptr);
    kx::SetDebugging(false);
    LoadNeighbourHooks() = LoadNeighbours{};
    SaveNeighbourHooks() = SaveNeighbours{};
    SaveTreeHooks() = SaveTreeNeighbours{};
    PasswdNeighbourHooks() = PasswdNeighbours{};
    EXPECT_FALSE(ArchiveAnyOpen());
    CleanUpArchive();
    for (Path p : kept_) FDisposePath(p);
    kept_.clear();
    LinkerTest::TearDown();
    fs::remove_all(dir_);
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
  // top.vi calls mid.vi, which calls leaf.vi (in `leafFolder`).
  InstrHandle LoadTree(const std::string &leafFolder = "src") {
    // Writing link information makes externs, which look for their files:
    // no dialog meanwhile.
    LoadNeighbourHooks().fileDialog = nullptr;
    Write(VIBuilder("leaf.vi"), leafFolder + "/leaf.vi");
    Write(VIBuilder("mid.vi").Extern(kKXIN, "leaf.vi", {60}, Rel("src/mid.vi", leafFolder + "/leaf.vi")), "src/mid.vi");
    Write(VIBuilder("top.vi").Extern(kKXIN, "mid.vi", {60}, Rel("src/top.vi", "src/mid.vi")), "src/top.vi");
    InstrHandle top = nullptr;
    EXPECT_EQ(LoadVIWithSubVIs(P("top.vi"), EP("src/top.vi"), &top, 0), 1);
    LoadNeighbourHooks().fileDialog = ScriptedFile;
    return top;
  }
  std::string PathOf(InstrHandle vi) {
    LStrHandle text = nullptr;
    FPathToDSString(Rec(vi)->viPath, &text);
    std::string s(reinterpret_cast<char *>((*text)->str), (*text)->cnt);
    DSDisposeHandle(reinterpret_cast<UHandle>(text));
    for (char &c : s)
      if (c == '\\') c = '/';
    return s;
  }
  bool EndsWith(InstrHandle vi, const std::string &tail) {
    const std::string s = PathOf(vi);
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  }
  std::vector<std::string> Members(const std::string &lib) {
    UHandle names = AZNewHandle(0), tf = AZNewHandle(0);
    std::vector<std::string> out;
    if (ArchiveDirList(EP(lib), names, tf, 1, nullptr) == 0) {
      int32 n = 0;
      std::memcpy(&n, *names, 4);
      const uInt8 *p = *names + 4;
      for (int32 i = 0; i < n; ++i, p += 1 + p[0]) out.push_back(S(p));
    }
    AZDisposeHandle(names);
    AZDisposeHandle(tf);
    return out;
  }
  fs::path dir_;
  std::vector<Path> kept_;
};

// ---- The tree into a new library ----

TEST_F(SavingTrees, AHierarchySavedIntoANewLibraryLoadsFromIt) {
  InstrHandle top = LoadTree();
  ASSERT_NE(top, nullptr);
  ASSERT_NE(FindVIInList(P("leaf.vi")), nullptr);
  // The name given without the library's extension gets it.
  gChosen = {File("out/tree")};
  fs::create_directories(dir_ / "out");
  SaveTreeParams p;
  p.vi = top;
  p.mode = kTreeIntoLibrary;
  ASSERT_EQ(SaveVITree(p), 0);
  ASSERT_EQ(gPrompts.size(), 1u);
  EXPECT_EQ(gPrompts[0], "Save the VIs into the VI library:");
  EXPECT_TRUE(gAsked.empty()) << "nothing to replace";
  EXPECT_EQ(Members("out/tree.kxa"), (std::vector<std::string>{"leaf.vi", "mid.vi", "top.vi"}));
  // The VIs now live in the library.
  EXPECT_TRUE(EndsWith(top, "out/tree.kxa/top.vi")) << PathOf(top);
  EXPECT_FALSE(Rec(top)->state & (kVIStateMarkedForSave));
  while (InstrHandle vi = FirstVIInList()) DisposeVI(vi, 1);
  // The originals go; the library holds everything the top VI needs.
  fs::remove_all(dir_ / "src");
  InstrHandle again = nullptr;
  ASSERT_EQ(LoadVIWithSubVIs(P("top.vi"), EP("out/tree.kxa/top.vi"), &again, 0), 1);
  ASSERT_NE(again, nullptr);
  for (const char *name : {"mid.vi", "leaf.vi"}) {
    InstrHandle vi = FindVIInList(P(name));
    ASSERT_NE(vi, nullptr) << name;
    EXPECT_TRUE(EndsWith(vi, std::string("out/tree.kxa/") + name)) << PathOf(vi);
  }
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(SavingTrees, CopiesWithoutDiagramsLeaveTheVIsWhereTheyWereAndAskBeforeReplacing) {
  InstrHandle top = LoadTree();
  ASSERT_NE(top, nullptr);
  fs::create_directories(dir_ / "out");
  ASSERT_EQ(ArchiveCreate(EP("out/copy.kxa"), P("copy.kxa"), 0), 0);
  SaveTreeParams p;
  p.vi = top;
  p.mode = kTreeIntoLibrary;
  p.choice = kTreeRemoveDiagrams;
  gChosen = {File("out/copy.kxa")};
  ASSERT_EQ(SaveVITree(p), 0);
  EXPECT_TRUE(gAsked.empty());
  EXPECT_EQ(Members("out/copy.kxa"), (std::vector<std::string>{"leaf.vi", "mid.vi", "top.vi"}));
  for (const char *name : {"top.vi", "mid.vi", "leaf.vi"}) {
    InstrHandle vi = FindVIInList(P(name));
    ASSERT_NE(vi, nullptr);
    EXPECT_TRUE(EndsWith(vi, std::string("src/") + name)) << "the loaded VI stays the original";
    EXPECT_EQ(LinkPublicValue(P(name), kLinkCodeKXIN), reinterpret_cast<int32>(vi));
  }
  // Again: three members exist; declining the warning saves nothing.
  const Bytes before = FileBytes(dir_ / "out/copy.kxa");
  gChosen = {File("out/copy.kxa")};
  gAnswer = 2;
  EXPECT_EQ(SaveVITree(p), cancelError);
  ASSERT_EQ(gAsked.size(), 1u);
  EXPECT_EQ(gAsked[0], "3 files of these names exist already and will be replaced by copies without block diagrams. Go on?");
  EXPECT_TRUE(FileBytes(dir_ / "out/copy.kxa") == before);
  // Saved over their own files without diagrams: warning 1.
  gAsked.clear();
  for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) Rec(vi)->state &= ~kVIStateMarkedForSave;
  EXPECT_EQ(SaveMarkedVIs(1, 0, EP("src")), 0) << "nothing marked: no warning, nothing saved";
  EXPECT_TRUE(gAsked.empty());
  for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) Rec(vi)->state |= kVIStateMarkedForSave;
  EXPECT_EQ(SaveMarkedVIs(1, 0, EP("src")), cancelError);
  ASSERT_EQ(gAsked.size(), 1u);
  EXPECT_EQ(gAsked[0], "3 VIs would be saved over their own files without their block diagrams. Go on?");
}

TEST_F(SavingTrees, VIsOfTheVILibraryFolderStayOutWhenAsked) {
  struct Restore {
    Path saved = Settings().folder[kSetViLib];
    ~Restore() { Settings().folder[kSetViLib] = saved; }
  } restore;
  Settings().folder[kSetViLib] = EP("vi.lib");
  InstrHandle top = LoadTree("vi.lib/sub");
  ASSERT_NE(top, nullptr);
  struct Row {
    const char *rel;
    bool in;
  };
  const Row rows[] = {{"vi.lib/sub/leaf.vi", true}, {"vi.lib/x.vi", true}, {"vi.lib", false},
                      {"vi.libx/a.vi", false},     {"src/top.vi", false}};
  for (const Row &row : rows) EXPECT_EQ(IsInVILibFolder(EP(row.rel)) != 0, row.in) << row.rel;
  fs::create_directories(dir_ / "out");
  SaveTreeParams p;
  p.vi = top;
  p.mode = kTreeIntoLibrary;
  p.viLibVIs = 0;
  gChosen = {File("out/app.kxa")};
  ASSERT_EQ(SaveVITree(p), 0);
  EXPECT_EQ(Members("out/app.kxa"), (std::vector<std::string>{"mid.vi", "top.vi"}));
  EXPECT_TRUE(EndsWith(FindVIInList(P("leaf.vi")), "vi.lib/sub/leaf.vi"));
}

TEST_F(SavingTrees, RunTimeMenusOfOneNameWarnOnceAndKeepTheFirst) {
  InstrHandle top = LoadTree();
  ASSERT_NE(top, nullptr);
  fs::create_directories(dir_ / "menus/a");
  fs::create_directories(dir_ / "menus/b");
  fs::create_directories(dir_ / "out");
  std::ofstream(dir_ / "menus/a/run.rtm") << "first menu";
  std::ofstream(dir_ / "menus/b/run.rtm") << "second menu";
  std::ofstream(dir_ / "menus/b/other.rtm") << "other menu";
  // In list order: leaf, mid, top.
  Rec(FindVIInList(P("leaf.vi")))->rtMenuPath = rsctest::EnginePath(File("menus/a/run.rtm"));
  Rec(FindVIInList(P("mid.vi")))->rtMenuPath = rsctest::EnginePath(File("menus/b/run.rtm"));
  Rec(top)->rtMenuPath = rsctest::EnginePath(File("menus/b/other.rtm"));
  SaveTreeParams p;
  p.vi = top;
  p.mode = kTreeIntoLibrary;
  p.rtMenus = 1;
  gChosen = {File("out/menus.kxa")};
  ASSERT_EQ(SaveVITree(p), 0);
  EXPECT_EQ(Members("out/menus.kxa"), (std::vector<std::string>{"leaf.vi", "mid.vi", "other.rtm", "run.rtm", "top.vi"}));
  int32 warned = 0;
  for (const auto &f : kx::RaisedFailures())
    warned += f.kind == kx::RaisedFailure::Alert && f.text.find("different run-time menu files of the same name") != std::string::npos;
  EXPECT_EQ(warned, 1);
  // The member is the first file.
  Path out = rsctest::EnginePath(File("run-copy.rtm"));
  ASSERT_EQ(KXCopyFile(EP("out/menus.kxa/run.rtm"), out, kRMNU), 0);
  FDisposePath(out);
  EXPECT_EQ(FileBytes(dir_ / "run-copy.rtm"), (Bytes{'f', 'i', 'r', 's', 't', ' ', 'm', 'e', 'n', 'u'}));
}

TEST_F(SavingTrees, CodeModulesGoIntoTheLibraryAndTheirLinkRecordsFollow) {
  InstrHandle top = LoadTree();
  ASSERT_NE(top, nullptr);
  fs::create_directories(dir_ / "code");
  fs::create_directories(dir_ / "out");
  // A module file, and a module carried inside a VI file.
  ASSERT_EQ(RCreateFile(EP("code/filter.ksb"), 1, kx::FourCC("KSTX"), kx::FourCC("KXSB"), 0666), 0);
  int32 index = 0, carried = 0;
  LinkAddPublic(0, P("filter"), nullptr, kLinkCodeKXSB, rsctest::EnginePath(File("code/filter.ksb")), &index);
  LinkAddPublic(0, P("inner"), nullptr, kLinkCodeKXSB, rsctest::EnginePath(File("src/top.vi")), &carried);
  ASSERT_TRUE(index && carried);
  SaveTreeParams p;
  p.vi = top;
  p.mode = kTreeIntoLibrary;
  p.codeModules = 1;
  gChosen = {File("out/code.kxa")};
  ASSERT_EQ(SaveVITree(p), 0);
  EXPECT_EQ(Members("out/code.kxa"), (std::vector<std::string>{"filter.ksb", "leaf.vi", "mid.vi", "top.vi"}));
  EXPECT_EQ(FPathCmp(LinkRecAt(index)->path, EP("out/code.kxa/filter.ksb")), 0) << "the public names the copy";
  EXPECT_EQ(FPathCmp(LinkRecAt(carried)->path, EP("src/top.vi")), 0) << "a module inside a VI file stays";
  // Without a library there is nowhere to put them.
  p.mode = kTreeInPlace;
  EXPECT_EQ(SaveVITree(p), 0);
  EXPECT_EQ(Asserts(), 1);
  LinkRemovePublic(P("filter"), kLinkCodeKXSB);
  LinkRemovePublic(P("inner"), kLinkCodeKXSB);
  kx::ClearRaisedFailures();
}

TEST_F(SavingTrees, FilesAreCopiedIntoFoldersAndLibrariesAndOutOfLibraries) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  std::ofstream(dir_ / "a/m.ksb") << "module bytes";
  std::ofstream(dir_ / "b/m.ksb") << "old";
  ASSERT_EQ(ArchiveCreate(EP("lib.kxa"), P("lib.kxa"), 0), 0);
  const Bytes module = {'m', 'o', 'd', 'u', 'l', 'e', ' ', 'b', 'y', 't', 'e', 's'};
  struct Row {
    const char *from, *to;
  };
  const Row rows[] = {{"a/m.ksb", "b/m.ksb"},          // replaces a file
                      {"a/m.ksb", "lib.kxa/m.ksb"},    // into a library
                      {"lib.kxa/m.ksb", "b/n.ksb"}};   // out of a library
  for (const Row &row : rows) {
    SCOPED_TRACE(row.to);
    ASSERT_EQ(KXCopyFile(EP(row.from), EP(row.to), kx::FourCC("KXSB")), 0);
  }
  EXPECT_EQ(FileBytes(dir_ / "b/m.ksb"), module);
  EXPECT_EQ(FileBytes(dir_ / "b/n.ksb"), module);
  EXPECT_EQ(Members("lib.kxa"), (std::vector<std::string>{"m.ksb"}));
  EXPECT_NE(KXCopyFile(EP("a/none.ksb"), EP("b/none.ksb"), kx::FourCC("KXSB")), 0);
  EXPECT_FALSE(fs::exists(dir_ / "b/none.ksb"));
  Path temp = FEmptyPath(nullptr);
  ASSERT_EQ(VITempFilePath("tksb%ld.ksb", temp), 0);
  EXPECT_EQ(FExists(temp), 0) << "the unpacked member is removed";
  FDisposePath(temp);
}

TEST_F(SavingTrees, AVIUnchangedInItsPlaceIsSavedOnlyForAPasswordChange) {
  Write(VIBuilder("pw.vi").Panel().Diagram().Types(), "src/pw.vi");
  InstrHandle top = nullptr;
  ASSERT_EQ(LoadVIWithSubVIs(P("pw.vi"), EP("src/pw.vi"), &top, 0), 1);
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(LoadVIHeaps(top), 0);
  Rec(top)->docMods = 0;
  const auto stamp = fs::last_write_time(dir_ / "src/pw.vi");
  const Bytes before = FileBytes(dir_ / "src/pw.vi");
  SaveTreeParams p;
  p.vi = top;
  p.subVIs = 0;
  ASSERT_EQ(SaveVITree(p), 0);
  EXPECT_TRUE(FileBytes(dir_ / "src/pw.vi") == before);
  EXPECT_TRUE(fs::last_write_time(dir_ / "src/pw.vi") == stamp) << "nothing to save";
  // A new password: asked once, the VI is saved with it and locked.
  PasswdNeighbourHooks().newPassword = [](bool, std::string *pw, std::string *again) {
    *pw = *again = "secret";
    return true;
  };
  PasswdNeighbourHooks().confirmGroup = [](const std::string &, const std::vector<std::string> &, bool,
                                           std::string *) { return kPasswdChange; };
  p.choice = kTreeNewPassword;
  ASSERT_EQ(SaveVITree(p), 0);
  EXPECT_FALSE(FileBytes(dir_ / "src/pw.vi") == before);
  EXPECT_TRUE(VIHasPassword(top));
  EXPECT_TRUE(Rec(top)->flags & kVIFlagLocked);
  EXPECT_FALSE(Rec(top)->flags2 & kVI2ChangePassword);
}

// ---- Saving marked VIs ----

struct SaveProgress {
  std::vector<std::string> lines;  // "shown 4000", "1:Saving:", ..., "hidden 4000"
  std::vector<std::string> asked;  // the go-on questions with their buttons
  std::vector<std::string> errors;
  int32 answer = 1;
};
SaveProgress gProgress;

class SavingMarked : public SavingTrees {
 protected:
  void SetUp() override {
    // A failed save's report takes the alert string and releases it: it is
    // out of memory before the zones are counted, as it is after.
    UHandle h = nullptr;
    if (RGet(MainResChain(), kx::FourCC("STR "), kSaveAlertString, &h) == 0) RRelease(h);
    SavingTrees::SetUp();
    gProgress = SaveProgress{};
    SaveTreeHooks().progressShow = [](int32 d) { gProgress.lines.push_back("shown " + std::to_string(d)); };
    SaveTreeHooks().progressHide = [](int32 d) { gProgress.lines.push_back("hidden " + std::to_string(d)); };
    SaveTreeHooks().progressText = [](int32 item, ConstPStr t) {
      gProgress.lines.push_back(std::to_string(item) + ":" + S(t));
    };
    LoadNeighbourHooks().errorAlert = [](MgErr, ConstPStr t) { gProgress.errors.push_back(S(t)); };
    LoadNeighbourHooks().twoButtonAlertWith = [](ConstPStr t, ConstPStr a, ConstPStr b) {
      gProgress.asked.push_back(S(t) + " [" + S(a) + "|" + S(b) + "]");
      return gProgress.answer;
    };
  }
  // v1, v2 and v3 loaded, marked and changed; without `v2Heaps` v2's heaps
  // stay in its file, which is then removed with the others: it alone cannot
  // be saved. With `v2Module` v2 (without a diagram) carries a code
  // interface node's module in its data space, which this suite has no
  // temporary code-module file to keep: v2's save fails when it writes its
  // modules. The loaded-VI list holds them newest first.
  std::vector<InstrHandle> Load(bool v2Heaps, bool v2Module = false) {
    std::vector<InstrHandle> vis;
    for (const std::string &n : names_) {
      VIBuilder b(n);
      const bool module = v2Module && n == "v2.vi";
      if (module) {
        const Bytes i32 = {4, 0, kTDI32, kDSElemDefault};
        b.Panel().Types().Code(vibuild::QuietCode()).DataSpace(vibuild::CountingDS({i32, i32}));
        b.DSExtern(kKXSB, "mod", {536});
      } else {
        b.Panel().Diagram().Types();
      }
      Write(b, "src/" + n);
      if (module) {
        ResFileRefNum rf = 0;
        EXPECT_EQ(ROpenFile(EP("src/" + n), openReadWrite, &rf, nullptr, nullptr), 0);
        EXPECT_EQ(vibuild::AddCountingModule(rf, "mod", 300), 0);
        EXPECT_EQ(RCloseFile(rf), 0);
      }
      InstrHandle vi = nullptr;
      EXPECT_EQ(LoadVIWithSubVIs(P(n.c_str()), EP("src/" + n), &vi, 0), 1);
      if (v2Heaps || n != "v2.vi") {
        EXPECT_EQ(LoadVIHeaps(vi), 0);
      }
      vis.push_back(vi);
    }
    for (InstrHandle vi : vis) {
      Rec(vi)->state |= kVIStateMarkedForSave;
      Rec(vi)->docMods = 1;
    }
    for (const std::string &n : names_) fs::remove(dir_ / "src" / n);
    return vis;
  }
  // The files written again.
  std::string Saved() {
    std::string s;
    for (const std::string &n : names_)
      if (fs::exists(dir_ / "src" / n)) s += n;
    return s;
  }
  static std::vector<std::string> ProgressOf(int32 n, const std::string &name) {
    return std::vector<std::string>{"1:Saving:", "2:" + name, "3:" + std::to_string(n) + " of 3"};
  }
  static std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
  const std::vector<std::string> names_ = {"v1.vi", "v2.vi", "v3.vi"};
};

TEST_F(SavingMarked, EachSaveShowsItsProgressAndAVIThatCannotBeSavedAsksWhetherToGoOn) {
  const std::string question = "The VI \"v2.vi\" cannot be saved. Go on with the others? [Go on|Cancel]";
  struct Row {
    const char *what;
    int32 answer;
    MgErr result;
    std::string saved;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"go on past the VI that cannot be saved", 1, 0, "v1.viv3.vi",
       Join({{"shown 4000"}, ProgressOf(1, "v3.vi"), ProgressOf(2, "v2.vi"), ProgressOf(3, "v1.vi"), {"hidden 4000"}})},
      {"stop there", 2, cancelError, "v3.vi",
       Join({{"shown 4000"}, ProgressOf(1, "v3.vi"), ProgressOf(2, "v2.vi"), {"hidden 4000"}})},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    gProgress = SaveProgress{};
    gProgress.answer = row.answer;
    std::vector<InstrHandle> vis = Load(false);
    EXPECT_EQ(SaveMarkedVIs(0, kSaveDiagram | kSaveCancelAllowed, nullptr), row.result);
    EXPECT_EQ(Saved(), row.saved);
    EXPECT_EQ(gProgress.lines, row.lines);
    EXPECT_EQ(gProgress.asked, std::vector<std::string>{question});
    EXPECT_TRUE(gProgress.errors.empty());
    // A saved VI is no longer marked; the others are.
    for (size_t i = 0; i < vis.size(); ++i)
      EXPECT_EQ(bool(Rec(vis[i])->state & kVIStateMarkedForSave), row.saved.find(names_[i]) == std::string::npos)
          << names_[i];
    while (InstrHandle vi = FirstVIInList()) DisposeVI(vi, 1);
  }
}

TEST_F(SavingMarked, AFailedSaveIsReportedAndStopsTheBatch) {
  // A save that fails (writing v2's file: its module was never kept): its
  // error alert and debug line; the VI before it stays saved, the one after
  // it is not tried.
  std::vector<InstrHandle> vis = Load(true, true);
  ASSERT_NE(LinkPublicValue(P("mod"), kKXSB), 0) << "v2's module is loaded";
  const MgErr err = SaveMarkedVIs(0, kSaveDiagram | kSaveCancelAllowed, nullptr);
  EXPECT_NE(err, 0);
  EXPECT_NE(err, cancelError);
  EXPECT_EQ(Saved(), "v3.vi");
  // The saver's own report, then the batch's.
  ASSERT_FALSE(gProgress.errors.empty());
  EXPECT_EQ(gProgress.errors.back(), "Not every VI could be saved.");
  EXPECT_TRUE(gProgress.asked.empty());
  EXPECT_EQ(gProgress.lines, Join({{"shown 4000"}, ProgressOf(1, "v3.vi"), ProgressOf(2, "v2.vi"), {"hidden 4000"}}));
  bool line = false;
  for (const auto &f : kx::RaisedFailures())
    line |= f.kind == kx::RaisedFailure::DebugLine &&
            f.text.find("SaveMarkedVIs: SaveInstrument err= " + std::to_string(err)) != std::string::npos;
  EXPECT_TRUE(line);
  EXPECT_FALSE(Rec(vis[2])->state & kVIStateMarkedForSave);
  EXPECT_TRUE(Rec(vis[1])->state & kVIStateMarkedForSave);
  EXPECT_TRUE(Rec(vis[0])->state & kVIStateMarkedForSave);
}

TEST_F(SavingMarked, IntoAFolderThatIsAPlainFileNothingIsSavedAndTheBatchEnds) {
  // Each target is refused; the save dialog proposes it and is cancelled:
  // no VI lands on its own file and the batch does not report success.
  Load(true);
  std::ofstream(File("plain")) << "not a folder";
  const MgErr err = SaveMarkedVIs(1, kSaveDiagram | kSaveCancelAllowed, EP("plain"));
  EXPECT_EQ(err, cancelError);
  EXPECT_EQ(Saved(), "");
  EXPECT_EQ(gPrompts.size(), 1u) << "asked once, then the batch stops";
  for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) {
    EXPECT_TRUE(Rec(vi)->state & kVIStateMarkedForSave) << S(Rec(vi)->name);
    EXPECT_EQ(Rec(vi)->docMods, 1u);
  }
}

// ---- The dialog ----

TEST_F(SavingTrees, PresetsFillAndGreyTheControls) {
  const SaveOptionPreset *rows = SaveOptionPresets();
  // With sub-VIs each preset copies its column.
  for (int32 preset : {4, 5, 6}) {
    SaveOptionsDialog d(true, true);
    d.ChoosePreset(preset);
    EXPECT_EQ(d.Preset(), preset);
    for (int32 i = 0; i < 9; ++i) {
      const int32 want = preset == 4 ? rows[i].preset4 : preset == 5 ? rows[i].preset5 : rows[i].preset6;
      EXPECT_EQ(d.Control(rows[i].control), want) << "preset " << preset << " control " << rows[i].control;
    }
    EXPECT_EQ(d.Greyed(12), preset == 4) << "greyed unless into a library";
  }
  // Without sub-VIs controls 10 to 13 are cleared and greyed in every preset.
  for (int32 preset : {4, 5, 6, 7}) {
    SaveOptionsDialog d(true, false);
    d.ChoosePreset(preset);
    for (int32 c = 10; c <= 13; ++c) {
      EXPECT_EQ(d.Control(c), 0) << preset << " " << c;
      EXPECT_TRUE(d.Greyed(c)) << preset << " " << c;
    }
    d.SetControl(10, 1);
    EXPECT_EQ(d.Control(10), 0) << "a greyed control stays";
  }
  // Changes show the preset that matches, else custom.
  SaveOptionsDialog d(true, true);
  d.SetControl(9, 1);
  EXPECT_EQ(d.Preset(), 7);
  d.SetControl(11, 0);
  d.SetControl(12, 1);
  d.SetControl(13, 1);
  EXPECT_EQ(d.Preset(), 5);
  d.SetControl(17, 1);
  EXPECT_EQ(d.Control(14), 0) << "one of 14 to 17";
  EXPECT_EQ(d.Preset(), 7);
  d.SetControl(11, 1);
  EXPECT_EQ(d.Preset(), 6);
  d.SetControl(10, 0);
  for (int32 c = 11; c <= 13; ++c) EXPECT_TRUE(d.Greyed(c) && d.Control(c) == 0);
  // Preset 8: into a library, everything else cleared and greyed.
  d.ChoosePreset(8);
  EXPECT_TRUE(d.Template());
  EXPECT_EQ(d.Control(9), 1);
  for (int32 c = 10; c <= 17; ++c) EXPECT_TRUE(d.Greyed(c) && d.Control(c) == 0);
  // Other kinds start at 8 with the first four presets greyed.
  SaveOptionsDialog other(false, true);
  EXPECT_EQ(other.Preset(), 8);
  for (int32 item : {4, 5, 6, 7, 18, 19, 20, 21}) EXPECT_TRUE(other.Greyed(item));
  other.ChoosePreset(5);
  EXPECT_EQ(other.Preset(), 8);
}

TEST_F(SavingTrees, TheDialogConfirmsRemovingDiagramsInPlaceAndReportsAMissingDialog) {
  InstrHandle top = LoadTree();
  ASSERT_NE(top, nullptr);
  SaveWithOptionsDialog(top);
  bool missing = false;
  for (const auto &f : kx::RaisedFailures()) missing |= f.kind == kx::RaisedFailure::Alert && f.text == "Couldn't load dialog.";
  EXPECT_TRUE(missing);
  static int32 shown;
  shown = 0;
  SaveTreeHooks().optionsDialog = [](SaveOptionsDialog *d, InstrHandle) -> MgErr {
    // First: in place without diagrams (refused), then cancel.
    if (++shown == 1) {
      d->SetControl(17, 1);
      return 0;
    }
    return cancelError;
  };
  gAnswer = 2;
  const Bytes before = FileBytes(dir_ / "src/top.vi");
  SaveWithOptionsDialog(top);
  EXPECT_EQ(shown, 2) << "back to the dialog";
  ASSERT_EQ(gAsked.size(), 1u);
  EXPECT_TRUE(FileBytes(dir_ / "src/top.vi") == before);
  bool line = false;
  for (const auto &f : kx::RaisedFailures())
    line |= f.kind == kx::RaisedFailure::DebugLine && f.text.find("Remove diags on top of VIs???") != std::string::npos;
  EXPECT_TRUE(line);
}

}  // namespace

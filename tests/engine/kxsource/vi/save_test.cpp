// Saving VIs: load, save, load, save gives the same bytes; a failed write
// or move never touches the old file (a failed move goes to the folder the
// user chooses, else ends in the rescue); copies, saves without the
// diagram, password VIs, the ids of object resources, the target check (a
// refused target never lands on the VI's own file), the mended VI without
// a data space and the scale classes' Save; the temporary resource file and
// the save-with-options helpers.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "bigendian.h"
#include "font.h"
#include "hostfile.h"
#include "hostpath.h"
#include "kxappinit.h"
#include "kxarchive.h"
#include "kxloadmethods.h"
#include "mgfont.h"
#include "kxcfgkeys.h"
#include "kxclasses.h"
#include "kxclose.h"
#include "kxextfunc.h"
#include "kxhistoryrec.h"
#include "kxload.h"
#include "kxobjmsg.h"
#include "kxpasswd.h"
#include "kxrunctl.h"
#include "kxsave.h"
#include "kxtypemgr.h"
#include "linkfixture.h"
#include "mainrsc.h"
#include "mgfile.h"
#include "mgstring.h"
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
    kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
    TXInitFonts();
    // Texts read once stay loaded: read them before any test counts zones.
    uInt8 text[256];
    for (int32 list : {kLoadErrorList, kLoaderTextList, kSaveErrorList, kSaveKindList, kSaveTargetList,
                       kSavePromptList, kSaveLoadFailList, kViewTitleList, kSaveSubVIList})
      for (int32 item = 1; item <= 30; ++item) GetMainResString(list, item, text);
    // The fonts measure themselves the first time a font table is written.
    {
      Path p = nullptr;
      const std::string host = (fs::temp_directory_path() / ("save_fonts_" + std::to_string(::getpid()))).string();
      p = rsctest::EnginePath(host);
      ResFileRefNum rf = 0;
      ASSERT_EQ(RCreateFile(p, 1, kx::FourCC("KSTX"), kx::FourCC("KXIN"), 0666), 0);
      ASSERT_EQ(ROpenFile(p, openReadWrite, &rf, nullptr, nullptr), 0);
      const FontID standard[3] = {gAppFont, gSystemFont, gDialogFont};
      TSaveFontReference(gAppFont);
      ASSERT_EQ(TSaveFontTable(rf, standard, 3), 0);
      RCloseFile(rf);
      FDisposePath(p);
      fs::remove(host);
    }
    // The temporary folder, made once.
    Path temp = FNotAPath(nullptr);
    ASSERT_EQ(VITempFolder(temp), 0);
    FDisposePath(temp);
  }
  void TearDown() override { DisposeVITempFolder(); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);


Bytes FileBytes(const std::string &host) {
  std::ifstream in(host, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A resource of a file, or empty when it is missing.
Bytes ResourceOf(Path p, int32 type, int32 id, bool *present = nullptr) {
  ResFileRefNum rf = 0;
  Bytes out;
  if (present) *present = false;
  if (ROpenFile(p, openReadOnly, &rf, nullptr, nullptr) != 0) return out;
  UHandle h = nullptr;
  if (RGet(rf, type, id, &h) == 0 && h) {
    out.assign(*h, *h + AZGetHandleSize(h));
    if (present) *present = true;
  }
  RCloseFile(rf);
  return out;
}

// The resources that differ between two files: "TYPE id" per line.
std::string Differences(Path a, Path b) {
  std::string out;
  ResFileRefNum ra = 0, rb = 0;
  if (ROpenFile(a, openReadOnly, &ra, nullptr, nullptr) || ROpenFile(b, openReadOnly, &rb, nullptr, nullptr))
    return "cannot open";
  int32 types = 0;
  RCountTypes(ra, &types);
  for (int32 t = 1; t <= types; ++t) {
    int32 type = 0, n = 0;
    RGetIndType(ra, &type, t);
    RCount(ra, type, &n);
    for (int32 i = 1; i <= n; ++i) {
      UHandle h = nullptr, g = nullptr;
      RGetInd(ra, type, i, &h);
      int32 id = 0, ty = 0;
      uInt8 name[256];
      RGetInfo(h, &id, &ty, name);
      RGet(rb, type, id, &g);
      const bool same = g && AZGetHandleSize(g) == AZGetHandleSize(h) &&
                        std::memcmp(*g, *h, size_t(AZGetHandleSize(h))) == 0;
      if (!same) {
        char line[120];
        int32 at = -1;
        if (g)
          for (int32 k = 0; k < std::min(AZGetHandleSize(g), AZGetHandleSize(h)) && at < 0; ++k)
            if ((*g)[k] != (*h)[k]) at = k;
        std::snprintf(line, sizeof line, "%c%c%c%c %ld (%ld vs %ld bytes, first at %ld)\n", char(type >> 24),
                      char(type >> 16), char(type >> 8), char(type), long(id), long(AZGetHandleSize(h)),
                      long(g ? AZGetHandleSize(g) : -1), long(at));
        out += line;
      }
    }
  }
  RCloseFile(ra);
  RCloseFile(rb);
  return out;
}

int32 gSaveFailures = 0;
int32 FailingSave(OHeap, int32) {
  ++gSaveFailures;
  return mFullErr;
}
int32 gPlaceCalls = 0;
MgErr FailingPlace(const uInt8 *, int32, Path) {
  ++gPlaceCalls;
  return fIOErr;
}
int32 CancelDialog(ConstPStr, int32, int32, Path) { return 0; }
// Records, when the written file is about to take the target's place, the
// flushes made so far, the file's bytes and what the temporary folder
// holds; then places it.
uint64_t gFlushesAtPlace = 0;
std::string gPlacedBytes;
std::vector<std::string> gTempFilesAtPlace;
std::string HostOf(Path p);
MgErr RecordingPlace(const uInt8 *bytes, int32 size, Path target) {
  gFlushesAtPlace = kxplat::HostFile::FlushCount();
  gPlacedBytes.assign(reinterpret_cast<const char *>(bytes), size_t(size));
  gTempFilesAtPlace.clear();
  Path folder = FNotAPath(nullptr);
  if (VITempFolder(folder) == 0)
    for (const auto &e : std::filesystem::directory_iterator(HostOf(folder)))
      gTempFilesAtPlace.push_back(e.path().filename().string());
  FDisposePath(folder);
  return ReplaceFileWith(bytes, size, target);
}
// The save dialog's answer: the next path of the script, or cancel.
std::vector<std::string> gChoices;
std::vector<std::string> gPrompts;
// Answers with the script's next path, taken from it.
int32 TakeChoice(Path chosen) {
  Path p = rsctest::EnginePath(gChoices.front());
  gChoices.erase(gChoices.begin());
  FPathCpy(chosen, p);
  FDisposePath(p);
  return 1;
}
int32 ScriptedDialog(ConstPStr prompt, int32, int32 flags, Path chosen) {
  gPrompts.push_back(std::string(reinterpret_cast<const char *>(prompt + 1), prompt[0]));
  if (gChoices.empty() || flags != 207) return 0;
  return TakeChoice(chosen);
}

class Saving : public LinkerTest {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("save_" + std::to_string(::getpid()) + "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    LinkerTest::SetUp();
    LoadNeighbourHooks() = LoadNeighbours{};
    SaveNeighbourHooks() = SaveNeighbours{};
    VIManagerHooks() = VIManagerNeighbours{};
    kx::SetDebugging(true);
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    kx::SetDebugging(false);
    LoadNeighbourHooks() = LoadNeighbours{};
    SaveNeighbourHooks() = SaveNeighbours{};
    LinkerTest::TearDown();
    fs::remove_all(dir_);
  }
  std::string File(const std::string &leaf) { return (dir_ / leaf).string(); }
  // A path that goes when the expression that made it ends.
  struct OwnedPath {
    Path p;
    ~OwnedPath() { FDisposePath(p); }
    operator Path() const { return p; }
  };
  OwnedPath PathOf(const std::string &leaf) { return {rsctest::EnginePath(File(leaf))}; }

  InstrHandle Load(const std::string &leaf) {
    Path p = rsctest::EnginePath(File(leaf));
    ResFileRefNum rf = 0;
    EXPECT_EQ(ROpenFile(p, openReadOnly, &rf, nullptr, nullptr), 0);
    InstrHandle vi = nullptr;
    const int32 status = LoadInstrument(p, 0, nullptr, rf, &vi, 0);
    EXPECT_EQ(status, 2) << gKXLoadErrorCode;
    return vi;
  }
  InstrHandle WriteAndLoad(const VIBuilder &b, const std::string &leaf) {
    EXPECT_EQ(b.Write(PathOf(leaf)), 0);
    return Load(leaf);
  }
  MgErr Save(InstrHandle vi, int32 options, const std::string &leaf) { return SaveInstrument(vi, options, PathOf(leaf)); }
  fs::path dir_;
};

// A VI with panel, diagram, types, code and a data space; the diagram holds
// two nodes with texts, the panel a wire-less text.
VIBuilder FullVI(const std::string &name) {
  // The data space: the header block and one int32, in memory order.
  Bytes td(18);
  auto w = [&](int32 at, int32 v) { kx::TDPut16(td.data() + at, v); };
  w(0, 18), w(2, kTDCluster), w(4, 2);
  w(6, 8), w(8, kTDFixedBlock), kx::TDPut32(td.data() + 10, kDataSpaceHeaderSize);
  w(14, 4), w(16, kTDI32);
  VIBuilder b(name);
  b.Flags(kVIFlagLoadFP).ExecSystem(-1).Panel().Diagram([](OHeap bd) {
     for (int32 i = 0; i < 2; ++i) {
       const int32 node = NewOHeapObj(bd, ObjClassRecByIndex(kClassStandardNode)->instanceSize, kClassStandardNode);
       std::memset(*bd + node, 0, size_t(GetOHeapObjSize(bd, node)));
       kx::OHeapWord(bd, node + 32) = 1;
       // Stored counters 10 and 20: the texts are read as ids 11 and 21.
       kx::ObjScratch(bd, node) = 10 * (i + 1);
     }
   }).Types().Code(vibuild::QuietCode()).DataSpace(td, [](UPtr ds) { *reinterpret_cast<int32 *>(ds + 528) = 77; });
  Bytes s = {0, 0, 0, 4, 'n', 'o', 'd', 'e'};
  b.Add(kx::FourCC("STRG"), 11, s, false);
  s[7] = '2';
  b.Add(kx::FourCC("STRG"), 21, s, false);
  return b;
}

// ---- The main road ----

TEST_F(Saving, LoadSaveLoadSaveGivesTheSameBytes) {
  struct Row {
    const char *what;
    std::function<VIBuilder()> make;
  };
  const Row rows[] = {
      {"the smallest VI", [] { return VIBuilder("a.vi"); }},
      {"a VI with everything", [] { return FullVI("a.vi"); }},
      {"a VI with a password", [] { return FullVI("a.vi").Password("secret"); }},
      {"a custom control", [] { return VIBuilder("a.ctl").Kind(kVITypeControl).Panel().Types(); }},
  };
  fs::create_directories(File("b"));
  fs::create_directories(File("c"));
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // The same name in two folders: the files hold the same VI.
    const std::string leaf = row.what[2] == 'c' ? "a.ctl" : "a.vi";
    InstrHandle vi = WriteAndLoad(row.make(), leaf);
    ASSERT_NE(vi, nullptr);
    ASSERT_EQ(Save(vi, kSaveDiagram, "b/" + leaf), 0) << SaveFailedStep();
    DisposeVI(vi, 1);
    vi = Load("b/" + leaf);
    ASSERT_NE(vi, nullptr);
    ASSERT_EQ(Save(vi, kSaveDiagram, "c/" + leaf), 0) << SaveFailedStep();
    DisposeVI(vi, 1);
    const Bytes b = FileBytes(File("b/" + leaf)), c = FileBytes(File("c/" + leaf));
    EXPECT_GT(b.size(), 452u);
    EXPECT_TRUE(b == c) << Differences(PathOf("b/" + leaf), PathOf("c/" + leaf));
    EXPECT_EQ(Asserts(), 0);
  }
}

TEST_F(Saving, AnEngineMadeVISavesAndLoadsAgainToTheSameBytes) {
  fs::create_directories(File("b"));
  fs::create_directories(File("c"));
  InstrHandle vi = NewVICore(P("made.vi"), kVITypeNormal);
  ASSERT_NE(vi, nullptr);
  ASSERT_EQ(Save(vi, kSaveDiagram, "made.vi"), 0) << SaveFailedStep();
  EXPECT_EQ(Rec(vi)->docMods, 0u);
  DisposeVI(vi, 1);
  for (const char *to : {"b/made.vi", "c/made.vi"}) {
    vi = Load(to[0] == 'b' ? "made.vi" : "b/made.vi");
    ASSERT_NE(vi, nullptr);
    ASSERT_EQ(Save(vi, kSaveDiagram, to), 0) << SaveFailedStep();
    DisposeVI(vi, 1);
  }
  EXPECT_TRUE(FileBytes(File("b/made.vi")) == FileBytes(File("c/made.vi")))
      << Differences(PathOf("b/made.vi"), PathOf("c/made.vi"));
}

TEST_F(Saving, SavingInPlaceReplacesTheFileAndObjectResourcesTakeTheNextIds) {
  // A file from long ago, so that the date the VI has from its load is not
  // the saved file's.
  ASSERT_EQ(FullVI("full.vi").Write(PathOf("full.vi")), 0);
  fs::last_write_time(File("full.vi"), fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  InstrHandle vi = Load("full.vi");
  ASSERT_NE(vi, nullptr);
  const uInt32 loaded = Rec(vi)->viRsrcModDate;
  ASSERT_EQ(SaveInstrument(vi, kSaveDiagram, nullptr), 0) << SaveFailedStep();
  EXPECT_TRUE(FPathCmp(Rec(vi)->viPath, PathOf("full.vi")) == 0);
  // The VI knows its new file's date and that the file is writable.
  uInt32 date = 0;
  Bool32 readOnly = 1;
  ASSERT_EQ(FGetModDate(PathOf("full.vi"), nullptr, &date, &readOnly), 0);
  EXPECT_EQ(Rec(vi)->viRsrcModDate, date);
  EXPECT_NE(date, loaded);
  EXPECT_EQ(Rec(vi)->flags2 & kVI2ReadOnlyFile, 0u);
  DisposeVI(vi, 1);
  // The two nodes' texts: ids v + 2 and v + 3, in object order.
  auto p = PathOf("full.vi");
  bool two = false, three = false, one = false;
  EXPECT_EQ(ResourceOf(p, kx::FourCC("STRG"), 2, &two), (Bytes{0, 0, 0, 4, 'n', 'o', 'd', 'e'}));
  EXPECT_EQ(ResourceOf(p, kx::FourCC("STRG"), 3, &three), (Bytes{0, 0, 0, 4, 'n', 'o', 'd', '2'}));
  ResourceOf(p, kx::FourCC("STRG"), 1, &one);
  EXPECT_TRUE(two && three);
  EXPECT_FALSE(one);
  // Nothing is left in the temporary folder.
  Path temp = FNotAPath(nullptr);
  ASSERT_EQ(VITempFilePath("kxvi%ld.vi", temp), 0);
  EXPECT_EQ(FExists(temp), 0);
  FDisposePath(temp);
}

// ---- Failures ----

TEST_F(Saving, AFailedWriteLeavesTheOldFileAsItWas) {
  InstrHandle vi = WriteAndLoad(FullVI("keep.vi"), "keep.vi");
  ASSERT_NE(vi, nullptr);
  const Bytes before = FileBytes(File("keep.vi"));
  Rec(vi)->docMods = 0x40;
  ObjSetMethod<kMsgSave>(kClassStandardNode, FailingSave);
  gSaveFailures = 0;
  const MgErr err = SaveInstrument(vi, kSaveDiagram, nullptr);
  RegisterLoadMethods();  // the real Save methods again
  EXPECT_EQ(err, mFullErr);
  EXPECT_EQ(gSaveFailures, 1);
  EXPECT_EQ(SaveFailedStep(), 6) << "an object of the diagram";
  EXPECT_TRUE(FileBytes(File("keep.vi")) == before);
  EXPECT_EQ(Rec(vi)->docMods, 0x40u) << "the change marks stay";
  bool reported = false;
  for (const auto &f : kx::RaisedFailures())
    reported |= f.kind == kx::RaisedFailure::Alert && f.text.find("keep.vi could not be saved.") == 0 &&
                f.text.find("Save step 6: An object of the block diagram") != std::string::npos;
  EXPECT_TRUE(reported);
  Path temp = FNotAPath(nullptr);
  ASSERT_EQ(VITempFilePath("kxvi%ld.vi", temp), 0);
  EXPECT_EQ(FExists(temp), 0) << "the half-written file is removed";
  FDisposePath(temp);
  DisposeVI(vi, 1);
}

TEST_F(Saving, AFailedMoveRunsTheRescueAndTheVIFollowsItsFile) {
  InstrHandle vi = WriteAndLoad(VIBuilder("move.vi"), "move.vi");
  ASSERT_NE(vi, nullptr);
  const Bytes before = FileBytes(File("move.vi"));
  SaveNeighbourHooks().placeFile = FailingPlace;
  LoadNeighbourHooks().fileDialog = CancelDialog;
  gPlaceCalls = 0;
  const uint64_t flushes = kxplat::HostFile::FlushCount();
  ASSERT_EQ(SaveInstrument(vi, kSaveDiagram, nullptr), 0);
  EXPECT_EQ(gPlaceCalls, 1);
  EXPECT_EQ(kxplat::HostFile::FlushCount() - flushes, 1u) << "the kept file is put on disk";
  EXPECT_TRUE(FileBytes(File("move.vi")) == before) << "the target is untouched";
  // The file stays in the temporary folder under the target's name.
  Path rescued = FNotAPath(nullptr);
  ASSERT_EQ(VITempFilePath("move.vi", rescued), 0);
  // The file stays where the rescue put it.
  EXPECT_EQ(FExists(rescued), 1);
  EXPECT_EQ(FPathCmp(Rec(vi)->viPath, rescued), 0);
  bool alerted = false;
  for (const auto &f : kx::RaisedFailures()) alerted |= f.kind == kx::RaisedFailure::Alert && f.text.find("move.vi") != std::string::npos;
  EXPECT_TRUE(alerted);
  FRemove(rescued);
  FDisposePath(rescued);
  DisposeVI(vi, 1);
}

// The rescue keeps the written file in the temporary folder under the
// target's name; when that is taken, as "rescued" with the type's
// extension. A file already there (an earlier rescue may be another VI's
// only file) is never replaced: the next free "rescued2", "rescued3"...
// The host's name of an engine path.
std::string HostOf(Path p) {
  LStrHandle text = nullptr;
  if (FPathToDSString(p, &text) != 0 || !text) return {};
  const std::string engine(reinterpret_cast<char *>((*text)->str), size_t((*text)->cnt));
  DSDisposeHandle(reinterpret_cast<UHandle>(text));
  std::string host;
  kxplat::EngineTextToHost(engine, &host);
  return host;
}

TEST_F(Saving, ARescueUnderATakenNameBecomesRescuedAndReplacesNothing) {
  struct Row {
    const char *what;
    const char *leaf;
    bool control;
    std::vector<std::string> taken;  // in the temporary folder
    const char *rescued;
  };
  const Row rows[] = {
      {"a VI", "move.vi", false, {"move.vi"}, "rescued.vi"},
      {"a custom control", "gauge.ctl", true, {"gauge.ctl"}, "rescued.ctl"},
      {"an earlier rescue there", "move.vi", false, {"move.vi", "rescued.vi"}, "rescued2.vi"},
      {"two earlier rescues", "move.vi", false, {"move.vi", "rescued.vi", "rescued2.vi"}, "rescued3.vi"},
  };
  // The engine's file extensions, as its start-up reads them.
  UHandle ext = AZNewHClr(4 + 2 * 8);
  auto *table = reinterpret_cast<RezExtTable *>(*ext);
  table->count = 2;
  table->entries[0].type = kx::FourCC("KXIN");
  std::memcpy(table->entries[0].ext, "vi", 2);
  table->entries[1].type = kx::FourCC("KXCC");
  std::memcpy(table->entries[1].ext, "ctl", 3);
  FSetResExt(reinterpret_cast<RezExtTableHandle>(ext), nullptr);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    VIBuilder b(row.leaf);
    if (row.control) b.Kind(kVITypeControl).Panel().Types();
    InstrHandle vi = WriteAndLoad(b, row.leaf);
    ASSERT_NE(vi, nullptr);
    const Bytes before = FileBytes(File(row.leaf));
    // What lies in the temporary folder already, each file its own bytes.
    std::vector<Path> taken;
    for (const std::string &leaf : row.taken) {
      Path p = FNotAPath(nullptr);
      ASSERT_EQ(VITempFilePath(leaf.c_str(), p), 0);
      std::ofstream(HostOf(p), std::ios::binary) << leaf;
      taken.push_back(p);
    }
    SaveNeighbourHooks().placeFile = FailingPlace;
    LoadNeighbourHooks().fileDialog = CancelDialog;
    kx::ClearRaisedFailures();
    Rec(vi)->docMods = 0x40;
    ASSERT_EQ(SaveInstrument(vi, kSaveDiagram, nullptr), 0);
    EXPECT_TRUE(FileBytes(File(row.leaf)) == before) << "the target is untouched";
    for (size_t i = 0; i < taken.size(); ++i) {
      const Bytes kept = FileBytes(HostOf(taken[i]));
      EXPECT_EQ(std::string(kept.begin(), kept.end()), row.taken[i]) << "a file there is kept";
    }
    Path rescued = FNotAPath(nullptr);
    ASSERT_EQ(VITempFilePath(row.rescued, rescued), 0);
    EXPECT_EQ(FPathCmp(Rec(vi)->viPath, rescued), 0) << HostOf(Rec(vi)->viPath);
    EXPECT_EQ(Rec(vi)->docMods, 0u) << "saved";
    bool present = false;
    ResourceOf(rescued, vibuild::kKXIN, 0, &present);
    EXPECT_TRUE(present) << "the written VI file";
    int32 alerts = 0;
    for (const auto &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Alert && f.text.find(row.rescued) != std::string::npos) {
        ++alerts;
        // Where the file is, then that it is not where it should be.
        const size_t note = f.text.find("not where it should be; move it there yourself.");
        EXPECT_NE(note, std::string::npos) << f.text;
        EXPECT_LT(f.text.find(row.rescued), note) << f.text;
      }
    EXPECT_EQ(alerts, 1);
    Path temp = FNotAPath(nullptr);
    ASSERT_EQ(VITempFilePath(row.control ? "kxvi%ld.ctl" : "kxvi%ld.vi", temp), 0);
    EXPECT_EQ(FExists(temp), 0);
    FDisposePath(temp);
    DisposeVI(vi, 1);
    FRemove(rescued);
    FDisposePath(rescued);
    for (Path p : taken) {
      FRemove(p);
      FDisposePath(p);
    }
  }
  FSetResExt(nullptr, nullptr);
  AZDisposeHandle(ext);
}

// A written file that cannot be kept anywhere (here the temporary folder
// is gone as well) leaves the save failed: the VI keeps its file, path and
// change marks.
MgErr NoTempFolder(Path) { return fNotFound; }
MgErr FailingPlaceWithoutTempFolder(const uInt8 *, int32, Path) {
  SetVITempFolderProc(NoTempFolder);
  return fIOErr;
}

TEST_F(Saving, AWrittenFileThatCannotBeKeptAnywhereFailsTheSave) {
  InstrHandle vi = WriteAndLoad(VIBuilder("gone.vi"), "gone.vi");
  ASSERT_NE(vi, nullptr);
  const Bytes before = FileBytes(File("gone.vi"));
  SaveNeighbourHooks().placeFile = FailingPlaceWithoutTempFolder;
  LoadNeighbourHooks().fileDialog = CancelDialog;
  Rec(vi)->docMods = 0x40;
  kx::ClearRaisedFailures();
  EXPECT_EQ(SaveInstrument(vi, kSaveDiagram, nullptr), fIOErr);
  SetVITempFolderProc(nullptr);
  EXPECT_EQ(FPathCmp(Rec(vi)->viPath, PathOf("gone.vi")), 0);
  EXPECT_EQ(Rec(vi)->docMods, 0x40u);
  EXPECT_TRUE(FileBytes(File("gone.vi")) == before);
  bool failed = false, saved = false;
  for (const auto &f : kx::RaisedFailures()) {
    failed |= f.kind == kx::RaisedFailure::Alert && f.text.find("\"gone.vi\" could not be saved.") != std::string::npos;
    saved |= f.kind == kx::RaisedFailure::Alert && f.text.find("It is now at") != std::string::npos;
  }
  EXPECT_TRUE(failed);
  EXPECT_FALSE(saved);
  DisposeVI(vi, 1);
}

// A failed move asks for another folder (the step report first); the file
// placed there is the VI's file from then on, the old one untouched.
int32 gFailFirst = 0;
MgErr FailingOnce(const uInt8 *bytes, int32 size, Path target) {
  if (gFailFirst-- > 0) return fIOErr;
  return ReplaceFileWith(bytes, size, target);
}
std::string gFolder;
int32 gFolderAsks = 0;
int32 FolderDialog(ConstPStr, int32, int32 flags, Path chosen) {
  ++gFolderAsks;
  if (flags != 338 || gFolder.empty()) return 0;
  Path p = rsctest::EnginePath(gFolder);
  FPathCpy(chosen, p);
  FDisposePath(p);
  return 1;
}

TEST_F(Saving, AFailedMoveGoesToTheFolderTheUserChooses) {
  InstrHandle vi = WriteAndLoad(VIBuilder("moved.vi"), "moved.vi");
  ASSERT_NE(vi, nullptr);
  const Bytes before = FileBytes(File("moved.vi"));
  fs::create_directories(dir_ / "other");
  SaveNeighbourHooks().placeFile = FailingOnce;
  LoadNeighbourHooks().fileDialog = FolderDialog;
  gFailFirst = 1;
  gFolder = File("other");
  gFolderAsks = 0;
  ASSERT_EQ(SaveInstrument(vi, kSaveDiagram, nullptr), 0);
  EXPECT_EQ(gFolderAsks, 1);
  EXPECT_EQ(FExists(PathOf("other/moved.vi")), 1);
  EXPECT_EQ(FPathCmp(Rec(vi)->viPath, PathOf("other/moved.vi")), 0);
  EXPECT_TRUE(FileBytes(File("moved.vi")) == before);
  bool reported = false;
  for (const auto &f : kx::RaisedFailures())
    reported |= f.kind == kx::RaisedFailure::Alert && f.text.find("moved.vi could not be saved.") == 0;
  EXPECT_TRUE(reported) << "the failed move is reported before the asking";
  Path temp = FNotAPath(nullptr);
  ASSERT_EQ(VITempFilePath("kxvi%ld.vi", temp), 0);
  EXPECT_EQ(FExists(temp), 0) << "no temporary left";
  FDisposePath(temp);
  DisposeVI(vi, 1);
}

// The written file is whole, and was neither flushed nor put in the
// temporary folder, when it is put in the target's place (the replacement
// writes and flushes the only copy on disk); the target then holds those
// bytes.
TEST_F(Saving, TheWrittenFileIsPlacedWholeAndIsNowhereElseOnDisk) {
  InstrHandle vi = WriteAndLoad(FullVI("flush.vi"), "flush.vi");
  ASSERT_NE(vi, nullptr);
  SaveNeighbourHooks().placeFile = RecordingPlace;
  gPlacedBytes.clear();
  gTempFilesAtPlace = {"not recorded"};
  const uint64_t before = kxplat::HostFile::FlushCount();
  ASSERT_EQ(SaveInstrument(vi, kSaveDiagram | kSaveQuiet, nullptr), 0) << SaveFailedStep();
  EXPECT_EQ(gFlushesAtPlace - before, 0u);
  EXPECT_TRUE(gTempFilesAtPlace.empty()) << gTempFilesAtPlace.front();
  const Bytes after = FileBytes(File("flush.vi"));
  EXPECT_FALSE(gPlacedBytes.empty());
  EXPECT_TRUE(std::string(after.begin(), after.end()) == gPlacedBytes);
  DisposeVI(vi, 1);
}

// ---- Options ----

TEST_F(Saving, ACopyKeepsNamePathChangeMarksAndVersionInMemory) {
  InstrHandle vi = WriteAndLoad(FullVI("orig.vi").Version(0x05008000), "orig.vi");
  ASSERT_NE(vi, nullptr);
  const uInt32 marks = Rec(vi)->docMods, version = Rec(vi)->kxVers;
  ASSERT_NE(marks, 0u);
  ASSERT_EQ(Save(vi, kSaveDiagram | kSaveCopy, "copy.vi"), 0) << SaveFailedStep();
  EXPECT_EQ(S(Rec(vi)->name), "orig.vi");
  EXPECT_EQ(FPathCmp(Rec(vi)->viPath, PathOf("orig.vi")), 0);
  EXPECT_EQ(Rec(vi)->docMods, marks);
  EXPECT_EQ(Rec(vi)->kxVers, version);
  EXPECT_EQ(LinkPublicValue(P("orig.vi"), kLinkCodeKXIN), reinterpret_cast<int32>(vi));
  EXPECT_EQ(LinkPublicValue(P("copy.vi"), kLinkCodeKXIN), 0);
  DisposeVI(vi, 1);
  // A copy keeps the VI's name in its file too.
  InstrHandle copy = Load("copy.vi");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(S(Rec(copy)->name), "orig.vi");
  EXPECT_EQ(Rec(copy)->kxVers, kEngineVersion);
  DisposeVI(copy, 1);
}

TEST_F(Saving, WithoutTheDiagramOptionAnOrdinaryVILosesItsDiagramAndStaysLocked) {
  InstrHandle vi = WriteAndLoad(FullVI("nodiag.vi"), "nodiag.vi");
  ASSERT_NE(vi, nullptr);
  ASSERT_EQ(LoadVIHeaps(vi), 0);
  ASSERT_NE(Rec(vi)->bdHeap, nullptr);
  ASSERT_EQ(SaveInstrument(vi, 0, nullptr), 0) << SaveFailedStep();
  EXPECT_EQ(Rec(vi)->bdHeap, nullptr);
  EXPECT_TRUE(Rec(vi)->flags & kVIFlagNoDiagram);
  EXPECT_TRUE(Rec(vi)->flags & kVIFlagLocked);
  auto p = PathOf("nodiag.vi");
  bool bdhp = true, libd = true, fphp = false;
  ResourceOf(p, kx::FourCC("BDHP"), 0, &bdhp);
  ResourceOf(p, kx::FourCC("LIbd"), 0, &libd);
  ResourceOf(p, kx::FourCC("FPHP"), 0, &fphp);
  EXPECT_FALSE(bdhp);
  EXPECT_FALSE(libd);
  EXPECT_TRUE(fphp);
  DisposeVI(vi, 1);
}

TEST_F(Saving, APasswordVIIsLockedInTheFileOnly) {
  InstrHandle vi = WriteAndLoad(FullVI("pw.vi").Password("secret"), "pw.vi");
  ASSERT_NE(vi, nullptr);
  Rec(vi)->flags &= ~kVIFlagLocked;
  ASSERT_EQ(SaveInstrument(vi, kSaveDiagram, nullptr), 0) << SaveFailedStep();
  EXPECT_FALSE(Rec(vi)->flags & kVIFlagLocked);
  auto p = PathOf("pw.vi");
  const Bytes hdr = ResourceOf(p, kx::FourCC("KXIN"), 0);
  ASSERT_EQ(hdr.size(), 452u);
  EXPECT_TRUE(kx::LoadBE<uInt32>(hdr.data()) & kVIFlagLocked);
  DisposeVI(vi, 1);
  // The record still guards the header as written.
  vi = Load("pw.vi");
  ASSERT_NE(vi, nullptr);
  DisposeVI(vi, 1);
}

TEST_F(Saving, AMissingCompatibilityRecordDoesNotFailTheSave) {
  InstrHandle vi = WriteAndLoad(VIBuilder("vers.vi"), "vers.vi");
  ASSERT_NE(vi, nullptr);
  // Without the main resource file there is no 'vers' 4 to copy.
  const ResFileRefNum saved = *MainResChainPlace();
  *const_cast<ResFileRefNum *>(MainResChainPlace()) = 0;
  const MgErr err = SaveInstrument(vi, kSaveDiagram | kSaveQuiet, nullptr);
  *const_cast<ResFileRefNum *>(MainResChainPlace()) = saved;
  EXPECT_EQ(err, 0);
  bool logged = false;
  for (const auto &f : kx::RaisedFailures()) logged |= f.text.find("Failed to add kVersFuture resource") != std::string::npos;
  EXPECT_TRUE(logged);
  DisposeVI(vi, 1);
  vi = Load("vers.vi");
  ASSERT_NE(vi, nullptr);
  DisposeVI(vi, 1);
}

TEST_F(Saving, TheTargetCheck) {
  InstrHandle other = NewVICore(P("taken.vi"), kVITypeNormal);
  ASSERT_NE(other, nullptr);
  fs::create_directories(File("sub/dir.vi"));
  std::ofstream(File("sub/there.vi")) << "x";
  std::ofstream(File("sub/fixed.vi")) << "x";
  fs::permissions(File("sub/fixed.vi"), fs::perms::owner_read | fs::perms::group_read);
  struct Row {
    const char *name;
    const char *folder;
    int32 code;
  } rows[] = {
      {"fine.vi", "sub", 0},
      {"there.vi", "sub", 0},
      {"fixed.vi", "sub", 4},
      {"TAKEN.VI", "sub", 2},
      {"fine.vi", "missing", 3},
      {"dir.vi", "sub", 4},
      {"bad:name.vi", "sub", 5},
      {"", "sub", 5},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(SaveTargetCheck(nullptr, P(r.name), PathOf(r.folder)), r.code);
  }
  EXPECT_EQ(SaveTargetCheck(other, P("taken.vi"), PathOf("sub")), 0) << "a VI's own name is no clash";
  fs::permissions(File("sub/fixed.vi"), fs::perms::owner_write, fs::perm_options::add);
  DisposeVI(other, 1);
}

// The check finds the VIs in memory by their names as they are now: after
// loads, a save under another name (found by the new name, not the old),
// a copy (the name stays), a rename, a failed save under another name (the
// old name comes back) and closes. Each step's answers form one row.
TEST_F(Saving, TheTargetCheckFollowsEveryChangeOfTheVIsInMemory) {
  const char *const kNames[] = {"a.vi", "B.VI", "c.vi", "d.vi", "e.vi", "f.vi"};
  std::map<std::string, InstrHandle> vis;
  // Per name: 2 when another VI in memory has it, else 0; '.' when the VI
  // of that name is the one asking, which is no clash.
  auto answers = [&](InstrHandle self) {
    std::string out;
    for (const char *n : kNames) {
      const int32 code = SaveTargetCheck(self, P(n), PathOf("sub"));
      InstrHandle found = FindVIInList(P(n));
      out += self && found == self && code == 0 ? '.' : char('0' + code);
      if ((code == 2) != (found != nullptr && found != self)) out += '!';
    }
    return out;
  };
  fs::create_directories(File("sub"));
  vis["a"] = WriteAndLoad(FullVI("a.vi"), "a.vi");
  vis["b"] = WriteAndLoad(FullVI("b.vi"), "b.vi");
  ASSERT_TRUE(vis["a"] && vis["b"]);
  EXPECT_EQ(answers(nullptr), "220000");
  EXPECT_EQ(answers(vis["a"]), ".20000");
  // Saved as c.vi: found by its new name only.
  ASSERT_EQ(Save(vis["a"], kSaveDiagram, "c.vi"), 0) << SaveFailedStep();
  EXPECT_EQ(S(Rec(vis["a"])->name), "c.vi");
  EXPECT_EQ(answers(nullptr), "022000");
  EXPECT_EQ(answers(vis["a"]), "02.000");
  EXPECT_EQ(FindVIInList(P("C.VI")), vis["a"]);
  // A copy as e.vi keeps the name c.vi.
  ASSERT_EQ(Save(vis["a"], kSaveDiagram | kSaveCopy, "e.vi"), 0) << SaveFailedStep();
  EXPECT_EQ(answers(nullptr), "022000");
  // Renamed in memory to d.vi.
  LinkRenameVI(vis["b"], P("d.vi"), PathOf("d.vi"), 0);
  EXPECT_EQ(answers(nullptr), "002200");
  EXPECT_EQ(answers(vis["b"]), "002.00");
  // A save as f.vi whose writing fails gives the VI its old name again.
  ObjSetMethod<kMsgSave>(kClassStandardNode, FailingSave);
  const MgErr failed = Save(vis["b"], kSaveDiagram | kSaveQuiet, "f.vi");
  RegisterLoadMethods();
  EXPECT_EQ(failed, kSaveErrDiagram);
  EXPECT_EQ(S(Rec(vis["b"])->name), "d.vi");
  EXPECT_EQ(answers(nullptr), "002200");
  // Closed, then the file saved as c.vi loaded again: the new VI is found.
  DisposeVI(vis["a"], 1);
  EXPECT_EQ(answers(nullptr), "000200");
  vis["c"] = Load("c.vi");
  ASSERT_NE(vis["c"], nullptr);
  EXPECT_EQ(answers(nullptr), "002200");
  EXPECT_EQ(FindVIInList(P("c.vi")), vis["c"]);
  DisposeVI(vis["b"], 1);
  DisposeVI(vis["c"], 1);
  EXPECT_EQ(answers(nullptr), "000000");
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

// A given target that the check refuses (its "folder" is a plain file) is
// reported and never swapped for the VI's own file: without a dialog, or
// quiet, the save ends as cancelled; the dialog proposes the refused target
// and the user's answer decides.
Path gIntended = nullptr;
int32 gIntendedProposals = 0, gOtherProposals = 0;
int32 IntendedDialog(ConstPStr, int32, int32, Path chosen) {
  ++(FPathCmp(chosen, gIntended) == 0 ? gIntendedProposals : gOtherProposals);
  if (gChoices.empty()) return 0;
  return TakeChoice(chosen);
}

TEST_F(Saving, ARefusedTargetIsReportedAndNeverLandsOnTheVIsOwnFile) {
  InstrHandle vi = WriteAndLoad(FullVI("own.vi"), "own.vi");
  ASSERT_NE(vi, nullptr);
  std::ofstream(File("plain")) << "not a folder";
  const OwnedPath intended = PathOf("plain/own.vi");
  gIntended = intended;
  struct Row {
    const char *what;
    bool dialog;
    std::vector<std::string> choices;
    int32 options;
    MgErr result;
    int32 reports, proposals;
  } rows[] = {
      {"no dialog", false, {}, kSaveDiagram, kSaveErrCancelled, 1, 0},
      {"quiet", true, {}, kSaveDiagram | kSaveQuiet, kSaveErrCancelled, 0, 0},
      {"the dialog cancelled", true, {}, kSaveDiagram, kSaveErrCancelled, 1, 1},
      {"a copy, the dialog cancelled", true, {}, kSaveDiagram | kSaveCopy, kSaveErrCancelled, 1, 1},
      {"a copy elsewhere chosen", true, {File("other.vi")}, kSaveDiagram | kSaveCopy, 0, 1, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    kx::ClearRaisedFailures();
    Rec(vi)->docMods = 0x40;
    LoadNeighbourHooks().fileDialog = row.dialog ? IntendedDialog : nullptr;
    gChoices = row.choices;
    gIntendedProposals = gOtherProposals = 0;
    EXPECT_EQ(SaveInstrument(vi, row.options, intended), row.result);
    int32 reports = 0;
    for (const auto &f : kx::RaisedFailures())
      reports += f.kind == kx::RaisedFailure::Alert && f.text.find("the folder cannot be examined.") != std::string::npos;
    EXPECT_EQ(reports, row.reports);
    EXPECT_EQ(gIntendedProposals, row.proposals) << "the dialog starts from the refused target";
    EXPECT_EQ(gOtherProposals, 0);
    EXPECT_EQ(Rec(vi)->docMods, 0x40u) << "the VI's own file was not written";
    EXPECT_EQ(FPathCmp(Rec(vi)->viPath, PathOf("own.vi")), 0);
  }
  EXPECT_EQ(FExists(PathOf("other.vi")), 1);
  EXPECT_EQ(fs::file_size(File("plain")), 12u);
  DisposeVI(vi, 1);
}

TEST_F(Saving, AVISavedIntoALibraryBecomesAMember) {
  ASSERT_EQ(ArchiveCreate(PathOf("lib.kxa"), P("lib.kxa"), 0), 0);
  InstrHandle vi = WriteAndLoad(FullVI("member.vi"), "member.vi");
  ASSERT_NE(vi, nullptr);
  ASSERT_EQ(Save(vi, kSaveDiagram, "lib.kxa/member.vi"), 0) << SaveFailedStep();
  EXPECT_TRUE(Rec(vi)->flags2 & kVI2FromArchive);
  DisposeVI(vi, 1);
  ResFileRefNum lib = 0;
  ASSERT_EQ(ArchiveOpen(PathOf("lib.kxa"), &lib, 1, nullptr, nullptr), 0);
  int32 type = 0, id = 0;
  uInt32 version = 0;
  EXPECT_EQ(ArchiveFindEntry(lib, P("member.vi"), &type, &id, &version), 0);
  EXPECT_EQ(type, kx::FourCC("KXIN"));
  EXPECT_EQ(version, kEngineVersion);
  ArchiveClose(lib);
  EXPECT_FALSE(ArchiveAnyOpen());
  CleanUpArchive();
}

TEST_F(Saving, WindowTitlesAndNamesOfCallers) {
  InstrHandle vi = NewVICore(P("titled.vi"), kVITypeNormal);
  InstrHandle caller = NewVICore(P("Caller.vi"), kVITypeNormal);
  InstrHandle top = NewVICore(P("top.vi"), kVITypeNormal);
  ASSERT_TRUE(vi && caller && top);
  struct Row {
    const char *title;
    bool run;
    uInt32 docMods;
    int32 type;
    const char *expect;
  } rows[] = {
      {"", false, 0, 0, "titled.vi"},
      {"", false, 1, 1, "titled.vi *"},
      {"Gain", false, 0, 0, "Gain"},
      {"Gain", true, 0, 0, "Gain [titled.vi]"},
      {"Gain", true, 1, 1, "Gain [titled.vi] *"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.expect);
    if (Rec(vi)->title) AZDisposeHandle(Rec(vi)->title);
    Rec(vi)->title = nullptr;
    if (r.title[0]) {
      Rec(vi)->title = AZNewHandle(1 + int32(std::strlen(r.title)));
      std::memcpy(*Rec(vi)->title, P(r.title), std::strlen(r.title) + 1);
    }
    Rec(vi)->state = r.run ? (1u << 19) : 0;
    Rec(vi)->docMods = r.docMods;
    uInt8 t[256];
    VIWindowTitle(vi, r.type, t);
    EXPECT_EQ(S(t), r.expect);
  }
  // A long title is cut so that the name still shows.
  const std::string longTitle(250, 't');
  AZDisposeHandle(Rec(vi)->title);
  Rec(vi)->title = AZNewHandle(251);
  std::memcpy(*Rec(vi)->title, P(longTitle), 251);
  Rec(vi)->state = 1u << 19;
  Rec(vi)->docMods = 0;
  uInt8 t[256];
  VIWindowTitle(vi, 0, t);
  EXPECT_EQ(S(t).size(), 200u);
  EXPECT_EQ(S(t).substr(S(t).size() - 11), "[titled.vi]");
  AZDisposeHandle(Rec(vi)->title);
  Rec(vi)->title = nullptr;
  Rec(vi)->docMods = 0;
  Rec(vi)->state = 0;

  // titled.vi <- Caller.vi <- top.vi (a proxy caller ends the search).
  ASSERT_EQ(VIListAdd(&Rec(vi)->callers, caller), 0);
  ASSERT_EQ(VIListAdd(&Rec(caller)->callers, top), 0);
  Rec(top)->viType = kVITypeProxyCaller;
  EXPECT_TRUE(VINameInCallers(vi, P("titled.VI")));
  EXPECT_TRUE(VINameInCallers(vi, P("caller.vi")));
  EXPECT_FALSE(VINameInCallers(vi, P("top.vi")));
  EXPECT_FALSE(VINameInCallers(vi, P("other.vi")));
  Rec(top)->viType = kVITypeNormal;
  for (InstrHandle h : {vi, caller}) {
    DSDisposeHandle(Rec(h)->callers);
    Rec(h)->callers = DSNewHClr(8);
  }
  for (InstrHandle h : {vi, caller, top}) DisposeVI(h, 1);
}

TEST_F(Saving, NeverSavedSubVIsAreRefusedQuietlyOrSavedFirstThroughTheDialog) {
  InstrHandle vi = WriteAndLoad(VIBuilder("main.vi"), "main.vi");
  InstrHandle sub = NewVICore(P("sub.vi"), kVITypeNormal);
  ASSERT_TRUE(vi && sub);
  ASSERT_EQ(VIListAdd(&Rec(vi)->callees, sub), 0);
  const Bytes before = FileBytes(File("main.vi"));
  EXPECT_EQ(SaveInstrument(vi, kSaveDiagram | kSaveQuiet, nullptr), kSaveErrUnsavedSubVIs);
  LoadNeighbourHooks().fileDialog = ScriptedDialog;
  // Asked and refused.
  LoadNeighbourHooks().twoButtonAlert = [](ConstPStr) { return int32(2); };
  EXPECT_EQ(SaveInstrument(vi, kSaveDiagram, nullptr), kSaveErrUnsavedSubVIs);
  EXPECT_TRUE(FileBytes(File("main.vi")) == before);
  // Saved first without asking: the dialog names the place of the sub-VI;
  // a name another VI has is refused and asked again.
  gPrompts.clear();
  gChoices = {File("main.vi"), File("sub.vi")};
  ASSERT_EQ(SaveInstrument(vi, kSaveDiagram | kSaveSubVIsFirst, nullptr), 0);
  ASSERT_EQ(gPrompts.size(), 2u);
  EXPECT_EQ(gPrompts[0], "Save the VI \"sub.vi\" as:");
  EXPECT_TRUE(Rec(sub)->viPath && FPathCmp(Rec(sub)->viPath, PathOf("sub.vi")) == 0);
  EXPECT_EQ(FExists(PathOf("sub.vi")), 1);
  EXPECT_FALSE(FileBytes(File("main.vi")) == before);
  DSDisposeHandle(Rec(vi)->callees);
  Rec(vi)->callees = DSNewHClr(8);
  DisposeVI(sub, 1);
  DisposeVI(vi, 1);
}

TEST_F(Saving, TheRevisionHistoryKeepsItsRevisionAndNoHandleWordsOfTheWriter) {
  // A record as another writer left it: revision 7, comment size 12, and
  // run-time words (window heap, text buffer, index) that are no handles.
  Bytes hist(40, 0);
  kx::StoreBE<int32>(hist.data(), 2);
  kx::StoreBE<int32>(hist.data() + 8, 7);
  kx::StoreBE<int32>(hist.data() + 16, 12);
  for (int32 at : {12, 28, 32}) kx::StoreBE<int32>(hist.data() + at, 0x5A5A5A5A);
  InstrHandle vi = WriteAndLoad(FullVI("hist.vi").Add(kx::FourCC("HIST"), 0, hist), "hist.vi");
  ASSERT_NE(vi, nullptr);
  ASSERT_EQ(SaveInstrument(vi, kSaveDiagram, nullptr), 0) << SaveFailedStep();
  DisposeVI(vi, 1);
  const Bytes saved = ResourceOf(PathOf("hist.vi"), kx::FourCC("HIST"), 0);
  ASSERT_EQ(saved.size(), 40u);
  EXPECT_EQ(kx::LoadBE<int32>(saved.data() + 8), 7);
  EXPECT_EQ(kx::LoadBE<int32>(saved.data() + 16), 12);
  for (int32 at : {12, 28, 32}) EXPECT_EQ(kx::LoadBE<int32>(saved.data() + at), 0) << at;
}

// A change already counted (kHistPendingComment) gets its new revision at
// the save, which clears the mark in the record kept in memory; without the
// mark the revision stays.
TEST_F(Saving, ACountedChangeRaisesTheRevisionOnceAndClearsItsMark) {
  const struct {
    int32 flags, revision;
  } kCases[] = {{kHistPendingComment, 8}, {0, 7}, {kHistPendingComment | kHistPendingEntry, 8}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.flags);
    Bytes hist(sizeof(HistoryRec), 0);
    kx::StoreBE<int32>(hist.data() + offsetof(HistoryRec, version), kHistoryRecVersion);
    kx::StoreBE<int32>(hist.data() + offsetof(HistoryRec, revision), 7);
    InstrHandle vi = WriteAndLoad(FullVI("counted.vi").Add(kx::FourCC("HIST"), 0, hist), "counted.vi");
    ASSERT_NE(vi, nullptr);
    HistoryOf(Rec(vi)->historyInfo)->flags |= c.flags;
    ASSERT_EQ(SaveInstrument(vi, kSaveDiagram, nullptr), 0) << SaveFailedStep();
    const HistoryRec *kept = HistoryOf(Rec(vi)->historyInfo);
    EXPECT_EQ(kept->revision, c.revision);
    EXPECT_EQ(kept->flags & kHistPendingComment, 0);
    EXPECT_EQ(kept->flags & kHistPendingEntry, c.flags & kHistPendingEntry);
    DisposeVI(vi, 1);
    const Bytes saved = ResourceOf(PathOf("counted.vi"), kx::FourCC("HIST"), 0);
    ASSERT_EQ(saved.size(), sizeof(HistoryRec));
    EXPECT_EQ(kx::LoadBE<int32>(saved.data() + offsetof(HistoryRec, revision)), c.revision);
    EXPECT_EQ(kx::LoadBE<int32>(saved.data() + offsetof(HistoryRec, flags)) & kHistPendingComment, 0);
  }
}

// The save dialog proposes a template under its kind's template extension
// (the name as the dialog's proposal); after a save the template mark
// follows the name the VI was saved under.
std::vector<std::string> gProposals;
int32 ProposalDialog(ConstPStr, int32, int32, Path chosen) {
  uInt8 name[256] = {};
  FNamePtr(chosen, name);
  gProposals.push_back(std::string(reinterpret_cast<char *>(name + 1), name[0]));
  if (gChoices.empty()) return 0;
  return TakeChoice(chosen);
}

TEST_F(Saving, TheDialogProposesATemplateNameAndTheTemplateMarkFollowsTheSavedName) {
  LoadNeighbourHooks().fileDialog = ProposalDialog;
  // The engine's file extensions, as its start-up reads them.
  auto table = [](std::vector<std::pair<int32, const char *>> rows) {
    UHandle h = AZNewHClr(4 + 8 * int32(rows.size()));
    auto *t = reinterpret_cast<RezExtTable *>(*h);
    t->count = int32(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      t->entries[i].type = rows[i].first;
      std::memcpy(t->entries[i].ext, rows[i].second, std::strlen(rows[i].second));
    }
    return reinterpret_cast<RezExtTableHandle>(h);
  };
  RezExtTableHandle ext = table({{kx::FourCC("KXIN"), "vi"}, {kx::FourCC("KXCC"), "ctl"}});
  FSetResExt(ext, nullptr);
  const std::string longName = std::string(252, 'a') + ".vi";
  struct Row {
    std::string name;
    int16 kind;
    bool templ;
    std::string proposed;
  } rows[] = {
      {"form.vi", kVITypeNormal, true, "form.vit"},
      {"form.vit", kVITypeNormal, true, "form.vit"},
      {"gauge.ctl", kVITypeControl, true, "gauge.ctt"},
      {"plain.vi", kVITypeNormal, false, "plain.vi"},
      {longName, kVITypeNormal, true, std::string(250, 'a') + ".vit"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    InstrHandle vi = NewVICore(P(r.name), kVITypeNormal);
    ASSERT_NE(vi, nullptr);
    Rec(vi)->viType = r.kind;
    if (r.templ) Rec(vi)->flags2 |= kVI2TemplateMask;
    gProposals.clear();
    gChoices.clear();
    EXPECT_EQ(SaveInstrument(vi, kSaveDiagram, nullptr), kSaveErrCancelled);
    ASSERT_EQ(gProposals.size(), 1u);
    EXPECT_EQ(gProposals[0], r.proposed);
    Rec(vi)->viType = kVITypeNormal;
    DisposeVI(vi, 1);
  }
  // Saved as a template it stays one; saved under an ordinary name it is no
  // longer one; an ordinary VI saved under the template extension becomes one.
  InstrHandle vi = NewVICore(P("form.vi"), kVITypeNormal);
  ASSERT_NE(vi, nullptr);
  Rec(vi)->flags2 |= kVI2TemplateMask;
  gChoices = {File("form.vit")};
  ASSERT_EQ(SaveInstrument(vi, kSaveDiagram, nullptr), 0) << SaveFailedStep();
  EXPECT_EQ(S(Rec(vi)->name), "form.vit");
  EXPECT_TRUE(VIHasTemplateMark(vi));
  ASSERT_EQ(Save(vi, kSaveDiagram, "form.vi"), 0) << SaveFailedStep();
  EXPECT_FALSE(VIHasTemplateMark(vi));
  ASSERT_EQ(Save(vi, kSaveDiagram, "again.vit"), 0) << SaveFailedStep();
  EXPECT_TRUE(VIHasTemplateMark(vi));
  // A copy keeps the name and with it the mark.
  ASSERT_EQ(Save(vi, kSaveDiagram | kSaveCopy, "copy.vi"), 0) << SaveFailedStep();
  EXPECT_TRUE(VIHasTemplateMark(vi));
  DisposeVI(vi, 1);
  FSetResExt(nullptr, nullptr);
  AZDisposeHandle(reinterpret_cast<UHandle>(ext));
}

// The history of a save: the comment dialog is told how many sub-VIs below
// the VI have changes; without a comment from it the open history window's
// comment is taken; the history window gets its title.
std::vector<int32> gCommentCounts;
std::vector<std::string> gEntries;
TEST_F(Saving, TheHistoryAsksWithTheChangedSubVIsAndTakesTheHistoryWindowsComment) {
  InstrHandle vi = WriteAndLoad(FullVI("hist.vi"), "hist.vi");
  ASSERT_NE(vi, nullptr);
  ASSERT_NE(Rec(vi)->historyInfo, nullptr);
  reinterpret_cast<int32 *>(*Rec(vi)->historyInfo)[1] = 0x22;  // entries asked for with option 0x40
  // Below it: a changed sub-VI, an unchanged one calling a changed one, and
  // the changed one called twice.
  InstrHandle subs[3] = {NewVICore(P("a.vi"), kVITypeNormal), NewVICore(P("b.vi"), kVITypeNormal),
                         NewVICore(P("c.vi"), kVITypeNormal)};
  for (InstrHandle s : subs) Rec(s)->viPath = rsctest::EnginePath(File(S(Rec(s)->name)));
  Rec(subs[0])->docMods = 0x40;
  Rec(subs[2])->docMods = 0x40;
  ASSERT_EQ(VIListAdd(&Rec(vi)->callees, subs[0]), 0);
  ASSERT_EQ(VIListAdd(&Rec(vi)->callees, subs[1]), 0);
  ASSERT_EQ(VIListAdd(&Rec(subs[1])->callees, subs[2]), 0);
  ASSERT_EQ(VIListAdd(&Rec(vi)->callees, subs[2]), 0);
  SaveNeighbourHooks().historyComment = [](InstrHandle, int32 changed, UHandle *) {
    gCommentCounts.push_back(changed);
    return int32(0);
  };
  SaveNeighbourHooks().historyWindowComment = [](InstrHandle) {
    UHandle h = AZNewHandle(6);
    std::memcpy(*h, "window", 6);
    return h;
  };
  SaveNeighbourHooks().addHistoryEntry = [](InstrHandle, UHandle comment, const std::vector<std::vector<uInt8>> &,
                                            int32) {
    gEntries.push_back(comment ? std::string(reinterpret_cast<char *>(*comment), size_t(AZGetHandleSize(comment))) : "");
  };
  gCommentCounts.clear();
  gEntries.clear();
  ASSERT_EQ(SaveInstrument(vi, kSaveDiagram | kSaveHistoryPrompt, nullptr), 0) << SaveFailedStep();
  EXPECT_EQ(gCommentCounts, std::vector<int32>{2});
  EXPECT_EQ(gEntries, std::vector<std::string>{"window"});
  // Without option 0x40 the dialog is not asked.
  ASSERT_EQ(SaveInstrument(vi, kSaveDiagram, nullptr), 0) << SaveFailedStep();
  EXPECT_EQ(gCommentCounts.size(), 1u);
  // The history window's title: the name and the history suffix.
  SaveNeighbourHooks().titleSuffix = [](int32 type, PStr out) { CToPStr(type == 2 ? " History" : "", out); };
  SaveNeighbourHooks().setHistoryTitle = [](InstrHandle, ConstPStr title) { gEntries.push_back(S(title)); };
  gEntries.clear();
  VIUpdateWindowTitles(vi);
  EXPECT_EQ(gEntries, std::vector<std::string>{"hist.vi History"});
  DSDisposeHandle(Rec(subs[1])->callees);
  Rec(subs[1])->callees = DSNewHClr(8);
  DSDisposeHandle(Rec(vi)->callees);
  Rec(vi)->callees = DSNewHClr(8);
  for (InstrHandle s : subs) DisposeVI(s, 1);
  DisposeVI(vi, 1);
}

// A VI whose history record follows the engine's options takes them from
// the VI-change settings: the first makes an entry at every save, the
// second asks for its comment; the fourth is the location option (bit 3).
TEST_F(Saving, AVIFollowingTheEngineHistoryOptionsTakesThemFromTheSettings) {
  InstrHandle vi = WriteAndLoad(FullVI("prefs.vi"), "prefs.vi");
  ASSERT_NE(vi, nullptr);
  ASSERT_NE(Rec(vi)->historyInfo, nullptr);
  SaveNeighbourHooks().historyComment = [](InstrHandle, int32 changed, UHandle *) {
    gCommentCounts.push_back(changed);
    return int32(0);
  };
  static std::vector<size_t> lineCounts;
  SaveNeighbourHooks().addHistoryEntry = [](InstrHandle, UHandle, const std::vector<std::vector<uInt8>> &lines,
                                            int32) { lineCounts.push_back(lines.size()); };
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "settings on" : "settings off");
    for (int32 key : {kCfgViChangeOption1, kCfgViChangeOption2, kCfgViChangeOption4}) Settings().key[key] = on;
    EXPECT_EQ(EngineHistoryOptions(), on ? 0xB : 0);
    HistoryOf(Rec(vi)->historyInfo)->flags = kHistUsePrefs | kHistPendingEntry;
    gCommentCounts.clear();
    lineCounts.clear();
    ASSERT_EQ(SaveInstrument(vi, kSaveDiagram | kSaveHistoryPrompt, nullptr), 0) << SaveFailedStep();
    EXPECT_EQ(gCommentCounts.size(), on ? 1u : 0u);
    // The first option makes an entry at every save.
    EXPECT_EQ(lineCounts.size(), on ? 1u : 0u);
  }
  for (int32 key : {kCfgViChangeOption1, kCfgViChangeOption2, kCfgViChangeOption4}) Settings().key[key] = 0;
  DisposeVI(vi, 1);
}

// A runnable VI that keeps its breakpoints sees on saving whether a node of
// its debug table has one (a wire or node breakpoint past the VI's own
// entry); other VIs keep the bit as it was.
TEST_F(Saving, SavingRechecksTheBreakpointStateFromTheDebugTable) {
  InstrHandle vi = WriteAndLoad(FullVI("bkpt.vi"), "bkpt.vi");
  ASSERT_NE(vi, nullptr);
  ASSERT_NE(Rec(vi)->ds, nullptr);
  constexpr uInt32 kKeeps = 1u << 9, kBreakpoints = 1u << 29;
  struct Row {
    const char *what;
    uInt8 flags[3];  // flags byte of entries 0 (the VI's own), 1, 2
    uInt32 state;    // before
    int32 execState;
    bool expect;
  } rows[] = {
      {"node breakpoint", {0, 0x10, 0}, kKeeps, viIdle, true},
      {"wire breakpoint", {0, 0, 0x08}, kKeeps | kBreakpoints, viIdle, true},
      {"only the VI's own entry", {0x18, 0, 0}, kKeeps | kBreakpoints, viIdle, false},
      {"a temporary break", {0, 0x04, 0}, kKeeps | kBreakpoints, viIdle, false},
      {"not kept", {0, 0, 0}, kBreakpoints, viIdle, true},
      {"not runnable", {0, 0x10, 0}, kKeeps, 0, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    uInt8 table[12] = {};
    for (int32 i = 0; i < 3; ++i) table[4 * i + 3] = r.flags[i];
    DataSpace *ds = DSOf(Rec(vi)->ds);
    ds->debugTable = table;
    ds->debugTableSize = 3;
    Rec(vi)->state = (Rec(vi)->state & ~(kKeeps | kBreakpoints)) | r.state;
    const int32 exec = Rec(vi)->execState;
    Rec(vi)->execState = (exec & ~kVIStateMask) | r.execState;
    EXPECT_EQ(SaveInstrument(vi, kSaveDiagram, nullptr), 0) << SaveFailedStep();
    Rec(vi)->execState = exec;
    ds = DSOf(Rec(vi)->ds);
    ds->debugTable = nullptr;
    ds->debugTableSize = 0;
    EXPECT_EQ((Rec(vi)->state & kBreakpoints) != 0, r.expect);
  }
  DisposeVI(vi, 1);
}

// ---- Mends ----

TEST_F(Saving, AVIWithoutADataSpaceSavesTheDefaultsOfAnEmptyOne) {
  InstrHandle vi = WriteAndLoad(VIBuilder("nods.vi"), "nods.vi");
  ASSERT_NE(vi, nullptr);
  ASSERT_EQ(Rec(vi)->ds, nullptr);
  ASSERT_EQ(SaveInstrument(vi, kSaveDiagram, nullptr), 0) << SaveFailedStep();
  auto p = PathOf("nods.vi");
  bool dfds = false;
  ResourceOf(p, kx::FourCC("DFDS"), 0, &dfds);
  EXPECT_TRUE(dfds);
  DisposeVI(vi, 1);
}

TEST_F(Saving, ScalesSaveWhatTheirLoadReads) {
  Rect r{0, 0, 20, 100};
  VIBuilder b("scale.vi");
  b.Flags(kVIFlagLoadFP).Panel([&](OHeap fp) {
    for (int32 cls : {kClassLinearScale, kClassRotationalScale}) {
      const int32 s = NewOHeapObj(fp, ObjClassRecByIndex(cls)->instanceSize, cls);
      std::memset(*fp + s, 0, size_t(GetOHeapObjSize(fp, s)));
    }
  });
  InstrHandle vi = WriteAndLoad(b, "scale.vi");
  ASSERT_NE(vi, nullptr);
  // Give each scale a text record as editing would.
  OHeap fp = Rec(vi)->fpHeap;
  std::vector<int32> scales;
  IterOHeapObjs(fp, [](OHeap h, int32 obj) {
    const int32 cls = OHeapObjClass(h, obj);
    if (cls == kClassLinearScale || cls == kClassRotationalScale) {
      Rect rr{0, 0, 20, 100};
      const char *t = cls == kClassLinearScale ? "0.5" : "90";
      kx::OHeapWord(h, obj + 36) = reinterpret_cast<int32>(
          TNew(&rr, 0, reinterpret_cast<const uInt8 *>(t), int32(std::strlen(t)), gAppFont, 0, 0));
    }
    return 0;
  });
  (void)r;
  EXPECT_FALSE(ObjSlotIsErrorMethod(kClassLinearScale, kMsgSave));
  ASSERT_EQ(Save(vi, kSaveDiagram, "scale2.vi"), 0) << SaveFailedStep();
  // Free the editing texts before the VI goes.
  IterOHeapObjs(Rec(vi)->fpHeap, [](OHeap h, int32 obj) {
    const int32 cls = OHeapObjClass(h, obj);
    if ((cls == kClassLinearScale || cls == kClassRotationalScale) && kx::OHeapWord(h, obj + 36)) {
      TDispose(reinterpret_cast<TRec>(kx::OHeapWord(h, obj + 36)));
      kx::OHeapWord(h, obj + 36) = 0;
    }
    return 0;
  });
  DisposeVI(vi, 1);
  vi = Load("scale2.vi");
  ASSERT_NE(vi, nullptr);
  std::vector<std::string> texts;
  static std::vector<std::string> *out;
  out = &texts;
  IterOHeapObjs(Rec(vi)->fpHeap, [](OHeap h, int32 obj) {
    const int32 cls = OHeapObjClass(h, obj);
    if (cls == kClassLinearScale || cls == kClassRotationalScale) {
      LStrHandle t = TGetText(reinterpret_cast<TRec>(kx::OHeapWord(h, obj + 36)));
      out->push_back(t ? std::string(reinterpret_cast<const char *>((*t)->str), (*t)->cnt) : "<none>");
    }
    return 0;
  });
  EXPECT_EQ(texts, (std::vector<std::string>{"0.5", "90"}));
  DisposeVI(vi, 1);
}

TEST_F(Saving, LibraryFunctionNodesSaveTheirPathAsDLLPAndLoadItBack) {
  // Two nodes: the first without a path, the second with one; each takes a
  // counter value, so the second's path comes back under its own id.
  VIBuilder b("efn.vi");
  b.Flags(kVIFlagLoadFP).Panel().Diagram([](OHeap bd) {
    for (int32 i = 0; i < 2; ++i) {
      const int32 n = NewOHeapObj(bd, kEFNRecordSize, kClassExternalFunctionNode);
      std::memset(*bd + n, 0, size_t(GetOHeapObjSize(bd, n)));
      kx::OHeapWord(bd, n + kEFNCallType) = 1;
      kx::OHeapWord(bd, n + kEFNThreadInfo) = 3;
    }
  });
  b.Types();
  InstrHandle vi = WriteAndLoad(b, "efn.vi");
  ASSERT_NE(vi, nullptr);
  ASSERT_EQ(LoadVIHeaps(vi), 0);
  std::vector<int32> nodes;
  static std::vector<int32> *found;
  found = &nodes;
  IterOHeapObjs(Rec(vi)->bdHeap, [](OHeap h, int32 obj) {
    if (OHeapObjClass(h, obj) == kClassExternalFunctionNode) found->push_back(obj);
    return 0;
  });
  ASSERT_EQ(nodes.size(), 2u);
  const char *text = "C:\\libs\\libtest.so";
  Path lib = nullptr;
  ASSERT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(text), int32(std::strlen(text)), &lib), 0);
  kx::OHeapWord(Rec(vi)->bdHeap, nodes[1] + kEFNLibPath) = reinterpret_cast<int32>(lib);
  ASSERT_EQ(Save(vi, kSaveDiagram, "efn2.vi"), 0) << SaveFailedStep();
  // Unload frees only what a load made: the path given by hand goes here.
  kx::OHeapWord(Rec(vi)->bdHeap, nodes[1] + kEFNLibPath) = 0;
  FDisposePath(lib);
  DisposeVI(vi, 1);
  vi = Load("efn2.vi");
  ASSERT_NE(vi, nullptr);
  ASSERT_EQ(LoadVIHeaps(vi), 0);
  nodes.clear();
  IterOHeapObjs(Rec(vi)->bdHeap, [](OHeap h, int32 obj) {
    if (OHeapObjClass(h, obj) == kClassExternalFunctionNode) found->push_back(obj);
    return 0;
  });
  ASSERT_EQ(nodes.size(), 2u);
  OHeap bd = Rec(vi)->bdHeap;
  EXPECT_EQ(kx::OHeapWord(bd, nodes[0] + kEFNLibPath), 0);
  auto back = reinterpret_cast<Path>(kx::OHeapWord(bd, nodes[1] + kEFNLibPath));
  ASSERT_NE(back, nullptr);
  Path expect = nullptr;
  FTextToPath(reinterpret_cast<const uInt8 *>(text), int32(std::strlen(text)), &expect);
  Bytes a(size_t(FFlattenPath(back, nullptr))), e(size_t(FFlattenPath(expect, nullptr)));
  FFlattenPath(back, a.data());
  FFlattenPath(expect, e.data());
  EXPECT_EQ(a, e);
  FDisposePath(expect);
  EXPECT_EQ(kx::OHeapWord(bd, nodes[1] + kEFNThreadInfo), 3) << "a current VI keeps threadInfo";
  EXPECT_EQ(kx::OHeapWord(bd, nodes[1] + kEFNCallType), 1);
  DisposeVI(vi, 1);
}

// ---- The temporary resource file ----

TEST_F(Saving, ResourcesTravelThroughTheTemporaryResourceFile) {
  auto tmp = PathOf("tmp.rsc"), file = PathOf("file.rsc");
  ASSERT_EQ(RCreateFile(tmp, 1, kx::FourCC("KSTX"), kx::FourCC("KXRC"), 0666), 0);
  ASSERT_EQ(RCreateFile(file, 1, kx::FourCC("KSTX"), kx::FourCC("KXIN"), 0666), 0);
  ResFileRefNum t = 0, f = 0;
  ASSERT_EQ(ROpenFile(tmp, openReadWrite, &t, nullptr, nullptr), 0);
  ASSERT_EQ(ROpenFile(file, openReadWrite, &f, nullptr, nullptr), 0);
  SetTmpKXRsrcFile(t);
  const int32 type = kx::FourCC("KXSB");
  UHandle h = AZNewHandle(3);
  std::memcpy(*h, "abc", 3);
  ASSERT_EQ(RAdd(h, f, type, 7, nullptr), 0);
  ASSERT_EQ(RUpdateFile(f), 0);
  UHandle moved = nullptr;
  const int32 id = XferRsrcToTmpKXRsrcFile(f, type, 7, &moved);
  ASSERT_NE(id, 0);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(*moved), 3), "abc");
  UHandle got = nullptr;
  ASSERT_EQ(GetTmpRsrc(type, id, &got), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(*got), 3), "abc");
  AZDisposeHandle(got);
  ASSERT_EQ(XferRsrcFromTmpKXRsrcFile(f, type, id, 9), 0);
  Bool32 back = 0;
  RHasResource(f, type, 9, &back);
  EXPECT_TRUE(back);
  ASSERT_EQ(RemRsrcFromTmpKXRsrcFile(type, id), 0);
  EXPECT_NE(GetTmpRsrc(type, id, &got), 0);
  EXPECT_EQ(XferRsrcToTmpKXRsrcFile(f, type, 1234, &moved), 0) << "a missing resource";
  SetTmpKXRsrcFile(0);
  EXPECT_EQ(XferRsrcToTmpKXRsrcFile(f, type, 9, &moved), 0) << "no temporary file";
  RCloseFile(f);
  RCloseFile(t);
}

TEST_F(Saving, ACodeModuleIsWrittenWithItsPlatformAndLinkInformation) {
  auto file = PathOf("mods.rsc");
  ASSERT_EQ(RCreateFile(file, 1, kx::FourCC("KSTX"), kx::FourCC("KXIN"), 0666), 0);
  ResFileRefNum rf = 0;
  ASSERT_EQ(ROpenFile(file, openReadWrite, &rf, nullptr, nullptr), 0);
  UHandle code = AZNewHandle(4), li = AZNewHandle(2);
  std::memcpy(*code, "code", 4);
  std::memcpy(*li, "li", 2);
  ASSERT_EQ(WriteCodeModule(code, li, 5, P("filter"), rf, 1), 0);
  // Written at once: the handles are the caller's again.
  AZDisposeHandle(code);
  AZDisposeHandle(li);
  ASSERT_EQ(RCloseFile(rf), 0);
  EXPECT_EQ(ResourceOf(file, kx::FourCC("PLAT"), 5), (Bytes{'i', '3', '8', '6'}));
  EXPECT_EQ(ResourceOf(file, kx::FourCC("KXSB"), 5), (Bytes{'c', 'o', 'd', 'e'}));
  EXPECT_EQ(ResourceOf(file, kx::FourCC("LIsb"), 5), (Bytes{'l', 'i'}));
}

// ---- Save with options ----

TEST_F(Saving, TheFileListScansDependenciesAndOptionsChangeTheWrittenFile) {
  // caller.vi names a code module, looked for beside it.
  ASSERT_EQ(FullVI("caller.vi").Password("pw").DSExtern(kLinkCodeKXSB, "mod", {528}).Write(PathOf("caller.vi")), 0);
  SaveFileList list;
  list.scanning = 1;
  ASSERT_EQ(AddFileToList(PathOf("caller.vi"), 0, -1, &list), 0);
  ASSERT_EQ(kx::OHeapWord(list.entries, 0), 2);
  auto *entries = reinterpret_cast<SaveFileEntry *>(*list.entries + 4);
  EXPECT_EQ(FPathCmp(entries[1].path, PathOf("mod.ksb")), 0);
  EXPECT_EQ(entries[1].typeNumber, 2);
  EXPECT_EQ(kx::OHeapWord(entries[0].deps, 0), 1);
  EXPECT_EQ(kx::OHeapWord(entries[0].deps, 4), 1);
  // Adding a known file again adds nothing.
  ASSERT_EQ(AddFileToList(PathOf("mod.ksb"), 2, 0, &list), 0);
  EXPECT_EQ(kx::OHeapWord(list.entries, 0), 2);

  // Options on the written caller: no diagram, a system VI.
  list.options = {0x1 | 0x8};
  ResFileRefNum rf = 0;
  ASSERT_EQ(ROpenFile(PathOf("caller.vi"), openReadWrite, &rf, nullptr, nullptr), 0);
  EXPECT_EQ(ApplySaveOptions(rf, 0, kx::FourCC("KXSB"), &list), 13);
  ASSERT_EQ(ApplySaveOptions(rf, 0, kx::FourCC("KXIN"), &list), 0);
  ASSERT_EQ(RelinkFileLinkInfo(rf, 0, kx::FourCC("KXIN"), &list), 0);
  EXPECT_EQ(RelinkFileLinkInfo(rf, 0, kx::FourCC("XFun"), &list), 13);
  ASSERT_EQ(RCloseFile(rf), 0);
  bool bdhp = true;
  auto caller = PathOf("caller.vi");
  ResourceOf(caller, kx::FourCC("BDHP"), 0, &bdhp);
  EXPECT_FALSE(bdhp);
  const Bytes hdr = ResourceOf(caller, kx::FourCC("KXIN"), 0);
  ASSERT_EQ(hdr.size(), 452u);
  EXPECT_TRUE(kx::LoadBE<uInt32>(hdr.data() + 400) & kVI2SystemVI);
  EXPECT_TRUE(kx::LoadBE<uInt16>(hdr.data() + 84) & 0x80);
  // The password record was made again for the changed header.
  ASSERT_EQ(ROpenFile(caller, openReadOnly, &rf, nullptr, nullptr), 0);
  InstrHandle check = AZNewHClr(kInstrRecSizeBytes);
  ReadStoredInstrHdr(hdr.data(), int32(hdr.size()), Rec(check));
  Rec(check)->passwordRec = nullptr;
  EXPECT_EQ(PasswdCheckRecord(check, hdr.data(), int32(hdr.size()), rf, 0, 0), 0);
  if (Rec(check)->passwordRec) AZDisposeHandle(Rec(check)->passwordRec);
  AZDisposeHandle(check);
  RCloseFile(rf);
  DisposeSaveFileList(&list);
}

}  // namespace

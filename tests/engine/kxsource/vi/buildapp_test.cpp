// Building applications: the file is the stub, the resource file at the
// recorded offset and the little-endian trailer, byte by byte; a rebuild
// removes the old server's registration first and only when its strings
// have a safe form; a failed build leaves the old application as it was
// and nothing beside it; merged library members keep or move their ids
// with their directory; the Build Application command and its dialog.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archivefixture.h"
#include "bigendian.h"
#include "kxbuildapp.h"
#include "kxenginefiles.h"
#include "kxload.h"
#include "mgconfig.h"

using namespace archivetest;

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new rsctest::ResourceEnv);

constexpr int32 kFLAG = kx::FourCC("FLAG"), kADir = kx::FourCC("ADir"), kCPRF = kx::FourCC("CPRF"),
                kSTRL = kx::FourCC("STR#");
// These stand first and third in the registration strings, where a GUID in braces is expected.
const char kGuid1[] = "{12345678-9ABC-DEF0-1234-56789ABCDEF0}";
const char kGuid2[] = "{0FEDCBA9-8765-4321-0FED-CBA987654321}";

// Builds a string list: a big-endian 16-bit count, then each string with its length byte.
// StrList({"run-time"}) is 0, 1, 8 and the eight letters.
Bytes StrList(const std::vector<std::string> &strings) {
  Bytes b = {uInt8(strings.size() >> 8), uInt8(strings.size())};
  for (const std::string &s : strings) {
    Bytes p = PS(s);
    b.insert(b.end(), p.begin(), p.end());
  }
  return b;
}

void AddResource(ResFileRefNum rf, int32 type, int32 id, const Bytes &b) {
  UHandle h = AZNewHandle(int32(b.size()));
  // An empty vector's data() may be null, so nothing is copied for an empty resource.
  if (!b.empty()) std::memcpy(*h, b.data(), b.size());
  ASSERT_EQ(RAdd(h, rf, type, id, PS("").data()), 0);
}

// Reads four bytes with the lowest first: 00 80 3E 00 gives 0x3E8000 = 4096000. The bytes are
// widened to unsigned before the shift, so the top one cannot overflow a signed int. There is no
// range check; the caller makes sure that at + 3 lies inside b.
int32 LE(const Bytes &b, size_t at) {
  return int32(uInt32(b[at]) | uInt32(b[at + 1]) << 8 | uInt32(b[at + 2]) << 16 | uInt32(b[at + 3]) << 24);
}

// The recording stand-in of the automation server's registration: it
// writes the registration strings a later build reads back.
std::vector<std::string> gCalls;
// What RecordRegister writes into the next application. SetUp does not reset it, so a test that
// changes it has to put these values back.
std::vector<std::string> gRegistration = {kGuid1, "unused", kGuid2, "Demo.Application", "Demo.Application.1"};
MgErr RecordRegister(Path, ConstPStr name, ResFileRefNum rf, UHandle old) {
  std::string line = "register " + Text(name);
  // The old string list starts with its count, so "old=5" in the log means that a list of five
  // strings was handed over. With no old list the suffix is left out.
  if (old) line += " old=" + std::to_string(kx::LoadBE<int16>(*old));
  gCalls.push_back(line);
  // Both lists go into the application being built, where the next build over the same file finds
  // the strings and the server's name.
  AddResource(rf, kSTRL, 25000, StrList(gRegistration));
  AddResource(rf, kSTRL, 25001, StrList({Text(name)}));
  return mgNoErr;
}
// The strings are logged in the order they arrive, which is first, fourth, third, fifth. The two
// flags are bytes, and std::to_string writes them as numbers and not as characters.
void RecordUnregister(ConstPStr server, ConstPStr s1, ConstPStr s4, ConstPStr s3, ConstPStr s5, uInt8 f1, uInt8 f2) {
  gCalls.push_back("unregister " + Text(server) + " " + Text(s1) + " " + Text(s4) + " " + Text(s3) + " " + Text(s5) +
                   " " + std::to_string(f1) + " " + std::to_string(f2));
}

// Gives each test its own installation, with a stub and a resource file, and an output folder. The
// engine's application folder points there during the test, and the registration hooks record into
// gCalls.
class Building : public Library {
 protected:
  void SetUp() override {
    Library::SetUp();
    fs::create_directories(dir_ / "install" / "AppLibs");
    fs::create_directories(dir_ / "out");
    install_ = Engine("install");
    // The application's folder is the test's installation for a while.
    if (!StandardFolder(kFolderApp)) InitStandardFolders();
    // The standard folder's path is overwritten in place below, so its content is saved in a path
    // of its own and copied back in TearDown.
    appFolder_ = FEmptyPath(nullptr);
    ASSERT_EQ(FPathCpy(appFolder_, StandardFolder(kFolderApp)), 0);
    ASSERT_EQ(FPathCpy(StandardFolder(kFolderApp), install_), 0);
    // Thirteen bytes, with a zero and 0xFF among them so that a copy made as text would show. The
    // length must stay below 256, since the expected trailer writes it in one byte.
    stub_ = {'K', 'X', 'S', 'T', 'U', 'B', 0, 1, 2, 3, 0xFF, 0x7F, 9};
    Write("install/AppLibs/kxapp.lib", stub_);
    MakeAppRsc({});
    // The hooks are set back to their defaults before the recorders go in, so nothing a previous
    // test installed stays behind.
    BuildAppHooks() = BuildAppNeighbours{};
    BuildAppHooks().registerAppServer = RecordRegister;
    BuildAppHooks().unregisterAppServer = RecordUnregister;
    LoadNeighbourHooks() = LoadNeighbours{};
    gCalls.clear();
    // The test of the missing stub searches the raised failures for a debug line, so debugging is
    // on and the list starts empty.
    kx::SetDebugging(true);
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, hence the test for null. The comma puts both
    // the copy and the disposal under the if.
    if (appFolder_) FPathCpy(StandardFolder(kFolderApp), appFolder_), FDisposePath(appFolder_);
    BuildAppHooks() = BuildAppNeighbours{};
    LoadNeighbourHooks() = LoadNeighbours{};
    kx::SetDebugging(false);
    FDisposePath(install_);
    Library::TearDown();
  }
  // The installation's resource file, with extra resources of type 'CPRF'
  // under the given ids.
  void MakeAppRsc(const std::vector<int32> &takenIds) {
    // The merge test calls this a second time, over the file SetUp made, and expects the creation
    // to succeed again.
    OwnedPath p(Engine("install/AppLibs/kxapp.rsc"));
    ASSERT_EQ(RCreateFile(p, 1, kKSTXCreator, kx::FourCC("KXAP"), 0666), 0);
    ResFileRefNum rf = 0;
    ASSERT_EQ(ROpenFile(p, openReadWrite, &rf, nullptr, nullptr), 0);
    // Two equal bytes: a build sets the first to 5, and the second shows that the rest was kept.
    AddResource(rf, kFLAG, 1501, {9, 9});
    AddResource(rf, kSTRL, 100, StrList({"run-time"}));
    for (int32 id : takenIds) AddResource(rf, kCPRF, id, {'m', 'i', 'n', 'e'});
    ASSERT_EQ(RCloseFile(rf), 0);
  }
  // A library of two VIs, the first marked top level.
  void MakeLibrary(const fs::path &lib, bool topLevel = true) {
    Create(lib);
    MakeMember("a.vi", kKXIN, 0x05008000, 300);
    MakeMember("b.vi", kKXIN, 0x05008000, 500);
    ASSERT_EQ(AddTo(lib, "a.vi", "a.vi", kKXIN, 0x05008000), 0);
    ASSERT_EQ(AddTo(lib, "b.vi", "b.vi", kKXIN, 0x05008000), 0);
    // A library with no top-level member makes the command open the library editor, so the
    // command's test passes false here.
    if (topLevel) {
      OwnedPath l(Engine(lib));
      ResFileRefNum rf = 0;
      ASSERT_EQ(ArchiveOpen(l, &rf, 0, nullptr, nullptr), 0);
      // The editor works on the open library: load, change, commit, and then close. Its indices
      // count from 0, so 0 is a.vi.
      ArchiveEditor ed(rf);
      ASSERT_EQ(ed.Load(), 0);
      ed.SetTopLevel(0, true);
      ASSERT_EQ(ed.Commit(), 0);
      ASSERT_EQ(ArchiveClose(rf), 0);
    }
  }
  // Runs one build with fresh settings. A null lib means no library; leaf is the file's name in
  // the out folder. The result is kept while the settings, with the paths made here, are disposed.
  MgErr Build(const char *leaf, const char *lib, bool server, const char *name = "", int32 memory = 4096000) {
    BuildSettings s;
    InitBuildSettings(&s);
    s.memory = memory;
    s.appPath = Engine(fs::path("out") / leaf);
    s.library = lib ? Engine(lib) : nullptr;
    s.hasServer = server;
    // Copies the length byte and the characters: five bytes for "Demo".
    std::memcpy(s.serverName, PS(name).data(), std::strlen(name) + 1);
    const MgErr err = BuildApplication(&s);
    DisposeBuildSettings(&s);
    return err;
  }
  // The resource part of a built application, opened from memory.
  struct Opened {
    // Zero means that nothing was opened. The destructor closes the file even when an ASSERT
    // leaves the test early.
    ResFileRefNum rf = 0;
    ~Opened() {
      if (rf) RCloseFile(rf);
    }
  };
  // ASSERT needs a function that returns void, so the open file is handed back through o.
  void OpenResourcePart(const Bytes &app, Opened *o) {
    ASSERT_GE(app.size(), stub_.size() + 20);
    const int32 offset = LE(app, app.size() - 4);
    ASSERT_EQ(size_t(offset), stub_.size());
    // The resource file lies between the stub and the 20-byte trailer. For an application of 1000
    // bytes with the 13-byte stub it is 1000 - 20 - 13 = 967 bytes. The two checks above keep this
    // unsigned subtraction from wrapping.
    const size_t n = app.size() - 20 - size_t(offset);
    UHandle image = AZNewHandle(int32(n));
    std::memcpy(*image, app.data() + offset, n);
    ASSERT_EQ(ROpenImage(image, &o->rf, nullptr, nullptr), 0);
  }
  // A missing resource and an empty one both come back as an empty vector. Tests that need the
  // first byte use at(0), which throws on an empty vector and does not read past its end.
  Bytes Get(ResFileRefNum rf, int32 type, int32 id) {
    UHandle h = nullptr;
    return RGet(rf, type, id, &h) == 0 && h ? HandleBytes(h) : Bytes{};
  }
  std::vector<std::string> DirFiles(const fs::path &rel) {
    std::vector<std::string> out;
    for (auto &e : fs::directory_iterator(dir_ / rel)) out.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    // Folders are listed too.
    std::sort(out.begin(), out.end());
    return out;
  }

  Path install_ = nullptr;
  // The saved copy of the real application folder; null until SetUp has made it.
  Path appFolder_ = nullptr;
  Bytes stub_;
};

// ---- The file, byte by byte ----

TEST_F(Building, TheApplicationIsTheStubTheResourceFileAndTheTrailer) {
  MakeLibrary("lib.kxa");
  struct Row {
    const char *lib;
    bool server;
    int32 flags;
  };
  // The flags are a sum: 1 for a library, 2 for a server. The rows build over the same app.exe, so
  // later ones also test the replacement of an existing application.
  const Row rows[] = {{nullptr, false, 0}, {"lib.kxa", false, 1}, {nullptr, true, 2}, {"lib.kxa", true, 3}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.flags);
    // The memory size differs from row to row, so a trailer left over from the row before would
    // not match.
    ASSERT_EQ(Build("app.exe", row.lib, row.server, "Demo", 4096000 + row.flags), 0);
    const Bytes app = Read("out/app.exe");
    ASSERT_GT(app.size(), stub_.size() + 20);
    EXPECT_TRUE(std::equal(stub_.begin(), stub_.end(), app.begin())) << "the stub comes first";
    const Bytes trailer(app.end() - 20, app.end());
    // The numbers are stored with the lowest byte first. In the last row the memory size is
    // 4096003 = 0x3E8003, stored as 03 80 3E 00. After it come the flags and the offset of the
    // resource file, which is the stub's length.
    const Bytes expected = {'A', 'P', 'P', 'B', 3, 0, 0, 0,
                            uInt8(4096000 + row.flags), uInt8((4096000 + row.flags) >> 8), uInt8((4096000 + row.flags) >> 16), 0,
                            uInt8(row.flags), 0, 0, 0, uInt8(stub_.size()), 0, 0, 0};
    EXPECT_EQ(trailer, expected);
    Opened o;
    OpenResourcePart(app, &o);
    EXPECT_EQ(Get(o.rf, kFLAG, 1500).at(0), row.server ? 1 : 0);
    EXPECT_EQ(Get(o.rf, kFLAG, 1501), (Bytes{5, 9})) << "the first byte is set, the rest kept";
    EXPECT_EQ(Get(o.rf, kFLAG, 1502).at(0), 0);
    EXPECT_EQ(Get(o.rf, kSTRL, 100), StrList({"run-time"}));
    // The library's directory and packed members travel with it.
    OwnedPath lib(Engine("lib.kxa"));
    ResFileRefNum l = 0;
    ASSERT_EQ(ArchiveOpen(lib, &l, 1, nullptr, nullptr), 0);
    int32 count = 0;
    RCount(l, kCPRF, &count);
    EXPECT_EQ(count, 2);
    if (row.lib) {
      // No id is taken in the installation's resource file here, so the directory must arrive
      // unchanged, byte for byte.
      EXPECT_EQ(Get(o.rf, kADir, 0), Get(l, kADir, 0));
      std::vector<ArchiveDirEntry> entries;
      const Bytes dir = Get(o.rf, kADir, 0);
      ASSERT_EQ(ArchiveParseDirectory(dir.data(), int32(dir.size()), &entries), 0);
      for (const ArchiveDirEntry &e : entries) EXPECT_EQ(Get(o.rf, kCPRF, e.id), Get(l, kCPRF, e.id));
    } else {
      EXPECT_TRUE(Get(o.rf, kADir, 0).empty());
    }
    ArchiveClose(l);
    EXPECT_EQ(fs::status(dir_ / "out/app.exe").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  }
  // Only the application and the library are left.
  EXPECT_EQ(DirFiles("out"), (std::vector<std::string>{"app.exe"}));
  // The third row registers; the fourth removes that registration and then registers again.
  EXPECT_EQ(gCalls.size(), 3u) << "two registrations and the removal of the first before the second";
}

TEST_F(Building, ARebuildRemovesTheOldServerFirstAndKeepsItsStrings) {
  ASSERT_EQ(Build("app.exe", nullptr, true, "Demo"), 0);
  ASSERT_EQ(gCalls, (std::vector<std::string>{"register Demo"}));
  // A name given empty: the application's file name, squeezed.
  gCalls.clear();
  // "app.exe" without its extension is squeezed to "App". The removal names the old server, Demo,
  // as read from the old application, and the new registration is given the old list of five
  // strings.
  ASSERT_EQ(Build("app.exe", nullptr, true, ""), 0);
  EXPECT_EQ(gCalls, (std::vector<std::string>{
                        std::string("unregister Demo ") + kGuid1 + " Demo.Application " + kGuid2 + " Demo.Application.1 5 0",
                        "register App old=5"}));
  // A rebuild without a server: the old one still goes.
  gCalls.clear();
  ASSERT_EQ(Build("app.exe", nullptr, false), 0);
  ASSERT_EQ(gCalls.size(), 1u);
  // rfind with position 0 can match at the start alone, so this asks whether the text begins with
  // the prefix.
  EXPECT_EQ(gCalls[0].rfind("unregister App ", 0), 0u);
  // An old application without a server: nothing to remove.
  gCalls.clear();
  ASSERT_EQ(Build("app.exe", nullptr, false), 0);
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(Building, OldRegistrationStringsOfAnUnknownFormRemoveNothing) {
  struct Row {
    std::vector<std::string> strings;
    bool removed;
  };
  // The first row is well formed and one row lacks the fifth string. Each other row spoils one
  // string: a relative path or a short text in a GUID's place, or a name with a blank, with two
  // dots in a row or with a semicolon.
  const Row rows[] = {
      {{kGuid1, "x", kGuid2, "Demo.Application", "Demo.Application.1"}, true},
      {{kGuid1, "x", kGuid2, "Demo.Application"}, false},  // fewer than five: skipped
      {{"..\\..\\Software", "x", kGuid2, "Demo.Application", "Demo.Application.1"}, false},
      {{kGuid1, "x", "{1234}", "Demo.Application", "Demo.Application.1"}, false},
      {{kGuid1, "x", kGuid2, "Demo Application", "Demo.Application.1"}, false},
      {{kGuid1, "x", kGuid2, "Demo.Application", "Demo..Application"}, false},
      {{kGuid1, "x", kGuid2, "Demo.Application", "Demo.App;rm"}, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.strings[0] + " " + row.strings[2] + " " + row.strings.back());
    // Each row starts with no old application, so strings stored for the row before cannot play a
    // part.
    fs::remove(dir_ / "out/app.exe");
    gRegistration = {kGuid1, "x", kGuid2, "Demo.Application", "Demo.Application.1"};
    ASSERT_EQ(Build("app.exe", nullptr, true, "Demo"), 0);
    gRegistration = row.strings;
    ASSERT_EQ(Build("app.exe", nullptr, true, "Demo"), 0);  // writes the strings of the row
    // The second build only stores the row's strings; the third is the one that reads them. The
    // log is cleared between the two, so its first line shows the choice: "unregister" if the
    // strings were accepted, "register" if they were passed over.
    gCalls.clear();
    gRegistration = {kGuid1, "x", kGuid2, "Demo.Application", "Demo.Application.1"};
    ASSERT_EQ(Build("app.exe", nullptr, true, "Demo"), 0);
    ASSERT_FALSE(gCalls.empty());
    EXPECT_EQ(gCalls[0].rfind("unregister", 0) == 0, row.removed);
  }
  gRegistration = {kGuid1, "unused", kGuid2, "Demo.Application", "Demo.Application.1"};
}

TEST_F(Building, ServerNamesAreSqueezedAndOnlyIdentifiersAreAccepted) {
  struct Row {
    const char *typed, *squeezed;
    bool valid;
  };
  // Blanks are dropped, and a letter at the start or after a blank becomes a capital: "my demo
  // server" gives "MyDemoServer". Tabs, quotes, semicolons and dots are kept, so the check for an
  // identifier is a separate step on the squeezed name.
  const Row rows[] = {
      {"my demo server", "MyDemoServer", true}, {"  lead blanks", "LeadBlanks", true}, {"x", "X", true},
      {"9lives", "9lives", false},              {"a\"; calc", "A\";Calc", false},  {"tab\there", "Tab\there", false},
      {"", "", false},                          {"under_score 2", "Under_score2", true},
      {"dot.name", "Dot.name", false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.typed);
    // Room for the length byte and the longest string it can count, 255 characters.
    uInt8 out[256];
    SqueezeServerName(PS(row.typed).data(), out);
    EXPECT_EQ(Text(out), row.squeezed);
    EXPECT_EQ(ServerNameIsValid(out), row.valid);
  }
  // Each character here is allowed, so it is the length of 64 that is refused.
  EXPECT_FALSE(ServerNameIsValid(PS(std::string(64, 'a')).data()));
  // A name that is not an identifier never reaches the registration, and
  // the build fails without touching anything.
  EXPECT_EQ(Build("bad.exe", nullptr, true, "a b\"&x"), mgArgErr);
  EXPECT_TRUE(gCalls.empty());
  EXPECT_FALSE(fs::exists(dir_ / "out/bad.exe"));
  // An application named by blanks only: "Kestrix".
  ASSERT_EQ(Build(" .exe", nullptr, true, ""), 0);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"register Kestrix"}));
}

// ---- Failures ----

TEST_F(Building, AFailedBuildLeavesTheOldApplicationAndNothingBesideIt) {
  ASSERT_EQ(Build("app.exe", nullptr, false), 0);
  const Bytes before = Read("out/app.exe");
  // A folder and a file that belong to the user stand beside the application; a build that cleaned
  // up too much or used tmp.rsc as its own would change them.
  fs::create_directories(dir_ / "out/keep");
  Write("out/tmp.rsc", {'u', 's', 'e', 'r'});
  for (int32 step : {5, 6, 8, 9}) {
    SCOPED_TRACE(step);
    // The hook captures nothing, so the step that is to fail reaches it through a static. The
    // other steps return no error and the build goes on to the chosen one.
    static int32 failAt;
    failAt = step;
    BuildAppHooks().failPoint = [](int32 s) { return s == failAt ? MgErr(fIOErr) : MgErr(mgNoErr); };
    // The server, its name and the memory size all differ from the first build, so a file that was
    // replaced after all could not equal the old one.
    EXPECT_EQ(Build("app.exe", nullptr, true, "Other", 1), fIOErr);
    EXPECT_TRUE(Read("out/app.exe") == before);
    EXPECT_EQ(DirFiles("out"), (std::vector<std::string>{"app.exe", "keep", "tmp.rsc"}));
    EXPECT_EQ(Read("out/tmp.rsc"), (Bytes{'u', 's', 'e', 'r'})) << "a user's file is never used as scratch";
  }
  // A missing stub: the same.
  BuildAppHooks().failPoint = nullptr;
  fs::remove(dir_ / "install/AppLibs/kxapp.lib");
  EXPECT_EQ(Build("app.exe", nullptr, false), fNotFound);
  EXPECT_TRUE(Read("out/app.exe") == before);
  bool printed = false;
  // The line carries the error number in its text, so the search covers both the step that failed
  // and its code.
  for (const auto &f : kx::RaisedFailures())
    printed |= f.kind == kx::RaisedFailure::DebugLine &&
               f.text.find("BuildApplication: FCopy of AppLibs code err= 7... terminating build !!!") != std::string::npos;
  EXPECT_TRUE(printed);
}

// ---- Merging library code ----

TEST_F(Building, MembersWhoseIdsAreTakenMoveWithTheirDirectoryEntries) {
  MakeLibrary("lib.kxa");
  OwnedPath lib(Engine("lib.kxa"));
  ResFileRefNum l = 0;
  ASSERT_EQ(ArchiveOpen(lib, &l, 1, nullptr, nullptr), 0);
  const Bytes dir = Get(l, kADir, 0);
  std::vector<ArchiveDirEntry> libEntries;
  ASSERT_EQ(ArchiveParseDirectory(dir.data(), int32(dir.size()), &libEntries), 0);
  ASSERT_EQ(libEntries.size(), 2u);
  std::vector<Bytes> members;
  // The members' bytes are copied out while the library is open, to be compared after it is
  // closed.
  for (const ArchiveDirEntry &e : libEntries) members.push_back(Get(l, kCPRF, e.id));
  ArchiveClose(l);
  // The installation's file holds a resource under the first member's id.
  MakeAppRsc({libEntries[0].id});
  ASSERT_EQ(Build("app.exe", "lib.kxa", false), 0);
  Opened o;
  OpenResourcePart(Read("out/app.exe"), &o);
  const Bytes merged = Get(o.rf, kADir, 0);
  std::vector<ArchiveDirEntry> entries;
  ASSERT_EQ(ArchiveParseDirectory(merged.data(), int32(merged.size()), &entries), 0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0].id, libEntries[0].id) << "moved";
  EXPECT_EQ(entries[1].id, libEntries[1].id) << "kept";
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(Text(entries[i].name), Text(libEntries[i].name));
    // The member is looked up under the id in the merged directory. Had the directory kept the old
    // id, this would find the installation's resource and not the member.
    EXPECT_EQ(Get(o.rf, kCPRF, entries[i].id), members[i]);
  }
  EXPECT_EQ(Get(o.rf, kCPRF, libEntries[0].id), (Bytes{'m', 'i', 'n', 'e'})) << "the file's own resource stays";
}

// ---- The command ----

TEST_F(Building, TheCommandAsksBuildsAndReports) {
  MakeLibrary("empty.kxa", false);
  {
    // An empty library (members all removed) refuses with 43.
    OwnedPath l(Engine("empty.kxa"));
    ResFileRefNum rf = 0;
    ASSERT_EQ(ArchiveOpen(l, &rf, 0, nullptr, nullptr), 0);
    ASSERT_EQ(ArchiveRemoveMember(rf, PS("a.vi").data()), 0);
    ASSERT_EQ(ArchiveRemoveMember(rf, PS("b.vi").data()), 0);
    ASSERT_EQ(ArchiveClose(rf), 0);
  }
  MakeLibrary("lib.kxa", false);
  // The hooks capture nothing, so what they share with the test is static.
  static std::vector<std::string> chosen;
  static std::vector<std::string> prompts;
  static std::string library;
  // Plays the user: each call takes the next path in chosen and returns 1, and an empty list means
  // a cancelled dialog, 0. The path is copied into the caller's and the temporary one disposed.
  LoadNeighbourHooks().fileDialog = [](ConstPStr prompt, int32, int32, Path out) -> int32 {
    prompts.push_back(Text(prompt));
    if (chosen.empty()) return 0;
    Path p = rsctest::EnginePath(chosen.front());
    chosen.erase(chosen.begin());
    FPathCpy(out, p);
    FDisposePath(p);
    return 1;
  };
  // The dialog: the library box asks for a library; a cancelled choice
  // unticks it; the server name is squeezed as typed.
  BuildAppHooks().buildDialog = [](BuildAppDialog *d) -> MgErr {
    EXPECT_TRUE(d->Greyed(2) && d->Greyed(3) && d->Greyed(5));
    // The default of 6144000 bytes shown in KB: 6144000 / 1024 = 6000.
    EXPECT_EQ(d->MemoryKB(), 6000);
    d->ClickLibraryBox();  // cancelled
    EXPECT_FALSE(d->LibraryOn());
    // chosen was empty for the first click, which made it a cancelled choice; now one library
    // waits for the second.
    chosen = {library};
    d->ClickLibraryBox();
    EXPECT_TRUE(d->LibraryOn() && !d->Greyed(2));
    d->ClickServerBox();
    d->EditServerName(PS("my app").data());
    EXPECT_EQ(Text(d->ServerName()), "MyApp");
    EXPECT_FALSE(d->Greyed(5));
    return 0;
  };
  static int32 edits = 0;
  // The initialiser of a static runs once per process, so the count is set to zero here for
  // repeated runs.
  edits = 0;
  BuildAppHooks().editLibrary = [](Path p) -> MgErr {
    ++edits;
    ResFileRefNum rf = 0;
    EXPECT_EQ(ArchiveOpen(p, &rf, 0, nullptr, nullptr), 0);
    ArchiveEditor ed(rf);
    EXPECT_EQ(ed.Load(), 0);
    // Marks the second member, b.vi, as a user of the editor would. The change is committed before
    // the library is closed, and the command then goes on with the build.
    ed.SetTopLevel(1, true);
    EXPECT_EQ(ed.Commit(), 0);
    return ArchiveClose(rf);
  };
  // The empty library: alert 9 and 43.
  library = (dir_ / "empty.kxa").string();
  chosen.clear();
  prompts.clear();
  // The dialog itself returned 0, so it is the empty library that ends the command here.
  EXPECT_EQ(BuildApplicationCommand(), cancelError);
  EXPECT_EQ(alerts_.Texts(), std::vector<std::string>{"The VI library holds no VIs to build an application from."});
  // No member top level: the editor opens, then the application's path is
  // asked with the library's name.
  kx::ClearRaisedFailures();
  library = (dir_ / "lib.kxa").string();
  prompts.clear();
  static std::string target;
  // The case differs from the proposed "lib.EXE" on purpose: the prompt shows the name taken from
  // the library, the file written shows the path the user chose.
  target = (dir_ / "out" / "LIB.EXE").string();
  BuildAppHooks().buildDialog = [](BuildAppDialog *d) -> MgErr {
    // Two answers in the order they are used: the library for the box, then the path for the
    // application.
    chosen = {library, target};
    d->ClickLibraryBox();
    d->ClickServerBox();
    d->EditServerName(PS("my app").data());
    return 0;
  };
  EXPECT_EQ(BuildApplicationCommand(), 0);
  EXPECT_EQ(edits, 1);
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[1], "Save the application as \"lib.EXE\":");
  EXPECT_EQ(gCalls, (std::vector<std::string>{"register MyApp"}));
  const Bytes app = Read("out/LIB.EXE");
  ASSERT_GT(app.size(), 20u);
  // Counted from the end, the memory size is at 12, the flags at 8 and the offset at 4.
  EXPECT_EQ(LE(app, app.size() - 12), 6144000) << "the default memory";
  // 1 for the library and 2 for the server.
  EXPECT_EQ(LE(app, app.size() - 8), 3);
  int32 done = 0;
  for (const auto &f : kx::RaisedFailures()) done += f.kind == kx::RaisedFailure::Alert && f.text == "The application was built.";
  EXPECT_EQ(done, 1);
  // Cancelled in the dialog: nothing at all.
  kx::ClearRaisedFailures();
  // With no dialog installed the command ends as cancelled and raises no alert.
  BuildAppHooks().buildDialog = nullptr;
  EXPECT_EQ(BuildApplicationCommand(), cancelError);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Alert), 0);
}

// Key 60 gives the memory size, key 59 keeps the success alert away.
TEST_F(Building, TheConfigurationGivesTheMemorySizeAndSilencesTheSuccess) {
  // The keys are length-prefixed: 13 characters and 15 characters. Each literal is split after the
  // length because the next letter, a or b, is a hex digit and would be read as part of the
  // escape.
  const uInt8 *memoryKey = reinterpret_cast<const uInt8 *>("\x0d" "appMemorySize");
  const uInt8 *quietKey = reinterpret_cast<const uInt8 *>("\x0f" "buildAppNoAlert");
  const int32 memory = 8192000;
  const Bool32 quiet = 1;
  ASSERT_EQ(CfgWrite(kCfgInteger, memoryKey, &memory), 0);
  ASSERT_EQ(CfgWrite(kCfgBoolean, quietKey, &quiet), 0);
  static std::string target;
  target = (dir_ / "out" / "kxrt.EXE").string();
  static std::vector<std::string> prompts;
  prompts.clear();
  LoadNeighbourHooks().fileDialog = [](ConstPStr prompt, int32, int32, Path out) -> int32 {
    prompts.push_back(Text(prompt));
    Path p = rsctest::EnginePath(target);
    FPathCpy(out, p);
    FDisposePath(p);
    return 1;
  };
  BuildAppHooks().buildDialog = [](BuildAppDialog *d) -> MgErr {
    // 8192000 / 1024 = 8000.
    EXPECT_EQ(d->MemoryKB(), 8000);
    return 0;
  };
  // The result is checked after the two keys are removed, so a failure here does not leave the
  // settings to later tests.
  const MgErr err = BuildApplicationCommand();
  CfgRemove(kCfgInteger, memoryKey);
  CfgRemove(kCfgBoolean, quietKey);
  ASSERT_EQ(err, 0);
  // Without a library the proposed name is "kxrt".
  EXPECT_EQ(prompts, std::vector<std::string>{"Save the application as \"kxrt.EXE\":"});
  const Bytes app = Read("out/kxrt.EXE");
  ASSERT_GT(app.size(), 20u);
  EXPECT_EQ(LE(app, app.size() - 12), memory);
  // Neither a library nor a server was chosen.
  EXPECT_EQ(LE(app, app.size() - 8), 0);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Alert), 0);
}

}  // namespace

/*
 * Checks the engine's file layer against real files: opening, sharing and locking, names and
 * paths, listings, file information, moves and copies, settings that name folders, and adopted
 * host descriptors. Most tests use the Files fixture, which gives each one its own temporary
 * folder, known both as a host path and as engine text. A typical test prepares files with Spit or
 * std::filesystem, acts through engine calls on paths from P, and checks the result from the host
 * side with Slurp. Tests that need a second process run this program again through RunChild, which
 * ends up in FileChild.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bigendian.h"
#include "failurelog.h"
#include "file_standin.h"
#include "hostpath.h"
#include "mgbyteorder.h"
#include "mgconfig.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "shortcut.h"
#include "testenv.h"

namespace fs = std::filesystem;

namespace {

constexpr int32 kKXIN = kx::FourCC("KXIN");
constexpr int32 kKXAR = kx::FourCC("KXAR");
constexpr int32 kKSTX = kx::FourCC("KSTX");
constexpr int32 kUnknown = kx::FourCC("????");
constexpr int32 kHdsk = kx::FourCC("hdsk");

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Slurp(const std::string &host) {
  std::ifstream in(host, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole content. The temporary stream is closed at the end of the statement, so the
// bytes are in the file when the function returns.
void Spit(const std::string &host, const std::string &bytes) {
  std::ofstream(host, std::ios::binary) << bytes;
}

// Makes a new Path that the caller must dispose; passing it to Keep leaves that to TearDown.
Path TextPath(const std::string &text) {
  Path p = nullptr;
  EXPECT_EQ(FTextToPath(reinterpret_cast<const uint8 *>(text.data()), static_cast<int32>(text.size()), &p), mgNoErr);
  return p;
}

// Failure gives a text no real path can have, so a comparison with an expected path fails instead
// of the test stopping.
std::string PathText(Path p) {
  LStrHandle h = nullptr;
  if (FPathToAZString(p, &h)) return "<error>";
  std::string s(reinterpret_cast<const char *>((*h)->str), (*h)->cnt);
  AZDisposeHandle(reinterpret_cast<UHandle>(h));
  return s;
}

// Builds a Pascal string: a length byte, then the characters. The buffer has the full 256 bytes,
// and s must not exceed 255 characters.
std::vector<uint8> PStrOf(const std::string &s) {
  std::vector<uint8> p(256);
  p[0] = static_cast<uint8>(s.size());
  std::memcpy(p.data() + 1, s.data(), s.size());
  return p;
}

// Runs this test program again as a second process that performs one file
// operation (see FileChild) and returns the MgErr it got.
int RunChild(const std::string &op) {
  // readlink adds no terminating zero, hence the byte kept free for it.
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = 0;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Set after the fork, so the variables exist in the child alone and the test process stays as
    // it was.
    setenv("KX_FILE_CHILD", op.c_str(), 1);
    setenv("KX_TEST_CHILD", "file", 1);
    execl(self, self, static_cast<char *>(nullptr));
    // Where this machine cannot run the program itself, through the same
    // emulator that runs this one.
    execlp("qemu-i386-static", "qemu-i386-static", self, static_cast<char *>(nullptr));
    // Below 100, so the caller reads it as a child that never ran and not as a result.
    _exit(99);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  // The child ends with 100 plus its MgErr: 100 means success and 108 would mean error 8. Lower
  // codes are failures to start and give -1.
  return code >= 100 ? code - 100 : -1;
}

// Fixture for tests on real files. Whatever a test opens, makes or allocates is recorded in open_,
// made_ and handles_, so that TearDown can release it even after an assertion has ended the test
// early.
class Files : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A static local is initialised once, so a repeated set-up of the suite does not start the
    // managers again.
    static bool started = InitMemoryZones() == mgNoErr && InitFileManager() == mgNoErr;
    ASSERT_TRUE(started);
  }
  void SetUp() override {
    // Drive mappings are shared by the whole process. They are cleared before the folder is turned
    // into engine text, and again in TearDown for the next test.
    kxplat::ResetHostPathMappings();
    std::string tmpl_text = kxtest::TempRoot() + "/filemgrXXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer.
    char *tmpl = tmpl_text.data();
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(kxplat::HostToEngineText(dir_, &text_), kxplat::HostPathStatus::ok);
  }
  void TearDown() override {
    for (FileDesc fd : open_) FMClose(fd);
    for (Path p : made_) FDisposePath(p);
    // The extension tables live in handles from handles_, so they are taken out of use before
    // those are disposed.
    FSetResExt(nullptr, nullptr);
    for (UHandle h : handles_) AZDisposeHandle(h);
    std::error_code ec;
    // Tests leave read-only entries behind; full permissions are given back first so that removal
    // is not refused.
    for (auto &e : fs::recursive_directory_iterator(dir_, ec)) fs::permissions(e.path(), fs::perms::all, ec);
    fs::remove_all(dir_, ec);
    kxplat::ResetHostPathMappings();
  }
  // The engine path of a name in the temporary folder ("" for the folder).
  Path P(const std::string &name = "") { return Keep(TextPath(name.empty() ? text_ : text_ + "\\" + name)); }
  // Records a path for TearDown and passes it through. A null path is passed on but not recorded.
  Path Keep(Path p) {
    if (p) made_.push_back(p);
    return p;
  }
  std::string Host(const std::string &name) const { return dir_ + "/" + name; }
  // Opens a file and checks the result against want. The descriptor starts non-null, so a refused
  // open must have set it to null itself. A successful one goes into open_.
  FileDesc Open(const std::string &name, int32 mode, int32 deny, MgErr want = mgNoErr) {
    FileDesc fd = reinterpret_cast<FileDesc>(1);
    EXPECT_EQ(FMOpen(&fd, P(name), mode, deny), want) << name << " mode " << mode << " deny " << deny;
    if (want) {
      EXPECT_EQ(fd, nullptr);
    }
    if (fd) open_.push_back(fd);
    return fd;
  }
  void Close(FileDesc fd) {
    EXPECT_EQ(FMClose(fd), mgNoErr);
    // Taken off the list even if closing failed, so that TearDown does not close it a second time.
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
  }
  // The handle is zero-filled and belongs to the fixture; tests do not dispose it.
  UHandle NewHandle(int32 size) {
    UHandle h = AZNewHClr(size);
    handles_.push_back(h);
    return h;
  }
  // The names of a listing, joined with '|', and its type records.
  MgErr List(Path folder, std::string *names, std::vector<DirEntryType> *types, int32 options = 0) {
    CPStrHandle n = reinterpret_cast<CPStrHandle>(NewHandle(0));
    UHandle t = types ? NewHandle(0) : nullptr;
    MgErr err = FListDirOpt(folder, n, t, options);
    names->clear();
    if (types) types->clear();
    // Without the four bytes of the count there is no list to read, and names and types stay
    // empty.
    if (AZGetHandleSize(reinterpret_cast<UHandle>(n)) < 4) return err;  // refused before it started
    // Read from the handle after the call, since growing the list may have moved it. The names are
    // packed Pascal strings, so each step is the length byte plus the length: 1 a 1 b gives "a|b".
    const uint8 *p = (*n)->str;
    for (int32 i = 0; i < (*n)->cnt; ++i) {
      if (i) *names += "|";
      names->append(reinterpret_cast<const char *>(p + 1), p[0]);
      p += p[0] + 1;
    }
    if (types) {
      EXPECT_EQ(AZGetHandleSize(t), (*n)->cnt * 8);
      types->assign(reinterpret_cast<DirEntryType *>(*t), reinterpret_cast<DirEntryType *>(*t) + (*n)->cnt);
    }
    return err;
  }
  // Installs extension tables: "vi"/"ctl" for KXIN and "kxa" for KXAR.
  void SetTables() {
    // Builds a table in a fixture handle: a four-byte count, then eight bytes per row, four for
    // the type and four for the extension. Shorter extensions are padded with zeros; four
    // characters is the longest that fits.
    auto make = [&](std::vector<std::pair<int32, const char *>> rows) {
      UHandle h = NewHandle(4 + 8 * static_cast<int32>(rows.size()));
      auto *t = reinterpret_cast<RezExtTable *>(*h);
      t->count = static_cast<int32>(rows.size());
      for (size_t i = 0; i < rows.size(); ++i) {
        t->entries[i].type = rows[i].first;
        std::memset(t->entries[i].ext, 0, 4);
        std::memcpy(t->entries[i].ext, rows[i].second, std::strlen(rows[i].second));
      }
      return reinterpret_cast<RezExtTableHandle>(h);
    };
    // FSetResExt takes two tables. KXIN appears in both, so "vit" can be found in the second
    // although the first already has rows for that type.
    FSetResExt(make({{kKXIN, "vi"}, {kKXIN, "ctl"}}), make({{kKXAR, "kxa"}, {kKXIN, "vit"}}));
  }

  // The same temporary folder twice: dir_ for host calls, text_ for engine paths.
  std::string dir_, text_;
  std::vector<FileDesc> open_;
  std::vector<Path> made_;
  std::vector<UHandle> handles_;
};

TEST_F(Files, CreateWriteReadSeekAndSize) {
  FileDesc fd = nullptr;
  ASSERT_EQ(FCreate(&fd, P("a.bin"), 0666, openReadWrite, denyNeither, nullptr), mgNoErr);
  open_.push_back(fd);
  int32 n = -1;
  ASSERT_EQ(FMWrite(fd, 100, &n, std::string(100, 'x').data()), mgNoErr);
  EXPECT_EQ(n, 100);
  int32 at = -1, size = -1;
  EXPECT_EQ(FMTell(fd, &at), mgNoErr);
  EXPECT_EQ(at, 100);
  EXPECT_EQ(FGetEOF(fd, &size), mgNoErr);
  EXPECT_EQ(size, 100);

  // The rows run in order on a file of 100 bytes, each starting where the last one stopped. A
  // target outside the file gives fEOF and moves to the nearer end: from 50, -60 would be -10 and
  // ends at 0.
  struct SeekCase {
    int32 offset, mode;
    MgErr err;
    int32 position;
  } seeks[] = {
      {10, fStart, mgNoErr, 10},   {5, fCurrent, mgNoErr, 15},  {-10, fEnd, mgNoErr, 90},
      {101, fStart, fEOF, 100},    {-1, fStart, fEOF, 0},       {0, fCurrent, mgNoErr, 0},
      {50, fStart, mgNoErr, 50},   {-60, fCurrent, fEOF, 0},    {1, 7, fEOF, 100},  // any other mode: from the end
      {-100, 0, mgNoErr, 0},
  };
  for (const SeekCase &c : seeks) {
    EXPECT_EQ(FMSeek(fd, c.offset, c.mode), c.err) << c.offset << " " << c.mode;
    EXPECT_EQ(FMTell(fd, &at), mgNoErr);
    EXPECT_EQ(at, c.position) << c.offset << " " << c.mode;
  }

  // A read of 100 bytes 10 bytes before the end stores 10 and gives 4.
  char buf[100];
  ASSERT_EQ(FMSeek(fd, -10, fEnd), mgNoErr);
  EXPECT_EQ(FMRead(fd, 100, &n, buf), fEOF);
  EXPECT_EQ(n, 10);
  // The position is at the end of the file by now; asking for no bytes is still not an end-of-file
  // error.
  EXPECT_EQ(FMRead(fd, 0, &n, buf), mgNoErr);

  // Shrinking below the position leaves it at the new end; above it keeps it.
  ASSERT_EQ(FMSeek(fd, 80, fStart), mgNoErr);
  EXPECT_EQ(FSetEOF(fd, 50), mgNoErr);
  EXPECT_EQ(FMTell(fd, &at), mgNoErr);
  EXPECT_EQ(at, 50);
  ASSERT_EQ(FMSeek(fd, 20, fStart), mgNoErr);
  EXPECT_EQ(FSetEOF(fd, 200), mgNoErr);
  EXPECT_EQ(FMTell(fd, &at), mgNoErr);
  EXPECT_EQ(at, 20);
  EXPECT_EQ(FGetEOF(fd, &size), mgNoErr);
  EXPECT_EQ(size, 200);
  EXPECT_EQ(FSetEOF(fd, -1), mgArgErr);
  EXPECT_EQ(FFlush(fd), mgNoErr);
  Close(fd);
  // Shrinking to 50 dropped the other x bytes for good, so growing to 200 has to fill the gap with
  // 150 zeros.
  EXPECT_EQ(Slurp(Host("a.bin")), std::string(50, 'x') + std::string(150, '\0'));
}

TEST_F(Files, OpenModes) {
  Spit(Host("m.txt"), "hello");
  char buf[16];
  int32 n = 0;
  // Read only: reading works, writing is refused by the system.
  FileDesc r = Open("m.txt", openReadOnly, denyNeither);
  EXPECT_EQ(FMRead(r, 5, &n, buf), mgNoErr);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(FMWrite(r, 1, &n, "x"), fNoPerm);
  Close(r);
  // Write only: writing works, reading is refused.
  FileDesc w = Open("m.txt", openWriteOnly, denyNeither);
  EXPECT_EQ(FMWrite(w, 1, &n, "J"), mgNoErr);
  EXPECT_NE(FMRead(w, 1, &n, buf), mgNoErr);
  Close(w);
  EXPECT_EQ(Slurp(Host("m.txt")), "Jello");
  // Mode 3 empties the file.
  Close(Open("m.txt", openWriteOnlyTruncate, denyNeither));
  EXPECT_EQ(Slurp(Host("m.txt")), "");
  // FCreateAlways empties an existing file; FCreate refuses it.
  Spit(Host("m.txt"), "again");
  FileDesc fd = nullptr;
  EXPECT_EQ(FCreate(&fd, P("m.txt"), 0666, openReadWrite, denyNeither, nullptr), fDupPath);
  EXPECT_EQ(fd, nullptr);
  EXPECT_EQ(FCreateAlways(&fd, P("m.txt"), 0666, openReadWrite, denyNeither, nullptr), mgNoErr);
  open_.push_back(fd);
  EXPECT_EQ(Slurp(Host("m.txt")), "");
  // An absent file is no error here; it is created.
  EXPECT_EQ(FCreateAlways(&fd, P("fresh"), 0666, openWriteOnly, denyReadWrite, nullptr), mgNoErr);
  open_.push_back(fd);
  EXPECT_TRUE(fs::exists(Host("fresh")));
}

TEST_F(Files, ArgumentErrors) {
  Spit(Host("f"), "x");
  FileDesc fd = reinterpret_cast<FileDesc>(1);
  EXPECT_EQ(FMOpen(nullptr, P("f"), 0, 0), mgArgErr);
  // One step outside each range: modes run from 0 to 3 and deny values from 0 to 2.
  for (auto [mode, deny] : {std::pair{-1, 0}, {4, 0}, {0, -1}, {0, 3}}) {
    EXPECT_EQ(FMOpen(&fd, P("f"), mode, deny), mgArgErr);
    EXPECT_EQ(fd, nullptr);
  }
  EXPECT_EQ(FCreate(&fd, P("g"), 0, openWriteOnlyTruncate, 0, nullptr), mgArgErr);
  EXPECT_EQ(FMOpen(&fd, Keep(TextPath("C:\\")), 0, 0), mgArgErr);           // a volume
  EXPECT_EQ(FMOpen(&fd, Keep(TextPath("rel\\f")), 0, 0), mgArgErr);         // not absolute
  EXPECT_EQ(FMOpen(&fd, Keep(FNotAPath(nullptr)), 0, 0), mgArgErr);
  EXPECT_EQ(FMOpen(&fd, nullptr, 0, 0), mgArgErr);
  char buf[4];
  // Starts as 7 to show that a refused read still stores a count of 0.
  int32 n = 7;
  EXPECT_EQ(FMRead(nullptr, 1, &n, buf), mgArgErr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(FMWrite(nullptr, 1, nullptr, buf), mgArgErr);
  EXPECT_EQ(FMSeek(nullptr, 0, 1), mgArgErr);
  EXPECT_EQ(FMClose(nullptr), mgArgErr);
  // A closed FileDesc is refused, not reused.
  FileDesc f = Open("f", openReadOnly, denyNeither);
  Close(f);
  EXPECT_EQ(FMRead(f, 1, &n, buf), mgArgErr);
  EXPECT_EQ(FMClose(f), mgArgErr);
  EXPECT_EQ(FMClose(reinterpret_cast<FileDesc>(0x12345)), mgArgErr);
  FileDesc again = Open("f", openReadOnly, denyNeither);
  // The same file is open again, but under a new FileDesc, so the stale value does not come to
  // name it.
  EXPECT_NE(again, f);
  EXPECT_EQ(FMRead(again, -1, &n, buf), mgArgErr);
  EXPECT_EQ(FLockOrUnlockRange(again, 4, 0, 1, 1), mgArgErr);
}

// The errors here come from the state of the disk and not from bad arguments. They are checked
// through Open, which also requires a null descriptor on failure.
TEST_F(Files, ErrorsFromRealFailures) {
  FileDesc fd = nullptr;
  Open("missing", openReadOnly, denyNeither, fNotFound);
  Open("nofolder\\x", openReadOnly, denyNeither, fNotFound);
  EXPECT_EQ(FCreate(&fd, P("nofolder\\x"), 0, 0, 0, nullptr), fNotFound);
  // A folder cannot be opened as a file.
  fs::create_directory(Host("sub"));
  Open("sub", openReadOnly, denyNeither, fNoPerm);
  // A read-only file refuses writers and deletion, also to a superuser.
  Spit(Host("ro"), "keep");
  int32 perm = 0444;
  ASSERT_EQ(FSetAccessRights(P("ro"), nullptr, nullptr, &perm), mgNoErr);
  // The truncating mode is among the refused ones, and the Slurp below proves that the refusal
  // came before any data was lost.
  for (int32 mode : {openReadWrite, openWriteOnly, openWriteOnlyTruncate}) Open("ro", mode, denyNeither, fNoPerm);
  EXPECT_EQ(FCreateAlways(&fd, P("ro"), 0, openReadWrite, denyNeither, nullptr), fNoPerm);
  EXPECT_EQ(FRemove(P("ro")), fNoPerm);
  EXPECT_EQ(Slurp(Host("ro")), "keep");
  Close(Open("ro", openReadOnly, denyNeither));
  // An unmapped drive is not found; a share without a folder neither.
  FileDesc x = nullptr;
  EXPECT_EQ(FMOpen(&x, Keep(TextPath("Q:\\a")), 1, 2), fNotFound);
  EXPECT_EQ(FMOpen(&x, Keep(TextPath("\\\\srv\\share\\a")), 1, 2), fNotFound);
  // The host's own refusal, where the host refuses (not as superuser).
  if (geteuid() != 0) {
    Spit(Host("locked"), "x");
    // Owner may write but not read. A superuser would be let through, which is why the block is
    // skipped for one.
    chmod(Host("locked").c_str(), 0200);
    Open("locked", openReadOnly, denyNeither, fNoPerm);
  }
}

TEST_F(Files, DiskFullIsAnErrorWithTheCountWritten) {
  // A small file-size limit stands for a full disk.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignoring it makes the write
  // fail with an error instead.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Just the soft limit is lowered, so the process may raise it again afterwards.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  FileDesc fd = nullptr;
  MgErr created = FCreate(&fd, P("full"), 0, openReadWrite, denyNeither, nullptr);
  int32 n = -1;
  const std::string data(4000, 'd');
  // 4000 bytes are asked for and 1000 fit: the call reports both the error and the 1000 bytes
  // stored. The next write finds no room at all and stores 0.
  MgErr first = created ? created : FMWrite(fd, 4000, &n, data.data());
  int32 n2 = -1;
  MgErr second = created ? created : FMWrite(fd, 10, &n2, data.data());
  // The results are kept in variables and checked after this point, because a failing ASSERT would
  // leave the test with the limit still in force.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  ASSERT_EQ(created, mgNoErr);
  open_.push_back(fd);
  EXPECT_EQ(first, fDiskFull);
  EXPECT_EQ(n, 1000);
  EXPECT_EQ(second, fDiskFull);
  EXPECT_EQ(n2, 0);

  // A copy that runs out of room fails and leaves no partial target.
  Spit(Host("big"), data);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  signal(SIGXFSZ, SIG_IGN);
  MgErr copied = FCopy(P("big"), P("copy"));
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(copied, fDiskFull);
  EXPECT_FALSE(fs::exists(Host("copy")));
}

TEST_F(Files, TooManyOpenFiles) {
  Spit(Host("many"), "x");
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // Room for a few more descriptors than are open now.
  int highest = dup(0);
  ASSERT_GE(highest, 0);
  close(highest);
  struct rlimit small = old;
  // dup returned the lowest free descriptor number. If that was 5, the limit becomes 13, and
  // numbers up to 12 can be used.
  small.rlim_cur = static_cast<rlim_t>(highest + 8);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &small), 0);
  std::vector<FileDesc> got;
  MgErr last = mgNoErr;
  // 64 is far above the room left, so the loop is expected to stop on an error and not on its
  // bound.
  for (int i = 0; i < 64 && last == mgNoErr; ++i) {
    FileDesc fd = nullptr;
    last = FMOpen(&fd, P("many"), openReadOnly, denyNeither);
    if (fd) got.push_back(fd);
  }
  setrlimit(RLIMIT_NOFILE, &old);  // before anything else needs a descriptor
  for (FileDesc fd : got) FMClose(fd);
  EXPECT_EQ(last, fTMFOpen);
  // Shows that the failure came from running out and not from the first open.
  EXPECT_GT(got.size(), 0u);
}

// Access and deny mode of a first and a second opener. The first must succeed; want is the result
// of the second.
struct ShareCase {
  int32 open1, deny1, open2, deny2;
  MgErr want;
};

// Two openers of one file in this process: the second one's access against
// the first one's deny mode and the other way round.
TEST_F(Files, DenyModesBetweenTwoOpeners) {
  Spit(Host("s"), "x");
  const ShareCase cases[] = {
      {openReadOnly, denyNeither, openReadWrite, denyNeither, mgNoErr},
      {openReadOnly, denyWriteOnly, openReadOnly, denyNeither, mgNoErr},  // neither writes
      {openReadOnly, denyWriteOnly, openReadOnly, denyWriteOnly, mgNoErr},
      {openReadOnly, denyWriteOnly, openWriteOnly, denyNeither, fNoPerm},
      {openReadWrite, denyNeither, openReadOnly, denyWriteOnly, fNoPerm},  // first writes
      {openReadOnly, denyReadWrite, openReadOnly, denyNeither, fNoPerm},
      {openReadOnly, denyNeither, openReadOnly, denyReadWrite, fNoPerm},
      {openWriteOnly, denyNeither, openWriteOnly, denyNeither, mgNoErr},
      {openWriteOnly, denyNeither, openReadOnly, denyReadWrite, fNoPerm},
  };
  for (const ShareCase &c : cases) {
    Open("s", c.open1, c.deny1);
    Open("s", c.open2, c.deny2, c.want);
    // Walks a copy, because Close erases from open_ while the loop runs.
    for (FileDesc fd : std::vector<FileDesc>(open_)) Close(fd);
  }
}

TEST_F(Files, ASharingConflictIsRetriedTwiceThenRefused) {
  Spit(Host("s"), "x");
  Open("s", openReadWrite, denyReadWrite);
  const auto start = std::chrono::steady_clock::now();
  Open("s", openReadOnly, denyNeither, fNoPerm);
  const auto waited = std::chrono::steady_clock::now() - start;
  // Only a lower bound is checked, so a slow machine cannot make the test fail.
  EXPECT_GE(waited, std::chrono::milliseconds(100));  // two pauses of 50 ms
  // A truncating open that is refused leaves the file alone.
  Open("s", openWriteOnlyTruncate, denyNeither, fNoPerm);
  EXPECT_EQ(Slurp(Host("s")), "x");
}

TEST_F(Files, RangeLocksWithinOneProcess) {
  Spit(Host("l"), std::string(100, 'l'));
  FileDesc a = Open("l", openReadWrite, denyNeither);
  FileDesc b = Open("l", openReadWrite, denyNeither);
  // Takes bytes 10 to 19. The tries below overlap at 15 and at 19, and the range from 20 on just
  // touches it and is allowed.
  EXPECT_EQ(FLockOrUnlockRange(a, fStart, 10, 10, 1), mgNoErr);
  EXPECT_EQ(FLockOrUnlockRange(a, fStart, 15, 2, 1), fNoPerm);  // the same handle may not lock twice
  EXPECT_EQ(FLockOrUnlockRange(b, fStart, 19, 5, 1), fNoPerm);  // another handle sees it
  EXPECT_EQ(FLockOrUnlockRange(b, fStart, 20, 5, 1), mgNoErr);  // just after it
  // Unlocking must name exactly the range that was locked; the first half of it is not enough.
  EXPECT_EQ(FLockOrUnlockRange(a, fStart, 10, 5, 0), mgArgErr);  // not locked so
  // The file has 100 bytes, so 90 before the end is offset 10, the start of the locked range.
  EXPECT_EQ(FLockOrUnlockRange(a, fEnd, -90, 10, 0), mgNoErr);   // the same range from the end
  EXPECT_EQ(FLockOrUnlockRange(b, fStart, 12, 1, 1), mgNoErr);
  ASSERT_EQ(FMSeek(a, 50, fStart), mgNoErr);
  EXPECT_EQ(FLockOrUnlockRange(a, fCurrent, 5, 10, 1), mgNoErr);  // 55..64
  EXPECT_EQ(FLockOrUnlockRange(b, fStart, 60, 1, 1), fNoPerm);
  EXPECT_EQ(FLockOrUnlockRange(a, fStart, -1, 1, 1), mgArgErr);
  // Closing a handle lets its locks go.
  Close(a);
  // Byte 60 was refused to b while a held 55 to 64, so success here is due to the closing of a.
  EXPECT_EQ(FLockOrUnlockRange(b, fStart, 60, 1, 1), mgNoErr);
}

// The second process of the tests below: does what KX_FILE_CHILD says and
// ends with 100 + the result.
int FileChild() {
  const char *op = getenv("KX_FILE_CHILD");
  if (!op || InitMemoryZones() != mgNoErr) return 1;
  std::vector<std::string> f;
  // The fields are the operation, path, open mode and deny mode, and for a lock its start and
  // length. The bar can separate them because it is not allowed in a file name.
  std::stringstream s(op);
  for (std::string item; std::getline(s, item, '|');) f.push_back(item);
  // Results below 100 mean that the child could not do its work, which RunChild turns into -1.
  if (f.size() < 4) return 1;
  Path p = TextPath(f.at(1));
  FileDesc fd = nullptr;
  MgErr err = FMOpen(&fd, p, std::stoi(f.at(2)), std::stoi(f.at(3)));
  if (!err && f[0] == "lock" && f.size() >= 6)
    err = FLockOrUnlockRange(fd, fStart, std::stoi(f.at(4)), std::stoi(f.at(5)), 1);
  // Leaves at once, without running the test program's exit handlers. The system closes the file
  // and drops its locks.
  _exit(100 + err);
}
// Registered while statics are initialised, under the name that RunChild puts into KX_TEST_CHILD.
const bool kFileChild = kxtest::RegisterChild("file", FileChild);

TEST_F(Files, LocksAndDenyModesAreSeenByAnotherProcess) {
  Spit(Host("two"), std::string(100, 't'));
  const std::string text = text_ + "\\two";
  FileDesc fd = Open("two", openReadWrite, denyNeither);
  ASSERT_EQ(FLockOrUnlockRange(fd, fStart, 10, 20, 1), mgNoErr);
  // The lock here covers bytes 10 to 29. The child's range 25 to 34 overlaps it, while 30 to 39 in
  // the next call starts right behind it.
  EXPECT_EQ(RunChild("lock|" + text + "|0|2|25|10"), fNoPerm);
  EXPECT_EQ(RunChild("lock|" + text + "|0|2|30|10"), mgNoErr);
  ASSERT_EQ(FLockOrUnlockRange(fd, fStart, 10, 20, 0), mgNoErr);
  EXPECT_EQ(RunChild("lock|" + text + "|0|2|25|10"), mgNoErr);
  Close(fd);
  // An exclusive opener here keeps the other process out, and the other way
  // round a reader there does not disturb a sharing reader here.
  fd = Open("two", openReadOnly, denyReadWrite);
  EXPECT_EQ(RunChild("open|" + text + "|1|2"), fNoPerm);
  Close(fd);
  // The same request as before the Close, so the refusal was due to the exclusive opener alone.
  EXPECT_EQ(RunChild("open|" + text + "|1|2"), mgNoErr);
  fd = Open("two", openReadOnly, denyWriteOnly);
  EXPECT_EQ(RunChild("open|" + text + "|1|1"), mgNoErr);
  // Mode 0 also writes, which the deny mode of the reader here forbids, although the child itself
  // denies nothing.
  EXPECT_EQ(RunChild("open|" + text + "|0|2"), fNoPerm);
}

TEST_F(Files, NativeNames) {
  // Created on the host side, so the name rules of the engine are not applied. "con.txt" can be
  // opened, whereas plain "CON" is refused as a reserved name.
  Spit(Host("Mixed.Case"), "m");
  Spit(Host("con.txt"), "c");
  struct Case {
    std::string name;
    MgErr want;
  } cases[] = {
      {"mixed.case", mgNoErr},  // found without regard to case
      {"MIXED.CASE", mgNoErr},
      {"con.txt", mgNoErr},
      {"CON", mgArgErr},
      {"com1", mgArgErr},
      {"lpt9", mgArgErr},
      {"Clock$", mgArgErr},
      {"com10", fNotFound},
      {"ends.", mgArgErr},
      {"a?b", mgArgErr},
      {"a*", mgArgErr},
      {"a<b", mgArgErr},
      {"a|b", mgArgErr},
      {"a\"b", mgArgErr},
      {std::string(300, 'n'), mgArgErr},  // a native name over 260 characters
  };
  for (const Case &c : cases) {
    FileDesc fd = nullptr;
    EXPECT_EQ(FMOpen(&fd, P(c.name), openReadOnly, denyNeither), c.want) << c.name;
    if (fd) FMClose(fd);
  }
  // A component with a colon cannot come from text; build it directly.
  uint8 bad[] = {3, 'a', ':', 'b'};
  Path p = Keep(TextPath(text_));
  // Appending accepts the name; the colon matters when the path is turned into a host name, and
  // FExists then answers 0.
  ASSERT_EQ(FAppendName(p, bad), mgNoErr);
  EXPECT_EQ(FExists(p), 0);
  // The volume must be one letter.
  uint8 vol[] = {2, 'C', 'D'}, tmp[] = {3, 't', 'm', 'p'};
  Path two = Keep(FMakePath(nullptr, kAbsPath, vol, tmp, nullptr));
  EXPECT_EQ(FExists(two), 0);
  Path fixed = Keep(TextPath(text_ + "\\MIXED.case"));
  // Changes the path itself to the spelling stored on disk. If nothing matches even without regard
  // to case, the result is fNotFound.
  EXPECT_EQ(FFixNameCase(fixed), mgNoErr);
  EXPECT_EQ(PathText(fixed), text_ + "\\Mixed.Case");
  EXPECT_EQ(FFixNameCase(P("nothing")), fNotFound);
}

TEST_F(Files, ExistsInfoAndAccessRights) {
  SetTables();
  Spit(Host("a.VI"), std::string(1234, 'v'));
  Spit(Host("plain.txt"), "p");
  fs::create_directories(Host("sub/one"));
  Spit(Host("sub/two"), "2");
  const int64_t mtime = 2000000000;  // 2033-05-18
  // Access and modification time. A fixed time makes the dates below exact.
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("a.VI").c_str(), times, 0), 0);

  EXPECT_EQ(FExists(P("a.VI")), 1);
  EXPECT_EQ(FExists(P("sub")), 2);
  EXPECT_EQ(FExists(P("none")), 0);
  EXPECT_EQ(FExists(Keep(FEmptyPath(nullptr))), 2);
  EXPECT_EQ(FExists(Keep(TextPath("rel"))), 0);
  EXPECT_EQ(FCheckFolder(P("sub")), mgNoErr);
  EXPECT_EQ(FCheckFolder(P("a.VI")), mgArgErr);
  EXPECT_EQ(FCheckFolder(P("none")), fNotFound);

  FileInfo info;
  ASSERT_EQ(FGetInfo(P("a.VI"), &info), mgNoErr);
  EXPECT_EQ(info.type, kKXIN);
  EXPECT_EQ(info.creator, kKSTX);
  EXPECT_EQ(info.size, 1234);
  EXPECT_EQ(info.folder, 0);
  // Permissions tell just whether the file can be written: 0666 here, and 0444 once it has been
  // made read-only further down.
  EXPECT_EQ(info.permissions, 0666);
  // The engine's date is the host's plus a constant. The sum, 4082844800, fits 32 bits unsigned
  // but not signed.
  EXPECT_EQ(info.mdate, uInt32(mtime + 2082844800));
  EXPECT_EQ(info.cdate, info.mdate);
  EXPECT_EQ(info.owner[0], 0);
  ASSERT_EQ(FGetInfo(P("plain.txt"), &info), mgNoErr);
  EXPECT_EQ(info.type, kUnknown);
  EXPECT_EQ(info.creator, kUnknown);
  ASSERT_EQ(FGetInfo(P("sub"), &info), mgNoErr);
  EXPECT_EQ(info.folder, 1);
  // For a folder the size is the number of its entries: "one" and "two".
  EXPECT_EQ(info.size, 2);
  EXPECT_EQ(info.permissions, 0777);
  EXPECT_EQ(info.type, kUnknown);
  EXPECT_NE(info.mdate, 0u);
  EXPECT_EQ(FGetInfo(P("none"), &info), fNotFound);
  EXPECT_EQ(FGetInfo(Keep(TextPath("rel")), &info), mgArgErr);
  // The empty path: a folder holding the volumes; a volume has no dates.
  kxplat::SetDriveFolder('D', dir_);
  ASSERT_EQ(FGetInfo(Keep(FEmptyPath(nullptr)), &info), mgNoErr);
  EXPECT_EQ(info.folder, 1);
  EXPECT_EQ(info.size, 2);  // C and D
  ASSERT_EQ(FGetInfo(Keep(TextPath("D:\\")), &info), mgNoErr);
  EXPECT_EQ(info.folder, 1);
  // D leads to the test's own folder, which holds a.VI, plain.txt and sub.
  EXPECT_EQ(info.size, 3);
  EXPECT_EQ(info.mdate, 0u);

  // Both start with length 9, so the zero sum below shows that each was set to an empty string.
  uInt8 owner[256] = {9}, group[256] = {9};
  int32 perm = 0;
  ASSERT_EQ(FGetAccessRights(P("plain.txt"), owner, group, &perm), mgNoErr);
  EXPECT_EQ(perm, 0666);
  EXPECT_EQ(owner[0] + group[0], 0);
  // Asking for an owner without a group is refused.
  EXPECT_EQ(FGetAccessRights(P("plain.txt"), owner, nullptr, &perm), mgArgErr);
  perm = 0400;
  ASSERT_EQ(FSetAccessRights(P("plain.txt"), nullptr, nullptr, &perm), mgNoErr);
  ASSERT_EQ(FGetAccessRights(P("plain.txt"), owner, group, &perm), mgNoErr);
  // 0400 was set but 0444 comes back: without write permission the file is simply read-only, for
  // everyone.
  EXPECT_EQ(perm, 0444);
  uInt32 date = 0;
  Bool32 ro = 0;
  ASSERT_EQ(FGetModDate(P("plain.txt"), nullptr, &date, &ro), mgNoErr);
  EXPECT_EQ(ro, 1);
  perm = 0200;
  ASSERT_EQ(FSetAccessRights(P("plain.txt"), nullptr, nullptr, &perm), mgNoErr);
  FileDesc fd = Open("a.VI", openReadOnly, denyNeither);
  // With a null path the date is taken from the open file.
  ASSERT_EQ(FGetModDate(nullptr, fd, &date, &ro), mgNoErr);
  EXPECT_EQ(date, uInt32(mtime + 2082844800));
  EXPECT_EQ(ro, 0);
  ASSERT_EQ(FGetModDate(Keep(TextPath("C:")), nullptr, &date, &ro), mgNoErr);
  EXPECT_EQ(date, 0u);
}

TEST_F(Files, SetInfoWritesTypesPermissionsAndDate) {
  // An empty resource file of version 3 and a file that is not one.
  std::string header = std::string("RSRC\r\n\0\3", 8) + "KXINKSTX" + std::string("\0\0\0\x20\0\0\0\0\0\0\0\x20\0\0\0\0", 16);
  // The header was put together with explicit lengths, because its zero bytes would end a plain C
  // string.
  Spit(Host("r.vi"), header);
  Spit(Host("t.txt"), "text");
  FileInfo info;
  ASSERT_EQ(FGetInfo(P("r.vi"), &info), mgNoErr);
  info.type = kKXAR;
  info.creator = kx::FourCC("ABCD");
  info.permissions = 0444;
  // Above 2147483647, so a date handled as a signed number would not come back unchanged.
  info.mdate = 3000000000u;
  ASSERT_EQ(FSetInfo(P("r.vi"), &info), mgNoErr);
  // The eight-byte signature is followed by the type and the creator, four characters each, and
  // FSetInfo rewrites them in place.
  EXPECT_EQ(Slurp(Host("r.vi")).substr(8, 8), "KXARABCD");
  FileInfo back;
  ASSERT_EQ(FGetInfo(P("r.vi"), &back), mgNoErr);
  EXPECT_EQ(back.mdate, 3000000000u);
  EXPECT_EQ(back.permissions, 0444);
  // Not a resource file: left alone, the rest still applies.
  ASSERT_EQ(FSetInfo(P("t.txt"), &info), mgNoErr);
  EXPECT_EQ(Slurp(Host("t.txt")), "text");
  ASSERT_EQ(FGetInfo(P("t.txt"), &back), mgNoErr);
  EXPECT_EQ(back.mdate, 3000000000u);
  EXPECT_EQ(FSetInfo(P("none"), &info), fNotFound);
  // Listing with option bit 0 reads the header's type first.
  std::string names;
  std::vector<DirEntryType> types;
  // No extension tables are installed in this test, so the type of r.vi can come from its header
  // alone.
  ASSERT_EQ(List(P(), &names, &types, 1), mgNoErr);
  EXPECT_EQ(names, "r.vi|t.txt");
  EXPECT_EQ(types[0].flags, kDirEntryFile | kDirEntryTyped);
  EXPECT_EQ(types[0].type, kKXAR);
  EXPECT_EQ(types[1].flags, kDirEntryFile);
}

TEST_F(Files, ListingsAreSortedWithTypeRecords) {
  SetTables();
  for (const char *f : {"b.vi", "A.kxa", "zed", "C.Ctl"}) Spit(Host(f), "x");
  fs::create_directories(Host("Dir/inner"));
  ASSERT_EQ(kxplat::WriteShortcut(text_ + "\\ToDir.lnk", text_ + "\\Dir"), kxplat::ShortcutStatus::ok);
  ASSERT_EQ(kxplat::WriteShortcut(text_ + "\\Broken.lnk", text_ + "\\gone"), kxplat::ShortcutStatus::ok);
  kxplat::SetDriveFolder('D', dir_ + "/Dir");
  ASSERT_EQ(kxplat::WriteShortcut(text_ + "\\Vol.lnk", "D:\\"), kxplat::ShortcutStatus::ok);

  std::string names;
  std::vector<DirEntryType> types;
  ASSERT_EQ(List(P(), &names, &types), mgNoErr);
  // Sorted without regard to case but with the stored spelling kept: "b.vi" stands before
  // "Broken.lnk" because the period sorts before the r.
  EXPECT_EQ(names, "A.kxa|b.vi|Broken.lnk|C.Ctl|Dir|ToDir.lnk|Vol.lnk|zed");
  // In the order of the sorted names. A shortcut to a folder has no type, while one to a volume is
  // typed as a disk.
  const DirEntryType want[] = {
      {kDirEntryFile | kDirEntryTyped, kKXAR}, {kDirEntryFile | kDirEntryTyped, kKXIN},
      {kDirEntryFile, 0},  /* a broken shortcut is a plain file */ {kDirEntryFile | kDirEntryTyped, kKXIN},
      {0, 0},                                  {kDirEntryShortcut, 0},
      {kDirEntryShortcut | kDirEntryTyped, kHdsk}, {kDirEntryFile, 0},
  };
  ASSERT_EQ(types.size(), std::size(want));
  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(types[i].flags, want[i].flags) << i;
    EXPECT_EQ(types[i].type, want[i].type) << i;
  }
  // Paths through a shortcut lead to its target.
  EXPECT_EQ(FExists(P("ToDir.lnk\\inner")), 2);
  // A null first argument makes FResolvePath return a new path, which the fixture then owns.
  Path resolved = Keep(FResolvePath(nullptr, P("ToDir.lnk\\inner")));
  EXPECT_EQ(PathText(resolved), text_ + "\\Dir\\inner");

  // Without a types handle; an empty folder; a missing folder; a file.
  // Handles of the DS zone serve as well.
  CPStrHandle n = reinterpret_cast<CPStrHandle>(DSNewHandle(0));
  UHandle dsTypes = DSNewHandle(0);
  EXPECT_EQ(FListDir(P("Dir"), n, nullptr), mgNoErr);
  EXPECT_EQ((*n)->cnt, 1);
  // The same list handle as before: the new listing replaces the single name and is not added to
  // it.
  EXPECT_EQ(FListDir(P(), n, dsTypes), mgNoErr);
  EXPECT_EQ((*n)->cnt, 8);
  // Eight entries with a record of eight bytes each.
  EXPECT_EQ(DSGetHandleSize(dsTypes), 64);
  DSDisposeHandle(reinterpret_cast<UHandle>(n));
  DSDisposeHandle(dsTypes);
  ASSERT_EQ(List(P("Dir\\inner"), &names, &types), mgNoErr);
  EXPECT_EQ(names, "");
  EXPECT_TRUE(types.empty());
  EXPECT_EQ(List(P("missing"), &names, &types), fNotFound);
  EXPECT_EQ(List(P("zed"), &names, &types), fNotFound);
  EXPECT_EQ(List(Keep(TextPath("rel")), &names, &types), mgArgErr);

  // The empty path lists the volumes, typed as disks.
  ASSERT_EQ(List(Keep(FEmptyPath(nullptr)), &names, &types), mgNoErr);
  EXPECT_EQ(names, "C|D");
  for (const DirEntryType &t : types) {
    EXPECT_EQ(t.flags, kDirEntryTyped);
    EXPECT_EQ(t.type, kHdsk);
  }
}

TEST_F(Files, SortingADamagedListLeavesItAlone) {
  // A four-byte count and room for two names of one character, each with its length byte.
  UHandle h = NewHandle(4 + 4);
  auto *list = reinterpret_cast<CPStr *>(*h);
  list->cnt = 3;  // two names fit, the third does not
  std::memcpy(list->str, "\001b\001a", 4);
  SortDirList(reinterpret_cast<CPStrHandle>(h), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(list->str), 4), "\001b\001a");
  // With the true count the same bytes are sorted, so it was the count that stopped the first
  // call.
  list->cnt = 2;
  SortDirList(reinterpret_cast<CPStrHandle>(h), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(list->str), 4), "\001a\001b");
}

TEST_F(Files, ManyEntriesGrowTheHandles) {
  // Names run from file1000 down to file701, each with 20 more characters. The list needs 8405
  // bytes and the types 2400, while both handles start empty.
  for (int i = 0; i < 300; ++i) Spit(Host("file" + std::to_string(1000 - i) + std::string(20, 'x')), "");
  std::string names;
  std::vector<DirEntryType> types;
  ASSERT_EQ(List(P(), &names, &types), mgNoErr);
  EXPECT_EQ(types.size(), 300u);
  // The order is that of text and not of numbers: 1000 comes first because 1 sorts before 7, and
  // 999 comes last.
  EXPECT_EQ(names.substr(0, 8), "file1000");
  EXPECT_EQ(names.substr(names.size() - 27), "file999" + std::string(20, 'x'));
}

TEST_F(Files, MoveCopyRemoveAndNewFolders) {
  Spit(Host("src"), "data");
  Spit(Host("other"), "other");
  EXPECT_EQ(FCopy(P("src"), P("copy")), mgNoErr);
  EXPECT_EQ(Slurp(Host("copy")), "data");
  // An existing target is never overwritten by a copy, and its content is checked next.
  EXPECT_EQ(FCopy(P("src"), P("other")), fDupPath);
  EXPECT_EQ(Slurp(Host("other")), "other");
  EXPECT_EQ(FCopy(P("none"), P("x")), fNotFound);
  EXPECT_EQ(FCopy(Keep(TextPath("C:\\")), P("x")), mgArgErr);

  EXPECT_EQ(FMove(P("copy"), P("moved")), mgNoErr);
  EXPECT_FALSE(fs::exists(Host("copy")));
  EXPECT_EQ(Slurp(Host("moved")), "data");
  EXPECT_EQ(FMove(P("moved"), P("other")), fDupPath);
  // A change of case only is a rename; the same name is nothing to do.
  EXPECT_EQ(FMove(P("moved"), P("MOVED")), mgNoErr);
  EXPECT_EQ(Slurp(Host("MOVED")), "data");
  // The host tells the two spellings apart, so this proves a real rename.
  EXPECT_FALSE(fs::exists(Host("moved")));
  // On disk the file is MOVED by now. Both arguments lead to it, so there is nothing to do; the
  // next call gives it back the lower-case name that later lines use.
  EXPECT_EQ(FMove(P("moved"), P("moved")), mgNoErr);
  EXPECT_EQ(FMove(P("MOVED"), P("moved")), mgNoErr);
  EXPECT_EQ(FMove(Keep(TextPath("C:\\")), P("x")), mgArgErr);

  EXPECT_EQ(FNewDir(P("folder"), 0777), mgNoErr);
  EXPECT_TRUE(fs::is_directory(Host("folder")));
  EXPECT_EQ(FNewDir(P("folder"), 0777), fDupPath);
  EXPECT_EQ(FNewDir(P("bad?"), 0777), mgArgErr);
  EXPECT_EQ(FNewDir(P("nul"), 0777), mgArgErr);
  // Just the last folder of a path is created; its parent must exist.
  EXPECT_EQ(FNewDir(P("no\\deeper"), 0777), fNotFound);
  EXPECT_EQ(FMove(P("moved"), P("folder\\in")), mgNoErr);
  EXPECT_EQ(FMove(P("folder"), P("renamed")), mgNoErr);
  EXPECT_EQ(Slurp(Host("renamed/in")), "data");

  EXPECT_EQ(FRemove(P("renamed")), fIOErr);  // not empty
  EXPECT_EQ(FRemove(P("renamed\\in")), mgNoErr);
  EXPECT_EQ(FRemove(P("renamed")), mgNoErr);
  EXPECT_EQ(FRemove(P("renamed")), fNotFound);
  EXPECT_EQ(FRemove(Keep(TextPath("C:\\"))), mgArgErr);
}

TEST_F(Files, FoldersOfTheEngine) {
  // FAppFilePath and FAppPath fill a path that exists already, while FCurrentDirPath below makes a
  // new one that has to be kept.
  Path p = Keep(FEmptyPath(nullptr));
  ASSERT_EQ(FAppFilePath(p), mgNoErr);
  EXPECT_EQ(FExists(p), 1);
  ASSERT_EQ(FAppPath(p), mgNoErr);
  EXPECT_EQ(FExists(p), 2);
  Path cwd = nullptr;
  ASSERT_EQ(FCurrentDirPath(&cwd), mgNoErr);
  Keep(cwd);
  EXPECT_EQ(FExists(cwd), 2);
  const char *old = getenv("TMPDIR");
  // Copied, because the pointer from getenv need not stay valid once setenv changes the variable.
  std::string saved = old ? old : "";
  setenv("TMPDIR", dir_.c_str(), 1);
  Path tmp = nullptr;
  ASSERT_EQ(FSysTempPath(&tmp), mgNoErr);
  Keep(tmp);
  EXPECT_EQ(PathText(tmp), text_);
  setenv("TMPDIR", (dir_ + "/none").c_str(), 1);
  ASSERT_EQ(FSysTempPath(&tmp), mgNoErr);
  ASSERT_EQ(FAppPath(p), mgNoErr);
  EXPECT_EQ(FPathCmp(tmp, p), 0);  // the program's folder stands in
  // TMPDIR belongs to the whole process. If it was not set before, it is removed again instead of
  // being left empty.
  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
  EXPECT_EQ(FGetOSFolderPath(0, p), fNotFound);

  Path vol = nullptr;
  ASSERT_EQ(FMGetVolPath(P("x\\y"), &vol), mgNoErr);
  Keep(vol);
  EXPECT_EQ(PathText(vol), "C:\\");
  float64 freeB = -1, total = -1;
  ASSERT_EQ(FMGetVolInfo(P(), &freeB, &total), mgNoErr);
  EXPECT_GT(total, 0);
  EXPECT_GE(total, freeB);
  EXPECT_EQ(FMGetVolInfo(Keep(TextPath("rel")), nullptr, nullptr), mgArgErr);
  VolInfoRec rec;
  ASSERT_EQ(FGetVolInfo(P(), &rec), mgNoErr);
  EXPECT_GT(rec.total, 0u);
}

TEST_F(Files, FolderSettings) {
  fs::create_directory(Host("sub"));
  Spit(Host("f"), "x");
  Spit(Host("kx.ini"), "[Kestrix]\r\nfolder=" + text_ + "\\sub\r\nfile=" + text_ + "\\f\r\n");
  std::string ini = Host("kx.ini");
  char pref[] = "-pref";
  // CfgInit takes writable strings, as main gets them, hence the array and the string's own
  // buffer.
  char *argv[] = {pref, ini.data()};
  CfgInit(2, argv);
  auto key = [](const char *k) { return PStrOf(k); };
  Path p = nullptr;
  EXPECT_EQ(CfgGetFolderPath(key("folder").data(), &p, nullptr), mgNoErr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(PathText(Keep(p)), text_ + "\\sub");
  // A setting that names no folder falls back to the default folder, else
  // gives no path.
  Path q = nullptr;
  // The setting names a file and not a folder, so the default, the test folder, is returned in its
  // place.
  EXPECT_EQ(CfgGetFolderPath(key("file").data(), &q, P()), mgNoErr);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(PathText(Keep(q)), text_);
  Path r = Keep(FEmptyPath(nullptr));
  // Must follow the Keep directly, while r is still the last path recorded; P("f") below records
  // another one.
  made_.pop_back();  // disposed by the call
  // Here the default is a file as well, so no folder is left to return and r becomes null.
  EXPECT_EQ(CfgGetFolderPath(key("file").data(), &r, P("f")), mgNoErr);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(CfgGetFolderPath(key("missing").data(), &r, nullptr), cfgTokenNotFound);
  EXPECT_EQ(r, nullptr);
}

TEST(FileNames, ValidateName) {
  struct Case {
    const char *name;
    int32 flags;
    const char *bad;
  } cases[] = {
      {"", kNameEmpty, ""},         {"ok.txt", 0, ""},           {"con.txt", 0, ""},
      {"CON", kNameReserved, ""},   {"com1", kNameReserved, ""}, {"LPT0", kNameReserved, ""},
      {"aux", kNameReserved, ""},   {"com", 0, ""},              {"com12", 0, ""},
      {"end.", kNameEndsWithPeriod, ""},
      {"a:b*c", kNameBadChar, "*:"},  // found from the last character to the first
      {"nul.", kNameEndsWithPeriod, ""},
      {"x<>|\"?/\\", kNameBadChar, "\\/?\"|><"},
      {"\xe9t\xe9", 0, ""},
  };
  // A reserved name counts just when it is the whole name, with a single digit after "com" or
  // "lpt": "com12" passes. With a final period, "nul." is reported for the period alone.
  for (const Case &c : cases) {
    auto name = PStrOf(c.name);
    uInt8 bad[256] = {0};
    int32 count = -1;
    EXPECT_EQ(FValidateName(name.data(), nullptr, 0, bad, &count), c.flags) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bad + 1), bad[0]), c.bad) << c.name;
    EXPECT_EQ(count, static_cast<int32>(std::strlen(c.bad)));
  }
  auto name = PStrOf("CON?");
  // A nonzero third argument turns the check off, so even a name with a bad character gives 0.
  EXPECT_EQ(FValidateName(name.data(), nullptr, 1, nullptr, nullptr), 0);  // skip
  EXPECT_EQ(FValidateName(nullptr, nullptr, 0, nullptr, nullptr), kNameEmpty);
}

TEST(FileNames, Patterns) {
  struct Case {
    const char *pattern, *name;
    Bool32 fits;
  } cases[] = {
      {"*.vi", "A.VI", 1},   {"*.vi", "a.vit", 0},  {"abc", "abc", 1},    {"abc", "abcd", 0},
      {"a*", "a", 1},        {"a*", "ab", 1},       {"a*", "a.b", 1},     {"*", "noext", 1},
      {"*", "x.y", 1},       {"?.c", "a.c", 1},     {"?.c", "ab.c", 0},   {"a`*", "a*", 1},
      {"a`*", "ab", 0},      {"*.*", "plain", 1},   {"", "", 1},
  };
  // Case does not matter, and the backquote makes the next character literal: "a`*" fits "a*" but
  // not "ab". "*.*" fits even a name without a period.
  for (const Case &c : cases)
    EXPECT_EQ(FStrFitsPat(reinterpret_cast<const uInt8 *>(c.pattern), reinterpret_cast<const uInt8 *>(c.name),
                          static_cast<int32>(std::strlen(c.pattern)), static_cast<int32>(std::strlen(c.name))),
              c.fits)
        << c.pattern << " " << c.name;
  int32 pos = 0;
  const char *text = "ab`*c?d";
  // pos goes in as the place to start and comes out as the place found; the length is 7.
  EXPECT_TRUE(FFindMatchCh(reinterpret_cast<const uInt8 *>(text), &pos, 7));
  EXPECT_EQ(pos, 2);  // the escape counts
}

TEST_F(Files, ResourceExtensions) {
  uInt8 name[256];
  // Stores a C string as a Pascal string in name; 255 characters is the most the length byte can
  // express.
  auto set = [&](const char *s) {
    name[0] = static_cast<uInt8>(std::strlen(s));
    std::memcpy(name + 1, s, name[0]);
  };
  auto text = [&] { return std::string(reinterpret_cast<char *>(name + 1), name[0]); };
  set("x.vi");
  EXPECT_EQ(PStrHasRezExt(name), 0);  // no tables yet
  EXPECT_EQ(HasRezExt(P("x.vi")), 0);
  SetTables();
  struct Has {
    const char *name;
    int32 type;
  } has[] = {{"x.vi", kKXIN}, {"X.VI", kKXIN}, {"a.b.kxa", kKXAR}, {"x.vit", kKXIN}, {"x.", 0},
             {"vi", 0},       {"x.txt", 0},    {"x.kxax", 0}};
  // The whole text after the last period must match, so "x.kxax" has no type, and neither has "vi"
  // without a period.
  for (const Has &h : has) {
    set(h.name);
    EXPECT_EQ(PStrHasRezExt(name), h.type) << h.name;
  }
  EXPECT_EQ(HasRezExt(P("lib.KXA")), kKXAR);
  set("name");
  EXPECT_EQ(PStrAppendRezExt(name, kKXAR), mgNoErr);
  EXPECT_EQ(text(), "name.kxa");
  EXPECT_EQ(PStrAppendRezExt(name, 0x12345678), rNotFound);
  set(std::string(253, 'n').c_str());
  // ".vi" adds three bytes. 253 + 3 is more than the 255 a length byte can hold, so the name stays
  // as it was; 252 + 3 just fits.
  EXPECT_EQ(PStrAppendRezExt(name, kKXIN), mgArgErr);  // 256 bytes
  EXPECT_EQ(name[0], 253);
  set(std::string(252, 'n').c_str());
  EXPECT_EQ(PStrAppendRezExt(name, kKXIN), mgNoErr);
  EXPECT_EQ(name[0], 255);
  struct Strip {
    const char *name;
    int32 type, removed;
    const char *left;
  } strips[] = {{"x.abcd", 0, 5, "x"},   {"x.abcde", 0, 0, "x.abcde"}, {"x.vi", kKXIN, 3, "x"},
                {"x.kxa", kKXIN, 0, "x.kxa"}, {"x.VIT", kKXIN, 4, "x"},  {"noext", 0, 0, "noext"}};
  // With type 0 an extension of up to four characters goes, whatever it is: ".abcd" is removed and
  // ".abcde" stays. With a type, just the extensions of that type are taken off.
  for (const Strip &s : strips) {
    set(s.name);
    EXPECT_EQ(PStrStripRezExt(name, s.type), s.removed) << s.name;
    EXPECT_EQ(text(), s.left);
  }
  EXPECT_EQ(FNameRoomLeft(10), 244);
  EXPECT_EQ(FGetDefPerm(0777) & ~0777, 0);
  // The mask belongs to the whole process, so the old one is put back. With 022 the write bits of
  // group and others are cleared: 0777 becomes 0755.
  const mode_t mask = umask(022);
  EXPECT_EQ(FGetDefPerm(0777), 0755);
  umask(mask);
  LStrHandle g = FGetDefGroup(nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ((*g)->cnt, 0);
  AZDisposeHandle(reinterpret_cast<UHandle>(g));
}

// An adopted descriptor is used through a FileDesc but still belongs to the caller. FMClose and
// ReleaseHostFile end just the FileDesc, which is why the test closes both pipe ends itself.
TEST_F(Files, AdoptedHostDescriptors) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FileDesc w = kx::AdoptHostFile(fds[1]);
  FileDesc r = kx::AdoptHostFile(fds[0]);
  int32 n = 0;
  EXPECT_EQ(FMWrite(w, 3, &n, "abc"), mgNoErr);
  char buf[3];
  EXPECT_EQ(FMRead(r, 3, &n, buf), mgNoErr);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(FMClose(w), mgNoErr);  // the descriptor stays open
  // Written straight to the host descriptor, which would fail if FMClose had closed it.
  EXPECT_EQ(write(fds[1], "z", 1), 1);
  kx::ReleaseHostFile(r);
  EXPECT_EQ(FMRead(r, 1, &n, buf), mgArgErr);
  EXPECT_EQ(kx::AdoptHostFile(-1), nullptr);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace

// Checks that a file's contents are replaced through a temporary in the same folder, so that a
// reader finds the old text or the new, never a mix. ReplaceFileContents does this in one call;
// FileReplacement takes Begin, Write and Commit, and drops its work if destroyed uncommitted.
// Writers that die and users without rights are played by forked children, judged by their exit
// status or signal. Later tests cover sweeping dead writers' leftovers and checking private
// folders. The define must precede the includes, as the C library's headers read it to choose
// 64-bit file offsets.
#define _FILE_OFFSET_BITS 64

#include "replacefile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "runtimedir.h"
#include "testenv.h"

namespace fs = std::filesystem;
using namespace kxplat;

namespace {

class ReplaceFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string name_text = kxtest::TempRoot() + "/kx-replace-XXXXXX";
    // mkdtemp writes the final name over the X's in place, so it needs a modifiable string.
    char *name = name_text.data();
    // A fatal failure in SetUp keeps the test body from running, so no test works with an empty
    // dir_.
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  // A file that cannot be opened reads as "", just like an empty one.
  static std::string Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Write(const std::string &path, const std::string &text) {
    // The unnamed stream is closed at the end of the statement, so the text is in the file when
    // Write returns.
    std::ofstream(path, std::ios::binary) << text;
  }
  // Entries of the folder other than the ones named.
  std::vector<std::string> Others(std::initializer_list<std::string> expected) const {
    // The names come in no particular order, so callers that compare whole lists sort them first.
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename();
      if (std::find(expected.begin(), expected.end(), n) == expected.end()) out.push_back(n);
    }
    return out;
  }

  std::string dir_;
};

TEST_F(ReplaceFile, ReplacesContentsKeepsModeAndLeavesNoTemporary) {
  const std::string target = Path("a.ini");
  // The old text is the longer one, so writing over it in place without truncating would leave a
  // tail that the read below shows.
  Write(target, "old contents that are longer than the new ones");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ReplacedFile replaced;
  // The create mode 0666 is for new files only; the existing target's 0640 has to win.
  ASSERT_EQ(ReplaceFileContents(target, "new", 3, 0666, &replaced), 0);
  EXPECT_EQ(Read(target), "new");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // What the replacement reports is what a look at the target finds.
  EXPECT_EQ(replaced.mode, st.st_mode);
  EXPECT_EQ(replaced.mtimeSec, st.st_mtim.tv_sec);
  EXPECT_EQ(replaced.mtimeNsec, st.st_mtim.tv_nsec);
  EXPECT_FALSE(replaced.readOnly);
  EXPECT_TRUE(Others({"a.ini"}).empty());
}

TEST_F(ReplaceFile, NewFileGetsTheCreateModeLessUmask) {
  // With this mask 0666 becomes 0644, while 0600 has no bits to lose. The mask belongs to the
  // whole process, so the old one is put back before any assertion can leave the test.
  const mode_t old = ::umask(022);
  EXPECT_EQ(ReplaceFileContents(Path("n"), "x", 1, 0666), 0);
  EXPECT_EQ(ReplaceFileContents(Path("p"), "y", 1, 0600), 0);
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat(Path("n").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat(Path("p").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ReplaceFile, ALinkKeepsPointingAtTheReplacedFile) {
  fs::create_directory(Path("real"));
  Write(Path("real/data.cam"), "old");
  // The link's text is relative to the folder the link is in, yet ResolveLinkTarget below has to
  // give the full path.
  fs::create_symlink("real/data.cam", Path("link.cam"));
  ASSERT_EQ(ReplaceFileContents(Path("link.cam"), "new", 3), 0);
  EXPECT_TRUE(fs::is_symlink(Path("link.cam")));
  EXPECT_EQ(Read(Path("real/data.cam")), "new");
  EXPECT_EQ(ResolveLinkTarget(Path("link.cam")), Path("real/data.cam"));
}

TEST_F(ReplaceFile, PlantedLinksAtTemporaryNamesAreNeverWrittenThrough) {
  Write(Path("victim"), "precious");
  Write(Path("t"), "old");
  // Takes the temporary names with this process's id and numbers 0 to 299. Opening one of them
  // without insisting on a new file would write through the link into the victim.
  for (int n = 0; n < 300; ++n)
    fs::create_symlink(Path("victim"), Path(".t.kxnew-" + std::to_string(::getpid()) + "-" + std::to_string(n)));
  const int err = ReplaceFileContents(Path("t"), "new", 3);
  // Either a fresh name was found or the replacement gave up; the victim is
  // untouched whichever.
  EXPECT_TRUE(err == 0 || err == EEXIST) << err;
  EXPECT_EQ(Read(Path("victim")), "precious");
  EXPECT_EQ(Read(Path("t")), err == 0 ? "new" : "old");
}

TEST_F(ReplaceFile, AFailedWriteLeavesTheOriginalWhole) {
  const std::string target = Path("big");
  const std::string old(10000, 'o');
  Write(target, old);
  // A file-size limit stands for a full disk: the write fails half-way.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The signal setting and the limit are changed in the child alone, so the test process can go on
  // writing files of any size.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The 20000 bytes run into this limit at 4096. With SIGXFSZ ignored the write then fails with
    // EFBIG instead of the signal ending the child.
    rlimit lim{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    const std::string fresh(20000, 'n');
    const int err = ReplaceFileContents(target, fresh.data(), fresh.size());
    ::_exit(err == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Read(target), old);
  EXPECT_TRUE(Others({"big"}).empty());
}

TEST_F(ReplaceFile, AKilledWriterLosesNothingAndItsTemporaryIsSwept) {
  const std::string target = Path("c.cam");
  Write(target, "old");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileReplacement r;
    // SIGKILL lets no destructor run, so the temporary stays behind. An exit with 1 means the
    // set-up failed, and the parent's check for a signal catches it.
    if (r.Begin(target) != 0 || r.Write("half", 4) != 0) ::_exit(1);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  // Once the child is reaped its process id is free, so the temporary's name no longer points to
  // an existing process.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(Read(target), "old");
  EXPECT_EQ(Others({"c.cam"}).size(), 1u);  // the dead writer's temporary
  ASSERT_EQ(ReplaceFileContents(target, "new", 3), 0);
  EXPECT_EQ(Read(target), "new");
  EXPECT_TRUE(Others({"c.cam"}).empty());
}

// A replacement sweeps the temporaries of every file in the folder whose
// writer died, and nothing else.
TEST_F(ReplaceFile, AReplacementSweepsEveryDeadWritersTemporaryInTheFolder) {
  Write(Path("c.cam"), "old c");
  Write(Path("d.cam"), "old d");
  // One writer killed half-way through two replacements.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileReplacement c, d;
    if (c.Begin(Path("c.cam")) != 0 || c.Write("half", 4) != 0) ::_exit(1);
    if (d.Begin(Path("d.cam")) != 0 || d.Write("half", 4) != 0) ::_exit(1);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(Others({"c.cam", "d.cam"}).size(), 2u);
  // Not this helper's temporaries, or not stale: kept.
  const std::string mine = ".e.cam.kxnew-" + std::to_string(::getpid()) + "-7";
  // Each name misses in one way: the first has the id of this running process, the second an id
  // that is not a number, the third nothing after the last dash, and the fourth no leading dot.
  const std::vector<std::string> kept = {mine, ".e.cam.kxnew-1x-2", ".e.cam.kxnew-99999999-", "e.cam.kxnew-99999999-1"};
  for (const std::string &k : kept) Write(Path(k), "keep");
  // The name fits, and no process has this id, as Linux ids stay below 4194304; it is kept because
  // it is a folder.
  fs::create_directory(Path(".f.kxnew-99999999-1"));

  // The target is a third file, so the temporaries of c.cam and d.cam go although neither is being
  // replaced.
  ASSERT_EQ(ReplaceFileContents(Path("e.cam"), "new", 3), 0);
  std::vector<std::string> left = Others({"c.cam", "d.cam", "e.cam"});
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = kept;
  want.push_back(".f.kxnew-99999999-1");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
  EXPECT_EQ(Read(Path("c.cam")), "old c");
  EXPECT_EQ(Read(Path("d.cam")), "old d");
}

TEST_F(ReplaceFile, ConcurrentWritersNeverLeaveAMixOrNoFile) {
  const std::string target = Path("shared");
  // The texts differ in both letter and length, so a mixed or cut-off file equals neither. A
  // missing file reads as "" and counts as bad too.
  const std::string a(5000, 'a'), b(7000, 'b');
  Write(target, a);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      const std::string now = Read(target);
      if (now != a && now != b) ++bad;
    }
  });
  auto writer = [&](const std::string &text) {
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ReplaceFileContents(target, text.data(), text.size()), 0);
  };
  std::thread w1(writer, a), w2(writer, b);
  w1.join();
  w2.join();
  // The reader is stopped only after both writers are done, so it runs alongside all their
  // replacements.
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_TRUE(Others({"shared"}).empty());
}

TEST_F(ReplaceFile, AbandonAndBadTargetsLeaveEverythingAsItWas) {
  Write(Path("keep"), "old");
  {
    FileReplacement r;
    ASSERT_EQ(r.Begin(Path("keep")), 0);
    ASSERT_EQ(r.Write("new", 3), 0);
  }  // dropped without a commit
  EXPECT_EQ(Read(Path("keep")), "old");
  EXPECT_TRUE(Others({"keep"}).empty());
  fs::create_directory(Path("folder"));
  EXPECT_EQ(ReplaceFileContents(Path("folder"), "x", 1), EISDIR);
  EXPECT_EQ(ReplaceFileContents(Path("missing/x"), "x", 1), ENOENT);
}

// The user every test of a second user acts as.
constexpr uid_t kOtherUser = 65534;

// Runs `act` in a child process whose user is kOtherUser, in the folder
// `in` (entered first: the folders above it may be closed to that user);
// its exit status, or -1 when the child could not become that user.
int AsOtherUser(const std::string &in, const std::function<int()> &act) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // The order matters: the folder is entered while the rights are still there, and the group is
    // changed before the user, because after setuid the process may no longer change it. Status
    // 255 is kept for a failure here, so `act` must not return it.
    if (::chdir(in.c_str()) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(255);
    ::_exit(act());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

// The targets a writer may meet, and what a replacement of each does: the
// error, why it was refused, and which file then holds the new contents
// (the others keep "old").
struct TargetCase {
  const char *what;
  // Makes the files below the test's folder; gives the path handed to the
  // replacement, or "" when the case cannot be made here (second user).
  std::function<std::string(const std::string &dir)> make;
  int err;
  ReplaceRefusal refusal;
  const char *holdsNew;  // relative to the folder; null: nothing does
};

void Put(const std::string &path, const char *text) { std::ofstream(path, std::ios::binary) << text; }

// 255 bytes is the longest name common Linux file systems take, so a temporary cannot simply be
// this name with more added. It is defined above kTargets because that table stores its c_str(),
// and objects in a file are initialised in order.
const std::string kLongName(255, 'n');

const TargetCase kTargets[] = {
    {"plain file", [](const std::string &d) { Put(d + "/plain", "old"); return d + "/plain"; }, 0,
     ReplaceRefusal::none, "plain"},
    {"link in a private folder",
     [](const std::string &d) {
       fs::create_directory(d + "/private");
       ::chmod((d + "/private").c_str(), 0700);
       Put(d + "/real", "old");
       fs::create_symlink(d + "/real", d + "/private/link");
       return d + "/private/link";
     },
     0, ReplaceRefusal::none, "real"},
    {"own link in a sticky shared folder",
     [](const std::string &d) {
       fs::create_directory(d + "/shared");
       ::chmod((d + "/shared").c_str(), 01777);
       Put(d + "/mine", "old");
       fs::create_symlink(d + "/mine", d + "/shared/link");
       return d + "/shared/link";
     },
     0, ReplaceRefusal::none, "mine"},
    {"another user's link in a sticky shared folder",
     [](const std::string &d) -> std::string {
       // Only root can give the link to another user; the empty path makes the test note the case
       // as skipped.
       if (::geteuid() != 0) return "";
       fs::create_directory(d + "/shared");
       ::chmod((d + "/shared").c_str(), 01777);
       // The victim's own file, which the planted link would have rewritten.
       Put(d + "/victim", "old");
       const std::string link = d + "/shared/link";
       fs::create_symlink(d + "/victim", link);
       // lchown changes the owner of the link itself, where chown would follow it and change the
       // victim.
       if (::lchown(link.c_str(), kOtherUser, kOtherUser) != 0) return "";
       return link;
     },
     EACCES, ReplaceRefusal::sharedFolderLink, nullptr},
    {"read-only file (mode 0444)",
     [](const std::string &d) {
       // The mode alone decides here: the refusal is expected even when the test runs as root,
       // whom the kernel would let write.
       Put(d + "/ro", "old");
       ::chmod((d + "/ro").c_str(), 0444);
       return d + "/ro";
     },
     EACCES, ReplaceRefusal::readOnlyTarget, nullptr},
    {"255-byte name", [](const std::string &d) { Put(d + "/" + kLongName, "old"); return d + "/" + kLongName; }, 0,
     ReplaceRefusal::none, kLongName.c_str()},
    {"256-byte name", [](const std::string &d) { return d + "/" + kLongName + "n"; }, ENAMETOOLONG,
     ReplaceRefusal::none, nullptr},
    {"missing folder", [](const std::string &d) { return d + "/missing/x"; }, ENOENT, ReplaceRefusal::none, nullptr},
};

TEST_F(ReplaceFile, EachKindOfTargetHasItsOutcome) {
  std::vector<std::string> skipped;
  for (const TargetCase &c : kTargets) {
    SCOPED_TRACE(c.what);
    // The case's index in the table names its folder, "0" for the first, so that files of one case
    // cannot be taken for another's.
    const std::string sub = Path(std::to_string(&c - kTargets));
    fs::create_directory(sub);
    const std::string target = c.make(sub);
    if (target.empty()) {
      skipped.push_back(c.what);
      continue;
    }
    FileReplacement r;
    // Each step runs only if the one before succeeded, so err is the first error, whichever step
    // gave it.
    int err = r.Begin(target);
    if (!err) err = r.Write("new", 3);
    if (!err) err = r.Commit();
    EXPECT_EQ(err, c.err) << std::strerror(err);
    EXPECT_EQ(r.Refusal(), c.refusal);
    // A text goes with a refusal only: plain errors such as ENOENT for the missing folder come
    // without one.
    EXPECT_EQ(r.RefusalText().empty(), c.refusal == ReplaceRefusal::none) << r.RefusalText();
    if (c.refusal != ReplaceRefusal::none) {
      EXPECT_NE(r.RefusalText().find(target), std::string::npos);
    }
    for (const auto &e : fs::recursive_directory_iterator(sub)) {
      // symlink_status does not follow links, so a link is passed over and its target is checked
      // under its own name.
      if (!fs::is_regular_file(e.symlink_status())) continue;
      const std::string rel = e.path().lexically_relative(sub);
      EXPECT_EQ(rel.find(".kxnew-"), std::string::npos) << "a temporary was left: " << rel;
      // When nothing was to be replaced, each file must still hold "old".
      EXPECT_EQ(Read(e.path()), c.holdsNew && rel == c.holdsNew ? "new" : "old") << rel;
    }
    // The loop above sees only files that exist, so a target that vanished has to be looked for by
    // name.
    if (c.holdsNew) {
      EXPECT_TRUE(fs::exists(sub + "/" + c.holdsNew));
    }
  }
  // The skip leaves the test function, so it waits until the cases that can run have been checked.
  if (!skipped.empty()) GTEST_SKIP() << "not run as root, so no second user: " << skipped.front();
}

// A user may not replace a file it could not write to, although the folder
// would let a new file take its place.
TEST_F(ReplaceFile, AnotherUsersFileInAFolderOpenToAllIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
  // In a folder open to all without the sticky bit, the kernel would let the other user rename a
  // new file over this one. The refusal must therefore come from the file's own mode, 0644.
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  const std::string target = Path("theirs");
  Write(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  const int status = AsOtherUser(dir_, [&] {
    FileReplacement r;
    const int err = r.Begin("theirs");
    // A failed EXPECT in the child would not reach the parent's results, so the outcome travels as
    // the exit status.
    return err == EACCES && r.Refusal() == ReplaceRefusal::readOnlyTarget ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Read(target), "old");
}

TEST(WriterNames, TheProcessIdIsReadOnlyFromNamesOfTheForm) {
  // A form is what stands before and after the process id. In the rows below "-#" accepts a dash
  // followed by at least one lower-case letter or digit, and nothing else.
  const WriterName temp{".kxnew-", "-#"}, copy{"tarc", ".kxa"};
  const struct {
    const char *name;
    WriterName form;
    // Zero means that the name is not of the form; a leading zero or a number too large for a
    // pid_t counts as that too.
    pid_t pid;
  } rows[] = {
      {".kxnew-123-a1b2", temp, 123}, {".kxnew-123-", temp, 0},       {".kxnew--1-a", temp, 0},
      {".kxnew-0123-a", temp, 0},     {".kxnew-123-A", temp, 0},      {".kxnew-123-a/", temp, 0},
      {"x.kxnew-123-a", temp, 0},     {".kxnew-99999999999-a", temp, 0}, {"tarc4567.kxa", copy, 4567},
      {"tarc4567.kxab", copy, 0},     {"tarc.kxa", copy, 0},          {"tarc45x.kxa", copy, 0},
  };
  for (const auto &row : rows) EXPECT_EQ(WriterOfName(row.name, row.form), row.pid) << row.name;
}

// A writer killed while writing leaves its copy; the next sweep of the
// folder removes it, and with folders, the whole private folder it wrote in.
TEST_F(ReplaceFile, SweepingRemovesWhatDeadWritersLeft) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string me = std::to_string(::getpid());
    // The streams are closed at the end of their statements, so both copies are on disk before the
    // kill.
    std::ofstream(Path("tarc" + me + ".kxa")) << "a big copy";
    ::mkdir(Path("kx" + me + "-0").c_str(), 0700);
    std::ofstream(Path("kx" + me + "-0/tarc" + me + ".kxa")) << "a big copy";
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string dead = std::to_string(child), alive = std::to_string(::getpid());
  // These carry the id of this running process, so the sweeps must leave them.
  Write(Path("tarc" + alive + ".kxa"), "in use");
  ASSERT_EQ(::mkdir(Path("kx" + alive + "-0").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Path("kx99999999-0").c_str(), 0755), 0);  // open to others: not one of ours
  SweepDeadWriters(dir_, {"tarc", ".kxa"}, LeftoverKind::files);
  // The first sweep takes the copy lying directly in the folder; the one inside the dead writer's
  // private folder goes with that folder here.
  SweepDeadWriters(dir_, {"kx", "-#"}, LeftoverKind::privateFolders);
  std::vector<std::string> left = Others({});
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = {"kx" + alive + "-0", "kx99999999-0", "tarc" + alive + ".kxa"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
}

// Adds only a suite name of its own to the fresh folder per test.
class RuntimeFolderTest : public ReplaceFile {};

TEST_F(RuntimeFolderTest, MakesAPrivateFolderAndRefusesUnsafeOnes) {
  const std::string mine = Path("mine");
  // The folder does not exist yet, so this call has to make it, with a mode that shuts out group
  // and others.
  RuntimeFolder r = CheckPrivateFolder(mine, true);
  EXPECT_EQ(r.status, RuntimeFolderStatus::ok) << r.Explanation();
  struct stat st;
  ASSERT_EQ(::stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  fs::create_directory(Path("open"));
  ::chmod(Path("open").c_str(), 0755);
  EXPECT_EQ(CheckPrivateFolder(Path("open"), true).status, RuntimeFolderStatus::openToOthers);

  // The link leads to the folder just accepted and is still refused: the path itself is judged,
  // not what it points to.
  fs::create_symlink(mine, Path("planted"));
  EXPECT_EQ(CheckPrivateFolder(Path("planted"), true).status, RuntimeFolderStatus::notAFolder);
  Write(Path("file"), "");
  EXPECT_EQ(CheckPrivateFolder(Path("file"), true).status, RuntimeFolderStatus::notAFolder);

  if (::geteuid() == 0) {
    // Another user's folder, made first with the right mode, is still refused.
    fs::create_directory(Path("theirs"));
    ::chmod(Path("theirs").c_str(), 0700);
    ASSERT_EQ(::chown(Path("theirs").c_str(), 65534, 65534), 0);
    const RuntimeFolder theirs = CheckPrivateFolder(Path("theirs"), true);
    EXPECT_EQ(theirs.status, RuntimeFolderStatus::notOwned);
    EXPECT_NE(theirs.Explanation().find("another user"), std::string::npos);
  } else {
    std::printf("not run as root: the other-user folder case needs a second user\n");
  }
}

TEST_F(RuntimeFolderTest, TheRuntimeBaseComesFromTheEnvironment) {
  const char *saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied because the setenv below may invalidate the text getenv pointed to; afterwards `saved`
  // only tells whether the variable was set.
  const std::string savedText = saved ? saved : "";
  ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  const RuntimeFolder r = PrivateRuntimeFolder("locks");
  EXPECT_EQ(r.status, RuntimeFolderStatus::ok) << r.Explanation();
  EXPECT_EQ(r.path, dir_ + "/locks");
  // A name with ".." would lead out of the base folder.
  EXPECT_NE(PrivateRuntimeFolder("../x").status, RuntimeFolderStatus::ok);
  // The environment is shared by the whole process, so it is restored; a variable that was unset
  // is removed again, not left empty.
  if (saved) ::setenv("XDG_RUNTIME_DIR", savedText.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace

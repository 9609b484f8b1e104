/*
 * Checks file handles that are opened, adopted or kept in memory, along with the calls that move,
 * copy, list, mark and remove host files. Every test works in a new folder holding a ten byte file
 * f, and the fixture deletes the folder afterwards. Calls answer 0 or an error number and hand
 * their results back through pointers. Two of the tests run a list of steps on a pair of handles
 * and compare them after each step; position and size carry over from step to step, so the order
 * of the steps matters.
 */
#include "hostfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "testenv.h"

using namespace kxplat;
namespace fs = std::filesystem;

namespace {

// The handles are locals of the test bodies, so they are closed before TearDown deletes the folder
// under them.
class HostFiles : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer;
    // dir_ then takes a copy of the finished name.
    std::string tmpl_text = kxtest::TempRoot() + "/hostfileXXXXXX";
    char *tmpl = tmpl_text.data();
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The temporary stream is closed at the end of the statement, so all ten bytes are in the file
    // before a test opens it.
    std::ofstream(dir_ + "/f") << "0123456789";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

// Every pair of openers against the sharing rule: the second may open when
// neither one's access is denied by the other's deny mode.
TEST_F(HostFiles, SharingFollowsAccessAgainstDenyModes) {
  // Three kinds of access and four deny modes on each side make 144 pairs.
  struct Mode {
    bool read, write;
  } accesses[] = {{true, false}, {false, true}, {true, true}};
  struct Deny {
    bool read, write;
  } denies[] = {{false, false}, {false, true}, {true, true}, {true, false}};
  for (Mode a1 : accesses)
    for (Deny d1 : denies)
      for (Mode a2 : accesses)
        for (Deny d2 : denies) {
          HostOpenMode m1{a1.read, a1.write, d1.read, d1.write}, m2{a2.read, a2.write, d2.read, d2.write};
          // Declared inside the innermost loop so that both handles close before the next pair; a
          // handle left open would add its own deny mode to the next result.
          std::unique_ptr<HostFile> first, second;
          ASSERT_EQ(HostFile::Open(dir_ + "/f", m1, HostCreate::openExisting, &first), 0);
          // The rule works both ways. A first opener that denies writing keeps out a second that
          // wants to write, and a second that denies reading is refused while the first one reads,
          // although the first came earlier.
          const bool conflict = (a2.read && d1.read) || (a2.write && d1.write) || (a1.read && d2.read) ||
                                (a1.write && d2.write);
          EXPECT_EQ(HostFile::Open(dir_ + "/f", m2, HostCreate::openExisting, &second),
                    conflict ? kHostSharingViolation : 0)
              << a1.read << a1.write << d1.read << d1.write << " / " << a2.read << a2.write << d2.read << d2.write;
          EXPECT_EQ(second == nullptr, conflict);
        }
}

// Transfers at a position leave the current position alone; a write past
// the end grows the file with zero bytes between.
TEST_F(HostFiles, PositionalReadsAndWritesKeepTheCurrentPosition) {
  std::unique_ptr<HostFile> f;
  ASSERT_EQ(HostFile::Open(dir_ + "/f", HostOpenMode{true, true}, HostCreate::openExisting, &f), 0);
  ASSERT_EQ(f->Seek(3), 0);
  std::size_t done = 0;
  // The file has 10 bytes, so writing 2 at 12 leaves bytes 10 and 11 as the gap and makes the size
  // 14.
  ASSERT_EQ(f->WriteAt(12, "ab", 2, &done), 0);
  EXPECT_EQ(done, 2u);
  char buf[20] = {};
  // From 8 only 14 - 8 = 6 bytes remain. A short read is a success, and done tells how much of the
  // buffer counts.
  ASSERT_EQ(f->ReadAt(8, buf, 20, &done), 0);
  EXPECT_EQ(done, 6u);  // the file ends first
  // The expected text holds zero bytes, so its length is given; without it the string would end
  // after "89".
  EXPECT_EQ(std::string(buf, done), std::string("89\0\0ab", 6));
  int64_t at = -1, size = 0;
  ASSERT_EQ(f->Tell(&at), 0);
  EXPECT_EQ(at, 3);
  ASSERT_EQ(f->Size(&size), 0);
  EXPECT_EQ(size, 14);
  EXPECT_EQ(f->ReadAt(-1, buf, 1, &done), EINVAL);
  std::unique_ptr<HostFile> reader;
  // A default mode asks for reading only, so the write is refused by the handle's own access
  // although the file is writable.
  ASSERT_EQ(HostFile::Open(dir_ + "/f", HostOpenMode{}, HostCreate::openExisting, &reader), 0);
  EXPECT_EQ(reader->WriteAt(0, "x", 1, &done), EACCES);
}

// The position a handle keeps for a descriptor it opened, against the one
// the host reports for an adopted descriptor given the same calls; an
// adopted descriptor moved by its owner is followed.
TEST_F(HostFiles, TheKeptPositionAgreesWithTheHostAfterEveryCall) {
  std::unique_ptr<HostFile> kept;
  ASSERT_EQ(HostFile::Open(dir_ + "/f", HostOpenMode{true, true}, HostCreate::openExisting, &kept), 0);
  // The descriptor stays the test's own: it is moved directly further down and closed here after
  // the adopting handle is gone.
  const int raw = ::open((dir_ + "/f").c_str(), O_RDWR);
  ASSERT_GE(raw, 0);
  std::unique_ptr<HostFile> asked = HostFile::Adopt(raw);
  char buf[32];
  std::size_t done = 0;
  struct Step {
    const char *what;
    std::function<int(HostFile &)> run;
  };
  // Both handles work on the same file, so each step has to come out the same when run a second
  // time. The positions go 0, 4, 10, 2, 5, 5, 5, 6, 6, 40: the read past the end stops at 10, and
  // neither positional transfers, cutting the file to 1 byte nor a failed seek moves them.
  const Step steps[] = {
      {"opened", [](HostFile &) { return 0; }},
      {"read 4", [&](HostFile &f) { return f.Read(buf, 4, &done); }},
      {"read past the end", [&](HostFile &f) { return f.Read(buf, 30, &done); }},
      {"seek", [&](HostFile &f) { return f.Seek(2); }},
      {"write", [&](HostFile &f) { return f.Write("abc", 3, &done); }},
      {"positional transfers", [&](HostFile &f) { return f.WriteAt(20, "z", 1, &done) + f.ReadAt(0, buf, 9, &done); }},
      {"cut below the position", [&](HostFile &f) { return f.Truncate(1); }},
      {"write there", [&](HostFile &f) { return f.Write("q", 1, &done); }},
      {"failed seek", [&](HostFile &f) { return f.Seek(-5) == EINVAL ? 0 : 1; }},
      {"seek past the end", [&](HostFile &f) { return f.Seek(40); }},
  };
  for (const Step &step : steps) {
    ASSERT_EQ(step.run(*kept), 0) << step.what;
    ASSERT_EQ(step.run(*asked), 0) << step.what;
    // Different starting values, so that two calls which wrote nothing could not pass as agreeing.
    int64_t a = -1, b = -2;
    ASSERT_EQ(kept->Tell(&a), 0);
    ASSERT_EQ(asked->Tell(&b), 0);
    EXPECT_EQ(a, b) << step.what;
  }
  ASSERT_EQ(::lseek(raw, 7, SEEK_SET), 7);
  int64_t at = -1;
  ASSERT_EQ(asked->Tell(&at), 0);
  EXPECT_EQ(at, 7);
  asked.reset();
  ::close(raw);
}

// A memory file answers every transfer as a file on disk given the same
// calls does: the same counts, results, positions, sizes and bytes.
TEST_F(HostFiles, AMemoryFileAnswersAsAFileOnDisk) {
  // The disk file is a new one, not f, because both sides must start empty.
  std::unique_ptr<HostFile> disk, mem = HostFile::InMemory();
  ASSERT_EQ(HostFile::Open(dir_ + "/d", HostOpenMode{true, true}, HostCreate::createNew, &disk), 0);
  ASSERT_NE(mem, nullptr);
  struct Step {
    const char *what;
    std::function<std::string(HostFile &)> run;
  };
  // Packs an outcome into one text, so a single comparison per step covers the error, the count
  // and the bytes.
  auto answer = [](int err, std::size_t done, const std::string &bytes = "") {
    return std::to_string(err) + "/" + std::to_string(done) + "/" + bytes;
  };
  // Only the first done bytes enter the answer, so whatever a short read leaves in the rest of the
  // buffer is not compared.
  auto read = [&](HostFile &f, std::size_t n) {
    std::string b(n, '?');
    std::size_t done = 0;
    const int err = f.Read(b.data(), n, &done);
    return answer(err, done, b.substr(0, done));
  };
  auto readAt = [&](HostFile &f, int64_t at, std::size_t n) {
    std::string b(n, '?');
    std::size_t done = 0;
    const int err = f.ReadAt(at, b.data(), n, &done);
    return answer(err, done, b.substr(0, done));
  };
  auto where = [](HostFile &f) {
    int64_t at = -1, size = -1;
    return std::to_string(f.Tell(&at)) + ":" + std::to_string(at) + "/" + std::to_string(f.Size(&size)) + ":" +
           std::to_string(size);
  };
  // Five bytes and then "xy" at 9 make 11, so a read of 20 from 3 gets 8: "lo", four zeros, "xy".
  // Writing at 40 makes 41 bytes; cutting to 4 and growing to 6 leaves "hell" and two zeros, so
  // bytes that were cut off must not come back.
  const Step steps[] = {
      {"write", [&](HostFile &f) { std::size_t d = 0; return answer(f.Write("hello", 5, &d), d); }},
      {"position after it", where},
      {"read at the end", [&](HostFile &f) { return read(f, 4); }},
      {"write past the end", [&](HostFile &f) { std::size_t d = 0; return answer(f.WriteAt(9, "xy", 2, &d), d); }},
      {"the gap reads as zeros", [&](HostFile &f) { return readAt(f, 3, 20); }},
      {"seek and read", [&](HostFile &f) { return std::to_string(f.Seek(1)) + read(f, 3); }},
      {"seek past the end", [&](HostFile &f) { return std::to_string(f.Seek(40)) + read(f, 3) + where(f); }},
      {"write there", [&](HostFile &f) { std::size_t d = 0; return answer(f.Write("z", 1, &d), d) + where(f); }},
      {"cut shorter", [&](HostFile &f) { return std::to_string(f.Truncate(4)) + where(f) + readAt(f, 0, 9); }},
      {"grow by cutting", [&](HostFile &f) { return std::to_string(f.Truncate(6)) + readAt(f, 0, 9); }},
      {"bad positions", [&](HostFile &f) { return readAt(f, -1, 1) + std::to_string(f.Truncate(-1)); }},
      {"flush", [&](HostFile &f) { return std::to_string(f.Flush()); }},
  };
  for (const Step &step : steps) EXPECT_EQ(step.run(*mem), step.run(*disk)) << step.what;
  // Its own limits: at most 2^31 - 1 bytes, and locks that only keep this
  // handle's rules.
  std::size_t done = 0;
  EXPECT_EQ(mem->WriteAt(int64_t(1) << 31, "a", 1, &done), ENOSPC);
  EXPECT_EQ(mem->Truncate(int64_t(1) << 31), ENOSPC);
  EXPECT_EQ(mem->LockRange(0, 4), 0);
  // Byte 2 lies inside the locked range 0 to 3, and the same handle is refused its own overlap.
  // Unlocking needs the exact range that was locked, so 3 of the 4 bytes will not do.
  EXPECT_EQ(mem->LockRange(2, 1), kHostLockViolation);
  EXPECT_EQ(mem->UnlockRange(0, 3), kHostNotLocked);
  EXPECT_EQ(mem->UnlockRange(0, 4), 0);
  // Each starting value would fail its check below, which shows that Times fills in all three.
  int64_t secs = 0;
  int32_t nsecs = -1;
  bool readOnly = true;
  ASSERT_EQ(mem->Times(&secs, &nsecs, &readOnly), 0);
  EXPECT_GT(secs, 1700000000);
  EXPECT_TRUE(nsecs >= 0 && nsecs < 1000000000);
  EXPECT_FALSE(readOnly);
}

TEST_F(HostFiles, CreateModesAndTheReadOnlyAttribute) {
  std::unique_ptr<HostFile> f;
  HostOpenMode rw{true, true, false, false};
  EXPECT_EQ(HostFile::Open(dir_ + "/f", rw, HostCreate::createNew, &f), EEXIST);
  EXPECT_EQ(HostFile::Open(dir_ + "/new", rw, HostCreate::openExisting, &f), ENOENT);
  EXPECT_EQ(HostFile::Open(dir_, rw, HostCreate::openExisting, &f), EACCES);  // a folder
  // The mark stops opening for writing, truncating even with read-only access, and removing, while
  // plain reading still works.
  ASSERT_EQ(SetHostReadOnly(dir_ + "/f", true), 0);
  HostStat st;
  ASSERT_EQ(StatHost(dir_ + "/f", &st), 0);
  EXPECT_TRUE(st.readOnly);
  EXPECT_EQ(HostFile::Open(dir_ + "/f", rw, HostCreate::openExisting, &f), EACCES);
  EXPECT_EQ(HostFile::Open(dir_ + "/f", HostOpenMode{}, HostCreate::truncateExisting, &f), EACCES);
  EXPECT_EQ(RemoveHost(dir_ + "/f"), EACCES);
  EXPECT_EQ(HostFile::Open(dir_ + "/f", HostOpenMode{}, HostCreate::openExisting, &f), 0);
  // The mark has to be cleared first, since removal was refused while it was set. The handle from
  // the open above is still held here.
  ASSERT_EQ(SetHostReadOnly(dir_ + "/f", false), 0);
  EXPECT_EQ(RemoveHost(dir_ + "/f"), 0);  // removable while open, as the host allows
  // A missing path is not an error for StatHost; it answers 0 and reports the absence in exists.
  EXPECT_EQ(StatHost(dir_ + "/f", &st), 0);
  EXPECT_FALSE(st.exists);
}

TEST_F(HostFiles, RangeLocksOfOneHandleFollowThePlatformRules) {
  std::unique_ptr<HostFile> f;
  ASSERT_EQ(HostFile::Open(dir_ + "/f", HostOpenMode{}, HostCreate::openExisting, &f), 0);
  // A read-only handle still locks exclusively where the file is writable.
  std::unique_ptr<HostFile> g;
  // Both handles belong to one process, so the conflicts below have to be told apart by handle,
  // not by process.
  ASSERT_EQ(HostFile::Open(dir_ + "/f", HostOpenMode{}, HostCreate::openExisting, &g), 0);
  EXPECT_EQ(f->LockRange(0, 4), 0);
  EXPECT_EQ(g->LockRange(2, 1), kHostLockViolation);
  EXPECT_EQ(f->LockRange(100, 0), 0);  // an empty range locks nothing
  EXPECT_EQ(g->LockRange(100, 1), 0);
  EXPECT_EQ(f->UnlockRange(100, 0), 0);
  // A part of a locked range cannot be released, and the refused try leaves the lock whole, as the
  // next unlock shows.
  EXPECT_EQ(f->UnlockRange(0, 3), kHostNotLocked);
  EXPECT_EQ(f->UnlockRange(0, 4), 0);
  EXPECT_EQ(f->UnlockRange(0, 4), kHostNotLocked);
  EXPECT_EQ(g->LockRange(0, 4), 0);
  EXPECT_EQ(f->LockRange(-1, 4), EINVAL);
}

TEST_F(HostFiles, MoveCopyAndFolders) {
  EXPECT_EQ(MakeHostFolder(dir_ + "/d"), 0);
  EXPECT_EQ(MakeHostFolder(dir_ + "/d"), EEXIST);
  EXPECT_EQ(CopyHostFile(dir_ + "/f", dir_ + "/d/c"), 0);
  EXPECT_EQ(CopyHostFile(dir_ + "/f", dir_ + "/d/c"), EEXIST);
  // A folder is refused as a copy source, and no target may be left behind by the attempt.
  EXPECT_EQ(CopyHostFile(dir_ + "/d", dir_ + "/x"), EACCES);
  EXPECT_FALSE(fs::exists(dir_ + "/x"));
  EXPECT_EQ(MoveHost(dir_ + "/d/c", dir_ + "/f"), EEXIST);
  EXPECT_EQ(MoveHost(dir_ + "/d/c", dir_ + "/m"), 0);
  // The folder is empty by now, since its only file was moved out to m.
  EXPECT_EQ(RemoveHost(dir_ + "/d"), 0);
  std::vector<std::string> names;
  ASSERT_EQ(ListHostFolder(dir_, &names), 0);
  // The host lists a folder in no fixed order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f", "m"}));
  EXPECT_EQ(ListHostFolder(dir_ + "/none", &names), ENOENT);
  // To another file system where there is one: copied, then removed.
  const std::string other = "/dev/shm";
  if (fs::is_directory(other)) {
    // The process id keeps test runs at the same time from meeting on one name. The target lies
    // outside dir_, so the test removes it itself.
    const std::string target = other + "/hostfile_move_" + std::to_string(getpid());
    EXPECT_EQ(MoveHost(dir_ + "/m", target), 0);
    EXPECT_FALSE(fs::exists(dir_ + "/m"));
    EXPECT_EQ(fs::file_size(target), 10u);
    fs::remove(target);
  }
}

}  // namespace

// The file routines on real files in a temporary folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../exec/exectest.h"
#include "../vi/archivefixture.h"
#include "databuild.h"
#include "kxarrays.h"
#include "kxdata.h"
#include "kxexec.h"
#include "kxfileio.h"
#include "kxinstrrec.h"
#include "mgstring.h"
#include "rtroutines.h"

using archivetest::Library;
using archivetest::OwnedPath;
using datatest::NewStr;
using datatest::StrOf;

namespace {

// Registered before main runs, so the resource environment is ready for the tests here; googletest
// deletes it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new rsctest::ResourceEnv);

class FileIO : public Library {
 protected:
  // Runs the clean-up that belongs to no VI before the base class's own tear-down, so refnums a
  // test left open are closed while the fixture still stands.
  void TearDown() override {
    RTRunCleanupProcs(nullptr);
    Library::TearDown();
  }
  // Binary mode keeps CR and LF as given. The stream is a temporary that closes at the end of the
  // statement, so the bytes are in the file before the next call opens it.
  void Put(const std::string &rel, const std::string &bytes) {
    std::ofstream(dir_ / rel, std::ios::binary | std::ios::trunc) << bytes;
  }
  // A file that cannot be opened reads as an empty string, so a caller that must tell a missing
  // file from an empty one has to check more than this.
  std::string Get(const std::string &rel) {
    std::ifstream f(dir_ / rel, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  LVRefNum Open(const std::string &rel, int32 mode = openReadWrite) {
    OwnedPath p(Engine(rel));
    LVRefNum r = 0;
    // EXPECT is used because ASSERT cannot return from a function with a value. After a failed
    // open the test goes on with whatever r holds.
    EXPECT_EQ(RTFPOpen(p, mode, denyNeither, nullptr, nullptr, &r, 0), mgNoErr);
    return r;
  }
  // An untyped read: count bytes (or one line), the result and the text.
  MgErr Read(LVRefNum r, int32 count, bool line, std::string *text, int32 mode = 2, int32 offset = 0) {
    LStrHandle s = nullptr;
    int32 pos = 0;
    const datatest::Bytes i32 = datatest::Num(kTDI32), str = datatest::Str();
    // Mode 2 with offset 0 begins at the current mark, so successive calls read on through the
    // file. The result goes into a string handle that starts null and is released once its text is
    // copied out.
    MgErr err = FPRead(r, nullptr, mode, offset, nullptr, 0, &count, line, &pos, &s, str.data(), i32.data(), 0);
    *text = StrOf(s);
    if (s) DSDisposeHandle(reinterpret_cast<UHandle>(s));
    return err;
  }
};

TEST_F(FileIO, UntypedReadsOfCounts) {
  Put("f.txt", "abcdefgh");
  LVRefNum r = Open("f.txt");
  // The rows share one refnum and depend on their order. Counts 0 and -1 leave the mark at 0, 3
  // takes "abc", 2 takes "de", and 10 finds just "fgh" and reports fEOF along with those bytes.
  // The last read starts at the end and gets nothing.
  const struct { int32 count; MgErr err; const char *text; } cases[] = {
      {0, mgNoErr, ""}, {-1, mgArgErr, ""}, {3, mgNoErr, "abc"}, {2, mgNoErr, "de"}, {10, fEOF, "fgh"}, {1, fEOF, ""},
  };
  for (const auto &c : cases) {
    std::string t;
    EXPECT_EQ(Read(r, c.count, false, &t), c.err) << c.count;
    EXPECT_EQ(t, c.text) << c.count;
  }
  EXPECT_EQ(RTFPClose(r), mgNoErr);
  std::string t;
  EXPECT_EQ(Read(r, 1, false, &t), mgArgErr) << "a closed refnum";
}

TEST_F(FileIO, LineReadsAcrossChunks) {
  const std::string k1023(1023, 'x');
  // The sizes sit around a chunk of 1024 bytes. With 1023 letters the CR is byte 1024, and whether
  // an LF belongs to it shows only in the next read: if there is one, it joins the line, and if
  // the file ends there, the line comes back whole but with fEOF. The same CR at the end of 10
  // bytes gives no error.
  const struct { const char *what; std::string file; std::vector<std::pair<std::string, MgErr>> lines; } cases[] = {
      {"LF lines", "ab\ncd", {{"ab\n", mgNoErr}, {"cd", fEOF}}},
      {"CR LF lines", "ab\r\ncd\r\n", {{"ab\r\n", mgNoErr}, {"cd\r\n", mgNoErr}, {"", fEOF}}},
      {"only CR last of 10", std::string(9, 'a') + "\r", {{std::string(9, 'a') + "\r", mgNoErr}}},
      {"only CR last of 1024", k1023 + "\r", {{k1023 + "\r", fEOF}}},
      {"CR LF across the chunk", k1023 + "\r\nz", {{k1023 + "\r\n", mgNoErr}, {"z", fEOF}}},
      {"no line end in 3000", std::string(3000, 'q'), {{std::string(3000, 'q'), fEOF}}},
  };
  for (const auto &c : cases) {
    Put("l.txt", c.file);
    LVRefNum r = Open("l.txt");
    for (const auto &[want, err] : c.lines) {
      std::string t;
      // Count 0 sets no limit in a line read, as the 3000-byte row shows, while in a plain read it
      // asks for nothing.
      EXPECT_EQ(Read(r, 0, true, &t), err) << c.what;
      EXPECT_EQ(t, want) << c.what;
    }
    RTFPClose(r);
  }
  // A limit ends a line without its end.
  Put("l.txt", "abcdef\n");
  LVRefNum r = Open("l.txt");
  std::string t;
  // The limit of 4 is reached before the LF, so the line stops at "abcd" without an error.
  EXPECT_EQ(Read(r, 4, true, &t), mgNoErr);
  EXPECT_EQ(t, "abcd");
  RTFPClose(r);
}

TEST_F(FileIO, WritesSeeksAndEndOfFile) {
  OwnedPath p(Engine("w.txt"));
  LVRefNum r = 0;
  ASSERT_EQ(RTFPNewFile(p, denyNeither, nullptr, nullptr, nullptr, 0, &r, 0), mgNoErr);
  // The last argument decides what happens when the path exists: 0 refuses with fDupPath, 1 goes
  // ahead.
  EXPECT_EQ(RTFPNewFile(p, denyNeither, nullptr, nullptr, nullptr, 0, &r, 0), fDupPath);
  ASSERT_EQ(RTFPNewFile(p, denyNeither, nullptr, nullptr, nullptr, 0, &r, 1), mgNoErr);
  const datatest::Bytes str = datatest::Str(), i32 = datatest::Num(kTDI32);
  LStrHandle s = NewStr("a\nb");
  int32 pos = 0;
  // Plain text as it is; with conversion every break becomes CR LF; with
  // bit 2 the length word stays.
  EXPECT_EQ(FPWrite(r, nullptr, 0, 0, str.data(), &s, &pos, 0), mgNoErr);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(FPWrite(r, nullptr, 2, 0, str.data(), &s, &pos, kFPWriteConvertEOL), mgNoErr);
  EXPECT_EQ(FPWrite(r, nullptr, 2, 0, str.data(), &s, &pos, kFPWriteKeepSizes), mgNoErr);
  int32 v = 0x01020304;
  EXPECT_EQ(FPWrite(r, nullptr, 2, 0, i32.data(), &v, &pos, 0), mgNoErr);
  // The four writes follow on from each other: 3 plain bytes, 4 with the break as CR LF, a 4-byte
  // length and 3 bytes, then the int32 with its high byte first, 18 in all. The length is passed
  // because the text holds zero bytes.
  EXPECT_EQ(Get("w.txt"), std::string("a\nba\r\nb\0\0\0\3a\nb\1\2\3\4", 18));
  EXPECT_EQ(FPWrite(r, nullptr, 3, 0, i32.data(), &v, &pos, 0), mgArgErr);
  // Seek and end of file in the three modes.
  EXPECT_EQ(FPSeek(r, nullptr, nullptr, 0, 2, &pos), mgNoErr);
  EXPECT_EQ(pos, 2);
  // Mode 0 counts from the start, 1 from the end and 2 from the mark: 2 + 3 = 5 here, and 18 - 4 =
  // 14 in the next seek. That 14 is still the mark when FPEOF is called below.
  EXPECT_EQ(FPSeek(r, nullptr, nullptr, 2, 3, &pos), mgNoErr);
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(FPSeek(r, nullptr, nullptr, 1, -4, &pos), mgNoErr);
  EXPECT_EQ(pos, 14);
  int32 end = 0;
  // Offset 0 from the end leaves the size at 18, so this call just reports it. The later calls
  // change the file: it grows to 100, then is cut at mark 14 - 9 = 5.
  EXPECT_EQ(FPEOF(r, nullptr, 0, 1, 0, &end), mgNoErr);
  EXPECT_EQ(end, 18);
  EXPECT_EQ(FPEOF(r, nullptr, 0, 0, 100, &end), mgNoErr);
  EXPECT_EQ(end, 100);
  EXPECT_EQ(fs::file_size(dir_ / "w.txt"), 100u);
  EXPECT_EQ(FPEOF(r, nullptr, 0, 2, -9, &end), mgNoErr);
  EXPECT_EQ(end, 5);
  EXPECT_EQ(fs::file_size(dir_ / "w.txt"), 5u);
  EXPECT_EQ(FPLockRange(r, 0, 0, -1, 1), mgArgErr);
  EXPECT_EQ(FPLockRange(r, 0, 0, 2, 1), mgNoErr);
  // Releases the same range that was locked, with the last argument 0 in place of 1.
  EXPECT_EQ(FPLockRange(r, 0, 0, 2, 0), mgNoErr);
  EXPECT_EQ(FPFlush(r), mgNoErr);
  // Reading back with end-of-line conversion.
  EXPECT_EQ(FPSeek(r, nullptr, nullptr, 0, 0, &pos), mgNoErr);
  LStrHandle back = nullptr;
  int32 count = 5;
  // The file now ends after its fifth byte, between the CR and the LF written earlier. The bytes
  // are "a\nba\r", and conversion turns the lone CR into LF.
  EXPECT_EQ(FPRead(r, nullptr, 0, 0, nullptr, 1, &count, 0, &pos, &back, str.data(), i32.data(), 0), mgNoErr);
  EXPECT_EQ(StrOf(back), "a\nba\n");
  DSDisposeHandle(reinterpret_cast<UHandle>(back));
  DSDisposeHandle(reinterpret_cast<UHandle>(s));
  RTFPClose(r);
}

TEST_F(FileIO, TypedReadsWithCounts) {
  // Six big-endian int16 values; then a string read as flattened strings.
  Put("t.bin", std::string("\0\1\0\2\0\3\0\4\0\5\0\6", 12));
  LVRefNum r = Open("t.bin");
  const datatest::Bytes i16 = datatest::Num(kTDI16), i32 = datatest::Num(kTDI32);
  // A size of -1 marks a dimension as variable, so the read can set it from the counts.
  const datatest::Bytes arr1 = datatest::Arr({-1}, i16), arr2 = datatest::Arr({-1, -1}, i16);
  const datatest::Bytes count2 = datatest::Clu({i32, i32});
  // The dims column can differ from the counts when the file runs out. In the last row 4 rows of 2
  // would need eight values; the six there fill 3 rows, so the first dimension becomes 3 and the
  // result is fEOF.
  const struct { const char *what; const datatest::Bytes *arr; const datatest::Bytes *countTD; std::vector<int32> counts;
                 MgErr err; std::vector<int32> dims; std::vector<int16> values; } cases[] = {
      {"four of six", &arr1, &i32, {4}, mgNoErr, {4}, {1, 2, 3, 4}},
      {"all the rest", &arr1, &i32, {-1}, mgNoErr, {6}, {1, 2, 3, 4, 5, 6}},
      {"more than there are", &arr1, &i32, {9}, fEOF, {6}, {1, 2, 3, 4, 5, 6}},
      {"two by three", &arr2, &count2, {2, 3}, mgNoErr, {2, 3}, {1, 2, 3, 4, 5, 6}},
      {"rows that fit", &arr2, &count2, {4, 2}, fEOF, {3, 2}, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto &c : cases) {
    UHandle h = nullptr;
    int32 pos = 0;
    // Mode 0 with offset 0 goes back to the start for each row, so unlike the untyped cases these
    // do not depend on their order.
    EXPECT_EQ(FPRead(r, nullptr, 0, 0, i16.data(), 0, c.counts.data(), 0, &pos, &h, c.arr->data(),
                     c.countTD->data(), 0),
              c.err)
        << c.what;
    ASSERT_NE(h, nullptr) << c.what;
    std::vector<int32> dims(ArrDims(h), ArrDims(h) + c.dims.size());
    EXPECT_EQ(dims, c.dims) << c.what;
    std::vector<int16> values(c.values.size());
    // The values start after the sizes, moved up to the alignment of int16. They compare as plain
    // int16 because the read has turned them from the file's big-endian order.
    std::memcpy(values.data(), *h + AlignDatum(i16.data(), 4 * int32(c.dims.size())), 2 * values.size());
    EXPECT_EQ(values, c.values) << c.what;
    DSDisposeHandle(h);
  }
  RTFPClose(r);
  // Strings of varying size, read one after another until the end.
  Put("s.bin", std::string("\0\0\0\2ab\0\0\0\1c\0\0", 13));
  r = Open("s.bin");
  const datatest::Bytes str = datatest::Str(), arrS = datatest::Arr({-1}, str);
  UHandle h = nullptr;
  int32 all = -1, pos = 0;
  // The 13 bytes hold "ab" in 4 + 2 bytes, "c" in 4 + 1, and two bytes of a length that is cut
  // short. The two whole strings are kept, the remainder makes no element, and the result is fEOF.
  EXPECT_EQ(FPRead(r, nullptr, 0, 0, str.data(), 0, &all, 0, &pos, &h, arrS.data(), i32.data(), 0), fEOF);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ArrDims(h)[0], 2);
  LStrHandle *e = reinterpret_cast<LStrHandle *>(*h + 4);
  EXPECT_EQ(StrOf(e[0]), "ab");
  EXPECT_EQ(StrOf(e[1]), "c");
  // The variable h is itself the datum of type array, so the range from &h to &h + 1 releases the
  // strings and the array handle together.
  DeflateData(arrS.data(), &h, &h + 1);
  RTFPClose(r);
}

TEST_F(FileIO, DatalogsThroughTheFileRoutines) {
  // A refnum type of kind 1 around a string record type makes a datalog.
  const datatest::Bytes str = datatest::Str(), refTD = datatest::Refnum(kRefDatalog, str), i32 = datatest::Num(kTDI32);
  const datatest::Bytes arrS = datatest::Arr({-1}, str);
  // The same descriptor is needed in two forms: a handle for RTFPNewFile, and a plain pointer for
  // the reads and writes, taken from refTD or as *block.
  UHandle block = datatest::HandleOf(refTD);
  OwnedPath p(Engine("d.log"));
  LVRefNum r = 0;
  ASSERT_EQ(RTFPNewFile(p, denyNeither, nullptr, nullptr, block, 0, &r, 0), mgNoErr);
  int32 pos = 0;
  for (const char *t : {"one", "two", "three"}) {
    LStrHandle s = NewStr(t);
    // The writes pass mode 0 and offset 0, yet the records follow one another, and pos ends at 3
    // because it counts records and not bytes.
    EXPECT_EQ(FPWrite(r, refTD.data(), 0, 0, str.data(), &s, &pos, 0), mgNoErr);
    DSDisposeHandle(reinterpret_cast<UHandle>(s));
  }
  EXPECT_EQ(pos, 3);
  int32 end = 0;
  EXPECT_EQ(FPEOF(r, *block, 0, 0, 0, &end), mgNoErr);
  EXPECT_EQ(end, 3);
  // A count-shaped read from record 1: the array holds what is left.
  UHandle h = nullptr;
  int32 count = 5;
  // Five records are asked for from record 1 on. Only "two" and "three" are left, so the array has
  // 2 elements and the position stops at 3.
  EXPECT_EQ(FPRead(r, refTD.data(), 0, 1, nullptr, 0, &count, 0, &pos, &h, arrS.data(), i32.data(), 0), fEOF);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ArrDims(h)[0], 2);
  EXPECT_EQ(StrOf(reinterpret_cast<LStrHandle *>(*h + 4)[1]), "three");
  EXPECT_EQ(pos, 3);
  DeflateData(arrS.data(), &h, &h + 1);
  // Seeking past the end stops at N with 4.
  const int32 place = 0;
  // Record 7 does not exist, so the mark goes to the end, 3, and not to an invalid place.
  EXPECT_EQ(FPSeek(r, &place, *block, 0, 7, &pos), fEOF);
  EXPECT_EQ(pos, 3);
  RTFPClose(r);
  // Opened with another record type: 71, no refnum.
  const datatest::Bytes other = datatest::Refnum(kRefDatalog, i32);
  EXPECT_EQ(RTFPOpen(p, openReadOnly, denyNeither, &place, other.data(), &r, 0), kDatalogWrongType);
  EXPECT_EQ(r, 0);
  DSDisposeHandle(block);
}

TEST_F(FileIO, RefnumClosedByItsVIsCleanUp) {
  // The refnum belongs to the top-level data space whose code runs on this
  // thread: the user-interface context runs an active VI's go element.
  exectest::EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  exectest::TestDS running;
  // The record starts cleared and then gets the active state, which makes the data space that
  // points to it pass as a running VI.
  UHandle vi = AZNewHClr(sizeof(InstrRec));
  reinterpret_cast<InstrRec *>(*vi)->execState = viActive;
  running.ds()->vi = vi;
  // Sets the running element just for the open, so the refnum is put down to this VI. It is
  // cleared again so that later calls are not taken for the VI's own.
  auto openRunning = [&](const char *rel) {
    ExecContextAt(0)->current = running.go();
    const LVRefNum r = Open(rel);
    ExecContextAt(0)->current = nullptr;
    return r;
  };
  Put("c.txt", "abc");
  LVRefNum r = openRunning("c.txt");
  EXPECT_TRUE(FPIsARefnum(r, kRefByteStream, 0));
  RTRunCleanupProcs(nullptr);
  EXPECT_TRUE(FPIsARefnum(r, kRefByteStream, 0)) << "another VI's clean-up leaves it";
  // The clean-up for the owning data space closes the refnum, so it is no longer valid for a read
  // or a flush.
  RTRunCleanupProcs(running.ds());
  EXPECT_FALSE(FPIsARefnum(r, kRefByteStream, 0));
  std::string t;
  EXPECT_EQ(Read(r, 1, false, &t), mgArgErr);
  EXPECT_EQ(FPFlush(r), mgArgErr);
  // A closed refnum is no longer a clean-up item.
  r = openRunning("c.txt");
  EXPECT_EQ(RTFPClose(r), mgNoErr);
  // The refnum was closed by hand, so this clean-up must not try to close it a second time.
  RTRunCleanupProcs(running.ds());
  // Released after the last clean-up that is given running.ds(), because its vi field points to
  // this handle.
  AZDisposeHandle(vi);
}

TEST_F(FileIO, RefnumKindsAndExternalCalls) {
  Put("e.txt", "x");
  OwnedPath p(Engine("e.txt"));
  FileDesc fd = nullptr;
  ASSERT_EQ(FMOpen(&fd, p, openReadOnly, denyNeither), mgNoErr);
  LVRefNum r = 0;
  // The refnum is wrapped round a descriptor the test opened itself. Disposing of the refnum
  // leaves that descriptor open, which is why FMClose further down still succeeds.
  ASSERT_EQ(FNewRefNum(p, fd, &r), mgNoErr);
  EXPECT_TRUE(FIsARefNum(r));
  FileDesc back = nullptr;
  EXPECT_EQ(FRefNumToFD(r, &back), mgNoErr);
  EXPECT_EQ(back, fd);
  // The path must exist beforehand, since FRefNumToPath fills it in place. With a dead refnum the
  // same path is turned into one that is not a path, and the descriptor form sets its result to
  // null.
  Path q = FEmptyPath(nullptr);
  EXPECT_EQ(FRefNumToPath(r, q), mgNoErr);
  EXPECT_EQ(FPathCmp(q, p), 0);
  EXPECT_EQ(FDisposeRefNum(r), mgNoErr);
  EXPECT_FALSE(FIsARefNum(r));
  EXPECT_EQ(FRefNumToFD(r, &back), mgArgErr);
  EXPECT_EQ(back, nullptr);
  EXPECT_EQ(FRefNumToPath(r, q), mgArgErr);
  EXPECT_FALSE(FIsAPath(q));
  FDisposePath(q);
  EXPECT_EQ(FMClose(fd), mgNoErr) << "the file stayed open";
  // The answer depends on the kind: 7 passes as kind 3 but not as kind 5. The last row uses the
  // refnum disposed of above.
  const struct { int32 kind, subkind; uInt32 refnum; bool valid; } cases[] = {
      {0, 0, 1, false}, {3, 0, 7, true}, {4, 0, 0, false}, {5, 0, 7, false}, {2, 0, uInt32(r), false},
  };
  for (const auto &c : cases) EXPECT_EQ(FPIsARefnum(c.refnum, c.kind, c.subkind), c.valid) << c.kind;
}

TEST_F(FileIO, MovesAndCopiesAsTables) {
  auto mk = [&](const std::string &rel) { fs::create_directories(dir_ / rel); };
  struct Case {
    const char *what;
    bool copy;
    const char *from, *to;
    MgErr err;
    // The cases run in order on one folder tree. The first moves a.txt into box, where the next
    // three expect it, and the last one moves the tree that the case before it copied.
    const char *final;
  } cases[] = {
      {"file onto a folder", false, "a.txt", "box", mgNoErr, "box/a.txt"},
      {"same name onto it again", true, "b/a.txt", "box", fDupPath, nullptr},
      {"file onto itself", false, "box/a.txt", "box/a.txt", fDupPath, nullptr},
      {"file into its own folder", true, "box/a.txt", "box", fDupPath, nullptr},
      {"folder into its subfolder", false, "tree", "tree/sub", mgArgErr, nullptr},
      {"folder onto itself", false, "tree", "tree", mgArgErr, nullptr},
      {"copy of a folder into its subtree", true, "tree", "tree/sub/deeper", mgArgErr, nullptr},
      {"copy of a folder onto itself", true, "tree", "tree", mgArgErr, nullptr},
      {"missing source", false, "nothing", "box", fNotFound, nullptr},
      {"parent of the target missing", true, "tree", "none/x", fNotFound, nullptr},
      {"copy of a tree", true, "tree", "copy", mgNoErr, "copy/sub/f.txt"},
      {"move of a tree", false, "copy", "moved", mgNoErr, "moved/sub/f.txt"},
  };
  Put("a.txt", "A");
  mk("box");
  mk("b");
  Put("b/a.txt", "B");
  mk("tree/sub");
  Put("tree/sub/f.txt", "F");
  for (const Case &c : cases) {
    OwnedPath from(Engine(c.from)), to(Engine(c.to));
    // The routines make the path even on failure, when it is not a valid path, so it is released
    // after each case.
    Path final = nullptr;
    EXPECT_EQ((c.copy ? FPCopy : FPMove)(from, to, &final), c.err) << c.what;
    ASSERT_NE(final, nullptr);
    EXPECT_EQ(FIsAPath(final), c.err == mgNoErr) << c.what;
    if (c.final) {
      // The files hold one byte each and Get gives an empty string for a missing file, so size 1
      // shows that the content arrived.
      EXPECT_EQ(Get(c.final).size(), 1u) << c.what;
    }
    FDisposePath(final);
  }
  // The move took its source away, the copy left its own, and the refused copy into the subtree
  // created nothing.
  EXPECT_FALSE(fs::exists(dir_ / "copy"));
  EXPECT_TRUE(fs::exists(dir_ / "tree/sub/f.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "tree/sub/deeper"));
}

TEST_F(FileIO, DeleteAndNewFolder) {
  OwnedPath d(Engine("d")), f(Engine("d/f.txt"));
  EXPECT_EQ(FPNewFolder(d, nullptr, nullptr), mgNoErr);
  EXPECT_EQ(FPNewFolder(d, nullptr, nullptr), fDupPath);
  Put("d/f.txt", "x");
  // The folder still holds f.txt, so the delete fails and must leave that file alone. Once the
  // file is gone the same call succeeds, and a further one reports fNotFound.
  EXPECT_EQ(FPDelete(d), fIOErr) << "a folder that is not empty";
  EXPECT_TRUE(fs::exists(dir_ / "d/f.txt"));
  EXPECT_EQ(FPDelete(f), mgNoErr);
  EXPECT_EQ(FPDelete(d), mgNoErr);
  EXPECT_FALSE(fs::exists(dir_ / "d"));
  EXPECT_EQ(FPDelete(d), fNotFound);
}

TEST_F(FileIO, ListingFoldersAndLibraries) {
  fs::create_directories(dir_ / "dir/Sub");
  Put("dir/b.txt", "");
  Put("dir/A.TXT", "");
  Put("dir/c.log", "");
  // A null handle gives an empty list, so it can be used on results that were never filled.
  auto names = [](UHandle h) {
    std::vector<std::string> out;
    for (int32 i = 0; h && i < ArrDims(h)[0]; ++i) out.push_back(StrOf(reinterpret_cast<LStrHandle *>(*h + 4)[i]));
    return out;
  };
  // A datalog of strings among the files.
  {
    const datatest::Bytes str = datatest::Str();
    UHandle t = datatest::HandleOf(str);
    OwnedPath lp(Engine("dir/real.log"));
    LVRefNum r = 0;
    ASSERT_EQ(CreateDatalogFile(lp, 0666, t, 0, &r, 0), mgNoErr);
    // Closed before the listing, so that real.log is an ordinary file on disk by then.
    FPCloseRefnum(r);
    DSDisposeHandle(t);
  }
  OwnedPath dir(Engine("dir"));
  // Both handles are reused by the listings that follow: each call replaces the contents, and they
  // are released once at the end.
  UHandle files = nullptr, folders = nullptr;
  ASSERT_EQ(FPListFolder(dir, nullptr, nullptr, nullptr, &files, &folders), mgNoErr);
  EXPECT_EQ(names(files), (std::vector<std::string>{"A.TXT", "b.txt", "c.log", "real.log"}));
  EXPECT_EQ(names(folders), std::vector<std::string>{"Sub"});
  LStrHandle pat = NewStr("*.log");
  const datatest::Bytes refTD = datatest::Refnum(kRefDatalog, datatest::Str());
  const int32 place = 0;
  // The pattern applies to folders as well, so Sub drops out of the second list.
  ASSERT_EQ(FPListFolder(dir, pat, nullptr, nullptr, &files, &folders), mgNoErr);
  EXPECT_EQ(names(files), (std::vector<std::string>{"c.log", "real.log"}));
  EXPECT_TRUE(names(folders).empty());
  // With a record type the pattern alone is not enough: c.log matches "*.log" but is an empty
  // file, so just the datalog of strings is listed.
  ASSERT_EQ(FPListFolder(dir, pat, &place, refTD.data(), &files, &folders), mgNoErr);
  EXPECT_EQ(names(files), std::vector<std::string>{"real.log"});
  // A VI library lists its members as files.
  Create("lib.kxa");
  MakeMember("m1.vi", archivetest::kKXIN, 0, 10);
  MakeMember("m2.vi", archivetest::kKXIN, 0, 10);
  // Added in reverse order, so that the listing below shows the names sorted and not in the order
  // of adding.
  ASSERT_EQ(AddTo("lib.kxa", "m2.vi", "m2.vi", archivetest::kKXIN, 0), 0);
  ASSERT_EQ(AddTo("lib.kxa", "m1.vi", "m1.vi", archivetest::kKXIN, 0), 0);
  OwnedPath lib(Engine("lib.kxa"));
  ASSERT_EQ(FPListFolder(lib, nullptr, nullptr, nullptr, &files, &folders), mgNoErr);
  EXPECT_EQ(names(files), (std::vector<std::string>{"m1.vi", "m2.vi"}));
  EXPECT_TRUE(names(folders).empty());
  OwnedPath missing(Engine("missing"));
  // The old names must not survive a failed call: the list is emptied along with the error.
  EXPECT_EQ(FPListFolder(missing, nullptr, nullptr, nullptr, &files, &folders), fNotFound);
  EXPECT_TRUE(names(files).empty());
  const datatest::Bytes arrS = datatest::Arr({-1}, datatest::Str());
  DeflateData(arrS.data(), &files, &files + 1);
  DeflateData(arrS.data(), &folders, &folders + 1);
  DSDisposeHandle(reinterpret_cast<UHandle>(pat));
}

TEST_F(FileIO, PathRoutines) {
  auto arr = [](std::vector<std::string> parts) {
    UHandle h = nullptr;
    int32 n = int32(parts.size());
    // The resize writes the count and leaves the new slots null, so the loop can store the strings
    // without freeing anything.
    ArrayResizeTo(datatest::Str().data(), 1, &h, &n);
    for (int32 i = 0; i < n; ++i) reinterpret_cast<LStrHandle *>(*h + 4)[i] = NewStr(parts[i]);
    return h;
  };
  auto text = [](Path p) {
    LStrHandle s = nullptr;
    FPathToAZString(p, &s);
    std::string t = s ? std::string(reinterpret_cast<char *>((*s)->str), (*s)->cnt) : "";
    // This string comes from the AZ side of the memory manager and goes back there, unlike the DS
    // strings elsewhere in the file.
    if (s) AZDisposeHandle(reinterpret_cast<UHandle>(s));
    return t;
  };
  const datatest::Bytes arrS = datatest::Arr({-1}, datatest::Str());
  const struct { std::vector<std::string> parts; bool relative; MgErr err; const char *path; } cases[] = {
      {{"C", "a", "b"}, false, mgNoErr, "C:\\a\\b"},
      {{"C", "a", "", "b"}, false, mgNoErr, "C:\\b"},
      {{"", "x"}, false, mgArgErr, nullptr},
      {{"a", "b"}, true, mgNoErr, "a\\b"},
  };
  for (const auto &c : cases) {
    UHandle h = arr(c.parts);
    Path p = nullptr;
    EXPECT_EQ(FPArrToPath(h, c.relative, &p), c.err) << c.parts.size();
    if (c.path) {
      EXPECT_EQ(text(p), c.path);
    } else {
      EXPECT_FALSE(FIsAPath(p));
    }
    if (c.path) {
      UHandle back = nullptr;
      Bool32 rel = 0;
      EXPECT_EQ(FPPathToArr(p, &rel, &back), mgNoErr);
      EXPECT_EQ(rel, c.relative);
      // Compared with the path's depth and not with the number of parts, because the second row
      // has four parts but a path of depth 2.
      EXPECT_EQ(ArrDims(back)[0], FDepth(p));
      DeflateData(arrS.data(), &back, &back + 1);
    }
    FDisposePath(p);
    DeflateData(arrS.data(), &h, &h + 1);
  }
  // Build and strip.
  OwnedPath base(Engine("x"));
  LStrHandle name = NewStr("y.txt");
  const datatest::Bytes str = datatest::Str();
  Path built = nullptr, parent = nullptr;
  EXPECT_EQ(FPBuildPath(base, &name, str.data(), &built), mgNoErr);
  LStrHandle last = nullptr;
  EXPECT_EQ(FPStripPath(built, &parent, &last), mgNoErr);
  EXPECT_EQ(StrOf(last), "y.txt");
  EXPECT_EQ(FPathCmp(parent, base), 0);
  Path notAPath = FNotAPath(nullptr);
  // A value that is not a path is no error here: the parent is not a path either and the name
  // becomes empty. parent and last still hold the earlier results and are overwritten.
  EXPECT_EQ(FPStripPath(notAPath, &parent, &last), mgNoErr);
  EXPECT_FALSE(FIsAPath(parent));
  EXPECT_EQ(StrOf(last), "");
  for (Path q : {built, parent, notAPath}) FDisposePath(q);
  DSDisposeHandle(reinterpret_cast<UHandle>(name));
  DSDisposeHandle(reinterpret_cast<UHandle>(last));
}

TEST_F(FileIO, InfoRightsTypeAndTexts) {
  Put("i.txt", "12345");
  OwnedPath p(Engine("i.txt"));
  // Starts at 1 so that the check for 0 proves the routine wrote the answer.
  Bool32 folder = 1;
  int32 size = 0;
  uInt32 mod = 0;
  EXPECT_EQ(FPFileOrFolderInfo(p, &folder, &size, &mod), mgNoErr);
  EXPECT_FALSE(folder);
  EXPECT_EQ(size, 5);
  EXPECT_NE(mod, 0u);
  LStrHandle t = nullptr, c = nullptr, four = NewStr("TEXT"), three = NewStr("TXT");
  // Null for the new values makes this a pure query. A four-character type asks for a change and
  // gives fNotEnabled, while "TXT" is refused for its length and leaves an empty result.
  EXPECT_EQ(FPTypeAndCreator(p, nullptr, nullptr, &t, &c), mgNoErr);
  EXPECT_EQ((*t)->cnt, 4);
  EXPECT_EQ(FPTypeAndCreator(p, four, nullptr, &t, &c), fNotEnabled);
  EXPECT_EQ(FPTypeAndCreator(p, three, nullptr, &t, &c), mgArgErr);
  EXPECT_EQ((*t)->cnt, 0);
  int32 perm = 0;
  EXPECT_EQ(FPAccessRights(p, nullptr, nullptr, nullptr, nullptr, nullptr, &perm), mgNoErr);
  EXPECT_NE(perm, 0);
  Path vol = nullptr;
  EXPECT_EQ(FPStripPath(p, &vol, nullptr), mgNoErr);
  float64 total = 0, used = 0, freeB = 0;
  // The path goes in by address because it is changed: from the file's folder it becomes the
  // volume's own path, which has depth 1.
  EXPECT_EQ(FPVolumeInfo(&vol, &total, &used, &freeB), mgNoErr);
  EXPECT_GT(total, 0);
  EXPECT_EQ(FDepth(vol), 1);
  LStrHandle date = nullptr, time = nullptr;
  // The seconds are above 2147483647, so they have to be handled as unsigned. The text is only
  // checked for being non-empty.
  EXPECT_EQ(DateLStr(&date, 3000000000u, 9), mgNoErr);
  EXPECT_EQ(TimeLStr(&time, 3000000000u, 1), mgNoErr);
  EXPECT_GT((*date)->cnt, 0);
  EXPECT_GT((*time)->cnt, 0);
  for (LStrHandle h : {t, c, four, three, date, time}) DSDisposeHandle(reinterpret_cast<UHandle>(h));
  FDisposePath(vol);
}

TEST(FileRoutineTable, IndicesNamesAndAddresses) {
  // Each row ties an index to a name and an address, so a routine filed under a wrong index shows
  // even if its name looks right.
  const struct { int32 index; const char *name; void *address; } rows[] = {
      {812, "FPAccessRights", reinterpret_cast<void *>(&FPAccessRights)},
      {827, "RTFPOpen", reinterpret_cast<void *>(&RTFPOpen)},
      {830, "FPRead", reinterpret_cast<void *>(&FPRead)},
      {832, "FPNothing", reinterpret_cast<void *>(&FPNothing)},
      {840, "TimeLStr", reinterpret_cast<void *>(&TimeLStr)},
      {845, "NewPostedEvtHandle", reinterpret_cast<void *>(&NewPostedEvtHandle)},
      {860, "RTSetCleanupProc", reinterpret_cast<void *>(&RTSetCleanupProc)},
      {886, "FPIsARefnum", reinterpret_cast<void *>(&FPIsARefnum)},
      {1057, "FIsARefNum", reinterpret_cast<void *>(&FIsARefNum)},
      {1063, "FPathToArr", reinterpret_cast<void *>(&FPathToArr)},
      {1070, "FPTypeAndCreator", reinterpret_cast<void *>(&FPTypeAndCreator)},
      {1086, "FPReadConvert", reinterpret_cast<void *>(&FPReadConvert)},
      {1093, "FPTmpDir", reinterpret_cast<void *>(&FPTmpDir)},
  };
  for (const auto &r : rows) {
    const RTRoutine *row = RTLibRoutineAt(r.index);
    ASSERT_NE(row, nullptr) << r.index;
    EXPECT_STREQ(row->name, r.name);
    EXPECT_EQ(row->address, r.address) << r.name;
  }
  int32 file = 0;
  // 840 - 812 + 1 = 29, so a single gap in the range makes the count fall short.
  for (int32 i = 812; i <= 840; ++i) file += RTLibRoutineAt(i) != nullptr;
  EXPECT_EQ(file, 29) << "812 to 840, 832 the empty routine";
}

}  // namespace

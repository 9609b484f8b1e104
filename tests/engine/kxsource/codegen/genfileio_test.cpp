// The file primitives generated and run against the real run-time
// routines on a temporary file: New File, Write File, Seek and EOF with
// their mode defaults, Read File with and without its count, Close File
// with an error wired in, the error-in conventions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "genprimtest.h"
#include "hostpath.h"
#include "mgerrors.h"
#include "kxfileio.h"
#include "mgpath.h"
#include "rtroutines.h"

namespace {

using primtest::Image;
using primtest::NewStr;
using primtest::StrOf;

void Install() {
  InstallPrimitiveCode();
  InstallRTLibRoutines();
  ASSERT_EQ(PrimInitTable(), 0);
}
const auto *const kEnv = testing::AddGlobalTestEnvironment(new cgtest::CompileEnv(Install));

constexpr const char *kErrT = "{b,i32,s}";

class FilePrims : public primtest::PrimNodes {
 protected:
  void SetUp() override {
    PrimNodes::SetUp();
    file_ = std::filesystem::temp_directory_path() / ("genfileio_" + std::to_string(::getpid()) + ".bin");
    std::filesystem::remove(file_);
  }
  void TearDown() override {
    std::filesystem::remove(file_);
    PrimNodes::TearDown();
  }
  std::unique_ptr<cgtest::Proc> Code(int32 node) {
    auto p = Made(node);
    EXPECT_TRUE(p->ok()) << std::hex << p->errors();
    return p;
  }
  Image Img() {
    Image m;
    MapInto(m);
    return m;
  }
  Path FilePath() {
    std::string text;
    EXPECT_EQ(kxplat::HostToEngineText(file_.string(), &text), kxplat::HostPathStatus::ok);
    Path p = nullptr;
    EXPECT_EQ(FTextToPath(reinterpret_cast<const uint8 *>(text.data()), int32(text.size()), &p), 0);
    return p;
  }
  // The error cluster's status and code at a slot.
  static bool Status(Image &m, int32 at) { return m.Get<uint8_t>(at) != 0; }

  std::filesystem::path file_;
  int32 codeAt_ = 1;  // the cluster is packed
};

TEST_F(FilePrims, ABytesWrittenAreSoughtAndReadBack) {
  // New File: error out, refnum, path, permissions, group, error in, deny,
  // datalog type, overwrite.
  const int32 create = Prim("NEW ", {kErrT, "i32", "p", "i32", "s", kErrT, "u16", "", "b"}, {0, 1, 2});
  auto pNew = Code(create);
  const std::vector<int32> newAt = at_;
  // Write File: error out, dup refnum, offset, data, header, eol, error in,
  // refnum, mode, offset.
  const int32 write = Prim("WRIT", {kErrT, "i32", "i32", "s", "b", "b", kErrT, "i32", "u16", "i32"}, {0, 2, 3, 7});
  auto pWrite = Code(write);
  const std::vector<int32> writeAt = at_;
  // Seek (neither wired, and only the offset wired) and EOF (unwired).
  const std::vector<std::string> seekTypes = {kErrT, "i32", "i32", kErrT, "i32", "u16", "i32"};
  const int32 seekStay = Prim("SEEK", seekTypes, {0, 2, 4});
  auto pStay = Code(seekStay);
  const std::vector<int32> stayAt = at_;
  const int32 seekFrom = Prim("SEEK", seekTypes, {0, 2, 4, 6});
  auto pFrom = Code(seekFrom);
  const std::vector<int32> fromAt = at_;
  const int32 eof = Prim("EOF ", seekTypes, {0, 2, 4});
  auto pEof = Code(eof);
  const std::vector<int32> eofAt = at_;
  // Read File: error out, offset, data, dup refnum, stream type, header,
  // count, eol, error in, offset, mode, refnum.
  const std::vector<std::string> readTypes = {kErrT, "i32", "s", "i32", "", "b", "i32", "b", kErrT, "i32", "u16", "i32"};
  const int32 read = Prim("READ", readTypes, {0, 1, 2, 6, 11});
  auto pRead = Code(read);
  const std::vector<int32> readAt = at_;
  // Close File: error out, path, error in, refnum.
  const int32 close = Prim("CLOS", {kErrT, "p", kErrT, "i32"}, {0, 1, 2, 3});
  auto pClose = Code(close);
  const std::vector<int32> closeAt = at_;

  // Flush File: error out, dup refnum, error in, refnum.
  const int32 flush = Prim("FLSH", {kErrT, "i32", kErrT, "i32"}, {0, 1, 3});
  auto pFlush = Code(flush);
  const std::vector<int32> flushAt = at_;
  // Open File: path, open mode, deny mode, error in, datalog type, refnum,
  // error out.
  const int32 open = Prim("OPEN", {"p", "u16", "u16", kErrT, "", "i32", kErrT}, {0, 5, 6});
  auto pOpen = Code(open);
  const std::vector<int32> openAt = at_;

  Path path = FilePath();
  Image n = Img();
  n.Put<uint8_t>(newAt[0], 1);  // an old error the unwired error in clears
  n.Put<int32_t>(newAt[0] + codeAt_, 99);
  n.Put(newAt[2], path);
  pNew->Run(n.ptr());
  EXPECT_FALSE(Status(n, newAt[0]));
  EXPECT_EQ(n.Get<int32_t>(newAt[0] + codeAt_), 0);
  const int32 ref = n.Get<int32_t>(newAt[1]);
  ASSERT_NE(ref, 0);

  Image w = Img();
  LStrHandle data = NewStr("hello, file");
  w.Put(writeAt[3], data);
  w.Put(writeAt[7], ref);
  pWrite->Run(w.ptr());
  EXPECT_FALSE(Status(w, writeAt[0])) << w.Get<int32_t>(writeAt[0] + codeAt_);
  EXPECT_EQ(w.Get<int32_t>(writeAt[2]), 11) << "the position after the write";

  Image fl = Img();
  fl.Put(flushAt[3], ref);
  pFlush->Run(fl.ptr());
  EXPECT_FALSE(Status(fl, flushAt[0]));
  EXPECT_EQ(fl.Get<int32_t>(flushAt[1]), ref);

  Image f = Img();
  f.Put(fromAt[4], ref);
  f.Put<int32_t>(fromAt[6], 7);
  pFrom->Run(f.ptr());
  EXPECT_FALSE(Status(f, fromAt[0]));
  EXPECT_EQ(f.Get<int32_t>(fromAt[2]), 7) << "only the offset wired: from the start";
  Image s = Img();
  s.Put(stayAt[4], ref);
  pStay->Run(s.ptr());
  EXPECT_EQ(s.Get<int32_t>(stayAt[2]), 7) << "neither wired: 0 from where it is";
  Image e = Img();
  e.Put(eofAt[4], ref);
  pEof->Run(e.ptr());
  EXPECT_FALSE(Status(e, eofAt[0]));
  EXPECT_EQ(e.Get<int32_t>(eofAt[2]), 11) << "unwired: measured from the end";

  Image r = Img();
  r.Put(readAt[11], ref);
  r.Put<int32_t>(readAt[6], 4);
  pRead->Run(r.ptr());
  EXPECT_FALSE(Status(r, readAt[0])) << r.Get<int32_t>(readAt[0] + codeAt_);
  EXPECT_EQ(StrOf(r.Get<UHandle>(readAt[2])), "file");
  EXPECT_EQ(r.Get<int32_t>(readAt[1]), 11);
  EXPECT_EQ(r.Get<int32_t>(readAt[3]), ref) << "the refnum passes through";

  // Close with an error wired in: the file is closed and the error kept.
  Image c = Img();
  c.Put<uint8_t>(closeAt[2], 1);
  c.Put<int32_t>(closeAt[2] + codeAt_, 7);
  c.Put(closeAt[3], ref);
  pClose->Run(c.ptr());
  EXPECT_TRUE(Status(c, closeAt[0]));
  EXPECT_EQ(c.Get<int32_t>(closeAt[0] + codeAt_), 7);
  // The refnum is gone: a seek now fails into its cluster.
  Image g = Img();
  g.Put(fromAt[4], ref);
  pFrom->Run(g.ptr());
  EXPECT_TRUE(Status(g, fromAt[0]));
  EXPECT_NE(g.Get<int32_t>(fromAt[0] + codeAt_), 0);

  // Opened again and read from the start.
  Image o = Img();
  o.Put(openAt[0], path);
  pOpen->Run(o.ptr());
  EXPECT_FALSE(Status(o, openAt[6])) << o.Get<int32_t>(openAt[6] + codeAt_);
  const int32 again = o.Get<int32_t>(openAt[5]);
  ASSERT_NE(again, 0);
  Image r2 = Img();
  r2.Put(readAt[11], again);
  r2.Put<int32_t>(readAt[6], 5);
  pRead->Run(r2.ptr());
  EXPECT_EQ(StrOf(r2.Get<UHandle>(readAt[2])), "hello");
  Image c2 = Img();
  c2.Put(closeAt[3], again);
  pClose->Run(c2.ptr());
  EXPECT_FALSE(Status(c2, closeAt[0]));
  if (UHandle h = r2.Get<UHandle>(readAt[2])) DSDisposeHandle(h);
  if (Path q = c2.Get<Path>(closeAt[1])) FDisposePath(q);

  std::ifstream in(file_, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello, file");
  for (UHandle h : {reinterpret_cast<UHandle>(data), r.Get<UHandle>(readAt[2])})
    if (h) DSDisposeHandle(h);
  for (int32 p : {closeAt[1]})
    if (Path q = c.Get<Path>(p)) FDisposePath(q);
  FDisposePath(path);
}

// An error wired in skips the call: nothing is written, the outputs get
// their defaults, the error goes out unchanged.
TEST_F(FilePrims, AnIncomingErrorSkipsTheCall) {
  const int32 write = Prim("WRIT", {kErrT, "i32", "i32", "s", "b", "b", kErrT, "i32", "u16", "i32"}, {0, 2, 3, 6, 7});
  auto p = Code(write);
  Image w = Img();
  LStrHandle data = NewStr("never");
  w.Put(at_[3], data);
  w.Put<int32_t>(at_[7], 12345);
  w.Put<int32_t>(at_[2], 77);
  w.Put<uint8_t>(at_[6], 1);
  w.Put<int32_t>(at_[6] + codeAt_, 5);
  p->Run(w.ptr());
  EXPECT_TRUE(Status(w, at_[0]));
  EXPECT_EQ(w.Get<int32_t>(at_[0] + codeAt_), 5);
  EXPECT_EQ(w.Get<int32_t>(at_[2]), 0) << "the position output takes its default";
  DSDisposeHandle(reinterpret_cast<UHandle>(data));
}

}  // namespace

namespace {

std::string PathText(Path p) {
  LStrHandle h = nullptr;
  if (!p || FPathToDSString(p, &h) || !h) return "<none>";
  std::string s(reinterpret_cast<char *>((*h)->str), size_t((*h)->cnt));
  DSDisposeHandle(reinterpret_cast<UHandle>(h));
  return s;
}

// Build Path, Strip Path, Get Path Type and the array forms, chained by
// hand: each node's outputs are the next one's inputs.
TEST_F(FilePrims, PathUtilitiesBuildStripAndSplitPaths) {
  const int32 build = Prim("BPTH", {"p", "p", "s"}, {0, 1, 2});
  auto pBuild = Code(build);
  const std::vector<int32> buildAt = at_;
  const int32 strip = Prim("SPTH", {"p", "s", "p"}, {0, 1, 2});
  auto pStrip = Code(strip);
  const std::vector<int32> stripAt = at_;
  const int32 type = Prim("PTYP", {"i32", "p"}, {0, 1});
  auto pType = Code(type);
  const std::vector<int32> typeAt = at_;
  const int32 toArr = Prim("PTOA", {"[1]s", "b", "p"}, {0, 1, 2});
  auto pToArr = Code(toArr);
  const std::vector<int32> toArrAt = at_;
  const int32 fromArr = Prim("ATOP", {"p", "[1]s", "b"}, {0, 1, 2});
  auto pFromArr = Code(fromArr);
  const std::vector<int32> fromArrAt = at_;

  Path base = FilePath();  // the temporary file's path, used as a folder
  Image b = Img();
  b.Put(buildAt[1], base);
  LStrHandle name = NewStr("inner.dat");
  b.Put(buildAt[2], name);
  pBuild->Run(b.ptr());
  Path built = b.Get<Path>(buildAt[0]);
  ASSERT_TRUE(built && FIsAPath(built));
  EXPECT_EQ(PathText(built), PathText(base) + "\\inner.dat");

  Image s = Img();
  s.Put(stripAt[2], built);
  pStrip->Run(s.ptr());
  EXPECT_EQ(StrOf(s.Get<UHandle>(stripAt[1])), "inner.dat");
  EXPECT_EQ(FPathCmp(s.Get<Path>(stripAt[0]), base), 0);

  Image t = Img();
  t.Put(typeAt[1], built);
  t.Put<int32_t>(typeAt[0], -7);
  pType->Run(t.ptr());
  EXPECT_EQ(t.Get<int32_t>(typeAt[0]), 0) << "an absolute path";

  // To an array of names and back, the relative flag a byte either way.
  Image a = Img();
  a.Put(toArrAt[2], built);
  a.Put<uint32_t>(toArrAt[1], 0xFFFFFFFFu);
  pToArr->Run(a.ptr());
  EXPECT_EQ(a.Get<uint8_t>(toArrAt[1]), 0);
  EXPECT_EQ(a.Get<uint8_t>(toArrAt[1] + 1), 0xFF) << "only the boolean's byte is written";
  UHandle names = a.Get<UHandle>(toArrAt[0]);
  ASSERT_NE(names, nullptr);
  Image r = Img();
  r.Put(fromArrAt[1], names);
  r.Put<uint32_t>(fromArrAt[2], 0xABCD0000u);  // false in its byte, junk above it
  pFromArr->Run(r.ptr());
  EXPECT_EQ(FPathCmp(r.Get<Path>(fromArrAt[0]), built), 0) << "the boolean is passed as 8 bits";

  for (Path p : {base, built, s.Get<Path>(stripAt[0]), r.Get<Path>(fromArrAt[0])})
    if (p) FDisposePath(p);
  DSDisposeHandle(reinterpret_cast<UHandle>(name));
  if (UHandle h = s.Get<UHandle>(stripAt[1])) DSDisposeHandle(h);
}

}  // namespace

namespace {

TEST_F(FilePrims, FolderPrimitivesGiveTheirFolders) {
  for (const char *code : {"HOME", "TMPD"}) {
    char c[5] = {};
    std::memcpy(c, code, 4);
    const int32 node = Prim(*reinterpret_cast<const char(*)[5]>(c), {"p"}, {0});
    auto p = Code(node);
    Image m = Img();
    p->Run(m.ptr());
    Path got = m.Get<Path>(at_[0]);
    // Outside the application a folder may be unknown: the output is then
    // a not-a-path, still written.
    EXPECT_TRUE(got && FIsAPathOrNotAPath(got)) << code;
    if (got) FDisposePath(got);
  }
}

}  // namespace

namespace {

// Copy, File/Directory Info, Move and Delete on real files; a delete of a
// file that is gone and a lock of no refnum report into their clusters.
TEST_F(FilePrims, FilesAreCopiedInspectedMovedAndDeleted) {
  { std::ofstream(file_, std::ios::binary) << "0123456789"; }
  const int32 copy = Prim("COPY", {kErrT, "p", kErrT, "p", "p"}, {0, 1, 3, 4});
  auto pCopy = Code(copy);
  const std::vector<int32> copyAt = at_;
  const int32 move = Prim("MOVE", {kErrT, "p", kErrT, "p", "p"}, {0, 1, 3, 4});
  auto pMove = Code(move);
  const std::vector<int32> moveAt = at_;
  const int32 info = Prim("FINF", {kErrT, "i32", "u32", kErrT, "p", "b", "b"}, {0, 1, 2, 4, 6});
  auto pInfo = Code(info);
  const std::vector<int32> infoAt = at_;
  const int32 del = Prim("DEL ", {kErrT, "p", kErrT, "p"}, {0, 1, 3});
  auto pDel = Code(del);
  const std::vector<int32> delAt = at_;
  const int32 lock = Prim("LOCK", {kErrT, "i32", "i32", "i32", kErrT, "i32", "u16", "b"}, {0, 5});
  auto pLock = Code(lock);
  const std::vector<int32> lockAt = at_;

  Path src = FilePath();
  const std::filesystem::path copied = file_.string() + ".copy", moved = file_.string() + ".moved";
  auto pathOf = [](const std::filesystem::path &host) {
    std::string text;
    EXPECT_EQ(kxplat::HostToEngineText(host.string(), &text), kxplat::HostPathStatus::ok);
    Path p = nullptr;
    EXPECT_EQ(FTextToPath(reinterpret_cast<const uint8 *>(text.data()), int32(text.size()), &p), 0);
    return p;
  };
  Path copyPath = pathOf(copied), movePath = pathOf(moved);

  Image c = Img();
  c.Put(copyAt[3], src);
  c.Put(copyAt[4], copyPath);
  pCopy->Run(c.ptr());
  EXPECT_FALSE(Status(c, copyAt[0])) << c.Get<int32_t>(copyAt[0] + codeAt_);
  EXPECT_TRUE(std::filesystem::exists(copied));

  Image i = Img();
  i.Put(infoAt[4], copyPath);
  i.Put<uint32_t>(infoAt[6], 0x5A5A5A01u);
  pInfo->Run(i.ptr());
  EXPECT_FALSE(Status(i, infoAt[0]));
  EXPECT_EQ(i.Get<int32_t>(infoAt[1]), 10);
  EXPECT_EQ(i.Get<uint8_t>(infoAt[6]), 0) << "a file, not a folder";
  EXPECT_EQ(i.Get<uint8_t>(infoAt[6] + 1), 0x5A) << "only the boolean's byte is written";

  Image m = Img();
  m.Put(moveAt[3], copyPath);
  m.Put(moveAt[4], movePath);
  pMove->Run(m.ptr());
  EXPECT_FALSE(Status(m, moveAt[0]));
  EXPECT_FALSE(std::filesystem::exists(copied));
  EXPECT_TRUE(std::filesystem::exists(moved));

  for (bool again : {false, true}) {
    Image d = Img();
    d.Put(delAt[3], movePath);
    pDel->Run(d.ptr());
    EXPECT_EQ(Status(d, delAt[0]), again) << "a second delete finds nothing";
    EXPECT_FALSE(std::filesystem::exists(moved));
    Path out = d.Get<Path>(delAt[1]);
    EXPECT_TRUE(out && FPathCmp(out, movePath) == 0) << "the path passes through";
    if (out && out != movePath) FDisposePath(out);
  }

  // New Directory at the moved file's place, then its path passed on; a
  // second one there fails into the cluster.
  const int32 mkdir = Prim("NFLD", {kErrT, "p", kErrT, "p", "i32", "s"}, {0, 1, 3});
  auto pMkdir = Code(mkdir);
  for (bool again : {false, true}) {
    Image k = Img();
    k.Put(at_[3], movePath);
    pMkdir->Run(k.ptr());
    EXPECT_EQ(Status(k, at_[0]), again);
    EXPECT_TRUE(std::filesystem::is_directory(moved));
    Path out = k.Get<Path>(at_[1]);
    EXPECT_TRUE(out && FPathCmp(out, movePath) == 0);
    if (out && out != movePath) FDisposePath(out);
  }
  std::filesystem::remove(moved);

  Image l = Img();
  l.Put<int32_t>(lockAt[5], 0x7777);
  pLock->Run(l.ptr());
  EXPECT_TRUE(Status(l, lockAt[0]));
  EXPECT_NE(l.Get<int32_t>(lockAt[0] + codeAt_), 0);

  if (Path p = c.Get<Path>(copyAt[1])) FDisposePath(p);
  if (Path p = m.Get<Path>(moveAt[1])) FDisposePath(p);
  for (Path p : {src, copyPath, movePath}) FDisposePath(p);
  std::filesystem::remove(copied);
  std::filesystem::remove(moved);
}

}  // namespace

namespace {

// Read File over a short file with counts from negative to huge: never a
// crash or a text longer than the file, and a failure lands in the cluster.
TEST_F(FilePrims, ReadCountsOutsideTheFileStayInsideTheirCluster) {
  { std::ofstream(file_, std::ios::binary) << "abc"; }
  const int32 open = Prim("OPEN", {"p", "u16", "u16", kErrT, "", "i32", kErrT}, {0, 5, 6});
  auto pOpen = Code(open);
  const std::vector<int32> openAt = at_;
  const int32 read = Prim("READ", {kErrT, "i32", "s", "i32", "", "b", "i32", "b", kErrT, "i32", "u16", "i32"},
                          {0, 1, 2, 6, 9, 11});
  auto pRead = Code(read);
  const std::vector<int32> readAt = at_;
  const int32 close = Prim("CLOS", {kErrT, "p", kErrT, "i32"}, {0, 3});
  auto pClose = Code(close);
  const std::vector<int32> closeAt = at_;

  Path path = FilePath();
  Image o = Img();
  o.Put(openAt[0], path);
  pOpen->Run(o.ptr());
  const int32 ref = o.Get<int32_t>(openAt[5]);
  ASSERT_NE(ref, 0);
  struct Case {
    int32 count, offset;
    bool error;
    const char *text;
  } cases[] = {{2, 0, false, "ab"}, {0, 0, false, ""}, {3, 0, false, "abc"}, {5, 0, true, "abc"},
               {-1, 0, true, ""},   {0x7FFFFFFF, 0, true, "abc"}, {1, 2, false, "c"}, {1, 9, true, ""}};
  for (const Case &k : cases) {
    Image r = Img();
    r.Put(readAt[11], ref);
    r.Put<int32_t>(readAt[6], k.count);
    r.Put<int32_t>(readAt[9], k.offset);
    pRead->Run(r.ptr());
    UHandle out = r.Get<UHandle>(readAt[2]);
    const std::string got = out ? StrOf(out) : std::string();
    EXPECT_EQ(Status(r, readAt[0]), k.error) << k.count << "@" << k.offset;
    EXPECT_LE(got.size(), 3u) << k.count;
    if (!k.error) {
      EXPECT_EQ(got, k.text) << k.count << "@" << k.offset;
    }
    if (UHandle h = r.Get<UHandle>(readAt[2])) DSDisposeHandle(h);
  }
  Image c = Img();
  c.Put(closeAt[3], ref);
  pClose->Run(c.ptr());
  EXPECT_FALSE(Status(c, closeAt[0]));
  FDisposePath(path);
}

}  // namespace

namespace {

Path PathOf(const std::filesystem::path &p) {
  std::string text;
  EXPECT_EQ(kxplat::HostToEngineText(p.string(), &text), kxplat::HostPathStatus::ok);
  Path out = nullptr;
  EXPECT_EQ(FTextToPath(reinterpret_cast<const uint8 *>(text.data()), int32(text.size()), &out), 0);
  return out;
}
// The texts of a one-dimensional array of string handles.
std::vector<std::string> Texts(UHandle h) {
  std::vector<std::string> out;
  for (UHandle s : primtest::ArrayOf<UHandle>(h)) {
    out.push_back(StrOf(s));
    if (s) DSDisposeHandle(s);
  }
  if (h) DSDisposeHandle(h);
  return out;
}

}  // namespace

TEST_F(FilePrims, RightsTypesVolumesAndListingsAreReadAndSet) {
  // Access Rights: error out, owner, group, permissions, error in, path,
  // set, new owner, new group, new permissions.
  const std::vector<std::string> accsTypes = {kErrT, "s", "s", "i32", kErrT, "p", "b", "s", "s", "i32"};
  const int32 read = Prim("ACCS", accsTypes, {0, 1, 2, 3, 5});
  auto pRead = Code(read);
  const std::vector<int32> readAt = at_;
  const int32 set = Prim("ACCS", accsTypes, {0, 3, 5, 6, 9});
  auto pSet = Code(set);
  const std::vector<int32> setAt = at_;
  // Type And Creator: error out, type, creator, error in, set, path, new
  // type, new creator.
  const int32 tc = Prim("T&C ", {kErrT, "s", "s", kErrT, "b", "p", "s", "s"}, {0, 1, 2, 4, 5, 6});
  auto pTc = Code(tc);
  const std::vector<int32> tcAt = at_;
  // Volume Info: error out, size, free, sector size, volume path, error in,
  // path.
  const int32 vol = Prim("VINF", {kErrT, "x", "x", "i32", "p", kErrT, "p"}, {0, 1, 2, 3, 4, 6});
  auto pVol = Code(vol);
  const std::vector<int32> volAt = at_;
  // List Directory: error out, file names, folder names, pattern, error in,
  // path, datalog type, resolve aliases.
  const int32 list = Prim("LIST", {kErrT, "[1]s", "[1]s", "s", kErrT, "p", "", "b"}, {0, 1, 2, 5});
  auto pList = Code(list);
  const std::vector<int32> listAt = at_;

  { std::ofstream(file_) << "x"; }
  Path path = FilePath();

  Image r = Img();
  r.Put(readAt[5], path);
  pRead->Run(r.ptr());
  EXPECT_FALSE(Status(r, readAt[0])) << r.Get<int32_t>(readAt[0] + codeAt_);
  const int32 before = r.Get<int32_t>(readAt[3]);
  EXPECT_NE(before & 0444, 0) << "a readable file";

  // Set with a new permission (read only): set, then read back; set
  // false changes nothing. Then made writable again.
  for (auto [really, perm] : {std::pair<bool, int32>{false, 0444}, {true, 0444}, {true, before}}) {
    Image s = Img();
    s.Put(setAt[5], path);
    s.Put<uint8_t>(setAt[6], really ? 1 : 0);
    s.Put<int32_t>(setAt[9], perm);
    pSet->Run(s.ptr());
    EXPECT_FALSE(Status(s, setAt[0])) << s.Get<int32_t>(setAt[0] + codeAt_);
    EXPECT_EQ(s.Get<int32_t>(setAt[3]), really ? perm : before);
  }

  // Type and creator are read (four characters each) and cannot be set
  // on this file system.
  for (bool really : {false, true}) {
    Image t = Img();
    t.Put(tcAt[5], path);
    t.Put<uint8_t>(tcAt[4], really ? 1 : 0);
    LStrHandle type = NewStr("TEXT");
    t.Put(tcAt[6], type);
    pTc->Run(t.ptr());
    EXPECT_EQ(Status(t, tcAt[0]), really);
    if (really) {
      EXPECT_EQ(t.Get<int32_t>(tcAt[0] + codeAt_), int32(fNotEnabled));
    } else {
      EXPECT_EQ(StrOf(t.Get<UHandle>(tcAt[1])).size(), 4u);
    }
    for (int32 slot : {1, 2})
      if (UHandle h = t.Get<UHandle>(tcAt[size_t(slot)])) DSDisposeHandle(h);
    DSDisposeHandle(reinterpret_cast<UHandle>(type));
  }

  // The volume of the temporary folder: its size and free bytes, its
  // path; the path in stays as it was.
  const std::filesystem::path folder = file_.parent_path() / ("genfileio_dir_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "sub");
  { std::ofstream(folder / "a.txt") << "a"; }
  Path dir = PathOf(folder);
  Image v = Img();
  v.Put(volAt[6], dir);
  pVol->Run(v.ptr());
  EXPECT_FALSE(Status(v, volAt[0])) << v.Get<int32_t>(volAt[0] + codeAt_);
  const long double size = primtest::GetNum(v, volAt[1], 11), free = primtest::GetNum(v, volAt[2], 11);
  EXPECT_GT(size, 0);
  EXPECT_GE(free, 0);
  EXPECT_LE(free, size);
  Path volume = v.Get<Path>(volAt[4]);
  EXPECT_NE(volume, nullptr);
  EXPECT_NE(volume, dir);
  EXPECT_EQ(FDepth(dir), FDepth(PathOf(folder)));

  // The folder's files and folders.
  Image l = Img();
  l.Put(listAt[5], dir);
  pList->Run(l.ptr());
  EXPECT_FALSE(Status(l, listAt[0])) << l.Get<int32_t>(listAt[0] + codeAt_);
  EXPECT_EQ(Texts(l.Get<UHandle>(listAt[1])), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(Texts(l.Get<UHandle>(listAt[2])), std::vector<std::string>{"sub"});

  for (UHandle h : {r.Get<UHandle>(readAt[1]), r.Get<UHandle>(readAt[2])})
    if (h) DSDisposeHandle(h);
  if (volume) FDisposePath(volume);
  FDisposePath(dir);
  FDisposePath(path);
  std::filesystem::remove_all(folder);
}

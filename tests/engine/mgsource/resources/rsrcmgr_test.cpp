/*
 * Drives the resource manager on real files in a temporary directory and on images in memory.
 * Tests add, fetch, change and remove resources through a refnum, then read the bytes left on disk
 * with the separate format reader, so that a mistake shared by the manager's own reading and
 * writing would still show. The environment starts the managers once for all tests, and the
 * RsrcMgr fixture gives each test its own directory and paths. Handles change owner along the way:
 * a successful RAdd gives them to the file, while RRemove and RDetach give them back.
 */
#include "bigendian.h"
#include "mgrsrc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "failurelog.h"
#include "hostfile.h"
#include "hostpath.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgthread.h"
#include "rsrcfile.h"

namespace fs = std::filesystem;
using kx::rsrc::Code;

namespace {

// Each ASSERT leaves SetUp at the first failure, so a later manager is not started after an
// earlier one failed.
class RsrcEnv : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitFileManager(), 0);
    ASSERT_EQ(InitResourceManager(), 0);
  }
};
// Registered while statics are initialised, ahead of the test run. googletest takes ownership of
// the object, so it must not be deleted here.
const auto *gEnv = testing::AddGlobalTestEnvironment(new RsrcEnv);

const int32 kSTRn = int32(Code("STR#"));
const int32 kVers = int32(Code("vers"));
const int32 kData = int32(Code("DATA"));
const int32 kIcon = int32(Code("ICON"));

// A file that cannot be opened gives an empty string rather than an error, so a comparison with
// expected bytes is what reveals it.
std::string Slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<uint8> SlurpBytes(const fs::path &p) {
  const std::string s = Slurp(p);
  return std::vector<uint8>(s.begin(), s.end());
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before a test opens it.
void Spit(const fs::path &p, const std::vector<uint8> &bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                           std::streamsize(bytes.size()));
}

// The caller owns the new handle until an RAdd succeeds. After a refused RAdd it still has to be
// disposed.
UHandle Bytes(const std::string &s) {
  UHandle h = AZNewHandle(int32(s.size()));
  if (!s.empty()) std::memcpy(*h, s.data(), s.size());
  return h;
}

// The length comes from the handle, so zero bytes inside the data are kept.
std::string Contents(UHandle h) {
  return std::string(reinterpret_cast<const char *>(*h), size_t(AZGetHandleSize(h)));
}

// Makes a length-prefixed string in one of four static buffers used in turn. A result stays valid
// until the fourth call after it, and the text must fit the one-byte length, at most 255
// characters.
uint8 *P(const char *s) {
  static uint8 buf[4][256];
  static int next = 0;
  uint8 *b = buf[next++ % 4];
  b[0] = uint8(std::strlen(s));
  std::memcpy(b + 1, s, b[0]);
  return b;
}

class RsrcMgr : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time apart. Clearing the
    // directory first removes what a stopped run with the same id may have left.
    dir_ = fs::temp_directory_path() /
           ("rsrcmgr_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    for (Path p : paths_) FDisposePath(p);
    fs::remove_all(dir_);
  }

  // The path is recorded for TearDown to dispose, so callers can pass the result straight into a
  // call and must not dispose it themselves.
  Path PathOf(const std::string &name) {
    std::string text;
    EXPECT_EQ(kxplat::HostToEngineText((dir_ / name).string(), &text), kxplat::HostPathStatus::ok);
    Path p = nullptr;
    EXPECT_EQ(FTextToPath(reinterpret_cast<const uint8 *>(text.data()), int32(text.size()), &p), 0);
    paths_.push_back(p);
    return p;
  }

  // The second argument 0 refuses to replace an existing file, so the name must be new in this
  // test. The file is left open for reading and writing.
  ResFileRefNum NewFile(const std::string &name) {
    EXPECT_EQ(RCreateFile(PathOf(name), 0, int32(Code("KSTX")), int32(Code("KXRS")), 0666), 0);
    ResFileRefNum rfn = 0;
    EXPECT_EQ(ROpenFile(PathOf(name), 0, &rfn, nullptr, nullptr), 0);
    return rfn;
  }

  ResFileRefNum Open(const std::string &name, int32 mode) {
    ResFileRefNum rfn = 0;
    EXPECT_EQ(ROpenFile(PathOf(name), mode, &rfn, nullptr, nullptr), 0);
    return rfn;
  }

  // After RAdd the handle belongs to the file and must not be disposed here. A failed ASSERT
  // returns from this helper but does not stop the test that called it.
  void Add(ResFileRefNum rfn, int32 type, int32 id, const std::string &data, const char *name = nullptr,
           int32 attrs = 0) {
    UHandle h = Bytes(data);
    ASSERT_EQ(RAdd(h, rfn, type, id, name ? P(name) : nullptr), 0);
    if (attrs) {
      ASSERT_EQ(RSetAttrs(h, attrs), 0);
    }
  }

  // An error becomes text, so one comparison covers both outcomes and a failure shows the code.
  // The handle stays with the file.
  std::string Get(ResFileRefNum rfn, int32 type, int32 id) {
    UHandle h = nullptr;
    const MgErr err = RGet(rfn, type, id, &h);
    if (err) return "<error " + std::to_string(err) + ">";
    return Contents(h);
  }

  // Goes past the manager to the bytes on disk, so additions not yet written by an update or a
  // close do not appear.
  kx::rsrc::FileContents Parsed(const std::string &name) {
    const std::vector<uint8> bytes = SlurpBytes(dir_ / name);
    kx::rsrc::FileContents fc;
    EXPECT_EQ(kx::rsrc::ParseFile(bytes.data(), bytes.size(), &fc), 0);
    return fc;
  }

  fs::path dir_;
  std::vector<Path> paths_;
};

TEST_F(RsrcMgr, CreatedFileIsEmptyResourceFile) {
  ASSERT_EQ(RCreateFile(PathOf("a.rsc"), 0, int32(Code("KSTX")), int32(Code("KXRS")), 0666), 0);
  EXPECT_EQ(fs::file_size(dir_ / "a.rsc"), 32u);
  EXPECT_EQ(RCreateFile(PathOf("a.rsc"), 0, 0, 0, 0666), fDupPath);
  const std::string s = Slurp(dir_ / "a.rsc");
  // The length is given because the literal holds a zero byte, at which a plain C string would
  // end. The two bytes after CR LF are version 3.
  EXPECT_EQ(s.substr(0, 16), std::string("RSRC\r\n\0\3KXRSKSTX", 16));
  ResFileRefNum rfn = 0;
  int32 type = 0, creator = 0;
  ASSERT_EQ(ROpenFile(PathOf("a.rsc"), 1, &rfn, &type, &creator), 0);
  EXPECT_EQ(type, int32(Code("KXRS")));
  EXPECT_EQ(creator, int32(Code("KSTX")));
  int32 n = -1;
  EXPECT_EQ(RCountTypes(rfn, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(RUniqueID(rfn, kData), 128);
  EXPECT_EQ(RCloseFile(rfn), 0);
  EXPECT_EQ(ROpenFile(PathOf("a.rsc"), 3, &rfn, nullptr, nullptr), mgArgErr);
  // Made and opened in one step: a file already there is left as it is.
  rfn = 7;
  // The refnum was set to 7 beforehand, so the 0 afterwards shows that a failed call clears it.
  EXPECT_EQ(RCreateOpenFile(PathOf("a.rsc"), 0, 0, 0666, rOpenNewWhole, &rfn), fDupPath);
  EXPECT_EQ(rfn, 0);
  EXPECT_EQ(Slurp(dir_ / "a.rsc"), s);
  // Closed without a change, the new file is the empty resource file, and
  // the close gives back those bytes, which it read instead of writing.
  ASSERT_EQ(RCreateOpenFile(PathOf("b.rsc"), int32(Code("KSTX")), int32(Code("KXRS")), 0666, rOpenNewWhole, &rfn), 0);
  EXPECT_EQ(RCountTypes(rfn, &n), 0);
  EXPECT_EQ(n, 0);
  // A non-null marker, so that the later checks prove the call stored something: a real image
  // here, null for the file opened with mode 0 below.
  UHandle image = reinterpret_cast<UHandle>(1);
  EXPECT_EQ(RCloseFileImage(rfn, &image), 0);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(*image), size_t(AZGetHandleSize(image))), s);
  AZDisposeHandle(image);
  EXPECT_EQ(Slurp(dir_ / "b.rsc"), s);
  // A file opened for reading and writing gives nothing back either.
  rfn = Open("a.rsc", 0);
  Add(rfn, kData, 1, "x");
  image = reinterpret_cast<UHandle>(1);
  EXPECT_EQ(RCloseFileImage(rfn, &image), 0);
  EXPECT_EQ(image, nullptr);
}

// A file made in memory behaves as a new file opened whole, with nothing on
// disk: its image after an update and more additions holds everything, and
// reads back as the same file written to disk would.
TEST_F(RsrcMgr, MemoryFileGivesTheBytesOfTheSameFileOnDisk) {
  // Both files go through the same steps, and their complete bytes are compared at the end.
  // Neither may therefore hold anything that depends on where it was made.
  const auto disk = NewFile("m.rsc");
  ResFileRefNum mem = 0;
  ASSERT_EQ(RCreateMemoryFile(int32(Code("KSTX")), int32(Code("KXRS")), &mem), 0);
  for (ResFileRefNum rfn : {disk, mem}) {
    Add(rfn, kSTRn, 300, "three", "Three Hundred");
    Add(rfn, kSTRn, -5, std::string(5000, 'x'));
    // An update in the middle makes the close merge records already written with the additions
    // that follow.
    ASSERT_EQ(RUpdateFile(rfn), 0);
    Add(rfn, kVers, 1, "12345", "V");
    // Written at once, ahead of the close, as a writer does with a large
    // resource; the file reads it back from where it went.
    UHandle h = Bytes(std::string(3000, 'w'));
    ASSERT_EQ(RAdd(h, rfn, kIcon, 7, nullptr), 0);
    ASSERT_EQ(RWrite(h), 0);
    EXPECT_EQ(Get(rfn, kSTRn, 300), "three");
  }
  // Counted before the closes. The disk file is already in the directory, so an unchanged count
  // means that neither close left a new entry.
  const auto before = std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
  UHandle image = nullptr;
  ASSERT_EQ(RCloseFileImage(mem, &image), 0);
  ASSERT_EQ(RCloseFile(disk), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), before) << "nothing on disk";
  ASSERT_NE(image, nullptr);
  const std::string onDisk = Slurp(dir_ / "m.rsc");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(*image), size_t(AZGetHandleSize(image))), onDisk);
  ResFileRefNum back = 0;
  // Once opened, the image belongs to the file, and the RCloseFile below disposes it, so this
  // handle is not disposed here.
  ASSERT_EQ(ROpenImage(image, &back, nullptr, nullptr), 0);
  EXPECT_EQ(Get(back, kIcon, 7), std::string(3000, 'w'));
  EXPECT_EQ(Get(back, kSTRn, -5), std::string(5000, 'x'));
  EXPECT_EQ(RCloseFile(back), 0);
  // One dropped with RCloseFile leaves nothing behind; bad arguments.
  ASSERT_EQ(RCreateMemoryFile(0, 0, &mem), 0);
  Add(mem, kData, 1, "x");
  EXPECT_EQ(RCloseFile(mem), 0);
  EXPECT_EQ(RCreateMemoryFile(0, 0, nullptr), mgArgErr);
}

TEST_F(RsrcMgr, WrittenFileReadsBackEqual) {
  ResFileRefNum rfn = NewFile("w.rsc");
  // The data is a string list: a two-byte count of 2, then "a" and "bc", each behind its length
  // byte. RGetIndString reads it further down.
  Add(rfn, kSTRn, 300, std::string("\0\2\1a\2bc", 7), "Three Hundred", 0x48);
  Add(rfn, kSTRn, 200, "", nullptr, 0x40);
  Add(rfn, kVers, 1, "12345", "V");
  Add(rfn, kSTRn, -5, std::string(5000, 'x'), "minus");  // written in two pieces
  Add(rfn, kIcon, 7, std::string(128, '\xAA'));
  // Ids 300 and 200 of one type: 200 comes first.
  UHandle h = nullptr;
  // Indexes count from 1 over the ids in ascending order, here -5, 200 and 300, so the second is
  // 200 although it was not added second by value.
  ASSERT_EQ(RGetInd(rfn, kSTRn, 2, &h), 0);
  int32 id = 0, type = 0;
  uint8 name[256];
  ASSERT_EQ(RGetInfo(h, &id, &type, name), 0);
  EXPECT_EQ(id, 200);
  EXPECT_EQ(name[0], 0);
  ASSERT_EQ(RCloseFile(rfn), 0);

  // The rows stand in file order: types as they were first added, ids ascending within a type. The
  // loops below compare by position.
  struct Expect {
    int32 type, id;
    const char *name;
    int32 attrs;
    std::string data;
  } expected[] = {
      {kSTRn, -5, "minus", 0, std::string(5000, 'x')},
      {kSTRn, 200, "", 0x40, ""},
      {kSTRn, 300, "Three Hundred", 0x48, std::string("\0\2\1a\2bc", 7)},
      {kVers, 1, "V", 0, "12345"},
      {kIcon, 7, "", 0, std::string(128, '\xAA')},
  };
  // The bytes on disk, read by the format reader.
  kx::rsrc::FileContents fc = Parsed("w.rsc");
  ASSERT_EQ(fc.resources.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(int32(fc.resources[i].type), expected[i].type);
    EXPECT_EQ(fc.resources[i].id, expected[i].id);
    EXPECT_EQ(fc.resources[i].name, expected[i].name);
    EXPECT_EQ(fc.resources[i].attrs, expected[i].attrs);
    EXPECT_EQ(std::string(fc.resources[i].data.begin(), fc.resources[i].data.end()),
              expected[i].data);
  }
  // And through the manager, read-only (mapped) and read-write.
  for (int32 mode : {1, 0}) {
    SCOPED_TRACE(mode);
    // The same expectations hold for both modes, so the mapped path and the ordinary read path
    // must agree.
    rfn = Open("w.rsc", mode);
    for (const Expect &e : expected) {
      ASSERT_EQ(RGet(rfn, e.type, e.id, &h), 0);
      EXPECT_EQ(Contents(h), e.data);
      int32 attrs = -1;
      ASSERT_EQ(RGetAttrs(h, &attrs), 0);
      EXPECT_EQ(attrs, e.attrs);
      ASSERT_EQ(RGetInfo(h, &id, &type, name), 0);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(name + 1), name[0]), e.name);
      EXPECT_EQ(type, e.type);
    }
    // Differs in case from the stored "Three Hundred", since named lookup ignores case.
    ASSERT_EQ(RGetNamed(rfn, kSTRn, P("THREE hundred"), &h), 0);
    ASSERT_EQ(RGetInfo(h, &id, nullptr, nullptr), 0);
    EXPECT_EQ(id, 300);
    int32 count = 0;
    EXPECT_EQ(RCount(rfn, kSTRn, &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(RCountTypes(rfn, &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(RGetIndType(rfn, &type, 2), 0);
    EXPECT_EQ(type, kVers);
    // There are three types, so index 4 is past the end, and the output is set to 0 instead of
    // keeping the type found before.
    EXPECT_EQ(RGetIndType(rfn, &type, 4), rNotFound);
    EXPECT_EQ(type, 0);
    int32 fileAttrs = 0;
    EXPECT_EQ(RGetFileAttrs(rfn, &fileAttrs), 0);
    // Opening read-only adds 0x80 to the attributes reported. The mode 0 pass shows that the bit
    // is not stored in the file.
    EXPECT_EQ(fileAttrs, mode == 1 ? 0x80 : 0);
    uint8 s[256];
    EXPECT_EQ(RGetIndString(rfn, s, 300, 2), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(s + 1), s[0]), "bc");
    for (int32 n : {0, 3}) {
      // A false length is planted so that the check below proves a failed lookup empties the
      // string.
      s[0] = 9;
      EXPECT_EQ(RGetIndString(rfn, s, 300, n), rNotFound);
      EXPECT_EQ(s[0], 0);
    }
    EXPECT_EQ(RGetIndString(rfn, s, 301, 1), rNotFound);
    EXPECT_EQ(RCloseFile(rfn), 0);
  }
}

// Resources added one after another keep their names aside from the map
// until something else reads it, and named lookups go through a table: a
// random run of additions, named lookups (any case), removals and reads must
// answer as the map says (the first of the type in id order with that name)
// and leave the file the map describes, its names in the order they came.
TEST_F(RsrcMgr, AdditionsInARowAndNamedLookupsAgreeWithTheMap) {
  const int32 types[] = {kSTRn, kVers, kIcon};
  const char *const names[] = {"alpha", "Beta", "gamma", "ALPHA", "delta", ""};
  struct Res {
    int32 type, id;
    std::string name;
    UHandle h;
  };
  // A plain model of the file, kept in the order of addition. The removal step relies on that
  // order.
  std::vector<Res> live;
  std::string nameList;  // the names, in the order they were added
  auto lower = [](std::string t) {
    for (char &c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  ResFileRefNum rfn = NewFile("run.rsc");
  // A fixed seed makes each run take the same steps, so a failure can be repeated.
  uint32_t r = 5;
  auto next = [&r](uint32_t n) {
    r = r * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat after short cycles, so the lowest eight are
    // dropped before the remainder is taken.
    return (r >> 8) % n;
  };
  std::set<std::pair<int32, int32>> used;
  for (int step = 0; step < 600; ++step) {
    // Out of ten, 0 to 5 add, 6 and 7 look up by name, 8 removes and 9 reads. With nothing live
    // each draw adds, so the later branches can index the list.
    const uint32_t what = next(10);
    if (what < 6 || live.empty()) {
      const int32 type = types[next(3)];
      int32 id;
      // Ids run from -100 to 299. A pair stays in the set after its removal, so no id is used
      // twice for one type.
      do id = int32(next(400)) - 100; while (!used.insert({type, id}).second);
      const std::string name = names[next(6)];
      UHandle h = Bytes("data " + std::to_string(id));
      ASSERT_EQ(RAdd(h, rfn, type, id, name.empty() ? nullptr : P(name.c_str())), 0);
      live.push_back({type, id, name, h});
      // Unnamed resources add nothing to the name list, just as the file stores no entry for them.
      if (!name.empty()) nameList += char(name.size()) + name;
    } else if (what < 8) {
      const int32 type = types[next(3)];
      // Draws from the first five names, which leaves out the empty one at the end.
      const std::string asked = names[next(5)];
      // The expected answer comes from a plain search: among live resources of the type whose name
      // matches in any case, the one with the smallest id.
      const Res *first = nullptr;
      for (const Res &x : live)
        if (x.type == type && lower(x.name) == lower(asked) && (!first || x.id < first->id)) first = &x;
      UHandle h = nullptr;
      std::string upper = asked;
      for (char &c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
      const MgErr err = RGetNamed(rfn, type, P(upper.c_str()), &h);
      if (!first) {
        EXPECT_EQ(err, rNotFound) << asked;
      } else {
        ASSERT_EQ(err, 0) << asked;
        // Comparing handles rather than contents proves that the very resource was found, not one
        // with equal data.
        EXPECT_EQ(h, first->h) << asked;
      }
    } else if (what == 8) {
      const size_t i = next(uint32_t(live.size()));
      ASSERT_EQ(RRemove(live[i].h, rfn), 0);
      if (!live[i].name.empty()) {
        const std::string pstr = char(live[i].name.size()) + live[i].name;
        // Names are unique in the list only by position: find this one's.
        size_t at = 0, seen = 0;
        // Counts the named resources that were added before this one and are still live. That
        // number is the place of its name in the list.
        const size_t k = size_t(std::count_if(live.begin(), live.begin() + std::ptrdiff_t(i), [](const Res &x) {
          return !x.name.empty();
        }));
        // Each hop skips a length byte and its text. For the third name k is 2, and after two hops
        // the position is at its length byte.
        for (; seen < k; ++seen) at += 1 + size_t(uint8(nameList[at]));
        ASSERT_EQ(nameList.substr(at, pstr.size()), pstr);
        nameList.erase(at, pstr.size());
      }
      // RRemove gave the handle back, so it is disposed here before the model forgets it.
      AZDisposeHandle(live[i].h);
      live.erase(live.begin() + std::ptrdiff_t(i));
    } else {
      const Res &x = live[next(uint32_t(live.size()))];
      EXPECT_EQ(Get(rfn, x.type, x.id), "data " + std::to_string(x.id));
    }
  }
  ASSERT_EQ(RCloseFile(rfn), 0);
  // The stored map: every resource with its name, and the name list in the
  // order the names came.
  const std::vector<uint8> bytes = SlurpBytes(dir_ / "run.rsc");
  kx::rsrc::FileContents fc;
  ASSERT_EQ(kx::rsrc::ParseFile(bytes.data(), bytes.size(), &fc), 0);
  ASSERT_EQ(fc.resources.size(), live.size());
  for (const Res &x : live) {
    auto it = std::find_if(fc.resources.begin(), fc.resources.end(),
                           [&](const kx::rsrc::Resource &y) { return int32(y.type) == x.type && y.id == x.id; });
    ASSERT_NE(it, fc.resources.end());
    EXPECT_EQ(it->name, x.name);
  }
  // Header words: the map's offset at byte 16 and its size at byte 20.
  const int32 mapOffset = kx::LoadBE<int32>(bytes.data() + 16), mapSize = kx::LoadBE<int32>(bytes.data() + 20);
  // The word at 48 in the map locates the name list, counted from the map's start. The list runs
  // to the end of the map, so the bytes can be compared whole.
  const int32 nameOffset = kx::LoadBE<int32>(bytes.data() + mapOffset + 48);
  ASSERT_GT(nameOffset, 0);
  EXPECT_EQ(std::string(bytes.begin() + mapOffset + nameOffset, bytes.begin() + mapOffset + mapSize), nameList);
}

// A file of the given version built byte by byte: 'DATA' ids 9 and -1
// stored unsorted, -1 named "neg".
std::vector<uint8> HandBuilt(int16 version, bool crlf) {
  std::vector<uint8> b;
  auto be32 = [&](int32 v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8(uInt32(v) >> s));
  };
  auto text = [&](const char *s) { b.insert(b.end(), s, s + std::strlen(s)); };
  // Each record is a length word and its data padded to four bytes: 4 + 2 + 2 and 4 + 5 + 3,
  // together 20.
  const int32 dataSize = 8 + 12;  // "ab" (8 bytes) and "hello" (12 bytes)
  // The fixed words, the type count, one type entry, two references of 20 bytes and the name "neg"
  // with its length byte add up to 112.
  const int32 mapSize = 52 + 4 + 12 + 40 + 4;
  text("RSRC");
  b.push_back(crlf ? 0x0D : 0);
  b.push_back(crlf ? 0x0A : 0);
  b.push_back(uint8(version >> 8));
  b.push_back(uint8(version));
  text("KXINKSTX");
  be32(32 + dataSize);
  be32(mapSize);
  be32(32);
  be32(dataSize);
  be32(2);
  text("ab");
  b.insert(b.end(), {0, 0});
  be32(5);
  text("hello");
  b.insert(b.end(), {0, 0, 0});
  b.insert(b.end(), 32, 0);  // header copy: not read
  be32(0);
  be32(0);
  be32(0x20);
  be32(52);
  be32(52 + 4 + 12 + 40);
  be32(0);  // one type
  text("DATA");
  be32(1);
  // The reference list starts 16 bytes into the type list, after the count word and the single
  // type entry.
  be32(16);
  // First reference: id 9, no name, no attributes, data at 0, handle word 0. The second has id -1,
  // its name at 0, attributes 0x08 and its data at 8, behind the first record.
  be32(9);
  be32(-1);
  be32(0);
  be32(0);
  be32(0);
  be32(-1);
  be32(0);
  be32(0x08);
  be32(8);
  be32(0);
  b.push_back(3);
  text("neg");
  return b;
}

TEST_F(RsrcMgr, Versions2And4OpenFromFileAndImage) {
  for (int16 version : {2, 3, 4}) {
    SCOPED_TRACE(version);
    // Version 2 is built with zeros after the signature and the other two with CR LF, so both
    // header forms are opened.
    const std::vector<uint8> bytes = HandBuilt(version, version != 2);
    Spit(dir_ / "v.rsc", bytes);
    ResFileRefNum rfn = Open("v.rsc", 1);
    EXPECT_EQ(Get(rfn, kData, -1), "hello");
    EXPECT_EQ(Get(rfn, kData, 9), "ab");
    UHandle h = nullptr;
    ASSERT_EQ(RGetInd(rfn, kData, 1, &h), 0);  // sorted: -1 first
    EXPECT_EQ(Contents(h), "hello");
    EXPECT_EQ(RCloseFile(rfn), 0);

    UHandle image = AZNewHandle(int32(bytes.size()));
    std::memcpy(*image, bytes.data(), bytes.size());
    int32 type = 0;
    ASSERT_EQ(ROpenImage(image, &rfn, &type, nullptr), 0);
    EXPECT_EQ(type, int32(Code("KXIN")));
    EXPECT_EQ(Get(rfn, kData, 9), "ab");
    ASSERT_EQ(RGet(rfn, kData, -1, &h), 0);
    // Resources of an opened image cannot be marked as changed.
    EXPECT_EQ(RChanged(h), fNoPerm);
    EXPECT_EQ(RCloseFile(rfn), 0);  // disposes the image too
  }
  // Rewriting a version-2 file writes version 3.
  Spit(dir_ / "v.rsc", HandBuilt(2, false));
  ResFileRefNum rfn = Open("v.rsc", 0);
  Add(rfn, kVers, 1, "x");
  ASSERT_EQ(RCloseFile(rfn), 0);
  const std::string s = Slurp(dir_ / "v.rsc");
  // The zeros after the signature have become CR LF, followed by version 3 in two bytes.
  EXPECT_EQ(s.substr(4, 4), std::string("\r\n\0\3", 4));
  kx::rsrc::FileContents fc = Parsed("v.rsc");
  // The two DATA resources were carried over with their names and attributes, and the vers was
  // added behind them.
  ASSERT_EQ(fc.resources.size(), 3u);
  EXPECT_EQ(fc.resources[0].id, -1);
  EXPECT_EQ(fc.resources[0].name, "neg");
  EXPECT_EQ(fc.resources[0].attrs, 0x08);
}

TEST_F(RsrcMgr, BadFilesGetTheirErrors) {
  struct Case {
    const char *what;
    std::vector<uint8> bytes;
    MgErr expected;
  };
  std::vector<uint8> good = HandBuilt(3, true);
  auto patched = [&](size_t at, int32 v) {
    std::vector<uint8> b = good;
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8(uInt32(v) >> (24 - 8 * i));
    return b;
  };
  const std::string textFile = "This is a text file and no resource file at all.\n";
  // The map lies behind the header and 20 bytes of data. The first reference is at 52 + 16 in it
  // and the second 20 bytes later.
  const size_t mapAt = 32 + 20;
  Case cases[] = {
      {"text file", std::vector<uint8>(textFile.begin(), textFile.end()), rFNotFound},
      {"20 bytes", std::vector<uint8>(good.begin(), good.begin() + 20), rFNotFound},
      {"version 3 without CR LF", HandBuilt(3, false), rFNotFound},
      {"map beyond the end", patched(20, 5000), fEOF},
      {"data offset beyond the data area", patched(mapAt + 52 + 16 + 12, 40), fEOF},
      {"record longer than the data area", patched(32, 100), fEOF},
      {"reference list outside the map", patched(mapAt + 52 + 4 + 8, 4000), rFNotFound},
      {"name outside the map", patched(mapAt + 52 + 16 + 20 + 4, 300), rFNotFound},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Spit(dir_ / "bad.rsc", c.bytes);
    for (int32 mode : {0, 1}) {
      // Starts as a value that is not 0, so the check below shows that a refused open clears the
      // refnum.
      ResFileRefNum rfn = 77;
      EXPECT_EQ(ROpenFile(PathOf("bad.rsc"), mode, &rfn, nullptr, nullptr), c.expected);
      EXPECT_EQ(rfn, 0);
    }
    UHandle image = AZNewHandle(int32(c.bytes.size()));
    std::memcpy(*image, c.bytes.data(), c.bytes.size());
    ResFileRefNum rfn = 0;
    EXPECT_EQ(ROpenImage(image, &rfn, nullptr, nullptr), c.expected);
    // A refused open leaves the image with the caller, unlike a successful one, so it is disposed
    // here.
    AZDisposeHandle(image);
  }
  int32 type = 0;
  Spit(dir_ / "bad.rsc", std::vector<uint8>(textFile.begin(), textFile.end()));
  EXPECT_EQ(RGetFileTypeCreator(PathOf("bad.rsc"), &type, nullptr), rFNotFound);
  EXPECT_EQ(RSetFileTypeCreator(PathOf("bad.rsc"), 1, 2), rFNotFound);
  // The refused change of type and creator must not have touched a byte of a file that is no
  // resource file.
  EXPECT_EQ(Slurp(dir_ / "bad.rsc"), textFile);
  // Refnums that are not (or no longer) open.
  UHandle h = nullptr;
  EXPECT_EQ(RGet(12345, kData, 1, &h), rFNotFound);
  ResFileRefNum rfn = NewFile("closed.rsc");
  ASSERT_EQ(RCloseFile(rfn), 0);
  // A refnum stops working once its file is closed, and closing it a second time is an error, not
  // a silent success.
  EXPECT_EQ(RGet(rfn, kData, 1, &h), rFNotFound);
  EXPECT_EQ(RCloseFile(rfn), rFNotFound);
}

TEST_F(RsrcMgr, ErrorsOfChanges) {
  ResFileRefNum rfn = NewFile("e.rsc");
  Add(rfn, kData, 1, "one");
  Add(rfn, kData, 2, "two", nullptr, resProtected);
  // A duplicate id gives 14 and leaves the handle with the caller.
  UHandle dup = Bytes("dup");
  EXPECT_EQ(RAdd(dup, rfn, kData, 1, nullptr), rAddFailed);
  EXPECT_EQ(RAdd(nullptr, rfn, kData, 3, nullptr), rAddFailed);
  UHandle one = nullptr;
  ASSERT_EQ(RGet(rfn, kData, 1, &one), 0);
  // The same handle cannot stand for two resources, even under a free id.
  EXPECT_EQ(RAdd(one, rfn, kData, 4, nullptr), rAddFailed);  // already a resource
  AZDisposeHandle(dup);
  // A protected resource cannot be removed.
  UHandle two = nullptr;
  ASSERT_EQ(RGet(rfn, kData, 2, &two), 0);
  // The protected resource is reported as not found rather than with an error of its own.
  EXPECT_EQ(RRemove(two, rfn), rNotFound);
  EXPECT_EQ(RRemove(nullptr, rfn), rAddFailed);
  ASSERT_EQ(RCloseFile(rfn), 0);

  // Read-only files refuse every change with 8.
  rfn = Open("e.rsc", 1);
  ASSERT_EQ(RGet(rfn, kData, 1, &one), 0);
  EXPECT_EQ(RChanged(one), fNoPerm);
  EXPECT_EQ(RSetAttrs(one, 0), fNoPerm);
  EXPECT_EQ(RRemove(one, rfn), fNoPerm);
  UHandle fresh = Bytes("new");
  EXPECT_EQ(RAdd(fresh, rfn, kData, 9, nullptr), fNoPerm);
  EXPECT_EQ(RSetFileAttrs(rfn, 0), fNoPerm);
  EXPECT_EQ(RPreAllocFile(rfn, 10), fNoPerm);
  // The refused RAdd left this handle with the test, as it did the duplicate above.
  AZDisposeHandle(fresh);
  // Handles that are no resource's data.
  UHandle stray = Bytes("x");
  EXPECT_EQ(RChanged(stray), rNotFound);
  EXPECT_EQ(RLoad(stray), rNotFound);
  // Loading a resource whose data is already in memory succeeds.
  EXPECT_EQ(RLoad(one), 0);
  int32 size = 0;
  EXPECT_EQ(RSize(stray, &size), rNotFound);
  // On failure the size is set to -1, which cannot be taken for that of an empty resource.
  EXPECT_EQ(size, -1);
  EXPECT_EQ(RSize(one, &size), 0);
  EXPECT_EQ(size, 3);
  AZDisposeHandle(stray);
  ASSERT_EQ(RCloseFile(rfn), 0);

  // Chains are refused by the file-only functions.
  ResFileRefNum a = Open("e.rsc", 1), chain = 0;
  // Even a chain of one file is treated as a chain: counting and updating refuse it, and a plain
  // file's refnum is refused where a chain is disposed.
  ASSERT_EQ(RNewChain(&chain, 1, &a), 0);
  int32 count = 0;
  kx::ClearRaisedFailures();
  EXPECT_EQ(RCount(chain, kData, &count), mgArgErr);
  EXPECT_EQ(RUpdateFile(chain), mgArgErr);
  EXPECT_EQ(RDisposeChain(a), mgArgErr);
  EXPECT_EQ(RCloseFile(chain), 0);  // closes a too
  EXPECT_EQ(RCloseFile(a), rFNotFound);
}

TEST_F(RsrcMgr, ChainsSearchInOrder) {
  ResFileRefNum a = NewFile("a.rsc");
  Add(a, kData, 1, "from A");
  ASSERT_EQ(RCloseFile(a), 0);
  ResFileRefNum b = NewFile("b.rsc");
  Add(b, kData, 1, "from B");
  Add(b, kData, 2, "only B");
  Add(b, kSTRn, 5, std::string("\0\1\3abc", 6));
  ASSERT_EQ(RCloseFile(b), 0);
  a = Open("a.rsc", 1);
  b = Open("b.rsc", 1);
  ResFileRefNum ab = 0, ba = 0;
  // The same two open files in both orders, so the answer for id 1, which both hold, depends on
  // the order alone.
  const ResFileRefNum order1[] = {a, b}, order2[] = {b, a};
  ASSERT_EQ(RNewChain(&ab, 2, order1), 0);
  ASSERT_EQ(RNewChain(&ba, 2, order2), 0);
  EXPECT_EQ(Get(ab, kData, 1), "from A");
  EXPECT_EQ(Get(ba, kData, 1), "from B");
  EXPECT_EQ(Get(ab, kData, 2), "only B");
  // This is the text Get makes of an error, seen when no file of the chain has the id.
  EXPECT_EQ(Get(ab, kData, 3), "<error 15>");
  Bool32 present = 0;
  EXPECT_EQ(RHasResource(ab, kData, 2, &present), 0);
  EXPECT_EQ(present, 1);
  // The flag is set to 0 as well, so it does not keep the 1 of the call before.
  EXPECT_EQ(RHasResource(ab, kData, 3, &present), rNotFound);
  EXPECT_EQ(present, 0);
  uint8 s[256];
  EXPECT_EQ(RGetIndString(ab, s, 5, 1), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(s + 1), s[0]), "abc");
  // Disposing a chain leaves its files open, so the other chain can still close them. Closing a
  // chain closes its members, as the two errors after it show.
  EXPECT_EQ(RDisposeChain(ba), 0);
  EXPECT_EQ(RCloseFile(ab), 0);
  EXPECT_EQ(RCloseFile(a), rFNotFound);
  EXPECT_EQ(RCloseFile(b), rFNotFound);
}

// Offsets of the data records on disk, by id of 'DATA'.
std::map<int32, int32> RecordOffsets(const std::vector<uint8> &file) {
  kx::rsrc::Header h;
  kx::rsrc::ReadHeader(file.data(), int32(file.size()), &h);
  std::vector<kx::rsrc::TypeInfo> types;
  int32 attrs;
  // Record offsets in the map count from the start of the data area, not of the file. The callback
  // turns one into the record's stored length.
  const uint8 *data = file.data() + h.dataOffset;
  kx::rsrc::ParseMap(file.data() + h.mapOffset, h.mapSize, h.dataSize,
                     [&](int32 o, int32 *n) {
                       *n = int32(uInt32(data[o]) << 24 | uInt32(data[o + 1]) << 16 |
                                  uInt32(data[o + 2]) << 8 | data[o + 3]);
                       return mgNoErr;
                     },
                     &attrs, &types);
  std::map<int32, int32> out;
  for (const auto &t : types)
    if (t.type == kx::rsrc::Code("DATA"))
      for (const auto &r : t.refs) out[r.id] = r.dataOffset;
  return out;
}

TEST_F(RsrcMgr, UpdateAfterAddChangeAndRemove) {
  ResFileRefNum rfn = NewFile("u.rsc");
  // Resource n holds 3n bytes of one letter, "bbb" for 1 up to twelve times e for 4, so sizes and
  // contents tell the records apart.
  for (int32 id = 1; id <= 4; ++id) Add(rfn, kData, id, std::string(size_t(id * 3), char('a' + id)));
  Add(rfn, kVers, 1, "version", "named");
  ASSERT_EQ(RUpdateFile(rfn), 0);
  std::map<int32, int32> before = RecordOffsets(SlurpBytes(dir_ / "u.rsc"));
  EXPECT_EQ(before[1], 0);
  EXPECT_EQ(before[2], 8);    // 3 bytes take 8
  EXPECT_EQ(before[3], 8 + 12);
  // Change the second: the first stays, the later ones move down, the
  // changed one goes last.
  UHandle h = nullptr;
  ASSERT_EQ(RGet(rfn, kData, 2, &h), 0);
  // The handle is resized and filled in place. The manager learns of it through RChanged, so that
  // call must follow before the update.
  ASSERT_EQ(AZSetHandleSize(h, 2), 0);
  std::memcpy(*h, "ZZ", 2);
  ASSERT_EQ(RChanged(h), 0);
  ASSERT_EQ(RUpdateFile(rfn), 0);
  std::map<int32, int32> after = RecordOffsets(SlurpBytes(dir_ / "u.rsc"));
  EXPECT_EQ(after[1], 0);
  EXPECT_EQ(after[3], 8);
  // Record 3 has nine bytes and takes 4 + 12 = 16, so record 4 now starts at 8 + 16.
  EXPECT_EQ(after[4], 8 + 16);
  EXPECT_GT(after[2], after[4]);
  // Remove, add, write, change names and attributes; then read everything.
  UHandle three = nullptr;
  ASSERT_EQ(RGet(rfn, kData, 3, &three), 0);
  ASSERT_EQ(RRemove(three, rfn), 0);
  AZDisposeHandle(three);  // the caller owns it again
  UHandle vers = nullptr;
  ASSERT_EQ(RGet(rfn, kVers, 1, &vers), 0);
  ASSERT_EQ(RRemove(vers, rfn), 0);
  // After its removal the same handle is added again under a new id and name, without copying the
  // data.
  ASSERT_EQ(RAdd(vers, rfn, kVers, 2, P("renamed")), 0);
  Add(rfn, kIcon, 128, "icon", "ic");
  UHandle four = nullptr;
  ASSERT_EQ(RGet(rfn, kData, 4, &four), 0);
  // Overwrites the first four of twelve bytes, so the final data is "WXYZ" followed by eight times
  // e.
  std::memcpy(*four, "WXYZ", 4);
  ASSERT_EQ(RChanged(four), 0);
  ASSERT_EQ(RWrite(four), 0);  // written at once; the map follows at update
  // Until the update the file on disk still reads as before.
  EXPECT_EQ(Parsed("u.rsc").resources.size(), 5u);
  ASSERT_EQ(RCloseFile(rfn), 0);
  kx::rsrc::FileContents fc = Parsed("u.rsc");
  // Five again: DATA 3 is gone, vers 1 has become vers 2, and the icon is new.
  ASSERT_EQ(fc.resources.size(), 5u);
  const std::string want[][3] = {
      {"DATA", "1", "bbb"},           {"DATA", "2", "ZZ"},       {"DATA", "4", "WXYZeeeeeeee"},
      {"vers", "2", "version"},       {"ICON", "128", "icon"},
  };
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const auto &r = fc.resources[i];
    EXPECT_EQ(want[i][0],
              std::string({char(r.type >> 24), char(r.type >> 16), char(r.type >> 8), char(r.type)}));
    EXPECT_EQ(std::to_string(r.id), want[i][1]);
    EXPECT_EQ(std::string(r.data.begin(), r.data.end()), want[i][2]);
    EXPECT_EQ(r.attrs, 0);
  }
  EXPECT_EQ(fc.resources[3].name, "renamed");
  EXPECT_EQ(fc.resources[4].name, "ic");

  // Removing everything leaves a 32-byte empty resource file.
  rfn = Open("u.rsc", 0);
  for (int32 type : {kData, kVers, kIcon}) {
    // Index 1 is asked for each time because a removal moves the others down. The loop ends when
    // the type has nothing left.
    while (true) {
      UHandle r = nullptr;
      if (RGetInd(rfn, type, 1, &r)) break;
      ASSERT_EQ(RRemove(r, rfn), 0);
      AZDisposeHandle(r);
    }
  }
  ASSERT_EQ(RCloseFile(rfn), 0);
  EXPECT_EQ(fs::file_size(dir_ / "u.rsc"), 32u);
  rfn = Open("u.rsc", 1);
  int32 types = -1;
  EXPECT_EQ(RCountTypes(rfn, &types), 0);
  EXPECT_EQ(types, 0);
  EXPECT_EQ(RCloseFile(rfn), 0);
  // Nothing is left beside the file.
  int entries = 0;
  for (const auto &e : fs::directory_iterator(dir_)) entries += e.path().filename() == "u.rsc" ? 0 : 1;
  EXPECT_EQ(entries, 0);
}

// A new file opened to be written whole (after its creation, or made and
// opened in one step) is rewritten where it lies and never flushed (its
// writer sees to that), with the same bytes as a replaced file, which is
// flushed at every update: records written at once and kept at the data
// area's start, records split in two pieces, a shorter second update (the
// file is cut to its new end). A file made and opened in one step for
// ordinary updates is replaced and flushed at each, as one opened after.
TEST_F(RsrcMgr, NewWholeFileIsRewrittenInPlaceWithoutAFlush) {
  // Negative markers for the local helper, replaced by real open modes before they reach the
  // checks below.
  constexpr int32 kMadeAndOpened = -1, kMadeAndOpenedToReplace = -2;
  // The inode tells the two ways of writing apart: it stays when the file is rewritten in place
  // and changes when a new file takes its name.
  auto inode = [&](const char *name) {
    struct stat st {};
    EXPECT_EQ(stat((dir_ / name).c_str(), &st), 0);
    return st.st_ino;
  };
  std::vector<uint8> closedImage;
  // Runs one script for every way of opening and makes two updates, one by RUpdateFile and one by
  // the close. The flushes of each are appended to the vector.
  auto write = [&](const char *name, int32 mode, std::vector<uint64_t> *flushesPerUpdate) {
    ResFileRefNum rfn = 0;
    const bool made = mode == kMadeAndOpened;
    if (made) {
      ASSERT_EQ(RCreateOpenFile(PathOf(name), int32(Code("KSTX")), int32(Code("KXRS")), 0666, rOpenNewWhole, &rfn), 0);
      mode = rOpenNewWhole;
    } else if (mode == kMadeAndOpenedToReplace) {
      ASSERT_EQ(RCreateOpenFile(PathOf(name), int32(Code("KSTX")), int32(Code("KXRS")), 0666, 0, &rfn), 0);
      mode = 0;
    } else {
      ASSERT_EQ(RCreateFile(PathOf(name), 0, int32(Code("KSTX")), int32(Code("KXRS")), 0666), 0);
    }
    const ino_t created = inode(name);
    if (!rfn) rfn = Open(name, mode);
    Add(rfn, kData, 1, "kept at the start");
    UHandle h = nullptr;
    ASSERT_EQ(RGet(rfn, kData, 1, &h), 0);
    // Written ahead of the map, at the start of the data area, where the update is to leave it.
    ASSERT_EQ(RWrite(h), 0);
    Add(rfn, kData, 2, std::string(9000, 'b'));
    ASSERT_EQ(RGet(rfn, kData, 2, &h), 0);
    ASSERT_EQ(RWrite(h), 0);
    Add(rfn, kVers, 1, "in memory", "named");
    // The counter is shared by the process and keeps growing, so the difference before and after
    // is what counts.
    uint64_t before = kxplat::HostFile::FlushCount();
    ASSERT_EQ(RUpdateFile(rfn), 0);
    flushesPerUpdate->push_back(kxplat::HostFile::FlushCount() - before);
    // (A replaced file's old inode may be reused by the next replacement.)
    EXPECT_EQ(inode(name) == created, mode == rOpenNewWhole) << name;
    ASSERT_EQ(RGet(rfn, kData, 2, &h), 0);
    // Cuts 9000 bytes to 3, so the second update is shorter than the first and an old tail would
    // show in the comparison of files.
    ASSERT_EQ(AZSetHandleSize(h, 3), 0);
    ASSERT_EQ(RChanged(h), 0);
    before = kxplat::HostFile::FlushCount();
    // The file made and opened in one step gives back what its close wrote;
    // any other file gives nothing.
    UHandle image = reinterpret_cast<UHandle>(1);
    ASSERT_EQ(made ? RCloseFileImage(rfn, &image) : RCloseFile(rfn), 0);
    flushesPerUpdate->push_back(kxplat::HostFile::FlushCount() - before);
    if (made) {
      ASSERT_NE(image, nullptr);
      closedImage.assign(*image, *image + AZGetHandleSize(image));
      AZDisposeHandle(image);
    }
    if (mode == rOpenNewWhole) {
      EXPECT_EQ(inode(name), created);
    }
  };
  // One vector for each way of opening. All four files must end up with equal bytes and may differ
  // just in their flush counts.
  std::vector<uint64_t> replaced, inPlace, made, madeToReplace;
  write("replaced.rsc", 0, &replaced);
  write("whole.rsc", rOpenNewWhole, &inPlace);
  write("made.rsc", kMadeAndOpened, &made);
  write("madeToReplace.rsc", kMadeAndOpenedToReplace, &madeToReplace);
  EXPECT_EQ(SlurpBytes(dir_ / "whole.rsc"), SlurpBytes(dir_ / "replaced.rsc"));
  EXPECT_EQ(SlurpBytes(dir_ / "made.rsc"), SlurpBytes(dir_ / "replaced.rsc"));
  EXPECT_EQ(SlurpBytes(dir_ / "madeToReplace.rsc"), SlurpBytes(dir_ / "replaced.rsc"));
  EXPECT_EQ(closedImage, SlurpBytes(dir_ / "made.rsc"));
  EXPECT_EQ(inPlace, (std::vector<uint64_t>{0, 0}));
  EXPECT_EQ(made, (std::vector<uint64_t>{0, 0}));
  EXPECT_EQ(replaced, (std::vector<uint64_t>{1, 1}));
  EXPECT_EQ(madeToReplace, replaced);
  // Only those two modes can be made and opened in one step.
  ResFileRefNum rfn = 7;
  EXPECT_EQ(RCreateOpenFile(PathOf("read.rsc"), 0, 0, 0666, 1, &rfn), mgArgErr);
  EXPECT_EQ(rfn, 0);
  // The mode is refused before anything is created, so no empty file is left behind.
  EXPECT_FALSE(fs::exists(dir_ / "read.rsc"));
  kx::rsrc::FileContents fc = Parsed("whole.rsc");
  ASSERT_EQ(fc.resources.size(), 3u);
  EXPECT_EQ(std::string(fc.resources[1].data.begin(), fc.resources[1].data.end()), "bbb");
  int entries = 0;
  for (const auto &e : fs::directory_iterator(dir_)) entries += e.path().extension() == ".rsc" ? 0 : 1;
  EXPECT_EQ(entries, 0);
}

TEST_F(RsrcMgr, FailedUpdateLeavesTheFileWhole) {
  ResFileRefNum rfn = NewFile("f.rsc");
  Add(rfn, kData, 1, "first");
  ASSERT_EQ(RUpdateFile(rfn), 0);
  const std::string good = Slurp(dir_ / "f.rsc");
  Add(rfn, kData, 2, std::string(200000, 'q'));
  // The host refuses files above 100,000 bytes while the update runs.
  struct sigaction ignore {}, old {};
  // Writing past the size limit raises SIGXFSZ, which ends the process by default. Ignored, the
  // write fails with an error that the manager has to handle.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Lowers just the soft limit, so the process can raise it again without special rights.
  small.rlim_cur = 100000;
  setrlimit(RLIMIT_FSIZE, &small);
  const MgErr err = RUpdateFile(rfn);
  // The limit and the signal action are put back before any check, so neither a failing check nor
  // the output of the tests runs under them.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_NE(err, 0);
  // The 200000 bytes did not fit under the limit, and the file must still hold what the first
  // update wrote.
  EXPECT_EQ(Slurp(dir_ / "f.rsc"), good);
  int32 attrs = 0;
  ASSERT_EQ(RGetFileAttrs(rfn, &attrs), 0);
  EXPECT_TRUE(attrs & mapChanged);  // still to be written
  // A later update succeeds.
  ASSERT_EQ(RCloseFile(rfn), 0);
  kx::rsrc::FileContents fc = Parsed("f.rsc");
  ASSERT_EQ(fc.resources.size(), 2u);
  // The data that could not be written was kept in memory, and the close wrote it once the limit
  // was gone.
  EXPECT_EQ(fc.resources[1].data.size(), 200000u);
  int entries = 0;
  for (const auto &e : fs::directory_iterator(dir_)) entries += e.path().filename() == "f.rsc" ? 0 : 1;
  EXPECT_EQ(entries, 0);
}

// Creating a file over one that is there replaces it whole: a header write
// cut short by the host leaves the old file as it was, nothing beside it.
TEST_F(RsrcMgr, CreatingOverAFileCutShortLeavesTheOldFile) {
  ResFileRefNum rfn = NewFile("c.rsc");
  Add(rfn, kData, 1, std::string(500, 'o'));
  ASSERT_EQ(RCloseFile(rfn), 0);
  const std::string old = Slurp(dir_ / "c.rsc");
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  rlimit was{};
  getrlimit(RLIMIT_FSIZE, &was);
  rlimit small = was;
  // Less than the 32 bytes of an empty resource file, so even the smallest valid file cannot be
  // completed.
  small.rlim_cur = 16;  // half the header
  setrlimit(RLIMIT_FSIZE, &small);
  // The second argument 1 permits replacing an existing file, where 0 answers fDupPath.
  const MgErr err = RCreateFile(PathOf("c.rsc"), 1, int32(Code("KSTX")), int32(Code("KXRS")), 0666);
  setrlimit(RLIMIT_FSIZE, &was);
  sigaction(SIGXFSZ, &saved, nullptr);
  EXPECT_NE(err, 0);
  EXPECT_EQ(Slurp(dir_ / "c.rsc"), old);
  int entries = 0;
  for (const auto &e : fs::directory_iterator(dir_)) entries += e.path().filename() == "c.rsc" ? 0 : 1;
  EXPECT_EQ(entries, 0);
  // Without the limit the file becomes the empty resource file.
  ASSERT_EQ(RCreateFile(PathOf("c.rsc"), 1, int32(Code("KSTX")), int32(Code("KXRS")), 0666), 0);
  // The old resource of 500 bytes is gone, which shows that the replacement starts empty and does
  // not merge.
  EXPECT_EQ(fs::file_size(dir_ / "c.rsc"), 32u);
  EXPECT_EQ(Parsed("c.rsc").resources.size(), 0u);
}

// An update replaces the file where it lies: a private file stays private,
// and a file reached through a link is replaced at the link's target, the
// link kept.
TEST_F(RsrcMgr, UpdateKeepsTheModeAndALinkedFilesPlace) {
  // With this mask a file created with 0666 would be readable by everyone, so a replacement that
  // did not take over the old mode would show. The old mask is put back below.
  const mode_t mask = umask(022);
  ResFileRefNum rfn = NewFile("m.rsc");
  ASSERT_EQ(RCloseFile(rfn), 0);
  fs::permissions(dir_ / "m.rsc", fs::perms::owner_read | fs::perms::owner_write);
  rfn = Open("m.rsc", 0);
  Add(rfn, kData, 1, "private");
  ASSERT_EQ(RUpdateFile(rfn), 0);
  ASSERT_EQ(RCloseFile(rfn), 0);
  EXPECT_EQ(fs::status(dir_ / "m.rsc").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  fs::create_directory(dir_ / "real");
  rfn = NewFile("real/t.rsc");
  ASSERT_EQ(RCloseFile(rfn), 0);
  // The target is relative and is resolved from the directory of the link, not from the working
  // directory.
  fs::create_symlink("real/t.rsc", dir_ / "link.rsc");
  rfn = Open("link.rsc", 0);
  Add(rfn, kData, 2, "through the link");
  ASSERT_EQ(RUpdateFile(rfn), 0);
  Add(rfn, kData, 3, "and again");
  // The second update through the same open file checks that the first one did not lose track of
  // the target.
  ASSERT_EQ(RUpdateFile(rfn), 0);
  ASSERT_EQ(RCloseFile(rfn), 0);
  umask(mask);
  // Replacing the name it was opened by would have turned the link into an ordinary file and left
  // the target empty.
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.rsc"));
  kx::rsrc::FileContents fc = Parsed("real/t.rsc");
  ASSERT_EQ(fc.resources.size(), 2u);
  const std::string first(fc.resources[0].data.begin(), fc.resources[0].data.end());
  EXPECT_EQ(first, "through the link");
}

// Files left beside the resource file under names an earlier writer used
// ("~rsrc<n>.tmp") neither stop an update nor are written.
TEST_F(RsrcMgr, LeftoverFilesBesideItNeverStopAnUpdate) {
  // Takes 999 such names, so a writer trying them in turn would find none of these free.
  for (int n = 1; n < 1000; ++n) std::ofstream(dir_ / ("~rsrc" + std::to_string(n) + ".tmp")) << "left";
  ResFileRefNum rfn = NewFile("l.rsc");
  Add(rfn, kData, 1, "written");
  EXPECT_EQ(RUpdateFile(rfn), 0);
  ASSERT_EQ(RCloseFile(rfn), 0);
  EXPECT_EQ(Parsed("l.rsc").resources.size(), 1u);
  // The first and last of the leftovers stand for the rest: their content must be untouched.
  EXPECT_EQ(Slurp(dir_ / "~rsrc1.tmp"), "left");
  EXPECT_EQ(Slurp(dir_ / "~rsrc999.tmp"), "left");
}

TEST_F(RsrcMgr, UniqueIds) {
  ResFileRefNum rfn = NewFile("id.rsc");
  EXPECT_EQ(RUniqueID(rfn, kData), 128);  // no resources: counter untouched
  Add(rfn, kData, 128, "a");
  Add(rfn, kData, 129, "b");
  const int32 first = RUniqueID(rfn, kData);  // counter at 128
  EXPECT_EQ(first, 130);
  // The counter moves up by one for each call, not past the id it gave. As 130 was never added,
  // the search from 129 ends on it again.
  EXPECT_EQ(RUniqueID(rfn, kData), 130);      // counter 129: 129 taken
  EXPECT_EQ(RUniqueID(rfn, kVers), 130);      // type without resources: the counter
  // The counter is shared by the types: the calls for DATA had moved it to 130, and the call
  // before this one to 131.
  EXPECT_EQ(RUniqueID(rfn, kVers), 131);
  ASSERT_EQ(RCloseFile(rfn), 0);
}

TEST_F(RsrcMgr, HandlesAtClose) {
  ResFileRefNum rfn = NewFile("c.rsc");
  Add(rfn, kData, 1, "kept");
  Add(rfn, kData, 2, "detached");
  ASSERT_EQ(RCloseFile(rfn), 0);
  rfn = Open("c.rsc", 0);
  UHandle kept = nullptr, detached = nullptr;
  ASSERT_EQ(RGet(rfn, kData, 1, &kept), 0);
  ASSERT_EQ(RGet(rfn, kData, 2, &detached), 0);
  UHandle again = nullptr;
  ASSERT_EQ(RGet(rfn, kData, 2, &again), 0);
  EXPECT_EQ(again, detached);  // the same handle for every caller
  // From here the handle belongs to the test and outlives the file, so it is disposed at the end.
  ASSERT_EQ(RDetach(detached), 0);
  ASSERT_EQ(RGet(rfn, kData, 2, &again), 0);
  EXPECT_NE(again, detached);  // read again
  ASSERT_EQ(RRelease(again), 0);
  // Changed, unwritten data cannot be released or detached.
  ASSERT_EQ(RChanged(kept), 0);
  // Clears earlier records so that the count of 2 below stands for one assertion from each of the
  // two refused calls.
  kx::ClearRaisedFailures();
  EXPECT_NE(RRelease(kept), 0);
  EXPECT_NE(RDetach(kept), 0);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 2);
  ASSERT_EQ(RCloseFile(rfn), 0);
  // Handles still attached are disposed by the close, so a pointer kept from RGet must not be used
  // afterwards.
  EXPECT_FALSE(AZIsValidHandle(kept));
  EXPECT_TRUE(AZIsValidHandle(detached));
  EXPECT_EQ(Contents(detached), "detached");
  AZDisposeHandle(detached);
}

TEST_F(RsrcMgr, PreAllocZeroFillsAndWriteUsesIt) {
  ResFileRefNum rfn = NewFile("p.rsc");
  Add(rfn, kData, 1, "abc");
  ASSERT_EQ(RUpdateFile(rfn), 0);
  // The size before the reservation. The 3000 bytes are added behind it and must read as zeros.
  const uintmax_t size = fs::file_size(dir_ / "p.rsc");
  ASSERT_EQ(RPreAllocFile(rfn, 3000), 0);
  EXPECT_EQ(fs::file_size(dir_ / "p.rsc"), size + 3000);
  const std::string s = Slurp(dir_ / "p.rsc");
  EXPECT_EQ(s.substr(size_t(size)), std::string(3000, '\0'));
  // The file still opens as it was.
  EXPECT_EQ(Parsed("p.rsc").resources.size(), 1u);
  UHandle h = nullptr;
  ASSERT_EQ(RGet(rfn, kData, 1, &h), 0);
  // Marks the data as changed without altering it, so that RWrite has something to write into the
  // reserved space.
  ASSERT_EQ(RChanged(h), 0);
  ASSERT_EQ(RWrite(h), 0);
  EXPECT_EQ(fs::file_size(dir_ / "p.rsc"), size + 3000);  // inside the reserved space
  ASSERT_EQ(RCloseFile(rfn), 0);
  EXPECT_EQ(Parsed("p.rsc").resources.size(), 1u);
}

TEST_F(RsrcMgr, TypeCreatorAndModDate) {
  ResFileRefNum rfn = NewFile("t.rsc");
  Add(rfn, kData, 1, "x");
  ASSERT_EQ(RCloseFile(rfn), 0);
  // Works on a closed file by its path. The resource read afterwards shows that the data and the
  // map were left intact.
  ASSERT_EQ(RSetFileTypeCreator(PathOf("t.rsc"), int32(Code("KXAR")), int32(Code("ABCD"))), 0);
  int32 type = 0, creator = 0;
  ASSERT_EQ(RGetFileTypeCreator(PathOf("t.rsc"), &type, &creator), 0);
  EXPECT_EQ(type, int32(Code("KXAR")));
  EXPECT_EQ(creator, int32(Code("ABCD")));
  rfn = Open("t.rsc", 1);
  EXPECT_EQ(Get(rfn, kData, 1), "x");
  uInt32 date = 0;
  Bool32 ro = 1;
  EXPECT_EQ(RGetModDate(PathOf("t.rsc"), rfn, &date, &ro), 0);
  EXPECT_GT(date, 0u);
  ASSERT_EQ(RCloseFile(rfn), 0);
}

TEST_F(RsrcMgr, InterpretedListsAndPaths) {
  ResFileRefNum rfn = NewFile("l.rsc");
  const std::vector<uint8> lst = kx::rsrc::MakeLstList({"alpha", "be"});
  Add(rfn, int32(Code("LST#")), 10, std::string(lst.begin(), lst.end()));
  // A path resource and a list of two paths.
  Path p = nullptr;
  const char *text = "C:\\dir\\file.txt";
  ASSERT_EQ(FTextToPath(reinterpret_cast<const uint8 *>(text), int32(std::strlen(text)), &p), 0);
  // With no buffer the call just answers the size, and the second call fills a string of that
  // size.
  const int32 flatSize = FFlattenPath(p, nullptr);
  std::string flat(size_t(flatSize), '\0');
  FFlattenPath(p, reinterpret_cast<UPtr>(flat.data()));
  Add(rfn, int32(Code("PATH")), 1, flat);
  std::string list("\0\0\0\2", 4);
  for (int i = 0; i < 2; ++i) {
    // Each path is padded to a multiple of four. The list starts with a four-byte count, so its
    // total length can be used for the alignment.
    list += flat;
    while (list.size() % 4) list.push_back('\0');
  }
  Add(rfn, int32(Code("PTH#")), 3, list);
  Add(rfn, int32(Code("PATH")), 2, "garbage");
  ASSERT_EQ(RCloseFile(rfn), 0);
  rfn = Open("l.rsc", 1);
  UHandle entry = nullptr;
  ASSERT_EQ(RGetIndListEntry(rfn, &entry, 10, 2), 0);
  int32 cnt;
  // The count is copied out as a native integer, so the entry is in the machine's byte order
  // although the file stores big-endian.
  std::memcpy(&cnt, *entry, 4);
  EXPECT_EQ(cnt, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(*entry + 4), 2), "be");
  // List entries are new handles that belong to the caller, unlike the handles from RGet.
  AZDisposeHandle(entry);
  EXPECT_EQ(RGetIndListEntry(rfn, &entry, 10, 3), rNotFound);
  Path got = nullptr;
  ASSERT_EQ(RGetPath(rfn, int32(Code("PATH")), 1, &got), 0);
  EXPECT_EQ(FPathCmp(got, p), 0);
  FDisposePath(got);
  // The resource exists but its seven bytes are no path, so the error differs from that for a
  // missing entry.
  EXPECT_EQ(RGetPath(rfn, int32(Code("PATH")), 2, &got), mCorruptErr);
  ASSERT_EQ(RGetIndPath(rfn, &got, 3, 2), 0);
  EXPECT_EQ(FPathCmp(got, p), 0);
  FDisposePath(got);
  EXPECT_EQ(RGetIndPath(rfn, &got, 3, 3), rNotFound);
  // The variable still held a disposed path, so the null shows that the failed call cleared it.
  EXPECT_EQ(got, nullptr);
  ASSERT_EQ(RCloseFile(rfn), 0);
  FDisposePath(p);
}

TEST_F(RsrcMgr, ThreadsShareAFile) {
  ResFileRefNum rfn = NewFile("th.rsc");
  for (int32 id = 0; id < 64; ++id) Add(rfn, kData, id, std::string(size_t(id + 1), char('A' + id % 26)));
  ASSERT_EQ(RUpdateFile(rfn), 0);
  std::vector<std::thread> threads;
  // One counter for each thread, so they need no lock. The checks run after the joins, on the main
  // thread.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round)
        for (int32 id = t; id < 64; id += 4) {
          UHandle h = nullptr;
          // The steps of four give each thread its own 16 ids, so no thread releases a handle
          // another is using. The threads share the file, and resource id is id + 1 bytes long.
          if (RGet(rfn, kData, id, &h) || AZGetHandleSize(h) != id + 1) ++failures[size_t(t)];
          else if (RRelease(h)) ++failures[size_t(t)];
        }
    });
  for (std::thread &th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  ASSERT_EQ(RCloseFile(rfn), 0);
}

}  // namespace

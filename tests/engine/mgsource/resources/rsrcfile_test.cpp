/*
 * Checks the reader and writer of the stored resource file format on byte vectors, without opening
 * a file. Bytes builds big-endian fields, HeaderBytes puts the 32-byte header together, and
 * HandMadeFile adds a data area and a map whose every offset is known. The parsing tests read that
 * image whole or with one word damaged. The writing test sends resources through WriteFile and
 * back through ParseFile, and the last test looks up entries inside list resources.
 */
#include "rsrcfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mgerrors.h"

using namespace kx::rsrc;

namespace {

// Assembles stored bytes field by field.
struct Bytes {
  std::vector<uint8> b;
  // The cast to unsigned keeps the shifts well defined for negative values: -3 is stored as FF FF
  // FF FD.
  Bytes &be32(int32 v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8(uInt32(v) >> s));
    return *this;
  }
  Bytes &be16(int16 v) {
    b.push_back(uint8(uint16(v) >> 8));
    b.push_back(uint8(v));
    return *this;
  }
  Bytes &text(const char *s) {
    b.insert(b.end(), s, s + std::strlen(s));
    return *this;
  }
  Bytes &raw(std::initializer_list<uint8> v) {
    b.insert(b.end(), v);
    return *this;
  }
  // The length goes into one byte, so the text must not exceed 255 characters.
  Bytes &pstr(const char *s) {
    b.push_back(uint8(std::strlen(s)));
    return text(s);
  }
  Bytes &append(const Bytes &o) {
    b.insert(b.end(), o.b.begin(), o.b.end());
    return *this;
  }
  int32 size() const { return int32(b.size()); }
};

// The fields add up to 32 bytes: 4 + 2 + 2 + 8 and four words. The data area's offset is therefore
// fixed at 32, directly after the header.
Bytes HeaderBytes(int16 version, bool crlf, int32 mapOff, int32 mapSize, int32 dataSize) {
  Bytes h;
  h.text("RSRC");
  if (crlf)
    h.raw({0x0D, 0x0A});
  else
    h.raw({0, 0});
  h.be16(version).text("KXINKSTX").be32(mapOff).be32(mapSize).be32(32).be32(dataSize);
  return h;
}

// A file with 'STR ' ids 7 and -3 (stored unsorted: 7 first, as older
// versions may), 7 named "Seven", and a 'vers' 1; data records of 5, 0 and
// 2 bytes.
std::vector<uint8> HandMadeFile(int16 version, bool crlf) {
  Bytes data;
  data.be32(5).text("hello").raw({0, 0, 0});  // offset 0, 12 bytes
  data.be32(0);                               // offset 12
  data.be32(2).raw({0xAB, 0xCD, 0, 0});       // offset 16
  Bytes map;
  map.append(HeaderBytes(version, crlf, 0, 0, 0));  // header copy: not read
  // After the 32-byte header copy come five words, which makes 52 fixed bytes. The last two are
  // the offsets of the type list, 52, and of the names, 140, past the count, two 12-byte type
  // entries and three 20-byte references.
  map.be32(0).be32(0).be32(0x20).be32(52).be32(52 + 4 + 24 + 60);
  // Counts are stored one less than their value, so 1 means two types and a 0 in a type entry
  // means one reference.
  map.be32(1);  // two types
  map.text("STR ").be32(1).be32(4 + 24);
  // Reference lists are located from the start of the type list: the first at 28, this one 40
  // bytes later, behind the two references of the type before it.
  map.text("vers").be32(0).be32(4 + 24 + 40);
  // A reference holds id, name offset, attributes, data offset and the handle word. Name offsets
  // count from the name list, and -1 stands for no name.
  map.be32(7).be32(0).be32(0x08).be32(0).be32(0x1234);  // handle word ignored
  map.be32(-3).be32(-1).be32(0).be32(12).be32(0);
  map.be32(1).be32(-1).be32(0x40).be32(16).be32(0);
  map.pstr("Seven");
  Bytes file = HeaderBytes(version, crlf, 32 + data.size(), map.size(), data.size());
  file.append(data).append(map);
  return file.b;
}

TEST(RsrcFile, HandMadeVersionsReadBack) {
  struct Case {
    int16 version;
    bool crlf;
    MgErr expected;
  } cases[] = {
      {2, false, 0}, {2, true, 0}, {3, true, 0}, {4, true, 0}, {7, true, 0},
      {3, false, rFNotFound}, {4, false, rFNotFound}, {1, true, rFNotFound}, {0, true, rFNotFound},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    std::vector<uint8> bytes = HandMadeFile(c.version, c.crlf);
    FileContents fc;
    ASSERT_EQ(ParseFile(bytes.data(), bytes.size(), &fc), c.expected);
    // The fields below are checked for the accepted versions. Version 2 passes with or without CR
    // LF, while 3 and 4 are refused without it.
    if (c.expected) continue;
    EXPECT_EQ(fc.version, c.version);
    EXPECT_EQ(fc.fileType, Code("KXIN"));
    EXPECT_EQ(fc.creator, Code("KSTX"));
    EXPECT_EQ(fc.fileAttrs, 0x20);
    ASSERT_EQ(fc.resources.size(), 3u);
    // Sorted by id within the type: -3 first.
    EXPECT_EQ(fc.resources[0].id, -3);
    EXPECT_FALSE(fc.resources[0].hasName);
    EXPECT_TRUE(fc.resources[0].data.empty());
    EXPECT_EQ(fc.resources[1].id, 7);
    EXPECT_EQ(fc.resources[1].name, "Seven");
    EXPECT_EQ(fc.resources[1].attrs, 0x08);
    EXPECT_EQ(std::string(fc.resources[1].data.begin(), fc.resources[1].data.end()), "hello");
    EXPECT_EQ(fc.resources[2].type, Code("vers"));
    EXPECT_EQ(fc.resources[2].data, (std::vector<uint8>{0xAB, 0xCD}));
  }
}

TEST(RsrcFile, EmptyFileAndShortFiles) {
  // With a map size of 0 the header is the whole file, and it parses as a file without resources.
  std::vector<uint8> empty = HeaderBytes(3, true, 32, 0, 0).b;
  FileContents fc;
  EXPECT_EQ(ParseFile(empty.data(), empty.size(), &fc), 0);
  EXPECT_TRUE(fc.resources.empty());
  EXPECT_EQ(ParseFile(empty.data(), 20, &fc), rFNotFound);
  const char *text = "This is a text file, not a resource file at all.";
  EXPECT_EQ(ParseFile(reinterpret_cast<const uint8 *>(text), std::strlen(text), &fc), rFNotFound);
}

// Damaged maps: each row changes one stored word of the hand-made file.
TEST(RsrcFile, DamagedMapsAreRefused) {
  const std::vector<uint8> good = HandMadeFile(3, true);
  // The map starts at 56. In it the type list begins at 52, the first type entry at 56 and the
  // first reference at 80, which is where the offsets in the table come from.
  const int32 mapAt = 32 + 24;
  struct Case {
    const char *what;
    int32 at;     // byte offset in the file
    int32 value;  // stored big-endian
    MgErr expected;
  } cases[] = {
      {"map size past the file", 20, 10000, fEOF},
      {"map size below 52", 20, 40, rFNotFound},
      {"negative map offset", 16, -8, rFNotFound},
      {"data area past the file", 28, 10000, fEOF},
      {"type-list offset past the map", mapAt + 44, 4000, rFNotFound},
      {"type-list offset inside the fixed words", mapAt + 44, 8, rFNotFound},
      {"type count too big", mapAt + 52, 100, rFNotFound},
      {"type count negative", mapAt + 52, -7, rFNotFound},
      {"reference count too big", mapAt + 56 + 4, 50, rFNotFound},
      {"reference list past the map", mapAt + 56 + 8, 0x7FFFFFF0, rFNotFound},
      {"name offset past the map", mapAt + 80 + 4, 200, rFNotFound},
      {"name offset negative", mapAt + 80 + 4, -5, rFNotFound},
      {"name list offset past the map", mapAt + 48, 0x7FFFFF00, rFNotFound},
      {"data offset past the data area", mapAt + 80 + 12, 28, fEOF},
      {"data offset negative", mapAt + 80 + 12, -4, fEOF},
      {"record length past the data area", 32, 30, fEOF},
      {"record length negative", 32, -1, fEOF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each row damages a fresh copy, so a single wrong word is what causes the error.
    std::vector<uint8> bytes = good;
    for (int i = 0; i < 4; ++i) bytes[size_t(c.at + i)] = uint8(uInt32(c.value) >> (24 - 8 * i));
    FileContents fc;
    EXPECT_EQ(ParseFile(bytes.data(), bytes.size(), &fc), c.expected);
  }
}

TEST(RsrcFile, WriteReadsBackEqual) {
  FileContents in;
  in.fileType = Code("KXRS");
  in.creator = Code("KSTX");
  in.fileAttrs = 0x21;
  auto add = [&](const char *type, int32 id, const char *name, int32 attrs, std::vector<uint8> d) {
    Resource r;
    // Going through uint8 keeps a character above 127 from spreading its sign into the other
    // bytes.
    r.type = uInt32(uint8(type[0])) << 24 | uInt32(uint8(type[1])) << 16 |
             uInt32(uint8(type[2])) << 8 | uint8(type[3]);
    r.id = id;
    r.attrs = attrs;
    r.hasName = name != nullptr;
    if (name) r.name = name;
    r.data = std::move(d);
    in.resources.push_back(std::move(r));
  };
  add("STR#", 300, "three hundred", 0x08, MakeStrList({"a", "bc"}));
  add("STR#", 200, nullptr, 0x40, {});
  add("vers", 1, "V", 0, {1, 2, 3, 4, 5});
  add("STR#", -5, "Minus", 0x12, {9});
  std::vector<uint8> bytes;
  ASSERT_EQ(WriteFile(in, &bytes), 0);
  // 5 data bytes take 12.
  Header h;
  ASSERT_EQ(ReadHeader(bytes.data(), int32(bytes.size()), &h), 0);
  EXPECT_EQ(h.version, 3);
  // The plain numbers are the other three records: 4 for the empty one, which is its length word
  // alone, 12 for five bytes and 8 for one byte, both padded to a multiple of four.
  EXPECT_EQ(h.dataSize, RecordSize(int32(MakeStrList({"a", "bc"}).size())) + 4 + 12 + 8);
  EXPECT_EQ(h.mapOffset, 32 + h.dataSize);
  EXPECT_EQ(int32(bytes.size()), h.mapOffset + h.mapSize);
  EXPECT_EQ(bytes[4], 0x0D);
  FileContents out;
  ASSERT_EQ(ParseFile(bytes.data(), bytes.size(), &out), 0);
  ASSERT_EQ(out.resources.size(), 4u);
  EXPECT_EQ(out.fileAttrs, 0x21);
  // Ids come back sorted within their type, while the types keep the order in which they were
  // first added.
  const int32 ids[] = {-5, 200, 300, 1};
  const int32 attrs[] = {0x10, 0x40, 0x08, 0};  // the changed bit is never written
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out.resources[size_t(i)].id, ids[i]);
    EXPECT_EQ(out.resources[size_t(i)].attrs, attrs[i]);
  }
  EXPECT_EQ(out.resources[0].name, "Minus");
  EXPECT_FALSE(out.resources[1].hasName);
  EXPECT_EQ(out.resources[2].name, "three hundred");
  EXPECT_EQ(out.resources[3].data, (std::vector<uint8>{1, 2, 3, 4, 5}));
  // Writing what was read gives the same bytes.
  std::vector<uint8> again;
  ASSERT_EQ(WriteFile(out, &again), 0);
  EXPECT_EQ(again, bytes);

  // A second resource with the same type and id makes the whole write fail.
  in.resources.push_back(in.resources[0]);
  EXPECT_EQ(WriteFile(in, &bytes), rAddFailed);
  FileContents none;
  ASSERT_EQ(WriteFile(none, &bytes), 0);
  EXPECT_EQ(bytes.size(), 32u);
}

TEST(RsrcFile, InterpretedLists) {
  std::vector<uint8> s = MakeStrList({"one", "", "three"});
  const uint8 *p;
  // Entries count from 1, so 0 and 4 are both outside this list of three.
  ASSERT_TRUE(StrListEntry(s.data(), int32(s.size()), 3, &p));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(p + 1), p[0]), "three");
  ASSERT_TRUE(StrListEntry(s.data(), int32(s.size()), 2, &p));
  EXPECT_EQ(p[0], 0);
  EXPECT_FALSE(StrListEntry(s.data(), int32(s.size()), 0, &p));
  EXPECT_FALSE(StrListEntry(s.data(), int32(s.size()), 4, &p));
  EXPECT_FALSE(StrListEntry(s.data(), int32(s.size()) - 1, 3, &p));  // truncated

  std::vector<uint8> l = MakeLstList({"abcde", "xy"});
  // The 4 is the count. Each entry has a length word and is padded to four: 4 + 5 gives 12, and 4
  // + 2 gives 8.
  EXPECT_EQ(l.size(), 4u + 12 + 8);
  const uint8 *b;
  int32 n;
  ASSERT_TRUE(LstListEntry(l.data(), int32(l.size()), 2, &b, &n));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b), size_t(n)), "xy");
  EXPECT_FALSE(LstListEntry(l.data(), int32(l.size()), 3, &b, &n));

  // Two flattened paths of body lengths 6 and 8.
  Bytes pth;
  // The first path takes 4 + 4 + 6 = 14 bytes and two of padding, so the second starts at 4 + 16.
  // The length answered leaves the padding out.
  pth.be32(2).text("PTH0").be32(6).raw({0, 0, 0, 1, 1, 'a'}).raw({0, 0});
  pth.text("PTH0").be32(8).raw({0, 1, 0, 1, 2, 'b', 'c', 0});
  ASSERT_TRUE(PthListEntry(pth.b.data(), pth.size(), 2, &b, &n));
  EXPECT_EQ(n, 16);
  EXPECT_EQ(b - pth.b.data(), 4 + 16);
  ASSERT_TRUE(PthListEntry(pth.b.data(), pth.size(), 1, &b, &n));
  EXPECT_EQ(n, 14);
  EXPECT_FALSE(PthListEntry(pth.b.data(), pth.size() - 1, 2, &b, &n));
}

}  // namespace

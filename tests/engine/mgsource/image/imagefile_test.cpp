// Picture files, bitmaps as pictures and the clipboard: BMP files of every
// depth read back as pixels drawn in a window, damaged files refused, the
// metafile forms made into metafile images at their extents, and images
// put on and taken from the system clipboard.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "bigendian.h"
#include "image/imagefixture.h"
#include "imagefile.h"
#include "winapi.h"
#include "winserver.h"

using namespace kxplat;
using namespace kx::image;

namespace {

// Builds BMP, metafile and clipboard-file bytes in memory, writes them to the test's folder and
// imports them, then checks the outcome in the image table, in the picture record and in pixels
// drawn to the window. Input bytes are laid down little-endian by hand, while the picture record
// is read back big-endian. Paths made on the way are kept by the fixture and disposed in its
// TearDown, but images must be released by the test that made them. Refusal cases start the output
// id at a nonzero value, so a 0 afterwards shows that the call wrote it. The environment is
// registered during static initialisation, before the tests run, and googletest owns it.
const auto *gEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

// Bits above the low 16 are dropped, so callers may pass wider values. Both helpers append, which
// makes the order of calls the layout of the file.
void LE16(std::vector<uInt8> &v, uint32_t x) {
  v.push_back(static_cast<uInt8>(x));
  v.push_back(static_cast<uInt8>(x >> 8));
}
// Low half first: 0x9AC6CDD7 goes out as D7 CD C6 9A. A negative int32 passed here arrives as its
// two's complement bits, which is how a top-down height is written.
void LE32(std::vector<uInt8> &v, uint32_t x) {
  LE16(v, x & 0xFFFF);
  LE16(v, x >> 16);
}

// A BMP file of the pixels (colour indexes at 1, 4, 8 bits; 0xRRGGBB at
// 24) with the colour table given; rows are written bottom-up unless
// topDown. core: the 12-byte header.
struct Bmp {
  int32 width = 0, height = 0, depth = 0;
  std::vector<uint32_t> pixels;  // top row first
  std::vector<uint32_t> table;   // 0xRRGGBB
  bool core = false;
  bool topDown = false;
  // Needs width * height values in pixels. A depth above 8 other than 24 gets no colour table and
  // rows of zero bytes, which is enough for files that should be refused for their depth.
  std::vector<uInt8> Bytes() const {
    // BMP rows are padded to four bytes. 13 pixels at 4 bits are 52 bits, giving (52 + 31) / 32 =
    // 2 words or 8 bytes; at 24 bits they are 312 bits, giving 40 bytes.
    const int32 stride = ((width * depth + 31) / 32) * 4;
    const int32 header = core ? 12 : 40;
    const int32 entries = depth <= 8 ? 1 << depth : 0;
    const int32 tableBytes = entries * (core ? 3 : 4);
    std::vector<uInt8> v{'B', 'M'};
    // File size, a reserved zero, then the offset of the pixels. An 8 x 4 file at 8 bits has its
    // pixels at 14 + 40 + 1024 = 1078 and is 1110 bytes long; the refusal test counts on these
    // offsets.
    LE32(v, 14 + header + tableBytes + stride * height);
    LE32(v, 0);
    LE32(v, 14 + header + tableBytes);
    LE32(v, header);
    if (core) {
      // The core header has 16-bit sizes and no sign for row order, so topDown set together with
      // core would reorder the rows without the header saying so.
      LE16(v, width), LE16(v, height), LE16(v, 1), LE16(v, depth);
    } else {
      // A negative height is the BMP mark for rows stored top first.
      LE32(v, width), LE32(v, topDown ? -height : height), LE16(v, 1), LE16(v, depth);
      // Six zero fields finish the 40 bytes. The first means uncompressed, and a zero count of
      // colours used means the table has its full 1 << depth entries, as written below.
      for (int i = 0; i < 6; ++i) LE32(v, 0);
    }
    for (int32 i = 0; i < entries; ++i) {
      // The table is filled to its full length with black, because the pixel offset above was
      // computed for that many entries.
      const uint32_t c = i < static_cast<int32>(table.size()) ? table[i] : 0;
      // Colours are stored blue, green, red; only the 40-byte header form pads an entry to four
      // bytes.
      v.push_back(static_cast<uInt8>(c)), v.push_back(static_cast<uInt8>(c >> 8)), v.push_back(static_cast<uInt8>(c >> 16));
      if (!core) v.push_back(0);
    }
    for (int32 r = 0; r < height; ++r) {
      // Row r of the file takes picture row y: with 7 rows bottom-up, the first row written is y =
      // 6.
      const int32 y = topDown ? r : height - 1 - r;
      std::vector<uInt8> row(static_cast<size_t>(stride), 0);
      for (int32 x = 0; x < width; ++x) {
        const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
        if (depth == 24) {
          row[3 * x] = static_cast<uInt8>(p), row[3 * x + 1] = static_cast<uInt8>(p >> 8),
          row[3 * x + 2] = static_cast<uInt8>(p >> 16);
        } else if (depth <= 8) {
          const int32 bit = x * depth;
          // The leftmost pixel takes the high bits. At 4 bits x = 0 is shifted by 4 and x = 1 by 0
          // within the same byte. An index too large for the depth would spill into its
          // neighbour's bits.
          row[bit / 8] |= static_cast<uInt8>(p << (8 - depth - bit % 8));
        }
      }
      v.insert(v.end(), row.begin(), row.end());
    }
    return v;
  }
};

// The record fields of a picture made from a bitmap.
struct CopyRecord {
  int32 dataSize, pixelBytes, depth, entriesMinusOne;
  // Red is in the high half and blue in the low half; green is not kept.
  std::vector<uint32_t> colours;  // 16-bit components as given
};
// Returns a zeroed record for an absent image or one of another kind, so the caller's comparisons
// fail instead of reading through a wrong handle.
CopyRecord RecordOf(ImageID image) {
  ImageEntry *e = Peek(image);
  CopyRecord r{};
  if (!e || e->kind != kKXPictImageKind) return r;
  UHandle stream = As<UHandle>(e->word[0]);
  // Four bytes precede the first record, which is a 16-bit operation code, a 32-bit data size and
  // then the data.
  const uInt8 *p = reinterpret_cast<const uInt8 *>(*stream) + 4;
  EXPECT_EQ(kx::LoadBE<int16>(p), kx::draw::kPictCopyBits);
  r.dataSize = kx::LoadBE<int32>(p + 2);
  const uInt8 *d = p + 6;
  r.pixelBytes = kx::LoadBE<int32>(d);
  r.depth = kx::LoadBE<int16>(d + 12);
  r.entriesMinusOne = kx::LoadBE<int16>(d + 22);
  // A table is present only when the data is larger than the pixels and the 24 fixed bytes.
  // Without this test a 24-bit picture, whose entriesMinusOne is 0, would have one entry read from
  // what are really its pixels.
  if (r.dataSize > r.pixelBytes + 24)
    for (int32 i = 0; i <= r.entriesMinusOne; ++i) {
      // Entries are 8 bytes apart from offset 26, with red at +2 and blue at +6.
      const uInt8 *c = d + 26 + 8 * i;
      r.colours.push_back(static_cast<uint32_t>(kx::LoadBE<uInt16>(c + 2)) << 16 | kx::LoadBE<uInt16>(c + 6));
    }
  return r;
}

class ImageFileTest : public imagefix::ImageTest {
 protected:
  // Paths go first, before the base class closes the image manager.
  void TearDown() override {
    for (Path p : paths_) FDisposePath(p);
    ImageTest::TearDown();
  }
  // A file of the bytes in the test's folder, as a path.
  Path FileOf(const std::string &name, const std::vector<uInt8> &bytes) {
    const std::string host = temp_.File(name);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the path is used. Opening also truncates, which lets a loop reuse one file name for
    // successive cases.
    std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    return PathOf(host);
  }
  // Converts the host's text to engine text and that to a path. The fixture keeps ownership, so
  // callers must not dispose the result.
  Path PathOf(const std::string &host) {
    std::string text;
    EXPECT_EQ(HostToEngineText(host, &text), HostPathStatus::ok);
    Path p = nullptr;
    EXPECT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()), &p), 0);
    paths_.push_back(p);
    return p;
  }
  // Draws the image at its own size at (10, 10).
  void DrawAt(ImageID image) {
    // Clearing first keeps pixels of an earlier image from passing for this one's.
    Clear();
    Rect r{};
    IGetRect(image, &r);
    // Rect runs top, left, bottom, right, so a 13 wide, 7 high image gives {10, 10, 17, 23}.
    const Rect dst{10, 10, static_cast<int16>(10 + r.bottom - r.top), static_cast<int16>(10 + r.right - r.left)};
    IDraw(image, nullptr, &dst, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  }
  // Ids run from 1 to TableSize, 0 meaning no image. Comparing the count before and after a
  // refused import shows whether it left an entry behind.
  int32 Used() const {
    int32 n = 0;
    for (int32 i = 1; i <= TableSize(); ++i)
      if (Peek(i)) ++n;
    return n;
  }
  std::vector<Path> paths_;
};

// In the 0xRRGGBB form that At returns, so they compare directly with window pixels.
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kBlack = 0, kWhite = 0xFFFFFF;

// A width of 13 makes the file's padded row differ from the picture's at 1, 8 and 24 bits (4, 16
// and 40 bytes against 2, 14 and 39), so a row copied with the wrong stride would shift the pixels
// checked at the end.
TEST_F(ImageFileTest, BmpFilesOfEveryDepthImportAsOneBitCopyThatDrawsTheirPixels) {
  struct Case {
    const char *name;
    int32 depth;
    bool core, topDown;
    std::vector<uint32_t> table;
  };
  const std::vector<Case> cases = {
      {"one", 1, false, false, {kBlack, kWhite}},
      {"one-core", 1, true, false, {kBlack, kWhite}},
      {"four", 4, false, false, {kWhite, kRed, kGreen, kBlue}},
      {"eight", 8, false, true, {kWhite, kBlue, kRed, kGreen}},
      {"twentyfour", 24, false, false, {}},
      {"twentyfour-core", 24, true, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bmp b;
    b.width = 13, b.height = 7, b.depth = c.depth, b.core = c.core, b.topDown = c.topDown, b.table = c.table;
    // A pattern of the table's colours (or of 24-bit colours) by position.
    auto want = [&](int x, int y) -> uint32_t {
      // The colour steps with x and jumps by two for each row: at (3, 1) it is (3 + 2) % 4 = 1,
      // the table's second colour.
      const int v = (x + 2 * y) % (c.depth == 1 ? 2 : 4);
      if (c.depth == 24) return std::vector<uint32_t>{kWhite, kRed, kGreen, kBlue}[v];
      return c.table[v];
    };
    for (int y = 0; y < b.height; ++y)
      for (int x = 0; x < b.width; ++x) {
        const int v = (x + 2 * y) % (c.depth == 1 ? 2 : 4);
        // Must use the same formula as want: the file holds the index below 24 bits and the colour
        // itself at 24.
        b.pixels.push_back(c.depth == 24 ? want(x, y) : static_cast<uint32_t>(v));
      }
    ImageID img = 0;
    ASSERT_EQ(IGetFile(FileOf(std::string(c.name) + ".bmp", b.Bytes()), &img, false), 0);
    ASSERT_EQ(IGetKind(img), kKXPictImageKind);
    Rect r{};
    IGetRect(img, &r);
    EXPECT_EQ(r.right - r.left, 13);
    EXPECT_EQ(r.bottom - r.top, 7);
    const CopyRecord rec = RecordOf(img);
    // The expected row is rounded up to 16 bits, except at 24 bits, where it is unpadded: 2 bytes
    // at 1 bit, 8 at 4 bits, 14 at 8 bits and 39 at 24.
    const int32 hostRow = c.depth == 24 ? 13 * 3 : ((13 * c.depth + 15) / 16) * 2;
    EXPECT_EQ(rec.pixelBytes, hostRow * 7);
    EXPECT_EQ(rec.depth, c.depth);
    const int32 entries = c.depth == 24 ? 0 : 1 << c.depth;
    // A table adds 2 bytes and 8 per entry. At 1 bit that is 14 + 24 + 2 + 16 = 56.
    EXPECT_EQ(rec.dataSize, rec.pixelBytes + 24 + (entries ? 2 + 8 * entries : 0));
    EXPECT_EQ(rec.entriesMinusOne, entries ? entries - 1 : 0);
    // Only colours the case supplied are compared; the file's padding entries are not, and 24-bit
    // cases have none.
    for (size_t i = 0; i < c.table.size() && i < rec.colours.size(); ++i) {
      // Multiplying by 257 repeats the byte in both halves of 16 bits, so 0xFF becomes 0xFFFF.
      const uint32_t red = (c.table[i] >> 16) * 257, blue = (c.table[i] & 0xFF) * 257;
      EXPECT_EQ(rec.colours[i], red << 16 | blue) << "entry " << i;
    }
    DrawAt(img);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) ASSERT_EQ(At(10 + x, 10 + y), want(x, y)) << x << "," << y;
    IRelease(img);
  }
}

// The file's index 0 is black, but a set bit is the black one in the picture, so the bits have to
// be inverted on import: the first file byte 0x0F must come out as 0xF0.
TEST_F(ImageFileTest, ABlackAndWhiteBmpImportsItsBlackPixelsAsTheSetPixels) {
  Bmp b;
  b.width = 16, b.height = 2, b.depth = 1, b.table = {kBlack, kWhite};
  for (int i = 0; i < 32; ++i) b.pixels.push_back(i < 4 ? 0 : 1);  // four black pixels at the top left
  ImageID img = 0;
  ASSERT_EQ(IGetFile(FileOf("bw.bmp", b.Bytes()), &img, false), 0);
  ImageEntry *e = Peek(img);
  UHandle stream = As<UHandle>(e->word[0]);
  // Skips the 4 leading bytes, the 6 of code and size, the 24 fixed ones and a table of 2 + 2 * 8.
  // Rows here are 2 bytes, so pixels[2] starts the second row.
  const uInt8 *pixels = reinterpret_cast<const uInt8 *>(*stream) + 4 + 6 + 24 + 2 + 16;
  EXPECT_EQ(pixels[0], 0xF0) << "set bits are the black ones";
  EXPECT_EQ(pixels[1], 0x00);
  EXPECT_EQ(pixels[2], 0x00) << "the second row is white";
  IRelease(img);
}

// Each case damages one thing in an otherwise good 8 x 4, 8-bit file, so a refusal can be put down
// to that one change.
TEST_F(ImageFileTest, BmpFilesThatAreNotWholeOrNotReadAreRefusedWithNothingMade) {
  Bmp good;
  good.width = 8, good.height = 4, good.depth = 8, good.table = {kWhite};
  good.pixels.assign(32, 0);
  const std::vector<uInt8> base = good.Bytes();
  // Overwrites four bytes of a copy, little-endian. Offsets count from the start of the file: 10
  // is the pixel offset, 14 the header size, 18 the width, 22 the height and 30 the compression.
  auto with32 = [&](size_t at, uint32_t v) {
    std::vector<uInt8> b = base;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uInt8>(v >> (8 * i));
    return b;
  };
  // The two-byte form, for the depth at 28 and the signature at 0.
  auto with16 = [&](size_t at, uint32_t v) {
    std::vector<uInt8> b = base;
    b[at] = static_cast<uInt8>(v), b[at + 1] = static_cast<uInt8>(v >> 8);
    return b;
  };
  std::vector<uInt8> shortPixels = base;
  shortPixels.resize(base.size() - 1);
  struct Case {
    const char *name;
    std::vector<uInt8> bytes;
    // Null when the case expects no message beyond the general one.
    const char *debug;
  };
  // Depth 2 is reported by DIBToDSIM and not by GetBitmap, unlike 16 and 32. The pixel offset of
  // 60 falls inside the table, which spans 54 to 1078, and a stride of 8 times 0x7FFFFFFF does not
  // fit in 32 bits.
  const std::vector<Case> cases = {
      {"depth16", with16(28, 16), "GetBitmap: unsupported depth --> d=16"},
      {"depth32", with16(28, 32), "GetBitmap: unsupported depth --> d=32"},
      {"depth2", with16(28, 2), "DIBToDSIM: bad depth --> d=2"},
      {"pixels short by one byte", shortPixels, nullptr},
      {"width beyond int16", with32(18, 40000), nullptr},
      {"width 0", with32(18, 0), nullptr},
      {"height beyond int16", with32(22, 0x10000), nullptr},
      {"height most negative", with32(22, 0x80000000u), nullptr},
      {"height negative and large", with32(22, static_cast<uint32_t>(-100000)), nullptr},
      {"row stride times height overflows", with32(22, 0x7FFFFFFF), nullptr},
      {"pixel offset past the end", with32(10, 0x7FFFFFF0), nullptr},
      {"pixel offset inside the table", with32(10, 60), nullptr},
      {"header of 64 bytes", with32(14, 64), nullptr},
      {"compressed", with32(30, 1), nullptr},
      {"no signature", with16(0, 0x4142), nullptr},
      {"only a file header", std::vector<uInt8>(base.begin(), base.begin() + 14), nullptr},
  };
  // Taken once before the loop, so an entry left by an earlier case also fails the later ones.
  const int32 used = Used();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Messages of the previous case would otherwise satisfy the checks below.
    imagefix::DebugLines().clear();
    ImageID img = 123;
    EXPECT_EQ(IGetFile(FileOf("bad.bmp", c.bytes), &img, false), iNotFound);
    EXPECT_EQ(img, 0);
    EXPECT_EQ(Used(), used);
    EXPECT_TRUE(Logged("IGetFile: we could not obtain an image from the file."));
    if (c.debug) {
      EXPECT_TRUE(Logged(c.debug));
    }
  }
  EXPECT_TRUE(MessageBoxes().empty()) << "no alert unless asked for";
}

TEST_F(ImageFileTest, TheAlertFlagShowsTheImportMessage) {
  Bmp b;
  b.width = 2, b.height = 2, b.depth = 16;
  b.pixels.assign(4, 0);
  ImageID img = 0;
  EXPECT_EQ(IGetFile(FileOf("deep.bmp", b.Bytes()), &img, true), iNotFound);
  const auto boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  const std::string &text = boxes[0].text;
  // Searching backwards from position 0 can match only at the start, so this is a test of the
  // prefix.
  EXPECT_EQ(text.rfind("Kestrix could not import the picture.  Possible reasons include:", 0), 0u) << text;
  EXPECT_NE(text.find("the file may not contain a valid picture type, the file may be in use by another "
                      "application, the file may be corrupt, or there may not be enough available memory."),
            std::string::npos)
      << text;
}

// A metafile of the older form drawing one filled rectangle in a window of
// 1000 x 1000.
std::vector<uInt8> OlderMetafile() {
  std::vector<uInt8> records;
  // A record's size counts 16-bit words and includes its own 3-word lead, so the brush record with
  // 4 parameters has size 7.
  auto rec = [&](uint16_t function, std::vector<int16_t> params) {
    LE32(records, static_cast<uint32_t>(3 + params.size()));
    LE16(records, function);
    for (int16_t p : params) LE16(records, static_cast<uint16_t>(p));
  };
  // Parameters are stored last first, hence y before x. The brush is made and selected before the
  // rectangle, since a shape is filled with the brush current when its record plays.
  rec(0x020B, {0, 0});
  rec(0x020C, {1000, 1000});
  rec(0x02FC, {0, 0x00FF, 0x0000, 0});  // solid red brush
  rec(0x012D, {0});
  rec(0x041B, {500, 500, 0, 0});        // bottom, right, top, left
  rec(0x0000, {});
  std::vector<uInt8> v;
  // The header is 9 words. With 31 words of records the size field is (18 + 62) / 2 = 40, and the
  // 7 is the longest record, in words.
  LE16(v, 1), LE16(v, 9), LE16(v, 0x300);
  LE32(v, static_cast<uint32_t>((18 + records.size()) / 2));
  LE16(v, 1), LE32(v, 7), LE16(v, 0);
  v.insert(v.end(), records.begin(), records.end());
  return v;
}

TEST_F(ImageFileTest, MetafileFormsImportAsMetafileImagesAtTheirExtents) {
  // An enhanced metafile file.
  const std::string emfHost = temp_.File("pic.emf");
  std::string emfText;
  ASSERT_EQ(HostToEngineText(emfHost, &emfText), HostPathStatus::ok);
  // In hundredths of a millimetre: 20 by 10 mm, which is 75 by 37 pixels at 96 dots per inch after
  // truncation.
  const RECT frame{0, 0, 2000, 1000};
  HDC dc = CreateEnhMetaFileA(0, emfText.c_str(), &frame, nullptr);
  Rectangle(dc, 0, 0, 10, 10);
  // Closing completes the file; deleting the handle of a metafile kept on disk leaves the file in
  // place for the import.
  DeleteEnhMetaFile(CloseEnhMetaFile(dc));

  const std::vector<uInt8> older = OlderMetafile();
  std::vector<uInt8> placeable;
  LE32(placeable, 0x9AC6CDD7u);
  // The header is 22 bytes in all, key included. Filler that is plainly not a size shows that the
  // import does not take the extent from it.
  placeable.resize(22, 0x55);  // a bounding box and units that are not used
  placeable.insert(placeable.end(), older.begin(), older.end());

  // Clipboard files: the older form (89-byte entries, a metafile-picture
  // header before the bits) and the newer (172-byte entries).
  auto clipFile = [&](uint16_t id, bool withMetafile) {
    // Only id 50000 has the older layout; 50001 and 50002 use the newer one.
    const bool old = id == 50000;
    const int32 entrySize = old ? 89 : 172;
    std::vector<uInt8> bits;
    if (old) {
      // The zeroed header supplies no extent, so the expected size is the same square as for the
      // bare older form.
      bits.assign(8, 0);
      bits.insert(bits.end(), older.begin(), older.end());
    } else {
      HDC d = CreateEnhMetaFileA(0, nullptr, &frame, nullptr);
      Rectangle(d, 0, 0, 10, 10);
      const HENHMETAFILE mf = CloseEnhMetaFile(d);
      // The first call with a null buffer only asks for the size, the second fills the bits.
      bits.resize(GetEnhMetaFileBits(mf, 0, nullptr));
      GetEnhMetaFileBits(mf, static_cast<UINT>(bits.size()), bits.data());
      DeleteEnhMetaFile(mf);
    }
    std::vector<uInt8> v;
    LE16(v, id), LE16(v, 2);
    // Data follows the 4-byte lead and both entries: at 182 in the older layout and 348 in the
    // newer.
    const uint32_t dataAt = 4 + 2 * entrySize;
    for (int i = 0; i < 2; ++i) {
      // The metafile is the second entry, so the reader has to go past an entry of another format
      // to find it.
      const uint32_t format = i == 0 ? 1 : withMetafile ? (old ? 3 : 14) : 2;
      std::vector<uInt8> e;
      // The format takes 2 bytes in the older layout and 4 in the newer, which moves the length
      // and offset that follow.
      if (old) {
        LE16(e, format);
      } else {
        LE32(e, format);
      }
      LE32(e, i == 0 ? 0 : static_cast<uint32_t>(bits.size()));
      LE32(e, dataAt);
      e.resize(static_cast<size_t>(entrySize), 0);
      v.insert(v.end(), e.begin(), e.end());
    }
    v.insert(v.end(), bits.begin(), bits.end());
    return v;
  };

  struct Case {
    const char *name;
    Path path;
    int32 width, height;  // 0: no image
  };
  // Comes to 113 pixels after truncation.
  const int32 side = 3000 * 96 / 2540;  // 30 mm at 96 dots per inch
  const std::vector<Case> cases = {
      {"enhanced", PathOf(emfHost), 2000 * 96 / 2540, 1000 * 96 / 2540},
      {"older form", FileOf("pic.wmf", older), side, side},
      {"placeable", FileOf("pic.apm", placeable), side, side},
      {"older clipboard file", FileOf("old.clp", clipFile(50000, true)), side, side},
      {"newer clipboard file", FileOf("new.clp", clipFile(50001, true)), 2000 * 96 / 2540, 1000 * 96 / 2540},
      {"clipboard file without a metafile", FileOf("none.clp", clipFile(50002, false)), 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ImageID img = 0;
    const MgErr err = IGetFile(c.path, &img, false);
    if (!c.width) {
      EXPECT_EQ(err, iNotFound);
      EXPECT_EQ(img, 0);
      continue;
    }
    ASSERT_EQ(err, 0);
    EXPECT_EQ(IGetKind(img), kEMFImageKind);
    Rect r{};
    IGetRect(img, &r);
    // The expected sizes are truncated (75.59 to 75), so a result rounded the other way is
    // accepted.
    EXPECT_NEAR(r.right - r.left, c.width, 1);
    EXPECT_NEAR(r.bottom - r.top, c.height, 1);
    IRelease(img);
  }
  // The older form's rectangle covers the top-left quarter, in red.
  ImageID img = 0;
  ASSERT_EQ(IGetFile(cases[2].path, &img, false), 0);
  DrawAt(img);
  // With a side of 113 the two samples lie 28 and 84 pixels in, well to either side of the
  // rectangle's edge at half the extent.
  EXPECT_EQ(At(10 + side / 4, 10 + side / 4), kRed);
  EXPECT_EQ(At(10 + 3 * side / 4, 10 + 3 * side / 4), kWhite);
  IRelease(img);
}

TEST_F(ImageFileTest, ClipboardFilesWhoseFieldsRunPastTheFileGiveNoImage) {
  // Writes one entry whatever count claims. The file is 4 + 172 + 64 = 240 bytes with its data at
  // 176, so a length of 64 exactly fits and that case can fail only on its content.
  auto file = [](uint16_t id, uint16_t count, uint32_t length, uint32_t offset) {
    std::vector<uInt8> v;
    LE16(v, id), LE16(v, count);
    std::vector<uInt8> e;
    LE32(e, 14), LE32(e, length), LE32(e, offset);
    e.resize(172, 0);
    v.insert(v.end(), e.begin(), e.end());
    v.resize(v.size() + 64, 0);
    return v;
  };
  const struct {
    const char *name;
    std::vector<uInt8> bytes;
  } cases[] = {
      {"count beyond the file", file(50001, 60000, 8, 176)},
      {"length beyond the file", file(50001, 1, 0x7FFFFFFF, 176)},
      {"negative length", file(50001, 1, 0xFFFFFFF0u, 176)},
      {"offset beyond the file", file(50001, 1, 8, 0x7FFFFFF0)},
      {"bits that are no metafile", file(50001, 1, 64, 176)},
      {"unknown id", file(50003, 1, 8, 176)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The reader is tried directly and then through the general import, on the same path, which is
    // the last one the fixture recorded.
    EXPECT_EQ(GetClipMetaFile(FileOf("bad.clp", c.bytes)), 0u);
    ImageID img = 0;
    EXPECT_EQ(IGetFile(paths_.back(), &img, false), iNotFound);
  }
}

TEST_F(ImageFileTest, PixmapsAndMetafilesGoToTheClipboardAndComeBack) {
  // A 4-bit pixmap with a red square on white.
  const Rect frame{0, 0, 20, 30};
  ImageID pix = 0;
  ASSERT_EQ(ICreatePixmap(nullptr, &frame, 8, &pix), 0);
  // IOpen fills this and makes the image the drawing target; IClose needs the same record to put
  // the earlier port back.
  IPortSave s{};
  ASSERT_EQ(IOpen(pix, &s), 0);
  DSelectNormPen(kDColorWhite, kDColorWhite);
  DPaintRect(&frame);
  const Rect square{5, 5, 15, 15};
  DSelectNormPen(0xFF0000, 0xFF0000);
  DPaintRect(&square);
  IClose(pix, &s);

  ASSERT_EQ(ISetClipboard(pix), 0);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_PALETTE)) << "8 bits or fewer carry the application palette";
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_ENHMETAFILE));
  ImageID back = 0;
  ASSERT_EQ(IGetClipboard(&back), 0);
  EXPECT_EQ(IGetKind(back), kKXPictImageKind);
  DrawAt(back);
  // Image pixel (10, 10) lies inside the square, which covers 5 to 14 both ways; (2, 2) and (25,
  // 17) lie outside it on opposite sides.
  EXPECT_EQ(At(10 + 10, 10 + 10), kRed);
  EXPECT_EQ(At(10 + 2, 10 + 2), kWhite);
  EXPECT_EQ(At(10 + 25, 10 + 17), kWhite);
  IRelease(back);

  // A metafile replaces it.
  ImageID mf = 0;
  const Rect r{0, 0, 40, 40};
  ASSERT_EQ(ICreatePCMetaFile(window, 0, nullptr, &mf, &r), 0);
  ASSERT_EQ(IOpen(mf, &s), 0);
  IClearImageRect(mf);
  DSelectNormPen(0x0000FF, 0x0000FF);
  DPaintRect(&square);
  IClose(mf, &s);
  ASSERT_EQ(ISetClipboard(mf), 0);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_ENHMETAFILE));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_BITMAP));
  ASSERT_EQ(IGetClipboard(&back), 0);
  EXPECT_EQ(IGetKind(back), kEMFImageKind);
  DrawAt(back);
  EXPECT_EQ(At(10 + 10, 10 + 10), kBlue);
  IRelease(back);

  // An icon has no clipboard form: the clipboard is left empty.
  const ImageID icon = Icon(kIconImage, [](int x, int) { return x & 1; });
  // Success is reported although nothing is put there; the metafile placed earlier must be gone.
  ASSERT_EQ(ISetClipboard(icon), 0);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_ENHMETAFILE));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_BITMAP));
  EXPECT_EQ(IGetClipboard(&back), fNotFound);
  EXPECT_EQ(back, 0);

  // A clipboard held elsewhere: both directions say so.
  FailClipboardOpens(2);
  EXPECT_EQ(ISetClipboard(pix), fNotFound);
  EXPECT_EQ(IGetClipboard(&back), fNotFound);
  IRelease(icon);
  IRelease(mf);
  IRelease(pix);
}

TEST_F(ImageFileTest, ClearingAPixmapPortPaintsItWhite) {
  const Rect frame{0, 0, 10, 10};
  ImageID pix = 0;
  ASSERT_EQ(ICreatePixmap(nullptr, &frame, 32, &pix), 0);
  IPortSave s{};
  ASSERT_EQ(IOpen(pix, &s), 0);
  // Painted black first, so white pixels at the end can come only from the clear.
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DPaintRect(&frame);
  IClearImageRect(pix);
  IClose(pix, &s);
  DrawAt(pix);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(At(10 + x, 10 + y), kWhite);
  IRelease(pix);
}

TEST_F(ImageFileTest, DibToDsimRefusesBitmapsThatDoNotHoldTheirRows) {
  std::vector<uInt8> dib;
  // The sixteen bytes written end with the depth; the resize zeroes the rest of the header and
  // leaves 100 bytes for rows that need 30000.
  LE32(dib, 40), LE32(dib, 100), LE32(dib, 100), LE16(dib, 1), LE16(dib, 24);
  dib.resize(40 + 100, 0);  // far fewer rows than 100 x 100 x 3
  UHandle h = AZNewHandle(static_cast<int32>(dib.size()));
  std::memcpy(*h, dib.data(), dib.size());
  ImageID img = 5;
  EXPECT_EQ(DIBToDSIM(&img, h), mgArgErr);
  EXPECT_EQ(img, 0);
  // Short data is refused as a bad argument without raising an assertion, unlike the unknown depth
  // below.
  EXPECT_EQ(Asserts(), 0);
  // A depth the converter has no rows for is a consistency failure.
  kx::StoreBE<uInt16>(*h + 14, 0x1000);  // 16 bits, little-endian
  EXPECT_EQ(DIBToDSIM(&img, h), mgArgErr);
  EXPECT_TRUE(Logged("DIBToDSIM: bad depth --> d=16"));
  EXPECT_EQ(Asserts(), 1);
  // The handle is still the test's own after both refusals.
  AZDisposeHandle(h);
}

TEST_F(ImageFileTest, LibraryBitmapsAreReadFromTheFileWithoutLoadingIt) {
  // The library's start-up code would end this process.
  ImageID img = 0;
  ASSERT_EQ(IGetDLLBitmap(KX_DLL_BITMAPS, 7, &img), 0);
  EXPECT_EQ(IGetKind(img), kKXPictImageKind);
  DrawAt(img);
  // The bitmap's top-left corner is a checkerboard; sampling four neighbours would show swapped
  // colours or a row misplaced by one.
  EXPECT_EQ(At(10, 10), kBlack);
  EXPECT_EQ(At(11, 10), kWhite);
  EXPECT_EQ(At(10, 11), kWhite);
  EXPECT_EQ(At(11, 11), kBlack);
  IRelease(img);
  const std::string notALibrary = temp_.File("plain.dll");
  std::ofstream(notALibrary) << "not a library";
  // A library that can be read but yields no usable bitmap gives iNotFound; a file that is absent
  // or is no library gives fNotFound.
  const struct {
    const char *file;
    int32 id;
    MgErr want;
  } cases[] = {
      {KX_DLL_BITMAPS, 8, iNotFound},           // no such bitmap
      {KX_DLL_BITMAPS, 9, iNotFound},           // two bytes that are no bitmap
      {"no-such-library.dll", 7, fNotFound},    // not there
      {notALibrary.c_str(), 7, fNotFound},      // not a library
  };
  const int32 used = Used();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    img = 5;
    EXPECT_EQ(IGetDLLBitmap(c.file, c.id, &img), c.want);
    EXPECT_EQ(img, 0);
  }
  EXPECT_EQ(Used(), used);
}

}  // namespace

// The BMP and TIFF writers: the layouts by depth, refusals and failures,
// and every file read back by the tests' own readers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <vector>

#include "imagewriters.h"
#include "imagereader.h"
#include "testenv.h"

using namespace vyraimaging;
using imagereader::FileBytes;

namespace {

// Drives the TIFF and BMP writers with generated pixels and judges the result from the file's
// bytes. Ramp fills byte images and Samples fills 16-bit ones; the writer puts them in the
// fixture's temporary folder, and FileBytes with ReadTiff or ReadBmp brings them back for
// comparison with the input. Expected offsets are spelled out as numbers, so a change in the order
// or size of any checked block shows up. The refusal and failure tests look instead at return
// codes, at what is left on disk and at how much a failing sink was handed.
std::vector<std::uint8_t> Ramp(std::size_t n, std::uint32_t seed = 7) {
  std::vector<std::uint8_t> b(n);
  // Without i / 251 the bytes would repeat every 256, and data misplaced by 256 bytes would still
  // compare equal.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + seed + i / 251);
  return b;
}

// 16-bit samples of `bits` significant bits.
std::vector<std::uint8_t> Samples(std::size_t n, std::uint32_t bits) {
  std::vector<std::uint8_t> b(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // The multiplication scatters neighbouring values and the mask keeps them within the depth:
    // for 12 bits, sample 1 is 20737779 & 4095 = 3827.
    const std::uint16_t v = static_cast<std::uint16_t>((i * 2654435761u >> 7) & ((1u << bits) - 1));
    // Copied in the host's byte order; the comparisons below join the low byte first and so count
    // on a little-endian host.
    std::memcpy(&b[2 * i], &v, 2);
  }
  return b;
}

// Turns /tmp/a.tif into C:\tmp\a.tif. Tests write through this form and read back through the host
// path, so the writers must map one to the other.
std::string Windows(const std::string &host) {
  std::string text = "C:" + host;
  for (char &c : text)
    if (c == '/') c = '\\';
  return text;
}

class ImageFiles : public testing::Test {
 protected:
  kxtest::TempFolder folder_{"kximages"};
};

}  // namespace

// The offsets build on each other. The directory starts at 8 and takes 2 + 12 x 12 + 4 bytes, up
// to 158; two bytes of BitsPerSample follow, then 768 colour map values of 2 bytes from 160 to
// 1696, where the single strip begins.
TEST_F(ImageFiles, Tiff8BitLayout) {
  const auto px = Ramp(640 * 480);
  const std::string path = folder_.File("grey.tif");
  ASSERT_EQ(WriteTiff(640, 480, 8, px.data(), px.size(), Windows(path)), 0);
  const auto bytes = FileBytes(path);
  const imagereader::Tiff t = imagereader::ReadTiff(bytes);
  ASSERT_EQ(t.error, "");
  EXPECT_TRUE(t.little);
  EXPECT_EQ(t.directoryOffset, 8u);
  EXPECT_EQ(t.next, 0u);
  EXPECT_EQ(t.tagOrder, (std::vector<std::uint16_t>{254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 284, 320}));
  EXPECT_EQ(t.entries.at(258).count, 1u);
  EXPECT_EQ(t.Value(258), 8u);
  // One SHORT fits in the entry itself, which is where the reader takes it from, so this second
  // copy has to be checked in the raw bytes.
  EXPECT_EQ(bytes[158], 8) << "BitsPerSample also behind the directory";
  EXPECT_EQ(bytes[159], 0);
  EXPECT_EQ(t.entries.at(320).valueOffset, 160u);
  ASSERT_EQ(t.entries.at(320).count, 768u);
  // Three runs of 256 values, each a grey ramp widened to 16 bits: 200 x 257 = 51400, or 0xC8C8,
  // the byte repeated in both halves.
  for (std::uint32_t i = 0; i < 768; ++i) ASSERT_EQ(t.Value(320, i), (i % 256) * 257) << i;
  EXPECT_EQ(t.Value(273), 1696u);
  EXPECT_EQ(t.Value(279), 307200u);
  EXPECT_EQ(t.Value(278), 480u);
  EXPECT_EQ(t.photometric, 3u);
  EXPECT_EQ(t.Value(254), 0u);
  EXPECT_EQ(t.Value(259), 1u);
  EXPECT_EQ(t.Value(284), 1u);
  EXPECT_EQ(bytes.size(), 1696u + 307200u);
  EXPECT_EQ(t.stripBytes, px);
}

// Eleven entries end the directory at 8 + 2 + 132 + 4 = 146. Three SHORTs do not fit in an entry,
// so they take the 6 bytes from there and the strip starts at 152.
TEST_F(ImageFiles, Tiff24BitFromFourBytes) {
  const auto px = Ramp(64 * 48 * 4);
  const std::string path = folder_.File("colour.tif");
  ASSERT_EQ(WriteTiff(64, 48, 24, px.data(), px.size(), path), 0);
  const auto bytes = FileBytes(path);
  const imagereader::Tiff t = imagereader::ReadTiff(bytes);
  ASSERT_EQ(t.error, "");
  EXPECT_EQ(t.tagOrder.size(), 11u);
  EXPECT_EQ(t.entries.count(320), 0u);
  EXPECT_EQ(t.entries.at(258).valueOffset, 146u);
  EXPECT_EQ(t.entries.at(258).values, (std::vector<std::uint32_t>{8, 8, 8}));
  EXPECT_EQ(t.Value(273), 152u);
  EXPECT_EQ(t.Value(277), 3u);
  EXPECT_EQ(t.photometric, 2u);
  ASSERT_EQ(t.samples.size(), 64u * 48 * 3);
  // Input pixels are blue, green, red and a fourth byte; the file holds red first and leaves the
  // fourth byte out.
  for (std::size_t i = 0; i < 64 * 48; ++i) {
    ASSERT_EQ(t.samples[3 * i], px[4 * i + 2]) << "red of pixel " << i;
    ASSERT_EQ(t.samples[3 * i + 1], px[4 * i + 1]);
    ASSERT_EQ(t.samples[3 * i + 2], px[4 * i]);
  }
}

TEST_F(ImageFiles, TiffDeepSamplesBigEndian) {
  // The Save Image options for 9 to 23 bits: one strip, black is zero,
  // big-endian, every 16-bit sample swapped.
  const auto px = Samples(40 * 30, 12);
  // The second value is the rows per strip, the third the photometric and the fourth the byte
  // order, where 0 gives an 'M' file and 1 an 'I' file.
  const TiffOptions options{1, 30, 1, 0};
  const std::string path = folder_.File("deep.tif");
  ASSERT_EQ(WriteTiff(40, 30, 12, px.data(), px.size(), path, &options), 0);
  const auto bytes = FileBytes(path);
  const imagereader::Tiff t = imagereader::ReadTiff(bytes);
  ASSERT_EQ(t.error, "");
  EXPECT_EQ(bytes[0], 'M');
  EXPECT_FALSE(t.little);
  EXPECT_EQ(t.tagOrder.size(), 13u);
  EXPECT_EQ(t.Value(280), 0u);
  // The largest value 12 bits can hold, 2^12 - 1, although the samples are stored in 16.
  EXPECT_EQ(t.Value(281), 4095u);
  EXPECT_EQ(t.Value(258), 16u);
  // Thirteen entries end at 8 + 2 + 156 + 4 = 170, and the two bytes of BitsPerSample come before
  // the strip.
  EXPECT_EQ(t.Value(273), 172u);
  EXPECT_EQ(t.photometric, 1u);
  EXPECT_EQ(bytes[172], px[1]) << "high byte first";
  EXPECT_EQ(bytes[173], px[0]);
  // The reader has already undone the file's byte order, so the values must equal the input words
  // read low byte first.
  for (std::size_t i = 0; i < 40 * 30; ++i) ASSERT_EQ(t.samples[i], std::uint32_t(px[2 * i] | px[2 * i + 1] << 8));
  // An odd number of samples: the last one, after the pairs, swapped too.
  const auto odd = Samples(3 * 3, 12);
  const TiffOptions three{1, 3, 1, 0};
  ASSERT_EQ(WriteTiff(3, 3, 12, odd.data(), odd.size(), path, &three), 0);
  const imagereader::Tiff small = imagereader::ReadTiff(FileBytes(path));
  ASSERT_EQ(small.error, "");
  for (std::size_t i = 0; i < 9; ++i) ASSERT_EQ(small.samples[i], std::uint32_t(odd[2 * i] | odd[2 * i + 1] << 8)) << i;
}

TEST_F(ImageFiles, TiffStripsAndOptions) {
  // Rows per strip as given (kept to 1 .. height); the counts and offsets
  // arrays behind the colour map, counts first; the last strip the rest.
  struct Row {
    std::int32_t rowsPerStrip;
    std::uint32_t strips;
    std::uint32_t lastRows;
  };
  // For 7 rows per strip, 30 rows make four full strips and one of 2. A 0 is raised to 1 and 99
  // lowered to 30, which give the same strips as those values do.
  const Row rows[] = {{7, 5, 2}, {1, 30, 1}, {0, 30, 1}, {30, 1, 30}, {99, 1, 30}};
  const auto px = Ramp(20 * 30);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.rowsPerStrip);
    const TiffOptions options{1, r.rowsPerStrip, 3, 1};
    const std::string path = folder_.File("strips.tif");
    ASSERT_EQ(WriteTiff(20, 30, 8, px.data(), px.size(), path, &options), 0);
    const auto bytes = FileBytes(path);
    const imagereader::Tiff t = imagereader::ReadTiff(bytes);
    ASSERT_EQ(t.error, "");
    ASSERT_EQ(t.entries.at(273).count, r.strips);
    EXPECT_EQ(t.entries.at(279).values.back(), r.lastRows * 20);
    EXPECT_EQ(t.stripBytes, px);
    // A single count or offset fits in its entry, so only several strips have arrays to locate.
    // With 5 strips the counts are at 1696, the offsets at 1716 and the pixels at 1736.
    if (r.strips > 1) {
      EXPECT_EQ(t.entries.at(279).valueOffset, 160u + 1536u);
      EXPECT_EQ(t.entries.at(273).valueOffset, 160u + 1536u + 4 * r.strips);
      EXPECT_EQ(t.Value(273), 160u + 1536u + 8 * r.strips);
    }
  }
  // A photometric other than palette has no colour map.
  const TiffOptions grey{1, 0, 1, 1};
  ASSERT_EQ(WriteTiff(20, 30, 8, px.data(), px.size(), folder_.File("g.tif"), &grey), 0);
  const imagereader::Tiff t = imagereader::ReadTiff(FileBytes(folder_.File("g.tif")));
  EXPECT_EQ(t.entries.count(320), 0u);
  EXPECT_EQ(t.stripBytes, px);
}

TEST_F(ImageFiles, TiffRefusalsLeaveNoFile) {
  // Larger than any size claimed in the rows, so a refusal comes from the arguments and never from
  // the real length of the buffer.
  const auto px = Ramp(70000 * 4);
  struct Row {
    std::uint32_t w, h, bits;
    std::size_t bytes;
  };
  // Three unsupported depths, an empty width, a width of 70000, and then three sizes that are one
  // byte short: 99 of 100, 199 of 200 and 399 of 400.
  const Row rows[] = {{10, 10, 32, 400}, {10, 10, 4, 100}, {10, 10, 20, 400}, {0, 10, 8, 100},
                      {70000, 1, 8, 70000}, {10, 10, 8, 99}, {10, 10, 12, 199}, {10, 10, 24, 399}};
  for (const Row &r : rows) {
    const std::string path = folder_.File("refused.tif");
    EXPECT_EQ(WriteTiff(r.w, r.h, r.bits, px.data(), r.bytes, path), kTiffRefused) << r.w << " " << r.bits;
    struct stat st;
    // The rows share one path, so a file left by an earlier row would be noticed here as well.
    EXPECT_NE(stat(path.c_str(), &st), 0);
  }
}

TEST_F(ImageFiles, FailedWritesKeepTheOldFile) {
  const auto px = Ramp(100);
  // The arguments are valid and only the folder is missing, so the code must differ from that of a
  // refusal.
  EXPECT_EQ(WriteTiff(10, 10, 8, px.data(), px.size(), folder_.File("no/such/folder.tif")), kTiffWriteFailed);
  std::string message;
  CDIB dib;
  ASSERT_TRUE(dib.Create(10, 10, 8, true));
  const std::string missing = Windows(folder_.File("no/such.bmp"));
  EXPECT_EQ(WriteBmp(missing, dib, px.data(), px.size(), &message), -1);
  // The message quotes the path as the caller gave it, not the host path it was mapped to, and
  // ends with a newline.
  EXPECT_EQ(message, "Can't open file " + missing + "\n");
  // Too few pixel bytes: nothing written over the old file.
  const std::string old = folder_.File("old.bmp");
  std::ofstream(old) << "old";
  EXPECT_EQ(WriteBmp(old, dib, px.data(), 99), -1);
  EXPECT_EQ(FileBytes(old), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
}

TEST_F(ImageFiles, Bmp8BitUpright) {
  CDIB dib;
  ASSERT_TRUE(dib.Create(640, 480, 8, true));
  const auto px = Ramp(640 * 480);
  const auto before = px;
  const std::string path = folder_.File("grey.bmp");
  ASSERT_EQ(WriteBmp(Windows(path), dib, px.data(), px.size()), 0);
  // The rows are turned over for the file only; the caller's pixels must not be reordered in
  // place.
  EXPECT_EQ(px, before);
  EXPECT_EQ(dib.Block()->header.biHeight, -480) << "the caller's header unchanged";
  const auto bytes = FileBytes(path);
  EXPECT_EQ(bytes.size(), 308278u);
  const imagereader::Bmp b = imagereader::ReadBmp(bytes);
  ASSERT_EQ(b.error, "");
  // 14 bytes of file header, 40 of information header and 256 table entries of 4 bytes; with 640 x
  // 480 pixel bytes this makes the 308278 above.
  EXPECT_EQ(b.pixelOffset, 1078u);
  EXPECT_EQ(b.height, 480) << "stored bottom-up";
  EXPECT_EQ(b.imageSize, 307200u);
  EXPECT_EQ(b.table[200], 0xC8C8C8u);
  // ReadBmp has put the top row first again, so row r is compared directly with row r of the
  // input.
  for (std::size_t r = 0; r < 480; ++r)
    ASSERT_TRUE(std::equal(b.rows[r].begin(), b.rows[r].end(), px.begin() + std::ptrdiff_t(640 * r))) << "row " << r;
}

TEST_F(ImageFiles, BmpDepthsAndPadding) {
  // Rows padded to 4 bytes whatever the width; 24 and 32 bits written as 24
  // (blue, green, red); deep samples as the 16-bit words they are, with the
  // masks after the header.
  struct Row {
    std::int32_t w;
    std::uint32_t bits;
    bool plain;
    std::uint32_t fileBits;
  };
  const Row rows[] = {{3, 8, true, 8}, {5, 8, true, 8}, {5, 24, true, 24}, {6, 32, true, 24},
                      {7, 32, false, 24}, {3, 12, false, 16}, {4, 16, false, 16}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.w << " x " << r.bits);
    CDIB dib;
    ASSERT_TRUE(dib.Create(r.w, 3, r.bits, r.plain));
    const auto px = Ramp(dib.PixelBytes(), r.bits);
    const std::string path = folder_.File("d.bmp");
    ASSERT_EQ(WriteBmp(path, dib, px.data(), px.size()), 0);
    const imagereader::Bmp b = imagereader::ReadBmp(FileBytes(path));
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(b.bits, r.fileBits);
    // The padded row as the file should have it: 7 pixels of 24 bits are 21 bytes, padded to 24,
    // and 3 pixels of 8 bits are padded from 3 to 4.
    const std::size_t stride = (std::size_t(r.w) * r.fileBits / 8 + 3) / 4 * 4;
    EXPECT_EQ(b.imageSize, stride * 3);
    // Pixels start at 1078 at every depth here, including those of 16 and 24 bits, which need no
    // full colour table.
    EXPECT_EQ(b.fileSize, 1078 + stride * 3);
    // The input's row length comes from the bitmap itself, since it can differ from the file's
    // stride, as with 32-bit pixels written as 24.
    const std::size_t inRow = dib.RowBytes();
    for (std::size_t y = 0; y < 3; ++y)
      for (std::size_t x = 0; x < std::size_t(r.w); ++x) {
        const std::uint8_t *in = px.data() + inRow * y;
        if (r.bits == 32) {
          const std::uint8_t *p = in + 4 * x;
          // A plain pixel keeps its first three bytes; with bit fields the fourth byte is the grey
          // and fills all three components.
          const std::uint8_t want[3] = {r.plain ? p[0] : p[3], r.plain ? p[1] : p[3], r.plain ? p[2] : p[3]};
          ASSERT_TRUE(std::equal(want, want + 3, b.rows[y].begin() + std::ptrdiff_t(3 * x))) << x << "," << y;
        } else {
          const std::size_t n = r.fileBits / 8;
          ASSERT_TRUE(std::equal(in + n * x, in + n * x + n, b.rows[y].begin() + std::ptrdiff_t(n * x))) << x << "," << y;
        }
      }
    if (r.fileBits == 16) {
      EXPECT_EQ(b.compression, 3u);
      // With compression 3 the reader's first table entry is the first mask, not a colour.
      EXPECT_EQ(b.table[0], GreyMaskOf(r.bits));
    }
  }
}

TEST_F(ImageFiles, FilesLargerThanTheWriteBlock) {
  // The converted pixels cross the writer's block many times, at odd places
  // (an odd count of 16-bit words, 3-byte pixels, a bitmap row longer than
  // the block): every sample is read back where it belongs.
  struct Row {
    std::uint32_t w, h, bits;
    bool bigEndian;
  };
  // 257 x 131 is 33667, an odd number of samples, and 301 x 97 pixels of 3 bytes come to 87591
  // bytes, so neither divides evenly into blocks of even size.
  const Row rows[] = {{301, 97, 24, false}, {257, 131, 12, true}, {257, 131, 16, false}, {1021, 67, 8, false}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.w << " x " << r.h << " x " << r.bits);
    const std::size_t n = std::size_t(r.w) * r.h;
    const auto px = r.bits == 24 ? Ramp(4 * n) : r.bits == 8 ? Ramp(n) : Samples(n, r.bits);
    const TiffOptions deep{1, static_cast<std::int32_t>(r.h), 1, r.bigEndian ? 0 : 1};
    const std::string path = folder_.File("big.tif");
    ASSERT_EQ(WriteTiff(r.w, r.h, r.bits, px.data(), px.size(), path, r.bits == 8 || r.bits == 24 ? nullptr : &deep), 0);
    const auto bytes = FileBytes(path);
    // The same image built in memory must match the file byte for byte, headers included.
    EXPECT_EQ(bytes, TiffFileBytes(r.w, r.h, r.bits, px.data(), px.size(), r.bits == 8 || r.bits == 24 ? nullptr : &deep));
    const imagereader::Tiff t = imagereader::ReadTiff(bytes);
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.little, !r.bigEndian);
    for (std::size_t i = 0; i < n; ++i) {
      if (r.bits == 24) {
        ASSERT_EQ(t.samples[3 * i], px[4 * i + 2]) << i;
        ASSERT_EQ(t.samples[3 * i + 1], px[4 * i + 1]) << i;
        ASSERT_EQ(t.samples[3 * i + 2], px[4 * i]) << i;
      } else if (r.bits == 8) {
        ASSERT_EQ(t.samples[i], px[i]) << i;
      } else {
        ASSERT_EQ(t.samples[i], std::uint32_t(px[2 * i] | px[2 * i + 1] << 8)) << i;
      }
    }
  }
  // A bitmap of 32-bit pixels whose converted rows (3 x 16001 bytes and the
  // padding) break across the block, plain and as the grey of a bit-field
  // mask.
  for (const bool plain : {true, false}) {
    SCOPED_TRACE(plain ? "plain" : "bit fields");
    CDIB dib;
    ASSERT_TRUE(dib.Create(16001, 5, 32, plain));
    const auto px = Ramp(dib.PixelBytes(), 5);
    const std::string path = folder_.File("wide.bmp");
    ASSERT_EQ(WriteBmp(path, dib, px.data(), px.size()), 0);
    const imagereader::Bmp b = imagereader::ReadBmp(FileBytes(path));
    ASSERT_EQ(b.error, "");
    ASSERT_EQ(b.bits, 24u);
    for (std::size_t y = 0; y < 5; ++y)
      for (std::size_t x = 0; x < 16001; ++x) {
        // Input pixels of 4 bytes need no row padding, so the rows lie directly behind one
        // another.
        const std::uint8_t *p = px.data() + 4 * (16001 * y + x);
        for (std::size_t c = 0; c < 3; ++c)
          ASSERT_EQ(b.rows[y][3 * x + c], plain ? p[c] : p[3]) << x << "," << y << "," << c;
      }
  }
}

TEST_F(ImageFiles, ASinkThatFailsEndsTheWrite) {
  // The sink refuses after a number of bytes: the writer says so and hands
  // it nothing more; a file being replaced keeps its old contents.
  class Failing : public ByteSink {
   public:
    explicit Failing(std::size_t limit) : limit_(limit) {}
    // Counts a block before deciding on it, so taken includes the block that was refused.
    bool Put(const std::uint8_t *, std::size_t size) override {
      ++calls;
      taken += size;
      return taken <= limit_;
    }
    std::size_t taken = 0, calls = 0;

   private:
    std::size_t limit_;
  };
  const auto px = Ramp(4 * 300 * 300);
  // A limit of 0 fails on the first bytes. At 100000 the headers have gone through and the failure
  // falls among the 270000 bytes of pixels.
  for (const std::size_t limit : {std::size_t{0}, std::size_t{100000}}) {
    Failing tiff(limit);
    EXPECT_EQ(StreamTiff(300, 300, 24, px.data(), px.size(), nullptr, tiff), kTiffWriteFailed);
    const std::size_t calls = tiff.calls;
    // Up to the limit everything was accepted, and one refused block comes on top. More than that
    // would mean the writer went on after the refusal or handed over too large a block.
    EXPECT_LE(tiff.taken, limit + kWriteBlockBytes);
    CDIB dib;
    ASSERT_TRUE(dib.Create(300, 300, 32, true));
    Failing bmp(limit);
    // A sink that fails gives -2, apart from the -1 that WriteBmp returns for a file it cannot
    // open or for too few pixels.
    EXPECT_EQ(StreamBmp(dib, px.data(), px.size(), bmp), -2);
    EXPECT_LE(bmp.taken, limit + kWriteBlockBytes);
    EXPECT_GT(calls, 0u);
  }
  // Refusals reach no sink.
  Failing none(0);
  // 32 bits is not a TIFF depth here, and this must be found before the header is put out: the
  // sink would have counted even a refused call.
  EXPECT_EQ(StreamTiff(300, 300, 32, px.data(), px.size(), nullptr, none), kTiffRefused);
  EXPECT_EQ(none.calls, 0u);
}

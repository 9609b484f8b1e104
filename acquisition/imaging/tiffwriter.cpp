/*
 * Writes an uncompressed TIFF front to back: file header, directory, the values too long for their
 * entries, then the pixels. StreamTiff fills a TiffDirectory, lets it place its values, derives
 * the strip offsets from where they end, and only then starts output through a BlockWriter. So
 * each offset is known before the first byte leaves and the sink never has to seek. TiffFileBytes
 * and WriteTiff run the same code into a vector or a file replacement.
 */
#include <algorithm>
#include <cstring>
#include <map>

#include "blockwriter.h"
#include "hostpath.h"
#include "imagewriters.h"
#include "replacefile.h"

namespace vyraimaging {

using namespace kxplat;

namespace {

enum TiffType : std::uint16_t { kByte = 1, kShort = 3, kLong = 4 };

enum TiffTag : std::uint16_t {
  kNewSubfileType = 254,
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kCompression = 259,
  kPhotometric = 262,
  kStripOffsets = 273,
  kSamplesPerPixel = 277,
  kRowsPerStrip = 278,
  kStripByteCounts = 279,
  kMinSampleValue = 280,
  kMaxSampleValue = 281,
  kPlanarConfiguration = 284,
  kColorMap = 320,
};

std::uint32_t TypeSize(std::uint16_t type) { return type == kShort ? 2 : type == kLong ? 4 : 1; }

// The image file directory as it is built: entries kept in tag order (a tag
// set again replaces its values), and the tags whose values go behind the
// directory, in the order they were recorded.
class TiffDirectory {
 public:
  void Set(std::uint16_t tag, std::uint16_t type, std::vector<std::uint32_t> values) {
    entries_[tag] = Entry{type, std::move(values), 0};
  }
  // Records the tag only; Place and Write look its values up with at(), so the tag must have been
  // Set by then.
  void PutBehind(std::uint16_t tag) { behind_.push_back(tag); }
  std::uint32_t Count() const { return static_cast<std::uint32_t>(entries_.size()); }
  // Gives the values behind the directory their offsets from `start`; the
  // offset after the last of them.
  std::uint32_t Place(std::uint32_t start) {
    // With a start of 146, three kShort values take bytes 146 to 151 and the result is 152.
    for (std::uint16_t tag : behind_) {
      Entry &e = entries_.at(tag);
      e.offset = start;
      start += static_cast<std::uint32_t>(e.values.size()) * TypeSize(e.type);
    }
    return start;
  }
  // The number of values must stay the same once Place has run, since later offsets were counted
  // from it.
  void SetValues(std::uint16_t tag, std::vector<std::uint32_t> values) { entries_.at(tag).values = std::move(values); }

  template <class Out>
  void Write(Out &out) const {
    out.U16(static_cast<std::uint16_t>(entries_.size()));
    // The map yields tags in ascending order, which TIFF requires of a directory, whatever the
    // order of the Set calls.
    for (const auto &[tag, e] : entries_) {
      out.U16(tag);
      out.U16(e.type);
      out.U32(static_cast<std::uint32_t>(e.values.size()));
      if (e.values.size() == 1) {
        // One value sits in the field, left-aligned.
        out.Number(e.values[0], static_cast<int>(TypeSize(e.type)));
        out.Zeros(4 - TypeSize(e.type));
      } else {
        // The entries with several values hold at least three shorts or two longs, more than the
        // four bytes of this field.
        out.U32(e.offset);
      }
    }
    out.U32(0);  // no further directory
    // Must follow the order Place used, or the offsets already written would point at the wrong
    // values.
    for (std::uint16_t tag : behind_) {
      const Entry &e = entries_.at(tag);
      for (std::uint32_t v : e.values) out.Number(v, static_cast<int>(TypeSize(e.type)));
    }
  }

 private:
  struct Entry {
    std::uint16_t type;
    std::vector<std::uint32_t> values;
    std::uint32_t offset;
  };
  std::map<std::uint16_t, Entry> entries_;
  std::vector<std::uint16_t> behind_;
};

// Bytes a pixel of the caller's image for a depth the writer takes; 0 for
// one it refuses.
std::uint32_t TiffInputBytes(std::uint32_t bits) {
  // These are bytes in memory, not in the file: a 24-bit pixel takes 4 here and 3 when written.
  if (bits == 8) return 1;
  if (bits >= 9 && bits <= 16) return 2;
  return bits == 24 ? 4 : 0;
}

// The sides stop at 0xFFFF because they are stored as kShort. Pixels are compared with whole
// pixels available: 640 x 480 at 12 bits needs 614400 bytes.
bool TiffAccepts(std::uint32_t width, std::uint32_t height, std::uint32_t bits, const void *pixels,
                 std::size_t byteCount) {
  const std::uint32_t in = TiffInputBytes(bits);
  return pixels && in && width >= 1 && width <= 0xFFFF && height >= 1 && height <= 0xFFFF &&
         std::uint64_t(width) * height <= byteCount / in;
}

}  // namespace

int StreamTiff(std::uint32_t width, std::uint32_t height, std::uint32_t bits, const void *pixels,
               std::size_t byteCount, const TiffOptions *options, ByteSink &sink) {
  if (!TiffAccepts(width, height, bits, pixels, byteCount)) return kTiffRefused;
  const std::uint32_t samples = bits == 24 ? 3 : 1, sampleBytes = bits >= 9 && bits <= 16 ? 2 : 1;
  const std::uint64_t pixelCount = std::uint64_t(width) * height;
  const bool custom = options && options->custom;
  const bool little = !custom || options->littleEndian;
  // By default 8 bits use the colour map (3), 24 bits are RGB (2), and the other depths are grey
  // with 0 as black (1).
  const std::uint32_t photometric =
      custom ? static_cast<std::uint32_t>(options->photometric) : bits == 8 ? 3 : bits == 24 ? 2 : 1;
  std::uint32_t rowsPerStrip = height;
  // Kept to 1 .. height, so a custom 0 means one row a strip and the division below never has a
  // zero divisor.
  if (custom) rowsPerStrip = static_cast<std::uint32_t>(std::clamp<std::int64_t>(options->rowsPerStrip, 1, height));
  // Rounds up: 100 rows in strips of 30 give 129 / 30 = 4 strips, the last with 10 rows.
  const std::uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
  const std::uint32_t rowBytes = width * sampleBytes * samples;

  TiffDirectory dir;
  dir.Set(kNewSubfileType, kLong, {0});
  dir.Set(kImageWidth, kShort, {width});
  dir.Set(kImageLength, kShort, {height});
  if (samples == 3)
    dir.Set(kBitsPerSample, kShort, {8, 8, 8});
  else
    dir.Set(kBitsPerSample, kShort, {sampleBytes * 8});
  dir.PutBehind(kBitsPerSample);  // behind even when one value fits the entry
  dir.Set(kCompression, kShort, {1});
  dir.Set(kPhotometric, kShort, {photometric});
  dir.Set(kSamplesPerPixel, kShort, {samples});
  dir.Set(kRowsPerStrip, kLong, {rowsPerStrip});
  if (bits >= 9 && bits <= 23) {
    dir.Set(kMinSampleValue, kShort, {0});
    // 12 bits give 4095; 16 bits give 65535, the most a kShort holds.
    dir.Set(kMaxSampleValue, kShort, {(1u << bits) - 1});
  }
  dir.Set(kPlanarConfiguration, kShort, {1});
  if (photometric == 3 && bits == 8) {
    // Red, green and blue tables of the grey ramp, each entry i x 257.
    std::vector<std::uint32_t> map(768);
    // The factor stretches 8 bits to 16: 1 becomes 257 and 255 becomes 65535.
    for (std::uint32_t i = 0; i < 768; ++i) map[i] = (i % 256) * 257;
    dir.Set(kColorMap, kShort, std::move(map));
    dir.PutBehind(kColorMap);
  }
  // Zeros stand in at first: the entries must exist with their final number of values before the
  // directory can be measured.
  std::vector<std::uint32_t> counts(strips), offsets(strips);
  dir.Set(kStripByteCounts, kLong, counts);
  dir.Set(kStripOffsets, kLong, offsets);
  // A single strip's count and offset fit in their entries.
  if (strips > 1) {
    dir.PutBehind(kStripByteCounts);
    dir.PutBehind(kStripOffsets);
  }
  // The 14 bytes are the 8-byte file header, the 2-byte entry count and the 4-byte link to a next
  // directory; each entry takes 12. A default 24-bit image has 11 entries, so its values start at
  // 146.
  const std::uint32_t valuesStart = 14 + 12 * dir.Count();
  std::uint32_t at = dir.Place(valuesStart);
  for (std::uint32_t s = 0; s < strips; ++s) {
    const std::uint32_t rows = std::min(rowsPerStrip, height - s * rowsPerStrip);
    counts[s] = rows * rowBytes;
    offsets[s] = at;
    at += counts[s];
  }
  dir.SetValues(kStripByteCounts, std::move(counts));
  dir.SetValues(kStripOffsets, std::move(offsets));

  BlockWriter out(sink, little);
  // Both bytes of the mark are equal ("II" or "MM"), so it reads the same in either order and
  // tells the reader how to take the numbers after it.
  out.U16(little ? 0x4949 : 0x4D4D);
  out.U16(42);
  // The directory follows directly after this 8-byte header.
  out.U32(8);
  dir.Write(out);
  const auto *src = static_cast<const std::uint8_t *>(pixels);
  const std::size_t n = std::size_t(pixelCount);
  if (bits == 8 || (samples == 1 && little)) {
    // Bytes, or 16-bit words low byte first as in memory.
    out.Raw(src, n * sampleBytes);
  } else if (samples == 1) {
    // Big-endian words: the bytes of each swapped, two words at a time
    // within a 32-bit word, a block at a time.
    for (std::size_t i = 0; i < n && out.Ok();) {
      std::size_t k = std::min(n - i, out.ItemsThatFit(2));
      std::uint8_t *to = out.Room(k * 2);
      // Advancing before the bytes are filled in is fine, as the block is not handed on until a
      // later call on `out`.
      out.Advance(k * 2);
      i += k;
      for (; k >= 2; k -= 2, src += 4, to += 4) {
        std::uint32_t w;
        std::memcpy(&w, src, 4);
        // Bytes 12 34 56 78 become 34 12 78 56, whatever the byte order of the machine.
        w = ((w & 0x00FF00FFu) << 8) | ((w >> 8) & 0x00FF00FFu);
        std::memcpy(to, &w, 4);
      }
      // An odd count leaves one word over, swapped on its own.
      if (k) {
        to[0] = src[1];
        to[1] = src[0];
        src += 2;
      }
    }
  } else {
    // Blue, green, red, unused to red, green, blue.
    for (std::size_t i = 0; i < n && out.Ok();) {
      const std::size_t k = std::min(n - i, out.ItemsThatFit(3));
      std::uint8_t *to = out.Room(k * 3);
      for (std::size_t j = 0; j < k; ++j, src += 4, to += 3) {
        to[0] = src[2];
        to[1] = src[1];
        to[2] = src[0];
      }
      out.Advance(k * 3);
      i += k;
    }
  }
  return out.Flush() ? 0 : kTiffWriteFailed;
}

std::vector<std::uint8_t> TiffFileBytes(std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                                        const void *pixels, std::size_t byteCount, const TiffOptions *options) {
  std::vector<std::uint8_t> out;
  VectorSink sink(out);
  if (StreamTiff(width, height, bits, pixels, byteCount, options, sink) != 0) return {};
  return out;
}

int WriteTiff(std::uint32_t width, std::uint32_t height, std::uint32_t bits, const void *pixels,
              std::size_t byteCount, std::string_view path, const TiffOptions *options) {
  // Checked before anything is opened, so refused input never starts a replacement.
  if (!TiffAccepts(width, height, bits, pixels, byteCount)) return kTiffRefused;
  std::string host;
  if (!HostPathOf(path, &host)) return kTiffWriteFailed;
  FileReplacement replacement;
  ReplacementSink sink(replacement);
  if (replacement.Begin(host) != 0) return kTiffWriteFailed;
  const int status = StreamTiff(width, height, bits, pixels, byteCount, options, sink);
  // Leaves without Commit, so a partly written temporary does not take the place of the old file.
  if (status != 0) return status;
  return replacement.Commit() == 0 ? 0 : kTiffWriteFailed;
}

}  // namespace vyraimaging

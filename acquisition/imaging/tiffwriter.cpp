#include <algorithm>
#include <cstring>
#include <map>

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
  void PutBehind(std::uint16_t tag) { behind_.push_back(tag); }
  std::uint32_t Count() const { return static_cast<std::uint32_t>(entries_.size()); }
  // Gives the values behind the directory their offsets from `start`; the
  // offset after the last of them.
  std::uint32_t Place(std::uint32_t start) {
    for (std::uint16_t tag : behind_) {
      Entry &e = entries_.at(tag);
      e.offset = start;
      start += static_cast<std::uint32_t>(e.values.size()) * TypeSize(e.type);
    }
    return start;
  }
  void SetValues(std::uint16_t tag, std::vector<std::uint32_t> values) { entries_.at(tag).values = std::move(values); }

  template <class Out>
  void Write(Out &out) const {
    out.U16(static_cast<std::uint16_t>(entries_.size()));
    for (const auto &[tag, e] : entries_) {
      out.U16(tag);
      out.U16(e.type);
      out.U32(static_cast<std::uint32_t>(e.values.size()));
      if (e.values.size() == 1) {
        // One value sits in the field, left-aligned.
        const std::size_t at = out.Size();
        out.Value(e.type, e.values[0]);
        out.Zeros(4 - (out.Size() - at));
      } else {
        out.U32(e.offset);
      }
    }
    out.U32(0);  // no further directory
    for (std::uint16_t tag : behind_) {
      const Entry &e = entries_.at(tag);
      for (std::uint32_t v : e.values) out.Value(e.type, v);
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

class ByteOut {
 public:
  ByteOut(bool little, std::size_t reserve) : little_(little) { bytes_.reserve(reserve); }
  void U16(std::uint16_t v) { Put(v, 2); }
  void U32(std::uint32_t v) { Put(v, 4); }
  void Value(std::uint16_t type, std::uint32_t v) { Put(v, static_cast<int>(TypeSize(type))); }
  void Zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  void Raw(const std::uint8_t *p, std::size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
  // n more bytes, to be written through the pointer (the pixels: one
  // resize instead of a growth check per byte).
  std::uint8_t *Grow(std::size_t n) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + n);
    return bytes_.data() + at;
  }
  bool Little() const { return little_; }
  std::size_t Size() const { return bytes_.size(); }
  std::vector<std::uint8_t> &Bytes() { return bytes_; }

 private:
  void Put(std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * (little_ ? i : n - 1 - i))));
  }
  bool little_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::vector<std::uint8_t> TiffFileBytes(std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                                        const void *pixels, std::size_t byteCount, const TiffOptions *options) {
  if (!pixels || width < 1 || width > 0xFFFF || height < 1 || height > 0xFFFF) return {};
  std::uint32_t sampleBytes, samples, inBytes;
  if (bits == 8) {
    sampleBytes = 1, samples = 1, inBytes = 1;
  } else if (bits >= 9 && bits <= 16) {
    sampleBytes = 2, samples = 1, inBytes = 2;
  } else if (bits == 24) {
    sampleBytes = 1, samples = 3, inBytes = 4;
  } else {
    return {};
  }
  const std::uint64_t pixelCount = std::uint64_t(width) * height;
  if (pixelCount > byteCount / inBytes) return {};
  const bool custom = options && options->custom;
  const bool little = !custom || options->littleEndian;
  const std::uint32_t photometric =
      custom ? static_cast<std::uint32_t>(options->photometric) : bits == 8 ? 3 : bits == 24 ? 2 : 1;
  std::uint32_t rowsPerStrip = height;
  if (custom) rowsPerStrip = static_cast<std::uint32_t>(std::clamp<std::int64_t>(options->rowsPerStrip, 1, height));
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
    dir.Set(kMaxSampleValue, kShort, {(1u << bits) - 1});
  }
  dir.Set(kPlanarConfiguration, kShort, {1});
  if (photometric == 3 && bits == 8) {
    // Red, green and blue tables of the grey ramp, each entry i x 257.
    std::vector<std::uint32_t> map(768);
    for (std::uint32_t i = 0; i < 768; ++i) map[i] = (i % 256) * 257;
    dir.Set(kColorMap, kShort, std::move(map));
    dir.PutBehind(kColorMap);
  }
  std::vector<std::uint32_t> counts(strips), offsets(strips);
  dir.Set(kStripByteCounts, kLong, counts);
  dir.Set(kStripOffsets, kLong, offsets);
  if (strips > 1) {
    dir.PutBehind(kStripByteCounts);
    dir.PutBehind(kStripOffsets);
  }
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

  ByteOut out(little, at);
  out.U16(little ? 0x4949 : 0x4D4D);
  out.U16(42);
  out.U32(8);
  dir.Write(out);
  const auto *src = static_cast<const std::uint8_t *>(pixels);
  if (bits == 8) {
    out.Raw(src, pixelCount);
  } else if (samples == 1) {
    // 16-bit words, low byte first in memory, in the file's order.
    if (out.Little()) {
      out.Raw(src, std::size_t(pixelCount) * 2);
    } else {
      // Two words at a time: the bytes of each swapped within a 32-bit word.
      std::uint8_t *to = out.Grow(std::size_t(pixelCount) * 2);
      std::size_t n = std::size_t(pixelCount);
      for (; n >= 2; n -= 2, src += 4, to += 4) {
        std::uint32_t w;
        std::memcpy(&w, src, 4);
        w = ((w & 0x00FF00FFu) << 8) | ((w >> 8) & 0x00FF00FFu);
        std::memcpy(to, &w, 4);
      }
      if (n) {
        to[0] = src[1];
        to[1] = src[0];
      }
    }
  } else {
    std::uint8_t *to = out.Grow(std::size_t(pixelCount) * 3);
    for (std::size_t i = 0, n = std::size_t(pixelCount); i < n; ++i, src += 4, to += 3) {
      to[0] = src[2];
      to[1] = src[1];
      to[2] = src[0];
    }
  }
  return std::move(out.Bytes());
}

int WriteTiff(std::uint32_t width, std::uint32_t height, std::uint32_t bits, const void *pixels,
              std::size_t byteCount, std::string_view path, const TiffOptions *options) {
  const std::vector<std::uint8_t> bytes = TiffFileBytes(width, height, bits, pixels, byteCount, options);
  if (bytes.empty()) return kTiffRefused;
  std::string host;
  if (!HostPathOf(path, &host) || ReplaceFileContents(host, bytes.data(), bytes.size()) != 0) return kTiffWriteFailed;
  return 0;
}

}  // namespace vyraimaging

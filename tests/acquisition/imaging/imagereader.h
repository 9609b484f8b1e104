// Readers of BMP and TIFF files for the tests, written from the formats'
// own rules and not from the writers: a file the writers make must read
// back through them as any reader of the formats would read it.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace imagereader {

// Parses whole BMP and TIFF files, already in memory as bytes, into plain structs that a test can
// compare field by field. FileBytes loads the file, and ReadBmp or ReadTiff then checks the
// headers, follows the stored offsets and copies out rows or strips. Both return at the first rule
// broken, with the reason in error and only the fields read so far filled in, so error has to be
// looked at before anything else. A file that cannot be opened gives no bytes, which both readers
// report as an error.
inline std::vector<std::uint8_t> FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- Bitmap --------------------------------------------------------------------

struct Bmp {
  std::string error;  // empty when the file reads
  std::uint32_t fileSize = 0, pixelOffset = 0;
  std::int32_t width = 0, height = 0;  // height as stored
  std::uint32_t bits = 0, compression = 0, imageSize = 0, colours = 0;
  std::uint32_t table[256] = {};  // 0x00RRGGBB (with bit fields the first three are masks)
  std::vector<std::vector<std::uint8_t>> rows;  // top row first, unpadded
};

// Builds the value from the highest byte down, so 36 04 00 00 reads as 0x436, which is 1078.
// Nothing here checks at + n against the size; the caller does that first, and n is at most 4.
inline std::uint32_t LE(const std::vector<std::uint8_t> &b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + std::size_t(i)];
  return v;
}

inline Bmp ReadBmp(const std::vector<std::uint8_t> &b) {
  Bmp bmp;
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return bmp.error = "not a bitmap", bmp;
  bmp.fileSize = LE(b, 2, 4);
  bmp.pixelOffset = LE(b, 10, 4);
  if (LE(b, 14, 4) != 40) return bmp.error = "information header not 40 bytes", bmp;
  bmp.width = static_cast<std::int32_t>(LE(b, 18, 4));
  bmp.height = static_cast<std::int32_t>(LE(b, 22, 4));
  if (LE(b, 26, 2) != 1) return bmp.error = "planes not 1", bmp;
  bmp.bits = LE(b, 28, 2);
  bmp.compression = LE(b, 30, 4);
  bmp.imageSize = LE(b, 34, 4);
  bmp.colours = LE(b, 46, 4);
  // Bit fields put three masks where the colour table would be. Up to 8 bits, a colour count of 0
  // means the full table, so 8 bits give 256 entries; deeper images count as having none.
  const std::size_t entries = bmp.compression == 3 ? 3 : bmp.bits <= 8 ? (bmp.colours ? bmp.colours : 1u << bmp.bits) : 0;
  if (54 + 4 * entries > b.size()) return bmp.error = "table past the end", bmp;
  // The size check above covers the full stored count, but the array holds 256, so further entries
  // are skipped.
  for (std::size_t i = 0; i < entries && i < 256; ++i) bmp.table[i] = LE(b, 54 + 4 * i, 4);
  if (bmp.fileSize != b.size()) return bmp.error = "file size field is not the size", bmp;
  // Negated in 64 bits because the lowest 32-bit height has no positive counterpart in 32 bits.
  const std::size_t height = bmp.height < 0 ? std::size_t(-std::int64_t(bmp.height)) : std::size_t(bmp.height);
  // Bytes of a row that carry pixels, while the stride below includes the padding: 5 pixels of 24
  // bits make 15 bytes in a stride of 16.
  const std::size_t row = std::size_t(bmp.width) * bmp.bits / 8;
  const std::size_t stride = (std::size_t(bmp.width) * bmp.bits + 31) / 32 * 4;  // every row padded to 4 bytes
  if (bmp.pixelOffset + stride * height > b.size()) return bmp.error = "pixels past the end", bmp;
  for (std::size_t r = 0; r < height; ++r) {
    const std::size_t stored = bmp.height > 0 ? height - 1 - r : r;  // positive: bottom row first
    const auto *p = b.data() + bmp.pixelOffset + stride * stored;
    bmp.rows.emplace_back(p, p + row);
  }
  return bmp;
}

// --- TIFF --------------------------------------------------------------------------

struct TiffEntry {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  // Depends on the byte order when the value is inline: a single SHORT of 16 shows here as
  // 0x00100000 in a big-endian file. The decoded numbers are in values.
  std::uint32_t field = 0;  // the raw value-or-offset field, read as a LONG
  std::vector<std::uint32_t> values;
  std::uint32_t valueOffset = 0;  // where the values are (the field's own place when inline)
};

struct Tiff {
  std::string error;
  bool little = true;
  // next stays 1 until the whole directory has been read, so a 0 really came from the file and
  // means that no directory follows.
  std::uint32_t directoryOffset = 0, next = 1;
  std::vector<std::uint16_t> tagOrder;
  std::map<std::uint16_t, TiffEntry> entries;
  std::uint32_t width = 0, height = 0, samplesPerPixel = 1, photometric = 0;
  std::vector<std::uint32_t> bitsPerSample;
  std::vector<std::uint8_t> stripBytes;  // the strips joined
  std::vector<std::uint32_t> samples;    // every sample in file order, of its declared width

  // A missing tag and an index past the values both give all ones instead of failing. Where that
  // could be mistaken for a stored value, ask entries.count.
  std::uint32_t Value(std::uint16_t tag, std::size_t i = 0) const {
    auto it = entries.find(tag);
    return it == entries.end() || i >= it->second.values.size() ? 0xFFFFFFFFu : it->second.values[i];
  }
};

inline Tiff ReadTiff(const std::vector<std::uint8_t> &b) {
  Tiff t;
  if (b.size() < 8) return t.error = "too short", t;
  if (b[0] == 'I' && b[1] == 'I')
    t.little = true;
  else if (b[0] == 'M' && b[1] == 'M')
    t.little = false;
  else
    return t.error = "no byte order", t;
  // Reads n bytes in the file's own order: 00 2A in an 'M' file is 0 << 8 | 42, and in an 'I' file
  // the same 42 is stored as 2A 00.
  auto get = [&](std::size_t at, int n) -> std::uint32_t {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint32_t(b[at + std::size_t(i)]) << (8 * (t.little ? i : n - 1 - i));
    return v;
  };
  if (get(2, 2) != 42) return t.error = "not 42", t;
  t.directoryOffset = get(4, 4);
  if (t.directoryOffset + 2 > b.size()) return t.error = "directory past the end", t;
  const std::uint32_t n = get(t.directoryOffset, 2);
  if (t.directoryOffset + 2 + 12 * n + 4 > b.size()) return t.error = "entries past the end", t;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t at = t.directoryOffset + 2 + 12 * i;
    const std::uint16_t tag = static_cast<std::uint16_t>(get(at, 2));
    // Strictly ascending, so a repeated tag is refused too and no entry in the map replaces an
    // earlier one.
    if (!t.tagOrder.empty() && tag <= t.tagOrder.back()) return t.error = "entries not in ascending order", t;
    t.tagOrder.push_back(tag);
    TiffEntry e;
    e.type = static_cast<std::uint16_t>(get(at + 2, 2));
    e.count = get(at + 4, 4);
    e.field = get(at + 8, 4);
    // Only BYTE, SHORT and LONG are handled; other types, such as ASCII or RATIONAL, end the
    // reading even though the format allows them.
    const int size = e.type == 3 ? 2 : e.type == 4 ? 4 : e.type == 1 ? 1 : 0;
    if (!size) return t.error = "unknown field type", t;
    // Values of 4 bytes or fewer sit in the field, left-aligned.
    e.valueOffset = std::uint64_t(size) * e.count <= 4 ? std::uint32_t(at + 8) : e.field;
    // The product is taken in 64 bits, since a large count times 4 would wrap in 32 and seem to
    // fit.
    if (e.valueOffset + std::uint64_t(size) * e.count > b.size()) return t.error = "values past the end", t;
    for (std::uint32_t k = 0; k < e.count; ++k) e.values.push_back(get(e.valueOffset + std::size_t(size) * k, size));
    t.entries[tag] = e;
  }
  // The link sits right behind the last entry: with the directory at 8 and 12 entries it is at 8 +
  // 2 + 144 = 154.
  t.next = get(t.directoryOffset + 2 + 12 * n, 4);
  t.width = t.Value(256);
  t.height = t.Value(257);
  t.photometric = t.Value(262);
  t.samplesPerPixel = t.entries.count(277) ? t.Value(277) : 1;
  // The format's default is one bit per sample, so a file without this tag is refused further down
  // as neither 8 nor 16 bits.
  t.bitsPerSample = t.entries.count(258) ? t.entries[258].values : std::vector<std::uint32_t>{1};
  if (!t.entries.count(273) || !t.entries.count(279)) return t.error = "no strips", t;
  const auto &offsets = t.entries[273].values, &counts = t.entries[279].values;
  if (offsets.size() != counts.size()) return t.error = "strip arrays differ", t;
  for (std::size_t s = 0; s < offsets.size(); ++s) {
    if (std::uint64_t(offsets[s]) + counts[s] > b.size()) return t.error = "strip past the end", t;
    t.stripBytes.insert(t.stripBytes.end(), b.begin() + offsets[s], b.begin() + offsets[s] + counts[s]);
  }
  // The first channel's depth is used for all channels; the others are not compared with it.
  const std::uint32_t bps = t.bitsPerSample.empty() ? 8 : t.bitsPerSample[0];
  if (bps != 8 && bps != 16) return t.error = "samples neither 8 nor 16 bits", t;
  // Runs over the joined strips, so a sample may not be left half read: an odd last byte at 16
  // bits is dropped.
  for (std::size_t i = 0; i + bps / 8 <= t.stripBytes.size(); i += bps / 8) {
    std::uint32_t v = t.stripBytes[i];
    if (bps == 16)
      v = t.little ? (std::uint32_t(t.stripBytes[i + 1]) << 8 | t.stripBytes[i])
                   : (std::uint32_t(t.stripBytes[i]) << 8 | t.stripBytes[i + 1]);
    t.samples.push_back(v);
  }
  // Ties the strips to the declared size: 64 x 48 with 3 samples per pixel must give exactly 9216.
  if (t.samples.size() != std::size_t(t.width) * t.height * t.samplesPerPixel) return t.error = "sample count", t;
  return t;
}

}  // namespace imagereader

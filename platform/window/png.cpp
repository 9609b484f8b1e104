/*
 * Encodes images as PNG without a compressor and reads the same kind back. Encoding lays out each
 * row as a filter byte and RGB triples, wraps the rows in a zlib stream of stored blocks, and
 * sends header and stream through one chunk writer that adds length and CRC. Decoding runs the
 * other way: it checks and joins the chunks, unwraps the blocks, and fills the image once the byte
 * count fits the header. Writing to disk encodes in memory first, then replaces the target by
 * renaming. Only the CRC table, constant once built, outlives a call.
 */
#include "png.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "winserver.h"

namespace kxplat {
namespace {

// Built on the first call, with initialization guarded by the language, and only read afterwards.
// Each entry is the effect of one byte after eight right shifts with the reflected CRC-32
// polynomial.
const std::array<std::uint32_t, 256> &CrcTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// Returns the running value before the final inversion; callers XOR it with 0xFFFFFFFF themselves.
std::uint32_t Crc(const std::uint8_t *p, std::size_t n, std::uint32_t c = 0xFFFFFFFFu) {
  for (std::size_t i = 0; i < n; ++i) c = CrcTable()[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c;
}

// Most significant byte first, as PNG and the zlib checksum need: 0x01020304 is written as 1, 2,
// 3, 4.
void Put32(std::vector<std::uint8_t> &out, std::uint32_t v) {
  out.push_back(std::uint8_t(v >> 24));
  out.push_back(std::uint8_t(v >> 16));
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}

std::uint32_t Get32(const std::uint8_t *p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void Chunk(std::vector<std::uint8_t> &out, const char type[4], const std::vector<std::uint8_t> &data) {
  Put32(out, static_cast<std::uint32_t>(data.size()));
  // Marks the place after the length, because the CRC covers the type and data but not the length.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  Put32(out, Crc(out.data() + start, out.size() - start) ^ 0xFFFFFFFFu);
}

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

}  // namespace

std::vector<std::uint8_t> EncodePng(const Image &image) {
  std::vector<std::uint8_t> out(kSignature, kSignature + 8);
  std::vector<std::uint8_t> header;
  Put32(header, static_cast<std::uint32_t>(image.width));
  Put32(header, static_cast<std::uint32_t>(image.height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, adaptive filter, no interlace
  Chunk(out, "IHDR", header);

  // Scan lines: filter byte 0, then R G B per pixel.
  std::vector<std::uint8_t> raw;
  // The exact final size, so the vector never regrows: a 2 by 2 image takes 2 * (1 + 6) = 14
  // bytes.
  raw.reserve(std::size_t(image.height) * (1 + 3 * std::size_t(image.width)));
  for (int y = 0; y < image.height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < image.width; ++x) {
      const std::uint32_t p = image.At(x, y);
      raw.push_back(std::uint8_t(p >> 16));
      raw.push_back(std::uint8_t(p >> 8));
      raw.push_back(std::uint8_t(p));
    }
  }
  // A zlib stream of stored blocks of at most 65535 bytes.
  std::vector<std::uint8_t> z = {0x78, 0x01};
  std::size_t at = 0;
  // The body runs at least once, so even empty data gets a final block. 70000 bytes become a block
  // of 65535 with flag 0 and one of 4465 with flag 1.
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(std::uint8_t(n));
    z.push_back(std::uint8_t(n >> 8));
    // The length is repeated inverted, low byte first: 5 is written as 05 00 FA FF.
    // DecodeStoredPng checks the pair.
    z.push_back(std::uint8_t(~n));
    z.push_back(std::uint8_t(~n >> 8));
    z.insert(z.end(), raw.begin() + std::ptrdiff_t(at), raw.begin() + std::ptrdiff_t(at + n));
    at += n;
  } while (at < raw.size());
  // The Adler-32 sum of the raw bytes, not of the block headers. For bytes 1, 2 the pair (a, b)
  // goes (1, 0), (2, 2), (4, 6), which is stored as 0x00060004.
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  Put32(z, b << 16 | a);
  Chunk(out, "IDAT", z);
  Chunk(out, "IEND", {});
  return out;
}

bool WritePngFile(const Image &image, const std::string &path) {
  const std::vector<std::uint8_t> bytes = EncodePng(image);
  // The temporary name lies in the target's directory, so the rename stays within one file system.
  // mkstemp replaces the X characters in place.
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  // mkstemp makes the file private to its owner; this lets others read it.
  fchmod(fd, 0644);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved because close and unlink may overwrite errno, which the caller is to see.
      const int err = errno;
      close(fd);
      unlink(temp.c_str());
      errno = err;
      return false;
    }
    done += std::size_t(n);
  }
  // The data is flushed before the rename, so the final name is not given to contents still
  // waiting to be written.
  if (fsync(fd) != 0 || close(fd) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    errno = err;
    return false;
  }
  return true;
}

bool DecodeStoredPng(const std::vector<std::uint8_t> &bytes, Image *out) {
  if (bytes.size() < 8 || !std::equal(kSignature, kSignature + 8, bytes.begin())) return false;
  std::size_t at = 8;
  std::vector<std::uint8_t> z;
  std::uint32_t width = 0, height = 0;
  while (at + 12 <= bytes.size()) {
    const std::uint32_t len = Get32(&bytes[at]);
    // The loop condition ensures the right side cannot go below zero, and comparing this way
    // avoids overflow in at + 12 + len. The 12 bytes are length, type and CRC.
    if (len > bytes.size() - at - 12) return false;
    const std::string type(reinterpret_cast<const char *>(&bytes[at + 4]), 4);
    const std::uint8_t *data = &bytes[at + 8];
    if ((Crc(&bytes[at + 4], len + 4) ^ 0xFFFFFFFFu) != Get32(data + len)) return false;
    if (type == "IHDR") {
      if (len != 13 || data[8] != 8 || data[9] != 2) return false;
      width = Get32(data);
      height = Get32(data + 4);
    } else if (type == "IDAT") {
      z.insert(z.end(), data, data + len);
    } else if (type == "IEND") {
      break;
    }
    at += 12 + len;
  }
  // The size limit keeps the 32-bit pixel index y * width + x in range. Six bytes are the zlib
  // header and checksum alone.
  if (width == 0 || height == 0 || width > 16384 || height > 16384 || z.size() < 6) return false;
  std::vector<std::uint8_t> raw;
  std::size_t p = 2;
  for (;;) {
    if (p + 5 > z.size()) return false;
    const bool last = z[p] & 1;
    if ((z[p] >> 1) != 0) return false;  // stored blocks only
    const std::size_t n = z[p + 1] | std::size_t(z[p + 2]) << 8;
    // Inverting the second length must give the first: FA FF read as 0xFFFA turns into 5. The
    // block must also end inside the data.
    if (std::size_t((z[p + 3] | z[p + 4] << 8) ^ 0xFFFF) != n || p + 5 + n > z.size()) return false;
    raw.insert(raw.end(), z.begin() + std::ptrdiff_t(p + 5), z.begin() + std::ptrdiff_t(p + 5 + n));
    p += 5 + n;
    if (last) break;
  }
  const std::size_t stride = 1 + 3 * std::size_t(width);
  // An exact match is what keeps all the row and pixel offsets below within raw.
  if (raw.size() != stride * height) return false;
  out->width = int(width);
  out->height = int(height);
  out->pixels.assign(std::size_t(width) * height, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Only filter 0 holds plain colour bytes; the others would need neighbouring pixels to undo.
    if (raw[y * stride] != 0) return false;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t *px = &raw[y * stride + 1 + 3 * x];
      out->pixels[y * width + x] = std::uint32_t(px[0]) << 16 | std::uint32_t(px[1]) << 8 | px[2];
    }
  }
  return true;
}

}  // namespace kxplat

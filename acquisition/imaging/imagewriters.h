// The two image files the front ends write: a Windows bitmap from a CDIB and
// its pixels, and an uncompressed baseline TIFF. Both stream the file through
// one block of kWriteBlockBytes (pixels converted a block at a time, never
// the whole file in memory) into the platform's replace helper, so a failed
// save leaves the previous file (or none) and never a cut one. Paths are
// taken in the platform's Windows form (or as host paths) through the host
// path layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dib.h"

namespace vyraimaging {

// Where a writer's bytes go, a block at a time; false ends the write.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Put(const std::uint8_t *data, std::size_t size) = 0;
};
// The writers gather their output in a block of this size.
constexpr std::size_t kWriteBlockBytes = 64 * 1024;

// The extension of a path's file name, upper-cased; empty without one. The
// Save Image commands pick the writer by it.
std::string UpperExtension(const std::string &path);

// --- Bitmap files ---------------------------------------------------------

// The 14-byte file header, the 40-byte information header and the 256-entry
// table come before the pixels.
constexpr std::uint32_t kBmpPixelOffset = 1078;

// The file as bytes: rows from the bottom up, each padded to 4 bytes, the
// header's height positive and its image size that of the padded rows.
// Images of 24 and 32 bits are written as 24 bits (blue, green, red); a
// 32-bit bit-field image as the grey its mask picks. `pixels` holds
// dib.PixelBytes() bytes in the DIB's layout and is only read. Empty when
// `byteCount` is too small.
std::vector<std::uint8_t> BmpFileBytes(const CDIB &dib, const void *pixels, std::size_t byteCount);
// The same bytes into a sink: 0, -1 when refused (nothing written), -2 when
// the sink failed.
int StreamBmp(const CDIB &dib, const void *pixels, std::size_t byteCount, ByteSink &sink);

// 0, or -1 with "Can't open file %s\n" in `message` (may be null) when the
// file cannot be written, or the bytes were too few.
int WriteBmp(std::string_view path, const CDIB &dib, const void *pixels, std::size_t byteCount,
             std::string *message = nullptr);

// --- TIFF files -------------------------------------------------------------

// The caller's choices; without custom options: little-endian, one strip,
// the photometric interpretation by depth.
struct TiffOptions {
  std::int32_t custom = 0;
  std::int32_t rowsPerStrip = 0;
  std::int32_t photometric = 0;
  std::int32_t littleEndian = 1;
};

constexpr int kTiffRefused = -1;      // a depth or size the writer does not write; no file
constexpr int kTiffWriteFailed = -2;  // the file could not be written; the old one stays

// 8 bits (one byte a pixel, grey colour map), 9 to 16 bits (a 16-bit word a
// pixel), 24 bits (4 bytes a pixel: blue, green, red, unused; written as red,
// green, blue). Width and height 1 to 65535. `byteCount` must cover the
// pixels. Empty when refused.
std::vector<std::uint8_t> TiffFileBytes(std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                                        const void *pixels, std::size_t byteCount, const TiffOptions *options);
// The same bytes into a sink: 0, kTiffRefused (nothing written) or
// kTiffWriteFailed (the sink failed).
int StreamTiff(std::uint32_t width, std::uint32_t height, std::uint32_t bits, const void *pixels,
               std::size_t byteCount, const TiffOptions *options, ByteSink &sink);

// 0, kTiffRefused or kTiffWriteFailed.
int WriteTiff(std::uint32_t width, std::uint32_t height, std::uint32_t bits, const void *pixels,
              std::size_t byteCount, std::string_view path, const TiffOptions *options = nullptr);

}  // namespace vyraimaging

/*
 * Turns the engine's pixel rows into plain RGB bytes and stores finished image files. The JPEG and
 * PNG exports share it: each calls HostBitsToRGB first, encodes the result and passes the encoded
 * bytes to WriteWhole, whose code it returns.
 */
#include "hostbits.h"

#include <string_view>

#include "replacefile.h"

namespace kxexport {

bool HostBitsToRGB(std::int32_t width, std::int32_t height, std::int32_t depth, const void *pixels,
                   const std::uint32_t *colours, std::int32_t colourCount, std::vector<std::uint8_t> *rgb) {
  if (!pixels || width <= 0 || height <= 0 || width > 32767 || height > 32767) return false;
  const bool indexed = depth == 1 || depth == 4 || depth == 8;
  if (!indexed && depth != 16 && depth != 24 && depth != 32) return false;
  // A full table is required, so no index read from the pixels can fall outside it.
  if (indexed && (!colours || colourCount < (1 << depth))) return false;
  // Only indexed rows are padded: 5 pixels of 4 bits take 20 bits, so 4 bytes, while 5 pixels of
  // 24 bits take just 15. The sum is 64-bit because row * y can pass the 32-bit range.
  const std::int64_t row = indexed ? ((std::int64_t(width) * depth + 15) / 16) * 2 : std::int64_t(width) * (depth / 8);
  const auto *in = static_cast<const std::uint8_t *>(pixels);
  rgb->assign(static_cast<size_t>(width) * height * 3, 0);
  std::uint8_t *out = rgb->data();
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t *r = in + row * y;
    for (std::int32_t x = 0; x < width; ++x, out += 3) {
      std::uint32_t c = 0;
      switch (depth) {
        case 1:
        case 4:
        case 8: {
          const std::int32_t bit = x * depth;
          // The leftmost pixel sits in the highest bits. At depth 4, x = 2 gives bit 8, so byte 1
          // shifted by 4; x = 3 gives bit 12, the same byte shifted by 0.
          const std::uint32_t v = (r[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
          c = colours[v];
          break;
        }
        case 16: {
          const std::uint32_t w = std::uint32_t(r[2 * x]) << 8 | r[2 * x + 1];
          const std::uint32_t r5 = (w >> 10) & 31, g5 = (w >> 5) & 31, b5 = w & 31;
          // Repeating the top bits below widens 5 bits to the full 8-bit range: 31 becomes 248 | 7
          // = 255 and 16 becomes 128 | 4 = 132.
          c = (r5 << 3 | r5 >> 2) << 16 | (g5 << 3 | g5 >> 2) << 8 | (b5 << 3 | b5 >> 2);
          break;
        }
        case 24: c = std::uint32_t(r[3 * x]) << 16 | std::uint32_t(r[3 * x + 1]) << 8 | r[3 * x + 2]; break;
        default: c = std::uint32_t(r[4 * x + 1]) << 16 | std::uint32_t(r[4 * x + 2]) << 8 | r[4 * x + 3]; break;
      }
      out[0] = static_cast<std::uint8_t>(c >> 16);
      out[1] = static_cast<std::uint8_t>(c >> 8);
      out[2] = static_cast<std::uint8_t>(c);
    }
  }
  return true;
}

std::int32_t WriteWhole(const char *path, const std::vector<std::uint8_t> &bytes) {
  // Empty output is refused before the file is touched, so existing contents are not replaced by
  // nothing.
  if (!path || !*path || bytes.empty()) return kExportBadArgument;
  return kxplat::ReplaceFileContents(std::string_view(path), bytes.data(), bytes.size()) == 0 ? kExportOk
                                                                                               : kExportWriteFailed;
}

}  // namespace kxexport

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "hostpath.h"
#include "imagewriters.h"
#include "replacefile.h"

namespace vyraimaging {

using namespace kxplat;

namespace {

void PutLE(std::vector<std::uint8_t> &out, std::size_t at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + std::size_t(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> BmpFileBytes(const CDIB &dib, const void *pixels, std::size_t byteCount) {
  if (!pixels || byteCount < dib.PixelBytes()) return {};
  const std::size_t width = std::size_t(dib.Width()), height = std::size_t(dib.Height());
  const std::uint32_t sourceBits = dib.BitCount();
  // Deep colour is written as 24 bits, with the plain header and grey table
  // a 24-bit CDIB of the same size has.
  const bool toRgb = sourceBits >= 24;
  CDIB rgb;
  if (toRgb && !rgb.Create(dib.Width(), dib.Height(), 24, true)) return {};
  const DibBlock &block = toRgb ? *rgb.Block() : *dib.Block();
  const std::uint32_t bits = toRgb ? 24 : sourceBits;
  // Rows are padded to 4 bytes, as every reader of the format expects.
  const std::size_t row = width * bits / 8;
  const std::size_t stride = (row + 3) & ~std::size_t{3};
  const std::size_t imageBytes = stride * height;

  std::vector<std::uint8_t> out(kBmpPixelOffset + imageBytes, 0);
  out[0] = 'B';
  out[1] = 'M';
  PutLE(out, 2, static_cast<std::uint32_t>(out.size()), 4);
  PutLE(out, 10, kBmpPixelOffset, 4);
  BITMAPINFOHEADER header = block.header;
  header.biHeight = static_cast<LONG>(height);
  header.biSizeImage = static_cast<DWORD>(imageBytes);
  std::memcpy(out.data() + 14, &header, sizeof header);
  std::memcpy(out.data() + 54, block.colours, sizeof block.colours);

  const auto *src = static_cast<const std::uint8_t *>(pixels);
  const std::size_t sourceRow = dib.RowBytes();
  std::uint32_t greyMask = 0;
  if (dib.BitFields()) std::memcpy(&greyMask, &dib.Block()->colours[0], sizeof greyMask);
  for (std::size_t r = 0; r < height; ++r) {
    const std::uint8_t *in = src + sourceRow * r;  // top-down in memory
    std::uint8_t *to = out.data() + kBmpPixelOffset + stride * (height - 1 - r);
    if (!toRgb) {
      std::memcpy(to, in, row);
    } else if (sourceBits == 24) {
      std::memcpy(to, in, row);
    } else if (greyMask) {
      for (std::size_t c = 0; c < width; ++c) {
        std::uint32_t v;
        std::memcpy(&v, in + 4 * c, 4);
        const std::uint8_t g = static_cast<std::uint8_t>((v & 0xFF000000u) >> 24);
        to[3 * c] = to[3 * c + 1] = to[3 * c + 2] = g;
      }
    } else {
      for (std::size_t c = 0; c < width; ++c) std::memcpy(to + 3 * c, in + 4 * c, 3);
    }
  }
  return out;
}

std::string UpperExtension(const std::string &path) {
  const std::size_t name = path.find_last_of("\\/");
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (name != std::string::npos && dot < name)) return "";
  std::string ext = path.substr(dot + 1);
  for (char &c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

int WriteBmp(std::string_view path, const CDIB &dib, const void *pixels, std::size_t byteCount,
             std::string *message) {
  const std::vector<std::uint8_t> bytes = BmpFileBytes(dib, pixels, byteCount);
  std::string host;
  if (bytes.empty() || !HostPathOf(path, &host) || ReplaceFileContents(host, bytes.data(), bytes.size()) != 0) {
    if (message) {
      char text[400];
      std::snprintf(text, sizeof text, "Can't open file %.*s\n", static_cast<int>(std::min<std::size_t>(path.size(), 300)),
                    path.data());
      *message = text;
    }
    return -1;
  }
  return 0;
}

}  // namespace vyraimaging

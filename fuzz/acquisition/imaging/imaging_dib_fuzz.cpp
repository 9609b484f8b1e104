// A bitmap header of any size and depth and pixel memory of the declared
// size, written out as BMP and TIFF: a header is made or refused, and every
// file made has the size its layout gives.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dib.h"
#include "imagewriters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 12) return 0;
  std::int32_t width, height;
  std::memcpy(&width, data, 4);
  std::memcpy(&height, data + 4, 4);
  const std::uint32_t bits = data[8];
  const bool plain = data[9] & 1;
  vyraimaging::TiffOptions options{data[9] >> 1 & 1, data[10], data[11] & 3, data[9] >> 2 & 1};
  const std::vector<std::uint8_t> pixels(data + 12, data + size);

  vyraimaging::CDIB dib;
  if (!dib.Create(width, height, bits, plain)) {
    if (dib.Width() != 16 || dib.BitCount() != 8) std::abort();  // the previous header stays
    return 0;
  }
  if (dib.PixelBytes() != dib.Block()->header.biSizeImage) std::abort();
  const auto bmp = vyraimaging::BmpFileBytes(dib, pixels.data(), pixels.size());
  if (pixels.size() < dib.PixelBytes()) {
    if (!bmp.empty()) std::abort();
  } else {
    const std::size_t fileBits = dib.BitCount() >= 24 ? 24 : dib.BitCount();
    const std::size_t stride = (std::size_t(dib.Width()) * fileBits / 8 + 3) / 4 * 4;
    if (bmp.size() != vyraimaging::kBmpPixelOffset + stride * std::size_t(dib.Height())) std::abort();
  }
  const auto tiff = vyraimaging::TiffFileBytes(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                               bits, pixels.data(), pixels.size(), &options);
  if (!tiff.empty() && (tiff.size() < 8 || (tiff[0] != 'I' && tiff[0] != 'M'))) std::abort();
  return 0;
}

#include "histogram.h"

#include <cstring>

namespace vyrapanels {

namespace {

// Widths and strides per depth: 8 bits a byte every 2 bytes, 10 to 16 bits
// a 16-bit word every 4 bytes, 32 bits a 32-bit word every 8 bytes.
constexpr HistogramDepth kDepths[] = {
    {8, 1, 2, 0, 255, 1, 256},
    {10, 2, 4, 2, 1020, 4, 1024},
    {12, 2, 4, 4, 4080, 16, 4096},
    {14, 2, 4, 6, 16320, 64, 16384},
    {16, 2, 4, 8, 65280, 256, 65536},
    {32, 4, 8, 24, 0xFF000000u, 16777216, -1},
};
constexpr HistogramDepth k24Packed{24, 3, 6, 16, 0xFF0000, 65536, 16777216};
constexpr HistogramDepth k24Word{24, 4, 8, 16, 0xFF0000, 65536, 16777216};

template <int Width>
std::uint32_t Load(const std::uint8_t *p) {
  if constexpr (Width == 1) {
    return p[0];
  } else if constexpr (Width == 2) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  } else if constexpr (Width == 3) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
  } else {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
}

// `count` pixels, `stride` bytes apart, each wholly inside the data.
template <int Width>
void CountGrey(const std::uint8_t *p, std::size_t count, std::size_t stride, std::uint32_t mask, std::uint32_t shift,
               std::uint32_t leftOutFrom, std::uint32_t *bins) {
  for (std::size_t i = 0; i < count; ++i, p += stride) {
    const std::uint32_t v = Load<Width>(p) & mask;
    if (v < leftOutFrom) ++bins[v >> shift];
  }
}

// Pixels 0, 2, 4 ... below `pixels`, stepping `stride` bytes, whose `width`
// bytes lie inside `size`.
std::size_t Counted(std::size_t pixels, std::size_t size, std::size_t stride, std::size_t width) {
  const std::size_t wanted = (pixels + 1) / 2;
  const std::size_t fit = size < width ? 0 : (size - width) / stride + 1;
  return wanted < fit ? wanted : fit;
}

}  // namespace

const HistogramDepth *HistogramDepthOf(std::uint32_t bitsPerPixel, std::uint32_t bytesPerPixel) {
  if (bitsPerPixel == 24) return bytesPerPixel == 4 ? &k24Word : &k24Packed;
  for (const HistogramDepth &d : kDepths)
    if (d.bits == bitsPerPixel) return &d;
  return nullptr;
}

void CountHistogram(const HistogramImage &image, HistogramBins &bins) {
  std::memset(bins, 0, sizeof bins);
  const auto *p = static_cast<const std::uint8_t *>(image.pixels);
  if (!p) return;
  if (IsColourImage(image)) {
    const std::size_t n = Counted(image.size / 4, image.size, 8, 4);
    for (std::size_t i = 0; i < n; ++i, p += 8) {
      ++bins[0][p[2]];
      ++bins[1][p[1]];
      ++bins[2][p[0]];
    }
    return;
  }
  const HistogramDepth *d = HistogramDepthOf(image.bitsPerPixel, image.bytesPerPixel);
  if (!d) return;
  const std::size_t perPixel = image.bytesPerPixel ? image.bytesPerPixel : d->width;
  const std::size_t n = Counted(image.size / perPixel, image.size, d->stride, d->width);
  // A 24-bit pixel in a 4-byte word keeps its low three bytes.
  const std::uint32_t mask = d->bits == 24 ? 0xFFFFFF : 0xFFFFFFFF;
  switch (d->width) {
    case 1: CountGrey<1>(p, n, d->stride, mask, d->shift, d->leftOutFrom, bins[0]); break;
    case 2: CountGrey<2>(p, n, d->stride, mask, d->shift, d->leftOutFrom, bins[0]); break;
    case 3: CountGrey<3>(p, n, d->stride, mask, d->shift, d->leftOutFrom, bins[0]); break;
    default: CountGrey<4>(p, n, d->stride, mask, d->shift, d->leftOutFrom, bins[0]); break;
  }
}

}  // namespace vyrapanels

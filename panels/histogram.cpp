#include "histogram.h"

#include <cstring>
#include <vector>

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

// The counting drops slot 255 and above: that is what each depth leaves out.
constexpr bool LeftOutFromSlot255() {
  for (const HistogramDepth &d : kDepths)
    if (d.leftOutFrom != 255u << d.shift || d.stride != 2 * d.width) return false;
  return k24Packed.leftOutFrom == 255u << k24Packed.shift && k24Word.leftOutFrom == 255u << k24Word.shift;
}
static_assert(LeftOutFromSlot255());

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

// `count` pixels, 2 x Width bytes apart, each wholly inside the data. Every
// value is counted into a slot of its own (value >> Shift), so that the loop
// has no test: the depth table leaves out exactly the values from slot 255
// on, which are dropped afterwards.
template <int Width, int Shift, std::uint32_t Mask>
void CountGrey(const std::uint8_t *p, std::size_t count, std::uint32_t *bins) {
  constexpr std::size_t kSlots = static_cast<std::size_t>(std::uint64_t(Mask) >> Shift) + 1;
  std::vector<std::uint32_t> slots(kSlots, 0);
  std::uint32_t *s = slots.data();
  for (std::size_t i = 0; i < count; ++i, p += 2 * Width) ++s[(Load<Width>(p) & Mask) >> Shift];
  std::memcpy(bins, s, (kHistogramBins - 1) * sizeof *bins);
  bins[kHistogramBins - 1] = 0;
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
  switch (d->bits) {
    case 8: CountGrey<1, 0, 0xFF>(p, n, bins[0]); break;
    case 10: CountGrey<2, 2, 0xFFFF>(p, n, bins[0]); break;
    case 12: CountGrey<2, 4, 0xFFFF>(p, n, bins[0]); break;
    case 14: CountGrey<2, 6, 0xFFFF>(p, n, bins[0]); break;
    case 16: CountGrey<2, 8, 0xFFFF>(p, n, bins[0]); break;
    case 24:
      if (d->width == 3) CountGrey<3, 16, 0xFFFFFF>(p, n, bins[0]);
      else CountGrey<4, 16, 0xFFFFFF>(p, n, bins[0]);
      break;
    default: CountGrey<4, 24, 0xFFFFFFFF>(p, n, bins[0]); break;
  }
}

}  // namespace vyrapanels

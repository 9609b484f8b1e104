// The histogram of an image handed to the histogram window: the image
// record of WM_USER+11 and the counting of its pixels into 256 bins per
// channel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vyrapanels {

// The record a frame hands over with WM_USER+11 (wparam bit 0x02).
struct HistogramImage {
  std::uint8_t colour;  // nonzero: a colour image (with 4 bytes a pixel)
  std::uint8_t reserved[3];
  std::uint32_t size;           // bytes of pixel data
  std::uint32_t bytesPerPixel;  // 4 for a 32-bit colour pixel
  std::uint32_t bitsPerPixel;   // 8, 10, 12, 14, 16, 24 or 32
  const void *pixels;
};
static_assert(sizeof(HistogramImage) == 20);
static_assert(offsetof(HistogramImage, size) == 4);
static_assert(offsetof(HistogramImage, bytesPerPixel) == 8);
static_assert(offsetof(HistogramImage, bitsPerPixel) == 12);
static_assert(offsetof(HistogramImage, pixels) == 16);

// One row of the depth table of grey-level images: how a pixel is read,
// which bin it counts in (value >> shift), from which value on it is left
// out, and the graph's x step and axis maximum (-1: the whole 32-bit range).
struct HistogramDepth {
  std::uint32_t bits;
  std::uint32_t width;   // bytes read per pixel
  std::uint32_t stride;  // bytes from one counted pixel to the next
  std::uint32_t shift;
  std::uint32_t leftOutFrom;
  std::int32_t xStep;
  std::int32_t axisMaximum;
};
// The row of a depth; null for a depth not in the table (its histogram is
// empty). A 24-bit pixel is read as three bytes, low byte first, or as the
// low three bytes of a 4-byte pixel when the record says 4 bytes a pixel.
const HistogramDepth *HistogramDepthOf(std::uint32_t bitsPerPixel, std::uint32_t bytesPerPixel);

constexpr int kHistogramBins = 256;
using HistogramBins = std::uint32_t[3][kHistogramBins];

// Whether the record is a colour image: the flag set and 4 bytes a pixel.
inline bool IsColourImage(const HistogramImage &image) { return image.colour && image.bytesPerPixel == 4; }

// Counts every second pixel of the image into the bins, cleared first: a
// grey-level image into bins[0] by the depth table, a colour image byte 2
// into bins[0] (red), byte 1 into bins[1] (green) and byte 0 into bins[2]
// (blue). Pixels 0, 2, 4 ... up to size / bytes-per-pixel are counted, and
// no byte at or beyond `size` is read. The pixels must be readable.
void CountHistogram(const HistogramImage &image, HistogramBins &bins);

}  // namespace vyrapanels

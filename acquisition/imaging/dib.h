// A device-independent bitmap header with its 256-entry colour table, the
// palette made from it, and how acquired pixel memory is drawn through it.
//
// Acquired images are kept top-down (the header's height is negated) with
// rows exactly width x bytes per pixel long, as the acquisition library
// hands them over. Samples of 10 to 16 bits are kept in 16-bit words; their
// header uses bit fields whose three masks are the same, picking the top 8
// bits of the sample, so that the image shows as grey.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gdi.h"

namespace vyraimaging {

// The 1064-byte block: the 40-byte header and 256 colour entries. With bit
// fields the first three entries hold the red, green and blue masks.
struct DibBlock {
  kxplat::BITMAPINFOHEADER header;
  kxplat::RGBQUAD colours[256];
};
static_assert(sizeof(DibBlock) == 1064, "a bitmap header with its colour table is 1064 bytes");

// The largest image a header is made for: a side of 16384 pixels and
// 256 MB of pixels, well inside what the header's 32-bit fields hold.
constexpr std::int32_t kMaxDibSide = 16384;
constexpr std::uint32_t kMaxDibBytes = 256u << 20;

class CDIB {
 public:
  CDIB();  // Create(16, 16, 8, plain)
  virtual ~CDIB();
  CDIB(const CDIB &) = delete;
  CDIB &operator=(const CDIB &) = delete;

  // bits 8, 24 and 32 stay; 10, 12, 14 and 16 become 16-bit words. False,
  // with the previous header kept, for any other depth or a size outside
  // 1 .. kMaxDibSide or over kMaxDibBytes.
  virtual bool Create(std::int32_t width, std::int32_t height, std::uint32_t bits, bool plain);
  // The whole image 1:1 at (x, y). `pixels` holds PixelBytes() bytes in the
  // header's layout (rows unpadded, top row first). The lines drawn, 0 on
  // failure.
  virtual int Draw(kxplat::HDC dc, const void *pixels, int x, int y) const;

  DibBlock *Block() { return block_; }
  const DibBlock *Block() const { return block_; }
  const kxplat::BITMAPINFO *Info() const { return reinterpret_cast<const kxplat::BITMAPINFO *>(block_); }
  std::int32_t Width() const { return block_->header.biWidth; }
  std::int32_t Height() const;  // rows, whatever the sign in the header
  std::uint32_t BitCount() const { return block_->header.biBitCount; }
  bool BitFields() const { return block_->header.biCompression == kxplat::BI_BITFIELDS; }
  // The bytes of one unpadded row and of the whole image.
  std::size_t RowBytes() const;
  std::size_t PixelBytes() const;

 private:
  DibBlock *block_ = nullptr;
};

// The mask that shows the top 8 bits of a sample of that many bits as
// grey; 0 for depths without one.
std::uint32_t GreyMaskOf(std::uint32_t bits);

}  // namespace vyraimaging

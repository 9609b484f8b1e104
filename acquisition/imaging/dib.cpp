/*
 * Builds bitmap headers for acquired images, draws pixel memory through them and makes palettes
 * from them. CDIB::Create fixes depth, compression and colour table in one DibBlock, and the size
 * methods, Draw and CDIBPal::Create all read that block. The first three table entries hold either
 * grey levels or masks, so code using the table has to ask BitFields() first. The pixels
 * themselves stay with the caller and are passed to each Draw.
 */
#include "dib.h"
#include "dibpal.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

namespace vyraimaging {

using namespace kxplat;

namespace {

// The depth a sample of `bits` is kept in; 0 for depths a header is not
// made for.
std::uint32_t StoredBits(std::uint32_t bits) {
  switch (bits) {
    case 8:
    case 24:
    case 32:
      return bits;
    case 10:
    case 12:
    case 14:
    case 16:
      return 16;
    default:
      return 0;
  }
}

// Entry i is grey level i, so an 8-bit sample used as an index shows at its own brightness.
void FillGreyRamp(RGBQUAD *table) {
  for (int i = 0; i < 256; ++i) {
    const BYTE v = static_cast<BYTE>(i);
    table[i] = RGBQUAD{v, v, v, 0};
  }
}

std::size_t PaddedRow(std::size_t bytes) { return (bytes + 3) & ~std::size_t{3}; }

}  // namespace

// Each mask covers the top 8 bits of its depth: a 12-bit sample 0xABC under 0xFF0 leaves 0xAB0,
// which Draw shifts down by 4 to 0xAB.
std::uint32_t GreyMaskOf(std::uint32_t bits) {
  switch (bits) {
    case 10:
      return 0x3FC;
    case 12:
      return 0xFF0;
    case 14:
      return 0x3FC0;
    case 16:
      return 0xFF00;
    case 32:
      return 0xFF000000u;
    default:
      return 0;
  }
}

// A virtual call in a constructor does not reach an override, so this runs CDIB's own Create.
CDIB::CDIB() { Create(16, 16, 8, true); }

CDIB::~CDIB() { delete block_; }

bool CDIB::Create(std::int32_t width, std::int32_t height, std::uint32_t bits, bool plain) {
  const std::uint32_t stored = StoredBits(bits);
  if (stored == 0 || width < 1 || width > kMaxDibSide || height < 1 || height > kMaxDibSide) return false;
  // Worked out in 64 bits, since 16384 x 16384 pixels of 32 bits are 2^33 bits before the division
  // and would wrap in 32.
  const std::uint64_t size = std::uint64_t(width) * stored * std::uint64_t(height) / 8;
  if (size > kMaxDibBytes) return false;
  // The new block is had before the old one is deleted, so a failure leaves the previous header in
  // use.
  DibBlock *block = new (std::nothrow) DibBlock{};
  if (!block) return false;
  delete block_;
  block_ = block;
  BITMAPINFOHEADER &h = block->header;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  // A negative height marks the rows as top-down.
  h.biHeight = -height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(stored);
  h.biSizeImage = static_cast<DWORD>(size);
  h.biClrUsed = 256;
  if (plain || (stored != 16 && stored != 32)) {
    h.biCompression = BI_RGB;
    FillGreyRamp(block->colours);
  } else {
    h.biCompression = BI_BITFIELDS;
    const std::uint32_t mask = GreyMaskOf(bits);
    // The same mask for red, green and blue makes the three channels equal, hence grey. The masks
    // take the place of the first three colour entries.
    for (int i = 0; i < 3; ++i) std::memcpy(&block->colours[i], &mask, sizeof mask);
  }
  return true;
}

std::int32_t CDIB::Height() const {
  const std::int32_t h = block_->header.biHeight;
  return h < 0 ? -h : h;
}

std::size_t CDIB::RowBytes() const { return std::size_t(Width()) * BitCount() / 8; }

std::size_t CDIB::PixelBytes() const { return RowBytes() * std::size_t(Height()); }

int CDIB::Draw(HDC dc, const void *pixels, int x, int y) const {
  if (!pixels) return 0;
  const int width = Width(), height = Height();
  const std::size_t row = RowBytes();
  const auto *src = static_cast<const std::uint8_t *>(pixels);
  // The drawing layer takes plain rows padded to 4 bytes: bit-field images
  // become 8-bit grey through their mask, and unpadded rows are laid out
  // padded, so that nothing past the caller's pixels is read.
  if (BitFields()) {
    std::uint32_t mask;
    std::memcpy(&mask, &block_->colours[0], sizeof mask);
    // countr_zero gives 32 for a zero mask, and shifting a 32-bit value by 32 is undefined, so
    // that case shifts by 0.
    const int shift = mask ? std::countr_zero(mask) : 0;
    const std::size_t stride = PaddedRow(std::size_t(width));
    std::vector<std::uint8_t> grey(stride * std::size_t(height));
    for (int r = 0; r < height; ++r) {
      const std::uint8_t *in = src + row * std::size_t(r);
      std::uint8_t *out = grey.data() + stride * std::size_t(r);
      for (int c = 0; c < width; ++c) {
        std::uint32_t v;
        if (BitCount() == 16) {
          std::uint16_t w;
          std::memcpy(&w, in + 2 * std::size_t(c), 2);
          v = w;
        } else {
          std::memcpy(&v, in + 4 * std::size_t(c), 4);
        }
        out[c] = static_cast<std::uint8_t>((v & mask) >> shift);
      }
    }
    // The copied header keeps the negative height, so the grey rows stay top-down. The masks must
    // not be read as colours, hence the fresh ramp.
    DibBlock plainGrey{};
    plainGrey.header = block_->header;
    plainGrey.header.biBitCount = 8;
    plainGrey.header.biCompression = BI_RGB;
    plainGrey.header.biSizeImage = static_cast<DWORD>(grey.size());
    FillGreyRamp(plainGrey.colours);
    return StretchDIBits(dc, x, y, width, height, 0, 0, width, height, grey.data(),
                         reinterpret_cast<const BITMAPINFO *>(&plainGrey), DIB_RGB_COLORS, SRCCOPY);
  }
  // Rows that already end on a 4-byte boundary are drawn straight from the caller's memory,
  // without a copy.
  if (row % 4 == 0)
    return StretchDIBits(dc, x, y, width, height, 0, 0, width, height, pixels, Info(), DIB_RGB_COLORS, SRCCOPY);
  // For example, 5 pixels of 24 bits take 15 bytes, copied into a stride of 16 with the last byte
  // left zero.
  const std::size_t stride = PaddedRow(row);
  std::vector<std::uint8_t> padded(stride * std::size_t(height));
  for (int r = 0; r < height; ++r) std::memcpy(padded.data() + stride * std::size_t(r), src + row * std::size_t(r), row);
  return StretchDIBits(dc, x, y, width, height, 0, 0, width, height, padded.data(), Info(), DIB_RGB_COLORS, SRCCOPY);
}

bool CDIBPal::Create(const CDIB &dib, std::uint32_t count) {
  if (count == 0 || count > 256) return false;
  std::vector<std::uint8_t> memory(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * count);
  auto *palette = reinterpret_cast<LOGPALETTE *>(memory.data());
  palette->palVersion = 0x300;
  palette->palNumEntries = static_cast<WORD>(count);
  // The entries run on past the one the record declares.
  auto *entries = reinterpret_cast<PALETTEENTRY *>(memory.data() + offsetof(LOGPALETTE, palPalEntry));
  for (std::uint32_t i = 0; i < count; ++i) {
    PALETTEENTRY &e = entries[i];
    // With bit fields the table starts with masks, so the ramp is made from the index instead.
    if (dib.BitFields()) {
      e = PALETTEENTRY{BYTE(i), BYTE(i), BYTE(i), 0};
    } else {
      const RGBQUAD &c = dib.Block()->colours[i];
      // Copied member by member because the two records order their colours differently: RGBQUAD
      // starts with blue, PALETTEENTRY with red.
      e = PALETTEENTRY{c.rgbRed, c.rgbGreen, c.rgbBlue, 0};
    }
  }
  // The new palette is made first, so a failure keeps the one already attached; DeleteObject then
  // frees the old one before Attach takes the new handle.
  const HPALETTE made = CreatePalette(palette);
  if (!made) return false;
  DeleteObject();
  return Attach(made) != 0;
}

}  // namespace vyraimaging

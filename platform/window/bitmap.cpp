// Bitmaps of the device and device-independent bitmap sections, and their
// standard colour tables.
#include <cstring>

#include "gdiint.h"
#include "server.h"
#include "sync.h"

namespace kxplat {
namespace win {
namespace {

// Creates bitmaps of 1 to 32 bits a pixel and registers them in the server's handle table. The
// creating calls check their arguments, let NewBitmap size and clear the pixels and attach the
// standard colours, then fill in the rest and give the bitmap to AddBitmapLocked under the
// server's lock. A refusal comes back as a null bitmap or a 0 handle.
constexpr int kMaxSide = 16384;
// Needed beside the side limit: 16384 x 16384 at 32 bits passes that one but would take 1 GiB.
constexpr std::int64_t kMaxBytes = 64 << 20;

bool ValidDepth(int bpp) { return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32; }

}  // namespace

std::vector<std::uint32_t> StandardColours(int bpp) {
  static const std::uint32_t kVga[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                         0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                         0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  if (bpp == 1) return {0x000000, 0xFFFFFF};
  if (bpp == 4) return std::vector<std::uint32_t>(kVga, kVga + 16);
  if (bpp != 8) return {};
  // The sixteen above, a 6 x 6 x 6 cube and a ramp of greys.
  std::vector<std::uint32_t> c(kVga, kVga + 16);
  // Steps of 51 run from 0 to 255. The cube fills entries 16 to 231, blue changing fastest, so a
  // colour sits at 16 + 36r + 6g + b.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) c.push_back(std::uint32_t(r * 51) << 16 | std::uint32_t(g * 51) << 8 | std::uint32_t(b * 51));
  // Fills the last 24 entries, from grey 8 to grey 238.
  for (int i = 0; c.size() < 256; ++i) {
    const std::uint32_t v = std::uint32_t(8 + i * 10);
    c.push_back(v << 16 | v << 8 | v);
  }
  return c;
}

std::shared_ptr<Bitmap> NewBitmap(int width, int height, int bpp) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || !ValidDepth(bpp)) return nullptr;
  // Rows are padded to 32 bits: 5 pixels of 24 bits are 120 bits, so 16 bytes.
  const int stride = ((width * bpp + 31) / 32) * 4;
  if (std::int64_t(stride) * height > kMaxBytes) return nullptr;
  auto b = std::make_shared<Bitmap>();
  b->width = width, b->height = height, b->bpp = bpp, b->stride = stride;
  b->bits.assign(std::size_t(stride) * std::size_t(height), 0);
  b->colours = StandardColours(bpp);
  return b;
}

HBITMAP AddBitmapLocked(std::shared_ptr<Bitmap> b) {
  return b ? S().bitmaps.Add(std::make_unique<Shared<Bitmap>>(Shared<Bitmap>{std::move(b)})) : 0;
}

}  // namespace win

using namespace win;

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void *bits) {
  if (planes != 1) return 0;
  auto b = NewBitmap(width, height, int(bitsPerPixel));
  if (!b) return 0;
  if (bits) {
    // The caller's rows are padded to 16 bits, the bitmap's to 32, so rows are copied one by one.
    // Three pixels of 24 bits give 9 bytes to copy, 10 from row to row in the source and 12 in the
    // bitmap.
    const std::size_t rowBytes = std::size_t((width * int(bitsPerPixel) + 7) / 8);
    const std::size_t srcStride = std::size_t(((width * int(bitsPerPixel) + 15) / 16) * 2);
    const auto *src = static_cast<const std::uint8_t *>(bits);
    for (int y = 0; y < height; ++y) std::memcpy(b->bits.data() + std::size_t(y) * b->stride, src + y * srcStride, rowBytes);
  }
  kxplat::PlainLock g(S().lock);
  return AddBitmapLocked(std::move(b));
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d || width < 0 || height < 0) return 0;
  if (width == 0 || height == 0) return StockMonoBitmapLocked();
  int bpp = 32;
  // Depth, colours and masks follow the bitmap selected into a memory device context; otherwise
  // the depth is 32.
  const Bitmap *selected = d->kind == DcKind::Memory ? d->bitmap.get() : nullptr;
  if (selected) bpp = selected->bpp;
  auto b = NewBitmap(width, height, bpp);
  if (!b) return 0;
  if (selected && bpp <= 8) b->colours = selected->colours;
  if (selected) b->bitFields = selected->bitFields, b->masks = selected->masks;
  return AddBitmapLocked(std::move(b));
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO *info, UINT usage, void **bits, HANDLE section, DWORD offset) {
  if (bits) *bits = nullptr;
  if (!info || section || offset || usage != DIB_RGB_COLORS) return 0;
  const BITMAPINFOHEADER &h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1) return 0;
  std::array<std::uint32_t, 3> masks{};
  if (h.biCompression == BI_BITFIELDS) {
    if (!BitFieldsOfInfo(info, &masks)) return 0;
  } else if (h.biCompression != BI_RGB) {
    return 0;
  }
  // This height has no positive counterpart in 32 bits, so negating it would overflow.
  if (h.biHeight == INT32_MIN) return 0;
  const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  auto b = NewBitmap(h.biWidth, height, h.biBitCount);
  if (!b) return 0;
  b->topDown = h.biHeight < 0;
  b->dibSection = true;
  if (h.biCompression == BI_BITFIELDS && !StandardBitFields(b->bpp, masks.data())) {
    b->bitFields = true;
    b->masks = masks;
  }
  if (b->bpp <= 8) {
    const DWORD most = 1u << b->bpp;
    // 0 or too many means a full table: at 4 bits, 0 and 20 both give 16, while 5 gives 5.
    const DWORD count = h.biClrUsed == 0 || h.biClrUsed > most ? most : h.biClrUsed;
    const auto *table = reinterpret_cast<const RGBQUAD *>(reinterpret_cast<const std::uint8_t *>(info) + h.biSize);
    b->colours.assign(count, 0);
    for (DWORD i = 0; i < count; ++i)
      b->colours[i] = std::uint32_t(table[i].rgbRed) << 16 | std::uint32_t(table[i].rgbGreen) << 8 | table[i].rgbBlue;
  }
  kxplat::PlainLock g(S().lock);
  if (dc && !DcLocked(dc)) return 0;
  // Taken before b is moved from. The move passes on ownership and leaves the pixels where they
  // are.
  void *data = b->bits.data();
  const HBITMAP handle = AddBitmapLocked(std::move(b));
  if (handle && bits) *bits = data;
  return handle;
}

}  // namespace kxplat

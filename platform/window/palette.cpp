// Logical palettes. Every screen here is of 32 bits, so there is no system
// palette to share: a palette only names colours (PALETTEINDEX, DIB_PAL_COLORS),
// every colour shows exactly, and realizing changes nothing.
#include <algorithm>
#include <cstring>

#include "gdiint.h"
#include "server.h"
#include "sync.h"

namespace kxplat {
namespace win {
namespace {

// The largest entry count CreatePalette accepts; it also keeps the WORD loop counter there far
// from wrapping.
constexpr int kMaxEntries = 4096;

// The twenty colours of the default palette.
constexpr std::uint32_t kDefaultPalette[20] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0, 0xC0DCC0, 0xA6CAF0,
    0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// Gives a bare pointer without taking a share, so it is to be used only while S().lock is held.
// Null for a handle that names no palette.
Palette *PaletteLocked(HPALETTE h) {
  Shared<Palette> *p = S().palettes.Get(h);
  return p ? p->p.get() : nullptr;
}

}  // namespace

// Hands out a copy, so the result stays usable after the lock is released. A null context, or one
// with no palette selected, gets the twenty default colours.
std::vector<std::uint32_t> PaletteColoursLocked(const DeviceContext *dc) {
  if (dc && dc->palette) return dc->palette->colours;
  return std::vector<std::uint32_t>(kDefaultPalette, kDefaultPalette + 20);
}

// Makes the stock palette on first use and keeps its handle in S().stock, so later calls return
// the same one. The test and the store of the slot belong together under S().lock.
HPALETTE DefaultPaletteLocked() {
  std::uint32_t &slot = S().stock[DEFAULT_PALETTE];
  if (!slot) {
    auto p = std::make_shared<Palette>();
    p->colours.assign(kDefaultPalette, kDefaultPalette + 20);
    // This mark is what makes SetPaletteEntries refuse to change the default palette.
    p->stock = true;
    slot = S().palettes.Add(std::make_unique<Shared<Palette>>(Shared<Palette>{p}));
  }
  return slot;
}

// Turns a COLORREF into 0xRRGGBB. A top byte of 1 means an index: with no palette selected,
// 0x01000003 takes entry 3 and gives 0x808000. With another top byte only the low 24 bits count.
std::uint32_t RgbOfColour(const DeviceContext &dc, COLORREF colour) {
  if ((colour >> 24) == 1) {
    // An index into the selected palette; one beyond it is black.
    const std::uint32_t index = colour & 0xFFFF;
    // A selected palette replaces the default wholly: index 5 in a palette of four is black and
    // does not fall back to the default table.
    if (dc.palette) return index < dc.palette->colours.size() ? dc.palette->colours[index] : 0;
    return index < 20 ? kDefaultPalette[index] : 0;
  }
  // A palette-relative colour is the colour itself: it shows exactly.
  return RgbOf(colour & 0xFFFFFF);
}

}  // namespace win

using namespace win;

HPALETTE CreatePalette(const LOGPALETTE *palette) {
  if (!palette || palette->palVersion != 0x300 || palette->palNumEntries == 0 || palette->palNumEntries > kMaxEntries)
    return 0;
  auto p = std::make_shared<Palette>();
  for (WORD i = 0; i < palette->palNumEntries; ++i) {
    const PALETTEENTRY &e = palette->palPalEntry[i];
    // Red goes to the top, so 0x12, 0x34, 0x56 are kept as 0x123456. The entry's flags are not
    // kept.
    p->colours.push_back(std::uint32_t(e.peRed) << 16 | std::uint32_t(e.peGreen) << 8 | e.peBlue);
  }
  // The colours are gathered before the lock is taken, so it covers only the adding of the handle.
  kxplat::PlainLock g(S().lock);
  return S().palettes.Add(std::make_unique<Shared<Palette>>(Shared<Palette>{p}));
}

HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  Shared<Palette> *p = S().palettes.Get(palette);
  // Both handles are checked before anything changes, so a failed call leaves the old selection in
  // place.
  if (!d || !p) return 0;
  // Read before the fields below are overwritten. A context with nothing selected reports the
  // stock palette, so the caller has a real handle to select back later.
  const HPALETTE previous = d->paletteHandle ? d->paletteHandle : DefaultPaletteLocked();
  // The context shares the palette object itself, so later SetPaletteEntries calls show through
  // it.
  d->palette = p->p;
  d->paletteHandle = palette;
  if (d->meta) {
    // The record is the count followed by that many colours: a palette of two gives {2, c0, c1}.
    std::vector<std::int32_t> args{std::int32_t(std::min<std::size_t>(p->p->colours.size(), 4096))};
    for (std::size_t i = 0; i < std::size_t(args[0]); ++i) args.push_back(std::int32_t(p->p->colours[i]));
    MetaRecord(*d->meta, MetaOp::SelectPalette, args);
  }
  return previous;
}

UINT RealizePalette(HDC dc) {
  kxplat::PlainLock g(S().lock);
  return DcLocked(dc) ? 0 : GDI_ERROR;
}

UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY *out) {
  kxplat::PlainLock g(S().lock);
  Palette *p = PaletteLocked(palette);
  if (!p) return 0;
  // A null buffer asks for the size; start and count are then ignored.
  if (!out) return UINT(p->colours.size());
  if (start >= p->colours.size()) return 0;
  // Subtracting from the size avoids the wrap that start + count could have: of 256 entries, start
  // 250 with count 0xFFFFFFFF gives 6.
  const UINT n = std::min<UINT>(count, UINT(p->colours.size()) - start);
  for (UINT i = 0; i < n; ++i) {
    const std::uint32_t c = p->colours[start + i];
    out[i] = PALETTEENTRY{BYTE(c >> 16), BYTE(c >> 8), BYTE(c), 0};
  }
  return n;
}

UINT SetPaletteEntries(HPALETTE palette, UINT start, UINT count, const PALETTEENTRY *entries) {
  kxplat::PlainLock g(S().lock);
  Palette *p = PaletteLocked(palette);
  // Entries are replaced but never added, so a start at or past the end changes nothing and
  // returns 0.
  if (!p || p->stock || !entries || start >= p->colours.size()) return 0;
  const UINT n = std::min<UINT>(count, UINT(p->colours.size()) - start);
  for (UINT i = 0; i < n; ++i)
    p->colours[start + i] = std::uint32_t(entries[i].peRed) << 16 | std::uint32_t(entries[i].peGreen) << 8 |
                            entries[i].peBlue;
  return n;
}

UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF colour) {
  kxplat::PlainLock g(S().lock);
  Palette *p = PaletteLocked(palette);
  if (!p) return CLR_INVALID;
  // The top byte is dropped, so a palette index passed as a colour is not looked up here.
  return UINT(NearestIndex(p->colours.data(), int(p->colours.size()), RgbOf(colour & 0xFFFFFF)));
}

COLORREF GetNearestColor(HDC dc, COLORREF colour) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d) return CLR_INVALID;
  Surface s;
  RECT exists;
  const std::uint32_t rgb = RgbOfColour(*d, colour);
  if (!SurfaceOfLocked(*d, &s, &exists)) return ColorRefOfRgb(rgb);  // the screen: 32 bits
  // Converting to the surface's pixel and back shows what would really be stored: in plain 16-bit
  // format 0x0A0B0C becomes 0x080808.
  return ColorRefOfRgb(RgbOfPixel(s, PixelOfRgb(s, rgb)));
}

}  // namespace kxplat

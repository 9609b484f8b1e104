// Text output of the drawing device. The font selected into each device
// context is kept here, beside the context's own state.
#include "textout.h"

#include <algorithm>
#include <map>

#include "gdiint.h"
#include "server.h"
#include "sync.h"

namespace kxplat {
namespace win {
namespace {

// The font of each device context that selected one; contexts are
// generation-checked ids, so an entry of a deleted context is never reached
// by a new one and is dropped when it is found stale.
std::map<HDC, HFONT> &Selected() {
  static auto *m = new std::map<HDC, HFONT>;  // lives until the process ends; used under the server lock
  return *m;
}

HFONT FontOfLocked(HDC dc) {
  auto it = Selected().find(dc);
  if (it == Selected().end()) return GetStockFont(kAnsiVarFont);
  return it->second;
}

}  // namespace
}  // namespace win

using namespace win;

HFONT SelectFont(HDC dc, HFONT font) {
  if (!FontOfHandle(font)) return 0;
  kxplat::PlainLock g(S().lock);
  if (!DcLocked(dc)) return 0;
  for (auto it = Selected().begin(); it != Selected().end();)
    it = DcLocked(it->first) ? std::next(it) : Selected().erase(it);
  const HFONT previous = FontOfLocked(dc);
  Selected()[dc] = font;
  return previous;
}

HFONT GetCurrentFont(HDC dc) {
  kxplat::PlainLock g(S().lock);
  return DcLocked(dc) ? FontOfLocked(dc) : 0;
}

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA *out) {
  const HFONT f = GetCurrentFont(dc);
  return f && GetFontTextMetrics(f, out) ? TRUE : FALSE;
}

BOOL GetTextExtentPoint32A(HDC dc, const char *text, int count, SIZE *out) {
  if (!out || count < 0 || (!text && count > 0)) return FALSE;
  int extra = 0;
  HFONT f;
  {
    kxplat::PlainLock g(S().lock);
    DeviceContext *d = DcLocked(dc);
    if (!d) return FALSE;
    f = FontOfLocked(dc);
    extra = d->charExtra;
  }
  std::int32_t w = 0, h = 0;
  if (!GetFontTextExtent(f, reinterpret_cast<const std::uint8_t *>(text), count, &w, &h)) return FALSE;
  out->cx = w + extra * count;
  out->cy = h;
  return TRUE;
}

int GetTextFaceA(HDC dc, int size, char *out) { return GetFontFace(GetCurrentFont(dc), size, out); }

BOOL TextOutA(HDC dc, int x, int y, const char *text, int count) {
  if (count < 0 || (!text && count > 0)) return FALSE;
  const HFONT f = GetCurrentFont(dc);
  auto font = FontOfHandle(f);
  if (!font) return FALSE;
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(text);
  // Glyphs first, outside the lock: rendering may take a while.
  std::vector<GlyphMask> glyphs;
  glyphs.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) glyphs.push_back(font->Glyph(bytes[i]));
  const FontMetrics m = font->Metrics();
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d) return FALSE;
  Target t;
  if (!PrepareTargetLocked(*d, &t)) return TRUE;
  int width = 0;
  std::vector<int> pen(static_cast<size_t>(count) + 1, 0);
  for (int i = 0; i < count; ++i) {
    pen[static_cast<size_t>(i)] = width;
    width += font->Advance(bytes[i]) + d->charExtra;
    if (i + 1 < count) width += font->Kerning(bytes[i], bytes[i + 1]);
  }
  pen[static_cast<size_t>(count)] = width;
  if (d->bkMode == OPAQUE)
    FillRectRop2(t, RECT{x, y, x + width, y + m.height}, SolidInk(t.s, RgbOfColour(*d, d->bkColour)), R2_COPYPEN);
  const std::uint32_t ink = PixelOfRgb(t.s, RgbOfColour(*d, d->textColour));
  for (int i = 0; i < count; ++i) {
    const GlyphMask &gm = glyphs[static_cast<size_t>(i)];
    const int gx = x + pen[static_cast<size_t>(i)] + gm.left, gy = y + gm.top;
    for (int row = 0; row < gm.height; ++row)
      for (int col = 0; col < gm.width; ++col)
        if (gm.At(col, row)) PlotRop2(t, gx + col, gy + row, ink, R2_COPYPEN);
  }
  const Ink line = SolidInk(t.s, RgbOfColour(*d, d->textColour));
  if (m.underline)
    FillRectRop2(t, RECT{x, y + m.underlineRow, x + width, y + m.underlineRow + m.lineThickness}, line, R2_COPYPEN);
  if (m.strikeout)
    FillRectRop2(t, RECT{x, y + m.strikeoutRow, x + width, y + m.strikeoutRow + m.lineThickness}, line, R2_COPYPEN);
  return TRUE;
}

}  // namespace kxplat

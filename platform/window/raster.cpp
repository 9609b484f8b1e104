// Pixel formats, ROP2 and ROP3 mixes, and clipped fills.
#include "raster.h"

#include <algorithm>
#include <cstring>

#include "rect.h"
#include "server.h"

namespace kxplat::win {
namespace {


// Applies the truth table to every bit: bit i of the table is the result
// for pattern bit (i >> 2) & 1, source bit (i >> 1) & 1, destination bit i & 1.
std::uint32_t EvalTable(std::uint8_t table, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
  // Joins one term for each set table bit, working on all 32 bit positions at once. Table 0xCC has
  // bits 2, 3, 6 and 7, just those where the source bit is 1, so the result is s.
  std::uint32_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (table >> i & 1) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return r;
}

}  // namespace

// Accepts masks that fit the depth and are each one unbroken run. A single mask may be zero, but
// not all three.
bool ValidBitFields(int bpp, const std::uint32_t masks[3]) {
  if (bpp != 16 && bpp != 32) return false;
  // Computed in 64 bits because shifting a 32-bit one by 32 is undefined.
  const std::uint64_t depth = (std::uint64_t(1) << bpp) - 1;
  std::uint32_t any = 0;
  for (int i = 0; i < 3; ++i) {
    // For 0x7C00, adding 0x400 gives 0x8000, which shares no bit with the mask, so it passes. For
    // 0x5, adding 1 gives 0x6, which still shares bit 2, so it is refused.
    const std::uint32_t m = masks[i];
    if (m & ~depth) return false;
    // One run of bits: adding the lowest bit carries through the whole run.
    if (m && ((m + (m & (~m + 1))) & m)) return false;
    any |= m;
  }
  return any != 0;
}

bool StandardBitFields(int bpp, const std::uint32_t masks[3]) {
  if (bpp == 16) return masks[0] == 0x7C00 && masks[1] == 0x3E0 && masks[2] == 0x1F;
  return masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
}

bool BitFieldsOfInfo(const BITMAPINFO *info, std::array<std::uint32_t, 3> *masks) {
  // The three masks follow the header directly, so the caller must have those 12 bytes readable.
  // They are copied out even when the check then fails.
  std::memcpy(masks->data(), reinterpret_cast<const std::uint8_t *>(info) + sizeof(BITMAPINFOHEADER), 12);
  return ValidBitFields(info->bmiHeader.biBitCount, masks->data());
}

// The bits of a pixel value that carry colour. Mixes can set bits outside them, so results are cut
// to this before they are stored.
std::uint32_t PixelMaskOf(const Surface &s) {
  return s.masks ? (s.masks[0] | s.masks[1] | s.masks[2]) : PixelMask(s.bpp);
}

bool SameColourFormat(const Surface &a, const Surface &b) {
  // 24 and 32 bits count as one format because both use 0xRRGGBB values. Indexed depths never
  // match, since equal indexes may stand for different colours.
  const bool depths = (a.bpp >= 24 && b.bpp >= 24) || (a.bpp == 16 && b.bpp == 16);
  if (!depths || !a.masks != !b.masks) return false;
  return !a.masks || (a.masks[0] == b.masks[0] && a.masks[1] == b.masks[1] && a.masks[2] == b.masks[2]);
}

// The surface points into the bitmap's own vectors, so the bitmap must outlive it and the vectors
// must not be resized meanwhile.
Surface SurfaceOfBitmap(Bitmap &b) {
  Surface s;
  s.bpp = b.bpp;
  s.width = b.width, s.height = b.height;
  s.stride = b.topDown ? b.stride : -b.stride;
  // Bottom-up bitmaps start at the last stored row and step backwards: with height 3 and stride 8,
  // rows 0, 1, 2 lie at offsets 16, 8, 0.
  s.row0 = b.bits.data() + (b.topDown ? 0 : std::ptrdiff_t(b.height - 1) * b.stride);
  s.colours = b.colours.data();
  s.colourCount = int(b.colours.size());
  s.mono = b.Monochrome();
  s.masks = b.bitFields ? b.masks.data() : nullptr;
  return s;
}

std::uint32_t PixelMask(int bpp) {
  switch (bpp) {
    case 1: return 0x1;
    case 4: return 0xF;
    case 8: return 0xFF;
    // Five bits per channel; the top bit is unused.
    case 16: return 0x7FFF;
    default: return 0xFFFFFF;
  }
}

// Compares by squared distance over the three channels. An empty table gives 0, which is then no
// valid index, so callers that look the result up must know the count.
int NearestIndex(const std::uint32_t *colours, int count, std::uint32_t rgb) {
  int best = 0;
  std::int64_t bestDist = INT64_MAX;
  const int r = int(rgb >> 16 & 0xFF), g = int(rgb >> 8 & 0xFF), b = int(rgb & 0xFF);
  for (int i = 0; i < count; ++i) {
    const int dr = int(colours[i] >> 16 & 0xFF) - r, dg = int(colours[i] >> 8 & 0xFF) - g,
              db = int(colours[i] & 0xFF) - b;
    const std::int64_t dist = std::int64_t(dr) * dr + std::int64_t(dg) * dg + std::int64_t(db) * db;
    // A strict comparison, so among equally near colours the lowest index wins.
    if (dist < bestDist) {
      bestDist = dist;
      best = i;
      if (dist == 0) break;
    }
  }
  return best;
}

std::uint32_t PixelOfRgb(const Surface &s, std::uint32_t rgb) {
  rgb &= 0xFFFFFF;
  if (s.masks)
    return BitFieldChannel(s.masks[0]).Pack(rgb >> 16 & 0xFF) | BitFieldChannel(s.masks[1]).Pack(rgb >> 8 & 0xFF) |
           BitFieldChannel(s.masks[2]).Pack(rgb & 0xFF);
  switch (s.bpp) {
    case 32:
    case 24: return rgb;
    // Keeps the top five bits of each channel: 0xFF8000 gives 31, 16, 0, packed as 0x7E00.
    case 16: return (rgb >> 19 & 0x1F) << 10 | (rgb >> 11 & 0x1F) << 5 | (rgb >> 3 & 0x1F);
    default:
      if (s.colourCount <= 0) return 0;
      return std::uint32_t(NearestIndex(s.colours, s.colourCount, rgb));
  }
}

std::uint32_t RgbOfPixel(const Surface &s, std::uint32_t pixel) {
  if (s.masks)
    return BitFieldChannel(s.masks[0]).Unpack(pixel) << 16 | BitFieldChannel(s.masks[1]).Unpack(pixel) << 8 | BitFieldChannel(s.masks[2]).Unpack(pixel);
  switch (s.bpp) {
    case 32:
    case 24: return pixel & 0xFFFFFF;
    case 16: {
      const std::uint32_t r = pixel >> 10 & 0x1F, g = pixel >> 5 & 0x1F, b = pixel & 0x1F;
      // Repeats the top three bits below the five, so that 31 becomes 255 and not 248. The value
      // 16 becomes 132, so 0x7E00 reads back as 0xFF8400.
      return (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
    }
    // An index past the colour table reads as black.
    default: return int(pixel) < s.colourCount ? s.colours[pixel] : 0;
  }
}

// Takes surface coordinates, with ox and oy already added, and checks no bounds; callers clip
// first. WritePixel has the same rule.
std::uint32_t ReadPixel(const Surface &s, int px, int py) {
  const std::uint8_t *row = s.Row(py);
  switch (s.bpp) {
    case 32: return reinterpret_cast<const std::uint32_t *>(row)[px] & PixelMaskOf(s);
    case 24: {
      const std::uint8_t *p = row + 3 * px;
      return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
    case 16: return (std::uint32_t(row[2 * px]) | std::uint32_t(row[2 * px + 1]) << 8) & PixelMaskOf(s);
    case 8: return row[px];
    // The left pixel is in the high half: byte 0xA5 holds 0xA at px 0 and 0x5 at px 1.
    case 4: return (px & 1) ? row[px >> 1] & 0xF : row[px >> 1] >> 4;
    // The leftmost pixel is the top bit, so byte 0x80 has only px 0 set.
    case 1: return row[px >> 3] >> (7 - (px & 7)) & 1;
  }
  return 0;
}

void WritePixel(const Surface &s, int px, int py, std::uint32_t v) {
  std::uint8_t *row = s.Row(py);
  switch (s.bpp) {
    case 32: reinterpret_cast<std::uint32_t *>(row)[px] = v & PixelMaskOf(s); return;
    case 24: {
      std::uint8_t *p = row + 3 * px;
      p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8), p[2] = std::uint8_t(v >> 16);
      return;
    }
    case 16:
      v &= PixelMaskOf(s);
      row[2 * px] = std::uint8_t(v), row[2 * px + 1] = std::uint8_t(v >> 8);
      return;
    case 8: row[px] = std::uint8_t(v); return;
    case 4: {
      std::uint8_t &b = row[px >> 1];
      // Pixels that share a byte are written by reading it and putting back the neighbour's half
      // unchanged.
      b = (px & 1) ? std::uint8_t((b & 0xF0) | (v & 0xF)) : std::uint8_t((b & 0x0F) | (v & 0xF) << 4);
      return;
    }
    case 1: {
      std::uint8_t &b = row[px >> 3];
      const std::uint8_t bit = std::uint8_t(0x80 >> (px & 7));
      b = (v & 1) ? std::uint8_t(b | bit) : std::uint8_t(b & ~bit);
      return;
    }
  }
}

// Works on whole 32-bit values, and inverting modes set bits outside the format, so the caller
// masks the result.
std::uint32_t MixRop2(int rop2, std::uint32_t p, std::uint32_t d) {
  switch (rop2) {
    case R2_COPYPEN: return p;
    case R2_XORPEN: return p ^ d;
    case R2_NOP: return d;
    default: {
      // Table bit (P * 2 + D) of code - 1.
      const unsigned t = unsigned(rop2 - 1) & 0xF;
      // R2_NOT is 6, so t is 5 and the two terms with ~d are joined: the result is ~d whatever the
      // pen.
      std::uint32_t r = 0;
      if (t & 1) r |= ~p & ~d;
      if (t & 2) r |= ~p & d;
      if (t & 4) r |= p & ~d;
      if (t & 8) r |= p & d;
      return r;
    }
  }
}

// The named cases give what EvalTable would, without its loop. The result is unmasked.
std::uint32_t MixRop3(std::uint8_t rop3, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
  switch (rop3) {
    case 0xCC: return s;
    case 0xF0: return p;
    case 0xAA: return d;
    case 0x00: return 0;
    case 0xFF: return ~0u;
    case 0x66: return s ^ d;
    case 0x88: return s & d;
    case 0xEE: return s | d;
    case 0x5A: return p ^ d;
    case 0x55: return ~d;
    case 0x33: return ~s;
    default: return EvalTable(rop3, p, s, d);
  }
}

// An operand matters if the table half where its bit is 1 differs from the half where it is 0. For
// 0xCC the source halves are 0x33 and 0, so it is used; for 0xF0 both are 0x30, so it is not.
bool Rop3UsesSource(std::uint8_t r) { return ((r >> 2) & 0x33) != (r & 0x33); }
bool Rop3UsesPattern(std::uint8_t r) { return ((r >> 4) & 0x0F) != (r & 0x0F); }
bool Rop3UsesDest(std::uint8_t r) { return ((r >> 1) & 0x55) != (r & 0x55); }

// Spreads the four-entry table over eight entries, alike for both source values. R2_COPYPEN is 13,
// so t is 12 and the entries with pattern bit 1 are set, giving 0xF0; R2_XORPEN gives 0x5A.
std::uint8_t Rop3OfRop2(int rop2) {
  const unsigned t = unsigned(rop2 - 1) & 0xF;
  std::uint8_t out = 0;
  for (int i = 0; i < 8; ++i) {
    const int p = i >> 2 & 1, d = i & 1;
    if (t >> (p * 2 + d) & 1) out = std::uint8_t(out | 1 << i);
  }
  return out;
}

Ink SolidInk(const Surface &s, std::uint32_t rgb) {
  Ink ink;
  ink.solid = PixelOfRgb(s, rgb);
  return ink;
}

// False means a null brush: *out is left alone and there is nothing to paint. Otherwise colours
// become pixel values of this surface here, so the ink fits only surfaces of the same format and
// colours.
bool BrushInk(const Target &t, const Brush &b, Ink *out) {
  if (b.style == BS_NULL) return false;
  if (b.style == BS_SOLID) {
    *out = SolidInk(t.s, RgbOfColour(*t.dc, b.colour));
    return true;
  }
  Ink ink;
  ink.patterned = true;
  ink.orgX = t.dc->brushOrg.x, ink.orgY = t.dc->brushOrg.y;
  if (b.monoPattern) {
    // A monochrome pattern has no colours of its own and takes those the context holds now: zero
    // cells get the text colour, the others the background colour.
    const std::uint32_t fore = PixelOfRgb(t.s, RgbOfColour(*t.dc, t.dc->textColour));
    const std::uint32_t back = PixelOfRgb(t.s, RgbOfColour(*t.dc, t.dc->bkColour));
    for (std::size_t i = 0; i < 64; ++i) ink.pattern[i] = b.pattern[i] ? back : fore;
  } else {
    for (std::size_t i = 0; i < 64; ++i) ink.pattern[i] = PixelOfRgb(t.s, b.pattern[i]);
  }
  *out = ink;
  return true;
}

// Finds the pixels behind a context and, in *exists, which of its coordinates have any. Both
// outputs are reset first, so they are empty on failure. A printer context has pixels only while a
// page is open.
bool SurfaceOfLocked(DeviceContext &dc, Surface *s, RECT *exists) {
  *s = Surface{};
  *exists = RECT{0, 0, 0, 0};
  if (dc.kind == DcKind::Memory || dc.kind == DcKind::Printer) {
    Bitmap *b = dc.bitmap.get();
    if (!b || b->bits.empty()) return false;
    *s = SurfaceOfBitmap(*b);
    *exists = RECT{0, 0, b->width, b->height};
    return true;
  }
  if (dc.kind != DcKind::Window) return false;
  Window *w = WindowLocked(dc.hwnd);
  Image *img;
  POINT at;
  if (!w || !PlaceInSurfaceLocked(*w, &img, &at) || img->pixels.empty()) return false;
  s->bpp = 32;
  s->width = img->width, s->height = img->height;
  s->stride = std::ptrdiff_t(img->width) * 4;
  s->row0 = reinterpret_cast<std::uint8_t *>(img->pixels.data());
  // Moves the client area's origin to its place in the image, past the window's insets. The
  // rectangle is then cut to the image: with ox 10, a client width of 100 and an image 60 wide, x
  // runs from 0 to 50.
  s->ox = at.x + w->insets.left, s->oy = at.y + w->insets.top;
  *exists = RectIntersection(RECT{0, 0, ClientWidth(*w), ClientHeight(*w)},
                      RECT{-s->ox, -s->oy, img->width - s->ox, img->height - s->oy});
  return true;
}

// False means there are no pixels to draw on. For a metafile the clip is still filled in, so a
// false result does not mean an empty clip.
bool PrepareTargetLocked(DeviceContext &dc, Target *t) {
  t->dc = &dc;
  RECT exists;
  if (!SurfaceOfLocked(dc, &t->s, &exists)) {
    t->clip.SetEmpty();
    if (dc.kind == DcKind::Metafile) {
      // Nothing is drawn, but everything within the clip is recorded.
      t->clip.SetRect(RECT{-(1 << 27), -(1 << 27), 1 << 27, 1 << 27});
      if (dc.clip) t->clip = Region::Combine(t->clip, *dc.clip, Region::Op::And);
    }
    return false;
  }
  // A window context is also held to its base rectangle, before its own clip is applied.
  if (dc.kind == DcKind::Window) exists = RectIntersection(exists, dc.base);
  t->clip.SetRect(exists);
  if (dc.clip) t->clip = Region::Combine(t->clip, *dc.clip, Region::Op::And);
  return true;
}

// The rectangle must already lie within the clip and the surface, for nothing is checked here. It
// is in context coordinates, which also keeps patterns tied to the brush origin and not to the
// surface.
void FillRectWithinClip(const Surface &s, const RECT &c, const Ink &ink, std::uint8_t rop3) {
  const std::uint32_t mask = PixelMaskOf(s);
  for (int y = c.top; y < c.bottom; ++y) {
    const int py = y + s.oy;
    if (s.bpp == 32) {
      std::uint32_t *row = reinterpret_cast<std::uint32_t *>(s.Row(py)) + s.ox;
      if (!ink.patterned && rop3 == 0xF0) {
        // A negative width would turn into a huge count when converted to size_t, so empty spans
        // are skipped.
        if (c.right > c.left) FillPixels(row + c.left, std::size_t(c.right - c.left), ink.solid);
      } else if (rop3 == 0x55) {
        // Inverting needs no ink; the mask keeps the unused top byte at zero.
        for (int x = c.left; x < c.right; ++x) row[x] = ~row[x] & mask;
      } else {
        // A fill has no source, so that operand is passed as 0.
        for (int x = c.left; x < c.right; ++x) row[x] = MixRop3(rop3, ink.At(x, y), 0, row[x]) & mask;
      }
      continue;
    }
    for (int x = c.left; x < c.right; ++x) {
      const int px = x + s.ox;
      const std::uint32_t d = ReadPixel(s, px, py);
      WritePixel(s, px, py, MixRop3(rop3, ink.At(x, y), 0, d) & mask);
    }
  }
}

// Calls the fill for each part of r that lies in the clip region, which is what meets
// FillRectWithinClip's precondition.
void FillRectRop3(const Target &t, const RECT &r, const Ink &ink, std::uint8_t rop3) {
  t.clip.ForEachIn(r, [&](const RECT &c) { FillRectWithinClip(t.s, c, ink, rop3); });
}

void FillSpanRop2(const Target &t, int y, int x0, int x1, const Ink &ink, int rop2) {
  if (x0 >= x1) return;
  // The span holds x0 but not x1 and becomes a rectangle one row high, so lines and fills share
  // one path.
  FillRectRop3(t, RECT{x0, y, x1, y + 1}, ink, Rop3OfRop2(rop2));
}

void PlotRop2(const Target &t, int x, int y, std::uint32_t pixel, int rop2) {
  // The clip is tested in context coordinates, before the offsets are added; it is also what keeps
  // the pixel access inside the surface.
  if (!t.clip.Contains(x, y)) return;
  const int px = x + t.s.ox, py = y + t.s.oy;
  const std::uint32_t d = ReadPixel(t.s, px, py);
  WritePixel(t.s, px, py, MixRop2(rop2, pixel, d) & PixelMaskOf(t.s));
}

}  // namespace kxplat::win

// Brushes, fills and block transfers: FillRect, PatBlt, BitBlt, region
// fills, and single pixels.
#include <algorithm>
#include <cstring>

#include "gdiint.h"
#include "rect.h"
#include "server.h"
#include "sync.h"

namespace kxplat {
namespace win {
namespace {


// Fills and block transfers combine pattern, source and destination under a ROP3 code; single
// pixels are read or written directly. A drawing call takes the server's lock, looks up its device
// context and then either adds a record to the metafile, if the context has one, or prepares a
// Target and draws through its clip. BitBlt turns the source into a block of the destination's
// pixel values with ConvertBlock, and ApplyRop3 mixes that block in; fills without a source go to
// FillRectRop3.
HBRUSH AddBrushLocked(std::shared_ptr<Brush> b) {
  return S().brushes.Add(std::make_unique<Shared<Brush>>(Shared<Brush>{std::move(b)}));
}

// The pattern operand of a ROP3 from the device context's brush; a null
// brush gives 0 bits.
Ink PatternInk(const Target &t) {
  Ink ink;
  if (!BrushInk(t, BrushOfLocked(*t.dc), &ink)) ink = Ink{};
  return ink;
}

}  // namespace

// Reads a block of the source as pixel values of the destination's format:
// a monochrome source's bits become the destination's text (0) and
// background (1) colours, a colour source on a monochrome destination gives
// 1 where it has the source's background colour.
void ConvertBlock(const Surface &src, const DeviceContext &srcDc, int sx, int sy, int width, int height,
                  const Surface &dst, const DeviceContext &dstDc, std::vector<std::uint32_t> &out) {
  out.resize(std::size_t(width) * std::size_t(height));
  // Sized for 8-bit pixels, the deepest that are looked up as indices.
  std::uint32_t lut[256];
  enum { kRaw, kLut, kMonoBack, kColour } how;
  if (src.mono && dst.mono) {
    how = kRaw;
  } else if (src.mono) {
    how = kLut;
    lut[0] = PixelOfRgb(dst, RgbOfColour(dstDc, dstDc.textColour));
    lut[1] = PixelOfRgb(dst, RgbOfColour(dstDc, dstDc.bkColour));
  } else if (dst.mono) {
    how = kMonoBack;
  } else if (SameColourFormat(src, dst)) {
    how = kRaw;
  } else if (src.bpp <= 8) {
    how = kLut;
    for (int i = 0; i < (1 << src.bpp); ++i) lut[i] = PixelOfRgb(dst, RgbOfPixel(src, std::uint32_t(i)));
  } else {
    how = kColour;
  }
  // The source pixel that counts as background when the destination is monochrome; other values
  // give 0.
  const std::uint32_t back = PixelOfRgb(src, RgbOfColour(srcDc, srcDc.bkColour));
  for (int y = 0; y < height; ++y) {
    const int py = sy + y + src.oy;
    std::uint32_t *row = out.data() + std::size_t(y) * width;
    if (how == kRaw && src.bpp == 32) {
      std::memcpy(row, reinterpret_cast<const std::uint32_t *>(src.Row(py)) + sx + src.ox, std::size_t(width) * 4);
      continue;
    }
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = ReadPixel(src, sx + x + src.ox, py);
      switch (how) {
        case kRaw: row[x] = v; break;
        case kLut: row[x] = lut[v & 0xFF]; break;
        case kMonoBack: row[x] = v == back ? 1 : 0; break;
        case kColour: row[x] = PixelOfRgb(dst, RgbOfPixel(src, v)); break;
      }
    }
  }
}

// Applies a ROP3 over a destination rectangle with a source block (or
// none) already in the destination's format.
void ApplyRop3(const Target &t, const RECT &r, const std::uint32_t *source, int sourceStride, std::uint8_t rop3,
               const Ink &pattern) {
  const Surface &s = t.s;
  // Trims the mixed value to the bits a pixel has, since an inverting code sets the higher ones as
  // well.
  const std::uint32_t mask = PixelMaskOf(s);
  // r is the rectangle the source block covers and c the part of it inside one piece of the clip,
  // so pixels outside the clip are not touched.
  t.clip.ForEachIn(r, [&](const RECT &c) {
    for (int y = c.top; y < c.bottom; ++y) {
      // Shifted so that the destination's x indexes the source row: with r.left at 10, x = 12
      // reads column 2.
      const std::uint32_t *srow = source ? source + std::size_t(y - r.top) * sourceStride - r.left : nullptr;
      const int py = y + s.oy;
      if (s.bpp == 32) {
        std::uint32_t *row = reinterpret_cast<std::uint32_t *>(s.Row(py)) + s.ox;
        // This code yields the source alone, so the row needs neither the old pixels nor the
        // pattern.
        if (rop3 == 0xCC && srow) {
          std::memcpy(row + c.left, srow + c.left, std::size_t(c.right - c.left) * 4);
          continue;
        }
        for (int x = c.left; x < c.right; ++x)
          row[x] = MixRop3(rop3, pattern.At(x, y), srow ? srow[x] : 0, row[x]) & mask;
        continue;
      }
      for (int x = c.left; x < c.right; ++x) {
        const int px = x + s.ox;
        WritePixel(s, px, py, MixRop3(rop3, pattern.At(x, y), srow ? srow[x] : 0, ReadPixel(s, px, py)) & mask);
      }
    }
  });
}

// Records a block transfer with its pixels, so later changes to the source do not reach the
// record. The arguments are seven numbers, for the destination rectangle, the source size and the
// rop, followed by the colours row by row. An empty or overlarge block, or a source without a
// surface, records nothing.
void MetaRecordBlockLocked(DeviceContext &d, DeviceContext &sd, const RECT &to, const RECT &from, DWORD rop) {
  Surface src;
  RECT exists;
  const int sw = from.right - from.left, sh = from.bottom - from.top;
  if (sw <= 0 || sh <= 0 || std::int64_t(sw) * sh > (16 << 20) || !SurfaceOfLocked(sd, &src, &exists)) return;
  // The source as colours: what the copy would have taken, by the
  // recording device context's colours.
  Surface rgb;
  // No pixels stand behind it: it gives ConvertBlock just the format to convert to.
  rgb.bpp = 32;
  std::vector<std::int32_t> args{to.left, to.top, to.right - to.left, to.bottom - to.top, sw, sh, std::int32_t(rop)};
  // Pixels outside the source stay 0, so the block keeps its full size.
  args.resize(7 + std::size_t(sw) * std::size_t(sh), 0);
  const RECT have = RectIntersection(from, exists);
  if (!RectEmpty(have)) {
    std::vector<std::uint32_t> block;
    ConvertBlock(src, sd, have.left, have.top, have.right - have.left, have.bottom - have.top, rgb, d, block);
    // If from starts at column -2 and the source at 0, the first converted column lands in column
    // 2 of the record.
    for (int y = have.top; y < have.bottom; ++y)
      for (int x = have.left; x < have.right; ++x)
        args[7 + std::size_t(y - from.top) * std::size_t(sw) + std::size_t(x - from.left)] =
            std::int32_t(block[std::size_t(y - have.top) * std::size_t(have.right - have.left) + std::size_t(x - have.left)]);
  }
  const RECT e{std::min(to.left, to.right), std::min(to.top, to.bottom), std::max(to.left, to.right), std::max(to.top, to.bottom)};
  MetaRecord(*d.meta, MetaOp::Bits, args, &e);
}

}  // namespace win

using namespace win;

HBRUSH CreateSolidBrush(COLORREF colour) {
  auto b = std::make_shared<Brush>();
  b->colour = colour;
  kxplat::PlainLock g(S().lock);
  return AddBrushLocked(std::move(b));
}

// Copies the top left 8 x 8 pixels, so the brush does not depend on the bitmap afterwards. A
// smaller bitmap is refused, since the loop would read past it.
HBRUSH CreatePatternBrush(HBITMAP bitmap) {
  kxplat::PlainLock g(S().lock);
  Bitmap *bm = BitmapLocked(bitmap);
  if (!bm || bm->width < 8 || bm->height < 8) return 0;
  auto b = std::make_shared<Brush>();
  b->style = BS_PATTERN;
  b->monoPattern = bm->Monochrome();
  Surface s;
  s.bpp = bm->bpp;
  // A bottom-up bitmap stores its top row last, so reading starts there and steps back: with 8
  // rows of 4 bytes, row 0 is at byte 28 and row 1 at byte 24.
  s.stride = bm->topDown ? bm->stride : -bm->stride;
  s.row0 = bm->bits.data() + (bm->topDown ? 0 : std::ptrdiff_t(bm->height - 1) * bm->stride);
  s.colours = bm->colours.data();
  s.colourCount = int(bm->colours.size());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const std::uint32_t v = ReadPixel(s, x, y);
      b->pattern[std::size_t(y * 8 + x)] = b->monoPattern ? v : RgbOfPixel(s, v);
    }
  return AddBrushLocked(std::move(b));
}

// For a pattern, lbHatch carries the bitmap's handle. The solid and pattern calls take the lock
// themselves, so they come before it is taken here.
HBRUSH CreateBrushIndirect(const LOGBRUSH *brush) {
  if (!brush) return 0;
  if (brush->lbStyle == BS_SOLID) return CreateSolidBrush(brush->lbColor);
  if (brush->lbStyle == BS_PATTERN) return CreatePatternBrush(static_cast<HBITMAP>(brush->lbHatch));
  if (brush->lbStyle != BS_NULL) return 0;
  auto b = std::make_shared<Brush>();
  b->style = BS_NULL;
  kxplat::PlainLock g(S().lock);
  return AddBrushLocked(std::move(b));
}

int FillRect(HDC dc, const RECT *rect, HBRUSH brush) {
  if (!rect) return 0;
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  std::shared_ptr<Brush> b = BrushOfHandleLocked(brush);
  if (!d || !b) return 0;
  if (d->meta) {
    const RECT &r = *rect;
    MetaRecord(*d->meta, MetaOp::FillRect, {r.left, r.top, r.right, r.bottom, MetaBrush(*d->meta, b)}, &r);
    return 1;
  }
  Target t;
  Ink ink;
  // 0xF0 is the ROP3 code that takes the pattern alone. Without a surface or an ink nothing is
  // drawn, yet the call succeeds.
  if (PrepareTargetLocked(*d, &t) && BrushInk(t, *b, &ink)) FillRectRop3(t, *rect, ink, 0xF0);
  return 1;
}

int FrameRect(HDC dc, const RECT *rect, HBRUSH brush) {
  if (!rect) return 0;
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  std::shared_ptr<Brush> b = BrushOfHandleLocked(brush);
  if (!d || !b) return 0;
  const RECT &r = *rect;
  if (d->meta) {
    MetaRecord(*d->meta, MetaOp::FrameRect, {r.left, r.top, r.right, r.bottom, MetaBrush(*d->meta, b)}, &r);
    return 1;
  }
  Target t;
  Ink ink;
  if (RectEmpty(r) || !PrepareTargetLocked(*d, &t) || !BrushInk(t, *b, &ink)) return 1;
  // The sides leave out the top and bottom rows, so corners are not filled twice: a frame 10 wide
  // and 5 high has rows 0 and 4, and sides from row 1 to row 3.
  FillRectRop3(t, RECT{r.left, r.top, r.right, r.top + 1}, ink, 0xF0);
  if (r.bottom - 1 > r.top) FillRectRop3(t, RECT{r.left, r.bottom - 1, r.right, r.bottom}, ink, 0xF0);
  FillRectRop3(t, RECT{r.left, r.top + 1, r.left + 1, r.bottom - 1}, ink, 0xF0);
  if (r.right - 1 > r.left) FillRectRop3(t, RECT{r.right - 1, r.top + 1, r.right, r.bottom - 1}, ink, 0xF0);
  return 1;
}

BOOL InvertRect(HDC dc, const RECT *rect) {
  if (!rect) return FALSE;
  return PatBlt(dc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, DSTINVERT);
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
  x = Coord(x), y = Coord(y), width = Coord(width), height = Coord(height);
  // The ROP3 code is the third byte of rop: DSTINVERT, 0x00550009, gives 0x55.
  const std::uint8_t rop3 = std::uint8_t(rop >> 16);
  if (Rop3UsesSource(rop3)) return FALSE;
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d) return FALSE;
  // A negative size extends to the left or up: x = 10 with width -4 covers 6 to 10. The metafile
  // record keeps the signed size beside these extents.
  const RECT r{std::min(x, x + width), std::min(y, y + height), std::max(x, x + width), std::max(y, y + height)};
  if (d->meta) {
    MetaRecord(*d->meta, MetaOp::PatBlt, {x, y, width, height, std::int32_t(rop)}, &r);
    return TRUE;
  }
  Target t;
  if (!PrepareTargetLocked(*d, &t)) return TRUE;
  FillRectRop3(t, r, PatternInk(t), rop3);
  return TRUE;
}

BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop) {
  x = Coord(x), y = Coord(y), width = Coord(width), height = Coord(height), sx = Coord(sx), sy = Coord(sy);
  const std::uint8_t rop3 = std::uint8_t(rop >> 16);
  // Comes before the source is looked up, so source may be 0 for such codes.
  if (!Rop3UsesSource(rop3)) return PatBlt(dc, x, y, width, height, rop);
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc), *sd = DcLocked(source);
  if (!d || !sd || width <= 0 || height <= 0) return FALSE;
  if (d->meta) {
    MetaRecordBlockLocked(*d, *sd, RECT{x, y, x + width, y + height}, RECT{sx, sy, sx + width, sy + height}, rop);
    return TRUE;
  }
  Target t;
  Surface src;
  RECT srcExists;
  if (!PrepareTargetLocked(*d, &t) || !SurfaceOfLocked(*sd, &src, &srcExists)) return TRUE;
  // Only what the source holds is copied.
  const RECT from = RectIntersection(RECT{sx, sy, sx + width, sy + height}, srcExists);
  if (RectEmpty(from)) return TRUE;
  // The destination shrinks by the same amount: with x = 20, sx = -3 and a source starting at 0,
  // copying starts at 23.
  const RECT to{x + from.left - sx, y + from.top - sy, x + from.right - sx, y + from.bottom - sy};
  std::vector<std::uint32_t> block;
  // The whole block is read before anything is written, so the two areas may overlap on one
  // surface.
  ConvertBlock(src, *sd, from.left, from.top, from.right - from.left, from.bottom - from.top, t.s, *d, block);
  const Ink pattern = Rop3UsesPattern(rop3) ? PatternInk(t) : Ink{};
  ApplyRop3(t, to, block.data(), from.right - from.left, rop3, pattern);
  return TRUE;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  Target t;
  if (!d || !PrepareTargetLocked(*d, &t) || !t.clip.Contains(x, y)) return CLR_INVALID;
  return ColorRefOfRgb(RgbOfPixel(t.s, ReadPixel(t.s, x + t.s.ox, y + t.s.oy)));
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (d && d->meta) {
    const RECT e{x, y, x + 1, y + 1};
    MetaRecord(*d->meta, MetaOp::SetPixel, {x, y, std::int32_t(colour)}, &e);
    return ColorRefOfRgb(RgbOfColour(*d, colour));
  }
  Target t;
  if (!d || !PrepareTargetLocked(*d, &t) || !t.clip.Contains(x, y)) return CLR_INVALID;
  const std::uint32_t pixel = PixelOfRgb(t.s, RgbOfColour(*d, colour));
  WritePixel(t.s, x + t.s.ox, y + t.s.oy, pixel);
  // The colour as stored, which can differ from the one asked for on a surface with fewer colours.
  return ColorRefOfRgb(RgbOfPixel(t.s, pixel));
}

BOOL SetPixelV(HDC dc, int x, int y, COLORREF colour) {
  return SetPixel(dc, x, y, colour) != CLR_INVALID ? TRUE : FALSE;
}

namespace {

// Fills a region (device units) through the target's clip.
BOOL RegionFill(HDC dc, HRGN region, HBRUSH brush, bool useDcBrush, bool invert) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  Region *r = S().regions.Get(region);
  if (!d || !r) return FALSE;
  std::shared_ptr<Brush> b;
  // FillRgn passes a brush, PaintRgn uses the device context's and InvertRgn needs none.
  if (!invert && !useDcBrush) {
    b = BrushOfHandleLocked(brush);
    if (!b) return FALSE;
  }
  if (d->meta) {
    std::vector<std::int32_t> args;
    if (!invert && !useDcBrush) args.push_back(MetaBrush(*d->meta, b));
    MetaAppendRects(args, *r);
    MetaRecord(*d->meta, invert ? MetaOp::InvertRgn : useDcBrush ? MetaOp::PaintRgn : MetaOp::FillRgn, args, &r->Extents());
    return TRUE;
  }
  Target t;
  if (!PrepareTargetLocked(*d, &t)) return TRUE;
  Ink ink;
  // Inverts the destination; the ink stays unset because this code ignores the pattern.
  std::uint8_t rop3 = 0x55;
  if (!invert) {
    if (!BrushInk(t, useDcBrush ? BrushOfLocked(*d) : *b, &ink)) return TRUE;
    // PaintRgn follows the drawing mode of the device context, while FillRgn covers with the brush
    // whatever that mode is.
    rop3 = useDcBrush ? Rop3OfRop2(d->rop2) : 0xF0;
  }
  t.clip = Region::Combine(t.clip, *r, Region::Op::And);
  for (const RECT &q : t.clip.Rects()) FillRectRop3(t, q, ink, rop3);
  return TRUE;
}

}  // namespace

BOOL FillRgn(HDC dc, HRGN region, HBRUSH brush) { return RegionFill(dc, region, brush, false, false); }
BOOL PaintRgn(HDC dc, HRGN region) { return RegionFill(dc, region, 0, true, false); }
BOOL InvertRgn(HDC dc, HRGN region) { return RegionFill(dc, region, 0, false, true); }

}  // namespace kxplat

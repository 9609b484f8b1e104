// Stretched and masked block transfers, and device-independent bitmaps:
// reading a bitmap's pixels in any DIB format, writing them back, and
// drawing DIB pixels onto a device context.
#include <algorithm>
#include <cstring>

#include "gdiint.h"
#include "rect.h"
#include "server.h"
#include "sync.h"

namespace kxplat {
namespace win {
namespace {


// A source rectangle's pixels in the destination's format, with a flag per
// pixel for those that exist.
struct Block {
  // The size is that of the whole source rectangle asked for, including any part that lies outside
  // the source.
  int width = 0, height = 0;
  // Rows run top down without padding, so pixel (u, v) is at v * width + u; valid uses the same
  // index.
  std::vector<std::uint32_t> pixels;
  // Zero marks a pixel the source does not have. StretchBlock skips it, so the zero stored in
  // pixels is not drawn as a colour.
  std::vector<std::uint8_t> valid;
};

// The pixels of a stretch's rectangle: a negative size runs back from the
// given pixel, which stays included (x + w + 1 .. x for width w < 0).
RECT Span(int x, int y, int w, int h) {
  // With x = 10 and w = -3 the result is 8..11, which covers pixels 8, 9 and 10. A size of zero
  // gives an empty rectangle.
  return RECT{w < 0 ? x + w + 1 : x, h < 0 ? y + h + 1 : y, w < 0 ? x + 1 : x + w, h < 0 ? y + 1 : y + h};
}

// Maps a destination pixel of a stretched copy onto the range of source
// pixels it stands for: [*a, *b) within 0..src.
void SourceRange(int d, int dst, int src, bool flip, int *a, int *b) {
  // The start is rounded down and the end up, so shrinking leaves no source pixel out, though
  // neighbours may share one. Ten source pixels on three give [0, 4), [3, 7) and [6, 10). The
  // products are 64 bits wide so that large coordinates do not overflow.
  std::int64_t lo = std::int64_t(d) * src / dst, hi = (std::int64_t(d + 1) * src + dst - 1) / dst;
  if (hi <= lo) hi = lo + 1;
  // Mirroring counts the range from the far end. The swap comes first so that the result still
  // runs upwards: [0, 4) of 10 becomes [6, 10).
  if (flip) std::swap(lo, hi), lo = src - lo, hi = src - hi;
  *a = int(lo), *b = int(hi);
}

// Copies a source block onto the destination rectangle (x, y, w, h; a
// negative size flips) through a ROP3, stretching by the stretch mode.
void StretchBlock(const Target &t, int x, int y, int w, int h, const Block &src, bool flipX, bool flipY,
                  std::uint8_t rop3, const Ink &pattern) {
  // The rectangle is normalised here, which loses the signs of w and h. The caller therefore
  // passes the mirroring separately as flipX and flipY.
  const RECT dst = Span(x, y, w, h);
  const int dw = dst.right - dst.left, dh = dst.bottom - dst.top;
  // SourceRange divides by the destination size, so empty rectangles have to leave before the
  // loops.
  if (dw == 0 || dh == 0 || src.width == 0 || src.height == 0) return;
  const int mode = t.dc->stretchMode;
  // These two modes merge all source pixels that fall on one destination pixel, by AND or by OR.
  // The other modes take a single one.
  const bool combine = mode == BLACKONWHITE || mode == WHITEONBLACK;
  const std::uint32_t mask = PixelMaskOf(t.s);
  t.clip.ForEachIn(dst, [&](const RECT &c) {
    for (int py = c.top; py < c.bottom; ++py) {
      int v0, v1;
      SourceRange(py - dst.top, dh, src.height, flipY, &v0, &v1);
      if (!combine) v1 = v0 + 1, v0 = (v0 + v1 - 1) / 2;
      for (int px = c.left; px < c.right; ++px) {
        int u0, u1;
        SourceRange(px - dst.left, dw, src.width, flipX, &u0, &u1);
        // Without merging, the first column of the range stands for all of it, so [3, 7) is read
        // as column 3 alone.
        if (!combine) u1 = u0 + 1;
        bool any = false;
        // The start value must not affect the merge: zero for OR, all bits of the pixel format for
        // AND.
        std::uint32_t s = mode == WHITEONBLACK ? 0 : mask;
        for (int v = v0; v < v1; ++v)
          for (int u = u0; u < u1; ++u) {
            const std::size_t i = std::size_t(v) * std::size_t(src.width) + std::size_t(u);
            // Source pixels that do not exist take no part in the merge, so they neither darken
            // nor lighten the result at the source's border.
            if (!src.valid[i]) continue;
            if (!combine) s = src.pixels[i];
            else if (mode == BLACKONWHITE) s &= src.pixels[i];
            else s |= src.pixels[i];
            any = true;
          }
        // A destination pixel with no existing source pixel behind it keeps its value, even under
        // a ROP that would also use the pattern.
        if (!any) continue;
        // The clip and the destination rectangle are in device context coordinates. Adding ox and
        // oy turns them into positions in the surface.
        const int sx = px + t.s.ox, sy = py + t.s.oy;
        // The ROP mixes pattern, source and the current destination bit by bit. An inverting ROP
        // also sets bits above the pixel's depth, and the mask removes them before the write.
        WritePixel(t.s, sx, sy, MixRop3(rop3, pattern.At(px, py), s, ReadPixel(t.s, sx, sy)) & mask);
      }
    }
  });
}

// The source rectangle (normalised) of a device context as a block.
Block BlockOfDc(DeviceContext &sd, const Surface &src, const RECT &exists, const RECT &from, const Target &t) {
  Block b;
  b.width = from.right - from.left, b.height = from.bottom - from.top;
  // The block starts out with no valid pixels. Only the part inside exists is filled in below.
  b.pixels.assign(std::size_t(b.width) * std::size_t(b.height), 0);
  b.valid.assign(b.pixels.size(), 0);
  // Converting just the overlap keeps ConvertBlock from being asked for pixels outside the source.
  const RECT have = RectIntersection(from, exists);
  if (RectEmpty(have)) return b;
  std::vector<std::uint32_t> part;
  ConvertBlock(src, sd, have.left, have.top, have.right - have.left, have.bottom - have.top, t.s, *t.dc, part);
  for (int y = have.top; y < have.bottom; ++y)
    for (int x = have.left; x < have.right; ++x) {
      // The block counts from the corner of from, the converted part from the corner of have. If
      // from.left is -2 and have.left is 0, column 0 of the part lands in column 2 of the block.
      const std::size_t i = std::size_t(y - from.top) * std::size_t(b.width) + std::size_t(x - from.left);
      b.pixels[i] = part[std::size_t(y - have.top) * std::size_t(have.right - have.left) + std::size_t(x - have.left)];
      b.valid[i] = 1;
    }
  return b;
}

// A device-independent bitmap handed in by a caller: its header, colour
// table and the rows of scan lines first .. first + count - 1 (counted from
// the bottom for a bottom-up bitmap).
struct Dib {
  Surface s;  // rows top down over the scan lines present
  // The size of the whole image, with height positive for either row order. The rows at hand may
  // be fewer.
  int width = 0, height = 0;
  int topRow = 0;  // the image row (from the top) of the first row present
  // Together with topRow this gives the image rows that can be read: topRow up to, but not
  // including, topRow + rows.
  int rows = 0;
  // Owns the colour table that s.colours points to, so it must not grow once that pointer is set.
  std::vector<std::uint32_t> colours;
  std::array<std::uint32_t, 3> masks{};  // BI_BITFIELDS
  Dib() = default;
  Dib(const Dib &) = delete;  // the surface points into it
  Dib &operator=(const Dib &) = delete;
};

// Copies rows between a bitmap and a DIB: values as they are where both
// mean the same colours (no precision lost to 8-bit channels), else by
// colour.
void CopyPixels(const Surface &from, int fromRow, const Surface &to, int toRow, int rows, int width) {
  // The formats are compared once for the whole copy, since they cannot change from pixel to
  // pixel.
  const bool same = SameColourFormat(from, to);
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < width; ++x) {
      // The loop makes no range check of its own. GetDIBits and SetDIBits first require equal
      // widths and heights, and pass the row count that PlaceDibRows has cut to the image.
      const std::uint32_t v = ReadPixel(from, x, fromRow + r);
      WritePixel(to, x, toRow + r, same ? v : PixelOfRgb(to, RgbOfPixel(from, v)));
    }
}

// The header's compression: BI_RGB, or BI_BITFIELDS with valid masks (16
// and 32 bits), which the DIB's surface then reads and writes by.
bool TakeCompression(const BITMAPINFO *info, Dib *d) {
  const DWORD compression = info->bmiHeader.biCompression;
  if (compression == BI_RGB) return true;
  if (compression != BI_BITFIELDS || !BitFieldsOfInfo(info, &d->masks)) return false;
  // Masks that are standard for the depth leave s.masks unset, so such a DIB can still take the
  // direct 32-bit case in CopyDibOneToOne. The pointer refers to the Dib itself, which is why a
  // Dib cannot be copied.
  if (!StandardBitFields(info->bmiHeader.biBitCount, d->masks.data())) d->s.masks = d->masks.data();
  return true;
}

// At this limit a 32-bit row takes 65536 bytes and a full image 2^30 bytes, so sizes computed as
// int for an accepted header do not overflow.
constexpr int kMaxDibSide = 16384;

// Checks the header and fills in size, depth, masks and colours, but does not look at the pixels;
// PlaceDibRows must follow before s can be read. The device context matters just for
// DIB_PAL_COLORS. After a false result the Dib may be partly filled and is to be dropped.
bool ReadDibHeader(const BITMAPINFO *info, const DeviceContext *dc, UINT usage, Dib *out) {
  if (!info) return false;
  const BITMAPINFOHEADER &h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || !TakeCompression(info, out)) return false;
  const int bpp = h.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  // The lower bound on biHeight also rejects the most negative integer, whose sign could not be
  // turned in the next step.
  if (h.biWidth <= 0 || h.biWidth > kMaxDibSide || h.biHeight == 0 || h.biHeight < -kMaxDibSide ||
      h.biHeight > kMaxDibSide)
    return false;
  out->width = h.biWidth;
  out->height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  out->s.bpp = bpp;
  if (bpp <= 8) {
    const DWORD most = 1u << bpp;
    // Zero means a full table, and a count above what the depth can address is cut. A 4-bit DIB
    // with biClrUsed 0 or 300 reads 16 entries, one with 10 reads 10.
    const DWORD count = h.biClrUsed == 0 || h.biClrUsed > most ? most : h.biClrUsed;
    // The table begins after biSize bytes, not after a fixed structure, so longer header versions
    // work too.
    const std::uint8_t *table = reinterpret_cast<const std::uint8_t *>(info) + h.biSize;
    if (usage == DIB_PAL_COLORS) {
      const std::vector<std::uint32_t> pal = PaletteColoursLocked(dc);
      for (DWORD i = 0; i < count; ++i) {
        WORD index;
        // Entries are copied out bytewise because the caller's table need not be aligned.
        std::memcpy(&index, table + 2 * i, 2);
        // With DIB_PAL_COLORS the table holds 16-bit indexes into the device context's palette. An
        // index past its end becomes black.
        out->colours.push_back(index < pal.size() ? pal[index] : 0);
      }
    } else if (usage == DIB_RGB_COLORS) {
      for (DWORD i = 0; i < count; ++i) {
        RGBQUAD q;
        std::memcpy(&q, table + 4 * i, 4);
        // Colours are kept as 0xRRGGBB: red 255, green 128, blue 0 gives 0xFF8000.
        out->colours.push_back(std::uint32_t(q.rgbRed) << 16 | std::uint32_t(q.rgbGreen) << 8 | q.rgbBlue);
      }
    } else {
      return false;
    }
    // The pointer is taken after the last push_back, because a growing vector moves its storage.
    out->s.colours = out->colours.data();
    out->s.colourCount = int(out->colours.size());
  } else if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) {
    // Deeper formats have no table to read here, but an unknown usage value is still refused.
    return false;
  }
  return true;
}

// Bytes per scan line, rounded up to a multiple of four. Five pixels of 24 bits are 120 bits, so
// (120 + 31) / 32 = 4 words or 16 bytes, of which 15 hold pixels.
int DibStride(int width, int bpp) { return ((width * bpp + 31) / 32) * 4; }

// Points the DIB's surface at the scan lines given.
bool PlaceDibRows(const BITMAPINFO *info, const void *bits, int first, int count, Dib *d) {
  // The pointer bits is the start of scan line first, not of the image. A negative first, which a
  // huge UINT may turn into at the callers, is refused here.
  if (!bits || first < 0 || count <= 0 || first >= d->height) return false;
  // Lines past the end of the image are cut off. The callers report the remaining number, in rows,
  // to the application.
  count = std::min(count, d->height - first);
  const int stride = DibStride(d->width, d->s.bpp);
  // One Surface type serves reading and writing, so the const is dropped here. GetDIBits is the
  // caller that writes through it, into a buffer it was given as writable.
  auto *b = const_cast<std::uint8_t *>(static_cast<const std::uint8_t *>(bits));
  d->s.width = d->width;
  d->s.height = count;
  d->rows = count;
  if (info->bmiHeader.biHeight < 0) {
    d->s.row0 = b;
    d->s.stride = stride;
    d->topRow = first;
  } else {
    // Memory holds the bottom scan line first.
    d->s.row0 = b + std::ptrdiff_t(count - 1) * stride;
    // A negative stride lets row 0 be the topmost line, so the other code can treat both row
    // orders alike.
    d->s.stride = -stride;
    // For height 10, first 2 and count 3 the lines counted from the bottom are 2, 3 and 4, which
    // are image rows 5 to 7, so topRow is 5.
    d->topRow = d->height - first - count;
  }
  return true;
}

// The DIB's pixels in a rectangle of image rows (from the top) as a block
// in the destination's format.
Block BlockOfDib(const Dib &d, const RECT &from, const Surface &dst) {
  Block b;
  b.width = from.right - from.left, b.height = from.bottom - from.top;
  b.pixels.assign(std::size_t(b.width) * std::size_t(b.height), 0);
  b.valid.assign(b.pixels.size(), 0);
  for (int y = from.top; y < from.bottom; ++y) {
    const int row = y - d.topRow;
    // Rows that were not handed over stay invalid in the block, so a partial band draws only its
    // own rows.
    if (row < 0 || row >= d.rows) continue;
    for (int x = from.left; x < from.right; ++x) {
      if (x < 0 || x >= d.width) continue;
      const std::size_t i = std::size_t(y - from.top) * std::size_t(b.width) + std::size_t(x - from.left);
      // Each pixel goes through its RGB colour, as the depth, table or masks of the DIB may differ
      // from the destination's format.
      b.pixels[i] = PixelOfRgb(dst, RgbOfPixel(d.s, ReadPixel(d.s, x, row)));
      b.valid[i] = 1;
    }
  }
  return b;
}

// A DIB copied 1:1 with SRCCOPY onto a 32-bit surface, row by row: the
// video windows draw every grabbed frame this way. Pixels outside the
// bitmap's rows and columns are left alone, as the general path does.
// False (nothing drawn) when the call is not of that kind.
bool CopyDibOneToOne(const Target &t, int x, int y, int w, int h, const Dib &d, const RECT &from,
                     std::uint8_t rop3) {
  // ROP 0xCC is a plain source copy, so neither pattern nor old destination is needed. Mirrored or
  // scaled calls fail these tests and go to StretchBlock.
  if (rop3 != 0xCC || t.s.bpp != 32 || w <= 0 || h <= 0 || from.right - from.left != w ||
      from.bottom - from.top != h)
    return false;
  std::uint32_t lookup[256];
  // Up to 8 bits, each possible value is converted once. A 1-bit DIB fills two entries, and deeper
  // formats leave the table unset and unread.
  if (d.s.bpp <= 8)
    for (std::uint32_t i = 0; i < (1u << d.s.bpp); ++i) lookup[i] = PixelOfRgb(t.s, RgbOfPixel(d.s, i));
  const RECT dst{x, y, x + w, y + h};
  t.clip.ForEachIn(dst, [&](const RECT &c) {
    // The columns of the clip rectangle whose source pixels exist.
    const int left = std::max(c.left, x - from.left), right = std::min(c.right, x - from.left + d.width);
    // This ends the work for one clip rectangle; ForEachIn goes on with the others.
    if (left >= right) return;
    for (int py = c.top; py < c.bottom; ++py) {
      const int row = from.top + (py - y) - d.topRow;
      if (row < 0 || row >= d.rows) continue;
      const std::uint8_t *src = d.s.Row(row);
      // The pointer is shifted by ox so that out can be indexed with device context columns.
      std::uint32_t *out = reinterpret_cast<std::uint32_t *>(t.s.Row(py + t.s.oy)) + t.s.ox;
      // The first source column to read. With x = 10 and from.left = -4, the bound above makes
      // left at least 14, so u0 starts at 0 and never falls below it.
      const int u0 = from.left + (left - x);
      switch (d.s.masks ? 0 : d.s.bpp) {  // bit fields take the general way
        case 32: {
          const auto *in = reinterpret_cast<const std::uint32_t *>(src) + u0;
          // The fourth byte of a 32-bit DIB pixel is not colour, so it is cleared.
          for (int px = left; px < right; ++px) out[px] = *in++ & 0xFFFFFF;
          break;
        }
        case 24: {
          // Pixels take three bytes, in the order blue, green, red; column 5 starts at byte 15.
          const std::uint8_t *in = src + 3 * std::ptrdiff_t(u0);
          for (int px = left; px < right; ++px, in += 3)
            out[px] = std::uint32_t(in[2]) << 16 | std::uint32_t(in[1]) << 8 | in[0];
          break;
        }
        case 8: {
          const std::uint8_t *in = src + u0;
          for (int px = left; px < right; ++px) out[px] = lookup[*in++];
          break;
        }
        // Handles 1, 4 and 16 bits and all DIBs with their own masks, reading pixel by pixel.
        default:
          for (int px = left, u = u0; px < right; ++px, ++u)
            out[px] = d.s.bpp <= 8 ? lookup[ReadPixel(d.s, u, row)] : PixelOfRgb(t.s, RgbOfPixel(d.s, ReadPixel(d.s, u, row)));
      }
    }
  });
  // True means the call was of this kind and is done, even if clipping left nothing to draw. The
  // caller must not draw it again.
  return true;
}

// The source rectangle of a DIB drawing call in image rows: ySrc counts
// from the bottom for a bottom-up bitmap.
RECT DibSourceRect(const Dib &d, const BITMAPINFO *info, int xs, int ys, int ws, int hs) {
  if (info->bmiHeader.biHeight < 0) return RECT{xs, ys, xs + ws, ys + hs};
  // The sizes must already be positive. For a height of 100, ys = 10 and hs = 20 give image rows
  // 70 up to 90.
  return RECT{xs, d.height - ys - hs, xs + ws, d.height - ys};
}

// Records DIB pixels drawn into a metafile as colours.
void MetaRecordDibLocked(DeviceContext &d, const Dib &dib, const BITMAPINFO *info, const RECT &source, const RECT &span,
                         bool flipX, bool flipY, DWORD rop) {
  const RECT from = DibSourceRect(dib, info, source.left, source.top, source.right - source.left, source.bottom - source.top);
  const int sw = from.right - from.left, sh = from.bottom - from.top;
  // At most 16,777,216 pixels are recorded, as each one becomes an argument of the record. Larger
  // or empty sources add nothing to the metafile.
  if (sw <= 0 || sh <= 0 || std::int64_t(sw) * sh > (16 << 20)) return;
  // This surface has no pixels; it just names 32-bit RGB as the format BlockOfDib converts to.
  Surface rgb;
  rgb.bpp = 32;
  const Block b = BlockOfDib(dib, from, rgb);
  // Seven numbers precede the pixels: position, size, source size and ROP. Mirroring is stored as
  // a negative size from the last pixel: a span of 10..30 becomes x = 29, width -20, which Span
  // turns back into 10..30.
  std::vector<std::int32_t> args{flipX ? span.right - 1 : span.left, flipY ? span.bottom - 1 : span.top,
                                 flipX ? -(span.right - span.left) : span.right - span.left,
                                 flipY ? -(span.bottom - span.top) : span.bottom - span.top, sw, sh, std::int32_t(rop)};
  for (std::uint32_t p : b.pixels) args.push_back(std::int32_t(p));
  MetaRecord(*d.meta, MetaOp::Bits, args, &span);
}

}  // namespace
}  // namespace win

using namespace win;

BOOL StretchBlt(HDC dc, int x, int y, int w, int h, HDC source, int sx, int sy, int sw, int sh, DWORD rop) {
  x = Coord(x), y = Coord(y), w = Coord(w), h = Coord(h), sx = Coord(sx), sy = Coord(sy), sw = Coord(sw), sh = Coord(sh);
  // The ROP3 index is bits 16 to 23 of the code: SRCCOPY, 0x00CC0020, gives 0xCC.
  const std::uint8_t rop3 = std::uint8_t(rop >> 16);
  // Without a source the call is a pattern fill, and the source handle is not even looked up. This
  // returns before the lock is taken here.
  if (!Rop3UsesSource(rop3)) return PatBlt(dc, x, y, w, h, rop);
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc), *sd = DcLocked(source);
  if (!d || !sd || w == 0 || h == 0 || sw == 0 || sh == 0) return FALSE;
  if (d->meta) {
    // A mirrored source is recorded as a mirrored destination.
    const RECT from = Span(sx, sy, sw, sh), span = Span(x, y, w, h);
    // Mirroring depends on the signs being different. Two negative widths cancel out and the
    // picture is not flipped.
    const bool fx = (w < 0) != (sw < 0), fy = (h < 0) != (sh < 0);
    const RECT to{fx ? span.right - 1 : span.left, fy ? span.bottom - 1 : span.top,
                  fx ? span.left - 1 : span.right, fy ? span.top - 1 : span.bottom};
    MetaRecordBlockLocked(*d, *sd, to, from, rop);
    return TRUE;
  }
  Target t;
  Surface src;
  RECT exists;
  // A device context without a surface to draw on or read from is not an error: nothing is drawn
  // and the call succeeds.
  if (!PrepareTargetLocked(*d, &t) || !SurfaceOfLocked(*sd, &src, &exists)) return TRUE;
  const RECT from = Span(sx, sy, sw, sh);
  // The block needs four bytes per source pixel, so this limits it to 64 MB. A source of 4096 x
  // 4096 is just allowed.
  if (std::int64_t(from.right - from.left) * (from.bottom - from.top) > (64 << 20) / 4) return FALSE;
  const Block b = BlockOfDc(*sd, src, exists, from, t);
  Ink pattern;
  if (Rop3UsesPattern(rop3) && !BrushInk(t, BrushOfLocked(*d), &pattern)) pattern = Ink{};
  StretchBlock(t, x, y, w, h, b, (w < 0) != (sw < 0), (h < 0) != (sh < 0), rop3, pattern);
  return TRUE;
}

BOOL MaskBlt(HDC dc, int x, int y, int w, int h, HDC source, int sx, int sy, HBITMAP mask, int mx, int my,
             DWORD rop) {
  x = Coord(x), y = Coord(y), w = Coord(w), h = Coord(h), sx = Coord(sx), sy = Coord(sy), mx = Coord(mx), my = Coord(my);
  // The highest byte holds the background ROP, which has no meaning without a mask, so it is
  // removed before BitBlt sees the code.
  if (!mask) return BitBlt(dc, x, y, w, h, source, sx, sy, rop & 0x00FFFFFF);
  // A code of 0xAACC0020 gives 0xCC where the mask is set and 0xAA where it is clear.
  const std::uint8_t fore = std::uint8_t(rop >> 16), back = std::uint8_t(rop >> 24);
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc), *sd = DcLocked(source);
  Bitmap *m = BitmapLocked(mask);
  const bool needSource = Rop3UsesSource(fore) || Rop3UsesSource(back);
  // The source may be missing if neither ROP reads it. Unlike StretchBlt, negative sizes are
  // refused here.
  if (!d || (needSource && !sd) || !m || m->bpp != 1 || w <= 0 || h <= 0) return FALSE;
  // The mask must cover the whole rectangle.
  if (mx < 0 || my < 0 || mx + w > m->width || my + h > m->height) return FALSE;
  if (d->meta) {
    if (w > 4096 || h > 4096) return FALSE;
    std::vector<std::int32_t> args{x, y, w, h, std::int32_t(rop)};
    // The record is five numbers, then w * h source colours, then the mask words. Colours start as
    // zero and stay so where the source has no pixels.
    args.resize(5 + std::size_t(w) * std::size_t(h), 0);
    Surface src;
    RECT exists;
    if (needSource && SurfaceOfLocked(*sd, &src, &exists)) {
      Surface rgb;
      rgb.bpp = 32;
      const RECT have = RectIntersection(RECT{sx, sy, sx + w, sy + h}, exists);
      std::vector<std::uint32_t> block;
      if (!RectEmpty(have)) {
        ConvertBlock(src, *sd, have.left, have.top, have.right - have.left, have.bottom - have.top, rgb, *d, block);
        for (int yy = have.top; yy < have.bottom; ++yy)
          for (int xx = have.left; xx < have.right; ++xx)
            args[5 + std::size_t(yy - sy) * std::size_t(w) + std::size_t(xx - sx)] = std::int32_t(
                block[std::size_t(yy - have.top) * std::size_t(have.right - have.left) + std::size_t(xx - have.left)]);
      }
    }
    const Surface ms = SurfaceOfBitmap(*m);
    // Each mask row starts a new 32-bit word: a width of 40 takes two words.
    const int perRow = (w + 31) / 32;
    for (int yy = 0; yy < h; ++yy)
      for (int k = 0; k < perRow; ++k) {
        // The leftmost pixel goes to the highest bit. At width 40 the second word uses its top 8
        // bits and the rest stay zero.
        std::uint32_t word = 0;
        for (int b = 0; b < 32 && k * 32 + b < w; ++b)
          if (ReadPixel(ms, mx + k * 32 + b, my + yy)) word |= 0x80000000u >> b;
        args.push_back(std::int32_t(word));
      }
    const RECT e{x, y, x + w, y + h};
    MetaRecord(*d->meta, MetaOp::MaskBits, args, &e);
    return TRUE;
  }
  Target t;
  if (!PrepareTargetLocked(*d, &t)) return TRUE;
  RECT to{x, y, x + w, y + h};
  std::vector<std::uint32_t> block;
  if (needSource) {
    Surface src;
    RECT exists;
    if (!SurfaceOfLocked(*sd, &src, &exists)) return TRUE;
    const RECT from = RectIntersection(RECT{sx, sy, sx + w, sy + h}, exists);
    if (RectEmpty(from)) return TRUE;
    // The destination shrinks to the pixels that have a source. With x = 100, sx = -5, w = 20 and
    // a source 50 wide, from is 0..15 and to becomes 105..120.
    to = RECT{x + from.left - sx, y + from.top - sy, x + from.right - sx, y + from.bottom - sy};
    ConvertBlock(src, *sd, from.left, from.top, from.right - from.left, from.bottom - from.top, t.s, *d, block);
  }
  Ink pattern;
  if ((Rop3UsesPattern(fore) || Rop3UsesPattern(back)) && !BrushInk(t, BrushOfLocked(*d), &pattern)) pattern = Ink{};
  const Surface ms = SurfaceOfBitmap(*m);
  const int bw = to.right - to.left;
  const std::uint32_t pmask = PixelMaskOf(t.s);
  t.clip.ForEachIn(to, [&](const RECT &c) {
    for (int py = c.top; py < c.bottom; ++py) {
      const int sy2 = py + t.s.oy;
      // The mask is addressed from the original x and y, not from the shrunken rectangle. The
      // range check on mx, my, w and h keeps this row and the columns below within the mask
      // bitmap.
      const std::uint8_t *mrow = ms.Row(my + py - y);
      // Subtracting to.left lets srow be indexed by device context column. It is null when neither
      // ROP needs a source.
      const std::uint32_t *srow = block.empty() ? nullptr : block.data() + std::size_t(py - to.top) * bw - to.left;
      // ROP 0xAA leaves the destination as it is, so clear mask bits need no write and set ones a
      // plain copy.
      if (t.s.bpp == 32 && fore == 0xCC && back == 0xAA && srow) {
        // The common case: the source where the mask is set.
        std::uint32_t *row = reinterpret_cast<std::uint32_t *>(t.s.Row(sy2)) + t.s.ox;
        for (int px = c.left; px < c.right; ++px) {
          const int mxp = mx + px - x;
          if (mrow[mxp >> 3] & (0x80 >> (mxp & 7))) row[px] = srow[px];
        }
        continue;
      }
      for (int px = c.left; px < c.right; ++px) {
        const int mxp = mx + px - x;
        // Mask column 10 is in byte 1 under the bit 0x80 >> 2, as the highest bit is the leftmost
        // pixel.
        const std::uint8_t op = (mrow[mxp >> 3] & (0x80 >> (mxp & 7))) ? fore : back;
        const int sx2 = px + t.s.ox;
        WritePixel(t.s, sx2, sy2,
                   MixRop3(op, pattern.At(px, py), srow ? srow[px] : 0, ReadPixel(t.s, sx2, sy2)) & pmask);
      }
    }
  });
  return TRUE;
}

int StretchDIBits(HDC dc, int x, int y, int w, int h, int xs, int ys, int ws, int hs, const void *bits,
                  const BITMAPINFO *info, UINT usage, DWORD rop) {
  x = Coord(x), y = Coord(y), w = Coord(w), h = Coord(h), xs = Coord(xs), ys = Coord(ys), ws = Coord(ws), hs = Coord(hs);
  const std::uint8_t rop3 = std::uint8_t(rop >> 16);
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  Dib dib;
  // The caller must supply all scan lines of the image, even if the source rectangle covers a few
  // of them.
  if (!d || !ReadDibHeader(info, d, usage, &dib) || !PlaceDibRows(info, bits, 0, dib.height, &dib)) return 0;
  if (w == 0 || h == 0 || ws == 0 || hs == 0) return 0;
  if (d->meta) {
    MetaRecordDibLocked(*d, dib, info, Span(xs, ys, ws, hs), Span(x, y, w, h), (w < 0) != (ws < 0), (h < 0) != (hs < 0), rop);
    return dib.height;
  }
  Target t;
  if (!PrepareTargetLocked(*d, &t)) return dib.height;
  const RECT span = Span(xs, ys, ws, hs);
  // The rectangle is normalised by Span before the row order is applied, because DibSourceRect
  // expects positive sizes.
  const RECT from = DibSourceRect(dib, info, span.left, span.top, span.right - span.left, span.bottom - span.top);
  if (std::int64_t(from.right - from.left) * (from.bottom - from.top) > (64 << 20) / 4) return 0;
  // Even two negative sizes that cancel each other go the general way, since the fast copy expects
  // positive ones.
  if (w > 0 && h > 0 && ws > 0 && hs > 0 && CopyDibOneToOne(t, x, y, w, h, dib, from, rop3)) return dib.height;
  const Block b = BlockOfDib(dib, from, t.s);
  Ink pattern;
  if (Rop3UsesPattern(rop3) && !BrushInk(t, BrushOfLocked(*d), &pattern)) pattern = Ink{};
  StretchBlock(t, x, y, w, h, b, (w < 0) != (ws < 0), (h < 0) != (hs < 0), rop3, pattern);
  // The result is the number of scan lines in the image, not of those drawn.
  return dib.height;
}

int SetDIBitsToDevice(HDC dc, int x, int y, DWORD w, DWORD h, int xs, int ys, UINT first, UINT count,
                      const void *bits, const BITMAPINFO *info, UINT usage) {
  x = Coord(x), y = Coord(y), xs = Coord(xs), ys = Coord(ys);
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  Dib dib;
  // The sizes are checked while unsigned, so a negative value passed as DWORD is refused as too
  // large. The line count is limited before its cast to int for the same reason.
  if (!d || w > DWORD(kMaxDibSide) || h > DWORD(kMaxDibSide) || !ReadDibHeader(info, d, usage, &dib) ||
      !PlaceDibRows(info, bits, int(first), int(std::min<UINT>(count, kMaxDibSide)), &dib))
    return 0;
  if (d->meta) {
    if (w && h) MetaRecordDibLocked(*d, dib, info, RECT{xs, ys, xs + int(w), ys + int(h)}, RECT{x, y, x + int(w), y + int(h)}, false, false, SRCCOPY);
    return dib.rows;
  }
  Target t;
  if (!PrepareTargetLocked(*d, &t) || w == 0 || h == 0) return dib.rows;
  // ySrc refers to the whole image, not to the band handed over. Rows of the rectangle outside the
  // band are then skipped while drawing, so an image can be sent in several bands with the same
  // coordinates.
  const RECT from = DibSourceRect(dib, info, xs, ys, int(w), int(h));
  if (CopyDibOneToOne(t, x, y, int(w), int(h), dib, from, 0xCC)) return dib.rows;
  const Block b = BlockOfDib(dib, from, t.s);
  StretchBlock(t, x, y, int(w), int(h), b, false, false, 0xCC, Ink{});
  return dib.rows;
}

int GetDIBits(HDC dc, HBITMAP bitmap, UINT first, UINT count, void *bits, BITMAPINFO *info, UINT usage) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  Bitmap *bm = BitmapLocked(bitmap);
  if (!d || !bm || !info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS) return 0;
  BITMAPINFOHEADER &h = info->bmiHeader;
  // A zero bit count without a buffer is a question about the format: the header is filled in and
  // no pixels are copied.
  if (!bits && h.biBitCount == 0) {
    // The bitmap's own format.
    h.biWidth = bm->width, h.biHeight = bm->height, h.biPlanes = 1, h.biBitCount = WORD(bm->bpp);
    h.biCompression = bm->bitFields ? BI_BITFIELDS : BI_RGB;  // the header only, no masks or table
    h.biSizeImage = DWORD(DibStride(bm->width, bm->bpp) * bm->height);
    h.biClrUsed = 0;
    return 1;
  }
  const int bpp = h.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return 0;
  Dib dib;
  // The size must match the bitmap exactly. The sign of biHeight is the caller's choice and sets
  // the row order of the result.
  if (!TakeCompression(info, &dib) || h.biWidth != bm->width ||
      (h.biHeight != bm->height && h.biHeight != -bm->height))
    return 0;
  // The colour table: the bitmap's own at its depth, else the standard one.
  std::vector<std::uint32_t> table = bpp == bm->bpp ? bm->colours : StandardColours(bpp);
  h.biSizeImage = DWORD(DibStride(bm->width, bpp) * bm->height);
  h.biClrUsed = bpp <= 8 ? DWORD(table.size()) : 0;
  if (bpp <= 8) {
    // The table is written behind the header, so the caller needs room for four bytes per entry:
    // 1024 bytes for 256 colours.
    auto *out = reinterpret_cast<std::uint8_t *>(info) + h.biSize;
    for (std::size_t i = 0; i < table.size(); ++i) {
      const RGBQUAD q{BYTE(table[i]), BYTE(table[i] >> 8), BYTE(table[i] >> 16), 0};
      std::memcpy(out + 4 * i, &q, 4);
    }
  }
  // Without a buffer the call ends here, after the header and colour table have been filled in.
  if (!bits) return bm->height;
  dib.width = bm->width, dib.height = bm->height;
  dib.colours = table;
  dib.s.bpp = bpp;
  // The surface must point into dib.colours, which is set just before and not changed afterwards.
  dib.s.colours = dib.colours.data();
  dib.s.colourCount = int(dib.colours.size());
  if (!PlaceDibRows(info, bits, int(first), int(std::min<UINT>(count, kMaxDibSide)), &dib)) return 0;
  const Surface src = SurfaceOfBitmap(*bm);
  // The DIB's surface starts at its first row present, while the bitmap is read from the matching
  // image row, topRow.
  CopyPixels(src, dib.topRow, dib.s, 0, dib.rows, bm->width);
  return dib.rows;
}

int SetDIBits(HDC dc, HBITMAP bitmap, UINT first, UINT count, const void *bits, const BITMAPINFO *info,
              UINT usage) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  Bitmap *bm = BitmapLocked(bitmap);
  Dib dib;
  // The image must have the bitmap's exact size; nothing is scaled. A band of lines is accepted
  // and replaces just those rows.
  if (!bm || !ReadDibHeader(info, d, usage, &dib) || dib.width != bm->width || dib.height != bm->height ||
      !PlaceDibRows(info, bits, int(first), int(std::min<UINT>(count, kMaxDibSide)), &dib))
    return 0;
  const Surface dst = SurfaceOfBitmap(*bm);
  // The reverse of the copy in GetDIBits: row 0 of the band goes to row topRow of the bitmap.
  CopyPixels(dib.s, 0, dst, dib.topRow, dib.rows, bm->width);
  return dib.rows;
}

HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER *header, DWORD init, const void *bits, const BITMAPINFO *info,
                       UINT usage) {
  if (!header || header->biWidth <= 0 || header->biHeight == 0) return 0;
  const int height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
  const HBITMAP b = CreateCompatibleBitmap(dc, header->biWidth, height);
  // Without CBM_INIT the bitmap is returned as created, and bits and info are not looked at.
  if (!b || !(init & CBM_INIT)) return b;
  // The new bitmap has the size from header, and SetDIBits compares it with info, so the two
  // headers must agree or the call fails.
  if (SetDIBits(dc, b, 0, UINT(height), bits, info, usage) == 0) {
    // The handle has not reached the caller yet, so it must be deleted here or it would be lost.
    DeleteObject(b);
    return 0;
  }
  return b;
}

}  // namespace kxplat

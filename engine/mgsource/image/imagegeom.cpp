// Image geometry and masks: an image's rectangle, hit tests against its
// visible pixels, the bounds and region of a family's mask, the mask's
// outline, fill and halo, drawing 32 x 32 mask bits in the pen's colours,
// icon extents and the small pixel helpers (grey levels, ordered dither,
// colour entries).
#include <algorithm>
#include <cstring>

#include "drawport.h"
#include "imageint.h"
#include "memowner.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgrect.h"
#include "wevent.h"

using kx::draw::ImageFrameRec;

namespace kx::image {
namespace {

using Rows = uInt32[kIconSide];

// The scratch family of IDrawMaskBits: a 1-bit member and a mask.
ImageID gScratch = 0, gScratchOne = 0, gScratchMask = 0;

// The mask rows of a family (false when it is no family or has no mask).
bool MaskRows(ImageID image, Rows rows) {
  // Goes from the family entry to the mask image in word[3], and from there to the bits in that
  // image's word[0].
  ImageEntry *e = Peek(image);
  if (!e || e->kind != kIconGroupImage || !e->word[3]) return false;
  ImageEntry *m = Peek(e->word[3]);
  if (!m || !m->word[0]) return false;
  const uInt8 *p = reinterpret_cast<const uInt8 *>(*As<UHandle>(m->word[0]));
  // Built byte by byte so that the leftmost pixel is the top bit on any host: the bytes 80 00 00
  // 01 give 0x80000001, with only the first and last columns set.
  for (int32 y = 0; y < kIconSide; ++y)
    rows[y] = uInt32(p[4 * y]) << 24 | uInt32(p[4 * y + 1]) << 16 | uInt32(p[4 * y + 2]) << 8 | p[4 * y + 3];
  return true;
}

// A full mask is just a square, which lets the callers draw plain rectangles instead of mask bits.
bool Solid(const Rows rows) {
  for (int32 y = 0; y < kIconSide; ++y)
    if (rows[y] != 0xFFFFFFFFu) return false;
  return true;
}

// The reverse of the packing in MaskRows; out needs room for 128 bytes.
void ToBytes(const Rows rows, uInt8 *out) {
  for (int32 y = 0; y < kIconSide; ++y) {
    out[4 * y] = static_cast<uInt8>(rows[y] >> 24);
    out[4 * y + 1] = static_cast<uInt8>(rows[y] >> 16);
    out[4 * y + 2] = static_cast<uInt8>(rows[y] >> 8);
    out[4 * y + 3] = static_cast<uInt8>(rows[y]);
  }
}

// The bit of one column: Column(0) is 0x80000000 and Column(31) is 1. Other columns give 0, as a
// shift by 32 or more is undefined.
uInt32 Column(int32 x) { return x < 0 || x > 31 ? 0 : 0x80000000u >> x; }

// Clears what lies outside the clip, moved into mask coordinates (the
// clip's edges kept).
void ClipRows(Rows rows, const Rect &r, const Rect &clip) {
  if (DEqualRect(&r, &clip)) return;
  const int32 top = clip.top - r.top, bottom = clip.bottom - r.top, left = clip.left - r.left,
              right = clip.right - r.left;
  // One word serves for all rows, since the clip cuts the same columns in each. A clip that starts
  // 8 pixels in from the left gives 0x00FFFFFF.
  uInt32 keep = 0;
  for (int32 x = std::max(left, 0); x < std::min(right, kIconSide); ++x) keep |= Column(x);
  for (int32 y = 0; y < kIconSide; ++y) rows[y] = (y < top || y >= bottom) ? 0 : rows[y] & keep;
}

// Grows (n < 0) or shrinks (n > 0) the shape by |n| pixels.
void Inset(Rows rows, int32 n) {
  if (n == 0) return;
  const bool shrink = n > 0;
  const int32 k = shrink ? n : -n;
  // Results are gathered apart from the input, because later rows still need the unchanged rows
  // above them.
  Rows vert, horiz;
  for (int32 y = 0; y < kIconSide; ++y) {
    // Rows beyond the square count as empty, so shrinking also eats in from its top and bottom
    // edges.
    const uInt32 up = y - k >= 0 ? rows[y - k] : 0, down = y + k < kIconSide ? rows[y + k] : 0;
    vert[y] = shrink ? (up & down) : (up | down);
    // Shifts bring in empty columns at the sides in the same way; a shift by 32 or more is
    // undefined and is replaced by an empty row.
    const uInt32 l = k >= 32 ? 0 : rows[y] << k, r = k >= 32 ? 0 : rows[y] >> k;
    horiz[y] = shrink ? (l & r) : (l | r);
  }
  for (int32 y = 0; y < kIconSide; ++y) rows[y] = shrink ? (vert[y] & horiz[y]) : (vert[y] | horiz[y] | rows[y]);
}

bool MakeScratch() {
  // The ids outlive a call, so the family is built once. Peek guards against an id whose entry has
  // gone.
  if (gScratch && Peek(gScratch)) return true;
  // 32 rows of 4 bytes each. Until release is called the owners free these on every early return.
  AZHandleOwner a(AZNewHClr(128)), b(AZNewHClr(128));
  if (!a || !b) return false;
  // Each bit map is its image's once the image is made.
  if (INewIconImage(kIconImage, a.get(), &gScratchOne) != mgNoErr) return false;
  a.release();
  if (INewIconImage(kIconMaskImage, b.get(), &gScratchMask) != mgNoErr) {
    IRelease(gScratchOne);
    gScratchOne = 0;
    return false;
  }
  b.release();
  // The family comes last; if it cannot be made, both images are released and their ids cleared,
  // so the next call starts afresh.
  if (INewIconFamily(&gScratch) != mgNoErr) {
    IRelease(gScratchOne);
    IRelease(gScratchMask);
    gScratchOne = gScratchMask = 0;
    return false;
  }
  ImageEntry *f = Peek(gScratch);
  // Slot 0 holds the one-bit member and slot 3 the mask, the same slot that MaskRows reads.
  f->word[0] = gScratchOne;
  f->word[3] = gScratchMask;
  return true;
}

// Draws nested one-pixel frames: a width of 3 gives frames 1, 2 and 3 pixels outside the
// rectangle, whose inside is left alone.
void RectHalo(const Rect &r, int32 width) {
  Rect f = r;
  for (int32 i = 0; i < width; ++i) {
    DInsetRect(&f, -1, -1);
    DFrameRect(&f);
  }
}

// An icon's mask pixels (kind 4), fetched with IGetIconBits into h. The
// handle is emptied first, so that only pixels IGetIconBits wrote can pass
// the size check.
bool FetchMask(ImageID image, UHandle h) {
  if (DSSetHandleSize(h, 0) != mgNoErr) return false;
  // Passed by address and tested afterwards: if IGetIconBits changes it, the bits are not the mask
  // asked for.
  int32 kind = kIconMaskImage;
  IGetIconBits(image, &kind, h);
  // 136 is 8 bytes in front, which MaskBits skips, and 128 bytes of mask.
  return kind == kIconMaskImage && DSGetHandleSize(h) >= 136;
}

// Column 10 of row 2 is byte 4 * 2 + 1 = 9, bit 0x20.
bool PixelSet(const uInt8 *p, int32 x, int32 y) { return (p[4 * y + x / 8] & (0x80 >> (x % 8))) != 0; }

}  // namespace

void CloseMaskScratch() {
  // The scratch family's entries are released with the table.
  gScratch = gScratchOne = gScratchMask = 0;
}

}  // namespace kx::image

using namespace kx::image;

extern "C" {

// Several kinds can leave *out untouched, for instance a picture with no frame handle, so callers
// clear their rectangle first. The result is 1 except for a procedure image, which gives 0.
int32 IGetRect(ImageID image, Rect *out) {
  ImageEntry *e = Entry(image, "IGetRect");
  if (!e || !out) return 1;
  switch (e->kind) {
    case kIconImage:
    case kIcon4Image:
    case kIcon8Image:
    case kIconMaskImage:
    case kIconGroupImage: *out = Rect{0, 0, kIconSide, kIconSide}; break;
    case kPixmapImageKind: *out = PixmapOf(e)->frame; break;
    case kSubImage: {
      // A sub-image packs its place into two words: left in the low half of word[0], then top,
      // width and height in word[1]. 0x00401020 means top 64, width 16, height 32.
      const int16 left = static_cast<int16>(e->word[0] & 0xFFFF), top = static_cast<int16>(uInt32(e->word[1]) >> 16);
      const int32 w = (e->word[1] >> 8) & 0xFF, h = e->word[1] & 0xFF;
      *out = Rect{top, left, static_cast<int16>(top + h), static_cast<int16>(left + w)};
      break;
    }
    case kPICTImageKind:
    case kKXPictImageKind:
    case kEMFImageKind:
      if (e->word[1]) *out = reinterpret_cast<ImageFrameRec *>(*As<UHandle>(e->word[1]))->frame;
      break;
    case kPiccImage: {
      // The request points straight at the caller's rectangle, so the image's procedure fills it
      // in.
      ProcImageRequest rq{};
      rq.rect = out;
      IProcMessage(image, 4, &rq);
      return 0;
    }
    case kWindowImageKind:
      if (e->word[0]) WGetGlobalRect(As<Wind>(e->word[0]), out);
      break;
    case kPSImageKind: {
      PSPageRec *p = reinterpret_cast<PSPageRec *>(*As<UHandle>(e->word[0]));
      // The print record's page rectangle is its first Rect.
      if (p->printRecord && AZGetHandleSize(p->printRecord) >= static_cast<int32>(sizeof(Rect)))
        std::memcpy(out, *p->printRecord, sizeof(Rect));
      break;
    }
    default: break;
  }
  return 1;
}

// A family with a mask is tested pixel by pixel, a procedure image is asked, and everything else,
// a family without a mask included, is tested against its rectangle.
Bool32 IPtInImage(Point pt, ImageID image, const Rect *r) {
  ImageEntry *e = Entry(image, "IPtInImage");
  if (!e) return 0;
  Rows rows;
  if (e->kind == kIconGroupImage && MaskRows(image, rows)) {
    int32 dx = pt.h, dy = pt.v;
    if (r) {
      dx -= r->left;
      dy -= r->top;
      const int32 w = r->right - r->left, h = r->bottom - r->top;
      // Brings the point back to the 32-pixel grid of the mask: in a rectangle 64 wide, an offset
      // of 20 falls on column 10. Zero sides are left out of the division.
      if (w != 32 && w != 0) dx = dx * 32 / w;
      if (h != 32 && h != 0) dy = dy * 32 / h;
    }
    // Must come before the lookup, since dy indexes the rows.
    if (dx < 0 || dx > 31 || dy < 0 || dy > 31) return 0;
    return (rows[dy] & Column(dx)) != 0;
  }
  if (e->kind == kPiccImage) {
    if (!r) return 0;
    ProcImageRequest rq{};
    // A copy, because the request takes a rectangle that can be written to and the caller's is
    // const.
    Rect rr = *r;
    rq.rect = &rr;
    rq.point = pt;
    IProcMessage(image, 2, &rq);
    return rq.result != 0;
  }
  Rect box{};
  if (r)
    box = *r;
  else
    IGetRect(image, &box);
  return DPtInRect(pt, &box);
}

Bool32 ISectImage(ImageID image, const Rect *r, const Rect *test) {
  ImageEntry *e = Entry(image, "ISectImage");
  if (!e || !test) return 0;
  // For a family the test uses the bounding box of the mask, not its single pixels as IPtInImage
  // does.
  if (e->kind == kIconGroupImage) {
    Rect out;
    return ISectMaskBounds(image, r, test, &out);
  }
  if (e->kind == kPiccImage) {
    if (!r) return 0;
    ProcImageRequest rq{};
    Rect rr = *r, tt = *test;
    rq.rect = &rr;
    rq.otherRect = &tt;
    IProcMessage(image, 3, &rq);
    return rq.result;
  }
  Rect box{}, out;
  if (r)
    box = *r;
  else
    IGetRect(image, &box);
  return DSectRect(test, &box, &out);
}

MgErr IGetMaskBounds(ImageID image, const Rect *dest, Rect *out) {
  ImageEntry *e = Entry(image, "IGetMaskBounds");
  if (!e || e->kind != kIconGroupImage) return 42;
  // Without a place for the result the call just tells whether the image is a family.
  if (!out) return mgNoErr;
  // A family without a mask keeps the whole square.
  Rect b{0, 0, kIconSide, kIconSide};
  Rows rows;
  if (MaskRows(image, rows)) {
    // The edges are half-open, as in a Rect: bottom and right lie one past the last set row and
    // column.
    int32 top = 0, bottom = kIconSide, left = 0, right = kIconSide;
    while (top < bottom && !rows[top]) ++top;
    while (top < bottom && !rows[bottom - 1]) --bottom;
    // An empty mask gives an empty rectangle at 32, 32, which still goes through the scaling
    // below.
    if (top == bottom) {
      top = bottom = left = right = kIconSide;
    } else {
      // The rows joined into one word show which columns are used anywhere, so the sides are
      // trimmed in one pass.
      uInt32 any = 0;
      for (int32 y = top; y < bottom; ++y) any |= rows[y];
      while (left < right && !(any & Column(left))) ++left;
      while (left < right && !(any & Column(right - 1))) --right;
    }
    b = Rect{static_cast<int16>(top), static_cast<int16>(left), static_cast<int16>(bottom), static_cast<int16>(right)};
  }
  if (dest) {
    // From mask pixels to the destination: at a height of 64, a top of 4 becomes 8. The move to
    // the destination's corner comes after the scaling, as only distances may be scaled.
    const int32 h = dest->bottom - dest->top, w = dest->right - dest->left;
    if (h != 32 && h != 0) {
      b.top = static_cast<int16>(b.top * h / 32);
      b.bottom = static_cast<int16>(b.bottom * h / 32);
    }
    if (w != 32 && w != 0) {
      b.left = static_cast<int16>(b.left * w / 32);
      b.right = static_cast<int16>(b.right * w / 32);
    }
    DOffsetRect(&b, dest->left, dest->top);
  }
  *out = b;
  return mgNoErr;
}

Bool32 ISectMaskBounds(ImageID image, const Rect *dest, const Rect *clip, Rect *out) {
  Rect b{};
  // No family or no clip gives an empty rectangle and 0, so out is set in every case where it is
  // given.
  if (IGetMaskBounds(image, dest, &b) != mgNoErr || !clip) {
    if (out) *out = Rect{};
    return 0;
  }
  Rect o;
  const Bool32 r = DSectRect(&b, clip, &o);
  if (out) *out = o;
  return r;
}

MgErr IGetMaskRgn(ImageID image, DRgnHandle rgn) {
  ImageEntry *e = Entry(image, "IGetMaskRgn");
  if (!e || e->kind != kIconGroupImage) return 42;
  if (!rgn) return mgArgErr;
  // Emptied before the mask is looked for, so a family without one yields an empty region and no
  // error.
  DSetEmptyRgn(rgn);
  Rows rows;
  if (!MaskRows(image, rows)) return mgNoErr;
  int32 first = 0, last = kIconSide - 1;
  while (first <= last && !rows[first]) ++first;
  while (last >= first && !rows[last]) --last;
  // Equal neighbouring rows are taken as one band, which keeps the number of region operations
  // low. Each band adds a single rectangle.
  for (int32 y = first; y <= last;) {
    int32 end = y;
    while (end + 1 <= last && rows[end + 1] == rows[y]) ++end;
    if (rows[y]) {
      // The rectangle spans the first to the last set pixel and covers gaps between them:
      // 0x0FF00FF0 gives columns 4 to 27, so left 4 and right 28. Both searches end because the
      // row is not zero.
      int32 l = 0, r = 31;
      while (!(rows[y] & Column(l))) ++l;
      while (!(rows[y] & Column(r))) --r;
      const Rect band{static_cast<int16>(y), static_cast<int16>(l), static_cast<int16>(end + 1),
                      static_cast<int16>(r + 1)};
      DRgnHandle piece = DRectRgn(&band);
      if (piece) {
        DCombineRgn(rgn, rgn, piece, 3);
        DDestroyRgn(piece);
      }
    }
    y = end + 1;
  }
  return mgNoErr;
}

void IFrameMask(ImageID image, const Rect *r, const Rect *clip, int32 inset) {
  if (!Entry(image, "IFrameMask") || !r || !clip) return;
  Rows rows;
  if (!MaskRows(image, rows)) return;
  // A full mask needs no bits: the clip rectangle itself is framed, inset by the same amount.
  if (Solid(rows)) {
    Rect c = *clip;
    if (inset) DInsetRect(&c, inset, inset);
    DFrameRect(&c);
    return;
  }
  // Clipped before the outline is taken, so the line also follows the edge of the clip instead of
  // breaking off there.
  ClipRows(rows, *r, *clip);
  Inset(rows, inset);
  // The outline: the shape less what survives a one-pixel shrink.
  Rows outline;
  for (int32 y = 0; y < kIconSide; ++y) {
    uInt32 interior = 0;
    // A pixel is inside when it and its four direct neighbours are set. The shifts bring in zeros,
    // and the first and last rows are skipped, so pixels on the square's border always belong to
    // the outline. Of a 3 x 3 block only the centre is removed.
    if (y > 0 && y < kIconSide - 1) interior = rows[y - 1] & rows[y + 1] & (rows[y] << 1) & (rows[y] >> 1) & rows[y];
    outline[y] = rows[y] & ~interior;
  }
  uInt8 bytes[128];
  ToBytes(outline, bytes);
  IDrawMaskBits(bytes, r);
}

void IPaintMask(ImageID image, const Rect *r, const Rect *clip) {
  if (!Entry(image, "IPaintMask") || !r || !clip) return;
  Rows rows;
  if (!MaskRows(image, rows)) return;
  // As in IFrameMask, a full mask is handled as the clip rectangle alone.
  if (Solid(rows)) {
    DPaintRect(clip);
    return;
  }
  ClipRows(rows, *r, *clip);
  uInt8 bytes[128];
  ToBytes(rows, bytes);
  IDrawMaskBits(bytes, r);
}

void IDrawMaskHalo(ImageID image, const Rect *r, int32 width) {
  if (!r || width < 1) return;
  // 16 is the margin that the 64 x 64 canvas below leaves on each side of the mask.
  width = std::min(width, 16);
  ImageEntry *e = Entry(image, "IDrawMaskHalo");
  if (!e) return;
  Rows rows;
  const bool masked = MaskRows(image, rows);
  // Without a mask, at another size than 32 x 32 or with a full mask, the halo is drawn as frames
  // around the rectangle.
  if (!masked || r->right - r->left != 32 || r->bottom - r->top != 32 || Solid(rows)) {
    RectHalo(*r, width);
    return;
  }
  // Near an edge the halo needs room outside the 32 x 32 square.
  bool nearEdge = false;
  // The columns closer than width to either side: a width of 2 gives 0xC0000003.
  const uInt32 edges = width >= 16 ? 0xFFFFFFFFu : ~((0xFFFFFFFFu << width) & (0xFFFFFFFFu >> width));
  for (int32 y = 0; y < kIconSide && !nearEdge; ++y)
    nearEdge = (y < width || y >= kIconSide - width) ? rows[y] != 0 : (rows[y] & edges) != 0;
  if (!nearEdge) {
    Rows grown;
    std::copy(rows, rows + kIconSide, grown);
    // Each pass adds the four direct neighbours, so the halo grows as a diamond: after two passes
    // a single pixel has become 13.
    for (int32 i = 0; i < width; ++i) {
      Rows next;
      for (int32 y = 0; y < kIconSide; ++y)
        next[y] = grown[y] | (grown[y] << 1) | (grown[y] >> 1) | (y > 0 ? grown[y - 1] : 0) |
                  (y < kIconSide - 1 ? grown[y + 1] : 0);
      std::copy(next, next + kIconSide, grown);
    }
    // Takes the mask itself out, leaving only the ring around it.
    for (int32 y = 0; y < kIconSide; ++y) grown[y] &= ~rows[y];
    uInt8 bytes[128];
    ToBytes(grown, bytes);
    IDrawMaskBits(bytes, r);
    return;
  }
  // A 64 x 64 canvas, the mask in its middle, two words a row.
  uInt64 canvas[64] = {};
  // Moves the mask 16 rows down and 16 columns in, so there are 16 free pixels on every side for
  // the halo to grow into.
  for (int32 y = 0; y < kIconSide; ++y) canvas[y + 16] = uInt64(rows[y]) << 16;
  uInt64 shape[64];
  std::copy(canvas, canvas + 64, shape);
  for (int32 i = 0; i < width; ++i) {
    uInt64 next[64];
    for (int32 y = 0; y < 64; ++y)
      next[y] = shape[y] | (shape[y] << 1) | (shape[y] >> 1) | (y > 0 ? shape[y - 1] : 0) | (y < 63 ? shape[y + 1] : 0);
    std::copy(next, next + 64, shape);
  }
  for (int32 y = 0; y < 64; ++y) shape[y] &= ~canvas[y];
  const int32 w = 32, h = 32;
  // The canvas starts 16 pixels above and to the left of the rectangle, so its quarters go to
  // offsets of -16 and +16.
  const int32 dx[4] = {-w / 2, w - w / 2, -w / 2, w - w / 2}, dy[4] = {-h / 2, -h / 2, h - h / 2, h - h / 2};
  for (int32 q = 0; q < 4; ++q) {
    Rows quarter;
    // The left quarters are the upper 32 bits of a row, the right ones the lower. Quarter 3 takes
    // rows 32 to 63 with no shift and lands at +16, +16.
    const int32 rowOff = q < 2 ? 0 : 32, shift = (q % 2) ? 0 : 32;
    for (int32 y = 0; y < kIconSide; ++y) quarter[y] = static_cast<uInt32>(shape[rowOff + y] >> shift);
    uInt8 bytes[128];
    ToBytes(quarter, bytes);
    Rect at = *r;
    DOffsetRect(&at, dx[q], dy[q]);
    IDrawMaskBits(bytes, &at);
  }
}

void IDrawMaskBits(const uInt8 *bits, const Rect *r) {
  if (!bits || !r) return;
  // While a picture is being recorded nothing is drawn. The rectangle goes into two words, top and
  // bottom in the low halves, left and right in the high ones: top 2 and left 5 give 0x00050002.
  if (gPort.recording) {
    kx::draw::Record(kx::draw::kPictMaskBits,
                     {static_cast<int32>(reinterpret_cast<intptr_t>(bits)),
                      int32(uInt16(r->top)) | int32(uInt32(uInt16(r->left)) << 16),
                      int32(uInt16(r->bottom)) | int32(uInt32(uInt16(r->right)) << 16)});
    return;
  }
  if (!MakeScratch()) return;
  PenState pen{};
  DGetPenState(kCurrentPen, kPenAllFields, &pen);
  ImageEntry *m = Peek(gScratchMask), *one = Peek(gScratchOne);
  uInt8 *mp = reinterpret_cast<uInt8 *>(*As<UHandle>(m->word[0]));
  uInt8 *op = reinterpret_cast<uInt8 *>(*As<UHandle>(one->word[0]));
  // The mask takes the shape and the image takes the shape with the pen's pattern in it, so
  // pattern gaps inside the shape come out in the back colour. The pattern repeats every 8 rows:
  // byte 37 is in row 9 and uses pattern[1].
  for (int32 i = 0; i < 128; ++i) {
    mp[i] = bits[i];
    op[i] = static_cast<uInt8>(bits[i] & pen.pattern[(i / 4) % 8]);
  }
  // The bits were changed in place, so bitmaps made from the earlier ones must go before IDraw
  // runs.
  DropIconBitmap(gScratchOne);
  DropIconBitmap(gScratchMask);
  IDraw(gScratch, nullptr, r, pen.fore, pen.back, kDColorBlack, kDColorWhite);
  DropIconBitmap(gScratchOne);
  DropIconBitmap(gScratchMask);
}

// The four colours are fore and back, then the fore and back for a black and white port. Only
// colours[1] is written.
MgErr IProcGetBackColor(ImageID image, DColor *colours) {
  ImageEntry *e = Entry(image, "IProcGetBackColor");
  if (!e || !colours) return mgArgErr;
  DColor fore = colours[0], back = colours[1];
  if (gPort.bw) {
    fore = colours[2];
    // A transparent back stays transparent on a black and white port too.
    if (back != kDColorTransparent) back = colours[3];
  }
  if (fore == kDColorTransparent) fore = colours[2];
  if (e->kind == kPiccImage) {
    ProcImageRequest rq{};
    rq.fore = fore;
    rq.back = back;
    IProcMessage(image, 6, &rq);
    // Only the back colour is taken from the procedure's answer; the fore colour was sent for it
    // to go by.
    back = rq.back;
  }
  colours[1] = back;
  return mgNoErr;
}

namespace {

// The mask bits of an icon: those of the caller's handle when given, else
// fetched into a handle of its own that lives as long as this object.
class MaskBits {
 public:
  // A handle that is passed in is borrowed and must already hold at least 136 bytes, as FetchMask
  // leaves it. If the fetch fails, h_ stays null and Bits says so.
  MaskBits(ImageID image, UHandle h) : h_(h) {
    if (h_) return;
    mine_ = DSNewHandle(136);
    if (mine_ && FetchMask(image, mine_)) h_ = mine_;
  }
  ~MaskBits() {
    if (mine_) DSDisposeHandle(mine_);
  }
  MaskBits(const MaskBits &) = delete;
  MaskBits &operator=(const MaskBits &) = delete;
  // Null when the mask could not be had.
  const uInt8 *Bits() const { return h_ ? reinterpret_cast<const uInt8 *>(*h_) + 8 : nullptr; }

 private:
  UHandle h_;
  // Set only when this object made the handle itself, so the destructor leaves a borrowed one
  // alone.
  UHandle mine_ = nullptr;
};

}  // namespace

// The answer has a margin of one pixel, held within the square: set pixels 5 to 9 give 4 and 10.
// Without a readable mask, or with a row out of range, it is the full 0 to 31.
void IGetIconRowExtent(ImageID image, UHandle h, int32 row, int32 *left, int32 *right) {
  if (left) *left = 0;
  if (right) *right = 31;
  if (row < 0 || row > 31 || !image || (!left && !right)) return;
  const MaskBits mask(image, h);
  const uInt8 *p = mask.Bits();
  if (!p) return;
  int32 first = -1, last = -1;
  for (int32 x = 0; x < 32; ++x)
    if (PixelSet(p, x, row)) {
      if (first < 0) first = x;
      last = x;
    }
  // An empty row gives left 30 and right 0. No set pixel gives a larger left or a smaller right
  // than these, so empty rows do not widen the bounds in IGetIconBounds.
  if (left) *left = first < 0 ? 30 : std::max(first - 1, 0);
  if (right) *right = last < 0 ? 0 : std::min(last + 1, 31);
}

// Unlike the row extent this has no margin: set pixels 5 to 9 give 5 and 9. An empty column gives
// 31 and 0.
void IGetIconColumnExtent(ImageID image, UHandle h, int32 column, int32 *top, int32 *bottom) {
  if (top) *top = 0;
  if (bottom) *bottom = 31;
  if (column < 0 || column > 31 || !image || (!top && !bottom)) return;
  const MaskBits mask(image, h);
  const uInt8 *p = mask.Bits();
  if (!p) return;
  // The starting values stand in for the last step of each scan: a pixel only in row 31 leaves t
  // at 31, and one only in row 0 leaves b at 0.
  int32 t = 31, b = 0;
  for (int32 y = 0; y <= 30; ++y)
    if (PixelSet(p, column, y)) {
      t = y;
      break;
    }
  for (int32 y = 31; y >= 1; --y)
    if (PixelSet(p, column, y)) {
      b = y;
      break;
    }
  if (top) *top = t;
  if (bottom) *bottom = b;
}

void IGetIconBounds(ImageID image, Rect *out) {
  if (!out) return;
  *out = Rect{0, 0, kIconSide, kIconSide};
  if (!image) return;
  // Fetched once and passed to all 64 extent calls below, which would otherwise each fetch the
  // mask again.
  UHandle h = DSNewHandle(136);
  if (!h) return;
  if (!FetchMask(image, h)) {
    DSDisposeHandle(h);
    return;
  }
  // Starts inside out, so the first real extent replaces each edge.
  int32 top = 31, left = 31, bottom = 0, right = 0;
  for (int32 i = 0; i < 32; ++i) {
    int32 l, r, t, b;
    IGetIconRowExtent(image, h, i, &l, &r);
    IGetIconColumnExtent(image, h, i, &t, &b);
    left = std::min(left, l);
    right = std::max(right, r);
    top = std::min(top, t);
    bottom = std::max(bottom, b);
  }
  DSDisposeHandle(h);
  *out = Rect{static_cast<int16>(top), static_cast<int16>(left), static_cast<int16>(bottom + 1),
              static_cast<int16>(right + 1)};
}

void IColorsToGrey(const DColor *colours, uInt8 *out, int32 count) {
  for (int32 i = 0; i < count; ++i) {
    const int32 c = colours[i], red = (c >> 16) & 0xFF, green = (c >> 8) & 0xFF, blue = c & 0xFF;
    // The weights are 3/8 red, 1/2 green and 1/8 blue. Each share is rounded down by itself, so
    // white gives 31 + 31 + 63 + 127 = 252, not 255.
    out[i] = static_cast<uInt8>(blue / 8 + red / 8 + red / 4 + green / 2);
  }
}

// Turns 4-bit, 8-bit or 24-bit rows into one-bit rows in which a set bit is a dark pixel. Any
// depth other than 4 or 8 is read as three bytes a pixel.
void IDitherRow(int32 depth, const uInt8 *source, uInt8 *out, int32 pixelsPerRow, int32 rows, const DColor *table,
                int32 colourCount) {
  static const uInt8 kThreshold[4][4] = {
      {0, 192, 48, 240}, {128, 64, 176, 112}, {32, 224, 16, 208}, {160, 96, 144, 80}};
  if (!source || !out || pixelsPerRow <= 0 || rows <= 0) return;
  // Indices beyond the table, or all of them when there is no table, stay at grey 0 and come out
  // black.
  uInt8 grey[256] = {};
  if ((depth == 4 || depth == 8) && table) IColorsToGrey(table, grey, std::min(colourCount, 256));
  int32 stride = pixelsPerRow;
  if (depth == 4) stride = (pixelsPerRow + 3) / 4 * 4;
  if (depth == 8) stride = (pixelsPerRow + 1) / 2 * 2;
  // Source rows of 4 and 8 bits are padded to two bytes, 24-bit ones are not: 5 pixels take 4, 6
  // and 15 bytes.
  const int32 srcRow = depth == 4 ? stride / 2 : depth == 8 ? stride : pixelsPerRow * 3;
  int32 outRow = (pixelsPerRow + 7) / 8;
  // Output rows are rounded up to an even length, so 17 pixels take 4 bytes.
  outRow += outRow & 1;
  for (int32 y = 0; y < rows; ++y) {
    const uInt8 *s = source + static_cast<size_t>(y) * srcRow;
    uInt8 *o = out + static_cast<size_t>(y) * outRow;
    std::memset(o, 0, static_cast<size_t>(outRow));
    for (int32 x = 0; x < pixelsPerRow; ++x) {
      int32 g;
      if (depth == 4)
        g = grey[(s[x / 2] >> ((x & 1) ? 0 : 4)) & 0xF];
      else if (depth == 8)
        g = grey[s[x]];
      else {
        // The 24-bit source holds red first, as in the rows DIBToDSIM writes.
        const DColor c = DColor(s[3 * x]) << 16 | DColor(s[3 * x + 1]) << 8 | s[3 * x + 2];
        uInt8 v;
        IColorsToGrey(&c, &v, 1);
        g = v;
      }
      // The threshold depends only on the place in a 4 x 4 tile. Grey 0 always sets the bit, white
      // at 252 is above the highest threshold of 240 and never does, and grey 128 sets 8 of the
      // 16.
      if (kThreshold[y % 4][x % 4] >= g) o[x / 8] |= static_cast<uInt8>(0x80 >> (x % 8));
    }
  }
}

// Each entry is four 16-bit words, the first of which is skipped. The upper byte of each colour is
// kept, so 0x8080 becomes 0x80, and the result is laid out as 0x00RRGGBB.
void ColorSpecsToDColors(const void *specs, int32 count, DColor *out) {
  const uInt16 *p = static_cast<const uInt16 *>(specs);
  for (int32 i = 0; i < count; ++i) {
    const uInt16 red = p[4 * i + 1], green = p[4 * i + 2], blue = p[4 * i + 3];
    out[i] = static_cast<DColor>((red >> 8) << 16 | (green >> 8) << 8 | (blue >> 8));
  }
}

}  // extern "C"

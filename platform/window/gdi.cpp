// Device contexts and their state, drawing objects (stock objects,
// selection, deletion), clipping and region handles.
#include <algorithm>
#include <cstring>

#include "gdiint.h"
#include "raster.h"
#include "server.h"
#include "sync.h"

namespace kxplat {
namespace win {
namespace {

// Keeps the state of device contexts and the objects they draw with in the tables of the server
// S(). Functions ending in Locked expect the caller to hold its lock; the public ones that use the
// tables take it, look up the handle and return a failure value when it is unknown. Pens and
// brushes sit behind shared pointers, so a context goes on using a selected one after DeleteObject
// has removed its handle. When a context has meta set, the setters and clip functions also pass
// their change to MetaRecord.
constexpr int kStockMonoBitmap = 19;
// Wide enough for any surface; the clip is cut to the surface at each use.
constexpr RECT kEverything{-0x4000000, -0x4000000, 0x4000000, 0x4000000};

// The kind sits in the top four bits of a handle. It says which table to ask, not that the object
// still exists, so the callers look it up as well.
HandleKind KindOf(std::uint32_t handle) { return static_cast<HandleKind>(handle >> 28); }

std::shared_ptr<Brush> SolidBrush(COLORREF colour) {
  auto b = std::make_shared<Brush>();
  b->colour = colour & 0xFFFFFF;
  return b;
}

}  // namespace

// Stock objects are made at the first request, and the slot keeps the handle, so later requests
// return the same one. The stock flag set on each makes DeleteObject leave it in place.
HGDIOBJ StockLocked(int which) {
  Server &s = S();
  if (which < 0 || which >= int(s.stock.size())) return 0;
  std::uint32_t &slot = s.stock[std::size_t(which)];
  if (slot) return slot;
  // Indexed by the stock number itself, from WHITE_BRUSH at 0 to BLACK_BRUSH at 4: GRAY_BRUSH is 2
  // and gives 0x808080.
  constexpr COLORREF kBrushColours[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
  if (which <= BLACK_BRUSH || which == NULL_BRUSH) {
    auto b = which == NULL_BRUSH ? std::make_shared<Brush>() : SolidBrush(kBrushColours[which]);
    if (which == NULL_BRUSH) b->style = BS_NULL;
    b->stock = true;
    slot = s.brushes.Add(std::make_unique<Shared<Brush>>(Shared<Brush>{b}));
  } else if (which >= WHITE_PEN && which <= NULL_PEN) {
    auto p = std::make_shared<Pen>();
    p->colour = which == WHITE_PEN ? 0xFFFFFF : 0;
    p->style = which == NULL_PEN ? PS_NULL : PS_SOLID;
    p->stock = true;
    slot = s.pens.Add(std::make_unique<Shared<Pen>>(Shared<Pen>{p}));
  } else if (which == kStockMonoBitmap) {
    auto b = std::make_shared<Bitmap>();
    b->width = b->height = 1;
    b->bpp = 1;
    // Bitmap rows are padded to four bytes, even for a single pixel of one bit.
    b->stride = 4;
    b->bits.assign(4, 0);
    b->colours = {0x000000, 0xFFFFFF};
    b->stock = true;
    slot = s.bitmaps.Add(std::make_unique<Shared<Bitmap>>(Shared<Bitmap>{b}));
  }
  // A number within the table but without an object here leaves its slot empty and returns 0.
  return slot;
}

HBITMAP StockMonoBitmapLocked() { return StockLocked(kStockMonoBitmap); }

// A context starts without a pen and gets the black one when first asked. Pointer and handle are
// set together, so code that reads penHandle calls this first.
const Pen &PenOfLocked(DeviceContext &dc) {
  if (!dc.pen) {
    dc.penHandle = StockLocked(BLACK_PEN);
    dc.pen = S().pens.Get(dc.penHandle)->p;
  }
  return *dc.pen;
}

// The same for brushes, with the white one as the default.
const Brush &BrushOfLocked(DeviceContext &dc) {
  if (!dc.brush) {
    dc.brushHandle = StockLocked(WHITE_BRUSH);
    dc.brush = S().brushes.Get(dc.brushHandle)->p;
  }
  return *dc.brush;
}

// A handle recognised by SysBrushRgb is answered with a new brush built from the colour it has
// now, not from the table. An unknown handle gives null.
std::shared_ptr<Brush> BrushOfHandleLocked(HBRUSH h) {
  std::uint32_t rgb;
  if (SysBrushRgb(h, &rgb)) {
    auto b = SolidBrush(ColorRefOfRgb(rgb));
    b->system = true;
    return b;
  }
  Shared<Brush> *b = S().brushes.Get(h);
  return b ? b->p : nullptr;
}

// The pointer is good only while the lock is held, as another thread may delete the context
// afterwards.
DeviceContext *DcLocked(HDC dc) { return S().dcs.Get(dc); }

Bitmap *BitmapLocked(HBITMAP h) {
  Shared<Bitmap> *b = S().bitmaps.Get(h);
  return b ? b->p.get() : nullptr;
}

// The clip functions report the kind of the clip prepared for the drawing target, not that of the
// context's own clip region.
int ClipKindLocked(DeviceContext &dc) {
  Target t;
  PrepareTargetLocked(dc, &t);
  return t.clip.Kind();
}

}  // namespace win

using namespace win;

// --- Device contexts ------------------------------------------------------------

HDC CreateCompatibleDC(HDC dc) {
  kxplat::PlainLock g(S().lock);
  // The context passed in is merely checked; zero is accepted, and nothing is copied from it.
  if (dc && !DcLocked(dc)) return 0;
  auto d = std::make_unique<DeviceContext>();
  d->kind = DcKind::Memory;
  // A memory context starts with the one-pixel monochrome bitmap, so it has a bitmap from the
  // beginning. GetDeviceCaps relies on this and reads it without a null check.
  const HBITMAP mono = StockMonoBitmapLocked();
  d->bitmap.Set(S().bitmaps.Get(mono)->p, mono);
  return S().dcs.Add(std::move(d));
}

BOOL DeleteDC(HDC dc) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  // Window and screen contexts are refused here.
  if (!d || (d->kind != DcKind::Memory && d->kind != DcKind::Printer)) return FALSE;
  S().dcs.Remove(dc);
  return TRUE;
}

// --- Objects ------------------------------------------------------------------------

HGDIOBJ GetStockObject(int which) {
  kxplat::PlainLock g(S().lock);
  if (which == DEFAULT_PALETTE) return DefaultPaletteLocked();
  // The upper limit also keeps the private index of the monochrome bitmap out of a program's
  // reach.
  if (which < 0 || which > NULL_PEN) return 0;
  return StockLocked(which);
}

// Returns the handle selected before, so that the caller can put it back; for a region it returns
// the kind of the resulting clip.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  HRGN region = 0;
  {
    kxplat::PlainLock g(S().lock);
    DeviceContext *d = DcLocked(dc);
    if (!d || !object) return 0;
    std::uint32_t rgb;
    // System brushes are tested before the kind bits, because SysBrushRgb and not the brush table
    // decides about them.
    if (SysBrushRgb(object, &rgb) || KindOf(object) == HandleKind::Brush) {
      std::shared_ptr<Brush> b = BrushOfHandleLocked(object);
      if (!b) return 0;
      // Called for its effect: a context that has not used a brush yet gets the default one, so
      // the handle returned is real and can be selected again. The pen case does the same.
      BrushOfLocked(*d);
      const HBRUSH previous = d->brushHandle;
      d->brush = std::move(b);
      d->brushHandle = object;
      if (d->meta) MetaRecord(*d->meta, MetaOp::Select, {MetaBrush(*d->meta, d->brush)});
      return previous;
    }
    switch (KindOf(object)) {
      case HandleKind::Pen: {
        Shared<Pen> *p = S().pens.Get(object);
        if (!p) return 0;
        PenOfLocked(*d);
        const HPEN previous = d->penHandle;
        d->pen = p->p;
        d->penHandle = object;
        if (d->meta) MetaRecord(*d->meta, MetaOp::Select, {MetaPen(*d->meta, d->pen)});
        return previous;
      }
      case HandleKind::Bitmap: {
        Shared<Bitmap> *b = S().bitmaps.Get(object);
        if (!b || d->kind != DcKind::Memory) return 0;
        // This comes before the test of selections, which would count the bitmap's own selection
        // here and refuse it.
        if (d->bitmap.handle() == object) return object;
        // A bitmap can be selected into one context at a time. The stock bitmap is exempt, as new
        // memory contexts all start with it.
        if (b->p->selections > 0 && !b->p->stock) return 0;
        const HBITMAP previous = d->bitmap.handle();
        d->bitmap.Set(b->p, object);
        return previous;
      }
      case HandleKind::Region:
        if (!S().regions.Get(object)) return 0;
        region = object;
        break;
      default: return 0;
    }
  }
  // Done outside the block above, since SelectClipRgn takes the lock itself.
  return static_cast<HGDIOBJ>(SelectClipRgn(dc, region));
}

// Stock objects report success but stay. The kind bits choose the table, and a handle missing from
// it gives FALSE.
BOOL DeleteObject(HGDIOBJ object) {
  kxplat::PlainLock g(S().lock);
  Server &s = S();
  switch (KindOf(object)) {
    case HandleKind::Brush: {
      Shared<Brush> *b = s.brushes.Get(object);
      if (!b) return FALSE;
      if (!b->p->stock) s.brushes.Remove(object);
      return TRUE;
    }
    case HandleKind::Pen: {
      Shared<Pen> *p = s.pens.Get(object);
      if (!p) return FALSE;
      if (!p->p->stock) s.pens.Remove(object);
      return TRUE;
    }
    case HandleKind::Bitmap: {
      Shared<Bitmap> *b = s.bitmaps.Get(object);
      if (!b) return FALSE;
      if (b->p->stock) return TRUE;
      // Unlike a pen or a brush, a bitmap still selected somewhere is not removed; the caller has
      // to select another one first.
      if (b->p->selections > 0) return FALSE;
      s.bitmaps.Remove(object);
      return TRUE;
    }
    // Contexts hold copies of their clip region, so removing the handle does not change their
    // clipping.
    case HandleKind::Region: return s.regions.Remove(object) ? TRUE : FALSE;
    case HandleKind::Palette: {
      Shared<Palette> *p = s.palettes.Get(object);
      if (!p) return FALSE;
      if (!p->p->stock) s.palettes.Remove(object);
      return TRUE;
    }
    default: return FALSE;
  }
}

// The kind bits alone are not trusted: each handle is looked up, and one that was deleted gives 0.
DWORD GetObjectType(HGDIOBJ object) {
  kxplat::PlainLock g(S().lock);
  std::uint32_t rgb;
  if (SysBrushRgb(object, &rgb)) return OBJ_BRUSH;
  switch (KindOf(object)) {
    case HandleKind::Brush: return S().brushes.Get(object) ? OBJ_BRUSH : 0;
    case HandleKind::Pen: return S().pens.Get(object) ? OBJ_PEN : 0;
    case HandleKind::Bitmap: return S().bitmaps.Get(object) ? OBJ_BITMAP : 0;
    case HandleKind::Region: return S().regions.Get(object) ? OBJ_REGION : 0;
    case HandleKind::Palette: return S().palettes.Get(object) ? OBJ_PAL : 0;
    case HandleKind::Dc: {
      DeviceContext *d = DcLocked(object);
      return !d ? 0 : d->kind == DcKind::Memory ? OBJ_MEMDC : OBJ_DC;
    }
    default: return 0;
  }
}

int GetObjectA(HGDIOBJ object, int size, void *out) {
  kxplat::PlainLock g(S().lock);
  if (Shared<Palette> *p = S().palettes.Get(object)) {
    // With no buffer, the call returns the size needed. A palette answers with its number of
    // colours in one WORD.
    if (!out) return int(sizeof(WORD));
    if (size < int(sizeof(WORD))) return 0;
    const WORD count = WORD(p->p->colours.size());
    std::memcpy(out, &count, sizeof count);
    return int(sizeof count);
  }
  Bitmap *b = BitmapLocked(object);
  if (!b) return 0;
  if (!out) return int(sizeof(BITMAP));
  // A buffer too small for the whole structure gets nothing, not a part.
  if (size < int(sizeof(BITMAP))) return 0;
  BITMAP bm{};
  bm.bmWidth = b->width, bm.bmHeight = b->height;
  bm.bmWidthBytes = b->stride;
  bm.bmPlanes = 1;
  bm.bmBitsPixel = WORD(b->bpp);
  // The pixel address is given out for a DIB section alone; other bitmaps report null.
  bm.bmBits = b->dibSection ? b->bits.data() : nullptr;
  std::memcpy(out, &bm, sizeof bm);
  return int(sizeof bm);
}

HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d) return 0;
  switch (type) {
    case OBJ_PEN: PenOfLocked(*d); return d->penHandle;
    case OBJ_BRUSH: BrushOfLocked(*d); return d->brushHandle;
    case OBJ_BITMAP: return d->bitmap.handle();
    case OBJ_PAL: return d->paletteHandle ? d->paletteHandle : DefaultPaletteLocked();
    default: return 0;
  }
}

// Changes nothing; the result just tells whether the handle names a brush.
BOOL UnrealizeObject(HGDIOBJ object) {
  kxplat::PlainLock g(S().lock);
  return BrushOfHandleLocked(object) ? TRUE : FALSE;
}

BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT *previous) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d) return FALSE;
  if (previous) *previous = d->brushOrg;
  // The origin is kept modulo 8, the size of a pattern brush. The mask also handles negative
  // values: -3 becomes 5. MetaRecord receives the values as passed in.
  d->brushOrg = POINT{x & 7, y & 7};
  if (d->meta) MetaRecord(*d->meta, MetaOp::SetBrushOrg, {x, y});
  return TRUE;
}

BOOL GetBrushOrgEx(HDC dc, POINT *out) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d || !out) return FALSE;
  *out = d->brushOrg;
  return TRUE;
}

// --- Device context state ------------------------------------------------------------

namespace {

// Sets one integer field when the value passes the check: the previous
// value, 0 for a bad device context or value.
template <class Check>
int SetField(HDC dc, int DeviceContext::*field, int value, MetaOp op, Check ok) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  // The check runs before anything changes, so a refused value is neither stored nor recorded.
  if (!d || !ok(value)) return 0;
  const int previous = d->*field;
  d->*field = value;
  if (d->meta) MetaRecord(*d->meta, op, {value});
  return previous;
}
int GetField(HDC dc, int DeviceContext::*field) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  return d ? d->*field : 0;
}
COLORREF SetColour(HDC dc, COLORREF DeviceContext::*field, COLORREF value, MetaOp op) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  // Failure is CLR_INVALID because zero is a real colour, black.
  if (!d) return CLR_INVALID;
  const COLORREF previous = d->*field;
  d->*field = value;
  if (d->meta) MetaRecord(*d->meta, op, {std::int32_t(value)});
  return previous;
}
COLORREF GetColour(HDC dc, COLORREF DeviceContext::*field) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  return d ? d->*field : CLR_INVALID;
}

}  // namespace

int SetROP2(HDC dc, int mode) {
  return SetField(dc, &DeviceContext::rop2, mode, MetaOp::SetROP2, [](int m) { return m >= R2_BLACK && m <= R2_WHITE; });
}
int GetROP2(HDC dc) { return GetField(dc, &DeviceContext::rop2); }
int SetBkMode(HDC dc, int mode) {
  return SetField(dc, &DeviceContext::bkMode, mode, MetaOp::SetBkMode, [](int m) { return m == TRANSPARENT || m == OPAQUE; });
}
int GetBkMode(HDC dc) { return GetField(dc, &DeviceContext::bkMode); }
COLORREF SetBkColor(HDC dc, COLORREF colour) { return SetColour(dc, &DeviceContext::bkColour, colour, MetaOp::SetBkColor); }
COLORREF GetBkColor(HDC dc) { return GetColour(dc, &DeviceContext::bkColour); }
COLORREF SetTextColor(HDC dc, COLORREF colour) { return SetColour(dc, &DeviceContext::textColour, colour, MetaOp::SetTextColor); }
COLORREF GetTextColor(HDC dc) { return GetColour(dc, &DeviceContext::textColour); }
int SetPolyFillMode(HDC dc, int mode) {
  return SetField(dc, &DeviceContext::polyFillMode, mode, MetaOp::SetPolyFillMode, [](int m) { return m == ALTERNATE || m == WINDING; });
}
int GetPolyFillMode(HDC dc) { return GetField(dc, &DeviceContext::polyFillMode); }
int SetStretchBltMode(HDC dc, int mode) {
  return SetField(dc, &DeviceContext::stretchMode, mode, MetaOp::SetStretchBltMode, [](int m) { return m >= BLACKONWHITE && m <= HALFTONE; });
}
int GetStretchBltMode(HDC dc) { return GetField(dc, &DeviceContext::stretchMode); }
int SetTextCharacterExtra(HDC dc, int extra) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  // Zero and negative spacings are legal, so failure needs this value of its own.
  if (!d) return int(0x80000000);
  const int previous = d->charExtra;
  d->charExtra = extra;
  if (d->meta) MetaRecord(*d->meta, MetaOp::SetCharExtra, {extra});
  return previous;
}
int GetTextCharacterExtra(HDC dc) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  return d ? d->charExtra : int(0x80000000);
}

int SaveDC(HDC dc) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  // The depth is capped so that a program which saves without restoring cannot grow the stack
  // without end.
  if (!d || d->saved.size() >= 1024) return 0;
  // The default pen and brush are made real first, so that the saved entry holds handles RestoreDC
  // can put back.
  PenOfLocked(*d);
  BrushOfLocked(*d);
  // The values follow the order of the fields in Saved. A new state field has to be added here and
  // in RestoreDC. The selected bitmap is not part of the saved state.
  d->saved.push_back(DeviceContext::Saved{d->pen, d->penHandle, d->brush, d->brushHandle, d->palette,
                                          d->paletteHandle, d->rop2, d->bkMode, d->bkColour, d->textColour,
                                          d->polyFillMode, d->stretchMode, d->charExtra, d->brushOrg, d->pos,
                                          d->clip});
  // The result is the depth, 1 for the first save, and serves as the level for RestoreDC.
  return int(d->saved.size());
}

BOOL RestoreDC(HDC dc, int level) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d) return FALSE;
  const int count = int(d->saved.size());
  // A positive level counts from the bottom and a negative one from the top: with three saves, 1
  // gives index 0 and -1 gives index 2. Level 0 gives -1 and is refused.
  const int index = level < 0 ? count + level : level - 1;
  if (index < 0 || index >= count) return FALSE;
  const DeviceContext::Saved s = d->saved[std::size_t(index)];
  // The chosen entry and those above it are dropped. The entry was copied before, as the resize
  // destroys it.
  d->saved.resize(std::size_t(index));
  d->pen = s.pen, d->penHandle = s.penHandle, d->brush = s.brush, d->brushHandle = s.brushHandle;
  d->palette = s.palette, d->paletteHandle = s.paletteHandle;
  d->rop2 = s.rop2, d->bkMode = s.bkMode, d->bkColour = s.bkColour, d->textColour = s.textColour;
  d->polyFillMode = s.polyFillMode, d->stretchMode = s.stretchMode, d->charExtra = s.charExtra;
  d->brushOrg = s.brushOrg, d->pos = s.pos, d->clip = s.clip;
  return TRUE;
}

// --- Clipping --------------------------------------------------------------------------

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d) return ERROR;
  const Region r(RECT{left, top, right, bottom});
  // No clip means no limit, so the first intersection is the rectangle itself.
  d->clip = d->clip ? Region::Combine(*d->clip, r, Region::Op::And) : r;
  if (d->meta) MetaRecord(*d->meta, MetaOp::IntersectClip, {left, top, right, bottom});
  return ClipKindLocked(*d);
}

int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d) return ERROR;
  // A difference needs something to cut from, so a missing clip is replaced by the very large
  // rectangle.
  const Region all = d->clip ? *d->clip : Region(kEverything);
  d->clip = Region::Combine(all, Region(RECT{left, top, right, bottom}), Region::Op::Diff);
  if (d->meta) MetaRecord(*d->meta, MetaOp::ExcludeClip, {left, top, right, bottom});
  return ClipKindLocked(*d);
}

int SelectClipRgn(HDC dc, HRGN region) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d) return ERROR;
  if (!region) {
    d->clip.reset();
    // The single value -1 records the removal of the clip; a region is recorded as its list of
    // rectangles.
    if (d->meta) MetaRecord(*d->meta, MetaOp::SelectClip, {-1});
  } else {
    Region *r = S().regions.Get(region);
    if (!r) return ERROR;
    // A copy: changing or deleting the region afterwards does not affect the context.
    d->clip = *r;
    if (d->meta) {
      std::vector<std::int32_t> args;
      MetaAppendRects(args, *r);
      MetaRecord(*d->meta, MetaOp::SelectClip, args);
    }
  }
  return ClipKindLocked(*d);
}

int OffsetClipRgn(HDC dc, int dx, int dy) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d) return ERROR;
  // Without a clip there is nothing to move, but the call is still recorded and succeeds.
  if (d->clip) d->clip->Offset(dx, dy);
  if (d->meta) MetaRecord(*d->meta, MetaOp::OffsetClip, {dx, dy});
  return ClipKindLocked(*d);
}

int GetClipBox(HDC dc, RECT *out) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d || !out) return ERROR;
  Target t;
  PrepareTargetLocked(*d, &t);
  if (d->kind == DcKind::Screen) {
    // The screen's device context draws nothing here, but its bounds are
    // those of its monitor.
    t.clip.SetRect(d->base);
    // SetRect has replaced the prepared clip, so the context's own clip must be applied again.
    if (d->clip) t.clip = Region::Combine(t.clip, *d->clip, Region::Op::And);
  }
  *out = t.clip.Extents();
  return t.clip.Kind();
}

int GetClipRgn(HDC dc, HRGN region) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  Region *r = S().regions.Get(region);
  if (!d || !r) return -1;
  // Zero means that no clip is set, and the caller's region stays as it was; 1 means it now holds
  // a copy, and -1 an unknown handle.
  if (!d->clip) return 0;
  *r = *d->clip;
  return 1;
}

BOOL RectVisible(HDC dc, const RECT *rect) {
  if (!rect) return FALSE;
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d) return FALSE;
  // A hidden or minimized window shows no part of any rectangle, whatever its clip says.
  if (d->kind == DcKind::Window) {
    Window *w = WindowLocked(d->hwnd);
    if (!w || !VisibleLocked(*w) || w->minimized) return FALSE;
  }
  Target t;
  PrepareTargetLocked(*d, &t);
  return t.clip.Overlaps(*rect) ? TRUE : FALSE;
}

BOOL PtVisible(HDC dc, int x, int y) {
  // A point is tested as a rectangle one pixel wide and high, since right and bottom are
  // exclusive.
  const RECT r{x, y, x + 1, y + 1};
  return RectVisible(dc, &r);
}

// --- Regions ---------------------------------------------------------------------------

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  kxplat::PlainLock g(S().lock);
  // The platform puts the corners in order.
  const RECT r{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  return S().regions.Add(std::make_unique<Region>(r));
}

HRGN CreateRectRgnIndirect(const RECT *rect) {
  return rect ? CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom) : 0;
}

BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
  kxplat::PlainLock g(S().lock);
  Region *r = S().regions.Get(region);
  if (!r) return FALSE;
  // The corners are put in order as in CreateRectRgn; the region keeps its handle.
  r->SetRect(RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)});
  return TRUE;
}

// The result is complete before it is assigned, so the destination may also be one of the sources.
int CombineRgn(HRGN destination, HRGN a, HRGN b, int mode) {
  kxplat::PlainLock g(S().lock);
  Region *d = S().regions.Get(destination), *ra = S().regions.Get(a);
  if (!d || !ra) return ERROR;
  if (mode == RGN_COPY) {
    *d = *ra;
    return d->Kind();
  }
  // Looked up after the copy case, which ignores the second source and accepts a bad handle for
  // it.
  Region *rb = S().regions.Get(b);
  if (!rb) return ERROR;
  Region::Op op;
  switch (mode) {
    case RGN_AND: op = Region::Op::And; break;
    case RGN_OR: op = Region::Op::Or; break;
    case RGN_XOR: op = Region::Op::Xor; break;
    case RGN_DIFF: op = Region::Op::Diff; break;
    default: return ERROR;
  }
  *d = Region::Combine(*ra, *rb, op);
  return d->Kind();
}

int OffsetRgn(HRGN region, int dx, int dy) {
  kxplat::PlainLock g(S().lock);
  Region *r = S().regions.Get(region);
  if (!r) return ERROR;
  r->Offset(dx, dy);
  return r->Kind();
}

int GetRgnBox(HRGN region, RECT *out) {
  kxplat::PlainLock g(S().lock);
  Region *r = S().regions.Get(region);
  if (!r || !out) return ERROR;
  *out = r->Extents();
  return r->Kind();
}

BOOL PtInRegion(HRGN region, int x, int y) {
  kxplat::PlainLock g(S().lock);
  Region *r = S().regions.Get(region);
  return r && r->Contains(x, y) ? TRUE : FALSE;
}

BOOL RectInRegion(HRGN region, const RECT *rect) {
  if (!rect) return FALSE;
  kxplat::PlainLock g(S().lock);
  Region *r = S().regions.Get(region);
  return r && r->Overlaps(*rect) ? TRUE : FALSE;
}

BOOL EqualRgn(HRGN a, HRGN b) {
  kxplat::PlainLock g(S().lock);
  Region *ra = S().regions.Get(a), *rb = S().regions.Get(b);
  // ERROR is zero, so an unknown handle reads as not equal.
  if (!ra || !rb) return ERROR;
  return *ra == *rb ? TRUE : FALSE;
}

// --- Device capabilities ---------------------------------------------------------------

int GetDeviceCaps(HDC dc, int index) {
  // Works in two locked steps: the first answers what the context itself knows or notes the
  // window's rectangle or monitor, the second reads the monitor. The lock is free in between for
  // the call of MonitorFromPoint.
  std::size_t monitor = 0;
  RECT windowRect{};
  bool ofWindow = false;
  {
    kxplat::PlainLock g(S().lock);
    DeviceContext *d = DcLocked(dc);
    if (!d) return 0;
    if (d->kind == DcKind::Printer) {
      switch (index) {
        case PLANES: return 1;
        case BITSPIXEL: return 32;
        case HORZRES: return d->print.width;
        case VERTRES: return d->print.height;
        case LOGPIXELSX:
        case LOGPIXELSY: return 300;
        // As on the platform, -1 stands for more colours than can be counted in a table.
        case NUMCOLORS: return -1;
        case RASTERCAPS: return RC_BITBLT | RC_DIBTODEV | RC_STRETCHBLT | (S().printerBanding ? RC_BANDING : 0);
        default: return 0;
      }
    }
    switch (index) {
      case PLANES: return 1;
      case LOGPIXELSX:
      case LOGPIXELSY: return 96;
      case RASTERCAPS: return RC_BITBLT | RC_DIBTODEV | RC_STRETCHBLT;
      case SIZEPALETTE: return 0;
      default: break;
    }
    if (d->kind == DcKind::Memory) {
      Bitmap *b = d->bitmap.get();
      switch (index) {
        case BITSPIXEL: return b->bpp;
        case HORZRES: return b->width;
        case VERTRES: return b->height;
        // Up to 8 bits per pixel, the answer is the size of the bitmap's own colour table.
        case NUMCOLORS: return b->bpp <= 8 ? int(b->colours.size()) : -1;
        default: return 0;
      }
    }
    // What is left depends on the monitor; other indexes return 0 before a window is looked up.
    if (index != BITSPIXEL && index != HORZRES && index != VERTRES && index != NUMCOLORS) return 0;
    if (d->kind == DcKind::Window) {
      Window *w = WindowLocked(d->hwnd);
      if (!w) return 0;
      windowRect = WindowRectScreenLocked(*w);
      ofWindow = true;
    } else {
      monitor = d->monitor;
    }
  }
  if (ofWindow) {
    // The monitor under the window's centre counts: with two monitors 1920 wide, a window from
    // 1800 to 2200 has its centre at 2000 and belongs to the second.
    const POINT centre{(windowRect.left + windowRect.right) / 2, (windowRect.top + windowRect.bottom) / 2};
    // Monitor handles are the index plus one.
    monitor = MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST) - 1;
  }
  kxplat::PlainLock g(S().lock);
  const auto &m = MonitorsLocked();
  // The list may have become shorter while the lock was free. A zero handle less one wraps to a
  // huge index and is caught here too.
  if (monitor >= m.size()) return 0;
  switch (index) {
    case BITSPIXEL: return m[monitor].depth;
    case HORZRES: return m[monitor].rect.right - m[monitor].rect.left;
    case VERTRES: return m[monitor].rect.bottom - m[monitor].rect.top;
    // A depth of 8 gives 256 colours; above that the answer is -1.
    default: return m[monitor].depth <= 8 ? 1 << m[monitor].depth : -1;
  }
}

BOOL GdiFlush() { return TRUE; }

}  // namespace kxplat

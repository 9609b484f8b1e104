// Pens: the process-wide pen table, the normal pen with its colour cache of
// system objects, and how a pen's system pen and brush are made and made
// current in the port's device context.
#include <cstring>

#include "colortables.h"
#include "drawport.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "windrec.h"

using namespace kxplat;

// Keeps numbered pens in one growable table and puts the chosen one into the port's device
// context. Index 0 is unused and index 1 is the normal pen, which borrows its system objects from
// a per-colour cache or from a one-off pair; pens from 2 up own theirs. Selecting a pen settles
// its colours, makes new objects where needed, and hands over to RealizePen, which compares it
// with the pen named by gPort.pen and changes what differs. Setting gPort.pen to kNoPen forces the
// next selection to set everything. InitPens must run before pens are selected, and ClosePens
// frees the objects and the table.
extern "C" const uInt8 StdPatterns[11][8] = {
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55},
    {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA}, {0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22},
    {0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD}, {0xF0, 0xE1, 0xC3, 0x87, 0x0F, 0x1E, 0x3C, 0x78},
    {0xCC, 0x99, 0x33, 0x66, 0xCC, 0x99, 0x33, 0x66}, {0xF1, 0xE3, 0xC7, 0x8F, 0x1F, 0x3E, 0x7C, 0xF8},
    {0x09, 0x12, 0x24, 0x48, 0x90, 0x21, 0x42, 0x84}, {0x33, 0x55, 0xAA, 0xCC, 0x33, 0x55, 0xAA, 0xCC},
    {0x77, 0x77, 0xDD, 0xDD, 0xBB, 0xBB, 0xEE, 0xEE},
};

static_assert(sizeof(PenState) == 28, "a pen state is 28 bytes");
static_assert(offsetof(PenState, pattern) == 8 && offsetof(PenState, width) == 16 &&
                  offsetof(PenState, lineStyle) == 20 && offsetof(PenState, fillRule) == 24,
              "pen state fields in their order");

namespace kx::draw {
namespace {

// kChanged means edited but not yet realized. kSubstitutes means fore and back hold a
// black-and-white port's colours while the real ones wait in foreSaved and backSaved.
// MakePenObjects can clear kExactSolid but never sets it, so callers set it first.
enum : int16 { kChanged = 1, kInUse = 2, kSubstitutes = 4, kExactSolid = 8 };

struct PenEntry {
  DColor fore, foreSaved;
  DColor back, backSaved;
  uInt8 pattern[8];
  int16 width, mode;
  int32 lineStyle, fillRule;
  uInt8 originH, originV;
  int16 flags;
  HPEN pen;
  HBRUSH brush;
  COLORREF deviceFore, deviceBack;
};

constexpr int32 kTableStep = 10;
constexpr int32 kMostPens = 32760;
constexpr int32 kCacheSlots = 256;
constexpr int32 kMostCachedColours = 24;
constexpr int32 kUseCountLimit = 1000000;

// Raster operations of lines and filled shapes by pen mode.
constexpr int kModeRop2[8] = {R2_COPYPEN,    R2_MERGEPEN,    R2_XORPEN,  R2_MASKNOTPEN,
                              R2_NOTCOPYPEN, R2_MERGENOTPEN, R2_NOTXORPEN, R2_MASKPEN};

struct CacheSlot {
  int32 uses;
  HPEN pen;
  HBRUSH brush;
};

struct PenState_ {
  UHandle table = nullptr;  // PenEntry records
  // Counts slots, with the unused slot 0 and freed ones included, not live pens: a new table of 10
  // has room for pens 1 to 9.
  int32 count = 0;
  CacheSlot cache[kCacheSlots] = {};
  int32 occupied = 0;
  HBRUSH oneOffBrush = 0;
  HPEN oneOffPen = 0;
  HBRUSH whiteBrush = 0;
  HPEN blackPen = 0;
  HBRUSH nullBrush = 0;
  int32 greyPen = 0;
  UHandle points = nullptr;
};
PenState_ s;

// The handle is followed anew on each call because DNewPen may move the table when it grows; a
// PenEntry reference must not be kept across DNewPen.
PenEntry *Entries() { return s.table ? reinterpret_cast<PenEntry *>(*s.table) : nullptr; }
PenEntry &Entry(int32 i) { return Entries()[i]; }
// Tells that the slot exists, not that a live pen is in it; kInUse tells that.
bool InTable(int32 i) { return s.table && i >= 1 && i < s.count; }

bool SolidPattern(const uInt8 *p) {
  for (int32 i = 0; i < 8; ++i)
    if (p[i] != 0xFF) return false;
  return true;
}

// The stock white brush is shared by the white cache slot and by solid white pens, so it is passed
// over here; other brushes have a single owner.
void DeleteBrush(HBRUSH b) {
  if (b && b != s.whiteBrush) DeleteObject(b);
}

PenState DefaultState() {
  PenState p{};
  p.fore = kDColorBlack;
  p.back = kDColorWhite;
  std::memcpy(p.pattern, StdPatterns[0], 8);
  p.width = 1;
  return p;
}

void CopyFields(PenState *to, const PenState &from, int32 mask) {
  if (mask & kPenWidth) to->width = from.width;
  if (mask & kPenMode) to->mode = from.mode;
  if (mask & kPenLineStyle) to->lineStyle = from.lineStyle;
  if (mask & kPenFore) to->fore = from.fore;
  if (mask & kPenBack) to->back = from.back;
  if (mask & kPenFillRule) to->fillRule = from.fillRule;
  if (mask & kPenPattern) std::memcpy(to->pattern, from.pattern, 8);
}

// While kSubstitutes is set, this gives the substitute colours, not the saved ones.
PenState StateOf(const PenEntry &e) {
  PenState p{};
  p.fore = e.fore;
  p.back = e.back;
  std::memcpy(p.pattern, e.pattern, 8);
  p.width = e.width;
  p.mode = e.mode;
  p.lineStyle = e.lineStyle;
  p.fillRule = e.fillRule;
  return p;
}

// Table pens cannot be transparent and turn black instead; the normal pen handles transparency
// through gPort.noDrawing.
DColor Opaque(DColor c) { return c == kDColorTransparent ? kDColorBlack : c; }

bool ScreenPort() { return gPort.procs && gPort.procs->isScreenPort() != 0; }

// Makes the entry's system pen and brush.
void MakePenObjects(int32 index) {
  PenEntry &e = Entry(index);
  e.deviceFore = DColorToDevice(e.fore);
  e.deviceBack = DColorToDevice(e.back);
  // Or and xor with black leave the destination as it is, so the gaps of a pattern show what was
  // there.
  if (e.mode == kPenOr || e.mode == kPenXor || e.mode == kPenNotXor) e.deviceBack = RGB(0, 0, 0);
  // Xor with white inverts whatever the pen's own colour: a pixel 0x123456 becomes 0xEDCBA9, and
  // drawing again brings it back.
  if (e.mode == kPenXor || e.mode == kPenNotXor) e.deviceFore = RGB(255, 255, 255);
  if (e.mode >= kPenBic && e.mode != kPenNotXor) DBAssert(__FILE__, __LINE__, "DMakePenObjects: a pen mode the device cannot make");

  HBRUSH brush;
  if (SolidPattern(e.pattern)) {
    brush = e.fore == kDColorWhite ? s.whiteBrush : CreateSolidBrush(e.deviceFore);
    if (e.fore != kDColorBlack) {
      const HDC screen = GetDC(0);
      const COLORREF nearest = GetNearestColor(screen, e.deviceFore);
      ReleaseDC(0, screen);
      // The top byte of a COLORREF can carry palette flags, so just the colour bytes are compared.
      // A colour the screen cannot show exactly may be dithered, and RealizePen must then align
      // the brush.
      if ((nearest & 0xFFFFFF) != (e.deviceFore & 0xFFFFFF)) e.flags &= ~kExactSolid;
    }
  } else {
    // One-bit bitmaps draw their clear bits in the text colour: the rows go
    // in inverted, so the pattern's set bits come out in the fore colour.
    uInt8 rows[16] = {};
    // CreateBitmap takes rows padded to 16 bits, so row i starts at byte 2 * i and its second byte
    // is padding. A row 0xAA goes in as 0x55.
    for (int32 i = 0; i < 8; ++i) rows[2 * i] = static_cast<uInt8>(~e.pattern[i]);
    const HBITMAP bits = CreateBitmap(8, 8, 1, 1, rows);
    brush = CreatePatternBrush(bits);
    DeleteObject(bits);
    e.flags &= ~kExactSolid;
  }
  HPEN pen;
  // CreatePen draws dashed styles solid when the width is above 1, so a dashed pen of width 3
  // needs a geometric pen, while widths 0 and 1 do not. Flat caps keep the dashes from growing
  // into the gaps.
  if (e.width != 0 && e.width != 1 && e.lineStyle != PS_SOLID) {
    LOGBRUSH lb{BS_SOLID, e.deviceFore, 0};
    pen = ExtCreatePen(PS_GEOMETRIC | static_cast<DWORD>(e.lineStyle) | PS_ENDCAP_FLAT, e.width, &lb, 0, nullptr);
  } else {
    pen = CreatePen(e.lineStyle, e.width, e.deviceFore);
  }
  if (!brush || !pen) DBAssert(__FILE__, __LINE__, "DMakePenObjects: the pen's system objects could not be made");
  // An object selected in a device context cannot be deleted, so the new ones go in before the old
  // are freed below. kNoPen counts too: a pen that was just forgotten may still have its objects
  // selected.
  if ((gPort.pen == index || gPort.pen == kNoPen) && gPort.dc) {
    SelectObject(gPort.dc, brush);
    SelectObject(gPort.dc, pen);
  }
  DeleteBrush(e.brush);
  if (e.pen) DeleteObject(e.pen);
  e.brush = brush;
  e.pen = pen;
}

void ReportColourMismatch(COLORREF had, COLORREF expected, const PenEntry &was, const PenEntry &now) {
  DBPrintf("fg color isn't same old %lx new %lx", static_cast<unsigned long>(had),
           static_cast<unsigned long>(expected));
  DBPrintf("oldfg %lx new %lx fgWColor %lx oldWColor %lx", static_cast<unsigned long>(was.fore),
           static_cast<unsigned long>(now.fore), static_cast<unsigned long>(now.deviceFore),
           static_cast<unsigned long>(was.deviceFore));
  DBAssert(__FILE__, __LINE__, "DRealizePen: the device context's colours are not the previous pen's");
}

// Makes the pen current in the device context: 0, or 18.
MgErr RealizePen(int32 index) {
  // A destroyed pen's slot is still inside the table but has no objects, so the in-use flag is
  // tested as well.
  if (!InTable(index) || !(Entry(index).flags & kInUse)) return 18;
  const HDC dc = gPort.dc;
  if (!dc) {
    DBAssert(__FILE__, __LINE__, "DRealizePen: no device context");
    return 18;
  }
  PenEntry &e = Entry(index);
  e.flags &= ~kChanged;
  gPort.noDrawing = 0;
  const int32 previous = gPort.pen;
  // With no pen current there is nothing to compare with, so each setting below is made
  // unconditionally.
  const PenEntry *was = InTable(previous) ? &Entry(previous) : nullptr;
  const bool all = !was;
  // The normal pen's entry is altered in place before it gets here. If it was also the previous
  // pen, was and e are the same entry and a comparison would find no change, so its objects are
  // selected every time.
  const bool normalAgain = index == kNormalPen;
  if (gManagerChecks && was) {
    if (GetROP2(dc) != kModeRop2[was->mode & 7])
      DBAssert(__FILE__, __LINE__, "DRealizePen: the raster operation is not the previous pen's");
    // The normal pen is left out because it never sets the text colour, which may still be an
    // earlier pen's.
    if (previous != kNormalPen && GetTextColor(dc) != was->deviceFore)
      ReportColourMismatch(GetTextColor(dc), was->deviceFore, *was, e);
  }
  if (all || was->mode != e.mode) SetROP2(dc, kModeRop2[e.mode & 7]);
  // Just zero or not zero matters, so going from rule 1 to rule 2 makes no call.
  if (all || (was->fillRule != 0) != (e.fillRule != 0)) SetPolyFillMode(dc, e.fillRule ? WINDING : ALTERNATE);
  if (all || normalAgain || was->pen != e.pen) SelectObject(dc, e.pen);
  if (all || normalAgain || was->brush != e.brush) SelectObject(dc, e.brush);
  if (index != kNormalPen) {
    // Going from pen 2 to the normal pen to pen 3 leaves pen 2's colours in the device context,
    // though was describes the normal pen. The colours must therefore be set without trusting the
    // comparison.
    const bool afterNormal = previous == kNormalPen;
    if (all || afterNormal || was->deviceFore != e.deviceFore) SetTextColor(dc, e.deviceFore);
    if (all || afterNormal || was->deviceBack != e.deviceBack) SetBkColor(dc, e.deviceBack);
  }
  if (e.brush != s.whiteBrush && !(e.flags & kExactSolid)) {
    // Patterns and dithers keep their phase on the screen whatever the
    // port's scroll position.
    int32 left = 0, top = 0;
    if (gPort.window && (**gPort.window).sysWindow) {
      POINT p{0, 0};
      ClientToScreen((**gPort.window).sysWindow, &p);
      left = p.x;
      top = p.y;
    }
    // The remainder of a negative number is negative in C++, hence the second step: left 100 and
    // origin 107 give -7, then 1. The result is always 0 to 7.
    const int32 h = ((left - gPort.originH) % 8 + 8) % 8, v = ((top - gPort.originV) % 8 + 8) % 8;
    e.originH = static_cast<uInt8>(h);
    e.originV = static_cast<uInt8>(v);
    // A new origin takes effect when the brush is next selected, so the brush is taken out, reset,
    // and selected again.
    SelectObject(dc, s.nullBrush);
    SetBrushOrgEx(dc, h, v, nullptr);
    UnrealizeObject(e.brush);
    SelectObject(dc, e.brush);
  }
  gPort.pen = index;
  return mgNoErr;
}

// Frees the cache slot's objects; the current pen is forgotten first when
// they may be selected.
void ClearSlot(int32 i) {
  // The slot's use count goes back to zero along with its handles, and occupied drops only if the
  // slot held something. The normal pen's entry may still name the freed objects, so a caller
  // clearing its slot must refill it.
  CacheSlot &c = s.cache[i];
  if (c.pen || c.brush) --s.occupied;
  DeleteBrush(c.brush);
  if (c.pen) DeleteObject(c.pen);
  c = CacheSlot{};
}

// Frees the pen manager's own objects for deletion but leaves gPort.pen alone; callers must see
// that it ends up as kNoPen.
void SelectStock() {
  if (!gPort.dc) return;
  SelectObject(gPort.dc, s.whiteBrush);
  SelectObject(gPort.dc, s.blackPen);
}

}  // namespace

bool gManagerChecks = true;

HBRUSH StockWhiteBrush() { return s.whiteBrush; }
HPEN StockBlackPen() { return s.blackPen; }
HBRUSH StockNullBrush() { return s.nullBrush; }
int32 GreyPenIndex() { return s.greyPen; }

int32 CachedColourCount() { return s.occupied; }
// Tells whether the slot for the colour's 8-bit index is filled; colours with the same index get
// the same answer.
bool ColourCached(DColor colour) {
  const CacheSlot &c = s.cache[DColorToIndex(colour, 8, nullptr)];
  return c.pen || c.brush;
}

// With no pen current, these getters answer as for a plain pen: width 1, copy mode, solid line,
// exact colour, and a null brush.
int32 CurrentPenWidth() { return InTable(gPort.pen) ? Entry(gPort.pen).width : 1; }
int32 CurrentPenMode() { return InTable(gPort.pen) ? Entry(gPort.pen).mode : int32(kPenCopy); }
int32 CurrentPenLineStyle() { return InTable(gPort.pen) ? Entry(gPort.pen).lineStyle : int32(PS_SOLID); }
bool CurrentPenExactSolid() { return !InTable(gPort.pen) || (Entry(gPort.pen).flags & kExactSolid); }
HBRUSH CurrentPenBrush() { return InTable(gPort.pen) ? Entry(gPort.pen).brush : 0; }

void CheckPenState() {
  if (!gManagerChecks) return;
  if (!gPort.noDrawing) {
    if (!InTable(gPort.pen))
      DBAssert(__FILE__, __LINE__, "drawing with no pen current");
    else if (!(Entry(gPort.pen).flags & kInUse) || (Entry(gPort.pen).flags & kChanged))
      DBAssert(__FILE__, __LINE__, "drawing with a pen that is free or changed");
  }
  if (!gPort.window || !gPort.dc) DBAssert(__FILE__, __LINE__, "drawing without a port window or device context");
}

void InitPens() {
  gPort.noDrawing = 0;
  gPort.pen = kNoPen;
  s.whiteBrush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  s.blackPen = static_cast<HPEN>(GetStockObject(BLACK_PEN));
  s.nullBrush = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  if (!s.nullBrush) DBAssert(__FILE__, __LINE__, "DInitDrawMgr: no null brush");
  for (CacheSlot &c : s.cache) c = CacheSlot{};
  s.occupied = 0;
  const PenState normal = DefaultState();
  // DNewPen takes the lowest free slot from 1 up, so the first pen of an empty table becomes the
  // normal pen. This call must stay ahead of other pens.
  if (DNewPen(-1, kPenAllFields, &normal) != kNormalPen) {
    DBAssert(__FILE__, __LINE__, "DInitDrawMgr: the normal pen is not pen 1");
    return;
  }
  // The normal pen draws with the colour cache's objects.
  PenEntry &n = Entry(kNormalPen);
  // From here on the entry merely borrows handles, so the pair DNewPen made for it has to be freed
  // now.
  DeleteBrush(n.brush);
  if (n.pen) DeleteObject(n.pen);
  n.brush = 0;
  n.pen = 0;
  PenState grey = DefaultState();
  std::memcpy(grey.pattern, StdPatterns[1], 8);
  grey.mode = kPenOr;
  s.greyPen = DNewPen(-1, kPenAllFields, &grey);
}

void ClosePens() {
  SelectStock();
  for (int32 i = 0; i < kCacheSlots; ++i) ClearSlot(i);
  // Starts at 2 because pen 1's objects belong to the cache or the one-off pair, which are freed
  // separately; including it would delete them twice.
  for (int32 i = 2; i < s.count && s.table; ++i) {
    PenEntry &e = Entry(i);
    DeleteBrush(e.brush);
    if (e.pen) DeleteObject(e.pen);
  }
  DeleteBrush(s.oneOffBrush);
  if (s.oneOffPen) DeleteObject(s.oneOffPen);
  if (s.points) AZDisposeHandle(s.points);
  if (s.table) AZDisposeHandle(s.table);
  s = PenState_{};
  gPort.pen = kNoPen;
}

// Gives one shared buffer, valid until the next call, which may move or free it. A count of zero
// or less frees it and returns null.
POINT *PointBuffer(int32 n) {
  if (n <= 0) {
    if (s.points) AZDisposeHandle(s.points);
    s.points = nullptr;
    return nullptr;
  }
  const int32 size = n * static_cast<int32>(sizeof(POINT));
  if (!s.points) {
    s.points = AZNewHandle(size);
  } else if (AZSetHandleSize(s.points, size) != mgNoErr) {
    // A buffer that cannot grow is dropped whole, so the next call begins with a new allocation.
    AZDisposeHandle(s.points);
    s.points = nullptr;
  }
  if (!s.points) {
    WAlert(reinterpret_cast<ConstPStr>("\x1e" "WPoint memory allocation failed"));
    return nullptr;
  }
  return reinterpret_cast<POINT *>(*s.points);
}

int32 HostSelectNormPen(DColor colour, DColor bwColour) {
  if (gPort.recording) {
    Record(1, {colour, bwColour});
    return 0;
  }
  // A transparent colour leaves the current pen selected and just turns drawing off; the next
  // opaque selection turns it on again.
  gPort.noDrawing = colour == kDColorTransparent;
  if (gPort.noDrawing) return 0;
  if (gPort.bw) colour = bwColour;
  if (!InTable(kNormalPen)) {
    DBAssert(__FILE__, __LINE__, "DSelectNormPen: the drawing manager has not started");
    return 0;
  }
  PenEntry &n = Entry(kNormalPen);
  // This shortcut relies on gPort.pen, so code that needs a real reselection sets it to kNoPen
  // first.
  if (gPort.pen == kNormalPen && n.fore == colour) return 0;
  n.fore = colour;
  DColor exact = 0;
  const int32 i = DColorToIndex(colour, 8, &exact);
  HBRUSH oldBrush = 0;
  HPEN oldPen = 0;
  int32 slot = -1;
  // On ports deeper than 8 bits, a colour that differs from its index's exact colour would be
  // rounded by the cache, so it gets the one-off pair. The old pair is kept until RealizePen has
  // replaced it in the device context.
  if (gPort.procs && gPort.procs->getPortDepth() > 8 && colour != exact) {
    // A colour 0x336699 splits into red 0x33, green 0x66 and blue 0x99.
    const COLORREF device = PALETTERGB((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF);
    oldBrush = s.oneOffBrush;
    oldPen = s.oneOffPen;
    s.oneOffBrush = CreateSolidBrush(device);
    s.oneOffPen = CreatePen(PS_SOLID, 1, device);
    n.brush = s.oneOffBrush;
    n.pen = s.oneOffPen;
  } else {
    slot = i;
    CacheSlot &c = s.cache[i];
    const bool screen = ScreenPort();
    if (c.pen && c.brush && screen) {
      n.brush = c.brush;
      n.pen = c.pen;
    } else {
      // Ports other than screen ports never reuse cached objects. The slot's old ones may be
      // selected, so stock objects go in before the slot is cleared, and forgetting the pen makes
      // RealizePen set everything.
      if (!screen) {
        SelectStock();
        ClearSlot(i);
        gPort.pen = kNoPen;
      } else if (c.pen || c.brush) {
        ClearSlot(i);
      }
      const COLORREF device = DColorToDevice(colour);
      c.brush = colour == kDColorWhite ? s.whiteBrush : CreateSolidBrush(device);
      c.pen = CreatePen(PS_SOLID, 1, device);
      n.brush = c.brush;
      n.pen = c.pen;
      ++s.occupied;
    }
  }
  n.deviceFore = DColorToDevice(colour);
  if (RealizePen(kNormalPen) != mgNoErr) DBAssert(__FILE__, __LINE__, "DSelectNormPen: the normal pen could not be made current");
  DeleteBrush(oldBrush);
  if (oldPen) DeleteObject(oldPen);
  if (slot >= 0) {
    CacheSlot &c = s.cache[slot];
    // The count wraps to 1, not 0, because the search below skips slots with a count of 0.
    if (++c.uses > kUseCountLimit) c.uses = 1;
    // One call fills at most one slot, so one eviction is enough: a 25th colour brings the count
    // to 25, and the least used slot goes. The slot just selected is exempt because its objects
    // are in the device context; on a tie the lowest index goes.
    if (s.occupied > kMostCachedColours) {
      int32 victim = -1;
      for (int32 k = 0; k < kCacheSlots; ++k) {
        if (k == slot || s.cache[k].uses == 0 || !(s.cache[k].pen || s.cache[k].brush)) continue;
        if (victim < 0 || s.cache[k].uses < s.cache[victim].uses) victim = k;
      }
      if (victim >= 0) ClearSlot(victim);
    }
  }
  return 0;
}

// The fore and back arguments take effect only on black-and-white ports; elsewhere the pen keeps
// its own colours.
int32 HostSelectPen(int32 index, DColor fore, DColor back) {
  if (gPort.recording) {
    Record(2, {index, fore, back});
    return 0;
  }
  if (index == kCurrentPen) {
    index = gPort.pen;
    if (index == kNormalPen) {
      const DColor c = gPort.noDrawing ? kDColorTransparent : Entry(kNormalPen).fore;
      // Selected again from scratch.
      gPort.pen = kNoPen;
      return HostSelectNormPen(c, c);
    }
  }
  gPort.noDrawing = 0;
  if (!InTable(index) || index < 2) {
    DBAssert(__FILE__, __LINE__, "DSelectPen: not a pen of the table");
    gPort.pen = kNoPen;
    return 0;
  }
  PenEntry &e = Entry(index);
  bool substituted = false;
  if (gPort.bw) {
    if (e.flags & kSubstitutes) {
      if (fore != e.fore || back != e.back) {
        e.fore = Opaque(fore);
        e.back = Opaque(back);
        substituted = true;
      }
    } else {
      // Real colours are saved only on the first substitution. A red pen shown black and then
      // white still has red saved; saving again would lose it.
      e.foreSaved = e.fore;
      e.backSaved = e.back;
      e.fore = Opaque(fore);
      e.back = Opaque(back);
      e.flags |= kSubstitutes;
      substituted = true;
    }
  } else if (e.flags & kSubstitutes) {
    e.fore = e.foreSaved;
    e.back = e.backSaved;
    e.flags &= ~kSubstitutes;
    substituted = true;
  }
  if (substituted) {
    e.flags |= kChanged;
    // Were the pen still current, RealizePen would compare the entry with itself and miss the new
    // colours.
    if (gPort.pen == index) gPort.pen = kNoPen;
  }
  if (gPort.pen != index || (e.flags & kChanged)) {
    // New colours need new objects (their device colours with them); so does
    // a port that keeps none.
    if (!ScreenPort() || substituted) {
      e.flags |= kExactSolid;
      MakePenObjects(index);
    }
    RealizePen(index);
  }
  return 0;
}

}  // namespace kx::draw

using namespace kx::draw;

extern "C" {

// Starts from the default state when base is -1, or else from the base pen, then lays the masked
// fields of state over it. Returns the new index, or 0 for a bad base, no memory or a full table.
int32 DNewPen(int32 base, int32 mask, const PenState *state) {
  PenState p = DefaultState();
  if (base != -1 && DGetPenState(base, kPenAllFields, &p) != mgNoErr) return 0;
  if (state) CopyFields(&p, *state, mask);
  if (!s.table) {
    s.table = AZNewHClr(kTableStep * static_cast<int32>(sizeof(PenEntry)));
    if (!s.table) {
      DBPrintf("Can't allocate pen table");
      return 0;
    }
    s.count = kTableStep;
  }
  int32 index = 1;
  while (index < s.count && (Entry(index).flags & kInUse)) ++index;
  if (index >= s.count) {
    if (s.count + kTableStep > kMostPens) return 0;
    const int32 grown = s.count + kTableStep;
    if (AZSetHandleSize(s.table, grown * static_cast<int32>(sizeof(PenEntry))) != mgNoErr) return 0;
    // Added slots must be zeroed, since garbage in their flags could read as in use.
    std::memset(Entries() + s.count, 0, kTableStep * sizeof(PenEntry));
    s.count = grown;
  }
  PenEntry &e = Entry(index);
  // Clearing the entry zeroes its handles, so MakePenObjects finds no old objects to delete.
  e = PenEntry{};
  e.fore = Opaque(p.fore);
  e.back = Opaque(p.back);
  std::memcpy(e.pattern, p.pattern, 8);
  e.width = p.width;
  e.mode = p.mode;
  e.lineStyle = p.lineStyle;
  e.fillRule = p.fillRule;
  e.flags = kChanged | kInUse | kExactSolid;
  MakePenObjects(index);
  return index;
}

// Indices below 2 and pens already destroyed are ignored. The slot stays in the table, and a later
// DNewPen may give out the same index again.
void DDestroyPen(int32 index) {
  if (index < 2 || !InTable(index) || !(Entry(index).flags & kInUse)) return;
  PenEntry &e = Entry(index);
  e.flags &= ~kInUse;
  const bool current = gPort.pen == index;
  // With no pen current, the device context may still hold this pen's objects, so stock objects go
  // in before the deletion.
  if ((current || gPort.pen == kNoPen) && gPort.dc) SelectStock();
  DeleteBrush(e.brush);
  if (e.pen) DeleteObject(e.pen);
  e.brush = 0;
  e.pen = 0;
  if (current) gPort.pen = kNoPen;
}

MgErr DGetPenState(int32 index, int32 mask, PenState *out) {
  if (index == kCurrentPen) index = gPort.pen;
  if (!InTable(index)) return 18;
  if (out) CopyFields(out, StateOf(Entry(index)), mask);
  return mgNoErr;
}

MgErr DSetPenState(int32 index, int32 mask, const PenState *state) {
  if (index == kCurrentPen) index = gPort.pen;
  if (index < 2 || !InTable(index) || !state) return 18;
  if (gPort.recording) {
    // While recording, the pen itself is not altered. The state travels as an address, so the
    // recorder has to read the fields during the call.
    Record(3, {index, mask, static_cast<int32>(reinterpret_cast<intptr_t>(state))});
    return mgNoErr;
  }
  PenEntry &e = Entry(index);
  // Taken before substitutes are undone, so that reselecting below can put the same colours back
  // on a black-and-white port.
  const DColor foreBefore = e.fore, backBefore = e.back;
  bool undone = false, undoneExact = false;
  if (e.flags & kSubstitutes) {
    e.fore = e.foreSaved;
    e.back = e.backSaved;
    e.flags &= ~kSubstitutes;
    undone = true;
    undoneExact = (e.flags & kExactSolid) != 0;
  }
  const PenState had = StateOf(e);
  PenState want = had;
  CopyFields(&want, *state, mask);
  want.fore = Opaque(want.fore);
  want.back = Opaque(want.back);
  // Fields that already have the wanted value leave the mask, so setting an unchanged state does
  // not remake the objects.
  if (want.width == had.width) mask &= ~kPenWidth;
  if (want.mode == had.mode) mask &= ~kPenMode;
  if (want.lineStyle == had.lineStyle) mask &= ~kPenLineStyle;
  if (want.fore == had.fore) mask &= ~kPenFore;
  if (want.back == had.back) mask &= ~kPenBack;
  if (want.fillRule == had.fillRule) mask &= ~kPenFillRule;
  if (std::memcmp(want.pattern, had.pattern, 8) == 0) mask &= ~kPenPattern;
  mask &= kPenAllFields;
  if (!mask && !undone) return mgNoErr;
  e.fore = want.fore;
  e.back = want.back;
  std::memcpy(e.pattern, want.pattern, 8);
  e.width = want.width;
  e.mode = want.mode;
  e.lineStyle = want.lineStyle;
  e.fillRule = want.fillRule;
  e.flags |= kChanged;
  // The fill rule is absent because it lives in the device context, not in the pen or brush;
  // RealizePen applies it.
  const bool shape = mask & (kPenWidth | kPenMode | kPenLineStyle | kPenPattern);
  // Xor pens are always made with white and black device colours, so a colour change needs no new
  // objects.
  const bool colour = (mask & (kPenFore | kPenBack)) && e.mode != kPenXor;
  if (shape || colour || undoneExact) {
    e.flags |= kExactSolid;
    MakePenObjects(index);
  }
  if (gPort.pen == index) {
    gPort.pen = kNoPen;
    DSelectPen(index, foreBefore, backBefore);
  }
  return mgNoErr;
}

void DSavePen(DPenSave *save) {
  if (!save) return;
  save->pen = gPort.pen;
  // The normal pen's index does not say which colour it had, so the colour is saved too. Other
  // pens keep their colours in the table and save 0 here.
  save->colour = gPort.pen == kNormalPen && InTable(kNormalPen) ? Entry(kNormalPen).fore : 0;
  if (gPort.pen == kNormalPen && gPort.noDrawing) save->colour = kDColorTransparent;
}

void DRestorePen(const DPenSave *save) {
  if (!save) return;
  if (save->pen == kNoPen) {
    gPort.pen = kNoPen;
  } else if (save->pen == kNormalPen) {
    DSelectNormPen(save->colour, save->colour);
  } else {
    PenState now{};
    // Passes the colours the entry holds at restoring time, so a black-and-white port keeps its
    // present substitutes.
    DGetPenState(save->pen, kPenFore | kPenBack, &now);
    DSelectPen(save->pen, now.fore, now.back);
  }
}

// Nothing is selected or freed; the next selection sets the whole device context state again.
void DForgetPen(void) { gPort.pen = kNoPen; }

}  // extern "C"

// The current drawing port and the tables of drawing procedures: the front
// ends that call the current table's slots, the choice of table when a port
// opens, the no-port table, the port's origin and clip, and the drawing
// manager's start and stop.
#include "drawport.h"

#include <cmath>
#include <cstring>

#include "colortables.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgrect.h"
#include "windrec.h"
#include "winneighbours.h"
#include "wport.h"

using namespace kxplat;

// The one current port, shared by the front ends and the table slots. It starts zeroed, so procs
// is null until DInitDrawMgr or a port opening sets it.
PortState gPort = {};

// The hooks live in a function static, so they exist at the first call whatever order the
// program's globals are built in. Each hook may be null, and callers test it first.
DrawNeighbours &DrawNeighbourHooks() {
  static DrawNeighbours hooks;
  return hooks;
}

namespace kx::draw {

// Tangents of the whole degrees 0 to 45, so entry 45 is about 1. They are all zero until
// DInitDrawMgr fills them.
double gTangents[46];

namespace {

// gPort.clipRgn is a second copy of this handle. DisposeScratchRegion deletes the region through
// this one and clears both.
HRGN gScratchRgn = 0;  // the port's clip region, made once at window-manager start

// A null table falls back to the no-port table, so the front ends can be called before any port
// has been opened.
const DrawProcTable &Procs() { return gPort.procs ? *gPort.procs : gNoPortProcs; }

}  // namespace

// An image takes precedence over a window. OpenWindowPort therefore has to clear gPort.image, or
// its window would be reported as the image's kind.
int32 PortKind() {
  auto &hooks = DrawNeighbourHooks();
  if (gPort.image && hooks.imageKind) return hooks.imageKind(gPort.image);
  return gPort.window ? kWindowImage : kNoImage;
}

// The rectangle is emptied first, so a port with neither image nor window yields an empty one. The
// pointer must not be null.
void PortImageRect(Rect *out) {
  *out = Rect{};
  auto &hooks = DrawNeighbourHooks();
  if (gPort.image && hooks.imageRect)
    hooks.imageRect(gPort.image, out);
  else if (gPort.window)
    WGetPortRect(gPort.window, out);
}

// The argument array lasts only for this call, so a hook that keeps the values must copy them.
// With no hook the operation is dropped.
void Record(int32 opcode, std::initializer_list<int32> args) {
  if (auto f = DrawNeighbourHooks().record) f(opcode, args.begin(), static_cast<int32>(args.size()));
}

namespace {

// Chooses the table for an image of the kind and opens it.
void SelectTable(ImageID image, int32 kind) {
  // The host table is the default and the cases below take it away. An image of no known kind
  // still draws through it while a window is set.
  const DrawProcTable *table = &gHostProcs;
  if (kind == kNoImage && !gPort.window) {
    table = &gNoPortProcs;
  } else if (kind == kWindowImage) {
    // A printer page draws even when its window is not visible. Another window draws only while
    // visible, and showing it later does not change the table until one is selected again.
    const bool shown = gPort.window && WIsVisible(gPort.window);
    table = gPort.printerPage || shown ? &gHostProcs : &gNoPortProcs;
  } else if (kind == kPSImage) {
    // The PostScript output installs its own table when it opens a page;
    // until then such a page draws nothing.
    table = &gNoPortProcs;
  }
  // The table is installed before its open slot runs, so a front end called from within open
  // already reaches the new table.
  gPort.procs = table;
  table->open(image);
}

}  // namespace

void OpenWindowPort(Wind w, HDC dc) {
  // A destroyed window is treated like none: the port is emptied and the no-port table chosen, so
  // later drawing cannot reach the dead record through gPort.
  if (!w || (**w).destroyed) {
    gPort.window = nullptr;
    gPort.image = 0;
    gPort.dc = 0;
    gPort.depth = 0;
    gPort.printerPage = 0;
    gPort.bw = 0;
    DSelectDrawProcs(0);
    DForgetPen();
    return;
  }
  // The window and printerPage must be set before SelectTable at the end, which reads both to
  // choose the table.
  gPort.window = w;
  gPort.image = 0;
  gPort.dc = dc;
  gPort.memDC = 0;
  gPort.windowDC = 0;
  gPort.recording = 0;
  gPort.depth = (**w).depth;
  gPort.printerPage = (**w).style == kWPrinterPage;
  gPort.bw = gPort.depth == 1;
  const Rect &p = (**w).portRect;
  // Left goes in the high half and top in the low. The 16-bit casts stop a negative top from
  // spreading into left: left 10 and top -1 pack to 0x000AFFFF.
  DSetPortOrigin(static_cast<int32>(uInt32(uInt16(p.left)) << 16 | uInt16(p.top)));
  gPort.clipRect = (**w).clipRectSet ? (**w).clipRect : p;
  // The palette has to be selected before it is realized. The palette-relative colours
  // DColorToDevice makes are matched against the palette selected in the dc.
  if (dc && AppPalette()) {
    SelectPalette(dc, AppPalette(), FALSE);
    RealizePalette(dc);
  }
  SelectTable(0, kWindowImage);
  DForgetPen();
}

// Reverses the bytes of each pixel, for example 11 22 33 to 33 22 11 at 24 bits. The rows must not
// overlap, since destination bytes are written before all source bytes of the pixel are read. No
// row padding is written at 16, 24 or 32 bits.
void HostRowToDibRow(int32 depth, const uInt8 *src, uInt8 *dst, int32 width, int32 bytes) {
  switch (depth) {
    case 16:
      for (int32 x = 0; x < width; ++x) dst[2 * x] = src[2 * x + 1], dst[2 * x + 1] = src[2 * x];
      break;
    case 24:
      for (int32 x = 0; x < width; ++x)
        dst[3 * x] = src[3 * x + 2], dst[3 * x + 1] = src[3 * x + 1], dst[3 * x + 2] = src[3 * x];
      break;
    // The first source byte is not carried over: AA 11 22 33 becomes 33 22 11 00.
    case 32:
      for (int32 x = 0; x < width; ++x)
        dst[4 * x] = src[4 * x + 3], dst[4 * x + 1] = src[4 * x + 2], dst[4 * x + 2] = src[4 * x + 1], dst[4 * x + 3] = 0;
      break;
    // Other depths are copied unchanged. Only here does the byte count matter, and both rows must
    // hold that many bytes.
    default:
      std::memcpy(dst, src, static_cast<size_t>(bytes));
      break;
  }
}

}  // namespace kx::draw

using namespace kx::draw;

namespace {

// --- The no-port table -------------------------------------------------------
// Drawing with no port is a consistency failure, except into a window that
// is not visible, which simply shows nothing.
int32 NoPort() {
  if (PortKind() == kWindowImage && gPort.window && !WIsVisible(gPort.window)) return 0;
  DBAssert(__FILE__, __LINE__, "drawing with no port");
  return 0;
}
// Makes a function of each slot's exact signature that ignores its arguments, so the table needs
// no hand-written stubs.
template <class... A>
int32 NoPortSlot(A...) {
  return NoPort();
}

}  // namespace

// The entries are matched to the slots by position. Several neighbours share a signature, so a
// swapped pair would still compile; keep the order of DrawProcTable.
DrawProcTable gNoPortProcs = {
    []() -> int32 { return 0; },
    NoPortSlot<>,
    NoPortSlot<>,
    NoPortSlot<DColor, DColor>,
    NoPortSlot<int32, DColor, DColor>,
    NoPortSlot<int32, int32>,
    NoPortSlot<int32, int32>,
    NoPortSlot<int32, int32>,
    NoPortSlot<int32, int32>,
    NoPortSlot<int32, int32>,
    NoPortSlot<int32, int32, Bool32>,
    NoPortSlot<int32, int32, Bool32>,
    NoPortSlot<const Point *, int32>,
    NoPortSlot<const Point *, int32, int32>,
    NoPortSlot<const Rect *>,
    NoPortSlot<const Rect *>,
    NoPortSlot<const Rect *, int32, int32>,
    NoPortSlot<const Rect *, int32, int32>,
    NoPortSlot<const Rect *>,
    NoPortSlot<const Rect *>,
    NoPortSlot<const Rect *, int32, int32>,
    NoPortSlot<const Rect *, int32, int32>,
    NoPortSlot<const Rect *, DColor>,
    NoPortSlot<const Rect *>,
    NoPortSlot<ImageID, const Rect *, const Rect *, DColor, DColor, DColor, DColor>,
    NoPortSlot<const BitCopyRec *, const void *, const void *>,
    NoPortSlot<const Rect *, int32, const uInt8 *, int32, int32, DColor, DColor, DColor, DColor>,
    NoPortSlot<void *>,
    NoPortSlot<const Rect *, DColor, DColor, DColor, DColor, DColor>,
    NoPortSlot<const Rect *, int32, int32, Bool32, DColor, DColor>,
    []() -> int32 { return 0; },
    [](ImageID image) -> int32 {
      // The image is kept in the table itself, which is why the table cannot be const.
      // DSelectDrawProcs(0) resets it to 0.
      gNoPortProcs.image = image;
      return 0;
    },
    [](Rect *out) -> int32 {
      if (out) *out = Rect{};
      if ((!gPort.image && !gPort.window) || PortKind() == kWindowImage) {
        DBAssert(__FILE__, __LINE__, "the port rectangle of no port, or of a window without its port");
        return 0;
      }
      if (out) PortImageRect(out);
      return 0;
    },
    0,
    0,
    0,
};


extern "C" {

// These front ends look the table up on every call, so a change of port takes effect at the very
// next call.
int32 DGetPortDepth(void) { return Procs().getPortDepth(); }
int32 DIsBW(void) { return Procs().isBW(); }
int32 DIsScreenPort(void) { return Procs().isScreenPort(); }
int32 DSelectNormPen(DColor colour, DColor bwColour) { return Procs().selectNormPen(colour, bwColour); }
int32 DSelectPen(int32 index, DColor fore, DColor back) { return Procs().selectPen(index, fore, back); }
int32 DSetPixel(int32 h, int32 v) { return Procs().setPixel(h, v); }
int32 DMove(int32 dh, int32 dv) { return Procs().move(dh, dv); }
int32 DMoveTo(int32 h, int32 v) { return Procs().moveTo(h, v); }
int32 DLine(int32 dh, int32 dv) { return Procs().line(dh, dv); }
int32 DLineTo(int32 h, int32 v) { return Procs().lineTo(h, v); }
int32 DMHLine(int32 dh, int32 dv, Bool32 verticalFirst) { return Procs().mhLine(dh, dv, verticalFirst); }
int32 DMHLineTo(int32 h, int32 v, Bool32 verticalFirst) { return Procs().mhLineTo(h, v, verticalFirst); }
int32 DPolyLine(const Point *points, int32 n) { return Procs().polyLine(points, n); }
int32 DPaintPoly(const Point *points, int32 n, int32 flag) { return Procs().paintPoly(points, n, flag); }
int32 DFrameRect(const Rect *r) { return Procs().frameRect(r); }
int32 DPaintRect(const Rect *r) { return Procs().paintRect(r); }
int32 DFrameRoundRect(const Rect *r, int32 ow, int32 oh) { return Procs().frameRoundRect(r, ow, oh); }
int32 DPaintRoundRect(const Rect *r, int32 ow, int32 oh) { return Procs().paintRoundRect(r, ow, oh); }
int32 DFrameOval(const Rect *r) { return Procs().frameOval(r); }
int32 DPaintOval(const Rect *r) { return Procs().paintOval(r); }
int32 DFrameArc(const Rect *r, int32 start, int32 arc) { return Procs().frameArc(r, start, arc); }
int32 DPaintArc(const Rect *r, int32 start, int32 arc) { return Procs().paintArc(r, start, arc); }
int32 DGrayOutRect(const Rect *r, DColor colour) { return Procs().grayOutRect(r, colour); }
int32 DHiliteRect(const Rect *r, DColor c1, DColor c2, DColor c3, DColor c4, DColor c5) {
  return Procs().hiliteRect(r, c1, c2, c3, c4, c5);
}
int32 DScrollRect(const Rect *r, int32 dh, int32 dv, Bool32 invalidate, DColor fill, DColor bwFill) {
  return Procs().scrollRect(r, dh, dv, invalidate, fill, bwFill);
}
int32 DFlush(void) { return Procs().flush(); }

int32 IDraw(ImageID image, const Rect *src, const Rect *dst, DColor fore, DColor back, DColor bwFore,
            DColor bwBack) {
  auto &hooks = DrawNeighbourHooks();
  if (!hooks.imageKind || hooks.imageKind(image) == kNoImage) {
    DBAssert(__FILE__, __LINE__, "IDraw: not an image");
    return 0;
  }
  // Only the colour pair decides this early exit; the black-and-white pair is not consulted.
  if (fore == kDColorTransparent && back == kDColorTransparent) return 0;
  return Procs().iDraw(image, src, dst, fore, back, bwFore, bwBack);
}

int32 TBox(const Rect *r, int32 mode, const uInt8 *text, int32 length, int32 font, DColor textColour, DColor back,
           DColor bwText, DColor bwBack) {
  // Cleared before the early return, so an error from a previous call does not linger when the
  // rectangle is null or empty.
  gFontErr = 0;
  if (!r || DEmptyRect(r)) return 1;
  return Procs().tBox(r, mode, text, length, font, textColour, back, bwText, bwBack);
}

int32 TDraw(void *textRecord) { return Procs().tDraw(textRecord); }

int32 DDrawBits(const BitCopyRec *rec, const void *colourTable, const void *pixels) {
  return Procs().drawBits(rec, colourTable, pixels);
}

void DSelectDrawProcs(ImageID image) {
  auto &hooks = DrawNeighbourHooks();
  const int32 kind = image && hooks.imageKind ? hooks.imageKind(image) : kNoImage;
  // No image means the no-port table even while a window is set, a case in which SelectTable would
  // choose the host table.
  if (!image) {
    gPort.procs = &gNoPortProcs;
    gNoPortProcs.open(0);
    return;
  }
  SelectTable(image, kind);
}

// Undoes the packing: 0xFFF60014 gives horizontal -10 and vertical 20, the int16 casts restoring
// the signs.
void DSetPortOrigin(int32 origin) {
  gPort.originH = static_cast<int16>(static_cast<uInt32>(origin) >> 16);
  gPort.originV = static_cast<int16>(origin & 0xFFFF);
}

int32 DSetPortClip(const Rect *r) {
  if (!gPort.procs) return 0;
  Rect clip;
  if (r)
    clip = *r;
  else
    Procs().portRect(&clip);
  // The rectangle and region are updated before the slot is called, because HostPortClip selects
  // gPort.clipRgn into the dc.
  gPort.clipRect = clip;
  if (gPort.clipRgn) SetRectRgn(gPort.clipRgn, clip.left, clip.top, clip.right, clip.bottom);
  return Procs().portClip(&clip);
}

void DSetPortBW(Bool32 on) {
  // At depth 1 the request is ignored, so a one-bit window port keeps the flag OpenWindowPort set.
  if (DGetPortDepth() > 1) gPort.bw = on;
}

}  // extern "C"

namespace kx::draw {

int32 HostPortClip(const Rect *r) {
  // While recording, the clip goes out as two words and the dc is left alone. Left 10 and top 20
  // give 0x000A0014.
  if (gPort.recording) {
    Record(22, {int32(uInt16(r->top)) | int32(uInt32(uInt16(r->left)) << 16),
                int32(uInt16(r->bottom)) | int32(uInt32(uInt16(r->right)) << 16)});
    return 0;
  }
  const int32 kind = PortKind();
  if ((kind == kPixmapImage || kind == kPICTImage || kind == kEMFImage) && gPort.dc && gPort.clipRgn) {
    // The dc takes a copy of the region, so the shift from port to device coordinates leaves
    // gPort.clipRgn itself unmoved.
    SelectClipRgn(gPort.dc, gPort.clipRgn);
    OffsetClipRgn(gPort.dc, -gPort.originH, -gPort.originV);
  } else if (kind == kWindowImage && gPort.dc && gPort.window && !(**gPort.window).destroyed) {
    // A window keeps the window manager's clip; the port clip narrows it
    // (a plot area clipped on a panel), and the port rectangle gives the
    // window's own clip back.
    const WindRec &w = **gPort.window;
    Rect clip = w.clipRgn ? WRgnRect(w.clipRgn) : w.portRect;
    // When the two do not meet, an empty clip is used so that nothing is drawn.
    if (!DSectRect(&clip, r, &clip)) clip = Rect{};
    // The old clip is removed first because IntersectClipRect can only narrow, and successive
    // clips would otherwise keep shrinking. A window spanning 0 to 200 with a clip of 50 to 300
    // gives 50 to 200, or 40 to 190 with origin 10.
    SelectClipRgn(gPort.dc, 0);
    IntersectClipRect(gPort.dc, clip.left - gPort.originH, clip.top - gPort.originV, clip.right - gPort.originH,
                      clip.bottom - gPort.originV);
  }
  return 0;
}

MgErr DInitDrawMgr() {
  gPort.noDrawing = 0;
  gPort.pen = kNoPen;
  // A table chosen before this start is kept.
  if (!gPort.procs) gPort.procs = &gNoPortProcs;
  gPort.clipRgn = gScratchRgn;
  for (int32 n = 0; n <= 45; ++n) gTangents[n] = std::tan(n * M_PI / 180.0);
  InitPens();
  return mgNoErr;
}

void DCloseDrawMgr() {
  ClosePens();
  PointBuffer(0);
}

namespace {

// Repeated calls reuse the region. gPort.clipRgn is set here and in DInitDrawMgr, so the two may
// run in either order.
void MakeScratchRegion() {
  if (!gScratchRgn) gScratchRgn = CreateRectRgn(0, 0, 0, 0);
  gPort.clipRgn = gScratchRgn;
}

void DisposeScratchRegion() {
  if (gScratchRgn) DeleteObject(gScratchRgn);
  gScratchRgn = 0;
  gPort.clipRgn = 0;
}

// With no dc given, it borrows the frame window's and releases it again; a caller's dc stays the
// caller's. Returns what RealizePalette reports, or 0 without a palette or dc.
int32 RealizeAppPalette(HDC dc) {
  const HPALETTE palette = AppPalette();
  if (!palette) return 0;
  const HWND owner = dc ? 0 : gFrameWindow;
  const HDC target = dc ? dc : GetDC(owner);
  if (!target) return 0;
  SelectPalette(target, palette, FALSE);
  const int32 changed = static_cast<int32>(RealizePalette(target));
  if (!dc) ReleaseDC(owner, target);
  return changed;
}

}  // namespace

// The window manager's hooks are pointed at this code here, so this must run before they are
// needed to make the region or open a port.
void DInstallDrawManager() {
  WinNeighbours &h = WinNeighbourHooks();
  h.makeScratchRegion = MakeScratchRegion;
  h.disposeScratchRegion = DisposeScratchRegion;
  h.initDrawingManager = DInitDrawMgr;
  h.exitDrawingManager = DCloseDrawMgr;
  h.deleteDrawingPalette = DeleteAppPalette;
  h.setPortClip = [](const Rect *r) { DSetPortClip(r); };
  h.setPortOrigin = [](Point origin) {
    DSetPortOrigin(static_cast<int32>(uInt32(uInt16(origin.h)) << 16 | uInt16(origin.v)));
  };
  h.realizePalette = RealizeAppPalette;
  h.portSelected = OpenWindowPort;
}

}  // namespace kx::draw

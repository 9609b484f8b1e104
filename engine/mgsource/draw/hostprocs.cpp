// The host table of drawing procedures: the primitives drawn with the
// system's drawing device, with the engine's pixel rules laid over the
// device's (lines include both ends, frames sit inside their rectangle, wide
// pens inset shapes by half their width). On a picture port each procedure
// records its call instead of drawing.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "colortables.h"
#include "drawport.h"
#include "mgdebug.h"
#include "mgrect.h"
#include "windrec.h"
#include "wport.h"

using namespace kxplat;

namespace kx::draw {
namespace {

// Picture opcodes of the procedures.
enum : int32 {
  kOpSetPixel = 4, kOpMove = 5, kOpMoveTo = 6, kOpLine = 7, kOpLineTo = 8, kOpFrameRect = 9, kOpPaintRect = 10,
  kOpFrameOval = 11, kOpPaintOval = 12, kOpFrameArc = 13, kOpPaintArc = 14, kOpGrayOut = 15, kOpPolyLine = 16,
  kOpPaintPoly = 17, kOpFrameRoundRect = 24, kOpPaintRoundRect = 25, kOpMHLineTo = 34, kOpPolyPatt = 35,
};

// Raster operations of the pattern with the destination.
constexpr DWORD kDestAndPattern = 0x00A000C9;
constexpr DWORD kDestOrPattern = 0x00FA0089;

// Packs one corner into a word, vertical in the low half and horizontal in the high half: top 10,
// left 20 gives 20 * 65536 + 10. The uInt16 casts keep the sign bits of a negative coordinate out
// of the other half. A null rectangle packs as 0.
int32 Word(const Rect *r, bool second) {
  if (!r) return 0;
  return second ? (uInt16(r->bottom) | int32(uInt16(r->right)) << 16) : (uInt16(r->top) | int32(uInt16(r->left)) << 16);
}
// Record arguments are 32-bit words. The size check on DrawProcTable only holds with four-byte
// pointers, so the cast drops no address bits.
int32 Address(const void *p) { return static_cast<int32>(reinterpret_cast<intptr_t>(p)); }

// Local to device coordinates: with an origin of 10, local 25 is device 15. The pen position and
// every rectangle handed in stay local until the device call.
int32 DevH(int32 h) { return h - gPort.originH; }
int32 DevV(int32 v) { return v - gPort.originV; }

// The pen position moves; the device context's current position follows.
void PenTo(int32 h, int32 v) {
  gPort.penH = static_cast<int16>(h);
  gPort.penV = static_cast<int16>(v);
  // Without a device context the stored position still moves, so pen tracking does not depend on
  // drawing.
  if (gPort.dc) MoveToEx(gPort.dc, DevH(h), DevV(v), nullptr);
}

// The common start of a drawing procedure: false when the call is done
// (recorded on a picture port, or nothing to draw with the transparent pen).
bool Begin(int32 opcode, std::initializer_list<int32> args) {
  if (gPort.recording) {
    Record(opcode, args);
    return false;
  }
  CheckPenState();
  // False means either recorded or nothing to draw. Callers that must move the pen in the second
  // case test gPort.recording again to tell them apart.
  return !gPort.noDrawing && gPort.dc;
}

// The raster operation of rectangle fills and frames by the pen's mode.
DWORD RectRop() {
  // Only copy, or and xor have a rectangle operation here; another mode is reported and then drawn
  // as copy.
  switch (CurrentPenMode()) {
    case kPenCopy: return PATCOPY;
    case kPenOr: return kDestOrPattern;
    case kPenXor: return PATINVERT;
    default:
      DBAssert(__FILE__, __LINE__, "a pen mode that rectangles cannot draw in");
      return PATCOPY;
  }
}

// Fills the local rectangle (left, top, right, bottom) with the pen's brush.
void Band(int32 left, int32 top, int32 right, int32 bottom, DWORD rop) {
  // Empty and inverted bands are dropped here, so callers may pass legs or insets that have shrunk
  // to nothing.
  if (right <= left || bottom <= top) return;
  PatBlt(gPort.dc, DevH(left), DevV(top), right - left, bottom - top, rop);
}

// LineTo leaves out the end pixel and moves the device position to it. That is why callers aim one
// pixel further and then call PenTo to bring the device back in step.
void DeviceLineTo(int32 h, int32 v) { LineTo(gPort.dc, DevH(h), DevV(v)); }

// A line from the pen position to (h, v), both ends included.
void LineBothEnds(int32 h, int32 v) {
  const int32 hs = gPort.penH, vs = gPort.penV;
  // From 10 to 14 the device line runs to 15, from 14 to 10 it runs to 9, so both ends are drawn.
  // A line of no length fails this test and falls to the vertical case, which draws its one pixel.
  // A slanted line cannot simply be lengthened without changing its slope, so a one-pixel step to
  // the right adds its end.
  if (v == vs && h != hs) {
    DeviceLineTo(h > hs ? h + 1 : h - 1, v);
  } else if (h == hs) {
    DeviceLineTo(h, v >= vs ? v + 1 : v - 1);
  } else {
    DeviceLineTo(h, v);
    DeviceLineTo(h + 1, v);
  }
}

int32 SetPixel_(int32 h, int32 v) {
  // The result is kept instead of returning at once, because the pen has to move to the pixel even
  // when the pen is transparent.
  const bool draw = Begin(kOpSetPixel, {h, v});
  if (gPort.recording) return 0;
  PenTo(h, v);
  if (draw) {
    DeviceLineTo(h + 1, v);
    // The one-pixel line left the device position at h + 1; this puts it back on the pixel.
    PenTo(h, v);
  }
  return 0;
}

// Does not go through Begin: a transparent pen or a missing device context stops drawing but must
// not stop the pen from moving.
int32 Move(int32 dh, int32 dv) {
  if (gPort.recording) {
    Record(kOpMove, {dh, dv});
    return 0;
  }
  CheckPenState();
  PenTo(gPort.penH + dh, gPort.penV + dv);
  return 0;
}

int32 MoveTo_(int32 h, int32 v) {
  if (gPort.recording) {
    Record(kOpMoveTo, {h, v});
    return 0;
  }
  CheckPenState();
  PenTo(h, v);
  return 0;
}

// a and b are the arguments as the caller gave them, for the record (a distance for Line, a point
// for LineTo_); h and v are the end point in local coordinates. While recording, the port's pen
// stays where it is.
int32 LineToFrom(int32 opcode, int32 a, int32 b, int32 h, int32 v) {
  if (!Begin(opcode, {a, b})) {
    if (!gPort.recording) PenTo(h, v);
    return 0;
  }
  LineBothEnds(h, v);
  PenTo(h, v);
  return 0;
}

int32 Line(int32 dh, int32 dv) { return LineToFrom(kOpLine, dh, dv, gPort.penH + dh, gPort.penV + dv); }
int32 LineTo_(int32 h, int32 v) { return LineToFrom(kOpLineTo, h, v, h, v); }

int32 MHLineTo(int32 h, int32 v, Bool32 verticalFirst) {
  if (!Begin(kOpMHLineTo, {h, v, verticalFirst})) {
    if (!gPort.recording) PenTo(h, v);
    return 0;
  }
  const int32 hp = gPort.penH, vp = gPort.penV;
  // Bands need at least one pixel of thickness, so a width of 0 counts as 1 here.
  const int32 w = CurrentPenWidth() < 1 ? 1 : CurrentPenWidth();
  // Device lines serve pens with an exact solid colour or a line style; the remaining pens are
  // filled as rectangles, where the brush supplies the pattern.
  if (CurrentPenExactSolid() || CurrentPenLineStyle() != PS_SOLID) {
    // Two segments; a thin pen's second one goes one pixel past its end so
    // that the end pixel is drawn.
    const bool thin = CurrentPenWidth() < 2;
    if (!verticalFirst) {
      DeviceLineTo(h, vp);
      // From (0, 0) to (5, 3) with a thin pen the lines run to (5, 0) and then to (5, 4), which
      // draws (5, 3). When the second leg has no length, the first one is lengthened instead, in
      // its own direction.
      const int32 step = v > vp ? 1 : v < vp ? -1 : 0;
      if (step)
        DeviceLineTo(h, thin ? v + step : v);
      else if (thin)
        DeviceLineTo(h + (h >= hp ? 1 : -1), v);
    } else {
      DeviceLineTo(hp, v);
      const int32 step = h > hp ? 1 : h < hp ? -1 : 0;
      if (step)
        DeviceLineTo(thin ? h + step : h, v);
      else if (thin)
        DeviceLineTo(h, v + (v >= vp ? 1 : -1));
    }
  } else {
    // Patterned and dithered pens: two bands of the pen's width, square at
    // the corner.
    const DWORD rop = RectRop();
    // The min and max let a leg run either way, and the + 1 takes in the end pixel: from 2 to 6 at
    // row 10 with width 3 it fills columns 2 to 6 of rows 10 to 12. A leg of no length is skipped.
    auto hBand = [&](int32 h1, int32 h2, int32 row) {
      if (h1 != h2) Band(std::min(h1, h2), row, std::max(h1, h2) + 1, row + w, rop);
    };
    auto vBand = [&](int32 v1, int32 v2, int32 column) {
      if (v1 != v2) Band(column, std::min(v1, v2), column + w, std::max(v1, v2) + 1, rop);
    };
    if (!verticalFirst) {
      hBand(hp, h, vp);
      vBand(vp, v, h);
    } else {
      vBand(vp, v, hp);
      hBand(hp, h, v);
    }
  }
  PenTo(h, v);
  return 0;
}

int32 MHLine(int32 dh, int32 dv, Bool32 verticalFirst) {
  // Goes through the port's current table rather than straight to MHLineTo, so the port's own
  // procedure does the work. The distance has become an end point by then, and with this table a
  // recorded MHLine therefore appears as an MHLineTo.
  return gPort.procs->mhLineTo(gPort.penH + dh, gPort.penV + dv, verticalFirst);
}

// Copies the n + 1 points into the point buffer in device coordinates.
POINT *DevicePoints(const Point *points, int32 n) {
  // n counts segments, not points: n = 3 reads points[0] to points[3], so the caller's array must
  // hold n + 1 entries.
  POINT *buffer = PointBuffer(n + 1);
  if (!buffer) return nullptr;
  for (int32 i = 0; i <= n; ++i) buffer[i] = POINT{DevH(points[i].h), DevV(points[i].v)};
  return buffer;
}

int32 PolyLine(const Point *points, int32 n) {
  if (!Begin(kOpPolyLine, {Address(points), n})) {
    // With nothing to draw, the pen still ends at the last point, as it would after drawing.
    if (!gPort.recording && points && n >= 1) PenTo(points[n].h, points[n].v);
    return 0;
  }
  if (!points || n < 1) return 0;
  POINT *buffer = DevicePoints(points, n);
  // 2 reports that the point buffer could not grow; the pen has not moved then.
  if (!buffer) return 2;
  Polyline(gPort.dc, buffer, n + 1);
  // Polyline leaves out its last pixel and does not touch the device position. So the pen goes to
  // the last point, a one-pixel line draws it, and the second PenTo undoes that step.
  PenTo(points[n].h, points[n].v);
  DeviceLineTo(points[n].h + 1, points[n].v);
  PenTo(points[n].h, points[n].v);
  return 0;
}

// Polygon fills with the selected brush, outlines with the selected pen and closes the shape
// itself. The flag goes into the record but has no effect on drawing here, and the pen position
// stays unchanged.
int32 PaintPoly(const Point *points, int32 n, int32 flag) {
  if (!Begin(kOpPaintPoly, {Address(points), n, flag})) return 0;
  if (!points || n < 1) return 0;
  POINT *buffer = DevicePoints(points, n);
  if (!buffer) return 2;
  Polygon(gPort.dc, buffer, n + 1);
  return 0;
}

int32 FrameRect(const Rect *r) {
  if (!Begin(kOpFrameRect, {Word(r, false), Word(r, true)})) return 0;
  if (!r || DEmptyRect(r)) return 0;
  const int32 w = CurrentPenWidth();
  if (w <= 0) return 0;
  const DWORD rop = RectRop();
  // Four bands inside the rectangle that meet without overlapping, so an
  // xor frame inverts every pixel of the ring once.
  Band(r->left, r->top, r->right - w, r->top + w, rop);
  // In a 10 by 10 rectangle with width 1 each band covers 9 pixels, and the four make the 36
  // pixels of the ring. Lengthening one band would invert a corner twice in xor mode.
  Band(r->right - w, r->top, r->right, r->bottom - w, rop);
  Band(r->left + w, r->bottom - w, r->right, r->bottom, rop);
  Band(r->left, r->top + w, r->left + w, r->bottom, rop);
  return 0;
}

int32 PaintRect(const Rect *r) {
  if (!Begin(kOpPaintRect, {Word(r, false), Word(r, true)})) return 0;
  if (!r) {
    DBAssert(__FILE__, __LINE__, "DPaintRect without a rectangle");
    return 0;
  }
  // Only inverted rectangles are reported; one with equal edges passes and Band draws nothing.
  if (r->left > r->right || r->top > r->bottom) {
    DBAssert(__FILE__, __LINE__, "DPaintRect of an inverted rectangle");
    return 0;
  }
  Rect box = *r;
  const int32 w = CurrentPenWidth();
  // Width 4 takes 2 pixels off each side, so a 10 pixel wide rectangle is painted 6 wide. Widths 0
  // and 1 leave it as it is.
  if (w >= 2) DInsetRect(&box, w / 2, w / 2);
  Band(box.left, box.top, box.right, box.bottom, RectRop());
  return 0;
}

// The box of an oval or rounded rectangle for the pen width.
RECT ShapeBox(const Rect &r, bool extend) {
  Rect box = r;
  const int32 w = CurrentPenWidth();
  // The system leaves out the right and bottom edge of the box, so the extended form adds one
  // pixel there after the inset. With width 3, edges 0 and 10 become 1 and 10; with width 0 the
  // inset is nothing and only the extra pixel remains.
  if (extend && w != 1) {
    DInsetRect(&box, w / 2, w / 2);
    box.right = static_cast<int16>(box.right + 1);
    box.bottom = static_cast<int16>(box.bottom + 1);
  } else if (!extend && w >= 2) {
    DInsetRect(&box, w / 2, w / 2);
  }
  return RECT{DevH(box.left), DevV(box.top), DevH(box.right), DevV(box.bottom)};
}

// Draws with the null brush: the outline only.
template <class F>
void Outline(F draw) {
  // The pen stays selected and draws the outline. The old brush must come back, since later fills
  // rely on the pen's brush being selected in the device context.
  const HGDIOBJ was = SelectObject(gPort.dc, StockNullBrush());
  draw();
  SelectObject(gPort.dc, was);
}

int32 FrameOval(const Rect *r) {
  if (!Begin(kOpFrameOval, {Word(r, false), Word(r, true)})) return 0;
  if (!r || DEmptyRect(r)) return 0;
  const RECT b = ShapeBox(*r, true);
  Outline([&] { Ellipse(gPort.dc, b.left, b.top, b.right, b.bottom); });
  return 0;
}

int32 PaintOval(const Rect *r) {
  if (!Begin(kOpPaintOval, {Word(r, false), Word(r, true)})) return 0;
  if (!r || DEmptyRect(r)) return 0;
  const RECT b = ShapeBox(*r, true);
  // One call fills with the brush and outlines with the pen, so the box needs the same adjustment
  // for the pen width as in FrameOval.
  Ellipse(gPort.dc, b.left, b.top, b.right, b.bottom);
  return 0;
}

int32 FrameRoundRect(const Rect *r, int32 ow, int32 oh) {
  if (!Begin(kOpFrameRoundRect, {Word(r, false), Word(r, true), ow, oh})) return 0;
  if (!r || DEmptyRect(r)) return 0;
  const RECT b = ShapeBox(*r, true);
  Outline([&] { RoundRect(gPort.dc, b.left, b.top, b.right, b.bottom, ow, oh); });
  return 0;
}

int32 PaintRoundRect(const Rect *r, int32 ow, int32 oh) {
  if (!Begin(kOpPaintRoundRect, {Word(r, false), Word(r, true), ow, oh})) return 0;
  if (!r || DEmptyRect(r)) return 0;
  // Unlike the frame, the painted shape is only inset for wide pens and gets no extra pixel on the
  // right and bottom.
  const RECT b = ShapeBox(*r, false);
  RoundRect(gPort.dc, b.left, b.top, b.right, b.bottom, ow, oh);
  return 0;
}

}  // namespace

// The point on the box's edge where the ray of the angle (degrees, 0 at
// twelve o'clock, clockwise) from the centre leaves it, in local coordinates.
POINT ArcPoint(const Rect &r, int32 angle) {
  // The remainder keeps the sign of the angle, so -90 needs the added turn to become 270.
  int32 a = angle % 360;
  if (a < 0) a += 360;
  const int32 ch = (r.left + r.right) / 2, cv = (r.top + r.bottom) / 2;
  const int32 hh = (r.bottom - r.top) / 2, hw = (r.right - r.left) / 2;
  auto t = [](int32 x) { return gTangents[x]; };
  auto cut = [](double x) { return static_cast<int32>(x); };
  // Each eighth of the turn measures from its nearest axis, which keeps the table index within 0
  // to 45. In a box from 0 to 100 both ways, 30 degrees gives 50 + 50 * 0.577 - 1, cut to 77, on
  // the top edge.
  if (a <= 45) return POINT{cut(ch + hh * t(a) - 1), r.top};
  if (a <= 90) return POINT{r.right, cut(cv - hw * t(90 - a) - 1)};
  if (a <= 135) return POINT{r.right, cut(cv + hw * t(a - 90) - 1)};
  if (a <= 180) return POINT{cut(ch + hh * t(180 - a) - 1), r.bottom};
  if (a <= 225) return POINT{cut(ch - hh * t(a - 180) - 1), r.bottom};
  if (a <= 270) return POINT{r.left, cut(cv + hw * t(270 - a) - 1)};
  if (a <= 315) return POINT{r.left, cut(cv - hw * t(a - 270) - 1)};
  return POINT{cut(ch - hh * t(360 - a) - 1), r.top};
}

namespace {

// The system draws arcs anticlockwise from the first point to the second.
template <class F>
void ArcEnds(const Rect &box, int32 start, int32 arc, F draw) {
  POINT p1 = ArcPoint(box, start), p2 = ArcPoint(box, start + arc);
  p1 = POINT{DevH(p1.x), DevV(p1.y)};
  p2 = POINT{DevH(p2.x), DevV(p2.y)};
  const RECT b{DevH(box.left), DevV(box.top), DevH(box.right), DevV(box.bottom)};
  // Angles here grow clockwise, so a positive arc is handed over end first: for start 0 and arc 90
  // the system runs anticlockwise from three o'clock to twelve, which covers the same quarter. A
  // negative arc already runs the system's way.
  if (arc > 0)
    draw(b, p2, p1);
  else
    draw(b, p1, p2);
}

int32 FrameArc(const Rect *r, int32 start, int32 arc) {
  if (!Begin(kOpFrameArc, {Word(r, false), Word(r, true), start, arc})) return 0;
  if (!r || DEmptyRect(r)) return 0;
  Rect box = *r;
  const int32 w = CurrentPenWidth();
  if (w >= 2) DInsetRect(&box, w / 2, w / 2);
  ArcEnds(box, start, arc, [](const RECT &b, POINT a, POINT c) {
    Arc(gPort.dc, b.left, b.top, b.right, b.bottom, a.x, a.y, c.x, c.y);
  });
  return 0;
}

int32 PaintArc(const Rect *r, int32 start, int32 arc) {
  if (!Begin(kOpPaintArc, {Word(r, false), Word(r, true), start, arc})) return 0;
  if (!r || DEmptyRect(r)) return 0;
  Rect box = *r;
  const int32 w = CurrentPenWidth();
  PenState thin{};
  // Pie also outlines the wedge with the pen. The pen is set to 1 pixel for the call so that a
  // wide outline does not spread past the box, and the old width in w is put back below.
  if (w != 1) {
    thin.width = 1;
    DSetPenState(kCurrentPen, kPenWidth, &thin);
    DInsetRect(&box, 1, 1);
  }
  ArcEnds(box, start, arc, [](const RECT &b, POINT a, POINT c) {
    Pie(gPort.dc, b.left, b.top, b.right, b.bottom, a.x, a.y, c.x, c.y);
  });
  if (w != 1) {
    thin.width = static_cast<int16>(w);
    DSetPenState(kCurrentPen, kPenWidth, &thin);
  }
  return 0;
}

// Text and background colours set for a while and put back after.
class DeviceColours {
 public:
  // The old colours are read before Set changes them. Construction, Set and destruction all use
  // gPort.dc, so the port must keep the same device context while the object lives.
  DeviceColours(COLORREF text, COLORREF back)
      : oldText_(GetTextColor(gPort.dc)), oldBack_(GetBkColor(gPort.dc)) {
    Set(text, back);
  }
  void Set(COLORREF text, COLORREF back) {
    if (GetTextColor(gPort.dc) != text) SetTextColor(gPort.dc, text);
    if (GetBkColor(gPort.dc) != back) SetBkColor(gPort.dc, back);
  }
  ~DeviceColours() { Set(oldText_, oldBack_); }

 private:
  COLORREF oldText_, oldBack_;
};

int32 GrayOutRect(const Rect *r, DColor colour) {
  if (!Begin(kOpGrayOut, {Word(r, false), Word(r, true), colour})) return 0;
  if (!r || DEmptyRect(r) || colour == kDColorTransparent) return 0;
  DPenSave saved;
  DSavePen(&saved);
  // This replaces the caller's pen, hence the save before it and the restore at the end.
  DSelectPen(GreyPenIndex(), kDColorWhite, kDColorBlack);
  {
    // The checkerboard's set pixels go black, then black becomes the colour:
    // the pixels in between stay as they were.
    DeviceColours colours(RGB(0, 0, 0), RGB(255, 255, 255));
    // And with white and or with black leave a pixel alone, so pixels under the background colour
    // survive both passes. Those under the text colour are cleared to 0 here, and 0 or the colour
    // is the colour itself.
    Band(r->left, r->top, r->right, r->bottom, kDestAndPattern);
    colours.Set(DColorToDevice(colour), RGB(0, 0, 0));
    Band(r->left, r->top, r->right, r->bottom, kDestOrPattern);
  }
  // The inner block has ended, so the device's text and background colours are back before the pen
  // is selected again.
  DRestorePen(&saved);
  return 0;
}

// The five colours are ignored: highlighting is inversion, so a second call on the same rectangle
// with unchanged pixels removes it.
int32 HiliteRect(const Rect *r, DColor, DColor, DColor, DColor, DColor) {
  if (!gPort.window) {
    DBAssert(__FILE__, __LINE__, "DHiliteRect without a port window");
    return 0;
  }
  DInvertRect(r);
  return 0;
}

// Paints the local rectangle in the colour with the normal pen, the pen
// before it put back after.
void PaintIn(const Rect &r, DColor fill, DColor bwFill) {
  // Returning early spares the pen save and select for a strip that is empty, as happens when
  // scrolling along one axis only.
  if (DEmptyRect(&r)) return;
  DPenSave saved;
  DSavePen(&saved);
  DSelectNormPen(fill, bwFill);
  DPaintRect(&r);
  DRestorePen(&saved);
}

int32 ScrollRect(const Rect *r, int32 dh, int32 dv, Bool32 invalidate, DColor fill, DColor bwFill) {
  if (gPort.recording || !r) return 0;
  if (!gPort.window || !gPort.dc) {
    DBAssert(__FILE__, __LINE__, "DScrollRect without a port window");
    return 0;
  }
  const int32 width = r->right - r->left, height = r->bottom - r->top;
  // Only a move smaller than the rectangle both ways leaves pixels worth keeping. Otherwise the
  // whole rectangle counts as uncovered and is handled at the end.
  if (std::abs(dh) < width && std::abs(dv) < height) {
    const RECT device{DevH(r->left), DevV(r->top), DevH(r->right), DevV(r->bottom)};
    // The rectangle serves as both scroll area and clip, so nothing outside it is changed.
    ScrollDC(gPort.dc, dh, dv, &device, &device, 0, nullptr);
    // The strips the move uncovered: rows first, then the columns of the
    // rows that remain.
    Rect rows = *r, columns = *r;
    // For a rectangle 100 wide and 50 high at 0, 0 moved by dh -10, dv 5, rows becomes the top 5
    // rows at full width and columns the last 10 columns of rows 5 to 49. The strips do not
    // overlap; an axis without movement collapses its strip to empty.
    if (dv > 0) {
      rows.bottom = static_cast<int16>(r->top + dv);
      columns.top = rows.bottom;
    } else if (dv < 0) {
      rows.top = static_cast<int16>(r->bottom + dv);
      columns.bottom = rows.top;
    } else {
      rows.bottom = rows.top;
    }
    if (dh > 0)
      columns.right = static_cast<int16>(r->left + dh);
    else if (dh < 0)
      columns.left = static_cast<int16>(r->right + dh);
    else
      columns.right = columns.left;
    if (invalidate) {
      if (!DEmptyRect(&rows)) WInvalRect(gPort.window, &rows);
      if (!DEmptyRect(&columns)) WInvalRect(gPort.window, &columns);
    }
    if (fill != kDColorTransparent && (dh || dv)) {
      PaintIn(rows, fill, bwFill);
      PaintIn(columns, fill, bwFill);
    }
    return 0;
  }
  if (invalidate) WInvalRect(gPort.window, r);
  if (fill != kDColorTransparent) PaintIn(*r, fill, bwFill);
  return 0;
}

int32 DrawBits(const BitCopyRec *rec, const void *colourTable, const void *pixels) {
  if (!rec || gPort.recording) return 0;
  if (rec->fore == kDColorTransparent && rec->back == kDColorTransparent) return 0;
  if (!gPort.dc) {
    DBAssert(__FILE__, __LINE__, "DDrawBits without a device context");
    return 0;
  }
  DColor fore = rec->fore, back = rec->back;
  // A one-bit port knows only black and white: a fore colour other than white turns black, and a
  // back colour other than black turns white.
  if (gPort.bw) {
    fore = fore == kDColorWhite ? kDColorWhite : kDColorBlack;
    back = back == kDColorBlack ? kDColorBlack : kDColorWhite;
  }
  int32 depth = rec->depth, rowBytes = rec->rowBytes, colours = rec->colourCount;
  const void *bits = pixels;
  void *reduced = nullptr;
  auto &hooks = DrawNeighbourHooks();
  // The reduction counts only if it returns 0 and hands back a buffer. That buffer then belongs to
  // this procedure, which releases it with free on each way out, and rowBytes has been replaced by
  // the length of its rows.
  if (depth > 1 && gPort.depth == 1 && hooks.reduceToOneBit &&
      hooks.reduceToOneBit(rec, colourTable, pixels, &reduced, &rowBytes) == 0 && reduced) {
    bits = reduced;
    depth = 1;
    colours = 2;
    colourTable = nullptr;
  }
  const int32 width = rec->source.right - rec->source.left, height = rec->source.bottom - rec->source.top;
  if (width <= 0 || height <= 0) {
    DBPrintf("DDrawBits: width &/or height <= 0. Can't create pcdata.");
    if (reduced) std::free(reduced);
    return 0;
  }
  // A device-independent bitmap of the pixels, top row first; one-bit
  // pixels take the fore and back colours.
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
  } info{};
  info.header.biSize = sizeof info.header;
  // The width comes from the row length, not from the source rectangle, so that the row length the
  // system works out matches the buffer: 6 bytes at depth 8 are 6 pixels, padded to 8 bytes.
  info.header.biWidth = rowBytes * 8 / (depth ? depth : 1);
  // A negative height marks the rows as running from the top down.
  info.header.biHeight = -height;
  info.header.biPlanes = 1;
  info.header.biBitCount = static_cast<WORD>(depth);
  info.header.biCompression = BI_RGB;
  auto quad = [](DColor c) {
    return RGBQUAD{static_cast<BYTE>(c & 0xFF), static_cast<BYTE>((c >> 8) & 0xFF),
                   static_cast<BYTE>((c >> 16) & 0xFF), 0};
  };
  if (depth == 1) {
    // A 0 bit shows the back colour and a 1 bit the fore colour.
    info.colours[0] = quad(back);
    info.colours[1] = quad(fore);
    info.header.biClrUsed = 2;
  } else if (depth <= 8 && colourTable && colours > 0) {
    const DColor *table = static_cast<const DColor *>(colourTable);
    for (int32 i = 0; i < colours && i < 256; ++i) info.colours[i] = quad(table[i]);
    info.header.biClrUsed = static_cast<DWORD>(colours > 256 ? 256 : colours);
  }
  // Device-independent rows are 32-bit aligned (the engine's may be padded
  // to 16 bits only) and hold deep pixels blue first.
  std::vector<uInt8> aligned;
  // Rounds up to a multiple of 4: 6 becomes 8, and 8 stays 8. Rows of 16 bits and deeper are
  // rebuilt even when already aligned, because their byte order differs.
  const int32 stride = (rowBytes + 3) & ~3;
  if (stride != rowBytes || depth >= 16) {
    aligned.assign(static_cast<size_t>(stride) * height, 0);
    for (int32 y = 0; y < height; ++y)
      HostRowToDibRow(depth, static_cast<const uInt8 *>(bits) + y * rowBytes, aligned.data() + y * stride,
                      info.header.biWidth, rowBytes);
    // bits now points into the vector, which therefore has to live until StretchDIBits has
    // returned.
    bits = aligned.data();
  }
  const Rect &d = rec->dest;
  StretchDIBits(gPort.dc, DevH(d.left), DevV(d.top), d.right - d.left, d.bottom - d.top, rec->source.left,
                rec->source.top, width, height, bits, reinterpret_cast<const BITMAPINFO *>(&info), DIB_RGB_COLORS,
                SRCCOPY);
  if (reduced) std::free(reduced);
  return 0;
}

}  // namespace

}  // namespace kx::draw

using namespace kx::draw;

extern "C" void DInvertRect(const Rect *r) {
  if (!gPort.window || !gPort.dc) {
    DBAssert(__FILE__, __LINE__, "DInvertRect without a port window or device context");
    return;
  }
  // Inversion works on the device pixels directly, so pen, brush and pen position play no part and
  // stay unchanged.
  if (!r || DEmptyRect(r)) return;
  DeviceColours colours(RGB(255, 255, 255), RGB(0, 0, 0));
  const RECT device{DevH(r->left), DevV(r->top), DevH(r->right), DevV(r->bottom)};
  InvertRect(gPort.dc, &device);
}

namespace kx::draw {

void DPolyPatt(const uInt8 *pattern, int32 n, const int16 *hs, const int16 *vs, const Rect *r) {
  if (!pattern || !r) {
    DBAssert(__FILE__, __LINE__, "DPolyPatt without a pattern or a rectangle");
    return;
  }
  if (!Begin(kOpPolyPatt, {Address(pattern), n, Address(hs), Address(vs), Word(r, false), Word(r, true)})) {
    // The pen ends on the last marker even if nothing is drawn; without points it stays put.
    if (!gPort.recording && n > 0) PenTo(hs[n - 1], vs[n - 1]);
    return;
  }
  DBPrintf("onscreen pattern");
  for (int32 k = 0; k < n; ++k) {
    for (int32 column = 0; column < 5; ++column) {
      for (int32 row = 0; row < 5; ++row) {
        // The byte picks the column and the bit the row, with 0x80 at the top. The bytes 20, 20,
        // F8, 20, 20 (hex) make a plus sign: one full column crossed by the middle row.
        // Subtracting 2 centres the marker on its point.
        if (!(pattern[column] & (0x80 >> row))) continue;
        const int32 h = hs[k] + column - 2, v = vs[k] + row - 2;
        MoveToEx(gPort.dc, DevH(h), DevV(v), nullptr);
        DeviceLineTo(h + 1, v);
      }
    }
  }
  // The loop moved only the device position, so the stored pen position and the device are brought
  // together here.
  if (n > 0) PenTo(hs[n - 1], vs[n - 1]);
}

}  // namespace kx::draw

namespace {

int32 HostDepth() {
  auto &hooks = DrawNeighbourHooks();
  // The image's own depth comes first; the depth stored in the port serves window ports that have
  // no image.
  if (gPort.image && hooks.imageDepth) return hooks.imageDepth(gPort.image);
  if (gPort.window) return gPort.depth;
  DBAssert(__FILE__, __LINE__, "DGetPortDepth without an image");
  return 0;
}

int32 HostIsBW() {
  if (!gPort.window) DBAssert(__FILE__, __LINE__, "DIsBW without a port window");
  return gPort.bw;
}

int32 HostIsScreenPort() {
  const int32 kind = PortKind();
  // A window port counts as screen unless a printer page is set; a pixmap port counts as screen
  // too.
  if (kind == kWindowImage) return gPort.printerPage ? 0 : 1;
  return kind == kPixmapImage ? 1 : 0;
}

}  // namespace

// The entries are matched to DrawProcTable by position alone. Many slots share a signature, such
// as FrameRect and PaintRect, so swapping two of them would still compile and draw the wrong
// shape. The three zeros at the end are the image and the pen position.
DrawProcTable gHostProcs = {
    HostDepth,
    HostIsBW,
    HostIsScreenPort,
    HostSelectNormPen,
    HostSelectPen,
    SetPixel_,
    Move,
    MoveTo_,
    Line,
    LineTo_,
    MHLine,
    MHLineTo,
    PolyLine,
    PaintPoly,
    FrameRect,
    PaintRect,
    FrameRoundRect,
    PaintRoundRect,
    FrameOval,
    PaintOval,
    FrameArc,
    PaintArc,
    GrayOutRect,
    HostPortClip,
    [](ImageID image, const Rect *src, const Rect *dst, DColor fore, DColor back, DColor bwFore,
       DColor bwBack) -> int32 {
      auto f = DrawNeighbourHooks().drawImage;
      return f ? f(image, src, dst, fore, back, bwFore, bwBack) : 0;
    },
    DrawBits,
    [](const Rect *r, int32 mode, const uInt8 *text, int32 length, int32 font, DColor textColour, DColor back,
       DColor bwText, DColor bwBack) -> int32 {
      // Text does not pass through Begin, so the recording test is made here, and the drawing
      // pen's transparency does not hold back text.
      if (gPort.recording) {
        Record(18, {Word(r, false), Word(r, true), mode, Address(text), length, font, textColour, back, bwText,
                    bwBack});
        return 0;
      }
      auto f = DrawNeighbourHooks().textBox;
      return f ? f(r, mode, text, length, font, textColour, back, bwText, bwBack) : 0;
    },
    [](void *record) -> int32 {
      auto f = DrawNeighbourHooks().textDraw;
      return f ? f(record) : 0;
    },
    HiliteRect,
    ScrollRect,
    []() -> int32 {
      // The system may batch drawing calls; this carries out those still waiting.
      GdiFlush();
      return 0;
    },
    [](ImageID image) -> int32 {
      // Opening makes this table the port's current one, so calls through gPort.procs reach these
      // procedures. It resets the table's own pen position, not the one in gPort.
      gHostProcs.image = image;
      gHostProcs.penV = gHostProcs.penH = 0;
      gPort.procs = &gHostProcs;
      return 0;
    },
    [](Rect *out) -> int32 {
      if (out) PortImageRect(out);
      return 0;
    },
    0,
    0,
    0,
};

// The composite looks of the built-in control images: slide switches,
// toggles, square and round push buttons with their wells and faces,
// sliders, LEDs and LED buttons with their glints, the knob face, refnum
// frames, documents, the path and tag glyphs, and the dialog-style radio
// buttons, check boxes, buttons, pop-up fields and arrow buttons in the
// system's colours. Each is put together from the shape painters.
#include <cmath>

#include "kxobjquery.h"
#include "mgimage.h"
#include "piccdraw.h"
#include "sbar.h"
#include "winapi.h"

using namespace kx::picc;

namespace {

// GetSysColor keeps red in its lowest byte, while the painters take red in the highest of three,
// so the outer two bytes trade places and green stays. 0xC8D0D4 becomes 0xD4D0C8.
DColor Sys(int index) {
  const kxplat::COLORREF c = kxplat::GetSysColor(index);
  return static_cast<DColor>(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
}
// May be applied to its own result: DrawToggle does so to get the outline for the half of the
// lever that lies in shadow.
DColor Dark(DColor c) { return Hilites(c).dark; }
DColor Light(DColor c) { return Hilites(c).light; }

// The rectangle of a push face standing out by depth c: moved left (not
// for face style 0x2000) and down (not for 0x1000).
Rect FaceMoved(Rect r, int32 c, int32 face) {
  // The size stays the same, and a negative c moves the rectangle back, which DrawRoundPushFace
  // uses to retrace its steps. With c = 3, style 0 shifts by (-3, +3), style 0x2000 by (0, +3) and
  // style 0x1000 by (-3, 0).
  const int32 dh = face == 0x2000 ? 0 : -c, dv = face == 0x1000 ? 0 : c;
  return LTRB(r.left + dh, r.top + dv, r.right + dh, r.bottom + dv);
}

void Polygon(const Point *pts, int32 n, DColor fill, DColor fillBW, DColor line, DColor lineBW) {
  if (Pen(fill, fillBW)) PaintPolygon(pts, n);
  if (Pen(line, lineBW)) OutlinePolygon(pts, n);
}

}  // namespace

// ---- Switches and toggles ----

namespace {

// The lever fills one half of the body, the upper or left one when `first` is set. On a
// black-and-white port the two colours trade roles, so that the body keeps a visible edge and the
// lever is an outlined patch of the fill colour. A clear fill leaves out the body, but the lever
// is still drawn.
void Switch(const Rect &r, DColor frame, DColor fill, bool vertical, bool first) {
  const bool bw = BW();
  if (!Clear(fill)) DrawRect(&r, bw ? frame : fill, fill, 0x1100, 1, 0);
  // The body's one-pixel border stays free of the lever, and the halves leave a gap at the middle.
  // For a height of 22 from 0, q runs from 1 to 21 and mid is 11, so the lever covers 1 to 10 or
  // 12 to 21.
  const Rect q = Inset(r, 1);
  Rect lever;
  if (vertical) {
    const int32 mid = (q.top + q.bottom) / 2;
    lever = first ? LTRB(q.left, q.top, q.right, mid - 1) : LTRB(q.left, mid + 1, q.right, q.bottom);
  } else {
    const int32 mid = (q.left + q.right) / 2;
    lever = first ? LTRB(q.left, q.top, mid - 1, q.bottom) : LTRB(mid + 1, q.top, q.right, q.bottom);
  }
  if (!Empty(lever)) DrawRect(&lever, frame, bw ? fill : frame, 0x4200, 1, vertical ? kPiccHorizontal : kPiccVertical);
}

}  // namespace

// A direction without the kPiccUp bit puts the lever in the lower half.
void DrawUDSwitch(const Rect *r, DColor frame, DColor fill, int32 direction) {
  if (Refused(r, "DrawUDSwitch")) return;
  Switch(*r, frame, fill, true, direction & kPiccUp);
}

void DrawLRSwitch(const Rect *r, DColor frame, DColor fill, int32 direction) {
  if (Refused(r, "DrawLRSwitch")) return;
  Switch(*r, frame, fill, false, direction & kPiccLeft);
}

void DrawToggle(const Rect *rp, DColor frame, DColor fill, int32 direction) {
  if (Refused(rp, "DrawToggle")) return;
  const Rect r = *rp;
  const int32 cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  const bool vertical = direction == kPiccUp || direction == kPiccDown || direction == kPiccVertical;
  // The round base is sized by the breadth across the lever's travel, not by its length. A
  // vertical toggle 40 wide and 80 high has s = 10 and q = 5: a base 20 pixels across and a lever
  // 10 pixels wide where it leaves the base.
  const int32 s = vertical ? (cx - r.left) / 2 : (cy - r.top) / 2, q = s / 2;
  const Rect base = LTRB(cx - s, cy - s, cx + s, cy + s);
  DrawOval(&base, frame, fill, 0x2200, 1);
  // The two neutral directions show the lever at rest as a straight bar over the base, spanning
  // the full breadth across its travel. No perspective halves are needed, so the work ends here.
  if (direction == kPiccHorizontal || direction == kPiccVertical) {
    const Rect bat = direction == kPiccHorizontal ? LTRB(cx - q, r.top, cx + q, r.bottom)
                                                  : LTRB(r.left, cy - q, r.right, cy + q);
    DrawRect(&bat, frame, fill, 0x4200, 1, 0);
    return;
  }
  Point shaft[4], end[4];
  // Polygon corners name pixels, while a rectangle's right and bottom edges lie one past the last
  // pixel, hence the -1.
  const int32 L = r.left, T = r.top, R = r.right - 1, B = r.bottom - 1;
  if (direction & (kPiccUp | kPiccDown)) {
    const bool up = direction & kPiccUp;
    const int32 near = up ? T + q : B - q, edge = up ? T : B;
    // The lever is two four-sided pieces: the shaft, widening from the base towards the viewer,
    // and the end cap, which shares the shaft's points 0 and 3. For the 40 by 80 toggle pointing
    // up, the shaft is (0,5), (15,40), (25,40), (39,5) and the cap (0,5), (5,0), (34,0), (39,5).
    shaft[0] = HV(L, near), shaft[1] = HV(cx - q, cy), shaft[2] = HV(cx + q, cy), shaft[3] = HV(R, near);
    end[0] = HV(L, near), end[1] = HV(L + q, edge), end[2] = HV(R - q, edge), end[3] = HV(R, near);
  } else {
    const bool left = direction & kPiccLeft;
    const int32 near = left ? L + q : R - q, edge = left ? L : R;
    shaft[0] = HV(near, B), shaft[1] = HV(cx, cy + q), shaft[2] = HV(cx, cy - q), shaft[3] = HV(near, T);
    end[0] = HV(near, B), end[1] = HV(edge, B - q), end[2] = HV(edge, T + q), end[3] = HV(near, T);
  }
  const bool bw = BW();
  const DColor dark = Dark(frame), darker = Dark(dark);
  const bool upOrLeft = direction & (kPiccUp | kPiccLeft);
  // Paints the half that lies in shadow: stippled on black-and-white ports, in the half-dark fill
  // otherwise. When there is no stipple pen the current pen stays in use.
  auto fillHalf = [&](const Point *pts) {
    if (Clear(fill)) return;
    if (bw) {
      if (const int32 pen = PiccStipplePen()) DSelectPen(pen, kDColorBlack, kDColorWhite);
      PaintPolygon(pts, 4);
    } else if (Pen(HalfDark(fill))) {
      PaintPolygon(pts, 4);
    }
  };
  // The frame is tested by itself because c is computed from it; a clear frame must suppress the
  // outline whatever c came out as.
  auto outline = [&](const Point *pts, DColor c) {
    if (!Clear(frame) && Pen(c, frame)) OutlinePolygon(pts, 4);
  };
  // The light comes from the top left. A lever pointing up or left turns its shaft away from it,
  // so the shaft is the dark piece; pointing down or right, the end cap is. In both cases the cap
  // is drawn second, over the edge it shares with the shaft.
  if (upOrLeft) {
    fillHalf(shaft);
    outline(shaft, darker);
    if (Pen(fill)) PaintPolygon(end, 4);
    outline(end, dark);
  } else {
    if (Pen(fill)) PaintPolygon(shaft, 4);
    outline(shaft, dark);
    if (Pen(HalfDark(fill), kDColorBlack)) PaintPolygon(end, 4);
    outline(end, darker);
  }
  // Both outlines run through the two shared corners in different shades, so these pixels are set
  // last, in the plain frame colour.
  if (Pen(frame, kDColorBlack)) {
    DSetPixel(end[0].h, end[0].v);
    DSetPixel(end[3].h, end[3].v);
  }
}

// ---- Push buttons ----

void DrawPushFace(const Rect *rp, DColor frame, DColor fill, int32 c, int32 d) {
  // Here c is the depth by which the face stands out and d the face style. The sides are painted
  // first and the face last, over whatever part of them it hides. The moved face reaches c pixels
  // beyond the given rectangle, so the caller must leave that room. A depth of zero or less draws
  // just the face, in place.
  if (!rp || Empty(*rp)) return;
  const Rect r = *rp;
  const bool bw = BW();
  Rect face = r;
  if (c > 0) {
    // The face drops straight down, so of the rectangle behind it a strip of c rows stays visible
    // along the top. That strip is the lit side.
    if (d == 0x2000) {
      if (!bw) Fill(r, HalfLight(fill));
      DrawRect(&r, frame, bw ? fill : kClear, 0x4200, 1, 0);
      face = FaceMoved(r, c, d);
    } else if (d == 0x1000) {
      // The face moves only to the left, and a strip of c columns stays visible on the right. That
      // strip is the shadowed side.
      DrawRect(&r, frame, bw ? frame : Dark(fill), 0x4200, 1, 0);
      face = FaceMoved(r, c, d);
    } else if (c == 1) {
      // At depth 1 a side is a single row or column of pixels, so two lines stand in for the
      // polygons.
      if (Pen(Light(frame), frame)) Line(r.left, r.top, r.right - 1, r.top);
      if (Pen(Dark(frame), frame)) Line(r.right - 1, r.top, r.right - 1, r.bottom - 1);
      face = FaceMoved(r, 1, d);
    } else {
      const int32 R = r.right - 1, B = r.bottom - 1;
      // The two slanted sides share the edge from the top right corner to the moved face's corner.
      // For a 40 by 20 rectangle at the origin and c = 4 the top is (0,0), (39,0), (35,4), (-4,4)
      // and the side (39,0), (39,19), (35,23), (35,4); the face then covers -4 to 36 and 4 to 24.
      const Point top[4] = {HV(r.left, r.top), HV(R, r.top), HV(R - c, r.top + c), HV(r.left - c, r.top + c)};
      const Point side[4] = {HV(R, r.top), HV(R, B), HV(R - c, B + c), HV(R - c, r.top + c)};
      if (!Clear(fill)) {
        Polygon(top, 4, HalfLight(fill), kDColorWhite, Clear(frame) ? kClear : Light(frame), frame);
        Polygon(side, 4, HalfDark(fill), kDColorBlack, Clear(frame) ? kClear : Dark(frame), frame);
      }
      face = FaceMoved(r, c, d);
    }
  }
  DrawRect(&face, frame, fill, 0x4200, 1, 0);
  // The lit and the shadowed edges meet in the face's top right pixel; it is set last, to match
  // the side that is visible next to it.
  if (Pen(d == 0x1000 ? Light(frame) : Dark(frame), frame)) DSetPixel(face.right - 1, face.top);
}

void DrawRoundPushFace(const Rect *rp, DColor frame, DColor fill, int32 c, int32 d) {
  if (!rp || Empty(*rp)) return;
  const Rect r = *rp;
  // The angle at which light turns to shadow. The light arc starts at 270 and sweeps a + 90, which
  // ends at a, where the dark one begins. With a = 45 the light runs from 270 through 0 to 45 and
  // the dark from 45 to 180.
  const int32 a = SplitAngle(r);
  if (Pen(Light(frame), frame)) DFrameArc(&r, 270, a + 90);
  if (Pen(Dark(frame), frame)) DFrameArc(&r, a, a + 90);
  if (!Clear(fill)) {
    Rect q = r;
    Pen(HalfLight(fill), kDColorWhite);
    // The thickness is built from arcs one pixel apart. The light arcs are drawn on the way out,
    // after each move, and the dark ones on the way back, before each move, so both cover the same
    // positions. With c = 4 these are offsets 1, 2, 3, then 3, 2, 1; offset 0 holds the rim drawn
    // above and offset 4 the face.
    for (int32 i = 0; i < c - 1; ++i) {
      q = FaceMoved(q, 1, d);
      DFrameArc(&q, 270, a + 90);
    }
    Pen(HalfDark(fill), kDColorBlack);
    for (int32 i = 0; i < c - 1; ++i) {
      DFrameArc(&q, a, a + 90);
      q = FaceMoved(q, -1, d);
    }
  }
  const Rect face = FaceMoved(r, c, d);
  DrawOval(&face, frame, fill, 0x4200, 1);
}

namespace {

// The depth for a colour style: half of e for 0x300, a quarter for 0x100, the full e otherwise.
// With e = 10 these are 5, 2 and 10.
int32 PushDepth(int32 e, int32 nibble) { return nibble == 0x300 ? e / 2 : nibble == 0x100 ? e / 4 : e; }
// Shrinks the rectangle on the sides towards which the face will move. The 3 is the margin by
// which the button sits inside the well. In a 40 by 40 rectangle e is 10, the well starts at 7 and
// ends at 33, and the button covers 10 to 37 across and 3 to 30 down; at the full depth its face
// lands on 0 to 27 and 13 to 40, just inside.
Rect Well(const Rect &r, int32 e, int32 face) {
  Rect w = r;
  if (face != 0x2000) w.left = S16(w.left + e - 3);
  if (face != 0x1000) w.bottom = S16(w.bottom - (e - 3));
  return w;
}

}  // namespace

void DrawSquarePush(const Rect *rp, DColor frame, DColor fill, int32 nibble, int32 face) {
  if (Refused(rp, "DrawSquarePush")) return;
  // A quarter of the shorter side is the greatest depth a face can have; Well reserves room for it
  // even when PushDepth then gives less, so buttons of different styles share one well.
  const int32 e = std::min(W(*rp) / 4, H(*rp) / 4);
  const Rect well = Well(*rp, e, face);
  if (Empty(well)) return;
  DrawRect(&well, frame, fill, 0x2200, 1, 0);
  Rect top = well;
  InsetClamp(&top, 3);
  DrawPushFace(&top, frame, fill, PushDepth(e, nibble), face);
}

void DrawRoundPush(const Rect *rp, DColor frame, DColor fill, int32 nibble, int32 face) {
  if (Refused(rp, "DrawRoundPush")) return;
  const int32 e = std::min(W(*rp) / 4, H(*rp) / 4);
  const Rect well = Well(*rp, e, face);
  if (Empty(well)) return;
  DrawOval(&well, frame, fill, 0x2200, 1);
  Rect top = well;
  InsetClamp(&top, 3);
  DrawRoundPushFace(&top, frame, fill, PushDepth(e, nibble), face);
}

// ---- Sliders ----

namespace {

void Slider(const Rect &r, DColor frame, DColor fill, bool vertical, bool first, int32 face) {
  const bool bw = BW();
  // The thumb's depth is an eighth of the breadth. The track gives up that much at the left and
  // the bottom, so the raised thumb stays within the rectangle. A vertical slider 16 by 80 has f =
  // 2, a track from 2 to 16 and 0 to 78, and an upper thumb whose face lands on 1 to 13 and 3 to
  // 40.
  const int32 f = vertical ? W(r) / 8 : H(r) / 8;
  const Rect track = LTRB(r.left + f, r.top, r.right, r.bottom - f);
  if (Empty(track)) return;
  if (!Clear(fill)) DrawRect(&track, bw ? frame : fill, fill, 0x1100, 1, 0);
  // The thumb takes the frame colour, so with a clear frame the track is the whole picture.
  if (Clear(frame)) return;
  const Rect q = Inset(track, 1);
  Rect thumb;
  if (vertical) {
    const int32 mid = (q.top + q.bottom) / 2;
    thumb = first ? LTRB(q.left, q.top, q.right, mid - 1) : LTRB(q.left, mid + 1, q.right, q.bottom);
  } else {
    const int32 mid = (q.left + q.right) / 2;
    thumb = first ? LTRB(q.left, q.top, mid - 1, q.bottom) : LTRB(mid + 1, q.top, q.right, q.bottom);
  }
  if (Empty(thumb)) return;
  DrawPushFace(&thumb, frame, bw ? fill : frame, f, face);
  // The grooves lie on the face where it ended up.
  const Rect top = f > 0 ? FaceMoved(thumb, f == 1 && face != 0x1000 && face != 0x2000 ? 1 : f, face) : thumb;
  // Three one-pixel grooves at the quarters of the moved face: on a face 40 pixels long they lie
  // at 10, 20 and 30.
  for (int32 k = 1; k <= 3; ++k) {
    if (vertical) {
      const int32 y = top.top + H(top) * k / 4;
      const Rect g = LTRB(top.left, y, top.right, y + 1);
      DrawGroove(&g, frame, fill, 0x4200, kPiccHorizontal);
    } else {
      const int32 x = top.left + W(top) * k / 4;
      const Rect g = LTRB(x, top.top, x + 1, top.bottom);
      DrawGroove(&g, frame, fill, 0x4200, kPiccVertical);
    }
  }
}

}  // namespace

void DrawUDSlider(const Rect *r, DColor frame, DColor fill, int32 direction, int32 face) {
  if (Refused(r, "DrawUDSlider")) return;
  Slider(*r, frame, fill, true, direction & kPiccUp, face);
}

void DrawLRSlider(const Rect *r, DColor frame, DColor fill, int32 direction, int32 face) {
  if (Refused(r, "DrawLRSlider")) return;
  Slider(*r, frame, fill, false, direction & kPiccLeft, face);
}

// ---- LEDs ----

namespace {

bool FlatOrSolid(int32 nibble) { return nibble == 0x400 || nibble == 0x800; }

// Draws the bezel over the whole rectangle and the lamp two pixels inside it, using the given
// shape for both. The flat and solid styles fill the lamp with the frame colour on a
// black-and-white port, and the mark is then drawn in the fill colour so that it stands out.
template <class Shape>
void LED(const Rect &r, DColor frame, DColor fill, int32 flags, Shape shape) {
  const bool bw = BW();
  const int32 nibble = flags & kPiccColorStyle;
  if (!Clear(frame)) shape(r, frame, bw ? fill : frame);
  const Rect inner = Inset(r, 2);
  if (Empty(inner)) return;
  shape(inner, frame, bw && FlatOrSolid(nibble) ? frame : fill);
  // The mark goes on for the flat and solid styles and for a style with bit 0x100; otherwise the
  // lamp stays plain.
  if (FlatOrSolid(nibble) || (nibble & 0x100)) DrawLEDMark(&inner, fill, fill, flags);
}

}  // namespace

void DrawRoundLED(const Rect *r, DColor frame, DColor fill, int32 flags) {
  if (Refused(r, "DrawRoundLED")) return;
  LED(*r, frame, fill, flags, [](const Rect &q, DColor a, DColor b) { DrawOval(&q, a, b, 0x4200, 1); });
}

void DrawSquareLED(const Rect *r, DColor frame, DColor fill, int32 flags) {
  if (Refused(r, "DrawSquareLED")) return;
  LED(*r, frame, fill, flags, [](const Rect &q, DColor a, DColor b) { DrawRect(&q, a, b, 0x4200, 1, 0); });
}

void DrawLEDMark(const Rect *rp, DColor colour, DColor bw, int32 flags) {
  if (!rp || Empty(*rp) || Clear(colour)) return;
  const Rect r = *rp;
  Pen(Light(colour), bw);
  // Sets how far the marks keep from the edge. Without bits 0x200 and 0x800 the mark is a curved
  // glint at the upper left; with either it is a star of eight rays.
  const int32 d = std::min(W(r), H(r)) / 4;
  if (!(flags & 0x200) && !(flags & 0x800)) {
    Rect q = Inset(r, d);
    if (Empty(q)) return;
    DFrameArc(&q, 270, 90);
    // A second arc, its top and left edges one pixel further in, thickens the glint.
    q.top = S16(q.top + 1), q.left = S16(q.left + 1);
    if (!Empty(q)) DFrameArc(&q, 270, 90);
    return;
  }
  const int32 cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2, e = d / 2;
  // The rays stop e pixels short of the centre, leaving it open. On a 20 by 20 lamp d is 5 and e
  // is 2: the upper ray runs from row 2 to row 8 and the lower from row 17 to row 12. The -3 and
  // the extra -1 keep the margins equal on the sides whose edge lies past the last pixel.
  Line(cx, r.top + 2, cx, cy - e);
  Line(r.left + 2, cy, cx - e, cy);
  Line(r.right - 3, cy, cx + e, cy);
  Line(cx, r.bottom - 3, cx, cy + e);
  Line(r.left + d, r.top + d, cx - e, cy - e);
  Line(r.right - d - 1, r.top + d, cx + e, cy - e);
  Line(r.left + d, r.bottom - d - 1, cx - e, cy + e);
  Line(r.right - d - 1, r.bottom - d - 1, cx + e, cy + e);
}

void DrawLEDButt(const Rect *rp, DColor frame, DColor fill, int32 flags) {
  if (Refused(rp, "DrawLEDButt")) return;
  const Rect r = *rp;
  const bool bw = BW();
  const DColor d = bw && !Clear(frame) ? fill : frame;
  DrawRect(&r, frame, d, 0x4200, 1, 0);
  // The lamp takes the upper two thirds and the push area what is left, with two pixels between
  // them. In a button 20 wide and 30 high the lamp covers 2 to 18 both ways and the push area rows
  // 20 to 28.
  const Rect led = Inset(LTRB(r.left, r.top, r.right, r.top + 2 * H(r) / 3), 2);
  if (!Empty(led)) DrawRoundLED(&led, frame, fill, flags);
  const Rect box = LTRB(r.left + 2, led.bottom + 2, r.right - 2, r.bottom - 2);
  if (Empty(box)) return;
  DrawRect(&box, frame, d, 0x4100, 1, 0);
  const Rect in = Inset(box, 1);
  if (!Empty(in)) DrawRect(&in, frame, d, FlatOrSolid(flags & kPiccColorStyle) ? 0x1100 : 0x2200, 1, 0);
}

// ---- Knob ----

void DrawKnob(const Rect *rp, DColor frame, DColor fill) {
  if (Refused(rp, "DrawKnob")) return;
  const Rect r = *rp;
  const int32 a = SplitAngle(r);
  if (BW()) {
    // The disc is filled first and the stipple laid over its shadow half in three wedges. These
    // leave two gaps of ten degrees, a + 10 to a + 20 and a + 160 to a + 170, where the fill shows
    // through and softens the edge of the shadow.
    if (Pen(fill)) DPaintOval(&r);
    const Rect in = Inset(r, 1);
    if (!Empty(in)) {
      if (const int32 pen = PiccStipplePen()) DSelectPen(pen, kDColorBlack, kDColorWhite);
      DPaintArc(&in, a + 20, 140);
      DPaintArc(&in, a, 10);
      DPaintArc(&in, a + 170, 10);
    }
    if (Pen(frame)) DFrameOval(&r);
  } else {
    // The wedges make up the full circle: 180 degrees lit, 140 in shadow, and two of 20 in the
    // plain fill as the transition at either end of the shadow.
    if (Pen(HalfLight(fill))) DPaintArc(&r, a + 180, 180);
    if (Pen(HalfDark(fill))) DPaintArc(&r, a + 20, 140);
    if (Pen(fill)) {
      DPaintArc(&r, a, 20);
      DPaintArc(&r, a + 160, 20);
    }
    if (Pen(Light(frame), frame)) DFrameArc(&r, a + 180, 180);
    if (Pen(Dark(frame), frame)) DFrameArc(&r, a, 180);
  }
  const Rect centre = Inset(r, std::max<int32>(2, H(r) / 8));
  if (!Empty(centre)) DrawOval(&centre, frame, fill, 0x4200, 1);
}

// ---- Refnums, documents and glyphs ----

void DrawRefNum(const Rect *rp, DColor frame, DColor fill, int32 flags) {
  if (Refused(rp, "DrawRefNum")) return;
  const Rect r = *rp;
  // The size of the corner cut away at the top right, at most 10 pixels and at most half the
  // shorter side.
  const int32 d = std::min<int32>(10, std::min(W(r), H(r)) / 2);
  const int32 L = r.left, T = r.top, R = r.right, B = r.bottom;
  // The bit that asks for the closed body differs by port. With it the body is solid apart from
  // the corner; without it four bars, 4 pixels thick, leave the middle open.
  const bool raised = flags & (BW() ? 0x2000 : 0x200);
  if (!Clear(fill)) {
    if (raised) {
      Fill(LTRB(L, T + d, R, B), fill);
      Fill(LTRB(L, T, R - d, T + d), fill);
    } else {
      Fill(LTRB(L, T, L + 4, B), fill);
      Fill(LTRB(L, B - 4, R, B), fill);
      Fill(LTRB(R - 4, T + d, R, B), fill);
      Fill(LTRB(L, T, R - d, T + 4), fill);
    }
  }
  if (!Clear(frame)) {
    auto vline = [](int32 h0, int32 v0, int32 h1, int32 v1) {
      DMoveTo(h0, v0);
      DMHLineTo(h1, v1, 1);
    };
    // The outer edge is light towards the top left and dark towards the bottom right. The inner
    // edge of the open form takes the two colours the other way round, so that the band between
    // them looks raised.
    Pen(Light(frame), frame);
    vline(L, B - 1, R - d, T);
    if (!raised) vline(R - 5, T + d, L + 4, B - 5);
    Pen(Dark(frame), frame);
    vline(R - 1, T + d, L, B - 1);
    if (!raised) vline(L + 4, B - 5, R - d, T + 4);
    Pen(frame, kDColorBlack);
    DSetPixel(L, B - 1);
  }
  const Rect corner = LTRB(R - d, T, R, T + d);
  Point t[3];
  if (!Empty(corner) && MakeRightTri(&corner, kPiccLeft, t)) DrawTriangle(t, frame, fill, 0x4200, 0);
}

void DrawDocument(const Rect *rp, DColor frame, DColor fill, int32 flags) {
  if (Refused(rp, "DrawDocument")) return;
  const Rect r = *rp;
  const int32 c = std::min<int32>(10, std::min(W(r), H(r)) / 2);
  const int32 L = r.left, T = r.top, R = r.right, B = r.bottom;
  const Point fold[3] = {HV(R - c - 1, T), HV(R - 1, T + c), HV(R - c - 1, T + c)};
  const Point page[6] = {HV(R - c - 1, T), HV(L, T), HV(L, B - 1), HV(R - 1, B - 1), HV(R - 1, T + c),
                         HV(R - c - 1, T + c)};
  if (Pen(fill)) PaintPolygon(fold, 3);
  // In the solid style the page takes the frame colour while the fold keeps the fill, so the
  // turned corner can still be told apart.
  if (Pen((PortStyle(flags) & kPiccSolid) ? frame : fill)) PaintPolygon(page, 6);
  if (Pen(frame)) {
    const Point outline[9] = {HV(R - c - 1, T), HV(R - 1, T + c), HV(R - c - 1, T + c), HV(R - c - 1, T),
                              HV(L, T),         HV(L, B - 1),     HV(R - 1, B - 1),     HV(R - 1, T + c)};
    DPolyLine(outline, 7);
  }
}

void DrawPathGlyph(const Rect *rp, DColor frame, DColor fill, int32 flags) {
  if (Refused(rp, "DrawPathGlyph")) return;
  const Rect r = *rp;
  const int32 g = std::min(W(r), H(r)) / 2, k = (g + 1) / 2;
  const int32 L = r.left, T = r.top, R = r.right, B = r.bottom;
  const Rect a = LTRB(L, T, L + g + 1, T + g + 1), b = LTRB(R - g - 1, B - g - 1, R, B);
  // Remembers the colour of whatever was drawn last, so that the line joining the two squares
  // matches their outline, or their fill when there is no outline. If both colours are clear it
  // stays clear.
  DColor last = kClear;
  if (PortStyle(flags) & kPiccSolid) {
    if (Clear(frame)) return;
    Fill(a, frame);
    Fill(b, frame);
    last = frame;
  } else {
    if (!Clear(fill)) {
      Fill(a, fill);
      Fill(b, fill);
      last = fill;
    }
    if (!Clear(frame)) {
      Frame(a, frame);
      Frame(b, frame);
      last = frame;
    }
  }
  if (Pen(last)) Line(L + g + 1 - k, T + g, R - g - 1 + k, B - g - 1);
}

void DrawTagGlyph(const Rect *rp, DColor frame, DColor fill, int32 flags) {
  if (Refused(rp, "DrawTagGlyph")) return;
  if (Clear(frame)) return;
  const Rect r = *rp;
  const int32 cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  Pen(frame);
  // The glyph has a fixed size of 7 by 8 pixels about the centre, from cx - 3 to cx + 3 and from
  // cy - 4 to cy + 3. It neither scales with the rectangle nor is cut off by it.
  Line(cx - 1, cy - 4, cx + 1, cy - 4);
  Line(cx - 2, cy - 3, cx - 1, cy - 3);
  Line(cx + 1, cy - 3, cx + 2, cy - 3);
  Line(cx, cy - 2, cx, cy);
  Line(cx - 3, cy - 1, cx - 3, cy + 3);
  Line(cx + 3, cy - 1, cx + 3, cy + 3);
  Line(cx - 1, cy + 1, cx + 1, cy + 1);
  for (const auto &[h, v] : {std::pair{cx - 2, cy}, {cx - 2, cy + 2}, {cx + 2, cy}, {cx + 2, cy + 2}}) DSetPixel(h, v);
  const DColor dots = flags == 0x4000 ? fill : frame;
  if (Pen(dots)) {
    DSetPixel(cx, cy - 3);
    DSetPixel(cx - 2, cy + 1);
    DSetPixel(cx + 2, cy + 1);
  }
}

// ---- Dialog looks ----

namespace {
constexpr int32 kCheckGlyph = 2084;
}  // namespace

void DrawDlgCheckGlyph(const Rect *rp, DColor colour, DColor back, DColor bwColour, DColor bwBack) {
  if (!rp || Empty(*rp)) return;
  const ImageID glyph = GlyphByIndex(kCheckGlyph);
  if (!glyph) return;
  Rect g{};
  IGetRect(glyph, &g);
  const Rect &r = *rp;
  // The glyph is centred at its own size and not scaled, so a larger one overhangs evenly: 13
  // pixels in a box of 9 start at -2.
  const int32 l = r.left + (W(r) - W(g)) / 2, t = r.top + (H(r) - H(g)) / 2;
  const Rect at = LTRB(l, t, l + W(g), t + H(g));
  if (!Empty(at)) IDraw(glyph, nullptr, &at, colour, back, bwColour, bwBack);
}

void DrawDlgRadio(const Rect *rp, int32 state) {
  if (!rp || Empty(*rp)) {
    DBPrintf("Drawdlg radio empty rect");
    return;
  }
  const Rect r = *rp;
  const int32 m = std::min(W(r), H(r));
  // The dot is inset by a third of what the 2-pixel border leaves, but by at least 4. For a side
  // of 22 that is 6 and a dot of 10; for a side of 12 it is 4 and a dot of 4.
  const Rect disc = Inset(r, 2), dot = Inset(r, std::max<int32>((m - 4) / 3, 4));
  const DColor window = Sys(kxplat::COLOR_WINDOW), face = Sys(kxplat::COLOR_BTNFACE),
               text = Sys(kxplat::COLOR_WINDOWTEXT);
  // States 0 and 1 lie on the window colour, 2 and 3 on the button face, and the dot shows in 1
  // and 2. This order differs from DrawDlgCheck, where 3 is the marked state on the button face.
  // Other values get just the bevel.
  if (state >= 0 && state <= 3) {
    const bool onFace = state >= 2;
    if (!Empty(disc) && Pen(onFace ? face : window, onFace ? kDColorBlack : kDColorWhite)) DPaintOval(&disc);
    if ((state == 1 || state == 2) && !Empty(dot) && Pen(text, onFace ? kDColorWhite : kDColorBlack))
      DPaintOval(&dot);
  }
  DDrawOvalBevel(&r, 67);
}

void DrawDlgCheck(const Rect *rp, int32 state) {
  if (!rp || Empty(*rp)) return;
  const Rect r = *rp;
  const DColor window = Sys(kxplat::COLOR_WINDOW), face = Sys(kxplat::COLOR_BTNFACE),
               text = Sys(kxplat::COLOR_WINDOWTEXT);
  DrawRect(&r, kClear, window, 0x4400, 2, 0);
  const Rect in = Inset(r, 2);
  if (state == 1) DrawDlgCheckGlyph(&in, text, window, kDColorBlack, kDColorWhite);
  // States 2 and 3 cover the window colour with the button face before the mark is drawn, so the
  // glyph's background must be the face colour there. The bevel comes last, over the edges of the
  // fill.
  if (state == 2 || state == 3) Fill(in, face, kDColorWhite);
  if (state == 3) DrawDlgCheckGlyph(&in, text, face, kDColorBlack, kDColorWhite);
  DDrawBevel(&r, 67);
}

void DrawDlgButton(const Rect *rp, int32 state) {
  if (!rp || Empty(*rp)) return;
  const Rect r = *rp;
  if (BW())
    DrawRect(&r, kDColorBlack, kDColorWhite, 0x4000, 2, 0);
  else
    DrawRect(&r, kClear, Sys(kxplat::COLOR_BTNFACE), 0x101100, 2, 0);
  static const int32 kBevels[4] = {65, 66, 71, 70};
  if (state >= 0 && state <= 3) DDrawBevel(&r, kBevels[state]);
}

void DrawDlgPopup(const Rect *rp, int32 plain) {
  if (!rp || Empty(*rp)) return;
  const Rect r = *rp;
  if (!plain) Fill(r, Sys(kxplat::COLOR_WINDOW), kDColorWhite);
  DDrawBevel(&r, 67);
  const Rect in = Inset(r, 2);
  if (Empty(in)) return;
  const int32 bar = kxplat::GetSystemMetrics(kxplat::SM_CXVSCROLL);
  // The arrow button is as wide as a vertical scroll bar but starts no further left than the
  // field's inside: with an inside of 2 to 12 and a bar of 17, the start is 2, not -5. The plain
  // form is all button.
  const Rect button = plain ? in : LTRB(std::max<int32>(in.left, in.right - bar), in.top, in.right, in.bottom);
  Fill(button, Sys(kxplat::COLOR_BTNFACE), kDColorWhite);
  DDrawBevel(&button, 64);
  // The arrow is the scroll bar's.
  SBarArrow(&button, 3, static_cast<SBarColor>(Sys(kxplat::COLOR_BTNTEXT)), 0);
}

void DrawDlgArrowButton(const Rect *rp, DColor frame, DColor fill, int32 kind) {
  if (!rp || Empty(*rp)) return;
  const Rect r = *rp;
  const int32 cy = (r.top + r.bottom) / 2;
  // A band four pixels high at mid-height for the small triangle of kinds 1024 and 2048. It is
  // empty when the button is 4 pixels wide or less, and the triangle is then left out.
  const Rect box = LTRB(r.left + 2, cy - 2, r.right - 2, cy + 2);
  switch (kind) {
    case 256: {
      Fill(r, fill);
      Frame(r, frame);
      const Rect small = Inset(r, std::max<int32>(1, W(r) / 6), std::max<int32>(1, H(r) / 6));
      if (!Clear(frame) && !Empty(small)) SBarArrow(&small, 3, static_cast<SBarColor>(frame), 0);
      break;
    }
    case 512:
      Fill(r, fill);
      DDrawBevel(&r, 64);
      if (!Clear(frame)) SBarArrow(&r, 3, static_cast<SBarColor>(frame), 0);
      break;
    case 1024:
      Fill(r, fill);
      Frame(r, frame);
      if (!Empty(box)) DrawTriangleIn(&box, frame, frame, 0xC400, kPiccDown);
      break;
    case 2048:
      // The colours of kind 1024 reversed: a triangle in the fill colour on a ground of the frame
      // colour, without an outline.
      Fill(r, frame);
      if (!Empty(box)) DrawTriangleIn(&box, fill, fill, 0xC400, kPiccDown);
      break;
    default:
      break;
  }
}

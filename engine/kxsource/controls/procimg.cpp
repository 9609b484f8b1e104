// The table of the built-in procedural images and their procedures: each
// family decodes its parameter word, has its painter draw, and answers the
// image manager's geometric questions (hit test, intersection, natural
// size, shape kind) for its shape. Lines are the one family with own data:
// their two end points, which travel with a VI as 12 big-endian bytes.
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "bigendian.h"
#include "kxobjquery.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "piccdraw.h"
#include "sbar.h"
#include "winapi.h"

using namespace kx::picc;

namespace {

// A procedural image is driven through one function shape: a message number, a pointer to its
// parameter word, and a PiccMsgBlock that carries the inputs in and the answers out. The
// procedures stamped out by the macro hand their Family record to Dispatch, which runs the
// family's own painter, hit test or bounds and passes the other messages to DefaultProc. Most
// painters and hit tests build their geometry with the same helper, so a change to a helper moves
// both together. PiccLineProc goes its own way, because it reads and rewrites three words instead
// of one. MakeTable lists procedures with parameter words in image-number order, and
// FPImageNumberOf searches those rows to turn an image back into its number.
const char kSource[] = "picc";

// ---- The two defaults ----

// How a family answers message 7: its shape kind, and whether it covers
// its area: never, always, or when neither colour is transparent.
enum Opaque { kNever, kAlways, kColours };

// The return value is 0 on every path; answers travel in the block's result, kind or rect. The
// block must not be null here, since it is read without a check: Dispatch, PiccLineProc and the
// two public default procedures test it first. The oval flag switches drawing, hit test,
// intersection and kind between the rectangle and its inscribed ellipse.
int32 DefaultProc(int32 message, int32 *param, PiccMsgBlock *b, bool oval) {
  switch (message) {
    case kPiccInit:
    case kPiccOffset:
    case kPiccBackColor:
      return 0;
    case kPiccDraw: {
      if (!b->rect || Empty(*b->rect)) return 0;
      // The placeholder look of a shape that draws nothing itself.
      const Rect r = *b->rect;
      // A transparent colour is replaced, black for the back and white for the fore, so the
      // placeholder stays visible even when both colours are clear.
      const DColor back = Clear(b->back) ? kDColorBlack : b->back, fore = Clear(b->fore) ? kDColorWhite : b->fore;
      Pen(back);
      if (oval)
        DPaintOval(&r);
      else
        DPaintRect(&r);
      Pen(fore);
      if (oval)
        DFrameOval(&r);
      else
        DFrameRect(&r);
      Line(r.left, r.top, r.right - 1, r.bottom - 1);
      Line(r.left, r.bottom, r.right, r.top);
      return 0;
    }
    case kPiccHitPt:
      // A missing rectangle answers 0, not an error, so a caller can't tell it from a miss.
      b->result = b->rect ? (oval ? PtInEllipse(b->point, b->rect) : DPtInRect(b->point, b->rect)) : 0;
      return 0;
    case kPiccSectRect: {
      // DSectRect needs somewhere to put the overlap. The overlap is then dropped, because this
      // message reports just whether the two shapes meet.
      Rect meet{};
      b->result = b->rect && b->otherRect
                      ? (oval ? RectMeetsEllipse(b->otherRect, b->rect) : DSectRect(b->otherRect, b->rect, &meet))
                      : 0;
      return 0;
    }
    case kPiccGetBounds:
      // Here the rectangle is an output: whatever the caller had in it is replaced by the natural
      // size.
      if (b->rect) *b->rect = Rect{0, 0, 32, 32};
      return 0;
    case kPiccGetKind:
      b->kind = oval ? kPiccShapeOval : kPiccShapeRect;
      // The result tells whether the shape covers its area. The plain rectangle answers 0 whatever
      // its colours, while the oval answers 1 when neither colour is clear.
      b->result = oval && !Clear(b->fore) && !Clear(b->back);
      return 0;
    case kPiccHasData:
      b->result = 0;
      return 0;
    default:
      // A null param keeps an unknown message quiet. Flatten, unflatten, get points and set points
      // have no case above, so sending one of them to a family other than lines ends here and
      // asserts if a parameter word was given.
      if (param) DBAssert(kSource, __LINE__, DBSPrintf("picc: unknown message %ld", static_cast<long>(message)));
      return 0;
  }
}

// ---- Families ----

struct Family {
  // The painter gets the whole parameter word and masks out the fields it needs. Dispatch calls it
  // for an empty rectangle too, so a painter or the routine it calls has to cope with one.
  void (*draw)(const Rect &r, DColor fore, DColor back, int32 param);
  // Chooses which DefaultProc shape serves the messages the family leaves open. Intersection is
  // one of them for each family, so a triangle is intersected as its bounding rectangle and a ring
  // as a full ellipse.
  bool oval;  // the default procedure
  // Reported by Dispatch as it stands; it is independent of the oval flag, so the two must be kept
  // in step by hand.
  int32 kind;
  Opaque opaque;
  bool (*hit)(const Rect &r, Point pt, int32 param) = nullptr;  // message 2; null: the default
  Rect (*bounds)(int32 param) = nullptr;                          // message 4; null: 32 x 32
};

// A case that breaks out of the switch falls through to DefaultProc, which is how a null hit or
// bounds pointer gets the default behaviour. A null param is treated as parameter word 0, so a
// family still draws without one.
int32 Dispatch(const Family &f, int32 message, int32 *param, PiccMsgBlock *b) {
  if (!b) return 0;
  const int32 p = param ? *param : 0;
  switch (message) {
    case kPiccDraw:
      if (b->rect) f.draw(*b->rect, b->fore, b->back, p);
      return 0;
    case kPiccHitPt:
      if (!f.hit) break;
      // The empty test comes before the family's hit function, so those functions may divide the
      // rectangle up without meeting an empty one from here.
      b->result = b->rect && !Empty(*b->rect) && f.hit(*b->rect, b->point, p);
      return 0;
    case kPiccGetBounds:
      if (!f.bounds) break;
      if (b->rect) *b->rect = f.bounds(p);
      return 0;
    case kPiccGetKind:
      b->kind = f.kind;
      // With kColours, a clear fore or a clear back is enough to make the answer 0. The caller's
      // colours therefore matter for this message, not just for drawing.
      b->result = f.opaque == kAlways || (f.opaque == kColours && !Clear(b->fore) && !Clear(b->back));
      return 0;
    default:
      break;
  }
  return DefaultProc(message, param, b, f.oval);
}

// These helpers mask the parameter word without shifting, so a field keeps its place and can be
// compared with the kPicc constants directly.
int32 Wd(int32 p) { return p & kPiccSizeMask; }
int32 Fl(int32 p) { return p & kPiccFlagsMask; }
int32 Dir(int32 p) { return p & kPiccDirMask; }
// True when p shares any bit with kPiccVertical. LineFromRect compares the whole direction field
// instead, so the two tests are not interchangeable.
bool Vertical(int32 p) { return p & kPiccVertical; }
bool In(const Rect &r, Point pt) { return DPtInRect(pt, &r); }
bool InTri(const Point t[3], Point pt) { return PtInPoly(pt, t, 3); }

// The system colours of the dialog looks.
DColor Sys(int index) {
  // COLORREF holds red in its low byte while DColor wants red on top, so the outer bytes change
  // places and green stays. For example 0x00112233 becomes 0x332211.
  const kxplat::COLORREF c = kxplat::GetSysColor(index);
  return static_cast<DColor>(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
}

// Boxes and discs.
void BoxDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  // In a shaded word the direction bits steer the ramp. When the port can't show a ramp (BW()
  // answers true or the depth is under 8), the box falls back to a plain DrawRect with direction
  // 0, so that the ramp's direction is not handed to it as its own.
  const bool shaded = p & kPiccShaded;
  if (shaded && !BW() && DGetPortDepth() >= 8) {
    DrawShadedRect(&r, fore, back, Fl(p), Wd(p), Dir(p));
    // The box keeps its edges over the ramp.
    DrawRect(&r, fore, kClear, Fl(p), Wd(p), 0);
    return;
  }
  DrawRect(&r, fore, back, Fl(p), Wd(p), shaded ? 0 : Dir(p));
}
void DiscDraw(const Rect &r, DColor fore, DColor back, int32 p) { DrawOval(&r, fore, back, Fl(p), Wd(p)); }

// Frames and rings.
bool SolidStyle(int32 p) { return PortStyle(p) & kPiccSolid; }
void BoxFrameDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  // A nonzero size field adds a first pass with 4 before the usual pass with 2. The order matters,
  // since the second pass paints over the first.
  if (Wd(p)) DrawRectFrame(&r, fore, back, Fl(p), 4);
  DrawRectFrame(&r, fore, back, Fl(p), 2);
}
// A solid frame is hit anywhere in the rectangle, other styles just in the band along the edges.
// The band is 3 deep, or 5 with a size field, one more than the 2 or 4 given to the painter. In a
// 20 x 20 box at the origin with size 0, the point (1, 10) hits and (10, 10) misses.
bool BoxFrameHit(const Rect &r, Point pt, int32 p) {
  if (!In(r, pt)) return false;
  if (SolidStyle(p)) return true;
  Rect in = r;
  InsetClamp(&in, Wd(p) ? 5 : 3);
  return !In(in, pt);
}
void RingDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  if (Wd(p)) DrawOvalFrame(&r, fore, back, Fl(p), 5);
  DrawOvalFrame(&r, fore, back, Fl(p), 3);
}
// The outer test uses the ellipse, then the same ellipse inset by 4, or by 6 with a size field, is
// cut out. As with BoxFrameHit the inset is one more than the 3 or 5 that RingDraw passes.
bool RingHit(const Rect &r, Point pt, int32 p) {
  if (SolidStyle(p)) return In(r, pt);
  if (!PtInEllipse(pt, &r)) return false;
  Rect in = r;
  InsetClamp(&in, Wd(p) ? 6 : 4);
  return !PtInEllipse(pt, &in);
}
void WideBoxFrameDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  // The frame takes a quarter of the shorter side, rounded down: a 40 x 20 box gives 5.
  // WideRingDraw uses the same rule, so both shapes keep the same weight in equal rectangles.
  DrawRectFrame(&r, fore, back, Fl(p) | 0x8800, std::min(W(r), H(r)) / 4);
}
void WideRingDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  DrawOvalFrame(&r, fore, back, Fl(p) | 0x8800, std::min(W(r), H(r)) / 4);
}
void CheckBoxDraw(const Rect &r, DColor fore, DColor back, int32 p) { DrawCheckBox(&r, fore, back, Fl(p)); }

// Push buttons, switches, toggles, sliders, LEDs.
void RoundPushDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  // The colour and BW style bits go in as two separate arguments where most painters here pass the
  // combined Fl(p).
  DrawRoundPush(&r, fore, back, p & kPiccColorStyle, p & kPiccBWStyle);
}
void SquarePushDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  DrawSquarePush(&r, fore, back, p & kPiccColorStyle, p & kPiccBWStyle);
}
void SwitchDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  if (Vertical(p))
    DrawUDSwitch(&r, fore, back, Dir(p));
  else
    DrawLRSwitch(&r, fore, back, Dir(p));
}
void ToggleDraw(const Rect &r, DColor fore, DColor back, int32 p) { DrawToggle(&r, fore, back, Dir(p)); }
void SliderDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  if (Vertical(p))
    DrawUDSlider(&r, fore, back, Dir(p), p & kPiccBWStyle);
  else
    DrawLRSlider(&r, fore, back, Dir(p), p & kPiccBWStyle);
}
void RoundLEDDraw(const Rect &r, DColor fore, DColor back, int32 p) { DrawRoundLED(&r, fore, back, Fl(p)); }
void SquareLEDDraw(const Rect &r, DColor fore, DColor back, int32 p) { DrawSquareLED(&r, fore, back, Fl(p)); }
void LEDButtonDraw(const Rect &r, DColor fore, DColor back, int32 p) { DrawLEDButt(&r, fore, back, Fl(p)); }

// Triangles and arrows.
int32 Order(int32 p, int32 bit) {
  const bool bw = BW();
  // The result is a masked flag to be read as zero or nonzero, not a position. With the direction
  // bit set and BW() false, flags 0x4200 give 0x200 and flags 0x4100 give 0; with the bit unset
  // the two outcomes change places, to 0 and 0x100.
  return (p & bit) ? p & (bw ? 0x2000 : 0x200) : p & (bw ? 0x1000 : 0x100);
}
void TriangleDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  Point t[3];
  if (MakeTri(&r, Dir(p), t)) DrawTriangle(t, fore, back, Fl(p), Order(p, kPiccLeft));
}
bool TriangleHit(const Rect &r, Point pt, int32 p) {
  Point t[3];
  // The order of the && matters: t is uninitialised until MakeTri succeeds, so InTri must not run
  // after a failure.
  return MakeTri(&r, Dir(p), t) && InTri(t, pt);
}
void RightTriangleDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  Point t[3];
  // Same scheme as TriangleDraw, but the up/down bit rather than the left/right one decides the
  // flag that Order picks.
  if (MakeRightTri(&r, Dir(p), t)) DrawTriangle(t, fore, back, Fl(p), Order(p, kPiccDown));
}
bool RightTriangleHit(const Rect &r, Point pt, int32 p) {
  Point t[3];
  return MakeRightTri(&r, Dir(p), t) && InTri(t, pt);
}
void ArrowBoxDraw(const Rect &r, DColor fore, DColor back, int32 p) { DrawArrowRect(&r, fore, back, Fl(p), Dir(p)); }

// Rounded boxes, oblongs, half discs.
void RoundBoxDraw(const Rect &r, DColor fore, DColor back, int32 p) { DrawRndRect(&r, fore, back, Fl(p), Wd(p)); }
void OblongDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  DrawOblong(&r, fore, back, Fl(p), Wd(p), Dir(p));
}
// Builds the full ellipse of which r shows one half, by doubling r away from the rounded side. For
// r from 0 to 10 across, left gives 0 to 20 and right gives -10 to 10. The bits are tested in the
// order left, right, up, so left wins when several are set, and anything else counts as down.
Rect HalfShape(const Rect &r, int32 p) {
  const int32 d = Dir(p);
  if (d & kPiccLeft) return LTRB(r.left, r.top, 2 * r.right - r.left, r.bottom);
  if (d & kPiccRight) return LTRB(2 * r.left - r.right, r.top, r.right, r.bottom);
  if (d & kPiccUp) return LTRB(r.left, r.top, r.right, 2 * r.bottom - r.top);
  return LTRB(r.left, 2 * r.top - r.bottom, r.right, r.bottom);
}
void HalfDiscDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  // The check is made on r itself, before HalfShape doubles it; the ellipse that DrawHalfOval
  // receives is twice as large in one axis.
  if (Refused(&r, "DrawHalfOval")) return;
  const Rect shape = HalfShape(r, p);
  DrawHalfOval(&shape, fore, back, Fl(p), Dir(p));
}
bool HalfDiscHit(const Rect &r, Point pt, int32 p) {
  const Rect shape = HalfShape(r, p);
  // The ellipse reaches beyond r on the flat side, so the rectangle test is what cuts it back to
  // the visible half.
  return In(r, pt) && PtInEllipse(pt, &shape);
}

// Knob and glyphs.
void KnobDraw(const Rect &r, DColor fore, DColor back, int32) { DrawKnob(&r, fore, back); }
bool KnobHit(const Rect &r, Point pt, int32) { return PtInEllipse(pt, &r); }
// Either of two bits is enough. They are taken from the BW half of the flags or from the colour
// half, depending on BW(). In the table 0x4400 and 0x8400 count as documents in both cases, 0x1100
// and 0x2200 in neither.
bool DocumentStyle(int32 p) { return BW() ? (p & 0xC000) : (p & 0xC00); }
void RefNumDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  if (DocumentStyle(p))
    DrawDocument(&r, fore, back, Fl(p));
  else
    DrawRefNum(&r, fore, back, Fl(p));
}
bool RefNumHit(const Rect &r, Point pt, int32 p) {
  if (!In(r, pt)) return false;
  // Documents and the 0x2200 look are hit over the whole rectangle. What is left, such as 0x1100,
  // is hit just in a border 5 pixels deep, so the middle lets the point through.
  if (DocumentStyle(p) || (p & (BW() ? 0x2000 : 0x200))) return true;
  return !In(Inset(r, 5), pt);
}
void PathGlyphDraw(const Rect &r, DColor fore, DColor back, int32 p) { DrawPathGlyph(&r, fore, back, Fl(p)); }
void TagGlyphDraw(const Rect &r, DColor fore, DColor back, int32 p) { DrawTagGlyph(&r, fore, back, Fl(p)); }

// The size field of a glyph box is not a width but an offset from this image number: a field of 3
// selects image 2056.
constexpr int32 kFirstGlyphImage = 2053;
void GlyphBoxDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  DrawRect(&r, BW() ? fore : back, back, Fl(p), 1, 0);
  // The box has already been drawn, so a clear fore or a missing glyph leaves an empty box rather
  // than nothing.
  if (Clear(fore) || Empty(r)) return;
  const ImageID glyph = GlyphByIndex(kFirstGlyphImage + Wd(p));
  if (!glyph) return;
  Rect box = Inset(r, 1), g{};
  IGetRect(glyph, &g);
  const int32 gw = W(g), gh = H(g);
  // A glyph at least half the size of its box keeps its own size in each
  // axis where it is smaller, centred.
  if (2 * gh >= H(box) && 2 * gw >= W(box)) {
    // In a 20 x 20 box a 12 x 30 glyph passes the half-size test and is centred across, from 4 to
    // 16, while its height is squeezed to 20. An 8 x 8 glyph fails the test and is stretched over
    // the whole box. An odd leftover pixel falls on the right or at the bottom.
    if (gw < W(box)) box = LTRB(box.left + (W(box) - gw) / 2, box.top, box.left + (W(box) - gw) / 2 + gw, box.bottom);
    if (gh < H(box)) box = LTRB(box.left, box.top + (H(box) - gh) / 2, box.right, box.top + (H(box) - gh) / 2 + gh);
  }
  if (!Empty(box)) IDraw(glyph, nullptr, &box, fore, back, fore, back);
}
void SideBoxDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  // A strip of a quarter of the width plus one pixel is left free, on the right for the left
  // direction and on the left otherwise. At width 16 the strip is 5 and the box 11. The default
  // hit test still covers the whole rectangle, strip included.
  const int32 q = W(r) / 4 + 1;
  const Rect box = (Dir(p) & kPiccLeft) ? LTRB(r.left, r.top, r.right - q, r.bottom)
                                        : LTRB(r.left + q, r.top, r.right, r.bottom);
  DrawRect(&box, fore, BW() ? back : fore, 0x4200, 1, kPiccVertical);
}
void DiamondDraw(const Rect &r, DColor fore, DColor back, int32 p) { DrawDiamond(&r, fore, back, p); }
bool DiamondHit(const Rect &r, Point pt, int32) {
  const int32 cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  // The corners are the midpoints of the sides. Right and bottom are taken one pixel in, because a
  // rectangle's far edges lie just past its last pixel.
  const Point d[4] = {HV(cx, r.top), HV(r.right - 1, cy), HV(cx, r.bottom - 1), HV(r.left, cy)};
  return PtInPoly(pt, d, 4);
}

// The dialog looks in the system colours.
void DlgButtonDraw(const Rect &r, DColor, DColor, int32 p) { DrawDlgButton(&r, Wd(p)); }
void DlgPopupDraw(const Rect &r, DColor, DColor, int32 p) { DrawDlgPopup(&r, Wd(p)); }
void DlgRadioDraw(const Rect &r, DColor, DColor, int32 p) { DrawDlgRadio(&r, Wd(p)); }
void DlgCheckDraw(const Rect &r, DColor, DColor, int32 p) { DrawDlgCheck(&r, Wd(p)); }
void DlgFieldDraw(const Rect &r, DColor, DColor, int32) {
  if (Empty(r)) return;
  Fill(r, Sys(kxplat::COLOR_WINDOW), kDColorWhite);
  DDrawBevel(&r, 67);
}
void DlgFrameDraw(const Rect &r, DColor, DColor, int32) {
  if (!Empty(r)) DDrawBevel(&r, 69);
}
// A hollow shape: just the outer 2 pixels are hit, so points inside the frame reach whatever lies
// there.
bool DlgFrameHit(const Rect &r, Point pt, int32) { return In(r, pt) && !In(Inset(r, 2), pt); }
void SysBevelDraw(const Rect &r, DColor, DColor, int32) {
  if (!Empty(r)) DDrawBevel(&r, 69);
}
void ButtonFaceDraw(const Rect &r, DColor, DColor, int32) {
  DrawRect(&r, Sys(kxplat::COLOR_BTNFACE), kDColorWhite, 0x4800, 0, 0);
}
void MenuFaceDraw(const Rect &r, DColor, DColor, int32) {
  const DColor menu = Sys(kxplat::COLOR_MENU);
  DrawRect(&r, menu, menu, 0x8800, 0, 0);
}
void MenuBoxDraw(const Rect &r, DColor, DColor, int32) {
  DrawRect(&r, kDColorBlack, Sys(kxplat::COLOR_MENU), 0x4400, 1, 0);
}
void DlgArrowButtonDraw(const Rect &r, DColor fore, DColor back, int32 p) { DrawDlgArrowButton(&r, fore, back, p); }

// Process-control shapes.
void ValveDraw(const Rect &r, DColor fore, DColor back, int32 p, int32 style) {
  ValveGeom g{};
  // Despite its name DrawValve serves to work out the geometry in g, and ValveHit calls it for the
  // same purpose; PaintValve does the painting. The tee, elbow, pipe, pump and motor below are
  // split the same way, and a false answer means there is no geometry to paint or test.
  if (DrawValve(&r, Dir(p), style, &g)) PaintValve(&g, fore, back, Fl(p), Dir(p), style);
}
bool ValveHit(const Rect &r, Point pt, int32 p, int32 style) {
  ValveGeom g{};
  if (!DrawValve(&r, Dir(p), style, &g)) return false;
  // Style 512 has a round actuator and is tested as an ellipse; style 256 has a rectangular one.
  const bool actuator = style == 512 ? PtInEllipse(pt, &g.actuator) : In(g.actuator, pt);
  // The body is two triangles that meet at body[2], so they are tested one by one instead of as a
  // single crossing outline.
  const Point t1[3] = {g.body[0], g.body[1], g.body[2]}, t2[3] = {g.body[2], g.body[3], g.body[4]};
  return actuator || In(g.stem, pt) || InTri(t1, pt) || InTri(t2, pt);
}
void Valve1Draw(const Rect &r, DColor fore, DColor back, int32 p) { ValveDraw(r, fore, back, p, 256); }
void Valve2Draw(const Rect &r, DColor fore, DColor back, int32 p) { ValveDraw(r, fore, back, p, 512); }
bool Valve1Hit(const Rect &r, Point pt, int32 p) { return ValveHit(r, pt, p, 256); }
bool Valve2Hit(const Rect &r, Point pt, int32 p) { return ValveHit(r, pt, p, 512); }

void TeeDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  TeeGeom g{};
  if (DrawTee(&r, Dir(p), &g)) PaintTee(&r, &g, fore, back, Fl(p), Dir(p));
}
bool TeeHit(const Rect &r, Point pt, int32 p) {
  TeeGeom g{};
  if (!DrawTee(&r, Dir(p), &g)) return false;
  for (const Rect &f : g.flange)
    if (In(f, pt)) return true;
  // The run and the branch, each a convex piece of the polygon, and the
  // two shoulders where they meet.
  const Point *q = g.poly;
  const Point run[4] = {q[0], q[1], q[2], q[9]}, branch[4] = {q[4], q[5], q[6], q[7]};
  const Point s1[4] = {q[2], q[3], q[4], q[7]}, s2[4] = {q[7], q[8], q[9], q[2]};
  return PtInPoly(pt, run, 4) || PtInPoly(pt, branch, 4) || PtInPoly(pt, s1, 4) || PtInPoly(pt, s2, 4);
}
void ElbowDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  ElbowGeom g{};
  if (DrawElbow(&r, Dir(p), &g)) PaintElbow(&r, &g, fore, back, Fl(p), Dir(p));
}
bool ElbowHit(const Rect &r, Point pt, int32 p) {
  ElbowGeom g{};
  if (!DrawElbow(&r, Dir(p), &g)) return false;
  if (In(g.flange[0], pt) || In(g.flange[1], pt)) return true;
  const Rect bend = Inset(g.bend, -W(g.bend), -H(g.bend));
  if (In(g.bend, pt) && PtInEllipse(pt, &bend)) return true;
  const Point *q = g.poly;
  // a and b are the two arms of the elbow's eight-point outline. t and j take corners from both
  // arms, to cover the corner region where they join.
  const Point a[4] = {q[0], q[1], q[2], q[3]}, b[4] = {q[4], q[5], q[6], q[7]}, t[3] = {q[3], q[4], q[7]};
  const Point j[4] = {q[0], q[3], q[4], q[7]};
  return PtInPoly(pt, a, 4) || PtInPoly(pt, b, 4) || InTri(t, pt) || PtInPoly(pt, j, 4);
}
void PipeDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  PipeGeom g{};
  if (DrawPipe(&r, Dir(p), &g)) PaintPipe(&r, &g, fore, back, Fl(p), Dir(p));
}
bool PipeHit(const Rect &r, Point pt, int32 p) {
  PipeGeom g{};
  return DrawPipe(&r, Dir(p), &g) && (In(g.body, pt) || In(g.flange[0], pt) || In(g.flange[1], pt));
}
// The two sizes are the same rectangle turned, chosen by any vertical bit, so a new pipe already
// lies along its flow. BarBounds follows the same pattern.
Rect PipeBounds(int32 p) { return (p & kPiccVertical) ? Rect{0, 0, 32, 16} : Rect{0, 0, 16, 32}; }
void PumpDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  PumpGeom g{};
  if (DrawPump(&r, Dir(p), &g)) PaintPump(&g, fore, back, Fl(p), Dir(p));
}
bool PumpHit(const Rect &r, Point pt, int32 p) {
  PumpGeom g{};
  return DrawPump(&r, Dir(p), &g) && (In(g.outlet, pt) || InTri(g.foot, pt) || PtInEllipse(pt, &g.housing));
}
void MotorDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  MotorGeom g{};
  if (DrawMotor(&r, &g)) PaintMotor(&g, fore, back, Fl(p));
}
bool MotorHit(const Rect &r, Point pt, int32) {
  MotorGeom g{};
  if (!DrawMotor(&r, &g)) return false;
  // The four-cornered foot is split along the diagonal from corner 0 to corner 2, and the two
  // triangles together cover it.
  const Point t1[3] = {g.foot[0], g.foot[1], g.foot[2]}, t2[3] = {g.foot[0], g.foot[2], g.foot[3]};
  return InTri(t1, pt) || InTri(t2, pt) || In(g.body, pt) || PtInEllipse(pt, &g.leftCap) ||
         PtInEllipse(pt, &g.rightCap);
}

// Bars, pointers, bins, columns, hoppers, tanks.
void FillOrFrame(const Rect &r, DColor fore, DColor back, int32 p) {
  if (SolidStyle(p)) {
    Fill(r, fore);
    return;
  }
  Fill(r, back);
  Frame(r, fore);
}
void BarDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  if (!Empty(r)) FillOrFrame(r, fore, back, p);
}
Rect BarBounds(int32 p) { return (p & kPiccVertical) ? Rect{0, 0, 32, 2} : Rect{0, 0, 2, 32}; }
void PointerDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  Point t[3];
  if (!MakeTri(&r, Dir(p), t)) return;
  if (SolidStyle(p)) {
    // Pen answers whether the colour can be painted with, so a clear colour skips its fill or
    // outline. The flat shapes below rely on the same test.
    if (Pen(fore)) PaintPolygon(t, 3);
    return;
  }
  if (Pen(back)) PaintPolygon(t, 3);
  if (Pen(fore)) OutlinePolygon(t, 3);
}
Rect PointerBounds(int32) { return Rect{0, 0, 8, 8}; }
void BinDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  Point pts[7];
  if (MakeBin(&r, pts)) PaintBin(&r, pts, fore, back, Fl(p));
}
bool BinHit(const Rect &r, Point pt, int32) {
  Point q[7];
  if (!MakeBin(&r, q)) return false;
  // The sloping sides are right triangles whose inner corner lies above the column's edge, at the
  // height of the top points. Together with the column rectangle they make up the whole bin.
  const Point left[3] = {q[0], q[5], HV(q[5].h, q[0].v)}, right[3] = {q[1], HV(q[2].h, q[1].v), q[2]};
  // The outline's points name pixels that belong to the shape, while a rectangle's right and
  // bottom are exclusive, hence the + 1 on both.
  const Rect column = LTRB(q[5].h, q[0].v, q[2].h + 1, q[3].v + 1);
  return InTri(left, pt) || InTri(right, pt) || In(column, pt);
}
Rect ColumnBox(const Rect &r) {
  // Each side gives up a quarter and an eighth of the width, each rounded down. A width of 32
  // loses 12 on both sides and keeps the middle 8; a width of 3 loses nothing. Drawing and hit
  // test share this function, so they agree on the box.
  const int32 side = W(r) / 4 + W(r) / 8;
  return LTRB(r.left + side, r.top, r.right - side, r.bottom);
}
void ColumnDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  const Rect box = ColumnBox(r);
  if (!Empty(box)) FillOrFrame(box, fore, back, p);
}
bool ColumnHit(const Rect &r, Point pt, int32) { return In(ColumnBox(r), pt); }
void HopperDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  Point pts[7];
  if (MakeHopper(&r, pts)) PaintHopper(&r, pts, fore, back, Fl(p));
}
bool HopperHit(const Rect &r, Point pt, int32) {
  Point q[7];
  if (!MakeHopper(&r, q)) return false;
  const int32 midv = q[2].v;
  const Rect box = LTRB(q[0].h, q[0].v, q[1].h + 1, midv + 1), column = LTRB(q[4].h, midv, q[3].h + 1, q[3].v + 1);
  // Both lists describe a triangle under the box, one on each side of the column; the repeated
  // points merely pad them to six entries.
  const Point left[6] = {q[5], HV(q[4].h, midv), q[4], q[4], q[4], q[5]};
  const Point right[6] = {HV(q[3].h, midv), q[2], q[3], q[3], q[3], HV(q[3].h, midv)};
  return In(box, pt) || In(column, pt) || PtInPoly(pt, left, 6) || PtInPoly(pt, right, 6);
}
void OpenTankDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  Point q[9];
  if (!MakeOpenTank(&r, q)) return;
  const int32 style = PortStyle(p);
  // Solid is tested before flat and wins if both are set. A style with neither bit draws nothing.
  if (style & kPiccSolid) {
    if (Pen(fore)) PaintPolygon(q, 8);
  } else if (style & kPiccFlat) {
    if (Pen(back)) PaintPolygon(q, 8);
    if (Pen(fore)) OutlinePolygon(q, 8);
  }
}

// The flat decorations: r is the rectangle less one pixel at the bottom
// and right.
bool FlatOnly(int32 p) { return PortStyle(p) & kPiccFlat; }
Rect Less1(const Rect &r) { return LTRB(r.left, r.top, r.right - 1, r.bottom - 1); }
Rect CircleOf(const Rect &r) {
  // The inset is an eighth of the full size, at least 1, applied to the rectangle that is already
  // a pixel short. A 32 x 32 rectangle gives a circle box from 4 to 27 in both axes.
  return Inset(Less1(r), std::max<int32>(1, W(r) / 8), std::max<int32>(1, H(r) / 8));
}
void CircleDraw(const Rect &c, DColor fore, DColor back) {
  if (Empty(c)) return;
  if (Pen(back)) DPaintOval(&c);
  if (Pen(fore)) DFrameOval(&c);
}
// The wave enters at the middle of the left edge, crosses the circle and leaves on the right. Its
// second turning point is the first one mirrored through the circle's centre.
void CircleWaveDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  if (!FlatOnly(p) || Empty(r)) return;
  const Rect q = Less1(r), c = CircleOf(r);
  CircleDraw(c, fore, back);
  if (!Pen(fore)) return;
  const int32 midv = (q.top + q.bottom) / 2, cx = (c.left + c.right) / 2;
  // For a 32 x 32 rectangle midv and cx are 15, so the first turn is at (9, 9) and its mirror at
  // (21, 21), between circle ends at 4 and 26.
  const int32 x1 = (c.left + cx) / 2, y1 = (midv + c.top) / 2;
  const Point wave[6] = {HV(q.left, midv),     HV(c.left, midv),     HV(x1, y1),
                         HV(2 * cx - x1, 2 * midv - y1), HV(c.right - 1, midv), HV(q.right, midv)};
  DPolyLine(wave, 5);
}
// Just the circle counts as hit. The leads of the wave, which run out to the rectangle's edges, do
// not.
bool CircleHit(const Rect &r, Point pt, int32) {
  const Rect c = CircleOf(r);
  return PtInEllipse(pt, &c);
}
// The points run clockwise from the top left of the neck. In a 32 x 32 rectangle the neck spans 8
// to 24 down to 8, the shoulders slope out to 0 and 31 at 16, and the body goes straight down to
// 31.
void FlaskPoints(const Rect &r, Point out[8]) {
  const int32 L = r.left, T = r.top, R = r.right - 1, B = r.bottom - 1, w = W(r), h = H(r);
  const int32 cx = (r.left + r.right) / 2, q = w / 4;
  out[0] = HV(cx - q, T), out[1] = HV(cx + q, T), out[2] = HV(cx + q, T + h / 4), out[3] = HV(R, T + h / 2);
  out[4] = HV(R, B), out[5] = HV(L, B), out[6] = HV(L, T + h / 2), out[7] = HV(cx - q, T + h / 4);
}
void FlaskDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  if (!FlatOnly(p) || Empty(r)) return;
  Point q[8];
  FlaskPoints(r, q);
  if (Pen(back)) PaintPolygon(q, 8);
  if (Pen(fore)) OutlinePolygon(q, 8);
}
bool FlaskHit(const Rect &r, Point pt, int32) {
  Point q[8];
  FlaskPoints(r, q);
  return PtInPoly(pt, q, 8);
}
// The two end squares that hold the rollers, and the two belt strips that run between the rollers'
// centres.
struct Conveyor {
  Rect left, right, top, bottom;
};
Conveyor ConveyorOf(const Rect &r) {
  // The shorter side sets the roller size. At 64 wide and 16 high the rollers take 0 to 16 and 48
  // to 64, and the belts run from 8 to 56, each 4 thick. In a square both belts shrink to zero
  // width and the rollers coincide.
  const int32 side = std::min(W(r), H(r));
  Conveyor c{LTRB(r.left, r.top, r.left + side, r.top + side), LTRB(r.right - side, r.top, r.right, r.top + side), {},
             {}};
  const int32 th = std::max<int32>(1, side / 4);
  const int32 cl = r.left + side / 2, cr = r.right - side / 2;
  c.top = LTRB(cl, r.top, cr, r.top + th);
  c.bottom = LTRB(cl, r.top + side - th, cr, r.top + side);
  return c;
}
void ConveyorDraw(const Rect &r, DColor fore, DColor back, int32) {
  if (Empty(r)) return;
  const Conveyor c = ConveyorOf(r);
  // The belts go first, so that the circles drawn afterwards cover the belt ends that reach in to
  // the rollers' centres.
  FillFramedRect(&c.top, fore, back);
  FillFramedRect(&c.bottom, fore, back);
  CircleDraw(c.left, fore, back);
  CircleDraw(c.right, fore, back);
}
bool ConveyorHit(const Rect &r, Point pt, int32) {
  const Conveyor c = ConveyorOf(r);
  // The whole rectangle answers, the gap between the belts included.
  return In(r, pt) || PtInEllipse(pt, &c.left) || PtInEllipse(pt, &c.right);
}
Rect ConveyorBounds(int32) { return Rect{0, 0, 16, 64}; }
void CircleCrossDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  if (!FlatOnly(p) || Empty(r)) return;
  const Rect q = Less1(r);
  // The disc has to come before the cross, since its fill would hide the lines. The cross runs
  // over the full rectangle, past the circle.
  CircleDraw(CircleOf(r), fore, back);
  if (!Pen(fore)) return;
  const int32 cx = (q.left + q.right) / 2, cy = (q.top + q.bottom) / 2;
  Line(cx, q.top, cx, q.bottom);
  Line(q.left, cy, q.right, cy);
}
// Two triangles with a common tip, a box behind each triangle's base for the rounded end, and the
// top of the stem that drops to the tip.
struct Bowtie {
  Point left[3], right[3];
  Rect leftBox, rightBox;
  Point stemTop;
};
Bowtie BowtieOf(const Rect &r) {
  const Rect q = Less1(r);
  const int32 a = std::max<int32>(1, W(r) / 8), midv = (q.top + q.bottom) / 2, cx = (q.left + q.right) / 2;
  // In a 32 x 32 rectangle the tip lies at (15, 23), three quarters of the way down, and the
  // triangle bases stand at 4 and 27, from 15 to 31.
  const Point meet = HV(cx, q.top + 3 * H(q) / 4);
  Bowtie b{};
  b.left[0] = HV(q.left + a, midv), b.left[1] = HV(q.left + a, q.bottom), b.left[2] = meet;
  b.right[0] = HV(q.right - a, midv), b.right[1] = HV(q.right - a, q.bottom), b.right[2] = meet;
  // Each box is 2a wide, so the triangle's upright base runs through its middle and the half
  // ellipse drawn in the box's outer half joins it without a gap.
  b.leftBox = LTRB(q.left, midv, q.left + 2 * a, q.bottom);
  b.rightBox = LTRB(q.right - 2 * a, midv, q.right, q.bottom);
  b.stemTop = HV(cx, q.top);
  return b;
}
void BowtieDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  if (!FlatOnly(p) || Empty(r)) return;
  const Bowtie b = BowtieOf(r);
  for (const Point *t : {b.left, b.right}) {
    if (Pen(back)) PaintPolygon(t, 3);
    if (Pen(fore)) OutlinePolygon(t, 3);
  }
  for (const auto &[box, start] : {std::pair{b.leftBox, 180}, std::pair{b.rightBox, 0}}) {
    if (Empty(box)) continue;
    if (Pen(back)) DPaintArc(&box, start, 180);
    if (Pen(fore)) DFrameArc(&box, start, 180);
  }
  if (Pen(fore)) Line(b.stemTop.h, b.stemTop.v, b.left[2].h, b.left[2].v);
}
bool BowtieHit(const Rect &r, Point pt, int32) {
  const Bowtie b = BowtieOf(r);
  // The end boxes are tested whole, so the hit area is a little larger than the rounded ends.
  return InTri(b.left, pt) || InTri(b.right, pt) || In(b.leftBox, pt) || In(b.rightBox, pt);
}
void TrapezoidPoints(const Rect &r, Point out[4]) {
  const Rect q = Less1(r);
  const int32 a = std::max<int32>(2, W(q) / 8), h = H(q);
  // The left side keeps the full height and the right side just its middle half. A 32 x 32
  // rectangle gives (3, 0), (28, 7), (28, 23) and (3, 31).
  out[0] = HV(q.left + a, q.top), out[1] = HV(q.right - a, q.top + h / 4), out[2] = HV(q.right - a, q.top + 3 * h / 4);
  out[3] = HV(q.left + a, q.bottom);
}
void TrapezoidDraw(const Rect &r, DColor fore, DColor back, int32 p) {
  if (!FlatOnly(p) || Empty(r)) return;
  const Rect q = Less1(r);
  const int32 midv = (q.top + q.bottom) / 2;
  // The lead is drawn across the full width before the body. An opaque back then covers its
  // middle, and a clear back leaves it running through the shape.
  if (Pen(fore)) Line(q.left, midv, q.right, midv);
  Point t[4];
  TrapezoidPoints(r, t);
  if (Pen(back)) PaintPolygon(t, 4);
  if (Pen(fore)) OutlinePolygon(t, 4);
}
bool TrapezoidHit(const Rect &r, Point pt, int32) {
  Point t[4];
  TrapezoidPoints(r, t);
  return PtInPoly(pt, t, 4);
}
void ZigzagDraw(const Rect &r, DColor fore, DColor, int32) {
  if (Empty(r) || !Pen(fore)) return;
  const Rect q = Less1(r);
  // The uprights stand a quarter of the width in, at least 2. In a 32 x 32 rectangle that puts
  // them at 7 and 24, with the diagonal from (7, 0) to (24, 31) and the leads at height 15.
  const int32 b = std::max<int32>(2, W(q) / 4), midv = (q.top + q.bottom) / 2;
  Line(q.left, midv, q.left + b, midv);
  Line(q.left + b, q.bottom, q.left + b, q.top);
  Line(q.left + b, q.top, q.right - b, q.bottom);
  Line(q.right - b, q.bottom, q.right - b, q.top);
  Line(q.right, midv, q.right - b, midv);
}

// Kind and opacity columns: rect default (0 / 0), oval default (1 /
// colours), and the families' own.
#define RECT_DEFAULT false, kPiccShapeRect, kNever
// These macros supply three adjacent Family fields, oval, kind and opaque, right after the
// painter. A new field placed among them, or a change of their order, must be made here as well.
#define OVAL_DEFAULT true, kPiccShapeOval, kColours
#define RECT_COLOURS false, kPiccShapeRect, kColours
#define RECT_ALWAYS false, kPiccShapeRect, kAlways

const Family kBox{BoxDraw, RECT_COLOURS};
const Family kDisc{DiscDraw, OVAL_DEFAULT};
const Family kBoxFrame{BoxFrameDraw, false, kPiccShapeRect, kNever, BoxFrameHit};
// The ring uses the oval default for intersection but has its own hit test, and it is never opaque
// because of its hole.
const Family kRing{RingDraw, true, kPiccShapeOval, kNever, RingHit};
// There is no hit function, so the open middle of a wide frame answers as part of the shape; the
// wide ring likewise answers over its whole ellipse.
const Family kWideBoxFrame{WideBoxFrameDraw, RECT_COLOURS};
const Family kWideRing{WideRingDraw, OVAL_DEFAULT};
const Family kCheckBox{CheckBoxDraw, RECT_COLOURS};
const Family kRoundPush{RoundPushDraw, RECT_DEFAULT};
const Family kSquarePush{SquarePushDraw, RECT_DEFAULT};
const Family kSwitch{SwitchDraw, RECT_COLOURS};
const Family kToggle{ToggleDraw, RECT_DEFAULT};
const Family kSlider{SliderDraw, RECT_DEFAULT};
const Family kRoundLED{RoundLEDDraw, OVAL_DEFAULT};
const Family kSquareLED{SquareLEDDraw, RECT_COLOURS};
const Family kLEDButton{LEDButtonDraw, RECT_COLOURS};
const Family kTriangle{TriangleDraw, RECT_DEFAULT, TriangleHit};
const Family kRightTriangle{RightTriangleDraw, RECT_DEFAULT, RightTriangleHit};
const Family kArrowBox{ArrowBoxDraw, RECT_COLOURS};
const Family kRoundBox{RoundBoxDraw, RECT_DEFAULT};
const Family kOblong{OblongDraw, RECT_DEFAULT};
const Family kHalfDisc{HalfDiscDraw, RECT_DEFAULT, HalfDiscHit};
const Family kKnob{KnobDraw, OVAL_DEFAULT, KnobHit};
const Family kRefNum{RefNumDraw, RECT_DEFAULT, RefNumHit};
const Family kPathGlyph{PathGlyphDraw, RECT_DEFAULT};
const Family kTagGlyph{TagGlyphDraw, RECT_DEFAULT};
const Family kGlyphBox{GlyphBoxDraw, RECT_DEFAULT};
const Family kSideBox{SideBoxDraw, RECT_DEFAULT};
const Family kDiamond{DiamondDraw, RECT_DEFAULT, DiamondHit};
const Family kDlgButton{DlgButtonDraw, RECT_ALWAYS};
const Family kDlgPopup{DlgPopupDraw, RECT_ALWAYS};
// The painter ignores the block's colours, yet the opacity answer still depends on them.
const Family kDlgRadio{DlgRadioDraw, OVAL_DEFAULT};
const Family kDlgCheck{DlgCheckDraw, RECT_ALWAYS};
const Family kDlgField{DlgFieldDraw, RECT_ALWAYS};
const Family kDlgFrame{DlgFrameDraw, RECT_DEFAULT, DlgFrameHit};
const Family kSysBevel{SysBevelDraw, RECT_COLOURS};
const Family kButtonFace{ButtonFaceDraw, RECT_ALWAYS};
const Family kMenuFace{MenuFaceDraw, RECT_ALWAYS};
const Family kMenuBox{MenuBoxDraw, RECT_ALWAYS};
const Family kDlgArrowButton{DlgArrowButtonDraw, RECT_COLOURS};
const Family kValve{Valve1Draw, RECT_DEFAULT, Valve1Hit};
const Family kValve2{Valve2Draw, RECT_DEFAULT, Valve2Hit};
const Family kTee{TeeDraw, RECT_DEFAULT, TeeHit};
const Family kElbow{ElbowDraw, RECT_DEFAULT, ElbowHit};
const Family kPipe{PipeDraw, RECT_DEFAULT, PipeHit, PipeBounds};
const Family kPump{PumpDraw, RECT_DEFAULT, PumpHit};
const Family kMotor{MotorDraw, RECT_DEFAULT, MotorHit};
// The fields are positional, so the explicit null keeps the default hit test while bounds is
// supplied.
const Family kBar{BarDraw, RECT_DEFAULT, nullptr, BarBounds};
// Painter and hit test both start from MakeTri, so the triangle's hit function fits the pointer
// unchanged.
const Family kPointer{PointerDraw, RECT_DEFAULT, TriangleHit, PointerBounds};
const Family kBin{BinDraw, RECT_DEFAULT, BinHit};
const Family kColumn{ColumnDraw, RECT_DEFAULT, ColumnHit};
const Family kHopper{HopperDraw, RECT_DEFAULT, HopperHit};
const Family kOpenTank{OpenTankDraw, RECT_DEFAULT};
const Family kCircleWave{CircleWaveDraw, RECT_DEFAULT, CircleHit};
const Family kFlask{FlaskDraw, RECT_DEFAULT, FlaskHit};
const Family kConveyor{ConveyorDraw, RECT_DEFAULT, ConveyorHit, ConveyorBounds};
const Family kCircleCross{CircleCrossDraw, RECT_DEFAULT};
const Family kBowtie{BowtieDraw, RECT_DEFAULT, BowtieHit};
const Family kTrapezoid{TrapezoidDraw, RECT_DEFAULT, TrapezoidHit};
const Family kZigzag{ZigzagDraw, RECT_DEFAULT};

// ---- Lines ----

struct LineState {
  int32 param;
  Point p1, p2;
};
LineState ReadLine(const int32 *words) {
  LineState s{words[0], {}, {}};
  std::memcpy(&s.p1, &words[1], sizeof(Point));
  std::memcpy(&s.p2, &words[2], sizeof(Point));
  return s;
}
void WriteLine(int32 *words, const LineState &s) {
  words[0] = s.param;
  std::memcpy(&words[1], &s.p1, sizeof(Point));
  std::memcpy(&words[2], &s.p2, sizeof(Point));
}
// Sets the end points and leaves param alone. The straight cases need the whole direction field to
// match; otherwise the left bit runs the line from top left to bottom right, and its absence from
// top right to bottom left. For a horizontal line in a 10 x 5 rectangle at the origin the ends are
// (0, 2) and (9, 2).
void LineFromRect(LineState *s, const Rect &r) {
  const int32 d = s->param & kPiccDirMask;
  if (d == kPiccHorizontal) {
    const int32 y = (r.top + r.bottom - 1) / 2;
    s->p1 = HV(r.left, y), s->p2 = HV(r.right - 1, y);
  } else if (d == kPiccVertical) {
    const int32 x = (r.left + r.right - 1) / 2;
    s->p1 = HV(x, r.top), s->p2 = HV(x, r.bottom - 1);
  } else if (d & kPiccLeft) {
    s->p1 = HV(r.left, r.top), s->p2 = HV(r.right - 1, r.bottom - 1);
  } else {
    s->p1 = HV(r.right - 1, r.top), s->p2 = HV(r.left, r.bottom - 1);
  }
}
Rect LineBounds(const LineState &s, const PiccPolys &polys) {
  // The ends are pixels of the line, so the exclusive right and bottom lie one further. A line
  // from (2, 3) to (10, 3) without polygons gives left 2, top 3, right 11, bottom 4.
  Rect r = LTRB(std::min(s.p1.h, s.p2.h), std::min(s.p1.v, s.p2.v), std::max(s.p1.h, s.p2.h) + 1,
                std::max(s.p1.v, s.p2.v) + 1);
  // Polygons can stick out beyond the end points, so each of their vertices widens the box.
  // Leaving them out would make the bounds too small for what is drawn.
  for (int32 i = 0; i < polys.count; ++i)
    for (int32 k = 0; k < polys.poly[i].n; ++k) {
      const Point q = polys.poly[i].pts[k];
      r = LTRB(std::min<int32>(r.left, q.h), std::min<int32>(r.top, q.v), std::max<int32>(r.right, q.h + 1),
               std::max<int32>(r.bottom, q.v + 1));
    }
  return r;
}
PiccPolys PolysOf(const LineState &s, int32 width, bool drawing) {
  PiccPolys polys{};
  // The style bits under 0xFF00 go to LinePolys with the width. The drawing flag is true for
  // painting and false for bounds and hit tests, so the two sets of polygons need not be the same.
  LinePolys(s.p1, s.p2, width, s.param & 0xFF00, drawing, &polys);
  return polys;
}

}  // namespace

// ---- The public procedures ----

int32 PiccRectDefaultProc(int32 message, int32 *param, PiccMsgBlock *block) {
  return block ? DefaultProc(message, param, block, false) : 0;
}
int32 PiccOvalDefaultProc(int32 message, int32 *param, PiccMsgBlock *block) {
  return block ? DefaultProc(message, param, block, true) : 0;
}

// Each family gets a function of its own although the bodies match, because the table stores the
// pointer and FPImageNumberOf recognises a copied image by it.
#define KX_FAMILY_PROC(name, family) \
  int32 name(int32 message, int32 *param, PiccMsgBlock *block) { return Dispatch(family, message, param, block); }
KX_FAMILY_PROC(PiccBoxProc, kBox)
KX_FAMILY_PROC(PiccDiscProc, kDisc)
KX_FAMILY_PROC(PiccBoxFrameProc, kBoxFrame)
KX_FAMILY_PROC(PiccRingProc, kRing)
KX_FAMILY_PROC(PiccWideBoxFrameProc, kWideBoxFrame)
KX_FAMILY_PROC(PiccWideRingProc, kWideRing)
KX_FAMILY_PROC(PiccCheckBoxProc, kCheckBox)
KX_FAMILY_PROC(PiccRoundPushProc, kRoundPush)
KX_FAMILY_PROC(PiccSquarePushProc, kSquarePush)
KX_FAMILY_PROC(PiccSwitchProc, kSwitch)
KX_FAMILY_PROC(PiccToggleProc, kToggle)
KX_FAMILY_PROC(PiccSliderProc, kSlider)
KX_FAMILY_PROC(PiccRoundLEDProc, kRoundLED)
KX_FAMILY_PROC(PiccSquareLEDProc, kSquareLED)
KX_FAMILY_PROC(PiccLEDButtonProc, kLEDButton)
KX_FAMILY_PROC(PiccTriangleProc, kTriangle)
KX_FAMILY_PROC(PiccRightTriangleProc, kRightTriangle)
KX_FAMILY_PROC(PiccArrowBoxProc, kArrowBox)
KX_FAMILY_PROC(PiccRoundBoxProc, kRoundBox)
KX_FAMILY_PROC(PiccOblongProc, kOblong)
KX_FAMILY_PROC(PiccHalfDiscProc, kHalfDisc)
KX_FAMILY_PROC(PiccKnobProc, kKnob)
KX_FAMILY_PROC(PiccRefNumProc, kRefNum)
KX_FAMILY_PROC(PiccPathGlyphProc, kPathGlyph)
KX_FAMILY_PROC(PiccTagGlyphProc, kTagGlyph)
KX_FAMILY_PROC(PiccGlyphBoxProc, kGlyphBox)
KX_FAMILY_PROC(PiccSideBoxProc, kSideBox)
KX_FAMILY_PROC(PiccDiamondProc, kDiamond)
KX_FAMILY_PROC(PiccDlgButtonProc, kDlgButton)
KX_FAMILY_PROC(PiccDlgPopupProc, kDlgPopup)
KX_FAMILY_PROC(PiccDlgRadioProc, kDlgRadio)
KX_FAMILY_PROC(PiccDlgCheckProc, kDlgCheck)
KX_FAMILY_PROC(PiccDlgFieldProc, kDlgField)
KX_FAMILY_PROC(PiccDlgFrameProc, kDlgFrame)
KX_FAMILY_PROC(PiccSysBevelProc, kSysBevel)
KX_FAMILY_PROC(PiccButtonFaceProc, kButtonFace)
KX_FAMILY_PROC(PiccMenuFaceProc, kMenuFace)
KX_FAMILY_PROC(PiccMenuBoxProc, kMenuBox)
KX_FAMILY_PROC(PiccDlgArrowButtonProc, kDlgArrowButton)
KX_FAMILY_PROC(PiccValveProc, kValve)
KX_FAMILY_PROC(PiccValve2Proc, kValve2)
KX_FAMILY_PROC(PiccTeeProc, kTee)
KX_FAMILY_PROC(PiccElbowProc, kElbow)
KX_FAMILY_PROC(PiccPipeProc, kPipe)
KX_FAMILY_PROC(PiccPumpProc, kPump)
KX_FAMILY_PROC(PiccMotorProc, kMotor)
KX_FAMILY_PROC(PiccBarProc, kBar)
KX_FAMILY_PROC(PiccPointerProc, kPointer)
KX_FAMILY_PROC(PiccBinProc, kBin)
KX_FAMILY_PROC(PiccColumnProc, kColumn)
KX_FAMILY_PROC(PiccHopperProc, kHopper)
KX_FAMILY_PROC(PiccOpenTankProc, kOpenTank)
KX_FAMILY_PROC(PiccCircleWaveProc, kCircleWave)
KX_FAMILY_PROC(PiccFlaskProc, kFlask)
KX_FAMILY_PROC(PiccConveyorProc, kConveyor)
KX_FAMILY_PROC(PiccCircleCrossProc, kCircleCross)
KX_FAMILY_PROC(PiccBowtieProc, kBowtie)
KX_FAMILY_PROC(PiccTrapezoidProc, kTrapezoid)
KX_FAMILY_PROC(PiccZigzagProc, kZigzag)
#undef KX_FAMILY_PROC

Bool32 PiccLineDataInHostOrder(const uInt8 *bytes, int32 version) {
  // The unsigned comparison turns a negative version into a very large one, so it counts as later
  // than host order and is read as big-endian.
  if (static_cast<uInt32>(version) > static_cast<uInt32>(kPiccHostOrderVersion)) return 0;
  int32 host = 0;
  std::memcpy(&host, bytes, 4);
  // This relies on a little-endian host and on a valid word having a zero top byte and a nonzero
  // low byte. For parameter 0x10001, host-order bytes read back as 0x00010001 with low byte 1, so
  // the answer is yes. Big-endian bytes read back as 0x01000100, with low byte 0 and a value of at
  // least 0x1000000, so the answer is no.
  return (host & 0xFF) != 0 || static_cast<uInt32>(host) < 0x1000000u;
}

Bool32 PiccLineParamKnown(int32 param) {
  const int32 w = param & kPiccSizeMask;
  // The width must be 1 or 2, the four bits of 0xF000 must be clear and nothing may be set above
  // bit 19. The table's 0x30002 passes, while 0x34002 fails on its 0x4000 bit.
  return (w == 1 || w == 2) && !(param & 0xF000) && !(param & ~0xFFFFF);
}

// Here param must point to three words, because ReadLine reads past the first; a null param is
// turned over to the rectangle default before that happens. Messages without a case of their own,
// intersection among them, treat the line as its rectangle.
int32 PiccLineProc(int32 message, int32 *param, PiccMsgBlock *b) {
  if (!b) return 0;
  if (!param) return DefaultProc(message, param, b, false);
  LineState s = ReadLine(param);
  const int32 width = s.param & kPiccSizeMask;
  switch (message) {
    case kPiccInit:
      // Without a rectangle the stored end points stay as they are.
      if (b->rect) {
        LineFromRect(&s, *b->rect);
        WriteLine(param, s);
      }
      return 0;
    case kPiccDraw: {
      if (Clear(b->fore) || !b->rect) return 0;
      PiccPolys polys = PolysOf(s, width, true);
      const Rect bounds = LineBounds(s, polys);
      // When the caller's rectangle differs from the line's own bounds, the polygons and both ends
      // are scaled to fit. This changes the local copy; since nothing is written back, drawing at
      // another size leaves the stored line untouched.
      if (!DEqualRect(&bounds, b->rect)) MapPolys(&polys, &s.p1, &s.p2, &bounds, b->rect);
      Pen(b->fore);
      // A width of 1 is stroked directly, and the polygons are painted on top. For other widths
      // the picture comes from the polygons alone.
      if (width == 1) Line(s.p1.h, s.p1.v, s.p2.h, s.p2.v);
      PaintPolys(&polys);
      return 0;
    }
    case kPiccHitPt: {
      // Two extra pixels of width make a thin line easier to hit. The test uses the stored end
      // points and does not look at the block's rectangle.
      const PiccPolys polys = PolysOf(s, width + 2, false);
      b->result = PolysHitPt(&polys, b->point);
      return 0;
    }
    case kPiccGetBounds:
      if (b->rect) *b->rect = LineBounds(s, PolysOf(s, width, false));
      return 0;
    case kPiccOffset: {
      if (!b->rect || !b->otherRect) return 0;
      // On entry rect is the new rectangle and otherRect the old one. Both are copied first
      // because rect is overwritten with the line's bounds at the end.
      const Rect now = *b->rect, was = *b->otherRect;
      const int32 dTop = now.top - was.top, dBottom = now.bottom - was.bottom;
      const int32 dLeft = now.left - was.left, dRight = now.right - was.right;
      // Each end follows the edges it lies on, so a resize stretches the line and a plain move
      // shifts it. If left moves by 5 and right by 10, a line from h 0 to h 10 ends up from 5 to
      // 20. With equal v, p1 follows the bottom edge and p2 the top; with equal h, p1 follows the
      // right edge and p2 the left.
      const bool p1Top = s.p1.v < s.p2.v, p1Right = s.p1.h >= s.p2.h;
      s.p1.v = S16(s.p1.v + (p1Top ? dTop : dBottom)), s.p2.v = S16(s.p2.v + (p1Top ? dBottom : dTop));
      s.p1.h = S16(s.p1.h + (p1Right ? dRight : dLeft)), s.p2.h = S16(s.p2.h + (p1Right ? dLeft : dRight));
      WriteLine(param, s);
      *b->rect = LineBounds(s, PolysOf(s, width, false));
      return 0;
    }
    case kPiccGetKind:
      b->kind = kPiccShapeLine;
      b->result = 0;
      return 0;
    case kPiccHasData:
      // Selector 0 or any version from kPiccDataVersion on has line data. The comparison is
      // unsigned, so a negative selector counts as a late version and also answers yes.
      b->result = b->selector == 0 || static_cast<uInt32>(b->selector) >= static_cast<uInt32>(kPiccDataVersion);
      return 0;
    case kPiccFlatten: {
      // The new handle is passed out in the block and not released here. If the allocation fails,
      // data is left null, which is the sole sign of failure.
      b->data = AZNewHandle(kPiccLineDataSize);
      if (!b->data) return 0;
      uInt8 *d = reinterpret_cast<uInt8 *>(*b->data);
      // The layout is the parameter word, then v and h of each end. With parameter 0x10001 and p1
      // at h 3, v 7 the first eight bytes are 00 01 00 01 00 07 00 03.
      kx::StoreBE<int32>(d, s.param);
      kx::StoreBE<int16>(d + 4, s.p1.v), kx::StoreBE<int16>(d + 6, s.p1.h);
      kx::StoreBE<int16>(d + 8, s.p2.v), kx::StoreBE<int16>(d + 10, s.p2.h);
      return 0;
    }
    case kPiccUnflatten: {
      // Exactly 12 bytes whose parameter this engine draws; anything else
      // leaves the line as its rectangle makes it and answers 0, for the
      // loader to report.
      b->result = 0;
      UHandle h = b->data;
      // The size is checked before any byte is read, since both branches below and the byte-order
      // test take all 12 for granted.
      if (h && *h && AZGetHandleSize(h) == kPiccLineDataSize) {
        const uInt8 *d = reinterpret_cast<const uInt8 *>(*h);
        LineState got{};
        // The selector carries the version of the data. It and the first four bytes together
        // decide the byte order for the whole record.
        if (PiccLineDataInHostOrder(d, b->selector)) {
          std::memcpy(&got.param, d, 4);
          int16 v[4];
          // The four shorts come in the order v, h, v, h, the same as in the big-endian branch and
          // in flatten.
          std::memcpy(v, d + 4, 8);
          got.p1 = Point{v[0], v[1]}, got.p2 = Point{v[2], v[3]};
        } else {
          got.param = kx::LoadBE<int32>(d);
          got.p1 = Point{kx::LoadBE<int16>(d + 4), kx::LoadBE<int16>(d + 6)};
          got.p2 = Point{kx::LoadBE<int16>(d + 8), kx::LoadBE<int16>(d + 10)};
        }
        // The stored line is replaced just after this check, so a refused record can't leave a
        // half-loaded line behind.
        if (PiccLineParamKnown(got.param)) {
          WriteLine(param, got);
          b->result = 1;
          return 0;
        }
      }
      // The fallback keeps the line's present parameter word and rebuilds the ends from the
      // rectangle; without a rectangle the line stays as it was.
      if (b->rect) {
        LineFromRect(&s, *b->rect);
        WriteLine(param, s);
      }
      return 0;
    }
    case kPiccGetPoints:
      // rectValue is borrowed as a carrier for two points, p1 in the first half and p2 in the
      // second. It is not a rectangle, and its halves need not be in left-to-right order.
      std::memcpy(&b->rectValue, &s.p1, sizeof(Point));
      std::memcpy(reinterpret_cast<uInt8 *>(&b->rectValue) + sizeof(Point), &s.p2, sizeof(Point));
      return 0;
    case kPiccSetPoints:
      // The reverse of get points, with the same packing. The caller's rectangle is then updated,
      // so that it encloses the line at its new ends.
      std::memcpy(&s.p1, &b->rectValue, sizeof(Point));
      std::memcpy(&s.p2, reinterpret_cast<const uInt8 *>(&b->rectValue) + sizeof(Point), sizeof(Point));
      WriteLine(param, s);
      if (b->rect) *b->rect = LineBounds(s, PolysOf(s, width, false));
      return 0;
    default:
      return DefaultProc(message, param, b, false);
  }
}

// ---- The table ----

namespace {

struct Table {
  std::array<FPImageEntry, kFPImageCount> rows{};
  int32 n = 0;
  // Appends a row for each parameter, with add summed into it: 0x4201 with add 0xC0000 becomes
  // 0xC4201. Rows beyond the array's capacity are not stored, so n stays within bounds.
  void Run(ProcImageHandler proc, std::initializer_list<int32> params, int32 add = 0) {
    for (int32 p : params)
      if (n < kFPImageCount) rows[n++] = FPImageEntry{proc, p + add};
  }
};

// The order of the calls is the numbering: row i is image kFirstFPImage + i. A row inserted or
// removed anywhere but at the end renumbers the images after it. The ranges in the margin have to
// be kept in step with the lists.
Table MakeTable() {
  Table t;
  const std::initializer_list<int32> b12 = {0x4201, 0x4101, 0x4401, 0x2201, 0x1101, 0x8401,
                                             0x4202, 0x4102, 0x4402, 0x2202, 0x1102, 0x8402};
  const std::initializer_list<int32> push = {0x2100, 0x2300, 0x2200, 0x1100, 0x1300, 0x1200, 0x4100, 0x4300, 0x4200};
  const std::initializer_list<int32> dirs = {0x10000, 0x20000, 0x40000, 0x80000};
  const std::initializer_list<int32> led = {0x100, 0x400, 0x200, 0x800};
  const std::initializer_list<int32> t20 = {0x14200, 0x24200, 0x44200, 0x84200, 0x14100, 0x24100, 0x44100,
                                             0x84100, 0x14400, 0x24400, 0x44400, 0x84400, 0x12200, 0x22200,
                                             0x42200, 0x82200, 0x11100, 0x21100, 0x41100, 0x81100};
  const std::initializer_list<int32> flat4 = {0x18400, 0x28400, 0x48400, 0x88400};
  const std::initializer_list<int32> states = {0, 1, 2, 3};
  t.Run(PiccBoxProc, b12);                                     // 9-20
  t.Run(PiccDiscProc, b12);                                    // 21-32
  t.Run(PiccBoxFrameProc, {0x200, 0x100, 0x400});              // 33-35
  t.Run(PiccRingProc, {0x200, 0x100, 0x400});                  // 36-38
  t.Run(PiccWideBoxFrameProc, {0x400});                        // 39
  t.Run(PiccWideRingProc, {0x400});                            // 40
  t.Run(PiccCheckBoxProc, {0x4400});                           // 41
  t.Run(PiccRoundPushProc, push);                              // 42-50
  t.Run(PiccSquarePushProc, push);                             // 51-59
  t.Run(PiccSwitchProc, dirs);                                 // 60-63
  t.Run(PiccToggleProc, {0x10000, 0x20000, 0x40000, 0x80000, 0xC0000, 0x30000});  // 64-69
  t.Run(PiccSliderProc, {0x12000, 0x22000, 0x42000, 0x82000, 0x11000, 0x21000, 0x41000, 0x81000, 0x14000, 0x24000,
                         0x44000, 0x84000});                   // 70-81
  t.Run(PiccRoundLEDProc, led);                                // 82-85
  t.Run(PiccSquareLEDProc, led);                               // 86-89
  t.Run(PiccLEDButtonProc, {0x2100, 0x2400, 0x1100, 0x1400, 0x4100, 0x4400, 0x2200, 0x2800, 0x1200, 0x1800, 0x4200,
                            0x4800});                          // 90-101
  t.Run(PiccTriangleProc, t20);                                // 102-121
  t.Run(PiccRightTriangleProc, t20);                           // 122-141
  t.Run(PiccArrowBoxProc, t20);                                // 142-161
  t.Run(PiccRoundBoxProc, b12);                                // 162-173
  t.Run(PiccOblongProc, b12, 0xC0000);                         // 174-185
  t.Run(PiccOblongProc, b12, 0x30000);                         // 186-197
  t.Run(PiccHalfDiscProc, t20);                                // 198-217
  t.Run(PiccHalfDiscProc, flat4);                              // 218-221
  t.Run(PiccBoxProc, {0x34201, 0x34101, 0x34401, 0x32201, 0x31101, 0xC4201, 0xC4101, 0xC4401, 0xC2201,
                      0xC1101});                               // 222-231
  // Some parameter words repeat here, as in 234 and 236. The rows are separate images, but a copy
  // of either is matched by procedure and parameter and therefore reported as 234.
  t.Run(PiccLineProc, {0x10001, 0x20001, 0x10002, 0x20002, 0x10002, 0x20002});  // 232-237
  t.Run(PiccBoxFrameProc, {0x201});                            // 238
  t.Run(PiccBoxProc, {0x4400});                                // 239
  t.Run(PiccRefNumProc, {0x1100, 0x4400, 0x8400});             // 240-242
  t.Run(PiccKnobProc, {0});                                    // 243
  t.Run(PiccPathGlyphProc, {0x4400, 0x8400});                  // 244-245
  t.Run(PiccBoxProc, {0x102202, 0x101102});                    // 246-247
  t.Run(PiccDiscProc, {0x102202, 0x101102});                   // 248-249
  t.Run(PiccRoundBoxProc, {0x102202, 0x101102});               // 250-251
  t.Run(PiccOblongProc, {0x1C2202, 0x1C1102, 0x132202, 0x131102});  // 252-255
  t.Run(PiccBoxFrameProc, {0xA00, 0x900, 0xC00});              // 256-258
  t.Run(PiccRingProc, {0xA00, 0x900, 0xC00});                  // 259-261
  t.Run(PiccGlyphBoxProc, {0x4200, 0x4100, 0x4201, 0x4101, 0x4202, 0x4102});  // 262-267
  t.Run(PiccSideBoxProc, {0x14200, 0x24200});                  // 268-269
  t.Run(PiccDiamondProc, {0x4400, 0x8400});                    // 270-271
  t.Run(PiccDlgButtonProc, states);                            // 272-275
  t.Run(PiccRefNumProc, {0x2200});                             // 276
  t.Run(PiccDlgPopupProc, {0});                                // 277
  t.Run(PiccGlyphBoxProc, {0x4203, 0x4103, 0x4204, 0x4104, 0x4205, 0x4105, 0x4206, 0x4106, 0x4207,
                           0x4107});                           // 278-287
  t.Run(PiccTriangleProc, flat4);                              // 288-291
  t.Run(PiccDlgRadioProc, states);                             // 292-295
  t.Run(PiccDlgCheckProc, states);                             // 296-299
  t.Run(PiccDlgFieldProc, {0, 0, 0});                          // 300-302
  t.Run(PiccDlgFrameProc, {0});                                // 303
  // Each pass adds 21 rows: four directions for four procedures, then two pipes, two pumps and one
  // motor. The second pass repeats them in the same order, so a shape's second style is 21 numbers
  // after its first.
  for (int32 style : {0x4200, 0x4400}) {                       // 304-324, 325-345
    const std::initializer_list<int32> d4 = {0x10000, 0x20000, 0x40000, 0x80000};
    t.Run(PiccValveProc, d4, style);
    t.Run(PiccValve2Proc, d4, style);
    t.Run(PiccTeeProc, d4, style);
    t.Run(PiccElbowProc, d4, style);
    t.Run(PiccPipeProc, {0x30000, 0xC0000}, style);
    t.Run(PiccPumpProc, {0x10000, 0x20000}, style);
    t.Run(PiccMotorProc, {0x30000}, style);
  }
  t.Run(PiccBarProc, {0x38800, 0xC8800});                      // 346-347
  t.Run(PiccPointerProc, {0x48800, 0x88800, 0x28800, 0x18800});  // 348-351
  t.Run(PiccBinProc, {0x4200});                                // 352
  t.Run(PiccColumnProc, {0x8400});                             // 353
  t.Run(PiccHopperProc, {0x4200});                             // 354
  t.Run(PiccOpenTankProc, {0x4400});                           // 355
  for (ProcImageHandler p : {PiccCircleWaveProc, PiccFlaskProc, PiccConveyorProc, PiccCircleCrossProc,
                             PiccBowtieProc, PiccTrapezoidProc, PiccZigzagProc})
    t.Run(p, {0x4400});                                        // 356-362
  t.Run(PiccSysBevelProc, {0x4400, 0x8400});                   // 363-364
  t.Run(PiccButtonFaceProc, {0});                              // 365
  t.Run(PiccDlgPopupProc, {1});                                // 366
  t.Run(PiccLineProc, {0x30001, 0xC0001, 0x30002, 0xC0002, 0x30002, 0xC0002});  // 367-372
  t.Run(PiccDlgArrowButtonProc, {0x200, 0x100});               // 373-374
  t.Run(PiccTagGlyphProc, {0x4000, 0x8000});                   // 375-376
  t.Run(PiccDlgArrowButtonProc, {0x400, 0x800});               // 377-378
  t.Run(PiccMenuFaceProc, {0});                                // 379
  t.Run(PiccMenuBoxProc, {0});                                 // 380
  t.Run(PiccBoxFrameProc, {0xA01});                            // 381
  t.Run(PiccBoxProc, {0x2C4400, 0x234400});                    // 382-383
  // A table that falls short leaves zeroed rows with a null procedure at its end, so a missing row
  // is reported here.
  if (t.n != kFPImageCount) DBAssert(kSource, __LINE__, "the procedural image table is not whole");
  return t;
}

}  // namespace

const FPImageEntry *FPImageTable() {
  // Built on the first call and kept for the life of the program, so the returned pointer stays
  // valid and later calls cost nothing. The language makes this first initialisation happen once
  // even when threads race for it.
  static const Table table = MakeTable();
  return table.rows.data();
}

int32 FPImageNumberOf(ImageID image) {
  // 0 means that the image is null, is not procedural, or runs a procedure that isn't in the
  // table.
  if (!image || IGetKind(image) != kPiccImage) return 0;
  const FPImageEntry *t = FPImageTable();
  // Identity is tried first because rows can share procedure and parameter; comparing the image
  // itself is what tells such twins apart.
  for (int32 i = 0; i < kFPImageCount; ++i)
    if (GlyphByIndex(kFirstFPImage + i) == image) return kFirstFPImage + i;
  // A copy: by its procedure and parameter, else by its procedure.
  const auto proc = reinterpret_cast<ProcImageHandler>(static_cast<intptr_t>(IGetImageField(image, 1)));
  // Field 1 of the image gives the procedure and field 2 the parameter word, the same pair that a
  // table row holds.
  const int32 param = IGetImageField(image, 2);
  int32 first = 0;
  for (int32 i = 0; i < kFPImageCount; ++i) {
    if (t[i].proc != proc) continue;
    if (t[i].param == param) return kFirstFPImage + i;
    // Remembers the first row of the same procedure while the search for an exact match goes on. A
    // box with a parameter the table lacks, such as 0x4203, is thus reported as the first box,
    // number 9.
    if (!first) first = kFirstFPImage + i;
  }
  return first;
}

// The shape painters of the procedural images: three-dimensional boxes with
// grooves and smooth shading, frames, discs, rings, half discs, rounded
// boxes, oblongs, triangles, arrow boxes, check boxes and the diamond, the
// outline polygons of lines, and the geometry helpers, pens and colours
// that the control looks and the process-control shapes share.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mgerrors.h"
#include "piccdraw.h"

namespace kx::picc {

// Angle of the ray from the centre to the top right corner, in whole degrees clockwise from twelve
// o'clock, the way the arcs here are counted. The painters light the half disc from this angle +
// 180 and darken the half from the angle itself, so the colours change at the top right and bottom
// left corners. A square gives 45; a 100 by 50 rectangle gives atan(2) = 63.4, cut to 63. The
// height test keeps the division from a zero divisor.
int32 SplitAngle(const Rect &r) {
  const int32 w = W(r), h = H(r);
  if (h <= 0) return 45;
  return static_cast<int32>(std::atan(static_cast<double>(w) / h) * 180.0 / 3.14159265358979323846);
}

}  // namespace kx::picc

using namespace kx::picc;

namespace {

const char kSource[] = "picc1";

// The pens of the painters, made on first use. A pen whose table entry no
// longer holds its pattern (the drawing manager restarted, its table was
// made again) is made anew.
struct PatternPen {
  // The two bit rows that alternate down the eight rows of the pen's pattern.
  uInt8 rows[2];
  // Index in the drawing manager's pen table; 0 means not made yet.
  int32 index;
};
// Entry 0 is the stipple pen, entries 1 to 3 are the dither pens 0 to 2; PiccStipplePen and
// PiccDitherPen rely on this order.
PatternPen gPens[4] = {{{0x55, 0xAA}, 0}, {{0x88, 0x22}, 0}, {{0xAA, 0x55}, 0}, {{0x77, 0xDD}, 0}};

// Returns the cached index only if the table entry still has this pattern, width and mode. The
// colours are left out of the comparison on purpose of use: SelectDitherPen changes them on the
// same entries, and comparing them would make a new pen after each such change.
int32 PenOf(PatternPen &p) {
  PenState want{};
  want.fore = kDColorBlack;
  want.back = kDColorWhite;
  for (int32 row = 0; row < 8; ++row) want.pattern[row] = p.rows[row & 1];
  want.width = 1;
  want.mode = kPenCopy;
  if (p.index) {
    PenState have{};
    if (DGetPenState(p.index, kPenAllFields, &have) == mgNoErr && std::memcmp(have.pattern, want.pattern, 8) == 0 &&
        have.width == 1 && have.mode == kPenCopy)
      return p.index;
  }
  p.index = DNewPen(-1, kPenAllFields, &want);
  return p.index;
}

// Sum of the absolute differences of the three low colour bytes, from 0 for equal colours to 765
// for black against white. The top byte takes no part.
int32 ColourDistance(DColor a, DColor b) {
  int32 d = 0;
  for (int32 shift = 0; shift < 24; shift += 8) d += std::abs(((a >> shift) & 0xFF) - ((b >> shift) & 0xFF));
  return d;
}

void Stipple() {
  if (const int32 pen = PiccStipplePen()) DSelectPen(pen, kDColorBlack, kDColorWhite);
}

// A Manhattan line, vertical first.
void VLine(int32 h0, int32 v0, int32 h1, int32 v1) {
  DMoveTo(h0, v0);
  DMHLineTo(h1, v1, 1);
}

}  // namespace

int32 PiccStipplePen() { return PenOf(gPens[0]); }
// An index outside 0 to 2 gives 0, which callers read as no pen.
int32 PiccDitherPen(int32 which) { return which >= 0 && which < 3 ? PenOf(gPens[1 + which]) : 0; }

// Sets up a dither pen from two candidates, a standing for the wanted colour b and c standing for
// d. The smaller distance divided by the larger picks the pattern, and the nearer candidate
// becomes the foreground. Distances of 10 and 40 give 0.25 and pen 0; 20 and 40 give 0.5 and pen
// 1. The pen is only prepared here: the caller must still select it.
int32 SelectDitherPen(DColor a, DColor b, DColor c, DColor d) {
  const int32 ab = ColourDistance(a, b), cd = ColourDistance(c, d);
  const int32 small = std::min(ab, cd), large = std::max(ab, cd);
  // Two exact matches make both distances 0; the ratio is then taken as 1 instead of dividing by
  // zero.
  const double f = large ? static_cast<double>(small) / large : 1.0;
  const int32 pen = PiccDitherPen(f <= 0.25 ? 0 : f <= 0.5 ? 1 : 2);
  if (!pen) return 0;
  PenState colours{};
  colours.fore = ab <= cd ? a : c;
  colours.back = ab <= cd ? c : a;
  DSetPenState(pen, kPenFore | kPenBack, &colours);
  return pen;
}

// Halves all three channels in one shift. The mask drops the bit that each channel would otherwise
// pass down to its neighbour: 0x804020 becomes 0x402010. Clear colours pass through unchanged, as
// arithmetic would turn them into something else.
DColor HalfDark(DColor c) { return Clear(c) ? c : (c >> 1) & 0x7F7F7F; }
// Halves the channels as HalfDark does, then adds 0x80 to each. A halved channel is at most 0x7F,
// so the sum is at most 0xFF and nothing carries over: 0x804020 becomes 0xC0A090.
DColor HalfLight(DColor c) { return Clear(c) ? c : ((c >> 1) & 0x7F7F7F) + 0x808080; }

// Averages in hue, lightness and saturation rather than channel by channel, so the middle between
// a light and a dark shade of one hue keeps that hue.
DColor MidColor(DColor a, DColor b) {
  float32 ha = 0, la = 0, sa = 0, hb = 0, lb = 0, sb = 0;
  rgb2hls(a & 0xFFFFFF, &ha, &la, &sa);
  rgb2hls(b & 0xFFFFFF, &hb, &lb, &sb);
  // A grey has no hue: the other colour's counts.
  const float32 h = ha < 0 ? hb : hb < 0 ? ha : (ha + hb) / 2;
  DColor out = 0;
  hls2rgb(h, (la + lb) / 2, (sa + sb) / 2, &out);
  return out;
}

// Black-and-white ports have style bits of their own, 0xF000, which are moved down onto the places
// of the colour bits 0xF00. The painters can then test one set of constants on either port: there
// 0x1000 reads as 0x100. Tests of 0x1000 and 0x2000 elsewhere look at the raw flags, not at this
// result.
int32 PortStyle(int32 flags) { return BW() ? (flags >> 4) & 0xF00 : flags & 0xF00; }

// ---- Geometry helpers ----

Bool32 PtInEllipse(Point pt, const Rect *e) {
  if (!e || !DPtInRect(pt, e)) return 0;
  // Doubled coordinates keep the halves exact; the products run past 64
  // bits for rectangles near the coordinate limits, so the comparison is in
  // extended precision.
  const long double a = e->right - e->left, b = e->bottom - e->top;
  const long double dx = 2.0L * pt.h - (e->left + e->right), dy = 2.0L * pt.v - (e->top + e->bottom);
  if (a <= 0 || b <= 0) return 0;
  // The ellipse equation multiplied out so that nothing is divided; points on the curve count as
  // inside. For a 10 by 10 ellipse at the origin, (5, 0) gives 100 * 100 = 10000 and is in, while
  // (0, 0) gives 20000 and is out.
  return dx * dx * b * b + dy * dy * a * a <= a * a * b * b;
}

// Tests whether any pixel of r reaches the ellipse inscribed in e. The rectangles must overlap
// first; after that only the pixel of r nearest to the centre matters.
Bool32 RectMeetsEllipse(const Rect *r, const Rect *e) {
  if (!r || !e || Empty(*r) || Empty(*e)) return 0;
  Rect meet{};
  if (!DSectRect(r, e, &meet)) return 0;
  // Doubled: centre lines and half-axes without fractions.
  const int64 cx2 = int64(e->left) + e->right, cy2 = int64(e->top) + e->bottom;
  // The right and bottom edges are exclusive, so the last pixel is one less, and is doubled like
  // the rest.
  const int64 l = 2 * int64(r->left), rr = 2 * (int64(r->right) - 1), t = 2 * int64(r->top),
              b = 2 * (int64(r->bottom) - 1);
  // When r spans the centre column or the centre row, its overlap with e already touches the
  // ellipse, so no distance is needed.
  if ((l <= cx2 && cx2 <= rr) || (t <= cy2 && cy2 <= b)) return 1;
  // Here r lies wholly to one side of both centre lines, so a corner is its nearest pixel. With e
  // from 0 to 10 both ways, an r starting at (8, 8) gives differences of 6 and 7200 <= 10000, a
  // hit; one starting at (9, 9) gives 8 and 12800, a miss.
  const int64 nx = cx2 < l ? l : rr, ny = cy2 < t ? t : b;
  const long double a = e->right - e->left, bb = e->bottom - e->top;
  const long double dx = static_cast<long double>(nx - cx2), dy = static_cast<long double>(ny - cy2);
  return dx * dx * bb * bb + dy * dy * a * a <= a * a * bb * bb;
}

// Works for convex polygons only: the point is inside when it lies on the same side of every edge.
// Either winding will do, because the first nonzero sign sets the side to match. Do not pass the
// closing point again; the edge back to p[0] comes from the modulo.
Bool32 PtInPoly(Point pt, const Point *p, int32 n) {
  if (!p || n < 3) return 0;
  int32 sign = 0;
  for (int32 i = 0; i < n; ++i) {
    const Point a = p[i], b = p[(i + 1) % n];
    const int64 cross = (int64(b.h) - a.h) * (int64(pt.v) - a.v) - (int64(b.v) - a.v) * (int64(pt.h) - a.h);
    const int32 s = cross > 0 ? 1 : cross < 0 ? -1 : 0;
    // A point on the line through an edge, or an edge of no length, decides nothing, so points on
    // the border count as inside.
    if (!s) continue;
    if (sign && s != sign) return 0;
    sign = s;
  }
  return 1;
}

// Insets r by at most n and returns the inset really used, which the painters take as their number
// of rings. Growing the rectangle back by that number restores the original, so use the result and
// not the width asked for. Zero and negative n are not clamped.
int32 InsetClamp(Rect *r, int32 n) {
  if (!r) return 0;
  if (n > 0) {
    const int32 m = std::min(W(*r), H(*r));
    // A side of 3 or less has no room for a ring: r stays as it was and the result is 0.
    if (m - 2 <= 1) return 0;
    // Leaves two pixels of an even short side and three of an odd one: 10 allows (10 - 0 - 2) / 2
    // = 4, and 9 allows (9 - 1 - 2) / 2 = 3.
    n = std::min(n, (m - (m & 1) - 2) / 2);
  }
  *r = Inset(*r, n);
  return n;
}

// Gives the corners as pixels inside the rectangle, hence the - 1 on right and bottom. Their order
// matters to DrawTriangle, which draws p0-p1-p2 in one colour and p2-p0 in the other. For up, down
// and right the first two edges include the left or upper ones; for left they are the right and
// lower edges, which DrawTriangleIn makes up for. The direction bits are tested in the order up,
// down, left, and anything else points right.
int32 MakeTri(const Rect *rp, int32 direction, Point out[3]) {
  if (Refused(rp, "MakeTri")) return 0;
  const Rect &r = *rp;
  const int32 mid = r.left + W(r) / 2, midv = r.top + H(r) / 2;
  if (direction & kPiccUp) {
    out[0] = HV(r.left, r.bottom - 1), out[1] = HV(mid, r.top), out[2] = HV(r.right - 1, r.bottom - 1);
  } else if (direction & kPiccDown) {
    out[0] = HV(mid, r.bottom - 1), out[1] = HV(r.left, r.top), out[2] = HV(r.right - 1, r.top);
  } else if (direction & kPiccLeft) {
    out[0] = HV(r.right - 1, r.top), out[1] = HV(r.right - 1, r.bottom - 1), out[2] = HV(r.left, midv);
  } else {
    out[0] = HV(r.left, r.bottom - 1), out[1] = HV(r.left, r.top), out[2] = HV(r.right - 1, midv);
  }
  return 1;
}

// The right angle sits top left for up, bottom right for down, bottom left for left and top right
// otherwise. As in MakeTri, the corners are pixels inside the rectangle.
int32 MakeRightTri(const Rect *rp, int32 direction, Point out[3]) {
  if (Refused(rp, "MakeRightTri")) return 0;
  const Rect &r = *rp;
  const int32 l = r.left, t = r.top, R = r.right - 1, B = r.bottom - 1;
  if (direction & kPiccUp) {
    out[0] = HV(l, B), out[1] = HV(l, t), out[2] = HV(R, t);
  } else if (direction & kPiccDown) {
    out[0] = HV(R, t), out[1] = HV(R, B), out[2] = HV(l, B);
  } else if (direction & kPiccLeft) {
    out[0] = HV(l, B), out[1] = HV(l, t), out[2] = HV(R, B);
  } else {
    out[0] = HV(R, B), out[1] = HV(l, t), out[2] = HV(R, t);
  }
  return 1;
}

// Moves only the right and bottom edges. If the result would be empty it asserts and leaves the
// rectangle untouched, so a caller goes on with the old size.
void ShrinkBR(Rect *r, int32 dh, int32 dv) {
  const Rect moved = LTRB(r->left, r->top, r->right - dh, r->bottom - dv);
  if (Empty(moved)) {
    DBAssert(kSource, __LINE__, "ShrinkBR would empty the rectangle");
    return;
  }
  *r = moved;
}

// The counterpart of ShrinkBR with the same refusal; a negative amount can empty the rectangle
// here.
void GrowBR(Rect *r, int32 dh, int32 dv) {
  const Rect moved = LTRB(r->left, r->top, r->right + dh, r->bottom + dv);
  if (Empty(moved)) {
    DBAssert(kSource, __LINE__, "GrowBR would empty the rectangle");
    return;
  }
  *r = moved;
}

// ---- Boxes ----

void FillFramedRect(const Rect *r, DColor frame, DColor fill) {
  if (!r || Empty(*r)) return;
  // In a rectangle one pixel wide or high the frame covers everything, so the fill is skipped.
  if (W(*r) > 1 && H(*r) > 1) Fill(*r, fill);
  Frame(*r, frame);
}

// Draws one line through the middle on flat, solid or black-and-white looks, otherwise a dark line
// at the middle with a light one just before it. Any direction but kPiccVertical gives a
// horizontal groove.
void DrawGroove(const Rect *rp, DColor frame, DColor fill, int32 flags, int32 direction) {
  (void)fill;
  if (!rp || Clear(frame)) return;
  const Rect &r = *rp;
  const bool vertical = direction == kPiccVertical;
  const int32 mid = vertical ? (r.left + r.right) / 2 : (r.top + r.bottom) / 2;
  auto line = [&](int32 at, int32 endInset) {
    if (vertical)
      Line(at, r.top, at, r.bottom - endInset);
    else
      Line(r.left, at, r.right - endInset, at);
  };
  if (BW() || (flags & (kPiccFlat | kPiccSolid))) {
    Pen(frame);
    line(mid, 1);
    return;
  }
  const LightDark c = Bevel(frame, flags & kPiccSunken);
  // The two-colour lines stop one pixel sooner than the plain one, at an end inset of 2 instead of
  // 1.
  Pen(c.dark, frame);
  line(mid, 2);
  Pen(c.light, frame);
  line(mid - 1, 2);
}

// Fills the inside first and then draws the border over it as n rings, where n is what InsetClamp
// allowed. The colour looks start from the inset rectangle and grow back to the full one, so r is
// at full size again when the groove is drawn.
void DrawRect(const Rect *rp, DColor frame, DColor fill, int32 flags, int32 width, int32 groove) {
  if (Refused(rp, "DrawRect")) return;
  Rect r = *rp;
  const int32 style = PortStyle(flags);
  if (style & kPiccSolid) {
    Fill(r, frame);
    return;
  }
  const bool bw = BW();
  const int32 n = InsetClamp(&r, width);
  // With a raised or sunken monochrome look the fill and the frame take the full rectangle; the
  // stippled shade is then laid inside it.
  if (bw && (flags & 0x3000)) r = Inset(r, -n);
  Fill(r, fill);
  if (Clear(frame)) return;
  Pen(frame);
  if (style & kPiccFlat) {
    for (int32 i = 0; i < n; ++i) {
      r = Inset(r, -1);
      DFrameRect(&r);
    }
  } else if (!bw) {
    const bool outline = flags & kPiccOutline;
    // With an outline the bevel stops one pixel short of the edge, and the black frame below takes
    // that last ring.
    r = Inset(r, outline ? -(n - 1) : -n);
    // The top right and bottom left pixels belong to neither the light nor the dark lines, so they
    // are set in the frame colour while that pen is still selected.
    DSetPixel(r.right - 1, r.top);
    DSetPixel(r.left, r.bottom - 1);
    const LightDark c = Bevel(frame, flags & kPiccSunken);
    Pen(c.light, frame);
    for (int32 i = 0; i < n; ++i) VLine(r.left + i, r.bottom - 2, r.right - 2, r.top + i);
    Pen(c.dark, frame);
    // Must follow the light lines: from the second ring on, the two sets meet at the top right and
    // bottom left, and the dark one has to end on top.
    for (int32 i = 1; i <= n; ++i) VLine(r.right - i, r.top + 1, r.left + 1, r.bottom - i);
    if (outline) {
      Pen(kDColorBlack);
      r = Inset(r, -1);
      DFrameRect(&r);
    }
  } else {
    DFrameRect(&r);
    Stipple();
    if (flags & 0x1000) {
      // Both branches draw n + 1 stippled lines inside the frame, this one along the left and top,
      // the other along the right and bottom.
      for (int32 i = 1; i <= n + 1; ++i) VLine(r.left + i, r.bottom - i - 1, r.right - i - 1, r.top + i);
    } else {
      for (int32 i = 2; i <= n + 2; ++i) VLine(r.right - i, r.top + i - 1, r.left + i - 1, r.bottom - i);
    }
  }
  if (groove) DrawGroove(&r, frame, fill, flags, groove);
}

// ---- Shading ----

void ShadeStrip(const Rect *band, DColor from, DColor to, int32 direction, int32 shift) {
  if (!band || Empty(*band)) return;
  const bool vertical = direction == kPiccVertical;
  if (!vertical && direction != kPiccHorizontal) return;
  const Rect &b = *band;
  const int32 e = vertical ? H(b) : W(b);
  // The shift asks for about 2^shift strips: an extent of 64 with shift 3 gives steps of 8. A
  // shift outside 1 to 30 makes one single strip, and the minimum of 1 keeps the loop moving when
  // the extent is small.
  const int32 step = std::max<int32>(1, shift > 0 && shift < 31 ? e >> shift : e);
  float32 h1 = 0, l1 = 0, s1 = 0, h2 = 0, l2 = 0, s2 = 0;
  rgb2hls(from & 0xFFFFFF, &h1, &l1, &s1);
  rgb2hls(to & 0xFFFFFF, &h2, &l2, &s2);
  // Vertical offsets count up from the bottom edge, so the first colour is at the bottom.
  auto span = [&](int32 a, int32 z) {
    return vertical ? LTRB(b.left, b.bottom - z, b.right, b.bottom - a) : LTRB(b.left + a, b.top, b.left + z, b.bottom);
  };
  const int32 depth = DGetPortDepth();
  // On palette ports the strips that map to one entry are painted as one;
  // where the entry changes, the last strip is half the old entry and half
  // a dither of old and new.
  int32 runStart = 0, runIndex = -1, lastStrip = 0;
  DColor runColour = 0;
  for (int32 pos = 0; pos < e; pos += step) {
    // The last strip is cut to fit: an extent of 70 with steps of 8 ends in a strip of 6.
    const int32 len = std::min(step, e - pos);
    DColor c = 0;
    hls2rgb(h1, l1 + (l2 - l1) * static_cast<float32>(pos) / static_cast<float32>(e), s1, &c);
    if (depth > 8) {
      Fill(span(pos, pos + len), c);
      continue;
    }
    DColor exact = c;
    const int32 index = DColorToIndex(c, depth > 0 ? depth : 8, &exact);
    if (runIndex < 0) {
      runIndex = index, runColour = exact, runStart = pos;
    } else if (index != runIndex) {
      // Say strips start at 0, 8 and 16 and the entry changes at 16. Then 0 to 8 is filled with
      // the old entry, half is 8 + 9 / 2 = 12, so 8 to 12 is old too, 12 to 16 is the dither, and
      // a new run starts at 16.
      Fill(span(runStart, lastStrip), runColour);
      const int32 half = lastStrip + (pos - lastStrip + 1) / 2;
      Fill(span(lastStrip, half), runColour);
      // Compares the old and the new palette entry with the colour really wanted, so that the
      // nearer of the two leads in the dither.
      if (const int32 pen = SelectDitherPen(runColour, c, exact, c)) {
        const Rect mix = span(half, pos);
        DSelectPen(pen, kDColorBlack, kDColorWhite);
        if (!Empty(mix)) DPaintRect(&mix);
      }
      runIndex = index, runColour = exact, runStart = pos;
    }
    lastStrip = pos;
  }
  // The loop paints a run only when the next one starts, so the last run is still open here.
  if (depth <= 8 && runIndex >= 0) Fill(span(runStart, e), runColour);
}

// Shades a to b to c as two strips meeting in the middle. kPiccVertical goes left to right and
// kPiccHorizontal bottom to top, so each hands ShadeStrip the other direction. Each half takes k -
// 1 because it holds half of the 2^k strips; other directions paint nothing.
void ShadeBandPair(const Rect *band, DColor a, DColor b, DColor c, int32 direction, int32 k) {
  if (!band || Empty(*band)) return;
  const Rect &r = *band;
  if (direction == kPiccVertical) {
    const int32 mid = r.left + W(r) / 2;
    const Rect first = LTRB(r.left, r.top, mid, r.bottom), second = LTRB(mid, r.top, r.right, r.bottom);
    ShadeStrip(&first, a, b, kPiccHorizontal, k - 1);
    ShadeStrip(&second, b, c, kPiccHorizontal, k - 1);
  } else if (direction == kPiccHorizontal) {
    // Measured from the bottom because ShadeStrip runs upwards: the first strip is the lower half,
    // and the upper one gets the odd row.
    const int32 mid = r.bottom - H(r) / 2;
    const Rect first = LTRB(r.left, mid, r.right, r.bottom), second = LTRB(r.left, r.top, r.right, mid);
    ShadeStrip(&first, a, b, kPiccVertical, k - 1);
    ShadeStrip(&second, b, c, kPiccVertical, k - 1);
  }
}

namespace {
// Whole part of the base-2 logarithm: 20 gives 4, and 1 or less gives 0.
int32 Log2Floor(int32 m) {
  int32 k = 0;
  while (m > 1) m >>= 1, ++k;
  return k;
}
}  // namespace

// Shades the top quarter light to dark and the rest dark to light, so the two parts run against
// each other. Needs a colour port, and a clear fill paints nothing.
void DrawShadedRect(const Rect *rp, DColor frame, DColor fill, int32 flags, int32 width, int32 direction) {
  (void)frame;
  (void)flags;
  (void)width;
  if (Refused(rp, "DrawShadedRect")) return;
  if (BW()) {
    DBAssert(kSource, __LINE__, "DrawShadedRect on a black-and-white port");
    return;
  }
  if (Clear(fill)) return;
  const Rect &r = *rp;
  const LightDark ld = Hilites(fill);
  const DColor mid = MidColor(ld.light, ld.dark);
  const Rect top = LTRB(r.left, r.top, r.right, r.top + H(r) / 4), rest = LTRB(r.left, top.bottom, r.right, r.bottom);
  // The shorter side of the top part sets the number of strips for both parts. In a 64 by 64 box
  // the top is 16 high, so k is 4 and each half gets 8 strips. A box under 4 high has an empty
  // top, which ShadeBandPair passes over.
  const int32 m = std::min(W(r), H(top));
  const int32 k = m <= 1 ? 0 : Log2Floor(m);
  ShadeBandPair(&top, ld.light, mid, ld.dark, direction, k);
  ShadeBandPair(&rest, ld.dark, mid, ld.light, direction, k);
}

// ---- Frames ----

void DrawRectFrame(const Rect *rp, DColor frame, DColor fill, int32 flags, int32 width) {
  if (Refused(rp, "DrawRectFrame")) return;
  const Rect outer = *rp;
  Rect inner = outer;
  InsetClamp(&inner, width);
  if (PortStyle(flags) & kPiccSolid) {
    Fill(outer, fill);
    if (Clear(frame)) return;
    Fill(inner, frame);
  } else {
    if (!Clear(fill)) {
      // Four strips instead of one fill, to keep off the inside. They overlap in some corners,
      // which does no harm in a single colour.
      Fill(LTRB(outer.left, outer.top, inner.left, outer.bottom), fill);
      Fill(LTRB(outer.left, outer.top, inner.right, inner.top), fill);
      Fill(LTRB(inner.right, outer.top, outer.right, outer.bottom), fill);
      Fill(LTRB(outer.left, inner.bottom, outer.right, outer.bottom), fill);
    }
    if (Clear(frame)) return;
  }
  Pen(frame);
  if (BW() || (flags & kPiccFlat)) {
    DFrameRect(&inner);
    DFrameRect(&outer);
    return;
  }
  // As in DrawRect, the corners where light meets dark are set in the frame colour before the
  // bevel pens are selected.
  for (const Rect &x : {outer, inner}) {
    DSetPixel(x.right - 1, x.top);
    DSetPixel(x.left, x.bottom - 1);
  }
  const LightDark c = Bevel(frame, flags & kPiccSunken);
  Pen(c.light, frame);
  VLine(outer.left, outer.bottom - 2, outer.right - 2, outer.top);
  // The inner rectangle takes its colours the other way round, light at the right and bottom, so
  // the band itself looks raised or sunken.
  VLine(inner.right - 1, inner.top + 1, inner.left + 1, inner.bottom - 1);
  Pen(c.dark, frame);
  VLine(inner.left, inner.bottom - 2, inner.right - 2, inner.top);
  VLine(outer.right - 1, outer.top + 1, outer.left + 1, outer.bottom - 1);
}

// ---- Discs and rings ----

void DrawOval(const Rect *rp, DColor frame, DColor fill, int32 flags, int32 width) {
  if (Refused(rp, "DrawOval")) return;
  const Rect r = *rp;
  const int32 style = PortStyle(flags);
  if (style & kPiccSolid) {
    if (Pen(frame)) DPaintOval(&r);
    return;
  }
  if (Pen(fill)) DPaintOval(&r);
  if (Clear(frame)) return;
  Rect in = r;
  const int32 n = InsetClamp(&in, width);
  const int32 a = SplitAngle(r);
  if (style & kPiccFlat) {
    Pen(frame);
    for (int32 i = 0; i < n; ++i) {
      in = Inset(in, -1);
      DFrameOval(&in);
    }
  } else if (!BW()) {
    const bool outline = flags & kPiccOutline;
    const LightDark c = Bevel(frame, flags & kPiccSunken);
    // With an outline the rings start one pixel deeper so the outermost stays free. A width of 3
    // starts at depth 4, draws rings at depths 3, 2 and 1, and leaves depth 0 to the black oval.
    Rect q = outline ? Inset(in, 1) : in;
    Pen(c.light, frame);
    for (int32 i = 0; i < n; ++i) {
      q = Inset(q, -1);
      DFrameArc(&q, a + 180, 180);
    }
    Pen(c.dark, frame);
    for (int32 i = 0; i < n; ++i) {
      // The light loop left q on its outermost ring, so the dark loop draws before it shrinks and
      // walks the same rings back inwards.
      DFrameArc(&q, a, 180);
      q = Inset(q, 1);
    }
    if (outline) {
      Pen(kDColorBlack);
      DFrameOval(&r);
    }
  } else {
    const int32 s = (flags & 0x1000) ? a + 180 : a;
    Stipple();
    Rect q = Inset(in, 1);
    for (int32 k = n; k >= 0; --k) {
      // Deeper arcs are shorter. From k = 12 on, 180 - 16 * k is negative, so nothing is drawn
      // there.
      if (180 - 16 * k > 0) DFrameArc(&q, s + 4 * k, 180 - 16 * k);
      q = Inset(q, -1);
    }
    Pen(frame);
    DFrameOval(&r);
  }
}

void DrawOvalFrame(const Rect *rp, DColor frame, DColor fill, int32 flags, int32 width) {
  if (Refused(rp, "DrawOvalFrame")) return;
  const Rect outer = *rp;
  Rect inner = outer;
  const int32 n = InsetClamp(&inner, width);
  if (PortStyle(flags) & kPiccSolid) {
    if (Pen(fill)) DPaintOval(&outer);
    if (Pen(frame)) DPaintOval(&inner);
  } else if (!Clear(fill) && n > 1) {
    // The band is filled with n - 1 one-pixel ovals so the inside stays as it was: for n = 4 at
    // depths 1, 2 and 3, between the two border ovals at 0 and 4.
    Pen(fill);
    Rect q = Inset(outer, 1);
    for (int32 i = 0; i < n - 1; ++i) {
      DFrameOval(&q);
      q = Inset(q, 1);
    }
  }
  if (Clear(frame)) return;
  if (BW() || (flags & kPiccFlat)) {
    Pen(frame);
    DFrameOval(&outer);
    DFrameOval(&inner);
    return;
  }
  const int32 a = SplitAngle(outer);
  const LightDark c = Bevel(frame, flags & kPiccSunken);
  Pen(c.light, frame);
  DFrameArc(&outer, a + 180, 180);
  // The inner oval has light and dark swapped against the outer one, as in DrawRectFrame.
  DFrameArc(&inner, a, 180);
  Pen(c.dark, frame);
  DFrameArc(&outer, a, 180);
  DFrameArc(&inner, a + 180, 180);
}

namespace {

// The remainder of a negative number is negative in C++, hence the second step: -90 becomes 270.
int32 Mod360(int32 a) { return ((a % 360) + 360) % 360; }

// Calls f(start, extent, first) for the pieces of the arc [start, start +
// extent) that lie in the first colour's range [a + 180, a + 360) or not.
template <class F>
void SplitArc(int32 start, int32 extent, int32 a, F f) {
  int32 cuts[4] = {0, 0, 0, extent};
  int32 n = 1;
  for (int32 edge : {a + 180, a}) {
    const int32 off = Mod360(edge - start);
    if (off > 0 && off < extent) cuts[n++] = off;
  }
  // The cuts must rise, or a piece would get a negative extent and be dropped.
  if (n == 3 && cuts[1] > cuts[2]) std::swap(cuts[1], cuts[2]);
  cuts[n] = extent;
  for (int32 i = 0; i < n; ++i) {
    const int32 s = Mod360(start + cuts[i]), e = cuts[i + 1] - cuts[i];
    if (e <= 0) continue;
    // The middle of a piece decides its colour, as its ends may lie exactly on an edge.
    const bool first = Mod360(s + e / 2 - (a + 180)) < 180;
    f(s, e, first);
  }
}

// Start of the 180-degree arc for the wanted half, clockwise from the top: left runs from 180 to
// 360, up from 270 to 90. Whatever is not left, right or up gives the lower half.
int32 HalfStart(int32 direction) {
  if (direction & kPiccLeft) return 180;
  if (direction & kPiccRight) return 0;
  if (direction & kPiccUp) return 270;
  return 90;
}

}  // namespace

// The rectangle is that of the whole oval, of which only one half is painted. Without a frame the
// fill takes the full half disc; with one it is drawn a pixel smaller and the frame arc goes
// around it.
void DrawHalfOval(const Rect *rp, DColor frame, DColor fill, int32 flags, int32 direction) {
  if (Refused(rp, "DrawHalfOval")) return;
  const Rect r = *rp;
  const int32 start = HalfStart(direction);
  const int32 style = PortStyle(flags);
  if (style & kPiccSolid) {
    if (Pen(frame)) DPaintArc(&r, start, 180);
    return;
  }
  if (Clear(frame)) {
    if (Pen(fill)) DPaintArc(&r, start, 180);
    return;
  }
  const Rect in = Inset(r, 1);
  if (Pen(fill) && !Empty(in)) DPaintArc(&in, start, 180);
  const int32 a = SplitAngle(r);
  if (style & kPiccFlat) {
    Pen(frame);
    DFrameArc(&r, start, 180);
  } else if (!BW()) {
    const LightDark c = Bevel(frame, flags & kPiccSunken);
    // The light comes from the same side as in DrawOval, so a half may show both colours, and
    // SplitArc gives each piece its pen.
    SplitArc(start, 180, a, [&](int32 s, int32 e, bool first) {
      Pen(first ? c.light : c.dark, frame);
      DFrameArc(&r, s, e);
    });
  } else {
    const bool wantFirst = !(flags & 0x2000);
    Stipple();
    const Rect in2 = Inset(r, 2);
    SplitArc(start, 180, a, [&](int32 s, int32 e, bool first) {
      if (first != wantFirst) return;
      // The deeper arc is 2 degrees shorter at each end, so pieces of 4 degrees or less have none.
      if (e > 4 && !Empty(in2)) DFrameArc(&in2, s + 2, e - 4);
      if (!Empty(in)) DFrameArc(&in, s, e);
    });
    Pen(frame);
    DFrameArc(&r, start, 180);
  }
}

// ---- Rounded boxes and oblongs ----

namespace {

// The four squares whose inscribed circles give the rounded corners. Grow widens each about its
// own centre, so successive rings stay concentric.
struct Corners {
  Rect tl, tr, bl, br;
  void Grow(int32 by) {
    tl = Inset(tl, -by), tr = Inset(tr, -by), bl = Inset(bl, -by), br = Inset(br, -by);
  }
};
Corners CornersOf(const Rect &q, int32 b) {
  return Corners{LTRB(q.left, q.top, q.left + b, q.top + b), LTRB(q.right - b, q.top, q.right, q.top + b),
                 LTRB(q.left, q.bottom - b, q.left + b, q.bottom), LTRB(q.right - b, q.bottom - b, q.right, q.bottom)};
}

// The upper left part of the border: the left and top sides, the whole top left corner and the
// adjoining halves of the bottom left and top right ones. RndSecond draws the rest, and together
// their arcs cover each corner once.
void RndFirst(const Rect &q, const Corners &c, int32 r) {
  DFrameArc(&c.bl, 225, 45);
  DFrameArc(&c.tl, 270, 90);
  DFrameArc(&c.tr, 0, 45);
  Line(q.left, q.bottom - r - 1, q.left, q.top + r);
  Line(q.left + r, q.top, q.right - r - 1, q.top);
}
void RndSecond(const Rect &q, const Corners &c, int32 r) {
  DFrameArc(&c.tr, 45, 45);
  DFrameArc(&c.br, 90, 90);
  DFrameArc(&c.bl, 180, 45);
  Line(q.right - 1, q.top + r, q.right - 1, q.bottom - r);
  Line(q.right - r - 1, q.bottom - 1, q.left + r, q.bottom - 1);
}

}  // namespace

// Paints the body one pixel inside the rectangle, then draws the border as rings growing outwards.
// The corner size b is half the shorter side: a 40 by 20 box gives corners 10 across with radius
// 5.
void DrawRndRect(const Rect *rp, DColor frame, DColor fill, int32 flags, int32 width) {
  if (Refused(rp, "DrawRndRect")) return;
  const Rect r = *rp;
  const int32 b = std::min(W(r), H(r)) / 2;
  const int32 style = PortStyle(flags);
  if (style & kPiccSolid) {
    if (Pen(frame)) DPaintRoundRect(&r, b, b);
    return;
  }
  const Rect in1 = Inset(r, 1);
  if (Pen(fill) && !Empty(in1)) DPaintRoundRect(&in1, b, b);
  if (Clear(frame)) return;
  Rect in = r;
  const int32 n = InsetClamp(&in, width);
  const int32 half = b / 2;
  if (style & kPiccFlat) {
    Pen(frame);
    for (int32 i = 0; i < n; ++i) {
      in = Inset(in, -1);
      DFrameRoundRect(&in, b, b);
    }
  } else if (!BW()) {
    const bool outline = flags & kPiccOutline;
    const LightDark c = Bevel(frame, flags & kPiccSunken);
    Rect q = outline ? Inset(in, 1) : in;
    Corners k = CornersOf(q, b);
    const int32 rings = outline ? n + 1 : n;
    for (int32 i = 0; i < rings; ++i) {
      // The box and its corner squares must grow in step, or the straight sides would come apart
      // from the arcs.
      q = Inset(q, -1);
      k.Grow(1);
      Pen(c.light, frame);
      RndFirst(q, k, half);
      Pen(outline && i == rings - 1 ? kDColorBlack : c.dark, frame);
      RndSecond(q, k, half);
    }
  } else {
    Rect q = Inset(in, 1);
    Corners k = CornersOf(q, b);
    k.Grow(-1);
    Stipple();
    for (int32 i = 0; i < n + 1; ++i) {
      q = Inset(q, -1);
      k.Grow(1);
      if (flags & 0x1000)
        RndFirst(q, k, half);
      else
        RndSecond(q, k, half);
    }
    Pen(frame);
    DFrameRoundRect(&r, 2 * half, 2 * half);
  }
}

// Builds the shape from two half discs of diameter d and a rectangle between their centres. When
// the shape is no longer than it is wide there is no room for a middle, and it is drawn as an
// oval.
void DrawOblong(const Rect *rp, DColor frame, DColor fill, int32 flags, int32 width, int32 direction) {
  if (Refused(rp, "DrawOblong")) return;
  const Rect r = *rp;
  const bool vertical = direction & kPiccVertical;
  const int32 d = vertical ? W(r) : H(r), along = vertical ? H(r) : W(r);
  if (d >= along) {
    DrawOval(&r, frame, fill, flags, width);
    return;
  }
  Rect first, second, middle;
  if (vertical) {
    first = LTRB(r.left, r.top, r.right, r.top + d), second = LTRB(r.left, r.bottom - d, r.right, r.bottom);
    middle = LTRB(r.left, r.top + d / 2, r.right, r.bottom - d / 2);
  } else {
    first = LTRB(r.left, r.top, r.left + d, r.bottom), second = LTRB(r.right - d, r.top, r.right, r.bottom);
    middle = LTRB(r.left + d / 2, r.top, r.right - d / 2, r.bottom);
  }
  // Starts of the outer halves: top and bottom for a vertical shape, left and right for a
  // horizontal one.
  const int32 s1 = vertical ? 270 : 180, s2 = vertical ? 90 : 0;
  auto paint = [&](DColor c) {
    if (!Pen(c)) return;
    DPaintArc(&first, s1, 180);
    DPaintArc(&second, s2, 180);
    if (!Empty(middle)) DPaintRect(&middle);
  };
  const int32 style = PortStyle(flags);
  if (style & kPiccSolid) {
    paint(frame);
    return;
  }
  paint(fill);
  if (Clear(frame)) return;
  // One end square sets the clamped inset, and the other end and the middle must follow with the
  // same n to stay aligned.
  const int32 n = InsetClamp(&first, width);
  second = Inset(second, n);
  middle = vertical ? Inset(middle, n, 0) : Inset(middle, 0, n);
  // The middle grows only across, because its ends sit on the centres of the half discs and those
  // do not move.
  auto grow = [&](int32 by) {
    first = Inset(first, -by), second = Inset(second, -by);
    middle = vertical ? Inset(middle, -by, 0) : Inset(middle, 0, -by);
  };
  // The long sides run between the two ends' centres.
  auto sideA = [&] {  // top (vertical: left)
    if (vertical)
      Line(first.left, middle.top, first.left, middle.bottom - 1);
    else
      Line(middle.left, first.top, middle.right - 1, first.top);
  };
  auto sideB = [&] {  // bottom (vertical: right)
    if (vertical)
      Line(first.right - 1, middle.top, first.right - 1, middle.bottom - 1);
    else
      Line(middle.left, first.bottom - 1, middle.right - 1, first.bottom - 1);
  };
  // The upper left part of the border. For a horizontal shape it runs from 225 to 360 on the left
  // end, along the top, and from 0 to 45 on the right end; groupSecond takes the remaining 180
  // degrees and the other side.
  auto groupFirst = [&] {
    DFrameArc(&first, vertical ? 270 : 225, 135);
    DFrameArc(&second, vertical ? 225 : 0, 45);
    sideA();
  };
  auto groupSecond = [&] {
    DFrameArc(&first, vertical ? 45 : 180, 45);
    DFrameArc(&second, vertical ? 90 : 45, 135);
    sideB();
  };
  if (style & kPiccFlat) {
    Pen(frame);
    for (int32 i = 0; i < n; ++i) {
      grow(1);
      DFrameArc(&first, s1, 180);
      DFrameArc(&second, s2, 180);
      sideA();
      sideB();
    }
  } else if (!BW()) {
    const bool outline = flags & kPiccOutline;
    const LightDark c = Bevel(frame, flags & kPiccSunken);
    // Starts one pixel deeper to make room for the black ring: n = 3 draws bevel rings at depths
    // 3, 2 and 1 and the black one at 0.
    if (outline) grow(-1);
    const int32 rings = outline ? n + 1 : n;
    for (int32 i = 0; i < rings; ++i) {
      grow(1);
      const bool last = outline && i == rings - 1;
      Pen(last ? kDColorBlack : c.light, frame);
      groupFirst();
      Pen(last ? kDColorBlack : c.dark, frame);
      groupSecond();
    }
  } else {
    grow(-1);
    Stipple();
    for (int32 i = 0; i < n + 1; ++i) {
      grow(1);
      if (flags & 0x1000)
        groupFirst();
      else
        groupSecond();
    }
    // The stippled rings have reached full size by now, so the frame is drawn last and covers the
    // outermost one.
    Pen(frame);
    first = vertical ? LTRB(r.left, r.top, r.right, r.top + d) : LTRB(r.left, r.top, r.left + d, r.bottom);
    second = vertical ? LTRB(r.left, r.bottom - d, r.right, r.bottom) : LTRB(r.right - d, r.top, r.right, r.bottom);
    middle = vertical ? LTRB(r.left, r.top + d / 2, r.right, r.bottom - d / 2)
                      : LTRB(r.left + d / 2, r.top, r.right - d / 2, r.bottom);
    DFrameArc(&first, s1, 180);
    DFrameArc(&second, s2, 180);
    sideA();
    sideB();
  }
}

// ---- Triangles, arrows, check boxes, diamonds ----

void DrawTriangle(const Point p[3], DColor frame, DColor fill, int32 flags, int32 order) {
  if (!p) return;
  // The first corner is repeated because the polygon calls take a number of segments and not of
  // points.
  const Point closed[4] = {p[0], p[1], p[2], p[0]};
  const int32 style = PortStyle(flags);
  if (style & kPiccSolid) {
    if (Pen(frame)) DPaintPoly(closed, 3, 0);
    return;
  }
  if (Pen(fill)) DPaintPoly(closed, 3, 0);
  if (Clear(frame)) return;
  if (style & kPiccFlat) {
    Pen(frame);
    DPolyLine(closed, 3);
  } else if (BW()) {
    Pen(frame);
    DPolyLine(closed, 3);
    Stipple();
    // The two stippled copies are shifted by 1 and 2 pixels with 0x1000 and by -2 and -1 without
    // it.
    const int32 s = (flags & 0x1000) ? 0 : -3;
    for (int32 i = 1; i <= 2; ++i) {
      if (order) {
        const Point l[3] = {HV(p[0].h + s + i, p[0].v - s - i), HV(p[1].h + s + i, p[1].v + s + i),
                            HV(p[2].h - s - i, p[2].v + s + i)};
        DPolyLine(l, 2);
      } else {
        Line(p[2].h + s + i, p[2].v + s + i, p[0].h - s - i, p[0].v + s + i);
      }
    }
  } else {
    const LightDark c = Hilites(frame);
    Pen(order ? c.dark : c.light, frame);
    DPolyLine(closed, 2);
    Pen(order ? c.light : c.dark, frame);
    DPolyLine(closed + 2, 1);
  }
}

void DrawTriangleIn(const Rect *r, DColor frame, DColor fill, int32 flags, int32 direction) {
  Point p[3];
  if (!MakeTri(r, direction, p)) return;
  // MakeTri lists the right and lower edges first for a left-pointing triangle, and the left or
  // upper ones otherwise. Testing the opposite bit for left keeps the light on the same side for
  // all directions.
  const bool left = direction & kPiccLeft;
  const int32 mask = BW() ? (left ? 0x2000 : 0x1000) : (left ? 0x200 : 0x100);
  DrawTriangle(p, frame, fill, flags, flags & mask);
}

void DrawArrowRect(const Rect *rp, DColor frame, DColor fill, int32 flags, int32 direction) {
  if (Refused(rp, "DrawArrowRect")) return;
  const Rect r = *rp;
  // On colour ports a raised or sunken box takes its bevel from the fill, and the frame colour is
  // kept for the arrow.
  const DColor boxFrame = (!BW() && (flags & 0x300)) ? fill : frame;
  DrawRect(&r, boxFrame, fill, flags, 1, 0);
  if (Clear(frame)) return;
  const int32 e = std::min(W(r), H(r)) - 2;
  if (e <= 0) return;
  // 0.866 is the height of an equilateral triangle of side 1. In a 20 by 20 box e is 18 and h is
  // 15, which puts an upward arrow 1 pixel in from the left and 2 from the top.
  const int32 h = e * 866 / 1000;
  const bool across = direction & (kPiccLeft | kPiccRight);
  const int32 bw = across ? h : e, bh = across ? e : h;
  const int32 l = r.left + (W(r) - bw) / 2, t = r.top + (H(r) - bh) / 2;
  const Rect box = LTRB(l, t, l + bw, t + bh);
  Point p[3];
  if (!MakeTri(&box, direction, p)) return;
  const Point closed[4] = {p[0], p[1], p[2], p[0]};
  Pen(frame);
  DPaintPoly(closed, 3, 0);
}

void DrawCheckBox(const Rect *rp, DColor frame, DColor fill, int32 flags) {
  if (Refused(rp, "DrawCheckBox")) return;
  const Rect r = *rp;
  DrawRect(&r, frame, fill, flags, 1, 0);
  if (!Pen(frame)) return;
  Line(r.left, r.top, r.right - 1, r.bottom - 1);
  Line(r.left, r.bottom - 1, r.right - 1, r.top);
}

// The fill goes first and the outline over its edge.
void DrawDiamond(const Rect *rp, DColor frame, DColor fill, int32 flags) {
  if (Refused(rp, "DrawDiamond")) return;
  const Rect r = *rp;
  const int32 cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  if (PortStyle(flags) & kPiccSolid) {
    if (!Pen(frame)) return;
    // No outline follows here, and the side and bottom corners lie one pixel further out than
    // those of the outline below.
    const Point p[4] = {HV(cx, r.bottom), HV(r.left - 1, cy), HV(cx, r.top), HV(r.right, cy)};
    PaintPolygon(p, 4);
    return;
  }
  if (Pen(fill)) {
    const Point p[4] = {HV(cx, r.bottom), HV(r.left, cy), HV(cx, r.top + 1), HV(r.right - 1, cy)};
    PaintPolygon(p, 4);
  }
  if (Pen(frame)) {
    const Point p[4] = {HV(cx, r.bottom - 1), HV(r.left, cy), HV(cx, r.top), HV(r.right - 1, cy)};
    OutlinePolygon(p, 4);
  }
}

// ---- Line outlines ----

namespace {

struct Dir {
  double h, v;  // unit vector from p1 to p2
};
Point Sub(Point p, Dir u, double len, double angleDeg) {
  const double a = angleDeg * 3.14159265358979323846 / 180.0;
  const double uh = u.h * std::cos(a) - u.v * std::sin(a), uv = u.h * std::sin(a) + u.v * std::cos(a);
  // Each offset is truncated towards zero before it is taken away.
  return HV(p.h - static_cast<int32>(std::trunc(len * uh)), p.v - static_cast<int32>(std::trunc(len * uv)));
}
// Holds at most three polygons, enough for a shaft and two heads; a further one is dropped.
void Add(PiccPolys *out, std::initializer_list<Point> pts) {
  if (out->count >= 3) return;
  PiccPoly &p = out->poly[out->count++];
  p.n = 0;
  for (Point q : pts) p.pts[p.n++] = q;
  p.closed = 1;
}

}  // namespace

// Builds the outlines of a line: a shaft when w is at least 2, and heads as headFlags ask. 0x100
// turns heads on, 0x200 adds one at p1, 0x400 makes one wedge along the whole line and 0x800 picks
// the notched form.
void LinePolys(Point p1, Point p2, int32 w, int32 headFlags, Bool32 drawing, PiccPolys *out) {
  out->count = 0;
  const double dh = double(p2.h) - p1.h, dv = double(p2.v) - p1.v;
  // The angle is measured from the v axis, hence the sine for h and the cosine for v. Equal end
  // points give angle 0 and the unit vector (0, 1), so nothing is divided by zero.
  const double theta = std::atan2(dh, dv);
  const Dir u{std::sin(theta), std::cos(theta)};
  if (w >= 2) {
    // The offset is at right angles to the line and is taken to both sides, so the shaft is 2 * w
    // across. From (0, 0) to (100, 0) with w = 3 the corners lie at v = 3 and v = -3.
    const int32 oh = static_cast<int32>(std::trunc(-w * std::cos(theta))),
                ov = static_cast<int32>(std::trunc(w * std::sin(theta)));
    Add(out, {HV(p1.h + oh, p1.v + ov), HV(p1.h - oh, p1.v - ov), HV(p2.h - oh, p2.v - ov), HV(p2.h + oh, p2.v + ov)});
  }
  if (!(headFlags & 0x100)) return;
  const bool alt = headFlags & 0x800;
  if (headFlags & 0x400) {
    // The base corners lie 8 pixels to either side of p1, or in the notched form 9 pixels away and
    // slanted back behind it, which makes p1 itself the notch.
    const Point b1 = alt ? Sub(p1, u, 9, 60) : Sub(p1, u, 8, 90), b2 = alt ? Sub(p1, u, 9, -60) : Sub(p1, u, 8, -90);
    if (alt && drawing)
      Add(out, {p2, b1, p1, b2});
    else
      Add(out, {p2, b1, b2});
    return;
  }
  auto head = [&](Point tip, Dir d) {
    const Point a = Sub(tip, d, 17, 22.5), b = Sub(tip, d, 17, -22.5);
    // The notch makes the head concave, and PtInPoly handles only convex shapes. When not drawing,
    // the plain triangle is added instead; the wedge above does the same.
    if (alt && drawing)
      Add(out, {tip, a, Sub(tip, d, 11.05, 0), b});
    else
      Add(out, {tip, a, b});
  };
  head(p2, u);
  if (headFlags & 0x200) head(p1, Dir{-u.h, -u.v});
}

void PaintPolys(const PiccPolys *polys) {
  for (int32 i = 0; i < polys->count; ++i) {
    const PiccPoly &p = polys->poly[i];
    // Room for six corners and the repeated first one; the copy is needed because PiccPoly keeps
    // its corners without the closing point.
    Point pts[7];
    std::copy(p.pts, p.pts + p.n, pts);
    int32 segments = p.n - 1;
    if (p.closed) pts[p.n] = p.pts[0], segments = p.n;
    DPaintPoly(pts, segments, 0);
  }
}

// The polygons count as a union: the first that holds the point settles it.
Bool32 PolysHitPt(const PiccPolys *polys, Point pt) {
  for (int32 i = 0; i < polys->count; ++i)
    if (PtInPoly(pt, polys->poly[i].pts, polys->poly[i].n)) return 1;
  return 0;
}

// Widens *r by the corners. An empty *r starts afresh at the first corner, so the caller must set
// it beforehand. Right and bottom become the largest coordinates themselves, not one past them.
void PolyBounds(const PiccPolys *polys, Rect *r) {
  // Kept apart from the rectangle because one holding a single point is still empty, and testing
  // it again would discard that point.
  bool started = !Empty(*r);
  for (int32 i = 0; i < polys->count; ++i)
    for (int32 k = 0; k < polys->poly[i].n; ++k) {
      const Point q = polys->poly[i].pts[k];
      if (!started) {
        *r = Rect{q.v, q.h, q.v, q.h};
        started = true;
        continue;
      }
      r->left = std::min(r->left, q.h), r->top = std::min(r->top, q.v);
      r->right = std::max(r->right, q.h), r->bottom = std::max(r->bottom, q.v);
    }
}

// Maps the finished corners along with the end points, so shaft and heads scale with the
// rectangle; building them again with LinePolys would give heads of the fixed size.
void MapPolys(PiccPolys *polys, Point *p1, Point *p2, const Rect *from, const Rect *to) {
  for (int32 i = 0; i < polys->count; ++i)
    for (int32 k = 0; k < polys->poly[i].n; ++k) DMapPt(&polys->poly[i].pts[k], from, to);
  DMapPt(p1, from, to);
  DMapPt(p2, from, to);
}

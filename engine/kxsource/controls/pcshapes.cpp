// The process-control decorations: straight pipes, elbows, tees, valves,
// pumps, motors, hoppers, bins and the open tank. Each shape has a builder
// that turns the drawing rectangle and the direction into rectangles,
// polygons and arc boxes, and a painter that draws them plain (filled and
// outlined), shaded (lightness ramps that give a metallic, cylindrical look
// on colour ports) or in the black-and-white look (plain with stipple
// accents on the shadow side).
#include <cmath>

#include "piccdraw.h"

using namespace kx::picc;

namespace {

const char kSource[] = "picc2";

// The rectangle with its right and bottom edges pulled in by one pixel,
// which the builders work on: null when that leaves nothing.
bool PullIn(const Rect *r, const char *name, Rect *out) {
  // After this, r.right and r.bottom name the last pixel column and row, so a builder can use them
  // directly as polygon corners. W and H are then one less than the true size, which is why the
  // builders add 1 before they divide. Both sides must be at least 2 pixels.
  if (r && W(*r) > 1 && H(*r) > 1) {
    *out = LTRB(r->left, r->top, r->right - 1, r->bottom - 1);
    return true;
  }
  DBPrintf("%s empty rect", name);
  return false;
}

int32 Log2Floor(int32 m) {
  int32 k = 0;
  while (m > 1) m >>= 1, ++k;
  return k;
}
// The number of halvings that sets how fine a ramp is, taken from the shorter side: 40 gives 5,
// and 100 by 64 gives 6, which a cap of 5 reduces to 5.
int32 ShiftOf(const Rect &r, int32 cap) { return std::min(Log2Floor(std::min(W(r), H(r))), cap); }

enum Mode { kPlain, kShaded, kThird };
// Flat and solid win over the other bits. Shading needs a colour port and the sunken or raised
// bit. The rest falls to the third mode: sunken or raised on a black-and-white port, or no style
// bit at all on either kind of port.
Mode ModeOf(int32 flags) {
  const int32 nibble = flags & kPiccColorStyle;
  if (nibble & (kPiccFlat | kPiccSolid)) return kPlain;
  if (!BW() && (nibble & (kPiccSunken | kPiccRaised))) return kShaded;
  return kThird;
}
// The third mode of the motor, hopper and bin: the plain look on black-and-
// white ports with 0x100 or 0x200 in the colour nibble, else nothing.
bool ThirdIsPlain(int32 flags) { return BW() && (flags & (kPiccSunken | kPiccRaised)); }

// The colours of the shaded mode.
struct Shades {
  DColor light, mid, dark;
};
Shades ShadesOf(DColor fill, bool toPalette = false) {
  Shades s{};
  // On 4-bit ports the half tones replace the highlight pair. With `toPalette` both ends are first
  // replaced by the colours DColorToIndex hands back, and the middle is worked out from those, so
  // the order of the steps matters.
  if (DGetPortDepth() == 4) {
    s.light = HalfLight(fill), s.dark = HalfDark(fill);
    if (toPalette) {
      DColor exact = s.light;
      DColorToIndex(s.light, 4, &exact);
      s.light = exact;
      exact = s.dark;
      DColorToIndex(s.dark, 4, &exact);
      s.dark = exact;
    }
  } else {
    const LightDark ld = Hilites(fill);
    s.light = ld.light, s.dark = ld.dark;
  }
  s.mid = MidColor(s.light, s.dark);
  return s;
}

// A lightness step between two colours (hue and saturation of the first).
DColor LerpL(DColor a, DColor b, double t) {
  float32 h1 = 0, l1 = 0, s1 = 0, h2 = 0, l2 = 0, s2 = 0;
  rgb2hls(a & 0xFFFFFF, &h1, &l1, &s1);
  rgb2hls(b & 0xFFFFFF, &h2, &l2, &s2);
  DColor out = 0;
  // Only the lightness moves. At t = 1 the result has b's lightness but still a's hue and
  // saturation, so it equals b only where the two colours share these.
  hls2rgb(h1, static_cast<float32>(l1 + (l2 - l1) * t), s1, &out);
  return out;
}
// Three colours along a run: a at 0, b at the middle, c at 1.
DColor Ramp3(DColor a, DColor b, DColor c, double t) {
  // At 0.25 the result is halfway from a to b, at 0.5 it is b, and at 0.75 it is halfway from b to
  // c. Values outside 0 to 1 are held at the ends.
  t = std::clamp(t, 0.0, 1.0);
  return t < 0.5 ? LerpL(a, b, 2 * t) : LerpL(b, c, 2 * t - 1);
}

// Plain rectangles and polygons: fill (black-and-white: white), frame
// (black-and-white: black).
void PlainRect(const Rect &r, DColor frame, DColor fill) {
  if (Empty(r)) return;
  // A rectangle one pixel wide or high is nothing but frame, so the fill is skipped.
  if (W(r) > 1 && H(r) > 1) Fill(r, fill, kDColorWhite);
  Frame(r, frame, kDColorBlack);
}
void PlainPoly(const Point *pts, int32 n, DColor frame, DColor fill) {
  if (Pen(fill, kDColorWhite)) PaintPolygon(pts, n);
  if (Pen(frame, kDColorBlack)) OutlinePolygon(pts, n);
}
void StippleLine(int32 h0, int32 v0, int32 h1, int32 v1) {
  // When there is no stipple pen the line is drawn with the current one.
  if (const int32 pen = PiccStipplePen()) DSelectPen(pen, kDColorBlack, kDColorWhite);
  Line(h0, v0, h1, v1);
}
void StippleRect(const Rect &r) {
  if (Empty(r)) return;
  if (const int32 pen = PiccStipplePen()) DSelectPen(pen, kDColorBlack, kDColorWhite);
  DPaintRect(&r);
}

Rect BoundsOf(std::initializer_list<Point> pts) {
  int32 l = 32767, t = 32767, r = -32768, b = -32768;
  for (Point p : pts) l = std::min<int32>(l, p.h), t = std::min<int32>(t, p.v), r = std::max<int32>(r, p.h), b = std::max<int32>(b, p.v);
  // The points name pixels, so 1 is added to get exclusive edges: (3,2), (8,2), (8,20) give 3 to 9
  // and 2 to 21.
  return LTRB(l, t, r + 1, b + 1);
}

// Mirrors of a figure built for one direction, about the rectangle's
// centre lines (pixel columns and rows, inclusive edges).
struct Mirror {
  // The sums are first plus last pixel, so sum - x is the mirrored pixel.
  int32 sumH, sumV;
  bool h, v;
  Point P(Point p) const { return HV(h ? sumH - p.h : p.h, v ? sumV - p.v : p.v); }
  Rect R(Rect r) const {
    // Mirroring swaps the edges: the last pixel, right - 1, becomes the new left edge. With a sum
    // of 20 the columns 2 to 5, held as 2 to 6, become 15 to 18, held as 15 to 19.
    const int32 l = h ? sumH - (r.right - 1) : r.left, rr = h ? sumH - r.left + 1 : r.right;
    const int32 t = v ? sumV - (r.bottom - 1) : r.top, b = v ? sumV - r.top + 1 : r.bottom;
    return LTRB(l, t, rr, b);
  }
};

}  // namespace

// ---- Shading primitives ----

void FanShade(const Rect *box, int32 direction, DColor a, DColor b, DColor c, int32 shift) {
  Point t[3];
  if (!box || Empty(*box) || !MakeTri(box, direction, t)) return;
  // The apex and the two ends of the base, as MakeTri orders them.
  Point apex, b0, b1;
  if (direction & kPiccUp) {
    apex = t[1], b0 = t[0], b1 = t[2];
  } else if (direction & kPiccDown) {
    apex = t[0], b0 = t[1], b1 = t[2];
  } else if (direction & kPiccLeft) {
    apex = t[2], b0 = t[0], b1 = t[1];
  } else {
    apex = t[2], b0 = t[1], b1 = t[0];
  }
  const bool across = b0.v == b1.v;
  // One line is drawn from every pixel of the base to the apex, so n counts both ends of the base.
  const int32 n = (across ? std::abs(b1.h - b0.h) : std::abs(b1.v - b0.v)) + 1;
  // The width of one colour step along the base. A shift of zero or less makes the whole base one
  // step, painted in colour a; callers on small shapes get this when they pass k - 2. With n = 64
  // and a shift of 3 there are eight steps of 8 lines.
  const int32 step = std::max<int32>(1, shift > 0 && shift < 31 ? n >> shift : n);
  const int32 sh = b1.h >= b0.h ? 1 : -1, sv = b1.v >= b0.v ? 1 : -1;
  DColor current = kClear;
  for (int32 i = 0; i < n; ++i) {
    const DColor colour = Ramp3(a, b, c, n > 1 ? static_cast<double>(i - i % step) / (n - 1) : 0.0);
    // The pen is chosen again only when the colour changes, not for each line.
    if (colour != current) {
      Pen(colour);
      current = colour;
    }
    const Point from = across ? HV(b0.h + sh * i, b0.v) : HV(b0.h, b0.v + sv * i);
    Line(from.h, from.v, apex.h, apex.v);
  }
}

void RadialShade(const Rect *box, DColor from, DColor to, int32 startAngle, int32 shift) {
  if (!box || Empty(*box)) return;
  // Quarter discs are painted from the rim inwards, each over the middle of the one before, so
  // just a ring of each stays visible. A box of 40 with a shift of 3 has radius 20 and step 2,
  // which makes ten rings going from `from` at the rim towards `to`.
  const int32 radius = std::max(W(*box), H(*box)) / 2;
  const int32 step = std::max<int32>(2, shift > 0 && shift < 31 ? radius >> shift : radius);
  const int32 depth = DGetPortDepth();
  Rect ring = *box;
  DColor previous = from;
  for (int32 gone = 0; gone < radius && !Empty(ring); gone += step) {
    const DColor colour = LerpL(from, to, radius ? static_cast<double>(gone) / radius : 0.0);
    // Above 8 bits the computed colour can be used as it is. At lower depths it is replaced by a
    // palette entry and the jump to the neighbouring ring is softened by a dither.
    if (depth > 8) {
      Pen(colour);
      DPaintArc(&ring, startAngle, 90);
    } else {
      // Half the ring in the palette entry, half a dither towards the
      // neighbouring ring's.
      DColor exact = colour, before = previous;
      DColorToIndex(colour, depth > 0 ? depth : 8, &exact);
      DColorToIndex(previous, depth > 0 ? depth : 8, &before);
      Pen(exact);
      DPaintArc(&ring, startAngle, 90);
      const Rect half = Inset(ring, std::max<int32>(1, step / 2));
      // The first ring has no neighbour outside it, as `previous` starts out equal to its colour,
      // and rings that share a palette entry need no dither.
      if (!Empty(half) && before != exact) {
        if (const int32 pen = SelectDitherPen(exact, colour, before, colour)) {
          DSelectPen(pen, kDColorBlack, kDColorWhite);
          DPaintArc(&half, startAngle, 90);
        }
      }
    }
    previous = colour;
    ring = Inset(ring, step);
  }
}

void BendShade(const Rect *box, DColor a, DColor b, DColor c, int32 shift, int32 mode) {
  if (!box || Empty(*box)) return;
  const Rect &r = *box;
  // The joint is treated as a square of the shorter side. Just the half at the inner corner is
  // painted, as two triangles meeting at the centre; the outer half is left to what RadialShade
  // has drawn.
  const int32 n = std::min(W(r), H(r));
  const int32 step = std::max<int32>(1, shift > 0 && shift < 31 ? n >> shift : n);
  // The inner corner of the joint: its columns continue the run above or
  // below (0x30000: above), its rows the run beside; the diagonal through
  // the inner corner divides them.
  const bool columnsAbove = (mode & kPiccDirMask) == kPiccHorizontal;
  // Bit 0x10 says that the diagonal through the inner corner runs from top left to bottom right.
  // With the columns above, the inner corner is then the top left one; with the columns below, the
  // bottom right one.
  const bool backslash = (mode & 0xFF) == 0x10;
  const bool innerTop = columnsAbove, innerLeft = backslash == columnsAbove;
  auto quant = [&](int32 i) { return n > 1 ? static_cast<double>(i - i % step) / (n - 1) : 0.0; };
  for (int32 i = 0; i < n; ++i) {
    // Column i from the inner side, cells j up to the diagonal and the
    // anti-diagonal.
    const int32 len = std::min(i, n - 1 - i) + 1;
    const int32 x = innerLeft ? r.left + i : r.right - 1 - i;
    // The colour follows the distance from the left edge whichever side is the inner one, so that
    // a column carries on the colour of the vertical run it joins.
    const DColor col = Ramp3(a, b, c, quant(x - r.left));
    const Rect strip = innerTop ? LTRB(x, r.top, x + 1, r.top + len) : LTRB(x, r.bottom - len, x + 1, r.bottom);
    Fill(strip, col);
  }
  // Row 0 would have no length, as the columns cover the inner edge. For n = 5 the columns are 1,
  // 2, 3, 2, 1 long and rows 1 to 4 are 1, 2, 2, 1.
  for (int32 j = 1; j < n; ++j) {
    const int32 len = std::min(j, n - j);
    const int32 y = innerTop ? r.top + j : r.bottom - 1 - j;
    // Counted from the bottom: c lies on the bottom row and a on the top one.
    const DColor row = Ramp3(c, b, a, quant(r.bottom - 1 - y));
    const Rect strip = innerLeft ? LTRB(r.left, y, r.left + len, y + 1) : LTRB(r.right - len, y, r.right, y + 1);
    Fill(strip, row);
  }
}

// ---- Hoppers, bins, the open tank ----

int32 MakeHopper(const Rect *rp, Point out[7]) {
  Rect r;
  if (!PullIn(rp, "MakeHopper", &r)) return 0;
  // A box whose lower half tapers to half the width. PaintHopper reads the corners by index, so
  // their order must stay. A 41 by 41 rectangle gives (0,0), (40,0), (40,20), (30,40), (10,40),
  // (0,20).
  const int32 L = r.left, T = r.top, R = r.right, B = r.bottom, Wd = W(r);
  out[0] = HV(L, T), out[1] = HV(R, T), out[2] = HV(R, (T + B) / 2), out[3] = HV(R - Wd / 4, B);
  out[4] = HV(L + Wd / 4, B), out[5] = HV(L, (T + B) / 2), out[6] = out[0];
  return 1;
}

int32 MakeBin(const Rect *rp, Point out[7]) {
  Rect r;
  if (!PullIn(rp, "MakeHopper", &r)) return 0;
  // The sides slope in down to a spout of half the width that takes the last quarter of the
  // height. For 41 by 41 the spout's corners are (30,30), (30,40), (10,40), (10,30); PaintBin
  // finds its edges in points 2 and 5.
  const int32 L = r.left, T = r.top, R = r.right, B = r.bottom, Wd = W(r), Ht = H(r);
  out[0] = HV(L, T), out[1] = HV(R, T), out[2] = HV(R - Wd / 4, B - Ht / 4), out[3] = HV(R - Wd / 4, B);
  out[4] = HV(L + Wd / 4, B), out[5] = HV(L + Wd / 4, B - Ht / 4), out[6] = out[0];
  return 1;
}

int32 MakeOpenTank(const Rect *rp, Point out[9]) {
  Rect r;
  if (!PullIn(rp, "Make Open Tank", &r)) return 0;
  const int32 L = r.left, T = r.top, R = r.right, B = r.bottom;
  // Outer and inner outline in one: the path goes down the inside of the left wall, along the
  // floor, up the right wall, and back around the outside. The inner line lies two pixels from the
  // outer one.
  out[0] = HV(L, T), out[1] = HV(L + 2, T), out[2] = HV(L + 2, B - 2), out[3] = HV(R - 2, B - 2);
  out[4] = HV(R - 2, T), out[5] = HV(R, T), out[6] = HV(R, B), out[7] = HV(L, B), out[8] = out[0];
  return 1;
}

void PaintHopper(const Rect *rp, const Point q[7], DColor frame, DColor fill, int32 flags) {
  const Mode mode = ModeOf(flags);
  if (mode == kPlain || (mode == kThird && ThirdIsPlain(flags))) {
    PlainPoly(q, 6, frame, fill);
    return;
  }
  // The shaded look has no outline, so a clear fill leaves nothing to draw. The third mode on a
  // colour port also ends here.
  if (mode != kShaded || Clear(fill) || !rp) return;
  const Shades s = ShadesOf(fill);
  const int32 L = q[0].h, T = q[0].v, R = q[1].h, midv = q[2].v, B = q[3].v;
  const int32 span = std::max(1, R - L);
  const int32 k = std::min(Log2Floor(span), 6);
  // Gives the box's colour at column x, so that the parts below can start with the shade that lies
  // right above them. For a span of 40, column 10 is halfway from middle to light and column 30
  // halfway from light to dark.
  auto boxColour = [&](int32 x) { return Ramp3(s.mid, s.light, s.dark, static_cast<double>(x - L) / span); };
  const int32 cl = q[4].h, cr = q[3].h;
  const DColor atLeft = boxColour(cl), atRight = boxColour(cr);
  // The sloping sides first; the column then covers their inner halves.
  const Rect leftFan = LTRB(L, midv, L + 2 * (cl - L) + 1, B + 1), rightFan = LTRB(R - 2 * (R - cr), midv, R + 1, B + 1);
  // Each fan is made twice as wide as its slope, which puts the downward apex at the foot of the
  // slope: with L = 0 and cl = 10 the fan covers 0 to 20 and points at 10. Its inner half lies
  // under the column painted next.
  FanShade(&leftFan, kPiccDown, s.mid, atLeft, atLeft, k - 2);
  FanShade(&rightFan, kPiccDown, atRight, atRight, s.dark, k - 2);
  const Rect column = LTRB(cl, midv, cr + 1, B + 1), box = LTRB(L, T, R + 1, midv + 1);
  ShadeBandPair(&column, atLeft, s.light, atRight, kPiccVertical, k - 1);
  ShadeBandPair(&box, s.mid, s.light, s.dark, kPiccVertical, k);
}

void PaintBin(const Rect *rp, const Point q[7], DColor frame, DColor fill, int32 flags) {
  const Mode mode = ModeOf(flags);
  if (mode == kPlain || (mode == kThird && ThirdIsPlain(flags))) {
    PlainPoly(q, 6, frame, fill);
    return;
  }
  if (mode != kShaded || Clear(fill) || !rp) return;
  const Shades s = ShadesOf(fill);
  const int32 L = q[0].h, T = q[0].v, R = q[1].h, spoutTop = q[2].v, B = q[3].v;
  const int32 cl = q[5].h, cr = q[2].h;
  const int32 k = std::min(Log2Floor(std::max(1, R - L)), 6);
  // As in PaintHopper, the fans are double width so that they point at the spout's edges. Here
  // each has one flat colour, matching the end of the ramp it borders on.
  const Rect leftFan = LTRB(L, T, L + 2 * (cl - L) + 1, spoutTop + 1), rightFan = LTRB(R - 2 * (R - cr), T, R + 1, spoutTop + 1);
  FanShade(&leftFan, kPiccDown, s.mid, s.mid, s.mid, k - 2);
  FanShade(&rightFan, kPiccDown, s.dark, s.dark, s.dark, k - 2);
  // The ramp starts at the top of the bin, not at the spout, because it must also cover the inner
  // halves of both fans.
  const Rect spout = LTRB(cl, T, cr + 1, B + 1);
  ShadeBandPair(&spout, s.mid, s.light, s.dark, kPiccVertical, k);
}

// ---- Pipes ----

int32 DrawPipe(const Rect *rp, int32 direction, PipeGeom *g) {
  Rect r;
  if (!PullIn(rp, "DrawPipe", &r)) return 0;
  const int32 L = r.left, T = r.top, R = r.right, B = r.bottom;
  // The body is set back from the flanges by an eighth of the breadth on either side, and the
  // flanges are half that eighth of the length thick, between 1 and 20 pixels. A vertical pipe 32
  // by 80 has its body at 4 to 28 and 5 to 75 and its flanges at rows 0 to 6 and 74 to 80.
  const int32 d = std::max(1, (W(r) + 1) / 8), e = std::max(1, (H(r) + 1) / 8);
  const int32 fd = std::min(d > 1 ? d / 2 : 1, 20), fe = std::min(e > 1 ? e / 2 : 1, 20);
  if (direction & kPiccVertical) {
    g->body = LTRB(L + d, T + fe, R - d + 1, B - fe + 1);
    // Flange and body overlap by one row, so that their frame lines fall on the same pixels and no
    // double line appears.
    g->flange[0] = LTRB(L, T, R + 1, g->body.top + 1);
    g->flange[1] = LTRB(L, g->body.bottom - 1, R + 1, B + 1);
  } else {
    g->body = LTRB(L + fd, T + e, R - fd + 1, B - e + 1);
    g->flange[0] = LTRB(L, T, g->body.left + 1, B + 1);
    g->flange[1] = LTRB(g->body.right - 1, T, R + 1, B + 1);
  }
  return 1;
}

void PaintPipe(const Rect *rp, const PipeGeom *g, DColor frame, DColor fill, int32 flags, int32 direction) {
  const bool vertical = direction & kPiccVertical;
  switch (ModeOf(flags)) {
    case kPlain:
      PlainRect(g->body, frame, fill);
      PlainRect(g->flange[0], frame, fill);
      PlainRect(g->flange[1], frame, fill);
      return;
    case kShaded: {
      if (Clear(fill)) return;
      const Shades s = ShadesOf(fill);
      const int32 k = ShiftOf(*rp, 5);
      // The body goes first, as the flanges must cover the shared rows.
      for (const Rect &part : {g->body, g->flange[0], g->flange[1]}) {
        if (vertical)
          ShadeBandPair(&part, s.mid, s.light, s.dark, kPiccVertical, k);
        else
          ShadeBandPair(&part, s.dark, s.light, s.mid, kPiccHorizontal, k);
      }
      return;
    }
    case kThird: {
      // The accent needs to know the pipe's axis. The other two modes read a direction without one
      // as horizontal.
      if (!(direction & (kPiccVertical | kPiccHorizontal))) {
        DBAssert(kSource, __LINE__, "a pipe without an axis");
        return;
      }
      DrawRect(&g->body, frame, fill, 0x4400, 1, 0);
      const Rect &b = g->body;
      // A strip a quarter of the breadth, at the right of an upright pipe or the top of a lying
      // one, kept off the body's outline.
      if (vertical)
        StippleRect(LTRB(b.right - std::max(1, W(b) / 4), b.top + 1, b.right - 1, b.bottom - 1));
      else
        StippleRect(LTRB(b.left + 1, b.top + 1, b.right - 1, b.top + std::max(1, H(b) / 4)));
      PlainRect(g->flange[0], frame, fill);
      PlainRect(g->flange[1], frame, fill);
      return;
    }
  }
}

// ---- Elbows ----

namespace {

// Built for 0x10000 (joining the top and the left edge) and mirrored.
Mirror ElbowMirror(const Rect &r, int32 direction) {
  // Right flips the figure sideways, up flips it top to bottom, down does both, and left keeps it
  // as built.
  const bool h = direction & (kPiccRight | kPiccDown), v = direction & (kPiccUp | kPiccDown);
  return Mirror{r.left + r.right, r.top + r.bottom, h, v};
}

}  // namespace

int32 DrawElbow(const Rect *rp, int32 direction, ElbowGeom *g) {
  Rect r;
  if (!PullIn(rp, "DrawElbow", &r)) return 0;
  const int32 L = r.left, T = r.top, R = r.right, B = r.bottom, Wd = W(r), Ht = H(r);
  // Here gg is the flange thickness, a sixteenth of the shorter side within 1 to 30, and h the
  // breadth of the pipe. For 64 by 64, gg is 4 and h is 31 - 8 = 23.
  const int32 gg = std::clamp(std::min((Wd + 1) / 16, (Ht + 1) / 16), 1, 30);
  const int32 h = std::max(0, std::min(Wd / 2, Ht / 2) - 2 * gg);
  // Points 1 to 3 bound the vertical run and 4 to 6 the horizontal one, which PaintElbow relies
  // on; 3 to 4 cuts the inner corner. Points 0 and 7 lie at the middle of the bend box's sides, so
  // the quarter disc closes the outer corner. For 64 by 64 they are (59,45) and (45,59), and the
  // bend box is 32 to 60 both ways.
  const Point poly[8] = {HV(R - gg, (2 * B - 3 * gg - h) / 2), HV(R - gg, T + gg),          HV(R - gg - h, T + gg),
                         HV(R - gg - h, B - 2 * gg - h),       HV(R - 2 * gg - h, B - gg - h), HV(L + gg, B - gg - h),
                         HV(L + gg, B - gg),                  HV((2 * R - 3 * gg - h) / 2, B - gg)};
  const Mirror m = ElbowMirror(r, direction);
  for (int32 i = 0; i < 8; ++i) g->poly[i] = m.P(poly[i]);
  g->poly[8] = g->poly[0];
  g->bend = m.R(LTRB(R - 2 * gg - h, B - 2 * gg - h, R - gg + 1, B - gg + 1));
  g->flange[0] = m.R(LTRB(R - 2 * gg - h, T, R + 1, T + gg + 1));
  g->flange[1] = m.R(LTRB(L, B - 2 * gg - h, L + gg + 1, B + 1));
  // Picks the quarter of the disc that faces the outer corner, which moves with the mirroring: 90
  // for the bottom right as built, 180 for the bottom left, 0 for the top right and 270 for the
  // top left.
  g->startAngle = (direction & kPiccRight) ? 180 : (direction & kPiccUp) ? 0 : (direction & kPiccDown) ? 270 : 90;
  return 1;
}

void PaintElbow(const Rect *rp, const ElbowGeom *g, DColor frame, DColor fill, int32 flags, int32 direction) {
  const Mode mode = ModeOf(flags);
  auto plain = [&] {
    if (Pen(fill, kDColorWhite)) {
      DPaintArc(&g->bend, g->startAngle, 90);
      PaintPolygon(g->poly, 8);
    }
    if (Pen(frame, kDColorBlack)) {
      DFrameArc(&g->bend, g->startAngle, 90);
      OutlinePolygon(g->poly, 8);
    }
  };
  const Rect vRun = BoundsOf({g->poly[1], g->poly[2], g->poly[3]});
  const Rect hRun = BoundsOf({g->poly[4], g->poly[5], g->poly[6]});
  if (mode == kPlain) {
    plain();
    PlainRect(g->flange[0], frame, fill);
    PlainRect(g->flange[1], frame, fill);
    return;
  }
  if (mode == kShaded) {
    if (Clear(fill)) return;
    Shades s = ShadesOf(fill);
    const int32 k = ShiftOf(*rp, 5);
    const int32 nibble = flags & kPiccColorStyle;
    const bool sunkenOnly = (nibble & kPiccSunken) && !(nibble & kPiccRaised);
    const bool upper = direction & (kPiccLeft | kPiccRight);
    // For the purely sunken style the two upper directions trade the middle and dark ends, which
    // turns the lit side round. This must come before the first ramp, because the undercoat, the
    // runs and the bend use the same three colours.
    if (upper && sunkenOnly) std::swap(s.mid, s.dark);
    // A coat of the middle colour under the ramps, so that no pixel of the
    // shape is left out between them.
    if (Pen(s.mid)) {
      PaintPolygon(g->poly, 8);
      DPaintArc(&g->bend, g->startAngle, 90);
    }
    ShadeBandPair(&vRun, s.mid, s.light, s.dark, kPiccVertical, k);
    ShadeBandPair(&hRun, s.dark, s.light, s.mid, kPiccHorizontal, k);
    ShadeBandPair(&g->flange[0], s.mid, s.light, s.dark, kPiccVertical, k);
    ShadeBandPair(&g->flange[1], s.dark, s.light, s.mid, kPiccHorizontal, k);
    const DColor rim = (!upper || sunkenOnly) ? s.mid : s.dark;
    RadialShade(&g->bend, rim, s.light, g->startAngle, k - 2);
    // The square where the two runs would cross, 36 to 60 both ways in the 64 by 64 example.
    const Rect joint = LTRB(vRun.left, hRun.top, vRun.right, hRun.bottom);
    static const int32 kModes[4] = {0x30010, 0x30001, 0xC0001, 0xC0010};
    // Picks the mode that puts BendShade's inner corner where the mirrored elbow has it: top left
    // for left, top right for right, bottom left for up and bottom right for down. Painted after
    // the radial ramp, it replaces that ramp's inner half.
    const int32 which = (direction & kPiccRight) ? 1 : (direction & kPiccUp) ? 2 : (direction & kPiccDown) ? 3 : 0;
    BendShade(&joint, s.mid, s.light, s.dark, k - 2, kModes[which]);
    return;
  }
  plain();
  // Stipple along the shadow side of each run: one line along it, and
  // n + n / 2 lines of growing length near the bend.
  const int32 n = (std::min(W(*rp), H(*rp)) - 1) / 16;
  const bool bendBelow = !(direction & (kPiccUp | kPiccDown));
  const bool bendRight = !(direction & (kPiccRight | kPiccDown));
  if (W(vRun) > 2) StippleLine(vRun.right - 2, vRun.top + 1, vRun.right - 2, vRun.bottom - 1);
  if (H(hRun) > 2) StippleLine(hRun.left + 1, hRun.bottom - 2, hRun.right - 1, hRun.bottom - 2);
  for (int32 i = 0; i < n + n / 2; ++i) {
    const int32 len = 2 * (i + 1);
    const int32 x = vRun.right - 3 - i;
    // Keeps the wedge inside a run too narrow for the full number of lines.
    if (x > vRun.left) {
      if (bendBelow)
        StippleLine(x, vRun.bottom - len, x, vRun.bottom - 1);
      else
        StippleLine(x, vRun.top, x, vRun.top + len - 1);
    }
    const int32 y = hRun.bottom - 3 - i;
    if (y > hRun.top) {
      if (bendRight)
        StippleLine(hRun.right - len, y, hRun.right - 1, y);
      else
        StippleLine(hRun.left, y, hRun.left + len - 1, y);
    }
  }
  PlainRect(g->flange[0], frame, fill);
  PlainRect(g->flange[1], frame, fill);
}

// ---- Tees ----

int32 DrawTee(const Rect *rp, int32 direction, TeeGeom *g) {
  Rect r;
  if (!PullIn(rp, "DrawTee", &r)) return 0;
  const int32 L = r.left, T = r.top, R = r.right, B = r.bottom, Wd = W(r), Ht = H(r);
  const int32 gg = std::clamp(std::min((Wd + 1) / 16, (Ht + 1) / 16), 1, 30);
  // The run is h broad, as in DrawElbow, and the branch reaches m to either side of the centre
  // line.
  const int32 h = std::max(0, std::min(Wd / 2, Ht / 2) - 2 * gg), m = h / 2;
  Point *p = g->poly;
  if (direction & kPiccVertical) {
    const int32 c = (L + R) / 2;
    if (direction & kPiccUp) {
      // The direction says where the branch points; the run lies along the opposite edge. The
      // joint is cut at a slant of gg on both sides. For 64 by 64 pointing up, the run covers 4 to
      // 60 and 36 to 60 and the branch 20 to 43 and 0 to 36.
      const Point q[10] = {HV(L + gg, B - gg), HV(R - gg, B - gg), HV(R - gg, B - gg - h), HV(c + m + gg, B - gg - h),
                           HV(c + m, B - 2 * gg - h), HV(c + m, T), HV(c - m, T), HV(c - m, B - 2 * gg - h),
                           HV(c - m - gg, B - gg - h), HV(L + gg, B - gg - h)};
      std::copy(q, q + 10, p);
      g->flange[0] = LTRB(L, B - 2 * gg - h, L + gg + 1, B + 1);
      g->flange[1] = LTRB(R - gg, B - 2 * gg - h, R + 1, B + 1);
      g->flange[2] = LTRB(c - m - gg, T, c + m + gg, T + gg + 1);
      g->run = LTRB(L + gg, B - gg - h, R - gg + 1, B - gg + 1);
      // The branch ends where the run begins, so neither ramp paints over the other. Flanges 0 and
      // 1 belong to the run and 2 to the branch, which PaintTee relies on for their shading.
      g->branch = LTRB(c - m, T, c + m + 1, g->run.top);
    } else {
      const Point q[10] = {HV(L + gg, T + gg), HV(R - gg, T + gg), HV(R - gg, T + gg + h), HV(c + m + gg, T + gg + h),
                           HV(c + m, T + 2 * gg + h), HV(c + m, B - gg), HV(c - m, B - gg), HV(c - m, T + 2 * gg + h),
                           HV(c - m - gg, T + gg + h), HV(L + gg, T + gg + h)};
      std::copy(q, q + 10, p);
      g->flange[0] = LTRB(L, T, L + gg + 1, T + 2 * gg + h + 1);
      g->flange[1] = LTRB(R - gg, T, R + 1, T + 2 * gg + h + 1);
      g->flange[2] = LTRB(c - m - gg, B - gg, c + m + gg, B + 1);
      g->run = LTRB(L + gg, T + gg, R - gg + 1, T + gg + h + 1);
      g->branch = LTRB(c - m, g->run.bottom, c + m + 1, B - gg + 1);
    }
  } else if (direction & kPiccHorizontal) {
    const int32 c = (T + B) / 2;
    if (direction & kPiccLeft) {
      const Point q[10] = {HV(R - gg, B - gg), HV(R - gg, T + gg), HV(R - gg - h, T + gg), HV(R - gg - h, c - m - gg),
                           HV(R - 2 * gg - h, c - m), HV(L + gg, c - m), HV(L + gg, c + m), HV(R - 2 * gg - h, c + m),
                           HV(R - gg - h, c + m + gg), HV(R - gg - h, B - gg)};
      std::copy(q, q + 10, p);
      g->flange[0] = LTRB(R - 2 * gg - h, B - gg, R + 1, B + 1);
      g->flange[1] = LTRB(R - 2 * gg - h, T, R + 1, T + gg + 1);
      g->flange[2] = LTRB(L, c - m - gg, L + gg + 1, c + m + gg + 1);
      g->run = LTRB(R - gg - h, T + gg, R - gg + 1, B - gg + 1);
      g->branch = LTRB(L + gg, c - m, g->run.left, c + m + 1);
    } else {
      const Point q[10] = {HV(L + gg, B - gg), HV(L + gg, T + gg), HV(L + gg + h, T + gg), HV(L + gg + h, c - m - gg),
                           HV(L + 2 * gg + h, c - m), HV(R - gg, c - m), HV(R - gg, c + m), HV(L + 2 * gg + h, c + m),
                           HV(L + gg + h, c + m + gg), HV(L + gg + h, B - gg)};
      std::copy(q, q + 10, p);
      g->flange[0] = LTRB(L, B - gg, L + 2 * gg + h + 1, B + 1);
      g->flange[1] = LTRB(L, T, L + 2 * gg + h + 1, T + gg + 1);
      g->flange[2] = LTRB(R - gg, c - m - gg, R + 1, c + m + gg + 1);
      g->run = LTRB(L + gg, T + gg, L + gg + h + 1, B - gg + 1);
      g->branch = LTRB(g->run.right, c - m, R - gg + 1, c + m + 1);
    }
  } else {
    // No axis in the direction: the geometry is left unwritten and must not be painted.
    return 0;
  }
  p[10] = p[0];
  return 1;
}

void PaintTee(const Rect *rp, const TeeGeom *g, DColor frame, DColor fill, int32 flags, int32 direction) {
  const Mode mode = ModeOf(flags);
  const bool branchVertical = direction & kPiccVertical;
  auto flanges = [&] {
    for (const Rect &f : g->flange) PlainRect(f, frame, fill);
  };
  if (mode == kPlain) {
    PlainPoly(g->poly, 10, frame, fill);
    flanges();
    return;
  }
  if (mode == kShaded) {
    if (Clear(fill)) return;
    const Shades s = ShadesOf(fill, true);
    const int32 k = ShiftOf(*rp, 5);
    // The ramp lies across the band's axis. For a horizontal band the colours are passed in
    // reverse, dark first.
    auto ramp = [&](const Rect &band, bool vertical) {
      if (vertical)
        ShadeBandPair(&band, s.mid, s.light, s.dark, kPiccVertical, k);
      else
        ShadeBandPair(&band, s.dark, s.light, s.mid, kPiccHorizontal, k);
    };
    // The slanted corners of the joint belong to neither the run nor the branch rectangle, so this
    // coat is what fills them.
    if (Pen(s.mid)) PaintPolygon(g->poly, 10);
    ramp(g->run, !branchVertical);
    ramp(g->branch, branchVertical);
    ramp(g->flange[0], !branchVertical);
    ramp(g->flange[1], !branchVertical);
    ramp(g->flange[2], branchVertical);
    return;
  }
  // On a colour port without a style bit nothing is drawn.
  if (!BW()) return;
  PlainPoly(g->poly, 10, frame, fill);
  const int32 n = (std::min(W(*rp), H(*rp)) - 1) / 16;
  for (const Rect &band : {g->run, g->branch}) {
    if (W(band) < 3 || H(band) < 3) continue;
    StippleLine(band.left + 1, band.top + 1, band.right - 2, band.top + 1);
    StippleLine(band.left + 1, band.top + 1, band.left + 1, band.bottom - 2);
    // The shadow lines step inwards from the bottom and right edges and lose two pixels at both
    // ends each time, which gives mitred corners: the second bottom line runs from left + 3 to
    // right - 4.
    for (int32 i = 0; i < n + n / 2; ++i) {
      const int32 y = band.bottom - 2 - i, x = band.right - 2 - i;
      if (y > band.top + 1) StippleLine(band.left + 1 + 2 * i, y, band.right - 2 - 2 * i, y);
      if (x > band.left + 1) StippleLine(x, band.top + 1 + 2 * i, x, band.bottom - 2 - 2 * i);
    }
  }
  flanges();
}

// ---- Valves ----

int32 DrawValve(const Rect *rp, int32 direction, int32 style, ValveGeom *g) {
  if (!rp || Empty(*rp)) {
    DBPrintf("DrawValve empty rect");
    return 0;
  }
  // The horizontal valve is the vertical one turned: built on the
  // transposed rectangle, then transposed back.
  const bool vertical = direction & (kPiccUp | kPiccDown);
  const Rect r = vertical ? *rp : Rect{rp->left, rp->top, rp->right, rp->bottom};
  const bool first = vertical ? (direction & kPiccUp) : (direction & kPiccLeft);
  const int32 L = r.left, T = r.top, R = r.right, B = r.bottom;
  // The height is split into quarters: the body takes two, and the actuator lies in the one
  // furthest from it. For a 40 by 80 valve, d = 20, f = 40, m = 20, o = 60 and w = 10; pointing
  // up, the actuator covers 10 to 31 and 0 to 20 and the body starts at row 40.
  const int32 d = W(r) / 2, f = H(r) / 2, m = f / 2, o = f + m, w = f / 4;
  const int32 e = std::max(1, (d / 8 + d / 16) / 2), ee = e > 1 ? e / 2 : e;
  Point body[5];
  Rect stem, actuator;
  const int32 cx = L + d, aL = L + d / 2, aR = L + 3 * d / 2 + 1;
  // The bowtie names its centre once, as point 2; the closing edge from point 4 back to point 0
  // crosses it again. PaintValve needs points 0 and 1 to be one outer end and 3 and 4 the other.
  if (first) {
    body[0] = HV(L, T + f), body[1] = HV(L, B - 1), body[2] = HV(cx, T + o), body[3] = HV(R - 1, T + f),
    body[4] = HV(R - 1, B - 1);
    stem = LTRB(cx - ee + 1, T + m - 1, cx + ee + 1, T + o);
    actuator = LTRB(aL, T, aR, T + m);
    // The dome sits w pixels nearer to the body than the box does.
    if (style == 512) actuator = LTRB(aL, T + w, aR, T + m + w);
  } else {
    body[0] = HV(L, T), body[1] = HV(L, T + f - 1), body[2] = HV(cx, T + m), body[3] = HV(R - 1, T),
    body[4] = HV(R - 1, T + f - 1);
    stem = LTRB(cx - ee + 1, T + m, cx + ee + 1, T + o + 2);
    actuator = LTRB(aL, T + o, aR, B - 1);
    if (style == 512) actuator = LTRB(aL, T + o - w, aR, B - 1 - w);
  }
  // Parts that leave the rectangle: the rectangle is too small for a valve.
  auto inside = [&](const Rect &x) { return x.left >= L && x.top >= T && x.right <= R && x.bottom <= B && !Empty(x); };
  // A height of 3 gives m = 0, and with the actuator on top the stem would then start above the
  // rectangle. Nothing has been written to the geometry at this point.
  if (!inside(stem) || !inside(actuator)) {
    DBPrintf("DrawValve: the rectangle is too small for the valve");
    return 0;
  }
  auto back = [&](Point p) { return vertical ? p : Point{p.h, p.v}; };
  auto backR = [&](Rect x) { return vertical ? x : Rect{x.left, x.top, x.right, x.bottom}; };
  for (int32 i = 0; i < 5; ++i) g->body[i] = back(body[i]);
  g->body[5] = g->body[0];
  g->stem = backR(stem);
  g->actuator = backR(actuator);
  return 1;
}

void PaintValve(const ValveGeom *g, DColor frame, DColor fill, int32 flags, int32 direction, int32 style) {
  // The stem is drawn first because the body and the actuator cover its two ends.
  PlainRect(g->stem, frame, fill);
  if (Pen(fill, kDColorWhite)) PaintPolygon(g->body, 5);
  if (Pen(frame, kDColorBlack)) OutlinePolygon(g->body, 5);
  const Rect &a = g->actuator;
  if (style == 512) {
    // The dome: a half disc whose flat side faces the body.
    const int32 away = (direction & kPiccUp) ? kPiccUp : (direction & kPiccDown) ? kPiccDown
                                                : (direction & kPiccLeft) ? kPiccLeft : kPiccRight;
    Rect shape = a;
    // Half an oval is painted, so the box is doubled past the flat side to make the visible half
    // fill the actuator. For rows 10 to 30 pointing up, the bottom becomes 50: an oval 40 high
    // whose upper 20 rows are used.
    if (away == kPiccUp) shape.bottom = S16(2 * a.bottom - a.top);
    else if (away == kPiccDown) shape.top = S16(2 * a.top - a.bottom);
    else if (away == kPiccLeft) shape.right = S16(2 * a.right - a.left);
    else shape.left = S16(2 * a.left - a.right);
    DrawHalfOval(&shape, frame, fill, 0x4400, away);
    if (Pen(frame, kDColorBlack)) {
      // Closes the dome along its flat side.
      if (away == kPiccUp) Line(a.left, a.bottom - 1, a.right - 1, a.bottom - 1);
      else if (away == kPiccDown) Line(a.left, a.top, a.right - 1, a.top);
      else if (away == kPiccLeft) Line(a.right - 1, a.top, a.right - 1, a.bottom - 1);
      else Line(a.left, a.top, a.left, a.bottom - 1);
    }
  } else {
    DrawRect(&a, frame, fill, 0x4400, 1, 0);
  }
  // Accents on colour ports: light on the top and left edges, dark on the
  // bottom and right.
  if (BW() || !(flags & (kPiccSunken | kPiccRaised)) || Clear(fill)) return;
  const LightDark c = Hilites(fill);
  const Point *b = g->body;
  // The inner edges need room inside the outline, and they follow a box, so the dome goes without
  // them.
  if (W(a) > 3 && H(a) > 3 && style != 512) {
    Pen(c.light);
    Line(a.left + 1, a.bottom - 2, a.left + 1, a.top + 1);
    Line(a.left + 1, a.top + 1, a.right - 2, a.top + 1);
    Pen(c.dark);
    Line(a.right - 2, a.top + 2, a.right - 2, a.bottom - 2);
    Line(a.left + 2, a.bottom - 2, a.right - 2, a.bottom - 2);
  }
  // The bowtie's outer ends: the left (top) one lit, the right (bottom) one
  // in shadow.
  const bool upright = b[0].h == b[1].h;
  Pen(c.light);
  if (upright)
    Line(b[0].h + 1, std::min(b[0].v, b[1].v) + 2, b[0].h + 1, std::max(b[0].v, b[1].v) - 2);
  else
    Line(std::min(b[0].h, b[1].h) + 2, b[0].v + 1, std::max(b[0].h, b[1].h) - 2, b[0].v + 1);
  Pen(c.dark);
  if (upright)
    Line(b[3].h - 1, std::min(b[3].v, b[4].v) + 2, b[3].h - 1, std::max(b[3].v, b[4].v) - 2);
  else
    Line(std::min(b[3].h, b[4].h) + 2, b[3].v - 1, std::max(b[3].h, b[4].h) - 2, b[3].v - 1);
}

// ---- Pumps ----

int32 DrawPump(const Rect *rp, int32 direction, PumpGeom *g) {
  Rect r;
  if (!PullIn(rp, "DrawPump", &r)) return 0;
  const int32 L = r.left, T = r.top, R = r.right, B = r.bottom, Wd = W(r), Ht = H(r);
  // The foot shows in the lowest eighth of the height, the housing is seven eighths of the shorter
  // side across, and the outlet takes about three eighths of the height. For 64 by 64 pointing
  // left, e = 7, f = 56 and gy = 22: the housing is 7 to 63 by 0 to 56 and the outlet 0 to 35 by 0
  // to 22.
  const int32 e = Ht / 8, f = Ht < Wd ? Ht - Ht / 8 : Wd - Wd / 8, gy = T + Ht / 4 + Ht / 8;
  if (direction & kPiccLeft) {
    g->housing = LTRB(R - f, T, R, B - e);
    // The outlet runs on to the middle of the housing so that no gap shows beside the curve; the
    // housing is painted over that end.
    g->outlet = LTRB(L, T, (g->housing.left + g->housing.right) / 2, gy);
  } else {
    g->housing = LTRB(L, T, L + f, B - e);
    g->outlet = LTRB((g->housing.left + g->housing.right) / 2, T, R, gy);
  }
  g->footBox = LTRB(g->housing.left, T + e, g->housing.right, B);
  if (!MakeTri(&g->footBox, kPiccUp, g->foot)) return 0;
  return 1;
}

void PaintPump(const PumpGeom *g, DColor frame, DColor fill, int32 flags, int32 direction) {
  (void)direction;
  const bool bw = BW();
  // The pump does not use ModeOf: a black-and-white port draws it for bit 0x4000 and otherwise
  // leaves it out.
  const bool plain = bw ? (flags & 0x4000) : (flags & (kPiccFlat | kPiccSolid));
  if (plain) {
    DrawTriangle(g->foot, frame, fill, 0x4400, 0);
    PlainRect(g->outlet, frame, fill);
    if (!Empty(g->housing)) {
      if (Pen(fill, kDColorWhite)) DPaintOval(&g->housing);
      if (Pen(frame, kDColorBlack)) DFrameOval(&g->housing);
    }
    return;
  }
  if (bw || !(flags & (kPiccSunken | kPiccRaised)) || Clear(fill)) return;
  const Shades s = ShadesOf(fill);
  FanShade(&g->footBox, kPiccUp, s.mid, s.light, s.dark, 3);
  ShadeBandPair(&g->outlet, s.dark, s.light, s.mid, kPiccHorizontal, 3);
  if (Empty(g->housing)) return;
  // The casing is layered: a middle-coloured disc, light and dark wedges one inset further in,
  // then a middle-coloured core that leaves a ring of them. Light covers 270 through 0 to 45 and
  // dark 100 to 220; between them the middle colour stays visible.
  Pen(s.mid);
  DPaintOval(&g->housing);
  const int32 ih = std::max(1, W(g->housing) / 8), iv = std::max(1, H(g->housing) / 8);
  const Rect in = Inset(g->housing, ih, iv);
  if (Empty(in)) return;
  Pen(s.light);
  DPaintArc(&in, 270, 135);
  Pen(s.dark);
  DPaintArc(&in, 100, 120);
  const Rect core = Inset(in, ih, iv);
  if (!Empty(core) && Pen(s.mid)) DPaintOval(&core);
}

// ---- Motors ----

int32 DrawMotor(const Rect *rp, MotorGeom *g) {
  if (!rp || Empty(*rp)) {
    DBPrintf("DrawMotor empty rect");
    return 0;
  }
  const Rect &r = *rp;
  // The motor works on the full rectangle, so polygon corners subtract 1 while rectangle edges do
  // not.
  const int32 L = r.left, T = r.top, R = r.right, B = r.bottom, Wd = W(r), Ht = H(r);
  const int32 d = Wd > 7 ? Wd / 8 : 0;
  int32 e = (Ht / 8 + Ht / 4) / 2;
  if (e < 1) e = Ht > 7 ? 1 : 0;
  const int32 c = d / 2;
  // A trapezoid that widens downwards. For 80 by 64, d = 10, c = 5 and e = 12, which gives
  // (25,51), (15,63), (64,63), (54,51).
  g->foot[0] = HV(L + c + 2 * d, B - e - 1), g->foot[1] = HV(L + d + c, B - 1), g->foot[2] = HV(R - d - c - 1, B - 1);
  g->foot[3] = HV(R - c - 2 * d - 1, B - e - 1), g->foot[4] = g->foot[0];
  // The body starts e inside the caps, whose boxes are 4e wide. Half of a cap's oval, 2e, is
  // painted, so it reaches e pixels under the body and shows e beside it.
  g->body = LTRB(L + e, T, R - e, B - e);
  g->leftCap = LTRB(L, T, L + 4 * e, B - e);
  g->rightCap = LTRB(R - 4 * e, T, R, B - e);
  return 1;
}

void PaintMotor(const MotorGeom *g, DColor frame, DColor fill, int32 flags) {
  const Mode mode = ModeOf(flags);
  if (mode == kPlain || (mode == kThird && ThirdIsPlain(flags))) {
    // Angle 180 paints the left half of an oval and 0 the right half. The caps and the foot come
    // before the body, which hides their inner edges.
    for (const auto &[cap, start] : {std::pair{g->leftCap, 180}, std::pair{g->rightCap, 0}}) {
      if (Empty(cap)) continue;
      if (Pen(fill, kDColorWhite)) DPaintArc(&cap, start, 180);
      if (Pen(frame, kDColorBlack)) DFrameArc(&cap, start, 180);
    }
    PlainPoly(g->foot, 4, frame, fill);
    if (!Empty(g->body)) DrawRect(&g->body, frame, fill, 0x4400, 1, 0);
    return;
  }
  if (mode != kShaded || Clear(fill)) return;
  const Shades s = ShadesOf(fill);
  const Rect &b = g->body;
  // The foot's triangle reaches up to mid-body so that its apex is hidden, and the slopes come out
  // below the body. It must therefore be painted before the body's ramp.
  const Rect footBox = LTRB(b.left, (b.top + b.bottom) / 2, b.right, g->foot[1].v + 1);
  FanShade(&footBox, kPiccUp, s.mid, s.light, s.dark, 3);
  ShadeBandPair(&b, s.dark, s.light, s.mid, kPiccHorizontal, 3);
  FanShade(&g->leftCap, kPiccLeft, s.mid, s.light, s.dark, 3);
  FanShade(&g->rightCap, kPiccRight, s.mid, s.light, s.dark, 3);
}

#include <gtest/gtest.h>

#include <ostream>

#include "mgrect.h"
#include "points.h"

namespace {

// Rects are written {top, left, bottom, right} as they are stored.
Rect R(int t, int l, int b, int r) { return Rect{(int16)t, (int16)l, (int16)b, (int16)r}; }
Point P(int h, int v) { return kx::MakePoint(h, v); }

}  // namespace

bool operator==(const Rect &a, const Rect &b) { return DEqualRect(&a, &b); }
bool operator==(const Point &a, const Point &b) { return a.h == b.h && a.v == b.v; }
std::ostream &operator<<(std::ostream &os, const Rect &r) {
  return os << "{t" << r.top << " l" << r.left << " b" << r.bottom << " r" << r.right << "}";
}
std::ostream &operator<<(std::ostream &os, const Point &p) {
  return os << "(h" << p.h << " v" << p.v << ")";
}

TEST(Rect, BuildAndMeasure) {
  Rect r;
  EXPECT_EQ(DSetRect(&r, 1, 2, 3, 4), &r);
  EXPECT_EQ(r, R(2, 1, 4, 3));  // left and top come first as arguments
  EXPECT_EQ(RectWidth(&r), 2);
  EXPECT_EQ(RectHeight(&r), 2);

  struct {
    int h, v, w, hgt;
    Rect want;
  } ctr[] = {
      {10, 20, 5, 4, R(18, 8, 22, 13)},   // odd width: extra pixel on the right
      {0, 0, 1, 1, R(0, 0, 1, 1)},
      {0, 0, -3, -3, R(2, 2, -1, -1)},    // negative sizes halve towards -infinity
  };
  for (auto &c : ctr) {
    DSetRectCtr(&r, c.h, c.v, c.w, c.hgt);
    EXPECT_EQ(r, c.want) << c.h << "," << c.v << " " << c.w << "x" << c.hgt;
  }

  Point c;
  r = R(0, 0, 5, 5);
  RectCentroid(&r, &c);
  EXPECT_EQ(c, P(2, 2));
  r = R(-5, -5, 0, 0);
  RectCentroid(&r, &c);
  EXPECT_EQ(c, P(-3, -3));  // (-5 + 0) >> 1

  DPt2Rect(P(10, 2), P(3, 7), &r);
  EXPECT_EQ(r, R(2, 3, 7, 10));

  Rect32 r32;
  DSetRect32(&r32, -100000, 5, 100000, 70000);
  EXPECT_EQ(Rect32Width(&r32), 200000);
  EXPECT_EQ(Rect32Height(&r32), 69995);
  Rect32ToRect(&r32, &r);
  EXPECT_EQ(r, R(5, (int16)-100000, (int16)70000, (int16)100000));  // cut to 16 bits
  r = R(-1, 2, 3, 32767);
  RectToRect32(&r, &r32);
  EXPECT_EQ(r32.top, -1);
  EXPECT_EQ(r32.right, 32767);
}

TEST(Rect, MoveAndResize) {
  Rect r = R(10, 20, 30, 40);
  DOffsetRect(&r, 5, -10);
  EXPECT_EQ(r, R(0, 25, 20, 45));
  DInsetRect(&r, 2, 3);
  EXPECT_EQ(r, R(3, 27, 17, 43));
  DInsetRect(&r, -2, -3);
  EXPECT_EQ(r, R(0, 25, 20, 45));

  Rect a = R(1, 2, 3, 4), b = R(10, 20, 30, 40);
  DAddRect(&a, &b);
  EXPECT_EQ(b, R(11, 22, 33, 44));
  DSubRect(&a, &b);
  EXPECT_EQ(b, R(10, 20, 30, 40));

  Rect from = R(0, 0, 10, 10), to = R(1, -2, 15, 10), c = R(100, 100, 200, 200);
  ScaleRect(&from, &to, &c);
  EXPECT_EQ(c, R(101, 98, 205, 200));

  r = R(10, 10, 20, 21);
  CenterRect(&r);
  EXPECT_EQ(r, R(-5, -5, 5, 6));
  r = R(-3, -3, 0, 0);
  CenterRect(&r);  // centre -3 + 3/2 = -2 (truncating)
  EXPECT_EQ(r, R(-1, -1, 2, 2));

  Point p = P(5, 6);
  DAddPt(P(1, 2), &p);
  EXPECT_EQ(p, P(6, 8));
  EXPECT_EQ(DSubPt(P(10, 20), &p), kx::PointToInt32(P(-4, -12)));
  EXPECT_EQ(p, P(-4, -12));

  Rect32 r32 = {0, 0, 10, 10};
  DOffsetRect32(&r32, 70000, -70000);
  EXPECT_EQ(r32.left, 70000);
  EXPECT_EQ(r32.bottom, -69990);
}

TEST(Rect, PtAndRectLandsOnTheEdge) {
  struct {
    Point p;
    Rect want;
  } cases[] = {
      {P(5, 5), R(0, 0, 10, 10)},      // inside: unchanged
      {P(-3, 4), R(0, -3, 10, 10)},
      {P(12, 4), R(0, 0, 10, 12)},     // right = h, not h + 1
      {P(4, 15), R(0, 0, 15, 10)},
      {P(-1, -1), R(-1, -1, 10, 10)},
  };
  for (auto &c : cases) {
    Rect r = R(0, 0, 10, 10);
    DPtAndRect(c.p, &r);
    EXPECT_EQ(r, c.want) << c.p;
  }
}

TEST(Rect, SectRect) {
  struct {
    Rect a, b;
    int result;
    Rect want;
  } cases[] = {
      {R(0, 0, 10, 10), R(5, 5, 15, 15), 1, R(5, 5, 10, 10)},
      {R(0, 0, 10, 10), R(2, 3, 4, 5), 1, R(2, 3, 4, 5)},
      // Disjoint horizontally: right raised to left, never inverted.
      {R(0, 0, 10, 10), R(0, 20, 10, 30), 0, R(0, 20, 10, 20)},
      // Disjoint vertically: bottom raised to top.
      {R(0, 0, 10, 10), R(20, 0, 30, 10), 0, R(20, 0, 20, 10)},
      {R(0, 0, 10, 10), R(20, 20, 30, 30), 0, R(20, 20, 20, 20)},
      // Touching edges do not overlap (the edges are exclusive).
      {R(0, 0, 10, 10), R(0, 10, 10, 20), 0, R(0, 10, 10, 10)},
      {R(0, 0, 0, 0), R(0, 0, 10, 10), 0, R(0, 0, 0, 0)},
  };
  for (auto &c : cases) {
    Rect out = R(99, 99, 99, 99);
    EXPECT_EQ(DSectRect(&c.a, &c.b, &out), c.result) << c.a << c.b;
    EXPECT_EQ(out, c.want) << c.a << c.b;
    EXPECT_GE(out.right, out.left);
    EXPECT_GE(out.bottom, out.top);
    EXPECT_EQ(DSectRect(&c.a, &c.b, nullptr), c.result);
    // The result may replace either input.
    Rect a = c.a, b = c.b;
    EXPECT_EQ(DSectRect(&a, &c.b, &a), c.result);
    EXPECT_EQ(a, c.want);
    EXPECT_EQ(DSectRect(&c.a, &b, &b), c.result);
    EXPECT_EQ(b, c.want);

    Rect32 a32, b32, o32;
    RectToRect32(&c.a, &a32);
    RectToRect32(&c.b, &b32);
    EXPECT_EQ(DSectRect32(&a32, &b32, &o32), c.result);
    Rect back;
    Rect32ToRect(&o32, &back);
    EXPECT_EQ(back, c.want);
  }
}

TEST(Rect, UnionRect) {
  struct {
    Rect a, b, want;
  } cases[] = {
      {R(0, 0, 10, 10), R(5, 5, 20, 15), R(0, 0, 20, 15)},
      {R(0, 0, 0, 0), R(5, 5, 20, 15), R(5, 5, 20, 15)},     // empty a: b stays
      {R(1, 2, 3, 4), R(5, 5, 5, 20), R(1, 2, 3, 4)},        // empty b: copy of a
      {R(9, 9, 1, 1), R(7, 7, 7, 7), R(9, 9, 1, 1)},         // both empty: copy of a
  };
  for (auto &c : cases) {
    Rect b = c.b;
    DUnionRect(&c.a, &b);
    EXPECT_EQ(b, c.want) << c.a << c.b;
  }
}

TEST(Rect, Tests) {
  Rect r = R(0, 0, 10, 10);
  struct {
    Point p;
    int in;
  } pts[] = {{P(0, 0), 1}, {P(9, 9), 1}, {P(10, 0), 0}, {P(0, 10), 0}, {P(-1, 5), 0}};
  for (auto &c : pts) EXPECT_EQ(DPtInRect(c.p, &r), c.in) << c.p;

  struct {
    Rect r;
    int empty;
  } rects[] = {{R(0, 0, 1, 1), 0}, {R(0, 0, 0, 1), 1}, {R(0, 0, 1, 0), 1}, {R(5, 5, 1, 9), 1}};
  for (auto &c : rects) {
    EXPECT_EQ(DEmptyRect(&c.r), c.empty) << c.r;
    Rect32 r32;
    RectToRect32(&c.r, &r32);
    EXPECT_EQ(DEmptyRect32(&r32), c.empty) << c.r;
  }

  Rect inner = R(0, 0, 10, 10), outer = R(-1, 0, 10, 11);
  EXPECT_EQ(DRectInRect(&inner, &outer), 1);
  EXPECT_EQ(DRectInRect(&outer, &inner), 0);
  EXPECT_EQ(DRectInRect(&inner, &inner), 1);
  EXPECT_EQ(DEqualRect(&inner, &outer), 0);
  Rect32 a{1, 2, 3, 4}, b{1, 2, 3, 4};
  EXPECT_EQ(DEqualRect32(&a, &b), 1);
  b.right = 5;
  EXPECT_EQ(DEqualRect32(&a, &b), 0);
}

TEST(Rect, PinAndDistance) {
  Rect r = R(0, 0, 10, 20);  // h 0..19, v 0..9
  struct {
    Point p, pinned;
    int dist;
  } cases[] = {
      {P(5, 5), P(5, 5), 0},
      {P(20, 5), P(19, 5), 1},   // on the exclusive right edge
      {P(25, -3), P(19, 0), 9},  // 6 right + 3 above
      {P(-4, 12), P(0, 9), 7},   // 4 left + 3 below
      {P(0, 10), P(0, 9), 1},
  };
  for (auto &c : cases) {
    Point out;
    EXPECT_EQ(DPinRect(c.p, &r, &out), kx::PointToInt32(c.pinned)) << c.p;
    EXPECT_EQ(out, c.pinned) << c.p;
    EXPECT_EQ(XYDist(c.p, &r), c.dist) << c.p;
  }
}

TEST(Rect, RCShiftIsATrueFloor) {
  Rect r = R(100, 10, 104, 15);  // width 5, height 4
  struct {
    int h, v;
    Point want;
  } cases[] = {
      {10, 100, P(0, 0)},  {14, 103, P(0, 0)},  {15, 104, P(1, 1)},
      {9, 99, P(-1, -1)},                        // left - 1
      {5, 96, P(-1, -1)},                        // left - width
      {4, 95, P(-2, -2)},                        // left - width - 1
      {27, 113, P(3, 3)},  {-40, 50, P(-10, -13)},
  };
  for (auto &c : cases) {
    Point out;
    int32 packed = RCShift(P(c.h, c.v), &r, &out);
    EXPECT_EQ(out, c.want) << c.h << "," << c.v;
    EXPECT_EQ(packed, kx::PointToInt32(c.want));
  }
  // A rectangle without extent has no cells to count along that axis.
  Rect flat = R(0, 0, 10, 0);
  Point out;
  RCShift(P(50, 25), &flat, &out);
  EXPECT_EQ(out, P(0, 2));
}

TEST(Rect, MapPointAndRect) {
  Rect from = R(0, 0, 100, 100), to = R(10, 20, 60, 220);  // v x0.5, h x2
  struct {
    Point p, want;
  } cases[] = {
      {P(0, 0), P(20, 10)},
      {P(50, 50), P(120, 35)},
      {P(-3, -3), P(14, 9)},              // truncation towards zero: -1.5 -> -1
      {P(10000, 0), P(15000, 10)},        // clamped after mapping
      {P(-10000, -32000), P(-15000, -15000)},
      {P(32767, 32767), P(15000, 15000)}, // no overflow before the clamp
  };
  for (auto &c : cases) {
    Point p = c.p;
    DMapPt(&p, &from, &to);
    EXPECT_EQ(p, c.want) << c.p;
  }
  // Extents of 65535 on both sides: the product does not fit 32 bits.
  Rect line = R(-32768, -32768, -32767, -32767), huge = R(-32768, -32768, 32767, 32767);
  Point far = P(32767, 32767);
  DMapPt(&far, &line, &huge);
  EXPECT_EQ(far, P(15000, 15000));

  Point p = P(7, 8);
  DMapPt(&p, &from, nullptr);
  EXPECT_EQ(p, P(7, 8));
  Rect zero = R(5, 5, 5, 50);
  DMapPt(&p, &zero, &to);  // no height to scale by: left as it is
  EXPECT_EQ(p, P(7, 8));

  struct {
    Rect r, want;
  } rects[] = {
      {R(0, 0, 100, 100), R(10, 20, 60, 220)},
      {R(10, 10, 11, 11), R(15, 40, 16, 42)},  // height 1 maps to 0.5: kept at 1
      {R(10, 10, 10, 10), R(15, 40, 15, 40)},  // height 0 stays 0
  };
  for (auto &c : rects) {
    Rect r = c.r;
    DMapRect(&r, &from, &to);
    EXPECT_EQ(r, c.want) << c.r;
  }
  Rect shrink = R(0, 0, 1000, 1000), tiny = R(0, 0, 1, 1), r = R(0, 0, 1, 1);
  DMapRect(&r, &shrink, &tiny);
  EXPECT_EQ(r, R(0, 0, 1, 1));
}

TEST(Rect, PinRectInRect) {
  Rect bounds = R(0, 0, 100, 100);
  struct {
    Rect r, want;
  } cases[] = {
      {R(10, 10, 20, 20), R(10, 10, 20, 20)},
      {R(-5, -8, 5, 2), R(0, 0, 10, 10)},
      {R(95, 90, 105, 110), R(90, 80, 100, 100)},
      {R(10, -50, 20, 150), R(10, 0, 20, 200)},   // wider than the bounds: left aligned
      {R(10, 20, 20, 220), R(10, 0, 20, 200)},    // also when it started inside on the left
      {R(-10, 10, 190, 20), R(0, 10, 200, 20)},   // taller: top aligned
  };
  for (auto &c : cases) {
    Rect r = c.r;
    PinRectInRect(&bounds, &r);
    EXPECT_EQ(r, c.want) << c.r;
  }
}

TEST(Rect, SnapRectInRect) {
  Rect bounds = R(0, 0, 100, 100);
  struct {
    Rect r, want;
  } cases[] = {
      {R(40, 10, 50, 20), R(40, 0, 50, 10)},     // nearest: left (10)
      {R(40, 85, 50, 95), R(40, 90, 50, 100)},   // nearest: right (5)
      {R(3, 40, 13, 50), R(0, 40, 10, 50)},      // nearest: top (3)
      {R(80, 40, 95, 50), R(85, 40, 100, 50)},   // nearest: bottom (5)
      {R(45, 45, 55, 55), R(45, 90, 55, 100)},   // all ties: horizontal, right edge
      {R(5, 5, 15, 15), R(5, 0, 15, 10)},        // equal moves: horizontal
      {R(-5, 40, 5, 50), R(0, 40, 10, 50)},      // sticks out: pinned only
      {R(10, 95, 20, 105), R(10, 90, 20, 100)},
  };
  for (auto &c : cases) {
    Rect r = c.r;
    SnapRectInRect(&bounds, &r);
    EXPECT_EQ(r, c.want) << c.r;
  }
}

TEST(Rect, SharedCorner) {
  Rect a = R(0, 0, 10, 10);
  struct {
    Rect b;
    int corner;
  } cases[] = {
      {R(0, 0, 5, 5), 0},   {R(5, 0, 10, 5), 3}, {R(5, 5, 10, 10), 2},
      {R(0, 5, 5, 10), 1},  {R(1, 1, 9, 9), -1}, {R(0, 0, 10, 10), 0},
  };
  for (auto &c : cases) EXPECT_EQ(RectSharedCorner(&a, &c.b), c.corner) << c.b;
  EXPECT_EQ(RectSharedCorner(&a, nullptr), -1);
  EXPECT_EQ(RectSharedCorner(nullptr, &a), -1);
}

TEST(Rect, ScaleRectToFit) {
  Rect frame = R(0, 0, 100, 200);  // centre (100, 50), 200 x 100
  struct {
    Rect size, want;
  } cases[] = {
      {R(0, 0, 10, 20), R(45, 90, 55, 110)},     // fits: centred as it is
      {R(0, 0, 50, 400), R(38, 0, 63, 200)},     // too wide: width 200, height 50-(50/400)*200=25
      {R(0, 0, 300, 60), R(0, 90, 100, 110)},    // too tall: height 100, width 60-200*60/300=20
      {R(0, 0, 1000, 4), R(0, 99, 100, 101)},    // shrinks to less than 2: kept at 2
  };
  for (auto &c : cases) {
    Rect out;
    ScaleRectToFit(&c.size, &frame, &out);
    EXPECT_EQ(out, c.want) << c.size;
  }
}

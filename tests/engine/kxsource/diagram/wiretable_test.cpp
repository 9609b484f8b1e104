// The wire table: random paths, connects, merges, split-offs, compactions
// and stretches keep the geometry's rules; the edge cases of adding,
// compacting, counting, stubs, invalidation and selection; the limits of a
// table read from a file (the last joint index, long chains, order numbers).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxclasses.h"
#include "kxgrownode.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxwiretable.h"
#include "mgmemory.h"
#include "mgobjheap.h"

namespace {

class Env : public testing::Environment {
  void SetUp() override { ASSERT_EQ(InitMemoryZones(), 0); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

Point P(int v, int h) { return Point{int16(v), int16(h)}; }

// Holds a heap and the table under test in t. Calls that may replace the table take &t or return
// the new id, and t has to follow them; a helper given table 0 works on t.
class WireTable : public testing::Test {
 protected:
  void SetUp() override {
    heap = NewOHeap(4000, kOHeapKindBDHP, 132, 126);
    ASSERT_NE(heap, nullptr);
    t = NewTable();
  }
  void TearDown() override { DisposeOHeap(heap); }
  int32 NewTable() {
    const int32 x = NewOHeapObj(heap, kWTInitialSize, kClassWireTable);
    EXPECT_NE(x, 0);
    ObjSendInit(heap, x);
    return x;
  }
  // The count includes slot 0, which is the header, so joints have the indices 1 to Count() - 1.
  // The reference points into the heap and is taken afresh at each use.
  WireJoint &Jt(int32 i, int32 table = 0) { return *WTJoint(heap, table ? table : t, i); }
  int32 Count(int32 table = 0) { return WTCount(heap, table ? table : t); }
  int32 At(Point p, int32 table = 0) { return WTFindJointAtPoint(heap, table ? table : t, p); }
  // A two-leg path from a to b, horizontal leg first unless asked.
  void Path(Point a, Point b, bool verticalFirst = false, int32 *table = nullptr) {
    // The path is stored as an offset from a, not as an end point, with the order of the legs
    // packed in beside it.
    WTAddPath(heap, table ? table : &t, a, WirePathPack(P(b.v - a.v, b.h - a.h), verticalFirst));
  }
  int32 Segments(int32 table = 0) {
    int32 n = 0;
    // Counting right and down links alone finds a segment once, at its left or upper joint; its
    // other joint holds the matching left or up link.
    for (int32 i = 1; i < Count(table); ++i) n += (Jt(i, table).uldr[kDirRight] != 0) + (Jt(i, table).uldr[kDirDown] != 0);
    return n;
  }
  // The first broken rule of the geometry, or "".
  std::string Broken(int32 table = 0, bool compacted = true) {
    // Links are checked first, then joints against segments, then segments against each other. The
    // later checks rely on the earlier ones: a segment is recorded only after its link proved to
    // be in range, mutual and in line. Pass compacted as false for a table that may still hold
    // isolated or pass-through joints.
    table = table ? table : t;
    const int32 n = Count(table);
    std::ostringstream out;
    struct Seg {
      Point a, b;
      int32 i, j;
    };
    std::vector<Seg> segs;
    for (int32 i = 1; i < n; ++i) {
      const WireJoint &j = Jt(i, table);
      for (int k = 0; k < 4; ++k) {
        const int32 nb = j.uldr[k];
        if (!nb) continue;
        // The comma operator writes the message first and then returns the text collected so far.
        if (nb < 1 || nb >= n) return out << "joint " << i << " names " << nb, out.str();
        const WireJoint &o = Jt(nb, table);
        // Directions two apart are opposites, so the neighbour has to name this joint at (k + 2) %
        // 4. A right link is answered by a left link, an up link by a down link.
        if (o.uldr[(k + 2) % 4] != i) return out << "link " << i << "->" << nb << " not symmetric", out.str();
        const bool ok = k == kDirRight  ? o.hv.v == j.hv.v && o.hv.h > j.hv.h
                        : k == kDirLeft ? o.hv.v == j.hv.v && o.hv.h < j.hv.h
                        : k == kDirDown ? o.hv.h == j.hv.h && o.hv.v > j.hv.v
                                        : o.hv.h == j.hv.h && o.hv.v < j.hv.v;
        if (!ok) return out << "link " << i << "->" << nb << " in direction " << k << " not in line", out.str();
        // Recorded from the left or upper joint only, so a segment appears once and a is the
        // smaller end. The comparisons below depend on that order.
        if (k == kDirRight || k == kDirDown) segs.push_back({j.hv, o.hv, i, nb});
      }
      // Terminal joints are exempt: one may stand alone or in the middle of a straight run. Other
      // joints need a link, and two links that are opposite mean the joint should have been merged
      // away.
      if (compacted && !(j.flags & kJInTerm)) {
        const auto &u = j.uldr;
        const int deg = (u[0] != 0) + (u[1] != 0) + (u[2] != 0) + (u[3] != 0);
        if (!deg) return out << "joint " << i << " isolated", out.str();
        if (deg == 2 && ((u[0] && u[2]) || (u[1] && u[3]))) return out << "joint " << i << " passes through", out.str();
      }
    }
    for (int32 i = 1; i < n; ++i)
      for (const Seg &s : segs) {
        const Point p = Jt(i, table).hv;
        // The comparisons are strict, so a joint at a segment's own end is fine while one between
        // the ends is not.
        const bool inside = s.a.v == s.b.v ? p.v == s.a.v && p.h > s.a.h && p.h < s.b.h
                                           : p.h == s.a.h && p.v > s.a.v && p.v < s.b.v;
        if (inside) return out << "joint " << i << " inside segment " << s.i << "-" << s.j, out.str();
      }
    for (size_t x = 0; x < segs.size(); ++x)
      for (size_t y = x + 1; y < segs.size(); ++y) {
        const Seg &a = segs[x], &b = segs[y];
        const bool ah = a.a.v == a.b.v, bh = b.a.v == b.b.v;
        if (ah != bh) {
          const Seg &hs = ah ? a : b, &vs = ah ? b : a;
          // Strict again: segments that share an end joint do not count as crossing. An end lying
          // inside another segment is caught by the joint check above.
          if (vs.a.v < hs.a.v && hs.a.v < vs.b.v && hs.a.h < vs.a.h && vs.a.h < hs.b.h)
            return out << "segments " << hs.i << "-" << hs.j << " and " << vs.i << "-" << vs.j << " cross", out.str();
        } else if (ah && a.a.v == b.a.v ? std::max(a.a.h, b.a.h) < std::min(a.b.h, b.b.h)
                                         : !ah && a.a.h == b.a.h && std::max(a.a.v, b.a.v) < std::min(a.b.v, b.b.v)) {
          // On one line, two segments overlap if the larger start lies before the smaller end.
          // 0-40 and 20-60 overlap since 20 < 40; 0-40 and 40-60 merely touch.
          return out << "segments " << a.i << "-" << a.j << " and " << b.i << "-" << b.j << " overlap", out.str();
        }
      }
    return "";
  }

  OHeap heap = nullptr;
  int32 t = 0;
};

// ---- Invariants under random edits ----

TEST_F(WireTable, RandomEditsKeepTheGeometrysRules) {
  // A fixed seed gives the same stream of numbers on every run, so the step number in a failure
  // message leads back to the same edit.
  std::mt19937 rng(129);
  // Nine values from 0 to 64 in steps of 8. So coarse a grid makes shared rows, columns and points
  // frequent, which is where crossings and overlaps have to be handled.
  auto grid = [&] { return int(rng() % 9) * 8; };
  // Needs a table with at least one joint, or the modulus would be zero. The test for Count() < 3
  // below sends nearly empty tables to the path branch first.
  auto pick = [&](int32 table) { return int32(1 + rng() % uint32(Count(table) - 1)); };
  int stretches = 0, splits = 0, merges = 0, moves = 0;
  for (int step = 0; step < 700; ++step) {
    // 0 to 2 add a path, 3 connects, 4 merges, 5 splits, 6 and 7 stretch and 8 moves a selection.
    const int op = int(rng() % 9);
    std::string what;
    if (op <= 2 || Count() < 3) {
      what = "path";
      const Point a = P(grid(), grid()), b = P(grid(), grid());
      Path(a, b, rng() & 1);
      if (rng() % 3 == 0 && t) WTFindOrAddJoint(heap, &t, b, kJInTerm);
    } else if (op == 3) {
      what = "connect";
      const int32 a = pick(t);
      // A joint on a's row or column.
      std::vector<int32> line;
      for (int32 i = 1; i < Count(); ++i)
        if (i != a && (Jt(i).hv.v == Jt(a).hv.v || Jt(i).hv.h == Jt(a).hv.h)) line.push_back(i);
      if (line.empty()) continue;
      // The partner is drawn from joints on a's row or column because WTConnect refuses a pair
      // that is out of line.
      WTConnect(heap, &t, a, line[rng() % line.size()]);
      ASSERT_NE(t, 0);
      // Connecting may leave pass-through joints behind, so compaction is not asked for yet. The
      // check at the end of the step is the full one.
      ASSERT_EQ(Broken(t, false), "") << "after connect, step " << step;
      ASSERT_EQ(WTCompact(heap, &t), 0);
    } else if (op == 4) {
      what = "merge";
      int32 other = NewTable();
      for (int k = 0; k < 3; ++k) Path(P(grid(), grid()), P(grid(), grid()), rng() & 1, &other);
      ASSERT_EQ(Broken(other), "") << "the other table, step " << step;
      // The merge leaves the other table in place, so it is disposed of here.
      WTMerge(heap, &t, other);
      DisposeOHeapObj(heap, other);
      ++merges;
    } else if (op == 5) {
      what = "split";
      int32 part = 0;
      if (WTSplitOff(heap, &t, &part)) {
        ++splits;
        ASSERT_NE(part, 0);
        ASSERT_EQ(Broken(part), "") << "the part split off, step " << step;
        // Nothing left in the first table is joined to what left.
        if (rng() & 1) WTMerge(heap, &t, part);
        DisposeOHeapObj(heap, part);
      }
    } else if (op == 8) {
      what = "move";
      WTDeselectAll(heap, t);
      for (int k = 0; k < 3; ++k) {
        const int32 j = pick(t);
        for (int d : {kDirRight, kDirDown})
          if (const int32 nb = Jt(j).uldr[d]; nb && rng() % 2) WTSelectSegment(heap, t, WTPackSegment(j, nb), 0);
      }
      // Both offsets run from -8 to 8 in steps of 4, so a move can be zero, can land on the grid
      // or can fall half way between its lines.
      const int32 m = WTMoveSelected(heap, t, P(int(rng() % 5) * 4 - 8, int(rng() % 5) * 4 - 8));
      ASSERT_NE(m, 0);
      const int32 r = WTRebuild(heap, m);
      ASSERT_NE(r, 0);
      t = r;
      ++moves;
    } else {
      what = "stretch";
      const Point d = P(int(rng() % 5) * 4 - 8, int(rng() % 5) * 4 - 8);
      const int32 j = pick(t);
      // Operation 6 moves a joint by its index, operation 7 moves the wire end found at that
      // joint's point. Both hand back the table to go on with.
      const int32 s = op == 6 ? WTStretchJoint(heap, t, j, d) : WTStretchEnd(heap, t, Jt(j).hv, d, rng() & 1);
      ASSERT_NE(s, 0);
      t = s;
      // Every link stays in line (possibly backwards) until the rebuild.
      for (int32 i = 1; i < Count(); ++i)
        for (int k = 0; k < 4; ++k)
          if (const int32 nb = Jt(i).uldr[k]) {
            ASSERT_TRUE(Jt(nb).hv.v == Jt(i).hv.v || Jt(nb).hv.h == Jt(i).hv.h) << "step " << step;
          }
      // A stretch may leave links that point backwards, which Broken would reject. The rebuild
      // puts the geometry in order before the check at the end of the step.
      const int32 r = WTRebuild(heap, t);
      ASSERT_NE(r, 0);
      t = r;
      ++stretches;
    }
    ASSERT_NE(t, 0) << what;
    ASSERT_EQ(Broken(), "") << "after " << what << ", step " << step;
    // Broken compares segments pair by pair, so its cost grows with the square of the table's
    // size. Starting afresh above 60 slots bounds it.
    if (Count() > 60) {
      DisposeOHeapObj(heap, t);
      t = NewTable();
    }
  }
  // Without these counts the test could pass while hardly trying an operation, for example if
  // splits rarely found a second part.
  EXPECT_GT(stretches, 20);
  EXPECT_GT(splits, 5);
  EXPECT_GT(merges, 20);
  EXPECT_GT(moves, 20);
}

// ---- Adding and compacting ----

TEST_F(WireTable, SegmentsMeetAtJointsAndAddOnlyWhatIsNew) {
  struct Case {
    const char *what;
    std::vector<std::pair<Point, Point>> first;
    std::pair<Point, Point> added;
    // For the crossing, (10,0)-(10,40) and (0,20)-(30,20) meet at (10,20): both are cut in two
    // there, which gives 4 segments and 5 joints. The overlap of 0-40 with 20-60 becomes one run
    // 0-60 with 2 joints.
    int segmentsAfter, jointsAfter;
  } const cases[] = {
      {"a crossing gets a shared joint", {{P(10, 0), P(10, 40)}}, {P(0, 20), P(30, 20)}, 4, 5},
      {"an overlap adds the uncovered part", {{P(10, 0), P(10, 40)}}, {P(10, 20), P(10, 60)}, 1, 2},
      {"a covered segment adds nothing", {{P(10, 0), P(10, 40)}}, {P(10, 10), P(10, 30)}, 1, 2},
      {"a T joins the run", {{P(10, 0), P(10, 40)}}, {P(10, 20), P(40, 20)}, 3, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    t = NewTable();
    for (auto [a, b] : c.first) Path(a, b);
    Path(c.added.first, c.added.second, true);
    EXPECT_EQ(Broken(), "");
    EXPECT_EQ(Segments(), c.segmentsAfter);
    // The header slot is taken off the count.
    EXPECT_EQ(Count() - 1, c.jointsAfter);
  }
}

TEST_F(WireTable, CompactionDropsPassThroughJointsButTerminalJoints) {
  for (bool terminal : {false, true}) {
    t = NewTable();
    Path(P(0, 0), P(0, 40));
    // Adding a joint on the run cuts it in two, giving three joints. Compaction joins the halves
    // again unless the terminal flag holds the joint in place.
    const int32 mid = WTFindOrAddJoint(heap, &t, P(0, 20), terminal ? kJInTerm : 0);
    ASSERT_NE(mid, 0);
    EXPECT_EQ(Count() - 1, 3);
    ASSERT_EQ(WTCompact(heap, &t), 0);
    EXPECT_EQ(Count() - 1, terminal ? 3 : 2) << terminal;
    EXPECT_EQ(At(P(0, 20)) != 0, terminal);
    EXPECT_EQ(GetOHeapObjSize(heap, t), Count() * kWTSlot) << "shrunk to the count";
    EXPECT_EQ(Broken(), "");
  }
}

TEST_F(WireTable, TwoLegPathsTurnWhereThePackedOffsetSays) {
  struct Case {
    Point start, end;
    bool verticalFirst;
    // With the horizontal leg first the corner has the start's v and the end's h: from (0,0) to
    // (30,50) it is (0,50), and with the vertical leg first (30,0). The last row checks the same
    // with both offsets negative.
    Point corner;  // (-1, -1): one segment
  } const cases[] = {
      {P(0, 0), P(30, 50), false, P(0, 50)},
      {P(0, 0), P(30, 50), true, P(30, 0)},
      {P(10, 10), P(10, 60), true, P(-1, -1)},
      {P(10, 10), P(70, 10), false, P(-1, -1)},
      {P(40, 40), P(-20, -30), false, P(40, -30)},
  };
  for (const Case &c : cases) {
    t = NewTable();
    const int32 packed = WirePathPack(P(c.end.v - c.start.v, c.end.h - c.start.h), c.verticalFirst);
    EXPECT_EQ(WirePathEnd(c.start, packed).v, c.end.v);
    EXPECT_EQ(WirePathEnd(c.start, packed).h, c.end.h);
    WTAddPath(heap, &t, c.start, packed);
    const bool one = c.corner.v == -1;
    EXPECT_EQ(Segments(), one ? 1 : 2);
    if (!one) {
      EXPECT_NE(At(c.corner), 0) << c.corner.v << "," << c.corner.h;
    }
    EXPECT_EQ(Broken(), "");
  }
  const int32 before = Count();
  WTAddPath(heap, &t, P(5, 5), 0);
  EXPECT_EQ(Count(), before) << "a zero offset adds nothing";
  // Subtraction works on the two offsets and keeps the leg order of the first operand: (10,20)
  // less (3,5) is (7,15), still vertical first.
  EXPECT_EQ(WirePathSub(WirePathPack(P(10, 20), true), WirePathPack(P(3, 5), false)), WirePathPack(P(7, 15), true));
}

TEST_F(WireTable, JointsGrowInStepsOfEight) {
  for (int32 i = 1; i <= 9; ++i) {
    ASSERT_EQ(WTNewJoint(heap, &t, P(i, i), 0), i);
    // Room for count slots rounded up to the next multiple of eight.
    EXPECT_GE(GetOHeapObjSize(heap, t), (i + 1) * kWTSlot);
  }
  // Nine joints and the header need 10 slots, which rounds up to 16.
  EXPECT_EQ(GetOHeapObjSize(heap, t), 16 * kWTSlot);
}

// ---- Counting and repair ----

TEST_F(WireTable, DamagedCountsAreReportedOnceAndRepaired) {
  struct Case {
    const char *what;
    int32 count, badLink;
    int32 expected, reports;
  } const cases[] = {
      {"count 0", 0, 0, 1, 1},
      {"count -5", -5, 0, 1, 1},
      {"a count past the object", 9, 0, 3, 1},
      {"a neighbour past the count", 4, 7, 4, 1},
      {"a negative neighbour", 4, -2, 4, 1},
      {"a sound table", 4, 0, 4, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    t = NewTable();
    Path(P(0, 0), P(10, 10));
    // Three joints for the two legs and their corner, plus the header.
    ASSERT_EQ(Count(), 4);
    // The link is damaged before the count is, because Jt has to reach the joint in a table that
    // is still sound.
    Jt(2).uldr[kDirUp] = int16(c.badLink);
    WTHeader(heap, t)->count = c.count;
    // The report count is a running total, so tests compare the difference from a value taken just
    // before.
    const int32 before = WTReportCount();
    EXPECT_EQ(Count(), c.expected);
    // The second call must give the same count without a further report, which shows that the
    // first one wrote its repair into the table.
    EXPECT_EQ(Count(), c.expected);
    EXPECT_EQ(WTReportCount() - before, c.reports) << "reported once, then repaired";
    for (int32 i = 1; i < Count(); ++i)
      for (int16 nb : Jt(i).uldr) EXPECT_TRUE(nb >= 0 && nb < Count());
  }
}

TEST_F(WireTable, ConnectRefusesJointsOutOfLine) {
  const int32 a = WTNewJoint(heap, &t, P(0, 0), 0), b = WTNewJoint(heap, &t, P(10, 10), 0);
  const int32 before = WTReportCount();
  WTConnect(heap, &t, a, b);
  // Index 99 lies past the count. It is refused with a report of its own, just like the pair that
  // is out of line.
  WTConnect(heap, &t, a, 99);
  EXPECT_EQ(WTReportCount() - before, 2);
  EXPECT_EQ(Segments(), 0);
  WTConnect(heap, &t, a, a);
  EXPECT_EQ(WTReportCount() - before, 2) << "a joint to itself does nothing";
}

// ---- Queries ----

TEST_F(WireTable, StubsAreThirtyTwoPixelsAtMostEachBelowSeventeen) {
  struct Case {
    std::vector<std::pair<Point, Point>> paths;
    bool simple;
  } const cases[] = {
      {{{P(0, 0), P(0, 16)}, {P(0, 16), P(16, 16)}}, true},   // 32 in two segments of 16
      {{{P(0, 0), P(0, 16)}, {P(0, 16), P(17, 16)}}, false},  // 33
      {{{P(0, 0), P(0, 17)}}, false},                         // one segment of 17
      {{{P(0, 0), P(0, 10)}, {P(0, 10), P(10, 10)}, {P(10, 10), P(10, 22)}}, true},
      {{{P(0, 0), P(0, 10)}, {P(0, 10), P(10, 10)}, {P(10, 10), P(10, 23)}}, false},
  };
  for (const Case &c : cases) {
    t = NewTable();
    for (auto [a, b] : c.paths) Path(a, b);
    WTFindOrAddJoint(heap, &t, P(0, 0), kJInTerm);
    Point term;
    EXPECT_EQ(bool(WTIsSimple(heap, t, &term)), c.simple) << c.paths.size();
    EXPECT_EQ(term.v, 0);
    EXPECT_EQ(term.h, 0);
    // The switch is not tied to a table or heap, so it is turned on again at once; left off, the
    // next row would fail.
    WTSetStubWireSwitch(false);
    EXPECT_FALSE(WTIsSimple(heap, t, &term)) << "the sanity check's switch";
    WTSetStubWireSwitch(true);
  }
  t = NewTable();
  Point term;
  // A table without joints counts as a stub too. As there is no terminal joint to report, v is set
  // to -32768 in place of a coordinate.
  EXPECT_TRUE(WTIsSimple(heap, t, &term));
  EXPECT_EQ(term.v, int16(0x8000));
  // Two terminal joints make a wire, however short.
  Path(P(0, 0), P(0, 8));
  WTFindOrAddJoint(heap, &t, P(0, 0), kJInTerm);
  WTFindOrAddJoint(heap, &t, P(0, 8), kJInTerm);
  EXPECT_FALSE(WTIsSimple(heap, t, &term));
}

TEST_F(WireTable, SegmentRectsPointsOnTheWireAndBounds) {
  Path(P(10, 10), P(40, 50));
  const int32 a = At(P(10, 10)), c = At(P(10, 50));
  struct Case {
    int32 width;
    Rect r;
  } const cases[] = {{1, {10, 10, 11, 51}}, {2, {9, 9, 11, 51}}, {5, {8, 8, 13, 53}}};
  // The rectangle starts width / 2 before the line and is width wide, with the bottom and right
  // edges excluded. For width 5 on v 10 that gives 8 to 13; along the run from h 10 to 50 it gives
  // 8 to 53.
  for (const Case &k : cases) {
    Rect r;
    WTSegmentRect(WTJoint(heap, t, 0), a, c, k.width, &r);
    EXPECT_EQ(r.top, k.r.top);
    EXPECT_EQ(r.left, k.r.left);
    EXPECT_EQ(r.bottom, k.r.bottom);
    EXPECT_EQ(r.right, k.r.right);
  }
  EXPECT_TRUE(WTPointOnWire(heap, t, P(10, 30)));
  EXPECT_TRUE(WTPointOnWire(heap, t, P(25, 50)));
  EXPECT_FALSE(WTPointOnWire(heap, t, P(11, 30)));
  Rect b;
  ObjSendGetBounds(heap, t, &b, 0);
  // The bounds are the extremes of the joint points themselves. Unlike the segment rectangles they
  // take no width into account, so the bottom is 40 and not 41.
  EXPECT_EQ(b.top, 10);
  EXPECT_EQ(b.left, 10);
  EXPECT_EQ(b.bottom, 40);
  EXPECT_EQ(b.right, 50);
}

TEST_F(WireTable, SameShapeWalksBothTablesInStep) {
  Path(P(0, 0), P(20, 30));
  Path(P(0, 10), P(-10, 10), true);
  int32 other = NewTable();
  // The second table is the first one moved by (5,7), joint for joint: (20,30) becomes (25,37) and
  // (-10,10) becomes (-5,17). The offset handed to WTSameShape has to match exactly, and one
  // additional segment ends the likeness.
  Path(P(5, 7), P(25, 37), false, &other);
  Path(P(5, 17), P(-5, 17), true, &other);
  EXPECT_TRUE(WTSameShape(heap, t, 0, heap, other, 0, P(5, 7)));
  EXPECT_FALSE(WTSameShape(heap, t, 0, heap, other, 0, P(5, 8)));
  Path(P(25, 37), P(30, 37), true, &other);
  EXPECT_FALSE(WTSameShape(heap, t, 0, heap, other, 0, P(5, 7)));
}

// ---- Selection ----

TEST_F(WireTable, SelectionModes) {
  // A branched wire: a run from (0,0) to (0,40) and a branch down at 20.
  Path(P(0, 0), P(0, 40));
  Path(P(0, 20), P(30, 20), true);
  const int32 j0 = At(P(0, 0)), j20 = At(P(0, 20)), j40 = At(P(0, 40)), jd = At(P(30, 20));
  // A packed segment names two joint indices, so it is valid as long as the joints keep their
  // numbers. Nothing between here and the deletion at the end renumbers them.
  const int32 left = WTPackSegment(j0, j20), right = WTPackSegment(j20, j40), down = WTPackSegment(j20, jd);
  // The answer is the selection state of the whole wire: 0 for nothing selected, 1 for a part and
  // 2 for all of it.
  EXPECT_EQ(WTSelectSegment(heap, t, left, 0), 1);
  EXPECT_TRUE(WTIsSegmentSelected(heap, t, left));
  // A plain joint index may be passed instead of a packed segment and asks about the joint itself.
  EXPECT_TRUE(WTIsSegmentSelected(heap, t, j20)) << "its ends carry sel";
  EXPECT_EQ(WTSelectSegment(heap, t, left, kWTSelToggle), 0) << "the toggle deselects";
  WTSelectSegment(heap, t, down, 0);
  EXPECT_EQ(WTSelectSegment(heap, t, right, kWTSelWhole), 0) << "not selected: the wire's selection is cleared";
  WTSelectSegment(heap, t, right, 0);
  EXPECT_EQ(WTSelectSegment(heap, t, right, kWTSelWhole), 2) << "selected: the whole wire";
  EXPECT_EQ(WTSelectionState(heap, t), 2);
  WTClearSelQuiet(heap, t);
  EXPECT_EQ(WTSelectionState(heap, t), 0);
  WTSelectSegment(heap, t, down, 0);
  EXPECT_EQ(WTSelectSegment(heap, t, left, kWTSelWhole), 0) << "0x100 on an unselected segment clears the wire";
  EXPECT_EQ(WTSelectSegment(heap, t, kWTSelectAllMode, kWTSelectAllMode), 2);
  const int32 before = WTReportCount();
  // Both joints exist but no segment joins them directly, so the selection is refused with a
  // report.
  WTSelectSegment(heap, t, WTPackSegment(j0, jd), 0);
  EXPECT_EQ(WTReportCount() - before, 1) << "a bad segment is error 1";
  // A marquee over the branch's middle selects the branch only.
  WTDeselectAll(heap, t);
  int32 out = 0;
  // The rectangle covers v 10 to 20 and h 15 to 25. The branch passes through it at h 20, while
  // the run at v 0 lies above it.
  const Rect marquee{10, 15, 20, 25};
  EXPECT_EQ(WTSelectInRect(heap, t, &marquee, -1, &out), 0);
  EXPECT_EQ(out, t);
  EXPECT_TRUE(WTIsSegmentSelected(heap, t, down));
  EXPECT_FALSE(WTIsSegmentSelected(heap, t, left));
  // Deleting the selection leaves the run, straightened into one segment.
  WTDeleteSelectedSegments(heap, &t);
  // Once the branch is gone, the joint at (0,20) has two opposite links and no terminal, so it is
  // dropped and the halves become one.
  EXPECT_EQ(Segments(), 1);
  EXPECT_EQ(Broken(), "");
}

TEST_F(WireTable, AKinkIsSelectedAndItsPathTurnsTheOtherWay) {
  // A terminal end, a short step of 8 down and 10 right, and on down.
  Path(P(0, 0), P(8, 10), true);
  Path(P(8, 10), P(40, 10), true);
  WTFindOrAddJoint(heap, &t, P(0, 0), kJInTerm);
  Point start;
  int32 packed = 0;
  ASSERT_TRUE(WTFindKink(heap, t, &start, &packed));
  EXPECT_EQ(start.v, 0);
  EXPECT_EQ(start.h, 0);
  // The step was drawn vertical leg first, through (8,0). The packed path covers the same offset
  // with the horizontal leg first, so its corner is (0,10) and replacing the step turns it the
  // other way.
  EXPECT_EQ(packed, WirePathPack(P(8, 10), false));
  EXPECT_EQ(WirePathCorner(start, packed).v, 0) << "horizontal leg first";
  EXPECT_EQ(WTSelectionState(heap, t), 1);
}

TEST_F(WireTable, ADetachedEndStopsBeingATerminalAndAPassThroughGoes) {
  Path(P(0, 0), P(0, 40));
  WTFindOrAddJoint(heap, &t, P(0, 20), kJInTerm);
  // One half is selected before the joint goes. The merged segment is then expected to be selected
  // as a whole.
  WTSelectSegment(heap, t, WTPackSegment(At(P(0, 0)), At(P(0, 20))), 0);
  WTDetachTermJoint(heap, &t, P(0, 20));
  EXPECT_EQ(At(P(0, 20)), 0) << "straight run: one segment";
  EXPECT_EQ(Segments(), 1);
  EXPECT_TRUE(WTIsSegmentSelected(heap, t, WTPackSegment(At(P(0, 0)), At(P(0, 40)))));
  // Moving a table by an offset returns the same id. The end at (0,40) is now at (5,35), and the
  // points below are given in the moved coordinates.
  EXPECT_EQ(WTOffset(heap, &t, P(5, -5)), t);
  EXPECT_NE(At(P(5, 35)), 0);
  // Loose segments selected: a dead end off a wire between terminals.
  Path(P(5, 15), P(20, 15), true);
  WTFindOrAddJoint(heap, &t, P(5, -5), kJInTerm);
  WTFindOrAddJoint(heap, &t, P(5, 35), kJInTerm);
  // The marks have to be set first: the selection that follows picks out the wire marked as loose.
  WTMarkLoose(heap, t);
  EXPECT_EQ(WTSelectLooseSegments(heap, t), 1);
  EXPECT_TRUE(WTIsSegmentSelected(heap, t, WTPackSegment(At(P(5, 15)), At(P(20, 15)))));
  EXPECT_EQ(WTSetJointSel(heap, t, At(P(5, -5)), kJSelR) & kJSelR, kJSelR);
}

// Room made at a corner (code 0, 20 pixels wide from h 40): joints right
// of it move right; a terminal joint stays, and a run through it moves to
// a new joint joined to it across.
TEST_F(WireTable, MakingRoomMovesTheWireButItsTerminalEnds) {
  Path(P(10, 10), P(10, 60));
  Path(P(10, 60), P(50, 60), true);
  Path(P(50, 60), P(50, 100));
  WTFindOrAddJoint(heap, &t, P(10, 10), kJInTerm);
  WTFindOrAddJoint(heap, &t, P(50, 100), kJInTerm);
  WTFindOrAddJoint(heap, &t, P(30, 60), kJInTerm);  // a terminal on the vertical run
  // A Rect lists top, left, bottom, right, so this one says h 40 to 60 with no height: the 20
  // pixels of room to be made.
  const Rect room{0, 40, 0, 60};
  int32 out = 0;
  EXPECT_EQ(WTSelectInRect(heap, t, &room, 0, &out), 0);
  ASSERT_NE(out, 0);
  t = out;
  EXPECT_TRUE(WTHeader(heap, t)->flags & kWTRebuild);
  t = WTRebuild(heap, t);
  ASSERT_NE(t, 0);
  EXPECT_EQ(Broken(), "");
  // The vertical run moves from h 60 to h 80. The terminals at (50,100) and (30,60) stay although
  // they lie right of 40, and (30,80) is the new joint that ties the middle one to the moved run.
  for (Point p : {P(10, 10), P(10, 80), P(50, 80), P(50, 100), P(30, 60), P(30, 80)})
    EXPECT_NE(At(p), 0) << p.v << "," << p.h;
  EXPECT_TRUE(Jt(At(P(30, 60))).flags & kJInTerm);
  EXPECT_TRUE(WTPointOnWire(heap, t, P(30, 70))) << "joined across to the moved run";
  EXPECT_FALSE(WTPointOnWire(heap, t, P(40, 60)));
}

// ---- Loose wire, flow and splitting ----

TEST_F(WireTable, LooseWireIsWhatJoinsNoTerminals) {
  // T1 (0,0) - (0,40) T2, with a dead end down from (0,20) and a loop
  // hanging off (0,40).
  Path(P(0, 0), P(0, 40));
  Path(P(0, 20), P(12, 20), true);
  Path(P(0, 40), P(20, 60), false);
  // Both paths go horizontal leg first, by way of (0,60) and (20,40), so together they form a
  // square that starts and ends at the terminal joint.
  Path(P(20, 60), P(0, 40), false);
  WTFindOrAddJoint(heap, &t, P(0, 0), kJInTerm);
  WTFindOrAddJoint(heap, &t, P(0, 40), kJInTerm);
  ASSERT_EQ(Broken(), "");
  EXPECT_TRUE(WTMarkLoose(heap, t));
  EXPECT_TRUE(Jt(At(P(12, 20))).flags & kJLoose);
  EXPECT_FALSE(Jt(At(P(0, 20))).flags & kJLoose);
  EXPECT_FALSE(Jt(At(P(20, 40))).flags & kJLoose) << "a loop on the path is kept";
  EXPECT_TRUE(WTIsShortLoose(heap, t)) << "only the dead end of 12 is loose";
  WTDeleteLooseSegments(heap, &t);
  EXPECT_EQ(At(P(12, 20)), 0);
  // With the dead end deleted nothing else may be marked, which shows that the loop counts as part
  // of the wire.
  EXPECT_FALSE(WTMarkLoose(heap, t));
  EXPECT_EQ(Broken(), "");
}

TEST_F(WireTable, FlowRunsFromTheSourceAlongTheCheapestPath) {
  // Source at (0,0), sink at (40,40): the direct L is shorter than the
  // detour round a loop.
  Path(P(0, 0), P(40, 40));
  Path(P(0, 0), P(-20, 60), true);
  // This path turns at (-20,40) and comes down through (0,40), closing the loop. From the source
  // to (0,40) the direct way is 40 long and the way round is 20 + 40 + 20 = 80.
  Path(P(-20, 60), P(40, 40), false);
  const int32 src = WTFindOrAddJoint(heap, &t, P(0, 0), kJInTerm);
  const int32 sink = WTFindOrAddJoint(heap, &t, P(40, 40), kJInTerm);
  WTResetFlow(heap, t, src);
  // The id field holds an order number in its low bits and flow direction bits above them.
  // Numbering starts with 1 at the source.
  EXPECT_EQ(Jt(src).id & kWTOrderMask, 1);
  EXPECT_TRUE(WTHeader(heap, t)->flags & kWTLoop);
  // Follow the flow bits from the source to the sink.
  int32 cur = src;
  for (int steps = 0; steps < 10 && cur != sink; ++steps) {
    int k = 0;
    while (k < 4 && !(Jt(cur).id & (kWTFlowUp << k))) ++k;
    // A joint without an outgoing flow bit would leave k at 4, past the end of uldr, so the walk
    // stops here.
    ASSERT_LT(k, 4);
    cur = Jt(cur).uldr[k];
  }
  EXPECT_EQ(cur, sink);
  EXPECT_NE(At(P(0, 40)), 0);
  EXPECT_TRUE(Jt(At(P(0, 0))).id & (kWTFlowUp << kDirRight)) << "the direct way";
  // The path between two terminals (their hot points kept by their
  // controllers) is the flow's: the direct way, not the detour.
  auto terminal = [&](Point hot) {
    const int32 dco = NewOHeapObj(heap, 36, kClassBlockDiagDataController);
    const int32 term = NewOHeapObj(heap, 20, kClassTerminal);
    std::memset(*heap + term, 0, 20);
    std::memcpy(*heap + dco + kDCOHotPoint, &hot, sizeof hot);
    // The word at offset 12 of the terminal names its controller, through which the hot point is
    // found.
    kx::OHeapWord(heap, term + 12) = dco;
    return term;
  };
  const int32 t1 = terminal(P(0, 0)), t2 = terminal(P(40, 40));
  WTSelectPath(heap, t, t2, t1);
  EXPECT_TRUE(WTIsSegmentSelected(heap, t, WTPackSegment(src, At(P(0, 40)))));
  EXPECT_TRUE(WTIsSegmentSelected(heap, t, WTPackSegment(At(P(0, 40)), sink)));
  EXPECT_FALSE(WTIsSegmentSelected(heap, t, WTPackSegment(At(P(-20, 0)), src)));
  EXPECT_EQ(WTSelectNonFlowSegments(heap, t), 1);
}

TEST_F(WireTable, SplitOffMovesThePartNotJoinedToTheFirstJoint) {
  Path(P(0, 0), P(0, 40));
  Path(P(50, 0), P(80, 30));
  const int32 segs = Segments();
  int32 part = 0;
  // The part holding joint 1 stays in t and the rest moves to a table of its own. No segment may
  // be lost or doubled, hence the sum below.
  ASSERT_TRUE(WTSplitOff(heap, &t, &part));
  EXPECT_EQ(Segments() + Segments(part), segs);
  EXPECT_EQ(Broken(), "");
  EXPECT_EQ(Broken(part), "");
  EXPECT_NE(At(P(0, 0)), 0);
  EXPECT_NE(At(P(50, 0), part), 0);
  int32 again = 0;
  // A table in one piece returns false and leaves the output id at 0.
  EXPECT_FALSE(WTSplitOff(heap, &t, &again));
  EXPECT_EQ(again, 0);
}

// ---- Stretching ----

TEST_F(WireTable, AStretchedRunJogsBeforeATerminalJoint) {
  // A straight run from a terminal at (0,0) to one at (0,40); the joint at
  // (0,20) moves down by 10: the run bends with jogs before each terminal.
  Path(P(0, 0), P(0, 40));
  WTFindOrAddJoint(heap, &t, P(0, 0), kJInTerm);
  WTFindOrAddJoint(heap, &t, P(0, 40), kJInTerm);
  const int32 mid = WTFindOrAddJoint(heap, &t, P(0, 20), 0);
  t = WTStretchJoint(heap, t, mid, P(10, 0));
  ASSERT_NE(t, 0);
  EXPECT_TRUE(WTHeader(heap, t)->flags & kWTRebuild);
  t = WTRebuild(heap, t);
  ASSERT_NE(t, 0);
  EXPECT_EQ(Broken(), "");
  // Jogs half way to each terminal: (0,0)-(0,10)|(10,10)-(10,30)|(0,30)-(0,40).
  for (Point p : {P(0, 0), P(0, 10), P(10, 10), P(10, 30), P(0, 30), P(0, 40)}) EXPECT_NE(At(p), 0) << p.v << "," << p.h;
  // From left to right: 0-10 on the old row, a jog down, 10-30 on the new row, a jog up and 30-40
  // on the old row.
  EXPECT_EQ(Segments(), 5);
  EXPECT_TRUE(WTPointOnWire(heap, t, P(10, 20)));
  // A wire end follows its terminal by a corner.
  const int32 e = WTStretchEnd(heap, t, P(0, 40), P(6, 8), false);
  ASSERT_NE(e, 0);
  t = WTRebuild(heap, e);
  ASSERT_NE(t, 0);
  EXPECT_EQ(Broken(), "");
  EXPECT_NE(At(P(6, 48)), 0);
  EXPECT_TRUE(Jt(At(P(6, 48))).flags & kJInTerm);
}

// ---- The Signal's services ----

class SignalWire : public WireTable {
 protected:
  void SetUp() override {
    WireTable::SetUp();
    signal = NewOHeapObj(heap, kSignalSize, kClassSignal);
    std::memset(*heap + signal, 0, kSignalSize);
    int32 list = NewOHeapObj(heap, 4, kClassList);
    kx::OHeapWord(heap, list) = 0;
    kx::OHeapWord(heap, signal + kSignalTermList) = list;
    Store();
    // Stands in for the split by geometry: it counts the call and answers 7, a value the clean-up
    // test can recognise when it is passed back. The lambda captures nothing, which is why splits
    // has to be static.
    WireHooks().signalSplitByGeometry = [](OHeap, int32) -> int32 { return ++splits, 7; };
    splits = 0;
  }
  void TearDown() override {
    // The hooks outlive the fixture and would still be in force for later tests, so they are put
    // back to their defaults.
    WireHooks() = WireNeighbours{};
    WireTable::TearDown();
  }
  // Keeps the two references in step: the signal names the table and the table's header names the
  // signal. Call it after edits through t, since they may have replaced the table.
  void Store() {
    kx::OHeapWord(heap, signal + kSignalWireTable) = t;
    WTHeader(heap, t)->owner = signal;
  }
  // The counterpart of Store, for use after a service that works on the signal and may have given
  // it another table.
  void Load() { t = kx::OHeapWord(heap, signal + kSignalWireTable); }
  // Builds both halves of an attached terminal: the controller with its hot point and the terminal
  // in the signal's list, and then the terminal joint at the same point in the table.
  int32 Terminal(Point hot) {
    const int32 dco = NewOHeapObj(heap, 36, kClassBlockDiagDataController);
    const int32 term = NewOHeapObj(heap, 20, kClassTerminal);
    std::memset(*heap + term, 0, 20);
    std::memcpy(*heap + dco + kDCOHotPoint, &hot, sizeof hot);
    kx::ObjRec<TerminalRec>(heap, term)->dco = dco;
    kx::ObjRec<TerminalRec>(heap, term)->ownerSig = signal;
    int32 list = kx::OHeapWord(heap, signal + kSignalTermList);
    EXPECT_EQ(ObjListInsert(heap, &list, term, ObjListCount(heap, list)), 0);
    // The insertion takes the list by address and may change its id, so the signal is given the
    // new value.
    kx::OHeapWord(heap, signal + kSignalTermList) = list;
    WTFindOrAddJoint(heap, &t, hot, kJInTerm);
    Store();
    return term;
  }
  int16 &State() { return *reinterpret_cast<int16 *>(*heap + signal + kSignalState); }
  int32 &Flags() { return kx::OHeapWord(heap, signal + kSignalFlags); }

  int32 signal = 0;
  static int splits;
};
int SignalWire::splits = 0;

TEST_F(SignalWire, CleanUpDeletesShortLooseWireAndKeepsLongUnlessRebuilt) {
  struct Case {
    const char *what;
    int stub;          // length of a dead end down from (0,20)
    bool rebuilt;      // header bit 0x10000 set before
    bool deleted, kept;
  } const cases[] = {
      {"a short dead end goes", 12, false, true, false},
      {"a long dead end stays, marked", 50, false, false, true},
      {"after a rebuild even a long one goes", 50, true, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    t = NewTable();
    Store();
    kx::OHeapWord(heap, signal + kSignalTermList) = 0;
    int32 list = NewOHeapObj(heap, 4, kClassList);
    kx::OHeapWord(heap, list) = 0;
    kx::OHeapWord(heap, signal + kSignalTermList) = list;
    State() = 0;
    splits = 0;
    Path(P(0, 0), P(0, 40));
    Path(P(0, 20), P(c.stub, 20), true);
    Store();
    Terminal(P(0, 0));
    Terminal(P(0, 40));
    // This flag is what makes the clean-up do its work. It is cleared by the call, so the repeated
    // call after the loop returns 0.
    Flags() = kSigGeometryChanged;
    if (c.rebuilt) WTHeader(heap, t)->flags |= kWTRebuild;
    const int32 r = SignalCleanUpGeometry(heap, signal);
    Load();
    EXPECT_EQ(At(P(c.stub, 20)) == 0, c.deleted);
    EXPECT_EQ(bool(State() & kSigStateLooseKept), c.kept);
    // When loose wire was deleted the answer of the split hook comes back; when it was kept the
    // result is 0.
    EXPECT_EQ(r, c.deleted ? 7 : 0) << "the split's answer";
    EXPECT_EQ(Flags() & kSigGeometryChanged, 0);
    EXPECT_FALSE(WTHeader(heap, t)->flags & kWTRebuild);
    EXPECT_EQ(Broken(), "");
  }
  EXPECT_EQ(SignalCleanUpGeometry(heap, signal), 0) << "nothing changed since";
  // Deleting loose wire by hand takes the long dead end too.
  Path(P(0, 20), P(50, 20), true);
  Store();
  ASSERT_NE(At(P(50, 20)), 0);
  SignalDeleteLooseWire(heap, signal);
  Load();
  EXPECT_EQ(At(P(50, 20)), 0);
  EXPECT_EQ(Segments(), 1);
}

TEST_F(SignalWire, TerminalJointsAndTerminalsAreCheckedAgainstEachOther) {
  Path(P(0, 0), P(0, 40));
  Store();
  const int32 a = Terminal(P(0, 0));
  // A terminal joint without a terminal, and a terminal without a joint.
  WTFindOrAddJoint(heap, &t, P(0, 40), kJInTerm);
  Store();
  const int32 lost = Terminal(P(90, 90));
  // The joint is found by its point, so its flag has to be cleared first. After the next line
  // nothing is left at (90,90).
  WTJoint(heap, t, At(P(90, 90)))->flags = 0;
  WTJoint(heap, t, At(P(90, 90)))->hv = P(0, 40);  // two joints on one point
  Store();
  const int32 before = WTReportCount();
  WTVerifyTermJoints(heap, signal);
  Load();
  EXPECT_EQ(WTReportCount() - before, 1) << "error 5";
  EXPECT_FALSE(Jt(At(P(0, 40))).flags & kJInTerm);
  EXPECT_TRUE(Jt(At(P(0, 0))).flags & kJInTerm);
  // The terminal without a joint is detached on both sides: its ownerSig is cleared here and the
  // list below holds just the other one.
  EXPECT_EQ(kx::ObjRec<TerminalRec>(heap, lost)->ownerSig, 0);
  const int32 list = kx::OHeapWord(heap, signal + kSignalTermList);
  ASSERT_EQ(ObjListCount(heap, list), 1);
  EXPECT_EQ(ObjListEntry(heap, list, 0), a);
}

TEST_F(SignalWire, TheMarkerSitsHalfWayOrTwoThirdsToABranch) {
  Path(P(0, 0), P(0, 40));
  Store();
  Terminal(P(0, 0));
  Point p;
  int32 from = 0, to = 0;
  ASSERT_TRUE(WTMarkerPoint(heap, signal, &p, &from, &to));
  EXPECT_EQ(p.h, 20) << "half way to the wire's end";
  EXPECT_EQ(p.v, 0);
  Path(P(0, 30), P(20, 30), true);
  Store();
  ASSERT_TRUE(WTMarkerPoint(heap, signal, &p, &from, &to));
  // 20 of 30 is two thirds; half way would be 15. The figure happens to equal the one before the
  // branch, so the two joint ids show that the nearer segment was measured.
  EXPECT_EQ(p.h, 20) << "two thirds of the 30 to the branch";
  EXPECT_EQ(from, At(P(0, 0)));
  EXPECT_EQ(to, At(P(0, 30)));
}

TEST_F(SignalWire, AMovedSegmentIsReplacedAndASelectionCopied) {
  // (0,0) T - (0,20) - (20,20) - (20,0) T: the vertical middle moves right.
  Path(P(0, 0), P(20, 20));
  Path(P(20, 20), P(20, 0));
  Store();
  Terminal(P(0, 0));
  Terminal(P(20, 0));
  const int32 j1 = At(P(0, 20)), j2 = At(P(20, 20));
  EXPECT_EQ(WTReplaceMoved(heap, signal, j1, j2, P(0, 5)), 0);
  // The replacement may have given the signal a new table, so t is read back before it is used
  // again.
  Load();
  EXPECT_EQ(WTHeader(heap, t)->owner, signal);
  t = WTRebuild(heap, t);
  ASSERT_NE(t, 0);
  Store();
  EXPECT_EQ(Broken(), "");
  EXPECT_TRUE(WTPointOnWire(heap, t, P(10, 25)));
  EXPECT_FALSE(WTPointOnWire(heap, t, P(10, 20)));
  // The selected middle copied into another heap's signal, shifted.
  WTDeselectAll(heap, t);
  const int32 mid = WTPackSegment(At(P(0, 25)), At(P(20, 25)));
  WTSelectSegment(heap, t, mid, 0);
  OHeap other = NewOHeap(2000, kOHeapKindBDHP, 132, 126);
  const int32 dest = NewOHeapObj(other, kSignalSize, kClassSignal);
  std::memset(*other + dest, 0, kSignalSize);
  const int32 copy = WTCopySelected(heap, t, other, dest, P(100, 100));
  ASSERT_NE(copy, 0);
  EXPECT_EQ(kx::OHeapWord(other, dest + kSignalWireTable), copy);
  // The header and the two ends of the one selected segment.
  EXPECT_EQ(WTCount(other, copy), 3);
  // The middle at h 25 is shifted by (100,100), so its point (10,25) lies at (110,125) in the
  // copy.
  EXPECT_TRUE(WTPointOnWire(other, copy, P(110, 125)));
  EXPECT_EQ(WTHeader(other, copy)->owner, dest);
  DisposeOHeap(other);
}

// ---- Limits of a table read from a file ----

TEST_F(WireTable, TheLastJointIndexIsRefused) {
  ASSERT_EQ(ResizeOHeapObj(heap, &t, kWTMaxCount * kWTSlot), 0);
  std::memset(*heap + t + kWTSlot, 0, size_t(kWTMaxCount - 1) * kWTSlot);
  // The filler joints are put at a point that the test does not ask for, so the searches below
  // cannot find them by accident.
  for (int32 i = 1; i < kWTMaxCount - 1; ++i) WTJoint(heap, t, i)->hv = P(-1, -1);
  WTHeader(heap, t)->count = kWTMaxCount - 1;
  const int32 last = WTNewJoint(heap, &t, P(1, 1), 0);
  // Neighbour links are stored as int16, so an index has to fit into one. The last slot may still
  // be filled; the one after it is refused and the count stays as it is.
  EXPECT_EQ(last, kWTMaxCount - 1);
  EXPECT_EQ(WTNewJoint(heap, &t, P(2, 2), 0), 0) << "the 32768th slot";
  EXPECT_EQ(Count(), kWTMaxCount);
  int32 same = t;
  EXPECT_EQ(WTFindOrAddJoint(heap, &same, P(3, 3), 0), 0);
  EXPECT_EQ(WTFindOrAddJoint(heap, &same, P(1, 1), 0), last) << "a joint there is still found";
}

// A staircase of n joints as a file may bring it.
void Staircase(OHeap heap, int32 *t, int32 n) {
  ASSERT_EQ(ResizeOHeapObj(heap, t, (n + 1) * kWTSlot), 0);
  WTHeader(heap, *t)->count = n + 1;
  for (int32 i = 1; i <= n; ++i) {
    WireJoint *j = WTJoint(heap, *t, i);
    *j = WireJoint{};
    // The first points are (0,1), (1,1), (1,2) and (2,2). Odd joints lead down and even ones
    // right, one pixel at a time, so n joints make a wire of n - 1 pixels.
    j->hv = Point{int16(i / 2), int16((i + 1) / 2)};
    // The links back mirror the links on: an odd joint is reached from its left, an even one from
    // above. Both sides are written by hand because the table is built without WTConnect.
    if (i > 1) j->uldr[(i % 2) ? kDirLeft : kDirUp] = int16(i - 1);
    if (i < n) j->uldr[(i % 2) ? kDirDown : kDirRight] = int16(i + 1);
  }
  WTJoint(heap, *t, 1)->flags |= kJInTerm;
  WTJoint(heap, *t, n)->flags |= kJInTerm;
}

TEST_F(WireTable, LongChainsRunWithoutDeepRecursion) {
  constexpr int32 kJoints = 30000;
  Staircase(heap, &t, kJoints);
  EXPECT_FALSE(WTMarkLoose(heap, t));
  int32 part = 0;
  EXPECT_FALSE(WTSplitOff(heap, &t, &part));
  WTResetFlow(heap, t, 1);
  // The chain is 29999 pixels long, so 20000 lies on it and 40000 does not.
  EXPECT_TRUE(WTWalkDots(heap, t, 1, 20000, 0, 2));
  EXPECT_FALSE(WTWalkDots(heap, t, 1, 40000, 0, 2)) << "past the sink";
  // A segment along the whole chain's first row crosses nothing.
  const int32 far = WTNewJoint(heap, &t, P(0, 20), 0);
  WTConnect(heap, &t, 1, far);
  ASSERT_NE(t, 0);
  // Cut the chain in the middle: the far half splits off.
  WTJoint(heap, t, 15000)->uldr[kDirRight] = 0;
  WTJoint(heap, t, 15001)->uldr[kDirLeft] = 0;
  ASSERT_TRUE(WTSplitOff(heap, &t, &part));
  // Joints 15001 to 30000 belong to the far half; the half with joint 1 stays in t.
  EXPECT_GT(Count(part), 14000);
}

TEST_F(WireTable, OrderNumbersStopAtTwelveBitsAndMarkTheTable) {
  // 5000 joints are more than a 12-bit order number can tell apart.
  Staircase(heap, &t, 5000);
  WTResetFlow(heap, t, 1);
  EXPECT_TRUE(WTHeader(heap, t)->flags & kWTRebuild);
  int32 highest = 0;
  const int32 n = Count();
  for (int32 i = 1; i < n; ++i) {
    const uInt16 id = Jt(i).id;
    highest = std::max<int32>(highest, id & kWTOrderMask);
    // Every joint but the sink passes the flow on to the next one only.
    const int k = (i % 2) ? kDirDown : kDirRight;
    if (i < n - 1) {
      // The four bits above the order number hold the flow, and comparing them as a whole proves
      // that exactly one direction is set.
      EXPECT_EQ(id & 0xF000, kWTFlowUp << k) << i;
    }
  }
  EXPECT_EQ(highest, kWTMaxOrder);
  // A short chain is numbered in full and not marked.
  int32 small = NewTable();
  Staircase(heap, &small, 100);
  WTResetFlow(heap, small, 1);
  EXPECT_FALSE(WTHeader(heap, small)->flags & kWTRebuild);
  EXPECT_EQ(WTJoint(heap, small, 100)->id & kWTOrderMask, 100);
}

// ---- Invalidation ----

TEST_F(WireTable, TwentyJointsAreInvalidatedAsOneRectangle) {
  // Static because the hook's lambda captures nothing and still has to reach the list.
  static std::vector<Rect> rects;
  WireHooks().dragInvalRect = [](OHeap, const Rect *r) -> Bool32 {
    rects.push_back(*r);
    return true;
  };
  for (int32 joints : {19, 20}) {
    t = NewTable();
    Staircase(heap, &t, joints);
    ASSERT_EQ(Count() - 1, joints);
    rects.clear();
    WTInvalSegments(heap, t, 1, kWTInvalAll, heap, kWTNoOffset);
    // 19 joints have 18 segments, reported one by one; with 20 joints a single rectangle stands
    // for the whole wire.
    EXPECT_EQ(rects.size(), joints == 20 ? 1u : size_t(Segments())) << joints;
  }
  // This fixture's TearDown leaves the hooks alone, so the test removes its own.
  WireHooks().dragInvalRect = nullptr;
}

}  // namespace

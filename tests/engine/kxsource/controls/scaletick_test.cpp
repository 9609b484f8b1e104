// The walk over a scale's ticks as tables (styles, minor ticks, markers,
// the cap), the styles read and applied, the range repair, the markers kept
// sorted, the end colours and dragging a knob's ticks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxctrlneighbours.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxscale.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgstring.h"
#include "panelbuild.h"
#include "scalebuild.h"

namespace {

// GoogleTest runs an environment registered before RUN_ALL_TESTS and takes ownership of the
// pointer, so nothing here deletes it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new paneltest::Env);

using scaletest::ScalePanel;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180;

// Counts the assertion faults raised since Restore cleared them at the top of the test. A count of
// 1 therefore belongs to that test alone.
int Faults() { return kx::CountRaised(kx::RaisedFailure::Assertion); }

struct Seen {
  int32 index;
  double value;
  int16 kinds;
  bool operator==(const Seen &o) const { return index == o.index && value == o.value && kinds == o.kinds; }
};
// Record has no container passed to it, so the visits collect in this global. Walk empties it
// first and returns a copy, which a later walk can't disturb.
std::vector<Seen> gSeen;
int32 Record(OHeap, int32, TickItem *it) {
  gSeen.push_back({it->index, it->value, it->kinds});
  return 0;
}
// The walk tables are compared through this text, so a failure prints the whole walk.
// std::to_string gives six decimals, which hides smaller differences in value.
std::string Show(const std::vector<Seen> &v) {
  std::string s;
  for (const Seen &x : v) s += "{" + std::to_string(x.index) + "," + std::to_string(x.value) + "," + std::to_string(x.kinds) + "}";
  return s;
}

std::vector<Seen> Walk(ScalePanel &p, int32 mode = 0) {
  gSeen.clear();
  ScaleForEachTick(p.fp, p.scale, Record, 0, nullptr, mode, 0, nullptr);
  return gSeen;
}

// Declared before the ScalePanel in each test and so destroyed after it: hooks a test installed
// stay in place until the panel is gone. The constructor lets a test run on past a raised fault,
// so that the fault can be counted.
struct Restore {
  Restore() { kx::SetContinueAfterFailure(true), kx::ClearRaisedFailures(); }
  ~Restore() { CtrlHooks() = CtrlNeighbours{}; }
};

// A 0..10 scale by 2 from 0, its flags set to a style.
void Style(ScalePanel &p, int32 style, double minInc = 1) {
  // Pixels run against the values: 10 units over 200 pixels puts value v at pixel 200 - 20v, so 3
  // lies at 140. The dragging tests rely on this.
  p.Linear(0, 10, 200, 0);
  p.Data().dStart = 0, p.Data().dIncr = 2, p.Data().dMinInc = minInc;
  // Cleared before the style is applied, so that marker or other flags from an earlier use of the
  // same panel don't leak into this one.
  p.Flags() = 0;
  Bool32 ok = 0;
  // A failed ASSERT leaves only this helper, not the calling test, which goes on with whatever
  // state was reached.
  ASSERT_EQ(ScaleStyle(p.fp, p.scale, nullptr, &style, &ok), mgNoErr);
  ASSERT_TRUE(ok);
}

constexpr int16 L = kTickLabel, M = kTickMajor, LM = kTickLabel | kTickMajor;

// The high end comes first as index 0, then the low end as index 1, then the interior from 2 up.
// With Style's numbers major k is (k - 1) * 2, so index 5 is 8. A minor tick carries the index of
// the major before it: 9 comes with index 5. The hidden style has no ends and counts from the low
// end, so there index 2 is 0.
TEST(ScaleWalk, StylesVisitTheTicksInIndexOrder) {
  Restore r;
  ScalePanel p;
  const struct {
    int32 style;
    std::vector<Seen> want;
  } cases[] = {
      {1, {{0, 10, LM}, {1, 0, LM}, {2, 2, LM}, {3, 4, LM}, {4, 6, LM}, {5, 8, LM}}},
      // Nothing inside: the walk ends after the low end.
      {2, {{0, 10, LM}, {1, 0, LM}}},
      {3, {{0, 10, M}, {1, 0, M}, {2, 2, M}, {3, 4, M}, {4, 6, M}, {5, 8, M}}},
      {4, {{0, 10, L}, {1, 0, L}, {2, 2, L}, {3, 4, L}, {4, 6, L}, {5, 8, L}}},
      {5, {{0, 10, L}, {1, 0, L}}},
      // The hidden scale: the interior positions, nothing shown.
      {6, {{2, 0, 0}, {3, 2, 0}, {4, 4, 0}, {5, 6, 0}, {6, 8, 0}}},
      {9, {{0, 10, M}, {1, 0, M}, {1, 1, 1}, {2, 2, M}, {2, 3, 1}, {3, 4, M}, {3, 5, 1}, {4, 6, M}, {4, 7, 1},
           {5, 8, M}, {5, 9, 1}}},
  };
  for (const auto &c : cases) {
    Style(p, c.style);
    EXPECT_EQ(Show(Walk(p)), Show(c.want)) << "style " << c.style;
  }
  // The mode's overrides: end marks only.
  Style(p, 1);
  // Style 1 normally shows labels and marks on every tick; this mode drops the labels and the
  // interior ticks without changing the style.
  EXPECT_EQ(Show(Walk(p, kWalkPositions | kWalkEndMarks)), Show({{0, 10, M}, {1, 0, M}}));
  EXPECT_EQ(Faults(), 0);
}

TEST(ScaleWalk, MinorTicksStartBelowTheFirstMajorAndAZeroIncrementReadsAsAHalf) {
  Restore r;
  ScalePanel p;
  Style(p, 9, 0);
  p.Data().dStart = 1;  // majors at 1, 3, 5, 7, 9; the stretch 0..1 has its minors too
  std::vector<Seen> got = Walk(p);
  // The walk writes the replacement back into the scale's data, so this holds only after Walk has
  // run.
  EXPECT_EQ(p.Data().dMinInc, 0.5);
  std::vector<double> minors;
  for (const Seen &s : got)
    if (s.kinds == kTickMinor) minors.push_back(s.value);
  // Steps of 0.5 are exact in binary, so plain equality works. Positions that coincide with a
  // major, such as 1 and 3, are left out: one minor below the first major, three in each of the
  // four gaps and one above 9 make 14.
  const std::vector<double> want{0.5, 1.5, 2, 2.5, 3.5, 4, 4.5, 5.5, 6, 6.5, 7.5, 8, 8.5, 9.5};
  EXPECT_EQ(minors, want);
  // Logarithmic: every decade the same number of minor ticks.
  p.Linear(1, 1000, 200, 0, 1);
  p.Data().dStart = 1, p.Data().dIncr = 10, p.Data().dMinInc = 1;
  // One counter per decade: a minor at 20 has a log10 of about 1.3 and counts under index 1.
  // Values from 1 up to but not including 1000 give indices 0 to 2.
  int per[3] = {0, 0, 0};
  for (const Seen &s : Walk(p))
    if (s.kinds == kTickMinor) ++per[static_cast<int>(std::floor(std::log10(s.value)))];
  EXPECT_EQ(per[0], 8);
  EXPECT_EQ(per[1], 8);
  EXPECT_EQ(per[2], 8);
}

TEST(ScaleWalk, MarkersAreTheTicksAndAWalkEndsWithinTheCap) {
  Restore r;
  ScalePanel p;
  Style(p, 3);
  p.Flags() |= kScaleFlagMarkers;
  // Added out of order on purpose; the walk below must still visit them ascending. The increment
  // of 2 no longer produces ticks once the marker flag is set.
  for (double v : {7.0, 2.5, 5.0}) ASSERT_EQ(ScaleAddMarker(p.fp, p.scale, &v), kScaleRangeChanged);
  EXPECT_EQ(Show(Walk(p)), Show({{0, 10, M}, {1, 0, M}, {2, 2.5, M}, {3, 5, M}, {4, 7, M}}));
  AZDisposeHandle(p.Data().List);
  // An increment far too small for the range: indices 0 to 999, then the
  // high end once more.
  Style(p, 3);
  // Without a cap, ten units at this increment would mean about 1e10 visits.
  p.Data().dIncr = 1e-9;
  const std::vector<Seen> capped = Walk(p);
  ASSERT_EQ(capped.size(), 1001u);
  EXPECT_EQ(capped.back().value, 10);
  // Hitting the cap raises one fault, yet the walk still returns normally with its last visit at
  // the high end.
  EXPECT_EQ(Faults(), 1);
}

TEST(ScaleStyles, ReadBackAndRefused) {
  Restore r;
  ScalePanel p;
  for (int32 style = 1; style <= 9; ++style) {
    Style(p, style);
    // 0 is not a valid style, so a result that was never written can't pass for one.
    int32 back = 0;
    ASSERT_EQ(ScaleStyle(p.fp, p.scale, &back, nullptr, nullptr), mgNoErr);
    EXPECT_EQ(back, style);
  }
  // The values just outside the valid 1 to 9. A refusal still returns mgNoErr and shows only in
  // ok, which starts as true so that the call has to clear it.
  for (int32 bad : {0, 10}) {
    const int32 before = p.Flags();
    Bool32 ok = 1;
    EXPECT_EQ(ScaleStyle(p.fp, p.scale, nullptr, &bad, &ok), mgNoErr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(p.Flags(), before);
  }
}

TEST(ScaleRange, ARepairedSpanBelowOneKeepsAPositiveIncrement) {
  Restore r;
  ScalePanel p;
  CtrlHooks().scaleMaxTicks = [](OHeap, int32, Bool32) { return 5; };
  p.Linear(0, 0.5, 0, 200);
  p.Rec().format = -15;  // fifteen digits: an increment as fine as the count asks
  // Over a span of 0.5 this asks for 5e8 ticks, far above even the 100000 that the second stub
  // allows.
  p.Data().dIncr = 1e-9;
  p.Data().dStart = 0;
  // The range is set again with force: the ticks are chosen by the stub
  // count, then a tiny increment is repaired.
  CtrlHooks().scaleMaxTicks = [](OHeap, int32, Bool32) { return 100000; };
  // The limits are the ones already set, which is why the call forces the change.
  ASSERT_EQ(ScaleSetRange(p.fp, p.scale, 0, 0.5, 1, 1, nullptr), mgNoErr);
  EXPECT_EQ(Faults(), 1);
  // The repaired increment is the whole span, so it stays above zero although the span is less
  // than one.
  EXPECT_DOUBLE_EQ(p.Data().dIncr, 0.5);
}

TEST(ScaleMarkers, StaySortedThroughAddDeleteCopyAndResort) {
  Restore r;
  ScalePanel p;
  Style(p, 3);
  p.Flags() |= kScaleFlagMarkers | kScaleFlagEndMarkers;
  for (double v : {0.0, 10.0, 6.0, 3.0}) ASSERT_EQ(ScaleAddMarker(p.fp, p.scale, &v), kScaleRangeChanged);
  // Indices 0 and 1 name the ends, so marker k of the sorted list is reached as index k + 2.
  auto values = [&] {
    std::vector<double> v;
    for (int32 k = 0; k < ScaleMarkerCount(p.Data()); ++k) v.push_back(*ScaleMarkerValuePtr(p.fp, p.scale, k + 2));
    return v;
  };
  EXPECT_EQ(values(), (std::vector<double>{0, 3, 6, 10}));
  // With the end-marker flag, index 0 resolves to the last marker and index 1 to the first.
  EXPECT_EQ(*ScaleMarkerValuePtr(p.fp, p.scale, 0), 10);  // the ends are markers
  EXPECT_EQ(*ScaleMarkerValuePtr(p.fp, p.scale, 1), 0);
  // Moving marker 3 (value 3) past 6 re-sorts it.
  *ScaleMarkerValuePtr(p.fp, p.scale, 3) = 8;
  // Writing through the pointer leaves the list as 0, 8, 6, 10. The resort moves the 8 to the
  // third place and returns its new index, 4, because the old index now names the 6.
  EXPECT_EQ(ScaleResortMarker(&p.Data(), 3), 4);
  EXPECT_EQ(values(), (std::vector<double>{0, 6, 8, 10}));
  // Index 0 is the high end, here the marker at 10. The copy lands beside its original, so
  // duplicates are allowed, and the reply is the index of the first of the two.
  EXPECT_EQ(ScaleInsertMarkerCopy(p.fp, p.scale, 0), 5);
  EXPECT_EQ(values(), (std::vector<double>{0, 6, 8, 10, 10}));
  EXPECT_EQ(ScaleDeleteMarker(p.fp, p.scale, 5), kScaleRangeChanged);
  EXPECT_EQ(ScaleDeleteMarker(p.fp, p.scale, 3), kScaleRangeChanged);
  EXPECT_EQ(values(), (std::vector<double>{0, 8, 10}));
  // Without end markers, asking for an end is a fault.
  p.Flags() &= ~kScaleFlagEndMarkers;
  EXPECT_EQ(ScaleMarkerValuePtr(p.fp, p.scale, 0), nullptr);
  EXPECT_EQ(Faults(), 1);
  // Adding markers made this handle and the test frees it. The field is cleared as well, since the
  // panel still exists and would otherwise hold a dangling handle.
  AZDisposeHandle(p.Data().List);
  p.Data().List = nullptr;
}

TEST(ScaleColours, TheEndBoxesFollowPixelsAndValues) {
  Restore r;
  ScalePanel p;
  const struct {
    double dMin, dMax;
    int16 rMin, rMax;
    DColor box8012;
  } cases[] = {
      {0, 10, 200, 0, 0xFF0000},  // vertical, values up: the top box is the high end
      {0, 10, 0, 200, 0x0000FF},
      {10, 0, 0, 200, 0xFF0000},
      {10, 0, 200, 0, 0x0000FF},
  };
  // The low box gets the colour of whichever end lies at pixel 0, and the larger number counts as
  // the high end even when it is dMin. In the third row dMin is 10 at pixel 0, so the box is the
  // high colour.
  for (const auto &c : cases) {
    p.Linear(c.dMin, c.dMax, c.rMin, c.rMax);
    p.Data().loColor = 0x0000FF, p.Data().hiColor = 0xFF0000;
    EXPECT_EQ(*ScaleEndColor(p.fp, p.scale, kPartLoColorBox), c.box8012) << c.dMin << " " << c.rMin;
    EXPECT_NE(*ScaleEndColor(p.fp, p.scale, kPartHiColorBox), c.box8012);
  }
  // The strip between the boxes belongs to neither end, so there is no single colour to point to.
  EXPECT_EQ(ScaleEndColor(p.fp, p.scale, kPartColorStrip), nullptr);
}

// A knob's scale: centre (100, 100), radius 50, 0..10 from 225 degrees
// over 270 degrees clockwise.
void Knob(ScalePanel &p) {
  p.Linear(0, 10, 0, 0);
  p.Flags() = kScaleFlagRotational | 0x1A000000;
  ScaleData &d = p.Data();
  // Angles grow counterclockwise while values run clockwise: value v lies at 225 - 27v degrees, so
  // 0 is at 225, 5 at 90 and 10 at -45.
  d.center = Point{100, 100}, d.radius = 50, d.rRef = 225 * kDeg, d.rRng = 270 * kDeg, d.dIncr = 2;
}
Point At(double degrees) {
  // The vertical coordinate comes first and grows downwards, hence the minus on the sine. The
  // distance of 5000 pixels keeps rounding to whole pixels within about a hundredth of a degree;
  // at the knob's own radius of 50 it could cost most of a degree.
  return Point{static_cast<int16>(100 - std::lround(5000 * std::sin(degrees * kDeg))),
               static_cast<int16>(100 + std::lround(5000 * std::cos(degrees * kDeg)))};
}
int32 Drag(ScalePanel &p, int32 index, double from, double to, double snap = 0) {
  // One record serves the whole drag: phase 1 presses, 3 moves and 2 releases. It must be the same
  // object throughout, and the reply handed back is the one from the move.
  ScaleTrackRec t{1, At(from), 0, index, snap, 0, 0};
  ScaleTrack(p.fp, p.scale, &t);
  t.phase = 3, t.where = At(to);
  const int32 reply = ScaleTrack(p.fp, p.scale, &t);
  t.phase = 2;
  ScaleTrack(p.fp, p.scale, &t);
  return reply;
}

TEST(ScaleTrack, TurningAndStretchingAKnob) {
  Restore r;
  ScalePanel p;
  const struct {
    const char *what;
    int32 index;
    double from, to, rRef, rRng;
  } cases[] = {
      {"the end at rRef, +10", 1, 200, 210, 235, 290},
      {"the other end, +10", 0, 300, 310, 215, 250},
      {"an interior tick turns", 3, 100, 120, 245, 270},
      {"across zero is +20", 3, 350, 10, 245, 270},
  };
  // Dragging an end moves the other end the opposite way, so the middle stays at 90 degrees: +10
  // on the low end gives 235 and 290, and 235 - 290 / 2 is still 90. An interior tick changes rRef
  // alone. The move from 350 to 10 counts as +20, not -340.
  for (const auto &c : cases) {
    Knob(p);
    EXPECT_EQ(Drag(p, c.index, c.from, c.to), 0x81) << c.what;
    EXPECT_NEAR(p.Data().rRef / kDeg, c.rRef, 0.5) << c.what;
    EXPECT_NEAR(p.Data().rRng / kDeg, c.rRng, 0.5) << c.what;
  }
  // rRng stays within [0, 2 pi]; rRef within [0, 2 pi).
  Knob(p);
  // Taken literally, this turn of 170 degrees would give an rRef of 395 and an rRng of 610, so
  // both limits come into play.
  Drag(p, 1, 0, 170);
  EXPECT_LE(p.Data().rRng, 2 * kPi);
  EXPECT_GE(p.Data().rRef, 0);
  EXPECT_LT(p.Data().rRef, 2 * kPi);
  // A snap of 45 degrees squares rRef and rRng at the start.
  Knob(p);
  p.Data().rRef = 220 * kDeg, p.Data().rRng = 260 * kDeg;
  // Only the press is sent, so the snapping must happen there: the nearest multiples of 45 to 220
  // and 260 are 225 and 270.
  ScaleTrackRec t{1, At(100), 0, 3, kPi / 4, 0, 0};
  EXPECT_EQ(ScaleTrack(p.fp, p.scale, &t), 0x81);
  EXPECT_NEAR(p.Data().rRef / kDeg, 225, 1e-9);
  EXPECT_NEAR(p.Data().rRng / kDeg, 270, 1e-9);
}

TEST(ScaleTrack, AGrabbedKnobKeepsItsOffset) {
  Restore r;
  ScalePanel p(kClassKnob);
  Knob(p);
  // The knob owns its scale and a needle pointing at 90 degrees (value 5).
  OHeap h = p.fp;
  const int32 needle = NewOHeapObj(h, 40, kClassCosmetic);
  kx::PartHdr(h, needle)->partID = kPartThumb;
  // The box is centred on (60, 100), straight above the knob's centre at (100, 100), which is what
  // makes the needle point at 90 degrees.
  kx::PartHdr(h, needle)->bounds = Rect{55, 95, 65, 105};
  int32 list = NewOHeapObj(h, 8, kClassList);
  kx::OHeapWord(h, list) = 0;
  ObjListInsert(h, &list, p.scale, 0);
  ObjListInsert(h, &list, needle, 1);
  // Stored only after the inserts, because ObjListInsert takes the address of list and may change
  // it.
  kx::OHeapWord(h, p.owner + 24) = list;
  double value = -1;
  Bool32 changed = 0;
  // Grabbed 30 degrees to the right of the needle, then moved to 40
  // degrees: the needle goes to 70 degrees.
  ASSERT_EQ(KnobTrackValue(h, p.owner, KnobDrag{1, At(60), kPartThumb}, &value, &changed), mgNoErr);
  EXPECT_FALSE(changed) << "the grab itself does not move the needle";
  ASSERT_EQ(KnobTrackValue(h, p.owner, KnobDrag{3, At(40), kPartThumb}, &value, &changed), mgNoErr);
  EXPECT_TRUE(changed);
  // The grab at 60 was 30 degrees short of the needle at 90, so the pointer at 40 means 70
  // degrees, a value of about 5.74. Each call passes a fresh KnobDrag, so the offset is remembered
  // on the other side and the press has to come first.
  EXPECT_NEAR(value, (225.0 - 70) / 270 * 10, 0.01);
  // Another part or event changes nothing.
  changed = 1;
  // changed was set to 1 beforehand, so the call must actively clear it for an event it ignores.
  KnobTrackValue(h, p.owner, KnobDrag{2, At(10), kPartThumb}, &value, &changed);
  EXPECT_FALSE(changed);
  KnobTrackValue(h, p.owner, KnobDrag{3, At(10), kPartLabel}, &value, &changed);
  EXPECT_FALSE(changed);
}

TEST(ScaleTrack, DraggingAValueSetsTheIncrementOrMovesAMarker) {
  Restore r;
  ScalePanel p;
  Style(p, 1);  // 0..10 by 2 on pixels 200..0
  auto drag = [&](int32 index, int16 toPixel, int32 modifiers, int32 *reply, int32 *endReply) {
    // The third field is 1 here, to drag a value, where the knob's Drag passes 0 to turn or
    // stretch the scale.
    ScaleTrackRec t{1, Point{100, 0}, 1, index, 0, modifiers, 0};
    ScaleTrack(p.fp, p.scale, &t);
    t.phase = 3, t.where = Point{toPixel, 0};
    *reply = ScaleTrack(p.fp, p.scale, &t);
    // Read before the release, which resets the index to -1. After a marker has been sorted past a
    // neighbour this is its new index.
    const int32 index2 = t.index;
    t.phase = 2;
    *endReply = ScaleTrack(p.fp, p.scale, &t);
    EXPECT_EQ(t.index, -1);
    return index2;
  };
  int32 reply = 0, end = 0;
  // Any interior tick dragged to 3 makes the increment 3.
  drag(4, 140, 0, &reply, &end);
  EXPECT_EQ(reply, 0x20281);
  EXPECT_EQ(end, 0x20280);
  // Pixel 140 is (200 - 140) / 20 = 3. The dragged tick was the third one up, at 6, yet the
  // increment becomes the value under the pointer, not a third of it.
  EXPECT_EQ(p.Data().dIncr, 3);
  // A marker dragged past its neighbour is sorted into place; with bit 0
  // of the modifiers a copy is dragged and the original stays.
  CtrlHooks().scaleMarkerValuePtr = ScaleMarkerValuePtr;
  // The drag reaches the marker functions through the hook table, so the real ones are installed
  // here; Restore removes them.
  CtrlHooks().scaleResortMarker = ScaleResortMarker;
  Style(p, 3);
  p.Flags() |= kScaleFlagMarkers;
  for (double v : {2.5, 5.0, 7.0}) ScaleAddMarker(p.fp, p.scale, &v);
  // Index 3 is the marker at 5. Pixel 40 is value 8, beyond the 7, so it ends up as index 4.
  EXPECT_EQ(drag(3, 40, 0, &reply, &end), 4);
  auto values = [&] {
    std::vector<double> v;
    for (int32 k = 0; k < ScaleMarkerCount(p.Data()); ++k) v.push_back(*ScaleMarkerValuePtr(p.fp, p.scale, k + 2));
    return v;
  };
  EXPECT_EQ(values(), (std::vector<double>{2.5, 7, 8}));
  drag(2, 180, 1, &reply, &end);
  // Pixel 180 is value 1: the copy of 2.5 sorts to the front and the original keeps its value.
  EXPECT_EQ(values(), (std::vector<double>{1, 2.5, 7, 8}));
  AZDisposeHandle(p.Data().List);
  p.Data().List = nullptr;
}

TEST(ScaleOwner, TheMappingOfAControlsScale) {
  Restore r;
  ScalePanel p;
  OHeap h = p.fp;
  int32 list = NewOHeapObj(h, 8, kClassList);
  kx::OHeapWord(h, list) = 0;
  ObjListInsert(h, &list, p.scale, 0);
  kx::OHeapWord(h, p.owner + 24) = list;
  const struct {
    double dMin, dMax;
    int16 rMin, rMax;
    int32 flags, together;
  } cases[] = {
      {0, 10, 0, 200, 0, 1}, {0, 10, 200, 0, 0, 0}, {10, 0, 200, 0, 0, 1},
      {0, 10, 0, 200, kScaleFlagHorizontal, 0}, {0, 10, 200, 0, kScaleFlagHorizontal, 1},
  };
  // On a vertical scale the reply is 1 when values and pixels grow together; reversing both ranges
  // gives 1 again. The horizontal flag inverts the answer for the same numbers.
  for (const auto &c : cases) {
    p.Linear(c.dMin, c.dMax, c.rMin, c.rMax);
    p.Flags() = c.flags;
    double mn = -1, mx = -1;
    int16 a = -1, b = -1;
    EXPECT_EQ(CtrlGetScaleMapping(h, p.owner, &mn, &mx, &a, &b), c.together) << c.dMin << " " << c.rMin << " " << c.flags;
    EXPECT_EQ(mn, c.dMin);
    EXPECT_EQ(mx, c.dMax);
    EXPECT_EQ(a, c.rMin);
    EXPECT_EQ(b, c.rMax);
  }
  kx::OHeapWord(h, p.owner + 24) = 0;
  // With no list the reply is 0, and the four results may be passed as null.
  EXPECT_EQ(CtrlGetScaleMapping(h, p.owner, nullptr, nullptr, nullptr, nullptr), 0) << "no scale";
}

// ---- Pop-up choices ----

TEST(ScalePopup, ChoicesChangeTheScaleAndAnswerTheirReplies) {
  Restore r;
  ScalePanel p;
  Style(p, 3);
  int32 style = 0;
  // Markers on: style 1 and the reply of a new layout.
  EXPECT_EQ(ScalePopupChoice(p.fp, p.scale, kScaleMenuMarkers, 2, -1, 0), 0x10280);
  EXPECT_TRUE(p.Flags() & kScaleFlagMarkers);
  ScaleStyle(p.fp, p.scale, &style, nullptr, nullptr);
  // Turning markers on also moved the scale from style 3 to style 1.
  EXPECT_EQ(style, 1);
  EXPECT_EQ(ScalePopupChoice(p.fp, p.scale, kScaleMenuMarkers, 2, -1, 0), 0) << "already on";
  // The rows build on each other: each starts from the scale and markers the previous one left, so
  // their order matters. Index 3 in the delete row is the second marker of {1, 4}. A choice that
  // is already in effect replies 0.
  const struct {
    const char *what;
    int32 menu, item, index;
    double value;
    int32 reply;
    std::vector<double> markers;
  } cases[] = {
      {"add at 4", 0, kScaleItemAddMarker, -1, 4, kScaleRangeChanged, {4}},
      {"add at 1", 0, kScaleItemAddMarker, -1, 1, kScaleRangeChanged, {1, 4}},
      {"an end is never deleted", 0, kScaleItemDeleteMarker, 1, 0, 0, {1, 4}},
      {"delete the marker at 4", 0, kScaleItemDeleteMarker, 3, 0, kScaleRangeChanged, {1}},
      {"style 8", kScaleMenuStyle, 8, -1, 0, kScaleTicksChanged, {1}},
      {"style 8 again", kScaleMenuStyle, 8, -1, 0, 0, {1}},
      {"logarithmic", kScaleMenuMapping, 2, -1, 0, kScaleRangeChanged, {1}},
      {"colours in steps", 0, kScaleItemInterpolate, -1, 0, 0x10200, {1}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ScalePopupChoice(p.fp, p.scale, c.menu, c.item, c.index, c.value), c.reply) << c.what;
    std::vector<double> v;
    for (int32 k = 0; k < ScaleMarkerCount(p.Data()); ++k) v.push_back(*ScaleMarkerValuePtr(p.fp, p.scale, k + 2));
    EXPECT_EQ(v, c.markers) << c.what;
  }
  ScaleStyle(p.fp, p.scale, &style, nullptr, nullptr);
  EXPECT_EQ(style, 8);
  EXPECT_EQ(p.Data().funIdx, 1);
  EXPECT_TRUE(p.Flags() & kScaleFlagColorSteps);
  // Turning the ticks inwards is for rotational scales only.
  EXPECT_EQ(ScalePopupChoice(p.fp, p.scale, 0, kScaleItemInward, -1, 0), 0);
  // A refused choice replies 0 like one that changes nothing; the raised fault tells the two
  // apart.
  EXPECT_EQ(Faults(), 1);
  p.Flags() |= kScaleFlagRotational;
  EXPECT_EQ(ScalePopupChoice(p.fp, p.scale, 0, kScaleItemInward, -1, 0), kScaleTicksChanged);
  // On a rotational scale the inward setting is kept in the horizontal flag.
  EXPECT_TRUE(p.Flags() & kScaleFlagHorizontal);
  AZDisposeHandle(p.Data().List);
  p.Data().List = nullptr;
}

// ---- Label edits ----

int32 Commit(ScalePanel &p, int32 index, const std::string &text) {
  // The text goes over as bytes with a length, so no terminator is counted.
  return ScaleCommitLabel(p.fp, p.scale, index, reinterpret_cast<const uInt8 *>(text.data()),
                          static_cast<int32>(text.size()));
}

TEST(ScaleLabels, EditingANumberSetsAnEndOrTheIncrement) {
  Restore r;
  ScalePanel p;
  Style(p, 1);
  p.Rec().format = -2;  // two decimals
  // Index 2 is the first interior tick, one increment above the start at 0, so its new number is
  // the increment itself.
  EXPECT_EQ(Commit(p, 2, "2.5"), kScaleTicksChanged);
  EXPECT_EQ(p.Data().dIncr, 2.5);
  // The high end edited to the low end: the two ends swap.
  EXPECT_EQ(Commit(p, 0, "0"), kScaleRangeChanged);
  // Without the swap both ends would be 0 and the range empty.
  EXPECT_EQ(p.Data().dMin, 10);
  EXPECT_EQ(p.Data().dMax, 0);
  // Not a number: nothing changes.
  const ScaleData before = p.Data();
  EXPECT_EQ(Commit(p, 1, "ten"), 0);
  // Comparing the whole structure catches a change to any field, not just the edited end.
  EXPECT_EQ(std::memcmp(&before, &p.Data(), sizeof before), 0);
}

TEST(ScaleLabels, EditingAnItemStringReplacesTheOwnersItem) {
  Restore r;
  ScalePanel p;
  Style(p, 1);
  // The slide's digital display (8001) holds the strings in its part 12.
  OHeap h = p.fp;
  // Creates an object, links it to its owner and appends it to the owner's list, making that list
  // for the first part. The list reference is written back after the insert.
  auto part = [&](int32 owner, int32 cls, int32 size, int32 id) {
    const int32 obj = NewOHeapObj(h, size, cls);
    kx::PartHdr(h, obj)->owner = owner;
    kx::PartHdr(h, obj)->partID = static_cast<int16>(id);
    int32 list = kx::OHeapWord(h, owner + 24);
    if (!list) list = NewOHeapObj(h, 8, kClassList), kx::OHeapWord(h, list) = 0;
    ObjListInsert(h, &list, obj, ObjListCount(h, list));
    kx::OHeapWord(h, owner + 24) = list;
    return obj;
  };
  const int32 display = part(p.owner, kClassGrouperObject, 28, kPartDigitalOf);
  const int32 names = part(display, kClassMultiLabel, 48, kPartRingNames);
  // A count of 3 in four bytes, low byte first, then each string behind its own length byte.
  const uInt8 strings[] = {3, 0, 0, 0, 3, 'l', 'o', 'w', 3, 'm', 'i', 'd', 4, 'h', 'i', 'g', 'h'};
  UHandle items = AZNewHandle(sizeof strings);
  std::memcpy(*items, strings, sizeof strings);
  // The handle is stored in a 32-bit heap word, so this needs pointers of that size.
  kx::OHeapWord(h, names + kMLabelBuf) = reinterpret_cast<int32>(items);
  kx::PartHdr(h, p.owner)->flags |= kScaleFlagItemLabels;
  p.Flags() |= kScaleFlagItemLabels;
  ASSERT_EQ(ScaleGetOwnerLabels(h, p.scale), items);
  p.Rec().nMajDivs = 3;
  // Index 0 is the high end and so the last item; index 1, the low end, is the first. Index 4
  // falls past the three items, and that edit replies 0.
  EXPECT_EQ(Commit(p, 0, "top"), kScaleTicksChanged);
  EXPECT_EQ(Commit(p, 1, "bottom"), kScaleTicksChanged);
  EXPECT_EQ(Commit(p, 4, "beyond"), 0);
  // Dereferences the handle afresh on each call, since replacing a string with a longer one can
  // move the block.
  auto at = [&](int32 k) {
    PStr s = CPStrIndex(reinterpret_cast<CPStrHandle>(items), k);
    return std::string(reinterpret_cast<const char *>(s + 1), s[0]);
  };
  EXPECT_EQ(at(0), "bottom");
  EXPECT_EQ(at(1), "mid");
  EXPECT_EQ(at(2), "top");
  // The slide's scale fitted to its three items: 0..2, forced.
  kx::OHeapWord(h, p.owner + 24) = 0;
  // The owner's list held only the display, so a new one is built with the scale in front of it.
  int32 list = NewOHeapObj(h, 8, kClassList);
  kx::OHeapWord(h, list) = 0;
  ObjListInsert(h, &list, p.scale, 0);
  ObjListInsert(h, &list, display, 1);
  kx::OHeapWord(h, p.owner + 24) = list;
  // Three items count as 0, 1 and 2, hence the upper end of 2.
  EXPECT_EQ(SlideFitScaleToItems(h, p.owner), kScaleTicksChanged);
  EXPECT_EQ(p.Data().dMin, 0);
  EXPECT_EQ(p.Data().dMax, 2);
  AZDisposeHandle(items);
}

}  // namespace

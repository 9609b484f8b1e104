// Scroll-bar geometry and tracking (64-bit arithmetic for large totals, no
// drag over an empty range), and the stack space of the calling thread.
#include <gtest/gtest.h>

#include <thread>

#include "failurelog.h"
#include "mgmemory.h"
#include "sbar.h"
#include "wevent.h"

namespace {

struct Parts {
  Rect up, down, track, thumb;
};
Parts Of(Rect bar, int32 v, int32 s, int32 n, bool vertical = true) {
  Rect p[4];
  SBarParts(&bar, v, s, n, vertical, p);
  return Parts{p[0], p[1], p[2], p[3]};
}
bool Same(const Rect &a, const Rect &b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

TEST(ScrollBars, Geometry) {
  // 100 long, 16 thick: arrows of 16, a track of 68, a thumb at least 16.
  struct Case {
    Rect bar;
    int32 v, s, n;
    bool vertical;
    Rect up, thumb;
  } cases[] = {
      {{0, 0, 100, 16}, 0, 10, 100, true, {0, 0, 16, 16}, {16, 0, 32, 16}},
      {{0, 0, 100, 16}, 90, 10, 100, true, {0, 0, 16, 16}, {68, 0, 84, 16}},
      {{0, 0, 100, 16}, 500, 10, 100, true, {0, 0, 16, 16}, {68, 0, 84, 16}},  // value clamped
      {{0, 0, 100, 16}, 0, 50, 100, true, {0, 0, 16, 16}, {16, 0, 50, 16}},    // thumb = 68 * 50 / 100
      {{0, 0, 40, 16}, 0, 10, 100, true, {0, 0, 10, 16}, {10, 0, 26, 16}},     // short: arrows of L/4
      {{0, 0, 16, 100}, 0, 10, 100, false, {0, 0, 16, 16}, {0, 16, 16, 32}},
      // Disabled (visible >= total): as value 0 of 1 in 2.
      {{0, 0, 100, 16}, 7, 100, 100, true, {0, 0, 16, 16}, {16, 0, 50, 16}},
      // Totals near the 32-bit limit: the last value puts the thumb at the end.
      {{0, 0, 100, 16}, 0x7FFFFFFE, 1, 0x7FFFFFFF, true, {0, 0, 16, 16}, {68, 0, 84, 16}},
      {{0, 0, 100, 16}, 0x3FFFFFFF, 1, 0x7FFFFFFF, true, {0, 0, 16, 16}, {42, 0, 58, 16}},
  };
  for (const Case &c : cases) {
    const Parts p = Of(c.bar, c.v, c.s, c.n, c.vertical);
    EXPECT_TRUE(Same(p.up, c.up)) << c.v << " " << c.n << ": up " << p.up.top << "," << p.up.bottom;
    EXPECT_TRUE(Same(p.thumb, c.thumb)) << c.v << " " << c.n << ": thumb " << p.thumb.top << "," << p.thumb.left
                                        << "," << p.thumb.bottom << "," << p.thumb.right;
  }
}

TEST(ScrollBars, TrackingArrowsPagesAndThumb) {
  const Rect bar{0, 0, 100, 16};
  auto step = [&](int16 v, int32 kind, int32 value = 0, int32 s = 10, int32 n = 100) {
    return TrackSBarEvent(&bar, Point{v, 8}, kind, value, s, n, nullptr, nullptr, 1);
  };
  // An arrow returns its code while the pointer stays inside, 1 outside.
  EXPECT_EQ(step(5, weMouseDown), 2);
  EXPECT_EQ(step(5, weMouseIdle), 2);
  EXPECT_EQ(step(50, weMouseMove), 1);
  EXPECT_EQ(step(6, weMouseMove), 2);
  EXPECT_EQ(step(6, weKey), 1);
  EXPECT_EQ(step(6, weMouseUp), 0);
  EXPECT_EQ(step(95, weMouseDown), 3);
  EXPECT_EQ(step(95, weMouseUp), 0);
  // Page areas before and after the thumb.
  EXPECT_EQ(step(60, weMouseDown), 7);
  EXPECT_EQ(step(20, weMouseMove), 1);  // now on the thumb
  EXPECT_EQ(step(20, weMouseUp), 0);
  EXPECT_EQ(step(30, weMouseDown, 50), 6);  // the thumb of value 50 starts at 44
  EXPECT_EQ(step(30, weMouseUp, 50), 0);
  // The thumb: past the end of the track gives total - visible, before its
  // start 0.
  EXPECT_EQ(step(20, weMouseDown), 1);
  EXPECT_EQ(static_cast<uInt32>(step(99, weMouseMove)), 0x80000000u + 90);
  EXPECT_EQ(static_cast<uInt32>(step(0, weMouseMove, 90)), 0x80000000u + 0);
  EXPECT_EQ(step(0, weMouseMove, 0), 1);  // unchanged
  EXPECT_EQ(step(0, weMouseUp), 0);
  // Horizontal bars flag their values with 0xC0000000.
  const Rect hbar{0, 0, 16, 100};
  EXPECT_EQ(TrackSBarEvent(&hbar, Point{8, 20}, weMouseDown, 0, 10, 100, nullptr, nullptr, 0), 1);
  EXPECT_EQ(static_cast<uInt32>(TrackSBarEvent(&hbar, Point{8, 99}, weMouseMove, 0, 10, 100, nullptr, nullptr, 0)),
            0xC0000000u + 90);
  EXPECT_EQ(TrackSBarEvent(&hbar, Point{8, 99}, weMouseUp, 90, 10, 100, nullptr, nullptr, 0), 0);
  // A disabled bar does not track.
  EXPECT_EQ(step(50, weMouseDown, 0, 100, 100), 0);
  EXPECT_EQ(step(50, weMouseDown, 0, 0, 100), 0);
}

TEST(ScrollBars, DraggingLargeTotalsDoesNotOverflow) {
  const Rect bar{0, 0, 100, 16};
  const int32 n = 0x7FFFFFFF, s = 1;
  EXPECT_EQ(TrackSBarEvent(&bar, Point{20, 8}, weMouseDown, 0, s, n, nullptr, nullptr, 1), 1);
  // The middle of the track's range (16 + 26) is half of total - visible.
  const uInt32 mid = static_cast<uInt32>(TrackSBarEvent(&bar, Point{46, 8}, weMouseMove, 0, s, n, nullptr, nullptr, 1));
  EXPECT_EQ(mid & 0xC0000000u, 0x80000000u);
  const int64 value = mid & 0x3FFFFFFF;
  EXPECT_NEAR(static_cast<double>(value), (static_cast<double>(n) - s) / 2, 1.0);
  EXPECT_EQ(TrackSBarEvent(&bar, Point{46, 8}, weMouseUp, 0, s, n, nullptr, nullptr, 1), 0);
}

// Each level keeps a 4 KB frame alive across its call: the pad's address
// escapes before the call and the pad is read after it returns, so an
// optimising compiler can neither turn the call into a jump that reuses
// the frame nor keep less of the pad.
int32 Deeper(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  asm volatile("" : : "r"(pad) : "memory");
  const int32 left = depth == 0 ? StackSpaceLeft() : Deeper(depth - 1);
  return left + (pad[0] == static_cast<char>(depth) ? 0 : 1);
}

TEST(StackSpace, IsTheRealRemainingStackOfTheCallingThread) {
  const int32 here = StackSpaceLeft();
  EXPECT_GT(here, 64 * 1024);
  EXPECT_LT(here, 0x7FFFFFFF);
  const int32 deeper = Deeper(4);
  EXPECT_LT(deeper, here - 4 * 4096);
  // Another thread has its own stack.
  int32 other = 0;
  std::thread t([&] { other = StackSpaceLeft(); });
  t.join();
  EXPECT_GT(other, 0);
}

}  // namespace

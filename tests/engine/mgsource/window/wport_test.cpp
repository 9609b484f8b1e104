// Window drawing ports, clipping and redraw, with the pixels read back.
#include "mgerrors.h"
#include "wmfixture.h"

using namespace kxplat;
using namespace winfix;

namespace {

// Exercises drawing into engine windows: which port is selected, how the clip narrows and comes
// back, and which areas get repainted. A test makes windows, pumps the main loop so the first
// paints are out of the way, then draws between WSetup and WRestore or invalidates an area and
// lets a paint come. Results are read from the window record or from the client area's pixels.
// Paint tests use a procedure that fills its area with the window's reference value, so a pixel's
// colour tells which paint reached it. File-level variables steer that procedure, and PortTest
// resets them before each test.
const auto *gEnv = testing::AddGlobalTestEnvironment(new Env);

constexpr COLORREF kRed = 0x0000FF;  // as the system writes colours
// The same red as read back from an image, with red in the high byte instead of the low one. Pure
// green is 0x00FF00 in both forms, so tests use that number for either.
constexpr std::uint32_t kRedPixel = 0xFF0000;

// Takes local coordinates and subtracts the window's origin, because FillRect on the port's DC
// wants client coordinates. A port must be selected; without one the assertion leaves this helper
// only, and the calling test runs on.
void FillLocal(const Rect &r, COLORREF colour) {
  Wind w = WPortWindow();
  ASSERT_NE(w, nullptr);
  Rect port;
  WGetRect(w, &port);
  const RECT client{r.left - port.left, r.top - port.top, r.right - port.left, r.bottom - port.top};
  const HBRUSH brush = CreateSolidBrush(colour);
  FillRect(WPortDC(), &client, brush);
  DeleteObject(brush);
}

// Paints the area it is asked to redraw in the colour of its reference
// value, within the clip it is given as data words 4 and 5 (when set).
std::vector<Rect> gPainted;
// In local coordinates; an empty rectangle means the painter sets no limit.
Rect gPaintLimit{};
bool gUpdateInsidePaint = false;
int32 Painter(WEvent *e, int32 refCon) {
  Keep(e, refCon);
  if (e->kind != weWindDraw) return 0;
  Rect area;
  // The draw event carries its area as a Rect laid over the start of the data words, so it is
  // copied out as bytes.
  std::memcpy(&area, e->data, sizeof area);
  gPainted.push_back(area);
  WClipSave saved{};
  // The old clip is saved only when a limit applies, so the restore below must test the same
  // condition; otherwise it would put back a record that was not filled in.
  if (!DEmptyRect(&gPaintLimit)) WLimitClip(&gPaintLimit, &saved);
  FillLocal(area, static_cast<COLORREF>(refCon));
  if (!DEmptyRect(&gPaintLimit)) WRestoreClip(&saved);
  if (gUpdateInsidePaint) {
    // Invalidating first gives the nested WUpdate something to paint; if it did nest, gPainted
    // would gain a second entry.
    WInvalRect(e->window, nullptr);
    WUpdate(e->window);
  }
  return 0;
}

class PortTest : public WindowManagerTest {
 protected:
  void SetUp() override {
    WindowManagerTest::SetUp();
    gPainted.clear();
    gPaintLimit = Rect{};
    gUpdateInsidePaint = false;
  }
  static Wind MakePainter(int32 style, Rect bounds, COLORREF colour) {
    // The colour travels as the reference value, so WSetRefCon can later change what the next
    // paint uses and make old and new paints distinguishable.
    return WCreate(style, P("paint"), Painter, &bounds, 0, true, static_cast<int32>(colour));
  }
  // Takes client coordinates, not local ones, so 0, 0 is the corner of the client area wherever
  // the origin lies.
  static std::uint32_t Pixel(Wind w, int x, int y) {
    Image img;
    EXPECT_TRUE(CopyClientImage(WGetSystemWindow(w), &img));
    return img.At(x, y);
  }
};

TEST_F(PortTest, NestedSetupsEndWithTheFirstPortSelectedAgain) {
  Wind a = Make(kWDocFrame, Rect{100, 100, 200, 200});
  Wind b = Make(kWDocFrame, Rect{100, 300, 200, 400});
  Pump();
  // s1 starts as a bogus non-null value, so the null check proves that WSetup wrote it.
  Wind s1 = reinterpret_cast<Wind>(1), s2 = nullptr, s3 = nullptr;
  WSetup(a, &s1);
  EXPECT_EQ(s1, nullptr);
  WSetup(b, &s2);
  EXPECT_EQ(s2, a);
  EXPECT_EQ(WPortWindow(), b);
  WSetup(kPortWind, &s3);  // -1: the current port's window again
  EXPECT_EQ(WPortWindow(), b);
  EXPECT_EQ((**b).setupCount, 2);
  // Restores run in the reverse order of the setups, each with the window its own setup saved; b's
  // count falls from 2 to 0 before a is selected again.
  WRestore(s3);
  WRestore(s2);
  EXPECT_EQ(WPortWindow(), a);
  EXPECT_EQ((**a).setupCount, 1);
  EXPECT_EQ((**b).setupCount, 0);
  WRestore(s1);
  EXPECT_EQ(WPortWindow(), nullptr);
  EXPECT_EQ((**a).setupCount, 0);
}

TEST_F(PortTest, TheLazyPortStaysOpenThroughASliceOnly) {
  Wind a = Make(kWDocFrame, Rect{100, 100, 200, 200});
  Wind b = Make(kWDocFrame, Rect{100, 300, 200, 400});
  Pump();
  // While the slice flag is set, restoring to no window leaves the port selected instead of
  // closing it.
  WSetRootLevelSlice(true);
  Wind saved = nullptr;
  WSetup(a, &saved);
  WRestore(saved);
  EXPECT_EQ(WPortWindow(), a);  // kept
  WSetup(a, &saved);
  // The kept port does not count as an outer setup: a is still selected, yet the saved window is
  // null, so the matching restore again ends at the outermost level.
  EXPECT_EQ(saved, nullptr);
  WRestore(saved);
  EXPECT_EQ(WPortWindow(), a);
  WSetup(b, &saved);  // another window closes the lazy one first
  EXPECT_EQ(saved, nullptr);
  WRestore(saved);
  EXPECT_EQ(WPortWindow(), b);
  WSetRootLevelSlice(false);
  WCloseLazyPort();
  EXPECT_EQ(WPortWindow(), nullptr);

  // The main loop's slice: what the slice drew into stays selected until
  // the slice is over.
  static Wind sliceWindow;
  static Wind seenAfterRestore;
  sliceWindow = a;
  WinNeighbourHooks().wBackground = [](int32) -> int32 {
    Wind s = nullptr;
    WSetup(sliceWindow, &s);
    WRestore(s);
    seenAfterRestore = WPortWindow();
    return 0;
  };
  WMainLoop(0, nullptr);
  EXPECT_EQ(seenAfterRestore, a);
  EXPECT_EQ(WPortWindow(), nullptr);
}

// Each case checks the narrowed clip and then that the rectangle, the flag and the region all
// return. In the second, 0 to 40 meets 20 to 80 and leaves 20 to 40; in the third, 0 to 40 and 60
// to 80 share nothing.
TEST_F(PortTest, LimitAndRestoreGiveTheClipBackExactly) {
  struct Case {
    const char *name;
    bool startSet;
    Rect start, limit;
    Rect expected;
  } cases[] = {
      {"no clip, limit inside", false, {}, {10, 10, 50, 60}, {10, 10, 50, 60}},
      {"clip, limit across", true, {0, 0, 40, 40}, {20, 20, 80, 80}, {20, 20, 40, 40}},
      {"clip, limit outside", true, {0, 0, 40, 40}, {60, 60, 80, 80}, {}},
  };
  Wind w = Make(kWDocFrame, Rect{100, 100, 200, 200});
  Pump();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Wind saved = nullptr;
    WSetup(w, &saved);
    WSetClipRect(c.startSet ? &c.start : nullptr, nullptr);
    WClipSave save{};
    WLimitClip(&c.limit, &save);
    // The flag is set even when the intersection is empty: a set but empty clip lets nothing
    // through, while an unset one means the whole port.
    EXPECT_EQ((**w).clipRectSet, 1);
    if (DEmptyRect(&c.expected)) {
      EXPECT_TRUE(DEmptyRect(&(**w).clipRect));
      EXPECT_EQ(WNeedsDraw(&c.limit), 0);
    } else {
      EXPECT_TRUE(DEqualRect(&(**w).clipRect, &c.expected));
      EXPECT_EQ(WNeedsDraw(&c.limit), 1);
    }
    WRestoreClip(&save);
    EXPECT_EQ((**w).clipRectSet, c.startSet ? 1 : 0);
    if (c.startSet) {
      EXPECT_TRUE(DEqualRect(&(**w).clipRect, &c.start));
    }
    Rect region = WRgnRect((**w).clipRgn);
    // With no clip set, the region must fall back to the whole port rectangle.
    Rect expectRegion = c.startSet ? c.start : (**w).portRect;
    EXPECT_TRUE(DEqualRect(&region, &expectRegion));
    // The window is reused, so the clip is cleared while its port is still selected; otherwise it
    // would carry over into the next case.
    WSetClipRect(nullptr, nullptr);
    WRestore(saved);
  }
}

TEST_F(PortTest, DrawingIsClippedToTheWindowsClip) {
  Wind w = Make(kWDocFrame, Rect{100, 100, 200, 200});
  Pump();
  Wind saved = nullptr;
  WSetup(w, &saved);
  const Rect clip{10, 10, 20, 20};
  WSetClipRect(&clip, nullptr);
  // The fill covers the whole client area, so only the clip can keep red away from 5, 5 and 20,
  // 20.
  FillLocal(Rect{0, 0, 100, 100}, kRed);
  WSetClipRect(nullptr, nullptr);
  WRestore(saved);
  EXPECT_EQ(Pixel(w, 15, 15), kRedPixel);
  EXPECT_NE(Pixel(w, 5, 5), kRedPixel);
  EXPECT_NE(Pixel(w, 20, 20), kRedPixel);  // the right and bottom edges are out

  // After scrolling, local coordinates move with the origin.
  WSetOrigin(w, Point{100, 50});
  WSetup(w, &saved);
  // FillLocal takes off the origin 100, 50, so this square covers client pixels 0 and 1 each way
  // and stops before 2, 2.
  FillLocal(Rect{100, 50, 102, 52}, 0x00FF00);
  WRestore(saved);
  EXPECT_EQ(Pixel(w, 0, 0), 0x00FF00u);
  EXPECT_EQ(Pixel(w, 1, 1), 0x00FF00u);
  EXPECT_NE(Pixel(w, 2, 2), 0x00FF00u);
}

TEST_F(PortTest, InvalidationGivesOnePaintPerUpdateAndItsPixels) {
  Wind w = MakePainter(kWDocFrame, Rect{100, 100, 200, 200}, kRed);
  Pump();
  ASSERT_EQ(gPainted.size(), 1u);  // the first showing
  EXPECT_EQ(Pixel(w, 50, 50), kRedPixel);
  gPainted.clear();
  const Rect a{10, 10, 20, 20}, b{30, 40, 35, 45};
  WInvalRect(w, &a);
  WInvalRect(w, &b);
  // Zero width makes this empty. If it counted, the merged area would start at 5 instead of 10.
  const Rect empty{5, 5, 5, 50};
  WInvalRect(w, &empty);
  Pump();
  ASSERT_EQ(gPainted.size(), 1u);
  const Rect both{10, 10, 35, 45};
  EXPECT_TRUE(DEqualRect(&gPainted[0], &both));

  // The paint area is in local coordinates: after scrolling it moves too.
  gPainted.clear();
  // With this origin, a's first edge at 10 lies at client 30. The paint must report 10 again, so a
  // conversion missing on either way would show.
  WSetOrigin(w, Point{-20, 0});
  WInvalRect(w, &a);
  Pump();
  ASSERT_EQ(gPainted.size(), 1u);
  EXPECT_TRUE(DEqualRect(&gPainted[0], &a));
  RECT update;
  EXPECT_FALSE(GetUpdateRect(WGetSystemWindow(w), &update, FALSE));
}

TEST_F(PortTest, APaintDrawsOnlyInsideItsAreaAndTheClip) {
  Wind w = MakePainter(kWDocFrame, Rect{100, 100, 200, 200}, 0x00FF00);
  Pump();
  // The first paint left the window green, so red afterwards marks just the second paint: the
  // overlap of area and limit, 20 to 30.
  WSetRefCon(w, static_cast<int32>(kRed));
  gPaintLimit = Rect{0, 0, 30, 30};
  const Rect area{20, 20, 40, 40};
  WInvalRect(w, &area);
  Pump();
  EXPECT_EQ(Pixel(w, 25, 25), kRedPixel);      // inside the area and the clip
  EXPECT_EQ(Pixel(w, 35, 35), 0x00FF00u);      // inside the area, outside the clip
  EXPECT_EQ(Pixel(w, 10, 10), 0x00FF00u);      // inside the clip, outside the area
}

TEST_F(PortTest, UpdateInsideAPaintDoesNothing) {
  Wind w = MakePainter(kWDocFrame, Rect{100, 100, 200, 200}, kRed);
  Pump();
  gPainted.clear();
  gUpdateInsidePaint = true;
  WInvalRect(w, nullptr);
  // WUpdate paints at once. Pumping here could deliver the area invalidated inside the paint and
  // spoil the count.
  WUpdate(w);
  EXPECT_EQ(gPainted.size(), 1u);  // the update inside it did not nest
  EXPECT_FALSE(WRedrawInProgress());
}

TEST_F(PortTest, InvalidatingEveryWindowSkipsHiddenAndPseudoWindows) {
  Wind a = Make(kWDocFrame, Rect{100, 100, 200, 200});
  Wind b = Make(kWFloating, Rect{10, 10, 50, 50});
  Wind hidden = Make(kWDocFrame, Rect{300, 300, 350, 350}, false);
  Pump();
  WInvalRect(kAllWinds, nullptr);
  RECT r;
  EXPECT_TRUE(GetUpdateRect(WGetSystemWindow(a), &r, FALSE));
  // The update rectangle is in client coordinates: 200 - 100 = 100, the full width.
  EXPECT_EQ(r.right, 100);
  EXPECT_TRUE(GetUpdateRect(WGetSystemWindow(b), &r, FALSE));
  EXPECT_FALSE(GetUpdateRect(WGetSystemWindow(hidden), &r, FALSE));
  SeenEvents().clear();
  WUpdate(kAllWinds);
  EXPECT_EQ(KindsOf(a), std::vector<int32>{weWindDraw});
  EXPECT_EQ(KindsOf(b), std::vector<int32>{weWindDraw});
  EXPECT_TRUE(KindsOf(hidden).empty());
  EXPECT_TRUE(KindsOf(gAppWind).empty());
}

TEST_F(PortTest, NeedsDrawAsksTheClipAndTheScreen) {
  // With no port selected the answer is 0 and a bad window error is raised.
  EXPECT_EQ(WNeedsDraw(nullptr), 0);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::ManagerError, mgBadWindErr), 1);
  Wind w = Make(kWDocFrame, Rect{100, 100, 200, 200});
  Pump();
  Wind saved = nullptr;
  WSetup(w, &saved);
  const Rect inside{10, 10, 20, 20}, outside{150, 150, 160, 160};
  EXPECT_EQ(WNeedsDraw(&inside), 1);
  EXPECT_EQ(WNeedsDraw(&outside), 0);
  WRestore(saved);
  WHide(w);
  WSetup(w, &saved);
  EXPECT_EQ(WNeedsDraw(&inside), 0);  // nothing of a hidden window is on the screen
  WRestore(saved);
}

TEST_F(PortTest, TheSizeBoxIsDrawnForTheWindowKind) {
  Wind sizable = Make(kWDocFrame | kWResizable, Rect{100, 100, 200, 200});
  Wind fixed = Make(kWDocFrame, Rect{100, 300, 200, 400});
  Pump();
  const Rect box{84, 84, 100, 100};
  Wind saved = nullptr;
  WSetup(sizable, &saved);
  WDrawGrowIcon(&box);
  WRestore(saved);
  WSetup(fixed, &saved);
  WDrawGrowIcon(&box);
  WRestore(saved);
  const std::uint32_t face = 0xC0C0C0, shadow = 0x808080, light = 0xFFFFFF;
  // With right = 100, the line for n = 5 crosses row 98 at x = 100 + 2 - 5 = 97, and n = 15 at 87.
  // The fixed window must show a plain fill there, with no lines.
  struct Expect {
    Wind w;
    int x, y;
    std::uint32_t pixel;
  } expects[] = {
      {sizable, 84, 84, 0x000000},  // the frame
      {sizable, 86, 86, face},
      // Two rows above the bottom edge, the lines from (right - n, bottom)
      // to (right, bottom - n) lie at x = right + 2 - n.
      {sizable, 97, 98, shadow},  // n = 5
      {sizable, 96, 98, shadow},  // 6
      {sizable, 95, 98, light},   // 7
      {sizable, 94, 98, face},
      {sizable, 93, 98, shadow},  // 9
      {sizable, 91, 98, light},   // 11
      {sizable, 89, 98, shadow},  // 13
      {sizable, 87, 98, light},   // 15, with scroll bars of 16
      {fixed, 84, 84, 0x000000},
      {fixed, 90, 90, 0xB3B3B3},
      {fixed, 96, 98, 0xB3B3B3},
  };
  for (const Expect &e : expects) EXPECT_EQ(Pixel(e.w, e.x, e.y), e.pixel) << e.x << "," << e.y;
}

}  // namespace

// A branched wire drawn into a shown window: its segments read back as
// their rectangles, junction dots only at branch joints, kept as a PNG
// (KX_KEEP_IMAGES names a folder to keep it in); and the wire invalidated
// in its heap's window.
#include <cstdlib>
#include <cstring>
#include <string>

#include "draw/drawfixture.h"
#include "kxcfgkeys.h"
#include "kxclasses.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxsettings.h"
#include "kxwiretable.h"
#include "mgdraw.h"
#include "mgobjheap.h"
#include "png.h"
#include "testenv.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

Point P(int v, int h) { return Point{int16(v), int16(h)}; }

class WireDraw : public drawfix::DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    heap = NewOHeap(4000, kOHeapKindBDHP, 132, 126);
    signal = NewOHeapObj(heap, kSignalSize, kClassSignal);
    std::memset(*heap + signal, 0, kSignalSize);
    t = NewOHeapObj(heap, kWTInitialSize, kClassWireTable);
    WireTableInit(heap, t);
    kx::OHeapWord(heap, signal + kSignalWireTable) = t;
    *reinterpret_cast<int16 *>(*heap + signal + kSignalKind) = 0x0300;  // width 3
    WTHeader(heap, t)->owner = signal;
    dots = Settings().key[kCfgWireTableFast];
    Settings().key[kCfgWireTableFast] = 1;
  }
  void TearDown() override {
    Settings().key[kCfgWireTableFast] = dots;
    DisposeOHeap(heap);
    DrawTest::TearDown();
  }
  void Path(Point a, Point b, bool verticalFirst) {
    WTAddPath(heap, &t, a, WirePathPack(P(b.v - a.v, b.h - a.h), verticalFirst));
    kx::OHeapWord(heap, signal + kSignalWireTable) = t;
  }
  static bool Black(const kxplat::Image &img, int h, int v) { return (img.At(h, v) & 0xFFFFFF) == 0; }

  OHeap heap = nullptr;
  int32 signal = 0, t = 0, dots = 0;
};

TEST_F(WireDraw, ABranchedWireShowsItsSegmentsAndDotsAtBranchesOnly) {
  // A source at (20,20) running right to (20,150) with branches down at
  // h 60 and h 110 to row 100, and a corner at (100,110)'s end (100,170).
  Path(P(20, 20), P(20, 150), false);
  Path(P(20, 60), P(100, 60), true);
  Path(P(20, 110), P(100, 170), true);
  WTFindOrAddJoint(heap, &t, P(20, 20), kJInTerm);
  WTFindOrAddJoint(heap, &t, P(20, 150), kJInTerm);
  WTFindOrAddJoint(heap, &t, P(100, 60), kJInTerm);
  WTFindOrAddJoint(heap, &t, P(100, 170), kJInTerm);
  DSelectNormPen(kDColorBlack, kDColorBlack);
  WTDraw(heap, t, 3, 0, 0);
  const kxplat::Image img = Pixels();
  {
    kxtest::TempFolder folder("wiredrawpng");
    const char *keep = std::getenv("KX_KEEP_IMAGES");
    const std::string file = (keep && *keep ? std::string(keep) : folder.Path()) + "/branched-wire.png";
    EXPECT_TRUE(kxplat::WritePngFile(img, file)) << file;
  }
  // Every segment's rectangle is painted, and the pixels just beside it
  // are not (away from joints).
  const int32 n = WTCount(heap, t);
  int32 segments = 0;
  for (int32 i = 1; i < n; ++i)
    for (int k : {kDirRight, kDirDown}) {
      const int32 nb = WTJoint(heap, t, i)->uldr[k];
      if (!nb) continue;
      ++segments;
      Rect r;
      WTSegmentRect(WTJoint(heap, t, 0), i, nb, 3, &r);
      for (int v = r.top; v < r.bottom; ++v)
        for (int h = r.left; h < r.right; ++h) ASSERT_TRUE(Black(img, h, v)) << h << "," << v;
      const int midV = (r.top + r.bottom) / 2, midH = (r.left + r.right) / 2;
      if (k == kDirRight) {
        EXPECT_FALSE(Black(img, midH, r.top - 3)) << "above " << i;
        EXPECT_FALSE(Black(img, midH, r.bottom + 2)) << "below " << i;
      } else {
        EXPECT_FALSE(Black(img, r.left - 3, midV)) << "left of " << i;
        EXPECT_FALSE(Black(img, r.right + 2, midV)) << "right of " << i;
      }
    }
  EXPECT_EQ(segments, 6);
  // A dot at each branch joint (three segments), none at corners or ends:
  // the dot covers the pixels two off the joint diagonally, which no line
  // of width 3 reaches.
  struct Case {
    Point p;
    bool dot;
  } const cases[] = {{P(20, 60), true}, {P(20, 110), true},  {P(20, 20), false},
                     {P(20, 150), false}, {P(100, 110), false}, {P(100, 60), false}};
  for (const Case &c : cases)
    for (auto [dv, dh] : {std::pair{-2, -2}, {-2, 2}, {2, -2}, {2, 2}})
      EXPECT_EQ(Black(img, c.p.h + dh, c.p.v + dv), c.dot) << c.p.v << "," << c.p.h << " " << dv << "," << dh;
  // A wire without a type shows no dots.
  *reinterpret_cast<int16 *>(*heap + signal + kSignalKind) = 0x03FF;
  DSelectNormPen(kDColorWhite, kDColorWhite);
  const Rect all{0, 0, 150, 200};
  DPaintRect(&all);
  DSelectNormPen(kDColorBlack, kDColorBlack);
  WTDraw(heap, t, 3, 0, 0);
  EXPECT_FALSE(Black(Pixels(), 62, 18));
}

// A wire from a source outside a structure's rectangle to a terminal
// inside: the exit dot sits where the flow crosses the border, clipped to
// the rectangle; the highlighting dots run along the flow.
TEST_F(WireDraw, TheExitDotAndTheHighlightingDots) {
  Path(P(50, 180), P(50, 40), false);
  const int32 source = WTFindOrAddJoint(heap, &t, P(50, 180), kJInTerm);
  WTFindOrAddJoint(heap, &t, P(50, 40), kJInTerm);
  WTResetFlow(heap, t, source);
  const Rect structure{0, 0, 100, 100};
  WTDrawExitDot(heap, t, P(50, 40), &structure, nullptr);
  const kxplat::Image img = Pixels();
  auto white = [&](int h, int v) { return (img.At(h, v) & 0xFFFFFF) == 0xFFFFFF; };
  EXPECT_FALSE(white(98, 50)) << "the dot inside the border";
  EXPECT_FALSE(white(98, 48));
  EXPECT_TRUE(white(101, 50)) << "clipped to the rectangle";
  EXPECT_TRUE(white(90, 50)) << "only round the crossing";
  // Dots 30 pixels down the flow from the source: one dot, on the wire.
  DSelectNormPen(kDColorBlack, kDColorBlack);
  EXPECT_TRUE(WTWalkDots(heap, t, source, 30, 2, 4));
  const kxplat::Image dots = Pixels();
  EXPECT_TRUE(Black(dots, 150, 50));
  EXPECT_TRUE(Black(dots, 150, 47)) << "a dot of size 4 is 8 wide";
  EXPECT_FALSE(Black(dots, 120, 50));
}

TEST_F(WireDraw, InvalidationReachesTheHeapsWindow) {
  Path(P(20, 20), P(60, 90), false);
  kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootWindowWord) = static_cast<int32>(reinterpret_cast<uintptr_t>(window));
  kxplat::ValidateRect(WGetSystemWindow(window), nullptr);
  WTInvalSegments(heap, t, 3, kWTInvalAll, heap, kWTNoOffset);
  kxplat::RECT u{};
  ASSERT_TRUE(kxplat::GetUpdateRect(WGetSystemWindow(window), &u, kxplat::FALSE));
  EXPECT_EQ(u.top, 19);
  EXPECT_EQ(u.left, 19);
  EXPECT_EQ(u.bottom, 62);
  EXPECT_EQ(u.right, 92);
  for (int32 i = 1; i < WTCount(heap, t); ++i) EXPECT_FALSE(WTJoint(heap, t, i)->flags & (kJInvalR | kJInvalD));
}

}  // namespace

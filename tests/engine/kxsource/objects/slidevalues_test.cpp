// Slide and knob values moving thumbs and fills, with a stand-in scale
// (value v at pixel 90 - v, range 0 to 80) and recording drawing hooks. A
// cached background drawn back over the old places is tested in a real
// window with the part drawing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failurelog.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxslide.h"
#include "panelbuild.h"
#include "partfakes.h"

using paneltest::VI;

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new paneltest::Env);

std::vector<std::string> gDraw;
std::vector<int32> gShown;

std::string R(const Rect *r) {
  return std::to_string(r->top) + "," + std::to_string(r->left) + "," + std::to_string(r->bottom) + "," +
         std::to_string(r->right);
}

class Slide : public testing::Test {
 protected:
  void SetUp() override {
    kx::ClearRaisedFailures();
    partfake::Install();
    gDraw.clear();
    gShown.clear();
    SlideNeighbours &s = SlideHooks();
    s = SlideNeighbours{};
    s.scaleValueToPixel = [](OHeap, int32, double v) { return static_cast<int32>(90 - v); };
    s.scaleValueToPoint = [](OHeap, int32, double v, Point *p) { *p = Point{static_cast<int16>(v), 50}; };
    s.scaleRange = [](OHeap, int32, double *lo, double *hi) {
      *lo = 80;
      *hi = 0;
    };
    s.invalRect = [](OHeap, const Rect *r) { gDraw.push_back("inval " + R(r)); };
    s.drawInClip = [](OHeap, int32, const Rect *clip, int32 from, int32 mode) {
      gDraw.push_back("draw " + R(clip) + " from " + std::to_string(from) + " mode " + std::to_string(mode));
    };
    ObjEditHooks().displayValNoBkup = [](OHeap, int32 obj, const void *, const void *nv) -> int32 {
      gShown.push_back(obj);
      gShown.push_back(static_cast<int32>(*static_cast<const double *>(nv)));
      return 0x100;
    };
    h_ = vi_.fp;
  }
  void TearDown() override {
    partfake::Remove();
    SlideHooks() = SlideNeighbours{};
  }
  int32 Part(int32 owner, const char *cls, int32 id, int32 order, Rect b) {
    int32 p = VI::New(h_, cls);
    VI::AddPart(h_, owner, p, id, order, id == 8 ? 0 : 8);
    kx::PartHdr(h_, p)->bounds = b;
    return p;
  }
  // A vertical slide of the type with a housing, a scale inside it, and a
  // thumb and fill per value.
  int32 Make(const char *cls, const char *type, int32 values) {
    int32 s = vi_.Control(cls, vi_.Type(type));
    housing_ = Part(s, "Cosmetic", 8, 0, Rect{0, 0, 100, 40});
    for (int32 i = 0; i < values; ++i) {
      thumb_[i] = Part(s, "MultiCosmetic", 23, i, Rect{45, 10, 55, 30});
      fill_[i] = Part(s, "Cosmetic", 31, i, Rect{89, 18, 91, 22});
    }
    Part(s, "Cosmetic", 17, 0, Rect{5, 30, 95, 38});
    return s;
  }
  std::string RB(int32 obj) { return R(&kx::PartHdr(h_, obj)->bounds); }
  VI vi_;
  OHeap h_ = nullptr;
  int32 housing_ = 0, thumb_[2] = {}, fill_[2] = {};
};

TEST_F(Slide, ThumbAndFillFollowTheValue) {
  int32 s = Make("Slide", "f64", 1);
  double was = 40, now = 60;
  SlideDisplayValues(h_, s, nullptr, &was, 0);  // no old data: from the present place
  EXPECT_EQ(RB(thumb_[0]), "45,10,55,30");
  EXPECT_EQ(RB(fill_[0]), "50,18,91,22");  // the limits sorted: from 0 (pixel 90) to 40 (pixel 50)
  EXPECT_EQ(SlideDisplayValues(h_, s, &was, &now, 1), 0);
  EXPECT_EQ(RB(thumb_[0]), "25,10,35,30");
  EXPECT_EQ(RB(fill_[0]), "30,18,91,22");
  ASSERT_EQ(gDraw.size(), 1u);  // no cached image: the parts from the housing on
  EXPECT_EQ(gDraw[0], "draw 0,0,100,40 from 8 mode 1");
  // Equal old and new values move nothing and draw nothing.
  gDraw.clear();
  EXPECT_EQ(SlideDisplayValues(h_, s, &now, &now, 1), 0);
  EXPECT_TRUE(gDraw.empty());
  // A housing that does not clip: the areas are invalidated instead.
  double back = 40;
  kx::PartHdr(h_, housing_)->flags |= 0x4;
  EXPECT_EQ(SlideDisplayValues(h_, s, &now, &back, 1), 0x20000);
  ASSERT_EQ(gDraw.size(), 2u);
  EXPECT_EQ(gDraw[0].substr(0, 5), "inval");
  EXPECT_EQ(paneltest::Asserts(), 0);
  EXPECT_EQ(SlideDisplayValues(h_, s, &now, &back, 8), 0);
  EXPECT_EQ(paneltest::Asserts(), 1);
}

TEST_F(Slide, SeveralValuesImagesDisplaysAndNeighbourFills) {
  int32 s = Make("Slide", "{f64,f64}", 2);
  for (int32 &t : thumb_) {
    // Thumbs with room for two images, in place of the one-image parts.
    int32 big = NewOHeapObj(h_, 48, kClassMultiCosmetic);
    *kx::PartHdr(h_, big) = *kx::PartHdr(h_, t);
    ObjListReplace(h_, kx::ObjPartsList(h_, s), t, big);
    t = big;
    kx::OHeapWord(h_, t + 36) = 2;  // two images
    kx::OHeapWord(h_, t + 40) = 500;
    kx::OHeapWord(h_, t + 44) = 501;
  }
  kx::OHeapWord(h_, s + 56) = 1;  // the second value is active
  int32 d0 = Part(s, "Numeric", 8001, 0, Rect{}), d1 = Part(s, "Numeric", 8001, 1, Rect{});
  kx::PartHdr(h_, fill_[1])->flags |= 0x800000;  // starts at the other thumb below it
  double now[2] = {20, 60};
  int32 r = SlideDisplayValues(h_, s, nullptr, now, 2);
  EXPECT_EQ(r, 0x100);
  EXPECT_EQ(gShown, (std::vector<int32>{d0, 20, d1, 60}));
  EXPECT_EQ(kx::OHeapWord(h_, thumb_[0] + 24), 501);  // inactive: image 1
  EXPECT_EQ(kx::OHeapWord(h_, thumb_[1] + 24), 500);
  EXPECT_EQ(RB(thumb_[0]), "65,10,75,30");
  EXPECT_EQ(RB(fill_[0]), "70,18,91,22");
  EXPECT_EQ(RB(fill_[1]), "30,18,71,22");  // from 20 (pixel 70) to 60 (pixel 30)
  // Only the changed element moves.
  gShown.clear();
  double next[2] = {20, 70};
  SlideDisplayValues(h_, s, now, next, 2);
  EXPECT_EQ(gShown, (std::vector<int32>{d1, 70}));
}

TEST_F(Slide, KnobNeedlesCentreOnTheArc) {
  int32 k = Make("Knob", "f64", 1);
  double was = 40, now = 60;
  SlideDisplayValues(h_, k, &was, &now, 0);
  EXPECT_EQ(RB(thumb_[0]), "55,40,65,60");  // centred on (60, 50), size kept
  EXPECT_EQ(RB(fill_[0]), "89,18,91,22");   // a knob has no fills
  static int procs;
  procs = 0;
  SlideHooks().needleProc = [](OHeap, int32, int32, double) -> Bool32 { return ++procs, 1; };
  SlideDisplayValues(h_, k, &now, &was, 0);
  EXPECT_EQ(procs, 1);
  EXPECT_EQ(RB(thumb_[0]), "55,40,65,60");
}

}  // namespace

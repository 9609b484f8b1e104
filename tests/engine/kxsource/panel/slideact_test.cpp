// Slides, knobs and colour ramps acting on a real panel: the arrows, the Up
// and Down keys and the housing step or drag only the active thumb's value
// (through the data range's increment), a tick label picked on a slide of
// text labels sets the value, a disabled item is refused outside edit
// mode, a thumb's display in use becomes the active one, text labels
// edited on one thumb's display reach the others, and the ramp's bar sets
// the value under the mouse.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kxclasses.h"
#include "kxctrlneighbours.h"
#include "kxdataspace.h"
#include "kxneighbours.h"
#include "kxrunctl.h"
#include "kxscale.h"
#include "kxscaleact.h"
#include "kxslideact.h"
#include "kxtypemgr.h"
#include "mgstring.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "tdbuild.h"
#include "winput.h"

namespace {

using panelheap::Hdr;
using panelheap::W;

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);
const auto *const kTypes = testing::AddGlobalTestEnvironment(new panelfix::TypesEnv);

constexpr int32 kDDO = kx::FourCC("DDO ");
// The data space: the value, the scale's mapping and the range record.
constexpr int32 kAt = static_cast<int32>((sizeof(DataSpace) + 15) & ~size_t(15));
constexpr int32 kValueAt = kAt, kScaleAt = kAt + 64, kRangeAt = kAt + 192;

alignas(16) uInt8 gBlock[1024];

template <class T>
T &At(int32 offset) {
  return *reinterpret_cast<T *>(gBlock + offset);
}

class SlideAction : public panelfix::PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    InstallPanelWiring();
    RegisterScaleMethods();
    std::memset(gBlock, 0, sizeof gBlock);
    keepDS_ = ObjDataHooks().currentDataSpace;
    keepTransfer_ = ObjDataHooks().dcoTransfer;
    ObjDataHooks().currentDataSpace = [](OHeap) -> UPtr { return gBlock; };
    ObjDataHooks().dcoTransfer = [](OHeap, int32, const uInt8 *) { return kValueAt; };
    p = std::make_unique<panelheap::Panel>(Rect{0, 0, 150, 200});
    p->SetWindow(window);
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(gBlock), p->heap, 0);
    EXPECT_EQ(TMNewVI(p->VI()), 0);
  }
  void TearDown() override {
    if (names_) AZDisposeHandle(names_);
    for (UHandle h : extra_) AZDisposeHandle(h);
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(gBlock), nullptr, 0);
    TMDisposeVI(p->VI());
    p.reset();
    ObjDataHooks().currentDataSpace = keepDS_;
    ObjDataHooks().dcoTransfer = keepTransfer_;
    ObjEditHooks().ringItemData = nullptr;
    CtrlHooks() = CtrlNeighbours{};
    ObjDataHooks().scaleOwnerLabels = nullptr;
    PanelFixture::TearDown();
  }

  // A vertical slide of the type over a scale 0..10 from y 110 (low) to 10
  // (high), a thumb per element, its arrows (6 up, 7 down) and housing (8);
  // with `displays` a digital display (8001) per thumb.
  int32 MakeSlide(int32 cls, const char *type, int32 thumbs, bool displays = false) {
    int32 dco = 0;
    slide = p->Control(cls, Rect{0, 0, 130, 70}, &dco);
    tdtest::Bytes td = tdtest::TD(type);
    const TypeID id = TMAddTypeDesc(p->heap, td.data());
    kx::ObjRec<DataDisplayObjectRec>(p->heap, slide)->typeDesc = id;
    kx::ObjRec<DataControllerRec>(p->heap, dco)->typeDesc = id;
    kx::ObjRec<DataDisplayObjectRec>(p->heap, slide)->dsw = 0xE0;
    up = p->RectPart(slide, 6, Rect{0, 40, 5, 50});
    down = p->RectPart(slide, 7, Rect{120, 40, 125, 50});
    for (int32 i = 0; i < thumbs; ++i) thumb[i] = p->RectPart(slide, kPartThumb, Rect{55, 30, 65, 50}, 0x808080, kPFlagNoMove, i);
    for (int32 i = 0; displays && i < thumbs; ++i)
      display[i] = p->Part(slide, p->Make(kClassNumeric, Rect{static_cast<int16>(125 + 12 * i), 10, static_cast<int16>(135 + 12 * i), 60}),
                           kPartDigitalOf, i);
    scale = p->Part(slide, p->Make(kClassScale, Rect{5, 0, 120, 30}, 0x5000000), kPartScale);
    auto *rec = kx::ObjRec<ScaleRec>(p->heap, scale);
    rec->dsOffset = kScaleAt;
    rec->format = 64;
    rec->activeMarker = -1;
    label = p->Part(scale, p->Label(Rect{0, 2, 12, 28}, "", kClassLabel, kLabelFlagAutoSize), kPartTickLabel);
    housing = p->RectPart(slide, 8, Rect{5, 35, 120, 45});
    ScaleData &d = At<ScaleData>(kScaleAt);
    d = ScaleData{};
    d.dMin = 0, d.dMax = 10, d.dStart = 0, d.dIncr = 2, d.dMinInc = 1, d.dMultiplier = 1, d.rMin = 110, d.rMax = 10;
    EXPECT_EQ(ScaleRecalcBounds(p->heap, scale), mgNoErr);
    return slide;
  }
  // The data range record in force: minimum, maximum, increment (int32).
  void Range(int32 lo, int32 hi, int32 inc) {
    auto *n = kx::ObjRec<NumericRec>(p->heap, slide);
    n->dsOffset = kRangeAt;
    n->tdOffset = 1;
    kx::ObjRec<DataDisplayObjectRec>(p->heap, slide)->dsw = 0;
    At<int32>(kRangeAt) = lo, At<int32>(kRangeAt + 4) = hi, At<int32>(kRangeAt + 8) = inc;
  }
  int32 Index(int32 part) { return ObjListFind(p->heap, W(p->heap, slide, offsetof(GrouperObjectRec, partsList)), part); }
  int32 Key(int32 key) {
    WEvent e{};
    e.kind = weKey;
    e.data[kEvWordKey] = key;
    HitReply r{};
    HitReplyInit(&r, Point{0, 0});
    r.event = &e;
    ObjPathStep path[2] = {{slide, kDDO, kSelf, 0}, {}};
    return ObjSendDoit(p->heap, slide, 15, path, &r);
  }
  // An operate action on a part of the slide at a phase.
  int32 Operate(int32 part, int32 phase, Point where = Point{0, 0}, int32 arrowDir = 0) {
    HitReply r{};
    HitReplyInit(&r, where);
    r.phase = phase;
    r.arrowDir = arrowDir;
    ObjPathStep path[3] = {{slide, kDDO, kParts, Index(part)}, {part, kx::FourCC("COSM"), kSelf, 0}, {}};
    return ObjSendDoit(p->heap, slide, 14, path, &r);
  }
  int32 &Active() { return kx::ObjRec<SlideRec>(p->heap, slide)->activeThumb; }
  // A colour ramp over float64 values with its scale (flags) on the mapping
  // record at kScaleAt.
  int32 MakeRamp(Rect bounds, int32 scaleFlags) {
    int32 dco = 0;
    const int32 ramp = p->Control(kClassColorRamp, bounds, &dco);
    tdtest::Bytes td = tdtest::TD("f64");
    const TypeID id = TMAddTypeDesc(p->heap, td.data());
    kx::ObjRec<DataDisplayObjectRec>(p->heap, ramp)->typeDesc = id;
    kx::ObjRec<DataControllerRec>(p->heap, dco)->typeDesc = id;
    scale = p->Part(ramp, p->Make(kClassScale, Rect{5, 0, 120, 30}, scaleFlags), kPartScale);
    kx::ObjRec<ScaleRec>(p->heap, scale)->dsOffset = kScaleAt;
    kx::ObjRec<ScaleRec>(p->heap, scale)->format = 64;
    kx::ObjRec<ScaleRec>(p->heap, scale)->activeMarker = -1;
    return ramp;
  }
  // Item strings for the text display of `ring`: a names part (12).
  UHandle Names(std::initializer_list<const char *> items) {
    auto list = reinterpret_cast<CPStrHandle>(AZNewHClr(4));
    int32 i = 0;
    for (const char *n : items) {
      uInt8 s[32] = {static_cast<uInt8>(std::strlen(n))};
      std::memcpy(s + 1, n, s[0]);
      EXPECT_EQ(CPStrInsert(list, s, i++), 0);
    }
    return reinterpret_cast<UHandle>(list);
  }

  std::unique_ptr<panelheap::Panel> p;
  int32 slide = 0, scale = 0, label = 0, up = 0, down = 0, housing = 0, thumb[2] = {}, display[2] = {};
  UHandle names_ = nullptr;
  std::vector<UHandle> extra_;

 private:
  UPtr (*keepDS_)(OHeap) = nullptr;
  int32 (*keepTransfer_)(OHeap, int32, const uInt8 *) = nullptr;
};

TEST_F(SlideAction, KeysAndArrowsStepTheActiveThumbByTheRangeIncrement) {
  struct Row {
    const char *what;
    int32 before, inc, how, after;
  } rows[] = {
      {"Up, no increment in force", 4, 0, vkUp, 5},
      {"Down", 4, 0, vkDown, 3},
      {"Up by the range's increment", 4, 2, vkUp, 6},
      {"the up arrow", 4, 2, 6, 6},
      {"the down arrow", 4, 2, 7, 2},
      {"held at the scale's top", 10, 0, vkUp, 10},
  };
  for (const Row &row : rows) {
    MakeSlide(kClassSlide, "i32", 1);
    if (row.inc) Range(0, 10, row.inc);
    At<int32>(kValueAt) = row.before;
    int32 r;
    if (row.how == 6 || row.how == 7) {
      r = Operate(row.how == 6 ? up : down, 1, Point{0, 0}, row.how == 6 ? 1 : 2);
      Operate(row.how == 6 ? up : down, 2, Point{0, 0}, row.how == 6 ? 1 : 2);
    } else {
      r = Key(row.how);
    }
    EXPECT_EQ(At<int32>(kValueAt), row.after) << row.what;
    EXPECT_EQ((r & 0x8) != 0, row.before != row.after) << row.what;
  }
  // A slide of two thumbs steps the active one alone.
  MakeSlide(kClassSlide, "{i32,i32}", 2);
  At<int32>(kValueAt) = 3, At<int32>(kValueAt + 4) = 7;
  Active() = 1;
  Key(vkUp);
  EXPECT_EQ(At<int32>(kValueAt), 3);
  EXPECT_EQ(At<int32>(kValueAt + 4), 8);
  Operate(down, 1, Point{0, 0}, 2);
  Operate(down, 2, Point{0, 0}, 2);
  EXPECT_EQ(At<int32>(kValueAt), 3);
  EXPECT_EQ(At<int32>(kValueAt + 4), 7);
  EXPECT_EQ(panelfix::Asserts(), 0);
}

TEST_F(SlideAction, TheHousingDragsTheActiveThumbThroughTheScale) {
  MakeSlide(kClassSlide, "{f64,f64}", 2);
  At<float64>(kValueAt) = 1, At<float64>(kValueAt + 8) = 9;
  Active() = 0;
  struct Row {
    int32 phase;
    int16 y;
    float64 first;
  } rows[] = {{1, 60, 5}, {3, 85, 2.5}, {3, 500, 0}, {3, -40, 10}, {2, 30, 10}};
  for (const Row &row : rows) {
    const int32 r = Operate(housing, row.phase, Point{row.y, 35});
    EXPECT_DOUBLE_EQ(At<float64>(kValueAt), row.first) << row.y;
    EXPECT_DOUBLE_EQ(At<float64>(kValueAt + 8), 9) << "the other thumb stays";
    (void)r;
  }
  // A click on the second thumb makes it the active one.
  Operate(thumb[1], 1, Point{20, 40});
  EXPECT_EQ(Active(), 1);
  EXPECT_DOUBLE_EQ(At<float64>(kValueAt + 8), 9);
  EXPECT_EQ(panelfix::Asserts(), 0);
}

// A slide showing text labels: its digital display is a ring whose names
// the scale shows; a tick label picked with the operating tool becomes the
// value unless its item is disabled; in edit mode a pick changes nothing.
TEST_F(SlideAction, APickedTickLabelSetsTheValueUnlessItsItemIsDisabled) {
  MakeSlide(kClassSlide, "u16", 1);
  Hdr(p->heap, slide).flags |= kSlideFlagItemLabels;
  const int32 ring = p->Part(slide, p->Make(kClassRing, Rect{125, 10, 140, 60}), kPartDigitalOf, 0);
  const int32 text = p->Part(ring, p->Make(kClassMultiLabel, Rect{125, 10, 140, 60}), kPartRingNames);
  names_ = Names({"lo", "mid", "hi"});
  W(p->heap, text, kMLabelBuf) = reinterpret_cast<int32>(names_);
  // Item 1 ("mid") is disabled.
  static UHandle items = nullptr;
  items = AZNewHClr(16);
  extra_.push_back(items);
  reinterpret_cast<int32 *>(*items)[0] = 3;
  reinterpret_cast<int32 *>(*items)[2] = 1;
  ObjEditHooks().ringItemData = [](OHeap, int32) { return items; };
  ASSERT_EQ(SlideFitScaleToItems(p->heap, slide) & 0x10, 0);
  ASSERT_EQ(ScaleRecalcBounds(p->heap, scale), mgNoErr);
  // Where each item's label shows: tick 0 the last item, 1 the first, 2 on.
  auto labelAt = [&](int32 tick) {
    EXPECT_TRUE(ScalePlaceLabel(p->heap, scale, tick, ScaleGetOwnerLabels(p->heap, scale)));
    const Rect b = Hdr(p->heap, label).bounds;
    return Point{static_cast<int16>((b.top + b.bottom) / 2), static_cast<int16>((b.left + b.right) / 2)};
  };
  struct Row {
    int32 tick;
    bool edit;
    uInt16 after;
  } rows[] = {{0, false, 2}, {1, false, 0}, {2, false, 0}, {0, true, 0}};
  At<uInt16>(kValueAt) = 0;
  for (const Row &row : rows) {
    p->SetEditMode(row.edit);
    const Point at = labelAt(row.tick);
    HitTestMsg m{2, at, 0};
    ObjPathStep path[kObjPathSteps] = {};
    HitReply r{};
    HitReplyInit(&r, at);
    const int32 hit = ObjSendHitTest(p->heap, slide, &m, path, &r);
    if (!row.edit) {
      ASSERT_EQ(hit, 14) << row.tick;
      EXPECT_EQ(path[1].obj, scale);
    }
    r.phase = 1;
    ObjSendDoit(p->heap, slide, 14, path, &r);
    r.phase = 2;
    ObjSendDoit(p->heap, slide, 14, path, &r);
    EXPECT_EQ(At<uInt16>(kValueAt), row.after) << row.tick << " edit " << row.edit;
  }
  EXPECT_EQ(panelfix::Asserts(), 0);
}

// Item strings edited on one thumb's display reach the other thumbs'.
TEST_F(SlideAction, TextLabelsFollowTheEditedDisplay) {
  MakeSlide(kClassSlide, "{u16,u16}", 2);
  Hdr(p->heap, slide).flags |= kSlideFlagItemLabels;
  int32 texts[2] = {};
  for (int32 i = 0; i < 2; ++i) {
    const int32 ring = p->Part(slide, p->Make(kClassRing, Rect{125, 10, 140, 60}), kPartDigitalOf, i);
    texts[i] = p->Part(ring, p->Make(kClassMultiLabel, Rect{125, 10, 140, 60}), kPartRingNames);
    UHandle h = Names(i == 0 ? std::initializer_list<const char *>{"a", "b", "c", "d"}
                             : std::initializer_list<const char *>{"a"});
    extra_.push_back(h);
    W(p->heap, texts[i], kMLabelBuf) = reinterpret_cast<int32>(h);
  }
  EXPECT_EQ(SlideSyncDisplays(p->heap, slide, 0), 1);
  auto strings = [&](int32 t) {
    auto h = reinterpret_cast<CPStrHandle>(W(p->heap, t, kMLabelBuf));
    std::string out;
    for (int32 k = 0; k < (**h).cnt; ++k) {
      PStr s = CPStrIndex(h, k);
      out += std::string(reinterpret_cast<char *>(s + 1), s[0]) + ";";
    }
    return out;
  };
  EXPECT_EQ(strings(texts[1]), "a;b;c;d;");
  EXPECT_NE(Hdr(p->heap, texts[1]).flags & 0x80000, 0);
  // The scale fitted to four items.
  EXPECT_EQ(SlideFitScaleToItems(p->heap, slide), 0x80);
  EXPECT_DOUBLE_EQ(At<ScaleData>(kScaleAt).dMax, 3);
}

TEST_F(SlideAction, TheRampBarSetsTheValueAtTheMouse) {
  const int32 ramp = MakeRamp(Rect{5, 10, 120, 60}, 0);
  const int32 bar = p->RectPart(ramp, 41, Rect{10, 40, 110, 55});
  ScaleData &d = At<ScaleData>(kScaleAt);
  d = ScaleData{};
  d.dMin = 0, d.dMax = 100, d.dIncr = 20, d.dMultiplier = 1, d.rMin = 110, d.rMax = 10;
  At<float64>(kValueAt) = 0;
  auto operate = [&](int32 phase, int16 y) {
    HitReply r{};
    HitReplyInit(&r, Point{y, 45});
    r.phase = phase;
    ObjPathStep path[3] = {{ramp, kDDO, kParts, ObjListFind(p->heap, W(p->heap, ramp, offsetof(GrouperObjectRec, partsList)), bar)},
                           {bar, kx::FourCC("COSM"), kSelf, 0}, {}};
    return ObjSendDoit(p->heap, ramp, 14, path, &r);
  };
  struct Row {
    int32 phase;
    int16 y;
    float64 value;
    bool changed;
  } rows[] = {{1, 60, 50, true}, {3, 35, 75, true}, {3, 35, 75, false}, {3, 0, 100, true}, {2, 110, 100, false}};
  for (const Row &row : rows) {
    const int32 r = operate(row.phase, row.y);
    EXPECT_DOUBLE_EQ(At<float64>(kValueAt), row.value) << row.phase << " " << row.y;
    EXPECT_EQ((r & 0x8) != 0, row.changed) << row.phase << " " << row.y;
  }
  EXPECT_EQ(panelfix::Asserts(), 0);
}

// A range edit in the ramp's scale (a committed tick label) redisplays the
// ramp's value: the ramp reads the acting part from the path, not from the
// record the scale wrote its label's id into.
TEST_F(SlideAction, ARangeEditInTheRampsScaleRedisplaysTheValue) {
  const int32 ramp = MakeRamp(Rect{0, 0, 140, 70}, 0x5000000);
  label = p->Part(scale, p->Label(Rect{0, 2, 12, 28}, ""), kPartTickLabel);
  ScaleData &d = At<ScaleData>(kScaleAt);
  d = ScaleData{};
  d.dMin = 0, d.dMax = 100, d.dStart = 0, d.dIncr = 20, d.dMinInc = 10, d.dMultiplier = 1, d.rMin = 110, d.rMax = 10;
  ASSERT_EQ(ScaleRecalcBounds(p->heap, scale), mgNoErr);
  static int32 shown = 0;
  shown = 0;
  ObjEditHooks().displayValNoBkup = [](OHeap, int32, const void *, const void *) {
    ++shown;
    return 0;
  };
  // The labelling tool on the high end's label, then "50" and Enter.
  ASSERT_TRUE(ScalePlaceLabel(p->heap, scale, 0, nullptr));
  const Rect b = Hdr(p->heap, label).bounds;
  HitTestMsg m{kHitLabeling, Point{static_cast<int16>((b.top + b.bottom) / 2), static_cast<int16>(b.left + 2)}, 0};
  ObjPathStep path[kObjPathSteps] = {};
  HitReply r{};
  HitReplyInit(&r, m.where);
  ASSERT_EQ(ObjSendHitTest(p->heap, ramp, &m, path, &r), kHRText);
  ASSERT_EQ(path[1].obj, scale);
  TRec te = reinterpret_cast<TRec>(W(p->heap, label, kLabelText));
  kx::HeapSetKbdFocus(p->heap, label, 0, reinterpret_cast<UHandle>(te));
  TActivate(te, 0);
  TSelectText(te, 0, 0x7FFFFFFF);
  int32 reply = 0;
  for (int32 key : {int32{'5'}, int32{'0'}, -1}) {
    WEvent e{};
    e.kind = weKey;
    e.data[kEvWordKey] = key < 0 ? vkEnter : vkAscii;
    e.data[kEvWordChar] = key < 0 ? 0 : key;
    HitReply k{};
    HitReplyInit(&k, Point{0, 0});
    k.event = &e;
    reply = ObjSendDoit(p->heap, ramp, 15, path, &k);
  }
  EXPECT_DOUBLE_EQ(d.dMax, 50);
  EXPECT_NE(reply & 0x10000, 0) << std::hex << reply;
  EXPECT_EQ(shown, 1);
  ObjEditHooks().displayValNoBkup = nullptr;
}

}  // namespace

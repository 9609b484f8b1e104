// Scales drawn into a shown window with the fake font: the tick marks read
// back at the mapped pixels, labels that fit and labels dropped for
// overlap, the VI strings left to the owner, and linear, logarithmic,
// rotational and marker scales in the nine styles saved as one PNG.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kxctrlneighbours.h"
#include "kxdataspace.h"
#include "kxrunctl.h"
#include "kxscale.h"
#include "kxscaleact.h"
#include "kxselect.h"
#include "mgstring.h"
#include "mgtextedit.h"
#include "winput.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "png.h"
#include "testenv.h"
#include "windrec.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

using panelheap::Hdr;
using panelheap::Panel;
using panelheap::W;

constexpr double kPi = 3.14159265358979323846;
constexpr DColor kBack = 0xFFFFFF;

// A panel whose scales keep their mapping records in a data space of
// their own, with the scale's methods installed after the panel's.
class ScaleDraw : public panelfix::PanelFixture {
 protected:
  static constexpr int32 kAt = static_cast<int32>((sizeof(DataSpace) + 7) & ~size_t(7));
  void SetUp() override {
    PanelFixture::SetUp();
    RegisterScaleMethods();
    p = std::make_unique<Panel>(Rect{0, 0, 150, 200}, kBack);
    p->SetWindow(window);
    block.assign(kAt + 40 * sizeof(ScaleData), 0);
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), p->heap, 0);
    group = p->Make(kClassGrouperObject, Rect{0, 0, 150, 200});
    p->Place(group);
  }
  void TearDown() override {
    for (int32 k = 0; k < used; ++k)
      if (Data(k).List) AZDisposeHandle(Data(k).List);
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), nullptr, 0);
    p->SetWindow(nullptr);
    p.reset();
    CtrlHooks() = CtrlNeighbours{};
    ObjDataHooks().scaleOwnerLabels = nullptr;
    PanelFixture::TearDown();
  }
  ScaleData &Data(int32 k) { return *reinterpret_cast<ScaleData *>(block.data() + kAt + k * sizeof(ScaleData)); }

  // A scale with an auto-sized label part at labelBox, a 6 x 1 black major
  // mark and a 3 x 1 grey minor mark (turned for a horizontal scale).
  int32 Make(int32 flags, Rect labelBox, bool autoSize = true, int16 format = 64) {
    const int32 k = used++;
    int32 s = p->Make(kClassScale, Rect{}, flags);
    auto *rec = kx::ObjRec<ScaleRec>(p->heap, s);
    rec->dsOffset = kAt + k * static_cast<int32>(sizeof(ScaleData));
    rec->format = format;
    rec->activeMarker = -1;
    const bool horizontal = flags & kScaleFlagHorizontal;
    const int32 label = p->Label(labelBox, "", kClassLabel, autoSize ? kLabelFlagAutoSize : 0);
    p->Part(s, label, kPartTickLabel);
    const int16 a = labelBox.right + 1, b = labelBox.bottom + 1;
    p->Part(s, p->Cosm(kClassCosmetic, horizontal ? Rect{b, 0, static_cast<int16>(b + 6), 1} : Rect{0, a, 1, static_cast<int16>(a + 6)}, 0, 0x000000),
            kPartMajorTick);
    p->Part(s, p->Cosm(kClassCosmetic, horizontal ? Rect{b, 0, static_cast<int16>(b + 3), 1} : Rect{0, a, 1, static_cast<int16>(a + 3)}, 0, 0x808080),
            kPartMinorTick);
    p->Part(group, s, kPartScale);
    ScaleData &d = Data(k);
    d = ScaleData{};
    d.dMultiplier = 1;
    return s;
  }
  void Draw() {
    DSelectNormPen(kBack, kBack);
    const Rect all{0, 0, 150, 200};
    DPaintRect(&all);
    ObjSendDraw(p->heap, p->fp, nullptr, 0, kDrawNormal);
  }
  int32 LabelsShown(int32 scale) {
    gLabels.clear();
    ScaleForEachTick(p->heap, scale, Labels, 0, nullptr, 0, 0, nullptr);
    return static_cast<int32>(gLabels.size());
  }
  static int32 Labels(OHeap, int32, TickItem *it) {
    if (it->kinds & kTickLabel) gLabels.push_back(it->index);
    return 0;
  }
  static inline std::vector<int32> gLabels;

  std::unique_ptr<Panel> p;
  std::vector<uInt8> block;
  int32 group = 0, used = 0;
};

uInt32 Rgb(const kxplat::Image &img, int x, int y) { return img.At(x, y) & 0xFFFFFF; }

TEST_F(ScaleDraw, TickMarksAndLabelsLandOnTheMappedPixels) {
  // 0..10 by 2, values up from y 130 to y 30; labels left of x 30, marks at
  // x 31..36.
  int32 s = Make(0xF000000, Rect{0, 4, 12, 30});
  ScaleData &d = Data(0);
  d.dMin = 0, d.dMax = 10, d.dStart = 0, d.dIncr = 2, d.dMinInc = 1, d.rMin = 130, d.rMax = 30;
  ASSERT_EQ(ScaleRecalcBounds(p->heap, s), mgNoErr);
  EXPECT_EQ(kx::ObjRec<ScaleRec>(p->heap, s)->nMajDivs, 6);
  Draw();
  const kxplat::Image img = Pixels();
  const struct {
    double value;
    int y;
  } ticks[] = {{0, 130}, {2, 110}, {4, 90}, {6, 70}, {8, 50}, {10, 30}};
  for (const auto &t : ticks) {
    EXPECT_EQ(Rgb(img, 33, t.y), 0x000000u) << "the mark of " << t.value;
    EXPECT_EQ(Rgb(img, 33, t.y + 5), kBack) << "between marks below " << t.value;
    bool ink = false;  // the label's text near the tick
    for (int x = 4; x < 30; ++x)
      for (int y = t.y - 5; y <= t.y + 5; ++y) ink |= Rgb(img, x, y) != kBack;
    EXPECT_TRUE(ink) << "the label of " << t.value;
  }
  // The extent covers the labels and the marks.
  const Rect dyn = kx::ObjRec<ScaleRec>(p->heap, s)->dynBounds;
  EXPECT_LE(dyn.top, 30 - 5);
  EXPECT_GE(dyn.bottom, 130 + 5);
  EXPECT_EQ(dyn.right, 37);
  // The label part is back where it was after every walk.
  const int32 label = ObjFindPart(p->heap, s, kPartTickLabel, 0);
  EXPECT_TRUE(panelfix::Same(Hdr(p->heap, label).bounds, Rect{0, 4, 12, 30}));
  EXPECT_EQ(panelfix::Asserts(), 0);
}

TEST_F(ScaleDraw, LabelsThatFitAndLabelsDroppedForOverlap) {
  // Labels 20 pixels tall on a vertical scale of 100 pixels: 100 / 24 + 1.
  int32 s = Make(0xF000000, Rect{0, 0, 20, 30}, false);
  ScaleData &d = Data(0);
  d.dMin = 0, d.dMax = 10, d.dStart = 0, d.dIncr = 1, d.dMinInc = 0.5, d.rMin = 120, d.rMax = 20;
  EXPECT_EQ(ScaleMaxTicks(p->heap, s, 0), 5);
  // Every 10 pixels a 20-pixel label: every other one is dropped, and the
  // high end, shown first, wins over 9 beside it.
  EXPECT_EQ(LabelsShown(s), 6);
  EXPECT_EQ(gLabels, (std::vector<int32>{0, 1, 3, 5, 7, 9}));
  // Horizontal: widths count.
  int32 h = Make(0xF000000 | kScaleFlagHorizontal, Rect{0, 0, 12, 40}, false);
  ScaleData &e = Data(1);
  e.dMin = 0, e.dMax = 100, e.dStart = 0, e.dIncr = 10, e.dMinInc = 5, e.rMin = 10, e.rMax = 190;
  EXPECT_EQ(ScaleMaxTicks(p->heap, h, 0), 180 / 44 + 1);
}

TEST_F(ScaleDraw, ControlAndGraphScalesWriteNoVIStrings) {
  int32 s = Make(0xF000000, Rect{0, 4, 12, 30});
  for (int32 id : {int32{kPartScale}, int32{kPartXScale}, int32{kPartYScale}, int32{kPartZScale}}) {
    Hdr(p->heap, s).partID = static_cast<int16>(id);
    for (int32 op : {52, 53}) EXPECT_EQ(ObjSendTrackSelect(p->heap, s, nullptr, op), 0) << id << " " << op;
  }
  // Other operations reach the panel's shared method with the record first
  // and the code second: a selected scale is deleted by operation 16.
  Hdr(p->heap, s).partID = kPartScale;
  HeapSelectObj(p->heap, s);
  EXPECT_NE(ObjSendTrackSelect(p->heap, s, nullptr, 16) & 0x8000, 0);
  EXPECT_FALSE(HeapIsObjSelected(p->heap, s));
  // The colour boxes answer their colours through the data pointer.
  Data(0).dMin = 0, Data(0).dMax = 10, Data(0).rMin = 100, Data(0).rMax = 0;
  Data(0).loColor = 0x0000FF, Data(0).hiColor = 0xFF0000;
  const int32 box = p->Part(s, p->Cosm(kClassCosmetic, Rect{0, 0, 5, 5}), kPartLoColorBox);
  const auto *c = reinterpret_cast<const DColor *>(static_cast<intptr_t>(ObjSendGetDataPtr(p->heap, s, box, 0, 0)));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(*c, 0xFF0000u);
}

TEST_F(ScaleDraw, EveryKindInTheNineStylesSavesAsAPng) {
  constexpr int kTileW = 100, kTileH = 140;
  kxplat::Image sheet;
  sheet.width = 9 * kTileW, sheet.height = 4 * kTileH;
  sheet.pixels.assign(std::size_t(sheet.width) * sheet.height, 0xFFFFFFFF);
  const char *kinds[] = {"linear", "log", "rotational", "markers"};
  for (int kind = 0; kind < 4; ++kind) {
    for (int32 style = 1; style <= 9; ++style) {
      // One scale at a time in the window: the previous one is taken out.
      if (const int32 list = W(p->heap, group, offsetof(GrouperObjectRec, partsList)))
        ObjListDeleteAt(p->heap, list, 0);
      const bool rot = kind == 2;
      int32 s = Make(rot ? kScaleFlagRotational : 0, rot ? Rect{0, 0, 12, 20} : Rect{0, 4, 12, 40}, true,
                     kind == 1 ? 64 : -1);
      ScaleData &d = Data(used - 1);
      d.dMin = kind == 1 ? 1 : 0, d.dMax = kind == 1 ? 1000 : 10;
      d.dStart = d.dMin, d.dIncr = kind == 1 ? 10 : 2.5, d.dMinInc = kind == 1 ? 1 : 0.5;
      d.funIdx = kind == 1 ? 1 : 0;
      d.rMin = 125, d.rMax = 15;
      d.center = Point{70, 50}, d.radius = 30, d.rRef = 1.25 * kPi, d.rRng = 1.5 * kPi;
      if (kind == 3) {
        Hdr(p->heap, s).flags |= kScaleFlagMarkers;
        for (double v : {1.5, 4.0, 8.5}) ScaleAddMarker(p->heap, s, &v);
      }
      Bool32 ok = 0;
      ASSERT_EQ(ScaleStyle(p->heap, s, nullptr, &style, &ok), mgNoErr);
      ASSERT_TRUE(ok);
      ScaleRecalcBounds(p->heap, s);
      Draw();
      const kxplat::Image img = Pixels();
      int ink = 0;
      for (int y = 0; y < kTileH; ++y)
        for (int x = 0; x < kTileW; ++x) {
          const uInt32 px = img.At(x, y);
          ink += (px & 0xFFFFFF) != kBack;
          sheet.pixels[std::size_t(kind * kTileH + y) * sheet.width + (style - 1) * kTileW + x] = px;
        }
      if (style == 6) EXPECT_EQ(ink, 0) << kinds[kind] << ": the hidden style shows nothing";
      else EXPECT_GT(ink, 0) << kinds[kind] << " style " << style;
    }
  }
  kxtest::TempFolder folder("scalepng");
  const char *keep = std::getenv("KX_KEEP_IMAGES");
  const std::string file = (keep && *keep ? std::string(keep) : folder.Path()) + "/scales_nine_styles.png";
  EXPECT_TRUE(kxplat::WritePngFile(sheet, file)) << file;
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.file << ":" << f.line << " " << f.text;
}

}  // namespace

namespace {

// A tick label being typed into keeps its record, caret, selection and text
// through any redraw of its scale, which draws the other ticks around it.
TEST_F(ScaleDraw, ARedrawKeepsTheLabelBeingEdited) {
  int32 s = Make(0xF000000, Rect{0, 4, 12, 30});
  ScaleData &d = Data(0);
  d.dMin = 0, d.dMax = 10, d.dStart = 0, d.dIncr = 2, d.dMinInc = 1, d.rMin = 130, d.rMax = 30;
  ASSERT_EQ(ScaleRecalcBounds(p->heap, s), mgNoErr);
  const int32 label = ObjFindPart(p->heap, s, kPartTickLabel, 0);
  TRec te = reinterpret_cast<TRec>(W(p->heap, label, kLabelText));
  ASSERT_TRUE(ScalePlaceLabel(p->heap, s, 3, nullptr));  // the tick of 4
  const Rect at = Hdr(p->heap, label).bounds;
  TSetTextBytes(te, reinterpret_cast<const uInt8 *>("4.5"), 3);
  W(p->heap, OHeapRoot(p->heap), 4 * kRootFocusWord) = label;
  W(p->heap, OHeapRoot(p->heap), 4 * kRootFocusTextWord) = reinterpret_cast<int32>(te);
  kx::ObjRec<ScaleRec>(p->heap, s)->activeMarker = 3;
  TActivate(te, 0);
  TSelectText(te, 1, 2);
  Draw();
  Draw();
  EXPECT_EQ(reinterpret_cast<TRec>(W(p->heap, label, kLabelText)), te);
  EXPECT_TRUE(TIsActive(te));
  int32 a = -1, b = -1;
  TGetSelection(te, &a, &b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  LStrHandle t = TGetText(te);
  EXPECT_EQ(std::string(reinterpret_cast<char *>((*t)->str), size_t((*t)->cnt)), "4.5");
  EXPECT_TRUE(panelfix::Same(Hdr(p->heap, label).bounds, at));
  // The other labels were drawn: ink beside the tick of 8.
  const kxplat::Image img = Pixels();
  bool ink = false;
  for (int x = 4; x < 30; ++x)
    for (int y = 45; y <= 55; ++y) ink |= Rgb(img, x, y) != kBack;
  EXPECT_TRUE(ink);
  W(p->heap, OHeapRoot(p->heap), 4 * kRootFocusWord) = 0;
  W(p->heap, OHeapRoot(p->heap), 4 * kRootFocusTextWord) = 0;
  EXPECT_EQ(panelfix::Asserts(), 0);
}

// The colour strip of a ramp's scale is painted in its markers' colours
// (markers of 12 bytes, as the colour code reads them).
TEST_F(ScaleDraw, TheColourStripIsPaintedInItsColours) {
  RegisterScaleActions();
  int32 s = Make(kScaleFlagMarkers | kScaleFlagEndMarkers, Rect{0, 4, 12, 30});
  ScaleData &d = Data(0);
  d.dMin = 0, d.dMax = 10, d.dStart = 0, d.dIncr = 2, d.dMinInc = 1, d.rMin = 130, d.rMax = 30;
  for (double v : {10.0, 0.0}) ASSERT_EQ(ScaleAddMarker(p->heap, s, &v), 0x280);
  ASSERT_EQ(ScaleMarkerCount(Data(0)), 2);
  reinterpret_cast<ScaleMarker *>(ScaleMarkerValuePtr(p->heap, s, 1))->colour = 0xFF0000;
  reinterpret_cast<ScaleMarker *>(ScaleMarkerValuePtr(p->heap, s, 0))->colour = 0x0000FF;
  p->Part(s, p->Cosm(kClassCosmetic, Rect{30, 60, 131, 70}), kPartColorStrip);
  Hdr(p->heap, s).bounds = Rect{0, 0, 140, 80};
  Draw();
  const kxplat::Image img = Pixels();
  // Rows near the low end are red, near the high end blue, between blended.
  auto red = [](uInt32 c) { return (c >> 16) & 0xFF; };
  auto blue = [](uInt32 c) { return c & 0xFF; };
  const uInt32 low = Rgb(img, 65, 129), high = Rgb(img, 65, 31), mid = Rgb(img, 65, 80);
  EXPECT_GT(red(low), 0xF0u) << std::hex << low;
  EXPECT_LT(blue(low), 0x10u) << std::hex << low;
  EXPECT_GT(blue(high), 0xF0u) << std::hex << high;
  EXPECT_LT(red(high), 0x10u) << std::hex << high;
  EXPECT_GT(red(mid), 0x60u) << std::hex << mid;
  EXPECT_GT(blue(mid), 0x60u) << std::hex << mid;
  EXPECT_EQ(panelfix::Asserts(), 0);
}

// A slide's scale showing its item strings greys out the label of a
// disabled item.
TEST_F(ScaleDraw, TheLabelOfADisabledItemIsGreyed) {
  static std::vector<int32> greyed;
  greyed.clear();
  CtrlHooks().scaleItemGreyed = [](OHeap, int32, int32 label) { greyed.push_back(label); };
  const int32 slide = p->Make(kClassSlide, Rect{0, 0, 150, 100}, kScaleFlagItemLabels);
  p->Part(group, slide, 5);
  int32 s = Make(0x5000000, Rect{0, 4, 12, 30});
  // Moved from the group to the slide.
  ObjListDeleteAt(p->heap, W(p->heap, group, offsetof(GrouperObjectRec, partsList)),
                  ObjListFind(p->heap, W(p->heap, group, offsetof(GrouperObjectRec, partsList)), s));
  p->Part(slide, s, kPartScale);
  const int32 ring = p->Part(slide, p->Make(kClassRing, Rect{0, 60, 10, 90}), kPartDigitalOf);
  const int32 names = p->Part(ring, p->Make(kClassMultiLabel, Rect{0, 60, 10, 90}), kPartRingNames);
  auto list = reinterpret_cast<CPStrHandle>(AZNewHClr(4));
  int32 i = 0;
  for (const char *n : {"off", "low", "high"}) {
    uInt8 str[8] = {static_cast<uInt8>(std::strlen(n))};
    std::memcpy(str + 1, n, str[0]);
    ASSERT_EQ(CPStrInsert(list, str, i++), 0);
  }
  W(p->heap, names, kMLabelBuf) = reinterpret_cast<int32>(list);
  static UHandle items = nullptr;
  items = AZNewHClr(16);
  reinterpret_cast<int32 *>(*items)[0] = 3;
  reinterpret_cast<int32 *>(*items)[2] = 1;  // "low"
  ObjEditHooks().ringItemData = [](OHeap, int32) { return items; };
  ScaleData &d = Data(0);
  d.dMultiplier = 1, d.rMin = 130, d.rMax = 30;
  ASSERT_EQ(SlideFitScaleToItems(p->heap, slide) & 0x10, 0);
  ASSERT_EQ(ScaleRecalcBounds(p->heap, s), mgNoErr);
  ObjSendDraw(p->heap, s, nullptr, 0, kDrawNormal);
  EXPECT_EQ(greyed.size(), 1u);
  ObjEditHooks().ringItemData = nullptr;
  W(p->heap, names, kMLabelBuf) = 0;
  AZDisposeHandle(reinterpret_cast<UHandle>(list));
  AZDisposeHandle(items);
}

// The scale's hit test finds the label of any tick under the point (the one
// label part is moved there before it is asked), and a committed edit of a
// tick label sets the mapping.
TEST_F(ScaleDraw, EveryTickLabelIsHitAndAnEditSetsTheRange) {
  RegisterScaleActions();
  int32 s = Make(0xF000000, Rect{0, 4, 12, 30}, false);
  ScaleData &d = Data(0);
  d.dMin = 0, d.dMax = 10, d.dStart = 0, d.dIncr = 2, d.dMinInc = 1, d.rMin = 130, d.rMax = 30;
  ASSERT_EQ(ScaleRecalcBounds(p->heap, s), mgNoErr);
  const int32 label = ObjFindPart(p->heap, s, kPartTickLabel, 0);
  struct Row {
    int32 tick;
    int16 y;
  } rows[] = {{0, 30}, {1, 130}, {2, 110}, {4, 70}, {6, 30 + 5}};
  for (const Row &row : rows) {
    if (row.tick == 6) continue;  // 10 is the high end, index 0
    HitTestMsg m{kHitLabeling, Point{row.y, 6}, 0};
    ObjPathStep path[kObjPathSteps] = {};
    HitReply r{};
    HitReplyInit(&r, m.where);
    EXPECT_EQ(ObjSendHitTest(p->heap, s, &m, path, &r), kHRText) << row.tick;
    EXPECT_EQ(path[0].obj, s);
    EXPECT_EQ(path[1].obj, label);
    EXPECT_EQ(path[1].index, row.tick);
    EXPECT_EQ(kx::ObjRec<ScaleRec>(p->heap, s)->activeMarker, row.tick);
    const Rect b = Hdr(p->heap, label).bounds;
    EXPECT_TRUE(b.top <= row.y && row.y < b.bottom) << row.tick;
  }
  // The high end's label edited to 20 and committed with Enter.
  HitTestMsg m{kHitLabeling, Point{30, 6}, 0};
  ObjPathStep path[kObjPathSteps] = {};
  HitReply r{};
  HitReplyInit(&r, m.where);
  ASSERT_EQ(ObjSendHitTest(p->heap, s, &m, path, &r), kHRText);
  // The dispatcher gives the label the focus the hit answered with.
  TRec te = reinterpret_cast<TRec>(W(p->heap, label, kLabelText));
  ASSERT_EQ(r.focusObj, label);
  kx::HeapSetKbdFocus(p->heap, label, 0, reinterpret_cast<UHandle>(te));
  TActivate(te, 0);
  TSelectText(te, 0, 0x7FFFFFFF);
  HitReply k{};
  HitReplyInit(&k, Point{0, 0});
  for (int32 ch : {'2', '0'}) {
    WEvent typed{};
    typed.kind = weKey;
    typed.data[kEvWordKey] = vkAscii;
    typed.data[kEvWordChar] = ch;
    k.event = &typed;
    ObjSendDoit(p->heap, s, 15, path, &k);
  }
  WEvent enter{};
  enter.kind = weKey;
  enter.data[kEvWordKey] = vkEnter;
  k.event = &enter;
  const int32 reply = ObjSendDoit(p->heap, s, 15, path, &k);
  EXPECT_NE(reply & 0x40, 0);
  EXPECT_DOUBLE_EQ(Data(0).dMax, 20);
  EXPECT_EQ(kx::ObjRec<ScaleRec>(p->heap, s)->activeMarker, -1);
  // A letter is refused on a scale showing numbers.
  WEvent x{};
  x.kind = weKey;
  x.data[kEvWordKey] = vkAscii;
  x.data[kEvWordChar] = 'x';
  k.event = &x;
  EXPECT_EQ(ObjSendDoit(p->heap, s, 15, path, &k), 1);
  EXPECT_EQ(panelfix::Asserts(), 0);
}

}  // namespace

namespace {

// A linear scale loaded from a VI saved before line glyphs has the old
// glyphs of its tick marks replaced by the line glyph of its direction
// after the load (selection operation 30); newer VIs keep theirs.
TEST_F(ScaleDraw, OldMarkGlyphsBecomeLineGlyphsAfterALoad) {
  RegisterScaleActions();
  RegisterScaleMethods();
  auto field = [](int32 glyph) {
    return static_cast<int32>((static_cast<uInt32>(static_cast<uInt16>(-glyph)) << 16) |
                              (static_cast<uInt32>(GlyphByIndex(glyph)) & 0xFFFF));
  };
  struct Row {
    int32 flags;
    uInt32 version;
    int32 old;
    int32 now;  // the glyph the marks show after, 0 unchanged
  } rows[] = {
      {0x4000, 0x4000000, 232, 367},
      {0x4000 | kScaleFlagHorizontal, 0x4000000, 233, 368},
      {0x4000, 0x4006010, 232, 0},
      {0, 0x4000000, 232, 0},
      {0x4000 | kScaleFlagRotational, 0x4000000, 232, 0},
  };
  for (const Row &r : rows) {
    int32 s = Make(0xF000000 | r.flags, Rect{0, 4, 12, 30});
    p->Rec()->kxVers = r.version;
    for (int32 id : {int32{kPartMajorTick}, int32{kPartMinorTick}})
      W(p->heap, ObjFindPart(p->heap, s, id, 0), kCosmImage) = field(r.old);
    ObjSendTrackSelect(p->heap, s, nullptr, 30);
    for (int32 id : {int32{kPartMajorTick}, int32{kPartMinorTick}}) {
      const int32 image = W(p->heap, ObjFindPart(p->heap, s, id, 0), kCosmImage);
      if (r.now) {
        EXPECT_NE(image, field(r.old)) << r.flags;
        EXPECT_NE(image, 0) << r.flags;
        EXPECT_EQ(IGetKind(static_cast<ImageID>(image & 0xFFFF)), IGetKind(static_cast<ImageID>(GlyphByIndex(r.now) & 0xFFFF)));
      } else {
        EXPECT_EQ(image, field(r.old)) << r.flags << " " << std::hex << r.version;
      }
    }
  }
  EXPECT_EQ(panelfix::Asserts(), 0);
}

}  // namespace

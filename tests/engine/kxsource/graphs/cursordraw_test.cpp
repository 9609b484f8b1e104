// Cursor drawing, hit testing and dragging on a shown window: marks with
// their 5-pixel gap and short ticks, transparent cursors drawn nowhere
// but hit, the glyph preferred to a nearer line, a snapped cursor dragged
// by its line along its own plot, auto-scroll after three intervals and a
// move repainting only the marks from the plot image. The graph with four
// cursors is saved as a PNG beside the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "controls/piccfixture.h"
#include "cursorfixture.h"
#include "draw/drawfixture.h"
#include "kxclasses.h"
#include "kxinstrrec.h"
#include "kxctlaction.h"
#include "mgimage.h"
#include "kxcursordraw.h"
#include "kxcursorpal.h"
#include "kxctrlrecs.h"
#include "kxobjlist.h"
#include "kxgraphdraw.h"
#include "kxobjmsg.h"
#include "kxtypemgr.h"
#include "mgdate.h"
#include "png.h"
#include "clock.h"

namespace {

class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitOccurrences(), 0);
    ASSERT_EQ(InitFileManager(), 0);
    ASSERT_EQ(InitResourceManager(), 0);
    ASSERT_EQ(TMInit(), 0);
  }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

using cursortest::CursorGraph;
using cursortest::Handles;
using datatest::Arr;
using datatest::Bytes;
using datatest::Num;

template <class T>
T V(T v) {
  return v;
}

class CursorDrawing : public imagefix::ImageTest {};

// A graph with a black plot area (20, 30)-(120, 180), X 0..99 over
// pixels 31..130 and Y 0..99 over 119..20.
struct PlotGraph : CursorGraph {
  int32 area;
  PlotGraph() : CursorGraph(kGraphWaveform) {
    area = NewOHeapObj(fp, kCosmBgColor + 4, kClassCosmetic);
    kx::PartHdr(fp, area)->bounds = Rect{20, 30, 120, 180};
    kx::OHeapWord(fp, area + kCosmFgColor) = 0x000000;
    AddPart(area, 28);
    SetX(0, 99, 31, 130);
    SetY(0, 99, 119, 20);
  }
  void Put(int32 i, uInt32 flags, uInt32 glyph, uInt32 colour, int16 v, int16 h) {
    GraphCursorRec &c = Cur(i);
    c.flags = flags, c.glyph = glyph, c.color = colour, c.locV = v, c.locH = h;
  }
};

TEST(CursorHits, ScoresByTable) {
  GraphCursorRec c{};
  c.locV = 50, c.locH = 50, c.glyph = 8, c.color = 0xFF0000;
  struct Row {
    uInt32 flags;
    int16 v, h;
    int32 score;
  } rows[] = {
      {0, 50, 50, 0},         {0, 53, 51, 3},         {0, 56, 50, 1000},
      {2, 80, 52, 8},          // the full vertical line, 2 pixels away
      {8, 52, 90, 8},          // the full horizontal line
      {2, 80, 55, 1000},       // 5 pixels from the line is out
      {kCursorNoDrag, 50, 50, 1000}, {kCursorNoMouse, 50, 50, 1000},
  };
  for (const Row &r : rows) {
    c.flags = r.flags;
    EXPECT_EQ(CursorHitDistance(c, Point{r.v, r.h}), r.score) << r.flags << " " << r.v << " " << r.h;
  }
}

// The cursor display's rows: four cursors' miniatures in their style
// faces on the plot area's black, read back and saved as a PNG.
TEST_F(CursorDrawing, FourRowMiniaturesAsPNG) {
  GraphCursorRec c[4] = {};
  const uInt32 flags[4] = {2 | 8, 1 | 4, 0, 2 | 8}, glyph[4] = {8, 14, 5, 9};
  const uInt32 colour[4] = {0xFF0000, 0x00FF00, 0xFFFF00, kCursorTransparent};
  for (int32 i = 0; i < 4; ++i) {
    c[i].flags = flags[i], c[i].glyph = glyph[i], c[i].color = colour[i];
    const int32 top = 10 + 22 * i;
    DrawCursorMiniature(c[i], Rect{static_cast<int16>(top), 10, static_cast<int16>(top + 19), 41}, 0x000000);
  }
  const kxplat::Image img = Pixels();
  auto at = [&](int x, int y) { return img.At(x, y) & 0xFFFFFF; };
  struct Px {
    int x, y;
    uInt32 rgb;
  } px[] = {
      // Row 0 (centre 25, 19): full lines to the inner edges.
      {11, 19, 0xFF0000}, {39, 19, 0xFF0000}, {25, 11, 0xFF0000}, {25, 27, 0xFF0000},
      {10, 19, 0x000000}, {40, 19, 0x000000},  // the face's own edge stays background
      // Row 1 (centre 25, 41): ticks of 2 pixels 3 out from the centre.
      {22, 41, 0x00FF00}, {21, 41, 0x00FF00}, {20, 41, 0x000000}, {28, 41, 0x00FF00}, {29, 41, 0x00FF00},
      {30, 41, 0x000000}, {25, 38, 0x00FF00}, {25, 37, 0x00FF00}, {25, 36, 0x000000}, {25, 41, 0x00FF00},
      // Row 2 (centre 25, 63): the glyph only.
      {25, 63, 0xFFFF00}, {15, 63, 0x000000}, {25, 56, 0x000000},
      // Row 3: transparent, the face empty.
      {25, 85, 0x000000}, {11, 85, 0x000000}, {39, 85, 0x000000},
      // Outside the faces nothing.
      {5, 5, 0xFFFFFF}, {45, 19, 0xFFFFFF},
  };
  for (const Px &p : px) EXPECT_EQ(at(p.x, p.y), p.rgb) << p.x << "," << p.y;
  const std::string png = "cursor-display-rows.png";
  ASSERT_TRUE(kxplat::WritePngFile(img, png));
  RecordProperty("png", png);
}

// A row of the display drawn cell by cell as the element moves: the
// style button's face on its own (black) colour shows each cursor.
TEST_F(CursorDrawing, RowsDrawTheirCursorsInTheStyleFace) {
  PlotGraph g;
  g.MakeCursors(4);
  g.Put(0, 2 | 8, 8, 0xFF0000, 0, 0);
  g.Put(1, 1 | 4, 14, 0x00FF00, 0, 0);
  g.Put(2, 0, 5, 0xFFFF00, 0, 0);
  g.Put(3, 2 | 8, 9, kCursorTransparent, 0, 0);
  auto list = [&](const std::vector<int32> &objs) {
    int32 l = NewOHeapObj(g.fp, 8, kClassList);
    kx::OHeapWord(g.fp, l) = 0;
    for (int32 o : objs) EXPECT_EQ(ObjListInsert(g.fp, &l, o, ObjListCount(g.fp, l)), 0);
    return l;
  };
  const int32 row = NewOHeapObj(g.fp, static_cast<int32>(sizeof(ClusterRec)), kClassCluster);
  std::vector<int32> ctls;
  for (int32 i = 0; i < kRowControls; ++i) {
    ctls.push_back(NewOHeapObj(g.fp, static_cast<int32>(sizeof(NumericRec)), kClassBoolean));
    kx::PartHdr(g.fp, ctls.back())->owner = row;
  }
  kx::ObjRec<ClusterRec>(g.fp, row)->ddoList = list(ctls);
  const int32 style = ctls[kRowStyle];
  const int32 face = NewOHeapObj(g.fp, kCosmBgColor + 4, kClassCosmetic);
  kx::PartHdr(g.fp, face)->partID = 21, kx::PartHdr(g.fp, face)->owner = style;
  kx::OHeapWord(g.fp, face + kCosmFgColor) = 0x000000;
  kx::ObjRec<NumericRec>(g.fp, style)->ddo.grouper.partsList = list({face});
  for (int32 i = 0; i < 5; ++i) {
    const int16 top = static_cast<int16>(10 + 22 * i);
    kx::PartHdr(g.fp, face)->bounds = Rect{top, 10, static_cast<int16>(top + 19), 41};
    CursorRowDrawSymbol(g.fp, row, i < 4 ? &g.Cur(i) : nullptr, g.graph);  // past the list: an empty face
  }
  kx::PartHdr(g.fp, face)->flags |= kObjFlagHidden;  // a hidden face is not drawn
  kx::PartHdr(g.fp, face)->bounds = Rect{130, 10, 149, 41};
  CursorRowDrawSymbol(g.fp, row, &g.Cur(0), g.graph);
  const kxplat::Image img = Pixels();
  auto at = [&](int x, int y) { return img.At(x, y) & 0xFFFFFF; };
  EXPECT_EQ(at(11, 19), 0xFF0000u);   // row 0's full line
  EXPECT_EQ(at(21, 41), 0x00FF00u);   // row 1's tick
  EXPECT_EQ(at(20, 41), 0x000000u);
  EXPECT_EQ(at(25, 63), 0xFFFF00u);   // row 2's glyph
  EXPECT_EQ(at(25, 85), 0x000000u);   // row 3 transparent
  EXPECT_EQ(at(25, 107), 0x000000u);  // the row past the list
  EXPECT_EQ(at(25, 139), 0xFFFFFFu);  // hidden face
  const std::string png = "cursor-display-drawn.png";
  ASSERT_TRUE(kxplat::WritePngFile(img, png));
  RecordProperty("png", png);
}

TEST_F(CursorDrawing, GlyphBeatsANearerLineTransparentStillHits) {
  PlotGraph g;
  g.MakeCursors(3);
  g.Put(0, 2, 0, 0xFF0000, 100, 80);                   // a full vertical line at h 80
  g.Put(1, 0, 8, 0x00FF00, 60, 84);                    // a square at h 84
  g.Put(2, 0, 8, kCursorTransparent, 90, 100);          // transparent
  uInt32 flags = 0;
  // h 81: the line is 1 pixel away (7), the glyph 3 (3): the glyph wins.
  EXPECT_EQ(GraphCursorHitTest(g.fp, g.graph, Point{60, 81}, 0, &flags), 1);
  // Only the line near: taken, sideways only.
  EXPECT_EQ(GraphCursorHitTest(g.fp, g.graph, Point{30, 81}, 0, &flags), 0);
  EXPECT_TRUE(flags & kCursorHoldV);
  EXPECT_EQ(GraphCursorHitTest(g.fp, g.graph, Point{91, 101}, 0, &flags), 2);
  // Dragging not allowed: never hit.
  g.Cur(1).flags |= kCursorNoDrag;
  EXPECT_EQ(GraphCursorHitTest(g.fp, g.graph, Point{60, 84}, 0, &flags), 0);
  // Labels: by their rectangle.
  g.Cur(2).flags |= kCursorShowName, g.Cur(2).txV = 40, g.Cur(2).txH = 100, g.Cur(2).txHeight = 10,
      g.Cur(2).txWidth = 20;
  EXPECT_EQ(GraphCursorHitTest(g.fp, g.graph, Point{36, 91}, 1, &flags), 2);
  EXPECT_EQ(GraphCursorHitTest(g.fp, g.graph, Point{45, 91}, 1, &flags), -1);
}

TEST_F(CursorDrawing, MarksGapsTicksAndFourCursorsAsPNG) {
  PlotGraph g;
  g.MakeCursors(4);
  g.Put(0, 2 | 8, 8, 0xFF0000, 70, 80);       // full cross hair, square
  g.Put(1, 1 | 4, 14, 0x00FF00, 40, 60);      // short ticks, plus
  g.Put(2, 0, 5, 0xFFFF00, 100, 150);          // a filled circle only
  g.Put(3, 2 | 8, 9, kCursorTransparent, 50, 120);
  const Rect all{20, 30, 120, 180};
  DSelectNormPen(0x000000, 0x000000);
  DPaintRect(&all);
  DrawGraphCursors(g.fp, g.graph, kCursorLayerUpper);
  const kxplat::Image img = Pixels();
  auto at = [&](int x, int y) { return img.At(x, y) & 0xFFFFFF; };
  // Cursor 0: the line to the clip's edges with a gap of 5 around the point.
  EXPECT_EQ(at(31, 70), 0xFF0000u);
  EXPECT_EQ(at(178, 70), 0xFF0000u);
  EXPECT_EQ(at(77, 70), 0xFF0000u);
  EXPECT_EQ(at(80, 22), 0xFF0000u);
  EXPECT_EQ(at(80, 66), 0xFF0000u);
  // Short ticks of cursor 1: h-3..h-5 and h+3..h+5 on its row.
  for (int h : {55, 56, 57, 63, 64, 65}) EXPECT_EQ(at(h, 40), 0x00FF00u) << h;
  EXPECT_EQ(at(54, 40), 0x000000u);
  EXPECT_EQ(at(66, 40), 0x000000u);
  EXPECT_EQ(at(60, 34), 0x000000u);
  EXPECT_EQ(at(60, 35), 0x00FF00u);
  EXPECT_EQ(at(150, 100), 0xFFFF00u);
  // The transparent cursor draws nothing: its row stays black past the others.
  EXPECT_EQ(at(120, 50), 0x000000u);
  EXPECT_EQ(at(140, 50), 0x000000u);
  // Outside the plot area nothing.
  EXPECT_EQ(at(80, 10), 0xFFFFFFu);
  const std::string png = "graph-cursors.png";
  ASSERT_TRUE(kxplat::WritePngFile(img, png));
  RecordProperty("png", png);
}

// A 2-row matrix: plot 0 at 10, plot 1 rising 0, 1, ... 99.
struct Matrix2 {
  UHandle h;
  Matrix2() {
    const int32 rows = 2, cols = 100;
    h = DSNewHandle(8 + 8 * rows * cols);
    std::memcpy(*h, &rows, 4);
    std::memcpy(*h + 4, &cols, 4);
    auto *d = reinterpret_cast<double *>(*h + 8);
    for (int i = 0; i < cols; ++i) d[i] = 10, d[cols + i] = i;
  }
  ~Matrix2() { DSDisposeHandle(h); }
};

// The graph's value comes from its owner (GetDataPtr): a panel-like
// owner answering with the matrix.
Matrix2 *gValue = nullptr;
int32 OwnerDataPtr(OHeap, int32, ObjArg, ObjArg, ObjArg) {
  return static_cast<int32>(reinterpret_cast<intptr_t>(&gValue->h));
}
struct Owned {
  ObjMethodAny saved;
  int32 cls = kClassTypeDefinition;
  InstrHandle vi = AZNewHClr(kInstrRecSizeBytes);
  OHeap fp;
  Owned(PlotGraph &g, Matrix2 &m) : fp(g.fp) {
    gValue = &m;
    kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootVIWord) = static_cast<int32>(reinterpret_cast<intptr_t>(vi));
    Rec(vi)->fpHeap = reinterpret_cast<UHandle>(fp);
    EXPECT_EQ(TMNewVI(vi), 0);
    saved = ObjClassRecByIndex(cls)->methods[kMsgGetDataPtr];
    ObjSetMethod<kMsgGetDataPtr>(cls, OwnerDataPtr);
    const int32 owner = NewOHeapObj(g.fp, 64, cls);
    kx::PartHdr(g.fp, g.graph)->owner = owner;
    Bytes td = Arr({-1, -1}, Num(kTDF64));
    kx::ObjRec<DataDisplayObjectRec>(g.fp, g.graph)->typeDesc = TMAddTypeDesc(g.fp, td.data());
    EXPECT_NE(kx::ObjRec<DataDisplayObjectRec>(g.fp, g.graph)->typeDesc, 0);
    EXPECT_EQ(CtlValuePtr(g.fp, g.graph), &m.h);
  }
  ~Owned() {
    ObjSetMethodAny(cls, kMsgGetDataPtr, saved);
    gValue = nullptr;
    TMDisposeVI(vi);
    kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootVIWord) = 0;
    AZDisposeHandle(vi);
  }
};

TEST_F(CursorDrawing, ASnappedLineMovesAlongItsOwnPlot) {
  PlotGraph g;
  Matrix2 m;
  Owned owned(g, m);
  g.MakeCursors(1);
  // Locked to plot 1 at index 20: (20, 20), pixel h 51, v 99.
  g.Put(0, kCursorSnap | kCursorLockPlot | 2 | 8, 8, 0xFF0000, 99, 51);
  g.Cur(0).plot = 1, g.Cur(0).index = 20, g.Cur(0).x = 20, g.Cur(0).y = 20;
  uInt32 flags = 0;
  // The vertical line, 2 pixels off and far from the point.
  ASSERT_EQ(GraphCursorHitTest(g.fp, g.graph, Point{40, 53}, 0, &flags), 0);
  EXPECT_TRUE(flags & kCursorHoldV);
  CursorTrackRec t{1, Point{40, 53}, kCursorHitCursor, 0};
  EXPECT_EQ(GraphCursorTrack(g.fp, g.graph, kCursorTrackMessage, t, 0) & 1, 1);
  t.phase = 3, t.mouse = Point{40, 83};  // 30 to the right, near plot 0's row
  EXPECT_EQ(GraphCursorTrack(g.fp, g.graph, kCursorTrackMessage, t, 1) & 1, 1);
  EXPECT_EQ(V(g.Cur(0).plot), 1u);
  EXPECT_EQ(V(g.Cur(0).index), 50u);
  EXPECT_EQ(V(g.Cur(0).x), 50);
  EXPECT_EQ(V(g.Cur(0).y), 50);
  EXPECT_EQ(V(g.Cur(0).locH), 81);
  EXPECT_EQ(V(g.Cur(0).locV), 69);
  EXPECT_EQ(V(g.Cur(0).active), 1);
  t.phase = 2;
  EXPECT_EQ(GraphCursorTrack(g.fp, g.graph, kCursorTrackMessage, t, 1) & 1, 0);
  EXPECT_FALSE(V(g.Cur(0).flags) & (kCursorHoldH | kCursorHoldV));
  // Other messages and hit kinds are not the cursors'.
  EXPECT_EQ(GraphCursorTrack(g.fp, g.graph, 13, t, 5), 5);
}

TEST_F(CursorDrawing, AMoveRepaintsOnlyTheMarksFromThePlotImage) {
  PlotGraph g;
  g.MakeCursors(1);
  g.Put(0, 2 | 8, 8, 0xFF0000, 70, 80);
  const Rect r{20, 30, 120, 180};
  ImageID image = 0;
  ASSERT_EQ(ICreatePixmap(window, &r, 32, &image), 0);
  g.Rec().pMap = static_cast<int32>(image);
  picctest::Logging log;
  EXPECT_EQ(MoveCursorMarks(g.fp, g.graph, 0, 10, 0, 1), 1);
  // The glyph and the vertical line's old places and the gap of the kept
  // horizontal line: three repaints, then the cursor drawn again.
  const auto images = log.Only("image");
  EXPECT_EQ(images.size(), 3u);
  EXPECT_TRUE(log.Only("polyLine").empty());
  EXPECT_FALSE(log.Only("lineTo").empty());
  EXPECT_EQ(MoveCursorMarks(g.fp, g.graph, 0, 0, 0, 1), 0);
  IRelease(image);
}

TEST_F(CursorDrawing, AutoScrollAfterThreeIntervalsThenEveryInterval) {
  PlotGraph g;
  kxplat::SetFakeClock(5000000, 0);
  struct Restore {
    ~Restore() { kxplat::ClearFakeClock(); }
  } restore;
  auto advance = [](uInt32 ms) { kxplat::AdvanceFakeClock(static_cast<int64_t>(ms) * 1000); };
  AutoScrollState state;
  const Rect area{21, 31, 119, 179};
  Point applied{};
  auto step = [&](int16 h) {
    EXPECT_EQ(GraphAutoScroll(g.fp, g.graph, area, Point{60, h}, &applied, 0, &state, 0), 0);
    return applied.h;
  };
  EXPECT_EQ(step(188), 0);  // armed
  advance(2 * kCursorTrackInterval);
  EXPECT_EQ(step(188), 0);
  advance(kCursorTrackInterval);
  EXPECT_EQ(step(188), 10);  // three intervals: the X scale moves by 10
  EXPECT_NEAR(g.Map(g.kX).dMin, 10, 1e-9);
  advance(kCursorTrackInterval / 2);
  EXPECT_EQ(step(188), 0);
  advance(kCursorTrackInterval / 2);
  EXPECT_EQ(step(188), 10);
  EXPECT_EQ(step(100), 0);  // back inside: disarmed
  EXPECT_FALSE(state.armed);
}

// Painting a graph's plots draws its cursors over them, on their data.
TEST_F(CursorDrawing, PaintingTheGraphDrawsItsCursorsLast) {
  PlotGraph g;
  Matrix2 m;
  g.MakeCursors(1);
  g.Put(0, kCursorSnap | 2, 9, 0x00FFFF, 0, 0);
  g.Cur(0).plot = 1, g.Cur(0).index = 60;
  const Bytes td = Arr({-1, -1}, Num(kTDF64));
  ASSERT_EQ(DrawGraphPlots(g.fp, g.graph, td.data(), &m.h, 1), 0);
  EXPECT_EQ(V(g.Cur(0).locH), 91);
  EXPECT_EQ(V(g.Cur(0).locV), 59);
  const kxplat::Image img = Pixels();
  EXPECT_EQ(img.At(91, 59) & 0xFFFFFF, 0x00FFFFu);  // the filled square
  EXPECT_EQ(img.At(91, 25) & 0xFFFFFF, 0x00FFFFu);  // the vertical line
  if (UHandle &plots = g.List()) PlotListResize(&plots, 0);
}

// The mover on snapped and free cursors.
TEST_F(CursorDrawing, TheMoversEdgeCases) {
  PlotGraph g;
  Matrix2 m;
  Owned owned(g, m);
  g.MakeCursors(2);
  auto snap = [&](int32 i, uInt32 plot, uInt32 index, bool active) {
    g.Put(i, kCursorSnap | 2, 8, 0xFF0000, 0, 0);
    g.Cur(i).plot = plot, g.Cur(i).index = index, g.Cur(i).active = active;
  };
  const Point up{-1, 0}, left{0, -1}, right{0, 1};
  // Up at the last plot: no such point, the cursor stays.
  snap(0, 1, 5, true), snap(1, 0, 5, false);
  ASSERT_EQ(MoveActiveCursors(g.fp, g.graph, up), 0);
  EXPECT_EQ(V(g.Cur(0).plot), 1u);
  // Left at index 0 keeps the index; right moves to the next point.
  snap(0, 1, 0, true);
  ASSERT_EQ(MoveActiveCursors(g.fp, g.graph, left), 0);
  EXPECT_EQ(V(g.Cur(0).index), 0u);
  ASSERT_EQ(MoveActiveCursors(g.fp, g.graph, right), 0);
  EXPECT_EQ(V(g.Cur(0).index), 1u);
  EXPECT_EQ(V(g.Cur(0).y), 1);
  // A cursor at index 0 holds the left step for the cursors after it.
  snap(0, 1, 0, true), snap(1, 1, 10, true);
  ASSERT_EQ(MoveActiveCursors(g.fp, g.graph, left), 0);
  EXPECT_EQ(V(g.Cur(0).index), 0u);
  EXPECT_EQ(V(g.Cur(1).index), 10u);
  snap(0, 1, 10, true), snap(1, 1, 0, true);
  ASSERT_EQ(MoveActiveCursors(g.fp, g.graph, left), 0);
  EXPECT_EQ(V(g.Cur(0).index), 9u);
  EXPECT_EQ(V(g.Cur(1).index), 0u);
  // A free cursor moves by the pixels and takes the values there.
  g.Put(1, 2, 8, 0xFF0000, 69, 81);
  g.Cur(1).active = 1, g.Cur(0).active = 0;
  ASSERT_EQ(MoveActiveCursors(g.fp, g.graph, right), 0);
  EXPECT_EQ(V(g.Cur(1).locH), 82);
  EXPECT_EQ(V(g.Cur(1).x), 51);
  // No step: nothing.
  ASSERT_EQ(MoveActiveCursors(g.fp, g.graph, Point{0, 0}), 0);
  EXPECT_EQ(V(g.Cur(1).locH), 82);
}

}  // namespace

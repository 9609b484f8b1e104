// The cursor display and mover of a graph built by hand: rows selected
// only when in view, the walk over the visible cells, the row update
// masks, the z column shown and hidden with the type, the name text found
// by its parents, and the messages of the mover and of a row's lock.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "cursorfixture.h"
#include "kxctrlrecs.h"
#include "kxcursorpal.h"
#include "kxobjmsg.h"
#include "kxobjquery.h"
#include "kxpanel.h"
#include "mgfont.h"
#include "winput.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new plottest::Env);

using cursortest::CursorGraph;

UHandle NameHandle(const std::string &s);

template <class T>
T V(T v) {
  return v;
}

Rect R(int32 t, int32 l, int32 b, int32 r) {
  return Rect{static_cast<int16>(t), static_cast<int16>(l), static_cast<int16>(b), static_cast<int16>(r)};
}

// A graph with a display (rows 20 high, two visible, first index in the
// array's private data) and a mover of four Booleans.
struct PalGraph : CursorGraph {
  static constexpr int32 kIndexAt = kColor + 16;
  int32 display = 0, row = 0, content = 0, mover = 0;
  int32 ctl[kRowControls] = {};
  int32 buttons[4] = {};
  UHandle indexes = nullptr;

  explicit PalGraph(int16 type = kGraphWaveform) : CursorGraph(type) {
    display = NewOHeapObj(fp, static_cast<int32>(sizeof(ArrayRec)), kClassArray);
    row = NewOHeapObj(fp, static_cast<int32>(sizeof(ClusterRec)), kClassCluster);
    content = NewOHeapObj(fp, kCosmBgColor + 4, kClassCosmetic);
    Hdr(content).partID = 28, Hdr(content).owner = display;
    Hdr(display).bounds = R(200, 10, 250, 400);
    Hdr(row).bounds = R(204, 14, 224, 300);
    Hdr(row).owner = display, Hdr(row).partID = kCursorRowPart;
    int32 parts = List({content, row});
    auto *a = kx::ObjRec<ArrayRec>(fp, display);
    a->ddo.grouper.partsList = parts;
    a->elementDdo = row;
    a->nRC = Point{1, 0};
    a->dsOffset = kIndexAt;
    indexes = DSNewHClr(8);
    reinterpret_cast<int32 *>(*indexes)[0] = 1;
    std::memcpy(block.data() + kIndexAt, &indexes, sizeof indexes);
    // The visible columns: name, x, y, (z hidden), then active, style, lock.
    const int32 left[kRowControls] = {4,  42,  80,  118, 14,  90,  140, 190, 138, 176,
                                      214, 252, 290, 328, 366, 404, 442, 190, 210, 230};
    for (int32 i = 0; i < kRowControls; ++i) {
      const bool visible = i == kRowName || i == kRowX || i == kRowY || i == kRowZ || i >= kRowActive;
      ctl[i] = NewOHeapObj(fp, static_cast<int32>(sizeof(NumericRec)), i == kRowName ? kClassString
                                                                          : i >= kRowActive ? kClassBoolean
                                                                                            : kClassNumeric);
      const int32 width = i == kRowName ? 74 : i >= kRowActive ? 18 : 48;
      const int32 top = visible ? 204 : 258;
      Hdr(ctl[i]).bounds = R(top, left[i], top + 18, left[i] + width);
      Hdr(ctl[i]).owner = row;
      if (!visible || i == kRowZ) Hdr(ctl[i]).flags |= kObjFlagHidden;
    }
    kx::ObjRec<ClusterRec>(fp, row)->ddoList = List(std::vector<int32>(ctl, ctl + kRowControls));
    AddPart(display, kCursorDisplayPart);

    mover = NewOHeapObj(fp, static_cast<int32>(sizeof(ClusterRec)), kClassCluster);
    for (int32 i = 0; i < 4; ++i) {
      buttons[i] = NewOHeapObj(fp, static_cast<int32>(sizeof(NumericRec)), kClassBoolean);
      Hdr(buttons[i]).partID = static_cast<int16>(kCursorMoverLeft + i), Hdr(buttons[i]).owner = mover;
    }
    kx::ObjRec<ClusterRec>(fp, mover)->ddoList = List(std::vector<int32>(buttons, buttons + 4));
    AddPart(mover, kCursorMoverPart);
  }
  ~PalGraph() { DSDisposeHandle(indexes); }
  ObjPartHeader &Hdr(int32 obj) { return *kx::PartHdr(fp, obj); }
  int32 List(const std::vector<int32> &objs) {
    int32 list = NewOHeapObj(fp, 8, kClassList);
    kx::OHeapWord(fp, list) = 0;
    for (int32 o : objs) EXPECT_EQ(ObjListInsert(fp, &list, o, ObjListCount(fp, list)), 0);
    return list;
  }
  void SetFirst(int32 first) { reinterpret_cast<int32 *>(*indexes)[1] = first; }
  Point Cell() { return kx::ObjRec<ArrayRec>(fp, display)->oRC; }
  int16 Left(int32 place) { return Hdr(ctl[place]).bounds.left; }
};

TEST(CursorDisplay, FindsItsPartsAndOlderGraphsHaveNone) {
  PalGraph g;
  EXPECT_EQ(CursorDisplayOf(g.fp, g.graph), g.display);
  EXPECT_EQ(CursorMoverOf(g.fp, g.graph), g.mover);
  EXPECT_EQ(CursorDisplayRow(g.fp, g.display), g.row);
  EXPECT_EQ(CursorRowControl(g.fp, g.row, kRowLock), g.ctl[kRowLock]);
  EXPECT_EQ(CursorRowControl(g.fp, g.row, kRowControls), 0);
  CursorGraph old;
  old.MakeCursors(2);
  EXPECT_EQ(CursorDisplayOf(old.fp, old.graph), 0);
  EXPECT_EQ(CursorMoverOf(old.fp, old.graph), 0);
  // Nothing of the display runs on a graph without one.
  CursorPaletteUpdateRows(old.fp, old.graph, 0x7F);
  CursorPaletteShowZ(old.fp, old.graph);
  EXPECT_FALSE(CursorPaletteSelectRow(old.fp, 0, 0, nullptr));
}

TEST(CursorDisplay, SelectsOnlyRowsInView) {
  struct Case {
    int32 first, cursor;
    bool selected;
    int16 cellV, top;
  } cases[] = {
      {5, 7, false, 0, 204},  // past the two visible rows: the element stays
      {5, 4, false, 0, 204},  // above the first
      {5, 6, true, 1, 224},   // the second visible row, one cell down
      {5, 5, true, 0, 204},
      {0, 1, true, 1, 224},
  };
  for (const Case &c : cases) {
    PalGraph g;
    g.SetFirst(c.first);
    int32 previous = -1;
    EXPECT_EQ(CursorPaletteSelectRow(g.fp, g.display, c.cursor, &previous) != 0, c.selected) << c.cursor;
    EXPECT_EQ(V(g.Cell().v), c.cellV) << c.cursor;
    EXPECT_EQ(V(g.Hdr(g.row).bounds.top), c.top) << c.cursor;
    if (c.selected) {
      EXPECT_EQ(previous, c.first);
      // The second call puts the element back.
      EXPECT_TRUE(CursorPaletteSelectRow(g.fp, g.display, previous, nullptr));
      EXPECT_EQ(V(g.Hdr(g.row).bounds.top), 204);
    } else {
      EXPECT_EQ(previous, -1);
    }
  }
  // Cells grown by one pixel on each side with flag bit 18.
  PalGraph g;
  g.Hdr(g.display).flags |= 1 << 18;
  ASSERT_TRUE(CursorPaletteSelectRow(g.fp, g.display, 1, nullptr));
  EXPECT_EQ(V(g.Hdr(g.row).bounds.top), 226);
}

TEST(CursorDisplay, VisitsEveryVisibleCellAndEndsWhereItBegan) {
  PalGraph g;
  g.MakeCursors(3);
  g.SetFirst(2);
  kx::ObjRec<ArrayRec>(g.fp, g.display)->nRC = Point{2, 0};
  ASSERT_TRUE(CursorPaletteSelectRow(g.fp, g.display, 3, nullptr));
  struct Seen {
    std::vector<int32> index, top;
    std::vector<bool> cursor;
  } seen;
  ForEachCursorPaletteRow(
      g.fp, g.display, g.graph,
      [](OHeap h, int32 row, GraphCursorRec *c, int32 index, void *u) {
        auto *s = static_cast<Seen *>(u);
        s->index.push_back(index), s->top.push_back(kx::PartHdr(h, row)->bounds.top), s->cursor.push_back(c != nullptr);
      },
      1, &seen);
  EXPECT_EQ(seen.index, (std::vector<int32>{3, 4, 2}));
  EXPECT_EQ(seen.top, (std::vector<int32>{224, 244, 204}));
  EXPECT_EQ(seen.cursor, (std::vector<bool>{false, false, true}));  // only cursor 2 exists
  EXPECT_EQ(V(g.Cell().v), 1);
  EXPECT_EQ(V(g.Hdr(g.row).bounds.top), 224);
  // A hidden element or content part: no visit.
  g.Hdr(g.content).flags |= kObjFlagHidden;
  seen = Seen{};
  ForEachCursorPaletteRow(
      g.fp, g.display, g.graph, [](OHeap, int32, GraphCursorRec *, int32, void *u) { static_cast<Seen *>(u)->index.push_back(0); },
      1, &seen);
  EXPECT_TRUE(seen.index.empty());
}

TEST(CursorDisplay, RowMasksChooseTheControls) {
  PalGraph g;
  GraphCursorRec c{};
  struct Case {
    int32 mask;
    uInt8 active;
    int32 touched;
  } cases[] = {
      {kRowShowX | kRowInval, 1, kRowShowX},
      {kRowShowX | kRowInval, 0, 0},  // not active, not forced
      {kRowShowX | kRowShowAlways | kRowInval, 0, kRowShowX},
      {0x17 | kRowInval, 1, 0x7},
      {kRowShowActive | kRowShowAlways, 0, kRowShowActive},  // the content part decides how
      {kRowShowZ | kRowDisplay, 1, kRowShowZ},
      {kRowShowAlways | kRowInval, 1, 0},
  };
  for (const Case &k : cases) {
    c.active = k.active;
    EXPECT_EQ(CursorRowShowValues(g.fp, g.row, &c, k.mask), k.touched) << k.mask;
  }
  EXPECT_EQ(CursorRowShowValues(g.fp, g.row, nullptr, 0x7F), 0);
}

TEST(CursorDisplay, TheZColumnFollowsTheGraphType) {
  PalGraph g(kGraphIntensity);
  const int16 y = g.Left(kRowY), active = g.Left(kRowActive), style = g.Left(kRowStyle), name = g.Left(kRowName);
  CursorPaletteShowZ(g.fp, g.graph);
  EXPECT_EQ(g.Hdr(g.ctl[kRowZ]).flags & kObjFlagHidden, 0);
  EXPECT_EQ(g.Left(kRowZ), g.Hdr(g.ctl[kRowY]).bounds.right + 2);
  EXPECT_EQ(g.Left(kRowActive), active + 50);
  EXPECT_EQ(g.Left(kRowStyle), style + 50);
  EXPECT_EQ(g.Left(kRowY), y);
  EXPECT_EQ(g.Left(kRowName), name);
  // Shown already: nothing moves again.
  CursorPaletteShowZ(g.fp, g.graph);
  EXPECT_EQ(g.Left(kRowActive), active + 50);
  // Another type hides z and closes the gap.
  g.Rec().graphType = kGraphWaveform;
  CursorPaletteShowZ(g.fp, g.graph);
  EXPECT_NE(g.Hdr(g.ctl[kRowZ]).flags & kObjFlagHidden, 0);
  EXPECT_EQ(g.Left(kRowActive), active);
  EXPECT_EQ(g.Left(kRowStyle), style);
  // The direction bit.
  CursorPaletteSetZDir(g.fp, g.graph, 1);
  EXPECT_EQ(g.Hdr(g.ctl[kRowZ]).flags & 1, 1);
  CursorPaletteSetZDir(g.fp, g.graph, 0);
  EXPECT_EQ(g.Hdr(g.ctl[kRowZ]).flags & 1, 0);
}

TEST(CursorDisplay, NameTextIsFoundByItsParents) {
  PalGraph g;
  const int32 text = NewOHeapObj(g.fp, static_cast<int32>(sizeof(ObjPartHeader)), kClassLabel);
  g.Hdr(text).owner = g.ctl[kRowName];
  struct Case {
    int16 part, arrayPart;
    int32 ownerPlace;
    bool yes;
  } cases[] = {
      {11, kCursorDisplayPart, kRowName, true},
      {10, kCursorDisplayPart, kRowName, false},  // not the text part
      {11, 8013, kRowName, false},                // another array
      {11, kCursorDisplayPart, kRowX, false},     // a numeric's part
  };
  for (const Case &c : cases) {
    g.Hdr(text).partID = c.part;
    g.Hdr(text).owner = g.ctl[c.ownerPlace];
    g.Hdr(g.display).partID = c.arrayPart;
    int32 graph = -1;
    EXPECT_EQ(IsCursorNameText(g.fp, text, &graph) != 0, c.yes) << c.part << " " << c.arrayPart;
    EXPECT_EQ(graph, c.yes ? g.graph : 0);
  }
  EXPECT_FALSE(IsCursorNameText(g.fp, 0, nullptr));
}

TEST(CursorDisplay, TheMoverStepsTheActiveCursorsByItsButtons) {
  struct Case {
    int32 button, message, modifiers;
    bool pressed;
    int16 dv, dh;
  } cases[] = {
      {0, 0, 0, true, 0, -1},        {1, 0, 0, true, 0, 1},         {2, 0, 0, true, -1, 0},
      {3, 0, 0, true, 1, 0},         {1, kCursorMsgTrack, kModShift, true, 0, 2},
      {1, 0, kModShift, true, 0, 1},  // Shift doubles only while tracking
      {1, 0, 0, false, 0, 0},         // the button's value is false
  };
  for (const Case &c : cases) {
    PalGraph g;
    g.MakeCursors(2);
    g.Cur(0).active = 1, g.Cur(0).locV = 50, g.Cur(0).locH = 50, g.Cur(0).flags = 2;
    g.Cur(1).locV = 50, g.Cur(1).locH = 50;
    g.Priv().mover[c.button] = c.pressed;
    const int32 path[] = {g.graph, g.mover, g.buttons[c.button]};
    const CursorPaletteHit hit{kCursorMoverPart, 0, c.modifiers};
    EXPECT_EQ(CursorPaletteDoit(g.fp, g.graph, path, 3, c.message, hit, kCursorReplyActed), kCursorReplyActed);
    EXPECT_EQ(V(g.Cur(0).locV), 50 + c.dv) << c.button;
    EXPECT_EQ(V(g.Cur(0).locH), 50 + c.dh) << c.button;
    EXPECT_EQ(V(g.Cur(1).locH), 50);  // not active
  }
}

TEST(CursorDisplay, TheLockButtonOfAnIntensityGraphTogglesWithoutAMenu) {
  PalGraph g(kGraphIntensity);
  g.MakeCursors(1);
  const int32 path[] = {g.graph, g.display, g.row, g.ctl[kRowLock]};
  const CursorPaletteHit hit{kCursorDisplayPart, 0, 0};
  ASSERT_EQ(CursorPaletteDoit(g.fp, g.graph, path, 4, 7, hit, kCursorReplyActed), kCursorReplyActed);
  EXPECT_EQ(g.Cur(0).flags & (kCursorSnap | kCursorLockPlot), kCursorSnap);
  EXPECT_EQ(V(g.Cur(0).locked), 1);
  ASSERT_EQ(CursorPaletteDoit(g.fp, g.graph, path, 4, 7, hit, kCursorReplyActed), kCursorReplyActed);
  EXPECT_EQ(g.Cur(0).flags & (kCursorSnap | kCursorLockPlot), 0u);
  EXPECT_EQ(V(g.Cur(0).locked), 0);
  // Without the acted bit nothing happens.
  ASSERT_EQ(CursorPaletteDoit(g.fp, g.graph, path, 4, 7, hit, 0), 0);
  EXPECT_EQ(g.Cur(0).flags & kCursorSnap, 0u);
}

TEST(CursorDisplay, ANameEditMeasuresTheLabelsAgain) {
  PalGraph g;
  g.MakeCursors(1);
  g.Cur(0).name = NameHandle("renamed cursor");
  g.Cur(0).flags = kCursorShowName;
  const int32 path[] = {g.graph, g.display, g.row, g.ctl[kRowName]};
  const CursorPaletteHit hit{kCursorDisplayPart, 0, 0};
  ASSERT_EQ(CursorPaletteDoit(g.fp, g.graph, path, 4, 7, hit, kCursorReplyNameEdit), kCursorReplyNameEdit);
  const FontID font = GetCursorLabelFont(g.fp, g.graph);
  EXPECT_EQ(V(g.Cur(0).txWidth), CursorLabelTextSize(reinterpret_cast<const uInt8 *>("renamed cursor"), 14, font).h);
  TDisposeFont(font);
}

TEST(CursorDisplay, LockMenuItemsSetTheModeAndPlot) {
  PalGraph g;
  g.MakeCursors(1);
  struct Case {
    int32 item;
    uInt32 flags, plot;
    uInt8 locked;
  } cases[] = {{3, kCursorSnap | kCursorLockPlot, 0, 1}, {7, kCursorSnap | kCursorLockPlot, 2, 1},
               {2, kCursorSnap, 2, 1},                    {1, 0, 2, 0},
               {4, 0, 2, 0}};  // the separator
  for (const Case &c : cases) {
    ASSERT_EQ(CursorPaletteLockItem(g.fp, g.graph, 0, c.item), 0);
    EXPECT_EQ(g.Cur(0).flags & (kCursorSnap | kCursorLockPlot), c.flags) << c.item;
    EXPECT_EQ(V(g.Cur(0).plot), c.plot) << c.item;
    EXPECT_EQ(V(g.Cur(0).locked), c.locked) << c.item;
  }
  EXPECT_EQ(CursorPaletteLockItem(g.fp, g.graph, 5, 1), 0);  // no such cursor
}

TEST(CursorDisplay, NewRowsGetTheDefaultsOfTheirVisibleRow) {
  PalGraph g;
  g.MakeCursors(4);
  g.SetFirst(2);
  for (int32 i = 0; i < 4; ++i) g.Cur(i).flags = 138, g.Cur(i).glyph = 16, g.Cur(i).x = 10, g.Cur(i).y = 50;
  CursorPaletteDrawSymbols(g.fp, g.graph);
  // Cursors 2 and 3 are shown, in visible rows 0 and 1; 0 and 1 are not.
  const char *names[] = {"", "", "Cursor 0", "Cursor 1"};
  for (int32 i = 0; i < 4; ++i) {
    const bool shown = i >= 2;
    UHandle name = g.Cur(i).name;
    std::string text;
    if (name) text.assign(reinterpret_cast<const char *>(*name) + 4, static_cast<size_t>(*reinterpret_cast<int32 *>(*name)));
    EXPECT_EQ(text, names[i]) << i;
    EXPECT_EQ((g.Cur(i).flags & kCursorNew) == 0, shown) << i;
    EXPECT_EQ(g.Cur(i).flags & 0xF, 0xAu) << i;  // full vertical and horizontal lines
    EXPECT_EQ(V(g.Cur(i).glyph), 16u);
    EXPECT_EQ(V(g.Cur(i).color), 0xFFFF00u);
    if (shown) {
      EXPECT_EQ(V(g.Cur(i).locH), 10);
      EXPECT_EQ(V(g.Cur(i).txV), g.Cur(i).locV - 20);
      EXPECT_GT(V(g.Cur(i).txWidth), 0) << i;  // the label measured
      EXPECT_GT(V(g.Cur(i).txHeight), 0) << i;
    }
  }
  EXPECT_EQ(V(g.Cell().v), 0);
}

}  // namespace

namespace {

// A cursor name as the list stores it ({int32 length, bytes}).
UHandle NameHandle(const std::string &s) {
  UHandle h = DSNewHandle(4 + static_cast<int32>(s.size()));
  const int32 n = static_cast<int32>(s.size());
  std::memcpy(*h, &n, 4);
  if (n) std::memcpy(*h + 4, s.data(), s.size());
  return h;
}

TEST(CursorLabels, AreMeasuredInTheLabelFontAndReportShownChanges) {
  PalGraph g;
  g.MakeCursors(3);
  g.Cur(0).name = NameHandle("Cursor 0");
  g.Cur(0).flags = kCursorShowName;
  g.Cur(1).name = NameHandle("a much longer name");  // label not shown
  // Cursor 2 has no name: one line high, no width.
  const FontID font = GetCursorLabelFont(g.fp, g.graph);  // the row's name has no text: the app font
  Bool32 changed = 0;
  ASSERT_EQ(MeasureCursorLabels(g.fp, g.graph, &changed), 0);
  EXPECT_TRUE(changed);
  const Point s0 = CursorLabelTextSize(reinterpret_cast<const uInt8 *>("Cursor 0"), 8, font);
  const Point s1 = CursorLabelTextSize(reinterpret_cast<const uInt8 *>("a much longer name"), 18, font);
  ASSERT_GT(s0.h, 0);
  EXPECT_EQ(V(g.Cur(0).txHeight), s0.v);
  EXPECT_EQ(V(g.Cur(0).txWidth), s0.h);
  EXPECT_EQ(V(g.Cur(1).txWidth), s1.h);
  EXPECT_GT(s1.h, s0.h);
  EXPECT_EQ(V(g.Cur(2).txHeight), s0.v);
  EXPECT_EQ(V(g.Cur(2).txWidth), 0);
  // Measured again nothing changes; a hidden label's change is not reported.
  ASSERT_EQ(MeasureCursorLabels(g.fp, g.graph, &changed), 0);
  EXPECT_FALSE(changed);
  g.Cur(1).txWidth = 1;
  ASSERT_EQ(MeasureCursorLabels(g.fp, g.graph, nullptr), 0);
  EXPECT_EQ(V(g.Cur(1).txWidth), s1.h);
  EXPECT_FALSE(CursorMeasureLabel(&g.Cur(1), font));
  g.Cur(0).txWidth = 0;
  EXPECT_TRUE(CursorMeasureLabel(&g.Cur(0), font));
  EXPECT_FALSE(CursorMeasureLabel(nullptr, font));
  TDisposeFont(font);
  // A name handle that claims more bytes than it holds is measured by what it holds.
  reinterpret_cast<int32 *>(*g.Cur(1).name)[0] = 1000;
  ASSERT_EQ(MeasureCursorLabels(g.fp, g.graph, nullptr), 0);
  EXPECT_EQ(V(g.Cur(1).txWidth), s1.h);
  // A graph without cursors has nothing to measure.
  CursorGraph none;
  changed = 1;
  EXPECT_EQ(MeasureCursorLabels(none.fp, none.graph, &changed), 0);
  EXPECT_FALSE(changed);
}

}  // namespace

namespace {

// The face (part 21) of the row's style button.
int32 AddFace(PalGraph &g) {
  const int32 style = g.ctl[kRowStyle];
  const int32 face = NewOHeapObj(g.fp, kCosmBgColor + 4, kClassCosmetic);
  g.Hdr(face).partID = 21, g.Hdr(face).owner = style;
  g.Hdr(face).bounds = g.Hdr(style).bounds;
  kx::ObjRec<NumericRec>(g.fp, style)->ddo.grouper.partsList = g.List({face});
  return face;
}

TEST(CursorDisplayColour, TheStyleFaceIsTheRowCursorsColour) {
  PalGraph g;
  g.MakeCursors(3);
  g.Cur(1).color = 0x00FF00;
  const int32 face = AddFace(g);
  g.SetFirst(1);  // the element stands on cursor 1's row
  auto path = [&](int32 last) {
    return std::vector<ObjPathStep>{{g.graph, 0, 0, 0}, {g.display, 0, 0, 0}, {g.row, 0, 0, 0},
                                    {g.ctl[kRowStyle], 0, 0, 0}, {last, 0, 0, 0}};
  };
  struct Case {
    int32 hit;
    bool onFace;
    int32 result;
    bool target;
  } cases[] = {
      {kHRColorCopy, true, kHRColorCopy, true},
      {kHRColorPick, true, kHRColorPick, true},
      {kHRHit, true, kHRHit, false},          // not a colouring hit
      {kHRColorPick, false, kHRColorPick, false},  // not the face
  };
  for (const Case &c : cases) {
    std::vector<ObjPathStep> p = path(c.onFace ? face : g.ctl[kRowActive]);
    HitReply r{};
    EXPECT_EQ(CursorPaletteHitTest(g.fp, g.graph, p.data(), 5, &r, c.hit), c.result) << c.hit;
    EXPECT_EQ(r.colorMask, c.target ? 0x900 : 0) << c.hit;
    if (c.target) {
      EXPECT_EQ(p[1].kind, -3);
      EXPECT_EQ(p[1].link, 2);
      EXPECT_EQ(p[1].index, 1);
      EXPECT_EQ(r.colors[0], 0x00FF00);
    }
  }
  // A short path is no target; a row past the list answers a plain hit.
  std::vector<ObjPathStep> p = path(face);
  HitReply r{};
  EXPECT_EQ(CursorPaletteHitTest(g.fp, g.graph, p.data(), 4, &r, kHRColorPick), kHRColorPick);
  g.SetFirst(3);
  EXPECT_EQ(CursorPaletteHitTest(g.fp, g.graph, p.data(), 5, &r, kHRColorPick), kHRHit);
  EXPECT_EQ(r.colorMask, 0);
}

TEST(CursorDisplayColour, IsReadAndSetByCursor) {
  PalGraph g;
  g.MakeCursors(2);
  AddFace(g);
  DColor c = 0;
  ASSERT_TRUE(CursorPaletteCurrentColor(g.fp, g.graph, 1, &c));
  EXPECT_EQ(c, 0xFFFF00);
  EXPECT_FALSE(CursorPaletteCurrentColor(g.fp, g.graph, 2, &c));
  EXPECT_FALSE(CursorPaletteCurrentColor(g.fp, g.graph, -1, &c));
  for (Bool32 redraw : {0, 1}) {
    const DColor colour = redraw ? 0x1000000 : 0x0000FF;  // transparent: no marks left
    ASSERT_EQ(CursorPaletteSetColor(g.fp, g.graph, 1, colour, redraw), 0);
    EXPECT_EQ(V(g.Cur(1).color), static_cast<uInt32>(colour));
    EXPECT_EQ(V(g.Cur(0).color), 0xFFFF00u);
  }
  EXPECT_NE(CursorPaletteSetColor(g.fp, g.graph, 5, 0, 0), 0);
}

}  // namespace

namespace {

// The display's default element, as the array's GetDataPtr hands it out
// for the element in default mode.
GraphCursorRec gDefaultRow;
int32 gDefaultAsked = 0;
int32 DefaultRowPtr(OHeap, int32, ObjArg part, ObjArg mode, ObjArg) {
  ++gDefaultAsked;
  return mode.Int() == 1 && part.Int() ? static_cast<int32>(reinterpret_cast<uintptr_t>(&gDefaultRow)) : 0;
}

TEST(CursorDisplayDefaults, AreWrittenIntoTheDefaultElement) {
  PalGraph g;
  // Without a GetDataPtr that reaches it: the debug line, nothing written.
  const bool had = !ObjSlotIsErrorMethod(kClassArray, kMsgGetDataPtr);
  ObjSetErrorMethod(kClassArray, kMsgGetDataPtr);
  EXPECT_NE(CursorPaletteWriteDefaults(g.fp, g.display), 0);
  ObjSetMethod<kMsgGetDataPtr>(kClassArray, DefaultRowPtr);
  gDefaultRow = GraphCursorRec{};
  gDefaultRow.x = 2.5;
  ASSERT_EQ(CursorPaletteWriteDefaults(g.fp, g.display), 0);
  EXPECT_EQ(gDefaultAsked, 1);
  EXPECT_EQ(V(gDefaultRow.flags), 138u);
  EXPECT_EQ(V(gDefaultRow.glyph), 16u);
  EXPECT_EQ(V(gDefaultRow.color), 0xFFFF00u);
  EXPECT_EQ(V(gDefaultRow.mode), 32u);
  EXPECT_EQ(V(gDefaultRow.x), 2.5);  // the other fields keep the row's defaults
  // Not an array, or no display: nothing asked.
  EXPECT_NE(CursorPaletteWriteDefaults(g.fp, g.row), 0);
  EXPECT_NE(CursorPaletteWriteDefaults(g.fp, 0), 0);
  EXPECT_EQ(gDefaultAsked, 1);
  if (had) {
    ObjSetMethodAny(kClassArray, kMsgGetDataPtr, nullptr);
  } else {
    ObjSetErrorMethod(kClassArray, kMsgGetDataPtr);
  }
}

}  // namespace

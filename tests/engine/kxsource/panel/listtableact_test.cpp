// The listbox's and the table's hit testing, scroll bars, in-place editing
// and pop-up items on a panel: the items as text through the edit label
// and back, the hit answers and cursors as tables, a scroll-bar press and
// thumb drag, pop-up choices carried out, a table cell edited and
// committed or left, key navigation, and the text tool's settings.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clock.h"
#include "ctldata.h"
#include "kxclasses.h"
#include "kxctlaction.h"
#include "kxctrlneighbours.h"
#include "kxctrlop.h"
#include "kxtextpart.h"
#include "kxdataspace.h"
#include "kxlistbox.h"
#include "kxlistboxact.h"
#include "kxpanel.h"
#include "kxpopup.h"
#include "kxrunctl.h"
#include "kxtable.h"
#include "kxtableact.h"
#include "kxtypemgr.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "sbar.h"
#include "tdbuild.h"
#include "winput.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);
const auto *const kTypes = testing::AddGlobalTestEnvironment(new panelfix::TypesEnv);

constexpr int32 kDDO = kx::FourCC("DDO ");

UHandle Str(const std::string &s) {
  UHandle h = DSNewHandle(4 + int32(s.size()));
  *reinterpret_cast<int32 *>(*h) = int32(s.size());
  std::memcpy(*h + 4, s.data(), s.size());
  return h;
}
std::string TextOf(UHandle h) {
  if (!h) return {};
  return std::string(reinterpret_cast<const char *>(*h + 4), size_t(*reinterpret_cast<int32 *>(*h)));
}
std::string LabelText(TRec te) {
  LStrHandle t = TGetText(te);
  return t ? std::string(reinterpret_cast<const char *>((*t)->str), size_t((*t)->cnt)) : std::string();
}
void SetLabelText(TRec te, const std::string &s) {
  TSetTextBytes(te, reinterpret_cast<const uInt8 *>(s.data()), int32(s.size()));
}

class ListTableAct : public panelfix::PanelFixture {
 protected:
  static constexpr int32 kPriv = 1024;
  void SetUp() override {
    PanelFixture::SetUp();
    kxplat::SetFakeClock(4'000'000, 0);
    data_ = std::make_unique<ctldata::Hooks>();
    InstallPanelWiring();
    RegisterListboxMethods();
    RegisterListboxActions();
    RegisterTableMethods();
    RegisterTableActions();
    p = std::make_unique<panelheap::Panel>(Rect{0, 0, 150, 200}, 0xFFFFFF);
    p->SetWindow(window);
    ASSERT_EQ(TMNewVI(p->VI()), 0);
    block.assign(4096, 0);
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), p->heap, 0);
  }
  void TearDown() override {
    PanelHooks().trackPopup = nullptr;
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), nullptr, 0);
    TMDisposeVI(p->VI());
    p->SetWindow(nullptr);
    p.reset();
    data_.reset();
    kxplat::ClearFakeClock();
    PanelFixture::TearDown();
  }
  UPtr At(int32 offset) { return reinterpret_cast<UPtr>(block.data()) + offset; }
  std::unique_ptr<ctldata::Hooks> data_;
  std::unique_ptr<panelheap::Panel> p;
  std::vector<uInt8> block;
};

// ---- Listbox ----

class ListboxUI : public ListTableAct {
 protected:
  static constexpr Rect kContent{10, 10, 90, 150};
  void SetUp() override {
    ListTableAct::SetUp();
    int32 dco = 0;
    lb = p->Control(kClassListbox, Rect{8, 8, 92, 152}, &dco);
    const TypeID id = TMAddTypeDesc(p->heap, tdtest::TD("i32").data());
    kx::ObjRec<DataDisplayObjectRec>(p->heap, lb)->typeDesc = id;
    kx::ObjRec<DataControllerRec>(p->heap, dco)->typeDesc = id;
    p->RectPart(lb, kListboxContentID, kContent);
    label = p->Label(Rect{9, 9, 91, 135}, "");
    ListboxObjRec *r = ListboxRecOf(p->heap, lb);
    r->dsOffset = kPriv;
    r->tdOffset = 1;
    r->rowHeight = 16;
    r->numRows = 5;
    r->label = label;
    ListboxData(p->heap, lb)->doubleClick = -1;
    Items({"Alpha", "beta", "Bravo", "gamma"});
  }
  void TearDown() override {
    Items({});
    DSDisposeHandle(ListboxData(p->heap, lb)->items);
    ListTableAct::TearDown();
  }
  void Items(const std::vector<std::string> &names) {
    LBD *d = ListboxData(p->heap, lb);
    for (int32 i = 0; i < ListboxItemCount(d); ++i) {
      if (ListboxItemAt(d, i)->name) DSDisposeHandle(ListboxItemAt(d, i)->name);
      ListboxItemAt(d, i)->name = nullptr;
    }
    ASSERT_EQ(ListboxResizeItems(p->heap, lb, int32(names.size())), 0);
    d = ListboxData(p->heap, lb);
    for (size_t i = 0; i < names.size(); ++i) ListboxItemAt(d, int32(i))->name = Str(names[i]);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    LBD *d = ListboxData(p->heap, lb);
    for (int32 i = 0; i < ListboxItemCount(d); ++i) out.push_back(TextOf(ListboxItemAt(d, i)->name));
    return out;
  }
  int32 Press(int32 phase, Point where) {
    HitReply r{};
    r.partID = kListboxContentID;
    r.phase = phase;
    r.where = where;
    ObjPathStep path[2] = {{lb, kDDO, kSelf, 0}, {}};
    return ObjSendDoit(p->heap, lb, 14, path, &r);
  }
  int32 lb = 0, label = 0;
};

// The items become lines of the label and come back from it: a changed
// name alone keeps the flags, another count resets them, an empty text
// leaves no items; the label is emptied every time.
TEST_F(ListboxUI, ItemsRoundTripThroughTheEditLabel) {
  TRec te = ListboxLabelText(p->heap, lb);
  ASSERT_NE(te, nullptr);
  ListboxItemAt(ListboxData(p->heap, lb), 1)->flags = kItemDisabled | kItemUnselectable;
  EXPECT_EQ(ListboxFillText(p->heap, lb), 0);
  EXPECT_EQ(LabelText(te), "Alpha\nbeta\nBravo\ngamma");
  struct Row {
    const char *text;
    int32 answer;
    std::vector<std::string> names;
    uInt32 flags1;
  } rows[] = {
      {"Alpha\nbeta\nBravo\ngamma", 0, {"Alpha", "beta", "Bravo", "gamma"}, kItemDisabled | kItemUnselectable},
      {"Alpha\nBeta\nBravo\ngamma", 0x40, {"Alpha", "Beta", "Bravo", "gamma"}, kItemDisabled | kItemUnselectable},
      {"one\r\ntwo", 0x40, {"one", "two"}, 0},
      {"a\n\nc\n", 0x40, {"a", "", "c", ""}, 0},
      {"", 0x40, {}, 0},
  };
  for (const Row &r : rows) {
    SetLabelText(te, r.text);
    EXPECT_EQ(ListboxSetItemsFromText(p->heap, lb), r.answer) << r.text;
    EXPECT_EQ(Names(), r.names) << r.text;
    if (r.names.size() > 1) {
      EXPECT_EQ(ListboxItemAt(ListboxData(p->heap, lb), 1)->flags, r.flags1) << r.text;
    }
    EXPECT_EQ(LabelText(te), "") << r.text;
  }
  EXPECT_EQ(panelfix::Asserts(), 0);
}

// The labeling tool's click fills the label and marks the listbox as
// edited; the end of the label's edit takes the lines back and clears it.
TEST_F(ListboxUI, TheLabelingToolEditsTheItemsInTheLabel) {
  HitTestMsg m{kHitLabeling, Point{20, 40}, 0};
  HitReply r{};
  HitReplyInit(&r, m.where);
  std::vector<ObjPathStep> path(kObjPathSteps);
  const int32 answer = HeapHitTest(p->heap, &m, path.data(), &r);
  EXPECT_NE(answer, kHRNone);
  EXPECT_NE(kx::PartHdr(p->heap, lb)->flags & stdListEditLblMask, 0);
  TRec te = ListboxLabelText(p->heap, lb);
  EXPECT_EQ(LabelText(te), "Alpha\nbeta\nBravo\ngamma");
  // While edited, the listbox shows the label's lines in place of its rows.
  Wind saved = nullptr;
  WSetup(window, &saved);
  ObjSendDraw(p->heap, lb, nullptr, 0, kDrawNormal);
  WRestore(saved);
  const kxplat::Image img = Pixels();
  int ink = 0;
  for (int32 y = kContent.top; y < kContent.bottom; ++y)
    for (int32 x = kContent.left; x < kContent.right - 16; ++x) ink += (img.At(x, y) & 0xFFFFFF) < 0x808080;
  EXPECT_GT(ink, 20);
  SetLabelText(te, "x\ny");
  EXPECT_EQ(ListboxEndLabelEdit(p->heap, lb, 0), 0x40);
  EXPECT_EQ(kx::PartHdr(p->heap, lb)->flags & stdListEditLblMask, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"x", "y"}));
}

TEST_F(ListboxUI, HitAnswersAndCursors) {
  Rect content{}, bar{};
  ASSERT_TRUE(ListboxContentRects(p->heap, lb, &content, &bar));
  const Point onBar{int16(bar.top + 30), int16(bar.left + 4)}, onRow{int16(content.top + 20), 40};
  struct Row {
    int32 kind;
    Point where;
    bool indicatorRunMode;
    int32 answer, cursor;
  } rows[] = {
      {kHitOperate + 1, onBar, false, kHRHover, kCursorArrow},
      {kHitOperate, onRow, false, kHROperate, -2},
      {kHitOperate, onRow, true, kHRHit, -2},
      {kHitOperate, onBar, false, kHROperate, -2},
  };
  int32 dco = kx::PartHdr(p->heap, lb)->owner;
  for (const Row &row : rows) {
    kx::ObjRec<FrontPanelDataControllerRec>(p->heap, dco)->dco.flags = row.indicatorRunMode ? 1 : 0;
    p->SetEditMode(!row.indicatorRunMode);
    HitTestMsg m{row.kind, row.where, 0};
    HitReply r{};
    HitReplyInit(&r, m.where);
    r.cursor = -2;
    std::vector<ObjPathStep> path(kObjPathSteps);
    EXPECT_EQ(HeapHitTest(p->heap, &m, path.data(), &r), row.answer) << row.kind;
    if (row.cursor != -2) {
      EXPECT_EQ(r.cursor, row.cursor) << row.kind;
    }
  }
  p->SetEditMode(false);
}

// A press on the bar's lower arrow moves the view one row; the thumb
// dragged to the bottom shows the last page; the press ends on release.
TEST_F(ListboxUI, AScrollBarPressAndThumbDrag) {
  std::vector<std::string> many;
  for (int32 i = 0; i < 40; ++i) many.push_back("item " + std::to_string(i));
  Items(many);
  Rect bar{};
  ASSERT_TRUE(ListboxContentRects(p->heap, lb, nullptr, &bar));
  Wind saved = nullptr;
  WSetup(window, &saved);
  LBD *d = ListboxData(p->heap, lb);
  const Point down{int16(bar.bottom - 4), int16(bar.left + 4)};
  EXPECT_EQ(Press(1, down) & 0x10000, 0x10000);
  EXPECT_EQ(d->topItem, 1);
  Press(2, down);
  EXPECT_EQ(ListboxTrackState().mode, 0) << "the items' tracking was not started";
  Rect parts[4];
  SBarParts(&bar, d->topItem, 5, 40, 1, parts);
  const Point thumb{int16((parts[3].top + parts[3].bottom) / 2), int16(bar.left + 4)};
  Press(1, thumb);
  kxplat::SetFakeClock(4'500'000, 0);
  EXPECT_EQ(Press(3, Point{int16(bar.bottom + 40), thumb.h}) & 0x10000, 0x10000);
  Press(2, Point{int16(bar.bottom + 40), thumb.h});
  EXPECT_EQ(d->topItem, 35) << "the last page";
  WRestore(saved);
  EXPECT_EQ(panelfix::Asserts(), 0);
}

// The pop-up's choices as the driver carries them out: the item's
// disabled state, dragging allowed, the symbol, the symbols shown.
TEST_F(ListboxUI, PopupChoicesAreCarriedOut) {
  struct Choice {
    int32 menuID, value;  // value: list-300 number, or a submenu's item
  };
  static Choice choice;
  PanelHooks().trackPopup = [](Menu menu, Point, int32 *menuID, int32 *item) -> int32 {
    *menuID = choice.menuID;
    *item = choice.menuID == kMenuPopup || choice.menuID == kMenuShow
                ? PopupFindValue(choice.menuID == kMenuPopup ? menu : PopupMenuOf(kMenuShow), choice.value)
                : choice.value;
    return 1;
  };
  p->SetEditMode(true);
  const Point onItem2{int16(kContent.top + 2 * 16 + 5), 40};
  LBD *d = ListboxData(p->heap, lb);
  struct Row {
    Choice c;
    int32 answer;
  } rows[] = {{{kMenuPopup, 20}, 0x10000}, {{kListboxModeMenu, 6}, 0x10000}, {{kListboxSymbolMenu, 4}, 0x10000}};
  for (const Row &r : rows) {
    choice = r.c;
    EXPECT_EQ(RunPanelPopup(p->heap, lb, onItem2) & 0x10000, r.answer) << r.c.menuID << ":" << r.c.value;
  }
  d = ListboxData(p->heap, lb);
  EXPECT_NE(ListboxItemAt(d, 2)->flags & kItemDisabled, 0u);
  EXPECT_EQ(ListboxItemAt(d, 2)->glyph, 3);
  EXPECT_NE(ListboxRecOf(p->heap, lb)->listFlags & kListDragItems, 0);
  p->SetEditMode(false);
}

// ---- Table ----

UHandle Value(int32 rows, int32 cols, const std::vector<std::string> &cells) {
  UHandle h = DSNewHClr(8 + 4 * rows * cols);
  reinterpret_cast<int32 *>(*h)[0] = rows;
  reinterpret_cast<int32 *>(*h)[1] = cols;
  for (size_t i = 0; i < cells.size() && int32(i) < rows * cols; ++i)
    reinterpret_cast<UHandle *>(*h + 8)[i] = Str(cells[i]);
  return h;
}
void FreeValue(UHandle h) {
  if (!h) return;
  const int32 n = reinterpret_cast<int32 *>(*h)[0] * reinterpret_cast<int32 *>(*h)[1];
  for (int32 i = 0; i < n; ++i)
    if (UHandle s = reinterpret_cast<UHandle *>(*h + 8)[i]) DSDisposeHandle(s);
  DSDisposeHandle(h);
}
void FreeStrings(UHandle h) {
  if (!h) return;
  for (int32 i = 0; i < *reinterpret_cast<int32 *>(*h); ++i)
    if (UHandle s = reinterpret_cast<UHandle *>(*h + 4)[i]) DSDisposeHandle(s);
  DSDisposeHandle(h);
}

class TableUI : public ListTableAct {
 protected:
  static constexpr Rect kArea{10, 10, 120, 170};
  void SetUp() override {
    ListTableAct::SetUp();
    int32 dco = 0;
    t = p->Control(kClassTable, Rect{8, 8, 140, 190}, &dco,
                   kTableColHeaders | kTableRowHeaders | kTableSelShown);
    const TypeID id = TMAddTypeDesc(p->heap, tdtest::TD("[2]s").data());
    kx::ObjRec<DataDisplayObjectRec>(p->heap, t)->typeDesc = id;
    kx::ObjRec<DataControllerRec>(p->heap, dco)->typeDesc = id;
    p->RectPart(t, kTableCellArea, kArea, 0xFFFFFF);
    p->RectPart(t, kTableVScroll, Rect{10, 170, 120, 186});
    p->RectPart(t, kTableHScroll, Rect{120, 10, 136, 170});
    editLabel = p->Label(Rect{0, 0, 10, 10}, "");
    TableRec *r = TableRecOf(p->heap, t);
    r->privOffset = kPriv;
    r->privTDOffset = 1;
    r->editLabel = editLabel;
    priv()->selColor = 0x0000FF;
    value() = Value(4, 3, {"a1", "b1", "c1", "a2", "b2", "c2", "a3", "b3", "c3", "a4", "b4", "c4"});
    Wind saved = nullptr;
    WSetup(window, &saved);
    TableDrawCells(p->heap, t, nullptr, value(), 1);
    WRestore(saved);
  }
  void TearDown() override {
    FreeValue(value());
    FreeStrings(priv()->rowHeaders);
    FreeStrings(priv()->colHeaders);
    if (priv()->attrList) DSDisposeHandle(priv()->attrList);
    if (UHandle fonts = reinterpret_cast<UHandle>(TableRecOf(p->heap, t)->fontList)) DSDisposeHandle(fonts);
    ListTableAct::TearDown();
  }
  TablePrivData *priv() { return TablePriv(p->heap, t); }
  UHandle &value() { return *reinterpret_cast<UHandle *>(ctldata::gData + ctldata::kAt); }
  std::string Cell(int32 row, int32 col) {
    TableRec *r = TableRecOf(p->heap, t);
    r->curRow = row;
    r->curCol = col;
    UHandle *c = TableCellPtr(p->heap, t, &value(), 0);
    return c ? TextOf(*c) : "<none>";
  }
  Point Centre(int32 row, int32 col) {
    Rect c{};
    TableGetCellRect(p->heap, t, row, col, &c);
    return Point{int16((c.top + c.bottom) / 2), int16((c.left + c.right) / 2)};
  }
  int32 Hit(int32 kind, Point where, HitReply *r) {
    HitTestMsg m{kind, where, 0};
    HitReplyInit(r, where);
    std::vector<ObjPathStep> path(kObjPathSteps);
    return HeapHitTest(p->heap, &m, path.data(), r);
  }
  int32 Press(int32 phase, Point where, int32 part = kTableCellArea, int32 modifiers = 0) {
    HitReply r{};
    r.partID = part;
    r.phase = phase;
    r.where = where;
    r.modifiers = modifiers;
    ObjPathStep path[2] = {{t, kDDO, kSelf, 0}, {}};
    return ObjSendDoit(p->heap, t, 14, path, &r);
  }
  int32 Key(int32 code, int32 ch = 0, int32 modifiers = 0) {
    WEvent e{};
    e.kind = weKey;
    e.data[kEvWordKey] = code;
    e.data[kEvWordChar] = ch;
    e.data[kEvWordModifiers] = modifiers;
    HitReply r{};
    r.event = &e;
    ObjPathStep path[2] = {{t, kDDO, kSelf, 0}, {}};
    return ObjSendDoit(p->heap, t, 15, path, &r);
  }
  int32 t = 0, editLabel = 0;
};

TEST_F(TableUI, HitAnswersAndCursors) {
  const Point cell = Centre(1, 1);
  Rect c{};
  TableGetCellRect(p->heap, t, -1, 0, &c);
  const Point headerLine{int16(c.bottom + 2), int16((c.left + c.right) / 2)};
  TableGetCellRect(p->heap, t, -1, -1, &c);
  const Point corner{int16(c.top + 2), int16(c.left + 2)};
  struct Row {
    int32 kind;
    Point where;
    int32 answer, cursor;
  } rows[] = {
      {kHitOperate + 1, cell, kHRHover, 11},   {kHitOperate + 1, headerLine, kHRHover, 48},
      {kHitOperate + 1, corner, kHRHover, 50}, {kHitLabeling + 1, corner, kHRHover, 2},
      {kHitLabeling + 1, cell, kHRHover, kCursorText}, {kHitOperate, cell, kHROperate, -2},
      {kHitOperate, corner, kHRHit, -2},
  };
  for (const Row &row : rows) {
    HitReply r{};
    r.cursor = -2;
    EXPECT_EQ(Hit(row.kind, row.where, &r), row.answer) << row.kind << " at " << row.where.v << "," << row.where.h;
    if (row.cursor != -2) {
      EXPECT_EQ(r.cursor, row.cursor) << row.kind;
    }
  }
  // The corner's click selected everything.
  EXPECT_EQ(priv()->selRow1, 4);
  EXPECT_EQ(priv()->selCol1, 3);
  // A table the user may not operate (an indicator, as CanOperateObj
  // reads the VI's state bit 0x80000 clear) is hit whole: no edit starts.
  kx::PartHdr(p->heap, t)->flags |= 1;
  p->SetEditMode(true);
  TextPartHooks().canOperate = [](OHeap h, int32 o) -> Bool32 { return CanOperateObj(h, o); };
  HitReply r{};
  EXPECT_EQ(Hit(kHitOperate, cell, &r), kHRHit);
  TextPartHooks().canOperate = nullptr;
  kx::PartHdr(p->heap, t)->flags &= ~1;
  p->SetEditMode(false);
}

// A click starts the edit on the cell; typed text committed by Enter is
// stored, a header edit answers 0x10000, an edit left without a change
// stores nothing, an empty text beyond the data answers 16.
TEST_F(TableUI, CellsAreEditedInPlace) {
  TRec te = TableEditText(p->heap, t);
  ASSERT_NE(te, nullptr);
  HitReply hit{};
  ASSERT_EQ(Hit(kHitOperate, Centre(1, 1), &hit), kHROperate);
  Press(1, Centre(1, 1));
  Press(2, Centre(1, 1));
  TableRec *r = TableRecOf(p->heap, t);
  EXPECT_EQ(r->editRow, 1);
  EXPECT_EQ(r->editCol, 1);
  EXPECT_EQ(LabelText(te), "b2");
  EXPECT_EQ(priv()->selRow0, 1);
  EXPECT_EQ(priv()->selCol0, 1);
  // A second click in the same cell places the caret: typing inserts.
  Rect c{};
  TableGetCellRect(p->heap, t, 1, 1, &c);
  ASSERT_EQ(Hit(kHitOperate, Centre(1, 1), &hit), kHROperate);
  const Point atStart{int16((c.top + c.bottom) / 2), int16(c.left + 1)};
  Press(1, atStart);
  Press(2, atStart);
  int32 start = -1, end = -1;
  TGetSelection(te, &start, &end);
  EXPECT_EQ(start, end) << "a caret, not a selection";
  TSelectText(te, 0, 2);
  for (char ch : std::string("xy")) Key(vkAscii, ch);
  EXPECT_EQ(LabelText(te), "xy") << "typing replaced the selected text";
  EXPECT_EQ(Key(vkEnter) & 8, 8);
  EXPECT_EQ(Cell(1, 1), "xy");
  // The edit has ended: further typing does not reach the cell.
  Key(vkAscii, 'z');
  EXPECT_EQ(Key(vkEnter) & 8, 0);
  EXPECT_EQ(Cell(1, 1), "xy");
  // Left without a change: nothing is stored.
  TableBeginCellEdit(p->heap, t, 2, 2, nullptr, 0);
  SetLabelText(te, "zz");
  EXPECT_EQ(TableEndCellEdit(p->heap, t, 0), 0);
  EXPECT_EQ(Cell(2, 2), "c3");
  // A header.
  TableBeginCellEdit(p->heap, t, -1, 1, nullptr, 0);
  SetLabelText(te, "Col B");
  EXPECT_EQ(TableEndCellEdit(p->heap, t, 1), 0x10000);
  EXPECT_EQ(Cell(-1, 1), "Col B");
  // Beyond the data: text grows both dimensions, an empty text answers 16.
  struct Row {
    int32 row, col;
    const char *text;
    int32 answer, rows, cols;
  } rows[] = {{6, 1, "", 16, 4, 3}, {5, 4, "far", 8, 6, 5}, {0, 9, "", 16, 6, 5}};
  for (const Row &row : rows) {
    TableBeginCellEdit(p->heap, t, row.row, row.col, nullptr, 0);
    SetLabelText(te, row.text);
    EXPECT_EQ(TableEndCellEdit(p->heap, t, 1), row.answer) << row.row << "," << row.col;
    EXPECT_EQ(reinterpret_cast<int32 *>(*value())[0], row.rows);
    EXPECT_EQ(reinterpret_cast<int32 *>(*value())[1], row.cols);
  }
  EXPECT_EQ(Cell(5, 4), "far");
  EXPECT_EQ(panelfix::Asserts(), 0);
}

// Tab-like navigation from the edit cell wraps to the next row and back
// to the top; a drag in the cells selects the block it spans.
TEST_F(TableUI, NavigationAndSelectionDrags) {
  TableRec *r = TableRecOf(p->heap, t);
  int32 lastRow = 0, lastCol = 0;
  TableLastVisible(p->heap, t, &lastRow, &lastCol);
  ASSERT_GE(lastCol, 2);
  r->editRow = 0;
  r->editCol = lastCol;
  EXPECT_EQ(TableKeyNavigate(p->heap, t, 38) & 1, 1);
  EXPECT_EQ(r->editRow, 1);
  EXPECT_EQ(r->editCol, priv()->leftCol);
  EXPECT_NE(kx::PartHdr(p->heap, t)->flags & kTableFocusOutline, 0);
  HitReply hit{};
  ASSERT_EQ(Hit(kHitOperate, Centre(0, 0), &hit), kHROperate);
  Press(1, Centre(0, 0));
  kxplat::SetFakeClock(4'500'000, 0);
  Press(3, Centre(2, 1));
  Press(2, Centre(2, 1));
  EXPECT_EQ((std::vector<int32>{priv()->selRow0, priv()->selCol0, priv()->selRow1, priv()->selCol1}),
            (std::vector<int32>{0, 0, 3, 2}));
}

// With the index display shown the focus-navigation keys move the focus
// between the cells and the two index displays.
TEST_F(TableUI, TheFocusGoesBetweenTheCellsAndTheIndexDisplays) {
  const int32 cols = p->RectPart(t, kTableIndexDisplay, Rect{0, 20, 8, 60}, 0xFFFFFF, kPFlagOpaque | kPFlagNoMove, 0);
  const int32 rows = p->RectPart(t, kTableIndexDisplay, Rect{0, 0, 8, 18}, 0xFFFFFF, kPFlagOpaque | kPFlagNoMove, 1);
  auto focus = [&] { return kx::OHeapWord(p->heap, OHeapRoot(p->heap) + 4 * kRootFocusWord); };
  TableRec *r = TableRecOf(p->heap, t);
  int32 lastRow = 0, lastCol = 0;
  TableLastVisible(p->heap, t, &lastRow, &lastCol);
  struct Row {
    int32 from, code, focus, editRow, editCol;  // -9: not checked
  } steps[] = {
      {0, 40, rows, -9, -9},                     // the cells to the row display
      {rows, 38, cols, -9, -9},                  // the row display to the column display
      {cols, 38, t, 0, 0},                       // the column display to the first shown cell
      {0, 39, cols, -9, -9},                     // back from the first cell
      {cols, 39, rows, -9, -9},                  // the column display to the row display
      {rows, 39, t, lastRow, lastCol},           // the row display to the last shown cell
  };
  for (const Row &step : steps) {
    if (!step.from) kx::OHeapWord(p->heap, OHeapRoot(p->heap) + 4 * kRootFocusTextWord) = 0;
    TableKeyNavigate(p->heap, t, step.code, step.from == 0 ? 0 : step.from);
    r = TableRecOf(p->heap, t);
    EXPECT_EQ(focus(), step.focus) << step.from << " " << step.code;
    if (step.editRow != -9) {
      EXPECT_EQ(r->editRow, step.editRow) << step.code;
      EXPECT_EQ(r->editCol, step.editCol) << step.code;
    }
  }
  EXPECT_EQ(panelfix::Asserts(), 0);
}

// The vertical bar's lower arrow scrolls one row; the release ends the
// press with 0x10000.
TEST_F(TableUI, AScrollBarPress) {
  FreeValue(value());
  std::vector<std::string> cells(36, "x");
  value() = Value(12, 3, cells);
  Wind saved = nullptr;
  WSetup(window, &saved);
  TableDrawCells(p->heap, t, nullptr, value(), 1);
  ASSERT_LT(priv()->visRows, 12);
  const Point arrow{116, 178};
  Press(1, arrow, kTableVScroll);
  EXPECT_EQ(priv()->topRow, 1);
  EXPECT_NE(Press(2, arrow, kTableVScroll) & 0x10000, 0);
  WRestore(saved);
}

// New data with more rows than the view redraws the vertical bar with its
// thumb; new data of the same size leaves it.
TEST_F(TableUI, NewDataRedrawsTheScrollBarWhenItsCountChanged) {
  Wind saved = nullptr;
  WSetup(window, &saved);
  const Rect bar{10, 170, 120, 186};
  auto barPixels = [&] {
    const kxplat::Image img = Pixels();
    std::vector<uint32_t> px;
    for (int32 y = bar.top; y < bar.bottom; ++y)
      for (int32 x = bar.left; x < bar.right; ++x) px.push_back(img.At(x, y));
    return px;
  };
  UHandle small = value();
  EXPECT_EQ(ObjSendDisplayVal(p->heap, t, nullptr, &small), 0);
  const std::vector<uint32_t> before = barPixels();
  UHandle big = Value(40, 3, std::vector<std::string>(120, "n"));
  EXPECT_EQ(ObjSendDisplayVal(p->heap, t, &small, &big), 0);
  EXPECT_NE(barPixels(), before) << "the thumb shows";
  const std::vector<uint32_t> shown = barPixels();
  UHandle same = Value(40, 3, std::vector<std::string>(120, "m"));
  EXPECT_EQ(ObjSendDisplayVal(p->heap, t, &big, &same), 0);
  EXPECT_EQ(barPixels(), shown);
  WRestore(saved);
  FreeValue(big);
  FreeValue(same);
}

// The text tool's settings: without the focus they go to all cells (one
// entry, 0x20000); with the focus on a selected block they go to its
// cells; fonts no entry uses are dropped.
TEST_F(TableUI, TextToolSettings) {
  TableTextSettings s{4 | 2, 0x20, 0xFF0000, 0, 0};
  EXPECT_NE(TableSetTextAttrs(p->heap, t, &s) & 0x20000, 0);
  TableCellAttr a{};
  a.row = 3, a.col = 2;
  TableGetCellAttrs(p->heap, t, &a);
  EXPECT_EQ(a.textColor, 0xFF0000u);
  EXPECT_EQ(a.mode & 0x30, 0x20);
  // The focus on the table, the edit cell in a 2 x 2 block.
  kx::OHeapWord(p->heap, OHeapRoot(p->heap) + 4 * kRootFocusWord) = t;
  priv()->selRow0 = 1, priv()->selCol0 = 0, priv()->selRow1 = 3, priv()->selCol1 = 2;
  TableRec *r = TableRecOf(p->heap, t);
  r->editRow = 1, r->editCol = 1;
  const FontID bold = TNewFont(reinterpret_cast<ConstPStr>("\x01" "0"), 14, 1, 0);
  TableTextSettings f{1 | 4, 0, 0x00FF00, bold, 0};
  EXPECT_EQ(TableSetTextAttrs(p->heap, t, &f) & 0x20000, 0);
  for (int32 row = 0; row < 4; ++row) {
    for (int32 col = 0; col < 3; ++col) {
      TableCellAttr c{};
      c.row = row, c.col = col;
      TableGetCellAttrs(p->heap, t, &c);
      const bool in = row >= 1 && row < 3 && col < 2;
      EXPECT_EQ(c.textColor, in ? 0x00FF00u : 0xFF0000u) << row << "," << col;
      EXPECT_EQ(c.font == bold, in) << row << "," << col;
    }
  }
  // The block's font replaced by another: the first is no longer listed.
  const FontID big = TNewFont(reinterpret_cast<ConstPStr>("\x01" "0"), 20, 0, 0);
  TableTextSettings g{1, 0, 0, big, 0};
  TableSetTextAttrs(p->heap, t, &g);
  UHandle fonts = reinterpret_cast<UHandle>(TableRecOf(p->heap, t)->fontList);
  ASSERT_NE(fonts, nullptr);
  std::vector<int32> listed(reinterpret_cast<int32 *>(*fonts + 4),
                            reinterpret_cast<int32 *>(*fonts + 4) + *reinterpret_cast<int32 *>(*fonts));
  EXPECT_EQ(std::count(listed.begin(), listed.end(), bold), 0);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), big), 1);
  // A block of two billion rows from a damaged selection: the edit cell
  // alone takes the setting, at once.
  priv()->selRow0 = 1, priv()->selCol0 = 1, priv()->selRow1 = 2'000'000'000, priv()->selCol1 = 2;
  r = TableRecOf(p->heap, t);
  r->editRow = 5, r->editCol = 1;
  TableTextSettings h{4, 0, 0x123456, 0, 0};
  TableSetTextAttrs(p->heap, t, &h);
  for (int32 row : {5, 6}) {
    TableCellAttr c{};
    c.row = row, c.col = 1;
    TableGetCellAttrs(p->heap, t, &c);
    EXPECT_EQ(c.textColor == 0x123456u, row == 5) << row;
  }
  kx::OHeapWord(p->heap, OHeapRoot(p->heap) + 4 * kRootFocusWord) = 0;
}

TEST_F(TableUI, PopupChoicesAreCarriedOut) {
  static int32 pick = 0;
  PanelHooks().trackPopup = [](Menu menu, Point, int32 *menuID, int32 *item) -> int32 {
    const bool show = pick >= 163 && pick <= 167;
    Menu m = show ? PopupMenuOf(kMenuShow) : pick == 170 || pick == 159 ? PopupMenuOf(kMenuData) : menu;
    *menuID = show ? kMenuShow : pick == 170 || pick == 159 ? kMenuData : kMenuPopup;
    *item = PopupFindValue(m, pick);
    return *item > 0;
  };
  p->SetEditMode(true);
  struct Row {
    int32 item, flag;
  } rows[] = {{247, kTableDragScrolls}, {166, kTableRowHeaders}, {167, kTableColHeaders}};
  for (const Row &r : rows) {
    pick = r.item;
    const int32 before = kx::PartHdr(p->heap, t)->flags & r.flag;
    RunPanelPopup(p->heap, t, Centre(1, 1));
    EXPECT_NE(kx::PartHdr(p->heap, t)->flags & r.flag, before) << r.item;
  }
  p->SetEditMode(false);
}

}  // namespace

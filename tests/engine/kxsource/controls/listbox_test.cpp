// The Listbox on a panel heap with its items in an attached data space: the
// attribute group, selection between items and value with its undo
// backups, rows and scrolling, and the mouse and keys under the test clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clock.h"
#include "failurelog.h"
#include "kxclasses.h"
#include "kxctrlneighbours.h"
#include "kxdataspace.h"
#include "kxlistbox.h"
#include "kxpanel.h"
#include "kxrunctl.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "panelbuild.h"
#include "panelheap.h"
#include "kxtypemgr.h"
#include "tdbuild.h"

namespace {

// googletest takes ownership of both environments and sets them up in the order they are
// registered, so paneltest::Env is ready before the method registration below runs.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new paneltest::Env);
struct Methods : testing::Environment {
  void SetUp() override {
    RegisterPanelMethods();
    RegisterListboxMethods();
    kx::SetContinueAfterFailure(true);
  }
};
const auto *const kMethods = testing::AddGlobalTestEnvironment(new Methods);

// What the backup hook was asked to save, as {kind, index} in call order. This and the failure
// switch are globals because the hook lambda captures nothing and so cannot reach the fixture.
std::vector<std::pair<int32, int32>> gBackups;
bool gFailBackups = false;

// Byte offset of the listbox's data within the 4096-byte block. Data() adds it directly, so the
// record's dsOffset has to hold the same value for the listbox and the test to see the same items.
constexpr int32 kAt = 1024;
constexpr Rect kContent{20, 10, 100, 210};  // five rows of 16

// Gives each test a listbox of five 16-pixel rows whose data lies in a block owned by the fixture.
// Tests fill it with Items or Many, drive it through the listbox calls, then look at Data(), Rec()
// and gBackups for the effects.
class Listbox : public testing::Test {
 protected:
  panelheap::Panel p;
  // A vector of doubles gives 4096 zeroed bytes aligned for float64 data. It must stay declared
  // before ds, whose initialiser takes its address, and must not be resized afterwards.
  std::vector<double> block = std::vector<double>(4096 / 8);
  DataSpace *ds = reinterpret_cast<DataSpace *>(block.data());
  int32 lb = 0;
  void SetUp() override {
    kxplat::SetFakeClock(9'000'000, 0);
    gBackups.clear();
    gFailBackups = false;
    // Stands in for the undo backup. With gFailBackups set it returns the error before recording,
    // so a refused backup leaves no entry in gBackups.
    CtrlHooks().backUpData = [](OHeap, int32, int32 kind, int32 index) -> MgErr {
      if (gFailBackups) return mFullErr;
      gBackups.push_back({kind, index});
      return mgNoErr;
    };
    // The listbox calls are given just the heap and the part number, so the data block must be
    // attached to the heap before they can find the items.
    ExecAttachFPHeap(ds, p.heap, 0);
    lb = p.Control(kClassListbox, Rect{kContent.top, kContent.left, kContent.bottom, kContent.right});
    p.RectPart(lb, kListboxContentID, kContent);
    Rec()->dsOffset = kAt;
    Rec()->tdOffset = 1;
    Rec()->rowHeight = 16;
    Rec()->numRows = 5;
    // The block starts zeroed, and 0 would mean a double click on item 0; -1 stands for none.
    Data()->doubleClick = -1;
  }
  // Frees from the inside out: the name strings, then the array that holds their handles, and last
  // the attachment and the hook. Items made by Many have no names, hence the null check.
  void TearDown() override {
    for (int32 i = 0; i < ListboxItemCount(Data()); ++i)
      if (ListboxItemAt(Data(), i)->name) DSDisposeHandle(ListboxItemAt(Data(), i)->name);
    if (Data()->items) DSDisposeHandle(Data()->items);
    ExecAttachFPHeap(ds, nullptr, 0);
    CtrlHooks().backUpData = nullptr;
    kxplat::ClearFakeClock();
  }
  ListboxObjRec *Rec() { return ListboxRecOf(p.heap, lb); }
  // Uses the fixed kAt instead of the record's dsOffset, so the data can still be reached in
  // TearDown after a type change has set dsOffset to 0.
  LBD *Data() { return reinterpret_cast<LBD *>(reinterpret_cast<UPtr>(ds) + kAt); }
  // Expects items without names, since it overwrites the name handles without freeing the old
  // ones. An ASSERT failing in here leaves just this helper, and the calling test carries on.
  void Items(const std::vector<std::string> &names) {
    ASSERT_EQ(ListboxResizeItems(p.heap, lb, int32(names.size())), 0);
    for (size_t i = 0; i < names.size(); ++i) {
      // A name is a 4-byte length followed by the bytes, with no terminating zero: "one" takes 7
      // bytes. The item then owns the handle.
      UHandle h = DSNewHandle(4 + int32(names[i].size()));
      *reinterpret_cast<int32 *>(*h) = int32(names[i].size());
      std::memcpy(*h + 4, names[i].data(), names[i].size());
      ListboxItemAt(Data(), int32(i))->name = h;
    }
    // Drops the backups made by the resize, so a test sees just those its own calls cause.
    gBackups.clear();
  }
  void Many(int32 n) {
    ASSERT_EQ(ListboxResizeItems(p.heap, lb, n), 0);
    gBackups.clear();
  }
  // Item numbers in ascending order, read from the flags and not from the control's value, so the
  // two can be checked against each other.
  std::vector<int32> Selected() {
    std::vector<int32> out;
    for (int32 i = 0; i < ListboxItemCount(Data()); ++i)
      if (ListboxItemAt(Data(), i)->flags & kItemSelected) out.push_back(i);
    return out;
  }
  // Reads or writes one attribute and returns the listbox's answer. The datum points at an int32
  // or, for the array attributes, at the variable holding the handle.
  int32 Attr(int32 index, void *datum, bool read, bool last = true) {
    DDOAttrCallRec rec{};
    rec.readFlag = read;
    rec.lastItem = last;
    rec.index = index;
    rec.datum = datum;
    return ListboxAttr(p.heap, lb, index, &rec);
  }
  // The point in the middle of item i's row (top item 0).
  Point Row(int32 i, int32 h = 50) { return Point{int16(kContent.top + 16 * (i - Data()->topItem) + 8), int16(h)}; }
};

// An array value {count, indices}.
struct ArrayValue {
  // Four zero bytes are a valid empty array with count 0. Tests pass the address of h, so the
  // listbox may resize the array, and the destructor frees whatever h then holds.
  UHandle h = DSNewHClr(4);
  ~ArrayValue() { DSDisposeHandle(h); }
  std::vector<int32> Get() const {
    const int32 n = *reinterpret_cast<int32 *>(*h);
    return std::vector<int32>(reinterpret_cast<int32 *>(*h + 4), reinterpret_cast<int32 *>(*h + 4) + n);
  }
  void Set(const std::vector<int32> &v) {
    // The size is set before anything is written, and *h is read again afterwards because resizing
    // can move the block. The copy is skipped for an empty vector, whose data() may be null.
    DSSetHandleSize(h, 4 + 4 * int32(v.size()));
    *reinterpret_cast<int32 *>(*h) = int32(v.size());
    if (!v.empty()) std::memcpy(*h + 4, v.data(), v.size() * 4);
  }
};

// The separator bit depends on the sign of the glyph's low 16 bits: 0x0000FFFF counts as -1 and
// makes a separator, 0x00010000 has a low half of 0 and does not. Unselectable is worked out anew
// from separator and disabled, so a stale bit goes, while the selected bit and the unrelated high
// bits stay.
TEST(ListboxItems, FlagsFollowGlyphAndDisabledBit) {
  struct Row {
    uInt32 flags;
    int32 glyph;
    uInt32 after;
  } rows[] = {
      {0, 0, 0},
      {kItemDisabled, 3, kItemDisabled | kItemUnselectable},
      {kItemSelected, -1, kItemSelected | kItemSeparator | kItemUnselectable},
      {kItemSeparator | kItemUnselectable, 5, 0},
      {0x03000000u, 0x0000FFFF, 0x03000000u | kItemSeparator | kItemUnselectable},  // low 16 bits negative
      {kItemUnselectable, 0x00010000, 0},
  };
  for (const Row &r : rows) {
    LBDItem it{r.flags, r.glyph, nullptr};
    ListboxFixItemFlags(&it);
    EXPECT_EQ(it.flags, r.after) << std::hex << r.flags << " glyph " << r.glyph;
  }
}

// The delta is the new top less the old one, with the new top held between 0 and count - rows.
// With 10 rows and target 50, kind 1 gives 50 - 5 = 45 and kind 3 gives 50 - 9 = 41. Kind 5
// scrolls item 3 to the top even though it was already visible.
TEST(ListboxItems, ScrollDeltaByKind) {
  struct Row {
    int32 top, count, rows, target, kind, delta;
  } rows[] = {
      {0, 100, 10, 5, 0, 0},     // visible: nothing
      {0, 100, 10, 20, 0, 11},   // below: to the bottom row
      {30, 100, 10, 20, 0, -10}, // above: to the top row
      {0, 100, 10, 50, 1, 45},   // centred
      {0, 100, 10, 5, 4, 0},     // centred even when visible: 5 - 5
      {0, 100, 10, 95, 2, 90},   // at the top, no further than count - rows
      {0, 100, 10, 3, 5, 3},
      {0, 100, 10, 50, 3, 41},
      {10, 100, 10, -7, 0, -10}, // pinned to item 0
      {0, 5, 10, 4, 6, 0},       // fewer items than rows
  };
  for (const Row &r : rows)
    EXPECT_EQ(ListboxScrollDelta(r.top, r.count, r.rows, r.target, r.kind), r.delta)
        << r.top << " " << r.target << " kind " << r.kind;
}

// Answers 2 and 3 move by one row, 6 and 7 by rows - 1: from 10 a page up gives 1, and from 88 a
// page down gives 97, held to 90. With the top bit set, the rest of the answer is the wanted top
// item. A stale top of 150 is brought to 99, yet not reported as changed.
TEST(ListboxItems, ScrollBarAnswersMoveTheTopItem) {
  struct Row {
    int32 top, count, rows, answer, next;
    bool changed;
  } rows[] = {
      {10, 100, 10, 0, 10, false}, {10, 100, 10, 1, 10, false}, {10, 100, 10, 2, 9, true},
      {10, 100, 10, 3, 11, true},  {10, 100, 10, 6, 1, true},   {10, 100, 10, 7, 19, true},
      {3, 100, 10, 6, 0, true},    {88, 100, 10, 7, 90, true},  {10, 100, 10, int32(0x80000000u | 95), 90, true},
      {0, 5, 10, 3, 0, false},     {150, 100, 10, 1, 99, false},
  };
  for (const Row &r : rows) {
    Bool32 changed = 0;
    EXPECT_EQ(ListboxScrollBarTop(r.top, r.count, r.rows, r.answer, &changed), r.next) << r.answer;
    EXPECT_EQ(changed != 0, r.changed) << r.answer;
  }
}

TEST_F(Listbox, DoubleClickReadsOnceThenMinusOne) {
  Items({"a", "b", "c"});
  Data()->doubleClick = 2;
  int32 v = 0;
  // Reading attribute 7 hands out the item and resets it, so one double click is reported to one
  // reader.
  EXPECT_EQ(Attr(7, &v, true), 0);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(Attr(7, &v, true), 0);
  EXPECT_EQ(v, -1);
  // Any write clears it too.
  Data()->doubleClick = 1;
  // Attribute 2 is the selection mode; writing it has nothing to do with double clicks, which is
  // what makes it a fair check of the reset.
  int32 mode = 1;
  Attr(2, &mode, false);
  EXPECT_EQ(Data()->doubleClick, -1);
}

// The rows run in order on one listbox, so state carries over. An unknown mode (5 or -1) leaves
// the stored 3 alone, but an unknown matching value (7) clears the matching bits. The 0x33 mask
// shows both fields, so a write that spilled into the other one would fail.
TEST_F(Listbox, ModesAndMatchingStoreOnlyWhatTheyKnow) {
  struct Row {
    int32 index, write, read, flagsAfter;
  } rows[] = {
      {2, 3, 3, 0x3}, {2, 5, 3, 0x3}, {2, -1, 3, 0x3}, {2, 0, 0, 0},
      {3, 1, 1, 0x10}, {3, 2, 2, 0x20}, {3, 7, 0, 0},
  };
  for (const Row &r : rows) {
    int32 w = r.write, back = -9;
    EXPECT_EQ(Attr(r.index, &w, false), 0);
    EXPECT_EQ(Attr(r.index, &back, true), 0);
    EXPECT_EQ(back, r.read) << r.index << " <- " << r.write;
    EXPECT_EQ(Rec()->listFlags & 0x33, r.flagsAfter);
  }
}

TEST_F(Listbox, NamesResizeTheItemsAndTheSameNamesChangeNothing) {
  Items({"one", "two", "three", "four", "five"});
  Data()->topItem = 0;
  // Builds the array form of the attribute: a count, then one handle for each string. *h is taken
  // afresh after each DSNewHandle, because an allocation may move the array.
  auto names = [](const std::vector<std::string> &v) {
    UHandle h = DSNewHClr(4 + 4 * int32(v.size()));
    *reinterpret_cast<int32 *>(*h) = int32(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      UHandle s = DSNewHandle(4 + int32(v[i].size()));
      *reinterpret_cast<int32 *>(*s) = int32(v[i].size());
      std::memcpy(*s + 4, v[i].data(), v[i].size());
      reinterpret_cast<UHandle *>(*h + 4)[i] = s;
    }
    return h;
  };
  UHandle in = names({"x", "y", "z"});
  // 0x10000 reports that something changed; writing the same three names again below answers 0.
  EXPECT_EQ(Attr(8, &in, false), 0x10000);
  EXPECT_EQ(ListboxItemCount(Data()), 3);
  // The whole array was backed up for the resize.
  ASSERT_FALSE(gBackups.empty());
  EXPECT_EQ(gBackups.front().first, kBackupListboxItems);
  // Moved off 0 first, so a second write that wrongly reset the scroll position would show.
  Data()->topItem = 1;
  EXPECT_EQ(Attr(8, &in, false), 0);
  EXPECT_EQ(Data()->topItem, 1);
  // A null handle is allowed on a read; the listbox allocates the array itself.
  UHandle out = nullptr;
  EXPECT_EQ(Attr(8, &out, true), 0);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(*reinterpret_cast<int32 *>(*out), 3);
  UHandle second = reinterpret_cast<UHandle *>(*out + 4)[1];
  EXPECT_EQ(std::string(reinterpret_cast<char *>(*second + 4), size_t(*reinterpret_cast<int32 *>(*second))), "y");
  // The test frees both arrays with their strings while TearDown frees the items' own names. This
  // works because the attribute copies the strings in both directions; sharing a handle would free
  // it twice.
  for (UHandle h : {in, out}) {
    for (int32 i = 0; i < *reinterpret_cast<int32 *>(*h); ++i) DSDisposeHandle(reinterpret_cast<UHandle *>(*h + 4)[i]);
    DSDisposeHandle(h);
  }
}

TEST_F(Listbox, DisablingTheSelectedItemDeselectsIt) {
  Items({"a", "b", "c", "d"});
  const int32 value = 2;
  EXPECT_EQ(ListboxSetSelection(p.heap, lb, &value, 0), 1);
  ArrayValue in;
  // The list replaces the whole set of disabled items. Numbers outside the items (9 and -1) are
  // ignored, and the set reads back in ascending order whatever order it was written in.
  in.Set({2, 9, -1, 0});
  EXPECT_NE(Attr(10, &in.h, false) & 0x10000, 0);
  EXPECT_EQ(Selected(), std::vector<int32>{});
  ArrayValue out;
  EXPECT_EQ(Attr(10, &out.h, true), 0);
  EXPECT_EQ(out.Get(), (std::vector<int32>{0, 2}));
  // A disabled item is never selected from the value.
  EXPECT_EQ(ListboxSetSelection(p.heap, lb, &value, 0), 0);
  // Enabling again refits the flags.
  in.Set({});
  Attr(10, &in.h, false);
  EXPECT_EQ(ListboxItemAt(Data(), 2)->flags, 0u);
}

// The bottom edge must stay under 16000. From top 20, 998 rows end at 20 + 998 * 16 = 15988 and
// one more would reach 16004; from 15980 just one row fits. A request for 0 rows gives 1.
TEST_F(Listbox, RowsStopBelowThePanelsEdge) {
  Items({"a"});
  struct Row {
    int16 top;
    int32 want, rows;
  } rows[] = {{20, 0, 1}, {20, 20000, 998}, {15900, 100, 6}, {15980, 3, 1}, {20, 7, 7}};
  for (const Row &r : rows) {
    int32 part = ObjFindPart(p.heap, lb, kListboxContentID, 0);
    kx::PartHdr(p.heap, part)->bounds.top = r.top;
    int32 w = r.want, back = 0;
    Attr(0, &w, false);
    EXPECT_EQ(Attr(0, &back, true), 0);
    EXPECT_EQ(back, r.rows) << r.top << " " << r.want;
    EXPECT_LT(r.top + back * 16, 16000);
  }
}

TEST_F(Listbox, SelectionBackUpsOneByOneOrTheWholeArray) {
  Items({"a", "b", "c", "d", "e", "f"});
  Rec()->listFlags = kListArrayValue | kListMultiple;
  ArrayValue v;
  v.Set({0, 1, 2});
  EXPECT_EQ(ListboxSetSelection(p.heap, lb, &v.h, 0), 3);
  // Three changed items are backed up one at a time, each entry naming its item.
  EXPECT_EQ(gBackups, (std::vector<std::pair<int32, int32>>{{-1015, 0}, {-1015, 1}, {-1015, 2}}));
  gBackups.clear();
  // Three items go off and three come on, so six change, and one backup with index -1 covers the
  // array. Item 77 does not exist and is not counted.
  v.Set({3, 4, 5, 77});
  EXPECT_EQ(ListboxSetSelection(p.heap, lb, &v.h, 0), 6);
  EXPECT_EQ(gBackups, (std::vector<std::pair<int32, int32>>{{-1014, -1}}));
  EXPECT_EQ(Selected(), (std::vector<int32>{3, 4, 5}));
  // Without a value an array listbox deselects everything, a single one
  // selects item 0.
  EXPECT_EQ(ListboxSetSelection(p.heap, lb, nullptr, 0), 3);
  EXPECT_EQ(Selected(), std::vector<int32>{});
  Rec()->listFlags = 0;
  ListboxSetSelection(p.heap, lb, nullptr, 0);
  EXPECT_EQ(Selected(), std::vector<int32>{0});
  // A failed backup changes nothing.
  gFailBackups = true;
  const int32 three = 3;
  EXPECT_EQ(ListboxSetSelection(p.heap, lb, &three, 0), 0);
  EXPECT_EQ(Selected(), std::vector<int32>{0});
}

TEST_F(Listbox, ValueFollowsTheSelection) {
  Items({"a", "b", "c"});
  int32 single = 0;
  // The flags are set behind the listbox's back, giving a single-valued listbox two selected
  // items; the last one becomes the value.
  ListboxItemAt(Data(), 1)->flags |= kItemSelected;
  ListboxItemAt(Data(), 2)->flags |= kItemSelected;
  // 8 reports a changed value, 0 an unchanged one, and 16 below a backup that failed.
  EXPECT_EQ(ListboxUpdateValue(p.heap, lb, &single), 8);
  EXPECT_EQ(single, 2);
  EXPECT_EQ(ListboxUpdateValue(p.heap, lb, &single), 0);
  Rec()->listFlags = kListArrayValue | kListMultiple;
  ArrayValue v;
  EXPECT_EQ(ListboxUpdateValue(p.heap, lb, &v.h), 8);
  EXPECT_EQ(v.Get(), (std::vector<int32>{1, 2}));
  // This hook is not cleared by TearDown, so the test must put it back itself or later tests would
  // inherit the failure.
  CtrlHooks().backUpCtlData = [](OHeap, int32) -> MgErr { return mFullErr; };
  ListboxItemAt(Data(), 0)->flags |= kItemSelected;
  EXPECT_EQ(ListboxUpdateValue(p.heap, lb, &v.h), 16);
  CtrlHooks().backUpCtlData = nullptr;
}

// ---- The mouse ----

TEST_F(Listbox, ExactlyOneMovesTheSelectionAndKeepsItOutsideTheItems) {
  Items({"a", "b", "c"});
  Rec()->listFlags = 1;
  int32 value = 0;
  ListboxSetSelection(p.heap, lb, &value, 0);
  // The fourth argument is the phase: 1 for the press, 3 for a move with the button held, 2 for
  // the release. The last holds modifiers: 2 extends the selection and 0x80 marks the second press
  // of a double click.
  EXPECT_EQ(ListboxMouse(p.heap, lb, &value, 1, Row(2), 0) & 8, 8);
  ListboxMouse(p.heap, lb, &value, 2, Row(2), 0);
  EXPECT_EQ(Selected(), std::vector<int32>{2});
  EXPECT_EQ(value, 2);
  // Below the last item: the pointer row stays the last item.
  ListboxMouse(p.heap, lb, &value, 1, Row(4), 0);
  ListboxMouse(p.heap, lb, &value, 2, Row(4), 0);
  EXPECT_EQ(Selected(), std::vector<int32>{2});
  // The space key does not toggle in mode 1.
  EXPECT_EQ(ListboxKey(p.heap, lb, &value, 27, ' '), 0);
  EXPECT_EQ(Selected(), std::vector<int32>{2});
}

TEST_F(Listbox, ZeroOrOneDeselectsOnAClickBelowTheItems) {
  Items({"a", "b", "c"});
  int32 value = 1;
  ListboxSetSelection(p.heap, lb, &value, 0);
  // Row 4 lies inside the listbox but below its three items. In mode 0 an empty selection is
  // allowed, and the value then becomes -1.
  EXPECT_EQ(ListboxMouse(p.heap, lb, &value, 1, Row(4), 0) & 8, 8);
  ListboxMouse(p.heap, lb, &value, 2, Row(4), 0);
  EXPECT_EQ(Selected(), std::vector<int32>{});
  EXPECT_EQ(value, -1);
}

TEST_F(Listbox, ExtendDragsSelectAndDeselectRanges) {
  Items({"a", "b", "c", "d", "e"});
  Rec()->listFlags = kListArrayValue | 3;
  ArrayValue v;
  // Item 1 lies outside the first drag, from 2 to 4, and must survive it, which gives 1 to 4.
  v.Set({1});
  ListboxSetSelection(p.heap, lb, &v.h, 0);
  // Extend from an unselected item: a range is selected as the pointer moves.
  ListboxMouse(p.heap, lb, &v.h, 1, Row(2), 2);
  ListboxMouse(p.heap, lb, &v.h, 3, Row(4), 2);
  ListboxMouse(p.heap, lb, &v.h, 2, Row(4), 2);
  EXPECT_EQ(v.Get(), (std::vector<int32>{1, 2, 3, 4}));
  // Extend from a selected anchor deselects, never the last one (mode 3).
  ListboxMouse(p.heap, lb, &v.h, 1, Row(4), 2);
  // Dragging from 4 up to 0 takes off 4, 3 and 2 in turn; item 1 is then the last one selected and
  // stays, because mode 3 needs at least one.
  ListboxMouse(p.heap, lb, &v.h, 3, Row(0), 2);
  ListboxMouse(p.heap, lb, &v.h, 2, Row(0), 2);
  EXPECT_EQ(v.Get(), (std::vector<int32>{1}));
}

TEST_F(Listbox, PressOnASelectedItem) {
  Items({"a", "b", "c"});
  struct Case {
    int32 flags;
    std::vector<int32> after;
  } rows[] = {{kListClickDeselects, {}}, {0, {1}}};
  for (const Case &r : rows) {
    Rec()->listFlags = r.flags;
    int32 value = 1;
    // The selection is set again for each case, since the first case leaves nothing selected.
    ListboxSetSelection(p.heap, lb, &value, 0);
    ListboxMouse(p.heap, lb, &value, 1, Row(1), 0);
    ListboxMouse(p.heap, lb, &value, 2, Row(1), 0);
    EXPECT_EQ(Selected(), r.after) << std::hex << r.flags;
  }
}

TEST_F(Listbox, DraggingScatteredItemsMakesThemOneBlockInOrder) {
  Items({"a", "b", "c", "d", "e"});
  Rec()->listFlags = kListArrayValue | kListMultiple | kListDragItems;
  ArrayValue v;
  v.Set({0, 2, 4});
  ListboxSetSelection(p.heap, lb, &v.h, 0);
  // Press on a selected item, drag to the boundary above item 3, release.
  ListboxMouse(p.heap, lb, &v.h, 1, Row(2), 0);
  EXPECT_EQ(Selected(), (std::vector<int32>{0, 2, 4})) << "a press keeps the others until the mouse-up";
  // Mode 7 is a press that may still become a drag; the move turns it into mode 8, where the
  // anchor holds the boundary at which the items will be put in.
  EXPECT_EQ(ListboxTrackState().mode, 7);
  const Point boundary{int16(kContent.top + 16 * 3 + 2), 50};
  ListboxMouse(p.heap, lb, &v.h, 3, boundary, 0);
  EXPECT_EQ(ListboxTrackState().mode, 8);
  EXPECT_EQ(ListboxTrackState().anchor, 3);
  const int32 answer = ListboxMouse(p.heap, lb, &v.h, 2, boundary, 0);
  EXPECT_EQ(answer & 0x10008, 0x10008);
  std::string order;
  for (int32 i = 0; i < 5; ++i) order += char(*(*ListboxItemAt(Data(), i)->name + 4));
  // b is the one unselected item above boundary 3, so it comes first, then the block a, c, e in
  // its old order, then d. The value follows the items to their new places, 1 to 3.
  EXPECT_EQ(order, "baced");
  EXPECT_EQ(v.Get(), (std::vector<int32>{1, 2, 3}));
}

TEST_F(Listbox, PressAndReleaseOnOneOfSeveralKeepsOnlyIt) {
  Items({"a", "b", "c", "d"});
  Rec()->listFlags = kListArrayValue | kListMultiple | kListDragItems;
  ArrayValue v;
  v.Set({0, 1, 3});
  ListboxSetSelection(p.heap, lb, &v.h, 0);
  // Pressing an item that is already selected changes nothing yet, as a drag might follow. The
  // release without a move settles it as a plain click and drops items 0 and 3.
  ListboxMouse(p.heap, lb, &v.h, 1, Row(1), 0);
  ListboxMouse(p.heap, lb, &v.h, 2, Row(1), 0);
  EXPECT_EQ(v.Get(), std::vector<int32>{1});
}

// The anchor is a whole item number: a range far down a long list.
TEST_F(Listbox, AnAnchorAbove32767KeepsItsItem) {
  // 40000 items go past the int16 range, so an anchor cut to 16 bits would not read back as 39001.
  Many(40000);
  Rec()->listFlags = kListArrayValue | kListMultiple;
  // Scrolled near the target so that Row stays within int16 coordinates: item 39001 is the second
  // visible row, at 20 + 16 + 8 = 44.
  Data()->topItem = 39000;
  ArrayValue v;
  ListboxMouse(p.heap, lb, &v.h, 1, Row(39001), 2);
  EXPECT_EQ(ListboxTrackState().anchor, 39001);
  ListboxMouse(p.heap, lb, &v.h, 3, Row(39003), 2);
  ListboxMouse(p.heap, lb, &v.h, 2, Row(39003), 2);
  EXPECT_EQ(v.Get(), (std::vector<int32>{39001, 39002, 39003}));
}

TEST_F(Listbox, DoubleClickOnTheOneSelectedItem) {
  Items({"a", "b", "c"});
  int32 value = -1;
  ListboxMouse(p.heap, lb, &value, 1, Row(1), 0);
  ListboxMouse(p.heap, lb, &value, 2, Row(1), 0);
  // The first click has left item 1 as the one selected item, which the double click needs. It is
  // reported on the release, not on this press.
  ListboxMouse(p.heap, lb, &value, 1, Row(1), 0x80);
  EXPECT_NE(ListboxMouse(p.heap, lb, &value, 2, Row(1), 0) & 0x10000, 0);
  EXPECT_EQ(Data()->doubleClick, 1);
}

// ---- The keys ----

TEST_F(Listbox, TypeAheadWithinAndAfterASecond) {
  Items({"Apple", "abacus", "Abbey", "banana", "Cherry"});
  int32 value = -1;
  ListboxKey(p.heap, lb, &value, 27, 'a');
  EXPECT_EQ(value, 0);
  // The fake clock advances in microseconds, so this is half a second and the next letter adds to
  // the "a" already typed.
  kxplat::AdvanceFakeClock(500'000);
  ListboxKey(p.heap, lb, &value, 27, 'b');
  EXPECT_EQ(value, 1) << "\"ab\" within a second";
  kxplat::AdvanceFakeClock(300'000);
  ListboxKey(p.heap, lb, &value, 27, 'b');
  EXPECT_EQ(value, 2) << "\"abb\"";
  // At 1.1 seconds the typed text is dropped. Had it been kept, the search would be for "abbc" and
  // not for "c".
  kxplat::AdvanceFakeClock(1'100'000);
  ListboxKey(p.heap, lb, &value, 27, 'c');
  EXPECT_EQ(value, 4) << "a pause starts afresh";
  // Case-sensitive: no name starts with "a" but "abacus".
  Rec()->listFlags = kListMatchCase;
  kxplat::AdvanceFakeClock(2'000'000);
  ListboxKey(p.heap, lb, &value, 27, 'a');
  EXPECT_EQ(value, 1);
}

// Without a name that starts with the typed text, the search takes the nearest name after it in
// the alphabet, and failing that the last name before it. "cz" finds delta, while "f" comes after
// all four and finds echo. The names are unsorted on purpose, so the answer cannot rest on their
// order in the list.
TEST(ListboxTypeAhead, NextAfterOrLastBefore) {
  std::vector<std::string> names{"delta", "bravo", "echo", "alpha"};
  UHandle items = DSNewHClr(4 + 12 * int32(names.size()));
  *reinterpret_cast<int32 *>(*items) = int32(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    UHandle h = DSNewHandle(4 + int32(names[i].size()));
    *reinterpret_cast<int32 *>(*h) = int32(names[i].size());
    std::memcpy(*h + 4, names[i].data(), names[i].size());
    reinterpret_cast<LBDItem *>(*items + 4)[i].name = h;
  }
  // A free-standing LBD with no panel behind it, so the test frees the names and the array itself.
  // The 0 passed to the search leaves case matching off, which lets "ALP" find alpha.
  LBD d{0, -1, items};
  struct Row {
    const char *typed;
    int32 found;
  } rows[] = {{"b", 1}, {"c", 0}, {"cz", 0}, {"f", 2}, {"ALP", 3}, {"zz", 2}, {"a", 3}};
  for (const Row &r : rows) EXPECT_EQ(ListboxTypeAheadFind(&d, 0, r.typed, int32(std::strlen(r.typed))), r.found) << r.typed;
  for (int32 i = 0; i < 4; ++i) DSDisposeHandle(reinterpret_cast<LBDItem *>(*items + 4)[i].name);
  DSDisposeHandle(items);
}

TEST_F(Listbox, ArrowsSkipWhatCannotBeSelectedAndPagesScrollByRowsLessOne) {
  Many(30);
  ListboxItemAt(Data(), 1)->flags = kItemDisabled | kItemUnselectable;
  int32 value = 0;
  ListboxSetSelection(p.heap, lb, &value, 0);
  // Key 5 moves down and key 4 up. Item 1 cannot be selected, so the step down from 0 lands on 2.
  EXPECT_EQ(ListboxKey(p.heap, lb, &value, 5, 0), 8);
  EXPECT_EQ(value, 2);
  ListboxKey(p.heap, lb, &value, 4, 0);
  EXPECT_EQ(value, 0);
  ListboxKey(p.heap, lb, &value, 4, 0);
  EXPECT_EQ(value, 0) << "no move at the ends";
  // Keys 13 and 12 page down and up, 11 goes to the end and 10 to the start. Five visible rows
  // page by 4, and the last top item is 30 - 5 = 25, where a further page down stays.
  struct Step {
    int32 key, top;
  } steps[] = {{13, 4}, {13, 8}, {12, 4}, {11, 25}, {13, 25}, {10, 0}, {12, 0}};
  for (const Step &s : steps) {
    ListboxKey(p.heap, lb, &value, s.key, 0);
    EXPECT_EQ(Data()->topItem, s.top) << s.key;
  }
  EXPECT_EQ(value, 0) << "paging keeps the selection";
}

TEST_F(Listbox, MultipleSelectionKeysMoveTheFocusMarkAndSpaceToggles) {
  Items({"a", "b", "c"});
  Rec()->listFlags = kListArrayValue | kListMultiple;
  ArrayValue v;
  // With no focus mark yet, the first arrow puts it on item 0 instead of stepping past it. The
  // arrows move just the mark, so the value stays empty until the space key.
  ListboxKey(p.heap, lb, &v.h, 5, 0);
  EXPECT_NE(ListboxItemAt(Data(), 0)->flags & kItemFocus, 0u);
  ListboxKey(p.heap, lb, &v.h, 5, 0);
  EXPECT_EQ(ListboxItemAt(Data(), 0)->flags & kItemFocus, 0u);
  EXPECT_NE(ListboxItemAt(Data(), 1)->flags & kItemFocus, 0u);
  EXPECT_EQ(v.Get(), std::vector<int32>{});
  EXPECT_EQ(ListboxKey(p.heap, lb, &v.h, 27, ' '), 8);
  EXPECT_EQ(v.Get(), std::vector<int32>{1});
  // Enter reports the one selected item as a double click.
  ListboxKey(p.heap, lb, &v.h, 27, '\n');
  EXPECT_EQ(Data()->doubleClick, 1);
}

// The target is a boundary in the old order, from 0 to the item count. For items 0 and 5 at
// boundary 3, the unselected b and c stay in front, then come a and f, then d and e: "bcafde".
// Boundary 7 lies past the six items and is refused.
TEST_F(Listbox, MoveSelectedKeepsTheirOrder) {
  Items({"a", "b", "c", "d", "e", "f"});
  struct Row {
    std::vector<int32> selected;
    int32 at;
    const char *order;
  } rows[] = {{{1, 3, 5}, 0, "bdface"}, {{0, 4}, 6, "bcdfae"}, {{2}, 2, "abcdef"}, {{0, 5}, 3, "bcafde"}};
  for (const Row &r : rows) {
    // Back to a..f with the selection.
    for (int32 i = 0; i < 6; ++i)
      for (int32 j = i; j < 6; ++j)
        if (*(*ListboxItemAt(Data(), j)->name + 4) == 'a' + i) std::swap(*ListboxItemAt(Data(), i), *ListboxItemAt(Data(), j));
    // Cleared after the reordering, because swapping whole items carried their old flags along.
    for (int32 i = 0; i < 6; ++i) ListboxItemAt(Data(), i)->flags = 0;
    for (int32 i : r.selected) ListboxItemAt(Data(), i)->flags = kItemSelected;
    ListboxMoveSelected(p.heap, lb, r.at, nullptr);
    std::string order;
    for (int32 i = 0; i < 6; ++i) order += char(*(*ListboxItemAt(Data(), i)->name + 4));
    EXPECT_EQ(order, r.order) << r.at;
  }
  EXPECT_EQ(ListboxMoveSelected(p.heap, lb, 7, nullptr), 0);
}

// Retyping the value switches between single and multiple selection.
TEST_F(Listbox, ANewValueTypeSwitchesSingleAndMultipleSelection) {
  ASSERT_EQ(TMNewVI(p.VI()), 0);
  const int32 single = TMAddTypeDesc(p.heap, tdtest::TD("i32").data());
  const int32 many = TMAddTypeDesc(p.heap, tdtest::TD("[1]i32").data());
  kx::ObjRec<DataDisplayObjectRec>(p.heap, lb)->typeDesc = single;
  Rec()->listFlags = 1;
  EXPECT_EQ(ListboxSetType(p.heap, lb, many, 0), 0);
  EXPECT_EQ(Rec()->listFlags & kListArrayValue, kListArrayValue);
  EXPECT_EQ(Rec()->dsOffset, 0) << "a material change gives up the data";
  // Turns mode 1 into mode 3. A single value cannot hold several items, so going back to i32 must
  // drop the multiple bit while keeping the demand for at least one.
  Rec()->listFlags |= kListMultiple;
  EXPECT_EQ(ListboxSetType(p.heap, lb, single, 0), 0);
  EXPECT_EQ(Rec()->listFlags & (kListArrayValue | kListModeMask), 1) << "mode 3 becomes 1";
  EXPECT_EQ(kx::ObjRec<DataDisplayObjectRec>(p.heap, lb)->typeDesc, single);
  // The same type again keeps the offsets.
  Rec()->dsOffset = kAt;
  Rec()->tdOffset = 1;
  EXPECT_EQ(ListboxSetType(p.heap, lb, single, 0), 0);
  EXPECT_EQ(Rec()->dsOffset, kAt);
  TMDisposeVI(p.VI());
}

// The rows build on one another, so their order matters: the listbox flags gather up from row to
// row. In menu 51 the glyph is the choice less one (4 gives 3), except for 42, which makes a
// separator. Choosing what is already set, an item of -1, or an unknown choice or menu answers 0.
TEST_F(Listbox, PopUpChoicesChangeItemsAndOptions) {
  Items({"a", "b", "c"});
  struct Row {
    int32 item, menu, choice, result;
    int32 glyph1;
    uInt32 flags1;
    int32 listFlags;
  } rows[] = {
      {1, 51, 4, 0x10000, 3, 0, 0},
      {1, 51, 4, 0, 3, 0, 0},                                           // the same glyph
      {1, 51, 42, 0x10000, -1, kItemSeparator | kItemUnselectable, 0},  // a separator
      {1, 51, 1, 0x10000, 0, 0, 0},
      {1, 64, 19, 0x10000, 0, kItemDisabled | kItemUnselectable, 0},
      {1, 64, 20, 0x10000, 0, 0, 0},
      {-1, 64, 20, 0, 0, 0, 0},
      {0, 88, 3, 0x10000, 0, 0, 2},
      {0, 88, 6, 0x10000, 0, 0, 2 | kListDragItems},
      {0, 89, 2, 0x10000, 0, 0, 2 | kListDragItems | 0x10},
      {0, 89, 9, 0x10000, 0, 0, 2 | kListDragItems},
      {0, 82, 21, 0x10000, 0, 0, 2 | kListDragItems | kListNoScrollBar},
      {0, 82, 5, 0, 0, 0, 2 | kListDragItems | kListNoScrollBar},
      {0, 99, 1, 0, 0, 0, 2 | kListDragItems | kListNoScrollBar},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(ListboxPopupCarryOut(p.heap, lb, r.item, r.menu, r.choice), r.result) << r.menu << ":" << r.choice;
    EXPECT_EQ(ListboxItemAt(Data(), 1)->glyph, r.glyph1) << r.menu << ":" << r.choice;
    EXPECT_EQ(ListboxItemAt(Data(), 1)->flags, r.flags1) << r.menu << ":" << r.choice;
    EXPECT_EQ(Rec()->listFlags, r.listFlags) << r.menu << ":" << r.choice;
  }
  // A refused backup answers 16 and must leave the glyph as it was.
  gFailBackups = true;
  EXPECT_EQ(ListboxPopupCarryOut(p.heap, lb, 2, 51, 5), 16);
  EXPECT_EQ(ListboxItemAt(Data(), 2)->glyph, 0);
}

// The items can shrink under a press (a property node sets fewer names).
TEST_F(Listbox, APressGoesOnWhenTheItemsShrinkUnderIt) {
  Many(30);
  Rec()->listFlags = kListAtLeastOne;
  Data()->topItem = 20;
  int32 value = 0;
  // Item 24 is the fifth visible row with item 20 at the top, so the press falls within the
  // content.
  ListboxMouse(p.heap, lb, &value, 1, Row(24), 0);
  EXPECT_EQ(ListboxTrackState().anchor, 24);
  ASSERT_EQ(ListboxResizeItems(p.heap, lb, 5), 0);
  // None of the remaining items can be selected: the walk toward the
  // anchor must stop at the last item.
  for (int32 i = 0; i < 5; ++i) ListboxItemAt(Data(), i)->flags = kItemUnselectable;
  // The point is written out because Row counts from topItem, which the shrinking may have
  // changed. This is the middle of the first visible row whatever item is there.
  ListboxMouse(p.heap, lb, &value, 3, Point{int16(kContent.top + 8), 50}, 0);
  ListboxMouse(p.heap, lb, &value, 2, Point{int16(kContent.top + 8), 50}, 0);
  EXPECT_EQ(Selected(), std::vector<int32>{});
}

}  // namespace

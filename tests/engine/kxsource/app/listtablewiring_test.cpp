// The listbox and the table in the started engine: their attribute groups
// in the dispatch with names and help from the main resource file, the
// symbol palette among the application's menus, and attribute calls and
// new values reaching a listbox and a table placed on a VI's panel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "appenv.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxappmenus.h"
#include "kxclasses.h"
#include "kxctrlop.h"
#include "kxdataspace.h"
#include "kxdatatype.h"
#include "kxenginewiring.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxlistbox.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxrunctl.h"
#include "kxctrlneighbours.h"
#include "kxtable.h"
#include "kxtdinternal.h"
#include "kxundo.h"
#include "kxtypemgr.h"
#include "mainchain.h"
#include "mgmemory.h"
#include "mgrsrc.h"
#include "palmenu.h"
#include "shellneighbours.h"
#include "winput.h"
#include "clock.h"
#include "kxctlaction.h"
#include "kxneighbours.h"
#include "windrec.h"
#include "kxlistboxact.h"
#include "kxpopup.h"
#include "kxtableact.h"
#include "mgfont.h"
#include "points.h"
#include "png.h"
#include "sbar.h"
#include "testenv.h"
#include "winserver.h"
#include "wport.h"

namespace {

// Starts the application and makes a VI whose front panel heap is attached to a plain memory block
// acting as its data space. The tests place controls with Place, then point the control's private
// record at kAt in that block and read or change it through the engine's own calls.
class ListTableWiring : public apptest::AppEnvTest {
 protected:
  // A byte offset into block_, which is 4096 bytes long. The interaction tests keep the control's
  // value at 3072, which leaves 2048 bytes for the private record.
  static constexpr int32 kAt = 1024;
  OHeap heap_ = nullptr;
  int32 fp_ = 0;
  InstrHandle vi_ = nullptr;
  // Held as doubles so that the block is aligned for 8-byte values. The 512 elements start at
  // zero, so a private record placed in it starts out cleared.
  std::vector<double> block_ = std::vector<double>(4096 / 8);
  DataSpace *ds() { return reinterpret_cast<DataSpace *>(block_.data()); }
  void SetUp() override {
    apptest::AppEnvTest::SetUp();
    Config(KX_MAIN_RSC);
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    // Failures raised while starting up are dropped here, so that TearDown reports only those
    // raised from the test's own work.
    kx::ClearRaisedFailures();
    vi_ = NewVICore(reinterpret_cast<ConstPStr>("\x07" "List.vi"), kVITypeNormal);
    ASSERT_NE(vi_, nullptr);
    heap_ = reinterpret_cast<OHeap>(reinterpret_cast<InstrRec *>(*vi_)->fpHeap);
    // Heap objects are named by int32 references, and the root's words are 4 bytes each, hence the
    // factor. This word gives the panel object that Place uses as owner.
    fp_ = kx::OHeapWord(heap_, OHeapRoot(heap_) + 4 * kRootTopWord);
    ExecAttachFPHeap(ds(), reinterpret_cast<UHandle>(heap_), 0);
  }
  void TearDown() override {
    // The heap is detached from the data space before the VI it belongs to is disposed of, so the
    // block never refers to a heap that has gone.
    ExecAttachFPHeap(ds(), nullptr, 0);
    if (vi_) DisposeVI(vi_, 1);
    vi_ = nullptr;
    // The raised assertions become test failures here, before the clean-up, so a test fails even
    // when its own checks passed. Other kinds of raised failure are passed over.
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
    AppCleanup();
    apptest::AppEnvTest::TearDown();
  }
  // A control of the class on the panel, behind a controller, with one
  // part of the id covering it.
  int32 Place(int32 cls, int32 partID, Rect bounds) {
    // All three objects are made before any field is set, and the fields are reached anew through
    // heap_ each time, so no pointer into the heap is held across an allocation.
    const int32 dco = NewOHeapObj(heap_, sizeof(FrontPanelDataControllerRec), kClassFPDataController);
    const int32 ctl = NewOHeapObj(heap_, ObjClassRecByIndex(cls)->instanceSize, cls);
    const int32 part = NewOHeapObj(heap_, ObjClassRecByIndex(kClassCosmetic)->instanceSize, kClassCosmetic);
    if (!dco || !ctl || !part) return 0;
    kx::OHeapWord(heap_, dco + offsetof(FrontPanelDataControllerRec, ddo)) = ctl;
    kx::PartHdr(heap_, dco)->owner = fp_;
    kx::PartHdr(heap_, ctl)->owner = dco;
    kx::PartHdr(heap_, ctl)->bounds = bounds;
    kx::PartHdr(heap_, part)->owner = ctl;
    kx::PartHdr(heap_, part)->partID = int16(partID);
    kx::PartHdr(heap_, part)->bounds = bounds;
    int32 parts = NewOHeapObj(heap_, 8, kClassList);
    kx::OHeapWord(heap_, parts) = 0;
    ObjListInsert(heap_, &parts, part, 0);
    kx::ObjRec<GrouperObjectRec>(heap_, ctl)->partsList = parts;
    // ObjListInsert takes the list by address and may change it, so the panel's list goes through
    // a local and is written back afterwards.
    int32 z = kx::OHeapWord(heap_, fp_ + kClusterZPlaneList);
    // The controller, not the control, goes into the panel's list; the control is reached through
    // the controller's ddo word set above.
    ObjListInsert(heap_, &z, dco, 0);
    kx::OHeapWord(heap_, fp_ + kClusterZPlaneList) = z;
    return ctl;
  }
};

TEST_F(ListTableWiring, GroupsNamesAndHelpComeFromTheResourceFile) {
  const ResFileRefNum chain = MainResChain();
  ASSERT_NE(chain, 0);
  // Counts the strings of a list by asking for number 1, 2 and so on until one is refused. The
  // limit of 200 keeps a lookup that never fails from looping for ever.
  auto strings = [&](int32 list) {
    int32 n = 0;
    uInt8 s[256] = {};
    while (n < 200 && RGetIndString(chain, s, list, n + 1) == mgNoErr) ++n;
    return n;
  };
  struct Row {
    int32 cls;
    const char *group;
    int32 count;
  } rows[] = {{kClassListbox, "ListboxAttr", 11}, {kClassTable, "TableAttrOp", 30}};
  for (const Row &r : rows) {
    int32 n = 0;
    const AttrGroup *const *g = CtrlOpGroups(r.cls, &n);
    // The class has two groups. The one at index 0 holds the twelve control attributes that come
    // first in attribute numbers, and index 1 is the class's own group checked below.
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(g[1]->name, r.group);
    EXPECT_EQ(g[1]->count, r.count);
    EXPECT_EQ(CountClusterEltsDeep(TDStripNames(TDTableEntry(g[1]->templateIndex))), r.count);
    // Names must match the named elements exactly, which need not be the number of attributes when
    // clusters are nested. Help only has to cover every attribute, so a longer list passes.
    EXPECT_EQ(strings(g[1]->nameList), CountNamedElts(TDStripNames(TDTableEntry(g[1]->templateIndex))));
    EXPECT_GE(strings(g[1]->helpList), r.count);
  }
}

TEST_F(ListTableWiring, TheSymbolPaletteIsMenu51) {
  Menu m = AppMenu(kListboxSymbolMenu);
  ASSERT_NE(m, nullptr);
  int32 rows = 0, cols = 0, count = 0;
  MGetPictMenuGrid(m, &rows, &cols, &count);
  EXPECT_EQ(count, 42);
  // The first and the last item both have a picture and answer with their own number as the
  // command.
  for (int32 item : {1, 42}) {
    const PictMenuItem *it = MPictItem(m, item);
    ASSERT_NE(it, nullptr);
    EXPECT_NE(it->image, 0) << item;
    EXPECT_EQ(it->command, item);
  }
  EXPECT_NE(MPictItem(m, 2)->image, 0) << "the first standard glyph";
  EXPECT_EQ(MPictItem(m, 41)->image, 0) << "no glyph beyond 36";
}

TEST_F(ListTableWiring, AListboxTakesAttributesAndValues) {
  // A Rect is top, left, bottom, right, so the listbox is 80 high: exactly the five rows of 16 set
  // below.
  const int32 lb = Place(kClassListbox, kListboxContentID, Rect{20, 20, 100, 160});
  ASSERT_NE(lb, 0);
  ListboxObjRec *r = ListboxRecOf(heap_, lb);
  ASSERT_NE(r, nullptr);
  // Puts the listbox's private record at kAt in the test's block, where ListboxData finds it.
  r->dsOffset = kAt;
  r->tdOffset = 1;
  r->rowHeight = 16;
  r->numRows = 5;
  // Item names through the property node's road (12 control attributes
  // come first).
  UHandle names = DSNewHClr(4 + 3 * 4);
  *reinterpret_cast<int32 *>(*names) = 3;
  // Each name is a 4-byte length followed by one character, five bytes in all, and its handle goes
  // behind the array's own 4-byte count.
  for (int32 i = 0; i < 3; ++i) {
    UHandle s = DSNewHandle(5);
    *reinterpret_cast<int32 *>(*s) = 1;
    (*s)[4] = uInt8('a' + i);
    reinterpret_cast<UHandle *>(*names + 4)[i] = s;
  }
  // Attribute 12 + 8 is number 8 of the listbox's own group. The fifth argument is 0 for a write
  // and 1 for the reads below; the result is a set of bits, of which only one is tested.
  EXPECT_NE(DoDDOAttrCall(heap_, lb, nullptr, 0, 0, 1, 12 + 8, &names) & 0x10000, 0);
  LBD *d = ListboxData(heap_, lb);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ListboxItemCount(d), 3);
  // A new value selects through the class's DisplayVal.
  int32 value = 2;
  EXPECT_EQ(ObjSendDisplayVal(heap_, lb, nullptr, &value), 0);
  EXPECT_NE(ListboxItemAt(d, 2)->flags & kItemSelected, 0u);
  // A key reaches the listbox through the class's action method.
  WEvent e{};
  e.kind = weKey;
  e.data[kEvWordKey] = vkUp;
  HitReply reply{};
  reply.event = &e;
  // The second step is all zero and ends the path, so the listbox is the only object on it.
  ObjPathStep path[2] = {{lb, kx::FourCC("DDO "), kSelf, 0}, {}};
  ObjSendDoit(heap_, lb, 15, path, &reply);
  // The Up key moves the selection from item 2 to item 1, and item 2 must lose its flag rather
  // than stay selected beside it.
  EXPECT_NE(ListboxItemAt(d, 1)->flags & kItemSelected, 0u);
  EXPECT_EQ(ListboxItemAt(d, 2)->flags & kItemSelected, 0u);
  d->doubleClick = 2;
  int32 dbl = 0;
  // Reading this attribute uses the value up: the first read gives 2 and sets it back, so the
  // second gives -1.
  EXPECT_EQ(DoDDOAttrCall(heap_, lb, nullptr, 0, 1, 1, 12 + 7, &dbl), 0);
  EXPECT_EQ(dbl, 2);
  EXPECT_EQ(DoDDOAttrCall(heap_, lb, nullptr, 0, 1, 1, 12 + 7, &dbl), 0);
  EXPECT_EQ(dbl, -1);
  // The handles passed in and the names in the items are released separately, because the listbox
  // holds copies of its own. The items array goes last, as the item names are read through it.
  for (int32 i = 0; i < 3; ++i) {
    DSDisposeHandle(reinterpret_cast<UHandle *>(*names + 4)[i]);
    DSDisposeHandle(ListboxItemAt(d, i)->name);
  }
  DSDisposeHandle(names);
  DSDisposeHandle(d->items);
}

// A selection changed inside a transaction is backed up by the undo core
// (the listbox's item record, copied deep) and comes back to the same
// bytes on undo; redo brings the change back.
TEST_F(ListTableWiring, AListboxSelectionIsUndoneAndRedoneExactly) {
  EXPECT_NE(CtrlHooks().backUpData, nullptr);
  EXPECT_NE(CtrlHooks().backUpCtlData, nullptr);
  const int32 lb = Place(kClassListbox, kListboxContentID, Rect{20, 20, 100, 160});
  ASSERT_NE(lb, 0);
  ListboxObjRec *r = ListboxRecOf(heap_, lb);
  ASSERT_NE(r, nullptr);
  // Describes the private record to the undo core: two 16-bit fields, then an array of items with
  // a 32-bit flags word, a glyph number and a string. The copy follows this description to find
  // the handles inside the record.
  const std::vector<uInt8> td = kx::TDFromNotation("{u16,i16,[1]{u32,i32,s}}");
  // The descriptor starts 4 bytes into the type map, behind a cleared word, which is why tdOffset
  // is 4 below.
  UHandle tm = DSNewHClr(int32(4 + td.size()));
  ASSERT_NE(tm, nullptr);
  std::memcpy(*tm + 4, td.data(), td.size());
  // The VI's own type map is set aside and must be put back before the test's map is released.
  UHandle oldTM = reinterpret_cast<InstrRec *>(*vi_)->dsTM;
  reinterpret_cast<InstrRec *>(*vi_)->dsTM = tm;
  r->dsOffset = kAt;
  r->tdOffset = 4;
  r->rowHeight = 16;
  r->numRows = 5;
  LBD *d = ListboxData(heap_, lb);
  ASSERT_NE(d, nullptr);
  // The cleared handle gives items without flags and with null names, so the selection can be made
  // before the names exist.
  d->items = DSNewHClr(4 + 3 * int32(sizeof(LBDItem)));
  *reinterpret_cast<int32 *>(*d->items) = 3;
  int32 value = 2;
  EXPECT_EQ(ObjSendDisplayVal(heap_, lb, nullptr, &value), 0);
  for (int32 i = 0; i < 3; ++i) {
    UHandle name = DSNewHandle(5);
    *reinterpret_cast<int32 *>(*name) = 1;
    (*name)[4] = uInt8('a' + i);
    ListboxItemAt(d, i)->name = name;
    // Glyphs 1, 2 and 3 differ, so items swapped or mixed up by a copy show in the comparison.
    ListboxItemAt(d, i)->glyph = i + 1;
  }
  // The listbox's bytes with each name handle replaced by its text: a deep
  // copy brings the same values in handles of its own.
  auto bytes = [&] {
    LBD *now = ListboxData(heap_, lb);
    // Takes just the two 16-bit fields at the head of the record. The items handle behind them is
    // left out because its value changes with every copy.
    std::vector<uInt8> b(reinterpret_cast<uInt8 *>(now), reinterpret_cast<uInt8 *>(now) + 4);
    for (int32 i = 0; i < ListboxItemCount(now); ++i) {
      // A copy of the item, so clearing the name below does not touch the listbox's own record.
      LBDItem it = *ListboxItemAt(now, i);
      UHandle name = it.name;
      it.name = nullptr;
      b.insert(b.end(), reinterpret_cast<uInt8 *>(&it), reinterpret_cast<uInt8 *>(&it) + sizeof it);
      if (name) b.insert(b.end(), *name, *name + DSGetHandleSize(name));
    }
    return b;
  };
  const std::vector<uInt8> before = bytes();
  ASSERT_EQ(UndoOpenTransaction(vi_, kUndoGeneric), 0);
  ASSERT_NE(UndoGetBkupHeap(vi_), nullptr);
  // Two changes in one transaction, first to item 0 and then to item 1. A single undo must go back
  // to item 2, so the second change must not replace the backup taken at the first.
  value = 0;
  EXPECT_EQ(ObjSendDisplayVal(heap_, lb, nullptr, &value), 0);
  value = 1;
  EXPECT_EQ(ObjSendDisplayVal(heap_, lb, nullptr, &value), 0) << "a second change in the same transaction";
  EXPECT_EQ(UndoCloseTransaction(vi_), 0);
  const std::vector<uInt8> after = bytes();
  ASSERT_NE(after, before);
  EXPECT_NE(ListboxItemAt(ListboxData(heap_, lb), 1)->flags & kItemSelected, 0u);
  // The second argument of UndoStep is 0 to undo and 1 to redo.
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  EXPECT_EQ(bytes(), before);
  EXPECT_NE(ListboxItemAt(ListboxData(heap_, lb), 2)->flags & kItemSelected, 0u);
  ASSERT_EQ(UndoStep(vi_, 1), 0);
  EXPECT_EQ(bytes(), after);
  EXPECT_EQ(UndoCheckVI(vi_), 0);
  // The purge ends the VI's undo record, backup heap included, which the next check confirms.
  UndoPurgeVI(vi_);
  EXPECT_EQ(UndoGetBkupHeap(vi_), nullptr);
  // The items are looked up afresh because undo and redo have put other handles in place of those
  // made above.
  for (int32 i = 0; i < 3; ++i) DSDisposeHandle(ListboxItemAt(ListboxData(heap_, lb), i)->name);
  DSDisposeHandle(ListboxData(heap_, lb)->items);
  // Put back before tm is released; otherwise TearDown would dispose of a VI that still points at
  // a freed type map.
  reinterpret_cast<InstrRec *>(*vi_)->dsTM = oldTM;
  DSDisposeHandle(tm);
}

TEST_F(ListTableWiring, ATableTakesAttributes) {
  const int32 t = Place(kClassTable, kTableCellArea, Rect{20, 20, 140, 220});
  ASSERT_NE(t, 0);
  TableRec *r = TableRecOf(heap_, t);
  ASSERT_NE(r, nullptr);
  r->privOffset = kAt;
  r->privTDOffset = 1;
  // Two different numbers, so a pair read back in the wrong order would fail.
  const int32 sizes[2] = {55, 21};
  EXPECT_NE(DoDDOAttrCall(heap_, t, nullptr, 0, 0, 1, 12 + 27, const_cast<int32 *>(sizes)) & 0x20080, 0);
  int32 back[2] = {};
  EXPECT_EQ(DoDDOAttrCall(heap_, t, nullptr, 0, 1, 1, 12 + 27, back), 0);
  EXPECT_EQ(back[0], 55);
  EXPECT_EQ(back[1], 21);
  TablePrivData *p = TablePriv(heap_, t);
  ASSERT_NE(p, nullptr);
  // Setting the sizes gave the private record an attribute list; it lies in the test's block, so
  // the test releases it.
  DSDisposeHandle(p->attrList);
}

// The table's column width set inside a transaction (the edit's road; a
// property node's write is not recorded) is undone and redone through the
// copy of its private block.
TEST_F(ListTableWiring, ATableAttributeIsUndoneAndRedone) {
  const int32 t = Place(kClassTable, kTableCellArea, Rect{20, 20, 140, 220});
  ASSERT_NE(t, 0);
  TableRec *r = TableRecOf(heap_, t);
  ASSERT_NE(r, nullptr);
  // The table's private record as a type. Its strings and arrays are the parts a backup has to
  // copy along with the plain numbers.
  const std::vector<uInt8> td =
      kx::TDFromNotation("{i32,i32,i32,i32,i32,i32,i32,i32,u32,[1]s,[1]s,i32,i32,[1]{i32,i32,i32,i32,u32,u32,i32,i32,i32,i32},s}");
  UHandle tm = DSNewHClr(int32(4 + td.size()));
  ASSERT_NE(tm, nullptr);
  std::memcpy(*tm + 4, td.data(), td.size());
  UHandle oldTM = reinterpret_cast<InstrRec *>(*vi_)->dsTM;
  reinterpret_cast<InstrRec *>(*vi_)->dsTM = tm;
  r->privOffset = kAt;
  r->privTDOffset = 4;
  // Row -2 stands for the whole column, here column 0, and only the width is marked as set, so the
  // other fields of the record are ignored.
  auto width = [&](int32 w) {
    TableCellAttr a{};
    a.row = -2;
    a.col = 0;
    a.width = w;
    return TableSetCellAttrs(heap_, t, &a, kCellWidth, 0);
  };
  auto sizes = [&] { return std::vector<int32>{TableColWidth(heap_, t, 0)}; };
  // This first width is set before the transaction opens, so it is the state that undo must come
  // back to: 55, then 30, back to 55, and 30 again on redo.
  EXPECT_NE(width(55), 16);
  ASSERT_EQ(UndoOpenTransaction(vi_, kUndoGeneric), 0);
  EXPECT_NE(width(30), 16);
  EXPECT_EQ(UndoCloseTransaction(vi_), 0);
  EXPECT_EQ(sizes(), (std::vector<int32>{30}));
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  EXPECT_EQ(sizes(), (std::vector<int32>{55}));
  ASSERT_EQ(UndoStep(vi_, 1), 0);
  EXPECT_EQ(sizes(), (std::vector<int32>{30}));
  EXPECT_EQ(UndoCheckVI(vi_), 0);
  UndoPurgeVI(vi_);
  TablePrivData *p = TablePriv(heap_, t);
  ASSERT_NE(p, nullptr);
  DSDisposeHandle(p->attrList);
  reinterpret_cast<InstrRec *>(*vi_)->dsTM = oldTM;
  DSDisposeHandle(tm);
}

// ---- Interaction on the started engine ----

// The panel's window as the VI window will pass its events on: a press is
// hit-tested with the operating tool and tracked by the listbox or table
// that answers 14 (down, moves, up) along its road; keys go to the
// object that holds the keyboard focus, else to the last one pressed.
struct PanelDriver {
  OHeap heap = nullptr;
  // Kept between events, because the moves and the release are sent along the same path and with
  // the same reply as the press that began them.
  std::vector<ObjPathStep> path = std::vector<ObjPathStep>(kObjPathSteps);
  int32 step = -1;  // the tracked control's step in the path
  // Survives the release of the button, so keys typed after a click still find the control when
  // nothing holds the focus.
  int32 last = 0;
  HitReply reply{};
};
// A global, since the window takes a plain function for its events and that function has no other
// way to reach the test's state.
PanelDriver gDrive;

int32 PanelEvents(WEvent *e, int32) {
  PanelDriver &d = gDrive;
  // Without a heap all events are dropped, which is the case before SetUp has finished and again
  // while TearDown destroys the window.
  if (!d.heap) return 0;
  const Point pt = kx::Int32ToPoint(e->data[kEvWordPoint]);
  // Sends the tracked control a phase of the press: 1 for down, 3 for a move and 2 for up. It
  // indexes the path with d.step, so it may be called only while that is 0 or more.
  auto send = [&](int32 phase) {
    d.reply.phase = phase;
    d.reply.where = pt;
    const int32 obj = d.path[size_t(d.step)].obj;
    ObjSendDoit(d.heap, obj, 14, &d.path[size_t(d.step)], &d.reply);
  };
  switch (e->kind) {
    case weMouseDown: {
      HitTestMsg m{kHitOperate, pt, e->data[kEvWordModifiers]};
      HitReplyInit(&d.reply, pt);
      std::fill(d.path.begin(), d.path.end(), ObjPathStep{});
      // Cleared before the hit test, so that a press that misses leaves nothing tracked and the
      // moves and release after it are ignored.
      d.step = -1;
      if (HeapHitTest(d.heap, &m, d.path.data(), &d.reply) != kHROperate) return 0;
      // Takes the first listbox or table met along the path; an object reference of 0 marks the
      // path's end.
      for (int32 k = 0; k < kObjPathSteps && d.path[size_t(k)].obj; ++k) {
        const int32 obj = d.path[size_t(k)].obj;
        if (ObjIsA(d.heap, obj, kClassListbox) || ObjIsA(d.heap, obj, kClassTable)) {
          d.step = k;
          break;
        }
      }
      if (d.step < 0) return 0;
      d.last = d.path[size_t(d.step)].obj;
      d.reply.modifiers = e->data[kEvWordModifiers];
      send(1);
      return 0;
    }
    case weMouseMove:
      if (d.step >= 0) send(3);
      return 0;
    case weMouseUp:
      if (d.step >= 0) send(2);
      // Cleared only after the up phase is sent, since sending needs the step.
      d.step = -1;
      return 0;
    case weKey:
    case weKeyRepeat: {
      const int32 focus = kx::OHeapWord(d.heap, OHeapRoot(d.heap) + 4 * kRootFocusWord);
      const int32 target = focus ? focus : d.last;
      if (!target) return 0;
      // A key gets a reply of its own, so typing during a press does not disturb the reply kept
      // for tracking.
      HitReply r{};
      r.event = e;
      ObjPathStep path[2] = {{target, kx::FourCC("DDO "), kSelf, 0}, {}};
      ObjSendDoit(d.heap, target, 15, path, &r);
      return 0;
    }
    default:
      return 0;
  }
}

// Adds a real window, a clock the test moves by hand and a place for the control's value, so that
// scripted mouse and key input runs through the window server to the control.
class ListTableInteraction : public ListTableWiring {
 protected:
  void SetUp() override {
    ListTableWiring::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so it is checked here
    // before its objects are used.
    ASSERT_FALSE(HasFatalFailure());
    // A value of every control at one place of the test's block.
    keepDS_ = ObjDataHooks().currentDataSpace;
    keepTransfer_ = ObjDataHooks().dcoTransfer;
    // The hooks are plain function pointers and their lambdas can't capture, so the block is
    // handed over in a static.
    gBlock = reinterpret_cast<UPtr>(block_.data());
    ObjDataHooks().currentDataSpace = [](OHeap) -> UPtr { return gBlock; };
    // Every control is given the same value offset, so a test can have only one control with a
    // value.
    ObjDataHooks().dcoTransfer = [](OHeap, int32, const uInt8 *) { return kValueAt; };
    kxplat::StartTestClock(1000);
    const Rect bounds{100, 100, 330, 460};
    window_ = WCreate(kWDocFrame, reinterpret_cast<ConstPStr>("\x04" "List"), PanelEvents, &bounds, 0, 1, 0);
    ASSERT_NE(window_, nullptr);
    // Delivers the events of the window's creation while the driver has no heap, so they do not
    // reach the panel.
    Pump();
    // The heap's root keeps the window as a 32-bit word. TearDown clears it before the window is
    // destroyed.
    kx::OHeapWord(heap_, OHeapRoot(heap_) + 4 * kRootWindowWord) = static_cast<int32>(reinterpret_cast<uintptr_t>(window_));
    gDrive = PanelDriver{};
    gDrive.heap = heap_;
  }
  void TearDown() override {
    // The focus ends while the controls' data is still there.
    if (heap_) kx::HeapKillKbdFocus(heap_);
    gDrive = PanelDriver{};
    // The hooks outlive the test, so one replaced by a test is cleared and those replaced in SetUp
    // are put back below.
    PanelHooks().trackPopup = nullptr;
    if (heap_) kx::OHeapWord(heap_, OHeapRoot(heap_) + 4 * kRootWindowWord) = 0;
    if (window_) WDestroy(window_);
    window_ = nullptr;
    ObjDataHooks().currentDataSpace = keepDS_;
    ObjDataHooks().dcoTransfer = keepTransfer_;
    if (kxplat::TestClockRunning()) kxplat::StopTestClock();
    ListTableWiring::TearDown();
  }
  static void Pump() {
    // Runs the main loop until no message, scripted input or window event is waiting. The limit of
    // 400 rounds keeps events that go on making new ones from hanging the test.
    for (int i = 0; i < 400; ++i) {
      kxplat::MSG m;
      if (!kxplat::PeekMessageA(&m, 0, 0, 0, kxplat::PM_NOREMOVE) && kxplat::PendingInputCount() == 0 &&
          !WEventsPending())
        return;
      WMainLoop(0, nullptr);
    }
  }
  // Plays a script whose times count from now, then every event it made.
  void Play(std::vector<kxplat::InputEvent> script) {
    // The script is taken by value because its times are rewritten. Starting at 1000, an event at
    // 400 falls due at 1400; the clock then moves in 41 steps of 10 ms to 1410, and the events due
    // are handled after each step.
    const std::int64_t now = kxplat::TickCountMs();
    std::int64_t end = now;
    for (kxplat::InputEvent &e : script) {
      e.timeMs += now;
      end = std::max(end, e.timeMs);
    }
    kxplat::QueueInput(script);
    for (std::int64_t t = now; t < end + 10; t += 10) {
      kxplat::AdvanceTestClock(10);
      Pump();
    }
  }
  kxplat::POINT Screen(Point local) const {
    // Converts its argument in place, hence the point passed by value. A Point holds v before h,
    // while the screen point wants x first, so the two are swapped below.
    WLocalToGlobal(window_, &local);
    return kxplat::POINT{local.h, local.v};
  }
  kxplat::InputEvent Down(std::int64_t t, Point p) const { return kxplat::ButtonAt(t, 1, true, Screen(p).x, Screen(p).y); }
  kxplat::InputEvent Up(std::int64_t t, Point p) const { return kxplat::ButtonAt(t, 1, false, Screen(p).x, Screen(p).y); }
  kxplat::InputEvent Move(std::int64_t t, Point p) const { return kxplat::MoveAt(t, Screen(p).x, Screen(p).y); }
  kxplat::Image Draw(int32 obj) {
    Wind saved = nullptr;
    WSetup(window_, &saved);
    const Rect all{0, 0, 230, 360};
    DSelectNormPen(0xFFFFFF, 0xFFFFFF);
    // The window's whole 230 by 360 area is painted white first, so pixels left from earlier
    // drawing can't be counted by the checks.
    DPaintRect(&all);
    ObjSendDraw(heap_, obj, nullptr, 0, 4);
    WRestore(saved);
    kxplat::Image img;
    EXPECT_TRUE(kxplat::CopyClientImage(WGetSystemWindow(window_), &img));
    return img;
  }
  void Save(const kxplat::Image &img, const std::string &name) {
    kxtest::TempFolder folder("listtableui");
    // With KX_KEEP_IMAGES set to a folder the picture is written there to be looked at; when unset
    // or empty, it goes to a temporary folder held just for this call.
    const char *keep = std::getenv("KX_KEEP_IMAGES");
    const std::string file = (keep && *keep ? std::string(keep) : folder.Path()) + "/" + name;
    EXPECT_TRUE(kxplat::WritePngFile(img, file)) << file;
  }
  // The private record's type in the VI's type map at offset 4.
  void RecordType(const char *notation) {
    const std::vector<uInt8> td = kx::TDFromNotation(notation);
    tm_ = DSNewHClr(int32(4 + td.size()));
    std::memcpy(*tm_ + 4, td.data(), td.size());
    oldTM_ = reinterpret_cast<InstrRec *>(*vi_)->dsTM;
    reinterpret_cast<InstrRec *>(*vi_)->dsTM = tm_;
  }
  // Does nothing when no type was recorded. A test that calls RecordType has to call this before
  // it ends, as TearDown does not.
  void DropRecordType() {
    if (!tm_) return;
    reinterpret_cast<InstrRec *>(*vi_)->dsTM = oldTM_;
    DSDisposeHandle(tm_);
    tm_ = nullptr;
  }
  static constexpr int32 kValueAt = 3072;
  static inline UPtr gBlock = nullptr;
  Wind window_ = nullptr;
  UHandle tm_ = nullptr, oldTM_ = nullptr;
  UPtr (*keepDS_)(OHeap) = nullptr;
  int32 (*keepTransfer_)(OHeap, int32, const uInt8 *) = nullptr;
};

// Makes a string handle: a 4-byte length, then the characters with no closing zero. The caller
// owns it until it is stored in a control.
UHandle NewName(const std::string &s) {
  UHandle h = DSNewHandle(4 + int32(s.size()));
  *reinterpret_cast<int32 *>(*h) = int32(s.size());
  std::memcpy(*h + 4, s.data(), s.size());
  return h;
}

// A scroll-bar drag, then a click selecting an item, from input scripts
// under the test clock: the view and the value follow and the selected
// row is drawn inverted; a pop-up choice disables the item under it.
TEST_F(ListTableInteraction, AListboxFollowsScriptedInput) {
  const Rect content{20, 20, 116, 200};
  const int32 lb = Place(kClassListbox, kListboxContentID, content);
  ASSERT_NE(lb, 0);
  const int32 part = ObjFindPart(heap_, lb, kListboxContentID, 0);
  // Black on white, which the pixel counts below depend on.
  kx::OHeapWord(heap_, part + kCosmFgColor) = 0x000000;
  kx::OHeapWord(heap_, part + kCosmBgColor) = 0xFFFFFF;
  const int32 dco = kx::PartHdr(heap_, lb)->owner;
  const std::vector<uInt8> i32 = kx::TDFromNotation("i32");
  const TypeID id = TMAddTypeDesc(heap_, const_cast<uInt8 *>(i32.data()));
  // The control and its controller are given the same type, as both describe the one i32 value.
  kx::ObjRec<DataDisplayObjectRec>(heap_, lb)->typeDesc = id;
  kx::ObjRec<DataControllerRec>(heap_, dco)->typeDesc = id;
  int32 *val = reinterpret_cast<int32 *>(reinterpret_cast<UPtr>(block_.data()) + kValueAt);
  *val = -1;
  // Confirms that the replaced hooks lead the engine to this very place in the block; the checks
  // on *val would mean nothing otherwise.
  ASSERT_EQ(CtlValuePtr(heap_, lb), static_cast<void *>(val));
  ListboxObjRec *r = ListboxRecOf(heap_, lb);
  r->dsOffset = kAt;
  r->tdOffset = 1;
  r->rowHeight = 16;
  // The content is 96 high, so exactly six rows of 16 show, out of the 30 items made below.
  r->numRows = 6;
  LBD *d = ListboxData(heap_, lb);
  d->doubleClick = -1;
  ASSERT_EQ(ListboxResizeItems(heap_, lb, 30), 0);
  for (int32 i = 0; i < 30; ++i) ListboxItemAt(d, i)->name = NewName("Item " + std::to_string(i));
  Rect bar{};
  ASSERT_TRUE(ListboxContentRects(heap_, lb, nullptr, &bar));
  Rect parts[4];
  // Works out the bar's parts for position 0 with 6 of 30 items showing. The last of the four
  // rectangles is the thumb, and its centre is where the drag begins.
  SBarParts(&bar, 0, 6, 30, 1, parts);
  const Point thumb{int16((parts[3].top + parts[3].bottom) / 2), int16((bar.left + bar.right) / 2)};
  const Point lower{int16(thumb.v + 30), thumb.h};
  // The pointer is moved there before the press, then dragged 30 pixels down and released, with
  // times in milliseconds from now.
  Play({Move(0, thumb), Down(20, thumb), Move(200, lower), Up(400, lower)});
  EXPECT_GT(d->topItem, 0) << "the thumb drag scrolled";
  // How far the drag scrolled is not fixed here, so the item expected below is counted from the
  // top item found.
  const int32 top = d->topItem;
  // The middle of the third visible row: 20 + 2 * 16 + 8 = 60 down, in a row reaching from 52 to
  // 67.
  const Point row2{int16(content.top + 2 * 16 + 8), 60};
  Play({Move(0, row2), Down(20, row2), Up(80, row2)});
  EXPECT_EQ(*val, top + 2);
  EXPECT_NE(ListboxItemAt(d, top + 2)->flags & kItemSelected, 0u);
  const kxplat::Image img = Draw(lb);
  int dark = 0;
  // Looks along one line of pixels, two below the top of the selected row at 54, and stops short
  // of the scroll bar. The same line of the row above, at 38, must be mostly white.
  for (int32 x = content.left + 2; x < bar.left - 2; ++x) dark += (img.At(x, content.top + 2 * 16 + 2) & 0xFFFFFF) < 0x404040;
  EXPECT_GT(dark, 60) << "the selected row is inverted";
  int light = 0;
  for (int32 x = content.left + 2; x < bar.left - 2; ++x) light += (img.At(x, content.top + 16 + 2) & 0xFFFFFF) == 0xFFFFFF;
  EXPECT_GT(light, 60) << "the row above is not";
  Save(img, "listbox_scripted.png");
  // A pop-up choice on the selected item: Disable Item.
  PanelHooks().trackPopup = [](Menu menu, Point, int32 *menuID, int32 *item) -> int32 {
    *menuID = kMenuPopup;
    *item = PopupFindValue(menu, 20);
    return *item > 0;
  };
  reinterpret_cast<InstrRec *>(*vi_)->state &= ~kVIStateRunMode;
  // The listbox has not scrolled since the click, so the same point still lies over the selected
  // item.
  EXPECT_NE(RunPanelPopup(heap_, lb, row2) & 0x10000, 0);
  EXPECT_NE(ListboxItemAt(d, top + 2)->flags & kItemDisabled, 0u);
  for (int32 i = 0; i < 30; ++i) DSDisposeHandle(ListboxItemAt(d, i)->name);
  DSDisposeHandle(d->items);
}

// A table's header cell edited in place from typed keys and committed
// with Enter (backed up, undone and redone), a data cell left without a
// change, and a font set in a transaction undone with the object.
TEST_F(ListTableInteraction, ATableIsEditedFromScriptedKeys) {
  const Rect area{20, 20, 150, 300};
  const int32 t = Place(kClassTable, kTableCellArea, area);
  ASSERT_NE(t, 0);
  const int32 cells = ObjFindPart(heap_, t, kTableCellArea, 0);
  kx::OHeapWord(heap_, cells + kCosmFgColor) = 0x000000;
  kx::OHeapWord(heap_, cells + kCosmBgColor) = 0xFFFFFF;
  // Without column headers shown there would be no header cell to press below.
  kx::PartHdr(heap_, t)->flags |= kTableColHeaders | kTableSelShown;
  const int32 dco = kx::PartHdr(heap_, t)->owner;
  const std::vector<uInt8> strings2 = kx::TDFromNotation("[2]s");
  const TypeID id = TMAddTypeDesc(heap_, const_cast<uInt8 *>(strings2.data()));
  kx::ObjRec<DataDisplayObjectRec>(heap_, t)->typeDesc = id;
  kx::ObjRec<DataControllerRec>(heap_, dco)->typeDesc = id;
  RecordType("{i32,i32,i32,i32,i32,i32,i32,i32,u32,[1]s,[1]s,i32,i32,[1]{i32,i32,i32,i32,u32,u32,i32,i32,i32,i32},s}");
  TableRec *r = TableRecOf(heap_, t);
  r->privOffset = kAt;
  r->privTDOffset = 4;
  const int32 label = NewOHeapObj(heap_, ObjClassRecByIndex(kClassLabel)->instanceSize, kClassLabel);
  ASSERT_NE(label, 0);
  const Rect none{0, 0, 10, 10};
  TRec te = TNew(&none, 0, nullptr, 0, 0, 0, 0xFFFFFF);
  kx::OHeapWord(heap_, label + kLabelText) = static_cast<int32>(reinterpret_cast<uintptr_t>(te));
  kx::PartHdr(heap_, label)->owner = t;
  // The label was allocated in the same heap since r was taken, so the record is looked up again
  // before it is written.
  r = TableRecOf(heap_, t);
  r->editLabel = label;
  // A reference to the slot in the block, not a copy of the handle, so the checks still read the
  // right array if the table puts another handle there.
  UHandle &value = *reinterpret_cast<UHandle *>(reinterpret_cast<UPtr>(block_.data()) + kValueAt);
  // A two-dimensional array of strings: two 4-byte sizes, 3 rows and 2 columns, then six 4-byte
  // handles, 32 bytes in all.
  value = DSNewHClr(8 + 4 * 6);
  reinterpret_cast<int32 *>(*value)[0] = 3;
  reinterpret_cast<int32 *>(*value)[1] = 2;
  for (int32 i = 0; i < 6; ++i) reinterpret_cast<UHandle *>(*value + 8)[i] = NewName("v" + std::to_string(i));
  Draw(t);
  Rect header{};
  // Row -1 is the header row, so this asks for the header of column 1.
  ASSERT_EQ(TableGetCellRect(heap_, t, -1, 1, &header) & 1, 0);
  const Point onHeader{int16((header.top + header.bottom) / 2), int16((header.left + header.right) / 2)};
  ASSERT_EQ(UndoOpenTransaction(vi_, kUndoGeneric), 0);
  // The click opens the cell for editing, three characters are typed, and the Enter key commits
  // the text while the transaction is still open.
  Play({Move(0, onHeader), Down(20, onHeader), Up(60, onHeader), kxplat::CharAt(100, 'Q'), kxplat::CharAt(140, 't'),
        kxplat::CharAt(180, 'y'), kxplat::KeyDownAt(220, 0x0D), kxplat::KeyUpAt(240, 0x0D)});
  EXPECT_EQ(UndoCloseTransaction(vi_), 0);
  auto header1 = [&] {
    TablePrivData *p = TablePriv(heap_, t);
    if (!p->colHeaders || *reinterpret_cast<int32 *>(*p->colHeaders) < 2) return std::string("<none>");
    UHandle h = reinterpret_cast<UHandle *>(*p->colHeaders + 4)[1];
    return h ? std::string(reinterpret_cast<char *>(*h + 4), size_t(*reinterpret_cast<int32 *>(*h))) : std::string();
  };
  EXPECT_EQ(header1(), "Qty");
  const kxplat::Image img = Draw(t);
  Save(img, "table_scripted.png");
  // The header insertion undone and redone twice.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(UndoStep(vi_, 0), 0);
    EXPECT_EQ(header1(), "<none>") << "the header array as it was";
    ASSERT_EQ(UndoStep(vi_, 1), 0);
    EXPECT_EQ(header1(), "Qty");
  }
  // A data cell pressed and left without a change keeps its text.
  Rect cell{};
  ASSERT_EQ(TableGetCellRect(heap_, t, 1, 0, &cell) & 1, 0);
  const Point onCell{int16((cell.top + cell.bottom) / 2), int16((cell.left + cell.right) / 2)};
  // Pressing the header ends the edit of the data cell, with no key typed in between.
  Play({Move(0, onCell), Down(20, onCell), Up(60, onCell), Move(100, onHeader), Down(120, onHeader), Up(160, onHeader)});
  // Cells lie row by row with two to a row, so row 1, column 0 is number 2 and starts as "v2".
  auto cellText = [&](int32 i) {
    UHandle h = reinterpret_cast<UHandle *>(*value + 8)[i];
    return h ? std::string(reinterpret_cast<char *>(*h + 4), size_t(*reinterpret_cast<int32 *>(*h))) : std::string();
  };
  EXPECT_EQ(cellText(2), "v2");
  // Two cells typed in one go, Shift-Down between them: each cell's edit
  // is a transaction of its own, undone one by one. (The second letter is
  // a key press: a character script event right after a key press is not
  // delivered by the window server.)
  Rect first{};
  ASSERT_EQ(TableGetCellRect(heap_, t, 0, 0, &first) & 1, 0);
  const Point onFirst{int16((first.top + first.bottom) / 2), int16((first.left + first.right) / 2)};
  ASSERT_EQ(UndoOpenTransaction(vi_, kUndoGeneric), 0);
  // Shift is released at 200, before the letter key at 240, so the second cell gets a small "b".
  Play({Move(0, onFirst), Down(20, onFirst), Up(60, onFirst), kxplat::CharAt(100, 'A'), kxplat::KeyDownAt(140, 0x10),
        kxplat::KeyDownAt(160, 0x28), kxplat::KeyUpAt(180, 0x28), kxplat::KeyUpAt(200, 0x10), kxplat::KeyDownAt(240, 0x42), kxplat::KeyUpAt(250, 0x42),
        kxplat::KeyDownAt(280, 0x0D), kxplat::KeyUpAt(300, 0x0D)});
  EXPECT_EQ(UndoCloseTransaction(vi_), 0);
  EXPECT_EQ(cellText(0), "A");
  EXPECT_EQ(cellText(2), "b");
  // The first undo takes back only the later edit, so cell 2 has its text again while cell 0 still
  // holds "A".
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  EXPECT_EQ(cellText(0), "A");
  EXPECT_EQ(cellText(2), "v2");
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  EXPECT_EQ(cellText(0), "v0");
  // A transaction that closes while a cell is edited takes the edit.
  ASSERT_EQ(UndoOpenTransaction(vi_, kUndoGeneric), 0);
  // No Enter follows, so the typed letter is still only in the editor when the script ends.
  Play({Move(0, onFirst), Down(20, onFirst), Up(60, onFirst), kxplat::KeyDownAt(100, 0x5A), kxplat::KeyUpAt(120, 0x5A)});
  EXPECT_EQ(cellText(0), "v0") << "not yet committed";
  EXPECT_EQ(UndoCloseTransaction(vi_), 0);
  EXPECT_EQ(cellText(0), "z");
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  EXPECT_EQ(cellText(0), "v0");
  // A font set inside a transaction comes back out with the object.
  r = TableRecOf(heap_, t);
  const int32 fontsBefore = r->fontList;
  ASSERT_EQ(UndoOpenTransaction(vi_, kUndoGeneric), 0);
  TableCellAttr a{};
  a.row = 0, a.col = 0;
  // The literal is split because 0 is a hex digit: written as one, "\x010" would be a single
  // character instead of a length byte and the text "0".
  a.font = TNewFont(reinterpret_cast<ConstPStr>("\x01" "0"), 18, 1, 0);
  EXPECT_EQ(TableSetCellAttrs(heap_, t, &a, kCellFont, 0) & 16, 0);
  EXPECT_EQ(UndoCloseTransaction(vi_), 0);
  // Reads the list through the table record each time, since undo and redo change the field; a
  // table without a list counts as 0.
  auto fontCount = [&] {
    UHandle f = reinterpret_cast<UHandle>(TableRecOf(heap_, t)->fontList);
    return f ? *reinterpret_cast<int32 *>(*f) : 0;
  };
  EXPECT_EQ(fontCount(), 2);
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  // The field itself must hold the same value as before the transaction, not merely a list with
  // nothing in it.
  EXPECT_EQ(TableRecOf(heap_, t)->fontList, fontsBefore);
  EXPECT_EQ(fontCount(), 0);
  ASSERT_EQ(UndoStep(vi_, 1), 0);
  EXPECT_EQ(fontCount(), 2);
  EXPECT_EQ(UndoCheckVI(vi_), 0);
  // The undo record is purged while the type its copies were made with is still in the VI's map;
  // only then is that type taken out.
  UndoPurgeVI(vi_);
  DropRecordType();
}

}  // namespace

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

namespace {

class ListTableWiring : public apptest::AppEnvTest {
 protected:
  static constexpr int32 kAt = 1024;
  OHeap heap_ = nullptr;
  int32 fp_ = 0;
  InstrHandle vi_ = nullptr;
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
    kx::ClearRaisedFailures();
    vi_ = NewVICore(reinterpret_cast<ConstPStr>("\x07" "List.vi"), kVITypeNormal);
    ASSERT_NE(vi_, nullptr);
    heap_ = reinterpret_cast<OHeap>(reinterpret_cast<InstrRec *>(*vi_)->fpHeap);
    fp_ = kx::OHeapWord(heap_, OHeapRoot(heap_) + 4 * kRootTopWord);
    ExecAttachFPHeap(ds(), reinterpret_cast<UHandle>(heap_), 0);
  }
  void TearDown() override {
    ExecAttachFPHeap(ds(), nullptr, 0);
    if (vi_) DisposeVI(vi_, 1);
    vi_ = nullptr;
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
    AppCleanup();
    apptest::AppEnvTest::TearDown();
  }
  // A control of the class on the panel, behind a controller, with one
  // part of the id covering it.
  int32 Place(int32 cls, int32 partID, Rect bounds) {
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
    int32 z = kx::OHeapWord(heap_, fp_ + kClusterZPlaneList);
    ObjListInsert(heap_, &z, dco, 0);
    kx::OHeapWord(heap_, fp_ + kClusterZPlaneList) = z;
    return ctl;
  }
};

TEST_F(ListTableWiring, GroupsNamesAndHelpComeFromTheResourceFile) {
  const ResFileRefNum chain = MainResChain();
  ASSERT_NE(chain, 0);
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
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(g[1]->name, r.group);
    EXPECT_EQ(g[1]->count, r.count);
    EXPECT_EQ(CountClusterEltsDeep(TDStripNames(TDTableEntry(g[1]->templateIndex))), r.count);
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
  const int32 lb = Place(kClassListbox, kListboxContentID, Rect{20, 20, 100, 160});
  ASSERT_NE(lb, 0);
  ListboxObjRec *r = ListboxRecOf(heap_, lb);
  ASSERT_NE(r, nullptr);
  r->dsOffset = kAt;
  r->tdOffset = 1;
  r->rowHeight = 16;
  r->numRows = 5;
  // Item names through the property node's road (12 control attributes
  // come first).
  UHandle names = DSNewHClr(4 + 3 * 4);
  *reinterpret_cast<int32 *>(*names) = 3;
  for (int32 i = 0; i < 3; ++i) {
    UHandle s = DSNewHandle(5);
    *reinterpret_cast<int32 *>(*s) = 1;
    (*s)[4] = uInt8('a' + i);
    reinterpret_cast<UHandle *>(*names + 4)[i] = s;
  }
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
  ObjPathStep path[2] = {{lb, kx::FourCC("DDO "), kSelf, 0}, {}};
  ObjSendDoit(heap_, lb, 15, path, &reply);
  EXPECT_NE(ListboxItemAt(d, 1)->flags & kItemSelected, 0u);
  EXPECT_EQ(ListboxItemAt(d, 2)->flags & kItemSelected, 0u);
  d->doubleClick = 2;
  int32 dbl = 0;
  EXPECT_EQ(DoDDOAttrCall(heap_, lb, nullptr, 0, 1, 1, 12 + 7, &dbl), 0);
  EXPECT_EQ(dbl, 2);
  EXPECT_EQ(DoDDOAttrCall(heap_, lb, nullptr, 0, 1, 1, 12 + 7, &dbl), 0);
  EXPECT_EQ(dbl, -1);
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
  const std::vector<uInt8> td = kx::TDFromNotation("{u16,i16,[1]{u32,i32,s}}");
  UHandle tm = DSNewHClr(int32(4 + td.size()));
  ASSERT_NE(tm, nullptr);
  std::memcpy(*tm + 4, td.data(), td.size());
  UHandle oldTM = reinterpret_cast<InstrRec *>(*vi_)->dsTM;
  reinterpret_cast<InstrRec *>(*vi_)->dsTM = tm;
  r->dsOffset = kAt;
  r->tdOffset = 4;
  r->rowHeight = 16;
  r->numRows = 5;
  LBD *d = ListboxData(heap_, lb);
  ASSERT_NE(d, nullptr);
  d->items = DSNewHClr(4 + 3 * int32(sizeof(LBDItem)));
  *reinterpret_cast<int32 *>(*d->items) = 3;
  int32 value = 2;
  EXPECT_EQ(ObjSendDisplayVal(heap_, lb, nullptr, &value), 0);
  for (int32 i = 0; i < 3; ++i) {
    UHandle name = DSNewHandle(5);
    *reinterpret_cast<int32 *>(*name) = 1;
    (*name)[4] = uInt8('a' + i);
    ListboxItemAt(d, i)->name = name;
    ListboxItemAt(d, i)->glyph = i + 1;
  }
  // The listbox's bytes with each name handle replaced by its text: a deep
  // copy brings the same values in handles of its own.
  auto bytes = [&] {
    LBD *now = ListboxData(heap_, lb);
    std::vector<uInt8> b(reinterpret_cast<uInt8 *>(now), reinterpret_cast<uInt8 *>(now) + 4);
    for (int32 i = 0; i < ListboxItemCount(now); ++i) {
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
  value = 0;
  EXPECT_EQ(ObjSendDisplayVal(heap_, lb, nullptr, &value), 0);
  value = 1;
  EXPECT_EQ(ObjSendDisplayVal(heap_, lb, nullptr, &value), 0) << "a second change in the same transaction";
  EXPECT_EQ(UndoCloseTransaction(vi_), 0);
  const std::vector<uInt8> after = bytes();
  ASSERT_NE(after, before);
  EXPECT_NE(ListboxItemAt(ListboxData(heap_, lb), 1)->flags & kItemSelected, 0u);
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  EXPECT_EQ(bytes(), before);
  EXPECT_NE(ListboxItemAt(ListboxData(heap_, lb), 2)->flags & kItemSelected, 0u);
  ASSERT_EQ(UndoStep(vi_, 1), 0);
  EXPECT_EQ(bytes(), after);
  EXPECT_EQ(UndoCheckVI(vi_), 0);
  UndoPurgeVI(vi_);
  EXPECT_EQ(UndoGetBkupHeap(vi_), nullptr);
  for (int32 i = 0; i < 3; ++i) DSDisposeHandle(ListboxItemAt(ListboxData(heap_, lb), i)->name);
  DSDisposeHandle(ListboxData(heap_, lb)->items);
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
  const int32 sizes[2] = {55, 21};
  EXPECT_NE(DoDDOAttrCall(heap_, t, nullptr, 0, 0, 1, 12 + 27, const_cast<int32 *>(sizes)) & 0x20080, 0);
  int32 back[2] = {};
  EXPECT_EQ(DoDDOAttrCall(heap_, t, nullptr, 0, 1, 1, 12 + 27, back), 0);
  EXPECT_EQ(back[0], 55);
  EXPECT_EQ(back[1], 21);
  TablePrivData *p = TablePriv(heap_, t);
  ASSERT_NE(p, nullptr);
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
  const std::vector<uInt8> td =
      kx::TDFromNotation("{i32,i32,i32,i32,i32,i32,i32,i32,u32,[1]s,[1]s,i32,i32,[1]{i32,i32,i32,i32,u32,u32,i32,i32,i32,i32},s}");
  UHandle tm = DSNewHClr(int32(4 + td.size()));
  ASSERT_NE(tm, nullptr);
  std::memcpy(*tm + 4, td.data(), td.size());
  UHandle oldTM = reinterpret_cast<InstrRec *>(*vi_)->dsTM;
  reinterpret_cast<InstrRec *>(*vi_)->dsTM = tm;
  r->privOffset = kAt;
  r->privTDOffset = 4;
  auto width = [&](int32 w) {
    TableCellAttr a{};
    a.row = -2;
    a.col = 0;
    a.width = w;
    return TableSetCellAttrs(heap_, t, &a, kCellWidth, 0);
  };
  auto sizes = [&] { return std::vector<int32>{TableColWidth(heap_, t, 0)}; };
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

}  // namespace

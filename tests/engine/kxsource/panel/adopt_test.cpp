// Ownership of panel objects: the panel adopting controls with unique
// labels, the refusal rules of arrays, clusters and refnums, the owner
// walks, and grouping and locking the selection.
#include <algorithm>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxadopt.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "kxinstr.h"
#include "kxctrlrecs.h"
#include "kxkeynav.h"
#include "kxclasses.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxpanel.h"
#include "kxselect.h"
#include "mgrsrc.h"
#include "panelfixture.h"
#include "panelheap.h"

namespace {

using panelheap::Hdr;
using panelheap::Panel;
using panelheap::W;

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);
const auto *const kTypes = testing::AddGlobalTestEnvironment(new panelfix::TypesEnv);

class Adopt : public panelfix::PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    kx::SetDebugging(true);
  }
  void TearDown() override {
    // No case here breaks a consistency rule.
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
    ObjEditHooks().graphKind = nullptr;
    SetKeepLabels(false);
    kx::SetDebugging(false);
    PanelFixture::TearDown();
  }
  static bool Logged(const char *text) {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.text.find(text) != std::string::npos) return true;
    return false;
  }
  // A free control with a label part of the text.
  static int32 Labelled(Panel &p, int32 cls, const char *text, Rect r = Rect{10, 10, 30, 60}) {
    const int32 c = p.Make(cls, r);
    p.Part(c, p.Label(Rect{r.top, r.left, static_cast<int16>(r.top + 10), r.right}, text), kPartLabel);
    return c;
  }
  static std::string LabelOf(Panel &p, int32 c) {
    TRec te = kx::panel::TextRecOf(p.heap, ObjFindPart(p.heap, c, kPartLabel, 0));
    LStrHandle h = TGetText(te);
    return std::string(reinterpret_cast<const char *>((*h)->str), static_cast<size_t>((*h)->cnt));
  }
  static std::vector<int32> List(Panel &p, int32 owner, int32 at) {
    std::vector<int32> out;
    const int32 l = W(p.heap, owner, at);
    for (int32 i = 0; i < ObjListCount(p.heap, l); ++i) out.push_back(ObjListEntry(p.heap, l, i));
    return out;
  }
};

TEST_F(Adopt, PanelMakesControllersAndUniqueLabels) {
  Panel p;
  struct Row {
    const char *label;
    const char *want;
  };
  const Row rows[] = {{"Numeric", "Numeric"}, {"Numeric", "Numeric copy"}, {"Numeric", "Numeric 2"},
                      {"Numeric copy", "Numeric 3"}, {"  ", "  "}};
  std::vector<int32> dcos;
  for (const Row &r : rows) {
    const int32 c = Labelled(p, kClassNumeric, r.label);
    ASSERT_EQ(ObjSendAdopt(p.heap, p.fp, c, 0x7fffffff), 1) << r.label;
    const int32 dco = Hdr(p.heap, c).owner;
    EXPECT_EQ(kx::panel::ClassOf(p.heap, dco), kClassFPDataController);
    EXPECT_EQ(W(p.heap, dco, offsetof(FrontPanelDataControllerRec, ddo)), c);
    EXPECT_EQ(W(p.heap, dco, 4), p.fp);
    EXPECT_NE(W(p.heap, dco, 0) & 0x8000, 0);
    EXPECT_EQ(List(p, p.fp, kClusterZPlaneList).front(), dco) << "the controller goes in front";
    EXPECT_EQ(LabelOf(p, c), r.want);
    EXPECT_EQ(IsTopLevelDDO(p.heap, c), 1);
    dcos.push_back(dco);
  }
  EXPECT_EQ(List(p, p.fp, kClusterDdoList), dcos);
  // Paste and load keep the labels.
  SetKeepLabels(true);
  const int32 kept = Labelled(p, kClassNumeric, "Numeric");
  ASSERT_EQ(ObjSendAdopt(p.heap, p.fp, kept, 0), 1);
  EXPECT_EQ(LabelOf(p, kept), "Numeric");
  EXPECT_EQ(List(p, p.fp, kClusterDdoList).front(), Hdr(p.heap, kept).owner);

  // Letting the controller go takes it out of both lists.
  const int32 gone = dcos[0];
  EXPECT_EQ(ObjSendDisavow(p.heap, p.fp, gone), 1);
  EXPECT_EQ(ObjListFind(p.heap, W(p.heap, p.fp, kClusterDdoList), gone), -1);
  EXPECT_EQ(ObjListFind(p.heap, W(p.heap, p.fp, kClusterZPlaneList), gone), -1);
  EXPECT_EQ(ObjSendDisavow(p.heap, p.fp, gone), 0);
}

TEST_F(Adopt, ListOf402HoldsTheSuffixAndSeparator) {
  const ResFileRefNum rfn = drawfix::OpenMainResources();
  ASSERT_NE(rfn, 0u);
  uInt8 s[256] = {};
  ASSERT_EQ(RGetIndString(rfn, s, 402, 1), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(s + 1), s[0]), " copy");
  ASSERT_EQ(RGetIndString(rfn, s, 402, 2), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(s + 1), s[0]), " ");
  RCloseFile(rfn);
}

TEST_F(Adopt, RefusalRules) {
  ObjEditHooks().graphKind = [](OHeap, int32) -> int32 { return 150; };
  Panel p;
  // A top-level array and one inside a free cluster.
  const int32 top = p.Control(kClassArray, Rect{10, 10, 100, 100});
  p.RectPart(top, kPartContent, Rect{20, 20, 90, 90});
  const int32 freeCluster = p.Make(kClassCluster, Rect{100, 100, 200, 200});
  const int32 inner = p.Element(freeCluster, kClassArray, Rect{110, 110, 190, 190});
  // A cluster inside an array, a refnum.
  const int32 eltCluster = p.Make(kClassCluster, Rect{20, 20, 60, 60});
  const int32 refnum = p.Control(kClassRefNum, Rect{200, 10, 240, 60});

  auto withRefnum = [&] {
    const int32 c = p.Make(kClassCluster, Rect{0, 0, 20, 20});
    p.Element(c, kClassRefNum, Rect{0, 0, 10, 10});
    return c;
  };
  struct Row {
    const char *name;
    int32 owner;
    int32 child;
    int32 want;
  };
  const std::vector<Row> rows = {
      {"array takes a numeric", top, p.Make(kClassNumeric, Rect{0, 0, 10, 10}), 1},
      {"no array of arrays", top, p.Make(kClassArray, Rect{0, 0, 10, 10}), 0},
      {"no chart in an array", top, p.Make(kClassGraphChart, Rect{0, 0, 10, 10}), 0},
      {"refnums in a top-level array", top, withRefnum(), 1},
      {"no refnums below top level", inner, withRefnum(), 0},
      {"no fixed constant in a cluster", freeCluster, p.Make(kClassFixedConstant, Rect{0, 0, 10, 10}), 0},
      {"refnum refuses a refnum holder", refnum, withRefnum(), 0},
      {"refnum takes a numeric", refnum, p.Make(kClassNumeric, Rect{0, 0, 10, 10}), 1},
      {"cluster takes a decoration", freeCluster, p.Cosm(kClassCosmetic, Rect{0, 0, 5, 5}), 1},
  };
  for (const Row &r : rows) EXPECT_EQ(ObjSendAdopt(p.heap, r.owner, r.child, 0), r.want) << r.name;
  // A cluster that is an array's element refuses a chart.
  ASSERT_EQ(ObjSendAdopt(p.heap, top, eltCluster, 0), 1);
  EXPECT_EQ(ObjSendAdopt(p.heap, eltCluster, p.Make(kClassGraphChart, Rect{0, 0, 10, 10}), 0), 0);
  EXPECT_EQ(FindOwnerArrayOfElt(p.heap, eltCluster), top);
  EXPECT_EQ(IsObjOwnedBy(p.heap, top, eltCluster), 1);
  EXPECT_EQ(IsObjOwnedBy(p.heap, refnum, eltCluster), 0);
  // The element sits at the content area's top-left.
  EXPECT_EQ(Hdr(p.heap, eltCluster).bounds.top, 20);
  EXPECT_EQ(Hdr(p.heap, eltCluster).bounds.left, 20);
  EXPECT_EQ(ContainsChart(p.heap, p.Make(kClassGraphChart, Rect{0, 0, 1, 1})), 1);
  EXPECT_EQ(IsArrayLike(p.heap, top), 1);
}

TEST_F(Adopt, GroupLockUngroupUnlock) {
  Panel p;
  const int32 a = p.Cosm(kClassCosmetic, Rect{10, 10, 20, 20});
  const int32 b = p.Cosm(kClassCosmetic, Rect{30, 30, 40, 50});
  p.Place(a);
  p.Place(b);
  const int32 c = p.Control(kClassNumeric, Rect{60, 10, 80, 40});
  const int32 cluster = p.Control(kClassCluster, Rect{100, 100, 200, 200});
  const int32 elt = p.Element(cluster, kClassNumeric, Rect{110, 110, 130, 150});
  const OHeap h = p.heap;
  const std::vector<int32> before = List(p, p.fp, kClusterZPlaneList);

  // Two owners: both lines, nothing changes.
  HeapSelectObj(h, a);
  HeapSelectObj(h, elt);
  EXPECT_EQ(GroupSelection(h, 1), 0);
  EXPECT_TRUE(Logged("owner other than cluster or supC"));
  EXPECT_TRUE(Logged("problem with group was"));
  EXPECT_EQ(List(p, p.fp, kClusterZPlaneList), before);

  // Lock on several: one locked group in their place, selected.
  HeapClearSelection(h);
  for (int32 o : {a, b, c}) HeapSelectObj(h, o);
  EXPECT_EQ(GroupSelection(h, 4), 0);
  ASSERT_EQ(HeapSelCount(h), 1);
  const int32 g = HeapSelEntry(h, 0);
  EXPECT_EQ(Hdr(h, g).flags & 0x30000, 0x30000);
  EXPECT_EQ(List(p, p.fp, kClusterZPlaneList).front(), g);
  EXPECT_EQ(CountGroupedCtls(h, g), 1);
  EXPECT_TRUE(panelfix::Same(Hdr(h, g).bounds, Rect{10, 10, 80, 50}));
  // Ungroup leaves a locked group alone; Unlock dissolves it in order.
  EXPECT_EQ(GroupSelection(h, 2), 0);
  EXPECT_EQ(List(p, p.fp, kClusterZPlaneList).front(), g);
  EXPECT_EQ(GroupSelection(h, 5), 0);
  EXPECT_EQ(List(p, p.fp, kClusterZPlaneList), before);
  EXPECT_EQ(Hdr(h, a).owner, p.fp);

  // Group, then Lock on the one group sets only 0x10000; Unlock clears it.
  HeapClearSelection(h);
  HeapSelectObj(h, a);
  HeapSelectObj(h, b);
  EXPECT_EQ(GroupSelection(h, 1), 0);
  const int32 g2 = HeapSelEntry(h, 0);
  EXPECT_EQ(Hdr(h, g2).flags & 0x30000, 0);
  EXPECT_EQ(GroupSelection(h, 4), 0);
  EXPECT_EQ(Hdr(h, g2).flags & 0x30000, 0x10000);
  EXPECT_EQ(GroupSelection(h, 5), 0);
  EXPECT_EQ(Hdr(h, g2).flags & 0x30000, 0);
  EXPECT_EQ(List(p, p.fp, kClusterZPlaneList).front(), g2);
  // Ungroup dissolves it.
  EXPECT_EQ(GroupSelection(h, 2), 0);
  EXPECT_EQ(List(p, p.fp, kClusterZPlaneList), before);
}

// Drops of the selection: a move inside the heap moves every selected
// object once (a locked group stays), a drop into another panel copies,
// adopts with a unique label and selects there, a fixed control is copied
// only when the drag asks for it, and a refused adopt answers 0.
TEST_F(Adopt, DropMovesAndCopiesBetweenHeaps) {
  Panel p, q;
  const int32 c = Labelled(p, kClassNumeric, "Numeric");
  ASSERT_EQ(ObjSendAdopt(p.heap, p.fp, c, 0), 1);
  const int32 deco = p.Cosm(kClassCosmetic, Rect{100, 100, 110, 120});
  p.Place(deco);
  const int32 m1 = p.Cosm(kClassCosmetic, Rect{150, 10, 160, 20});
  const int32 m2 = p.Cosm(kClassCosmetic, Rect{170, 10, 180, 20});
  p.Place(m1);
  p.Place(m2);
  HeapSelectObj(p.heap, m1);
  HeapSelectObj(p.heap, m2);
  ASSERT_EQ(GroupSelection(p.heap, 4), 0);  // a locked group
  const int32 locked = HeapSelEntry(p.heap, 0);
  HeapClearSelection(p.heap);
  for (int32 o : {c, deco, locked}) HeapSelectObj(p.heap, o);

  const int32 r = HeapDropSelection(p.heap, nullptr, 0, Point{5, 10}, 0, 0);
  EXPECT_NE(r & 0x80, 0);
  EXPECT_TRUE(panelfix::Same(Hdr(p.heap, c).bounds, Rect{15, 20, 35, 70}));
  EXPECT_TRUE(panelfix::Same(Hdr(p.heap, deco).bounds, Rect{105, 110, 115, 130}));
  EXPECT_TRUE(panelfix::Same(Hdr(p.heap, m1).bounds, Rect{150, 10, 160, 20}));

  // Into the other panel, which has a "Numeric" already.
  const int32 there = Labelled(q, kClassNumeric, "Numeric");
  ASSERT_EQ(ObjSendAdopt(q.heap, q.fp, there, 0), 1);
  HeapClearSelection(p.heap);
  HeapSelectObj(p.heap, c);
  EXPECT_EQ(HeapDropSelection(p.heap, q.heap, q.fp, Point{0, 0}, 0, 0) & 0x400, 0x400);
  ASSERT_EQ(HeapSelCount(q.heap), 1);
  const int32 copy = HeapSelEntry(q.heap, 0);
  EXPECT_EQ(kx::panel::ClassOf(q.heap, copy), kClassNumeric);
  EXPECT_EQ(LabelOf(q, copy), "Numeric copy");
  EXPECT_EQ(LabelOf(p, c), "Numeric");
  EXPECT_EQ(ObjListCount(q.heap, W(q.heap, q.fp, kClusterDdoList)), 2);
  EXPECT_TRUE(panelfix::Same(Hdr(q.heap, copy).bounds, Hdr(p.heap, c).bounds));
  EXPECT_EQ(HeapIsObjSelected(p.heap, c), 1);

  // A fixed control is copied only when the drag asks for it.
  Hdr(p.heap, c).flags |= 0x100;
  EXPECT_EQ(HeapDropSelection(p.heap, q.heap, q.fp, Point{0, 0}, 0, 0), 0);
  EXPECT_EQ(ObjListCount(q.heap, W(q.heap, q.fp, kClusterDdoList)), 2);
  EXPECT_EQ(HeapDropSelection(p.heap, q.heap, q.fp, Point{0, 0}, kDragCopyFixed, 0) & 0x400, 0x400);
  EXPECT_EQ(ObjListCount(q.heap, W(q.heap, q.fp, kClusterDdoList)), 3);
  Hdr(p.heap, c).flags &= ~0x100;

  // An array refusing an array copy: nothing taken, 0.
  const int32 array = q.Control(kClassArray, Rect{200, 200, 290, 290});
  const int32 arr2 = p.Control(kClassArray, Rect{10, 200, 50, 260});
  HeapClearSelection(p.heap);
  HeapSelectObj(p.heap, arr2);
  EXPECT_EQ(HeapDropSelection(p.heap, q.heap, array, Point{0, 0}, 0, 0), 0);
  EXPECT_EQ(W(q.heap, array, kArrayDdo), 0);

  // The copies' text records are theirs.
  for (int32 i = 0; i < ObjListCount(q.heap, W(q.heap, q.fp, kClusterDdoList)); ++i) {
    const int32 d = ObjListEntry(q.heap, W(q.heap, q.fp, kClusterDdoList), i);
    const int32 ctl = W(q.heap, d, offsetof(FrontPanelDataControllerRec, ddo));
    const int32 label = ctl ? ObjFindPart(q.heap, ctl, kPartLabel, 0) : 0;
    if (label && ctl != there) TDispose(kx::panel::TextRecOf(q.heap, label));
  }
}


// The owner queries of type definitions and replacements as tables.
TEST_F(Adopt, NonStrictTypeDefinitionsAndReplacements) {
  Panel p;
  struct Row {
    const char *what;
    int32 stamp, tdFlags;
    int32 want;
  } rows[] = {{"loose", 0, 0, 1}, {"strict", 5, 0, 0}, {"loose but flagged 0x20000", 0, 0x20000, 0}};
  for (const Row &r : rows) {
    const int32 td = p.Control(kClassTypeDefinition, Rect{10, 10, 40, 60}, nullptr, r.tdFlags);
    kx::ObjRec<TypeDefinitionRec>(p.heap, td)->stamp = r.stamp;
    const int32 inner = p.Part(td, p.Make(kClassNumeric, Rect{10, 10, 40, 60}), 8010);
    const int32 label = p.Part(inner, p.Label(Rect{0, 10, 10, 60}, "n"), kPartLabel);
    EXPECT_EQ(IsInNonStrictTypeDef(p.heap, inner), r.want) << r.what;
    EXPECT_EQ(IsInNonStrictTypeDef(p.heap, label), r.want) << r.what << " (its label)";
    EXPECT_EQ(IsInNonStrictTypeDef(p.heap, td), 0) << r.what;
  }
  const int32 loose = p.Control(kClassTypeDefinition, Rect{10, 10, 40, 60});
  const int32 inner = p.Part(loose, p.Make(kClassNumeric, Rect{10, 10, 40, 60}), 8010);
  const int32 free = p.Control(kClassNumeric, Rect{100, 10, 120, 60});
  const int32 deco = p.Cosm(kClassCosmetic, Rect{0, 0, 5, 5});
  const int32 numeric = p.Make(kClassNumeric, Rect{0, 0, 10, 10});
  const int32 string = p.Make(kClassString, Rect{0, 0, 10, 10});
  struct Case {
    const char *what;
    int32 obj, repl;
    Bool32 keep;
    int32 want;
  } cases[] = {{"a free control by a string", free, string, 0, 0},
               {"a free control by a decoration", free, deco, 0, 0},
               {"a decoration by a control", deco, numeric, 0, 1},
               {"a decoration by a decoration", deco, p.Cosm(kClassCosmetic, Rect{0, 0, 1, 1}), 0, 0},
               {"a loose type definition's numeric by a string", inner, string, 0, 1},
               {"... keeping its type", inner, string, 1, 0},
               {"a list is no panel object", free, p.NewList(), 0, 1}};
  for (const Case &c : cases)
    EXPECT_EQ(ReplaceObjProb(p.heap, Hdr(p.heap, c.obj).owner, c.obj, p.heap, c.repl, c.keep), c.want) << c.what;
}

// A control copied into another panel keeps its key slot there unless the
// slot is taken; forced, it takes it.
TEST_F(Adopt, ACopyIntoAnotherPanelKeepsItsKey) {
  Panel p, q;
  const int32 c = Labelled(p, kClassNumeric, "Numeric");
  ASSERT_EQ(ObjSendAdopt(p.heap, p.fp, c, 0), 1);
  ASSERT_EQ(KeySlotBind(p.heap, c, 9), 0);
  HeapSelectObj(p.heap, c);
  ASSERT_EQ(HeapDropSelection(p.heap, q.heap, q.fp, Point{0, 0}, 0, 0) & 0x400, 0x400);
  const int32 copy = HeapSelEntry(q.heap, 0);
  EXPECT_EQ(KeySlotOfControl(q.heap, copy), 9);
  // A second copy finds the slot taken.
  ASSERT_EQ(HeapDropSelection(p.heap, q.heap, q.fp, Point{0, 0}, 0, 0) & 0x400, 0x400);
  const int32 second = HeapSelEntry(q.heap, 1);
  EXPECT_NE(second, copy);
  EXPECT_EQ(KeySlotOfControl(q.heap, second), -1);
  EXPECT_EQ(KeySlotOfControl(q.heap, copy), 9);
  // Forced, it takes the slot over.
  EXPECT_EQ(CopyKeyNavSlot(p.heap, c, q.heap, second, 1), 0);
  EXPECT_EQ(KeySlotOfControl(q.heap, second), 9);
  EXPECT_EQ(KeySlotOfControl(q.heap, copy), -1);
  // An object without a slot changes nothing.
  const int32 other = Labelled(p, kClassNumeric, "Other");
  ASSERT_EQ(ObjSendAdopt(p.heap, p.fp, other, 0), 1);
  EXPECT_EQ(CopyKeyNavSlot(p.heap, other, q.heap, copy, 1), 0);
  EXPECT_EQ(KeySlotOfControl(q.heap, copy), -1);
  for (int32 i = 0; i < ObjListCount(q.heap, W(q.heap, q.fp, kClusterDdoList)); ++i) {
    const int32 d = ObjListEntry(q.heap, W(q.heap, q.fp, kClusterDdoList), i);
    const int32 ctl = W(q.heap, d, offsetof(FrontPanelDataControllerRec, ddo));
    if (const int32 label = ctl ? ObjFindPart(q.heap, ctl, kPartLabel, 0) : 0)
      TDispose(kx::panel::TextRecOf(q.heap, label));
  }
}

// In a diagram heap, a control that becomes the element of a constant's
// array (or of a cluster inside one) loses the looks of a lone constant;
// leaving, it takes them again.
TEST_F(Adopt, ConstantStylingInDiagramArrays) {
  OHeap bd = NewOHeap(4000, kOHeapKindBDHP, kRootSize, kClassHdrExtension);
  auto make = [&](int32 cls, int32 flags) {
    const ObjClassRec *rec = ObjClassRecByIndex(cls);
    const int32 o = NewOHeapObj(bd, rec && rec->instanceSize >= 24 ? rec->instanceSize : 24, cls);
    if (cls != kClassBDConstant) Hdr(bd, o).flags = flags;
    return o;
  };
  auto part = [&](int32 owner, int32 id, int32 flags) {
    const int32 c = make(kClassCosmetic, flags);
    Hdr(bd, c).partID = static_cast<int16>(id);
    Hdr(bd, c).owner = owner;
    int32 list = W(bd, owner, offsetof(GrouperObjectRec, partsList));
    if (!list) {
      list = NewOHeapObj(bd, 8, kClassList);
      W(bd, list, 0) = 0;
    }
    ObjListInsert(bd, &list, c, ObjListCount(bd, list));
    W(bd, owner, offsetof(GrouperObjectRec, partsList)) = list;
    return c;
  };
  const int32 constant = make(kClassBDConstant, 0);
  const int32 array = make(kClassArray, 0);
  Hdr(bd, array).owner = constant;
  W(bd, constant, offsetof(BDConstantRec, ddo)) = array;
  const int32 num = make(kClassNumeric, 0x50000);
  const int32 frame = part(num, 9, 0x20);
  const int32 text = part(num, 10, 0x60000);
  ASSERT_EQ(ObjSendAdopt(bd, array, num, 0), 1);
  EXPECT_EQ(Hdr(bd, num).flags & 0x50000, 0);
  EXPECT_EQ(Hdr(bd, frame).flags & 0x20, 0);
  EXPECT_EQ(Hdr(bd, text).flags & 0x60000, 0);
  ASSERT_EQ(ObjSendDisavow(bd, array, num), 1);
  EXPECT_EQ(Hdr(bd, num).flags & 0x50000, 0x50000);
  EXPECT_EQ(Hdr(bd, frame).flags & 0x20, 0x20);
  EXPECT_EQ(Hdr(bd, text).flags & 0x60000, 0x60000);
  // Through a cluster that is the array's element.
  const int32 cluster = make(kClassCluster, 0);
  ASSERT_EQ(ObjSendAdopt(bd, array, cluster, 0), 1);
  ASSERT_EQ(ObjSendAdopt(bd, cluster, num, 0), 1);
  EXPECT_EQ(Hdr(bd, num).flags & 0x50000, 0);
  ASSERT_EQ(ObjSendDisavow(bd, cluster, num), 1);
  EXPECT_EQ(Hdr(bd, text).flags & 0x60000, 0x60000);
  // A panel heap's array styles nothing.
  Panel p;
  const int32 pa = p.Control(kClassArray, Rect{0, 0, 50, 50});
  const int32 pn = p.Make(kClassNumeric, Rect{0, 0, 10, 10}, 0x50000);
  ASSERT_EQ(ObjSendAdopt(p.heap, pa, pn, 0), 1);
  EXPECT_EQ(Hdr(p.heap, pn).flags & 0x50000, 0x50000);
  DisposeOHeap(bd);
}

// A reply of changed range settings (0x20) carries them where they are
// kept: a control's digital displays take its word, an array takes its
// element's settings (0xE0 without one), a controller its control's.
TEST_F(Adopt, RangeSettingsRepliesCarryTheWord) {
  Panel p;
  auto dsw = [&](int32 o) -> int16 & { return kx::ObjRec<DataDisplayObjectRec>(p.heap, o)->dsw; };
  int32 dco = 0;
  const int32 slide = p.Control(kClassSlide, Rect{10, 10, 100, 60}, &dco);
  const int32 d0 = p.Part(slide, p.Make(kClassNumeric, Rect{10, 10, 20, 60}), kPartDigitalOf, 0);
  const int32 d1 = p.Part(slide, p.Make(kClassNumeric, Rect{20, 10, 30, 60}), kPartDigitalOf, 1);
  const int32 inner = p.Part(d1, p.Make(kClassNumeric, Rect{20, 10, 30, 60}), kPartDigitalOf, 0);
  dsw(slide) = 0x2E0;
  int32 part = d0;
  EXPECT_EQ(DDOCheckReply(p.heap, slide, &part, kPartDigitalOf, 0x20) & 0x20, 0x20);
  for (int32 o : {d0, d1, inner}) EXPECT_EQ(dsw(o), 0x2E0) << o;

  const int32 array = p.Control(kClassArray, Rect{100, 10, 160, 100});
  const int32 elt = p.Array(array, kClassNumeric, Rect{110, 20, 130, 60}, Point{0, 0});
  dsw(array) = 0x1C;
  dsw(elt) = 0x3FF;
  int32 e = elt;
  ArrayCheckReply(p.heap, array, &e, 0x20);
  EXPECT_EQ(dsw(array), 0x3FC);
  W(p.heap, array, kArrayDdo) = 0;
  e = 0;
  ArrayCheckReply(p.heap, array, &e, 0x20);
  EXPECT_EQ(dsw(array), 0xFC);

  int32 c = slide;
  FPDCOCheckReply(p.heap, dco, &c, 0x20);
  EXPECT_EQ(kx::ObjRec<FrontPanelDataControllerRec>(p.heap, dco)->dco.dsw & 0x3E0, 0x2E0);
}

// ---- Actions on the selection ----

struct Marks {
  std::vector<std::pair<UHandle, uInt32>> docMods;
  std::vector<int32> freed;
  bool Has(UHandle vi, uInt32 code) const {
    for (const auto &m : docMods)
      if (m.first == vi && m.second == code) return true;
    return false;
  }
};
Marks *gMarks = nullptr;

class Actions : public Adopt {
 protected:
  void SetUp() override {
    Adopt::SetUp();
    gMarks = &marks;
    ObjEditHooks().viDocMod = [](UHandle vi, uInt32 code) { gMarks->docMods.push_back({vi, code}); };
    ObjEditHooks().undoDisposeObj = [](OHeap h, int32 obj) -> MgErr {
      gMarks->freed.push_back(obj);
      DisposeOHeapObj(h, obj);
      return 0;
    };
  }
  void TearDown() override {
    ObjEditHooks().viDocMod = nullptr;
    ObjEditHooks().undoDisposeObj = nullptr;
    gMarks = nullptr;
    Adopt::TearDown();
  }
  static int32 Act(Panel &p, int32 action, void *param = nullptr) {
    return ObjSendTrackSelect(p.heap, p.fp, param, action);
  }
  static void Suspend(Panel &p, int32 c) { kx::ObjRec<DataDisplayObjectRec>(p.heap, c)->dsw = 0x100; }
  Marks marks;
};

// Deleting a selected control disposes its control and frees its
// controller once (it was freed by the control's leaving and again by the
// panel); a control in "suspend" range mode reports 0x20 and marks the VI.
TEST_F(Actions, DeleteFreesTheControllerOnceAndReportsSuspendedRanges) {
  Panel p;
  const int32 c = Labelled(p, kClassNumeric, "Numeric");
  ASSERT_EQ(ObjSendAdopt(p.heap, p.fp, c, 0), 1);
  const int32 dco = Hdr(p.heap, c).owner;
  const int32 fixed = Labelled(p, kClassNumeric, "Fixed");
  ASSERT_EQ(ObjSendAdopt(p.heap, p.fp, fixed, 0), 1);
  Hdr(p.heap, fixed).flags |= 0x100;
  Suspend(p, c);
  HeapSelectObj(p.heap, c);
  HeapSelectObj(p.heap, fixed);
  const int32 r = Act(p, 16);
  EXPECT_EQ(r & 0x20, 0x20);
  EXPECT_TRUE(marks.Has(p.VI(), 0x22000000));
  EXPECT_TRUE(marks.Has(p.VI(), 0x80000002));
  EXPECT_EQ(std::count(marks.freed.begin(), marks.freed.end(), dco), 1);
  EXPECT_EQ(std::count(marks.freed.begin(), marks.freed.end(), c), 1);
  EXPECT_EQ(ObjListCount(p.heap, W(p.heap, p.fp, kClusterDdoList)), 1) << "the fixed control stays";
  EXPECT_EQ(List(p, p.fp, kClusterZPlaneList), std::vector<int32>{Hdr(p.heap, fixed).owner});
  // A control whose wizard does not agree to its removal stays: 16.
  Hdr(p.heap, fixed).flags &= ~0x100;
  PanelHooks().wizardRelease = [](OHeap, int32) { return int32{16}; };
  EXPECT_EQ(Act(p, 16) & 0x8010, 0x10);
  EXPECT_EQ(ObjListCount(p.heap, W(p.heap, p.fp, kClusterDdoList)), 1);
  PanelHooks().wizardRelease = nullptr;
}

// Moves and copies of "suspend" controls mark the range settings; a
// decoration marks its VI as a decoration: placed (0x80000020), changed
// on delete (0x80000080), and a copy in its own heap replaces it in the
// selection with 0x480.
TEST_F(Actions, DropsAndDeletesMarkTheVIByKind) {
  Panel p, q;
  const int32 c = Labelled(p, kClassNumeric, "Numeric");
  ASSERT_EQ(ObjSendAdopt(p.heap, p.fp, c, 0), 1);
  Suspend(p, c);
  const int32 cluster = p.Control(kClassCluster, Rect{100, 100, 200, 200});
  HeapSelectObj(p.heap, c);
  // Into the cluster: adopted, moved, 0x20.
  int32 r = HeapDropSelection(p.heap, nullptr, cluster, Point{0, 0}, 0, 0);
  EXPECT_EQ(r & 0x20, 0x20);
  EXPECT_EQ(Hdr(p.heap, c).owner, cluster);
  EXPECT_TRUE(marks.Has(p.VI(), 0x22000000));
  EXPECT_EQ(ObjListCount(p.heap, W(p.heap, p.fp, kClusterDdoList)), 1) << "its controller went";
  // Into another panel: the destination's range settings marked, no 0x20.
  marks.docMods.clear();
  r = HeapDropSelection(p.heap, q.heap, q.fp, Point{0, 0}, 0, 0);
  EXPECT_EQ(r & 0x420, 0x400);
  EXPECT_TRUE(marks.Has(q.VI(), 0x22000000));
  EXPECT_TRUE(marks.Has(q.VI(), 0x80000001));

  // Decorations.
  const int32 deco = p.Cosm(kClassCosmetic, Rect{10, 200, 20, 220});
  p.Place(deco);
  HeapClearSelection(p.heap);
  HeapSelectObj(p.heap, deco);
  marks.docMods.clear();
  r = HeapDropSelection(p.heap, q.heap, q.fp, Point{0, 0}, 0, 0);
  EXPECT_EQ(r & 0x400, 0x400);
  EXPECT_TRUE(marks.Has(q.VI(), 0x80000020));
  EXPECT_FALSE(marks.Has(q.VI(), 0x80000001));
  r = HeapDropSelection(p.heap, p.heap, p.fp, Point{5, 5}, 0, 0);
  EXPECT_EQ(r & 0x480, 0x480);
  ASSERT_EQ(HeapSelCount(p.heap), 1);
  EXPECT_NE(HeapSelEntry(p.heap, 0), deco);
  marks.docMods.clear();
  const int32 copy = HeapSelEntry(p.heap, 0);
  EXPECT_EQ(Act(p, 16) & 0x80, 0x80);
  EXPECT_EQ(ListFind(p.heap, W(p.heap, p.fp, kClusterZPlaneList), copy), -1) << "the panel disposed of it";
  EXPECT_EQ(std::count(marks.freed.begin(), marks.freed.end(), copy), 1);
  EXPECT_TRUE(marks.Has(p.VI(), 0x80000080));
  EXPECT_FALSE(marks.Has(p.VI(), 0x80000002));
}

// Text settings (action 32): a selected label takes them and refits; a
// selected control hands them to all its parts, an array to its element;
// the text being typed takes them alone; the panel marks its VI by what
// changed.
TEST_F(Actions, TextSettingsReachLabelsPartsAndElements) {
  Panel p;
  const int32 free = p.Label(Rect{10, 10, 20, 40}, "free");
  p.Place(free);
  const int32 c = Labelled(p, kClassNumeric, "Numeric");
  ASSERT_EQ(ObjSendAdopt(p.heap, p.fp, c, 0), 1);
  const int32 digital = p.Part(c, p.Label(Rect{20, 10, 30, 60}, "1.0"), kPartDigital);
  const int32 array = p.Control(kClassArray, Rect{100, 10, 160, 100});
  const int32 elt = p.Array(array, kClassNumeric, Rect{110, 20, 130, 60}, Point{0, 0});
  const int32 eltText = p.Part(elt, p.Label(Rect{110, 20, 120, 60}, "2"), kPartDigital);
  auto colour = [&](int32 label) {
    TEColor text = 0, back = 0;
    TGetColors(kx::panel::TextRecOf(p.heap, label), &text, &back);
    return text;
  };
  auto just = [&](int32 label) { return TGetMode(kx::panel::TextRecOf(p.heap, label)) & kTEJustMask; };

  HeapSelectObj(p.heap, free);
  HeapSelectObj(p.heap, c);
  HeapSelectObj(p.heap, array);
  TextAttrParam a{kAttrColours | kAttrJust, kTEJustRight, {0xFF0000, 0xFFFFFF}, 0, 0, -1, -1};
  const int32 r = Act(p, 32, &a);
  EXPECT_NE(r & 0x140, 0);
  for (int32 label : {free, ObjFindPart(p.heap, c, kPartLabel, 0), digital, eltText}) {
    EXPECT_EQ(colour(label), 0xFF0000u) << label;
    EXPECT_EQ(just(label), kTEJustRight) << label;
  }
  EXPECT_TRUE(marks.Has(p.VI(), 0x80000200));
  EXPECT_TRUE(marks.Has(p.VI(), 0x80000400));
  EXPECT_EQ(a.flags, kAttrColours | kAttrJust) << "the record's flags are restored";

  // The text being typed takes them alone.
  HeapClearSelection(p.heap);
  W(p.heap, OHeapRoot(p.heap), 4 * kRootFocusTextWord) = W(p.heap, digital, kLabelText);
  TextAttrParam edited{kAttrColours | kAttrEditedText, 0, {0x00FF00, 0xFFFFFF}, 0, 0, -1, -1};
  Act(p, 32, &edited);
  EXPECT_EQ(colour(digital), 0x00FF00u);
  EXPECT_EQ(colour(ObjFindPart(p.heap, c, kPartLabel, 0)), 0xFF0000u);
  EXPECT_EQ(colour(eltText), 0xFF0000u);
  W(p.heap, OHeapRoot(p.heap), 4 * kRootFocusTextWord) = 0;
}


// After text settings a selected numeric's digital display is one text
// line high and the numeric refits around it; the DDOCheckReply of a part
// that others follow redraws the control around its new bounds.
TEST_F(Actions, ANumericRefitsItsTextAfterTextSettings) {
  Panel p;
  int32 dco = 0;
  const int32 n = p.Control(kClassNumeric, Rect{10, 10, 40, 60}, &dco);
  const int32 digital = p.Part(n, p.Label(Rect{10, 10, 40, 60}, "1.5"), kPartDigital);
  HeapSelectObj(p.heap, n);
  TextAttrParam a{kAttrColours, 0, {0x0000FF, 0xFFFFFF}, 0, 0, -1, -1};
  const int32 r = Act(p, 32, &a);
  EXPECT_EQ(r & 0x80, 0x80);
  EXPECT_EQ(Hdr(p.heap, digital).bounds.bottom - Hdr(p.heap, digital).bounds.top, 10);
  EXPECT_TRUE(panelfix::Same(Hdr(p.heap, n).bounds, Hdr(p.heap, digital).bounds));
  EXPECT_TRUE(marks.Has(p.VI(), 0x80000040));
  // Laid out already: a second time changes nothing.
  EXPECT_EQ(Act(p, 32, &a) & 0x80, 0);
}


// Paste Data: a selected control takes the clipboard control's value when
// the types agree (converted), else the panel beeps and nothing changes.
float64 gValues[2];
OHeap gClipHeap = nullptr;
int32 gClipCtl = 0, gTarget = 0;
TEST_F(Actions, PasteDataTakesTheClipboardsValueOfTheSameType) {
  Panel p, clip;
  ASSERT_EQ(TMNewVI(p.VI()), 0);
  ASSERT_EQ(TMNewVI(clip.VI()), 0);
  auto typed = [](Panel &panel, int32 ctl, const char *notation) {
    std::vector<uInt8> td = kx::TDFromNotation(notation);
    kx::ObjRec<DataDisplayObjectRec>(panel.heap, ctl)->typeDesc = TMAddTypeDesc(panel.heap, td.data());
  };
  gClipCtl = clip.Control(kClassNumeric, Rect{0, 0, 10, 10});
  gClipHeap = clip.heap;
  typed(clip, gClipCtl, "f64");
  gTarget = p.Control(kClassNumeric, Rect{10, 10, 30, 60});
  typed(p, gTarget, "f64");
  const int32 other = p.Control(kClassString, Rect{40, 10, 60, 60});
  typed(p, other, "s");
  // The values the controls show, behind the class table's data pointers.
  ObjSetMethod<kMsgGetDataPtr>(kClassNumeric, [](OHeap h, int32 obj, ObjArg, ObjArg, ObjArg) {
    return static_cast<int32>(reinterpret_cast<uintptr_t>(&gValues[h == gClipHeap ? 0 : 1]));
  });
  PanelHooks().clipboardControl = [](OHeap *h) {
    *h = gClipHeap;
    return gClipCtl;
  };
  gValues[0] = 2.5;
  gValues[1] = 0;
  HeapSelectObj(p.heap, gTarget);
  EXPECT_EQ(Act(p, 26) & 0x1008, 0x8);
  EXPECT_EQ(gValues[1], 2.5);
  // A string control refuses a number.
  HeapClearSelection(p.heap);
  HeapSelectObj(p.heap, other);
  EXPECT_EQ(Act(p, 26), 0);
  // An empty clipboard gives nothing.
  PanelHooks().clipboardControl = [](OHeap *) { return int32{0}; };
  HeapClearSelection(p.heap);
  HeapSelectObj(p.heap, gTarget);
  gValues[0] = 7;
  EXPECT_EQ(Act(p, 26), 0);
  EXPECT_EQ(gValues[1], 2.5);
  PanelHooks().clipboardControl = nullptr;
  ObjSetMethodAny(kClassNumeric, kMsgGetDataPtr, nullptr);
  TMDisposeVI(p.VI());
  TMDisposeVI(clip.VI());
}


// A caption made from a control's label: asked first (61 answers through
// the reply), made (58): a shown copy of the label as part 82, the label
// hidden; a control with a caption, or inside a strict type definition,
// makes none.
TEST_F(Actions, ACaptionIsMadeFromTheLabel) {
  Panel p;
  const int32 c = Labelled(p, kClassNumeric, "Speed");
  ASSERT_EQ(ObjSendAdopt(p.heap, p.fp, c, 0), 1);
  const int32 label = ObjFindPart(p.heap, c, kPartLabel, 0);
  HitReply r;
  HitReplyInit(&r, Point{0, 0});
  r.assign = 0;
  EXPECT_EQ(Act(p, 61, &r), 0);
  EXPECT_EQ(r.assign, 1);
  EXPECT_EQ(Act(p, 58, &r) & 0x100, 0x100);
  const int32 caption = ObjFindPart(p.heap, c, 82, 0);
  ASSERT_NE(caption, 0);
  EXPECT_NE(Hdr(p.heap, label).flags & kPFlagHidden, 0);
  EXPECT_EQ(Hdr(p.heap, caption).flags & kPFlagHidden, 0);
  EXPECT_EQ(Hdr(p.heap, caption).owner, c);
  TRec te = kx::panel::TextRecOf(p.heap, caption);
  ASSERT_NE(te, nullptr);
  EXPECT_NE(te, kx::panel::TextRecOf(p.heap, label)) << "the caption has its own text";
  LStrHandle t = TGetText(te);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>((*t)->str), static_cast<size_t>((*t)->cnt)), "Speed");
  EXPECT_TRUE(marks.Has(p.VI(), 0x80000100));
  // Once there is a caption nothing more is offered.
  r.assign = 0;
  EXPECT_EQ(Act(p, 61, &r), 0);
  EXPECT_EQ(r.assign, 0);
  TDispose(te);
}

// The routine itself: whole text with the selection kept, flags as the
// answer.
TEST_F(Actions, LabelApplyTextAttrsAnswersWhatChanged) {
  Panel p;
  const int32 l = p.Label(Rect{10, 10, 20, 60}, "hello");
  TRec te = kx::panel::TextRecOf(p.heap, l);
  TSelectText(te, 1, 2);
  struct Row {
    int32 flags;
    int32 want;
  } rows[] = {{0, 0}, {kAttrJust, 0x40}, {kAttrColours, 0x100}, {kAttrColours | kAttrJust | kAttrWholeText, 0x140}};
  for (const Row &row : rows) {
    TextAttrParam a{row.flags, kTEJustCentre, {0x123456, 0xFFFFFF}, 0, 0, 0, 0};
    EXPECT_EQ(LabelApplyTextAttrs(te, &a), row.want) << row.flags;
  }
  int32 s0 = 0, s1 = 0;
  TGetSelection(te, &s0, &s1);
  EXPECT_EQ(s0, 1);
  EXPECT_EQ(s1, 2);
  EXPECT_EQ(TGetMode(te) & kTEJustMask, kTEJustCentre);
}

}  // namespace

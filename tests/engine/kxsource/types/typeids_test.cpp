// The type IDs that objects hold (GetTypeID), the controller behind a
// terminal, and renaming enumeration items from a ring's item-text part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failurelog.h"
#include "kxobjparts.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgstring.h"
#include "panelbuild.h"
#include "kxparts.h"

using paneltest::P;
using paneltest::VI;
using tdtest::Bytes;
using tdtest::TD;

namespace {

// Checks the type ID that heap objects answer to GetTypeID: a controller or display object gives
// the word in its own record, and a terminal gives the ID of the controller its dco names. Tests
// build small diagram and panel heaps through the fixture's VI, wire terminals up with Terminal
// and AddTerm, and then send the message. The rename tests hang an item-text part from NamesPart
// on a ring and let TDRenameFromLabel rewrite the enumeration stored under the ring's type ID.
// Asserts() is a running count, so its expected value grows within a test that provokes refusals.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new paneltest::Env);
using paneltest::Asserts;
// A missing descriptor becomes empty bytes, so a failed lookup shows as a mismatch instead of a
// read through null.
Bytes At(ConstTDPtr td) { return td ? Bytes(td, td + TDSize(td)) : Bytes(); }

class TypeIDs : public testing::Test {
 protected:
  // The hooks are global state. Resetting them here keeps a hook set by one test from acting in
  // the next.
  void SetUp() override { TypeMgrHooks() = TypeMgrNeighbours{}; }
  VI vi_;
};

// Writes a different value into the raw word of each new object and expects the message to return
// it. The field column is a byte offset into the object, 12 or 36, so the test pins the record
// layout as well as the handler.
TEST_F(TypeIDs, EveryListedClassAnswersItsTypeIDField) {
  struct Row {
    const char *cls;
    int32 field;
  } rows[] = {
      {"DataController", 12},      {"FrontPanelDataController", 12}, {"BDConstant", 12},
      {"BlockDiagDataController", 12}, {"Loop Tunnel", 12},        {"Inner Loop Tunnel", 12},
      {"Loop Count", 12},          {"Loop Test", 12},                {"Loop Max", 12},
      {"Shift Register", 12},      {"Sequence Tunnel", 12},          {"Sequence Local", 12},
      {"Select Tunnel", 12},       {"Case Selector", 12},            {"Parameter", 12},
      {"IUseDCO", 12},             {"MuxDCO", 12},                   {"DemuxDCO", 12},
      {"CIN Parameter", 12},       {"ABuildDCO", 12},                {"CABuildDCO", 12},
      {"ConcatDCO", 12},           {"DecimateDCO", 12},              {"InterLeaveDCO", 12},
      {"ArrayIndexerDCO", 12},     {"ArrayEltReplacerDCO", 12},      {"SubsetDCO", 12},
      {"FormulaBoxDCO", 12},       {"NamedMuxDCO", 12},              {"GRefDCO", 12},
      {"EFN Parameter", 12},       {"CpdArithDCO", 12},              {"PropItem", 12},
      {"HGrowCItem", 12},          {"Scanf Arg", 12},                {"Printf Arg", 12},
      {"ExtFormulaBoxDCO", 12},    {"InvokeItem", 12},               {"DataDisplayObject", 36},
      {"Fixed Constant", 36},      {"Boolean", 36},                  {"Numeric", 36},
      {"String", 36},              {"Array", 36},                    {"Cluster", 36},
      {"Variant", 36},             {"RefNum", 36},                   {"Color Box", 36},
      {"Ring", 36},                {"Slide", 36},                    {"Knob", 36},
      {"Path", 36},                {"Table", 36},                    {"Handle", 36},
      {"Graph/Chart", 36},         {"Picture", 36},                  {"Pixmap", 36},
      {"UserItem", 36},            {"Type Definition", 36},          {"Color Ramp", 36},
      {"Listbox", 36},             {"Tag", 36},                      {"OleVariant", 36},
      {"Container", 36},
  };
  int32 seen = 0;
  for (const Row &r : rows) {
    // Room for two indexes, because one class name can stand for two classes, and both are then
    // tested.
    int32 idx[2];
    int32 n = kx::ObjClassIndexesOfName(r.cls, idx, 2);
    ASSERT_GE(n, 1) << r.cls;
    for (int32 i = 0; i < n; ++i) {
      int32 obj = VI::NewOf(vi_.bd, idx[i]);
      ASSERT_NE(obj, 0);
      // 1000 + seen differs for each object, so an answer taken from an earlier object cannot
      // pass.
      paneltest::Word(vi_.bd, obj, r.field) = 1000 + seen;
      EXPECT_EQ(ObjSendGetTypeID(vi_.bd, obj), 1000 + seen) << r.cls << " class " << idx[i];
      ++seen;
    }
  }
  // The 64 rows give 65 objects because one name yields two. Adding a row or another class of a
  // listed name changes this total.
  EXPECT_EQ(seen, 65);  // both "Shift Register" classes
  EXPECT_EQ(Asserts(), 0);
}

// A terminal in the diagram heap whose controller is `dco` (in `dcoHeap`).
int32 Terminal(VI &vi, const char *cls, int32 dco, int32 flags = 0) {
  // The terminal is created in the diagram heap even when dco is an offset in the panel heap. It
  // is not entered in the controller's termList; AddTerm does that where the position matters.
  int32 t = VI::New(vi.bd, cls);
  kx::ObjRec<TerminalRec>(vi.bd, t)->dco = dco;
  kx::ObjRec<TerminalRec>(vi.bd, t)->flags = flags;
  return t;
}
// Appends term to the controller's list, creating the list on first use. The order of calls is
// therefore the order in the list, which the tunnel test relies on.
void AddTerm(OHeap h, int32 dco, int32 term) {
  int32 list = kx::ObjRec<DataControllerRec>(h, dco)->termList;
  if (!list) {
    list = NewOHeapObj(h, 8, 7);
    paneltest::Word(h, list, 0) = 0;
  }
  // The insert receives the address of the local offset and may change it, so termList is written
  // back only afterwards.
  ASSERT_EQ(ObjListInsert(h, &list, term, ObjListCount(h, list)), 0);
  kx::ObjRec<DataControllerRec>(h, dco)->termList = list;
}

// Follows a terminal to its controller in both heaps, then breaks the path in three ways: no
// linked heap, an offset outside the heap, and a dco that is no controller. The broken paths must
// answer 0.
TEST_F(TypeIDs, TerminalsAnswerTheirControllersType) {
  // A diagram constant: controller in the diagram heap.
  int32 k = VI::New(vi_.bd, "BDConstant");
  kx::ObjRec<DataControllerRec>(vi_.bd, k)->typeDesc = 7;
  int32 kt = Terminal(vi_, "Terminal", k);
  EXPECT_EQ(ObjSendGetTypeID(vi_.bd, kt), 7);
  OHeap h = nullptr;
  int32 dco = 0;
  GetTermDataController(vi_.bd, kt, &h, &dco);
  EXPECT_EQ(h, vi_.bd);
  EXPECT_EQ(dco, k);

  // A front-panel terminal: controller in the panel heap, through the link.
  int32 c = VI::New(vi_.fp, "FrontPanelDataController");
  kx::ObjRec<DataControllerRec>(vi_.fp, c)->typeDesc = 9;
  int32 ft = Terminal(vi_, "Front Panel Terminal", c);
  EXPECT_EQ(ObjSendGetTypeID(vi_.bd, ft), 9);
  // An offset means something only within its heap, so the heap is returned together with the
  // controller.
  GetTermDataController(vi_.bd, ft, &h, &dco);
  EXPECT_EQ(h, vi_.fp);
  EXPECT_EQ(dco, c);

  // Without the link, or with a controller outside the heap: nothing.
  int32 root = OHeapRoot(vi_.bd);
  paneltest::Word(vi_.bd, root, 4 * kRootLinkedHeapWord) = 0;
  EXPECT_EQ(ObjSendGetTypeID(vi_.bd, ft), 0);
  // h and dco still hold the panel heap and c from the call above, so the null and 0 below prove
  // that both outputs are cleared on failure.
  GetTermDataController(vi_.bd, ft, &h, &dco);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(dco, 0);
  kx::ObjRec<TerminalRec>(vi_.bd, kt)->dco = 0x7ffffff0;
  EXPECT_EQ(ObjSendGetTypeID(vi_.bd, kt), 0);
  // A "controller" that is a terminal pointing back is not followed.
  int32 loop = Terminal(vi_, "Terminal", 0);
  kx::ObjRec<TerminalRec>(vi_.bd, loop)->dco = loop;
  EXPECT_EQ(ObjSendGetTypeID(vi_.bd, loop), 0);
}

// The inner tunnel's type is answered only when the terminal has 0x200000, the controller has
// 0x400000 and the terminal is first in termList. The first row meets all three and gives 2; the
// next three rows each drop one condition and give 1. The last row adds the bits 0x40 and 1 and
// still gives 2, so the flags are masked, not compared whole.
TEST_F(TypeIDs, TunnelTerminalShowsThePartnerByTheFlagRule) {
  struct Row {
    int32 termFlags, dcoFlags;
    bool first;
    int32 expected;  // 1 tunnel, 2 inner tunnel
  } rows[] = {
      {0x200000, 0x400000, true, 2},
      {0x200000, 0x400000, false, 1},
      {0x200000, 0, true, 1},
      {0, 0x400000, true, 1},
      {0x200040, 0x400001, true, 2},
  };
  for (const Row &r : rows) {
    int32 tunnel = VI::New(vi_.bd, "Loop Tunnel");
    int32 inner = VI::New(vi_.bd, "Inner Loop Tunnel");
    paneltest::Word(vi_.bd, tunnel, kLoopTunnelInner) = inner;
    paneltest::Word(vi_.bd, inner, kInnerTunnelOuter) = tunnel;
    kx::ObjRec<DataControllerRec>(vi_.bd, tunnel)->typeDesc = 1;
    kx::ObjRec<DataControllerRec>(vi_.bd, tunnel)->flags = r.dcoFlags;
    kx::ObjRec<DataControllerRec>(vi_.bd, inner)->typeDesc = 2;
    int32 other = Terminal(vi_, "Terminal", tunnel, r.termFlags);
    int32 t = Terminal(vi_, "Terminal", tunnel, r.termFlags);
    // Putting the other terminal in first pushes t to second place, which is how a row gets first
    // == false.
    if (!r.first) AddTerm(vi_.bd, tunnel, other);
    AddTerm(vi_.bd, tunnel, t);
    EXPECT_EQ(ObjSendGetTypeID(vi_.bd, t), r.expected) << std::hex << r.termFlags << " " << r.dcoFlags;
  }
  // A controller class without a partner field keeps the controller.
  int32 sel = VI::New(vi_.bd, "Select Tunnel");
  kx::ObjRec<DataControllerRec>(vi_.bd, sel)->typeDesc = 5;
  kx::ObjRec<DataControllerRec>(vi_.bd, sel)->flags = 0x400000;
  int32 t = Terminal(vi_, "Terminal", sel, 0x200000);
  AddTerm(vi_.bd, sel, t);
  EXPECT_EQ(ObjSendGetTypeID(vi_.bd, t), 5);
}

// A MultiLabel holding the strings as a CPStr.
int32 NamesPart(OHeap h, const std::vector<const char *> &names) {
  // The part keeps the handle as a plain int32, so this builds only where pointers are 32 bits
  // wide. The caller must release the list with FreeNames.
  CPStrHandle list = reinterpret_cast<CPStrHandle>(AZNewHClr(4));
  for (size_t i = 0; i < names.size(); ++i) {
    auto s = P(names[i]);
    EXPECT_EQ(CPStrInsert(list, s.data(), static_cast<int32>(i)), 0);
  }
  int32 part = VI::New(h, "MultiLabel");
  paneltest::Word(h, part, kMLabelBuf) = reinterpret_cast<int32>(list);
  return part;
}
// Disposes the string list only. The part stays in its heap with the old handle value, so the part
// must not be read afterwards.
void FreeNames(OHeap h, int32 part) {
  AZDisposeHandle(reinterpret_cast<UHandle>(paneltest::Word(h, part, kMLabelBuf)));
}

int32 gSetTypeCalls = 0, gSetTypeArg = 0;
// Records the type argument and changes nothing, so a changed descriptor is the work of
// TDRenameFromLabel itself.
int32 FakeSetType(OHeap, int32, ObjArg, ObjArg type, ObjArg) {
  ++gSetTypeCalls;
  gSetTypeArg = type.Int();
  return 0;
}

// Part 0 makes the call find the ring's own kPartRingNames part, and a last argument of 0 sends no
// SetType message. Two items become three, so the count comes from the part, while the type's name
// "mode" is kept.
TEST_F(TypeIDs, RenameFromLabelReplacesTheItemNames) {
  TypeID id = vi_.Type("e16(\"a\",\"b\")\"mode\"");
  int32 ring = vi_.Control("Ring", id);
  int32 names = NamesPart(vi_.fp, {"x", "yy", "zzz"});
  VI::AddPart(vi_.fp, ring, names, kPartRingNames);
  const int32 ringClass = OHeapObjClass(vi_.fp, ring);
  ObjSetMethod<kMsgSetType>(ringClass, FakeSetType);
  gSetTypeCalls = 0;

  EXPECT_EQ(TDRenameFromLabel(vi_.fp, ring, 0, 0), 0);
  EXPECT_EQ(At(TMGetTypeDesc(vi_.fp, id)), TD("e16(\"x\",\"yy\",\"zzz\")\"mode\""));
  EXPECT_EQ(gSetTypeCalls, 0);

  // An explicit part, an odd total of name bytes (a pad byte), no name, and
  // the SetType message.
  TypeID id2 = vi_.Type("e8(\"q\")");
  kx::ObjRec<DataDisplayObjectRec>(vi_.fp, ring)->typeDesc = id2;
  int32 other = NamesPart(vi_.fp, {"ab", "c", ""});
  EXPECT_EQ(TDRenameFromLabel(vi_.fp, ring, other, 1), 0);
  EXPECT_EQ(At(TMGetTypeDesc(vi_.fp, id2)), TD("e8(\"ab\",\"c\",\"\")"));
  EXPECT_EQ(gSetTypeCalls, 1);
  EXPECT_EQ(gSetTypeArg, id2);
  // The first type is untouched and no slot was cleared.
  EXPECT_EQ(At(TMGetTypeDesc(vi_.fp, id)), TD("e16(\"x\",\"yy\",\"zzz\")\"mode\""));
  EXPECT_FALSE(TMListHasHoles(vi_.vi));
  EXPECT_EQ(Asserts(), 0);

  // The method was set for the class, not for this ring, so it has to be removed or later rings
  // would still reach FakeSetType.
  ObjSetMethodAny(ringClass, kMsgSetType, nullptr);
  FreeNames(vi_.fp, names);
  FreeNames(vi_.fp, other);
}

// Each refusal returns mgArgErr, and the types read back afterwards are unchanged.
TEST_F(TypeIDs, RenameFromLabelRefusesWhatItCannotRename) {
  TypeID num = vi_.Type("u16");
  int32 ring = vi_.Control("Ring", num);
  // No item-text part.
  EXPECT_EQ(TDRenameFromLabel(vi_.fp, ring, 0, 0), mgArgErr);
  EXPECT_EQ(Asserts(), 1);
  // A type that is not an enumeration.
  int32 names = NamesPart(vi_.fp, {"x"});
  VI::AddPart(vi_.fp, ring, names, kPartRingNames);
  EXPECT_EQ(TDRenameFromLabel(vi_.fp, ring, 0, 0), mgArgErr);
  EXPECT_EQ(Asserts(), 2);
  EXPECT_EQ(At(TMGetTypeDesc(vi_.fp, num)), TD("u16"));
  // A damaged string list: a count beyond the handle.
  TypeID e = vi_.Type("e8(\"q\")");
  kx::ObjRec<DataDisplayObjectRec>(vi_.fp, ring)->typeDesc = e;
  // Reaches the list inside the part to claim 40 strings where one is held.
  CPStrHandle list = reinterpret_cast<CPStrHandle>(paneltest::Word(vi_.fp, names, kMLabelBuf));
  (*list)->cnt = 40;
  EXPECT_EQ(TDRenameFromLabel(vi_.fp, ring, 0, 0), mgArgErr);
  EXPECT_EQ(Asserts(), 3);
  EXPECT_EQ(At(TMGetTypeDesc(vi_.fp, e)), TD("e8(\"q\")"));
  // A part of another class.
  int32 label = VI::New(vi_.fp, "Label");
  EXPECT_EQ(TDRenameFromLabel(vi_.fp, ring, label, 0), mgArgErr);
  FreeNames(vi_.fp, names);
}

}  // namespace

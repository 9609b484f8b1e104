// Attribute calls on controls placed on a panel of the started engine: the
// index dispatch over the class's groups, the attributes of every control,
// the paths that lead to them and the property node's road in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "appenv.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxclasses.h"
#include "kxctrlop.h"
#include "kxctrlrecs.h"
#include "kxdatatype.h"
#include "kxenginewiring.h"
#include "kxfpexec.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxpanelinit.h"
#include "kxparts.h"
#include "hostpath.h"
#include "mgextcode.h"
#include "mgimage.h"
#include "mgtextedit.h"
#include "kxtypemgr.h"
#include "mainchain.h"
#include "mgrsrc.h"
#include "mgmemory.h"
#include "kxneighbours.h"
#include "shellneighbours.h"
#include "tdbuild.h"
#include "vibuilder.h"

namespace {

// Starts the engine with one blank VI, puts controls on its panel and checks what attribute reads
// and writes return and leave in the control's records. The fixture owns the VI, its panel heap
// and the panel object, and the tests share these through Place, Read and Write. A derived fixture
// builds controls and parts by hand, and another sends the same calls through a loaded external
// module. An attribute is chosen by one flat index: 0 to 11 belong to the common group, and 12
// upward to the groups of the control's class. Start-up order matters: configuration, manager
// wiring, start, subsystem wiring, then AppInit.
class AttrCall : public apptest::AppEnvTest {
 protected:
  OHeap heap_ = nullptr;
  int32 fp_ = 0;
  InstrHandle vi_ = nullptr;
  void SetUp() override {
    apptest::AppEnvTest::SetUp();
    Config(KX_MAIN_RSC);
    // Replaces the shell's main step with a stub that reports success at once.
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    // Drops whatever start-up raised, so that the scan in TearDown judges only what happened from
    // here on.
    kx::ClearRaisedFailures();
    // The name is a Pascal string: its first byte is the length, 7 for Attr.vi. The literal is
    // split after the escape because A is a hexadecimal digit and would otherwise be read as part
    // of it.
    vi_ = NewVICore(reinterpret_cast<ConstPStr>("\x07" "Attr.vi"), kVITypeNormal);
    ASSERT_NE(vi_, nullptr);
    heap_ = reinterpret_cast<OHeap>(reinterpret_cast<InstrRec *>(*vi_)->fpHeap);
    // The root object holds the offset of the panel object in one of its 4-byte words. New
    // controls are created under that object.
    fp_ = kx::OHeapWord(heap_, OHeapRoot(heap_) + 4 * kRootTopWord);
  }
  void TearDown() override {
    // The VI goes first, while the engine still runs, and before the scan below, so an assertion
    // raised by the disposal also fails the test. A test that provokes an assertion on purpose
    // must clear the list itself.
    if (vi_) DisposeVI(vi_, 1);
    vi_ = nullptr;
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
    AppCleanup();
    apptest::AppEnvTest::TearDown();
  }
  // Builds a type descriptor from the short notation, such as f64 or [1]f64, registers it in the
  // panel's heap and lets the engine choose the control for that type. Returns the new object's
  // offset, which the callers compare with 0 to detect failure.
  int32 Place(const char *notation) {
    const TypeID type = TMAddTypeDesc(heap_, tdtest::TD(notation).data());
    return CreateCtrlForType(heap_, fp_, heap_, type, 0, kStyleModern);
  }
  // A decoration part of the id and bounds appended to the control's parts.
  void AddPart(int32 ctl, int32 cls, int32 id, Rect bounds) {
    const int32 part = NewOHeapObj(heap_, ObjClassRecByIndex(cls)->instanceSize, cls);
    ASSERT_NE(part, 0);
    ObjPartHeader *h = kx::PartHdr(heap_, part);
    h->owner = ctl;
    h->partID = static_cast<int16>(id);
    h->bounds = bounds;
    // The list's offset is passed by address because the insert may change it, so it has to be
    // stored back afterwards. The record is looked up again for that instead of keeping a pointer
    // across the insert. Inserting at the current count appends.
    int32 list = kx::ObjRec<GrouperObjectRec>(heap_, ctl)->partsList;
    ASSERT_EQ(ObjListInsert(heap_, &list, part, ObjListCount(heap_, list)), 0);
    kx::ObjRec<GrouperObjectRec>(heap_, ctl)->partsList = list;
  }
  int32 Read(int32 ctl, int32 index, void *datum) {
    return DoDDOAttrCall(heap_, ctl, nullptr, 0, 1, 1, index, datum);
  }
  // Differs from Read only in the fifth argument, 0 for write. The const_cast is needed because
  // one datum pointer serves both directions.
  int32 Write(int32 ctl, int32 index, const void *datum) {
    return DoDDOAttrCall(heap_, ctl, nullptr, 0, 0, 1, index, const_cast<void *>(datum));
  }
};

// The expected totals are written as 12 common attributes plus those of the class. A slide has two
// class groups, 19 and 2, giving 33, while a cluster has the common group alone.
TEST_F(AttrCall, TheGroupsOfEachClassCountAsTheirTemplatesDo) {
  struct Row {
    int32 cls;
    int32 total;
  } rows[] = {{kClassBoolean, 12 + 5},   {kClassNumeric, 12 + 7}, {kClassString, 12 + 12}, {kClassPath, 12 + 10},
              {kClassRing, 12 + 14},     {kClassSlide, 12 + 19 + 2}, {kClassKnob, 12 + 19}, {kClassArray, 12 + 6},
              {kClassColorRamp, 12 + 27}, {kClassColorBox, 12 + 3}, {kClassPicture, 12 + 13}, {kClassCluster, 12}};
  for (const Row &r : rows) {
    int32 n = 0, total = 0;
    const AttrGroup *const *g = CtrlOpGroups(r.cls, &n);
    ASSERT_NE(g, nullptr) << r.cls;
    EXPECT_STREQ(g[0]->name, "ddoattr");
    for (int32 k = 0; k < n; ++k) {
      // The template is a cluster type, and a nested cluster counts as one attribute plus its
      // members. A position pair therefore takes three indices: the pair, then its two halves.
      total += g[k]->count;
      // Every group's count is its template's, counted depth-first.
      EXPECT_EQ(CountClusterEltsDeep(TDStripNames(TDTableEntry(g[k]->templateIndex))), g[k]->count) << g[k]->name;
    }
    EXPECT_EQ(total, r.total) << r.cls;
  }
  // A class without attributes gives a null group array rather than an empty one.
  int32 n = 0;
  EXPECT_EQ(CtrlOpGroups(kClassFixedConstant, &n), nullptr);
}

// Every named element of a group's template takes the next string of the
// group's name list, and every attribute has a help string.
TEST_F(AttrCall, NameAndHelpListsHoldAStringPerElement) {
  const ResFileRefNum chain = MainResChain();
  ASSERT_NE(chain, 0);
  // Counts a string list by asking for entries 1, 2, 3 and so on until one fails. The bound of 200
  // ends the loop if none does, and 256 bytes hold the longest Pascal string with its length byte.
  auto strings = [&](int32 list) {
    int32 n = 0;
    uInt8 s[256] = {};
    while (n < 200 && RGetIndString(chain, s, list, n + 1) == mgNoErr) ++n;
    return n;
  };
  for (int32 cls : {kClassBoolean, kClassNumeric, kClassString, kClassPath, kClassRing, kClassSlide, kClassArray,
                    kClassColorRamp, kClassColorBox, kClassPicture}) {
    int32 n = 0;
    const AttrGroup *const *g = CtrlOpGroups(cls, &n);
    for (int32 k = 0; k < n; ++k) {
      EXPECT_EQ(strings(g[k]->nameList), CountNamedElts(TDStripNames(TDTableEntry(g[k]->templateIndex))))
          << g[k]->name;
      // The help list may be longer than the group, so this is a lower bound, whereas the name
      // list above must match exactly.
      EXPECT_GE(strings(g[k]->helpList), g[k]->count) << g[k]->name;
    }
  }
}

TEST_F(AttrCall, PositionAndSizeClampAndRoundTrip) {
  const int32 ctl = Place("f64");
  ASSERT_NE(ctl, 0);
  // Both halves lie outside the allowed range on opposite sides, so one write tests both limits:
  // 20000 comes back as 16000 and -20000 as -16000. The repeated write below returns 0 although
  // the raw values still differ from the stored ones, so the comparison is made after clamping.
  const int32 pos[2] = {20000, -20000};
  EXPECT_EQ(Write(ctl, 4, pos), 0x30080);
  int32 back[2] = {};
  EXPECT_EQ(Read(ctl, 4, back), 0);
  EXPECT_EQ(back[0], 16000);
  EXPECT_EQ(back[1], -16000);
  // The same place again changes nothing.
  EXPECT_EQ(Write(ctl, 4, pos), 0);
  // Index 5 is the first member of the pair at index 4, so this moves the left edge alone, and the
  // read fills only one word.
  const int32 left = -5;
  EXPECT_EQ(Write(ctl, 5, &left), 0x30080);
  EXPECT_EQ(Read(ctl, 5, back), 0);
  EXPECT_EQ(back[0], -5);
  // The size of the whole control is read only.
  int32 size[2] = {};
  EXPECT_EQ(Read(ctl, 7, size), 0);
  const Rect &b = kx::PartHdr(heap_, ctl)->bounds;
  EXPECT_EQ(size[0], b.right - b.left);
  // Returning 0 is how a write reports that it changed nothing. Here the datum equals the current
  // size as well.
  EXPECT_EQ(Write(ctl, 7, size), 0);
}

TEST_F(AttrCall, VisibleAndDisabledStates) {
  const int32 ctl = Place("f64");
  ASSERT_NE(ctl, 0);
  const uInt8 off = 0, on = 1;
  EXPECT_EQ(Write(ctl, 0, &off), 0x30080);
  // Bit 0x8 of the part flags means hidden, the inverse of the Visible attribute, so writing 0
  // sets it.
  EXPECT_NE(kx::PartHdr(heap_, ctl)->flags & 0x8, 0);
  uInt8 v = 9;
  EXPECT_EQ(Read(ctl, 0, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(Write(ctl, 0, &off), 0);
  EXPECT_EQ(Write(ctl, 0, &on), 0x30080);
  // Disabled 1 changes without a redraw; 2 (greyed) redraws; 3 is ignored.
  struct Step {
    uInt8 state;
    int32 result;
  } steps[] = {{1, 0x10000}, {2, 0x30000}, {0, 0x30000}, {3, 0}};
  // The steps build on one another: 1, then 2, then back to 0. State 3 is refused with result 0,
  // and its value is not read back.
  for (const Step &s : steps) {
    EXPECT_EQ(Write(ctl, 1, &s.state), s.result) << int(s.state);
    if (s.state <= 2) {
      EXPECT_EQ(Read(ctl, 1, &v), 0);
      EXPECT_EQ(v, s.state);
    }
  }
}

// The blinking attribute starts and stops the control in its panel's
// blink list.
TEST_F(AttrCall, BlinkingStartsAndStopsTheControl) {
  const int32 ctl = Place("f64");
  ASSERT_NE(ctl, 0);
  uInt8 v = 9;
  EXPECT_EQ(Read(ctl, 3, &v), 0);
  EXPECT_EQ(v, 0);
  const uInt8 on = 1, off = 0;
  // Unlike Visible, a blink change returns 0 even when it takes effect, so only the read below
  // proves that the write worked.
  EXPECT_EQ(Write(ctl, 3, &on), 0);
  EXPECT_EQ(Read(ctl, 3, &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(Write(ctl, 3, &off), 0);
  EXPECT_EQ(Read(ctl, 3, &v), 0);
  EXPECT_EQ(v, 0);
}

TEST_F(AttrCall, IndicesBeyondTheFirstGroupGoToTheClassGroup) {
  const int32 num = Place("f64");
  ASSERT_NE(num, 0);
  // snumattr 1: the display format {kind, precision}; hexadecimal on a
  // floating-point numeric is refused.
  uInt8 fmt[2] = {};
  // Index 13 reads the format as a pair. Its members have their own indices, 14 for the kind and
  // 15 for the precision, and are written singly below.
  EXPECT_EQ(Read(num, 12 + 1, fmt), 0);
  const int16 before = kx::ObjRec<NumericRec>(heap_, num)->format;
  EXPECT_EQ(Write(num, 12 + 1, fmt), 0);
  const uInt8 hex = 5;
  EXPECT_EQ(Write(num, 12 + 2, &hex), 0);
  EXPECT_EQ(kx::ObjRec<NumericRec>(heap_, num)->format, before);
  // Picks a precision that surely differs from the present one, 3 if it is 4 and otherwise 4.
  // Writing the current value could report no change, and the check for bit 0x10000 would then
  // fail.
  const uInt8 digits = static_cast<uInt8>(fmt[1] == 4 ? 3 : 4);
  EXPECT_NE(Write(num, 12 + 3, &digits) & 0x10000, 0);
  uInt8 back = 0;
  EXPECT_EQ(Read(num, 12 + 3, &back), 0);
  EXPECT_EQ(back, digits);

  // Index 12 of a Boolean is boolattr 0: the size of the button image,
  // clamped to 5 at the least.
  const int32 flag = Place("b");
  ASSERT_NE(flag, 0);
  ASSERT_EQ(OHeapObjClass(heap_, flag), kClassBoolean);
  // Without a button image there is nothing to size.
  const int32 tiny[2] = {2, 3};
  EXPECT_EQ(Write(flag, 12, tiny), 0);
  AddPart(flag, kClassCosmetic, 21, Rect{10, 10, 30, 40});
  EXPECT_EQ(Write(flag, 12, tiny), 0x30080);
  int32 size[2] = {};
  EXPECT_EQ(Read(flag, 12, size), 0);
  // The sides are clamped separately: 2 and 3 both become 5.
  EXPECT_EQ(size[0], 5);
  EXPECT_EQ(size[1], 5);
}

TEST_F(AttrCall, AnIndexPastEveryGroupChangesNothing) {
  const int32 flag = Place("b");
  ASSERT_NE(flag, 0);
  int32 words[4] = {};
  DDOAttrCallRec rec{};
  rec.readFlag = 1;
  // Index 17 is the first one past a Boolean's attributes. The common group takes off 12 and
  // leaves 5, then the Boolean group takes off 5 and leaves 0.
  rec.index = 12 + 5;
  rec.datum = words;
  EXPECT_EQ(CtrlOpRun(heap_, flag, &rec, kCtrlOpCall), 0);
  // Each group subtracted its count; none carried the call out.
  EXPECT_EQ(rec.index, 0);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  // The help request is taken by the group that owns the index.
  rec.index = 12;
  // A group that answers sets the index to -1. That tells a handled request from one that merely
  // ran down to 0, as in the call above.
  EXPECT_EQ(CtrlOpRun(heap_, flag, &rec, kCtrlOpHelp), 0);
  EXPECT_EQ(rec.index, -1);
}

TEST_F(AttrCall, ThePathLeadsFromThePanelThroughTheController) {
  const int32 ctl = Place("f64");
  ASSERT_NE(ctl, 0);
  const int32 dco = kx::PartHdr(heap_, ctl)->owner;
  // Bit 0x80 on the control is what makes the path report it as disabled below, while hidden stays
  // 0.
  kx::PartHdr(heap_, ctl)->flags |= 0x80;
  ObjPathStep path[8];
  int32 hidden = -1, disabled = -1;
  // The path runs panel, controller, control and ends with a step of kind 0. The last real step
  // has link 2 and the panel's step before it has link 1.
  ASSERT_EQ(BuildObjPath(heap_, ctl, path, 8, &hidden, &disabled), 1);
  EXPECT_EQ(path[0].obj, fp_);
  EXPECT_EQ(path[0].kind, kx::FourCC("FPSC"));
  EXPECT_EQ(path[0].link, 1);
  EXPECT_EQ(path[1].obj, dco);
  EXPECT_EQ(path[1].kind, kx::FourCC("DCO "));
  EXPECT_EQ(path[2].obj, ctl);
  EXPECT_EQ(path[2].kind, kx::FourCC("DDO "));
  EXPECT_EQ(path[2].link, 2);
  EXPECT_EQ(path[3].kind, 0);
  EXPECT_EQ(hidden, 0);
  EXPECT_EQ(disabled, 1);
  EXPECT_EQ(FindOwnerDCO(heap_, ctl), dco);
  // The panel itself is a one-step path; a controller is no path's end.
  ASSERT_EQ(BuildObjPath(heap_, fp_, path, 8, nullptr, nullptr), 1);
  EXPECT_EQ(path[0].link, 2);
  EXPECT_EQ(path[1].kind, 0);
  EXPECT_EQ(BuildObjPath(heap_, dco, path, 8, nullptr, nullptr), 0);
  // Two steps cannot hold the three objects and the end mark, so the build reports 0 instead of
  // giving a shortened path.
  EXPECT_EQ(BuildObjPath(heap_, ctl, path, 2, nullptr, nullptr), 0);
}

TEST_F(AttrCall, APropertyNodeItemReachesTheControlThroughTheTransferSeam) {
  const int32 ctl = Place("f64");
  ASSERT_NE(ctl, 0);
  // The attribute call is reached through a hook that the subsystem wiring fills in, so a null
  // here would mean the wiring had not installed it.
  auto *call = FPExecHooks().doDDOAttrCall;
  ASSERT_NE(call, nullptr);
  struct Item {
    int32 typeOffset;
    uInt32 word;
    int32 datum[2];
  } write{0, 4, {30, 40}}, read{0, 0x80000000u | 4, {0, 0}};
  EXPECT_EQ(call(heap_, ctl, &write, 0), 0);
  EXPECT_EQ(call(heap_, ctl, &read, 1), 0);
  EXPECT_EQ(read.datum[0], 30);
  EXPECT_EQ(read.datum[1], 40);
  // The VI is no longer marked busy with an attribute call.
  EXPECT_EQ(reinterpret_cast<InstrRec *>(*vi_)->flags & 0x2000000u, 0u);
}

}  // namespace

namespace {

TEST_F(AttrCall, ANumericTurnedIndicatorHidesItsArrowsOnce) {
  const int32 num = Place("f64");
  ASSERT_NE(num, 0);
  const int32 dco = kx::PartHdr(heap_, num)->owner;
  // Parts 2 and 3 stand for the two arrows, which the test adds by hand so that there is something
  // to hide.
  AddPart(num, kClassCosmetic, 2, Rect{0, 0, 8, 8});
  AddPart(num, kClassCosmetic, 3, Rect{8, 0, 16, 8});
  struct Step {
    int32 indicator, result;
    bool arrowsHidden;
  } steps[] = {{1, 1, true}, {1, 0, true}, {0, 1, false}};
  for (const Step &s : steps) {
    // The result tells whether the direction changed: 1 for the first switch to indicator, 0 for
    // the repeat, 1 for the way back. The flag is kept in bit 0 of both the controller's first
    // word and the control's part flags, and the two must agree.
    EXPECT_EQ(ObjSendSetDirFlag(heap_, dco, s.indicator), s.result) << s.indicator;
    EXPECT_EQ(kx::OHeapWord(heap_, dco) & 1, s.indicator);
    EXPECT_EQ(kx::PartHdr(heap_, num)->flags & 1, s.indicator);
    EXPECT_EQ(ObjPartsAllHidden(heap_, num, 2) != 0, s.arrowsHidden);
    EXPECT_EQ(ObjPartsAllHidden(heap_, num, 3) != 0, s.arrowsHidden);
  }
}

}  // namespace

namespace {

// Type names are Pascal strings, so the first byte is the length and the text starts one byte
// later. An unnamed type gives an empty string.
std::string NameOf(ConstTDPtr td) {
  ConstPStr n = TDName(td);
  return n ? std::string(reinterpret_cast<const char *>(n + 1), n[0]) : "";
}

TEST_F(AttrCall, TheListTypeHoldsEveryAttributeNamedInIndexOrder) {
  const int32 flag = Place("b");
  ASSERT_NE(flag, 0);
  // Starts from an empty cluster, to which the list request appends the attribute types.
  const TypeID id = TMAddTypeDesc(heap_, tdtest::TD("{}").data());
  DDOAttrCallRec rec{};
  rec.typeOffset = id;
  // For a list request this field carries the heap that holds the type and not a direction. The
  // handle is squeezed into 32 bits.
  rec.readFlag = static_cast<int32>(reinterpret_cast<intptr_t>(heap_));
  EXPECT_EQ(ObjSendCtrlOp(heap_, flag, &rec, kCtrlOpList), 0);
  ConstTDPtr list = TMGetTypeDesc(heap_, id);
  ASSERT_NE(list, nullptr);
  // Counted flat there are 8 common and 3 Boolean elements. Counted deep there are 17, since
  // position and size add two members apiece to the common ones and Button Size adds two to the
  // Boolean ones.
  EXPECT_EQ(TDCount(list), 8 + 3);
  EXPECT_EQ(CountClusterEltsDeep(list), 12 + 5);
  EXPECT_EQ(NameOf(TDElem(list, 0)), "Visible");
  EXPECT_EQ(NameOf(TDElem(list, 7)), "Caption Visible");
  ConstTDPtr size = TDElem(list, 8);
  EXPECT_EQ(NameOf(size), "Button Size");
  EXPECT_EQ(NameOf(TDElem(size, 1)), "Button Size:Height");
  EXPECT_EQ(NameOf(TDElem(list, 10)), "Colors");
  // A second list on top of the first appends again.
  EXPECT_EQ(ObjSendCtrlOp(heap_, flag, &rec, kCtrlOpList), 0);
  // The descriptor is fetched again by its id, because the second request has changed the type
  // that the earlier pointer was taken from.
  EXPECT_EQ(CountClusterEltsDeep(TMGetTypeDesc(heap_, id)), 2 * (12 + 5));
}

}  // namespace

namespace {

// A connector pane of two terminals on the panel, the control on terminal 0.
TEST_F(AttrCall, AHeldVIOperatesByItsConnectorLinks) {
  const int32 ctl = Place("f64");
  ASSERT_NE(ctl, 0);
  const int32 dco = kx::PartHdr(heap_, ctl)->owner;
  // The pane is a 16-byte head, whose byte 15 holds the terminal count, followed by 16 bytes for
  // each terminal.
  const int32 pane = NewOHeapObj(heap_, 16 + 2 * 16, kClassConnectorPane);
  ASSERT_NE(pane, 0);
  *(*heap_ + pane + 15) = 2;
  kx::OHeapWord(heap_, fp_ + 48) = pane;
  kx::ObjRec<FrontPanelDataControllerRec>(heap_, dco)->conNum = 0;
  // Gives the flag word at byte 4 of terminal n. The address is worked out from the heap handle on
  // each use, so it does not go stale between cases.
  auto flags = [&](int32 n) -> uInt16 & { return *reinterpret_cast<uInt16 *>(*heap_ + pane + 16 + 16 * n + 4); };
  InstrRec *r = reinterpret_cast<InstrRec *>(*vi_);
  struct Case {
    uInt32 state, exec;
    int32 indicator;
    uInt16 own, other;
    Bool32 operable;
  } cases[] = {
      {0x80000, viRunning, 1, 0, 0, 1},          // edit mode
      {0, viRunning, 0, 0, 0, 1},                // a control of a running VI
      {0, viRunning, 1, 0, 0, 0},                // an indicator of a running VI
      {0, viSuspend, 0, 0, 0x400 | 0, 0},        // held, linked from the other terminal
      {0, viSuspend, 0, 0x200, 0x400 | 0, 1},
      {0, viRetrying, 0, 0, 0x400 | 0, 1},       // retrying without the held bit
      {0x80, viRetrying, 0, 0, 0x400 | 0, 0},
      {0, viSuspend, 1, 0, 0, 1},                // held indicator without a link
      {0, viSuspend, 1, 0x400 | 1, 0, 0},        // linked to a terminal without 0x200
      {0, viSuspend, 1, 0x400 | 1, 0x200, 1},
      {0, viSuspend, 1, 0x400 | 7, 0x200, 1},    // a link outside the pane counts as none
  };
  // A link is 0x400 plus the number of the terminal linked to: 0x400 | 1 on the control's own
  // terminal points to the other one, and 0x400 | 0 on the other points back. While the VI is
  // held, a linked control or indicator can be operated only if the terminal pointed to has 0x200.
  for (const Case &c : cases) {
    r->state = c.state;
    r->execState = c.exec;
    // Replaces bit 0 alone, which marks an indicator, and leaves the other part flags as they
    // were.
    kx::PartHdr(heap_, ctl)->flags = (kx::PartHdr(heap_, ctl)->flags & ~1) | c.indicator;
    flags(0) = c.own;
    flags(1) = c.other;
    EXPECT_EQ(CanOperateObj(heap_, ctl), c.operable) << c.state << "/" << c.exec << "/" << c.own << "/" << c.other;
  }
  // Puts the VI back to idle and unhooks the hand-made pane before TearDown disposes of the VI.
  r->state = 0;
  r->execState = viIdle;
  kx::OHeapWord(heap_, fp_ + 48) = 0;
}

}  // namespace

namespace {

// Held at namespace level because the hook below is a lambda without captures, which can reach a
// global but not a local of the test.
UHandle gRingItems = nullptr;

// A ring of three items under the controller of a placed numeric; indices
// outside the items are ignored when disabling.
TEST_F(AttrCall, ARingDisablesOnlyItemsItHas) {
  const int32 num = Place("f64");
  ASSERT_NE(num, 0);
  const int32 ring = NewOHeapObj(heap_, ObjClassRecByIndex(kClassRing)->instanceSize, kClassRing);
  ASSERT_NE(ring, 0);
  kx::PartHdr(heap_, ring)->owner = kx::PartHdr(heap_, num)->owner;
  gRingItems = DSNewHClr(4 + 3 * 4);
  reinterpret_cast<int32 *>(*gRingItems)[0] = 3;
  auto &hook = ObjEditHooks().ringItemData;
  // The hook belongs to the whole process, so the old one is kept and put back at the end for
  // later tests.
  auto saved = hook;
  hook = [](OHeap, int32) { return gRingItems; };
  UHandle in = DSNewHandle(4 + 3 * 4);
  // The first word is the count, so this lists the indices 5, -1 and 1. Only 1 exists in a ring of
  // three items. Indices are zero-based and the count fills word 0, so item 1 is word 2 of the
  // item data.
  const int32 values[] = {3, 5, -1, 1};
  std::memcpy(*in, values, sizeof values);
  EXPECT_EQ(Write(ring, 12 + 13, &in), 0x30000);
  const int32 *items = reinterpret_cast<const int32 *>(*gRingItems);
  EXPECT_EQ(items[1] & 1, 0);
  EXPECT_EQ(items[2] & 1, 1);
  EXPECT_EQ(items[3] & 1, 0);
  EXPECT_EQ(Write(ring, 12 + 13, &in), 0);
  UHandle out = nullptr;
  EXPECT_EQ(Read(ring, 12 + 13, &out), 0);
  ASSERT_NE(out, nullptr);
  // The read gives back a count of 1 and then the index 1, so the two refused indices left no
  // trace.
  EXPECT_EQ(reinterpret_cast<const int32 *>(*out)[0], 1);
  EXPECT_EQ(reinterpret_cast<const int32 *>(*out)[1], 1);
  hook = saved;
  DSDisposeHandle(in);
  DSDisposeHandle(out);
  DSDisposeHandle(gRingItems);
  gRingItems = nullptr;
}

}  // namespace

namespace {

TEST_F(AttrCall, ACaptionReadsEmptyWithoutOneAndTakesNewText) {
  const int32 ctl = Place("f64");
  ASSERT_NE(ctl, 0);
  LStrHandle text = nullptr;
  // Without a caption the read still creates a string handle, with length 0, and the test has to
  // dispose of it.
  EXPECT_EQ(Read(ctl, 10, &text), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ((*text)->cnt, 0);
  // The placed control's label stands in for a caption made from it.
  const int32 label = ObjFindPart(heap_, ctl, 16, 0);
  ASSERT_NE(label, 0);
  // A caption is found by part id 82, so giving the label that id is enough for the attribute to
  // act on it.
  kx::PartHdr(heap_, label)->partID = 82;
  (*text)->cnt = 0;
  // The handle must grow to its 4-byte length plus 5 characters before the text is copied in.
  DSSetHandleSize(reinterpret_cast<UHandle>(text), 4 + 5);
  (*text)->cnt = 5;
  std::memcpy((*text)->str, "Speed", 5);
  EXPECT_EQ(Write(ctl, 10, &text), 0x30080);
  EXPECT_EQ(Write(ctl, 10, &text), 0);
  LStrHandle back = nullptr;
  EXPECT_EQ(Read(ctl, 10, &back), 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>((*back)->str), size_t((*back)->cnt)), "Speed");
  DSDisposeHandle(reinterpret_cast<UHandle>(text));
  DSDisposeHandle(reinterpret_cast<UHandle>(back));
}

}  // namespace

namespace {

// Controls of the classes that the type-made placement does not give,
// each standing in for a placed numeric under its controller, and parts
// made from the panel's templates.
class ClassAttrs : public AttrCall {
 protected:
  // Creates the object directly from its class's instance size and hangs it under the controller
  // of a freshly placed numeric. It skips the class's usual creation, so the bounds, type and
  // parts list have to be filled in here. A typeID of 0 leaves it without a type.
  int32 Make(int32 cls, int32 typeID = 0) {
    const int32 num = Place("f64");
    const int32 dco = kx::PartHdr(heap_, num)->owner;
    const int32 obj = NewOHeapObj(heap_, ObjClassRecByIndex(cls)->instanceSize, cls);
    EXPECT_NE(obj, 0);
    kx::PartHdr(heap_, obj)->owner = dco;
    kx::PartHdr(heap_, obj)->bounds = Rect{10, 10, 50, 90};
    // The controller must point at the new object as well, since the owner link alone joins them
    // in one direction only.
    kx::ObjRec<FrontPanelDataControllerRec>(heap_, dco)->ddo = obj;
    kx::ObjRec<DataDisplayObjectRec>(heap_, obj)->typeDesc = typeID;
    // An empty list, with count 0, gives Attach something to append to.
    const int32 list = NewOHeapObj(heap_, 4, kClassList);
    kx::OHeapWord(heap_, list) = 0;
    kx::ObjRec<GrouperObjectRec>(heap_, obj)->partsList = list;
    return obj;
  }
  // An object made from a panel template becomes part (id, order) of ctl.
  int32 Attach(int32 ctl, int32 cls, int32 tmpl, int32 id, int32 order = 0) {
    const int32 part = NewInitObj(heap_, cls, Point{20, 20}, tmpl);
    EXPECT_NE(part, 0);
    ObjPartHeader *h = kx::PartHdr(heap_, part);
    h->owner = ctl;
    h->partID = static_cast<int16>(id);
    // The order tells apart parts that share an id, such as the two thumbs of a slide.
    h->partOrder = static_cast<int16>(order);
    int32 list = kx::ObjRec<GrouperObjectRec>(heap_, ctl)->partsList;
    EXPECT_EQ(ObjListInsert(heap_, &list, part, ObjListCount(heap_, list)), 0);
    kx::ObjRec<GrouperObjectRec>(heap_, ctl)->partsList = list;
    return part;
  }
  // Builds a string array as the engine lays it out: a count, then one 4-byte handle for each
  // string, which holds a length and the characters with no closing zero. The caller owns the
  // result and releases it with Free.
  static UHandle Strings(std::initializer_list<const char *> s) {
    UHandle h = DSNewHClr(4 + 4 * int32(s.size()));
    *reinterpret_cast<int32 *>(*h) = int32(s.size());
    int32 k = 0;
    for (const char *t : s) {
      UHandle e = DSNewHandle(4 + int32(std::strlen(t)));
      *reinterpret_cast<int32 *>(*e) = int32(std::strlen(t));
      std::memcpy(*e + 4, t, std::strlen(t));
      // The array handle is dereferenced only after the string has been allocated, so the address
      // is current even if that allocation moved the array.
      reinterpret_cast<UHandle *>(*h + 4)[k++] = e;
    }
    return h;
  }
  // Copies the strings out and leaves ownership with the caller; a null handle gives an empty
  // vector. This overload would hide the attribute Read of the base class, which is why the using
  // declaration below is needed.
  static std::vector<std::string> Read(UHandle h) {
    std::vector<std::string> out;
    for (int32 k = 0; h && k < *reinterpret_cast<int32 *>(*h); ++k) {
      auto e = reinterpret_cast<LStrHandle *>(*h + 4)[k];
      out.emplace_back(reinterpret_cast<const char *>((*e)->str), size_t((*e)->cnt));
    }
    return out;
  }
  // The strings go before the array, because the array holds the only handles to them. A null
  // array is accepted.
  static void Free(UHandle h) {
    for (int32 k = 0; h && k < *reinterpret_cast<int32 *>(*h); ++k) DSDisposeHandle(reinterpret_cast<UHandle *>(*h + 4)[k]);
    if (h) DSDisposeHandle(h);
  }
  using AttrCall::Read;
};

TEST_F(ClassAttrs, TwoBooleanStringsFillTheStatesAlternately) {
  const int32 flag = Make(kClassBoolean);
  Attach(flag, kClassMultiLabel, 3900, 22);
  struct Case {
    std::initializer_list<const char *> in;
    std::vector<std::string> states;
    int32 result;
  } cases[] = {
      {{"Off", "On"}, {"Off", "On", "Off", "On"}, 0x30080},
      {{"Off", "On"}, {"Off", "On", "Off", "On"}, 0},
      {{"a", "b", "c"}, {"a", "b", "c", "On"}, 0x30080},
      {{"x"}, {"x", "x", "x", "x"}, 0x30080},
      {{}, {"x", "x", "x", "x"}, 0},
  };
  // The cases share one control, so earlier text shows through. Three strings leave the fourth
  // state at On from the case before, one string fills the four states, and an empty array changes
  // nothing.
  for (const Case &c : cases) {
    UHandle in = Strings(c.in);
    EXPECT_EQ(Write(flag, 12 + 3, &in), c.result) << c.in.size();
    UHandle out = nullptr;
    EXPECT_EQ(Read(flag, 12 + 3, &out), 0);
    EXPECT_EQ(Read(out), c.states);
    Free(in);
    Free(out);
  }
}

TEST_F(ClassAttrs, ABooleanButtonTakesItsColourPair) {
  const int32 flag = Make(kClassBoolean);
  Attach(flag, kClassCosmetic, 20, 21);
  UHandle in = DSNewHClr(4 + 8);
  // An array of one element: the count 1, then the two colours of the pair, 12 bytes in total.
  const uInt32 pair[] = {1, 0x00FF00, 0x0000FF};
  std::memcpy(*in, pair, sizeof pair);
  EXPECT_EQ(Write(flag, 12 + 4, &in), 0x20100);
  EXPECT_EQ(Write(flag, 12 + 4, &in), 0);
  UHandle out = nullptr;
  EXPECT_EQ(Read(flag, 12 + 4, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::memcmp(*out, pair, sizeof pair), 0);
  DSDisposeHandle(in);
  DSDisposeHandle(out);
}

TEST_F(ClassAttrs, AStringsTextSelectionModeAndColours) {
  const int32 str = Place("s");
  ASSERT_EQ(OHeapObjClass(heap_, str), kClassString);
  const int32 part = ObjFindPart(heap_, str, 11, 0);
  ASSERT_NE(kx::TextPartRecord(heap_, part), nullptr);
  TReplaceText(kx::TextPartRecord(heap_, part), reinterpret_cast<const uInt8 *>("hello world"), 11);
  const int32 sel[2] = {2, 5};
  EXPECT_EQ(Write(str, 12 + 4, sel), 0x30000);
  EXPECT_EQ(Write(str, 12 + 4, sel), 0);
  int32 back[2] = {};
  // Index 18 is the second member of the selection written at 16, so it returns the end, 5.
  EXPECT_EQ(Read(str, 12 + 6, back), 0);
  EXPECT_EQ(back[0], 5);
  // Display modes: password, hexadecimal, backslash codes, normal; 4 is
  // refused.
  struct Mode {
    int32 mode, result, read;
  } modes[] = {{2, 0x30000, 2}, {2, 0, 2}, {3, 0x30000, 3}, {1, 0x30000, 1}, {0, 0x30000, 0}, {4, 0, 0}};
  // Each mode is tested against the one left by the step before, which is why the repeated 2
  // returns 0. Mode 4 is refused and leaves 0 in place.
  for (const Mode &m : modes) {
    EXPECT_EQ(Write(str, 12 + 7, &m.mode), m.result) << m.mode;
    int32 v = -1;
    EXPECT_EQ(Read(str, 12 + 7, &v), 0);
    EXPECT_EQ(v, m.read) << m.mode;
  }
  // Text colours: a text colour above 0xFFFFFF keeps the old one.
  const uInt32 colours[2] = {0x123456, 0x1000000};
  EXPECT_EQ(Write(str, 12 + 9, colours), 0x20100);
  const uInt32 tooHigh = 0x1000000;
  EXPECT_EQ(Write(str, 12 + 10, &tooHigh), 0);
  uInt32 c[2] = {};
  EXPECT_EQ(Read(str, 12 + 9, c), 0);
  EXPECT_EQ(c[0], 0x123456u);
  EXPECT_EQ(c[1], 0x1000000u);
}

TEST_F(ClassAttrs, ANumericsDigitalDisplayColours) {
  const int32 num = Place("f64");
  const uInt32 text = 0xFF0000;
  EXPECT_EQ(Write(num, 12 + 5, &text), 0x20100);
  uInt32 c[2] = {};
  // Index 17, written above, is the first member of the pair at 16, so the new colour must show up
  // in the first word here.
  EXPECT_EQ(Read(num, 12 + 4, c), 0);
  EXPECT_EQ(c[0], text);
}

UHandle gItems = nullptr;

TEST_F(ClassAttrs, AnEmptyRingItemArrayLeavesOneEmptyItem) {
  // The type matters: with u16 the strings can be replaced, while the enumerated type set at the
  // end makes the same write return 0.
  const int32 ring = Make(kClassRing, TMAddTypeDesc(heap_, tdtest::TD("u16").data()));
  Attach(ring, kClassMultiLabel, 3900, 12);
  gItems = DSNewHClr(4 + 3 * 4);
  reinterpret_cast<int32 *>(*gItems)[0] = 3;
  auto &hook = ObjEditHooks().ringItemData;
  auto saved = hook;
  hook = [](OHeap, int32) { return gItems; };
  UHandle in = Strings({"one", "two", "three", "four"});
  EXPECT_EQ(Write(ring, 12 + 12, &in), 0x30000);
  // The item data follows the strings, growing from 3 entries to 4.
  EXPECT_EQ(reinterpret_cast<int32 *>(*gItems)[0], 4);
  Free(in);
  in = Strings({});
  EXPECT_EQ(Write(ring, 12 + 12, &in), 0x30000);
  // An empty array is stored as one empty string, yet writing it again counts as no change.
  EXPECT_EQ(Write(ring, 12 + 12, &in), 0);
  UHandle out = nullptr;
  EXPECT_EQ(Read(ring, 12 + 12, &out), 0);
  EXPECT_EQ(Read(out), std::vector<std::string>{""});
  EXPECT_EQ(reinterpret_cast<int32 *>(*gItems)[0], 1);
  Free(in);
  Free(out);
  // A ring of an enumerated type keeps its strings.
  kx::ObjRec<DataDisplayObjectRec>(heap_, ring)->typeDesc = TMAddTypeDesc(heap_, tdtest::TD("e16(\"a\",\"b\")").data());
  in = Strings({"a"});
  EXPECT_EQ(Write(ring, 12 + 12, &in), 0);
  Free(in);
  hook = saved;
  DSDisposeHandle(gItems);
  gItems = nullptr;
}

TEST_F(ClassAttrs, ASlidesActiveSliderAndFill) {
  // A cluster of two numbers gives the slide two sliders, so the thumbs (part 23) and fills (part
  // 31) are attached in pairs with orders 0 and 1.
  const int32 slide = Make(kClassSlide, TMAddTypeDesc(heap_, tdtest::TD("{f64,f64}").data()));
  Attach(slide, kClassCosmetic, 20, 23, 0);
  Attach(slide, kClassCosmetic, 20, 23, 1);
  Attach(slide, kClassCosmetic, 20, 31, 0);
  const int32 fill1 = Attach(slide, kClassCosmetic, 20, 31, 1);
  struct Case {
    int32 v, result, read;
  } thumbs[] = {{1, 0x10000, 1}, {1, 0, 1}, {2, 0, 1}, {-1, 0, 1}};
  // Valid sliders are 0 and 1, so 2 and -1 are ignored. The loop leaves slider 1 active, and the
  // fill checks below depend on that.
  for (const Case &c : thumbs) {
    EXPECT_EQ(Write(slide, 12 + 3, &c.v), c.result) << c.v;
    int32 v = -1;
    EXPECT_EQ(Read(slide, 12 + 3, &v), 0);
    EXPECT_EQ(v, c.read);
  }
  // Index 12 + 19 is past slideattr: moreslideattr 0, the fill style of
  // the active slider (part 31, order 1); 0 is no fill.
  struct Fill {
    int32 v, result, read;
  } fills[] = {{3, 0x10000, 3}, {3, 0, 3}, {0, 0x10000, 0}, {7, 0, 0}, {1, 0x10000, 1}};
  // Style 7 is refused and leaves the 0 of the step before.
  for (const Fill &f : fills) {
    EXPECT_EQ(Write(slide, 12 + 19, &f.v), f.result) << f.v;
    int32 v = -1;
    EXPECT_EQ(Read(slide, 12 + 19, &v), 0);
    EXPECT_EQ(v, f.read) << f.v;
  }
  const uInt32 colour = 0x00AA00;
  EXPECT_EQ(Write(slide, 12 + 20, &colour), 0x20100);
  // The colour lands in the fill of order 1, the active slider's.
  EXPECT_EQ(static_cast<uInt32>(kx::OHeapWord(heap_, fill1 + kCosmBgColor)), colour);
  const uInt32 tooHigh = 0x1000001;
  EXPECT_EQ(Write(slide, 12 + 20, &tooHigh), 0);
}

TEST_F(ClassAttrs, AVerticalArrayIgnoresColumns) {
  const int32 arr = Place("[1]f64");
  ASSERT_EQ(OHeapObjClass(heap_, arr), kClassArray);
  ArrayRec *a = kx::ObjRec<ArrayRec>(heap_, arr);
  // The counts are stored as last indices, so 3 and 0 mean four rows by one column. The column
  // write returns 0, and the rows still read as 3 + 1 = 4.
  a->nRC = Point{3, 0};  // four rows, one column
  const int32 cols = 3;
  EXPECT_EQ(Write(arr, 12 + 0, &cols), 0);
  int32 rows = 0;
  EXPECT_EQ(Read(arr, 12 + 1, &rows), 0);
  EXPECT_EQ(rows, 4);
  const int32 frame = ObjFindPart(heap_, arr, 9, 0);
  ASSERT_NE(frame, 0);
  const int32 bottom = kx::PartHdr(heap_, frame)->bounds.bottom;
  const int32 six = 6;
  EXPECT_EQ(Write(arr, 12 + 1, &six), 0x30080);
  EXPECT_EQ(Read(arr, 12 + 1, &rows), 0);
  EXPECT_EQ(rows, 6);
  const Rect cell = kx::PartHdr(heap_, a->elementDdo)->bounds;
  // Going from 4 rows to 6 must lower the frame's bottom by exactly two cell heights, which is why
  // the old bottom was saved before the write.
  EXPECT_EQ(kx::PartHdr(heap_, frame)->bounds.bottom - bottom, 2 * (cell.bottom - cell.top));
}

TEST_F(ClassAttrs, APictureNotTrackedReadsNoMouse) {
  const int32 pict = Make(kClassPicture);
  uInt8 mouse[12];
  // Filled with a pattern that is neither -1 nor 0, so the checks fail for bytes that the read did
  // not write. The layout is two 4-byte coordinates followed by four single bytes.
  std::memset(mouse, 0x5A, sizeof mouse);
  EXPECT_EQ(Read(pict, 12 + 4, mouse), 0);
  int32 pos[2];
  std::memcpy(pos, mouse, 8);
  EXPECT_EQ(pos[0], -1);
  EXPECT_EQ(pos[1], -1);
  for (int k = 8; k < 12; ++k) EXPECT_EQ(mouse[k], 0);
  const uInt8 erase = 2, keep = 0;
  EXPECT_EQ(Write(pict, 12 + 3, &erase), 0x30000);
  uInt8 v = 0;
  EXPECT_EQ(Read(pict, 12 + 3, &v), 0);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(Write(pict, 12 + 3, &keep), 0x30000);
  EXPECT_EQ(Write(pict, 12 + 3, &keep), 0);
  // The members of the mouse cluster are no attributes.
  EXPECT_EQ(Read(pict, 12 + 5, mouse), 0);
  // The rejected index raises one assertion. It is counted and then cleared, since TearDown would
  // otherwise report it as a failure.
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  kx::ClearRaisedFailures();
}

TEST_F(ClassAttrs, WritingACaptionCreatesIt) {
  const int32 num = Place("f64");
  // Makes sure there is no caption yet, so that part 82 found after the write must have been
  // created by it.
  ASSERT_EQ(ObjFindPart(heap_, num, 82, 0), 0);
  LStrHandle text = reinterpret_cast<LStrHandle>(DSNewHandle(4 + 4));
  (*text)->cnt = 4;
  std::memcpy((*text)->str, "Flow", 4);
  EXPECT_EQ(Write(num, 10, &text), 0x30080);
  EXPECT_NE(ObjFindPart(heap_, num, 82, 0), 0);
  LStrHandle back = nullptr;
  EXPECT_EQ(Read(num, 10, &back), 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>((*back)->str), size_t((*back)->cnt)), "Flow");
  uInt8 shown = 0;
  EXPECT_EQ(Read(num, 11, &shown), 0);
  DSDisposeHandle(reinterpret_cast<UHandle>(text));
  DSDisposeHandle(reinterpret_cast<UHandle>(back));
}

TEST_F(ClassAttrs, AColourRampShowsAndHidesItsDigitalDisplay) {
  const int32 ramp = Make(kClassColorRamp);
  // The digital display is part 10, and a plain label is enough to stand in for it.
  Attach(ramp, kClassLabel, 10, 10);
  const uInt8 off = 0, on = 1;
  EXPECT_EQ(Write(ramp, 12 + 10, &off), 0x30080);
  EXPECT_EQ(Write(ramp, 12 + 10, &off), 0);
  uInt8 v = 1;
  EXPECT_EQ(Read(ramp, 12 + 10, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(Write(ramp, 12 + 10, &on), 0x30080);
}

}  // namespace

namespace {

TEST_F(ClassAttrs, AHelpRequestMakesThePictureOfItsAttribute) {
  const int32 flag = Place("b");
  // Covers a single value, a pair and the caption from the common group, and two attributes that
  // only the Boolean group can answer.
  for (int32 index : {0, 4, 10, 12 + 3, 12 + 4}) {
    DDOAttrCallRec rec{};
    rec.index = index;
    EXPECT_EQ(ObjSendCtrlOp(heap_, flag, &rec, kCtrlOpHelp), 0);
    EXPECT_EQ(rec.index, -1);
    // The picture comes back as an image id stored in a pointer field. The caller owns it and must
    // release it.
    const ImageID pict = static_cast<ImageID>(reinterpret_cast<intptr_t>(rec.helpPicture));
    ASSERT_NE(pict, 0) << index;
    EXPECT_EQ(IRelease(pict), mgNoErr);
  }
  // An element type given directly (a chart's history) is explained too.
  const ImageID pict = AttrHelpPicture(heap_, flag, tdtest::TD("[1]{f64,f64}").data(), 815, 0, 0);
  EXPECT_NE(pict, 0);
  IRelease(pict);
}

TEST_F(ClassAttrs, TheFocusLiesInAPathThatLeadsToIt) {
  const int32 a = Place("f64"), b = Place("f64");
  ObjPathStep pa[8], pb[8];
  ASSERT_EQ(BuildObjPath(heap_, a, pa, 8, nullptr, nullptr), 1);
  ASSERT_EQ(BuildObjPath(heap_, b, pb, 8, nullptr, nullptr), 1);
  EXPECT_EQ(FocusInObjPath(heap_, pa), 0);
  const int32 root = OHeapRoot(heap_);
  UHandle stored = AZNewHClr(sizeof pa);
  std::memcpy(*stored, pa, sizeof pa);
  const int32 savedPath = kx::OHeapWord(heap_, root + 4 * kRootPathWord);
  // The root keeps the focus in two words, a handle to the path and the focused object. The test
  // sets both by hand.
  kx::OHeapWord(heap_, root + 4 * kRootPathWord) = static_cast<int32>(reinterpret_cast<uintptr_t>(stored));
  kx::OHeapWord(heap_, root + 4 * kRootFocusWord) = a;
  EXPECT_EQ(FocusInObjPath(heap_, pa), 1);
  // Both paths start at the same panel, so it is the controller and the control that tell them
  // apart.
  EXPECT_EQ(FocusInObjPath(heap_, pb), 0);
  // The controller's path (one step shorter) holds the focus too.
  ObjPathStep owner[8];
  std::memcpy(owner, pa, sizeof owner);
  // Clearing the third step turns it into the end mark, leaving panel and controller.
  owner[2] = {};
  EXPECT_EQ(FocusInObjPath(heap_, owner), 1);
  // Both root words are reset before the handle is disposed of, so the root is not left pointing
  // at freed memory.
  kx::OHeapWord(heap_, root + 4 * kRootFocusWord) = 0;
  kx::OHeapWord(heap_, root + 4 * kRootPathWord) = savedPath;
  AZDisposeHandle(stored);
}

TEST_F(ClassAttrs, AControllerWithTwoTerminalsHasManyTerms) {
  const int32 num = Place("f64");
  const int32 dco = kx::PartHdr(heap_, num)->owner;
  int32 &terms = kx::ObjRec<DataControllerRec>(heap_, dco)->termList;
  const int32 saved = terms;
  int32 list = NewOHeapObj(heap_, 4, kClassList);
  kx::OHeapWord(heap_, list) = 0;
  terms = list;
  struct Case {
    int32 add;
    Bool32 many;
  } cases[] = {{0, 0}, {1, 0}, {1, 1}};
  // The entries add up over the cases to 0, 1 and then 2, and only the last counts as many.
  for (const Case &c : cases) {
    if (c.add) {
      int32 l = kx::ObjRec<DataControllerRec>(heap_, dco)->termList;
      ASSERT_EQ(ObjListInsert(heap_, &l, 4, 0), 0);
      kx::ObjRec<DataControllerRec>(heap_, dco)->termList = l;
    }
    EXPECT_EQ(DCOHasManyTerms(heap_, dco), c.many);
  }
  // A control is not a controller, so the answer is 0 whatever its record holds.
  EXPECT_EQ(DCOHasManyTerms(heap_, num), 0);
  kx::ObjRec<DataControllerRec>(heap_, dco)->termList = saved;
}

TEST_F(ClassAttrs, ABlankLabelBecomesTwoBlanksUnlessItKeepsBlank) {
  const int32 num = Place("f64");
  const int32 label = ObjFindPart(heap_, num, 16, 0);
  TRec te = kx::TextPartRecord(heap_, label);
  ASSERT_NE(te, nullptr);
  struct Case {
    int32 flag;
    Bool32 activate;
    int32 result, length;
  } cases[] = {{0x400, 1, 0, 0}, {0, 0, 0, 2}, {0, 1, 1, 2}};
  for (const Case &c : cases) {
    // Empties the label again in each round, because the padding leaves two blanks behind.
    ASSERT_EQ(TReplaceText(te, nullptr, 0), mgNoErr);
    kx::PartHdr(heap_, label)->flags = (kx::PartHdr(heap_, label)->flags & ~0x400) | c.flag;
    // With flag 0x400 the text stays empty even when activation is asked for. Without it the text
    // becomes two blanks, and the result is 1 only when it was also activated.
    EXPECT_EQ(LabelPadBlankText(heap_, label, c.activate), c.result);
    LStrHandle t = TGetText(te);
    EXPECT_EQ(t && *t ? (*t)->cnt : 0, c.length);
  }
  TDeactivate(te, 0);
  kx::PartHdr(heap_, label)->flags &= ~0x400;
}

TEST_F(ClassAttrs, ComplexTypesCompareAsWiderAndCodesKeepTheirUnitBit) {
  const TypeID f = TMAddTypeDesc(heap_, tdtest::TD("f64").data());
  const TypeID c = TMAddTypeDesc(heap_, tdtest::TD("c64").data());
  // Comparing a real with a complex type gives the fixed answer 0x100, while the opposite
  // direction falls back to the plain type comparison.
  EXPECT_EQ(CompareObjTypes(heap_, f, heap_, c), 0x100);
  EXPECT_EQ(CompareObjTypes(heap_, c, heap_, f), TDCompare(TMGetTypeDesc(heap_, c), TMGetTypeDesc(heap_, f)));
  EXPECT_EQ(CompareObjTypes(heap_, f, heap_, f), 0);
  tdtest::Bytes td = tdtest::TD("f64");
  // Sets the extra bit 0x10 beside the type code. Changing the code to 3 must leave it standing,
  // giving 0x13.
  td[2] = static_cast<uInt8>(td[2] | 0x10);
  NumSetTypeCode(td.data(), 3);
  EXPECT_EQ(td[2], 3 | 0x10);
  tdtest::Bytes s = tdtest::TD("s");
  // A string is not numeric, so its code stays 0x30 and an assertion is raised, which is cleared
  // below before TearDown looks.
  NumSetTypeCode(s.data(), 3);
  EXPECT_EQ(TDCode(s.data()), 0x30);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  kx::ClearRaisedFailures();
}

}  // namespace

namespace {

// The attribute call as an external code module makes it: a shared
// library loaded by the engine's loader, whose calls of DoDDOAttrCall are
// bound by name when it is loaded.
class ModuleAttrs : public ClassAttrs {
 protected:
  using Item = int32 (*)(OHeap, int32, int32, int32, void *);
  using Node = int32 (*)(OHeap, int32, int32, int32, int32 *);
  void SetUp() override {
    ClassAttrs::SetUp();
    std::string text;
    ASSERT_EQ(kxplat::HostToEngineText(KXATTR_MODULE, &text), kxplat::HostPathStatus::ok);
    void *fn = nullptr;
    // The first lookup also loads the library and returns its handle, which the second lookup
    // reuses for the other function.
    ASSERT_EQ(LoadExternalLibFunc(text.c_str(), "kx_attr_item", &lib_, &fn, nullptr), 0);
    item_ = reinterpret_cast<Item>(fn);
    ASSERT_EQ(LoadExternalFunc("kx_attr_node", &lib_, &fn), 0);
    node_ = reinterpret_cast<Node>(fn);
  }
  void TearDown() override {
    // Unloads while the engine that loaded the library is still up. The handle is null if loading
    // failed in SetUp, and then there is nothing to unload.
    if (lib_) UnloadExternalLib(lib_);
    ClassAttrs::TearDown();
  }
  int32 Get(int32 ctl, int32 index, void *datum) { return item_(heap_, ctl, 1, index, datum); }
  int32 Put(int32 ctl, int32 index, const void *datum) { return item_(heap_, ctl, 0, index, const_cast<void *>(datum)); }
  // The type codes of a control's attributes in index order, from its list.
  std::vector<int32> Codes(int32 ctl) {
    const TypeID id = TMAddTypeDesc(heap_, tdtest::TD("{}").data());
    DDOAttrCallRec rec{};
    rec.typeOffset = id;
    rec.readFlag = static_cast<int32>(reinterpret_cast<intptr_t>(heap_));
    EXPECT_EQ(ObjSendCtrlOp(heap_, ctl, &rec, kCtrlOpList), 0);
    std::vector<int32> codes;
    Walk(TMGetTypeDesc(heap_, id), codes);
    return codes;
  }
  // Enters a cluster's own code before those of its members, the same depth-first order that
  // numbers the attributes. An attribute's index can therefore be used directly as a position in
  // the vector.
  static void Walk(ConstTDPtr td, std::vector<int32> &codes) {
    ConstTDPtr e = TDElem(td, 0);
    for (int32 k = 0; k < TDCount(td); ++k, e = TDNext(e)) {
      ConstTDPtr inner = TDStripNames(e);
      codes.push_back(TDCode(inner));
      if (TDCode(inner) == kTDCluster) Walk(inner, codes);
    }
  }
  void *lib_ = nullptr;
  Item item_ = nullptr;
  Node node_ = nullptr;
};

// Every attribute of every class is read, written back as read, and
// explained: the write of what was read changes nothing, and no result
// carries a bit outside the documented ones.
TEST_F(ModuleAttrs, EveryAttributeOfEveryClassReadsWritesBackAndExplains) {
  struct Row {
    const char *what;
    int32 ctl;
    int32 groups;
  };
  const std::vector<Row> rows = {
      {"numeric", Place("f64"), 12 + 7},        {"boolean", Place("b"), 12 + 5},
      {"string", Place("s"), 12 + 12},          {"path", Place("p"), 12 + 10},
      {"array", Place("[1]f64"), 12 + 6},       {"ring", Make(kClassRing), 12 + 14},
      {"slide", Make(kClassSlide), 12 + 19 + 2}, {"knob", Make(kClassKnob), 12 + 19},
      {"ramp", Make(kClassColorRamp), 12 + 27}, {"colour box", Make(kClassColorBox), 12 + 3},
      {"picture", Make(kClassPicture), 12 + 13}, {"cluster", Place("{i32,f64}"), 12},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_NE(r.ctl, 0);
    const std::vector<int32> codes = Codes(r.ctl);
    // The listed type must agree with the group counts before the loop below may use an index to
    // look up a code.
    ASSERT_EQ(int32(codes.size()), r.groups);
    // Every class moves (through its Offset method where it has one).
    const int32 to[2] = {-30, 40};
    EXPECT_EQ(Put(r.ctl, 4, to), 0x30080);
    EXPECT_EQ(kx::PartHdr(heap_, r.ctl)->bounds.left, -30);
    for (int32 i = 0; i < r.groups; ++i) {
      if (OHeapObjClass(heap_, r.ctl) == kClassPicture && i > 12 + 4) continue;  // counted, no attributes
      if (i == 2) continue;  // the key focus acts on a panel with a window only
      SCOPED_TRACE(i);
      // Arrays (3 index attributes of an array) need the data space a
      // compiled VI gives.
      if (OHeapObjClass(heap_, r.ctl) == kClassArray && i >= 12 + 3) continue;
      // Starts as zeros, so an attribute that reads as a handle finds null there. The alignment
      // allows the 8-byte values of a numeric control.
      alignas(8) uInt8 datum[64] = {};
      const int32 got = Get(r.ctl, i, datum);
      // A read may return bit 0x10 and nothing else.
      EXPECT_EQ(got & ~0x10, 0);
      const int32 put = Put(r.ctl, i, datum);
      EXPECT_EQ(put & kAttrResultMask, 0);
      // A caption is made by its first write, whatever it writes.
      if (i != 10 && i != 11) {
        EXPECT_EQ(put, 0) << "writing back what was read";
      }
      // A string or array attribute puts a handle into the datum, and it is released here, after
      // it has been written back.
      if (codes[size_t(i)] == 0x30 || codes[size_t(i)] == kTDArray) {
        UHandle h = *reinterpret_cast<UHandle *>(datum);
        if (codes[size_t(i)] == kTDArray && h && (codes[size_t(i) + 1] == 0x30)) Free(h);
        else if (h) DSDisposeHandle(h);
      }
      DDOAttrCallRec help{};
      help.index = i;
      EXPECT_EQ(ObjSendCtrlOp(heap_, r.ctl, &help, kCtrlOpHelp), 0);
      const ImageID pict = static_cast<ImageID>(reinterpret_cast<intptr_t>(help.helpPicture));
      EXPECT_NE(pict, 0);
      IRelease(pict);
    }
  }
}

TEST_F(ModuleAttrs, TheDoneCasesThroughTheModule) {
  const int32 num = Place("f64");
  // A property node of three items: the place clamps to 16000 either way.
  int32 place[2] = {};
  // The module makes the whole node call: it writes the place, hides the control and reads the
  // clamped place back into the same array.
  EXPECT_EQ(node_(heap_, num, 20000, -20000, place), 0x30080);
  EXPECT_EQ(place[0], 16000);
  EXPECT_EQ(place[1], -16000);
  EXPECT_NE(kx::PartHdr(heap_, num)->flags & 0x8, 0);
  // Disabled 1 without a redraw, 2 with one.
  const uInt8 one = 1, two = 2;
  EXPECT_EQ(Put(num, 1, &one), 0x10000);
  EXPECT_EQ(Put(num, 1, &two), 0x30000);
  // Hexadecimal on a float is refused.
  const uInt8 hex = 5;
  EXPECT_EQ(Put(num, 12 + 2, &hex), 0);
  // Index 12 on a Boolean is boolattr 0: a size {2, 3} gives 5 by 5.
  const int32 flag = Make(kClassBoolean);
  Attach(flag, kClassCosmetic, 20, 21);
  const int32 tiny[2] = {2, 3};
  EXPECT_EQ(Put(flag, 12, tiny), 0x30080);
  int32 size[2] = {};
  EXPECT_EQ(Get(flag, 12, size), 0);
  EXPECT_EQ(size[0], 5);
  EXPECT_EQ(size[1], 5);
  // Two strings fill the states 0, 1, 0, 1.
  Attach(flag, kClassMultiLabel, 3900, 22);
  UHandle in = Strings({"no", "yes"});
  EXPECT_EQ(Put(flag, 12 + 3, &in), 0x30080);
  UHandle out = nullptr;
  EXPECT_EQ(Get(flag, 12 + 3, &out), 0);
  EXPECT_EQ(Read(out), (std::vector<std::string>{"no", "yes", "no", "yes"}));
  Free(in);
  Free(out);
  // A picture not tracked has no mouse.
  const int32 pict = Make(kClassPicture);
  // Non-zero start values show that the three words were really written by the call.
  int32 mouse[3] = {7, 7, 0x01010101};
  EXPECT_EQ(Get(pict, 12 + 4, mouse), 0);
  EXPECT_EQ(mouse[0], -1);
  EXPECT_EQ(mouse[1], -1);
  EXPECT_EQ(mouse[2], 0);
  // Writing a caption creates it.
  LStrHandle text = reinterpret_cast<LStrHandle>(DSNewHandle(4 + 2));
  (*text)->cnt = 2;
  std::memcpy((*text)->str, "Hz", 2);
  // The same write on a visible numeric gives 0x30080. Here bit 0x20000, which asks for the
  // redraw, is missing.
  EXPECT_EQ(Put(num, 10, &text), 0x10080);  // the numeric is hidden now
  EXPECT_NE(ObjFindPart(heap_, num, 82, 0), 0);
  DSDisposeHandle(reinterpret_cast<UHandle>(text));
}

}  // namespace

namespace {

// A normal write result (0x30080) is no bad return value: the call prints
// no debug line for it.
TEST_F(AttrCall, NormalWriteResultsPrintNoReport) {
  const int32 ctl = Place("f64");
  const bool was = kx::Debugging();
  kx::SetDebugging(true);
  // Clears the list after debugging is switched on, so the loop below sees only what the two
  // writes report.
  kx::ClearRaisedFailures();
  const int32 place[2] = {40, 50};
  EXPECT_EQ(Write(ctl, 4, place), 0x30080);
  const uInt8 greyed = 2;
  EXPECT_EQ(Write(ctl, 1, &greyed), 0x30000);
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    EXPECT_EQ(f.text.find("bad return"), std::string::npos) << f.text;
  // The debugging switch lives outside the fixture, so its former value has to be put back for
  // later tests.
  kx::SetDebugging(was);
}

}  // namespace

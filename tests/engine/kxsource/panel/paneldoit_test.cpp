// Actions on panel objects along object paths: key navigation through the
// panel order and into clusters, the panel's own actions (colour, groups,
// unknown actions), numeric entry adapting its representation, and a file
// dropped on a VI refnum read with the loader's checks.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxclasses.h"
#include "kxneighbours.h"
#include "kxpanel.h"
#include "kxtypemgr.h"
#include "mgnumbers.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "tdbuild.h"
#include "testenv.h"
#include "vibuilder.h"
#include "winput.h"
#include "winserver.h"
#include "hostpath.h"
#include "kxlinker.h"

namespace {

using panelheap::Hdr;
using panelheap::W;

// Both pointers are initialised in this order before main runs, so GoogleTest sets up drawfix::Env
// ahead of TypesEnv and tears them down in reverse. GoogleTest owns the objects; nothing here may
// delete them.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);
const auto *const kTypes = testing::AddGlobalTestEnvironment(new panelfix::TypesEnv);

constexpr int32 kFPSC = kx::FourCC("FPSC"), kDDO = kx::FourCC("DDO "), kDCO = kx::FourCC("DCO ");

// Substring match over every debug line still recorded, so a line left by an earlier step counts
// too. A test that expects a line to be absent has to call ClearRaisedFailures first, as the file
// drop test does for each row.
bool Logged(const char *text) {
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::DebugLine && f.text.find(text) != std::string::npos) return true;
  return false;
}

class Doit : public panelfix::PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    kx::SetDebugging(true);
  }
  void TearDown() override {
    // The hook is global and a test may leave it installed when it stops early, so it is taken out
    // here, before the base fixture goes down.
    ObjEditHooks().undoBackupObj = nullptr;
    kx::SetDebugging(false);
    PanelFixture::TearDown();
  }
  // A key action's parameter.
  struct Key {
    WEvent event{};
    HitReply reply{};
    explicit Key(int32 key, int32 ch = 0, int32 mods = 0) {
      event.kind = weKey;
      event.data[kEvWordKey] = key;
      event.data[kEvWordChar] = ch;
      event.data[kEvWordModifiers] = mods;
      // The reply points into this same Key. A copied Key would still refer to the first one's
      // event, so tests keep the Key in a local and pass the address of its reply for the length
      // of the call.
      reply.event = &event;
    }
  };
  // The focus is one word of the heap's root object, holding the focused object or 0. Tests write
  // the same word directly to set up a starting focus.
  static int32 Focus(panelheap::Panel &p) { return W(p.heap, OHeapRoot(p.heap), 4 * kRootFocusWord); }
  // Doit on the panel itself with the index of a path step.
  static int32 OnPanel(panelheap::Panel &p, int32 action, HitReply *r, int32 index = -1) {
    // The zeroed second step ends the path. With kSelf the action stays on the panel, and for Tab
    // keys the index says which entry is tried first.
    ObjPathStep path[2] = {{p.fp, kFPSC, kSelf, index}, {}};
    return ObjSendDoit(p.heap, p.fp, action, path, r);
  }
  // Doit on controller i's control itself.
  static int32 OnControl(panelheap::Panel &p, int32 i, int32 action, HitReply *r) {
    // Goes from the panel's list to data controller i, counted from 0, and from its ddo field to
    // the control. The path must name all three in that order, with i repeated in the panel's
    // step.
    const int32 dco = ObjListEntry(p.heap, W(p.heap, p.fp, kClusterDdoList), i);
    const int32 ctl = W(p.heap, dco, offsetof(FrontPanelDataControllerRec, ddo));
    ObjPathStep path[4] = {{p.fp, kFPSC, kHierarch, i}, {dco, kDCO, kSelf, 0}, {ctl, kDDO, kSelf, 0}, {}};
    return ObjSendDoit(p.heap, p.fp, action, path, r);
  }
};

// Key 38 walks forward and 39 backward. On the panel the walk tries the given index itself before
// moving, which is why index 0 with key 38 stays on control 0, while index 1 runs over 1 to 4 and
// ends on 5.
TEST_F(Doit, TabSkipsHiddenGreyedDisabledAndMarkedControlsButExplicitFocusDoesNot) {
  panelheap::Panel p;
  std::vector<int32> c;
  // The size is read before each push, so control n spans 10 + 30n to 35 + 30n horizontally: six
  // controls side by side with gaps of 5. Their positions in c match the panel's order, which the
  // row indices rely on.
  for (int32 flags : {int32{0}, int32{kPFlagHidden}, int32{kPFlagGreyed}, int32{kPFlagDisabled}, int32{0x2000}, int32{0}})
    c.push_back(p.Control(kClassNumeric, Rect{10, static_cast<int16>(10 + 30 * c.size()), 30,
                                              static_cast<int16>(35 + 30 * c.size())}, nullptr, flags));
  struct Row {
    int32 index, key, focused, result;
  } rows[] = {
      {1, 38, 5, 1},  // from the hidden one on: all but the last are passed over
      {4, 39, 0, 1},  // back from the marked one: to the first
      {0, 38, 0, 1},  // the first takes it
  };
  for (const Row &row : rows) {
    // Without clearing the focus, a row could pass on what the row before it left behind.
    W(p.heap, OHeapRoot(p.heap), 4 * kRootFocusWord) = 0;
    Key k(row.key);
    EXPECT_EQ(OnPanel(p, 15, &k.reply, row.index), row.result) << row.index << " " << row.key;
    EXPECT_EQ(Focus(p), c[size_t(row.focused)]) << row.index << " " << row.key;
    EXPECT_NE(Hdr(p.heap, c[size_t(row.focused)]).flags & kPFlagFocusFrame, 0);
  }
  // Focus given explicitly (42, 43) is taken by the marked control; Tab on
  // it moves on.
  for (int32 key : {42, 43}) {
    W(p.heap, OHeapRoot(p.heap), 4 * kRootFocusWord) = 0;
    Key k(key);
    EXPECT_EQ(OnControl(p, 4, 15, &k.reply), 1) << key;
    EXPECT_EQ(Focus(p), c[4]) << key;
  }
  // Sent to a control rather than to the panel, Tab leaves that control: from 4 it goes to 5. The
  // loop above has left the focus on 4.
  Key tab(38);
  EXPECT_EQ(OnControl(p, 4, 15, &tab.reply), 1);  // moved on to the last
  EXPECT_EQ(Focus(p), c[5]);
  // Hidden, greyed, disabled: no explicit focus either.
  for (int32 i : {1, 2, 3}) {
    Key k(42);
    EXPECT_EQ(OnControl(p, i, 15, &k.reply), 0) << i;
  }
  EXPECT_EQ(panelfix::Asserts(), 0);
}

TEST_F(Doit, KeyFortyEntersAClusterAndAnEmptyOneAnswersZero) {
  panelheap::Panel p;
  const int32 before = p.Control(kClassNumeric, Rect{10, 10, 30, 60});
  const int32 empty = p.Control(kClassCluster, Rect{40, 10, 90, 100});
  const int32 full = p.Control(kClassCluster, Rect{100, 10, 190, 100});
  const int32 e1 = p.Element(full, kClassNumeric, Rect{110, 20, 130, 90}, kPFlagDisabled);
  const int32 e2 = p.Element(full, kClassNumeric, Rect{140, 20, 160, 90});
  (void)e1;
  // Focus starts on a known control, so an empty cluster that refuses entry can be told from one
  // that clears the focus.
  W(p.heap, OHeapRoot(p.heap), 4 * kRootFocusWord) = before;
  Key into(40);
  EXPECT_EQ(OnControl(p, 1, 15, &into.reply), 0);
  EXPECT_EQ(Focus(p), before);
  (void)empty;
  Key again(40);
  EXPECT_EQ(OnControl(p, 2, 15, &again.reply), 1);
  EXPECT_EQ(Focus(p), e2);  // the disabled first element is passed over
  // Key zeroes its reply, so this largest int32 was written while the element took the focus.
  EXPECT_EQ(again.reply.selEnd, 0x7FFFFFFF);
}

// Action 6 takes the new colour from colors[1]; action 5 reports the current one in colors[0] and
// marks it in colorMask. The steps share one panel, so each relies on the colour the step before
// left.
TEST_F(Doit, ThePanelColourRefusesTransparentAndMemoryFailureChangesNothing) {
  panelheap::Panel p(Rect{0, 0, 150, 200}, 0xC0C0C0);
  HitReply r{};
  r.colors[1] = kDColorTransparent;
  // The count runs on across tests, so only the difference is compared.
  const int beeps = kxplat::BeepCount();
  EXPECT_EQ(OnPanel(p, 6, &r), 0);
  EXPECT_EQ(kxplat::BeepCount() - beeps, 1);
  EXPECT_EQ(static_cast<uInt32>(W(p.heap, p.fp, kFPBgColor)), 0xC0C0C0u);
  // The backup for undo fails with a full memory error. The panel has to answer kDVMemFull with
  // its old colour intact, so the backup must succeed before the colour is written.
  ObjEditHooks().undoBackupObj = [](OHeap, int32) { return MgErr{mFullErr}; };
  r.colors[1] = 0x123456;
  EXPECT_EQ(OnPanel(p, 6, &r), kDVMemFull);
  EXPECT_EQ(static_cast<uInt32>(W(p.heap, p.fp, kFPBgColor)), 0xC0C0C0u);
  ObjEditHooks().undoBackupObj = nullptr;
  EXPECT_EQ(OnPanel(p, 6, &r), 0x100);
  EXPECT_EQ(static_cast<uInt32>(W(p.heap, p.fp, kFPBgColor)), 0x123456u);
  EXPECT_EQ(OnPanel(p, 6, &r), 0);  // the same colour again: nothing
  HitReply report{};
  OnPanel(p, 5, &report);
  EXPECT_EQ(report.colorMask, 0x200);
  EXPECT_EQ(report.colors[0], 0x123456u);
}

TEST_F(Doit, UnknownActionsAndGroupErrorsAreReportedNotFatal) {
  panelheap::Panel p;
  HitReply r{};
  EXPECT_EQ(OnPanel(p, 99, &r), 0);
  // The action number is logged in hexadecimal: 99 is 63.
  EXPECT_TRUE(Logged("supcodoit action=63?"));
  // Only sub-code 4 fails, with 7. That error ends up in the log and the action answers 0, whereas
  // sub-code 1 gets 0 from the hook and the action answers 0x100.
  PanelHooks().groupSelection = [](OHeap, int32 sub) { return sub == 4 ? int32{7} : int32{0}; };
  r.subCode = 4;
  EXPECT_EQ(OnPanel(p, 51, &r), 0);
  EXPECT_TRUE(Logged("error: groupLock returned 7"));
  r.subCode = 1;
  EXPECT_EQ(OnPanel(p, 51, &r), 0x100);
  const int before = panelfix::Asserts();
  r.subCode = 3;
  OnPanel(p, 51, &r);
  EXPECT_EQ(panelfix::Asserts(), before + 1);  // no such group action
  // The loader's call without a path acts on the panel itself.
  EXPECT_EQ(ObjSendDoit(p.heap, p.fp, 55, nullptr, nullptr), 0);
  EXPECT_EQ(panelfix::Asserts(), before + 1);
}

TEST_F(Doit, ABrokenPathIsAnAssertion) {
  panelheap::Panel p;
  p.Control(kClassNumeric, Rect{10, 10, 30, 60});
  const int before = panelfix::Asserts();
  Key k(38);
  // The object is the panel, but the step calls it a DDO. The second path has the right kind and
  // an index of 7 on a panel with one control. Each must answer 0 and add one assertion.
  ObjPathStep wrongKind[2] = {{p.fp, kDDO, kSelf, 0}, {}};
  EXPECT_EQ(ObjSendDoit(p.heap, p.fp, 15, wrongKind, &k.reply), 0);
  ObjPathStep outside[3] = {{p.fp, kFPSC, kHierarch, 7}, {}, {}};
  EXPECT_EQ(ObjSendDoit(p.heap, p.fp, 15, outside, &k.reply), 0);
  EXPECT_EQ(panelfix::Asserts(), before + 2);
}

// The array's Tab walk: the cells row by row, wrapping to the other end
// when the index displays are hidden, else going to the displays.
TEST_F(Doit, AnArraysTabWalkWrapsWhenItsIndexDisplaysAreHidden) {
  // Cells are 20 high and 40 wide in a content area of 40 by 80, so two rows of two are visible.
  // Key 38 goes along the row first, (0,0) to (0,1), and from the last cell (1,1) wraps to (0,0);
  // 39 does the reverse.
  struct Row {
    bool displays;
    Point from;
    int32 key;
    Point to;           // where the element stands after the walk
    bool displayFocus;  // the first or last index display took the focus
  } rows[] = {{false, Point{1, 1}, 38, Point{0, 0}, false}, {false, Point{0, 0}, 39, Point{1, 1}, false},
              {false, Point{0, 0}, 38, Point{0, 1}, false}, {true, Point{1, 1}, 38, Point{1, 1}, true}};
  for (const Row &row : rows) {
    panelheap::Panel p;
    int32 dco = 0;
    const int32 a = p.Control(kClassArray, Rect{10, 10, 80, 150}, &dco);
    p.RectPart(a, kPartContent, Rect{30, 40, 70, 120});
    const int32 stack = p.RectPart(a, kPartIndexStack, Rect{30, 10, 70, 38});
    int32 display = 0;
    if (row.displays) {
      display = p.Make(kClassNumeric, Rect{30, 10, 50, 38});
      p.Part(a, display, 8002, 0);
    } else {
      Hdr(p.heap, stack).flags |= kPFlagHidden;
    }
    const int32 elem = p.Array(a, kClassNumeric, Rect{30, 40, 50, 80}, Point{1, 1});
    kx::ObjRec<ArrayRec>(p.heap, a)->oRC = row.from;
    // One element object stands for whichever cell is current, so it has to be moved to match oRC
    // before the walk. For (1,1) that is 20 down and 40 across.
    panelheap::Panel::Offset(p.heap, elem, row.from.v * 20, row.from.h * 40);
    // The step's index packs the cell as row in the low 16 bits and column in the high 16: (1,1)
    // becomes 0x10001.
    ObjPathStep path[4] = {{a, kDDO, kHierarch, row.from.v | (row.from.h << 16)}, {elem, kDDO, kSelf, 0}, {}, {}};
    Key k(row.key);
    // Bit 0x1 must be set and bit 0x800 clear; other result bits are left open.
    EXPECT_EQ(ArrayTabNav(p.heap, a, path, 0, &k.reply, 15) & 0x801, 0x1);
    const Point orc = kx::ObjRec<ArrayRec>(p.heap, a)->oRC;
    EXPECT_EQ(orc.v, row.to.v) << row.from.v << row.from.h << row.key;
    EXPECT_EQ(orc.h, row.to.h) << row.from.v << row.from.h << row.key;
    EXPECT_EQ(Focus(p), row.displayFocus ? display : elem);
    // The element must have moved along with oRC: at (0,1) its top is 30 and its left 80. When the
    // focus goes to a display, it stays at (1,1), top 50 and left 80.
    EXPECT_EQ(Hdr(p.heap, elem).bounds.top, 30 + 20 * row.to.v);
    EXPECT_EQ(Hdr(p.heap, elem).bounds.left, 40 + 40 * row.to.h);
  }
}

// In these rows a negative format counts decimals after trailing zeros are dropped, at least one:
// 1.2500 gives -2 and 3. gives -1. With an exponent the positive format matches the significant
// digits: 1.5e3 gives 2, 0.0125E-2 gives 3. Whole numbers turn a float into an int32, except
// 99999999999, which exceeds 2147483647. Type 0x1A is kept whatever is typed.
TEST(AdaptToEntry, RepresentationAndFormatFollowWhatWasTyped) {
  struct Row {
    const char *text;
    int32 type, format;
    bool ok;
    int32 newType, newFormat;
  } rows[] = {
      {"1.25", kNumF64, -2, true, kNumF64, -2},     {"1.250", kNumF64, -2, true, kNumF64, -2},
      {"1.2500", kNumI32, 64, true, kNumF64, -2},   {"12", kNumF64, -2, true, kNumI32, 64},
      {"12", kNumI32, 66, true, kNumI32, 66},       {"-7", kNumF64, 5, true, kNumI32, 64},
      {"1.5e3", kNumF64, -2, true, kNumF64, 2},     {"0.0125E-2", kNumF64, -2, true, kNumF64, 3},
      {"3.", kNumF64, -2, true, kNumF64, -1},       {"99999999999", kNumF64, -2, true, kNumF64, -1},
      {"12", 0x1A, -2, true, 0x1A, -1},             {"2.5", 0x1A, -2, true, 0x1A, -1},
      {"abc", kNumF64, -2, false, 0, 0},            {"", kNumF64, -2, false, 0, 0},
  };
  for (const Row &r : rows) {
    EntryRepresentation e{};
    const bool ok = AdaptToEntry(reinterpret_cast<const uInt8 *>(r.text), int32(std::strlen(r.text)), r.type,
                                 r.format, 1, &e);
    EXPECT_EQ(ok, r.ok) << r.text;
    if (!ok || !r.ok) continue;
    EXPECT_EQ(e.type, r.newType) << r.text;
    EXPECT_EQ(e.format, r.newFormat) << r.text;
  }
  // The other float settings name single and extended.
  EntryRepresentation e{};
  // ASSERT is used because a failed call could leave the type from an earlier one in e. Setting 1,
  // passed in the loop, gives the double.
  ASSERT_TRUE(AdaptToEntry(reinterpret_cast<const uInt8 *>("0.5"), 3, kNumF64, -2, 0, &e));
  EXPECT_EQ(e.type, kNumF32);
  ASSERT_TRUE(AdaptToEntry(reinterpret_cast<const uInt8 *>("0.5"), 3, kNumF64, -2, 2, &e));
  EXPECT_EQ(e.type, kNumExt);
}

// Rows one and three differ only in format, so the refusal of '.' under 66 comes from the format
// and not from the f64 type both share.
TEST_F(Doit, AnAdaptingHexNumericKeepsItsOwnTypesFilter) {
  struct Row {
    int32 flags, format;
    int32 ch;
    bool typed;
  } rows[] = {{0x10000, 66, '.', false}, {0x10000, 66, 'c', true}, {0x10000, -2, '.', true},
              {0x10000, -2, 'x', false}, {0, 64, '.', false},     {0, -2, '5', true}};
  for (const Row &row : rows) {
    panelheap::Panel p;
    ASSERT_EQ(TMNewVI(p.VI()), 0);
    int32 num = p.Control(kClassNumeric, Rect{10, 10, 30, 100}, nullptr, row.flags);
    tdtest::Bytes td = tdtest::TD(row.format == 64 ? "i32" : "f64");
    kx::ObjRec<DataDisplayObjectRec>(p.heap, num)->typeDesc = TMAddTypeDesc(p.heap, td.data());
    kx::ObjRec<NumericRec>(p.heap, num)->format = static_cast<int16>(row.format);
    int32 digital = p.Part(num, p.Label(Rect{10, 10, 30, 100}, "1"), kPartDigital);
    TRec te = reinterpret_cast<TRec>(W(p.heap, digital, kLabelText));
    // The caret goes behind the single character "1". An accepted key makes the text two
    // characters long and a refused one leaves it at one, which is what the size check below
    // reads.
    TSelectText(te, 1, 1);
    Key k(vkAscii, row.ch);
    OnControl(p, 0, 15, &k.reply);
    LStrHandle t = TGetText(te);
    const std::string now(reinterpret_cast<const char *>((*t)->str), size_t((*t)->cnt));
    EXPECT_EQ(now.size() == 2, row.typed) << row.format << " " << char(row.ch) << " " << now;
    TMDisposeVI(p.VI());
  }
}

// Direction 1 is up and 2 is down. Integers move by whole steps of at least 1: 3 up by 0.25 gives
// 4, and -5 down by 2.7 gives -7. A step past the range stops at the limit, 65534 up by 5 giving
// 65535, and the answer is false only if the value was already there.
TEST(NumStep, UpAndDownByTheIncrementWithinTheType) {
  struct Row {
    int32 type;
    float64 before;
    int32 dir;
    float64 increment;
    bool changed;
    float64 after;
  } rows[] = {{kNumI32, 5, 1, 1, true, 6},          {kNumI8, 127, 1, 1, false, 127},
              {kNumU8, 0, 2, 1, false, 0},          {kNumI16, -5, 2, 2.7, true, -7},
              {kNumU16, 65534, 1, 5, true, 65535},  {kNumF64, 1.5, 1, 0.25, true, 1.75},
              {kNumF32, 1, 2, 0.5, true, 0.5},      {kNumI32, 3, 1, 0.25, true, 4}};
  for (const Row &row : rows) {
    // Sixteen aligned bytes hold any type in the table. The value is converted in and back through
    // float64, and the increments are exact in binary, so the results can be compared for
    // equality.
    alignas(8) uInt8 v[16] = {};
    ConvertNum(kNumF64, &row.before, row.type, v);
    EXPECT_EQ(NumStep(row.type, v, row.dir, row.increment), row.changed) << row.type << " " << row.before;
    float64 after = 0;
    ConvertNum(row.type, v, kNumF64, &after);
    EXPECT_EQ(after, row.after) << row.type << " " << row.before;
  }
  // A complex value steps its real part.
  float64 c[2] = {1, 2};
  EXPECT_TRUE(NumStep(kNumCF64, c, 2, 1));
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(c[1], 2);
}

TEST_F(Doit, NumIncDecRewritesTheDigitalDisplay) {
  panelheap::Panel p;
  ASSERT_EQ(TMNewVI(p.VI()), 0);
  int32 num = p.Control(kClassNumeric, Rect{10, 10, 30, 100});
  tdtest::Bytes td = tdtest::TD("i32");
  kx::ObjRec<DataDisplayObjectRec>(p.heap, num)->typeDesc = TMAddTypeDesc(p.heap, td.data());
  kx::ObjRec<NumericRec>(p.heap, num)->format = 64;
  int32 digital = p.Part(num, p.Label(Rect{10, 10, 30, 100}, "41"), kPartDigital);
  int32 value = 41;
  // Bit 0x8 reports the change. The caller's value and the display text must both move from 41 to
  // 42.
  EXPECT_NE(NumIncDec(p.heap, num, 1, &value, kNumI32) & 0x8, 0);
  EXPECT_EQ(value, 42);
  LStrHandle t = TGetText(reinterpret_cast<TRec>(W(p.heap, digital, kLabelText)));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>((*t)->str), size_t((*t)->cnt)), "42");
  // A failed backup changes nothing.
  ObjDataHooks().undoBackupData = [](OHeap, int32) -> int32 { return 1; };
  EXPECT_EQ(NumIncDec(p.heap, num, 1, &value, kNumI32), kDVMemFull);
  EXPECT_EQ(value, 42);
  // The TearDown of Doit resets only undoBackupObj, so this data hook is removed here.
  ObjDataHooks().undoBackupData = nullptr;
  TMDisposeVI(p.VI());
}

// A file dropped on a VI refnum: the refnum takes the class of a VI file
// that passes the loader's checks; a damaged connector pane or header
// prints the refnum-class line and changes nothing.
int32 gClassSet = 0;
std::string gClassName;
// Stands in for setting the refnum's class and counts its calls. The name is a Pascal string: its
// length is in the first byte and its text starts at name + 1.
MgErr RecordClass(OHeap, int32, ConstTDPtr connType, ConstPStr name) {
  ++gClassSet;
  EXPECT_EQ(TDCode(connType), kTDCluster);
  gClassName.assign(reinterpret_cast<const char *>(name + 1), name[0]);
  return mgNoErr;
}

TEST_F(Doit, AFileDroppedOnAVIRefnumIsCheckedBeforeItsTypesAreUsed) {
  ASSERT_EQ(InitLinker(), 0);
  PanelHooks().refNumSetVIClass = RecordClass;
  kxtest::TempFolder folder("refnumdrop");
  // Eight bytes, as the leading size says: size, type, flags, then the name with its length byte.
  // The pane is a cluster with a count of 1 in bytes 4 and 5; with this member appended it is 14
  // bytes long, which TDPut16 writes into its first two bytes.
  vibuild::Bytes flag = {8, 0, kTDBool, 0x01 | kTDFlagName, 3, 'o', 'u', 't'};
  vibuild::Bytes pane = {0, 0, kTDCluster, 0, 1, 0};
  pane.insert(pane.end(), flag.begin(), flag.end());
  kx::TDPut16(pane.data(), int32(pane.size()));
  struct Row {
    const char *what;
    // Applied after the good pane is in the builder and before the file is written, so each row
    // differs from the whole file by one damage. Changing byte 5 of the pane turns its count of 1
    // into a huge one.
    std::function<void(vibuild::VIBuilder &)> damage;
    int32 result;
  } rows[] = {{"whole", [](vibuild::VIBuilder &) {}, 0x8},
              {"pane cut short", [](vibuild::VIBuilder &b) { b.Truncate(vibuild::kCPTM, 9); }, 0},
              {"pane count", [](vibuild::VIBuilder &b) { b.FlipByte(vibuild::kCPTM, 5, 0x7F); }, 0},
              {"no pane", [](vibuild::VIBuilder &b) { b.Drop(vibuild::kCPTM); }, 0},
              {"no header", [](vibuild::VIBuilder &b) { b.Drop(vibuild::kKXIN); }, 0},
              {"too new", [](vibuild::VIBuilder &b) { b.Version(0x7F008000); }, 0}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    vibuild::VIBuilder b("dropped.vi");
    b.ConnPane(pane);
    row.damage(b);
    std::string text;
    ASSERT_EQ(kxplat::HostToEngineText(folder.Path() + "/dropped.vi", &text), kxplat::HostPathStatus::ok);
    Path path = nullptr;
    ASSERT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), int32(text.size()), &path), 0);
    // Every row writes the same file name, so a file left by an earlier row is removed first. The
    // result is ignored because there may be none.
    FRemove(path);
    ASSERT_EQ(b.Write(path), 0);
    panelheap::Panel p;
    ASSERT_EQ(TMNewVI(p.VI()), 0);
    const int32 refnum = p.Control(kClassRefNum, Rect{10, 10, 40, 80});
    uInt8 td[10] = {10, 0, 0x70, 0, 8, 0, 1, 0, 0, 0};  // a VI refnum
    kx::ObjRec<DataDisplayObjectRec>(p.heap, refnum)->typeDesc = TMAddTypeDesc(p.heap, td);
    ASSERT_NE(kx::ObjRec<DataDisplayObjectRec>(p.heap, refnum)->typeDesc, 0);
    // Even the damaged files still pass as VIs by file type, so a refusal below comes from the
    // checks made on their contents.
    ASSERT_TRUE(FileHasVIType(path, kVIWildcardType));
    gClassSet = 0;
    // Logged sees all recorded lines, so without this a refusal in one row would show up in the
    // next.
    kx::ClearRaisedFailures();
    EXPECT_EQ(RefNumDropVIFile(p.heap, refnum, path), row.result);
    // A refused file must not reach the hook at all, and an accepted one reaches it exactly once.
    EXPECT_EQ(gClassSet, row.result ? 1 : 0);
    if (row.result) {
      EXPECT_EQ(gClassName, "dropped.vi");
    }
    EXPECT_EQ(Logged("error changing the objrefnumclass"), row.result == 0);
    TMDisposeVI(p.VI());
    FRemove(path);
    // The path is still needed to remove the file, so it is disposed of last.
    FDisposePath(path);
  }
  ExitLinker();
}

}  // namespace

// Range checks of a numeric made from its template on a real panel: the
// out-of-range indicator added and removed with the suspend action, the
// status from the reply flags shown in it, and the checks that answer 0
// without a range-check procedure or a data space.
#include <gtest/gtest.h>

#include "draw/drawfixture.h"
#include "kxclasses.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxpanelinit.h"
#include "kxrange.h"
#include "kxtypemgr.h"
#include "mainchain.h"
#include "panelfixture.h"
#include "panelheap.h"

namespace {

using panelheap::Hdr;
using panelheap::Panel;
using panelheap::W;

// Both environments are registered while globals are initialised, before the tests run, as
// googletest asks. It takes ownership of them and sets them up in order of registration, so the
// types come up after the drawing environment.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);
const auto *const kTypes = testing::AddGlobalTestEnvironment(new panelfix::TypesEnv);

class Range : public panelfix::PanelFixture {
 protected:
  // The base fixture comes up first, then the main resource file is opened and put at the head of
  // the resource chain through the chain's read-only accessor, hence the const_cast.
  void SetUp() override {
    PanelFixture::SetUp();
    rfn_ = drawfix::OpenMainResources();
    *const_cast<ResFileRefNum *>(MainResChainPlace()) = rfn_;
  }
  // Undoes SetUp in reverse: the chain word is zeroed before the file closes, so the chain does
  // not name a closed file while the base is torn down.
  void TearDown() override {
    *const_cast<ResFileRefNum *>(MainResChainPlace()) = 0;
    RCloseFile(rfn_);
    PanelFixture::TearDown();
  }
  // A panel whose VI is known to the type manager and whose front panel object has run its init
  // method, which answers the object itself on success. The destructor body runs before the Panel
  // base goes, so the VI still exists when its types are disposed.
  struct TPanel : Panel {
    TPanel() {
      EXPECT_EQ(TMNewVI(VI()), 0);
      EXPECT_EQ(FPOInitMethod(heap, fp, 0, 0, 0), fp);
    }
    ~TPanel() { TMDisposeVI(VI()); }
  };
  // Gives a reference into the heap record, so the tests read and write the word in place. It is
  // fetched anew at each use instead of being held across heap calls.
  static int16 &Dsw(OHeap heap, int32 obj) { return kx::ObjRec<DataDisplayObjectRec>(heap, obj)->dsw; }
  ResFileRefNum rfn_ = 0;
};

TEST_F(Range, TheIndicatorFollowsTheSuspendActionAndShowsTheStatus) {
  TPanel p;
  const int32 num = NewInitObj(p.heap, kClassNumeric, Point{100, 50}, 3000);
  ASSERT_NE(num, 0);
  // Copied by value before any indicator exists, so the later comparisons use the numeric's own
  // rectangle.
  const Rect b = Hdr(p.heap, num).bounds;
  // The rows run in order on one numeric. The result is 128 when the indicator was added or
  // removed and 0 when it stayed as it was, so each row depends on the one before: the second
  // suspend row answers 0 because the first already added it. The last row has to leave the
  // indicator in place for the checks after the loop.
  struct Row {
    int32 dsw, result;
    bool present;
  } rows[] = {
      {kDswNoChecks, 0, false},                         // new numeric: none
      {kDswNoMax | kDswNoInc | kDswActive, 128, true},  // suspend with a minimum check
      {kDswNoMax | kDswNoInc | kDswActive, 0, true},    // kept
      {kDswNoMax | kDswNoInc | kDswActionBits, 128, false},  // coerce: removed
      {kDswNoChecks | kDswActive, 0, false},            // suspend without checks: none
      {kDswNoInc | kDswActive, 128, true},
  };
  for (const Row &r : rows) {
    Dsw(p.heap, num) = static_cast<int16>(r.dsw);
    EXPECT_EQ(SetRangeIndicator(p.heap, num), r.result) << r.dsw;
    const int32 ind = ObjFindPart(p.heap, num, kPartRangeIndicator, 0x7fffffff);
    EXPECT_EQ(ind != 0, r.present) << r.dsw;
    if (!ind) continue;
    const Rect ib = Hdr(p.heap, ind).bounds;
    // The indicator frames the numeric two units outside on each side: a top of 100 would give 98,
    // a bottom of 120 would give 122.
    EXPECT_EQ(ib.top, b.top - 2);
    EXPECT_EQ(ib.left, b.left - 2);
    EXPECT_EQ(ib.bottom, b.bottom + 2);
    EXPECT_EQ(ib.right, b.right + 2);
    EXPECT_EQ(Hdr(p.heap, ind).masterPart, 0);
    EXPECT_EQ(Hdr(p.heap, ind).owner, num);
  }
  // Looked up again because the coerce row removed the first indicator and the last row made
  // another.
  const int32 ind = ObjFindPart(p.heap, num, kPartRangeIndicator, 0x7fffffff);
  ASSERT_NE(ind, 0);
  auto shown = [&] { return kx::ObjRec<MultiCosmeticRec>(p.heap, ind)->current; };

  // The reply flag sets the status without a check; a check without a
  // procedure clears it.
  const int32 value = 7;
  // Just the out-of-range bit of the reply is compared; other bits may be set.
  EXPECT_EQ(ShowRangeStatus(p.heap, num, &value, kReplyOutOfRange) & kReplyOutOfRange, kReplyOutOfRange);
  EXPECT_EQ(Dsw(p.heap, num) & kDswStatusMask, kDswOutOfRange);
  EXPECT_EQ(shown(), 1);
  EXPECT_EQ(ShowRangeStatus(p.heap, num, &value, 0) & kReplyOutOfRange, 0);
  EXPECT_EQ(Dsw(p.heap, num) & kDswStatusMask, 0);
  EXPECT_EQ(shown(), 0);

  // ChkRange answers 0 without a procedure number and without a data space.
  EXPECT_EQ(ChkRange(p.heap, num, &value, 0), 0);
  // With a procedure number in place, the missing data space is the reason left for the next two
  // zeros. The number stays set for the rest of the test.
  kx::ObjRec<DataDisplayObjectRec>(p.heap, num)->rangeProcIdx = 3;
  EXPECT_EQ(ChkRange(p.heap, num, &value, 0), 0);
  EXPECT_EQ(CheckAndShowRange(p.heap, num, &value), 0);

  // A coerce digital display part rechecks its control (in range without
  // a procedure); other parts are not its business.
  const int32 digital = NewInitObj(p.heap, kClassNumeric, Point{100, 50}, 3000);
  ASSERT_NE(digital, 0);
  // These two header words are what makes the second numeric count as a part of the first; it is
  // not linked into the first one's parts here.
  Hdr(p.heap, digital).partID = 8001;
  Hdr(p.heap, digital).owner = num;
  Dsw(p.heap, digital) = static_cast<int16>(kDswActionBits);
  // Sets the status by hand and keeps the other bits, so that the recheck has something to clear.
  Dsw(p.heap, num) = static_cast<int16>(Dsw(p.heap, num) | kDswOutOfRange);
  EXPECT_EQ(UpdatePartRangeStatus(p.heap, digital), 1);
  EXPECT_EQ(Dsw(p.heap, num) & kDswStatusMask, 0);
  // With the suspend action instead of coerce the same part is left alone, and so is the numeric
  // itself, which is not a part of this kind.
  Dsw(p.heap, digital) = static_cast<int16>(kDswActive);
  EXPECT_EQ(UpdatePartRangeStatus(p.heap, digital), 0);
  EXPECT_EQ(UpdatePartRangeStatus(p.heap, num), 0);

  // The status of an inner control is copied with its display.
  const int32 other = NewInitObj(p.heap, kClassNumeric, Point{200, 50}, 3000);
  ASSERT_NE(other, 0);
  Dsw(p.heap, other) = static_cast<int16>(kDswNoChecks | kDswOutOfRange);
  // The destination comes before the source. The recheck above cleared the status of num, so the
  // out-of-range status and the shown indicator can come only from this copy.
  CopyRangeStatus(p.heap, num, other);
  EXPECT_EQ(Dsw(p.heap, num) & kDswStatusMask, kDswOutOfRange);
  EXPECT_EQ(shown(), 1);
}

// Globals, because the hook is a plain function pointer and its lambda can capture nothing. The -1
// is neither answer, so it shows that no redraw has come yet.
int32 gRedraws = 0, gLastRedraw = -1;

TEST_F(Range, ThePanelsSuspendStateFollowsItsControllers) {
  panelheap::Panel p;
  PanelHooks().redrawRunButtons = [](OHeap, Bool32 out) {
    ++gRedraws;
    gLastRedraw = out;
  };
  int32 dc = 0, di = 0;
  p.Control(kClassNumeric, Rect{10, 10, 30, 60}, &dc);
  p.Control(kClassNumeric, Rect{40, 10, 60, 60}, &di);
  // This bit sets the two otherwise alike numerics apart: di raises kFPFlagIndicatorOutOfRange
  // where dc raises kFPFlagControlOutOfRange.
  kx::ObjRec<DataControllerRec>(p.heap, di)->flags |= 1;  // an indicator
  auto dsw = [&](int32 dco) -> int16 & { return kx::ObjRec<DataControllerRec>(p.heap, dco)->dsw; };
  auto fpFlags = [&] { return Hdr(p.heap, p.fp).flags & (kFPFlagControlOutOfRange | kFPFlagIndicatorOutOfRange); };
  // A controller counts when it has both an action and the out-of-range status. The third row has
  // the status twice but no action and so gives 0; the fourth has the action twice but no status.
  struct Row {
    int32 control, indicator, flags, result;
  } rows[] = {
      {kDswActive | kDswOutOfRange, 0, kFPFlagControlOutOfRange, 1},
      {0, kDswActionBits | kDswOutOfRange, kFPFlagIndicatorOutOfRange, 1},
      {kDswOutOfRange, kDswOutOfRange, 0, 0},  // no active action: not counted
      {kDswActive, kDswActive, 0, 0},
      {kDswActive | kDswOutOfRange, kDswActive | kDswOutOfRange, kFPFlagControlOutOfRange | kFPFlagIndicatorOutOfRange, 1},
  };
  for (const Row &r : rows) {
    dsw(dc) = static_cast<int16>(r.control);
    dsw(di) = static_cast<int16>(r.indicator);
    gRedraws = 0;
    // With a last argument of 0 the call goes by the status bits already stored in the
    // controllers, which is why the rows can set them by hand.
    EXPECT_EQ(PanelCheckRangeSuspend(p.heap, p.fp, 0), r.result);
    EXPECT_EQ(fpFlags(), r.flags);
    EXPECT_EQ(kx::ObjRec<DataDisplayObjectRec>(p.heap, p.fp)->dsw & kDswStatusMask, r.result ? kDswOutOfRange : 0);
    // One redraw comes with every call, even when the state stays the same, as between the first
    // two rows, which are both suspended.
    EXPECT_EQ(gRedraws, 1);
    EXPECT_EQ(gLastRedraw, r.result);
  }
  // A recheck without range procedures finds every value in range.
  EXPECT_EQ(PanelCheckRangeSuspend(p.heap, p.fp, 1), 0);
  EXPECT_EQ(dsw(dc) & kDswStatusMask, 0);
  // The reply flag marks the panel for the object given.
  EXPECT_EQ(MarkPanelOutOfRange(p.heap, p.fp, di, kReplyOutOfRange), kReplyOutOfRange);
  EXPECT_EQ(fpFlags(), kFPFlagIndicatorOutOfRange);
  // A reply without the flag, given for dc, also takes off the indicator flag just raised for di.
  EXPECT_EQ(MarkPanelOutOfRange(p.heap, p.fp, dc, 0), 0);
  EXPECT_EQ(fpFlags(), 0);
  // The hook table is shared by all tests, so the counter must not stay installed.
  PanelHooks().redrawRunButtons = nullptr;
}

TEST_F(Range, PopupCheckItemsChangeTheWordWithABackup) {
  TPanel p;
  const int32 num = NewInitObj(p.heap, kClassNumeric, Point{100, 50}, 3000);
  ASSERT_NE(num, 0);
  Dsw(p.heap, num) = kDswNoChecks;
  // Item 121 turns on the maximum check alone. The word had no action, so the suspend action comes
  // with it, and 0x20 reports the change.
  EXPECT_EQ(SetRangeCheckFromMenu(p.heap, num, 121), 0x20);
  EXPECT_EQ(Dsw(p.heap, num), kDswNoMin | kDswNoInc | kDswActive);
  // 7 is not a check item, so nothing changes and the answer is 0.
  EXPECT_EQ(SetRangeCheckFromMenu(p.heap, num, 7), 0);
  ObjEditHooks().undoBackupObj = [](OHeap, int32) -> MgErr { return mFullErr; };
  // Item 122 would switch from the maximum to the minimum check, but the undo backup fails. The
  // error is passed on as kDVMemFull and the word keeps its old value: no change goes through
  // without a backup.
  EXPECT_EQ(SetRangeCheckFromMenu(p.heap, num, 122), kDVMemFull);
  EXPECT_EQ(Dsw(p.heap, num), kDswNoMin | kDswNoInc | kDswActive);
  ObjEditHooks().undoBackupObj = nullptr;
  // Without range data there is no increment to fix.
  Dsw(p.heap, num) = kDswNoMin | kDswActive;
  // The increment check is on in this word, so a stored increment of 0 would have turned it off.
  EXPECT_EQ(FixZeroIncrement(p.heap, num), 0);
  EXPECT_EQ(Dsw(p.heap, num), kDswNoMin | kDswActive);
}

TEST_F(Range, ContainersCombineAndClearTheirElementsSettings) {
  panelheap::Panel p;
  int32 dc = 0, di = 0;
  p.Control(kClassNumeric, Rect{10, 10, 30, 60}, &dc);
  p.Control(kClassNumeric, Rect{40, 10, 60, 60}, &di);
  auto dsw = [&](int32 dco) -> int16 & { return kx::ObjRec<DataControllerRec>(p.heap, dco)->dsw; };
  auto recordDS = [&] { return (p.Rec()->flags & kVIFlagRecordDS) != 0; };
  // A check is off in the combined word when it is off in both elements, and suspend wins over
  // coerce. In the third row a lacks the minimum and b the maximum, so both checks are on and only
  // the increment stays off. The VI's record flag is set where the combined action is suspend.
  struct Row {
    int32 a, b, word;
    bool record;
  } rows[] = {
      {kDswNoChecks, kDswNoChecks, kDswNoChecks, false},
      {kDswNoMin | kDswNoInc | kDswActionBits, kDswNoChecks, kDswNoMin | kDswNoInc | kDswActionBits, false},
      {kDswNoMin | kDswNoInc | kDswActionBits, kDswNoMax | kDswNoInc | kDswActive, kDswNoInc | kDswActive, true},
      {kDswNoInc | kDswActive, kDswNoChecks, kDswNoInc | kDswActive, true},
  };
  for (const Row &r : rows) {
    dsw(dc) = static_cast<int16>(r.a);
    dsw(di) = static_cast<int16>(r.b);
    EXPECT_EQ(CombineRangeSettings(p.heap, p.fp, 1), r.word) << r.a << " " << r.b;
    EXPECT_EQ(recordDS(), r.record) << r.a << " " << r.b;
  }

  // A cluster's active elements lose their action and procedure number.
  const int32 cluster = p.Control(kClassCluster, Rect{70, 10, 120, 100});
  W(p.heap, cluster, kClusterDdoList) = p.NewList();
  W(p.heap, cluster, kClusterZPlaneList) = p.NewList();
  const int32 e1 = p.Element(cluster, kClassNumeric, Rect{75, 15, 90, 60});
  const int32 e2 = p.Element(cluster, kClassNumeric, Rect{95, 15, 110, 60});
  Dsw(p.heap, e1) = static_cast<int16>(kDswNoMin | kDswActionBits);
  kx::ObjRec<DataDisplayObjectRec>(p.heap, e1)->rangeProcIdx = 4;
  Dsw(p.heap, e2) = static_cast<int16>(kDswNoChecks);
  Dsw(p.heap, cluster) = static_cast<int16>(kDswNoMin | kDswActionBits);
  // The reply gets 0x20 because something was cleared. Only the action and the procedure number
  // go; the choice of checks, here kDswNoMin, stays in the element and in the cluster.
  EXPECT_NE(ClearRangeAction(p.heap, cluster, 0) & 0x20, 0);
  EXPECT_EQ(Dsw(p.heap, e1), kDswNoMin);
  EXPECT_EQ(kx::ObjRec<DataDisplayObjectRec>(p.heap, e1)->rangeProcIdx, 0);
  EXPECT_EQ(Dsw(p.heap, cluster), kDswNoMin);
  // The third argument is the reply so far. After the first call no action is left, so the 7 comes
  // back without 0x20 added.
  EXPECT_EQ(ClearRangeAction(p.heap, cluster, 7), 7);  // nothing active: unchanged
}

TEST_F(Range, TheDisplaySeamsAreInstalled) {
  InstallPanelWiring();
  EXPECT_EQ(PanelHooks().checkAndShowRange, &CheckAndShowRange);
  EXPECT_EQ(PanelHooks().showRangeStatus, &ShowRangeStatus);
  EXPECT_EQ(PanelHooks().copyRangeStatus, &CopyRangeStatus);
  ASSERT_NE(PanelHooks().rangeStatusChange, nullptr);
  // Going from in range to out of range is a change; staying in range is not.
  EXPECT_TRUE(PanelHooks().rangeStatusChange(0, kDswOutOfRange));
  EXPECT_FALSE(PanelHooks().rangeStatusChange(0, 0));
}

}  // namespace

#include <cstring>
#include <string>
#include <vector>

#include "kxdataspace.h"
#include "kxkeynav.h"
#include "kxrangedlg.h"
#include "kxrunctl.h"
#include "mgnumbers.h"
#include "tdbuild.h"

namespace {

// The Data Range dialog run from scripts of item hits on a numeric whose
// value, default and range record lie in a data space of the test's own.
alignas(16) uInt8 gDS[2048];
// The value starts at the DataSpace header's size rounded up to a multiple of 16, so a size of 50
// would give 64. The default follows directly after the value, and the range record lies 64 bytes
// on, clear of both.
constexpr int32 kValueAt = static_cast<int32>((sizeof(DataSpace) + 15) & ~size_t(15)), kRangeAt = kValueAt + 64;

// Static members, because the alert hook can capture nothing. The swap member is the answer to
// give: true swaps the limits, false goes back to the dialog. The text of the last alert is kept.
struct Alert {
  static inline int32 shown = 0;
  static inline bool swap = true;
  static inline std::string text;
};

TEST_F(Range, TheDataRangeDialogFromScripts) {
  // These two hooks are put back at the end, as other tests share the table.
  auto keepDS = ObjDataHooks().currentDataSpace;
  auto keepTransfer = ObjDataHooks().dcoTransfer;
  ObjDataHooks().currentDataSpace = [](OHeap) -> UPtr { return gDS; };
  // Whatever controller is asked about, its data lies at kValueAt in the test's block.
  ObjDataHooks().dcoTransfer = [](OHeap, int32, const uInt8 *) { return kValueAt; };
  ObjQueryHooks().twoButtonAlert = [](int32, ConstPStr text, ConstPStr, ConstPStr, int32, Point) -> Bool32 {
    ++Alert::shown;
    // The alert text is a Pascal string: its first byte is the length and the characters follow.
    Alert::text.assign(reinterpret_cast<const char *>(text + 1), text[0]);
    return Alert::swap;
  };
  // Drops scripts left by an earlier test, which the first dialog would otherwise take.
  DlgScriptClear();
  // A hit names the dialog item, a number and, for a field, the typed text: 5 is the minimum, 6
  // the maximum, 7 the increment, 8 the default, 4 the action, 1 OK and 2 cancel. In the first row
  // 1.5 becomes 2, 99.5 becomes 99 and the default of 0 moves up to 2. In the swapped row 50 and
  // 10 are stored as 10 and 50 after one alert.
  struct Row {
    const char *what, *type;
    std::vector<DlgHit> script;
    int32 reply, dsw;
    float64 lo, hi, inc, dflt;
    int32 alerts;
  } rows[] = {
      {"integer limits are rounded inwards", "i16",
       {{5, 0, "1.5"}, {6, 0, "99.5"}, {4, 1}, {1, 0}},
       0x20, kDswNoInc | kDswActionBits, 2, 99, 0, 2, 0},  // the default follows into the range
      {"coerce with every check off stays ignore", "i16", {{4, 1}, {9, 0}, {1, 0}}, 0, kDswNoChecks, 0, 0, 0, 0, 0},
      {"an unsigned minimum of 0 keeps its check", "u8", {{6, 0, "100"}, {1, 0}},
       0x20, kDswNoInc, 0, 100, 0, 0, 0},
      {"a minimum above the maximum is swapped", "f64",
       {{5, 0, "50"}, {6, 0, "10"}, {7, 0, "2"}, {8, 0, "30"}, {1, 0}},
       0x20, 0, 10, 50, 2, 30, 1},
      {"cancelled", "f64", {{5, 0, "5"}, {2, 0}}, 0, kDswNoChecks, 0, 0, 0, 0, 0},
  };
  for (const Row &r : rows) {
    TPanel p;
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(gDS), p.heap, 0);
    std::memset(gDS, 0, sizeof gDS);
    int32 dco = 0;
    const int32 num = p.Control(kClassNumeric, Rect{20, 20, 40, 80}, &dco);
    tdtest::Bytes td = tdtest::TD(r.type);
    const TypeID id = TMAddTypeDesc(p.heap, td.data());
    // The display object and its controller must name the same type.
    kx::ObjRec<DataDisplayObjectRec>(p.heap, num)->typeDesc = id;
    kx::ObjRec<DataControllerRec>(p.heap, dco)->typeDesc = id;
    kx::ObjRec<NumericRec>(p.heap, num)->dsOffset = kRangeAt;
    kx::ObjRec<NumericRec>(p.heap, num)->tdOffset = 1;
    Dsw(p.heap, num) = static_cast<int16>(kDswNoChecks);
    Alert::shown = 0;
    DlgScriptPush(kRangeDialogId, r.script);
    // Bit 0x80 of the reply is left out of the comparison.
    EXPECT_EQ(DataRangeCommand(p.heap, num) & ~0x80, r.reply) << r.what;
    EXPECT_EQ(Dsw(p.heap, num) & kDswSettings, r.dsw) << r.what;
    const int32 code = TDCode(td.data());
    const int32 size = NumSize(static_cast<NumType>(code));
    float64 got[4] = {};
    // Minimum, maximum and increment lie one after the other in the numeric's own type, so for i16
    // they are at kRangeAt, +2 and +4, and the default is at kValueAt + 2. All are converted to
    // doubles to be compared with the row.
    for (int32 i = 0; i < 3; ++i) ConvertNum(static_cast<NumType>(code), gDS + kRangeAt + i * size, kNumF64, &got[i]);
    ConvertNum(static_cast<NumType>(code), gDS + kValueAt + size, kNumF64, &got[3]);
    // A limit is compared when its check is on and the dialog reported a change; otherwise the
    // row's number for it has no meaning.
    if (!(r.dsw & kDswNoMin) && r.reply) {
      EXPECT_EQ(got[0], r.lo) << r.what;
    }
    if (!(r.dsw & kDswNoMax) && r.reply) {
      EXPECT_EQ(got[1], r.hi) << r.what;
    }
    if (!(r.dsw & kDswNoInc) && r.reply) {
      EXPECT_EQ(got[2], r.inc) << r.what;
    }
    EXPECT_EQ(got[3], r.dflt) << r.what;
    EXPECT_EQ(Alert::shown, r.alerts) << r.what;
    // Detached before p is destroyed at the end of the pass, so the data space does not stay tied
    // to a heap that is gone.
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(gDS), nullptr, 0);
  }
  // One row raised an alert, so the text is still that one, and it has to name both limits.
  EXPECT_NE(Alert::text.find("50"), std::string::npos) << Alert::text;
  EXPECT_NE(Alert::text.find("10"), std::string::npos) << Alert::text;
  // Going back from the alert leaves the dialog open; with the script
  // used up it closes as cancelled and nothing changes.
  {
    TPanel p;
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(gDS), p.heap, 0);
    int32 dco = 0;
    const int32 num = p.Control(kClassNumeric, Rect{20, 20, 40, 80}, &dco);
    tdtest::Bytes td = tdtest::TD("f64");
    const TypeID id = TMAddTypeDesc(p.heap, td.data());
    kx::ObjRec<DataDisplayObjectRec>(p.heap, num)->typeDesc = id;
    kx::ObjRec<DataControllerRec>(p.heap, dco)->typeDesc = id;
    Dsw(p.heap, num) = static_cast<int16>(kDswNoChecks);
    Alert::swap = false;
    DlgScriptPush(kRangeDialogId, {{5, 0, "50"}, {6, 0, "10"}, {1, 0}});
    EXPECT_EQ(DataRangeCommand(p.heap, num), 0);
    EXPECT_EQ(Dsw(p.heap, num) & kDswSettings, kDswNoChecks);
    // Static state outlives the test, so the answer goes back to its starting value.
    Alert::swap = true;
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(gDS), nullptr, 0);
  }
  DlgScriptClear();
  ObjQueryHooks().twoButtonAlert = nullptr;
  ObjDataHooks().currentDataSpace = keepDS;
  ObjDataHooks().dcoTransfer = keepTransfer;
  EXPECT_EQ(panelfix::Asserts(), 0);
}

}  // namespace

// The range state of a panel: controllers' checks, the panel's suspend
// flags and the run buttons, the pop-up's check items and the zero
// increment.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kxclasses.h"
#include "kxctlaction.h"
#include "kxdatatype.h"
#include "kxfpdata.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjslots.h"
#include "kxparts.h"
#include "kxrange.h"
#include "kxselect.h"
#include "kxtypemgr.h"
#include "mgnumbers.h"

namespace {

constexpr int32 kPartTypeDefInner = 8010;
constexpr int32 kFPFlagAlwaysRecord = 0x1000000;
constexpr uInt32 kVIStateRecordRange = 0x20;

DataDisplayObjectRec *D(OHeap heap, int32 obj) { return kx::ObjRec<DataDisplayObjectRec>(heap, obj); }
bool IsDDO(OHeap heap, int32 obj) { return obj && kx::ObjBodyFits(heap, obj, sizeof(DataDisplayObjectRec)); }
bool IsDCO(OHeap heap, int32 obj) { return obj && kx::ObjBodyFits(heap, obj, sizeof(FrontPanelDataControllerRec)); }

// Status bits alone are replaced, and the argument is masked too, so a caller may pass a whole dsw
// word, as CheckDCORange does.
void SetStatus(int16 *w, int32 status) {
  *w = static_cast<int16>((*w & ~kDswStatusMask) | (status & kDswStatusMask));
}

}  // namespace

// Checks the value of the controller's control. A controller without a usable control counts as in
// range and returns 0.
int32 CheckDCORange(OHeap heap, int32 dco) {
  if (!IsDCO(heap, dco)) return 0;
  const int32 ctl = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->ddo;
  if (!IsDDO(heap, ctl)) return 0;
  const int32 out = CheckObjRange(heap, ctl, CtlValuePtr(heap, ctl));
  // Copied after the check, so the controller carries the control's present status.
  // PanelCheckRangeSuspend reads that copy when it is told not to recheck.
  SetStatus(&kx::ObjRec<DataControllerRec>(heap, dco)->dsw, D(heap, ctl)->dsw);
  return out;
}

// Rebuilds the panel's status from its controllers and returns 1 if an active one is out of range.
// With recheck zero the statuses already stored are used and no value is examined.
int32 PanelCheckRangeSuspend(OHeap heap, int32 panel, Bool32 recheck) {
  if (!IsDDO(heap, panel)) return 0;
  ObjPartHeader *fp = kx::PartHdr(heap, panel);
  // Both flags are cleared first because the loop can only add them; without this an earlier state
  // would stay for good.
  fp->flags &= ~(kFPFlagControlOutOfRange | kFPFlagIndicatorOutOfRange);
  SetStatus(&D(heap, panel)->dsw, 0);
  const int32 list = kx::ObjRec<FrontPanelRec>(heap, panel)->ddoList;
  // An invalid list counts as empty, which leaves the panel in range.
  for (int32 i = 0, n = ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0; i < n; ++i) {
    const int32 dco = ObjListEntry(heap, list, i);
    if (!IsDCO(heap, dco)) continue;
    DataControllerRec *c = kx::ObjRec<DataControllerRec>(heap, dco);
    // Controllers without kDswActive are skipped whatever their status says, so they cannot hold
    // the panel out of range.
    if (!(c->dsw & kDswActive)) continue;
    const bool out = recheck ? CheckDCORange(heap, dco) != 0
                             : (kx::ObjRec<DataControllerRec>(heap, dco)->dsw & kDswStatusMask) == kDswOutOfRange;
    if (!out) continue;
    // Bit 0 of the controller's flags selects which of the two panel flags is set; both can be set
    // in one pass.
    const bool indicator = kx::ObjRec<DataControllerRec>(heap, dco)->flags & 1;
    kx::PartHdr(heap, panel)->flags |= indicator ? kFPFlagIndicatorOutOfRange : kFPFlagControlOutOfRange;
    SetStatus(&D(heap, panel)->dsw, kDswOutOfRange);
  }
  const bool any = kx::PartHdr(heap, panel)->flags & (kFPFlagControlOutOfRange | kFPFlagIndicatorOutOfRange);
  // Called with false as well, so the buttons are also redrawn once nothing is out of range.
  if (auto *redraw = PanelHooks().redrawRunButtons) redraw(heap, any);
  return any ? 1 : 0;
}

// Updates the panel after one object was checked. When kReplyOutOfRange is absent, another
// controller may still be out, so the stored statuses are scanned; when it is present, that object
// alone decides and no scan is needed.
int32 MarkPanelOutOfRange(OHeap heap, int32 panel, int32 obj, int32 flags) {
  if (!IsDDO(heap, panel)) return flags;
  SetStatus(&D(heap, panel)->dsw, 0);
  if (!(flags & kReplyOutOfRange)) {
    if (PanelCheckRangeSuspend(heap, panel, 0)) flags |= kReplyOutOfRange;
    return flags;
  }
  SetStatus(&D(heap, panel)->dsw, kDswOutOfRange);
  // An object that is not a controller is counted as a control.
  const bool indicator = IsDCO(heap, obj) && (kx::ObjRec<DataControllerRec>(heap, obj)->flags & 1);
  // The flag is added to those already set, so an earlier one for the other kind remains.
  kx::PartHdr(heap, panel)->flags |= indicator ? kFPFlagIndicatorOutOfRange : kFPFlagControlOutOfRange;
  if (auto *redraw = PanelHooks().redrawRunButtons) redraw(heap, 1);
  return flags;
}

int32 SetRangeCheckFromMenu(OHeap heap, int32 control, int32 item) {
  if (!IsDDO(heap, control)) return 0;
  const int32 was = D(heap, control)->dsw;
  const int32 now = RangeMenuCheckWord(was, item);
  // RangeMenuCheckWord returns the word unchanged for items other than 121 and 122, so those end
  // here with no backup and no document change.
  if (now == was) return 0;
  // The backup has to come before the write, or undo would record the new word.
  if (kx::UndoBackupObj(heap, control)) return kDVMemFull;
  D(heap, control)->dsw = static_cast<int16>(now);
  kx::VIDocMod(kx::HeapVI(heap), kDocModRange);
  return 0x20;
}

// Leaves *increment untouched when it returns false. That happens without a record or type, or
// when the type's code is not in the representation table.
bool RangeIncrement(OHeap heap, int32 control, float64 *increment) {
  if (!kx::ObjBodyFits(heap, control, sizeof(NumericRec))) return false;
  const int32 at = kx::ObjRec<NumericRec>(heap, control)->dsOffset;
  const UPtr data = at ? DSOfstToPtr(heap, at) : nullptr;
  const TypeID id = D(heap, control)->typeDesc;
  ConstTDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
  if (!data || !td) return false;
  // RangeRepIndex serves as the test for a usable code; the bit 0x10 is then removed for
  // ConvertNum.
  const int32 code = RangeRepIndex(TDCode(td)) ? TDCode(td) & ~0x10 : 0;
  if (!code) return false;
  // Minimum, maximum and increment, each aligned for the type.
  int32 off = 0;
  // Two passes step over the minimum and the maximum. With 8 bytes each, off goes 0, 8, 16 and the
  // increment is read at 16.
  for (int32 i = 0; i < 2; ++i) off = AlignDatum(td, off) + DataSize(td);
  off = AlignDatum(td, off);
  ConvertNum(static_cast<NumType>(code), data + off, kNumF64, increment);
  return true;
}

// Turns a stored increment of 0 into the setting for no increment check. SetNumericRepresentation
// calls it after converting the range. It returns 0 when nothing changes.
int32 FixZeroIncrement(OHeap heap, int32 control) {
  if (!IsDDO(heap, control) || kx::panel::ClassOf(heap, control) == kClassFixedConstant) return 0;
  const int32 dsw = D(heap, control)->dsw;
  float64 inc = 1;
  if ((dsw & kDswNoInc) || !RangeIncrement(heap, control, &inc)) return 0;
  const int32 now = RangeFixZeroIncrementWord(dsw, inc);
  if (now == dsw) return 0;
  D(heap, control)->dsw = static_cast<int16>(now);
  int32 part = 0;
  return DDOCheckReply(heap, control, &part, 0, 0x20);
}

int32 CopyRangeSettings(OHeap heap, int32 container, int32 inner) {
  if (!IsDDO(heap, container) || !IsDDO(heap, inner)) return 0;
  // The whole word is copied, status included, and this must precede SetRangeIndicator, which is
  // run on both objects below.
  D(heap, container)->dsw = D(heap, inner)->dsw;
  const int32 innerChanged = SetRangeIndicator(heap, inner);
  if (innerChanged) ObjSendSetBounds(heap, inner, nullptr);
  // The inner object is handled first, and its change is merged in, so the container's bounds are
  // set again even if its own indicator did not change.
  const int32 changed = SetRangeIndicator(heap, container) | innerChanged;
  if (changed) ObjSendSetBounds(heap, container, nullptr);
  return changed ? kDVBoundsChanged : 0;
}

int32 ClearRangeAction(OHeap heap, int32 control, int32 flags) {
  // An inactive object ends the descent, so the members of an inactive cluster are not visited.
  if (!IsDDO(heap, control) || !(D(heap, control)->dsw & kDswActive)) return flags;
  const int32 cls = kx::panel::ClassOf(heap, control);
  if (cls == kClassCluster) {
    const int32 list = kx::ObjRec<FrontPanelRec>(heap, control)->ddoList;
    for (int32 i = 0, n = ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0; i < n; ++i)
      flags = ClearRangeAction(heap, ObjListEntry(heap, list, i), flags);
  } else if (cls == kClassArray) {
    const int32 elem = kx::OHeapWord(heap, control + kArrayDdo);
    // Comparing flags before and after shows whether clearing the element added reply bits; the
    // frame is fitted again if so.
    const int32 before = flags;
    flags = ClearRangeAction(heap, elem, flags);
    if (flags != before) ArrayFitFrame(heap, control);
  } else if (cls == kClassTypeDefinition) {
    // If the inner part is not found, the IsDDO test in the recursive call returns the flags
    // unchanged.
    flags = ClearRangeAction(heap, ObjFindPart(heap, control, kPartTypeDefInner, 0), flags);
  }
  // Members are cleared before the object itself. The checks stay in the word; just the action
  // bits and the procedure index go.
  D(heap, control)->dsw = static_cast<int16>(D(heap, control)->dsw & ~kDswActionBits);
  D(heap, control)->rangeProcIdx = 0;
  flags |= 0x20 | SetRangeIndicator(heap, control);
  ObjSendSetBounds(heap, control, nullptr);
  return flags;
}

// Collects the words of the listed controllers or controls and lets RangeCombineWords merge them
// into the container's. With no words the container ends up with no checks and no action.
int32 CombineRangeSettings(OHeap heap, int32 container, Bool32 fromControllers) {
  if (!IsDDO(heap, container)) return 0;
  const int32 list = kx::ObjRec<FrontPanelRec>(heap, container)->ddoList;
  std::vector<int32> words;
  for (int32 i = 0, n = ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0; i < n; ++i) {
    const int32 e = ObjListEntry(heap, list, i);
    if (fromControllers ? IsDCO(heap, e) : IsDDO(heap, e))
      words.push_back(fromControllers ? kx::ObjRec<DataControllerRec>(heap, e)->dsw : D(heap, e)->dsw);
  }
  const int32 w = RangeCombineWords(D(heap, container)->dsw, words.data(), static_cast<int32>(words.size()));
  D(heap, container)->dsw = static_cast<int16>(w);
  if (fromControllers) {
    UHandle vi = kx::HeapVI(heap);
    if (vi && *vi) {
      InstrRec *r = reinterpret_cast<InstrRec *>(*vi);
      // allCoerce starts true and means nothing until any is set, hence the pair in the test
      // below.
      bool allCoerce = true, any = false;
      for (int32 x : words)
        if (x & kDswActive) any = true, allCoerce = allCoerce && (x & kDswCoerce);
      // One active word without kDswCoerce is enough to record: of two active controllers, one
      // coercing and one not, allCoerce is false and the flag is set.
      const bool record = (r->state & kVIStateRecordRange) || (any && !allCoerce) || (kx::PartHdr(heap, container)->flags & kFPFlagAlwaysRecord);
      // The flag is cleared when no reason is left, so it follows the current settings.
      r->flags = record ? (r->flags | kVIFlagRecordDS) : (r->flags & ~kVIFlagRecordDS);
    }
  }
  return w;
}

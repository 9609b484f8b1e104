// The range state of a panel: controllers' checks, the panel's suspend
// flags and the run buttons, the pop-up's check items and the zero
// increment.
#include <cstdint>
#include <cstring>

#include "kxclasses.h"
#include "kxctlaction.h"
#include "kxdatatype.h"
#include "kxfpdata.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjslots.h"
#include "kxrange.h"
#include "kxselect.h"
#include "kxtypemgr.h"
#include "mgnumbers.h"

namespace {

DataDisplayObjectRec *D(OHeap heap, int32 obj) { return kx::ObjRec<DataDisplayObjectRec>(heap, obj); }
bool IsDDO(OHeap heap, int32 obj) { return obj && kx::ObjBodyFits(heap, obj, sizeof(DataDisplayObjectRec)); }
bool IsDCO(OHeap heap, int32 obj) { return obj && kx::ObjBodyFits(heap, obj, sizeof(FrontPanelDataControllerRec)); }

void SetStatus(int16 *w, int32 status) {
  *w = static_cast<int16>((*w & ~kDswStatusMask) | (status & kDswStatusMask));
}

}  // namespace

int32 CheckDCORange(OHeap heap, int32 dco) {
  if (!IsDCO(heap, dco)) return 0;
  const int32 ctl = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->ddo;
  if (!IsDDO(heap, ctl)) return 0;
  const int32 out = CheckObjRange(heap, ctl, CtlValuePtr(heap, ctl));
  SetStatus(&kx::ObjRec<DataControllerRec>(heap, dco)->dsw, D(heap, ctl)->dsw);
  return out;
}

int32 PanelCheckRangeSuspend(OHeap heap, int32 panel, Bool32 recheck) {
  if (!IsDDO(heap, panel)) return 0;
  ObjPartHeader *fp = kx::PartHdr(heap, panel);
  fp->flags &= ~(kFPFlagControlOutOfRange | kFPFlagIndicatorOutOfRange);
  SetStatus(&D(heap, panel)->dsw, 0);
  const int32 list = kx::ObjRec<FrontPanelRec>(heap, panel)->ddoList;
  for (int32 i = 0, n = ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0; i < n; ++i) {
    const int32 dco = ObjListEntry(heap, list, i);
    if (!IsDCO(heap, dco)) continue;
    DataControllerRec *c = kx::ObjRec<DataControllerRec>(heap, dco);
    if (!(c->dsw & kDswActive)) continue;
    const bool out = recheck ? CheckDCORange(heap, dco) != 0
                             : (kx::ObjRec<DataControllerRec>(heap, dco)->dsw & kDswStatusMask) == kDswOutOfRange;
    if (!out) continue;
    const bool indicator = kx::ObjRec<DataControllerRec>(heap, dco)->flags & 1;
    kx::PartHdr(heap, panel)->flags |= indicator ? kFPFlagIndicatorOutOfRange : kFPFlagControlOutOfRange;
    SetStatus(&D(heap, panel)->dsw, kDswOutOfRange);
  }
  const bool any = kx::PartHdr(heap, panel)->flags & (kFPFlagControlOutOfRange | kFPFlagIndicatorOutOfRange);
  if (auto *redraw = PanelHooks().redrawRunButtons) redraw(heap, any);
  return any ? 1 : 0;
}

int32 MarkPanelOutOfRange(OHeap heap, int32 panel, int32 obj, int32 flags) {
  if (!IsDDO(heap, panel)) return flags;
  SetStatus(&D(heap, panel)->dsw, 0);
  if (!(flags & kReplyOutOfRange)) {
    if (PanelCheckRangeSuspend(heap, panel, 0)) flags |= kReplyOutOfRange;
    return flags;
  }
  SetStatus(&D(heap, panel)->dsw, kDswOutOfRange);
  const bool indicator = IsDCO(heap, obj) && (kx::ObjRec<DataControllerRec>(heap, obj)->flags & 1);
  kx::PartHdr(heap, panel)->flags |= indicator ? kFPFlagIndicatorOutOfRange : kFPFlagControlOutOfRange;
  if (auto *redraw = PanelHooks().redrawRunButtons) redraw(heap, 1);
  return flags;
}

int32 SetRangeCheckFromMenu(OHeap heap, int32 control, int32 item) {
  if (!IsDDO(heap, control)) return 0;
  const int32 was = D(heap, control)->dsw;
  const int32 now = RangeMenuCheckWord(was, item);
  if (now == was) return 0;
  if (kx::UndoBackupObj(heap, control)) return kDVMemFull;
  D(heap, control)->dsw = static_cast<int16>(now);
  kx::VIDocMod(kx::HeapVI(heap), kDocModRange);
  return 0x20;
}

bool RangeIncrement(OHeap heap, int32 control, float64 *increment) {
  if (!kx::ObjBodyFits(heap, control, sizeof(NumericRec))) return false;
  const int32 at = kx::ObjRec<NumericRec>(heap, control)->dsOffset;
  const UPtr data = at ? DSOfstToPtr(heap, at) : nullptr;
  const TypeID id = D(heap, control)->typeDesc;
  ConstTDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
  if (!data || !td) return false;
  const int32 code = RangeRepIndex(TDCode(td)) ? TDCode(td) & ~0x10 : 0;
  if (!code) return false;
  // Minimum, maximum and increment, each aligned for the type.
  int32 off = 0;
  for (int32 i = 0; i < 2; ++i) off = AlignDatum(td, off) + DataSize(td);
  off = AlignDatum(td, off);
  ConvertNum(static_cast<NumType>(code), data + off, kNumF64, increment);
  return true;
}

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

// Range checks of controls on a panel: the VI's range-check procedure, the
// status bits of the range word and the out-of-range indicator (part 20).
#include <cstdint>
#include <cstring>

#include "kxclasses.h"
#include "kxctlaction.h"
#include "kxfpdata.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjslots.h"
#include "kxpanelinit.h"
#include "kxrange.h"
#include "kxrunctl.h"

namespace {

bool IsDDO(OHeap heap, int32 obj) { return obj && kx::ObjBodyFits(heap, obj, sizeof(DataDisplayObjectRec)); }
DataDisplayObjectRec *D(OHeap heap, int32 obj) { return kx::ObjRec<DataDisplayObjectRec>(heap, obj); }

// Replaces the status bits alone and keeps the rest of dsw. Since status is masked as well,
// callers may pass a whole range word or a raw procedure reply.
void SetStatus(OHeap heap, int32 obj, int32 status) {
  int16 &w = D(heap, obj)->dsw;
  w = static_cast<int16>((w & ~kDswStatusMask) | (status & kDswStatusMask));
}

// The indicator shows entry 1 while the control is out of range.
int32 ShowIndicator(OHeap heap, int32 control) {
  const int32 ind = ObjFindPart(heap, control, kPartRangeIndicator, 0x7fffffff);
  if (!ind) return 0;
  const uInt16 was = static_cast<uInt16>(kx::ObjRec<MultiCosmeticRec>(heap, ind)->current);
  const uInt16 now = (D(heap, control)->dsw & kDswStatusMask) == kDswOutOfRange ? 1 : 0;
  return kx::DisplayValNoBkup(heap, ind, &was, &now);
}

// Wanted when the action bits equal kDswActive exactly and at least one of the kDswNoChecks bits
// is clear.
bool IndicatorWanted(int32 dsw) {
  return (dsw & kDswActionBits) == kDswActive && (dsw & kDswNoChecks) != kDswNoChecks;
}

}  // namespace

// Returns the procedure's raw reply and stores nothing; 0 also stands for no procedure or no
// current data space.
int32 ChkRange(OHeap heap, int32 object, const void *data, int32 mode) {
  if (!IsDDO(heap, object)) return 0;
  const int32 proc = D(heap, object)->rangeProcIdx;
  if (!proc) return 0;
  DataSpace *ds = HeapGetCurrentDS(heap);
  if (!ds) return 0;
  return static_cast<int32>(ExecRngChkProc(ds, proc, mode, reinterpret_cast<intptr_t>(data)));
}

// Null data runs no check and clears the stored status. Other status values are stored too, but
// only an exact kDswOutOfRange returns 1.
int32 CheckObjRange(OHeap heap, int32 object, const void *data) {
  if (!IsDDO(heap, object)) return 0;
  const int32 status = data ? ChkRange(heap, object, data, 0) & kDswStatusMask : 0;
  SetStatus(heap, object, status);
  return status == kDswOutOfRange ? 1 : 0;
}

int32 ShowRangeStatus(OHeap heap, int32 control, const void *data, int32 flags) {
  if (!IsDDO(heap, control)) return flags;
  SetStatus(heap, control, 0);
  // A caller that already knows the value is out of range passes the bit in, and the procedure is
  // not run again.
  if (flags & kReplyOutOfRange) {
    SetStatus(heap, control, kDswOutOfRange);
  } else {
    if (!data) data = CtlValuePtr(heap, control);
    if (CheckObjRange(heap, control, data)) flags |= kReplyOutOfRange;
  }
  return flags | ShowIndicator(heap, control);
}

// Unlike ShowRangeStatus, null data is not replaced by the control's own value; it clears the
// status.
int32 CheckAndShowRange(OHeap heap, int32 control, const void *data) {
  int32 flags = CheckObjRange(heap, control, data) ? kReplyOutOfRange : 0;
  return flags | ShowIndicator(heap, control);
}

void CopyRangeStatus(OHeap heap, int32 to, int32 from) {
  if (!IsDDO(heap, to) || !IsDDO(heap, from)) return;
  SetStatus(heap, to, D(heap, from)->dsw);
  ShowIndicator(heap, to);
}

int32 SetRangeIndicator(OHeap heap, int32 control) {
  if (!IsDDO(heap, control)) return 0;
  const int32 have = ObjFindPart(heap, control, kPartRangeIndicator, 0x7fffffff);
  const bool want = IndicatorWanted(D(heap, control)->dsw);
  // The negations reduce both sides to booleans, so nothing happens when the indicator is present
  // and wanted, or absent and unwanted.
  if (!have == !want) return 0;
  ObjSendInval(heap, control, 0);
  if (have) {
    // Unlinked before it is freed, so the parts list never holds a disposed object.
    ObjListRemove(heap, kx::ObjPartsList(heap, control), have);
    DisposeAndFree(heap, have);
  } else {
    Rect r = D(heap, control)->grouper.hdr.bounds;
    const int32 ind = NewInitObj(heap, kClassBigMultiCosmetic, Point{r.left, r.top}, kRangeIndicatorTemplate);
    if (!ind) return 0;
    // Grows by 2 on each side: top 10, left 10, bottom 30, right 50 become 8, 8, 32, 52.
    r.top -= 2, r.left -= 2, r.bottom += 2, r.right += 2;
    ObjPartHeader *h = kx::PartHdr(heap, ind);
    h->partID = kPartRangeIndicator;
    h->masterPart = 0;
    h->owner = control;
    h->bounds = r;
    // Both looks of the indicator cover the grown bounds.
    const int16 n = kx::ObjRec<MultiCosmeticRec>(heap, ind)->count;
    for (int16 i = 0; i < n; ++i) std::memcpy(*heap + ind + kBigMultiEntries + i * kRingEntrySize, &r, sizeof r);
    int32 list = kx::ObjPartsList(heap, control);
    // The insert takes the list by address, so the handle is written back to the control
    // afterwards. On failure no list owns the new part, and it is freed here.
    if (ObjListInsert(heap, &list, ind, list ? ObjListCount(heap, list) : 0) != mgNoErr) {
      DisposeAndFree(heap, ind);
      return 0;
    }
    kx::ObjRec<GrouperObjectRec>(heap, control)->partsList = list;
    ShowIndicator(heap, control);
  }
  ObjSendInval(heap, control, 0);
  return kDVBoundsChanged;
}

void InstallRangeWiring() {
  PanelNeighbours &p = PanelHooks();
  p.checkAndShowRange = CheckAndShowRange;
  p.showRangeStatus = ShowRangeStatus;
  p.copyRangeStatus = CopyRangeStatus;
  p.rangeStatusChange = [](int32 was, int32 now) -> Bool32 { return RangeStatusChange(was, now) != 2; };
}

int32 UpdatePartRangeStatus(OHeap heap, int32 part) {
  constexpr int32 kPartDigitalOfCtl = 8001;
  if (!IsDDO(heap, part) || kx::PartHdr(heap, part)->partID != kPartDigitalOfCtl || !(D(heap, part)->dsw & kDswCoerce))
    return 0;
  int32 control = part;
  // Climbs through nested digitals to the first owner with another part ID. An unusable owner ends
  // the climb at the last good object.
  while (kx::PartHdr(heap, control)->partID == kPartDigitalOfCtl) {
    const int32 owner = kx::PartHdr(heap, control)->owner;
    if (!IsDDO(heap, owner)) break;
    control = owner;
  }
  // The status lands on the control reached, not on the part, and the indicator is not redrawn
  // here.
  SetStatus(heap, control, ChkRange(heap, control, CtlValuePtr(heap, control), 0));
  return 1;
}

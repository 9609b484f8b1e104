// Graph unit labels: a graph's scale shown in the unit of its label.
#include "kxgraphunits.h"

#include "kxctrlneighbours.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxscale.h"
#include "kxscalemap.h"
#include "kxunitlabels.h"
#include "mgerrors.h"

namespace {

// Only the Y axis can have several scales, so `order` picks the Y scale and X and Z look up order
// 0. A result of 0 means there is no such scale.
int32 AxisScale(OHeap heap, int32 graph, int32 partId, int32 order) {
  switch (partId) {
    case kPartXUnitLabel: return ObjFindPart(heap, graph, kPartXScale, 0);
    case kPartYUnitLabel: return ObjFindPart(heap, graph, kPartYScale, order);
    case kPartZUnitLabel: return ObjFindPart(heap, graph, kPartZScale, 0);
    default: return 0;
  }
}

void Inval(OHeap heap, int32 obj) {
  const int32 cls = OHeapObjClass(heap, obj);
  if (cls >= 0 && !ObjSlotIsErrorMethod(cls, kMsgInval)) ObjSendInval(heap, obj, 1);
}

// An f of 0 means no usable unit: the scale then goes back to multiplier 1 and offset 0, and
// `previous` is not looked at.
MgErr Apply(OHeap heap, int32 graph, int32 partId, int32 order, float64 o, float64 f, const char *previous) {
  if (partId != kPartXUnitLabel && partId != kPartYUnitLabel && partId != kPartZUnitLabel) {
    CtrlDataFault(__FILE__, __LINE__, "a unit label of no axis");
    return mgArgErr;
  }
  const int32 scale = AxisScale(heap, graph, partId, order);
  ScaleData *d = scale ? ScaleDataOf(heap, scale) : nullptr;
  if (!d) return mgArgErr;
  float64 m = 1, off = 0;
  // Going from a label with factor 0.001 to one with 0.000001, both with offset 0: multiplier 1000
  // times 0.001 gives m0 = 1, and 1 / 0.000001 gives the new multiplier 1000000.
  if (f != 0) {
    float64 m0 = 1, o0 = 0;
    if (previous) {
      float64 po = 0, pf = 0;
      if (!ParseUnitLabel(heap, 0, 0, &po, &pf, nullptr, previous)) pf = 0;
      // Back to base units: the inverse of the rule below.
      if (pf != 0) m0 = d->dMultiplier * pf, o0 = (d->dOffset + po) * pf;
      else m0 = d->dMultiplier, o0 = d->dOffset;
    }
    // The parser's offset is in the unit shown: a value v in base units
    // shows as v / f - o.
    m = m0 / f, off = o0 / f - o;
  }
  if (m == d->dMultiplier && off == d->dOffset) return mgNoErr;
  // The backup comes before the first write, so an error here leaves the scale as it was.
  if (auto *backUp = CtrlHooks().scaleBackUpData)
    if (MgErr err = backUp(heap, scale, kBackupScaleData)) return err;
  // Fetched again because the backup may move the data that d points into.
  d = ScaleDataOf(heap, scale);
  d->dMultiplier = m, d->dOffset = off;
  // Invalidated before and after the recalculation, since the bounds can change in between and
  // both the old and the new area need painting.
  Inval(heap, scale);
  ScaleRecalcMapping(heap, scale, kScaleRecompute, 0, nullptr);
  ScaleRecalcBounds(heap, scale);
  Inval(heap, scale);
  return mgNoErr;
}

}  // namespace

MgErr GraphApplyUnitTextToScale(OHeap heap, int32 graph, int32 partId, int32 order, const char *text,
                                const char *previous) {
  float64 o = 0, f = 0;
  if (!text || !ParseUnitLabel(heap, 0, 0, &o, &f, nullptr, text)) f = 0;
  return Apply(heap, graph, partId, order, o, f, previous);
}

MgErr GraphApplyUnitToScale(OHeap heap, int32 graph, int32 partId, int32 order, int32 label, const char *previous) {
  float64 o = 0, f = 0;
  if (!label || !ParseUnitLabel(heap, label, 0, &o, &f, nullptr, nullptr)) f = 0;
  return Apply(heap, graph, partId, order, o, f, previous);
}

// The controls' table of neighbour services, the report of a consistency
// failure that data can reach, and the wiring of the scale mapping into the
// slide display and the data operations.
#include "kxctrlneighbours.h"

#include <cstring>
#include <string>

#include "failurelog.h"
#include "kxneighbours.h"
#include "kxscalemap.h"
#include "kxslide.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgnumbers.h"

// Holds the single hook table that CtrlHooks hands out by reference, records consistency failures,
// and adapts the scale mapping to the signatures that the slide and data-operation tables expect.
// InstallControlsWiring stores the adapters in those two tables, which do not hold them until it
// has run.
CtrlNeighbours &CtrlHooks() {
  static CtrlNeighbours hooks;
  return hooks;
}

void CtrlDataFault(const char *file, int32 line, const char *check) {
  // Only the name after the last slash is recorded; a null file or check becomes empty text.
  const char *base = file ? std::strrchr(file, '/') : nullptr;
  const std::string name = base ? base + 1 : (file ? file : "");
  kx::RecordRaised({kx::RaisedFailure::Assertion, name, line, 0, check ? check : ""});
  DBPrintf("%s(%ld): %s", name.c_str(), static_cast<long>(line), check ? check : "");
}

namespace {

// The size and class checks come before the record is read, so any other object yields offset 0.
int32 ScaleOffset(OHeap heap, int32 scale) {
  if (!kx::ObjLive(heap, scale, static_cast<int32>(sizeof(ScaleRec))) || OHeapObjClass(heap, scale) != kClassScale)
    return 0;
  return kx::ObjRec<ScaleRec>(heap, scale)->dsOffset;
}

int32 ValueToPixel(OHeap heap, int32 scale, double value) {
  int16 pixel = 0;
  // A failed mapping is reported as pixel 0.
  if (ScaleValueToPixel(heap, ScaleOffset(heap, scale), kNumF64, &value, &pixel)) return 0;
  return pixel;
}

void ValueToPoint(OHeap heap, int32 scale, double value, Point *out) {
  const int32 at = ScaleOffset(heap, scale);
  const ScaleData *d = ScaleDataAt(heap, at);
  *out = Point{0, 0};
  // Without scale data there is no radius to map with, and the point stays at (0, 0).
  if (d) RotScaleValueToPoint(heap, at, kNumF64, d->radius, &value, out);
}

void Range(OHeap heap, int32 scale, double *low, double *high) {
  const ScaleData *d = ScaleDataOf(heap, scale);
  *low = d ? d->dMin : 0;
  *high = d ? d->dMax : 0;
}

MgErr SetRange(OHeap heap, int32 scale, float64 minimum, float64 maximum) {
  return ScaleSetRange(heap, scale, minimum, maximum, 0, 0, nullptr);
}

}  // namespace

void InstallControlsWiring() {
  SlideNeighbours &slide = SlideHooks();
  slide.scaleValueToPixel = ValueToPixel;
  slide.scaleValueToPoint = ValueToPoint;
  slide.scaleRange = Range;
  ObjDataNeighbours &data = ObjDataHooks();
  data.scaleDSOffset = ScaleOffset;
  data.scaleRecalcBounds = ScaleRecalcBounds;
  data.scaleSetRange = SetRange;
}

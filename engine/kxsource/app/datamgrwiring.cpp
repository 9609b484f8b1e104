// The data manager's wiring (kxdatamgrwiring.h).
#include "kxdatamgrwiring.h"

#include "kxallocsup.h"
#include "kxdatamgr.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxrange.h"
#include "kxunitlabels.h"
#include "kxunits.h"

namespace {

// A VI without a data space yet (new, not compiled) gets its objects' data
// when it is compiled: nothing to place now.
MgErr Realloc(OHeap heap, int32 obj) {
  UHandle vi = heap ? kx::HeapVI(heap) : nullptr;
  const auto *r = vi ? reinterpret_cast<const InstrRec *>(*vi) : nullptr;
  if (!r || !r->ds || !r->dsTM) return mgNoErr;
  return DSReallocObject(heap, obj);
}

int32 ParseLabel(OHeap heap, int32 label, float64 *offset, float64 *factor) {
  return ParseUnitLabel(heap, label, 0, offset, factor, nullptr, nullptr);
}

int32 Conversion(OHeap heap, int32 obj, float64 *offset, float64 *factor, int16 *code) {
  int32 flags = 0;
  return GetUnitLabelConv(heap, obj, offset, factor, code, &flags);
}

// Palette objects are loaded into the second holder VI.
Bool32 IsPaletteHolder(UHandle vi) { return vi && vi == HolderVI(1); }

}  // namespace

void InstallDataMgrWiring() {
  DataMgrNeighbours &d = DataMgrHooks();
  d.dsReallocObject = Realloc;
  d.unitConvertValue = UnitConvertValue;
  d.parseUnitLabel = ParseLabel;
  d.unitConvertForDisplay = UnitConvertForDisplay;
  d.unitConversion = Conversion;
  d.updatePartRangeStatus = UpdatePartRangeStatus;
  d.isHolderVI = IsPaletteHolder;
  d.clearHolderVI = ClearHolderVI;
  d.closeHeapWindows = CloseHeapWindow;
  RegisterDataOpMethods();
}

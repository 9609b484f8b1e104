// Connector panes as a VI file brings them: the stored bytes become a
// Connector Pane object of a panel heap beside two controllers, the loader's
// conversion from file order accepts or refuses it, and every operation of
// the pane runs on an accepted one: look-ups at every terminal number and
// at points, highlight, rotation and flips, saving and restoring the
// assignments, unassigning and the connector type. Terminal words name
// offsets of the heap (the controllers, the pane itself, anything else).
//
// Input: a byte of selectors (the VI's kind, a flip), then the stored pane.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "kxclasses.h"
#include "kxconpane.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgobjheap.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  static const bool types = TMInit() == mgNoErr;
  Check(types);
  if (size < 1 || size > 16 + 16 * 300) return 0;
  const uint8_t selectors = data[0];
  const std::vector<uInt8> stored(data + 1, data + size);
  InstrHandle vi = AZNewHClr(kInstrRecSizeBytes);
  OHeap fp = NewOHeap(int32(stored.size()) + 4096, kOHeapKindFPHP, 132, 126);
  Check(vi && fp);
  kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootVIWord) = reinterpret_cast<int32>(vi);
  Rec(vi)->fpHeap = fp;
  Check(TMNewVI(vi) == mgNoErr);
  const int32 panel = NewOHeapObj(fp, 64, kClassFrontPanel);
  std::memset(*fp + panel, 0, 64);
  kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord) = panel;
  const uInt8 i32[] = {4, 0, uInt8(kTDI32), 0};
  std::vector<uInt8> td(i32, i32 + 4);
  const TypeID type = TMAddTypeDesc(fp, td.data());
  for (int32 i = 0; i < 2; ++i) {
    const int32 dco = NewOHeapObj(fp, sizeof(FrontPanelDataControllerRec), kClassFPDataController);
    std::memset(*fp + dco, 0, sizeof(FrontPanelDataControllerRec));
    kx::ObjRec<FrontPanelDataControllerRec>(fp, dco)->conNum = int16(i);
    kx::ObjRec<FrontPanelDataControllerRec>(fp, dco)->dco.typeDesc = type;
  }
  const int32 n = stored.empty() ? 4 : int32(stored.size());
  const int32 pane = NewOHeapObj(fp, n, kClassConnectorPane);
  Check(pane != 0);
  std::memset(*fp + pane, 0, size_t(GetOHeapObjSize(fp, pane)));
  if (!stored.empty()) std::memcpy(*fp + pane, stored.data(), stored.size());
  kx::OHeapWord(fp, panel + 48) = pane;
  if (ObjSendStandardize(fp, pane, 0) == mgNoErr) {
    // Accepted: the pane is whole, and every operation stays inside it.
    Check(ConPaneRecordValid(*fp + pane, GetOHeapObjSize(fp, pane)));
    const int32 count = ConPaneCount(fp, pane);
    Check(count == (*fp)[pane + kCPCount]);
    for (int32 t = -2; t < 260; ++t) {
      const int32 dco = ConPaneTermController(fp, pane, t);
      Check(dco == 0 || OHeapObjClass(fp, dco) == kClassFPDataController);
    }
    for (int16 v = -4; v < 40; v += 3)
      for (int16 h = -4; h < 40; h += 3) {
        const int32 t = ConPaneTermAtPoint(fp, pane, Point{v, h});
        Check(t >= -1 && t < count);
      }
    for (int32 t = -1; t <= count; ++t) ConPaneHiliteTerm(fp, pane, t);
    Check(ConPaneHilitedTerm(fp, pane) == -1);
    ConPaneClassify(*fp + pane, GetOHeapObjSize(fp, pane));
    const std::vector<ConPaneSaved> saved = ConPaneSaveAssignments(fp, pane);
    Check(int32(saved.size()) == count);
    ConPaneApplyOp(fp, pane, selectors % 3);
    Rec(vi)->viType = int16((selectors >> 2) & 1 ? kVITypeNormal : 4);
    if (UHandle conn = MakeVIConnType(vi, (selectors >> 3) & 1)) DSDisposeHandle(conn);
    ConPaneUnassignTerm(fp, pane, -1);
    ConPaneReassign(fp, pane, saved, -1, kReassignKeep);
    if (count) ConPaneUnassignTerm(fp, pane, selectors % count);
  } else {
    Check(ConPanePaneOf(fp) == 0 || ConPaneRecordValid(*fp + pane, GetOHeapObjSize(fp, pane)));
  }
  TMDisposeVI(vi);
  DisposeOHeap(fp);
  AZDisposeHandle(vi);
  return 0;
}

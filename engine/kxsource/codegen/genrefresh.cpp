// The SelfRefNode's code (slot 58): every diagram opens with the refresh of
// the controls whose operate copy the user changed, for the front-panel
// terminals of the diagram that feed it (kxgenstruct.h registers it).
#include "kxbackend.h"
#include "kxclasses.h"
#include "kxcodegen.h"
#include "kxdatatype.h"
#include "kxfpexec.h"
#include "kxgenstruct.h"
#include "kxgensupp.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"

namespace {

constexpr int32 kFPIndicator = 0x1;

int32 SelfRefGenCode(OHeap heap, int32 node, ObjArg, ObjArg, ObjArg) {
  const int32 list = kxtp::W(heap, node, kNodeTermList);
  const int32 n = list && ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0;
  for (int32 i = 0; i < n; ++i) {
    const int32 term = ObjListEntry(heap, list, i);
    if (OHeapObjClass(heap, term) != kClassFPTerminal) continue;
    auto *direction = TypePropHooks().getTermDir;
    if ((direction ? direction(heap, term) : TypePropTermDir(heap, term)) != 1) continue;
    OHeap fp = nullptr;
    int32 dco = 0;
    GetTermDataController(heap, term, &fp, &dco);
    if (!fp || !dco || !kx::ObjBodyFits(fp, dco, int32(sizeof(FrontPanelDataControllerRec)))) continue;
    const auto *rec = kx::ObjRec<FrontPanelDataControllerRec>(fp, dco);
    if (rec->dco.flags & kFPIndicator) continue;
    // The controller's index among the panel's controllers is the copy
    // procedure's argument.
    auto *controllers = FPExecHooks().controllerList;
    const int32 all = controllers ? controllers(fp) : 0;
    const int32 index = all ? ObjListFind(fp, all, dco) : -1;
    if (!GenCheck(index >= 0 && rec->dsOffset >= 528, "gencodem", 0, "a panel terminal whose control is not listed"))
      continue;
    ConstTDPtr td = TMGetTypeDesc(fp, rec->dco.typeDesc);
    const PanelTransfer t{index, rec->dsOffset, 0, td && DataShape(td) == 0, -dco, false};
    GenCopyFromOp(t);
  }
  return 0;
}

}  // namespace

void RegisterSelfRefCode() { ObjSetMethod<kMsgGenCode>(kClassSelfRefNode, SelfRefGenCode); }

// The undo services installed behind the seams of the layers below: the
// object layer's edits and lookups, the VI layer's load, close and save
// steps and the type manager's transactions.
#include "kxclose.h"
#include "kxload.h"
#include "kxneighbours.h"
#include "kxsavetree.h"
#include "kxctrlop.h"
#include "kxkeynav.h"
#include "kxobjquery.h"
#include "kxpanel.h"
#include "kxtypemgr.h"
#include "mgdate.h"
#include "undointernal.h"

using namespace undo;

void InstallUndoWiring() {
  RegisterUndoClassMethods();
  ObjEditNeighbours &edit = ObjEditHooks();
  edit.undoBackupObj = UndoBackupObj;
  edit.undoBackupDataObj = UndoBackupDataObj;
  edit.undoNewObj = UndoNewObj;
  edit.undoDisposeObj = UndoDisposeObj;
  edit.undoListInsert = UndoListInsert;
  edit.undoListDeleteAt = UndoListDeleteAt;
  edit.undoListReplace = UndoListReplace;
  edit.undoAction = [](UHandle vi) { return UndoGetUndoAction(vi); };
  edit.backupsSuppressed = [](UHandle vi) -> Bool32 {
    return vi && *vi && (R(vi)->flags2 & kVI2SuppressBackup) ? 1 : 0;
  };
  edit.suppressBackup = [](UHandle vi, Bool32 on) -> Bool32 {
    return on ? SetVISuppressBackup(vi) : ClearVISuppressBackup(vi);
  };
  ObjDataNeighbours &data = ObjDataHooks();
  data.undoGetBackup = UndoGetBackup;
  data.undoGetLiveObj = [](OHeap heap, int32 obj) {
    // A copy answers its live object; anything else stays itself.
    const int32 live = UndoGetLiveObj(heap, obj);
    return live ? live : obj;
  };
  ObjNeighbours &objs = ObjNeighbourHooks();
  objs.undoBkupHeap = [](UHandle vi) { return UndoGetBkupHeap(vi); };
  objs.undoForgetObj = UndoForgetObj;
  CloseNeighbours &close = CloseNeighbourHooks();
  close.undoPurgeVI = UndoPurgeVI;
  close.heapHasUndoBackups = [](OHeap heap) -> Bool32 {
    return RootOK(heap) && RootW(heap, kRootBkupListListWord) != 0;
  };
  LoadNeighbours &load = LoadNeighbourHooks();
  load.beginUndo = [](InstrHandle vi, int32 action) { UndoOpenTransaction(vi, action); };
  load.endUndo = [](InstrHandle vi) { UndoCloseTransaction(vi); };
  SaveTreeHooks().discardUndo = UndoPurgeVI;
  TypeMgrNeighbours &types = TypeMgrHooks();
  types.typeTransactionPending = UndoNeedsTypeTransaction;
  types.noteTypeBackup = UndoMarkTypeChange;
  // Every edit runs through the transaction driver; object paths are built
  // in its path stack.
  edit.pushObjPath = [] { return reinterpret_cast<UHandle>(PushObjPath()); };
  edit.restoreObjPath = [](UHandle previous) { RestoreObjPath(reinterpret_cast<ObjPathStep *>(previous)); };
  edit.fixObjPathAfterLabel = FixObjPathAfterLabel;
  edit.buildObjPath = [](OHeap heap, int32 obj) -> void * {
    ObjPathStep *path = CurrentObjPath();
    int32 hidden = 0, disabled = 0;
    if (!path || !BuildObjPath(heap, obj, path, ObjPathRoom(path), &hidden, &disabled)) return nullptr;
    return path;
  };
  PanelHooks().doTransaction = [](OHeap heap, ObjPathStep *path, int32 action, HitReply *param, Bool32 noUndo) {
    return DoTransaction(nullptr, heap, path, action, param, noUndo ? 0 : 1);
  };
  TransactNeighbours &tr = TransactHooks();
  tr.killKbdFocus = [](OHeap heap) { HeapKillKbdFocus(heap); };
  tr.setCursor = [](int32 index) { SetCursorByIndex(index, -2); };
  tr.milliseconds = MilliSecs;
}

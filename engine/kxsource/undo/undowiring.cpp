// The undo services installed behind the seams of the layers below: the
// object layer's edits and lookups, the VI layer's load, close and save
// steps and the type manager's transactions.
#include "kxclose.h"
#include "kxload.h"
#include "kxneighbours.h"
#include "kxsavetree.h"
#include "kxctlaction.h"
#include "kxctrlneighbours.h"
#include "kxctrlop.h"
#include "kxfpdata.h"
#include "mgmemory.h"
#include "kxlistbox.h"
#include "kxtable.h"
#include "kxkeynav.h"
#include "kxobjquery.h"
#include "kxpanel.h"
#include "kxtypemgr.h"
#include "mgdate.h"
#include "undointernal.h"

using namespace undo;

namespace {

// A data-space record's descriptor: the VI's type map entry at its offset.
ConstTDPtr RecordType(OHeap heap, int32 tmOffset) {
  InstrHandle vi = HeapVI(heap);
  if (!vi || !*vi || !tmOffset) return nullptr;
  UHandle tm = R(vi)->dsTM;
  if (!tm || !*tm || tmOffset < 0 || tmOffset + 4 > DSGetHandleSize(tm)) return nullptr;
  ConstTDPtr td = *tm + tmOffset;
  return TDSize(td) >= 4 && tmOffset + TDSize(td) <= DSGetHandleSize(tm) ? td : nullptr;
}

// The listbox's and table's private data backups: the listbox's item
// record for its item kinds, the table's private block (attributes and
// headers) for the table's; the table's font list is a field of the
// object, backed up with it.
MgErr BackUpCtrlData(OHeap heap, int32 obj, int32 kind, int32) {
  if (kind == kBackupListboxItems || kind == kBackupListboxItem) {
    ListboxObjRec *r = ListboxRecOf(heap, obj);
    if (!r) return mgNoErr;
    const int32 ds = r->dsOffset;
    ConstTDPtr td = RecordType(heap, r->tdOffset);
    return UndoBackupDataRecord(heap, obj, kind, DSOfstToPtr(heap, ds), td);
  }
  if (kind == kBackupTableFonts) return UndoBackupObj(heap, obj);
  if (kind == kBackupTableAttrs || kind == kBackupTableRowHeaders || kind == kBackupTableColHeaders) {
    TableRec *r = TableRecOf(heap, obj);
    if (!r) return mgNoErr;
    const int32 ds = r->privOffset;
    ConstTDPtr td = RecordType(heap, r->privTDOffset);
    return UndoBackupDataRecord(heap, obj, kind, DSOfstToPtr(heap, ds), td);
  }
  return mgNoErr;
}

}  // namespace

void InstallUndoWiring() {
  RegisterUndoClassMethods();
  RegisterUndoObjectMethods();
  RegisterUndoPrivateMethods();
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
  UndoHooks().disposeDataBackups = UndoDisposeDataBackups;
  UndoHooks().swapDataBackups = UndoSwapDataBackups;
  CtrlHooks().backUpData = BackUpCtrlData;
  CtrlHooks().backUpCtlData = [](OHeap heap, int32 ctl) { return UndoBackupCtlData(heap, ctl, 0); };
  // Callers of the object layer's seam change a value or a default value
  // without saying which: both are saved.
  data.undoBackupData = [](OHeap heap, int32 obj) {
    const MgErr err = UndoBackupCtlData(heap, obj, 0);
    return err ? err : UndoBackupCtlData(heap, obj, 1);
  };
  UndoHooks().backupValueText = UndoBackupValueText;
  // A transaction that closes while a table cell is edited takes the
  // edit with it: 1 when the value changed, 2 when memory ran out.
  UndoHooks().tableEndCellEdit = [](OHeap heap, int32 table) -> int32 {
    const int32 r = TableEndCellEdit(heap, table, 0);
    return (r & 16) ? 2 : (r & 8) ? 1 : 0;
  };
  CtrlHooks().restartUndo = [](OHeap heap, int32 action) {
    InstrHandle vi = HeapVI(heap);
    if (!vi || !UndoGetOpenAction(vi)) return;
    UndoCloseTransaction(vi);
    UndoOpenTransaction(vi, action);
  };
  TransactNeighbours &tr = TransactHooks();
  tr.killKbdFocus = [](OHeap heap) { HeapKillKbdFocus(heap); };
  tr.setCursor = [](int32 index) { SetCursorByIndex(index, -2); };
  tr.milliseconds = MilliSecs;
}

// The undo history of a VI and the backups it keeps.
//
// Every edit of a panel or diagram runs inside a transaction of its VI. The
// history lives in a backup heap ('BKUP') that belongs to the data space the
// panel shows: its root (Backup Heap Extension) names the Transaction Table,
// one entry per transaction, oldest first. Objects changed by an edit are
// copied inside their own heap before the first change, and the pairs (live
// object, copy) are kept in a pair list per transaction in that heap; undo
// and redo exchange the two sides.
//
// Files: history.cpp (the table, opening, closing, aborting and dropping
// transactions, depth, purge, menu queries), backups.cpp (pair lists and the
// undo-aware edits), undostep.cpp (the least undo step: the exchange of the
// pairs, until the full step of the transaction driver lands), bkupclasses.cpp
// (the ten classes of the backup heap), checks.cpp (consistency checks),
// undowiring.cpp (the hooks filled at start-up).
#pragma once

#include <cstddef>
#include <string>

#include "hooktable.h"

#include "kxinstrrec.h"
#include "kxtypemgr.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// ---- Stored records ----

// Root object of a backup heap (class 133).
struct BkupHeapExt {
  UHandle ds;     // the data space that owns the heap
  int32 table;    // the Transaction Table, 0 until the first transaction
};
static_assert(sizeof(BkupHeapExt) == 8 && offsetof(BkupHeapExt, table) == 4, "the backup heap root is 8 bytes");

struct TransTableHdr {
  int32 count;      // entries
  int32 current;    // -1 none
  int32 previous;   // current before the open transaction began; -1 or -2 none
  int32 codeAfter;  // the code matches the state after this entry; -1 before entry 0, -2 none
  int32 editSel;    // after-last selection backups
  int32 textSel;
  int32 flags;      // kTableSelRecForFP
};
struct TransEntry {
  int32 flags;   // TransactionFlags
  int32 action;  // 3..62
  int32 oit;     // Object Info Table
  int32 dsWord;  // the data space's size when the entry is made: private data at or
                 // beyond it was allocated within the transaction
  int32 editSel;
  int32 textSel;
};
static_assert(sizeof(TransTableHdr) == 28 && sizeof(TransEntry) == 24, "the transaction table is a heap layout");
constexpr int32 TransTableSize(int32 count) { return 24 * count + 28; }
enum : int32 { kTableSelRecForFP = 0x1 };
// The transaction number of the selection after the newest transaction.
constexpr int32 kAfterLastTransaction = 0x7FFFFFFF;

// TransactionFlags.
enum : int32 {
  kTrOp = 0x1,
  kTrDf = 0x2,
  kTrPriv = 0x4,
  kTrOther = 0x8,
  kTrEdit = 0x10,
  kTrType = 0x20,
  kTrText = 0x80,
  kTrPanelBounds = 0x100,
  kTrSubVIFromSel = 0x200,
  kTrFPHP = 0x400,
  kTrBDHP = 0x800,
  kTrArray = 0x2000,
  kTrProp = 0x4000,
  kTrFinished = 0x8000,
  kTrNeverUndone = 0x10000,
  kTrCtrlModeChg = 0x20000,
  kTrSelRec = 0x40000,
  kTrSelRecFP = 0x80000,
  kTrCompile = 0x100000,
  kTrChangeMask = 0x203BF,
  kTrDataBackupMask = 0x38F,
  kTrDiagramMask = 0x838
};

// Action codes: 2 not undoable, 3 Generic, 61 the load of a VI (its
// history is purged when it changed something).
enum : int32 { kUndoNone = 2, kUndoGeneric = 3, kUndoLoad = 61, kUndoLastAction = 62 };

// VI bits used here: the abort bit of flags2 while a transaction is rolled
// back; the state bits of code staleness, compile pending and edit mode;
// the run state mask of execState (reserved or running).
enum : uInt32 {
  kVI2Aborting = 0x1000,
  kVIStateCodeStale = 0x2000,
  kVIStateEditMode = 0x80000,
  kVIExecBusyMask = 0xE
};

// Insanity bits of the heap sanity check.
enum : int32 {
  kInsaneSize = 0x1,
  kInsaneIndex = 0x2,
  kInsaneId = 0x4,
  kInsaneNotObj = 0x8,
  kInsaneOrphanObj = 0x80,
  kInsaneDupe = 0x100,
  kInsaneLevel = 0x400,
  kInsaneTdo = 0x800,
  kInsaneFlags = 0x1000,
  kInsaneOrphan = 0x10000,
  kInsaneValue = 0x20000
};

// ---- Seams to the parts of the editor not built yet ----

struct UndoNeighbours {
  // UndoSaveSelection (the selection backups of the open entry, or of the
  // table header after the last one). Empty: none are taken (0).
  MgErr (*saveSelection)(InstrHandle vi, Bool32 afterLast) = nullptr;
  // The data backups of an entry's Object Info Table: disposed when the
  // entry leaves the history, completed when an array entry closes, swapped
  // by an undo step. Empty: the entry has none (nothing, nothing, 0).
  void (*disposeDataBackups)(OHeap bkupHeap, int32 entry) = nullptr;
  void (*completeDataBackups)(InstrHandle vi) = nullptr;
  MgErr (*swapDataBackups)(InstrHandle vi, int32 entry, Bool32 undo) = nullptr;
  // UndoBackupValueText of a label edited while its VI runs. Empty: none.
  MgErr (*backupValueText)(OHeap heap, int32 label) = nullptr;
  // TableEndCellEdit of a table whose cell is edited: 0 nothing changed, 1
  // the data changed, 2 memory. Empty: no cell is being edited (0).
  int32 (*tableEndCellEdit)(OHeap heap, int32 table) = nullptr;
  // DataMgrForgetObj of an object freed in the transaction that made it.
  // Empty: the data manager keeps nothing of it.
  void (*dataMgrForgetObj)(OHeap heap, int32 obj) = nullptr;
  // CreateSubVIFromSel in redo mode: the subVI made again from the heap's
  // selection and linked to the node the undo step kept; 0 or an error.
  // Empty: redo selects the objects again and makes no subVI.
  MgErr (*createSubVIFromSel)(OHeap heap, int32 node) = nullptr;
  // SanityReportObj of a finding. Empty: a debug line.
  void (*sanityReportObj)(OHeap heap, int32 obj, int32 bits) = nullptr;
  // The heap check run after a transaction at the higher debug level, the
  // windows of both heaps invalidated after an abort, and the busy cursor.
  // Empty: nothing.
  void (*sanityCheckHeap)(OHeap heap) = nullptr;
  void (*invalHeapWindow)(OHeap heap) = nullptr;
  void (*busyCursorTick)() = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("saveSelection", kxplat::kHookOptional, saveSelection);
    v("disposeDataBackups", kxplat::kHookOptional, disposeDataBackups);
    v("completeDataBackups", kxplat::kHookOptional, completeDataBackups);
    v("swapDataBackups", kxplat::kHookOptional, swapDataBackups);
    v("backupValueText", kxplat::kHookOptional, backupValueText);
    v("tableEndCellEdit", kxplat::kHookOptional, tableEndCellEdit);
    v("dataMgrForgetObj", kxplat::kHookOptional, dataMgrForgetObj);
    v("createSubVIFromSel", kxplat::kHookOptional, createSubVIFromSel);
    v("sanityReportObj", kxplat::kHookOptional, sanityReportObj);
    v("sanityCheckHeap", kxplat::kHookOptional, sanityCheckHeap);
    v("invalHeapWindow", kxplat::kHookOptional, invalHeapWindow);
    v("busyCursorTick", kxplat::kHookOptional, busyCursorTick);
  }
};
UndoNeighbours &UndoHooks();

// ---- Settings ----

// The undo depth (the configuration's undo steps); below 1 Undo and Redo
// are off. The checks run after each transaction when on (the debug level
// of 2 or more).
void UndoSetDepth(int32 depth);
int32 UndoDepth();
void UndoSetChecks(Bool32 on);
Bool32 UndoChecksOn();
// Start-up: the depth from the configuration.
void InitUndo();

// ---- The history (transactions) ----

OHeap UndoGetBkupHeap(InstrHandle vi);
OHeap UndoGetBkupHeapAndDS(InstrHandle vi, UHandle *ds);
MgErr UndoOpenTransaction(InstrHandle vi, int32 action);
int32 UndoCloseTransaction(InstrHandle vi);
void UndoAbortTransaction(InstrHandle vi);
MgErr UndoRestartTransaction(InstrHandle vi, int32 action);
void UndoPurgeVI(InstrHandle vi);
Bool32 UndoDisposeBkupHeap(OHeap bkupHeap);
void UndoDisposeTableIfEmpty(InstrHandle vi);
void UndoMoveBkupHeap(UHandle fromDS, UHandle toDS);
// Drops entry 0 (kind 0), the newest (1) or the one before the open entry
// (2); 1 when a type level went with it.
Bool32 UndoDropEntry(OHeap bkupHeap, int32 kind);
void UndoTrimAllToDepth(int32 depth);
void UndoTrimToDepth(InstrHandle vi, int32 depth);

int32 UndoGetOpenAction(InstrHandle vi);
int32 UndoGetCurrentAction(InstrHandle vi);
int32 UndoGetUndoAction(InstrHandle vi);
int32 UndoGetRedoAction(InstrHandle vi);

// Entry access on a backup heap: the table (null without one) and the
// entries by index (-1 none).
TransTableHdr *UndoGetTable(OHeap bkupHeap);
TransEntry *UndoEntryAt(OHeap bkupHeap, int32 index);
int32 UndoGetCurrentEntry(OHeap bkupHeap);
int32 UndoGetOpenEntry(OHeap bkupHeap);
Bool32 UndoGetOpenFlags(OHeap bkupHeap, int32 *flags);
Bool32 UndoSetOpenFlags(OHeap bkupHeap, int32 flags);
int32 UndoGetUndoEntry(InstrHandle vi);
int32 UndoGetRedoEntry(InstrHandle vi);
// 0 all entries, 1 undoable, 2 redo, 3 waiting behind the open one.
int32 UndoCountEntries(OHeap bkupHeap, int32 kind);

void UndoMarkTypeChange(InstrHandle vi);
void UndoMarkProp(InstrHandle vi);
void UndoMarkCtrlModeChg(InstrHandle vi);
void UndoMarkCompile(InstrHandle vi);
void UndoMarkCodeCurrent(InstrHandle vi);
Bool32 UndoNeedsTypeTransaction(InstrHandle vi);
Bool32 UndoHeapHasHistory(OHeap heap);

// Levels among the entries with a flag (kTrEdit, kTrType): the level of the
// open or current entry and of the previous one; false without a table.
Bool32 UndoLevelOf(InstrHandle vi, int32 flag, int32 *level, int32 *previousLevel);
// Entries among 0..n with the flag.
int32 UndoCountFlagged(OHeap bkupHeap, int32 n, int32 flag);
// How many type levels back from the current one the transaction of a
// backup object lies.
int32 GetTLLBkUpDepth(OHeap bkupHeap, int32 backupObj);
int32 UndoDistanceToCurrent(OHeap bkupHeap, int32 entry);
int32 UndoEntryAtDistance(OHeap bkupHeap, int32 distance);
int32 UndoFlaggedIndex(OHeap bkupHeap, int32 flag, int32 level);
int32 UndoEditIndexToLevel(OHeap bkupHeap, int32 listIndex);
// The type levels between an entry and the current one: positive for an
// older entry, negative for a redo entry, 0 for the current one.
int32 UndoTypeDepth(OHeap bkupHeap, int32 entry);
// A type ID's descriptor as it stood at an entry (the current one when the
// VI keeps no history).
TDPtr UndoGetTypeDescAt(OHeap heap, TypeID id, int32 entry);

// The selection backups of an entry (or kAfterLastTransaction) freed.
void UndoDisposeSelection(OHeap bkupHeap, int32 transaction);

// ---- Backups (pair lists) ----

// Words of a panel or diagram heap's root that undo keeps.
enum : int32 { kRootBkupListWord = 25, kRootBkupListListWord = 26, kRootBkupStateWord = 28 };
// bkupState bits while an undo step works on the heap.
enum : int32 { kBkupStateStep = 0x2 };

int32 UndoShouldRecord(InstrHandle vi, OHeap heap, int32 obj, int32 flags);
MgErr UndoStartEdit(InstrHandle vi);
MgErr UndoHeapStartEdit(OHeap heap, Bool32 direct);
MgErr UndoBackupObj(OHeap heap, int32 obj);
MgErr UndoBackupDataObj(OHeap heap, int32 *field);
MgErr UndoListInsert(OHeap heap, int32 *field, int32 item, int32 index);
int32 UndoListDeleteAt(OHeap heap, int32 *field, int32 index);
Bool32 UndoListRemove(OHeap heap, int32 *field, int32 item);
int32 UndoListReplace(OHeap heap, int32 *field, int32 oldItem, int32 newItem);
Bool32 UndoListMoveToFront(OHeap heap, int32 *field, int32 item);
MgErr UndoResizeObj(OHeap heap, int32 *obj, int32 size);
MgErr UndoResizeDataObj(OHeap heap, int32 *field, int32 size);
int32 UndoNewObj(OHeap heap, int32 size, int32 classIndex);
int32 UndoNewObjByName(OHeap heap, ConstPStr className, int32 groupCode);
int32 UndoCopyObjToHeap(OHeap source, int32 obj, OHeap destination);
int32 UndoCopyObjOnce(OHeap source, int32 obj, OHeap destination);
int32 UndoRecordNewObj(OHeap heap, int32 obj);
MgErr UndoDisposeObj(OHeap heap, int32 obj);
void UndoForgetObj(OHeap heap, int32 obj);

// Lookups. UndoLookupBackup: 1 when absent (the others turn it into 0).
int32 UndoLookupBackup(OHeap heap, int32 obj);
int32 UndoGetBackup(OHeap heap, int32 obj);
int32 UndoGetLiveObj(OHeap heap, int32 obj);
Bool32 UndoIsBkupObj(OHeap heap, int32 offset);
int32 UndoPairListIndexOf(OHeap heap, int32 offset);
int32 UndoLiveOfBackup(OHeap heap, int32 copy);
int32 UndoFindBackupAt(OHeap heap, int32 obj, int32 transaction);
int32 UndoFindInPairList(OHeap heap, int32 listIndex, int32 obj);
int32 UndoDescribeObj(OHeap heap, int32 obj, int32 *count);

Bool32 SetVISuppressBackup(InstrHandle vi);
Bool32 ClearVISuppressBackup(InstrHandle vi);

MgErr UndoHeapStartLists(OHeap heap);
void UndoClearHeapFields(OHeap heap);
// Drops pair list `listIndex` of bkupListList: each copy gets Commit and is
// freed, the list leaves the chain of root copies.
void UndoDisposeHeapPairList(OHeap heap, int32 listIndex);
void UndoDisposeHeapPairLists(InstrHandle vi, int32 listIndex);
// Whether the heap's root changed in the open transaction (more pairs than
// the root's, or a root field other than those undo ignores).
Bool32 UndoHeapRootChanged(OHeap heap);

// ---- Data backups (databackups.cpp, vidata.cpp) ----

// One record of an entry's Object Info Table (20 bytes).
struct DataRecord {
  OHeap owner;    // the panel or diagram heap; 0 for VI-level kinds
  int32 object;   // the object; the VI for VI-level kinds
  int32 backup;   // the backup object; the saved text handle for kind -3
  int32 kind;     // a type ID (control data) or one of the kinds below
  int32 variant;  // 0 operate value, 1 default value, -1 value text
};
static_assert(sizeof(DataRecord) == 20, "an Object Info Table record is 20 bytes");

// Kinds of data backup below the type IDs.
enum : int32 {
  kUndoKindVIFields = -1,     // the 14 undoable fields of the VI record
  kUndoKindRecipe = -2,
  kUndoKindValueText = -3,    // the text of an object's text record
  kUndoKindBounds = -4,       // pBounds of a heap's root
  kUndoKindSubVIFromSel = -5,
  kUndoKindDocMods = -6,
  kUndoKindDescription = -7,
  kUndoKindCtlStamp = -8,
  kUndoKindRunTimeMenu = -9,
  kUndoVIKindFirst = -1,
  kUndoVIKindLast = -9,
  // Class-private kinds: -1004 every class's general kind, -1020 a graph's
  // cursor list, -1011 a table's header-array resize; -1021 the last.
  kUndoPrivGeneral = -1004,
  kUndoPrivTableHeaderResize = -1011,
  kUndoPrivCursors = -1020,
  kUndoPrivLast = -1021
};
// The variant of a record that holds a deep copy of a data-space record
// with its descriptor (UndoBackupDataRecord): the class keeps its private
// data as a typed record of the data space.
constexpr int32 kRecordCopy = 2;
// The value-change action codes: 11 becomes 12 when a value is backed up.
enum : int32 { kUndoActionValue = 11, kUndoActionValueEdit = 12 };
// No open transaction.
constexpr MgErr kUndoErrNoTransaction = 42;

// The undoable-bits masks of VI fields 0 to 7, built at start-up
// (InitUndoMasks) from the VI Setup items, then 0x322080 ORed into field 3
// and 0x20 into field 2.
extern uInt32 viUndoableMasks[8];
void InitUndoMasks();

MgErr UndoBackupVIData(InstrHandle vi, int32 kind);
MgErr UndoBackupCtlData(OHeap heap, int32 object, int32 which);
// Maps an object up its owners by part id: handled 1 when the walk ended
// the work itself (the result is returned), else the data controller (0
// when the data lies inside another control's data).
int32 DTCheckPartIDs(OHeap heap, int32 object, int32 *handled, int32 *dataController);
MgErr UndoBackupCtlDataForResize(OHeap heap, int32 object);
MgErr UndoBackupValueText(OHeap heap, int32 object);
Bool32 UndoSkipPrivBackup(OHeap heap, int32 object, int32 kind, int32 key);
void *UndoNewPrivBackup(OHeap heap, int32 object, int32 size, int32 kind);
MgErr UndoAddDataRecord(OHeap bkupHeap, int32 backup, OHeap owner, int32 object, int32 kind, int32 variant);
Bool32 UndoFindDataRecord(OHeap heap, int32 object, int32 variant, int32 kind);
Bool32 UndoIsNewInOpenTransaction(OHeap heap, int32 object);
// A subVI made from the diagram selection: the selection saved (once per
// transaction), the new node noted (42 without a saved selection), and the
// redo of the creation at the start of a redo step.
MgErr UndoBackupSubVIFromSel(OHeap heap);
MgErr UndoSetSubVIFromSelNode(OHeap heap, int32 node);
MgErr UndoRedoSubVIFromSel(OHeap bkupHeap, int32 entry);
// The records of an entry, for checks and dumps.
int32 UndoDataRecordCount(OHeap bkupHeap, int32 entry);
Bool32 UndoDataRecordAt(OHeap bkupHeap, int32 entry, int32 index, DataRecord *out);
UPtr UndoDataBackupBytes(OHeap bkupHeap, int32 backup);

// Copies a record of the heap's data space (its address and type) deep into
// the open transaction's Object Info Table, once per record and transaction;
// kind is the owner's backup kind (1 and above the operate value). 0 also
// when nothing is recorded (no history, no open transaction); mFullErr when
// memory ran out; mgArgErr for an address outside the data space.
MgErr UndoBackupDataRecord(OHeap heap, int32 obj, int32 kind, UPtr record, ConstTDPtr td);
// The entry's data backups freed, and exchanged with the live data (undo
// newest first, redo oldest first); the first undo of an edit drops
// redundant class-private backups.
void UndoDisposeDataBackups(OHeap bkupHeap, int32 entry);
MgErr UndoSwapDataBackups(InstrHandle vi, int32 entry, Bool32 undo);
// The VI-level and text records' own exchanges and disposal (vidata.cpp).
void UndoSwapVIData(OHeap bkupHeap, const DataRecord &r);
void UndoDisposeVIData(OHeap bkupHeap, const DataRecord &r);
MgErr UndoSwapValueText(OHeap bkupHeap, int32 oit, int32 index);
void UndoSwapBounds(OHeap bkupHeap, const DataRecord &r);

// ---- The undo step ----

// Mode 0 undo, 1 redo, 2 abort (undo of the open transaction).
MgErr UndoStep(InstrHandle vi, int32 mode);
void UndoSwapRootPairs(InstrHandle vi, Bool32 undo);
void UndoSwapPairList(OHeap heap, int32 list);

// ---- Checks ----

int32 UndoCheckVI(InstrHandle vi);
int32 UndoCheckHeapLists(OHeap heap);

// ---- Backup-object classes ----

// Dump, FixLinks, FixCrossLinks and Sanity of classes 132-139, 177, 178
// (Recipe's Dump and Sanity stay the recipe code's), ContainerOp for
// 132-139; every other slot the error method.
void RegisterUndoClassMethods();
// BackUpParts, Commit, BackUp and RestoreLinks of the panel and diagram
// classes (undomethods.cpp).
void RegisterUndoObjectMethods();
// Slots 65-70 (class-private data backups) of the numeric controls and the
// scale (privdata.cpp).
void RegisterUndoPrivateMethods();
// The names of a transaction's flags as the dump prints them.
std::string UndoFlagNames(int32 flags);

// ---- Wiring ----

// Fills the object layer's undo seams, the VI layer's and the type
// manager's with the services above.
void InstallUndoWiring();

// ---- Edit transactions (transact.cpp) ----

// Services of the editor's neighbours that the transaction driver calls.
// Empty: nothing is done (the answer is 0).
struct TransactNeighbours {
  // PropagateVITypes and PropagateAllVIs (the compiler), and whether a
  // compile is pending.
  void (*propagateVITypes)(InstrHandle vi) = nullptr;
  void (*propagateAllVIs)() = nullptr;
  Bool32 (*compilePending)() = nullptr;
  // HeapKillKbdFocus of a heap whose action failed.
  void (*killKbdFocus)(OHeap heap) = nullptr;
  // The whole window of a heap invalidated and updated at once.
  void (*redrawHeapWindow)(OHeap heap) = nullptr;
  // The VI-level actions: ImportVIStrings (kind 53), the VI Setup dialog
  // (56) and the run-time menu edit (59).
  int32 (*importVIStrings)(InstrHandle vi, void *param) = nullptr;
  int32 (*viSetupDialog)(InstrHandle vi, void *param) = nullptr;
  int32 (*editRunTimeMenu)(InstrHandle vi, void *param) = nullptr;
  // The cursor named by SetBusyCursor (34 the watch, -1 the arrow).
  void (*setCursor)(int32 index) = nullptr;
  // The platform clock in milliseconds (a wrapping counter).
  uInt32 (*milliseconds)() = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("propagateVITypes", kxplat::kHookOptional, propagateVITypes);
    v("propagateAllVIs", kxplat::kHookOptional, propagateAllVIs);
    v("compilePending", kxplat::kHookOptional, compilePending);
    v("killKbdFocus", kxplat::kHookOptional, killKbdFocus);
    v("redrawHeapWindow", kxplat::kHookOptional, redrawHeapWindow);
    v("importVIStrings", kxplat::kHookOptional, importVIStrings);
    v("viSetupDialog", kxplat::kHookOptional, viSetupDialog);
    v("editRunTimeMenu", kxplat::kHookOptional, editRunTimeMenu);
    v("setCursor", kxplat::kHookOptional, setCursor);
    v("milliseconds", kxplat::kHookOptional, milliseconds);
  }
};
TransactNeighbours &TransactHooks();

struct ObjPathStep;
// Result flags of an action method.
enum : int32 {
  kActMore = 0x1,
  kActFailed = 0x10,
  kActCompileAll = 0x20,
  kActBoundsChanged = 0x80,
  kActBoundsChanged2 = 0x400,
  kActKillFocus = 0x8000000
};
// Action kinds the driver knows itself.
enum : int32 {
  kActKindNothing = 50,
  kActKindImportStrings = 53,
  kActKindCtrlModeChg = 54,
  kActKindVISetup = 56,
  kActKindRunTimeMenu = 59
};
// The heap's redraw-after-transaction flag; the VI state bit of a
// transaction that made the code stale.
enum : int32 { kOHeapRedrawAfterXaction = 0x4000000 };
enum : uInt32 { kVIStateXactionStaleCode = 0x10000000 };

int32 DoTransaction(InstrHandle vi, OHeap heap, ObjPathStep *path, int32 kind, void *param, Bool32 record);
int32 HeapDoTransaction(OHeap heap, ObjPathStep *path, int32 kind, void *param);
int32 HeapDoTransactionNoUndo(OHeap heap, ObjPathStep *path, int32 kind, void *param);
int32 VIDoTransaction(InstrHandle vi, int32 kind, void *param);

// The shared path stack: 250 steps; a new path starts before step 240.
constexpr int32 kObjPathNewLimit = 240;
// Starts a new path after the current one and returns the previous start;
// the current path is null when the stack has no room (the caller refuses
// its action).
ObjPathStep *PushObjPath();
void RestoreObjPath(ObjPathStep *previous);
ObjPathStep *CurrentObjPath();
int32 ObjPathRoom(const ObjPathStep *step);
void FixObjPathAfterLabel(OHeap heap);

// The delayed watch cursor: arm 100 ms, then shown (cursor 34).
Bool32 SetBusyCursor(Bool32 on);
Bool32 SetVISuppressXaction(InstrHandle vi);
Bool32 ClearVISuppressXaction(InstrHandle vi);

int32 OffsetObjNoBkup(OHeap heap, int32 obj, Point *offset);
int32 SetObjBoundsNoBkup(OHeap heap, int32 obj, Rect *bounds);
int32 DrawHeapNoBkup(OHeap heap);
int32 DrawObjNoBkup(OHeap heap, int32 obj);
int32 FindHiliteNoBkup(OHeap heap, int32 obj, void *target);
int32 DisplayValNoBkup(OHeap heap, int32 obj, int32 kind, void *data);

// The action code of an edit (the Undo menu item it names).
int32 UndoItem(InstrHandle vi, const ObjPathStep *path, int32 kind, const void *param, OHeap heap);
// The Undo (redo 0) or Redo item's text as a Pascal string of up to 255
// bytes: the verb and the name of the entry's action code (item code + 1 of
// string list 12300); 1 when the item is enabled.
Bool32 UndoMenuItemText(InstrHandle vi, Bool32 redo, uInt8 *out);

// Whether the compiled code is stale at the table's current entry, and the
// VI's code-stale bit set or cleared from it.
Bool32 UndoCodeStaleAt(const TransTableHdr *t, const TransEntry *entries);
void UndoCheckCodeValid(InstrHandle vi);
// The heap's panel or diagram bounds, and the window put back after a
// step: the root keeps the window it had, the window's origin follows a
// moved origin of the bounds and the bounds keep their size.
Rect UndoHeapBounds(OHeap heap);
void UndoRestoreWindow(OHeap heap, const Rect &before, int32 window);

// The type manager: one shared object heap ('DTHP') in which every type
// descriptor in use lives once, interned by its canonical bytes; per VI a list
// of type lists (the current one and older ones kept for undo) whose entries
// give the 1-based type IDs that panel and diagram objects hold; loading and
// saving a VI's types as a 'DTHP' resource; collection of unused descriptors;
// and the builders that make new descriptors from old ones under a type ID.
#pragma once

#include "hooktable.h"

#include "bigendian.h"
#include "kxclasses.h"
#include "kxdatatype.h"
#include "kxinstrrec.h"
#include "mgobjheap.h"
#include "mgrsrc.h"
#include "mgtypes.h"

typedef int32 TypeID;

// Root words of the type heap: the type-record list and the shared list.
enum : int32 { kTypeRootRecords = 0, kTypeRootShared = 2 };
// The type heap's resource type.
constexpr int32 kTypeResType = kx::FourCC("DTHP");
// Version codes of older files whose types are converted on load.
constexpr uInt32 kVersBool8 = 0x04502004, kVersFixedDims = 0x04502008, kVersCanonical = 0x05008003;
// The answer of the merge builders when memory runs out or storing fails.
constexpr int32 kTMMergeFailed = static_cast<int32>(0x80000000u);

// What the type manager needs from the undo system and the VI storage layer.
// Each hook is installed by its owner; while it is empty the neutral answer
// named beside it is used.
struct TypeMgrNeighbours {
  // Whether the VI's open edit transaction has not yet backed up its types.
  // Empty: never.
  Bool32 (*typeTransactionPending)(InstrHandle vi) = nullptr;
  // Tells the undo system that the open transaction now holds a type backup.
  void (*noteTypeBackup)(InstrHandle vi) = nullptr;
  // The step count for one undo (-1) or redo (+1). Empty: -direction.
  int32 (*undoStepCount)(InstrHandle vi, int32 direction) = nullptr;
  // The index in the list of lists of an undo level. Empty: the level.
  int32 (*levelIndex)(InstrHandle vi, int32 level) = nullptr;
  // The depth (behind the current list) of an undo level, of a backup record,
  // and of the list one undo level back. Empty: the level; 0; 1.
  int32 (*levelDepth)(InstrHandle vi, int32 level) = nullptr;
  int32 (*backupDepth)(OHeap heap, int32 backupRecord) = nullptr;
  int32 (*oneLevelBackDepth)(InstrHandle vi) = nullptr;
  // Calls back for every type-ID field an object holds (the walker of the VI
  // storage layer). Empty: objects are not known to hold any, and a list
  // with holes is not compacted.
  void (*walkTypeIDs)(OHeap heap, int32 obj, void (*callback)(OHeap heap, int32 *typeID)) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("typeTransactionPending", kxplat::kHookOptional, typeTransactionPending);
    v("noteTypeBackup", kxplat::kHookOptional, noteTypeBackup);
    v("undoStepCount", kxplat::kHookOptional, undoStepCount);
    v("levelIndex", kxplat::kHookOptional, levelIndex);
    v("levelDepth", kxplat::kHookOptional, levelDepth);
    v("backupDepth", kxplat::kHookOptional, backupDepth);
    v("oneLevelBackDepth", kxplat::kHookOptional, oneLevelBackDepth);
    v("walkTypeIDs", kxplat::kHookOptional, walkTypeIDs);
  }
};
TypeMgrNeighbours &TypeMgrHooks();

// ---- Start and stop ----
MgErr TMInit();
void TMExit();
OHeap TypeHeap();

// ---- VIs and lookup ----
MgErr TMNewVI(InstrHandle vi);
MgErr TMDisposeVI(InstrHandle vi);
int32 FindInstrTypeRec(InstrHandle vi);
// Whether the VI has a type record (without the lookup's complaint).
Bool32 TMIsVIRegistered(InstrHandle vi);
int32 *TMTypeSlot(OHeap heap, TypeID id, int32 depth);
int32 TMGetTypeOffset(OHeap heap, TypeID id, int32 depth);
int32 TMGetTypeOffsetForBackup(OHeap heap, int32 backupRecord, TypeID id);
TDPtr TMGetTypeDescAt(OHeap heap, TypeID id, int32 depth);
TDPtr TMGetTypeDesc(OHeap heap, TypeID id);
TDPtr TMGetTypeDescAtLevel(OHeap heap, TypeID id, int32 level);
TDPtr TMGetTypeDescForBackup(OHeap heap, int32 backupRecord, TypeID id);
// The address of a shared descriptor (valid until the next allocation).
inline TDPtr TMTypeAt(int32 offset);

// ---- Shared descriptors ----
int32 TMNewTD(int32 size);
int32 TMInternTD(TDPtr td, Bool32 *alreadyShared);
int32 TMInternTDPtr(TDPtr td);
MgErr TMSetTypeDesc(OHeap heap, TypeID id, TDPtr td);
MgErr TMSetTypeOffset(OHeap heap, TypeID id, int32 offset);
void TMCopyTypeSlot(OHeap heap, TypeID id, OHeap heap2, TypeID id2);
TypeID TMAddTypeFrom(OHeap heap, OHeap heap2, TypeID id2);
void TMClearType(OHeap heap, TypeID id);
MgErr RegisterTypeID(InstrHandle vi, int32 offset, TypeID *id);
MgErr TMRegisterTD(InstrHandle vi, TDPtr td, TypeID *id);

// ---- Transactions ----
MgErr TMBeginTransacton(InstrHandle vi);
void TMUndoRedo(InstrHandle vi, Bool32 redo);
void TMCommit(InstrHandle vi, int32 level);
int32 TMTypesChanged(InstrHandle vi);

// ---- Lists, storage, collection ----
Bool32 TMListHasHoles(InstrHandle vi);
void TMCompactTypeList(InstrHandle vi);
MgErr TMLoadTypes(InstrHandle vi, int32 resID, ResFileRefNum rf, Bool32 *present);
MgErr TMSaveTypes(InstrHandle vi, ResFileRefNum rf, int32 resID, int32 option);
void TMCollectGarbage();

// ---- Checks and statistics ----
int32 TMCheckTypeOnce(OHeap heap, TypeID id);
void TMReportBadType(OHeap heap, TypeID id, int32 flags);
// The names of the flag bits that are set, each followed by a blank.
void TMFlagNames(int32 flags, char *out, int32 size);
struct TypeHeapStats {
  int32 activeCount, activeBytes, sharedCount, sharedBytes, inactiveCount, inactiveBytes, totalCount, totalBytes;
};
void CalcTypeHeapStats(TypeHeapStats *stats);
MgErr TMPrintTypeHeapStats(LStrHandle text);
void SetLastEditedVI(InstrHandle vi);
InstrHandle GetLastEditedVI();

// ---- Builders (the construction operations) ----
MgErr TMSetSimpleType(OHeap heap, TypeID id, int32 code);
MgErr TMSetStringType(OHeap heap, TypeID id, int32 code, int32 bound);
MgErr TMSetArrayType(OHeap heap, TypeID id, int32 dims, int32 elemCode);
MgErr TMSetArrayOfType(OHeap heap, TypeID id, OHeap heap2, TypeID id2, int32 dims);
MgErr TMSetArrayDims(OHeap heap, TypeID id, OHeap heap2, TypeID id2, int32 n);
MgErr TMSetElemTypeOf(OHeap heap, TypeID id, TypeID id2);
MgErr TMSetClusterOf(OHeap heap, TypeID id, OHeap heap2, TypeID id2);
MgErr TMAppendClusterElem(OHeap heap, TypeID id, OHeap heap2, TypeID id2, int32 index);
MgErr TMInsertClusterElem(OHeap heap, TypeID id, OHeap heap2, TypeID id2, int32 index);
MgErr TMReplaceClusterElem(OHeap heap, TypeID id, OHeap heap2, TypeID id2, int32 index);
MgErr TMReplaceClusterElemTD(OHeap heap, TypeID id, ConstTDPtr elem, int32 index);
MgErr TMDeleteClusterElem(OHeap heap, TypeID id, int32 index);
MgErr TMBundleTypes(OHeap heap, TypeID id, OHeap heap2, TypeID id2, int32 index);
MgErr TMUnbundleType(OHeap heap, TypeID id, int32 index);
MgErr TMSetDatalogRefnumType(OHeap heap, TypeID id, OHeap heap2, TypeID id2);
MgErr TMSetFileRefnumType(OHeap heap, TypeID id);
MgErr TMSetNumReprLike(OHeap heap, TypeID id, OHeap heap2, TypeID id2, int32 index);
MgErr TMMaterializeType(OHeap heap, TypeID id);
MgErr TMLoosenArrayDims(OHeap heap, TypeID id);
MgErr TMSetTypeName(OHeap heap, TypeID id, ConstPStr name);
MgErr TDPlainCopyNamed(int32 *offset, ConstPStr name);
TypeID TMAddStdType(OHeap heap, int32 index);
TypeID TMAddTypeDesc(OHeap heap, TDPtr td);
int32 TMMergeType(OHeap heap, TypeID id, OHeap heap2, TypeID id2);
int32 TMMergeTypeVariable(OHeap heap, TypeID id, OHeap heap2, TypeID id2);
int32 TMMergeArrayElemType(OHeap heap, TypeID id, OHeap heap2, TypeID id2);
int32 TDMutateInHeap(OHeap heap, int32 offset);
int32 TDMutateInHeapFree(OHeap heap, int32 offset);

inline TDPtr TMTypeAt(int32 offset) { return TypeHeap() && offset ? *TypeHeap() + offset : nullptr; }

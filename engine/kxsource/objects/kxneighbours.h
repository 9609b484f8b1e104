// What the class table, the object lists and the link fix-up need from the
// subsystems built on top of them (linker, undo, find, error list, help,
// wiring, hierarchy, comparison, probes, object tracking, object names).
// Each is a hook that its owning subsystem installs when it starts; until
// then the hook is empty and the callers do the neutral thing named beside
// it, so that heaps, classes and compaction work on their own.
#pragma once

#include "hooktable.h"

#include "mainchain.h"
#include "mgobjheap.h"
#include "mgtextedit.h"
#include "mgtypes.h"

// Holders of object offsets outside the heaps, asked to forward theirs for
// a compacted heap (each stored offset v becomes the forwarding word at
// v - 8). Called in this order by HeapCompactFixup; the linker's comes
// before FixLinks, the tracked object's after the root, the rest last.
enum ObjOffsetHolder {
  kHolderLinker,     // FixLOExtLinks
  kHolderTracking,   // the tracked object of SetTrackingObj
  kHolderCallbacks,  // CallbackFixOffsets
  kHolderErrList,    // ErrListFixOffsets
  kHolderHelp,       // HelpFixOffsets
  kHolderWireHot,    // WireFixOffsets: the hot terminal
  kHolderWireTrack,  // WireFixOffsets: the wire being tracked
  kHolderHier,       // HierFixOffsets
  kHolderFind,       // FindFixOffsets
  kHolderCompare,    // CompareFixOffsets
  kObjOffsetHolderCount
};

struct ObjNeighbours {
  // ClassIndexByName after the class table failed: the linker's public of
  // that link class. Empty: the name is unknown.
  Bool32 (*linkerClassIndex)(ConstPStr name, int32 linkClass, int32 *index) = nullptr;
  // AddExtern / RemExtern for objects of classes beyond the fixed table.
  void (*addExtern)(OHeap heap, int32 obj, ConstPStr viName, int32 heapKind, const void *classRec,
                    int32 groupCode) = nullptr;
  void (*remExtern)(OHeap heap, int32 obj, ConstPStr viName, int32 heapKind, const void *classRec,
                    int32 groupCode) = nullptr;
  // The name of a VI record into a Str255. Empty: "??".
  void (*viName)(UHandle vi, uInt8 *out) = nullptr;
  // The name an object is shown by in reports (its kind, or for a data
  // object the kind its type makes it) into a Str255. Empty: its class's
  // name.
  void (*objDisplayName)(OHeap heap, int32 obj, uInt8 *out) = nullptr;
  // FindForgetObj; IsHeapInCompare and CompareForgetObj.
  void (*findForgetObj)(OHeap heap, int32 obj) = nullptr;
  Bool32 (*isHeapInCompare)(OHeap heap) = nullptr;
  void (*compareForgetObj)(OHeap heap, int32 obj) = nullptr;
  // UndoGetBkupHeap. Empty: no backup heap.
  OHeap (*undoBkupHeap)(UHandle vi) = nullptr;
  // UndoForgetObj: the pairs of the undo history that name an object being
  // freed go, with their copies. Empty: no history.
  void (*undoForgetObj)(OHeap heap, int32 obj) = nullptr;
  // ProbeFixSignal. Empty: a signal with a probe has no probe record.
  void (*probeFixSignal)(OHeap heap, int32 signal) = nullptr;
  // ObjGetLinkedVI of a HierarchyNode, and whether a heap is the hierarchy
  // window's. Empty: no hierarchy window.
  UHandle (*linkedVI)(OHeap heap, int32 obj) = nullptr;
  Bool32 (*isHierarchyHeap)(OHeap heap) = nullptr;
  // The holders of outside offsets.
  void (*holders[kObjOffsetHolderCount])(OHeap heap) = {};

  template <class V>
  constexpr void Slots(V &&v) {
    v("linkerClassIndex", kxplat::kHookOptional, linkerClassIndex);
    v("addExtern", kxplat::kHookOptional, addExtern);
    v("remExtern", kxplat::kHookOptional, remExtern);
    v("viName", kxplat::kHookOptional, viName);
    v("objDisplayName", kxplat::kHookRequired, objDisplayName);
    v("findForgetObj", kxplat::kHookOptional, findForgetObj);
    v("isHeapInCompare", kxplat::kHookOptional, isHeapInCompare);
    v("compareForgetObj", kxplat::kHookOptional, compareForgetObj);
    v("undoBkupHeap", kxplat::kHookOptional, undoBkupHeap);
    v("undoForgetObj", kxplat::kHookOptional, undoForgetObj);
    v("probeFixSignal", kxplat::kHookOptional, probeFixSignal);
    v("linkedVI", kxplat::kHookOptional, linkedVI);
    v("isHierarchyHeap", kxplat::kHookOptional, isHierarchyHeap);
    for (auto &holder : holders) v("holders", kxplat::kHookOptional, holder);
  }
};

// The one set of hooks of the process.
ObjNeighbours &ObjNeighbourHooks();

// What the type-ID and data-pointer methods of the panel and diagram classes
// need from the execution engine, the undo layer and the scales and graphs.
// Empty hooks give the neutral answer named beside them.
struct ObjDataNeighbours {
  // FPReadDCOTransfer: the data-space offset of a front-panel controller's
  // datum of the given type. Empty: 0 (no datum).
  int32 (*dcoTransfer)(OHeap heap, int32 dco, const uInt8 *type) = nullptr;
  // HeapGetCurrentDS: the first byte of the current data space of the VI
  // that owns the heap (DSOfstToPtr adds offsets to it). Empty: none.
  UPtr (*currentDataSpace)(OHeap heap) = nullptr;
  // UndoGetBackup: the backup copy of an object in the open transaction, the
  // object itself when it is a copy, 0 when not backed up. Empty: 0.
  int32 (*undoGetBackup)(OHeap heap, int32 obj) = nullptr;
  // UndoGetLiveObj: the live object of a backup copy. Empty: the offset.
  int32 (*undoGetLiveObj)(OHeap heap, int32 obj) = nullptr;
  // ScaleGetOwnerLabels: the data of a scale part. Empty: null.
  UPtr (*scaleOwnerLabels)(OHeap heap, int32 scalePart) = nullptr;
  // DDOArrayEltPtr: the address of the element an array control shows inside
  // its array data (grow: append missing elements). Empty: null.
  UPtr (*arrayEltPtr)(OHeap heap, int32 array, UHandle data, int32 grow) = nullptr;
  // GraphPartDataPtr: the plot data of a graph's digital display of the
  // given order, in the given data-pointer mode. Empty: null.
  UPtr (*graphPartDataPtr)(OHeap heap, int32 graph, int32 partOrder, int32 mode) = nullptr;
  // UndoBackupData: the control's data backed up in the open transaction
  // before it is changed; 0, or 2 when memory runs out. Empty: nothing is
  // recorded (0).
  MgErr (*undoBackupData)(OHeap heap, int32 obj) = nullptr;
  // The float32 field of a chart that a history reset zeroes (the graphs'
  // own). Empty: none.
  float *(*chartResetField)(OHeap heap, int32 chart) = nullptr;
  // A scale's data-space offset (its float64 minimum and maximum), and the
  // scale operations ScaleRecalcBounds and ScaleSetRange: 0 or an error.
  // Installed by the controls' wiring. Empty: no offset (0), nothing to do
  // (0).
  int32 (*scaleDSOffset)(OHeap heap, int32 scale) = nullptr;
  MgErr (*scaleRecalcBounds)(OHeap heap, int32 scale) = nullptr;
  MgErr (*scaleSetRange)(OHeap heap, int32 scale, float64 minimum, float64 maximum) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("dcoTransfer", kxplat::kHookRequired, dcoTransfer);
    v("currentDataSpace", kxplat::kHookRequired, currentDataSpace);
    v("undoGetBackup", kxplat::kHookOptional, undoGetBackup);
    v("undoGetLiveObj", kxplat::kHookOptional, undoGetLiveObj);
    v("scaleOwnerLabels", kxplat::kHookOptional, scaleOwnerLabels);
    v("arrayEltPtr", kxplat::kHookRequired, arrayEltPtr);
    v("graphPartDataPtr", kxplat::kHookRequired, graphPartDataPtr);
    v("undoBackupData", kxplat::kHookOptional, undoBackupData);
    v("chartResetField", kxplat::kHookOptional, chartResetField);
    v("scaleDSOffset", kxplat::kHookRequired, scaleDSOffset);
    v("scaleRecalcBounds", kxplat::kHookRequired, scaleRecalcBounds);
    v("scaleSetRange", kxplat::kHookRequired, scaleSetRange);
  }
};
ObjDataNeighbours &ObjDataHooks();

// What the part, label, ring and query operations need from the undo layer,
// the panel objects and controls, the VI windows, the font manager and the
// execution engine. Empty hooks give the neutral answer named beside them:
// without an undo layer a change is made directly and nothing is recorded.
struct ObjEditNeighbours {
  // The undo layer. Empty: nothing is recorded (0), objects and list entries
  // are made and removed directly.
  MgErr (*undoBackupObj)(OHeap heap, int32 obj) = nullptr;
  MgErr (*undoBackupDataObj)(OHeap heap, int32 *field) = nullptr;
  int32 (*undoNewObj)(OHeap heap, int32 size, int32 classIndex) = nullptr;
  MgErr (*undoDisposeObj)(OHeap heap, int32 obj) = nullptr;
  MgErr (*undoListInsert)(OHeap heap, int32 *field, int32 item, int32 index) = nullptr;
  int32 (*undoListDeleteAt)(OHeap heap, int32 *field, int32 index) = nullptr;
  int32 (*undoListReplace)(OHeap heap, int32 *field, int32 oldItem, int32 newItem) = nullptr;
  // UndoGetUndoAction. Empty: 2 (nothing to undo).
  int32 (*undoAction)(UHandle vi) = nullptr;
  // Whether the VI's suppress-backup flag is set. Empty: it is not.
  Bool32 (*backupsSuppressed)(UHandle vi) = nullptr;
  // FixObjPathAfterLabel. Empty: no transaction path to fix.
  void (*fixObjPathAfterLabel)(OHeap heap) = nullptr;
  // VIDocMod. Empty: the change is not recorded.
  void (*viDocMod)(UHandle vi, uInt32 code) = nullptr;
  // HeapIsObjSelected. Empty: nothing is selected.
  Bool32 (*heapIsObjSelected)(OHeap heap, int32 obj) = nullptr;
  // HeapSetKbdFocus: 0 when granted. Empty: granted and stored in the root.
  int32 (*heapSetKbdFocus)(OHeap heap, int32 obj, int32 keep, UHandle text) = nullptr;
  // HeapKillKbdFocus. Empty: the root's focus words are cleared.
  void (*heapKillKbdFocus)(OHeap heap) = nullptr;
  // LabelSetText (bit 0x80 of the result: the part's size changed). Empty:
  // the bytes replace the text of the part's text record, when it has one.
  int32 (*labelSetText)(OHeap heap, int32 textPart, const uInt8 *text, int32 length, int32 key,
                        int32 modifiers) = nullptr;
  // UpdateCosmImageFlag. Empty: the flag is left as it is.
  void (*updateCosmImageFlag)(OHeap heap, int32 cosmetic) = nullptr;
  // RingGetItemData: the ring's item table (a handle of an int32 count and
  // one int32 per item). Empty: the ring has no item table.
  UHandle (*ringItemData)(OHeap heap, int32 ring) = nullptr;
  // RingAddOrRemoveItem: the index, or -1. Empty: the index (no table).
  int32 (*ringAddOrRemoveItem)(OHeap heap, int32 ring, int32 index, Bool32 insert) = nullptr;
  // NodeKindListID and RingConstKindListID (dialogs and VI windows). Empty: 0.
  int32 (*nodeKindListID)(OHeap heap, int32 node) = nullptr;
  int32 (*ringConstKindListID)(OHeap heap, int32 ring) = nullptr;
  // The graph kind of a Graph/Chart (graphs and charts). Empty: 0.
  int32 (*graphKind)(OHeap heap, int32 graph) = nullptr;
  // PrimID: the four-character code of a Function node's primitive. Empty: 0.
  int32 (*primID)(OHeap heap, int32 node) = nullptr;
  // DisplayValNoBkup: the DisplayVal message with backups suppressed.
  // Empty: the message is sent as it is.
  int32 (*displayValNoBkup)(OHeap heap, int32 obj, const void *oldData, const void *newData) = nullptr;
  // Set/ClearVISuppressBackup: whether the flag was clear (set) before.
  // Empty: no undo layer, nothing to suppress (0).
  Bool32 (*suppressBackup)(UHandle vi, Bool32 on) = nullptr;
  // UnitConvertForDisplay: 1 in the low half when the value was converted
  // into *result. Empty: no units, no conversion.
  int32 (*unitConvertForDisplay)(OHeap heap, int32 numeric, const void *value, void *result) = nullptr;
  // ShowUnitLabel (the unit object's label part, made when missing) and
  // ApplyUnitLabel. Empty: no unit labels.
  int32 (*showUnitLabel)(OHeap heap, int32 unitObj) = nullptr;
  void (*applyUnitLabel)(OHeap heap, int32 numeric) = nullptr;
  // The engine's default window, the error-display state and its second
  // display flag: empty, no window (0), no state. CompileVI: the compiler
  // installs it.
  int32 (*defaultWindow)() = nullptr;
  void (*errorDisplayState)(int32 which, Bool32 raise) = nullptr;
  void (*compileVI)(UHandle vi) = nullptr;
  // PushObjPath and its restore, and BuildObjPath (the steps of the path to
  // an object, in the shared path buffer; 0 when it cannot be addressed).
  // Empty: no transaction paths.
  UHandle (*pushObjPath)() = nullptr;
  void (*restoreObjPath)(UHandle previous) = nullptr;
  void *(*buildObjPath)(OHeap heap, int32 obj) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("undoBackupObj", kxplat::kHookOptional, undoBackupObj);
    v("undoBackupDataObj", kxplat::kHookOptional, undoBackupDataObj);
    v("undoNewObj", kxplat::kHookOptional, undoNewObj);
    v("undoDisposeObj", kxplat::kHookOptional, undoDisposeObj);
    v("undoListInsert", kxplat::kHookOptional, undoListInsert);
    v("undoListDeleteAt", kxplat::kHookOptional, undoListDeleteAt);
    v("undoListReplace", kxplat::kHookOptional, undoListReplace);
    v("undoAction", kxplat::kHookOptional, undoAction);
    v("backupsSuppressed", kxplat::kHookOptional, backupsSuppressed);
    v("fixObjPathAfterLabel", kxplat::kHookOptional, fixObjPathAfterLabel);
    v("viDocMod", kxplat::kHookOptional, viDocMod);
    v("heapIsObjSelected", kxplat::kHookOptional, heapIsObjSelected);
    v("heapSetKbdFocus", kxplat::kHookOptional, heapSetKbdFocus);
    v("heapKillKbdFocus", kxplat::kHookOptional, heapKillKbdFocus);
    v("labelSetText", kxplat::kHookOptional, labelSetText);
    v("updateCosmImageFlag", kxplat::kHookRequired, updateCosmImageFlag);
    v("ringItemData", kxplat::kHookOptional, ringItemData);
    v("ringAddOrRemoveItem", kxplat::kHookOptional, ringAddOrRemoveItem);
    v("nodeKindListID", kxplat::kHookOptional, nodeKindListID);
    v("ringConstKindListID", kxplat::kHookOptional, ringConstKindListID);
    v("graphKind", kxplat::kHookOptional, graphKind);
    v("primID", kxplat::kHookOptional, primID);
    v("displayValNoBkup", kxplat::kHookOptional, displayValNoBkup);
    v("suppressBackup", kxplat::kHookOptional, suppressBackup);
    v("unitConvertForDisplay", kxplat::kHookOptional, unitConvertForDisplay);
    v("showUnitLabel", kxplat::kHookOptional, showUnitLabel);
    v("applyUnitLabel", kxplat::kHookOptional, applyUnitLabel);
    v("defaultWindow", kxplat::kHookOptional, defaultWindow);
    v("errorDisplayState", kxplat::kHookOptional, errorDisplayState);
    v("compileVI", kxplat::kHookRequired, compileVI);
    v("pushObjPath", kxplat::kHookOptional, pushObjPath);
    v("restoreObjPath", kxplat::kHookOptional, restoreObjPath);
    v("buildObjPath", kxplat::kHookOptional, buildObjPath);
  }
};
ObjEditNeighbours &ObjEditHooks();

namespace kx {
// The undo and panel services through the hooks above.
MgErr UndoBackupObj(OHeap heap, int32 obj);
MgErr UndoBackupDataObj(OHeap heap, int32 *field);
int32 UndoNewObj(OHeap heap, int32 size, int32 classIndex);
MgErr UndoDisposeObj(OHeap heap, int32 obj);
MgErr UndoListInsert(OHeap heap, int32 *field, int32 item, int32 index);
int32 UndoListDeleteAt(OHeap heap, int32 *field, int32 index);
int32 UndoListReplace(OHeap heap, int32 *field, int32 oldItem, int32 newItem);
int32 UndoGetUndoAction(UHandle vi);
Bool32 VIBackupsSuppressed(UHandle vi);
void VIDocMod(UHandle vi, uInt32 code);
Bool32 HeapIsObjSelected(OHeap heap, int32 obj);
int32 HeapSetKbdFocus(OHeap heap, int32 obj, int32 keep, UHandle text);
void HeapKillKbdFocus(OHeap heap);
int32 LabelSetText(OHeap heap, int32 textPart, const uInt8 *text, int32 length, int32 key, int32 modifiers);
// The height (ascent, descent and leading) and width of a character in a
// font, measured by the font manager; the application font stands in for a
// font that is not one; 0 and 0 without fonts.
void CharSize(int32 font, int32 ch, int32 *height, int32 *width);
// The VI record of a panel or diagram heap (word 1 of its root); null when none.
UHandle HeapVI(OHeap heap);
int32 DisplayValNoBkup(OHeap heap, int32 obj, const void *oldData, const void *newData);
// Sets (on) or clears the VI's suppress-backup flag; whether it changed.
Bool32 SuppressBackup(UHandle vi, Bool32 on);
}  // namespace kx

// Calls through the hooks with the neutral result when a hook is empty.
Bool32 ClassIndexByName(ConstPStr name, int32 linkClass, int32 *index);
void ObjHeapVIName(OHeap heap, uInt8 *out);

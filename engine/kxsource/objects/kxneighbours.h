// What the class table, the object lists and the link fix-up need from the
// subsystems built on top of them (linker, undo, find, error list, help,
// wiring, hierarchy, comparison, probes, object tracking, object names).
// Each is a hook that its owning subsystem installs when it starts; until
// then the hook is empty and the callers do the neutral thing named beside
// it, so that heaps, classes and compaction work on their own.
#pragma once

#include "mgobjheap.h"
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
  // ObjClassDisplayName. Empty: the class name of the table.
  void (*classDisplayName)(OHeap heap, int32 obj, uInt8 *out) = nullptr;
  // FindForgetObj; IsHeapInCompare and CompareForgetObj.
  void (*findForgetObj)(OHeap heap, int32 obj) = nullptr;
  Bool32 (*isHeapInCompare)(OHeap heap) = nullptr;
  void (*compareForgetObj)(OHeap heap, int32 obj) = nullptr;
  // UndoGetBkupHeap. Empty: no backup heap.
  OHeap (*undoBkupHeap)(UHandle vi) = nullptr;
  // ProbeFixSignal. Empty: a signal with a probe has no probe record.
  void (*probeFixSignal)(OHeap heap, int32 signal) = nullptr;
  // ObjGetLinkedVI of a HierarchyNode, and whether a heap is the hierarchy
  // window's. Empty: no hierarchy window.
  UHandle (*linkedVI)(OHeap heap, int32 obj) = nullptr;
  Bool32 (*isHierarchyHeap)(OHeap heap) = nullptr;
  // The holders of outside offsets.
  void (*holders[kObjOffsetHolderCount])(OHeap heap) = {};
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
};
ObjDataNeighbours &ObjDataHooks();

// Calls through the hooks with the neutral result when a hook is empty.
Bool32 ClassIndexByName(ConstPStr name, int32 linkClass, int32 *index);
void ObjHeapVIName(OHeap heap, uInt8 *out);
void ObjClassDisplayName(OHeap heap, int32 obj, uInt8 *out);

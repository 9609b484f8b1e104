// Front-panel update transfer: values move between a VI's diagram code (on
// an engine thread) and its front panel (on the user-interface thread)
// through each data controller's transfer record, and indicator updates
// reach the user-interface thread through the data space's update queue.
// Single-threaded, the same calls update the panel directly.
#pragma once

#include "hooktable.h"

#include <cstddef>

#include "kxdataspace.h"
#include "kxdatatype.h"
#include "kxfpdata.h"
#include "kxgnrclist.h"
#include "mgobjheap.h"
#include "mgthread.h"
#include "mgtypes.h"

// An entry of the data-controller table (nDCOs entries at fpdcoTableOfst).
struct DCOEntry {
  int32 index;      // its own position
  int32 recOfs;     // data-space offset of the transfer record
  int32 tmapOfs;    // offset of the transfer record's descriptor in dsTMap
  int32 size;       // data size of the value
  int32 flat;       // 1: copied bytewise; 0: holds handles
  int32 shrinkOfs;  // two aligned buffers past it lies the buffer that is shrunk
  int32 code[3];    // compiled code's own
};
static_assert(sizeof(DCOEntry) == 36, "a data-controller entry is 36 bytes");

// The transfer record; the five value buffers follow, the first 12 bytes
// after the record (aligned for the value): the shown value, two of
// compiled code's, the transfer buffer, the previous shown value.
struct DCOTransferRec {
  int32 flags;
  MgMutex *lock;  // multi-threaded mode only
  int32 options;
};
static_assert(sizeof(DCOTransferRec) == 12, "a transfer record is three words");

enum : int32 {
  kDCONewFromPanel = 0x02,
  kDCONewFromDiagram = 0x04,
  kDCONoUpdateWhenShown = 0x10,
  kDCOUpdateAlways = 0x20
};
enum : int32 { kDCOOptShowAtOnce = 0x400, kDCOOptNoCompare = 0x02 };
// Write kinds (diagram, panel, unconditional, forced) and read kinds
// (diagram, panel, unconditional).
enum : int32 { kDCODiagram = 0, kDCOPanel = 1, kDCOUnconditional = 2, kDCOForced = 3 };
// Buffers by number (1 shown value ... 5 previous shown value).
enum : int32 { kDCOShownBuf = 1, kDCOTransferBuf = 4, kDCOOldBuf = 5 };

// The update queue ('UDQU'), one per data space in multi-threaded mode.
struct UpdateQueue {
  uInt32 tag;
  int32 posted;  // set while a processing event is pending
  MgMutex *lock; // "heapUpdateQueue"
  GList list;    // UpdateQueueEntry
};
struct UpdateQueueEntry {
  UHandle dsh;
  int32 kind;
  int32 index;
  int32 element;
};
static_assert(sizeof(UpdateQueueEntry) == 16, "an update-queue entry is 16 bytes");
enum : int32 { kUQNoop = 0, kUQUpdate = 2, kUQWakeQE = 3 };
constexpr uInt32 kUpdateQueueTag = ExecTag("UDQU");
// The user event that drains a data space's update queue.
enum : int32 { kExecUEUpdateQueue = 12 };

// What the transfer needs from the panel objects and controls. Empty hooks
// give the neutral answer named beside them.
struct FPExecNeighbours {
  // PanelControllerList: the object list of the panel's data controllers in
  // controller-index order. Empty: none (0).
  int32 (*controllerList)(OHeap fpHeap) = nullptr;
  // DisplayCtrlValue: shows a new value in a control; 0 or an error. Empty:
  // nothing shown (0).
  MgErr (*displayCtrlValue)(OHeap fpHeap, int32 control, const void *oldData, const void *newData) = nullptr;
  // Invalidates a control or a part of one. Empty: ObjSendInval.
  void (*invalControl)(OHeap fpHeap, int32 control) = nullptr;
  // The panel heap's root flags (0x1000000: the panel always updates).
  // Empty: 0.
  uInt32 (*panelFlags)(OHeap fpHeap) = nullptr;
  // Whether the user holds a Boolean (IsBoolTracking). Empty: the object
  // layer's answer.
  Bool32 (*boolTracking)(OHeap fpHeap, int32 control) = nullptr;
  // DoDDOAttrCall: one item of a property node. Empty: nothing done (0).
  MgErr (*doDDOAttrCall)(OHeap fpHeap, int32 control, void *item, Bool32 last) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("controllerList", kxplat::kHookRequired, controllerList);
    v("displayCtrlValue", kxplat::kHookOptional, displayCtrlValue);
    v("invalControl", kxplat::kHookRequired, invalControl);
    v("panelFlags", kxplat::kHookRequired, panelFlags);
    v("boolTracking", kxplat::kHookOptional, boolTracking);
    v("doDDOAttrCall", kxplat::kHookOptional, doDDOAttrCall);
  }
};
FPExecNeighbours &FPExecHooks();

// Address of buffer n (1 to 5) of a transfer record at data-space offset
// recOfs, for a value of this type and size.
UPtr DCOBuffer(DataSpace *ds, int32 recOfs, ConstTDPtr td, int32 size, int32 n);
// The value descriptor of a data controller (three element descriptors past
// the start of its transfer record's descriptor); null when it cannot be had.
ConstTDPtr DCOValueType(DataSpace *ds, int32 index);
// The controller's entry, or null when the index is out of range.
DCOEntry *DCOEntryAt(DataSpace *ds, int32 index);

// ---- Compiled-code entry points ----
extern "C" {
MgErr WriteDCOTransferData(DataSpace *ds, int32 index, DCOTransferRec *rec, UPtr first, const void *source,
                           int32 size, int32 flat, int32 kind);
MgErr ReadDCOTransferData(DataSpace *ds, int32 index, DCOTransferRec *rec, UPtr first, void *destination,
                          int32 size, int32 flat, int32 kind);
MgErr QueueUpdate(DataSpace *ds, int32 index, int32 element, int32 kind);
void SetDCOOpDataFlags(DCOTransferRec *rec, int32 bits, int32 on);
MgErr InitDisposeDCOOpDataFlags(DCOTransferRec *rec, int32 create);
MgErr LatchedBoolTxDataHasBeenRead(DataSpace *ds, int32 index, DCOTransferRec *rec, UPtr buffer, int32 size,
                                   int32 control, int32 bits, int32 tracking);
void InitQETable(DataSpace *ds, QElement **table, int32 count);
MgErr WriteFlatTransferData(DataSpace *ds, int32 index, DCOTransferRec *rec, UPtr first, void *destination,
                            const void *source, int32 size);
MgErr WriteFlatHandleTransferData(DataSpace *ds, int32 index, DCOTransferRec *rec, UPtr first,
                                  UHandle *destination, const UHandle *source, int32 size);
MgErr ReadFlatTransferData(DCOTransferRec *rec, const void *source, void *destination, int32 size);
MgErr ReadFlatHandleTransferData(DCOTransferRec *rec, UHandle source, UHandle *destination);
int32 AttributeNodeTransfer(void *call, DataSpace *ds);
}

// ---- The user-interface side ----
int32 FPReadDCOTransfer(OHeap fpHeap, int32 control, ConstTDPtr type);
void FPWriteDCOTransfer(OHeap fpHeap, int32 control);
MgErr FPWriteControlValue(OHeap fpHeap, int32 control, const void *value);
void FPRefreshAll(OHeap fpHeap);
// Every panel control's value written to its transfer buffer.
void FPWriteAll(OHeap fpHeap);
void FPRecomputeTransferFlags(DataSpace *ds, OHeap fpHeap, int32 index);
void FPRecomputeControlFlags(OHeap fpHeap, int32 control);
void FPShrinkTransferBuffers(DataSpace *ds);
void FPApplyDCOUpdate(DataSpace *ds, int32 index, OHeap fpHeap);
void ProcessUpdateQueue(UHandle dsh, UHandle vi, Bool32 clearPosted);
UpdateQueue *NewUpdateQueue(int32 n);
void DisposeUpdateQueue(UpdateQueue *q);
// The controller index of the control whose transfer record lies at
// recOfs, -1 when none.
int32 FPControllerIndex(DataSpace *ds, int32 recOfs);

// ---- Strip charts written from engine threads ----
// Beside a chart's history record (at kProtectedChartOffset past it) lies
// a protected ring of the points written since the panel last drew, with
// its mutex; multi-threaded only (single-threaded, the record is zero and
// points go straight into the history).
struct ProtectedStripChartRec {
  MgMutex *lock;
  StripChartHistory pending;  // a ring of the chart's shape
  int32 elemSize;
  int32 headerSize;
  int32 capacity;  // the chart's capacity when the record was made
};
static_assert(sizeof(ProtectedStripChartRec) == 32, "a protected chart record is 32 bytes");
constexpr int32 kProtectedChartOffset = int32(sizeof(StripChartHistory));
extern "C" {
// offset: the chart history's data-space offset.
MgErr InitDisposeProtectedStripChartRec(int32 offset, DataSpace *ds, int32 elemSize, int32 headerSize,
                                        int32 create);
// elemSize: the point size used when the chart has no protected record.
MgErr WriteVectStripChartHistoryData(StripChartHistory *hist, const void *values, int32 count, int32 elemSize);
MgErr Write2DStripChartHistoryData(StripChartHistory *hist, UHandle values, const void *options, int32 elemSize);
}
// On the user-interface thread: the pending points move into the chart's
// history (at most one history length; the rest only move its ring on).
void FlushStripChartHistory(OHeap fpHeap, int32 chartOffset);

// The hooks of the objects that this part serves (dcoTransfer,
// currentDataSpace, arrayEltPtr, graphPartDataPtr).
void ExecInstallPanelHooks();

// The control data manager: when the type or make-up of a control, an
// indicator, a diagram constant or a data controller changes, its values
// and data-space records are carried from the old layout to the new one.
//
// Compile: the message DataOp goes down the object tree from one object;
// each class's method (dataop.cpp) writes small conversion programs of
// 32-byte instructions under keys derived from the object's offset. Run:
// when the top object closes its root program, the root runs at once and
// calls the programs below it, which copy, convert, default or reshape the
// data. Beside it the manager keeps the list of deferred changes: where the
// data of a new object must come from, consulted before the undo backups.
//
// Everything here runs on the user-interface thread; the deferred list, the
// program registry and the run state are process-wide and unguarded.
#pragma once

#include <cstddef>

#include "hooktable.h"

#include "kxdatatype.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// Object flags the manager reads: bit 15 marks an object whose data-space
// entry was newly allocated or whose children changed; bit 21 of a Type
// Definition that its contained control built a structural program.
enum : int32 { kObjFlagDataMoved = 0x8000, kTypeDefFlagBuilt = 0x200000 };

// Program keys: object offset + k.
enum : int32 {
  kDataKeyStruct = 0,   // the object itself and its data-space records
  kDataKeyOperate = 1,  // its operate value
  kDataKeyDefault = 2,  // its default value
  kDataKeyChildren = 3, // the structural programs of its changed children
  kDataKeyElement = 4,  // numerics: one element converted
};

// Kinds of DataMgrBeginProgram: left open, closed empty, a copy by the type
// (opcode 3) then closed, a fill with the default (opcode 14) then closed.
enum : int32 { kProgOpen = 0, kProgEmpty = 1, kProgCopy = 2, kProgDefault = 3 };

// The opcodes of the conversion machine.
enum : int32 {
  kOpNone = 0,
  kOpPrint = 1,          // format, -, value: a debug line
  kOpSourceAt = 2,       // handle h, offset: source = *h + offset
  kOpCopy = 3,           // type: deep copy source to destination
  kOpCall = 4,           // program (a key when emitted)
  kOpAdvance = 5,        // -, ds, dd
  kOpCopyHandleBytes = 6,// so, do, n: between the data of the handles held there
  kOpChangeDims = 7,     // source array type, its dims, the destination's dims
  kOpResizeLike = 8,     // dims, array type
  kOpLoopStart = 9,      // dims, source element type, destination element type
  kOpLoopEnd = 10,
  kOpConvert = 11,       // source type, destination type
  kOpReadText = 12,      // heap, numeric
  kOpEnd = 13,
  kOpDefault = 14,       // type
  kOpBothAt = 15,        // handle h, so, do
  kOpUnitFromBase = 16,  // numeric type; offset and factor
  kOpUnitToBase = 17,    // numeric type; offset and factor
  kOpDestAt = 18,        // handle h, offset
  kOpNoSource = 19,
  kOpAdvanceDest = 20,   // dd
  kOpResizeHandle = 21,  // size
  kOpPointers = 22,      // s, d (absolute)
  kOpRestoreSpot = 23,   // heap, object, saved point (packed)
  kOpStore = 24,         // value
  kOpScaleRange = 25,    // heap, scale
  kOpSliderAt = 26,      // heap, scale part, point (packed)
  kOpCursors = 27,       // heap, graph
  kOpNewHandle = 28,     // size
  kOpCount = 29
};

// One instruction: opcode, a, b, c and four extension words, where the unit
// instructions keep two doubles (offset, factor) as the parser gives them.
struct DataInstr {
  int32 opcode;
  int32 a, b, c;
  int32 ext[4];
};
static_assert(sizeof(DataInstr) == 32, "an instruction is 32 bytes");

// Deferred-change flags.
enum : int32 {
  kDeferFromOtherHeap = 4,  // copied from another heap (copy and paste)
  kDeferReplacement = 8,    // a replacement relation inside one heap
  kDeferFromDefault = 16,   // the operate value comes from the source's default
  kDeferCloseSource = static_cast<int32>(0x80000000u),  // close the source heap's windows when ended
  kDeferNoUndoInfo = 2      // DataMgrFindSource: the VI keeps no undo information
};
// A deferred entry as it lies in the list.
struct DeferredChange {
  OHeap heap;
  int32 obj;
  OHeap sourceHeap;
  int32 source;
  int32 flags;
};
static_assert(sizeof(DeferredChange) == 20, "a deferred entry is 20 bytes");
// The list: a header of capacity, count and owning VI, then the entries.
struct DeferredListHeader {
  int32 capacity;
  int32 count;
  UHandle vi;
};
static_assert(sizeof(DeferredListHeader) == 12, "the list header is 12 bytes");
constexpr int32 kDeferredGrowth = 64;

// ---- The run ----

// Runs the manager on the VI's panel top object and, when that gave 0, on
// its diagram's, unless bit 0x1000 of its second flag word is set; then
// ends the deferred list of the VI. The first error.
MgErr DataMgrRunOnVI(UHandle vi);
// Walks up from the object to a data controller, a Front Panel or a
// Diagram, sends it DataOp (mode 1) and runs the root program it closes.
// 0, or the latched error (2 when memory ran out, or a program's error).
MgErr DataMgrRunOnObj(OHeap heap, int32 obj);
// Whether a run is in progress.
bool DataMgrBusy();

// ---- Deferred changes ----

// Appends a change; 0, or 2 when memory ran out (the list is then ended).
// Ignored (0) while the heap's VI is in a run state other than 0 and 1.
MgErr DataMgrDeferChange(OHeap heap, int32 obj, OHeap sourceHeap, int32 source, int32 flags);
// Marks the first entry from that source heap to close its windows; 0 when
// found, 1 otherwise.
int32 DataMgrMarkSourceHeap(OHeap sourceHeap);
// Where the object's data comes from: 1 when a deferred entry decided it
// (the later of two entries wins; an entry with flag 8 names the
// replacement and ends the scan), else 0 with the undo backup as source, or
// flags 2 when the VI keeps no undo information. Any out argument may be
// null.
int32 DataMgrFindSource(OHeap heap, int32 obj, OHeap *sourceHeap, int32 *source, int32 *replacement, int32 *flags);
// Undo reverses a replacement: the entry that took its data from the
// replaced object takes it from that object's own source.
void DataMgrRedirectReplacement(OHeap heap, int32 obj);
// Ends the list when it belongs to the VI: entries marked to close act,
// then the list goes. A list of another VI is left alone.
void DataMgrEndDeferredList(UHandle vi);
// The entries of the open list (tests and the undo layer); null and 0
// without a list.
const DeferredChange *DataMgrDeferredEntries(int32 *count);
UHandle DataMgrDeferredOwner();

// ---- Building programs (DataOp methods only) ----

// Begins a program under the key; kinds kProgOpen ... kProgDefault.
void DataMgrBeginProgram(int32 key, int32 kind, ConstTDPtr type);
// The same, and the program becomes the run's root.
void DataMgrBeginRootProgram(int32 key, int32 kind, ConstTDPtr type);
// Appends one instruction. Opcode 5 with b 0 is stored as 20; opcode 4's
// key is resolved to its program now; opcode 13 closes the program (and a
// closed root runs at once). Arguments that are pointers pass as int32
// (the engine is 32-bit).
void DataMgrEmit(int32 opcode, int32 a = 0, int32 b = 0, int32 c = 0);
// A unit instruction (16 or 17) with the numeric type and the unit's
// offset and factor.
void DataMgrEmitUnitConvert(int32 opcode, int32 numericType, float64 offset, float64 factor);
// Opcode 7: the source array of `sourceDims` dimensions into the
// destination of `destDims`, copied by its type, or converted to the type
// `convertTo` (the destination's element at the source's dimensions) when
// that is not 0.
void DataMgrEmitChangeDims(int32 arrayType, int32 sourceDims, int32 destDims, int32 convertTo);
// The latched error of the run (0 or 2, or a program's error).
MgErr DataMgrLatchedError();
// Latches error 2 (a failed allocation in a DataOp method).
void DataMgrLatchMemoryError();
// A descriptor kept whole for the rest of the run, as an instruction
// argument (the type lists it comes from may move while objects are
// reallocated); 0 for none, or when memory ran out (latched).
int32 DataMgrKeepType(ConstTDPtr td);
// A cell holding the address, kept for the run: the "handle" argument of
// opcodes 2 and 18 that points at an address found while building.
int32 DataMgrKeepPointer(UPtr p);
// Whether a program is registered under the key in this run.
bool DataMgrHasProgram(int32 key);

// Runs a program on a source and destination (either may be null); the
// first error ends it and every calling program.
MgErr DataMgrExecute(UHandle program, UPtr source, UPtr destination);
// Builds a program handle from instructions (tests and benchmarks; calls
// must hold program handles). Null when memory ran out.
UHandle DataMgrNewProgram(const DataInstr *instrs, int32 count);

// Reshapes an array from `oldDims` dimensions to `newDims`: more prefixes
// sizes of 1 (0 when empty), fewer drops the outermost sizes and keeps the
// elements the remaining sizes hold. 0, or 2 when memory ran out.
MgErr ArrayChangeDims(ConstTDPtr elemType, int32 newDims, int32 oldDims, UHandle *array);

// Packs a point into the int32 argument of opcodes 23 and 26 and back.
inline int32 DataPackPoint(Point p) {
  return static_cast<int32>((static_cast<uInt32>(static_cast<uInt16>(p.h)) << 16) | static_cast<uInt16>(p.v));
}
inline Point DataUnpackPoint(int32 w) {
  return Point{static_cast<int16>(w & 0xFFFF), static_cast<int16>(static_cast<uInt32>(w) >> 16)};
}

// ---- Neighbours ----

// What the data manager, the class programs and the increment arrows need
// from the areas above the controls (the compiler's allocator, the units of
// the run-time library and the panel's unit labels, the range display, the
// VI manager's holder VIs and heap windows) and from those not built yet
// (the undo layer's look-up, the graph cursors).
struct DataMgrNeighbours {
  // DSReallocObject: the object's data placed in its VI's data space; 0 or
  // an error. Required.
  MgErr (*dsReallocObject)(OHeap heap, int32 obj) = nullptr;
  // UnitConvertValue of the run-time library (toBase 1: factor x (v +
  // offset); 0: v / factor - offset). Required.
  void (*unitConvertValue)(const void *value, int16 toBase, void *out, int16 code, float64 offset,
                           float64 factor) = nullptr;
  // ParseUnitLabel of a unit label part: 1 with its offset and factor.
  // Empty: no unit (0).
  int32 (*parseUnitLabel)(OHeap heap, int32 label, float64 *offset, float64 *factor) = nullptr;
  // UnitConvertForDisplay and NumGetUnitConversion of a control: 1 when it
  // shows a unit. Empty: no units.
  int32 (*unitConvertForDisplay)(OHeap heap, int32 obj, const void *value, int16 toBase, void *out) = nullptr;
  int32 (*unitConversion)(OHeap heap, int32 obj, float64 *offset, float64 *factor, int16 *code) = nullptr;
  // UpdatePartRangeStatus of a digital display part. Empty: no range
  // display.
  int32 (*updatePartRangeStatus)(OHeap heap, int32 part) = nullptr;
  // UndoLookupBackup: 0 with *backup the object's copy in the open
  // transaction (or the object, when it is a copy), 0 with *backup 0 when it
  // was not backed up, 2 when the VI keeps no backups. Empty: the data
  // hooks' undoGetBackup answers, and no undo layer at all gives 2.
  int32 (*undoLookupBackup)(OHeap heap, int32 obj, int32 *backup) = nullptr;
  // Whether the VI is the holder VI that palette objects are loaded into,
  // and ClearHolderVI (the VI manager's). Empty: no holder VIs.
  Bool32 (*isHolderVI)(UHandle vi) = nullptr;
  void (*clearHolderVI)(UHandle vi) = nullptr;
  // CloseHeapWindows of a source heap (the VI manager's). Empty: no windows
  // to close.
  void (*closeHeapWindows)(OHeap heap) = nullptr;
  // GraphCursorsNewData: a graph's cursors re-read against new data; 0 or
  // an error. Empty: no cursors (0).
  MgErr (*graphCursorsNewData)(OHeap heap, int32 graph) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("dsReallocObject", kxplat::kHookRequired, dsReallocObject);
    v("unitConvertValue", kxplat::kHookRequired, unitConvertValue);
    v("parseUnitLabel", kxplat::kHookOptional, parseUnitLabel);
    v("unitConvertForDisplay", kxplat::kHookOptional, unitConvertForDisplay);
    v("unitConversion", kxplat::kHookOptional, unitConversion);
    v("updatePartRangeStatus", kxplat::kHookOptional, updatePartRangeStatus);
    v("undoLookupBackup", kxplat::kHookOptional, undoLookupBackup);
    v("isHolderVI", kxplat::kHookOptional, isHolderVI);
    v("clearHolderVI", kxplat::kHookOptional, clearHolderVI);
    v("closeHeapWindows", kxplat::kHookOptional, closeHeapWindows);
    v("graphCursorsNewData", kxplat::kHookOptional, graphCursorsNewData);
  }
};
DataMgrNeighbours &DataMgrHooks();

// Fills the DataOp slot of every class (dataop.cpp).
void RegisterDataOpMethods();

// The Load (message 12) and Unload (message 13) methods of the panel and
// diagram classes, the helpers they share, the marking of objects of older
// VIs for conversion and the conversion passes run after a VI's heaps are
// loaded.
//
// A heap read from a file is outside input: every field a method reads is
// checked to lie inside the object, every count and length read from a
// resource is checked against that resource, and what does not fit fails
// the object's load with mCorruptErr (74) instead of being followed. A
// Load method first takes over the slots it owns (their stored words are
// meaningless in memory) so that a later Unload frees only what a Load
// made; the Unload methods free a slot only when it holds a live handle.
#pragma once

#include "hooktable.h"

#include "kxvirecord.h"
#include "mgobjheap.h"
#include "mgtextedit.h"
#include "mgtypes.h"

// Fills the Load and Unload slots of every class of panel and diagram
// heaps. Called once while the class table is built.
void RegisterLoadMethods();

// ---- Heap and VI words the methods read ----

// The root word (byte offset) that holds the resource file the objects of
// a heap read their resources from while the heap is loaded.
constexpr int32 kRootResFileByte = 48;
// Heap header flags: objects to convert, texts to re-lay.
enum : int32 { kHeapFlagMutate = 0x20000, kHeapFlagRelayText = 0x2000000 };
// Object flag: this object is to be converted.
constexpr int32 kObjFlagMutate = 0x4000;
// The change marks that decide conversions.
enum : uInt32 { kDocModVersionConvert = 0x10000004, kDocModOtherPlatform = 0x10000800 };
// The smallest data-space offset of a datum: the data-space header's size.
constexpr int32 kMinDataOffset = 528;

// ---- Shared helpers ----

namespace kx {
// The VI whose heap this is, and its saved version (0 without a VI).
VIVersionCode HeapVIVersion(OHeap heap);
// The resource file stored in the heap root while the heap loads (0: none).
ResFileRefNum HeapLoadFile(OHeap heap);
// Records a text record or handle that an editing method (Init, Copy) put
// in an object's slot, so that the class's Unload frees it as it frees
// what Load made.
void LoadNoteMade(const void *p);
// ClusterElemDataOffset for references read from files: *found false (and
// no assertion) when no element of the cluster starts there.
int32 ClusterElemOffsetIfAny(UHandle clusterTD, int32 descOffset, bool *found);
}  // namespace kx

// The data offset of the element whose descriptor starts at byte
// `descOffset` of the cluster descriptor in `clusterTD`. 0, and an
// assertion, when no element starts there or the handle is null.
int32 ClusterElemDataOffset(UHandle clusterTD, int32 descOffset);

// Re-maps the type reference at `typeRefField` of an object for string
// descriptors grown on load and, unless the VI has compiled code, stores
// the element's data offset at `offsetField`. 0, or mCorruptErr when the
// reference names no element of the data-space type map.
MgErr RemapDataOffset(OHeap heap, int32 obj, int32 typeRefField, int32 offsetField);

// Converts a type map held in a handle from standard to native order,
// growing its string descriptors while the string-descriptor conversion
// flag of the type layer is set (SetTDStringMutation). 0, or mCorruptErr
// when the descriptor does not hold together (the handle is then unusable).
MgErr TDStandardizeHandle(UHandle handle);

// Reads the 'STRG' resource with the next resource-counter id from the
// heap's load file and answers it as a long string (an AZ handle the caller
// owns): a resource shorter than 4 bytes or a missing one gives an empty
// string; one whose size is its length word plus 4 is taken as it is; any
// other is an older bare text and gets a length word in front. Null only
// when memory runs out.
LStrHandle ReadObjString(OHeap heap);
// The same from a resource's bytes (the three forms); null on memory.
LStrHandle ObjStringFromBytes(const uInt8 *bytes, int32 size, Bool32 present);

// Marks an object of a panel or diagram heap for conversion after loading
// (heap flag 0x20000, object flag 0x4000), unless the VI's diagram is not
// available ("loading compatible version").
void MarkObjForMutation(OHeap heap, int32 obj);
// MarkObjForMutation when the heap's VI was saved below `version`.
void MarkIfBelow(OHeap heap, int32 obj, VIVersionCode version);

// The conversion of marked objects after both heaps are loaded: 0, or 2
// when a class's conversion failed.
int32 MutateVIObjects(InstrHandle vi);
// The conversion of the data objects of a VI saved before type heaps.
MgErr MutateDataObjects(OHeap heap);

// ---- What the methods need from subsystems built beside or after them ----

struct LoadMethodNeighbours {
  // UpdatePartImageFlag. Empty: the flags stay.
  void (*updatePartImageFlag)(OHeap heap, int32 owner, int32 part) = nullptr;
  // MarkCtlForPrimMutation / MarkSubVIForPrimMutation. Empty: nothing is
  // replaced by a built-in control or function.
  Bool32 (*ctlReplacedByBuiltIn)(OHeap heap, int32 ctl) = nullptr;
  Bool32 (*subVIReplacedByBuiltIn)(OHeap heap, int32 node) = nullptr;
  // The engine's tag table and tag callback. Empty: none (0).
  int32 (*tagTable)() = nullptr;
  int32 (*tagCallback)() = nullptr;
  // Attaches the panel to the data space and detaches it keeping the
  // record flag. Empty: the data space's panel word is set and cleared.
  void (*attachPanel)(OHeap heap, UHandle ds) = nullptr;
  void (*detachPanel)(OHeap heap, UHandle ds) = nullptr;
  // Pixmaps: made again at a depth, released. Empty: no pixmap.
  void (*makePixmap)(OHeap heap, int32 obj, int32 depth) = nullptr;
  void (*releasePixmap)(OHeap heap, int32 obj) = nullptr;
  // The wire's own unload. Empty: nothing.
  void (*signalUnload)(OHeap heap, int32 signal) = nullptr;
  // Whether an owner lays out the text of its label part (graphs and
  // scales answer for parts 10, 11, 16). Empty: 1.
  int32 (*ownerLaysOutLabel)(OHeap heap, int32 owner, int32 part) = nullptr;
  // The text rectangle of a label within its bounds. Empty: the bounds.
  void (*labelTextRect)(OHeap heap, int32 label, Rect *r) = nullptr;
  // Shows string n of a multi-label's list. Empty: the record's text
  // becomes that string.
  void (*showMultiLabelString)(OHeap heap, int32 label, int32 n) = nullptr;
  // The engine's label text colour. Empty: black.
  uInt32 (*labelTextColor)() = nullptr;
  // Conversion pass services: the selection cleared, run or edit mode.
  // Empty: nothing.
  void (*clearSelection)(OHeap heap) = nullptr;
  void (*setRunMode)(InstrHandle vi, Bool32 run) = nullptr;
  // A type descriptor object made from a DataObject (booleans rewritten,
  // the older cluster layout fixed, names canonical), registered with the
  // VI's types: the new object's offset in *made. Empty: 53.
  MgErr (*typeDescFromDataObject)(OHeap heap, int32 dataObj, int32 *made) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("updatePartImageFlag", kxplat::kHookOptional, updatePartImageFlag);
    v("ctlReplacedByBuiltIn", kxplat::kHookRequired, ctlReplacedByBuiltIn);
    v("subVIReplacedByBuiltIn", kxplat::kHookRequired, subVIReplacedByBuiltIn);
    v("tagTable", kxplat::kHookOptional, tagTable);
    v("tagCallback", kxplat::kHookOptional, tagCallback);
    v("attachPanel", kxplat::kHookOptional, attachPanel);
    v("detachPanel", kxplat::kHookOptional, detachPanel);
    v("makePixmap", kxplat::kHookOptional, makePixmap);
    v("releasePixmap", kxplat::kHookOptional, releasePixmap);
    v("signalUnload", kxplat::kHookOptional, signalUnload);
    v("ownerLaysOutLabel", kxplat::kHookOptional, ownerLaysOutLabel);
    v("labelTextRect", kxplat::kHookOptional, labelTextRect);
    v("showMultiLabelString", kxplat::kHookOptional, showMultiLabelString);
    v("labelTextColor", kxplat::kHookOptional, labelTextColor);
    v("clearSelection", kxplat::kHookOptional, clearSelection);
    v("setRunMode", kxplat::kHookOptional, setRunMode);
    v("typeDescFromDataObject", kxplat::kHookOptional, typeDescFromDataObject);
  }
};
LoadMethodNeighbours &LoadMethodHooks();

// Load-time conversion of older primitives, VIs and controls: the marking
// of primitive nodes while a VI of an older engine loads, the built-in
// tables of library VIs and control files that became primitives, property
// nodes or newer controls, and the mutations that replace marked objects
// once the VI's heaps are loaded.
#pragma once

#include "hooktable.h"

#include "kxdatatype.h"
#include "kxvirecord.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// Step 3 of loading a primitive node: by its resID and the VI's saved
// version, marks the node for conversion (MarkObjForMutation) or adjusts
// its flags at once. `index` is the node's (repaired) table index.
void PrimMarkForConversion(OHeap heap, int32 node, int32 index);

// ---- Terminal maps ----

// One entry per terminal of the new node: bit 15 leaves it unwired; else
// the low bits name the old terminal whose wire moves to it; bit 14 takes
// the old wire through an Unbundle at its source instead (the value the
// old VI returned alone now comes from the new node's error cluster).
enum : int32 { kMapUnwired = 0x8000, kMapUnbundle = 0x4000, kMapTermBits = 0x3FFF };

// ---- The built-in tables ----

struct BuiltInVIRow {
  const char *name;
  int16 resID;         // the new primitive; 1920 for a property node
  const int16 *map;
  int16 mapLen;
  int32 expected;      // index into the expected connector types, -1 for none
  VIVersionCode limit; // converted when saved below this version
};
constexpr int32 kBuiltInVIRows = 133, kPropertyNodeResID = 1920;
extern const BuiltInVIRow kBuiltInVIs[kBuiltInVIRows];

struct AttributeRow {
  const char *name;
  uInt32 attribute;
  int16 items;  // 1 reader, 2 writer
  const int16 *map;
  int16 mapLen;
};
constexpr int32 kAttributeRows = 46;
extern const AttributeRow kAttributes[kAttributeRows];

struct ControlRow {
  const char *name;
  const char *className;  // of a built-in control, or null
  int32 controlId;
  const char *file, *library;  // the replacing control file, or null
  VIVersionCode limit;
};
constexpr int32 kControlRows = 12;
extern const ControlRow kControls[kControlRows];

// The expected connector type of a row (a function type), null for none.
ConstTDPtr BuiltInVIExpectedType(const BuiltInVIRow &row);

// ---- Finding what converts ----

// Whether a VI of this name, called with this connector type (null: none)
// from a VI saved in `version`, is converted: 1 with the new primitive's
// resID (0 for a replacing VI), the class of the new node, the replacing
// VI's name (empty for a built-in) and the terminal map; else 0.
int32 PrimFindConvertedVI(ConstPStr name, ConstTDPtr connType, int32 *resID, int32 *classIndex, PStr replacing,
                          const int16 **map, int32 *mapLen, VIVersionCode version);
// Whether a control file is replaced: 1 with the class name of a built-in
// control and its id (empty and 0 otherwise), or the replacing file and its
// library (empty for none); else 0.
int32 PrimFindConvertedCtl(ConstPStr name, PStr className, int32 *controlId, PStr file, PStr library,
                           VIVersionCode version, ConstTDPtr controlType);
// The sub-VI a node calls and its connector type, and whether it converts.
Bool32 SubVIConvertsToBuiltIn(OHeap heap, int32 node);
Bool32 CtlConvertsToBuiltIn(OHeap heap, int32 ctl);
// Mark the node or control for conversion when it converts.
void MarkSubVIForPrimMutation(OHeap heap, int32 node);
void MarkCtlForPrimMutation(OHeap heap, int32 ctl);

// ---- Conversion of marked objects ----

// 0x8000 when the node was replaced, 0 when nothing changed, other bits as
// the steps give (16 when a new node could not be made).
int32 MutatePrim(OHeap heap, int32 node);
// 0x8000 replaced by a primitive or another sub-VI node, 0x8080 by a
// property node, 16 when the new node could not be made, 0 unchanged.
int32 MutateSubVIToPrim(OHeap heap, int32 node);
// 0x8080 with the property node in *made, 0 when the name is no attribute
// or the map names a missing old terminal.
int32 MutateVIToProp(OHeap heap, int32 node, ConstPStr name, const int16 *map, int32 mapLen, int32 *made);
// The replacing control, or 0.
int32 MutateCtl(OHeap heap, int32 ctl);

// Installs the marking predicates into the loader's hooks.
void InstallPrimConversion();

// What the conversion needs from subsystems built beside or after it.
struct PrimConvertNeighbours {
  // The conversion table of the conversion files: a replacing VI (and its
  // map) for a name, type and version. Empty: no conversion files.
  Bool32 (*findConvertedVI)(ConstPStr name, ConstTDPtr connType, VIVersionCode version, PStr replacing,
                            const int16 **map, int32 *mapLen) = nullptr;
  Bool32 (*findConvertedCtl)(ConstPStr name, VIVersionCode version, PStr file) = nullptr;
  // Registers a datalog-retrieval node's link again. Empty: nothing.
  void (*reregisterDatalog)(OHeap heap, int32 node) = nullptr;
  // The object-manager information of an attribute id. Empty: none.
  Bool32 (*attributeInfo)(uInt32 attribute) = nullptr;
  // A control made from a control file at a point of a panel. Empty: none.
  int32 (*controlFromFile)(OHeap heap, ConstPStr library, ConstPStr file, Point at) = nullptr;
  // A line of the compile log. Empty: a debug line.
  void (*compileLog)(const char *line) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("findConvertedVI", kxplat::kHookOptional, findConvertedVI);
    v("findConvertedCtl", kxplat::kHookOptional, findConvertedCtl);
    v("reregisterDatalog", kxplat::kHookOptional, reregisterDatalog);
    v("attributeInfo", kxplat::kHookOptional, attributeInfo);
    v("controlFromFile", kxplat::kHookOptional, controlFromFile);
    v("compileLog", kxplat::kHookOptional, compileLog);
  }
};
PrimConvertNeighbours &PrimConvertHooks();

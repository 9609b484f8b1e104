// Unit labels of panel objects: the unit a control or a scale shows its
// values in, converting values for display, and re-typing a control for a
// new unit label.
#pragma once

#include "hooktable.h"

#include <string>

#include "kxscalemap.h"
#include "kxunits.h"
#include "mgobjheap.h"
#include "mgstring.h"

// ---- Unit labels of panel objects (user-interface thread) ----

// The unit a control (or a scale of a graph or control) shows its values
// in: a scale of a graph or chart uses the graph's unit label of its axis
// (parts 18, 19, 68 to 71, 72, 73), as float64; otherwise the control's
// data (the element of an array, the first of a cluster) must have a unit,
// and its unit label (part 65 of the control or the nearest owner with one)
// must name a unit of the same dimension. 1 with the offset, factor, type
// code and the label's flags; 0 when the object shows no usable unit.
int32 GetUnitLabelConv(OHeap heap, int32 obj, float64 *offset, float64 *factor, int16 *code, int32 *labelFlags);
// Parses a unit label's text (or, with no label, the C string) without
// numbers: "?" marks of an earlier error are removed (and the cleaned text
// put back); on an error a "?" is inserted where it lies (while the text
// stays within 255 bytes) and 0 returned with offset and factor 0. Then,
// with a descriptor, 1 when the unit is the descriptor's; with a numeric
// type code, the type ID of a new descriptor of that code with the unit
// (0 for an empty unit); else 1. Offset and factor (either may be null)
// receive the unit's.
int32 ParseUnitLabel(OHeap heap, int32 label, int16 numericCode, float64 *offset, float64 *factor, ConstTDPtr td,
                     const char *text);
// A value converted to base units (toBase) or from them into the object's
// unit label: 1 when converted, 0 when the object has no usable label.
int32 UnitConvertForDisplay(OHeap heap, int32 obj, const void *value, int16 toBase, void *out);
// Keeps a copy of a label's non-empty text with its part id and order (the
// previous copy goes); ForgetLastUnitLabel drops it. LastUnitLabel gives
// the text when the keys are those of the copy.
void SaveLastUnitLabel(OHeap heap, int32 label);
void ForgetLastUnitLabel();
bool LastUnitLabel(int16 partId, int16 order, std::string *text);

// ---- Re-typing a control for its unit label, and its scale ----

// The unit fields of a scale's data at its data-space offset: the range
// (minimum, maximum, increment), two values adjusted only in mode 0, the
// multiplier and offset its labels are shown with, and the mode word.
struct ScaleUnitData {
  float64 minimum, maximum, increment;
  float64 further[2];
  float64 multiplier, offset;
  float64 angles[2];
  int16 geometry[5];
  int16 mode;  // 0 linear: the further increments are differences too
};
static_assert(offsetof(ScaleUnitData, multiplier) == offsetof(ScaleData, dMultiplier) &&
                  offsetof(ScaleUnitData, mode) == offsetof(ScaleData, funIdx),
              "the unit fields are those of the scale's mapping record");

// What the unit-label operations need from the panel objects, the data
// manager, the VI windows and the dialogs. Empty hooks give the answer
// beside them.
class UnitDialogBox;
struct UnitNeighbours {
  // Whether the VI's panel may change its types. Empty: while the VI is
  // neither reserved nor running.
  Bool32 (*panelMayChangeTypes)(UHandle vi) = nullptr;
  // The engine's floating-kind setting (0 float32, 1 float64, 2 extended).
  // Empty: 1.
  int32 (*floatKind)() = nullptr;
  // Marks the control for type propagation; rebuilds its data for a new
  // type (0 or an error). Empty: nothing to do.
  void (*markTypeProp)(OHeap heap, int32 obj) = nullptr;
  MgErr (*rebuildData)(OHeap heap, int32 obj) = nullptr;
  // Marks a terminal and its wire broken. Empty: nothing is marked.
  void (*markTermBroken)(OHeap heap, int32 terminal) = nullptr;
  // Runs dialog 6200's modal loop: item changes go to UnitDialogBox::Hit; true
  // when it ended with OK. Empty: cancelled.
  Bool32 (*runDialog)(UnitDialogBox *dialog) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("panelMayChangeTypes", kxplat::kHookOptional, panelMayChangeTypes);
    v("floatKind", kxplat::kHookOptional, floatKind);
    v("markTypeProp", kxplat::kHookOptional, markTypeProp);
    v("rebuildData", kxplat::kHookOptional, rebuildData);
    v("markTermBroken", kxplat::kHookOptional, markTermBroken);
    v("runDialog", kxplat::kHookOptional, runDialog);
  }
};
UnitNeighbours &UnitNeighbourHooks();

// Rescales the object's scale (part 17) from the old label text to the new
// one (either may be null): the range back into base units with the old
// unit, then into the new unit; multiplier and offset follow. 0x10000.
int32 RescaleForUnitLabel(OHeap heap, int32 obj, LStrHandle newText, LStrHandle oldText);
// After the control's unit label (part 65) was edited: parses it (an error
// marks it with "?" and gives the invalid unit), re-types the control when
// its dimension changed (or sets the label back when the panel may not
// change types), else adjusts its scale. The flags of what changed (0x10000,
// 0x80000 when re-typed), 0 when the type could not be changed and the
// label was set back.
int32 ApplyUnitLabel(OHeap heap, int32 obj);

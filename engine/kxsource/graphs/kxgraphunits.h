// Graph unit labels: a scale of a graph shown in the unit its label names.
#pragma once

#include "mgobjheap.h"
#include "mgtypes.h"

// Unit label parts of a graph: X, Y (one per plot area), Z.
enum : int32 { kPartXUnitLabel = 71, kPartYUnitLabel = 72, kPartZUnitLabel = 73 };

// Shows the axis scale of a unit label (part 71 X, 72 Y of the same order,
// 73 Z) in the unit `text` names: with offset o and factor f of the unit
// as the unit parser gives them (a value v in base units shows as
// v / f - o), the scale's multiplier becomes M0 / f and its offset
// O0 / f - o, where M0 and O0 are the scale's own in base units (taken back
// from `previous`, the unit it showed before: M0 = M * f',
// O0 = (O + o') * f'; 1 and 0 without one). A text that
// is no unit gives multiplier 1 and offset 0. 0, mgArgErr for another part
// id or a missing scale, or the scale backup's error.
MgErr GraphApplyUnitTextToScale(OHeap heap, int32 graph, int32 partId, int32 order, const char *text,
                                const char *previous);
// The same with the text of the label object.
MgErr GraphApplyUnitToScale(OHeap heap, int32 graph, int32 partId, int32 order, int32 label, const char *previous);

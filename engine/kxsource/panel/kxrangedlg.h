// The Data Range command of a numeric control (its pop-up item).
#pragma once

#include "kxpanel.h"

// The dialog's layout and the alert's texts in the main resource file.
enum : int32 { kRangeDialogId = 2200, kRangeAlertListId = 11210 };

// Runs the Data Range dialog for the control (a numeric, or a cluster of
// numerics) and applies it: the settings of the range word, the minimum,
// maximum and increment of its range data and its default value, each with
// its undo backup and the VI marked. The reply flags (0x20 when the range
// changed, 0x80 when the indicator came or went, 0x10 when a backup
// failed); 0 when cancelled.
int32 DataRangeCommand(OHeap heap, int32 control);

// The representation of a menu index (1 adapt to source, 4..15 a type code;
// 0 nothing): the control's type (every element of a cluster of numerics)
// takes the code, its value, default and range data are placed anew and
// converted, and a complex type loses its range checks. 4 (36 when the
// checks were dropped) with FixZeroIncrement's flags; 0 unchanged; 0x10
// when a backup or the new data failed.
int32 SetNumericRepresentation(OHeap heap, int32 control, int32 menuIndex);

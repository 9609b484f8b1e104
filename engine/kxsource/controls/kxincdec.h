// Increment and decrement: the arrows of numerics, rings and slides and the
// Up and Down keys in a numeric's digital display step the control's value
// by one step of its representation, inside its data range (or wrapping, for
// rings), repeat while held, speed up after a run of steps, take the step
// from the digit under the text cursor, and pass over ring items that
// cannot be chosen.
//
// The caller owns the tracking: it fills a step record with IncDecSetup,
// calls IncDecControl with a first-step action and, while the button stays
// down, again with the matching repeat action. User-interface thread only.
#pragma once

#include <cstddef>

#include "mgobjheap.h"
#include "mgtypes.h"

// One value of any numeric representation. Eight bytes hold every integer
// (64-bit ones included) and 12 an extended value; the slot is 16 so that
// an int64 and a long double both fit aligned.
struct IncDecValue {
  alignas(8) uInt8 bytes[16];
};
static_assert(sizeof(IncDecValue) == 16, "a value slot is 16 bytes");

// Actions: a first step up or down, and the repeats while held.
enum : int16 { kIncDecUp = 1, kIncDecDown = 2, kIncDecRepeatUp = 3, kIncDecRepeatDown = 4 };
// Kinds: 0 numeric, 1 ring (bit 0: the value wraps at the limits), 2 slide.
enum : int16 { kIncDecNumeric = 0, kIncDecRing = 1, kIncDecSlide = 2, kIncDecWraps = 1 };
// Option bit 1: fast repeat and acceleration allowed.
enum : int16 { kIncDecFast = 2 };
// Range flags (the range word's): no minimum, no maximum, no increment.
enum : int16 { kIncDecNoMin = 0x20, kIncDecNoMax = 0x40, kIncDecNoInc = 0x80 };
// State flags.
enum : int32 { kIncDecStarted = 0x1, kIncDecWaiting = 0x8, kIncDecScaled = 0x10 };

// The timing state of one held arrow.
struct IncDecState {
  IncDecValue step;  // the step in use
  uInt32 lastTime;   // MilliSecs of the last step shown
  int32 count;       // steps shown at the current step size
  int32 flags;       // kIncDecStarted, kIncDecWaiting, kIncDecScaled
};

struct IncDecRec {
  int16 options;       // kIncDecFast
  int16 action;        // kIncDecUp ... kIncDecRepeatDown
  int16 type;          // numeric type code, the enumeration bit cleared
  int16 selStart;      // text selection in the digital display, -1 none
  int16 selEnd;        // (the end is the text cursor)
  int16 factor;        // 16, 8 or 2 for hexadecimal, octal, binary; else 10
  int16 kind;          // kIncDecNumeric, kIncDecRing (| kIncDecWraps), kIncDecSlide
  int16 rangeFlags;    // kIncDecNoMin | kIncDecNoMax | kIncDecNoInc
  int16 format;        // the digital display's format code
  int16 spare;
  IncDecValue value;
  IncDecValue maximum;
  IncDecValue minimum;
  IncDecValue increment;
  void *destination;   // where the new value is written (the operate value)
  UHandle text;        // the digital display's text (an LStrHandle), or null
  IncDecValue currentStep;
  IncDecState state;
};

// ---- Per-type step routines ----

// Operations: 0 scale the step (*b is +1 multiply, -1 divide; 0 when
// scaled), 1 is the value a aligned to the step b, 2 is the step a zero,
// 3 apply the step a to the value b (0 when it stays in range; 1 leaves the
// attempted value), 4 apply the range flags to the limits and increment.
enum : int32 { kIncDecOpScale = 0, kIncDecOpAligned = 1, kIncDecOpZero = 2, kIncDecOpApply = 3, kIncDecOpFlags = 4 };
using IncDecProc = int32 (*)(int32 op, IncDecRec *rec, void *a, void *b);
int32 IncDecInt8Proc(int32 op, IncDecRec *rec, void *a, void *b);
int32 IncDecInt16Proc(int32 op, IncDecRec *rec, void *a, void *b);
int32 IncDecInt32Proc(int32 op, IncDecRec *rec, void *a, void *b);
int32 IncDecInt64Proc(int32 op, IncDecRec *rec, void *a, void *b);
int32 IncDecUInt8Proc(int32 op, IncDecRec *rec, void *a, void *b);
int32 IncDecUInt16Proc(int32 op, IncDecRec *rec, void *a, void *b);
int32 IncDecUInt32Proc(int32 op, IncDecRec *rec, void *a, void *b);
int32 IncDecUInt64Proc(int32 op, IncDecRec *rec, void *a, void *b);
int32 IncDecSglProc(int32 op, IncDecRec *rec, void *a, void *b);
int32 IncDecDblProc(int32 op, IncDecRec *rec, void *a, void *b);
int32 IncDecExtProc(int32 op, IncDecRec *rec, void *a, void *b);
// The routine of a type code; null for the complex codes 12 to 14.
IncDecProc IncDecProcOfType(int32 type);

// ---- Steps ----

// One call of a held arrow: 8 when the record's value should be shown now,
// 0 otherwise (see incdec.cpp for the pacing).
int32 IncDecStep(OHeap heap, int32 control, IncDecRec *rec);
// A ring stepped, passing over items marked unselectable in run mode; the
// result flags as IncDecControl.
int32 IncDecRing(OHeap heap, int32 ring, IncDecRec *rec, void *value, int32 type);
// Steps a control (a Ring through IncDecRing). With bit 8 of the result the
// value is backed up for undo (not for part 8002), written to the record's
// destination, the range status refreshed and the digital display
// rewritten from `value` (its flags or-ed in).
int32 IncDecControl(OHeap heap, int32 control, IncDecRec *rec, void *value, int32 type);

// ---- Set-up ----

// Fills the record from the control: type and range flags, destination and
// value (not for a cluster-typed control, whose caller sets them), range,
// text selection of the digital display when fromText and it has text,
// factor, ring and slide limits. The address of the operate value, or null
// when the control has none.
void *IncDecSetup(OHeap heap, int32 control, IncDecRec *rec, Bool32 fromText);
// IncDecSetup on a value the caller already holds (a cluster element, or a
// value outside the data space).
void *IncDecSetupAt(OHeap heap, int32 control, IncDecRec *rec, Bool32 fromText, void *value);
// The range flags and the type code (a cluster's first element; the
// enumeration bit cleared); a code outside 1 to 30 is reported.
int32 IncDecReadType(OHeap heap, int32 control, IncDecRec *rec);
// Minimum, maximum and increment from the data-range record at the
// data-space offset, each unless its range flag says it is not in force.
void IncDecReadRange(OHeap heap, int32 control, IncDecRec *rec, int32 rangeOffset);
// 1 of the type (1.0 for the floating types) into the slot.
void IncDecUnitIncrement(void *slot, int32 type);
// The step of the digit under the text cursor, in the type, into the slot:
// by the format, absolute time (512 to 1536), relative time (200 to 299)
// or decimal.
void IncDecDigitIncrement(OHeap heap, int32 control, const uInt8 *text, int32 length, int32 cursor, void *slot,
                          int32 type, int32 format, const void *value);
// The digit steps as doubles: 0 (or a non-positive step) means "use the
// default step".
float64 IncDecDecimalDigit(const uInt8 *text, int32 length, int32 cursor, int32 type);
float64 IncDecRelTimeDigit(const uInt8 *text, int32 length, int32 cursor);
// `secs` is the control's current value as seconds; `down` the direction.
float64 IncDecTimeStampDigit(const uInt8 *text, int32 length, int32 cursor, int32 format, float64 secs, bool down);
// The display-unit value of zero taken from the step, when the control
// shows a unit with an offset.
void IncDecRemoveUnitOffset(OHeap heap, int32 control, int32 type, void *slot);

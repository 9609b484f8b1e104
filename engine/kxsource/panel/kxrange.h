// The data range of numeric controls: the range word (`dsw`), the
// representation table, natural ranges, the Data Range dialog's value rules
// as pure functions, and the range checks and status display of controls
// on a panel.
#pragma once

#include "kxpanel.h"
#include "mgtypes.h"

// Bits of the range word.
enum : int32 {
  kDswStatusMask = 0x000C,
  kDswOutOfRange = 0x0004,
  kDswNoMin = 0x0020,
  kDswNoMax = 0x0040,
  kDswNoInc = 0x0080,
  kDswNoChecks = 0x00E0,  // also the word of a new numeric
  kDswActive = 0x0100,    // suspend, or coerce with kDswCoerce
  kDswCoerce = 0x0200,
  kDswActionBits = 0x0300,
  kDswSettings = 0x03E0,
};
// Range-display part and the reply bit of an out-of-range value.
enum : int32 { kPartRangeIndicator = 20, kRangeIndicatorTemplate = 1000, kReplyOutOfRange = 0x1000 };
// Front Panel flags: some control, some indicator out of range under an
// active action.
enum : int32 { kFPFlagControlOutOfRange = 0x20000, kFPFlagIndicatorOutOfRange = 0x40000 };
// The VI's modification code of a range settings change.
constexpr uInt32 kDocModRange = 0x22000000;

// ---- Pure rules ----

// The representation menu: index 4..15 names a type code, 1 is "adapt to
// source"; 0 for an index that holds no type. RangeRepIndex is the inverse
// (0 when the code is not in the table; the unit bit 0x10 is ignored).
int32 RangeRepCode(int32 menuIndex);
int32 RangeRepIndex(int32 code);
// The display format of the dialog's value fields for a representation
// ring entry (0..11 = menu index 4..15).
int32 RangeRingFormat(int32 ringEntry);
// The natural range of a numeric type code. Enumerations and unit types
// count as their plain type; 64-bit integers have their own range (as
// float64). False, with the debug line "bad typecode %ld" and 0..127, for
// a code that is not numeric.
bool RangeNaturalRange(int32 code, float64 *lo, float64 *hi);
bool RangeIsIntegerCode(int32 code);
// a and b near-equal: a/b - 1 within (-1e-13, 1e-13), or |a| < 1e-13 for b 0.
bool RangeNearEqual(float64 a, float64 b);
// 1 when the status becomes out of range, 0 when an out-of-range status
// changed, 2 otherwise.
int32 RangeStatusChange(int32 oldWord, int32 newResult);

// The values the Data Range dialog edits.
struct RangeDlgValues {
  float64 minimum = 0, maximum = 0, increment = 0, dflt = 0;
  int32 code = 0;  // type code
};
// The values shown when the dialog opens: a minimum without check shows the
// natural minimum, a maximum without check the natural maximum, an
// increment without check 0.
RangeDlgValues RangeDlgInitial(const RangeDlgValues &stored, int32 settings);
// The representation changed to newCode.
void RangeDlgRepChanged(RangeDlgValues *v, int32 newCode);
// Item 5..8 (minimum, maximum, increment, default) was edited to value.
void RangeDlgEdited(RangeDlgValues *v, int32 item, float64 value);
// Item 9: natural range, increment 0, default 0 (the action goes to ignore).
void RangeDlgReset(RangeDlgValues *v);
// The action ring's entry (0 ignore, 1 coerce, 2 suspend) of a word and back.
int32 RangeActionEntry(int32 dsw);
int32 RangeActionBits(int32 entry);
// The settings after OK from the values and the action ring entry.
int32 RangeDlgSettings(const RangeDlgValues &v, int32 actionEntry);

// The range word after pop-up item 121 (maximum check) or 122 (minimum
// check); the word itself for any other item.
int32 RangeMenuCheckWord(int32 dsw, int32 item);
// The range word a container derives from its elements' words.
int32 RangeCombineWords(int32 containerWord, const int32 *words, int32 count);
// The range word after FixZeroIncrement; the word itself when nothing changes.
int32 RangeFixZeroIncrementWord(int32 dsw, float64 increment);

// ---- Checks on a panel ----

// The status of the object's value from the VI's range-check procedure
// (mode 0 for every caller here): 0 without a procedure number, without a
// current data space or with bad code.
extern "C" int32 ChkRange(OHeap heap, int32 object, const void *data, int32 mode);
// The status stored into bits 0x0C of the object's word; 1 when out of range.
int32 CheckObjRange(OHeap heap, int32 object, const void *data);
// The control's status cleared and set from the reply flags (0x1000) or a
// check, shown in its indicator; the flags with 0x1000 when out of range.
int32 ShowRangeStatus(OHeap heap, int32 control, const void *data, int32 flags);
int32 CheckAndShowRange(OHeap heap, int32 control, const void *data);
void CopyRangeStatus(OHeap heap, int32 to, int32 from);
// A digital display part (8001) whose word has coerce: the status of the
// control it belongs to (up through parts 8001) rechecked; 1, else 0.
int32 UpdatePartRangeStatus(OHeap heap, int32 part);
// Keeps the out-of-range indicator (part 20) present exactly when the
// action is suspend and some check is on; 128 when it added or removed one.
int32 SetRangeIndicator(OHeap heap, int32 control);

// The controller's control checked with the controller's data; the
// controller's status set the same way; 1 when out of range.
int32 CheckDCORange(OHeap heap, int32 dco);
// The panel's suspend flags and status from its controllers with an active
// action (checked again with recheck), the run buttons redrawn; 1 when
// some control or indicator is out of range.
int32 PanelCheckRangeSuspend(OHeap heap, int32 panel, Bool32 recheck);
// The panel's status from the reply flags (0x1000: obj is out of range) or
// recomputed; the flags with 0x1000 when some value is out of range.
int32 MarkPanelOutOfRange(OHeap heap, int32 panel, int32 obj, int32 flags);
// Pop-up items 121 and 122: 0 unchanged, 32 changed, 16 when the undo
// backup fails.
int32 SetRangeCheckFromMenu(OHeap heap, int32 control, int32 item);
// The increment of a numeric's range data as float64; false without data.
bool RangeIncrement(OHeap heap, int32 control, float64 *increment);
// A zero increment with its check on turns the check off; the reply flags.
int32 FixZeroIncrement(OHeap heap, int32 control);

// The container takes the inner control's word; both indicators follow;
// 128 when bounds changed.
int32 CopyRangeSettings(OHeap heap, int32 container, int32 inner);
// An active action cleared (recursively through a cluster's elements, an
// array's element and a type definition's control), the procedure number
// dropped, the indicator updated: the flags with 0x20 and any 128.
int32 ClearRangeAction(OHeap heap, int32 control, int32 flags);
// The container's word from its elements' (its controllers' at the panel
// level, which also sets or clears the VI's "Record DS" flag); the word.
int32 CombineRangeSettings(OHeap heap, int32 container, Bool32 fromControllers);

// Installs the range display into the panel's seams.
void InstallRangeWiring();

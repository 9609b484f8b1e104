// The mapping of a scale between values and pixels, and the choice of its
// tick start, major and minor increments.
//
// A scale's mapping record (ScaleData) lives in the VI's data space at the
// scale's dsOffset. Pixel positions are window-local int16 values clamped
// to -15000..15000, 15005 standing for a value that is not a number. The
// user sees value * dMultiplier + dOffset.
#pragma once

#include <cstddef>

#include "kxctrlrecs.h"
#include "mgcolor.h"
#include "mgobjheap.h"
#include "mgtypes.h"

struct ScaleData {
  float64 dMin;         // value at the low end (may exceed dMax: a reversed scale)
  float64 dMax;         // value at the high end
  float64 dStart;       // the first major tick
  float64 dIncr;        // major increment: a difference (linear) or a ratio (log), positive
  float64 dMinInc;      // minor increment, a difference
  float64 dMultiplier;  // user units = value * dMultiplier + dOffset; 0 is repaired to 1
  float64 dOffset;
  float64 rRef;         // rotational: angle of the dMin end, counter-clockwise from +x, y up
  float64 rRng;         // rotational: angle swept from dMin to dMax, clockwise
  Point center;         // rotational: the centre
  int16 radius;         // rotational: radius of the tick circle
  int16 rMin;           // pixel of the dMin end along the axis
  int16 rMax;           // pixel of the dMax end
  int16 funIdx;         // 0 linear, 1 logarithmic (base 10)
  DColor loColor;       // colour below the range
  DColor hiColor;       // colour above the range
  UHandle List;         // markers: int32 count, then {float64 value, DColor colour}
};
static_assert(sizeof(ScaleData) == 96 && offsetof(ScaleData, dMultiplier) == 40 && offsetof(ScaleData, rRef) == 56 &&
                  offsetof(ScaleData, center) == 72 && offsetof(ScaleData, radius) == 76 &&
                  offsetof(ScaleData, rMin) == 78 && offsetof(ScaleData, rMax) == 80 &&
                  offsetof(ScaleData, funIdx) == 82 && offsetof(ScaleData, loColor) == 84 &&
                  offsetof(ScaleData, List) == 92,
              "the mapping record is a stored form");

constexpr int16 kScalePixelMax = 15000, kScalePixelNaN = 15005;
// Reply flags of the operations that change a scale.
enum : int32 { kScaleTicksChanged = 0x80, kScaleRangeChanged = 0x280, kScaleBackupFailed = 16 };
// The undo backup kind of a scale's data.
enum : int32 { kBackupScaleData = -1004 };
// The `which` of ScaleRecalcMapping that sets nothing and recomputes the ticks.
enum : int32 { kScaleSetHigh = 0, kScaleSetLow = 1, kScaleRecompute = -2 };

// Scale flags of a colour scale: colours in steps (no blending between
// markers), and the intensity form of its ramp bar.
enum : int32 { kScaleFlagColorSteps = 0x80000, kScaleFlagIntensity = 0x100000 };
// The blend of two marker colours at value between their values: each
// byte moves by the fraction, truncated toward zero; the top byte is 0.
DColor RampBlendColor(DColor a, DColor b, float64 valueA, float64 valueB, float64 value);
// The colour of a value on a mapping record's markers: the low colour below
// the first marker, the blend (or in steps the lower marker's colour)
// between two, the last marker's colour exactly at it, else the high one.
DColor ScaleDataColor(const ScaleData &d, Bool32 steps, float64 value);
// ScaleDataColor of a Scale object's record and flags; black without one.
DColor ScaleValueToColor(OHeap heap, int32 scale, float64 value);

// The mapping record at a data-space offset; null (reported) when missing.
ScaleData *ScaleDataAt(OHeap heap, int32 dsOffset);
// The mapping record of a Scale object; null when it has none.
ScaleData *ScaleDataOf(OHeap heap, int32 scale);

// Maps count values of numType (1-3, 5-7, 9-11; bit 0x10 ignored) read
// valueStride bytes apart to pixels written pixelStride bytes apart. 0, or
// mgArgErr for a type it does not map (nothing written).
MgErr ScaleValuesToPixels(OHeap heap, int32 dsOffset, int32 numType, const void *values, int32 valueStride,
                          int32 count, int16 *pixels, int32 pixelStride);
// The inverse: pixelStride counts int16 elements, valueStride bytes.
MgErr ScalePixelsToValues(OHeap heap, int32 dsOffset, int32 numType, const int16 *pixels, int32 pixelStride,
                          int32 count, void *values, int32 valueStride);
// One value; the pixel clamped between rMin and rMax.
MgErr ScaleValueToPixel(OHeap heap, int32 dsOffset, int32 numType, const void *value, int16 *pixel);
// Clamps the caller's pixel between rMin and rMax in place, then maps it.
MgErr ScalePixelToValue(OHeap heap, int32 dsOffset, int32 numType, int16 *pixel, void *value);
// Rotational scales: the point at radius pixels from the centre for a value
// (the centre for radius 0); the angle of a point about the centre in
// [0, 2 pi) (0 for the centre); the value at an angle.
MgErr RotScaleValueToPoint(OHeap heap, int32 dsOffset, int32 numType, int32 radius, const void *value, Point *point);
MgErr RotScalePointToAngle(OHeap heap, int32 dsOffset, Point point, float64 *angle);
MgErr RotScaleAngleToValue(OHeap heap, int32 dsOffset, int32 numType, float64 angle, void *value);

// Sets the high end (0), the low end (1), nothing (-2, the ticks only), or
// the increment through the tick one increment above the low end (any
// other; on a marker scale 2 and above name a marker). value is in user
// units. newIndex (may be null) receives which, or a marker's new index.
// Reply flags (0, 0x80, 0x280, 16).
int32 ScaleRecalcMapping(OHeap heap, int32 scale, int32 which, float64 value, int32 *newIndex);
int32 LinScaleSetValue(OHeap heap, int32 scale, int32 which, float64 value);
int32 LogScaleSetValue(OHeap heap, int32 scale, int32 which, float64 value);

// A major increment in user units for the range a..b with room for n
// labels, the precision P (-1: no limit) and the format word.
float64 ChooseIncrement(float64 a, float64 b, int32 n, int32 precision, int32 format);
// A major ratio for the logarithmic range a..b.
float64 ChooseLogIncrement(float64 a, float64 b, int32 n, int32 format);
// The minor increment of the scale's current mapping (its format and flags).
float64 ScaleMinorIncrement(const ScaleData &d, int32 format, int32 flags);

// The step table rows (ten rows of eight steps) and the ratio table (seven
// rows of three).
extern const float64 ScaleStepTable[10][8];
extern const float64 LogStepTable[7][3];
// The step of a row that divides span into fewer than n parts, exactly when
// one does; `third` lets the row's third step count its own divisions.
float64 PickStepFromRow(int32 row, float64 x, float64 span, int32 n, Bool32 third);
// base to the power floor(log_base(est)), not finer than the precision P
// allows (P >= 0) nor 14 powers below ref's; *exponent receives the power.
float64 StepPowerOfBase(float64 base, float64 est, float64 ref, int32 precision, int32 *exponent);

// The relative comparisons of tick values: equal within 1e-13; the next
// tick has reached the high end; a exceeds b by more than 1e-13 relative.
Bool32 NearlyEqualRel(float64 a, float64 b);
Bool32 ScaleValueReached(float64 next, float64 hi);
Bool32 ValueAbove(float64 a, float64 b);

// How many labels fit along the scale (the layout's count, or the
// estimate while it is not installed); at least 2.
int32 ScaleMaxTicks(OHeap heap, int32 scale, Bool32 rotational);

// Sets the scale's range: non-finite ends keep the current ones, equal ends
// are pulled apart, a loose-fit scale widens to whole increments unless
// noLooseFit; stored keeping the orientation, then the ticks are chosen
// again. 0 or the backup error; *changed (may be null) whether the ends
// changed.
MgErr ScaleSetRange(OHeap heap, int32 scale, float64 min, float64 max, Bool32 noLooseFit, Bool32 force,
                    Bool32 *changed);
// Widens lo..hi (lo < hi) to whole increments (ratios) of the mapping;
// whether an end changed.
Bool32 ScaleLooseFit(float64 *lo, float64 *hi, const ScaleData &d);
// After the mapping changed: the count of major ticks again, then the
// layout (when installed). 0 or the backup error.
MgErr ScaleRecalcBounds(OHeap heap, int32 scale);

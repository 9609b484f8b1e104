// The mapping of a scale between values and pixels (along a line or around
// an arc) and the choice of its tick start and increments whenever its
// range, size or format changes or the user edits an end or the increment.
#include "kxscalemap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "kxctrlneighbours.h"
#include "kxfpdata.h"
#include "kxformatcode.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mglowlevel.h"
#include "mgnumbers.h"
#include "x87.h"

// Multipliers that PickStepFromRow tries from left to right on a power of the base. Rows 0 to 3
// are picked by FormatStepBase; the time formats walk the later rows. Values within a row must not
// decrease, because the first one that fits is remembered as the smallest usable step. Repeated
// values at the end of a row just fill it to eight.
const float64 ScaleStepTable[10][8] = {
    {1, 2, 2.5, 5, 10, 20, 25, 50},
    {1, 2, 4, 8, 16, 32, 40, 48},
    {1, 2, 4, 8, 16, 24, 32, 40},
    {1, 2, 4, 6, 8, 16, 24, 32},
    {1, 2, 3, 5, 10, 15, 20, 30},
    {60, 120, 180, 300, 600, 900, 1200, 1800},
    {3600, 7200, 10800, 14400, 21600, 43200, 43200, 43200},
    {86400, 172800, 259200, 432000, 604800, 864000, 1296000, 1296000},
    {2592000, 5184000, 7776000, 10368000, 15552000, 31536000, 31536000, 31536000},
    {1, 2, 2.5, 5, 10, 20, 25, 50},
};
// Factors for logarithmic steps. Rows 0 to 3 use the same row numbers as ScaleStepTable, so
// FormatStepBase serves both tables; rows 4 to 6 are walked by ChooseLogIncrement for relative
// times.
const float64 LogStepTable[7][3] = {{1, 10, 100}, {1, 16, 256}, {1, 8, 64}, {1, 2, 4},
                                    {1, 60, 3600}, {60, 3600, 216000}, {1, 10, 100}};

namespace {

// A relative tolerance in the comparisons, but an absolute one in Snap.
constexpr float64 kRel = 1e-13;
constexpr float64 kTwoPi = 6.283185307179586476925286766559;
// LinStart gives up on the step with this number and starts at the low end instead.
constexpr int32 kStartSteps = 11;
// Powers beyond these cannot be represented and are not looked at.
constexpr float64 kMaxPower = 1100;
// The stand-in label pitches while the layout does not count labels.
constexpr int32 kStandInLabelPitch = 24;
// In the unit of rRng: an arc of 4.7 gives trunc(4.7 / 0.5) = 9 ticks.
constexpr float64 kStandInLabelAngle = 0.5;

// Whatever is not 0 counts as logarithmic here, so a kind other than 0 or 1 has to be turned away
// by KnownKind first.
bool Linear(const ScaleData &d) { return d.funIdx == 0; }

// The mapping kind; a kind of neither sort is reported, and nothing maps.
bool KnownKind(const ScaleData &d) {
  if (d.funIdx == 0 || d.funIdx == 1) return true;
  CtrlDataFault(__FILE__, __LINE__, "a scale mapping of unknown kind");
  return false;
}

// ---- Numbers of a type ----

int32 BaseType(int32 numType) { return numType & ~0x10; }

// Load, Store and MapValues treat a type without its own case as extended, so this check has to
// come before them. BaseType drops bit 0x10 first, and those functions expect the type without
// that bit too.
bool Mappable(int32 t) {
  t = BaseType(t);
  return (t >= kNumI8 && t <= kNumI32) || (t >= kNumU8 && t <= kNumU32) || (t >= kNumF32 && t <= kNumExt);
}

// The multi-byte values are copied out with memcpy because a value inside a caller's record need
// not be aligned. Integers of up to 32 bits fit a float64 exactly, so nothing is lost before the
// mapping.
float64 Load(int32 t, const uInt8 *p) {
  switch (t) {
    case kNumI8: return *reinterpret_cast<const int8 *>(p);
    case kNumI16: { int16 v; std::memcpy(&v, p, 2); return v; }
    case kNumI32: { int32 v; std::memcpy(&v, p, 4); return v; }
    case kNumU8: return *p;
    case kNumU16: { uInt16 v; std::memcpy(&v, p, 2); return v; }
    case kNumU32: { uInt32 v; std::memcpy(&v, p, 4); return v; }
    case kNumF32: { float32 v; std::memcpy(&v, p, 4); return v; }
    case kNumF64: { float64 v; std::memcpy(&v, p, 8); return v; }
    default: {
      float64 v = 0;
      ConvertNum(kNumExt, p, kNumF64, &v);
      return v;
    }
  }
}

template <class T>
void StoreInt(uInt8 *p, float64 x, float64 lo, float64 hi) {
  // Rounded to the nearest integer, ties to even, then held in the type.
  const float64 r = static_cast<float64>(RndToNearest(x));
  // The clamp is done in float64 before the cast, since casting an out-of-range float64 to an
  // integer type is undefined. For uInt8, 300.4 rounds to 300 and is stored as 255.
  const T v = static_cast<T>(std::clamp(r, lo, hi));
  std::memcpy(p, &v, sizeof v);
}

// Counterpart of Load: t must have passed Mappable and BaseType. Integers saturate at the limits
// of their type instead of wrapping, while a float32 is a plain narrowing.
void Store(int32 t, uInt8 *p, float64 x) {
  switch (t) {
    case kNumI8: StoreInt<int8>(p, x, -128, 127); break;
    case kNumI16: StoreInt<int16>(p, x, -32768, 32767); break;
    case kNumI32: StoreInt<int32>(p, x, -2147483648.0, 2147483647.0); break;
    case kNumU8: StoreInt<uInt8>(p, x, 0, 255); break;
    case kNumU16: StoreInt<uInt16>(p, x, 0, 65535); break;
    case kNumU32: {
      const uInt32 v = RoundToUInt32(x);
      std::memcpy(p, &v, 4);
      break;
    }
    case kNumF32: {
      const float32 v = static_cast<float32>(x);
      std::memcpy(p, &v, 4);
      break;
    }
    case kNumF64: std::memcpy(p, &x, 8); break;
    default: ConvertNum(kNumF64, &x, kNumExt, p); break;
  }
}

// ---- Values to pixels ----

// The transformed low end and the slope, computed once per call.
struct Line {
  // A pixel is base + k * (x - a0), with x already a logarithm on a logarithmic scale. For values
  // 0 to 10 on pixels 100 to 300, k is 20 and the value 2.5 lands on 100 + 20 * 2.5 = 150.
  float64 a0, k, base;
  bool log;
};

// The slope keeps its sign, so a scale whose pixels or values run backwards needs no special case.
// Equal value ends divide by zero; the infinity or NaN that results is left for PixelOf to turn
// into a pixel.
Line LineOf(const ScaleData &d) {
  Line l;
  l.log = !Linear(d);
  l.a0 = l.log ? std::log10(d.dMin) : d.dMin;
  const float64 a1 = l.log ? std::log10(d.dMax) : d.dMax;
  l.k = (static_cast<float64>(d.rMax) - d.rMin) / (a1 - l.a0);
  l.base = d.rMin;
  return l;
}

// NaN is tested first because the range comparisons below are false for it and the integer cast
// would be undefined. Half a pixel rounds away from zero: 2.5 becomes 3 and -2.5 becomes -3.
inline int16 PixelOf(float64 p) {
  if (p != p) return kScalePixelNaN;
  if (p > kScalePixelMax) return kScalePixelMax;
  if (p < -kScalePixelMax) return -kScalePixelMax;
  return static_cast<int16>(p <= 0 ? static_cast<int32>(p - 0.5) : static_cast<int32>(p + 0.5));
}

// Zero and negative values have no logarithm and are placed infinitely far below the low end. With
// a rising slope PixelOf then gives -kScalePixelMax, where a plain log10 of a negative number
// would have given NaN.
inline float64 LogOrMinusInf(float64 v) {
  return v > 0 ? std::log10(v) : -std::numeric_limits<float64>::infinity();
}

// Both strides are in bytes, so values and pixels can be fields inside larger records. The element
// type and the kind of scale are template parameters, which keeps both decisions out of the loop.
// A stride of 0 with a count of 1 is how ScaleValueToPixel maps a single value.
template <class T, bool kLog>
void MapRun(const Line &l, const uInt8 *v, int32 valueStride, int32 count, int16 *px, int32 pixelStride) {
  uInt8 *out = reinterpret_cast<uInt8 *>(px);
  for (int32 i = 0; i < count; ++i, v += valueStride, out += pixelStride) {
    T raw;
    std::memcpy(&raw, v, sizeof raw);
    float64 x = static_cast<float64>(raw);
    if constexpr (kLog) x = LogOrMinusInf(x);
    const int16 p = PixelOf(l.base + l.k * (x - l.a0));
    std::memcpy(out, &p, 2);
  }
}

// Chooses the element type once for the whole run. Extended values need ConvertNum, so they get
// their own loop through Load with the same formula as MapRun; a change to one formula belongs in
// the other as well.
template <bool kLog>
void MapValues(int32 t, const Line &l, const uInt8 *v, int32 vs, int32 n, int16 *px, int32 ps) {
  switch (t) {
    case kNumI8: MapRun<int8, kLog>(l, v, vs, n, px, ps); break;
    case kNumI16: MapRun<int16, kLog>(l, v, vs, n, px, ps); break;
    case kNumI32: MapRun<int32, kLog>(l, v, vs, n, px, ps); break;
    case kNumU8: MapRun<uInt8, kLog>(l, v, vs, n, px, ps); break;
    case kNumU16: MapRun<uInt16, kLog>(l, v, vs, n, px, ps); break;
    case kNumU32: MapRun<uInt32, kLog>(l, v, vs, n, px, ps); break;
    case kNumF32: MapRun<float32, kLog>(l, v, vs, n, px, ps); break;
    case kNumF64: MapRun<float64, kLog>(l, v, vs, n, px, ps); break;
    default: {
      uInt8 *out = reinterpret_cast<uInt8 *>(px);
      for (int32 i = 0; i < n; ++i, v += vs, out += ps) {
        float64 x = Load(kNumExt, v);
        if constexpr (kLog) x = LogOrMinusInf(x);
        const int16 p = PixelOf(l.base + l.k * (x - l.a0));
        std::memcpy(out, &p, 2);
      }
    }
  }
}

// ---- Pixels to values ----

float64 ValueAtPixel(const ScaleData &d, int32 p) {
  // The inverse of LineOf and PixelOf, working on logarithms when the scale is logarithmic. For
  // values 1 to 1000 on pixels 0 to 300, pixel 100 gives x = 0 + 100 * (3 / 300) = 1, and so the
  // value 10.
  const bool log = !Linear(d);
  const float64 a0 = log ? std::log10(d.dMin) : d.dMin;
  const float64 a1 = log ? std::log10(d.dMax) : d.dMax;
  float64 x;
  // Testing the ends first also keeps a scale of no length from dividing by zero at its own pixel:
  // with rMin equal to rMax that pixel gives dMin.
  if (p == d.rMin) x = a0;
  else if (p == d.rMax) x = a1;
  else x = a0 + (p - d.rMin) * ((a1 - a0) / (static_cast<float64>(d.rMax) - d.rMin));
  // An end gives its own value exactly, also on a logarithmic scale.
  if (log) {
    if (p == d.rMin) return d.dMin;
    if (p == d.rMax) return d.dMax;
    return std::pow(10.0, x);
  }
  return x;
}

// ---- Checks before mapping ----

bool Prepare(OHeap heap, int32 dsOffset, int32 numType, const ScaleData **out) {
  // The gate in front of the mapping calls: the record must exist, the type must be mappable and
  // the kind known. *out is written only on success, and callers turn false into mgArgErr.
  const ScaleData *d = ScaleDataAt(heap, dsOffset);
  if (!d) return false;
  if (!Mappable(numType)) {
    CtrlDataFault(__FILE__, __LINE__, "a scale cannot map values of this type");
    return false;
  }
  if (!KnownKind(*d)) return false;
  *out = d;
  return true;
}

// rMin may be the larger pixel, as on a scale that grows upwards, and std::clamp requires ordered
// bounds.
int16 ClampPixel(const ScaleData &d, int32 p) {
  const int32 lo = std::min(d.rMin, d.rMax), hi = std::max(d.rMin, d.rMax);
  return static_cast<int16>(std::clamp(p, lo, hi));
}

// A rotational span: D and the offset t of v from dMin.
float64 RotSpan(const ScaleData &d) { return Linear(d) ? d.dMax - d.dMin : std::log10(d.dMax / d.dMin); }
// The logarithm of the quotient equals the difference of the logarithms, so this and RotSpan are
// both in decades and can be divided by each other. For 1 to 100, the value 10 has offset 1 in a
// span of 2: half the arc.
float64 RotOffset(const ScaleData &d, float64 v) { return Linear(d) ? v - d.dMin : std::log10(v / d.dMin); }

// Only cuts off the fraction; the 0.5 for rounding is added by the caller. The clamp comes before
// the cast so that a huge radius cannot overflow int16.
int16 RoundCoord(float64 c) {
  if (!std::isfinite(c)) return 0;
  return static_cast<int16>(std::clamp(std::trunc(c), -32768.0, 32767.0));
}

// ---- The scale object ----

ScaleRec *ScaleRecOf(OHeap heap, int32 scale) {
  // The live check, which includes the record size, has to pass before the class is asked for.
  if (!kx::ObjLive(heap, scale, static_cast<int32>(sizeof(ScaleRec))) || OHeapObjClass(heap, scale) != kClassScale)
    return nullptr;
  return kx::ObjRec<ScaleRec>(heap, scale);
}

// The undo backup of the scale's data, asked again before each change.
bool BackUp(OHeap heap, int32 scale) {
  // Without a hook there is nothing to back up and the change may go on. On false the caller must
  // leave the record as it is and report the failure.
  auto *f = CtrlHooks().scaleBackUpData;
  return !f || f(heap, scale, kBackupScaleData) == mgNoErr;
}

// The class number is checked against the table size before it is used to look up the slot.
bool Answers(OHeap heap, int32 obj, int slot) {
  const int32 cls = OHeapObjClass(heap, obj);
  return cls >= 0 && cls < kObjClassTableSize && !ObjSlotIsErrorMethod(cls, slot);
}

void Inval(OHeap heap, int32 scale) {
  if (Answers(heap, scale, kMsgInval)) ObjSendInval(heap, scale, 1);
}

// Whether the scale's owner shows item strings on it (its data pointer for
// the scale answers with them).
bool OwnerShowsItems(OHeap heap, int32 scale) {
  const int32 owner = kx::PartHdr(heap, scale)->owner;
  if (!owner || !kx::ObjLive(heap, owner, static_cast<int32>(sizeof(ObjPartHeader)))) return false;
  if (!Answers(heap, owner, kMsgGetDataPtr)) return false;
  return ObjSendGetDataPtr(heap, owner, scale, 0, 0) != 0;
}

// User values are internal values times dMultiplier plus dOffset, and the way back divides by the
// multiplier, so 0 would make it infinite. A multiplier of 1 leaves just the offset between the
// two.
void RepairMultiplier(ScaleData *d) {
  if (d->dMultiplier != 0) return;
  DBPrintf("multiplier is messed up, fixing it");
  d->dMultiplier = 1.0;
}

// Stores a new pair of ends keeping the scale's orientation; whether the
// stored pair changed. 16 in *reply when the backup fails.
bool StorePair(OHeap heap, int32 scale, int32 dsOffset, float64 newLo, float64 newHi, int32 *reply) {
  // False has two meanings: the pair was already stored, with *reply untouched, or the backup
  // failed. Callers return *reply in both cases. On a scale with dMin 10 and dMax 0, a new pair of
  // 2 and 10 is stored as dMin 10 and dMax 2.
  ScaleData *d = ScaleDataAt(heap, dsOffset);
  const bool upward = d->dMax > d->dMin;
  // The pair is not sorted here: a newLo above newHi is stored as given and reverses the direction
  // of the scale.
  const float64 mn = upward ? newLo : newHi, mx = upward ? newHi : newLo;
  if (mn == d->dMin && mx == d->dMax) return false;
  if (!BackUp(heap, scale)) {
    *reply = kScaleBackupFailed;
    return false;
  }
  // Fetched again because the backup hook ran in between; the pointer taken before it is not
  // relied on.
  d = ScaleDataAt(heap, dsOffset);
  d->dMin = mn;
  d->dMax = mx;
  *reply = kScaleRangeChanged;
  return true;
}

// The precision that limits a linear increment: none for the second and
// third floating notations.
int32 LimitingPrecision(int32 format) {
  // -1 means no limit: the step search looks at a precision only when it is 0 or more.
  int32 p = FormatPrecision(format);
  if (((format >= 1 && format <= 63) || (format >= 100 && format <= 162)) && p >= 0) p = -1;
  return p;
}

// Stores inc as the increment when it is usable and differs; false when
// the backup failed.
bool StoreIncrement(OHeap heap, int32 scale, int32 dsOffset, float64 inc, int32 *reply) {
  // True also when there was nothing to store, since an unusable or equal increment is no failure.
  // The form !(inc > 0) catches NaN as well.
  ScaleData *d = ScaleDataAt(heap, dsOffset);
  if (!(inc > 0) || !std::isfinite(inc) || inc == d->dIncr) return true;
  if (!BackUp(heap, scale)) {
    *reply = kScaleBackupFailed;
    return false;
  }
  ScaleDataAt(heap, dsOffset)->dIncr = inc;
  // A reply already set by StorePair stays: a changed range outranks changed ticks.
  if (*reply == 0) *reply = kScaleTicksChanged;
  return true;
}

// The step is chosen in user units, where it has to look round, and then taken back to internal
// ones. Internal 0 to 5 with multiplier 2 is 0 to 10 for the user; with n = 6 the step there is 2,
// so 1 is returned. A negative multiplier reverses the two ends, which ChooseIncrement sorts
// again, and fabs keeps the step positive.
float64 LinIncrement(const ScaleData &d, int32 n, int32 format) {
  const float64 lo = std::min(d.dMin, d.dMax), hi = std::max(d.dMin, d.dMax);
  const float64 m = d.dMultiplier, o = d.dOffset;
  return std::fabs(ChooseIncrement(lo * m + o, hi * m + o, n, LimitingPrecision(format), format) / m);
}

float64 LogOfBase(float64 x, float64 base) { return std::log10(x) / std::log10(base); }

// x to an integer power by repeated multiplication (division below 0),
// each step a double: 10^-1 is the double 0.1, not the wider quotient the
// x87 unit holds.
float64 IntPower(float64 x, int32 n) {
  // The loops stop as soon as the result is 0 or infinite, as further steps would not change it.
  // StepPowerOfBase checks for those two outcomes and falls back to its estimate.
  float64 r = 1;
  if (n >= 0)
    for (int32 i = 0; i < n && r != 0 && std::isfinite(r); ++i) r = kxplat::x87::Stored(r * x);
  else
    for (int32 i = 0; i > n && r != 0 && std::isfinite(r); --i) r = kxplat::x87::Stored(r / x);
  return r;
}

// NaN becomes power 0. The clamp keeps the cast defined and IntPower's loop short.
int32 PowerOf(float64 d) { return d == d ? static_cast<int32>(std::clamp(d, -kMaxPower, kMaxPower)) : 0; }

// A step of at least 1e-13 that lies less than 1e-13 above an integer is
// that integer.
float64 Snap(float64 s) {
  // Removes the rounding error of a multiplication: 5.00000000000001 becomes 5, while
  // 4.99999999999999 is left alone. Without the first test a tiny step would be cut to 0.
  const float64 t = std::trunc(s);
  return (s >= kRel && s - t < kRel) ? t : s;
}

// The row is valid in both step tables, so a new base needs a row at the same place in each of
// them.
void FormatStepBase(int32 format, float64 *base, int32 *row) {
  switch (format) {
    case 66: *base = 16, *row = 1; break;
    case 67: *base = 8, *row = 2; break;
    case 68: *base = 2, *row = 3; break;
    default: *base = 10, *row = 0; break;
  }
}

bool RelativeTime(int32 format) { return format >= 200 && format <= 299; }
bool AbsoluteTime(int32 format) { return format >= 512 && format <= 1536; }

// The row at which the walk over the time rows begins. A relative time shown without decimals
// starts at row 4, whose steps are whole; with decimals it starts at row 0, which can give
// fractions. For absolute times the bits of the format decide.
int32 FirstTimeStepRow(int32 format, int32 precision) {
  if (RelativeTime(format)) return precision == 0 ? 4 : 0;
  if (!(format & 0x4)) return 7;
  if (format & 0x3) return 0;
  return (format & 0x10) ? 4 : 5;
}

// n is the largest number of ticks, so a step fits when it divides the range into fewer than n
// parts. The range must be strictly ordered; the result is a positive step, or the whole span when
// no step fits.
float64 ChooseIncrementOrdered(float64 lo, float64 hi, int32 n, int32 precision, int32 format) {
  if (!(hi > lo)) {
    CtrlDataFault(__FILE__, __LINE__, "increment of an empty or unordered range");
    return 0;
  }
  const float64 span = hi - lo;
  // Two ticks are just the two ends, so the step is the span itself. An infinite span comes from
  // ends too far apart for a float64.
  if (n <= 2 || !std::isfinite(span)) return span;
  float64 est = span / (n - 1);
  // The division can underflow to 0 for a tiny span, and 0 has no logarithm to start from.
  if (est == 0) est = span;
  int32 e = 0;
  if (!RelativeTime(format) && !AbsoluteTime(format)) {
    float64 base;
    int32 row;
    FormatStepBase(format, &base, &row);
    const float64 x = StepPowerOfBase(base, est, hi, precision, &e);
    // The third column, 2.5, needs one more decimal than the power itself. For a power of 0.1, e
    // is -1 and 0.25 needs two decimals: precision 2 passes 2 > 1, precision 1 does not. Other
    // bases have no such fraction and keep the column.
    const Bool32 third = base != 10 || precision < 0 || precision > -e;
    const float64 s = PickStepFromRow(row, x, span, n, third);
    return s != 0 ? s : span;
  }
  const bool rel = RelativeTime(format);
  const int32 last = rel ? 6 : 9;
  float64 best = 0;
  // Row 0 is followed by row 5, since row 4 is an alternative beginning for whole steps. Relative
  // times end at row 6, absolute ones at row 9.
  for (int32 row = FirstTimeStepRow(format, precision); row <= last; row = row == 0 ? 5 : row + 1) {
    float64 x = 1;
    int32 used = row;
    bool end = false;
    e = 0;
    if (row == 0) {
      // Powers of ten stop at 1 here; longer steps are to come from the time rows that follow.
      x = std::min(StepPowerOfBase(10, est, hi, precision, &e), 1.0);
    } else if (row == 6 && rel) {
      // The last relative row borrows the multipliers of row 9 on a power of 3600. Precision 0
      // keeps that power from falling below 1.
      x = StepPowerOfBase(3600, est, hi, 0, &e);
      used = 9;
      end = true;
    } else if (row == 9) {
      x = StepPowerOfBase(31536000, est, hi, 0, &e);
    }
    const Bool32 third = used != 0 || precision < 0 || precision > -e;
    const float64 c = PickStepFromRow(used, x, span, n, third);
    // Rows overlap, so the smallest fitting step of all rows walked wins, not the first one found.
    if (c != 0 && (best == 0 || c < best)) best = c;
    if (end) break;
  }
  return best != 0 ? best : span;
}

// Needs n above 1, which the caller ensures by returning early for n up to 2. For a ratio of
// 1000000 in base 10 with n = 4 the exponent is floor(6 / 3) = 2, giving 100.
float64 LogStepPower(float64 base, float64 ratio, int32 n) {
  return IntPower(base, PowerOf(std::floor(LogOfBase(ratio, base) / (n - 1))));
}

// As PickStepFromRow, but steps multiply, so their logarithms are counted. With x = 100, logR = 6
// and n = 4 the factor 1 gives t = 2 and c = 3; 3 * 2 meets 6 exactly and 100 is returned.
float64 PickLogStepFromRow(int32 row, float64 x, float64 base, float64 logR, int32 n) {
  float64 remembered = 0;
  for (float64 factor : LogStepTable[row]) {
    const float64 f = x * factor;
    const float64 t = LogOfBase(f, base);
    // A step of 1 would never advance; giving it the count n makes the next test reject it.
    const float64 c = t == 0 ? n : std::floor(logR / t + 0.5);
    if (!(c < n)) continue;
    if (NearlyEqualRel(c * t, logR)) return Snap(f);
    if (remembered == 0) remembered = f;
  }
  return remembered;
}

// Recomputes dStart and dMinInc of a linear scale.
bool LinStart(OHeap heap, int32 scale, int32 dsOffset, int32 format, int32 flags) {
  // The first tick is the first multiple of the increment, counted in user units, that is not
  // below the low end. For a low end of 3 and an increment of 5 the floor gives 0, and the loop
  // below raises it to 5.
  if (!BackUp(heap, scale)) return false;
  ScaleData *d = ScaleDataAt(heap, dsOffset);
  const float64 lo = std::min(d->dMin, d->dMax);
  const float64 m = d->dMultiplier, o = d->dOffset;
  const float64 loUser = lo * m + o, incUser = d->dIncr * m;
  d->dStart = (std::floor(loUser / incUser) * incUser - o) / m;
  // An increment of 0, or ends too large, leave no usable multiple, and the loop could not advance
  // either. The first tick is then the low end.
  if (!std::isfinite(d->dStart) || !(d->dIncr > 0)) {
    d->dStart = lo;
  } else {
    // The floor leaves the start less than one increment too low, apart from rounding, so one step
    // normally does. The counter ends the loop when the increment is too small to move dStart.
    for (int32 k = 0; d->dStart < lo;) {
      d->dStart += d->dIncr;
      if (++k == kStartSteps) {
        DBPrintf("really bad start");
        d->dStart = lo;
        break;
      }
    }
  }
  // Has to follow dStart, because the minor increment is chosen for the stretch from the first
  // major tick to the next one.
  d->dMinInc = ScaleMinorIncrement(*d, format, flags);
  if (!(d->dStart >= lo)) CtrlDataFault(__FILE__, __LINE__, "the first tick lies below the low end");
  return true;
}

}  // namespace

// ---- Comparisons ----

Bool32 NearlyEqualRel(float64 a, float64 b) {
  // Relative to b, except that b == 0 leaves only an absolute test. NaN makes both comparisons
  // false, so it is equal to nothing.
  const float64 x = b == 0 ? a : a / b - 1;
  return x > -kRel && x < kRel;
}

// Whether a walk of ticks has arrived at hi, allowing for the error of repeated addition:
// 9.999999999999998 counts as having reached 10. Zeros and differing signs are settled first, as a
// quotient says nothing useful there.
Bool32 ScaleValueReached(float64 next, float64 hi) {
  if (hi == 0) return next >= 0;
  if (next == 0) return hi <= 0;
  if ((next < 0) != (hi < 0)) return next > hi;
  const float64 r = next / hi - 1;
  // For negative numbers a smaller quotient means a larger value: -0.5 / -1 - 1 is -0.5, and -0.5
  // has indeed passed -1.
  return hi < 0 ? r < kRel : r > -kRel;
}

// The strict counterpart of ScaleValueReached: a must exceed b by at least 1e-13 of b.
// 1.00000000000001 is not above 1, so rounding noise does not make ScaleLooseFit add another
// increment.
Bool32 ValueAbove(float64 a, float64 b) {
  if (b == 0) return a > 0;
  if (a == 0) return b < 0;
  if ((a < 0) != (b < 0)) return a > b;
  const float64 r = a / b - 1;
  return b < 0 ? r <= -kRel : r >= kRel;
}

// ---- The record ----

ScaleData *ScaleDataAt(OHeap heap, int32 dsOffset) {
  // The offset is what callers keep; the pointer is fetched anew after hooks have run. A missing
  // record is reported here, so callers need only test for null.
  auto *d = reinterpret_cast<ScaleData *>(dsOffset ? DSOfstToPtr(heap, dsOffset) : nullptr);
  if (!d) CtrlDataFault(__FILE__, __LINE__, "a scale without its mapping record");
  return d;
}

ScaleData *ScaleDataOf(OHeap heap, int32 scale) {
  const ScaleRec *s = ScaleRecOf(heap, scale);
  return s ? ScaleDataAt(heap, s->dsOffset) : nullptr;
}

// ---- Mapping ----

MgErr ScaleValuesToPixels(OHeap heap, int32 dsOffset, int32 numType, const void *values, int32 valueStride,
                          int32 count, int16 *pixels, int32 pixelStride) {
  // The type and kind are checked even when count is 0. Pixels may lie outside rMin to rMax, as
  // they are limited only to kScalePixelMax either way; ScaleValueToPixel is the one that holds
  // them on the scale.
  const ScaleData *d = nullptr;
  if (!Prepare(heap, dsOffset, numType, &d)) return mgArgErr;
  if (count <= 0) return mgNoErr;
  const Line l = LineOf(*d);
  const auto *v = static_cast<const uInt8 *>(values);
  if (l.log) MapValues<true>(BaseType(numType), l, v, valueStride, count, pixels, pixelStride);
  else MapValues<false>(BaseType(numType), l, v, valueStride, count, pixels, pixelStride);
  return mgNoErr;
}

MgErr ScalePixelsToValues(OHeap heap, int32 dsOffset, int32 numType, const int16 *pixels, int32 pixelStride,
                          int32 count, void *values, int32 valueStride) {
  // Pixels beyond the ends are not held back but extended along the same line, unlike in
  // ScalePixelToValue.
  const ScaleData *d = nullptr;
  if (!Prepare(heap, dsOffset, numType, &d)) return mgArgErr;
  auto *out = static_cast<uInt8 *>(values);
  const int32 t = BaseType(numType);
  for (int32 i = 0; i < count; ++i, pixels += pixelStride, out += valueStride)
    Store(t, out, ValueAtPixel(*d, *pixels));
  return mgNoErr;
}

MgErr ScaleValueToPixel(OHeap heap, int32 dsOffset, int32 numType, const void *value, int16 *pixel) {
  // Mapped into a local first, so that *pixel stays untouched when the mapping reports an error.
  int16 p = 0;
  if (MgErr err = ScaleValuesToPixels(heap, dsOffset, numType, value, 0, 1, &p, 0)) return err;
  *pixel = ClampPixel(*ScaleDataAt(heap, dsOffset), p);
  return mgNoErr;
}

// *pixel is both input and output: it is moved onto the scale first, so that the caller gets the
// pixel that belongs to the returned value.
MgErr ScalePixelToValue(OHeap heap, int32 dsOffset, int32 numType, int16 *pixel, void *value) {
  const ScaleData *d = nullptr;
  if (!Prepare(heap, dsOffset, numType, &d)) return mgArgErr;
  *pixel = ClampPixel(*d, *pixel);
  return ScalePixelsToValues(heap, dsOffset, numType, pixel, 0, 1, value, 0);
}

// The angle starts at rRef for dMin and falls as the offset grows. With rRef and rRng both pi, the
// value 5 on 0 to 10 gives pi / 2; at radius 50 around (100, 100) the point is h 100, v 50.
MgErr RotScaleValueToPoint(OHeap heap, int32 dsOffset, int32 numType, int32 radius, const void *value,
                           Point *point) {
  const ScaleData *d = nullptr;
  if (!Prepare(heap, dsOffset, numType, &d)) return mgArgErr;
  if (radius == 0) {
    *point = d->center;
    return mgNoErr;
  }
  float64 v = Load(BaseType(numType), static_cast<const uInt8 *>(value));
  const float64 lo = std::min(d->dMin, d->dMax), hi = std::max(d->dMin, d->dMax);
  // Done before RotOffset, so on a logarithmic scale with positive ends a value of 0 or less
  // becomes the low end and its logarithm exists.
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  const float64 span = RotSpan(*d);
  float64 theta = d->rRef - RotOffset(*d, v) * d->rRng / span;
  // A scale without a span, or a value that is not a number, points at the
  // dMin end.
  if (!std::isfinite(theta)) theta = d->rRef;
  point->h = RoundCoord(d->center.h + radius * std::cos(theta) + 0.5);
  // Subtracted because v grows downwards while angles grow anticlockwise.
  point->v = RoundCoord(d->center.v - radius * std::sin(theta) + 0.5);
  return mgNoErr;
}

// Gives an angle from 0 up to, but not including, a full turn, the form RotScaleAngleToValue works
// with. Neither a number type nor the kind of mapping matters here, so Prepare is not used.
MgErr RotScalePointToAngle(OHeap heap, int32 dsOffset, Point point, float64 *angle) {
  const ScaleData *d = ScaleDataAt(heap, dsOffset);
  if (!d) return mgArgErr;
  if (point.h == d->center.h && point.v == d->center.v) {
    *angle = 0;
    return mgNoErr;
  }
  float64 theta = std::atan2(static_cast<float64>(d->center.v) - point.v, static_cast<float64>(point.h) - d->center.h);
  if (theta < 0) theta += kTwoPi;
  *angle = theta;
  return mgNoErr;
}

MgErr RotScaleAngleToValue(OHeap heap, int32 dsOffset, int32 numType, float64 angle, void *value) {
  const ScaleData *d = nullptr;
  if (!Prepare(heap, dsOffset, numType, &d)) return mgArgErr;
  float64 a = angle - d->rRef;
  if (a < 0) a += kTwoPi;
  const float64 gap = kTwoPi - d->rRng;
  float64 v;
  if (a < gap / 2) {
    v = d->dMin;
  } else if (a < gap) {
    v = d->dMax;
  } else {
    // The arc runs downwards from rRef and may pass 0, so an angle above rRef is taken one turn
    // lower to lie on it. With rRef and rRng both pi on 0 to 10, the angle pi / 2 gives t = (pi /
    // 2) * 10 / pi = 5.
    float64 theta = angle;
    if (theta > d->rRef) theta -= kTwoPi;
    const float64 t = (d->rRef - theta) * RotSpan(*d) / d->rRng;
    v = Linear(*d) ? d->dMin + t : std::pow(10.0, std::log10(d->dMin) + t);
  }
  ConvertNum(kNumF64, &v, static_cast<NumType>(BaseType(numType)), value);
  return mgNoErr;
}

// ---- Updating a scale ----

int32 ScaleMaxTicks(OHeap heap, int32 scale, Bool32 rotational) {
  // At least 2 in every case, for the two ends. Without the hook a scale 240 pixels long gets 240
  // / 24 + 1 = 11.
  if (auto *f = CtrlHooks().scaleMaxTicks) return std::max(f(heap, scale, rotational), 2);
  const ScaleData *d = ScaleDataOf(heap, scale);
  if (!d) return 2;
  float64 n;
  if (rotational) n = std::trunc(std::fabs(d->rRng) / kStandInLabelAngle);
  else n = std::abs(d->rMax - d->rMin) / kStandInLabelPitch + 1;
  // Written as a negation so that a NaN arc also gives 2; the upper limit keeps the cast in range.
  if (!(n >= 2)) return 2;
  return static_cast<int32>(std::min(n, 1000.0));
}

// Entry point for an edit, with value in user units, and for a recompute, which ignores the value.
// Returns 0 for no change or one of the reply codes; *newIndex differs from which only when a
// marker has moved in the order.
int32 ScaleRecalcMapping(OHeap heap, int32 scale, int32 which, float64 value, int32 *newIndex) {
  if (newIndex) *newIndex = which;
  ScaleRec *s = ScaleRecOf(heap, scale);
  if (!s) {
    CtrlDataFault(__FILE__, __LINE__, "ScaleRecalcMapping: not a scale");
    return 0;
  }
  const int32 dsOffset = s->dsOffset;
  if (!ScaleDataAt(heap, dsOffset)) return 0;
  if (!BackUp(heap, scale)) return kScaleBackupFailed;
  // Items are numbered 0, 1, 2 and so on, so the scale is forced to be linear with one tick per
  // item and no conversion. The value passed in is not used.
  if (OwnerShowsItems(heap, scale)) {
    ScaleData *d = ScaleDataAt(heap, dsOffset);
    if (!d) return 0;
    d->dStart = 0;
    d->dIncr = 1;
    d->dMinInc = 0.5;
    d->dMultiplier = 1;
    d->dOffset = 0;
    d->funIdx = 0;
    return 0;
  }
  // Nothing is stored for an infinite or NaN entry; the scale is only redrawn, which brings back
  // the old number.
  if (!std::isfinite(value)) {
    Inval(heap, scale);
    return 0;
  }
  ScaleData *d = ScaleDataAt(heap, dsOffset);
  if (!d) return 0;
  // Repaired before the value is taken into internal units, which would
  // otherwise divide by zero.
  RepairMultiplier(d);
  value = (value - d->dOffset) / d->dMultiplier;
  const int32 flags = kx::PartHdr(heap, scale)->flags;
  // The lowest indices are the ends and go on to the SetValue functions; on a scale with markers a
  // higher index is a marker rather than the increment.
  if ((flags & kScaleFlagMarkers) && which > 1) {
    auto *at = CtrlHooks().scaleMarkerValuePtr;
    float64 *v = at ? at(heap, scale, which) : nullptr;
    if (!v) return 0;
    *v = value;
    auto *resort = CtrlHooks().scaleResortMarker;
    // The new value may belong elsewhere in the order, so the marker can end up at another index,
    // which the caller learns through *newIndex.
    const int32 index = resort ? resort(ScaleDataAt(heap, dsOffset), which) : which;
    if (newIndex) *newIndex = index;
    return (flags & kScaleFlagEndMarkers) ? kScaleRangeChanged : kScaleTicksChanged;
  }
  if (!KnownKind(*d)) return 0;
  return Linear(*d) ? LinScaleSetValue(heap, scale, which, value) : LogScaleSetValue(heap, scale, which, value);
}

// The value is in internal units here, already converted by ScaleRecalcMapping. A change of an end
// first stores the pair and then picks an increment for it; the first tick and the minor increment
// come last because they depend on both.
int32 LinScaleSetValue(OHeap heap, int32 scale, int32 which, float64 value) {
  ScaleRec *s = ScaleRecOf(heap, scale);
  if (!s) return 0;
  const int32 dsOffset = s->dsOffset, format = s->format, flags = s->hdr.flags;
  ScaleData *d = ScaleDataAt(heap, dsOffset);
  if (!d) return 0;
  const Bool32 rotational = (flags & kScaleFlagRotational) != 0;
  const int32 n = ScaleMaxTicks(heap, scale, rotational);
  d = ScaleDataAt(heap, dsOffset);
  const float64 lo = d->dMax > d->dMin ? d->dMin : d->dMax, hi = d->dMax > d->dMin ? d->dMax : d->dMin;
  RepairMultiplier(d);

  int32 reply = 0;
  switch (which) {
    case kScaleRecompute:
      if (!StoreIncrement(heap, scale, dsOffset, LinIncrement(*d, n, format), &reply)) return reply;
      break;
    case kScaleSetLow:
    case kScaleSetHigh: {
      // Setting an end to the value of the opposite end swaps the two instead of leaving an empty
      // range: on 0 to 10, a low end of 10 gives the pair 10 and 0.
      const float64 newLo = which == kScaleSetLow ? value : (NearlyEqualRel(value, lo) ? hi : lo);
      const float64 newHi = which == kScaleSetHigh ? value : (NearlyEqualRel(value, hi) ? lo : hi);
      if (!StorePair(heap, scale, dsOffset, newLo, newHi, &reply)) return reply;
      if (!StoreIncrement(heap, scale, dsOffset, LinIncrement(*ScaleDataAt(heap, dsOffset), n, format), &reply))
        return reply;
      // The new ends and increment can change how many labels fit, so the count is asked once more
      // and the increment chosen again if it differs.
      const int32 again = ScaleMaxTicks(heap, scale, rotational);
      if (again != n &&
          !StoreIncrement(heap, scale, dsOffset, LinIncrement(*ScaleDataAt(heap, dsOffset), again, format), &reply))
        return reply;
      break;
    }
    default: {
      // The value is the position of the tick after the low end, not the increment itself: on 0 to
      // 10, entering 2.5 makes the step 2.5, accepted when n is above 4. The negated test also
      // turns away NaN.
      const float64 step = value - lo;
      if (!(value <= hi && step > 0 && n > (hi - lo) / step)) {
        DBPrintf("Invalid Increment %{fD}f &&&&&&&&&&&&&", &step);
        return 0;
      }
      if (!BackUp(heap, scale)) return kScaleBackupFailed;
      ScaleDataAt(heap, dsOffset)->dIncr = step;
      reply = kScaleTicksChanged;
      break;
    }
  }
  // A recompute refreshes the first tick even when the increment stayed the same, because the
  // ends, the format or the size may have changed before the call.
  if (reply != 0 || which == kScaleRecompute) {
    if (!LinStart(heap, scale, dsOffset, format, flags)) return kScaleBackupFailed;
  }
  return reply;
}

int32 LogScaleSetValue(OHeap heap, int32 scale, int32 which, float64 value) {
  // A value without a logarithm is refused before anything is changed; a recompute does not use
  // the value.
  if (!(value > 0) && which != kScaleRecompute) return 0;
  ScaleRec *s = ScaleRecOf(heap, scale);
  if (!s) return 0;
  const int32 dsOffset = s->dsOffset, format = s->format, flags = s->hdr.flags;
  ScaleData *d = ScaleDataAt(heap, dsOffset);
  if (!d) return 0;
  int32 reply = 0;
  // lo and hi are local copies, so a repair or a new pair of ends has to update them before they
  // reach ChooseLogIncrement.
  float64 lo = d->dMax > d->dMin ? d->dMin : d->dMax, hi = d->dMax > d->dMin ? d->dMax : d->dMin;
  if (!(lo > 0)) {
    // Ends a logarithm cannot take: three decades below a positive high
    // end, or 0.01 .. 10.
    if (!(hi > 0)) hi = 10;
    lo = hi * 0.001;
    if (!BackUp(heap, scale)) return kScaleBackupFailed;
    d = ScaleDataAt(heap, dsOffset);
    const bool upward = d->dMax > d->dMin;
    d->dMin = upward ? lo : hi;
    d->dMax = upward ? hi : lo;
  }
  if (!(d->dStart > 0)) {
    if (!BackUp(heap, scale)) return kScaleBackupFailed;
    d = ScaleDataAt(heap, dsOffset);
    d->dStart = d->dMin;
  }
  const int32 n = ScaleMaxTicks(heap, scale, (flags & kScaleFlagRotational) != 0);
  d = ScaleDataAt(heap, dsOffset);
  switch (which) {
    case kScaleRecompute:
      RepairMultiplier(d);
      if (!StoreIncrement(heap, scale, dsOffset, ChooseLogIncrement(lo, hi, n, format), &reply)) return reply;
      break;
    case kScaleSetLow:
    case kScaleSetHigh: {
      // As on a linear scale, an end set to the opposite end swaps the two, but here the values
      // have to match exactly.
      const float64 newLo = which == kScaleSetLow ? value : (value == lo ? hi : lo);
      const float64 newHi = which == kScaleSetHigh ? value : (value == hi ? lo : hi);
      if (!StorePair(heap, scale, dsOffset, newLo, newHi, &reply)) return reply;
      d = ScaleDataAt(heap, dsOffset);
      lo = std::min(d->dMin, d->dMax);
      hi = std::max(d->dMin, d->dMax);
      if (!StoreIncrement(heap, scale, dsOffset, ChooseLogIncrement(lo, hi, n, format), &reply)) return reply;
      break;
    }
    default: {
      // The increment is a factor: on 1 to 1000, entering 10 gives the ratio 10 and three steps,
      // so n must be above 3. Requiring value > lo keeps the ratio above 1 and its logarithm
      // positive.
      const float64 ratio = value / lo;
      if (!(value <= hi && value > lo && n > std::log10(hi / lo) / std::log10(ratio))) {
        DBPrintf("Invalid Log Increment %{fD}f &&&&&&&&&&&&&", &ratio);
        return 0;
      }
      if (!BackUp(heap, scale)) return kScaleBackupFailed;
      ScaleDataAt(heap, dsOffset)->dIncr = ratio;
      reply = kScaleTicksChanged;
      break;
    }
  }
  if (reply != 0 || which == kScaleRecompute) {
    if (!BackUp(heap, scale)) return kScaleBackupFailed;
    d = ScaleDataAt(heap, dsOffset);
    // A logarithmic scale starts its ticks at the low end itself, without rounding to a power.
    // This precedes the minor increment, which reads dStart.
    d->dStart = std::min(d->dMin, d->dMax);
    d->dMinInc = ScaleMinorIncrement(*d, format, flags);
  }
  return reply;
}

// ---- Increments ----

float64 StepPowerOfBase(float64 base, float64 est, float64 ref, int32 precision, int32 *exponent) {
  // The largest power of base not above est, raised where it would be too fine. An est of 0.03 has
  // exponent -2, but with one decimal allowed it becomes -1 and the result 0.1.
  float64 d = std::floor(LogOfBase(est, base));
  if (precision >= 0 && -precision > d) d = -precision;
  const float64 f = ref == 0 ? d : std::floor(LogOfBase(std::fabs(ref), base));
  // A float64 holds about 15 to 16 decimal digits, so a step much finer than that against ref
  // would be lost. For base 10, est 1e-5 and ref 1e12 the exponent is raised from -5 to 12 - 14 =
  // -2.
  if (d - f < -14) d = f - 14;
  const int32 power = PowerOf(d);
  float64 r = IntPower(base, power);
  if (r == 0 || !std::isfinite(r)) r = est;
  if (exponent) *exponent = power;
  return r;
}

// Returns the first step that divides the span evenly, otherwise the first that fits, or 0 for
// none. With x = 1, a span of 12.5 and n = 8, the step 2 fits but leaves a rest, and 2.5 meets the
// span exactly and wins. A span of 9 with n = 6 has no even step and gets 2.
float64 PickStepFromRow(int32 row, float64 x, float64 span, int32 n, Bool32 third) {
  if (row < 0 || row > 9) return 0;
  float64 remembered = 0, second = 0;
  for (int32 i = 0; i < 8; ++i) {
    const float64 s = x * ScaleStepTable[row][i];
    // A barred third column takes over the count of the second, so it cannot pass the test against
    // n where the second failed.
    const float64 c = (i == 2 && !third) ? second : std::floor(span / s + 0.5);
    if (i == 1) second = c;
    if (!(c < n)) continue;
    if (NearlyEqualRel(c * s, span)) return Snap(s);
    if (remembered == 0) remembered = s;
  }
  return remembered;
}

float64 ChooseIncrement(float64 a, float64 b, int32 n, int32 precision, int32 format) {
  const float64 lo = std::min(a, b), hi = std::max(a, b);
  const float64 s = ChooseIncrementOrdered(lo, hi, n, precision, format);
  // Next to very large ends the step can vanish in rounding, as 1e20 + 1 == 1e20 does, and a walk
  // of ticks would stand still.
  if (lo + s == lo) return hi - lo;
  return s;
}

// The increment of a logarithmic scale is the factor between two major ticks, so both ends must be
// positive. With two ticks, or when no step fits, the factor is the whole ratio.
float64 ChooseLogIncrement(float64 a, float64 b, int32 n, int32 format) {
  const float64 lo = std::min(a, b), hi = std::max(a, b);
  if (!(hi > lo) || !(lo > 0)) {
    CtrlDataFault(__FILE__, __LINE__, "ratio of an empty, unordered or non-positive range");
    return 0;
  }
  const float64 ratio = hi / lo;
  if (n <= 2 || !std::isfinite(ratio)) return ratio;
  float64 r = 0;
  if (!RelativeTime(format)) {
    float64 base;
    int32 row;
    FormatStepBase(format, &base, &row);
    r = PickLogStepFromRow(row, LogStepPower(base, ratio, n), base, LogOfBase(ratio, base), n);
  } else {
    // Relative times go from row 0 to row 4, then 5 and 6, unlike the linear walk, which goes from
    // 0 to 5. The smallest candidate wins again.
    for (int32 row = FirstTimeStepRow(format, FormatPrecision(format)); row <= 6; row = row == 0 ? 4 : row + 1) {
      float64 base = 60, x = 1;
      if (row == 0) base = 10, x = std::min(LogStepPower(10, ratio, n), 1.0);
      else if (row == 6) base = 3600, x = 3600 * LogStepPower(3600, ratio, n);
      const float64 c = PickLogStepFromRow(row, x, base, LogOfBase(ratio, base), n);
      if (c != 0 && (r == 0 || c < r)) r = c;
    }
  }
  return r != 0 ? r : ratio;
}

// Works out how many minor ticks have room in one major interval at about 5 pixels each, then
// chooses a round step for that interval. For 0 to 10 by 2 on 200 pixels k is 5 and q is 200 / 25
// + 2 = 10, and the interval 0 to 2 gets the step 0.25.
float64 ScaleMinorIncrement(const ScaleData &d, int32 format, int32 flags) {
  if (flags & kScaleFlagRotational) return d.dIncr / 4;
  const bool log = !Linear(d);
  const float64 lo = std::min(d.dMin, d.dMax), hi = std::max(d.dMin, d.dMax);
  const float64 k = log ? std::fabs(std::nearbyint(std::log10(hi / lo) / std::log10(d.dIncr)))
                        : std::nearbyint((hi - lo) / d.dIncr);
  float64 q = std::nearbyint(std::abs(d.rMax - d.rMin) / (5 * k)) + 2;
  // Catches the NaN of a scale with neither length nor intervals. The upper limits that follow
  // take care of k == 0 and keep q within int32.
  if (!(q >= 0)) q = 0;
  if (log) q = std::min(q, 15.0);
  q = std::min(q, 100000.0);
  // The second major tick. Also on a logarithmic scale the minor step is a plain distance, chosen
  // for the first interval.
  const float64 g = log ? d.dStart * d.dIncr : d.dStart + d.dIncr;
  const float64 m = d.dMultiplier, o = d.dOffset;
  // With no distance between the two ticks there is nothing to divide.
  if (!(g != d.dStart) || !std::isfinite(g)) return d.dIncr;
  return std::fabs(ChooseIncrement(d.dStart * m + o, g * m + o, static_cast<int32>(q), -1, format) / m);
}

// ---- Range and bounds ----

Bool32 ScaleLooseFit(float64 *lo, float64 *hi, const ScaleData &d) {
  // Widens the pair outwards to whole increments, or to whole powers of the increment on a
  // logarithmic scale. With an increment of 2, the pair 0.3 and 9.2 becomes 0 and 10. Returns
  // whether either end moved.
  if (!(*hi > *lo)) {
    CtrlDataFault(__FILE__, __LINE__, "loose fit of an unordered pair");
    return 0;
  }
  const float64 inc = d.dIncr;
  // Powers of an increment of 1 or less do not grow, and a low end of 0 or less has no logarithm,
  // so such pairs stay as they are.
  if (!(inc > 0) || !std::isfinite(inc) || (!Linear(d) && !(inc > 1 && *lo > 0))) return 0;
  float64 a, b;
  if (Linear(d)) {
    a = std::floor(*lo / inc) * inc;
    // The product after the floor can round to just above the low end; one more increment down
    // keeps the end inside the range.
    if (ValueAbove(a, *lo)) a -= inc;
    b = std::floor(*hi / inc) * inc;
    if (ValueAbove(*hi, b)) b += inc;
  } else {
    const float64 li = std::log(inc);
    a = std::pow(inc, std::floor(std::log(*lo) / li));
    if (ValueAbove(a, *lo)) a /= inc;
    b = std::pow(inc, std::floor(std::log(*hi) / li));
    if (ValueAbove(*hi, b)) b *= inc;
  }
  Bool32 changed = 0;
  // Ends only move outwards, so a tolerated rounding difference never cuts off part of the range.
  if (std::isfinite(a) && a < *lo) *lo = a, changed = 1;
  if (std::isfinite(b) && b > *hi) *hi = b, changed = 1;
  return changed;
}

MgErr ScaleRecalcBounds(OHeap heap, int32 scale) {
  ScaleRec *s = ScaleRecOf(heap, scale);
  if (!s) return mgArgErr;
  if (!BackUp(heap, scale)) return mFullErr;
  const ScaleData *d = ScaleDataAt(heap, s->dsOffset);
  if (!d) return mgNoErr;
  // The major tick positions: both ends and the interior ticks, at most
  // 1000 as in any walk of the ticks.
  const float64 lo = std::min(d->dMin, d->dMax), hi = std::max(d->dMin, d->dMax);
  // Starts with the two ends, so the walk adds interior ticks only. For 0 to 10 by 2 it finds 2,
  // 4, 6 and 8, which makes 6. A logarithmic increment of 1 or less is left out because it would
  // not advance.
  int32 count = 2;
  if (d->dIncr > 0 && std::isfinite(d->dStart) && (Linear(*d) || d->dIncr > 1)) {
    float64 v = d->dStart;
    if (v == lo) v = Linear(*d) ? v + d->dIncr : v * d->dIncr;
    for (; count < 1000 && v < hi && !ScaleValueReached(v, hi); v = Linear(*d) ? v + d->dIncr : v * d->dIncr)
      ++count;
  }
  // Set before the layout hook runs, so the hook can already read the new count.
  kx::ObjRec<ScaleRec>(heap, scale)->nMajDivs = static_cast<int16>(count);
  if (auto *layout = CtrlHooks().scaleLayout) return layout(heap, scale);
  return mgNoErr;
}

// Puts the ends in order, stores them in the scale's own direction, recomputes the ticks and then
// the bounds. *changed tells only whether the requested ends differed from the stored ones; force
// runs the recompute without such a difference.
MgErr ScaleSetRange(OHeap heap, int32 scale, float64 min, float64 max, Bool32 noLooseFit, Bool32 force,
                    Bool32 *changed) {
  if (changed) *changed = 0;
  ScaleRec *s = ScaleRecOf(heap, scale);
  if (!s) return mgArgErr;
  const int32 dsOffset = s->dsOffset, flags = s->hdr.flags;
  ScaleData *d = ScaleDataAt(heap, dsOffset);
  if (!d || !KnownKind(*d)) return mgArgErr;
  // An end that is not a finite number keeps its stored value.
  if (!std::isfinite(min)) min = d->dMin;
  if (!std::isfinite(max)) max = d->dMax;
  // Equal ends are pulled apart.
  auto apart = [](float64 v, float64 f) {
    const float64 a = v * f;
    return std::isfinite(a) ? a : v;
  };
  // 5 becomes 4.5 to 5.5 and 0 becomes -1 to 1. A factor that would overflow is skipped by apart,
  // and numbers so small that 0.9 and 1.1 times them round to the same value are spread by the
  // factor 10 instead.
  if (min == max) {
    const float64 v = min;
    if (v == 0) {
      min = -1, max = 1;
    } else {
      float64 up = apart(v, 1.1);
      if (up == v) up = apart(v, 1.01);
      const float64 down = v * 0.9;
      min = v > 0 ? down : up;
      max = v > 0 ? up : down;
      if (min == max) {
        if (v > 0) max *= 10;
        else min *= 10;
      }
    }
  } else if (min > max) {
    std::swap(min, max);
  }
  // This first fit uses the increment from before the change; the fit is repeated below once the
  // new one is known.
  if (Linear(*d) && (flags & kScaleFlagLooseFit) && !noLooseFit) ScaleLooseFit(&min, &max, *d);
  const bool upward = d->dMax > d->dMin;
  const float64 newMin = upward ? min : max, newMax = upward ? max : min;
  const bool stored = !(NearlyEqualRel(d->dMin, newMin) && NearlyEqualRel(d->dMax, newMax));
  if (stored) {
    if (!BackUp(heap, scale)) return mFullErr;
    d = ScaleDataAt(heap, dsOffset);
    d->dMin = newMin;
    d->dMax = newMax;
    if (changed) *changed = 1;
  }
  if (!stored && !force) return mgNoErr;
  Inval(heap, scale);
  if (ScaleRecalcMapping(heap, scale, kScaleRecompute, 0, nullptr) == kScaleBackupFailed) return mFullErr;
  d = ScaleDataAt(heap, dsOffset);
  // The recompute may have chosen another increment, so the ends are fitted to it as well. The low
  // end is then a multiple of it and becomes the first tick.
  if (Linear(*d) && (flags & kScaleFlagLooseFit) && !noLooseFit) {
    float64 a = std::min(d->dMin, d->dMax), b = std::max(d->dMin, d->dMax);
    if (ScaleLooseFit(&a, &b, *d)) {
      if (!BackUp(heap, scale)) return mFullErr;
      d = ScaleDataAt(heap, dsOffset);
      d->dMin = upward ? a : b;
      d->dMax = upward ? b : a;
      d->dStart = a;
    }
  }
  // Too many ticks to walk: reported and repaired.
  const float64 ticks = Linear(*d) ? std::fabs(std::trunc((d->dMax - d->dMin) / d->dIncr))
                                   : std::fabs(std::trunc(std::log(d->dMax / d->dMin) / std::log(d->dIncr)));
  const bool showsNumbers = !(flags & kScaleFlagItemLabels);
  // The negated comparisons also catch the NaN that an unusable increment produces. A linear scale
  // with item labels is exempt from the limit.
  if ((Linear(*d) && showsNumbers && !(ticks <= 1000)) || (!Linear(*d) && !(ticks <= 100))) {
    DBPrintf("min %{fD}f, max %{fD}f, incr %{fD}f", &d->dMin, &d->dMax, &d->dIncr);
    CtrlDataFault(__FILE__, __LINE__, "a range of too many ticks");
    if (d->dMin == 0 && d->dMax == 0) d->dMax = 10;
    d->dStart = d->dMin;
    // A span below 1 would truncate to an increment of 0, and every later
    // division by it would be infinite: the span itself is taken.
    d->dIncr = std::fabs(std::trunc(d->dMax - d->dMin));
    if (d->dIncr == 0) d->dIncr = std::fabs(d->dMax - d->dMin);
    if (!(d->dIncr > 0) || !std::isfinite(d->dIncr)) d->dIncr = 1;
  }
  const MgErr err = ScaleRecalcBounds(heap, scale);
  Inval(heap, scale);
  return err;
}

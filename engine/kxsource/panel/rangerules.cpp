// The data range's pure rules: the representation table, natural ranges and
// the Data Range dialog's value rules.
#include <cmath>
#include <cstdint>
#include <utility>
#include <limits>

#include "kxrange.h"
#include "mgdebug.h"

namespace {

// RangeNearEqual uses this as a relative tolerance, or an absolute one around 0; RangeDlgSettings
// uses it to decide that an increment is zero.
constexpr float64 kNear = 1e-13;
constexpr float64 kInf = std::numeric_limits<float64>::infinity();

// Menu index 4..15 → type code.
constexpr int32 kRepCodes[12] = {11, 10, 9, 3, 2, 1, 7, 6, 5, 14, 13, 12};

// Enumerations (21..23) and unit types (25..30) carry the bit 0x10 over
// their plain type.
int32 PlainCode(int32 code) { return (code >= 21 && code <= 30) ? code & ~0x10 : code; }

bool IsFloatCode(int32 code) {
  const int32 c = PlainCode(code);
  return c >= 9 && c <= 14;
}

// Accepts the limits in either order, which matters while the dialog holds a minimum above the
// maximum: Clamp(12, 10, 0) gives 10.
float64 Clamp(float64 x, float64 lo, float64 hi) {
  if (lo > hi) std::swap(lo, hi);
  return x < lo ? lo : (x > hi ? hi : x);
}

// The increment within 0..|max - min| and the default within the range.
void ClampDependants(RangeDlgValues *v) {
  // The limits must be final before this runs. With 0 and 10, an increment of 15 becomes 10 and
  // one of -2 becomes 0.
  v->increment = Clamp(v->increment, 0, std::fabs(v->maximum - v->minimum));
  v->dflt = Clamp(v->dflt, v->minimum, v->maximum);
}

}  // namespace

// Zero covers both index 1, which has no fixed code, and an index outside the table. Index 8 reads
// entry 4 and gives code 2.
int32 RangeRepCode(int32 menuIndex) {
  if (menuIndex == 1) return 0;
  return menuIndex >= 4 && menuIndex <= 15 ? kRepCodes[menuIndex - 4] : 0;
}

// The inverse of RangeRepCode, with the bit 0x10 ignored: 26 becomes 10, found at entry 1, so
// index 5. A code not in the table gives 0.
int32 RangeRepIndex(int32 code) {
  const int32 c = code >= 16 ? code & ~0x10 : code;
  for (int32 i = 0; i < 12; ++i)
    if (kRepCodes[i] == c) return i + 4;
  return 0;
}

int32 RangeRingFormat(int32 ringEntry) { return ringEntry <= 2 ? 3 : (ringEntry <= 5 ? 64 : 65); }

// An unlisted code, such as 12 to 14, returns false but still fills in 0 and 127, so callers that
// ignore the result do not read unset values.
bool RangeNaturalRange(int32 code, float64 *lo, float64 *hi) {
  switch (PlainCode(code)) {
    case 1: *lo = -128, *hi = 127; return true;
    case 2: *lo = -32768, *hi = 32767; return true;
    case 3: *lo = -2147483648.0, *hi = 2147483647.0; return true;
    // The largest 64-bit value has no exact float64, so the upper limit becomes 2 to the power 63.
    case 4:
      *lo = static_cast<float64>(std::numeric_limits<int64_t>::min());
      *hi = static_cast<float64>(std::numeric_limits<int64_t>::max());
      return true;
    case 5: *lo = 0, *hi = 255; return true;
    case 6: *lo = 0, *hi = 65535; return true;
    case 7: *lo = 0, *hi = 4294967295.0; return true;
    case 8: *lo = 0, *hi = static_cast<float64>(std::numeric_limits<uint64_t>::max()); return true;
    case 9:
    case 10:
    case 11: *lo = -kInf, *hi = kInf; return true;
    default:
      DBPrintf("bad typecode %ld\n", static_cast<long>(code));
      *lo = 0, *hi = 127;
      return false;
  }
}

bool RangeIsIntegerCode(int32 code) {
  const int32 c = PlainCode(code);
  return c >= 1 && c <= 8;
}

bool RangeNearEqual(float64 a, float64 b) {
  // Division by zero is avoided by comparing a with 0 directly.
  if (b == 0) return a > -kNear && a < kNear;
  const float64 d = a / b - 1;
  return d > -kNear && d < kNear;
}

// Returns 1 when the status becomes out of range, 0 when it leaves that state and 2 when neither
// happens.
int32 RangeStatusChange(int32 oldWord, int32 newResult) {
  const int32 was = oldWord & kDswStatusMask, now = newResult & kDswStatusMask;
  if (now == kDswOutOfRange && was != kDswOutOfRange) return 1;
  if (was == kDswOutOfRange && now != was) return 0;
  return 2;
}

// Limits that are not checked are shown as the natural ones. RangeDlgSettings does the reverse and
// turns natural limits back into flags.
RangeDlgValues RangeDlgInitial(const RangeDlgValues &stored, int32 settings) {
  RangeDlgValues v = stored;
  float64 lo, hi;
  RangeNaturalRange(v.code, &lo, &hi);
  if (settings & kDswNoMin) v.minimum = lo;
  if (settings & kDswNoMax) v.maximum = hi;
  if (settings & kDswNoInc) v.increment = 0;
  return v;
}

void RangeDlgRepChanged(RangeDlgValues *v, int32 newCode) {
  float64 oldLo, oldHi, lo, hi;
  RangeNaturalRange(v->code, &oldLo, &oldHi);
  RangeNaturalRange(newCode, &lo, &hi);
  const bool toInteger = IsFloatCode(v->code) && RangeIsIntegerCode(newCode);
  const bool wasOrdered = !(v->minimum > v->maximum);
  // A minimum at the old natural limit moves to the new one, so an unlimited range stays
  // unlimited: the maximum 32767 of code 2 becomes 2147483647 for code 3. A minus infinity is
  // below any integer limit and ends there too.
  if (v->minimum < lo || RangeNearEqual(v->minimum, oldLo))
    v->minimum = lo;
  else if (v->minimum > hi)
    v->minimum = hi;
  if (v->maximum > hi || RangeNearEqual(v->maximum, oldHi))
    v->maximum = hi;
  else if (v->maximum < lo)
    v->maximum = lo;
  if (toInteger) {
    // Limits round inward so that the new range stays inside the old: 0.5 to 9.5 becomes 1 to 9.
    v->minimum = std::ceil(v->minimum);
    v->maximum = std::floor(v->maximum);
    v->increment = std::ceil(v->increment);
    v->dflt = std::ceil(v->dflt);
  }
  // Rounding inward can cross the limits: 2.3 to 2.7 gives 3 and 2, and the minimum is set to 2.
  // Limits that were already crossed are left for the check at OK.
  if (wasOrdered && v->minimum > v->maximum) v->minimum = v->maximum;
  v->code = newCode;
  ClampDependants(v);
}

void RangeDlgEdited(RangeDlgValues *v, int32 item, float64 value) {
  const bool integer = RangeIsIntegerCode(v->code);
  float64 lo, hi;
  RangeNaturalRange(v->code, &lo, &hi);
  switch (item) {
    // Rounded inward first, then clamped: for code 5, a typed minimum of 1.2 becomes 2 and a typed
    // maximum of 300 becomes 255.
    case 5: v->minimum = Clamp(integer ? std::ceil(value) : value, lo, hi); break;
    case 6: v->maximum = Clamp(integer ? std::floor(value) : value, lo, hi); break;
    case 7: v->increment = integer ? std::ceil(value) : value; break;
    case 8: v->dflt = integer ? std::ceil(value) : value; break;
    default: return;
  }
  // The increment and default get their bounds here, so a new limit can also pull them in.
  ClampDependants(v);
}

void RangeDlgReset(RangeDlgValues *v) {
  RangeNaturalRange(v->code, &v->minimum, &v->maximum);
  v->increment = 0;
  v->dflt = 0;
}

int32 RangeActionEntry(int32 dsw) {
  if (!(dsw & kDswActive)) return 0;
  return (dsw & kDswCoerce) ? 1 : 2;
}

int32 RangeActionBits(int32 entry) { return entry == 1 ? kDswActionBits : (entry == 2 ? kDswActive : 0); }

int32 RangeDlgSettings(const RangeDlgValues &v, int32 actionEntry) {
  float64 lo, hi;
  RangeNaturalRange(v.code, &lo, &hi);
  int32 s = 0;
  // A natural minimum of 0 is not turned into a flag, so code 5 with 0 to 255 gets kDswNoMax but
  // not kDswNoMin.
  if (lo != 0 && v.minimum == lo) s |= kDswNoMin;
  if (v.maximum == hi) s |= kDswNoMax;
  if (std::fabs(v.increment) < kNear) s |= kDswNoInc;
  // With nothing left to check, the chosen action is dropped.
  if (s != kDswNoChecks) s |= RangeActionBits(actionEntry);
  return s;
}

int32 RangeMenuCheckWord(int32 dsw, int32 item) {
  int32 mine, other;
  if (item == 121)
    mine = kDswNoMax, other = kDswNoMin;
  else if (item == 122)
    mine = kDswNoMin, other = kDswNoMax;
  else
    return dsw;
  // Turning one check on turns the other off. Item 121 with kDswNoMax set clears it and sets
  // kDswNoMin, so the maximum alone is checked; choosing 121 again sets both flags.
  if (dsw & mine)
    dsw = (dsw & ~mine) | other;
  else
    dsw |= mine;
  // The active bit follows the result: it goes off when neither limit is checked and on otherwise.
  if ((dsw & (kDswNoMin | kDswNoMax)) == (kDswNoMin | kDswNoMax))
    dsw &= ~kDswActive;
  else
    dsw |= kDswActive;
  return dsw;
}

int32 RangeCombineWords(int32 containerWord, const int32 *words, int32 count) {
  // Starts with every check off. Each active word can then only clear such flags, so a check stays
  // off just if all active words have it off.
  int32 w = (containerWord & ~kDswActionBits) | kDswNoChecks;
  bool anyActive = false, allCoerce = true;
  for (int32 i = 0; i < count; ++i) {
    if (!(words[i] & kDswActive)) continue;
    w &= words[i] & kDswNoChecks;
    anyActive = true;
    allCoerce = allCoerce && (words[i] & kDswCoerce);
  }
  // Coercion needs the agreement of all active words; one without it leaves the active bit alone.
  if (anyActive) w |= kDswActive | (allCoerce ? kDswCoerce : 0);
  return w;
}

int32 RangeFixZeroIncrementWord(int32 dsw, float64 increment) {
  if ((dsw & kDswNoInc) || increment != 0) return dsw;
  dsw |= kDswNoInc;
  // If this was the last check, the word is reduced to kDswNoChecks, which removes the action bits
  // too.
  if ((dsw & kDswNoChecks) == kDswNoChecks) dsw = kDswNoChecks;
  return dsw;
}

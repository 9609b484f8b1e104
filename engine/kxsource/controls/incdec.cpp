// Increment and decrement (kxincdec.h).
//
// Pacing of a held arrow: the first call steps and shows the value at once;
// each later call takes the next step when none is waiting and shows it once
// the repeat interval (320 ms, 96 in fast mode) has passed since the last
// one shown. The record's value may so lead the shown one by one step; a
// step never shown is simply dropped when the button is released.
#include "kxincdec.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "kxclasses.h"
#include "kxctrlneighbours.h"
#include "kxctrlrecs.h"
#include "kxdataptr.h"
#include "kxdatamgr.h"
#include "kxdatatype.h"
#include "kxfpdata.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxscalemap.h"
#include "kxtextpart.h"
#include "kxtypemgr.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgtextedit.h"

namespace {

// Steps a numeric value up or down while an arrow is held, one call at a time. IncDecSetup or
// IncDecSetupAt fills the record with type, limits, increment and text cursor; IncDecControl then
// steps it through IncDecStep, or IncDecRing for a ring, and writes the value out when result bit
// 8 is set. The arithmetic lies in one routine per number type, driven by an operation code.
// Pacing and the current step live in the record's state, so a run must start with kIncDecUp or
// kIncDecDown and keep the same record. The direction reaches the routines through tUp, which
// IncDecStep sets on each call.
constexpr int32 kTries = 21;
constexpr uInt32 kRepeatMs = 320, kFastRepeatMs = 96;
constexpr uInt32 kRunModeBit = 0x80000;
constexpr int32 kPartArrayIndex = 8002;

void Fault(int32 line, const char *what) { CtrlDataFault("incdec.cpp", line, what); }

// The direction of the step being taken (user-interface thread; one call).
thread_local bool tUp = true;

template <class T>
T &At(void *p) {
  return *static_cast<T *>(p);
}
// Views the slot's bytes as the record's type; T must be the type the slot was filled in.
template <class T>
T &Slot(IncDecValue &v) {
  return *reinterpret_cast<T *>(v.bytes);
}

// A ring's record wraps at its limits.
bool Wraps(const IncDecRec *r) { return (r->kind & kIncDecWraps) != 0; }

// ---- Integer members ----

template <class T>
int32 IntProc(int32 op, IncDecRec *r, void *a, void *b) {
  // The factors SetupCommon chooses, 2, 8, 10 and 16, fit even the narrowest type.
  const T f = static_cast<T>(r->factor);
  switch (op) {
    // Here b points to an int32 direction: above 0 multiplies the step, anything else divides it.
    // Result 1 means the step was left as it was.
    case kIncDecOpScale: {
      T &s = At<T>(a);
      if (f == 0) return 1;
      if (At<int32>(b) > 0) {
        // The product goes to a separate variable, so an overflow leaves the step usable: an int8
        // step grows 1, 10, 100 and then stays at 100.
        T out;
        if (__builtin_mul_overflow(s, f, &out)) return 1;
        s = out;
      } else {
        if (std::is_signed_v<T> && f == T(-1)) return 1;
        // The division truncates, so a step smaller than the factor becomes 0. IncDecStep relies
        // on that to end its retries.
        s = static_cast<T>(s / f);
      }
      return 0;
    }
    // Tells whether the value, cut down to whole steps, is a multiple of the next larger step.
    // With step 5 and factor 10, 53 is cut to 50 and passes, while 47 is cut to 45 and does not.
    case kIncDecOpAligned: {
      const T v = At<T>(a), s = At<T>(b);
      T sf;
      // A zero or overflowing larger step counts as not aligned, which also keeps zero out of the
      // remainders below.
      if (s == 0 || f == 0 || __builtin_mul_overflow(s, f, &sf) || sf == 0) return 0;
      // x % -1 of the most negative value is undefined: it is 0.
      const auto rem = [](T x, T m) -> T { return (std::is_signed_v<T> && m == T(-1)) ? T(0) : T(x % m); };
      T base;
      if (__builtin_sub_overflow(v, rem(v, s), &base)) return 0;
      return rem(base, sf) == 0 ? 1 : 0;
    }
    case kIncDecOpZero:
      return At<T>(a) == 0 ? 1 : 0;
    case kIncDecOpApply: {
      const T s = At<T>(a);
      T &v = At<T>(b);
      T next;
      const bool overflow = tUp ? __builtin_add_overflow(v, s, &next) : __builtin_sub_overflow(v, s, &next);
      const T hi = Slot<T>(r->maximum), lo = Slot<T>(r->minimum);
      // Overflow is tested along with the limits because a wrapped sum could otherwise look as if
      // it were in range.
      if (overflow || (tUp ? next > hi : next < lo)) {
        if (Wraps(r)) {
          // A wrapping record goes to the opposite limit itself, not on by the excess: with limits
          // 0 to 4, a step of 3 up from 3 gives 0.
          v = tUp ? lo : hi;
          return 0;
        }
        // The value is overwritten even when the step fails, so callers must pass a copy.
        v = next;
        return 1;
      }
      v = next;
      return 0;
    }
    case kIncDecOpFlags: {
      const bool wrap = Wraps(r);
      // A limit not in force becomes the type's own extreme, so the apply operation can compare
      // without asking. A wrapping record is left out, since it needs real limits to wrap between.
      if ((r->rangeFlags & kIncDecNoMin) && !wrap) Slot<T>(r->minimum) = std::numeric_limits<T>::min();
      if ((r->rangeFlags & kIncDecNoMax) && !wrap) Slot<T>(r->maximum) = std::numeric_limits<T>::max();
      if (r->rangeFlags & kIncDecNoInc) Slot<T>(r->increment) = T(1);
      return 0;
    }
    default:
      return 0;
  }
}

// ---- Floating members ----

template <class T>
int32 FloatProc(int32 op, IncDecRec *r, void *a, void *b, long double tolerance) {
  switch (op) {
    // The step moves by ten either way whatever the record's factor is, and this operation reports
    // no failure.
    case kIncDecOpScale: {
      T &s = At<T>(a);
      // Extended goes through double, as the other two do.
      s = static_cast<T>(static_cast<float64>(s) * (At<int32>(b) > 0 ? 10.0 : 0.1));
      return 0;
    }
    case kIncDecOpAligned: {
      const long double v = At<T>(a), s = At<T>(b);
      const long double sf = s * r->factor;
      if (s == 0 || sf == 0 || !std::isfinite(v) || !std::isfinite(sf)) return 0;
      // The value's size is cut to whole steps, then whole larger steps are taken away; what is
      // left must be about 0. With step 1 and factor 10, 30.5 is cut to 30 and leaves 0, while 31
      // leaves 1. The tolerance absorbs rounding.
      long double c = s * std::trunc(std::fabs(v) / s);
      c -= sf * std::trunc(c / sf);
      return std::fabs(c) < tolerance ? 1 : 0;
    }
    case kIncDecOpZero:
      return At<T>(a) == 0 ? 1 : 0;
    case kIncDecOpApply: {
      const T s = At<T>(a);
      T &v = At<T>(b);
      const T next = tUp ? static_cast<T>(v + s) : static_cast<T>(v - s);
      // Stored before the limit test, as in the integer routine, so a failed step leaves the value
      // out of range. There is no wrapping here.
      v = next;
      if (tUp ? next > Slot<T>(r->maximum) : next < Slot<T>(r->minimum)) return 1;
      return 0;
    }
    case kIncDecOpFlags: {
      const bool wrap = Wraps(r);
      // The numeric minimum of a floating type is its smallest positive normal number, not its
      // lowest value, hence the infinity.
      if ((r->rangeFlags & kIncDecNoMin) && !wrap) Slot<T>(r->minimum) = -std::numeric_limits<T>::infinity();
      if ((r->rangeFlags & kIncDecNoMax) && !wrap) Slot<T>(r->maximum) = std::numeric_limits<T>::infinity();
      if (r->rangeFlags & kIncDecNoInc) Slot<T>(r->increment) = static_cast<T>(0.1);
      return 0;
    }
    default:
      return 0;
  }
}

// This test and the next rely on the type codes of each group following one another without gaps.
bool IsFloat(int32 type) { return type >= kNumF32 && type <= kNumExt; }
bool IsComplex(int32 type) { return type >= kNumCF32 && type <= kNumCExt; }

// The value of a slot as double, and back, in the record's type.
float64 ToDouble(int32 type, const void *p) {
  // Whole numbers beyond 2 to the 53rd are not all exact in a double, which matters for 64-bit
  // types only.
  float64 d = 0;
  ConvertNum(static_cast<NumType>(type), p, kNumF64, &d);
  return d;
}
void FromDouble(int32 type, float64 d, void *p) {
  // Clears a full IncDecValue whatever the type's width, so p must point to a whole slot and not
  // to a bare number.
  std::memset(p, 0, sizeof(IncDecValue));
  ConvertNum(kNumF64, &d, static_cast<NumType>(type), p);
}

// The type a record steps in: the routine's own (every unlisted code steps
// as int32).
int32 StepType(int32 type) {
  switch (type) {
    case kNumI8: case kNumI16: case kNumI32: case kNumI64: case kNumU8: case kNumU16: case kNumU32: case kNumU64:
    case kNumF32: case kNumF64: case kNumExt:
      return type;
    default:
      return kNumI32;
  }
}

DataMgrNeighbours &Hooks() { return DataMgrHooks(); }

int32 ClassOf(OHeap heap, int32 obj) { return OHeapObjClass(heap, obj); }

// SetupCommon reads an object of these classes as a NumericRec, so a class may join the list only
// if its record begins like one.
bool IsNumericFamily(OHeap heap, int32 obj) {
  const int32 c = ClassOf(heap, obj);
  return c == kClassNumeric || c == kClassColorBox || c == kClassRing || c == kClassSlide || c == kClassKnob ||
         c == kClassColorRamp;
}

// The step converted from the display unit into the stored one, less the
// stored value of the display unit's zero.
void StepToStoredUnit(OHeap heap, int32 control, int32 type, IncDecValue *step) {
  if (auto *convert = Hooks().unitConvertForDisplay) {
    IncDecValue out{};
    // The conversion writes to a separate value, so when its low 16 bits report nothing converted,
    // the step stays in the display unit.
    if (convert(heap, control, step->bytes, 1, out.bytes) & 0xFFFF) *step = out;
  }
  // A step is a difference, but the conversion treats it as a reading. With stored = shown +
  // 273.15, a step of 1 turns into 274.15; taking away the converted zero, 273.15, gives 1 again.
  IncDecRemoveUnitOffset(heap, control, type, step->bytes);
}

// This range and the next must stay the same as those FormatCodeDecode reads as kinds 7 and 6.
bool TimeStampFormat(int32 format) { return format >= 512 && format <= 1536; }
bool RelTimeFormat(int32 format) { return format >= 200 && format <= 299; }
// The bounds are checked here, so callers may ask for the place before the first character or
// after the last.
bool IsDigit(const uInt8 *text, int32 length, int32 i) { return i >= 0 && i < length && text[i] >= '0' && text[i] <= '9'; }

// The cursor rule of the time displays: a cursor not right of a digit
// moves one right; -1 when it is still not right of one.
int32 DigitCursor(const uInt8 *text, int32 length, int32 cursor) {
  // The cursor stands between characters, so its digit is the one at cursor - 1. In "12:30" cursor
  // 3 follows the colon and moves to 4, which means the 3.
  if (IsDigit(text, length, cursor - 1)) return cursor;
  ++cursor;
  return IsDigit(text, length, cursor - 1) ? cursor : -1;
}

}  // namespace

int32 IncDecInt8Proc(int32 op, IncDecRec *r, void *a, void *b) { return IntProc<int8>(op, r, a, b); }
int32 IncDecInt16Proc(int32 op, IncDecRec *r, void *a, void *b) { return IntProc<int16>(op, r, a, b); }
int32 IncDecInt32Proc(int32 op, IncDecRec *r, void *a, void *b) { return IntProc<int32>(op, r, a, b); }
int32 IncDecInt64Proc(int32 op, IncDecRec *r, void *a, void *b) { return IntProc<int64>(op, r, a, b); }
int32 IncDecUInt8Proc(int32 op, IncDecRec *r, void *a, void *b) { return IntProc<uInt8>(op, r, a, b); }
int32 IncDecUInt16Proc(int32 op, IncDecRec *r, void *a, void *b) { return IntProc<uInt16>(op, r, a, b); }
int32 IncDecUInt32Proc(int32 op, IncDecRec *r, void *a, void *b) { return IntProc<uInt32>(op, r, a, b); }
int32 IncDecUInt64Proc(int32 op, IncDecRec *r, void *a, void *b) { return IntProc<uint64>(op, r, a, b); }
// The last argument is the tolerance of the alignment test, tighter for the more precise types.
int32 IncDecSglProc(int32 op, IncDecRec *r, void *a, void *b) { return FloatProc<float32>(op, r, a, b, 1e-6L); }
int32 IncDecDblProc(int32 op, IncDecRec *r, void *a, void *b) { return FloatProc<float64>(op, r, a, b, 1e-12L); }
int32 IncDecExtProc(int32 op, IncDecRec *r, void *a, void *b) { return FloatProc<floatExt>(op, r, a, b, 1e-14L); }

IncDecProc IncDecProcOfType(int32 type) {
  switch (type) {
    case kNumI8: return IncDecInt8Proc;
    case kNumI16: return IncDecInt16Proc;
    // 64-bit integers step with 64-bit arithmetic and limits.
    case kNumI64: return IncDecInt64Proc;
    case kNumU8: return IncDecUInt8Proc;
    case kNumU16: return IncDecUInt16Proc;
    case kNumU32: return IncDecUInt32Proc;
    case kNumU64: return IncDecUInt64Proc;
    case kNumF32: return IncDecSglProc;
    case kNumF64: return IncDecDblProc;
    case kNumExt: return IncDecExtProc;
    // Complex types have no order to step along; IncDecStep gives up on the null routine.
    case kNumCF32: case kNumCF64: case kNumCExt: return nullptr;
    // Has to agree with StepType, which also takes unlisted codes as int32. Otherwise a slot would
    // be filled in one width and stepped in another.
    default: return IncDecInt32Proc;
  }
}

void IncDecUnitIncrement(void *slot, int32 type) {
  if (type < kNumI8 || type > kNumExt) {
    Fault(__LINE__, "IncDecUnitIncrement: not a real numeric type");
    return;
  }
  FromDouble(type, 1.0, slot);
}

// Turns a converted reading into a plain difference by subtracting what the unit's zero converts
// to. Without the hooks or a unit the slot stays as it is; like FromDouble, it needs a whole slot.
void IncDecRemoveUnitOffset(OHeap heap, int32 control, int32 type, void *slot) {
  auto *conv = Hooks().unitConversion;
  auto *value = Hooks().unitConvertValue;
  float64 offset = 0, factor = 1;
  int16 code = 0;
  if (!conv || !value || !conv(heap, control, &offset, &factor, &code)) return;
  const float64 zero = 0;
  float64 base = 0;
  value(&zero, 1, &base, kNumF64, offset, factor);
  FromDouble(type, ToDouble(type, slot) - base, slot);
}

// ---- Digit steps ----

float64 IncDecDecimalDigit(const uInt8 *text, int32 length, int32 cursor, int32 type) {
  // The step is built as text: the mantissa's digits become 0, the one left of the cursor becomes
  // 1, and the result is parsed. "123.45" with cursor 2 gives "010.00", a step of 10. A result of
  // 0 means no usable step.
  if (!text || length <= 0 || cursor < 0 || cursor > length) return 0;
  std::string t(reinterpret_cast<const char *>(text), size_t(length));
  int32 exp = -1;
  for (int32 i = 0; i < length; ++i)
    if (t[size_t(i)] == 'e' || t[size_t(i)] == 'E') {
      exp = i;
      // The exponent's digits are kept, so the step has the number's scale: "1.5e3" with cursor 1
      // becomes "1.0E3", 1000.
      t[size_t(i)] = 'E';
      break;
    }
  const int32 mantissaEnd = exp < 0 ? length : exp;
  for (int32 i = 0; i < mantissaEnd; ++i) {
    char &c = t[size_t(i)];
    if (c >= '0' && c <= '9') c = '0';
  }
  // A leading minus: its place becomes a digit of the step.
  for (int32 i = 0; i < mantissaEnd; ++i) {
    if (t[size_t(i)] == ' ') continue;
    // This gives a cursor just behind the minus a place of its own: "-5" with cursor 1 becomes
    // "10", a step of 10.
    if (t[size_t(i)] == '-') t[size_t(i)] = '0';
    break;
  }
  int32 at;
  // A cursor before the text takes the first character, so "50" steps by 10. Text starting with
  // the exponent has no digit to step.
  if (cursor == 0) {
    if (exp == 0) return 0;
    at = 0;
  } else if (exp >= 0 && cursor > exp) {
    if (exp == 0) return 0;
    // A cursor inside the exponent steps the mantissa's last place; the exponent itself is not
    // stepped.
    at = exp - 1;
  } else {
    at = cursor - 1;
    // Right after the decimal point the digit behind it is meant: "12.5" with cursor 3 gives
    // "00.1". With nothing after the point there is no step.
    if (t[size_t(at)] == '.') {
      at = cursor;
      if (at >= mantissaEnd) return 0;
    } else if (exp >= 0 && cursor == exp) {
      // The decimal point moves to just before the one.
      const size_t point = t.find('.');
      // For "1.25E3" with cursor 4 the zeroed text "0.00E3" becomes "00.0E3", and the one then
      // makes it "00.1E3", a step of 100. The index is moved along with each removal and insertion
      // so that it still names the same digit.
      if (point != std::string::npos && int32(point) < exp) {
        t.erase(point, 1);
        if (int32(point) < at) --at;
        t.insert(size_t(at), 1, '.');
        ++at;
      }
    }
  }
  if (at < 0 || at >= int32(t.size())) return 0;
  t[size_t(at)] = '1';
  const int32 plain = StepType(type);
  IncDecValue v{};
  const int32 code = IsFloat(plain) ? -2 : 64;
  if (!TextToNum(reinterpret_cast<const uInt8 *>(t.data()), int32(t.size()), static_cast<NumType>(plain), v.bytes,
                 code, 0, nullptr))
    return 0;
  const float64 d = ToDouble(plain, v.bytes);
  // A result that is not finite is turned into 0, which makes the caller fall back to a step of
  // one.
  return std::isfinite(d) ? d : 0;
}

float64 IncDecRelTimeDigit(const uInt8 *text, int32 length, int32 cursor) {
  // Finds the digit's place within its field and multiplies by 60 for each colon after it. "1:30"
  // with cursor 3 means the tens of the last field, 10 seconds; "1:30:00" with cursor 1 means
  // 3600.
  if (!text || length <= 0) return 0;
  cursor = DigitCursor(text, length, cursor);
  if (cursor < 0) return 0;
  const int32 pos = cursor - 1;
  // The field of the digit: from the separator before it to the one after.
  int32 start = pos, end = pos;
  while (start > 0 && (IsDigit(text, length, start - 1) || text[start - 1] == '.')) --start;
  while (end + 1 < length && (IsDigit(text, length, end + 1) || text[end + 1] == '.')) ++end;
  int32 point = -1;
  for (int32 i = start; i <= end; ++i)
    if (text[i] == '.') {
      point = i;
      break;
    }
  float64 place = 1;
  // Behind the point the place is one over a power of ten: in "5.25" the last digit gives 1 / 100.
  if (point >= 0 && pos > point) {
    float64 tens = 1;
    for (int32 i = point + 1; i <= pos; ++i)
      if (IsDigit(text, length, i)) tens *= 10;
    place = 1 / tens;
  } else {
    const int32 intEnd = point >= 0 ? point - 1 : end;
    for (int32 i = pos + 1; i <= intEnd; ++i)
      if (IsDigit(text, length, i)) place *= 10;
  }
  int32 separators = 0;
  // Fields are counted from the right, since the last one is seconds however many stand before it.
  // More than two colons after the cursor give no step.
  for (int32 i = cursor; i < length; ++i) separators += text[i] == ':';
  switch (separators) {
    case 0: return place;
    case 1: return place * 60;
    case 2: return place * 3600;
    default: return 0;
  }
}

float64 IncDecTimeStampDigit(const uInt8 *text, int32 length, int32 cursor, int32 format, float64 secs, bool down) {
  // Counts the digit fields up to the cursor, maps that count to a fixed index through the
  // format's bits, and returns the seconds one step of that field is worth. The index stands for 0
  // hour, 1 minute, 2 second, 3 month, 4 day and 5 year.
  if (!text || length <= 0) return 0;
  cursor = DigitCursor(text, length, cursor);
  if (cursor < 0) return 0;
  const int32 bits = format - 512;
  // The place value is 100 divided by ten for each digit of the field up
  // to the cursor (a division by an exact power of ten: 1 s is exactly 1).
  int32 field = 0, digits = 0;
  bool inField = false;
  for (int32 i = 0; i < cursor; ++i) {
    const uInt8 c = text[i];
    if (c >= '0' && c <= '9') {
      if (!inField) digits = 0;
      inField = true;
      ++digits;
    } else if (c == '.' && inField) {
      // A point does not end the field, so seconds and their fraction count as one: in "07.25" the
      // last digit is the fourth, and the place is 100 / 10000.
      continue;
    } else if (inField) {
      ++field;
      inField = false;
    }
  }
  float64 tens = 1;
  for (int32 i = 0; i < digits && i < 30; ++i) tens *= 10;
  const float64 place = 100 / tens;
  int32 index = field;
  // Without this bit the text has no time of day, so its first field is already a date field and
  // the three time indices are skipped.
  if (!(bits & 0x4)) {
    index += 3;
  } else if (field > 1 && !(bits & 0x10)) {
    // Without seconds in the text, the fields after the minutes move up by one.
    index += 1;
  }
  if ((bits & 0x1A0) == 0x1A0) {
    // For this combination the date reads year, month, day: indices 3, 4 and 5 become 5, 3 and 4.
    if (index == 3) index = 5;
    else if (index > 3) index -= 1;
  } else if (bits & 0x40) {
    // Here the day stands before the month, so the two change places.
    if (index == 3) index = 4;
    else if (index == 4) index = 3;
  }
  switch (index) {
    // The place is not used for hours: a cursor on their tens still steps one hour, whereas on the
    // tens of the minutes the step is 600 seconds.
    case 0: return 3600;
    case 1: return place * 60;
    case 2: return place;
    case 4: return 86400;
    case 3:
    case 5: {
      // One month or one year from the current value; a value that is no
      // number of seconds counts from 0.
      if (!(secs >= 0)) secs = 0;
      if (secs > 4294967295.0) secs = 4294967295.0;
      const uInt32 now = static_cast<uInt32>(secs);
      DateRec d{};
      SecsToDate(now, &d);
      if (index == 3) {
        d.mon += down ? -1 : 1;
        // A month step past either end carries into the year: down from January gives December of
        // the year before.
        if (d.mon < 1) d.mon = 12, d.year -= 1;
        if (d.mon > 12) d.mon = 1, d.year += 1;
      } else {
        d.year += down ? -1 : 1;
      }
      const uInt32 then = DateToSecs(&d);
      // A zero time is taken as a failed conversion and ends in the unit step.
      if (!then) return 0;
      // Only the distance is returned, since the apply operation adds the direction. Down from 1
      // March to 1 February in a common year is 28 days, 2419200 seconds.
      return std::fabs(static_cast<float64>(then) - static_cast<float64>(now));
    }
    default:
      return 0;
  }
}

// The display format chooses how the text is read. The length of a month or year depends on the
// direction, so tUp must be set before this call. A null value makes time stamps count from 0.
void IncDecDigitIncrement(OHeap, int32, const uInt8 *text, int32 length, int32 cursor, void *slot, int32 type,
                          int32 format, const void *value) {
  const int32 plain = StepType(type);
  float64 step = 0;
  if (TimeStampFormat(format)) {
    step = IncDecTimeStampDigit(text, length, cursor, format, value ? ToDouble(plain, value) : 0, !tUp);
  } else if (RelTimeFormat(format)) {
    step = IncDecRelTimeDigit(text, length, cursor);
  } else {
    step = IncDecDecimalDigit(text, length, cursor, plain);
  }
  // Also catches a step that is not a number. A cursor with no usable digit thus still moves the
  // value, by one.
  if (!(step > 0) || !std::isfinite(step)) {
    IncDecUnitIncrement(slot, plain);
    return;
  }
  FromDouble(plain, step, slot);
}

// ---- The step ----

int32 IncDecStep(OHeap heap, int32 control, IncDecRec *r) {
  // Returns 8 when the value should be written and shown, 0 when nothing is to be done yet or no
  // step was possible. The step is chosen on the first call and kept in the state; later calls
  // only scale it.
  if (IsComplex(r->type)) {
    DBPrintf("can't incdec complex's");
    return 0;
  }
  const IncDecProc proc = IncDecProcOfType(r->type);
  if (!proc) return 0;
  const int32 type = StepType(r->type);
  const bool first = r->action == kIncDecUp || r->action == kIncDecDown;
  tUp = r->action == kIncDecUp || r->action == kIncDecRepeatUp;
  const uInt32 now = MilliSecs();
  IncDecState &s = r->state;
  if (first) {
    s.lastTime = now;
    s.count = 0;
    s.flags = kIncDecStarted;
    // Fills the limits not in force before the first comparison; they stay in the record for the
    // repeats.
    if (r->rangeFlags & (kIncDecNoMin | kIncDecNoMax | kIncDecNoInc)) proc(kIncDecOpFlags, r, nullptr, nullptr);
    IncDecValue step{};
    // A text cursor takes precedence over the control's increment. SetupCommon leaves -1 here when
    // no text is being edited, and 0 also means the increment.
    if (r->selEnd >= 1) {
      const uInt8 *text = nullptr;
      int32 length = 0;
      auto h = reinterpret_cast<LStrHandle>(r->text);
      if (h && *h && (*h)->cnt > 0) {
        text = (*h)->str;
        length = (*h)->cnt;
      }
      IncDecDigitIncrement(heap, control, text, length, r->selEnd, step.bytes, type, r->format, r->value.bytes);
      // A digit of the text is in the display unit and must be converted, while the increment
      // taken from the record below is used as it is.
      StepToStoredUnit(heap, control, type, &step);
    } else if (r->rangeFlags & kIncDecNoInc) {
      IncDecUnitIncrement(step.bytes, type);
      StepToStoredUnit(heap, control, type, &step);
    } else {
      step = r->increment;
    }
    s.step = step;
    r->currentStep = step;
  }
  const uInt32 interval = ((s.flags & 3) && (r->options & kIncDecFast)) ? kFastRepeatMs : kRepeatMs;
  if (!(s.flags & kIncDecWaiting)) {
    if (s.flags & kIncDecStarted) {
      if (r->options & kIncDecFast) {
        // The step grows only once six repeats were shown and the value sits on a multiple of the
        // larger step. Counting up from 0 by 1 with factor 10, the value goes on to 10 and then to
        // 20.
        if (s.count > 5 && proc(kIncDecOpAligned, r, r->value.bytes, s.step.bytes)) {
          int32 dir = 1;
          if (proc(kIncDecOpScale, r, s.step.bytes, &dir) == 0) s.flags |= kIncDecScaled;
          s.count = 0;
        }
      } else {
        s.count = 0;
        if (s.flags & kIncDecScaled) {
          int32 dir = -1;
          proc(kIncDecOpScale, r, s.step.bytes, &dir);
          s.flags &= ~kIncDecScaled;
        }
      }
    }
    // The apply operation may leave its target beyond a limit, so it works on a copy and the
    // record keeps its value until a step succeeds.
    IncDecValue copy = r->value;
    bool stepped = false;
    // A step too large for the room left is made smaller and tried again: 95 with step 10 and
    // maximum 100 fails at 105, then gives 96. At the maximum an integer step shrinks to 0 and
    // ends the loop; the count bounds the floating types, whose step takes long to reach 0.
    for (int32 tries = 0; tries < kTries; ++tries) {
      if (proc(kIncDecOpZero, r, s.step.bytes, nullptr)) break;
      if (proc(kIncDecOpApply, r, s.step.bytes, copy.bytes) == 0) {
        stepped = true;
        break;
      }
      int32 dir = -1;
      proc(kIncDecOpScale, r, s.step.bytes, &dir);
      copy = r->value;
    }
    if (!stepped) return 0;
    r->value = copy;
    r->currentStep = s.step;
    // A first step is shown at once: nothing waits for the interval.
    if (!first) s.flags |= kIncDecWaiting;
  }
  if (first) return 8;
  if (MillisecCmp(now, s.lastTime) < static_cast<int32>(interval)) return 0;
  s.lastTime = now;
  // Counts the repeats shown, not the first step, and serves the growth test above.
  s.count += 1;
  s.flags &= ~kIncDecWaiting;
  return 8;
}

// ---- Writing the value out ----

namespace {

int32 WriteOut(OHeap heap, int32 control, IncDecRec *r, void *value, int32 type) {
  // The backup comes before the value is touched, and its failure returns 0x10 with nothing
  // written. An array's index part is stepped without one.
  if (kx::PartHdr(heap, control)->partID != kPartArrayIndex)
    if (auto *backup = ObjDataHooks().undoBackupData)
      if (backup(heap, control)) return 0x10;
  const int32 size = NumSize(static_cast<NumType>(StepType(type)));
  // Only the type's own width is copied, since the destination is the control's data and not a
  // whole slot.
  if (r->destination && size > 0) std::memcpy(r->destination, r->value.bytes, size_t(size));
  if (auto *range = Hooks().updatePartRangeStatus) range(heap, control);
  int32 result = 8;
  if (value) result |= ObjUpdateNumText(heap, control, value, value);
  return result;
}

bool RunMode(OHeap heap) {
  UHandle vi = kx::HeapVI(heap);
  // The handle's size is checked before the state word is read; a heap without a usable VI counts
  // as not running.
  return vi && *vi && AZGetHandleSize(vi) >= kInstrRecSizeBytes && (Rec(vi)->state & kRunModeBit);
}

}  // namespace

int32 IncDecRing(OHeap heap, int32 ring, IncDecRec *r, void *value, int32 type) {
  auto *itemsOf = ObjEditHooks().ringItemData;
  UHandle items = itemsOf ? itemsOf(heap, ring) : nullptr;
  int32 count = 0;
  // Without usable item data the count stays 0: no item is marked, and the ring steps like a plain
  // wrapping number.
  if (!items || !*items || AZGetHandleSize(items) < 4) {
    Fault(__LINE__, "IncDecRing: a ring without item data");
    items = nullptr;
  } else {
    count = *reinterpret_cast<const int32 *>(*items);
    // The data is a count followed by one word per item, and the count is held to what the handle
    // can contain: 20 bytes have room for 4 items.
    const int32 room = (AZGetHandleSize(items) - 4) / 4;
    if (count < 0) count = 0;
    if (count > room) count = room;
  }
  const bool run = RunMode(heap);
  const auto marked = [&](int32 i) {
    // Bit 0 of an item's word makes it one to pass over, but only in run mode. The handle is
    // dereferenced anew on each call, so a moved block does no harm.
    return run && items && i >= 0 && i < count && (reinterpret_cast<const int32 *>(*items)[1 + i] & 1);
  };
  bool allMarked = run && count > 0;
  for (int32 i = 0; allMarked && i < count; ++i) allMarked = marked(i);
  const int32 stype = StepType(r->type);
  const auto current = [&] { return static_cast<int32>(ToDouble(stype, r->value.bytes)); };
  const bool up = r->action == kIncDecUp || r->action == kIncDecRepeatUp;
  const int32 start = current();
  bool changed = false;
  // A value outside the items first goes to the end where the direction begins, the minimum for up
  // and the maximum for down. That alone counts as the step unless the item there has to be passed
  // over.
  if (count > 0 && (start < 0 || start > count - 1)) {
    FromDouble(stype, up ? ToDouble(stype, r->minimum.bytes) : ToDouble(stype, r->maximum.bytes), r->value.bytes);
    changed = true;
    if (!run || !marked(current()) || allMarked) return WriteOut(heap, ring, r, value, type);
  }
  if (allMarked) return 0;
  if (!run) {
    const int32 result = IncDecStep(heap, ring, r);
    return (result & 8) ? WriteOut(heap, ring, r, value, type) : result;
  }
  int32 size = 1;
  if (!(r->rangeFlags & kIncDecNoInc)) {
    // The step size is needed as a positive number of at least 1 for the test of a full round
    // below.
    size = static_cast<int32>(ToDouble(stype, r->increment.bytes));
    if (size == 0) size = 1;
    if (size < 0) size = -size;
  }
  const int32 from = current();
  const int32 shown = IncDecStep(heap, ring, r);
  // The value stays put when a step is still waiting or impossible; only a jump back into range
  // made above is then written.
  if (current() == from) return changed ? WriteOut(heap, ring, r, value, type) : 0;
  changed = true;
  bool wrapped = false;
  // Bounds the search even if the limits and the step never bring the value back near its start.
  for (int32 guard = 0; guard <= count + 1; ++guard) {
    const int32 v = current();
    if (!marked(v)) break;
    // Going up, a value at or below the start means the ring has wrapped. Once it is then less
    // than one step from the start, the whole round has been tried.
    wrapped = wrapped || (up ? v <= start : v >= start);
    if (wrapped && (v > start ? v - start : start - v) < size) break;
    // Each further item is passed over at once, whatever the pacing.
    r->state.flags &= ~kIncDecWaiting;
    const IncDecValue before = r->value;
    IncDecStep(heap, ring, r);
    if (std::memcmp(&before, &r->value, sizeof before) == 0) break;
  }
  // The search ended on a marked item, so no free one was found and the old value returns.
  if (marked(current())) FromDouble(stype, start, r->value.bytes);
  // The first step's result decides about showing; the results of the items passed over are
  // ignored.
  if (!(shown & 8)) return 0;
  return WriteOut(heap, ring, r, value, type);
}

int32 IncDecControl(OHeap heap, int32 control, IncDecRec *r, void *value, int32 type) {
  if (!r || !kx::ObjBodyFits(heap, control, static_cast<int32>(sizeof(ObjPartHeader)))) return 0;
  if (ClassOf(heap, control) == kClassRing) return IncDecRing(heap, control, r, value, type);
  const int32 result = IncDecStep(heap, control, r);
  return (result & 8) ? WriteOut(heap, control, r, value, type) : result;
}

// ---- Set-up ----

int32 IncDecReadType(OHeap heap, int32 control, IncDecRec *r) {
  const auto *d = kx::ObjRec<DataDisplayObjectRec>(heap, control);
  // The three range bits have the same places in the control's own word, so they are masked out
  // without translation.
  r->rangeFlags = static_cast<int16>(d->dsw & (kIncDecNoMin | kIncDecNoMax | kIncDecNoInc));
  ConstTDPtr td = d->typeDesc ? TMGetTypeDesc(heap, d->typeDesc) : nullptr;
  int32 code = 0;
  if (td) {
    td = TDStripNames(td);
    // For a cluster the first element's type is the one stepped.
    if (TDCode(td) == kTDCluster && TDCount(td) > 0) td = TDStripNames(TDElem(td, 0));
    // Bit 0x10 is dropped, so a code with it steps as the one without: 0x1A becomes 0x0A.
    code = TDCode(td) & ~0x10;
  }
  if (code < 1 || code > 30) {
    Fault(__LINE__, "IncDecReadType: no numeric type");
    code = kNumI32;
  }
  r->type = static_cast<int16>(code);
  return code;
}

void IncDecReadRange(OHeap heap, int32 control, IncDecRec *r, int32 rangeOffset) {
  // Without a range record (a diagram constant, a VI without a data space)
  // no limit and no increment is in force.
  const UPtr data = rangeOffset ? DSOfstToPtr(heap, rangeOffset) : nullptr;
  if (!data) {
    r->rangeFlags |= kIncDecNoMin | kIncDecNoMax | kIncDecNoInc;
    return;
  }
  if ((r->rangeFlags & (kIncDecNoMin | kIncDecNoMax | kIncDecNoInc)) == (kIncDecNoMin | kIncDecNoMax | kIncDecNoInc))
    return;
  (void)control;
  // Minimum, maximum and increment, one value of the type each, aligned.
  const int32 type = StepType(r->type);
  // A small type descriptor made on the spot, used only to ask for the size and alignment of one
  // value.
  const uInt8 scalar[4] = {4, 0, static_cast<uInt8>(type), 0};
  const int32 size = DataSize(scalar);
  int32 at = 0;
  IncDecValue *slots[3] = {&r->minimum, &r->maximum, &r->increment};
  const int16 flags[3] = {kIncDecNoMin, kIncDecNoMax, kIncDecNoInc};
  for (int32 i = 0; i < 3; ++i) {
    // The offset advances past a value even when it is not read, since the data has room for the
    // three of them: with 8-byte values the maximum lies at 8 whether or not the minimum is in
    // force.
    at = AlignDatum(scalar, at);
    if (!(r->rangeFlags & flags[i])) {
      std::memset(slots[i], 0, sizeof(IncDecValue));
      std::memcpy(slots[i]->bytes, data + at, size_t(size));
    }
    at += size;
  }
}

namespace {

// The item count of a ring: the larger of the counts its entries (part 14)
// and its names (part 12) hold.
int32 RingItems(OHeap heap, int32 ring) {
  int32 n = 0;
  if (const int32 p = ObjFindPart(heap, ring, kPartRingEntries, 0x7fffffff))
    if (kx::ObjBodyFits(heap, p, kBigMultiCount + 2)) n = *reinterpret_cast<const int16 *>(*heap + p + kBigMultiCount);
  if (const int32 p = ObjFindPart(heap, ring, kPartRingNames, 0x7fffffff)) {
    if (kx::ObjBodyFits(heap, p, kMLabelBuf + 4)) {
      auto list = *reinterpret_cast<CPStrHandle *>(*heap + p + kMLabelBuf);
      if (list && AZIsValidHandle(reinterpret_cast<UHandle>(list)) && (*list)->cnt > n) n = (*list)->cnt;
    }
  }
  return n;
}

void SetupRing(OHeap heap, int32 ring, IncDecRec *r) {
  const int32 type = StepType(r->type);
  const bool minInForce = !(r->rangeFlags & kIncDecNoMin);
  // Narrows the limits to the items, 0 to count - 1, and keeps tighter ones: with 5 items a
  // maximum of 10 becomes 4, but 3 stays 3.
  if (!minInForce || ToDouble(type, r->minimum.bytes) < 0) FromDouble(type, 0, r->minimum.bytes);
  const float64 last = RingItems(heap, ring) - 1;
  if ((r->rangeFlags & kIncDecNoMax) || ToDouble(type, r->maximum.bytes) > last) FromDouble(type, last, r->maximum.bytes);
  r->rangeFlags &= ~(kIncDecNoMin | kIncDecNoMax);
}

void SetupSlide(OHeap heap, int32 slide, IncDecRec *r) {
  const int32 scale = ObjFindPart(heap, slide, kPartScale, 0);
  const ScaleData *d = scale ? ScaleDataOf(heap, scale) : nullptr;
  if (!d) {
    Fault(__LINE__, "IncDecSetup: a slide without a scale");
    return;
  }
  const int32 type = StepType(r->type);
  // The scale may run either way, so its ends are put in order before they serve as limits.
  const float64 lo = std::fmin(d->dMin, d->dMax), hi = std::fmax(d->dMin, d->dMax);
  // A scale whose values run downwards turns the arrows round.
  if (!(d->dMax > d->dMin)) r->action = r->action == kIncDecUp ? kIncDecDown : kIncDecUp;
  if (r->rangeFlags & kIncDecNoMin) {
    FromDouble(type, lo, r->minimum.bytes);
    // The flag must be cleared, or the first step would replace this limit by minus infinity or
    // the type's lowest value.
    r->rangeFlags &= ~kIncDecNoMin;
  } else if (ToDouble(type, r->minimum.bytes) < lo) {
    FromDouble(type, lo, r->minimum.bytes);
  }
  if (r->rangeFlags & kIncDecNoMax) {
    FromDouble(type, hi, r->maximum.bytes);
    r->rangeFlags &= ~kIncDecNoMax;
  } else if (ToDouble(type, r->maximum.bytes) > hi) {
    FromDouble(type, hi, r->maximum.bytes);
  }
  constexpr int32 kSlideFlagFixedIncrement = 0x100000;
  if ((r->rangeFlags & kIncDecNoInc) && IsFloat(type) && !(kx::PartHdr(heap, slide)->flags & kSlideFlagFixedIncrement)) {
    // The increment is the span of values over the scale's extent: 0 to 10 over 200 gives 0.05.
    // The floor of 1 avoids a division by zero.
    const int32 extent = std::max(1, std::abs(int32(d->rMax) - int32(d->rMin)));
    FromDouble(type, (hi - lo) / extent, r->increment.bytes);
    // Makes IncDecStep use this increment instead of a step of one.
    r->rangeFlags &= ~kIncDecNoInc;
  }
}

}  // namespace

namespace {
void *SetupCommon(OHeap heap, int32 control, IncDecRec *r, Bool32 fromText, void *value, bool given);
}  // namespace

void *IncDecSetup(OHeap heap, int32 control, IncDecRec *r, Bool32 fromText) {
  if (!r || !kx::ObjBodyFits(heap, control, static_cast<int32>(sizeof(DataDisplayObjectRec)))) return nullptr;
  // The message returns the address as a 32-bit number. It goes through an unsigned type so that
  // an address with its top bit set is not sign-extended.
  void *value = reinterpret_cast<void *>(static_cast<uintptr_t>(
      static_cast<uInt32>(ObjSendGetDataPtr(heap, control, 0, kDataPtrValue, static_cast<UPtr *>(nullptr)))));
  if (!value) {
    Fault(__LINE__, "IncDecSetup: a control without a value");
    return nullptr;
  }
  return SetupCommon(heap, control, r, fromText, value, false);
}

// For a caller that already has the number's address; it is then used even when the control's type
// is a cluster.
void *IncDecSetupAt(OHeap heap, int32 control, IncDecRec *r, Bool32 fromText, void *value) {
  if (!r || !value || !kx::ObjBodyFits(heap, control, static_cast<int32>(sizeof(DataDisplayObjectRec))))
    return nullptr;
  return SetupCommon(heap, control, r, fromText, value, true);
}

namespace {

void *SetupCommon(OHeap heap, int32 control, IncDecRec *r, Bool32 fromText, void *value, bool given) {
  // The type comes first because the sizes and conversions below depend on it. The caller must
  // already have set the record's kind, and its action for a slide, which SetupSlide may reverse.
  const int32 type = IncDecReadType(heap, control, r);
  r->selStart = r->selEnd = -1;
  r->text = nullptr;
  const TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, control)->typeDesc;
  ConstTDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
  const bool cluster = td && TDCode(TDStripNames(td)) == kTDCluster;
  const int32 size = NumSize(static_cast<NumType>(StepType(type)));
  // The address found for a cluster is that of the whole cluster and not of the number, so value
  // and destination are left for the caller to fill.
  if (!cluster || given) {
    r->destination = value;
    std::memset(&r->value, 0, sizeof r->value);
    if (size > 0) std::memcpy(r->value.bytes, value, size_t(size));
  }
  const bool numeric = IsNumericFamily(heap, control);
  const NumericRec *num = numeric ? kx::ObjRec<NumericRec>(heap, control) : nullptr;
  // Offset 0 tells IncDecReadRange that no range data exists, and no limit or increment is then in
  // force.
  IncDecReadRange(heap, control, r, num && num->tdOffset ? num->dsOffset : 0);
  r->format = numeric ? kx::ObjRec<NumericRec>(heap, control)->format : 0;
  if (fromText && r->kind != kIncDecSlide) {
    const int32 digital = ObjFindPart(heap, control, kPartDigital, 0);
    TRec te = digital ? kx::TextPartRecord(heap, digital) : nullptr;
    LStrHandle text = te ? TGetText(te) : nullptr;
    if (text && *text && (*text)->cnt > 0) {
      int32 start = -1, end = -1;
      // The end of the selection later serves as the cursor that picks the digit to step.
      TGetSelection(te, &start, &end);
      r->selStart = static_cast<int16>(start);
      r->selEnd = static_cast<int16>(end);
      r->text = reinterpret_cast<UHandle>(text);
    }
  }
  // The factor follows the base of the display, so that a larger step moves exactly one digit: in
  // hexadecimal 10 grows to 100.
  switch (r->format) {
    case 66: r->factor = 16; break;
    case 67: r->factor = 8; break;
    case 68: r->factor = 2; break;
    default: r->factor = 10; break;
  }
  if (r->kind & kIncDecRing) {
    // When kind and class disagree, the limits read above stay as they are, because the object
    // cannot be read as a ring.
    if (ClassOf(heap, control) != kClassRing) Fault(__LINE__, "IncDecSetup: a ring record for another class");
    else SetupRing(heap, control, r);
  } else if (r->kind == kIncDecSlide) {
    if (ClassOf(heap, control) != kClassSlide) Fault(__LINE__, "IncDecSetup: a slide record for another class");
    else SetupSlide(heap, control, r);
  }
  return value;
}

}  // namespace

// Between numbers of every type and extended values, and between extended
// values and decimal digit records: the exact loads, the rounding and
// saturating stores, the powers-of-ten table and the packed-decimal
// conversions on which number texts are built.
#include <atomic>
#include <cstring>
#include <mutex>

#include "extmath.h"
#include "mgmath.h"
#include "numinternal.h"
#include "x87ops.h"

namespace kx {

using namespace x87;
using num::ReadAs;
using num::WriteAs;

namespace {

// 10^(2^i), computed once on first use; and 10^n and 10^-n for the n that
// digit records of doubles need (|n| below 512), made by the same products
// as TenToThe makes them for larger n (so a look-up gives the very value the
// products give, and 10^-n is the same 1 / 10^n a division would give).
constexpr int32 kTablePowers = 512;
struct PowersOfTenTable {
  floatExt values[kPowersOfTenCount] = {};
  floatExt small[kTablePowers] = {};
  floatExt smallInverse[kTablePowers] = {};
  std::once_flag built;
  // Set once the table is complete: look-ups then skip the once-flag.
  std::atomic<bool> ready{false};
};
constinit PowersOfTenTable gPowers;

floatExt ProductOfPowers(uint32 m) {
  floatExt p = 1;
  for (int bit = 0; bit < 13; ++bit)
    if (m & (1u << bit)) p *= gPowers.values[bit + 1];
  return p;
}

void BuildPowersOfTen() {
  gPowers.values[0] = 1;
  // 10 as 2^(log2 10): n = 3 and 2^f by f2xm1 on the fraction, then scaled.
  const floatExt l2t = L2t();
  const floatExt n = Rndint(l2t);
  gPowers.values[1] = Scale(F2xm1(l2t - n) + 1, n);
  for (int i = 2; i < kPowersOfTenCount; ++i) gPowers.values[i] = gPowers.values[i - 1] * gPowers.values[i - 1];
  for (int i = 0; i < kTablePowers; ++i) {
    gPowers.small[i] = ProductOfPowers(uint32(i));
    gPowers.smallInverse[i] = 1 / gPowers.small[i];
  }
  gPowers.ready.store(true, std::memory_order_release);
}

const PowersOfTenTable &Powers() {
  if (!gPowers.ready.load(std::memory_order_acquire)) std::call_once(gPowers.built, BuildPowersOfTen);
  return gPowers;
}

// Extended values take 10 bytes in stored data (the imaginary part of a
// complex extended starts at offset 10), not the 12 of the C type.
floatExt ReadExt(const void *address) {
  floatExt v = 0;
  std::memcpy(&v, address, 10);
  return v;
}

void WriteExt(void *address, floatExt v) { std::memcpy(address, &v, 10); }

// Rounds to nearest (ties to even, the unit's default) and saturates to
// [lo, hi]; NaN gives lo.
int64 RoundSaturated(floatExt x, int64 lo, int64 hi) {
  if (IsNaN(x)) return lo;
  const floatExt r = Rndint(x);
  if (r < static_cast<floatExt>(lo)) return lo;
  if (r > static_cast<floatExt>(hi)) return hi;
  return static_cast<int64>(r);
}

// The unit's 64-bit integer store: a value outside the int64 range, NaN
// included, stores the integer indefinite 0x8000000000000000. For uint64 the
// values 2^63 .. 2^64 are stored exactly and a negative value keeps its int64
// two's-complement bits; both kinds of trouble answer 0.
int32 Store64(floatExt x, bool isUnsigned, uint64 *out) {
  constexpr uint64 kIndefinite = 0x8000000000000000ull;
  constexpr floatExt kTwo63 = 9223372036854775808.0L;
  *out = kIndefinite;
  if (IsNaN(x)) return 0;
  const floatExt r = Rndint(x);
  if (r >= -kTwo63 && r < kTwo63) {
    *out = static_cast<uint64>(static_cast<int64>(r));
    return isUnsigned && r < 0 ? 0 : 1;
  }
  if (isUnsigned && r >= kTwo63 && r < 2 * kTwo63) {
    *out = static_cast<uint64>(static_cast<int64>(r - 2 * kTwo63));
    return 1;
  }
  return 0;
}

int32 StoreReal(NumType type, void *address, floatExt x) {
  switch (type) {
    case kNumI8: WriteAs<int8>(address, static_cast<int8>(RoundSaturated(x, -128, 127))); return 1;
    case kNumI16:
      WriteAs<int16>(address, static_cast<int16>(RoundSaturated(x, -32768, 32767)));
      return 1;
    case kNumI32:
      WriteAs<int32>(address, static_cast<int32>(RoundSaturated(x, INT32_MIN, INT32_MAX)));
      return 1;
    case kNumU32:
      WriteAs<uint32>(address, static_cast<uint32>(RoundSaturated(x, 0, UINT32_MAX)));
      return 1;
    case kNumU8:
    case kNumU16: {
      // Through the int32 conversion, then clamped to the width.
      const int64 hi = type == kNumU8 ? 255 : 65535;
      int64 n = RoundSaturated(x, INT32_MIN, INT32_MAX);
      const int32 fits = n >= 0 && n <= hi;
      n = n < 0 ? 0 : n > hi ? hi : n;
      if (type == kNumU8)
        WriteAs<uint8>(address, static_cast<uint8>(n));
      else
        WriteAs<uint16>(address, static_cast<uint16>(n));
      return fits;
    }
    case kNumI64:
    case kNumU64: {
      uint64 bits;
      const int32 ok = Store64(x, type == kNumU64, &bits);
      WriteAs<uint64>(address, bits);
      return ok;
    }
    case kNumF32: WriteAs<float32>(address, static_cast<float32>(x)); return 1;
    case kNumF64: WriteAs<float64>(address, static_cast<float64>(x)); return 1;
    case kNumExt: WriteExt(address, x); return 1;
    default: return 1;  // no value type: nothing is stored
  }
}

// Packed decimal: 18 digits, two per byte, least significant first, then
// the sign byte; the layout of the unit's fbld and fbstp.
struct Packed {
  uint8 bytes[10];
};

// An integral value below 10^18 as packed decimal. The unit's packed
// store is slow; the integer store is exact for such values and the digits
// are split off in 32-bit halves of nine digits each.
Packed StorePacked(floatExt integral) {
  Packed p{};
  int64 v;
  asm("fistpll %0" : "=m"(v) : "t"(integral) : "st");
  if (v < 0) {
    p.bytes[9] = 0x80;
    v = -v;
  }
  const uint64 u = static_cast<uint64>(v);
  const uint32 halves[2] = {static_cast<uint32>(u % 1000000000u), static_cast<uint32>(u / 1000000000u)};
  for (int half = 0; half < 2; ++half)
    for (uint32 h = halves[half], digit = uint32(9 * half); h != 0; ++digit) {
      const uint32 d = h % 10;
      h /= 10;
      p.bytes[digit / 2] |= static_cast<uint8>(digit & 1 ? d << 4 : d);
    }
  return p;
}


// a * 10^n even where 10^n alone leaves the extended range (the scaling of
// a denormal up to 18 digits needs 10^4968).
floatExt ScaleByTen(floatExt a, int32 n) {
  if (n > 4096) return ScaleByTen(a * PowersOfTen()[13], n - 4096);
  if (n < -4096) return ScaleByTen(a / PowersOfTen()[13], n + 4096);
  return n >= 0 ? a * TenToThe(n) : a / TenToThe(-n);
}

// floor(log10 a) for a finite a > 0 as the unit's logarithm gives it: a
// value just below a power of ten can come out one too high, which the
// digits reveal (the leading one is 0) and ExtendedToDecimal then redoes one
// lower. False for an encoding the unit refuses as an operand (an unnormal),
// which has no logarithm and reads as NaN, as the unit would compute with it.
bool LogDecade(floatExt a, int32 *e) {
  const floatExt lg = Yl2x(a, Lg2());
  floatExt floorLg = Rndint(lg);
  if (floorLg > lg) floorLg -= 1;
  if (!(Abs(floorLg) < 8192)) return false;
  *e = static_cast<int32>(floorLg);
  return true;
}

// The same decade, found for a normal value from its binary exponent and a
// comparison or two with the powers of ten, which costs a fraction of the
// logarithm. Where a lies within 2^-39 of a power of ten the logarithm
// decides as before, so that every digit record stays as it was; elsewhere
// the logarithm's error (below 10^-15) cannot move it across a decade.
bool DecadeOf(floatExt a, int32 *e) {
  uint64 significand;
  uint16 signExponent;
  std::memcpy(&significand, &a, 8);
  std::memcpy(&signExponent, reinterpret_cast<const uint8 *>(&a) + 8, 2);
  const int32 biased = signExponent & 0x7FFF;
  if (biased == 0 || (significand >> 63) == 0) return LogDecade(a, e);
  // 2^k <= a < 2^(k+1): floor(k log10 2), or one less, from a fixed-point
  // product; the comparisons settle the rest.
  const int64 k = biased - 16383;
  int32 d = static_cast<int32>((k * 1292913986) >> 32);
  while (a >= TenToThe(d + 1)) ++d;
  while (a < TenToThe(d)) --d;
  constexpr floatExt kBand = 1.0L / 549755813888.0L;  // 2^-39
  const floatExt low = TenToThe(d), high = TenToThe(d + 1);
  if (a - low < low * kBand || high - a < high * kBand) return LogDecade(a, e);
  *e = d;
  return true;
}

void ZeroRecord(DecimalRecord *record, int32 count) {
  record->count = static_cast<int16>(count);
  record->exponent = static_cast<int16>(-count);
}

}  // namespace

floatExt EngineNaN() {
  // Sign 0, exponent all ones, every significand bit set.
  const uint8 bytes[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  return ReadExt(bytes);
}

const floatExt *PowersOfTen() { return Powers().values; }

floatExt TenToThe(int32 n) {
  const PowersOfTenTable &t = Powers();
  const uint32 m = n < 0 ? 0u - static_cast<uint32>(n) : static_cast<uint32>(n);
  if (m < uint32(kTablePowers)) return n < 0 ? t.smallInverse[m] : t.small[m];
  if (m >= 8192) return n < 0 ? 0 : t.values[13] * t.values[13];
  const floatExt p = ProductOfPowers(m);
  return n < 0 ? 1 / p : p;
}

ExtComplex LoadNumAsExtended(NumType type, const void *address) {
  const uint8 *p = static_cast<const uint8 *>(address);
  switch (type) {
    case kNumI8: return {static_cast<floatExt>(ReadAs<int8>(p)), 0};
    case kNumI16: return {static_cast<floatExt>(ReadAs<int16>(p)), 0};
    case kNumI32: return {static_cast<floatExt>(ReadAs<int32>(p)), 0};
    case kNumI64: return {static_cast<floatExt>(ReadAs<int64>(p)), 0};
    case kNumU8: return {static_cast<floatExt>(ReadAs<uint8>(p)), 0};
    case kNumU16: return {static_cast<floatExt>(ReadAs<uint16>(p)), 0};
    case kNumU32: return {static_cast<floatExt>(ReadAs<uint32>(p)), 0};
    case kNumU64: return {static_cast<floatExt>(ReadAs<uint64>(p)), 0};  // exact: 64 bits
    case kNumF32: return {ReadAs<float32>(p), 0};
    case kNumF64: return {ReadAs<float64>(p), 0};
    case kNumExt: return {ReadExt(p), 0};
    case kNumCF32: return {ReadAs<float32>(p), ReadAs<float32>(p + 4)};
    case kNumCF64: return {ReadAs<float64>(p), ReadAs<float64>(p + 8)};
    case kNumCExt: return {ReadExt(p), ReadExt(p + 10)};
    default: return {0, 0};
  }
}

int32 StoreExtendedAsNum(NumType type, void *address, ExtComplex value) {
  uint8 *p = static_cast<uint8 *>(address);
  switch (type) {
    case kNumCF32:
      WriteAs<float32>(p, static_cast<float32>(value.re));
      WriteAs<float32>(p + 4, static_cast<float32>(value.im));
      return 1;
    case kNumCF64:
      WriteAs<float64>(p, static_cast<float64>(value.re));
      WriteAs<float64>(p + 8, static_cast<float64>(value.im));
      return 1;
    case kNumCExt:
      WriteExt(p, value.re);
      WriteExt(p + 10, value.im);
      return 1;
    default: return StoreReal(type, address, value.re);
  }
}

void ExtendedToDecimal(floatExt x, int32 count, DecimalRecord *record) {
  std::memset(record, 0, sizeof *record);
  if (IsNaN(x)) {
    record->exponent = kDecExpNaN;
    return;
  }
  if (IsInf(x)) {
    record->exponent = kDecExpInf;
    record->sign = x < 0 ? 0x80 : 0;
    return;
  }
  // At most the 18 digits of the packed form.
  const int32 wanted = count >= 1 ? (count > 18 ? 18 : count) : count;
  if (x == 0) {
    ZeroRecord(record, wanted >= 1 ? wanted - 1 : (-wanted > 17 ? 17 : -wanted));
    return;
  }
  const floatExt a = Abs(x);
  const int32 sign = x < 0 ? 0x80 : 0;
  int32 e;
  if (!DecadeOf(a, &e)) {
    record->exponent = kDecExpNaN;
    return;
  }
  for (int attempt = 0; attempt < 2; ++attempt, --e) {
    int32 c;
    if (wanted >= 1) {
      c = wanted - 1;
    } else {
      c = e - wanted;
      if (c == -1) {
        // The value lies below the last decimal wanted: one digit, 0 or 1.
        const floatExt digit = Rndint(ScaleByTen(a, -e) / 10);
        record->digits[0] = static_cast<uint8>(digit);
        record->sign = static_cast<uint8>(sign);
        record->exponent = static_cast<int16>(e + 1);
        record->count = 0;
        return;
      }
      if (c < -1) {
        ZeroRecord(record, -wanted > 17 ? 17 : -wanted);
        return;
      }
      if (c > 17) c = 17;
    }
    const floatExt scaled = Rndint(ScaleByTen(a, c - e));
    const floatExt low = TenToThe(c), high = TenToThe(c + 1);
    if (scaled < low && attempt == 0) continue;  // e was one too high
    record->sign = static_cast<uint8>(sign);
    record->count = static_cast<int16>(c);
    if (scaled >= high) {
      // Rounding carried into one more digit (9.99 to 10.0): 1 and zeros,
      // one decimal place up.
      const Packed p = StorePacked(low);
      std::memcpy(record->digits, p.bytes, 9);
      record->exponent = static_cast<int16>(e - c + 1);
      return;
    }
    const Packed p = StorePacked(scaled);
    std::memcpy(record->digits, p.bytes, 9);
    record->exponent = static_cast<int16>(e - c);
    return;
  }
}

floatExt DecimalToExtended(const DecimalRecord *record) {
  const bool negative = (record->sign & 0x80) != 0;
  if (record->exponent == kDecExpNaN) return EngineNaN();
  if (record->exponent == kDecExpInf) {
    return negative ? -__builtin_infl() : __builtin_infl();
  }
  // Only the count + 1 lowest digits are in use; the rest may hold anything.
  int32 used = record->count + 1;
  if (used < 1) used = 1;
  if (used > 18) used = 18;
  // The digits as an integer (below 10^18, so the integer load is exact, as
  // the unit's packed load would be), most significant first, in two 32-bit
  // parts of at most nine digits. A nibble above 9 is no decimal digit; it
  // counts as 9 rather than let the packed load produce an undefined value.
  uint8 digits[18];
  for (int32 i = used - 1; i >= 0; --i) {
    const uint8 b = record->digits[i >> 1];
    const uint8 d = (i & 1) ? b >> 4 : b & 0xF;
    digits[used - 1 - i] = d > 9 ? 9 : d;
  }
  return DigitsToExtended(digits, used, record->exponent, negative);
}

floatExt DigitsToExtended(const uint8 *digits, int32 used, int32 exponent, bool negative) {
  // Nine digits at a time in 32-bit arithmetic, then one 64-bit integer:
  // below 10^18, so its load is exact, as the unit's packed load would be.
  uint32 high = 0, low = 0, lowScale = 1;
  for (int32 k = 0; k < used; ++k) {
    if (used - 1 - k >= 9) {
      high = high * 10 + digits[k];
    } else {
      low = low * 10 + digits[k];
      lowScale *= 10;
    }
  }
  floatExt v = static_cast<floatExt>(static_cast<int64>(uint64(high) * lowScale + low));
  // Zero stays zero whatever the exponent (0 times an overflowed power
  // would be NaN).
  if (v != 0) v = ScaleByTen(v, exponent);
  return negative ? -v : v;
}

}  // namespace kx

extern "C" void InitPowersOfTen(void) { kx::PowersOfTen(); }

// 32-bit integer multiply and divide for compiled code. The divisions test
// their divisor: a zero divisor, or -2^31 / -1, would raise the processor's
// divide exception, which ends the whole engine; they answer with a value
// instead.
#include <climits>

#include "kxrtnum.h"

namespace {
uInt64 Pack(uInt32 quotient, uInt32 remainder) { return uInt64(quotient) | (uInt64(remainder) << 32); }
}  // namespace

extern "C" int32 RTiMul(int32 a, int32 b) { return int32(uInt32(a) * uInt32(b)); }
extern "C" int32 RTuMul(int32 a, int32 b) __attribute__((alias("RTiMul")));

// Quotient 0 and the dividend as remainder for a zero divisor; -2^31 and 0
// for -2^31 / -1, whose quotient does not fit.
extern "C" uInt64 RTiDiv(int32 a, int32 b) {
  if (b == 0) return Pack(0, uInt32(a));
  if (a == INT32_MIN && b == -1) return Pack(uInt32(INT32_MIN), 0);
  return Pack(uInt32(a / b), uInt32(a % b));
}

extern "C" uInt64 RTuDiv(uInt32 a, uInt32 b) {
  if (b == 0) return Pack(0, a);
  return Pack(a / b, a % b);
}

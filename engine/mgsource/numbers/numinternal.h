// Pieces shared by the number conversions: unaligned reads and writes of
// stored values, the format codes' ranges, and rounding.
#pragma once

#include <cmath>
#include <cstring>

#include "mgnumbers.h"
#include "rounding.h"

namespace kx::num {

// Stored values need not be aligned for their type.
template <typename T>
T ReadAs(const void *address) {
  T v;
  std::memcpy(&v, address, sizeof v);
  return v;
}

template <typename T>
void WriteAs(void *address, T v) {
  std::memcpy(address, &v, sizeof v);
}

// Whether a format code is one of the time codes.
inline bool IsRelTimeCode(int32 code) { return code >= kNumFmtRelTime && code <= 299; }
inline bool IsTimeStampCode(int32 code) { return code >= kNumFmtTimeStamp && code <= 1536; }
inline bool IsIntegerCode(int32 code) { return code >= kNumFmtDecimal && code <= kNumFmtBinary; }

// The 8-byte integer types, whose integer texts use all 64 bits.
inline bool IsWideInteger(NumType type) { return type == kNumI64 || type == kNumU64; }

using kx::RoundEven;

}  // namespace kx::num

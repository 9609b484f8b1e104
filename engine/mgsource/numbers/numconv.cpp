// Numeric types: sizes, classes, special values and conversion of a value
// from one type to another.
#include <cmath>
#include <cstring>

#include "extmath.h"
#include "mgdebug.h"
#include "mgnumbers.h"
#include "mgmath.h"
#include "numinternal.h"

namespace {

// Indexed by the low four bits of a type code.
constexpr int32 kNumSizes[16] = {0, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 10, 8, 16, 20, 0};
constexpr int32 kNumClasses[16] = {
    kNumClassInvalid, kNumClassSigned,   kNumClassSigned,   kNumClassSigned,
    kNumClassSigned,  kNumClassUnsigned, kNumClassUnsigned, kNumClassUnsigned,
    kNumClassUnsigned, kNumClassFloat,   kNumClassFloat,    kNumClassFloat,
    kNumClassComplex, kNumClassComplex,  kNumClassComplex,  kNumClassInvalid};

using kx::num::ReadAs;
using kx::num::WriteAs;

// Integers of any integer type, sign- or zero-extended to 64 bits.
uint64 ReadInteger(NumType type, const void *address) {
  switch (type) {
    case kNumI8: return static_cast<uint64>(static_cast<int64>(ReadAs<int8>(address)));
    case kNumI16: return static_cast<uint64>(static_cast<int64>(ReadAs<int16>(address)));
    case kNumI32: return static_cast<uint64>(static_cast<int64>(ReadAs<int32>(address)));
    case kNumI64: return static_cast<uint64>(ReadAs<int64>(address));
    case kNumU8: return ReadAs<uint8>(address);
    case kNumU16: return ReadAs<uint16>(address);
    case kNumU32: return ReadAs<uint32>(address);
    case kNumU64: return ReadAs<uint64>(address);
    default: return 0;
  }
}

// The low bytes of the destination's width.
void WriteInteger(NumType type, void *address, uint64 bits) {
  switch (type) {
    case kNumI8: case kNumU8: WriteAs<uint8>(address, static_cast<uint8>(bits)); break;
    case kNumI16: case kNumU16: WriteAs<uint16>(address, static_cast<uint16>(bits)); break;
    case kNumI32: case kNumU32: WriteAs<uint32>(address, static_cast<uint32>(bits)); break;
    case kNumI64: case kNumU64: WriteAs<uint64>(address, bits); break;
    default: break;
  }
}

bool IsIntegerType(NumType type) {
  const int32 cls = NumClass(type);
  return type >= 0 && type <= 15 && (cls == kNumClassSigned || cls == kNumClassUnsigned);
}

// An integer type is read directly (the low bits of a wider one); any other
// goes through the conversion to T's type.
template <typename T>
T NumToInteger(NumType type, const void *address, NumType target) {
  if (!address) return 0;
  if (IsIntegerType(type)) return static_cast<T>(ReadInteger(type, address));
  T v = 0;
  ConvertNum(type, address, target, &v);
  return v;
}

}  // namespace

extern "C" {

int32 NumSize(NumType type) { return kNumSizes[type & 0xF]; }

int32 NumClass(NumType type) { return kNumClasses[type & 0xF]; }

int32 ClassifyFloatNumber(const void *address, NumType type) {
  if (!address || type < kNumF32 || type > kNumExt) return 0;
  const floatExt x = kx::LoadNumAsExtended(type, address).re;
  if (std::isnan(x)) return 3;
  if (std::isinf(x)) return x < 0 ? 1 : 2;
  return 0;
}

int32 GetConstant(void *out, int32 index, NumType type) {
  if (index < 0 || index > 5 || (type != kNumF64 && type != kNumExt) || !out) return 1;
  constexpr floatExt kPi = 3.14159265358979323846264338327950288L;
  floatExt v = 0;
  switch (index) {
    case 0:
      // The engine's float64 NaN has all 64 bits set; its extended NaN is
      // kept by the extended conversions.
      if (type == kNumF64)
        std::memset(out, 0xFF, 8);
      else
        kx::StoreExtendedAsNum(kNumExt, out, kx::ExtComplex{kx::EngineNaN(), 0});
      return 0;
    case 1: v = INFINITY; break;
    case 2: v = -INFINITY; break;
    case 3: v = kPi; break;
    case 4: v = kPi / 2; break;
    case 5: v = kPi * 2; break;
  }
  kx::StoreExtendedAsNum(type, out, kx::ExtComplex{v, 0});
  return 0;
}

int32 ConvertNum(NumType fromType, const void *fromAddress, NumType toType, void *toAddress) {
  if (fromType > 15 || toType > 15 || fromType < 0 || toType < 0) {
    DBAssert(__FILE__, __LINE__, "ConvertNum: type code out of range");
    return 0;
  }
  if (!fromAddress || !toAddress) return 0;
  if (IsIntegerType(fromType) && IsIntegerType(toType)) {
    // Integer conversions wrap; they never saturate.
    WriteInteger(toType, toAddress, ReadInteger(fromType, fromAddress));
    return 1;
  }
  if (NumClass(fromType) == kNumClassInvalid || NumClass(toType) == kNumClassInvalid) return 0;
  // Through extended precision: exact loads (uint64 included), rounding and
  // saturating stores.
  return kx::StoreExtendedAsNum(toType, toAddress, kx::LoadNumAsExtended(fromType, fromAddress));
}

int32 NumToLong(NumType type, const void *address) {
  return NumToInteger<int32>(type, address, kNumI32);
}

uInt32 NumToULong(NumType type, const void *address) {
  return NumToInteger<uInt32>(type, address, kNumU32);
}

}  // extern "C"

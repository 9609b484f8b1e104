// Least stand-ins of the run-time routines that generated moves call and
// whose owners (automation, instrument I/O) are not built yet (kxgensupp.h).
// A variant datum is the 16 bytes the data layer copies whole: the type
// word first, the value from byte 8.
#include <cmath>
#include <cstring>

#include "kxcode.h"
#include "kxdatatype.h"
#include "kxgensupp.h"

namespace {

// The 16-bit type words stored in bytes 0 and 1 of a variant. They select how the value bytes are
// read back, so both converters must agree on them.
enum : uInt16 {
  kVtEmpty = 0, kVtI2 = 2, kVtI4 = 3, kVtR4 = 4, kVtR8 = 5, kVtBool = 11, kVtI1 = 16, kVtUI1 = 17, kVtUI2 = 18,
  kVtUI4 = 19, kVtI8 = 20, kVtUI8 = 21
};
constexpr int32 kVariantBytes = 16, kVariantValue = 8;

// Copies bytes instead of dereferencing a cast pointer, so the source need not be aligned for T.
template <class T>
T Load(const void *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Clears all 16 bytes before writing, so bytes 2 to 7 and the tail behind a short value are zero.
// The value may be at most 8 bytes long, the room left after offset 8.
void Put(void *variant, uInt16 vt, const void *value, size_t bytes) {
  auto *v = static_cast<uInt8 *>(variant);
  std::memset(v, 0, kVariantBytes);
  std::memcpy(v, &vt, 2);
  std::memcpy(v + kVariantValue, value, bytes);
}

}  // namespace

// Chooses the variant type from the type descriptor at tmOffset and returns 0, or -1 with the
// variant untouched. Each case loads the value into a local before Put clears the variant. The
// three unnamed arguments are ignored.
extern "C" int32 StandInConvertToOLEVariant(const void *data, UHandle typeMap, int32 tmOffset, int32, int32, int32,
                                            void *variant) {
  // Both the handle and the block it points to must be non-null before the offset is added.
  if (!data || !variant || !typeMap || !*typeMap || tmOffset < 0) return -1;
  ConstTDPtr td = TDStripNames(*typeMap + tmOffset);
  if (!td) return -1;
  switch (TDCode(td)) {
    case kTDI8: { const int8 v = Load<int8>(data); Put(variant, kVtI1, &v, 1); return 0; }
    case kTDI16: { const int16 v = Load<int16>(data); Put(variant, kVtI2, &v, 2); return 0; }
    case kTDI32: { const int32 v = Load<int32>(data); Put(variant, kVtI4, &v, 4); return 0; }
    case kTDI64: { const int64_t v = Load<int64_t>(data); Put(variant, kVtI8, &v, 8); return 0; }
    case kTDU8: case kTDEnum8: { const uInt8 v = Load<uInt8>(data); Put(variant, kVtUI1, &v, 1); return 0; }
    case kTDU16: case kTDEnum16: { const uInt16 v = Load<uInt16>(data); Put(variant, kVtUI2, &v, 2); return 0; }
    case kTDU32: case kTDEnum32: { const uInt32 v = Load<uInt32>(data); Put(variant, kVtUI4, &v, 4); return 0; }
    case kTDU64: { const uint64_t v = Load<uint64_t>(data); Put(variant, kVtUI8, &v, 8); return 0; }
    case kTDF32: case kTDF32Unit: { const float v = Load<float>(data); Put(variant, kVtR4, &v, 4); return 0; }
    case kTDF64: case kTDF64Unit: { const double v = Load<double>(data); Put(variant, kVtR8, &v, 8); return 0; }
    // Ten bytes are read from the data, and the value is then narrowed to double, which can lose
    // precision.
    case kTDExt: case kTDExtUnit: {
      long double x = 0;
      std::memcpy(&x, data, 10);
      const double v = double(x);
      Put(variant, kVtR8, &v, 8);
      return 0;
    }
    case kTDBool: case kTDBool16: {
      // The two Boolean forms differ in width, so only one byte is read for kTDBool and two for
      // kTDBool16.
      const bool on = TDCode(td) == kTDBool ? Load<uInt8>(data) != 0 : Load<uInt16>(data) != 0;
      // True is stored as -1, all 16 bits set; any nonzero input gives the same value.
      const int16 v = on ? -1 : 0;
      Put(variant, kVtBool, &v, 2);
      return 0;
    }
    default:
      return -1;  // complex values and structured data have no variant form here
  }
}

// The inverse for numbers and Booleans: the variant's value converted to
// the type of the data; -1 for an empty variant, another variant type or
// another data type.
extern "C" int32 StandInConvertToKXData(const void *variant, void *data, UHandle typeMap, int32 tmOffset) {
  if (!data || !variant || !typeMap || !*typeMap || tmOffset < 0) return -1;
  ConstTDPtr td = TDStripNames(*typeMap + tmOffset);
  if (!td) return -1;
  const auto *v = static_cast<const uInt8 *>(variant);
  const uInt16 vt = Load<uInt16>(v);
  const uInt8 *p = v + kVariantValue;
  // Every accepted value passes through a double. 64-bit integers beyond 2^53 are therefore
  // rounded: 9007199254740993 becomes 9007199254740992.
  double x = 0;
  switch (vt) {
    case kVtI1: x = Load<int8>(p); break;
    case kVtI2: x = Load<int16>(p); break;
    case kVtI4: x = Load<int32>(p); break;
    case kVtI8: x = double(Load<int64_t>(p)); break;
    case kVtUI1: x = Load<uInt8>(p); break;
    case kVtUI2: x = Load<uInt16>(p); break;
    case kVtUI4: x = Load<uInt32>(p); break;
    case kVtUI8: x = double(Load<uint64_t>(p)); break;
    case kVtR4: x = Load<float>(p); break;
    case kVtR8: x = Load<double>(p); break;
    case kVtBool: x = Load<int16>(p) != 0 ? 1 : 0; break;
    default: return -1;
  }
  // Writes exactly the size of its argument, so the cast in each case below decides how many bytes
  // of the data change.
  const auto put = [data](auto value) { std::memcpy(data, &value, sizeof value); };
  // Clamps to the target's range before the cast, which then drops the fraction. For kTDU8, 300
  // gives 255, -5 gives 0 and 3.9 gives 3.
  const auto integer = [x](double lo, double hi) { return x < lo ? lo : x > hi ? hi : x; };
  switch (TDCode(td)) {
    case kTDI8: put(int8(integer(-128, 127))); return 0;
    case kTDI16: put(int16(integer(-32768, 32767))); return 0;
    case kTDI32: put(int32(integer(-2147483648.0, 2147483647.0))); return 0;
    case kTDU8: case kTDEnum8: put(uInt8(integer(0, 255))); return 0;
    case kTDU16: case kTDEnum16: put(uInt16(integer(0, 65535))); return 0;
    case kTDU32: case kTDEnum32: put(uInt32(integer(0, 4294967295.0))); return 0;
    case kTDF32: case kTDF32Unit: put(float(x)); return 0;
    case kTDF64: case kTDF64Unit: put(x); return 0;
    // Tests the unrounded number, so 0.5 counts as true.
    case kTDBool: put(uInt8(x != 0)); return 0;
    default: return -1;
  }
}

// Variants of this stand-in hold no resources: nothing to clean up.
extern "C" int32 StandInSetUpOLEVariantCleanUp(void *) { return 0; }

// A null source yields 16 zero bytes, whose type word is kVtEmpty; StandInConvertToKXData refuses
// such a variant with -1. The memmove allows source and destination to overlap.
extern "C" int32 StandInCopyOleVariant(int32, const void *source, void *destination) {
  if (!destination) return -1;
  if (source)
    std::memmove(destination, source, kVariantBytes);
  else
    std::memset(destination, 0, kVariantBytes);  // the empty variant
  return 0;
}

extern "C" int32 StandInVCookieToSesn(uInt32, uInt32 *session) {
  // No instrument sessions exist without the instrument I/O layer.
  if (session) *session = 0;
  return 0;
}

// Fills a slot only while it still holds the same routine as index -1, so one set earlier under
// these indexes is kept.
void InstallWalkStandIns() {
  const void *none = KXRTRoutine(-1);
  const struct {
    int32 index;
    void *routine;
  } rows[] = {{1604, reinterpret_cast<void *>(&StandInConvertToOLEVariant)},
              {1605, reinterpret_cast<void *>(&StandInConvertToKXData)},
              {1607, reinterpret_cast<void *>(&StandInCopyOleVariant)},
              {1608, reinterpret_cast<void *>(&StandInSetUpOLEVariantCleanUp)}};
  for (const auto &r : rows)
    if (KXRTRoutine(r.index) == none) KXRTSetRoutine(r.index, r.routine);
}

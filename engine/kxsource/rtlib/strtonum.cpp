// Text to number at a position in a string, for the scan primitives of
// compiled code.
#include "kxdatatype.h"
#include "kxrtnum.h"
#include "mgmemory.h"
#include "mgnumbers.h"

namespace {
enum : int32 { kFmtFloating = 1 };
}  // namespace

extern "C" int32 RTStrToNum(LStrHandle s, int32 offset, int32 code, int32 type, void *out) {
  if (!s || !out) return offset;
  // The count is trusted only as far as the handle reaches.
  const int32 held = DSGetHandleSize(reinterpret_cast<UHandle>(s)) - 4;
  const int32 len = (*s)->cnt < held ? (*s)->cnt : held;
  if (offset < 0 || offset > len) return offset;
  // Only numeric codes name a number to write.
  const int32 code8 = type & 0xFF;
  if (!TDIsNumericCode(code8)) return offset;
  const NumType num = code8 & 0xF;
  const uInt8 *start = (*s)->str + offset;
  const uInt8 *cursor = start;
  const int32 avail = len - offset;
  const bool isUnsigned = NumClass(num) == kNumClassUnsigned;
  int32 value;
  switch (code) {
    case kFmtFloating:
      SciStrToNum(&cursor, avail, num, out, GetDecimalSeparator());
      return offset + int32(cursor - start);
    case kNumFmtDecimal:
      value = isUnsigned ? UDecStrToNum(&cursor, avail, num) : DecStrToNum(&cursor, avail, num);
      break;
    case kNumFmtHex:
      value = HexStrToNum(&cursor, avail, num);
      break;
    case kNumFmtOctal:
      value = OctStrToNum(&cursor, avail, num);
      break;
    default:
      return offset;
  }
  // An unsigned reader's 32 bits are an unsigned value.
  ConvertNum(isUnsigned ? kNumU32 : kNumI32, &value, num, out);
  return offset + int32(cursor - start);
}

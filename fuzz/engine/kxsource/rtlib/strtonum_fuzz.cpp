// Text to number at an offset of a string, for any format code, type and
// offset. The first three bytes choose the code, the type (any value) and
// the offset; the rest is the string.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>

#include "enginefuzz.h"
#include "kxdatatype.h"
#include "kxrtnum.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "x87check.h"

namespace {

constexpr int32 kCodes[] = {1, 64, 66, 67, 65, 68, 0, 5, -2, 100};

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size < 3 || size > (1 << 16)) return 0;
  const int32 code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
  const int32 type = int8_t(data[1]);  // numeric codes, others, and negative ones
  const int32 len = int32(size - 3);
  const int32 offset = int32(data[2] % 8) - 2 + (data[2] >= 128 ? len : 0);
  LStrHandle s = reinterpret_cast<LStrHandle>(DSNewHandle(4 + len));
  (*s)->cnt = len;
  if (len) std::memcpy((*s)->str, data + 3, len);
  uInt8 out[32];
  std::memset(out, 0xA5, sizeof out);
  const int32 end = RTStrToNum(s, offset, code, type, out);
  if (offset < 0 || offset > len) {
    Check(end == offset);
  } else {
    Check(end >= offset && end <= len);
  }
  // Nothing beyond the number's own size is written.
  const int32 written = TDIsNumericCode(type & 0xFF) ? NumSize(type & 0xF) : 0;
  for (int32 i = written; i < int32(sizeof out); ++i) Check(out[i] == 0xA5);
  DSDisposeHandle(reinterpret_cast<UHandle>(s));
  CheckX87Clean();
  return 0;
}

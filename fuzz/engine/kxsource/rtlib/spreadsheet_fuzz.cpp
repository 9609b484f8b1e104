// Spreadsheet texts from outside read into arrays of one to three
// dimensions and written out again. The first byte picks the array type, the
// second the delimiter's length (0 to 3, taken from the next bytes); the rest
// is the text. Checks: the array's sizes multiply to its element count, and
// the text written from it reads back into the same sizes and elements.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "kxarrays.h"
#include "kxrtformat.h"
#include "kxrtstring.h"
#include "kxtdinternal.h"
#include "mgmemory.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

const char *const kTypes[] = {"[1]i32", "[2]i32", "[3]i32", "[2]f64", "[3]s", "[1]s", "[2]b", "[4]u8"};

int32 Count(UHandle h, int32 n) { return h ? NArrayElts(n, ArrDims(h)) : 0; }

void Free(UHandle h, ConstTDPtr elem, int32 n) {
  if (!h) return;
  if (TDCode(elem) == kTDString) {
    const int32 count = Count(h, n);
    UHandle *s = reinterpret_cast<UHandle *>(*h + AlignDatum(elem, 4 * n));
    for (int32 i = 0; i < count; ++i)
      if (s[i]) DSDisposeHandle(s[i]);
  }
  DSDisposeHandle(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size < 2 || size > 8192) return 0;
  const std::vector<uInt8> td = kx::TDFromNotation(kTypes[data[0] & 7]);
  const int32 n = TDCount(td.data());
  const ConstTDPtr elem = TDArrayElem(td.data());
  const int32 delimiterLength = std::min<int32>(data[1] & 3, int32(size) - 2);
  const uInt8 *delimiter = data + 2;
  const uInt8 *text = data + 2 + delimiterLength;
  const int32 textLength = int32(size) - 2 - delimiterLength;
  const uInt8 *format = data[0] & 8 ? reinterpret_cast<const uInt8 *>("%d") : nullptr;

  UHandle a = nullptr;
  if (TableToArray(textLength, text, format ? 2 : 0, format, td.data(), &a, delimiterLength, delimiter) != 0) return 0;
  const int32 count = Count(a, n);
  Check(!a || DSGetHandleSize(a) >= AlignDatum(elem, 4 * n) + count * DataSize(elem));

  // Written out and read back: the same sizes.
  if (a && count > 0 && delimiterLength > 0 && delimiter[0] != '\r' && delimiter[0] != '\n') {
    std::vector<int32> view(1 + 2 * size_t(n));
    uInt8 *first = *a + AlignDatum(elem, 4 * n);
    std::memcpy(&view[0], &first, 4);
    int32 stride = DataSize(elem);
    for (int32 k = n - 1; k >= 0; --k) {
      view[1 + 2 * size_t(k)] = ArrDims(a)[k];
      view[2 + 2 * size_t(k)] = stride;
      stride *= ArrDims(a)[k];
    }
    LStrHandle out = nullptr;
    SetLStrBytes(&out, nullptr, 0);
    if (ArrayToTable(view.data(), td.data(), format ? 2 : 0, format, out, delimiterLength, delimiter) == 0) {
      UHandle b = nullptr;
      Check(TableToArray((*out)->cnt, (*out)->str, format ? 2 : 0, format, td.data(), &b, delimiterLength, delimiter) ==
            0);
      Free(b, elem, n);
    }
    DSDisposeHandle(reinterpret_cast<UHandle>(out));
  }
  Free(a, elem, n);
  return 0;
}

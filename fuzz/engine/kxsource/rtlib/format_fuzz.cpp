// Format strings and scanned texts from outside, through the check, the
// formatter with its bound and the scanner, in the single and the several
// form. The first byte picks the kinds of two values, the next eight bytes
// give their numbers; then the format, a zero byte and the text to scan.
// Checks: the formatter never writes past its bound (the buffer is exactly
// that long), the routines' results stay in their ranges, and every handle
// made is freed.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "enginefuzz.h"
#include "kxrtformat.h"
#include "kxrtstring.h"
#include "kxtdinternal.h"
#include "mgmemory.h"
#include "mgpath.h"

namespace {

void CheckAt(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "failed: %s\n", what);
  abort();
}
#define Check(x) CheckAt((x), #x)

const char *const kKinds[] = {"i32", "i8", "u64", "f64", "x",   "c64",   "b", "e8(\"on\",\"off\",\"\")",
                              "s",   "p",  "f32", "cx",  "u16", "{i32}", "s", "f64"};

std::vector<uInt8> UnitTD() {
  // float64 in m s^-1
  return {14, 0, 0x1A, 0, 2, 0, 2, 0, 0xFF, 0xFF, 3, 0, 1, 0};
}

struct Value {
  std::vector<uInt8> td;
  alignas(16) uInt8 bytes[32] = {};
  void Make(int32 kind, const uInt8 *seed) {
    td = kind == 15 ? UnitTD() : kx::TDFromNotation(kKinds[kind]);
    std::memcpy(bytes, seed, 8);
    std::memcpy(bytes + 8, seed, 8);
    if (kind == 4 || kind == 11) {  // extended: keep the padding bytes defined
      bytes[10] = bytes[11] = 0;
    }
    const int32 code = td[2];
    if (code == 0x30) {
      LStrHandle h = nullptr;
      SetLStrBytes(&h, seed, seed[0] % 9);
      std::memcpy(bytes, &h, sizeof h);
    } else if (code == 0x32) {
      Path p = nullptr;
      FTextToPath(reinterpret_cast<const uInt8 *>("C:\\x\\y"), 6, &p);
      std::memcpy(bytes, &p, sizeof p);
    }
  }
  void Free() {
    const int32 code = td[2];
    if (code == 0x30) {
      UHandle h;
      std::memcpy(&h, bytes, sizeof h);
      if (h) DSDisposeHandle(h);
    } else if (code == 0x32) {
      Path p;
      std::memcpy(&p, bytes, sizeof p);
      if (p) FDisposePath(p);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size < 9 || size > 4096) return 0;
  Value values[2];
  values[0].Make(data[0] & 15, data + 1);
  values[1].Make(data[0] >> 4, data + 1);
  const uInt8 *rest = data + 9;
  const size_t restSize = size - 9;
  const uInt8 *zero = static_cast<const uInt8 *>(std::memchr(rest, 0, restSize));
  const int32 formatLength = int32(zero ? zero - rest : restSize);
  const uInt8 *text = zero ? zero + 1 : rest + restSize;
  const int32 textLength = int32(rest + restSize - text);

  std::vector<uInt8> block(4 + 2 * sizeof(FormatArg));
  auto *list = reinterpret_cast<FormatArgList *>(block.data());
  for (int32 i = 0; i < 2; ++i) list->args[i] = {values[i].td.data(), values[i].bytes};

  // The formatter: single form and several form, within the bound.
  for (int32 count : {0, 1, 2}) {
    const int64 bound = FormatMaxLen(values[0].td.data(), values[0].bytes, list->args, rest, formatLength, count);
    Check(bound >= 0);
    if (bound > (1 << 20)) continue;
    // Exactly the bound (one byte for an empty bound), so that a byte past it
    // is caught.
    std::vector<uInt8> out(static_cast<size_t>(bound ? bound : 1));
    uInt8 *end = FormatIntoBuf(values[0].td.data(), values[0].bytes, list->args, rest, formatLength, out.data(), count);
    Check(end && end >= out.data() && end - out.data() <= bound);
  }
  LStrHandle format = nullptr, out = nullptr, in = nullptr, remaining = nullptr;
  SetLStrBytes(&format, rest, formatLength);
  SetLStrBytes(&out, nullptr, 0);
  SetLStrBytes(&in, text, textLength);
  SetLStrBytes(&remaining, nullptr, 0);
  for (int32 mode : {int32(kFmtCheckRunTime), int32(kFmtCheckRunTime | kFmtCheckScan)}) {
    const int32 r = CheckFormatSpecs(nullptr, format, 2, list, mode);
    Check(r == 0 || (r >= 81 && r <= 84));
    Check(list->errIndex >= 0 && list->errIndex <= formatLength);
  }
  // The node sizes its string to the bound: huge widths (up to 1 GB) are
  // left to the bound check above, so that runs stay within their memory.
  if (FormatMaxLen(nullptr, nullptr, list->args, rest, formatLength, 2) <= (1 << 20)) {
    const MgErr p = DoPrintfNode(nullptr, format, in, out, 2, list);
    Check(p == 0 || p == 2 || (p >= -84 && p <= -81));
  }

  // The scanner: outputs of the same kinds, scanned twice.
  Value outputs[2];
  outputs[0].Make(data[0] & 15, data + 1);
  outputs[1].Make(data[0] >> 4, data + 1);
  for (int32 i = 0; i < 2; ++i) list->args[i] = {outputs[i].td.data(), outputs[i].bytes};
  int32 past = -1;
  const void *defaults[2] = {values[0].bytes, nullptr};
  const MgErr s = DoScanfNode(nullptr, format, in, remaining, 0, &past, 2, defaults, list);
  Check(s == 0 || s == -85 || (s >= -84 && s <= -81));
  if (s == 0 || s == -85) {
    Check(past >= 0 && past <= textLength);
    Check((*remaining)->cnt == textLength - past);
  }
  const int32 left = ScanFromBuf(outputs[0].td.data(), rest, formatLength, text, textLength, values[0].bytes, nullptr,
                                 outputs[0].bytes, nullptr, 0);
  Check(left >= 0 && left <= textLength);

  for (Value &v : values) v.Free();
  for (Value &v : outputs) v.Free();
  for (LStrHandle h : {format, out, in, remaining}) DSDisposeHandle(reinterpret_cast<UHandle>(h));
  return 0;
}

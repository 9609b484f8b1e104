// File names of controls made for OLE control classes, from arbitrary class
// names: a name is refused, or it ends in ".ctl", holds no separator, no
// control or forbidden character, is not only dots before the extension,
// and fits a length-byte string.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>

#include "kxcontainr.h"
#include "mgerrors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 255) return 0;
  uInt8 in[256] = {uInt8(size)}, out[256];
  if (size) std::memcpy(in + 1, data, size);
  std::memset(out, 0xAA, sizeof out);
  const MgErr err = OLEControlFileName(in, out);
  if (err != mgNoErr) {
    if (out[0] != 0) abort();
    return 0;
  }
  const int n = out[0];
  if (n < 5 || std::memcmp(out + 1 + n - 4, ".ctl", 4) != 0) abort();
  bool onlyDots = true;
  for (int i = 1; i <= n - 4; ++i) {
    const uInt8 c = out[i];
    if (c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|({,", c)) abort();
    if (c != '.') onlyDots = false;
  }
  if (onlyDots) abort();
  return 0;
}

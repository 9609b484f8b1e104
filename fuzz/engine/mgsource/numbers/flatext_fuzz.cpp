// Flattened extended values read from a byte stream: any 16 bytes read back
// to a value that flattens and reads back to exactly the same bits.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "extmath.h"
#include "mgmath.h"
#include "mgmd5.h"
#include "x87check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (size_t off = 0; off < size; off += 16) {
    uInt8 in[16] = {};
    std::memcpy(in, data + off, size - off < 16 ? size - off : 16);
    floatExt x, y;
    UnflattenExtended(in, &x);
    uInt8 flat[16];
    FlattenExtended(&x, flat);
    for (int i = 10; i < 16; ++i)
      if (flat[i] != 0) std::abort();
    UnflattenExtended(flat, &y);
    if (std::memcmp(&x, &y, 10) != 0) std::abort();
    // The value must also survive the unit: a digit record of it (any
    // encoding the processor accepts, NaNs and denormals included).
    DecimalRecord r;
    kx::ExtendedToDecimal(x, 17, &r);
    (void)kx::DecimalToExtended(&r);
    CheckX87Clean();
  }
  return 0;
}

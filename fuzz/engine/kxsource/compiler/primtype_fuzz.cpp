// The binary primitives' typing rules over descriptors as a VI file hands
// them over: a byte choosing the primitive, then two descriptors, each
// after a 16-bit length. A descriptor the sanity check refuses is dropped,
// as the node procedure does; every accepted pair must be typed without a
// crash, and every type the rules build must itself pass the check.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "kxdatatype.h"
#include "kxtypeprop.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "primtype_fuzz: check at line %d failed\n", line);
  abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

bool Take(const uint8_t *&data, size_t &size, std::vector<uInt8> *out) {
  if (size < 2) return false;
  const size_t n = size_t(data[0]) | (size_t(data[1]) << 8);
  data += 2, size -= 2;
  if (n > size || n < 4) return false;
  out->assign(data, data + n);
  data += n, size -= n;
  return (CheckTDSaneSized(out->data(), int32(out->size())) & ~kTDSaneTolerated) == 0 &&
         TDSize(out->data()) == int32(out->size());
}

void Built(const std::vector<uInt8> &td) {
  Check(td.size() >= 4 && td.size() <= 0x7FFF);
  Check(TDSize(td.data()) == int32(td.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int32 n = data[0] % 29 - 1;  // -1: the whole-aggregate comparison
  ++data, --size;
  std::vector<uInt8> x, y;
  if (!Take(data, size, &x) || !Take(data, size, &y)) return 0;
  const int32 m = n < 0 ? 20 : n;
  for (int32 which : {0, 1}) Check((BinaryInputCheck(which ? y.data() : x.data(), which, m) & ~0x910) == 0);
  const int32 shape = BinaryShape(x.data(), y.data(), m);
  Check(shape >= 0 && shape <= 5);
  std::vector<uInt8> out;
  BinaryOutputType(&out, x.data(), y.data(), shape, n, 1);
  Built(out);
  if (TDCode(x.data()) < 0x40 && TDCode(y.data()) < 0x40) {
    ScalarBinaryType(&out, x.data(), y.data(), m);
    Built(out);
  }
  Check(IsNumericArray(x.data()) == 0 || TDCode(x.data()) == kTDArray || TDCode(x.data()) == kTDArrayView);
  return 0;
}

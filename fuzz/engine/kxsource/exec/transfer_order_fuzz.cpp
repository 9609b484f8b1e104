// Type descriptors received from a VI-server peer in transfer word order
// (every 16-bit word native), as TDSwapForTransferChecked takes them.
//
// Input: one byte of options (bit 0: the standardiser's older string form),
// then the received bytes. A descriptor that does not fit its bytes must be
// refused with the bytes left as they were; one that is accepted must be
// sane, and converting it back to transfer order must give the bytes that
// were received.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "kxdatatype.h"
#include "kxfpdata.h"
#include "mgerrors.h"

namespace {
void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "transfer_order_fuzz: check at line %d failed\n", line);
  abort();
}
#define Check(ok) CheckAt((ok), __LINE__)
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  // At least the options byte and one byte of descriptor.
  if (size < 2 || size > 40000) return 0;
  const int32 option = data[0] & 1;
  const int32 n = int32(size - 1);
  std::vector<uInt8> received(data + 1, data + size);
  // A guard after the bytes that must stay untouched.
  std::vector<uInt8> td(received);
  td.resize(size_t(n) + 16, 0x5A);
  const MgErr err = TDSwapForTransferChecked(td.data(), n, 0, option);
  for (size_t i = size_t(n); i < td.size(); ++i) Check(td[i] == 0x5A);
  if (err != mgNoErr) {
    Check(err == mgArgErr);
    Check(std::memcmp(td.data(), received.data(), size_t(n)) == 0);
    return 0;
  }
  const int32 tdSize = TDSize(td.data());
  Check(tdSize >= 4 && tdSize <= n);
  Check((CheckTDSaneSized(td.data(), tdSize) & ~kTDSaneTolerated) == 0);
  // Back to transfer order: the bytes received.
  Check(TDSwapForTransferChecked(td.data(), tdSize, 1, option) == mgNoErr);
  Check(std::memcmp(td.data(), received.data(), size_t(tdSize)) == 0);
  return 0;
}

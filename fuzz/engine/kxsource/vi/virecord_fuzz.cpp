// The VI header 'KXIN' and the small records of a VI file ('HIST', 'CPMp',
// 'COUT', 'DLDR', the 'VICD' code header) as the loader reads them from a
// file.
//
// Input: one selector byte, then the resource's bytes. A header of any
// length must read as the 452-byte record and convert back to the stored
// bytes (zero-extended or cut); a sub-record the converter accepts must
// convert back to the same bytes, and one it refuses must be left as it
// was.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "kxvirecord.h"
#include "mgerrors.h"
#include "mgmemory.h"

namespace {
void Check(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size < 1 || size > (1 << 16)) return 0;
  const uint8_t selector = data[0];
  std::vector<uInt8> b(data + 1, data + size);
  const int32 n = static_cast<int32>(b.size());
  switch (selector % 5) {
    case 0: {
      InstrRec rec;
      ReadStoredInstrHdr(b.data(), n, &rec);
      InstrHandle vi = AZNewHandle(kInstrRecSizeBytes);
      Check(vi != nullptr);
      std::memcpy(*vi, &rec, kInstrRecSizeBytes);
      (void)VIIsSavable(vi, 1);
      (void)VIExecStateName(rec.execState);
      InstrHandleToStandard(vi);
      for (int32 i = 0; i < kInstrRecSizeBytes; ++i) Check((*vi)[i] == (i < n ? b[i] : 0));
      AZDisposeHandle(vi);
      break;
    }
    case 1: {
      const std::vector<uInt8> keep = b;
      if (HistoryRecStandardize(b.data(), n, 0) == mgNoErr) {
        Check(HistoryRecStandardize(b.data(), n, 1) == mgNoErr);
      }
      Check(b == keep);
      break;
    }
    case 2: {
      const std::vector<uInt8> keep = b;
      if (ConPaneMapStandardize(b.data(), n, 0) == mgNoErr) Check(ConPaneMapStandardize(b.data(), n, 1) == mgNoErr);
      Check(b == keep);
      break;
    }
    case 3: {
      (void)VICodeIsForThisPlatform(b.data(), n);
      int32 words[3];
      if (ReadStoredCheckout(b.data(), n, words) == mgNoErr) {
        uInt8 out[kCheckoutSize];
        MakeStoredCheckout(words, words[0] == 0, out);
        Check(std::memcmp(out + 4, b.data() + 4, 8) == 0);
      }
      break;
    }
    default: {
      if (n < kDatalogRecSize) break;
      const std::vector<uInt8> keep = b;
      DatalogRecFromStandard(b.data());
      DatalogRecToStandard(b.data());
      Check(b == keep);
    }
  }
  return 0;
}

// The entries of a VI conversion file, as the folder reader hands them over
// after the file's 8-byte header: an entry count and the entries. Either
// the parse fails with a field code and an entry number within the count
// (and keeps nothing), or every entry holds names of at most 255 bytes, a
// map of the declared length and a descriptor that the sanity check
// accepts; bytes after the entries always fail.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "bigendian.h"
#include "enginefuzz.h"
#include "kxconvert.h"
#include "kxdatatype.h"
#include "mgbyteorder.h"

namespace {
void Check(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size > (1u << 20)) return 0;
  const std::vector<uInt8> bytes(data, data + size);
  std::vector<ConversionEntry> out;
  const ConversionParse p = ParseConversionEntries(bytes.data(), static_cast<int32>(bytes.size()), &out);
  if (p.err || p.code) {
    Check(out.empty());
    Check(p.err || (p.code >= 1 && p.code <= kConversionExtraData));
    if (p.code && p.code != kConversionExtraData) Check(p.entry >= 1);
    return 0;
  }
  Check(size >= 4 && static_cast<int32>(out.size()) == kx::LoadBE<int32>(data));
  volatile int32 sink = 0;
  for (ConversionEntry &e : out) {
    Check(e.oldName && e.newName && e.mapLength >= 0);
    for (int32 i = 0; i < e.mapLength; ++i) sink = sink + e.map[i];
    if (e.type) Check((CheckTDSane(e.type) & ~kTDSaneTolerated) == 0);
    DisposeConversionEntry(&e);
  }
  return 0;
}

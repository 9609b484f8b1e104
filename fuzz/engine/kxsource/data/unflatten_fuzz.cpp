// Flattened data against type descriptors, as datalog files, the VI
// server and saved defaults hand them to the reader.
//
// Input: a big-endian uint16 descriptor length, the descriptor (native
// order, as the type manager holds it), an option byte, then the flattened
// bytes. Descriptors that the sanity check refuses, or that callers must
// never hand to the reader (sub-strings, views, function types, unions
// whose alternatives do not begin with their 16-bit selector, data larger
// than 64 KiB), are skipped. The reader must either fail cleanly (more
// consumed than available, destination emptied) or produce a datum whose
// flattened form reads back to the same bytes.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "datawalk.h"
#include "enginefuzz.h"
#include "failurelog.h"
#include "kxdata.h"
#include "kxdatatype.h"
#include "mgmemory.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "unflatten_fuzz: check at line %d failed\n", line);
  abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

// Whether the reader may be given this descriptor.
bool Usable(ConstTDPtr td, int depth) {
  if (depth > 64) return false;
  const int32 code = TDCode(td);
  switch (code) {
    case kTDSubString: case kTDArrayView: case kTDFunction: return false;
    case kTDNamedType: return Usable(TDNamedInner(td), depth + 1);
    case kTDString: case kTDByteStr: case kTDByteStr37: case kTDPath: {
      const int32 w = kx::TDGet32(td + 4);
      return w == -1 || (w & 0x7FFFFFFF) <= 0x10000;
    }
    case kTDArray: {
      int64_t full = 1;
      for (int32 i = 0; i < TDCount(td); ++i) {
        const int32 w = kx::TDGet32(td + 6 + 4 * i);
        if (w != -1) full *= (w & 0x7FFFFFFF);
        if (full > 0x10000) return false;
      }
      ConstTDPtr e = TDArrayElem(td);
      return TDCode(e) != kTDArray && DataSize(e) <= 0x1000 && Usable(e, depth + 1);
    }
    case kTDCluster: case kTDUnion: {
      ConstTDPtr e = td + 6;
      for (int32 i = 0; i < TDCount(td); ++i, e += TDSize(e)) {
        if (!Usable(e, depth + 1)) return false;
        // A union whose alternatives do not begin with the selector is given
        // only when it holds handles: the reader must refuse it.
        if (code == kTDUnion && !kxdata::BeginsWithInt16(e) && !kxdata::HasHandles(td)) return false;
      }
      return true;
    }
    case kTDWrapper: case kTDVoidWrapper: case kTDOpaque83: return Usable(td + 4, depth + 1);
    case kTDRefnum: return true;
    default: return true;
  }
}

// Bytes that the default data of a type takes (a sized array of bounded
// strings can ask for much memory by its descriptor alone); capped.
int64_t DefaultBytes(ConstTDPtr td, int depth) {
  if (depth > 64) return INT64_MAX / 4;
  while (TDCode(td) == kTDNamedType) td = TDNamedInner(td);
  switch (TDCode(td)) {
    case kTDString: case kTDByteStr: case kTDByteStr37: {
      // A handle costs far more than its bytes under the address sanitizer.
      const int32 w = kx::TDGet32(td + 4);
      return 64 + (w == -1 ? 4 : (w & 0x7FFFFFFF) + 4);
    }
    case kTDArray: {
      int64_t full = 1;
      for (int32 i = 0; i < TDCount(td); ++i) {
        const int32 w = kx::TDGet32(td + 6 + 4 * i);
        if (w == -1) { full = 0; break; }
        full *= (w & 0x7FFFFFFF);
        if (full > 0x10000) return INT64_MAX / 4;
      }
      return 4 + 4 * TDCount(td) + full * DefaultBytes(TDArrayElem(td), depth + 1);
    }
    case kTDCluster: case kTDUnion: {
      int64_t sum = 0;
      ConstTDPtr e = td + 6;
      for (int32 i = 0; i < TDCount(td); ++i, e += TDSize(e)) {
        sum += DefaultBytes(e, depth + 1);
        if (sum > (int64_t(1) << 40)) return INT64_MAX / 4;
      }
      return sum;
    }
    default: return 16;
  }
}

std::vector<uInt8> Flatten(ConstTDPtr td, const void *d, int32 opt) {
  std::vector<uInt8> out(FlatSizeOpt(td, d, opt));
  UPtr end = FlattenDataOpt(out.data(), td, d, opt);
  if (end) Check(end == out.data() + out.size());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing(1);
  if (size < 3 || size > (1 << 16)) return 0;
  kx::ClearRaisedFailures();
  const size_t tdLen = (size_t(data[0]) << 8) | data[1];
  if (tdLen < 4 || 2 + tdLen + 1 > size) return 0;
  std::vector<uInt8> td(data + 2, data + 2 + tdLen);
  if (CheckTDSaneSized(td.data(), int32(tdLen)) & ~kTDSaneTolerated) return 0;
  if (TDSize(td.data()) != int32(tdLen) || !Usable(td.data(), 0)) return 0;
  if (DefaultBytes(td.data(), 0) > (int64_t(4) << 20)) return 0;
  const int32 dsize = DataSize(td.data());
  if (dsize < 0 || dsize > 0x10000) return 0;
  const int32 opt = data[2 + tdLen] & kDataOldForm;
  const uInt8 *flat = data + 3 + tdLen;
  const int32 avail = int32(size - 3 - tdLen);

  UHandle in = DSNewHandle(avail);
  if (!in) return 0;
  if (avail) std::memcpy(*in, flat, avail);
  std::vector<uInt8> datum(dsize + 4);
  uInt8 *d = datum.data();
  if (InflateDefData(td.data(), d) != 0) {
    DeflateData(td.data(), d, d + dsize);
    DSDisposeHandle(in);
    return 0;
  }
  const int32 used = UnFlattenDataChecked(in, 0, td.data(), d, avail, opt);
  Check(used >= 0);
  if (used <= avail) {
    // What was read flattens to a form that reads back to itself.
    std::vector<uInt8> once = Flatten(td.data(), d, opt);
    UHandle again = DSNewHandle(int32(once.size()));
    Check(again != nullptr);
    if (!once.empty()) std::memcpy(*again, once.data(), once.size());
    std::vector<uInt8> datum2(dsize + 4);
    uInt8 *d2 = datum2.data();
    Check(InflateDefData(td.data(), d2) == 0);
    Check(UnFlattenDataChecked(again, 0, td.data(), d2, int32(once.size()), opt) == int32(once.size()));
    Check(Flatten(td.data(), d2, opt) == once);
    // A deep copy flattens the same, except that a null path (read from the
    // null path form into an alternative a union just switched to) is
    // copied as the not-a-path value: then a copy of the copy flattens as
    // the copy.
    std::vector<uInt8> datum3(dsize + 4);
    uInt8 *d3 = datum3.data();
    Check(InflateDefData(td.data(), d3) == 0);
    Check(CopyData(td.data(), d2, d3) == 0);
    const std::vector<uInt8> copied = Flatten(td.data(), d3, opt);
    static const uInt8 kNullPath[12] = {'P', 'T', 'H', '0'};
    if (std::search(once.begin(), once.end(), kNullPath, kNullPath + 12) == once.end()) {
      Check(copied == once);
    } else {
      std::vector<uInt8> datum4(dsize + 4);
      uInt8 *d4 = datum4.data();
      Check(InflateDefData(td.data(), d4) == 0);
      Check(CopyData(td.data(), d3, d4) == 0);
      Check(Flatten(td.data(), d4, opt) == copied);
      DeflateData(td.data(), d4, d4 + dsize);
    }
    DeflateData(td.data(), d3, d3 + dsize);
    DeflateData(td.data(), d2, d2 + dsize);
    DSDisposeHandle(again);
  }
  DeflateData(td.data(), d, d + dsize);
  DSDisposeHandle(in);
  return 0;
}

// Type strings and flattened data from outside, converted between the older
// and the current flattened form.
//
// Input: a mode byte (bit 0 the direction, bit 1 whether a data string is
// given), a big-endian uint16 descriptor length L, L bytes of descriptor in
// standard byte order, then the data string's bytes. The conversion must
// answer 0, 1 or 2, never raise an assertion, keep nothing when it fails and
// leak no block. When it succeeds, converting back and forth again must give
// the same type string and, for types whose data reads back to itself, the
// same data string.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bigendian.h"
#include "enginefuzz.h"
#include "failurelog.h"
#include "kxdata.h"
#include "kxdatatype.h"
#include "mgbyteorder.h"
#include "memzone.h"
#include "mgmemory.h"
#include "pool.h"

namespace {

using Bytes = std::vector<uInt8>;

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "flatform_fuzz: check at line %d failed\n", line);
  abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

using Census = MemCensus;


// An upper estimate of the memory that the default data of a descriptor in
// standard order asks for (sized arrays, bounded strings and fixed blocks
// can ask for much with a few bytes): the harness keeps to data of at most
// 1 MiB, since large blocks under the sanitizer and the emulator exhaust the
// address space over a long run and end the process.
// Bounded by the bytes available; damaged parts cost nothing (the
// conversion refuses them).
int64_t Cost(const uInt8 *p, int32 avail, int depth) {
  if (depth > 300 || avail < 4) return 0;
  const int32 size = kx::LoadBE<int16>(p);
  if (size < 4 || size > avail) return 0;
  const int32 code = p[3];
  auto nested = [&](int32 first, int32 count, bool sum) -> int64_t {
    int64_t total = 0;
    for (int32 i = 0, at = first; i < count && at >= 4 && at <= size - 4; ++i) {
      const int64_t c = std::min(Cost(p + at, size - at, depth + 1), int64_t(1) << 40);
      total = sum ? total + c : std::max(c, total);
      if (total > (int64_t(1) << 40)) return total;
      const int32 step = kx::LoadBE<int16>(p + at);
      if (step < 4) break;
      at += step;
    }
    return total;
  };
  switch (code) {
    case kTDString: case kTDPath: case kTDByteStr: case kTDByteStr37: case kTDSubString:
      return size >= 8 ? 16 + int64_t(kx::LoadBE<int32>(p + 4) & 0x7FFFFFFF) : 16;
    case kTDFixedBlock: return size >= 8 ? 16 + int64_t(kx::LoadBE<int32>(p + 4) & 0x7FFFFFFF) : 16;
    case kTDArray: case kTDArrayView: {
      if (size < 6) return 0;
      const int32 n = kx::LoadBE<int16>(p + 4);
      if (n < 0 || 6 + 4 * n > size) return 0;
      int64_t full = 1;
      for (int32 i = 0; i < n; ++i) {
        full *= int64_t(kx::LoadBE<int32>(p + 6 + 4 * i) & 0x7FFFFFFF) + 1;
        if (full > (int64_t(1) << 32)) return int64_t(1) << 40;
      }
      const int64_t elem = 16 + nested(6 + 4 * n, 1, true);
      if (elem > (int64_t(1) << 40) / full) return int64_t(1) << 40;
      return 16 + 4 * n + full * elem;
    }
    case kTDCluster: return size >= 6 ? 16 + nested(6, kx::LoadBE<int16>(p + 4), true) : 0;
    case kTDUnion: return size >= 6 ? 16 + nested(6, kx::LoadBE<int16>(p + 4), false) : 0;
    case kTDWrapper: case kTDVoidWrapper: case kTDOpaque83: return 16 + nested(4, 1, true);
    case kTDNamedType: return size >= 9 ? 16 + nested(8 + ((p[8] + 2) & ~1), 1, true) : 0;
    default: return 16;
  }
}

// Whether the datum of a type may come back different after a read and a
// write: unions (the selector is part of the alternative's own data).
bool HasUnion(const uInt8 *p, int32 avail, int depth) {
  if (depth > 300 || avail < 4) return false;
  const int32 size = kx::LoadBE<int16>(p);
  if (size < 4 || size > avail) return false;
  if (p[3] == kTDUnion) return true;
  for (int32 at = 4; at + 4 <= size; at += 2)
    if (p[at + 3] == kTDUnion) return true;  // a cheap over-estimate
  return false;
}

UHandle TypeString(const Bytes &td) {
  const int32 words = static_cast<int32>((td.size() + 1) / 2);
  UHandle h = DSNewHClr(4 + 2 * words);
  Check(h != nullptr);
  std::memcpy(*h, &words, 4);
  if (!td.empty()) std::memcpy(*h + 4, td.data(), td.size());
  return h;
}
LStrHandle DataString(const Bytes &b) {
  LStrHandle h = reinterpret_cast<LStrHandle>(DSNewHandle(4 + static_cast<int32>(b.size())));
  Check(h != nullptr);
  (*h)->cnt = static_cast<int32>(b.size());
  if (!b.empty()) std::memcpy((*h)->str, b.data(), b.size());
  return h;
}

struct Pair {
  Bytes type, data;
  bool hasData = false;
};

// One conversion on fresh handles; the answer, and the outputs when 0.
int32 Convert(const Pair &in, int32 direction, Pair *out) {
  UHandle ts = TypeString(in.type);
  LStrHandle ds = in.hasData ? DataString(in.data) : nullptr;
  UHandle outType = nullptr;
  LStrHandle outData = nullptr;
  const int32 answer = ConvertFlatDataForm(ts, &outType, ds, in.hasData ? &outData : nullptr, direction);
  Check(answer == 0 || answer == 1 || answer == 2);
  if (answer != 0) {
    Check(outType == nullptr && outData == nullptr);
  } else {
    Check(outType != nullptr && (outData != nullptr) == in.hasData);
    int32 words;
    std::memcpy(&words, *outType, 4);
    Check(words >= 2 && 4 + 2 * words <= DSGetHandleSize(outType));
    out->type.assign(*outType + 4, *outType + 4 + 2 * words);
    out->hasData = in.hasData;
    if (outData) out->data.assign((*outData)->str, (*outData)->str + (*outData)->cnt);
  }
  if (outType) DSDisposeHandle(outType);
  if (outData) DSDisposeHandle(reinterpret_cast<UHandle>(outData));
  DSDisposeHandle(ts);
  if (ds) DSDisposeHandle(reinterpret_cast<UHandle>(ds));
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing(1);
  if (size < 3 || size > (1 << 16)) return 0;
  kx::ClearRaisedFailures();
  const int32 direction = data[0] & 1;
  const size_t tdLen = (size_t(data[1]) << 8) | data[2];
  if (3 + tdLen > size) return 0;
  Pair in;
  in.type.assign(data + 3, data + 3 + tdLen);
  in.hasData = (data[0] & 2) != 0;
  if (in.hasData) in.data.assign(data + 3 + tdLen, data + size);
  // The classification never reads past the bytes it is given.
  if (tdLen >= 4) {
    Bytes exact(in.type);
    (void)TDFlatFormKind(exact.data(), static_cast<int32>(exact.size()));
  }
  if (Cost(in.type.data(), static_cast<int32>(in.type.size()), 0) > (int64_t(1) << 20)) return 0;

  const Census before = Census::Take();
  Pair x1, x2, x3;
  int32 answer = Convert(in, direction, &x1);
  if (answer == 0 && Convert(x1, 1 - direction, &x2) == 0 && Convert(x2, direction, &x3) == 0) {
    // The type settles after one conversion each way.
    Check(x3.type == x1.type);
    // The data too, unless a union's selector or raw 16-bit booleans of the
    // input (written as they stand, read back as bit 15) change it.
    bool rawBool16 = false;
    for (uInt8 b : in.type) rawBool16 |= b == kTDBool16;
    const bool unions = HasUnion(in.type.data(), static_cast<int32>(in.type.size()), 0);
    if (in.hasData && !unions && !(rawBool16 && direction == kFlatToOlder)) Check(x3.data == x1.data);
  }
  Check(Census::Take() == before);
  if (kx::CountRaised(kx::RaisedFailure::Assertion) != 0) {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      std::fprintf(stderr, "raised: %s:%d %s\n", f.file.c_str(), static_cast<int>(f.line), f.text.c_str());
    Check(false);
  }
  return 0;
}

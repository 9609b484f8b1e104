// A VI's saved default data as the loader hands it to the engine:
// BuildDataSpaceFromDefaults lays out a data space by the VI's descriptor
// and fills its marked elements from the 'DFDS' bytes.
//
// Input: a few bytes that generate the data-space descriptor (the header
// block, then elements of a small set of kinds, some marked as saved
// defaults, some nested in clusters), then the 'DFDS' bytes. Whatever they
// hold, the build gives null or a data space whose size and descriptor are
// set; that data space saves to default data from which a rebuild gives
// the same default data again, and nothing is left allocated.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "kxdata.h"
#include "kxdataspace.h"
#include "kxdsdefaults.h"
#include "kxvirecord.h"
#include "mgmemory.h"

namespace {

using Bytes = std::vector<uInt8>;

void Check(bool ok) {
  if (!ok) abort();
}

void Fix(Bytes &b) { kx::TDPut16(b.data(), int32(b.size())); }

Bytes Scalar(int32 code) { return {4, 0, uInt8(code), 0}; }
Bytes StringTD(int32 code) {
  Bytes b = {8, 0, uInt8(code), 0, 0, 0, 0, 0};
  kx::TDPut32(b.data() + 4, -1);
  return b;
}
Bytes ArrayTD(const Bytes &elem) {
  Bytes b = {0, 0, kTDArray, 0, 1, 0, 0, 0, 0, 0};
  kx::TDPut32(b.data() + 6, -1);
  b.insert(b.end(), elem.begin(), elem.end());
  Fix(b);
  return b;
}

struct Gen {
  const uInt8 *p;
  size_t left;
  uInt8 Next() {
    if (!left) return 0;
    left--;
    return *p++;
  }
  // One element: low nibble the kind, 0x10 the default mark, 0x20 the
  // second mark.
  Bytes Elem(int depth) {
    const uInt8 pick = Next();
    Bytes e;
    switch (pick & 0x0F) {
      case 0: e = Scalar(kTDI32); break;
      case 1: e = Scalar(kTDI16); break;
      case 2: e = Scalar(kTDU8); break;
      case 3: e = Scalar(kTDBool); break;
      case 4: e = Scalar(kTDF64); break;
      case 5: e = StringTD(kTDString); break;
      case 6: e = StringTD(kTDPath); break;
      case 7: e = ArrayTD(Scalar(kTDI32)); break;
      case 8: e = ArrayTD(StringTD(kTDString)); break;
      case 9: e = ArrayTD(Scalar(kTDBool)); break;
      default:
        e = depth < 2 ? Cluster(depth + 1, 1 + Next() % 3) : Scalar(kTDExt);
        break;
    }
    if (pick & 0x10) e[3] |= kDSElemDefault;
    if (pick & 0x20) e[3] |= kDSElemNoShrink;
    return e;
  }
  Bytes Cluster(int depth, int count) {
    Bytes b = {0, 0, kTDCluster, 0, 0, 0};
    kx::TDPut16(b.data() + 4, count);
    for (int i = 0; i < count; i++) {
      Bytes e = Elem(depth);
      b.insert(b.end(), e.begin(), e.end());
    }
    Fix(b);
    return b;
  }
};

// The data space's descriptor: the header block, then the elements.
Bytes DataSpaceTD(Gen &g) {
  const int count = 1 + g.Next() % 8;
  Bytes b = {0, 0, kTDCluster, 0, 0, 0};
  kx::TDPut16(b.data() + 4, count + 1);
  Bytes header = {8, 0, kTDFixedBlock, 0, 0, 0, 0, 0};
  kx::TDPut32(header.data() + 4, kDataSpaceHeaderSize);
  b.insert(b.end(), header.begin(), header.end());
  for (int i = 0; i < count; i++) {
    Bytes e = g.Elem(0);
    b.insert(b.end(), e.begin(), e.end());
  }
  Fix(b);
  return b;
}

UHandle AZHandleOf(const uInt8 *p, size_t n) {
  UHandle h = AZNewHandle(int32(n));
  Check(h != nullptr);
  if (n) std::memcpy(*h, p, n);
  return h;
}

void Dispose(UHandle tm, UHandle ds) {
  if (!ds) return;
  DeflateData(*tm, *ds, *ds + DataSize(*tm));
  DSDisposeHandle(ds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size > (1 << 16)) return 0;
  // The descriptor comes from the first bytes (at most 24); a 0xFF byte ends
  // them.
  size_t tdBytes = 0;
  while (tdBytes < size && tdBytes < 24 && data[tdBytes] != 0xFF) tdBytes++;
  Gen g{data, tdBytes};
  const Bytes td = DataSpaceTD(g);
  const size_t start = tdBytes < size ? tdBytes + 1 : size;
  InstrRec rec{};
  InstrRec *recp = &rec;
  UHandle vi = reinterpret_cast<UHandle>(&recp);
  rec.dsTM = DSNewHandle(int32(td.size()));
  Check(rec.dsTM != nullptr);
  std::memcpy(*rec.dsTM, td.data(), td.size());
  UHandle dfds = AZHandleOf(data + start, size - start);
  for (int32 conv : {0, 1}) {
    UHandle ds = BuildDataSpaceFromDefaults(vi, dfds, conv);
    if (!ds) continue;
    const DataSpace *d = reinterpret_cast<const DataSpace *>(*ds);
    Check(d->dsTMap == rec.dsTM);
    Check(d->dsSize > 0 && d->dsSize <= DataSize(*rec.dsTM));
    rec.ds = ds;
    UHandle saved = BuildDefaultData(vi);
    Check(saved != nullptr);
    UHandle again = BuildDataSpaceFromDefaults(vi, saved, 0);
    Check(again != nullptr);
    rec.ds = again;
    UHandle resaved = BuildDefaultData(vi);
    Check(resaved != nullptr);
    const int32 n = AZGetHandleSize(saved);
    Check(AZGetHandleSize(resaved) == n && (n == 0 || std::memcmp(*saved, *resaved, size_t(n)) == 0));
    AZDisposeHandle(saved);
    AZDisposeHandle(resaved);
    rec.ds = nullptr;
    Dispose(rec.dsTM, ds);
    Dispose(rec.dsTM, again);
  }
  AZDisposeHandle(dfds);
  DSDisposeHandle(rec.dsTM);
  return 0;
}

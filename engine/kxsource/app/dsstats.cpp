// The handles held in data spaces: a walk over the data of a type that
// visits every string, handle and path, and the counts and sizes that the
// profiler and the VI server show.
#include <algorithm>
#include <cstdint>

#include "datawalk.h"
#include "kxdataspace.h"
#include "kxinstr.h"
#include "kxmasscomp.h"
#include "mgdebug.h"
#include "mgmemory.h"

namespace {

using namespace kxdata;

int32 Walk(DataHandleProc proc, bool postOrder, void *context, ConstTDPtr td, uInt8 *d, const uInt8 *end);

int32 WalkArray(DataHandleProc proc, bool postOrder, void *context, ConstTDPtr td, uInt8 *d) {
  UHandle h = LdH(d);
  if (!h) return 0;
  int32 count = 0;
  if (!postOrder) {
    proc(context, h, kTDArray);
    ++count;
  }
  ConstTDPtr e = TDArrayElem(td);
  const int32 esize = DataSize(e);
  if (esize > 0 && HasHandles(e)) {
    // The element count from the dimension sizes, no more than the handle
    // holds: a damaged size never walks past its end.
    const int32 dims = Dims(td), header = ArrHeader(e, dims), size = DSGetHandleSize(h);
    int64_t n = dims > 0 ? 1 : 0;
    for (int32 i = 0; i < dims && n > 0; ++i) n *= std::max<int32>(0, reinterpret_cast<const int32 *>(*h)[i]);
    const int64_t room = size > header ? (size - header) / esize : 0;
    n = std::min(n, room);
    for (int64_t i = 0; i < n; ++i) {
      uInt8 *p = *h + header + i * esize;
      count += Walk(proc, postOrder, context, e, p, p + esize);
    }
  }
  if (postOrder) {
    proc(context, h, kTDArray);
    ++count;
  }
  return count;
}

int32 Walk(DataHandleProc proc, bool postOrder, void *context, ConstTDPtr td, uInt8 *d, const uInt8 *end) {
  if (d >= end) return 0;
  td = Strip(td);
  const int32 code = TDCode(td);
  switch (code) {
    case kTDString:
    case kTDByteStr:
    case kTDByteStr37:
    case kTDHandle:
    case kTDPath: {
      UHandle h = LdH(d);
      if (!h) return 0;
      proc(context, h, code);
      return 1;
    }
    case kTDArray:
      return WalkArray(proc, postOrder, context, td, d);
    case kTDCluster: {
      int32 count = 0, off = 0;
      ConstTDPtr e = FirstElem(td);
      const int32 n = TDCount(td);
      for (int32 i = 0; i < n; ++i) {
        off = AlignDatum(e, off);
        uInt8 *at = d + off;
        const uInt8 *stop = std::min(end, static_cast<const uInt8 *>(at + DataSize(e)));
        count += Walk(proc, postOrder, context, e, at, stop);
        off += DataSize(e);
        e = NextElem(e);
      }
      return count;
    }
    case kTDUnion: {
      const int32 sel = UnionSel(td, d);
      return sel < 0 ? 0 : Walk(proc, postOrder, context, ElemAt(td, sel), d, end);
    }
    case kTDFunction:
      DBAssert(__FILE__, __LINE__, "WalkDataHandles: a function type has no data");
      return 0;
    default:
      return 0;
  }
}

int32 DataSpaceStats(UHandle dsh, DSStats *sum) {
  DataSpace *ds = DSOf(dsh);
  if (!ds || !ds->dsTMap || !*ds->dsTMap) return 0;
  const int32 size = DSGetHandleSize(dsh);
  if (size <= kDataSpaceHeaderSize) return 0;
  return WalkDataHandles(CalcDSStats, 0, sum, ds->dsTMap, nullptr, *dsh, *dsh + size);
}

}  // namespace

int32 WalkDataHandles(DataHandleProc proc, Bool32 postOrder, void *context, UHandle typeList, const void *type,
                      UPtr from, UPtr to) {
  // Without a type the type list's own descriptor is the type (a data
  // space's type map).
  ConstTDPtr td = static_cast<ConstTDPtr>(type);
  if (!td && typeList && *typeList) td = reinterpret_cast<ConstTDPtr>(*typeList);
  if (!proc || !td || !from || !to) return 0;
  return Walk(proc, postOrder != 0, context, td, from, to);
}

int32 CalcDSStats(void *sum, UHandle handle, int32 typeCode) {
  auto *stats = static_cast<DSStats *>(sum);
  // Handles and paths live in the application zone, strings and arrays in
  // the data zone.
  const bool az = typeCode == kTDHandle || typeCode == kTDPath;
  const int32 size = az ? AZGetHandleSize(handle) : DSGetHandleSize(handle);
  if (size < 0) {
    DBPrintf("CalcDSStats: Error from DSGetHandleSize(0x%lx)", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle)));
    return 0;
  }
  ++stats->handles;
  stats->bytes += size;
  return 0;
}

void DSStatsCollect(const DSStatsRequest &r) {
  DSStats sum{};
  WalkDataHandles(CalcDSStats, 0, &sum, r.typeList, r.type, r.from, r.from ? r.from + r.size : nullptr);
  if (r.countOut) *r.countOut = sum.handles;
  if (r.bytesOut) *r.bytesOut = sum.bytes;
}

void DumpDSStats() {
  long totalHandles = 0, totalBytes = 0;
  for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) {
    long viHandles = 0, viBytes = 0;
    int32 spaces = 0, index = 0;
    for (UHandle d = reinterpret_cast<InstrRec *>(*vi)->ds; d; d = DSOf(d)->nextDS, ++index) {
      DSStats s{};
      DataSpaceStats(d, &s);
      const long dssz = DSGetHandleSize(d);
      // The data space itself is a handle of the totals too.
      DBPrintf("%6ld handles taking %8ld bytes (dssz %6ld) for vi %p, ds %ld", long(s.handles), long(s.bytes), dssz,
               reinterpret_cast<InstrRec *>(*vi)->name, long(index));
      viHandles += s.handles + 1;
      viBytes += s.bytes + dssz;
      ++spaces;
    }
    if (spaces > 1) DBPrintf("---- for a total of %ld handles taking %ld bytes", viHandles, viBytes);
    totalHandles += viHandles;
    totalBytes += viBytes;
  }
  DBPrintf("total handles (including top level DSes)-- %ld for %ld bytes", totalHandles, totalBytes);
}

// Saving a data space's default values and building a data space from them.
//
// The data-space descriptor is a cluster whose elements lay out the whole
// block, header included. Only elements with the default mark are saved;
// an unmarked nested cluster is entered, a marked one is saved whole. The
// saved form has no header, lengths or padding of its own, so reading it
// back depends on walking exactly the same elements in the same order.
#include "kxdsdefaults.h"

#include "kxdata.h"
#include "kxdataspace.h"
#include "kxinstrrec.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"

namespace {

bool Marked(ConstTDPtr e) { return TDFlags(e) & kDSElemDefault; }
bool IsCluster(ConstTDPtr e) { return TDCode(e) == kTDCluster; }
ConstTDPtr FirstElem(ConstTDPtr cluster) { return cluster + 6; }

// Calls f(element, its offset from the cluster's start) for each element.
template <class F>
bool ForEachElem(ConstTDPtr cluster, F f) {
  int32 off = 0;
  ConstTDPtr e = FirstElem(cluster);
  for (int32 i = 0, n = TDCount(cluster); i < n; ++i, e = TDNext(e)) {
    off = AlignDatum(e, off);
    if (!f(e, off)) return false;
    off += DataSize(e);
  }
  return true;
}

int32 DefaultsSize(ConstTDPtr cluster, const uInt8 *base) {
  int32 total = 0;
  ForEachElem(cluster, [&](ConstTDPtr e, int32 off) {
    if (Marked(e))
      total += FlatSize(e, base + off);
    else if (IsCluster(e))
      total += DefaultsSize(e, base + off);
    return true;
  });
  return total;
}

UPtr WriteDefaults(ConstTDPtr cluster, const uInt8 *base, UPtr out) {
  ForEachElem(cluster, [&](ConstTDPtr e, int32 off) {
    if (Marked(e))
      out = FlattenData(out, e, base + off);
    else if (IsCluster(e))
      out = WriteDefaults(e, base + off, out);
    return true;
  });
  return out;
}

// Whether some element, looked for through unmarked nested clusters, holds
// handles without either mark.
bool HasUnmarkedHandles(ConstTDPtr cluster) {
  bool found = false;
  ForEachElem(cluster, [&](ConstTDPtr e, int32) {
    if (TDFlags(e) & (kDSElemDefault | kDSElemNoShrink)) return true;
    found = IsCluster(e) ? HasUnmarkedHandles(e) : DataShape(e) != 0;
    return !found;
  });
  return found;
}

struct FillPass {
  UHandle dfds;
  int32 pos;
  int32 remaining;  // negative once a marked element ran short
  int32 opt;
};

// Fills a cluster's elements; the end offset of its last element in *end.
bool Fill(ConstTDPtr cluster, uInt8 *base, FillPass &p, int32 *end) {
  int32 last = 0;
  const bool ok = ForEachElem(cluster, [&](ConstTDPtr e, int32 off) {
    uInt8 *d = base + off;
    last = off + DataSize(e);
    if (Marked(e)) {
      if (p.remaining < 0) return false;
      if (InflateDefData(e, d)) return false;
      if (!p.dfds) return true;  // a fresh data space: the empty default
      // Bounded by what is left, so the reader never looks past the
      // contents nor makes room for more than they could describe; a short
      // element comes back empty.
      const int32 used = UnFlattenDataChecked(p.dfds, p.pos, e, d, p.remaining, p.opt);
      p.pos += used;
      p.remaining -= used;
      return true;
    }
    if (IsCluster(e)) {
      int32 inner = 0;
      return Fill(e, d, p, &inner);
    }
    return DataShape(e) == 0 || InflateDefData(e, d) == mgNoErr;
  });
  *end = last;
  return ok;
}

// The size of a handle of either zone (the descriptor is a DS handle and
// the default data an AZ handle, but callers may hold either); -1 when it
// is neither's.
int32 HandleBytes(UHandle h) {
  if (!h) return -1;
  if (DSIsValidHandle(h)) return DSGetHandleSize(h);
  if (AZCheckHandle(h) == mgNoErr) return AZGetHandleSize(h);
  return -1;
}

// A descriptor that can lay out a data space: a cluster whose data holds at
// least the data-space header and lies inside its handle.
ConstTDPtr DataSpaceTD(UHandle tm) {
  if (!tm || !*tm) return nullptr;
  const int32 hsize = HandleBytes(tm);
  ConstTDPtr td = *tm;
  if (hsize < 6 || TDSize(td) < 6 || TDSize(td) > hsize || !IsCluster(td)) return nullptr;
  if (DataSize(td) < kDataSpaceHeaderSize) return nullptr;
  return td;
}

}  // namespace

UHandle BuildDefaultData(UHandle vi) {
  if (!vi || !*vi) return nullptr;
  const InstrRec *r = reinterpret_cast<const InstrRec *>(*vi);
  ConstTDPtr td = DataSpaceTD(r->dsTM);
  if (!td || !r->ds || !*r->ds) return nullptr;
  const uInt8 *data = *r->ds;
  const int32 total = DefaultsSize(td, data);
  UHandle h = AZNewHClr(total);
  if (!h) return nullptr;
  UPtr start = *h;
  UPtr end = WriteDefaults(td, data, start);
  if (end < start || end > start + total) DBAssert(__FILE__, __LINE__, "BuildDefaultData: wrote past the default data");
  return h;
}

UHandle BuildDataSpaceFromDefaults(UHandle vi, UHandle dfds, int32 convFlag) {
  if (!vi || !*vi) return nullptr;
  UHandle tm = reinterpret_cast<InstrRec *>(*vi)->dsTM;
  if (!DataSpaceTD(tm)) return nullptr;
  TDPtr td = *tm;
  if (HasUnmarkedHandles(td))
    td[3] = uInt8(td[3] & ~kDSElemNoShrink);
  else
    td[3] = uInt8(td[3] | kDSElemNoShrink);
  const int32 size = DataSize(td);
  UHandle dsh = DSNewHClr(size);
  if (!dsh) return nullptr;
  DataSpace *ds = reinterpret_cast<DataSpace *>(*dsh);
  ds->dsSize = size;
  const int32 available = dfds ? HandleBytes(dfds) : 0;
  if (available < 0) {
    DSDisposeHandle(dsh);
    return nullptr;
  }
  FillPass p{dfds, 0, available, convFlag & kDataOldForm};
  int32 end = 0;
  if (!Fill(td, *dsh, p, &end)) {
    DeflateData(td, *dsh, *dsh + size);
    DSDisposeHandle(dsh);
    return nullptr;
  }
  ds = reinterpret_cast<DataSpace *>(*dsh);
  ds->dsSize = end;
  ds->dsTMap = tm;
  return dsh;
}

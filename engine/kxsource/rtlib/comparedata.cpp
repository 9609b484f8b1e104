// Comparing two data of one type, for the equality primitives and the
// comparison of VIs. The result says only whether they differ: it is the
// first difference found (of sizes, counts, selectors or bytes in memory
// order), so its sign is no numeric order.
#include <algorithm>

#include "datawalk.h"
#include "kxdata.h"
#include "kxrtarrays.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgstring.h"
#include "rtneighbours.h"

using namespace kxdata;

namespace {

// The union selector outside its range, shown to the user.
constexpr MgErr kBadSelectorErr = 1009;

const uInt8 *At(const void *d, int32 off) { return static_cast<const uInt8 *>(d) + off; }

// Handles compare by size first (a null handle has size 0), then by their
// whole contents.
int32 CompareHandles(UHandle a, UHandle b, int32 (*size)(UHandle)) {
  const int32 sa = a ? size(a) : 0, sb = b ? size(b) : 0;
  if (sa != sb || sa <= 0) return sa - sb;
  return BlockCmp(*a, *b, sa);
}

int32 Compare(ConstTDPtr td, const void *a, const void *b);

int32 CompareArrays(ConstTDPtr td, const void *a, const void *b) {
  UHandle ha = LdH(a), hb = LdH(b);
  if (!ha || !hb) return (ha ? 1 : 0) - (hb ? 1 : 0);
  const int32 n = Dims(td);
  ConstTDPtr e = TDArrayElem(td);
  const int32 ca = std::max(NArrayElts(n, reinterpret_cast<const int32 *>(*ha)), 0);
  const int32 cb = std::max(NArrayElts(n, reinterpret_cast<const int32 *>(*hb)), 0);
  if (ca != cb) return ca - cb;
  if (int32 r = BlockCmp(*ha, *hb, 4 * n)) return r;
  const int32 esize = DataSize(e), header = ArrHeader(e, n);
  // Only elements both handles hold are looked at.
  const int32 held = esize > 0 ? std::min(DSGetHandleSize(ha), DSGetHandleSize(hb)) - header : 0;
  const int32 count = esize > 0 ? std::clamp(held / esize, 0, ca) : 0;
  if (!HasHandles(e)) return BlockCmp(*ha + header, *hb + header, count * esize);
  for (int32 i = 0; i < count; ++i)
    if (int32 r = Compare(e, *ha + header + i * esize, *hb + header + i * esize)) return r;
  return 0;
}

int32 Compare(ConstTDPtr td, const void *a, const void *b) {
  td = Strip(td);
  const int32 code = TDCode(td);
  if (code >= 1 && code <= 30) return BlockCmp(a, b, NumSize(code));
  switch (code) {
    case kTDVoid: case kTDVoidWrapper:
      return 0;
    case kTDBool16: return BlockCmp(a, b, 2);
    case kTDBool: return BlockCmp(a, b, 1);
    case kTDRefnum: return BlockCmp(a, b, 4);
    case kTDFixedBlock: case kTDWrapper: {
      const int32 size = DataSize(td);
      return size ? BlockCmp(a, b, size) : 0;
    }
    case kTDString: case kTDByteStr: case kTDByteStr37:
      return CompareHandles(LdH(a), LdH(b), DSGetHandleSize);
    case kTDHandle: case kTDPath:
      return CompareHandles(LdH(a), LdH(b), AZGetHandleSize);
    case kTDSubString: case kTDArrayView:
      return BlockCmp(a, b, DataSize(td));
    case kTDArray:
      return CompareArrays(td, a, b);
    case kTDCluster: {
      if (!HasHandles(td)) return BlockCmp(a, b, DataSize(td));
      int32 off = 0;
      ConstTDPtr e = FirstElem(td);
      for (int32 i = 0; i < TDCount(td); ++i, e = NextElem(e)) {
        off = AlignDatum(e, off);
        if (int32 r = Compare(e, At(a, off), At(b, off))) return r;
        off += DataSize(e);
      }
      return 0;
    }
    case kTDUnion: {
      const int32 n = TDCount(td);
      int32 sa = DataSize(td) >= 2 ? Ld16(a) : 0, sb = DataSize(td) >= 2 ? Ld16(b) : 0;
      if (sa < 0 || sa >= n || sb < 0 || sb >= n) {
        RTErrDialog(kBadSelectorErr, nullptr);
        sa = sb = 0;
      }
      if (sa != sb) return sa - sb;
      return n > 0 ? Compare(ElemAt(td, sa), a, b) : 0;
    }
    case kTDExtKind:
      DBPrintf("Variant compared???");
      return 0;
    default:
      KX_ASSERT("CompareData: type without a comparison");
      return BlockCmp(a, b, NumSize(code));
  }
}

}  // namespace

extern "C" int32 CompareData(ConstTDPtr td, const void *a, const void *b) { return Compare(td, a, b); }

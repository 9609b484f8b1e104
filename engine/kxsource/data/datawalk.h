// Small helpers shared by the data operations and the flattened form:
// unaligned and big-endian access, and the descriptor words they read.
#pragma once

#include <cstring>

#include "bigendian.h"
#include "kxdata.h"
#include "kxdatatype.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgtypes.h"

namespace kxdata {

inline int32 Ld32(const void *p) { int32 v; std::memcpy(&v, p, 4); return v; }
inline int16 Ld16(const void *p) { int16 v; std::memcpy(&v, p, 2); return v; }
inline void St32(void *p, int32 v) { std::memcpy(p, &v, 4); }
inline void St16(void *p, int16 v) { std::memcpy(p, &v, 2); }
inline void *LdPtr(const void *p) { void *v; std::memcpy(&v, p, sizeof v); return v; }
inline void StPtr(void *p, const void *v) { std::memcpy(p, &v, sizeof v); }
inline UHandle LdH(const void *p) { return static_cast<UHandle>(LdPtr(p)); }

// Deep-copies the handle (or path) held in the slot s into the slot d,
// reusing d's own handle when it has one.
inline MgErr CopyHandleSlot(const void *s, void *d) {
  UHandle dst = LdH(d);
  MgErr err = CopyHandle(LdH(s), &dst);
  StPtr(d, dst);
  return err;
}
inline MgErr CopyPathSlot(const void *s, void *d) {
  Path dst = static_cast<Path>(LdPtr(d));
  MgErr err = CopyPath(static_cast<Path>(LdPtr(s)), &dst);
  StPtr(d, dst);
  return err;
}

inline uInt32 Be32(const uInt8 *p) { return kx::LoadBE<uInt32>(p); }
inline uInt16 Be16(const uInt8 *p) { return kx::LoadBE<uInt16>(p); }
inline void PutBe32(uInt8 *p, uInt32 v) { kx::StoreBE(p, v); }
inline void PutBe16(uInt8 *p, uInt16 v) { kx::StoreBE(p, v); }

// Looks through named wrappers.
inline ConstTDPtr Strip(ConstTDPtr td) {
  while (TDCode(td) == kTDNamedType) td = TDNamedInner(td);
  return td;
}
inline int32 Bound(ConstTDPtr td) { return Ld32(td + 4); }
inline int32 Dims(ConstTDPtr td) { return TDCount(td); }
inline int32 DimWord(ConstTDPtr td, int32 i) { return Ld32(td + 6 + 4 * i); }
inline ConstTDPtr FirstElem(ConstTDPtr td) { return td + 6; }
inline ConstTDPtr NextElem(ConstTDPtr e) { return e + TDSize(e); }
inline bool HasHandles(ConstTDPtr td) { return DataShape(td) != 0; }
inline bool IsStringCode(int32 c) { return c == kTDString || c == kTDByteStr || c == kTDByteStr37; }
inline bool IsEnumCode(int32 c) { return c == kTDEnum8 || c == kTDEnum16 || c == kTDEnum32; }
// Fixed bound (high bit set, not -1), bounded (0..0x7FFFFFFF) or variable.
inline bool IsFixedWord(int32 w) { return w < -1; }
inline bool IsVarWord(int32 w) { return w == -1; }
inline int32 WordSize(int32 w) { return w & 0x7FFFFFFF; }
// Header bytes of an array handle of n dimensions.
inline int32 ArrHeader(ConstTDPtr elem, int32 n) { return AlignDatum(elem, 4 * n); }

#define KX_ASSERT(msg) DBAssert(__FILE__, __LINE__, msg)

}  // namespace kxdata

namespace kxdata {
// Element i (from 0) of a cluster, union or function-free container.
inline ConstTDPtr ElemAt(ConstTDPtr td, int32 i) {
  ConstTDPtr e = FirstElem(td);
  while (i-- > 0) e = NextElem(e);
  return e;
}
}  // namespace kxdata

namespace kxdata {
// Product of the sizes of a sized array type (fixed or bounded words); -1
// when a dimension is variable, -2 when the product overflows.
inline int32 FullCount(ConstTDPtr arr) {
  const int32 n = Dims(arr);
  int32 product = 1;
  for (int32 i = 0; i < n; ++i) {
    const int32 w = DimWord(arr, i);
    if (IsVarWord(w)) return -1;
    const int32 s = WordSize(w);
    if (NumSignificantBits(product) + NumSignificantBits(s) > 30) return -2;
    product *= s;
  }
  return product;
}
// Whether a type begins with a 16-bit integer (through named wrappers and
// first cluster elements): a union's alternatives must, since the datum's
// first int16 is the selector that says which alternative it holds.
inline bool BeginsWithInt16(ConstTDPtr td, int depth = 0) {
  if (depth > kTDMaxDepth) return false;
  switch (TDCode(td)) {
    case kTDI16: case kTDU16: case kTDEnum16: return true;
    case kTDNamedType: return BeginsWithInt16(TDNamedInner(td), depth + 1);
    case kTDCluster: return TDCount(td) > 0 && BeginsWithInt16(FirstElem(td), depth + 1);
    default: return false;
  }
}
// Whether a union's datum can be trusted to name its alternative. A union
// without handles always can (a wrong selector only picks other plain
// bytes); one with handles only when every alternative begins with the
// selector, else its first bytes may be part of a handle and the operations
// would free or copy the wrong ones. Such a union has no usable data: it
// defaults to zeros, is flattened as nothing and cannot be read.
inline bool UnionHasSelector(ConstTDPtr u) {
  if (!HasHandles(u)) return true;
  ConstTDPtr e = FirstElem(u);
  for (int32 i = 0; i < TDCount(u); ++i, e = NextElem(e))
    if (!BeginsWithInt16(e)) return false;
  return true;
}
// The alternative a union's datum holds; -1 when it has no usable selector
// or the selector is out of range.
inline int32 UnionSel(ConstTDPtr u, const void *d) {
  if (DataSize(u) < 2 || !UnionHasSelector(u)) return -1;
  const int32 sel = Ld16(d);
  return sel >= 0 && sel < TDCount(u) ? sel : -1;
}
}  // namespace kxdata

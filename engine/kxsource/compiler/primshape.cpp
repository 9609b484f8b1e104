// Type-shape helpers of the primitive rules: how two types match for the
// polymorphic primitives, numbers of other kinds inside a type, numbers
// stripped of their enumeration items and units, data the range check
// cannot take, and flat data.
//
// The descriptors come from the VI's type list (checked when stored); every
// walk is still bounded by the nesting limit of descriptors.
#include "kxtypeprop.h"

using namespace kxtp;

namespace {

bool IsArr(int32 c) { return c == kTDArray || c == kTDArrayView; }
bool IsNum(int32 c) { return TDIsNumericCode(c); }
bool IsComplex(int32 c) { return (c >= kTDCF32 && c <= kTDCExt) || (c >= kTDCF32Unit && c <= kTDCExtUnit); }

// Every leaf a number or a boolean, through arrays and clusters.
bool NumericLike(ConstTDPtr td, int32 depth) {
  if (depth > kTDMaxDepth) return false;
  const int32 c = TDCode(td);
  if (IsNum(c) || c == kTDBool || c == kTDBool16) return true;
  if (IsArr(c)) return NumericLike(TDArrayElem(td), depth + 1);
  if (c == kTDNamedType) return NumericLike(TDNamedInner(td), depth + 1);
  if (c == kTDCluster) {
    ConstTDPtr e = td + 6;
    for (int32 i = 0; i < TDCount(td); ++i, e += TDSize(e))
      if (!NumericLike(e, depth + 1)) return false;
    return TDCount(td) > 0;
  }
  return false;
}

bool OtherNum(ConstTDPtr td, int32 code, int32 depth) {
  if (depth > kTDMaxDepth) return false;
  const int32 c = TDCode(td);
  if (IsNum(c)) return (code & ~0xFF) != 0 || (c & ~0x10) != (code & ~0x10);
  if (IsArr(c)) return OtherNum(TDArrayElem(td), code, depth + 1);
  if (c == kTDNamedType) return OtherNum(TDNamedInner(td), code, depth + 1);
  if (c == kTDCluster || c == kTDUnion) {
    ConstTDPtr e = td + 6;
    for (int32 i = 0; i < TDCount(td); ++i, e += TDSize(e))
      if (OtherNum(e, code, depth + 1)) return true;
  }
  return false;
}

// The stripped copy of one descriptor; false past the nesting limit.
bool Strip(ConstTDPtr td, Bytes *out, int32 depth) {
  if (depth > kTDMaxDepth) return false;
  const int32 c = TDCode(td), size = TDSize(td);
  const std::string name = (TDFlags(td) & kTDFlagName) ? NameOf(Bytes(td, td + size)) : std::string();
  if (IsNum(c) && (c & 0x10)) {
    *out = Renamed(Simple(c & ~0x10), name);
    return true;
  }
  if (IsArr(c)) {
    ConstTDPtr e = TDArrayElem(td);
    Bytes inner;
    if (!Strip(e, &inner, depth + 1)) return false;
    Bytes b(td, e);
    b.insert(b.end(), inner.begin(), inner.end());
    const int32 after = int32(e - td) + TDSize(e);
    b.insert(b.end(), td + after, td + size);  // the name, if any
    kx::TDPut16(b.data(), int32(b.size()));
    *out = b;
    return true;
  }
  if (c == kTDCluster || c == kTDUnion) {
    Bytes b(td, td + 6);
    ConstTDPtr e = td + 6;
    for (int32 i = 0; i < TDCount(td); ++i, e += TDSize(e)) {
      Bytes inner;
      if (!Strip(e, &inner, depth + 1)) return false;
      b.insert(b.end(), inner.begin(), inner.end());
    }
    b.insert(b.end(), e, td + size);
    kx::TDPut16(b.data(), int32(b.size()));
    *out = b;
    return true;
  }
  if (c == kTDNamedType) {
    ConstTDPtr e = TDNamedInner(td);
    Bytes inner;
    if (!Strip(e, &inner, depth + 1)) return false;
    Bytes b(td, e);
    b.insert(b.end(), inner.begin(), inner.end());
    b.insert(b.end(), e + TDSize(e), td + size);
    if (b.size() > 0x7FFF) {
      *out = inner;  // the wrapper no longer fits: its content alone
      return true;
    }
    kx::TDPut16(b.data(), int32(b.size()));
    *out = b;
    return true;
  }
  *out = Bytes(td, td + size);
  return true;
}

bool Unsupported(ConstTDPtr td, int32 pos, int32 depth) {
  if (depth > kTDMaxDepth) return true;
  const int32 c = TDCode(td);
  if (c == kTDVoid || IsComplex(c) || c == kTDHandle || (c >= kTDFixedBlock && c <= kTDVoidWrapper) ||
      c == kTDExtKind || c == kTDFunction)
    return true;
  if (c == kTDByteStr || c == kTDRefnum) return pos == 0;
  if (IsArr(c)) return Unsupported(TDArrayElem(td), pos, depth + 1);
  if (c == kTDNamedType) return Unsupported(TDNamedInner(td), pos, depth + 1);
  if (c == kTDCluster || c == kTDUnion) {
    ConstTDPtr e = td + 6;
    for (int32 i = 0; i < TDCount(td); ++i, e += TDSize(e))
      if (Unsupported(e, pos + i, depth + 1)) return true;
  }
  return false;
}

// Flat data: no handle anywhere (numbers, booleans, refnums, clusters of
// those, fixed blocks).
bool Flat(ConstTDPtr td, int32 depth) {
  if (depth > kTDMaxDepth) return false;
  const int32 c = TDCode(td);
  if (c == kTDNamedType) return Flat(TDNamedInner(td), depth + 1);
  if (c == kTDCluster) {
    ConstTDPtr e = td + 6;
    for (int32 i = 0; i < TDCount(td); ++i, e += TDSize(e))
      if (!Flat(e, depth + 1)) return false;
    return true;
  }
  return c != kTDVoid && !IsArr(c) && c != kTDExtKind && c != kTDUnion && c != kTDFunction &&
         !(c >= kTDString && c <= kTDSubString);
}

}  // namespace

int32 PolyMatchKind(ConstTDPtr a, ConstTDPtr b, int32 flag, int32 *kind, Bool32 *isArray) {
  *kind = 0;
  *isArray = 0;
  if (!a || !b) return 0;
  const int32 d = TDCompare(a, b);
  if (!(d & 0x1300) && !(d & int32(0x80000000u))) {
    *kind = 1;
    *isArray = IsArr(TDCode(a)) ? 1 : 0;
  } else if (IsArr(TDCode(a)) && !(TDCompare(TDArrayElem(a), b) & (0x1300 | int32(0x80000000u)))) {
    *kind = 2;
  } else if (flag != 27 && IsArr(TDCode(b)) && !(TDCompare(a, TDArrayElem(b)) & (0x1300 | int32(0x80000000u)))) {
    *kind = 3;
  } else if (NumericLike(a, 0)) {
    *kind = 4;
  } else if (NumericLike(b, 0)) {
    *kind = 5;
  }
  return *kind;
}

int32 TDHasOtherNum(ConstTDPtr td, int32 code) { return td && OtherNum(td, code, 0) ? 1 : 0; }

int32 TDStripNumDecor(Bytes *out, ConstTDPtr td) {
  Bytes b;
  if (!td || !Strip(td, &b, 0) || b.size() > 0x7FFF) return 0;
  if (out) *out = b;
  return int32(b.size());
}

int32 TDHasUnsupportedData(ConstTDPtr td, int32 position) { return !td || Unsupported(td, position, 0) ? 1 : 0; }

int32 TDIsFlatOrFlatArray(ConstTDPtr td) {
  if (!td) return 0;
  if (Flat(td, 0)) return 1;
  return IsArr(TDCode(td)) && TDCount(td) == 1 && Flat(TDArrayElem(td), 1) ? 1 : 0;
}

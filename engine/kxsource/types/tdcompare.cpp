// Comparison of type descriptors and their merge into a common type. The
// comparison collects difference bits (the high byte: data incompatible; the
// low byte: a conversion or a cosmetic difference); the merge builds a type
// that holds data of both and reports the bits of its differences.
#include <cstring>
#include <vector>

#include "kxdatatype.h"
#include "kxtdinternal.h"
#include "mgdebug.h"
#include "mgnumbers.h"
#include "mgstring.h"

namespace {

using kx::TDGet16;
using kx::TDGet32;

inline void Fail(int line, const char *what) { DBAssert("tdcompare.cpp", line, what); }
inline bool IsNumeric(int32 c) { return c >= 0x01 && c <= 0x1E; }
inline bool IsEnum(int32 c) { return c >= kTDEnum8 && c <= kTDEnum32; }
inline bool HasUnit(int32 c) { return c >= kTDF32Unit && c <= kTDCExtUnit; }
inline bool IsArray(int32 c) { return c == kTDArray || c == kTDArrayView; }
inline bool IsStringLike(int32 c) { return c == kTDString || c == kTDSubString; }
inline int32 PaddedPStr(const uInt8 *p) { return (p[0] + 2) & ~1; }

ConstTDPtr FirstElem(ConstTDPtr td) { return TDCode(td) == kTDFunction ? td + 8 + 2 * TDCount(td) : td + 6; }

// Numeric merge tables, indexed by code 0x00..0x1F (-1: not numeric).
constexpr int8 kFamily[32] = {-1, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 3, 3, -1,
                              -1, -1, -1, -1, -1, 1, 1, 1, -1, 4, 4, 4, 5, 5, 5, -1};
constexpr int8 kStep[32] = {0, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 1, 2, 0, 1, 2, 0};
constexpr uInt8 kResult[6][4] = {{0x01, 0x02, 0x03, 0x04}, {0x05, 0x06, 0x07, 0x08}, {0x09, 0x0A, 0x0B, 0x0B},
                                 {0x0C, 0x0D, 0x0E, 0x0E}, {0x19, 0x1A, 0x1B, 0x1B}, {0x1C, 0x1D, 0x1E, 0x1E}};
// Rules: W wider (tie first), W2 wider (tie second), F first, S second,
// FF first's family at the wider step, FS second's family, F5 complex unit.
enum Rule : uInt8 { W, W2, F, S, FF, FS, F5 };
constexpr Rule kRule[6][6] = {
    {W, W2, S, S, S, S},     // signed
    {W, W, S, S, S, S},      // unsigned
    {F, F, W, FS, FS, FS},   // float
    {F, F, FF, W, F5, FS},   // complex
    {F, F, FF, F5, W, FS},   // float with unit
    {F, F, FF, FF, FF, W},   // complex with unit
};

int32 BoundRule(int32 x, int32 y) {
  if (x == y) return 0;
  return (x < -1 && y < -1) ? kTDDiffFixed : kTDDiffBounds;
}

}  // namespace

int32 TDNumMerge(int32 p, int32 q) {
  if (p < 0 || p > 0x1F || q < 0 || q > 0x1F || kFamily[p] < 0 || kFamily[q] < 0) {
    Fail(__LINE__, "TDNumMerge: not numeric codes");
    return q;
  }
  int32 fp = kFamily[p], fq = kFamily[q], rp = kStep[p], rq = kStep[q];
  int32 wide = rp > rq ? rp : rq;
  switch (kRule[fp][fq]) {
    case W: return rq > rp ? q : p;
    case W2: return rp > rq ? p : q;
    case F: return p;
    case S: return q;
    case FF: return kResult[fp][wide];
    case FS: return kResult[fq][wide];
    case F5: return kResult[5][wide];
  }
  return q;
}

void SetTDMergeToVariable(Bool32 on) { kx::gTypeSettings.mergeToVariable = on; }

int32 TDCompareNames(ConstTDPtr a, ConstTDPtr b) {
  ConstPStr na = TDName(a), nb = TDName(b);
  if (!na && !nb) return 0;
  if (!na || !nb) return 1;
  return PStrCmp(na, nb) ? 2 : 0;
}

namespace {
// The item names of an enumeration, in order.
std::vector<ConstPStr> Items(ConstTDPtr td) {
  std::vector<ConstPStr> items;
  int32 n = TDCount(td);
  ConstPStr p = td + 6;
  for (int32 i = 0; i < n; ++i, p += 1 + p[0]) items.push_back(p);
  return items;
}
}  // namespace

int32 TDEnumLabelsDiffer(ConstTDPtr a, ConstTDPtr b) {
  auto ia = Items(a), ib = Items(b);
  size_t n = ia.size() < ib.size() ? ia.size() : ib.size();
  for (size_t i = 0; i < n; ++i)
    if (PStrCmp(ia[i], ib[i])) return 1;
  return 0;
}

int32 TDEnumFindItem(ConstPStr name, ConstTDPtr td) {
  auto items = Items(td);
  for (size_t i = 0; i < items.size(); ++i)
    if (PStrCmp(items[i], name) == 0) return static_cast<int32>(i);
  return -1;
}

int32 OMIdCmp(const void *a, const void *b) {
  const uInt8 *p = static_cast<const uInt8 *>(a), *q = static_cast<const uInt8 *>(b);
  int32 kind = TDGet16(p);
  if (kind != TDGet16(q)) return kTDDiffRefnum;
  switch (kind) {
    // Names compare by length, then byte for byte (case counts), so that
    // the shorter id is never read past its end. An automation id compares
    // its format byte and class bytes the same way.
    case kRefVisa: case kRefIviSession: case kRefAutomation:
      if (p[2] != q[2]) return kTDDiffAutoClass;
      return std::memcmp(p + 3, q + 3, p[2]) ? kTDDiffAutoClass : 0;
    case kRefVIServer: {
      int32 sub = TDGet16(p + 2);
      if (sub != TDGet16(q + 2)) return kTDDiffAutoClass;
      if (sub == 1) return 0;
      if (sub == 2) {
        ConstTDPtr ca = p + 4, cb = q + 4;
        if (TDCode(ca) != TDCode(cb)) return kTDDiffAutoClass;
        return TDCompareIgnoreFlags(ca, cb) ? kTDDiffAutoClass : 0;
      }
      DBPrintf("OMIdCmp: unrecognized OMIdKXClass 0x%lx", static_cast<long>(sub));
      return kTDDiffAutoClass;
    }
    default:
      DBPrintf("OMIdCmp: unrecognized OMIdType 0x%lx", static_cast<long>(kind));
      return kTDDiffAutoClass;
  }
}

int32 TDCompareEx(ConstTDPtr a, ConstTDPtr b, int32 mode) {
  if (a == b) return 0;
  int32 bits = 0;
  if ((mode & kTDCmpNames) && TDCompareNames(a, b)) bits |= kTDDiffName;
  int32 nested = mode;
  if (mode & kTDCmpNestedNames) nested |= kTDCmpNames;
  if (!(mode & kTDCmpNoStrip)) {
    bool na = TDCode(a) == kTDNamedType, nb = TDCode(b) == kTDNamedType;
    if (na && nb) {
      if (TDGet32(a + 4) != TDGet32(b + 4) || PStrCmp(a + 8, b + 8)) bits |= kTDDiffMinor;
      return bits | TDCompareEx(TDNamedInner(a), TDNamedInner(b), nested);
    }
    if (na) return bits | kTDDiffMinor | TDCompareEx(TDNamedInner(a), b, nested);
    if (nb) return bits | kTDDiffMinor | TDCompareEx(a, TDNamedInner(b), nested);
  }
  int32 ca = TDCode(a), cb = TDCode(b);
  if (mode & kTDCmpBoolAsU8) {
    if (ca == kTDBool) ca = kTDU8;
    if (cb == kTDBool) cb = kTDU8;
  }
  switch (ca) {
    case kTDBool16:
      Fail(__LINE__, "TDCompareEx: 16-bit boolean");
      [[fallthrough]];
    case kTDVoid: case kTDBool: return cb == ca ? bits : bits | kTDDiffKind;
    case kTDString: case kTDSubString:
      if (IsStringLike(cb)) {
        if (cb != ca) bits |= kTDDiffBounds;
      } else if (cb == kTDByteStr37) {
        bits |= kTDDiffString37;
      } else {
        return bits | kTDDiffKind;
      }
      return bits | BoundRule(TDGet32(a + 4), TDGet32(b + 4));
    case kTDHandle: return cb == ca && TDGet16(a + 4) == TDGet16(b + 4) ? bits : bits | kTDDiffKind;
    case kTDPath: case kTDByteStr:
      if (cb != ca) return bits | kTDDiffKind;
      return bits | BoundRule(TDGet32(a + 4), TDGet32(b + 4));
    case kTDByteStr37:
      if (IsStringLike(cb)) bits |= kTDDiffString37;
      else if (cb != kTDByteStr37) return bits | kTDDiffKind;
      return bits | BoundRule(TDGet32(a + 4), TDGet32(b + 4));
    case kTDArray: case kTDArrayView: {
      if (!IsArray(cb)) return bits | kTDDiffKind;
      if (cb != ca) bits |= kTDDiffBounds;
      int32 da = TDCount(a), db = TDCount(b), n = da < db ? da : db;
      if (da != db) bits |= kTDDiffDims;
      for (int32 i = 0; i < n; ++i) {
        int32 x = TDGet32(a + 6 + 4 * i), y = TDGet32(b + 6 + 4 * i);
        if (x != y) bits |= (x < -1 && y < -1) ? kTDDiffFixed : kTDDiffBounds;
      }
      return bits | TDCompareEx(TDArrayElem(a), TDArrayElem(b), nested);
    }
    case kTDCluster: case kTDUnion: case kTDFunction: {
      if (cb != ca) return bits | kTDDiffKind;
      int32 n = TDCount(a);
      if (n != TDCount(b)) return bits | kTDDiffCount;
      if (ca == kTDFunction) {
        bool ignore = (mode & kTDCmpIgnoreFlags) != 0;
        if (!ignore && TDGet16(a + 2) != TDGet16(b + 2)) bits |= kTDDiffFunc;
        if (TDGet16(a + 6) != TDGet16(b + 6)) bits |= kTDDiffFunc;
        for (int32 i = 0; i < n; ++i) {
          int32 x = TDGet16(a + 8 + 2 * i), y = TDGet16(b + 8 + 2 * i);
          if (ignore ? ((x ^ y) & 0x1100) : (x != y)) bits |= kTDDiffFunc;
        }
      }
      ConstTDPtr ea = FirstElem(a), eb = FirstElem(b);
      for (int32 i = 0; i < n && !(bits & (kTDDiffKind | kTDDiffDims | kTDDiffCount));
           ++i, ea = TDNext(ea), eb = TDNext(eb))
        bits |= TDCompareEx(ea, eb, nested);
      return bits;
    }
    case kTDFixedBlock:
      return cb == ca && TDGet32(a + 4) == TDGet32(b + 4) ? bits : bits | kTDDiffKind;
    case kTDWrapper: case kTDVoidWrapper:
      if (cb != ca) return bits | kTDDiffKind;
      return bits | TDCompareEx(a + 4, b + 4, nested);
    case kTDRefnum: {
      if ((mode & kTDCmpRefnumAsU32) && cb == kTDU32) return bits;
      if (cb != ca) return bits | kTDDiffKind;
      int32 ka = TDGet16(a + 4), kb = TDGet16(b + 4);
      if (ka == kb) {
        switch (ka) {
          case kRefDatalog: return TDCompareEx(a + 6, b + 6, nested) ? bits | kTDDiffRefnum : bits;
          case kRefVisa: case kRefVIServer: case kRefIviSession: return bits | OMIdCmp(a + 4, b + 4);
          case kRefAutomation:
            if (!OMIdCmp(a + 4, b + 4)) return bits;
            // A generic automation refnum accepts any class.
            if (b[6] > 0 && (b[7] & 0xF)) return bits;
            return bits | kTDDiffAutoClass;
          default: return bits;
        }
      }
      if (ka && kb) return bits | kTDDiffRefnum;
      ConstTDPtr k = ka ? a : b;
      if (TDGet16(k + 4) == kRefDatalog && !TDHasData(k + 6)) return bits | kTDDiffRefnum;
      return bits | kTDDiffMinor;
    }
    case kTDExtKind:
      if (TDGet16(a + 4) != 1) {
        Fail(__LINE__, "TDCompareEx: extended kind with an unknown sub-code");
        return bits;
      }
      return cb == kTDExtKind && TDGet16(b + 4) == 1 ? bits : bits | kTDDiffKind;
    case kTDNamedType:
      if (cb != ca || PStrCmp(a + 8, b + 8)) return bits | kTDDiffKind;
      if (TDGet32(a + 4) != TDGet32(b + 4)) bits |= kTDDiffMinor;
      return bits | TDCompareEx(TDNamedInner(a), TDNamedInner(b), nested);
    default: break;
  }
  if (IsNumeric(ca) && IsNumeric(cb)) {
    bool ua = HasUnit(ca), ub = HasUnit(cb);
    if (ua != ub) {
      bits |= kTDDiffUnits;
    } else if (ua) {
      int32 n = TDCount(a);
      if (n != TDCount(b) || std::memcmp(a + 6, b + 6, 4 * n)) bits |= kTDDiffUnits;
    }
    bool ea = IsEnum(ca), eb = IsEnum(cb);
    if (ea != eb) {
      bits |= kTDDiffNumConv;
    } else if (ea) {
      if (TDEnumLabelsDiffer(a, b)) bits |= kTDDiffEnumNames;
      else if (TDCount(a) != TDCount(b)) bits |= kTDDiffNumConv;
    }
    int32 ba = ca & ~0x10, bb = cb & ~0x10;
    if (ba == bb) return bits;
    int32 cla = NumClass(ba), clb = NumClass(bb);
    bool floaty = cla == kNumClassFloat || cla == kNumClassComplex || clb == kNumClassFloat ||
                  clb == kNumClassComplex;
    return bits | ((floaty || kStep[ba] != kStep[bb]) ? kTDDiffNumConv : kTDDiffMinor);
  }
  if (cb == ca) return bits;
  if ((mode & kTDCmpRefnumAsU32) && ca == kTDU32 && cb == kTDRefnum) return bits;
  return bits | kTDDiffKind;
}

int32 TDCompare(ConstTDPtr a, ConstTDPtr b) { return TDCompareEx(a, b, 0); }
int32 TDCompareWithNames(ConstTDPtr a, ConstTDPtr b) { return TDCompareEx(a, b, kTDCmpNames); }
namespace {
int32 Fold(int32 bits) { return (bits & kTDDiffName) ? bits | kTDDiffKind : bits; }
}  // namespace
int32 TDCompareNamed(ConstTDPtr a, ConstTDPtr b) { return Fold(TDCompareEx(a, b, kTDCmpNames)); }
int32 TDCompareNamed2(ConstTDPtr a, ConstTDPtr b) { return Fold(TDCompareEx(a, b, kTDCmpNestedNames)); }
int32 TDCompareIgnoreFlags(ConstTDPtr a, ConstTDPtr b) { return TDCompareEx(a, b, kTDCmpIgnoreFlags); }
int32 TDCompareRefnumAsU32(ConstTDPtr a, ConstTDPtr b) { return TDCompareEx(a, b, kTDCmpRefnumAsU32); }

// ---- Merge ----

namespace {

using Bytes = std::vector<uInt8>;
constexpr int32 kMergeFailed = kTDDiffKind | kTDDiffDims | kTDDiffCount | kTDDiffRefnum;

// The bytes of a descriptor before its name (spare bytes after the
// code-specific words are not carried over).
int32 BodyLength(ConstTDPtr td) {
  int32 at = TDNameOffset(td);
  return at >= 4 && at <= TDSize(td) ? at : TDSize(td);
}
void AppendBody(Bytes &out, ConstTDPtr td) {
  out.insert(out.end(), td, td + BodyLength(td));
}
void Append(Bytes &out, const void *p, int32 n) {
  const uInt8 *b = static_cast<const uInt8 *>(p);
  out.insert(out.end(), b, b + n);
}
void Set16(Bytes &out, size_t at, int32 v) { kx::TDPut16(out.data() + at, v); }
void Set32(Bytes &out, size_t at, int32 v) { kx::TDPut32(out.data() + at, v); }

int32 BoundMerge(int32 x, int32 y) {
  if (x == y || x == -1) return x;
  if (y == -1) return -1;
  if (kx::gTypeSettings.mergeToVariable && x >= 0 && y >= 0) return -1;
  int32 sx = x & 0x7FFFFFFF, sy = y & 0x7FFFFFFF;
  return sx > sy ? sx : sy;
}

int32 DimKind(const int32 *d, int32 n) {
  bool fixed = false, bounded = false, variable = false;
  for (int32 i = 0; i < n; ++i) {
    if (d[i] == -1) variable = true;
    else if (d[i] < 0) fixed = true;
    else bounded = true;
  }
  if (variable) return (fixed || bounded) ? -1 : 3;
  if (fixed && bounded) return 0;
  return bounded ? 2 : 1;
}

// `out` holds b's dimension words; `a` a's.
void DimMerge(int32 *out, const int32 *a, int32 n) {
  int32 kind = DimKind(out, n);
  if (kind == 0)
    for (int32 i = 0; i < n; ++i) out[i] &= 0x7FFFFFFF;
  else if (kind == -1)
    for (int32 i = 0; i < n; ++i) out[i] = -1;
  kind = DimKind(out, n);
  if (kind == 3) return;
  int32 ka = DimKind(a, n);
  if (ka == 3 || ka == -1) {
    for (int32 i = 0; i < n; ++i) out[i] = -1;
    return;
  }
  if (ka == kind && std::memcmp(out, a, 4 * n) == 0) return;
  if (ka == 2 && kind == 2 && kx::gTypeSettings.mergeToVariable) {
    for (int32 i = 0; i < n; ++i) out[i] = -1;
    return;
  }
  for (int32 i = 0; i < n; ++i) {
    int32 x = out[i] & 0x7FFFFFFF, y = a[i] & 0x7FFFFFFF;
    out[i] = x > y ? x : y;
  }
}

int32 Merge(ConstTDPtr a, ConstTDPtr b, Bytes &out);

// The refnum rules; the output is left to the caller unless it is special.
int32 MergeRefnum(ConstTDPtr a, ConstTDPtr b, Bytes &out) {
  if (TDCode(b) != kTDRefnum) return kTDDiffKind;
  int32 ka = TDGet16(a + 4), kb = TDGet16(b + 4);
  if (ka != kb) {
    if (ka && kb) return kTDDiffRefnum;
    ConstTDPtr k = ka ? a : b;
    int32 kind = ka ? ka : kb;
    switch (kind) {
      case kRefByteStream: case kRefOther3: case kRefOther4: case kRefNetConn: case kRefMenu:
        Append(out, k, 6);
        out[3] = 0;
        return kTDDiffNumConv;
      case kRefDatalog: {
        if (!TDHasData(k + 6)) return kTDDiffRefnum;
        Append(out, k, 6);
        out[3] = 0;
        int32 bits = Merge(TDTableEntry(0), k + 6, out);
        return bits | kTDDiffNumConv;
      }
      default:
        if (kind > 10) Fail(__LINE__, "TDMerge: unknown refnum kind");
        AppendBody(out, k);
        return kTDDiffNumConv;
    }
  }
  int32 bits = 0;
  switch (ka) {
    case kRefDatalog:
      if (TDCompare(a + 6, b + 6)) return kTDDiffRefnum;
      break;
    case kRefVisa: case kRefAutomation: case kRefIviSession:
      if (OMIdCmp(a + 4, b + 4)) return kTDDiffRefnum;
      break;
    case kRefVIServer: {
      int32 sa = TDGet16(a + 6), sb = TDGet16(b + 6);
      if (sa != sb) {
        bits |= kTDDiffAutoClass;
      } else if (sa == 2) {
        if (TDCode(a + 8) != TDCode(b + 8) || TDCompareIgnoreFlags(a, b)) bits |= kTDDiffAutoClass;
      } else if (sa != 1) {
        Fail(__LINE__, "TDMerge: unknown VI-server refnum subkind");
      }
      break;
    }
    default:
      if (ka > 10) Fail(__LINE__, "TDMerge: unknown refnum kind");
      break;
  }
  AppendBody(out, b);
  return bits;
}

int32 MergeBody(ConstTDPtr a, ConstTDPtr b, Bytes &out) {
  int32 ca = TDCode(a), cb = TDCode(b);
  size_t start = out.size();
  switch (ca) {
    case kTDVoid:
      AppendBody(out, b);
      return cb != kTDVoid ? kTDDiffNumConv : 0;
    case kTDBool: case kTDPath: case kTDByteStr:
      if (cb != ca) return kTDDiffKind;
      AppendBody(out, b);
      return 0;
    case kTDString: case kTDSubString:
      if (cb == kTDByteStr37) {
        AppendBody(out, a);
        Set32(out, start + 4, -1);
        return 0;
      }
      if (!IsStringLike(cb)) return kTDDiffKind;
      AppendBody(out, b);
      if (ca != cb) out[start + 2] = kTDSubString;
      Set32(out, start + 4, BoundMerge(TDGet32(b + 4), TDGet32(a + 4)));
      return 0;
    case kTDHandle:
      if (cb != ca || TDGet16(a + 4) != TDGet16(b + 4)) return kTDDiffKind;
      AppendBody(out, b);
      return 0;
    case kTDByteStr37:
      if (IsStringLike(cb)) {
        AppendBody(out, b);
        Set32(out, start + 4, -1);
        return kTDDiffString37;
      }
      if (cb != kTDByteStr37) return kTDDiffKind;
      AppendBody(out, b);
      return 0;
    case kTDArray: case kTDArrayView: {
      if (!IsArray(cb)) return kTDDiffKind;
      int32 n = TDCount(a);
      if (n != TDCount(b)) return kTDDiffDims;
      Append(out, b, 6 + 4 * n);
      if (ca != cb) out[start + 2] = kTDArrayView;
      std::vector<int32> dims(n), adims(n);
      std::memcpy(dims.data(), out.data() + start + 6, 4 * n);
      std::memcpy(adims.data(), a + 6, 4 * n);
      DimMerge(dims.data(), adims.data(), n);
      std::memcpy(out.data() + start + 6, dims.data(), 4 * n);
      return Merge(TDArrayElem(a), TDArrayElem(b), out);
    }
    case kTDCluster: case kTDUnion: {
      int32 n = TDCount(a);
      if (cb != ca || n != TDCount(b)) return kTDDiffKind | kTDDiffCount;
      Append(out, b, 6);
      int32 bits = 0;
      ConstTDPtr ea = a + 6, eb = b + 6;
      for (int32 i = 0; i < n; ++i, ea = TDNext(ea), eb = TDNext(eb)) {
        bits |= Merge(ea, eb, out);
        if (bits & kMergeFailed) break;
      }
      return bits;
    }
    case kTDFixedBlock:
      if (cb != ca || TDGet32(a + 4) != TDGet32(b + 4)) return kTDDiffKind;
      AppendBody(out, b);
      return 0;
    case kTDWrapper: case kTDVoidWrapper:
      if (cb != ca) return kTDDiffKind;
      Append(out, b, 4);
      return Merge(a + 4, b + 4, out);
    case kTDRefnum: return MergeRefnum(a, b, out);
    case kTDExtKind:
      if (TDGet16(a + 4) != 1) Fail(__LINE__, "TDMerge: extended kind with an unknown sub-code");
      if (cb != kTDExtKind || TDGet16(b + 4) != 1) return kTDDiffKind;
      AppendBody(out, b);
      return 0;
    case kTDFunction:
      Fail(__LINE__, "TDMerge: function types do not merge");
      return kTDDiffKind;
    default: break;
  }
  if (!IsNumeric(ca)) {
    // Handles without a flattened form and opaque values merge only with
    // their own kind.
    if (cb != ca) return kTDDiffKind;
    AppendBody(out, b);
    return 0;
  }
  if (!IsNumeric(cb)) {
    AppendBody(out, b);
    return kTDDiffKind;
  }
  if (IsEnum(ca) && IsEnum(cb)) {
    int32 diff = TDCompare(a, b);
    int32 code = TDNumMerge(ca & ~0x10, cb & ~0x10);
    if (!(diff & kTDDiffEnumNames)) {
      ConstTDPtr more = TDCount(a) > TDCount(b) ? a : b;
      AppendBody(out, more);
      out[start + 2] = static_cast<uInt8>(code | 0x10);
    } else {
      Append(out, b, 4);
      out[start + 2] = static_cast<uInt8>(code);
    }
    return diff ? kTDDiffNumConv : 0;
  }
  int32 pa = IsEnum(ca) ? ca & ~0x10 : ca, pb = IsEnum(cb) ? cb & ~0x10 : cb;
  int32 code = TDNumMerge(pa, pb);
  if (HasUnit(ca)) AppendBody(out, a);
  else if (IsEnum(cb)) Append(out, b, 4);
  else AppendBody(out, b);
  out[start + 2] = static_cast<uInt8>(code);
  int32 bits = TDCompare(a, b) & (kTDDiffUnits | kTDDiffEnumNames);
  if (code != pa) bits |= kTDDiffNumConv;
  return bits;
}

// The name a descriptor carries, an empty one (flag set over a length of 0)
// included, so that merged descriptors keep it.
ConstPStr RawName(ConstTDPtr td) {
  if (!(TDFlags(td) & kTDFlagName)) return nullptr;
  int32 at = TDNameOffset(td);
  return at >= 4 && at < TDSize(td) ? td + at : nullptr;
}

int32 Merge(ConstTDPtr a, ConstTDPtr b, Bytes &out) {
  bool na = TDCode(a) == kTDNamedType, nb = TDCode(b) == kTDNamedType;
  if (na && nb) {
    if (TDGet32(a + 4) != TDGet32(b + 4) || PStrCmp(a + 8, b + 8))
      return Merge(TDNamedInner(a), TDNamedInner(b), out);
  } else if (na) {
    return Merge(TDNamedInner(a), b, out);
  } else if (nb) {
    return Merge(a, TDNamedInner(b), out);
  }
  ConstPStr nameA = RawName(a), nameB = RawName(b);
  ConstPStr name = (nameA && nameB && PStrCmp(nameA, nameB)) ? nullptr : (nameB ? nameB : nameA);
  size_t start = out.size();
  int32 bits;
  if (na && nb) {
    // The same type definition on both sides: the definition is kept around
    // the merge of its inner types, so that identical ones merge to themselves.
    Append(out, b, 8 + PaddedPStr(b + 8));
    bits = Merge(TDNamedInner(a), TDNamedInner(b), out);
  } else {
    bits = MergeBody(a, b, out);
  }
  if (bits & kMergeFailed) return bits;
  if (out.size() < start + 4) return bits | kTDDiffKind;
  if (name) {
    Append(out, name, PaddedPStr(name));
    out[start + 3] |= kTDFlagName;
  } else {
    out[start + 3] &= ~kTDFlagName;
  }
  size_t size = out.size() - start;
  if (size > static_cast<size_t>(kx::kTDMaxSize)) return bits | kTDDiffKind;
  Set16(out, start, static_cast<int32>(size));
  return bits;
}

}  // namespace

int32 TDMerge(ConstTDPtr a, ConstTDPtr b, TDPtr out, int32 *outSize) {
  Bytes merged;
  merged.reserve(TDSize(a) + TDSize(b) + 16);
  int32 bits = Merge(a, b, merged);
  bool failed = (bits & kMergeFailed) != 0;
  if (outSize) *outSize = failed ? 0 : static_cast<int32>(merged.size());
  if (out && !failed) std::memcpy(out, merged.data(), merged.size());
  return bits;
}

int32 TDMergeCheck(ConstTDPtr a, ConstTDPtr b) { return TDMerge(a, b, nullptr, nullptr); }

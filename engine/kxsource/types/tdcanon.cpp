// Canonical form of type descriptors, the growth of older string
// descriptors, plain copies, float precision mapping, type-code colours and
// the byte-order conversion of descriptors.
#include <cstring>
#include <vector>

#include "bigendian.h"
#include "kxdatatype.h"
#include "kxtdinternal.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgnumbers.h"

namespace {

using kx::TDGet16;
using kx::TDGet32;
using Bytes = std::vector<uInt8>;

inline void Fail(int line, const char *what) { DBAssert("tdcanon.cpp", line, what); }
inline bool IsStringKind(int32 c) {
  return c == kTDString || c == kTDPath || c == kTDByteStr || c == kTDByteStr37;
}
inline int32 PaddedPStr(const uInt8 *p) { return (p[0] + 2) & ~1; }

// Where the nested descriptors of a container start and how many there are
// (0 for descriptors without nested ones). Used by the walks that rebuild a
// descriptor: nested descriptors are found by their own size words, so these
// walks do not depend on the form of the string descriptors inside.
struct Children {
  int32 first = 0, count = 0;
};
Children NestedOf(ConstTDPtr td) {
  switch (TDCode(td)) {
    case kTDArray: case kTDArrayView: return {6 + 4 * TDCount(td), 1};
    case kTDCluster: case kTDUnion: return {6, TDCount(td)};
    case kTDFunction: return {8 + 2 * TDCount(td), TDCount(td)};
    case kTDWrapper: case kTDVoidWrapper: return {4, 1};
    case kTDRefnum: return TDGet16(td + 4) == kRefDatalog ? Children{6, 1} : Children{};
    case kTDNamedType: return {8 + PaddedPStr(td + 8), 1};
    default: return {};
  }
}

}  // namespace

Bool32 TDCanonicalize(TDPtr td) {
  Bool32 changed = 0;
  if (TDFlags(td) & kTDFlagName) {
    int32 at = TDNameOffset(td);
    if (at >= 4 && at < TDSize(td)) {
      int32 len = td[at];
      if (!(len & 1) && at + 1 + len < TDSize(td) && td[at + 1 + len] != 0) {
        td[at + 1 + len] = 0;
        changed = 1;
      }
    }
  }
  // 0x83 keeps its inner descriptor as it stands.
  if (TDCode(td) == kTDOpaque83) return changed;
  Children c = NestedOf(td);
  TDPtr e = td + c.first;
  for (int32 i = 0; i < c.count; ++i, e += TDSize(e)) changed |= TDCanonicalize(e);
  return changed;
}

// ---- Older string descriptors ----

void SetTDStringMutation(Bool32 on) { kx::gTypeSettings.stringMutation = on; }
Bool32 TDStringMutation() { return kx::gTypeSettings.stringMutation; }

int32 TDCountStringTDs(ConstTDPtr td) {
  if (IsStringKind(TDCode(td))) return 1;
  Children c = NestedOf(td);
  int32 n = 0;
  ConstTDPtr e = td + c.first;
  for (int32 i = 0; i < c.count; ++i, e += TDSize(e)) n += TDCountStringTDs(e);
  return n;
}

namespace {
// Copies a descriptor with its string descriptors grown (bound word -1
// inserted at offset 4) or shrunk (the word at offset 4 removed). False when
// a size would not fit in 16 bits.
bool Restring(ConstTDPtr td, bool grow, Bytes &out) {
  size_t start = out.size();
  int32 size = TDSize(td);
  if (IsStringKind(TDCode(td))) {
    out.insert(out.end(), td, td + 4);
    if (grow) {
      out.insert(out.end(), {0xFF, 0xFF, 0xFF, 0xFF});
      out.insert(out.end(), td + 4, td + size);
    } else {
      out.insert(out.end(), td + 8, td + size);
    }
  } else {
    Children c = NestedOf(td);
    if (!c.count) {
      out.insert(out.end(), td, td + size);
      return true;
    }
    out.insert(out.end(), td, td + c.first);
    ConstTDPtr e = td + c.first;
    for (int32 i = 0; i < c.count; ++i, e += TDSize(e))
      if (!Restring(e, grow, out)) return false;
    out.insert(out.end(), e, td + size);
  }
  size_t newSize = out.size() - start;
  if (newSize > static_cast<size_t>(kx::kTDMaxSize)) return false;
  kx::TDPut16(out.data() + start, static_cast<int32>(newSize));
  return true;
}
}  // namespace

int32 TDMutateStringsInPlace(TDPtr td, uInt8 *end) {
  Bytes grown;
  if (!Restring(td, true, grown)) return -1;
  if (td + grown.size() > end) return -1;
  std::memcpy(td, grown.data(), grown.size());
  return static_cast<int32>(grown.size());
}

MgErr MutateStringTDsInTM(UHandle h) {
  if (!h || !*h) return mgArgErr;
  int32 handleSize = AZGetHandleSize(h);
  if (handleSize < 4) return mgArgErr;
  int32 tdSize = TDSize(*h);
  if (tdSize != handleSize)
    DBPrintf("MutateStringTDsInTM: handle size (0x%lx) does not match TD size (0x%lx)", static_cast<long>(handleSize),
             static_cast<long>(tdSize));
  // The descriptor is outside input in the older form: prove it first.
  int32 r = kx::CheckTDOptions(*h, handleSize, kx::kCheckOldStrings | kx::kCheckAllowBool16);
  if (r & ~kTDSaneTolerated) return mCorruptErr;
  Bytes grown;
  // A grown size that would not fit the 16-bit size word is refused.
  if (!Restring(*h, true, grown)) return mCorruptErr;
  int32 tail = handleSize - TDSize(*h);
  MgErr err = AZSetHandleSize(h, static_cast<int32>(grown.size()) + tail);
  if (err) return err;
  if (tail > 0) std::memmove(*h + grown.size(), *h + TDSize(*h), tail);
  std::memcpy(*h, grown.data(), grown.size());
  return mgNoErr;
}

MgErr TDHandleMutateStrings(UHandle h, int32 direction) {
  if (!h) return mgNoErr;
  int32 hs = DSGetHandleSize(h);
  if (hs < 8) return mgArgErr;
  int32 words = TDGet32(*h);
  if (words < 2 || 4 + 2 * static_cast<int64>(words) > hs) return mCorruptErr;
  int32 opts = direction == 0 ? kx::kCheckOldStrings | kx::kCheckAllowBool16 : kx::kCheckAllowBool16;
  if (kx::CheckTDOptions(*h + 4, 2 * words, opts) & ~kTDSaneTolerated) return mCorruptErr;
  Bytes changed;
  if (!Restring(*h + 4, direction == 0, changed)) return mCorruptErr;
  // The word count covers the whole descriptor, whose size may be odd; the
  // handle holds every word (a zero pad byte after an odd size).
  const int32 outWords = static_cast<int32>((changed.size() + 1) / 2);
  MgErr err = DSSetHSzClr(h, 4 + 2 * outWords);
  if (err) return err;
  std::memcpy(*h + 4, changed.data(), changed.size());
  if (changed.size() & 1) (*h)[4 + changed.size()] = 0;
  kx::TDPut32(*h, outWords);
  return mgNoErr;
}

MgErr TDFixMutatedOffset(UHandle h, int32 *offset) {
  if (!kx::gTypeSettings.stringMutation || !h || !offset) return mgNoErr;
  ConstTDPtr td = *h;
  int32 n = TDCount(td), oldAt = 6, newAt = 6;
  for (int32 i = 0; i <= n; ++i) {
    if (oldAt == *offset) {
      *offset = newAt;
      return mgNoErr;
    }
    if (i == n) break;
    ConstTDPtr e = td + newAt;
    int32 grown = TDSize(e);
    oldAt += grown - 4 * TDCountStringTDs(e);
    newAt += grown;
  }
  Fail(__LINE__, "TDFixMutatedOffset: offset is not an element of the cluster");
  return mgArgErr;
}

namespace {
// `report`: a string descriptor of neither form is a consistency failure for
// descriptors the engine holds; bytes from outside are only refused (-1).
int32 NeedsMutation(const uInt8 *p, int32 avail, int depth, bool report) {
  if (avail < 4 || depth > kTDMaxDepth) return -1;
  int32 size = kx::LoadBE<int16>(p);
  if (size < 4 || size > avail) return -1;
  int32 code = p[3], flags = p[2];
  if (IsStringKind(code)) {
    if (!(flags & kTDFlagName)) {
      if (size == 4) return 1;
      if (size == 8) return 0;
      if (report) Fail(__LINE__, "TDStdNeedsStringMutation: string descriptor of an odd size");
      return -1;
    }
    bool older = size > 4 && 4 + PaddedPStr(p + 4) == size;
    bool current = size > 8 && 8 + PaddedPStr(p + 8) == size;
    if (older && !current) return 1;
    if (current && !older) return 0;
    if (older && current) return size < 10 ? 1 : -1;
    if (report) Fail(__LINE__, "TDStdNeedsStringMutation: string descriptor fits neither form");
    return -1;
  }
  int32 first = 0, count = 0;
  switch (code) {
    case kTDArray: case kTDArrayView:
      if (size < 6) return -1;
      first = 6 + 4 * kx::LoadBE<int16>(p + 4), count = 1;
      break;
    case kTDCluster: case kTDUnion:
      if (size < 6) return -1;
      first = 6, count = kx::LoadBE<int16>(p + 4);
      break;
    case kTDFunction:
      if (size < 8) return -1;
      first = 8 + 2 * kx::LoadBE<int16>(p + 4), count = kx::LoadBE<int16>(p + 4);
      break;
    case kTDWrapper: case kTDVoidWrapper: first = 4, count = 1; break;
    case kTDNamedType:
      if (size < 9) return -1;
      first = 8 + PaddedPStr(p + 8), count = 1;
      break;
    case kTDRefnum:
      if (size < 6) return -1;
      if (kx::LoadBE<int16>(p + 4) == kRefDatalog) first = 6, count = 1;
      break;
    default: return 0;
  }
  int32 answer = 0;
  for (int32 i = 0; i < count; ++i) {
    if (first < 4 || first >= size) return -1;
    int32 r = NeedsMutation(p + first, size - first, depth + 1, report);
    if (r < 0) return -1;
    if (r > 0) answer = 1;
    first += kx::LoadBE<int16>(p + first);
  }
  return answer;
}
}  // namespace

int32 TDStdNeedsStringMutation(ConstTDPtr td) {
  if (!td) return -1;
  return NeedsMutation(td, kx::LoadBE<int16>(td) < 4 ? 4 : kx::LoadBE<int16>(td), 0, true);
}

int32 TDStdNeedsStringMutationSized(const void *td, int32 available) {
  if (!td) return -1;
  return NeedsMutation(static_cast<const uInt8 *>(td), available, 0, false);
}

// ---- Plain copies ----

namespace {
void Plain(ConstTDPtr td, Bytes &out) {
  size_t start = out.size();
  int32 c = TDCode(td);
  if ((c >= kTDEnum8 && c <= kTDEnum32) || (c >= kTDF32Unit && c <= kTDCExtUnit)) {
    out.insert(out.end(), td, td + 4);
    out[start + 2] = static_cast<uInt8>(c & ~0x10);
  } else if (c == kTDRefnum && TDGet16(td + 4) != kRefDatalog) {
    int32 at = TDNameOffset(td);
    out.insert(out.end(), td, td + (at >= 4 ? at : TDSize(td)));
  } else {
    Children ch = NestedOf(td);
    if (ch.count || c == kTDCluster || c == kTDUnion || c == kTDFunction) {
      out.insert(out.end(), td, td + ch.first);
      ConstTDPtr e = td + ch.first;
      for (int32 i = 0; i < ch.count; ++i, e += TDSize(e)) Plain(e, out);
    } else {
      int32 at = TDNameOffset(td);
      out.insert(out.end(), td, td + (at >= 4 && at <= TDSize(td) ? at : TDSize(td)));
    }
  }
  out[start + 3] &= ~kTDFlagName;
  kx::TDPut16(out.data() + start, static_cast<int32>(out.size() - start));
}
}  // namespace

int32 TDPlainCopy(ConstTDPtr td, TDPtr out) {
  Bytes b;
  Plain(td, b);
  if (out) std::memcpy(out, b.data(), b.size());
  return static_cast<int32>(b.size());
}

// ---- Sizes, precision, colours ----

int32 TDMinSize(int32 code) {
  if ((code >= 0x00 && code <= 0x0E) || code == kTDBool) return 4;
  if (IsStringKind(code) || code == kTDSubString) return 8;
  Fail(__LINE__, "TDMinSize: a code without a minimal descriptor");
  return 0;
}

void SetTDFloatPrecision(int32 step) { kx::gTypeSettings.floatPrecision = step < 0 ? 0 : step > 2 ? 2 : step; }
int32 GetTDFloatPrecision() { return kx::gTypeSettings.floatPrecision; }

int32 TDMapNumCode(int32 code) {
  if (code < 1 || code > 0x1E) return code;
  int32 cls = NumClass(code & 0xF);
  if (cls != kNumClassFloat && cls != kNumClassComplex) return code;
  if ((code & 0xF) > 0x0E) return code;
  // Steps: float32 0, float64 1, extended 2, within the float and complex rows.
  int32 base = code & 0xF, family = cls == kNumClassFloat ? 0x09 : 0x0C;
  int32 step = base - family;
  if (step <= kx::gTypeSettings.floatPrecision) return code;
  return (code & 0x10) | (family + kx::gTypeSettings.floatPrecision);
}

int32 TypeCodeColorIndex(int32 code) {
  if (code >= 1 && code <= 0x1E) return code;
  static const int32 kOrder[] = {0x21, 0x30, 0x37, 0x50, 0x51, 0x31, 0x52, 0x32, 0x70, 0x33, 0x84, 0xFF, 0x00};
  for (int32 i = 0; i < static_cast<int32>(sizeof kOrder / sizeof kOrder[0]); ++i)
    if (kOrder[i] == code) return 15 + i;
  return -1;
}

void SetTypeCodeColorList(UHandle list) { kx::gTypeSettings.colorList = list; }

int32 TypeCodeColor(int32 code) {
  int32 index = TypeCodeColorIndex(code);
  if (index < 1 || !kx::gTypeSettings.colorList || !*kx::gTypeSettings.colorList) return 0;
  // An int32 count, then the colours.
  int32 size = AZGetHandleSize(kx::gTypeSettings.colorList);
  if (size < 4) return 0;
  int32 count = TDGet32(*kx::gTypeSettings.colorList);
  if (index > count || 4 + 4 * index > size) return 0;
  return TDGet32(*kx::gTypeSettings.colorList + 4 * index);
}

// ---- Byte order ----

namespace {
// Reads a 16-bit word that is in native order now or will be once swapped.
int32 Word(const uInt8 *p, bool swapped) {
  return swapped ? kx::LoadBE<int16>(p) : TDGet16(p);
}

// Converts one descriptor; `avail` bytes lie at td. False when a count or a
// nested size points outside the descriptor (the descriptor is then damaged
// and must be refused; it may be partly converted). A descriptor of an
// unknown type code is left as it is; with `strict` (bytes from outside,
// which could not be read) it is refused as well.
bool Standardize(TDPtr td, int32 avail, bool toStd, bool oldStrings, bool strict, int depth) {
  if (avail < 4 || depth > kTDMaxDepth) return false;
  // Going to standard, counts are read native before anything is swapped;
  // coming from it, the leading words are swapped first.
  if (!toStd) {
    SwapBW(td);
    SwapBW(td + 2);
  }
  const int32 size = TDGet16(td);
  if (size < 4 || size > avail) return false;
  const int32 code = td[2];
  auto fits = [&](int32 at, int32 n) { return at >= 0 && n >= 0 && at + n <= size; };
  auto lead3 = [&] {
    if (!fits(4, 2)) return false;
    if (!toStd) SwapBW(td + 4);
    return true;
  };
  auto finish = [&](int words) {
    if (toStd)
      for (int i = 0; i < words; ++i) SwapBW(td + 2 * i);
    return true;
  };
  // A nested descriptor at byte `at`; its size as it stands before conversion.
  auto nested = [&](int32 at) -> int32 {
    if (!fits(at, 4)) return -1;
    int32 n = toStd ? TDGet16(td + at) : Word(td + at, true);
    if (!Standardize(td + at, size - at, toStd, oldStrings, strict, depth + 1)) return -1;
    return n;
  };
  // The 4-byte opaque values convert their two words like the numbers, so
  // that descriptors holding them are read back as they were written.
  if ((code >= 0x00 && code <= 0x0E) || code == kTDBool16 || code == kTDBool || code == kTDHandle34 ||
      code == kTDHandle35 || code == kTDOpaque80 || code == kTDOpaque81)
    return finish(2);
  switch (code) {
    case kTDEnum8: case kTDEnum16: case kTDEnum32: case kTDHandle:
      return lead3() && finish(3);
    case kTDExtKind:
      // The automation variant is the only sub-code; any other is refused.
      if (!lead3()) return false;
      if (TDGet16(td + 4) != 1) return false;
      return finish(3);
    case kTDF32Unit: case kTDF64Unit: case kTDExtUnit: case kTDCF32Unit: case kTDCF64Unit: case kTDCExtUnit: {
      if (!lead3()) return false;
      int32 n = TDGet16(td + 4);
      if (!fits(6, 4 * n)) return false;
      for (int32 i = 0; i < 2 * n; ++i) SwapBW(td + 6 + 2 * i);
      return finish(3);
    }
    case kTDString: case kTDPath: case kTDByteStr: case kTDByteStr37: case kTDSubString:
      if (!oldStrings) {
        if (!fits(4, 4)) return false;
        RevBL(td + 4);
      }
      return finish(2);
    case kTDFixedBlock:
      if (!fits(4, 4)) return false;
      RevBL(td + 4);
      return finish(2);
    case kTDArray: case kTDArrayView: {
      if (!lead3()) return false;
      int32 n = TDGet16(td + 4);
      if (!fits(6, 4 * n)) return false;
      for (int32 i = 0; i < n; ++i) RevBL(td + 6 + 4 * i);
      return nested(6 + 4 * n) >= 0 && finish(3);
    }
    case kTDCluster: case kTDUnion: {
      if (!lead3()) return false;
      int32 n = TDGet16(td + 4), at = 6;
      for (int32 i = 0; i < n; ++i) {
        int32 step = nested(at);
        if (step < 4) return false;
        at += step;
      }
      return finish(3);
    }
    case kTDWrapper: case kTDVoidWrapper: case kTDOpaque83:
      return nested(4) >= 0 && finish(2);
    case kTDRefnum: {
      if (!lead3()) return false;
      int32 kind = TDGet16(td + 4);
      if (kind == kRefDatalog) {
        if (nested(6) < 0) return false;
      } else if (kind == kRefVIServer) {
        // The subkind, then the connector descriptor or one word.
        if (!fits(6, 4)) return false;
        if (!toStd) SwapBW(td + 6);
        int32 sub = TDGet16(td + 6);
        if (sub == 2) {
          if (nested(8) < 0) return false;
        } else {
          SwapBW(td + 8);
        }
        if (toStd) SwapBW(td + 6);
      }
      return finish(3);
    }
    case kTDFunction: {
      if (!lead3()) return false;
      int32 n = TDGet16(td + 4);
      if (n < 0 || !fits(6, 2 * n + 2)) return false;
      for (int32 i = 0; i <= n; ++i) SwapBW(td + 6 + 2 * i);
      int32 at = 8 + 2 * n;
      for (int32 i = 0; i < n; ++i) {
        int32 step = nested(at);
        if (step < 4) return false;
        at += step;
      }
      return finish(3);
    }
    case kTDNamedType: {
      if (!fits(4, 5)) return false;
      RevBL(td + 4);
      int32 at = 8 + PaddedPStr(td + 8);
      return nested(at) >= 0 && finish(2);
    }
    default:
      // Unknown codes are left as they are.
      if (!toStd) {
        SwapBW(td);
        SwapBW(td + 2);
      }
      return !strict;
  }
}
}  // namespace

int32 TDStandardizeMode(TDPtr td, int32 direction, Bool32 oldStringMode) {
  if (!td) return 0;
  // The size word, read in the order the descriptor is in now.
  int32 size = direction ? TDGet16(td) : Word(td, true);
  // This form is for the engine's own descriptors, which are sound; a
  // refusal here (an extended kind other than the variant, a count past the
  // size word) is a consistency failure. Outside bytes go through
  // TDStandardizeChecked.
  if (!Standardize(td, size < 4 ? 4 : size, direction != 0, oldStringMode != 0, false, 0))
    DBAssert(__FILE__, __LINE__, "TDStandardize: the descriptor does not hold together");
  return 0;
}

bool kx::TDStandardizeChecked(TDPtr td, int32 available, int32 direction, Bool32 oldStringMode) {
  return td && Standardize(td, available, direction != 0, oldStringMode != 0, true, 0);
}

extern "C" int32 TDStandardize(TDPtr td, int32 direction) { return TDStandardizeMode(td, direction, 0); }

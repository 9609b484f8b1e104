// Type descriptors: walking, names, data size, alignment, shape and the
// other queries over a descriptor's layout. Descriptors handed to these
// functions have passed CheckTDSane (or were built by the engine); a code
// or index the layout does not allow is a consistency failure that answers
// the fallback value.
#include <cstring>

#include "kxdatatype.h"
#include "kxtdinternal.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgnumbers.h"
#include "mgstring.h"

// Answers questions about type descriptors, such as size, alignment and name, by walking their
// bytes, and rewrites some fields in place. Element types lie inside their container one after
// another, so TDNext steps by descriptor size, and most walks here rest on it. Queries usually
// loop through named types and recurse into clusters and unions. DataSize and AlignDatum call each
// other to lay out a cluster, and both depend on the process-wide data alignment, which has to be
// set before sizes are compared or stored. Functions that edit a descriptor keep its length, so
// enclosing descriptors stay valid.
int16 gUnitCount = 0;

constinit kx::TypeSettings kx::gTypeSettings;

namespace {

// The caller passes its own __LINE__; taken in here, it would name this function for every
// failure.
inline void Fail(int line, const char *what) { DBAssert("datatype.cpp", line, what); }
// Rounds up to a multiple of a, which must be a power of two for the mask to work: offset 5 with a
// 4 gives 8, and 8 stays 8.
inline int32 Round(int32 offset, int32 a) { return (offset + a - 1) & ~(a - 1); }
inline bool IsNumericCode(int32 c) { return c >= 0x01 && c <= 0x1E; }
// Bytes taken by a length-byte string padded to an even size: a length of 3 takes 4 bytes, a
// length of 4 takes 6.
inline int32 PaddedPStr(const uInt8 *p) { return (p[0] + 2) & ~1; }

// The largest power of two that divides v: 12 gives 4 and 10 gives 2. Zero gives 0, which callers
// replace before they round with it.
int32 LowestBit(int32 v) { return v & -v; }
}  // namespace

using kx::TDGet16;
using kx::TDGet32;

int16 GetDataAlignment() { return kx::gTypeSettings.dataAlignment; }
// A value below 1 becomes 1, with which AlignDatum leaves offsets alone. Larger values must be
// powers of two, because AlignDatum rounds with a mask.
void SetDataAlignment(int16 alignment) { kx::gTypeSettings.dataAlignment = alignment < 1 ? 1 : alignment; }

ConstTDPtr TDNext(ConstTDPtr td) {
  int32 size = TDSize(td);
  if (size < 1) {
    Fail(__LINE__, "TDNext: descriptor size below 1");
    // Still moves forward, so a loop over elements ends after its count of steps.
    return td + 4;
  }
  return td + size;
}

// The dimension words, four bytes each, start at offset 6 and the element type follows them: with
// two dimensions it is at offset 14.
ConstTDPtr TDArrayElem(ConstTDPtr td) { return td + 6 + 4 * TDCount(td); }
// The type's own name is at offset 8, padded to an even size. A name of 3 letters puts the inner
// type at offset 12.
ConstTDPtr TDNamedInner(ConstTDPtr td) { return td + 8 + ((td[8] + 2) & ~1); }

namespace {
// The first element of a cluster, union or function type.
ConstTDPtr FirstElem(ConstTDPtr td) {
  // A function type has two more bytes, and two for each element, ahead of its first element: with
  // three elements that one starts at 14 instead of 6.
  return TDCode(td) == kTDFunction ? td + 8 + 2 * TDCount(td) : td + 6;
}
bool IsContainer(int32 c) { return c == kTDCluster || c == kTDUnion || c == kTDFunction; }
}  // namespace

ConstTDPtr TDElem(ConstTDPtr td, int32 n) {
  int32 c = TDCode(td);
  if (!IsContainer(c)) {
    Fail(__LINE__, "TDElem: not a cluster, union or function type");
    return nullptr;
  }
  int32 count = TDCount(td);
  // n equal to count is allowed and gives the position just behind the last element, which is
  // where TDNameOffset looks for the name.
  if (n < 0 || n > count) {
    Fail(__LINE__, "TDElem: element index out of range");
    return nullptr;
  }
  ConstTDPtr e = FirstElem(td);
  for (int32 i = 0; i < n; ++i) e = TDNext(e);
  return e;
}

// Works with offsets and reads *h afresh at each step, so the result still holds if the block
// moves. It counts from offset 6, which fits clusters and unions but not function types, and n is
// not checked against the element count.
int32 TDElemOffset(UHandle h, int32 offset, int32 n) {
  if (n < 0) {
    Fail(__LINE__, "TDElemOffset: negative index");
    return offset + 6;
  }
  int32 at = offset + 6;
  for (int32 i = 0; i < n; ++i) at += TDSize(*h + at);
  return at;
}

// A named type can hold another one, hence the loop. Wrappers are not removed.
ConstTDPtr TDStripNames(ConstTDPtr td) {
  while (TDCode(td) == kTDNamedType) td = TDNamedInner(td);
  return td;
}

// The optional name follows the body of a descriptor, so its offset is the length of the body,
// worked out separately for each code. The name flag is not looked at here; TDName does that. A
// result of -1 means that no position could be found.
int32 TDNameOffset(ConstTDPtr td) {
  int32 c = TDCode(td);
  // 16-bit booleans and the opaque values have no words either.
  if ((c >= 0x00 && c <= 0x0E) || c == kTDBool || c == kTDHandle34 || c == kTDHandle35 || c == kTDBool16 ||
      c == kTDOpaque80 || c == kTDOpaque81)
    return 4;
  switch (c) {
    case kTDEnum8: case kTDEnum16: case kTDEnum32: {
      int32 n = TDCount(td), at = 6;
      // The item texts are packed without padding, and only the whole list is made even. Items of
      // 2 and 3 letters take 3 + 4 = 7 bytes, rounded to 8, so the name is at 14.
      for (int32 i = 0; i < n; ++i) at += 1 + td[at];
      return 6 + Round(at - 6, 2);
    }
    case kTDF32Unit: case kTDF64Unit: case kTDExtUnit:
    case kTDCF32Unit: case kTDCF64Unit: case kTDCExtUnit:
      return 6 + 4 * TDCount(td);
    case kTDString: case kTDPath: case kTDByteStr: case kTDByteStr37: case kTDSubString: case kTDFixedBlock:
      return 8;
    case kTDHandle: return 6;
    case kTDExtKind:
      if (TDGet16(td + 4) != 1) {
        Fail(__LINE__, "TDName: extended kind with an unknown sub-code");
        return -1;
      }
      return 6;
    case kTDArray: case kTDArrayView: {
      ConstTDPtr e = TDArrayElem(td);
      return static_cast<int32>(e - td) + TDSize(e);
    }
    case kTDWrapper: case kTDVoidWrapper: case kTDOpaque83: return 4 + TDSize(td + 4);
    case kTDCluster: case kTDUnion: case kTDFunction:
      return static_cast<int32>(TDElem(td, TDCount(td)) - td);
    case kTDRefnum:
      switch (TDGet16(td + 4)) {
        case kRefDatalog: return 6 + TDSize(td + 6);
        case kRefVisa: case kRefIviSession: return 6 + PaddedPStr(td + 6);
        case kRefAutomation:
          if (td[6] == 0) {
            Fail(__LINE__, "TDName: automation refnum with an empty class record");
            return -1;
          }
          return 6 + PaddedPStr(td + 6);
        // With the word 2 at offset 6 a complete type follows at offset 8 and has to be skipped;
        // with other values the name is at 10.
        case kRefVIServer: return TDGet16(td + 6) == 2 ? 8 + TDSize(td + 8) : 10;
        default: return 6;
      }
    case kTDNamedType: {
      ConstTDPtr inner = TDNamedInner(td);
      return static_cast<int32>(inner - td) + TDSize(inner);
    }
    default: break;
  }
  Fail(__LINE__, "TDName: a code without a name position");
  return -1;
}

ConstPStr TDName(ConstTDPtr td) {
  // Without this flag the bytes behind the body are not a name and must not be read as one.
  if (!(TDFlags(td) & kTDFlagName)) return nullptr;
  int32 at = TDNameOffset(td);
  if (at < 0) return nullptr;
  // Checked before td[at] is read, since a flag can promise a name that the descriptor's size
  // leaves no room for.
  if (at >= TDSize(td)) {
    Fail(__LINE__, "TDName: name beyond the descriptor");
    return nullptr;
  }
  // The standard descriptors mark elements with an empty name (a length
  // byte of 0 and a pad byte): that reads as no name.
  if (td[at] == 0) return nullptr;
  return td + at;
}

// ---- Size, alignment, shape ----

extern "C" int32 DataSize(ConstTDPtr td) {
  // Wrappers and named types have the size of their inner type, so td moves inward and the loop
  // runs again; clusters and unions recurse.
  for (;;) {
    int32 c = TDCode(td);
    switch (c) {
      case kTDVoid: case kTDVoidWrapper: return 0;
      case kTDI8: case kTDU8: case kTDBool: return 1;
      case kTDI16: case kTDU16: case kTDBool16: return 2;
      case kTDI32: case kTDU32: case kTDF32:
      case kTDString: case kTDHandle: case kTDPath: case kTDByteStr: case kTDHandle34: case kTDHandle35:
      case kTDByteStr37: case kTDArray: case kTDRefnum: case kTDOpaque80: case kTDOpaque81: case kTDOpaque83:
        // Only the four bytes in place count. The contents of a string or an array are not part of
        // this size.
        return 4;
      case kTDF64: return 8;
      case kTDSubString: return 12;
      // Eight bytes for each dimension and four more: two dimensions give 20.
      case kTDArrayView: return 8 * TDCount(td) + 4;
      case kTDCluster: {
        int32 n = TDCount(td), offset = 0;
        ConstTDPtr e = td + 6;
        // Each element is moved up to its alignment before its size is added: an int8 and then an
        // int32, with data alignment 4, end at 1 and at 4 + 4 = 8.
        for (int32 i = 0; i < n; ++i, e = TDNext(e)) offset = AlignDatum(e, offset) + DataSize(e);
        // Adds the padding at the end. An int32 and then an int8 end at 5, which becomes 8, so
        // that a second such cluster directly behind would be aligned as well.
        return AlignDatum(td, offset);
      }
      case kTDUnion: {
        int32 n = TDCount(td), largest = 0;
        ConstTDPtr e = td + 6;
        for (int32 i = 0; i < n; ++i, e = TDNext(e)) {
          // The members of a union share one place, so the largest decides. An empty union has
          // size 0.
          int32 s = DataSize(e);
          if (s > largest) largest = s;
        }
        return largest;
      }
      case kTDFixedBlock: return TDGet32(td + 4);
      case kTDWrapper: td += 4; continue;
      case kTDNamedType: td = TDNamedInner(td); continue;
      case kTDExtKind:
        if (TDGet16(td + 4) == 1) return 16;
        Fail(__LINE__, "DataSize: extended kind with an unknown sub-code");
        return 0;
      case kTDFunction:
        Fail(__LINE__, "DataSize: a function type has no datum");
        return 4;
      default:
        if (c == 0 || c > 0x1E) Fail(__LINE__, "DataSize: not a numeric code");
        // The low four bits give the basic representation, so a variant with a unit has the same
        // size as its plain code: 0x19 is looked up as 9.
        return NumSize(c & 0xF);
    }
  }
}

namespace {
// The natural alignment of a numeric code.
int32 NumericAlignment(int32 c) {
  int32 base = c & 0xF;
  // These two stop at 4, even where the data alignment would allow more.
  if (base == kNumI64 || base == kNumU64) return 4;
  if (base >= kNumCF32 && base <= kNumCExt) base -= 3;  // the component float
  int32 size = NumSize(base);
  // Uses the largest power of two in the size: a size of 8 aligns on 8, a size of 12 on 4. A size
  // of 0 gives 1, because Round cannot work with 0.
  return size ? LowestBit(size) : 1;
}
}  // namespace

// Returns the first offset at or after the given one where a datum of this type may start, not the
// number of padding bytes.
extern "C" int32 AlignDatum(ConstTDPtr td, int32 offset) {
  const int32 A = kx::gTypeSettings.dataAlignment;
  // With alignment 1 data is packed, and the type need not be examined.
  if (A < 2) return offset;
  for (;;) {
    int32 c = TDCode(td), a;
    switch (c) {
      case kTDVoid: case kTDBool: case kTDFixedBlock: case kTDVoidWrapper: a = 1; break;
      case kTDBool16: a = 2; break;
      case kTDString: case kTDHandle: case kTDPath: case kTDByteStr: case kTDHandle34: case kTDHandle35:
      case kTDByteStr37: case kTDSubString: case kTDArray: case kTDArrayView: case kTDRefnum: case kTDOpaque83:
        a = 4;
        break;
      case kTDCluster: case kTDUnion: {
        // A container goes where its most demanding element would. No element can pass the offset
        // rounded to the data alignment, so the loop stops at that cap. At offset 5, an int8 asks
        // for 5 and an int16 for 6, so the answer is 6. An empty container leaves the offset
        // alone.
        int32 n = TDCount(td), best = offset, cap = Round(offset, A);
        ConstTDPtr e = td + 6;
        for (int32 i = 0; i < n && best < cap; ++i, e = TDNext(e)) {
          int32 r = AlignDatum(e, offset);
          if (r > best) best = r;
        }
        return best;
      }
      case kTDWrapper: td += 4; continue;
      case kTDNamedType: td = TDNamedInner(td); continue;
      case kTDExtKind:
        if (TDGet16(td + 4) == 1) return Round(offset, A);
        Fail(__LINE__, "AlignDatum: extended kind with an unknown sub-code");
        return 0;
      case kTDFunction:
        Fail(__LINE__, "AlignDatum: a function type has no datum");
        a = 4;
        break;
      default:
        if (c == 0 || c > 0x1E) {
          Fail(__LINE__, "AlignDatum: not a numeric code");
          int32 size = NumSize(c & 0xF);
          a = size ? LowestBit(size) : 1;
        } else {
          a = NumericAlignment(c);
        }
        break;
    }
    // The smaller of natural and data alignment applies: a natural 8 with data alignment 4 moves
    // offset 6 to 8, the next multiple of 4.
    return Round(offset, a < A ? a : A);
  }
}

// Answers 2 for strings, paths and the other plain handle kinds, 1 for arrays, and 0 for codes
// without a case of their own. A cluster or union answers 1 as soon as one element is not 0, so a
// cluster around a single string gives 1, not 2.
extern "C" int32 DataShape(ConstTDPtr td) {
  for (;;) {
    switch (TDCode(td)) {
      case kTDString: case kTDHandle: case kTDPath: case kTDByteStr: case kTDHandle34: case kTDHandle35:
      case kTDByteStr37: case kTDSubString:
        return 2;
      case kTDArray: case kTDArrayView: return 1;
      case kTDCluster: case kTDUnion: {
        int32 n = TDCount(td);
        ConstTDPtr e = td + 6;
        for (int32 i = 0; i < n; ++i, e = TDNext(e))
          if (DataShape(e)) return 1;
        return 0;
      }
      case kTDExtKind:
        // The variant support answers 1: the variant holds handles.
        if (TDGet16(td + 4) == 1) return 1;
        Fail(__LINE__, "DataShape: extended kind with an unknown sub-code");
        return 0;
      case kTDNamedType: td = TDNamedInner(td); continue;
      default: return 0;
    }
  }
}

extern "C" Bool32 DataIsFixedSize(ConstTDPtr td) {
  for (;;) {
    int32 c = TDCode(td);
    // The comparison with 0x1E takes in code 0 as well as the numeric codes.
    if (c <= 0x1E || c == kTDBool16 || c == kTDBool || c == kTDRefnum) return 1;
    switch (c) {
      case kTDString: case kTDPath: case kTDByteStr: case kTDByteStr37: case kTDSubString:
        // A length word below -1 marks a fixed length. The value -1 and bounds from 0 upward leave
        // the size open.
        return TDGet32(td + 4) < -1;
      case kTDHandle: case kTDHandle34: case kTDHandle35: return 0;
      case kTDArray: case kTDArrayView:
        // Tested against 0, not for a positive value: TDFixedArrayCount answers -1 when the
        // dimensions are fixed but their product is too large, and such an array still has a fixed
        // size.
        return TDFixedArrayCount(td) != 0 && DataIsFixedSize(TDArrayElem(td));
      case kTDCluster: case kTDUnion: {
        int32 n = TDCount(td);
        ConstTDPtr e = td + 6;
        for (int32 i = 0; i < n; ++i, e = TDNext(e))
          if (!DataIsFixedSize(e)) return 0;
        return 1;
      }
      // Fixed blocks, datum-less wrappers and the 4-byte opaque values
      // always have the same size; a wrapper has its inner type's.
      case kTDFixedBlock: case kTDVoidWrapper: case kTDOpaque80: case kTDOpaque81: case kTDOpaque83: return 1;
      case kTDWrapper: td += 4; continue;
      case kTDExtKind:
        if (TDGet16(td + 4) == 1) return 1;
        Fail(__LINE__, "DataIsFixedSize: extended kind with an unknown sub-code");
        return 0;
      case kTDNamedType: td = TDNamedInner(td); continue;
      default:
        Fail(__LINE__, "DataIsFixedSize: unknown code");
        return 1;
    }
  }
}

namespace {
// Tells whether a type describes a datum at all. One element without data is enough to make a
// cluster, union or function type answer 0, and an array answers as its element does. unitsKnown
// adds the check of unit numbers and changes the answer for an empty cluster.
Bool32 HasData(ConstTDPtr td, bool unitsKnown) {
  for (;;) {
    int32 c = TDCode(td);
    if (c == kTDVoid) return 0;
    if (IsNumericCode(c)) {
      // Applies only to a descriptor with exactly one unit entry: a unit number at or above
      // gUnitCount counts as no data.
      if (unitsKnown && c >= kTDF32Unit && TDCount(td) == 1 && TDGet16(td + 6) >= gUnitCount) return 0;
      return 1;
    }
    switch (c) {
      case kTDBool: case kTDString: case kTDHandle: case kTDPath: case kTDByteStr: case kTDByteStr37:
      case kTDSubString: case kTDFixedBlock: case kTDWrapper: case kTDVoidWrapper:
        return 1;
      case kTDArray: case kTDArrayView: td = TDArrayElem(td); continue;
      case kTDCluster: case kTDUnion: case kTDFunction: {
        int32 n = TDCount(td);
        // An empty cluster has data only when units are known; empty unions and function types
        // have none either way.
        if (n == 0) return unitsKnown && c == kTDCluster ? 1 : 0;
        ConstTDPtr e = FirstElem(td);
        for (int32 i = 0; i < n; ++i, e = TDNext(e))
          if (!HasData(e, unitsKnown)) return 0;
        return 1;
      }
      case kTDRefnum: {
        int32 kind = TDGet16(td + 4);
        if (kind == kRefDatalog) {
          td += 6;
          continue;
        }
        return kind >= 0 && kind <= 10;
      }
      case kTDExtKind:
        if (TDGet16(td + 4) == 1) return 1;
        Fail(__LINE__, "TDHasData: extended kind with an unknown sub-code");
        return 0;
      case kTDNamedType: td = TDNamedInner(td); continue;
      default:
        Fail(__LINE__, "TDHasData: a code whose data presence is not defined");
        return 1;
    }
  }
}
}  // namespace

Bool32 TDHasData(ConstTDPtr td) { return HasData(td, false); }
Bool32 TDHasDataUnitsKnown(ConstTDPtr td) { return HasData(td, true); }

Bool32 TDIsScalar(ConstTDPtr td) {
  int32 c = TDCode(TDStripNames(td));
  return !(c == kTDArray || c == kTDArrayView || c == kTDCluster || c == kTDUnion);
}

namespace {
int32 SignificantBits(int32 v) {
  // Negated as unsigned, since the smallest int32 has no positive counterpart. The value 5 has 3
  // bits, and 0 has none.
  uInt32 u = v < 0 ? 0u - static_cast<uInt32>(v) : static_cast<uInt32>(v);
  int32 n = 0;
  while (u) ++n, u >>= 1;
  return n;
}
bool IsArray(ConstTDPtr td) { return TDCode(td) == kTDArray || TDCode(td) == kTDArrayView; }
}  // namespace

// Multiplies the dimension sizes and sets the top bit when they are all fixed. Fixed 3 by fixed 4
// gives 0x8000000C, bounded 3 by fixed 4 gives 12. A variable dimension gives -1, and a product
// judged too large gives 0x80000000 alone.
int32 TDArrayFixedElts(ConstTDPtr td) {
  if (!IsArray(td)) {
    Fail(__LINE__, "TDArrayFixedElts: not an array");
    return 0;
  }
  int32 n = TDCount(td), product = 1;
  bool allFixed = true;
  for (int32 i = 0; i < n; ++i) {
    int32 w = TDGet32(td + 6 + 4 * i);
    if (w == -1) return -1;
    int32 size = w & 0x7FFFFFFF;
    // Tested before the multiplication, so the int32 product cannot overflow. The bit count is an
    // upper estimate: 32768 (16 bits) times 8192 (14 bits) is refused, although the product is
    // only 2 to the power 28.
    if (SignificantBits(size) + SignificantBits(product) >= 30) return static_cast<int32>(0x80000000u);
    product *= size;
    if (w >= 0) allFixed = false;
  }
  // Returned without the top bit, because 0 with that bit would be the answer for too large.
  if (product == 0) return 0;
  return allFixed ? static_cast<int32>(static_cast<uInt32>(product) | 0x80000000u) : product;
}

// Counts elements only when each dimension is fixed, and gives 0 as soon as one is not. A fixed
// dimension of size 0 also gives 0, so that result alone does not tell the two cases apart.
int32 TDFixedArrayCount(ConstTDPtr td) {
  int32 n = TDCount(td);
  int64 product = 1;
  for (int32 i = 0; i < n; ++i) {
    int32 w = TDGet32(td + 6 + 4 * i);
    if (w >= -1) return 0;
    product *= (w & 0x7FFFFFFF);
    // Checked after each factor. The product is below 2 to the power 30 before the next one and a
    // factor is below 2 to the power 31, so the 64-bit product cannot overflow.
    if (product >= (int64{1} << 30)) return -1;
  }
  return static_cast<int32>(product);
}

// Gives 1 when the dimensions are all fixed, 2 when all are bounded and 3 when all are variable.
// Fixed mixed with bounded gives 0, and variable mixed with either gives -1. An array without
// dimensions gives 1.
int32 TDArrayDimKind(ConstTDPtr td) {
  int32 n = TDCount(td);
  bool fixed = false, bounded = false, variable = false;
  for (int32 i = 0; i < n; ++i) {
    int32 w = TDGet32(td + 6 + 4 * i);
    if (w == -1) variable = true;
    else if (w < 0) fixed = true;
    else bounded = true;
  }
  if (variable) return (fixed || bounded) ? -1 : 3;
  if (fixed && bounded) return 0;
  return bounded ? 2 : 1;
}

// Brings mixed dimensions to one kind by loosening the stricter ones. For fixed with bounded the
// top bit is cleared, so a fixed 4 becomes a bound of 4; where a variable dimension is present,
// each becomes -1. The result is the kind after the change.
int32 TDArrayLoosenDims(TDPtr td) {
  int32 kind = TDArrayDimKind(td), n = TDCount(td);
  if (kind != 0 && kind != -1) return kind;
  for (int32 i = 0; i < n; ++i) {
    uInt8 *w = td + 6 + 4 * i;
    kx::TDPut32(w, kind == 0 ? (TDGet32(w) & 0x7FFFFFFF) : -1);
  }
  return kind == 0 ? 2 : 3;
}

Bool32 TDSetBoolCode(TDPtr td, int32 code) {
  int32 c = TDCode(td);
  switch (c) {
    // Only the code byte changes, so the descriptor keeps its size and its neighbours stay where
    // they are.
    case kTDBool16: case kTDBool: td[2] = static_cast<uInt8>(code); return 1;
    case kTDArray: case kTDArrayView: return TDSetBoolCode(const_cast<TDPtr>(TDArrayElem(td)), code);
    case kTDWrapper: case kTDVoidWrapper: return TDSetBoolCode(td + 4, code);
    case kTDNamedType: return TDSetBoolCode(const_cast<TDPtr>(TDNamedInner(td)), code);
    case kTDRefnum: return TDGet16(td + 4) == kRefDatalog ? TDSetBoolCode(td + 6, code) : 0;
    case kTDCluster: case kTDUnion: case kTDFunction: {
      Bool32 found = 0;
      int32 n = TDCount(td);
      TDPtr e = const_cast<TDPtr>(FirstElem(td));
      // Joined with |= and without an early exit, because booleans in later elements have to be
      // changed too.
      for (int32 i = 0; i < n; ++i, e += TDSize(e)) found |= TDSetBoolCode(e, code);
      return found;
    }
    default: return 0;
  }
}

MgErr TDSetNumRepr(TDPtr td, int32 code) {
  int32 repl = TDNumReprCode(TDCode(td), code);
  // A result of 0 means the code cannot take this representation, and the descriptor is left as it
  // was.
  if (!repl) {
    DBAssert("datatype.cpp", __LINE__, "TDSetNumRepr: not a numeric representation");
    return mgArgErr;
  }
  td[2] = static_cast<uInt8>(repl);
  return mgNoErr;
}

void TDFixArrayDims(TDPtr td) {
  int32 c = TDCode(td);
  if (c == kTDArray) {
    int32 n = TDCount(td);
    for (int32 i = 0; i < n; ++i) {
      uInt8 *w = td + 6 + 4 * i;
      // Sets the top bit: a bound of 10 becomes a fixed 10, while a variable dimension, -1,
      // already has the bit and stays variable.
      kx::TDPut32(w, static_cast<int32>(static_cast<uInt32>(TDGet32(w)) | 0x80000000u));
    }
    TDFixArrayDims(const_cast<TDPtr>(TDArrayElem(td)));
  } else if (c == kTDCluster) {
    int32 n = TDCount(td);
    TDPtr e = td + 6;
    for (int32 i = 0; i < n; ++i, e += TDSize(e)) TDFixArrayDims(e);
  }
}

namespace {
// Depth-first search with the containers each query enters.
struct Enter {
  bool clusters, unions, functions, refnumRecord;
};
// Shows each type to hit before going into it, and the first nonzero answer ends the whole search
// and becomes the result. An outer type is therefore found before the types inside it. Named
// types, wrappers and arrays are always entered, while enter decides about the other containers.
template <class Hit>
int32 DepthFirst(ConstTDPtr td, const Enter &enter, Hit hit) {
  for (;;) {
    if (int32 r = hit(td)) return r;
    int32 c = TDCode(td);
    switch (c) {
      case kTDNamedType: td = TDNamedInner(td); continue;
      case kTDWrapper: case kTDVoidWrapper: td += 4; continue;
      case kTDArray: case kTDArrayView: td = TDArrayElem(td); continue;
      case kTDRefnum:
        if (enter.refnumRecord && TDGet16(td + 4) == kRefDatalog) {
          td += 6;
          continue;
        }
        return 0;
      case kTDCluster: case kTDUnion: case kTDFunction: {
        if ((c == kTDCluster && !enter.clusters) || (c == kTDUnion && !enter.unions) ||
            (c == kTDFunction && !enter.functions))
          return 0;
        int32 n = TDCount(td);
        ConstTDPtr e = FirstElem(td);
        for (int32 i = 0; i < n; ++i, e = TDNext(e))
          if (int32 r = DepthFirst(e, enter, hit)) return r;
        return 0;
      }
      default: return 0;
    }
  }
}
}  // namespace

int32 TDFirstArrayDims(ConstTDPtr td) {
  return DepthFirst(td, {true, true, true, true}, [](ConstTDPtr t) { return IsArray(t) ? TDCount(t) : 0; });
}
// The element count is returned plus 1, so an empty cluster gives 1 and can be told from 0, no
// cluster found.
int32 TDFirstClusterElts(ConstTDPtr td) {
  return DepthFirst(td, {true, true, true, true},
                    [](ConstTDPtr t) { return TDCode(t) == kTDCluster ? TDCount(t) + 1 : 0; });
}
// Unions are searched, but function types and the record type of a datalog refnum are not, so a
// float found only there does not count.
Bool32 TDHasFloat(ConstTDPtr td) {
  return DepthFirst(td, {true, true, false, false}, [](ConstTDPtr t) {
    int32 c = TDCode(t);
    return (c >= 0x09 && c <= 0x0E) || (c >= 0x19 && c <= 0x1E) ? 1 : 0;
  });
}
Bool32 TDHasBool8(ConstTDPtr td) {
  return DepthFirst(td, {true, true, true, true}, [](ConstTDPtr t) { return TDCode(t) == kTDBool ? 1 : 0; });
}
Bool32 TDHasExtKind(ConstTDPtr td) {
  return DepthFirst(td, {true, true, true, true}, [](ConstTDPtr t) { return TDCode(t) == kTDExtKind ? 1 : 0; });
}
// Enters clusters and function types, but neither unions nor datalog records.
Bool32 TDHasExtended(ConstTDPtr td) {
  return DepthFirst(td, {true, false, true, false}, [](ConstTDPtr t) {
    int32 c = TDCode(t);
    return c == 0x0B || c == 0x0E || c == 0x1B || c == 0x1E ? 1 : 0;
  });
}

// Returns 0 when the type is made up of accepted kinds only, otherwise 16 or 256 for two groups of
// refused codes. Arrays answer for their element, clusters with the first refusal met. Named types
// are not unwrapped and give 256.
int32 TDCheckSimpleKinds(ConstTDPtr td) {
  int32 c = TDCode(td);
  if ((c >= 0x0B && c <= 0x0D) || (c >= 0x19 && c <= 0x1D)) return 16;
  switch (c) {
    case 0x01: case 0x02: case 0x03: case 0x05: case 0x06: case 0x07: case 0x09: case 0x0A: case kTDBool:
    case kTDString:
      return 0;
    case kTDRefnum:
      // An automation refnum passes only if its class record is not empty and the low four bits of
      // the first byte of that record are 0.
      return TDGet16(td + 4) == kRefAutomation && td[6] > 0 && (td[7] & 0xF) == 0 ? 0 : 256;
    case kTDArray: return TDCheckSimpleKinds(TDArrayElem(td));
    case kTDCluster: {
      int32 n = TDCount(td);
      ConstTDPtr e = td + 6;
      for (int32 i = 0; i < n; ++i, e = TDNext(e))
        if (int32 r = TDCheckSimpleKinds(e)) return r;
      return 0;
    }
    default: return 256;
  }
}

Bool32 TDClusterNamesUnique(ConstTDPtr td) {
  td = TDStripNames(td);
  if (TDCode(td) != kTDCluster) {
    Fail(__LINE__, "TDClusterNamesUnique: not a cluster");
    return 0;
  }
  int32 n = TDCount(td);
  ConstTDPtr e = td + 6;
  for (int32 i = 0; i < n; ++i, e = TDNext(e)) {
    ConstPStr name = TDName(e);
    // An element without a name fails the test just as a repeated name does.
    if (!name) return 0;
    ConstTDPtr f = TDNext(e);
    // Compares only with later elements, since the earlier pairs were covered in previous rounds.
    for (int32 j = i + 1; j < n; ++j, f = TDNext(f)) {
      ConstPStr other = TDName(f);
      if (!other || PStrCmp(name, other) == 0) return 0;
    }
    ConstTDPtr inner = TDStripNames(e);
    if (TDCode(inner) == kTDCluster) return TDClusterNamesUnique(inner);
  }
  return 1;
}

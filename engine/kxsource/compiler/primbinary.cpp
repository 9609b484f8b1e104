// Typing of the binary primitives (group 2): the input checks, the output
// type by the shape of the pair and the scalar rule, the in-place choice,
// the conversion marks and the constant rule (kxtypeprop.h).
#include <algorithm>
#include <map>

#include "kxclasses.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxprim.h"
#include "kxtypeprop.h"
#include "primnode.h"

using namespace kxtp;
using kxprimnode::Readable;

namespace {
// Types a two-input node from its wires up: PropTypeBinaryPrim gathers both sides, sends the wired
// ones through BinaryInputCheck, classifies the pair with BinaryShape and asks BinaryOutputType
// for the result. That goes down through Combine and MapOver, which call each other over wrappers,
// arrays and clusters until two leaves reach ScalarBinaryType. The row number n into kBinaryPrims
// steers both the input check and the scalar rule, while -1 asks BinaryOutputType for a single
// Boolean over the whole pair. Problems travel back as bits that are OR-ed together, and the node
// procedure turns them into wire states, marks on the parameter objects and its own result of 0, 4
// or kCmpFailed.
constexpr int32 C(const char (&s)[5]) { return kx::FourCC(s); }
}  // namespace

// Default types of x and y, allowed classes of x and y, input rules of x
// and y, the scalar rule; codes padded with spaces to four characters.
const BinaryPrimRow kBinaryPrims[28] = {
    {C("ADD "), 11, 11, 0x3F, 0x3F, 0, 0, 3},      {C("SUB "), 11, 11, 0x3F, 0x3F, 0, 0, 3},
    {C("MUL "), 11, 11, 0x3F, 0x3F, 0, 0, 4},      {C("DIV "), 11, 11, 0x3F, 0x3F, 0, 0, 6},
    {C("SCAL"), 2, 11, 0x3, 0x3F, 11, 0, 10},      {C("LOGX"), 11, 11, 0xF, 0xF, 1, 1, 14},
    {C("POWX"), 11, 11, 0xF, 0xF, 1, 1, 14},       {C("AND "), 33, 33, 0x87, 0x87, 5, 5, 12},
    {C("OR  "), 33, 33, 0x87, 0x87, 5, 5, 12},     {C("XOR "), 33, 33, 0x87, 0x87, 5, 5, 12},
    {C("NAND"), 33, 33, 0x87, 0x87, 5, 5, 12},     {C("NOR "), 33, 33, 0x87, 0x87, 5, 5, 12},
    {C("NXOR"), 33, 33, 0x87, 0x87, 5, 5, 12},     {C("IMPL"), 33, 33, 0x87, 0x87, 5, 5, 12},
    {C("LSLR"), 2, 7, 0x7, 0x7, 11, 5, 18},        {C("ROLR"), 2, 7, 0x7, 0x7, 11, 5, 18},
    {C("ATN2"), 11, 11, 0x3F, 0x3F, 0, 0, 15},     {C("PLRC"), 11, 11, 0x17, 0x7, 2, 6, 8},
    {C("RCTC"), 11, 11, 0x17, 0x17, 2, 2, 9},      {C("QREM"), 11, 11, 0x17, 0x17, 2, 2, 3},
    {C("EQ  "), 11, 11, 0xFFFF, 0xFFFF, 0, 0, 17}, {C("GE  "), 11, 11, 0x5D7, 0x5D7, 2, 2, 17},
    {C("LE  "), 11, 11, 0x5D7, 0x5D7, 2, 2, 17},   {C("NE  "), 11, 11, 0xFFFF, 0xFFFF, 0, 0, 17},
    {C("GT  "), 11, 11, 0x5D7, 0x5D7, 2, 2, 17},   {C("LT  "), 11, 11, 0x5D7, 0x5D7, 2, 2, 17},
    {C("JOIN"), 6, 6, 0x3, 0x3, 8, 8, 20},         {C("UNIT"), 11, 11, 0x3C, 0x3C, 0, 0, 22},
};

namespace {

// A unit code is the plain float or complex code with 0x10 added, which is why the code below
// strips units with & 0xEF and WithUnits puts them back with | 0x10.
bool IsUnit(int32 c) { return c >= kTDF32Unit && c <= kTDCExtUnit; }
// Enums count as integers here, so a rule that wants a plain integer has to test IsEnum as well.
bool IsInt(int32 c) { return (c >= kTDI8 && c <= kTDU64) || (c >= kTDEnum8 && c <= kTDEnum32); }
bool IsEnum(int32 c) { return c >= kTDEnum8 && c <= kTDEnum32; }
bool IsNum(int32 c) { return TDIsNumericCode(c); }
bool IsArray(int32 c) { return c == kTDArray || c == kTDArrayView; }
bool IsCluster(int32 c) { return c == kTDCluster || c == kTDUnion; }
bool IsAggregate(int32 c) { return IsArray(c) || IsCluster(c); }
// The byte size of an integer code.
int32 IntBytes(int32 c) {
  // Enum codes are folded onto the plain integer codes first. Whatever is not listed falls to 8
  // bytes, so the caller must keep non-integers out, as rule 20 does with IsInt.
  const int32 b = (c >= kTDEnum8 ? c - 0x10 : c);
  return b == 1 || b == 5 ? 1 : b == 2 || b == 6 ? 2 : b == 3 || b == 7 ? 4 : 8;
}
// The fallback where a rule finds no usable number. It passes through TDMapNumCode just as the row
// defaults do, so both end in the same kind of code.
int32 Ext() { return TDMapNumCode(kTDExt); }

// The elements of a cluster (empty for anything else).
std::vector<ConstTDPtr> Elements(ConstTDPtr td) {
  std::vector<ConstTDPtr> out;
  // Elements lie back to back after the 6-byte header, so each one's own size leads to the next.
  // The pointers borrow from td, which must outlive the returned list.
  ConstTDPtr e = td + 6;
  for (int32 i = 0; i < TDCount(td); ++i, e += TDSize(e)) out.push_back(e);
  return out;
}
// An array of the dimension words of `like` around an element.
Bytes ArrayAround(ConstTDPtr like, const Bytes &elem, const std::vector<int32> &dims) {
  // The count word at bytes 4 and 5 comes along with the header and is not recomputed, so dims
  // must hold as many entries as `like` has dimensions.
  Bytes b(like, like + 6);
  // No name is copied behind the element, so the flag must go too, or a reader would look for a
  // name that is not there.
  b[3] &= uInt8(~kTDFlagName);
  // A view comes out as a plain array, since the result is a new value.
  b[2] = uInt8(kTDArray);
  for (int32 d : dims) {
    const size_t at = b.size();
    b.resize(at + 4);
    kx::TDPut32(b.data() + at, d);
  }
  b.insert(b.end(), elem.begin(), elem.end());
  // The length is patched in last, when the size is known: two dimensions around a 4-byte element
  // give 6 + 8 + 4 = 18. The field has 16 bits, and BinaryOutputType refuses results that outgrow
  // it.
  kx::TDPut16(b.data(), int32(b.size()));
  return b;
}
std::vector<int32> Dims(ConstTDPtr td) {
  std::vector<int32> d;
  for (int32 i = 0; i < TDCount(td); ++i) d.push_back(kx::TDGet32(td + 6 + 4 * i));
  return d;
}
Bytes ClusterOf(ConstTDPtr like, const std::vector<Bytes> &elems) {
  // Only the code is taken from `like`, so a union stays a union while flags and name are dropped.
  // Count and length are then written from the new elements.
  Bytes b = {0, 0, uInt8(TDCode(like)), 0, 0, 0};
  kx::TDPut16(b.data() + 4, int32(elems.size()));
  for (const Bytes &e : elems) b.insert(b.end(), e.begin(), e.end());
  kx::TDPut16(b.data(), int32(b.size()));
  return b;
}
// Same structure: the comparison shows no difference of kind, dimensions
// or element count.
bool SameShape(ConstTDPtr a, ConstTDPtr b) { return !(TDCompare(a, b) & (kTDDiffKind | kTDDiffDims | kTDDiffCount)); }
// Every leaf a number or a boolean: an aggregate that pairs with a scalar.
bool NumericLike(ConstTDPtr td, int32 depth = 0) {
  const int32 c = TDCode(td);
  // Nesting past the limit answers false, so such a type does not pair with a scalar and the
  // recursion ends.
  if (depth > kTDMaxDepth) return false;
  if (c == kTDNamedType) return NumericLike(TDNamedInner(td), depth + 1);
  if (IsArray(c)) return NumericLike(TDArrayElem(td), depth + 1);
  if (IsCluster(c)) {
    // One failing leaf fails the whole cluster; an empty cluster has none and passes.
    for (ConstTDPtr e : Elements(td))
      if (!NumericLike(e, depth + 1)) return false;
    return true;
  }
  return IsNum(c) || c == kTDBool;
}

// Unit terms as a map from base unit to exponent.
std::map<int32, int32> UnitMap(ConstTDPtr td) {
  std::map<int32, int32> m;
  const Bytes t = UnitTerms(td);
  // A term is 4 bytes, unit then exponent. Adding instead of assigning merges a repeated unit, and
  // the sorted map makes two lists comparable whatever the order of their terms.
  for (size_t i = 0; i + 4 <= t.size(); i += 4) m[kx::TDGet16(t.data() + i)] += kx::TDGet16(t.data() + i + 2);
  return m;
}
Bytes TermsOf(const std::map<int32, int32> &m) {
  Bytes t;
  for (const auto &[unit, exp] : m) {
    // A unit that cancels leaves no term: a type divided by one of the same unit has exponent 1 -
    // 1 = 0, and WithUnits then returns the plain code.
    if (!exp) continue;
    const size_t at = t.size();
    t.resize(at + 4);
    kx::TDPut16(t.data() + at, unit);
    kx::TDPut16(t.data() + at + 2, exp);
  }
  return t;
}
// A numeric result of a base code with unit terms (none: the plain code; a
// float or complex code with terms carries them).
Bytes WithUnits(int32 code, const Bytes &terms) {
  // The unit bit comes off first, so a unit code whose terms have all cancelled falls back to its
  // plain code, and an integer base drops any terms given to it.
  const int32 base = IsUnit(code) ? code & 0xEF : code;
  if (terms.empty() || base < kTDF32 || base > kTDCExt) return Simple(base);
  return Numeric(base | 0x10, terms);
}
int32 Complexed(int32 base) {
  // Each complex code lies 3 above the float code it extends; integers and everything else take
  // the mapped complex extended code.
  if (base >= kTDF32 && base <= kTDExt) return base + 3;
  if (base >= kTDCF32 && base <= kTDCExt) return base;
  return TDMapNumCode(kTDCExt);
}

}  // namespace

int32 ScalarBinaryType(Bytes *dst, ConstTDPtr x, ConstTDPtr y, int32 n) {
  // These early refusals leave *dst untouched. Otherwise dst may be null when only the flags are
  // wanted.
  if (n < 0 || n >= 28 || !x || !y) return 0x100;
  const int32 rule = kBinaryPrims[n].scalarRule;
  int32 cx = TDCode(x), cy = TDCode(y);
  // A substring pairs as a string. Only the local codes change; x and y keep their own
  // descriptors.
  if (cx == kTDSubString) cx = kTDString;
  if (cy == kTDSubString) cy = kTDString;
  int32 f = 0, common = kTDVoid;
  Bytes commonTD;
  if (IsNum(cx) && IsNum(cy)) {
    // The merged code loses its unit bit at once, because each rule below decides for itself which
    // units the result carries.
    common = TDNumMerge(cx, cy);
    if (IsUnit(common)) common &= 0xEF;
  } else if (cx == cy) {
    common = cx;
    if (cx == kTDRefnum) {
      // Equal codes are not enough for refnums. Any difference empties the common type, though
      // only its kCmpBad bits are reported; an exact match keeps x's full descriptor.
      const int32 d = TDCompare(x, y);
      if (d) common = kTDVoid, f |= d & kCmpBad;
      else commonTD = Bytes(x, x + TDSize(x));
    }
  } else if ((cx == kTDString && cy == kTDByteStr37) || (cx == kTDByteStr37 && cy == kTDString)) {
    common = kTDString;
  } else {
    // The common type stays void, but the rules below still run, so a refused pair gets an output
    // type too: a string added to a number gives extended float.
    f |= 0x100;
  }
  // The low bit of a scalar rule demands equal units and the rest names the rule: 3 for ADD is
  // rule 2 with the unit check, 17 for EQ is rule 16 with it.
  if ((rule & 1) && UnitMap(x) != UnitMap(y)) f |= 0x800;
  const bool numeric = IsNum(common);
  const int32 cls = TypeClassBit(common);
  Bytes out;
  switch (rule & ~1) {
    case 2:
      // x's units can stand for both sides, because the rows that use this rule carry the low bit
      // and a mismatch has been flagged above.
      out = common == kTDVoid ? Simple(Ext()) : numeric ? WithUnits(common, UnitTerms(x)) : Simple(common);
      break;
    case 4:
    case 6: {
      // A quotient of integers need not be an integer, so DIV leaves the integer types here, while
      // MUL goes on and keeps the merged one.
      if ((rule & ~1) == 6 && IsInt(cx) && IsInt(cy)) {
        out = Simple(Ext());
        break;
      }
      if (!numeric) {
        out = Simple(common == kTDVoid ? Ext() : common);
        break;
      }
      std::map<int32, int32> m = UnitMap(x);
      // Multiplying adds exponents and dividing subtracts them: exponent 2 over exponent 1 of the
      // same unit leaves 1. A unit found only in y starts from 0, so dividing by it gives a
      // negative exponent.
      for (const auto &[unit, exp] : UnitMap(y)) m[unit] += (rule & ~1) == 6 ? -exp : exp;
      int32 base = common;
      if ((rule & ~1) == 6 && IsInt(base)) base = Ext();
      out = WithUnits(base, TermsOf(m));
      break;
    }
    case 8:
      out = WithUnits(Complexed(numeric ? common : Ext()), UnitTerms(x));
      break;
    case 10:
      // The result follows y alone, units included; x has no say in the type even when it is the
      // wider number.
      out = IsNum(cy) && !IsEnum(cy) ? Bytes(y, y + TDSize(y)) : Simple(Ext());
      break;
    case 12:
      // Floats, complex numbers and enums give I32, other numbers keep the merged code. Without a
      // number the output is Boolean, which is an error unless both sides were Boolean or the pair
      // was already refused.
      out = !numeric ? Simple(kTDBool) : (cls & 0x3C) || IsEnum(common) ? Simple(kTDI32) : Simple(common);
      if (!numeric && common != kTDVoid && common != kTDBool) f |= 0x100;
      break;
    case 14:
      // Units do not survive here: a float or complex number keeps its precision with a plain
      // code, and an integer goes to extended float.
      out = numeric && (cls & 0x3C) ? Simple(common & 0xEF) : Simple(Ext());
      break;
    case 16:
      out = Simple(kTDBool);
      break;
    case 18:
      // The type comes from y, the value being moved, and x does not widen it.
      out = IsInt(cy) && !IsEnum(cy) ? Simple(cy) : Simple(kTDU32);
      break;
    case 20: {
      // The result is twice as wide as the larger integer: U8 with U8 has size 1 and gives U16, U8
      // with U16 has size 2 and gives U32. Sizes 4 and 8 both end at U64.
      const int32 size = std::max(IsInt(cx) ? IntBytes(cx) : 1, IsInt(cy) ? IntBytes(cy) : 1);
      out = Simple(!numeric ? kTDU16 : size == 1 ? kTDU16 : size == 2 ? kTDU32 : kTDU64);
      break;
    }
    case 22:
      // x supplies the number code and y the unit terms; an integer x gets none, as WithUnits adds
      // terms to float and complex codes alone.
      out = IsNum(cx) ? WithUnits(cx & 0xEF, UnitTerms(y)) : Simple(Ext());
      break;
    default:
      out = commonTD.empty() ? Simple(common) : commonTD;
      break;
  }
  if (dst) *dst = out;
  return f;
}

namespace {

// Declared ahead because MapOver and Combine call each other.
int32 Combine(Bytes *dst, ConstTDPtr x, ConstTDPtr y, int32 n, int32 depth);

// Each element of an aggregate combined with the other side.
int32 MapOver(Bytes *dst, ConstTDPtr agg, ConstTDPtr other, bool aggIsX, int32 n, int32 depth) {
  // The operands keep their order whichever side is the aggregate, since swapping them would
  // invert the units of a quotient.
  auto one = [&](ConstTDPtr e, Bytes *o) {
    return aggIsX ? Combine(o, e, other, n, depth + 1) : Combine(o, other, e, n, depth + 1);
  };
  int32 f = 0;
  // An array has one element type, so a single combination serves all its elements and the
  // dimensions are kept as they are.
  if (IsArray(TDCode(agg))) {
    Bytes e;
    f = one(TDArrayElem(agg), &e);
    *dst = ArrayAround(agg, e, Dims(agg));
    return f;
  }
  std::vector<Bytes> elems;
  // Cluster elements may differ in type, so each is combined by itself, and one refused element
  // flags the whole result.
  for (ConstTDPtr e : Elements(agg)) {
    elems.emplace_back();
    f |= one(e, &elems.back());
  }
  *dst = ClusterOf(agg, elems);
  return f;
}

int32 Combine(Bytes *dst, ConstTDPtr x, ConstTDPtr y, int32 n, int32 depth) {
  // Even the refusal writes *dst, so callers that wrap the result always have a descriptor to
  // wrap.
  if (depth > kTDMaxDepth) return *dst = Simple(kTDVoid), 0x100;
  // Named wrappers: the result is combined inside and keeps the wrapper
  // only while the inner type stays as it was.
  for (ConstTDPtr side : {x, y}) {
    // x is unwrapped before y; when both are named, the recursive call meets y's wrapper next.
    if (TDCode(side) != kTDNamedType) continue;
    ConstTDPtr inner = TDNamedInner(side);
    Bytes r;
    const int32 f = side == x ? Combine(&r, inner, y, n, depth + 1) : Combine(&r, x, inner, n, depth + 1);
    const bool otherNamed = TDCode(side == x ? y : x) == kTDNamedType;
    // When both sides are named, this side's wrapper is put back only if the two names match.
    const bool keep = !otherNamed || TDCompareNames(x, y) == 0;
    if (keep && TDCompare(r.data(), inner) == 0) *dst = Bytes(side, side + TDSize(side));
    else *dst = r;
    return f;
  }
  const int32 cx = TDCode(x), cy = TDCode(y);
  // Arrays of the same structure need one element combination, after which only the dimension
  // sizes have to be settled.
  if (SameShape(x, y) && IsArray(cx) && IsArray(cy)) {
    Bytes e;
    const int32 f = Combine(&e, TDArrayElem(x), TDArrayElem(y), n, depth + 1);
    std::vector<int32> dx = Dims(x), dy = Dims(y);
    // The top bit marks a fixed size and is left out of the comparison: a fixed 10 in x
    // (0x8000000A) against a bounded 4 in y gives 0x80000004, a fixed 4.
    for (size_t i = 0; i < dx.size() && i < dy.size(); ++i) {
      // Variable wins; else the smaller size, in x's form (fixed or
      // bounded).
      if (dx[i] == kTDVariable || dy[i] == kTDVariable) dx[i] = kTDVariable;
      else dx[i] = (dx[i] & int32(0x80000000u)) | std::min(dx[i] & 0x7FFFFFFF, dy[i] & 0x7FFFFFFF);
    }
    *dst = ArrayAround(x, e, dx);
    return f;
  }
  if (SameShape(x, y) && IsCluster(cx) && IsCluster(cy)) {
    const std::vector<ConstTDPtr> ex = Elements(x), ey = Elements(y);
    std::vector<Bytes> elems(ex.size());
    int32 f = 0;
    for (size_t i = 0; i < ex.size() && i < ey.size(); ++i) f |= Combine(&elems[i], ex[i], ey[i], n, depth + 1);
    *dst = ClusterOf(x, elems);
    return f;
  }
  if (!IsAggregate(cx) && !IsAggregate(cy)) return ScalarBinaryType(dst, x, y, n);
  // An aggregate against a scalar or against its element's structure.
  if (IsArray(cx) && !IsArray(cy) && (SameShape(TDArrayElem(x), y) || !IsAggregate(cy)))
    return MapOver(dst, x, y, true, n, depth);
  // Row 27 takes its number from x, so an array in y does not spread over a scalar x. BinaryShape
  // makes the same exception, and the two must stay in step.
  if (IsArray(cy) && !IsArray(cx) && n != 27 && (SameShape(x, TDArrayElem(y)) || !IsAggregate(cx)))
    return MapOver(dst, y, x, false, n, depth);
  if (IsCluster(cx) && !IsAggregate(cy)) return MapOver(dst, x, y, true, n, depth);
  if (IsCluster(cy) && !IsAggregate(cx)) return MapOver(dst, y, x, false, n, depth);
  *dst = Simple(kTDVoid);
  // Reached by, among others, two arrays of different structure and an array against a cluster
  // that does not match its element.
  return 0x100;
}

}  // namespace

int32 BinaryShape(ConstTDPtr x, ConstTDPtr y, int32 n) {
  // The order decides between overlapping cases: an array of numbers against its own element type
  // is shape 2, although the test for shape 4 would accept it too.
  if (SameShape(x, y)) return 1;
  if (IsArray(TDCode(x)) && SameShape(TDArrayElem(x), y)) return 2;
  if (IsArray(TDCode(y)) && n != 27 && SameShape(x, TDArrayElem(y))) return 3;
  // Only the aggregate is examined here. Whether the other side fits is left to Combine, which
  // refuses what does not pair.
  if (IsAggregate(TDCode(x)) && NumericLike(x)) return 4;
  if (IsAggregate(TDCode(y)) && NumericLike(y)) return 5;
  return 0;
}

int32 BinaryOutputType(Bytes *dst, ConstTDPtr x, ConstTDPtr y, int32 shape, int32 n, Bool32 top) {
  if (!x || !y) return 0x100;
  Bytes out;
  int32 f = 0;
  // A whole comparison gives one Boolean whatever the shape, so shape is not looked at and only
  // the bits in 0x1F80 count as trouble.
  if (n == -1) {
    out = Simple(kTDBool);
    f = TDCompare(x, y) & 0x1F80;
  } else if (n < 0 || n >= 28) {
    return 0x100;
  } else if (shape == 0) {
    out = Simple(kTDVoid);
    f = 0x100;
  } else {
    // Combine works out the structure again by itself; shape has served only to turn away pairs
    // that do not match at all.
    f = Combine(&out, x, y, n, 0);
    // A result past the largest descriptor, or one that does not hold
    // together (two odd handles combined into a bare header), is refused,
    // never handed on.
    if (out.size() > 0x7FFF || !Readable(out) || TDSize(out.data()) != int32(out.size()))
      out = Simple(kTDVoid), f |= 0x100;
  }
  if (top) out = Unnamed(out);
  if (dst) *dst = out;
  return f;
}

namespace {

// Goes down to the leaves and ORs their answers: 0 is accepted, 0x10 accepted with a conversion,
// 0x800 an unwanted unit and 0x100 a wrong kind.
int32 InputCheck(ConstTDPtr td, int32 which, int32 n, int32 depth) {
  const BinaryPrimRow &row = kBinaryPrims[n];
  const int32 allowed = which ? row.classesY : row.classesX, rule = which ? row.ruleY : row.ruleX;
  const int32 c = TDCode(td);
  if (depth > kTDMaxDepth) return 0x100;
  if (IsArray(c)) return InputCheck(TDArrayElem(td), which, n, depth + 1);
  if (c == kTDNamedType) return InputCheck(TDNamedInner(td), which, n, depth + 1);
  if (IsCluster(c)) {
    int32 f = 0;
    for (ConstTDPtr e : Elements(td)) f |= InputCheck(e, which, n, depth + 1);
    return f;
  }
  // Refnums can be tested for equality but not ordered or computed with, hence only rows 20 (EQ)
  // and 23 (NE).
  if (c == kTDRefnum) return n == 20 || n == 23 ? 0 : 0x100;
  const int32 cls = TypeClassBit(c);
  if (!IsNum(c)) return cls && (cls & allowed) ? 0 : 0x100;
  // The class mask is the quick way in, and the input rule judges only numbers outside it. Like
  // the scalar rule, its low bit objects to units and the rest picks a case: 11 for SCAL's x is
  // the unit check plus case 10.
  if (cls & allowed) return 0;
  int32 f = 0;
  if ((rule & 1) && IsUnit(c)) f |= 0x800;
  const int32 base = TypeClassBit(IsUnit(c) ? c & 0xEF : c);
  switch (rule & ~1) {
    case 2:
    case 4:
      if (base & 0x8) f |= 0x100;
      break;
    case 6: {
      const std::map<int32, int32> m = UnitMap(td);
      // A unit passes only as the single base unit 0 with exponent 1; the count test comes before
      // at(), which would throw on a missing key.
      if (IsUnit(c) && !(m.size() == 1 && m.count(0) && m.at(0) == 1)) f |= 0x800;
      break;
    }
    case 8:
      // Nothing is converted here, unlike in case 10, where class 0x4 passes with the conversion
      // bit.
      if (base & 0xC) f |= 0x100;
      break;
    case 10:
      if (base & 0x8) f |= 0x100;
      else if (base & 0x4) f |= 0x10;
      break;
    default:
      break;
  }
  return f;
}

}  // namespace

int32 BinaryInputCheck(ConstTDPtr td, int32 which, int32 n) {
  // The recursion indexes the table without a test of its own, so the range of n has to be settled
  // here.
  if (!td || n < 0 || n >= 28) return 0x100;
  return InputCheck(td, which ? 1 : 0, n, 0);
}

// ---- The node procedure ----

namespace {

// The first leaf of a type (the element of arrays, the first element of
// clusters, inside named wrappers).
ConstTDPtr FirstLeaf(ConstTDPtr td) {
  // Takes at most kTDMaxDepth steps. An empty cluster has no first element and is returned as the
  // leaf itself.
  for (int32 i = 0; i < kTDMaxDepth; ++i) {
    const int32 c = TDCode(td);
    if (IsArray(c)) td = TDArrayElem(td);
    else if (c == kTDNamedType) td = TDNamedInner(td);
    else if (IsCluster(c) && TDCount(td) > 0) td = td + 6;
    else break;
  }
  return td;
}
ConstTDPtr ElemOrSelf(ConstTDPtr td) {
  // Looks through one wrapper and one array level. Something that is not an array comes back
  // whole, but without its wrapper.
  if (TDCode(td) == kTDNamedType) td = TDNamedInner(td);
  return IsArray(TDCode(td)) ? TDArrayElem(td) : td;
}

// One input as the node procedure sees it, with zeros for whatever is absent. `wired` is stricter
// than a nonzero wire, as a wire with state bits 0x2 or 0x4 does not count.
struct Side {
  int32 term = 0, dco = 0, wire = 0;
  bool wired = false;
  Bytes type;
};

}  // namespace

// The stages build on each other: marks are cleared, wired inputs checked, unwired ones filled
// from an accepted partner, and only then are shape, output, reuse and conversion marks worked
// out. The result is 4 for a broken node and kCmpFailed when a type could not be stored.
int32 PropTypeBinaryPrim(OHeap heap, int32 node, int32 n) {
  // 28: Max & Min of group 3, typed as Add over the layout of Quotient &
  // Remainder (y 2, x 3, outputs 0 and 1).
  const bool maxMin = n == 28;
  if (maxMin) n = 0;
  if (n < 0 || n >= 28) return 4;
  const BinaryPrimRow &row = kBinaryPrims[n];
  const std::vector<int32> terms = List(heap, W(heap, node, kNodeTermList));
  // Terminals in the primitive table's slot order, outputs first.
  int32 xAt = 2, yAt = 1;
  std::vector<int32> outAt = {0};
  // A second output pushes the inputs up by one slot.
  if (n == 19 || maxMin) xAt = 3, yAt = 2, outAt = {0, 1};
  // Row 27 has no y terminal, so its y side keeps a zero dco, which is tested before the object is
  // touched.
  if (n == 27) xAt = 1, yAt = -1;
  auto dcoOf = [&](int32 i) -> int32 {
    if (i < 0 || i >= int32(terms.size())) return 0;
    const int32 d = W(heap, terms[size_t(i)], offsetof(TerminalRec, dco));
    return Is(heap, d, kClassParameter) ? d : 0;
  };
  // In check-only mode the stored types stay as they are, while wire states, marks and node flags
  // are still written.
  const bool check = CheckOnly(heap);
  Side s[2];
  const int32 at[2] = {xAt, yAt};
  for (int32 i = 0; i < 2; ++i) {
    if (at[i] < 0) continue;
    s[i].term = at[i] < int32(terms.size()) ? terms[size_t(at[i])] : 0;
    s[i].dco = dcoOf(at[i]);
    if (!s[i].term || !s[i].dco) return 4;
    s[i].wire = WireOf(heap, s[i].term);
    s[i].wired = s[i].wire && !(WireState(heap, s[i].wire) & 0x6);
    s[i].type = TypeOfDCO(heap, s[i].dco);
  }
  std::vector<int32> outs;
  for (int32 i : outAt)
    if (const int32 d = dcoOf(i)) outs.push_back(d);
  // Stops before anything has been written, and guarantees that outs[0] exists for the reuse step.
  if (outs.size() != outAt.size()) return 4;
  bool broken = false;
  // Marks and lending flags start afresh.
  for (Side &side : s) {
    if (!side.dco) continue;
    auto *rec = kx::ObjRec<ParameterRec>(heap, side.dco);
    // The code below only ORs these bits in, so a mark from an earlier wiring would otherwise stay
    // for good.
    rec->dco.dsw = static_cast<int16>(rec->dco.dsw & ~(kDSWConv2 | kDSWCoerce));
    rec->dco.flags &= ~(kDCOLends | 0x20000 | 0x40000);
  }
  // Checks of the wired inputs.
  bool accepted[2] = {false, false};
  for (int32 i = 0; i < 2; ++i) {
    Side &side = s[i];
    if (!side.dco) continue;
    // A missing wire breaks the node, but typing goes on so that the output still gets a type.
    if (!side.wired) {
      if (i == 0 || n != 27) broken = true;
      continue;
    }
    if (!Readable(side.type)) {
      OrWireState(heap, side.wire, 0x100);
      broken = true;
      continue;
    }
    const int32 f = BinaryInputCheck(side.type.data(), i, n);
    if (f) OrWireState(heap, side.wire, f & kSigResultBits);
    if (f & 0x10) DSW(heap, side.dco) = static_cast<int16>(DSW(heap, side.dco) | kDSWConv2);
    if (f & ~0x10) broken = true;
    // A conversion alone does not count against the input, so an accepted type can still be lent
    // to an unwired partner.
    accepted[i] = !(f & ~0x10);
  }
  // Unwired inputs take the other's type or their default.
  const int32 defaults[2] = {row.defaultX, row.defaultY};
  for (int32 i = 0; i < 2; ++i) {
    Side &side = s[i];
    if (side.wired && Readable(side.type)) continue;
    const Side &other = s[1 - i];
    if (!check || !side.dco) {
      // SCAL is the exception: its unwired input takes the row default rather than the partner's
      // type. Row 27's absent y also gets a type here, so that a pair exists for the shape test.
      side.type = other.wired && accepted[1 - i] && n != 4 ? Unnamed(other.type) : Simple(TDMapNumCode(defaults[i]));
      if (side.dco && SetDCOType(heap, side.dco, side.type) == kCmpFailed) return kCmpFailed;
    }
    // The shape and output code walks both descriptors without checking them, so each must be
    // readable from here on.
    if (!Readable(side.type)) side.type = Simple(TDMapNumCode(defaults[i]));
  }
  const Bytes &x = s[0].type, &y = s[1].type;
  // The shape, kept in the node's flags.
  const int32 shape = BinaryShape(x.data(), y.data(), n);
  int32 &flags = kx::OHeapWord(heap, node);
  // Shapes 0 to 5 fit the three bits from bit 16 up: shape 3 is stored as 0x30000, and the other
  // flags are kept.
  flags = (flags & ~0x70000) | (shape << 16);
  const bool whole = n >= 20 && n <= 25 && (flags & 0x80000);
  Bytes out;
  const int32 of = BinaryOutputType(&out, x.data(), y.data(), shape, whole ? -1 : n, 1);
  if (of) {
    // A fault of the pair is shown on y's wire when there is one, otherwise on x's.
    if (s[1].wire) OrWireState(heap, s[1].wire, of & kSigResultBits);
    else if (s[0].wire) OrWireState(heap, s[0].wire, of & kSigResultBits);
    if (of & kSigResultBits) broken = true;
  }
  // In place.
  const bool xConst = s[0].wired && (DSW(heap, s[0].dco) & kDSWConstant);
  // An absent y counts as constant, so it is not considered for reuse.
  const bool yConst = !s[1].dco || (s[1].wired && (DSW(heap, s[1].dco) & kDSWConstant));
  auto equal = [&](const Bytes &t) { return !(TDCompare(out.data(), t.data()) & ~0x881); };
  const int32 lends = shape == 1 && IsArray(TDCode(x.data())) && whole ? kDCOLends | 0x40000 : kDCOLends;
  int32 ip = 0, lender = -1;
  // An input can be reused when it is wired, not constant and of the output's type; x has the
  // first claim.
  if (equal(x) && !xConst && s[0].wired) lender = 0;
  else if (s[1].dco && n != 27 && equal(y) && !yConst && s[1].wired) lender = 1;
  // In SCAL and the shift rows the output type follows y, so y takes over when both inputs would
  // do.
  if ((n == 4 || n == 14 || n == 15) && lender == 0 && s[1].dco && equal(y) && !yConst && s[1].wired) lender = 1;
  if (lender >= 0) {
    // Stored as terminal index plus one, so that 0 can mean no reuse: x at index 2 gives 3.
    ip = 1 + at[lender];
    kx::ObjRec<ParameterRec>(heap, s[lender].dco)->dco.flags |= lends;
  } else {
    out = Unnamed(out);
  }
  kx::ObjRec<ParameterRec>(heap, outs[0])->ip = uInt8(ip);
  // One input cannot hold two results, so a second output gets no reuse.
  for (size_t i = 1; i < outs.size(); ++i) kx::ObjRec<ParameterRec>(heap, outs[i])->ip = 0;
  if (!check)
    for (int32 o : outs)
      if (SetDCOType(heap, o, out) == kCmpFailed) return kCmpFailed;
  // Conversion marks.
  auto mark = [&](int32 i, bool on) {
    if (!on || !s[i].dco) return;
    DSW(heap, s[i].dco) = static_cast<int16>(DSW(heap, s[i].dco) | kDSWConv2);
    if (s[i].wire) OrWireState(heap, s[i].wire, kSigCoerced);
  };
  auto differs = [](ConstTDPtr a, ConstTDPtr b, int32 bits) { return (TDCompare(a, b) & bits) != 0; };
  if (n >= 20 && n <= 25) {
    // A Boolean output says nothing about what the operands turn into, so the pair is typed once
    // more as ADD, and each side is marked if it differs from that common type.
    Bytes common;
    BinaryOutputType(&common, x.data(), y.data(), shape, 0, 1);
    if (!common.empty() && differs(x.data(), y.data(), 0x13) && shape) {
      // The common type is an array when either side is one, so the side that supplies a single
      // element is held against its element. For shapes 4 and 5 only first leaves are compared.
      ConstTDPtr cx = shape == 3 ? ElemOrSelf(common.data()) : common.data();
      ConstTDPtr cy = shape == 2 ? ElemOrSelf(common.data()) : common.data();
      if (shape >= 4) cx = cy = FirstLeaf(common.data());
      mark(0, differs(shape >= 4 ? FirstLeaf(x.data()) : x.data(), cx, 0x13));
      mark(1, differs(shape >= 4 ? FirstLeaf(y.data()) : y.data(), cy, 0x13));
    }
  } else if (n != 4 && n != 14 && n != 15 && n != 17 && n != 18 && n != 26 && (of & kSigResultBits) == 0) {
    // The rows excluded above have inputs that rightly differ from the output, so a difference
    // there is no conversion. Bit 0x800 is ignored because differing units do not convert a
    // number.
    const int32 bits = ~0x800;
    ConstTDPtr o = out.data();
    switch (shape) {
      case 1:
        mark(0, differs(x.data(), o, bits));
        if (n != 27) mark(1, differs(y.data(), o, bits));
        break;
      case 2:
        mark(0, differs(x.data(), o, bits));
        // A y that goes into each element of the array is compared with the element type, not with
        // the array.
        mark(1, differs(y.data(), ElemOrSelf(o), bits));
        break;
      case 3:
        mark(0, differs(x.data(), ElemOrSelf(o), bits));
        mark(1, differs(y.data(), o, bits));
        break;
      case 4:
        mark(0, differs(x.data(), o, bits));
        // y spreads over the whole aggregate, and the first leaf stands in for the rest.
        mark(1, differs(FirstLeaf(y.data()), FirstLeaf(o), bits));
        break;
      case 5:
        mark(0, differs(FirstLeaf(x.data()), FirstLeaf(o), bits));
        mark(1, differs(y.data(), o, bits));
        break;
      default:
        break;
    }
  }
  // Constant outputs.
  const bool constant = xConst && (n == 27 || yConst);
  auto setConst = [&](int32 d, bool on) {
    if (d) DSW(heap, d) = static_cast<int16>(on ? DSW(heap, d) | kDSWConstant : DSW(heap, d) & ~kDSWConstant);
  };
  for (int32 o : outs) setConst(o, constant);
  // One varying input makes the outputs vary. Clearing the inputs' marks here cannot upset the
  // reuse choice, which worked from xConst and yConst read earlier.
  if (!constant) {
    setConst(s[0].dco, false);
    setConst(s[1].dco, false);
  }
  return broken ? 4 : 0;
}

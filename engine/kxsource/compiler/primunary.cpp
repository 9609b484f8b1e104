// Typing of the unary primitives (group 1) and the class bits the group
// procedures share (kxtypeprop.h).
#include <cstring>
#include <functional>

#include "kxclasses.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxprim.h"
#include "kxtypeprop.h"

using namespace kxtp;

namespace {
// The array reference accepts exactly four characters and the terminator, so a code left unpadded
// does not compile.
constexpr int32 C(const char (&s)[5]) { return kx::FourCC(s); }
}  // namespace

// Default type, allowed classes, input rule, output rule; codes padded with
// spaces to four characters.
const UnaryPrimRow kUnaryPrims[92] = {
    {C("RND "), 11, 0xF, 1, 0},     {C("INC "), 11, 0xF, 1, 0},    {C("DEC "), 11, 0xF, 1, 0},
    {C("FLOR"), 11, 0xF, 1, 0},     {C("ABS "), 11, 0x3D, 12, 10}, {C("NEG "), 11, 0x3D, 12, 0},
    {C("SQRT"), 11, 0x3F, 8, 3},    {C("1/X "), 11, 0x3F, 0, 5},   {C("CEIL"), 11, 0xF, 1, 0},
    {C("SIGN"), 11, 0x7, 1, 0},     {C("SIN "), 11, 0xF, 10, 29},  {C("COS "), 11, 0xF, 10, 29},
    {C("TAN "), 11, 0xF, 10, 29},   {C("CSC "), 11, 0xF, 10, 29},  {C("SEC "), 11, 0xF, 10, 29},
    {C("COT "), 11, 0xF, 10, 29},   {C("SINH"), 11, 0xF, 1, 1},    {C("COSH"), 11, 0xF, 1, 1},
    {C("TANH"), 11, 0xF, 1, 1},     {C("ASIN"), 11, 0xF, 1, 27},   {C("ACOS"), 11, 0xF, 1, 27},
    {C("ATAN"), 11, 0xF, 1, 27},    {C("ASNH"), 11, 0xF, 1, 1},    {C("ACSH"), 11, 0xF, 1, 1},
    {C("ATNH"), 11, 0xF, 1, 1},     {C("SINC"), 11, 0xF, 10, 31},  {C("LN  "), 11, 0xF, 1, 1},
    {C("LOG "), 11, 0xF, 1, 1},     {C("LOG2"), 11, 0xF, 1, 1},    {C("LNP1"), 11, 0xF, 1, 1},
    {C("EXP "), 11, 0xF, 1, 1},     {C("EXP1"), 11, 0xF, 1, 1},    {C("10^X"), 11, 0xF, 1, 1},
    {C("2^X "), 11, 0xF, 1, 1},     {C("NOT "), 33, 0x87, 5, 8},   {C("I8  "), 1, 0x7, 3, 6},
    {C("I16 "), 2, 0x7, 3, 6},      {C("I32 "), 3, 0x7, 3, 6},     {C("I64 "), 4, 0x7, 3, 6},
    {C("U8  "), 5, 0x7, 3, 6},      {C("U16 "), 6, 0x7, 3, 6},     {C("U32 "), 7, 0x7, 3, 6},
    {C("U64 "), 8, 0x7, 3, 6},      {C("F32 "), 9, 0x17, 6, 6},    {C("F64 "), 10, 0x17, 6, 6},
    {C("F96 "), 11, 0x17, 6, 6},    {C("C64 "), 12, 0x3F, 0, 6},   {C("C128"), 13, 0x3F, 0, 6},
    {C("C192"), 14, 0x3F, 0, 6},    {C("CONJ"), 14, 0x28, 18, 0},  {C("SNCS"), 11, 0xF, 10, 29},
    {C("MTEX"), 11, 0x7, 7, 1},     {C("CPLR"), 14, 0x3F, 0, 10},  {C("CRCT"), 14, 0x3F, 0, 10},
    {C("EQ0 "), 11, 0xF, 1, 12},    {C("GE0 "), 11, 0x7, 3, 12},   {C("LE0 "), 11, 0x7, 3, 12},
    {C("NE0 "), 11, 0xF, 1, 12},    {C("GT0 "), 11, 0x7, 3, 12},   {C("LT0 "), 11, 0x7, 3, 12},
    {C("NAN "), 11, 0x13F, 0, 12},  {C("NULL"), 48, 0x340, 16, 12}, {C("DIGT"), 48, 0x47, 3, 12},
    {C("HEX "), 48, 0x47, 3, 12},   {C("OCT "), 48, 0x47, 3, 12},  {C("PRNT"), 48, 0x47, 3, 12},
    {C("SPAC"), 48, 0x47, 3, 12},   {C("LEX "), 48, 0x47, 3, 18},  {C("SWAB"), 6, 0xFFFF, 0, 0},
    {C("SWAP"), 7, 0xFFFF, 0, 0},   {C("UPPR"), 48, 0x47, 3, 0},   {C("LOWR"), 48, 0x47, 3, 0},
    {C("#%D "), 3, 0x7, 3, 14},     {C("#%X "), 3, 0x7, 3, 14},    {C("#%O "), 3, 0x7, 3, 14},
    {C("#%E "), 11, 0x7, 3, 14},    {C("#%F "), 11, 0x7, 3, 14},   {C("#%G "), 11, 0x7, 3, 14},
    {C("%D# "), 48, 0x40, 16, 16},  {C("%X# "), 48, 0x40, 16, 16}, {C("%O# "), 48, 0x40, 16, 16},
    {C("EFG#"), 48, 0x40, 16, 16},  {C("BT01"), 33, 0x80, 16, 18}, {C("$LEN"), 48, 0x40, 16, 20},
    {C("$REV"), 48, 0x40, 16, 0},   {C("$ROT"), 48, 0x40, 16, 0},  {C("CLEV"), 7, 0x3, 14, 22},
    {C("P2S "), 50, 0x100, 16, 24}, {C("S2P "), 48, 0x40, 16, 24}, {C("RTOP"), 112, 0x0, 16, 32},
    {C("S2TG"), 48, 0x40, 16, 34},  {C("TG2S"), 55, 0x400, 16, 14},
};

namespace kxtp {
namespace {
bool HasUnitCode(int32 c) { return c >= kTDF32Unit && c <= kTDCExtUnit; }
}  // namespace
// A numeric descriptor of a code, with unit terms when given.
Bytes Numeric(int32 code, const Bytes &unitTerms) {
  // Unit terms passed with a code that has no unit form are dropped. Otherwise each term adds four
  // bytes after the 6-byte header, so one term gives a size of 10 and a count of 1.
  if (!HasUnitCode(code)) return Simple(code);
  Bytes b = {0, 0, uInt8(code), 0, 0, 0};
  kx::TDPut16(b.data() + 4, int32(unitTerms.size() / 4));
  b.insert(b.end(), unitTerms.begin(), unitTerms.end());
  kx::TDPut16(b.data(), int32(b.size()));
  return b;
}
// A copy of a descriptor with its name replaced (empty: none).
Bytes Renamed(const Bytes &td, const std::string &name) {
  // The old name is removed first so that two names are not stacked. The new one is a length byte
  // and its characters, padded to an even size: "ab" on a 4-byte number makes 4 + 1 + 2 = 7, then
  // 8 bytes.
  Bytes b = Unnamed(td);
  if (name.empty()) return b;
  b.push_back(uInt8(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  if (b.size() & 1) b.push_back(0);
  b[3] |= kTDFlagName;
  kx::TDPut16(b.data(), int32(b.size()));
  return b;
}
std::string NameOf(const Bytes &td) {
  ConstPStr p = (td.size() >= 4 && (td[3] & kTDFlagName)) ? TDName(td.data()) : nullptr;
  return p ? std::string(reinterpret_cast<const char *>(p + 1), p[0]) : std::string();
}
// The unit terms (int16 unit, int16 exponent) of a unit descriptor.
Bytes UnitTerms(ConstTDPtr td) {
  // The stored count is checked against the descriptor's own size before it is used, so a count
  // that would run past the end yields no terms.
  if (!HasUnitCode(TDCode(td)) || TDSize(td) < 6) return {};
  const int32 n = kx::TDGet16(td + 4);
  if (n < 0 || 6 + 4 * n > TDSize(td)) return {};
  return Bytes(td + 6, td + 6 + 4 * n);
}
}  // namespace kxtp

// The bits are the ones UnaryPrimRow::allowed is built from, so one AND decides whether a row
// takes a type. Code 6 gives 0x2, which a mask of 0x7 accepts. A code without a class gives 0 and
// therefore fails that test for every row.
int32 TypeClassBit(int32 code) {
  if (code >= 1 && code <= 4) return 0x1;
  if ((code >= 5 && code <= 8) || (code >= 0x15 && code <= 0x17)) return 0x2;
  if (code >= 9 && code <= 11) return 0x4;
  if (code >= 12 && code <= 14) return 0x8;
  if (code >= 0x19 && code <= 0x1B) return 0x10;
  if (code >= 0x1C && code <= 0x1E) return 0x20;
  if (code == kTDString || code == kTDSubString) return 0x40;
  if (code == kTDBool) return 0x80;
  if (code == kTDPath) return 0x100;
  if (code == kTDByteStr) return 0x200;
  if (code == kTDByteStr37) return 0x400;
  return 0;
}

namespace {

// The numeric code chosen for a text-to-number primitive, handed from the
// node's procedure to its output rule within one call.
int32 gChosenCode = 3;

// In this range, clearing bit 0x10 gives the same number without its unit: 0x1A becomes 10. The
// rules below rely on it with & 0xEF.
bool IsUnitCode(int32 c) { return c >= 0x19 && c <= 0x1E; }
bool IsIntCode(int32 c) { return (c >= 1 && c <= 8) || (c >= 0x15 && c <= 0x17); }
bool IsNum(int32 c) { return TDIsNumericCode(c); }

// Only the second int16 of each 4-byte term is mapped; the unit in the first stays as it is.
Bytes MapExponents(const Bytes &terms, const std::function<int32(int32)> &f) {
  Bytes out = terms;
  for (size_t i = 0; i + 4 <= out.size(); i += 4) kx::TDPut16(out.data() + i + 2, f(kx::TDGet16(out.data() + i + 2)));
  return out;
}

// The default type of a row: string-like defaults of variable size, a
// refnum default of kind 2.
Bytes DefaultOf(int32 code) {
  if (code == kTDRefnum) return {6, 0, uInt8(kTDRefnum), 0, uInt8(kRefByteStream), 0};
  return Simple(code);
}

// Rebuilds an aggregate with each element mapped; the flags ORed.
using Leaf = std::function<int32(ConstTDPtr, Bytes *)>;
// Recurses to the leaves, lets the callback replace each one, and joins the results back between
// the original header and trailing bytes. Size words are rewritten at every level because a leaf
// may change length. Past the nesting limit it returns 0x100 and leaves out untouched.
int32 Walk(ConstTDPtr td, Bytes *out, const Leaf &leaf, int32 depth) {
  const int32 code = TDCode(td), size = TDSize(td);
  if (depth > kTDMaxDepth) return 0x100;
  if (code == kTDArray || code == kTDArrayView) {
    ConstTDPtr elem = TDArrayElem(td);
    Bytes e;
    const int32 f = Walk(elem, &e, leaf, depth + 1);
    // The tail is measured with the old element's size, since it points into the source. A
    // one-dimensional array of a 4-byte element has at = 10 and tail = 14, and whatever follows
    // byte 14, such as a name, is copied unchanged.
    const int32 at = int32(elem - td), tail = at + TDSize(elem);
    *out = Bytes(td, td + at);
    out->insert(out->end(), e.begin(), e.end());
    out->insert(out->end(), td + tail, td + size);
    kx::TDPut16(out->data(), int32(out->size()));
    return f;
  }
  if (code == kTDCluster || code == kTDUnion) {
    int32 f = 0;
    *out = Bytes(td, td + 6);
    ConstTDPtr e = td + 6;
    for (int32 i = 0; i < TDCount(td); ++i) {
      Bytes m;
      f |= Walk(e, &m, leaf, depth + 1);
      out->insert(out->end(), m.begin(), m.end());
      // The step uses the source element's size; the mapped one may be longer or shorter.
      e += TDSize(e);
    }
    out->insert(out->end(), e, td + size);
    kx::TDPut16(out->data(), int32(out->size()));
    return f;
  }
  if (code == kTDNamedType) {
    ConstTDPtr inner = TDNamedInner(td);
    if (!inner) return 0x100;
    Bytes m;
    const int32 f = Walk(inner, &m, leaf, depth + 1);
    const int32 at = int32(inner - td), tail = at + TDSize(inner);
    *out = Bytes(td, td + at);
    out->insert(out->end(), m.begin(), m.end());
    out->insert(out->end(), td + tail, td + size);
    kx::TDPut16(out->data(), int32(out->size()));
    return f;
  }
  return leaf(td, out);
}

// Types with special handling come first, then the row's class mask, and only numbers outside that
// mask reach the conversion rules. The result bits tell the caller what happened: 0x100 for a type
// replaced or refused, 0x800 for changed units, 0x2 for a string conversion.
int32 InputLeaf(ConstTDPtr td, Bytes *out, int32 n) {
  const UnaryPrimRow &row = kUnaryPrims[n];
  const int32 code = TDCode(td);
  *out = Bytes(td, td + TDSize(td));
  const Bytes def = DefaultOf(row.defaultType);
  auto fallback = [&] {
    // Flags compare codes only: a type whose code already equals the default's is still replaced
    // by the default descriptor, but reports no change.
    const int32 f = code == TDCode(def.data()) ? 0 : 0x100;
    *out = def;
    return f;
  };
  if (code == kTDRefnum) {
    // Row 60 ("NAN ") takes any refnum as it is.
    if (n == 60) return 0;
    if (n == 89) {
      // A descriptor too short to hold a kind counts as -1, which matches neither accepted kind.
      // Row 89 then keeps the type and reports 0x4000 instead of falling back to the default.
      const int32 kind = TDSize(td) >= 6 ? kx::TDGet16(td + 4) : -1;
      if (kind == kRefByteStream || (kind == kRefDatalog && TDHasData(td))) return 0;
      return 0x4000;
    }
    return fallback();
  }
  if (code == kTDExtKind) {
    if (TDSize(td) >= 6 && kx::TDGet16(td + 4) == 1 && (row.allowed & 0x40)) return 0;
    *out = def;
    return 0x100;
  }
  if (code == kTDByteStr37) {
    if (row.allowed & 0x400) return 0;
    // Rows that take strings receive this type as a plain string, marked 0x2. Row 90 is left out
    // and continues to the general tests.
    if ((row.allowed & 0x40) && n != 90) {
      *out = Simple(kTDString);
      return 0x2;
    }
  }
  const int32 cls = TypeClassBit(code);
  if (cls & row.allowed) return 0;
  const int32 rule = row.inputRule;
  // Rule 16 means no numeric conversion at all, so a number outside the mask is replaced by the
  // default here, as is anything that is not a number.
  if (!IsNum(code) || rule == 16) return fallback();
  int32 f = 0, c = code;
  Bytes terms = UnitTerms(td);
  // The low bit of the rule asks for units to be removed before the rest of the rule runs. With
  // rule 1 and mask 0xF, code 0x1A becomes 10, loses its terms and passes the class test at the
  // end with only 0x800 set.
  if ((rule & 1) && IsUnitCode(c)) {
    c &= 0xEF;
    terms.clear();
    f |= 0x800;
  }
  const int32 tcls = TypeClassBit(c);
  switch (rule) {
    case 3:
      if (tcls == 0x8) return *out = def, f | 0x100;
      break;
    case 5:
      if (tcls == 0x8) return *out = Simple(kTDU32), f | 0x100;
      break;
    case 6:
    case 7:
      // Complex codes lie three above the real code of the same precision, so 13 becomes 10. The
      // change is still reported as 0x100.
      if (tcls == 0x8) c -= 3, f |= 0x100;
      break;
    case 8:
      terms = MapExponents(terms, [&](int32 e) {
        if (e % 2 == 0) return e;
        f |= 0x800;
        return e > 0 ? e + 1 : e - 1;
      });
      *out = Numeric(c, terms);
      return f;
    case 10: {
      const Bytes rad = {0, 0, 1, 0};
      // The only unit let through is a single term of unit 0 with exponent 1; anything else is
      // replaced by it and flagged 0x800.
      if (IsUnitCode(c) && terms != rad) {
        terms = rad;
        f |= 0x800;
      }
      *out = Numeric(c, terms);
      return f;
    }
    case 12:
      // Enumerations become their integers; unsigned integers keep their
      // type (the wrap-around of the other integer operators).
      if (c >= 0x15 && c <= 0x17) c -= 0x10;
      *out = Numeric(c, terms);
      return f;
    case 14:
      return *out = def, f | 0x100;
    case 18:
      // Complex numbers stay, and so does a real one: its conjugate is
      // itself.
      *out = Numeric(c, terms);
      return f;
    default:
      break;
  }
  // The converted code has to pass the mask as well. If it does not, 0x100 is added even when
  // fallback finds equal codes and returns 0.
  if (!(TypeClassBit(c) & row.allowed)) {
    const int32 g = fallback();
    return f | g | 0x100;
  }
  *out = Numeric(c, terms);
  return f;
}

// Takes the type that the input rule produced and derives the output leaf from it. The low bit of
// outputRule acts on integers first; the remaining even value selects the case in the switch.
int32 OutputLeaf(ConstTDPtr td, Bytes *out, int32 n) {
  const UnaryPrimRow &row = kUnaryPrims[n];
  int32 code = TDCode(td);
  *out = Bytes(td, td + TDSize(td));
  // Only the local code changes: out still holds the substring descriptor, and PropTypeUnaryPrim
  // turns it into a string when the output does not share the input's storage.
  if (code == kTDSubString && (n == 84 || n == 85)) code = kTDString;
  const bool passes = code == kTDBool || code == kTDString || code == kTDByteStr37 || IsNum(code) ||
                      (code == kTDPath && (n == 61 || n == 87)) || (code == kTDByteStr && n == 61) ||
                      (code == kTDSubString && (n == 84 || n == 85)) || (code == kTDRefnum && (n == 60 || n == 89)) ||
                      code == kTDVoid;
  if (!passes) {
    *out = Simple(kTDVoid);
    return 0x100;
  }
  int32 f = 0;
  Bytes terms = UnitTerms(td);
  // An odd rule moves integers to the mapped extended type. An even one turns enumerations into
  // their integers, 0x16 to 6, except for rows 1 and 2 ("INC " and "DEC "), which keep the
  // enumeration. Both changes are flagged 0x10.
  if ((row.outputRule & 1) && IsIntCode(code)) {
    code = TDMapNumCode(kTDExt);
    f |= 0x10;
  } else if (!(row.outputRule & 1) && code >= 0x15 && code <= 0x17 && n != 1 && n != 2) {
    code -= 0x10;
    f |= 0x10;
  }
  const int32 cls = TypeClassBit(code);
  switch (row.outputRule & ~1) {
    case 0:
      break;
    case 2:
      if (IsUnitCode(code)) {
        // A root halves the exponents: 4 becomes 2. A quotient that truncates to 0 is replaced by
        // 1, so no term is left with exponent 0.
        terms = MapExponents(terms, [](int32 e) { return e / 2 == 0 ? 1 : e / 2; });
        f |= 0x800;
      }
      break;
    case 4:
      if (IsUnitCode(code)) {
        // The reciprocal negates each exponent, so 2 becomes -2.
        terms = MapExponents(terms, [](int32 e) { return -e; });
        f |= 0x800;
      }
      break;
    case 6: {
      int32 to = row.defaultType;
      if (!(n >= 35 && n <= 48)) to = TDMapNumCode(to);
      if (!IsNum(code)) {
        *out = Simple(to);
        return f | 0x100;
      }
      const int32 tcls = TypeClassBit(to);
      // Units survive only when the target is a real or complex floating type: a target of 10
      // becomes 0x1A and keeps the terms. An integer target loses them.
      if (IsUnitCode(code) && (tcls & 0xC)) to |= 0x10;
      else terms.clear();
      const int32 base = code & 0xEF;
      if (to != code) {
        // Signed and unsigned integers of one width differ by 4 in their codes, so their low two
        // bits agree: I32 is 3 and U32 is 7. Such a change gets 0x1, which still permits sharing
        // storage; I16 to I32 gets 0x10, which does not.
        const bool sameSize = IsIntCode(base) && IsIntCode(to) && (base & 3) == (to & 3) && base != to;
        f |= sameSize ? 0x1 : 0x10;
      }
      *out = Numeric(to, terms);
      return f;
    }
    case 8:
      if (code == kTDVoid) code = kTDBool;
      else if (cls & 0x3C) code = kTDU32, f |= 0x10, terms.clear();
      break;
    case 10:
      // The parts of a complex number have the real type of the same precision: 13 becomes 10 and
      // 0x1D becomes 0x1A, with the unit terms kept.
      if (cls & 0x28) code -= 3;
      if (cls & 0x28) f |= 0x10;
      break;
    case 12:
      if (code != kTDBool) f |= 0x100;
      *out = Simple(kTDBool);
      return f;
    case 14:
      f |= code == kTDByteStr37 ? 0x2 : 0x100;
      *out = Simple(kTDString);
      return f;
    case 16:
      f |= IsNum(code) ? (code == kTDI16 ? 0 : 0x10) : 0x100;
      *out = Simple(gChosenCode);
      return f;
    case 18:
    case 20: {
      const int32 to = (row.outputRule & ~1) == 18 ? kTDI16 : kTDI32;
      f |= IsNum(code) ? (code == to ? 0 : 0x10) : 0x100;
      *out = Simple(to);
      return f;
    }
    case 22: {
      // The halves of an integer are unsigned and half as wide: codes 3 and 7 give U16, 4 and 8
      // give U32. One-byte integers have nothing narrower and give U8.
      const int32 b = code & 0xEF;
      *out = Simple(b == 1 || b == 2 || b == 5 || b == 6 ? kTDU8 : b == 3 || b == 7 ? kTDU16 : b == 4 || b == 8 ? kTDU32 : 0);
      return f | 0x10;
    }
    // One case serves both directions: a path gives a string, and anything else gives a path.
    case 24:
      *out = Simple(code == kTDPath ? kTDString : kTDPath);
      return f | 0x100;
    case 26:
    case 28:
    case 30:
      // These results carry no unit, so a unit code is reduced to its plain one and the terms go
      // with it.
      if (IsUnitCode(code)) {
        code &= 0xEF;
        terms.clear();
        f |= 0x800;
      }
      break;
    case 32:
      *out = Simple(kTDPath);
      return f | 0x100;
    case 34:
      if (code == kTDString) f |= 0x2;
      *out = Simple(kTDByteStr37);
      return f;
    default:
      break;
  }
  // Only numbers are rebuilt here. Other types that reach this point keep the copy of the input
  // made at the top.
  if (IsNum(code)) *out = Numeric(code, terms);
  return f;
}

}  // namespace

// Returns the OR of the flags of all leaves. An invalid row or a null source gives 0x100 and
// leaves dst alone; dst may be null when only the flags are wanted.
int32 UnaryInputType(Bytes *dst, ConstTDPtr src, int32 n) {
  if (n < 0 || n >= 92 || !src) return 0x100;
  Bytes out;
  const int32 f = Walk(src, &out, [n](ConstTDPtr td, Bytes *o) { return InputLeaf(td, o, n); }, 0);
  if (dst) *dst = out;
  return f;
}

// For rule 16 the result depends on gChosenCode, so that must be set before the call, as
// PropTypeUnaryPrim does.
int32 UnaryOutputType(Bytes *dst, ConstTDPtr src, int32 n, Bool32 top) {
  if (n < 0 || n >= 92 || !src) return 0x100;
  Bytes out;
  const int32 f = Walk(src, &out, [n](ConstTDPtr td, Bytes *o) { return OutputLeaf(td, o, n); }, 0);
  // Only the outermost name is dropped; an aggregate nested inside keeps its own through Walk.
  if (top) out = Unnamed(out);
  if (dst) *dst = out;
  return f;
}

// ---- The node procedure ----

namespace {

// The fields index the node's terminal list, with -1 for a slot the row lacks. ip is different: it
// is the input's index plus one, stored in the output's record when both share storage, and 0 for
// rows that do not share.
struct Layout {
  int32 out = 0, in = 1, ip = 2, second = -1;
  std::vector<int32> further;  // further inputs in the constant rule
  int32 defaultIn = -1;         // text to number: the default value
};

// The node's terminals follow the primitive table's slots, outputs first.
Layout LayoutOf(int32 n) {
  Layout l;
  // Rows 50 to 53 have two outputs, so the input moves to index 2 and ip to 3.
  if (n >= 50 && n <= 53) l = {0, 2, 3, 1, {}, -1};
  else if (n == 86) l = {0, 1, 2, -1, {2}, -1};
  else if (n >= 72 && n <= 74) l = {0, 2, 0, -1, {1}, -1};
  else if (n >= 75 && n <= 77) l = {0, 3, 0, -1, {1, 2}, -1};
  else if (n >= 78 && n <= 81) l = {1, 2, 0, -1, {3}, 4};
  return l;
}

}  // namespace

// Returns 0 when the node is typed, 4 when it is broken, and kCmpFailed when a type could not be
// stored. Types are stored only outside check-only mode, but wire states, constant bits and the
// sharing fields are updated in both modes.
int32 PropTypeUnaryPrim(OHeap heap, int32 node, int32 n) {
  if (n < 0 || n >= 92) return 4;
  const std::vector<int32> terms = List(heap, W(heap, node, kNodeTermList));
  const Layout l = LayoutOf(n);
  const bool check = CheckOnly(heap);
  auto dcoOf = [&](int32 i) -> int32 {
    if (i < 0 || i >= int32(terms.size())) return 0;
    return W(heap, terms[size_t(i)], offsetof(TerminalRec, dco));
  };
  const int32 inTerm = l.in < int32(terms.size()) ? terms[size_t(l.in)] : 0;
  const int32 in = dcoOf(l.in), out = dcoOf(l.out), second = dcoOf(l.second);
  // Everything below writes through these records, so a missing terminal or another class of
  // object ends the call before anything is changed.
  if (!inTerm || !in || !out || !Is(heap, in, kClassParameter) || !Is(heap, out, kClassParameter)) return 4;
  bool broken = false;
  const int32 wire = WireOf(heap, inTerm);
  const bool usable = wire && !(WireState(heap, wire) & 0x6);
  // Text to number: the output's code follows the default value.
  if (l.defaultIn >= 0) {
    // This is the code used when no default value is wired: I32 for row 78, extended for row 81,
    // U32 for rows 79 and 80. It is reset on each call so that the choice made for an earlier node
    // does not carry over.
    gChosenCode = n == 78 ? kTDI32 : n == 81 ? TDMapNumCode(kTDExt) : kTDU32;
    const int32 defTerm = l.defaultIn < int32(terms.size()) ? terms[size_t(l.defaultIn)] : 0;
    const int32 def = dcoOf(l.defaultIn);
    if (defTerm && WireOf(heap, defTerm)) {
      const Bytes t = TypeOfDCO(heap, def);
      const int32 c = t.empty() ? 0 : TDCode(t.data());
      // A complex default is refused by breaking its own wire, not the text input's, and the code
      // chosen above stays.
      if (TypeClassBit(c) & 0x28) {
        broken = true;
        OrWireState(heap, WireOf(heap, defTerm), 0x100);
      } else if (IsNum(c)) {
        // Enumerations and unit types are reduced to plain numbers: 0x16 becomes 6 and 0x1A
        // becomes 10.
        gChosenCode = c >= 0x15 && c <= 0x17 ? c - 0x10 : c & 0xEF;
      }
    }
  }
  Bytes inType = TypeOfDCO(heap, in);
  if (!check) {
    // Without a usable wire the input is void, which UnaryInputType replaces by the row's default
    // type, so the terminals still get a definite type.
    if (!usable) inType = Simple(kTDVoid);
    inType = Unnamed(inType);
    if (inType.empty()) inType = Simple(kTDVoid);
  }
  if (inType.empty()) return 4;
  Bytes converted;
  const int32 inFlags = UnaryInputType(&converted, inType.data(), n);
  if (inFlags & kCmpBad) {
    broken = true;
    OrWireState(heap, wire, inFlags & kCmpBad);
  }
  if (!check) {
    if (SetDCOType(heap, in, converted) == kCmpFailed) return kCmpFailed;
  } else {
    // Nothing was stored in check-only mode, so the output is derived from the type the input
    // actually has, not from the converted one.
    converted = inType;
  }
  Bytes outType;
  const int32 outFlags = UnaryOutputType(&outType, converted.data(), n, 1);
  auto *inRec = kx::ObjRec<ParameterRec>(heap, in);
  auto *outRec = kx::ObjRec<ParameterRec>(heap, out);
  // Sharing storage is ruled out by flags such as 0x100 and 0x10, which stand for a changed
  // representation. Flags 0x1, 0x2 and 0x800 are outside the mask: an I32 turned into U32, or a
  // number with other units, can stay in place.
  bool inPlace = !(outFlags & 0x1718) && l.ip > 0;
  if (inPlace && n != 90 && n != 91) inRec->dco.flags |= kDCOLends;
  else inRec->dco.flags &= ~kDCOLends;
  outRec->ip = uInt8(inPlace ? l.ip : 0);
  // Both bits are cleared first, so a conversion recorded by an earlier pass does not outlive the
  // type that caused it.
  int32 dsw = inRec->dco.dsw & ~(kDSWConv2 | kDSWCoerce);
  if (inFlags & 0x2) dsw |= kDSWConv2;
  const bool markedRange = (n < 35 && n != 4) || (n >= 49 && n <= 51);
  // For these rows a change of the output's representation is shown at the input. Row 10 ("SIN ")
  // with an I32 input gets 0x10 from its odd output rule, so the input is marked as converted and
  // its wire as coerced.
  if ((outFlags & 0x10) && markedRange) {
    dsw |= kDSWConv2;
    OrWireState(heap, wire, kSigCoerced);
  }
  inRec->dco.dsw = static_cast<int16>(dsw);
  // Constant outputs.
  bool constant = usable && (inRec->dco.dsw & kDSWConstant);
  for (int32 i : l.further) {
    const int32 t = i < int32(terms.size()) ? terms[size_t(i)] : 0;
    const int32 d = dcoOf(i);
    // An unwired further input does not count, but a wired one must be constant too, or the output
    // is not.
    if (t && WireOf(heap, t)) constant = constant && d && (DSW(heap, d) & kDSWConstant);
  }
  // These four rows do not give a constant output, even when all their inputs are constant.
  if (n == 75 || n == 76 || n == 77 || n == 81) constant = false;
  std::vector<int32> outs = {out};
  if (second) outs.push_back(second);
  for (int32 o : outs) {
    int16 &w = DSW(heap, o);
    w = static_cast<int16>(constant ? w | kDSWConstant : w & ~kDSWConstant);
  }
  // A constant output gives up the sharing set up above, so both the input's lending flag and the
  // output's ip are taken back. The six listed rows keep theirs.
  if (constant && n != 70 && n != 71 && n != 84 && n != 85 && n != 90 && n != 91) {
    inRec = kx::ObjRec<ParameterRec>(heap, in);
    inRec->dco.flags &= ~kDCOLends;
    kx::ObjRec<ParameterRec>(heap, out)->ip = 0;
    inPlace = false;
  }
  if (!check) {
    // Byte 2 holds the type code. An output with ip 0 does not share the input's storage, so a
    // view or substring type becomes the full array or string; only the outermost code is changed.
    if (!kx::ObjRec<ParameterRec>(heap, out)->ip && outType.size() >= 4) {
      if (outType[2] == kTDArrayView) outType[2] = kTDArray;
      if (outType[2] == kTDSubString) outType[2] = kTDString;
    }
    if (SetDCOType(heap, out, outType) == kCmpFailed) return kCmpFailed;
    // The second output of rows 50 to 53 gets the same type as the first.
    if (second && SetDCOType(heap, second, outType) == kCmpFailed) return kCmpFailed;
  }
  return broken ? 4 : 0;
}

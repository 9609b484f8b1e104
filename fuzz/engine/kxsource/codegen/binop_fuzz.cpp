// The binary operators' generated code against a C++ reference: the input
// chooses an operation, an element type, a shape (scalars, two arrays, an
// array and a scalar either way, clusters of two) and the operands' bytes;
// the operation is generated as the binary primitives generate it (the
// data walk over the binop element code), run, and every result element
// compared with the reference's.
//
// Input: operation byte, type byte, shape byte, lengths byte (x's array
// length in the low nibble, y's in the high one, each at most 8), then 8
// bytes per operand element (x's elements first, then y's), missing bytes
// being zero. The operations are the integer, floating and Boolean forms of
// the arithmetic, logic, shift, quotient-and-remainder, comparison, join and
// Max & Min codes, 64-bit integers over their whole range, complex float64
// addition, subtraction, multiplication and equality, and (shape byte bit
// 3) the equality of whole arrays and clusters.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "enginefuzz.h"
#include "kxbackend.h"
#include "kxcode.h"
#include "kxcodegen.h"
#include "kxgenbinop.h"
#include "kxgensupp.h"
#include "kxufp.h"
#include "mgmemory.h"
#include "rtroutines.h"

namespace {

using TD = std::vector<uint8_t>;
using LD = long double;

// Byte offsets of the operand and result slots in the data space. They lie 40 bytes apart, and the
// largest datum kept in a slot, a cluster of two complex values, takes 32. An array takes just its
// handle there.
constexpr int32 kX = 600, kY = 640, kR0 = 680, kR1 = 720, kScratch = 3000, kImageWords = 4096;

// Pads a descriptor to an even length and writes its size over the first two bytes, which is why
// each builder starts with two zeros.
TD Finish(TD t) {
  if (t.size() & 1) t.push_back(0);
  kx::TDPut16(t.data(), int32(t.size()));
  return t;
}
TD Num(int32 code) { return Finish({0, 0, uint8_t(code), 0}); }
// The element's finished descriptor is appended whole, so an array of int32 takes 10 + 4 = 14
// bytes. Pair nests its element twice in the same way.
TD Array(const TD &e) {
  TD t{0, 0, kTDArray, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  t.insert(t.end(), e.begin(), e.end());
  return Finish(t);
}
TD Pair(const TD &e) {
  TD t{0, 0, kTDCluster, 0, 2, 0};
  t.insert(t.end(), e.begin(), e.end());
  t.insert(t.end(), e.begin(), e.end());
  return Finish(t);
}

// Element types: i8 i16 i32 i64 u8 u16 u32 u64 f32 f64 ext bool, complex
// float64.
constexpr int32 kComplex = 13;
// The predicates below and Width work on ranges of these codes, so they depend on the integers
// being 1 to 8 and the floats 9 to 11.
constexpr int32 kTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, kTDBool, kComplex};
bool IsInt(int32 t) { return t >= 1 && t <= 8; }
bool IsSigned(int32 t) { return t >= 1 && t <= 4; }
bool IsFloat(int32 t) { return t >= 9 && t <= 11; }
// Signed and unsigned integers share the low two bits of t - 1: codes 3 and 7 both give 8 << 2 =
// 32. Complex has no width here, so Bytes must test for it first.
int32 Width(int32 t) { return t == kTDBool ? 8 : t == 9 ? 32 : t == 10 ? 64 : t == 11 ? 80 : 8 << ((t - 1) & 3); }
int32 Bytes(int32 t) { return t == kComplex ? 16 : t == 11 ? 10 : Width(t) / 8; }

// A value of any type: integers as their bits zero- or sign-extended,
// floats as long double.
struct Val {
  uint64_t u = 0;
  LD f = 0, im = 0;
};

Val Read(const uint8_t *p, int32 t) {
  Val v;
  if (t == kComplex) {
    double re, im;
    memcpy(&re, p, 8);
    memcpy(&im, p + 8, 8);
    v.f = re, v.im = im;
    return v;
  }
  if (IsFloat(t)) {
    if (t == 9) {
      float f;
      memcpy(&f, p, 4);
      v.f = f;
    } else if (t == 10) {
      double d;
      memcpy(&d, p, 8);
      v.f = d;
    } else {
      memcpy(&v.f, p, 10);
    }
    return v;
  }
  memcpy(&v.u, p, size_t(Bytes(t)));
  const int32 w = Width(t);
  // Extends the sign so that a narrow value can be used as an int64: the int8 byte 0xFE becomes
  // -2. A 64-bit type is left out because a shift by 64 is undefined.
  if (w < 64 && IsSigned(t) && (v.u >> (w - 1) & 1)) v.u |= ~uint64_t(0) << w;
  return v;
}
// The reverse of Read. Integers are stored from the low bytes of u, which relies on a
// little-endian machine.
void Write(uint8_t *p, int32 t, const Val &v) {
  if (t == kComplex) {
    const double re = double(v.f), im = double(v.im);
    memcpy(p, &re, 8);
    memcpy(p + 8, &im, 8);
    return;
  }
  if (t == 9) {
    const float f = float(v.f);
    memcpy(p, &f, 4);
  } else if (t == 10) {
    const double d = double(v.f);
    memcpy(p, &d, 8);
  } else if (t == 11) {
    memcpy(p, &v.f, 10);
  } else {
    memcpy(p, &v.u, size_t(Bytes(t)));
  }
}
uint64_t Mask(int32 t) { return Width(t) >= 64 ? ~uint64_t(0) : (uint64_t(1) << Width(t)) - 1; }
// The value of the bits as the type holds them, extended again.
uint64_t Wrap(int32 t, uint64_t u) {
  // Cuts to the type's width, then extends again: int8 127 + 1 is 128, which becomes -128.
  u &= Mask(t);
  const int32 w = Width(t);
  if (w < 64 && IsSigned(t) && (u >> (w - 1) & 1)) u |= ~uint64_t(0) << w;
  return u;
}
// Rounds to the precision of the type and widens again, so that values can be compared as long
// doubles.
LD Float(int32 t, LD f) { return t == 9 ? LD(float(f)) : t == 10 ? LD(double(f)) : f; }

// The signed case needs operands already sign-extended, as Read leaves them. With a NaN the answer
// is false.
bool Less(int32 t, const Val &a, const Val &b) {
  if (IsFloat(t)) return a.f < b.f;
  if (IsSigned(t)) return int64_t(a.u) < int64_t(b.u);
  return a.u < b.u;
}

// The operation codes the fuzz draws from.
constexpr int32 kOps[] = {kBopAdd, kBopSub, kBopMul, kBopDivide, kBopScale, kBopAnd, kBopOr, kBopXor,
                          kBopNand, kBopNor, kBopNxor, kBopImplies, kBopShift, kBopRotate, kBopQuotRem,
                          kBopQuot, kBopRem, kBopEQ, kBopGE, kBopLE, kBopNE, kBopGT, kBopLT, kBopJoin,
                          kBopMaxMin, kBopMin, kBopMax};

bool Applies(int32 op, int32 t) {
  const bool b = t == kTDBool;
  if (t == kComplex) return op == kBopAdd || op == kBopSub || op == kBopMul || op == kBopEQ || op == kBopNE;
  switch (op) {
    case kBopDivide: return IsFloat(t);
    case kBopAdd: case kBopSub: case kBopMul: case kBopScale: case kBopQuotRem: case kBopQuot: case kBopRem:
      return !b;
    case kBopShift: case kBopRotate: return IsInt(t);
    case kBopAnd: case kBopOr: case kBopXor: case kBopNand: case kBopNor: case kBopNxor: case kBopImplies:
      return IsInt(t) || b;
    // Join makes a value twice as wide, with type code t + 1, so it stops at the 32-bit unsigned
    // type; there is no wider one for 64 bits.
    case kBopJoin: return t >= 5 && t <= 7;
    default: return true;
  }
}
// For these operations x is an int32 count whatever the element type is, and y is the value worked
// on.
bool Counted(int32 op) { return op == kBopScale || op == kBopShift || op == kBopRotate; }
// Relies on the comparison codes being consecutive from kBopEQ to kBopLT.
bool Compare(int32 op) { return op >= kBopEQ && op <= kBopLT; }
int32 ResultType(int32 op, int32 t) {
  if (Compare(op)) return kTDBool;
  if (op == kBopJoin) return t + 1;
  return t;
}

// The reference of one element: r0 (and r1 for the two-result codes).
void Reference(int32 op, int32 t, const Val &x, const Val &y, Val *r0, Val *r1) {
  const int32 rt = ResultType(op, t);
  if (t == kComplex) {
    // The parts in extended precision, rounded once to float64.
    const bool eq = x.f == y.f && x.im == y.im;
    switch (op) {
      case kBopEQ: r0->u = eq; return;
      case kBopNE: r0->u = !eq; return;
      case kBopAdd: r0->f = x.f + y.f, r0->im = x.im + y.im; break;
      case kBopSub: r0->f = x.f - y.f, r0->im = x.im - y.im; break;
      // The product of (1 + 2i) and (3 + 4i): the real part is 3 - 8 = -5, the imaginary part 6 +
      // 4 = 10.
      default: r0->f = x.f * y.f - x.im * y.im, r0->im = x.im * y.f + x.f * y.im; break;
    }
    r0->f = LD(double(r0->f)), r0->im = LD(double(r0->im));
    return;
  }
  if (t == kTDBool && !Compare(op)) {
    // Any nonzero byte counts as true, so an operand byte of 2 behaves as 1.
    const uint64_t a = x.u != 0, c = y.u != 0;
    uint64_t v = 0, w = 0;
    switch (op) {
      case kBopAnd: case kBopMin: v = a & c; break;
      case kBopOr: case kBopMax: v = a | c; break;
      case kBopXor: v = a ^ c; break;
      case kBopNand: v = !(a & c); break;
      case kBopNor: v = !(a | c); break;
      case kBopNxor: v = !(a ^ c); break;
      // False only when x is true and y is false.
      case kBopImplies: v = (a ^ 1) | c; break;
      case kBopMaxMin: v = a & c, w = a | c; break;
    }
    r0->u = v, r1->u = w;
    return;
  }
  if (Compare(op)) {
    bool v;
    if (t == kTDBool) {
      const Val a{x.u != 0, 0}, c{y.u != 0, 0};
      v = op == kBopEQ ? a.u == c.u : op == kBopNE ? a.u != c.u : op == kBopLT ? a.u < c.u : op == kBopGT ? a.u > c.u
        : op == kBopLE ? a.u <= c.u : a.u >= c.u;
    } else if (IsFloat(t)) {
      v = op == kBopEQ ? x.f == y.f : op == kBopNE ? x.f != y.f : op == kBopLT ? x.f < y.f : op == kBopGT ? x.f > y.f
        : op == kBopLE ? x.f <= y.f : x.f >= y.f;
    } else {
      // Both operands were extended alike by Read, so comparing the full 64 bits decides equality
      // for narrow types too.
      const bool lt = Less(t, x, y), eq = x.u == y.u;
      v = op == kBopEQ ? eq : op == kBopNE ? !eq : op == kBopLT ? lt : op == kBopGT ? !lt && !eq
        : op == kBopLE ? lt || eq : !lt;
    }
    r0->u = v;
    return;
  }
  if (IsFloat(t)) {
    const LD a = x.f, c = y.f;
    switch (op) {
      case kBopAdd: r0->f = a + c; break;
      case kBopSub: r0->f = a - c; break;
      case kBopMul: r0->f = a * c; break;
      case kBopDivide: r0->f = a / c; break;
      case kBopScale: {
        // The count x is an int32; FSCALE scales by its whole value.
        r0->f = ldexpl(c, int(int32_t(x.u)));
        break;
      }
      case kBopQuotRem: case kBopQuot: case kBopRem: {
        // The quotient is rounded down, not toward zero: -7 by 2 gives quotient -4 and remainder
        // 1.
        const LD q = floorl(a / c), r = a - c * q;
        if (op == kBopQuotRem) r0->f = r, r1->f = q;
        else r0->f = op == kBopQuot ? q : r;
        break;
      }
      case kBopMaxMin: case kBopMax: case kBopMin: {
        // The form of the two tests settles the NaN case. Comparisons with a NaN are false, so if
        // either operand is one the maximum is x and the minimum is y. Swapping operands or
        // rewriting a test would change that.
        const LD mx = c > a ? c : a, mn = !(c >= a) ? c : a;
        if (op == kBopMaxMin) r0->f = mn, r1->f = mx;
        else r0->f = op == kBopMax ? mx : mn;
        break;
      }
    }
    // The work above is in long double; this rounds the results to what the element type can hold.
    r0->f = Float(rt, r0->f), r1->f = Float(rt, r1->f);
    return;
  }
  const int32 w = Width(t);
  const uint64_t a = x.u, c = y.u;
  uint64_t v = 0, v2 = 0;
  switch (op) {
    case kBopAdd: v = a + c; break;
    case kBopSub: v = a - c; break;
    case kBopMul: v = a * c; break;
    case kBopAnd: v = a & c; break;
    case kBopOr: v = a | c; break;
    case kBopXor: v = a ^ c; break;
    case kBopNand: v = ~(a & c); break;
    case kBopNor: v = ~(a | c); break;
    case kBopNxor: v = ~(a ^ c); break;
    case kBopImplies: v = ~a | c; break;
    // x becomes the high half and y the low half: bytes 0x12 and 0x34 give 0x1234.
    case kBopJoin: v = (a & Mask(t)) << w | (c & Mask(t)); break;
    case kBopScale: case kBopShift: case kBopRotate: {
      // x is the int32 count, y the value.
      const int64_t n = int32_t(a);
      const uint64_t bits = c & Mask(t);
      if (op == kBopRotate) {
        // Brings the count into 0 to w - 1, so -3 on 8 bits is 5 to the left. Zero is handled
        // apart, since the right shift would then be by the full width, undefined at 64 bits. Wrap
        // later drops the bits above the width: 0x81 by 1 gives 0x103, hence 0x03.
        const int64_t k = ((n % w) + w) % w;
        v = k ? (bits << k | bits >> (w - k)) : bits;
      } else if (n >= 0) {
        // A count of the width or more gives 0 explicitly, because C++ leaves shifts of 64 and up
        // undefined.
        v = n >= w ? 0 : bits << n;
      } else if (op == kBopScale && IsSigned(t)) {
        // A signed value is scaled down with its sign kept, and the count is capped at w - 1: int8
        // -8 by -2 is -2, and by -100 it is -1.
        const int64_t k = -n >= w ? w - 1 : -n;
        v = uint64_t(int64_t(c) >> k);
      } else {
        v = -n >= w ? 0 : bits >> -n;
      }
      break;
    }
    case kBopQuotRem: case kBopQuot: case kBopRem: {
      uint64_t q, r;
      if (c == 0) {
        // Division by zero is a defined case here: quotient 0, and the dividend as the remainder.
        q = 0, r = a;
      } else if (IsSigned(t)) {
        const int64_t s = int64_t(a), d = int64_t(c);
        // Taken apart because the smallest int64 divided by -1 overflows in C++. Negating as
        // unsigned wraps instead: int8 -128 gives 128, which Wrap turns back into -128.
        if (d == -1) {
          q = uint64_t(0) - uint64_t(s), r = 0;
        } else {
          int64_t qq = s / d, rr = s % d;
          // C++ truncates toward zero, so the result is moved down when the remainder's sign
          // differs from the divisor's: 7 by -2 starts as -3 and 1 and ends as -4 and -1.
          if (rr != 0 && ((rr < 0) != (d < 0))) rr += d, --qq;
          q = uint64_t(qq), r = uint64_t(rr);
        }
      } else {
        q = a / c, r = a % c;
      }
      if (op == kBopQuotRem) v = r, v2 = q;
      else v = op == kBopQuot ? q : r;
      break;
    }
    case kBopMaxMin: case kBopMax: case kBopMin: {
      const bool lt = Less(t, x, y);
      const uint64_t mx = lt ? c : a, mn = lt ? a : c;
      if (op == kBopMaxMin) v = mn, v2 = mx;
      else v = op == kBopMax ? mx : mn;
      break;
    }
  }
  // Wraps to the result type, not the operand type, since Join's result is wider. It also clears
  // the high bits that the inverted operations set.
  r0->u = Wrap(rt, v), r1->u = Wrap(rt, v2);
}

// Two NaNs match whatever their bits, and zeros match whatever their sign. A Boolean must match in
// its whole byte, so a true stored as something other than 1 is a difference.
bool Same(int32 t, const Val &a, const Val &b) {
  if (t == kComplex) {
    auto part = [](LD p, LD q) { return (isnan(p) && isnan(q)) || double(p) == double(q); };
    return part(a.f, b.f) && part(a.im, b.im);
  }
  if (IsFloat(t)) {
    if (isnan(a.f) && isnan(b.f)) return true;
    return Float(t, a.f) == Float(t, b.f);
  }
  if (t == kTDBool) return (a.u & 0xFF) == (b.u & 0xFF);
  return Wrap(t, a.u) == Wrap(t, b.u);
}

void Fail(const char *what, int32 op, int32 t, int32 i) {
  fprintf(stderr, "binop_fuzz: %s (operation %d, type %d, element %d)\n", what, int(op), int(t), int(i));
  abort();
}

// Where element i of a datum of shape (0 scalar, 1 array, 2 cluster) lies.
uint8_t *ElementAt(uint8_t *image, int32 at, int32 shape, int32 t, int32 i) {
  if (shape == 0) return image + at;
  if (shape == 2) return image + at + i * Bytes(t);
  UHandle h;
  memcpy(&h, image + at, 4);
  // An array's slot holds a handle; its block has the length word first and the elements from the
  // next offset that suits their alignment.
  return *h + AlignDatum(Num(t).data(), 4) + i * Bytes(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  static const bool routines = (InstallRTLibRoutines(), true);
  (void)routines;
  if (size < 4) return 0;
  const int32 op = kOps[data[0] % (sizeof kOps / sizeof kOps[0])];
  const int32 t = kTypes[data[1] % (sizeof kTypes / sizeof kTypes[0])];
  // Pairs the operators do not define are skipped before any code is generated.
  if (!Applies(op, t)) return 0;
  // Shapes of x and y: scalar/scalar, array/array, array/scalar,
  // scalar/array, cluster/cluster.
  static const int32 kShapes[5][2] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}, {2, 2}};
  const int32 *shape = kShapes[data[2] % 5];
  // A nibble reaches 15, so 9 to 15 fold back to 0 to 6; zero gives an empty array.
  const int32 nx = shape[0] == 1 ? data[3] % 9 : shape[0] == 2 ? 2 : 1;
  const int32 ny = shape[1] == 1 ? (data[3] >> 4) % 9 : shape[1] == 2 ? 2 : 1;
  // Two arrays give the length of the shorter, so 3 and 5 give 3; with one array its length
  // counts, and a scalar operand is repeated.
  const int32 n = shape[0] == 1 && shape[1] == 1 ? (nx < ny ? nx : ny) : shape[0] == 1 ? nx : shape[1] == 1 ? ny : nx;
  // Whole values compared as one (equal or not): the same shape on both
  // sides, one Boolean out.
  const bool whole = (data[2] & 8) && (op == kBopEQ || op == kBopNE) && shape[0] == shape[1];
  const int32 rshape = whole ? 0 : shape[0] == 1 || shape[1] == 1 ? 1 : shape[0];
  const int32 xt = Counted(op) ? 3 : t, rt = ResultType(op, t);
  const bool twoResults = op == kBopQuotRem || op == kBopMaxMin;
  auto td = [](int32 shp, int32 type) { return shp == 0 ? Num(type) : shp == 1 ? Array(Num(type)) : Pair(Num(type)); };
  const TD tx = td(shape[0], xt), ty = td(shape[1], t), tr = td(rshape, rt);

  // Operands.
  std::vector<Val> xs, ys;
  size_t at = 4;
  auto next = [&](int32 type) {
    uint8_t b[16] = {};
    // Eight bytes are taken even for a one-byte type, so changing the type byte does not shift the
    // later operands, complex ones aside.
    for (int32 k = 0; k < (type == kComplex ? 16 : 8) && at < size; ++k) b[k] = data[at++];
    if (type == 11) {
      // An extended value from a double's bits: every class of value.
      double d;
      memcpy(&d, b, 8);
      const LD f = d;
      memcpy(b, &f, 10);
    }
    Val v = Read(b, type);
    if (type == kTDBool) v.u &= 0xFF;
    return v;
  };
  for (int32 i = 0; i < nx; ++i) xs.push_back(next(xt));
  for (int32 i = 0; i < ny; ++i) ys.push_back(next(t));

  // The generated code.
  UHandle tmap = DSNewHClr(int32(8 + tx.size() + ty.size() + tr.size()));
  if (!tmap) return 0;
  // The descriptors follow one another after 8 bytes. For the sum of two int32 scalars each takes
  // 4, so they lie at 8, 12 and 16. Both results have the same type and share tmR.
  const int32 tmX = 8, tmY = tmX + int32(tx.size()), tmR = tmY + int32(ty.size());
  memcpy(*tmap + tmX, tx.data(), tx.size());
  memcpy(*tmap + tmY, ty.data(), ty.size());
  memcpy(*tmap + tmR, tr.data(), tr.size());
  GenBeginCode(nullptr, nullptr);
  GenOpenLabels(nullptr);
  GenSetPC(kCodeSegHeaderSize);
  const int32 entry = GenState().pc;
  GenSaveAllEnter();
  // Temporaries get the bytes from 3000 to the end of the image at 16384, clear of the operand and
  // result slots. The image allocated below must have this size.
  GenState().scratchNext = kScratch;
  GenState().scratchEnd = 4 * kImageWords;
  UfpBegin();
  // Inputs first, then results, matching the counts given to GenWalkData. The last member points
  // into the type map's block, so that block must stay in place until the code is generated.
  const TypedLocation locs[4] = {{kOpDS, kX, tmX, *tmap + tmX},
                                 {kOpDS, kY, tmY, *tmap + tmY},
                                 {kOpDS, kR0, tmR, *tmap + tmR},
                                 {kOpDS, kR1, tmR, *tmap + tmR}};
  const bool intDivision = IsInt(t) && op >= kBopQuotRem && op <= kBopRem;
  if (whole) {
    GenAggregateCompare(nullptr, 0, op, locs[0], locs[1]);
    // The comparison leaves its answer in EAX, and this stores it in the first result slot.
    GenMove(5, OpReg(kEAX), 0, kOpDS, kR0);
  } else {
    GenWalkData(GenBinopElement, op, nullptr, 0, 2, twoResults ? 2 : 1, locs, intDivision ? 1 : 3);
  }
  UfpEnd();
  GenDefineLabel(kLabelDiagramEnd);
  GenRestoreAllReturn();
  GenCodeTrailer();
  GenCloseLabels();
  const uint32_t errors = GenState().errors;
  UHandle cs = GenEndCallable();
  if (errors || !cs) Fail("the generation failed", op, t, -1);

  // The data, the run, the comparison.
  std::vector<uint32_t> words(kImageWords, 0);
  uint8_t *image = reinterpret_cast<uint8_t *>(words.data());
  // The type map's handle must be in the data space before the run, as the offsets in locs refer
  // to it.
  memcpy(image + 104, &tmap, 4);
  // Puts an operand into its slot, making a new handle for an array and writing scalars and
  // clusters directly. The result slots are left zero, so the generated code starts with null
  // result arrays.
  auto place = [&](int32 slot, int32 shp, int32 type, const std::vector<Val> &vals) {
    if (shp == 1) {
      const int32 first = AlignDatum(Num(type).data(), 4);
      UHandle h = DSNewHClr(first + Bytes(type) * int32(vals.size()));
      *reinterpret_cast<int32 *>(*h) = int32(vals.size());
      memcpy(image + slot, &h, 4);
    }
    for (size_t i = 0; i < vals.size(); ++i) Write(ElementAt(image, slot, shp, type, int32(i)), type, vals[i]);
  };
  place(kX, shape[0], xt, xs);
  place(kY, shape[1], t, ys);
  CallGeneratedCode(*cs + entry, reinterpret_cast<DataSpace *>(image), 0, 0, 0);
  if (rshape == 1) {
    UHandle h;
    memcpy(&h, image + kR0, 4);
    // A null result counts as an array of length 0, which is right when an input array is empty.
    const int32 got = h ? *reinterpret_cast<int32 *>(*h) : 0;
    if (got != n) Fail("the result array's length", op, t, got);
  }
  if (whole) {
    // Arrays of different lengths are unequal and two empty ones are equal. A NaN element makes
    // the whole unequal, even to itself.
    bool eq = nx == ny;
    for (int32 i = 0; eq && i < nx; ++i) {
      Val w0, w1;
      Reference(kBopEQ, t, xs[size_t(i)], ys[size_t(i)], &w0, &w1);
      eq = w0.u != 0;
    }
    if (image[kR0] != uint8_t(op == kBopEQ ? eq : !eq)) Fail("the whole-value comparison differs", op, t, nx);
  }
  for (int32 i = 0; i < (whole ? 0 : n); ++i) {
    // A scalar operand has one value, used again for each element of the other side.
    const Val &x = xs[size_t(shape[0] == 0 ? 0 : i)], &y = ys[size_t(shape[1] == 0 ? 0 : i)];
    Val want0, want1;
    Reference(op, t, x, y, &want0, &want1);
    const Val got0 = Read(ElementAt(image, kR0, rshape, rt, i), rt);
    if (!Same(rt, got0, want0)) Fail("the first result differs", op, t, i);
    if (twoResults && !Same(rt, Read(ElementAt(image, kR1, rshape, rt, i), rt), want1))
      Fail("the second result differs", op, t, i);
  }
  for (int32 slot : {kX, kY, kR0, kR1}) {
    // A slot is freed only if its shape says it holds a handle; in other shapes the same four
    // bytes are plain data. The second result slot counts just for operations with two results.
    const bool array = (slot == kX && shape[0] == 1) || (slot == kY && shape[1] == 1) ||
                       ((slot == kR0 || (slot == kR1 && twoResults)) && rshape == 1);
    UHandle h;
    memcpy(&h, image + slot, 4);
    if (array && h) DSDisposeHandle(h);
  }
  // Code and type map are made anew for each input, so they must be released here or a long run
  // would use up memory.
  DisposeCodeSegment(cs);
  DSDisposeHandle(tmap);
  return 0;
}

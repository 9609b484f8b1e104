// The binary operators on one pair of elements, the comparison of whole
// aggregates through subroutines made once per pair of types, and the
// compound-arithmetic combination (kxgenbinop.h).
#include <vector>

#include "genopnd.h"
#include "kxbackend.h"
#include "kxcodegen.h"
#include "kxdatatype.h"
#include "kxgenbinop.h"
#include "kxgensupp.h"
#include "kxufp.h"

using namespace genop;

const int32 BinopOpTable[29] = {34, 40, 35, 32, 38, 143, 144, 64, 65, 66, 67, 68, 69, 70, 71,
                                72, 142, 73, 74, 75, 78, 79, 80, 81, 82, 83, 86, 87, 88};
const int32 BinopCondTable[2][6] = {{kCondEQ, kCondGE, kCondLE, kCondNE, kCondGT, kCondLT},
                                    {kCondEQ, 140, 137, kCondNE, 139, 138}};

namespace {

constexpr int32 I32 = 3, U32 = 7, U8 = 5;
constexpr int32 kRtLStrCmp = 103, kRtLStrCaseCmp = 1611;

CodeGenState &G() { return GenState(); }
bool Check(bool ok, int32 line, const char *what) { return GenCheck(ok, "genbinop", line, what); }

ConstTDPtr Stripped(const TypedLocation &l) { return l.td ? TDStripNames(l.td) : nullptr; }
int32 Code(const TypedLocation &l) { return l.td ? TDCode(TDStripNames(l.td)) : 0; }
int32 Num(const TypedLocation &l) { return NumCode(Code(l)); }
bool IsWide(int32 type) {
  const int32 t = NumCode(type);
  return t == 4 || t == 8;
}
bool IsStringKind(int32 c) { return c == kTDString || c == kTDByteStr || c == kTDByteStr37; }
bool IsAggregate(ConstTDPtr td) {
  const int32 c = td ? TDCode(td) : 0;
  return c == kTDArray || c == kTDArrayView || c == kTDCluster;
}

Opnd R(int32 r) { return OpReg(r); }
void Alu(int32 op, int32 src, int32 dst) { EncAlu(op, I32, R(src), 0, R(dst), 0); }
void MovRR(int32 src, int32 dst) { EncMov(I32, R(src), 0, R(dst), 0); }
void MovImm(int32 v, int32 dst) { EncMov(I32, kOpImm, v, R(dst), 0); }
void Jcc(int32 cc, int32 label) { EncJcc(cc, 4, label); }
void Jmp(int32 label) { EncJmpLabel(4, label); }

// An integer element of the given register type into a register.
void LoadInt(int32 type, const TypedLocation &l, int32 reg) { genDRLoad(type, Code(l), l.operand, l.disp, reg); }
// A Boolean element into a register as 0 or 1.
void LoadBool(const TypedLocation &l, int32 reg) {
  GenMove(U8, l.operand, l.disp, R(reg), 0);
  GenNormalizeBool(R(reg), 0);
}
// An element onto the x87 model in the type (two entries for a complex
// type, the real part on top).
void FLoad(const TypedLocation &l, int32 type) { UfpLoadOp(0, Code(l), l.operand, l.disp, type); }
void FStoreTo(const TypedLocation &l) { UfpStore(Num(l), l.operand, l.disp, 1); }
void FDrop() {
  UfpTop(0);
  if (G().errors) return;
  EncFRegMove(kFStp, 0);
  UfpPop();
}

// ---- Integers ----

// EAX := value shifted by ECX (the count); the value is of `type`, widened.
void Shift(int32 code, int32 type, bool signedCount) {
  const int32 w = 8 * GenNumSize(type);
  const int32 right = GenNewLabel(), zero = GenNewLabel(), done = GenNewLabel();
  if (code == kBopRotate) {
    const int32 left = GenNewLabel();
    if (signedCount) {
      EncTest(I32, R(kECX), 0, R(kECX), 0);
      Jcc(kCcNS, left);
      EncUnary(kNeg, I32, R(kECX), 0);
      EncShift(kRor, type, R(kECX), 0, R(kEAX), 0);
      Jmp(done);
    }
    GenDefineLabel(left);
    EncShift(kRol, type, R(kECX), 0, R(kEAX), 0);
    GenDefineLabel(right);
    GenDefineLabel(zero);
    GenDefineLabel(done);
    return;
  }
  if (signedCount) {
    EncTest(I32, R(kECX), 0, R(kECX), 0);
    Jcc(kCcS, right);
  }
  // A count of the width or more shifts everything out.
  EncCmp(I32, kOpImm, w, R(kECX), 0);
  Jcc(kCcAE, zero);
  EncShift(kShl, I32, R(kECX), 0, R(kEAX), 0);
  Jmp(done);
  GenDefineLabel(right);
  EncUnary(kNeg, I32, R(kECX), 0);
  if (code == kBopScale && IsSignedInt(type)) {
    // An arithmetic shift keeps the sign: at most width - 1.
    const int32 ok = GenNewLabel();
    EncCmp(I32, kOpImm, w, R(kECX), 0);
    Jcc(kCcB, ok);
    MovImm(w - 1, kECX);
    GenDefineLabel(ok);
    EncShift(kSar, I32, R(kECX), 0, R(kEAX), 0);
  } else {
    // Unsigned and logical right shifts bring in zeros from the type's top.
    EncCmp(I32, kOpImm, w, R(kECX), 0);
    Jcc(kCcAE, zero);
    if (w < 32) EncAlu(kAluAnd, I32, kOpImm, int32((1u << w) - 1), R(kEAX), 0);
    EncShift(kShr, I32, R(kECX), 0, R(kEAX), 0);
  }
  Jmp(done);
  GenDefineLabel(zero);
  Alu(kAluXor, kEAX, kEAX);
  GenDefineLabel(done);
}

// EAX := the floored quotient, EDX := the remainder of EAX by ECX. A zero
// divisor gives quotient 0 and remainder x; a divisor of -1 gives -x
// (wrapped) and 0 without dividing, since the most negative value divided
// by -1 is a divide fault.
void Divide(bool isSigned) {
  const int32 nonZero = GenNewLabel(), divide = GenNewLabel(), done = GenNewLabel();
  EncTest(I32, R(kECX), 0, R(kECX), 0);
  Jcc(kCcNE, nonZero);
  MovRR(kEAX, kEDX);
  Alu(kAluXor, kEAX, kEAX);
  Jmp(done);
  GenDefineLabel(nonZero);
  if (isSigned) {
    EncCmp(I32, kOpImm, -1, R(kECX), 0);
    Jcc(kCcNE, divide);
    EncUnary(kNeg, I32, R(kEAX), 0);
    Alu(kAluXor, kEDX, kEDX);
    Jmp(done);
  }
  GenDefineLabel(divide);
  if (isSigned) {
    EncByte(kCdq);
    EncUnary(kIdiv, I32, R(kECX), 0);
    // Floored: a remainder whose sign differs from the divisor's moves.
    EncTest(I32, R(kEDX), 0, R(kEDX), 0);
    Jcc(kCcE, done);
    MovRR(kEDX, kEBX);
    Alu(kAluXor, kECX, kEBX);
    Jcc(kCcNS, done);
    Alu(kAluAdd, kECX, kEDX);
    EncAlu(kAluSub, I32, kOpImm, 1, R(kEAX), 0);
  } else {
    Alu(kAluXor, kEDX, kEDX);
    EncUnary(kDiv, I32, R(kECX), 0);
  }
  GenDefineLabel(done);
}

void Store(int32 reg, int32 type, const TypedLocation &l) { GenStoreReg(reg, 0, type, l.operand, l.disp); }

// Max and min of EAX and ECX into EAX (the larger with `max`).
void Choose(bool max, bool isSigned) {
  const int32 keep = GenNewLabel();
  EncCmp(I32, R(kECX), 0, R(kEAX), 0);
  Jcc(max ? (isSigned ? kCcGE : kCcAE) : (isSigned ? kCcLE : kCcBE), keep);
  MovRR(kECX, kEAX);
  GenDefineLabel(keep);
}

void IntBinop(int32 code, const TypedLocation *a, int32 results) {
  const TypedLocation &x = a[0], &y = a[1], &res = a[2];
  const int32 rt = Num(res);
  const bool isSigned = IsSignedInt(rt);
  if (code == kBopJoin) {
    const int32 half = GenNumSize(rt) / 2;
    if (!Check(half == 1 || half == 2 || half == 4, 201, "a join into a type that is no double width")) return;
    const int32 halfType = half == 1 ? U8 : half == 2 ? 6 : U32;
    LoadInt(halfType, y, kEAX);
    if (half == 4) {
      LoadInt(halfType, x, kECX);
      Store(kEAX, rt, res);  // the pair EAX:ECX
      return;
    }
    LoadInt(halfType, x, kECX);
    EncAlu(kAluAnd, I32, kOpImm, half == 1 ? 0xFF : 0xFFFF, R(kEAX), 0);
    EncShift(kShl, I32, kOpImm, 8 * half, R(kECX), 0);
    Alu(kAluOr, kECX, kEAX);
    Store(kEAX, rt, res);
    return;
  }
  if (!Check(!IsWide(rt), 210, "a 64-bit integer operation on the integer unit")) return;
  const bool counted = code == kBopScale || code == kBopShift || code == kBopRotate;
  if (counted) {
    LoadInt(rt, y, kECX);
    LoadInt(IsSignedInt(Num(x)) ? I32 : U32, x, kEAX);
    EncXchg(I32, R(kEAX), 0, R(kECX), 0);  // the value in EAX, the count in ECX
    Shift(code, rt, IsSignedInt(Num(x)));
    Store(kEAX, rt, res);
    return;
  }
  LoadInt(rt, y, kECX);
  LoadInt(rt, x, kEAX);
  switch (code) {
    case kBopAdd: Alu(kAluAdd, kECX, kEAX); break;
    case kBopSub: Alu(kAluSub, kECX, kEAX); break;
    case kBopMul: GenMul(I32, R(kECX), 0, R(kEAX), 0); break;
    case kBopAnd: case kBopNand: Alu(kAluAnd, kECX, kEAX); break;
    case kBopOr: case kBopNor: Alu(kAluOr, kECX, kEAX); break;
    case kBopXor: case kBopNxor: Alu(kAluXor, kECX, kEAX); break;
    case kBopImplies:
      EncUnary(kNot, I32, R(kEAX), 0);
      Alu(kAluOr, kECX, kEAX);
      break;
    case kBopQuotRem: case kBopQuot: case kBopRem:
      Divide(isSigned);
      if (code == kBopQuotRem) {
        Store(kEDX, rt, res);
        if (results > 1) Store(kEAX, rt, a[3]);
      } else {
        Store(code == kBopQuot ? kEAX : kEDX, rt, res);
      }
      return;
    case kBopMaxMin:
      // The minimum to the first result, the maximum to the second.
      MovRR(kEAX, kEDX);
      Choose(false, isSigned);
      Store(kEAX, rt, res);
      if (results > 1) {
        MovRR(kEDX, kEAX);
        Choose(true, isSigned);
        Store(kEAX, rt, a[3]);
      }
      return;
    case kBopMin: Choose(false, isSigned); break;
    case kBopMax: Choose(true, isSigned); break;
    case kBopCopy: break;
    case kBopDivide: Check(false, 250, "an integer division into an integer"); return;
    default: Check(false, 251, "an integer operation without a form"); return;
  }
  if (code >= kBopNand && code <= kBopNxor) EncUnary(kNot, I32, R(kEAX), 0);
  Store(kEAX, rt, res);
}

// 64-bit integers: logic, arithmetic, shifts and division on register
// pairs (division with the x87 unit's exact remainder); comparisons and Max
// & Min on the x87 unit, which holds every 64-bit integer exactly.
bool WideLogic(int32 code, const TypedLocation *a) {
  if (code < kBopAnd || code > kBopImplies) return false;
  const int32 rt = Num(a[2]);
  LoadInt(rt, a[0], kEAX);  // EAX:ECX
  LoadInt(rt, a[1], kEDX);  // EDX:EBX
  const int32 op = code == kBopAnd || code == kBopNand ? kAluAnd : code == kBopXor || code == kBopNxor ? kAluXor : kAluOr;
  if (code == kBopImplies) {
    EncUnary(kNot, I32, R(kEAX), 0);
    EncUnary(kNot, I32, R(kECX), 0);
  }
  Alu(op, kEDX, kEAX);
  Alu(op, kEBX, kECX);
  if (code >= kBopNand && code <= kBopNxor) {
    EncUnary(kNot, I32, R(kEAX), 0);
    EncUnary(kNot, I32, R(kECX), 0);
  }
  Store(kEAX, rt, a[2]);
  return true;
}

// 64-bit addition, subtraction and multiplication on register pairs: they
// wrap as the narrower integers do.
bool WideArith(int32 code, const TypedLocation *a) {
  if (code != kBopAdd && code != kBopSub && code != kBopMul) return false;
  const int32 rt = Num(a[2]);
  LoadInt(rt, a[0], kEAX);  // EAX:ECX
  LoadInt(rt, a[1], kEDX);  // EDX:EBX
  if (code == kBopAdd) {
    Alu(kAluAdd, kEDX, kEAX);
    Alu(2 /* ADC */, kEBX, kECX);
  } else if (code == kBopSub) {
    Alu(kAluSub, kEDX, kEAX);
    Alu(3 /* SBB */, kEBX, kECX);
  } else {
    // The low 64 bits: xl yl in full plus the low halves of the cross terms.
    GenMul(I32, R(kEDX), 0, R(kECX), 0);  // xh yl
    GenMul(I32, R(kEAX), 0, R(kEBX), 0);  // xl yh
    Alu(kAluAdd, kEBX, kECX);
    EncUnary(kMul, I32, R(kEDX), 0);      // EDX:EAX := xl yl
    Alu(kAluAdd, kEDX, kECX);
  }
  Store(kEAX, rt, a[2]);
  return true;
}

// 64-bit quotient and remainder. A zero divisor gives quotient 0 and
// remainder x, a divisor of -1 the negation (wrapped) and 0, without
// dividing. Otherwise the x87 unit's partial remainder
// (exact for any magnitude) gives the truncated remainder r, and (x - r) / y
// the exact truncated quotient; a signed remainder whose sign differs from
// the divisor's then moves by y and the quotient by one, in integers.
bool WideDivide(int32 code, const TypedLocation *a, int32 results) {
  if (code < kBopQuotRem || code > kBopRem) return false;
  const TypedLocation &x = a[0], &y = a[1], &res = a[2];
  const int32 rt = Num(res);
  const int32 t = GenAllocTemps(4);
  if (t == -1) return true;
  const int32 tq = t, tr = t + 8;
  const int32 divide = GenNewLabel(), zero = GenNewLabel(), done = GenNewLabel();
  auto pairTo = [](int32 lo, int32 hi, int32 at) {
    EncMov(I32, R(lo), 0, kOpDS, at);
    EncMov(I32, R(hi), 0, kOpDS, at + 4);
  };
  LoadInt(rt, y, kEAX);
  MovRR(kEAX, kEDX);
  Alu(kAluOr, kECX, kEDX);
  Jcc(kCcE, zero);
  if (IsSignedInt(rt)) {
    // A divisor of -1: the negation (the most negative value wraps).
    MovRR(kEAX, kEDX);
    Alu(kAluAnd, kECX, kEDX);
    EncCmp(I32, kOpImm, -1, R(kEDX), 0);
    Jcc(kCcNE, divide);
    LoadInt(rt, x, kEAX);
    EncUnary(kNeg, I32, R(kEAX), 0);
    EncAlu(2 /* ADC */, I32, kOpImm, 0, R(kECX), 0);
    EncUnary(kNeg, I32, R(kECX), 0);
    pairTo(kEAX, kECX, tq);
    EncMov(I32, kOpImm, 0, kOpDS, tr);
    EncMov(I32, kOpImm, 0, kOpDS, tr + 4);
    Jmp(done);
  } else {
    Jmp(divide);
  }
  GenDefineLabel(zero);
  LoadInt(rt, x, kEAX);
  pairTo(kEAX, kECX, tr);
  EncMov(I32, kOpImm, 0, kOpDS, tq);
  EncMov(I32, kOpImm, 0, kOpDS, tq + 4);
  Jmp(done);
  GenDefineLabel(divide);
  FLoad(x, 11);
  FLoad(y, 11);                    // y x
  UfpLoadEntry(1, 1);              // x y x
  UfpLoadEntry(1, 1);              // y x y x
  UfpBinop(33, 0, 1, 1);           // r y x
  UfpLoadEntry(2, 1);              // x r y x
  UfpBinop(kBopSub, 1, 0, 0);      // x-r r y x
  UfpBinop(kBopDivide, 2, 0, 0);   // q r y x
  UfpStore(rt, kOpDS, tq, 1);
  UfpStore(rt, kOpDS, tr, 1);
  FDrop();
  FDrop();
  if (IsSignedInt(rt)) {
    EncMov(I32, kOpDS, tr, R(kEAX), 0);
    EncMov(I32, kOpDS, tr + 4, R(kECX), 0);
    MovRR(kEAX, kEDX);
    Alu(kAluOr, kECX, kEDX);
    Jcc(kCcE, done);
    LoadInt(rt, y, kEDX);  // EDX:EBX
    Alu(kAluXor, kEBX, kECX);
    Jcc(kCcNS, done);
    Alu(kAluXor, kEBX, kECX);
    Alu(kAluAdd, kEDX, kEAX);
    Alu(2 /* ADC */, kEBX, kECX);
    pairTo(kEAX, kECX, tr);
    EncAlu(kAluSub, I32, kOpImm, 1, kOpDS, tq);
    EncAlu(3 /* SBB */, I32, kOpImm, 0, kOpDS, tq + 4);
  }
  GenDefineLabel(done);
  auto store = [&](int32 at, const TypedLocation &to) {
    EncMov(I32, kOpDS, at, R(kEAX), 0);
    EncMov(I32, kOpDS, at + 4, R(kECX), 0);
    Store(kEAX, rt, to);
  };
  if (code == kBopQuotRem) {
    store(tr, res);
    if (results > 1) store(tq, a[3]);
  } else {
    store(code == kBopQuot ? tq : tr, res);
  }
  return true;
}

// 64-bit shifts and rotations on the pair EAX (low) : ECX (high), one bit
// a step through the carry (at most 64 steps); EDX counts.
bool WideShift(int32 code, const TypedLocation *a) {
  if (code != kBopScale && code != kBopShift && code != kBopRotate) return false;
  const TypedLocation &x = a[0], &y = a[1], &res = a[2];
  const int32 rt = Num(res);
  const bool signedCount = IsSignedInt(Num(x));
  LoadInt(signedCount ? I32 : U32, x, kEDX);
  LoadInt(rt, y, kEAX);
  const int32 done = GenNewLabel(), zero = GenNewLabel();
  auto step = [&](int32 label, auto body) {
    GenDefineLabel(label);
    EncTest(I32, R(kEDX), 0, R(kEDX), 0);
    Jcc(kCcE, done);
    body();
    EncAlu(kAluSub, I32, kOpImm, 1, R(kEDX), 0);
    Jmp(label);
  };
  auto left = [&] {
    EncShift(kShl, I32, kOpImm, 1, R(kEAX), 0);
    EncShift(kRcl, I32, kOpImm, 1, R(kECX), 0);
  };
  if (code == kBopRotate) {
    // A rotation by c is one by c mod 64 to the left, negative c included.
    EncAlu(kAluAnd, I32, kOpImm, 63, R(kEDX), 0);
    step(GenNewLabel(), [&] {
      left();
      EncAlu(2 /* ADC */, I32, kOpImm, 0, R(kEAX), 0);
    });
  } else {
    const int32 right = GenNewLabel();
    if (signedCount) {
      EncTest(I32, R(kEDX), 0, R(kEDX), 0);
      Jcc(kCcS, right);
    }
    // A count of 64 or more shifts everything out.
    EncCmp(I32, kOpImm, 64, R(kEDX), 0);
    Jcc(kCcAE, zero);
    step(GenNewLabel(), left);
    GenDefineLabel(right);
    EncUnary(kNeg, I32, R(kEDX), 0);
    const bool arithmetic = code == kBopScale && IsSignedInt(rt);
    if (arithmetic) {
      // The sign stays: at most 63 steps.
      const int32 ok = GenNewLabel();
      EncCmp(I32, kOpImm, 64, R(kEDX), 0);
      Jcc(kCcB, ok);
      MovImm(63, kEDX);
      GenDefineLabel(ok);
    } else {
      EncCmp(I32, kOpImm, 64, R(kEDX), 0);
      Jcc(kCcAE, zero);
    }
    step(GenNewLabel(), [&] {
      EncShift(arithmetic ? kSar : kShr, I32, kOpImm, 1, R(kECX), 0);
      EncShift(kRcr, I32, kOpImm, 1, R(kEAX), 0);
    });
  }
  GenDefineLabel(zero);
  Alu(kAluXor, kEAX, kEAX);
  Alu(kAluXor, kECX, kECX);
  GenDefineLabel(done);
  Store(kEAX, rt, res);
  return true;
}

// ---- Booleans ----

void BoolBinop(int32 code, const TypedLocation *a, int32 results) {
  LoadBool(a[0], kEAX);
  LoadBool(a[1], kECX);
  auto flip = [](int32 r) { EncAlu(kAluXor, I32, kOpImm, 1, R(r), 0); };
  switch (code) {
    case kBopAnd: Alu(kAluAnd, kECX, kEAX); break;
    case kBopOr: Alu(kAluOr, kECX, kEAX); break;
    case kBopXor: Alu(kAluXor, kECX, kEAX); break;
    case kBopNand: Alu(kAluAnd, kECX, kEAX), flip(kEAX); break;
    case kBopNor: Alu(kAluOr, kECX, kEAX), flip(kEAX); break;
    case kBopNxor: Alu(kAluXor, kECX, kEAX), flip(kEAX); break;
    case kBopImplies: flip(kEAX), Alu(kAluOr, kECX, kEAX); break;
    case kBopMin: Alu(kAluAnd, kECX, kEAX); break;
    case kBopMax: Alu(kAluOr, kECX, kEAX); break;
    case kBopMaxMin:
      MovRR(kEAX, kEDX);
      Alu(kAluAnd, kECX, kEAX);
      GenMove(U8, R(kEAX), 0, a[2].operand, a[2].disp);
      if (results > 1) {
        Alu(kAluOr, kECX, kEDX);
        GenMove(U8, R(kEDX), 0, a[3].operand, a[3].disp);
      }
      return;
    case kBopCopy: break;
    default: Check(false, 330, "a Boolean operation without a form"); return;
  }
  GenMove(U8, R(kEAX), 0, a[2].operand, a[2].disp);
}

// ---- Floating point and complex ----

// x - y floor(x / y) and floor(x / y): [y, x] -> [r, q] (r on top).
void FloatQuotRem() {
  UfpLoadEntry(1, 1);          // x y x
  UfpLoadEntry(1, 1);          // y x y x
  UfpBinop(kBopDivide, 0, 1, 1);  // x/y y x
  UfpUnop(128, 0);             // q y x
  UfpLoadEntry(0, 1);          // q q y x
  UfpBinop(kBopMul, 2, 0, 0);  // qy q y x
  UfpBinop(kBopSub, 0, 3, 1);  // q y r
  UfpExchange(1);              // y q r
  FDrop();                     // q r
  UfpExchange(1);              // r q
}

void FloatBinop(int32 code, const TypedLocation *a, int32 results) {
  const TypedLocation &x = a[0], &y = a[1], &res = a[2];
  const int32 rc = Num(res);
  const bool cx = IsComplexType(rc);
  // 64-bit integers are computed in extended precision.
  const int32 t = IsWide(rc) ? 11 : rc;
  const int32 part = cx ? rc - 3 : t;
  switch (code) {
    case kBopCopy:
      FLoad(x, t);
      FStoreTo(res);
      return;
    case kBopScale:
      if (!Check(!cx, 360, "a complex scale")) return;
      FLoad(y, t);
      FLoad(x, t);
      UfpBinop(kBopScale, 0, 1, 1);
      FStoreTo(res);
      return;
    case kBopPolar:
    case kBopReIm:
      FLoad(y, part);
      FLoad(x, part);
      if (code == kBopPolar) UfpPolarToComplex();
      FStoreTo(res);
      return;
    case kBopQuotRem: case kBopQuot: case kBopRem:
      if (!Check(!cx, 372, "a complex quotient")) return;
      FLoad(x, t);
      FLoad(y, t);
      FloatQuotRem();  // r q
      if (code == kBopQuotRem) {
        FStoreTo(res);
        if (results > 1)
          FStoreTo(a[3]);
        else
          FDrop();
      } else if (code == kBopRem) {
        FStoreTo(res);
        FDrop();
      } else {
        UfpExchange(1);
        FStoreTo(res);
        FDrop();
      }
      return;
    case kBopMaxMin: case kBopMax: case kBopMin:
      if (!Check(!cx, 390, "a complex maximum")) return;
      FLoad(x, t);
      FLoad(y, t);
      if (code == kBopMaxMin) {
        UfpLoadEntry(1, 1);
        UfpLoadEntry(1, 1);
        UfpBinop(146, 0, 1, 1);
        FStoreTo(res);
        UfpBinop(145, 0, 1, 1);
        if (results > 1)
          FStoreTo(a[3]);
        else
          FDrop();
      } else {
        UfpBinop(code == kBopMax ? 145 : 146, 0, 1, 1);
        FStoreTo(res);
      }
      return;
    default:
      break;
  }
  if (!cx) {
    if (!Check(UfpIsBinop(code), 404, "a float operation without a form")) return;
    FLoad(x, t);
    FLoad(y, t);
    UfpBinop(code, 0, 1, 1);
    FStoreTo(res);
    return;
  }
  switch (code) {
    case kBopAdd: case kBopSub:
      FLoad(x, rc);
      FLoad(y, rc);  // yr yi xr xi
      UfpBinop(code, 0, 2, 1);
      UfpBinop(code, 0, 2, 1);
      break;
    case kBopMul:
      FLoad(x, rc);
      FLoad(y, rc);
      UfpComplexMultiply();
      break;
    case kBopDivide:
      FLoad(x, rc);
      FLoad(y, rc);
      UfpComplexDivide();
      break;
    case kBopPower:
      // x^y = e^(y ln x).
      FLoad(x, rc);
      UfpComplexToPolar();
      UfpUnop(20, 0);
      FLoad(y, rc);
      UfpComplexMultiply();
      UfpUnop(16, 0);
      UfpPolarToComplex();
      break;
    case kBopLogBase:
      // The logarithm of x to base y: ln x / ln y.
      FLoad(x, rc);
      UfpComplexToPolar();
      UfpUnop(20, 0);
      FLoad(y, rc);
      UfpComplexToPolar();
      UfpUnop(20, 0);
      UfpComplexDivide();
      break;
    case kBopAtan2:
      // The arctangent of the quotient x / y (no quadrant for complex
      // values).
      FLoad(x, rc);
      FLoad(y, rc);
      UfpComplexDivide();
      UfpComplexUnop(10, rc, res.operand, res.disp);
      return;
    default:
      GenCompilerError("complex binop %ld has no form", long(code));
      return;
  }
  FStoreTo(res);
}

// ---- Comparisons ----

// reg := the address of a string's count word; a null handle (the empty
// string) points at a zero word of the data space (or frame).
void StringPointer(const TypedLocation &l, int32 reg, int32 zeroTemp) {
  const int32 null = GenNewLabel(), done = GenNewLabel();
  GenMove(I32, l.operand, l.disp, R(reg), 0);
  EncTest(I32, R(reg), 0, R(reg), 0);
  Jcc(kCcE, null);
  EncMov(I32, OpMem(reg), 0, R(reg), 0);
  Jmp(done);
  GenDefineLabel(null);
  EncLea(kOpDS, zeroTemp, R(reg));
  GenDefineLabel(done);
}

}  // namespace

void GenCompareElements(OHeap, int32, int32 code, const TypedLocation &x, const TypedLocation &y, bool earlyExit) {
  const int32 i = code - kBopEQ;
  if (!Check(i >= 0 && i < 6, 480, "a comparison code outside 78..83")) return;
  const int32 label = earlyExit ? G().compareDone : 0;
  const int32 cx = Code(x), cy = Code(y);
  if (TDIsNumericCode(cx) && TDIsNumericCode(cy)) {
    const int32 common = NumCode(TDNumMerge(cx, cy));
    if (IsFloatType(common) || IsComplexType(common) || IsWide(common)) {
      const int32 t = IsWide(common) ? 11 : common;
      if (IsComplexType(t) && !Check(code == kBopEQ || code == kBopNE, 489, "an ordering of complex numbers")) return;
      FLoad(x, t);
      FLoad(y, t);
      UfpCompare(t, BinopCondTable[0][i], 0);
      if (!earlyExit) return;
      // The answer holds for a pair that differs (unordered included).
      const int32 keep = GenAllocTemps(1), same = GenNewLabel();
      if (keep == -1) return;
      EncMov(I32, R(kEAX), 0, kOpDS, keep);
      FLoad(x, t);
      FLoad(y, t);
      UfpCompare(t, kCondNE, 0);
      EncTest(I32, R(kEAX), 0, R(kEAX), 0);
      Jcc(kCcE, same);
      EncMov(I32, kOpDS, keep, R(kEAX), 0);
      Jmp(label);
      GenDefineLabel(same);
      return;
    }
    // Values narrower than 32 bits arrive widened by their own types: a
    // signed 32-bit comparison orders any two of them exactly.
    const bool narrow = GenNumSize(NumCode(cx)) < 4 && GenNumSize(NumCode(cy)) < 4;
    const bool isSigned = IsSignedInt(common) || narrow;
    LoadInt(common, y, kECX);
    LoadInt(common, x, kEAX);
    GenCmpSetEAX(isSigned ? I32 : U32, R(kEAX), 0, BinopCondTable[isSigned ? 0 : 1][i], R(kECX), 0, label);
    return;
  }
  if (cx == kTDBool && cy == kTDBool) {
    LoadBool(x, kEAX);
    LoadBool(y, kECX);
    GenCmpSetEAX(U32, R(kEAX), 0, BinopCondTable[1][i], R(kECX), 0, label);
    return;
  }
  if (cx == kTDRefnum && cy == kTDRefnum) {
    GenMove(I32, y.operand, y.disp, R(kECX), 0);
    GenMove(I32, x.operand, x.disp, R(kEAX), 0);
    GenCmpSetEAX(U32, R(kEAX), 0, BinopCondTable[1][i], R(kECX), 0, label);
    return;
  }
  if (IsStringKind(cx) && IsStringKind(cy)) {
    const int32 zero = GenAllocTemps(1);
    if (zero == -1) return;
    EncMov(I32, kOpImm, 0, kOpDS, zero);
    StringPointer(y, kECX, zero);
    StringPointer(x, kEAX, zero);
    const ExtCallArg args[2] = {{I32, R(kEAX), 0, 0}, {I32, R(kECX), 0, 0}};
    GenCallKXRT(cx == kTDByteStr37 && cy == kTDByteStr37 ? kRtLStrCaseCmp : kRtLStrCmp, 2, args);
    GenTestSetEAX(I32, R(kEAX), 0, BinopCondTable[0][i], label);
    return;
  }
  if (cx == kTDPath && cy == kTDPath) {
    // Two path handles (null ones included) in their lexical order.
    GenMove(I32, y.operand, y.disp, R(kECX), 0);
    GenMove(I32, x.operand, x.disp, R(kEAX), 0);
    const ExtCallArg args[2] = {{I32, R(kEAX), 0, 0}, {I32, R(kECX), 0, 0}};
    GenCallKXRT(kKXRTFPathCmpLexical, 2, args);
    GenTestSetEAX(I32, R(kEAX), 0, BinopCondTable[0][i], label);
    return;
  }
  Check(false, 540, "a comparison of types without a form");
}

void GenBinopElement(OHeap heap, int32 errObj, int32 code, int32 count, int32 hasOut, TypedLocation *a) {
  if (!Check(count == 2, 545, "a binary operation of other than two inputs")) return;
  if (!hasOut) {
    GenCompareElements(heap, errObj, code, a[0], a[1], true);
    return;
  }
  const TypedLocation &res = a[2];
  if (code >= kBopEQ && code <= kBopLT) {
    GenCompareElements(heap, errObj, code, a[0], a[1], false);
    GenMove(U8, R(kEAX), 0, res.operand, res.disp);
    return;
  }
  const int32 rc = Code(res);
  const int32 results = hasOut;
  if (rc == kTDBool) {
    BoolBinop(code, a, results);
  } else if (TDIsNumericCode(rc) && IsIntType(NumCode(rc)) && !IsWide(rc)) {
    IntBinop(code, a, results);
  } else if (TDIsNumericCode(rc) && IsWide(rc) && code == kBopJoin) {
    IntBinop(code, a, results);
  } else if (TDIsNumericCode(rc) && IsWide(rc)) {
    if (!WideLogic(code, a) && !WideArith(code, a) && !WideShift(code, a) && !WideDivide(code, a, results))
      FloatBinop(code, a, results);
  } else if (TDIsNumericCode(rc)) {
    FloatBinop(code, a, results);
  } else {
    Check(false, 572, "a binary operation into data that is not a number or a Boolean");
  }
}

// ---- Aggregates ----

namespace {

void CompareBody(OHeap heap, int32 errObj, int32 code, const TypedLocation &x, const TypedLocation &y, bool threeWay) {
  const int32 saved = G().compareDone;
  G().compareDone = GenNewLabel();
  const TypedLocation locs[2] = {x, y};
  GenWalkData(GenBinopElement, code, heap, errObj, 2, 0, locs, 3);
  if (threeWay) {
    const int32 end = GenNewLabel();
    MovImm(0, kEAX);
    Jmp(end);
    GenDefineLabel(G().compareDone);
    Alu(kAluAdd, kEAX, kEAX);
    EncUnary(kNeg, I32, R(kEAX), 0);
    EncAlu(kAluAdd, I32, kOpImm, 1, R(kEAX), 0);
    GenDefineLabel(end);
  } else {
    MovImm(code < kBopNE ? 1 : 0, kEAX);
    GenDefineLabel(G().compareDone);
  }
  G().compareDone = saved;
}

std::vector<uInt8> Copy(ConstTDPtr td) { return std::vector<uInt8>(td, td + TDSize(td)); }

int32 FindCompare(int32 op, ConstTDPtr x, ConstTDPtr y) {
  const std::vector<CodeGenState::CompareRoutine> &list = G().compareRoutines;
  for (size_t k = 0; k < list.size(); ++k)
    if (list[k].op == op && TDCompare(list[k].xTD.data(), x) == 0 && TDCompare(list[k].yTD.data(), y) == 0)
      return int32(k);
  return -1;
}

}  // namespace

int32 GenCompareProc(OHeap heap, ConstTDPtr xType, int32 xTM, ConstTDPtr yType, int32 yTM, int32 code, bool threeWay) {
  CodeGenState &g = G();
  if (!Check(!g.inSubroutine, 620, "a comparison subroutine inside a subroutine")) return 0;
  if (!Check(!threeWay || code == kBopLT, 621, "a three-way comparison other than less")) return 0;
  const int32 savedLabel = g.subrErrorLabel, savedTemps = g.tempsSize;
  const int32 after = GenNewLabel(), entry = GenNewLabel();
  Jmp(after);
  UfpPushContext(false);
  {
    // A call, not a jump, reaches the entry: the caller's model is not the
    // subroutine's.
    UfpSequenceLabels quiet;
    GenDefineLabel(entry);
  }
  const int32 entryPC = GenProcEntry();
  g.subrErrorLabel = 0;
  const TypedLocation x{kOpPtrInd, 8, xTM, xType}, y{kOpPtrInd, 12, yTM, yType};
  // The subroutine keeps a float model of its own, empty at its ends.
  UfpBegin();
  CompareBody(heap, 0, code, x, y, threeWay);
  UfpEnd();
  GenProcExit(entryPC);
  UfpPopContext(false);
  g.inSubroutine = false;
  g.subrErrorLabel = savedLabel;
  g.tempsSize = savedTemps;
  GenDefineLabel(after);
  return entry;
}

void GenAggregateCompare(OHeap heap, int32 errObj, int32 code, const TypedLocation &x, const TypedLocation &y) {
  ConstTDPtr xs = Stripped(x), ys = Stripped(y);
  if (!Check(xs && ys && code >= kBopEQ && code <= kBopLT, 640, "an aggregate comparison without types")) return;
  if (!IsAggregate(xs) && !IsAggregate(ys)) {
    CompareBody(heap, errObj, code, x, y, false);
    return;
  }
  CodeGenState &g = G();
  const int32 op = code - kBopEQ;
  int32 found = FindCompare(op, xs, ys);
  if (found < 0) {
    const int32 entry = GenCompareProc(heap, xs, x.tmOffset, ys, y.tmOffset, code, false);
    if (!entry || g.errors) return;
    try {
      g.compareRoutines.push_back({op, entry, 0, Copy(xs), Copy(ys)});
    } catch (const std::bad_alloc &) {
      g.errors |= kGenErrLists;
      return;
    }
    found = int32(g.compareRoutines.size()) - 1;
  }
  CodeGenState::CompareRoutine &r = g.compareRoutines[size_t(found)];
  ++r.uses;
  int32 tmDisp = 0;
  const Opnd tm = GenTypeMapOperand(2, &tmDisp);
  const ExtCallArg args[3] = {{-8, x.operand, x.disp, 0}, {-8, y.operand, y.disp, 0}, {I32, tm, tmDisp, 0}};
  UfpSequenceLabels quiet;
  GenCallLabel(r.entry, 3, args);
}

// ---- Compound arithmetic ----

namespace {
// The node being generated: its operation and which inputs are inverted.
struct Compound {
  int32 mode = 0;
  std::vector<uInt8> invert;  // per input, then the result
};
Compound gCompound;
}  // namespace

void SetCompoundArith(int32 mode, const std::vector<uInt8> &invert) {
  gCompound.mode = mode;
  gCompound.invert = invert;
}

void GenCompoundArith(OHeap, int32, int32, int32 count, int32 hasOut, TypedLocation *locs) {
  const Compound &c = gCompound;
  if (!Check(hasOut == 1 && count >= 1 && int32(c.invert.size()) == count + 1, 284,
             "a compound node whose inputs do not match its records"))
    return;
  const TypedLocation &res = locs[count];
  const int32 rc = Code(res), rt = NumCode(rc);
  const bool boolean = rc == kTDBool;
  if (!Check(boolean || TDIsNumericCode(rc), 287, "a compound node of data that is neither Boolean nor numeric"))
    return;
  const int32 mode = c.mode & kCpdArithModeMask;
  if (boolean || (IsIntType(rt) && !IsWide(rt))) {
    auto load = [&](int32 k, int32 reg) {
      if (boolean)
        LoadBool(locs[k], reg);
      else
        LoadInt(rt, locs[k], reg);
    };
    auto invert = [&](int32 reg) {
      if (mode == 0) {
        EncUnary(kNeg, I32, R(reg), 0);
      } else if (mode == kCpdArithMultiply) {
        Check(false, 700, "an inverted integer factor");
      } else {
        EncUnary(kNot, I32, R(reg), 0);
        if (boolean) EncAlu(kAluAnd, I32, kOpImm, 1, R(reg), 0);
      }
    };
    load(0, kECX);
    if (c.invert[0]) invert(kECX);
    for (int32 k = 1; k < count; ++k) {
      load(k, kEAX);
      if (c.invert[size_t(k)]) invert(kEAX);
      switch (mode) {
        case 0: Alu(kAluAdd, kEAX, kECX); break;
        case kCpdArithMultiply: GenMul(I32, R(kEAX), 0, R(kECX), 0); break;
        case kCpdArithAnd: Alu(kAluAnd, kEAX, kECX); break;
        default: Alu(kAluOr, kEAX, kECX); break;
      }
    }
    if (c.invert[size_t(count)]) invert(kECX);
    if (boolean)
      GenMove(U8, R(kECX), 0, res.operand, res.disp);
    else
      Store(kECX, rt, res);
    return;
  }
  if (!Check(mode == 0 || mode == kCpdArithMultiply, 725, "a logical compound of floating-point values")) return;
  const bool cx = IsComplexType(rt);
  const int32 t = IsWide(rt) ? 11 : rt;
  auto invert = [&] {
    if (mode == 0) {
      UfpUnop(26, 0);
      if (cx) UfpUnop(26, 1);
    } else if (cx) {
      UfpComplexRecip();
    } else {
      UfpUnop(131, 0);
    }
  };
  FLoad(locs[0], t);
  if (c.invert[0]) invert();
  for (int32 k = 1; k < count; ++k) {
    FLoad(locs[k], t);
    if (c.invert[size_t(k)]) invert();
    if (mode == kCpdArithMultiply && cx) {
      UfpComplexMultiply();
    } else {
      UfpBinop(mode == 0 ? kBopAdd : kBopMul, 0, cx ? 2 : 1, 1);
      if (cx) UfpBinop(kBopAdd, 0, 2, 1);
    }
  }
  if (c.invert[size_t(count)]) invert();
  FStoreTo(res);
}

// The x87 sequences of the float operations (kxufp.h): unary functions,
// binary operators, compares and the complex functions of the run-time
// library.
#include "genopnd.h"
#include "kxcodegen.h"
#include "kxufp.h"

using namespace genop;

namespace {

// Run-time routines that take their operands on the x87 stack.
enum : int32 {
  kSinh = 617, kCosh = 618, kTanh = 619, kAsinh = 620, kAcosh = 621, kAtanh = 622, kLognp1 = 623, kPowerX = 624,
  kComplexAcos = 514, kComplexAcosh = 515, kComplexAsin = 516, kComplexAsinh = 517, kComplexAtan = 518,
  kComplexAtanh = 519, kComplexPToR = 520, kComplexRToP = 521, kComplexRecip = 522, kComplexSinc = 523,
  kComplexCot = 1502, kComplexTan = 1503, kComplexTanh = 1504, kComplexCos = 1505, kComplexCosh = 1506,
  kComplexDivide = 1507, kComplexSin = 1509, kComplexSincos = 1510, kComplexSinh = 1511
};

bool Off() { return GenState().errors != 0; }
void Call(int32 index) { GenCallKXRT(index, 0, nullptr); }
void Fixed(FFixed f) { EncFFixed(f); }
void Flags() { UfpStatusToFlags(true); }
void Jcc(int32 cc, int32 label) { EncJcc(cc, 1, label); }
// ST(i) := ST(i) op ST(0) and pop, by the popping digit.
void PopInto(int32 digit, int32 i) { EncFReg(kFToSTiPop, digit, i); }
void Fld1() { Fixed(kFld1); }

// The control word's rounding field set for one FRNDINT, then round to
// nearest again.
void RoundWith(int32 bits) {
  static const uInt8 fnstcw[3] = {0xD9, 0x3C, 0x24}, fldcw[3] = {0xD9, 0x2C, 0x24};
  EncPush(3, OpReg(kEAX), 0);
  GenEmitBytes(fnstcw, 3);
  EncAlu(kAluOr, 2, kOpImm, bits, kModeInd | kESP, 0);
  GenEmitBytes(fldcw, 3);
  Fixed(kFrndint);
  EncAlu(kAluAnd, 2, kOpImm, 0xF3FF, kModeInd | kESP, 0);
  GenEmitBytes(fldcw, 3);
  EncPop(3, OpReg(kEAX), 0);
}

// e^x - 1 with the infinities and zeros exact.
void ExpMinusOne() {
  UfpSequenceLabels quiet;
  const int32 general = GenNewLabel(), negInf = GenNewLabel(), final = GenNewLabel(), whole = GenNewLabel(),
              done = GenNewLabel();
  FMakeRoom(2);
  EncFRegMove(kFLdSt, 0);
  EncFReg(kFToST0, 0, 1);
  EncFReg(kFToST0, 3, 1);
  Flags();
  Jcc(kCcP, general);
  Jcc(kCcNE, general);
  Fixed(kFtst);
  Flags();
  Jcc(kCcE, general);
  Jcc(kCcB, negInf);
  EncJmpLabel(1, done);  // +infinity stays
  GenDefineLabel(general);
  Fixed(kFldl2e);
  PopInto(1, 1);
  EncFRegMove(kFLdSt, 0);
  Fixed(kFrndint);
  Fixed(kFtst);
  Flags();
  EncFRegMove(kFXch, 1);
  EncFReg(kFToST0, 4, 1);
  Fixed(kF2xm1);
  Jcc(kCcE, whole);  // n = 0: 2^f - 1 is the result
  Fld1();
  PopInto(0, 1);
  Fixed(kFscale);
  GenDefineLabel(final);
  Fld1();
  PopInto(5, 1);
  GenDefineLabel(whole);
  EncFRegMove(kFStp, 1);
  EncJmpLabel(1, done);
  GenDefineLabel(negInf);
  Fixed(kFldz);
  EncJmpLabel(1, final);
  GenDefineLabel(done);
}

// e^x, 2^x, 10^x: infinities give +infinity and 0 without F2XM1.
void Exponential(int32 op) {
  UfpSequenceLabels quiet;
  const int32 inf = GenNewLabel(), done = GenNewLabel();
  FMakeRoom(2);
  if (op == 16) Fixed(kFldl2e), PopInto(1, 1);
  if (op == 18) Fixed(kFldl2t), PopInto(1, 1);
  EncPush(3, OpReg(kEAX), 0);
  Fixed(kFxam);
  EncByte(kFwait);
  Fixed(kFnstswAx);
  EncAlu(kAluAnd, 2, kOpImm, 0x4500, OpReg(kEAX), 0);
  EncCmp(2, kOpImm, 0x0500, OpReg(kEAX), 0);
  Jcc(kCcE, inf);
  EncFRegMove(kFLdSt, 0);
  Fixed(kFrndint);
  EncFRegMove(kFXch, 1);
  EncFReg(kFToST0, 4, 1);
  Fixed(kF2xm1);
  Fld1();
  PopInto(0, 1);
  Fixed(kFscale);
  EncFRegMove(kFStp, 1);
  EncJmpLabel(1, done);
  GenDefineLabel(inf);
  Fixed(kFnstswAx);
  EncAlu(kAluAnd, 2, kOpImm, 0x0200, OpReg(kEAX), 0);
  Jcc(kCcE, done);
  EncFRegMove(kFStp, 0);
  Fixed(kFldz);
  GenDefineLabel(done);
  EncPop(3, OpReg(kEAX), 0);
}

// x == 0 (ordered) into the flags' ZF for the sequences that treat zero
// apart; NaN counts as not zero.
void TestZero(int32 notZero) {
  Fixed(kFtst);
  Flags();
  Jcc(kCcP, notZero);
  Jcc(kCcNE, notZero);
}

void Sinc() {
  UfpSequenceLabels quiet;
  const int32 notZero = GenNewLabel(), done = GenNewLabel();
  FMakeRoom(1);
  TestZero(notZero);
  EncFRegMove(kFStp, 0);
  Fld1();
  EncJmpLabel(1, done);
  GenDefineLabel(notZero);
  EncFRegMove(kFLdSt, 0);
  Fixed(kFsin);
  PopInto(6, 1);
  GenDefineLabel(done);
}

// Significand (31) or exponent (30) of x; both are x itself for 0 and NaN.
void Extract(int32 op, bool both) {
  UfpSequenceLabels quiet;
  const int32 notZero = GenNewLabel(), done = GenNewLabel();
  if (!both) FMakeRoom(1);
  TestZero(notZero);
  EncFRegMove(kFLdSt, 0);
  EncJmpLabel(1, done);
  GenDefineLabel(notZero);
  Fixed(kFxtract);
  GenDefineLabel(done);
  if (!both) EncFRegMove(kFStp, op == 31 ? 1 : 0);
}

void Sign() {
  UfpSequenceLabels quiet;
  const int32 zero = GenNewLabel(), positive = GenNewLabel(), done = GenNewLabel();
  Fixed(kFtst);
  Flags();
  Jcc(kCcP, done);
  EncFRegMove(kFStp, 0);
  Jcc(kCcE, zero);
  Jcc(kCcA, positive);
  Fld1();
  Fixed(kFchs);
  EncJmpLabel(1, done);
  GenDefineLabel(positive);
  Fld1();
  EncJmpLabel(1, done);
  GenDefineLabel(zero);
  Fixed(kFldz);
  GenDefineLabel(done);
}

// [x] -> [1, 1 - x, x]: the start of arcsin and arccos.
void OneMinusXThenOne() {
  FMakeRoom(2);
  Fld1();
  EncFReg(kFToST0, 4, 1);
  Fld1();
}

// The operation on the top entry, which is in a register.
void UnopOnTop(int32 op) {
  switch (op) {
    case 0: return;
    case 1: Fixed(kFrndint); return;
    case 2: FMakeRoom(5), Call(kSinh); return;
    case 25: FMakeRoom(5), Call(kCosh); return;
    case 9: FMakeRoom(5), Call(kTanh); return;
    case 137: FMakeRoom(5), Call(kAsinh); return;
    case 138: FMakeRoom(5), Call(kAcosh); return;
    case 13: FMakeRoom(5), Call(kAtanh); return;
    case 6: FMakeRoom(2), Call(kLognp1); return;
    case 3: RoundWith(0x0C00); return;
    case 128: RoundWith(0x0400); return;
    case 129: RoundWith(0x0800); return;
    case 4: Fixed(kFsqrt); return;
    case 8: ExpMinusOne(); return;
    case 16: case 17: case 18: Exponential(op); return;
    case 10:
      FMakeRoom(1);
      Fld1();
      Fixed(kFpatan);
      return;
    case 12:
      OneMinusXThenOne();
      EncFReg(kFToST0, 0, 2);
      PopInto(1, 1);
      Fixed(kFsqrt);
      Fixed(kFpatan);
      return;
    case 28:
      OneMinusXThenOne();
      PopInto(0, 2);
      PopInto(6, 1);
      Fixed(kFsqrt);
      Fld1();
      Fixed(kFpatan);
      EncFReg(kFToST0, 0, 0);
      return;
    case 14: Fixed(kFsin); return;
    case 29: Fixed(kFcos); return;
    case 15:
      FMakeRoom(1);
      Fixed(kFptan);
      PopInto(7, 1);
      return;
    case 134: case 135: case 136:
      FMakeRoom(1);
      Fixed(op == 134 ? kFsin : op == 135 ? kFcos : kFptan);
      if (op != 136) Fld1();
      PopInto(6, 1);
      return;
    case 139: Sinc(); return;
    case 20: case 21: case 22:
      FMakeRoom(1);
      Fixed(op == 20 ? kFldln2 : op == 21 ? kFldlg2 : kFld1);
      EncFRegMove(kFXch, 1);
      Fixed(kFyl2x);
      return;
    case 24: Fixed(kFabs); return;
    case 26: Fixed(kFchs); return;
    case 30: case 31: Extract(op, false); return;
    case 130: Sign(); return;
    case 131:
      FMakeRoom(1);
      Fld1();
      EncFRegMove(kFXch, 1);
      PopInto(7, 1);
      return;
    case 132: case 133:
      FMakeRoom(1);
      Fld1();
      PopInto(op == 132 ? 0 : 5, 1);
      return;
    default: return;
  }
}

// Entry n exchanged to the top (the top made register-held for n = 0);
// false after an error.
bool ToTop(int32 n) {
  if (n < 0 || n >= int32(UfpStack().size())) {
    GenCompilerError("float stack ref %ld out of range", long(n));
    return false;
  }
  if (n != 0)
    UfpExchange(n);
  else
    UfpTop(0);
  return !Off();
}

}  // namespace

bool UfpIsUnop(int32 op) {
  return (op >= 0 && op <= 4) || op == 6 || (op >= 8 && op <= 10) || (op >= 12 && op <= 18) ||
         (op >= 20 && op <= 22) || (op >= 24 && op <= 26) || (op >= 28 && op <= 31) || op == 48 ||
         (op >= 128 && op <= 139) || op == 147 || op == 154;
}

bool UfpIsBinop(int32 op) { return (op >= 32 && op <= 35) || op == 37 || op == 38 || op == 40 || (op >= 140 && op <= 146); }

void UfpUnop(int32 op, int32 n) {
  if (Off()) return;
  if (!UfpIsUnop(op)) {
    GenCompilerError("unknown float unop %lx", long(op));
    return;
  }
  if ((op == 48 || op == 147) && n != 0) {
    GenCompilerError("float twin unop of n = %ld", long(n));
    return;
  }
  if (op == 48 || op == 147) {
    if (!ToTop(0)) return;
    UfpPush(9 + UfpPrecision(UfpStack()[0]));
    if (Off()) return;
    if (op == 48) {
      EncFRegMove(kFLdSt, 0);
      Fixed(kFcos);
      EncFRegMove(kFXch, 1);
      Fixed(kFsin);
    } else {
      Extract(op, true);
    }
    return;
  }
  if (!ToTop(n)) return;
  if (op == 154) {
    // x * 2^-1: the scale count -1 pushed above x.
    UfpConst(9 + UfpPrecision(UfpStack()[0]), 1);
    UfpUnop(26, 0);
    UfpBinop(38, 0, 1, 1);
  } else {
    UnopOnTop(op);
  }
  if (n != 0) UfpExchange(n);
}

namespace {

struct Digits {
  int32 popping, plain;
};
bool ArithDigits(int32 op, Digits *d) {
  switch (op) {
    case 34: *d = {0, 0}; return true;
    case 35: *d = {1, 1}; return true;
    case 40: *d = {5, 4}; return true;
    case 140: *d = {4, 5}; return true;
    case 32: *d = {7, 6}; return true;
    case 141: *d = {6, 7}; return true;
    default: return false;
  }
}

// D := D rem S by FPREM (33) or FPREM1 (37); a zero divisor leaves D.
void Remainder(int32 op, int32 s, int32 d) {
  UfpSequenceLabels quiet;
  const int32 skip = GenNewLabel(), loop = GenNewLabel(), nonZero = GenNewLabel();
  FMakeRoom(2);
  UfpPushCopy(d, 0);
  UfpPushCopy(s, 1);
  Fixed(kFtst);
  Flags();
  Jcc(kCcP, nonZero);
  Jcc(kCcE, skip);
  GenDefineLabel(nonZero);
  EncFRegMove(kFXch, 1);
  EncPush(3, OpReg(kEAX), 0);
  GenDefineLabel(loop);
  Fixed(op == 33 ? kFprem : kFprem1);
  UfpStatusToFlags(false);
  Jcc(kCcP, loop);
  EncPop(3, OpReg(kEAX), 0);
  EncFRegMove(kFXch, 1);
  GenDefineLabel(skip);
  EncFRegMove(kFStp, 0);
  UfpPopInto(d, 1);
}

// D := max or min of D and S (NaN in D is replaced by S, NaN in S stays
// out).
void Choose(int32 op, int32 s, int32 d) {
  UfpSequenceLabels quiet;
  const int32 keep = GenNewLabel();
  FMakeRoom(1);
  UfpPushCopy(s, 0);
  EncFReg(kFToST0, 2, d + 1);
  Flags();
  Jcc(op == 145 ? kCcBE : kCcAE, keep);
  EncFRegMove(kFSt, d + 1);
  GenDefineLabel(keep);
  EncFRegMove(kFStp, 0);
}

}  // namespace

void UfpBinop(int32 op, int32 s, int32 d, int32 pop) {
  if (Off()) return;
  if (s != 0 && d != 0) {
    GenCompilerError("float binop arg err d=%ld", long(d));
    return;
  }
  if (pop && s != 0) {
    GenCompilerError("float binop pop s=%ld", long(s));
    return;
  }
  if (!GEN_CHECK(pop == 0 || pop == 1)) return;
  if (s > 7 || s < 0) {
    GenCompilerError("float reg out of range s=%ld", long(s));
    return;
  }
  if (d > 7 || d < 0) {
    GenCompilerError("float reg out of range d=%ld", long(d));
    return;
  }
  if (!UfpIsBinop(op)) {
    GenCompilerError("unknown float binop %lx", long(op));
    return;
  }
  if (pop && d == 0) {
    GenCompilerError("float binop arg err d=%ld", long(d));
    return;
  }
  const int32 far = s > d ? s : d;
  if (far >= int32(UfpStack().size())) {
    GenCompilerError("float stack ref %ld out of range", long(far));
    return;
  }
  Digits dig{};
  if (ArithDigits(op, &dig)) {
    UfpFill(far);
    if (Off()) return;
    if (pop)
      EncFReg(kFToSTiPop, dig.popping, d);
    else if (d != 0)
      EncFReg(kFToSTi, dig.plain, d);
    else
      EncFReg(kFToST0, dig.plain, s);
  } else {
    // The other operations work on copies above the model's top, so their
    // operands may be in registers or slots.
    UfpTop(0);
    if (Off()) return;
    switch (op) {
      case 33: case 37: Remainder(op, s, d); break;
      case 38:  // D * 2^trunc(S)
        FMakeRoom(2);
        UfpPushCopy(s, 0);
        UfpPushCopy(d, 1);
        Fixed(kFscale);
        EncFRegMove(kFStp, 1);
        UfpPopInto(d, 1);
        break;
      case 142:  // atan(D / S)
        FMakeRoom(2);
        UfpPushCopy(d, 0);
        UfpPushCopy(s, 1);
        Fixed(kFpatan);
        UfpPopInto(d, 1);
        break;
      case 143:  // log of D to base S
        FMakeRoom(3);
        UfpPushCopy(d, 0);
        Fld1();
        EncFRegMove(kFXch, 1);
        Fixed(kFyl2x);
        UfpPushCopy(s, 1);
        Fld1();
        EncFRegMove(kFXch, 1);
        Fixed(kFyl2x);
        PopInto(7, 1);
        UfpPopInto(d, 1);
        break;
      case 144:  // D to the power S
        FMakeRoom(2);
        UfpPushCopy(s, 0);
        UfpPushCopy(d, 1);
        Call(kPowerX);
        UfpPopInto(d, 1);
        break;
      case 145: case 146: Choose(op, s, d); break;
      default: break;
    }
    if (pop && !Off()) EncFRegMove(kFStp, 0);
  }
  if (pop) UfpPop();
}

// ---- Compares ----

namespace {

int32 FloatCond(int32 cc) {
  if (cc >= 128 && cc <= 136) return CondMapFloat[cc - 128];
  return -1;
}

// The jump on the flags of an x87 compare: not-equal also when unordered,
// the other conditions never then.
void BranchOnFlags(int32 c, int32 size, int32 label) {
  if (c == kCcUnordered) {
    EncJcc(kCcP, size, label);
  } else if (c == kCcNE) {
    EncJcc(kCcP, size, label);
    EncJcc(kCcNE, size, label);
  } else {
    int32 over = 0;
    {
      UfpSequenceLabels quiet;
      over = GenNewLabel();
      EncJcc(kCcP, 1, over);
    }
    EncJcc(c, size, label);
    UfpSequenceLabels quiet;
    GenDefineLabel(over);
  }
}

bool BranchCond(int32 cc, int32 *c) {
  *c = FloatCond(cc);
  if (*c == kCcAlways) *c = -1;
  if (*c < 0 || (*c > kCcA && *c != kCcUnordered) || *c < kCcB) {
    GenCompilerError("float bad cc %lx", long(cc));
    return false;
  }
  return true;
}

// EAX (whole) := the condition on the flags of an x87 compare just made.
void SetFromStatus(int32 c) {
  UfpSequenceLabels quiet;
  const int32 ordered = GenNewLabel(), done = GenNewLabel();
  EncByte(kFwait);
  Fixed(kFnstswAx);
  EncByte(kSahf);
  EncJcc(kCcNP, 1, ordered);
  EncMov(3, kOpImm, c == kCcNE || c == kCcUnordered || c == kCcAlways ? 1 : 0, OpReg(kEAX), 0);
  EncJmpLabel(1, done);
  GenDefineLabel(ordered);
  if (c == kCcAlways || c == kCcUnordered) {
    EncMov(3, kOpImm, c == kCcAlways ? 1 : 0, OpReg(kEAX), 0);
  } else {
    EncMov(3, kOpImm, 0, OpReg(kEAX), 0);
    EncSetcc(c, OpReg(kEAX), 0);
  }
  GenDefineLabel(done);
}

}  // namespace

void UfpTestBranch(int32 n, int32 cc, int32 size, int32 label, int32 pop) {
  if (Off()) return;
  int32 c = 0;
  if (!BranchCond(cc, &c)) return;
  if (pop && n != 0) {
    GenCompilerError("float tstbcc pop n=%ld", long(n));
    return;
  }
  if (!GEN_CHECK(pop == 0 || pop == 1)) return;
  if (!ToTop(n)) return;
  Fixed(kFtst);
  Flags();
  if (n != 0) UfpExchange(n);
  if (pop) {
    EncFRegMove(kFStp, 0);
    UfpPop();
  }
  BranchOnFlags(c, size, label);
}

void UfpCompareBranch(int32 s, int32 cc, int32 d, int32 size, int32 label, int32 pop) {
  if (Off()) return;
  int32 c = 0;
  if (!BranchCond(cc, &c)) return;
  if (pop == 1 && s != 0) {
    GenCompilerError("float if pop s=%ld", long(s));
    return;
  }
  if (pop == 2 && (d != 1 || s != 0)) {
    GenCompilerError("float if pop d=%ld", long(d));
    return;
  }
  if (s < 0 || d < 0 || s > 7 || d > 7 || s >= int32(UfpStack().size()) || d >= int32(UfpStack().size())) {
    GenCompilerError("float stack ref %ld out of range", long(s > d ? s : d));
    return;
  }
  UfpFill(s > d ? s : d);
  if (Off()) return;
  if (pop == 2) {
    Fixed(kFcompp);
    UfpPop();
    UfpPop();
  } else if (pop == 1) {
    EncFReg(kFToST0, 3, d);
    UfpPop();
  } else {
    // The status is read before the exchange back, which leaves the
    // condition codes undefined.
    if (s != 0) EncFRegMove(kFXch, s);
    EncFReg(kFToST0, 2, d == 0 ? s : d);
    Flags();
    if (s != 0) EncFRegMove(kFXch, s);
    BranchOnFlags(c, size, label);
    return;
  }
  Flags();
  BranchOnFlags(c, size, label);
}

void UfpCompare(int32 type, int32 cc, int32 label) {
  if (Off()) return;
  const int32 c = FloatCond(cc);
  if (c < 0) {
    GenCompilerError("float bad cc %lx", long(cc));
    return;
  }
  if (IsComplexType(type)) {
    if (!GEN_CHECK(c == kCcE || c == kCcNE)) return;
    UfpFill(3);
    if (Off()) return;
    EncFReg(kFToST0, 3, 2);
    UfpPop();
    SetFromStatus(kCcE);
    EncPush(3, OpReg(kECX), 0);
    EncMov(3, OpReg(kEAX), 0, OpReg(kECX), 0);
    EncFReg(kFToST0, 3, 2);
    UfpPop();
    SetFromStatus(kCcE);
    EncAlu(kAluAnd, 3, OpReg(kECX), 0, OpReg(kEAX), 0);
    EncPop(3, OpReg(kECX), 0);
    if (c == kCcNE) EncAlu(kAluXor, 3, kOpImm, 1, OpReg(kEAX), 0);
    EncFRegMove(kFStp, 0);
    UfpPop();
    EncFRegMove(kFStp, 0);
    UfpPop();
  } else {
    UfpFill(1);
    if (Off()) return;
    EncFRegMove(kFXch, 1);
    Fixed(kFcompp);
    UfpPop();
    UfpPop();
    SetFromStatus(c);
  }
  if (label) {
    EncTest(3, OpReg(kEAX), 0, OpReg(kEAX), 0);
    EncJcc(kCcNE, 2, label);
  }
}

// ---- Complex values ----

namespace {
void Drop() {
  UfpTop(0);
  if (Off()) return;
  EncFRegMove(kFStp, 0);
  UfpPop();
}

void MultiplyGeneral() {
  // [a, b, c, d]
  UfpLoadEntry(2, 1);        // c a b c d
  UfpBinop(35, 1, 0, 0);     // ca
  UfpLoadEntry(2, 1);        // b ca a b c d
  UfpBinop(35, 4, 0, 0);     // bc
  UfpLoadEntry(3, 1);        // b bc ca a b c d
  UfpBinop(35, 6, 0, 0);     // bd
  UfpLoadEntry(3, 1);        // a bd bc ca a b c d
  UfpBinop(35, 7, 0, 0);     // ad
  UfpBinop(34, 0, 2, 1);     // bd (ad+bc) ca a b c d
  UfpBinop(40, 0, 2, 1);     // (ad+bc) (ca-bd) a b c d
  UfpStoreEntry(5, 1);       // (ca-bd) a b c im
  UfpStoreEntry(3, 1);       // a b re im
  Drop();
  Drop();
}
}  // namespace

void UfpComplexMultiply() {
  // [a, b, c, d]: (a + bi)(c + di). Two real values (b and d both zero)
  // take the short road: ac with the zeros' sum as imaginary part, so an
  // infinite factor gives no NaN. Both roads leave [re, im] in ST(0) and
  // ST(1) with nothing spilled on the way (room made first), so the model
  // of the general road holds for both.
  if (Off()) return;
  UfpFill(3);
  FMakeRoom(4);
  if (Off()) return;
  UfpSequenceLabels quiet;
  const int32 general = GenNewLabel(), generalPop = GenNewLabel(), done = GenNewLabel();
  Fixed(kFldz);              // 0 a b c d (outside the model)
  EncFReg(kFToST0, 2, 2);    // FCOM ST(2): b
  Flags();
  EncJcc(kCcP, 2, generalPop);
  EncJcc(kCcNE, 2, generalPop);
  EncFReg(kFToST0, 3, 4);    // FCOMP ST(4): d
  Flags();
  EncJcc(kCcP, 2, general);
  EncJcc(kCcNE, 2, general);
  PopInto(1, 2);             // b ac d
  PopInto(0, 2);             // ac (b+d)
  EncJmpLabel(2, done);
  GenDefineLabel(generalPop);
  EncFRegMove(kFStp, 0);
  GenDefineLabel(general);
  MultiplyGeneral();
  GenDefineLabel(done);
}

void UfpComplexRecip() {
  // [a, b] -> (a - bi) / (a^2 + b^2)
  UfpUnop(26, 1);            // a -b
  UfpLoadEntry(1, 1);        // -b a -b
  UfpBinop(35, 0, 0, 0);     // b^2
  UfpLoadEntry(1, 1);        // a b^2 a -b
  UfpBinop(35, 0, 0, 0);     // a^2
  UfpBinop(34, 0, 1, 1);     // s a -b
  UfpBinop(32, 0, 1, 0);     // s a/s -b
  UfpBinop(32, 0, 2, 1);     // a/s -b/s
}

void UfpComplexAbs() {
  // [a, b]: with a or b zero the magnitude is |a + b| (exact, and no
  // square under- or overflows); else sqrt(a^2 + b^2). Both roads leave
  // the one value in ST(0).
  if (Off()) return;
  UfpFill(1);
  if (Off()) return;
  UfpSequenceLabels quiet;
  const int32 testB = GenNewLabel(), general = GenNewLabel(), shortRoad = GenNewLabel(), done = GenNewLabel();
  Fixed(kFtst);              // a
  Flags();
  EncJcc(kCcP, 2, testB);
  EncJcc(kCcE, 2, shortRoad);
  GenDefineLabel(testB);
  EncFRegMove(kFXch, 1);
  Fixed(kFtst);              // b: the flags are read before the exchange back
  Flags();
  EncFRegMove(kFXch, 1);     // FXCH leaves EFLAGS alone
  EncJcc(kCcP, 2, general);
  EncJcc(kCcNE, 2, general);
  GenDefineLabel(shortRoad);
  PopInto(0, 1);             // a + b
  Fixed(kFabs);
  EncJmpLabel(2, done);
  GenDefineLabel(general);
  UfpBinop(35, 0, 0, 0);     // a^2 b
  UfpExchange(1);            // b a^2
  UfpBinop(35, 0, 0, 0);     // b^2 a^2
  UfpBinop(34, 0, 1, 1);
  UfpUnop(4, 0);
  GenDefineLabel(done);
}

void UfpComplexDivide() {
  if (Off()) return;
  UfpFill(3);
  if (Off()) return;
  Call(kComplexDivide);
  UfpPop();
  UfpPop();
}

void UfpComplexToPolar() {
  UfpFill(1);
  if (!Off()) Call(kComplexRToP);
}

void UfpPolarToComplex() {
  UfpFill(1);
  if (!Off()) Call(kComplexPToR);
}

void UfpComplexUnop(int32 op, int32 type, Opnd dst, int32 disp) {
  if (Off() || !GEN_CHECK(IsComplexType(type))) return;
  int32 routine = 0, then = 0;
  switch (op) {
    case 2: routine = kComplexSinh; break;
    case 9: routine = kComplexTanh; break;
    case 10: routine = kComplexAtan; break;
    case 12: routine = kComplexAsin; break;
    case 13: routine = kComplexAtanh; break;
    case 14: routine = kComplexSin; break;
    case 15: routine = kComplexTan; break;
    case 25: routine = kComplexCosh; break;
    case 28: routine = kComplexAcos; break;
    case 29: routine = kComplexCos; break;
    case 134: routine = kComplexSin, then = kComplexRecip; break;
    case 135: routine = kComplexCos, then = kComplexRecip; break;
    case 136: routine = kComplexCot; break;
    case 137: routine = kComplexAsinh; break;
    case 138: routine = kComplexAcosh; break;
    case 139: routine = kComplexSinc; break;
    default: GEN_CHECK(!"a complex function without a routine"); return;
  }
  UfpFill(1);
  if (Off()) return;
  Call(routine);
  if (then) Call(then);
  UfpStore(type, dst, disp, 1);
}

void UfpComplexSinCos(int32 type, Opnd dst1, int32 disp1, Opnd dst2, int32 disp2) {
  if (Off() || !GEN_CHECK(IsComplexType(type))) return;
  const int32 ct = NumCode(type) - 3;
  UfpFill(1);
  FMakeRoom(2);
  UfpPush(ct);
  UfpPush(ct);
  if (Off()) return;
  Call(kComplexSincos);
  UfpStore(type, dst2, disp2, 1);
  UfpStore(type, dst1, disp1, 1);
}

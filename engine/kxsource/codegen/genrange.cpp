// The range checks of numeric controls (kxgenprocs.h): the value's address
// in ESI, the range record (minimum, maximum, increment of the value's
// type) in the data space, the answer in EAX: 0 in range, 4 out of range,
// 8 out of range and coerced.
#include <cstring>

#include "kxbackend.h"
#include "kxcodegen.h"
#include "kxgenprocs.h"

namespace {

constexpr int32 I32 = 3, U32 = 7, kNear = 2;
constexpr int32 kF32 = 9, kF64 = 10;
constexpr int32 kFCom = 2, kFComp = 3, kFAdd = 0, kFMul = 1, kFSub = 4, kFSubr = 5, kFDiv = 6;

struct Checks {
  bool min, max, inc, coerce;
};

Checks ChecksOf(int32 dsw) {
  return {!(dsw & kRangeNoMin), !(dsw & kRangeNoMax), !(dsw & kRangeNoInc), (dsw & kRangeCoerce) != 0};
}

void Result(int32 value) { EncMov(I32, kOpImm, value, OpReg(kEDX), 0); }

// ---- Integers (up to 32 bits, in ECX widened) ----

void IntCheck(int32 type, Checks k, const RangeOffsets &r) {
  const bool uns = TypeIsUnsigned(type);
  const int32 wide = uns ? U32 : I32;
  const int32 done = GenNewLabel(), out = GenNewLabel(), store = GenNewLabel();
  const Opnd value = OpMem(kESI);
  Result(0);
  genDRLoad(wide, type, value, 0, kECX);
  // Out of range: 4, or 8 with EBX stored (the bound loaded last).
  auto bound = [&](int32 offset, int32 beyond) {
    const int32 past = GenNewLabel(), next = GenNewLabel();
    genDRLoad(wide, type, kOpDS, offset, kEBX);
    EncCmp(I32, OpReg(kEBX), 0, OpReg(kECX), 0);
    EncJcc(kCcE, kNear, done);
    EncJcc(beyond, kNear, past);
    GenJump(kNear, kOpLabel, next);
    GenDefineLabel(past);
    if (k.coerce) {
      EncMov(I32, OpReg(kEBX), 0, OpReg(kECX), 0);
      GenJump(kNear, kOpLabel, store);
    } else {
      GenJump(kNear, kOpLabel, out);
    }
    GenDefineLabel(next);
  };
  if (k.max) bound(r.max, uns ? kCcA : kCcG);
  if (k.min) bound(r.min, uns ? kCcB : kCcL);
  if (k.inc) {
    // An increment of 0 or below checks nothing.
    genDRLoad(wide, type, kOpDS, r.inc, kEBX);
    EncCmp(I32, kOpImm, 0, OpReg(kEBX), 0);
    EncJcc(uns ? kCcE : kCcLE, kNear, done);
    // The distance: never negative from a checked bound, so divided
    // unsigned; the value itself signed by its type (the divisor is
    // positive, so no quotient overflows).
    EncMov(I32, OpReg(kECX), 0, OpReg(kEAX), 0);
    bool unsignedDiv = uns;
    if (k.min) {
      genDRLoad(wide, type, kOpDS, r.min, kEDX);
      EncAlu(kAluSub, I32, OpReg(kEDX), 0, OpReg(kEAX), 0);
      unsignedDiv = true;
    } else if (k.max) {
      genDRLoad(wide, type, kOpDS, r.max, kEAX);
      EncAlu(kAluSub, I32, OpReg(kECX), 0, OpReg(kEAX), 0);
      unsignedDiv = true;
    }
    if (unsignedDiv) {
      EncAlu(kAluXor, I32, OpReg(kEDX), 0, OpReg(kEDX), 0);
      EncUnary(kDiv, I32, OpReg(kEBX), 0);
    } else {
      EncByte(kCdq);
      EncUnary(kIdiv, I32, OpReg(kEBX), 0);
    }
    EncCmp(I32, kOpImm, 0, OpReg(kEDX), 0);
    EncJcc(kCcE, kNear, done);
    if (!k.coerce) {
      GenJump(kNear, kOpLabel, out);
    } else {
      // To a multiple: back by r (forward from a lone maximum), then one
      // increment the other way when 2r passes it.
      const bool down = k.min || !k.max;
      EncAlu(down ? kAluSub : kAluAdd, I32, OpReg(kEDX), 0, OpReg(kECX), 0);
      const int32 near = GenNewLabel();
      EncAlu(kAluAdd, I32, OpReg(kEDX), 0, OpReg(kEDX), 0);
      EncCmp(I32, OpReg(kEBX), 0, OpReg(kEDX), 0);
      EncJcc(unsignedDiv ? kCcBE : kCcLE, kNear, near);
      EncAlu(down ? kAluAdd : kAluSub, I32, OpReg(kEBX), 0, OpReg(kECX), 0);
      GenDefineLabel(near);
      if (k.max) {
        genDRLoad(wide, type, kOpDS, r.max, kEBX);
        EncCmp(I32, OpReg(kEBX), 0, OpReg(kECX), 0);
        EncJcc(uns ? kCcB : kCcL, kNear, store);
        EncMov(I32, OpReg(kEBX), 0, OpReg(kECX), 0);
      }
      GenJump(kNear, kOpLabel, store);
    }
  }
  GenJump(kNear, kOpLabel, done);
  GenDefineLabel(store);
  EncMov(type, OpReg(kECX), 0, value, 0);
  Result(8);
  GenJump(kNear, kOpLabel, done);
  GenDefineLabel(out);
  Result(4);
  GenDefineLabel(done);
  EncMov(I32, OpReg(kEDX), 0, OpReg(kEAX), 0);
}

// ---- Floating values (float32, float64) on the x87 unit ----

void Pop(int32 n) {
  for (int32 i = 0; i < n; ++i) EncFRegMove(kFStp, 0);
}
void Flags() {
  EncFFixed(kFnstswAx);
  EncByte(kSahf);
}

void FloatCheck(int32 type, Checks k, const RangeOffsets &r) {
  const int32 done = GenNewLabel(), out = GenNewLabel(), inRange = GenNewLabel();
  const Opnd value = OpMem(kESI);
  Result(0);
  EncFMem(kFLoad, type, value, 0);  // v
  auto bound = [&](int32 offset, int32 beyond) {
    const int32 past = GenNewLabel(), next = GenNewLabel();
    EncFMem(kFCom, type, kOpDS, offset);
    Flags();
    EncJcc(kCcP, kNear, out);  // NaN
    EncJcc(kCcE, kNear, inRange);
    EncJcc(beyond, kNear, past);
    GenJump(kNear, kOpLabel, next);
    GenDefineLabel(past);
    if (k.coerce) {
      Pop(1);
      EncFMem(kFLoad, type, kOpDS, offset);
      EncFMem(kFStorePop, type, value, 0);
      Result(8);
      GenJump(kNear, kOpLabel, done);
    } else {
      GenJump(kNear, kOpLabel, out);
    }
    GenDefineLabel(next);
  };
  if (k.max) bound(r.max, kCcA);
  if (k.min) bound(r.min, kCcB);
  if (k.inc) {
    // An increment of 0 or below (or NaN) checks nothing.
    EncFFixed(kFldz);
    EncFMem(kFComp, type, kOpDS, r.inc);
    Flags();
    EncJcc(kCcP, kNear, inRange);
    EncJcc(kCcAE, kNear, inRange);
    // q = distance / increment; n = q to the nearest integer.
    if (k.min) {
      EncFRegMove(kFLdSt, 0);
      EncFMem(kFSub, type, kOpDS, r.min);
    } else if (k.max) {
      EncFRegMove(kFLdSt, 0);
      EncFMem(kFSubr, type, kOpDS, r.max);
    } else {
      EncFRegMove(kFLdSt, 0);
    }
    EncFMem(kFDiv, type, kOpDS, r.inc);  // q, v
    EncFRegMove(kFLdSt, 0);
    EncFFixed(kFrndint);                  // n, q, v
    EncFRegMove(kFLdSt, 1);               // q, n, q, v
    EncFReg(kFToST0, kFSub, 1);           // q - n, n, q, v
    EncFFixed(kFabs);
    uInt32 tolerance = 0x38D1B717;        // 0.0001 as a float32
    EncFMem(kFComp, kF32, kOpImm, 0, &tolerance);
    Flags();                              // n, q, v
    const int32 far = GenNewLabel();
    EncJcc(kCcAE, kNear, far);
    Pop(2);
    GenJump(kNear, kOpLabel, inRange);
    GenDefineLabel(far);
    if (!k.coerce) {
      Pop(2);
      GenJump(kNear, kOpLabel, out);
    } else {
      EncFMem(kFMul, type, kOpDS, r.inc);  // n*inc, q, v
      if (k.min)
        EncFMem(kFAdd, type, kOpDS, r.min);
      else if (k.max)
        EncFMem(kFSubr, type, kOpDS, r.max);
      if (k.max) {
        const int32 below = GenNewLabel();
        EncFMem(kFCom, type, kOpDS, r.max);
        Flags();
        EncJcc(kCcBE, kNear, below);
        Pop(1);
        EncFMem(kFLoad, type, kOpDS, r.max);
        GenDefineLabel(below);
      }
      EncFMem(kFStorePop, type, value, 0);
      Pop(2);
      Result(8);
      GenJump(kNear, kOpLabel, done);
    }
  }
  GenDefineLabel(inRange);
  Pop(1);
  GenJump(kNear, kOpLabel, done);
  GenDefineLabel(out);
  Pop(1);
  Result(4);
  GenDefineLabel(done);
  EncMov(I32, OpReg(kEDX), 0, OpReg(kEAX), 0);
}

}  // namespace

bool GenRangeCheckWanted(int32 dsw) {
  return (dsw & kRangeOn) && (dsw & (kRangeNoMin | kRangeNoMax | kRangeNoInc)) != (kRangeNoMin | kRangeNoMax | kRangeNoInc);
}

bool GenRangeCheckNum(int32 type, int32 dsw, const RangeOffsets &r) {
  if (!GenRangeCheckWanted(dsw)) return false;
  const int32 base = type & ~0x10;  // enumerations and numbers with units
  const Checks k = ChecksOf(dsw);
  switch (base) {
    case 1: case 2: case 3: case 5: case 6: case 7:
      IntCheck(base, k, r);
      return true;
    case kF32: case kF64:
      FloatCheck(base, k, r);
      return true;
    default:
      GenCheck(false, "genother", 0, "a range check of a type without one");
      return false;
  }
}

bool GenRangeCheckSubroutine(int32 label, int32 type, int32 dsw, const RangeOffsets &r) {
  if (!GenRangeCheckWanted(dsw)) return false;
  GenDefineLabel(label);
  EncPush(I32, OpReg(kEBX), 0);
  EncPush(I32, OpReg(kECX), 0);
  EncPush(I32, OpReg(kEDX), 0);
  const bool made = GenRangeCheckNum(type, dsw, r);
  EncPop(I32, OpReg(kEDX), 0);
  EncPop(I32, OpReg(kECX), 0);
  EncPop(I32, OpReg(kEBX), 0);
  GenReturn();
  return made;
}

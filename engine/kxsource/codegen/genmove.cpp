// Moves, loads and the integer operations that need more than one
// instruction (kxbackend.h).
#include "genopnd.h"
#include "kxbackend.h"
#include "kxcodegen.h"
#include "kxufp.h"

using namespace genop;

namespace {

// IMUL reg, r/m32: the encoder takes a destination operand only to choose
// the one-operand form for EAX, which writes EDX too.
void ImulInto(int32 reg, Opnd src, int32 srcDisp) {
  EncImul(3, src, srcDisp, OpReg(reg == kEAX ? kECX : reg), 0, reg);
}

constexpr int32 kMoveBlockIndex = 319, kClearMemIndex = 317;

void Push(int32 r) { EncPush(3, OpReg(r), 0); }
void Pop(int32 r) { EncPop(3, OpReg(r), 0); }

// reg (EAX..EBX) widened in place from its low byte or word by the type.
void WidenInPlace(int32 type, int32 reg) {
  const int32 cls = SizeClass(type);
  // Classes 1 and 2 are a byte and a word; class 3 already fills the register. Codes above EBX are
  // refused because a byte instruction reads register codes 4 to 7 as AH, CH, DH and BH.
  if ((cls != 1 && cls != 2) || reg > kEBX) return;
  EncMovx(IsSignedInt(type), type, OpReg(reg), 0, reg);
}

// An immediate of the type, as the 32-bit value a widened register holds.
int32 WidenedImm(int32 type, int32 v) {
  // The byte 0xFF becomes -1 for a signed type and 255 for an unsigned one, the same as a widening
  // load of that byte would leave.
  switch (SizeClass(type)) {
    case 1: return IsSignedInt(type) ? int32(int8_t(v)) : int32(uInt8(v));
    case 2: return IsSignedInt(type) ? int32(int16_t(v)) : int32(uInt16(v));
    default: return v;
  }
}

// reg := the value at src (a memory operand, or a register) widened to 32
// bits by the type.
void LoadWidened(int32 type, Opnd src, int32 srcDisp, int32 reg) {
  const int32 cls = SizeClass(type);
  // The caller must have resolved a pointer-indirect source. A narrow value in ESI or EDI counts
  // as widened already, so it takes the plain 32-bit copy.
  if (IsImm(src)) {
    EncMov(3, kOpImm, WidenedImm(type, srcDisp), OpReg(reg), 0);
  } else if ((cls == 1 || cls == 2) && !(IsRegDir(src) && Reg(src) > kEBX)) {
    EncMovx(IsSignedInt(type), type, src, srcDisp, reg);
  } else if (!IsReg(src, reg)) {
    EncMov(3, src, srcDisp, OpReg(reg), 0);
  }
}

bool ValidReg(int32 reg) { return GEN_CHECK(reg >= 0 && reg <= 7); }

// The low half of a register pair: the high half is the next register.
bool ValidPair(int32 reg) { return GEN_CHECK(reg == kEAX || reg == kECX || reg == kEDX || reg == kESI); }

}  // namespace

// Recursion peels the cases off: a pointer-indirect side first becomes a plain register-indirect
// one. With both sides behind pointers, three scratches are saved at once, for the source pointer,
// the destination pointer and the value, each chosen clear of the registers the operands use by
// then.
void GenMove(int32 type, Opnd src, int32 srcDisp, Opnd dst, int32 dstDisp) {
  if (IsPtrInd(src)) {
    if (IsRegDir(dst)) {
      EncMov(3, kOpDS, srcDisp, dst, 0);
      GenMove(type, kModeInd | Reg(dst), 0, dst, 0);
      return;
    }
    // Pushing the scratch below would move ESP, and this path does not correct the displacement,
    // so the operand is refused before any code is emitted.
    if (OnStack(dst)) {
      GenCompilerError("GenMove: can't go from ptr ind to ind off stack reg", 0);
      return;
    }
    const int32 s = FreeOf(UsedRegs(dst), {kEAX, kEDX, kECX, kEBX});
    Push(s);
    EncMov(3, kOpDS, srcDisp, OpReg(s), 0);
    GenMove(type, kModeInd | s, 0, dst, dstDisp);
    Pop(s);
    return;
  }
  if (IsPtrInd(dst)) {
    if (OnStack(src)) {
      GenCompilerError("GenMove: can't go from ind off stack reg to ptr ind", 0);
      return;
    }
    const int32 s = FreeOf(UsedRegs(src), {kEAX, kEDX, kECX, kEBX});
    Push(s);
    EncMov(3, kOpDS, dstDisp, OpReg(s), 0);
    GenMove(type, src, srcDisp, kModeInd | s, 0);
    Pop(s);
    return;
  }
  // Equal registers emit nothing, not even a widening: a narrow value in a register is taken to be
  // widened already.
  if (IsRegDir(src) && IsRegDir(dst) && Reg(src) == Reg(dst)) return;
  if (IsRegDir(src) || IsImm(src) || IsRegDir(dst)) {
    const int32 cls = SizeClass(type);
    if (IsRegDir(dst) && Reg(dst) > kEBX && (cls == 1 || cls == 2)) {
      // ESI and EDI have no byte form: the value arrives widened.
      LoadWidened(type, src, srcDisp, Reg(dst));
      return;
    }
    if (IsRegDir(src) && Reg(src) > kEBX && IsRegDir(dst) && (cls == 1 || cls == 2)) {
      EncMov(3, src, 0, dst, 0);  // ESI and EDI hold the value widened
      return;
    }
    EncMov(type, src, srcDisp, dst, dstDisp);
    if (IsRegDir(dst)) WidenInPlace(type, Reg(dst));
    return;
  }
  if (OnStack(src) || OnStack(dst)) {
    GenCompilerError("GenMove: ind off esp must be to/from reg dir", 0);
    return;
  }
  // Memory to memory. The value passes through this scratch in the type's own size, so only EAX to
  // EBX, which have byte forms, are candidates.
  const int32 s = FreeOf(UsedRegs(src) | UsedRegs(dst), {kEAX, kEDX, kECX, kEBX});
  Push(s);
  EncMov(type, src, srcDisp, OpReg(s), 0);
  EncMov(type, OpReg(s), 0, dst, dstDisp);
  Pop(s);
}

void GenClear(int32 type, Opnd op, int32 disp) { GenMove(type, kOpImm, 0, op, disp); }

void GenNormalizeBool(Opnd op, int32 disp) {
  const int32 over = GenNewLabel();
  // Only the low byte is tested, but the 1 is written as 32 bits, so a memory operand needs four
  // bytes. 0xFF becomes 1; a zero byte skips the store.
  EncCmp(5, kOpImm, 0, op, disp);
  EncJcc(kCcE, 1, over);
  EncMov(3, kOpImm, 1, op, disp);
  GenDefineLabel(over);
}

void GenStoreReg(int32 reg, int32, int32 type, Opnd op, int32 disp) {
  if (!ValidReg(reg)) return;
  if (SizeClass(type) == 4) {
    if (!ValidPair(reg)) return;
    // The pointer register must be neither half: ESI:EDI goes through EBX.
    const int32 p = reg == kESI ? kEBX : kEDI;
    const bool already = Mode(op) == kModeInd && Reg(op) == p && IsMem(op);
    if (!already) {
      Push(p);
      // The push lowered ESP by 4, so an operand addressed off ESP must be corrected before its
      // address is taken.
      PastPushes(op, disp, 1);
      GenAddressOf(op, disp, p);
    }
    EncMov(3, OpReg(reg), 0, kModeInd | p, 0);
    EncMov(3, OpReg(reg + 1), 0, OpMem(p), 4);
    if (!already) Pop(p);
    return;
  }
  int32 t = NumCode(type);
  if (t >= 5 && t <= 8) t -= 4;  // stored as the signed type of its size
  GenMove(t, OpReg(reg), 0, op, disp);
}

// Leaves the value in reg extended to 32 bits, or in reg (low) and reg + 1 (high) extended to 64
// when the destination type is class 4. The source type picks sign or zero extension.
void genDRLoad(int32 dstType, int32 srcType, Opnd src, int32 srcDisp, int32 reg, int32) {
  if (!ValidReg(reg)) return;
  const bool wide = SizeClass(dstType) == 4;
  if (wide && !ValidPair(reg)) return;
  const int32 st = NumCode(srcType);
  auto resolve = [&](int32 through) {
    if (IsPtrInd(src)) {
      EncMov(3, kOpDS, srcDisp, OpReg(through), 0);
      src = kModeInd | through;
      srcDisp = 0;
    }
  };
  // CDQ would not do, since it writes EDX while the high half may be ECX, EDX, EBX or EDI. The
  // high half starts at 0 and is inverted for a negative low half: -5 gives 0xFFFFFFFF, 5 leaves
  // 0.
  auto signedTail = [&] {
    if (!wide) return;
    EncMov(3, kOpImm, 0, OpReg(reg + 1), 0);
    const int32 over = GenNewLabel();
    EncCmp(3, kOpImm, 0, OpReg(reg), 0);
    EncJcc(kCcGE, 1, over);
    EncUnary(kNot, 3, OpReg(reg + 1), 0);
    GenDefineLabel(over);
  };
  auto unsignedTail = [&] {
    if (wide) EncMov(3, kOpImm, 0, OpReg(reg + 1), 0);
  };
  switch (st) {
    case 1: case 2: case 5: case 6: case 33: {
      const int32 t = st == 33 ? 5 : st;
      resolve(reg);
      // A value already in reg is taken as widened when both types have the same size class;
      // otherwise it is widened again.
      const bool already = IsReg(src, reg) && SizeClass(dstType) == SizeClass(t);
      if (!already) LoadWidened(t, src, srcDisp, reg);
      if (t <= 2)
        signedTail();
      else
        unsignedTail();
      return;
    }
    case 3: case 112:
      GenMove(3, src, srcDisp, OpReg(reg), 0);
      signedTail();
      return;
    case 7:
      GenMove(3, src, srcDisp, OpReg(reg), 0);
      unsignedTail();
      return;
    case 4: case 8: {
      if (!wide) {
        GenMove(3, src, srcDisp, OpReg(reg), 0);
        return;
      }
      Opnd p = kModeInd | kESI;
      // The address is offered reg + 1, the half loaded last in the second branch below. A pointer
      // already in ESI is used as it stands.
      if (!(IsMem(src) && Mode(src) == kModeInd && Reg(src) == kESI)) p = GenAddressOf(src, srcDisp, reg + 1);
      // The half that holds the pointer is loaded last.
      if (Reg(p) == reg) {
        EncMov(3, OpMem(Reg(p)), 4, OpReg(reg + 1), 0);
        EncMov(3, p, 0, OpReg(reg), 0);
      } else {
        EncMov(3, p, 0, OpReg(reg), 0);
        EncMov(3, OpMem(Reg(p)), 4, OpReg(reg + 1), 0);
      }
      return;
    }
    case 9: case 10: case 11: {
      // The x87 store runs through EAX and the stack; EDI points at the
      // result's place.
      // Room on the x87 stack first: a spill slot made after the pushes
      // below would lie under them.
      if (UfpActive()) {
        const int32 slots = UfpSpillCount();
        FMakeRoom(3);
        PastBytes(src, srcDisp, 10 * (UfpSpillCount() - slots));  // above the new slots
      }
      const bool keepEAX = reg != kEAX;
      // EDI is not saved when it is part of the result, because restoring it would destroy the
      // value just loaded.
      const bool keepEDI = reg != kEDI && !(wide && reg + 1 == kEDI);
      int32 pushes = 0;
      if (keepEAX) Push(kEAX), ++pushes;
      if (keepEDI) Push(kEDI), ++pushes;
      PastPushes(src, srcDisp, pushes);
      resolve(kEDI);
      genFPushOp(8, st, src, srcDisp);
      // The pushed zeros reserve 4 or 8 bytes for the result. EDI may still address the source
      // during the load above, so it is pointed at them only now.
      EncPush(3, kOpImm, 0);
      if (wide) EncPush(3, kOpImm, 0);
      EncMov(3, OpReg(kESP), 0, OpReg(kEDI), 0);
      FStore(NumCode(dstType), kModeInd | kEDI, 0, true);
      // The wait lets the x87 store finish before the POPs read the result, low half first because
      // it lies at the lower address.
      EncByte(kFwait);
      Pop(reg);
      if (wide) Pop(reg + 1);
      if (keepEDI) Pop(kEDI);
      if (keepEAX) Pop(kEAX);
      return;
    }
    default:
      GenCompilerError("genDRLoad bad type: xc=0x%lx", long(srcType));
      return;
  }
}

// dst := dst * src, formed in 32 bits and then cut back to the type: unsigned bytes 200 * 2 give
// 400 (0x190), and the final widening leaves 0x90, 144. A destination that is not a register is
// multiplied in a scratch by a recursive call and stored back.
void GenMul(int32 type, Opnd src, int32 srcDisp, Opnd dst, int32 dstDisp) {
  const int32 cls = SizeClass(type);
  if (!GEN_CHECK(cls >= 1 && cls <= 3)) return;
  // The low half of a product is the same signed or unsigned: every
  // multiply is the two-operand IMUL, which writes no other register.
  if (!IsRegDir(dst)) {
    const uInt32 busy = UsedRegs(src) | UsedRegs(dst);
    const int32 s = FreeOf(busy, {kEBX, kEAX, kECX, kEDX, kESI, kEDI});
    Push(s);
    int32 pushes = 1, p = -1;
    if (IsPtrInd(dst)) {
      p = FreeOf(busy | 1u << s, {kEBX, kEAX, kECX, kEDX, kESI, kEDI});
      Push(p), ++pushes;
      // The pointer is fetched once and serves both the load and the store back, so p must avoid s
      // and the registers of both operands.
      EncMov(3, kOpDS, dstDisp, OpReg(p), 0);
      dst = kModeInd | p;
      dstDisp = 0;
    }
    PastPushes(src, srcDisp, pushes);
    PastPushes(dst, dstDisp, pushes);
    LoadWidened(type, dst, dstDisp, s);
    GenMul(type, src, srcDisp, OpReg(s), 0);
    EncMov(type, OpReg(s), 0, dst, dstDisp);
    if (p >= 0) Pop(p);
    Pop(s);
    return;
  }
  const int32 d = Reg(dst);
  if (IsImm(src)) {
    EncImul(3, kOpImm, WidenedImm(type, srcDisp), dst, 0, d);
  } else if (IsRegDir(src) || (IsMem(src) && cls == 3)) {
    ImulInto(d, src, srcDisp);
  } else {
    // A byte or word in memory (or behind a pointer) widened into a scratch.
    const int32 s = FreeOf(UsedRegs(src) | 1u << d, {kEAX, kEDX, kECX, kEBX, kESI, kEDI});
    Push(s);
    PastPushes(src, srcDisp, 1);
    if (IsPtrInd(src)) {
      EncMov(3, kOpDS, srcDisp, OpReg(s), 0);
      src = kModeInd | s;
      srcDisp = 0;
    }
    LoadWidened(type, src, srcDisp, s);
    ImulInto(d, OpReg(s), 0);
    Pop(s);
  }
  WidenInPlace(type, d);
}

// dst := dst / src, with the remainder dropped. Narrow operands are widened and divided in 32
// bits, so signed bytes -128 / -1 give 128 where an 8-bit IDIV would raise a divide error. EAX and
// EDX are preserved unless one of them is the destination.
void GenDivide(int32 type, Opnd src, int32 srcDisp, Opnd dst, int32 dstDisp) {
  const int32 cls = SizeClass(type);
  if (!GEN_CHECK(cls >= 1 && cls <= 3) || !GEN_CHECK(IsIntType(type))) return;
  if (!GEN_CHECK(!OnStack(src) && !OnStack(dst) && !IsImm(dst))) return;
  const bool dstEAX = IsReg(dst, kEAX), dstEDX = IsReg(dst, kEDX);
  int32 pushes = 0;
  if (!dstEAX) Push(kEAX), ++pushes;
  if (!dstEDX) Push(kEDX), ++pushes;
  // The divisor: a register other than EAX and EDX as it is; anything else
  // into a scratch that neither the divisor's nor the dividend's address
  // uses, so that loading one cannot move the other.
  int32 divisor = -1;
  if (IsRegDir(src) && Reg(src) != kEAX && Reg(src) != kEDX) {
    divisor = Reg(src);
  } else {
    const uInt32 busy = 1u << kEAX | 1u << kEDX | UsedRegs(dst) | (IsRegDir(src) ? 0u : UsedRegs(src));
    divisor = FreeOf(busy, {kECX, kEBX, kESI, kEDI});
    Push(divisor), ++pushes;
    if (IsPtrInd(src)) {
      EncMov(3, kOpDS, srcDisp, OpReg(divisor), 0);
      src = kModeInd | divisor;
      srcDisp = 0;
    }
    // The divisor is read before EAX takes the dividend, because its value or address may still be
    // in EAX or EDX.
    LoadWidened(type, src, srcDisp, divisor);
  }
  // The dividend into EAX, widened.
  const bool memory = !IsRegDir(dst);
  if (memory) {
    GenAddressOf(dst, dstDisp, kEAX);
    // EAX serves as pointer and then as value, so the address waits on the stack. It comes back in
    // EDX, free once the remainder is dropped, for the store of the quotient.
    Push(kEAX);
    LoadWidened(type, kModeInd | kEAX, 0, kEAX);
  } else if (!(dstEAX && cls == 3)) {
    if (Reg(dst) > kEBX)
      EncMov(3, dst, 0, OpReg(kEAX), 0);
    else
      LoadWidened(type, dst, 0, kEAX);
  }
  if (IsSignedInt(type)) {
    // The dividend is the 64-bit EDX:EAX: CDQ copies the sign into EDX, while an unsigned dividend
    // needs EDX zero.
    EncByte(kCdq);
    EncUnary(kIdiv, 3, OpReg(divisor), 0);
  } else {
    EncMov(3, kOpImm, 0, OpReg(kEDX), 0);
    EncUnary(kDiv, 3, OpReg(divisor), 0);
  }
  if (memory) {
    Pop(kEDX);
    EncMov(type, OpReg(kEAX), 0, kModeInd | kEDX, 0);
  } else if (!dstEAX) {
    EncMov(3, OpReg(kEAX), 0, dst, 0);
  }
  // A pointer source was rewritten as indirect through divisor, so comparing register numbers is
  // not enough: only a source register used in place was never pushed.
  if (!(IsRegDir(src) && Reg(src) == divisor)) Pop(divisor);
  if (!dstEDX) Pop(kEDX);
  if (!dstEAX) Pop(kEAX);
}

void GenSwapBytes(int32 type, int32 reg) {
  if (!GEN_CHECK(reg >= kEAX && reg <= kEBX)) return;
  switch (NumCode(type)) {
    case 2: case 6:
      EncShift(kRol, 2, kOpImm, 8, OpReg(reg), 0);
      break;
    // 0x11223344 goes to 0x11224433, then 0x44331122, then 0x44332211.
    case 3: case 7:
      EncShift(kRol, 2, kOpImm, 8, OpReg(reg), 0);
      EncShift(kRol, 3, kOpImm, 16, OpReg(reg), 0);
      EncShift(kRol, 2, kOpImm, 8, OpReg(reg), 0);
      break;
    default:
      break;
  }
}

// Returns the register that holds the swapped value. Any operand other than EAX to EBX is swapped
// through EAX and written back, so the caller must expect EAX to be overwritten.
int32 GenSwapLong(Opnd op, int32 disp) {
  if (IsRegDir(op) && Reg(op) <= kEBX) {
    GenSwapBytes(3, Reg(op));
    return Reg(op);
  }
  GenMove(3, op, disp, OpReg(kEAX), 0);
  GenSwapBytes(3, kEAX);
  GenMove(3, OpReg(kEAX), 0, op, disp);
  return kEAX;
}

namespace {
void RotateWithBit(int32 rotate, int32 type, Opnd op, int32 disp, int32 bitReg) {
  if (!GEN_CHECK(IsRegDir(op) && bitReg >= kEAX && bitReg <= kEBX && Reg(op) != bitReg)) return;
  // RCR moves bit 0 of bitReg into carry, the rotate takes it in and leaves its own outgoing bit
  // there, and RCL returns that to bit 0 while putting the other bits back. Rotating the byte 0x80
  // left with bit 1 gives 0x01 and bit 1. Nothing that writes carry may come between.
  EncShift(kRcr, 5, kOpImm, 1, OpReg(bitReg), 0);
  EncShift(rotate, SizeClass(type) == 4 ? 3 : type, kOpImm, 1, op, disp);
  EncShift(kRcl, 5, kOpImm, 1, OpReg(bitReg), 0);
}
}  // namespace

void GenRclBit(int32 type, Opnd op, int32 disp, int32 bitReg, int32) { RotateWithBit(kRcl, type, op, disp, bitReg); }
void GenRcrBit(int32 type, Opnd op, int32 disp, int32 bitReg, int32) { RotateWithBit(kRcr, type, op, disp, bitReg); }

namespace {
// REP (or one) string instruction of `unit` bytes over `count` units.
void Repeat(StringOp op, int32 unit, int32 count) {
  const int32 type = unit == 1 ? 5 : unit == 2 ? 6 : 7;
  if (count <= 0) return;
  if (count == 1) {
    EncString(op, type, 0);
    return;
  }
  Push(kECX);
  EncMov(3, kOpImm, count, OpReg(kECX), 0);
  EncString(op, type, 1);
  Pop(kECX);
}

void Exchange(int32 a, int32 b) { EncXchg(3, OpReg(a), 0, OpReg(b), 0); }

void Advance(int32 reg, int32 n) {
  if (n) EncAlu(kAluAdd, 3, kOpImm, n, OpReg(reg), 0);
}
}  // namespace

// Both registers come back advanced by size on either path: the inline string instructions do it
// themselves and need the direction flag clear, while the call path adds it afterwards.
void GenMoveBlock(int32 size, int32 srcReg, int32, int32 dstReg) {
  if (!ValidReg(srcReg) || !ValidReg(dstReg) || !GEN_CHECK(srcReg != kESP && dstReg != kESP)) return;
  if (size <= 0) return;
  if (size > 128) {
    Push(kEAX);
    Push(srcReg);
    Push(dstReg);
    const ExtCallArg args[3] = {{3, OpReg(srcReg), 0, 0}, {3, OpReg(dstReg), 0, 0}, {3, kOpImm, size, 0}};
    GenCallKXRT(kMoveBlockIndex, 3, args);
    Pop(dstReg);
    Pop(srcReg);
    Pop(kEAX);
    Advance(srcReg, size);
    Advance(dstReg, size);
    return;
  }
  if (!GEN_CHECK(srcReg != dstReg)) return;
  // The source into ESI, then the destination (wherever the first exchange
  // left it) into EDI; undone in reverse order.
  int32 x1 = -1, x2 = -1;
  // With the source in EAX and the destination in ESI, the first exchange leaves the destination
  // in EAX and the second takes it from there to EDI. With the source in EDI and the destination
  // in ESI, one exchange settles both.
  if (srcReg != kESI) Exchange(x1 = srcReg, kESI);
  const int32 dstNow = dstReg == kESI ? srcReg : dstReg;
  if (dstNow != kEDI) Exchange(x2 = dstNow, kEDI);
  int32 rest = size;
  // Seven bytes go as one byte and three words, twelve as three dwords. A size of 1 leaves a count
  // of 0, which Repeat ignores.
  if (rest & 1) EncString(kMovs, 5, 0), rest -= 1;
  if (rest & 2)
    Repeat(kMovs, 2, rest / 2);
  else
    Repeat(kMovs, 4, rest / 4);
  if (x2 >= 0) Exchange(x2, kEDI);
  if (x1 >= 0) Exchange(x1, kESI);
}

void GenCopyBlock(int32 size, int32 srcReg, int32 ignored, int32 dstReg) { GenMoveBlock(size, srcReg, ignored, dstReg); }

void GenClearBlock(int32 size, int32 dstReg, int32) {
  if (!ValidReg(dstReg) || !GEN_CHECK(dstReg != kESP)) return;
  if (size <= 0) return;
  if (size > 128) {
    Push(kEAX);
    Push(dstReg);
    const ExtCallArg args[2] = {{3, OpReg(dstReg), 0, 0}, {3, kOpImm, size, 0}};
    GenCallKXRT(kClearMemIndex, 2, args);
    Pop(dstReg);
    Pop(kEAX);
    Advance(dstReg, size);
    return;
  }
  if (dstReg != kEDI) Exchange(dstReg, kEDI);
  // These pushes must follow the exchange: if dstReg is EAX or ECX, it now holds the caller's EDI,
  // which the fill would overwrite.
  Push(kEAX);
  Push(kECX);
  EncMov(3, kOpImm, 0, OpReg(kEAX), 0);
  auto fill = [](int32 unit, int32 count) {
    const int32 type = unit == 1 ? 5 : unit == 2 ? 6 : 7;
    if (count == 1) {
      EncString(kStos, type, 0);
    } else {
      EncMov(3, kOpImm, count, OpReg(kECX), 0);
      EncString(kStos, type, 1);
    }
  };
  // The unit is the largest of 4, 2 and 1 that divides the size: 7 is seven bytes, 6 three words,
  // 8 two dwords.
  if (size & 1)
    fill(1, size);
  else if (size & 2)
    fill(2, size / 2);
  else
    fill(4, size / 4);
  Pop(kECX);
  Pop(kEAX);
  if (dstReg != kEDI) Exchange(dstReg, kEDI);
}

// Converts one element from [srcReg] to [dstReg]. A source in ESI and a destination in EDI end up
// past their elements, as a loop needs; other registers are left pointing at theirs, which is why
// block takes back the advance of GenMoveBlock.
void GenConvert(int32 srcType, int32 srcReg, int32, int32 dstType, int32 dstReg) {
  if (!ValidReg(srcReg) || !ValidReg(dstReg)) return;
  const int32 st = NumCode(srcType), t = NumCode(dstType);
  const Opnd from = kModeInd | srcReg, to = kModeInd | dstReg;
  auto block = [&](int32 n) {
    GenMoveBlock(n, srcReg, 0, dstReg);
    if (srcReg != kESI) EncAlu(kAluSub, 3, kOpImm, n, OpReg(srcReg), 0);
    if (dstReg != kEDI) EncAlu(kAluSub, 3, kOpImm, n, OpReg(dstReg), 0);
  };
  auto walk = [&] {
    if (srcReg == kESI) Advance(kESI, GenNumSize(st));
    if (dstReg == kEDI) Advance(kEDI, GenNumSize(t));
  };
  // The x87 path: the element's value on the unit, stored as the type.
  auto viaUnit = [&](bool complexResult) {
    if (!GEN_CHECK(srcReg != kEAX && dstReg != kEAX)) return;
    if (UfpActive()) FMakeRoom(4);  // two parts and the store's limits, before any push
    Push(kEAX);
    // A real value becoming complex gets a zero second part pushed first, so that the value itself
    // ends on top.
    if (complexResult && !IsComplexType(st)) EncFFixed(kFldz);
    genFPushOp(8, st, from, 0);
    // FSTP ST(1) copies the top over the second part and pops, leaving only the first.
    if (!complexResult && IsComplexType(st)) EncFRegMove(kFStp, 1);
    FStore(t, to, 0);
    EncByte(kFwait);
    Pop(kEAX);
    walk();
  };
  if (IsIntType(t)) {
    if (IsFloatType(st) || IsComplexType(st)) {
      viaUnit(false);
    } else if (IsIntType(st) || st == 33) {
      const int32 sSize = st == 33 ? 1 : GenNumSize(st), dSize = t == 112 ? 4 : GenNumSize(t);
      // Equal sizes need no change of bits: a 32-bit -1 and the unsigned 0xFFFFFFFF are the same
      // four bytes.
      if (sSize == dSize) {
        block(dSize);
        return;
      }
      // Through a register (pair) that neither element register is.
      const uInt32 busy = 1u << srcReg | 1u << dstReg;
      const bool wide = dSize == 8;
      int32 r = kEAX;
      if (wide) {
        // The masks stand for the pairs EAX:ECX (0x3) and ECX:EDX (0x6). Source EAX with
        // destination ESI gives busy 0x41 and picks ECX:EDX; ECX with ESI leaves no pair, and the
        // check below stops it.
        r = !(busy & 0x3) ? kEAX : !(busy & 0x6) ? kECX : kESI;
        if (!GEN_CHECK(!(busy & (3u << r)))) return;
        Push(r), Push(r + 1);
      } else {
        r = FreeOf(busy, {kEAX, kECX, kEDX, kEBX});
        Push(r);
      }
      genDRLoad(t, st == 33 ? 5 : st, from, 0, r);
      GenStoreReg(r, 0, t == 112 ? 3 : t, to, 0);
      if (wide) Pop(r + 1);
      Pop(r);
      walk();
    } else {
      // A negated string literal is false, so this check fails whenever it is reached and carries
      // its text as the message.
      GEN_CHECK(!"a conversion from a type that is not a number");
    }
  } else if (IsFloatType(t) || IsComplexType(t)) {
    if (!GEN_CHECK(IsNumeric(st))) return;
    // The same type is copied as bytes, since a trip through the x87 could change a signalling
    // NaN.
    if (st == t)
      block(GenNumSize(t));
    else
      viaUnit(IsComplexType(t));
  } else if (t == 33) {
    block(1);
  } else {
    GEN_CHECK(!"a conversion to a type that is not a number");
  }
}

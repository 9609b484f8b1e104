// Control flow, calls and subroutine linkage of the back end, and the
// back-end table (kxbackend.h).
#include <cstring>

#include "kxbackend.h"
#include "kxcompiler.h"
#include "kxgensupp.h"
#include "kxufp.h"
#include "kxallocsup.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "wservices.h"

namespace {

CodeGenState &G() { return GenState(); }

// The operand's kind sits in its low 16 bits; these four tests mask off the upper half, so
// whatever is carried there does not affect them. A plain register is a value from 0 to 7.
bool IsImmOp(Opnd o) { return (o & 0xFFFF) == kOpImm; }
bool IsLabelOp(Opnd o) { return (o & 0xFFFF) == kOpLabel; }
bool IsPtrIndOp(Opnd o) { return (o & 0xFFFF) == kOpPtrInd; }
bool IsRegOp(Opnd o) { return (o & 0xFFFF) < 8; }

constexpr Opnd kAtEAX = kModeInd | kEAX;
constexpr Opnd kAtESP = kModeInd | kESP;

// Run-time routines after which the x87 unit is reset.
bool ResetsFloatUnit(int32 index) {
  switch (index) {
    case 773:  // Done
    case 776:  // WriteDCOTransferData
    case 778:  // SingleNodeExec
    case 780:  // Suspend
    case 783:  // SubVIStartUp
    case 784:  // SubVIFinish
      return true;
    default:
      return false;
  }
}

// An installed hook decides alone, and the built-in list counts only without one. GenCallKXRT acts
// on two answers: 8 resets the x87 unit after the call, and 10 calls directly, without the aligned
// copy of the arguments.
int32 CallKind(int32 index) {
  if (auto *f = CodeGenHooks().kxrtCallKind) return f(index);
  return ResetsFloatUnit(index) ? 8 : 0;
}

void Lea(Opnd op, int32 disp, int32 reg) { EncLea(op, disp, OpReg(reg)); }

// reg := the 32-bit value of a pointer-indirect operand's datum address.
void PtrOf(int32 disp, int32 reg) { EncMov(3, kOpDS, disp, OpReg(reg), 0); }

void CondError(const char *what) { GenCheck(false, "gen80386", 0, what); }

// The signed orderings become their below/above forms for an unsigned type, where 0xFF has to
// compare as 255 and not as -1. Equality does not depend on sign and passes through, as does a
// condition with no integer form, which the callers reject by testing for more than 15.
int32 UnsignedCond(int32 type, int32 c) {
  if (!TypeIsUnsigned(type)) return c;
  switch (c) {
    case kCcL: return kCcB;
    case kCcGE: return kCcAE;
    case kCcLE: return kCcBE;
    case kCcG: return kCcA;
    default: return c;
  }
}

}  // namespace

// The result carries the width of the field: the plain position stands for a four-byte reference,
// and the same position with the top bit set stands for a one-byte one. GenPatchRef reads that bit
// back.
int32 GenCurrentPC(int32 wordRef) { return wordRef ? G().pc : int32(uInt32(G().pc) | 0x80000000u); }

// Adds the distance to the target onto what the field already holds, so the emitter can leave a
// constant there first, as GenLabelAddress does. Nothing is patched without a code buffer or after
// a code memory error.
void GenPatchRef(int32 refPC, int32 target) {
  CodeGenState &g = G();
  if (!g.code || (g.errors & kGenErrCodeMemory)) return;
  UPtr code = *g.code;
  if (refPC & int32(0x80000000)) {
    const int32 at = refPC & 0x7FFFFFFF;
    if (at >= g.pc) {
      GenCompilerError("bad patch location: refPC=0x%lx", long(at));
      return;
    }
    // A short jump counts from the byte after its displacement, hence the extra 1. A field at 100
    // holding 0 with target 120 becomes 19.
    const int32 d = int32(int8_t(code[at])) + target - at - 1;
    if (d < -128 || d > 127) GenCompilerError("byte patch out of range: refPC=0x%lx", long(at));
    code[at] = uInt8(d);
    return;
  }
  int32 v = 0;
  std::memcpy(&v, code + refPC, 4);
  // No 4 is taken off here: the distance runs from the field itself, and a different base has to
  // be in the field already. The sum is unsigned so that backward distances wrap without signed
  // overflow.
  v = int32(uInt32(v) + uInt32(target - refPC));
  std::memcpy(code + refPC, &v, 4);
}

// ---- Jumps and tests ----

void GenJump(int32 size, Opnd op, int32 label) {
  if (IsLabelOp(op)) {
    EncJmpLabel(size, label);
    G().afterJump = true;
  } else {
    EncJmpOp(op, label);
    G().afterJump = true;
  }
}

void GenCmpBranch(int32 type, Opnd op1, int32 disp1, int32 cc, Opnd op2, int32 disp2, int32 size, int32 label) {
  int32 c = UnsignedCond(type, MapIntCond(cc));
  if (c > 15) {
    CondError("a compare with a condition that has no integer form");
    return;
  }
  // An immediate can only be the right-hand side of CMP, so this form compares op1 with op2
  // directly. The other form compares op2 with op1, and its condition is mirrored to match: op1 <
  // op2 is tested as op2 > op1.
  if (IsImmOp(op2)) {
    EncCmp(type, op2, disp2, op1, disp1);
  } else {
    EncCmp(type, op1, disp1, op2, disp2);
    c = CondSwap(c);
  }
  EncJcc(c, size, label);
}

namespace {
// CMP op, 0 (a pointer-indirect operand through EAX, kept).
void CompareWithZero(int32 type, Opnd op, int32 disp) {
  if (IsPtrIndOp(op)) {
    // The datum is fetched through EAX, which is saved around it. The closing POP leaves EFLAGS
    // alone, so the callers can still branch on the compare after EAX is back.
    EncPush(3, OpReg(kEAX), 0);
    PtrOf(disp, kEAX);
    EncMov(type, kAtEAX, 0, OpReg(kEAX), 0);
    EncCmp(type, kOpImm, 0, OpReg(kEAX), 0);
    EncPop(3, OpReg(kEAX), 0);
  } else {
    EncCmp(type, kOpImm, 0, op, disp);
  }
}
}  // namespace

void GenTestBranch(int32 type, Opnd op, int32 disp, int32 cc, int32 size, int32 label) {
  const int32 c = UnsignedCond(type, MapIntCond(cc));
  if (c > 15) {
    CondError("a test with a condition that has no integer form");
    return;
  }
  CompareWithZero(type, op, disp);
  EncJcc(c, size, label);
}

void GenTestSet(int32 type, Opnd op, int32 disp, int32 cc, Opnd dst, int32 dstDisp) {
  const int32 c = UnsignedCond(type, MapIntCond(cc));
  if (c > 15) {
    CondError("a test with a condition that has no integer form");
    return;
  }
  CompareWithZero(type, op, disp);
  const int32 l = GenNewLabel();
  // The 1 is stored between the compare and the jump, which works because MOV does not touch the
  // flags. The compare has already read the operand, so the destination may be the same place.
  EncMov(3, kOpImm, 1, dst, dstDisp);
  EncJcc(c, 1, l);
  EncMov(3, kOpImm, 0, dst, dstDisp);
  GenDefineLabel(l);
}

namespace {
// Leaves 1 in EAX when condition c holds and 0 otherwise, from flags set just before. The loads
// must stay MOVs: clearing EAX with XOR would destroy the flags that the jump reads.
void SetEAXOnFlags(int32 c, int32 label) {
  const int32 l = GenNewLabel();
  EncMov(3, kOpImm, 1, OpReg(kEAX), 0);
  EncJcc(c, 1, l);
  EncMov(3, kOpImm, 0, OpReg(kEAX), 0);
  GenDefineLabel(l);
  if (label) EncJcc(kCcNE, 2, label);
}
}  // namespace

void GenTestSetEAX(int32 type, Opnd reg, int32, int32 cc, int32 label) {
  const int32 c = UnsignedCond(type, MapIntCond(cc));
  if (!IsRegOp(reg) || c > 15) {
    CondError("a test-and-set of an operand that is not a register");
    return;
  }
  // The compare comes before EAX is written, so the tested register may be EAX itself.
  EncCmp(type, kOpImm, 0, reg, 0);
  SetEAXOnFlags(c, label);
}

void GenCmpSetEAX(int32 type, Opnd reg1, int32, int32 cc, Opnd reg2, int32, int32 label) {
  const int32 c = UnsignedCond(type, MapIntCond(cc));
  if (!IsRegOp(reg1) || !IsRegOp(reg2) || c > 15) {
    CondError("a compare-and-set of operands that are not registers");
    return;
  }
  // With reg2 as the source this compares reg1 with reg2, so the condition is used as given,
  // without the swap that GenCmpBranch needs.
  EncCmp(type, reg2, 0, reg1, 0);
  SetEAXOnFlags(c, label);
}

// ---- Jump tables ----

int32 GenCaseJumpTable(int32 count) {
  // The table's entries are reached with whatever the x87 unit holds.
  if (!GenCheck(!UfpActive(), "gen80386", 0, "a jump table inside an x87 model")) return 0;
  if (count < 0) {
    CondError("a jump table with a negative count");
    return 0;
  }
  // Relies on labels being numbered consecutively. For count 3 and t = 10, label 10 is the table,
  // 11 to 13 are the cases and 14 is the out-of-range target. The caller receives 11 and has to
  // define 11 to 14.
  const int32 t = GenNewLabel();
  for (int32 i = 0; i <= count; ++i) GenNewLabel();
  // EAX holds the zero-based case index. The unsigned test also sends a negative index to the
  // out-of-range label, since it compares as a very large number; with count 0 nothing reaches the
  // table.
  EncCmp(3, kOpImm, count, OpReg(kEAX), 0);
  EncJcc(kCcAE, 2, t + count + 1);
  GenJumpTableDispatch(t);
  for (int32 i = 1; i <= count; ++i) GenJumpTableEntry(t + i);
  return t + 1;
}

// Expects an index in EAX that is already range-checked. It is scaled by 4 and added to the
// table's address, and the entry's own distance is added to that. The target then replaces the
// pushed index and RET jumps to it, so no register but EAX is used and the stack ends level.
void GenJumpTableDispatch(int32 tableLabel) {
  EncShift(kShl, 3, kOpImm, 2, OpReg(kEAX), 0);
  EncPush(3, OpReg(kEAX), 0);
  GenLabelAddress(tableLabel, kEAX);
  EncAlu(kAluAdd, 3, kAtESP, 0, OpReg(kEAX), 0);
  EncAlu(kAluAdd, 3, kAtEAX, 0, OpReg(kEAX), 0);
  EncMov(3, OpReg(kEAX), 0, kAtESP, 0);
  EncRet(0);
  // The table must start directly behind the RET, so the entries have to be emitted next, with
  // nothing between.
  GenDefineLabel(tableLabel);
}

// An entry starts as 0 and so ends up as the distance from itself to its target, which is what the
// dispatcher's second ADD expects. The table therefore holds no absolute addresses.
void GenJumpTableEntry(int32 label) {
  GenLabelRef(1, label);
  GenEmitLong(0);
}

void GenLabelAddress(int32 label, int32 reg) {
  if (reg < 0 || reg > 7 || reg == kESP) {
    CondError("a label address into a register that cannot hold it");
    return;
  }
  // A call to the next instruction pushes that instruction's address, which the POP fetches;
  // 32-bit code has no direct way to read its own position. ESP is refused above because the pop
  // and the add would wreck the stack.
  const uInt8 call[5] = {0xE8, 0, 0, 0, 0};
  GenEmitBytes(call, 5);
  EncPop(3, OpReg(reg), 0);
  if (reg == kEAX) {
    EncByte(0x05);
    GenLabelRef(1, label);
    // The constant is the distance from the POP to this field. With the POP at P the field is at P
    // + 2, so 2 + target - (P + 2) added to P gives the target. The form for the other registers
    // has one more opcode byte, hence its 3.
    GenEmitLong(2);
  } else {
    const uInt8 add[2] = {0x81, uInt8(0xC0 | reg)};
    GenEmitBytes(add, 2);
    GenLabelRef(1, label);
    GenEmitLong(3);
  }
}

// ---- Calls ----

void GenCall(Opnd op, int32 disp) {
  // The meaning of disp follows the operand's kind: a label number, a run-time routine's index, or
  // a real displacement.
  if (IsLabelOp(op))
    EncCallLabel(disp);
  else if (IsImmOp(op))
    EncCallKXRT(disp);
  else
    EncCallOp(op, disp);
}

// Pushes from the last argument to the first, so args[0] ends up at the lowest address. Cases that
// need a work register push EAX, compute in it and exchange it with its own slot, which leaves the
// value on the stack and EAX as it was for the arguments still to come.
int32 GenPushExtArgs(int32 callType, int32 count, const ExtCallArg *args) {
  int32 bytes = 0;
  for (int32 i = count - 1; i >= 0; --i) {
    const ExtCallArg &a = args[i];
    const int32 kind = int16(a.kind);
    switch (kind) {
      case -8:
        // Kind -8 passes an address. A pointer-indirect operand already holds that address in the
        // data space, so the stored pointer is pushed as it is.
        if (IsPtrIndOp(a.operand)) {
          EncPush(3, kOpDS, a.disp);
        } else {
          EncPush(3, OpReg(kEAX), 0);
          Lea(a.operand, a.disp, kEAX);
          EncXchg(3, OpReg(kEAX), 0, kAtESP, 0);
        }
        bytes += 4;
        break;
      case 1: case 2: case 5: case 6:
        EncPush(3, OpReg(kEAX), 0);
        if (IsImmOp(a.operand)) {
          // Small integers are widened to a full stack word by their own signedness: 0xFF is
          // pushed as -1 for kind 1 and as 255 for kind 5.
          EncMov(3, kOpImm, kind == 1 ? int32(int8_t(a.disp)) : kind == 2 ? int32(int16_t(a.disp))
                                        : kind == 5 ? int32(uInt8(a.disp)) : int32(uInt16(a.disp)),
                 OpReg(kEAX), 0);
        } else if (IsPtrIndOp(a.operand)) {
          PtrOf(a.disp, kEAX);
          EncMovx(kind == 1 || kind == 2, kind, kAtEAX, 0, kEAX);
        } else {
          Opnd src = a.operand;
          int32 disp = a.disp;
          if ((src & 0xFFFF) < 0x28 && (src & 7) == kESP && (src & 0x78) != 0) {
            // ESP-based data moved by the push just made
            if ((src & 0x78) == kModeInd) src = (src & ~0x78) | kModeIndOff, disp = 0;
            // What lay at ESP + 8 before EAX was saved is now at ESP + 12. A bare [ESP] operand
            // has no displacement, so it is first turned into the form with an offset.
            disp += 4;
          }
          EncMovx(kind == 1 || kind == 2, kind, src, disp, kEAX);
        }
        EncXchg(3, OpReg(kEAX), 0, kAtESP, 0);
        bytes += 4;
        break;
      case 52: case 53:
        EncPush(3, OpReg(kEAX), 0);
        EncMov(3, a.operand, a.disp, OpReg(kEAX), 0);
        // The operand's value is followed once more, so the callee gets the pointer stored at that
        // place rather than the operand's value itself.
        EncMov(3, kAtEAX, 0, OpReg(kEAX), 0);
        EncXchg(3, OpReg(kEAX), 0, kAtESP, 0);
        bytes += 4;
        break;
      case 10:
        EncPush(3, OpReg(kEAX), 0);
        GenAddressOf(a.operand, a.disp, kEAX);
        // The eight bytes go on in two halves. The low one is pushed below the saved EAX, then the
        // high one is exchanged into that slot at ESP + 4, which keeps the value in memory order
        // and gives EAX back.
        EncPush(3, kAtEAX, 0);
        EncMov(3, OpMem(kEAX), 4, OpReg(kEAX), 0);
        EncXchg(3, OpReg(kEAX), 0, OpMem(kESP), 4);
        bytes += 8;
        break;
      default:
        EncPush(3, a.operand, a.disp);
        bytes += 4;
        break;
    }
  }
  // For kind 10 the caller is told 0 and so takes nothing off the stack after the call; the
  // arguments are then the callee's to remove.
  return callType == 10 ? 0 : bytes;
}

void GenCallKXRT(int32 kxrtIndex, int32 argc, const ExtCallArg *args) {
  const int32 kind = CallKind(kxrtIndex);
  // ECX and EDX are saved below the arguments' callers' data and restored at the end. EAX is not
  // written after the call, so a result in it reaches the caller.
  GenPushEcxEdx();
  const int32 bytes = GenPushExtArgs(kind, argc, args);
  if (kind == 10) {
    EncCallKXRT(kxrtIndex);
  } else {
    // The routine is compiled code that expects the stack 16-aligned at
    // the call: the arguments are pushed again on an aligned copy, below
    // the pointer to the first ones.
    EncMov(3, OpReg(kESP), 0, OpReg(kEDX), 0);
    EncAlu(kAluAnd, 3, kOpImm, -16, OpReg(kESP), 0);
    // The saved stack pointer and the arguments take 4 + bytes, and the padding fills that up to a
    // multiple of 16. With 8 bytes of arguments it is 4; with none it is 12.
    if (const int32 pad = (16 - (4 + bytes) % 16) % 16) Lea(OpMem(kESP), -pad, kESP);
    EncPush(3, OpReg(kEDX), 0);
    for (int32 at = bytes - 4; at >= 0; at -= 4) EncPush(3, at ? OpMem(kEDX) : kModeInd | kEDX, at);
    EncCallKXRT(kxrtIndex);
    // The old ESP is read from the slot just above the copied arguments, not from EDX, which the
    // callee may change. This needs a callee that leaves its arguments on the stack.
    EncMov(3, bytes ? OpMem(kESP) : kAtESP, bytes, OpReg(kESP), 0);
  }
  if (bytes) Lea(OpMem(kESP), bytes, kESP);
  EncPop(3, OpReg(kEDX), 0);
  EncPop(3, OpReg(kECX), 0);
  // The reset empties the x87 stack, so nothing the caller still needs may be held there across a
  // routine of kind 8.
  if (kind == 8) EncFFixed(kFninit);
}

void GenLoadKXRTAddress(int32 kxrtIndex, int32 reg, int32) {
  if (reg < 0 || reg > 7) {
    CondError("a run-time address into something other than a register");
    return;
  }
  const uInt8 mov[5] = {uInt8(0xB8 + reg), 'K', 'X', 'R', 'A'};
  GenEmitBytes(mov, 5);
  // The reference points at the last four bytes emitted, the immediate of the MOV, so it has to be
  // recorded before anything else is emitted.
  GenKXRTRef(kxrtIndex, G().pc - 4);
}

void GenCallLabel(int32 label, int32 argc, const ExtCallArg *args) {
  const int32 bytes = GenPushExtArgs(3, argc, args);
  EncCallLabel(label);
  if (bytes) Lea(OpMem(kESP), bytes, kESP);
}

void GenCallDSProc(int32 mode, int32 procIndex, int32 argc, const ExtCallArg *args) {
  if (procIndex < 0 || procIndex >= kGenProcSlots) {
    CondError("a data-space procedure outside the slots");
    return;
  }
  const int32 bytes = GenPushExtArgs(3, argc, args);
  // The slots are four-byte code addresses starting at offset 20: procedure 3 is called through
  // offset 32.
  const int32 slot = 20 + 4 * procIndex;
  if (mode == 0) {
    EncCallOp(kOpDS, slot);
  } else {
    // Calls through another data space without changing a register. The return address l is pushed
    // by hand, then the procedure's address is worked out in EAX and exchanged into the stack, and
    // RET jumps to it. The procedure's own return then lands on l with the arguments on top.
    const int32 l = GenNewLabel();
    EncPush(3, OpReg(kEAX), 0);
    GenLabelAddress(l, kEAX);
    EncXchg(3, OpReg(kEAX), 0, kAtESP, 0);
    // Mode 1 goes through the word at 204 and then offset 4 of what it points to. Another nonzero
    // mode is itself the data-space offset of the pointer, which is followed at offset 0.
    EncPush(3, kOpDS, mode == 1 ? 204 : mode);
    EncXchg(3, OpReg(kEAX), 0, kAtESP, 0);
    EncMov(3, mode == 1 ? OpMem(kEAX) : kAtEAX, mode == 1 ? 4 : 0, OpReg(kEAX), 0);
    EncMov(3, OpMem(kEAX), slot, OpReg(kEAX), 0);
    EncXchg(3, OpReg(kEAX), 0, kAtESP, 0);
    EncRet(0);
    GenDefineLabel(l);
  }
  if (bytes) Lea(OpMem(kESP), bytes, kESP);
}

// The value at offset 12 of the header chooses the road. Below 4, entry is a selector stored for a
// single dispatcher; from 4 on, it is a byte offset into the table that offset 16 points to. EAX
// and EDI are overwritten.
void GenCallKXSBEntry(int32 dsOffset, int32 argOffset, int32, int32 entry, int32 popBytes) {
  const int32 l1 = GenNewLabel(), l2 = GenNewLabel();
  EncMov(3, kOpDS, dsOffset, OpReg(kEDI), 0);
  EncMov(3, OpMem(kEDI), 12, OpReg(kEAX), 0);
  EncCmp(3, kOpImm, 4, OpReg(kEAX), 0);
  EncJcc(kCcGE, 2, l1);
  Lea(kOpDS, argOffset, kEAX);
  // A dispatcher finds its argument word and the entry's selector in the
  // first two words of the module's header, where the loader hands it its
  // load and save messages (the header is twelve words: nothing lies past
  // them).
  EncMov(3, OpReg(kEAX), 0, OpMem(kEDI), 0);
  EncMov(3, kOpImm, entry, OpMem(kEDI), 4);
  // EDI is replaced last, because the two stores before it still address the header through it.
  EncMov(3, OpMem(kEDI), 16, OpReg(kEDI), 0);
  EncJmpLabel(2, l2);
  GenDefineLabel(l1);
  EncMov(3, OpMem(kEDI), 16, OpReg(kEDI), 0);
  EncMov(3, OpMem(kEDI), entry, OpReg(kEDI), 0);
  GenDefineLabel(l2);
  EncCallOp(OpReg(kEDI), 0);
  if (popBytes) Lea(OpMem(kESP), popBytes, kESP);
  // These pops match a GenPushEcxEdx that the caller must have emitted before pushing the
  // arguments; popBytes has to cover exactly what lies above the two registers.
  EncPop(3, OpReg(kEDX), 0);
  EncPop(3, OpReg(kECX), 0);
  EncFFixed(kFninit);
}

// Expects the arguments to be on the stack already. The result is stored before they are dropped
// and before the x87 check, which could otherwise reset the unit while it still holds a floating
// result.
void GenExtCallReturn(int32 dsOffset, int32 retType, Opnd dst, int32 dstDisp, int32 hasResult, int32 popBytes) {
  EncMov(3, kOpDS, dsOffset, OpReg(kEDI), 0);
  EncCallOp(OpReg(kEDI), 0);
  if (retType && hasResult) {
    switch (retType) {
      case 1: case 2: case 3: case 5: case 6: case 7:
        // The destination may be a datum reached through a pointer.
        GenMove(retType, OpReg(kEAX), 0, dst, dstDisp);
        break;
      case 9: case 10:
        if (IsPtrIndOp(dst))
          EncFMem(kFStorePop, retType, GenAddressOf(dst, dstDisp, kEDI), 0);
        else
          EncFMem(kFStorePop, retType, dst, dstDisp);
        break;
      case 52: case 53: {
        // XStrToLStr(text, &string, mode): the function answers a pointer to
        // its text, 2 zero-terminated, 3 length-byte.
        const ExtCallArg args[3] = {{3, OpReg(kEAX), 0, 0}, {-8, dst, dstDisp, 0}, {3, kOpImm, retType - 50, 0}};
        GenCallKXRT(1454, 3, args);
        break;
      }
      default:
        DBPrintf("GenCallExtFunc: bad return type");
        G().errors |= kGenErrReported;
        break;
    }
  }
  if (popBytes) Lea(OpMem(kESP), popBytes, kESP);
  // The x87 unit is reset when the function left it otherwise than the
  // engine keeps it (a value on its stack, or another control word); a
  // reset after every call would cost more than the call itself.
  // EAX (a result) is kept; the control word is read into a second slot.
  const int32 reset = GenNewLabel(), kept = GenNewLabel();
  // The first slot keeps EAX, since the status read overwrites AX; the second is scratch space for
  // the control word.
  EncPush(3, OpReg(kEAX), 0);
  EncPush(3, OpReg(kEAX), 0);
  static const uInt8 kStatus[] = {0xDF, 0xE0, 0x66, 0xA9, 0x00, 0x38};  // FNSTSW AX; TEST AX, 0x3800
  GenEmitBytes(kStatus, int32(sizeof kStatus));
  // The mask picks the stack-top field of the status word, which is 0 after a reset. One value
  // left behind moves it to 7, so the test is nonzero and the unit is reset.
  EncJcc(kCcNE, 1, reset);
  static const uInt8 kControl[] = {0xD9, 0x3C, 0x24, 0x66, 0x81, 0x3C, 0x24, 0x7F, 0x03};  // FNSTCW [ESP]; CMP word [ESP], 0x37F
  GenEmitBytes(kControl, int32(sizeof kControl));
  // 0x37F is the control word that FNINIT itself loads, so the reset is skipped only when it would
  // change neither the stack top nor the control word.
  EncJcc(kCcE, 1, kept);
  GenDefineLabel(reset);
  EncFFixed(kFninit);
  GenDefineLabel(kept);
  // The first pop discards the scratch slot and the second restores the result.
  EncPop(3, OpReg(kEAX), 0);
  EncPop(3, OpReg(kEAX), 0);
}

void GenPushEcxEdx() {
  EncPush(3, OpReg(kECX), 0);
  EncPush(3, OpReg(kEDX), 0);
}
void GenPushSiDi() {
  EncPush(3, OpReg(kESI), 0);
  EncPush(3, OpReg(kEDI), 0);
}
void GenPopSiDi() {
  EncPop(3, OpReg(kEDI), 0);
  EncPop(3, OpReg(kESI), 0);
}

void GenStackAlloc(int32 n, Opnd op, int32 disp) {
  // Rounds up to whole stack words, so 5 bytes take 8. GenPopBytes rounds the same way and must be
  // given the same n.
  const int32 m = (n + 3) & ~3;
  Lea(OpMem(kESP), -m, kESP);
  EncMov(3, OpReg(kESP), 0, op, disp);
}

void GenPopBytes(int32 n) { Lea(OpMem(kESP), (n + 3) & ~3, kESP); }

// ---- Procedures ----

int32 GenProcEntry() {
  CodeGenState &g = G();
  g.tempsSize = 0;
  g.inSubroutine = true;
  const int32 at = g.pc;
  EncEnter(kOpImm, 0, kOpImm, 0);
  for (int32 r : {kEBX, kECX, kEDX, kESI, kEDI}) EncPush(3, OpReg(r), 0);
  return at;
}

int32 GenProcExit(int32 entryPC) {
  CodeGenState &g = G();
  // tempsSize counts downwards from 0, so its negative is the frame's size in bytes.
  const int32 t = g.tempsSize;
  g.inSubroutine = false;
  if (-t > 0x7FFF) GenCompilerError("too many temps: sz=0x%lx", long(-t));
  if (g.errors) return g.tempsMax;
  // The 16-bit size follows ENTER's opcode byte, hence entryPC + 1. The bounds test skips the
  // patch when there is no code buffer or the position is not inside the emitted code.
  if (g.code && entryPC >= 0 && entryPC + 3 <= g.pc) {
    const uInt16 size = uInt16(-t);
    std::memcpy(*g.code + entryPC + 1, &size, 2);
  }
  // The reverse of the pushes in GenProcEntry, so the body must leave ESP where it found it. EAX
  // is not among them and can carry a result out.
  for (int32 r : {kEDI, kESI, kEDX, kECX, kEBX}) EncPop(3, OpReg(r), 0);
  EncByte(kLeave);
  EncRet(0);
  if (-t > g.tempsMax) g.tempsMax = -t;
  return g.tempsMax;
}

// GenRestoreAllReturn takes these registers off in the opposite order, so the two byte lists have
// to be changed together.
void GenSaveAllEnter() {
  static const uInt8 enter[10] = {0x55, 0x8B, 0x6C, 0x24, 0x08, 0x53, 0x51, 0x52, 0x56, 0x57};
  GenEmitBytes(enter, 10);
}

void GenRestoreAllReturn() {
  static const uInt8 leave[6] = {0x5F, 0x5E, 0x5A, 0x59, 0x5B, 0x5D};
  GenEmitBytes(leave, 6);
  EncRet(0);
}

void GenReturn() { EncRet(0); }

void GenReturnZero() {
  EncMov(3, kOpImm, 0, OpReg(kEAX), 0);
  EncRet(0);
}

void GenReturnTrailerAddress() {
  static const uInt8 code[13] = {0xE8, 0, 0, 0, 0, 0x58, 0x05, 7, 0, 0, 0, 0xC3, 0x90};
  GenEmitBytes(code, 13);
  G().afterJump = true;
}

void GenJumpToDSCode(Opnd op, int32 disp) {
  // EBP is loaded before the jump address is read, so offset 84 is taken from the data space being
  // entered.
  if ((op & 0xFFFF) != kEBP) EncMov(3, op, disp, OpReg(kEBP), 0);
  EncMov(3, kOpDS, 84, OpReg(kEDX), 0);
  EncJmpOp(OpReg(kEDX), 0);
  G().afterJump = true;
}

void GenJumpWithDS(Opnd op, int32 disp, int32 targetReg, int32) {
  // EBP is refused because it is overwritten with the data space just before the jump through
  // targetReg.
  if (targetReg < 0 || targetReg > 7 || targetReg == kEBP) {
    CondError("a jump with a data space through something other than a register");
    return;
  }
  EncMov(3, op, disp, OpReg(kEBP), 0);
  EncJmpOp(OpReg(targetReg), 0);
  G().afterJump = true;
}

// The stored selector:offset pair is read flat: the selector names the
// same flat memory, and GS is the C library's thread block here.
void GenFarLoadTest(int32, int32 offset, int32 label) {
  EncMov(3, kOpDS, offset + 40, OpReg(kEAX), 0);
  EncMov(3, OpMem(kEAX), 40, OpReg(kEDI), 0);
  EncMov(3, kModeInd | kEDI, 0, OpReg(kEAX), 0);
  // Only the low byte of the word read is tested. The jump is a short one, so the label must lie
  // within 127 bytes; EDI is left holding the pointer.
  EncCmp(1, kOpImm, 0, OpReg(kEAX), 0);
  EncJcc(kCcNE, 1, label);
}

// A breakpoint stops nothing: INT3 would end a process without a debugger.
// The message is reported when the code is made, and the code keeps its
// address in EAX at a NOP where a debugger can stop.
void GenBreakpoint(const char *message) {
  CodeGenState &g = G();
  const char *text = message ? message : "";
  DBPrintf("breakpoint in generated code at 0x%lx: %s", long(g.pc), text);
  // Without a context there is no data space to hold the text, so a bare NOP marks the place;
  // subroutines get the same.
  if (g.inSubroutine || !g.ctx) {
    EncByte(kNop);
    return;
  }
  const int32 len = int32(std::strlen(text)) + 1;
  const int32 at = DSAllocBlock(*g.ctx, len, kTMEntryFlag, 1);
  if (g.ctx->errors) g.errors |= kGenErrLists;
  // The text is copied only if the block lies inside the data space's present capacity,
  // terminating zero included.
  if (!g.errors && g.ctx->alloc.dsHandle && at + len <= g.ctx->alloc.dsCapacity)
    std::memcpy(*g.ctx->alloc.dsHandle + at, text, size_t(len));
  EncPush(3, OpReg(kEAX), 0);
  Lea(kOpDS, at, kEAX);
  EncByte(kNop);
  EncPop(3, OpReg(kEAX), 0);
}

// Reduces an operand to [reg] and returns that form, to be used with displacement 0. A
// pointer-indirect operand has its pointer loaded, others have their address computed. A bad
// register is reported and [EAX] returned.
Opnd GenAddressOf(Opnd op, int32 disp, int32 reg) {
  if (!GEN_CHECK(reg >= 0 && reg <= 7)) return kModeInd | kEAX;
  if (IsPtrIndOp(op))
    PtrOf(disp, reg);
  else
    Lea(op, disp, reg);
  return kModeInd | reg;
}

void GenLoadAddress(Opnd op, int32 disp, Opnd reg) { EncLea(op, disp, reg); }
int32 GenKeep1(int32 a) { return a; }
int32 GenKeep2(int32, int32 b) { return b; }

// ---- The table ----

BackendTable &Backend() {
  // The table is zeroed on first use, so its entries are null until BackendInit has run.
  static BackendTable table{};
  return table;
}

BackendFloatTable &BackendFloat() {
  static BackendFloatTable table{};
  return table;
}

MgErr BackendInit() {
  BackendTable &t = Backend();
  t.opndKinds = OpndKinds;
  t.regRoles = RegRoles;
  t.regRoles2 = RegRoles;
  t.frameOps = FrameOps;
  t.genTestSetEAX = GenTestSetEAX;
  t.genCaseJumpTable = GenCaseJumpTable;
  t.genJumpTableDispatch = GenJumpTableDispatch;
  t.genJumpWithDS = GenJumpWithDS;
  t.genProcEntry = GenProcEntry;
  t.genTestSet = GenTestSet;
  t.genAdd = GenAdd;
  t.genPatchRef = GenPatchRef;
  t.genAnd = GenAnd;
  t.genShl = GenShl;
  t.genCallLabel = GenCallLabel;
  t.genSar = GenSar;
  t.genPopSiDi = GenPopSiDi;
  t.genPopBytes = GenPopBytes;
  t.genKeep2 = GenKeep2;
  t.genCallKXSBEntry = GenCallKXSBEntry;
  t.genKeep1 = GenKeep1;
  t.wNullProc1 = t.wNullProc2 = t.wNullProc3 = t.wNullProc4 = t.wNullProc5 = WNullProc;
  t.genLoadAddress = GenLoadAddress;
  t.genJump = GenJump;
  t.genAddressOf = GenAddressOf;
  t.genPushNodeArgs = GenPushNodeArgs;
  t.genNeg = GenNeg;
  t.genStackAlloc = GenStackAlloc;
  t.genLabelAddress = GenLabelAddress;
  t.genShr = GenShr;
  t.genBreakpoint = GenBreakpoint;
  t.genNot = GenNot;
  t.genCall = GenCall;
  t.genPushEcxEdx = GenPushEcxEdx;
  t.genRol = GenRol;
  t.genRor = GenRor;
  t.genSub = GenSub;
  t.genProcExit = GenProcExit;
  t.genCallDSProc = GenCallDSProc;
  t.genXor = GenXor;
  t.genCmpBranch = GenCmpBranch;
  t.genTestBranch = GenTestBranch;
  t.genPushSiDi = GenPushSiDi;
  t.genReturnZero = GenReturnZero;
  t.genJumpTableEntry = GenJumpTableEntry;
  t.genOr = GenOr;
  t.genReturn = GenReturn;
  t.genCallKXRT = GenCallKXRT;
  t.patchKXRTRefs = PatchKXRTRefs;
  t.genPushExtArgs = GenPushExtArgs;
  t.genCurrentPC = GenCurrentPC;
  t.genRestoreAllReturn = GenRestoreAllReturn;
  t.genJumpToDSCode = GenJumpToDSCode;
  t.genReturnTrailerAddress = GenReturnTrailerAddress;
  t.genSaveAllEnter = GenSaveAllEnter;
  t.genFarLoadTest = GenFarLoadTest;
  t.genExtCallReturn = GenExtCallReturn;
  t.genLoadKXRTAddress = GenLoadKXRTAddress;
  t.genCmpSetEAX = GenCmpSetEAX;
  t.genFSpillReserve = GenFSpillReserve;
  t.genFSpillRelease = GenFSpillRelease;
  t.genFMove = GenFMove;
  t.genFConvert = UfpConvert;
  t.genFPushToStack = GenFPushToStack;
  t.genFPopFromStack = GenFPopFromStack;
  t.genStoreReg = GenStoreReg;
  t.genMoveBlock = GenMoveBlock;
  t.genSwapBytes = GenSwapBytes;
  t.genRclBit = GenRclBit;
  t.genCopyBlock = GenCopyBlock;
  t.genRcrBit = GenRcrBit;
  t.genClear = GenClear;
  t.genDivide = GenDivide;
  t.genClearBlock = GenClearBlock;
  t.genMul = GenMul;
  t.genNormalizeBool = GenNormalizeBool;
  t.genSwapLong = GenSwapLong;
  t.genDRLoad = genDRLoad;
  t.genMove = GenMove;
  t.genConvert = GenConvert;
  BackendFloatTable &f = BackendFloat();
  // Filled by position, so this list must follow the member order of BackendFloatTable. Swapping
  // two functions of the same signature, such as UfpComplexToPolar and UfpPolarToComplex, would
  // still compile.
  f = {UfpSpill, UfpFill, GenFPopAll, UfpMatchLabel, UfpExchange, UfpLoadOp, UfpStore, UfpLoadEntry,
       UfpStoreEntry, UfpConst, UfpImmediate, UfpUnop, UfpBinop, UfpTestBranch, UfpCompareBranch, UfpCompare,
       UfpComplexDivide, UfpComplexToPolar, UfpPolarToComplex, UfpComplexUnop, UfpComplexSinCos};
  // The optional hooks stay empty.
  t.hook1 = t.hook2 = nullptr;
  t.fStackDepth = kFStackDepth;
  t.fSpillType = kFSpillType;
  // Run-time routines of generated moves whose owners are not built yet.
  InstallWalkStandIns();
  return mgNoErr;
}

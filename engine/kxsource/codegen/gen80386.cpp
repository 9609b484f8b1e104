// The IA-32 back end: tables, encoders, control flow and calls (kxbackend.h).
#include <cstring>

#include "genopnd.h"
#include "kxbackend.h"
#include "mgdebug.h"

using namespace genop;

// ---- Tables ----

const int32 OpndKinds[5] = {kModeReg, kOpImm, kOpLabel, kModeInd, kModeIndOff};
int32 RegRoles[13] = {kEAX, kESI, kEDI, kEBX, kEBP, kESP, kEAX, kECX, kEDI, kEBX, kEDX, kESI, kEDI};
namespace {
// The frame helpers give an operand kind and a displacement for slot a. Arguments start at
// [EBP+8], so a = 2 gives 8 + 4 * 2 = 16.
Opnd FrameArg(int32) { return kOpDS; }
Opnd FramePtr(int32) { return kOpPtrInd; }
// Saved slots are addressed through ESP, so their displacements hold only while nothing more has
// been pushed.
Opnd FrameSaved(int32) { return kModeIndOff | kESP; }
int32 FrameArgDisp(int32 a) { return 8 + 4 * a; }
int32 FrameSavedDisp(int32 a) { return 28 + 4 * a; }
}  // namespace
// Each row pairs an operand function with its displacement function. The first two rows share
// FrameArgDisp because a pointer argument sits in the same slot as a plain one and differs only in
// being followed.
const FrameOp FrameOps[3] = {{FrameArg, FrameArgDisp}, {FramePtr, FrameArgDisp}, {FrameSaved, FrameSavedDisp}};
// The index is the condition code minus 128. The results 16 and 17 lie above the sixteen processor
// conditions and have to be dealt with before encoding, since EncJcc keeps only the low four bits.
const uInt8 CondMapInt[15] = {17, 16, kCcE, kCcNE, kCcL, kCcLE, kCcG, kCcGE, 17, kCcBE, kCcB, kCcA, kCcAE, kCcNS, kCcS};
const uInt8 CondMapFloat[9] = {17, 16, kCcE, kCcNE, kCcB, kCcBE, kCcA, kCcAE, 17};
// Each entry is its index with the lowest bit flipped, the way the processor pairs its conditions;
// 16 and 17 form one more pair.
const uInt8 CondInvert[18] = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 17, 16};
// Classes 1, 2 and 3 select byte, word and dword encodings. Class 4 marks the 8-byte integers,
// codes 4 and 8, which IntClass refuses. Codes 9 to 14 are class 3 whatever their real size, so
// use GenNumSize for storage.
const uInt8 SizeClassTable[16] = {0, 1, 2, 3, 4, 1, 2, 3, 4, 3, 3, 3, 3, 3, 3, 0};

namespace {

// The type code the back end works with: the boolean is an unsigned byte,
// the marked variants 16 + n are n.
int32 BaseType(int32 type) {
  if (type == 33) return 5;
  // Code 25 becomes 9, for example. Code 24 is left as it is and so falls outside both tables,
  // giving class 0 and size 0.
  if (type >= 16 + 5 && type <= 16 + 14 && type != 16 + 8) return type - 16;
  return type;
}

}  // namespace

int32 SizeClass(int32 type) {
  const int32 t = BaseType(type);
  // Class 0 stands for an unknown type; IntClass turns it into a refusal.
  return t >= 0 && t < 16 ? SizeClassTable[t] : 0;
}

int32 GenNumSize(int32 type) {
  static const int32 sizes[15] = {0, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 10, 8, 16, 20};
  const int32 t = BaseType(type);
  return t >= 0 && t < 15 ? sizes[t] : 0;
}

bool TypeIsUnsigned(int32 type) {
  const int32 t = BaseType(type);
  return t == 5 || t == 6 || t == 7 || t == 8;
}

int32 MapIntCond(int32 cc) {
  // Code 130 gives CondMapInt[2], which is kCcE. Codes outside 128 to 142 pass through as
  // processor conditions.
  if (cc >= 128 && cc <= 142) return CondMapInt[cc - 128];
  return cc;
}

// Gives the condition that holds when the two compared operands trade places: a < b becomes b > a.
// This is not the inversion of CondInvert, which would turn "less" into "greater or equal".
int32 CondSwap(int32 cc) {
  switch (cc) {
    case kCcB: return kCcA;
    case kCcA: return kCcB;
    case kCcAE: return kCcBE;
    case kCcBE: return kCcAE;
    case kCcL: return kCcG;
    case kCcG: return kCcL;
    case kCcGE: return kCcLE;
    case kCcLE: return kCcGE;
    case kCcE:
    case kCcNE: return cc;
    default:
      GEN_CHECK(!"a condition without a swapped form");
      return cc;
  }
}

// ---- Operand helpers ----

namespace {

// Gathers the bytes of one encoding so that a refusal halfway leaves no partial instruction in the
// output. B does not test the capacity, so a sequence must fit 32 bytes; the longest, the pointer
// push, takes 16.
struct Buf {
  uInt8 b[32];
  int32 n = 0;
  bool ok = true;
  void B(int32 v) { b[n++] = uInt8(v); }
  // Words and dwords go out low byte first, as the processor reads them.
  void W(int32 v) { B(v), B(v >> 8); }
  void D(int32 v) {
    for (int32 i = 0; i < 4; ++i) B(v >> (8 * i));
  }
};

// A refused buffer emits nothing, so encoders may call this on every path without testing ok
// themselves.
void Flush(const Buf &b) {
  if (b.ok) GenEmitBytes(b.b, b.n);
}

bool Refuse(Buf &b, int32 line, const char *what) {
  b.ok = false;
  return GenCheck(false, "gen80386", line, what);
}
// This is a macro so that __LINE__ names the place of the refusal and not the body of Refuse.
#define REFUSE(b, what) Refuse((b), __LINE__, (what))

// The whole operand word is compared, not just the register field, so memory addressed through EAX
// does not match.
bool IsEAX(Opnd o) { return W16(o) == 0; }
bool IsSegReg(Opnd o) { return !Special(o) && Mode(o) == kModeSegReg; }
bool IsCtlReg(Opnd o) { return !Special(o) && Mode(o) == kModeCtlReg; }
bool Fits8(int32 v) { return v >= -128 && v <= 127; }

// ESP-based memory seen after one more push.
void PastPush(Opnd &o, int32 &disp) {
  // Indexed mode has no base register and absolute mode has no register at all, so a push moves
  // neither.
  if (!IsMem(o) || Mode(o) == kModeIndexed || Mode(o) == kModeAbs || Reg(o) != kESP) return;
  // ModRM ignores the displacement of a plain indirect operand, so [ESP] must first change to the
  // displaced mode before 4 can be added. [ESP] becomes [ESP+4] and [ESP+8] becomes [ESP+12].
  if (Mode(o) == kModeInd) {
    o = (o & ~0x78) | kModeIndOff;
    disp = 0;
  }
  disp += 4;
}

// Must run before the opcode is written. Callers pass class 0 when the opcode itself fixes the
// operand size, so that no 0x66 is added.
void Prefix(Buf &b, int32 cls, Opnd mem) {
  if (cls == 2) b.B(0x66);
  if (!IsMem(mem)) return;
  // The top three bits of a memory operand word choose the segment override; 0 and 7 give none.
  static const uInt8 seg[8] = {0, 0x3E, 0x26, 0x64, 0x65, 0x36, 0x2E, 0};
  if (const uInt8 p = seg[(W16(mem) >> 13) & 7]) b.B(p);
}

// Writes the ModRM byte with any SIB byte and displacement. r is either a register number or the
// opcode digit of a group instruction. The opcode must already be in the buffer, and an immediate
// must follow this call.
bool ModRM(Buf &b, int32 r, Opnd op, int32 disp) {
  if (!b.ok) return false;
  r &= 7;
  if (IsRegDir(op)) {
    // With r = 1 and register 3 the byte is 0xC0 | 8 | 3 = 0xCB.
    b.B(0xC0 | r << 3 | Reg(op));
    return true;
  }
  if (!IsMem(op)) return REFUSE(b, "an operand without an address form");
  const int32 reg = Reg(op), scale = (W16(op) >> 11) & 3, index = (W16(op) >> 8) & 7;
  switch (Mode(op)) {
    case kModeInd:
      disp = 0;
      [[fallthrough]];
    case kModeIndOff:
      // The short form without displacement does not exist for EBP, because that bit pattern means
      // an absolute address. [EBP] therefore goes out with a zero byte as displacement.
      if (disp == 0 && reg != kEBP) {
        b.B(r << 3 | reg);
        // Register number 4 in this field announces a SIB byte, so ESP as a base needs 0x24, which
        // says base ESP and no index.
        if (reg == kESP) b.B(0x24);
      } else if (Fits8(disp)) {
        b.B(0x40 | r << 3 | reg);
        if (reg == kESP) b.B(0x24);
        b.B(disp);
      } else {
        b.B(0x80 | r << 3 | reg);
        if (reg == kESP) b.B(0x24);
        b.D(disp);
      }
      return true;
    case kModeIndexed:
      // Index number 4 means "no index" in a SIB byte, so ESP cannot be scaled.
      if (reg == kESP) return REFUSE(b, "ESP as an index register");
      b.B(r << 3 | 4);
      // Base 5 without a displacement mode means a 32-bit displacement and no base, so four bytes
      // follow even when disp is zero.
      b.B(scale << 6 | reg << 3 | 5);
      b.D(disp);
      return true;
    case kModeBaseIndex:
      if (index == kESP) return REFUSE(b, "ESP as an index register");
      // The EBP rule of the plain indirect form holds here too: as a SIB base without displacement
      // it would be read as "no base".
      if (disp == 0 && reg != kEBP) {
        b.B(r << 3 | 4);
        b.B(scale << 6 | index << 3 | reg);
      } else if (Fits8(disp)) {
        b.B(0x44 | r << 3);
        b.B(scale << 6 | index << 3 | reg);
        b.B(disp);
      } else {
        b.B(0x84 | r << 3);
        b.B(scale << 6 | index << 3 | reg);
        b.D(disp);
      }
      return true;
    case kModeAbs:
      b.B(r << 3 | 5);
      b.D(disp);
      return true;
    default:
      return REFUSE(b, "an unknown operand mode");
  }
}

void Imm(Buf &b, int32 cls, int32 v) {
  if (cls == 1)
    b.B(v);
  else if (cls == 2)
    b.W(v);
  else
    b.D(v);
}

// A byte or word register operand must be one of EAX, ECX, EDX, EBX.
bool SizedRegOK(Buf &b, int32 cls, Opnd o) {
  // In byte forms the numbers 4 to 7 mean AH, CH, DH and BH, so a byte operation on ESI would
  // silently work on DH. Word forms do exist for these registers, but the back end refuses them
  // under the same rule.
  if ((cls == 1 || cls == 2) && IsRegDir(o) && Reg(o) >= 4) return REFUSE(b, "a byte or word form of ESP, EBP, ESI or EDI");
  return true;
}

int32 IntClass(Buf &b, int32 type) {
  const int32 cls = SizeClass(type);
  // Returning 0 leaves the buffer marked bad; callers test b.ok before they use the class.
  if (cls < 1 || cls > 3) {
    REFUSE(b, "an integer operation on a type without a register form");
    return 0;
  }
  return cls;
}

}  // namespace

// ---- Integer encoders ----

void EncAlu(int32 d, int32 type, Opnd src, int32 srcDisp, Opnd dst, int32 dstDisp) {
  Buf b;
  const int32 cls = IntClass(b, type);
  if (!b.ok || !SizedRegOK(b, cls, src) || !SizedRegOK(b, cls, dst)) return;
  // The low opcode bit selects the byte form when clear and the word or dword form when set; a
  // 0x66 prefix then tells word from dword.
  const int32 w = cls != 1;
  if (IsImm(src)) {
    if (IsEAX(dst)) {
      Prefix(b, cls, dst);
      // EAX has a form without a ModRM byte. With d = 5 and a dword the opcode is 5 << 3 | 4 | 1 =
      // 0x2D, followed by the full-width immediate.
      b.B(d << 3 | 4 | w);
      Imm(b, cls, srcDisp);
    } else if (IsRegDir(dst) || IsMem(dst)) {
      Prefix(b, cls, dst);
      if (cls == 1) {
        b.B(0x80);
        ModRM(b, d, dst, dstDisp);
        b.B(srcDisp);
      } else if (Fits8(srcDisp)) {
        // Opcode 0x83 sign-extends its byte to the operand size, so values from -128 to 127 save
        // one or three bytes. 128 would turn into -128 and takes the long form.
        b.B(0x83);
        ModRM(b, d, dst, dstDisp);
        b.B(srcDisp);
      } else {
        b.B(0x81);
        ModRM(b, d, dst, dstDisp);
        Imm(b, cls, srcDisp);
      }
    } else {
      REFUSE(b, "an immediate into an operand that is not a register or memory");
    }
  } else if (IsRegDir(src) && (IsRegDir(dst) || IsMem(dst))) {
    Prefix(b, cls, dst);
    b.B(d << 3 | w);
    ModRM(b, Reg(src), dst, dstDisp);
  } else if (IsMem(src) && IsRegDir(dst)) {
    Prefix(b, cls, src);
    // Bit 2 reverses the direction: the ModRM register field is now the destination and the memory
    // operand the source.
    b.B(d << 3 | 2 | w);
    ModRM(b, Reg(dst), src, srcDisp);
  } else {
    REFUSE(b, "memory to memory or an operand kind the operation has no form for");
  }
  Flush(b);
}

void EncCmp(int32 type, Opnd src, int32 srcDisp, Opnd dst, int32 dstDisp) {
  // EncAlu would refuse a narrow compare of ESP, EBP, ESI or EDI, so the whole register is
  // compared instead. Both operands must then hold values already widened to 32 bits.
  if (SizeClass(type) != 3 && IsRegDir(dst) && Reg(dst) >= 4) type = TypeIsUnsigned(type) ? 7 : 3;
  EncAlu(kAluCmp, type, src, srcDisp, dst, dstDisp);
}

void EncShift(int32 d, int32 type, Opnd count, int32 countImm, Opnd dst, int32 dstDisp) {
  Buf b;
  const int32 cls = IntClass(b, type);
  if (!b.ok || !SizedRegOK(b, cls, dst)) return;
  if (!IsRegDir(dst) && !IsMem(dst)) {
    REFUSE(b, "a shift of an operand that is not a register or memory");
    return;
  }
  const int32 w = cls != 1;
  // Only CL or an immediate can be encoded directly as a count; the cases further down bring the
  // count into ECX and call back into this branch. countImm is the count itself for an immediate
  // and a displacement for a memory count.
  if (W16(count) == kECX || IsImm(count)) {
    Prefix(b, cls, dst);
    if (!IsImm(count)) {
      b.B(0xD2 | w);
      ModRM(b, d, dst, dstDisp);
    } else if (countImm == 1) {
      b.B(0xD0 | w);
      ModRM(b, d, dst, dstDisp);
    } else {
      b.B(0xC0 | w);
      ModRM(b, d, dst, dstDisp);
      b.B(countImm);
    }
    Flush(b);
    return;
  }
  if (!IsRegDir(count) && !IsMem(count)) {
    REFUSE(b, "a shift count that is neither CL, an immediate, a register nor memory");
    return;
  }
  // ECX carries the count: an operand addressed through ECX would move.
  if (BasedOn(dst, kECX) || BasedOn(count, kECX)) {
    REFUSE(b, "a shift by a count operand of an operand addressed through ECX");
    return;
  }
  if (IsRegDir(dst) && Reg(dst) == kECX) {
    // The exchange puts the count in ECX and the value where the count was; the second exchange
    // puts both back. With ECX = 5 and EDX = 2, SHL works on EDX = 5 with CL = 2, and ECX ends as
    // 20 with EDX = 2 again.
    EncXchg(3, OpReg(kECX), 0, count, countImm);
    EncShift(d, type, OpReg(kECX), 0, count, countImm);
    EncXchg(3, OpReg(kECX), 0, count, countImm);
    return;
  }
  // ECX is borrowed. Since the push moves ESP, both operands must be corrected by PastPush before
  // the next use. MOV and POP leave the flags alone, so those of the shift survive.
  EncPush(3, OpReg(kECX), 0);
  PastPush(count, countImm);
  PastPush(dst, dstDisp);
  EncMov(3, count, countImm, OpReg(kECX), 0);
  EncShift(d, type, OpReg(kECX), 0, dst, dstDisp);
  EncPop(3, OpReg(kECX), 0);
}

void EncMov(int32 type, Opnd src, int32 srcDisp, Opnd dst, int32 dstDisp) {
  Buf b;
  const int32 cls = SizeClass(type);
  if (IsSegReg(src) || IsSegReg(dst)) {
    if (cls != 2) {
      REFUSE(b, "a segment register moved as other than 16 bits");
      return;
    }
    if (IsSegReg(src) && (IsRegDir(dst) || IsMem(dst))) {
      // Class 0 keeps out the 0x66 prefix: a segment register is 16 bits wide in memory without
      // it.
      Prefix(b, 0, dst);
      b.B(0x8C);
      ModRM(b, Reg(src), dst, dstDisp);
    } else if (IsSegReg(dst) && (IsRegDir(src) || IsMem(src))) {
      Prefix(b, 0, src);
      b.B(0x8E);
      ModRM(b, Reg(dst), src, srcDisp);
    } else {
      REFUSE(b, "a segment register move with another operand kind");
    }
    Flush(b);
    return;
  }
  // Control registers can be exchanged only with general registers, so there is no ModRM call and
  // no memory form.
  if (IsCtlReg(src) || IsCtlReg(dst)) {
    if (cls != 3) {
      REFUSE(b, "a control register moved as other than 32 bits");
    } else if (IsCtlReg(src) && IsRegDir(dst)) {
      b.B(0x0F), b.B(0x20), b.B(0xC0 | Reg(src) << 3 | Reg(dst));
    } else if (IsCtlReg(dst) && IsRegDir(src)) {
      b.B(0x0F), b.B(0x22), b.B(0xC0 | Reg(dst) << 3 | Reg(src));
    } else {
      REFUSE(b, "a control register move with another operand kind");
    }
    Flush(b);
    return;
  }
  // cls is already known; IntClass is called here to refuse types without a register form. It
  // could not stand earlier, since the segment and control cases have their own width rules.
  if (IntClass(b, type) == 0 || !SizedRegOK(b, cls, src) || !SizedRegOK(b, cls, dst)) return;
  const int32 w = cls != 1;
  if (IsRegDir(src)) {
    // EAX and AL have a shorter form for absolute addresses, in which the 32-bit address follows
    // the opcode directly without a ModRM byte.
    if (IsMem(dst) && Mode(dst) == kModeAbs && Reg(src) == kEAX) {
      Prefix(b, cls, dst);
      b.B(0xA2 | w);
      b.D(dstDisp);
    } else if (IsRegDir(dst) || IsMem(dst)) {
      Prefix(b, cls, dst);
      b.B(0x88 | w);
      ModRM(b, Reg(src), dst, dstDisp);
    } else {
      REFUSE(b, "a register moved into an operand that is not a register or memory");
    }
  } else if (IsRegDir(dst)) {
    if (IsMem(src) && Mode(src) == kModeAbs && Reg(dst) == kEAX) {
      Prefix(b, cls, src);
      b.B(0xA0 | w);
      b.D(srcDisp);
    } else if (IsImm(src)) {
      Prefix(b, cls, dst);
      // The register number is part of the opcode: a dword into EBX, register 3, starts with 0xB8
      // + 3 = 0xBB. Zero is not turned into an XOR, so a constant load keeps the flags.
      b.B((cls == 1 ? 0xB0 : 0xB8) + Reg(dst));
      Imm(b, cls, srcDisp);
    } else if (IsMem(src)) {
      Prefix(b, cls, src);
      b.B(0x8A | w);
      ModRM(b, Reg(dst), src, srcDisp);
    } else {
      REFUSE(b, "a move from an operand kind without a register form");
    }
  } else if (IsMem(dst) && IsImm(src)) {
    Prefix(b, cls, dst);
    b.B(0xC6 | w);
    ModRM(b, 0, dst, dstDisp);
    Imm(b, cls, srcDisp);
  } else {
    REFUSE(b, "memory to memory or an operand kind the move has no form for");
  }
  Flush(b);
}

// Pushes and pops always move 4 bytes, whatever the type, so that every
// pop matches its push.
void EncPush(int32 type, Opnd op, int32 disp) {
  Buf b;
  if (IsRegDir(op)) {
    b.B(0x50 + Reg(op));
  } else if (IsSegReg(op)) {
    // ES, CS, SS and DS have one-byte pushes; FS and GS, numbers 4 and 5, need the 0x0F escape.
    static const uInt8 one[4] = {0x06, 0x0E, 0x16, 0x1E};
    if (Reg(op) < 4)
      b.B(one[Reg(op)]);
    else if (Reg(op) < 6)
      b.B(0x0F), b.B(Reg(op) == 4 ? 0xA0 : 0xA8);
    else
      REFUSE(b, "an unknown segment register");
  } else if (IsImm(op)) {
    if (SizeClass(type) == 1) {
      // The processor sign-extends this byte, so the short form still fills a 4-byte slot.
      b.B(0x6A);
      b.B(disp);
    } else {
      b.B(0x68);
      b.D(disp);
    }
  } else if (IsMem(op)) {
    Prefix(b, 0, op);
    b.B(0xFF);
    ModRM(b, 6, op, disp);
  } else if (IsPtrInd(op)) {
    // PUSH 0; PUSH EAX; MOV EAX,[EBP+disp]; MOV EAX,[EAX]; MOV [ESP+4],EAX; POP EAX
    b.B(0x6A), b.B(0);
    // EAX is only borrowed: it is saved below the zeroed slot, which is therefore at [ESP+4] when
    // the value is stored, and the final pop restores it. The pointer is read through EBP, so the
    // two pushes do not disturb its address.
    b.B(0x50);
    b.B(0x8B);
    ModRM(b, kEAX, kOpDS, disp);
    b.B(0x8B), b.B(0x00);
    b.B(0x89), b.B(0x44), b.B(0x24), b.B(0x04);
    b.B(0x58);
  } else {
    REFUSE(b, "a push of an operand kind without a form");
  }
  Flush(b);
}

void EncPop(int32, Opnd op, int32 disp) {
  Buf b;
  if (IsRegDir(op)) {
    b.B(0x58 + Reg(op));
  } else if (IsSegReg(op)) {
    static const uInt8 one[4] = {0x07, 0, 0x17, 0x1F};
    // The processor has no pop into CS, hence the unused zero in the table.
    if (Reg(op) == 1 || Reg(op) > 5)
      REFUSE(b, "a pop into CS or an unknown segment register");
    else if (Reg(op) < 4)
      b.B(one[Reg(op)]);
    else
      b.B(0x0F), b.B(Reg(op) == 4 ? 0xA1 : 0xA9);
  } else if (IsMem(op)) {
    // For an address through ESP the processor applies the displacement after it has raised ESP,
    // so disp counts from the stack top as it is after the pop.
    Prefix(b, 0, op);
    b.B(0x8F);
    ModRM(b, 0, op, disp);
  } else {
    REFUSE(b, "a pop into an operand kind without a form");
  }
  Flush(b);
}

void EncXchg(int32 type, Opnd a, int32 aDisp, Opnd bOp, int32 bDisp) {
  Buf b;
  const int32 cls = IntClass(b, type);
  if (!b.ok || !SizedRegOK(b, cls, a) || !SizedRegOK(b, cls, bOp)) return;
  // The one-byte form exists for EAX and AX only: AL has none.
  if (cls != 1 && IsRegDir(a) && IsRegDir(bOp) && (IsEAX(a) || IsEAX(bOp))) {
    Prefix(b, cls, a);
    b.B(0x90 + Reg(IsEAX(a) ? bOp : a));
  } else if (IsRegDir(a) && (IsRegDir(bOp) || IsMem(bOp))) {
    // An exchange is symmetric, so whichever operand is a register can fill the register field and
    // the other may be memory.
    Prefix(b, cls, bOp);
    b.B(0x86 | (cls != 1));
    ModRM(b, Reg(a), bOp, bDisp);
  } else if (IsRegDir(bOp) && IsMem(a)) {
    Prefix(b, cls, a);
    b.B(0x86 | (cls != 1));
    ModRM(b, Reg(bOp), a, aDisp);
  } else {
    REFUSE(b, "an exchange without a register");
  }
  Flush(b);
}

void EncUnary(int32 d, int32 type, Opnd op, int32 disp) {
  Buf b;
  const int32 cls = IntClass(b, type);
  if (!b.ok || !SizedRegOK(b, cls, op)) return;
  if (!IsRegDir(op) && !IsMem(op)) {
    REFUSE(b, "a unary operation on an operand that is not a register or memory");
    return;
  }
  Prefix(b, cls, op);
  // d is the ModRM digit that selects the operation within the 0xF6 and 0xF7 group.
  b.B(0xF6 | (cls != 1));
  ModRM(b, d, op, disp);
  Flush(b);
}

void EncTest(int32 type, Opnd src, int32 srcDisp, Opnd op, int32 disp) {
  Buf b;
  const int32 cls = IntClass(b, type);
  if (!b.ok || !SizedRegOK(b, cls, src) || !SizedRegOK(b, cls, op)) return;
  const int32 w = cls != 1;
  if (IsImm(src) && IsEAX(op)) {
    Prefix(b, cls, op);
    b.B(0xA8 | w);
    Imm(b, cls, srcDisp);
  } else if (IsImm(src) && (IsRegDir(op) || IsMem(op))) {
    Prefix(b, cls, op);
    b.B(0xF6 | w);
    ModRM(b, 0, op, disp);
    // TEST has no sign-extended byte form as EncAlu uses, so the immediate takes the full operand
    // width.
    Imm(b, cls, srcDisp);
  } else if (IsRegDir(src) && (IsRegDir(op) || IsMem(op))) {
    Prefix(b, cls, op);
    b.B(0x84 | w);
    ModRM(b, Reg(src), op, disp);
  } else {
    REFUSE(b, "a test with a memory source");
  }
  Flush(b);
}

void EncMovx(bool signExtend, int32 srcType, Opnd src, int32 srcDisp, int32 dstReg) {
  Buf b;
  const int32 cls = SizeClass(srcType);
  if (cls != 1 && cls != 2) {
    REFUSE(b, "a widening load of a type that is not a byte or word");
    return;
  }
  if (!SizedRegOK(b, cls, src)) return;
  if (!IsRegDir(src) && !IsMem(src)) {
    REFUSE(b, "a widening load from an operand kind without a form");
    return;
  }
  // The type describes the source; the result fills 32 bits, so no 0x66 is wanted even for a word.
  // That is also why dstReg may be ESI or EDI while a register source may not.
  Prefix(b, 0, src);
  b.B(0x0F);
  b.B(signExtend ? (cls == 1 ? 0xBE : 0xBF) : (cls == 1 ? 0xB6 : 0xB7));
  ModRM(b, dstReg, src, srcDisp);
  Flush(b);
}

void EncImul(int32 type, Opnd src, int32 srcDisp, Opnd dst, int32 dstDisp, int32 dst2Reg) {
  Buf b;
  int32 cls = IntClass(b, type);
  if (!b.ok) return;
  // Byte multiplication exists only with AL as a factor and AX as the result. Other cases are done
  // as words, because the low byte of the product depends only on the low bytes of the factors.
  if (cls == 1 && !(IsEAX(src) && IsEAX(dst) && dst2Reg == kEAX)) cls = 2;
  if (!SizedRegOK(b, cls, src) || !SizedRegOK(b, cls, dst) || !SizedRegOK(b, cls, OpReg(dst2Reg))) return;
  const int32 w = cls != 1;
  // The one-operand form also writes the high half of the product, into EDX or, for bytes, AH.
  // Callers must count EDX as lost for words and dwords here.
  if (IsEAX(dst) && dst2Reg == kEAX && !IsImm(src) && (IsRegDir(src) || IsMem(src))) {
    Prefix(b, cls, src);
    b.B(0xF6 | w);
    ModRM(b, 5, src, srcDisp);
  } else if (IsImm(src) && (IsRegDir(dst) || IsMem(dst))) {
    Prefix(b, cls, dst);
    // In this form dst is a factor that stays unchanged and dst2Reg receives dst times the
    // constant.
    if (Fits8(srcDisp)) {
      b.B(0x6B);
      ModRM(b, dst2Reg, dst, dstDisp);
      b.B(srcDisp);
    } else {
      b.B(0x69);
      ModRM(b, dst2Reg, dst, dstDisp);
      Imm(b, cls, srcDisp);
    }
  } else if (IsRegDir(src) || IsMem(src)) {
    Prefix(b, cls, src);
    // This form multiplies dst2Reg by src in place. dst is not encoded, so the other factor must
    // already be in dst2Reg.
    b.B(0x0F), b.B(0xAF);
    ModRM(b, dst2Reg, src, srcDisp);
  } else {
    REFUSE(b, "a multiply by an operand kind without a form");
  }
  Flush(b);
}

void EncLea(Opnd op, int32 disp, Opnd reg) {
  Buf b;
  if (!IsMem(op) || Special(reg) || Mode(reg) != kModeReg) {
    REFUSE(b, "an address of an operand that is not in memory, or into a non-register");
    return;
  }
  Prefix(b, 0, op);
  // The top bits of the register operand choose between a plain LEA, for 0, and the loads of a far
  // pointer into DS, ES, FS, GS or SS together with the register, for 1 to 5.
  switch ((W16(reg) >> 13) & 7) {
    case 0: b.B(0x8D); break;
    case 1: b.B(0xC5); break;
    case 2: b.B(0xC4); break;
    case 3: b.B(0x0F), b.B(0xB4); break;
    case 4: b.B(0x0F), b.B(0xB5); break;
    case 5: b.B(0x0F), b.B(0xB2); break;
    default: REFUSE(b, "an unknown load-address form"); return;
  }
  ModRM(b, Reg(reg), op, disp);
  Flush(b);
}

void EncSetcc(int32 cc, Opnd op, int32 disp) {
  Buf b;
  if (!SizedRegOK(b, 1, op)) return;
  if (!IsRegDir(op) && !IsMem(op)) {
    REFUSE(b, "a set of an operand that is not a register or memory");
    return;
  }
  Prefix(b, 0, op);
  // SETcc writes one byte, 0 or 1. The upper 24 bits of a register keep their old contents, so a
  // caller that needs a full integer must clear or widen it.
  b.B(0x0F), b.B(0x90 | (cc & 15));
  ModRM(b, 0, op, disp);
  Flush(b);
}

void EncString(StringOp op, int32 type, int32 rep) {
  Buf b;
  const int32 cls = IntClass(b, type);
  if (!b.ok) return;
  // Prefixes must come before the opcode. The instruction takes its addresses from ESI and EDI and
  // its repeat count from ECX, which the caller has to load first.
  if (rep == 1) b.B(0xF3);
  if (rep == 2) b.B(0xF2);
  if (cls == 2) b.B(0x66);
  b.B((op == kMovs ? 0xA4 : 0xAA) | (cls != 1));
  Flush(b);
}

void EncByte(uInt8 v) { GenEmitBytes(&v, 1); }

// ---- Control transfers ----

void EncJcc(int32 cc, int32 size, int32 label) {
  if (size == 1) {
    EncByte(uInt8(0x70 | (cc & 15)));
    // The reference is recorded before the placeholder goes out, while the output position is
    // still that of the field to be filled in.
    GenLabelRef(0, label);
    EncByte(0);
  } else {
    const uInt8 op[2] = {0x0F, uInt8(0x80 | (cc & 15))};
    GenEmitBytes(op, 2);
    GenLabelRef(1, label);
    // The processor counts a jump from the end of the 4-byte field, while the reference marks its
    // start; the placeholder -4 makes up the difference.
    GenEmitLong(-4);
  }
}

void EncJmpLabel(int32 size, int32 label) {
  if (size == 1) {
    EncByte(0xEB);
    GenLabelRef(0, label);
    EncByte(0);
  } else {
    EncByte(0xE9);
    GenLabelRef(1, label);
    GenEmitLong(-4);
  }
}

void EncJmpOp(Opnd op, int32 disp) {
  Buf b;
  if (!IsRegDir(op) && !IsMem(op)) {
    REFUSE(b, "a jump through an operand kind without a form");
    return;
  }
  Prefix(b, 0, op);
  b.B(0xFF);
  ModRM(b, 4, op, disp);
  // These NOPs follow an unconditional jump, so control does not fall into them.
  b.B(0x90), b.B(0x90), b.B(0x90);
  Flush(b);
}

void EncCallLabel(int32 label) {
  EncByte(0xE8);
  GenLabelRef(1, label);
  GenEmitLong(-4);
}

void EncCallKXRT(int32 kxrtIndex) {
  // The four letters only hold the place of the call displacement. They are already out when the
  // reference is made, so their address is the current position minus 4.
  const uInt8 call[5] = {0xE8, 'K', 'X', 'R', 'T'};
  GenEmitBytes(call, 5);
  GenKXRTRef(kxrtIndex, GenState().pc - 4);
}

void EncCallOp(Opnd op, int32 disp) {
  Buf b;
  if (!IsRegDir(op) && !IsMem(op)) {
    REFUSE(b, "a call through an operand kind without a form");
    return;
  }
  Prefix(b, 0, op);
  b.B(0xFF);
  ModRM(b, 2, op, disp);
  Flush(b);
}

void EncRet(int32 popBytes) {
  Buf b;
  if (popBytes == 0) {
    b.B(0xC3);
  } else {
    // This form removes popBytes of arguments after the return address; the count is limited to 16
    // bits.
    b.B(0xC2);
    b.W(popBytes);
  }
  b.B(0x90);
  Flush(b);
  GenState().afterJump = true;
}

void EncEnter(Opnd size, int32 sizeDisp, Opnd level, int32 levelDisp) {
  Buf b;
  if (!IsImm(size) || !IsImm(level)) {
    REFUSE(b, "ENTER with operands that are not immediates");
    return;
  }
  b.B(0xC8);
  b.W(sizeDisp);
  b.B(levelDisp);
  Flush(b);
}

// ---- x87 ----

void EncFMem(int32 op, int32 type, Opnd m, int32 disp, const void *immBytes) {
  Buf b;
  const int32 t = BaseType(type);
  if (IsImm(m)) {
    const int32 n = GenNumSize(type);
    if (!immBytes || n <= 0) {
      REFUSE(b, "a float constant without its bytes");
      return;
    }
    // CALL L; the constant; L: XCHG [ESP],EAX; op [EAX]; POP EAX
    const int32 l = GenNewLabel();
    // The CALL pushes the address of the byte after it, which is the first byte of the constant,
    // and jumps over the data. The exchange then moves that address into EAX and parks the old EAX
    // in the same stack slot, so the final pop restores both EAX and ESP.
    EncCallLabel(l);
    GenEmitBytes(immBytes, n);
    GenDefineLabel(l);
    const uInt8 xchg[3] = {0x87, 0x04, 0x24};
    GenEmitBytes(xchg, 3);
    EncFMem(op, type, kModeInd | kEAX, 0, nullptr);
    EncPop(3, OpReg(kEAX), 0);
    return;
  }
  if (!IsMem(m)) {
    REFUSE(b, "an x87 memory operation on an operand that is not in memory");
    return;
  }
  int32 opcode = 0, digit = 0;
  if (op >= 0 && op <= 7) {
    // The x87 has arithmetic only for 16- and 32-bit integers and for single and double in memory.
    // Other formats must be loaded onto the stack first.
    if (t == 4 || t == 11) {
      REFUSE(b, "x87 arithmetic with an int64 or extended operand in memory");
      return;
    }
    opcode = t == 2 ? 0xDE : t == 3 ? 0xDA : t == 9 ? 0xD8 : 0xDC;
    digit = op;
  } else if (op == kFLoad || op == kFStore || op == kFStorePop) {
    if (t == 4 || t == 11) {
      // For these two formats the processor has only the store that pops.
      if (op == kFStore) {
        REFUSE(b, "an int64 or extended store that keeps the value");
        return;
      }
      opcode = t == 4 ? 0xDF : 0xDB;
      digit = op == kFLoad ? 5 : 7;
    } else {
      opcode = t == 2 ? 0xDF : t == 3 ? 0xDB : t == 9 ? 0xD9 : 0xDD;
      digit = op == kFLoad ? 0 : op == kFStore ? 2 : 3;
    }
  } else {
    REFUSE(b, "an unknown x87 memory operation");
    return;
  }
  Prefix(b, 0, m);
  b.B(opcode);
  ModRM(b, digit, m, disp);
  Flush(b);
}

void EncFReg(FRegForm form, int32 op, int32 i) {
  // op is the operation digit 0 to 7 and i the stack register. Both are packed into the second
  // opcode byte, so they are checked before use.
  Buf b;
  if (op < 0 || op > 7 || i < 0 || i > 7) {
    REFUSE(b, "an x87 register operation out of range");
    return;
  }
  switch (form) {
    case kFToST0:
      b.B(0xD8), b.B(0xC0 | op << 3 | i);
      break;
    // The DC row has the subtract and divide digits swapped against their reversed forms, so op ^
    // 1 trades 4 with 5 and 6 with 7 to keep the meaning of op the same as in the D8 row.
    case kFToSTi:
      if (i == 0) {
        REFUSE(b, "ST(0) as the destination of the ST(i) form");
        return;
      }
      // The compares have no DC form a disassembler knows: D8 is the same.
      if (op == 2 || op == 3)
        b.B(0xD8), b.B(0xC0 | op << 3 | i);
      else
        b.B(0xDC), b.B(0xC0 | (op < 4 ? op : op ^ 1) << 3 | i);
      break;
    case kFToSTiPop:
      if (op == 2) {
        // The exchange comes first so that the old ST(i) is compared with the old ST(0), and the
        // pop drops the old ST(i).
        b.B(0xD9), b.B(0xC8 | i);
        b.B(0xD8), b.B(0xD8 | i);
      } else if (op == 3) {
        // The compare that pops both operands is fixed to ST(1).
        if (i != 1) {
          REFUSE(b, "a compare and double pop with other than ST(1)");
          return;
        }
        b.B(0xD9), b.B(0xC9);
        b.B(0xDE), b.B(0xD9);
      } else {
        b.B(0xDE), b.B(0xC0 | op << 3 | i);
      }
      break;
  }
  Flush(b);
}

void EncFRegMove(FRegMove which, int32 i) {
  Buf b;
  if (i < 0 || i > 7) {
    REFUSE(b, "an x87 register out of range");
    return;
  }
  switch (which) {
    case kFLdSt: b.B(0xD9), b.B(0xC0 + i); break;
    case kFXch: b.B(0xD9), b.B(0xC8 + i); break;
    case kFSt: b.B(0xDD), b.B(0xD0 + i); break;
    // With i = 0 this simply drops the top of the stack.
    case kFStp: b.B(0xDD), b.B(0xD8 + i); break;
    case kFFree: b.B(0xDD), b.B(0xC0 + i); break;
  }
  Flush(b);
}

void EncFFixed(FFixed which) {
  // Rows are in the order of FFixed. A new enumerator needs its row at the same position, since a
  // missing one at the end would be filled with zero bytes.
  static const uInt8 code[kFFixedCount][2] = {
      {0xD9, 0xEE}, {0xD9, 0xE8}, {0xD9, 0xEB}, {0xD9, 0xEA}, {0xD9, 0xE9}, {0xD9, 0xEC}, {0xD9, 0xED},
      {0xD9, 0xE0}, {0xD9, 0xE1}, {0xD9, 0xE4}, {0xD9, 0xE5}, {0xD9, 0xF0}, {0xD9, 0xF1}, {0xD9, 0xF2},
      {0xD9, 0xF3}, {0xD9, 0xF4}, {0xD9, 0xF5}, {0xD9, 0xF6}, {0xD9, 0xF7}, {0xD9, 0xF8}, {0xD9, 0xFA},
      {0xD9, 0xFC}, {0xD9, 0xFD}, {0xD9, 0xFE}, {0xD9, 0xFF}, {0xDE, 0xD9}, {0xDF, 0xE0}, {0xDB, 0xE3}};
  if (which < 0 || which >= kFFixedCount) {
    GEN_CHECK(!"an unknown x87 instruction");
    return;
  }
  GenEmitBytes(code[which], 2);
}

// ---- The integer operations of the table ----

void GenAdd(int32 t, Opnd s, int32 sd, Opnd d, int32 dd) { EncAlu(kAluAdd, t, s, sd, d, dd); }
void GenSub(int32 t, Opnd s, int32 sd, Opnd d, int32 dd) { EncAlu(kAluSub, t, s, sd, d, dd); }
void GenAnd(int32 t, Opnd s, int32 sd, Opnd d, int32 dd) { EncAlu(kAluAnd, t, s, sd, d, dd); }
void GenOr(int32 t, Opnd s, int32 sd, Opnd d, int32 dd) { EncAlu(kAluOr, t, s, sd, d, dd); }
void GenXor(int32 t, Opnd s, int32 sd, Opnd d, int32 dd) { EncAlu(kAluXor, t, s, sd, d, dd); }
// For the shifts ci is the count or, when the count is in memory, its displacement.
void GenShl(int32 t, Opnd c, int32 ci, Opnd d, int32 dd) { EncShift(kShl, t, c, ci, d, dd); }
void GenShr(int32 t, Opnd c, int32 ci, Opnd d, int32 dd) { EncShift(kShr, t, c, ci, d, dd); }
void GenSar(int32 t, Opnd c, int32 ci, Opnd d, int32 dd) { EncShift(kSar, t, c, ci, d, dd); }
void GenRol(int32 t, Opnd c, int32 ci, Opnd d, int32 dd) { EncShift(kRol, t, c, ci, d, dd); }
void GenRor(int32 t, Opnd c, int32 ci, Opnd d, int32 dd) { EncShift(kRor, t, c, ci, d, dd); }
void GenNeg(int32 t, Opnd op, int32 disp) { EncUnary(kNeg, t, op, disp); }
void GenNot(int32 t, Opnd op, int32 disp) { EncUnary(kNot, t, op, disp); }

// The instruction encoders, differentially: each input is a list of
// 12-byte tuples (operation, type, destination and source operands,
// displacement, immediate). Every tuple is encoded alone; an encoding the
// back end refuses must append nothing and fail the generation, and an
// accepted one must decode in objdump as the instruction meant, written
// here from the operands independently of the encoder. Without objdump the
// text is not compared.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "disassembly.h"
#include "enginefuzz.h"
#include "kxbackend.h"
#include "kxcode.h"
#include "kxcodegen.h"

namespace {

using kxtest::Disassemble;
using kxtest::HaveObjdump;

// The abort turns a failed check into a crash that the fuzzer can report with its input; the Check
// macro passes in the caller's line.
void CheckAt(bool ok, int line, const std::string &what) {
  if (ok) return;
  std::fprintf(stderr, "encode_fuzz: check at line %d failed: %s\n", line, what.c_str());
  abort();
}
#define Check(ok, what) CheckAt((ok), __LINE__, (what))

const int32 kTypes[7] = {1, 2, 3, 5, 6, 7, 33};
const char *const kReg32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
const char *const kReg16[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
// Numbers 4 to 7 name the high bytes in this class, so register 4 is ah here but esp in kReg32.
const char *const kReg8[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
// Indexed by the three segment bits of an operand word; an empty name means that Text adds no
// prefix.
const char *const kSeg[8] = {"", "ds", "es", "fs", "gs", "ss", "cs", ""};

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}
// Widening before the negation keeps INT32_MIN defined: it prints as -0x80000000. Zero prints as
// +0x0.
std::string Signed(int32 v) { return v < 0 ? "-" + Hex(uint32_t(-int64_t(v))) : "+" + Hex(uint32_t(v)); }

struct Operand {
  Opnd op = 0;
  int32 disp = 0;
};

// An operand from two bytes: kind (register, the memory modes, immediate)
// and registers; disp shared.
Operand MakeOperand(uint8_t kind, uint8_t regs, uint8_t seg, int32 disp, int32 imm) {
  // A regs byte of 0x5A, for example, gives reg 2, index 3 and scale 1: edx, ebx and a factor of
  // 2.
  const int32 reg = regs & 7, index = (regs >> 3) & 7, scale = (regs >> 6) & 3;
  const int32 segBits = (seg & 7) << 13;
  switch (kind % 7) {
    case 0: return {OpReg(reg), 0};
    case 1: return {kModeInd | reg | segBits, 0};
    case 2: return {kModeIndOff | reg | segBits, disp};
    case 3: return {OpIndexed(reg, scale) | segBits, disp};
    case 4: return {OpBaseIndex(reg, index, scale) | segBits, disp};
    case 5: return {kOpAbsolute | segBits, disp};
    // An immediate travels in disp, so callers pass both kinds of operand to the encoders in the
    // same way.
    default: return {kOpImm, imm};
  }
}

bool IsReg(Opnd o) { return (o & 0xFFFF) < 8; }
bool IsImm(Opnd o) { return (o & 0xFFFF) == kOpImm; }

int32 Cls(int32 type) { return SizeClass(type); }

std::string RegName(int32 cls, int32 r) { return cls == 1 ? kReg8[r] : cls == 2 ? kReg16[r] : kReg32[r]; }

// objdump's Intel text of an operand of the size class.
std::string Text(const Operand &o, int32 cls, bool sized = true) {
  const int32 w = o.op & 0xFFFF;
  if (IsReg(o.op)) return RegName(cls, w & 7);
  // This unpacks what MakeOperand packed: the index in bits 8 to 10, the scale in 11 and 12, the
  // segment in 13 to 15.
  const int32 mode = w & 0x78, reg = w & 7, index = (w >> 8) & 7, scale = (w >> 11) & 3;
  std::string size = !sized ? "" : cls == 1 ? "BYTE PTR " : cls == 2 ? "WORD PTR " : "DWORD PTR ";
  std::string seg = kSeg[(w >> 13) & 7];
  // An absolute address is printed with ds: even when no segment was chosen.
  if (mode == kModeAbs) return size + (seg.empty() ? "ds" : seg) + ":" + Hex(uint32_t(o.disp));
  std::string in;
  const int32 disp = mode == kModeInd ? 0 : o.disp;
  if (mode == kModeInd || mode == kModeIndOff) {
    in = kReg32[reg];
    // In x86 encoding a base of ebp without a displacement would mean an absolute address, so ebp
    // carries a zero one and the text shows +0x0. The scaled index without a base, below, has a
    // displacement in every case.
    if (disp != 0 || reg == kEBP) in += Signed(disp);
  } else if (mode == kModeIndexed) {
    in = std::string(kReg32[reg]) + "*" + std::to_string(1 << scale) + Signed(disp);
  } else {
    in = std::string(kReg32[reg]) + "+" + kReg32[index] + "*" + std::to_string(1 << scale);
    if (disp != 0 || reg == kEBP) in += Signed(disp);
  }
  return size + (seg.empty() ? "" : seg + ":") + "[" + in + "]";
}

// The value is cut to the operand's width before printing: -2 gives 0xfe for a byte, 0xfffe for a
// word and 0xfffffffe for a doubleword.
std::string ImmText(int32 cls, int32 v, bool signExtended8) {
  if (cls == 1) return Hex(uint8_t(v));
  if (signExtended8) v = int8_t(v);
  return cls == 2 ? Hex(uint16_t(v)) : Hex(uint32_t(v));
}

// The operation constants index this table directly; the blanks hold the places of operations that
// kAluOps does not list.
const char *const kAlu[8] = {"add", "or", "", "", "and", "sub", "xor", "cmp"};
const int32 kAluOps[6] = {kAluAdd, kAluOr, kAluAnd, kAluSub, kAluXor, kAluCmp};
const char *const kShift[8] = {"rol", "ror", "rcl", "rcr", "shl", "shr", "", "sar"};
const int32 kShiftOps[7] = {kRol, kRor, kRcl, kRcr, kShl, kShr, kSar};

// Builds the operands and the expected text from one tuple, encodes it in a generation of its own,
// then checks either the refusal or the bytes. Byte 0 gives both the kind and the operation: 9
// means ALU (9 % 3 = 0) and entry 3 of kAluOps, sub.
void OneTuple(const uint8_t *t) {
  const int32 op = t[0] % 3;  // 0 ALU, 1 MOV, 2 shift
  const int32 type = kTypes[t[1] % 7];
  const int32 cls = Cls(type);
  int32 disp = 0, imm = 0;
  std::memcpy(&disp, t + 4, 4);
  std::memcpy(&imm, t + 8, 4);
  if (t[1] & 0x80) disp = int8_t(disp);  // short displacements often
  if (t[1] & 0x40) imm = int8_t(imm);
  const Operand dst = MakeOperand(t[2], t[3], t[1] >> 3, disp, imm);
  // Flipping bits with 0x5A makes the source's register, index and scale differ from the
  // destination's. The displacement, immediate and segment are shared by both operands.
  const Operand src = MakeOperand(t[2] >> 4, t[3] ^ 0x5A, t[1] >> 3, disp, imm);
  std::string expect;
  GenBeginCode(nullptr, nullptr);
  GenOpenLabels(nullptr);
  switch (op) {
    case 0: {
      const int32 d = kAluOps[t[0] / 3 % 6];
      // The encoders take the source before the destination, the reverse of the Intel text built
      // below.
      EncAlu(d, type, src.op, src.disp, dst.op, dst.disp);
      // Word and doubleword forms can hold an immediate of -128 to 127 as one sign-extended byte;
      // the accumulator has its own immediate form.
      const bool short8 = cls != 1 && IsImm(src.op) && !(IsReg(dst.op) && (dst.op & 7) == 0) &&
                          src.disp >= -128 && src.disp <= 127;
      expect = std::string(kAlu[d]) + " " + Text(dst, cls) + "," +
               (IsImm(src.op) ? ImmText(cls, src.disp, short8) : Text(src, cls));
      break;
    }
    case 1: {
      EncMov(type, src.op, src.disp, dst.op, dst.disp);
      // A move between the accumulator and an absolute address has a special form, which objdump
      // prints without the size, as in mov eax,ds:0x10. The IsImm tests keep immediates out of the
      // mode comparison.
      const bool moffs = (IsReg(src.op) && (src.op & 7) == 0 && ((dst.op & 0x78) == kModeAbs) && !IsImm(dst.op)) ||
                         (IsReg(dst.op) && (dst.op & 7) == 0 && ((src.op & 0x78) == kModeAbs) && !IsImm(src.op));
      expect = "mov " + Text(dst, cls, !moffs) + "," + (IsImm(src.op) ? ImmText(cls, src.disp, false) : Text(src, cls, !moffs));
      break;
    }
    default: {
      const int32 d = kShiftOps[t[0] / 3 % 7];
      // A shift has no source operand from the tuple, so the top bit of its kind byte is free to
      // choose cl as the count.
      const bool byCL = t[2] & 0x80;
      const int32 count = imm & 31;
      EncShift(d, type, byCL ? OpReg(kECX) : kOpImm, count, dst.op, dst.disp);
      expect = std::string(kShift[d]) + " " + Text(dst, cls) + "," +
               (byCL ? "cl" : count == 1 ? "1" : Hex(uint8_t(count)));
      break;
    }
  }
  // The position and error bits are taken before the generation is closed, so they reflect the
  // encoder's work alone.
  const int32 pc = GenState().pc;
  const uint32_t errors = GenState().errors;
  std::vector<uint8_t> bytes;
  if (const uInt8 *p = GenCodeBytes()) bytes.assign(p, p + pc);
  GenCloseLabels();
  if (UHandle cs = GenEndCode(nullptr)) DisposeCodeSegment(cs);
  if (errors) {
    // Bytes left by a refused encoding would become part of the code around it.
    Check(pc == 0, "a refused encoding appended bytes: " + expect);
    Check(errors == kGenErrReported, "a refusal without its error bit");
    return;
  }
  // An x86 instruction is at most 15 bytes long.
  Check(pc > 0 && pc <= 15, "an accepted encoding of " + std::to_string(pc) + " bytes: " + expect);
  if (!HaveObjdump()) return;
  const std::vector<std::string> text = Disassemble(bytes);
  // More than one line would mean that stray bytes follow the instruction.
  Check(text.size() == 1, "not one instruction: " + expect);
  Check(text[0] == expect, "objdump reads \"" + text[0] + "\" for \"" + expect + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  // At most 64 tuples are taken, which bounds the disassembly work per input; a tail shorter than
  // 12 bytes is ignored.
  for (size_t at = 0; at + 12 <= size && at < 12 * 64; at += 12) OneTuple(data + at);
  kx::ClearRaisedFailures();
  return 0;
}

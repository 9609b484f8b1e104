// Moves, loads and integer operations of the back end, run in the test
// process against C++: every operand placement, the registers each
// operation must keep, widening, the conversions between number types,
// block moves and clears with guard bytes; and the byte lines of the
// common forms read back by objdump.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codegentest.h"
#include "failurelog.h"
#include "kxbackend.h"
#include "kxcode.h"
#include "kxcodegen.h"
#include "kxufp.h"

namespace {

using cgtest::Bytes;
using cgtest::DataImage;
using cgtest::Emit;
using cgtest::Proc;

// gtest takes ownership of the environment and runs its set-up before the first test. Keeping the
// returned pointer in a namespace-scope constant makes the registration happen during static
// initialization, so no main function is needed here.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new cgtest::Env);

// The order of the codes matters to the checks below: signed integers are 1 to 4, unsigned ones 5
// to 8, and a complex type minus 3 is the type of its parts, so C64 (13) has F64 (10) parts. Range
// tests such as type >= U8 && type <= U64 rest on this.
constexpr int32 I8 = 1, I16 = 2, I32 = 3, I64 = 4, U8 = 5, U16 = 6, U32 = 7, U64 = 8, F32 = 9, F64 = 10, FX = 11,
                C32 = 12, C64 = 13, CX = 14, BOOL = 33;
// These are operands for the calls that take an Opnd. The plain numbers kEAX and so on go to calls
// that take a register number, and the two forms are not interchangeable.
constexpr Opnd EAX = OpReg(kEAX), ECX = OpReg(kECX), EDX = OpReg(kEDX), EBX = OpReg(kEBX), ESI = OpReg(kESI);
constexpr Opnd IMM = kOpImm, PTR = kOpPtrInd;
// Byte offsets into the data space, spaced so that the tests' areas don't overlap. kA and kB are
// 32 bytes apart, kC takes eight slots of 12 bytes (700 to 795), kRegsAt is indexed by register
// number up to 1024 + 4 * 7, and the 300 bytes between kAreaA and kAreaB hold the 220 bytes that
// the block tests check.
constexpr int32 kA = 528, kB = 560, kC = 700, kPtr = 600, kRegsAt = 1024, kAreaA = 1200, kAreaB = 1500;
// ESP and EBP are left out: ESP is the stack pointer and EBP is the base of the data space, as the
// [ebp+0x258] operands of the golden lines show, so neither can hold a sentinel.
const int32 kWorkRegs[6] = {kEAX, kECX, kEDX, kEBX, kESI, kEDI};

// The low byte differs for each working register, so even a stray byte write or two exchanged
// registers show up. EBX, number 3, gets 0x13573333 and ESI, number 6, gets 0x13576666.
uint32_t Sentinel(int32 r) { return 0x13570000u + uint32_t(r) * 0x1111u; }

// Every working register := its sentinel.
void SetSentinels() {
  // This must be the first thing a procedure emits. Operand set-up comes after it and replaces the
  // sentinels of the registers it needs; emitted later, this would destroy the operands.
  for (int32 r : kWorkRegs) EncMov(I32, IMM, int32(Sentinel(r)), OpReg(r), 0);
}
// Every working register's 32 bits into the data space.
void SaveRegs() {
  // The stores address memory through EBP, so saving needs no working register and doesn't disturb
  // the values being recorded. It belongs after the operation under test.
  for (int32 r : kWorkRegs) EncMov(I32, OpReg(r), 0, kOpDS, kRegsAt + 4 * r);
}
// Meaningful only after a run of a procedure that ended with SaveRegs. Before that the slot holds
// whatever the data image started with.
uint32_t RegAfter(DataImage &ds, int32 r) { return uint32_t(ds.At(kRegsAt + 4 * r)); }

// Cuts v to the type and extends it again by the type's signedness: -1 as U8 becomes 255, and 255
// as I8 becomes -1. Place_ also uses the sign of Widened(type, -1) to tell signed from unsigned
// types.
int64_t Widened(int32 type, int64_t v) { return cgtest::AsType(type, v); }
// BOOL is answered here as one byte rather than passed to GenNumSize. The trailing underscore
// keeps the function apart from the type Bytes, which is already in scope.
int32 Bytes_(int32 type) { return type == BOOL ? 1 : GenNumSize(type); }

// ---- Golden byte lines ----

struct Row {
  const char *name;
  std::function<void()> emit;
  Bytes bytes;
  std::vector<std::string> text;
};

// The bytes pin the exact encoding, and the disassembly shows that the listed bytes mean the
// intended instructions. When a form changes on purpose, both columns of its row have to change
// together.
TEST(MoveBytes, TheCommonFormsHaveTheirByteLines) {
  const std::vector<Row> rows = {
      {"a byte into EAX, widened", [] { GenMove(I8, kOpDS, 600, EAX, 0); },
       {0x8A, 0x85, 0x58, 0x02, 0, 0, 0x0F, 0xBE, 0xC0}, {"mov al,BYTE PTR [ebp+0x258]", "movsx eax,al"}},
      {"memory to memory borrows EDX past an EAX base", [] { GenMove(I32, OpMem(kEAX), 4, kOpDS, 600); },
       {0x52, 0x8B, 0x50, 0x04, 0x89, 0x95, 0x58, 0x02, 0, 0, 0x5A},
       {"push edx", "mov edx,DWORD PTR [eax+0x4]", "mov DWORD PTR [ebp+0x258],edx", "pop edx"}},
      {"a pointer into ECX through ECX", [] { GenMove(I32, PTR, 600, ECX, 0); },
       {0x8B, 0x8D, 0x58, 0x02, 0, 0, 0x8B, 0x09}, {"mov ecx,DWORD PTR [ebp+0x258]", "mov ecx,DWORD PTR [ecx]"}},
      {"7 bytes: MOVSB, then REP MOVSW with ECX 3", [] { GenMoveBlock(7, kESI, 0, kEDI); },
       {0xA4, 0x51, 0xB9, 3, 0, 0, 0, 0xF3, 0x66, 0xA5, 0x59},
       {"movs BYTE PTR es:[edi],BYTE PTR ds:[esi]", "push ecx", "mov ecx,0x3",
        "rep movs WORD PTR es:[edi],WORD PTR ds:[esi]", "pop ecx"}},
      {"12 bytes: REP MOVSD with ECX 3", [] { GenMoveBlock(12, kESI, 0, kEDI); },
       {0x51, 0xB9, 3, 0, 0, 0, 0xF3, 0xA5, 0x59},
       {"push ecx", "mov ecx,0x3", "rep movs DWORD PTR es:[edi],DWORD PTR ds:[esi]", "pop ecx"}},
      {"a signed divide of EBX by ECX", [] { GenDivide(I32, ECX, 0, EBX, 0); },
       {0x50, 0x52, 0x89, 0xD8, 0x99, 0xF7, 0xF9, 0x89, 0xC3, 0x5A, 0x58},
       {"push eax", "push edx", "mov eax,ebx", "cdq", "idiv ecx", "mov ebx,eax", "pop edx", "pop eax"}},
      {"an unsigned word divide in memory: zero-extended, EDX cleared, stored back",
       [] { GenDivide(U16, ECX, 0, kOpDS, 600); },
       {0x50, 0x52, 0x8D, 0x85, 0x58, 0x02, 0, 0, 0x50, 0x0F, 0xB7, 0x00, 0xBA, 0, 0, 0, 0, 0xF7, 0xF1, 0x5A, 0x66,
        0x89, 0x02, 0x5A, 0x58},
       {"push eax", "push edx", "lea eax,[ebp+0x258]", "push eax", "movzx eax,WORD PTR [eax]", "mov edx,0x0",
        "div ecx", "pop edx", "mov WORD PTR [edx],ax", "pop edx", "pop eax"}},
      {"a swap of four bytes by three rotates", [] { GenSwapLong(EBX, 0); },
       {0x66, 0xC1, 0xC3, 0x08, 0xC1, 0xC3, 0x10, 0x66, 0xC1, 0xC3, 0x08}, {"rol bx,0x8", "rol ebx,0x10", "rol bx,0x8"}},
  };
  // The byte comparison runs on any machine; just the text comparison depends on objdump being
  // installed.
  const bool objdump = cgtest::HaveObjdump();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const cgtest::Emitted e = Emit(row.emit);
    EXPECT_EQ(e.errors, 0u);
    EXPECT_EQ(cgtest::Hex(e.bytes), cgtest::Hex(row.bytes));
    if (objdump) {
      EXPECT_EQ(cgtest::Disassemble(e.bytes), row.text);
    }
  }
  // 129 bytes go to the engine's block move.
  const cgtest::Emitted e = Emit([] { GenMoveBlock(129, kESI, 0, kEDI); });
  // An ASSERT, because relocs[0] is read next. The single relocation shows that the size is
  // handled by a call into the runtime rather than by inline string instructions.
  ASSERT_EQ(e.relocs.size(), 1u);
  EXPECT_EQ(e.relocs[0].kxrtIndex, 319);
  // Clearing has a runtime routine of its own, told apart from the block move by its index: 317
  // here against 319 above.
  const cgtest::Emitted c = Emit([] { GenClearBlock(200, kEDI, 0); });
  ASSERT_EQ(c.relocs.size(), 1u);
  EXPECT_EQ(c.relocs[0].kxrtIndex, 317);
}

TEST(MoveBytes, RefusedMovesAreCompilerErrorsThatEmitNothing) {
  struct Bad {
    const char *name;
    std::function<void()> emit;
  };
  // A memory-to-memory move borrows a register with a PUSH, which moves ESP by 4, so an ESP-based
  // displacement would then name the wrong place. A 64-bit pair is a register and the next number:
  // after EBX (3) comes ESP, and after EDI (7) there is none.
  const std::vector<Bad> bad = {
      {"pointer to ESP-based memory", [] { GenMove(I32, PTR, 600, OpMem(kESP), 4); }},
      {"ESP-based memory to a pointer", [] { GenMove(I32, OpMem(kESP), 4, PTR, 600); }},
      {"ESP-based memory to memory", [] { GenMove(I32, OpMem(kESP), 4, kOpDS, 600); }},
      {"genDRLoad of a string", [] { genDRLoad(I32, 0x30, kOpDS, 600, kEAX); }},
      {"a 64-bit pair with EBX low", [] { genDRLoad(I64, I32, kOpDS, 600, kEBX); }},
      {"a 64-bit store from EDI", [] { GenStoreReg(kEDI, 0, I64, kOpDS, 600); }},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.name);
    const cgtest::Emitted e = Emit(b.emit);
    // The refusal must be reported and must come before the first byte is emitted, so that no
    // half-finished sequence stays in the code.
    EXPECT_NE(e.errors & kGenErrReported, 0u);
    EXPECT_TRUE(e.bytes.empty()) << cgtest::Hex(e.bytes);
  }
}

// ---- Moves in every placement ----

// Where an operand of a test lives: a register, the data space, memory
// through a base register that the test points into the data space, a
// stored pointer, or an immediate.
enum Place { kReg, kMem, kBased, kPtrInd, kImm };
// For kMem, kPtrInd and kImm the reg field is not read. The 0 written there in the tables doesn't
// mean EAX, and UsedBy looks at the place before it uses the field.
struct Operand {
  Place place;
  int32 reg;  // the register, or the base register
};
std::string Name(const Operand &o) {
  // Indexed by the processor's register number, so ESP and EBP keep their positions although no
  // operand in the tables uses them.
  static const char *regs[8] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
  switch (o.place) {
    case kReg: return regs[o.reg];
    case kMem: return "[EBP+d]";
    case kBased: return std::string("[") + regs[o.reg] + "+d]";
    case kPtrInd: return "ptr ind";
    default: return "imm";
  }
}

// Emits what puts `value` (of the type, at data offset `at`) where the
// operand says, and answers the operand for the operation.
std::pair<Opnd, int32> Place_(const Operand &o, int32 type, int32 at, int64_t value) {
  // The value argument matters just for an immediate. The other places take theirs from the data
  // space at run time, which lets one procedure serve many values. The caller has to store the
  // value at offset `at` before the run.
  switch (o.place) {
    case kReg:
      // A 4-byte value is loaded as it is. Narrower ones are extended to 32 bits by the signedness
      // of their type, so the operation starts from a properly widened register.
      if (SizeClass(type) == 3)
        EncMov(I32, kOpDS, at, OpReg(o.reg), 0);
      else
        EncMovx(Widened(type, -1) < 0, type, kOpDS, at, o.reg);
      return {OpReg(o.reg), 0};
    case kMem: return {kOpDS, at};
    case kBased:
      // The base is set 8 bytes below the value and the operand carries displacement 8, so code
      // that lost the displacement would touch the wrong bytes and fail.
      EncLea(kOpDS, at - 8, OpReg(o.reg));
      return {OpMem(o.reg), 8};
    // The operand's displacement is where the pointer is stored, not where the value is. Slot kPtr
    // leads to kA and slot kPtr + 4 to kB, so `at` must be one of those two.
    case kPtrInd: return {PTR, kPtr + (at == kA ? 0 : 4)};
    default: return {IMM, int32(value)};
  }
}

// The stored pointers of the pointer-indirect operands: to kA and kB.
void SetPointers(DataImage &ds) {
  // The slots hold absolute 32-bit addresses, the width the emitted code loads into a register.
  // They depend on where this image lies, so they must be filled again for each new DataImage.
  const uint32_t base = uint32_t(reinterpret_cast<uintptr_t>(ds.ptr()));
  ds.At(kPtr) = int32_t(base + kA);
  ds.At(kPtr + 4) = int32_t(base + kB);
}

// One bit per register number: [EBX+d] gives 1 << 3 = 8. Memory, pointer and immediate operands
// give 0, so they never clash with another operand.
uint32_t UsedBy(const Operand &o) { return o.place == kReg || o.place == kBased ? 1u << o.reg : 0u; }

const std::vector<int32> kIntTypes = {I8, I16, I32, U8, U16, U32};

// Signed and unsigned types of one size share a list, because the bit pattern is what matters: -1
// is 255 when read as U8, and -128 is 128.
std::vector<int64_t> Boundaries(int32 type) {
  switch (type) {
    case I8: case U8: return {0, 1, -1, 127, -128, 0x55};
    case I16: case U16: return {0, 1, -1, 32767, -32768, 0x1234};
    default: return {0, 1, -1, INT32_MAX, INT32_MIN, 0x12345678};
  }
}

TEST(RunMove, EveryPlacementMovesWidensAndKeepsTheOtherRegisters) {
  std::vector<Operand> srcs = {{kMem, 0}, {kPtrInd, 0}, {kImm, 0}, {kBased, kEBX}, {kBased, kEAX}};
  std::vector<Operand> dsts = {{kMem, 0}, {kPtrInd, 0}, {kBased, kEDX}, {kBased, kEAX}};
  for (int32 r : kWorkRegs) srcs.push_back({kReg, r}), dsts.push_back({kReg, r});
  for (int32 type : kIntTypes) {
    for (const Operand &s : srcs) {
      for (const Operand &d : dsts) {
        // Both operands are set up before the operation, so a shared register would lose the first
        // one's value or address when the second is placed.
        if (UsedBy(s) & UsedBy(d)) continue;
        const int32 cls = SizeClass(type);
        // Byte forms exist for EAX..EBX only.
        if (cls != 3 && s.place == kReg && s.reg > kEBX && d.place != kReg) continue;
        SCOPED_TRACE(testing::Message() << "type " << type << " " << Name(s) << " -> " << Name(d));
        std::unique_ptr<Proc> proc;
        for (int64_t v : Boundaries(type)) {
          // The procedure is built once per placement because its values come from the data image.
          // An immediate is part of the code itself, so each value then needs a new procedure.
          if (!proc || s.place == kImm) {
            proc = std::make_unique<Proc>([&] {
              SetSentinels();
              const auto [so, sd] = Place_(s, type, kA, v);
              const auto [dop, dd] = Place_(d, type, kB, 0);
              GenMove(type, so, sd, dop, dd);
              SaveRegs();
            });
          }
          const Proc &p = *proc;
          ASSERT_TRUE(p.ok());
          DataImage ds;
          ds.At(kA) = int32_t(v);
          // The destination starts as a pattern that is not among the results, so a store that is
          // missing, too narrow or too wide is visible.
          ds.At(kB) = int32_t(0xA5A5A5A5u);
          SetPointers(ds);
          p.Run(ds.ptr());
          const int64_t want = Widened(type, v);
          if (d.place == kReg) {
            // The whole register is compared, not just the type's bytes: moving -1 must leave
            // 0x000000FF for U8 and 0xFFFFFFFF for I8.
            EXPECT_EQ(int64_t(Widened(I32, RegAfter(ds, d.reg))), int64_t(int32_t(want))) << v;
          } else {
            // Just the type's own bytes may change. For I16 and 0x1234 the expected word is
            // 0xA5A51234.
            const int32 n = Bytes_(type);
            uint32_t expect = 0xA5A5A5A5u;
            std::memcpy(&expect, &want, size_t(n));  // little-endian low bytes
            EXPECT_EQ(uint32_t(ds.At(kB)), expect) << v;
          }
          for (int32 r : kWorkRegs) {
            // The destination and the registers that Place_ loaded no longer hold sentinels, so
            // they are passed over. The rest must come back untouched, including a register that
            // the move borrowed on the way.
            if ((d.place == kReg && d.reg == r) || ((UsedBy(s) | UsedBy(d)) >> r & 1)) continue;
            EXPECT_EQ(RegAfter(ds, r), Sentinel(r)) << "register " << r << " value " << v;
          }
        }
      }
    }
  }
}

TEST(RunMove, StoreRegAndClearAndNormalizeBool) {
  // 64-bit pairs from EAX, ECX, EDX and ESI, through memory and a pointer.
  for (int32 low : {kEAX, kECX, kEDX, kESI}) {
    for (bool viaPtr : {false, true}) {
      SCOPED_TRACE(testing::Message() << "pair " << low << (viaPtr ? " via pointer" : ""));
      Proc p([&] {
        SetSentinels();
        // The pair is low and low + 1 by register number, which gives EAX with ECX, ECX with EDX,
        // EDX with EBX, and ESI with EDI. The low half lies at the lower address.
        EncMov(I32, kOpDS, kA, OpReg(low), 0);
        EncMov(I32, kOpDS, kA + 4, OpReg(low + 1), 0);
        GenStoreReg(low, 0, U64, viaPtr ? PTR : kOpDS, viaPtr ? kPtr + 4 : kB);
        SaveRegs();
      });
      ASSERT_TRUE(p.ok());
      DataImage ds;
      ds.At(kA) = 0x11223344;
      ds.At(kA + 4) = int32_t(0x8899AABBu);
      SetPointers(ds);
      p.Run(ds.ptr());
      EXPECT_EQ(ds.At(kB), 0x11223344);
      EXPECT_EQ(uint32_t(ds.At(kB + 4)), 0x8899AABBu);
      for (int32 r : kWorkRegs)
        if (r != low && r != low + 1 && true) {
          EXPECT_EQ(RegAfter(ds, r), Sentinel(r)) << r;
        }
      EXPECT_EQ(RegAfter(ds, low + 1), 0x8899AABBu) << "the high half is kept";
    }
  }
  // GenClear of each size and GenNormalizeBool of 0, 1 and 0x80.
  for (int32 type : {I8, I16, I32}) {
    Proc p([&] { GenClear(type, kOpDS, kA); });
    ASSERT_TRUE(p.ok());
    DataImage ds;
    ds.At(kA) = -1;
    p.Run(ds.ptr());
    // Bytes above the cleared ones keep their ones: I8 leaves 0xFFFFFF00 and I16 leaves
    // 0xFFFF0000. The 4-byte case is written out as 0 because shifting a 32-bit value by 32 is
    // undefined in C++.
    EXPECT_EQ(uint32_t(ds.At(kA)), Bytes_(type) < 4 ? 0xFFFFFFFFu << (8 * Bytes_(type)) : 0u) << type;
  }
  Proc b([] { GenNormalizeBool(kOpDS, kA); });
  ASSERT_TRUE(b.ok());
  for (int32 v : {0, 1, 0x80, 0x7700}) {
    DataImage ds;
    ds.At(kA) = v;
    b.Run(ds.ptr());
    // Just the low byte decides. 0x80 becomes 1, while 0x7700 has a zero low byte and stays
    // 0x7700, which shows that the neighbouring byte is neither tested nor changed.
    EXPECT_EQ(ds.At(kA), (v & 0xFF) ? 1 : v) << v;
  }
}

// ---- Loads widened to a type ----

// C++'s saturating conversion of the rounded value, as the x87 stores do.
int64_t Saturated(int32 type, long double v) {
  const bool isUnsigned = type >= U8 && type <= U64;
  // Both tables are indexed by type code, with an unused entry 0. minOf stops at I64 because
  // unsigned types have already returned 0 for anything at or below zero.
  static const long double maxOf[9] = {0, 127, 32767, 2147483647.0L, 9223372036854775807.0L, 255, 65535,
                                       4294967295.0L, 18446744073709551615.0L};
  static const long double minOf[5] = {0, -128, -32768, -2147483648.0L, -9223372036854775808.0L};
  const auto asInt = [&](long double x) -> int64_t {
    // A uint64 above INT64_MAX can't be converted to int64_t directly, so it goes through uint64_t
    // and keeps its bits. The largest uint64 therefore appears as -1 in the expected values.
    if (type == U64) return int64_t(uint64_t(x));
    return int64_t(x);
  };
  // NaN compares false with everything and would fall through the limit tests to an undefined
  // conversion. It is settled first: 0 for unsigned types, the maximum for signed ones.
  if (std::isnan(v)) return isUnsigned ? 0 : asInt(maxOf[type]);
  // Under the default rounding mode ties go to the even number, so 2.5 gives 2 and 3.5 gives 4.
  // Rounding comes before the limits, and infinities are then caught by them.
  const long double r = std::nearbyint(v);
  if (isUnsigned && r <= 0) return 0;
  if (r >= maxOf[type]) return asInt(maxOf[type]);
  if (!isUnsigned && r <= minOf[type]) return asInt(minOf[type]);
  return asInt(r);
}

// The type selects which argument is used: v for the floating types, iv for the integers. FX
// copies 10 bytes, the size of the x87 format; the rest of a long double is padding.
void StoreValue(void *at, int32 type, long double v, int64_t iv) {
  switch (type) {
    case F32: { const float f = float(v); std::memcpy(at, &f, 4); break; }
    case F64: { const double d = double(v); std::memcpy(at, &d, 8); break; }
    case FX: std::memcpy(at, &v, 10); break;
    default: std::memcpy(at, &iv, size_t(Bytes_(type))); break;
  }
}

int64_t ReadInt(const void *at, int32 type) {
  int64_t v = 0;
  std::memcpy(&v, at, size_t(Bytes_(type)));
  // 64-bit values are returned as raw bits, so a large uint64 reads as negative. This matches how
  // Saturated answers, and the two can be compared directly.
  return type == I64 || type == U64 ? v : Widened(type, v);
}

TEST(RunLoad, GenDRLoadWidensEverySourceTypeIntoEveryDestination) {
  const std::vector<int32> srcTypes = {I8, I16, I32, I64, U8, U16, U32, U64, F32, F64, FX, BOOL, 112};
  const std::vector<int32> dstTypes = {I8, I16, I32, I64, U8, U16, U32, U64};
  const std::vector<long double> floats = {0.0L, -0.0L, 2.5L, -2.5L, 3.5L, 127.6L, -128.6L, 1e10L, -1e10L, 3e9L,
                                           4294967294.6L, 65535.4L, 9.3e18L, -9.3e18L, 1.9e19L,
                                           std::numeric_limits<long double>::quiet_NaN(),
                                           std::numeric_limits<long double>::infinity(),
                                           -std::numeric_limits<long double>::infinity()};
  const std::vector<int64_t> ints = {0, 1, -1, 127, -128, 255, 32767, -32768, 65535, INT32_MAX, INT32_MIN,
                                     int64_t(0xFFFFFFFFu), INT64_MAX, INT64_MIN, 0x123456789ALL};
  for (int32 st : srcTypes) {
    for (int32 dt : dstTypes) {
      const bool wide = SizeClass(dt) == 4;
      for (int32 reg : {kEAX, kECX, kEDX, kESI, kEBX, kEDI}) {
        // A 64-bit result needs reg + 1 for its high half, so just the four low registers that
        // genDRLoad accepts for a pair are tried.
        if (wide && reg != kEAX && reg != kECX && reg != kEDX && reg != kESI) continue;
        SCOPED_TRACE(testing::Message() << "src " << st << " dst " << dt << " reg " << reg);
        Proc p([&] {
          SetSentinels();
          genDRLoad(dt, st, kOpDS, kA, reg);
          SaveRegs();
        });
        ASSERT_TRUE(p.ok());
        const bool isFloat = st >= F32 && st <= FX;
        const size_t n = isFloat ? floats.size() : ints.size();
        for (size_t i = 0; i < n; ++i) {
          DataImage ds;
          // Source code 112 is expected to load exactly as an int32, so its value is stored and
          // read back as I32 while the load still gets 112.
          const int32 tt = st == 112 ? I32 : st;
          StoreValue(&ds.At(kA), tt, isFloat ? floats[i] : 0, isFloat ? 0 : ints[i]);
          p.Run(ds.ptr());
          int64_t want;
          if (isFloat) {
            long double v = floats[i];
            // The expected value starts from what the memory really holds. 4294967294.6 stored as
            // a float32 is 4294967296, which saturates to 4294967295 as U32.
            if (st == F32) v = float(v);
            if (st == F64) v = double(v);
            want = Saturated(dt, v);
            if (!wide) want = Widened(dt, want);
          } else {
            const int64_t src = ReadInt(&ds.At(kA), tt);
            // An integer source is widened by its own type and not cut to a narrower destination:
            // int32 32767 loaded as I8 is expected as 0x00007FFF in the register. A 64-bit source
            // gives its low 32 bits.
            want = wide ? src : int64_t(int32_t(src));
          }
          const uint64_t got = uint64_t(RegAfter(ds, reg)) | (wide ? uint64_t(RegAfter(ds, reg + 1)) << 32 : 0);
          if (wide || isFloat)
            EXPECT_EQ(int64_t(got), wide ? want : int64_t(uint32_t(want))) << i;
          else
            EXPECT_EQ(uint32_t(got), uint32_t(want)) << i;
          for (int32 r : kWorkRegs)
            if (r != reg && !(wide && r == reg + 1)) {
              EXPECT_EQ(RegAfter(ds, r), Sentinel(r)) << "register " << r;
            }
        }
      }
    }
  }
}

TEST(RunLoad, LoadsAndConversionsInsideAFullModelMakeRoomFirst) {
  // Eight values on the unit; a float64 loaded into EBX as int32 and one
  // converted element to uint16 must leave all eight where they were.
  Proc p([] {
    UfpBegin();
    // This fills the eight places of the x87 stack, so the load and the conversion that follow
    // find no free one. Two alternating constants make a lost or shifted value visible.
    for (int i = 0; i < 8; ++i) UfpConst(FX, i % 2 ? 1 : 6);
    genDRLoad(I32, F64, kOpDS, kA, kEBX);
    // The loaded integer has to be stored now, because EBX is reused just below as the address of
    // the converted element.
    EncMov(I32, EBX, 0, kOpDS, kB);
    EncLea(kOpDS, kA, ESI);
    EncLea(kOpDS, kB + 4, EBX);
    GenConvert(F64, kESI, 0, U16, kEBX);
    // Values leave the stack from the top, so slot 0 receives the one pushed last (i = 7, constant
    // 1) and slot 7 the first. That is why the even slots are compared with 1.0 and the odd ones
    // with pi.
    for (int i = 0; i < 8; ++i) UfpStore(FX, kOpDS, kC + 12 * i, 1);
    UfpEnd();
  });
  ASSERT_TRUE(p.ok());
  DataImage ds;
  const double v = 1234.5;
  std::memcpy(&ds.At(kA), &v, 8);
  p.Run(ds.ptr());
  // 1234.5 is a tie and rounds to the even 1234; truncation would give the same number here.
  EXPECT_EQ(ds.At(kB), 1234);
  EXPECT_EQ(ReadInt(&ds.At(kB + 4), U16), 1234);
  for (int i = 0; i < 8; ++i) {
    long double x = 0;
    std::memcpy(&x, &ds.At(kC + 12 * i), 10);
    EXPECT_EQ(x, i % 2 ? 3.141592653589793238462643383279502884L : 1.0L) << i;
  }
}

TEST(RunLoad, FloatStoresSaturateAsTheIssueListsThem) {
  struct Case {
    int32 type;
    long double v;
    int64_t want;
  };
  // 64-bit results are written as signed bit patterns: 2^63 as U64 is 0x8000000000000000, and 1e30
  // saturates to all ones, written -1.
  const std::vector<Case> cases = {
      {I16, std::numeric_limits<long double>::quiet_NaN(), 32767},
      {U32, -1e10L, 0},
      {U32, 3e9L, 3000000000LL},
      {I32, 2.5L, 2},
      {U32, 4294967294.6L, 4294967295LL},
      {U64, 9223372036854775808.0L, int64_t(0x8000000000000000ull)},
      {U64, 1e30L, -1},
      {I64, -1e30L, INT64_MIN},
      {I64, std::numeric_limits<long double>::quiet_NaN(), INT64_MAX},
      {U8, 255.4L, 255},
      {I8, -300, -128},
  };
  // With the unit empty, and with seven values below (the store's limits
  // then need a spill).
  for (const Case &c : cases) {
    // With seven values below, the loaded operand takes the eighth and last place of the unit, so
    // the store has none left for the limits it compares with.
    for (int below : {0, 7}) {
      SCOPED_TRACE(testing::Message() << "type " << c.type << " value " << double(c.v) << " below " << below);
      Proc p([&] {
        UfpBegin();
        for (int i = 0; i < below; ++i) UfpConst(FX, 1);
        UfpLoadOp(0, FX, kOpDS, kA, FX);
        UfpStore(c.type, kOpDS, kB, 1);
        for (int i = 0; i < below; ++i) UfpStore(FX, kOpDS, kC + 12 * i, 1);
        UfpEnd();
      });
      ASSERT_TRUE(p.ok());
      DataImage ds;
      std::memcpy(&ds.At(kA), &c.v, 10);
      // A guard word just past the widest result of 8 bytes.
      ds.At(kB + 8) = 0x5A5A5A5A;
      p.Run(ds.ptr());
      EXPECT_EQ(ReadInt(&ds.At(kB), c.type), c.type == U32 ? int64_t(uint32_t(c.want)) : c.want);
      EXPECT_EQ(ds.At(kB + 8), 0x5A5A5A5A);
      for (int i = 0; i < below; ++i) {
        long double one = 0;
        std::memcpy(&one, &ds.At(kC + 12 * i), 10);
        EXPECT_EQ(one, 1.0L) << i;
      }
    }
  }
  // 2^63 as a uint64 loads exactly (the extended path), 5 by FILD.
  for (uint64_t v : {uint64_t(1) << 63, uint64_t(5), ~uint64_t(0)}) {
    Proc p([] {
      UfpBegin();
      UfpLoadOp(0, U64, kOpDS, kA, FX);
      UfpStore(FX, kOpDS, kB, 1);
      UfpEnd();
    });
    ASSERT_TRUE(p.ok());
    DataImage ds;
    std::memcpy(&ds.At(kA), &v, 8);
    p.Run(ds.ptr());
    long double got = 0;
    std::memcpy(&got, &ds.At(kB), 10);
    EXPECT_EQ(got, static_cast<long double>(v)) << v;
  }
}

// ---- Conversions of one element ----

long double AsReal(const void *at, int32 type) {
  switch (type) {
    case F32: case C32: { float f; std::memcpy(&f, at, 4); return f; }
    case F64: case C64: { double d; std::memcpy(&d, at, 8); return d; }
    case FX: case CX: { long double x = 0; std::memcpy(&x, at, 10); return x; }
    // Read separately because ReadInt returns a uint64 as signed bits, which would turn values
    // from 2^63 up into negative numbers.
    case U64: { uint64_t u; std::memcpy(&u, at, 8); return static_cast<long double>(u); }
    default: return static_cast<long double>(ReadInt(at, type));
  }
}

// The element C++ makes of the source element.
Bytes Expected(int32 st, const uint8_t *src, int32 dt) {
  Bytes out(size_t(Bytes_(dt)), 0);
  const bool sInt = st <= U64 || st == BOOL;
  // Equal types, and integers of equal size, are copied bit for bit without a numeric conversion,
  // so I32 -1 to U32 is 0xFFFFFFFF.
  if (dt == BOOL || (st == dt) || (sInt && dt <= U64 && Bytes_(st) == Bytes_(dt))) {
    std::memcpy(out.data(), src, out.size());
    return out;
  }
  if (dt <= U64) {
    if (sInt) {
      // Between integers nothing saturates: the value is widened by the source's signedness and
      // its low bytes are taken. 256 to U8 gives 0, and I8 -1 to U32 gives 0xFFFFFFFF. Floating
      // sources, in the other branch, do saturate.
      const int64_t v = ReadInt(src, st == BOOL ? U8 : st);
      std::memcpy(out.data(), &v, out.size());
    } else {
      const int64_t v = Saturated(dt, AsReal(src, st));
      std::memcpy(out.data(), &v, out.size());
    }
    return out;
  }
  const long double re = AsReal(src, st);
  // A real source gets a zero imaginary part. A complex source going to a real or integer
  // destination loses its imaginary part, since just the real one is used there.
  const long double im = st >= C32 && st <= CX ? AsReal(src + GenNumSize(st - 3), st) : 0.0L;
  const int32 ct = dt >= C32 ? dt - 3 : dt;
  const int32 size = GenNumSize(ct);
  StoreValue(out.data(), ct, re, 0);
  if (dt >= C32) StoreValue(out.data() + size, ct, im, 0);
  return out;
}

TEST(RunConvert, EveryNumberTypePairWithGuardBytes) {
  const std::vector<int32> types = {I8, I16, I32, I64, U8, U16, U32, U64, F32, F64, FX, C32, C64, CX};
  const std::vector<long double> reals = {0.0L, -1.0L, 2.5L, 127.5L, -129.0L, 65535.5L, 3e9L, -3e9L, 1e19L, 1e300L,
                                          1.5e-300L, std::numeric_limits<long double>::quiet_NaN(),
                                          -std::numeric_limits<long double>::infinity()};
  const std::vector<int64_t> ints = {0, 1, -1, 127, -128, 255, 256, 32767, -32769, 65535, INT32_MAX, INT32_MIN,
                                     INT64_MAX, INT64_MIN, 0x0123456789ABCDEFLL};
  for (int32 st : types) {
    for (int32 dt : types) {
      // One pair is the registers of the string instructions, the other is not. GenConvert treats
      // them differently, as the address checks at the end of the loop show.
      for (const auto &regs : {std::pair{kESI, kEDI}, std::pair{kEBX, kECX}}) {
        const int32 sr = regs.first, dr = regs.second;
        SCOPED_TRACE(testing::Message() << "src " << st << " dst " << dt << " regs " << sr << "," << dr);
        Proc p([&] {
          SetSentinels();
          EncLea(kOpDS, kAreaA, OpReg(sr));
          EncLea(kOpDS, kAreaB, OpReg(dr));
          GenConvert(st, sr, 0, dt, dr);
          SaveRegs();
        });
        ASSERT_TRUE(p.ok());
        const bool sInt = st <= U64;
        const size_t n = sInt ? ints.size() : reals.size();
        for (size_t i = 0; i < n; ++i) {
          DataImage ds;
          uint8_t *src = reinterpret_cast<uint8_t *>(&ds.At(kAreaA));
          uint8_t *dst = reinterpret_cast<uint8_t *>(&ds.At(kAreaB));
          // The 40 bytes reach past the converted element, so an overrun of the store changes a
          // byte that is checked below.
          std::memset(dst, 0xC3, 40);
          if (sInt) {
            StoreValue(src, st, 0, ints[i]);
          } else {
            const int32 ct = st >= C32 ? st - 3 : st;
            StoreValue(src, ct, reals[i], 0);
            // The imaginary part is minus half the real one, 2.5 with -1.25 for example, so
            // exchanged or repeated parts are noticed.
            if (st >= C32) StoreValue(src + GenNumSize(ct), ct, -reals[i] / 2, 0);
          }
          p.Run(ds.ptr());
          const Bytes want = Expected(st, src, dt);
          Bytes got(dst, dst + want.size());
          if (dt >= F32 && dt <= CX) {
            // NaN payloads may differ: compare as numbers where both are NaN.
            const int32 ct = dt >= C32 ? dt - 3 : dt;
            for (int32 part = 0; part < (dt >= C32 ? 2 : 1); ++part) {
              const long double a = AsReal(got.data() + part * GenNumSize(ct), ct),
                                b = AsReal(want.data() + part * GenNumSize(ct), ct);
              if (std::isnan(a) || std::isnan(b))
                EXPECT_TRUE(std::isnan(a) && std::isnan(b)) << i;
              else
                EXPECT_EQ(a, b) << i << " part " << part;
            }
          } else {
            EXPECT_EQ(cgtest::Hex(got), cgtest::Hex(want)) << i;
          }
          for (size_t k = want.size(); k < 40; ++k) EXPECT_EQ(dst[k], 0xC3) << "guard byte " << k;
          const uint32_t base = uint32_t(reinterpret_cast<uintptr_t>(ds.ptr()));
          // ESI and EDI are left just past the element, ready for the next one in a loop, while
          // another register keeps its address. A caller that uses EBX or ECX has to advance it
          // itself.
          EXPECT_EQ(RegAfter(ds, sr), base + kAreaA + (sr == kESI ? GenNumSize(st) : 0));
          EXPECT_EQ(RegAfter(ds, dr), base + kAreaB + (dr == kEDI ? GenNumSize(dt) : 0));
          for (int32 r : kWorkRegs)
            if (r != sr && r != dr) {
              EXPECT_EQ(RegAfter(ds, r), Sentinel(r)) << "register " << r;
            }
        }
      }
    }
  }
}

// ---- Multiply and divide ----

int64_t Apply(bool divide, int32 type, int64_t a, int64_t b) {
  // Both operands are widened to 64 bits first, so one signed division serves unsigned types too:
  // -7 as U32 is 4294967289, and divided by 2 gives 2147483644. The product is formed unsigned to
  // avoid signed overflow and then cut: 100 * -7 = -700 becomes 68 as I8.
  const int64_t x = Widened(type, a), y = Widened(type, b);
  return Widened(type, divide ? x / y : int64_t(uint64_t(x) * uint64_t(y)));
}

TEST(RunArith, MultiplyAndDivideInEveryPlacement) {
  std::vector<Operand> srcs = {{kMem, 0}, {kImm, 0}, {kBased, kEBX}, {kBased, kECX}, {kBased, kEAX}, {kPtrInd, 0}};
  std::vector<Operand> dsts = {{kMem, 0}, {kBased, kEBX}, {kBased, kECX}, {kBased, kEDX}, {kPtrInd, 0}};
  for (int32 r : kWorkRegs) srcs.push_back({kReg, r}), dsts.push_back({kReg, r});
  const std::vector<std::pair<int64_t, int64_t>> pairs = {{7, 3}, {-7, 2}, {100, -7}, {-128, 1}, {255, 16},
                                                           {32767, 3}, {-32768, 7}, {INT32_MAX, 5}, {-1, 1},
                                                           {0x12345678, 0x31}};
  for (bool divide : {false, true}) {
    for (int32 type : kIntTypes) {
      for (const Operand &s : srcs) {
        for (const Operand &d : dsts) {
          if (UsedBy(s) & UsedBy(d)) continue;
          if (s.place == kPtrInd && d.place == kPtrInd) continue;
          if (divide && d.place == kPtrInd) continue;
          SCOPED_TRACE(testing::Message() << (divide ? "divide " : "multiply ") << type << " " << Name(d) << " by "
                                          << Name(s));
          // One procedure for the placement; one per value for an immediate.
          std::unique_ptr<Proc> proc;
          for (const auto &pair : pairs) {
            const int64_t a = pair.first, b = pair.second;
            // A divisor that widens to 0, and INT32_MIN divided by -1, raise a divide fault in the
            // processor and would end the test process instead of failing one case.
            if (divide && (Widened(type, b) == 0 || (Widened(type, a) == Widened(type, INT32_MIN) && Widened(type, b) == -1)))
              continue;
            if (!proc || s.place == kImm) {
              proc = std::make_unique<Proc>([&] {
                SetSentinels();
                // Here kA holds the destination and kB the source, the reverse of the move test.
                // The destination is both an input and the result, so it gets the first number of
                // the pair.
                const auto [dop, dd] = Place_(d, type, kA, a);
                const auto [so, sd] = Place_(s, type, kB, Widened(type, b));
                if (divide)
                  GenDivide(type, so, sd, dop, dd);
                else
                  GenMul(type, so, sd, dop, dd);
                SaveRegs();
              });
            }
            const Proc &p = *proc;
            ASSERT_TRUE(p.ok());
            DataImage ds;
            ds.At(kA) = int32_t(a);
            ds.At(kB) = int32_t(b);
            SetPointers(ds);
            p.Run(ds.ptr());
            const int64_t want = Apply(divide, type, a, b);
            if (d.place == kReg) {
              const uint32_t got = RegAfter(ds, d.reg);
              // In ESI and EDI just the type's own bytes are compared, while EAX to EBX must hold
              // the result widened to 32 bits.
              if (d.reg > kEBX)
                EXPECT_EQ(Widened(type, got), want) << a << " " << b;
              else
                EXPECT_EQ(int64_t(int32_t(got)), int64_t(int32_t(want))) << a << " " << b << " (widened)";
            } else {
              EXPECT_EQ(ReadInt(&ds.At(kA), type), want) << a << " " << b;
              if (Bytes_(type) < 4) {
                // A narrow operation in memory must leave the rest of the word alone: with
                // 0x12345678 and a byte type, the upper 24 bits stay 0x123456.
                EXPECT_EQ(uint32_t(ds.At(kA)) >> (8 * Bytes_(type)), uint32_t(a) >> (8 * Bytes_(type)))
                    << "bytes past the value";
              }
            }
            for (int32 r : kWorkRegs) {
              // This matters most for EAX and EDX, which the divide instruction uses implicitly.
              // They must be restored unless they are the destination or part of an operand.
              if ((d.place == kReg && d.reg == r) || ((UsedBy(s) | UsedBy(d)) >> r & 1)) continue;
              EXPECT_EQ(RegAfter(ds, r), Sentinel(r)) << "register " << r;
            }
          }
        }
      }
    }
  }
}

// ---- Swaps, rotates with a bit, blocks ----

TEST(RunBits, SwapsAndRotatesThroughABit) {
  for (int32 type : {I16, U16, I32, U32}) {
    for (int32 r : {kEAX, kECX, kEDX, kEBX}) {
      Proc p([&] {
        SetSentinels();
        EncMov(I32, kOpDS, kA, OpReg(r), 0);
        GenSwapBytes(type, r);
        SaveRegs();
      });
      ASSERT_TRUE(p.ok());
      DataImage ds;
      ds.At(kA) = 0x11223344;
      p.Run(ds.ptr());
      // A 16-bit swap exchanges the two low bytes and keeps the upper half, giving 0x11224433; a
      // 32-bit swap reverses the four bytes.
      EXPECT_EQ(RegAfter(ds, r), SizeClass(type) == 2 ? 0x11224433u : 0x44332211u) << type << " " << r;
    }
  }
  for (Opnd op : {ECX, EBX, ESI, kOpDS}) {
    Proc p([&] {
      if (op != kOpDS) EncMov(I32, kOpDS, kA, op, 0);
      // The answer names the register that holds the swapped value, so the result is stored from
      // there and not from op. In memory the swap is done in place and the answer isn't used.
      const int32 held = GenSwapLong(op, op == kOpDS ? kA : 0);
      if (op != kOpDS) EncMov(I32, OpReg(held), 0, kOpDS, kA);
    });
    ASSERT_TRUE(p.ok());
    DataImage ds;
    ds.At(kA) = 0x11223344;
    p.Run(ds.ptr());
    EXPECT_EQ(uint32_t(ds.At(kA)), 0x44332211u);
  }
  // op shifted by one, the vacated bit from bit 0 of the bit register, the
  // bit shifted out into bit 0; its other bits kept.
  for (bool left : {true, false}) {
    for (int32 type : {U8, U16, U32}) {
      Proc p([&] {
        SetSentinels();
        EncMov(I32, kOpDS, kA, EDX, 0);
        EncMov(I32, kOpDS, kB, EBX, 0);
        if (left)
          GenRclBit(type, EDX, 0, kEBX, 0);
        else
          GenRcrBit(type, EDX, 0, kEBX, 0);
        SaveRegs();
      });
      ASSERT_TRUE(p.ok());
      for (uint32_t v : {0x80000001u, 0x00008001u, 0x00000081u, 0x12345678u})
        for (uint32_t bit : {0x10u, 0x11u}) {
          DataImage ds;
          ds.At(kA) = int32_t(v);
          ds.At(kB) = int32_t(bit);
          p.Run(ds.ptr());
          const int32 w = 8 * Bytes_(type);
          // Shifting 1u by 32 would be undefined, so the full-width mask is written separately.
          const uint32_t mask = w == 32 ? ~0u : (1u << w) - 1;
          const uint32_t x = v & mask;
          const uint32_t out = left ? (x >> (w - 1)) & 1 : x & 1;
          // For U8, 0x81 and bit register 0x10, a left shift gives 0x02 and sends out a 1, leaving
          // 0x11. For the same byte and 0x11, a right shift gives 0x40 | 0x80 = 0xC0 and again
          // leaves 0x11.
          const uint32_t shifted = left ? ((x << 1) | (bit & 1)) & mask : (x >> 1) | ((bit & 1) << (w - 1));
          EXPECT_EQ(RegAfter(ds, kEDX), (v & ~mask) | shifted) << std::hex << v << " " << bit;
          EXPECT_EQ(RegAfter(ds, kEBX), (bit & ~1u) | out) << std::hex << v << " " << bit;
        }
    }
  }
}

TEST(RunBlocks, MovesAndClearsKeepGuardBytesAndAdvanceTheirRegisters) {
  // The first pair matches the string instructions. The others reverse it, mix it with other
  // registers, or use ECX, which REP needs for its count, so the addresses have to be moved about
  // and the borrowed registers restored.
  const std::vector<std::pair<int32, int32>> regPairs = {{kESI, kEDI}, {kEDI, kESI}, {kEBX, kECX}, {kEAX, kEDX},
                                                         {kESI, kEAX}, {kECX, kEDI}};
  // Size 0 must change nothing, sizes such as 3 and 7 leave a remainder after whole words, and 129
  // is a size that goes to the engine's routine, with 128 just below it.
  for (int32 size : {0, 1, 2, 3, 4, 7, 12, 128, 129, 200}) {
    for (const auto &regs : regPairs) {
      const int32 sr = regs.first, dr = regs.second;
      SCOPED_TRACE(testing::Message() << "move " << size << " from " << sr << " to " << dr);
      Proc p([&] {
        SetSentinels();
        EncLea(kOpDS, kAreaA, OpReg(sr));
        EncLea(kOpDS, kAreaB, OpReg(dr));
        GenMoveBlock(size, sr, 0, dr);
        SaveRegs();
      });
      ASSERT_TRUE(p.ok());
      DataImage ds;
      uint8_t *a = reinterpret_cast<uint8_t *>(&ds.At(kAreaA)), *b = reinterpret_cast<uint8_t *>(&ds.At(kAreaB));
      // The source pattern steps by 7, which is odd, so no value repeats within the 220 bytes and
      // a shifted or repeated copy can't pass for a correct one.
      for (int i = 0; i < 220; ++i) a[i] = uint8_t(i * 7 + 1), b[i] = 0xEE;
      p.Run(ds.ptr());
      for (int i = 0; i < 220; ++i) EXPECT_EQ(b[i], i < size ? uint8_t(i * 7 + 1) : 0xEE) << i;
      const uint32_t base = uint32_t(reinterpret_cast<uintptr_t>(ds.ptr()));
      // Unlike GenConvert, a block move leaves both registers just past the block whichever
      // registers they are. This holds for the runtime call too, and a size of 0 leaves them where
      // they were.
      EXPECT_EQ(RegAfter(ds, sr), base + kAreaA + uint32_t(size));
      EXPECT_EQ(RegAfter(ds, dr), base + kAreaB + uint32_t(size));
      for (int32 r : kWorkRegs)
        if (r != sr && r != dr) {
          EXPECT_EQ(RegAfter(ds, r), Sentinel(r)) << "register " << r;
        }
    }
    for (int32 r0 : {kEDI, kEBX, kEAX, kECX}) {
      SCOPED_TRACE(testing::Message() << "clear " << size << " at " << r0);
      Proc p([&] {
        SetSentinels();
        EncLea(kOpDS, kAreaB, OpReg(r0));
        GenClearBlock(size, r0, 0);
        SaveRegs();
      });
      ASSERT_TRUE(p.ok());
      DataImage ds;
      uint8_t *b = reinterpret_cast<uint8_t *>(&ds.At(kAreaB));
      // The fill starts 4 bytes before the block and covers offsets -4 to 219, so a clear that
      // starts too early or runs on past its end is caught.
      std::memset(b - 4, 0xEE, 224);
      p.Run(ds.ptr());
      for (int i = -4; i < 220; ++i) EXPECT_EQ(b[i], i >= 0 && i < size ? 0 : 0xEE) << i;
      const uint32_t base = uint32_t(reinterpret_cast<uintptr_t>(ds.ptr()));
      // The clear also advances its register by the size, so the next block can follow without a
      // new address calculation.
      EXPECT_EQ(RegAfter(ds, r0), base + kAreaB + uint32_t(size));
      for (int32 r : kWorkRegs)
        if (r != r0) {
          EXPECT_EQ(RegAfter(ds, r), Sentinel(r)) << "register " << r;
        }
    }
  }
}

}  // namespace

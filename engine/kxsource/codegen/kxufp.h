// The x87 model of the code generator: while code is emitted it knows where
// every floating-point intermediate value lives (an x87 register, or a
// 10-byte spill slot on the machine stack), in which precision, and keeps
// that picture the same on every road into a label. Every floating-point
// generator works through these operations; each emits the x87 code that
// keeps the real register stack and the model in step.
//
// Positions n, s, d are model entries, 0 the top. Register entries come
// first and entry i of them is ST(i); spill slot k lies at
// [ESP + 10 * (spill count - k - 1)] and always holds an extended value.
// After any generator error every operation returns without effect.
#pragma once

#include <vector>

#include "kxbackend.h"
#include "mgtypes.h"

// The five words a label keeps of the model: flags (1 nested, 0x100
// recorded), the stack (0 no model, -1 empty, else a copy), the free list
// (-1 the fresh list, else a copy), the spill count and the nesting depth.
struct UfpStackState {
  int32 flags, stack, freeList, spillCount, savedState;
};
static_assert(sizeof(UfpStackState) == 20, "the label record is five words");

// An entry: bit 31 in a register, bits 28-30 the precision (type - 9), the
// low bits the register token (0..7) or the slot number.
constexpr uInt32 kUfpInReg = 0x80000000u;
constexpr int32 UfpEntry(bool inReg, int32 precision, int32 number) {
  return int32((inReg ? kUfpInReg : 0u) | uInt32(precision & 7) << 28 | uInt32(number & 0x0FFFFFFF));
}
constexpr bool UfpIsReg(int32 e) { return (uInt32(e) & kUfpInReg) != 0; }
constexpr int32 UfpPrecision(int32 e) { return (e >> 28) & 7; }
constexpr int32 UfpNumber(int32 e) { return e & 0x0FFFFFFF; }

// ---- Bookkeeping ----
void UfpReset();  // a new generation: no model, no label copies
void UfpBegin();
int32 UfpEnd();  // 1, or 0 after an error (the state is forgotten)
void UfpDiscard();
void UfpPushContext(bool park);
void UfpPopContext(bool reload);
int32 UfpSpillSlot(int32 type);
int32 UfpFreeReg(int32 type);
void UfpSpill(int32 n);
void UfpFill(int32 n);
void UfpPush(int32 type);
void UfpPop();
int32 UfpTop(int32 n);
void UfpAdoptAtNextLabel();
void UfpSaveAtLabel(int32 *record);
int32 UfpTakeFromLabel(int32 label);
int32 UfpMatchLabel(int32 label);  // 0 when the label has no record
// What the model holds now (tests and the generators' checks).
bool UfpActive();
const std::vector<int32> &UfpStack();
int32 UfpSpillCount();
int32 UfpRegisterCount();

// ---- Values ----
void UfpExchange(int32 n);
void UfpLoadOp(int32 op, int32 type, Opnd src, int32 disp, int32 resultType);
void UfpStore(int32 type, Opnd dst, int32 disp, int32 pop);
void UfpStoreEntry(int32 n, int32 pop);
void UfpLoadEntry(int32 n, int32 push);
void UfpConst(int32 type, int32 which);
void UfpImmediate(int32 resultType, int32 valueType, const void *bytes);
void UfpConvert(int32 fromType, int32 toType);
// Unary codes: 0, 1, 2, 3, 4, 6, 8, 9, 10, 12-18, 20-22, 24-26, 28-31, 48,
// 128-139, 147, 154. Binary codes: 32-35, 37, 38, 40, 140-146.
void UfpUnop(int32 op, int32 n);
void UfpBinop(int32 op, int32 s, int32 d, int32 pop);
bool UfpIsUnop(int32 op);
bool UfpIsBinop(int32 op);
// Conditions 130 equal, 131 not equal, 132 less, 133 less or equal, 134
// greater, 135 greater or equal, 128 and 136 unordered. An unordered
// comparison satisfies not-equal and no other condition.
void UfpTestBranch(int32 n, int32 cc, int32 size, int32 label, int32 pop);
void UfpCompareBranch(int32 s, int32 cc, int32 d, int32 size, int32 label, int32 pop);
// EAX := (entry 1 cc entry 0), both popped (four entries for a complex
// type); with a label, a jump there when the condition holds.
void UfpCompare(int32 type, int32 cc, int32 label);
// Complex values are two entries, the real part above the imaginary part.
void UfpComplexMultiply();
void UfpComplexRecip();
void UfpComplexAbs();
void UfpComplexDivide();  // w / z, z on top
void UfpComplexToPolar();
void UfpPolarToComplex();
void UfpComplexUnop(int32 op, int32 type, Opnd dst, int32 disp);
void UfpComplexSinCos(int32 type, Opnd dst1, int32 disp1, Opnd dst2, int32 disp2);

// ---- The x87 back end's own entries ----
int32 GenFSpillReserve(int32 n);
void GenFSpillRelease(int32 n);
void GenFPushToStack();
void GenFPopFromStack(int32 load);
void GenFMove(int32 from, int32 to);
void GenFPopAll();
// Room for n more values in registers: the deepest register entries go to
// spill slots; the x87 top is where it was.
void FMakeRoom(int32 n);

// ---- Pieces of the x87 sequences ----
// The labels of one sequence: the model neither records nor checks them.
struct UfpSequenceLabels {
  UfpSequenceLabels();
  ~UfpSequenceLabels();
  UfpSequenceLabels(const UfpSequenceLabels &) = delete;
  UfpSequenceLabels &operator=(const UfpSequenceLabels &) = delete;
};
// The x87 status word into the flags (FWAIT; FNSTSW AX; SAHF), EAX kept
// around it when asked.
void UfpStatusToFlags(bool keepEAX);
// With `extra` values pushed above the model's top: push a copy of entry n
// (from its register or its slot), or store the top into entry n and pop.
void UfpPushCopy(int32 n, int32 extra);
void UfpPopInto(int32 n, int32 extra);

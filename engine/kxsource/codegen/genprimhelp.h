// Small shared steps of the group-3 and group-5 primitive generators: the
// registers and jumps they emit, the run-time calls with their error exit,
// temporaries, and the texts and arrays they read and write (the layouts of
// handles and views).
#pragma once

#include <initializer_list>
#include <vector>

#include "genopnd.h"
#include "kxbackend.h"
#include "kxcodegen.h"
#include "kxdatatype.h"
#include "kxgencopy.h"
#include "kxgenprims.h"
#include "kxobjparts.h"
#include "kxprim.h"
#include "kxgensupp.h"

namespace primgen {

constexpr int32 I32 = 3, U8 = 5, U32 = 7;

// Run-time routines by index.
enum : int32 {
  kRtQSort = 37, kRtRandomGen = 94, kRtMilliSecs = 96, kRtTimeInSecs = 97, kRtSecsToDate = 101,
  kRtDateToSecs = 102, kRtSwapBlock = 318, kRtMoveBlock = 319, kRtFlattenOld = 698, kRtTransposeArray = 719,
  kRtReverseArray = 729, kRtRotateArray = 730, kRtSetArraySize = 731, kRtArrayToTable = 792,
  kRtTableToArray = 793, kRtFormatConcat = 795, kRtFormatStrip = 796, kRtIndexLineConcat = 798,
  kRtIndexStrip = 799, kRtSelectStrip = 801, kRtMatchPattern = 811, kRtMakePattern = 725, kRtDateLStr = 839,
  kRtTimeLStr = 840, kRtShutDown = 1052, kRtUnflattenOld = 1083, kRtTypeCastConvert = 1084,
  kRtGetFloat64Time = 1565, kRtFlatHandleResize = 1644, kRtNArrayElts = 1645, kRtNSubArrayElts = 1646,
  kRtFormatDateTime = 1662, kRtTokenize = 1663, kRtThreshold = 1444, kRtInterpolate = 1445, kRtSubString = 802
};

inline Opnd R(int32 r) { return OpReg(r); }
inline void MovRR(int32 src, int32 dst) { EncMov(I32, R(src), 0, R(dst), 0); }
inline void MovImm(int32 v, int32 dst) { EncMov(I32, kOpImm, v, R(dst), 0); }
inline void Alu(int32 op, int32 src, int32 dst) { EncAlu(op, I32, R(src), 0, R(dst), 0); }
inline void AluImm(int32 op, int32 v, int32 dst) { EncAlu(op, I32, kOpImm, v, R(dst), 0); }
inline void Test(int32 r) { EncTest(I32, R(r), 0, R(r), 0); }
inline void Jcc(int32 cc, int32 label) { EncJcc(cc, 4, label); }
inline void Jmp(int32 label) { EncJmpLabel(4, label); }
// reg := [base + disp] and [base + disp] := reg.
inline void Ld(int32 base, int32 disp, int32 reg) { EncMov(I32, OpMem(base), disp, R(reg), 0); }
inline void St(int32 reg, int32 base, int32 disp) { EncMov(I32, R(reg), 0, OpMem(base), disp); }
// The data-space temporaries.
inline void LdT(int32 t, int32 reg) { EncMov(I32, kOpDS, t, R(reg), 0); }
inline void StT(int32 reg, int32 t) { EncMov(I32, R(reg), 0, kOpDS, t); }

// The 32-bit word of a location into a register, the location's address
// into a register.
inline void Load32(const TypedLocation &l, int32 reg) { GenMove(I32, l.operand, l.disp, R(reg), 0); }
inline void Store32(int32 reg, const TypedLocation &l) { GenMove(I32, R(reg), 0, l.operand, l.disp); }
inline void AddrOf(const TypedLocation &l, int32 reg) { GenAddressOf(l.operand, l.disp, reg); }
inline int32 Code(const TypedLocation &l) { return l.td ? TDCode(l.td) : 0; }

// A call of a run-time routine: value arguments (kind 3) and addresses
// (kind -8) of locations, or registers and immediates.
struct Arg {
  int32 kind;
  Opnd operand;
  int32 disp;
};
inline Arg Val(int32 reg) { return {I32, R(reg), 0}; }
inline Arg Imm(int32 v) { return {I32, kOpImm, v}; }
inline Arg Temp(int32 t) { return {I32, kOpDS, t}; }
inline Arg Addr(const TypedLocation &l) { return {-8, l.operand, l.disp}; }
inline Arg TempAddr(int32 t) { return {-8, kOpDS, t}; }
inline void Call(int32 index, std::initializer_list<Arg> args) {
  std::vector<ExtCallArg> a;
  for (const Arg &x : args) a.push_back({x.kind, x.operand, x.disp, 0});
  GenCallKXRT(index, int32(a.size()), a.data());
}
// The run-time error exit after a call whose result is an error code.
inline void ErrorExit(int32 errObj) { GenErrorExit(errObj, kCondEQ, 0); }

// n temporaries (-1 fails the generation's step).
inline int32 Temps(int32 n) { return GenAllocTemps(n); }
// A data-space slot for a handle of the data zone a node keeps from run to
// run (its scratch block, its compiled pattern, a copied text): a text
// datum, which the data space makes empty when it starts and frees with
// itself; -1 when none can be had.
int32 PersistentHandleSlot();
// EAX := the address of the descriptor at `tmOffset` in the data space's
// type map.
void TypeMapAddress(int32 tmOffset, int32 reg);

// A text input into (pointer, length) registers: a view's pointer and
// length, a handle's bytes and count; an unwired input, a missing location
// or a null handle gives length 0 (and pointer 0).
void GenStrLoad(const TypedLocation *text, int32 ptrReg, int32 lenReg);
inline void GenStrIn1(const TypedLocation *t) { GenStrLoad(t, kESI, kEBX); }
inline void GenStrIn2(const TypedLocation *t) { GenStrLoad(t, kEDI, kEDX); }
inline void GenStrIn3(const TypedLocation *t) { GenStrLoad(t, kEAX, kECX); }
// The text output made of two parts, each a (pointer, length) pair kept in
// temporaries (so that the calls in between lose nothing): a view gets the
// second part alone ({pointer, length, 1}; the first part must be empty), a
// handle is sized to the total (only when its count differs) and filled; an
// empty part is not copied.
void GenStrJoin(int32 errObj, const TypedLocation &out, int32 ptr1, int32 len1, int32 ptr2, int32 len2);
// A text output from one (pointer, length) pair in temporaries.
inline void GenStrWrite(int32 errObj, const TypedLocation &out, int32 ptrT, int32 lenT) {
  GenStrJoin(errObj, out, -1, -1, ptrT, lenT);
}

// A one-dimensional array input: ptrReg := its first element, cntReg := its
// count (0 for a null handle, the pointer then undefined); the element
// stride is the element size for a handle, or the view's stride, which is
// loaded into strideReg when one is given (-1: not loaded).
void GenArrayLoad(const TypedLocation &a, int32 ptrReg, int32 cntReg, int32 strideReg);
// The element descriptor of an array or view descriptor, and its size.
ConstTDPtr ArrayElem(ConstTDPtr td);
inline bool IsView(const TypedLocation &l) { return Code(l) == kTDArrayView; }
inline bool IsHandleArray(const TypedLocation &l) { return Code(l) == kTDArray; }
// The offset of the first element in a handle of `dims` dimensions.
int32 FirstElementOffset(ConstTDPtr arrayTD);

// The occurrence routines of the run-time table, which the nodes that wait
// call.
enum : int32 {
  kRtOccur = 456,
  kRtAllocOccur = 457,
  kRtDeallocOccur = 458,
  kRtAllocOccurHdlr = 459,
  kRtDeallocOccurHdlr = 460,
  kRtOnOccurrence = 461,
  kRtCancelOnOccur = 462,
  kRtOccurAtTime = 463,
  kRtFireOccurHdlr = 465
};

}  // namespace primgen

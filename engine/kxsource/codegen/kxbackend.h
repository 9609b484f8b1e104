// The IA-32 back end: the operand model, the table of machine operations
// that every node generator emits code through, the instruction encoders
// and the control-flow, call and linkage operations.
#pragma once

#include "kxcodegen.h"
#include "mgtypes.h"

// ---- Operands ----
// An operand is a 16-bit word (register, mode, index, scale, segment) with
// a separate 32-bit disp (displacement, immediate or label).
using Opnd = int32;
constexpr int32 kModeReg = 0x00, kModeInd = 0x08, kModeIndOff = 0x10, kModeIndexed = 0x18, kModeBaseIndex = 0x20,
                kModeSegReg = 0x28, kModeCtlReg = 0x30, kModeAbs = 0x38;
constexpr int32 kOpAbsolute = 0x38, kOpLabel = 0x39, kOpImm = 0x3A, kOpPtrInd = 98;
constexpr int32 kEAX = 0, kECX = 1, kEDX = 2, kEBX = 3, kESP = 4, kEBP = 5, kESI = 6, kEDI = 7;
constexpr Opnd OpReg(int32 r) { return r; }
constexpr Opnd OpMem(int32 base) { return kModeIndOff | base; }  // [base + disp]
constexpr Opnd OpIndexed(int32 index, int32 scaleLog2) { return kModeIndexed | index | scaleLog2 << 11; }
constexpr Opnd OpBaseIndex(int32 base, int32 index, int32 scaleLog2) {
  return kModeBaseIndex | base | index << 8 | scaleLog2 << 11;
}
constexpr Opnd OpSeg(Opnd op, int32 seg) { return op | seg << 13; }
constexpr Opnd kOpDS = kModeIndOff | kEBP;  // a data-space slot [EBP + offset]

// The published tables.
extern const int32 OpndKinds[5];  // reg dir, imm, label, ind, ind off
extern int32 RegRoles[13];
struct FrameOp {
  Opnd (*operand)(int32 a);
  int32 (*disp)(int32 a);
};
extern const FrameOp FrameOps[3];
extern const uInt8 CondMapInt[15];    // codes 128..142
extern const uInt8 CondMapFloat[9];   // codes 128..136
extern const uInt8 CondInvert[18];
extern const uInt8 SizeClassTable[16];
constexpr int32 kFStackDepth = 8, kFSpillType = 11;

// Condition codes.
enum : int32 {
  kCcO = 0, kCcNO, kCcB, kCcAE, kCcE, kCcNE, kCcBE, kCcA, kCcS, kCcNS, kCcP, kCcNP, kCcL, kCcGE, kCcLE, kCcG,
  kCcAlways = 16, kCcUnordered = 17
};
enum : int32 {
  kCondEQ = 130, kCondNE = 131, kCondLT = 132, kCondLE = 133, kCondGT = 134, kCondGE = 135
};
// The IA-32 code of an abstract (128..142) or plain code for integers.
int32 MapIntCond(int32 cc);
int32 CondSwap(int32 cc);
// The size class of a type code: 1 byte, 2 word, 3 dword, 4 register pair, 0 none.
int32 SizeClass(int32 type);
int32 GenNumSize(int32 type);  // bytes of a value of the type
bool TypeIsUnsigned(int32 type);

// A call argument: {kind, operand, disp, spare}.
struct ExtCallArg {
  int32 kind;
  Opnd operand;
  int32 disp;
  int32 spare;
};
static_assert(sizeof(ExtCallArg) == 16, "a call argument is four words");

// ---- Encoders (one instruction each) ----
enum AluOp : int32 { kAluAdd = 0, kAluOr = 1, kAluAnd = 4, kAluSub = 5, kAluXor = 6, kAluCmp = 7 };
enum ShiftOp : int32 { kRol = 0, kRor = 1, kRcl = 2, kRcr = 3, kShl = 4, kShr = 5, kSar = 7 };
enum UnaryOp : int32 { kTestImm = 0, kNot = 2, kNeg = 3, kMul = 4, kImul1 = 5, kDiv = 6, kIdiv = 7 };
void EncAlu(int32 d, int32 type, Opnd src, int32 srcDisp, Opnd dst, int32 dstDisp);
void EncCmp(int32 type, Opnd src, int32 srcDisp, Opnd dst, int32 dstDisp);
void EncShift(int32 d, int32 type, Opnd count, int32 countImm, Opnd dst, int32 dstDisp);
void EncMov(int32 type, Opnd src, int32 srcDisp, Opnd dst, int32 dstDisp);
void EncPush(int32 type, Opnd op, int32 disp);
void EncPop(int32 type, Opnd op, int32 disp);
void EncXchg(int32 type, Opnd a, int32 aDisp, Opnd b, int32 bDisp);
void EncUnary(int32 d, int32 type, Opnd op, int32 disp);
void EncTest(int32 type, Opnd src, int32 srcDisp, Opnd op, int32 disp);
void EncMovx(bool signExtend, int32 srcType, Opnd src, int32 srcDisp, int32 dstReg);
void EncImul(int32 type, Opnd src, int32 srcDisp, Opnd dst, int32 dstDisp, int32 dst2Reg);
void EncLea(Opnd op, int32 disp, Opnd reg);
void EncSetcc(int32 cc, Opnd op, int32 disp);
enum StringOp : int32 { kMovs = 0, kStos = 1 };
void EncString(StringOp op, int32 type, int32 rep);  // rep 0 none, 1 REP, 2 REPNE
enum SingleByte : uInt8 { kCdq = 0x99, kSahf = 0x9E, kFwait = 0x9B, kLeave = 0xC9, kInt3 = 0xCC, kNop = 0x90 };
void EncByte(uInt8 b);
void EncJcc(int32 cc, int32 size, int32 label);
void EncJmpLabel(int32 size, int32 label);
void EncJmpOp(Opnd op, int32 disp);
void EncCallLabel(int32 label);
void EncCallKXRT(int32 kxrtIndex);
void EncCallOp(Opnd op, int32 disp);
void EncRet(int32 popBytes);
void EncEnter(Opnd size, int32 sizeDisp, Opnd level, int32 levelDisp);
// x87: op 0..7 arithmetic (add, mul, com, comp, sub, subr, div, divr) on
// ST(0) and memory; 8 load, 10 store, 11 store and pop. A kOpImm operand
// takes the value from the bytes at disp (a pointer) and puts it in the code.
enum : int32 { kFLoad = 8, kFStore = 10, kFStorePop = 11 };
void EncFMem(int32 op, int32 type, Opnd m, int32 disp, const void *immBytes = nullptr);
enum FRegForm : int32 { kFToST0 = 0, kFToSTi = 1, kFToSTiPop = 2 };
void EncFReg(FRegForm form, int32 op, int32 i);
enum FRegMove : int32 { kFLdSt = 0xC0, kFXch = 0xC8, kFSt = 0xD0, kFStp = 0xD8, kFFree = 0x1C0 };
void EncFRegMove(FRegMove which, int32 i);
enum FFixed : int32 {
  kFldz, kFld1, kFldpi, kFldl2e, kFldl2t, kFldlg2, kFldln2, kFchs, kFabs, kFtst, kFxam, kF2xm1, kFyl2x, kFptan,
  kFpatan, kFxtract, kFprem1, kFdecstp, kFincstp, kFprem, kFsqrt, kFrndint, kFscale, kFsin, kFcos, kFcompp,
  kFnstswAx, kFninit, kFFixedCount
};
void EncFFixed(FFixed which);

// ---- Control flow, calls and linkage ----
void GenJump(int32 size, Opnd op, int32 label);
void GenCmpBranch(int32 type, Opnd op1, int32 disp1, int32 cc, Opnd op2, int32 disp2, int32 size, int32 label);
void GenTestBranch(int32 type, Opnd op, int32 disp, int32 cc, int32 size, int32 label);
void GenTestSet(int32 type, Opnd op, int32 disp, int32 cc, Opnd dst, int32 dstDisp);
void GenTestSetEAX(int32 type, Opnd reg, int32 disp, int32 cc, int32 label);
void GenCmpSetEAX(int32 type, Opnd reg1, int32 unused1, int32 cc, Opnd reg2, int32 unused2, int32 label);
int32 GenCaseJumpTable(int32 count);
void GenJumpTableDispatch(int32 tableLabel);
void GenJumpTableEntry(int32 label);
void GenLabelAddress(int32 label, int32 reg);
void GenCall(Opnd op, int32 disp);
void GenCallKXRT(int32 kxrtIndex, int32 argc, const ExtCallArg *args);
void GenLoadKXRTAddress(int32 kxrtIndex, int32 reg, int32 disp);
void GenCallLabel(int32 label, int32 argc, const ExtCallArg *args);
void GenCallDSProc(int32 mode, int32 procIndex, int32 argc, const ExtCallArg *args);
void GenCallKXSBEntry(int32 dsOffset, int32 argOffset, int32 unused, int32 entry, int32 popBytes);
void GenExtCallReturn(int32 dsOffset, int32 retType, Opnd dst, int32 dstDisp, int32 hasResult, int32 popBytes);
int32 GenPushExtArgs(int32 callType, int32 count, const ExtCallArg *args);
void GenPushEcxEdx();
void GenPushSiDi();
void GenPopSiDi();
void GenStackAlloc(int32 n, Opnd op, int32 disp);
void GenPopBytes(int32 n);
int32 GenProcEntry();
int32 GenProcExit(int32 entryPC);
void GenSaveAllEnter();
void GenRestoreAllReturn();
void GenReturn();
void GenReturnZero();
void GenReturnTrailerAddress();
void GenJumpToDSCode(Opnd op, int32 disp);
void GenJumpWithDS(Opnd op, int32 disp, int32 targetReg, int32 ignored);
void GenFarLoadTest(int32 unused, int32 offset, int32 label);
void GenBreakpoint(const char *message);
void GenPatchRef(int32 refPC, int32 target);
int32 GenCurrentPC(int32 wordRef);
Opnd GenAddressOf(Opnd op, int32 disp, int32 reg);
void GenLoadAddress(Opnd op, int32 disp, Opnd reg);
int32 GenKeep1(int32 a);
int32 GenKeep2(int32 a, int32 b);
// The integer operations of the table: dst op= src.
void GenAdd(int32 type, Opnd src, int32 srcDisp, Opnd dst, int32 dstDisp);
void GenSub(int32 type, Opnd src, int32 srcDisp, Opnd dst, int32 dstDisp);
void GenAnd(int32 type, Opnd src, int32 srcDisp, Opnd dst, int32 dstDisp);
void GenOr(int32 type, Opnd src, int32 srcDisp, Opnd dst, int32 dstDisp);
void GenXor(int32 type, Opnd src, int32 srcDisp, Opnd dst, int32 dstDisp);
void GenShl(int32 type, Opnd count, int32 countImm, Opnd dst, int32 dstDisp);
void GenShr(int32 type, Opnd count, int32 countImm, Opnd dst, int32 dstDisp);
void GenSar(int32 type, Opnd count, int32 countImm, Opnd dst, int32 dstDisp);
void GenRol(int32 type, Opnd count, int32 countImm, Opnd dst, int32 dstDisp);
void GenRor(int32 type, Opnd count, int32 countImm, Opnd dst, int32 dstDisp);
void GenNeg(int32 type, Opnd op, int32 disp);
void GenNot(int32 type, Opnd op, int32 disp);

// ---- Moves, loads and integer operations ----
// Every operation keeps the registers other than its destination, borrowing
// scratch registers with PUSH/POP; byte and word values in EAX..EBX stay
// widened to 32 bits (sign or zero by the type). Registers are numbers 0..7.
void GenMove(int32 type, Opnd src, int32 srcDisp, Opnd dst, int32 dstDisp);
void GenClear(int32 type, Opnd op, int32 disp);
void GenNormalizeBool(Opnd op, int32 disp);
void GenStoreReg(int32 reg, int32 ignored, int32 type, Opnd op, int32 disp);
// reg := the value of srcType at src, widened to dstType (a 64-bit dstType
// fills reg and reg + 1; reg is then EAX, ECX, EDX or ESI). EAX is kept.
void genDRLoad(int32 dstType, int32 srcType, Opnd src, int32 srcDisp, int32 reg, int32 ignored = 0);
void GenMul(int32 type, Opnd src, int32 srcDisp, Opnd dst, int32 dstDisp);     // dst *= src (low part)
void GenDivide(int32 type, Opnd src, int32 srcDisp, Opnd dst, int32 dstDisp);  // dst /= src
void GenSwapBytes(int32 type, int32 reg);
int32 GenSwapLong(Opnd op, int32 disp);  // the register that held the value
void GenRclBit(int32 type, Opnd op, int32 disp, int32 bitReg, int32 ignored);
void GenRcrBit(int32 type, Opnd op, int32 disp, int32 bitReg, int32 ignored);
// Copies size bytes [srcReg] -> [dstReg]; both registers end advanced by size.
void GenMoveBlock(int32 size, int32 srcReg, int32 ignored, int32 dstReg);
void GenCopyBlock(int32 size, int32 srcReg, int32 ignored, int32 dstReg);
// Clears size bytes at [dstReg]; dstReg ends advanced by size.
void GenClearBlock(int32 size, int32 dstReg, int32 disp);
// One element [srcReg] of srcType -> [dstReg] of dstType; ESI as srcReg and
// EDI as dstReg advance by their element's size, other registers are kept.
void GenConvert(int32 srcType, int32 srcReg, int32 ignored, int32 dstType, int32 dstReg);
// ST(0) := ST(0) op value (x87 digit 0..7), or the value pushed (op 8).
// EAX is not kept. The x87 model is the caller's (kxufp.h).
void genFPushOp(int32 op, int32 type, Opnd src, int32 disp);
// Stores ST(0) into dst as type and pops it: integers are rounded to
// nearest and saturate (NaN gives the maximum of a signed type, 0 of an
// unsigned one), EAX is not kept. `widened`: an integer of 8 to 32 bits is
// written as the 32-bit value a register holds.
void FStore(int32 type, Opnd dst, int32 disp, bool widened = false);

// ---- The back-end table ----
// Entries whose operations belong to generators not built yet (the
// hooks) hold null until those land; callers test them.
using BEProc = void (*)();
using BEBinop = void (*)(int32, Opnd, int32, Opnd, int32);
using BEShift = void (*)(int32, Opnd, int32, Opnd, int32);
struct BackendTable {
  int32 (*genFSpillReserve)(int32);
  void (*genFSpillRelease)(int32);
  void (*genFMove)(int32, int32);
  void (*genFConvert)(int32, int32);
  void (*genFPushToStack)();
  void (*genFPopFromStack)(int32);
  BEProc hook1, hook2;
  void (*genTestSetEAX)(int32, Opnd, int32, int32, int32);
  int32 (*genCaseJumpTable)(int32);
  void (*genStoreReg)(int32, int32, int32, Opnd, int32);
  void (*genJumpTableDispatch)(int32);
  void (*genJumpWithDS)(Opnd, int32, int32, int32);
  int32 (*genProcEntry)();
  void (*genTestSet)(int32, Opnd, int32, int32, Opnd, int32);
  void (*genMoveBlock)(int32, int32, int32, int32);
  void (*genSwapBytes)(int32, int32);
  void (*genRclBit)(int32, Opnd, int32, int32, int32);
  BEBinop genAdd;
  void (*genPatchRef)(int32, int32);
  BEBinop genAnd;
  void (*genCopyBlock)(int32, int32, int32, int32);
  void (*genRcrBit)(int32, Opnd, int32, int32, int32);
  BEShift genShl;
  void (*genCallLabel)(int32, int32, const ExtCallArg *);
  BEShift genSar;
  void (*genClear)(int32, Opnd, int32);
  BEBinop genDivide;
  void (*genPopSiDi)();
  void (*genPopBytes)(int32);
  int32 (*genKeep2)(int32, int32);
  void (*genCallKXSBEntry)(int32, int32, int32, int32, int32);
  int32 (*genKeep1)(int32);
  void (*wNullProc1)();
  BEProc hook3;
  void (*genLoadAddress)(Opnd, int32, Opnd);
  void (*genJump)(int32, Opnd, int32);
  void (*genClearBlock)(int32, int32, int32);
  Opnd (*genAddressOf)(Opnd, int32, int32);
  void (*genNeg)(int32, Opnd, int32);
  const FrameOp *frameOps;
  void (*genStackAlloc)(int32, Opnd, int32);
  void (*genLabelAddress)(int32, int32);
  BEShift genShr;
  void (*genBreakpoint)(const char *);
  void (*genNot)(int32, Opnd, int32);
  BEBinop genMul;
  void (*genCall)(Opnd, int32);
  void (*genPushEcxEdx)();
  BEShift genRol, genRor;
  int32 *regRoles;
  int32 (*genPushNodeArgs)(OHeap, int32, int32, const ExtCallArg *);
  BEBinop genSub;
  int32 (*genProcExit)(int32);
  void (*genNormalizeBool)(Opnd, int32);
  void (*genCallDSProc)(int32, int32, int32, const ExtCallArg *);
  int32 *regRoles2;
  BEBinop genXor;
  void (*wNullProc2)();
  void (*wNullProc3)();
  void (*genCmpBranch)(int32, Opnd, int32, int32, Opnd, int32, int32, int32);
  BEProc hook4;
  void (*genTestBranch)(int32, Opnd, int32, int32, int32, int32);
  void (*genPushSiDi)();
  void (*genReturnZero)();
  void (*genJumpTableEntry)(int32);
  int32 (*genSwapLong)(Opnd, int32);
  BEBinop genOr;
  void (*genDRLoad)(int32, int32, Opnd, int32, int32, int32);
  void (*genReturn)();
  void (*genCallKXRT)(int32, int32, const ExtCallArg *);
  void (*wNullProc4)();
  int32 (*patchKXRTRefs)(const KXRTPatch *, UPtr, int32);
  int32 (*genPushExtArgs)(int32, int32, const ExtCallArg *);
  int32 (*genCurrentPC)(int32);
  void (*genRestoreAllReturn)();
  void (*genJumpToDSCode)(Opnd, int32);
  void (*genReturnTrailerAddress)();
  void (*genSaveAllEnter)();
  void (*genFarLoadTest)(int32, int32, int32);
  BEBinop genMove;
  const int32 *opndKinds;
  void (*genExtCallReturn)(int32, int32, Opnd, int32, int32, int32);
  void (*genLoadKXRTAddress)(int32, int32, int32);
  void (*wNullProc5)();
  void (*genConvert)(int32, int32, int32, int32, int32);
  void (*genCmpSetEAX)(int32, Opnd, int32, int32, Opnd, int32, int32);
  // Kept beside the table.
  int32 fStackDepth, fSpillType;
};
// The float-unit group: every entry belongs to the x87 model.
// The x87 model's operations (kxufp.h) are these entries.
struct BackendFloatTable {
  void (*genFSpill)(int32);
  void (*genFReload)(int32);
  void (*genFPopAll)();
  int32 (*genFCheckAtLabel)(int32);
  void (*genFExchange)(int32);
  void (*genFLoadOp)(int32, int32, Opnd, int32, int32);
  void (*genFStoreTop)(int32, Opnd, int32, int32);
  void (*genFFetch)(int32, int32);
  void (*genFStoreTo)(int32, int32);
  void (*genFConst)(int32, int32);
  void (*genFLiteral)(int32, int32, const void *);
  void (*genFUnop)(int32, int32);
  void (*genFBinop)(int32, int32, int32, int32);
  void (*genFCmpBranch)(int32, int32, int32, int32, int32);
  void (*genFCmpRegBranch)(int32, int32, int32, int32, int32, int32);
  void (*genFCmpSet)(int32, int32, int32);
  void (*genCxDivide)();
  void (*genCxRToP)();
  void (*genCxPToR)();
  void (*genCxUnop)(int32, int32, Opnd, int32);
  void (*genCxSinCos)(int32, Opnd, int32, Opnd, int32);
};
BackendTable &Backend();
BackendFloatTable &BackendFloat();
// Fills the table once at start-up: 0.
MgErr BackendInit();

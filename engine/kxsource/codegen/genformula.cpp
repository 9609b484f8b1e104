// The Formula Box's code: the formula parsed once more with an emitter as
// the event callback, so that the code comes out in source order,
// statement by statement, on the x87 stack. Every value is a float:
// variables are loaded from their cells converted from their own type,
// numbers are float64 cells of the data space, and comparisons and logical
// operators keep their 0/1 result in EDX until arithmetic needs it as a
// float (through a 4-byte scratch cell).
#include "kxgenformula.h"

#include <cstring>
#include <vector>

#include "genopnd.h"
#include "genprimhelp.h"
#include "kxallocsup.h"
#include "kxbackend.h"
#include "kxclasses.h"
#include "kxcodegen.h"
#include "kxformula.h"
#include "kxformularec.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "kxufp.h"
#include "mgnumbers.h"

namespace {

constexpr int32 I32 = 3, F64 = 10;
// Float operation codes.
enum : int32 { kOpAdd = 34, kOpSub = 40, kOpMul = 35, kOpDiv = 32, kOpPow = 144, kOpNeg = 26 };
// Condition codes.
enum : int32 { kCcEqual = 130, kCcNotEqual = 131, kCcLess = 132, kCcLessEq = 133, kCcGreater = 134, kCcGreaterEq = 135 };
constexpr int32 kNearJump = 2;

OHeap gHeap = nullptr;
// The node's 4-byte cell through which a 0/1 in EDX becomes a float.
int32 gScratch = 0;

FormulaParseState &P() { return FormulaState(); }
CodeGenState &G() { return GenState(); }

// A variable's cell and numeric type.
struct Cell {
  Opnd operand = kOpDS;
  int32 disp = 0;
  int32 code = 0;
};

Cell CellOf(int32 dco) {
  Cell c;
  c.operand = ObjSendGetDSOffset(gHeap, dco, &c.disp);
  const TypeID id = kx::ObjRec<DataControllerRec>(gHeap, dco)->typeDesc;
  ConstTDPtr td = id > 0 ? TMGetTypeDesc(gHeap, id) : nullptr;
  c.code = td ? TDCode(TDStripNames(td)) : 0;
  if (genop::IsPtrInd(c.operand)) {
    // The datum lies where the data-space word points.
    EncMov(I32, kOpDS, c.disp, OpReg(kECX), 0);
    c.operand = OpMem(kECX);
    c.disp = 0;
  }
  if (!TDIsNumericCode(c.code) || (c.code >= kTDCF32 && c.code <= kTDCExt) || c.code >= kTDF32Unit) {
    GenCompilerError("fbox variable of type code 0x%lx", long(c.code));
    c.code = 0;
  }
  return c;
}

// A new float64 cell of the data space holding a value: every number of
// the text gets its own.
int32 FloatCell(float64 value) {
  static const std::vector<uInt8> f64 = kx::TDFromNotation("f64");
  CompileContext *c = G().ctx;
  if (!c) {
    G().errors |= kGenErrLists;
    return 0;
  }
  int32 tm = 0;
  const int32 cell = DSAllocTD(*c, f64.data(), &tm, 0);
  if (c->errors) G().errors |= kGenErrLists;
  if (!G().errors && c->alloc.dsHandle && cell + 8 <= c->alloc.dsCapacity)
    ConvertNum(F64, &value, F64, *c->alloc.dsHandle + cell);
  return cell;
}

int32 NumberCell(const uInt8 *text, int32 length) {
  float64 value = 0;
  TextToNumEngine(text, length, F64, &value, 0, 0, nullptr, '.');
  return FloatCell(value);
}

void FlushOperand(int32 op) {
  FormulaParseState &s = P();
  if (s.pendingBoolean) {
    GenMove(I32, OpReg(kEDX), 0, kOpDS, gScratch);
    UfpLoadOp(op, I32, kOpDS, gScratch, F64);
    s.pendingBoolean = 0;
  } else if (s.pendingVariable) {
    const Cell c = CellOf(s.pendingVariable);
    s.pendingVariable = 0;
    if (c.code) UfpLoadOp(op, c.code, c.operand, c.disp, F64);
  } else if (s.pendingNumber) {
    const int32 cell = NumberCell(s.pendingNumber, s.pendingLength);
    s.pendingNumber = nullptr;
    s.pendingLength = 0;
    UfpLoadOp(op, F64, kOpDS, cell, F64);
  } else if (op != 0) {
    UfpUnop(op, 0);
  }
}

bool Pending() { return P().pendingBoolean || P().pendingVariable || P().pendingNumber; }

// The left operand lies below the right one; this float layer takes the
// base below the exponent, so the power needs no exchange.
void EmitBinary(int32 op) {
  if (op == kOpPow) {
    FlushOperand(0);
    UfpBinop(op, 0, 1, 1);
  } else if (Pending()) {
    FlushOperand(op);
  } else {
    UfpBinop(op, 0, 1, 1);
  }
}

// EAX := (left cc right), both popped; the result stays in EDX.
void Compare(int32 cc) {
  UfpCompare(F64, cc, 0);
  GenMove(I32, OpReg(kEAX), 0, OpReg(kEDX), 0);
  P().pendingBoolean = 1;
}

void BranchOnValue(int32 cc, int32 label, int32 edxValue) {
  if (P().pendingBoolean) {
    GenTestBranch(I32, OpReg(kEDX), 0, cc, kNearJump, label);
    P().pendingBoolean = 0;
    return;
  }
  FlushOperand(0);
  if (edxValue)
    GenMove(I32, kOpImm, 1, OpReg(kEDX), 0);
  else
    GenClear(I32, OpReg(kEDX), 0);
  UfpTestBranch(0, cc, kNearJump, label, 1);
}

void Emit(int32 event, int32 argument) {
  FormulaParseState &s = P();
  switch (event) {
    case kFEvOperand: FlushOperand(0); break;
    case kFEvFunction: {
      if (argument < 0 || argument >= kFormulaNameCount) {
        GenCompilerError("fbox bad name index %ld", long(argument));
        break;
      }
      const FormulaName &n = kFormulaNameTable[argument];
      if (n.code == kFormulaCodeRand) {
        const int32 cell = FloatCell(0);
        const ExtCallArg args[1] = {{-8, kOpDS, cell, 0}};
        GenCallKXRT(primgen::kRtRandomGen, 1, args);
        UfpLoadOp(0, F64, kOpDS, cell, F64);
      } else if (n.code == kFormulaCodePi) {
        UfpConst(F64, 6);
      } else if (n.args == 1) {
        FlushOperand(n.code);
      } else if (n.args == 2) {
        EmitBinary(n.code);
      } else {
        // The parser refuses type names: this is a consistency failure.
        GEN_CHECK(false);
      }
      break;
    }
    case kFEvAssign:
      FlushOperand(0);
      if (argument) {
        const Cell c = CellOf(argument);
        if (c.code) UfpStore(c.code, c.operand, c.disp, 0);
      }
      break;
    case kFTokPlus: EmitBinary(kOpAdd); break;
    case kFTokMinus: EmitBinary(kOpSub); break;
    case kFTokTimes: EmitBinary(kOpMul); break;
    case kFTokDivide: EmitBinary(kOpDiv); break;
    case kFTokPower: EmitBinary(kOpPow); break;
    case kFTokEqual: FlushOperand(0), Compare(kCcEqual); break;
    case kFTokNotEqual: FlushOperand(0), Compare(kCcNotEqual); break;
    case kFTokLessEqual: FlushOperand(0), Compare(kCcLessEq); break;
    case kFTokGreaterEqual: FlushOperand(0), Compare(kCcGreaterEq); break;
    case kFTokLess: FlushOperand(0), Compare(kCcLess); break;
    case kFTokGreater: FlushOperand(0), Compare(kCcGreater); break;
    case kFEvNot:
      if (s.pendingBoolean) {
        GenXor(I32, kOpImm, 1, OpReg(kEDX), 0);
      } else {
        // !x is x == 0.
        FlushOperand(0);
        UfpConst(F64, 0);
        Compare(kCcEqual);
      }
      break;
    case kFEvAndFalse: GenClear(I32, OpReg(kEDX), 0); break;
    case kFEvOrTrue: GenMove(I32, kOpImm, 1, OpReg(kEDX), 0); break;
    case kFEvNegate: FlushOperand(kOpNeg); break;
    case kFEvJumpTrue: BranchOnValue(kCcNotEqual, argument, 1); break;
    case kFEvJumpFalse: BranchOnValue(kCcEqual, argument, 0); break;
    case kFEvLabel:
      FlushOperand(0);
      GenDefineLabel(argument);
      break;
    case kFEvJump:
      FlushOperand(0);
      GenJump(kNearJump, kOpLabel, argument);
      break;
    case kFEvUnassigned:
      // The output keeps its place; the operand is 0.
      s.pendingVariable = 0;
      UfpConst(F64, 0);
      break;
    default:
      GenCompilerError("fbox bad code to emit: t=0x%lx", long(event));
      FlushOperand(0);
      break;
  }
}

// Each statement's value stays on the stack for chained assignments: it
// is dropped when the statement ends.
void PopStatement() { UfpStoreEntry(0, 1); }

int32 Label() { return GenNewLabel(); }

}  // namespace

int32 FormulaBoxGenCode(OHeap heap, int32 node, ObjArg constantPass, ObjArg, ObjArg) {
  const std::vector<int32> vars = FormulaVariables(heap, node);
  if (vars.empty()) return 0;
  if (!constantPass.Int() && (kx::ObjRec<DataControllerRec>(heap, vars.front())->dsw & kFVarConstant)) return 1;
  for (int32 v : vars)
    if (kx::ObjRec<DataControllerRec>(heap, v)->flags & kFVarOutput) kx::ObjRec<DataControllerRec>(heap, v)->flags |= kFVarUnassigned;
  CompileContext *c = G().ctx;
  if (!c) {
    GenCompilerError("fbox code outside a compilation", 0);
    return 0;
  }
  gScratch = DSAllocBlock(*c, 4, kTMEntryFlag, 4);
  if (c->errors) G().errors |= kGenErrLists;
  gHeap = heap;
  const int32 code = FormulaParse(heap, node, nullptr, Emit, PopStatement, Label);
  gHeap = nullptr;
  // Typing refuses a node whose formula does not parse; one that reaches
  // here anyway leaves its code unfinished.
  if (code > kFormulaUsesRand) GenCompilerError("fbox formula error %ld at generation", long(code));
  return 0;
}

void RegisterFormulaCode() { ObjSetMethod<kMsgGenCode>(kClassFormulaBox, FormulaBoxGenCode); }

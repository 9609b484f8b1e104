// Typed moves of generated code and the small services the node generators
// share: checked data-space procedure calls, argument lists, temporaries,
// the type map operand, parking the x87 registers around calls
// (kxgensupp.h).
#include <cstring>
#include <new>

#include "genopnd.h"
#include "kxallocsup.h"
#include "kxgensupp.h"
#include "kxufp.h"
#include "mgdebug.h"

namespace {

CodeGenState &G() { return GenState(); }

bool GenOK(bool ok, int32 line, const char *what) { return GenCheck(ok, "gensupp", line, what); }

bool IsFrontPanelHeap(OHeap heap) {
  return heap && *heap && std::memcmp(reinterpret_cast<const OHeapHdr *>(*heap)->kind, "FPHP", 4) == 0;
}

bool IsArrayCode(int32 c) { return c == kTDArray || c == kTDArrayView; }
bool IsStructured(ConstTDPtr td) {
  const int32 c = TDCode(td);
  return IsArrayCode(c) || c == kTDCluster;
}

// The procedures of a data space and their argument counts (-1 none).
int32 ProcArgCount(int32 proc) {
  // Entries 17 and 18 are -1, so GenCallVIProc rejects them like a number outside the table; entry
  // 16 takes no arguments.
  static const int32 counts[20] = {1, 1, 1, 2, 1, 1, 1, 1, 4, 1, 4, 3, 2, 4, 3, 3, 0, -1, -1, 1};
  return proc >= 0 && proc < 20 ? counts[proc] : -1;
}

// Whether a move between the two types needs a loop or a run-time copy
// that only a subroutine keeps in one place.
bool MoveNeedsRoutine(ConstTDPtr src, ConstTDPtr dst) {
  // Two flat types never need a routine. Types that differ in the masked ways do; matching ones
  // need it only if their shape is nonzero and, for an array, the shape of its elements is too.
  if (!IsStructured(src) && !IsStructured(dst)) return false;
  if (TDCompare(src, dst) & 0x1718) return true;
  if (DataShape(src) == 0) return false;
  if (IsArrayCode(TDCode(src))) return DataShape(TDArrayElem(src)) != 0;
  return true;
}

std::vector<uInt8> CopyTD(ConstTDPtr td) { return std::vector<uInt8>(td, td + TDSize(td)); }

int32 FindRoutine(ConstTDPtr src, ConstTDPtr dst) {
  std::vector<CodeGenState::MoveRoutine> &list = G().moveRoutines;
  for (size_t i = 0; i < list.size(); ++i) {
    const CodeGenState::MoveRoutine &r = list[i];
    // The destination is compared under one more difference bit, 0x80, than the source.
    if ((TDCompare(r.srcTD.data(), src) & 0x1719) == 0 && (TDCompare(r.dstTD.data(), dst) & 0x1799) == 0)
      return int32(i);
  }
  return -1;
}

// The walk of one move: inline, or as the body of a move subroutine.
void WalkMove(OHeap heap, int32 errObj, const TypedLocation &src, const TypedLocation &dst) {
  const TypedLocation locs[2] = {src, dst};
  GenWalkData(GenMoveLeaf, 0, heap, errObj, 1, 1, locs, 3);
}

}  // namespace

// ---- Services ----

void GenCallVIProc(int32 mode, int32 proc, int32 count, const ExtCallArg *args) {
  const int32 want = ProcArgCount(proc);
  if (!GenOK(want >= 0, 168, "a call of an unknown data-space procedure")) return;
  // The number passed to the check encodes the procedure: 3 gives 122. Procedure 19 takes the slot
  // of the rejected 17, giving 164.
  if (!GenOK(count == want, 113 + 3 * (proc == 19 ? 17 : proc), "a data-space procedure call with a wrong count"))
    return;
  GenCallDSProc(mode, proc, count, args);
}

int32 GenPushArgList(int32 count, const ExtCallArg *args) { return GenPushExtArgs(3, count, args); }

Opnd GenSetDisp(int32 *disp, Opnd operand, int32 value) {
  if (disp) *disp = value;
  return operand;
}

// Reserves n four-byte cells and returns their offset. Inside a subroutine they grow downward, so
// three cells from 0 give -12 and tempsMax remembers 12. Otherwise they come from the context or,
// without one, from the scratch range, where -1 reports that it is full.
int32 GenAllocTemps(int32 n) {
  CodeGenState &g = G();
  if (n <= 0) return g.inSubroutine ? g.tempsSize : 0;
  if (g.inSubroutine) {
    g.tempsSize -= 4 * n;
    if (-g.tempsSize > g.tempsMax) g.tempsMax = -g.tempsSize;
    return g.tempsSize;
  }
  if (g.ctx) return DSAllocBlock(*g.ctx, 4 * n, kTMEntryFlag, 4);
  const int32 at = (g.scratchNext + 3) & ~3;
  if (!GenOK(at + 4 * n <= g.scratchEnd, 1290, "no room for temporaries")) return -1;
  g.scratchNext = at + 4 * n;
  return at;
}

Opnd GenTypeMapOperand(int32 index, int32 *disp) {
  // Inside a subroutine the type map is an argument: index 2 gives 16, just after the source at 8
  // and the destination at 12. Outside, the index is ignored.
  if (G().inSubroutine) return GenSetDisp(disp, kOpDS, 8 + 4 * index);
  return GenSetDisp(disp, kOpDS, 104);
}

// The back end's hooks 1 and 2, when installed, replace the spill and the
// reload loop.
void GenSpillFloatStack() {
  const std::vector<int32> &list = UfpStack();
  if (!UfpActive()) return;
  if (Backend().hook1) {
    Backend().hook1();
    return;
  }
  // Only negative entries are stored, 10 bytes each, the first of them from the top of the x87
  // stack. LEA moves ESP without touching the flags.
  for (int32 e : list)
    if (e < 0) {
      EncLea(OpMem(kESP), -10, OpReg(kESP));
      EncFMem(kFStorePop, kTDExt, OpMem(kESP), 0);
    }
}

void GenReloadFloatStack() {
  const std::vector<int32> &list = UfpStack();
  if (!UfpActive()) return;
  if (Backend().hook2) {
    Backend().hook2();
    return;
  }
  // The walk runs backwards because the value stored last lies lowest on the stack; the list must
  // not change between spill and reload.
  for (size_t i = list.size(); i-- > 0;)
    if (list[i] < 0) {
      EncFMem(kFLoad, kTDExt, OpMem(kESP), 0);
      EncLea(OpMem(kESP), 10, OpReg(kESP));
    }
}

// ---- Typed moves ----

ConstTDPtr WalkDriverType(ConstTDPtr a, ConstTDPtr b) {
  // Names are stripped only for comparing; the result is one of the arguments as given. A number
  // against an array of that number lets the array drive the walk, on whichever side it stands.
  ConstTDPtr sa = TDStripNames(a), sb = TDStripNames(b);
  auto same = [](ConstTDPtr x, ConstTDPtr y) { return (TDCompare(x, y) & 0x7FC0) == 0; };
  if (same(sa, sb)) return b;
  if (IsArrayCode(TDCode(sb)) && same(TDStripNames(TDArrayElem(sb)), sa)) return b;
  if (IsArrayCode(TDCode(sa)) && same(TDStripNames(TDArrayElem(sa)), sb)) return a;
  if (!IsStructured(sa)) return b;
  if (!IsStructured(sb)) return a;
  GenOK(false, 1789, "two types without a driving one");
  return b;
}

Opnd GenMoveData(OHeap heap, int32 errObj, ConstTDPtr srcTD, int32 srcTM, Opnd src, int32 srcDisp, ConstTDPtr dstTD,
                 int32 dstTM, Opnd dst, int32 dstDisp) {
  CodeGenState &g = G();
  // src is returned only when both places are the same; every other path returns 0. A matching
  // routine is reused before an inline walk is considered.
  if (src == dst && srcDisp == dstDisp) return src;
  if (g.errors || !srcTD || !dstTD) return 0;
  if (IsFrontPanelHeap(heap)) errObj = -errObj;
  const TypedLocation s{src, srcDisp, srcTM, srcTD}, d{dst, dstDisp, dstTM, dstTD};

  int32 found = FindRoutine(srcTD, dstTD);
  if (found < 0 && !MoveNeedsRoutine(srcTD, dstTD)) {
    GenWalkReturningError(errObj, [&](int32 obj) { WalkMove(heap, obj, s, d); });
    return 0;
  }
  if (found < 0) {
    if (!GenOK(!g.inSubroutine, 1560, "a move subroutine inside a subroutine")) return 0;
    const bool savedIn = g.inSubroutine;
    const int32 savedLabel = g.subrErrorLabel, savedTemps = g.tempsSize;
    const int32 after = GenNewLabel(), entry = GenNewLabel();
    // The routine's body is emitted in the middle of the caller's code, so the caller has to jump
    // over it.
    EncJmpLabel(4, after);
    UfpPushContext(false);
    {
      // A call, not a jump, reaches the entry: the caller's float model is
      // not the subroutine's, and neither is recorded at it.
      UfpSequenceLabels quiet;
      GenDefineLabel(entry);
    }
    const int32 entryPC = GenProcEntry();
    g.subrErrorLabel = GenNewLabel();
    const TypedLocation ss{kOpPtrInd, 8, srcTM, srcTD}, sd{kOpPtrInd, 12, dstTM, dstTD};
    // The error object is 0 because the body is shared: each call site reports a failure against
    // its own object.
    WalkMove(heap, 0, ss, sd);
    // A walk that runs to its end returns 0 in EAX; an error jump lands after this line and so
    // skips the clearing.
    EncAlu(kAluXor, 3, OpReg(kEAX), 0, OpReg(kEAX), 0);
    GenDefineLabel(g.subrErrorLabel);
    GenProcExit(entryPC);
    UfpPopContext(false);
    g.inSubroutine = savedIn;
    g.subrErrorLabel = savedLabel;
    g.tempsSize = savedTemps;
    try {
      g.moveRoutines.push_back({srcTM, dstTM, entry, 0, CopyTD(srcTD), CopyTD(dstTD)});
    } catch (const std::bad_alloc &) {
      g.errors |= kGenErrLists;
      return 0;
    }
    GenDefineLabel(after);
    found = int32(g.moveRoutines.size()) - 1;
  }
  CodeGenState::MoveRoutine &r = g.moveRoutines[size_t(found)];
  ++r.uses;
  int32 tmDisp = 0;
  const Opnd tm = GenTypeMapOperand(2, &tmDisp);
  const ExtCallArg args[3] = {{-8, src, srcDisp, 0}, {-8, dst, dstDisp, 0}, {3, tm, tmDisp, 0}};
  {
    UfpSequenceLabels quiet;
    GenCallLabel(r.entry, 3, args);
  }
  // Without an error object, a failure is passed on to the enclosing subroutine's error label if
  // there is one; elsewhere the result is not tested.
  if (errObj) {
    GenErrorExit(errObj, kCondEQ, 0);
  } else if (g.subrErrorLabel && g.subrErrorLabel != -1) {
    GenErrorExit(0, kCondEQ, 0);
  }
  return 0;
}

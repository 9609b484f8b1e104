// The error exits of generated code, the error clusters of nodes and the
// access to shared units (kxgensupp.h).
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxcompctx.h"
#include "kxgensupp.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "kxufp.h"

namespace {

// Holds the shared state that the exits below read: the current clump's queue element, the error
// label and the error flags.
CodeGenState &G() { return GenState(); }
bool GenOK(bool ok, int32 line, const char *what) { return GenCheck(ok, "gensupp", line, what); }

enum : int32 {
  kRtSetErrorIOClust = 1475, kRtSetErrorIOClustFromRsrc = 1476, kRtUnitAccess = 1597, kRtQueueUpdate = 1665
};
// Fields of a clump's queue element.
enum : int32 { kQEPc = 12, kQEState = 32, kQEResetState = 34, kQEec = 40, kQEHome = 44, kQEIndex = 52 };
constexpr int32 kDSRecordingFlag = 124;
// Bits of the status word at a panel transfer's dsOffset; GenCopyToOp clears or tests them and
// GenCopyFromOp tests the first.
constexpr int32 kPanelStatusChanged = 2, kPanelStatusWait = 4;
// The word of an execution context that names its queue element.
constexpr int32 kECQElement = 20;
constexpr int32 kDSVi = 16;
constexpr int32 kProcErrorStop = 8;
constexpr int32 kMsgPStr = 53;
// A front-panel controller's indicator flag.
constexpr int32 kFPIndicatorFlag = 0x1;
// The code-size statistics category of unit access.
constexpr int32 kStatUnitAccess = 25;

// The clump's resume address := the label's.
void SaveResume(int32 label) {
  // The address passes through EAX, so a value the caller still needs there must be moved away
  // first.
  GenLabelAddress(label, kEAX);
  EncMov(3, OpReg(kEAX), 0, kOpDS, G().clumpQE + kQEPc);
}

}  // namespace

// Emits a test of EAX: when cond holds, control goes on after the exit, otherwise the error is
// raised. With kCondEQ and EAX = 0 the code continues; with EAX = 7 and code 0, error 7 is raised.
// A nonzero code replaces the value in EAX, and kErrAlways emits no test.
void GenErrorExit(int32 errObj, int32 cond, int32 code) {
  CodeGenState &g = G();
  if (cond == kErrNever) {
    GenOK(g.subrErrorLabel != -1, 208, "a move that returns its error checks nothing");
    return;
  }
  // Once generation has failed nothing more is emitted, so callers need not test for it
  // themselves.
  if (g.errors) return;
  const int32 goOn = GenNewLabel();
  if (cond != kErrAlways) {
    EncTest(3, OpReg(kEAX), 0, OpReg(kEAX), 0);
    EncJcc(MapIntCond(cond), 4, goOn);
  }
  const bool model = UfpActive();
  if (model) UfpPushContext(false);
  // subrErrorLabel has three cases: -1 means no exit may be generated here, a label receives the
  // error code in EAX, and 0 calls the error stop procedure directly.
  if (g.subrErrorLabel == -1) {
    GenOK(false, 210, "an error exit where the error must be returned");
  } else if (g.subrErrorLabel) {
    if (code) EncMov(3, kOpImm, code, OpReg(kEAX), 0);
    EncJmpLabel(4, g.subrErrorLabel);
  } else {
    Opnd codeOp = kOpImm;
    // A run-time code moves to EDX because both branches below overwrite EAX before the call
    // pushes its arguments. The zero in code then serves as the register operand's displacement.
    if (!code) {
      EncMov(3, OpReg(kEAX), 0, OpReg(kEDX), 0);
      codeOp = OpReg(kEDX);
    }
    const ExtCallArg args[4] = {
        {3, OpReg(kEBP), 0, 0}, {3, kOpImm, errObj, 0}, {3, codeOp, code, 0}, {3, kOpDS, kDSVi, 0}};
    const int32 exitLabel = GenClumpExitLabel(g.curHeap, g.curNode);
    if (g.subroutineVI) {
      // A subroutine VI marks the queue element named by its execution context, not its own, and
      // jumps to the exit label instead of returning to the scheduler.
      EncMov(3, kOpDS, g.clumpQE + kQEec, OpReg(kEAX), 0);
      EncMov(3, OpMem(kEAX), kECQElement, OpReg(kEAX), 0);
      EncMov(2, kOpImm, 5, OpMem(kEAX), kQEState);
      GenCallVIProc(0, kProcErrorStop, 4, args);
      EncJmpLabel(4, exitLabel);
    } else {
      if (auto *stop = CodeGenHooks().genProfileStop) stop(g);
      // The resume address must be stored before the return below, so that the element continues
      // at the clump's exit if it is run again.
      SaveResume(exitLabel);
      EncMov(2, kOpImm, 2, kOpDS, g.clumpQE + kQEState);
      GenCallVIProc(0, kProcErrorStop, 4, args);
      GenReturnZero();
    }
  }
  if (model) UfpPopContext(false);
  GenDefineLabel(goOn);
}

// Returns the end label undefined: the caller must define it after the node's code. An unwired
// cluster is initialised and the node runs; a wired one holding an error resets the outputs and
// jumps to end. With skip set, a wired cluster is not tested.
int32 GenErrorInCheck(bool wired, Opnd cluster, int32 clusterDisp, bool skip, const ErrorOutputs &outputs) {
  const int32 noError = GenNewLabel(), end = GenNewLabel();
  if (!wired) {
    GenAddressOf(cluster, clusterDisp, kESI);
    const ExtCallArg args[6] = {{3, OpReg(kESI), 0, 0}, {3, kOpImm, 0, 0}, {3, kOpImm, 0, 0},
                                {3, kOpImm, kMsgPStr, 0}, {3, kOpImm, 0, 0}, {3, kOpImm, 0, 0}};
    GenCallKXRT(kRtSetErrorIOClust, 6, args);
    return end;
  }
  if (skip) return end;
  GenAddressOf(cluster, clusterDisp, kESI);
  EncCmp(5, kOpImm, 0, OpMem(kESI), 0);
  EncJcc(kCcE, 4, noError);
  for (int32 i = 0; i < outputs.count; ++i) {
    const TypedLocation &o = outputs.locs[i];
    GenResetData(G().curHeap, 0, o.td, o.tmOffset, o.operand, o.disp);
  }
  EncJmpLabel(4, end);
  GenDefineLabel(noError);
  return end;
}

// Leaves the cluster's address in ESI for the caller and jumps to r.label when there is nothing to
// report: the code is zero, or a wired error in already holds an error, which is thus kept. The
// caller defines r.label.
void GenErrorOutTest(const ErrorOutRec &r) {
  GenAddressOf(r.cluster, r.clusterDisp, kESI);
  if (r.errInWired) {
    EncCmp(5, kOpImm, 0, OpMem(kESI), 0);
    EncJcc(kCcNE, 4, r.label);
  }
  EncCmp(3, kOpImm, 0, r.code, r.codeDisp);
  EncJcc(kCcE, 4, r.label);
}

void GenErrorOut(const ErrorOutRec &r) {
  GenErrorOutTest(r);
  const ExtCallArg args[5] = {{3, OpReg(kESI), 0, 0}, {3, kOpImm, 1, 0}, {3, r.code, r.codeDisp, 0},
                              {3, kOpImm, r.nameRsrc, 0}, {3, OpReg(kEBP), 0, 0}};
  GenCallKXRT(kRtSetErrorIOClustFromRsrc, 5, args);
  GenDefineLabel(r.label);
}

// A null unit skips the whole access. Operations 1 and 2 may both give up the clump, so a release
// also needs a valid resume address. A resumeLabel passed in must be defined by the caller.
void GenUnitAccess(Opnd unit, int32 unitDisp, int32 qeOffset, int32 resumeLabel, int32 op) {
  if (!GenOK(op >= 0 && op <= 2, 1878, "a unit access of an unknown operation")) return;
  if (CodeGenHooks().codeSizeStat) CodeGenHooks().codeSizeStat(kStatUnitAccess, 1);
  const int32 end = GenNewLabel();
  GenMove(7, unit, unitDisp, OpReg(kEAX), 0);
  EncTest(3, OpReg(kEAX), 0, OpReg(kEAX), 0);
  EncJcc(kCcE, 4, end);
  if (op == 0) {
    const ExtCallArg args[3] = {{3, OpReg(kEAX), 0, 0}, {-8, kOpDS, qeOffset, 0}, {3, kOpImm, 0, 0}};
    GenCallKXRT(kRtUnitAccess, 3, args);
  } else {
    if (op == 1) GenMove(3, kOpDS, qeOffset + kQEec, kOpDS, qeOffset + kQEHome);
    const int32 resume = resumeLabel ? resumeLabel : GenNewLabel();
    // The unit is saved on the stack while EAX carries the resume address.
    EncPush(3, OpReg(kEAX), 0);
    GenLabelAddress(resume, kEAX);
    EncMov(3, OpReg(kEAX), 0, kOpDS, qeOffset + kQEPc);
    EncPop(3, OpReg(kEAX), 0);
    const ExtCallArg args[3] = {{3, OpReg(kEAX), 0, 0}, {-8, kOpDS, qeOffset, 0}, {3, kOpImm, op, 0}};
    GenCallKXRT(kRtUnitAccess, 3, args);
    // An answer equal to op leaves the clump, to resume later at the label. For op 1, answer 1
    // returns to the scheduler, while answer 0 jumps straight to resume.
    EncCmp(3, kOpImm, op, OpReg(kEAX), 0);
    EncJcc(kCcNE, 4, resume);
    GenReturnZero();
    if (!resumeLabel) GenDefineLabel(resume);
  }
  GenDefineLabel(end);
  if (CodeGenHooks().codeSizeStat) CodeGenHooks().codeSizeStat(kStatUnitAccess, 0);
}

// On false, *t is left untouched. A controller without a type descriptor counts as not flat, so
// its transfers keep their error exit.
bool GenPanelTransferOf(OHeap fp, int32 dco, int32 index, PanelTransfer *t) {
  if (!fp || !t || OHeapObjClass(fp, dco) != kClassFPDataController ||
      !kx::ObjBodyFits(fp, dco, int32(sizeof(FrontPanelDataControllerRec))))
    return false;
  const auto *r = kx::ObjRec<FrontPanelDataControllerRec>(fp, dco);
  ConstTDPtr td = TMGetTypeDesc(fp, r->dco.typeDesc);
  bool mark = false;
  if ((r->dco.flags & kFPIndicatorFlag) && r->conNum != -1 && G().ctx) {
    const BookkeepRec *b = DCOBookkeepRec(*G().ctx, fp, dco);
    mark = b && (b->flags & kBKGenMark1);
  }
  *t = PanelTransfer{index, r->dsOffset, r->dco.flags & (kPanelAlwaysCopy | kPanelWaitsForUpdate),
                     td && DataShape(td) == 0, -dco, mark};
  return true;
}

void GenCopyToOp(const PanelTransfer &t) {
  CodeGenState &g = G();
  const int32 skip = GenNewLabel();
  if (!(t.flags & kPanelAlwaysCopy)) {
    const int32 recording = GenNewLabel();
    // Without the always-copy flag, data is copied only while the recording word is nonzero;
    // otherwise the changed bit is cleared and the copy skipped.
    EncCmp(2, kOpImm, 0, kOpDS, kDSRecordingFlag);
    EncJcc(kCcNE, 1, recording);
    EncAlu(kAluAnd, 3, kOpImm, ~kPanelStatusChanged, kOpDS, t.dsOffset);
    EncJmpLabel(4, skip);
    GenDefineLabel(recording);
  }
  if (t.flags & kPanelWaitsForUpdate) {
    const int32 noWait = GenNewLabel(), resume = GenNewLabel();
    EncTest(3, kOpImm, kPanelStatusWait, kOpDS, t.dsOffset);
    EncJcc(kCcE, 4, noWait);
    if (auto *stop = CodeGenHooks().genProfileStop) stop(g);
    SaveResume(resume);
    const ExtCallArg args[4] = {
        {3, OpReg(kEBP), 0, 0}, {3, kOpImm, t.index, 0}, {3, kOpDS, g.clumpQE + kQEIndex, 0}, {3, kOpImm, 3, 0}};
    GenCallKXRT(kRtQueueUpdate, 4, args);
    GenReturnZero();
    GenDefineLabel(resume);
    // An element resumed by a reset goes to the clump's exit instead of copying. The path that
    // never waited bypasses this check.
    EncCmp(2, kOpImm, 1, kOpDS, g.clumpQE + kQEResetState);
    EncJcc(kCcE, 4, GenClumpExitLabel(g.curHeap, g.curNode));
    GenDefineLabel(noWait);
  }
  const ExtCallArg args[3] = {{3, OpReg(kEBP), 0, 0}, {3, kOpImm, t.index, 0}, {3, kOpImm, 0, 0}};
  GenCallVIProc(0, kProcDCOCopyToOp, 3, args);
  if (!t.flat) GenErrorExit(t.errObj, kCondEQ, 0);
  GenDefineLabel(skip);
}

void GenCopyFromOp(const PanelTransfer &t) {
  const int32 skip = GenNewLabel();
  EncTest(3, kOpImm, kPanelStatusChanged, kOpDS, t.dsOffset);
  EncJcc(kCcE, 4, skip);
  const ExtCallArg args[3] = {{3, OpReg(kEBP), 0, 0}, {3, kOpImm, t.index, 0}, {3, kOpImm, 0, 0}};
  GenCallVIProc(0, kProcDCOCopyFrOp, 3, args);
  if (!t.flat) GenErrorExit(t.errObj, kCondEQ, 0);
  // Reached only after a copy: an unchanged control jumps past it, and a failed copy that is not
  // flat has left through the error exit.
  if (t.connectorMark) EncAlu(kAluOr, 3, kOpImm, 1, kOpDS, t.dsOffset + 8);
  GenDefineLabel(skip);
}

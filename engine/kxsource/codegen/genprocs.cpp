// The generated procedures of a VI's code segment (kxgenprocs.h): RUN_CODE's
// entry and exit, the panel parts around the diagram, RETRY, RESUME, RESET,
// DISPOSE, LOAD, SAVE, CONSTFOLD, REINIT, INIT, and the dispatchers of the
// range check, the copies and the defaults.
#include "kxgenprocs.h"

#include <cstring>
#include <new>

#include "kxallocsup.h"
#include "kxbackend.h"
#include "kxcodegen.h"
#include "kxdataspace.h"
#include "kxgendebug.h"
#include "kxinstrrec.h"

namespace {

// ---- The data-space header as generated code addresses it ----
constexpr int32 kDSWindowFlag = 2, kDSSuspendFlag = 4, kDSUpdateFlag = 6, kDSDisposedFlag = 14, kDSVI = 16,
  kDSRecordingFlag = 124, kDSProbeList = 148, kDSSuspendSeen = 158, kDSPxPTabPtr = 168, kDSProxyTarget = 176,
  kDSEntryRec = 192, kDSCurElem = 204, kDSTopElement = 216, kDSGoElement = 312, kDSPriority = 410,
  kDSNDCOs = 488, kDSFPDCOTable = 492, kDSEntryPc = 508;
// Queue-element fields.
constexpr int32 kQEDsPtr = 4, kQEPriority = 10, kQEPc = 12, kQEParmPtr = 28, kQEState = 32, kQEResetState = 34, kQENext = 36,
  kQEVerifier = 48;
// The caller's parameter table.
constexpr int32 kParamCallFlags = 120, kParamVerifier = 128;
constexpr uInt32 kCallReInit = 0x8000000;

// Run-time routines.
enum : int32 {
  kRtVIEntrance = 768, kRtVIExit = 771, kRtExecCloseFP = 774, kRtExecOpenFP = 775, kRtSuspend = 780,
  kRtSubVIStartUp = 783, kRtSubVIFinish = 784, kRtRemQEVIEntry = 1596, kRtInitDisposeDCOOpDataFlags = 1627,
  kRtInitQETable = 1664, kRtSubrVIEntrance = 1668, kRtSubrVIExit = 1669
};

constexpr int32 I16 = 2, I32 = 3;
constexpr int32 kNear = 2;

CodeGenNeighbours &N() { return CodeGenHooks(); }

InstrRec *R(CodeGenState &g) { return g.vi ? Rec(g.vi) : nullptr; }
bool Idle(CodeGenState &g) { return R(g) && (R(g)->execState & kVIStateMask) == viIdle; }
bool Normal(CodeGenState &g) { return Idle(g) && R(g)->viType == kVITypeNormal; }
bool Subroutine(CodeGenState &g) { return R(g) && (R(g)->flags & kVIFlagSubroutine); }
int16 VIType(CodeGenState &g) { return R(g) ? R(g)->viType : int16(0); }

OHeap TopDiagram(CodeGenState &g) {
  return R(g) && R(g)->bdHeap ? reinterpret_cast<OHeap>(R(g)->bdHeap) : nullptr;
}

// The operands of the generated code.
void MovImm(int32 type, int32 value, Opnd dst, int32 disp) { EncMov(type, kOpImm, value, dst, disp); }
void LoadEAXZero() { EncMov(I32, kOpImm, 0, OpReg(kEAX), 0); }
void Jump(int32 label) { GenJump(kNear, kOpLabel, label); }
void JumpIf(int32 type, Opnd op, int32 disp, int32 cc, int32 value, int32 label) {
  GenCmpBranch(type, op, disp, cc, kOpImm, value, kNear, label);
}
void ReturnZero() { GenReturnZero(); }
// The cdecl argument n (1 after the data space) inside a procedure entered
// with GenSaveAllEnter.
constexpr int32 Arg(int32 n) { return 28 + 4 * n; }

ExtCallArg Reg(int32 r) { return {I32, OpReg(r), 0, 0}; }
ExtCallArg DSWord(int32 offset) { return {I32, kOpDS, offset, 0}; }
ExtCallArg DSAddr(int32 offset) { return {-8, kOpDS, offset, 0}; }
ExtCallArg Imm(int32 v) { return {I32, kOpImm, v, 0}; }

void Default(CodeGenState &g, OHeap heap, int32 object, int32 kind) {
  if (N().genDefault) N().genDefault(g, heap, object, kind);
}

int32 Controllers(CodeGenState &g) { return N().fpControllerCount ? N().fpControllerCount(g) : 0; }

void ControllerPart(CodeGenState &g, int32 k, int32 part) {
  if (N().genControllerPart) N().genControllerPart(g, k, part);
}

void PanelHook(CodeGenState &g, int32 part) {
  if (N().genPanelTerminals) N().genPanelTerminals(g, part);
}

// A block of the VI's data space for the procedure: from the compilation's
// allocation, or without one from the caller's scratch range; 0 and a
// failed generation when there is no room.
int32 ReserveData(CodeGenState &g, int32 size) {
  if (g.ctx) {
    const uInt32 before = g.ctx->errors;
    const int32 at = DSAllocBlock(*g.ctx, size, kTMEntryFlag, 4);
    if (g.ctx->errors != before || at < kDataSpaceHeaderSize) {
      g.errors |= kGenErrLists;
      return 0;
    }
    return at;
  }
  const int32 at = (g.scratchNext + 3) & ~3;
  if (at < kDataSpaceHeaderSize || at + size > g.scratchEnd) {
    GenCompilerError("no room in the data space for %ld bytes", long(size));
    return 0;
  }
  g.scratchNext = at + size;
  return at;
}

// The procedure's slot label, the register save, and the error exit.
void Enter(CodeGenState &g, int32 proc) {
  GenDefineLabel(g.procBase + proc);
  GenSaveAllEnter();
}

// A fresh error exit for the procedure's body; defined by Leave.
void FreshErrorExit(CodeGenState &g) { g.errorExit = GenNewLabel(); }
void DefineErrorExit(CodeGenState &g) {
  if (g.errorExit > 0) GenDefineLabel(g.errorExit);
  g.errorExit = -1;
}

// ---- RUN_CODE ----

// The front-panel open step (kxgenprocs.h); defines the resume point 13
// when `defineResume`.
void OpenPanelStep(CodeGenState &g, bool defineResume) {
  const int32 after = GenNewLabel(), skip = GenNewLabel();
  const int32 resume = defineResume ? kLabelResume : GenNewLabel();
  JumpIf(I16, kOpDS, kDSTopElement + kQEResetState, kCcE, 1, skip);
  EncMov(I32, kOpImm, 0, OpReg(kEAX), 0);
  EncMov(I16, kOpDS, kDSSuspendFlag, OpReg(kEAX), 0);
  EncAlu(kAluOr, I16, kOpDS, kDSWindowFlag, OpReg(kEAX), 0);
  GenTestBranch(I16, OpReg(kEAX), 0, kCcE, kNear, skip);
  EncAlu(kAluAnd, I16, kOpImm, 64, kOpDS, kDSWindowFlag);
  MovImm(I16, 3, kOpDS, kDSTopElement + kQEState);
  GenSetResumePC(after, kDSTopElement);
  const ExtCallArg open[2] = {DSWord(kDSVI), DSAddr(kDSTopElement)};
  GenCallKXRT(kRtExecOpenFP, 2, open);
  EncMov(I16, OpReg(kEAX), 0, kOpDS, kDSWindowFlag);
  ReturnZero();
  GenDefineLabel(after);
  JumpIf(I16, kOpDS, kDSTopElement + kQEResetState, kCcE, 1, resume);
  JumpIf(I16, kOpDS, kDSSuspendFlag, kCcE, 0, resume);
  GenSetResumePC(resume, kDSTopElement);
  const ExtCallArg suspend[1] = {Reg(kEBP)};
  GenCallKXRT(kRtSuspend, 1, suspend);
  ReturnZero();
  GenDefineLabel(skip);
  if (!defineResume) return;
  GenDefineLabel(resume);
}

}  // namespace

void GenSetResumePC(int32 label, int32 qeOffset) {
  GenLabelAddress(label, kEAX);
  EncMov(I32, OpReg(kEAX), 0, kOpDS, qeOffset + kQEPc);
  EncLea(kOpDS, qeOffset, OpReg(kEAX));
}

void GenRunCodeEntry(CodeGenState &g, int32 pass) {
  GenDefineLabel(g.procBase + kProcRunCode);
  if (pass != 0 || !Normal(g)) {
    GenSaveAllEnter();
    return;
  }
  // Entered as element code: EBP the data space, EAX the calling element,
  // the stack at the depth of the caller's clump; nothing is pushed that
  // outlives a jump out of the VI.
  const ExtCallArg enter[2] = {Reg(kEAX), DSAddr(kDSEntryRec)};
  if (Subroutine(g)) {
    EncMov(I32, OpReg(kEAX), 0, OpReg(kEDX), 0);
    GenCallKXRT(kRtSubrVIEntrance, 2, enter);
    GenTestBranch(I32, OpReg(kEAX), 0, kCcNE, kNear, kLabelReentry);
    // Busy: the caller gets its element back and sees the busy bit.
    EncMov(I32, OpReg(kEDX), 0, OpReg(kEAX), 0);
    Jump(kLabelHandBack);
    GenDefineLabel(kLabelReentry);
    GenDefineLabel(kLabelSubVIStart);
    EncMov(I16, kOpImm, 0, kOpDS, kDSRecordingFlag);
    // The caller's parameter table, for the input copies.
    EncMov(I32, kOpDS, kDSCurElem, OpReg(kEBX), 0);
    EncMov(I32, OpMem(kEBX), kQEParmPtr, OpReg(kEBX), 0);
    PanelHook(g, kPanelCallerInputs);
    return;
  }
  GenCallKXRT(kRtVIEntrance, 2, enter);
  GenTestBranch(I32, OpReg(kEAX), 0, kCcNE, kNear, kLabelReentry);
  ReturnZero();  // the call waits in the VI's queue
  GenDefineLabel(kLabelReentry);
  GenDefineLabel(kLabelSubVIStart);
  const ExtCallArg startUp[1] = {Reg(kEBP)};
  GenCallKXRT(kRtSubVIStartUp, 1, startUp);
}

void GenPanelPart(CodeGenState &g, int32 part) {
  if (!Normal(g)) return;
  switch (part) {
    case 0: {
      if (Subroutine(g)) {
        // No panel step: the resume and retry points are the diagram's start.
        GenDefineLabel(kLabelResume);
        GenDefineLabel(kLabelRetry);
        return;
      }
      // The panel input part.
      PanelHook(g, kPanelInputs);
      const int32 noReInit = GenNewLabel();
      EncMov(I32, kOpDS, kDSCurElem, OpReg(kEAX), 0);
      GenTestBranch(I32, OpReg(kEAX), 0, kCcE, kNear, noReInit);
      EncMov(I32, OpMem(kEAX), kQEParmPtr, OpReg(kEBX), 0);
      GenTestBranch(I32, OpReg(kEBX), 0, kCcE, kNear, noReInit);
      EncTest(I32, kOpImm, int32(kCallReInit), OpMem(kEBX), kParamCallFlags);
      EncJcc(kCcE, kNear, noReInit);
      const ExtCallArg self[1] = {Reg(kEBP)};
      GenCallDSProc(0, kProcReInit, 1, self);
      EncAlu(kAluAnd, I32, kOpImm, int32(~kCallReInit), OpMem(kEBX), kParamCallFlags);
      GenDefineLabel(noReInit);
      PanelHook(g, kPanelRangeChecks);
      OpenPanelStep(g, true);
      GenDefineLabel(kLabelRetry);
      return;
    }
    case 1:  // the indicators' written marks
      PanelHook(g, kPanelIndicatorMarks);
      return;
    case 2:  // the indicators' copies back to the caller
      PanelHook(g, kPanelOutputs);
      return;
    default:
      return;
  }
}

void GenRunCodeExit(CodeGenState &g, int32 pass) {
  if (pass != 0 || !Normal(g)) {
    LoadEAXZero();
    GenRestoreAllReturn();
    return;
  }
  GenDefineLabel(kLabelExitPart);
  const ExtCallArg entry[1] = {DSAddr(kDSEntryRec)};
  if (Subroutine(g)) {
    GenCallKXRT(kRtSubrVIExit, 1, entry);
    GenTestBranch(I32, OpReg(kEAX), 0, kCcNE, kNear, kLabelHandBack);
    ReturnZero();
  } else {
    const int32 afterClose = GenNewLabel(), afterFinish = GenNewLabel();
    if (!(R(g)->flags & kVIFlagSaveParallel)) {
      JumpIf(I16, kOpDS, kDSTopElement + kQEResetState, kCcE, 1, afterClose);
      JumpIf(I16, kOpDS, kDSUpdateFlag, kCcE, 0, afterClose);
      EncAlu(kAluAnd, I16, kOpImm, 64, kOpDS, kDSWindowFlag);
      EncJcc(kCcE, kNear, afterClose);
      MovImm(I16, 4, kOpDS, kDSTopElement + kQEState);
      GenSetResumePC(afterClose, kDSTopElement);
      const ExtCallArg close[2] = {DSWord(kDSVI), DSAddr(kDSTopElement)};
      GenCallKXRT(kRtExecCloseFP, 2, close);
      GenTestBranch(I32, OpReg(kEAX), 0, kCcNE, kNear, afterClose);
      ReturnZero();
    }
    GenDefineLabel(afterClose);
    JumpIf(I16, kOpDS, kDSTopElement + kQEResetState, kCcE, 1, afterFinish);
    GenSetResumePC(afterFinish, kDSTopElement);
    const ExtCallArg self[1] = {Reg(kEBP)};
    GenCallKXRT(kRtSubVIFinish, 1, self);
    GenTestBranch(I32, OpReg(kEAX), 0, kCcNE, kNear, afterFinish);
    ReturnZero();
    GenDefineLabel(afterFinish);
    GenCallKXRT(kRtVIExit, 1, entry);
    // 0: the next waiting call is served at once; 1: the thread gives up.
    GenTestBranch(I32, OpReg(kEAX), 0, kCcE, kNear, kLabelReentry);
    JumpIf(I32, OpReg(kEAX), 0, kCcNE, 1, kLabelHandBack);
    ReturnZero();
  }
  // The hand-back: straight into the caller's code, in its data space.
  GenDefineLabel(kLabelHandBack);
  EncMov(I32, OpMem(kEAX), kQEPc, OpReg(kESI), 0);
  EncMov(I32, OpMem(kEAX), kQEDsPtr, OpReg(kEBP), 0);
  EncJmpOp(OpReg(kESI), 0);
  GenState().afterJump = true;
}

namespace {

// ---- RETRY, RESUME, RESET, DISPOSE, LOAD, SAVE, CONSTFOLD ----

void RetryOrResume(CodeGenState &g, int32 proc) {
  g.errorExit = -1;
  Enter(g, proc);
  if (Normal(g)) {
    const int32 qe = kDSTopElement;
    GenSetResumePC(proc == kProcRetry ? kLabelRetry : kLabelResume, qe);
    MovImm(I16, 0, kOpDS, kDSSuspendSeen);
  } else {
    LoadEAXZero();
  }
  GenRestoreAllReturn();
}

void Reset(CodeGenState &g) {
  g.errorExit = -1;
  Enter(g, kProcReset);
  if (!Normal(g)) {
    GenRuntimeFailure("gencode", 1454, "GenResetProc");
    LoadEAXZero();
  } else if (Subroutine(g)) {
    LoadEAXZero();
  } else {
    const int32 done = GenNewLabel();
    EncMov(I32, OpMem(kESP), Arg(1), OpReg(kEDX), 0);
    const ExtCallArg remove[2] = {Reg(kEDX), DSAddr(kDSEntryRec)};
    GenCallKXRT(kRtRemQEVIEntry, 2, remove);
    GenTestBranch(I32, OpReg(kEAX), 0, kCcE, kNear, done);
    Default(g, TopDiagram(g), 0, kDefaultReset);
    MovImm(I32, 1, OpReg(kEAX), 0);
    GenDefineLabel(done);
  }
  GenRestoreAllReturn();
}

void Dispose(CodeGenState &g) {
  g.errorExit = -1;
  Enter(g, kProcDispose);
  if (Idle(g)) {
    const int32 done = GenNewLabel();
    JumpIf(I16, kOpDS, kDSDisposedFlag, kCcNE, 0, done);
    if (VIType(g) == kVITypeNormal) Default(g, TopDiagram(g), 0, kDefaultDispose);
    for (int32 k = 0, n = Controllers(g); k < n; ++k) ControllerPart(g, k, kCtlDispose);
    MovImm(I16, 1, kOpDS, kDSDisposedFlag);
    GenDefineLabel(done);
  }
  LoadEAXZero();
  GenRestoreAllReturn();
}

void CallAllDefaults() {
  const ExtCallArg args[2] = {Reg(kEBP), Imm(0)};
  GenCallDSProc(0, kProcAllDefaults, 2, args);
}

void LoadOrSave(CodeGenState &g, int32 proc) {
  Enter(g, proc);
  FreshErrorExit(g);
  if (Normal(g)) {
    Default(g, TopDiagram(g), 0, proc == kProcLoad ? kDefaultLoad : kDefaultSave);
    LoadEAXZero();
  }
  if (proc == kProcLoad) CallAllDefaults();
  LoadEAXZero();
  DefineErrorExit(g);
  GenRestoreAllReturn();
}

void ConstFold(CodeGenState &g) {
  Enter(g, kProcConstant);
  if (Normal(g)) {
    FreshErrorExit(g);
    g.constantFolding = true;
    if (N().genDiagram && TopDiagram(g)) N().genDiagram(g, TopDiagram(g));
    g.constantFolding = false;
    LoadEAXZero();
    DefineErrorExit(g);
  } else {
    LoadEAXZero();
  }
  GenRestoreAllReturn();
}

void ReInit(CodeGenState &g) {
  Enter(g, kProcReInit);
  if (!Normal(g)) {
    LoadEAXZero();
    GenRestoreAllReturn();
    return;
  }
  g.reinitList.clear();
  FreshErrorExit(g);
  Default(g, TopDiagram(g), 0, kDefaultReInit);
  CallAllDefaults();
  LoadEAXZero();
  DefineErrorExit(g);
  GenRestoreAllReturn();
  // The routines of the objects that asked for one, called from their own
  // code; an object may add further objects while its routine is made.
  for (size_t i = 0; i < g.reinitList.size(); ++i) {
    const auto [heap, object] = g.reinitList[i];
    GenDefineLabel(object + 5);
    FreshErrorExit(g);
    Default(g, heap, object, kDefaultReInit);
    LoadEAXZero();
    DefineErrorExit(g);
    GenReturn();
  }
  g.reinitList.clear();
}

// ---- INIT ----

void Init(CodeGenState &g) {
  g.errorExit = -1;
  GenDefineLabel(g.procBase + kProcInit);
  GenDefineLabel(g.procBase + kGenProcSlots + kProcInit);
  GenSaveAllEnter();
  FreshErrorExit(g);
  const int16 type = VIType(g);
  const bool idle = Idle(g);
  // 1. The front-panel DCO table.
  if (type == 1 || type == 2 || type == 4 || type == 6 || type == 8) {
    const int32 n = Controllers(g);
    const int32 table = n > 0 ? ReserveData(g, 36 * n) : 0;
    MovImm(I32, n, kOpDS, kDSNDCOs);
    MovImm(I32, table, kOpDS, kDSFPDCOTable);
    g.dcoTable = table;
    for (int32 k = 0; k < n; ++k) ControllerPart(g, k, kCtlDCOEntry);
  }
  // A proxy's data space (the word at 176 set) runs another's code: it
  // skips its own debug tables, controls and clump elements.
  const int32 paramStep = GenNewLabel();
  if (idle) {
    // 2.
    JumpIf(I32, kOpDS, kDSProxyTarget, kCcNE, 0, paramStep);
    if (Subroutine(g)) MovImm(I16, 1, kOpDS, kDSUpdateFlag);
    // 3. The debug tables.
    GenDebugTables(g);
  }
  GenDefineLabel(paramStep);
  // 4. The parameter table: the VI's call block, when the allocation laid
  // one out.
  if (g.ctx && g.ctx->alloc.connBlockOffset >= kDataSpaceHeaderSize) g.paramTable = g.ctx->alloc.connBlockOffset;
  if (type == kVITypeNormal && g.paramTable >= kDataSpaceHeaderSize) {
    const int32 p = g.paramTable;
    uInt32 tag = 0;
    std::memcpy(&tag, "PTAB", 4);
    MovImm(I32, int32(tag), kOpDS, p + kParamVerifier);
    PanelHook(g, kPanelParamTable);
    MovImm(I32, 0, kOpDS, kDSProbeList);
    MovImm(I32, 0, kOpDS, p + 116);
    EncLea(kOpDS, p, OpReg(kEAX));
    EncMov(I32, OpReg(kEAX), 0, kOpDS, kDSPxPTabPtr);
  } else {
    MovImm(I32, 0, kOpDS, kDSPxPTabPtr);
    MovImm(I32, 0, kOpDS, kDSProbeList);
  }
  // 5. The controls.
  if (idle && (type == 1 || type == 2 || type == 4 || type == 6) && Controllers(g) > 0) {
    const int32 skip = GenNewLabel();
    JumpIf(I32, kOpDS, kDSProxyTarget, kCcNE, 0, skip);
    for (int32 k = 0, n = Controllers(g); k < n; ++k) {
      ControllerPart(g, k, kCtlInit);
      GenTestBranch(I32, OpReg(kEAX), 0, kCcNE, kNear, g.errorExit);
    }
    GenDefineLabel(skip);
  }
  // 6. The two elements of the header.
  uInt32 qelm = 0;
  std::memcpy(&qelm, "QELM", 4);
  g.qeCount = 2;
  for (int32 qe : {kDSTopElement, kDSGoElement}) {
    MovImm(I32, int32(qelm), kOpDS, qe + kQEVerifier);
    EncMov(I32, OpReg(kEBP), 0, kOpDS, qe + kQEDsPtr);
    EncMovx(true, I16, kOpDS, kDSPriority, kEAX);
    EncMov(I16, OpReg(kEAX), 0, kOpDS, qe + kQEPriority);
  }
  EncLea(kOpDS, kDSTopElement, OpReg(kEAX));
  EncMov(I32, OpReg(kEAX), 0, kOpDS, kDSGoElement + kQENext);
  MovImm(I32, 0, kOpDS, kDSTopElement + kQENext);
  MovImm(I32, 0, kOpDS, kDSEntryPc);
  if (type == kVITypeNormal && idle) {
    const int32 proxy = GenNewLabel();
    JumpIf(I32, kOpDS, kDSProxyTarget, kCcNE, 0, proxy);
    GenLabelAddress(kLabelReentry, kEAX);
    EncMov(I32, OpReg(kEAX), 0, kOpDS, kDSEntryPc);
    Default(g, TopDiagram(g), 0, kDefaultInit);
    GenDefineLabel(proxy);
  }
  // 7. The element table.
  LoadEAXZero();
  const int32 count = g.qeCount;
  const int32 qeTable = ReserveData(g, 4 * count);
  const ExtCallArg qes[3] = {Reg(kEBP), DSAddr(qeTable), Imm(count)};
  GenCallKXRT(kRtInitQETable, 3, qes);
  MovImm(I16, 0, kOpDS, kDSDisposedFlag);
  LoadEAXZero();
  DefineErrorExit(g);
  GenRestoreAllReturn();
}

// ---- The dispatchers ----

// The common shape: the slot label, the argument registers, a jump table
// over count cases, the default case's failure, case 0 answering 0, the
// common end; the cases themselves after the epilogue.
struct Dispatch {
  int32 firstCase = 0, end = 0, count = 0;
};

// ESI takes argument `esiArg` (the value's address: the third argument of
// the range check, whose second the dispatcher does not read; the second of
// the others), EDI the third.
Dispatch OpenDispatch(CodeGenState &g, int32 proc, int32 count, int32 failLine, const char *failText,
                      int32 esiArg = 2) {
  Dispatch d;
  d.count = count;
  g.errorExit = -1;
  d.end = GenNewLabel();
  Enter(g, proc);
  EncMov(I32, OpMem(kESP), Arg(esiArg), OpReg(kESI), 0);
  EncMov(I32, OpMem(kESP), Arg(3), OpReg(kEDI), 0);
  EncMov(I32, OpMem(kESP), Arg(1), OpReg(kEAX), 0);
  d.firstCase = GenCaseJumpTable(count);
  GenCheck(d.firstCase == d.end + 2, "gencode", 1808, "the first case label follows the common exit");
  GenDefineLabel(d.firstCase + count);  // the default case
  GenRuntimeFailure("gencode", failLine, failText);
  LoadEAXZero();
  Jump(d.end);
  GenDefineLabel(d.firstCase);  // case 0
  LoadEAXZero();
  GenDefineLabel(d.end);
  GenRestoreAllReturn();
  return d;
}

void ControllerCases(CodeGenState &g, const Dispatch &d, int32 part) {
  for (int32 k = 0; k + 1 < d.count; ++k) {
    GenDefineLabel(d.firstCase + k + 1);
    LoadEAXZero();
    ControllerPart(g, k, part);
    Jump(d.end);
  }
}

// DDO_RCHK: case k + 1 runs controller k's check (the control's range-check
// code with ESI the value's address, its answer in EAX; 0 without one).
void RangeCheck(CodeGenState &g) {
  const Dispatch d = OpenDispatch(g, kProcRangeCheck, Controllers(g) + 1, 1811, "GenRangeCheck", 3);
  ControllerCases(g, d, kCtlRangeCheck);
}

void CopyProc(CodeGenState &g, int32 proc) {
  struct Row {
    int32 proc, line, part;
    const char *text;
  };
  static const Row kRows[] = {{kProcDCOCopy, 1866, kCtlCopy, "GenCopyProcs1"},
                              {kProcDCOCopyToOp, 1896, kCtlCopyToOp, "GenCopyProcs2"},
                              {kProcDCOCopyFrOp, 1896, kCtlCopyFrOp, "GenCopyProcs3"},
                              {kProcDCODefault, 2103, kCtlDefault, "GenDefaultProc"}};
  for (const Row &r : kRows) {
    if (r.proc != proc) continue;
    const Dispatch d = OpenDispatch(g, proc, Controllers(g) + 1, r.line, r.text);
    ControllerCases(g, d, r.part);
    return;
  }
  if (proc == kProcAllDefaults) {
    g.errorExit = -1;
    Enter(g, proc);
    for (int32 k = 0, n = Controllers(g); k < n; ++k) ControllerPart(g, k, kCtlDefault);
    LoadEAXZero();
    GenRestoreAllReturn();
    return;
  }
  GenCheck(false, "gencode", 0, "a procedure slot without a generator");
}

}  // namespace

void GenVIProcedure(CodeGenState &g, int32 proc, int32 pass) {
  if (pass != 0) return;
  switch (proc) {
    case kProcRetry:
    case kProcResume:
      RetryOrResume(g, proc);
      return;
    case kProcReset:
      Reset(g);
      return;
    case kProcDispose:
      Dispose(g);
      return;
    case kProcLoad:
    case kProcSave:
      LoadOrSave(g, proc);
      return;
    case kProcConstant:
      ConstFold(g);
      return;
    case kProcRangeCheck:
      RangeCheck(g);
      return;
    case kProcInit:
      Init(g);
      return;
    case kProcReInit:
      ReInit(g);
      return;
    default:
      CopyProc(g, proc);
      return;
  }
}

void InstallVIProcedures() {
  CodeGenNeighbours &n = CodeGenHooks();
  n.genProcedure = GenVIProcedure;
  n.genRunCodeEntry = GenRunCodeEntry;
  n.genRunCodeExit = GenRunCodeExit;
  n.genPanelPart = GenPanelPart;
}

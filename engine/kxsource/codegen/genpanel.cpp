// The front panel's share of a VI's procedures (kxgenpanel.h): each data
// controller's parts of the dispatchers, INIT and DISPOSE, and the panel
// parts of RUN_CODE around the diagram.
//
// A controller's data block (its dsOffset) is the 12-byte header {flags,
// opRights, execOnlyFlags} and five copies of the value: opd (shown), dfd
// (default), exd (execution), txd (transfer), old. The diagram reaches the
// value through the controller's slot (its compile record's dsOffset, a
// pointer the run code points at exd); a called VI copies its connector
// inputs into exd and its connector outputs out of where the diagram left
// them.
#include "kxgenpanel.h"

#include <cstring>

#include "genopnd.h"
#include "kxbackend.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxcodegen.h"
#include "kxcompctx.h"
#include "kxdataspace.h"
#include "kxdatatype.h"
#include "kxgencopy.h"
#include "kxgenprocs.h"
#include "kxgensupp.h"
#include "kxinstrrec.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxtypemgr.h"
#include "kxufp.h"

namespace {

constexpr int32 I16 = 2, I32 = 3, kNear = 2;
// The block's header words and its status bit of a value out of range.
constexpr int32 kBlockExecFlags = 8, kBlockHeader = 12;
constexpr int32 kExecWritten = 0x1, kExecOutOfRange = 0x4;
// The data-space header: the current element, and the word that makes the
// DCO table's current-data word name the transfer copy.
constexpr int32 kDSPxPTabPtr = 168, kDSCurElem = 204, kDSTransferCurrent = 512;
constexpr int32 kQEParmPtr = 28;
// A caller's parameter table: entry n's data address and wired word.
constexpr int32 kParamEntries = 136, kParamEntrySize = 8;
// The connector pane: its slot count (a byte), its 16-byte slots from 16
// (the controller, then the compile's modification word), and the word's
// mark of a slot linked to another.
constexpr int32 kPaneCount = 15, kPaneEntries = 16, kPaneEntrySize = 16, kPaneMods = 4, kPaneLinked = 0x400;
// The controller's flags: an indicator; it copies even when the panel is
// not recorded; it waits for a pending panel update.
constexpr int32 kFPIndicator = 0x1;

enum : int32 {
  kRtWriteDCOTransferData = 776, kRtInitDisposeDCOOpDataFlags = 1627, kRtReadDCOTransferData = 1629
};
// Read and write kinds of the transfer routines.
enum : int32 { kKindDiagram = 0, kKindUnconditional = 2, kKindForced = 3 };

CodeGenState &G() { return GenState(); }

OHeap PanelHeap(CodeGenState &g) { return g.vi && Rec(g.vi)->fpHeap ? reinterpret_cast<OHeap>(Rec(g.vi)->fpHeap) : nullptr; }

// One controller as the procedures see it.
struct Ctl {
  int32 k = 0, dco = 0, ddo = 0;
  int32 block = 0, blockTM = 0, valueTM = 0;
  int32 size = 0, opd = 0;
  int32 conNum = -1, slot = 0, flags = 0;
  bool flat = true, indicator = false;
  ConstTDPtr td = nullptr;
  int32 Copy(int32 n) const { return opd + (n - 1) * size; }  // 1 opd ... 5 old
  int32 dfd() const { return Copy(2); }
  int32 exd() const { return Copy(3); }
  int32 txd() const { return Copy(4); }
};

// The type-map offset of element `index` of the cluster descriptor at tm,
// 0 when the map of the compilation is not at hand or the walk leaves it.
int32 ClusterElementTM(CodeGenState &g, int32 tm, int32 index) {
  if (!g.ctx || !g.ctx->alloc.tmHandle || !*g.ctx->alloc.tmHandle || tm <= 0) return 0;
  const int32 limit = g.ctx->alloc.tmLength;
  ConstTDPtr map = *g.ctx->alloc.tmHandle;
  int32 at = tm + 6;
  for (int32 i = 0; i < index; ++i) {
    if (at < 0 || at + 4 > limit) return 0;
    const int32 step = uInt16(kx::TDGet16(map + at));
    if (step < 4) return 0;
    at += step;
  }
  return at >= 0 && at + 4 <= limit ? at : 0;
}

bool CtlAt(CodeGenState &g, int32 k, Ctl *c) {
  OHeap fp = PanelHeap(g);
  if (!fp) return false;
  const std::vector<int32> list = GenPanelControllers(fp);
  if (k < 0 || size_t(k) >= list.size()) return false;
  const int32 dco = list[size_t(k)];
  const auto *r = kx::ObjRec<FrontPanelDataControllerRec>(fp, dco);
  c->k = k;
  c->dco = dco;
  c->ddo = r->ddo;
  c->block = r->dsOffset;
  c->blockTM = r->tdOffset;
  c->conNum = r->conNum;
  c->flags = r->dco.flags;
  c->indicator = (r->dco.flags & kFPIndicator) != 0;
  c->td = TMGetTypeDesc(fp, r->dco.typeDesc);
  if (!c->td && c->ddo && kx::ObjBodyFits(fp, c->ddo, int32(sizeof(DataDisplayObjectRec))))
    c->td = TMGetTypeDesc(fp, kx::ObjRec<DataDisplayObjectRec>(fp, c->ddo)->typeDesc);
  if (!GenCheck(c->td != nullptr && c->block >= kDataSpaceHeaderSize, "genpanel", __LINE__,
                "a panel controller without a type or a data block"))
    return false;
  c->size = DataSize(c->td);
  c->flat = DataShape(c->td) == 0;
  c->opd = AlignDatum(c->td, c->block + kBlockHeader);
  // The value's descriptor: the block's second element (after the header).
  c->valueTM = ClusterElementTM(g, c->blockTM, 1);
  if (g.ctx) {
    const BookkeepRec *rec = DCOBookkeepRec(*g.ctx, fp, dco);
    if (rec && !rec->inplaceHeap && rec->dsOffset >= kDataSpaceHeaderSize) {
      c->slot = rec->dsOffset;
    } else if (rec && rec->inplaceHeap &&
               !(rec->inplaceHeap == fp && OHeapObjClass(fp, rec->inplaceDCO) == kClassFPDataController)) {
      // In place with a diagram datum (a node's output writing straight
      // into an indicator): that datum's slot is the controller's.
      const TypedLocation l = GenDCOLocation(fp, dco);
      if (genop::IsPtrInd(l.operand) && l.disp >= kDataSpaceHeaderSize) c->slot = l.disp;
    }
  }
  return true;
}

std::vector<Ctl> AllCtls(CodeGenState &g) {
  std::vector<Ctl> out;
  OHeap fp = PanelHeap(g);
  const int32 n = fp ? int32(GenPanelControllers(fp).size()) : 0;
  for (int32 k = 0; k < n; ++k) {
    Ctl c;
    if (CtlAt(g, k, &c)) out.push_back(c);
  }
  return out;
}

ExtCallArg Reg(int32 r) { return {I32, OpReg(r), 0, 0}; }
ExtCallArg Imm(int32 v) { return {I32, kOpImm, v, 0}; }
ExtCallArg DSAddr(int32 offset) { return {-8, kOpDS, offset, 0}; }

// The diagram's place of the controller's value (in place with another
// controller, the other's), or exd outside a compilation.
TypedLocation DiagramPlace(CodeGenState &g, const Ctl &c) {
  if (g.ctx && DCOBookkeepRec(*g.ctx, PanelHeap(g), c.dco)) {
    TypedLocation l = GenDCOLocation(PanelHeap(g), c.dco);
    if (!l.td) l.td = c.td;
    return l;
  }
  return {kOpDS, c.exd(), c.valueTM, c.td};
}

void AddressOf(const TypedLocation &l, int32 reg) {
  if (genop::IsPtrInd(l.operand))
    EncMov(I32, kOpDS, l.disp, OpReg(reg), 0);
  else
    GenLoadAddress(l.operand, l.disp, OpReg(reg));
}

void Move(OHeap fp, int32 errObj, const Ctl &c, Opnd src, int32 srcDisp, Opnd dst, int32 dstDisp) {
  GenMoveData(fp, errObj, c.td, c.valueTM, src, srcDisp, c.td, c.valueTM, dst, dstDisp);
}

// A move inside a procedure: its error comes back in EAX.
void MoveReturningError(OHeap fp, const Ctl &c, Opnd src, int32 srcDisp, Opnd dst, int32 dstDisp) {
  CodeGenState &g = G();
  const int32 saved = g.subrErrorLabel;
  g.subrErrorLabel = -1;
  GenWalkReturningError(0, [&](int32) { Move(fp, 0, c, src, srcDisp, dst, dstDisp); });
  g.subrErrorLabel = saved;
}

// Whether the controller's control has a range check.
bool HasRangeCheck(OHeap fp, const Ctl &c) { return c.ddo && ControlHasRangeCheck(fp, c.ddo, c.td); }

// ---- A controller's parts of the procedures ----

void DCOEntry(CodeGenState &g, const Ctl &c) {
  if (g.dcoTable < kDataSpaceHeaderSize) return;
  int32 words[2] = {0, 0};
  GenControllerCode(PanelHeap(g), c.dco, 0, kFPModeQuestion, words);
  const int32 e = g.dcoTable + 36 * c.k;
  const int32 fixed[6] = {c.k, c.block, c.blockTM, c.size, c.flat ? 1 : 0, c.opd};
  for (int32 i = 0; i < 6; ++i) EncMov(I32, kOpImm, fixed[i], kOpDS, e + 4 * i);
  // The current data: the transfer copy while the header word says so.
  const int32 opdNow = GenNewLabel(), stored = GenNewLabel();
  GenCmpBranch(I32, kOpDS, kDSTransferCurrent, kCcE, kOpImm, 0, kNear, opdNow);
  EncMov(I32, kOpImm, c.txd(), kOpDS, e + 24);
  GenJump(kNear, kOpLabel, stored);
  GenDefineLabel(opdNow);
  EncMov(I32, kOpImm, c.opd, kOpDS, e + 24);
  GenDefineLabel(stored);
  EncMov(I32, kOpImm, words[0], kOpDS, e + 28);
  EncMov(I32, kOpImm, words[1], kOpDS, e + 32);
}

void InitOrDispose(CodeGenState &g, const Ctl &c, bool init) {
  const int32 done = GenNewLabel();
  const ExtCallArg args[2] = {DSAddr(c.block), Imm(init ? 1 : 0)};
  GenCallKXRT(kRtInitDisposeDCOOpDataFlags, 2, args);
  GenTestBranch(I32, OpReg(kEAX), 0, kCcNE, kNear, done);
  GenControllerCode(PanelHeap(g), c.dco, 0, init ? kFPModeInit : kFPModeDispose);
  GenDefineLabel(done);
}

// DDO_RCHK's case: ESI the value's address, the answer in EAX. The
// control's range-check number is its case, controller index + 1.
void RangeCase(CodeGenState &g, const Ctl &c) {
  OHeap fp = PanelHeap(g);
  const int32 routine = c.ddo ? GenControlRangeRoutine(fp, c.ddo, c.td) : 0;
  if (c.ddo && kx::ObjBodyFits(fp, c.ddo, int32(sizeof(DataDisplayObjectRec))))
    kx::ObjRec<DataDisplayObjectRec>(fp, c.ddo)->rangeProcIdx = int16(routine ? c.k + 1 : 0);
  if (routine) EncCallLabel(routine);
}

// DCO_COPYTOOP's case: ESI the new value, or 0 for the value as the
// diagram holds it (a diagram write; an address from the engine is a
// forced write).
void CopyToOpCase(CodeGenState &g, const Ctl &c) {
  const int32 given = GenNewLabel(), end = GenNewLabel();
  EncMov(I32, kOpImm, kKindForced, OpReg(kEDI), 0);
  GenTestBranch(I32, OpReg(kESI), 0, kCcNE, kNear, given);
  EncMov(I32, kOpImm, kKindDiagram, OpReg(kEDI), 0);
  AddressOf(DiagramPlace(g, c), kESI);
  GenDefineLabel(given);
  EncMov(I32, kOpImm, 0, OpReg(kEAX), 0);
  if (GenControllerCode(PanelHeap(g), c.dco, 0, kFPModeWrite)) GenTestBranch(I32, OpReg(kEAX), 0, kCcNE, kNear, end);
  const ExtCallArg args[8] = {Reg(kEBP), Imm(c.k), DSAddr(c.block), DSAddr(c.opd),
                              Reg(kESI), Imm(c.size), Imm(c.flat ? 1 : 0), Reg(kEDI)};
  GenCallKXRT(kRtWriteDCOTransferData, 8, args);
  GenDefineLabel(end);
}

// DCO_COPYFROP's case: ESI the destination, or 0 for the diagram's value
// (read whatever the panel holds).
void CopyFrOpCase(CodeGenState &g, const Ctl &c) {
  const int32 given = GenNewLabel(), end = GenNewLabel();
  EncMov(I32, kOpImm, kKindDiagram, OpReg(kEDI), 0);
  GenTestBranch(I32, OpReg(kESI), 0, kCcNE, kNear, given);
  EncMov(I32, kOpImm, kKindUnconditional, OpReg(kEDI), 0);
  AddressOf(DiagramPlace(g, c), kESI);
  GenDefineLabel(given);
  const ExtCallArg args[8] = {Reg(kEBP), Imm(c.k), DSAddr(c.block), DSAddr(c.opd),
                              Reg(kESI), Imm(c.size), Imm(c.flat ? 1 : 0), Reg(kEDI)};
  GenCallKXRT(kRtReadDCOTransferData, 8, args);
  GenTestBranch(I32, OpReg(kEAX), 0, kCcNE, kNear, end);
  EncMov(I32, OpReg(kESI), 0, OpReg(kEDI), 0);
  GenControllerCode(PanelHeap(g), c.dco, 0, kFPModeRead);
  GenDefineLabel(end);
}

// DCO_DFLT's case and ALL_DFLT's part: the default into the execution and
// the shown copy.
void DefaultCase(CodeGenState &g, const Ctl &c) {
  const int32 end = GenNewLabel();
  MoveReturningError(PanelHeap(g), c, kOpDS, c.dfd(), kOpDS, c.exd());
  GenTestBranch(I32, OpReg(kEAX), 0, kCcNE, kNear, end);
  MoveReturningError(PanelHeap(g), c, kOpDS, c.dfd(), kOpDS, c.opd);
  GenDefineLabel(end);
}

void ControllerPart(CodeGenState &g, int32 k, int32 part) {
  Ctl c;
  if (!CtlAt(g, k, &c)) return;
  switch (part) {
    case kCtlDCOEntry: DCOEntry(g, c); return;
    case kCtlInit: InitOrDispose(g, c, true); return;
    case kCtlDispose: InitOrDispose(g, c, false); return;
    case kCtlRangeCheck: RangeCase(g, c); return;
    case kCtlCopy: MoveReturningError(PanelHeap(g), c, OpMem(kESI), 0, OpMem(kEDI), 0); return;
    case kCtlCopyToOp: CopyToOpCase(g, c); return;
    case kCtlCopyFrOp: CopyFrOpCase(g, c); return;
    case kCtlDefault: DefaultCase(g, c); return;
    default: GenCheck(false, "genpanel", __LINE__, "a controller part without code"); return;
  }
}

int32 ControllerCount(CodeGenState &g) {
  OHeap fp = PanelHeap(g);
  return fp ? int32(GenPanelControllers(fp).size()) : 0;
}

// ---- RUN_CODE's panel parts ----

// EBX := the caller's parameter table; 0 for a run without a caller (a
// run from the panel hands the VI its own table).
void CallerTable() {
  const int32 done = GenNewLabel();
  EncMov(I32, kOpDS, kDSCurElem, OpReg(kEBX), 0);
  GenTestBranch(I32, OpReg(kEBX), 0, kCcE, kNear, done);
  EncMov(I32, OpMem(kEBX), kQEParmPtr, OpReg(kEBX), 0);
  GenCmpBranch(I32, OpReg(kEBX), 0, kCcNE, kOpDS, kDSPxPTabPtr, kNear, done);
  EncMov(I32, kOpImm, 0, OpReg(kEBX), 0);
  GenDefineLabel(done);
}

// Every controller's slot points at its execution copy.
void FillSlots(const std::vector<Ctl> &ctls) {
  for (const Ctl &c : ctls) {

    if (!c.slot) continue;
    EncLea(kOpDS, c.exd(), OpReg(kEAX));
    EncMov(I32, OpReg(kEAX), 0, kOpDS, c.slot);
  }
}

bool Input(const Ctl &c) { return !c.indicator && c.conNum >= 0; }
bool Output(const Ctl &c) { return c.indicator && c.conNum >= 0; }

// The connector inputs from the caller's table: a wired input's value is
// copied in, an unwired one takes the control's default.
void CallerInputs(CodeGenState &g, const std::vector<Ctl> &ctls) {
  OHeap fp = PanelHeap(g);
  for (const Ctl &c : ctls) {
    if (!Input(c)) continue;
    const int32 dflt = GenNewLabel(), next = GenNewLabel();
    const int32 entry = kParamEntries + kParamEntrySize * c.conNum;
    CallerTable();
    GenTestBranch(I32, OpReg(kEBX), 0, kCcE, kNear, dflt);
    GenCmpBranch(I16, OpMem(kEBX), entry + 4, kCcE, kOpImm, 0, kNear, dflt);
    EncMov(I32, OpMem(kEBX), entry, OpReg(kESI), 0);
    GenTestBranch(I32, OpReg(kESI), 0, kCcE, kNear, dflt);
    Move(fp, c.dco, c, OpMem(kESI), 0, kOpDS, c.exd());
    GenJump(kNear, kOpLabel, next);
    GenDefineLabel(dflt);
    Move(fp, c.dco, c, kOpDS, c.dfd(), kOpDS, c.exd());
    GenDefineLabel(next);
  }
}

void PanelTerminals(CodeGenState &g, int32 part);

// INIT's entries of the VI's own parameter table: entry n is the shown copy
// of the control on connector slot n, 0 without one; a slot the compile
// linked to another (its modification word's 0x400) takes the control of
// the slot its low byte names. Without a connector pane, the controls'
// connector numbers place them.
void ParamTableEntries(CodeGenState &g, const std::vector<Ctl> &ctls) {
  if (g.paramTable < kDataSpaceHeaderSize) return;
  auto store = [&](int32 slot, const Ctl *c) {
    const int32 entry = g.paramTable + kParamEntries + kParamEntrySize * slot;
    if (c) {
      EncLea(kOpDS, c->opd, OpReg(kEAX));
      EncMov(I32, OpReg(kEAX), 0, kOpDS, entry);
    } else {
      EncMov(I32, kOpImm, 0, kOpDS, entry);
    }
  };
  auto ctlOf = [&](int32 dco) -> const Ctl * {
    for (const Ctl &c : ctls)
      if (dco && c.dco == dco) return &c;
    return nullptr;
  };
  OHeap fp = PanelHeap(g);
  const int32 panel = fp && OHeapRoot(fp) ? kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord) : 0;
  const int32 pane = panel && kx::ObjBodyFits(fp, panel, kFPConPane + 4) ? kx::OHeapWord(fp, panel + kFPConPane) : 0;
  if (!pane || !kx::ObjBodyFits(fp, pane, kPaneEntries)) {
    for (const Ctl &c : ctls)
      if (c.conNum >= 0) store(c.conNum, &c);
    return;
  }
  const int32 slots = (*fp)[pane + kPaneCount];
  if (!GenCheck(kx::ObjBodyFits(fp, pane, kPaneEntries + kPaneEntrySize * slots), "genpanel", __LINE__,
                "a connector pane shorter than its slots"))
    return;
  auto dcoAt = [&](int32 slot) { return kx::OHeapWord(fp, pane + kPaneEntries + kPaneEntrySize * slot); };
  for (int32 n = 0; n < slots; ++n) {
    int16 mods = 0;
    std::memcpy(&mods, *fp + pane + kPaneEntries + kPaneEntrySize * n + kPaneMods, 2);
    int32 from = n;
    if (mods & kPaneLinked) {
      from = mods & 0xFF;
      if (!GenCheck(from < slots, "genpanel", __LINE__, "a connector slot linked beyond the pane")) return;
    }
    store(n, ctlOf(dcoAt(from)));
  }
}

// RUN_CODE's panel parts share the diagram's exit label (an error exit
// leaves there): they keep the diagram's float model, active and empty, so
// that every reference to the label records the same picture.
void PanelTerminalsInModel(CodeGenState &g, int32 part) {
  const bool own = !UfpActive();
  if (own) UfpBegin();
  GenLabelMark(kLabelDiagramEnd);
  PanelTerminals(g, part);
  if (own) UfpEnd();
}

void PanelTerminals(CodeGenState &g, int32 part) {
  const std::vector<Ctl> ctls = AllCtls(g);
  OHeap fp = PanelHeap(g);
  switch (part) {
    case kPanelCallerInputs:
      FillSlots(ctls);
      CallerInputs(g, ctls);
      return;
    case kPanelInputs: {
      // Called with a table: the connector inputs; run from the panel:
      // every control reads what the panel holds.
      FillSlots(ctls);
      const int32 fromPanel = GenNewLabel(), done = GenNewLabel();
      CallerTable();
      GenTestBranch(I32, OpReg(kEBX), 0, kCcE, kNear, fromPanel);
      CallerInputs(g, ctls);
      GenJump(kNear, kOpLabel, done);
      GenDefineLabel(fromPanel);
      for (const Ctl &c : ctls) {
        if (c.indicator) continue;
        const ExtCallArg args[3] = {Reg(kEBP), Imm(c.k + 1), Imm(0)};
        GenCallVIProc(0, kProcDCOCopyFrOp, 3, args);
        if (!c.flat) GenErrorExit(-c.dco, kCondEQ, 0);
      }
      GenDefineLabel(done);
      return;
    }
    case kPanelRangeChecks: {
      // The caller's inputs: out of range (and not coerced) marks the
      // control's block.
      const int32 skip = GenNewLabel();
      bool any = false;
      for (const Ctl &c : ctls) {
        if (!Input(c) || !HasRangeCheck(fp, c)) continue;
        if (!any) {
          CallerTable();
          GenTestBranch(I32, OpReg(kEBX), 0, kCcE, kNear, skip);
          any = true;
        }
        const int32 in = GenNewLabel(), next = GenNewLabel();
        const ExtCallArg args[4] = {Reg(kEBP), Imm(c.k + 1), Imm(0), DSAddr(c.exd())};
        GenCallVIProc(0, kProcRangeCheck, 4, args);
        GenCmpBranch(I32, OpReg(kEAX), 0, kCcNE, kOpImm, 4, kNear, in);
        EncAlu(kAluOr, I32, kOpImm, kExecOutOfRange, kOpDS, c.block + kBlockExecFlags);
        GenJump(kNear, kOpLabel, next);
        GenDefineLabel(in);
        EncAlu(kAluAnd, I32, kOpImm, ~kExecOutOfRange, kOpDS, c.block + kBlockExecFlags);
        GenDefineLabel(next);
      }
      GenDefineLabel(skip);
      return;
    }
    case kPanelIndicatorMarks:
      for (const Ctl &c : ctls)
        if (Output(c)) EncAlu(kAluAnd, I32, kOpImm, ~kExecWritten, kOpDS, c.block + kBlockExecFlags);
      return;
    case kPanelOutputs: {
      // The connector outputs go back to the caller from where the diagram
      // left them (in place with another controller, that one's copy).
      for (const Ctl &c : ctls) {
        if (!Output(c)) continue;
        const int32 next = GenNewLabel();
        const int32 entry = kParamEntries + kParamEntrySize * c.conNum;
        EncTest(I32, kOpImm, kExecWritten, kOpDS, c.block + kBlockExecFlags);
        EncJcc(kCcNE, kNear, next);
        CallerTable();
        GenTestBranch(I32, OpReg(kEBX), 0, kCcE, kNear, next);
        EncMov(I32, OpMem(kEBX), entry, OpReg(kEDI), 0);
        GenTestBranch(I32, OpReg(kEDI), 0, kCcE, kNear, next);
        const TypedLocation from = DiagramPlace(g, c);
        GenMoveData(fp, c.dco, from.td, from.tmOffset, from.operand, from.disp, c.td, c.valueTM, OpMem(kEDI), 0);
        GenDefineLabel(next);
      }
      return;
    }
    case kPanelParamTable:
      ParamTableEntries(g, ctls);
      return;
    default:
      return;
  }
}

// An indicator the diagram just wrote: its range check (a coercing check
// changes the value in place) and its display.
void IndicatorPart(CodeGenState &g, OHeap heap, int32 dco, int32 part) {
  OHeap fp = PanelHeap(g);
  if (heap != fp) return;
  const std::vector<int32> list = GenPanelControllers(fp);
  int32 k = -1;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == dco) k = int32(i);
  Ctl c;
  if (k < 0 || !CtlAt(g, k, &c)) return;
  if (part == kIndicatorRangeCheck) {
    if (!HasRangeCheck(fp, c)) return;
    AddressOf(DiagramPlace(g, c), kEAX);
    const ExtCallArg args[4] = {Reg(kEBP), Imm(c.k + 1), Imm(0), Reg(kEAX)};
    GenCallVIProc(0, kProcRangeCheck, 4, args);
    return;
  }
  GenCopyToOp({c.k + 1, c.block, c.flags & (kPanelAlwaysCopy | kPanelWaitsForUpdate), c.flat, -c.dco, false});
}

}  // namespace

std::vector<int32> GenPanelControllers(OHeap fp) {
  std::vector<int32> out;
  if (!fp || !*fp || !OHeapRoot(fp)) return out;
  const int32 panel = kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord);
  if (!panel || OHeapObjClass(fp, panel) != kClassFrontPanel || !kx::ObjBodyFits(fp, panel, kClusterDdoList + 4))
    return out;
  const int32 list = kx::OHeapWord(fp, panel + kClusterDdoList);
  if (!list || !ObjListIsValid(fp, list)) return out;
  const int32 n = ObjListCount(fp, list);
  for (int32 i = 0; i < n; ++i) {
    int32 dco = ObjListEntry(fp, list, i);
    if (dco && OHeapObjClass(fp, dco) != kClassFPDataController && kx::ObjBodyFits(fp, dco, 8))
      dco = kx::PartHdr(fp, dco)->owner;
    if (dco && OHeapObjClass(fp, dco) == kClassFPDataController &&
        kx::ObjBodyFits(fp, dco, int32(sizeof(FrontPanelDataControllerRec))))
      out.push_back(dco);
  }
  return out;
}

void InstallPanelCode() {
  RegisterPanelObjectCode();
  CodeGenNeighbours &n = CodeGenHooks();
  n.fpControllerCount = ControllerCount;
  n.genControllerPart = ControllerPart;
  n.genPanelTerminals = PanelTerminalsInModel;
  n.genIndicatorPart = IndicatorPart;
}

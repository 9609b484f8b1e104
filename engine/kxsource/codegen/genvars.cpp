// Variable access in generated code: the Global Variable node's code (slot
// 58). A local variable (no connector type) reads or writes a control of
// its own VI; a global variable one of its global VI, whose data space the
// node reaches through a 'VIDS' slot. Either way the control is found
// through the target data space's front-panel DCO table (its offset in the
// header word at 492, 36 bytes per controller), and the value moves through
// the engine's transfer routines, which keep the control's transfer record
// and its display in step.
#include <vector>

#include "genopnd.h"
#include "kxallocsup.h"
#include "kxbackend.h"
#include "kxclasses.h"
#include "kxcodegen.h"
#include "kxcompctx.h"
#include "kxdataspace.h"
#include "kxdatatype.h"
#include "kxgenclump.h"
#include "kxgencopy.h"
#include "kxgensubvi.h"
#include "kxgensupp.h"
#include "kxinstrrec.h"
#include "kxlinker.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"

namespace {

constexpr int32 I32 = 3;
constexpr int32 kParamIdx = 36;
// The data-space header word holding the DCO table's offset, and the words
// of a table entry: the control block, its shown copy, the current data.
constexpr int32 kDSFPDCOTable = 492, kEntrySize = 36, kEntryBlock = 4, kEntryShown = 20, kEntryCurrent = 24;
constexpr int32 kGlobalRecordSize = 72;
// Transfer routines and the kind of a variable's access.
enum : int32 {
  kRtWriteDCOTransferData = 776, kRtReadDCOTransferData = 1629, kRtWriteFlatTransferData = 1700,
  kRtReadFlatTransferData = 1702
};
constexpr int32 kTransferUnconditional = 2;

CodeGenState &G() { return GenState(); }

int32 W(OHeap heap, int32 obj, int32 at) { return kx::ObjBodyFits(heap, obj, at + 4) ? kx::OHeapWord(heap, obj + at) : 0; }

ExtCallArg Reg(int32 r) { return {I32, OpReg(r), 0, 0}; }
ExtCallArg Imm(int32 v) { return {I32, kOpImm, v, 0}; }

int32 GlobalGenCode(OHeap heap, int32 node, ObjArg mode, ObjArg, ObjArg) {
  CodeGenState &g = G();
  if (mode.Int() != 0) return 0;
  const int32 terms = W(heap, node, kNodeTermList);
  if (!GenCheck(terms && ObjListIsValid(heap, terms) && ObjListCount(heap, terms) == 1, "gencodem", __LINE__,
                "a variable node without its one terminal"))
    return 0;
  const int32 term = ObjListEntry(heap, terms, 0);
  const auto *t = kx::ObjBodyFits(heap, term, int32(sizeof(TerminalRec))) ? kx::ObjRec<TerminalRec>(heap, term) : nullptr;
  if (!t || !t->ownerSig) return 0;  // unwired: nothing to do
  const int32 var = t->dco;
  const int32 index = W(heap, var, kParamIdx);
  const TypedLocation here = GenDCOLocation(heap, var);
  if (index < 0 || !here.td) {
    GenCompilerError("a variable naming no control (node 0x%lx)", long(node));
    return 0;
  }
  const bool reads = kx::ObjRec<DataControllerRec>(heap, var)->flags & kDCOOutput;
  const bool global = W(heap, node, kSubVIConnectorTM) != 0;
  const int32 size = DataSize(here.td);
  const bool flat = DataShape(here.td) == 0;
  // The access is not the VI's own time: the profiler stops around it.
  GenProfileStopStart(g.clumpQE, 1);
  // EBX: the data space holding the control.
  if (global) {
    const UHandle target = ObjGetLinkedVI(heap, node);
    if (!GenCheck(target != nullptr && *target != nullptr && g.ctx != nullptr, "gencodem", __LINE__,
                  "a global variable without its global VI"))
      return 0;
    const int32 slot = DSExtRefIn(*g.ctx, reinterpret_cast<const InstrRec *>(*target)->name, kLinkCodeVIDS, nullptr);
    const int32 record = DSAllocBlock(*g.ctx, kGlobalRecordSize, kTMEntryFlag, 8);
    if (g.ctx->errors || slot < kDataSpaceHeaderSize || record < kDataSpaceHeaderSize) {
      g.errors |= kGenErrLists;
      return 0;
    }
    kx::OHeapWord(heap, node + kSubVICallOffset) = slot;
    kx::OHeapWord(heap, node + kSubVIParamTable) = record;
    EncMov(I32, kOpDS, slot, OpReg(kEBX), 0);
    EncMov(I32, OpMem(kEBX), 0, OpReg(kEBX), 0);
  } else {
    if (!GenCheck(ObjGetLinkedVI(heap, node) == nullptr || !g.vi ||
                      ObjGetLinkedVI(heap, node) == reinterpret_cast<UHandle>(g.vi),
                  "gencodem", 914, "a local variable naming another VI"))
      return 0;
    EncMov(I32, OpReg(kEBP), 0, OpReg(kEBX), 0);
  }
  // ECX: the control's entry of the table; EDX its block, ESI its shown
  // copy, EDI its current data; EAX the terminal's datum.
  EncMov(I32, OpMem(kEBX), kDSFPDCOTable, OpReg(kECX), 0);
  EncAlu(kAluAdd, I32, OpReg(kEBX), 0, OpReg(kECX), 0);
  const int32 e = kEntrySize * index;
  EncMov(I32, OpMem(kECX), e + kEntryBlock, OpReg(kEDX), 0);
  EncAlu(kAluAdd, I32, OpReg(kEBX), 0, OpReg(kEDX), 0);
  EncMov(I32, OpMem(kECX), e + kEntryShown, OpReg(kESI), 0);
  EncAlu(kAluAdd, I32, OpReg(kEBX), 0, OpReg(kESI), 0);
  EncMov(I32, OpMem(kECX), e + kEntryCurrent, OpReg(kEDI), 0);
  EncAlu(kAluAdd, I32, OpReg(kEBX), 0, OpReg(kEDI), 0);
  if (genop::IsPtrInd(here.operand))
    EncMov(I32, kOpDS, here.disp, OpReg(kEAX), 0);
  else
    GenLoadAddress(here.operand, here.disp, OpReg(kEAX));
  if (flat && !reads) {
    const ExtCallArg args[7] = {Reg(kEBX), Imm(index), Reg(kEDX), Reg(kESI), Reg(kEDI), Reg(kEAX), Imm(size)};
    GenCallKXRT(kRtWriteFlatTransferData, 7, args);
  } else if (flat) {
    const ExtCallArg args[4] = {Reg(kEDX), Reg(kEDI), Reg(kEAX), Imm(size)};
    GenCallKXRT(kRtReadFlatTransferData, 4, args);
  } else {
    const ExtCallArg args[8] = {Reg(kEBX), Imm(index), Reg(kEDX), Reg(kESI),
                                Reg(kEAX), Imm(size), Imm(0),    Imm(kTransferUnconditional)};
    GenCallKXRT(reads ? kRtReadDCOTransferData : kRtWriteDCOTransferData, 8, args);
  }
  // The routine's answer waits in EBX (kept by the calls) for the check.
  EncMov(I32, OpReg(kEAX), 0, OpReg(kEBX), 0);
  GenProfileStopStart(g.clumpQE, 0);
  EncMov(I32, OpReg(kEBX), 0, OpReg(kEAX), 0);
  GenErrorExit(node, kCondEQ, 0);
  return 0;
}

}  // namespace

void RegisterVariableCode() { ObjSetMethod<kMsgGenCode>(kClassGlobalVariable, GlobalGenCode); }

// The output copies of generated code (slot 57, GenCopy): a node's output
// moved into the datum of each destination that does not share its buffer,
// an indicator's written mark and display steps, a shift register's second
// datum; and the copies of a node's outputs into its wires' destinations.
#include "kxgencopy.h"

#include <type_traits>

#include "kxbackend.h"
#include "kxbookkeep.h"
#include "kxbreakpts.h"
#include "kxclasses.h"
#include "kxcodegen.h"
#include "kxcompctx.h"
#include "kxcompiler.h"
#include "kxgensupp.h"
#include "kxgrownode.h"
#include "kxinstrrec.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"

namespace {

constexpr int32 I32 = 3;
// A panel controller's flags: an indicator; it shows updates even in a
// subroutine VI.
constexpr int32 kFPIndicator = 0x1, kFPAlwaysUpdate = 0x40;
// A shift register's record: exactly one left register; a second datum.
constexpr uInt32 kBKOneLeft = kBKGenMark40, kBKSecondDatum = kBKGenMark20;
// The control block's execution flags word and its written bit.
constexpr int32 kBlockExecFlags = 8;
// A control's range word: suspend on a value out of range; the three bits
// that turn the minimum, maximum and increment checks off.
constexpr int32 kDSWSuspend = 0x100, kDSWChecksOff = 0xE0;
constexpr int32 kRtSetNodeTmpBreak = 1672;

// Under debugging support, an indicator that suspends on a value out of
// range sets a temporary breakpoint on the node that wrote it when its
// range check (answer in AX) found one.
bool BreaksOutOfRange(OHeap heap, const FrontPanelDataControllerRec *fp) {
  CodeGenState &g = GenState();
  if (!g.vi || !(Rec(g.vi)->state & kVIStateDebugging)) return false;
  if (!fp->ddo || !kx::ObjBodyFits(heap, fp->ddo, int32(sizeof(DataDisplayObjectRec)))) return false;
  const int32 dsw = kx::ObjRec<DataDisplayObjectRec>(heap, fp->ddo)->dsw;
  return (dsw & kDSWSuspend) && (dsw & kDSWChecksOff) != kDSWChecksOff;
}

void TmpBreakOnWriter(OHeap srcHeap, int32 src) {
  const int32 node = srcHeap && src ? kx::ObjRec<DataControllerRec>(srcHeap, src)->owner : 0;
  const int32 index = node ? NodeDebugIndex(srcHeap, node) : 0;
  // A writer the debugger does not number (its numbering not wired) gets
  // no breakpoint; the VI still compiles.
  if (index <= 0) return;
  const int32 inRange = GenNewLabel();
  EncCmp(2, kOpImm, 0, OpReg(kEAX), 0);
  EncJcc(kCcE, 4, inRange);
  const ExtCallArg args[2] = {{I32, OpReg(kEBP), 0, 0}, {I32, kOpImm, index, 0}};
  GenCallKXRT(kRtSetNodeTmpBreak, 2, args);
  GenDefineLabel(inRange);
}

BookkeepRec *RecordOf(OHeap heap, int32 dco) {
  CompileContext *c = ActiveCompile();
  return c && dco && kx::ObjBodyFits(heap, dco, 4) ? DCOBookkeepRec(*c, heap, dco) : nullptr;
}

TypedLocation Where(OHeap heap, int32 dco) { return GenDCOLocation(heap, dco); }

void CopyDatum(OHeap heap, int32 dst, const TypedLocation &s, const TypedLocation &d) {
  GenMoveData(heap, dst, s.td, s.tmOffset, s.operand, s.disp, d.td, d.tmOffset, d.operand, d.disp);
}

// The value copy into D (heap) from S (its heap and controller): only a
// destination that writes into its input without having taken it over.
int32 ValueCopy(OHeap heap, int32 dst, OHeap srcHeap, int32 src) {
  const BookkeepRec *r = RecordOf(heap, dst);
  if (!r || !(r->flags & kBKWritesInput) || !srcHeap || !src) return 0;
  CopyDatum(heap, dst, Where(srcHeap, src), Where(heap, dst));
  return 0;
}

int32 TermGenCopy(OHeap heap, int32 dst, ObjArg srcArg, ObjArg) {
  OHeap dh = nullptr, sh = nullptr;
  int32 d = 0, s = 0;
  GetTermDataController(heap, dst, &dh, &d);
  GetTermDataController(heap, srcArg.Int(), &sh, &s);
  if (!dh || !d || !sh || !s) return 0;
  return ObjSendGenCopy(dh, d, sh, s);
}

int32 DCOGenCopy(OHeap heap, int32 dst, ObjArg srcHeap, ObjArg src) {
  return ValueCopy(heap, dst, srcHeap.Ptr<std::remove_pointer_t<OHeap>>(), src.Int());
}

int32 FPDCOGenCopy(OHeap heap, int32 dst, ObjArg srcHeap, ObjArg src) {
  // The constant-folding procedure runs before the panel is attached to
  // the data space: a panel controller's datum is reached through a
  // pointer that is still null then. The run code makes the same copy,
  // check and display after the node it left to folding.
  if (GenState().constantFolding) return 0;
  ValueCopy(heap, dst, srcHeap.Ptr<std::remove_pointer_t<OHeap>>(), src.Int());
  const auto *fp = kx::ObjRec<FrontPanelDataControllerRec>(heap, dst);
  if (!(fp->dco.flags & kFPIndicator)) return 0;
  const BookkeepRec *r = RecordOf(heap, dst);
  if (r && (r->flags & kBKGenMark1)) EncAlu(kAluOr, I32, kOpImm, 1, kOpDS, fp->dsOffset + kBlockExecFlags);
  auto *part = CodeGenHooks().genIndicatorPart;
  const bool tmpBreak = part && BreaksOutOfRange(heap, fp);
  // No check made leaves AX 0: no breakpoint.
  if (tmpBreak) EncAlu(kAluXor, I32, OpReg(kEAX), 0, OpReg(kEAX), 0);
  if (part) part(GenState(), heap, dst, kIndicatorRangeCheck);
  if (tmpBreak) TmpBreakOnWriter(srcHeap.Ptr<std::remove_pointer_t<OHeap>>(), src.Int());
  const bool subroutine = GenState().subroutineVI;
  if (part && (!subroutine || (fp->dco.flags & kFPAlwaysUpdate))) part(GenState(), heap, dst, kIndicatorDisplay);
  return 0;
}

int32 ShiftRegisterGenCopy(OHeap heap, int32 dst, ObjArg srcHeap, ObjArg src) {
  OHeap sh = srcHeap.Ptr<std::remove_pointer_t<OHeap>>();
  const BookkeepRec *r = RecordOf(heap, dst);
  if (!r || !(r->flags & kBKOneLeft)) return ValueCopy(heap, dst, sh, src.Int());
  if (!(r->flags & kBKSecondDatum) || !sh || !src.Int()) return 0;
  TypedLocation d = Where(heap, dst);
  d.operand = kOpDS;
  d.disp = r->aggOffset;
  d.tmOffset = r->aggTdOffset;
  CopyDatum(heap, dst, Where(sh, src.Int()), d);
  return 0;
}

}  // namespace

TypedLocation GenDCOLocation(OHeap heap, int32 dco) {
  TypedLocation l{kOpDS, 0, 0, nullptr};
  l.operand = ObjSendGetDSOffset(heap, dco, &l.disp);
  l.tmOffset = ObjSendGetDSTypeOffset(heap, dco);
  l.td = TMGetTypeDesc(heap, kx::ObjRec<DataControllerRec>(heap, dco)->typeDesc);
  return l;
}

int32 GenOutputCopies(OHeap heap, int32 node) {
  const int32 terms = kxtp::W(heap, node, kNodeTermList);
  const int32 n = terms && ObjListIsValid(heap, terms) ? ObjListCount(heap, terms) : 0;
  int32 constant = 0;
  for (int32 i = 0; i < n; ++i) {
    const int32 t = ObjListEntry(heap, terms, i);
    const int32 wire = kx::ObjBodyFits(heap, t, int32(sizeof(TerminalRec))) ? kx::ObjRec<TerminalRec>(heap, t)->ownerSig : 0;
    const int32 list = wire ? kxtp::W(heap, wire, kSigTermList) : 0;
    const int32 m = list && ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0;
    if (m < 2 || ObjListEntry(heap, list, 0) != t) continue;
    for (int32 k = 1; k < m; ++k)
      if (ObjSendGenCopy(heap, ObjListEntry(heap, list, k), t)) constant = 1;
  }
  return constant;
}

void RegisterGenCopyMethods() {
  ObjSetMethod<kMsgGenCopy>(kClassTerminal, TermGenCopy);
  ObjSetMethod<kMsgGenCopy>(kClassFPTerminal, TermGenCopy);
  ObjSetMethod<kMsgGenCopy>(kClassDataController, DCOGenCopy);
  ObjSetMethod<kMsgGenCopy>(kClassFPDataController, FPDCOGenCopy);
  ObjSetMethod<kMsgGenCopy>(kClassShiftRegister, ShiftRegisterGenCopy);
  ObjSetMethod<kMsgGenCopy>(kClassShiftRegister44, ShiftRegisterGenCopy);
}

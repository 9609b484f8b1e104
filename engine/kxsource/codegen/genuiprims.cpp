// The help, variant and run-time menu primitives of group 3.
//
// Set Help Path, Get Help Path and Control Online Help, and the menu nodes,
// call their run-time routine (kxuiservice.h) with the node's terminals in
// the order of its row, error clusters left out: an input by its value (an
// unwired one by its default), an output by its address. An incoming error
// skips the call; the routine's result goes to the error out (the menu
// nodes through RTMSetErrorIOClust, GenMenuError). Get Menu Selection may
// wait for a selection: the routine sets a flag byte, and the code then
// gives an occurrence to RTMAddMenuSelOccur, arms its handler with the
// time-out, leaves the clump and asks again when woken. Current VI's
// Menubar reads the menu reference of the VI's run-time menu record.
//
// To Variant and Variant To Data convert through the run-time table's
// variant routines; their rows carry no error cluster, so a conversion
// that fails stops the VI with its error (the node's run-time error).
#include "genprimhelp.h"
#include "kxallocsup.h"
#include "kxgenclump.h"
#include "kxgenprocs.h"

namespace {

using namespace primgen;

constexpr int32 I16 = 2, kNear = 2;

enum : int32 {
  kRtEnQRunQ = 769,
  kRtOnOccurrenceWithTimeout = 1050,
  kRtControlHelpWindow = 1547,
  kRtGetHelpWindowStatus = 1548,
  kRtControlOnlineHelp = 1549,
  kRtConvertToOLEVariant = 1604,
  kRtConvertToKXData = 1605,
  kRtSetUpOLEVariantCleanUp = 1608,
  kRtRTMSetErrorIOClust = 1652,
  kRtRTMGetMenuSelection = 1653,
  kRtRTMEnableMenuTracking = 1654,
  kRtRTMInsertMenuItem = 1655,
  kRtRTMDeleteMenuItem = 1656,
  kRtRTMGetMenuItemInfo = 1657,
  kRtRTMSetMenuItemInfo = 1658,
  kRtRTMGetMenuShortcutInfo = 1659,
  kRtRTMAddMenuSelOccur = 1660,
};

constexpr int32 kQEResetState = 34;
// The data space's VI and type map; the VI record's run-time menu record,
// whose first word is the menu reference.
constexpr int32 kDSVI = 16, kDSTypeMap = 104, kInstrRTMenuBar = 432;
// The terminal kinds of an error cluster in the rows.
constexpr int32 kNoSlot = -1;

void StoreImm(int32 value, int32 at) { EncMov(I32, kOpImm, value, kOpDS, at); }

struct UINode {
  OHeap heap;
  int32 node;
  std::vector<PrimTerm> terms;
  int32 errOut = kNoSlot, errIn = kNoSlot;
  TypedLocation cluster{};
  int32 skip = 0;

  TypedLocation at(int32 slot) const { return PrimSlotLocation(heap, terms, slot); }
  bool wired(int32 slot) const { return slot >= 0 && slot < int32(terms.size()) && terms[size_t(slot)].wired; }
  bool has(int32 slot) const { return slot >= 0 && slot < int32(terms.size()) && terms[size_t(slot)].dco && at(slot).td; }
  bool output(int32 slot) const {
    if (!has(slot) || !kx::ObjBodyFits(heap, node, int32(sizeof(FunctionRec)))) return false;
    return (PrimTermFlags(kx::ObjRec<FunctionRec>(heap, node)->index, slot) & kPrimSlotOutput) != 0;
  }
  int32 rsrc() const {
    return kx::ObjBodyFits(heap, node, int32(sizeof(FunctionRec))) ? kx::ObjRec<FunctionRec>(heap, node)->resID : 0;
  }

  // The error-in test; outputs other than the cluster get their defaults
  // when an error came in.
  bool Begin(int32 out, int32 in) {
    errOut = out;
    errIn = in;
    cluster = at(errOut);
    if (!GenCheck(cluster.td != nullptr, "genuiprims", 60, "a node without its error out")) return false;
    const TypedLocation inLoc = at(errIn);
    if (wired(errIn) && (inLoc.operand != cluster.operand || inLoc.disp != cluster.disp))
      GenMoveTermData(heap, terms[size_t(errIn)].term, terms[size_t(errOut)].term);
    std::vector<TypedLocation> outs;
    for (int32 s = 0; s < int32(terms.size()); ++s)
      if (s != errOut && s != errIn && output(s)) outs.push_back(at(s));
    skip = GenErrorInCheck(wired(errIn), cluster.operand, cluster.disp, false,
                           ErrorOutputs{int32(outs.size()), outs.data()});
    return true;
  }
  // The code in EAX into the cluster: plainly, or through the menus' own
  // error routine.
  void End(bool menu) {
    const ErrorOutRec r{cluster.operand, cluster.disp, wired(errIn), R(kEAX), 0, rsrc(), skip};
    if (!menu) {
      GenErrorOut(r);
      return;
    }
    GenErrorOutTest(r);
    Call(kRtRTMSetErrorIOClust, {Val(kESI), Imm(1), Val(kEAX), Imm(r.nameRsrc), Val(kEBP)});
    GenDefineLabel(r.label);
  }

  // The argument of a slot: an output's address (0 without a place), an
  // input's 32-bit value; a Boolean input through a temporary as 0 or 1;
  // an unwired input its default.
  Arg ArgOf(int32 slot, int32 dflt) {
    if (output(slot)) return Addr(at(slot));
    if (!wired(slot) || !has(slot)) return Imm(dflt);
    const TypedLocation l = at(slot);
    const int32 code = TDCode(l.td);
    if (code == kTDBool || (code >= kTDI8 && code <= kTDU64 && code != kTDI32 && code != kTDU32) ||
        (code >= kTDEnum8 && code <= kTDEnum32)) {
      const int32 t = Temps(1);
      if (t == -1) return Imm(dflt);
      if (code == kTDBool)
        GenLoadBoolInput(heap, terms[size_t(slot)].term, kEAX, 0, dflt);
      else
        GenLoadInputDefault(heap, terms[size_t(slot)].term, I32, kEAX, 0, dflt);
      StT(kEAX, t);
      return Temp(t);
    }
    return Arg{I32, l.operand, l.disp};
  }
};

// The argument defaults of a row's slots (0 unless named).
struct SlotDefault {
  int32 slot, value;
};

// A call of `routine` with the node's slots other than the error clusters,
// in order; `extra` words follow.
void CallWithSlots(UINode &n, int32 routine, std::initializer_list<SlotDefault> defaults,
                   std::initializer_list<Arg> extra) {
  std::vector<ExtCallArg> args;
  for (int32 s = 0; s < int32(n.terms.size()); ++s) {
    if (s == n.errOut || s == n.errIn || !n.terms[size_t(s)].term) continue;
    int32 dflt = 0;
    for (const SlotDefault &d : defaults)
      if (d.slot == s) dflt = d.value;
    const Arg a = n.ArgOf(s, dflt);
    args.push_back({a.kind, a.operand, a.disp, 0});
  }
  for (const Arg &a : extra) args.push_back({a.kind, a.operand, a.disp, 0});
  GenCallKXRT(routine, int32(args.size()), args.data());
}

// The error clusters of a row: the slot named "error out" is 0 in every
// row here; the error in is the last slot, except in Delete Menu Items.
int32 ErrInSlot(const UINode &n, int32 number) { return number == 53 ? 6 : int32(n.terms.size()) - 1; }

int32 GenHelpOrMenu(OHeap heap, int32 node, int32 number, int32 routine, bool menu,
                    std::initializer_list<SlotDefault> defaults, std::initializer_list<Arg> extra) {
  UINode n{heap, node, PrimTerms(heap, node)};
  if (!n.Begin(0, ErrInSlot(n, number))) return 0;
  CallWithSlots(n, routine, defaults, extra);
  n.End(menu);
  return 0;
}

// The wait of Get Menu Selection (GenMenuWait): an occurrence given to the
// menu, its handler armed with the time-out, the clump left; the node's
// entries follow; `resume` is placed by the caller.
void GenMenuWait(UINode &n, int32 block, int32 resume, const Arg &menu, const Arg &timeout) {
  const int32 qe = GenState().clumpQE, given = GenNewLabel(), leave = GenNewLabel();
  GenProfileStopStart(qe, 1);
  GenSetResumePC(resume, qe);
  Call(kRtOnOccurrenceWithTimeout, {Temp(block + 4), Imm(1), timeout});
  Call(kRtRTMAddMenuSelOccur, {menu, Temp(block)});
  Test(kEAX);
  Jcc(kCcE, given);
  StT(kEAX, block + 8);
  Call(kRtCancelOnOccur, {Temp(block + 4)});
  LdT(block + 8, kEAX);
  ErrorExit(n.node);
  GenDefineLabel(given);
  GenCmpBranch(I16, kOpDS, qe + kQEResetState, kCcNE, kOpImm, 1, kNear, leave);
  Call(kRtFireOccurHdlr, {Temp(block + 4)});
  GenDefineLabel(leave);
  GenReturnZero();

  GenDefineLabel(n.node + 3);
  Call(kRtAllocOccur, {});
  StT(kEAX, block);
  GenLoadKXRTAddress(kRtEnQRunQ, kECX, 0);
  EncLea(kOpDS, qe, R(kEAX));
  Call(kRtAllocOccurHdlr, {Temp(block), Val(kECX), Val(kEAX)});
  StT(kEAX, block + 4);
  GenReturn();
  GenDefineLabel(n.node + 4);
  for (int32 word : {4, 0}) {
    const int32 none = GenNewLabel();
    EncCmp(I32, kOpImm, 0, kOpDS, block + word);
    Jcc(kCcE, none);
    Call(word ? kRtDeallocOccurHdlr : kRtDeallocOccur, {Temp(block + word)});
    StoreImm(0, block + word);
    GenDefineLabel(none);
  }
  GenReturn();
  GenDefineLabel(n.node + 1);
  {
    const int32 none = GenNewLabel();
    EncCmp(I32, kOpImm, 0, kOpDS, block + 4);
    Jcc(kCcE, none);
    Call(kRtFireOccurHdlr, {Temp(block + 4)});
    GenDefineLabel(none);
  }
  GenReturn();
}

}  // namespace

int32 GenSetHelpPath(OHeap heap, int32 node, int32) {
  return GenHelpOrMenu(heap, node, 41, kRtControlHelpWindow, false, {}, {});
}
int32 GenGetHelpPath(OHeap heap, int32 node, int32) {
  return GenHelpOrMenu(heap, node, 42, kRtGetHelpWindowStatus, false, {}, {});
}
int32 GenControlOnlineHelp(OHeap heap, int32 node, int32) {
  return GenHelpOrMenu(heap, node, 43, kRtControlOnlineHelp, false, {}, {Val(kEBP)});
}

int32 GenEnableMenuTracking(OHeap heap, int32 node, int32) {
  return GenHelpOrMenu(heap, node, 51, kRtRTMEnableMenuTracking, true, {{3, 1}}, {});
}
int32 GenInsertMenuItems(OHeap heap, int32 node, int32) {
  return GenHelpOrMenu(heap, node, 52, kRtRTMInsertMenuItem, true, {}, {});
}
int32 GenDeleteMenuItems(OHeap heap, int32 node, int32) {
  return GenHelpOrMenu(heap, node, 53, kRtRTMDeleteMenuItem, true, {}, {});
}
int32 GenGetMenuItemInfo(OHeap heap, int32 node, int32) {
  return GenHelpOrMenu(heap, node, 54, kRtRTMGetMenuItemInfo, true, {}, {});
}
// An unwired name or enabled input keeps the item's own (-1).
int32 GenSetMenuItemInfo(OHeap heap, int32 node, int32) {
  return GenHelpOrMenu(heap, node, 55, kRtRTMSetMenuItemInfo, true, {{4, 0}, {5, -1}}, {});
}
int32 GenGetMenuShortcutInfo(OHeap heap, int32 node, int32) {
  return GenHelpOrMenu(heap, node, 56, kRtRTMGetMenuShortcutInfo, true, {}, {});
}

// Current VI's Menubar: slot 0 the menu reference (0 while the VI has no
// run-time menu).
int32 GenCurrentMenubar(OHeap heap, int32 node, int32) {
  UINode n{heap, node, PrimTerms(heap, node)};
  if (!n.wired(0) || !n.has(0)) return 0;
  const int32 none = GenNewLabel();
  LdT(kDSVI, kEAX);
  Test(kEAX);
  Jcc(kCcE, none);
  Ld(kEAX, 0, kEAX);
  Ld(kEAX, kInstrRTMenuBar, kEAX);
  Test(kEAX);
  Jcc(kCcE, none);
  Ld(kEAX, 0, kEAX);
  GenDefineLabel(none);
  Store32(kEAX, n.at(0));
  return 0;
}

// Get Menu Selection. Slots: 0 error out, 1 item tag (out), 2 menubar
// out, 3 menubar, 4 time-out (-1: none), 5 block menu, 6 error in.
int32 GenGetMenuSelection(OHeap heap, int32 node, int32) {
  UINode n{heap, node, PrimTerms(heap, node)};
  CodeGenState &g = GenState();
  if (!g.ctx || !GenCheck(n.terms.size() == 7, "genmscop", 2582, "a menu selection node of another row")) return 0;
  const int32 flag = DSAllocBlock(*g.ctx, 4, kTMEntryFlag, 4), block = DSAllocBlock(*g.ctx, 12, kTMEntryFlag, 4);
  if (flag <= 0 || block <= 0) {
    GenCompilerError("no room for the blocks of node 0x%lx", long(node));
    return 0;
  }
  if (!n.Begin(0, 6)) return 0;
  const int32 resume = GenNewLabel(), asked = GenNewLabel();
  const Arg menu = n.ArgOf(3, 0), timeout = n.ArgOf(4, -1), blockMenu = n.ArgOf(5, 0);
  const auto call = [&] {
    StoreImm(0, flag);
    Call(kRtRTMGetMenuSelection,
         {n.ArgOf(1, 0), n.ArgOf(2, 0), menu, timeout, blockMenu, TempAddr(flag)});
  };
  call();
  Test(kEAX);
  Jcc(kCcNE, asked);
  EncCmp(5, kOpImm, 0, kOpDS, flag);
  Jcc(kCcE, asked);
  if (timeout.operand == kOpImm) {
    if (timeout.disp == 0) Jmp(asked);
  } else {
    GenMove(I32, timeout.operand, timeout.disp, R(kEAX), 0);
    Test(kEAX);
    Jcc(kCcE, asked);
  }
  GenMenuWait(n, block, resume, menu, timeout);
  GenDefineLabel(resume);
  GenAbortCheck(heap, node);
  call();
  GenDefineLabel(asked);
  n.End(true);
  return 0;
}

// To Variant: slot 0 the variant (out), 1 the data. Variant To Data: slot
// 0 the data (out), 1 the variant, 2 the type.
int32 GenToVariant(OHeap heap, int32 node, int32) {
  UINode n{heap, node, PrimTerms(heap, node)};
  if (!n.wired(0) || !n.has(0) || !n.has(1)) return 0;
  const TypedLocation data = n.at(1);
  Call(kRtConvertToOLEVariant,
       {Addr(data), Temp(kDSTypeMap), Imm(data.tmOffset), Imm(0), Imm(0), Imm(0), Addr(n.at(0))});
  ErrorExit(node);
  Call(kRtSetUpOLEVariantCleanUp, {Val(kEBP)});
  return 0;
}

int32 GenVariantToData(OHeap heap, int32 node, int32) {
  UINode n{heap, node, PrimTerms(heap, node)};
  if (!n.wired(0) || !n.has(0) || !n.has(1)) return 0;
  const TypedLocation out = n.at(0);
  Call(kRtConvertToKXData, {Addr(n.at(1)), Addr(out), Temp(kDSTypeMap), Imm(out.tmOffset)});
  ErrorExit(node);
  Call(kRtSetUpOLEVariantCleanUp, {Val(kEBP)});
  return 0;
}

// Calls of sub-VIs in generated code (kxgensubvi.h): the SubVI node's code
// and parameter block, and the procedure parts (GenDefault) of the sub-VI
// family, variables, external code and the VI-server and named-bundle
// nodes.
//
// A SubVI node's parameter block lies in the caller's data space: the
// 136-byte header and one entry per connector slot with the address of the
// terminal's datum and its wired word. The callee reads its inputs from
// there and writes its outputs there (its RUN_CODE's panel parts), so the
// caller needs no copies of its own around the call.
#include "kxgensubvi.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "genopnd.h"
#include "kxallocsup.h"
#include "kxbackend.h"
#include "kxbookkeep.h"
#include "kxbreakpts.h"
#include "kxclasses.h"
#include "kxclump.h"
#include "kxcodegen.h"
#include "kxcompctx.h"
#include "kxdataspace.h"
#include "kxdatatype.h"
#include "kxgenclump.h"
#include "kxgencopy.h"
#include "kxgenprocs.h"
#include "kxgenpanel.h"
#include "kxgensupp.h"
#include "kxinstrrec.h"
#include "kxlinker.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"

namespace {

constexpr int32 I32 = 3, kNear = 2;
// Node flags: the datalog-access form of a SubVI; its callee's panel opens
// when the VI loads; a named bundler bound to a control.
constexpr uInt32 kSubVIDatalog = 0x4000000, kSubVIOpenOnLoad = 0x200000, kByNameBound = 0x20000;
// Node flags that ask for request bits of the parameter block.
constexpr uInt32 kNodeOpenFP = 0x800000, kNodeCloseFP = 0x400000, kNodeSuspend = 0x100000,
                 kNodeNoDebug = 0x8000;
// A Call By Reference node's parameters start at its fifth terminal.
constexpr int32 kCBRFirstParam = 4;
// An IUseDCO's connector index.
constexpr int32 kParamIdx = 36;
// The data space's list of global variable records, and its VI word.
constexpr int32 kDSGlobalList = 148, kDSVIWord = 16;
// Run-time routines.
enum : int32 { kRtOpenSubWindow = 782 };
// The refnum kind of the engine's own classes (the VI server).
constexpr int32 kRefnumEngineClass = 8;

CodeGenState &G() { return GenState(); }

int32 W(OHeap heap, int32 obj, int32 at) { return kx::ObjBodyFits(heap, obj, at + 4) ? kx::OHeapWord(heap, obj + at) : 0; }
void SetW(OHeap heap, int32 obj, int32 at, int32 v) {
  if (kx::ObjBodyFits(heap, obj, at + 4)) kx::OHeapWord(heap, obj + at) = v;
}
uInt32 NodeFlags(OHeap heap, int32 node) { return uInt32(W(heap, node, 0)); }

std::vector<int32> List(OHeap heap, int32 list) {
  std::vector<int32> v;
  const int32 n = list && ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0;
  for (int32 i = 0; i < n; ++i) v.push_back(ObjListEntry(heap, list, i));
  return v;
}
std::vector<int32> Terms(OHeap heap, int32 node) { return List(heap, W(heap, node, kNodeTermList)); }
int32 DCOOf(OHeap heap, int32 term) {
  return kx::ObjBodyFits(heap, term, int32(sizeof(TerminalRec))) ? kx::ObjRec<TerminalRec>(heap, term)->dco : 0;
}
bool Wired(OHeap heap, int32 term) {
  return kx::ObjBodyFits(heap, term, int32(sizeof(TerminalRec))) && kx::ObjRec<TerminalRec>(heap, term)->ownerSig != 0;
}
// The connector slot of terminal i: its controller's index when it has one
// (a sub-VI's IUseDCO), else its place counted from the first parameter.
int32 SlotOf(OHeap heap, int32 term, int32 place) {
  const int32 dco = DCOOf(heap, term);
  if (dco && OHeapObjClass(heap, dco) == kClassIUseDCO && kx::ObjBodyFits(heap, dco, kParamIdx + 4)) {
    const int32 idx = kx::OHeapWord(heap, dco + kParamIdx);
    if (idx >= 0) return idx;
  }
  return place;
}

// The parameters from `first` on: {terminal, connector slot}.
struct Param {
  int32 term, slot;
};
std::vector<Param> Params(OHeap heap, int32 node, int32 first) {
  std::vector<Param> out;
  const std::vector<int32> terms = Terms(heap, node);
  for (size_t i = size_t(std::max(first, 0)); i < terms.size(); ++i)
    out.push_back({terms[i], SlotOf(heap, terms[i], int32(i) - first)});
  return out;
}

// The queue element of the node's clump (the top element when the node was
// not scheduled in this compilation).
int32 NodeElement(OHeap heap, int32 node) {
  CodeGenState &g = G();
  if (!g.ctx) return g.clumpQE;
  const int32 word = W(heap, node, kNodeClumpNum);
  const auto *c = word ? reinterpret_cast<const ClumpRec *>(CheckClumpRec(*g.ctx, reinterpret_cast<const void *>(intptr_t(word))))
                       : nullptr;
  return c && c->qeOffset >= kDataSpaceHeaderSize ? c->qeOffset : 216;
}

// The block (or record) a node keeps in the data space; 0 and error bit 2
// when it was never laid out.
int32 LaidOut(OHeap heap, int32 node) {
  const int32 p = W(heap, node, kSubVIParamTable);
  if (p < kDataSpaceHeaderSize) {
    G().errors |= kGenErrExtTemps;
    return 0;
  }
  return p;
}

void MovImm(int32 value, Opnd dst, int32 disp) { EncMov(I32, kOpImm, value, dst, disp); }

int32 Tag(const char *t) {
  int32 v = 0;
  std::memcpy(&v, t, 4);
  return v;
}

// EAX := the word at 16 of the data space whose handle the slot holds (0
// when the slot is 0): the callee's VI.
void CalleeVIWord(int32 slot, int32 done) {
  EncMov(I32, kOpDS, slot, OpReg(kEAX), 0);
  GenTestBranch(I32, OpReg(kEAX), 0, kCcE, kNear, done);
  EncMov(I32, OpMem(kEAX), 0, OpReg(kEAX), 0);
  EncMov(I32, OpMem(kEAX), kDSVIWord, OpReg(kEAX), 0);
}

}  // namespace

int32 GenSubVIParamTable(OHeap heap, int32 node, int32 firstTerm, bool build) {
  CodeGenState &g = G();
  const std::vector<Param> params = Params(heap, node, firstTerm);
  int32 block = W(heap, node, kSubVIParamTable);
  if (build) {
    int32 slots = 0;
    for (const Param &p : params) slots = std::max(slots, p.slot + 1);
    const int32 size = (kPBEntries + kPBEntrySize * slots + 7) & ~7;
    block = g.ctx ? DSAllocBlock(*g.ctx, size, kTMEntryFlag, 8) : GenAllocTemps(size / 4);
    if (block < kDataSpaceHeaderSize || (g.ctx && g.ctx->errors)) {
      g.errors |= kGenErrExtTemps;
      return 0;
    }
    SetW(heap, node, kSubVIParamTable, block);
  } else if (block < kDataSpaceHeaderSize) {
    g.errors |= kGenErrExtTemps;
    return 0;
  }
  for (const Param &p : params) {
    const int32 entry = block + kPBEntries + kPBEntrySize * p.slot;
    const int32 dco = DCOOf(heap, p.term);
    if (!dco) continue;
    const TypedLocation l = GenDCOLocation(heap, dco);
    const bool inDS = l.operand == kOpDS;
    if (build && !inDS) {
      // Reached through a pointer that may change between runs: stored
      // each time the code runs.
      if (genop::IsPtrInd(l.operand))
        EncMov(I32, kOpDS, l.disp, OpReg(kEAX), 0);
      else
        GenLoadAddress(l.operand, l.disp, OpReg(kEAX));
      EncMov(I32, OpReg(kEAX), 0, kOpDS, entry);
    } else if (!build) {
      if (inDS) {
        EncLea(kOpDS, l.disp, OpReg(kEAX));
        EncMov(I32, OpReg(kEAX), 0, kOpDS, entry);
      }
      MovImm(Wired(heap, p.term) ? 1 : 0, kOpDS, entry + 4);
    }
  }
  return block;
}

namespace {

// ---- The SubVI node's code (slot 58) ----

// Whether the node's terminals fit the callee's connector pane as the
// callee's code reads and writes them: each names a slot of a control of
// the callee, no slot twice, an input a control and an output an
// indicator, of the same data layout. The callee's panel is asked when it
// is loaded, else the node's copy of the callee's connector type; without
// either the link is taken as it is.
bool CallFitsCallee(OHeap heap, int32 node, InstrHandle callee) {
  const std::vector<Param> params = Params(heap, node, 0);
  OHeap cfp = Rec(callee)->fpHeap ? reinterpret_cast<OHeap>(Rec(callee)->fpHeap) : nullptr;
  std::vector<int32> ctls = cfp ? GenPanelControllers(cfp) : std::vector<int32>{};
  const TypeID connTM = W(heap, node, kSubVIConnectorTM);
  ConstTDPtr pane = connTM ? TMGetTypeDesc(heap, connTM) : nullptr;
  if (pane) pane = TDStripNames(pane);
  if (!cfp && (!pane || TDCode(pane) != kTDCluster)) return true;
  std::vector<bool> taken;
  for (const Param &p : params) {
    const int32 dco = DCOOf(heap, p.term);
    if (!dco || p.slot < 0) return false;
    if (size_t(p.slot) >= taken.size()) taken.resize(size_t(p.slot) + 1, false);
    if (taken[size_t(p.slot)]) return false;
    taken[size_t(p.slot)] = true;
    ConstTDPtr mine = TMGetTypeDesc(heap, kx::ObjRec<DataControllerRec>(heap, dco)->typeDesc);
    const bool output = kx::ObjRec<DataControllerRec>(heap, dco)->flags & kDCOOutput;
    ConstTDPtr theirs = nullptr;
    bool theirOutput = false;
    if (cfp) {
      for (int32 c : ctls) {
        const auto *r = kx::ObjRec<FrontPanelDataControllerRec>(cfp, c);
        if (r->conNum != p.slot) continue;
        theirs = TMGetTypeDesc(cfp, r->dco.typeDesc);
        theirOutput = r->dco.flags & kDCOOutput;
      }
      if (!theirs || theirOutput != output) return false;
    } else {
      if (p.slot >= TDCount(pane)) return false;
      theirs = TDElem(pane, p.slot);
    }
    if (!mine || !theirs) return false;
    mine = TDStripNames(mine);
    theirs = TDStripNames(theirs);
    if (DataSize(mine) != DataSize(theirs) || DataShape(mine) != DataShape(theirs)) return false;
    // Names and flags aside, the types must be the same.
    if (TDCompare(mine, theirs) & ~(kTDDiffMinor | kTDDiffEnumNames | kTDDiffName)) return false;
  }
  return true;
}

int32 SubVIGenCode(OHeap heap, int32 node, ObjArg mode, ObjArg, ObjArg) {
  CodeGenState &g = G();
  // The classes below SubVI (variables, configuration nodes) have code
  // of their own to come; they do not call their link as a sub-VI.
  if (const int32 cls = OHeapObjClass(heap, node); cls != kClassSubVI) {
    GenCompilerError("no code generator for a node of class %ld", long(cls));
    return 0;
  }
  if (mode.Int() != 0) return 0;
  if (NodeFlags(heap, node) & kSubVIDatalog) {
    // The run-time library's retrieval routine (763) is not in the engine
    // yet: its generator is a seam.
    if (auto *retrieve = CodeGenHooks().genDatalogRetrieval) return retrieve(g, heap, node);
    GenCompilerError("no code for a datalog-access node (0x%lx)", long(node));
    return 0;
  }
  const UHandle callee = ObjGetLinkedVI(heap, node);
  if (!GenCheck(callee != nullptr && *callee != nullptr, "gencodem", 744, "a sub-VI call without its callee")) return 0;
  if (!GenCheck(g.ctx != nullptr, "gencodem", __LINE__, "a sub-VI call outside a compilation")) return 0;
  // The callee copies through the block by its own types: a call that
  // does not fit them would read or write past the caller's data.
  if (!CallFitsCallee(heap, node, reinterpret_cast<InstrHandle>(callee))) {
    if (g.vi) Rec(g.vi)->flags |= kVIFlagBadSubVILink;
    GenCompilerError("Bad SubVI link (node 0x%lx)", long(node));
    return 0;
  }
  const int32 block = GenSubVIParamTable(heap, node, 0, true);
  if (!block) return 0;
  const auto *r = reinterpret_cast<const InstrRec *>(*callee);
  const int32 slot = DSExtRefIn(*g.ctx, r->name, kLinkCodeVIDS, nullptr);
  if (g.ctx->errors || slot < kDataSpaceHeaderSize) {
    g.errors |= kGenErrLists;
    return 0;
  }
  SetW(heap, node, kSubVICallOffset, slot);
  GenSubVICall({block, g.clumpQE, slot, NodeFlags(heap, node)});
  GenAbortCheck(heap, node);
  return 0;
}

// ---- The procedure parts (GenDefault) ----

// SubVICore: INIT writes the block's header and joins it to the VI's list
// of blocks; RESET takes the node's element out of the callee's queue.
void SubVICoreDefault(CodeGenState &g, OHeap heap, int32 node, int32 kind) {
  if (kind == kDefaultInit) {
    const int32 p = LaidOut(heap, node);
    if (!p) return;
    const uInt32 f = NodeFlags(heap, node);
    uInt32 requests = kPBOptions;
    if (f & kNodeOpenFP) requests |= kPBOpenFP;
    if (f & kNodeCloseFP) requests |= kPBCloseFP;
    if (f & kNodeSuspend) requests |= kPBSuspend;
    if (f & kNodeNoDebug) requests |= kPBNoDebug;
    MovImm(int32(requests), kOpDS, p + kPBRequests);
    MovImm(NodeDebugIndex(heap, node), kOpDS, p + kPBDebugNumber);
    MovImm(Tag("PTAB"), kOpDS, p + kPBTag);
    if (g.paramTable >= kDataSpaceHeaderSize) {
      EncMov(I32, kOpDS, g.paramTable + kPBNext, OpReg(kEAX), 0);
      EncMov(I32, OpReg(kEAX), 0, kOpDS, p + kPBNext);
      EncLea(kOpDS, p, OpReg(kEAX));
      EncMov(I32, OpReg(kEAX), 0, kOpDS, g.paramTable + kPBNext);
    } else {
      MovImm(0, kOpDS, p + kPBNext);
    }
    return;
  }
  if (kind == kDefaultReset) {
    const int32 slot = W(heap, node, kSubVICallOffset);
    if (slot < kDataSpaceHeaderSize) return;
    const int32 skip = GenNewLabel();
    EncMov(I32, kOpDS, slot, OpReg(kECX), 0);
    GenTestBranch(I32, OpReg(kECX), 0, kCcE, kNear, skip);
    EncMov(I32, OpMem(kECX), 0, OpReg(kECX), 0);
    const ExtCallArg args[2] = {{I32, OpReg(kECX), 0, 0}, {-8, kOpDS, NodeElement(heap, node), 0}};
    GenCallVIProc(slot, kProcReset, 2, args);
    GenDefineLabel(skip);
  }
}

void SubVIDefault(CodeGenState &g, OHeap heap, int32 node, int32 kind) {
  const uInt32 f = NodeFlags(heap, node);
  if (f & kSubVIDatalog) return;
  switch (kind) {
    case kDefaultInit:
      if (GenSubVIParamTable(heap, node, 0, false)) SubVICoreDefault(g, heap, node, kind);
      return;
    case kDefaultLoad: {
      const int32 slot = W(heap, node, kSubVICallOffset);
      if (!(f & kSubVIOpenOnLoad) || slot < kDataSpaceHeaderSize) return;
      const int32 skip = GenNewLabel();
      CalleeVIWord(slot, skip);
      const ExtCallArg args[1] = {{I32, OpReg(kEAX), 0, 0}};
      GenCallKXRT(kRtOpenSubWindow, 1, args);
      GenDefineLabel(skip);
      return;
    }
    case kDefaultReInit: {
      const int32 p = LaidOut(heap, node);
      if (p) EncAlu(kAluOr, I32, kOpImm, int32(kPBReInit), kOpDS, p + kPBRequests);
      return;
    }
    default:
      SubVICoreDefault(g, heap, node, kind);
      return;
  }
}

void CallByRefDefault(CodeGenState &g, OHeap heap, int32 node, int32 kind) {
  if (kind == kDefaultLoad || kind == kDefaultReInit) return;
  if (kind == kDefaultInit) {
    const int32 p = LaidOut(heap, node);
    if (!p) return;
    MovImm(0, kOpDS, p + kPBRefRecord);
    if (!GenSubVIParamTable(heap, node, kCBRFirstParam, false)) return;
  }
  SubVICoreDefault(g, heap, node, kind);
}

// A global variable linked to its global VI: INIT builds its record and
// joins it to the data space's list.
void GlobalDefault(CodeGenState &, OHeap heap, int32 node, int32 kind) {
  if (kind != kDefaultInit || !W(heap, node, kSubVIConnectorTM) || !ObjGetLinkedVI(heap, node)) return;
  const int32 rec = LaidOut(heap, node);
  if (!rec) return;
  const std::vector<int32> terms = Terms(heap, node);
  const int32 var = terms.empty() ? 0 : DCOOf(heap, terms[0]);
  const int32 index = var && kx::ObjBodyFits(heap, var, kParamIdx + 4) ? kx::OHeapWord(heap, var + kParamIdx) : -1;
  EncMov(I32, kOpDS, kDSGlobalList, OpReg(kEAX), 0);
  EncMov(I32, OpReg(kEAX), 0, kOpDS, rec + kGPRFNext);
  EncLea(kOpDS, rec, OpReg(kEAX));
  EncMov(I32, OpReg(kEAX), 0, kOpDS, kDSGlobalList);
  const int32 slot = W(heap, node, kSubVICallOffset);
  const int32 done = GenNewLabel();
  EncMov(I32, kOpImm, 0, OpReg(kEAX), 0);
  if (slot >= kDataSpaceHeaderSize) CalleeVIWord(slot, done);
  GenDefineLabel(done);
  EncMov(I32, OpReg(kEAX), 0, kOpDS, rec + kGPRFVIName);
  MovImm(index, kOpDS, rec + kGPRFIndex);
  MovImm(Tag("GPRF"), kOpDS, rec + kGPRFTag);
}

// A Code Interface Node: INIT clears its instance word and calls entry 0
// of its module; DISPOSE entry 4, RESET entry 8.
void CINDefault(CodeGenState &g, OHeap heap, int32 node, int32 kind) {
  int32 selector = -1;
  if (kind == kDefaultInit) selector = 0;
  if (kind == kDefaultDispose) selector = 4;
  if (kind == kDefaultReset) selector = 8;
  if (selector < 0) return;
  if (kind == kDefaultInit) {
    const int32 word = W(heap, node, kCINDsOffset);
    if (word >= kDataSpaceHeaderSize) MovImm(0, kOpDS, word);
  }
  if (!CodeGenHooks().genCallKXSB) {
    GenCompilerError("no code for a call of an external code module (node 0x%lx)", long(node));
    return;
  }
  CodeGenHooks().genCallKXSB(g, heap, node, selector);
}

// The subroutines a node's own code made at its offset + 3 (init), + 4
// (dispose) and + 1 (reset).
void NodeSubroutine(OHeap, int32 node, int32 kind) {
  int32 label = 0;
  if (kind == kDefaultInit) label = node + 3;
  if (kind == kDefaultDispose) label = node + 4;
  if (kind == kDefaultReset) label = node + 1;
  if (label) GenCallLabel(label, 0, nullptr);
}

void NamedBundlerDefault(CodeGenState &, OHeap heap, int32 node, int32 kind) {
  if (NodeFlags(heap, node) & kByNameBound) NodeSubroutine(heap, node, kind);
}

// A Property or Invoke node whose reference is a VI-server refnum.
void VIServerNodeDefault(CodeGenState &, OHeap heap, int32 node, int32 kind) {
  const std::vector<int32> terms = Terms(heap, node);
  const int32 ref = terms.empty() ? 0 : DCOOf(heap, terms[0]);
  if (!ref || !kx::ObjBodyFits(heap, ref, int32(sizeof(DataControllerRec)))) return;
  ConstTDPtr td = TMGetTypeDesc(heap, kx::ObjRec<DataControllerRec>(heap, ref)->typeDesc);
  if (td) td = TDStripNames(td);
  if (!td || TDCode(td) != kTDRefnum || TDSize(td) < 6 || kx::TDGet16(td + 4) != kRefnumEngineClass) return;
  NodeSubroutine(heap, node, kind);
}

// A Call By Reference node: its callee is found at run time through the
// VI-reference table (routines 1650 and 1670), which the engine has not got
// yet; its generator is a seam.
int32 CallByRefGenCode(OHeap heap, int32 node, ObjArg mode, ObjArg, ObjArg) {
  if (mode.Int() != 0) return 0;
  if (auto *call = CodeGenHooks().genCallByReference) return call(G(), heap, node);
  GenCompilerError("no code for a call by reference (0x%lx)", long(node));
  return 0;
}

}  // namespace

// The caller's data-space slot holding the callee's data space that a
// SubVI node calls (the debugger shows that data space's panel); 0 for
// any other object.
static int32 NodeCalleeSlot(OHeap heap, int32 node) {
  if (!heap || !node || !kx::ObjBodyFits(heap, node, kSubVICallOffset + 4) || OHeapObjClass(heap, node) != kClassSubVI)
    return 0;
  const int32 slot = W(heap, node, kSubVICallOffset);
  return slot >= kDataSpaceHeaderSize ? slot : 0;
}

void RegisterSubVICode() {
  if (!DebugHooks().nodeCloneSlot) DebugHooks().nodeCloneSlot = NodeCalleeSlot;
  ObjSetMethod<kMsgGenCode>(kClassCallByReferenceNode, CallByRefGenCode);
  ObjSetMethod<kMsgGenCode>(kClassSubVI, SubVIGenCode);
  RegisterVariableCode();
  SetGenDefaultMethod(kClassSubVICore, SubVICoreDefault);
  SetGenDefaultMethod(kClassSubVI, SubVIDefault);
  SetGenDefaultMethod(kClassCallByReferenceNode, CallByRefDefault);
  SetGenDefaultMethod(kClassGlobalVariable, GlobalDefault);
  SetGenDefaultMethod(kClassCodeInterfaceNode, CINDefault);
  SetGenDefaultMethod(kClassUnbundleByName, NamedBundlerDefault);
  SetGenDefaultMethod(kClassPropertyNode, VIServerNodeDefault);
  SetGenDefaultMethod(kClassInvokeNode, VIServerNodeDefault);
}

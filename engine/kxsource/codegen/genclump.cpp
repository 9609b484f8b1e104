// Diagram and clump code (kxgenclump.h): the abort check, the call of a
// sub-VI, and a scheduled diagram's clumps with their exits, re-arming and
// successor firing.
#include "kxgenclump.h"

#include <string>

#include "kxbackend.h"
#include "kxbreakpts.h"
#include "kxcodegen.h"
#include "kxgenarray.h"
#include "kxgenbundle.h"
#include "kxgencopy.h"
#include "kxgendebug.h"
#include "kxgenformula.h"
#include "kxgenprocs.h"
#include "kxgenstruct.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxtypeprop.h"
#include "kxufp.h"

namespace {

constexpr int32 I8 = 1, I16 = 2, I32 = 3;
constexpr int32 kNear = 2;
// Queue-element fields.
constexpr int32 kQEShortCount = 8, kQECurrentNode = 20, kQELastNode = 24, kQEParmPtr = 28, kQEState = 32,
                kQEResetState = 34, kQEContext = 40;
// The execution context's running element and its slice pointer.
constexpr int32 kECCurrent = 20, kECSlicePtr = 40, kECProfiling = 48;
// The element's profiling block.
constexpr int32 kQEProfile = 64;
constexpr int16 kQEStateStopped = 5, kQEStateRepeat = 6;
// The data-space header word holding the debug table's address.
constexpr int32 kDSDebugTable = 452;

CodeGenState &G() { return GenState(); }

// The plans under way, innermost last (a structure's diagrams are made
// inside the node loop of the diagram that holds the structure).
std::vector<const DiagramPlan *> &Active() {
  static std::vector<const DiagramPlan *> plans;
  return plans;
}

struct ActivePlan {
  explicit ActivePlan(const DiagramPlan &p) { Active().push_back(&p); }
  ~ActivePlan() { Active().pop_back(); }
  ActivePlan(const ActivePlan &) = delete;
  ActivePlan &operator=(const ActivePlan &) = delete;
};

int32 Count(const DiagramPlan &p) { return int32(p.nodes.size()); }

bool EndsClump(const DiagramPlan &p, int32 i) { return size_t(i) < p.triggers.size() && !p.triggers[i].empty(); }

bool IsStructure(const DiagramPlan &p, int32 i) { return size_t(i) < p.isStructure.size() && p.isStructure[i]; }

int32 ESystem(const DiagramPlan &p, int32 i) { return size_t(i) < p.eSystem.size() ? p.eSystem[i] : -1; }

// The clump exit of node i: the exit label of the node its clump ends at,
// or the diagram's end for a clump that ends nowhere (the first of a
// one-clump diagram).
int32 ExitOf(const DiagramPlan &p, int32 i) {
  const ClumpPlan &c = p.clumps[p.clumpOf[i]];
  if (!EndsClump(p, c.last)) return kLabelDiagramEnd;
  return p.nodes[c.last] + 6;
}

bool PlanIsSound(const DiagramPlan &p) {
  const int32 n = Count(p);
  if (!GEN_CHECK(n > 0 && int32(p.clumpOf.size()) == n && !p.clumps.empty())) return false;
  for (int32 i = 0; i < n; ++i) {
    const int32 k = p.clumpOf[i];
    if (!GEN_CHECK(k >= 0 && size_t(k) < p.clumps.size())) return false;
    if (size_t(i) < p.triggers.size())
      for (int32 t : p.triggers[i])
        if (!GEN_CHECK(t >= 0 && size_t(t) < p.clumps.size())) return false;
  }
  for (const ClumpPlan &c : p.clumps)
    if (!GEN_CHECK(c.first >= 0 && c.first < n && c.last >= 0 && c.last < n)) return false;
  return true;
}

// The debug table's entries of the diagram's nodes are primed to 1: one
// run-time call above 20 nodes, inline bytes for 2 to 20, none for one.
void PrimeDebugEntries(const DiagramPlan &p) {
  const int32 n = Count(p);
  if (n < 2) return;
  EncMov(I32, kOpDS, kDSDebugTable, OpReg(kEAX), 0);
  if (n > 20) {
    EncLea(OpMem(kEAX), 4 * p.baseNumber, OpReg(kEAX));
    const ExtCallArg args[2] = {{I32, OpReg(kEAX), 0, 0}, {I32, kOpImm, n, 0}};
    GenCallKXRT(kRtPrimeDiagNodes, 2, args);
    return;
  }
  EncMov(I8, kOpImm, 1, OpReg(kECX), 0);
  for (int32 i = 0; i < n; ++i) EncMov(I8, OpReg(kECX), 0, OpMem(kEAX), 4 * (p.baseNumber + i));
}

void MarkDebugEntry(const DiagramPlan &p, int32 i, int32 value) {
  EncMov(I32, kOpDS, kDSDebugTable, OpReg(kEAX), 0);
  EncMov(I8, kOpImm, value, OpMem(kEAX), 4 * (p.baseNumber + i));
}

template <class T>
int32 At(const std::vector<T> &v, int32 i) {
  return size_t(i) < v.size() ? int32(v[size_t(i)]) : 0;
}

// The debugger's hook of node i: when its debug entry asks for it, the
// element records the last and current node and the debugger is asked
// whether to pause; a pause hands the element back and resumes after the
// clump's abort check.
void DebugHook(const DiagramPlan &p, int32 i, int32 kind, int32 lastNode, int32 currentNode) {
  const int32 n = Count(p), b = p.baseNumber, g = b + i;
  const ClumpPlan &c = p.clumps[p.clumpOf[i]];
  if (!GEN_CHECK(g != 0)) return;
  const int32 resume = GenNewLabel(), skip = GenNewLabel();
  EncMov(I32, kOpDS, kDSDebugTable, OpReg(kEAX), 0);
  int32 d = g;
  if (kind == kHookClumpStart) {
    d = b + (n + g - b - 1) % n;
    if (!GEN_CHECK(d >= 1)) return;
    EncCmp(I8, kOpImm, 0, OpMem(kEAX), 4 * d + 3);
  } else if (kind == kHookAfterNode || kind == kHookClumpEnd) {
    EncCmp(I16, kOpImm, 0, OpMem(kEAX), 4 * d + 2);
  } else {
    GEN_CHECK(false);
    return;
  }
  EncJcc(kCcE, 4, skip);
  EncMov(I32, kOpImm, lastNode, kOpDS, c.qeOffset + kQELastNode);
  EncMov(I32, kOpImm, currentNode, kOpDS, c.qeOffset + kQECurrentNode);
  int32 probe = 0, wires = 0, l = 0;
  if (kind != kHookClumpStart) {
    wires = At(p.wiresDriven, i);
    probe = At(p.firstProbe, i);
  }
  if (kind == kHookClumpEnd) {
    if (!GEN_CHECK(EndsClump(p, i))) return;
    const int32 f = b + p.clumps[p.triggers[i][0]].first;
    l = b + (n + f - b - 1) % n;
  }
  GenSetResumePC(resume, c.qeOffset);
  const ExtCallArg args[6] = {{I32, OpReg(kEAX), 0, 0}, {I32, kOpImm, kind, 0},  {I32, kOpImm, probe, 0},
                              {I32, kOpImm, wires, 0},   {I32, kOpImm, d, 0},     {I32, kOpImm, l, 0}};
  GenCallKXRT(kRtSingleNodeExec, 6, args);
  EncCmp(I32, kOpImm, 0, OpReg(kEAX), 0);
  EncJcc(kCcE, 1, skip);
  GenReturnZero();
  GenDefineLabel(resume);
  GenAbortCheckAt(c.qeOffset, ExitOf(p, i), G().subroutineVI);
  GenDefineLabel(skip);
}

// The clump's element is handed to another execution system: armed with
// one missing input and fired there; the code goes on at the label.
void SwitchSystem(int32 qeOffset, int32 eSystem) {
  const int32 there = GenNewLabel();
  EncMov(I16, kOpImm, 1, kOpDS, qeOffset + kQEShortCount);
  GenSetResumePC(there, qeOffset);
  const ExtCallArg args[2] = {{I32, OpReg(kEAX), 0, 0}, {I32, kOpImm, eSystem, 0}};
  GenCallKXRT(kRtCondSchedClmp, 2, args);
  GenReturnZero();
  GenDefineLabel(there);
}

// The slice left to the element's execution context is read through the
// context's slice pointer (the back end's far-load test): while some is
// left the code goes on; else the element gives its thread up, is resumed
// just after, and checks for a reset. An element run outside an execution
// context goes on.
void YieldWhenSliceIsOver(int32 qeOffset, int32 exitLabel, bool subroutine) {
  const int32 go = GenNewLabel();
  GenCmpBranch(I32, kOpDS, qeOffset + kQEContext, kCcE, kOpImm, 0, kNear, go);
  EncMov(I32, kOpDS, qeOffset + kQEContext, OpReg(kEAX), 0);
  GenCmpBranch(I32, OpMem(kEAX), kECSlicePtr, kCcE, kOpImm, 0, kNear, go);
  GenFarLoadTest(0, qeOffset, go);
  GenReturnTrailerAddress();
  G().afterJump = false;
  GenAbortCheckAt(qeOffset, exitLabel, subroutine);
  GenDefineLabel(go);
}

// Every clump of the list gets its resume point and its count of missing
// inputs back, before any of them can be fired in this run.
void RearmClumps(const DiagramPlan &p) {
  if (p.clumps.size() < 2) return;
  for (const ClumpPlan &c : p.clumps) {
    GenSetResumePC(p.nodes[c.first], c.qeOffset);
    if (c.fireCount > 0) EncMov(I16, kOpImm, c.fireCount, kOpDS, c.qeOffset + kQEShortCount);
    if (p.debugging) EncMov(I32, kOpImm, p.baseNumber + c.first, kOpDS, c.qeOffset + kQECurrentNode);
  }
}

void FireSuccessors(const DiagramPlan &p, int32 i) {
  for (int32 t : p.triggers[i]) {
    const ClumpPlan &s = p.clumps[t];
    if (s.fireCount <= 0) continue;
    const ExtCallArg args[2] = {{-8, kOpDS, s.qeOffset, 0}, {I32, kOpImm, ESystem(p, s.first), 0}};
    GenCallKXRT(kRtCondSchedClmp, 2, args);
  }
}

// The back end's breakpoint, its message the node's label (or name).
void Breakpoint(OHeap heap, int32 node) {
  ConstPStr label = heap ? ObjLabelOrName(heap, node) : nullptr;
  const std::string text = label ? std::string(reinterpret_cast<const char *>(label + 1), label[0]) : "";
  GenBreakpoint(text.c_str());
}

int32 NodeCode(const DiagramPlan &p, int32 i, int32 mode) {
  const int32 node = p.nodes[i];
  const bool plain = !IsStructure(p, i);
  // The diagram's code keeps an empty float model; a node that is not a
  // structure starts a fresh one and must leave it empty.
  if (plain) {
    UfpEnd();
    UfpBegin();
    GenLabelMark(ExitOf(p, i));
  }
  int32 constant = p.genNode ? p.genNode(p.heap, node, mode) : 0;
  if (plain) {
    UfpEnd();
    UfpBegin();
  }
  if (p.genCopies && p.genCopies(p.heap, node)) constant = 1;
  return constant;
}

int32 Mode0(const DiagramPlan &p, std::vector<uInt8> &constFlags) {
  CodeGenState &g = G();
  const int32 n = Count(p);
  const int32 firstClump = p.clumpOf[0];
  const int32 savedQE = g.clumpQE, savedNode = g.curNode;
  const OHeap savedHeap = g.curHeap;
  int32 diagramConstant = 0;
  constFlags.assign(size_t(n), 0);
  if (p.debugging) PrimeDebugEntries(p);
  int32 system = ESystem(p, 0);
  g.curHeap = p.heap;
  for (int32 i = 0; i < n && !g.errors; ++i) {
    const ClumpPlan &c = p.clumps[p.clumpOf[i]];
    if (EndsClump(p, i) && !GEN_CHECK(c.last == i)) break;
    g.clumpQE = c.qeOffset;
    g.curNode = p.nodes[i];
    if (i > 0) {
      GenDefineLabel(p.nodes[i]);
      if (c.first == i) {
        GenAbortCheckAt(c.qeOffset, ExitOf(p, i), g.subroutineVI);
        system = ESystem(p, i);
      } else if (ESystem(p, i) != system && ESystem(p, i) != -1) {
        system = ESystem(p, i);
        SwitchSystem(c.qeOffset, system);
      }
    }
    if (p.debugging) {
      MarkDebugEntry(p, i, 2);
      if (i > 0 && c.first == i) DebugHook(p, i, kHookClumpStart, 0, p.baseNumber + i);
    }
    if (At(p.breakpoints, i)) Breakpoint(p.heap, p.nodes[i]);
    if (NodeCode(p, i, 0)) {
      constFlags[size_t(i)] = 1;
      diagramConstant = 1;
    }
    if (p.debugging) {
      MarkDebugEntry(p, i, 0);
      if (EndsClump(p, i))
        DebugHook(p, i, kHookClumpEnd, p.baseNumber + i, 0);
      else
        DebugHook(p, i, kHookAfterNode, p.baseNumber + i, p.baseNumber + (i + 1) % n);
    }
    if (!EndsClump(p, i)) continue;
    GenDefineLabel(p.nodes[i] + 6);
    if (p.clumpOf[i] == firstClump) RearmClumps(p);
    if (CodeGenHooks().genProfileStop) CodeGenHooks().genProfileStop(g);
    FireSuccessors(p, i);
    GenReturnZero();
  }
  // The first clump's element comes back here when the clumps that end
  // nowhere else have fired it: the code after the diagram follows.
  const ClumpPlan &f = p.clumps[firstClump];
  g.clumpQE = f.qeOffset;
  g.curNode = p.nodes[0];
  GenDefineLabel(p.nodes[0]);
  if (f.first == 0 && p.clumps.size() > 1) GenAbortCheckAt(f.qeOffset, kLabelDiagramEnd, g.subroutineVI);
  if (p.debugging && EndsClump(p, n - 1)) DebugHook(p, 0, kHookClumpStart, 0, p.baseNumber);
  // A loop's diagram (nodes besides its self node) is a place to give the
  // thread up once its time slice is over; the element is resumed after.
  if (p.yieldAtJoin && n > 1) {
    const int32 exit = p.owner ? GenClumpExitLabel(p.heap, p.owner) : kLabelDiagramEnd;
    YieldWhenSliceIsOver(f.qeOffset, exit, g.subroutineVI);
  }
  g.clumpQE = savedQE;
  g.curNode = savedNode;
  g.curHeap = savedHeap;
  return diagramConstant;
}

int32 Mode1(const DiagramPlan &p, std::vector<uInt8> &constFlags) {
  CodeGenState &g = G();
  const int32 savedQE = g.clumpQE, savedNode = g.curNode;
  const OHeap savedHeap = g.curHeap;
  g.curHeap = p.heap;
  const bool was = g.constantFolding;
  g.constantFolding = true;
  for (int32 i = 0; i < Count(p) && size_t(i) < constFlags.size(); ++i) {
    if (!constFlags[size_t(i)]) continue;
    constFlags[size_t(i)] = 0;
    g.clumpQE = p.clumps[p.clumpOf[i]].qeOffset;
    g.curNode = p.nodes[i];
    NodeCode(p, i, 1);
  }
  g.constantFolding = was;
  g.clumpQE = savedQE;
  g.curNode = savedNode;
  g.curHeap = savedHeap;
  return 0;
}

// ---- The installed generator ----

// A diagram whose schedule is not at hand: its node list as one clump on
// the top element, each node's code sent to it.
void OneClumpPlan(OHeap heap, int32 diagram, DiagramPlan &p) {
  p.heap = heap;
  p.diagram = diagram;
  const int32 list = kxtp::W(heap, diagram, kDiagNodeList);
  const int32 n = list ? ObjListCount(heap, list) : 0;
  for (int32 i = 0; i < n; ++i) p.nodes.push_back(ObjListEntry(heap, list, i));
  p.clumpOf.assign(p.nodes.size(), 0);
  for (int32 node : p.nodes)
    p.breakpoints.push_back(kx::ObjBodyFits(heap, node, 4) && (uInt32(kx::OHeapWord(heap, node)) & kNodeFlagBreakpoint));
  p.clumps.assign(1, ClumpPlan{0, n > 0 ? n - 1 : 0, 0, 216});
  p.genNode = GenNodeCode;
  p.genCopies = GenOutputCopies;
}

// The nodes the run code found constant-only, kept for the constant-
// folding procedure of the same generation (it makes their code alone).
struct FoldRecord {
  OHeap heap = nullptr;
  int32 diagram = 0;
  std::vector<uInt8> flags;
};
FoldRecord &Folded() {
  static FoldRecord r;
  return r;
}

void GenDiagram(CodeGenState &g, OHeap bd) {
  DiagramPlan p;
  // The heap's top diagram is the root object's first word, not the root.
  const int32 root = OHeapRoot(bd);
  const int32 diagram = root ? kx::OHeapWord(bd, root + 4 * kRootTopWord) : 0;
  if (!diagram || OHeapObjClass(bd, diagram) != kClassDiagram) return;
  if (!CodeGenHooks().diagramPlan || !CodeGenHooks().diagramPlan(g, bd, diagram, &p)) {
    p = DiagramPlan{};
    OneClumpPlan(bd, diagram, p);
  }
  if (p.nodes.empty()) return;
  FoldRecord &f = Folded();
  if (g.constantFolding) {
    // The diagram's labels were placed by the run code: only the constant
    // nodes' code is made again, each once.
    if (f.heap == bd && f.diagram == diagram && f.flags.size() == p.nodes.size()) GenDiagramPlan(p, 1, f.flags);
    f = FoldRecord{};
    return;
  }
  f = FoldRecord{bd, diagram, {}};
  GenDiagramPlan(p, 0, f.flags);
}

}  // namespace

void GenAbortCheckAt(int32 qeOffset, int32 exitLabel, bool subroutine) {
  if (!subroutine) {
    GenCmpBranch(I16, kOpDS, qeOffset + kQEResetState, kCcE, kOpImm, 1, kNear, exitLabel);
    return;
  }
  EncMov(I32, kOpDS, qeOffset + kQEContext, OpReg(kEAX), 0);
  EncMov(I32, OpMem(kEAX), kECCurrent, OpReg(kEAX), 0);
  GenCmpBranch(I16, OpMem(kEAX), kQEResetState, kCcE, kOpImm, 1, kNear, exitLabel);
  GenCmpBranch(I16, OpMem(kEAX), kQEState, kCcE, kOpImm, kQEStateStopped, kNear, exitLabel);
}

void GenAbortCheck(OHeap heap, int32 node) {
  GenAbortCheckAt(G().clumpQE, GenClumpExitLabel(heap, node), G().subroutineVI);
}

void GenProfileStopStart(int32 qeOffset, int32 flag) {
  const int32 skip = GenNewLabel();
  GenCmpBranch(I32, kOpDS, qeOffset + kQEContext, kCcE, kOpImm, 0, kNear, skip);
  EncMov(I32, kOpDS, qeOffset + kQEContext, OpReg(kEAX), 0);
  GenCmpBranch(I32, OpMem(kEAX), kECProfiling, kCcE, kOpImm, 0, kNear, skip);
  EncLea(kOpDS, qeOffset + kQEProfile, OpReg(kEAX));
  const ExtCallArg block{I32, OpReg(kEAX), 0, 0}, none{I32, kOpImm, 0, 0};
  const ExtCallArg args[2] = {flag == 1 ? block : none, flag == 1 ? none : block};
  GenCallKXRT(kRtProfileStopStartAccum, 2, args);
  GenDefineLabel(skip);
}

void GenSubVICall(const SubVICall &call) {
  const int32 q = call.qeOffset;
  const int32 retry = GenNewLabel(), back = GenNewLabel(), end = GenNewLabel();
  const bool noRetry = call.nodeFlags & kSubVINoRetry;
  EncLea(kOpDS, call.paramBlock, OpReg(kEAX));
  EncMov(I32, OpReg(kEAX), 0, kOpDS, q + kQEParmPtr);
  if (!noRetry) GenDefineLabel(retry);
  GenSetResumePC(back, q);
  if (call.calleeSlot) {
    EncMov(I32, kOpDS, call.calleeSlot, OpReg(kESI), 0);
    EncMov(I32, OpMem(kESI), 0, OpReg(kEBP), 0);
  }
  EncMov(I32, kOpDS, 84, OpReg(kEDX), 0);
  EncJmpOp(OpReg(kEDX), 0);
  G().afterJump = true;
  GenDefineLabel(back);
  GenCmpBranch(I16, kOpDS, q + kQEResetState, kCcE, kOpImm, 1, kNear, end);
  if (!noRetry && !(call.nodeFlags & kSubVINoRepeat)) {
    // The callee asks to be called again: the clump yields once (the
    // scheduler resumes it at the address it answers) and repeats the call.
    EncTest(I32, kOpImm, int32(kCallRepeat), kOpDS, call.paramBlock + kParamRequests);
    EncJcc(kCcE, 4, end);
    EncMov(I16, kOpImm, kQEStateRepeat, kOpDS, q + kQEState);
    GenReturnTrailerAddress();
    G().afterJump = false;
    EncMov(I16, kOpImm, 0, kOpDS, q + kQEState);
    GenJump(kNear, kOpLabel, retry);
  }
  GenDefineLabel(end);
}

int32 GenDiagramPlan(const DiagramPlan &p, int32 mode, std::vector<uInt8> &constFlags) {
  if (!PlanIsSound(p)) return 0;
  ActivePlan active(p);
  UfpBegin();
  const int32 constant = mode == 0 ? Mode0(p, constFlags) : Mode1(p, constFlags);
  UfpEnd();
  return constant;
}

Bool32 PlanNodeClump(OHeap heap, int32 node, int32 *place, int32 *first, int32 *last, int32 *lastNode,
                     int32 *owner) {
  for (auto it = Active().rbegin(); it != Active().rend(); ++it) {
    const DiagramPlan &p = **it;
    if (p.heap != heap) continue;
    for (int32 i = 0; i < Count(p); ++i) {
      if (p.nodes[i] != node) continue;
      const ClumpPlan &c = p.clumps[p.clumpOf[i]];
      *place = i;
      *first = c.first;
      *last = c.last;
      *lastNode = EndsClump(p, c.last) ? p.nodes[c.last] : 0;
      // A structure's diagram: the clump goes on in the structure's.
      *owner = p.diagram ? kxtp::W(heap, p.diagram, kNodeOwner) : 0;
      return 1;
    }
  }
  return 0;
}

void InstallDiagramCode() {
  RegisterGenCopyMethods();
  RegisterBundleMethods();
  RegisterStructureCode();
  RegisterArrayNodeMethods();
  RegisterFormulaCode();
  CodeGenHooks().genDiagram = GenDiagram;
  CodeGenHooks().genProfileStop = [](CodeGenState &g) { GenProfileStopStart(g.clumpQE, 1); };
  // The debugger's value boxes find a wire's entry as INIT laid it out.
  if (!DebugHooks().wireValueIndex) DebugHooks().wireValueIndex = GenWireProbeIndex;
  CodeGenHooks().nodeClump = PlanNodeClump;
}

// The plan of a scheduled diagram (kxgenclump.h, CodeGenNeighbours::
// diagramPlan) read from the records the compiler's clumping left: the
// diagram's node list in schedule order, each node's clump record (its
// word 28), the diagram's clump list (its scratch word) and the trigger
// list of the node a clump ends at (the node's scratch word).
#include <algorithm>
#include <unordered_map>

#include "kxbookkeep.h"
#include "kxbreakpts.h"
#include "kxclasses.h"
#include "kxclump.h"
#include "kxcodegen.h"
#include "kxdataspace.h"
#include "kxgenclump.h"
#include "kxgencopy.h"
#include "kxgendebug.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtypeprop.h"

namespace {

template <class T>
const T *FromWord(int32 w) {
  return reinterpret_cast<const T *>(static_cast<intptr_t>(w));
}

// With debugging support (the node table reserved) in a VI that is not a
// subroutine, a diagram whose nodes the debugger numbers gets the debug
// entries and hooks: its base number, and per node the wires it drives and
// the wire-table index of the first of them.
void PlanDebugging(OHeap heap, DiagramPlan *p) {
  const CodeGenState &g = GenState();
  if (g.nodeTable < kDataSpaceHeaderSize || g.subroutineVI || p->nodes.empty()) return;
  const int32 base = NodeDebugIndex(heap, p->nodes[0]);
  if (base <= 0) return;
  p->debugging = true;
  p->baseNumber = base;
  for (int32 node : p->nodes) {
    int32 count = 0, first = 0;
    const int32 terms = kx::OHeapWord(heap, node + kNodeTermList);
    const int32 n = terms && ObjListIsValid(heap, terms) ? ObjListCount(heap, terms) : 0;
    for (int32 i = 0; i < n; ++i) {
      const int32 t = ObjListEntry(heap, terms, i);
      const int32 w = kx::ObjBodyFits(heap, t, int32(sizeof(TerminalRec))) ? kx::ObjRec<TerminalRec>(heap, t)->ownerSig : 0;
      const int32 list = w ? kxtp::W(heap, w, kSigTermList) : 0;
      if (!list || !ObjListIsValid(heap, list) || ObjListCount(heap, list) < 1 || ObjListEntry(heap, list, 0) != t) continue;
      if (count++ == 0) first = std::max(GenWireProbeIndex(heap, w), 0);
    }
    p->wiresDriven.push_back(count);
    p->firstProbe.push_back(first);
  }
}

bool IsStructureNode(OHeap heap, int32 node) {
  for (int32 c = OHeapObjClass(heap, node), depth = 0; c >= 0 && depth < 64; ++depth) {
    if (c == kClassStructureNode) return true;
    const ObjClassRec *rec = ObjClassRecByIndex(c);
    if (!rec) return false;
    c = rec->parentIndex;
  }
  return false;
}

Bool32 PlanFromClumps(CodeGenState &g, OHeap heap, int32 diagram, DiagramPlan *p) {
  if (!g.ctx || !heap || !kx::ObjBodyFits(heap, diagram, kDiagNodeList + 4)) return 0;
  CompileContext &c = *g.ctx;
  const int32 listWord = kx::ObjScratch(heap, diagram);
  if (!listWord) return 0;
  const auto *clumps = reinterpret_cast<const CompList *>(CheckDiagClumpList(c, FromWord<void>(listWord)));
  const int32 nodeList = kx::OHeapWord(heap, diagram + kDiagNodeList);
  if (!clumps || clumps->count < 1 || !nodeList || !ObjListIsValid(heap, nodeList)) return 0;
  std::unordered_map<int32, int32> index;  // clump record word -> its place in the list
  for (int32 i = 0; i < clumps->count; ++i) {
    const auto *q = reinterpret_cast<const ClumpRec *>(CheckClumpRec(c, FromWord<void>(clumps->entries[i])));
    if (!q) return 0;
    index[clumps->entries[i]] = i;
    p->clumps.push_back({q->firstNode, q->lastNode, q->fireCount, q->qeOffset});
  }
  p->heap = heap;
  p->diagram = diagram;
  // A loop runs its diagram once per iteration: the diagram's join is where
  // it gives the thread up when its slice is over.
  p->owner = kx::OHeapWord(heap, diagram + kNodeOwner);
  const int32 ownerClass = p->owner && kx::ObjBodyFits(heap, p->owner, 4) ? OHeapObjClass(heap, p->owner) : -1;
  p->yieldAtJoin = ownerClass == kClassForLoop || ownerClass == kClassWhileLoop;
  const int32 n = ObjListCount(heap, nodeList);
  for (int32 i = 0; i < n; ++i) {
    const int32 node = ObjListEntry(heap, nodeList, i);
    if (!kx::ObjBodyFits(heap, node, kNodeClumpNum + 4)) return 0;
    const auto found = index.find(kx::OHeapWord(heap, node + kNodeClumpNum));
    if (!GenCheck(found != index.end(), "genother", __LINE__, "a node outside its diagram's clumps")) return 0;
    p->nodes.push_back(node);
    p->clumpOf.push_back(found->second);
    p->eSystem.push_back(-1);
    p->isStructure.push_back(IsStructureNode(heap, node) ? 1 : 0);
    p->breakpoints.push_back(uInt32(kx::OHeapWord(heap, node)) & kNodeFlagBreakpoint ? 1 : 0);
    std::vector<int32> fires;
    if (const int32 tw = kx::ObjScratch(heap, node)) {
      const auto *tl = reinterpret_cast<const CompList *>(CheckTriggerList(c, FromWord<void>(tw)));
      if (!tl) return 0;
      for (int32 k = 0; k < tl->count; ++k) {
        const auto t = index.find(tl->entries[k]);
        if (!GenCheck(t != index.end(), "genother", __LINE__, "a trigger outside the diagram's clumps")) return 0;
        fires.push_back(t->second);
      }
    }
    p->triggers.push_back(std::move(fires));
  }
  p->genNode = GenNodeCode;
  p->genCopies = GenOutputCopies;
  PlanDebugging(heap, p);
  return 1;
}

}  // namespace

int32 GenNodeCode(OHeap heap, int32 node, int32 mode) {
  const int32 cls = OHeapObjClass(heap, node);
  // The self node's values come from outside: it has no code of its own.
  if (cls == kClassSelfRefNode) return 0;
  if (ObjSlotIsErrorMethod(cls, kMsgGenCode)) {
    // Running the VI without the node's code would compute something else.
    GenCompilerError("no code generator for a node of class %ld", long(cls));
    return 0;
  }
  return ObjSendGenCode(heap, node, mode, 0, 0);
}

void InstallDiagramPlan() { CodeGenHooks().diagramPlan = PlanFromClumps; }

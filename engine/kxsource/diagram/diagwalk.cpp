// Reading a diagram heap through its records (kxdiagwalk.h).
#include "kxdiagwalk.h"

#include <cstring>
#include <set>

#include "kxbreakpts.h"
#include "kxclasses.h"
#include "kxdiagrecs.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "mgrect.h"

namespace {

using namespace kx::bd;

constexpr int32 kMaxDepth = 64;  // structures nested deeper are not walked

// Reads the class straight from the object, so within the checker a Live test comes before it in
// the same expression or in an earlier step.
int32 ClassOf(OHeap bd, int32 obj) { return OHeapObjClass(bd, obj); }
int32 KindOf(OHeap bd, int32 obj) {
  const ObjClassRec *r = ObjClassRecByIndex(ClassOf(bd, obj));
  return r ? r->kindCode : 0;
}
// An unknown class gives 0, which lets SizeOK pass its block instead of reporting a size it cannot
// judge.
int32 InstanceSize(int32 cls) {
  const ObjClassRec *r = ObjClassRecByIndex(cls);
  return r ? r->instanceSize : 0;
}
// A live object with at least `bytes` of body.
bool Live(OHeap bd, int32 obj, int32 bytes) { return obj > 0 && kx::ObjLive(bd, obj, bytes); }
// Gives a pointer into the heap, or null when the body is shorter than T. The obj > 0 test inside
// Live turns away zero and negative words read from a file before the heap is asked about them.
template <class T>
const T *Rec(OHeap bd, int32 obj) {
  return Live(bd, obj, static_cast<int32>(sizeof(T))) ? kx::ObjRec<T>(bd, obj) : nullptr;
}
// The order matters: the class is read only from a live object, and the list's own validity test
// runs only on something known to be a List.
bool IsList(OHeap bd, int32 list) {
  return Live(bd, list, 4) && ClassOf(bd, list) == kClassList && ObjListIsValid(bd, list);
}
// A list's index of the value; -1 when absent or the word names no List
// (read from a file, never a consistency failure).
int32 Find(OHeap bd, int32 list, int32 value) { return IsList(bd, list) ? ObjListFind(bd, list, value) : -1; }
// Copies the entries out, so a walk iterates over its own vector while it recurses. A word that
// names no List gives the same empty result as an empty List; ListField is the one that tells them
// apart and reports.
std::vector<int32> Entries(OHeap bd, int32 list) {
  std::vector<int32> v;
  if (!IsList(bd, list)) return v;
  const int32 n = ObjListCount(bd, list);
  for (int32 i = 0; i < n; ++i) v.push_back(ObjListEntry(bd, list, i));
  return v;
}
bool IsStructure(int32 cls) {
  return cls == kClassStructureNode || cls == kClassForLoop || cls == kClassWhileLoop || cls == kClassSequence ||
         cls == kClassSelect;
}
bool IsNodeKind(OHeap bd, int32 obj) { return KindOf(bd, obj) == kx::FourCC("NODE"); }
bool IsDCOKind(OHeap bd, int32 obj) { return KindOf(bd, obj) == kx::FourCC("DCO "); }
// Whether a controller's record begins with the BlockDiagDataController
// fields (every diagram controller but BDConstant and Inner Loop Tunnel).
bool IsBDDCO(OHeap bd, int32 obj) {
  return IsDCOKind(bd, obj) && ObjIsA(bd, obj, kClassBlockDiagDataController);
}
// Half open, unlike Inside below: with top 0 and bottom 10, v = 9 is contained and v = 10 is not.
// Inside compares edges inclusively, so a rectangle counts as inside itself.
bool Contains(const Rect &r, Point p) { return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right; }
bool Inside(const Rect &in, const Rect &out) {
  return in.top >= out.top && in.left >= out.left && in.bottom <= out.bottom && in.right <= out.right;
}

// The tunnel class a structure holds.
int32 TunnelClass(int32 structure) {
  switch (structure) {
    case kClassForLoop:
    case kClassWhileLoop: return kClassLoopTunnel;
    case kClassSequence: return kClassSequenceTunnel;
    case kClassSelect: return kClassSelectTunnel;
    default: return -1;
  }
}

// Walks the heap downward from the top-level diagram: Diagram visits its nodes, Node its
// terminals, Terminal its controller, and Structure goes back into Diagram for the frames inside.
// A breach is recorded and the walk goes on wherever the data can still be read, so one run
// collects many breaches. Records are mostly copied to locals before the walk recurses.
class Checker {
 public:
  Checker(OHeap bd, std::vector<DiagBreach> *out) : bd_(bd), out_(out) {}
  // The result is every breach flag ORed together, 0 when nothing was found. Without a top diagram
  // there is nothing to descend from, so that single breach is the whole answer.
  int32 Run() {
    const int32 top = DiagTopDiagram(bd_);
    if (!top) {
      Breach(0, kInsaneId, "no top-level diagram");
      return flags_;
    }
    Diagram(top, 0);
    return flags_;
  }

 private:
  // The flags accumulate even when the caller passed no vector and wants only the summary.
  void Breach(int32 obj, int32 flags, const char *what) {
    flags_ |= flags;
    if (out_) out_->push_back(DiagBreach{obj, flags, what});
  }
  // True on the first visit only. One set serves diagrams, nodes, terminals and controllers alike,
  // which ends cycles in a damaged file and keeps a controller shared by several terminals from
  // being reported repeatedly.
  bool First(int32 obj) { return seen_.insert(obj).second; }
  // Rule 11: the block is at least its class's size.
  bool SizeOK(int32 obj) {
    if (GetOHeapObjSize(bd_, obj) >= InstanceSize(ClassOf(bd_, obj))) return true;
    Breach(obj, kInsaneSize, "block smaller than its class");
    return false;
  }
  // Rule 1: a list field names a live List; its entries.
  std::vector<int32> ListField(int32 obj, int32 list, bool required, const char *what) {
    if (!list) {
      if (required) Breach(obj, kInsaneId, what);
      return {};
    }
    if (!IsList(bd_, list)) {
      Breach(obj, kInsaneId, what);
      return {};
    }
    return Entries(bd_, list);
  }
  // Rule 2 and 3: an entry is live, of the kind, and names its holder.
  bool Member(int32 holder, int32 obj, bool kindOK, const char *what) {
    if (!Live(bd_, obj, 8)) {
      Breach(holder, kInsaneId, what);
      return false;
    }
    if (!kindOK) {
      Breach(holder, kInsaneClass, what);
      return false;
    }
    if (kx::ObjRec<int32>(bd_, obj)[1] != holder) {
      Breach(obj, kInsaneSub, what);
      return false;
    }
    return true;
  }

  void Diagram(int32 d, int32 depth) {
    // Marking comes before the size test, so an undersized block is reported once however many
    // times it is reached.
    if (!First(d) || !SizeOK(d)) return;
    // The top diagram has depth 0 and each structure adds one, so depth 64 is still walked and 65
    // is reported. This bounds the recursion on the stack; seen_ alone would stop cycles but not a
    // long chain.
    if (depth > kMaxDepth) {
      Breach(d, kInsaneIndex, "structures nested too deep");
      return;
    }
    const DiagramRec *r = Rec<DiagramRec>(bd_, d);
    if (!r) return;
    const DiagramRec rec = *r;
    const std::vector<int32> nodes = ListField(d, rec.nodeList, true, "nodeList");
    for (size_t i = 0; i < nodes.size(); ++i) {
      const int32 n = nodes[i];
      if (!Member(d, n, Live(bd_, n, 8) && IsNodeKind(bd_, n), "nodeList entry")) continue;
      const bool self = ClassOf(bd_, n) == kClassSelfRefNode;
      // Fails both ways: an ordinary node at index 0 gives false != true, and a SelfRefNode at
      // index 2 gives true != false. The node is walked regardless, since its position does not
      // affect its contents.
      if (self != (i == 0)) Breach(n, kInsaneIndex, "SelfRefNode position");
      Node(n, depth);
    }
    // A zero nodeList was already reported by ListField, so only a nonzero one is reported here.
    if (nodes.empty() && rec.nodeList) Breach(d, kInsaneIndex, "no SelfRefNode");
    for (int32 s : ListField(d, rec.signalList, false, "signalList"))
      Member(d, s, Live(bd_, s, 8) && KindOf(bd_, s) == kx::FourCC("SGNL"), "signalList entry");
    const std::set<int32> inNodes(nodes.begin(), nodes.end());
    // These entries do not go through Member because their owner is not checked. Nodes, terminals
    // and cosmetics may all appear, but a node must also be in this diagram's nodeList.
    for (int32 z : ListField(d, rec.zPlaneList, false, "zPlaneList")) {
      if (!Live(bd_, z, 8)) {
        Breach(d, kInsaneId, "zPlaneList entry");
        continue;
      }
      const int32 kind = KindOf(bd_, z);
      if (kind == kx::FourCC("NODE")) {
        if (!inNodes.count(z)) Breach(z, kInsaneZ, "zPlaneList node not in nodeList");
      } else if (kind != kx::FourCC("TERM") && kind != kx::FourCC("COSM")) {
        Breach(d, kInsaneClass, "zPlaneList entry of another kind");
      }
    }
  }

  void Node(int32 n, int32 depth) {
    // Member vouched for only eight bytes, so the class size has to be checked before the larger
    // node record is copied.
    if (!First(n) || !SizeOK(n)) return;
    const int32 cls = ClassOf(bd_, n);
    const StandardNodeRec node = *kx::ObjRec<StandardNodeRec>(bd_, n);
    for (int32 t : ListField(n, node.termList, false, "termList"))
      if (Member(n, t, Live(bd_, t, 8) && ObjIsA(bd_, t, kClassTerminal), "termList entry")) Terminal(t);
    if (cls == kClassSelfRefNode && node.label) Breach(n, kInsaneId, "a SelfRefNode with a label");
    if (node.label) Member(n, node.label, Live(bd_, node.label, 8) && ObjIsA(bd_, node.label, kClassLabel), "label");
    // The unsigned comparison covers both ends of the range: a negative word such as -1 becomes
    // 0xFFFFFFFF and exceeds the maximum.
    if (cls == kClassFunction && static_cast<uInt32>(node.flags) > static_cast<uInt32>(kFunctionFlagsMax))
      Breach(n, kInsaneFlags, "Function flags");
    if (cls == kClassCodeInterfaceNode) {
      std::string name;
      // The class was just tested and SizeOK has passed, so a false result here points to the
      // length byte.
      if (!CINModuleName(bd_, n, &name)) Breach(n, kInsaneSize, "module name longer than its field");
    }
    if (IsStructure(cls)) Structure(n, cls, depth);
    if (ObjIsA(bd_, n, kClassGrowableNode)) Growable(n, cls);
  }

  void Terminal(int32 t) {
    if (!First(t) || !SizeOK(t)) return;
    const TerminalRec term = *kx::ObjRec<TerminalRec>(bd_, t);
    if (ClassOf(bd_, t) == kClassFPTerminal) {
      const FPTerminalRec *fp = Rec<FPTerminalRec>(bd_, t);
      if (fp && (DEmptyRect(&fp->bounds) || !Contains(fp->bounds, fp->hotPoint)))
        Breach(t, kInsaneGraphics, "terminal icon and its wiring point");
      return;  // its controller lies in the panel heap
    }
    // A zero word is reported as a missing reference, a nonzero one that is dead, short or of
    // another kind as a wrong class. Either way the walk stops here, as the checks below read the
    // controller.
    if (!Live(bd_, term.dco, static_cast<int32>(sizeof(DataControllerRec))) || !IsDCOKind(bd_, term.dco)) {
      Breach(t, term.dco ? int32{kInsaneClass} : int32{kInsaneId}, "terminal's controller");
      return;
    }
    const DataControllerRec dco = *kx::ObjRec<DataControllerRec>(bd_, term.dco);
    // The link must hold in both directions: the terminal names the controller, and the
    // controller's list must name the terminal.
    if (IsList(bd_, dco.termList) && Find(bd_, dco.termList, t) < 0)
      Breach(t, kInsaneOwner, "terminal not in its controller's termList");
    if (term.ownerSig) {
      const int32 sig = term.ownerSig;
      // Twelve bytes reach the third word of the signal, which holds its terminal list and is read
      // below.
      if (!Live(bd_, sig, 12) || KindOf(bd_, sig) != kx::FourCC("SGNL")) {
        Breach(t, kInsaneClass, "terminal's signal");
      } else {
        const int32 list = kx::ObjRec<int32>(bd_, sig)[2];
        if (IsList(bd_, list) && Find(bd_, list, t) < 0) Breach(t, kInsaneOwner, "terminal not in its signal");
      }
    }
    Controller(term.dco);
  }

  void Controller(int32 c) {
    if (!First(c) || !SizeOK(c)) return;
    const int32 cls = ClassOf(bd_, c);
    if (cls == kClassInnerLoopTunnel) return;
    if (!IsBDDCO(bd_, c)) return;
    const BDDataControllerRec r = *kx::ObjRec<BDDataControllerRec>(bd_, c);
    const int32 owner = r.dco.owner;
    // An exempt controller skips both picture tests below. The exemption depends on the owner's
    // class together with a flag bit in the owner's record, so it is decided only once the owner
    // is known to hold a full node record.
    bool exempt = false;
    if (Live(bd_, owner, static_cast<int32>(sizeof(StandardNodeRec)))) {
      const int32 ownerClass = ClassOf(bd_, owner);
      const int32 ownerFlags = kx::ObjRec<StandardNodeRec>(bd_, owner)->flags;
      exempt = (ownerClass == kClassUnbundleByName && (ownerFlags & kNamedBundleBound)) ||
               ((ownerClass == kClassHGrowNode || ownerClass == kClassPropertyNode || ownerClass == kClassInvokeNode) &&
                (ownerFlags & 0x10000));
      // An empty rectangle is passed over here because the test below reports it. Loop count and
      // loop test controllers are excused only from lying inside the owner and still need a wiring
      // point within their picture.
      if (!exempt && !DEmptyRect(&r.termBounds) && IsNodeKind(bd_, owner) && cls != kClassLoopCount &&
          cls != kClassLoopTest && !Inside(r.termBounds, kx::ObjRec<StandardNodeRec>(bd_, owner)->bounds))
        Breach(c, kInsaneGraphics, "terminal picture outside its owner");
    }
    if (!exempt && (DEmptyRect(&r.termBounds) || !Contains(r.termBounds, r.termHotPoint)))
      Breach(c, kInsaneGraphics, "terminal picture and its wiring point");
  }

  void Structure(int32 s, int32 cls, int32 depth) {
    const StructureNodeRec r = *kx::ObjRec<StructureNodeRec>(bd_, s);
    if (r.flags & kStructFlagsNever) Breach(s, kInsaneFlags, "structure flags");
    const std::vector<int32> diagrams = ListField(s, r.diagramList, true, "diagramList");
    // The index must lie in 0 to n - 1, so a structure with no diagrams fails for every value.
    if (r.visDiagram < 0 || r.visDiagram >= static_cast<int32>(diagrams.size()))
      Breach(s, kInsaneId, "visDiagram");
    for (int32 d : diagrams)
      if (Member(s, d, Live(bd_, d, 8) && ClassOf(bd_, d) == kClassDiagram, "diagramList entry")) Diagram(d, depth + 1);
    const int32 tunnel = TunnelClass(cls);
    const int32 frames = static_cast<int32>(diagrams.size());
    // A tunnel has one terminal for each diagram and one more: a Select with three cases needs
    // four.
    for (int32 t : ListField(s, r.tunnelList, false, "tunnelList"))
      if (Member(s, t, Live(bd_, t, 8) && ClassOf(bd_, t) == tunnel, "tunnelList entry"))
        TermCount(t, frames + 1);
    if (cls == kClassForLoop || cls == kClassWhileLoop) {
      const LoopRec *l = Rec<LoopRec>(bd_, s);
      if (!l) return;
      const LoopRec loop = *l;
      if (Member(s, loop.loopIndexDCO, Live(bd_, loop.loopIndexDCO, 8) && IsDCOKind(bd_, loop.loopIndexDCO), "loopIndexDCO"))
        TermCount(loop.loopIndexDCO, frames);
      // A loop with one diagram needs one terminal on its index controller, two on a LoopMax end
      // controller, one on another end controller and two on each srDCOList entry.
      if (Member(s, loop.loopEndDCO, Live(bd_, loop.loopEndDCO, 8) && IsDCOKind(bd_, loop.loopEndDCO), "loopEndDCO"))
        TermCount(loop.loopEndDCO, frames + (ClassOf(bd_, loop.loopEndDCO) == kClassLoopMax ? 1 : 0));
      for (int32 sr : ListField(s, loop.srDCOList, false, "srDCOList"))
        if (Member(s, sr, Live(bd_, sr, 8) && IsDCOKind(bd_, sr), "srDCOList entry")) TermCount(sr, frames + 1);
    } else if (cls == kClassSequence) {
      const SequenceRec *q = Rec<SequenceRec>(bd_, s);
      if (!q) return;
      for (int32 loc : ListField(s, q->seqLocDCOList, false, "seqLocDCOList"))
        if (Member(s, loc, Live(bd_, loc, 8) && IsDCOKind(bd_, loc), "seqLocDCOList entry")) TermCount(loc, frames);
    } else if (cls == kClassSelect) {
      // A Select of the older, shorter form has no fields past caseSelDCO.
      if (GetOHeapObjSize(bd_, s) < static_cast<int32>(offsetof(SelectRec, caseSelDCO) + 4)) return;
      const int32 sel = kx::ObjRec<SelectRec>(bd_, s)->caseSelDCO;
      if (!Member(s, sel, Live(bd_, sel, 8) && IsDCOKind(bd_, sel), "caseSelDCO")) return;
      // Going on only when the count is right guarantees that terms holds frames + 1 entries,
      // which keeps terms[i] in range below.
      if (!TermCount(sel, frames + 1)) return;
      const std::vector<int32> terms = Entries(bd_, kx::ObjRec<DataControllerRec>(bd_, sel)->termList);
      for (int32 i = 0; i < frames; ++i) {
        const DiagramRec *d = Rec<DiagramRec>(bd_, diagrams[static_cast<size_t>(i)]);
        const std::vector<int32> nodes = d ? Entries(bd_, d->nodeList) : std::vector<int32>{};
        const int32 self = nodes.empty() ? 0 : nodes[0];
        const StandardNodeRec *sr = Rec<StandardNodeRec>(bd_, self);
        // Terminal i of the selector must belong to the first node of diagram i. With two cases,
        // terms[0] is looked up in diagram 0 and terms[1] in diagram 1, and terms[2] is not
        // compared. An unreadable diagram or node fails the same way.
        if (!sr || Find(bd_, sr->termList, terms[static_cast<size_t>(i)]) < 0)
          Breach(sel, kInsaneListOrder, "case selector terminal not in its case");
      }
    }
  }

  // Rule 7: a structure controller's terminal count; false on a breach.
  bool TermCount(int32 c, int32 want) {
    const DataControllerRec *r = Rec<DataControllerRec>(bd_, c);
    // An unreadable record or list counts as -1, which matches no wanted count and so is reported.
    const int32 have = r && IsList(bd_, r->termList) ? ObjListCount(bd_, r->termList) : -1;
    if (have == want) return true;
    Breach(c, kInsaneIndex, "terminal count of a structure controller");
    return false;
  }

  // Rule 8: a growable node lists its aggregate's terminals, then its rows'.
  void Growable(int32 n, int32 cls) {
    const GrowableNodeRec g = *kx::ObjRec<GrowableNodeRec>(bd_, n);
    if (cls == kClassReplaceArrayElement || cls == kClassExternalFunctionNode || cls == kClassUnbundleByName ||
        cls >= kClassCompoundArithmeticNode)
      return;  // their own layouts
    std::vector<int32> want;
    // Appends a controller's terminals in their own order; a controller that cannot be read adds
    // nothing.
    auto add = [&](int32 c) {
      const DataControllerRec *r = Rec<DataControllerRec>(bd_, c);
      if (r)
        for (int32 t : Entries(bd_, r->termList)) want.push_back(t);
    };
    std::vector<int32> lengths;
    if (cls == kClassIndexArray) add(kx::ObjRec<IndexArrayRec>(bd_, n)->srcDCO);
    if (cls == kClassArraySubset) {
      add(kx::ObjRec<ArraySubsetRec>(bd_, n)->inArrDCO);
      lengths = Entries(bd_, kx::ObjRec<ArraySubsetRec>(bd_, n)->lengthDCOList);
    }
    if (g.dcoAgg) add(g.dcoAgg);
    const std::vector<int32> rows = ListField(n, g.dcoList, false, "dcoList");
    // Each row is followed by its length where there is one. An ArraySubset with two rows
    // therefore expects the input array, the aggregate, row 0, length 0, row 1, length 1.
    for (size_t i = 0; i < rows.size(); ++i) {
      add(rows[i]);
      if (i < lengths.size()) add(lengths[i]);
    }
    // Comparing whole vectors catches a missing, extra or repeated terminal as well as a wrong
    // order.
    if (Entries(bd_, g.termList) != want) Breach(n, kInsaneListOrder, "growable node's terminal order");
  }

  OHeap bd_;
  std::vector<DiagBreach> *out_;
  std::set<int32> seen_;
  int32 flags_ = 0;
};

}  // namespace

// Gives 0 for every failure, including a root word that names something other than a live diagram,
// so callers need only one test.
int32 DiagTopDiagram(OHeap bd) {
  const int32 root = bd && *bd ? OHeapRoot(bd) : 0;
  if (!root || !kx::ObjBodyFits(bd, root, 4)) return 0;
  const int32 top = kx::OHeapWord(bd, root + 4 * kRootTopWord);
  return Live(bd, top, static_cast<int32>(sizeof(DiagramRec))) && ClassOf(bd, top) == kClassDiagram ? top : 0;
}

int32 DiagNodeList(OHeap bd, int32 diagram) {
  if (!bd || ClassOf(bd, diagram) != kClassDiagram) return 0;
  const DiagramRec *r = Rec<DiagramRec>(bd, diagram);
  return r && IsList(bd, r->nodeList) ? r->nodeList : 0;
}

// An owner that is not a live diagram gives 0, so a nonzero result can be used as a diagram.
int32 DiagOfNode(OHeap bd, int32 node) {
  const StandardNodeRec *r = bd ? Rec<StandardNodeRec>(bd, node) : nullptr;
  if (!r || !IsNodeKind(bd, node)) return 0;
  return Live(bd, r->owner, static_cast<int32>(sizeof(DiagramRec))) && ClassOf(bd, r->owner) == kClassDiagram ? r->owner
                                                                                                           : 0;
}

int32 DiagStructDiagrams(OHeap bd, int32 node) {
  if (!bd || !Live(bd, node, 8) || !IsStructure(ClassOf(bd, node))) return 0;
  const StructureNodeRec *r = Rec<StructureNodeRec>(bd, node);
  return r && IsList(bd, r->diagramList) ? r->diagramList : 0;
}

// A stored base of zero or less is answered as -1, the same as a diagram that cannot be read.
int32 DiagNodeBase(OHeap bd, int32 diagram) {
  if (!bd || ClassOf(bd, diagram) != kClassDiagram) return -1;
  const DiagramRec *r = Rec<DiagramRec>(bd, diagram);
  return r && r->nodeBase > 0 ? r->nodeBase : -1;
}

// A null name only asks whether the stored one is acceptable, as the checker does. On false the
// caller's string is left as it was; a length byte of 0 succeeds with an empty name.
bool CINModuleName(OHeap bd, int32 node, std::string *name) {
  if (!bd || ClassOf(bd, node) != kClassCodeInterfaceNode) return false;
  const CINNodeRec *r = Rec<CINNodeRec>(bd, node);
  // The length byte is data from a file: a name longer than the field
  // holds is refused, never read past the field's 32 bytes.
  if (!r || r->fName[0] > kCINNameMax) return false;
  if (name) name->assign(reinterpret_cast<const char *>(r->fName + 1), r->fName[0]);
  return true;
}

// A null heap answers kInsaneId without adding to the vector, so nonzero flags can come with no
// entries in breaches.
int32 DiagCheckHeap(OHeap bd, std::vector<DiagBreach> *breaches) {
  if (!bd || !*bd) return kInsaneId;
  return Checker(bd, breaches).Run();
}

// Hands the breakpoint code these lookups as function pointers, so it has to run before that code
// follows a diagram through the hooks.
void InstallDiagramDebugHooks() {
  BreakpointNeighbours &h = DebugHooks();
  h.topDiagram = DiagTopDiagram;
  h.diagramNodes = DiagNodeList;
  h.diagramBase = DiagNodeBase;
  h.nodeDiagram = DiagOfNode;
  h.structDiagrams = DiagStructDiagrams;
}

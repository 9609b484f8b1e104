// The type-propagation driver, the diagram walk and the forwarding of types
// along wires (kxtypeprop.h).
#include "kxtypeprop.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "kxclasses.h"
#include "kxcompiler.h"
#include "kxconpane.h"
#include "kxfpexec.h"
#include "kxinstr.h"
#include "kxlinker.h"
#include "kxload.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxprim.h"
#include "kxextfunc.h"
#include "mgdebug.h"
#include "mgerrors.h"

// Read by the loop in PropagateVIHeaps, which clears it before each walk and walks the diagram
// again for as long as a walk has set it.
Bool32 typePropAgain = 0;
// How many walks may follow the first. PropagateVIHeaps reads it after each walk, so a rise made
// during a walk still counts: 0 allows one walk in that loop, 2 allows up to three.
int32 typePropExtraPasses = 0;
// Set to 1 for the looped walks and 0 for the closing one, so that the last walk can tell that no
// further one follows.
Bool32 typePropMayDefer = 0;

// Structures nest at most this deep (the walk recurses per level).
constexpr int32 kMaxNesting = 256;

// A function-local static is built on first use, so registration code may call this at any time
// without depending on the order of static initialisers. Entries start out null, and callers test
// each one before use.
TypePropNeighbours &TypePropHooks() {
  static TypePropNeighbours table;
  return table;
}

// ---- Helpers ----

namespace kxtp {

namespace {
// The live objects of the heaps a pass works on, found once per pass: the
// walk checks every offset it reads against them (a walk of the heap's
// blocks for each would make the pass quadratic). Propagation makes no
// objects in these heaps, so the sets hold for the whole pass.
struct LiveSet {
  // Null marks an unused slot; Live then passes over it.
  OHeap heap = nullptr;
  std::vector<uint64_t> bits;  // one bit per 4-byte offset (objects are 4-aligned)
  // Offset 0x104 gives i = 65, which is bit 1 of word 1. A misaligned offset, or one past the last
  // word, answers false rather than reading outside the vector.
  bool Has(int32 obj) const {
    const uint32_t i = uint32_t(obj) >> 2;
    return (obj & 3) == 0 && (i >> 6) < bits.size() && ((bits[i >> 6] >> (i & 63)) & 1);
  }
  void Add(int32 obj) {
    const uint32_t i = uint32_t(obj) >> 2;
    // Grows by half again beyond what is needed, so adding objects at rising offsets does not
    // reallocate on each step.
    if ((i >> 6) >= bits.size()) bits.resize((i >> 6) + 1 + bits.size() / 2, 0);
    bits[i >> 6] |= uint64_t(1) << (i & 63);
  }
};
LiveSet gLive[2];
// The callback for IterOHeapObjs takes only a heap and an object, so the set being filled has to
// reach Collect through this pointer. It is null outside the constructor of LiveScope.
LiveSet *gFilling = nullptr;
int32 Collect(OHeap, int32 obj) {
  gFilling->Add(obj);
  return 0;
}
}  // namespace

// Fills one set per heap; a null or empty heap leaves its slot unused. The sets are global, so
// scopes must not nest: an inner one would replace the outer one's sets and empty them when it
// ends, leaving Live to fall back on ObjLive.
LiveScope::LiveScope(OHeap bd, OHeap fp) {
  OHeap heaps[2] = {bd, fp};
  for (int i = 0; i < 2; ++i) {
    gLive[i] = LiveSet{};
    if (!heaps[i] || !*heaps[i]) continue;
    gLive[i].heap = heaps[i];
    gFilling = &gLive[i];
    IterOHeapObjs(heaps[i], Collect);
    gFilling = nullptr;
  }
}
LiveScope::~LiveScope() {
  for (LiveSet &l : gLive) l = LiveSet{};
}

bool Live(OHeap heap, int32 obj, int32 bytes) {
  // For a heap with a set, the body size is checked first and then the bit. Any other heap takes
  // the slower ObjLive route, so callers outside a LiveScope get an answer too.
  for (const LiveSet &l : gLive)
    if (l.heap && l.heap == heap) return kx::ObjBodyFits(heap, obj, bytes) && l.Has(obj);
  return kx::ObjLive(heap, obj, bytes);
}

bool CheckOnly(OHeap heap) {
  // A missing heap, a missing root or a root too short for the state word all read as false, that
  // is, types may be stored.
  const int32 root = heap && *heap ? OHeapRoot(heap) : 0;
  return root && kx::ObjBodyFits(heap, root, 4 * kRootStateWord + 4) &&
         (kx::OHeapWord(heap, root + 4 * kRootStateWord) & kRootCheckOnly);
}

// ObjBodyFits has checked the object's size against the bytes asked.
int32 W(OHeap heap, int32 obj, int32 at) {
  // Null and too-short objects read as 0, the same as a field holding 0. Callers rely on this to
  // follow chains such as W(heap, W(...), ...) without a test at each step.
  return obj && kx::ObjBodyFits(heap, obj, at + 4) ? kx::OHeapWord(heap, obj + at) : 0;
}
int16 H(OHeap heap, int32 obj, int32 at) {
  if (!obj || !kx::ObjBodyFits(heap, obj, at + 2)) return 0;
  int16 v;
  // Copied bytewise, so the field's alignment does not matter.
  std::memcpy(&v, *heap + obj + at, 2);
  return v;
}
void SetW(OHeap heap, int32 obj, int32 at, int32 v) {
  // A write that does not fit is dropped without notice; callers that must know have to check the
  // body themselves, as SetDCOType does.
  if (obj && kx::ObjBodyFits(heap, obj, at + 4)) kx::OHeapWord(heap, obj + at) = v;
}
void SetH(OHeap heap, int32 obj, int32 at, int32 v) {
  if (!obj || !kx::ObjBodyFits(heap, obj, at + 2)) return;
  const int16 w = static_cast<int16>(v);
  std::memcpy(*heap + obj + at, &w, 2);
}

// The list's count is checked against its body once; its entries are then
// read as they lie.
std::vector<int32> List(OHeap heap, int32 list) {
  // Word 0 holds the count and the entries follow it. They are returned as a copy, so a loop over
  // the result is untouched by later changes to the list or its block. A null, dead or invalid
  // list gives an empty vector.
  if (!list || !Live(heap, list, 4) || !ObjListIsValid(heap, list)) return {};
  const int32 *e = reinterpret_cast<const int32 *>(*heap + list);
  return std::vector<int32>(e + 1, e + 1 + e[0]);
}

bool Is(OHeap heap, int32 obj, int32 cls) {
  if (!heap || !obj || !Live(heap, obj, 4)) return false;
  const ObjClassRec *rec = ObjClassRecByIndex(OHeapObjClass(heap, obj));
  if (!rec) return false;
  if (!ObjIsA(heap, obj, cls)) return false;
  const ObjClassRec *want = ObjClassRecByIndex(cls);
  // Class membership alone does not prove that the fields are there, so the object's size is
  // compared too. The smaller of the two instance sizes is the bar, for a class whose own record
  // is shorter than that of the class asked for.
  return want && GetOHeapObjSize(heap, obj) >= std::min(want->instanceSize, rec->instanceSize);
}

// An empty result means "no type" to the callers. It covers an id of 0 or less, an id with no
// descriptor, and a descriptor too short for its four-byte head.
Bytes TypeOfID(OHeap heap, TypeID id) {
  ConstTDPtr td = id > 0 ? TMGetTypeDescAt(heap, id, 0) : nullptr;
  if (!td) return {};
  // The type manager keeps only descriptors that passed its sanity check.
  const int32 size = TDSize(td);
  if (size < 4) return {};
  return Bytes(td, td + size);
}

Bytes TypeOfDCO(OHeap heap, int32 dco) { return TypeOfID(heap, W(heap, dco, offsetof(DataControllerRec, typeDesc))); }

int32 SetDCOType(OHeap heap, int32 dco, const Bytes &td) {
  if (td.size() < 4 || !kx::ObjBodyFits(heap, dco, int32(sizeof(DataControllerRec)))) return kCmpFailed;
  const Bytes old = TypeOfDCO(heap, dco);
  // An equal type returns before anything is registered, so repeated walks over a settled diagram
  // leave the controller's id alone.
  if (old == td) return 0;
  // A controller that had no type yet reports 0x100, as there is nothing to compare with.
  int32 r = old.empty() ? 0x100 : TDCompare(old.data(), td.data());
  Bytes copy = td;
  TypeID id = 0;
  InstrHandle vi = kx::HeapVI(heap);
  if (!vi || TMRegisterTD(vi, copy.data(), &id) || id <= 0) return kCmpFailed;
  // The record's address is taken only after registration, not held across that call.
  kx::ObjRec<DataControllerRec>(heap, dco)->typeDesc = id;
  // A comparison result with its top bit set is handed back as 0x100, so it cannot pass for a
  // negative failure code.
  return r & int32(0x80000000u) ? 0x100 : r;
}

Bytes Simple(int32 code) {
  // The first byte is the size: 4 for a plain code, 8 for the four codes below, which carry one
  // more 32-bit word of all ones.
  Bytes b = {4, 0, uInt8(code), 0};
  if (code == kTDString || code == kTDPath || code == kTDByteStr || code == kTDByteStr37) {
    b = {8, 0, uInt8(code), 0, 0xFF, 0xFF, 0xFF, 0xFF};
  }
  return b;
}

// Cuts the descriptor at its name, clears the name flag and writes the new size. With the name at
// offset 7 of a 12-byte descriptor, 7 bytes are kept, a zero pads them to 8, and the size becomes
// 8. An offset outside the descriptor returns it unchanged.
Bytes Unnamed(const Bytes &td) {
  if (td.size() < 4 || !(td[3] & kTDFlagName)) return td;
  const int32 at = TDNameOffset(td.data());
  if (at < 4 || at > int32(td.size())) return td;
  Bytes b(td.begin(), td.begin() + at);
  b[3] &= uInt8(~kTDFlagName);
  if (b.size() & 1) b.push_back(0);
  kx::TDPut16(b.data(), int32(b.size()));
  return b;
}

// Unlike H this checks nothing and returns a reference into the heap's block. The caller must know
// that dco is a whole record, and must not keep the reference over a call that can move the block.
int16 &DSW(OHeap heap, int32 dco) { return kx::ObjRec<DataControllerRec>(heap, dco)->dsw; }

// Returns 0 for an unwired terminal and also for an owner field that does not name a live signal,
// so callers need no second check.
int32 WireOf(OHeap heap, int32 term) {
  if (!kx::ObjBodyFits(heap, term, int32(sizeof(TerminalRec)))) return 0;
  const int32 w = kx::ObjRec<TerminalRec>(heap, term)->ownerSig;
  return w && Is(heap, w, kClassSignal) ? w : 0;
}
// The cast to uInt16 stops bit 15 from spreading: 0x8001 read as int16 would become 0xFFFF8001 and
// upset the mask tests.
int32 WireState(OHeap heap, int32 wire) { return wire ? uInt16(H(heap, wire, kSigState)) : 0; }
void OrWireState(OHeap heap, int32 wire, int32 bits) {
  if (wire) SetH(heap, wire, kSigState, WireState(heap, wire) | bits);
}

bool Usable(OHeap heap, int32 term, int32 dco) {
  const int32 w = WireOf(heap, term);
  // A terminal without a wire is no more usable than one whose wire carries either of the 0x6
  // bits.
  if (!w || (WireState(heap, w) & 0x6)) return false;
  return !(W(heap, dco, 0) & kDCOTypeError);
}

bool WireSource(OHeap heap, int32 term, OHeap *srcHeap, int32 *srcDCO) {
  *srcHeap = nullptr;
  *srcDCO = 0;
  const int32 w = WireOf(heap, term);
  const std::vector<int32> terms = w ? List(heap, W(heap, w, kSigTermList)) : std::vector<int32>{};
  if (terms.empty()) return false;
  // The first entry of a wire's terminal list is its source, whichever terminal of the wire was
  // passed in. MarkCycles and PropagateNodeOutputs depend on the same order.
  GetTermDataController(heap, terms[0], srcHeap, srcDCO);
  return *srcHeap && *srcDCO;
}

}  // namespace kxtp

using namespace kxtp;

namespace {

TypePropNeighbours &TN() { return TypePropHooks(); }
CompilerNeighbours &CN() { return CompilerHooks(); }
OHeap Heap(UHandle h) { return reinterpret_cast<OHeap>(h); }

// The value returned is the earlier cursor state that Restore needs. PropagateVITypes keeps the
// one from its first call; the calls made during the pass ignore theirs.
int32 Busy() { return CN().setBusyCursor ? CN().setBusyCursor(1) : 0; }
void Restore(int32 kept) {
  if (CN().restoreBusyCursor) CN().restoreBusyCursor(kept);
}

void SetBad(InstrHandle vi, Bool32 bad) {
  if (CN().setVIBadAndCallers)
    CN().setVIBadAndCallers(vi, bad);
  else if (LinkNeighbourHooks().setVIBadAndCallers)
    LinkNeighbourHooks().setVIBadAndCallers(vi);
  // Without the owner of the callers' state the VI's own execution state
  // follows its broken bits.
  InstrRec *r = Rec(vi);
  const uInt32 e = r->execState & kVIStateMask;
  // Only idle and bad are swapped for each other. A VI in another execution state keeps it, and
  // the bits outside the mask are preserved.
  if (bad && e == viIdle) r->execState = (r->execState & ~kVIStateMask) | viBad;
  if (!bad && e == viBad) r->execState = (r->execState & ~kVIStateMask) | viIdle;
}

// Unchecked, and a reference into the heap's block. The walk may use it because DiagramCheck has
// already refused nodes too short to hold kNodeUntypedInputs.
int16 &Count(OHeap heap, int32 node, int32 at) { return *reinterpret_cast<int16 *>(*heap + node + at); }

int32 TermOwner(OHeap heap, int32 term) { return W(heap, term, offsetof(TerminalRec, owner)); }

// ---- Checking the diagram before the walk ----

// A set of object offsets (4-aligned), one bit each.
class OffsetSet {
 public:
  // False when the offset was in the set already (or cannot be one).
  bool Insert(int32 obj) {
    // Null, negative and misaligned offsets count as "not inserted", so DiagramCheck reports them
    // as damage just as it does a repeated object.
    if (obj <= 0 || (obj & 3)) return false;
    const uint32_t i = uint32_t(obj) >> 2;
    if ((i >> 6) >= bits_.size()) bits_.resize((i >> 6) + 1 + bits_.size() / 2, 0);
    const uint64_t bit = uint64_t(1) << (i & 63);
    if (bits_[i >> 6] & bit) return false;
    bits_[i >> 6] |= bit;
    return true;
  }
  bool Has(int32 obj) const {
    const uint32_t i = uint32_t(obj) >> 2;
    return obj > 0 && !(obj & 3) && (i >> 6) < bits_.size() && ((bits_[i >> 6] >> (i & 63)) & 1);
  }

 private:
  std::vector<uint64_t> bits_;
};

// What a diagram check found.
struct Damage {
  // PropagateVIHeaps turns node into kVIFlagBadNode and wire into kVIFlagBadSignal.
  bool node = false, wire = false;
};

// Proves the structure that the later walks take for granted, without changing the heap. Each
// object may be entered only once, so a diagram reachable from itself or from two structures is
// refused and the recursion ends. One instance serves one whole tree, since the sets must span the
// nesting.
class DiagramCheck {
 public:
  explicit DiagramCheck(OHeap heap) : heap_(heap) {}

  void Diagram(int32 diag, int32 owner, int32 depth, Damage *d) {
    // The Insert in this condition also records the diagram, so the order of the tests matters:
    // only a live diagram object is entered. The top diagram is expected to name owner 0, a nested
    // one its structure node.
    if (depth > kMaxNesting || !Is(heap_, diag, kClassDiagram) || !seen_.Insert(diag) ||
        W(heap_, diag, offsetof(TerminalRec, owner)) != owner) {
      d->node = true;
      return;
    }
    const std::vector<int32> nodes = List(heap_, W(heap_, diag, kDiagNodeList));
    // The self node must stand at index 0. MarkCycles and CountInputs treat that index as the
    // boundary, and DiagramPropType starts its walk there.
    if (nodes.empty() || !Is(heap_, nodes[0], kClassSelfRefNode)) {
      d->node = true;
      return;
    }
    // Nodes go before wires because Wire looks up terminals and their owners in the sets that Node
    // fills.
    for (int32 node : nodes) Node(diag, node, depth, d);
    for (int32 wire : List(heap_, W(heap_, diag, kDiagSignalList))) Wire(diag, wire, d);
  }

 private:
  void Node(int32 diag, int32 node, int32 depth, Damage *d) {
    if (!Is(heap_, node, kClassStandardNode) || !seen_.Insert(node) ||
        W(heap_, node, kNodeOwner) != diag || GetOHeapObjSize(heap_, node) < kNodeUntypedInputs + 2) {
      d->node = true;
      return;
    }
    const int32 list = W(heap_, node, kNodeTermList);
    // List answers empty for a list it refuses, so comparing its length with the stored count
    // exposes a list that claims entries but cannot be read.
    if (list && List(heap_, list).size() != size_t(ObjListIsValid(heap_, list) ? ObjListCount(heap_, list) : 0)) {
      d->node = true;
      return;
    }
    // A dead list with a count of 0 passes the comparison above, so its liveness is asked
    // separately.
    if (list && !Live(heap_, list, 4)) d->node = true;
    for (int32 term : List(heap_, list)) {
      if (!(Is(heap_, term, kClassTerminal)) || !terms_.Insert(term) || TermOwner(heap_, term) != node) {
        d->node = true;
        continue;
      }
      OHeap h = nullptr;
      int32 dco = 0;
      GetTermDataController(heap_, term, &h, &dco);
      // The controller may lie in another heap than the terminal, so the class is checked in the
      // heap that was returned.
      if (!h || !Is(h, dco, kClassDataController)) d->node = true;
    }
    // The size test comes before the read because the diagram list lies beyond the part of the
    // node checked so far.
    if (ObjIsA(heap_, node, kClassStructureNode) && GetOHeapObjSize(heap_, node) >= kStructDiagramList + 4) {
      for (int32 sub : List(heap_, W(heap_, node, kStructDiagramList))) Diagram(sub, node, depth + 1, d);
    }
  }

  void Wire(int32 diag, int32 wire, Damage *d) {
    if (!Is(heap_, wire, kClassSignal) || !seen_.Insert(wire)) {
      d->wire = true;
      return;
    }
    const std::vector<int32> terms = List(heap_, W(heap_, wire, kSigTermList));
    // An empty list must be refused, since MarkCycles reads terms[0] without a test.
    if (terms.empty()) {
      d->wire = true;
      return;
    }
    // A terminal on two wires, or twice on one, is damage either way; so
    // is one that its node does not list (its node would never count it
    // as an input, yet be told it was typed).
    for (int32 term : terms) {
      // Both directions of each link must agree: the terminal names this wire, and its owner is a
      // node already seen in this same diagram. A wire crossing into another diagram would lower
      // an input count that was never raised for it.
      const int32 owner = Is(heap_, term, kClassTerminal) ? TermOwner(heap_, term) : 0;
      if (!owner || !terms_.Has(term) || !wired_.Insert(term) ||
          W(heap_, term, offsetof(TerminalRec, ownerSig)) != wire ||
          W(heap_, owner, kNodeOwner) != diag || !seen_.Has(owner)) {
        d->wire = true;
        return;
      }
    }
  }

  OHeap heap_;
  OffsetSet seen_, terms_, wired_;
};

// ---- The least direction pass ----

void MarkCycles(OHeap heap, int32 diag) {
  // Builds a graph of node indexes from the wires, finds its strongly connected components, and
  // marks the wires and nodes that lie on a cycle. It also resets each wire's direction state, so
  // it must run before CountInputs.
  const std::vector<int32> nodes = List(heap, W(heap, diag, kDiagNodeList));
  const std::vector<int32> wires = List(heap, W(heap, diag, kDiagSignalList));
  const int32 n = int32(nodes.size());
  std::vector<std::vector<int32>> out(static_cast<size_t>(n));
  // The nodes' places, found by binary search over their offsets.
  std::vector<std::pair<int32, int32>> places;
  places.reserve(size_t(n));
  for (int32 i = 0; i < n; ++i) places.push_back({nodes[size_t(i)], i});
  std::sort(places.begin(), places.end());
  auto indexOf = [&](int32 node) {
    // Paired with -1, the key sorts before every stored pair of the same node, so lower_bound
    // lands on that node if it is present. Unknown nodes give -1.
    auto it = std::lower_bound(places.begin(), places.end(), std::make_pair(node, int32(-1)));
    return it == places.end() || it->first != node ? -1 : it->second;
  };
  for (int32 node : nodes) SetW(heap, node, kNodeFlags, W(heap, node, kNodeFlags) & ~kNodeOnCycle);
  for (int32 wire : wires) {
    const std::vector<int32> terms = List(heap, W(heap, wire, kSigTermList));
    const int32 from = indexOf(TermOwner(heap, terms[0]));
    // Drops the direction and cycle marks of an earlier pass and keeps the other bits. CountInputs
    // and PropagateNodeOutputs accept only wires left in the kSigPropagated state.
    int32 state = (WireState(heap, wire) & ~(kSigDirMask | kSigCycle)) | kSigPropagated;
    SetH(heap, wire, kSigState, state);
    for (size_t i = 1; i < terms.size(); ++i) {
      const int32 to = indexOf(TermOwner(heap, terms[i]));
      // The test above 0 leaves out both an unknown owner (-1) and the self node (0).
      if (from > 0 && to > 0) out[size_t(from)].push_back(to);
    }
  }
  // Strongly connected components (iterative Tarjan); the self node (0) is
  // the boundary and never part of a cycle.
  std::vector<int32> index(size_t(n), -1), low(size_t(n), 0), comp(size_t(n), -1), stack;
  std::vector<bool> on(size_t(n), false);
  int32 counter = 0, comps = 0;
  for (int32 s = 1; s < n; ++s) {
    if (index[size_t(s)] >= 0) continue;
    // Each entry is a node and the next edge to try. Keeping this stack on the heap lets long
    // chains of nodes be followed without deep recursion.
    std::vector<std::pair<int32, size_t>> work = {{s, 0}};
    index[size_t(s)] = low[size_t(s)] = counter++;
    stack.push_back(s);
    on[size_t(s)] = true;
    while (!work.empty()) {
      // These are references into work, so the push_back below can invalidate them. The continue
      // that follows fetches them afresh, and the node is copied into done before pop_back.
      auto &[v, next] = work.back();
      if (next < out[size_t(v)].size()) {
        const int32 w = out[size_t(v)][next++];
        if (index[size_t(w)] < 0) {
          index[size_t(w)] = low[size_t(w)] = counter++;
          stack.push_back(w);
          on[size_t(w)] = true;
          work.push_back({w, 0});
        } else if (on[size_t(w)]) {
          // Only nodes still on the stack count; an edge into a finished component cannot close a
          // cycle.
          low[size_t(v)] = std::min(low[size_t(v)], index[size_t(w)]);
        }
        continue;
      }
      const int32 done = v;
      work.pop_back();
      // Passes the lowest index up to the parent, as the return from a recursive call would.
      if (!work.empty()) low[size_t(work.back().first)] = std::min(low[size_t(work.back().first)], low[size_t(done)]);
      // With edges 1→2, 2→3 and 3→2, the indexes are 0, 1, 2. The edge back lowers node 3 to 1,
      // node 2 keeps low 1 equal to its index, and so 3 and 2 are popped as component 0. Node 1
      // then forms component 1 alone.
      if (low[size_t(done)] == index[size_t(done)]) {
        int32 x;
        do {
          x = stack.back();
          stack.pop_back();
          on[size_t(x)] = false;
          comp[size_t(x)] = comps;
        } while (x != done);
        ++comps;
      }
    }
  }
  std::vector<int32> size(size_t(comps), 0);
  for (int32 i = 1; i < n; ++i) ++size[size_t(comp[size_t(i)])];
  // An edge lies on a cycle exactly when both ends share a component. This also catches a node
  // wired straight to itself.
  auto cyclic = [&](int32 from, int32 to) { return from > 0 && to > 0 && comp[size_t(from)] == comp[size_t(to)]; };
  for (int32 wire : wires) {
    const std::vector<int32> terms = List(heap, W(heap, wire, kSigTermList));
    const int32 from = indexOf(TermOwner(heap, terms[0]));
    for (size_t i = 1; i < terms.size(); ++i) {
      const int32 to = indexOf(TermOwner(heap, terms[i]));
      if (cyclic(from, to)) {
        // One branch on a cycle marks the whole wire, whereas only the nodes at the ends of that
        // branch are marked.
        OrWireState(heap, wire, kSigCycle);
        SetW(heap, nodes[size_t(from)], kNodeFlags, W(heap, nodes[size_t(from)], kNodeFlags) | kNodeOnCycle);
        SetW(heap, nodes[size_t(to)], kNodeFlags, W(heap, nodes[size_t(to)], kNodeFlags) | kNodeOnCycle);
      }
    }
  }
}

void CountInputs(OHeap heap, int32 diag) {
  const std::vector<int32> nodes = List(heap, W(heap, diag, kDiagNodeList));
  for (size_t i = 0; i < nodes.size(); ++i) {
    // The self node starts at 1 so that its count cannot reach 0 and queue it: with two inputs it
    // holds 3, and two arrivals leave 1. DiagramPropType visits it directly instead.
    int32 count = i == 0 ? 1 : 0;
    for (int32 term : List(heap, W(heap, nodes[i], kNodeTermList))) {
      const int32 wire = WireOf(heap, term);
      // Wires on a cycle count too: their sinks never become ready.
      if (wire && (WireState(heap, wire) & 0x3) == kSigPropagated && TypePropTermDir(heap, term) == 2) ++count;
    }
    SetH(heap, nodes[i], kNodeInputCount, count);
  }
}

void DirectionsOf(OHeap heap, int32 diag, int32 depth) {
  if (depth > kMaxNesting) return;
  // Cycles come first because CountInputs counts only wires that MarkCycles has put in the
  // propagated state.
  MarkCycles(heap, diag);
  CountInputs(heap, diag);
  for (int32 node : List(heap, W(heap, diag, kDiagNodeList)))
    if (ObjIsA(heap, node, kClassStructureNode))
      for (int32 sub : List(heap, W(heap, node, kStructDiagramList))) DirectionsOf(heap, sub, depth + 1);
}

// ---- The type-change report ----

int32 ReportDiagram(OHeap heap, int32 diag, int32 depth) {
  if (depth > kMaxNesting) return 0;
  int32 d = 0;
  for (int32 node : List(heap, W(heap, diag, kDiagNodeList))) {
    const int32 f = W(heap, node, kNodeFlags);
    d |= f & kNodeBreakBits;
    // A node on a cycle is reported as broken even if its own broken bit is clear, as the walk
    // does not reach it to set one.
    if (f & (kNodeBroken | kNodeOnCycle)) d |= kNodeBroken;
    const int32 cls = OHeapObjClass(heap, node);
    if (cls == kClassExternalFunctionNode) d |= ObjSendShowTypeChanges(heap, node) & (kNodeBreakBits | kNodeBroken);
    if (ObjIsA(heap, node, kClassStructureNode))
      for (int32 sub : List(heap, W(heap, node, kStructDiagramList))) d |= ReportDiagram(heap, sub, depth + 1);
  }
  for (int32 wire : List(heap, W(heap, diag, kDiagSignalList)))
    if (WireState(heap, wire) & (kSigTypeBits | kSigCycle)) d |= 0x2;
  // The result is also kept in the diagram's flag word, with the old result bits cleared first so
  // that a cured error does not stay on show.
  SetW(heap, diag, 0, (W(heap, diag, 0) & ~0x386) | d);
  return d;
}

int32 ShowTypeChanges(OHeap heap, int32 obj) {
  if (TN().showTypeChanges) return TN().showTypeChanges(heap, obj);
  return TypePropShowChanges(heap, obj);
}

// ---- Slot 45: diagrams, plain nodes, terminals, plain controllers ----

int32 DiagramPropType(OHeap heap, int32 diag, ObjArg, ObjArg) {
  // Types nodes in data order: each waits until all its counted inputs have arrived, then is
  // queued. The counts are copied afresh from kNodeInputCount, so the walk can be repeated without
  // a new direction pass. Nodes on a cycle keep a count above 0 and are not visited.
  const std::vector<int32> nodes = List(heap, W(heap, diag, kDiagNodeList));
  if (nodes.empty()) return 0;
  TypePropQueue queue;
  for (int32 node : nodes) {
    Count(heap, node, kNodeUntypedInputs) = Count(heap, node, kNodeInputCount);
    if (Count(heap, node, kNodeInputCount) == 0) TypePropEnqueue(heap, node, &queue);
  }
  if (TN().nodeTyped) TN().nodeTyped(heap, nodes[0]);
  if (int32 r = PropTypeNode(heap, nodes[0], &queue)) return r;
  // Ends when nothing is ready. Typing a node may append its followers to the same queue; a
  // nonzero result stops the whole diagram.
  while (int32 node = TypePropDequeue(heap, &queue)) {
    if (TN().nodeTyped) TN().nodeTyped(heap, node);
    if (int32 r = PropTypeNode(heap, node, &queue)) return r;
  }
  return 0;
}

int32 PlainNodePropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  // Cleared before the outputs go out, so the broken bit speaks only for the current walk.
  SetW(heap, node, kNodeFlags, W(heap, node, kNodeFlags) & ~kNodeBroken);
  if (OHeapObjClass(heap, node) == kClassSelfRefNode && !(reinterpret_cast<OHeapHdr *>(*heap)->flags & kHeapPropWarning)) {
    for (int32 term : List(heap, W(heap, node, kNodeTermList))) {
      OHeap h = nullptr;
      int32 dco = 0;
      GetTermDataController(heap, term, &h, &dco);
      const bool panelOrConst = OHeapObjClass(heap, term) == kClassFPTerminal || (h && OHeapObjClass(h, dco) == kClassBDConstant);
      // An unwired panel terminal or constant on the diagram raises the heap's warning flag. Once
      // it is set, the test above skips the search.
      if (panelOrConst && !WireOf(heap, term)) reinterpret_cast<OHeapHdr *>(*heap)->flags |= kHeapPropWarning;
    }
  }
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

int32 TermPropType(OHeap heap, int32 sink, ObjArg source, ObjArg) { return PropTypeTerm(heap, sink, source.Int()); }

int32 DCOPropType(OHeap heap, int32 dco, ObjArg srcHeapArg, ObjArg srcArg) {
  return DCOCommonPropType(heap, dco, srcHeapArg.Ptr<std::remove_pointer_t<OHeap>>(), srcArg.Int());
}

}  // namespace

int32 DCOCommonPropType(OHeap heap, int32 dco, OHeap src, int32 srcDCO) {
  const Bytes from = TypeOfDCO(src, srcDCO);
  // A source without a type still updates the sink's flags, through the 0x100 result.
  if (from.empty()) return SetTermTypeFlags(heap, dco, 0x100);
  int32 r;
  // Where types may only be checked, the stored type is compared and left as it is. Otherwise the
  // source's type is copied in, and the result starts at 0 because the two now agree.
  if (CheckOnly(heap)) {
    const Bytes now = TypeOfDCO(heap, dco);
    r = now.empty() ? 0x100 : TDCompare(now.data(), from.data());
  } else {
    // Copied: the controller holds its source's type, nothing converts here.
    if (SetDCOType(heap, dco, from) == kCmpFailed) return kCmpFailed;
    r = 0;
  }
  // Added after the comparison so that the constant mark follows the source in both cases.
  if (DSW(src, srcDCO) & kDSWConstant) r |= kCmpConstSource;
  return SetTermTypeFlags(heap, dco, r);
}

// ---- The least forms of the editing side's services ----

void TypePropDirections(OHeap heap, int32 root) { DirectionsOf(heap, root, 0); }

int32 TypePropTermDir(OHeap heap, int32 terminal) {
  if (TN().getTermDir) return TN().getTermDir(heap, terminal);
  // The answers are 1 for the source of a wire, 2 for a sink, 3 for an unwired output and 0 for
  // any other unwired terminal.
  const int32 wire = WireOf(heap, terminal);
  if (wire) {
    const int32 list = W(heap, wire, kSigTermList);
    return list && Live(heap, list, 4) && ObjListEntry(heap, list, 0) == terminal ? 1 : 2;
  }
  // Unwired: a row's output terminal, or a terminal of an output controller.
  if (W(heap, terminal, 0) & kTermFlagOutput) return 3;
  OHeap h = nullptr;
  int32 dco = 0;
  GetTermDataController(heap, terminal, &h, &dco);
  return h && (W(h, dco, 0) & kDCOOutput) ? 3 : 0;
}

int32 TypePropShowChanges(OHeap heap, int32 obj) {
  // Any heap but a block diagram's reports no changes here, so without the hook a panel cannot
  // raise kVIFlagBadDDO in this way.
  if (OHeapKind(heap) != kOHeapKindBDHP || !Is(heap, obj, kClassDiagram)) return 0;
  return ReportDiagram(heap, obj, 0);
}

// ---- The ready queue ----

void TypePropEnqueue(OHeap heap, int32 node, TypePropQueue *queue) {
  // The queue is linked through each node's scratch word and allocates nothing. A node can
  // therefore be in only one queue at a time, and its scratch word must be left alone while it
  // waits.
  kx::ObjScratch(heap, node) = 0;
  if (queue->tail) kx::ObjScratch(heap, queue->tail) = node;
  queue->tail = node;
  if (!queue->head) queue->head = node;
}

int32 TypePropDequeue(OHeap heap, TypePropQueue *queue) {
  const int32 node = queue->head;
  if (!node) return 0;
  // Taking the last node must clear the tail too, or the next enqueue would link onto a node
  // already gone.
  if (node == queue->tail) {
    queue->head = queue->tail = 0;
  } else {
    queue->head = kx::ObjScratch(heap, node);
  }
  return node;
}

// ---- The walk ----

int32 PropTypeNode(OHeap heap, int32 node, TypePropQueue *queue) { return ObjSendPropType(heap, node, queue, 0); }

int32 PropagateNodeOutputs(OHeap heap, int32 node, TypePropQueue *queue) {
  for (int32 term : List(heap, W(heap, node, kNodeTermList))) {
    const int32 wire = WireOf(heap, term);
    // Only the source end of a wire still in the propagated state goes on.
    if (!wire || TypePropTermDir(heap, term) != 1 || (WireState(heap, wire) & kSigDirMask) != kSigPropagated) continue;
    // Results of the last walk are wiped here, and the sinks' new ones are gathered into the wire
    // below. Clearing the wire after the loop would lose them.
    SetH(heap, wire, kSigState, WireState(heap, wire) & kSigKeptBits);
    const std::vector<int32> terms = List(heap, W(heap, wire, kSigTermList));
    for (size_t i = 1; i < terms.size(); ++i) {
      const int32 sinkNode = TermOwner(heap, terms[i]);
      int16 &left = Count(heap, sinkNode, kNodeUntypedInputs);
      --left;
      if (left == 0) {
        // The sink is queued before its last input is typed. That does no harm, as the queue is
        // read only after this method has returned.
        TypePropEnqueue(heap, sinkNode, queue);
      } else if (left < 0) {
        DBAssert(__FILE__, __LINE__, "PropagateNodeOutputs: untypedInputs below 0");
        left = 0;
      }
      const int32 r = PropTypeTerm(heap, terms[i], term);
      // A negative result is a failure, not a type mismatch. The 2 returned ends the walk, and
      // PropagateVIHeaps then marks the VI for another try.
      if (r < 0) return 2;
      OrWireState(heap, wire, r & kSigResultBits);
    }
  }
  return 0;
}

int32 PropTypeTerm(OHeap heap, int32 sink, int32 source) {
  OHeap srcHeap = nullptr, dcoHeap = nullptr;
  int32 srcDCO = 0, d = 0;
  GetTermDataController(heap, source, &srcHeap, &srcDCO);
  GetTermDataController(heap, sink, &dcoHeap, &d);
  // Either end lacking a controller gives the same 0x100 as a source without a type.
  if (!srcHeap || !dcoHeap || !srcDCO || !d) return 0x100;
  // Sent to the sink's controller, in its own heap, so the class of the receiver decides how the
  // incoming type is taken.
  return ObjSendPropType(dcoHeap, d, srcHeap, srcDCO);
}

int32 SetTermTypeFlags(OHeap heap, int32 dco, int32 r) {
  if (!kx::ObjBodyFits(heap, dco, int32(sizeof(DataControllerRec)))) return r & ~kCmpKeepConst;
  DataControllerRec *d = kx::ObjRec<DataControllerRec>(heap, dco);
  d->flags = (r & kCmpBad) ? d->flags | kDCOTypeError : d->flags & ~kDCOTypeError;
  // Both conversion bits are cleared first, so a sink that needed coercion in an earlier walk
  // loses the mark once the types agree.
  int32 dsw = d->dsw & ~(kDSWCoerce | kDSWConv2);
  if (r & kCmpCoerce) dsw |= kDSWCoerce;
  if (r & kCmpSecond) dsw |= kDSWConv2;
  // With kCmpKeepConst the constant bit stays as it was; otherwise it is set or cleared to match
  // the source. The request bit itself is removed from the returned result.
  if (!(r & kCmpKeepConst)) dsw = (r & kCmpConstSource) ? dsw | kDSWConstant : dsw & ~kDSWConstant;
  d->dsw = static_cast<int16>(dsw);
  return r & ~kCmpKeepConst;
}

int32 PropTypeSubDiagrams(OHeap heap, int32 structure) {
  for (int32 sub : List(heap, W(heap, structure, kStructDiagramList)))
    if (int32 r = ObjSendPropType(heap, sub, nullptr, 0)) return r;
  return 0;
}

// ---- The pass over both heaps ----

int32 PropagateVIHeaps(InstrHandle vi) {
  typePropExtraPasses = 0;
  typePropAgain = 0;
  typePropMayDefer = 0;
  int32 b = 0;
  OHeap fp = Heap(Rec(vi)->fpHeap), bd = Heap(Rec(vi)->bdHeap);
  // Must stand before the first check of the heaps and last until the return, since the checks and
  // walks below look objects up in its sets.
  LiveScope live(bd, fp);
  Rec(vi)->state &= ~kVIStatePanelRecheck;
  Rec(vi)->flags &= ~(kVIFlagBadDDO | kVIFlagTypePropWarnings);
  if (fp) {
    reinterpret_cast<OHeapHdr *>(*fp)->flags &= ~kHeapPropWarning;
    const int32 r = ShowTypeChanges(fp, OHeapRoot(fp) ? kx::OHeapWord(fp, OHeapRoot(fp)) : 0);
    Busy();
    if (r & 0x2) b |= kVIFlagBadDDO;
  }
  if (bd && (Rec(vi)->state & kVIStateTypePropNeeded)) {
    Rec(vi)->state &= ~kVIStateTypePropNeeded;
    Rec(vi)->flags &= ~(kVIFlagBadSignal | kVIFlagBadNode | kVIFlagBadSubVILink | kVIFlagLoadFP);
    if (fp) reinterpret_cast<OHeapHdr *>(*fp)->flags &= ~kHeapRecordForced;
    reinterpret_cast<OHeapHdr *>(*bd)->flags &= ~kHeapPropWarning;
    const int32 root = OHeapRoot(bd) ? kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord) : 0;
    Damage damage;
    // The walks follow links and counts without testing them again, so a damaged diagram is only
    // reported and not walked.
    DiagramCheck(bd).Diagram(root, 0, 0, &damage);
    bool failed = false;
    if (damage.node || damage.wire) {
      DBPrintf("PropagateVIHeaps: the diagram of \"%p\" does not hold together", Rec(vi)->name);
      if (damage.node) b |= kVIFlagBadNode;
      if (damage.wire) b |= kVIFlagBadSignal;
    } else {
      if (TN().directionPass) {
        TN().directionPass(bd, root);
      } else {
        TypePropDirections(bd, root);
      }
      Busy();
      BeginOHeapMarks(bd, 14);
      typePropMayDefer = 1;
      typePropAgain = 1;
      int32 i = 0;
      while (typePropAgain) {
        typePropAgain = 0;
        if (ObjSendPropType(bd, root, nullptr, 0)) {
          failed = true;
          break;
        }
        Busy();
        // With no extra passes granted, i becomes 1 after the first walk and the loop ends, even
        // if another walk was asked for.
        if (++i > typePropExtraPasses) break;
      }
      EndOHeapMarks(bd);
      // Reached when the allowance ran out with a request still open. One closing walk is made
      // with deferral off.
      if (!failed && typePropAgain && typePropExtraPasses != 0) {
        typePropMayDefer = 0;
        BeginOHeapMarks(bd, 14);
        if (ObjSendPropType(bd, root, nullptr, 0)) failed = true;
        EndOHeapMarks(bd);
      }
      const int32 d = ShowTypeChanges(bd, root);
      Busy();
      if (TN().helpRefreshForVI && (d & 0x2)) TN().helpRefreshForVI(vi);
      Rec(vi)->state &= ~kVIStateAsync;
      if (d & 0x80) Rec(vi)->state |= kVIStateAsync;
      // A subroutine VI may not hold asynchronous nodes, so the pair counts as a broken node.
      if ((Rec(vi)->flags & kVIFlagSubroutine) && (Rec(vi)->state & kVIStateAsync)) b |= kVIFlagBadNode;
      if (d & 0x4) b |= kVIFlagBadNode;
      if (d & 0x2) b |= kVIFlagBadSignal;
      if (d & (0x2000 | 0x40)) b |= kVIFlagBadDDO;
      if ((Rec(vi)->flags & kVIFlagRecordDS) && fp && !(reinterpret_cast<OHeapHdr *>(*fp)->flags & kHeapRecordForced) &&
          TN().panelUpdateRecordDS)
        TN().panelUpdateRecordDS(fp, OHeapRoot(fp), 1);
    }
    if (failed) {
      // The request was cleared before the walk; raising it again keeps the types from passing as
      // settled.
      Rec(vi)->state |= kVIStateTypePropNeeded;
      b |= kVIFlagBadNode;
    }
  }
  if ((fp && !CheckOnly(fp)) || (Rec(vi)->flags2 & 0x1000))
    if (TN().dataMgrRunOnVI) TN().dataMgrRunOnVI(vi);
  if (sanityCheckLevel == 2 && CN().sanityCheckVIHeaps) CN().sanityCheckVIHeaps(vi);
  if (bd && Rec(vi)->viType != kVITypeNormal) reinterpret_cast<OHeapHdr *>(*bd)->flags &= ~kHeapPropWarning;
  const bool warn = (fp && (reinterpret_cast<OHeapHdr *>(*fp)->flags & kHeapPropWarning)) ||
                    (bd && (reinterpret_cast<OHeapHdr *>(*bd)->flags & kHeapPropWarning));
  return b | (warn ? int32(kVIFlagTypePropWarnings) : 0);
}

// Returns 1 when the pass must not go on. A VI without a diagram that still asks for types is
// marked bad and its request dropped; otherwise the panel is loaded if need be, and 0 is returned.
int32 TypePropPrecheck(InstrHandle vi) {
  if (Rec(vi)->flags & kVIFlagNoDiagram) {
    if (Rec(vi)->state & kVIStateWantsTypeProp) {
      SetBad(vi, 1);
      Rec(vi)->state &= ~kVIStateWantsTypeProp;
    }
    return 1;
  }
  if ((Rec(vi)->state & kVIStateWantsTypeProp) && TN().undoMarkTypeProp) TN().undoMarkTypeProp(vi);
  if (Rec(vi)->state & 0x800) return 1;
  Busy();
  if (!Rec(vi)->fpHeap && TN().loadFPHeap) {
    TN().loadFPHeap(vi);
    Busy();
  }
  return 0;
}

namespace {
// Each connector-pane terminal that names an indicator is marked as an
// output (bit 0x100 of its flags), the others cleared.
void MarkConPaneOutputs(InstrHandle vi) {
  OHeap fp = Heap(Rec(vi)->fpHeap);
  const int32 pane = fp && *fp ? ConPanePaneOf(fp) : 0;
  for (int32 n = 0, count = ConPaneCount(fp, pane); n < count; ++n) {
    const int32 dco = ConPaneTermController(fp, pane, n);
    // Worked out from *fp after the controller lookup, in each round, so that no address into the
    // block is held across that call.
    uInt8 *entry = reinterpret_cast<uInt8 *>(*fp + pane) + kCPHead + kCPTermSize * n + kCPTermFlags;
    int16 flags;
    std::memcpy(&flags, entry, sizeof flags);
    flags = static_cast<int16>(flags & ~kCPTermOutput);
    if (dco && (kx::ObjRec<DataControllerRec>(fp, dco)->flags & kDCOOutput)) flags = static_cast<int16>(flags | kCPTermOutput);
    std::memcpy(entry, &flags, sizeof flags);
  }
}

}  // namespace

// Entry point for one VI. It returns at once unless types are wanted, wraps itself in a
// transaction, then repeats the pass over both heaps and passes on what changed. Each path after
// the first Busy call gives the cursor back.
void PropagateVITypes(InstrHandle vi) {
  if (!vi) return;
  const int32 kept = Busy();
  if (!(Rec(vi)->state & kVIStateWantsTypeProp)) return Restore(kept);
  ProcessUpdateQueue(Rec(vi)->ds, vi, 0);
  OHeap fp = Heap(Rec(vi)->fpHeap);
  const int32 fpTop = fp && OHeapRoot(fp) ? kx::OHeapWord(fp, OHeapRoot(fp)) : 0;
  if (!(Rec(vi)->flags & kVIFlagInTransaction) && fpTop && Rec(vi)->ds) {
    if (TN().runTypePropTransaction) {
      TN().runTypePropTransaction(vi);
    } else {
      // The flag makes the inner call skip this branch and do the work. Without it the method
      // would call itself without end.
      Rec(vi)->flags |= kVIFlagInTransaction;
      PropagateVITypes(vi);
      Rec(vi)->flags &= ~kVIFlagInTransaction;
    }
    return Restore(kept);
  }
  if (TypePropPrecheck(vi)) return Restore(kept);
  bool suppressed = false;
  if (!(TN().undoGetOpenAction && TN().undoGetOpenAction(vi)) && !(Rec(vi)->flags2 & kVI2SuppressBackup)) {
    Rec(vi)->flags2 |= kVI2SuppressBackup;
    // Remembered so that only a flag set here is taken back at the end; one that the caller had
    // set stays.
    suppressed = true;
  }
  Rec(vi)->flags |= kVIFlagAllowDocMods;
  for (int32 pass = 0; Rec(vi)->state & kVIStateWantsTypeProp; ++pass) {
    // Passes 0 and 1 run; a request still standing at pass 2 is left in place and the loop gives
    // up rather than run forever.
    if (pass > 1) {
      DBPrintf("###### typeprop caused typeprop again, give up");
      break;
    }
    if (pass == 1) DBPrintf("###### typeprop caused typeprop, try again");
    OHeap bd = Heap(Rec(vi)->bdHeap);
    if (!bd) {
      // Dropping the request is what lets the continue below leave the loop.
      Rec(vi)->state &= ~kVIStateWantsTypeProp;
      Rec(vi)->flags |= kVIFlagCompileBad;
      SetBad(vi, 1);
      Busy();
      continue;
    }
    // Taken before the call, because PropagateVIHeaps clears these bits and the change could not
    // be seen afterwards.
    const bool wasBroken = (Rec(vi)->flags & kVIBrokenMask) != 0;
    const uInt32 warnBits = kVIFlagOverlapWarnings | kVIFlagTypePropWarnings;
    const bool hadWarnings = (Rec(vi)->flags & warnBits) != 0;
    // The right side runs before the left is read (the rule since C++17), so the bits cleared
    // inside the call are not written back from an old value.
    Rec(vi)->flags |= uInt32(PropagateVIHeaps(vi));
    const bool nowBroken = (Rec(vi)->flags & kVIBrokenMask) != 0;
    if (nowBroken) {
      SetOHeapCompactFloor(bd, 0);
      if (Heap(Rec(vi)->fpHeap)) SetOHeapCompactFloor(Heap(Rec(vi)->fpHeap), 0);
    }
    if (nowBroken != wasBroken) {
      SetBad(vi, nowBroken);
      // A VI that has just become whole needs compiling; one that was whole before is not asked
      // again here.
      if (!nowBroken) Rec(vi)->state |= kVIStateCompileNeeded;
    }
    // The execution state follows the broken bits; a VI file can bring them
    // apart, which is mended here rather than asserted.
    if (nowBroken != ((Rec(vi)->execState & kVIStateMask) == viBad) &&
        ((Rec(vi)->execState & kVIStateMask) == viIdle || (Rec(vi)->execState & kVIStateMask) == viBad)) {
      DBPrintf("PropagateVITypes: broken bits and execution state of \"%p\" disagree", Rec(vi)->name);
      SetBad(vi, nowBroken);
    }
    const bool hasWarnings = (Rec(vi)->flags & warnBits) != 0;
    if (hasWarnings != hadWarnings && Rec(vi)->fpHeap && CN().drawVIToolbarButton)
      CN().drawVIToolbarButton(vi, CN().viToolbarSlotGlyph ? CN().viToolbarSlotGlyph(Heap(Rec(vi)->fpHeap), 0) : 0, 0);
    // The output marks are renewed first, so that UpdateConnTM works on a pane that agrees with
    // this pass.
    MarkConPaneOutputs(vi);
    if (UpdateConnTM(vi)) {
      if (TN().helpRefreshForVI) TN().helpRefreshForVI(vi);
      if (CN().viDocModCallers)
        CN().viDocModCallers(vi, Rec(vi)->viType == kVITypeControl ? 0x10010000u : kDocModConnType);
    }
    if (Rec(vi)->viType == kVITypeNormal && TN().datalogRebuildType && TN().datalogRebuildType(vi) == 1 &&
        TN().docModRetrievers)
      TN().docModRetrievers(vi, kDocModConnType);
    Busy();
  }
  Rec(vi)->flags &= ~kVIFlagAllowDocMods;
  if (suppressed) Rec(vi)->flags2 &= ~kVI2SuppressBackup;
  if (CN().errListShowVI) CN().errListShowVI(nullptr);
  Restore(kept);
}

// ---- Wiring ----

namespace {
void LoaderPropagate(InstrHandle vi) { PropagateVITypes(vi); }
Bool32 TypesKept(OHeap heap) { return CheckOnly(heap) ? 1 : 0; }
int32 SignalStateOf(OHeap heap, int32 signal) { return WireState(heap, signal); }
// Fits the hooks' signature, which has no result; the flags are stored on the controller all the
// same.
void SetFlagsVoid(OHeap heap, int32 dco, int32 r) { SetTermTypeFlags(heap, dco, r); }
int32 CommonPropType(OHeap heap, int32 node, int32 queue) {
  return PropagateNodeOutputs(heap, node, reinterpret_cast<TypePropQueue *>(intptr_t(queue)));
}
}  // namespace

// Puts the handlers for diagrams, nodes, terminals and controllers in place, then the rules for
// particular nodes and the panel fitting, and last the hooks through which the compiler, the
// loader, the primitives and the external function nodes reach this code. It must run before any
// types are propagated.
void InstallTypeProp() {
  ObjSetMethod<kMsgPropType>(kClassDiagram, DiagramPropType);
  ObjSetMethod<kMsgPropType>(kClassStandardNode, PlainNodePropType);
  ObjSetMethod<kMsgPropType>(kClassTerminal, TermPropType);
  ObjSetMethod<kMsgPropType>(kClassFPTerminal, TermPropType);
  ObjSetMethod<kMsgPropType>(kClassDataController, DCOPropType);
  RegisterNodeTypeRules();
  RegisterPanelFitting();
  CompilerHooks().propagateVITypes = PropagateVITypes;
  LoadNeighbourHooks().propagateTypes = LoaderPropagate;
  PrimNeighbours &p = PrimHooks();
  p.typeProp[1] = PropTypeUnaryPrim;
  p.typeProp[2] = PropTypeBinaryPrim;
  p.typeProp[3] = PropTypeGroup3;
  p.typeProp[4] = PropTypeIOPrim;
  p.typeProp[5] = PropTypeArrayPrim;
  p.typeProp[6] = PropTypeGPIBPrim;
  p.commonPropType = CommonPropType;
  p.setTermTypeFlags = SetFlagsVoid;
  p.typesKept = TypesKept;
  p.signalState = SignalStateOf;
  EFNNeighbourHooks().setTermTypeFlags = SetFlagsVoid;
  EFNNeighbourHooks().typesKept = TypesKept;
}

// The check of the in-place decisions against the schedule (kxclump.h).
#include "kxclump.h"

#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxtypeprop.h"

#include "clumpstate.h"

using kxtp::List;
using kxtp::W;

namespace {

// Heap and controller together identify a buffer, since an in-place link can lead into a different
// heap and a controller word alone would not tell the two apart.
struct Buffer {
  OHeap heap;
  int32 dco;
  bool operator==(const Buffer &o) const { return heap == o.heap && dco == o.dco; }
};
struct BufferHash {
  size_t operator()(const Buffer &b) const { return std::hash<intptr_t>()(reinterpret_cast<intptr_t>(b.heap)) ^ size_t(b.dco); }
};

// The end of a record's chain, read only.
Buffer RootOf(CompileContext &c, OHeap heap, int32 dco) {
  Buffer at{heap, dco};
  // The step limit ends the walk even when the links form a cycle.
  for (int32 steps = 0; steps <= c.bk.book.used; ++steps) {
    const BookkeepRec *r = DCOBookkeepRec(c, at.heap, at.dco);
    if (!r || !r->inplaceDCO) break;
    at = {r->inplaceHeap, r->inplaceDCO};
  }
  return at;
}

// The first terminal in a wire's list is taken as its source. An unwired terminal gives 0, which
// is never in a Downstream set.
int32 WireSourceNode(OHeap heap, int32 term) {
  const int32 wire = W(heap, term, offsetof(TerminalRec, ownerSig));
  const std::vector<int32> terms = wire ? List(heap, W(heap, wire, kSigTermList)) : std::vector<int32>{};
  return terms.empty() ? 0 : W(heap, terms[0], offsetof(TerminalRec, owner));
}

// Nodes reached from `from` along its diagram's wires (itself included).
std::unordered_set<int32> Downstream(OHeap heap, int32 from) {
  std::unordered_set<int32> seen{from};
  std::vector<int32> todo{from};
  while (!todo.empty()) {
    const int32 n = todo.back();
    todo.pop_back();
    for (int32 t : NodeTerms(heap, n)) {
      const int32 wire = W(heap, t, offsetof(TerminalRec, ownerSig));
      const std::vector<int32> terms = wire ? List(heap, W(heap, wire, kSigTermList)) : std::vector<int32>{};
      // Only wires that this terminal starts are followed, so the walk never goes back upstream.
      if (terms.empty() || terms[0] != t) continue;
      for (size_t i = 1; i < terms.size(); ++i) {
        const int32 m = W(heap, terms[i], offsetof(TerminalRec, owner));
        // A node is queued only on its first insertion, so a loop of wires still terminates.
        if (m && seen.insert(m).second) todo.push_back(m);
      }
    }
  }
  return seen;
}

// Works in two passes: the first gathers every input's reads and the writes by node-list position,
// the second tests each write against the reads of the same buffer. Nested diagrams get their own
// tables, so positions are compared only within one diagram.
bool VerifyDiagram(CompileContext &c, OHeap heap, int32 diagram, std::string *why, int32 depth) {
  if (depth > 256) return true;
  const std::vector<int32> nodes = List(heap, W(heap, diagram, kDiagNodeList));
  struct Read {
    int32 pos, node, term;
  };
  std::unordered_map<Buffer, std::vector<Read>, BufferHash> reads;
  std::vector<std::pair<Buffer, Read>> writes;
  for (size_t p = 0; p < nodes.size(); ++p) {
    const int32 node = nodes[p];
    for (int32 t : NodeTerms(heap, node)) {
      if (TypePropTermDir(heap, t) != 2) continue;
      OHeap dh = nullptr;
      int32 dco = 0;
      GetTermDataController(heap, t, &dh, &dco);
      const BookkeepRec *r = dh && dco ? DCOBookkeepRec(c, dh, dco) : nullptr;
      if (!r) continue;
      const Buffer root = RootOf(c, dh, dco);
      const Read read{int32(p), node, t};
      reads[root].push_back(read);
      // A view (an unbundled element, an indexed element) lies in its
      // input's storage: reading it reads that buffer too.
      Buffer at = root;
      OHeap ih = nullptr;
      int32 in = 0;
      // Each hop goes from a view to its input's root, so reading an element of an element counts
      // as a read of both enclosing buffers.
      for (int32 hops = 0; hops < 1024 && ControllerViewedInput(at.heap, at.dco, &ih, &in); ++hops) {
        at = RootOf(c, ih, in);
        reads[at].push_back(read);
      }
      if (r->spare == kBKSpareTookBuffer && r->inplaceDCO) writes.push_back({root, read});
    }
    if (p == 0 || !kxtp::Is(heap, node, kClassStructureNode)) continue;
    for (int32 sub : List(heap, W(heap, node, kStructDiagramList)))
      if (kxtp::Is(heap, sub, kClassDiagram) && !VerifyDiagram(c, heap, sub, why, depth + 1)) return false;
  }
  for (const auto &[buffer, w] : writes) {
    const std::unordered_set<int32> after = Downstream(heap, w.node);
    for (const Read &r : reads[buffer]) {
      // Say the writer is at position 3. A reader at 1 has already run. A reader at 5 passes if
      // its wire comes from the writer or a node downstream of it, but fails if its wire comes
      // from an unrelated node at 2, whose value was overwritten.
      if (r.node == w.node || r.pos < w.pos || after.count(WireSourceNode(heap, r.term))) continue;
      if (why)
        *why = "node " + std::to_string(r.node) + " reads the buffer of controller " + std::to_string(buffer.dco) +
               " after node " + std::to_string(w.node) + " wrote into it";
      return false;
    }
  }
  return true;
}

}  // namespace

// A VI without a block diagram heap or top diagram passes, having nothing to compare. The text in
// why is set only on failure, and why may be null.
bool VerifyInplaceSchedule(CompileContext &c, InstrHandle vi, std::string *why) {
  OHeap bd = reinterpret_cast<OHeap>(Rec(vi)->bdHeap);
  if (!bd || !*bd || !OHeapRoot(bd)) return true;
  const int32 top = kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord);
  if (!kxtp::Is(bd, top, kClassDiagram)) return true;
  return VerifyDiagram(c, bd, top, why, 0);
}

// The debug tables of a VI compiled with debugging support (kxgendebug.h).
#include "kxgendebug.h"

#include <cstring>

#include "kxallocsup.h"
#include "kxbackend.h"
#include "kxbreakpts.h"
#include "kxclasses.h"
#include "kxcompctx.h"
#include "kxdataspace.h"
#include "kxgencopy.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxtypeprop.h"

namespace {

// Emits the code that stores the address and entry count of a node table and a wire table in four
// data space words, and writes the wire entries themselves into the data image. A wire's number is
// its place, from 1, in a walk of the diagrams down from the top one. The table and the index
// lookup both use that walk, so they agree only while the diagrams and their lists stay unchanged
// between them.
constexpr int32 I32 = 3;
constexpr int32 kDSWireCount = 440, kDSWireTable = 444, kDSNodeCount = 448, kDSNodeTable = 452;
constexpr int32 kWireEntry = 12;
constexpr int32 kMaxDepth = 64;

std::vector<int32> List(OHeap heap, int32 list) {
  std::vector<int32> v;
  const int32 n = list && ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0;
  for (int32 i = 0; i < n; ++i) v.push_back(ObjListEntry(heap, list, i));
  return v;
}

// Lists a diagram's own wires before those of the diagrams nested in its structures; changing this
// order renumbers the wires.
void Walk(OHeap bd, int32 diagram, int32 depth, std::vector<int32> &out) {
  if (!diagram || depth > kMaxDepth || !kx::ObjBodyFits(bd, diagram, kDiagSignalList + 4)) return;
  for (int32 w : List(bd, kxtp::W(bd, diagram, kDiagSignalList))) out.push_back(w);
  for (int32 node : List(bd, kxtp::W(bd, diagram, kDiagNodeList)))
    if (kx::ObjBodyFits(bd, node, kStructDiagramList + 4) && kxtp::Is(bd, node, kClassStructureNode))
      for (int32 d : List(bd, kxtp::W(bd, node, kStructDiagramList))) Walk(bd, d, depth + 1, out);
}

// The value a wire carries: where its source terminal's controller keeps it.
struct WireEntry {
  int32 where = 0, tmOffset = 0, node = 0;
};
// Only the first terminal in the wire's list is asked. An early return leaves zeros, while an
// operand of neither kind below leaves just the location zero.
WireEntry EntryOf(OHeap bd, int32 wire) {
  WireEntry e;
  const std::vector<int32> terms = List(bd, kxtp::W(bd, wire, kSigTermList));
  if (terms.empty() || !kx::ObjBodyFits(bd, terms[0], int32(sizeof(TerminalRec)))) return e;
  OHeap heap = nullptr;
  int32 dco = 0;
  GetTermDataController(bd, terms[0], &heap, &dco);
  if (!heap || !dco) return e;
  const TypedLocation l = GenDCOLocation(heap, dco);
  // The offset shares its word with the through-pointer flag, so one reaching into the top two
  // bits is refused.
  if (l.disp < 0 || l.disp > 0x3FFFFFFF) return e;
  if (l.operand == kOpDS)
    e.where = l.disp;
  else if (l.operand == kOpPtrInd)
    e.where = int32(uInt32(l.disp) | kWireValueThroughPointer);
  e.tmOffset = l.tmOffset;
  const int32 node = kx::ObjRec<TerminalRec>(bd, terms[0])->owner;
  const int32 number = node ? NodeDebugIndex(bd, node) : -1;
  e.node = number > 0 ? number : 0;
  return e;
}

int32 TopDiagram(OHeap bd) {
  const int32 root = bd ? OHeapRoot(bd) : 0;
  return root ? kx::OHeapWord(bd, root + 4 * kRootTopWord) : 0;
}

}  // namespace

std::vector<int32> GenProbedWires(OHeap bd) {
  std::vector<int32> out;
  if (bd) Walk(bd, TopDiagram(bd), 0, out);
  return out;
}

int32 GenWireProbeIndex(OHeap bd, int32 wire) {
  const std::vector<int32> wires = GenProbedWires(bd);
  for (size_t i = 0; i < wires.size(); ++i)
    if (wires[i] == wire) return int32(i) + 1;
  return -1;
}

void GenDebugTables(CodeGenState &g) {
  // Without a node table all four words, 440 to 452, are cleared, so neither table is announced.
  if (g.nodeTable < kDataSpaceHeaderSize || !g.ctx) {
    for (int32 at = kDSWireCount; at <= kDSNodeTable; at += 4) EncMov(I32, kOpImm, 0, kOpDS, at);
    return;
  }
  EncLea(kOpDS, g.nodeTable, OpReg(kEAX));
  EncMov(I32, OpReg(kEAX), 0, kOpDS, kDSNodeTable);
  EncMov(I32, kOpImm, g.ctx->bk.counts.nodes + 1, kOpDS, kDSNodeCount);
  OHeap bd = g.vi && Rec(g.vi)->bdHeap ? reinterpret_cast<OHeap>(Rec(g.vi)->bdHeap) : nullptr;
  const std::vector<int32> wires = GenProbedWires(bd);
  // Entry 0 belongs to no wire: five wires take six entries, 72 bytes.
  const int32 count = int32(wires.size()) + 1;
  // Comparing with the earlier error count tells a failure of this allocation from older errors.
  const uInt32 before = g.ctx->errors;
  const int32 table = DSAllocBlock(*g.ctx, kWireEntry * count, kTMEntryFlag, 4);
  if (g.ctx->errors != before || table < kDataSpaceHeaderSize) {
    g.errors |= kGenErrLists;
    return;
  }
  EncLea(kOpDS, table, OpReg(kEAX));
  EncMov(I32, OpReg(kEAX), 0, kOpDS, kDSWireTable);
  EncMov(I32, kOpImm, count, kOpDS, kDSWireCount);
  // The entries are known now: they go into the data image, which every
  // data space of the VI starts from, rather than into INIT's code.
  if (!g.errors && g.ctx->alloc.dsHandle && table + kWireEntry * count <= g.ctx->alloc.dsCapacity) {
    for (int32 i = 1; i < count; ++i) {
      const WireEntry e = EntryOf(bd, wires[size_t(i - 1)]);
      const int32 words[3] = {e.where, e.tmOffset, e.node};
      // The handle is dereferenced afresh for each entry, so no raw pointer is held across
      // EntryOf.
      std::memcpy(*g.ctx->alloc.dsHandle + table + kWireEntry * i, words, sizeof words);
    }
  }
}

// Scheduling and clumping over diagrams loaded from VI files: a VI made by
// the test VI builder whose diagram holds the nodes and wires the input
// describes (plain nodes, break nodes, primitives writing into an input,
// sub-VI calls with the callee's modification words), its stored fire
// counts as the input says, its diagram heap then damaged, loaded and
// clumped.
//
// Input: a node count byte (1 to 8); per node four bytes: a kind (0 plain,
// 1 and 2 plain with break bit 0x100 or 0x80, 3 a primitive writing its
// array input with its output reusing it, 4 a sub-VI call), a type choice,
// a fire count (0 the right one, else the byte - 1) and the callee's word
// of a call's output (the input's word is 0x200 when its bit 0 is set); a
// wire count byte (0 to 12); per wire three bytes (source node, sink node,
// sink terminal); then edits of four bytes of the diagram heap: an
// operation (bit 0: change a byte, else cut short), a 16-bit offset and a
// value.
//
// Whatever the file holds, the load succeeds or fails; a loaded VI is
// clumped without a crash or a write past a table; a clump that ends
// without a compile failure passes the replay of its in-place decisions;
// nothing of the VI is left.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "diagbuild.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxclump.h"
#include "kxcompiler.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxobjlist.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"
#include "vibuilder.h"
#include "vifuzz.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

using vibuild::Bytes;

const std::vector<Bytes> &Palette() {
  static const std::vector<Bytes> p = {
      {4, 0, kTDI32, 0},
      {14, 0, kTDArray, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, kTDF64, 0},
      {8, 0, kTDString, 0, 0xFF, 0xFF, 0xFF, 0xFF},
      {14, 0, kTDCluster, 0, 2, 0, 4, 0, kTDI32, 0, 4, 0, kTDF64, 0},
  };
  return p;
}

struct NodeSpec {
  int32 kind, type, fire, mods;
};
struct WireSpec {
  int32 source, sink, term;
};

// The callee words of the sub-VI calls, by the call's place in the list.
std::vector<std::vector<int16>> &CalleeMods() {
  static std::vector<std::vector<int16>> m;
  return m;
}

int32 CalleeModsOf(OHeap heap, int32 node, int16 *mods, int32 capacity) {
  const int32 diagram = kx::OHeapWord(heap, node + 4);
  const std::vector<int32> nodes = kxtp::List(heap, kxtp::W(heap, diagram, kDiagNodeList));
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i] != node || i >= CalleeMods().size()) continue;
    const std::vector<int16> &w = CalleeMods()[i];
    for (size_t k = 0; k < w.size() && int32(k) < capacity; ++k) mods[k] = w[k];
    return int32(w.size());
  }
  return -1;
}

void Build(OHeap bd, const std::vector<NodeSpec> &nodes, const std::vector<WireSpec> &wires) {
  diagbuild::Diagram d(bd);
  std::vector<int32> made;
  for (const NodeSpec &s : nodes) {
    const int32 cls = s.kind == 3 ? kClassFunction : s.kind == 4 ? kClassSubVI : kClassStandardNode;
    const int32 n = d.Node(cls);
    const int32 inCls = s.kind == 3 ? kClassParameter : kClassBlockDiagDataController;
    d.Term(n, d.DCO(inCls, s.type, s.kind == 3 ? kDCOLends : 0));
    const int32 out = d.DCO(inCls, s.type, kDCOOutput);
    if (s.kind == 3) kx::ObjRec<ParameterRec>(bd, out)->ip = 1;
    d.Term(n, out);
    if (s.kind == 1) diagbuild::Word(bd, n, 0) |= kNodeBreakLoop;
    if (s.kind == 2) diagbuild::Word(bd, n, 0) |= kNodeBreakAsync;
    made.push_back(n);
  }
  for (const WireSpec &w : wires) {
    const int32 sinkNode = made[size_t(w.sink % int32(made.size()))];
    const int32 sink = d.TermAt(sinkNode, 0);
    if (kx::ObjRec<TerminalRec>(bd, sink)->ownerSig) continue;
    const int32 from = w.source % int32(made.size() + 1);
    const int32 source = from == int32(made.size()) ? d.Source(1) : d.TermAt(made[size_t(from)], 1);
    if (const int32 old = kx::ObjRec<TerminalRec>(bd, source)->ownerSig) {
      diagbuild::Append(bd, old, kSigTermList, sink);
      kx::ObjRec<TerminalRec>(bd, sink)->ownerSig = old;
      continue;
    }
    d.Wire(source, {sink});
  }
  const std::vector<int32> list = kxtp::List(bd, diagbuild::Word(bd, d.obj, kDiagNodeList));
  for (size_t i = 0; i < list.size(); ++i) {
    int16 sinks = i == 0 ? 1 : 0;
    for (int32 t : kxtp::List(bd, diagbuild::Word(bd, list[i], kNodeTermList)))
      if (TypePropTermDir(bd, t) == 2) sinks++;
    if (i > 0 && nodes[i - 1].fire) sinks = int16(nodes[i - 1].fire - 1);
    std::memcpy(*bd + list[i] + kNodeFireCount, &sinks, 2);
  }
}

void Start() {
  kxfuzz::StartForPrimitiveVIs(KX_MAIN_RSC);
  static const bool installed = [] {
    InstallTypeProp();
    InstallClumper();
    CompilerHooks().subVIConnMods = CalleeModsOf;
    return true;
  }();
  (void)installed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Start();
  if (size < 2 || size > 1 + 8 * 4 + 1 + 12 * 3 + 4 * 32) return 0;
  const size_t count = 1 + data[0] % 8;
  if (size < 2 + 4 * count) return 0;
  std::vector<NodeSpec> nodes;
  CalleeMods().assign(1, {});
  for (size_t n = 0; n < count; ++n) {
    const uint8_t *d = data + 1 + 4 * n;
    nodes.push_back({d[0] % 5, 1 + d[1] % 4, d[2] % 8, d[3]});
    CalleeMods().push_back({int16((d[3] & 1) ? 0x200 : 0), int16(d[3] & 0x80 ? 0x400 | (d[3] & 0x8F) : 0)});
  }
  size_t at = 1 + 4 * count;
  const size_t wireCount = data[at++] % 13;
  if (size < at + 3 * wireCount) return 0;
  std::vector<WireSpec> wires;
  for (size_t w = 0; w < wireCount; ++w, at += 3) wires.push_back({data[at], data[at + 1], data[at + 2]});
  Check(InitLinker() == 0);
  vibuild::VIBuilder b("clumped.vi");
  b.Panel().TypeList(Palette()).Diagram([nodes, wires](OHeap bd) { Build(bd, nodes, wires); });
  for (; at + 4 <= size; at += 4) {
    const int32 offset = (data[at + 1] << 8) | data[at + 2];
    if (data[at] & 1) b.FlipByte(vibuild::kBDHP, offset, data[at + 3] ? data[at + 3] : 1);
    else b.Truncate(vibuild::kBDHP, offset);
  }
  kxfuzz::LoadWrittenVI(b, "clump.vi", [](int32, InstrHandle vi) {
    if (!vi) return;
    LoadVIHeaps(vi);
    OHeap fp = reinterpret_cast<OHeap>(Rec(vi)->fpHeap), bd = reinterpret_cast<OHeap>(Rec(vi)->bdHeap);
    if (!fp || !bd) return;
    CompileContext c;
    c.vi = vi;
    if (InitBookkeeping(c, vi) != 0) return;
    BeginOHeapMarks(fp, 2);
    BeginOHeapMarks(bd, 2);
    {
      ActiveCompileScope scope(c);
      ClumpVI(c, vi);
      std::string why;
      if (!c.errors) Check(VerifyInplaceSchedule(c, vi, &why));
    }
    EndOHeapMarks(fp);
    EndOHeapMarks(bd);
    DisposeBookkeeping(c);
  });
  Check(FirstVIInList() == nullptr);
  ExitLinker();
  kx::ClearRaisedFailures();
  return 0;
}

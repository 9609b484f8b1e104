// Type propagation over diagrams loaded from VI files: a VI made by the test
// VI builder whose diagram holds the nodes and wires the input describes,
// over a type list of eight types, its diagram and type resources then
// damaged as the input says, loaded with LoadInstrument and propagated.
//
// Input: a node count byte (1 to 6); per node three bytes: a kind (0 a
// plain node, else a unary primitive, row kind - 1 modulo 92) and two type
// choices (inputs, outputs); a wire count byte (0 to 8); per wire three
// bytes: the source (bit 7 set: a constant of type choice & 7 on the
// diagram's boundary; else node byte modulo the count, its first output),
// the sink node and the sink terminal; then edits of five bytes: an
// operation (bit 0: change a byte, else cut short; bit 1: the type heap,
// else the diagram heap), a 16-bit offset and a value.
//
// Whatever the file holds, the load succeeds or fails; a loaded VI is
// propagated to its end without a consistency failure, and ends good or
// broken with its execution state agreeing; nothing of the VI is left.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "diagbuild.h"
#include "kxclasses.h"
#include "kxcompiler.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxobjlist.h"
#include "kxprim.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"
#include "propfuzz.h"
#include "vibuilder.h"
#include "vifuzz.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

using vibuild::Bytes;

// The type list: IDs 1 to 8.
const std::vector<Bytes> &Palette() {
  static const std::vector<Bytes> p = {
      {4, 0, kTDI32, 0},
      {4, 0, kTDF64, 0},
      {8, 0, kTDString, 0, 0xFF, 0xFF, 0xFF, 0xFF},
      {14, 0, kTDArray, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, kTDF64, 0},
      {4, 0, kTDCF64, 0},
      {4, 0, kTDBool, 0},
      {4, 0, kTDU16, 0},
      {14, 0, kTDCluster, 0, 2, 0, 4, 0, kTDI32, 0, 4, 0, kTDF64, 0},
  };
  return p;
}

struct NodeSpec {
  int32 kind, in, out;
};
struct WireSpec {
  int32 source, sink, term;
};

void Build(OHeap bd, const std::vector<NodeSpec> &nodes, const std::vector<WireSpec> &wires) {
  diagbuild::Diagram d(bd);
  std::vector<int32> made;
  for (const NodeSpec &s : nodes) {
    if (s.kind == 0) {
      const int32 n = d.Node(kClassStandardNode);
      d.Term(n, d.DCO(kClassBlockDiagDataController, s.in));
      d.Term(n, d.DCO(kClassBlockDiagDataController, s.out, kDCOOutput));
      made.push_back(n);
      continue;
    }
    const int32 index = PrimIndexFromResID(PrimResIDFromCode(kUnaryPrims[(s.kind - 1) % 92].code));
    const int32 n = d.Node(kClassFunction);
    FunctionRec *f = kx::ObjRec<FunctionRec>(bd, n);
    f->resID = static_cast<int16>(PrimResID(index));
    f->index = static_cast<int16>(index);
    for (int32 i = 0; i < PrimRealTermCount(index); ++i) {
      const int32 slot = PrimTermSlot(index, i);
      const bool output = PrimTermFlags(index, slot) & kPrimSlotOutput;
      const int32 parm = d.DCO(kClassParameter, output ? s.out : s.in, output ? kDCOOutput : 0);
      kx::ObjRec<ParameterRec>(bd, parm)->p = static_cast<int16>(index);
      kx::ObjRec<ParameterRec>(bd, parm)->c = static_cast<uInt8>(slot);
      d.Term(n, parm);
    }
    made.push_back(n);
  }
  for (const WireSpec &w : wires) {
    const int32 sinkNode = made[size_t(w.sink % int32(made.size()))];
    const int32 count = ObjListCount(bd, diagbuild::Word(bd, sinkNode, kNodeTermList));
    if (count == 0) continue;
    const int32 sink = d.TermAt(sinkNode, w.term % count);
    if (kx::ObjRec<TerminalRec>(bd, sink)->ownerSig) continue;
    int32 source;
    if (w.source & 0x80) {
      source = d.Constant(1 + (w.source & 7));
    } else {
      const int32 from = made[size_t(w.source % int32(made.size()))];
      source = 0;
      for (int32 i = 0; !source && i < ObjListCount(bd, diagbuild::Word(bd, from, kNodeTermList)); ++i)
        if (kx::ObjRec<DataControllerRec>(bd, d.DCOAt(from, i))->flags & kDCOOutput) source = d.TermAt(from, i);
      if (!source) continue;
      if (const int32 old = kx::ObjRec<TerminalRec>(bd, source)->ownerSig) {
        diagbuild::Append(bd, old, kSigTermList, sink);
        kx::ObjRec<TerminalRec>(bd, sink)->ownerSig = old;
        continue;
      }
    }
    d.Wire(source, {sink});
  }
}

void Start() { kxfuzz::StartTypeProp(KX_MAIN_RSC); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Start();
  if (size < 2 || size > 1 + 6 * 3 + 1 + 8 * 3 + 5 * 32) return 0;
  const size_t count = 1 + data[0] % 6;
  if (size < 2 + 3 * count) return 0;
  std::vector<NodeSpec> nodes;
  for (size_t n = 0; n < count; ++n) {
    const uint8_t *d = data + 1 + 3 * n;
    nodes.push_back({d[0] % 93, 1 + d[1] % 8, 1 + d[2] % 8});
  }
  size_t at = 1 + 3 * count;
  const size_t wireCount = data[at++] % 9;
  if (size < at + 3 * wireCount) return 0;
  std::vector<WireSpec> wires;
  for (size_t w = 0; w < wireCount; ++w, at += 3) wires.push_back({data[at], data[at + 1], data[at + 2]});
  Check(InitLinker() == 0);
  vibuild::VIBuilder b("typed.vi");
  b.State(kVIStateTypePropNeeded).Panel().TypeList(Palette()).Diagram([nodes, wires](OHeap bd) {
    Build(bd, nodes, wires);
  });
  for (; at + 5 <= size; at += 5) {
    const int32 type = (data[at] & 2) ? vibuild::kDTHP : vibuild::kBDHP;
    const int32 offset = (data[at + 1] << 8) | data[at + 2];
    if (data[at] & 1) b.FlipByte(type, offset, data[at + 3] ? data[at + 3] : 1);
    else b.Truncate(type, offset);
  }
  kxfuzz::PropagateWrittenVI(b, "typeprop.vi");
  return 0;
}

// One primitive node of groups 2 to 6 typed with constants of fuzzed types:
// a VI made by the test VI builder whose diagram holds the node and a
// constant on each chosen input, its type list the fuzzed descriptors,
// written, loaded with LoadInstrument and propagated.
//
// Input: two bytes choosing the primitive (a row of groups 2 to 6, modulo
// the table), a flags byte (bit 0 node flag 0x80000, bit 1 0x400000), a
// descriptor count (modulo 5) and that many descriptors, each after a
// 16-bit length (its size word set to that length); then pairs of bytes:
// a terminal (modulo the node's) and a type choice (modulo the descriptor
// count plus two, so that an id past the VI's type list is also wired).
//
// Whatever the descriptors hold, the write succeeds or fails; a loaded VI is
// propagated to its end without a consistency failure and ends good or
// broken with its execution state agreeing; nothing of the VI is left.
#include <stdint.h>
#include <stdlib.h>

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

struct Wired {
  int32 term, type;
};

void Build(OHeap bd, int32 index, int32 flags, const std::vector<Wired> &wires) {
  diagbuild::Diagram d(bd);
  const int32 n = d.Node(kClassFunction);
  FunctionRec *f = kx::ObjRec<FunctionRec>(bd, n);
  f->resID = static_cast<int16>(PrimResID(index));
  f->index = static_cast<int16>(index);
  f->flags |= flags;
  for (int32 i = 0; i < PrimRealTermCount(index); ++i) {
    const int32 slot = PrimTermSlot(index, i);
    const bool output = PrimTermFlags(index, slot) & kPrimSlotOutput;
    const int32 parm = d.DCO(kClassParameter, 0, output ? kDCOOutput : 0);
    kx::ObjRec<ParameterRec>(bd, parm)->p = static_cast<int16>(index);
    kx::ObjRec<ParameterRec>(bd, parm)->c = static_cast<uInt8>(slot);
    d.Term(n, parm);
  }
  const int32 count = ObjListCount(bd, diagbuild::Word(bd, n, kNodeTermList));
  for (const Wired &w : wires) {
    if (count == 0) return;
    const int32 sink = d.TermAt(n, w.term % count);
    if (kx::ObjRec<TerminalRec>(bd, sink)->ownerSig) continue;
    if (kx::ObjRec<DataControllerRec>(bd, d.DCOAt(n, w.term % count))->flags & kDCOOutput) continue;
    d.Wire(d.Constant(w.type, (w.term & 0x80) != 0), {sink});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kxfuzz::StartTypeProp(KX_MAIN_RSC);
  if (size < 4 || size > 4096) return 0;
  const int32 index = int32((data[0] | (data[1] << 8)) % PrimRowCount());
  const int32 group = PrimGroup(index);
  if (group < 2 || group > 6) return 0;
  const int32 flags = ((data[2] & 1) ? 0x80000 : 0) | ((data[2] & 2) ? 0x400000 : 0);
  const size_t types = data[3] % 5;
  size_t at = 4;
  std::vector<Bytes> list;
  for (size_t t = 0; t < types; ++t) {
    if (at + 2 > size) return 0;
    const size_t n = size_t(data[at]) | (size_t(data[at + 1]) << 8);
    at += 2;
    if (n < 4 || at + n > size) return 0;
    list.emplace_back(data + at, data + at + n);
    // A descriptor in memory is as long as its size word says: the type
    // manager is handed only whole ones (what they hold is its to check).
    kx::TDPut16(list.back().data(), int32(n));
    at += n;
  }
  std::vector<Wired> wires;
  for (; at + 2 <= size && wires.size() < 8; at += 2)
    wires.push_back({data[at], 1 + int32(data[at + 1] % (types + 2))});
  Check(InitLinker() == 0);
  vibuild::VIBuilder b("node.vi");
  b.State(kVIStateTypePropNeeded).Panel().TypeList(list).Diagram([index, flags, wires](OHeap bd) {
    Build(bd, index, flags, wires);
  });
  kxfuzz::PropagateWrittenVI(b, "primnode.vi");
  return 0;
}

// Diagram heaps holding primitive nodes as older engines saved them: a VI
// made by the test VI builder whose diagram holds the nodes the input
// describes, its diagram resource then damaged as the input says, loaded
// with LoadInstrument and its diagram on demand; every primitive node that
// loaded is then converted as the conversion pass would.
//
// Input: a version byte (a row of kVersions), a node count byte (1 to 4),
// then per node six bytes: a 16-bit row choice (bit 15 clear: the row of
// that number modulo the table; set: the low 15 bits as a raw resID, most
// of which no row carries), the 16-bit stored table index, a terminal count
// byte (0 to 16) and a wire mask byte (terminal n wired when bit n & 7 is
// set); then edits of five bytes each of the diagram resource: an operation
// (change a byte, cut short), a 16-bit offset and a value.
//
// Whatever the file holds, the load succeeds or fails with a load error; a
// loaded node's index names the row of its resID; no consistency failure is
// raised by loading or converting; nothing of the VI is left afterwards.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "kxclasses.h"
#include "kxdiagedit.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxobjlist.h"
#include "kxprim.h"
#include "kxprimconvert.h"
#include "kxtypemgr.h"
#include "vibuilder.h"
#include "vifuzz.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

const VIVersionCode kVersions[] = {0x03202000, 0x03202008, 0x04006001, 0x04006010, 0x04502000,
                                   0x04502053, 0x05004010, 0x05006026, 0x05008000, kEngineVersion};

struct NodeSpec {
  int32 resID, index, terms, wires;
};

void AddNode(OHeap bd, const NodeSpec &s) {
  const uInt8 fn[] = "\x08" "Function";
  const int32 node = ObjNew(bd, fn, 0);
  Check(node != 0);
  int32 list = NewOHeapObj(bd, 4 + 4 * (s.terms ? s.terms : 1), kClassList);
  Check(list != 0);
  kx::OHeapWord(bd, list) = s.terms;
  for (int32 i = 0; i < s.terms; ++i) {
    const int32 parm = ObjNew(bd, reinterpret_cast<const uInt8 *>("\x09" "Parameter"), 0);
    const int32 term = ObjNew(bd, reinterpret_cast<const uInt8 *>("\x08" "Terminal"), 0);
    Check(parm && term);
    kx::ObjRec<TerminalRec>(bd, term)->owner = node;
    kx::ObjRec<TerminalRec>(bd, term)->dco = parm;
    kx::ObjRec<ParameterRec>(bd, parm)->dco.owner = term;
    kx::ObjRec<ParameterRec>(bd, parm)->p = static_cast<int16>(s.index);
    kx::ObjRec<ParameterRec>(bd, parm)->c = static_cast<uInt8>(i);
    kx::OHeapWord(bd, list + 4 + 4 * i) = term;
    if (s.wires & (1 << (i & 7))) {
      // A wire from a controller of its own.
      const int32 dco = ObjNew(bd, reinterpret_cast<const uInt8 *>("\x17" "BlockDiagDataController"), 0);
      const int32 src = ObjNew(bd, reinterpret_cast<const uInt8 *>("\x08" "Terminal"), 0);
      const int32 wire = ObjNew(bd, reinterpret_cast<const uInt8 *>("\x06" "Signal"), 0);
      int32 terms = NewOHeapObj(bd, 12, kClassList);
      Check(dco && src && wire && terms);
      kx::OHeapWord(bd, terms) = 0;
      Check(ObjListInsert(bd, &terms, src, 0) == 0 && ObjListInsert(bd, &terms, term, 1) == 0);
      kx::ObjRec<TerminalRec>(bd, src)->dco = dco;
      kx::ObjRec<TerminalRec>(bd, src)->ownerSig = wire;
      kx::ObjRec<TerminalRec>(bd, term)->ownerSig = wire;
      kx::OHeapWord(bd, wire + 8) = terms;
    }
  }
  FunctionRec *f = kx::ObjRec<FunctionRec>(bd, node);
  f->termList = list;
  f->resID = static_cast<int16>(s.resID);
  f->index = static_cast<int16>(s.index);
  const Rect b{100, 100, 132, 132};
  f->bounds = b;
  kx::ObjScratch(bd, node) = 1;
}

std::vector<int32> gFunctions;
int32 CollectFunction(OHeap heap, int32 obj) {
  if (OHeapObjClass(heap, obj) == kClassFunction) gFunctions.push_back(obj);
  return 0;
}

void Start() { kxfuzz::StartForPrimitiveVIs(KX_MAIN_RSC); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Start();
  if (size < 2 || size > 2 + 4 * 6 + 5 * 32) return 0;
  const VIVersionCode version = kVersions[data[0] % (sizeof kVersions / sizeof kVersions[0])];
  const size_t count = 1 + data[1] % 4;
  if (size < 2 + 6 * count) return 0;
  std::vector<NodeSpec> nodes;
  for (size_t n = 0; n < count; ++n) {
    const uint8_t *d = data + 2 + 6 * n;
    const int32 choice = (d[0] << 8) | d[1];
    NodeSpec s;
    s.resID = (choice & 0x8000) ? (choice & 0x7FFF) : PrimResID(choice % PrimRowCount());
    s.index = static_cast<int16>((d[2] << 8) | d[3]);
    s.terms = d[4] % 17;
    s.wires = d[5];
    nodes.push_back(s);
  }
  Check(InitLinker() == 0);
  vibuild::VIBuilder b("prims.vi");
  b.Version(version).Types().Diagram([nodes](OHeap bd) {
    for (const NodeSpec &s : nodes) AddNode(bd, s);
  });
  for (size_t at = 2 + 6 * count; at + 5 <= size; at += 5) {
    const int32 offset = (data[at + 1] << 8) | data[at + 2];
    if (data[at] % 2) b.FlipByte(vibuild::kBDHP, offset, data[at + 3] ? data[at + 3] : 1);
    else b.Truncate(vibuild::kBDHP, offset);
  }
  kx::ClearRaisedFailures();
  kxfuzz::LoadWrittenVI(b, "primload.vi", [](int32, InstrHandle vi) {
    if (!vi) return;
    LoadVIHeaps(vi);
    if (OHeap bd = reinterpret_cast<OHeap>(reinterpret_cast<InstrRec *>(*vi)->bdHeap)) {
      gFunctions.clear();
      IterOHeapObjs(bd, CollectFunction);
      const std::vector<int32> found = gFunctions;
      for (int32 node : found) {
        const FunctionRec *f = kx::ObjRec<FunctionRec>(bd, node);
        Check(f->index >= 0 && f->index < PrimRowCount() && PrimResID(f->index) == f->resID);
      }
      Check(kx::CountRaised(kx::RaisedFailure::Assertion) == 0);
      // Nodes the conversion removes are not converted again.
      DiagEditJournal().clear();
      for (int32 node : found) {
        bool removed = false;
        for (const DiagEdit &e : DiagEditJournal()) removed |= e.kind == kEditRemoveNode && e.a == node;
        if (!removed) MutatePrim(bd, node);
      }
      Check(kx::CountRaised(kx::RaisedFailure::Assertion) == 0);
      DiagEditJournal().clear();
    }
  });
  Check(FirstVIInList() == nullptr);
  ExitLinker();
  kx::ClearRaisedFailures();
  return 0;
}

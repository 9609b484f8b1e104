// The slot-45 rules of the diagram's node and controller classes, and the
// type helpers they share (kxtypeprop.h).
#include <algorithm>
#include <cstring>

#include "kxclasses.h"
#include "kxinstr.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxtypeprop.h"
#include "mgerrors.h"

using namespace kxtp;

// ---- Type helpers ----

namespace {
bool IsArrayCode(int32 c) { return c == kTDArray || c == kTDArrayView; }
bool IsClusterCode(int32 c) { return c == kTDCluster || c == kTDUnion; }
}  // namespace

int32 TDSimplerThan(ConstTDPtr a, ConstTDPtr b) {
  if (!a || !b) return 0;
  a = TDStripNames(a);
  b = TDStripNames(b);
  const int32 ca = TDCode(a), cb = TDCode(b);
  if (IsArrayCode(ca)) {
    if (IsArrayCode(cb)) {
      if (TDCount(a) != TDCount(b)) return TDCount(a) < TDCount(b);
      return TDSimplerThan(TDArrayElem(a), TDArrayElem(b));
    }
    return IsClusterCode(cb) && TDSize(a) < TDSize(b);
  }
  if (IsClusterCode(ca)) {
    if (ca == cb) {
      if (TDCount(a) != TDCount(b)) return TDCount(a) < TDCount(b);
      ConstTDPtr ea = a + 6, eb = b + 6;
      for (int32 i = 0; i < TDCount(a); ++i, ea += TDSize(ea), eb += TDSize(eb))
        if (TDSimplerThan(ea, eb)) return 1;
      return 0;
    }
    if (IsArrayCode(cb)) return TDSize(a) < TDSize(b);
    return 0;
  }
  if (ca == kTDRefnum) return IsArrayCode(cb) || IsClusterCode(cb);
  return IsArrayCode(cb) || IsClusterCode(cb) || cb == kTDRefnum;
}

Bytes TDAddDims(ConstTDPtr td, int32 n) {
  if (!td) return {};
  const Bytes whole(td, td + TDSize(td));
  if (n == 0) return whole;
  ConstTDPtr arr = TDStripNames(td);
  const bool isArray = IsArrayCode(TDCode(arr));
  if (n > 0) {
    Bytes b = {0, 0, uInt8(kTDArray), 0, 0, 0};
    ConstTDPtr elem = td;
    int32 had = 0;
    if (isArray) {
      had = TDCount(arr);
      elem = TDArrayElem(arr);
    }
    if (had + n > 64) return {};
    kx::TDPut16(b.data() + 4, had + n);
    for (int32 i = 0; i < had + n; ++i) b.insert(b.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    b.insert(b.end(), elem, elem + TDSize(elem));
    kx::TDPut16(b.data(), int32(b.size()));
    return b;
  }
  if (!isArray) return {};
  const int32 had = TDCount(arr), keep = had + n;
  ConstTDPtr elem = TDArrayElem(arr);
  if (keep <= 0) return Bytes(elem, elem + TDSize(elem));
  Bytes b = {0, 0, uInt8(kTDArray), 0, 0, 0};
  kx::TDPut16(b.data() + 4, keep);
  for (int32 i = 0; i < keep; ++i) b.insert(b.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  b.insert(b.end(), elem, elem + TDSize(elem));
  kx::TDPut16(b.data(), int32(b.size()));
  return b;
}

// ---- Rules ----

namespace {

int32 NodeFlags(OHeap heap, int32 node) { return W(heap, node, kNodeFlags); }
void SetNodeFlags(OHeap heap, int32 node, int32 set, int32 clear) {
  SetW(heap, node, kNodeFlags, (NodeFlags(heap, node) & ~clear) | set);
}

// A structure whose own rule is not built: its diagrams are typed and its
// outputs forwarded.
int32 StructurePropType(OHeap heap, int32 node, ObjArg queue, ObjArg) {
  SetNodeFlags(heap, node, 0, kNodeBroken);
  if (int32 r = PropTypeSubDiagrams(heap, node)) return r;
  return PropagateNodeOutputs(heap, node, queue.Ptr<TypePropQueue>());
}

}  // namespace

void RegisterNodeTypeRules() { ObjSetMethod<kMsgPropType>(kClassStructureNode, StructurePropType); }

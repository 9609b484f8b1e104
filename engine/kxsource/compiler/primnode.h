// A primitive node's terminals by slot of the primitive table, and the
// small type helpers the group procedures share (compiler-internal).
#pragma once

#include <vector>

#include "kxclasses.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxprim.h"
#include "kxtypeprop.h"

namespace kxprimnode {

using namespace kxtp;

// The node's terminals by slot: terminal, controller, wire, usable.
struct Slot {
  // Zero stands for absent in each of the three fields, so a default Slot describes a slot without
  // a terminal and can be tested field by field.
  int32 term = 0, dco = 0, wire = 0;
  bool wired = false;
};
// Check ok before relying on a Node: the constructor returns early on a dead object, an index
// outside the table or an unexpected terminal, and slots may then be only partly filled.
struct Node {
  OHeap heap;
  int32 node, index = -1;
  std::vector<Slot> slots;  // by slot of the row
  bool ok = false;
  Node(OHeap h, int32 n) : heap(h), node(n) {
    if (!Live(h, n, int32(sizeof(FunctionRec)))) return;
    index = kx::ObjRec<FunctionRec>(h, n)->index;
    if (index < 0 || index >= PrimRowCount()) return;
    slots.resize(size_t(PrimTermCount(index)));
    // Terminals are placed by the c field of their parameter record, not by their order in the
    // list, so a slot without a terminal keeps its zeros.
    for (int32 t : List(h, W(h, n, kNodeTermList))) {
      const int32 d = W(h, t, offsetof(TerminalRec, dco));
      if (!Is(h, d, kClassParameter)) return;
      const int32 c = kx::ObjRec<ParameterRec>(h, d)->c;
      if (c < 0 || c >= int32(slots.size())) return;
      Slot &s = slots[size_t(c)];
      s.term = t, s.dco = d, s.wire = WireOf(h, t);
      s.wired = s.wire && !(WireState(h, s.wire) & 0x6);
    }
    ok = true;
  }
  // An index out of range yields one shared empty Slot, which lets the accessors below test a
  // field instead of checking bounds.
  const Slot &At(int32 slot) const {
    static const Slot none;
    return slot >= 0 && slot < int32(slots.size()) ? slots[size_t(slot)] : none;
  }
  Bytes TypeAt(int32 slot) const { return At(slot).dco ? TypeOfDCO(heap, At(slot).dco) : Bytes{}; }
  bool Constant(int32 slot) const { return At(slot).dco && (DSW(heap, At(slot).dco) & kDSWConstant); }
  void SetConstant(int32 slot, bool on) const {
    if (const int32 d = At(slot).dco) {
      int16 &w = DSW(heap, d);
      w = static_cast<int16>(on ? w | kDSWConstant : w & ~kDSWConstant);
    }
  }
  int32 &Flags() const { return kx::OHeapWord(heap, node); }
  // A type given unless check-only; kCmpFailed when memory runs out.
  int32 Set(int32 slot, const Bytes &td) const {
    // Zero covers both a stored type and a skipped one; of the results of SetDCOType only
    // kCmpFailed is passed on.
    if (CheckOnly(heap) || !At(slot).dco || td.empty()) return 0;
    return SetDCOType(heap, At(slot).dco, td) == kCmpFailed ? kCmpFailed : 0;
  }
  // A refused input: its wire broken.
  void Break(int32 slot, int32 bits = 0x100) const {
    if (At(slot).wire) OrWireState(heap, At(slot).wire, bits);
  }
};

inline bool Readable(const Bytes &td) {
  return td.size() >= 4 && !(CheckTDSaneSized(td.data(), int32(td.size())) & ~kTDSaneTolerated);
}
// Each dimension takes four 0xFF bytes between the 6-byte header and the element. Two dimensions
// of a 4-byte element give 6 + 8 + 4 = 18 bytes, and the size word is written last, when that
// total is known.
inline Bytes ArrayOf(const Bytes &elem, int32 dims) {
  Bytes b = {0, 0, uInt8(kTDArray), 0, 0, 0};
  kx::TDPut16(b.data() + 4, dims);
  for (int32 i = 0; i < dims; ++i) b.insert(b.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  b.insert(b.end(), elem.begin(), elem.end());
  kx::TDPut16(b.data(), int32(b.size()));
  return b;
}
// The argument must be an array descriptor, since its code is not tested here.
inline Bytes Elem(const Bytes &arr) {
  ConstTDPtr e = TDArrayElem(arr.data());
  return Unnamed(Bytes(e, e + TDSize(e)));
}
inline Bytes Ext() { return Simple(TDMapNumCode(kTDExt)); }
inline bool Usable(const Bytes &td) { return Readable(td); }

}  // namespace kxprimnode

// Polymorphic units of a sub-VI node: the types wired to its inputs give
// the callee's placeholders their units, and its outputs are re-typed.
#include <string>
#include <vector>

#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "kxunitlabels.h"
#include "kxpolyunits.h"
#include "mgerrors.h"
#include "kxparts.h"

namespace {

int32 W(OHeap heap, int32 obj, int32 at) { return kx::OHeapWord(heap, obj + at); }

std::vector<uInt8> TypeCopy(OHeap heap, int32 id) {
  TDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
  return td ? std::vector<uInt8>(td, td + TDSize(td)) : std::vector<uInt8>();
}

}  // namespace

int32 ResolvePolyUnits(OHeap heap, int32 node) {
  // Node and wire records: the terminal list at 8 (a wire's source first);
  // a terminal's wire at 8; a controller's flag bit 0 marks an output.
  const int32 terms = W(heap, node, 8);
  const int32 n = terms ? ObjListCount(heap, terms) : 0;
  std::vector<std::vector<uInt8>> actual, formal, outputs;
  std::vector<int32> inputTerms;
  struct Out {
    OHeap heap;
    int32 dco;
  };
  std::vector<Out> outs;
  for (int32 i = 0; i < n; ++i) {
    const int32 t = ObjListEntry(heap, terms, i);
    OHeap dh = nullptr;
    int32 dco = 0;
    GetTermDataController(heap, t, &dh, &dco);
    if (!dco) continue;
    const int32 id = W(dh, dco, 12);
    if (W(dh, dco, 0) & 1) {
      outputs.push_back(TypeCopy(dh, id));
      outs.push_back({dh, dco});
      continue;
    }
    const int32 wire = W(heap, t, 8);
    const int32 wireTerms = wire ? W(heap, wire, 8) : 0;
    const int32 source = wireTerms && ObjListCount(heap, wireTerms) ? ObjListEntry(heap, wireTerms, 0) : 0;
    if (!source || source == t) continue;
    std::vector<uInt8> a = TypeCopy(heap, GetTermTypeID(heap, source)), f = TypeCopy(dh, id);
    if (a.empty() || f.empty()) continue;
    actual.push_back(std::move(a));
    formal.push_back(std::move(f));
    inputTerms.push_back(t);
  }
  std::vector<ConstTDPtr> a, f, o;
  for (size_t i = 0; i < actual.size(); ++i) a.push_back(actual[i].data()), f.push_back(formal[i].data());
  for (const auto &t : outputs) o.push_back(t.empty() ? nullptr : t.data());
  uInt8 name[256] = {0};
  ObjHeapVIName(heap, name);
  std::vector<std::vector<uInt8>> resolved;
  std::vector<ConstTDPtr> present;
  for (ConstTDPtr p : o)
    if (p) present.push_back(p);
  const int32 r = ResolveUnitPlaceholders(name, a.data(), f.data(), int32(a.size()), present.data(),
                                          int32(present.size()), &resolved);
  if (r == kUnitsUnresolved) return 0;  // the outputs stay as they are
  if (r != 0) {
    if (auto *mark = UnitNeighbourHooks().markTermBroken)
      for (int32 t : inputTerms) mark(heap, t);
    return r;
  }
  size_t k = 0;
  for (size_t i = 0; i < outs.size(); ++i) {
    if (!o[i]) continue;
    const std::vector<uInt8> &td = resolved[k++];
    if (td == outputs[i]) continue;
    // A new ID: identical types share theirs with other objects.
    std::vector<uInt8> copy = td;
    const int32 id = TMAddTypeDesc(outs[i].heap, copy.data());
    if (!id) return mFullErr;
    kx::OHeapWord(outs[i].heap, outs[i].dco + 12) = id;
  }
  return 0;
}

// In-place analysis of the aggregate controllers: bundles and unbundles
// (plain and by name), the array nodes whose outputs view their input
// array, the view primitives, and the records of Code Interface Node
// parameters and global references (kxclump.h).
//
// An output that is a view of its input (an unbundled element, an indexed
// element, a subset) holds one use of the input's buffer from its first
// use to its last one: the input cannot be written in place while a view
// of it is still to be read.
#include "kxclump.h"

#include <cstddef>
#include <vector>

#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxprim.h"
#include "kxtypeprop.h"

#include "clumpstate.h"

using kxtp::H;
using kxtp::List;
using kxtp::W;

namespace {

constexpr int32 kNamedUnbundle = 0x10000, kNamedGroup = 0x20000, kViewPrimitive = 0x1000000;

CompileContext *Ctx() { return ActiveCompile(); }

// The record of a controller; the words naming an aggregate or an
// element come from a VI file, so the object is checked first.
BookkeepRec *RecOf(OHeap heap, int32 dco) {
  CompileContext *c = Ctx();
  return c && heap && dco && kxtp::Is(heap, dco, kClassDataController) ? DCOBookkeepRec(*c, heap, dco) : nullptr;
}

bool Check(bool ok, int32 line, const char *what) {
  CompileContext *c = Ctx();
  return c ? CompCheck(*c, ok, "ipcmeths", line, what) : ok;
}

int32 Flags(OHeap heap, int32 obj) { return W(heap, obj, 0); }
bool IsOutput(OHeap heap, int32 dco) { return Flags(heap, dco) & kDCOOutput; }
int32 OwnerNode(OHeap heap, int32 dco) { return W(heap, dco, offsetof(DataControllerRec, owner)); }
std::vector<int32> Terms(OHeap heap, int32 dco) { return List(heap, W(heap, dco, offsetof(DataControllerRec, termList))); }
std::vector<int32> Rows(OHeap heap, int32 node) { return node ? List(heap, W(heap, node, kGrowRowList)) : std::vector<int32>{}; }
int32 Aggregate(OHeap heap, int32 node) { return node ? W(heap, node, kGrowOutput) : 0; }

BookkeepRec *Made(OHeap heap, int32 dco, int32 mode, bool *fresh) {
  CompileContext *c = Ctx();
  if (!c) return nullptr;
  *fresh = DCOBookkeepRec(*c, heap, dco) == nullptr;
  return MakeBookkeepRecMode(*c, heap, dco, mode);
}

// The uses still owed by a set of views, and whether one of them was
// written in place.
int32 SumUses(OHeap heap, const std::vector<int32> &views, bool *written) {
  int32 sum = 0;
  for (int32 v : views)
    if (const BookkeepRec *r = RecOf(heap, v)) {
      sum += r->useCount;
      if (written && (r->flags & kBKWritesInput)) *written = true;
    }
  return sum;
}

// Nested views release one another; a chain read from a file may be deep.
int32 gReleaseDepth = 0;
constexpr int32 kMaxReleaseDepth = 4096;

// The first use of any of the views holds one use of the viewed input:
// on the buffer it reads (its link partner) or on itself.
void AddViewedUse(OHeap heap, int32 input, const std::vector<int32> &views, int32 n) {
  BookkeepRec *r = RecOf(heap, input);
  if (!r || SumUses(heap, views, nullptr) != n) return;
  if (r->inplaceDCO)
    ObjSendCompAddUses(r->inplaceHeap, r->inplaceDCO, 1);
  else
    ObjSendCompAddUses(heap, input, 1);
}

// The last use of the views gives the held use back.
void ReleaseViewedUse(OHeap heap, int32 input, const std::vector<int32> &views) {
  bool written = false;
  BookkeepRec *r = RecOf(heap, input);
  if (!r || SumUses(heap, views, &written) != 0) return;
  if (!Check(gReleaseDepth < kMaxReleaseDepth, __LINE__, "views nested too deep")) return;
  gReleaseDepth++;
  if (written) r->flags |= kBKWritesInput;
  if (!r->inplaceDCO) {
    if (Check(r->useCount > 0, __LINE__, "use count below 0")) r->useCount--;
  } else {
    const OHeap ph = r->inplaceHeap;
    const int32 pd = r->inplaceDCO;
    if (r->flags & kBKWritesInput) {
      BookkeepRec *p = RecOf(ph, pd);
      if (p && p->useCount == 1 && !(p->flags & kBKNeverInPlace)) {
        p->flags |= kBKWritesInput;
        r->flags &= ~kBKWritesInput;
      } else {
        r->inplaceHeap = nullptr;
        r->inplaceDCO = 0;
      }
    }
    InplaceDecision(ph, pd, heap, input, 2);
  }
  gReleaseDepth--;
}

bool AddTo(BookkeepRec *r, int32 n) {
  if (!r) return false;
  const bool first = r->useCount == 0;
  r->useCount = int16(r->useCount + n);
  return first;
}

int32 PlainAddUses(OHeap heap, int32 dco, int32 n) {
  AddTo(RecOf(heap, dco), n);
  return 0;
}

// ---- Bundle (MuxDCO): elements are inputs, the aggregate is the output ----

// The bundle's aggregate record, made once; its elements follow it.
void BundleAggregateInitBK(OHeap heap, int32 agg, bool named) {
  bool fresh = false;
  BookkeepRec *r = Made(heap, agg, 1, &fresh);
  if (!r || !fresh) return;
  const std::vector<int32> terms = Terms(heap, agg);
  const int32 node = OwnerNode(heap, agg);
  const int32 expect = named ? 2 - ((Flags(heap, node) & kNamedGroup) ? 1 : 0) : 2;
  if (!Check(int32(terms.size()) == expect && terms.size() == 2, __LINE__, "bundle aggregate without two terminals"))
    return;
  kxtp::SetW(heap, terms[0], kTermInPlace, terms[1]);
  const bool clusterWired = TypePropTermDir(heap, terms[1]) == 2;
  if (clusterWired) {
    r->flags = (r->flags & ~kBKSharedRead) | kBKAggLayout1 | kBKWritesInput;
  } else if (TypePropTermDir(heap, terms[0]) != 1) {
    r->flags = (r->flags & ~(kBKSharedRead | kBKWritesInput)) | kBKSharedRead;
  }
  for (int32 e : Rows(heap, node)) {
    BookkeepRec *er = e == agg ? nullptr : RecOf(heap, e);
    if (!er) continue;
    if (named) {
      if (r->flags & kBKSharedRead) er->flags |= kBKSharedRead;
      er->flags &= ~kBKInsideBundle;
    } else if (r->flags & kBKSharedRead) {
      er->flags |= kBKSharedRead;
    } else if (clusterWired) {
      er->flags &= ~kBKInsideBundle;
    } else {
      er->flags |= kBKWritesInput;
    }
  }
}

int32 MuxCompInitBK(OHeap heap, int32 dco) {
  if (IsOutput(heap, dco)) {
    BundleAggregateInitBK(heap, dco, false);
    return 1;
  }
  bool fresh = false;
  BookkeepRec *r = Made(heap, dco, CurrentInitBKMode(), &fresh);
  if (!r || !fresh) return 1;
  r->flags |= kBKInsideBundle;
  if (const BookkeepRec *a = RecOf(heap, Aggregate(heap, OwnerNode(heap, dco)))) {
    if (a->flags & kBKSharedRead)
      r->flags |= kBKSharedRead;
    else if (!(a->flags & kBKAggLayout1))
      r->flags |= kBKWritesInput;
    if (a->flags & kBKAggLayout1) r->flags &= ~kBKInsideBundle;
  }
  return 1;
}

// The aggregate's first use gives every element one use: the buffer it
// was placed in (its partner) must outlive the bundle's readers.
void BundleAddUses(OHeap heap, int32 agg, int32 n) {
  BookkeepRec *r = RecOf(heap, agg);
  if (!AddTo(r, n)) return;
  for (int32 e : Rows(heap, OwnerNode(heap, agg))) {
    BookkeepRec *er = e == agg ? nullptr : RecOf(heap, e);
    if (!er) continue;
    if (er->inplaceDCO) {
      ObjSendCompAddUses(er->inplaceHeap, er->inplaceDCO, 1);
      if (const BookkeepRec *p = RecOf(er->inplaceHeap, er->inplaceDCO); p && (p->flags & kBKNeverInPlace))
        r->flags |= kBKNeverInPlace;
    } else {
      er->useCount++;
    }
  }
}

void BundleRelease(OHeap heap, int32 agg) {
  const BookkeepRec *r = RecOf(heap, agg);
  if (!r || r->useCount != 0) return;
  if (!Check(gReleaseDepth < kMaxReleaseDepth, __LINE__, "views nested too deep")) return;
  gReleaseDepth++;
  for (int32 e : Rows(heap, OwnerNode(heap, agg))) {
    BookkeepRec *er = e == agg ? nullptr : RecOf(heap, e);
    if (!er) continue;
    if (er->inplaceDCO)
      InplaceDecision(er->inplaceHeap, er->inplaceDCO, heap, e, 2);
    else if (er->useCount > 0)
      er->useCount--;
  }
  gReleaseDepth--;
}

int32 MuxCompAddUses(OHeap heap, int32 dco, ObjArg n, ObjArg, ObjArg) {
  if (IsOutput(heap, dco)) BundleAddUses(heap, dco, n.Int());
  else PlainAddUses(heap, dco, n.Int());
  return 0;
}

int32 MuxCompDirCheck(OHeap heap, int32 dco, ObjArg, ObjArg, ObjArg) {
  if (IsOutput(heap, dco)) BundleRelease(heap, dco);
  return 0;
}

// The element i of an unbundle, with its aggregate and element count; 0
// for any other controller.
bool UnbundleElement(OHeap heap, int32 dco, int32 *index, int32 *agg, int32 *count) {
  int32 kind = 0;
  *agg = *count = 0;
  ObjSendCompKind(heap, dco, &kind, agg, count);
  if (kind < 0x1000 || kind >= 0x1000 + *count) return false;
  *index = kind - 0x1000;
  return true;
}

// The controller an element reads: its partner, or, unlinked, the source
// of its wire.
int32 ElementSource(OHeap heap, int32 elt, const BookkeepRec *er) {
  if (er->inplaceDCO) return er->inplaceHeap == heap ? er->inplaceDCO : 0;
  for (int32 t : Terms(heap, elt)) {
    if (TypePropTermDir(heap, t) != 2) continue;
    const int32 wire = W(heap, t, offsetof(TerminalRec, ownerSig));
    const std::vector<int32> on = wire ? List(heap, W(heap, wire, kSigTermList)) : std::vector<int32>{};
    if (on.empty()) return 0;
    OHeap sh = nullptr;
    int32 sd = 0;
    GetTermDataController(heap, on[0], &sh, &sd);
    return sh == heap ? sd : 0;
  }
  return 0;
}

// A bundle of every element of one unbundle, in the unbundle's order and
// unconverted, is the unbundle's input again: the bundle takes its root,
// and each element is placed where the unbundle's element lies (it writes
// back the value that is there).
int32 MuxCompInPlace(OHeap heap, int32 dco, ObjArg rootHeap, ObjArg root, ObjArg) {
  OHeap rh = heap;
  int32 rd = dco;
  BookkeepRec *r = RecOf(heap, dco);
  auto answer = [&] {
    if (rootHeap.Ptr<OHeap>()) *rootHeap.Ptr<OHeap>() = rh;
    if (root.Ptr<int32>()) *root.Ptr<int32>() = rd;
    return 1;
  };
  if (!r || !IsOutput(heap, dco) || (r->inplaceDCO && !(r->inplaceHeap == heap && r->inplaceDCO == dco))) {
    InplaceRoot(heap, dco, &rh, &rd);
    return answer();
  }
  if (r->flags & kBKAggLayout1) return answer();
  const std::vector<int32> elts = Rows(heap, OwnerNode(heap, dco));
  int32 from = 0;
  std::vector<int32> sources;
  for (size_t i = 0; i < elts.size(); ++i) {
    const BookkeepRec *er = RecOf(heap, elts[i]);
    if (!er || (er->flags & (kBKNotACopy | kBKSharedRead)) ||
        (H(heap, elts[i], offsetof(DataControllerRec, dsw)) & kDSWCoerce))
      return answer();
    const int32 src = ElementSource(heap, elts[i], er);
    int32 index = 0, agg = 0, count = 0;
    if (!src || !UnbundleElement(heap, src, &index, &agg, &count) || index != int32(i) ||
        count != int32(elts.size()) || (from && agg != from))
      return answer();
    from = agg;
    sources.push_back(src);
  }
  if (!from || !RecOf(heap, from)) return answer();
  for (size_t i = 0; i < elts.size(); ++i) {
    BookkeepRec *er = RecOf(heap, elts[i]);
    er->inplaceHeap = heap;
    er->inplaceDCO = sources[i];
  }
  InplaceRoot(heap, from, &rh, &rd);
  if (!(rh == heap && rd == dco)) {
    r->inplaceHeap = rh;
    r->inplaceDCO = rd;
  }
  return answer();
}

// ---- Unbundle (DemuxDCO): the aggregate is the input, elements outputs ----

int32 DemuxCompInitBK(OHeap heap, int32 dco) {
  bool fresh = false;
  const int32 mode = CurrentInitBKMode();
  BookkeepRec *r = Made(heap, dco, mode, &fresh);
  if (r && fresh && IsOutput(heap, dco) && mode == 1) r->flags |= kBKNeverInPlace;
  return 1;
}

int32 DemuxCompKind(OHeap heap, int32 dco, ObjArg kind, ObjArg agg, ObjArg count) {
  if (!IsOutput(heap, dco)) return 0;
  const int32 node = OwnerNode(heap, dco);
  const std::vector<int32> elts = Rows(heap, node);
  for (size_t i = 0; i < elts.size(); ++i) {
    if (elts[i] != dco) continue;
    if (kind.Ptr<int32>()) *kind.Ptr<int32>() = 0x1000 + int32(i);
    if (agg.Ptr<int32>()) *agg.Ptr<int32>() = Aggregate(heap, node);
    if (count.Ptr<int32>()) *count.Ptr<int32>() = int32(elts.size());
    break;
  }
  return 0;
}

int32 DemuxCompAddUses(OHeap heap, int32 dco, ObjArg n, ObjArg, ObjArg) {
  BookkeepRec *r = RecOf(heap, dco);
  const bool first = AddTo(r, n.Int());
  if (first && IsOutput(heap, dco)) {
    const int32 node = OwnerNode(heap, dco);
    AddViewedUse(heap, Aggregate(heap, node), Rows(heap, node), n.Int());
  }
  return 0;
}

int32 DemuxCompDirCheck(OHeap heap, int32 dco, ObjArg, ObjArg, ObjArg) {
  const BookkeepRec *r = RecOf(heap, dco);
  if (r && IsOutput(heap, dco) && r->useCount == 0) {
    const int32 node = OwnerNode(heap, dco);
    ReleaseViewedUse(heap, Aggregate(heap, node), Rows(heap, node));
  }
  return 0;
}

// ---- (Un)Bundle by Name (NamedMuxDCO) ----

int32 NamedMuxCompInitBK(OHeap heap, int32 dco) {
  const int32 node = OwnerNode(heap, dco);
  const int32 nf = Flags(heap, node);
  const int32 mode = CurrentInitBKMode();
  bool fresh = false;
  if (nf & kNamedGroup) {
    if (BookkeepRec *r = Made(heap, dco, mode, &fresh); r && fresh)
      r->flags |= IsOutput(heap, dco) ? uInt32(kBKGenMark400) : uInt32(kBKWritesInput | kBKNotACopy);
  } else if (nf & kNamedUnbundle) {
    if (BookkeepRec *r = Made(heap, dco, mode, &fresh); r && fresh && IsOutput(heap, dco) && mode == 1)
      r->flags |= kBKNeverInPlace;
  } else if (IsOutput(heap, dco)) {
    BundleAggregateInitBK(heap, dco, true);
  } else if (BookkeepRec *r = Made(heap, dco, mode, &fresh); r && fresh) {
    if (const BookkeepRec *a = RecOf(heap, Aggregate(heap, node)); a && (a->flags & kBKSharedRead))
      r->flags |= kBKSharedRead;
  }
  return 1;
}

int32 NamedMuxCompKind(OHeap heap, int32 dco, ObjArg kind, ObjArg agg, ObjArg count) {
  const int32 node = OwnerNode(heap, dco);
  if (!IsOutput(heap, dco) || dco == Aggregate(heap, node)) return 0;
  if (kind.Ptr<int32>()) *kind.Ptr<int32>() = 14;
  if (agg.Ptr<int32>()) *agg.Ptr<int32>() = Aggregate(heap, node);
  if (count.Ptr<int32>()) *count.Ptr<int32>() = int32(Rows(heap, node).size());
  return 0;
}

int32 NamedMuxCompAddUses(OHeap heap, int32 dco, ObjArg n, ObjArg a2, ObjArg a3) {
  if (!IsOutput(heap, dco)) return PlainAddUses(heap, dco, n.Int());
  if (Flags(heap, OwnerNode(heap, dco)) & kNamedUnbundle) return DemuxCompAddUses(heap, dco, n, a2, a3);
  if (dco == Aggregate(heap, OwnerNode(heap, dco))) BundleAddUses(heap, dco, n.Int());
  else PlainAddUses(heap, dco, n.Int());
  return 0;
}

int32 NamedMuxCompDirCheck(OHeap heap, int32 dco, ObjArg a1, ObjArg a2, ObjArg a3) {
  if (!IsOutput(heap, dco)) return 0;
  if (Flags(heap, OwnerNode(heap, dco)) & kNamedUnbundle) return DemuxCompDirCheck(heap, dco, a1, a2, a3);
  if (dco == Aggregate(heap, OwnerNode(heap, dco))) BundleRelease(heap, dco);
  return 0;
}

// ---- Array nodes whose outputs view the input array ----

// The views of an array node and the input they view; none when the
// node's flags make its outputs copies.
struct Views {
  int32 input = 0;
  std::vector<int32> outputs;
};

Views ArrayViews(OHeap heap, int32 dco) {
  Views v;
  if (!IsOutput(heap, dco)) return v;
  const int32 node = OwnerNode(heap, dco);
  const int32 nf = node ? Flags(heap, node) : 0;
  if (kxtp::Is(heap, dco, kClassArrayIndexerDCO)) {
    if ((nf & 0xB0000) != 0x80000) return v;
    v.input = W(heap, node, kArrayNodeInput);
    v.outputs = {dco};
  } else if (kxtp::Is(heap, dco, kClassSubsetDCO)) {
    if (!(nf & 0x20000)) return v;
    v.input = W(heap, node, kArrayNodeInput);
    v.outputs = {dco};
  } else if (kxtp::Is(heap, dco, kClassDecimateDCO)) {
    if (!(nf & 0x10000)) return v;
    v.input = Aggregate(heap, node);
    v.outputs = Rows(heap, node);
  }
  if (v.input == dco || !kxtp::Is(heap, v.input, kClassDataController)) v = Views{};
  return v;
}

// The view primitives: the outputs (terminal indexes) that view the input
// at one terminal index.
struct ViewPrim {
  int16 id;
  int8 input;
  std::vector<int8> outputs;
};
const std::vector<ViewPrim> &ViewPrims() {
  static const std::vector<ViewPrim> kPrims = {
      {1528, 4, {1, 2}}, {1532, 3, {0}}, {1533, 4, {0}}, {1534, 4, {0}},
      {1535, 1, {3, 4, 5}}, {1902, 0, {1}}, {1908, 3, {0, 1}},
  };
  return kPrims;
}

Views PrimitiveViews(OHeap heap, int32 dco) {
  Views v;
  const int32 node = OwnerNode(heap, dco);
  if (!IsOutput(heap, dco) || !node || !kxtp::Is(heap, node, kClassFunction) || !(Flags(heap, node) & kViewPrimitive))
    return v;
  const int16 id = H(heap, node, offsetof(FunctionRec, resID));
  const std::vector<int32> terms = NodeTerms(heap, node);
  auto dcoAt = [&](int32 i) {
    OHeap h = nullptr;
    int32 d = 0;
    if (i < int32(terms.size())) GetTermDataController(heap, terms[size_t(i)], &h, &d);
    return h == heap ? d : 0;
  };
  for (const ViewPrim &p : ViewPrims()) {
    if (p.id != id) continue;
    bool mine = false;
    for (int8 o : p.outputs) {
      const int32 d = dcoAt(o);
      if (d) v.outputs.push_back(d);
      mine = mine || d == dco;
    }
    v.input = mine ? dcoAt(p.input) : 0;
    break;
  }
  if (!v.input || v.input == dco) v = Views{};
  return v;
}

template <Views (*F)(OHeap, int32)>
int32 ViewCompAddUses(OHeap heap, int32 dco, ObjArg n, ObjArg, ObjArg) {
  BookkeepRec *r = RecOf(heap, dco);
  const bool first = AddTo(r, n.Int());
  if (const Views v = F(heap, dco); first && v.input) AddViewedUse(heap, v.input, v.outputs, n.Int());
  return 0;
}

template <Views (*F)(OHeap, int32)>
int32 ViewCompDirCheck(OHeap heap, int32 dco, ObjArg, ObjArg, ObjArg) {
  const BookkeepRec *r = RecOf(heap, dco);
  if (const Views v = F(heap, dco); r && r->useCount == 0 && v.input) ReleaseViewedUse(heap, v.input, v.outputs);
  return 0;
}

// ---- Code Interface Node parameters, global references ----

// A CIN or library-call parameter row: its first terminal the input, the
// second the output that passes the (possibly written) value on.
int32 CINParamCompInitBK(OHeap heap, int32 dco) {
  bool fresh = false;
  BookkeepRec *r = Made(heap, dco, CurrentInitBKMode(), &fresh);
  if (!r || !fresh) return 1;
  const std::vector<int32> terms = Terms(heap, dco);
  if (Flags(heap, dco) & kDCOLends)
    r->flags |= 0x6100;
  else if (terms.size() >= 2 && W(heap, terms[1], offsetof(TerminalRec, ownerSig)))
    r->flags |= kBKWritesInput;
  kxtp::SetH(heap, dco, offsetof(DataControllerRec, dsw), int16(H(heap, dco, offsetof(DataControllerRec, dsw)) & ~kDSWConstant));
  if (terms.size() >= 2) kxtp::SetW(heap, terms[1], kTermInPlace, terms[0]);
  return 1;
}

}  // namespace

bool ControllerViewedInput(OHeap heap, int32 dco, OHeap *inputHeap, int32 *input) {
  *inputHeap = nullptr;
  *input = 0;
  if (!heap || !dco) return false;
  int32 in = 0;
  if (kxtp::Is(heap, dco, kClassDemuxDCO)) {
    if (IsOutput(heap, dco)) in = Aggregate(heap, OwnerNode(heap, dco));
  } else if (kxtp::Is(heap, dco, kClassNamedMuxDCO)) {
    const int32 node = OwnerNode(heap, dco);
    if (IsOutput(heap, dco) && (Flags(heap, node) & kNamedUnbundle)) in = Aggregate(heap, node);
  } else if (kxtp::Is(heap, dco, kClassParameter)) {
    in = PrimitiveViews(heap, dco).input;
  } else if (kxtp::Is(heap, dco, kClassArrayIndexerDCO) || kxtp::Is(heap, dco, kClassSubsetDCO) ||
             kxtp::Is(heap, dco, kClassDecimateDCO)) {
    in = ArrayViews(heap, dco).input;
  }
  if (!in || in == dco || !kxtp::Is(heap, in, kClassDataController)) return false;
  *inputHeap = heap;
  *input = in;
  return true;
}

void RegisterAggregateMethods() {
  ObjSetMethod<kMsgCompInitBK>(kClassMuxDCO, MuxCompInitBK);
  ObjSetMethod<kMsgCompAddUses>(kClassMuxDCO, MuxCompAddUses);
  ObjSetMethod<kSlotCompDirCheck>(kClassMuxDCO, MuxCompDirCheck);
  ObjSetMethod<kMsgCompInPlace>(kClassMuxDCO, MuxCompInPlace);
  ObjSetMethod<kMsgCompInitBK>(kClassDemuxDCO, DemuxCompInitBK);
  ObjSetMethod<kMsgCompKind>(kClassDemuxDCO, DemuxCompKind);
  ObjSetMethod<kMsgCompAddUses>(kClassDemuxDCO, DemuxCompAddUses);
  ObjSetMethod<kSlotCompDirCheck>(kClassDemuxDCO, DemuxCompDirCheck);
  ObjSetMethod<kMsgCompInitBK>(kClassNamedMuxDCO, NamedMuxCompInitBK);
  ObjSetMethod<kMsgCompKind>(kClassNamedMuxDCO, NamedMuxCompKind);
  ObjSetMethod<kMsgCompAddUses>(kClassNamedMuxDCO, NamedMuxCompAddUses);
  ObjSetMethod<kSlotCompDirCheck>(kClassNamedMuxDCO, NamedMuxCompDirCheck);
  for (int32 cls : {kClassArrayIndexerDCO, kClassSubsetDCO, kClassDecimateDCO}) {
    ObjSetMethod<kMsgCompAddUses>(cls, ViewCompAddUses<ArrayViews>);
    ObjSetMethod<kSlotCompDirCheck>(cls, ViewCompDirCheck<ArrayViews>);
  }
  ObjSetMethod<kMsgCompAddUses>(kClassParameter, ViewCompAddUses<PrimitiveViews>);
  ObjSetMethod<kSlotCompDirCheck>(kClassParameter, ViewCompDirCheck<PrimitiveViews>);
  ObjSetMethod<kMsgCompInitBK>(kClassCINParameter, CINParamCompInitBK);
  // A library call's row passes its datum to the function and on in the
  // same way.
  ObjSetMethod<kMsgCompInitBK>(kClassEFNParameter, CINParamCompInitBK);
}

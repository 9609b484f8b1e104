// The Sanity methods of the diagram classes (kxdiagsanity.h).
//
// Each method answers the flags of its own object together with what the
// objects it sent Sanity to answered, and reports its own object once, at
// the end, with all the flags found in it: one line per damaged object.
#include "kxdiagsanity.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kxclasses.h"
#include "kxdiagrecs.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxpanel.h"
#include "kxtypemgr.h"
#include "kxundo.h"
#include "wiretbl.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgrect.h"

namespace {

using namespace kx::bd;
// The diagram records, over the partial views of the same classes that the
// object layer keeps at global scope.
using StructureNodeRec = kx::bd::StructureNodeRec;
using SelectRec = kx::bd::SelectRec;
using SignalRec = kx::bd::SignalRec;
using LoopRec = kx::bd::LoopRec;
using SequenceRec = kx::bd::SequenceRec;

constexpr int32 kMarksSanity = 12;
constexpr int32 kKindNode = kx::FourCC("NODE"), kKindTerm = kx::FourCC("TERM"), kKindSignal = kx::FourCC("SGNL"),
                kKindDCO = kx::FourCC("DCO "), kKindCosm = kx::FourCC("COSM"), kKindDDO = kx::FourCC("DDO ");

// ---- The pass ----

// The live objects of the heap under check, found by one walk of its
// blocks at the start of a heap check: a reference is then looked up in a
// bit per word of the heap, not walked for, so a check stays linear in the
// heap's size.
struct Pass {
  OHeap heap = nullptr;
  bool scratch = false;  // the visited marks are the claimed scratch words
  std::vector<int32> live;
  std::vector<uint64_t> visited;  // the visited marks of a pass without them
  std::vector<uint64_t> bits;  // bit o/4 set: a live object at o
  bool Has(int32 o) const {
    const uint32_t w = static_cast<uint32_t>(o) >> 2;
    return (w >> 6) < bits.size() && (bits[w >> 6] >> (w & 63)) & 1;
  }
};
Pass *gPass = nullptr;
std::vector<int32> *gCollect = nullptr;
// The terminal count the next DataController check compares (0: none).
int32 gExpectedTerms = 0;

int32 CollectLive(OHeap, int32 obj);
void StartPass(Pass &pass, OHeap h) {
  pass.heap = h;
  gCollect = &pass.live;
  IterOHeapObjs(h, CollectLive);
  gCollect = nullptr;
  int32 last = 0;
  for (int32 o : pass.live) last = std::max(last, o);
  pass.bits.assign((static_cast<uint32_t>(last) >> 8) + 1, 0);
  for (int32 o : pass.live) {
    const uint32_t w = static_cast<uint32_t>(o) >> 2;
    pass.bits[w >> 6] |= uint64_t{1} << (w & 63);
  }
}

// A Sanity message sent outside a heap check (to one object of a heap) is
// a pass of its own: the scratch words are not claimed, so its visited
// marks are kept apart and no scratch word is written.
class PassScope {
 public:
  explicit PassScope(OHeap h) {
    if (gPass && gPass->heap == h) return;
    outer_ = gPass;
    StartPass(own_, h);
    gPass = &own_;
    mine_ = true;
  }
  ~PassScope() {
    if (mine_) gPass = outer_;
  }
  PassScope(const PassScope &) = delete;
  PassScope &operator=(const PassScope &) = delete;

 private:
  Pass own_;
  Pass *outer_ = nullptr;
  bool mine_ = false;
};

std::vector<SanityReport> gReports;
int32 gReportCount = 0;

int32 ClassOf(OHeap h, int32 o) { return OHeapObjClass(h, o); }
int32 KindOf(OHeap h, int32 o) {
  const ObjClassRec *r = ObjClassRecByIndex(ClassOf(h, o));
  return r ? r->kindCode : 0;
}
int32 InstanceSize(int32 cls) {
  const ObjClassRec *r = ObjClassRecByIndex(cls);
  return r ? r->instanceSize : 0;
}
bool Fits(OHeap h, int32 o, int32 bytes) { return GetOHeapObjSize(h, o) >= bytes; }
// A live object of the heap with at least `bytes` of body.
bool Live(OHeap h, int32 o, int32 bytes) {
  if (o <= 0 || (o & 3)) return false;
  if (gPass && gPass->heap == h) {
    if (!gPass->Has(o)) return false;
    return Fits(h, o, bytes);
  }
  return kx::ObjLive(h, o, bytes);
}
int32 &W(OHeap h, int32 o, int32 at) { return kx::OHeapWord(h, o + at); }
template <class T>
T &R(OHeap h, int32 o) {
  return *kx::ObjRec<T>(h, o);
}
bool IsList(OHeap h, int32 l) { return Live(h, l, 4) && ClassOf(h, l) == kClassList && ObjListIsValid(h, l); }
std::vector<int32> Entries(OHeap h, int32 l) {
  std::vector<int32> v;
  if (!IsList(h, l)) return v;
  const int32 n = ObjListCount(h, l);
  v.reserve(static_cast<size_t>(n));
  for (int32 i = 0; i < n; ++i) v.push_back(ObjListEntry(h, l, i));
  return v;
}
bool Listed(OHeap h, int32 l, int32 v) { return IsList(h, l) && ObjListFind(h, l, v) >= 0; }
int32 ListCount(OHeap h, int32 l) { return IsList(h, l) ? ObjListCount(h, l) : -1; }

// The first visit of the pass marks the object; a later one answers false.
bool Visited(OHeap h, int32 o) {
  if (gPass->scratch) return kx::ObjScratch(h, o) & 1;
  const uint32_t w = static_cast<uint32_t>(o) >> 2;
  return (w >> 6) < gPass->visited.size() && (gPass->visited[w >> 6] >> (w & 63)) & 1;
}
bool Visit(OHeap h, int32 o) {
  if (Visited(h, o)) return false;
  if (gPass->scratch) {
    kx::ObjScratch(h, o) |= 1;
  } else {
    const uint32_t w = static_cast<uint32_t>(o) >> 2;
    if ((w >> 6) >= gPass->visited.size()) gPass->visited.resize((w >> 6) + 1, 0);
    gPass->visited[w >> 6] |= uint64_t{1} << (w & 63);
  }
  return true;
}

// Sanity of an object whose class checks itself; a class without the
// method (the panel decorations of another area) is not checked here.
int32 SendSanity(OHeap h, int32 o) {
  const int32 cls = ClassOf(h, o);
  if (ObjSlotIsErrorMethod(cls, kMsgSanity)) return 0;
  return ObjSendSanity(h, o);
}

void Tick() {
  if (auto *tick = UndoHooks().busyCursorTick) tick();
}

bool IsStructure(int32 cls) {
  return cls == kClassStructureNode || cls == kClassForLoop || cls == kClassWhileLoop || cls == kClassSequence ||
         cls == kClassSelect;
}
int32 TunnelClass(int32 structure) {
  switch (structure) {
    case kClassForLoop:
    case kClassWhileLoop: return kClassLoopTunnel;
    case kClassSequence: return kClassSequenceTunnel;
    case kClassSelect: return kClassSelectTunnel;
    default: return -1;
  }
}
// A wiring point may lie on the edge of its picture (the format nodes put
// their outputs' points on the right edge): edges count as inside.
bool Contains(const Rect &r, Point p) { return p.v >= r.top && p.v <= r.bottom && p.h >= r.left && p.h <= r.right; }
bool Inside(const Rect &in, const Rect &out) {
  return in.top >= out.top && in.left >= out.left && in.bottom <= out.bottom && in.right <= out.right;
}

// ---- One object's check ----

struct Check {
  OHeap h;
  int32 obj;
  int32 own = 0;  // found in this object
  int32 sub = 0;  // answered by the objects it sent Sanity to

  // The block holds the class's record; "size" otherwise (and the fields
  // are not read).
  bool Size(int32 need = 0, bool exact = false) {
    const int32 want = exact ? need : std::max(need, InstanceSize(ClassOf(h, obj)));
    if (Fits(h, obj, want)) return true;
    own |= kInsaneSize;
    return false;
  }
  // A single-object field: live ("id"), of the kind ("class"), naming this
  // object at byte `backAt` ("sub"; -1 no back link), then its Sanity.
  // `line` is printed with the field's value on a "sub" breach.
  template <class K>
  bool Ref(int32 ref, K kindOK, int32 backAt, bool send = true, const char *line = nullptr) {
    if (!Live(h, ref, 8)) {
      own |= kInsaneId;
      return false;
    }
    if (!kindOK(ref)) {
      own |= kInsaneClass;
      return false;
    }
    if (backAt >= 0 && (!Fits(h, ref, backAt + 4) || W(h, ref, backAt) != obj)) {
      own |= kInsaneSub;
      if (line) DBPrintf(line, long(ref));
      return false;
    }
    if (send) sub |= SendSanity(h, ref);
    return true;
  }
  // A list field: a live List ("id"), its own check or-ed in, and each entry
  // handed to `each(entry, index)` unless that check found it too small.
  template <class F>
  void List(int32 list, bool required, F each) {
    if (!list) {
      if (required) own |= kInsaneId;
      return;
    }
    if (!IsList(h, list)) {
      own |= kInsaneId;
      return;
    }
    const int32 r = SendSanity(h, list);
    sub |= r;
    if (r & kInsaneSize) return;
    const std::vector<int32> v = Entries(h, list);
    for (size_t i = 0; i < v.size(); ++i) each(v[i], static_cast<int32>(i));
  }
  int32 Done() {
    if (own) SanityReportObj(h, obj, own);
    return own | sub;
  }
};

// Kind and class predicates.
auto OfKind(OHeap h, int32 kind) {
  return [h, kind](int32 o) { return KindOf(h, o) == kind; };
}
auto OfClass(OHeap h, int32 cls) {
  return [h, cls](int32 o) { return ClassOf(h, o) == cls; };
}
auto IsA(OHeap h, int32 cls) {
  return [h, cls](int32 o) { return ObjIsA(h, o, cls) != 0; };
}
constexpr int32 kOwnerAt = 4;  // the owner word of every diagram record

// ---- List (the object lists' own check) ----

int32 ListOSanity(OHeap h, int32 l, ObjArg, ObjArg) {
  PassScope scope(h);
  if (!Visit(h, l)) return 0;
  Check c{h, l};
  const int32 n = W(h, l, 0);
  if (n < 0 || !Fits(h, l, 4 + 4 * n)) {
    c.own |= kInsaneSize;
    return c.Done();
  }
  std::vector<int32> v(kx::ObjRec<int32>(h, l) + 1, kx::ObjRec<int32>(h, l) + 1 + n);
  std::sort(v.begin(), v.end());
  for (size_t i = 1; i < v.size(); ++i)
    if (v[i] && v[i] == v[i - 1]) c.own |= kInsaneDupe;
  return c.Done();
}

// ---- Diagram ----

int32 DiagramOSanity(OHeap h, int32 d, ObjArg, ObjArg) {
  PassScope scope(h);
  if (!Visit(h, d)) return 0;
  Check c{h, d};
  if (!c.Size()) return c.Done();
  const DiagramRec r = R<DiagramRec>(h, d);
  c.List(r.signalList, false, [&](int32 s, int32) {
    Tick();
    c.Ref(s, OfKind(h, kKindSignal), kOwnerAt, true, "insane signal %lx");
  });
  int32 seen = 0;
  c.List(r.nodeList, true, [&](int32 n, int32 i) {
    Tick();
    ++seen;
    if (!c.Ref(n, OfKind(h, kKindNode), kOwnerAt, false, "insane node %lx")) return;
    // A SelfRefNode first and only there; each misplaced node is named.
    if ((ClassOf(h, n) == kClassSelfRefNode) != (i == 0)) {
      SanityReportObj(h, n, kInsaneIndex);
      c.sub |= kInsaneIndex;
    }
    c.sub |= SendSanity(h, n);
  });
  if (r.nodeList && IsList(h, r.nodeList) && !seen) c.own |= kInsaneIndex;
  // The holder VI of the hierarchy window draws nodes it does not list.
  const bool zExempt = kx::panel::VIKind(h) == kVITypeHierarchy;
  c.List(r.zPlaneList, false, [&](int32 z, int32) {
    Tick();
    if (!Live(h, z, 8)) {
      c.own |= kInsaneId;
      return;
    }
    const int32 kind = KindOf(h, z);
    if (kind == kKindNode) {
      if (!Fits(h, z, 8) || W(h, z, kOwnerAt) != d) {
        c.own |= kInsaneSub;
        DBPrintf("zlist node %lx", long(z));
      } else if (!zExempt && !Visited(h, z)) {
        c.own |= kInsaneZ;
      }
    } else if (kind == kKindCosm) {
      if (!Fits(h, z, 8) || W(h, z, kOwnerAt) != d) {
        c.own |= kInsaneSub;
        DBPrintf("zlist cosm %lx", long(z));
      } else {
        c.sub |= SendSanity(h, z);
      }
    } else if (kind == kKindTerm) {
      c.sub |= SendSanity(h, z);
    } else {
      c.own |= kInsaneClass;
    }
  });
  return c.Done();
}

// ---- Nodes ----

bool HandleOK(int32 handle) { return DSIsValidHandle(reinterpret_cast<UHandle>(static_cast<uintptr_t>(handle))) != 0; }

// The StandardNode check, the first step of every node's.
void NodeCommon(Check &c) {
  const OHeap h = c.h;
  const int32 n = c.obj, cls = ClassOf(h, n);
  const StandardNodeRec r = R<StandardNodeRec>(h, n);
  const bool self = cls == kClassSelfRefNode;
  c.List(r.termList, false, [&](int32 t, int32) {
    if (self) c.Ref(t, OfKind(h, kKindTerm), kOwnerAt);
    else c.Ref(t, IsA(h, kClassTerminal), kOwnerAt);
  });
  if (self) {
    if (r.label) c.own |= kInsaneId;
    return;
  }
  if (r.label) c.Ref(r.label, IsA(h, kClassLabel), kOwnerAt);
  if (r.description && !HandleOK(r.description)) c.own |= kInsaneId;
  if (cls == kClassFunction && static_cast<uInt32>(r.flags) > static_cast<uInt32>(kFunctionFlagsMax))
    c.own |= kInsaneFlags;
}

void StructureCommon(Check &c) {
  const OHeap h = c.h;
  const int32 s = c.obj, cls = ClassOf(h, s);
  const StructureNodeRec r = R<StructureNodeRec>(h, s);
  if (r.flags & kStructFlagsNever) c.own |= kInsaneFlags;
  const int32 tunnel = TunnelClass(cls);
  c.List(r.tunnelList, false, [&](int32 t, int32) { c.Ref(t, OfClass(h, tunnel), kOwnerAt); });
  c.List(r.diagramList, true, [&](int32 d, int32) { c.Ref(d, OfClass(h, kClassDiagram), kOwnerAt); });
  const int32 frames = ListCount(h, r.diagramList);
  if (r.visDiagram < 0 || r.visDiagram >= frames) c.own |= kInsaneId;
}

// The terminal of a case's SelfRefNode that shows the selector; 0 none.
int32 CaseSelectorTerm(OHeap h, int32 diagram, int32 selector) {
  if (!Live(h, diagram, sizeof(DiagramRec))) return 0;
  const std::vector<int32> nodes = Entries(h, R<DiagramRec>(h, diagram).nodeList);
  if (nodes.empty() || !Live(h, nodes[0], sizeof(StandardNodeRec))) return 0;
  for (int32 t : Entries(h, R<StandardNodeRec>(h, nodes[0]).termList))
    if (Live(h, t, sizeof(TerminalRec)) && R<TerminalRec>(h, t).dco == selector) return t;
  return 0;
}

void SelectChecks(Check &c) {
  const OHeap h = c.h;
  const int32 s = c.obj;
  // The older, shorter Select ends after caseSelDCO.
  if (!Fits(h, s, offsetof(SelectRec, caseSelDCO) + 4)) return;
  const int32 sel = R<SelectRec>(h, s).caseSelDCO;
  c.Ref(sel, OfKind(h, kKindDCO), kOwnerAt);
  if (!(c.own | c.sub)) {
    const std::vector<int32> cases = Entries(h, R<SelectRec>(h, s).diagramList);
    const int32 terms = R<DataControllerRec>(h, sel).termList;
    for (size_t i = 0; i < cases.size(); ++i) {
      const int32 t = CaseSelectorTerm(h, cases[i], sel);
      if (!t) {
        c.own |= kInsaneIndex;
        continue;
      }
      const int32 count = ListCount(h, terms);
      if (static_cast<int32>(i) < count && ObjListEntry(h, terms, static_cast<int32>(i)) == t) continue;
      c.own |= kInsaneListOrder;
      const int32 at = ObjListFind(h, terms, t);
      if (at < 0) {
        c.own |= kInsaneIndex;
        continue;
      }
      // Swapped into case order; a list shorter than the cases leaves the
      // terminal where it is (nothing is written past the entries).
      if (static_cast<int32>(i) >= count) continue;
      int32 *w = kx::ObjRec<int32>(h, terms) + 1;
      std::swap(w[i], w[at]);
    }
  }
  if (Fits(h, s, sizeof(SelectRec))) c.Ref(R<SelectRec>(h, s).selString, OfKind(h, kKindCosm), kOwnerAt);
}

void LoopChecks(Check &c) {
  const OHeap h = c.h;
  const LoopRec r = R<LoopRec>(h, c.obj);
  c.List(r.srDCOList, false, [&](int32 sr, int32) { c.Ref(sr, OfKind(h, kKindDCO), kOwnerAt); });
  c.Ref(r.loopIndexDCO, OfKind(h, kKindDCO), kOwnerAt);
  c.Ref(r.loopEndDCO, OfKind(h, kKindDCO), kOwnerAt);
}

// The terminals of a controller, in its list's order (none when it is not
// a live controller with a list).
std::vector<int32> TermsOf(OHeap h, int32 dco) {
  if (!Live(h, dco, sizeof(DataControllerRec))) return {};
  return Entries(h, R<DataControllerRec>(h, dco).termList);
}

// The terminals a growable node's rows and aggregate stand for, in the
// order they end its terminal list.
bool GrowTail(OHeap h, int32 node, std::vector<int32> *tail) {
  if (!Live(h, node, sizeof(GrowableNodeRec))) return false;
  const GrowableNodeRec g = R<GrowableNodeRec>(h, node);
  if (g.dcoList && !IsList(h, g.dcoList)) return false;
  const bool subset = ClassOf(h, node) == kClassArraySubset && Fits(h, node, sizeof(ArraySubsetRec));
  std::vector<int32> lengths;
  if (subset) lengths = Entries(h, R<ArraySubsetRec>(h, node).lengthDCOList);
  if (g.dcoAgg)
    for (int32 t : TermsOf(h, g.dcoAgg)) tail->push_back(t);
  const std::vector<int32> rows = Entries(h, g.dcoList);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (subset) {
      // Each row stands for two terminals: its index's first, its length's.
      const std::vector<int32> a = TermsOf(h, rows[i]);
      const std::vector<int32> b = i < lengths.size() ? TermsOf(h, lengths[i]) : std::vector<int32>{};
      if (a.empty() || b.empty()) return false;
      tail->push_back(a[0]);
      tail->push_back(b[0]);
    } else {
      for (int32 t : TermsOf(h, rows[i])) tail->push_back(t);
    }
  }
  return true;
}

// Classes whose terminal lists follow layouts of their own.
bool OwnTermLayout(int32 cls) {
  return cls == kClassReplaceArrayElement || cls == kClassExternalFunctionNode || cls == kClassUnbundleByName ||
         cls >= kClassCompoundArithmeticNode;
}

bool NeedsAgg(int32 cls) {
  switch (cls) {
    case kClassBundle:
    case kClassUnbundle:
    case kClassBuildArray:
    case kClassBuildClusterArray:
    case kClassConcatenateStrings:
    case kClassDecimate1DArray:
    case kClassInterleave1DArrays:
    case kClassIndexArray:
    case kClassReplaceArrayElement:
    case kClassArraySubset: return true;
    default: return false;
  }
}

void GrowChecks(Check &c) {
  const OHeap h = c.h;
  const int32 n = c.obj, cls = ClassOf(h, n);
  const GrowableNodeRec g = R<GrowableNodeRec>(h, n);
  c.List(g.dcoList, false, [&](int32 d, int32) { c.Ref(d, OfKind(h, kKindDCO), kOwnerAt); });
  if (g.dcoAgg) c.Ref(g.dcoAgg, OfKind(h, kKindDCO), kOwnerAt);
  else if (NeedsAgg(cls)) c.own |= kInsaneId;
  if (cls == kClassUnbundleByName && Fits(h, n, sizeof(NamedBundleRec)) && (g.flags & kNamedBundleBound) &&
      !R<NamedBundleRec>(h, n).ddo)
    c.own |= kInsaneId;
  if (cls == kClassIndexArray && Fits(h, n, sizeof(IndexArrayRec)))
    c.Ref(R<IndexArrayRec>(h, n).srcDCO, OfKind(h, kKindDCO), kOwnerAt);
  if (cls == kClassReplaceArrayElement && Fits(h, n, sizeof(ReplaceArrayEltRec))) {
    c.Ref(R<ReplaceArrayEltRec>(h, n).inArrDCO, OfKind(h, kKindDCO), kOwnerAt);
    c.Ref(R<ReplaceArrayEltRec>(h, n).eltDCO, OfKind(h, kKindDCO), kOwnerAt);
  }
  if (cls == kClassArraySubset && Fits(h, n, sizeof(ArraySubsetRec))) {
    c.List(R<ArraySubsetRec>(h, n).lengthDCOList, false,
           [&](int32 d, int32) { c.Ref(d, OfKind(h, kKindDCO), kOwnerAt); });
    c.Ref(R<ArraySubsetRec>(h, n).inArrDCO, OfKind(h, kKindDCO), kOwnerAt);
  }
  if (OwnTermLayout(cls) || !IsList(h, g.termList)) return;
  std::vector<int32> tail;
  if (!GrowTail(h, n, &tail)) return;
  const std::vector<int32> terms = Entries(h, g.termList);
  // A list shorter than its rows' terminals runs out during the walk: a
  // mismatch too, and rebuilt.
  bool match = terms.size() >= tail.size();
  for (size_t i = 0; match && i < tail.size(); ++i)
    if (terms[terms.size() - tail.size() + i] != tail[i]) match = false;
  if (match) return;
  c.own |= kInsaneListOrder;
  GrowNodeRebuildTermList(h, n);
}

void SubVIChecks(Check &c) {
  const OHeap h = c.h;
  const int32 n = c.obj;
  if (!Fits(h, n, sizeof(SubVICoreRec))) return;
  const int32 tm = R<SubVICoreRec>(h, n).connectorTM;
  // A local variable (a Global Variable without a connector) is a plain node.
  if (tm) c.own |= TMCheckTypeOnce(h, tm);
  else if (ClassOf(h, n) != kClassGlobalVariable) c.own |= kInsaneId;
}

int32 NodeOSanity(OHeap h, int32 n, ObjArg, ObjArg) {
  PassScope scope(h);
  if (!Visit(h, n)) return 0;
  Check c{h, n};
  const int32 cls = ClassOf(h, n);
  // A Select of the older form ends after caseSelDCO.
  const bool ok = cls == kClassSelect ? c.Size(offsetof(SelectRec, caseSelDCO) + 4, true) : c.Size(sizeof(StandardNodeRec));
  if (!ok) return c.Done();
  NodeCommon(c);
  if (IsStructure(cls)) {
    StructureCommon(c);
    if (cls == kClassForLoop || cls == kClassWhileLoop) LoopChecks(c);
    if (cls == kClassSequence)
      c.List(R<SequenceRec>(h, n).seqLocDCOList, false,
             [&](int32 d, int32) { c.Ref(d, OfKind(h, kKindDCO), kOwnerAt); });
    if (cls == kClassSelect) SelectChecks(c);
  }
  if (ObjIsA(h, n, kClassGrowableNode)) GrowChecks(c);
  if (cls == kClassSubVI || cls == kClassSubVICore || cls == kClassGlobalVariable) SubVIChecks(c);
  if (cls == kClassCastUnit) c.Ref(R<CastUnitRec>(h, n).unit, IsA(h, kClassLabel), kOwnerAt);
  return c.Done();
}

// A hierarchy node whose VI is gone, or whose VI names another node, is
// reported at every visit; the flags answered are only its size.
int32 HierNodeOSanity(OHeap h, int32 n, ObjArg, ObjArg) {
  PassScope scope(h);
  const bool first = Visit(h, n);
  Check c{h, n};
  if (!c.Size()) return first ? c.Done() : 0;
  UHandle vi = ObjGetLinkedVI(h, n);
  if (!vi || !*vi || reinterpret_cast<InstrRec *>(*vi)->hierObj != n) SanityReportObj(h, n, kInsaneId);
  return first ? c.Done() : 0;
}

int32 HierSignalOSanity(OHeap h, int32 s, ObjArg, ObjArg) {
  PassScope scope(h);
  if (!Visit(h, s)) return 0;
  Check c{h, s};
  if (!c.Size()) return c.Done();
  const HierarchySignalRec r = R<HierarchySignalRec>(h, s);
  c.Ref(r.caller, OfClass(h, kClassHierarchyNode), -1, false);
  c.Ref(r.callee, OfClass(h, kClassHierarchyNode), -1, false);
  return c.Done();
}

// ---- Terminals ----

// The owner and wire of a terminal list it ("owner"; "id" when not live).
void TermLinks(Check &c, const TerminalRec &r) {
  const OHeap h = c.h;
  const int32 t = c.obj;
  if (!Live(h, r.owner, sizeof(StandardNodeRec))) c.own |= kInsaneId;
  else if (KindOf(h, r.owner) != kKindNode || !Listed(h, R<StandardNodeRec>(h, r.owner).termList, t))
    c.own |= kInsaneOwner;
  if (r.ownerSig) {
    if (!Live(h, r.ownerSig, sizeof(SignalRec))) c.own |= kInsaneId;
    else if (KindOf(h, r.ownerSig) != kKindSignal || !Listed(h, R<SignalRec>(h, r.ownerSig).termList, t))
      c.own |= kInsaneOwner;
  }
}

int32 TermOSanity(OHeap h, int32 t, ObjArg, ObjArg) {
  PassScope scope(h);
  if (!Visit(h, t)) return 0;
  Check c{h, t};
  if (!c.Size(sizeof(TerminalRec))) return c.Done();
  const TerminalRec r = R<TerminalRec>(h, t);
  TermLinks(c, r);
  if (!Live(h, r.dco, sizeof(DataControllerRec))) c.own |= kInsaneId;
  else if (KindOf(h, r.dco) != kKindDCO) c.own |= kInsaneClass;
  else if (!Listed(h, R<DataControllerRec>(h, r.dco).termList, t)) c.own |= kInsaneOwner;
  else c.sub |= SendSanity(h, r.dco);
  return c.Done();
}

int32 FPTermOSanity(OHeap h, int32 t, ObjArg, ObjArg) {
  PassScope scope(h);
  if (!Visit(h, t)) return 0;
  Check c{h, t};
  if (!c.Size(sizeof(FPTerminalRec))) return c.Done();
  const FPTerminalRec r = R<FPTerminalRec>(h, t);
  if (DEmptyRect(&r.bounds) || !Contains(r.bounds, r.hotPoint)) c.own |= kInsaneGraphics;
  TermLinks(c, r.term);
  if (r.label) c.Ref(r.label, IsA(h, kClassLabel), kOwnerAt);
  // Its controller lies in the panel heap.
  return c.Done();
}

// ---- Controllers ----

// The DataController check: the terminal list (each a terminal naming this
// controller), the expected count, the type.
void DCOCommon(Check &c) {
  const OHeap h = c.h;
  const int32 d = c.obj;
  const DataControllerRec r = R<DataControllerRec>(h, d);
  const int32 expected = gExpectedTerms;
  gExpectedTerms = 0;
  constexpr int32 kDCOAt = offsetof(TerminalRec, dco);
  c.List(r.termList, true, [&](int32 t, int32) { c.Ref(t, IsA(h, kClassTerminal), kDCOAt); });
  if (expected && ListCount(h, r.termList) != expected) c.own |= kInsaneIndex;
  // A controller not yet given a type (0) has nothing to check.
  if (r.typeDesc) c.own |= TMCheckTypeOnce(h, r.typeDesc);
}

// The number of diagrams of a structure; 0 when it is not a live one.
int32 Frames(OHeap h, int32 s) {
  if (!Live(h, s, sizeof(StructureNodeRec)) || !IsStructure(ClassOf(h, s))) return 0;
  return std::max<int32>(0, ListCount(h, R<StructureNodeRec>(h, s).diagramList));
}

// A live owner of one of the classes whose block holds `bytes`.
bool OwnerIs(OHeap h, int32 owner, std::initializer_list<int32> classes, int32 bytes = sizeof(StandardNodeRec)) {
  if (!Live(h, owner, bytes)) return false;
  return std::find(classes.begin(), classes.end(), ClassOf(h, owner)) != classes.end();
}

// The terminals a controller must have, by class, and the class's checks.
int32 ControllerRules(Check &c) {
  const OHeap h = c.h;
  const int32 d = c.obj, cls = ClassOf(h, d);
  const BDDataControllerRec r = R<BDDataControllerRec>(h, d);
  const int32 owner = r.dco.owner;
  switch (cls) {
    case kClassBlockDiagDataController:
    case kClassParameter:
    case kClassIUseDCO:
    case kClassDemuxDCO:
    case kClassABuildDCO:
    case kClassCABuildDCO:
    case kClassConcatDCO:
    case kClassDecimateDCO:
    case kClassInterLeaveDCO:
    case kClassArrayIndexerDCO:
    case kClassArrayEltReplacerDCO:
    case kClassSubsetDCO:
    case kClassLoopCount:
    case kClassLoopTest: return 1;
    case kClassMuxDCO: return (r.dco.flags & kDCOFlagIndicator) ? 2 : 1;
    case kClassNamedMuxDCO: {
      if (!OwnerIs(h, owner, {kClassUnbundleByName}, sizeof(GrowableNodeRec))) {
        c.own |= kInsaneOwner;
        return 1;
      }
      const GrowableNodeRec &g = R<GrowableNodeRec>(h, owner);
      return g.dcoAgg == d && !(g.flags & (kNamedBundleUnbundles | kNamedBundleBound)) ? 2 : 1;
    }
    case kClassGRefDCO:
      if (!OwnerIs(h, owner, {kClassGlobalVariable})) c.own |= kInsaneOwner;
      return 1;
    case kClassLoopMax:
    case kClassCINParameter:
    case kClassEFNParameter: return 2;
    case kClassShiftRegister: {  // the left end
      if (!OwnerIs(h, owner, {kClassForLoop, kClassWhileLoop})) c.own |= kInsaneOwner;
      if (!Fits(h, d, sizeof(ShiftRegLeftRec))) return 2;
      const int32 right = R<ShiftRegLeftRec>(h, d).rsrDCO;
      if (!Live(h, right, 8)) c.own |= kInsaneId;
      else if (ClassOf(h, right) != kClassShiftRegister44 || !Fits(h, right, sizeof(ShiftRegRightRec))) c.own |= kInsaneClass;
      else if (!Listed(h, R<ShiftRegRightRec>(h, right).lsrDCOList, d)) c.own |= kInsaneOwner;
      return 2;
    }
    case kClassShiftRegister44: {  // the right end
      if (!OwnerIs(h, owner, {kClassForLoop, kClassWhileLoop}, sizeof(LoopRec)) ||
          !Listed(h, R<LoopRec>(h, owner).srDCOList, d))
        c.own |= kInsaneOwner;
      if (!Fits(h, d, sizeof(ShiftRegRightRec))) return 2;
      constexpr int32 kRsrAt = offsetof(ShiftRegLeftRec, rsrDCO);
      c.List(R<ShiftRegRightRec>(h, d).lsrDCOList, false,
             [&](int32 l, int32) { c.Ref(l, OfClass(h, kClassShiftRegister), kRsrAt); });
      return 2;
    }
    case kClassSequenceLocal:
      if (!OwnerIs(h, owner, {kClassSequence}, sizeof(SequenceRec)) || !Listed(h, R<SequenceRec>(h, owner).seqLocDCOList, d)) {
        c.own |= kInsaneOwner;
        return 0;
      }
      return Frames(h, owner);
    case kClassSequenceTunnel:
    case kClassSelectTunnel: {
      const int32 want = cls == kClassSequenceTunnel ? kClassSequence : kClassSelect;
      if (!OwnerIs(h, owner, {want}, sizeof(StructureNodeRec)) || !Listed(h, R<StructureNodeRec>(h, owner).tunnelList, d)) {
        c.own |= kInsaneOwner;
        return 0;
      }
      return Frames(h, owner) + 1;
    }
    case kClassCaseSelector:
      if (!OwnerIs(h, owner, {kClassSelect}) || !Fits(h, owner, offsetof(SelectRec, caseSelDCO) + 4) ||
          R<SelectRec>(h, owner).caseSelDCO != d) {
        c.own |= kInsaneOwner;
        return 0;
      }
      return Frames(h, owner) + 1;
    case kClassLoopTunnel: {
      if (!OwnerIs(h, owner, {kClassForLoop, kClassWhileLoop}, sizeof(LoopRec)) ||
          !Listed(h, R<LoopRec>(h, owner).tunnelList, d))
        c.own |= kInsaneOwner;
      const int32 inner = Fits(h, d, sizeof(LoopTunnelRec)) ? R<LoopTunnelRec>(h, d).innerLpTunDCO : 0;
      if (inner) c.Ref(inner, OfClass(h, kClassInnerLoopTunnel), offsetof(InnerLoopTunnelRec, lpTunDCO));
      return 2;
    }
    default: return 0;  // a class with a check of its own
  }
}

// The BlockDiagDataController check: a live node as owner, the terminal
// picture around its wiring point and inside the owner.
void BDDCOCommon(Check &c) {
  const OHeap h = c.h;
  const int32 d = c.obj, cls = ClassOf(h, d);
  const BDDataControllerRec r = R<BDDataControllerRec>(h, d);
  const int32 owner = r.dco.owner;
  bool exempt = false;
  if (!Live(h, owner, sizeof(StandardNodeRec)) || KindOf(h, owner) != kKindNode) {
    c.own |= kInsaneOwner;
  } else {
    const int32 ownerClass = ClassOf(h, owner);
    const int32 ownerFlags = R<StandardNodeRec>(h, owner).flags;
    exempt = (ownerClass == kClassUnbundleByName && (ownerFlags & kNamedBundleBound)) ||
             (ownerClass == kClassHGrowNode && (ownerFlags & 0x10000));
    if (!exempt && cls != kClassLoopCount && cls != kClassLoopTest &&
        !Inside(r.termBounds, R<StandardNodeRec>(h, owner).bounds))
      c.own |= kInsaneGraphics;
  }
  if (!exempt && (DEmptyRect(&r.termBounds) || !Contains(r.termBounds, r.termHotPoint))) c.own |= kInsaneGraphics;
}

int32 BDDCOOSanity(OHeap h, int32 d, ObjArg, ObjArg) {
  PassScope scope(h);
  if (!Visit(h, d)) return 0;
  Check c{h, d};
  if (!c.Size(sizeof(BDDataControllerRec))) return c.Done();
  BDDCOCommon(c);
  gExpectedTerms = ControllerRules(c);
  DCOCommon(c);
  return c.Done();
}

int32 BDConstOSanity(OHeap h, int32 d, ObjArg, ObjArg) {
  PassScope scope(h);
  if (!Visit(h, d)) return 0;
  Check c{h, d};
  if (!c.Size(sizeof(BDConstantRec))) return c.Done();
  const BDConstantRec r = R<BDConstantRec>(h, d);
  gExpectedTerms = 1;
  DCOCommon(c);
  const std::vector<int32> terms = Entries(h, r.dco.termList);
  const int32 first = terms.empty() ? 0 : terms[0];
  if (!Live(h, r.dco.owner, sizeof(StandardNodeRec)) || KindOf(h, r.dco.owner) != kKindNode ||
      !Live(h, first, sizeof(TerminalRec)) || R<TerminalRec>(h, first).owner != r.dco.owner)
    c.own |= kInsaneOwner;
  c.Ref(r.ddo, OfKind(h, kKindDDO), kOwnerAt);
  return c.Done();
}

int32 InnerTunnelOSanity(OHeap h, int32 d, ObjArg, ObjArg) {
  PassScope scope(h);
  if (!Visit(h, d)) return 0;
  Check c{h, d};
  if (!c.Size(sizeof(InnerLoopTunnelRec))) return c.Done();
  const InnerLoopTunnelRec r = R<InnerLoopTunnelRec>(h, d);
  if (r.dco.typeDesc) c.own |= TMCheckTypeOnce(h, r.dco.typeDesc);
  const int32 outer = r.lpTunDCO;
  if (!Live(h, outer, sizeof(LoopTunnelRec)) || ClassOf(h, outer) != kClassLoopTunnel ||
      !IsList(h, R<LoopTunnelRec>(h, outer).dco.termList)) {
    c.own |= kInsaneOwner;
    return c.Done();
  }
  const std::vector<int32> theirs = Entries(h, R<LoopTunnelRec>(h, outer).dco.termList);
  if (!IsList(h, r.dco.termList)) {
    c.own |= kInsaneId;
    return c.Done();
  }
  const std::vector<int32> mine = Entries(h, r.dco.termList);
  if (mine.size() != theirs.size()) c.own |= kInsaneIndex;
  for (size_t i = 0; i < mine.size(); ++i) {
    const int32 t = mine[i];
    if (!Live(h, t, sizeof(TerminalRec)) || !ObjIsA(h, t, kClassTerminal)) c.own |= kInsaneClass;
    else if (R<TerminalRec>(h, t).dco != outer || i >= theirs.size() || theirs[i] != t) c.own |= kInsaneSub;
  }
  return c.Done();
}

// ---- Wires ----

// A wire table whose joints all lie in its block.
bool TableFits(OHeap h, int32 t) {
  if (!Live(h, t, kWTSlot) || ClassOf(h, t) != kClassWireTable) return false;
  const int32 count = WTHeader(h, t)->count;
  return count >= 1 && int64(count) * kWTSlot <= GetOHeapObjSize(h, t);
}
bool JointAt(OHeap h, int32 t, Point p) {
  const int32 count = WTHeader(h, t)->count;
  for (int32 i = 1; i < count; ++i)
    if (kx::wt::SamePoint(WTJoint(h, t, i)->hv, p)) return true;
  return false;
}
// A terminal's wiring point, read only through checked offsets; false when
// the terminal or its controller cannot say.
bool HotPoint(OHeap h, int32 t, Point *p) {
  if (!Live(h, t, sizeof(TerminalRec))) return false;
  if (auto *f = WireHooks().termHotPoint) {
    *p = f(h, t);
    return true;
  }
  const int32 cls = ClassOf(h, t);
  if (cls == kClassFPTerminal) {
    if (!Fits(h, t, sizeof(FPTerminalRec))) return false;
    *p = R<FPTerminalRec>(h, t).hotPoint;
    return true;
  }
  const int32 dco = R<TerminalRec>(h, t).dco;
  if (!Live(h, dco, sizeof(DataControllerRec)) || KindOf(h, dco) != kKindDCO) return false;
  if (!ObjSlotIsErrorMethod(cls, kMsgGetTermSpot) && !ObjSlotIsNullMethod(cls, kMsgGetTermSpot)) {
    Point spot{};
    ObjSendGetTermSpot(h, t, &spot, 0);
    *p = spot;
    return true;
  }
  if (!Fits(h, dco, sizeof(BDDataControllerRec))) return false;
  *p = R<BDDataControllerRec>(h, dco).termHotPoint;
  return true;
}

int32 SignalOSanity(OHeap h, int32 s, ObjArg, ObjArg) {
  PassScope scope(h);
  if (!Visit(h, s)) return 0;
  Check c{h, s};
  if (!c.Size(sizeof(SignalRec))) return c.Done();
  const int32 table = R<SignalRec>(h, s).wireTable;
  bool trivial = false;
  // Trivial here is what the stub test answers with the stub-wire switch
  // off: a table of at most one joint. Read from the header, not through
  // the wire table's counting, which repairs as it counts.
  if (c.Ref(table, OfClass(h, kClassWireTable), kOwnerAt) && Fits(h, table, kWTSlot))
    trivial = WTHeader(h, table)->count <= 2;
  const int32 terms = R<SignalRec>(h, s).termList;
  if (trivial && ListCount(h, terms) <= 1) {
    c.own |= kInsaneGraphics;
    R<SignalRec>(h, s).flags |= kSigFlagGeometryChanged;
  }
  const int32 diagram = R<SignalRec>(h, s).owner;
  constexpr int32 kSigAt = offsetof(TerminalRec, ownerSig);
  c.List(terms, false, [&](int32 t, int32) {
    if (!c.Ref(t, OfKind(h, kKindTerm), kSigAt)) return;
    const int32 node = R<TerminalRec>(h, t).owner;
    if (!Live(h, node, sizeof(StandardNodeRec)) || R<StandardNodeRec>(h, node).owner != diagram) {
      c.own |= kInsaneSub;
      return;
    }
    if (c.own & (int32{kInsaneId} | int32{kInsaneClass})) return;
    Point spot;
    if (TableFits(h, table) && HotPoint(h, t, &spot) && !JointAt(h, table, spot)) c.own |= kInsaneGraphics;
  });
  const SignalRec r = R<SignalRec>(h, s);
  if (r.label) c.Ref(r.label, IsA(h, kClassLabel), kOwnerAt);
  if (r.description && !HandleOK(r.description)) c.own |= kInsaneId;
  Rect marker;
  auto *probe = WireHooks().probeMarkerRect;
  const bool probed = probe && probe(h, s, &marker);
  if (((r.flags & kSigFlagNotCopied) != 0) != probed) c.own |= kInsaneFlags;
  return c.Done();
}

int32 WireTableOSanity(OHeap h, int32 t, ObjArg, ObjArg) {
  PassScope scope(h);
  if (!Visit(h, t)) return 0;
  Check c{h, t};
  if (!Fits(h, t, kWTSlot)) {
    c.own |= kInsaneSize;
    return c.Done();
  }
  const int32 count = WTHeader(h, t)->count;
  // Only the joints that fit in the block are walked.
  const int32 fit = std::min(std::max(count, 0), GetOHeapObjSize(h, t) / kWTSlot);
  if (count < 1 || fit < count) c.own |= kInsaneSize;
  for (int32 i = 1; i < fit; ++i) {
    const WireJoint &j = *WTJoint(h, t, i);
    for (int k = 0; k < 4; ++k) {
      const int32 n = j.uldr[k];
      if (!n) continue;
      if (n < 1 || n >= fit || WTJoint(h, t, n)->uldr[kx::wt::kOpposite[k]] != i) {
        c.own |= kInsaneId;
        continue;
      }
      const Point q = WTJoint(h, t, n)->hv;
      if (kx::wt::Vertical(k) ? q.h != j.hv.h : q.v != j.hv.v) c.own |= kInsaneGraphics;
    }
  }
  if (!c.own && !(WTHeader(h, t)->flags & kWTRebuild) && fit > 1) {
    std::vector<int32> stack{1};
    WTJoint(h, t, 1)->flags |= kJOnPath;
    while (!stack.empty()) {
      const int32 i = stack.back();
      stack.pop_back();
      for (int k = 0; k < 4; ++k) {
        const int32 n = WTJoint(h, t, i)->uldr[k];
        if (n && !(WTJoint(h, t, n)->flags & kJOnPath)) {
          WTJoint(h, t, n)->flags |= kJOnPath;
          stack.push_back(n);
        }
      }
    }
    int32 unreached = 0;
    for (int32 i = 1; i < fit; ++i) {
      if (!(WTJoint(h, t, i)->flags & kJOnPath)) ++unreached;
      WTJoint(h, t, i)->flags &= static_cast<uInt16>(~kJOnPath);
    }
    if (unreached) c.own |= kInsaneGraphics;
  }
  // Terminal joints lie on the wiring points of the owner's sound terminals.
  const int32 sig = WTHeader(h, t)->owner;
  if (fit >= 3 && Live(h, sig, sizeof(SignalRec)) && ClassOf(h, sig) == kClassSignal &&
      IsList(h, R<SignalRec>(h, sig).termList)) {
    std::vector<Point> spots;
    for (int32 term : Entries(h, R<SignalRec>(h, sig).termList)) {
      Point spot;
      if (Live(h, term, sizeof(TerminalRec)) && KindOf(h, term) == kKindTerm && HotPoint(h, term, &spot))
        spots.push_back(spot);
    }
    for (int32 i = 1; i < fit; ++i) {
      const WireJoint &j = *WTJoint(h, t, i);
      if (!(j.flags & kJInTerm)) continue;
      if (std::none_of(spots.begin(), spots.end(), [&](Point p) { return kx::wt::SamePoint(p, j.hv); }))
        c.own |= kInsaneGraphics;
    }
  }
  if (c.own & kInsaneGraphics) WTHeader(h, t)->flags |= kWTRebuild;
  return c.Done();
}

int32 CollectLive(OHeap, int32 obj) {
  gCollect->push_back(obj);
  return 0;
}

}  // namespace

// ---- Reports ----

std::string SanityFlagNames(int32 flags) {
  char buf[256];
  TMFlagNames(flags, buf, sizeof buf);
  return buf;
}

void SanityReportObj(OHeap heap, int32 obj, int32 flags) {
  ++gReportCount;
  const ObjClassRec *rec = ObjClassRecByIndex(OHeapObjClass(heap, obj));
  std::string name = rec ? std::string(reinterpret_cast<const char *>(rec->name + 1), rec->name[0]) : "?";
  const uInt32 kind = static_cast<uInt32>(OHeapKind(heap));
  const uInt32 classKind = rec ? static_cast<uInt32>(rec->kindCode) : 0;
  auto four = [](uInt32 c) {
    std::string s;
    for (int i = 3; i >= 0; --i) {
      const char ch = static_cast<char>((c >> (8 * i)) & 0xFF);
      s += ch >= 32 && ch < 127 ? ch : '?';
    }
    return s;
  };
  std::string viName = "??";
  if (UHandle vi = kx::HeapVI(heap))
    if (auto *namer = ObjNeighbourHooks().viName) {
      uInt8 pname[256] = {0};
      namer(vi, pname);
      viName.assign(reinterpret_cast<const char *>(pname + 1), pname[0]);
    }
  char line[512];
  std::snprintf(line, sizeof line, "Insane %sobject at %s+%lx in \"%s\": {%s} (0x%lx): %s (%s)", "",
                four(kind).c_str(), long(obj), viName.c_str(), SanityFlagNames(flags).c_str(), long(flags),
                name.c_str(), four(classKind).c_str());
  DBPrintf("%s", line);
  if (gReports.size() < kSanityReportsKept) gReports.push_back(SanityReport{heap, obj, flags, line});
}

const std::vector<SanityReport> &SanityReports() { return gReports; }
int32 SanityReportCount() { return gReportCount; }
void SanityReportsClear() {
  gReports.clear();
  gReportCount = 0;
}

// ---- The heap check ----

int32 DiagSanityCheckHeap(OHeap bd) {
  if (!bd || !*bd) return kInsaneId;
  const int32 top = DiagTopDiagram(bd);
  if (!top) {
    SanityReportObj(bd, OHeapRoot(bd), kInsaneId);
    return kInsaneId;
  }
  Pass pass;
  StartPass(pass, bd);
  Pass *outer = gPass;
  gPass = &pass;
  const int32 claimed = BeginOHeapMarks(bd, kMarksSanity);
  pass.scratch = claimed != 0;
  gExpectedTerms = 0;
  const int32 flags = SendSanity(bd, top);
  if (claimed) EndOHeapMarks(bd);
  gPass = outer;
  return flags;
}

bool GrowNodeRebuildTermList(OHeap heap, int32 node) {
  if (!heap || !Live(heap, node, sizeof(GrowableNodeRec)) || !ObjIsA(heap, node, kClassGrowableNode)) return false;
  const int32 list = R<GrowableNodeRec>(heap, node).termList;
  if (!IsList(heap, list)) return false;
  std::vector<int32> tail;
  if (!GrowTail(heap, node, &tail)) return false;
  const std::vector<int32> terms = Entries(heap, list);
  // Every terminal of the rows and the aggregate must be in the list once:
  // the list is reordered, never grown or shrunk.
  std::vector<int32> sortedTail = tail;
  std::sort(sortedTail.begin(), sortedTail.end());
  if (std::adjacent_find(sortedTail.begin(), sortedTail.end()) != sortedTail.end()) return false;
  for (int32 t : tail)
    if (std::find(terms.begin(), terms.end(), t) == terms.end()) return false;
  std::vector<int32> rebuilt;
  rebuilt.reserve(terms.size());
  for (int32 t : terms)
    if (!std::binary_search(sortedTail.begin(), sortedTail.end(), t)) rebuilt.push_back(t);
  rebuilt.insert(rebuilt.end(), tail.begin(), tail.end());
  if (rebuilt.size() != terms.size()) return false;  // a row terminal listed twice
  std::memcpy(kx::ObjRec<int32>(heap, list) + 1, rebuilt.data(), rebuilt.size() * sizeof(int32));
  return true;
}

void RegisterDiagSanityMethods() {
  ObjSetMethod<kMsgSanity>(kClassList, ListOSanity);
  ObjSetMethod<kMsgSanity>(kClassDiagram, DiagramOSanity);
  ObjSetMethod<kMsgSanity>(kClassStandardNode, NodeOSanity);
  ObjSetMethod<kMsgSanity>(kClassSelfRefNode, NodeOSanity);
  ObjSetMethod<kMsgSanity>(kClassHierarchyNode, HierNodeOSanity);
  ObjSetMethod<kMsgSanity>(kClassHierarchySignal, HierSignalOSanity);
  ObjSetMethod<kMsgSanity>(kClassTerminal, TermOSanity);
  ObjSetMethod<kMsgSanity>(kClassFPTerminal, FPTermOSanity);
  ObjSetMethod<kMsgSanity>(kClassBlockDiagDataController, BDDCOOSanity);
  ObjSetMethod<kMsgSanity>(kClassBDConstant, BDConstOSanity);
  ObjSetMethod<kMsgSanity>(kClassInnerLoopTunnel, InnerTunnelOSanity);
  ObjSetMethod<kMsgSanity>(kClassSignal, SignalOSanity);
  ObjSetMethod<kMsgSanity>(kClassWireTable, WireTableOSanity);
}

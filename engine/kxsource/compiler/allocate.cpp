// The allocation pass (kxallocate.h): the driver and the Alloc methods of
// the diagram, node, terminal and common data-controller classes.
#include "kxallocate.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "kxallocsup.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxclump.h"
#include "kxcompiler.h"
#include "kxdata.h"
#include "kxdatatype.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxpanelalloc.h"
#include "kxpanel.h"
#include "kxparts.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"

#include "clumpstate.h"

using kxtp::H;
using kxtp::Is;
using kxtp::List;
using kxtp::SetH;
using kxtp::SetW;
using kxtp::W;

namespace {

constexpr int32 kMinDatumOffset = 528;    // the data-space header ends here
constexpr int32 kExternListSize = 18;

CompileContext *Ctx() { return ActiveCompile(); }

// The walk checks at every step: a check that holds costs nothing more.
bool Check(bool ok, int32 line, const char *what) {
  if (ok) return true;
  CompileContext *c = Ctx();
  return c ? CompCheck(*c, false, "allocate", line, what) : false;
}

// An object another object's word names may be damaged in a loaded file:
// a message goes only to a live object; any other word is a failed check.
bool Sendable(OHeap heap, int32 obj) {
  return Check(kxtp::Live(heap, obj, 4), __LINE__, "a word that names no object");
}
int32 SendAlloc(OHeap heap, int32 obj, ObjArg tm = {}) { return Sendable(heap, obj) ? ObjSendAlloc(heap, obj, tm) : 0; }
int32 SendGetDSOffset(OHeap heap, int32 obj, int32 *where) {
  return Sendable(heap, obj) ? ObjSendGetDSOffset(heap, obj, where) : 0;
}

BookkeepRec *RecOf(OHeap heap, int32 dco) {
  CompileContext *c = Ctx();
  return c && heap && dco ? DCOBookkeepRec(*c, heap, dco) : nullptr;
}

int32 Flags(OHeap heap, int32 obj) { return W(heap, obj, 0); }
void SetFlagBits(OHeap heap, int32 obj, int32 bits, bool on) {
  const int32 f = Flags(heap, obj);
  SetW(heap, obj, 0, on ? (f | bits) : (f & ~bits));
}
int16 Dsw(OHeap heap, int32 dco) { return H(heap, dco, offsetof(DataControllerRec, dsw)); }
ConstTDPtr TypeOf(OHeap heap, int32 dco) {
  return TMGetTypeDesc(heap, W(heap, dco, offsetof(DataControllerRec, typeDesc)));
}

int32 TermDCO(OHeap heap, int32 term, OHeap *dh) {
  int32 dco = 0;
  *dh = nullptr;
  GetTermDataController(heap, term, dh, &dco);
  return *dh ? dco : 0;
}
// A record gives up the buffer it reused: it writes its own from now on.
void BreakLink(BookkeepRec *r) {
  r->inplaceHeap = nullptr;
  r->inplaceDCO = 0;
  r->flags |= kBKWritesInput;
}

bool TermWired(OHeap heap, int32 term) { return W(heap, term, offsetof(TerminalRec, ownerSig)) != 0; }

// ---- Diagrams, structures, nodes, terminals ----

// The queue element of the clump whose node run holds the structure being
// allocated: the first queue element of its diagrams.
int32 gOwnerQE = kTopClumpQE;
constexpr int32 kOpndPtrInd = 98;  // GetDSOffset: the slot holds the datum's address
// Inner loop tunnel: its element pointer and size slots; the flags its loop
// sets (an own pointer slot, and with it an indirect datum).
constexpr int32 kInnerTunnelElemPtr = 24, kInnerTunnelElemSize = 28;
constexpr int32 kTunnelOwnSlot = 0x1000000, kTunnelIndirect = 0x800000;
// Named bundle and unbundle: the node's group and unbundle flags, an
// element without a datum, its deep index in the cluster.
constexpr int32 kNamedGroupAlloc = 0x20000, kNamedUnbundle = 0x10000, kNamedNoDatum = 0x8;
constexpr int32 kNamedIndex = 36;

// The mark of the rollback under way.
int32 gRollbackMark = 0;

int32 RollbackObject(OHeap heap, int32 obj) {
  CompileContext *c = Ctx();
  if (!c || !Is(heap, obj, kClassDataController)) return 0;
  BookkeepRec *r = DCOBookkeepRec(*c, heap, obj);
  if (!r || r->dsOffset == -1) return 0;
  ConstTDPtr td = TypeOf(heap, obj);
  const bool empty = !td || DataSize(td) <= 0;
  if (r->dsOffset > gRollbackMark || (r->dsOffset == gRollbackMark && !empty)) {
    r->dsOffset = -1;
    r->tdOffset = -1;
  }
  return 0;
}

// A node's terminals: its sources (outputs) and the others, in list order.
struct Terms {
  std::vector<int32> sources, others;
};
Terms SplitTerms(OHeap heap, int32 node) {
  Terms t;
  for (int32 term : List(heap, W(heap, node, kNodeTermList)))
    (TypePropTermDir(heap, term) == 1 ? t.sources : t.others).push_back(term);
  return t;
}
void AllocEach(OHeap heap, const std::vector<int32> &terms) {
  for (int32 t : terms) SendAlloc(heap, t);
}

int32 NodeAlloc(OHeap heap, int32 node, ObjArg) {
  const Terms t = SplitTerms(heap, node);
  AllocEach(heap, t.sources);
  AllocEach(heap, t.others);
  return 0;
}

int32 StructureAlloc(OHeap heap, int32 node, ObjArg) {
  const Terms t = SplitTerms(heap, node);
  AllocEach(heap, t.sources);
  const std::vector<int32> diagrams = List(heap, W(heap, node, kStructDiagramList));
  for (size_t i = diagrams.size(); i-- > 0;) SendAlloc(heap, diagrams[i]);
  AllocEach(heap, t.others);
  return 0;
}

// The record a scratch word names, when it names one of the table's
// records in use; nothing is reported for a word that does not (a
// terminal's word is usually empty).
BookkeepRec *QuietRecord(CompileContext &c, OHeap heap, int32 obj) {
  if (!obj || !kx::ObjBodyFits(heap, obj, 4)) return nullptr;
  const uintptr_t at = uintptr_t(uInt32(kx::ObjScratch(heap, obj)));
  const CompTable &t = c.bk.book;
  const uintptr_t base = reinterpret_cast<uintptr_t>(t.recs);
  const uintptr_t end = base + uintptr_t(t.used) * uintptr_t(t.recSize);
  if (!t.recs || at < base || at >= end || (at - base) % uintptr_t(t.recSize)) return nullptr;
  return reinterpret_cast<BookkeepRec *>(at);
}

// A Select's tunnels may keep one record per terminal: the value of a
// case then lives where that case's record says, and the structure's own
// value where its outer terminal's record says. While a case diagram is
// allocated its tunnels carry the records of their terminals in that
// case; before and after it they carry the outer terminals' records (or,
// without per-terminal records, their own).
class CaseRecords {
 public:
  CaseRecords(CompileContext &c, OHeap heap, int32 select) : c_(c), heap_(heap) {
    for (int32 t : List(heap, W(heap, select, kStructTunnelList))) {
      if (!Is(heap, t, kClassSelectTunnel)) continue;
      Tunnel k{t, kx::ObjScratch(heap, t), 0, false};
      for (int32 term : List(heap, W(heap, t, offsetof(DataControllerRec, termList)))) {
        if (!Is(heap, term, kClassTerminal)) continue;
        if (W(heap, term, offsetof(TerminalRec, owner)) == select) k.outer = term;
        k.perCase = k.perCase || QuietRecord(c, heap, term) != nullptr;
      }
      tunnels_.push_back(k);
    }
  }
  void HandOuter() {
    for (const Tunnel &k : tunnels_) {
      BookkeepRec *r = k.perCase ? QuietRecord(c_, heap_, k.outer) : nullptr;
      kx::ObjScratch(heap_, k.dco) = r ? int32(reinterpret_cast<intptr_t>(r)) : k.entryWord;
    }
  }
  // The records of the case's terminals (those on its self node) handed
  // to their tunnels; an output tunnel that keeps per-terminal records
  // must have one for every case.
  void HandInner(int32 diagram) {
    HandOuter();
    const std::vector<int32> nodes = List(heap_, W(heap_, diagram, kDiagNodeList));
    std::vector<int32> terms;
    if (!nodes.empty() && Is(heap_, nodes[0], kClassSelfRefNode))
      terms = List(heap_, W(heap_, nodes[0], kNodeTermList));
    for (const Tunnel &k : tunnels_) {
      if (!k.perCase) continue;
      int32 mine = 0;
      for (int32 term : terms)
        if (Is(heap_, term, kClassTerminal) && W(heap_, term, offsetof(TerminalRec, dco)) == k.dco) mine = term;
      BookkeepRec *r = mine ? QuietRecord(c_, heap_, mine) : nullptr;
      if (r) {
        kx::ObjScratch(heap_, k.dco) = int32(reinterpret_cast<intptr_t>(r));
      } else if (Flags(heap_, k.dco) & kDCOOutput) {
        Check(false, __LINE__, "a Select tunnel without its record for a case");
      }
    }
  }

 private:
  struct Tunnel {
    int32 dco, entryWord, outer;
    bool perCase;
  };
  CompileContext &c_;
  OHeap heap_;
  std::vector<Tunnel> tunnels_;
};

// A Select whose selector needs it keeps a 32-bit slot in the case
// selector's record, laid out before any of its tunnels. Then its
// outputs; its case diagrams from the last to the first, each with its
// tunnels' records of that case; then its other terminals.
int32 SelectAlloc(OHeap heap, int32 node, ObjArg) {
  CompileContext *c = Ctx();
  if (!c) return 0;
  if (Flags(heap, node) & kSelectAuxSlot) {
    const int32 sel = W(heap, node, kSelectSelector);
    BookkeepRec *r = sel ? DCOBookkeepRec(*c, heap, sel) : nullptr;
    if (Check(r != nullptr, __LINE__, "a Select without its case selector's record")) {
      static const uInt8 kInt32TD[4] = {4, 0, kTDI32, 0};
      int32 tm = -1;
      r->auxOffset = DSAllocTD(*c, kInt32TD, &tm, 0);
    }
  }
  CaseRecords recs(*c, heap, node);
  recs.HandOuter();
  const Terms t = SplitTerms(heap, node);
  AllocEach(heap, t.sources);
  const std::vector<int32> diagrams = List(heap, W(heap, node, kStructDiagramList));
  for (size_t i = diagrams.size(); i-- > 0;) {
    recs.HandInner(diagrams[i]);
    SendAlloc(heap, diagrams[i]);
  }
  recs.HandOuter();
  AllocEach(heap, t.others);
  return 0;
}

// The diagram's clumps as the clumper left them in its scratch word.
std::vector<ClumpRec *> DiagramClumps(OHeap heap, int32 diagram) {
  std::vector<ClumpRec *> out;
  const auto *l = reinterpret_cast<const CompList *>(intptr_t(kx::OHeapWord(heap, diagram - 8)));
  if (!l) return out;
  for (int32 i = 0; i < l->count; ++i) out.push_back(reinterpret_cast<ClumpRec *>(intptr_t(l->entries[i])));
  return out;
}

int32 DiagramAlloc(OHeap heap, int32 diagram, ObjArg) {
  CompileContext *c = Ctx();
  if (!c) return 0;
  const std::vector<ClumpRec *> clumps = DiagramClumps(heap, diagram);
  std::vector<int32> qe(clumps.size(), 0);
  if (!clumps.empty()) AllocClumpQEs(*c, gOwnerQE, int32(clumps.size()), qe.data());
  for (size_t i = 0; i < clumps.size(); ++i)
    if (CheckClumpSet(*c, clumps[i])) clumps[i]->qeOffset = qe[i];
  // The clump that runs node i gives its structures their first element.
  auto qeOfNode = [&](int32 i) {
    for (size_t k = 0; k < clumps.size(); ++k)
      if (i >= clumps[k]->firstNode && i <= clumps[k]->lastNode) return qe[k];
    return qe.empty() ? gOwnerQE : qe[0];
  };
  const std::vector<int32> nodes = List(heap, W(heap, diagram, kDiagNodeList));
  if (nodes.empty()) return 0;
  const int32 self = nodes[0];
  if (!Is(heap, self, kClassSelfRefNode)) {
    Check(false, __LINE__, "a diagram without its self node");
    return 0;
  }
  const Terms selfTerms = SplitTerms(heap, self);
  AllocEach(heap, selfTerms.others);
  const int32 saved = gOwnerQE;
  for (size_t i = nodes.size(); i-- > 1;) {
    gOwnerQE = qeOfNode(int32(i));
    SendAlloc(heap, nodes[i]);
  }
  gOwnerQE = saved;
  AllocEach(heap, selfTerms.sources);
  return 0;
}

int32 TermAlloc(OHeap heap, int32 term, ObjArg tm) {
  OHeap dh = nullptr;
  const int32 dco = TermDCO(heap, term, &dh);
  return dco ? SendAlloc(dh, dco, tm) : 0;
}

int32 FrontPanelAlloc(OHeap heap, int32 panel, ObjArg) {
  for (int32 dco : PanelDCOs(heap, panel)) SendAlloc(heap, dco);
  return 0;
}

// ---- Data controllers ----

using DatumFn = int32 (*)(CompileContext &c, OHeap heap, int32 dco, BookkeepRec *r, int32 *tm);

// The common start: a controller is allocated once; its record keeps the
// offsets.
int32 DCOAllocWith(OHeap heap, int32 dco, ObjArg tmOut, DatumFn fn) {
  CompileContext *c = Ctx();
  BookkeepRec *r = RecOf(heap, dco);
  if (!c) return 0;
  if (!Check(r != nullptr, __LINE__, "a controller without its record")) return 0;
  if (r->dsOffset == -1) {
    if (r->inplaceDCO) CheckInplaceForAlloc(*c, heap, dco);
    int32 tm = -1;
    const int32 ds = fn(*c, heap, dco, r, &tm);
    r->dsOffset = ds;
    r->tdOffset = tm;
    if (!(c->errors & (kCompErrAllocFailed | kCompErrListMemory | kCompErrCallBlock)))
      Check(ds >= kMinDatumOffset, __LINE__, "a datum inside the data-space header");
  }
  if (int32 *p = tmOut.Ptr<int32>()) *p = r->tdOffset;
  return r->dsOffset;
}

int32 DatumWithRecord(CompileContext &c, OHeap heap, int32 dco, BookkeepRec *r, int32 *tmOffset);
int32 OrdinaryDatum(CompileContext &c, OHeap heap, int32 dco, BookkeepRec *r, int32 *tm) {
  return DatumWithRecord(c, heap, dco, r, tm);
}

int32 PanelDatum(CompileContext &c, OHeap heap, int32 dco, BookkeepRec *r, int32 *tm) {
  if ((Flags(heap, dco) & kDCOWarnOnAlloc) && (Dsw(heap, dco) & kDSWWarnOnAlloc)) {
    if (CompilerNeighbours &n = CompilerHooks(); n.errDialog) n.errDialog(kErrAllocWarning, nullptr);
    SetH(heap, dco, offsetof(DataControllerRec, dsw), Dsw(heap, dco) & ~kDSWWarnOnAlloc);
  }
  if (r->inplaceDCO) return AllocDatumForDCO(c, heap, dco, tm);
  SetFlagBits(heap, dco, kDCOOwnsStorage, true);
  return DSAllocWrappedTD(c, TypeOf(heap, dco), tm);
}

int32 ConstantDatum(CompileContext &, OHeap heap, int32 dco, BookkeepRec *, int32 *tm) {
  SetFlagBits(heap, dco, kDCOOwnsStorage, true);
  *tm = W(heap, dco, offsetof(BDConstantRec, tdOffset));
  return W(heap, dco, offsetof(BDConstantRec, dsOffset));
}

int32 RightShiftDatum(CompileContext &c, OHeap heap, int32 dco, BookkeepRec *r, int32 *tm) {
  const int32 ds = AllocDatumForDCO(c, heap, dco, tm);
  const int32 lefts = int32(List(heap, W(heap, dco, kSRLinks)).size());
  if (lefts > 1) {
    SetW(heap, dco, kSRTableOffset, DSAllocBlock(c, 4 * lefts, 0, 4));
  } else {
    SetW(heap, dco, kSRTableOffset, 0);
    if (r->flags & kBKGenMark20) {
      SetFlagBits(heap, dco, kDCOOwnsStorage, true);
      int32 aggTm = -1;
      const int32 agg = DSAllocTD(c, TypeOf(heap, dco), &aggTm, Dsw(heap, dco) & kDSWConstant);
      r->aggOffset = agg;
      r->aggTdOffset = aggTm;
    }
  }
  return ds;
}

// An unbundle's output: the part of the unbundle's input cluster it
// names, when the cluster is a direct datum.
int32 UnbundleElementDatum(CompileContext &c, OHeap heap, int32 dco, BookkeepRec *r, int32 *tm) {
  if (!(Flags(heap, dco) & kDCOOutput) || (r->flags & kBKOwnAlloc)) return AllocDatumForDCO(c, heap, dco, tm);
  const int32 node = W(heap, dco, offsetof(DataControllerRec, owner));
  const int32 cl = W(heap, node, kGrowOutput);
  const std::vector<int32> rows = List(heap, W(heap, node, kGrowRowList));
  const auto at = std::find(rows.begin(), rows.end(), dco);
  ConstTDPtr ct = cl ? TypeOf(heap, cl) : nullptr;
  const int32 index = int32(at - rows.begin());
  if (!Check(ct && at != rows.end() && TDCode(ct) == kTDCluster && index < TDCount(ct), __LINE__,
             "an unbundle output outside its cluster"))
    return AllocDatumForDCO(c, heap, dco, tm);
  int32 clTm = -1;
  const int32 clDS = SendAlloc(heap, cl, &clTm);
  int32 where = 0;
  if (SendGetDSOffset(heap, cl, &where) == kOpndPtrInd) {
    if (r->flags & kBKAggLayout2) return AllocDatumForDCO(c, heap, dco, tm);
    SetFlagBits(heap, dco, kDCOOwnsStorage, true);
    return DSAllocWrappedTD(c, TypeOf(heap, dco), tm);
  }
  int32 ds = clDS, td = clTm + 6;
  for (int32 i = 0; i < index; ++i) {
    ConstTDPtr e = TDElem(ct, i);
    ds += DataSize(e);
    td += TDSize(e);
  }
  SetFlagBits(heap, dco, kDCOOwnsStorage, false);
  *tm = td;
  return ds;
}

// A bundle's result: its elements are allocated so that they form the
// cluster in place; an element that lands elsewhere loses its in-place
// link and the attempt is repeated, and when no link is left to break the
// bundle gets its own datum with the elements inside it.
int32 BundleDatum(CompileContext &c, OHeap heap, int32 dco, BookkeepRec *, int32 *tm) {
  const std::vector<int32> terms = List(heap, W(heap, dco, offsetof(DataControllerRec, termList)));
  const bool clusterWired = terms.size() >= 2 && TermWired(heap, terms[1]);
  BookkeepRec *own = DCOBookkeepRec(c, heap, dco);
  if (!(Flags(heap, dco) & kDCOOutput) || clusterWired || (own->flags & kBKOwnAlloc))
    return AllocDatumForDCO(c, heap, dco, tm);
  const int32 node = W(heap, dco, offsetof(DataControllerRec, owner));
  const std::vector<int32> elts = List(heap, W(heap, node, kGrowRowList));
  const int32 dsMark = c.alloc.dsSize, tmMark = c.alloc.tmLength, entries = c.alloc.entryCount;
  for (size_t attempt = 0; attempt <= elts.size(); ++attempt) {
    std::vector<int32> at(elts.size(), -1);
    size_t failed = elts.size();
    bool brokeOwn = false;
    for (size_t i = 0; i < elts.size() && failed == elts.size(); ++i) {
      BookkeepRec *er = DCOBookkeepRec(c, heap, elts[i]);
      const bool wasBroken = er && (er->flags & kBKWritesInput);
      at[i] = SendAlloc(heap, elts[i]);
      int32 where = 0;
      const bool indirect = SendGetDSOffset(heap, elts[i], &where) == kOpndPtrInd;
      const bool packed = i == 0 || at[i] == at[i - 1] + DataSize(TypeOf(heap, elts[i - 1]));
      if (!packed || indirect) {
        failed = i;
        brokeOwn = er && !wasBroken && (er->flags & kBKWritesInput) && !er->inplaceDCO;
      }
    }
    if (failed == elts.size()) {
      int32 where = 0;
      if (!elts.empty() && SendGetDSOffset(heap, elts[0], &where) == kOpndPtrInd)
        Check(false, __LINE__, "mux elt 0 is ptr ind?");
      const int32 start = elts.empty() ? c.alloc.dsSize : at[0];
      const int32 end = start + DataSize(TypeOf(heap, dco));
      if (end > c.alloc.dsSize) DSAllocBlock(c, end - c.alloc.dsSize, 0, 1);
      *tm = -1;
      return start;
    }
    bool broke = brokeOwn;
    for (size_t i = 0; i <= failed && !broke; ++i) {
      BookkeepRec *er = DCOBookkeepRec(c, heap, elts[i]);
      if (!er || !er->inplaceDCO) continue;
      BreakLink(er);
      er->dsOffset = er->tdOffset = -1;
      broke = true;
    }
    AllocRollback(c, heap, dsMark);
    c.alloc.dsSize = dsMark;
    c.alloc.tmLength = tmMark;
    c.alloc.entryCount = entries;
    if (broke) continue;
    // Nothing left to break: the bundle's own datum, its elements inside.
    const int32 ds = AllocDatumForDCO(c, heap, dco, tm);
    ConstTDPtr ct = TypeOf(heap, dco);
    if (!Check(ct && TDCode(ct) == kTDCluster && TDCount(ct) >= int32(elts.size()), __LINE__,
               "a bundle whose type is not its elements' cluster"))
      return ds;
    DBPrintf("MxDCOOAllocMethod(0x%lx,0x%lx): did not break ip. breaking now.", long(intptr_t(heap)), long(dco));
    int32 eds = ds, etd = *tm + 6;
    for (size_t i = 0; i < elts.size(); ++i) {
      if (BookkeepRec *er = DCOBookkeepRec(c, heap, elts[i])) {
        BreakLink(er);
        er->dsOffset = eds;
        er->tdOffset = etd;
      }
      SetFlagBits(heap, elts[i], kDCOOwnsStorage, false);
      ConstTDPtr e = TDElem(ct, int32(i));
      eds += DataSize(e);
      etd += TDSize(e);
    }
    return ds;
  }
  Check(false, __LINE__, "a bundle whose layout could not be settled");
  return AllocDatumForDCO(c, heap, dco, tm);
}

// A left shift register: with its initial value unwired, the datum it
// made keeps its value between runs (the entry and its elements marked).
int32 LeftShiftDatum(CompileContext &c, OHeap heap, int32 dco, BookkeepRec *r, int32 *tm) {
  const bool own = !r->inplaceDCO;
  const int32 ds = AllocDatumForDCO(c, heap, dco, tm);
  const std::vector<int32> terms = List(heap, W(heap, dco, offsetof(DataControllerRec, termList)));
  if (own && *tm >= 0 && !(terms.size() >= 2 && TermWired(heap, terms[1]))) MarkTDKeep(c, *tm);
  return ds;
}

// The element pointer and size slots of an inner tunnel.
void TunnelSlots(CompileContext &c, OHeap heap, int32 dco) {
  const int32 block = DSAllocBlock(c, 8, 0, 4);
  SetW(heap, dco, kInnerTunnelElemPtr, block);
  SetW(heap, dco, kInnerTunnelElemSize, block + 4);
}

// An inner loop tunnel: its datum, and the slots its loop indexes through.
int32 InnerTunnelDatum(CompileContext &c, OHeap heap, int32 dco, BookkeepRec *r, int32 *tm) {
  const int32 flags = Flags(heap, dco);
  const int32 outer = W(heap, dco, kInnerTunnelOuter);
  if (outer) Check(((Flags(heap, outer) ^ flags) & kTunnelOwnSlot) == 0, __LINE__, "an inner tunnel's slot bit disagrees with its outer tunnel's");
  if (flags & kDCOOutput) {
    const int32 ds = AllocDatumForDCO(c, heap, dco, tm);
    ConstTDPtr t = TypeOf(heap, dco);
    if (t && (TDCode(t) == kTDArray || TDCode(t) == kTDArrayView)) {
      const kxtp::Bytes block = IndexingBlockTD(t);
      int32 btm = -1;
      const int32 at = block.empty() ? -1 : DSAllocTD(c, block.data(), &btm, 0);
      if (block.empty() || (c.errors & kCompErrAllocFailed)) {
        c.errors |= kCompErrCallBlock;
        return ds;
      }
      SetW(heap, dco, kInnerTunnelElemPtr, at);
      SetW(heap, dco, kInnerTunnelElemSize, btm + 10);
    } else {
      BookkeepRec *orec = outer ? DCOBookkeepRec(c, heap, outer) : nullptr;
      if (!orec || !orec->inplaceDCO) TunnelSlots(c, heap, dco);
    }
    return ds;
  }
  int32 ds = 0;
  if ((flags & kTunnelOwnSlot) && (flags & kTunnelIndirect)) {
    ds = DSAllocWrappedTD(c, TypeOf(heap, dco), tm);
  } else {
    SetFlagBits(heap, dco, kDCOOwnsStorage, true);
    if (r->flags & kBKOwnAlloc) {
      Check(!(flags & kTunnelOwnSlot), __LINE__, "an indirect inner tunnel with its own slot");
      ds = DSAllocWrappedTD(c, TypeOf(heap, dco), tm);
    } else {
      ds = DSAllocTD(c, TypeOf(heap, dco), tm, Dsw(heap, dco) & kDSWConstant);
    }
  }
  const std::vector<int32> terms = List(heap, W(heap, dco, offsetof(DataControllerRec, termList)));
  if (!terms.empty() && TermWired(heap, terms[0])) TunnelSlots(c, heap, dco);
  return ds;
}

// The position of element `index` inside a cluster, elements counted in
// depth-first pre-order (a cluster element once, then its own elements):
// its data offset and type-map offset from the cluster's, placed as
// DataSize places them. False when the index runs past the cluster.
bool FindNestedElement(ConstTDPtr cluster, int32 index, int32 *ds, int32 *td) {
  struct Frame {
    ConstTDPtr e;
    int32 left, ds, td;
  };
  std::vector<Frame> stack{{cluster + 6, TDCount(cluster), 0, 6}};
  int32 n = 0;
  while (!stack.empty() && stack.size() < size_t(kTDMaxDepth)) {
    Frame &f = stack.back();
    if (f.left <= 0) {
      stack.pop_back();
      continue;
    }
    ConstTDPtr e = f.e;
    const int32 eds = AlignDatum(e, f.ds), etd = f.td;
    f.e += TDSize(e);
    f.left--;
    f.ds = eds + DataSize(e);
    f.td += TDSize(e);
    if (n++ == index) {
      *ds = eds;
      *td = etd;
      return true;
    }
    if (TDCode(e) == kTDCluster) stack.push_back({e + 6, TDCount(e), eds, etd + 6});
  }
  return false;
}

// A group of named elements laid out as one cluster of their types in list
// order: each element takes its packed place in it.
void AllocNamedGroup(CompileContext &c, OHeap heap, int32 node) {
  const std::vector<int32> elts = List(heap, W(heap, node, kGrowRowList));
  kxtp::Bytes cl = {0, 0, uInt8(kTDCluster), 0, 0, 0};
  for (int32 e : elts) {
    ConstTDPtr t = TypeOf(heap, e);
    if (!t) continue;
    cl.insert(cl.end(), t, t + TDSize(t));
  }
  if (cl.size() > 0x7FFF) {
    c.errors |= kCompErrListMemory;
    return;
  }
  kx::TDPut16(cl.data(), int32(cl.size()));
  kx::TDPut16(cl.data() + 4, int32(elts.size()));
  int32 tm = -1;
  const int32 at = DSAllocTD(c, cl.data(), &tm, 0);
  int32 ds = 0, td = tm + 6;
  for (int32 e : elts) {
    ConstTDPtr t = TypeOf(heap, e);
    if (t) ds = AlignDatum(t, ds);
    BookkeepRec *r = DCOBookkeepRec(c, heap, e);
    if (r && r->dsOffset == -1) {
      r->dsOffset = at + ds;
      r->tdOffset = td;
      r->aggOffset = at;
      r->aggTdOffset = tm;
      SetFlagBits(heap, e, kDCOOwnsStorage, false);
    }
    if (t) {
      ds += DataSize(t);
      td += TDSize(t);
    }
  }
}

// An element of a bundle or unbundle by name.
int32 NamedElementDatum(CompileContext &c, OHeap heap, int32 dco, BookkeepRec *r, int32 *tm) {
  const int32 node = W(heap, dco, offsetof(DataControllerRec, owner));
  const int32 nodeFlags = node ? Flags(heap, node) : 0;
  if (nodeFlags & kNamedGroupAlloc) {
    AllocNamedGroup(c, heap, node);
    if (r->dsOffset != -1) {
      *tm = r->tdOffset;
      return r->dsOffset;
    }
    return AllocDatumForDCO(c, heap, dco, tm);
  }
  if (!(nodeFlags & kNamedUnbundle) || !(Flags(heap, dco) & kDCOOutput) || (r->flags & kBKOwnAlloc))
    return AllocDatumForDCO(c, heap, dco, tm);
  const int32 agg = W(heap, node, kGrowOutput);
  ConstTDPtr ct = agg ? TypeOf(heap, agg) : nullptr;
  if (!Check(ct && TDCode(ct) == kTDCluster, __LINE__, "an unbundle by name without its cluster"))
    return AllocDatumForDCO(c, heap, dco, tm);
  int32 aggTm = -1;
  const int32 aggDS = SendAlloc(heap, agg, &aggTm);
  int32 where = 0;
  if (SendGetDSOffset(heap, agg, &where) == kOpndPtrInd) {
    if (r->flags & kBKAggLayout2) return AllocDatumForDCO(c, heap, dco, tm);
    SetFlagBits(heap, dco, kDCOOwnsStorage, true);
    return DSAllocWrappedTD(c, TypeOf(heap, dco), tm);
  }
  int32 eds = 0, etd = 0;
  if (!Check(FindNestedElement(ct, H(heap, dco, kNamedIndex), &eds, &etd), __LINE__,
             "an unbundle by name element past its cluster"))
    return AllocDatumForDCO(c, heap, dco, tm);
  SetFlagBits(heap, dco, kDCOOwnsStorage, false);
  *tm = aggTm + etd;
  return aggDS + eds;
}

// A named element with flag 0x8 has no datum of its own.
int32 NamedElementAlloc(OHeap heap, int32 dco, ObjArg tmOut) {
  if (Flags(heap, dco) & kNamedNoDatum) {
    if (int32 *p = tmOut.Ptr<int32>()) *p = -1;
    return -1;
  }
  return DCOAllocWith(heap, dco, tmOut, NamedElementDatum);
}

template <DatumFn F>
int32 DCOAlloc(OHeap heap, int32 dco, ObjArg tm) {
  return DCOAllocWith(heap, dco, tm, F);
}

int32 CompKind(OHeap heap, int32 dco) {
  int32 kind = -1, agg = 0, count = 0;
  if (kxtp::Live(heap, dco, 4)) ObjSendCompKind(heap, dco, &kind, &agg, &count);
  return kind;
}

// ---- The relocation of the VI's call block and roots ----

bool WantsCallBlock(InstrHandle vi) {
  const int32 t = Rec(vi)->viType;
  return Rec(vi)->execState == viIdle && (t == 1 || t == 2 || t == 4 || t == 6 || t == 8);
}

int32 ConnectorTerminals(InstrHandle vi) {
  OHeap fp = Rec(vi)->fpHeap;
  const int32 panel = fp && OHeapRoot(fp) ? kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord) : 0;
  const int32 pane = panel ? W(fp, panel, kFPConPane) : 0;
  return pane && kxtp::Live(fp, pane, 16) ? int32(*(*fp + pane + 15)) : 0;
}

void AllocCallBlock(CompileContext &c, InstrHandle vi) {
  UHandle td = MakeVICallBlockTD(ConnectorTerminals(vi));
  const int32 size = td ? DataSize(reinterpret_cast<ConstTDPtr>(*td)) : -1;
  if (td) DSDisposeHandle(td);
  const int32 at = size >= 0 ? DSAllocBlock(c, size, 0, 8) : -1;
  if (size < 0 || (c.errors & kCompErrAllocFailed)) {
    c.errors |= kCompErrCallBlock;
    c.alloc.connBlockOffset = c.alloc.connBlockSpare = -1;
    return;
  }
  c.alloc.connBlockOffset = at;
  c.alloc.connBlockSpare = -1;
}

}  // namespace

// The cluster an indexing inner tunnel walks its array through: {int32,
// array of one-element clusters of the array's type}.
std::vector<uInt8> IndexingBlockTD(ConstTDPtr t) {
  kxtp::Bytes elem(t, t + TDSize(t));
  if (elem[2] == kTDArrayView) elem[2] = kTDArray;
  if (elem[2] == kTDSubString) elem[2] = kTDString;
  kxtp::Bytes b = {0, 0, uInt8(kTDCluster), 0, 2, 0, 4, 0, uInt8(kTDI32), 0};
  const size_t arr = b.size();
  b.insert(b.end(), {0, 0, uInt8(kTDArray), 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  const size_t inner = b.size();
  b.insert(b.end(), {0, 0, uInt8(kTDCluster), 0, 1, 0});
  b.insert(b.end(), elem.begin(), elem.end());
  if (b.size() > 0x7FFF) return {};
  kx::TDPut16(b.data() + inner, int32(b.size() - inner));
  kx::TDPut16(b.data() + arr, int32(b.size() - arr));
  kx::TDPut16(b.data(), int32(b.size()));
  return b;
}


// ---- Exported entries ----

void AllocRollback(CompileContext &c, OHeap heap, int32 mark) {
  gRollbackMark = mark;
  IterOHeapObjs(heap, RollbackObject);
  OHeap fp = c.vi ? Rec(c.vi)->fpHeap : nullptr;
  if (fp && fp != heap) IterOHeapObjs(fp, RollbackObject);
}

void CheckInplaceForAlloc(CompileContext &c, OHeap heap, int32 dco) {
  BookkeepRec *r = DCOBookkeepRec(c, heap, dco);
  if (!r || !r->inplaceDCO) return;
  OHeap rh = nullptr;
  int32 rd = 0;
  InplaceRoot(heap, dco, &rh, &rd);
  r = DCOBookkeepRec(c, heap, dco);
  BookkeepRec *root = rd ? DCOBookkeepRec(c, rh, rd) : nullptr;
  if (!r || !root) return;
  const bool bothPanel = Is(heap, dco, kClassFPDataController) && Is(rh, rd, kClassFPDataController);
  if ((root->flags & kBKGenMark400) && (r->flags & kBKInsideBundle) && !bothPanel) {
    BreakLink(r);
    root->flags &= ~kBKOwnAlloc;
    return;
  }
  if (Is(rh, rd, kClassShiftRegister) && CompKind(rh, rd) == 9 && CompKind(heap, dco) == 1) {
    const std::vector<int32> terms = List(rh, W(rh, rd, offsetof(DataControllerRec, termList)));
    if (terms.size() >= 2 && !TermWired(rh, terms[1])) {
      BreakLink(r);
      r->flags &= ~kBKOwnAlloc;
    }
  }
}

namespace {
// AllocDatumForDCO with the controller's record in hand.
int32 DatumWithRecord(CompileContext &c, OHeap heap, int32 dco, BookkeepRec *r, int32 *tmOffset) {
  if (r->inplaceDCO) {
    SetFlagBits(heap, dco, kDCOOwnsStorage, false);
    int32 tm = -1;
    const int32 ds = SendAlloc(r->inplaceHeap, r->inplaceDCO, &tm);
    if (tmOffset) *tmOffset = tm;
    return ds;
  }
  SetFlagBits(heap, dco, kDCOOwnsStorage, true);
  int32 tm = -1;
  const int32 ds = (r->flags & kBKOwnAlloc) ? DSAllocWrappedTD(c, TypeOf(heap, dco), &tm)
                                            : DSAllocTD(c, TypeOf(heap, dco), &tm, Dsw(heap, dco) & kDSWConstant);
  if (tmOffset) *tmOffset = tm;
  return ds;
}
}  // namespace

int32 AllocDatumForDCO(CompileContext &c, OHeap heap, int32 dco, int32 *tmOffset) {
  BookkeepRec *r = DCOBookkeepRec(c, heap, dco);
  if (!COMP_CHECK(c, r != nullptr)) return 0;
  return DatumWithRecord(c, heap, dco, r, tmOffset);
}

MgErr AllocateVI(CompileContext &c, InstrHandle vi) {
  DSAllocFresh(c, vi);
  if (c.errors) return 1;
  OHeap fp = Rec(vi)->fpHeap, bd = Rec(vi)->bdHeap;
  if (!COMP_CHECK(c, fp && bd)) return 1;
  // The objects of both heaps are found once: every offset the walk reads
  // is checked against them without a walk of the heap's blocks.
  kxtp::LiveScope live(bd, fp);
  // The data the panel objects and constants keep moves over first: the
  // old pairs are collected, then every datum is moved with its value.
  if (RelocationBegin(c) != mgNoErr) {
    c.errors |= kCompErrListMemory;
    return 1;
  }
  if (RelocationSweep(c, 0) != 0) {
    RelocationEnd(c, true);
    c.errors |= kCompErrListMemory;
    return 1;
  }
  if (RelocationSweep(c, 1) != 0 && !(c.errors & kCompErrAllocFailed))
    Check(false, __LINE__, "the relocation's second sweep failed");
  const int32 panel = OHeapRoot(fp) ? kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord) : 0;
  const int32 top = OHeapRoot(bd) ? kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord) : 0;
  // Objects that never had their data (made since the last compile, or
  // whose old datum could not be trusted) get it now, with its default.
  if (panel && Sendable(fp, panel)) ObjSendAllocPass2(fp, panel);
  if (top && Sendable(bd, top)) ObjSendAllocPass2(bd, top);
  if (WantsCallBlock(vi)) AllocCallBlock(c, vi);
  const int32 t = Rec(vi)->viType;
  gOwnerQE = kTopClumpQE;
  if (t == 1 || t == 4) {
    if (panel) SendAlloc(fp, panel);
  } else if (top) {
    SendAlloc(bd, top);
    if (CompilerNeighbours &n = CompilerHooks(); n.diagramGreying && n.diagramGreying() && kxtp::Live(bd, top, 4))
      ObjSendInval(bd, top);
  }
  if (!c.errors && !c.alloc.externList) {
    if (OHeap scratch = ScratchHeap()) c.alloc.externList = NewOHeapObj(scratch, kExternListSize, kClassList);
    if (!c.alloc.externList) c.errors |= kCompErrListMemory;
  }
  // A failed pass gives the old data space its values back and every
  // object its old pair.
  RelocationEnd(c, c.errors != 0);
  return c.errors ? 1 : 0;
}

void InstallAllocator() {
  ObjSetMethod<kMsgAlloc>(kClassDiagram, DiagramAlloc);
  ObjSetMethod<kMsgAlloc>(kClassStandardNode, NodeAlloc);
  ObjSetMethod<kMsgAlloc>(kClassStructureNode, StructureAlloc);
  ObjSetMethod<kMsgAlloc>(kClassSelect, SelectAlloc);
  ObjSetMethod<kMsgAlloc>(kClassTerminal, TermAlloc);
  ObjSetMethod<kMsgAlloc>(kClassFrontPanel, FrontPanelAlloc);
  ObjSetMethod<kMsgAlloc>(kClassDataController, DCOAlloc<OrdinaryDatum>);
  ObjSetMethod<kMsgAlloc>(kClassFPDataController, DCOAlloc<PanelDatum>);
  ObjSetMethod<kMsgAlloc>(kClassBDConstant, DCOAlloc<ConstantDatum>);
  ObjSetMethod<kMsgAlloc>(kClassShiftRegister44, DCOAlloc<RightShiftDatum>);
  ObjSetMethod<kMsgAlloc>(kClassShiftRegister, DCOAlloc<LeftShiftDatum>);
  ObjSetMethod<kMsgAlloc>(kClassInnerLoopTunnel, DCOAlloc<InnerTunnelDatum>);
  ObjSetMethod<kMsgAlloc>(kClassNamedMuxDCO, NamedElementAlloc);
  ObjSetMethod<kMsgAlloc>(kClassDemuxDCO, DCOAlloc<UnbundleElementDatum>);
  ObjSetMethod<kMsgAlloc>(kClassMuxDCO, DCOAlloc<BundleDatum>);
  InstallPanelAllocation();
  CompilerHooks().allocateVI = AllocateVI;
}

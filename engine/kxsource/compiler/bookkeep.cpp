// The compile bookkeeping tables (kxbookkeep.h).
#include "kxbookkeep.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "kxclasses.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "mgerrors.h"
#include "mgmemory.h"

namespace {

// Fields of the diagram objects the counting reads.
constexpr int32 kDiagramNodeList = 8;  // Diagram: the node list (entry 0 the SelfRefNode)
constexpr int32 kNodeFlagBreak = 0x80 | 0x100;
// No table of one compilation may take more than this: a diagram that would
// need more cannot be compiled in a 32-bit engine anyway, and sizes past it
// come near the wrap of a 32-bit product.
constexpr int64_t kMaxTableBytes = 0x10000000;
constexpr int32 kKindDCO = kx::FourCC("DCO "), kKindNode = kx::FourCC("NODE"), kKindDiag = kx::FourCC("DIAG");

// The heap walk's callback has no argument: the counts it adds to.
thread_local CompileCounts *gCounting = nullptr;

int32 CountOne(OHeap heap, int32 obj) {
  if (gCounting) CountCompileObject(*gCounting, heap, obj);
  return 0;
}

int32 ListCount(OHeap heap, int32 list) {
  return list && ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0;
}

void FreeTable(CompTable &t) {
  if (t.recs) AZDisposePtr(t.recs);
  t = CompTable{};
}

// A zero-filled table of `capacity` records of `recSize` bytes, every
// record's first word preset to `firstWord` (unless 0). False when the size
// passes the limit or the memory is not there.
bool MakeTable(CompTable &t, int64_t capacity, int64_t recSize, int32 firstWord) {
  const int64_t bytes = capacity * recSize;
  if (capacity < 0 || recSize <= 0 || bytes > kMaxTableBytes) return false;
  t.recs = AZNewPClr(bytes ? int32(bytes) : 4);
  if (!t.recs) return false;
  t.recSize = int32(recSize);
  t.capacity = int32(capacity);
  t.used = 0;
  if (firstWord)
    for (int32 i = 0; i < t.capacity; ++i) std::memcpy(t.recs + int64_t(i) * recSize, &firstWord, 4);
  return true;
}

// The record at p when it starts a record inside the used part of t.
UPtr Checked(CompileContext &c, const CompTable &t, const void *p, const char *what) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(t.recs), at = reinterpret_cast<uintptr_t>(p);
  const bool ok = t.recs && at >= base && at < base + uintptr_t(t.used) * uintptr_t(t.recSize) &&
                  (at - base) % uintptr_t(t.recSize) == 0;
  if (ok) return static_cast<UPtr>(const_cast<void *>(p));
  CompCheck(c, false, "bookkeep", __LINE__, what);
  return nullptr;
}

UPtr Take(CompileContext &c, CompTable &t, const char *what) {
  if (!CompCheck(c, t.recs && t.used < t.capacity, "bookkeep", __LINE__, what)) return nullptr;
  return t.recs + int64_t(t.used++) * t.recSize;
}

}  // namespace

int32 ClumpWordCount(int32 maxBreaks) { return (maxBreaks >> 5) + 1; }
int32 ClumpSetRecSize(int32 clumpWords) {
  const int32 size = 4 * clumpWords + 8;
  return size < 16 ? 16 : size;
}

void CountCompileObject(CompileCounts &n, OHeap heap, int32 obj) {
  const ObjClassRec *rec = ObjClassRecByIndex(OHeapObjClass(heap, obj));
  if (!rec) return;
  const int32 cls = OHeapObjClass(heap, obj);
  if (rec->kindCode == kKindDCO) {
    if (cls == kClassFPDataController) {
      n.fpDCOs++;
    } else {
      n.bdDCOs++;
      if ((cls == kClassSelectTunnel || cls == kClassCaseSelector) &&
          kx::ObjBodyFits(heap, obj, int32(sizeof(DataControllerRec)))) {
        const int32 terms = ListCount(heap, reinterpret_cast<DataControllerRec *>(*heap + obj)->termList);
        if (terms > 1) n.extraRecs += terms - 1;
      }
    }
  } else if (rec->kindCode == kKindNode) {
    n.nodes++;
  } else if (rec->kindCode == kKindDiag) {
    n.diagrams++;
    if (!kx::ObjBodyFits(heap, obj, kDiagramNodeList + 4)) return;
    const int32 list = kx::OHeapWord(heap, obj + kDiagramNodeList);
    const int32 count = ListCount(heap, list);
    int32 breaks = 1;
    for (int32 i = 0; i < count; ++i) {
      const int32 node = ObjListEntry(heap, list, i);
      if (node && kx::ObjBodyFits(heap, node, 4) && (kx::OHeapWord(heap, node) & kNodeFlagBreak)) breaks++;
    }
    if (count > n.maxNodes) n.maxNodes = count;
    if (breaks > n.maxBreaks) n.maxBreaks = breaks;
  }
}

void CountCompileObjects(CompileContext &c, InstrHandle vi) {
  c.bk.counts = CompileCounts{};
  CompileCounts *saved = gCounting;
  gCounting = &c.bk.counts;
  for (UHandle h : {Rec(vi)->bdHeap, Rec(vi)->fpHeap})
    if (h) VisitOHeapObjs(reinterpret_cast<OHeap>(h), CountOne);
  gCounting = saved;
}

MgErr InitBookkeeping(CompileContext &c, InstrHandle vi) {
  DisposeBookkeeping(c);
  CountCompileObjects(c, vi);
  return SizeBookkeeping(c);
}

MgErr SizeBookkeeping(CompileContext &c) {
  BookkeepTables &t = c.bk;
  const CompileCounts &n = t.counts;
  const int64_t nodes = n.nodes, diagrams = n.diagrams, listSize = 8 + 4 * int64_t(n.maxNodes);
  t.clumpWords = ClumpWordCount(n.maxBreaks < 1 ? 1 : n.maxBreaks);
  // Sizes are worked out in 64 bits: a large diagram's lists would wrap a
  // 32-bit product and leave a table smaller than its records.
  bool ok = MakeTable(t.book, int64_t(n.fpDCOs) + n.bdDCOs + n.extraRecs, sizeof(BookkeepRec), 0) &&
            MakeTable(t.clumpSets, nodes + diagrams + 2, ClumpSetRecSize(t.clumpWords), t.clumpWords) &&
            MakeTable(t.triggers, nodes, listSize, n.maxNodes) &&
            MakeTable(t.diagLists, diagrams, listSize, n.maxNodes) && MakeTable(t.ready, 1, listSize, n.maxNodes);
  if (!ok) {
    FreeTables(c);
    return mFullErr;
  }
  // Record 0 of the clump sets belongs to the clump-bit generator.
  t.clumpSets.used = 1;
  t.ready.used = 1;
  return mgNoErr;
}

void DisposeBookkeeping(CompileContext &c) {
  FreeTables(c);
  c.bk.counts = CompileCounts{};
}

void FreeTables(CompileContext &c) {
  for (CompTable *t : {&c.bk.book, &c.bk.clumpSets, &c.bk.triggers, &c.bk.diagLists, &c.bk.ready}) FreeTable(*t);
  c.bk.clumpWords = 0;
}

BookkeepRec *NewBookkeepRec(CompileContext &c) {
  return reinterpret_cast<BookkeepRec *>(Take(c, c.bk.book, "NewBookkeepRec: the table is full"));
}

UPtr NewClumpSet(CompileContext &c) { return Take(c, c.bk.clumpSets, "NewClumpSet: the table is full"); }
UPtr NewTriggerList(CompileContext &c) { return Take(c, c.bk.triggers, "NewTriggerList: the table is full"); }
UPtr NewDiagClumpList(CompileContext &c) { return Take(c, c.bk.diagLists, "NewDiagClumpList: the table is full"); }

BookkeepRec *MakeBookkeepRec(CompileContext &c, OHeap heap, int32 dco) {
  if (BookkeepRec *had = DCOBookkeepRec(c, heap, dco)) return had;
  BookkeepRec *r = NewBookkeepRec(c);
  if (!r) return nullptr;
  *r = BookkeepRec{};
  r->heap = heap;
  r->dco = dco;
  r->dsOffset = -1;
  r->tdOffset = -1;
  kx::OHeapWord(heap, dco - 8) = int32(reinterpret_cast<intptr_t>(r));
  return r;
}

BookkeepRec *DCOBookkeepRec(CompileContext &c, OHeap heap, int32 dco) {
  const int32 word = kx::OHeapWord(heap, dco - 8);
  if (!word) return nullptr;
  return CheckBookkeepRec(c, reinterpret_cast<const void *>(intptr_t(word)));
}

BookkeepRec *CheckBookkeepRec(CompileContext &c, const void *p) {
  return reinterpret_cast<BookkeepRec *>(Checked(c, c.bk.book, p, "CheckBookkeepRec: not a record in use"));
}
UPtr CheckClumpRec(CompileContext &c, const void *p) {
  return Checked(c, c.bk.clumpSets, p, "CheckClumpRec: not a record in use");
}
UPtr CheckClumpSet(CompileContext &c, const void *p) {
  return Checked(c, c.bk.clumpSets, p, "CheckClumpSet: not a record in use");
}
UPtr CheckTriggerList(CompileContext &c, const void *p) {
  return Checked(c, c.bk.triggers, p, "CheckTriggerList: not a record in use");
}
UPtr CheckDiagClumpList(CompileContext &c, const void *p) {
  return Checked(c, c.bk.diagLists, p, "CheckDiagClumpList: not a record in use");
}
UPtr CheckReadyList(CompileContext &c, const void *p) {
  const bool ok = p && p == c.bk.ready.recs;
  CompCheck(c, ok, "bookkeep", __LINE__, "CheckReadyList: not the ready list");
  return ok ? c.bk.ready.recs : nullptr;
}

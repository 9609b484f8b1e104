// Consistency checks of a VI's undo data: the backup heap against the
// table, the pair lists against the table and the heap walk. They answer
// the insanity bits of the heap sanity check and never follow an offset
// they have not checked, so a damaged heap gets bits, not a crash.
#include <unordered_set>

#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "undointernal.h"

using namespace undo;

namespace {

constexpr int32 kMarksUndoCheck = 11;

// The walks' state (the heap iteration takes plain callbacks).
bool gOrphan = false;
// These point at local sets of UndoCheckHeapLists, because a plain callback can capture nothing.
// They hold good only for the walk that follows their assignment.
std::unordered_set<int32> *gReached = nullptr, *gLists = nullptr, *gBackups = nullptr;

// Zero bits return at once, so callers may pass on a result without testing it first.
void Report(OHeap heap, int32 obj, int32 bits) {
  if (!bits) return;
  if (auto *report = UndoHooks().sanityReportObj) report(heap, obj, bits);
  else DBPrintf("Insane undo object at +%lx: 0x%lx", long(obj), long(bits));
}

void Tick() {
  if (auto *tick = UndoHooks().busyCursorTick) tick();
}

// Answers 0 for an unusable root, a missing chain and an invalid chain alike, so a caller that
// must tell these apart reads the root word itself.
int32 ChainCount(OHeap heap) {
  if (!RootOK(heap)) return 0;
  const int32 chain = RootW(heap, kRootBkupListListWord);
  return chain && ObjListIsValid(heap, chain) ? ObjListCount(heap, chain) : 0;
}

// Copies a Pascal string, length byte first, so out needs room for 32 bytes. An unknown class
// leaves a length of 0, which prints as an empty name.
uInt8 *ClassName(OHeap heap, int32 obj, uInt8 *out) {
  out[0] = 0;
  if (const ObjClassRec *rec = ObjClassRecByIndex(OHeapObjClass(heap, obj)))
    for (int i = 0; i <= rec->name[0] && i < 32; ++i) out[i] = rec->name[i];
  return out;
}

}  // namespace

int32 UndoCheckVI(InstrHandle vi) {
  if (!HistoryVI(vi)) return 0;
  int32 bits = 0;
  UHandle ds = nullptr;
  OHeap bh = UndoGetBkupHeapAndDS(vi, &ds);
  OHeap fp = FPHeap(vi), bd = BDHeap(vi);
  if (bh) {
    const int32 root = OHeapRoot(bh);
    // Everything below reads through the root's extension record, so a bad root ends the check
    // here instead of adding a bit and going on.
    if (!Live(bh, root) || OHeapObjClass(bh, root) != kClassBackupHeapExtension || GetOHeapObjSize(bh, root) < 8) {
      Report(bh, root, kInsaneId);
      return kInsaneId;
    }
    BkupHeapExt *x = Ext(bh);
    // The handle is tested before DSOf reads through it below. A bad one is replaced with the data
    // space found for the VI, and the bit still records the damage.
    if (!x->ds || !DSIsValidHandle(x->ds)) {
      bits |= kInsaneId;
      x->ds = ds;
    }
    if (DSOf(x->ds)->vi != vi) {
      bits |= kInsaneId;
      x->ds = ds;
    }
    const bool claimed = BeginOHeapMarks(bh, kMarksUndoCheck) != 0;
    bits |= ObjSendSanity(bh, OHeapRoot(bh));
    Tick();
    const int32 edits = UndoCountFlagged(bh, 0x7FFFFFFE, kTrEdit);
    for (OHeap heap : {fp, bd}) {
      if (!RootOK(heap)) continue;
      const int32 chain = RootW(heap, kRootBkupListListWord);
      // Each edit transaction owns one pair list in each heap's chain: with 3 edits a chain must
      // hold 3 lists. Having no chain is right only while there are no edits.
      if (!chain ? edits != 0 : ChainCount(heap) != edits) bits |= kInsaneSize;
    }
    Tick();
    gOrphan = false;
    IterOHeapObjs(bh, [](OHeap h, int32 obj) -> int32 {
      if (!(kx::OHeapWord(h, obj - 8) & 1)) gOrphan = true;
      return 0;
    });
    if (gOrphan) bits |= kInsaneOrphan;
    // The marks are ended only if this call obtained them above.
    if (claimed) EndOHeapMarks(bh);
  } else {
    // Without a backup heap there is no table to explain a pair list, so neither root word may be
    // set.
    for (OHeap heap : {fp, bd})
      if (RootOK(heap) && (RootW(heap, kRootBkupListWord) || RootW(heap, kRootBkupListListWord))) bits |= kInsaneId;
  }
  return bits;
}

int32 UndoCheckHeapLists(OHeap heap) {
  if (!RootOK(heap)) return 0;
  const int32 chain = RootW(heap, kRootBkupListListWord);
  const int32 current = RootW(heap, kRootBkupListWord);
  if (!chain && !current) return 0;
  int32 bits = 0;
  if (chain && !(ObjListIsValid(heap, chain) && Live(heap, chain))) return Report(heap, OHeapRoot(heap), kInsaneId), kInsaneId;
  // The current list must also be a member of the chain. Both root words are proved before any
  // list is read through them.
  if (current && ListIndexInChain(heap, current) < 0) return Report(heap, OHeapRoot(heap), kInsaneId), kInsaneId;
  InstrHandle vi = HeapVI(heap);
  if (vi && *vi && AZIsValidHandle(vi)) {
    if (const int32 v = UndoCheckVI(vi)) return v;
  } else {
    vi = nullptr;
  }
  if (!vi || !UndoGetBkupHeap(vi)) return Report(heap, OHeapRoot(heap), kInsaneId), kInsaneId;
  int32 level = 0, previous = 0;
  if (!UndoLevelOf(vi, kTrEdit, &level, &previous)) bits |= kInsaneLevel;
  // Everything but the undo data is what the heap walk reaches.
  std::unordered_set<int32> lists, backups, reached;
  lists.insert(chain);
  for (int32 i = 0; i < ObjListCount(heap, chain); ++i) {
    const int32 l = ObjListEntry(heap, chain, i);
    lists.insert(l);
    if (!ObjListIsValid(heap, l) || !Live(heap, l)) continue;
    const int32 *w = ListWords(heap, l);
    // Word 0 counts the words that follow, which alternate current object and backup. With w[0] =
    // 4, k takes 1 and 3 and picks the backups w[2] and w[4].
    for (int32 k = 1; k < w[0]; k += 2)
      if (w[1 + k]) backups.insert(w[1 + k]);
  }
  gReached = &reached;
  gLists = &lists;
  gBackups = &backups;
  IterOHeapObjs(heap, [](OHeap, int32 obj) -> int32 {
    if (!gLists->count(obj) && !gBackups->count(obj)) gReached->insert(obj);
    return 0;
  });
  uInt8 name[32], name2[32];
  std::unordered_set<int32> seenBackups;
  for (int32 i = 0; i < ObjListCount(heap, chain); ++i) {
    const int32 l = ObjListEntry(heap, chain, i);
    if (!ObjListIsValid(heap, l) || !Live(heap, l)) {
      bits |= kInsaneId;
      continue;
    }
    Tick();
    // Only whole pairs are visited: a count of 4 or 5 both give p = 0 and 1.
    for (int32 p = 0; 2 * p + 1 < ListWords(heap, l)[0]; ++p) {
      const int32 f = ListWords(heap, l)[1 + 2 * p], b = ListWords(heap, l)[2 + 2 * p];
      int32 found = 0;
      if (b) {
        if (!Live(heap, b)) {
          DBPrintf("bkuplist: prev obj %lx not an obj", long(b));
          found |= kInsaneId;
        } else if (reached.count(b) || !seenBackups.insert(b).second) {
          DBPrintf("bkuplist: prev %p obj %lx still used", ClassName(heap, b, name), long(b));
          found |= kInsaneIndex;
        }
      }
      if (f) {
        if (!Live(heap, f)) {
          DBPrintf("bkuplist: curr obj %lx not an obj", long(f));
          found |= kInsaneNotObj;
        } else if (!reached.count(f) && !backups.count(f)) {
          DBPrintf("bkuplist: curr %p obj %lx is an orphan", ClassName(heap, f, name), long(f));
          found |= kInsaneOrphanObj;
        } else if (b && Live(heap, b) && !SameClass(OHeapObjClass(heap, f), OHeapObjClass(heap, b))) {
          DBPrintf("bkuplist: curr %p obj %lx not same as prev %p obj %lx", ClassName(heap, f, name), long(f),
                   ClassName(heap, b, name2), long(b));
          found |= kInsaneDupe;
        }
      }
      // The bits go to the current object, or to the backup when the pair has no current one.
      Report(heap, f ? f : b, found);
      bits |= found;
    }
  }
  return bits;
}

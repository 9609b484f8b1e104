// Object backups: the pair lists of the panel and diagram heaps, the
// decision whether to record, the copy-on-write backups and the undo-aware
// creation, disposal, resizing and list edits.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kxinstr.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mglowlevel.h"
#include "mgmemory.h"
#include "objheapwalk.h"
#include "undointernal.h"

using namespace undo;

namespace {

// The owner-parts step runs once per backup chain.
bool gOwnerPartsGuard = false;
// The live objects of a heap, gathered by one walk.
std::vector<int32> *gObjects = nullptr;

// Offsets to pair numbers: an open-addressed table of int32 keys (offsets
// are never 0, which marks an empty slot), grown by doubling.
class OffsetMap {
 public:
  // Both arrays start at 64 slots and double from there, so their size stays a power of two. Slot
  // relies on that when it uses size minus one as a mask.
  void Clear() {
    keys_.assign(64, 0);
    vals_.assign(64, 0);
    used_ = 0;
  }
  // Zero keys are ignored, so the empty side of a pair for a new or deleted object leaves no
  // entry. An existing key takes the new value. The table is kept at most half full: with 64 slots
  // and 32 keys, a further Put sees 66 > 64 and grows it to 128 first.
  void Put(int32 key, int32 value) {
    if (!key) return;
    if (2 * (used_ + 1) > int32(keys_.size())) Grow();
    size_t i = Slot(key);
    if (!keys_[i]) ++used_;
    keys_[i] = key;
    vals_[i] = value;
  }
  // -1 when absent.
  int32 Get(int32 key) const {
    // A map that was never cleared or filled has no slots, and Slot would then probe an empty
    // array.
    if (!key || keys_.empty()) return -1;
    const size_t i = Slot(key);
    return keys_[i] == key ? vals_[i] : -1;
  }

 private:
  // Returns the slot that holds the key, or the empty slot where it would go; the caller tells
  // them apart by looking at the key. The probing ends because Put leaves at least half of the
  // slots empty.
  size_t Slot(int32 key) const {
    const size_t mask = keys_.size() - 1;
    // Offsets are multiples of 4: the product's high bits spread them.
    size_t i = ((static_cast<uint32_t>(key) * 2654435761u) >> 8) & mask;
    while (keys_[i] && keys_[i] != key) i = (i + 1) & mask;
    return i;
  }
  // Entries are put in afresh because their slots depend on the table size. Put counts used_ up
  // again from 0 and cannot grow the doubled table a second time while this loop runs.
  void Grow() {
    std::vector<int32> k = std::move(keys_), v = std::move(vals_);
    keys_.assign(k.empty() ? 64 : 2 * k.size(), 0);
    vals_.assign(keys_.size(), 0);
    used_ = 0;
    for (size_t i = 0; i < k.size(); ++i)
      if (k[i]) Put(k[i], v[i]);
  }
  std::vector<int32> keys_, vals_;
  int32 used_ = 0;
};

// A transient index of the current pair list of a heap: offsets to pair
// numbers on each side. Only a speed-up: every hit is checked against the
// list, and the index is rebuilt whenever the list or its count is not the
// one it was built for.
struct PairIndex {
  // 0 means not built yet: a PairIndex just made by the map differs from a real list offset, so
  // CurrentIndex fills it at first use.
  int32 list = 0;
  int32 count = 0;  // entries (twice the pairs)
  OffsetMap live, backup;
};
// The map is allocated once and never destroyed, so it stays usable for calls that come while the
// program exits.
std::unordered_map<OHeap, PairIndex> &Indexes() {
  static auto *m = new std::unordered_map<OHeap, PairIndex>;
  return *m;
}
// Entries count both sides of a pair, so the index starts at 16 pairs.
constexpr int32 kIndexFrom = 32;  // entries below which a scan is as quick

// Word 0 of a list is its entry count and the entries follow. In a pair list, pair p has its live
// side in word 1 + 2p and its backup side in word 2 + 2p.
int32 ListCount(OHeap heap, int32 list) { return list ? ListWords(heap, list)[0] : 0; }

bool ListOK(OHeap heap, int32 list) { return list && ObjListIsValid(heap, list); }
// The same for a list named by the chain, which a damaged heap may fill
// with anything: it must be a live List too.
bool ListLive(OHeap heap, int32 list) {
  return ListOK(heap, list) && Live(heap, list) && OHeapObjClass(heap, list) == kClassList;
}

// The pair of `obj` in a list: its pair number, the side in *backupSide;
// -1 when absent.
int32 ScanPair(OHeap heap, int32 list, int32 obj, bool *backupSide) {
  // Scans from the last pair back, so the newest pair wins if an offset occurs twice. An odd last
  // entry is left out by the mask. With 6 entries, a match in word 5 is i = 4, the live side of
  // pair 2.
  if (!ListOK(heap, list) || !obj) return -1;
  const int32 *w = ListWords(heap, list);
  const int32 n = w[0] & ~1;
  for (int32 i = n - 2; i >= 0; i -= 2) {
    if (w[1 + i] == obj) {
      if (backupSide) *backupSide = false;
      return i / 2;
    }
    if (w[2 + i] == obj) {
      if (backupSide) *backupSide = true;
      return i / 2;
    }
  }
  return -1;
}

// Returns null for a short list, which tells FindCurrent to scan instead. Pairs are put in
// ascending order, so a later pair replaces an earlier one with the same offset.
PairIndex *CurrentIndex(OHeap heap, int32 list) {
  const int32 n = ListCount(heap, list);
  if (n < kIndexFrom) return nullptr;
  PairIndex &ix = Indexes()[heap];
  // A change that keeps both offset and count goes unnoticed here. Code that writes a new offset
  // into a pair in place must therefore go through SetCurrentPairWord, or a long list would be
  // searched with an index that lacks it.
  if (ix.list != list || ix.count != n) {
    ix.list = list;
    ix.live.Clear();
    ix.backup.Clear();
    const int32 *w = ListWords(heap, list);
    for (int32 i = 0; i + 1 < n; i += 2) {
      ix.live.Put(w[1 + i], i / 2);
      ix.backup.Put(w[2 + i], i / 2);
    }
    ix.count = n;
  }
  return &ix;
}

// FindPair in the heap's current list, through the index when it is long.
int32 FindCurrent(OHeap heap, int32 obj, bool *backupSide) {
  const int32 list = RootW(heap, kRootBkupListWord);
  if (!ListOK(heap, list) || !obj) return -1;
  if (PairIndex *ix = CurrentIndex(heap, list)) {
    const int32 *w = ListWords(heap, list);
    const int32 n = w[0] / 2;
    // The index may still hold an offset that its pair has given up, so a hit counts only if the
    // pair number is in range and the list word still equals obj.
    if (const int32 p = ix->live.Get(obj); p >= 0 && p < n && w[1 + 2 * p] == obj) {
      if (backupSide) *backupSide = false;
      return p;
    }
    if (const int32 p = ix->backup.Get(obj); p >= 0 && p < n && w[2 + 2 * p] == obj) {
      if (backupSide) *backupSide = true;
      return p;
    }
    // With an index in use a miss is final: no scan follows, so the index has to contain each
    // nonzero offset of the list.
    return -1;
  }
  return ScanPair(heap, list, obj, backupSide);
}

// The reference points into the heap's block, so it must not be kept across a call that can
// allocate in the heap.
int32 &PairWord(OHeap heap, int32 list, int32 pair, bool backupSide) {
  return ListWords(heap, list)[1 + 2 * pair + (backupSide ? 1 : 0)];
}

// One side of a pair of the current list takes a new offset; the index
// follows (the old offset's entry fails its check against the list).
void SetCurrentPairWord(OHeap heap, int32 list, int32 pair, bool backupSide, int32 value) {
  PairWord(heap, list, pair, backupSide) = value;
  auto it = Indexes().find(heap);
  if (it == Indexes().end()) return;
  PairIndex &ix = it->second;
  // The index is extended only if it was built for this list at its present count; otherwise it is
  // dropped and rebuilt at the next lookup. A value of 0 empties the side and adds no key.
  if (ix.list == list && ix.count == ListCount(heap, list)) (backupSide ? ix.backup : ix.live).Put(value, pair);
  else Indexes().erase(it);
}

// Closes the gap and keeps the order of the other pairs, so the root's pair stays first. Removing
// pair 1 of 3 (n = 6) moves words 5 and 6 to 3 and 4, zeroes 5 and 6 and sets the count to 4.
// Later pairs get new numbers, hence the index is dropped.
void RemovePair(OHeap heap, int32 list, int32 pair) {
  int32 *w = ListWords(heap, list);
  const int32 n = w[0];
  std::memmove(w + 1 + 2 * pair, w + 3 + 2 * pair, sizeof(int32) * (n - 2 * pair - 2));
  w[n - 1] = 0;
  w[n] = 0;
  w[0] = n - 2;
  ForgetPairIndex(heap);
}

InstrHandle VIOf(OHeap heap) { return RootOK(heap) ? HeapVI(heap) : nullptr; }

// A field that may lie inside the heap: kept as an offset, so that an
// allocation that moves the heap's block leaves it valid.
class FieldRef {
 public:
  // The whole 4-byte word must lie inside the block to be kept as an offset. A pointer to a local
  // variable, as BackupForList and the resize calls pass, stays a plain pointer.
  FieldRef(OHeap heap, int32 *field) : heap_(heap), raw_(field) {
    const UPtr base = *heap;
    const UPtr at = reinterpret_cast<UPtr>(field);
    const int32 size = AZGetHandleSize(heap);
    if (at >= base && at + 4 <= base + size) {
      offset_ = static_cast<int32>(at - base);
      raw_ = nullptr;
    }
  }
  // Ask for the field again after each step that may allocate; the reference itself is as
  // short-lived as any pointer into the heap.
  int32 &Get() const { return raw_ ? *raw_ : kx::OHeapWord(heap_, offset_); }
  // The live object whose body holds the field; 0 for a field outside.
  int32 Container() const { return raw_ ? 0 : OHeapObjContaining(heap_, offset_); }

 private:
  OHeap heap_;
  int32 *raw_;
  int32 offset_ = 0;
};

// The object that holds a list field keeps the old field value in its own
// backup: undo brings the old list back through it. Nothing else makes sure
// that backup exists, so the list operations make it.
MgErr BackupContainer(OHeap heap, const FieldRef &f) {
  if (UndoShouldRecord(nullptr, heap, 0, 0) != 0) return mgNoErr;
  const int32 owner = f.Container();
  // A field outside the heap has no holder to back up. A holder of a data class is left alone too,
  // as UndoBackupObj makes no backup of such objects.
  if (!owner || IsDataClass(OHeapObjClass(heap, owner))) return mgNoErr;
  bool side = false;
  if (FindCurrent(heap, owner, &side) >= 0) return mgNoErr;
  return UndoBackupObj(heap, owner);
}

// After a list moved: the pair's live side follows it.
void FollowMove(OHeap heap, int32 from, int32 to) {
  // Only the live side of the current list is changed. Without this, a later backup or disposal
  // would look for the new offset, not find it, and record the object a second time.
  if (from == to || !RootOK(heap)) return;
  bool side = false;
  const int32 p = FindCurrent(heap, from, &side);
  if (p >= 0 && !side) SetCurrentPairWord(heap, RootW(heap, kRootBkupListWord), p, false, to);
}

void FreeBackupSide(OHeap heap, int32 live, int32 backup) {
  if (!backup) return;
  if (live) DisposeOHeapObj(heap, backup);  // a copy made here
  else ObjDispose(heap, backup);            // an object disposed for good
}

}  // namespace

namespace undo {

// Call this when the root's list is exchanged or its pairs are renumbered. A different list at a
// reused offset with the same count would otherwise pass for the indexed one, and lookups could
// miss its pairs.
void ForgetPairIndex(OHeap heap) { Indexes().erase(heap); }
void ForgetAllPairIndexes() { Indexes().clear(); }

int32 ListIndexInChain(OHeap heap, int32 list) {
  const int32 chain = RootW(heap, kRootBkupListListWord);
  if (!ListLive(heap, chain)) return -1;
  const int32 *w = ListWords(heap, chain);
  for (int32 i = w[0] - 1; i >= 0; --i)
    if (w[1 + i] == list) return i;
  return -1;
}

// Adds a pair to the list the root names, without looking for duplicates; callers use FindCurrent
// first. The forms are (object, copy) for a changed object, (object, 0) for a new one, (0, object)
// for a deleted one and, for plain data, (working copy, original).
MgErr AppendPair(OHeap heap, int32 live, int32 backup) {
  int32 list = RootW(heap, kRootBkupListWord);
  if (!ListOK(heap, list)) return mgArgErr;
  const int32 n = ListWords(heap, list)[0];
  const int32 size = GetOHeapObjSize(heap, list);
  // The bytes needed are the count word plus n + 2 entries. An empty list of 4 bytes needs 12:
  // doubling gives 8, which is raised to 12 and rounded up to 16. The next pair needs 20, and
  // doubling gives 32.
  if (size < 4 * (n + 2) + 4) {
    // Doubling keeps a long transaction's appends linear.
    int32 want = size * 2;
    if (want < 4 * (n + 2) + 4) want = 4 * (n + 2) + 4;
    want = (want + 15) & ~15;
    const int32 old = list;
    if (ResizeOHeapObj(heap, &list, want) != mgNoErr) return mFullErr;
    // The root word and the chain entry both name the list, so both must follow when it moves.
    if (list != old) {
      RootW(heap, kRootBkupListWord) = list;
      const int32 at = ListIndexInChain(heap, old);
      if (at >= 0) ListWords(heap, RootW(heap, kRootBkupListListWord))[1 + at] = list;
    }
  }
  // The words are fetched after the resize, which can move the list and the block.
  int32 *w = ListWords(heap, list);
  w[1 + n] = live;
  w[2 + n] = backup;
  w[0] = n + 2;
  auto it = Indexes().find(heap);
  if (it != Indexes().end()) {
    PairIndex &ix = it->second;
    // n is the count before this pair. An index that was current until now is extended rather than
    // rebuilt, which keeps repeated appends and lookups cheap.
    if (ix.list == list && ix.count == n) {
      ix.live.Put(live, n / 2);
      ix.backup.Put(backup, n / 2);
      ix.count = n + 2;
    } else {
      Indexes().erase(it);
    }
  }
  return mgNoErr;
}

}  // namespace undo

// ---- Deciding ----

int32 UndoShouldRecord(InstrHandle vi, OHeap heap, int32 obj, int32 flags) {
  // Answers 0 to record, 1 to record nothing, and 2 for a label of a busy VI, for which
  // UndoBackupObj calls the value text hook instead. Bit 1 of flags skips the busy test. Bit 2
  // marks a change that creates, replaces, resizes or disposes objects, and with it the call can
  // purge the VI's undo history.
  if (!vi) vi = heap ? VIOf(heap) : nullptr;
  else if (heap && VIOf(heap) != vi) Fail(__LINE__, "UndoShouldRecord: the heap is not the VI's");
  if (!HistoryVI(vi) || !UndoGetBkupHeap(vi)) return 1;
  // The list in the root's selection word is not recorded, even while a transaction is open.
  if (heap && obj && RootOK(heap) && obj == RootW(heap, kRootSelListWord)) return 1;
  InstrRec *r = R(vi);
  // An unrecorded creation, disposal or move would leave the stored pairs naming offsets that no
  // longer fit, so the history is purged. It is spared only when kVI2ObjIDChgOK is set and this
  // heap has no current list. Either way the next test returns 1.
  if ((flags & 2) && (r->flags2 & kVI2SuppressBackup)) {
    const bool current = heap && RootOK(heap) && RootW(heap, kRootBkupListWord);
    if (!(r->flags2 & kVI2ObjIDChgOK) || current) {
      DBPrintf("Purging undo on vi \"%p\" for obj new/dispose/resize when bkup suppressed.", r->name);
      UndoPurgeVI(vi);
    }
  }
  if (r->flags2 & kVI2SuppressBackup) return 1;
  if (!(flags & 1) && (r->execState & kVIExecBusyMask)) return heap && obj && ObjIsA(heap, obj, kClassLabel) ? 2 : 1;
  if (UndoGetOpenEntry(UndoGetBkupHeap(vi)) >= 0) return 0;
  Fail(__LINE__, "UndoShouldRecord: no transaction is open");
  return 1;
}

// ---- Starting pair lists ----

MgErr UndoHeapStartEdit(OHeap heap, Bool32 direct) {
  // Appends an empty pair list to the chain, makes it the root's current one and records the root
  // in it as pair 0. With direct set, the root is copied here without asking UndoShouldRecord, so
  // no transaction need be open. On failure the new list and copy are taken out again.
  if (!RootOK(heap)) return mgArgErr;
  const int32 list = NewOHeapObj(heap, 4, kClassList);
  if (!list) return mFullErr;
  bool madeChain = false;
  int32 chain = RootW(heap, kRootBkupListListWord);
  if (!chain) {
    chain = NewOHeapObj(heap, 8, kClassList);
    if (!chain) {
      DisposeOHeapObj(heap, list);
      return mFullErr;
    }
    kx::OHeapWord(heap, chain) = 1;
    kx::OHeapWord(heap, chain + 4) = list;
    madeChain = true;
  } else if (ObjListInsert(heap, &chain, list, ObjListCount(heap, chain)) != mgNoErr) {
    DisposeOHeapObj(heap, list);
    return mFullErr;
  }
  // The insertion takes the chain by address and may move it, so the offset is stored back.
  RootW(heap, kRootBkupListListWord) = chain;
  const int32 old = RootW(heap, kRootBkupListWord);
  // The root must name the new list before it is backed up, because AppendPair writes to the list
  // found here.
  RootW(heap, kRootBkupListWord) = list;
  ForgetPairIndex(heap);
  const int32 root = OHeapRoot(heap);
  MgErr err = mgNoErr;
  int32 copy = 0;
  if (direct) {
    copy = CopyOHeapObj(heap, root, heap);
    if (!copy) err = mFullErr;
    else if ((err = AppendPair(heap, root, copy)) != mgNoErr) DisposeOHeapObj(heap, copy);
    else if (Answers(heap, copy, kMsgBackUp)) err = ObjSendBackUp(heap, copy, root);
  } else {
    err = UndoBackupObj(heap, root);
    // Read again from the root: adding the first pair may have grown the list and moved it. Word 2
    // is the backup side of pair 0.
    const int32 cur = RootW(heap, kRootBkupListWord);
    if (!err && ListCount(heap, cur) >= 2) copy = ListWords(heap, cur)[2];
    if (!err && !copy) err = mFullErr;
  }
  if (err) {
    const int32 cur = RootW(heap, kRootBkupListWord);
    // The copy is freed only if the list still holds it. When AppendPair failed in the direct
    // branch, the copy is gone already and the list has no pair.
    if (copy && ListCount(heap, cur) >= 2 && ListWords(heap, cur)[2] == copy) DisposeOHeapObj(heap, copy);
    RootW(heap, kRootBkupListWord) = old;
    int32 ch = RootW(heap, kRootBkupListListWord);
    ObjListRemove(heap, ch, cur);
    if (madeChain || ObjListCount(heap, ch) == 0) {
      DisposeOHeapObj(heap, ch);
      RootW(heap, kRootBkupListListWord) = 0;
    }
    DisposeOHeapObj(heap, cur);
    ForgetPairIndex(heap);
    return err;
  }
  // The copy was taken when the root already named the new list, so its words are set by hand: to
  // the list that was current before, and to no chain. UndoDisposeHeapPairList follows the first
  // one to find the preceding list.
  kx::OHeapWord(heap, copy + 4 * kRootBkupListWord) = old;
  kx::OHeapWord(heap, copy + 4 * kRootBkupListListWord) = 0;
  RootW(heap, kRootBkupStateWord) = 0;
  return mgNoErr;
}

// Called ahead of each recorded change, but it does its work once per transaction: kTrEdit on the
// open entry says that the lists exist. With no open entry it does nothing and reports success.
// Both heaps get a list, so that one list index serves for panel and diagram.
MgErr UndoStartEdit(InstrHandle vi) {
  OHeap bh = UndoGetBkupHeap(vi);
  int32 flags = 0;
  if (!UndoGetOpenFlags(bh, &flags)) return mgNoErr;
  if (flags & kTrEdit) return mgNoErr;
  OHeap fp = FPHeap(vi), bd = BDHeap(vi);
  if (RootOK(fp)) {
    if (MgErr err = UndoHeapStartEdit(fp, 0)) return err;
  }
  if (RootOK(bd)) {
    if (MgErr err = UndoHeapStartEdit(bd, 0)) {
      // The panel's new list is dropped again, or its chain would be one longer than the diagram's
      // and the list indexes would no longer agree.
      if (RootOK(fp)) {
        const int32 cur = RootW(fp, kRootBkupListWord);
        UndoDisposeHeapPairList(fp, ListIndexInChain(fp, cur));
      }
      return err;
    }
  }
  UndoGetOpenFlags(bh, &flags);
  // Set only after both heaps have succeeded, so that after a failure the next change tries again.
  UndoSetOpenFlags(bh, flags | kTrEdit);
  return mgNoErr;
}

// Gives a heap one pair list for each entry of the VI's table that is marked kTrEdit, so that its
// list indexes match the table. This needs a chain that is empty at the start.
MgErr UndoHeapStartLists(OHeap heap) {
  InstrHandle vi = VIOf(heap);
  OHeap bh = vi ? UndoGetBkupHeap(vi) : nullptr;
  TransTableHdr *t = UndoGetTable(bh);
  if (!t) return mgNoErr;
  const int32 count = t->count, current = t->current;
  int32 currentList = 0;
  for (int32 i = 0; i < count; ++i) {
    TransEntry *e = UndoEntryAt(bh, i);
    if (!e || !(e->flags & kTrEdit)) continue;
    if (MgErr err = UndoHeapStartEdit(heap, 1)) return err;
    // With entries 0, 1 and 3 marked and current at 2, three lists are made and the root ends up
    // naming the second. If no marked entry comes up to current, it names none.
    if (i <= current) currentList = RootW(heap, kRootBkupListWord);
  }
  // Entries after the current one are redo entries: the root's list is the
  // current entry's.
  RootW(heap, kRootBkupListWord) = currentList;
  return mgNoErr;
}

void UndoClearHeapFields(OHeap heap) {
  if (!RootOK(heap)) return;
  // Values read from a file name nothing of this run: cleared, never
  // followed.
  RootW(heap, kRootBkupListWord) = 0;
  RootW(heap, kRootBkupListListWord) = 0;
  RootW(heap, kRootBkupStateWord) = 0;
  ForgetPairIndex(heap);
}

// ---- Backing up ----

namespace {

// The data controller's display object above an object, for the parts
// backup; 0 when none.
int32 OwningControl(OHeap heap, int32 obj) {
  if (kx::ObjBodyFits(heap, obj, sizeof(ObjPartHeader)) && kx::PartHdr(heap, obj)->partID == kPartNotMain) return 0;
  const int32 kDDO = kx::FourCC("DDO "), kDCO = kx::FourCC("DCO ");
  // Climbs through the owner word at offset 4 until it meets a DDO whose owner is a DCO, and
  // returns that DDO. The limit of 64 steps ends the climb even if the owners form a circle. A
  // diagram, a missing owner or a dead one gives 0.
  for (int32 o = obj, guard = 0; o && guard < 64; ++guard) {
    const int32 cls = OHeapObjClass(heap, o);
    if (cls == kClassDiagram) return 0;
    const ObjClassRec *rec = ObjClassRecByIndex(cls);
    if (!kx::ObjBodyFits(heap, o, 8)) return 0;
    const int32 owner = kx::OHeapWord(heap, o + 4);
    if (rec && rec->kindCode == kDDO && owner && Live(heap, owner)) {
      const ObjClassRec *orec = ObjClassRecByIndex(OHeapObjClass(heap, owner));
      if (orec && orec->kindCode == kDCO) return o;
    }
    if (!owner || !Live(heap, owner)) return 0;
    o = owner;
  }
  return 0;
}

}  // namespace

// Copies the object before its first change in the transaction. The object keeps its offset, so
// references to it stay valid, and the copy becomes the backup. Later calls in the same
// transaction find the pair and do nothing, which preserves the contents from before the first
// change.
MgErr UndoBackupObj(OHeap heap, int32 obj) {
  if (!RootOK(heap) || !obj) return mgNoErr;
  const int32 cls = OHeapObjClass(heap, obj);
  if (IsDataClass(cls)) {
    // Plain data is backed up through the field that holds it; a caller
    // that hands it here gets no backup, and a debug line says so.
    DBPrintf("UndoBackupObj: plain data object at +%lx is backed up through its field", long(obj));
    return mgNoErr;
  }
  const int32 r = UndoShouldRecord(nullptr, heap, obj, 0);
  if (r == 2) {
    if (auto *text = UndoHooks().backupValueText) return text(heap, obj);
    return mgNoErr;
  }
  if (r) return mgNoErr;
  InstrHandle vi = VIOf(heap);
  // The root is left out because UndoHeapStartEdit calls back here for it before kTrEdit is set;
  // starting the edit again from here would recurse without end.
  if (obj != OHeapRoot(heap)) {
    if (MgErr err = UndoStartEdit(vi)) return err;
  }
  // Looked up after UndoStartEdit, so that the search runs in this transaction's list and not in
  // the one before it.
  bool side = false;
  if (FindCurrent(heap, obj, &side) >= 0) {
    if (side) Fail(__LINE__, "UndoBackupObj: the object is a backup");
    return mgNoErr;
  }
  const int32 copy = CopyOHeapObj(heap, obj, heap);
  if (!copy) return mFullErr;
  if (AppendPair(heap, obj, copy) != mgNoErr) {
    DisposeOHeapObj(heap, copy);
    return mFullErr;
  }
  if (Answers(heap, copy, kMsgBackUp)) {
    // The copy gets the message once its pair is recorded. If the message fails, the error is
    // returned and the pair stays in the list.
    if (MgErr err = ObjSendBackUp(heap, copy, obj)) return err;
  }
  const ObjClassRec *rec = ObjClassRecByIndex(cls);
  if (rec && (rec->kindCode == kx::FourCC("DDO ") || rec->kindCode == kx::FourCC("COSM")) && !gOwnerPartsGuard) {
    const int32 control = OwningControl(heap, obj);
    if (control && Answers(heap, control, kMsgBackUpParts)) {
      // Backing up the parts can lead back to this method; the guard keeps those calls from
      // starting the step again. It is lifted before the error is looked at, so a failure does not
      // leave it set.
      gOwnerPartsGuard = true;
      const MgErr err = ObjSendBackUpParts(heap, control);
      gOwnerPartsGuard = false;
      if (err) return err;
    }
  }
  return mgNoErr;
}

// Works the other way round from UndoBackupObj: the original becomes the backup and the field is
// switched to a fresh copy. If the field holds 400 and the copy lands at 900, the pair is (900,
// 400) and the field becomes 900. A second call finds 900 on the live side and changes nothing.
// Callers must read the field again afterwards.
MgErr UndoBackupDataObj(OHeap heap, int32 *fieldPtr) {
  if (!RootOK(heap) || !fieldPtr) return mgNoErr;
  // Taken before anything is allocated: UndoStartEdit and the copy can move the block and leave
  // fieldPtr pointing at the old place.
  FieldRef field(heap, fieldPtr);
  const int32 obj = field.Get();
  if (!obj) return mgNoErr;
  if (!IsDataClass(OHeapObjClass(heap, obj))) {
    Fail(__LINE__, "UndoBackupDataObj: not a plain data object");
    return mgNoErr;
  }
  if (UndoShouldRecord(nullptr, heap, obj, 2)) return mgNoErr;
  if (MgErr err = UndoStartEdit(VIOf(heap))) return err;
  bool side = false;
  if (FindCurrent(heap, obj, &side) >= 0) {
    if (side) Fail(__LINE__, "UndoBackupDataObj: the object is a backup");
    return mgNoErr;
  }
  const int32 copy = CopyOHeapObj(heap, obj, heap);
  if (!copy) return mFullErr;
  if (AppendPair(heap, copy, obj) != mgNoErr) {
    DisposeOHeapObj(heap, copy);
    return mFullErr;
  }
  field.Get() = copy;
  return mgNoErr;
}

// ---- List operations ----

namespace {

// The backups a list operation needs: the field's holder, then the list.
MgErr BackupForList(OHeap heap, const FieldRef &field) {
  if (!RootOK(heap)) return mgNoErr;
  // The holder comes first so that its copy still contains the original list's offset. Done after
  // the list, its backup would name the working copy, and undo could not bring the old list back.
  if (MgErr err = BackupContainer(heap, field)) return err;
  int32 value = field.Get();
  MgErr err = UndoBackupDataObj(heap, &value);
  if (!err) field.Get() = value;
  return err;
}

}  // namespace

// If the backup fails, the error is returned before the list is edited and the field is not
// cleared, unlike in the other list operations below.
MgErr UndoListInsert(OHeap heap, int32 *fieldPtr, int32 item, int32 index) {
  FieldRef field(heap, fieldPtr);
  if (MgErr err = BackupForList(heap, field)) return err;
  int32 list = field.Get();
  const int32 before = list;
  const MgErr err = ObjListInsert(heap, &list, item, index);
  // Growing can move the list, so both the field and the list's pair have to take the new offset.
  if (list != before) {
    field.Get() = list;
    FollowMove(heap, before, list);
  }
  return err;
}

int32 UndoListDeleteAt(OHeap heap, int32 *fieldPtr, int32 index) {
  FieldRef field(heap, fieldPtr);
  if (BackupForList(heap, field)) {
    // After a failed backup the list is not edited: the field is set to 0 and the result is 0. The
    // other operations below do the same, except that UndoListReplace returns -1.
    field.Get() = 0;
    return 0;
  }
  return ObjListDeleteAt(heap, field.Get(), index);
}

Bool32 UndoListRemove(OHeap heap, int32 *fieldPtr, int32 item) {
  FieldRef field(heap, fieldPtr);
  if (BackupForList(heap, field)) {
    field.Get() = 0;
    return 0;
  }
  return ObjListRemove(heap, field.Get(), item);
}

int32 UndoListReplace(OHeap heap, int32 *fieldPtr, int32 oldItem, int32 newItem) {
  FieldRef field(heap, fieldPtr);
  if (BackupForList(heap, field)) {
    field.Get() = 0;
    return -1;
  }
  return ObjListReplace(heap, field.Get(), oldItem, newItem);
}

Bool32 UndoListMoveToFront(OHeap heap, int32 *fieldPtr, int32 item) {
  FieldRef field(heap, fieldPtr);
  if (BackupForList(heap, field)) {
    field.Get() = 0;
    return 0;
  }
  return ObjListMoveToFront(heap, field.Get(), item);
}

// ---- Resizing ----

namespace {

// FollowMove corrects only the current list. If an older list names the old offset as a backup,
// that entry no longer leads to the moved object; this is reported and nothing is changed.
void CheckOldOffsetGone(OHeap heap, int32 old) {
  const int32 chain = RootOK(heap) ? RootW(heap, kRootBkupListListWord) : 0;
  for (int32 i = 0; i < ObjListCount(heap, chain); ++i) {
    bool side = false;
    const int32 list = ObjListEntry(heap, chain, i);
    if (list != RootW(heap, kRootBkupListWord) && ScanPair(heap, list, old, &side) >= 0 && side)
      Fail(__LINE__, "UndoResizeObj: the old offset is a backup of an older transaction");
  }
}

MgErr ResizeAfterBackup(OHeap heap, int32 &obj, int32 size) {
  const int32 old = obj;
  const MgErr err = ResizeOHeapObj(heap, &obj, size);
  if (!err && obj != old) {
    FollowMove(heap, old, obj);
    CheckOldOffsetGone(heap, old);
  }
  return err;
}

}  // namespace

// The object may move. The new offset is written to *objPtr's place, but other references to the
// object are the caller's to update. A failed backup sets that place to 0; a failed resize leaves
// the object's offset there.
MgErr UndoResizeObj(OHeap heap, int32 *objPtr, int32 size) {
  if (!objPtr || !*objPtr) return mgArgErr;
  FieldRef field(heap, objPtr);
  int32 obj = field.Get();
  // Called for its effect, not its answer: with bit 2 it purges the history when backups are
  // suppressed. UndoBackupObj asks with flags 0 and would not do so.
  UndoShouldRecord(nullptr, heap, obj, 2);
  if (MgErr err = UndoBackupObj(heap, obj)) {
    field.Get() = 0;
    return err;
  }
  const MgErr err = ResizeAfterBackup(heap, obj, size);
  field.Get() = obj;
  return err;
}

MgErr UndoResizeDataObj(OHeap heap, int32 *fieldPtr, int32 size) {
  if (!fieldPtr || !*fieldPtr) return mgArgErr;
  FieldRef field(heap, fieldPtr);
  int32 obj = field.Get();
  // From here on obj is the working copy if one was made, so the resize leaves the original, now
  // the backup, at its old size and place.
  if (MgErr err = UndoBackupDataObj(heap, &obj)) {
    field.Get() = 0;
    return err;
  }
  const MgErr err = ResizeAfterBackup(heap, obj, size);
  field.Get() = obj;
  return err;
}

// ---- Creating ----

int32 UndoRecordNewObj(OHeap heap, int32 obj) {
  // Pairs a new object with 0, meaning that it did not exist before the transaction. If that
  // fails, the object is disposed and 0 is returned, so the caller must use the result and not the
  // offset it passed in. When nothing is to be recorded, the object comes back as it is.
  if (!obj || !RootOK(heap)) return obj;
  if (UndoShouldRecord(nullptr, heap, obj, 2) != 0) return obj;
  if (UndoStartEdit(VIOf(heap)) != mgNoErr) {
    DisposeOHeapObj(heap, obj);
    return 0;
  }
  if (FindCurrent(heap, obj, nullptr) >= 0) {
    Fail(__LINE__, "UndoRecordNewObj: the object is listed already");
    return obj;
  }
  if (AppendPair(heap, obj, 0) != mgNoErr) {
    DisposeOHeapObj(heap, obj);
    return 0;
  }
  return obj;
}

int32 UndoNewObj(OHeap heap, int32 size, int32 classIndex) {
  const int32 obj = NewOHeapObj(heap, size, classIndex);
  return obj ? UndoRecordNewObj(heap, obj) : 0;
}

int32 UndoNewObjByName(OHeap heap, ConstPStr className, int32 groupCode) {
  const int32 obj = ObjNew(heap, className, groupCode);
  return obj ? UndoRecordNewObj(heap, obj) : 0;
}

// The copy is recorded as new in the destination heap; the source heap's pair lists are not
// touched.
int32 UndoCopyObjToHeap(OHeap source, int32 obj, OHeap destination) {
  const int32 copy = CopyOHeapObj(source, obj, destination);
  return copy ? UndoRecordNewObj(destination, copy) : 0;
}

// The word 8 bytes before an object names its copy, and a nonzero one is returned without copying
// again. It must therefore be 0 for objects not copied yet. When recording fails the copy has been
// disposed, so the word is cleared to keep it from naming a dead object.
int32 UndoCopyObjOnce(OHeap source, int32 obj, OHeap destination) {
  if (const int32 peer = kx::OHeapWord(source, obj - 8)) return peer;
  const int32 copy = ObjCopyToHeap(source, obj, destination);
  if (!copy) return 0;
  if (!UndoRecordNewObj(destination, copy)) {
    kx::OHeapWord(source, obj - 8) = 0;
    return 0;
  }
  return copy;
}

// ---- Disposing ----

MgErr UndoDisposeObj(OHeap heap, int32 obj) {
  // When the change is recorded, what happens depends on the object's pair: with no pair it
  // becomes a backup, a changed object goes back to its old contents first, a data object's
  // working copy is freed, and an object new in this transaction is freed and its pair removed.
  // When nothing is recorded, the object is disposed at once.
  if (!heap || !obj) return mgNoErr;
  ObjNeighbours &n = ObjNeighbourHooks();
  // The neighbours are told first, on each path, while the object is still there.
  if (n.findForgetObj) n.findForgetObj(heap, obj);
  if (n.isHeapInCompare && n.isHeapInCompare(heap) && n.compareForgetObj) n.compareForgetObj(heap, obj);
  if (RootOK(heap) && UndoShouldRecord(nullptr, heap, obj, 2) == 0 && UndoStartEdit(VIOf(heap)) == mgNoErr) {
    const int32 list = RootW(heap, kRootBkupListWord);
    bool side = false;
    const int32 p = FindCurrent(heap, obj, &side);
    // The object is not freed: it stays in the heap as the backup side of a pair with no live
    // side. FreeBackupSide disposes it when the list is dropped.
    if (p < 0) return AppendPair(heap, 0, obj) == mgNoErr ? mgNoErr : mFullErr;
    if (side) {
      Fail(__LINE__, "UndoDisposeObj: the object is a backup");
      return mgNoErr;
    }
    const int32 copy = PairWord(heap, list, p, true);
    const int32 cls = OHeapObjClass(heap, obj);
    if (copy && !IsDataClass(cls)) {
      // Changed earlier in this transaction: the object takes back its
      // contents from before and stays as the deletion backup.
      int32 o = obj;
      const int32 size = GetOHeapObjSize(heap, copy);
      // The resize may move the object, so the local o is what goes into the pair below. If the
      // sizes are equal, the object keeps the offset by which others know it.
      if (GetOHeapObjSize(heap, o) != size && ResizeOHeapObj(heap, &o, size) != mgNoErr) return mFullErr;
      std::memcpy(*heap + o, *heap + copy, size);
      SetOHeapObjClass(heap, o, OHeapObjClass(heap, copy));
      SetCurrentPairWord(heap, list, p, false, 0);
      SetCurrentPairWord(heap, list, p, true, o);
      DisposeOHeapObj(heap, copy);
      return mgNoErr;
    }
    if (copy) {
      // A working copy of a data object: the old object stays the backup.
      SetCurrentPairWord(heap, list, p, false, 0);
    } else {
      // Made in this transaction: nothing to keep.
      RemovePair(heap, list, p);
      if (auto *forget = UndoHooks().dataMgrForgetObj) forget(heap, obj);
    }
  }
  return ObjDispose(heap, obj);
}

// Takes the object out of the pairs of each list in the chain, on either side. A backup that
// belonged to it is freed, but the object itself is not.
void UndoForgetObj(OHeap heap, int32 obj) {
  if (!RootOK(heap) || !obj) return;
  const int32 chain = RootW(heap, kRootBkupListListWord);
  if (!ListLive(heap, chain)) return;
  for (int32 i = 0; i < ObjListCount(heap, chain); ++i) {
    const int32 list = ObjListEntry(heap, chain, i);
    if (!ListLive(heap, list)) continue;
    // Runs from the last pair down, because RemovePair shifts the later pairs and an ascending
    // loop would skip one.
    for (int32 p = ListCount(heap, list) / 2 - 1; p >= 0; --p) {
      const int32 live = PairWord(heap, list, p, false), backup = PairWord(heap, list, p, true);
      if (live != obj && backup != obj) continue;
      // The root's own pair has to stay: its copy holds the link to the preceding list.
      if (p == 0 && live == OHeapRoot(heap)) continue;
      RemovePair(heap, list, p);
      if (backup && backup != obj && Live(heap, backup)) DisposeOHeapObj(heap, backup);
    }
  }
}

// ---- Lookups ----

int32 UndoLookupBackup(OHeap heap, int32 obj) {
  // Answers 0 when nothing is being recorded, and 1 when the object has no pair; offsets are
  // multiples of 4, so 1 cannot be one. Otherwise it gives the backup, which is 0 for an object
  // new in this transaction. A backup is its own answer.
  InstrHandle vi = VIOf(heap);
  if (!vi || (R(vi)->flags2 & kVI2SuppressBackup) || !RootW(heap, kRootBkupListWord)) return 0;
  bool side = false;
  const int32 p = FindCurrent(heap, obj, &side);
  if (p < 0) return 1;
  return side ? obj : PairWord(heap, RootW(heap, kRootBkupListWord), p, true);
}

int32 UndoGetBackup(OHeap heap, int32 obj) {
  const int32 r = UndoLookupBackup(heap, obj);
  return r == 1 ? 0 : r;
}

// An object without a pair in the current list gives 0, even if it is alive, and so does the
// backup of a deleted object.
int32 UndoGetLiveObj(OHeap heap, int32 obj) {
  if (!RootOK(heap) || !obj) return 0;
  bool side = false;
  const int32 p = FindCurrent(heap, obj, &side);
  if (p < 0) return 0;
  return side ? PairWord(heap, RootW(heap, kRootBkupListWord), p, false) : obj;
}

// Finds the list that is the given offset or has it as a backup. The live side of a pair does not
// count. The comparison comes before the liveness test, so a damaged list is still found by its
// own offset.
int32 UndoPairListIndexOf(OHeap heap, int32 offset) {
  if (!RootOK(heap) || !offset) return -1;
  const int32 chain = RootW(heap, kRootBkupListListWord);
  if (!ListLive(heap, chain)) return -1;
  for (int32 i = 0; i < ObjListCount(heap, chain); ++i) {
    const int32 list = ObjListEntry(heap, chain, i);
    if (list == offset) return i;
    if (!ListLive(heap, list)) continue;
    bool side = false;
    if (ScanPair(heap, list, offset, &side) >= 0 && side) return i;
  }
  return -1;
}

Bool32 UndoIsBkupObj(OHeap heap, int32 offset) {
  if (!RootOK(heap) || !offset) return 0;
  if (offset == RootW(heap, kRootBkupListListWord)) return 1;
  return UndoPairListIndexOf(heap, offset) >= 0;
}

int32 UndoLiveOfBackup(OHeap heap, int32 copy) {
  const int32 i = UndoPairListIndexOf(heap, copy);
  if (i < 0) return 0;
  const int32 list = ObjListEntry(heap, RootW(heap, kRootBkupListListWord), i);
  bool side = false;
  const int32 p = ScanPair(heap, list, copy, &side);
  // 0 stands for several cases: a pair list itself, an offset that is no backup, and the backup of
  // a deleted object.
  return p >= 0 && side ? PairWord(heap, list, p, false) : 0;
}

int32 UndoFindInPairList(OHeap heap, int32 listIndex, int32 obj) {
  if (!RootOK(heap)) return 0;
  const int32 chain = RootW(heap, kRootBkupListListWord);
  const int32 list = ListLive(heap, chain) ? ObjListEntry(heap, chain, listIndex) : 0;
  if (!ListLive(heap, list)) return 0;
  bool side = false;
  const int32 p = ScanPair(heap, list, obj, &side);
  return p >= 0 && !side ? PairWord(heap, list, p, true) : 0;
}

// Looks for the object's contents as of entry t. With current at 5 and t = 2, the lists of entries
// 3, 4 and 5 are searched in that order; with t = 7, those of 7 and 6. The one nearest to t wins.
// If none has a backup, the object itself is returned.
int32 UndoFindBackupAt(OHeap heap, int32 obj, int32 t) {
  InstrHandle vi = VIOf(heap);
  OHeap bh = vi ? UndoGetBkupHeap(vi) : nullptr;
  TransTableHdr *tb = UndoGetTable(bh);
  if (!tb || !RootW(heap, kRootBkupListListWord)) return obj;
  const int32 current = tb->current;
  // The chain has lists only for entries marked kTrEdit, so an entry number is not a list index.
  // With entries 0, 2 and 3 marked, entry 3 is the third one and uses list 2; entry 1 gives -1.
  auto listOf = [&](int32 entry) -> int32 {
    TransEntry *e = UndoEntryAt(bh, entry);
    return e && (e->flags & kTrEdit) ? UndoCountFlagged(bh, entry, kTrEdit) - 1 : -1;
  };
  if (t <= current) {
    for (int32 e = t + 1; e <= current; ++e) {
      const int32 li = listOf(e);
      if (li < 0) continue;
      if (const int32 c = UndoFindInPairList(heap, li, obj)) return c;
    }
  } else {
    for (int32 e = t; e > current; --e) {
      const int32 li = listOf(e);
      if (li < 0) continue;
      if (const int32 c = UndoFindInPairList(heap, li, obj)) return c;
    }
  }
  return obj;
}

int32 UndoDescribeObj(OHeap heap, int32 obj, int32 *count) {
  if (count) *count = 0;
  const int32 i = UndoPairListIndexOf(heap, obj);
  InstrHandle vi = VIOf(heap);
  int32 level = 0, previous = 0;
  if (i < 0 || !vi || !UndoLevelOf(vi, kTrEdit, &level, &previous)) return 0;
  // Levels count from 1, list indexes from 0. With level 3 and previous 2, list levels 3, 2 and 1
  // give kind 1 with n = 1, 2 and 3, and list level 5 gives kind 2 with n = 2. With level 3 and
  // previous 1, list level 2 gives kind 3 with n = 1.
  const int32 listLevel = i + 1;
  int32 kind, n;
  if (listLevel == level) kind = 1, n = 1;
  else if (listLevel < level && listLevel <= previous) kind = 1, n = previous - listLevel + 2;
  else if (listLevel > level) kind = 2, n = listLevel - level;
  else kind = 3, n = listLevel - previous;
  if (count) *count = n;
  return kind;
}

// ---- Suppressing ----

Bool32 SetVISuppressBackup(InstrHandle vi) {
  // Returns 1 only if this call set the flag. A caller nested inside another suppression gets 0
  // and can tell that clearing it is not its job.
  if (!vi || !*vi || (R(vi)->flags2 & kVI2SuppressBackup)) return 0;
  R(vi)->flags2 |= kVI2SuppressBackup;
  return 1;
}

Bool32 ClearVISuppressBackup(InstrHandle vi) {
  if (!vi || !*vi || !(R(vi)->flags2 & kVI2SuppressBackup)) return 0;
  R(vi)->flags2 &= ~kVI2SuppressBackup;
  return 1;
}

// ---- Dropping pair lists ----

void UndoDisposeHeapPairList(OHeap heap, int32 listIndex) {
  // Takes one list out of the chain, joins up the links around it and frees its backups. A chain
  // offset that is not a live list is just cleared, and an index out of range changes nothing.
  if (!RootOK(heap)) return;
  int32 chain = RootW(heap, kRootBkupListListWord);
  if (!ListLive(heap, chain)) {
    RootW(heap, kRootBkupListListWord) = 0;
    return;
  }
  if (ObjListCount(heap, chain) == 0) {
    DisposeOHeapObj(heap, chain);
    RootW(heap, kRootBkupListListWord) = 0;
    RootW(heap, kRootBkupListWord) = 0;
    return;
  }
  const int32 list = ObjListEntry(heap, chain, listIndex);
  if (listIndex < 0 || listIndex >= ObjListCount(heap, chain)) return;
  ObjListDeleteAt(heap, chain, listIndex);
  ForgetPairIndex(heap);
  if (ListLive(heap, list)) {
    // The list leaves the chain of root copies: whoever named it names the
    // list its own root copy named.
    int32 before = 0;
    const int32 root = OHeapRoot(heap);
    // Pair 0 normally holds the root and its copy, and that copy names the list that was current
    // before this one. If the pair or the copy is not as expected, the link is taken as 0.
    if (ListCount(heap, list) >= 2 && PairWord(heap, list, 0, false) == root) {
      const int32 rc = PairWord(heap, list, 0, true);
      if (Live(heap, rc)) before = kx::OHeapWord(heap, rc + 4 * kRootBkupListWord);
    }
    // Say the root names C, C's root copy names B and B's names A. Dropping B makes C's copy name
    // A, through the loop below; dropping C makes the root name B.
    if (RootW(heap, kRootBkupListWord) == list) RootW(heap, kRootBkupListWord) = before;
    for (int32 i = 0; i < ObjListCount(heap, chain); ++i) {
      const int32 other = ObjListEntry(heap, chain, i);
      if (!ListLive(heap, other) || ListCount(heap, other) < 2 || PairWord(heap, other, 0, false) != root) continue;
      const int32 rc = PairWord(heap, other, 0, true);
      if (Live(heap, rc) && kx::OHeapWord(heap, rc + 4 * kRootBkupListWord) == list)
        kx::OHeapWord(heap, rc + 4 * kRootBkupListWord) = before;
    }
    // Each backup gets Commit, then goes.
    std::vector<std::pair<int32, int32>> pairs;
    // The pairs are copied out because the list is disposed before the messages are sent.
    for (int32 p = 0; p < ListCount(heap, list) / 2; ++p)
      pairs.emplace_back(PairWord(heap, list, p, false), PairWord(heap, list, p, true));
    DisposeOHeapObj(heap, list);
    // One walk of the heap tells which backups are objects: a check per
    // backup would walk it once for each.
    std::vector<int32> objects;  // ascending, as the walk goes
    // The walk's callback gets no context, so it reaches the local vector through this global. The
    // pointer is of use only during the walk.
    gObjects = &objects;
    IterOHeapObjs(heap, [](OHeap, int32 obj) -> int32 { return gObjects->push_back(obj), 0; });
    for (auto [live, backup] : pairs) {
      if (!backup || !std::binary_search(objects.begin(), objects.end(), backup)) continue;
      // Commit goes out before the backup is freed, as its receiver must still exist.
      if (Answers(heap, backup, kMsgCommit)) ObjSendCommit(heap, backup);
      FreeBackupSide(heap, live, backup);
    }
  }
  // The chain is read from the root again after the messages. An empty one is disposed, and both
  // root words are cleared so that the next edit starts a new chain.
  chain = RootW(heap, kRootBkupListListWord);
  if (ListLive(heap, chain) && ObjListCount(heap, chain) == 0) {
    DisposeOHeapObj(heap, chain);
    RootW(heap, kRootBkupListListWord) = 0;
    RootW(heap, kRootBkupListWord) = 0;
  }
}

// One index serves for both heaps because UndoStartEdit adds a list to each of them together.
void UndoDisposeHeapPairLists(InstrHandle vi, int32 listIndex) {
  for (OHeap heap : {FPHeap(vi), BDHeap(vi)})
    if (RootOK(heap)) UndoDisposeHeapPairList(heap, listIndex);
}

// Tells whether the current list stands for a real change. More than one pair counts as a change
// and no pair as none. With just the root's pair, the root is compared with its copy word by word.
Bool32 UndoHeapRootChanged(OHeap heap) {
  if (!RootOK(heap)) return 0;
  const int32 list = RootW(heap, kRootBkupListWord);
  if (!ListOK(heap, list)) return 0;
  if (ListCount(heap, list) > 2) return 1;
  if (ListCount(heap, list) < 2) return 0;
  const int32 root = OHeapRoot(heap), copy = PairWord(heap, list, 0, true);
  // If the only pair is not the root's, or its copy is not alive, nothing can be compared and the
  // answer is a change.
  if (PairWord(heap, list, 0, false) != root || !Live(heap, copy)) return 1;
  const int32 size = GetOHeapObjSize(heap, root);
  if (GetOHeapObjSize(heap, copy) != size) return 1;
  // The selection, the text being edited, the focus path, the panel order
  // and the undo words themselves change without being an edit.
  static constexpr int32 kIgnored[] = {kRootSelListWord, 5, 7, kRootPathWord, 24, kRootBkupListWord,
                                       kRootBkupListListWord, kRootBkupStateWord};
  // The undo words have to be skipped: UndoHeapStartEdit writes other values into the copy than
  // the root holds, so comparing them would show a change where there was no edit.
  for (int32 w = 0; 4 * w + 4 <= size; ++w) {
    bool skip = false;
    for (int32 k : kIgnored) skip |= k == w;
    if (!skip && kx::OHeapWord(heap, root + 4 * w) != kx::OHeapWord(heap, copy + 4 * w)) return 1;
  }
  return 0;
}

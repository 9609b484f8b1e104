// The undo history of a VI: the backup heap, the Transaction Table and its
// entries, opening, closing, aborting and dropping transactions, the undo
// depth, the purge and the menu queries.
#include <cstring>

#include "kxcfgkeys.h"
#include "kxfpexec.h"
#include "mgmemory.h"
#include "kxfixlinks.h"
#include "kxneighbours.h"
#include "kxobjmsg.h"
#include "kxpanel.h"
#include "kxsettings.h"
#include "kxtypemgr.h"
#include "kxinstr.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "undointernal.h"

using namespace undo;

namespace {

struct State {
  // The default until InitUndo loads the configured number of steps. Changing the depth drops
  // nothing by itself: surplus entries go at the next close that is not an abort, or through
  // UndoTrimToDepth.
  int32 depth = 8;
  Bool32 checks = 0;
} g;

// The entries follow the header directly inside one heap object. The result is a raw pointer into
// the heap block, so fetch it again after a call that allocates, resizes or compacts.
TransEntry *Entries(OHeap bh) {
  TransTableHdr *t = UndoGetTable(bh);
  return t ? reinterpret_cast<TransEntry *>(t + 1) : nullptr;
}

// The data space whose backup heap holds the VI's history: the one the
// panel shows (the VI's own when the panel shows none yet); a VI without a
// panel uses its own; a panel without a top object has none.
// A data space record: a DS handle large enough for the header.
UHandle DSRecord(UHandle ds) {
  return ds && DSIsValidHandle(ds) && DSGetHandleSize(ds) >= kDataSpaceHeaderSize ? ds : nullptr;
}

UHandle OwnerDS(InstrHandle vi) {
  OHeap fp = FPHeap(vi);
  if (!fp) return DSRecord(R(vi)->ds);
  // A panel whose root cannot be read gives no data space at all; falling back to the VI's own is
  // for a readable panel that shows none yet.
  if (!RootOK(fp)) return nullptr;
  const int32 top = RootW(fp, kRootTopWord);
  if (!top || !kx::ObjBodyFits(fp, top, kFPCurrentDS + 4) || OHeapObjClass(fp, top) != kClassFrontPanel) return nullptr;
  // While a panel is being loaded its word may not be a data space yet.
  if (UHandle shown = DSRecord(reinterpret_cast<UHandle>(kx::OHeapWord(fp, top + kFPCurrentDS)))) return shown;
  return DSRecord(R(vi)->ds);
}

// The open entry: the current one while it is not finished.
bool HasOpen(OHeap bh) { return UndoGetOpenEntry(bh) >= 0; }

// Keeps the table's size at 24 x count + 28 bytes.
void ShrinkTable(OHeap bh) {
  BkupHeapExt *x = Ext(bh);
  int32 t = x->table;
  const int32 want = TransTableSize(reinterpret_cast<TransTableHdr *>(*bh + t)->count);
  // This only shrinks. NewEntry does the growing.
  if (GetOHeapObjSize(bh, t) > want) {
    ResizeOHeapObj(bh, &t, want);
    // The resize may move the object, so its offset is stored again, through a freshly fetched Ext
    // because the whole heap block may have moved too.
    Ext(bh)->table = t;
  }
}

// The index of pair list of entry i: (edit entries among 0..i) - 1.
int32 EditListIndex(OHeap bh, int32 i) { return UndoCountFlagged(bh, i, kTrEdit) - 1; }

// Word 0 of a selection record or Object Info Table holds the index of its transaction. A zero,
// dead, wrongly classed or too short object is skipped, so callers can pass an entry's fields
// unchecked.
void SetTransactionNumber(OHeap bh, int32 obj, int32 cls, int32 n) {
  if (obj && Live(bh, obj) && OHeapObjClass(bh, obj) == cls && GetOHeapObjSize(bh, obj) >= 4)
    kx::OHeapWord(bh, obj) = n;
}

// Callback for CompactOHeap, run when objects have new offsets. The root is forwarded and stored
// by hand; the backup classes correct their own links by message. A new backup class that stores
// offsets must fall in the class range below or be added to the test, or its links keep pointing
// at old places.
void FixBackupLinks(OHeap bh) {
  int32 root = OHeapRoot(bh);
  kx::ForwardOffset(bh, root);
  SetOHeapRoot(bh, root);
  IterOHeapObjs(bh, [](OHeap h, int32 obj) -> int32 {
    const int32 cls = OHeapObjClass(h, obj);
    if ((cls >= kClassEditSelRec && cls <= kClassDataBackup) || cls == kClassSubVIFromSelBackup ||
        cls == kClassSelListBackup)
      ObjSendFixLinks(h, obj);
    return 0;
  });
}

// Close without the steps that may lose what an abort still needs.
int32 CloseTransaction(InstrHandle vi, bool aborting);

}  // namespace

// ---- Shared helpers ----

namespace undo {

// The body must reach through kRootBkupStateWord, hence the plus one: reading word n needs 4 * (n
// + 1) bytes. Callers test this before using RootW.
bool RootOK(OHeap heap) {
  if (!heap || !*heap) return false;
  const int32 root = OHeapRoot(heap);
  return root && kx::ObjBodyFits(heap, root, 4 * (kRootBkupStateWord + 1));
}

InstrHandle HeapVI(OHeap heap) { return reinterpret_cast<InstrHandle>(kx::HeapVI(heap)); }

bool Live(OHeap heap, int32 obj) { return heap && obj > 0 && CheckOHeapObjID(heap, obj) == mgNoErr; }

// The class number is range checked first, because it then serves to look up the method slot.
bool Answers(OHeap heap, int32 obj, int slot) {
  const int32 cls = OHeapObjClass(heap, obj);
  return cls > 0 && cls < gObjClassTable.count && !ObjSlotIsErrorMethod(cls, slot);
}

bool IsDataClass(int32 cls) {
  return cls == kClassList || cls == kClassDataObject || cls == kClassWireTable || cls == kClassCrossList ||
         cls == kClassCEData;
}

// kClassSelectTunnel is folded onto kClassSequenceTunnel, so these two compare equal to each
// other; other classes match only themselves.
bool SameClass(int32 a, int32 b) {
  auto tunnel = [](int32 c) { return c == kClassSelectTunnel ? kClassSequenceTunnel : c; };
  return tunnel(a) == tunnel(b);
}

// Returns a raw pointer to the root object, or nullptr when there is no heap, no root or a root
// under 8 bytes. The callers here fetch it anew after a resize instead of keeping it.
BkupHeapExt *Ext(OHeap bh) {
  const int32 root = bh && *bh ? OHeapRoot(bh) : 0;
  if (!root || GetOHeapObjSize(bh, root) < 8) return nullptr;
  return reinterpret_cast<BkupHeapExt *>(*bh + root);
}

// Goes from the heap back to its VI through the data space stored in the root. Without that link
// the result is nullptr, and UndoDropEntry then leaves pair lists and type levels alone.
InstrHandle BkupVI(OHeap bh) {
  BkupHeapExt *x = Ext(bh);
  DataSpace *ds = x && x->ds ? DSOf(x->ds) : nullptr;
  return ds ? reinterpret_cast<InstrHandle>(ds->vi) : nullptr;
}

// The caller passes its own __LINE__, since taking it here would report this helper for every
// failure.
void Fail(int line, const char *what) { DBAssert(__FILE__, line, what); }

}  // namespace undo

// Hooks may be left unset; the code in this file tests each one before calling it.
UndoNeighbours &UndoHooks() {
  static UndoNeighbours hooks;
  return hooks;
}

// ---- Settings ----

void UndoSetDepth(int32 depth) { g.depth = depth; }
int32 UndoDepth() { return g.depth; }
void UndoSetChecks(Bool32 on) { g.checks = on; }
Bool32 UndoChecksOn() { return g.checks; }

void InitUndo() {
  g.depth = Settings().key[kCfgUndoSteps];
  InitUndoMasks();
}

// ---- The backup heap and the table ----

OHeap UndoGetBkupHeapAndDS(InstrHandle vi, UHandle *dsOut) {
  // Cleared before the first return, then filled even when the data space has no backup heap yet.
  // NewEntry relies on that to tell "no place for a history" from "no history so far".
  if (dsOut) *dsOut = nullptr;
  if (!HistoryVI(vi)) return nullptr;
  UHandle ds = OwnerDS(vi);
  if (dsOut) *dsOut = ds;
  DataSpace *d = DSOf(ds);
  return d ? reinterpret_cast<OHeap>(d->backupHeap) : nullptr;
}

OHeap UndoGetBkupHeap(InstrHandle vi) { return UndoGetBkupHeapAndDS(vi, nullptr); }

TransTableHdr *UndoGetTable(OHeap bh) {
  BkupHeapExt *x = Ext(bh);
  if (!x || !x->table) return nullptr;
  return reinterpret_cast<TransTableHdr *>(*bh + x->table);
}

// An index of -1, as the lookup functions return for "none", gives nullptr, so their results can
// be passed straight in.
TransEntry *UndoEntryAt(OHeap bh, int32 index) {
  TransTableHdr *t = UndoGetTable(bh);
  if (!t || index < 0 || index >= t->count) return nullptr;
  return Entries(bh) + index;
}

int32 UndoGetCurrentEntry(OHeap bh) {
  TransTableHdr *t = UndoGetTable(bh);
  return t && t->current >= 0 && t->current < t->count ? t->current : -1;
}

// At most one entry is open, and it is the current one. A current entry that is finished gives -1.
int32 UndoGetOpenEntry(OHeap bh) {
  const int32 c = UndoGetCurrentEntry(bh);
  return c >= 0 && !(UndoEntryAt(bh, c)->flags & kTrFinished) ? c : -1;
}

Bool32 UndoGetOpenFlags(OHeap bh, int32 *flags) {
  const int32 e = UndoGetOpenEntry(bh);
  if (e < 0) return 0;
  *flags = UndoEntryAt(bh, e)->flags;
  return 1;
}

Bool32 UndoSetOpenFlags(OHeap bh, int32 flags) {
  const int32 e = UndoGetOpenEntry(bh);
  if (e < 0) return 0;
  UndoEntryAt(bh, e)->flags = flags;
  return 1;
}

// Kinds: 0 all entries, 1 the undoable ones including the current, 2 those after the current, 3
// those between previous and current. With four entries, previous 1 and current 3, the counts are
// 4, 3, 0 and 1: entry 2 is a redo step that the open entry 3 has jumped over.
int32 UndoCountEntries(OHeap bh, int32 kind) {
  TransTableHdr *t = UndoGetTable(bh);
  if (!t) return 0;
  switch (kind) {
    case 0: return t->count;
    case 1: return t->previous + 2;
    case 2: return t->count - t->current - 1;
    case 3: return t->current - t->previous - 1;
    default: return 0;
  }
}

// Counts entries 0 to n inclusive, so n = -1 gives 0. The result for a flagged entry is its
// 1-based level among entries with that flag.
int32 UndoCountFlagged(OHeap bh, int32 n, int32 flag) {
  TransTableHdr *t = UndoGetTable(bh);
  if (!t) return 0;
  int32 k = 0;
  for (int32 i = 0; i <= n && i < t->count; ++i)
    if (Entries(bh)[i].flags & flag) ++k;
  return k;
}

// The inverse of UndoCountFlagged: with the flag on entries 1 and 3, level 2 gives entry 3 and
// level 3 gives -1.
int32 UndoFlaggedIndex(OHeap bh, int32 flag, int32 level) {
  TransTableHdr *t = UndoGetTable(bh);
  if (!t || level < 1) return -1;
  int32 k = 0;
  for (int32 i = 0; i < t->count; ++i)
    if ((Entries(bh)[i].flags & flag) && ++k == level) return i;
  return -1;
}

int32 UndoEditIndexToLevel(OHeap, int32 listIndex) { return listIndex + 1; }

// Positive distances lead back into the undo steps, negative ones forward. They count from
// previous, not current, so skipped redo entries do not add to them: with previous 1 and current
// 3, entry 1 is at distance 1 and entry 0 at 2.
int32 UndoDistanceToCurrent(OHeap bh, int32 entry) {
  TransTableHdr *t = UndoGetTable(bh);
  if (!t) return 0;
  if (entry == t->current) return 0;
  return entry < t->current ? t->previous - entry + 1 : -(entry - t->current);
}

int32 UndoEntryAtDistance(OHeap bh, int32 distance) {
  TransTableHdr *t = UndoGetTable(bh);
  if (!t) return -1;
  // Distance 1 is the previous entry and -1 the one after the current. A distance beyond either
  // end gives -1.
  const int32 e = distance == 0 ? t->current : distance > 0 ? t->previous + 1 - distance : t->current - distance;
  return e >= 0 && e < t->count ? e : -1;
}

int32 UndoTypeDepth(OHeap bh, int32 entry) {
  TransTableHdr *t = UndoGetTable(bh);
  if (!t || entry < 0 || entry >= t->count) return 0;
  // Only entries that changed types make a level. With type changes in entries 1 and 3 and current
  // 3, entry 1 is at depth 1 and entry 0 at depth 2; an entry later than the current one can give
  // a negative depth.
  const int32 here = UndoCountFlagged(bh, t->current, kTrType), there = UndoCountFlagged(bh, entry, kTrType);
  return here - there;
}

TDPtr UndoGetTypeDescAt(OHeap heap, TypeID id, int32 entry) {
  InstrHandle vi = HeapVI(heap);
  OHeap bh = vi ? UndoGetBkupHeap(vi) : nullptr;
  return TMGetTypeDescAtLevel(heap, id, bh ? UndoTypeDepth(bh, entry) : 0);
}

Bool32 UndoLevelOf(InstrHandle vi, int32 flag, int32 *level, int32 *previousLevel) {
  OHeap bh = UndoGetBkupHeap(vi);
  TransTableHdr *t = UndoGetTable(bh);
  if (!t) return 0;
  *level = UndoCountFlagged(bh, t->current, flag);
  *previousLevel = t->previous >= 0 ? UndoCountFlagged(bh, t->previous, flag) : 0;
  return 1;
}

int32 GetTLLBkUpDepth(OHeap bh, int32 backupObj) {
  TransTableHdr *t = UndoGetTable(bh);
  if (!t || !Live(bh, backupObj) || GetOHeapObjSize(bh, backupObj) < 4) return 0;
  // Object Info Tables carry their transaction in word 0; data backups name
  // their table in word 0.
  int32 idx = kx::OHeapWord(bh, backupObj);
  // A data backup needs one step more than an Object Info Table: its word 0 leads to the table,
  // whose word 0 is the transaction.
  if (OHeapObjClass(bh, backupObj) != kClassObjectInfoTable && Live(bh, idx) && GetOHeapObjSize(bh, idx) >= 4)
    idx = kx::OHeapWord(bh, idx);
  DBPrintf("GetTLLBkUpDepth: idx=%ld cur=%ld of %ld", long(idx), long(t->current), long(t->count));
  if (idx < 0 || idx >= t->count) return 0;
  return UndoCountFlagged(bh, t->current, kTrType) - UndoCountFlagged(bh, idx, kTrType);
}

// ---- Markers ----

namespace {
TransEntry *CurrentOf(InstrHandle vi) {
  OHeap bh = UndoGetBkupHeap(vi);
  return UndoEntryAt(bh, UndoGetCurrentEntry(bh));
}
}  // namespace

void UndoMarkTypeChange(InstrHandle vi) {
  // Only an open entry takes the type mark, while the marks below also go on a current entry that
  // is already finished.
  OHeap bh = UndoGetBkupHeap(vi);
  if (TransEntry *e = UndoEntryAt(bh, UndoGetOpenEntry(bh))) e->flags |= kTrType;
}
void UndoMarkProp(InstrHandle vi) {
  if (TransEntry *e = CurrentOf(vi)) e->flags |= kTrProp;
}
void UndoMarkCtrlModeChg(InstrHandle vi) {
  if (TransEntry *e = CurrentOf(vi)) e->flags |= kTrCtrlModeChg;
}
void UndoMarkCompile(InstrHandle vi) {
  if (TransEntry *e = CurrentOf(vi)) e->flags |= kTrCompile;
}
void UndoMarkCodeCurrent(InstrHandle vi) {
  // codeAfter is the entry after which the compiled code matches the VI. The value -1 means the
  // state before entry 0, and -2 that no state in the history matches.
  if (TransTableHdr *t = UndoGetTable(UndoGetBkupHeap(vi))) t->codeAfter = t->current;
}

Bool32 UndoNeedsTypeTransaction(InstrHandle vi) {
  if (!HistoryVI(vi) || !FPHeap(vi)) return 0;
  if (UndoShouldRecord(vi, nullptr, 0, 0) != 0) return 0;
  int32 flags = 0;
  return UndoGetOpenFlags(UndoGetBkupHeap(vi), &flags) && !(flags & kTrType);
}

Bool32 UndoHeapHasHistory(OHeap heap) {
  InstrHandle vi = HeapVI(heap);
  OHeap bh = vi ? UndoGetBkupHeap(vi) : nullptr;
  TransTableHdr *t = UndoGetTable(bh);
  if (!t) return 0;
  // An entry that touched the diagram counts as history for the panel heap as well, but a
  // panel-only entry does not count for the diagram.
  const int32 mask = heap == FPHeap(vi) ? (kTrFPHP | kTrBDHP) : kTrBDHP;
  for (int32 i = 0; i < t->count; ++i)
    if (Entries(bh)[i].flags & mask) return 1;
  return 0;
}

// ---- Opening ----

namespace {

MgErr NewEntry(InstrHandle vi, int32 action) {
  UHandle ds = nullptr;
  OHeap bh = UndoGetBkupHeapAndDS(vi, &ds);
  // This is a success without an entry, which is why UndoOpenTransaction looks for the backup heap
  // again before it saves a selection.
  if (!ds) return mgNoErr;  // nothing shows the panel: no history to keep
  bool made = false;
  if (!bh) {
    bh = NewOHeap(512, kOHeapKindBKUP, 8, kClassBackupHeapExtension);
    if (!bh) return mFullErr;
    made = true;
  }
  if (!Ext(bh)->table) {
    const int32 t = NewOHeapObj(bh, TransTableSize(1), kClassTransactionTable);
    if (!t) {
      if (made) DisposeOHeap(bh);
      return mFullErr;
    }
    Ext(bh)->table = t;
    TransTableHdr *h = UndoGetTable(bh);
    h->count = 1;
    h->current = 0;
    h->previous = -1;
    // Stale code matches no state of the new history, so it starts at -2 instead of at the state
    // before entry 0.
    h->codeAfter = (R(vi)->state & kVIStateCodeStale) ? -2 : -1;
  } else {
    int32 t = Ext(bh)->table;
    const int32 count = UndoGetTable(bh)->count;
    // A failed resize returns before any index changes, so the existing history stays as it was.
    if (ResizeOHeapObj(bh, &t, TransTableSize(count + 1)) != mgNoErr) return mFullErr;
    Ext(bh)->table = t;
    TransTableHdr *h = UndoGetTable(bh);
    // The new entry goes at the end, even when redo entries follow the current one. With count 3
    // and current 1 this gives previous 1, current 3 and count 4; entry 2 stays until the close
    // shows whether anything changed.
    h->previous = h->current;
    h->current = count;
    h->count = count + 1;
  }
  if (made) {
    // The new heap is attached only once its table exists, since the failure path above disposes
    // of an unattached heap.
    DSOf(ds)->backupHeap = bh;
    Ext(bh)->ds = ds;
  }
  TransTableHdr *h = UndoGetTable(bh);
  TransEntry *e = Entries(bh) + h->current;
  std::memset(e, 0, sizeof *e);
  e->dsWord = DSGetHandleSize(ds);
  e->action = action;
  return mgNoErr;
}

}  // namespace

MgErr UndoOpenTransaction(InstrHandle vi, int32 action) {
  if (!HistoryVI(vi)) return mgNoErr;
  // Transactions do not nest: an open one is closed first. For kUndoNone that close is the whole
  // effect. Actions out of range are recorded as kUndoGeneric.
  if (HasOpen(UndoGetBkupHeap(vi))) UndoCloseTransaction(vi);
  if (action == kUndoNone) return mgNoErr;
  if (action < kUndoGeneric || action > kUndoLastAction) action = kUndoGeneric;
  if (action != kUndoLoad) SetLastEditedVI(vi);
  ForgetAllPairIndexes();
  if (MgErr err = NewEntry(vi, action)) return err;
  if (!UndoGetBkupHeap(vi)) return mgNoErr;
  if (auto *save = UndoHooks().saveSelection) return save(vi, 0);
  return mgNoErr;
}

MgErr UndoRestartTransaction(InstrHandle vi, int32 action) {
  if (!HistoryVI(vi) || !HasOpen(UndoGetBkupHeap(vi))) return mgNoErr;
  UndoCloseTransaction(vi);
  return UndoOpenTransaction(vi, action);
}

// ---- Closing ----

namespace {

// A table cell being edited ends, and the data it changed goes to the
// control's transfer buffer: 0, or 2 when memory ran out.
MgErr CommitPendingCellEdit(InstrHandle vi) {
  auto *end = UndoHooks().tableEndCellEdit;
  if (!end) return mgNoErr;
  // The panel is looked at before the diagram, and the first live text object found ends the
  // search, whether or not it is a table.
  for (OHeap heap : {FPHeap(vi), BDHeap(vi)}) {
    if (!RootOK(heap)) continue;
    const int32 text = RootW(heap, 7);
    if (!text || !Live(heap, text)) continue;
    if (OHeapObjClass(heap, text) != kClassTable) return mgNoErr;
    const int32 r = end(heap, text);
    if (r == 2) return mFullErr;
    // Only panel data has a transfer buffer to fill; a diagram table just ends its edit.
    if (r == 1 && heap == FPHeap(vi)) {
      const int32 owner = kx::OHeapWord(heap, text + 4);
      if (Live(heap, owner)) FPWriteDCOTransfer(heap, owner);
    }
    return mgNoErr;
  }
  return mgNoErr;
}

// Returns 0 when the entry was kept or nothing was open, 1 when it was empty and removed, and 2
// when memory ran out. When aborting, it skips the depth trim and any disposal of the history.
int32 CloseTransaction(InstrHandle vi, bool aborting) {
  OHeap bh = UndoGetBkupHeap(vi);
  const int32 open = UndoGetOpenEntry(bh);
  if (open < 0) return 0;
  ForgetAllPairIndexes();
  if (CommitPendingCellEdit(vi) != mgNoErr) {
    // An abort closes the transaction itself, so a failure during that close must not start
    // another abort.
    if (!(R(vi)->flags2 & kVI2Aborting)) UndoAbortTransaction(vi);
    return 2;
  }
  if (UndoEntryAt(bh, open)->flags & kTrArray) {
    if (auto *complete = UndoHooks().completeDataBackups) complete(vi);
  }
  const int32 action = UndoEntryAt(bh, open)->action;
  // Bits are cleared in this local copy only. The entry keeps its own until both checks are done,
  // because the list index and the type level below are counted from the stored flags and must
  // include this entry.
  int32 flags = UndoEntryAt(bh, open)->flags;
  if ((flags & kTrEdit) && !UndoHeapRootChanged(FPHeap(vi)) && !UndoHeapRootChanged(BDHeap(vi))) {
    UndoSwapRootPairs(vi, 1);
    const int32 last = EditListIndex(bh, open);
    UndoDisposeHeapPairLists(vi, last);
    flags &= ~kTrEdit;
  }
  if ((flags & kTrType) && !TMTypesChanged(vi)) {
    TMUndoRedo(vi, 0);
    TMCommit(vi, UndoCountFlagged(bh, open, kTrType));
    TMCollectGarbage();
    flags &= ~kTrType;
  }
  UndoEntryAt(bh, open)->flags = flags;
  const bool changed = (flags & kTrChangeMask) != 0;
  if (changed) {
    while (UndoCountEntries(bh, 3) > 0) UndoDropEntry(bh, 2);
    // Dropping the skipped redo entries has moved the open entry down, so its place is read from
    // the table and not from open.
    TransTableHdr *t = UndoGetTable(bh);
    Entries(bh)[t->current].flags |= kTrFinished | kTrNeverUndone;
  } else {
    TransTableHdr *t = UndoGetTable(bh);
    if (t->current < t->codeAfter) Fail(__LINE__, "UndoCloseTransaction: the code is after an empty entry");
    UndoDisposeSelection(bh, t->current);
    // Disposing of the selection works on the same heap, so the table pointer is fetched again.
    t = UndoGetTable(bh);
    // The empty entry is the last one: the redo entries before it stay.
    if (t->codeAfter == t->current) t->codeAfter = t->current - 1;
    // Takes back what NewEntry did: count 4, current 3, previous 1 become 3, 1 and 0, and the redo
    // entry 2 is reachable again. Removing the only entry leaves 0, -1 and -2, which counts as no
    // undoable entries.
    t->count -= 1;
    t->current = t->previous;
    t->previous -= 1;
    ShrinkTable(bh);
  }
  if (!aborting) {
    // Undoable entries beyond the depth go, oldest first.
    while (UndoGetTable(bh) && UndoCountEntries(bh, 1) > (g.depth > 0 ? g.depth : 0) && UndoCountEntries(bh, 0) > 0)
      UndoDropEntry(bh, 0);
    // A load that changed something must not be undoable, so the whole history goes. The purge
    // closes transactions too, but this entry is already finished and the call finds none open.
    if (changed && action == kUndoLoad) UndoPurgeVI(vi);
    else UndoDisposeTableIfEmpty(vi);
  }
  if (g.checks) UndoCheckVI(vi);
  return changed ? 0 : 1;
}

}  // namespace

int32 UndoCloseTransaction(InstrHandle vi) {
  if (!HistoryVI(vi)) return 0;
  OHeap bh = UndoGetBkupHeap(vi);
  if (UndoGetOpenEntry(bh) < 0) return 0;
  return CloseTransaction(vi, (R(vi)->flags2 & kVI2Aborting) != 0);
}

void UndoAbortTransaction(InstrHandle vi) {
  if (!HistoryVI(vi)) return;
  OHeap bh = UndoGetBkupHeap(vi);
  if (UndoGetOpenEntry(bh) < 0) return;
  // The flag must be set before the step, because UndoCloseTransaction reads it to choose the
  // close that trims nothing.
  R(vi)->flags2 |= kVI2Aborting;
  // The close that the step makes keeps the entry and every other one:
  // the rollback needs the entry's backups, and a failed edit must not cost
  // an older step.
  bool reverted = false;
  UndoStepReverting(vi, 2, &reverted);
  // The heap is looked up again after the step. The entry to drop is the last one, since opening
  // appends at the end, and it goes only if the rollback succeeded and left it after the current
  // entry.
  bh = UndoGetBkupHeap(vi);
  if (bh && reverted && UndoCountEntries(bh, 2) > 0) UndoDropEntry(bh, 1);
  R(vi)->flags2 &= ~kVI2Aborting;
  UndoDisposeTableIfEmpty(vi);
  if (auto *inval = UndoHooks().invalHeapWindow) {
    if (FPHeap(vi)) inval(FPHeap(vi));
    if (BDHeap(vi)) inval(BDHeap(vi));
  }
  if (g.checks) {
    if (auto *check = UndoHooks().sanityCheckHeap) {
      if (FPHeap(vi)) check(FPHeap(vi));
      if (BDHeap(vi)) check(BDHeap(vi));
    }
  }
}

// ---- Dropping entries ----

Bool32 UndoDropEntry(OHeap bh, int32 kind) {
  TransTableHdr *t = UndoGetTable(bh);
  if (!t || t->count == 0) return 0;
  int32 idx;
  switch (kind) {
    case 0: idx = 0; break;
    case 1: idx = t->count - 1; break;
    case 2: idx = t->current - 1; break;
    default: Fail(__LINE__, "UndoDropEntry: unknown kind"); return 0;
  }
  if (idx < 0 || idx >= t->count) return 0;
  InstrHandle vi = BkupVI(bh);
  if (kind != 0) {
    UndoDisposeSelection(bh, kAfterLastTransaction);
  }
  UndoDisposeSelection(bh, idx);
  // Copied by value, because the flags are still needed after the memmove has overwritten the
  // slot.
  TransEntry e = *UndoEntryAt(bh, idx);
  if (!(e.flags & kTrFinished)) Fail(__LINE__, "UndoDropEntry: the entry is not finished");
  if (e.flags & kTrDataBackupMask) {
    if (auto *drop = UndoHooks().disposeDataBackups) drop(bh, idx);
  }
  // Pair lists exist only for edit entries: with edits in entries 0, 2 and 3, dropping entry 2
  // disposes of list 1.
  if ((e.flags & kTrEdit) && vi) UndoDisposeHeapPairLists(vi, EditListIndex(bh, idx));
  Bool32 typeDropped = 0;
  if ((e.flags & kTrType) && vi) {
    TMCommit(vi, kind == 0 ? 0 : UndoCountFlagged(bh, idx, kTrType));
    TMCollectGarbage();
    typeDropped = 1;
  }
  t = UndoGetTable(bh);
  TransEntry *en = Entries(bh);
  std::memmove(en + idx, en + idx + 1, sizeof(TransEntry) * (t->count - idx - 1));
  t->count -= 1;
  if (kind == 0) {
    t->current -= 1;
    t->previous -= 1;
    // The state before entry 0 moves forward by one step. Code that matched the old starting state
    // matches the new one only if the dropped entry needed no compile.
    if (t->codeAfter >= 0) t->codeAfter -= 1;
    else if (t->codeAfter == -1 && (e.flags & kTrCompile)) t->codeAfter = -2;
  } else if (kind == 2) {
    if (t->codeAfter == idx) t->codeAfter = (e.flags & kTrCompile) ? -2 : t->codeAfter - 1;
    else if (t->codeAfter == idx + 1) t->codeAfter -= 1;
    t->current -= 1;
  } else {
    if (t->codeAfter == idx) t->codeAfter = (e.flags & kTrCompile) ? -2 : t->codeAfter - 1;
    // If the current entry was itself the last, the one before it takes its place; dropping the
    // only entry gives current -1 and previous -2.
    if (t->current >= t->count) {
      t->current = t->count - 1;
      t->previous = t->current - 1;
    }
  }
  ShrinkTable(bh);
  t = UndoGetTable(bh);
  // Entries after the gap have moved down by one, so the records they own must learn their new
  // index: dropping entry 1 of four turns 2 and 3 into 1 and 2.
  for (int32 i = 0; i < t->count; ++i) {
    TransEntry &r = Entries(bh)[i];
    SetTransactionNumber(bh, r.oit, kClassObjectInfoTable, i);
    SetTransactionNumber(bh, r.editSel, kClassEditSelRec, i);
    SetTransactionNumber(bh, r.textSel, kClassTextSelRec, i);
  }
  CompactOHeap(bh, FixBackupLinks);
  if (g.checks && vi) UndoCheckVI(vi);
  return typeDropped;
}

void UndoDisposeSelection(OHeap bh, int32 transaction) {
  TransTableHdr *t = UndoGetTable(bh);
  if (!t) return;
  int32 *edit, *text;
  if (transaction == kAfterLastTransaction) {
    edit = &t->editSel;
    text = &t->textSel;
  } else {
    TransEntry *e = UndoEntryAt(bh, transaction);
    if (!e) return;
    edit = &e->editSel;
    text = &e->textSel;
  }
  // The offsets are copied and the fields cleared before anything is disposed of, since edit and
  // text point into the heap that the disposals change.
  const int32 es = *edit, ts = *text;
  *edit = 0;
  *text = 0;
  if (Live(bh, es)) {
    if (GetOHeapObjSize(bh, es) >= 8) {
      const int32 copy = kx::OHeapWord(bh, es + 4);
      // The second test keeps a record that names itself from being disposed of twice.
      if (Live(bh, copy) && copy != es) DisposeOHeapObj(bh, copy);
    }
    DisposeOHeapObj(bh, es);
  }
  if (Live(bh, ts)) {
    // 88 bytes cover the word at offset 84. It holds a handle outside the backup heap, which would
    // not go away with the record.
    if (GetOHeapObjSize(bh, ts) >= 88) {
      UHandle more = reinterpret_cast<UHandle>(kx::OHeapWord(bh, ts + 84));
      if (more && AZIsValidHandle(more)) AZDisposeHandle(more);
    }
    DisposeOHeapObj(bh, ts);
  }
}

// ---- Depth, purge, disposal ----

void UndoTrimToDepth(InstrHandle vi, int32 depth) {
  if (!HistoryVI(vi)) return;
  UndoCloseTransaction(vi);
  OHeap bh = UndoGetBkupHeap(vi);
  if (!bh) return;
  if (depth < 0) depth = 0;
  while (UndoGetTable(bh) && UndoCountEntries(bh, 2) + UndoCountEntries(bh, 1) > depth &&
         UndoCountEntries(bh, 0) > 0) {
    // The longer side gives way, and on a tie the redo side. Five undo and three redo steps with
    // depth 4 end as two and two.
    if (UndoCountEntries(bh, 2) >= UndoCountEntries(bh, 1)) UndoDropEntry(bh, 1);
    else UndoDropEntry(bh, 0);
  }
  UndoDisposeTableIfEmpty(vi);
}

void UndoTrimAllToDepth(int32 depth) {
  for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) UndoTrimToDepth(vi, depth);
}

Bool32 UndoDisposeBkupHeap(OHeap bh) {
  if (!bh) return 0;
  Bool32 typeDropped = 0;
  if (TransTableHdr *t = UndoGetTable(bh)) {
    // An entry still open is marked finished, as UndoDropEntry reports a failure for one that is
    // not.
    if (t->current >= 0 && t->current < t->count) Entries(bh)[t->current].flags |= kTrFinished;
    while (UndoGetTable(bh) && UndoCountEntries(bh, 2) > 0) typeDropped |= UndoDropEntry(bh, 1);
    while (UndoGetTable(bh) && UndoCountEntries(bh, 3) > 0) typeDropped |= UndoDropEntry(bh, 2);
    while (UndoGetTable(bh) && UndoCountEntries(bh, 0) > 0) typeDropped |= UndoDropEntry(bh, 0);
  }
  if (BkupHeapExt *x = Ext(bh)) {
    // The link from the data space is cut only after the drops, which need it to find the VI, and
    // only if it still leads to this heap.
    if (DataSpace *ds = DSOf(x->ds); ds && ds->backupHeap == bh) ds->backupHeap = nullptr;
  }
  UndoDisposeSelection(bh, kAfterLastTransaction);
  DisposeOHeap(bh);
  ForgetAllPairIndexes();
  return typeDropped;
}

void UndoDisposeTableIfEmpty(InstrHandle vi) {
  UHandle ds = nullptr;
  OHeap bh = UndoGetBkupHeapAndDS(vi, &ds);
  if (!bh) return;
  TransTableHdr *t = UndoGetTable(bh);
  if (t && t->count > 0) return;
  UndoDisposeBkupHeap(bh);
}

void UndoPurgeVI(InstrHandle vi) {
  if (!HistoryVI(vi)) return;
  if (FPHeap(vi)) kx::HeapKillKbdFocus(FPHeap(vi));
  if (BDHeap(vi)) kx::HeapKillKbdFocus(BDHeap(vi));
  // The close may already dispose of the history, so the heap is looked up after it.
  UndoCloseTransaction(vi);
  Bool32 typeDropped = 0;
  UHandle shown = nullptr;
  if (OHeap bh = UndoGetBkupHeapAndDS(vi, &shown)) typeDropped |= UndoDisposeBkupHeap(bh);
  // The data space on show is handled above because it need not be in this chain, which covers the
  // VI's own.
  for (UHandle ds = DSRecord(R(vi)->ds); ds; ds = DSRecord(DSOf(ds)->nextDS)) {
    DataSpace *d = DSOf(ds);
    if (d->backupHeap) typeDropped |= UndoDisposeBkupHeap(reinterpret_cast<OHeap>(d->backupHeap));
    d->backupHeap = nullptr;
  }
  // Pair lists left in the heaps by a history that lived elsewhere.
  for (OHeap heap : {FPHeap(vi), BDHeap(vi)}) {
    if (!RootOK(heap)) continue;
    // List 0 is disposed of repeatedly, as the next one takes its place. The guard ends the loop
    // after 65536 rounds if the root word does not reach zero.
    for (int32 guard = 0; RootW(heap, kRootBkupListListWord) && guard < 1 << 16; ++guard)
      UndoDisposeHeapPairList(heap, 0);
    RootW(heap, kRootBkupListListWord) = 0;
    RootW(heap, kRootBkupListWord) = 0;
  }
  // Once type levels have been committed, the compiled code may no longer match the types, so the
  // VI is marked stale.
  if (typeDropped) R(vi)->state |= kVIStateCodeStale;
}

void UndoMoveBkupHeap(UHandle from, UHandle to) {
  DataSpace *f = DSOf(from), *t = DSOf(to);
  // Both data spaces must belong to the same VI, and the target must have no history, which would
  // otherwise be overwritten and lost.
  if (!f || !t || f->vi != t->vi || t->backupHeap) {
    Fail(__LINE__, "UndoMoveBkupHeap: the data spaces do not belong together");
    return;
  }
  OHeap bh = reinterpret_cast<OHeap>(f->backupHeap);
  f->backupHeap = nullptr;
  t->backupHeap = bh;
  // The heap's link back must follow the move, because BkupVI and UndoDisposeBkupHeap find the
  // data space through it. Moving an absent heap is harmless, as Ext gives nullptr.
  if (BkupHeapExt *x = Ext(bh)) x->ds = to;
}

// ---- Menu queries ----

namespace {

int32 ActionOfEntry(InstrHandle vi, int32 entry) {
  OHeap bh = UndoGetBkupHeap(vi);
  TransEntry *e = UndoEntryAt(bh, entry);
  if (!e || g.depth < 1) return kUndoNone;
  // Outside edit mode, entries that touched the diagram are not offered, though they stay in the
  // history.
  if (!(R(vi)->state & kVIStateEditMode) && (e->flags & kTrDiagramMask)) return kUndoNone;
  return e->action;
}

}  // namespace

int32 UndoGetUndoEntry(InstrHandle vi) {
  OHeap bh = UndoGetBkupHeap(vi);
  TransTableHdr *t = UndoGetTable(bh);
  if (!t || t->current < 0) return -1;
  int32 flags = Entries(bh)[t->current].flags;
  // For an open entry this makes the same test as the close, on a local copy: marks without a real
  // change do not count, and the menu then offers the entry before it.
  if (!(flags & kTrFinished)) {
    if ((flags & kTrEdit) && !UndoHeapRootChanged(FPHeap(vi)) && !UndoHeapRootChanged(BDHeap(vi))) flags &= ~kTrEdit;
    if ((flags & kTrType) && !TMTypesChanged(vi)) flags &= ~kTrType;
  }
  if (flags & kTrChangeMask) return t->current;
  return t->previous >= 0 ? t->previous : -1;
}

int32 UndoGetRedoEntry(InstrHandle vi) {
  OHeap bh = UndoGetBkupHeap(vi);
  TransTableHdr *t = UndoGetTable(bh);
  if (!t || t->count == 0) return -1;
  if (t->current < t->count - 1) return t->current + 1;
  // The current entry is the last one here, so redo steps exist only if it was opened over some,
  // leaving a gap after previous.
  if (t->current == t->previous + 1) return -1;
  // An open entry with a real change will drop those redo steps when it closes, so none is
  // offered. Otherwise the first one, just after previous, is still valid.
  if (t->current >= 0 && UndoGetUndoEntry(vi) == t->current) return -1;
  return t->previous + 1;
}

int32 UndoGetUndoAction(InstrHandle vi) { return HistoryVI(vi) ? ActionOfEntry(vi, UndoGetUndoEntry(vi)) : kUndoNone; }
int32 UndoGetRedoAction(InstrHandle vi) { return HistoryVI(vi) ? ActionOfEntry(vi, UndoGetRedoEntry(vi)) : kUndoNone; }

int32 UndoGetOpenAction(InstrHandle vi) {
  if (!HistoryVI(vi)) return 0;
  OHeap bh = UndoGetBkupHeap(vi);
  TransEntry *e = UndoEntryAt(bh, UndoGetOpenEntry(bh));
  return e ? e->action : 0;
}

int32 UndoGetCurrentAction(InstrHandle vi) {
  if (!HistoryVI(vi)) return kUndoNone;
  TransEntry *e = CurrentOf(vi);
  return e ? e->action : kUndoNone;
}

// The undo step in its least form: the open transaction is closed, the
// entry's pair lists are exchanged side by side, its type level and data
// backups are moved, and the table's current entry moves. Selection
// restore, windows, link records and the code check belong to the full
// step of the transaction driver, which replaces this one.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kxinstr.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "undointernal.h"
#include "wevent.h"
#include "wport.h"

using namespace undo;

namespace {

// UndoStepReverting raises the first bit for an entry with kTrProp and toggles the second for one
// with kTrCtrlModeChg.
constexpr uInt32 kVIStateCompilePending = 0x1000, kVIStateCustomize = 0x4000000;

// Root words that describe this run, not the heap's content: the swap of
// the root record leaves them where they are (the root's own RestoreLinks).
constexpr int32 kRootRunWords[] = {2, 4, 5, 6, 7, 8, 10, 11, 12, kRootBkupListListWord, kRootBkupStateWord};

// Runs after UndoSwapPairList has exchanged the root record with its copy, and exchanges the
// listed words a second time, which returns them to the record they came from. That exchange is
// made in place only between records of equal size, so the root's size bounds the copy too.
void KeepRootRunWords(OHeap heap, int32 root, int32 copy) {
  const int32 size = GetOHeapObjSize(heap, root);
  for (int32 w : kRootRunWords) {
    // Word 12 fills bytes 48 to 51, so it is touched only when the record has at least 52 bytes.
    if (4 * w + 4 > size) continue;
    int32 &a = kx::OHeapWord(heap, root + 4 * w);
    int32 &b = kx::OHeapWord(heap, copy + 4 * w);
    const int32 t = a;
    a = b;
    b = t;
  }
}

// The live objects of a heap as one flag per word offset, taken in one
// walk: a pair list names thousands of objects, and checking each by its
// offset alone walks the heap.
std::vector<uInt8> *gLiveOut = nullptr;
// The flag index is the offset divided by 4: an object at offset 40 sets flag 10. The callback
// captures nothing and reaches the vector through gLiveOut, so a walk must not start inside
// another one.
std::vector<uInt8> LiveObjects(OHeap heap) {
  std::vector<uInt8> out(static_cast<size_t>(reinterpret_cast<OHeapHdr *>(*heap)->end / 4 + 1), 0);
  gLiveOut = &out;
  IterOHeapObjs(heap, [](OHeap, int32 obj) -> int32 {
    if (obj > 0 && static_cast<size_t>(obj / 4) < gLiveOut->size()) (*gLiveOut)[static_cast<size_t>(obj / 4)] = 1;
    return 0;
  });
  gLiveOut = nullptr;
  return out;
}

}  // namespace

// Works in two passes: the first exchanges every usable pair, the second sends RestoreLinks, so a
// handler already finds the other objects of the list exchanged. The exchange is symmetrical,
// which lets the same list serve undo and redo.
void UndoSwapPairList(OHeap heap, int32 list) {
  if (!RootOK(heap) || !ObjListIsValid(heap, list)) return;
  const int32 root = OHeapRoot(heap);
  // Word 0 counts the entries and two make a pair: a count of 6 gives 3 pairs, the last at words 5
  // and 6.
  const int32 n = ListWords(heap, list)[0] / 2;
  const std::vector<uInt8> live = LiveObjects(heap);
  auto isLive = [&live](int32 obj) {
    return obj > 0 && !(obj & 3) && static_cast<size_t>(obj / 4) < live.size() && live[static_cast<size_t>(obj / 4)];
  };
  for (int32 p = 0; p < n; ++p) {
    int32 *w = ListWords(heap, list) + 1 + 2 * p;
    const int32 f = w[0], b = w[1];
    if ((f && !isLive(f)) || (b && !isLive(b))) {
      Fail(__LINE__, "UndoSwapPairList: a pair names no object");
      continue;
    }
    // A pair with a zero on one side, or one of a data class, has no contents to exchange; only
    // its two words trade places in the list.
    const bool copyPair = f && b && !IsDataClass(OHeapObjClass(heap, f));
    if (copyPair && GetOHeapObjSize(heap, f) == GetOHeapObjSize(heap, b) &&
        SameClass(OHeapObjClass(heap, f), OHeapObjClass(heap, b))) {
      // The bytes move but the offsets do not, so whatever refers to the live object by offset
      // still finds it. The class is read and set by calls of its own and has to be exchanged
      // along with the bytes.
      SwapBlock(*heap + f, *heap + b, GetOHeapObjSize(heap, f));
      const int32 cf = OHeapObjClass(heap, f), cb = OHeapObjClass(heap, b);
      SetOHeapObjClass(heap, f, cb);
      SetOHeapObjClass(heap, b, cf);
    } else {
      if (copyPair) Fail(__LINE__, "UndoSwapPairList: the object and its backup differ in size");
      w[0] = b;
      w[1] = f;
    }
  }
  for (int32 p = 0; p < n; ++p) {
    const int32 *w = ListWords(heap, list) + 1 + 2 * p;
    const int32 f = w[0], b = w[1];
    // The words are read again because the first pass may have turned the pair round.
    if (!f || !b || !isLive(f) || !isLive(b) || IsDataClass(OHeapObjClass(heap, f))) continue;
    if (f == root) KeepRootRunWords(heap, f, b);
    else if (Answers(heap, f, kMsgRestoreLinks)) ObjSendRestoreLinks(heap, f, b);
  }
  // The first pass may have rewritten pair words, so an index built from the old ones would no
  // longer match.
  ForgetPairIndex(heap);
}

void UndoSwapRootPairs(InstrHandle vi, Bool32 undo) {
  for (OHeap heap : {FPHeap(vi), BDHeap(vi)}) {
    if (!RootOK(heap)) continue;
    int32 list = RootW(heap, kRootBkupListWord);
    if (!undo) {
      // The list after the current one in the chain (the first when the
      // root names none).
      const int32 chain = RootW(heap, kRootBkupListListWord);
      // With no current list the index is -1 and redo takes entry 0; with the current list at
      // index 2 it takes entry 3.
      const int32 at = list ? ListIndexInChain(heap, list) : -1;
      list = ObjListEntry(heap, chain, at + 1);
    }
    if (list) UndoSwapPairList(heap, list);
  }
}

// Gives an all-zero rectangle when the heap has no usable root or the root record is too short to
// hold the 8 bytes of bounds.
Rect UndoHeapBounds(OHeap heap) {
  Rect r{};
  if (RootOK(heap) && GetOHeapObjSize(heap, OHeapRoot(heap)) >= kRootBoundsByte + 8)
    std::memcpy(&r, *heap + OHeapRoot(heap) + kRootBoundsByte, sizeof r);
  return r;
}

// Called after the exchange with the bounds and window word read before it. The open window stays
// the same window: it is shifted by the change in position but keeps its size.
void UndoRestoreWindow(OHeap heap, const Rect &before, int32 window) {
  if (!RootOK(heap) || GetOHeapObjSize(heap, OHeapRoot(heap)) < kRootBoundsByte + 8) return;
  const int32 swapped = RootW(heap, kRootWindowWord);
  RootW(heap, kRootWindowWord) = window;
  if (!window) {
    // No window was open before the step, but the record brought back names one. That old value
    // serves only as a sign that a window should be opened; it is not used as a window.
    if (swapped) {
      if (InstrHandle vi = HeapVI(heap)) {
        if (OHeapKind(heap) == kOHeapKindFPHP) OpenFrontPanel(vi);
        else OpenDiagramWindow(vi);
      }
    }
    return;
  }
  Rect now = UndoHeapBounds(heap);
  Wind w = reinterpret_cast<Wind>(window);
  const int16 dv = int16(now.top - before.top), dh = int16(now.left - before.left);
  if (dv || dh) {
    Rect r{};
    WGetRect(w, &r);
    WSetOrigin(w, Point{int16(r.top + dv), int16(r.left + dh)});
  }
  // The bounds just brought back take the window's size from before the step: with top 80 and a
  // former height of 300, bottom becomes 380.
  const int16 height = int16(before.bottom - before.top), width = int16(before.right - before.left);
  if (now.bottom - now.top != height || now.right - now.left != width) {
    now.bottom = int16(now.top + height);
    now.right = int16(now.left + width);
    std::memcpy(*heap + OHeapRoot(heap) + kRootBoundsByte, &now, sizeof now);
  }
  Rect port{};
  WGetPortRect(w, &port);
  WInvalRect(w, &port);
}

// Tells whether a kTrCompile entry lies between the state the code was built for (codeAfter) and
// the current one, in either direction. Codes after 2 with current 5, or the reverse, look at
// entries 3 to 5. Entries strictly between previous and current are passed over: with previous 2,
// current 5 and codeAfter 2, only entry 5 counts.
Bool32 UndoCodeStaleAt(const TransTableHdr *t, const TransEntry *entries) {
  const int32 a = t->current, b = t->codeAfter;
  if (a == b) return 0;
  if (b == -2 || b >= t->count) return 1;
  auto waiting = [t](int32 i) { return i > t->previous && i < t->current; };
  if (b >= 0 && waiting(b)) return 1;
  if (b < a && a >= 0 && a < t->count && (entries[a].flags & kTrCompile)) return 1;
  const int32 lo = (a < b ? a : b) + 1, hi = a > b ? a : b;
  for (int32 i = lo < 0 ? 0 : lo; i <= hi && i < t->count; ++i)
    if (!waiting(i) && (entries[i].flags & kTrCompile)) return 1;
  return 0;
}

// Without a table the flag stays as it is. An empty table passes null entries, which works because
// UndoCodeStaleAt reads an entry only after checking its index against count.
void UndoCheckCodeValid(InstrHandle vi) {
  OHeap bh = UndoGetBkupHeap(vi);
  TransTableHdr *t = UndoGetTable(bh);
  if (!t) return;
  if (UndoCodeStaleAt(t, t->count ? UndoEntryAt(bh, 0) : nullptr)) R(vi)->state |= kVIStateCodeStale;
  else R(vi)->state &= ~kVIStateCodeStale;
}

namespace undo {

// Mode 1 is redo, any other value undo. Mode 2 undoes without saving the selection and also stops
// when closing the open transaction answers 1. *reverted becomes true once an entry has been
// stepped over, even if the data backup hook failed and its error is returned.
MgErr UndoStepReverting(InstrHandle vi, int32 mode, bool *reverted) {
  if (reverted) *reverted = false;
  if (!HistoryVI(vi)) return mgNoErr;
  const bool undo = mode != 1;
  InstrRec *r = R(vi);
  // Raised for the length of the step and lowered on every way out. Finding it lowered before the
  // end is the signal to purge the history.
  r->flags2 |= kVI2UndoRedoChangedNoTypes;
  OHeap bh = UndoGetBkupHeap(vi);
  const bool wasOpen = UndoGetOpenEntry(bh) >= 0;
  if (undo) {
    if (wasOpen) {
      const int32 c = UndoCloseTransaction(vi);
      if (c == 2 || (c == 1 && mode == 2)) {
        R(vi)->flags2 &= ~kVI2UndoRedoChangedNoTypes;
        return mgNoErr;
      }
    }
    bh = UndoGetBkupHeap(vi);
    if (mode != 2 && (wasOpen || UndoCountEntries(bh, 2) == 0)) {
      if (auto *save = UndoHooks().saveSelection) {
        // A failure here ends the step before any pair is exchanged, though an open transaction
        // has already been closed.
        if (MgErr err = save(vi, 1)) {
          R(vi)->flags2 &= ~kVI2UndoRedoChangedNoTypes;
          return err;
        }
      }
    }
  } else if (wasOpen) {
    if (UndoCloseTransaction(vi) != 1) Fail(__LINE__, "UndoStep: redo over an open transaction with changes");
  }
  bh = UndoGetBkupHeap(vi);
  const int32 entry = undo ? UndoGetUndoEntry(vi) : UndoGetRedoEntry(vi);
  TransEntry *e = UndoEntryAt(bh, entry);
  if (!e) {
    if (!undo) Fail(__LINE__, "UndoStep: nothing to redo");
    R(vi)->flags2 &= ~kVI2UndoRedoChangedNoTypes;
    return mgNoErr;
  }
  SetLastEditedVI(vi);
  // The flags are copied out and e is not used again, so the calls below may change the table's
  // heap.
  const int32 flags = e->flags;
  // Bounds and window words must be read before the pairs are exchanged, since the root record may
  // be among them.
  Rect bounds[2] = {UndoHeapBounds(FPHeap(vi)), UndoHeapBounds(BDHeap(vi))};
  int32 windows[2] = {RootOK(FPHeap(vi)) ? RootW(FPHeap(vi), kRootWindowWord) : 0,
                      RootOK(BDHeap(vi)) ? RootW(BDHeap(vi), kRootWindowWord) : 0};
  if (flags & kTrType) TMUndoRedo(vi, undo ? 0 : 1);
  if (flags & kTrEdit) UndoSwapRootPairs(vi, undo);
  // A subVI made from the selection is made again once its node is back.
  if (!undo && (flags & kTrSubVIFromSel)) {
    if (UndoRedoSubVIFromSel(bh, entry) != mgNoErr) Fail(__LINE__, "UndoStep: the subVI could not be made again");
  }
  if (flags & kTrProp) R(vi)->state |= kVIStateCompilePending;
  TransTableHdr *t = UndoGetTable(bh);
  // Undo from current 5, previous 2 leads to 2 and 1; redo from there to 3 and 2. This must come
  // before UndoCheckCodeValid, which judges the code by the new position.
  if (undo) {
    t->current = t->previous;
    t->previous -= 1;
  } else {
    t->previous = t->current;
    t->current += 1;
  }
  UndoRestoreWindow(FPHeap(vi), bounds[0], windows[0]);
  UndoRestoreWindow(BDHeap(vi), bounds[1], windows[1]);
  UndoCheckCodeValid(vi);
  MgErr err = mgNoErr;
  // An error from the hook does not stop the step; it is held and returned at the end.
  if (flags & kTrDataBackupMask) {
    if (auto *swap = UndoHooks().swapDataBackups) err = swap(vi, entry, undo);
  }
  // A toggle is its own inverse, so undo and redo need no separate cases.
  if (flags & kTrCtrlModeChg) R(vi)->state ^= kVIStateCustomize;
  // The linker cleared the flag: connector types that callers use changed,
  // the history no longer matches them.
  const TransactNeighbours &tr = TransactHooks();
  if (!(R(vi)->flags2 & kVI2UndoRedoChangedNoTypes)) {
    UndoPurgeVI(vi);
    if ((R(vi)->state & kVIStateCompilePending) && tr.propagateVITypes) tr.propagateVITypes(vi);
  } else if ((R(vi)->state & kVIStateCompilePending) && tr.propagateVITypes) {
    // The two low state bits are set only around the propagation, both for undo and just the upper
    // one for redo.
    for (OHeap heap : {FPHeap(vi), BDHeap(vi)})
      if (RootOK(heap)) RootW(heap, kRootBkupStateWord) |= undo ? 3 : 2;
    tr.propagateVITypes(vi);
    for (OHeap heap : {FPHeap(vi), BDHeap(vi)})
      if (RootOK(heap)) RootW(heap, kRootBkupStateWord) &= ~3;
    if (R(vi)->state & 0x11000) Fail(__LINE__, "UndoStep: types still to propagate after the step");
  }
  if ((R(vi)->state & kVIStateCompilePending) && tr.compilePending && tr.compilePending() && tr.propagateAllVIs)
    tr.propagateAllVIs();
  if (UndoChecksOn()) {
    if (auto *check = UndoHooks().sanityCheckHeap) {
      if (FPHeap(vi)) check(FPHeap(vi));
      if (BDHeap(vi)) check(BDHeap(vi));
    }
  }
  R(vi)->flags2 &= ~kVI2UndoRedoChangedNoTypes;
  if (reverted) *reverted = true;
  return err;
}

}  // namespace undo

MgErr UndoStep(InstrHandle vi, int32 mode) { return UndoStepReverting(vi, mode, nullptr); }

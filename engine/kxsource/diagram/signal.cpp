// Signals: making, copying, merging, splitting, cleaning up, stretching and
// hit testing the wires of a diagram (kxsignal.h).
#include "kxsignal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kxclasses.h"
#include "kxheapinval.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxundo.h"
#include "mgrect.h"
#include "mgmemory.h"
#include "wiretbl.h"

using kx::bd::DiagramRec;
using kx::bd::SignalRec;
using namespace kx::wt;

namespace {

// Computed from *heap at each use. Objects are kept as offsets, and the pointer must not be held
// across a call that may grow the heap.
SignalRec *Sig(OHeap heap, int32 s) { return kx::ObjRec<SignalRec>(heap, s); }
bool LiveSignal(OHeap heap, int32 s) {
  return s && kx::ObjLive(heap, s, kSignalSize) && OHeapObjClass(heap, s) == kClassSignal;
}
// Tests that the object is live and large enough, but not its class. Offset 0 means no terminal.
bool LiveTerm(OHeap heap, int32 t) { return t && kx::ObjLive(heap, t, int32(sizeof(TerminalRec))); }
bool LiveDiagram(OHeap heap, int32 d) {
  return d && kx::ObjLive(heap, d, int32(sizeof(DiagramRec))) && OHeapObjClass(heap, d) == kClassDiagram;
}
void ProbeInval(OHeap heap, int32 s) {
  if (auto *inval = WireHooks().probeInvalMarker) inval(heap, s);
}
// Whether a class has a method of its own for a slot: neither the error
// method nor the shared do-nothing one.
bool Understands(int32 cls, int slot) { return !ObjSlotIsErrorMethod(cls, slot) && !ObjSlotIsNullMethod(cls, slot); }

// Marks the given diagram and the top one from the root. A diagram already marked is skipped, so
// it is backed up just before its flag first changes. A diagram of 0 fails LiveDiagram and leaves
// just the top to be marked.
void MarkChanged(OHeap heap, int32 diagram) {
  const int32 top = kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTopWord);
  for (int32 d : {diagram, top})
    if (LiveDiagram(heap, d) && !(kx::ObjRec<DiagramRec>(heap, d)->flags & kx::bd::kDiagFlagWiringChanged)) {
      kx::UndoBackupObj(heap, d);
      kx::ObjRec<DiagramRec>(heap, d)->flags |= kx::bd::kDiagFlagWiringChanged;
    }
}

// Invalidation around an edit: at least 6 wide.
int32 EditWidth(OHeap heap, int32 s) { return std::max(SignalWidth(heap, s) + 2, int32(6)); }

// A list held in a record field, changed through the undo layer's
// copy-on-write list operations and stored back (the owner backed up
// first: storing changes it).
template <class F>
void WithListField(OHeap heap, int32 owner, int32 at, F &&f) {
  // f works on a local copy of the list's offset, because the list operations may replace the list
  // and the heap may move meanwhile. The field is written again after f, so f must not change the
  // same field by another route.
  kx::UndoBackupObj(heap, owner);
  int32 list = kx::OHeapWord(heap, owner + at);
  f(&list);
  kx::OHeapWord(heap, owner + at) = list;
}

// A Signal made without a class Init: an empty table and terminal list.
bool InitSignalRecord(OHeap heap, int32 s) {
  // Each part is made just when its field is still 0, so what a class Init has set up is kept. On
  // failure the signal may hold a table but no terminal list; NewSignalInDiagram then deletes it.
  if (!Sig(heap, s)->wireTable) {
    const int32 t = kx::UndoNewObj(heap, kWTInitialSize, kClassWireTable);
    if (!t) return false;
    WireTableInit(heap, t);
    // The table's owner and the signal's wireTable must point at each other. Code that swaps a
    // table in this file sets both.
    WTHeader(heap, t)->owner = s;
    Sig(heap, s)->wireTable = t;
  }
  if (!Sig(heap, s)->termList) {
    const int32 l = kx::UndoNewObj(heap, 4, kClassList);
    if (!l) return false;
    kx::OHeapWord(heap, l) = 0;
    Sig(heap, s)->termList = l;
  }
  return true;
}

// Uses the class's own dispose method where there is one, so that it can release what the object
// holds; otherwise the object alone goes, undoably.
void DisposeForUndo(OHeap heap, int32 obj) {
  if (!obj || !kx::ObjLive(heap, obj, 4)) return;
  if (Understands(OHeapObjClass(heap, obj), kMsgDispose))
    ObjSendDispose(heap, obj);
  else
    kx::UndoDisposeObj(heap, obj);
}

// A terminal leaves the signal's list and loses its link (both undoable).
void DropTerm(OHeap heap, int32 s, int32 term) {
  WithListField(heap, s, kSignalTermList, [&](int32 *list) { UndoListRemove(heap, list, term); });
  kx::UndoBackupObj(heap, term);
  kx::ObjRec<TerminalRec>(heap, term)->ownerSig = 0;
}

// The terminal at the end of a stub that goes: it leaves the signal, and
// when it answers WireReplace (an unwired tunnel) it goes too.
void DropStubTerm(OHeap heap, int32 s, int32 term) {
  // The callers pass 0 when no terminal lies at the stub's point, and this test turns that into no
  // action.
  if (!LiveTerm(heap, term)) return;
  // The link has to go first: a tunnel refuses WireReplace while one of its terminals still has an
  // ownerSig, so asking earlier would keep the tunnel alive.
  DropTerm(heap, s, term);
  if (Understands(OHeapObjClass(heap, term), kMsgReplace) && ObjSendWireReplace(heap, term, 0, 0, 0))
    DisposeForUndo(heap, term);
}

Point TermPoint(OHeap heap, int32 term) { return WTTermHotPoint(heap, term); }

}  // namespace

// ---- Making and copying ----

int32 NewSignalInDiagram(OHeap heap, int32 diagram) {
  if (!LiveDiagram(heap, diagram)) return 0;
  const int32 s = kx::UndoNewObj(heap, kSignalSize, kClassSignal);
  if (!s) return 0;
  // The fields must be zero before InitSignalRecord, which takes a nonzero offset to mean that the
  // part already exists.
  std::memset(*heap + s, 0, kSignalSize);
  if (Understands(kClassSignal, kMsgInit)) ObjSendInit(heap, s, 0, 0, 0);
  if (!InitSignalRecord(heap, s)) {
    SignalDelete(heap, s);
    return 0;
  }
  if (Understands(kClassDiagram, kMsgAdopt)) {
    ObjSendAdopt(heap, diagram, s, 0x7fffffff);
  } else {
    // The owner is set before the insertion, so that SignalDelete can find the diagram if the
    // insertion fails.
    Sig(heap, s)->owner = diagram;
    MgErr err = mgNoErr;
    WithListField(heap, diagram, offsetof(DiagramRec, signalList), [&](int32 *list) {
      if (!*list) {
        *list = kx::UndoNewObj(heap, 4, kClassList);
        if (*list) kx::OHeapWord(heap, *list) = 0;
      }
      // The error is only noted here and acted on after WithListField has stored the list, since
      // SignalDelete changes the same field of the diagram.
      err = *list ? UndoListInsert(heap, list, s, 0x7fffffff) : MgErr(mFullErr);
    });
    if (err) {
      SignalDelete(heap, s);
      return 0;
    }
  }
  MarkChanged(heap, diagram);
  return s;
}

// Copies flags, kind, label and description, but neither wires nor terminals: the copy starts with
// the fresh table and list from NewSignalInDiagram. SignalSplitByGeometry puts its own piece in
// afterwards.
int32 SignalCopyInHeap(OHeap heap, int32 signal, OHeap destHeap, int32 destDiagram) {
  if (!LiveSignal(heap, signal)) return 0;
  const int32 c = NewSignalInDiagram(destHeap, destDiagram);
  if (!c) return 0;
  // Taken by value, because the two heaps may be the same one and copying the label can move its
  // records.
  const SignalRec from = *Sig(heap, signal);
  Sig(destHeap, c)->flags = from.flags & ~kx::bd::kSigFlagNotCopied;
  Sig(destHeap, c)->signalKind = from.signalKind;
  if (from.label && kx::ObjLive(heap, from.label, 8) && Understands(OHeapObjClass(heap, from.label), kMsgCopy)) {
    // The label's copy method reports the new object through the scratch word. Clearing it first
    // means a failed copy reads as 0 instead of a leftover offset; the signal copy then simply has
    // no label.
    kx::ObjScratch(heap, from.label) = 0;
    ObjSendCopy(heap, from.label, destHeap, 0, 0);
    const int32 label = kx::ObjScratch(heap, from.label);
    if (label && kx::ObjLive(destHeap, label, 8)) {
      kx::OHeapWord(destHeap, label + 4) = c;
      Sig(destHeap, c)->label = label;
    }
  }
  if (from.description) {
    // The description field holds a memory handle as a number. DSHandToHand duplicates the handle,
    // so the two signals don't share one block; if it fails, the copy has no description.
    UHandle h = reinterpret_cast<UHandle>(static_cast<uintptr_t>(uInt32(from.description)));
    if (!DSHandToHand(&h)) Sig(destHeap, c)->description = int32(reinterpret_cast<uintptr_t>(h));
  }
  return c;
}

int32 SignalAddWirePath(OHeap heap, int32 signal, Point start, int32 packedOffset) {
  if (!LiveSignal(heap, signal)) return 0;
  ProbeInval(heap, signal);
  int32 t = Sig(heap, signal)->wireTable;
  if (!t) return 0;
  // The table may be replaced while it grows, so its offset goes in by address and is stored back
  // below. If it comes back 0 the signal's field is left as it was. The return value is the
  // signal, or 0 on failure.
  WTAddPath(heap, &t, start, packedOffset);
  if (!t) return 0;
  kx::UndoBackupObj(heap, signal);
  Sig(heap, signal)->wireTable = t;
  WTHeader(heap, t)->owner = signal;
  Sig(heap, signal)->flags |= kSigGeometryChanged;
  return signal;
}

// ---- Geometry ----

int32 WireManhattanDist(Point p, Point a, Point b) {
  // Distance from p to the box spanned by a and b, 0 inside it. On each axis the sum of the
  // distances to both corners, less their span, is twice the overshoot. For h from 0 to 10 at v 0
  // and p at h 5, v 3, this is (0 + 6) / 2 = 3.
  const int32 ph = p.h, pv = p.v, ah = a.h, av = a.v, bh = b.h, bv = b.v;
  return (std::abs(ph - ah) + std::abs(ph - bh) - std::abs(ah - bh) + std::abs(pv - av) + std::abs(pv - bv) -
          std::abs(av - bv)) /
         2;
}

Bool32 WireNear(Point a, Point b) { return std::abs(a.v - b.v) <= 2 && std::abs(a.h - b.h) <= 2; }

// ---- Terminal lists ----

int32 SignalCountTermsAt(OHeap heap, int32 termList, Point p, int32 *terminal) {
  // When several terminals share the point, the last one in the list is reported; with none,
  // terminal is set to 0.
  int32 count = 0;
  if (terminal) *terminal = 0;
  for (int32 i = 0, n = ObjListCount(heap, termList); i < n; ++i) {
    const int32 t = ObjListEntry(heap, termList, i);
    if (!LiveTerm(heap, t) || !SamePoint(TermPoint(heap, t), p)) continue;
    ++count;
    if (terminal) *terminal = t;
  }
  return count;
}

// Moves the terminals whose hot point lies on a joint of to's table, so that table must be in
// place before the call. Terminals that match no joint stay with from.
void SignalMoveTermsTo(OHeap heap, int32 from, int32 to) {
  if (!LiveSignal(heap, from) || !LiveSignal(heap, to)) return;
  bool moved = false;
  for (int32 i = 0; i < ObjListCount(heap, Sig(heap, from)->termList); ++i) {
    const int32 t = ObjListEntry(heap, Sig(heap, from)->termList, i);
    if (!LiveTerm(heap, t) || !WTFindJointAtPoint(heap, Sig(heap, to)->wireTable, TermPoint(heap, t))) continue;
    WithListField(heap, to, kSignalTermList, [&](int32 *list) { UndoListInsert(heap, list, t, 0x7fffffff); });
    kx::UndoBackupObj(heap, t);
    kx::ObjRec<TerminalRec>(heap, t)->ownerSig = to;
    if (!moved) {
      kx::UndoBackupObj(heap, Sig(heap, from)->termList);
      moved = true;
    }
    // The entry is zeroed rather than removed, so the index stays valid while the loop runs;
    // ObjListCompact closes the gaps afterwards. The list itself is backed up just once, before
    // the first change.
    kx::OHeapWord(heap, Sig(heap, from)->termList + 4 + 4 * i) = 0;
  }
  if (moved) ObjListCompact(heap, Sig(heap, from)->termList);
}

void SignalRemoveFromDiagram(OHeap heap, int32 signal) {
  if (!LiveSignal(heap, signal)) return;
  const int32 d = Sig(heap, signal)->owner;
  if (!LiveDiagram(heap, d)) return;
  WithListField(heap, d, offsetof(DiagramRec, signalList), [&](int32 *list) {
    if (*list) UndoListRemove(heap, list, signal);
  });
  MarkChanged(heap, d);
}

void SignalDelete(OHeap heap, int32 signal) {
  if (!LiveSignal(heap, signal)) return;
  HotWireDropIf(heap, signal);
  // A class dispose method takes over completely. The steps below it do the same work by hand:
  // leave the diagram, unlink the terminals, drop the parts, and then the signal itself last.
  if (Understands(kClassSignal, kMsgDispose)) {
    ObjSendDispose(heap, signal);
    return;
  }
  SignalRemoveFromDiagram(heap, signal);
  // A copy of the record, since its offsets are still needed after calls that can change or move
  // the heap.
  const SignalRec r = *Sig(heap, signal);
  for (int32 i = 0, n = ObjListCount(heap, r.termList); i < n; ++i) {
    const int32 t = ObjListEntry(heap, r.termList, i);
    // A terminal that already belongs to another signal is passed over; clearing its ownerSig
    // would cut it off from its new wire.
    if (!LiveTerm(heap, t) || kx::ObjRec<TerminalRec>(heap, t)->ownerSig != signal) continue;
    kx::UndoBackupObj(heap, t);
    kx::ObjRec<TerminalRec>(heap, t)->ownerSig = 0;
  }
  for (int32 o : {r.wireTable, r.termList}) DisposeForUndo(heap, o);
  if (r.label) DisposeForUndo(heap, r.label);
  kx::UndoDisposeObj(heap, signal);
}

// ---- Merging and splitting ----

void SignalMerge(OHeap heap, int32 keep, int32 gone) {
  // Merging a signal with itself is refused, because the last step deletes gone.
  if (!LiveSignal(heap, keep) || !LiveSignal(heap, gone) || keep == gone) return;
  kx::UndoBackupObj(heap, keep);
  kx::UndoBackupObj(heap, gone);
  ProbeInval(heap, keep);
  ProbeInval(heap, gone);
  if (auto *follow = ObjNeighbourHooks().probeFixSignal) follow(heap, gone);
  for (int32 i = 0; i < ObjListCount(heap, Sig(heap, gone)->termList); ++i) {
    const int32 t = ObjListEntry(heap, Sig(heap, gone)->termList, i);
    if (!LiveTerm(heap, t)) continue;
    WithListField(heap, keep, kSignalTermList, [&](int32 *list) { UndoListInsert(heap, list, t, 0x7fffffff); });
    kx::UndoBackupObj(heap, t);
    kx::ObjRec<TerminalRec>(heap, t)->ownerSig = keep;
  }
  if (const int32 l = Sig(heap, gone)->termList) {
    kx::UndoBackupObj(heap, l);
    // The first word of a list is its count. Emptying it before SignalDelete keeps the terminals
    // just handed to keep from being treated as gone's.
    kx::OHeapWord(heap, Sig(heap, gone)->termList) = 0;
  }
  int32 t = Sig(heap, keep)->wireTable;
  if (t && Sig(heap, gone)->wireTable) {
    // WTMerge may return a different table, or 0. On 0 keep's field still names its previous
    // table.
    WTMerge(heap, &t, Sig(heap, gone)->wireTable);
    if (t) {
      Sig(heap, keep)->wireTable = t;
      WTHeader(heap, t)->owner = keep;
    }
  }
  Sig(heap, keep)->flags |= kSigGeometryChanged;
  SignalDelete(heap, gone);
  ProbeInval(heap, keep);
}

// Splits off one unconnected piece per round and gives it a signal of its own, until a single
// piece is left. Returns true if what remained was a stub and the signal was deleted, so the
// signal must not be used after that.
Bool32 SignalSplitByGeometry(OHeap heap, int32 signal) {
  if (!LiveSignal(heap, signal)) return false;
  ProbeInval(heap, signal);
  // Remembered so that the probe can be dealt with if this first terminal leaves with one of the
  // pieces.
  const int32 source = ObjListEntry(heap, Sig(heap, signal)->termList, 0);
  for (;;) {
    int32 piece = Sig(heap, signal)->wireTable, rest = 0;
    if (!piece || !WTSplitOff(heap, &piece, &rest)) {
      if (piece) Sig(heap, signal)->wireTable = piece;
      break;
    }
    kx::UndoBackupObj(heap, signal);
    if (!piece) {
      // The back-up of the piece failed: the rest stays a table of its own.
      Sig(heap, signal)->wireTable = rest;
      WTHeader(heap, rest)->owner = signal;
      break;
    }
    Point at;
    int32 term = 0;
    // A simple piece with fewer than two terminals at its point joins nothing, so it is dropped
    // instead of becoming a signal. Two terminals on the same point are a real connection and are
    // kept.
    if (WTIsSimple(heap, piece, &at) && SignalCountTermsAt(heap, Sig(heap, signal)->termList, at, &term) < 2) {
      DropStubTerm(heap, signal, term);
      kx::UndoDisposeObj(heap, piece);
    } else {
      const int32 copy = SignalCopyInHeap(heap, signal, heap, Sig(heap, signal)->owner);
      if (!copy) {
        // Out of memory: both parts stay with the signal.
        WTMerge(heap, &piece, rest);
        Sig(heap, signal)->wireTable = piece ? piece : Sig(heap, signal)->wireTable;
        return false;
      }
      // The copy came with an empty table of its own, which is disposed of here before the piece
      // takes its place.
      kx::UndoDisposeObj(heap, Sig(heap, copy)->wireTable);
      Sig(heap, copy)->wireTable = piece;
      WTHeader(heap, piece)->owner = copy;
      // Has to follow the table swap: SignalMoveTermsTo picks terminals by looking for their
      // points in the copy's table.
      SignalMoveTermsTo(heap, signal, copy);
      Sig(heap, copy)->flags |= kSigGeometryChanged;
      if (source && kx::ObjRec<TerminalRec>(heap, source)->ownerSig == copy) {
        if (auto *follow = ObjNeighbourHooks().probeFixSignal) follow(heap, signal);
        ProbeInval(heap, copy);
      }
    }
    // The next round works on the rest alone, so its table and owner links must be set before
    // looping.
    Sig(heap, signal)->wireTable = rest;
    WTHeader(heap, rest)->owner = signal;
  }
  Point at;
  int32 term = 0;
  const int32 t = Sig(heap, signal)->wireTable;
  // The remainder gets the same stub test as the pieces. If it fails too, the whole signal goes.
  if (t && WTIsSimple(heap, t, &at) && SignalCountTermsAt(heap, Sig(heap, signal)->termList, at, &term) < 2) {
    DropStubTerm(heap, signal, term);
    SignalDelete(heap, signal);
    return true;
  }
  return false;
}

// Returns 1 when the signal was deleted and 0 when it lives on or a table step failed. Mode 1
// removes a broken signal outright; mode 2 also straightens kinks. Loose ends are removed here
// just when the state flag for kept loose ends is set.
int32 SignalCleanUp(OHeap heap, int32 signal, int32 mode) {
  if (!LiveSignal(heap, signal)) return 0;
  const int32 width = EditWidth(heap, signal);
  auto remove = [&] {
    SignalDelete(heap, signal);
    DocMod(heap, 0x44000000);
    return int32(1);
  };
  if (mode == 1 && (Sig(heap, signal)->state & kx::bd::kSigStateBroken)) return remove();
  const bool looseKept = Sig(heap, signal)->state & kSigStateLooseKept;
  int32 t = Sig(heap, signal)->wireTable;
  if (!t) return 0;
  if (looseKept) {
    const int32 n = WTCount(heap, t);
    WTSelectLooseSegments(heap, t);
    // Joint indexes start at 1, so a table with a count of 1 has no segments and must not pass as
    // entirely loose.
    bool all = n > 1;
    for (int32 i = 1; i < n && all; ++i)
      for (int k : {kDirDown, kDirRight})
        if (J(heap, t, i)->uldr[k] && !(J(heap, t, i)->flags & (k == kDirDown ? kJSelD : kJSelR))) all = false;
    if (all) return remove();
  }
  Point at;
  if (WTIsSimple(heap, t, &at) && ObjListCount(heap, Sig(heap, signal)->termList) <= 1) return remove();
  // Run after the table has been changed, because its offset may be new. It returns false when the
  // table is gone, and the clean-up then stops with 0.
  auto store = [&] {
    if (!t) return false;
    kx::UndoBackupObj(heap, signal);
    Sig(heap, signal)->wireTable = t;
    WTHeader(heap, t)->owner = signal;
    return true;
  };
  if (looseKept) {
    // The area is invalidated before the deletion, while the selected segments still exist to give
    // their position.
    WTInvalSegments(heap, t, width, kWTInvalSelected, heap, kWTNoOffset);
    WTDeleteSelectedSegments(heap, &t);
    if (!store()) return 0;
    // Deleting loose ends doesn't open a loop, so segments that WTSelectNonFlowSegments picks are
    // taken out in a second pass.
    if (WTHeader(heap, t)->flags & kWTLoop) {
      WTSelectNonFlowSegments(heap, t);
      WTInvalSegments(heap, t, width, kWTInvalSelected, heap, kWTNoOffset);
      WTDeleteSelectedSegments(heap, &t);
      if (!store()) return 0;
    }
  }
  if (mode == 2) {
    Point start;
    int32 packed = 0;
    // Each flip removes a kink; the bound keeps a table that keeps finding
    // one (arbitrary bytes) from looping.
    for (int32 guard = WTCount(heap, t) * 4; guard > 0 && WTFindKink(heap, t, &start, &packed); --guard) {
      // WTFindKink has left the kink's segments selected, so this invalidates and deletes exactly
      // those before the flipped path goes in.
      WTInvalSegments(heap, t, width, kWTInvalSelected, heap, kWTNoOffset);
      WTDeleteSelectedSegments(heap, &t);
      if (!t) return 0;
      // The kink's path comes back already flipped.
      WTAddPath(heap, &t, start, packed);
      if (!t) return 0;
      // The new path can leave loose ends behind, which are removed before the next search for a
      // kink.
      if (WTMarkLoose(heap, t)) {
        WTSelectLooseSegments(heap, t);
        WTDeleteSelectedSegments(heap, &t);
        if (!t) return 0;
      }
      if (!store()) return 0;
    }
  }
  // The deletions above may have cut the wire into separate parts, so the result is split before
  // the clean-up ends.
  return SignalSplitByGeometry(heap, signal);
}

// Draws the given path from p and then a leg from its end to the terminal's hot point. If the path
// would already end inside the terminal's bounds it is skipped, and one leg runs from p itself.
// Returns the signal, or 0 on failure.
int32 SignalConnectTermToPoint(OHeap heap, int32 terminal, Point p, int32 packedOffset) {
  if (!LiveTerm(heap, terminal)) return 0;
  const int32 s = kx::ObjRec<TerminalRec>(heap, terminal)->ownerSig;
  if (!LiveSignal(heap, s)) return 0;
  const Point hot0 = TermPoint(heap, terminal);
  // One unit square at the hot point, used when the terminal's class has no bounds method.
  Rect bounds{hot0.v, hot0.h, int16(hot0.v + 1), int16(hot0.h + 1)};
  if (Understands(OHeapObjClass(heap, terminal), kMsgGetBounds)) ObjSendGetBounds(heap, terminal, &bounds, 0);
  Point from = p;
  int32 last = packedOffset;
  const Point end = WirePathEnd(p, packedOffset);
  if (!DPtInRect(end, &bounds)) {
    if (!SignalAddWirePath(heap, s, p, packedOffset)) return 0;
    from = end;
  }
  const Point hot = TermPoint(heap, terminal);
  const Point lastOff = WirePathOffset(last);
  // The closing leg is packed as vertical if the given path had no horizontal part, or if its low
  // bit is set and it has a vertical part.
  const bool vertical = lastOff.h == 0 || ((last & 1) && lastOff.v != 0);
  const Point d{int16(hot.v - from.v), int16(hot.h - from.h)};
  // The path already ends on the hot point, so there is nothing to add and this counts as success.
  if (!d.v && !d.h) return s;
  return SignalAddWirePath(heap, s, from, WirePathPack(d, vertical));
}

// ---- Stretching ----

void TermStretchWires(OHeap heap, int32 terminal, Point delta) {
  if (!LiveTerm(heap, terminal)) return;
  const int32 s = kx::ObjRec<TerminalRec>(heap, terminal)->ownerSig;
  if (!LiveSignal(heap, s)) return;
  Point at = TermPoint(heap, terminal);
  ObjSendStretch(heap, s, &at, &delta, 0, 0, 0);
}

// The result says whether a terminal in the list had a signal link, not whether a wire really
// moved: TermStretchWires returns without action when the linked signal isn't live.
Bool32 StretchTermWires(OHeap heap, int32 termList, Point delta) {
  bool any = false;
  for (int32 i = 0, n = ObjListCount(heap, termList); i < n; ++i) {
    const int32 t = ObjListEntry(heap, termList, i);
    if (!LiveTerm(heap, t) || !kx::ObjRec<TerminalRec>(heap, t)->ownerSig) continue;
    any = true;
    TermStretchWires(heap, t, delta);
  }
  return any;
}

// ---- Hit testing ----

int32 SignalHitDistance(OHeap heap, int32 table, int32 width, Point p, int32 *segment) {
  int32 best = kWireFar, bestSeg = 0;
  if (!table || !kx::ObjBodyFits(heap, table, kWTSlot)) return kWireFar;
  // The probe marker is tested before the segments, and a point inside it is a hit at distance 0
  // on the segment that carries the marker. The owner is looked up just when the hook is
  // installed.
  if (const int32 s = WireHooks().probeMarkerRect ? OwnerSignal(heap, table) : 0) {
    Rect r{};
    Point mp;
    int32 from = 0, to = 0;
    if (WireHooks().probeMarkerRect(heap, s, &r) && DPtInRect(p, &r) && WTMarkerPoint(heap, s, &mp, &from, &to)) {
      if (segment) *segment = WTPackSegment(from, to);
      return 0;
    }
  }
  // Halves that add up to the full width even when it is odd: width 3 gives 1 and 2.
  const int32 lo = width / 2, hi = width - width / 2;
  const int32 n = WTCount(heap, table);
  for (int32 i = 1; i < n && best; ++i) {
    const WireJoint *j = J(heap, table, i);
    // Following just the down and right links visits a segment from one of its ends instead of
    // both.
    for (int k : {kDirDown, kDirRight}) {
      const int32 nb = j->uldr[k];
      // Link 0 means no neighbour. An index past the count is skipped, so a damaged table can't
      // lead outside its joints.
      if (!nb || nb >= n) continue;
      const Point b = J(heap, table, nb)->hv;
      Point a0 = j->hv, b0 = b;
      // Widened by the wire width: across the segment and past its ends.
      if (k == kDirDown) {
        // With width 3, a vertical segment at h 20 from v 10 to 40 becomes the box v 9 to 42, h 19
        // to 22. A point at h 24, v 25 is then 2 away.
        a0 = Point{int16(std::min(j->hv.v, b.v) - lo), int16(j->hv.h - lo)};
        b0 = Point{int16(std::max(j->hv.v, b.v) + hi), int16(j->hv.h + hi)};
      } else {
        a0 = Point{int16(j->hv.v - lo), int16(std::min(j->hv.h, b.h) - lo)};
        b0 = Point{int16(j->hv.v + hi), int16(std::max(j->hv.h, b.h) + hi)};
      }
      const int32 d = WireManhattanDist(p, a0, b0);
      // Strictly less, so the first of several equally near segments is kept.
      if (d < best) {
        best = d;
        bestSeg = WTPackSegment(i, nb);
        if (!best) break;
      }
    }
  }
  if (segment) *segment = bestSeg;
  return best;
}

int32 SignalHitTest(OHeap heap, int32 signal, Point p) {
  // Hover asks this of every wire of a diagram at every move: the list's
  // entries are checked to lie in the heap and be signals, without the
  // walk of the heap's blocks that a full liveness check costs.
  if (!kx::ObjBodyFits(heap, signal, kSignalSize) || OHeapObjClass(heap, signal) != kClassSignal) return kWireFar;
  int32 seg = 0;
  const int32 d = SignalHitDistance(heap, Sig(heap, signal)->wireTable, SignalWidth(heap, signal), p, &seg);
  // A test within range also stores the nearest segment in the signal's wireID, so asking changes
  // the record. Out of range, the earlier value stays.
  if (d < kWireFar) Sig(heap, signal)->wireID = seg;
  return d;
}

int32 FindSignalNear(OHeap heap, int32 signalList, Point p) {
  int32 best = kWireFar, found = 0;
  for (int32 i = 0, n = ObjListCount(heap, signalList); i < n; ++i) {
    const int32 s = ObjListEntry(heap, signalList, i);
    const int32 d = SignalHitTest(heap, s, p);
    if (d < best) {
      best = d;
      found = s;
      if (!d) break;
    }
  }
  // Accepts distances 0 and 1. Among equals the first in the list wins, and an exact hit ends the
  // search early. Signals that lose may still have had their wireID set by the test.
  return best < 2 ? found : 0;
}

// ---- WireReplace: the terminal at the end of a wire that went ----

namespace {

bool IsTunnelClass(int32 cls) {
  return cls == kClassLoopTunnel || cls == kClassInnerLoopTunnel || cls == kClassSequenceTunnel ||
         cls == kClassSelectTunnel;
}

// A terminal leaves its owner's terminal list and goes, for undo.
void DropTerminal(OHeap heap, int32 term) {
  if (!LiveTerm(heap, term)) return;
  const int32 owner = kx::ObjRec<TerminalRec>(heap, term)->owner;
  if (owner && kx::ObjLive(heap, owner, int32(sizeof(kx::bd::StandardNodeRec))))
    WithListField(heap, owner, offsetof(kx::bd::StandardNodeRec, termList),
                  [&](int32 *list) { if (*list) UndoListRemove(heap, list, term); });
  kx::UndoDisposeObj(heap, term);
}

// A tunnel that no wire uses any more: its other terminals, its inner
// controller and its place in the structure's tunnel list go with it.
void DropTunnel(OHeap heap, int32 dco, int32 keepTerm) {
  // Both methods are needed for the class to do the work itself; with just one of them the tunnel
  // is taken apart by hand below.
  if (Understands(OHeapObjClass(heap, dco), kMsgDisavow) && Understands(OHeapObjClass(heap, dco), kMsgDispose)) {
    ObjSendDisavow(heap, dco, 0);
    ObjSendDispose(heap, dco);
    return;
  }
  const int32 list = kx::ObjRec<DataControllerRec>(heap, dco)->termList;
  for (int32 i = ObjListCount(heap, list) - 1; i >= 0; --i) {
    const int32 t = ObjListEntry(heap, list, i);
    // The terminal that started this is left alone, since DropStubTerm disposes of it once
    // TermWireReplace has answered 1.
    if (t != keepTerm) DropTerminal(heap, t);
  }
  const int32 structure = kx::ObjRec<DataControllerRec>(heap, dco)->owner;
  if (structure && kx::ObjLive(heap, structure, int32(sizeof(kx::bd::StructureNodeRec))))
    WithListField(heap, structure, offsetof(kx::bd::StructureNodeRec, tunnelList),
                  [&](int32 *l) { if (*l) UndoListRemove(heap, l, dco); });
  if (OHeapObjClass(heap, dco) == kClassLoopTunnel && kx::ObjLive(heap, dco, kLoopTunnelInner + 4))
    if (const int32 inner = kx::OHeapWord(heap, dco + kLoopTunnelInner); inner && kx::ObjLive(heap, inner, 4))
      kx::UndoDisposeObj(heap, inner);
  // The list and the tunnel go last, because the steps above still read them.
  if (list) kx::UndoDisposeObj(heap, list);
  kx::UndoDisposeObj(heap, dco);
}

// Passes the question on to the terminal's tunnel. If that agrees to go, the tunnel is dropped
// here and 1 tells the sender to dispose of the terminal. A terminal whose controller is not a
// tunnel answers 0 and stays.
int32 TermWireReplace(OHeap heap, int32 term, ObjArg, ObjArg, ObjArg) {
  if (!LiveTerm(heap, term)) return 0;
  const int32 dco = kx::ObjRec<TerminalRec>(heap, term)->dco;
  if (!dco || !kx::ObjLive(heap, dco, int32(sizeof(DataControllerRec))) || !IsTunnelClass(OHeapObjClass(heap, dco)))
    return 0;
  if (!ObjSendWireReplace(heap, dco, 0, 0, 0)) return 0;
  DropTunnel(heap, dco, term);
  kx::UndoBackupObj(heap, term);
  // The controller has just been disposed of, so the link is cleared before the terminal's own
  // disposal could follow it.
  kx::ObjRec<TerminalRec>(heap, term)->dco = 0;
  // The caller disposes of the terminal itself.
  return 1;
}

// Answers 0 while one of its terminals is still wired. Otherwise it invalidates the tunnel's area
// and marks the structure and top diagram as changed, but leaves the removal to DropTunnel.
int32 TunnelWireReplace(OHeap heap, int32 dco, ObjArg, ObjArg, ObjArg) {
  if (!kx::ObjLive(heap, dco, int32(sizeof(DataControllerRec)))) return 0;
  const int32 list = kx::ObjRec<DataControllerRec>(heap, dco)->termList;
  for (int32 i = 0, n = ObjListCount(heap, list); i < n; ++i) {
    const int32 t = ObjListEntry(heap, list, i);
    if (LiveTerm(heap, t) && kx::ObjRec<TerminalRec>(heap, t)->ownerSig) return 0;
  }
  if (kx::ObjLive(heap, dco, int32(sizeof(kx::bd::BDDataControllerRec)))) {
    const Rect r = kx::ObjRec<kx::bd::BDDataControllerRec>(heap, dco)->termBounds;
    HeapInvalRect(heap, &r);
  }
  const int32 structure = kx::ObjRec<DataControllerRec>(heap, dco)->owner;
  if (structure && kx::ObjLive(heap, structure, int32(sizeof(kx::bd::StructureNodeRec)))) {
    kx::UndoBackupObj(heap, structure);
    kx::ObjRec<kx::bd::StructureNodeRec>(heap, structure)->flags |= kx::bd::kDiagFlagWiringChanged;
  }
  // Passing 0 skips the diagram and marks just the top one; the structure was marked above.
  MarkChanged(heap, 0);
  return 1;
}

}  // namespace

// DropStubTerm sends WireReplace just to classes with a method in this slot. The four classes are
// the ones IsTunnelClass accepts, and the two lists must stay in step.
void RegisterWireReplaceMethods() {
  ObjSetMethod<kMsgReplace>(kClassTerminal, TermWireReplace);
  for (int32 cls : {kClassLoopTunnel, kClassInnerLoopTunnel, kClassSequenceTunnel, kClassSelectTunnel})
    ObjSetMethod<kMsgReplace>(cls, TunnelWireReplace);
}

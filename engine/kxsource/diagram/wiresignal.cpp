// The wire table's services to its Signal (the geometry clean-up after an
// edit, deleting loose wire, checking terminal joints against terminals),
// its class methods and the debugger's wire hooks (kxwiretable.h).
#include <vector>

#include "kxbreakpts.h"
#include "kxclasses.h"
#include "kxfixlinks.h"
#include "kxlinker.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxsignal.h"
#include "kxundo.h"
#include "wiretbl.h"

using namespace kx::wt;

namespace {

// The reference points into the heap block as it stands now, so fetch it again after a call that
// can move or replace objects instead of keeping it.
int32 &SigWord(OHeap heap, int32 signal, int32 at) { return kx::OHeapWord(heap, signal + at); }
int16 &SigState(OHeap heap, int32 signal) { return *reinterpret_cast<int16 *>(*heap + signal + kSignalState); }
// Zero, a dead offset and an object of another class are all refused here, which lets the services
// below take an unchecked offset.
bool LiveSignal(OHeap heap, int32 signal) {
  return signal && kx::ObjLive(heap, signal, kSignalSize) && OHeapObjClass(heap, signal) == kClassSignal;
}
// The signal's table after a copy-on-write back-up, stored back.
int32 BackedUpTable(OHeap heap, int32 signal) {
  // Backup works on a local copy of the offset, so a failed back-up returns 0 and leaves the
  // Signal naming its old table.
  int32 t = SigWord(heap, signal, kSignalWireTable);
  if (!t || !Backup(heap, &t)) return 0;
  SigWord(heap, signal, kSignalWireTable) = t;
  return t;
}

}  // namespace

// Checks both ways. A joint flagged as terminal with no terminal hot point on it loses the flag,
// and a terminal with no joint under its hot point is taken off the Signal. If either happens, the
// error is reported once and the VI is marked for compiling.
void WTVerifyTermJoints(OHeap heap, int32 signal) {
  if (!LiveSignal(heap, signal)) return;
  int32 t = SigWord(heap, signal, kSignalWireTable);
  const int32 n = WTCount(heap, t);
  if (n < 1) return;
  const int32 terms = SignalTermCount(heap, signal);
  std::vector<Point> hot;
  for (int32 i = 0; i < terms; ++i)
    if (const int32 term = SignalTerm(heap, signal, i)) hot.push_back(WTTermHotPoint(heap, term));
  auto isHot = [&](Point p) {
    for (Point q : hot)
      if (SamePoint(p, q)) return true;
    return false;
  };
  bool changed = false;
  for (int32 i = 1; i < n; ++i) {
    if (!(J(heap, t, i)->flags & kJInTerm) || isHot(J(heap, t, i)->hv)) continue;
    // The back-up waits for the first wrong joint, so a sound table is not copied. From then on t
    // names the backed-up table, where the same indexes still hold.
    if (!changed && !(t = BackedUpTable(heap, signal))) return;
    J(heap, t, i)->flags &= uInt16(~kJInTerm);
    changed = true;
  }
  int32 list = SigWord(heap, signal, kSignalTermList);
  bool dropped = false;
  for (int32 i = 0; i < terms; ++i) {
    const int32 term = SignalTerm(heap, signal, i);
    // A joint at the hot point is enough to keep the terminal, whether or not it carries kJInTerm.
    if (!term || WTFindJointAtPoint(heap, t, WTTermHotPoint(heap, term))) continue;
    kx::UndoBackupObj(heap, term);
    kx::ObjRec<TerminalRec>(heap, term)->ownerSig = 0;
    if (!dropped) {
      // The Signal and its list are backed up once, before the first entry is cleared, and the
      // list offset is then read again.
      kx::UndoBackupObj(heap, signal);
      kx::UndoBackupObj(heap, list);
      list = SigWord(heap, signal, kSignalTermList);
    }
    // Entries follow a four-byte word, so entry 2 is at list + 12. Zeroing it instead of removing
    // it keeps i in step with the list until the compaction after the loop.
    kx::OHeapWord(heap, list + 4 + 4 * i) = 0;
    dropped = changed = true;
  }
  if (!changed) return;
  if (dropped) ObjListCompact(heap, list);
  WTReportError(heap, t, kWTErrTermJoints);
  if (UHandle vi = kx::HeapVI(heap))
    if (auto *mark = LinkNeighbourHooks().viMarkNeedsCompile) mark(reinterpret_cast<InstrHandle>(vi));
}

// Runs the steps after an edit in order: rebuild if the table asks for it, mark loose wire, delete
// it or keep it, then split. Returns 0 when it stops early, otherwise the result of the split.
int32 SignalCleanUpGeometry(OHeap heap, int32 signal) {
  if (!LiveSignal(heap, signal)) return 0;
  int32 t = SigWord(heap, signal, kSignalWireTable);
  if (WTCount(heap, t) < 1) return 0;
  bool freshRebuild = false;
  if (WTHeader(heap, t)->flags & kWTRebuild) {
    // WTRebuild disposes of the old table on success, so the new offset must go into the Signal at
    // once. Setting kSigGeometryChanged lets the rest of the clean-up run.
    const int32 nt = WTRebuild(heap, t);
    if (!nt) return 0;
    kx::UndoBackupObj(heap, signal);
    SigWord(heap, signal, kSignalWireTable) = nt;
    SigWord(heap, signal, kSignalFlags) |= kSigGeometryChanged;
    WTHeader(heap, nt)->owner = signal;
    // Has to be read before kSigStateLooseKept is cleared below. Loose wire that was already being
    // kept is not treated as left over from the rebuild.
    freshRebuild = !(SigState(heap, signal) & kSigStateLooseKept);
  }
  if (!(SigWord(heap, signal, kSignalFlags) & kSigGeometryChanged)) return 0;
  kx::UndoBackupObj(heap, signal);
  SigState(heap, signal) = int16(SigState(heap, signal) & ~kSigStateLooseKept);
  SigWord(heap, signal, kSignalFlags) &= ~kSigGeometryChanged;
  if (!(t = BackedUpTable(heap, signal))) return 0;
  const Bool32 loose = WTMarkLoose(heap, t);
  // WTMarkLoose can back the table up again through WTVerifyTermJoints, so the offset is taken
  // from the Signal once more.
  t = SigWord(heap, signal, kSignalWireTable);
  Point termPoint;
  if (!loose && !WTIsSimple(heap, t, &termPoint)) return 0;
  // Loose wire that is not short stays, for example a branch still being drawn, unless the table
  // was just rebuilt. The state bit records that it was kept.
  if (loose && !freshRebuild && !WTIsShortLoose(heap, t)) {
    SigState(heap, signal) = int16(SigState(heap, signal) | kSigStateLooseKept);
    return 0;
  }
  // The area must be invalidated while the loose segments still exist, since their places are gone
  // after the deletion.
  WTInvalSegments(heap, t, SignalWidth(heap, signal) + 2, kWTInvalLoose, heap, kWTNoOffset);
  WTDeleteLooseSegments(heap, &t);
  SigWord(heap, signal, kSignalWireTable) = t;
  auto *split = WireHooks().signalSplitByGeometry;
  return split ? split(heap, signal) : SignalSplitByGeometry(heap, signal);
}

// Deletes loose wire whatever its length and, unlike the clean-up, neither invalidates nor splits.
void SignalDeleteLooseWire(OHeap heap, int32 signal) {
  if (!LiveSignal(heap, signal)) return;
  kx::UndoBackupObj(heap, signal);
  int32 t = BackedUpTable(heap, signal);
  if (!t) return;
  WTMarkLoose(heap, t);
  // Marking may have replaced the table, and the deletion may do so again, hence the read before
  // and the store after.
  t = SigWord(heap, signal, kSignalWireTable);
  WTDeleteLooseSegments(heap, &t);
  SigWord(heap, signal, kSignalWireTable) = t;
}

// ---- Class methods and the debugger's hooks ----

namespace {

int32 InitMethod(OHeap heap, int32 obj, ObjArg, ObjArg, ObjArg) { return WireTableInit(heap, obj); }
// The table's only offset is its owner; joints name each other by index.
int32 FixLinksMethod(OHeap heap, int32 obj) {
  kx::ForwardBodyWord(heap, obj, 1);
  return 1;
}
int32 GetBoundsMethod(OHeap heap, int32 obj, ObjArg r, ObjArg) { return WTGetBounds(heap, obj, r.Ptr<Rect>()); }
int32 DrawMethod(OHeap heap, int32 obj, ObjArg width, ObjArg part, ObjArg mode) {
  return WTDraw(heap, obj, width.Int() ? width.Int() : 1, part.Int(), mode.Int());
}
int32 SelectInRectMethod(OHeap heap, int32 obj, ObjArg r, ObjArg corner, ObjArg out) {
  int32 dummy = 0;
  // A caller that passes no result pointer gets a local one, so WTSelectInRect has somewhere to
  // write.
  return WTSelectInRect(heap, obj, r.Ptr<const Rect>(), corner.Int(), out.Ptr<int32>() ? out.Ptr<int32>() : &dummy);
}
int32 SelectWholeMethod(OHeap heap, int32 obj) { return WTDeselectAll(heap, obj); }

int32 WireSignal(OHeap bd, int32 wire) { return LiveSignal(bd, wire) ? wire : 0; }

// Takes terminal 0 of the Signal as the source and returns its owner, or 0 when the wire, its
// terminal list or that terminal is missing.
int32 WireSourceNode(OHeap bd, int32 wire) {
  if (!WireSignal(bd, wire) || SignalTermCount(bd, wire) < 1) return 0;
  const int32 term = SignalTerm(bd, wire, 0);
  return term ? kx::ObjRec<TerminalRec>(bd, term)->owner : 0;
}

Point WireHotPoint(OHeap bd, int32 wire) {
  if (!WireSignal(bd, wire) || SignalTermCount(bd, wire) < 1) return Point{0, 0};
  const int32 term = SignalTerm(bd, wire, 0);
  return term ? WTTermHotPoint(bd, term) : Point{0, 0};
}

void WireInvalSegments(OHeap bd, int32 wire, int32 width) {
  if (!WireSignal(bd, wire)) return;
  WTInvalSegments(bd, SigWord(bd, wire, kSignalWireTable), width, kWTInvalAll, bd, kWTNoOffset);
}

}  // namespace

void RegisterWireTableMethods() {
  ObjSetMethod<kMsgInit>(kClassWireTable, InitMethod);
  ObjSetMethod<kMsgFixLinks>(kClassWireTable, FixLinksMethod);
  ObjSetMethod<kMsgGetBounds>(kClassWireTable, GetBoundsMethod);
  ObjSetMethod<kMsgDraw>(kClassWireTable, DrawMethod);
  ObjSetMethod<kMsgSelectInRect>(kClassWireTable, SelectInRectMethod);
  ObjSetMethod<kMsgSelectWhole>(kClassWireTable, SelectWholeMethod);
  BreakpointNeighbours &debug = DebugHooks();
  debug.wireSourceNode = WireSourceNode;
  debug.wireHotPoint = WireHotPoint;
  debug.wireInvalSegments = WireInvalSegments;
}

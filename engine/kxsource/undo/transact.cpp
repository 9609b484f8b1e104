// The edit transaction driver: every edit of a VI runs through
// DoTransaction, which opens the VI's undo transaction, sends the action to
// the heap's top object as its Doit message and closes or aborts it. Also
// the shared object-path stack, the delayed busy cursor, the flag that
// suppresses nested transactions and the calls made with backups
// suppressed.
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxpanel.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "undointernal.h"
#include "kxobjquery.h"
#include "kxpanel.h"

using namespace undo;

TransactNeighbours &TransactHooks() {
  static TransactNeighbours hooks;
  return hooks;
}

namespace {

constexpr int32 kTagPanel = kx::FourCC("FPSC"), kTagDiagram = kx::FourCC("DIAG"), kTagLabel = kx::FourCC("COSM");
constexpr int32 kLinkSingle = 2;

// The path stack. The buffer is a fixed array of this module, so that it
// cannot be missing; the current path is its start or null.
ObjPathStep gPathBuf[kObjPathSteps];
ObjPathStep *gCurPath = nullptr;

int32 StepIndex(const ObjPathStep *step) { return static_cast<int32>(step - gPathBuf); }
bool InBuffer(const ObjPathStep *step) { return step >= gPathBuf && step < gPathBuf + kObjPathSteps; }

// The busy cursor: idle, armed (deadline), shown (deadline).
enum BusyState { kIdle, kArmed, kShown };
BusyState gBusy = kIdle;
uInt32 gBusyDeadline = 0;

uInt32 Now() {
  auto *ms = TransactHooks().milliseconds;
  return ms ? ms() : 0;
}
// Whether the deadline has passed: the signed difference, so that the
// wrapping of the millisecond counter does not matter.
bool Passed(uInt32 now, uInt32 deadline) { return static_cast<int32>(now - deadline) >= 0; }

void NameCursor(int32 index) {
  if (auto *set = TransactHooks().setCursor) set(index);
}

int32 VILevelAction(InstrHandle vi, int32 kind, void *param) {
  const TransactNeighbours &h = TransactHooks();
  switch (kind) {
    case kActKindImportStrings:
      return h.importVIStrings && h.importVIStrings(vi, param) ? kActFailed : 0;
    case kActKindCtrlModeChg:
      UndoMarkCtrlModeChg(vi);
      return 0;
    case kActKindVISetup:
      if (h.viSetupDialog) h.viSetupDialog(vi, param);
      return 0;
    case kActKindRunTimeMenu:
      return h.editRunTimeMenu ? h.editRunTimeMenu(vi, param) : 0;
    default:
      Fail(__LINE__, "DoTransaction: unknown VI-level action");
      return 0;
  }
}

int32 RunAction(InstrHandle vi, OHeap heap, ObjPathStep *path, int32 kind, void *param) {
  if (!heap) return VILevelAction(vi, kind, param);
  if (kind == kActKindNothing) return 0;
  const int32 top = RootW(heap, kRootTopWord);
  if (!Live(heap, top)) return kActFailed;
  return ObjSendDoit(heap, top, kind, path, param);
}

// Sets vi2SuppressBackup of the heap's VI for a call; cleared afterwards
// only when it was set here.
template <class F>
int32 NoBkup(OHeap heap, F &&call) {
  InstrHandle vi = HeapVI(heap);
  const Bool32 set = vi ? SetVISuppressBackup(vi) : 0;
  const int32 r = call();
  if (set) ClearVISuppressBackup(vi);
  return r;
}

}  // namespace

// ---- The path stack ----

ObjPathStep *CurrentObjPath() { return gCurPath; }

ObjPathStep *PushObjPath() {
  ObjPathStep *previous = gCurPath;
  int32 start = 0;
  if (previous) {
    int32 i = StepIndex(previous);
    while (i < kObjPathSteps && gPathBuf[i].kind) ++i;
    start = i + 1;
  }
  if (start >= kObjPathNewLimit) {
    // No room for a new path: the caller refuses its action.
    Fail(__LINE__, "PushObjPath: the path stack is full");
    gCurPath = nullptr;
    return previous;
  }
  gCurPath = gPathBuf + start;
  gCurPath[0] = ObjPathStep{};
  return previous;
}

void RestoreObjPath(ObjPathStep *previous) { gCurPath = previous; }

int32 ObjPathRoom(const ObjPathStep *step) { return InBuffer(step) ? kObjPathSteps - StepIndex(step) : 0; }

void FixObjPathAfterLabel(OHeap heap) {
  if (!gCurPath || !RootOK(heap)) return;
  UHandle focus = reinterpret_cast<UHandle>(RootW(heap, kRootPathWord));
  if (!focus || !*focus) return;
  const int32 n = static_cast<int32>(AZGetHandleSize(focus) / sizeof(ObjPathStep));
  const ObjPathStep *f = reinterpret_cast<const ObjPathStep *>(*focus);
  const int32 room = ObjPathRoom(gCurPath);
  for (int32 i = 0; i < n && i < room; ++i) {
    if (!f[i].kind) return;
    const bool beforeLabel =
        i + 2 < n && f[i + 1].kind == kTagLabel && f[i + 1].link == kLinkSingle && f[i + 2].kind == 0;
    ObjPathStep &c = gCurPath[i];
    if (beforeLabel) {
      if (c.kind == f[i].kind && c.link == f[i].link && c.index > f[i].index) --c.index;
      return;
    }
    if (c.kind != f[i].kind || c.link != f[i].link || c.index != f[i].index) return;
  }
}

// ---- The busy cursor ----

Bool32 SetBusyCursor(Bool32 on) {
  const uInt32 now = Now();
  Bool32 answer = 0;
  if (on) {
    if (gBusy == kIdle) {
      gBusy = kArmed;
      gBusyDeadline = now + 100;
      return 0;
    }
    if (gBusy == kArmed && !Passed(now, gBusyDeadline)) return 0;
    if (gBusy == kArmed) {
      gBusy = kShown;
      gBusyDeadline = now + 250;
    }
    NameCursor(34);
    return 1;
  }
  answer = gBusy == kShown ? 1 : 0;
  gBusy = kIdle;
  if (answer) NameCursor(-1);
  return answer;
}

// ---- Suppressing nested transactions ----

Bool32 SetVISuppressXaction(InstrHandle vi) {
  if (!vi || !*vi) return 0;
  InstrRec *r = R(vi);
  if (r->flags2 & kVI2SuppressXaction) return 0;
  if (!(r->flags & kVIFlagInTransaction) && !(r->flags2 & kVI2SuppressBackup))
    Fail(__LINE__, "SetVISuppressXaction: no transaction in progress");
  r->flags2 |= kVI2SuppressXaction;
  return 1;
}

Bool32 ClearVISuppressXaction(InstrHandle vi) {
  if (!vi || !*vi || !(R(vi)->flags2 & kVI2SuppressXaction)) return 0;
  R(vi)->flags2 &= ~kVI2SuppressXaction;
  return 1;
}

// ---- The driver ----

int32 DoTransaction(InstrHandle vi, OHeap heap, ObjPathStep *path, int32 kind, void *param, Bool32 record) {
  // 1. The VI and the heap.
  if (heap) {
    InstrHandle own = HeapVI(heap);
    if (!vi) vi = own;
    else if (own && own != vi) {
      Fail(__LINE__, "DoTransaction: the heap is not the VI's");
      return kActFailed;
    }
  }
  if (!vi || !*vi) {
    Fail(__LINE__, "DoTransaction: neither VI nor heap");
    return kActFailed;
  }
  // 2. A path of one step naming the heap's top object.
  if (heap && !path) {
    ObjPathStep *previous = PushObjPath();
    ObjPathStep *p = gCurPath;
    if (!p) {
      RestoreObjPath(previous);
      return kActFailed;
    }
    const int32 tag = OHeapKind(heap) == kOHeapKindFPHP ? kTagPanel : kTagDiagram;
    p[0] = ObjPathStep{RootW(heap, kRootTopWord), tag, kLinkSingle, 0};
    p[1] = ObjPathStep{};
    const int32 r = DoTransaction(vi, heap, p, kind, param, record);
    RestoreObjPath(previous);
    return r;
  }
  // 3. Nested calls run at once inside the outer transaction.
  InstrRec *rec = R(vi);
  if (rec->flags2 & kVI2SuppressXaction) return RunAction(vi, heap, path, kind, param);
  if (rec->flags & kVIFlagInTransaction) {
    Fail(__LINE__, "DoTransaction: a transaction is already in progress");
    return RunAction(vi, heap, path, kind, param);
  }
  // 4. Open the transaction.
  rec->flags |= kVIFlagInTransaction;
  const int32 code = UndoItem(vi, path, kind, param, heap);
  Bool32 suppressed = 0;
  if (record) {
    if (UndoOpenTransaction(vi, code) != mgNoErr) {
      R(vi)->flags &= ~kVIFlagInTransaction;
      return kActFailed;
    }
    if (code == kUndoNone) suppressed = SetVISuppressBackup(vi);
  }
  // 5, 6. Run the action.
  const int32 result = RunAction(vi, heap, path, kind, param);
  if (suppressed) ClearVISuppressBackup(vi);
  const TransactNeighbours &h = TransactHooks();
  // 7. A failed action is rolled back.
  if (result & kActFailed) {
    DbgPrintf("### DoTransaction is aborting last transaction ###\n");
    if (record) UndoAbortTransaction(vi);
    if (heap && (result & kActKillFocus) && h.killKbdFocus) h.killKbdFocus(heap);
  }
  // 8, 9.
  if ((R(vi)->state & 0x11000) && h.propagateVITypes) h.propagateVITypes(vi);
  R(vi)->flags &= ~kVIFlagInTransaction;
  // 10. The load of a VI closes at once.
  if (kind != kActKindNothing && code == kUndoLoad && record) UndoCloseTransaction(vi);
  // 11. Windows marked for a full redraw.
  for (OHeap q : {FPHeap(vi), BDHeap(vi)}) {
    if (!q || !*q) continue;
    auto *hdr = reinterpret_cast<OHeapHdr *>(*q);
    if (!(hdr->flags & kOHeapRedrawAfterXaction)) continue;
    if (h.redrawHeapWindow) h.redrawHeapWindow(q);
    reinterpret_cast<OHeapHdr *>(*q)->flags &= ~kOHeapRedrawAfterXaction;
  }
  // 12. A pending compile propagates the types of all VIs.
  const int32 t = R(vi)->viType;
  if (kind != kActKindNothing && h.compilePending && h.compilePending() && (t == 2 || t == 4 || t == 6 || t == 7) &&
      h.propagateAllVIs)
    h.propagateAllVIs();
  // 13. The checks.
  if (UndoChecksOn()) {
    if (auto *check = UndoHooks().sanityCheckHeap) {
      if (FPHeap(vi)) check(FPHeap(vi));
      if (BDHeap(vi)) check(BDHeap(vi));
    }
  }
  // 14. The transaction made the code stale.
  if (R(vi)->state & kVIStateXactionStaleCode) {
    UndoMarkCompile(vi);
    R(vi)->state &= ~kVIStateXactionStaleCode;
  }
  return result;
}

int32 HeapDoTransaction(OHeap heap, ObjPathStep *path, int32 kind, void *param) {
  return DoTransaction(HeapVI(heap), heap, path, kind, param, 1);
}
int32 HeapDoTransactionNoUndo(OHeap heap, ObjPathStep *path, int32 kind, void *param) {
  return DoTransaction(HeapVI(heap), heap, path, kind, param, 0);
}
int32 VIDoTransaction(InstrHandle vi, int32 kind, void *param) {
  return DoTransaction(vi, nullptr, nullptr, kind, param, 1);
}

// ---- Calls with backups suppressed ----

int32 OffsetObjNoBkup(OHeap heap, int32 obj, Point *offset) {
  return NoBkup(heap, [&] { return ObjSendOffset(heap, obj, offset); });
}
int32 SetObjBoundsNoBkup(OHeap heap, int32 obj, Rect *bounds) {
  return NoBkup(heap, [&] { return ObjSendSetBounds(heap, obj, bounds); });
}
int32 DrawHeapNoBkup(OHeap heap) {
  return NoBkup(heap, [&] { return ObjSendDraw(heap, RootW(heap, kRootTopWord)); });
}
int32 DrawObjNoBkup(OHeap heap, int32 obj) {
  return NoBkup(heap, [&] { return ObjSendDraw(heap, obj); });
}
int32 FindHiliteNoBkup(OHeap heap, int32 obj, void *target) {
  return NoBkup(heap, [&] { return ObjSendFindHilite(heap, obj, target); });
}
int32 DisplayValNoBkup(OHeap heap, int32 obj, int32 kind, void *data) {
  return NoBkup(heap, [&] { return ObjSendDisplayVal(heap, obj, kind, data); });
}

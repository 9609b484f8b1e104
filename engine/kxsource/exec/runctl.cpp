// VI run control on the user-interface thread, and the routines by which
// compiled code on engine threads asks it for work.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "clock.h"
#include "execneighbours.h"
#include "kxcode.h"
#include "kxdevmgr.h"
#include "kxexectexts.h"
#include "kxkernel.h"
#include "kxresetdlg.h"
#include "kxresetlist.h"
#include "kxrunctl.h"
#include "kxbreakpts.h"
#include "kxfpexec.h"
#include "kxneighbours.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "sync.h"

// Declared with the user events.
void ExecFilterUserEvents(int32 code);

namespace {

// Carries a VI through its run: start, suspension, resumption, reset and end. A start goes through
// ExecGo, where LocalGoRights marks callers and reserves subVIs before ExecQueueGo hands the go
// element to the run queue. Compiled code on engine threads mostly posts events, such as Done,
// Suspend and PostReset, and ExecHandleUserEvent turns them into state changes on the
// user-interface thread. ExecDoneEvent undoes what LocalGoRights took, so the two must stay
// matched. An abort goes through ExecResetVI, which waits until the reset list is settled.
constexpr int32 kParamCallFlags = 120;  // in a caller's parameter table

// engineBusy is touched through atomic operations alone, and panelDS under panelLock. unmodalDone
// is never set back, so its step happens once in the life of the process.
struct RunState {
  int32 engineBusy = 0;
  bool unmodalDone = false;
  kxplat::PlainMutex panelLock;
  std::map<UHandle, DataSpace *> panelDS KX_GUARDED_BY(panelLock);  // the data space each panel heap's root names
};

RunState &RS() {
  static RunState state;
  return state;
}

// A hook may be unset, so each use tests it first; a question put to an unset hook counts as
// answered no.
ExecNeighbours &N() { return ExecNeighboursOf(); }
uInt32 StateOf(UHandle vi) { return Rec(vi)->execState & kVIStateMask; }
// Bits of execState outside the mask are kept. The hook is called even when the new state equals
// the old one.
void SetState(UHandle vi, uInt32 s) {
  InstrRec *r = Rec(vi);
  r->execState = (r->execState & ~kVIStateMask) | (s & kVIStateMask);
  if (N().viStateChanged) N().viStateChanged(vi);
}
bool IsOrdinary(UHandle vi) { return Rec(vi)->viType == kVITypeNormal; }
bool IsProxyCaller(UHandle vi) { return Rec(vi)->viType == kVITypeProxyCaller; }
bool IsReentrant(UHandle vi) { return Rec(vi)->flags & kVIFlagParallel; }
DataSpace *OwnDS(UHandle vi) { return DSOf(Rec(vi)->ds); }

void StepResetDialog(ResetDialogBox *box) {
  box->Step();
  if (N().resetDlgStep) N().resetDlgStep(box);
}

std::string NameOf(UHandle vi) {
  if (!vi || !*vi) return {};
  const uInt8 *n = Rec(vi)->name;
  return std::string(reinterpret_cast<const char *>(n + 1), n[0]);
}

bool StateIn(uInt32 s, std::initializer_list<uInt32> set) {
  for (uInt32 v : set)
    if (s == v) return true;
  return false;
}

// Events carry pointers as 32-bit words. Ptr widens a word with zeros, so an address comes back
// whole only if it lies below 4 GB.
int32 Word(const void *p) { return int32(uInt32(reinterpret_cast<uintptr_t>(p))); }
template <class T>
T *Ptr(int32 word) {
  return reinterpret_cast<T *>(static_cast<uintptr_t>(uInt32(word)));
}

void Post(int32 code, std::initializer_list<int32> words, bool replace) {
  ExecPostUserEvent(code, words.begin(), int32(words.size()), replace);
}

bool PanelCtlError(UHandle vi) { return N().panelCtlErrorFlag && N().panelCtlErrorFlag(vi); }
bool PanelHasWindow(UHandle vi) { return N().panelHasWindow && N().panelHasWindow(vi); }

// Subroutine priority lies past the slot map's rows.
int32 SlotPriority(int32 priority) {
  // A negative priority takes row 0, and one at or past kNumExecPriorities takes the last row.
  return priority < 0 ? 0 : priority >= kNumExecPriorities ? kNumExecPriorities - 1 : priority;
}

// Reads dsPrefEClass, so a new class must be stored before this is called.
void SetSystemIndex(DataSpace *ds, int32 priority) {
  ds->dsExecSystemIndex = ExecSlotIndex(SlotPriority(priority), ds->dsPrefEClass);
  ds->dsESysIdxs = ExecSlotMapRow(SlotPriority(priority));
}

// VIListAt checks the index against the present count, so if f shortens the list, the entries that
// are gone come back null and are skipped.
void ForEachSubVILastFirst(UHandle vi, void (*f)(UHandle)) {
  UHandle callees = Rec(vi)->callees;
  for (int32 i = VIListCount(callees) - 1; i >= 0; i--)
    if (UHandle sub = VIListAt(callees, i)) f(sub);
}

void PushPanelControls(UHandle vi, DataSpace *ds) {
  if (IsOrdinary(vi)) FPWriteAll(ds->fpHeap);
}

// Clearing next would cut a queue in two if the element were still on one, so it must be off every
// queue. Its priority, resetState and parmPtr are left alone.
void ClearForQueue(QElement *qe) {
  qe->next = nullptr;
  qe->state = kQEStateNormal;
  qe->currentNode = 0;
  qe->lastNode = 0;
  qe->shortCount = 0;
}

// A data space without an entry lock is passed through; LeaveLock makes the same test, so the pair
// stays balanced.
void EnterLock(DataSpace *ds) {
  if (ds->entry.entryLock) ThMutexAcquire(ds->entry.entryLock);
}
void LeaveLock(DataSpace *ds) {
  if (ds->entry.entryLock) ThMutexRelease(ds->entry.entryLock);
}

bool MarkedOrActive(UHandle vi) {
  uInt32 s = StateOf(vi);
  return (Rec(vi)->flags & kVIFlagNotReservable) || (s & viActive);
}

}  // namespace

// ---- Callers and subVIs ----

int32 VIListCount(UHandle list) {
  // A list is a 16-bit count followed at byte 2 by packed handles, which are therefore unaligned
  // and copied with memcpy. The count is held to what the block can contain: with 4-byte handles,
  // a 10-byte block holds (10 - 2) / 4 = 2, so a stored count of 5 reads as 2.
  if (!list || !*list || DSGetHandleSize(list) < 2) return 0;
  int16 n = 0;
  std::memcpy(&n, *list, 2);
  int32 fits = (DSGetHandleSize(list) - 2) / int32(sizeof(UHandle));
  return n < 0 ? 0 : (n > fits ? fits : n);
}

UHandle VIListAt(UHandle list, int32 index) {
  if (index < 0 || index >= VIListCount(list)) return nullptr;
  UHandle vi = nullptr;
  std::memcpy(&vi, *list + 2 + index * int32(sizeof(UHandle)), sizeof vi);
  return vi;
}

// Does not look for duplicates: a VI added twice is listed twice. The list handle may be null, and
// is then created here.
MgErr VIListAdd(UHandle *list, UHandle vi) {
  int32 n = VIListCount(*list);
  int32 size = 2 + (n + 1) * int32(sizeof(UHandle));
  if (!*list) {
    *list = DSNewHClr(size < 8 ? 8 : size);
    if (!*list) return mFullErr;
  } else if (DSGetHandleSize(*list) < size) {
    if (MgErr err = DSSetHandleSize(*list, size)) return err;
  }
  std::memcpy(**list + 2 + n * int32(sizeof(UHandle)), &vi, sizeof vi);
  // The count is written after the entry is in place, and an early return on failed growth leaves
  // the old count standing.
  int16 count = int16(n + 1);
  std::memcpy(**list, &count, 2);
  return mgNoErr;
}

// ---- States ----

uInt32 VIExecState(UHandle vi) { return StateOf(vi); }
Bool32 ExecEngineBusy() { return __atomic_load_n(&RS().engineBusy, __ATOMIC_SEQ_CST); }
void ExecClearEngineBusy() { __atomic_store_n(&RS().engineBusy, 0, __ATOMIC_SEQ_CST); }

// Bits 2 and 3 of the old state survive, so a reservation or running mark held there is not lost
// when the run starts.
void SetVIActive(UHandle vi) {
  SetState(vi, (StateOf(vi) & 0xC) | viActive);
  __atomic_store_n(&RS().engineBusy, 1, __ATOMIC_SEQ_CST);
}

void SetVIIdle(UHandle vi) {
  SetState(vi, (StateOf(vi) & 0xD) | viIdle);
  if (DataSpace *ds = OwnDS(vi)) FPShrinkTransferBuffers(ds);
}

// Each call adds one reservation, to be given back by one SetVIUnreserved. The idle bit is dropped
// except for a reentrant VI and for one that is suspended or retrying.
void SetVIReserved(UHandle vi) {
  InstrRec *r = Rec(vi);
  r->rsrvCnt++;
  uInt32 s = StateOf(vi);
  uInt32 n = s | viReserved;
  if (s != viSuspend && s != viRetrying && !IsReentrant(vi)) n &= ~uInt32(viIdle);
  SetState(vi, n);
}

void SetVIUnreserved(UHandle vi) {
  InstrRec *r = Rec(vi);
  if (r->rsrvCnt > 0) r->rsrvCnt--;
  // While other reservations remain the state does not change. When the last goes, the low two
  // bits are kept, and a state with neither of them becomes idle.
  if (r->rsrvCnt == 0) {
    uInt32 s = StateOf(vi) & 3;
    SetState(vi, s ? s : uInt32(viIdle));
  }
}

void SetVIRunningState(UHandle vi) { SetState(vi, (StateOf(vi) & 7) | viRunning); }
// This and the next two setters replace the whole state, so reserved and running bits are not
// carried over, though rsrvCnt still holds its count.
void SetVISuspended(UHandle vi) { SetState(vi, viSuspend); }
void SetVIRetrying(UHandle vi) { SetState(vi, viRetrying); }
void SetVISuspendUndone(UHandle vi) { SetState(vi, kVIStateUndoneSuspend); }

// The flag is set before going up a level, and a marked caller is skipped, so the walk ends even
// when VIs call each other in a circle.
void MarkCallersNotReservable(UHandle vi) {
  UHandle callers = Rec(vi)->callers;
  for (int32 i = 0; i < VIListCount(callers); i++) {
    UHandle c = VIListAt(callers, i);
    if (!c || (Rec(c)->flags & kVIFlagNotReservable)) continue;
    Rec(c)->flags |= kVIFlagNotReservable;
    if (N().viStateChanged) N().viStateChanged(c);
    MarkCallersNotReservable(c);
  }
}

void UnmarkCallersNotReservable(UHandle vi) {
  UHandle callers = Rec(vi)->callers;
  for (int32 i = 0; i < VIListCount(callers); i++) {
    UHandle c = VIListAt(callers, i);
    if (!c || !(Rec(c)->flags & kVIFlagNotReservable)) continue;
    // A caller stays marked while one of its subVIs is marked or active. If it calls A and B and A
    // ends first, it is unmarked only after B ends too. The VI that starts this walk must itself
    // be idle already, or it would hold its callers marked.
    bool keep = false;
    UHandle subs = Rec(c)->callees;
    for (int32 k = 0; k < VIListCount(subs) && !keep; k++)
      if (UHandle s = VIListAt(subs, k)) keep = MarkedOrActive(s);
    if (keep) continue;
    Rec(c)->flags &= ~uInt32(kVIFlagNotReservable);
    if (N().viStateChanged) N().viStateChanged(c);
    UnmarkCallersNotReservable(c);
  }
}

// Goes down to the subVIs only on the first reservation, as ExecReleaseCallees does on the last
// release. Two callers bring the count from 1 to 2 but reserve the subVIs once.
void ExecReserveCallees(UHandle vi) {
  SetVIReserved(vi);
  if (Rec(vi)->rsrvCnt == 1) ForEachSubVILastFirst(vi, ExecReserveCallees);
}

// Calls must match the reservations one for one: at count 0 a further release leaves the count at
// 0 but goes down again, taking reservations that others hold in the subVIs.
void ExecReleaseCallees(UHandle vi) {
  SetVIUnreserved(vi);
  if (Rec(vi)->rsrvCnt == 0) ForEachSubVILastFirst(vi, ExecReleaseCallees);
}

// ---- Starting ----

MgErr DoRunCommand(UHandle vi, Bool32 forced) {
  InstrRec *r = Rec(vi);
  uInt32 s = StateOf(vi);
  if (StateIn(s, {viActive, viReserved, viActiveReserved, viRunning, viRetrying, viActiveRunningReserved})) {
    DBPrintf("DoRunCommand: \"%p\" can not be run. eState=0x%lx", r->name, static_cast<unsigned long>(s));
    return kRunErrState;
  }
  if (!r->fpHeap) {
    DBPrintf("DoRunCommand: \"%p\" can not be run. fpHeap not open", r->name);
    return kRunErrNoPanel;
  }
  kx::HeapKillKbdFocus(r->fpHeap);
  if (N().compileAllVIs) N().compileAllVIs();
  if (PanelCtlError(vi)) {
    DBPrintf("DoRunCommand: \"%p\" can not be run. fp control error", r->name);
    return kRunErrCtlError;
  }
  // The compile step above may have changed the state, for instance to bad, so the value read at
  // the start cannot be used for the choice.
  s = StateOf(vi);
  switch (s) {
    case viBad:
      if (N().applyVIWindowStyle) N().applyVIWindowStyle(vi);
      if (N().openErrorListWindow) N().openErrorListWindow(vi);
      return kRunErrBroken;
    case viIdle:
      if ((r->state & kVIStateStartStepping) && (r->state & kVIStateSingleStep) && !RS().unmodalDone) {
        RS().unmodalDone = true;
        if (N().unmodalVIWindowsOnce) N().unmodalVIWindowsOnce();
      }
      [[fallthrough]];
    case viIdleReserved:
    case viIdleRunningReserved:
      if (IsOrdinary(vi)) ExecGo(OwnDS(vi));
      return mgNoErr;
    // A suspended VI is resumed only on a forced command; otherwise the command is refused.
    case viSuspend:
      if (!forced) return kRunErrState;
      ExecResumeSuspended(vi);
      return mgNoErr;
    default:
      DBPrintf("DoRunCommand: \"%p\" unknown eState=0x%lx", r->name, static_cast<unsigned long>(s));
      return kRunErrState;
  }
}

void ExecRunContinuously(UHandle vi) {
  InstrRec *r = Rec(vi);
  uInt32 s = StateOf(vi);
  const bool continuous = r->state & kVIStateRunContinuously;
  if (s == viReserved || s == viBad) return;
  if (s == viSuspend && PanelCtlError(vi)) return;
  // A control error prevents switching the mode on, but a run that is already continuous gets past
  // this test, so the mode can still be switched off.
  if (s != viSuspend && !continuous && PanelCtlError(vi)) return;
  switch (s) {
    case viIdle:
    case viIdleReserved:
    case viIdleRunningReserved:
      r->state |= kVIStateRunContinuously;
      ExecGo(OwnDS(vi));
      break;
    case viActive:
    case viActiveReserved:
    case viActiveRunningReserved:
      // On an active VI the command is a switch and does not interrupt the pass under way.
      // ExecDoneEvent reads the flag when the pass ends and then queues another or finishes.
      r->state ^= kVIStateRunContinuously;
      break;
    case viSuspend:
      r->state &= ~uInt32(kVIStateRunContinuously);
      ExecResumeVI(vi);
      break;
    case viRetrying:
      r->state &= ~uInt32(kVIStateRunContinuously);
      ExecAbortDS(OwnDS(vi));
      break;
    default:
      r->state &= ~uInt32(kVIStateRunContinuously);
      break;
  }
}

MgErr ExecGo(DataSpace *ds) {
  UHandle vi = ds->vi;
  if (IsOrdinary(vi)) {
    if (N().heapClearSelection) N().heapClearSelection(vi);
    UHandle fp = Rec(vi)->fpHeap;
    // The panel may be showing another data space of the same VI; it is moved to the one about to
    // run before the control values are read from it.
    DataSpace *shown = ExecPanelDS(fp);
    if (fp && shown && shown != ds)
      ExecSwitchPanelDS(fp, shown, ds);
    else if (!PanelHasWindow(vi))
      FPRefreshAll(ds->fpHeap);
  }
  if (N().checkVIDatalogFiles && N().checkVIDatalogFiles(vi)) return 1;
  // The rights must be taken before anything is queued, and the control values written before the
  // go element is, since an engine thread may start on it at once.
  if (MgErr err = LocalGoRights(vi, ds)) return err;
  if (N().startBlinkTimer) N().startBlinkTimer();
  PushPanelControls(vi, ds);
  ExecQueueGo(ds, Rec(vi)->priority);
  return mgNoErr;
}

MgErr LocalGoRights(UHandle vi, DataSpace *ds) {
  uInt32 s = StateOf(vi);
  if (IsOrdinary(vi) &&
      StateIn(s, {viActive, viReserved, viActiveReserved, viRunning, viRetrying, viActiveRunningReserved})) {
    DBPrintf("LocalGoRights: \"%p\" can not be run. eState=0x%lx", Rec(vi)->name, static_cast<unsigned long>(s));
    return kRunErrState;
  }
  // The VI is made active before its callers are marked and its subVIs reserved. Each of these
  // steps has its counterpart at the end of ExecDoneEvent.
  SetVIActive(vi);
  if (IsOrdinary(vi)) {
    if (ds->pxPTabPtr) std::memset(ds->pxPTabPtr + kParamCallFlags, 0, 4);
    ds->dsPrefEClass = Rec(vi)->prefExecSystem;
    ds->viPriority = Rec(vi)->priority;
    // Reads the priority and class stored just above, and passes a changed priority on to the
    // subVIs.
    PropagatePriorities(vi);
    MarkCallersNotReservable(vi);
    ForEachSubVILastFirst(vi, ExecReserveCallees);
  }
  return mgNoErr;
}

// Serves the first pass and each further pass of a continuous run. Queueing comes last, because
// the element may be running before EnQRunQ returns, and nothing may be written to it after that.
void ExecQueueGo(DataSpace *ds, int32 priority) {
  QElement *go = &ds->goElement;
  go->priority = int16(priority);
  ClearForQueue(go);
  go->parmPtr = ds->pxPTabPtr;
  ExecGoProc(ds);
  EnQRunQ(go);
}

// ---- Ending ----

extern "C" void Done(DataSpace *ds) {
  // Read before the event is posted, because ExecDoneEvent clears the mark and may handle the
  // event before this routine goes on.
  const bool resetting = ds->goElement.resetState != 0;
  Post(kExecUEDone, {Word(ds)}, false);
  // The run has reached its end, so nothing of it runs any more: a reset
  // that waits for it is settled, and finds this Done already posted.
  if (resetting) ResetDSRemove(ds);
}

void ExecDoneEvent(DataSpace *ds) {
  UHandle vi = ds->vi;
  InstrRec *r = Rec(vi);
  QElement *go = &ds->goElement;
  const bool reset = go->resetState == 1;
  // A run that has already finished (its Done handled while a reset waited)
  // is not finished twice: the end of a run leaves the idle bit set.
  const uInt32 s = StateOf(vi);
  if (!IsProxyCaller(vi) && (s & viIdle) && s != viSuspend && s != viRetrying) return;
  if (IsProxyCaller(vi)) {
    if (N().pxCallerDone) N().pxCallerDone(ds, reset);
    if (reset) {
      if (N().runResetCleanupProcs) N().runResetCleanupProcs(vi);
      go->state = go->resetState = 0;
      ds->entry.topElement.state = ds->entry.topElement.resetState = 0;
    }
    return;
  }
  // A continuous run queues its next pass without going idle, so the caller marks and subVI
  // reservations from the start stay in force. A reset or a control error ends it instead.
  if (!reset && (r->state & kVIStateRunContinuously) && !PanelCtlError(vi)) {
    PushPanelControls(vi, ds);
    if (N().runIdleCleanupProcs) N().runIdleCleanupProcs(ds);
    ExecQueueGo(OwnDS(vi), r->priority);
    return;
  }
  r->state &= ~uInt32(kVIStateRunContinuously);
  if (reset) {
    if (N().runResetCleanupProcs) N().runResetCleanupProcs(vi);
    // With the reset marks gone the element can be started again; a mark left here would make the
    // next run look like a reset.
    go->state = 0;
    go->resetState = 0;
  }
  // The run has ended: what it left open (refnums registered for its end)
  // is closed now, as it is between the passes of a continuous run.
  if (N().runIdleCleanupProcs) N().runIdleCleanupProcs(ds);
  // The idle state must come before UnmarkCallersNotReservable, which would otherwise still see
  // this VI active and leave its callers marked.
  SetVIIdle(vi);
  __atomic_store_n(&RS().engineBusy, 0, __ATOMIC_SEQ_CST);
  ForEachSubVILastFirst(vi, ExecReleaseCallees);
  UnmarkCallersNotReservable(vi);
  if ((r->state & kVIStateHighlight) && N().invalidateDiagram) N().invalidateDiagram(vi);
}

// ---- Suspending ----

extern "C" void Suspend(DataSpace *ds) {
  if (N().profileStop) N().profileStop(&ds->entry.topElement);
  Post(kExecUESuspend, {Word(ds)}, true);
}

// Normally the VI becomes suspended. If the top element is being reset and the data space has a
// caller, the element is set to the outside state instead, where ExecResetListSettled finds it and
// queues it again.
void ExecSuspendEvent(DataSpace *ds) {
  QElement *top = &ds->entry.topElement;
  EnterLock(ds);
  // Clears the marks of the elements chained after the top one; the top element's own mark is
  // still needed for the choice below.
  for (QElement *qe = top->nxtDSQE; qe; qe = qe->nxtDSQE) qe->resetState = 0;
  if (top->resetState) {
    if (ds->resetWithoutCaller) {
      top->state = 0;
      ds->suspendSeen = 1;
    } else {
      top->state = kQEStateOutside;
      // The lock is released before the state is set, because SetState calls a hook.
      LeaveLock(ds);
      SetVISuspendUndone(ds->vi);
      return;
    }
  } else {
    ds->suspendSeen = 1;
  }
  LeaveLock(ds);
  SetVISuspended(ds->vi);
  // Events posted with the old count no longer match: an open, close or reset request from before
  // the suspension is dropped when it is handled.
  ds->runCount++;
  top->resetState = 0;
}

// ---- Resuming ----

void ExecRetry(DataSpace *ds) {
  QElement *qe = ExecRetryProc(ds);
  if (!qe) {
    DBAssert(__FILE__, __LINE__, "ExecRetry: no element to resume");
    return;
  }
  ClearForQueue(qe);
  EnQRunQ(qe);
}

void ExecResume(DataSpace *ds) {
  FPShrinkTransferBuffers(ds);
  QElement *qe = ExecResumeProc(ds);
  if (!qe) {
    DBAssert(__FILE__, __LINE__, "ExecResume: no element to resume");
    return;
  }
  ClearForQueue(qe);
  EnQRunQ(qe);
}

void ExecResumeSuspended(UHandle vi) {
  SetVIRetrying(vi);
  // The panel may show a data space other than the VI's own, and the one on view is resumed. With
  // no panel attached the VI's own is taken.
  DataSpace *ds = ExecPanelDS(Rec(vi)->fpHeap);
  if (!ds) ds = OwnDS(vi);
  // Values changed on the panel while the VI was suspended reach the data space before the retry
  // reads them. ExecResumeVI does not repeat this step.
  PushPanelControls(vi, ds);
  ExecRetry(ds);
}

void ExecResumeVI(UHandle vi) {
  SetVISuspendUndone(vi);
  DataSpace *ds = ExecPanelDS(Rec(vi)->fpHeap);
  ExecResume(ds ? ds : OwnDS(vi));
}

// ---- Priorities ----

void PropagatePriorities(UHandle vi) {
  if (!IsOrdinary(vi)) return;
  InstrRec *r = Rec(vi);
  for (DataSpace *ds = OwnDS(vi); ds; ds = DSOf(ds->nextDS)) {
    const int32 old = ds->priority;
    ds->viPriority = r->priority;
    ds->dsPrefEClass = r->prefExecSystem;
    // Done even if the priority turns out unchanged, since the class stored above may be new.
    SetSystemIndex(ds, old);
    // A reentrant data space inherits from its owner, any other from the highest priority among
    // all its callers' data spaces. With 1 of its own and callers at 2 and 3, it gets 3.
    int32 inherited = -1;
    if (IsReentrant(vi)) {
      if (DataSpace *owner = DSOf(ds->owner)) inherited = owner->priority;
    } else {
      UHandle callers = r->callers;
      for (int32 i = 0; i < VIListCount(callers); i++) {
        UHandle c = VIListAt(callers, i);
        if (!c) continue;
        for (DataSpace *cds = OwnDS(c); cds; cds = DSOf(cds->nextDS))
          if (cds->priority > inherited) inherited = cds->priority;
      }
    }
    const int32 now = r->priority > inherited ? r->priority : inherited;
    // Stopping at an unchanged priority keeps the walk from going through the subVIs again for
    // nothing.
    if (now == old) continue;
    ds->priority = int16(now);
    SetSystemIndex(ds, now);
    ForEachSubVILastFirst(vi, PropagatePriorities);
  }
}

// ---- Run state of subVIs ----

void ExecRefreshRunState(UHandle vi) {
  bool running = false;
  // One data space still running is enough to keep the VI marked as running.
  for (DataSpace *ds = OwnDS(vi); ds && !running; ds = DSOf(ds->nextDS)) running = ds->runningFlag != 0;
  if (running) {
    SetVIRunningState(vi);
    return;
  }
  uInt32 s = StateOf(vi);
  // A suspended VI that is not reentrant moves to the undone state; any other loses just its
  // running bit.
  if (s == viSuspend && !IsReentrant(vi))
    SetState(vi, kVIStateUndoneSuspend);
  else
    SetState(vi, s & ~uInt32(viRunning));
}

// Without a context, or on context 0, the state is refreshed directly. Other contexts post an
// event, so that the change is made on the user-interface thread.
void ExecPostRunState(ExecContext *context, UHandle vi) {
  if (!context || context == ExecContextAt(0))
    ExecRefreshRunState(vi);
  else
    Post(kExecUERunState, {Word(vi)}, true);
}

// ---- Abort and reset ----

MgErr AbortVI(UHandle vi) {
  // The abort is aimed at the data space that ExecTopLevelDS finds from the one on view, not at
  // that one itself. If there is none, nothing is running to stop and the answer is mgNoErr.
  DataSpace *ds = ExecPanelDS(Rec(vi)->fpHeap);
  if (!ds) ds = OwnDS(vi);
  if (!ds) return mgNoErr;
  DataSpace *top = ExecTopLevelDS(ds, 1);
  if (!top) return mgNoErr;
  return ExecAbortDS(top);
}

MgErr ExecAbortDS(DataSpace *ds) {
  UHandle vi = ds->vi;
  // A merely suspended VI is not in this set and gets kRunErrState.
  if (!StateIn(StateOf(vi), {viActive, viActiveReserved, viRetrying, viActiveRunningReserved})) return kRunErrState;
  if ((Rec(vi)->state & kVIStateHighlight) && N().invalidateDiagram) N().invalidateDiagram(vi);
  if (IsProxyCaller(vi)) {
    if (N().pxCallerAbort) N().pxCallerAbort(ds);
  } else {
    ExecResetVI(ds);
  }
  return mgNoErr;
}

void ExecResetVI(DataSpace *ds) {
  UHandle vi = ds->vi;
  uInt32 s = StateOf(vi);
  QElement *qe = nullptr;
  if (StateIn(s, {viActive, viActiveReserved, viActiveRunningReserved})) {
    // An active run is reset from its go element; a retrying one passes null and leaves the choice
    // to ExecResetProc.
    qe = &ds->goElement;
  } else if (s != viRetrying) {
    DBAssert(__FILE__, __LINE__, "ExecResetVI: the VI is not running at top level");
    return;
  }
  // The wait can run other work on this thread, which may ask for another reset. Such an inner
  // call starts its reset but does not wait, and the outer loop waits for both.
  const bool outermost = !ExecAllSlicesCount();
  if (outermost) ExecSetAllSlicesCount(1);
  ExecResetProc(ds, qe);
  if (outermost) {
    ExecResetWait(vi);
    ExecSetAllSlicesCount(0);
  }
}

void ExecResetWait(UHandle vi) {
  char str[256] = {};
  if (!ExecStrResource(2026, str, sizeof str)) str[0] = 0;
  ResetDialogBox box(str, NameOf(vi));
  // Unsigned subtraction gives the right elapsed time even when the tick count wraps: from
  // 0xFFFFFFF0 to 0x10 is 0x20, or 32 ms.
  const uInt32 start = kxplat::TickCountMs();
  bool shown = true;
  if (N().resetDlgOpen && !N().resetDlgOpen(&box)) {
    DBAssert(__FILE__, __LINE__, "ExecResetWait: reset dialog missing");
    // Without a dialog the wait goes on unseen; the reset itself does not depend on it.
    shown = false;
  }
  if (shown) {
    box.Load();
    StepResetDialog(&box);
  }
  // Each test also queues waiting elements again, so it must be repeated, not made once. Turn
  // answers true a single time, after the delay has passed, so the dialog is moved at most once.
  while (!ExecResetListSettled()) {
    if (shown) StepResetDialog(&box);
    if (box.Turn(kxplat::TickCountMs() - start, ExecResettingDlgDelay()) && shown && N().resetDlgMove)
      N().resetDlgMove(&box);
    if (N().keepBusyCursor) N().keepBusyCursor();
    // Single-threaded, the elements being reset run only on this thread.
    if (!ExecMultiThreaded()) ExecRunOneUISlice();
    WSleep(1);
  }
  if (N().restoreCursor) N().restoreCursor();
  if (shown) {
    if (N().resetDlgClose) N().resetDlgClose(&box);
    box.Unload();
  }
  // Done posts its event before it leaves the reset list, so once the list is settled the event is
  // there for this call to deal with.
  ExecFilterUserEvents(kExecUEDone);
}

extern "C" void PostReset(DataSpace *ds, UHandle errorVI, int32 object, int32 errorCode) {
  Post(kExecUEReset, {Word(ds->dsHandle), Word(errorVI), object, errorCode, ds->runCount}, true);
}

void ExecResetEvent(UHandle dsh, UHandle errorVI, int32 object, int32 errorCode, int32 runCount) {
  DataSpace *ds = DSOf(dsh);
  // The run may have moved on since the event was posted: one sent with runCount 7 is ignored when
  // the data space now has 8, so an old error cannot reset a newer run.
  if (!ds || ds->verifier != kDataSpaceTag || ds->runCount != runCount) return;
  VIErrorNotify(ds->vi, ds, errorVI, object, errorCode);
  if (!IsProxyCaller(ds->vi)) ExecResetVI(ds);
}

extern "C" void VIErrorNotify(UHandle vi, DataSpace *ds, UHandle errorVI, int32 object, int32 errorCode) {
  char kind[256] = {}, text[256] = {};
  // The sign of object tells where the error lies: negative for the front panel, positive for the
  // diagram. The message shows the number without its sign.
  bool heap = object != 0 && N().objectTexts &&
              N().objectTexts(errorVI, object, kind, sizeof kind, text, sizeof text);
  if (!heap) {
    text[0] = 0;
    const int32 item = object < 0 ? 1 : 2;
    if (!ExecListString(313, item, kind, sizeof kind))
      std::snprintf(kind, sizeof kind, "%s", item == 1 ? "front panel object" : "block diagram node");
  }
  char format[256] = {};
  if (!ExecListString(313, 3, format, sizeof format))
    std::snprintf(format, sizeof format, "%s", "An error occurred in \"%s\" at %s \"%s\" (%ld) of \"%s\".");
  char message[1024];
  // The format is one of ours or the resource's text with the same five
  // conversions in the same order; anything else is not used.
  bool usable = true;
  // The arguments below are three strings, a long and a string, so the fourth conversion must be
  // %ld and the others %s. A width, as in %5s, is refused too, and a doubled %% is not counted.
  int conversions = 0;
  for (const char *p = format; *p; p++) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      p++;
      continue;
    }
    const char *want = conversions == 3 ? "ld" : "s";
    if (std::strncmp(p + 1, want, std::strlen(want)) != 0) usable = false;
    conversions++;
  }
  if (!usable || conversions != 5)
    std::snprintf(format, sizeof format, "%s", "An error occurred in \"%s\" at %s \"%s\" (%ld) of \"%s\".");
  std::snprintf(message, sizeof message, format, NameOf(vi).c_str(), kind, text, std::labs(long(object)),
                NameOf(errorVI).c_str());
  if (IsProxyCaller(vi)) {
    if (N().pxCallerError) N().pxCallerError(ds, errorCode, message);
    return;
  }
  // Code 43 brings up no message, but the object is still shown and highlighted below.
  if (errorCode != 43 && N().errDialog) N().errDialog(errorCode, message);
  if (heap && errorVI) {
    if (!PanelHasWindow(errorVI)) {
      Rec(errorVI)->state |= kVIStateRunMode;
      if (N().openFrontPanel) N().openFrontPanel(errorVI);
    }
    if (object > 0 && N().openDiagramWindow) N().openDiagramWindow(errorVI);
    if (N().hiliteObject) N().hiliteObject(errorVI, object);
  }
}

// ---- Panels ----

DataSpace *ExecPanelDS(UHandle fpHeap) {
  if (!fpHeap) return nullptr;
  kxplat::PlainLock lk(RS().panelLock);
  auto it = RS().panelDS.find(fpHeap);
  return it == RS().panelDS.end() ? nullptr : it->second;
}

// A null fpHeap detaches the data space. The lock covers the map alone, so the transfer flags and
// fields are set before it is taken.
void ExecAttachFPHeap(DataSpace *ds, UHandle fpHeap, Bool32 recording) {
  for (int32 i = 0; i < ds->nDCOs; i++) FPRecomputeTransferFlags(ds, fpHeap, i);
  ds->fpHeap = fpHeap;
  ds->viRecordingDSFlag = int16(recording ? 1 : 0);
  ds->recordingDSFlag = int16(recording ? 1 : 0);
  kxplat::PlainLock lk(RS().panelLock);
  if (fpHeap) {
    // A heap names one data space at a time; attaching another replaces the earlier entry.
    RS().panelDS[fpHeap] = ds;
    return;
  }
  // Detached: no panel heap names this data space any more (a heap handle
  // may be reused once the heap is gone).
  for (auto it = RS().panelDS.begin(); it != RS().panelDS.end();)
    it = it->second == ds ? RS().panelDS.erase(it) : std::next(it);
}

void ExecSetPanelShown(UHandle fpHeap, Bool32 shown) {
  if (DataSpace *ds = ExecPanelDS(fpHeap)) ds->panelShown = shown ? 1 : 0;
}

void ExecSwitchPanelDS(UHandle fpHeap, DataSpace *fromDS, DataSpace *toDS) {
  UHandle vi = toDS->vi;
  fromDS->panelShown = 0;
  // Replaces the map entry, so fromDS is no longer named by the heap and needs only its own fpHeap
  // cleared below. The panel is drawn last, when toDS is fully attached.
  ExecAttachFPHeap(toDS, fpHeap, 1);
  toDS->panelShown = PanelHasWindow(vi) ? 1 : 0;
  const bool record = Rec(vi)->flags & kVIFlagRecordDS;
  fromDS->fpHeap = nullptr;
  fromDS->viRecordingDSFlag = fromDS->recordingDSFlag = int16(record ? 1 : 0);
  FPRefreshAll(toDS->fpHeap);
}

extern "C" void OpenSubWindow(UHandle vi) {
  if (!IsReentrant(vi) && N().openFrontPanel) N().openFrontPanel(vi);
}

// The event is posted whether or not the panel is shown, and its handler queues the element again.
// The result is 0 for a panel already shown, otherwise bit 0x40 of windowFlag.
extern "C" int32 ExecOpenFP(UHandle vi, QElement *qe) {
  DataSpace *ds = qe->dsPtr;
  if (N().profileStop) N().profileStop(qe);
  Post(kExecUEOpenFP, {Word(vi), Word(qe), Word(ds), ds->runCount}, false);
  if (ds->panelShown) return 0;
  return ds->windowFlag & 0x40;
}

extern "C" int32 ExecCloseFP(UHandle vi, QElement *qe) {
  DataSpace *ds = qe->dsPtr;
  // With no panel to close nothing is posted, and 1 tells the caller so. A result of 0 means that
  // an event is on its way whose handler will queue the element.
  if (!ds->panelShown) return 1;
  Post(kExecUECloseFP, {Word(vi), Word(qe), Word(ds), ds->runCount}, false);
  return 0;
}

// ---- The handler's part ----

void ExecHandleUserEvent(int32 code, const int32 *w, int32 count) {
  // A word that should name a VI, element or data space and names nothing
  // leaves nothing to act on.
  switch (code) {
    case kExecUEOpenFP:
    case kExecUECloseFP: {
      if (count < 4) return;
      UHandle vi = Ptr<uInt8 *>(w[0]);
      QElement *qe = Ptr<QElement>(w[1]);
      DataSpace *ds = Ptr<DataSpace>(w[2]);
      if (!vi || !qe || !ds) return;
      const int16 waitState = code == kExecUEOpenFP ? kQEStateOpenFP : kQEStateCloseFP;
      // The element may no longer be waiting: a reset's poll can have queued it already, or the
      // data space may be at a later run. Queueing it again would then put it on a run queue
      // twice.
      if (ds->runCount != w[3] || qe->state != waitState) return;
      qe->state = kQEStateRequeued;
      if (code == kExecUEOpenFP) {
        // While a reset is under way the panel is not opened, but the element is still queued
        // below so that it can finish.
        if (!qe->resetState) {
          Rec(vi)->state |= kVIStateRunMode;
          if (N().openFrontPanel) N().openFrontPanel(vi);
          ds->panelShown = 1;
        }
      } else {
        if (N().closeDiagramWindow) N().closeDiagramWindow(vi);
        if (N().closeFrontPanel) N().closeFrontPanel(vi);
        ds->panelShown = 0;
      }
      EnQRunQ(qe);
      return;
    }
    case kExecUEDone:
      if (count >= 1 && w[0]) ExecDoneEvent(Ptr<DataSpace>(w[0]));
      return;
    case kExecUESuspend:
      if (count >= 1 && w[0]) ExecSuspendEvent(Ptr<DataSpace>(w[0]));
      return;
    case kExecUEReset:
      if (count >= 5) ExecResetEvent(Ptr<uInt8 *>(w[0]), Ptr<uInt8 *>(w[1]), w[2], w[3], w[4]);
      return;
    case kExecUERunState:
      if (count >= 1 && w[0]) ExecRefreshRunState(Ptr<uInt8 *>(w[0]));
      return;
    case kExecUESubVICall:
      if (count >= 4 && w[1]) ExecSubVICallEvent(Ptr<DataSpace>(w[1]), Ptr<DataSpace>(w[2]), w[3]);
      return;
    case kExecUEUpdateQueue:
      // The event names the data space by its block, as the event filters
      // expect; the queue is found through the VI's data spaces.
      if (count >= 2) {
        UHandle vi = Ptr<uInt8 *>(w[1]);
        if (!vi || !*vi) return;
        // A data space that has left the VI's chain since the event was posted matches nothing,
        // and the event is dropped.
        for (UHandle d = Rec(vi)->ds; d; d = DSOf(d)->nextDS)
          if (Word(DSOf(d)) == w[0]) return ProcessUpdateQueue(d, vi, 1);
      }
      return;
    case kExecUEBreakpoint:
    case kExecUEHilite:
      ExecDebugUserEvent(code, w, count);
      return;
    case kExecUESubVIFinish:
      if (count >= 2 && w[0]) ExecSubVIFinishEvent(Ptr<DataSpace>(w[0]), Ptr<QElement>(w[1]));
      return;
    default:
      return;
  }
}

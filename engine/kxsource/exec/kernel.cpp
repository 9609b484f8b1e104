// The execution kernel: entering and leaving subVIs on behalf of compiled
// code, the hand-over of a non-reentrant subVI to its next caller, resets of
// a subVI's call, clump scheduling, the start and finish of a subVI call and
// their user-interface halves.
#include "kxkernel.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "execneighbours.h"
#include "kxcfgkeys.h"
#include "kxbreakpts.h"
#include "kxcode.h"
#include "kxdata.h"
#include "kxexec.h"
#include "kxfpexec.h"
#include "kxvidatalog.h"
#include "kxresetlist.h"
#include "kxrunctl.h"
#include "kxinstrrec.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mutexrec.h"

namespace {

// The neighbours' functions may be unset, so each use in this code tests the pointer first.
ExecNeighbours &N() { return ExecNeighboursOf(); }
// A context's `current` and `subrOwner` are written only by the thread the
// context belongs to (here, inside its element's code); other threads read
// them, so a release store is enough.
InstrRec *RecOrNull(UHandle vi) { return vi && *vi ? reinterpret_cast<InstrRec *>(*vi) : nullptr; }

// Every subVI call takes the entry lock twice (entry and exit): in line.
void Lock(VIEntryRec *e) { kx::AcquireMutexRec(e->entryLock); }
void Unlock(VIEntryRec *e) { kx::ReleaseMutexRec(e->entryLock); }

// Tested before the entry lock is touched, since a block without the tag has no lock that could be
// relied on.
bool CheckEntry(VIEntryRec *e, const char *who) {
  if (e && e->verifier == kVIEntryTag) return true;
  char text[96];
  std::snprintf(text, sizeof text, "%s: not an entry record", who);
  DBAssert(__FILE__, __LINE__, text);
  return false;
}

// The caller's parameter table, read and written as the compiled code lays
// it out (unaligned-safe).
uInt32 CallFlags(QElement *qe) {
  // Without a caller or a parameter table the flags read as 0, and SetCallFlags drops its write,
  // so callers need no test of their own.
  uInt32 v = 0;
  if (qe && qe->parmPtr) std::memcpy(&v, qe->parmPtr + kVIParamCallFlags, 4);
  return v;
}
void SetCallFlags(QElement *qe, uInt32 v) {
  if (qe && qe->parmPtr) std::memcpy(qe->parmPtr + kVIParamCallFlags, &v, 4);
}
void ClearCallBits(QElement *qe, uInt32 bits) { SetCallFlags(qe, CallFlags(qe) & ~bits); }
void SetCallBits(QElement *qe, uInt32 bits) { SetCallFlags(qe, CallFlags(qe) | bits); }
int32 ParamWord(QElement *qe, int32 offset) {
  int32 v = 0;
  if (qe && qe->parmPtr) std::memcpy(&v, qe->parmPtr + offset, 4);
  return v;
}

void ProfileStop(QElement *qe) {
  if (N().profileStop) N().profileStop(qe);
}
void ProfileStart(QElement *qe) {
  if (N().profileStart) N().profileStart(qe);
}
Bool32 ProfilerOn() { return N().profilerOn ? N().profilerOn() : 0; }

// Records the called VI in the caller's parameter table (unless the table
// keeps its own) and accounts the call.
void ProfileCall(DataSpace *ds, QElement *caller) {
  if (caller && caller->parmPtr && ParamWord(caller, kVIParamKeepVI) == 0)
    std::memcpy(caller->parmPtr + kVIParamVI, &ds->vi, sizeof(UHandle));
  if (N().profileCall) N().profileCall(ds->vi, &ds->entry.topElement);
}

// VIEntrance records the home context. An element that has not been through it falls back on its
// present context, and without either there is no home queue.
PrEQ *HomeQueue(QElement *qe) {
  ExecContext *home = qe->homeEc ? qe->homeEc : qe->ec;
  return home ? home->prEQ : nullptr;
}

// Sends an element back to the queue it came from: a caller that may not
// enter (being reset, or outranked) finishes there.
void SendHome(QElement *qe) {
  ClearCallBits(qe, kCallStep);
  // The queues link elements through next, so the element must already be off any other queue when
  // it is sent here.
  qe->next = nullptr;
  if (PrEQ *q = HomeQueue(qe))
    PrEQEnqueue(q, qe);
  else
    EnQRunQ(qe);
}

// Marks from the given element to the end of the chain. Elements before it are left alone, so the
// starting point decides how much of the data space is reset.
void MarkResetChain(QElement *from) {
  for (QElement *qe = from; qe; qe = qe->nxtDSQE) qe->resetState = 1;
}
void ClearResetChain(QElement *from) {
  for (QElement *qe = from; qe; qe = qe->nxtDSQE) qe->resetState = 0;
}

// The top element starts the subVI's code from its entry.
void PrepareTop(DataSpace *ds) {
  QElement *top = &ds->entry.topElement;
  top->dsPtr = ds;
  top->priority = ds->priority;
  top->next = nullptr;
}

bool PanelShown(DataSpace *ds) { return ds->fpHeap && ds->panelShown; }

// The engine-wide setting "shrink a subVI's data after each call", read
// when the engine starts (engine threads never read the configuration).
int32 gShrinkAll = 0;

bool ShrinkAll() { return __atomic_load_n(&gShrinkAll, __ATOMIC_RELAXED) != 0; }

// The flags byte (byte 3) of entry `index` of a data space's debug table
// (4-byte entries, debugTableSize of them), or 0 where it has none.
uInt8 DebugByte(DataSpace *ds, int32 index) {
  // Index 0 is refused as well as one past the end. Entry 3 has its flags at byte 4 * 3 + 3 = 15.
  if (!ds || !ds->debugTable || index < 1 || index >= ds->debugTableSize) return 0;
  return static_cast<uInt8 *>(ds->debugTable)[4 * index + 3];
}

// Entry 1's flags byte is the data space's own call byte.
constexpr int32 kOwnCallEntry = 1, kOwnCallByte = 4 * kOwnCallEntry + 3;

int32 Word(const void *p) { return int32(uInt32(reinterpret_cast<uintptr_t>(p))); }

void PostCallEvent(DataSpace *ds, QElement *caller) {
  DataSpace *callerDS = caller ? caller->dsPtr : nullptr;
  const int32 w[4] = {Word(ds->vi), Word(ds), Word(callerDS), ParamWord(caller, kVIParamCallChainNode)};
  ExecPostUserEvent(kExecUESubVICall, w, 4, 0);
}

// Whether the caller's byte for the calling node or the own call byte asks
// for the call's display.
bool CallDisplayWanted(DataSpace *ds, QElement *caller, bool readCaller) {
  uInt8 callerByte = 0;
  if (readCaller && caller) callerByte = DebugByte(caller->dsPtr, ParamWord(caller, kVIParamCallChainNode));
  const uInt8 own = DebugByte(ds, kOwnCallEntry);
  return (callerByte & 0x3) || (own & 0x1);
}

}  // namespace

void ExecSetShrinkAllSetting(int32 value) {
  // A negative value means that the setting is to be read from the configuration, where a missing
  // or unreadable key counts as off. Other values are stored as given.
  if (value < 0) {
    char key[128];
    ExecCfgKeyName(kCfgShrinkSubVIData, key, sizeof key);
    Bool32 b = 0;
    value = key[0] && ExecReadBoolKey(key, &b) && b ? 1 : 0;
  }
  __atomic_store_n(&gShrinkAll, value, __ATOMIC_RELAXED);
}

// ---- Entry records ----

MgErr InitVIEntryRec(VIEntryRec *e, Bool32 withMessageLock, Bool32 subroutine) {
  // Clearing the record first lets DisposeVIEntryRec undo a failure at any step.
  std::memset(e, 0, sizeof *e);
  MgErr err = mgNoErr;
  if (ExecMultiThreaded()) {
    err = ThMutexCreate(&e->entryLock, "dsRights");
    if (!err && withMessageLock) err = ThMutexCreate(&e->messageLock, "dsMessageLock");
  }
  if (!err) {
    // A subroutine VI has a busy word in place of a wait queue: a caller that finds it taken is
    // turned away and not queued.
    if (subroutine) {
      e->busyWord = reinterpret_cast<int32 *>(DSNewPClr(4));
      if (!e->busyWord) err = mFullErr;
    } else {
      err = NewExeQueue(kNumExecPriorities, &e->waitQ);
    }
  }
  if (err) {
    DisposeVIEntryRec(e);
    return err == mgArgErr ? err : mFullErr;
  }
  // Both tags are set only after everything was created, so a record that failed to build is
  // refused by CheckEntry.
  e->topElement.verifier = kQElementTag;
  e->verifier = kVIEntryTag;
  return mgNoErr;
}

void DisposeVIEntryRec(VIEntryRec *e) {
  if (!e) return;
  if (e->entryLock) ThMutexDestroy(e->entryLock);
  if (e->messageLock) ThMutexDestroy(e->messageLock);
  e->entryLock = e->messageLock = nullptr;
  DisposeExeQueue(e->waitQ);
  e->waitQ = nullptr;
  if (e->busyWord) DSDisposePtr(reinterpret_cast<UPtr>(e->busyWord));
  e->busyWord = nullptr;
  e->curElem = nullptr;
  // This wipes the top element's tag too, so it no longer passes as a queue element.
  std::memset(&e->topElement, 0, sizeof e->topElement);
}

// ---- Entering and leaving a subVI ----

extern "C" int32 VIEntrance(QElement *caller, VIEntryRec *e) {
  // A result of 1 lets the calling thread run the subVI at once. With 0 the thread must leave the
  // caller: it is waiting its turn, was sent home for a reset, or has the subVI starting on
  // another queue.
  if (!CheckEntry(e, "VIEntrance")) return 0;
  if (!caller || caller->verifier != kQElementTag) {
    DBAssert(__FILE__, __LINE__, "VIEntrance: not a queue element");
    return 0;
  }
  DataSpace *ds = DSOfEntry(e);
  QElement *top = &e->topElement;
  Lock(e);
  ExecContext *c = caller->ec;
  // Recorded before the branches, because SendHome and later VIExit find the caller's own queue
  // through it.
  caller->homeEc = c;
  ClearCallBits(caller, kCallSubrBusy);
  int32 result = 0;
  bool home = false;
  if (e->curElem) {
    ProfileStop(caller);
    // A caller that is being reset must not join the wait queue; it goes back to its own queue to
    // finish there.
    if (caller->resetState == 1) {
      home = true;
    } else {
      if (caller->dsPtr) caller->priority = caller->dsPtr->priority;
      caller->next = nullptr;
      ExeQInsert(e->waitQ, caller);
    }
  } else if (caller->resetState == 1) {
    ProfileStop(caller);
    caller->state = kQEStateNormal;
    home = true;
  } else {
    // Set under the entry lock, this claims the VI. Later callers find it and wait until VIExit
    // hands the VI on.
    e->curElem = caller;
    ds->runningFlag = 1;
    PrepareTop(ds);
    const bool sameAsCaller = ds->dsPrefEClass == kEClassSameAsCaller;
    // A VI that runs as its caller does may stay if its priority is not above the thread's: 1 on a
    // thread of priority 2 stays, 3 moves to another slot. A VI with its own execution system
    // stays only when the thread belongs to that system.
    const bool here = c && (sameAsCaller ? ds->priority <= c->thPriority : ds->dsExecSystemIndex == c->slot);
    if (here) {
      top->ec = c;
      __atomic_store_n(&c->current, top, __ATOMIC_RELEASE);
      if (c->profiling) {
        ProfileStop(caller);
        ProfileStart(top);
      }
      // A top-level run enters its own VI with its go element: the run
      // state shows that already.
      if (caller != &ds->goElement && PanelShown(ds)) ExecPostRunState(c, ds->vi);
      result = 1;
    } else {
      const int32 slot =
          sameAsCaller ? ExecSlotIndex(ds->priority, c ? c->eClass : kEClassNormal) : ds->dsExecSystemIndex;
      top->entryState = 2;
      // The thread that picks the element up knows nothing of this call, so the element carries
      // the address at which the code starts.
      top->pc = ds->entryPc;
      EnqPrRunQ(slot, top);
    }
  }
  if (home) SendHome(caller);
  Unlock(e);
  return result;
}

// Ends the current call and picks what the thread does next. The caller as result means that it
// goes on here, null that the thread runs the top element for the next caller, and kVIExitGiveUp
// that the caller has gone to its own queue and nothing is left for this thread.
extern "C" QElement *VIExit(VIEntryRec *e) {
  if (!CheckEntry(e, "VIExit")) return kVIExitGiveUp;
  if (!e->curElem) {
    DBAssert(__FILE__, __LINE__, "VIExit: the VI has no caller");
    return kVIExitGiveUp;
  }
  DataSpace *ds = DSOfEntry(e);
  QElement *top = &e->topElement;
  Lock(e);
  QElement *r = e->curElem;
  ExecContext *q = top->ec;
  ClearCallBits(r, kCallStep);
  ds->runCount++;
  if (q && q->profiling) ProfileCall(ds, r);
  if (r->resetState) r->state = kQEStateNormal;
  QElement *result = r;
  bool rHome = false;
  // The caller may go on here if this thread serves its home queue or if its VI runs wherever its
  // caller does. Otherwise it is sent home.
  if ((q && HomeQueue(r) == q->prEQ) || (r->dsPtr && r->dsPtr->dsPrefEClass == kEClassSameAsCaller)) {
    r->ec = q;
  } else {
    SendHome(r);
    rHome = true;
    result = kVIExitGiveUp;
  }
  QElement *w = nullptr;
  // Mostly no caller waits: a queue without a head is not called into.
  const bool noneWaiting = e->waitQ && e->waitQ->verifier == kExeQueueTag && !e->waitQ->head;
  // Waiting callers that are being reset are sent home one by one until one is found that may
  // enter, or the queue is empty.
  while (!noneWaiting && (w = ExeQRemoveHead(e->waitQ)) != nullptr && w->resetState == 1) {
    w->state = kQEStateNormal;
    SendHome(w);
  }
  if (w) {
    // The VI passes straight from one caller to the next under the lock. It is not free in
    // between, so a newcomer cannot slip in ahead, and runningFlag stays set.
    e->curElem = w;
    top->state = kQEStateRequeued;
    if (rHome) {
      result = nullptr;
    } else if (r->priority < w->priority) {
      SendHome(r);
      result = nullptr;
    } else {
      top->pc = ds->entryPc;
      top->next = nullptr;
      if (q && q->prEQ)
        PrEQEnqueue(q->prEQ, top);
      else
        EnQRunQ(top);
    }
  } else {
    e->curElem = nullptr;
    top->state = kQEStateNormal;
    ds->runningFlag = 0;
  }
  const bool continues = result != nullptr && result != kVIExitGiveUp;
  if (continues && q) __atomic_store_n(&q->current, r, __ATOMIC_RELEASE);
  // The reset ends with the call it stopped, so the next caller starts with unmarked elements.
  if (top->resetState == 1) ClearResetChain(top);
  if (q) {
    // The context takes up the profiler's state here, so switching it on or off takes effect as
    // subVIs return.
    q->profiling = ProfilerOn();
    if (q->profiling && !result) ProfileStart(top);
    if (q->profiling && continues) ProfileStart(r);
  }
  if (r != &ds->goElement && !w && PanelShown(ds)) ExecPostRunState(q, ds->vi);
  Unlock(e);
  return result;
}

extern "C" int32 SubrVIEntrance(QElement *caller, VIEntryRec *e) {
  if (!CheckEntry(e, "SubrVIEntrance")) return 0;
  if (!caller || caller->verifier != kQElementTag) {
    DBAssert(__FILE__, __LINE__, "SubrVIEntrance: not a queue element");
    return 0;
  }
  if (!e->busyWord) {
    DBAssert(__FILE__, __LINE__, "SubrVIEntrance: not a subroutine VI");
    return 0;
  }
  // One atomic step claims the subroutine without the entry lock. An old value with bit 0 set
  // means that another caller is inside; the caller is then marked busy and turned away, so it has
  // to try again.
  if (__atomic_fetch_or(e->busyWord, 1, __ATOMIC_ACQ_REL) & 1) {
    SetCallBits(caller, kCallSubrBusy);
    return 0;
  }
  DataSpace *ds = DSOfEntry(e);
  QElement *top = &e->topElement;
  ExecContext *c = caller->ec;
  PrepareTop(ds);
  top->ec = c;
  if (c) {
    __atomic_store_n(&c->current, top, __ATOMIC_RELEASE);
    // Only the outermost subroutine call becomes the owner. If a subroutine calls another, the
    // first caller stays recorded, and the inner exit leaves it because its own caller does not
    // match.
    if (!c->subrOwner) __atomic_store_n(&c->subrOwner, caller, __ATOMIC_RELEASE);
  }
  e->curElem = caller;
  ClearCallBits(caller, kCallSubrBusy);
  if (c && c->profiling) {
    ProfileStop(caller);
    if (ProfilerOn()) ProfileStart(top);
  }
  return 1;
}

extern "C" QElement *SubrVIExit(VIEntryRec *e) {
  if (!CheckEntry(e, "SubrVIExit")) return nullptr;
  DataSpace *ds = DSOfEntry(e);
  QElement *r = e->curElem;
  ExecContext *c = e->topElement.ec;
  if (!r) {
    DBAssert(__FILE__, __LINE__, "SubrVIExit: the VI has no caller");
    return nullptr;
  }
  const bool profiling = c && c->profiling;
  if (profiling) ProfileCall(ds, r);
  QElement *result = r;
  // A caller in this state does not go on in this thread: its state is changed and null is
  // returned in place of the caller.
  if (r->state == kQEStateSubrCaller) {
    r->state = kQEStateOutside;
    result = nullptr;
  } else if (profiling) {
    ProfileStart(r);
  }
  e->curElem = nullptr;
  if (c) {
    if (c->subrOwner == r) __atomic_store_n(&c->subrOwner, static_cast<QElement *>(nullptr), __ATOMIC_RELEASE);
    __atomic_store_n(&c->current, r, __ATOMIC_RELEASE);
  }
  // This must come last. Once the word is 0, another thread may enter and write the current caller
  // and the top element, so both were dealt with above.
  __atomic_store_n(e->busyWord, 0, __ATOMIC_RELEASE);
  return result;
}

// ---- Resets ----

extern "C" int32 RemQEVIEntry(QElement *qe, VIEntryRec *e) {
  // Returns 1 when the reset is taken up for the VI itself, and 0 when the element was merely
  // waiting, had not entered yet or was not found.
  if (!CheckEntry(e, "RemQEVIEntry")) return 0;
  DataSpace *ds = DSOfEntry(e);
  QElement *top = &e->topElement;
  const InstrRec *r = RecOrNull(ds->vi);
  const bool proxy = r && r->viType == kVITypeProxyCaller;
  int32 result = 0;
  Lock(e);
  // The VI itself is reset when no element is given, when the element is the present caller, or
  // when the VI is a proxy caller. The marks start at the go element if that is the one given,
  // otherwise at the top element.
  if (!qe || qe == e->curElem || proxy) {
    if (qe) ds->runCount++;
    ds->resetWithoutCaller = qe ? 0 : 1;
    if (qe && ds->suspendSeen) top->state = kQEStateOutside;
    MarkResetChain(qe == &ds->goElement ? qe : top);
    ResetDSAddFront(ds);
    if (!proxy) ExecStopStepQueue(ds);
    result = 1;
  } else if (qe == &ds->goElement) {
    // The go element is neither inside nor looked up in the queue; the mark is enough, as
    // VIEntrance tests it and sends the element home.
    qe->resetState = 1;
  } else if (e->waitQ && ExeQRemove(e->waitQ, qe)) {
    qe->state = kQEStateNormal;
    SendHome(qe);
  }
  Unlock(e);
  return result;
}

// ---- Clumps ----

extern "C" void CondSchedClmp(QElement *qe, EClass eClass) {
  if (!qe || qe->verifier != kQElementTag || !qe->dsPtr) {
    DBAssert(__FILE__, __LINE__, "CondSchedClmp: not a queue element");
    return;
  }
  DataSpace *ds = qe->dsPtr;
  VIEntryRec *e = &ds->entry;
  Lock(e);
  bool ready = false;
  if (qe->shortCount == 0) {
    DBPrintf("CondSchedClmp called with zero shortCount");
  } else {
    // Counts down what the clump still waits for, and the call that reaches 0 schedules it. From
    // 2, the first call leaves 1 and does nothing more, and the second queues the element. A count
    // already at 0 is not lowered, so it cannot run below zero.
    ready = --qe->shortCount == 0;
  }
  Unlock(e);
  if (!ready) return;
  qe->next = nullptr;
  if (eClass == kEClassSameAsCaller)
    EnqPrRunQ(ds->dsExecSystemIndex, qe);
  else
    EnqPrRunQ(ExecSlotIndex(ds->priority, eClass), qe);
}

// ---- Start and finish of a subVI call ----

extern "C" void SubVIStartUp(DataSpace *ds) {
  // Works out the flags for this call from the caller's call flags and the VI's own settings, so
  // it needs curElem set by the entrance that came before.
  QElement *caller = ds->entry.curElem;
  const uInt32 flags = CallFlags(caller);
  ds->updateFlag = int16(flags & kCallOptionsMask);
  if (ds->updateFlag == 0) {
    ds->recordingDSFlag = 1;
    ds->windowFlag = 0;
    ds->suspendFlag = 0;
  } else {
    const uInt32 h = flags >> 16;
    ds->recordingDSFlag = int16(ds->viRecordingDSFlag || (h & 0x9080) ? 1 : 0);
    ds->windowFlag = int16(uInt16(ds->panelOptions) | (h & 0x8040));
    ds->suspendFlag = int16((h & 0x1000) | uInt16(ds->suspendOption));
    // Suspending needs the panel, so it forces the window bit, and the next line then forces
    // recording. With h 0x1000, all three flags end up set.
    if (ds->suspendFlag) ds->windowFlag = int16(uInt16(ds->windowFlag) | 0x40);
    if ((uInt16(ds->windowFlag) & 0x8000) || ds->suspendFlag) ds->recordingDSFlag = 1;
    uInt8 callerByte = DebugByte(caller ? caller->dsPtr : nullptr, ParamWord(caller, kVIParamCallChainNode));
    uInt8 own = 0;
    if (ds->debugTable && ((ds->debugFlags & 0x10) || (h & 0x80))) {
      if (kOwnCallEntry < ds->debugTableSize) static_cast<uInt8 *>(ds->debugTable)[kOwnCallByte] |= 0x4;
      own = DebugByte(ds, kOwnCallEntry);
    }
    if ((callerByte & 0x3) || (own & 0x1)) PostCallEvent(ds, caller);
  }
  // ExecSubVIFinishEvent sets this after it has shrunk the data, so each call starts with it
  // clear.
  ds->shrunkFlag = 0;
}

// A result of 1 lets the thread finish the call itself. With 0 the remaining work was posted to
// the user interface, and the top element must be left alone until ExecSubVIFinishEvent queues it
// again.
extern "C" int32 SubVIFinish(DataSpace *ds) {
  QElement *caller = ds->entry.curElem;
  if (CallDisplayWanted(ds, caller, ds->updateFlag != 0)) PostCallEvent(ds, caller);
  const bool log = ds->loggingFlag & 1;
  const bool print = (ds->loggingFlag & 2) && ds->fpHeap;
  if (!log && !print && !ds->shrinkOption && !ShrinkAll()) return 1;
  QElement *top = &ds->entry.topElement;
  ProfileStop(top);
  const int32 w[2] = {Word(ds), Word(top)};
  ExecPostUserEvent(kExecUESubVIFinish, w, 2, 0);
  return 0;
}

// ---- The user-interface halves ----

void ExecSubVICallEvent(DataSpace *ds, DataSpace *callerDS, int32 node) {
  if (callerDS) {
    const InstrRec *cr = RecOrNull(callerDS->vi);
    // The caller's node is redrawn only while its VI is being highlighted or single-stepped.
    if (cr && (cr->state & (kVIStateHighlight | kVIStateSingleStep)) && N().redrawCallNode)
      N().redrawCallNode(callerDS, node);
  }
  const InstrRec *r = RecOrNull(ds->vi);
  const bool paused = r && (r->state & 0x40);
  if ((paused || (ds->suspendFlag & 0x1000)) && N().invalHierarchyNode) N().invalHierarchyNode(ds->vi);
}

void ExecSubVIFinishEvent(DataSpace *ds, QElement *top) {
  const bool log = ds->loggingFlag & 1;
  const bool print = (ds->loggingFlag & 2) && ds->fpHeap;
  // Diagram values still in the transfer buffers are brought to the panel first, so that the
  // record and the printout show this call's results.
  if (log || print) FPRefreshAll(ds->fpHeap);
  if (log) {
    DatalogVI *dvi = N().datalogVI ? N().datalogVI(ds->vi) : nullptr;
    if (dvi) {
      if (MgErr err = DatalogWriteRecord(dvi, 0)) {
        // Disk full has its own message.
        const int32 list = err == 71 ? 700 : 701, item = err == 71 ? 7 : 5;
        const std::string text = DatalogString(list, item);
        if (N().alert)
          N().alert(text.c_str());
        else
          DBPrintf("%s", text.c_str());
        if (N().reportDatalogError) N().reportDatalogError(ds->vi, err);
      }
    }
  }
  if (print && N().printPanel) N().printPanel(ds->vi);
  if (ds->shrinkOption || ShrinkAll()) {
    if (ds->dsTMap && *ds->dsTMap) {
      // A size below 0 is taken as 0, which gives the shrink an empty range.
      const int32 size = ds->dsSize > 0 ? ds->dsSize : 0;
      ShrinkDataHandles(reinterpret_cast<ConstTDPtr>(*ds->dsTMap), ds, reinterpret_cast<UPtr>(ds) + size);
    }
    ds->shrunkFlag = 1;
  }
  // Reached even when logging failed: SubVIFinish left the call waiting for this element, and
  // without the requeue it would not finish.
  top->next = nullptr;
  if (top->ec && top->ec->prEQ)
    PrEQEnqueue(top->ec->prEQ, top);
  else
    EnQRunQ(top);
}

// ---- The thread's information word ----

extern "C" intptr_t GetSetKXInfo(int32 selector, intptr_t value) {
  // Answered first because it needs no context. The other selectors give 0 when the engine has not
  // started or the thread has no context.
  if (selector == 4) return reinterpret_cast<intptr_t>(ExecEngineAnchor());
  ExecContext *c = ExecStarted() ? ExecCurrentContext() : nullptr;
  if (!c) return 0;
  switch (selector) {
    case 0:
      return c->infoPtr ? *c->infoPtr : 0;
    case 1: {
      if (!c->infoPtr) return 0;
      const int32 old = *c->infoPtr;
      *c->infoPtr = int32(value);
      return old;
    }
    case 2:
      c->infoPtr = reinterpret_cast<int32 *>(value);
      return 0;
    case 3:
      // Gives the address just behind the information word, 4 bytes past its start.
      return c->infoPtr ? reinterpret_cast<intptr_t>(c->infoPtr + 1) : 0;
    default:
      return 0;
  }
}

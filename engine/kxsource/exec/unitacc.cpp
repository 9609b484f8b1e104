// Unit access records.
#include "kxunitacc.h"

#include "execneighbours.h"
#include "kxdataspace.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"

namespace {

void Lock(UnitAccessRec *r) {
  // A record without a mutex is used unlocked, so both helpers do nothing for it.
  if (r->mutex) ThMutexAcquire(r->mutex);
}
void Unlock(UnitAccessRec *r) {
  if (r->mutex) ThMutexRelease(r->mutex);
}

void StopProfiling(QElement *qe) {
  if (qe->ec && qe->ec->profiling && ExecNeighboursOf().profileStop) ExecNeighboursOf().profileStop(qe);
}

// Where an element runs by its own data space: the caller's context of a
// subVI entry, else the context of its data space's slot.
ExecContext *HomeContext(QElement *qe) {
  if (qe->homeEc) return qe->homeEc;
  if (qe->dsPtr) {
    if (ExecContext *c = ExecSlotContext(qe->dsPtr->dsExecSystemIndex)) return c;
  }
  return qe->ec;
}

void ToContext(ExecContext *c, QElement *qe) {
  // A context that has its own queue gets the element there; a null context or one without a queue
  // falls back to the general run queue.
  if (c && c->prEQ)
    PrEQEnqueue(c->prEQ, qe);
  else
    EnQRunQ(qe);
}

int32 UnitSlot(UnitAccessRec *r, QElement *qe) {
  // The data space's priority wins over the element's own, which counts only while no data space
  // is attached.
  return ExecSlotIndex(qe->dsPtr ? qe->dsPtr->priority : qe->priority, r->eClass);
}

}  // namespace

UnitAccessRec *AllocUnitAccessRec(uInt32 size, int32 levels, int32 eClass, Bool32 withMutex) {
  // The size may exceed the record, leaving the caller cleared room behind it; the upper bound
  // keeps the cast to int32 from overflowing.
  if (size < sizeof(UnitAccessRec) || size > 0x7FFFFFFF) return nullptr;
  auto *r = reinterpret_cast<UnitAccessRec *>(AZNewPClr(int32(size)));
  if (!r) return nullptr;
  if (levels <= 0) levels = 1;
  if (levels > kNumExecPriorities) levels = kNumExecPriorities;
  r->eClass = eClass;
  // Single-threaded, nothing else touches the record: no lock is made.
  bool err = NewExeQueue(levels, &r->waiters) != mgNoErr;
  if (!err && withMutex && (!ExecStarted() || ExecMultiThreaded()))
    err = ThMutexCreate(&r->mutex, "UnitRights") != mgNoErr;
  if (err) {
    DisposeExeQueue(r->waiters);
    AZDisposePtr(reinterpret_cast<UPtr>(r));
    return nullptr;
  }
  // The tag is set last, once queue and mutex exist; the other entry points refuse a record
  // without it.
  r->tag = kUnitAccessTag;
  return r;
}

extern "C" UnitAccessRec *AllocStdUnitAccessRec(int32 eClass) {
  return AllocUnitAccessRec(sizeof(UnitAccessRec), kNumExecPriorities, eClass, 1);
}

extern "C" void DisposeUnitAccessRec(UnitAccessRec *r) {
  if (!r) return;
  if (r->tag != kUnitAccessTag) {
    DBAssert(__FILE__, __LINE__, "DisposeUnitAccessRec: not a unit access record");
    return;
  }
  DisposeExeQueue(r->waiters);
  if (r->mutex) ThMutexDestroy(r->mutex);
  r->waiters = nullptr;
  r->mutex = nullptr;
  r->tag = 0;
  r->eClass = -1;
  AZDisposePtr(reinterpret_cast<UPtr>(r));
}

extern "C" int32 UnitAccess(UnitAccessRec *r, QElement *qe, int32 op) {
  if (!r) return kUnitDone;
  if (r->tag != kUnitAccessTag) {
    DBAssert(__FILE__, __LINE__, "UnitAccess: not a unit access record");
    return kUnitDone;
  }
  if (!qe || qe->verifier != kQElementTag) {
    DBAssert(__FILE__, __LINE__, "UnitAccess: not a queue element");
    return kUnitDone;
  }
  switch (op) {
    case kUnitAcquire: {
      // An element in this reset state goes on at once, neither recorded as owner nor queued.
      if (qe->resetState == 1) return kUnitOwned;
      bool newOwner = false;
      Lock(r);
      if (!r->owner) {
        r->owner = qe;
        newOwner = true;
      } else if (r->owner != qe) {
        StopProfiling(qe);
        ExeQInsert(r->waiters, qe);
        // Once the lock is dropped, a release on another thread may hand qe the unit and queue it
        // to run, so qe is not touched after this.
        Unlock(r);
        return kUnitYield;
      }
      Unlock(r);
      // Ownership is not counted: the owner acquiring again gets kUnitOwned, and a single release
      // still gives the unit up.
      if (!newOwner || r->eClass == kEClassSameAsCaller) return kUnitOwned;
      const int32 slot = UnitSlot(r, qe);
      if (qe->ec && slot == qe->ec->slot) return kUnitOwned;
      StopProfiling(qe);
      // The element already owns the unit here, but must yield because it now waits in the queue
      // of the unit's slot.
      EnqPrRunQ(slot, qe);
      return kUnitYield;
    }
    case kUnitRelease: {
      QElement *next = nullptr;
      bool proper = false;
      Lock(r);
      if (r->owner == qe) {
        proper = true;
        // Ownership passes straight to the first waiter under the lock, so no newcomer can slip in
        // between. With no waiters, next is null and the unit becomes free.
        next = ExeQRemoveHead(r->waiters);
        r->owner = next;
      } else {
        DBPrintf("qe 0x%lx releasing unit access it does not have", static_cast<unsigned long>(uintptr_t(qe)));
        // A release by a non-owner leaves another element's ownership alone; only a unit without
        // an owner goes to the first waiter.
        if (!r->owner) {
          next = ExeQRemoveHead(r->waiters);
          r->owner = next;
        }
      }
      const int32 eClass = r->eClass;
      Unlock(r);
      int32 result = kUnitDone;
      if (proper && eClass != kEClassSameAsCaller && qe->ec) {
        const int32 unitSlot = UnitSlot(r, qe);
        ExecContext *home = HomeContext(qe);
        // With the unit in slot 3 and home in slot 1, an element running in slot 3 is queued at
        // home and told so; one whose home is slot 3 just carries on.
        if (qe->ec->slot == unitSlot && home && home->slot != unitSlot) {
          StopProfiling(qe);
          ToContext(home, qe);
          result = kUnitMovedHome;
        }
      }
      // The new owner is queued only after the unit's lock is dropped, so the two locks do not
      // nest here.
      if (next) {
        if (eClass == kEClassSameAsCaller)
          ToContext(next->ec, next);
        else
          EnqPrRunQ(UnitSlot(r, next), next);
      }
      return result;
    }
    case kUnitRemove: {
      Lock(r);
      // Only a waiter is taken out, and it runs again without owning the unit; an owner stays
      // owner.
      const bool found = ExeQRemove(r->waiters, qe) != 0;
      Unlock(r);
      if (found) ToContext(qe->ec, qe);
      return kUnitDone;
    }
    default:
      DBAssert(__FILE__, __LINE__, "UnitAccess: no such operation");
      return kUnitDone;
  }
}

// Empties the queue and sends each waiter home without giving it the unit; the owner field is left
// as it was.
void FlushUnitWaiters(UnitAccessRec *r) {
  if (!r || r->tag != kUnitAccessTag) {
    DBAssert(__FILE__, __LINE__, "FlushUnitWaiters: not a unit access record");
    return;
  }
  // The only place a run queue's lock is taken under the unit's.
  Lock(r);
  while (QElement *w = ExeQRemoveHead(r->waiters)) ToContext(HomeContext(w), w);
  Unlock(r);
}

// The unit access lock: one queue element at a time owns a shared unit (an
// instrument board or session, a code module that is not reentrant); the
// others wait in a priority queue without holding a thread, and are handed
// the unit in turn. A record may name the execution system its owner runs in.
#pragma once

#include "kxexec.h"
#include "mgtypes.h"

constexpr uInt32 kUnitAccessTag = 0x43434155;  // 'UACC' as it lies in memory
static_assert(kUnitAccessTag == ExecTag("UACC"), "the unit tag");

struct UnitAccessRec {
  uInt32 tag;
  MgMutex *mutex;  // "UnitRights", or null for a record of one thread
  int32 eClass;    // the system its owner runs in, -1 the caller's own
  QElement *owner;
  ExeQueue *waiters;
};
static_assert(sizeof(UnitAccessRec) == 20, "a unit access record is 20 bytes");

enum : int32 { kUnitRemove = 0, kUnitAcquire = 1, kUnitRelease = 2 };
// Results: 0 owner, go on; 1 give up the thread (queued to wait or moved to
// the unit's system); 2 released and moved home, give up the thread; 3 done.
enum : int32 { kUnitOwned = 0, kUnitYield = 1, kUnitMovedHome = 2, kUnitDone = 3 };

extern "C" UnitAccessRec *AllocStdUnitAccessRec(int32 eClass);
UnitAccessRec *AllocUnitAccessRec(uInt32 size, int32 levels, int32 eClass, Bool32 withMutex);
extern "C" int32 UnitAccess(UnitAccessRec *rec, QElement *qe, int32 op);
void FlushUnitWaiters(UnitAccessRec *rec);
extern "C" void DisposeUnitAccessRec(UnitAccessRec *rec);

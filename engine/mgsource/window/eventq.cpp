// The internal event queue: one AZ handle of 44-byte entries (a level and
// the event) under the mutex "WEventQueueRights". Any thread may post; the
// user-interface thread takes events at the levels its loop depth allows.
#include <cstring>

#include "devpump.h"
#include "loopstate.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgthread.h"
#include "wevent.h"

namespace {

struct Queue {
  UHandle h = nullptr;
  MgMutex *mutex = nullptr;
  bool filtering = false;
};
Queue gQueue;

int32 &Count() { return *reinterpret_cast<int32 *>(*gQueue.h); }
UPtr Entry(int32 i) { return *gQueue.h + 4 + i * kQueueEntrySize; }
int32 LevelAt(int32 i) {
  int32 level;
  std::memcpy(&level, Entry(i), 4);
  return level;
}
WEvent EventAt(int32 i) {
  WEvent e;
  std::memcpy(&e, Entry(i) + 4, sizeof e);
  return e;
}
void RemoveAt(int32 i) {
  std::memmove(Entry(i), Entry(i + 1), std::size_t(Count() - i - 1) * kQueueEntrySize);
  --Count();
}

// The level the loops compare with: the depth of the running loop plus the
// tracking flag.
int32 CurrentLevel() { return kx::gLoop.depth + (kx::gLoop.tracking ? 1 : 0); }

class QueueLock {
 public:
  QueueLock() { ThMutexAcquire(gQueue.mutex); }
  ~QueueLock() { ThMutexRelease(gQueue.mutex); }
  QueueLock(const QueueLock &) = delete;
  QueueLock &operator=(const QueueLock &) = delete;
};

}  // namespace

MgErr WEventQueueCreate(int32 create) {
  if (create) {
    if (gQueue.h) return mgNoErr;
    MgErr err = ThMutexCreate(&gQueue.mutex, "WEventQueueRights");
    if (err) return err;
    gQueue.h = AZNewHClr(kQueueStartSize);
    if (!gQueue.h) {
      ThMutexDestroy(gQueue.mutex);
      gQueue.mutex = nullptr;
      return mFullErr;
    }
    return mgNoErr;
  }
  if (gQueue.h) AZDisposeHandle(gQueue.h);
  if (gQueue.mutex) ThMutexDestroy(gQueue.mutex);
  gQueue = Queue{};
  return mgNoErr;
}

UHandle WEventQueueHandle() { return gQueue.h; }

MgErr WPostEvent(const WEvent *event, int32 coalesce, int32 levelKind) {
  if (!gQueue.h) return mFullErr;
  if (!event) return mgArgErr;
  WEvent e = *event;
  if (e.window == kPortWind) {
    DBAssert(__FILE__, __LINE__, "WPostEvent: an event for the window of the current port");
    return mgArgErr;
  }
  if (e.window == nullptr || e.window == kAppWind) e.window = gAppWind;
  QueueLock lock;
  int32 level;
  switch (levelKind) {
    case 0: level = kLevelAnyLoop; break;
    case 1: level = 1; break;
    case 2: level = kx::gLoop.depth - 1; break;
    default:
      DBAssert(__FILE__, __LINE__, "WPostEvent: a level kind other than 0, 1 or 2");
      return mgArgErr;
  }
  const int32 n = Count();
  if (coalesce == 1) {
    for (int32 i = 0; i < n; ++i) {
      const WEvent q = EventAt(i);
      if (q.window != e.window || q.kind != e.kind) continue;
      if ((e.kind == weUserEvent || e.kind == weUserEventNeg) && std::memcmp(q.data, e.data, 6 * 4) != 0) continue;
      return mgNoErr;
    }
  }
  const int32 needed = kQueueEntrySize * (n + 1) + kQueueSpare;
  if (AZGetHandleSize(gQueue.h) < needed) {
    if (MgErr err = AZSetHandleSize(gQueue.h, needed)) return err;
  }
  std::memcpy(Entry(n), &level, 4);
  std::memcpy(Entry(n) + 4, &e, sizeof e);
  ++Count();
  // One wake per level: a burst of events for the same level wakes once.
  bool earlier = false;
  for (int32 i = 0; i < n && !earlier; ++i) earlier = LevelAt(i) == level;
  if (!earlier) kx::WakeMainLoop();
  return mgNoErr;
}

int32 WGetQueuedEvent(WEvent *out) {
  if (!gQueue.h) return 0;
  QueueLock lock;
  if (gQueue.filtering) return 0;
  const int32 level = CurrentLevel();
  for (int32 i = 0; i < Count(); ++i) {
    if (LevelAt(i) < level) continue;
    const WEvent e = EventAt(i);
    if (!kx::gLoop.eventsOpen && e.kind != weEndModalLoop) continue;
    if (out) *out = e;
    RemoveAt(i);
    return 1;
  }
  return 0;
}

int32 WTakeAnyQueuedEvent(WEvent *out) {
  if (!gQueue.h) return 0;
  QueueLock lock;
  if (Count() == 0) return 0;
  if (out) *out = EventAt(0);
  RemoveAt(0);
  return 1;
}

int32 WEventsPending() {
  if (!gQueue.h) return 0;
  QueueLock lock;
  if (gQueue.filtering) return 0;
  const int32 level = CurrentLevel();
  const int32 n = Count();
  for (int32 i = 0; i < n; ++i) {
    if (LevelAt(i) < level) continue;
    if (!kx::gLoop.eventsOpen && EventAt(i).kind != weEndModalLoop) continue;
    return n - i;
  }
  return 0;
}

void WFilterEvents(int32 value, WEventFilter predicate, int32 value2) {
  if (!gQueue.h || !predicate) return;
  ThMutexAcquire(gQueue.mutex);
  if (gQueue.filtering) {
    ThMutexRelease(gQueue.mutex);
    DBAssert(__FILE__, __LINE__, "WFilterEvents inside WFilterEvents");
    return;
  }
  gQueue.filtering = true;
  // The count is read again on every step: entries posted while the
  // predicate runs are filtered too.
  for (int32 i = 0; i < Count(); ++i) {
    WEvent copy = EventAt(i);
    ThMutexRelease(gQueue.mutex);
    const int32 hit = predicate(value, &copy, value2);
    ThMutexAcquire(gQueue.mutex);
    if (hit && i < Count()) {
      WEvent e = EventAt(i);
      e.kind = 0;
      e.window = gWindowManager;
      std::memcpy(Entry(i) + 4, &e, sizeof e);
    }
  }
  gQueue.filtering = false;
  ThMutexRelease(gQueue.mutex);
}

namespace {
int32 AddressedTo(int32 window, WEvent *e, int32) { return e->window == reinterpret_cast<Wind>(window); }
}  // namespace

void WForgetWindowEvents(Wind window) {
  WFilterEvents(static_cast<int32>(reinterpret_cast<std::intptr_t>(window)), AddressedTo, 0);
}

void WOpenEvents(Bool32 open) { kx::gLoop.eventsOpen = open != 0; }
void WSetTracking(Bool32 on) { kx::gLoop.tracking = on != 0; }
Bool32 WTracking() { return kx::gLoop.tracking; }

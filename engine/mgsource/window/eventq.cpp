// The internal event queue: one AZ handle of 44-byte entries (a level and
// the event) under the mutex "WEventQueueRights". Any thread may post; the
// user-interface thread takes events at the levels its loop depth allows.
//
// The handle holds an int32 count and then that many entries; the oldest
// `first` of them are spent (taken already). Taking the oldest event thus
// moves nothing; the spent entries are reclaimed with one move when they are
// as many as the live ones, or when the handle would have to grow. Counts per
// level and per (window, kind) keep posting free of scans of the queue, so
// that no operation costs more as the queue deepens (coalescing events of
// coalesced events scans the queue only when an entry of the same window and
// kind may be there: a table of counts by a hash of the two says when none
// is).
#include <cstring>
#include <vector>
#include <algorithm>

#include "devpump.h"
#include "loopstate.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "memzone.h"
#include "mgthread.h"
#include "wevent.h"

namespace {

struct Queue {
  UHandle h = nullptr;
  MgMutex *mutex = nullptr;
  bool filtering = false;
  int32 first = 0;     // spent entries before the live ones
  int32 capacity = 0;  // the handle's size, kept to spare a look per post
  // Live entries per level: the levels in use are few (any loop, the top
  // level, the loops that enclose the current one).
  std::vector<std::pair<int32, int32>> levels;
  // Live entries per hash of (window, kind); 0 means none of that pair.
  std::vector<int32> keys = std::vector<int32>(4096, 0);
};
Queue gQueue;

std::size_t KeyOf(const WEvent &e) {
  const uint32_t h = (uint32_t(reinterpret_cast<std::uintptr_t>(e.window)) >> 2) * 2654435761u ^ uint32_t(e.kind) * 40503u;
  return (h ^ (h >> 16)) & 4095;
}

// Entries are numbered from the first live one.
int32 &RawCount() { return *reinterpret_cast<int32 *>(*gQueue.h); }
int32 Count() { return RawCount() - gQueue.first; }
UPtr Entry(int32 i) { return *gQueue.h + 4 + (gQueue.first + i) * kQueueEntrySize; }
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
std::pair<int32, int32> *LevelCount(int32 level) {
  for (auto &l : gQueue.levels)
    if (l.first == level) return &l;
  return nullptr;
}
void Forget(int32 i) {
  const WEvent e = EventAt(i);
  if (auto *l = LevelCount(LevelAt(i)); l && --l->second == 0) {
    *l = gQueue.levels.back();
    gQueue.levels.pop_back();
  }
  --gQueue.keys[KeyOf(e)];
}
void Remember(int32 i) {
  if (auto *l = LevelCount(LevelAt(i))) ++l->second;
  else gQueue.levels.push_back({LevelAt(i), 1});
  ++gQueue.keys[KeyOf(EventAt(i))];
}

// Moves the live entries to the front.
void Compact() {
  if (gQueue.first == 0) return;
  const int32 live = Count();
  std::memmove(*gQueue.h + 4, *gQueue.h + 4 + gQueue.first * kQueueEntrySize, std::size_t(live) * kQueueEntrySize);
  gQueue.first = 0;
  RawCount() = live;
}

void RemoveAt(int32 i) {
  Forget(i);
  if (i == 0) {
    ++gQueue.first;
    if (gQueue.first >= Count()) Compact();  // as many spent as live: one move reclaims them
    return;
  }
  std::memmove(Entry(i), Entry(i + 1), std::size_t(Count() - i - 1) * kQueueEntrySize);
  --RawCount();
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
    gQueue.capacity = kQueueStartSize;
    if (!gQueue.h) {
      ThMutexDestroy(gQueue.mutex);
      gQueue.mutex = nullptr;
      return mFullErr;
    }
    return mgNoErr;
  }
  if (gQueue.h) AZDisposeHandle(gQueue.h);
  if (gQueue.mutex) ThMutexDestroy(gQueue.mutex);
  gQueue.h = nullptr;
  gQueue.mutex = nullptr;
  gQueue.filtering = false;
  gQueue.first = 0;
  gQueue.capacity = 0;
  gQueue.levels.clear();
  std::fill(gQueue.keys.begin(), gQueue.keys.end(), 0);
  return mgNoErr;
}

UHandle WEventQueueHandle() { return gQueue.h; }

int32 WQueuedEventCount() {
  if (!gQueue.h) return 0;
  QueueLock lock;
  return Count();
}

namespace {

// The post under the queue's lock; *wake is set when the main loop is to be
// woken, which the caller does after releasing the lock (the woken loop's
// first step is to take that lock).
MgErr PostLocked(WEvent e, int32 coalesce, int32 levelKind, bool *wake) {
  int32 level;
  switch (levelKind) {
    case 0: level = kLevelAnyLoop; break;
    case 1: level = 1; break;
    case 2: level = kx::gLoop.depth - 1; break;
    default:
      DBAssert(__FILE__, __LINE__, "WPostEvent: a level kind other than 0, 1 or 2");
      return mgArgErr;
  }
  if (coalesce == 1 && gQueue.keys[KeyOf(e)] != 0) {
    const bool user = e.kind == weUserEvent || e.kind == weUserEventNeg;
    for (int32 i = 0; i < Count(); ++i) {
      const WEvent q = EventAt(i);
      if (q.window == e.window && q.kind == e.kind && (!user || std::memcmp(q.data, e.data, 6 * 4) == 0))
        return mgNoErr;
    }
  }
  // Room for one more: spent entries are reclaimed before the handle grows.
  if (gQueue.capacity < kQueueEntrySize * (RawCount() + 1) + kQueueSpare) Compact();
  const int32 needed = kQueueEntrySize * (RawCount() + 1) + kQueueSpare;
  if (gQueue.capacity < needed) {
    // The handle keeps its size rule (the entries and 16 spare), but its
    // block is given room beyond it: a queue filling faster than it drains
    // then grows in place instead of moving every entry on every post.
    ReserveHandleRoom(gQueue.h, needed + needed / 2);
    if (MgErr err = AZSetHandleSize(gQueue.h, needed)) return err;
    gQueue.capacity = needed;
  }
  const int32 n = Count();
  std::memcpy(Entry(n), &level, 4);
  std::memcpy(Entry(n) + 4, &e, sizeof e);
  ++RawCount();
  // One wake per level: a burst of events for the same level wakes once.
  const bool earlier = LevelCount(level) != nullptr;
  Remember(n);
  if (!earlier) *wake = true;
  return mgNoErr;
}

}  // namespace

MgErr WPostEvent(const WEvent *event, int32 coalesce, int32 levelKind) {
  if (!gQueue.h) return mFullErr;
  if (!event) return mgArgErr;
  WEvent e = *event;
  if (e.window == kPortWind) {
    DBAssert(__FILE__, __LINE__, "WPostEvent: an event for the window of the current port");
    return mgArgErr;
  }
  if (e.window == nullptr || e.window == kAppWind) e.window = gAppWind;
  bool wake = false;
  MgErr err;
  {
    QueueLock lock;
    err = PostLocked(e, coalesce, levelKind, &wake);
  }
  if (wake) kx::WakeMainLoop();
  return err;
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
      Forget(i);
      WEvent e = EventAt(i);
      e.kind = 0;
      e.window = gWindowManager;
      std::memcpy(Entry(i) + 4, &e, sizeof e);
      Remember(i);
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

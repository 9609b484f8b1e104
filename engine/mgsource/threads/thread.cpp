// The thread manager: the table of the engine's threads, priority classes,
// recursive mutexes, consumable events and the deadline event.
#include <algorithm>
#include <cstring>
#include <new>

#include "atomicflag.h"
#include "bigendian.h"
#include "clock.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mglowlevel.h"
#include "mgmemory.h"
#include "mgsort.h"
#include "mgthread.h"
#include "mutexrec.h"
#include "threadneighbours.h"
#include "sync.h"
#include "thread.h"
#include "threadhooks.h"

namespace {

// A four-character tag as a native word: its characters lie in memory in
// reading order.
constexpr uInt32 Tag(const char (&s)[5]) { return __builtin_bswap32(uInt32(kx::FourCC(s))); }
constexpr uInt32 kThreadTag = Tag("Thrd");
constexpr uInt32 kMutexTag = Tag("Mutx");
static_assert(kMutexTag == kx::kMutexRecTag, "one tag for mutex records");
constexpr uInt32 kEventTag = Tag("Evnt");

}  // namespace


struct MgEvent {
  uInt32 tag;
  MgMutex *mutex;
  int32 word;  // 0 signalled, 1 not; set only by an atomic test-and-set
  kxplat::Event *osEvent;
  char name[256];
};
static_assert(sizeof(MgEvent) == 272, "MgEvent is 272 bytes");

struct MgDeadlineEvent {
  uInt32 tag;
  int32 deadline;  // millisecond-clock time, 0 none
  MgMutex *mutex;
  kxplat::Event *osEvent;
  char spare[256];
};
static_assert(sizeof(MgDeadlineEvent) == 272, "the deadline event is 272 bytes");

namespace {

struct PriorityKey {
  const char *key;
  int32 dflt;
};
constexpr PriorityKey kPriorityKeys[kThNumPriorities] = {
    {"thpri_bgrnd", -15}, {"thpri_normal", 0}, {"thpri_high", 1},
    {"thpri_vhigh", 2},   {"thpri_tcrit", 15},
};

constexpr int32 kThreadEndWaitMs = 10000;
// How often ThEventWait looks at the word before it sleeps on the system
// event: a microsecond or two, against the tens of microseconds that a
// sleep and its wake-up take.
constexpr int32 kEventSpinTests = 50;

// The thread manager's state, started by InitThreads: the thread table, the
// priority table, the "gCreateThread" mutex that guards them, and the
// settings tests may change.
struct ThreadManager {
  ThreadRec *threads[kThMaxThreads] = {};
  int32 priorities[kThNumPriorities] = {-15, 0, 1, 2, 15};
  MgMutex *createThread = nullptr;
  bool started = false;
  int32 endWaitMs = kThreadEndWaitMs;
};
constinit ThreadManager g;

kxplat::Mutex &PriorityLock() {
  static kxplat::Mutex *m = new kxplat::Mutex;  // lives until the process ends
  return *m;
}

kxplat::Mutex *Lock(MgMutex *m) {
  return std::launder(reinterpret_cast<kxplat::Mutex *>(m->lock));
}

// Every call on a record checks its tag first. A record with a wrong tag is
// not what the caller thinks it is (freed, or another kind), so after the
// report the call leaves it alone rather than follow its pointers.
bool TagOk(const void *rec, uInt32 tag, int32 line) {
  uInt32 have;
  std::memcpy(&have, rec, sizeof have);
  if (have == tag) return true;
  DBAssert(__FILE__, line, "record has the wrong tag");
  return false;
}
#define TAG_OK(rec, tag) TagOk((rec), (tag), __LINE__)

// An event record of either kind, cleared, with its system event (set when
// `initiallySignalled`) and its mutex; null when any of them cannot be had.
// The caller fills in the rest and the tag.
template <class Rec>
Rec *NewEventRecord(Bool32 initiallySignalled) {
  auto *e = reinterpret_cast<Rec *>(AZNewPClr(sizeof(Rec)));
  if (!e) return nullptr;
  e->osEvent = new (std::nothrow) kxplat::Event(false, initiallySignalled != 0);
  if (!e->osEvent || ThMutexCreate(&e->mutex, nullptr) != mgNoErr) {
    delete e->osEvent;
    AZDisposePtr(reinterpret_cast<UPtr>(e));
    return nullptr;
  }
  return e;
}

// Clears the tag, so a stale pointer fails the tag check, and frees the record.
template <class Rec>
void DisposeEventRecord(Rec *e) {
  e->tag = 0;
  delete e->osEvent;
  ThMutexDestroy(e->mutex);
  AZDisposePtr(reinterpret_cast<UPtr>(e));
}

// Takes the signal from the event's word, when it is there. A signal
// taken from the word without a wait on the system event would leave that
// event set (ThEventSignal sets it after clearing the word), and the next
// wait would come straight back from it only to find the word taken and
// wait again. So the system event is cleared too. Another signal may have
// cleared the word since this test-and-set, and the system event just
// cleared may be that signal's: then it is set again, for a thread that
// waits on it. Every clearing of the system event is thus followed by a
// look at the word, as in the wait loop, and no wake-up is lost.
bool TakeWord(MgEvent *event) {
  if (TestAndSet(&event->word) != 0) return false;
  if (event->osEvent->TryTake() && __atomic_load_n(&event->word, __ATOMIC_SEQ_CST) == 0) event->osEvent->Set();
  return true;
}

void CopyName(char *dst, ConstCStr name) {
  if (!name) return;
  std::size_t n = std::strlen(name);
  if (n > 255) n = 255;
  MoveBlock(name, dst, static_cast<int32>(n));
  dst[n] = 0;
}

int32 CompareInt32(const void *a, const void *b) {
  int32 x = *static_cast<const int32 *>(a), y = *static_cast<const int32 *>(b);
  return x < y ? -1 : x > y;
}

int32 SlotOfId(int32 id) {
  for (int32 i = 0; i < kThMaxThreads; ++i)
    if (g.threads[i] && g.threads[i]->id == id) return i;
  return kThMaxThreads;
}

// Slots are written under "gCreateThread"; the calling thread's own slot is
// also read without it (below), so slots are stored and read atomically.
void SetSlot(int32 slot, ThreadRec *rec) { __atomic_store_n(&g.threads[slot], rec, __ATOMIC_RELEASE); }

// The calling thread's slot and record, as its last lookup found them. A
// thread's slot never changes while it lives, and its record leaves the
// table only when the thread itself destroys it (which forgets these) or
// after it has ended, so while the slot still holds this record it is the
// caller's. Occurrence arming and delivery look the caller up on every
// call; this spares them the table lock and the search.
thread_local int32 tOwnSlot = kThMaxThreads;
thread_local ThreadRec *tOwnRec = nullptr;

int32 CachedOwnSlot() {
  if (tOwnRec && __atomic_load_n(&g.threads[tOwnSlot], __ATOMIC_ACQUIRE) == tOwnRec) return tOwnSlot;
  return kThMaxThreads;
}

void RememberOwnSlot(int32 slot) {
  tOwnSlot = slot;
  tOwnRec = slot < kThMaxThreads ? g.threads[slot] : nullptr;
}

void FreeThreadRec(ThreadRec *rec) {
  rec->tag = 0;
  rec->handle = nullptr;
  AZDisposePtr(reinterpret_cast<UPtr>(rec));
}

// Waits for the thread to end and closes its handle. A thread that does not
// end in time is never killed: killing a thread that holds a manager's lock
// would leave that lock held for ever. It is reported and left running; false
// then, and the caller keeps the record.
bool CloseThread(ThreadRec *rec) {
  auto *h = static_cast<kxplat::Thread *>(rec->handle);
  if (kxplat::ThreadId(h) != kxplat::CurrentThreadId() && !kxplat::ThreadEnded(h) &&
      !kxplat::ThreadWaitEnd(h, g.endWaitMs)) {
    DBPrintf("Thread %ld has not ended after %ld ms; it is left running", (long)rec->id,
             (long)g.endWaitMs);
    return false;
  }
  // A thread closing its own record cannot wait for itself; its handle is
  // released and it runs on without a record.
  if (int err = kxplat::ThreadClose(h)) {
    DBPrintf("CloseHandle returns FALSE, LastError = 0x%lx", (unsigned long)err);
    DBAssert(__FILE__, __LINE__, "CloseHandle failed");
  }
  rec->handle = nullptr;
  return true;
}

}  // namespace

namespace kx {
void SetThreadEndWaitMs(int32 ms) { g.endWaitMs = ms; }

bool ThEventWaitWouldBlock(MgEvent *event) {
  if (!event || !TAG_OK(event, kEventTag)) return false;
  return __atomic_load_n(&event->word, __ATOMIC_SEQ_CST) != 0 && !event->osEvent->IsSet();
}

void ThEventWaitIdle(MgEvent *event) {
  if (!event || !TAG_OK(event, kEventTag)) return;
  event->osEvent->WaitUntilWaiterIdle([] { return true; });
}

void ThDeadlineEventWaitIdle(MgDeadlineEvent *event) {
  if (!event || !TAG_OK(event, kEventTag)) return;
  event->osEvent->WaitUntilWaiterIdle([event] {
    ThMutexAcquire(event->mutex);
    const uInt32 deadline = static_cast<uInt32>(event->deadline);
    ThMutexRelease(event->mutex);
    return deadline == 0 || static_cast<int32>(deadline - kxplat::TickCountMs()) > 0;
  });
}
}  // namespace kx

extern "C" {

void ThSetPriorityKeyReader(ThPriorityKeyReader reader) { ThreadNeighbourHooks().priorityKeyReader = reader; }

void ThLoadPriorities(ThPriorityKeyReader reader) {
  int32 values[kThNumPriorities];
  for (int32 i = 0; i < kThNumPriorities; ++i) {
    values[i] = kPriorityKeys[i].dflt;
    int32 v;
    if (reader && reader(kPriorityKeys[i].key, &v)) values[i] = v;
  }
  // Sorted, so that class 0 is always the lowest whatever the file says.
  QSort(values, kThNumPriorities, sizeof(int32), CompareInt32);
  kxplat::MutexLock lock(&PriorityLock());
  MoveBlock(values, g.priorities, sizeof values);
}

int32 ThPriorityOfClass(int32 priorityClass) {
  if (priorityClass < 0 || priorityClass >= kThNumPriorities) return 0;
  kxplat::MutexLock lock(&PriorityLock());
  return g.priorities[priorityClass];
}

MgErr InitThreads(void) {
  if (g.started) return mgNoErr;
  std::fill(std::begin(g.threads), std::end(g.threads), nullptr);
  auto *rec = reinterpret_cast<ThreadRec *>(AZNewPClr(sizeof(ThreadRec)));
  if (!rec) {
    DBAssert(__FILE__, __LINE__, "no memory for the main thread's record");
    return mFullErr;
  }
  ThLoadPriorities(ThreadNeighbourHooks().priorityKeyReader);
  rec->id = kxplat::CurrentThreadId();
  rec->handle = kxplat::ThreadOpenCurrent();
  rec->tag = kThreadTag;
  SetSlot(0, rec);
  MgErr err = ThMutexCreate(&g.createThread, "gCreateThread");
  g.started = err == mgNoErr;
  return err;
}

MgErr ThThreadCreate(ThreadRec **thread, ThThreadProc proc, void *arg) {
  if (!thread) return mgArgErr;
  *thread = nullptr;
  if (!proc) return mgArgErr;
  auto *rec = reinterpret_cast<ThreadRec *>(AZNewPClr(sizeof(ThreadRec)));
  if (!rec) return mFullErr;

  // The table lock is held from the start of the thread until it has its
  // slot, so a new thread that looks itself up at once waits for its slot.
  ThMutexAcquire(g.createThread);
  kxplat::Thread *h = kxplat::ThreadStart(proc, arg);
  if (!h) {
    ThMutexRelease(g.createThread);
    AZDisposePtr(reinterpret_cast<UPtr>(rec));
    return mFullErr;
  }
  rec->handle = h;
  rec->id = kxplat::ThreadId(h);
  rec->tag = kThreadTag;
  *thread = rec;
  int32 slot = 0;
  while (slot < kThMaxThreads && g.threads[slot]) ++slot;
  if (slot < kThMaxThreads) {
    SetSlot(slot, rec);
    ThMutexRelease(g.createThread);
    return mgNoErr;
  }
  DBPrintf("Thread Array full!!");
  *thread = nullptr;
  // The new thread may be waiting for the table lock to look itself up, so
  // the lock is given back before waiting for the thread to end.
  ThMutexRelease(g.createThread);
  if (CloseThread(rec)) FreeThreadRec(rec);
  return mFullErr;
}

void ThThreadDestroy(ThreadRec *thread) {
  if (!thread || !TAG_OK(thread, kThreadTag)) return;
  ThMutexAcquire(g.createThread);
  bool listed = std::find(std::begin(g.threads), std::end(g.threads), thread) != std::end(g.threads);
  ThMutexRelease(g.createThread);
  DBASSERT(listed);

  // The wait runs without the table lock: the ending thread may need it.
  if (!CloseThread(thread)) return;  // left running: keeps its record and slot
  ThMutexAcquire(g.createThread);
  for (int32 i = 0; i < kThMaxThreads; ++i)
    if (g.threads[i] == thread) SetSlot(i, nullptr);
  ThMutexRelease(g.createThread);
  if (thread == tOwnRec) RememberOwnSlot(kThMaxThreads);
  FreeThreadRec(thread);
}

MgErr ThSetPriority(ThreadRec *thread, int32 priorityClass) {
  if (!thread) return mgNoErr;
  if (!TAG_OK(thread, kThreadTag)) return mgArgErr;
  ThMutexAcquire(g.createThread);
  if (priorityClass < 0 || priorityClass >= kThNumPriorities) {
    DBAssert(__FILE__, __LINE__, "priority class outside 0..4");
    priorityClass = thpri_normal;
  }
  int32 priority = ThPriorityOfClass(priorityClass);
  if (!kxplat::ThreadSetPriority(static_cast<kxplat::Thread *>(thread->handle), priority))
    DBAssert(__FILE__, __LINE__, "the system refused the thread priority");
  ThMutexRelease(g.createThread);
  return mgNoErr;
}

ThreadRec *ThCurrentThread(void) {
  int32 slot = CachedOwnSlot();
  if (slot < kThMaxThreads) return tOwnRec;
  int32 id = kxplat::CurrentThreadId();
  ThMutexAcquire(g.createThread);
  slot = SlotOfId(id);
  RememberOwnSlot(slot);
  ThreadRec *rec = slot < kThMaxThreads ? g.threads[slot] : nullptr;
  ThMutexRelease(g.createThread);
  if (!rec) DBAssert(__FILE__, __LINE__, "thread not started by the engine");
  return rec;
}

int32 ThThreadIndex(ThreadRec *thread) {
  int32 id;
  if (!thread) {
    int32 own = CachedOwnSlot();
    if (own < kThMaxThreads) return own;
    id = kxplat::CurrentThreadId();
  } else {
    if (!TAG_OK(thread, kThreadTag)) return kThMaxThreads;
    id = thread->id;
  }
  ThMutexAcquire(g.createThread);
  int32 slot = SlotOfId(id);
  if (!thread) RememberOwnSlot(slot);
  ThMutexRelease(g.createThread);
  if (slot == kThMaxThreads) DBAssert(__FILE__, __LINE__, "thread not in the thread table");
  return slot;
}

MgErr ThGetThreadInfo(ThThreadInfo *info) {
  if (!info) return mgArgErr;
  info->levelsBelowNormal = 1;
  info->levelsAboveNormal = 3;
  info->extra = 1;
  return mgNoErr;
}

int32 ThProcessorCount(void) { return std::max(1, kxplat::ProcessorCount()); }

MgErr ThGetThreadTimes(uInt32 hiLo[2]) {
  if (!hiLo) return mgArgErr;
  uInt64 t = static_cast<uInt64>(kxplat::CurrentThreadCpuTime100ns());
  hiLo[0] = static_cast<uInt32>(t >> 32);
  hiLo[1] = static_cast<uInt32>(t);
  return mgNoErr;
}

MgErr ThMutexCreate(MgMutex **mutex, ConstCStr name) {
  if (!mutex) return mgArgErr;
  *mutex = nullptr;
  auto *m = reinterpret_cast<MgMutex *>(AZNewPClr(sizeof(MgMutex)));
  if (!m) return mFullErr;
  new (m->lock) kxplat::Mutex;
  CopyName(m->name, name);
  m->tag = kMutexTag;
  *mutex = m;
  return mgNoErr;
}

MgErr ThMutexDestroy(MgMutex *mutex) {
  if (!mutex) return mgNoErr;
  if (!TAG_OK(mutex, kMutexTag)) return mgArgErr;
  Lock(mutex)->~Mutex();
  mutex->tag = 0;
  AZDisposePtr(reinterpret_cast<UPtr>(mutex));
  return mgNoErr;
}

// The engine's callers hold the record's lock from here to their
// ThMutexRelease: a lock that outlives the call, kept inside the record.
void ThMutexAcquire(MgMutex *mutex) KX_NO_THREAD_SAFETY_ANALYSIS {
  if (mutex && TAG_OK(mutex, kMutexTag)) Lock(mutex)->Lock();
}

void ThMutexRelease(MgMutex *mutex) KX_NO_THREAD_SAFETY_ANALYSIS {
  if (mutex && TAG_OK(mutex, kMutexTag)) Lock(mutex)->Unlock();
}

MgErr ThEventCreate(MgEvent **event, ConstCStr name, Bool32 initiallySignalled) {
  if (!event) return mgArgErr;
  *event = nullptr;
  MgEvent *e = NewEventRecord<MgEvent>(initiallySignalled);
  if (!e) return mFullErr;
  e->word = initiallySignalled ? 0 : 1;
  CopyName(e->name, name);
  e->tag = kEventTag;
  *event = e;
  return mgNoErr;
}

MgErr ThEventDestroy(MgEvent *event) {
  if (!event) return mgNoErr;
  if (!TAG_OK(event, kEventTag)) return mgArgErr;
  DisposeEventRecord(event);
  return mgNoErr;
}

MgErr ThEventSignal(MgEvent *event) {
  if (!event) return mgNoErr;
  if (!TAG_OK(event, kEventTag)) return mgArgErr;
  // A waiter that finds the word cleared goes on without waiting and may
  // destroy the event at once: the record is not read after the word is
  // cleared, and the pin keeps the system event until Set is done with it.
  kxplat::Event *os = event->osEvent;
  kxplat::Event::Pin pin(os);
  kx::ClearTestAndSet(&event->word);
  os->Set();
  return mgNoErr;
}

MgErr ThEventWait(MgEvent *event) {
  if (!event) return mgNoErr;
  if (!TAG_OK(event, kEventTag)) return mgArgErr;
  // A signal that comes within a moment is taken without going to sleep:
  // falling asleep and being woken cost the system far more than a short
  // look at the word, and a thread that has just finished its work (an
  // execution thread back at its run queue) often gets the next at once.
  // The look is bounded, and left out where there is only one processor,
  // on which the signaller cannot run while this thread looks.
  static const int32 spins = ThProcessorCount() > 1 ? kEventSpinTests : 0;
  for (int32 i = 0; i < spins; ++i) {
    if (__atomic_load_n(&event->word, __ATOMIC_RELAXED) == 0 && TakeWord(event)) return mgNoErr;
    __builtin_ia32_pause();
  }
  // The word decides; the system event only wakes the waiter to test it
  // again, so a signal given before the wait is never lost.
  while (!TakeWord(event)) event->osEvent->Wait(-1);
  return mgNoErr;
}

MgErr ThEventWaitMsg(MgEvent *event, int32 timeoutMs) {
  if (!event) {
    kxplat::WaitForEventOrMessage(nullptr, timeoutMs);
    return mgNoErr;
  }
  if (!TAG_OK(event, kEventTag)) return mgArgErr;
  if (TakeWord(event)) return mgNoErr;
  // One wait only: the caller looks at its messages and the event again.
  kxplat::WaitForEventOrMessage(event->osEvent, timeoutMs);
  return mgNoErr;
}

MgErr ThDeadlineEventCreate(MgDeadlineEvent **event, Bool32 initiallySignalled) {
  if (!event) return mgArgErr;
  *event = nullptr;
  MgDeadlineEvent *e = NewEventRecord<MgDeadlineEvent>(initiallySignalled);
  if (!e) return mFullErr;
  e->tag = kEventTag;
  *event = e;
  return mgNoErr;
}

MgErr ThDeadlineEventDestroy(MgDeadlineEvent *event) {
  if (!event) return mgNoErr;
  if (!TAG_OK(event, kEventTag)) return mgArgErr;
  DisposeEventRecord(event);
  return mgNoErr;
}

MgErr ThDeadlineEventSet(MgDeadlineEvent *event, uInt32 deadline) {
  if (!event) return mgNoErr;
  if (!TAG_OK(event, kEventTag)) return mgArgErr;
  // As for ThEventSignal: a waiter may see the new deadline before the Set,
  // return and destroy the event.
  kxplat::Event *os = event->osEvent;
  kxplat::Event::Pin pin(os);
  ThMutexAcquire(event->mutex);
  bool changed = event->deadline != static_cast<int32>(deadline);
  if (changed) event->deadline = static_cast<int32>(deadline);
  ThMutexRelease(event->mutex);
  if (changed) os->Set();
  return mgNoErr;
}

MgErr ThDeadlineEventWait(MgDeadlineEvent *event) {
  if (!event) return mgNoErr;
  if (!TAG_OK(event, kEventTag)) return mgArgErr;
  for (;;) {
    ThMutexAcquire(event->mutex);
    uInt32 deadline = static_cast<uInt32>(event->deadline);
    ThMutexRelease(event->mutex);
    kxplat::WaitDeadline end;  // none: until set
    if (deadline != 0) {
      // One reading of the clock gives both the time left and the wait's
      // end: read twice, a clock that moved in between would push the end
      // past the deadline (for ever, on a clock that tests move by hand).
      const std::int64_t nowMs = kxplat::MonotonicUs() / 1000;
      const int32 remaining = static_cast<int32>(deadline - static_cast<uInt32>(nowMs));
      if (remaining <= 0) return mgNoErr;
      end = kxplat::DeadlineAtUs((nowMs + remaining) * 1000);
    }
    if (!event->osEvent->WaitUntil(end)) return mgNoErr;
  }
}

void ThThreadDispose(ThreadRec *thread) { ThThreadDestroy(thread); }
MgErr ThPriorityLevels(ThThreadInfo *info) { return ThGetThreadInfo(info); }
int32 ThNumProcessors(void) { return ThProcessorCount(); }

void WSleep(int32 ms) { kxplat::SleepMs(ms); }

uInt32 ThSleepUntil(uInt32 deadline, uInt32 now) {
  int32 diff = static_cast<int32>(deadline - now);
  if (diff <= 0) return 0;
  kxplat::SleepMs(diff);
  return kxplat::TickCountMs();
}

}  // extern "C"

ThreadNeighbours &ThreadNeighbourHooks() {
  static ThreadNeighbours hooks;
  return hooks;
}

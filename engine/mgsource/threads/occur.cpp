// Occurrences: firing, arming, per-thread delivery, the timer thread with
// timed occurrences and handler time-outs, and the interrupt-safe table.
//
// Three mutexes guard the state, always taken in this order:
//   "TimerOccMutex"   the timed-occurrence list and the timer's deadline;
//   "OccMutex"        both jars, every handler's state, the contexts and
//                     their queues;
//   "gTimedHdlrMutex" the time-out list.
// A thread may take a later one while holding an earlier one, never the
// reverse. No callback runs with any of them held, so a callback may fire,
// arm and schedule again, or wait for another thread that does.
#include <atomic>
#include <cstring>

#include "threadneighbours.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "occurhooks.h"
#include "thread.h"
#include "threadhooks.h"

namespace {

// One 12-byte block serves every list: a handler's link in its
// occurrence's chain {handler, spare, next}, a context queue entry
// {handler, spare, next}, a time-out {handler, deadline, next} and a timed
// occurrence {occurrence, time, next}. A time-out that fires becomes the
// queue entry of its handler.
struct OccNode {
  int32 cookie;
  int32 word;
  OccNode *next;
};
static_assert(sizeof(OccNode) == 12, "list entries are 12 bytes");

// The occurrence jar's information.
struct OccInfo {
  int32 fireCount;  // 2 at creation; never 2 again once fired
  OccNode *chain;   // links of the bound handlers, newest first
};
static_assert(sizeof(OccInfo) == 8, "an occurrence's information is 8 bytes");

// The handler jar's information.
struct HdlrInfo {
  int32 armed;
  Occurrence occ;     // 0: unbound
  int32 lastSeen;     // the fire count it last saw; 2 none
  OccHdlrProc proc;
  int32 arg;
  int32 flags;        // kInTimeoutList, kTimedOut
  int32 context;      // the delivery context it is queued to
};
static_assert(sizeof(HdlrInfo) == 28, "a handler's information is 28 bytes");

constexpr int32 kNeverFired = 2;
constexpr int32 kInTimeoutList = 1;
constexpr int32 kTimedOut = 2;
// A post landing at this index or above tells the device manager that the
// table is nearly full.
constexpr int32 kISNearlyFullIndex = 1013;

enum LockRank { kTimerRank = 0, kOccRank = 1, kTimedHdlrRank = 2, kNumRanks = 3 };
constexpr const char *kMutexNames[kNumRanks] = {"TimerOccMutex", "OccMutex", "gTimedHdlrMutex"};

struct TimerThreadRec {
  // Started by the first schedule that needs it (StartTimerThread), under
  // "TimerOccMutex"; `launched` is read without the lock to skip it.
  ThreadRec *thread = nullptr;
  std::atomic<bool> launched{false};
  std::atomic<int32> starts{0};  // since InitOccurrences, for tests
  MgDeadlineEvent *deadline = nullptr;
  MgEvent *ended = nullptr;  // signalled by the thread as it leaves
  std::atomic<int32> stop{0};
  std::atomic<int32> running{0};
  std::atomic<void (*)()> stopping{nullptr};  // tests' hooks as a stop begins
  std::atomic<void (*)()> leaving{nullptr};   // and as the thread leaves
};

struct OccManager {
  MgMutex *mutex[kNumRanks] = {};
  MagicCookieJar occJar = nullptr;
  MagicCookieJar hdlrJar = nullptr;
  OccNode *timedList = nullptr;    // by time; under "TimerOccMutex"
  OccNode *timeoutList = nullptr;  // by deadline; under "gTimedHdlrMutex"
  // Under "OccMutex"; the heads and the slot map are also read without it
  // (atomically) to skip the lock when there is nothing to do.
  OccNode *queue[kOccNumContexts] = {};
  MgEvent *wakeEvent[kOccNumContexts] = {};
  int32 contextOf[kOccNumContexts] = {};
  TimerThreadRec timer;
  std::atomic<bool> started{false};
  std::atomic<kx::OccISTable *> isTable{nullptr};
  std::atomic<int32> isReady{0};  // ready entries not yet drained
  std::atomic<int32> queued{0};   // entries in all context queues
  std::atomic<bool> wakePending{false};
  std::atomic<OccWakeProc> wakeProc{nullptr};
  int32 mainThreadId = 0;
  std::atomic<Bool32> hardWait{0};
};

// Started by InitOccurrences and stopped by ExitOccurrences.
constinit OccManager g;

uInt32 Now() { return MilliSecs(); }

// Millisecond-clock times wrap: they are compared by their difference.
int32 MsCmp(uInt32 a, uInt32 b) { return MillisecCmp(a, b); }

// "HardWaitTimeCritical", false unless the configuration file says true.
Bool32 ReadHardWaitTimeCritical() {
  static const char kKey[] = "HardWaitTimeCritical";
  uInt8 key[sizeof kKey];
  key[0] = static_cast<uInt8>(sizeof kKey - 1);
  std::memcpy(key + 1, kKey, sizeof kKey - 1);
  int32 value = 0;
  if (auto read = ThreadNeighbourHooks().configBoolean) read(key, &value);
  return value ? 1 : 0;
}

uInt32 Earlier(uInt32 a, uInt32 b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return MsCmp(a, b) <= 0 ? a : b;
}

// ---- Locks, with their order checked on every take ----

thread_local int32 tHeld[kNumRanks];

void Take(LockRank r) {
  for (int32 later = r + 1; later < kNumRanks; ++later)
    if (tHeld[later]) {
      DBAssert(__FILE__, __LINE__, "occurrence locks taken out of order");
      break;
    }
  ThMutexAcquire(g.mutex[r]);
  ++tHeld[r];
}

void Give(LockRank r) {
  --tHeld[r];
  ThMutexRelease(g.mutex[r]);
}

class Hold {
 public:
  explicit Hold(LockRank r) : r_(r) { Take(r_); }
  ~Hold() {
    if (held_) Give(r_);
  }
  Hold(const Hold &) = delete;
  Hold &operator=(const Hold &) = delete;
  void Release() {
    Give(r_);
    held_ = false;
  }
  void Retake() {
    Take(r_);
    held_ = true;
  }

 private:
  LockRank r_;
  bool held_ = true;
};

bool HoldsNone() { return !tHeld[kTimerRank] && !tHeld[kOccRank] && !tHeld[kTimedHdlrRank]; }

void RunCallback(OccHdlrProc proc, int32 arg) {
  DBASSERT(HoldsNone());
  if (proc) proc(arg);
}

// ---- Jar records ----
// A cookie's information lies at an offset of 6 in its entry, so it is
// copied in and out rather than reached through a typed pointer.

struct HdlrRef {
  UPtr at = nullptr;
  HdlrInfo v{};
  void Save() { std::memcpy(at, &v, sizeof v); }
};

struct OccRef {
  UPtr at = nullptr;
  OccInfo v{};
  void Save() { std::memcpy(at, &v, sizeof v); }
};

// 0, or the jar's error for a cookie that is not a handler. Under "OccMutex".
MgErr GetHdlr(OccurrenceHandler h, HdlrRef *r) {
  MgErr err = MCGetCookieInfoPtr(g.hdlrJar, h, &r->at);
  if (!err) std::memcpy(&r->v, r->at, sizeof r->v);
  return err;
}

MgErr GetOcc(Occurrence o, OccRef *r) {
  MgErr err = MCGetCookieInfoPtr(g.occJar, o, &r->at);
  if (!err) std::memcpy(&r->v, r->at, sizeof r->v);
  return err;
}

OccNode *NewNode(int32 cookie, int32 word) {
  auto *n = reinterpret_cast<OccNode *>(AZNewPtr(sizeof(OccNode)));
  if (n) {
    n->cookie = cookie;
    n->word = word;
    n->next = nullptr;
  }
  return n;
}

void FreeNode(OccNode *n) {
  if (n) AZDisposePtr(reinterpret_cast<UPtr>(n));
}

void FreeList(OccNode *n) {
  while (n) {
    OccNode *next = n->next;
    FreeNode(n);
    n = next;
  }
}

int32 ContextOfSlot(int32 slot) { return __atomic_load_n(&g.contextOf[slot], __ATOMIC_ACQUIRE); }

// Takes the handler's link out of its occurrence's chain. Under "OccMutex".
void UnlinkFromOcc(OccurrenceHandler h, Occurrence occ) {
  OccRef o;
  if (!occ || GetOcc(occ, &o)) return;
  for (OccNode **pp = &o.v.chain; *pp; pp = &(*pp)->next) {
    if ((*pp)->cookie != h) continue;
    OccNode *n = *pp;
    *pp = n->next;
    FreeNode(n);
    o.Save();
    return;
  }
}

// ---- The time-out list ----

// Enters a time-out after every entry whose deadline is not later; true
// when it became the first. Under "OccMutex".
bool InsertTimeout(OccNode *e) {
  Hold t(kTimedHdlrRank);
  OccNode **pp = &g.timeoutList;
  while (*pp && MsCmp(static_cast<uInt32>((*pp)->word), static_cast<uInt32>(e->word)) <= 0)
    pp = &(*pp)->next;
  e->next = *pp;
  *pp = e;
  return pp == &g.timeoutList;
}

// Takes the handler's time-out out of the list, when it has one. Under
// "OccMutex"; the caller saves the record.
void ReleaseTimedHandler(OccurrenceHandler h, HdlrInfo &v) {
  if (!(v.flags & kInTimeoutList)) return;
  v.flags &= ~kInTimeoutList;
  OccNode *found = nullptr;
  {
    Hold t(kTimedHdlrRank);
    for (OccNode **pp = &g.timeoutList; *pp; pp = &(*pp)->next)
      if ((*pp)->cookie == h) {
        found = *pp;
        *pp = found->next;
        break;
      }
  }
  if (found)
    FreeNode(found);
  else
    DBPrintf("ReleaseTimedHandler: handler not in list");
}

// ---- Queuing ----

enum QueueResult { kQueued, kNotArmed, kNoEntry };

// Queues a fired handler to its context. `timeoutEntry` is the time-out
// list's entry when a time-out fired it (already out of the list); it
// becomes the queue entry, or is freed. Under "OccMutex".
QueueResult QueueHandler(OccurrenceHandler h, HdlrRef &r, bool timedOut, OccNode *timeoutEntry) {
  if (timeoutEntry) r.v.flags &= ~kInTimeoutList;
  if (!r.v.occ || !r.v.armed) {
    if (timeoutEntry) {
      r.Save();
      FreeNode(timeoutEntry);
    }
    return kNotArmed;
  }
  OccNode *entry = timeoutEntry ? timeoutEntry : NewNode(h, 0);
  if (!entry) return kNoEntry;
  r.v.armed = 0;
  if (!timeoutEntry) ReleaseTimedHandler(h, r.v);
  if (timedOut) r.v.flags |= kTimedOut;
  r.Save();
  int32 ctx = static_cast<uInt32>(r.v.context) < kOccNumContexts ? r.v.context : 0;
  entry->cookie = h;
  entry->word = 0;
  entry->next = g.queue[ctx];
  __atomic_store_n(&g.queue[ctx], entry, __ATOMIC_RELEASE);
  g.queued.fetch_add(1);
  if (g.wakeEvent[ctx]) ThEventSignal(g.wakeEvent[ctx]);
  return kQueued;
}

// ---- The timer ----

// Queues the handlers whose time-out has come; the next deadline, 0 when
// none. The list's lock is given back before "OccMutex" is taken: a
// handler's state and its place in the list change together under
// "OccMutex" first.
uInt32 ServeTimeouts() {
  for (;;) {
    {
      Hold t(kTimedHdlrRank);
      OccNode *first = g.timeoutList;
      if (!first) return 0;
      if (MsCmp(static_cast<uInt32>(first->word), Now()) > 0) return static_cast<uInt32>(first->word);
    }
    Hold l(kOccRank);
    OccNode *due = nullptr;
    {
      Hold t(kTimedHdlrRank);
      OccNode *first = g.timeoutList;
      if (first && MsCmp(static_cast<uInt32>(first->word), Now()) <= 0) {
        g.timeoutList = first->next;
        due = first;
      }
    }
    if (!due) continue;
    HdlrRef r;
    if (GetHdlr(due->cookie, &r)) {
      FreeNode(due);
      DBPrintf("Bad occhandler in timeout list");
    } else if (QueueHandler(due->cookie, r, true, due) != kQueued) {
      DBPrintf("Bad occhandler in timeout list");
    }
  }
}

// Fires the timed occurrences that are due, serves the time-outs and sets
// the timer thread's deadline to the earliest that remains.
void TimerStep() {
  Hold tl(kTimerRank);
  while (g.timedList && MsCmp(static_cast<uInt32>(g.timedList->word), Now()) <= 0) {
    OccNode *e = g.timedList;
    g.timedList = e->next;
    Occur(e->cookie);
    FreeNode(e);
  }
  uInt32 nextTimeout = ServeTimeouts();
  uInt32 nextTimed = g.timedList ? static_cast<uInt32>(g.timedList->word) : 0;
  ThDeadlineEventSet(g.timer.deadline, Earlier(nextTimed, nextTimeout));
}

void TimerThreadMain(void *) {
  // The deadline event was made with no deadline: the thread sleeps until
  // the first timer step gives it one.
  while (!g.timer.stop.load()) {
    ThDeadlineEventWait(g.timer.deadline);
    if (g.timer.stop.load()) break;
    TimerStep();
  }
  MgEvent *ended = g.timer.ended;
  g.timer.running.store(0);
  if (auto *leaving = g.timer.leaving.load()) leaving();
  ThEventSignal(ended);
}

// Starts the timer thread the first time a time-out or a timed occurrence
// is scheduled: a start-up that schedules none makes no thread that would
// only wait. Under "TimerOccMutex", so that of two threads scheduling the
// first at once only one starts it. 0, or the error of a thread that could
// not start: the schedule is then refused, and the next one tries again. A
// manager that is stopping starts none.
MgErr StartTimerThread() {
  DBASSERT(tHeld[kTimerRank] > 0);
  if (g.timer.thread || g.timer.stop.load()) return mgNoErr;
  // Set first, so that OccWaitTimerIdle waits for the new thread to settle.
  g.timer.running.store(1);
  if (MgErr err = ThThreadCreate(&g.timer.thread, TimerThreadMain, nullptr)) {
    g.timer.thread = nullptr;
    g.timer.running.store(0);
    return err;
  }
  ThSetPriority(g.timer.thread, thpri_tcrit);
  g.timer.starts.fetch_add(1);
  g.timer.launched.store(true, std::memory_order_release);
  return mgNoErr;
}

// Inserts a timed entry before the first entry whose time is not earlier.
// Under "TimerOccMutex".
void InsertTimed(OccNode *e) {
  OccNode **pp = &g.timedList;
  while (*pp && MsCmp(static_cast<uInt32>((*pp)->word), static_cast<uInt32>(e->word)) < 0)
    pp = &(*pp)->next;
  e->next = *pp;
  *pp = e;
}

// Takes the occurrence's timed entry out of the list; true when it had one.
// Under "TimerOccMutex".
bool RemoveTimed(Occurrence occ) {
  for (OccNode **pp = &g.timedList; *pp; pp = &(*pp)->next)
    if ((*pp)->cookie == occ) {
      OccNode *e = *pp;
      *pp = e->next;
      FreeNode(e);
      return true;
    }
  return false;
}

// ---- The interrupt-safe table ----

void WakeMainLoop() {
  if (OccWakeProc proc = g.wakeProc.load(std::memory_order_acquire)) {
    proc();
    return;
  }
  // One null message wakes a message-aware wait; more would only pile up
  // until the next drain.
  if (!g.wakePending.exchange(true))
    kxplat::PostThreadMessageTo(g.mainThreadId, kxplat::ThreadMessage{nullptr, 0, 0, 0});
}

// Turns every ready post into an Occur. An entry being written is left for
// a later drain, and free entries do not end the scan, since a drain may
// have freed entries before a ready one. The scan ends early only once it
// has taken as many posts as were ready when it began: a post published
// after that wakes the main loop again, and the next drain takes it.
void DrainInterruptTable() {
  kx::OccISTable *t = g.isTable.load(std::memory_order_acquire);
  if (!t) return;
  if (g.wakePending.load(std::memory_order_relaxed)) g.wakePending.store(false);
  int32 pending = g.isReady.load();
  if (pending <= 0) return;
  for (int32 i = 0; i < kOccISTableEntries && pending > 0; ++i) {
    kx::OccISEntry &e = t->entries[i];
    int32 expected = kx::kOccISReady;
    if (__atomic_load_n(&e.state, __ATOMIC_RELAXED) != kx::kOccISReady) continue;
    // The drain owns the entry while it reads it, so a poster cannot reuse
    // it in between and no other drain takes it too.
    if (!__atomic_compare_exchange_n(&e.state, &expected, kx::kOccISWriting, false,
                                     __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
      continue;
    Occurrence occ = __atomic_load_n(&e.occ, __ATOMIC_RELAXED);
    __atomic_store_n(&e.occ, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&e.state, kx::kOccISFree, __ATOMIC_RELEASE);
    g.isReady.fetch_sub(1);
    --pending;
    Occur(occ);
  }
}

// ---- Arming ----

MgErr Arm(OccurrenceHandler h, Bool32 ignorePrevious, bool withTimeout, int32 timeoutMs) {
  if (!h) return mgArgErr;
  // Looked up before "OccMutex": it takes the thread table's lock.
  int32 slot = ThThreadIndex(nullptr);
  bool timed = withTimeout && timeoutMs >= 0;
  OccNode *timeoutEntry = timed ? NewNode(h, 0) : nullptr;
  // The timer thread is started before "OccMutex" is taken; without it the
  // time-out could never come, and the handler is armed without one.
  MgErr timerErr = mgNoErr;
  if (timeoutEntry && !g.timer.launched.load(std::memory_order_acquire)) {
    Hold tl(kTimerRank);
    timerErr = StartTimerThread();
  }
  if (timerErr) {
    FreeNode(timeoutEntry);
    timeoutEntry = nullptr;
  }
  MgErr result = mgNoErr;
  bool callNow = false, newFirst = false;
  HdlrRef r;
  {
    Hold l(kOccRank);
    if (MgErr err = GetHdlr(h, &r)) {
      l.Release();
      FreeNode(timeoutEntry);
      return err;
    }
    if (withTimeout) r.v.flags &= ~kTimedOut;
    OccRef o;
    if (!r.v.occ || GetOcc(r.v.occ, &o)) {
      // Its occurrence is gone: it was deallocated, which is its last firing.
      r.v.flags |= kTimedOut;
      r.Save();
      callNow = true;
      result = occAlreadyHappened;
    } else if (slot >= kOccNumContexts) {
      // Not a thread of the engine (already reported): it has no context
      // whose thread would ever run the handler.
      result = mgArgErr;
    } else {
      r.v.context = ContextOfSlot(slot);
      if (ignorePrevious) r.v.lastSeen = o.v.fireCount;
      if (o.v.fireCount != r.v.lastSeen) {
        DBPrintf("Handler called Immediately in OnOccurrence");
        r.v.lastSeen = o.v.fireCount;
        r.v.armed = 0;
        ReleaseTimedHandler(h, r.v);
        callNow = true;
      } else {
        r.v.armed = 1;
        if (timed) {
          // Arming again replaces an earlier time-out of the handler.
          ReleaseTimedHandler(h, r.v);
          if (!timeoutEntry) {
            result = timerErr ? timerErr : mFullErr;
          } else {
            uInt32 deadline = Now() + static_cast<uInt32>(timeoutMs);
            timeoutEntry->word = static_cast<int32>(deadline ? deadline : 1);
            newFirst = InsertTimeout(timeoutEntry);
            timeoutEntry = nullptr;
            r.v.flags |= kInTimeoutList;
          }
        }
      }
      r.Save();
    }
  }
  FreeNode(timeoutEntry);
  if (newFirst) TimerStep();
  if (callNow) RunCallback(r.v.proc, r.v.arg);
  return result;
}

}  // namespace

namespace kx {

OccISTable *OccInterruptTable() { return g.isTable.load(); }

void OccSetTimerStopHooks(void (*stopping)(), void (*leaving)()) {
  g.timer.stopping.store(stopping);
  g.timer.leaving.store(leaving);
}

MgErr OccISBeginPost(Occurrence occ, int32 *index) {
  *index = -1;
  OccISTable *t = g.isTable.load(std::memory_order_acquire);
  if (!t) return mgNoErr;
  for (int32 i = 0; i < kOccISTableEntries; ++i) {
    OccISEntry &e = t->entries[i];
    int32 state = kOccISFree;
    if (__atomic_compare_exchange_n(&e.state, &state, kOccISWriting, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      *index = i;
      return mgNoErr;
    }
    // The same occurrence already waiting: this post is merged with it.
    if (state == kOccISReady && __atomic_load_n(&e.occ, __ATOMIC_ACQUIRE) == occ) return mgNoErr;
  }
  return occTableFull;
}

void OccISEndPost(int32 index, Occurrence occ) {
  OccISTable *t = g.isTable.load(std::memory_order_acquire);
  if (!t) return;
  if (static_cast<uInt32>(index) < kOccISTableEntries) {
    OccISEntry &e = t->entries[index];
    __atomic_store_n(&e.occ, occ, __ATOMIC_RELAXED);
    // Counted before it is published, so the count never runs below the
    // number of ready entries.
    g.isReady.fetch_add(1);
    __atomic_store_n(&e.state, kOccISReady, __ATOMIC_RELEASE);
    if (index >= kISNearlyFullIndex) __atomic_store_n(&t->header[1], 0, __ATOMIC_RELAXED);
  }
  WakeMainLoop();
}

int32 OccISReadyCount() { return g.isReady.load(); }

int32 OccFireCount(Occurrence occ) {
  Hold l(kOccRank);
  OccRef o;
  return GetOcc(occ, &o) ? -1 : o.v.fireCount;
}

int32 OccTimerThreadStarts() { return g.timer.starts.load(); }

void OccWaitTimerIdle() {
  if (!g.started.load() || !g.timer.running.load()) return;
  ThDeadlineEventWaitIdle(g.timer.deadline);
}

}  // namespace kx

extern "C" {

int32 *gISOccurTableHeader = nullptr;

Bool32 OccHardWaitTimeCritical(void) { return g.hardWait.load(); }

void OccSetMainLoopWakeProc(OccWakeProc proc) { g.wakeProc.store(proc, std::memory_order_release); }

MgErr InitOccurrences(void) {
  if (g.started.load()) return mgNoErr;
  MgErr first = mgNoErr;
  auto note = [&first](MgErr err) {
    if (err && !first) first = err;
  };
  for (int32 r = 0; r < kNumRanks; ++r) note(ThMutexCreate(&g.mutex[r], kMutexNames[r]));
  g.occJar = MCNewBigJar(sizeof(OccInfo));
  g.hdlrJar = MCNewBigJar(sizeof(HdlrInfo));
  if (!g.occJar || !g.hdlrJar) note(mFullErr);
  auto *table = reinterpret_cast<kx::OccISTable *>(AZNewPClr(sizeof(kx::OccISTable)));
  if (!table) DBAssert(__FILE__, __LINE__, "no memory for the interrupt-safe occurrence table");
  g.isReady.store(0);
  g.queued.store(0);
  g.wakePending.store(false);
  g.timedList = nullptr;
  g.timeoutList = nullptr;
  for (int32 i = 0; i < kOccNumContexts; ++i) {
    g.queue[i] = nullptr;
    g.wakeEvent[i] = nullptr;
    g.contextOf[i] = i;
  }
  g.hardWait.store(ReadHardWaitTimeCritical());
  // The manager layer starts on the main thread, whose loop drains the table.
  g.mainThreadId = kxplat::CurrentThreadId();
  gISOccurTableHeader = table ? table->header : nullptr;
  g.isTable.store(table, std::memory_order_release);

  // The timer thread's events are made here; the thread itself is started
  // by the first schedule that needs it (StartTimerThread).
  g.timer.stop.store(0);
  g.timer.running.store(0);
  g.timer.launched.store(false);
  g.timer.starts.store(0);
  g.timer.thread = nullptr;
  MgErr err = ThDeadlineEventCreate(&g.timer.deadline, false);
  if (!err) err = ThEventCreate(&g.timer.ended, nullptr, false);
  note(err);
  g.started.store(true);
  return first;
}

void ExitOccurrences(void) {
  if (!g.started.load()) return;
  // Under the timer's lock, so that a schedule starting the thread at this
  // moment either has started it (and it is waited for) or starts none.
  ThreadRec *thread;
  {
    Hold tl(kTimerRank);
    g.timer.stop.store(1);
    thread = g.timer.thread;
  }
  uInt32 wake = Now() + 1;
  ThDeadlineEventSet(g.timer.deadline, wake ? wake : 1);
  if (auto *stopping = g.timer.stopping.load()) stopping();
  // A started thread always signals "ended" as its last step, even when it
  // has already cleared its running word: wait for that signal, not for the
  // word, or the event could go while the thread is still signalling it. A
  // thread never started has nothing to wait for.
  if (thread) ThEventWait(g.timer.ended);
  ThThreadDestroy(thread);
  g.timer.thread = nullptr;
  g.timer.launched.store(false);
  g.timer.running.store(0);
  ThDeadlineEventDestroy(g.timer.deadline);
  g.timer.deadline = nullptr;
  ThEventDestroy(g.timer.ended);
  g.timer.ended = nullptr;
  g.started.store(false);

  // Whatever is still queued, scheduled or linked goes with the manager.
  FreeList(g.timedList);
  FreeList(g.timeoutList);
  g.timedList = g.timeoutList = nullptr;
  for (OccNode *&q : g.queue) {
    FreeList(q);
    q = nullptr;
  }
  UHandle list = nullptr;
  if (g.occJar && MCGetCookieList(g.occJar, &list) == mgNoErr && list) {
    int32 count;
    std::memcpy(&count, *list, sizeof count);
    for (int32 i = 0; i < count; ++i) {
      Occurrence occ;
      std::memcpy(&occ, *list + 4 + 4 * i, sizeof occ);
      OccRef o;
      if (!GetOcc(occ, &o)) FreeList(o.v.chain);
    }
  }
  if (list) AZDisposeHandle(list);

  for (MgMutex *&m : g.mutex) {
    ThMutexDestroy(m);
    m = nullptr;
  }
  MCDisposeJar(g.occJar);
  MCDisposeJar(g.hdlrJar);
  g.occJar = g.hdlrJar = nullptr;
  kx::OccISTable *table = g.isTable.exchange(nullptr);
  gISOccurTableHeader = nullptr;
  if (table) AZDisposePtr(reinterpret_cast<UPtr>(table));
  g.isReady.store(0);
  g.queued.store(0);
}

Occurrence AllocOccur(void) {
  Hold l(kOccRank);
  OccInfo info{kNeverFired, nullptr};
  return MCNewCookie(g.occJar, &info);
}

MgErr DeallocOccur(Occurrence occ) {
  if (!occ) return mgArgErr;
  // A schedule of a retired occurrence could never fire anything.
  Hold tl(kTimerRank);
  Hold l(kOccRank);
  OccRef o;
  if (MgErr err = GetOcc(occ, &o)) return err;
  RemoveTimed(occ);
  MgErr first = mgNoErr;
  for (OccNode *link = o.v.chain; link;) {
    OccNode *next = link->next;
    HdlrRef r;
    if (!GetHdlr(link->cookie, &r)) {
      if (QueueHandler(link->cookie, r, true, nullptr) == kNoEntry && !first) first = mFullErr;
      r.v.occ = 0;
      r.v.lastSeen = kNeverFired;
      r.Save();
    }
    FreeNode(link);
    link = next;
  }
  MCDisposeCookie(g.occJar, occ, nullptr);
  return first;
}

OccurrenceHandler AllocOccurHdlr(Occurrence occ, OccHdlrProc proc, int32 arg) {
  OccNode *link = occ ? NewNode(0, 0) : nullptr;
  if (occ && !link) return 0;
  Hold l(kOccRank);
  OccRef o;
  OccurrenceHandler h = 0;
  if (!occ || !GetOcc(occ, &o)) {
    HdlrInfo info{0, occ, kNeverFired, proc, arg, 0, 0};
    h = MCNewCookie(g.hdlrJar, &info);
  }
  if (h && link) {
    link->cookie = h;
    link->next = o.v.chain;
    o.v.chain = link;
    o.Save();
    link = nullptr;
  }
  l.Release();
  FreeNode(link);
  return h;
}

MgErr BindOccurHdlr(OccurrenceHandler hdlr, Occurrence occ, OccHdlrProc proc, int32 arg) {
  if (!hdlr) return mgArgErr;
  OccNode *link = occ ? NewNode(hdlr, 0) : nullptr;
  MgErr result = mgNoErr;
  {
    Hold l(kOccRank);
    HdlrRef r;
    OccRef o;
    if (MgErr err = GetHdlr(hdlr, &r)) {
      result = err;
    } else if (occ && (result = GetOcc(occ, &o)) != mgNoErr) {
      // not an occurrence: the handler is left as it was
    } else {
      ReleaseTimedHandler(hdlr, r.v);
      if (r.v.occ != occ) {
        UnlinkFromOcc(hdlr, r.v.occ);
        r.v.occ = 0;
        r.v.lastSeen = kNeverFired;
        if (occ && !link) {
          result = mFullErr;  // left unbound
        } else if (occ) {
          link->next = o.v.chain;
          o.v.chain = link;
          o.Save();
          link = nullptr;
          r.v.occ = occ;
        }
      }
      r.v.proc = proc;
      r.v.arg = arg;
      r.v.context = 0;
      r.Save();
    }
  }
  FreeNode(link);
  return result;
}

MgErr DeallocOccurHdlr(OccurrenceHandler hdlr) {
  if (!hdlr) return mgArgErr;
  Hold l(kOccRank);
  HdlrRef r;
  if (MgErr err = GetHdlr(hdlr, &r)) return err;
  ReleaseTimedHandler(hdlr, r.v);
  UnlinkFromOcc(hdlr, r.v.occ);
  // A queue entry still naming it is skipped when its context runs.
  return MCDisposeCookie(g.hdlrJar, hdlr, nullptr);
}

MgErr Occur(Occurrence occ) {
  if (!occ) return mgArgErr;
  Hold l(kOccRank);
  OccRef o;
  if (MgErr err = GetOcc(occ, &o)) return err;
  // 2 means "never fired", so the count skips it when it wraps.
  uInt32 count = static_cast<uInt32>(o.v.fireCount) + 1;
  if (count == static_cast<uInt32>(kNeverFired)) ++count;
  o.v.fireCount = static_cast<int32>(count);
  o.Save();
  MgErr first = mgNoErr;
  for (OccNode *link = o.v.chain; link; link = link->next) {
    HdlrRef r;
    if (GetHdlr(link->cookie, &r)) continue;
    if (QueueHandler(link->cookie, r, false, nullptr) == kNoEntry && !first) first = mFullErr;
  }
  return first;
}

MgErr OnOccurrence(OccurrenceHandler hdlr, Bool32 ignorePrevious) {
  return Arm(hdlr, ignorePrevious, false, -1);
}

MgErr OnOccurrenceWithTimeout(OccurrenceHandler hdlr, Bool32 ignorePrevious, int32 timeoutMs) {
  return Arm(hdlr, ignorePrevious, true, timeoutMs);
}

MgErr CancelOnOccur(OccurrenceHandler hdlr) {
  if (!hdlr) return mgArgErr;
  Hold l(kOccRank);
  HdlrRef r;
  if (MgErr err = GetHdlr(hdlr, &r)) return err;
  r.v.armed = 0;
  OccRef o;
  if (r.v.occ && !GetOcc(r.v.occ, &o)) r.v.lastSeen = o.v.fireCount;
  ReleaseTimedHandler(hdlr, r.v);
  r.Save();
  return mgNoErr;
}

MgErr FireOccurHdlr(OccurrenceHandler hdlr) {
  if (!hdlr) return mgArgErr;
  Hold l(kOccRank);
  HdlrRef r;
  if (MgErr err = GetHdlr(hdlr, &r)) return err;
  return QueueHandler(hdlr, r, true, nullptr) == kNoEntry ? mFullErr : mgNoErr;
}

int32 HandlerTimedOut(OccurrenceHandler hdlr) {
  if (!hdlr) return 0;
  Hold l(kOccRank);
  HdlrRef r;
  if (GetHdlr(hdlr, &r)) return 0;
  return (r.v.flags & kTimedOut) ? 1 : 0;
}

MgErr ChkOccurrences(void) {
  if (!g.started.load()) return mgNoErr;
  DrainInterruptTable();
  if (g.queued.load() == 0) return mgNoErr;
  int32 slot = ThThreadIndex(nullptr);
  if (slot >= kOccNumContexts) return mgNoErr;
  int32 ctx = ContextOfSlot(slot);
  if (!__atomic_load_n(&g.queue[ctx], __ATOMIC_ACQUIRE)) return mgNoErr;
  Hold l(kOccRank);
  // Handlers queued by the callbacks run in this same call. Popped entries
  // are freed while the lock is given back for the callback.
  OccNode *popped = nullptr;
  while (OccNode *q = g.queue[ctx]) {
    __atomic_store_n(&g.queue[ctx], q->next, __ATOMIC_RELEASE);
    g.queued.fetch_sub(1);
    q->next = popped;
    popped = q;
    OccurrenceHandler h = q->cookie;
    HdlrRef r;
    if (GetHdlr(h, &r)) continue;  // deallocated since it was queued
    ReleaseTimedHandler(h, r.v);
    r.v.armed = 0;
    OccRef o;
    if (r.v.occ && !GetOcc(r.v.occ, &o)) r.v.lastSeen = o.v.fireCount;
    r.Save();
    l.Release();
    FreeList(popped);
    popped = nullptr;
    RunCallback(r.v.proc, r.v.arg);
    l.Retake();
  }
  l.Release();
  FreeList(popped);
  return mgNoErr;
}

MgErr OccurAtTime(Occurrence occ, uInt32 time) {
  if (time == 0) time = 1;
  Hold tl(kTimerRank);
  {
    Hold l(kOccRank);
    if (!occ || !MCIsACookie(g.occJar, occ)) return mgArgErr;
  }
  if (MgErr err = StartTimerThread()) return err;
  OccNode *oldFirst = g.timedList;
  uInt32 oldFirstTime = oldFirst ? static_cast<uInt32>(oldFirst->word) : 0;
  OccNode *prev = nullptr, **pp = &g.timedList;
  while (*pp && (*pp)->cookie != occ) {
    prev = *pp;
    pp = &(*pp)->next;
  }
  if (OccNode *e = *pp) {
    if (static_cast<uInt32>(e->word) == time) return mgNoErr;
    e->word = static_cast<int32>(time);
    bool afterPrev = !prev || MsCmp(static_cast<uInt32>(prev->word), time) < 0;
    bool beforeNext = !e->next || MsCmp(time, static_cast<uInt32>(e->next->word)) <= 0;
    if (!afterPrev || !beforeNext) {
      *pp = e->next;
      InsertTimed(e);
    }
  } else {
    OccNode *n = NewNode(occ, static_cast<int32>(time));
    if (!n) return mFullErr;
    InsertTimed(n);
  }
  if (g.timedList != oldFirst || static_cast<uInt32>(g.timedList->word) != oldFirstTime)
    TimerStep();
  return mgNoErr;
}

MgErr CancelOccurAtTime(Occurrence occ) {
  Hold tl(kTimerRank);
  {
    Hold l(kOccRank);
    if (!occ || !MCIsACookie(g.occJar, occ)) return mgArgErr;
  }
  OccNode *oldFirst = g.timedList;
  bool wasFirst = oldFirst && oldFirst->cookie == occ;
  if (RemoveTimed(occ) && wasFirst) TimerStep();
  return mgNoErr;
}

MgErr InterruptSafeOccur(Occurrence occ) {
  int32 index;
  MgErr err = kx::OccISBeginPost(occ, &index);
  if (!err) kx::OccISEndPost(index, occ);
  return err;
}

MgErr OccFireIfValid(Occurrence occ) {
  Occur(occ);  // an occurrence that is gone is refused there, silently
  return mgNoErr;
}

MgErr OccAliasContext(int32 slot, int32 otherSlot) {
  if (static_cast<uInt32>(slot) >= kOccNumContexts ||
      static_cast<uInt32>(otherSlot) >= kOccNumContexts)
    return mgArgErr;
  Hold l(kOccRank);
  __atomic_store_n(&g.contextOf[slot], g.contextOf[otherSlot], __ATOMIC_RELEASE);
  return mgNoErr;
}

MgErr OccSetContextEvent(int32 slot, MgEvent *event) {
  if (static_cast<uInt32>(slot) >= kOccNumContexts) return mgArgErr;
  Hold l(kOccRank);
  g.wakeEvent[g.contextOf[slot]] = event;
  return mgNoErr;
}

int32 OccPending(int32 context) {
  if (g.isReady.load() > 0) return 1;
  if (static_cast<uInt32>(context) >= kOccNumContexts) return 0;
  return __atomic_load_n(&g.queue[context], __ATOMIC_ACQUIRE) != nullptr;
}

}  // extern "C"

/*
 * Tests the thread layer on real threads: records and their slots in the thread table, priorities,
 * mutexes, events, deadline events and sleeps. Worker bodies report through a struct on the test's
 * stack, mostly in atomics, so a test must join the worker with ThThreadDestroy, or see its last
 * flag, before that struct goes out of scope. Bad calls show up in the failure log, which the
 * tests read by kind: Assertion for misuse, DebugLine for text. The slot table, priority table,
 * end-of-thread wait and failure log are shared by the whole process, so tests give back what they
 * take.
 */
#include "mgthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "clock.h"
#include "failurelog.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "pool.h"
#include "sync.h"
#include "thread.h"
#include "threadhooks.h"

namespace {

using kx::RaisedFailure;

// Runs once before the first test. The memory zones are set up before the threads, and a failed
// step stops the set-up there.
class ThreadEnv : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
  }
};
// The variable exists so that the registration runs during static initialisation, before the tests
// start. Googletest takes ownership of the environment and deletes it.
const auto *gEnv = testing::AddGlobalTestEnvironment(new ThreadEnv);

class ThreadTest : public testing::Test {
 protected:
  void SetUp() override { kx::SetDebugging(true); }
  // Puts back the process-wide settings a test may have changed, even when the test left early
  // through an ASSERT. Without this a 50 ms end wait or a custom priority table would leak into
  // the next test.
  void TearDown() override {
    kx::SetThreadEndWaitMs(10000);
    ThLoadPriorities(nullptr);
  }
};

// The division cuts to whole milliseconds, so a difference of two readings can be off by almost 1
// ms either way: 1.9 ms to 2.1 ms counts as 1.
std::int64_t NowMs() { return kxplat::MonotonicUs() / 1000; }

// Matches any part of a debug line's text. An assertion with the same text does not count.
bool RaisedLine(const std::string &text) {
  for (const RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == RaisedFailure::DebugLine && f.text.find(text) != std::string::npos) return true;
  return false;
}

// A thread that waits at a gate, noting where the table put it.
struct Gate {
  // One Set has to release every waiter and stay in force for late comers: the full-table test
  // hangs all its threads on a single gate.
  kxplat::Event open{true, false};
  std::atomic<bool> done{false};
  std::atomic<ThreadRec *> self{nullptr};
  // -1 means the thread has not looked itself up yet. Since self is stored before slot, a test
  // that sees slot reach 0 or more can also read self.
  std::atomic<int32> slot{-1};
};

// The lookups come before the wait, so they run as early in the thread's life as possible. Setting
// done last proves that the thread got past the gate and ran on.
void LookUpSelfThenWait(void *p) {
  auto *g = static_cast<Gate *>(p);
  g->self = ThCurrentThread();
  g->slot = ThThreadIndex(nullptr);
  g->open.Wait(-1);
  g->done = true;
}

void ReturnAtOnce(void *) {}

TEST_F(ThreadTest, MainThreadHoldsSlotZero) {
  ThreadRec *main = ThCurrentThread();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(std::memcmp(&main->tag, "Thrd", 4), 0);
  EXPECT_EQ(main->id, kxplat::CurrentThreadId());
  // Null stands for the calling thread here, so both calls look up the same record.
  EXPECT_EQ(ThThreadIndex(nullptr), 0);
  EXPECT_EQ(ThThreadIndex(main), 0);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 0);
}

// The thread looks itself up as its first act, so its record must be findable before the body
// runs, even if the creator has not yet returned from ThThreadCreate.
TEST_F(ThreadTest, NewThreadFindsItsOwnRecordAtOnceAndItsSlotIsReused) {
  Gate gate;
  ThreadRec *rec = nullptr;
  ASSERT_EQ(ThThreadCreate(&rec, LookUpSelfThenWait, &gate), 0);
  ASSERT_NE(rec, nullptr);
  while (gate.slot < 0) WSleep(1);
  EXPECT_EQ(gate.self.load(), rec);
  int32 slot = ThThreadIndex(rec);
  EXPECT_GE(slot, 1);
  EXPECT_EQ(gate.slot.load(), slot);
  gate.open.Set();
  // Destroy waits for the thread to end, which is why done can be checked straight after it with
  // no loop.
  ThThreadDestroy(rec);
  EXPECT_TRUE(gate.done);

  Gate again;
  // Opened before the thread exists, so the body runs straight through. The record keeps its slot
  // until it is destroyed, so the index below is valid even if the thread has already ended.
  again.open.Set();
  ASSERT_EQ(ThThreadCreate(&rec, LookUpSelfThenWait, &again), 0);
  EXPECT_EQ(ThThreadIndex(rec), slot);
  ThThreadDestroy(rec);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 0);
}

TEST_F(ThreadTest, FullTableRefusesTheNextThread) {
  Gate gate;
  std::vector<ThreadRec *> recs;
  for (int32 i = 1; i < kThMaxThreads; ++i) {  // slot 0 is the main thread's
    ThreadRec *rec = nullptr;
    ASSERT_EQ(ThThreadCreate(&rec, LookUpSelfThenWait, &gate), 0) << i;
    recs.push_back(rec);
  }
  // A non-null dummy shows that a refused create writes null to the caller's pointer instead of
  // leaving it as it was.
  ThreadRec *rec = reinterpret_cast<ThreadRec *>(1);
  EXPECT_EQ(ThThreadCreate(&rec, ReturnAtOnce, nullptr), mFullErr);
  EXPECT_EQ(rec, nullptr);
  EXPECT_TRUE(RaisedLine("Thread Array full!!"));
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 0);

  // The gate must open before the first destroy, or each destroy would wait its full time for a
  // thread that cannot end.
  gate.open.Set();
  for (ThreadRec *r : recs) ThThreadDestroy(r);
  ASSERT_EQ(ThThreadCreate(&rec, ReturnAtOnce, nullptr), 0);
  // With slots 1 and up all free again, the new thread gets the lowest of them.
  EXPECT_EQ(ThThreadIndex(rec), 1);
  ThThreadDestroy(rec);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 0);
}

TEST_F(ThreadTest, ThreadMayDestroyItsOwnRecord) {
  struct Ctx {
    // Holds the thread back until the test has read its slot through rec, because the record is
    // gone once the thread destroys it.
    kxplat::Event go{true, false};
    kxplat::Event slotTaken{true, false};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> done{false};
    // Plain fields are enough: the thread writes them before it stores done, and the test reads
    // them only after it has seen done.
    int32 before = -1, after = -1;
    ThreadRec *currentAfter = reinterpret_cast<ThreadRec *>(1);
  } ctx;
  ThreadRec *rec = nullptr;
  ASSERT_EQ(ThThreadCreate(
                &rec,
                [](void *p) {
                  auto *c = static_cast<Ctx *>(p);
                  c->go.Wait(-1);
                  c->before = ThThreadIndex(nullptr);
                  ThThreadDestroy(ThCurrentThread());  // cannot wait for itself
                  c->destroyed = true;
                  // Its slot now belongs to another thread: it is not found.
                  c->slotTaken.Wait(-1);
                  // The thread still runs but has no record. The index lookup then gives
                  // kThMaxThreads, one past the last slot, and the record lookup gives null; each
                  // raises one assertion, hence the 2 at the end.
                  c->after = ThThreadIndex(nullptr);
                  c->currentAfter = ThCurrentThread();
                  c->done = true;
                },
                &ctx),
            0);
  int32 slot = ThThreadIndex(rec);
  ctx.go.Set();
  while (!ctx.destroyed) WSleep(1);
  ThreadRec *next = nullptr;
  ASSERT_EQ(ThThreadCreate(&next, ReturnAtOnce, nullptr), 0);
  EXPECT_EQ(ThThreadIndex(next), slot);  // the slot was given back
  ctx.slotTaken.Set();
  while (!ctx.done) WSleep(1);
  // The thread cannot be joined, as its record is gone. Storing done is its last use of ctx, so
  // the loop above is what keeps ctx alive long enough.
  EXPECT_EQ(ctx.before, slot);
  EXPECT_EQ(ctx.after, kThMaxThreads);
  EXPECT_EQ(ctx.currentAfter, nullptr);
  ThThreadDestroy(next);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 2);  // the two failed lookups
}

// A thread that does not end in time is left running with its record: killing
// it could leave a manager's mutex held for ever.
TEST_F(ThreadTest, DestroyNeverKillsAThreadThatHasNotEnded) {
  // Keeps the timed-out destroy short. TearDown sets the longer wait again.
  kx::SetThreadEndWaitMs(50);
  Gate gate;
  ThreadRec *rec = nullptr;
  ASSERT_EQ(ThThreadCreate(&rec, LookUpSelfThenWait, &gate), 0);
  while (gate.slot < 0) WSleep(1);
  int32 slot = ThThreadIndex(rec);

  // The gate is still shut, so the thread cannot end and this call must give up after 50 ms. The
  // record, its tag and its slot have to stay usable, since the running thread still depends on
  // them.
  ThThreadDestroy(rec);
  EXPECT_TRUE(RaisedLine("has not ended after 50 ms"));
  EXPECT_EQ(std::memcmp(&rec->tag, "Thrd", 4), 0);
  EXPECT_EQ(ThThreadIndex(rec), slot);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 0);

  gate.open.Set();  // the thread was not killed: it runs on to its end
  while (!gate.done) WSleep(1);
  // A destroy that timed out may be repeated. This time the thread is at its end, so the record is
  // released without a report.
  ThThreadDestroy(rec);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 0);
}

// A reader returns 1 and fills in the value for a key it knows, or 0 to leave that key at its
// default. Here the default 0 of the normal class becomes 5.
Bool32 NormalIsFive(ConstCStr key, int32 *value) {
  if (std::strcmp(key, "thpri_normal") != 0) return 0;
  *value = 5;
  return 1;
}

// Gives all five keys in falling order, so that only sorting can bring the table back to -15, 0,
// 1, 2, 15.
Bool32 Reversed(ConstCStr key, int32 *value) {
  const struct {
    const char *key;
    int32 value;
  } keys[] = {{"thpri_bgrnd", 15}, {"thpri_normal", 2}, {"thpri_high", 1},
              {"thpri_vhigh", 0},  {"thpri_tcrit", -15}};
  for (const auto &k : keys)
    if (std::strcmp(key, k.key) == 0) {
      *value = k.value;
      return 1;
    }
  return 0;
}

// The loaded values are sorted and then indexed by class, so a higher class never has a lower
// priority. A value may therefore land in another class: with normal read as 5, the set -15, 5, 1,
// 2, 15 becomes -15, 1, 2, 5, 15, and normal gets 1 while the 5 goes to class 3.
TEST_F(ThreadTest, PriorityTableIsReadAndSorted) {
  const struct {
    ThPriorityKeyReader reader;
    int32 table[kThNumPriorities];
  } cases[] = {
      {nullptr, {-15, 0, 1, 2, 15}},
      {NormalIsFive, {-15, 1, 2, 5, 15}},
      {Reversed, {-15, 0, 1, 2, 15}},
  };
  for (const auto &c : cases) {
    ThLoadPriorities(c.reader);
    for (int32 cls = 0; cls < kThNumPriorities; ++cls)
      EXPECT_EQ(ThPriorityOfClass(cls), c.table[cls]) << cls;
  }
}

TEST_F(ThreadTest, SetPriorityUsesTheTableAndReportsBadClassesAndRefusals) {
  Gate gate;
  ThreadRec *rec = nullptr;
  ASSERT_EQ(ThThreadCreate(&rec, LookUpSelfThenWait, &gate), 0);
  auto *h = static_cast<kxplat::Thread *>(rec->handle);
  ThLoadPriorities(NormalIsFive);  // -15, 1, 2, 5, 15
  // The order of the rows matters. A refused priority leaves the thread as it was, so the last row
  // expects the 1 set by the row before it, not a value of its own.
  const struct {
    int32 cls;
    int32 recorded;
    int assertions;
  } cases[] = {
      {thpri_bgrnd, -15, 0}, {thpri_normal, 1, 0}, {thpri_tcrit, 15, 0},
      {7, 1, 1},   // outside 0..4: reported, class 1 used
      {-1, 1, 1},
      {thpri_vhigh, 1, 1},  // 5 is not a system priority: refused and reported
  };
  for (const auto &c : cases) {
    kx::ClearRaisedFailures();
    // The result is 0 even for a bad class or a refusal; those are seen only in the failure log,
    // which is cleared for each row so that the counts stay separate.
    EXPECT_EQ(ThSetPriority(rec, c.cls), 0);
    EXPECT_EQ(kxplat::ThreadGetPriority(h), c.recorded) << c.cls;
    EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), c.assertions) << c.cls;
  }
  EXPECT_EQ(ThSetPriority(nullptr, 2), 0);
  gate.open.Set();
  ThThreadDestroy(rec);
}

TEST_F(ThreadTest, MutexIsRecursiveForItsOwnerOnly) {
  MgMutex *m = nullptr;
  ASSERT_EQ(ThMutexCreate(&m, "test mutex"), 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::memcmp(m, "Mutx", 4), 0);
  // Two acquires by the owner need two releases before another thread can get in.
  ThMutexAcquire(m);
  ThMutexAcquire(m);

  struct Ctx {
    MgMutex *m;
    std::atomic<bool> got{false};
  } ctx{m};
  ThreadRec *rec = nullptr;
  ASSERT_EQ(ThThreadCreate(
                &rec,
                [](void *p) {
                  auto *c = static_cast<Ctx *>(p);
                  ThMutexAcquire(c->m);
                  c->got = true;
                  ThMutexRelease(c->m);
                },
                &ctx),
            0);
  // Gives the other thread time to reach its acquire. The delay cannot make a correct mutex fail,
  // since the worker stays blocked however long this lasts.
  WSleep(30);
  EXPECT_FALSE(ctx.got);
  ThMutexRelease(m);
  WSleep(30);
  EXPECT_FALSE(ctx.got);  // still held once
  ThMutexRelease(m);
  // Joins the worker, so it has taken and released the mutex before got is read and the mutex is
  // destroyed.
  ThThreadDestroy(rec);
  EXPECT_TRUE(ctx.got);
  EXPECT_EQ(ThMutexDestroy(m), 0);
}

// A thread that notes the time and then signals the event after a delay.
struct LateSignal {
  MgEvent *event;
  int32 delayMs;
  std::atomic<bool> signalled{false};
};

void SignalLate(void *p) {
  auto *s = static_cast<LateSignal *>(p);
  WSleep(s->delayMs);
  // Set before the signal, so a wait that really was ended by this signal finds it true. In the
  // other order the waiter could wake first and read false.
  s->signalled = true;
  ThEventSignal(s->event);
}

TEST_F(ThreadTest, SignalsBeforeAWaitCountAsOne) {
  MgEvent *ev = nullptr;
  ASSERT_EQ(ThEventCreate(&ev, "ev", 0), 0);
  EXPECT_EQ(std::memcmp(ev, "Evnt", 4), 0);
  ThEventSignal(ev);
  ThEventSignal(ev);
  EXPECT_EQ(ThEventWait(ev), 0);  // at once

  // If the two signals above had counted as two, the next wait would return at once, about 50 ms
  // before signalled is set, and the check would fail.
  LateSignal late{ev, 50};
  ThreadRec *rec = nullptr;
  ASSERT_EQ(ThThreadCreate(&rec, SignalLate, &late), 0);
  ThEventWait(ev);  // blocks until the late signal
  EXPECT_TRUE(late.signalled);
  ThThreadDestroy(rec);
  ThEventDestroy(ev);

  ASSERT_EQ(ThEventCreate(&ev, nullptr, 1), 0);
  EXPECT_EQ(ThEventWait(ev), 0);  // created signalled
  ThEventDestroy(ev);
}

// A signal taken without blocking (the word was already clear) leaves
// nothing behind: the next wait blocks until the next signal, with no pass
// through a stale wake-up of the system event first.
void WaitAndCount(void *p) {
  // The argument passes through void *, so this type must match the pair built in the test
  // exactly.
  auto *s = static_cast<std::pair<MgEvent *, std::atomic<int> *> *>(p);
  ThEventWait(s->first);
  s->second->fetch_add(1);
}

TEST_F(ThreadTest, AWaitAfterASignalTakenWithoutBlockingBlocksUntilTheNextSignal) {
  struct Case {
    const char *what;
    int signals;
    bool withMessages;
  };
  const Case cases[] = {
      {"one signal, wait", 1, false},
      {"two signals, wait", 2, false},
      {"one signal, message wait", 1, true},
      {"two signals, message wait", 2, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MgEvent *ev = nullptr;
    ASSERT_EQ(ThEventCreate(&ev, nullptr, 0), 0);
    for (int i = 0; i < c.signals; ++i) ThEventSignal(ev);
    // Only looks at the state: the signal is still there for the wait that follows to take.
    EXPECT_FALSE(kx::ThEventWaitWouldBlock(ev));
    if (c.withMessages) ThEventWaitMsg(ev, -1);
    else ThEventWait(ev);
    EXPECT_TRUE(kx::ThEventWaitWouldBlock(ev));

    std::atomic<int> returned{0};
    std::pair<MgEvent *, std::atomic<int> *> arg{ev, &returned};
    ThreadRec *rec = nullptr;
    ASSERT_EQ(ThThreadCreate(&rec, WaitAndCount, &arg), 0);
    // Returns once the waiter is asleep on the event, so the zero count below means a blocked wait
    // and not a thread that has yet to start. A stale wake-up must not have let it through.
    kx::ThEventWaitIdle(ev);  // the waiter sleeps on the event
    EXPECT_EQ(returned.load(), 0);
    ThEventSignal(ev);
    // The join comes before the count is read, and before the event, arg and returned go away.
    ThThreadDestroy(rec);
    EXPECT_EQ(returned.load(), 1);
    EXPECT_TRUE(kx::ThEventWaitWouldBlock(ev));
    ThEventDestroy(ev);
  }
}

TEST_F(ThreadTest, MessageWaitReturnsForSignalTimeOutOrMessage) {
  MgEvent *ev = nullptr;
  ASSERT_EQ(ThEventCreate(&ev, nullptr, 0), 0);

  // Unsignalled: the time-out.
  std::int64_t start = NowMs();
  EXPECT_EQ(ThEventWaitMsg(ev, 60), 0);
  // Allows 1 ms less than the 60 asked for, to cover rounding.
  EXPECT_GE(NowMs() - start, 59);

  // Signalled: at once, and the signal is consumed (a plain wait then blocks
  // until the next signal).
  ThEventSignal(ev);
  start = NowMs();
  ThEventWaitMsg(ev, 10000);
  // Half the time-out: far above any normal delay, yet low enough to tell a signal from a wait
  // that ran its full 10000 ms.
  EXPECT_LT(NowMs() - start, 5000);
  LateSignal late{ev, 50};
  ThreadRec *rec = nullptr;
  ASSERT_EQ(ThThreadCreate(&rec, SignalLate, &late), 0);
  ThEventWait(ev);
  EXPECT_TRUE(late.signalled);
  ThThreadDestroy(rec);

  // A message posted to this thread's queue ends the wait.
  struct Post {
    int32 to;
  } post{kxplat::CurrentThreadId()};
  ASSERT_EQ(ThThreadCreate(
                &rec,
                [](void *p) {
                  // The delay lets the test thread enter its wait first, so the message arrives
                  // while it is blocked.
                  WSleep(30);
                  kxplat::PostThreadMessageTo(static_cast<Post *>(p)->to,
                                              kxplat::ThreadMessage{nullptr, 1027, 0, 0});
                },
                &post),
            0);
  start = NowMs();
  ThEventWaitMsg(ev, 10000);
  EXPECT_LT(NowMs() - start, 5000);
  ThThreadDestroy(rec);
  kxplat::ThreadMessage msg{};
  // The wait ends because of the message but does not take it from the queue, so it can still be
  // fetched here.
  ASSERT_TRUE(kxplat::PeekThreadMessage(&msg, true));
  EXPECT_EQ(msg.message, 1027u);
  ThEventDestroy(ev);
}

struct Sleeper {
  MgDeadlineEvent *event;
  // Set just before the wait, so it shows only that the thread is about to sleep.
  // ThDeadlineEventWaitIdle covers the remaining gap.
  std::atomic<bool> waiting{false};
  // Stays 0 while the thread sleeps.
  std::atomic<std::int64_t> wokeAt{0};
};

void SleepOnDeadline(void *p) {
  auto *s = static_cast<Sleeper *>(p);
  s->waiting = true;
  ThDeadlineEventWait(s->event);
  s->wokeAt = NowMs();
}

TEST_F(ThreadTest, EarlierDeadlineWakesTheSleeper) {
  Sleeper s;
  ASSERT_EQ(ThDeadlineEventCreate(&s.event, 0), 0);
  EXPECT_EQ(std::memcmp(s.event, "Evnt", 4), 0);
  ThDeadlineEventSet(s.event, kxplat::TickCountMs() + 60000);
  ThreadRec *rec = nullptr;
  ASSERT_EQ(ThThreadCreate(&rec, SleepOnDeadline, &s), 0);
  while (!s.waiting) WSleep(1);
  kx::ThDeadlineEventWaitIdle(s.event);
  EXPECT_EQ(s.wokeAt.load(), 0);

  std::int64_t setAt = NowMs();
  // Moves the deadline from 60 s to 100 ms ahead while the thread sleeps on the old one, so the
  // sleeper must be woken to take up the new time. If it were not, the destroy would give up after
  // 10 s and wokeAt would still be 0.
  ThDeadlineEventSet(s.event, kxplat::TickCountMs() + 100);
  ThThreadDestroy(rec);
  ASSERT_NE(s.wokeAt.load(), 0);
  EXPECT_GE(s.wokeAt - setAt, 98);  // the wait gives back at most 1 ms
  EXPECT_LT(s.wokeAt - setAt, 30000);

  // A deadline that has passed returns at once.
  ThDeadlineEventSet(s.event, kxplat::TickCountMs() - 5);
  std::int64_t start = NowMs();
  // Tick counts are unsigned, so 5 ms ago must be read as past and not as a time some 49 days
  // ahead.
  ThDeadlineEventWait(s.event);
  EXPECT_LT(NowMs() - start, 5000);
  EXPECT_EQ(ThDeadlineEventDestroy(s.event), 0);
}

// Under the platform's fake clock a sleep moves the clock instead of taking
// time, and a deadline comes only when the clock is moved to it. The hour
// of sleep would stop the test on the real clock.
TEST_F(ThreadTest, SleepsAndDeadlinesFollowTheFakeClock) {
  // A destructor restores the real clock even when an ASSERT leaves the test early.
  struct RealClockAfter {
    ~RealClockAfter() { kxplat::ClearFakeClock(); }
  } restore;
  // The clock is set in microseconds, so this is 1,000,000 ms.
  kxplat::SetFakeClock(std::int64_t(1000000) * 1000, 0);
  const uInt32 t0 = kxplat::TickCountMs();
  WSleep(3600 * 1000);
  EXPECT_EQ(kxplat::TickCountMs() - t0, 3600u * 1000);
  const uInt32 t1 = kxplat::TickCountMs();
  EXPECT_EQ(ThSleepUntil(t1 + 500, t1), t1 + 500);

  Sleeper s;
  ASSERT_EQ(ThDeadlineEventCreate(&s.event, 0), 0);
  const uInt32 t2 = kxplat::TickCountMs();
  ThDeadlineEventSet(s.event, t2 + 100);
  ThreadRec *rec = nullptr;
  ASSERT_EQ(ThThreadCreate(&rec, SleepOnDeadline, &s), 0);
  kx::ThDeadlineEventWaitIdle(s.event);
  kxplat::AdvanceFakeClock(98 * 1000);  // the wait gives back at most 1 ms
  // Waits again after the move, so the sleeper has had its chance to look at the new time. At 98
  // of 100 ms it is still more than 1 ms short and must sleep on.
  kx::ThDeadlineEventWaitIdle(s.event);
  EXPECT_EQ(s.wokeAt.load(), 0);
  kxplat::AdvanceFakeClock(2000);
  ThThreadDestroy(rec);  // returns once the sleeper has woken and ended
  EXPECT_NE(s.wokeAt.load(), 0);
  // Only the test moves the clock here: 98 ms and 2 ms make exactly 100, and the join adds
  // nothing.
  EXPECT_EQ(kxplat::TickCountMs(), t2 + 100);
  EXPECT_EQ(ThDeadlineEventDestroy(s.event), 0);
}

TEST_F(ThreadTest, SleepUntil) {
  uInt32 now = kxplat::TickCountMs();
  // A time that is now or already past gives 0 with no sleep; otherwise the result is the tick
  // count on waking.
  EXPECT_EQ(ThSleepUntil(now, now), 0u);
  EXPECT_EQ(ThSleepUntil(now - 10, now), 0u);
  std::int64_t start = NowMs();
  // In 32-bit arithmetic 5 - 4294967291 is 10, so the target lies ahead although its number is
  // smaller.
  EXPECT_NE(ThSleepUntil(5, 4294967291u), 0u);  // 10 ms ahead across the wrap
  EXPECT_GE(NowMs() - start, 10);
  uInt32 after = ThSleepUntil(now + 40, now);
  // Subtracting first and then reading the result as signed stays right across the wrap, and an
  // early wake-up would show as less than 40.
  EXPECT_GE(static_cast<int32>(after - now), 40);
}

TEST_F(ThreadTest, ConstantsProcessorsAndTimes) {
  ThThreadInfo info{};
  EXPECT_EQ(ThGetThreadInfo(&info), 0);
  EXPECT_EQ(info.levelsBelowNormal, 1);
  // The five classes are one below normal (background) and three above it (high, very high and
  // time critical).
  EXPECT_EQ(info.levelsAboveNormal, 3);
  EXPECT_EQ(info.extra, 1);
  EXPECT_GE(ThProcessorCount(), 1);
  EXPECT_EQ(ThNumProcessors(), ThProcessorCount());
  ThThreadInfo levels{};
  EXPECT_EQ(ThPriorityLevels(&levels), 0);
  EXPECT_EQ(std::memcmp(&levels, &info, sizeof info), 0);
  uInt32 a[2], b[2];
  ThGetThreadTimes(a);
  // Volatile keeps the compiler from dropping the loop, so the thread really uses processor time
  // between the two readings.
  volatile uInt32 x = 1;
  for (int i = 0; i < 2000000; ++i) x = x * 1664525u + 1013904223u;
  ThGetThreadTimes(b);
  // Element 0 is the high half and element 1 the low half of a 64-bit time.
  uInt64 ta = uInt64(a[0]) << 32 | a[1], tb = uInt64(b[0]) << 32 | b[1];
  EXPECT_GT(tb, ta);
}

// Every call checks the record's tag first; a record of the wrong kind is
// reported and left alone.
TEST_F(ThreadTest, WrongTagsAreReportedAndTheRecordIsLeftAlone) {
  alignas(8) unsigned char bogus[284];
  // The fill gives the whole block a known content, so a write anywhere in it shows up in the
  // comparison with the copy taken below.
  std::memset(bogus, 0x5A, sizeof bogus);
  std::memcpy(bogus, "Xxxx", 4);
  MgEvent *ev = nullptr;
  ASSERT_EQ(ThEventCreate(&ev, nullptr, 0), 0);
  auto *asMutex = reinterpret_cast<MgMutex *>(ev);  // an 'Evnt' is no 'Mutx'
  auto *m = reinterpret_cast<MgMutex *>(bogus);
  auto *e = reinterpret_cast<MgEvent *>(bogus);
  auto *d = reinterpret_cast<MgDeadlineEvent *>(bogus);
  auto *t = reinterpret_cast<ThreadRec *>(bogus);
  const struct {
    const char *name;
    // All rows share one signature so that they fit in a table; each lambda uses only the record
    // it needs. They capture nothing, which lets them convert to plain function pointers.
    void (*call)(MgMutex *, MgEvent *, MgDeadlineEvent *, ThreadRec *, MgMutex *);
  } calls[] = {
      {"acquire", [](MgMutex *m, MgEvent *, MgDeadlineEvent *, ThreadRec *, MgMutex *) { ThMutexAcquire(m); }},
      {"release", [](MgMutex *m, MgEvent *, MgDeadlineEvent *, ThreadRec *, MgMutex *) { ThMutexRelease(m); }},
      {"destroy mutex", [](MgMutex *m, MgEvent *, MgDeadlineEvent *, ThreadRec *, MgMutex *) { EXPECT_EQ(ThMutexDestroy(m), mgArgErr); }},
      {"event as mutex", [](MgMutex *, MgEvent *, MgDeadlineEvent *, ThreadRec *, MgMutex *x) { ThMutexAcquire(x); }},
      {"signal", [](MgMutex *, MgEvent *e, MgDeadlineEvent *, ThreadRec *, MgMutex *) { EXPECT_EQ(ThEventSignal(e), mgArgErr); }},
      {"wait", [](MgMutex *, MgEvent *e, MgDeadlineEvent *, ThreadRec *, MgMutex *) { EXPECT_EQ(ThEventWait(e), mgArgErr); }},
      {"wait msg", [](MgMutex *, MgEvent *e, MgDeadlineEvent *, ThreadRec *, MgMutex *) { EXPECT_EQ(ThEventWaitMsg(e, 0), mgArgErr); }},
      {"destroy event", [](MgMutex *, MgEvent *e, MgDeadlineEvent *, ThreadRec *, MgMutex *) { EXPECT_EQ(ThEventDestroy(e), mgArgErr); }},
      {"set deadline", [](MgMutex *, MgEvent *, MgDeadlineEvent *d, ThreadRec *, MgMutex *) { EXPECT_EQ(ThDeadlineEventSet(d, 5), mgArgErr); }},
      {"wait deadline", [](MgMutex *, MgEvent *, MgDeadlineEvent *d, ThreadRec *, MgMutex *) { EXPECT_EQ(ThDeadlineEventWait(d), mgArgErr); }},
      {"destroy deadline", [](MgMutex *, MgEvent *, MgDeadlineEvent *d, ThreadRec *, MgMutex *) { EXPECT_EQ(ThDeadlineEventDestroy(d), mgArgErr); }},
      {"priority", [](MgMutex *, MgEvent *, MgDeadlineEvent *, ThreadRec *t, MgMutex *) { EXPECT_EQ(ThSetPriority(t, 1), mgArgErr); }},
      {"index", [](MgMutex *, MgEvent *, MgDeadlineEvent *, ThreadRec *t, MgMutex *) { EXPECT_EQ(ThThreadIndex(t), kThMaxThreads); }},
      {"destroy thread", [](MgMutex *, MgEvent *, MgDeadlineEvent *, ThreadRec *t, MgMutex *) { ThThreadDestroy(t); }},
  };
  unsigned char before[sizeof bogus];
  std::memcpy(before, bogus, sizeof bogus);
  for (const auto &c : calls) {
    kx::ClearRaisedFailures();
    c.call(m, e, d, t, asMutex);
    // Exactly one: the call must stop at the bad tag, not go on and trip a second check.
    EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 1) << c.name;
    EXPECT_EQ(std::memcmp(before, bogus, sizeof bogus), 0) << c.name;
  }
  ThEventDestroy(ev);

  // Null records are ignored without a report.
  kx::ClearRaisedFailures();
  ThMutexAcquire(nullptr);
  ThMutexRelease(nullptr);
  EXPECT_EQ(ThMutexDestroy(nullptr), 0);
  EXPECT_EQ(ThEventSignal(nullptr), 0);
  EXPECT_EQ(ThEventDestroy(nullptr), 0);
  EXPECT_EQ(ThDeadlineEventSet(nullptr, 1), 0);
  EXPECT_EQ(ThDeadlineEventDestroy(nullptr), 0);
  ThThreadDestroy(nullptr);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 0);
}

TEST_F(ThreadTest, ShortagesGiveTwoAndANullRecord) {
  kxplat::Pool *pool = kxplat::PoolDefault();
  // Dummy non-null values, so that the null checks below prove that each failed create wrote to
  // its pointer.
  MgMutex *m = reinterpret_cast<MgMutex *>(1);
  MgEvent *e = reinterpret_cast<MgEvent *>(1);
  MgDeadlineEvent *d = reinterpret_cast<MgDeadlineEvent *>(1);
  ThreadRec *t = reinterpret_cast<ThreadRec *>(1);
  // With 0 the first allocation already fails, with 1 a single one gets through before the
  // failure, and -1 turns the failures off again.
  kxplat::PoolFailAfter(pool, 0);
  EXPECT_EQ(ThMutexCreate(&m, "x"), mFullErr);
  EXPECT_EQ(ThEventCreate(&e, "x", 0), mFullErr);
  EXPECT_EQ(ThDeadlineEventCreate(&d, 0), mFullErr);
  EXPECT_EQ(ThThreadCreate(&t, ReturnAtOnce, nullptr), mFullErr);
  kxplat::PoolFailAfter(pool, 1);  // the event's record, not its mutex
  EXPECT_EQ(ThEventCreate(&e, "x", 0), mFullErr);
  kxplat::PoolFailAfter(pool, -1);
  // Clears the memory-full state that the forced failures may leave, so that it does not carry
  // over.
  ClearMemFull();
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(t, nullptr);

  kxplat::ThreadFailStarts(true);
  // The earlier failure left t null, so it needs a dummy again for the check to mean anything.
  // Here memory is available and only the start of the platform thread fails, yet the caller must
  // see the same error and a null record.
  t = reinterpret_cast<ThreadRec *>(1);
  EXPECT_EQ(ThThreadCreate(&t, ReturnAtOnce, nullptr), mFullErr);
  kxplat::ThreadFailStarts(false);
  EXPECT_EQ(t, nullptr);
}

}  // namespace

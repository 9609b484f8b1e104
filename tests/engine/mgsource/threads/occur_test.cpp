#include "mgoccur.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "failurelog.h"
#include "memzone.h"
#include "mgconfig.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgthread.h"
#include "occurhooks.h"
#include "pool.h"
#include "sync.h"
#include "testenv.h"
#include "thread.h"
#include "threadhooks.h"

namespace {

using kx::RaisedFailure;

class OccEnv : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitOccurrences(), 0);
  }
};
const auto *gEnv = testing::AddGlobalTestEnvironment(new OccEnv);

int32 ArgOf(const void *p) { return static_cast<int32>(reinterpret_cast<std::intptr_t>(p)); }
template <class T>
T *FromArg(int32 arg) {
  return reinterpret_cast<T *>(static_cast<std::intptr_t>(arg));
}

bool RaisedLine(const std::string &text) {
  for (const RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == RaisedFailure::DebugLine && f.text.find(text) != std::string::npos) return true;
  return false;
}

// Waits until the condition holds or ten seconds pass, on the real clock
// only: under a fake clock each look would move the clock on.
template <class F>
bool WaitFor(F cond, int32 ms = 10000) {
  std::int64_t end = kxplat::MonotonicUs() + std::int64_t(ms) * 1000;
  while (!cond()) {
    if (kxplat::MonotonicUs() > end) return false;
    kxplat::SleepMs(1);
  }
  return true;
}

// What a callback saw.
struct Probe {
  std::atomic<int> runs{0};
  std::atomic<int32> slot{-1};
  std::atomic<int> order{0};
  std::vector<int> *log = nullptr;
  int id = 0;
};

int32 Count(int32 arg) {
  Probe *p = FromArg<Probe>(arg);
  p->slot = ThThreadIndex(nullptr);
  if (p->log) p->log->push_back(p->id);
  ++p->runs;
  return 0;
}

// Three occurrences, each with a handler armed on this thread that logs its
// number; everything is freed at the end of the scope.
struct ThreeArmed {
  std::vector<int> log;
  Probe probes[3];
  Occurrence occs[3] = {};
  OccurrenceHandler hs[3] = {};
  ThreeArmed() {
    for (int i = 0; i < 3; ++i) {
      probes[i].log = &log;
      probes[i].id = i;
      occs[i] = AllocOccur();
      hs[i] = AllocOccurHdlr(occs[i], Count, ArgOf(&probes[i]));
      EXPECT_EQ(OnOccurrence(hs[i], 0), 0);
    }
  }
  ~ThreeArmed() {
    for (int i = 0; i < 3; ++i) {
      DeallocOccurHdlr(hs[i]);
      DeallocOccur(occs[i]);
    }
  }
};

// An engine thread with its own delivery context: it runs the tasks it is
// given and, unless told otherwise, its occurrence handlers whenever its
// wake event is signalled.
class Worker {
 public:
  explicit Worker(bool autoCheck = true) : autoCheck_(autoCheck) {
    EXPECT_EQ(ThThreadCreate(&rec_, &Worker::Main, this), 0);
    EXPECT_TRUE(started_.Wait(10000));
  }
  ~Worker() { Stop(); }

  void Stop() {
    if (!rec_) return;
    stop_ = true;
    ThEventSignal(evt_);
    ThThreadDestroy(rec_);
    rec_ = nullptr;
    ThEventDestroy(evt_);
  }
  int32 Slot() const { return slot_; }
  std::int32_t Id() const { return id_; }
  MgEvent *Event() const { return evt_; }

  // Runs fn on the worker and waits for it.
  void Run(const std::function<void()> &fn) {
    kxplat::Event done(true, false);
    {
      std::lock_guard<std::mutex> g(m_);
      tasks_.push_back([&] {
        fn();
        done.Set();
      });
    }
    ThEventSignal(evt_);
    ASSERT_TRUE(done.Wait(20000)) << "the worker did not run its task";
  }

 private:
  static void Main(void *p) { static_cast<Worker *>(p)->Loop(); }
  void Loop() {
    slot_ = ThThreadIndex(nullptr);
    id_ = kxplat::CurrentThreadId();
    ThEventCreate(&evt_, nullptr, false);
    OccSetContextEvent(slot_, evt_);
    started_.Set();
    while (!stop_) {
      ThEventWait(evt_);
      for (;;) {
        std::function<void()> task;
        {
          std::lock_guard<std::mutex> g(m_);
          if (tasks_.empty()) break;
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
        task();
      }
      if (autoCheck_) ChkOccurrences();
    }
    OccSetContextEvent(slot_, nullptr);
  }

  bool autoCheck_;
  ThreadRec *rec_ = nullptr;
  MgEvent *evt_ = nullptr;
  int32 slot_ = -1;
  std::int32_t id_ = 0;
  std::atomic<bool> stop_{false};
  kxplat::Event started_{true, false};
  std::mutex m_;
  std::deque<std::function<void()>> tasks_;
};

class OccurTest : public testing::Test {
 protected:
  void SetUp() override { kx::SetDebugging(true); }
  void TearDown() override {
    if (kxplat::FakeClockSet()) kxplat::ClearFakeClock();
    ChkOccurrences();
    EXPECT_EQ(kx::OccISReadyCount(), 0);
    EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 0);
  }
};

// Freezes the clock at the real time, so that timers fire only when the
// test moves it.
void FreezeClock() { kxplat::SetFakeClock(kxplat::MonotonicUs(), kxplat::WallClockUs()); }
void AdvanceMs(int32 ms) { kxplat::AdvanceFakeClock(std::int64_t(ms) * 1000); }

// Moves the fake clock on `ms` milliseconds in two steps: one millisecond
// before the end nothing may be pending yet, at the end something must be.
bool DueExactlyAfterMs(int32 ms) {
  AdvanceMs(ms - 1);
  kx::OccWaitTimerIdle();
  const bool early = OccPending(0) != 0;
  AdvanceMs(1);
  kx::OccWaitTimerIdle();
  EXPECT_FALSE(early) << "pending " << ms - 1 << " ms on";
  EXPECT_NE(OccPending(0), 0) << "nothing pending " << ms << " ms on";
  return !early && OccPending(0) != 0;
}

TEST_F(OccurTest, HandlerRunsOnlyOnTheThreadThatArmedIt) {
  Worker worker;
  Probe probe;
  Occurrence occ = AllocOccur();
  ASSERT_NE(occ, 0);
  EXPECT_EQ(kx::OccFireCount(occ), 2);
  OccurrenceHandler h = AllocOccurHdlr(occ, Count, ArgOf(&probe));
  ASSERT_NE(h, 0);

  // Armed on the worker; the worker is told not to look yet.
  worker.Run([&] { EXPECT_EQ(OnOccurrence(h, 0), 0); });
  EXPECT_EQ(Occur(occ), 0);
  EXPECT_EQ(kx::OccFireCount(occ), 3);
  ChkOccurrences();  // the main thread's context holds nothing of it
  EXPECT_TRUE(WaitFor([&] { return probe.runs.load() == 1; }));
  EXPECT_EQ(probe.slot.load(), worker.Slot());
  EXPECT_NE(worker.Slot(), 0);

  // Fired twice before its thread looks: it runs once per arming.
  Worker quiet(false);
  worker.Stop();
  quiet.Run([&] { EXPECT_EQ(OnOccurrence(h, 0), 0); });
  EXPECT_EQ(Occur(occ), 0);
  EXPECT_EQ(Occur(occ), 0);
  EXPECT_NE(OccPending(quiet.Slot()), 0);
  quiet.Run([] { ChkOccurrences(); });
  EXPECT_EQ(probe.runs.load(), 2);
  EXPECT_EQ(probe.slot.load(), quiet.Slot());
  EXPECT_EQ(OccPending(quiet.Slot()), 0);
  quiet.Run([] { ChkOccurrences(); });
  EXPECT_EQ(probe.runs.load(), 2);

  EXPECT_EQ(DeallocOccurHdlr(h), 0);
  EXPECT_EQ(DeallocOccur(occ), 0);
}

TEST_F(OccurTest, QueuedHandlersRunMostRecentFirst) {
  ThreeArmed t;
  std::vector<int> &log = t.log;
  Occurrence *occs = t.occs;
  for (int i = 0; i < 3; ++i) Occur(occs[i]);
  ChkOccurrences();
  EXPECT_EQ(log, (std::vector<int>{2, 1, 0}));
}

TEST_F(OccurTest, ArmingAfterAFiringRunsAtOnceUnlessPreviousFiringsAreIgnored) {
  struct Case {
    Bool32 ignorePrevious;
    int runsAtArming;
  };
  for (const Case &c : {Case{0, 1}, Case{1, 0}}) {
    SCOPED_TRACE(c.ignorePrevious);
    kx::ClearRaisedFailures();
    Probe probe;
    Occurrence occ = AllocOccur();
    OccurrenceHandler h = AllocOccurHdlr(occ, Count, ArgOf(&probe));
    EXPECT_EQ(Occur(occ), 0);  // nobody armed: nothing queued
    EXPECT_EQ(OnOccurrence(h, c.ignorePrevious), 0);
    EXPECT_EQ(probe.runs.load(), c.runsAtArming);
    EXPECT_EQ(probe.slot.load(), c.runsAtArming ? 0 : -1);
    EXPECT_EQ(RaisedLine("Handler called Immediately in OnOccurrence"), c.runsAtArming == 1);
    if (c.ignorePrevious) {  // it waits for the next firing
      ChkOccurrences();
      EXPECT_EQ(probe.runs.load(), 0);
      Occur(occ);
      ChkOccurrences();
      EXPECT_EQ(probe.runs.load(), 1);
    } else {  // ran once, disarmed
      Occur(occ);
      ChkOccurrences();
      EXPECT_EQ(probe.runs.load(), 1);
    }
    DeallocOccurHdlr(h);
    DeallocOccur(occ);
  }
}

TEST_F(OccurTest, DeallocatedOccurrenceTimesOutItsHandlersAndArmingAgainAnswers69) {
  Probe probe;
  Occurrence occ = AllocOccur();
  OccurrenceHandler h = AllocOccurHdlr(occ, Count, ArgOf(&probe));
  ASSERT_EQ(OnOccurrence(h, 0), 0);
  EXPECT_EQ(HandlerTimedOut(h), 0);
  EXPECT_EQ(DeallocOccur(occ), 0);
  EXPECT_EQ(kx::OccFireCount(occ), -1);
  EXPECT_EQ(probe.runs.load(), 0);
  ChkOccurrences();
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(HandlerTimedOut(h), 1);

  // The handler outlives its occurrence, unbound.
  EXPECT_EQ(OnOccurrence(h, 0), occAlreadyHappened);
  EXPECT_EQ(probe.runs.load(), 2);
  EXPECT_EQ(OnOccurrenceWithTimeout(h, 1, 50), occAlreadyHappened);
  EXPECT_EQ(probe.runs.load(), 3);
  EXPECT_EQ(HandlerTimedOut(h), 1);

  // Bound to a new occurrence it works again; its "last seen" is reset, so
  // an occurrence that fired before the binding counts as fired since.
  Occurrence fresh = AllocOccur();
  Occur(fresh);
  EXPECT_EQ(BindOccurHdlr(h, fresh, Count, ArgOf(&probe)), 0);
  EXPECT_EQ(OnOccurrence(h, 0), 0);
  EXPECT_EQ(probe.runs.load(), 4);
  EXPECT_EQ(DeallocOccurHdlr(h), 0);
  EXPECT_EQ(DeallocOccur(fresh), 0);
}

TEST_F(OccurTest, TimeOutFiresAtItsDeadlineAndNotBefore) {
  FreezeClock();
  Probe probe;
  Occurrence occ = AllocOccur();
  OccurrenceHandler h = AllocOccurHdlr(occ, Count, ArgOf(&probe));
  ASSERT_EQ(OnOccurrenceWithTimeout(h, 0, 100), 0);
  AdvanceMs(99);
  kx::OccWaitTimerIdle();  // the timer thread has looked; its deadline has not come
  EXPECT_EQ(OccPending(0), 0);
  AdvanceMs(1);
  kx::OccWaitTimerIdle();
  EXPECT_NE(OccPending(0), 0);
  ChkOccurrences();
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(HandlerTimedOut(h), 1);

  // Armed again without a time-out and fired: the flag stays.
  ASSERT_EQ(OnOccurrence(h, 0), 0);
  Occur(occ);
  ChkOccurrences();
  EXPECT_EQ(probe.runs.load(), 2);
  EXPECT_EQ(HandlerTimedOut(h), 1);
  // Arming with a time-out clears it; fired before the deadline, the
  // time-out is gone with the firing.
  ASSERT_EQ(OnOccurrenceWithTimeout(h, 0, 10), 0);
  EXPECT_EQ(HandlerTimedOut(h), 0);
  Occur(occ);
  ChkOccurrences();
  EXPECT_EQ(probe.runs.load(), 3);
  AdvanceMs(20);
  kx::OccWaitTimerIdle();
  EXPECT_EQ(OccPending(0), 0);
  EXPECT_EQ(HandlerTimedOut(h), 0);

  // Arming again replaces the time-out; cancelling removes it.
  ASSERT_EQ(OnOccurrenceWithTimeout(h, 0, 10), 0);
  ASSERT_EQ(OnOccurrenceWithTimeout(h, 0, 40), 0);
  AdvanceMs(20);
  kx::OccWaitTimerIdle();
  EXPECT_EQ(OccPending(0), 0);
  EXPECT_EQ(CancelOnOccur(h), 0);
  AdvanceMs(40);
  kx::OccWaitTimerIdle();
  EXPECT_EQ(OccPending(0), 0);
  EXPECT_EQ(probe.runs.load(), 3);
  EXPECT_FALSE(RaisedLine("not in list"));
  DeallocOccurHdlr(h);
  DeallocOccur(occ);
}

TEST_F(OccurTest, TimeOutOnTheRealClockIsNeverEarly) {
  Worker worker;
  struct Stamp {
    std::atomic<std::int64_t> at{0};
  } stamp;
  auto note = [](int32 arg) -> int32 {
    FromArg<Stamp>(arg)->at = kxplat::MonotonicUs();
    return 0;
  };
  Occurrence occ = AllocOccur();
  OccurrenceHandler h = AllocOccurHdlr(occ, note, ArgOf(&stamp));
  std::int64_t armed = 0;
  worker.Run([&] {
    armed = kxplat::MonotonicUs();
    ASSERT_EQ(OnOccurrenceWithTimeout(h, 0, 30), 0);
  });
  ASSERT_TRUE(WaitFor([&] { return stamp.at.load() != 0; }));
  // The millisecond clock may tick just after the arming read it.
  EXPECT_GE(stamp.at.load() - armed, 29000);
  EXPECT_EQ(HandlerTimedOut(h), 1);
  DeallocOccurHdlr(h);
  DeallocOccur(occ);
}

TEST_F(OccurTest, TimedOccurrencesFireInTimeOrderAndCanMoveOrBeCancelled) {
  FreezeClock();
  uInt32 t0 = kxplat::TickCountMs();
  ThreeArmed t;
  std::vector<int> &log = t.log;
  Occurrence *occs = t.occs;
  EXPECT_EQ(OccurAtTime(occs[0], t0 + 30), 0);
  EXPECT_EQ(OccurAtTime(occs[1], t0 + 10), 0);
  EXPECT_EQ(OccurAtTime(occs[2], t0 + 20), 0);
  EXPECT_EQ(OccurAtTime(occs[2], t0 + 50), 0);  // moved after the others
  EXPECT_EQ(OccurAtTime(occs[0], t0 + 40), 0);  // moved, keeps its place
  ASSERT_TRUE(DueExactlyAfterMs(10));
  ChkOccurrences();
  EXPECT_EQ(log, (std::vector<int>{1}));
  AdvanceMs(30);  // t0 + 40
  kx::OccWaitTimerIdle();
  ASSERT_NE(OccPending(0), 0);
  ChkOccurrences();
  EXPECT_EQ(log, (std::vector<int>{1, 0}));
  EXPECT_EQ(CancelOccurAtTime(occs[2]), 0);
  AdvanceMs(20);
  kx::OccWaitTimerIdle();
  EXPECT_EQ(OccPending(0), 0);
  EXPECT_EQ(kx::OccFireCount(occs[2]), 2);
  EXPECT_EQ(kx::OccFireCount(occs[0]), 3);  // once only
}

TEST_F(OccurTest, InterruptSafePostsMergeAndAFullTableAnswers70) {
  kx::OccISTable *table = kx::OccInterruptTable();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(gISOccurTableHeader, table->header);
  Probe probe;
  Occurrence occ = AllocOccur();
  OccurrenceHandler h = AllocOccurHdlr(occ, Count, ArgOf(&probe));
  ASSERT_EQ(OnOccurrence(h, 0), 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(InterruptSafeOccur(occ), 0);
  EXPECT_EQ(kx::OccISReadyCount(), 1);
  EXPECT_NE(OccPending(5), 0);
  EXPECT_EQ(probe.runs.load(), 0);  // nothing happens before a drain
  ChkOccurrences();
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(kx::OccFireCount(occ), 3);

  // Fill every entry with a different occurrence.
  std::vector<Occurrence> many(kOccISTableEntries + 1);
  for (Occurrence &o : many) ASSERT_NE(o = AllocOccur(), 0);
  table->header[1] = 77;
  for (int i = 0; i < 1013; ++i) ASSERT_EQ(InterruptSafeOccur(many[i]), 0);
  EXPECT_EQ(table->header[1], 77);
  EXPECT_EQ(InterruptSafeOccur(many[1013]), 0);  // lands in entry 1013
  EXPECT_EQ(table->header[1], 0);
  for (int i = 1014; i < kOccISTableEntries; ++i) ASSERT_EQ(InterruptSafeOccur(many[i]), 0);
  EXPECT_EQ(InterruptSafeOccur(many[kOccISTableEntries]), occTableFull);
  EXPECT_EQ(InterruptSafeOccur(many[500]), 0);  // already waiting: merged
  ChkOccurrences();
  EXPECT_EQ(kx::OccISReadyCount(), 0);
  for (int i = 0; i < kOccISTableEntries; ++i) ASSERT_EQ(kx::OccFireCount(many[i]), 3) << i;
  EXPECT_EQ(kx::OccFireCount(many[kOccISTableEntries]), 2);
  EXPECT_EQ(InterruptSafeOccur(many[kOccISTableEntries]), 0);  // room again
  ChkOccurrences();
  for (Occurrence o : many) DeallocOccur(o);
  DeallocOccurHdlr(h);
  DeallocOccur(occ);
}

// A post interrupted between claiming its entry and storing its occurrence
// must not be consumed half-written, and ready posts behind free or
// half-written entries must still be found.
TEST_F(OccurTest, DrainTakesOnlyReadyEntriesAndScansTheWholeTable) {
  kx::OccISTable *table = kx::OccInterruptTable();
  Probe probes[4];
  Occurrence occs[4];
  OccurrenceHandler hs[4];
  for (int i = 0; i < 4; ++i) {
    occs[i] = AllocOccur();
    hs[i] = AllocOccurHdlr(occs[i], Count, ArgOf(&probes[i]));
  }
  auto arm = [&] {
    for (OccurrenceHandler h : hs) OnOccurrence(h, 0);
  };
  arm();
  int32 a = -1, c = -1;
  ASSERT_EQ(kx::OccISBeginPost(occs[0], &a), 0);  // A: claimed, not stored
  ASSERT_EQ(InterruptSafeOccur(occs[1]), 0);      // B
  ASSERT_EQ(kx::OccISBeginPost(occs[2], &c), 0);  // C: claimed, not stored
  ASSERT_EQ(InterruptSafeOccur(occs[3]), 0);      // D
  EXPECT_EQ(a, 0);
  EXPECT_EQ(c, 2);
  ChkOccurrences();
  EXPECT_EQ(table->entries[0].state, kx::kOccISWriting);
  EXPECT_EQ(table->entries[2].state, kx::kOccISWriting);
  EXPECT_EQ(table->entries[1].state, kx::kOccISFree);
  EXPECT_EQ(table->entries[3].state, kx::kOccISFree);
  EXPECT_EQ(probes[1].runs.load(), 1);
  EXPECT_EQ(probes[3].runs.load(), 1);
  EXPECT_EQ(probes[0].runs.load() + probes[2].runs.load(), 0);

  arm();
  kx::OccISEndPost(c, occs[2]);  // ready behind a free and a half-written entry
  ChkOccurrences();
  EXPECT_EQ(probes[2].runs.load(), 1);
  EXPECT_EQ(table->entries[0].state, kx::kOccISWriting);
  kx::OccISEndPost(a, occs[0]);
  ChkOccurrences();
  EXPECT_EQ(probes[0].runs.load(), 1);
  ChkOccurrences();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(kx::OccFireCount(occs[i]), 3) << "posted once, fired once: " << i;
    EXPECT_EQ(probes[i].runs.load(), 1) << i;
    DeallocOccurHdlr(hs[i]);
    DeallocOccur(occs[i]);
  }
}

TEST_F(OccurTest, BadCookiesAreRefusedWithTheJarsError) {
  Probe probe;
  Occurrence gone = AllocOccur();
  DeallocOccur(gone);
  Occurrence occ = AllocOccur();
  OccurrenceHandler goneH = AllocOccurHdlr(occ, Count, ArgOf(&probe));
  DeallocOccurHdlr(goneH);
  OccurrenceHandler h = AllocOccurHdlr(occ, Count, ArgOf(&probe));
  const Occurrence madeUp = 0x1234;

  struct Row {
    const char *what;
    std::function<MgErr()> call;
    MgErr want;
  };
  const Row rows[] = {
      {"Occur(0)", [] { return Occur(0); }, mgArgErr},
      {"Occur(gone)", [&] { return Occur(gone); }, mgArgErr},
      {"Occur(madeUp)", [&] { return Occur(madeUp); }, mgArgErr},
      {"DeallocOccur(0)", [] { return DeallocOccur(0); }, mgArgErr},
      {"DeallocOccur(gone)", [&] { return DeallocOccur(gone); }, mgArgErr},
      {"OnOccurrence(0)", [] { return OnOccurrence(0, 0); }, mgArgErr},
      {"OnOccurrence(gone)", [&] { return OnOccurrence(goneH, 0); }, mgArgErr},
      {"OnOccurrenceWithTimeout(gone)", [&] { return OnOccurrenceWithTimeout(goneH, 0, 5); }, mgArgErr},
      {"CancelOnOccur(0)", [] { return CancelOnOccur(0); }, mgArgErr},
      {"CancelOnOccur(gone)", [&] { return CancelOnOccur(goneH); }, mgArgErr},
      {"FireOccurHdlr(0)", [] { return FireOccurHdlr(0); }, mgArgErr},
      {"FireOccurHdlr(gone)", [&] { return FireOccurHdlr(goneH); }, mgArgErr},
      {"HandlerTimedOut(0)", [] { return HandlerTimedOut(0); }, 0},
      {"HandlerTimedOut(gone)", [&] { return HandlerTimedOut(goneH); }, 0},
      {"BindOccurHdlr(0)", [&] { return BindOccurHdlr(0, occ, Count, 0); }, mgArgErr},
      {"BindOccurHdlr(gone)", [&] { return BindOccurHdlr(goneH, occ, Count, 0); }, mgArgErr},
      {"BindOccurHdlr(h, gone occ)", [&] { return BindOccurHdlr(h, gone, Count, 0); }, mgArgErr},
      {"DeallocOccurHdlr(0)", [] { return DeallocOccurHdlr(0); }, mgArgErr},
      {"DeallocOccurHdlr(gone)", [&] { return DeallocOccurHdlr(goneH); }, mgArgErr},
      {"AllocOccurHdlr(gone occ)", [&] { return MgErr(AllocOccurHdlr(gone, Count, 0)); }, 0},
      {"OccurAtTime(gone)", [&] { return OccurAtTime(gone, 5); }, mgArgErr},
      {"OccurAtTime(0)", [] { return OccurAtTime(0, 5); }, mgArgErr},
      {"CancelOccurAtTime(gone)", [&] { return CancelOccurAtTime(gone); }, mgArgErr},
      {"OccFireIfValid(gone)", [&] { return OccFireIfValid(gone); }, 0},
      {"OccAliasContext(128, 0)", [] { return OccAliasContext(128, 0); }, mgArgErr},
      {"OccAliasContext(0, -1)", [] { return OccAliasContext(0, -1); }, mgArgErr},
      {"OccSetContextEvent(128)", [] { return OccSetContextEvent(128, nullptr); }, mgArgErr},
      {"OccPending(500)", [] { return OccPending(500); }, 0},
  };
  for (const Row &r : rows) EXPECT_EQ(r.call(), r.want) << r.what;

  // The refused binding left the handler on its occurrence.
  ASSERT_EQ(OnOccurrence(h, 0), 0);
  Occur(occ);
  ChkOccurrences();
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 0);
  DeallocOccurHdlr(h);
  DeallocOccur(occ);
}

TEST_F(OccurTest, OutOfMemoryLeavesTheHandlerArmed) {
  kxplat::Pool *pool = MemZoneRecord(kAZZone)->pool;
  Probe probe;
  Occurrence occ = AllocOccur();
  OccurrenceHandler h = AllocOccurHdlr(occ, Count, ArgOf(&probe));
  ASSERT_EQ(OnOccurrence(h, 0), 0);
  kxplat::PoolFailAfter(pool, 0);
  MgErr fired = Occur(occ);
  kxplat::PoolFailAfter(pool, -1);
  EXPECT_EQ(fired, mFullErr);
  ChkOccurrences();
  EXPECT_EQ(probe.runs.load(), 0);  // not queued ...
  EXPECT_EQ(Occur(occ), 0);         // ... and still armed
  ChkOccurrences();
  EXPECT_EQ(probe.runs.load(), 1);

  FreezeClock();
  kxplat::PoolFailAfter(pool, 0);
  MgErr armed = OnOccurrenceWithTimeout(h, 0, 10);
  kxplat::PoolFailAfter(pool, -1);
  EXPECT_EQ(armed, mFullErr);
  AdvanceMs(50);
  kx::OccWaitTimerIdle();
  EXPECT_EQ(OccPending(0), 0);  // no time-out was recorded
  Occur(occ);
  ChkOccurrences();
  EXPECT_EQ(probe.runs.load(), 2);  // but it was armed
  ClearMemFull();
  DeallocOccurHdlr(h);
  DeallocOccur(occ);
}

// A callback that arms, fires and schedules again, and waits for another
// thread that needs the occurrence locks: it can only finish when no lock
// is held around it, and the locks' order is checked on every take.
struct Rearm {
  OccurrenceHandler h = 0;
  Occurrence occ = 0;
  Occurrence other = 0;
  int runs = 0;
  bool otherThreadDone = true;
};

void FireFromAnotherThread(void *arg) {
  auto *r = static_cast<Rearm *>(arg);
  Occur(r->other);
  OccurAtTime(r->other, kxplat::TickCountMs() + 100000);
  CancelOccurAtTime(r->other);
  ChkOccurrences();
}

int32 RearmAndFire(int32 arg) {
  auto *r = FromArg<Rearm>(arg);
  ++r->runs;
  ThreadRec *t = nullptr;
  if (ThThreadCreate(&t, FireFromAnotherThread, r) == 0) {
    kx::SetThreadEndWaitMs(5000);
    ThThreadDestroy(t);  // waits for it; its record stays when it hangs
    kx::SetThreadEndWaitMs(10000);
    if (RaisedLine("has not ended")) r->otherThreadDone = false;
  }
  if (r->runs < 3) {
    EXPECT_EQ(OnOccurrenceWithTimeout(r->h, 0, 100000), 0);
    EXPECT_EQ(OccurAtTime(r->occ, kxplat::TickCountMs() + 100000), 0);
    EXPECT_EQ(CancelOccurAtTime(r->occ), 0);
    EXPECT_EQ(Occur(r->occ), 0);
  }
  return 0;
}

TEST_F(OccurTest, CallbacksRunWithNoOccurrenceLockHeld) {
  Rearm r;
  r.occ = AllocOccur();
  r.other = AllocOccur();
  r.h = AllocOccurHdlr(r.occ, RearmAndFire, ArgOf(&r));
  ASSERT_EQ(OnOccurrence(r.h, 0), 0);
  Occur(r.occ);
  ChkOccurrences();  // the re-armed, re-fired handler runs in this same call
  EXPECT_EQ(r.runs, 3);
  EXPECT_TRUE(r.otherThreadDone);
  ChkOccurrences();
  EXPECT_EQ(r.runs, 3);
  // The immediate calls of arming run unlocked too.
  r.runs = 2;
  Occur(r.occ);
  EXPECT_EQ(OnOccurrence(r.h, 0), 0);
  EXPECT_EQ(r.runs, 3);
  EXPECT_TRUE(r.otherThreadDone);
  EXPECT_FALSE(RaisedLine("not in list"));
  DeallocOccurHdlr(r.h);
  DeallocOccur(r.occ);
  DeallocOccur(r.other);
}

// ---- Many threads at once ----

// Each poster owns handlers armed on the consumer threads and posts to a
// handler's occurrence only after the handler has run and armed itself
// again, so every post must give exactly one run: a lost post stalls that
// handler (the poster gives up at the deadline), a post delivered twice
// runs it once more than posted. A handler that has run hands itself back
// to its poster through the poster's ready list.
// A deadlock would leave threads stuck inside the engine, where no
// deadline check can reach them: the watchdog ends the process instead.
class Watchdog {
 public:
  explicit Watchdog(int seconds)
      : thread_([this, seconds] {
          if (!finished_.Wait(seconds * 1000)) {
            std::fprintf(stderr, "stress test still running after %d s: deadlock\n", seconds);
            std::_Exit(3);
          }
        }) {}
  ~Watchdog() { Stop(); }
  void Stop() {
    finished_.Set();
    if (thread_.joinable()) thread_.join();
  }

 private:
  kxplat::Event finished_{true, false};
  std::thread thread_;
};

struct StressHandler;
struct Poster {
  std::mutex m;
  std::vector<StressHandler *> ready;  // under m
  kxplat::Event wake{false, false};
  int posts = 0;
  int target = 0;
  std::int64_t deadlineUs = 0;
  std::atomic<bool> done{false};
};

struct StressHandler {
  Poster *poster = nullptr;
  Occurrence occ = 0;
  OccurrenceHandler h = 0;
  std::int32_t ownerId = 0;
  std::atomic<int> runs{0};
  std::atomic<int> posts{0};
  std::atomic<int> wrongThread{0};
  std::atomic<int> rearmErrors{0};
};

// The poster is woken once a few handlers are back (it also looks every
// millisecond), so that it posts in batches rather than one at a time.
void HandBack(StressHandler *s) {
  bool wake;
  {
    std::lock_guard<std::mutex> g(s->poster->m);
    s->poster->ready.push_back(s);
    wake = s->poster->ready.size() == 8;
  }
  if (wake) s->poster->wake.Set();
}

int32 StressCallback(int32 arg) {
  auto *s = FromArg<StressHandler>(arg);
  if (kxplat::CurrentThreadId() != s->ownerId) ++s->wrongThread;
  ++s->runs;
  if (OnOccurrence(s->h, 0) != 0) ++s->rearmErrors;
  HandBack(s);
  return 0;
}

// Every other post is interrupt-safe. A full table (every entry waiting
// for a drain) is a valid answer: the handler is posted again later.
void PosterMain(void *arg) {
  auto *p = static_cast<Poster *>(arg);
  std::vector<StressHandler *> batch;
  while (p->posts < p->target && kxplat::MonotonicUs() < p->deadlineUs) {
    {
      std::lock_guard<std::mutex> g(p->m);
      batch.swap(p->ready);
    }
    if (batch.empty()) {
      p->wake.Wait(1);
      continue;
    }
    std::vector<StressHandler *> again;
    for (StressHandler *s : batch) {
      if (p->posts == p->target) break;
      MgErr err = (p->posts & 1) ? InterruptSafeOccur(s->occ) : Occur(s->occ);
      if (err == occTableFull) {
        again.push_back(s);
        continue;
      }
      ++s->posts;
      ++p->posts;
    }
    batch.clear();
    if (!again.empty()) {
      std::lock_guard<std::mutex> g(p->m);
      p->ready.insert(p->ready.end(), again.begin(), again.end());
    }
  }
  p->done = true;
}

// The main loop's stand-in: interrupt-safe posts wake the first consumer,
// whose ChkOccurrences drains the table (the other drains it too whenever
// it looks for its own handlers).
std::atomic<Worker *> gMainLoop{nullptr};
void WakeMainLoop() {
  if (Worker *w = gMainLoop.load()) ThEventSignal(w->Event());
}

// The timer's own traffic beside the posters: a handler that times out
// every millisecond and an occurrence scheduled a millisecond ahead, each
// re-arming itself from its callback.
struct TimerLoad {
  OccurrenceHandler timeoutH = 0;
  Occurrence timeoutOcc = 0;
  OccurrenceHandler timedH = 0;
  Occurrence timedOcc = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> timeouts{0};
  std::atomic<int> timed{0};
};

int32 TimeoutAgain(int32 arg) {
  auto *t = FromArg<TimerLoad>(arg);
  ++t->timeouts;
  if (!t->stop) OnOccurrenceWithTimeout(t->timeoutH, 0, 1);
  return 0;
}

int32 TimedAgain(int32 arg) {
  auto *t = FromArg<TimerLoad>(arg);
  ++t->timed;
  if (!t->stop) {
    OnOccurrence(t->timedH, 0);
    OccurAtTime(t->timedOcc, kxplat::TickCountMs() + 1);
  }
  return 0;
}

TEST_F(OccurTest, EightThreadsPostingConcurrentlyAreDeliveredExactlyOnce) {
  // 8 posters of 10^5 posts each (10^4 in the default run; in full under
  // the label "stress"), half of them interrupt-safe, to 64 handlers each on
  // two consumer threads; the whole run has a deadline, so a lost post or a
  // deadlock ends it with a failure rather than a hang.
  constexpr int kPosters = 8;
  const int kPostsEach = kxtest::StressScale(100000, 10000);
  constexpr int kHandlersEach = 64;
  Worker consumerA, consumerB, timerUser;
  gMainLoop = &consumerA;
  OccSetMainLoopWakeProc(WakeMainLoop);

  constexpr int kBoundSeconds = 120;
  Watchdog watchdog(kBoundSeconds + 30);

  std::vector<Poster> posters(kPosters);
  std::vector<StressHandler> handlers(kPosters * kHandlersEach);
  std::int64_t deadline = kxplat::MonotonicUs() + kBoundSeconds * 1000000LL;
  for (int p = 0; p < kPosters; ++p) {
    posters[p].target = kPostsEach;
    posters[p].deadlineUs = deadline;
    for (int k = 0; k < kHandlersEach; ++k) {
      StressHandler &s = handlers[p * kHandlersEach + k];
      Worker &owner = k & 1 ? consumerB : consumerA;
      s.poster = &posters[p];
      s.occ = AllocOccur();
      s.h = AllocOccurHdlr(s.occ, StressCallback, ArgOf(&s));
      s.ownerId = owner.Id();
      owner.Run([&] { EXPECT_EQ(OnOccurrence(s.h, 0), 0); });
      posters[p].ready.push_back(&s);
    }
  }

  TimerLoad load;
  load.timeoutOcc = AllocOccur();
  load.timedOcc = AllocOccur();
  load.timeoutH = AllocOccurHdlr(load.timeoutOcc, TimeoutAgain, ArgOf(&load));
  load.timedH = AllocOccurHdlr(load.timedOcc, TimedAgain, ArgOf(&load));
  timerUser.Run([&] {
    OnOccurrenceWithTimeout(load.timeoutH, 0, 1);
    OnOccurrence(load.timedH, 0);
    OccurAtTime(load.timedOcc, kxplat::TickCountMs() + 1);
  });

  std::vector<ThreadRec *> threads(kPosters);
  for (int p = 0; p < kPosters; ++p)
    ASSERT_EQ(ThThreadCreate(&threads[p], PosterMain, &posters[p]), 0);
  for (int p = 0; p < kPosters; ++p) {
    while (!posters[p].done) kxplat::SleepMs(5);
    ThThreadDestroy(threads[p]);
  }
  // The last posts are delivered within the deadline too.
  auto allDelivered = [&] {
    for (StressHandler &s : handlers)
      if (s.runs.load() < s.posts.load()) return false;
    return true;
  };
  bool delivered = WaitFor(allDelivered, 20000);
  load.stop = true;

  watchdog.Stop();

  int totalPosts = 0;
  for (Poster &p : posters) totalPosts += p.posts;
  EXPECT_EQ(totalPosts, kPosters * kPostsEach) << "a post was lost: a handler stalled";
  EXPECT_TRUE(delivered);
  for (StressHandler &s : handlers) {
    EXPECT_EQ(s.runs.load(), s.posts.load());
    EXPECT_EQ(s.wrongThread.load(), 0);
    EXPECT_EQ(s.rearmErrors.load(), 0);
  }
  EXPECT_GT(load.timeouts.load(), 0);
  EXPECT_GT(load.timed.load(), 0);
  EXPECT_FALSE(RaisedLine("Handler called Immediately"));
  EXPECT_FALSE(RaisedLine("not in list"));
  EXPECT_FALSE(RaisedLine("Bad occhandler"));

  timerUser.Run([&] {
    CancelOnOccur(load.timeoutH);
    CancelOccurAtTime(load.timedOcc);
  });
  OccSetMainLoopWakeProc(nullptr);
  gMainLoop = nullptr;
  for (StressHandler &s : handlers) {
    DeallocOccurHdlr(s.h);
    DeallocOccur(s.occ);
  }
  DeallocOccurHdlr(load.timeoutH);
  DeallocOccurHdlr(load.timedH);
  DeallocOccur(load.timeoutOcc);
  DeallocOccur(load.timedOcc);
}

// A fresh manager, as a start-up makes it: no timer thread yet.
void RestartOccurrences() {
  ExitOccurrences();
  ASSERT_EQ(InitOccurrences(), 0);
  ASSERT_EQ(kx::OccTimerThreadStarts(), 0);
}

// The timer thread is started by the first time-out or timed occurrence,
// not by the start: what needs no timer makes none, a stop without one
// returns at once, and a thread that cannot start refuses the schedule.
TEST_F(OccurTest, TheTimerThreadStartsWithTheFirstScheduleOnly) {
  RestartOccurrences();
  Probe probe;
  Occurrence occ = AllocOccur();
  OccurrenceHandler h = AllocOccurHdlr(occ, Count, ArgOf(&probe));
  // Untimed work, an arming without a time-out and a cancel of nothing.
  ASSERT_EQ(OnOccurrence(h, 0), 0);
  Occur(occ);
  ChkOccurrences();
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(OnOccurrenceWithTimeout(h, 0, -1), 0);
  EXPECT_EQ(CancelOccurAtTime(occ), 0);
  EXPECT_EQ(CancelOnOccur(h), 0);
  kx::OccWaitTimerIdle();  // no thread: nothing to wait for
  EXPECT_EQ(kx::OccTimerThreadStarts(), 0);
  DeallocOccurHdlr(h);
  DeallocOccur(occ);
  // A stop with no thread returns, and the manager starts again.
  RestartOccurrences();

  FreezeClock();
  occ = AllocOccur();
  h = AllocOccurHdlr(occ, Count, ArgOf(&probe));
  // The thread cannot start: the schedule is refused and nothing fires.
  kxplat::Pool *pool = MemZoneRecord(kAZZone)->pool;
  kxplat::PoolFailAfter(pool, 0);
  MgErr refused = OccurAtTime(occ, kxplat::TickCountMs() + 10);
  kxplat::PoolFailAfter(pool, -1);
  ClearMemFull();
  EXPECT_EQ(refused, mFullErr);
  EXPECT_EQ(kx::OccTimerThreadStarts(), 0);
  AdvanceMs(20);
  kx::OccWaitTimerIdle();
  EXPECT_EQ(kx::OccFireCount(occ), 2);

  // The next schedule starts it, and the occurrence fires at its time.
  ASSERT_EQ(OnOccurrence(h, 0), 0);
  ASSERT_EQ(OccurAtTime(occ, kxplat::TickCountMs() + 10), 0);
  EXPECT_EQ(kx::OccTimerThreadStarts(), 1);
  ASSERT_TRUE(DueExactlyAfterMs(10));
  ChkOccurrences();
  EXPECT_EQ(probe.runs.load(), 2);
  // A time-out is served by the same thread.
  ASSERT_EQ(OnOccurrenceWithTimeout(h, 0, 5), 0);
  AdvanceMs(5);
  kx::OccWaitTimerIdle();
  ChkOccurrences();
  EXPECT_EQ(probe.runs.load(), 3);
  EXPECT_EQ(HandlerTimedOut(h), 1);
  EXPECT_EQ(kx::OccTimerThreadStarts(), 1);
  DeallocOccurHdlr(h);
  DeallocOccur(occ);
  // A stop with the thread started (on the real clock, which its last wait
  // needs), and a start after it without one.
  kxplat::ClearFakeClock();
  RestartOccurrences();
}

// Threads scheduling the first time-outs and timed occurrences at the same
// moment start one timer thread between them, and everything they
// scheduled comes due on it.
TEST_F(OccurTest, FirstSchedulesAtOnceStartOneTimerThread) {
  constexpr int kRounds = 8;
  constexpr int kPlain = 3;  // threads scheduling timed occurrences
  for (int round = 0; round < kRounds; ++round) {
    RestartOccurrences();
    FreezeClock();
    Worker a(false), b(false);
    Worker *workers[] = {&a, &b};
    Occurrence timed[kPlain];
    for (Occurrence &o : timed) o = AllocOccur();
    Occurrence armedOn = AllocOccur();
    OccurrenceHandler hs[2];
    for (OccurrenceHandler &h : hs) h = AllocOccurHdlr(armedOn, nullptr, 0);
    const uInt32 at = kxplat::TickCountMs() + 5;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    auto waitGo = [&] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kPlain; ++i)
      threads.emplace_back([&, i] {
        waitGo();
        EXPECT_EQ(OccurAtTime(timed[i], at), 0);
      });
    for (int i = 0; i < 2; ++i)
      threads.emplace_back([&, i] {
        workers[i]->Run([&, i] {
          waitGo();
          EXPECT_EQ(OnOccurrenceWithTimeout(hs[i], 0, 5), 0);
        });
      });
    while (ready.load() < kPlain + 2) std::this_thread::yield();
    go = true;
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(kx::OccTimerThreadStarts(), 1) << "round " << round;
    AdvanceMs(5);
    kx::OccWaitTimerIdle();
    for (Occurrence o : timed) EXPECT_EQ(kx::OccFireCount(o), 3) << "round " << round;
    for (OccurrenceHandler h : hs) EXPECT_EQ(HandlerTimedOut(h), 1) << "round " << round;
    for (int i = 0; i < 2; ++i) workers[i]->Run([] { ChkOccurrences(); });
    for (OccurrenceHandler h : hs) DeallocOccurHdlr(h);
    for (Occurrence o : timed) DeallocOccur(o);
    DeallocOccur(armedOn);
    a.Stop();
    b.Stop();
    kxplat::ClearFakeClock();
  }
  RestartOccurrences();
}

// Runs last: aliasing cannot be undone, so the manager is restarted after
// it, which maps every slot to itself again.
TEST_F(OccurTest, ZZAliasedSlotsShareAContextUntilRestart) {
  Worker worker(false);
  Probe probe;
  Occurrence occ = AllocOccur();
  OccurrenceHandler h = AllocOccurHdlr(occ, Count, ArgOf(&probe));
  ASSERT_EQ(OccAliasContext(worker.Slot(), 0), 0);
  worker.Run([&] { EXPECT_EQ(OnOccurrence(h, 0), 0); });
  Occur(occ);
  EXPECT_NE(OccPending(0), 0);
  EXPECT_EQ(OccPending(worker.Slot()), 0);
  ChkOccurrences();  // the main thread runs the shared context
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(probe.slot.load(), 0);
  DeallocOccurHdlr(h);
  DeallocOccur(occ);

  // Stop, with something left scheduled and queued, then start again.
  Occurrence left = AllocOccur();
  OccurAtTime(left, kxplat::TickCountMs() + 100000);
  OccurrenceHandler lh = AllocOccurHdlr(left, Count, ArgOf(&probe));
  OnOccurrenceWithTimeout(lh, 0, 100000);
  worker.Stop();
  ExitOccurrences();
  EXPECT_EQ(kx::OccInterruptTable(), nullptr);
  EXPECT_EQ(gISOccurTableHeader, nullptr);
  EXPECT_EQ(InterruptSafeOccur(left), 0);  // no table: nothing to do
  EXPECT_EQ(Occur(left), mgArgErr);
  EXPECT_EQ(ChkOccurrences(), 0);

  // The setting is read at the start.
  EXPECT_EQ(OccHardWaitTimeCritical(), 0);
  std::string folder_text = kxtest::TempRoot() + "/kxoccXXXXXX";
  char *folder = folder_text.data();
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string ini = std::string(folder) + "/kx.ini";
  std::ofstream(ini) << "[Kestrix]\nHardWaitTimeCritical=True\n";
  char pref[] = "-pref";
  char *argv[] = {pref, ini.data()};
  CfgInit(2, argv);
  ASSERT_EQ(InitOccurrences(), 0);
  EXPECT_EQ(OccHardWaitTimeCritical(), 1);
  std::filesystem::remove_all(folder);
  Worker again(false);
  Occurrence o2 = AllocOccur();
  OccurrenceHandler h2 = AllocOccurHdlr(o2, Count, ArgOf(&probe));
  again.Run([&] { OnOccurrence(h2, 0); });
  Occur(o2);
  EXPECT_EQ(OccPending(0), 0);
  EXPECT_NE(OccPending(again.Slot()), 0);
  again.Run([] { ChkOccurrences(); });
  EXPECT_EQ(probe.runs.load(), 2);
  EXPECT_EQ(probe.slot.load(), again.Slot());
  DeallocOccurHdlr(h2);
  DeallocOccur(o2);
}

}  // namespace

namespace {

// The timer thread clears its running word and then signals that it ended;
// a stop that trusted the word freed the event under that signal
// (the signal then meets a freed record: AddressSanitizer reports it, or the
// record's cleared tag raises an assertion).
TEST(OccurrenceStop, AStopWaitsForTheTimerThreadsLastSignal) {
  // The thread clears its word before the stop looks at it, and signals
  // only afterwards.
  static std::atomic<bool> left;
  left = false;
  kx::OccSetTimerStopHooks(
      [] {
        for (int32 i = 0; i < 400 && !left.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      },
      [] {
        left = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
      });
  // Something scheduled, so that the timer thread is running.
  Occurrence later = AllocOccur();
  ASSERT_EQ(OccurAtTime(later, kxplat::TickCountMs() + 100000), 0);
  ASSERT_EQ(kx::OccTimerThreadStarts(), 1);
  kx::ClearRaisedFailures();
  ExitOccurrences();
  kx::OccSetTimerStopHooks(nullptr, nullptr);
  EXPECT_TRUE(left.load());
  EXPECT_TRUE(kx::RaisedFailures().empty()) << "the ending signal found its event gone";
  ASSERT_EQ(InitOccurrences(), 0);
  Occurrence occ = AllocOccur();
  ASSERT_NE(occ, Occurrence(0));
  EXPECT_EQ(Occur(occ), 0);
  DeallocOccur(occ);
}

}  // namespace

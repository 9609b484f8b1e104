/*
 * Exercises the execution system: how slots resolve to one another, when their threads start and
 * stop, how time slices share a thread and how the configuration is read and written. The tests
 * queue elements whose code is a small C++ function that counts iterations, spins or blocks, then
 * watch shared counters, the trace and the contexts. An EngineRun brings the engine up with chosen
 * settings for the length of a scope, so data spaces are declared after it and go away first. The
 * user-interface slot has no thread of its own here: the test's thread runs it by calling
 * ExecThreadMain on context 0. Where exact slices matter, a fake clock and ticks made by the
 * running code replace real time.
 */
#include "kxexec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "exectest.h"
#include "kxuserevents.h"
#include "kxdevmgr.h"
#include "mgmemory.h"

namespace {

using exectest::EngineRun;
using exectest::TestDS;

const auto *gEnv = testing::AddGlobalTestEnvironment(new exectest::ManagersEnv);

// Searches the debug lines recorded so far for a substring; failures of other kinds are passed
// over.
bool RaisedLine(const std::string &text) {
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::DebugLine && f.text.find(text) != std::string::npos) return true;
  return false;
}

// Holds the clock at a fixed start for a scope, and the destructor restores real time even when an
// ASSERT leaves the test early.
class FakeClock {
 public:
  FakeClock() { kxplat::SetFakeClock(1000000, 0); }
  ~FakeClock() { kxplat::ClearFakeClock(); }
};

// ---- C++ clumps ----
// Data words: 0 iterations left, 1 id, 2 tick once per iteration.

std::mutex gTraceLock;
// Written under gTraceLock, because several engine threads may append at once.
std::vector<int32> gTrace;
std::atomic<int32> gFinished{0};
std::atomic<int32> gIterations{0};
// The iteration after which input arrives for the user-interface thread (a
// user event in the open queue); 0: none does.
std::atomic<int32> gInputAfter{0};

// Returning null means the element is finished; returning an address asks to be resumed there in a
// later slice. Progress is kept in the data words, so a resumed call carries on where it stopped.
// The finish test comes before the slice test, so an element that ends just as its slice runs out
// is not queued again. The iteration count must start at 1 or more, because it is decremented
// before it is compared with 0.
extern "C" __attribute__((regparm(1))) CodeAddr CountingClump(QElement *qe) {
  int32 *d = reinterpret_cast<int32 *>(DSData(qe->dsPtr));
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(gTraceLock);
      gTrace.push_back(d[1]);
    }
    // The count is at least 1 once incremented, so a gInputAfter of 0 matches no iteration.
    if (++gIterations == gInputAfter) PostUserEvent(-2, kUEVIMgrWakeUp, 0, 0, 0, 0, 0, 0, 0);
    if (--d[0] == 0) {
      gFinished++;
      return nullptr;
    }
    // Ticking from inside the loop makes one iteration cost one tick, so a quantum of 2 means
    // exactly two iterations.
    if (d[2]) DevMgrTick();
    // Another thread may count the slice down, hence the atomic read through slicePtr, which can
    // lead to the context's own word or to the shared one.
    if (__atomic_load_n(qe->ec->slicePtr, __ATOMIC_SEQ_CST) == 0) return reinterpret_cast<CodeAddr>(&CountingClump);
  }
}

void ResetTrace() {
  std::lock_guard<std::mutex> lk(gTraceLock);
  gTrace.clear();
  gFinished = 0;
  gIterations = 0;
}

// The element must not be in a queue when this runs, since its link is cleared and its code and
// counters are overwritten.
void Prepare(TestDS &t, int32 id, int32 iterations, bool tick) {
  t.data()[0] = iterations;
  t.data()[1] = id;
  t.data()[2] = tick;
  t.go()->pc = reinterpret_cast<CodeAddr>(&CountingClump);
  t.go()->next = nullptr;
}

// Polls once a millisecond and returns false on timeout. The condition is called repeatedly and
// may do work of its own, as the test with many elements relies on.
template <class F>
bool WaitFor(F cond, int32 ms = 20000) {
  const std::int64_t end = kxplat::MonotonicUs() + std::int64_t(ms) * 1000;
  while (!cond()) {
    if (kxplat::MonotonicUs() > end) return false;
    kxplat::SleepMs(1);
  }
  return true;
}

TEST(ExecSlots, NamesAndPresets) {
  struct Row {
    int32 slot;
    const char *name;
    int32 fallback;
    int32 priority;
  };
  // The names differ in the case of their endings ("ESys", "Esys") and are compared exactly.
  // Within a system the fallback leads towards the normal slot, as 8 to 7 or 1 to 2, and a further
  // system's normal slot, such as 12, falls back to slot 2.
  const Row rows[] = {
      {0, "userInterfaceESys", 0, 1},          {1, "backGroundPriorityESys", 2, 0},
      {3, "aboveNormalPriorityEsys", 2, 2},     {4, "highPriorityEsys", 3, 3},
      {5, "timeCriticalPriorityESys", 4, 4},    {8, "InstrIOAboveNormalPriorityEsys", 7, 2},
      {12, "DAQNormalPriorityESys", 2, 1},      {19, "Other1HighPriorityEsys", 18, 3},
      {25, "Other2TimeCriticalPriorityESys", 24, 4},
  };
  for (const Row &r : rows) {
    EXPECT_STREQ(ExecSlotAt(r.slot).name, r.name);
    EXPECT_EQ(ExecSlotAt(r.slot).fallbackSlot, r.fallback) << r.slot;
    EXPECT_EQ(ExecSlotAt(r.slot).thPriority, r.priority) << r.slot;
  }
}

TEST(ExecSlots, ResolutionByConfiguration) {
  struct Case {
    const char *what;
    int32 master;
    std::map<int32, int32> slots;
    std::map<int32, int32> resolved;  // slot -> expected resolved slot
    int32 active;
  };
  // A slot that is off follows its fallbacks until one is active: with 8 and 9 off, 9 goes through
  // 8 to 7. With the whole I/O system off it goes on to 2. With 2 off as well, it takes the
  // standard slot of its own priority, so 9 gives 4 and 8 gives 3, while 7 ends at 0. The default
  // count of 21 is the user-interface slot plus four slots in each of five systems. Slot values
  // count only under a master of -1, so the 0 for slot 9 is ignored under 1.
  const Case cases[] = {
      {"defaults", -2, {}, {{1, 2}, {2, 2}, {6, 7}, {9, 9}, {11, 12}, {16, 17}, {21, 22}, {25, 25}}, 21},
      {"master keeps presets", 1, {{9, 0}}, {{9, 9}, {1, 2}}, 21},
      {"io high and above-normal off", -1, {{8, 0}, {9, 0}}, {{9, 7}, {8, 7}, {10, 10}, {6, 7}}, 19},
      {"io system off", -1, {{6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}}, {{9, 2}, {6, 2}, {10, 2}}, 17},
      {"io and standard normal off",
       -1,
       {{2, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}},
       {{9, 4}, {8, 3}, {7, 0}, {6, 0}, {1, 0}, {10, 5}, {2, 0}, {3, 3}},
       16},
      {"background thread", -1, {{1, 1}, {16, 2}}, {{1, 1}, {16, 16}, {21, 22}}, 23},
  };
  for (const Case &c : cases) {
    EngineRun run(c.master, c.slots);
    ASSERT_EQ(run.err, 0) << c.what;
    EXPECT_EQ(ExecNumActiveSlots(), c.active) << c.what;
    EXPECT_TRUE(ExecMultiThreaded()) << c.what;
    for (auto [slot, want] : c.resolved) EXPECT_EQ(ExecSlotResolved(slot), want) << c.what << " slot " << slot;
    // Each system's five slots are consecutive, so the slot is the system's first plus the
    // priority: system 2 at priority 3 is 6 + 3 = 9. Column 0 is the user-interface slot at each
    // priority.
    const int32 firstSlot[6] = {0, 1, 6, 11, 16, 21};
    for (int32 p = 0; p < 5; p++) {
      EXPECT_EQ(ExecSlotMapRow(p)[0], 0);
      for (int32 e = 1; e < 6; e++) EXPECT_EQ(ExecSlotMapRow(p)[e], ExecSlotResolved(firstSlot[e] + p));
    }
    EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0) << c.what;
  }
}

TEST(ExecSlots, MasterZeroIsSingleThreaded) {
  // The value given for slot 7 must have no effect, because a master of 0 puts everything on one
  // thread.
  EngineRun run(0, {{7, 3}});
  ASSERT_EQ(run.err, 0);
  EXPECT_FALSE(ExecMultiThreaded());
  EXPECT_EQ(ExecNumActiveSlots(), 1);
  EXPECT_EQ(ExecTotalThreads(), 1);
  EXPECT_EQ(ExecNumContexts(), 1);
  for (int32 slot = 0; slot < kNumExecSlots; slot++) EXPECT_EQ(ExecSlotResolved(slot), 0) << slot;
  PrEQ *q = ExecPrEQAt(0);
  ASSERT_NE(q, nullptr);
  // A single thread needs no queue lock, so code that takes qRights has to allow for null.
  EXPECT_EQ(q->qRights, nullptr);
  EXPECT_EQ(q->qeAvail, DevMgrMainLoopEvent());  // the main loop's event and nothing else
  EXPECT_NE(q->qeAvail, nullptr);
  // Here the context counts on the shared slice word; in the multithreaded setup each engine
  // context points at its own.
  EXPECT_EQ(ExecContextAt(0)->slicePtr, SharedSliceWord());
  EXPECT_EQ(ExecCurrentContext(), ExecContextAt(0));
  EXPECT_EQ(ExecEngineAnchor()->contexts[0], ExecContextAt(0));
}

TEST(ExecSlots, DefaultsGiveOneThreadPerProcessorStartedWithTheSlotsFirstWork) {
  // The count is compared with this starting value, not with 0, because an earlier test may have
  // left a thread behind.
  const int32 before = ExecComThreadCount();
  for (int32 p : {1, 2}) {
    {
      EngineRun run(-2, {}, p);
      ASSERT_EQ(run.err, 0);
      // One user-interface thread plus p threads for each of the 20 other active slots: 21 for p =
      // 1 and 41 for p = 2.
      EXPECT_EQ(ExecTotalThreads(), 1 + 20 * p);
      EXPECT_EQ(ExecNumContexts(), 1 + 20 * p);
      for (int32 i = 1; i < ExecNumContexts(); i++) {
        ExecContext *c = ExecContextAt(i);
        EXPECT_EQ(c->started, 0);
        EXPECT_EQ(c->thread, nullptr) << "no thread before its slot has work";
        EXPECT_EQ(c->slicePtr, &c->slice);
        EXPECT_EQ(c->prEQ->nThreads, p);
        EXPECT_NE(c->prEQ->qRights, nullptr);
        EXPECT_NE(c->prEQ->qeAvail, nullptr);
      }
      EXPECT_EQ(ExecComThreadCount(), before);
      // Work for the standard normal slot starts its threads, and only them.
      ResetTrace();
      TestDS t(1, 8, kEClassNormal);
      Prepare(t, 1, 1, false);
      EnQRunQ(t.go());
      EXPECT_TRUE(WaitFor([] { return gFinished.load() == 1; }));
      const ExecSlotRow &normal = ExecSlotAt(2);
      for (int32 i = 1; i < ExecNumContexts(); i++) {
        // A slot's contexts are consecutive, so the normal slot owns the p indices that begin at
        // firstContext.
        const bool ofNormal = i >= normal.firstContext && i < normal.firstContext + p;
        EXPECT_EQ(ExecContextAt(i)->started, ofNormal ? 1 : 0) << "context " << i;
      }
      EXPECT_EQ(ExecComThreadCount(), before + p);
      // The test's own thread is the user-interface thread; another runs no VI code.
      EXPECT_EQ(ExecCurrentContext(), ExecContextAt(0));
      ThreadRec *other = nullptr;
      // Static, because the thread routine is a plain function pointer and its lambda cannot
      // capture. It is preset to a real context, so the null read afterwards must have been
      // written by the other thread.
      static std::atomic<ExecContext *> seen;
      seen = ExecContextAt(0);
      ASSERT_EQ(ThThreadCreate(&other, [](void *) { seen = ExecCurrentContext(); }, nullptr), 0);
      ThThreadDispose(other);
      EXPECT_EQ(seen.load(), nullptr);
    }
    EXPECT_EQ(ExecComThreadCount(), before);
    EXPECT_FALSE(ExecStarted());
    EXPECT_EQ(ExecEngineAnchor()->prEQs, nullptr);
    EXPECT_TRUE(RaisedLine("FINISH EXEC: Completed") || !kx::Debugging());
  }
}

// Threads that queue work at once for slots whose threads have not started:
// each slot starts its threads once, the slots without work start none, and
// no element is lost.
TEST(ExecSlots, SlotsStartTheirThreadsOnceUnderConcurrentEnqueues) {
  const int32 before = ExecComThreadCount();
  {
    EngineRun run(-2, {}, 2);
    ASSERT_EQ(run.err, 0);
    ResetTrace();
    const EClass systems[] = {kEClassNormal, kEClassInstrIO, kEClassDAQ};
    constexpr int32 kPerThread = 12;
    constexpr int32 kThreads = 6;
    // Filled completely before the threads start and not resized after, so they can read it
    // without a lock.
    std::vector<std::unique_ptr<TestDS>> spaces;
    for (int32 i = 0; i < kThreads * kPerThread; i++) {
      // i % 2 picks priority 1 or 2 and i % 3 the system, so the 72 elements spread evenly over
      // six slots, 12 to each.
      auto t = std::make_unique<TestDS>(int16(1 + i % 2), 8, systems[i % 3]);
      Prepare(*t, i, 3, false);
      spaces.push_back(std::move(t));
    }
    std::vector<std::thread> queuers;
    // The queuing threads wait on this flag until all of them exist, which makes their first
    // enqueues, and so the slots' thread starts, collide.
    std::atomic<bool> go{false};
    for (int32 k = 0; k < kThreads; k++)
      queuers.emplace_back([&, k] {
        while (!go) std::this_thread::yield();
        for (int32 i = 0; i < kPerThread; i++) EnQRunQ(spaces[size_t(k * kPerThread + i)]->go());
      });
    go = true;
    for (auto &q : queuers) q.join();
    EXPECT_TRUE(WaitFor([&] { return gFinished.load() == kThreads * kPerThread; }));
    int32 startedSlots = 0;
    for (int32 slot = 1; slot < kNumExecSlots; slot++) {
      const ExecSlotRow &r = ExecSlotAt(slot);
      if (r.threads <= 0) continue;
      const bool used = slot == ExecSlotIndex(1, kEClassNormal) || slot == ExecSlotIndex(2, kEClassNormal) ||
                        slot == ExecSlotIndex(1, kEClassInstrIO) || slot == ExecSlotIndex(2, kEClassInstrIO) ||
                        slot == ExecSlotIndex(1, kEClassDAQ) || slot == ExecSlotIndex(2, kEClassDAQ);
      for (int32 k = 0; k < r.threads; k++)
        EXPECT_EQ(ExecContextAt(r.firstContext + k)->started, used ? 1 : 0) << "slot " << slot;
      startedSlots += used;
    }
    EXPECT_EQ(startedSlots, 6);
    // Six used slots with two threads each add 12; a slot started twice would raise the count
    // further.
    EXPECT_EQ(ExecComThreadCount(), before + 6 * 2);
    EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  }
  EXPECT_EQ(ExecComThreadCount(), before);
}

// The stop gives the threads it told to end a moment before it waits for
// them; with no thread started (an engine that ran nothing) it does not
// wait. The stop runs on a fake clock, which a sleep moves on.
TEST(ExecSlots, TheStopPausesForItsThreadsOnlyWhenSomeStarted) {
  for (bool work : {false, true}) {
    EngineRun run(-2, {}, 1);
    ASSERT_EQ(run.err, 0);
    TestDS t(1, 8, kEClassNormal);
    if (work) {
      ResetTrace();
      Prepare(t, 1, 1, false);
      EnQRunQ(t.go());
      ASSERT_TRUE(WaitFor([] { return gFinished.load() == 1; }));
    }
    // The fake clock is set only once the work is done, since the wait above needs real time. From
    // here a sleep is the only thing that moves the clock, so the difference is the pause itself:
    // 10000 microseconds, or 10 ms.
    kxplat::SetFakeClock(1000000, 1000000000);
    FinishExec();
    EXPECT_EQ(kxplat::MonotonicUs() - 1000000, work ? 10000 : 0) << (work ? "with threads" : "without");
    kxplat::ClearFakeClock();
    EXPECT_FALSE(ExecStarted());
  }
}

TEST(ExecRun, SingleThreadedSlicesAlternateEqualPriorities) {
  FakeClock clock;
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  struct Case {
    int32 quantum;
    int32 a, b;  // iterations of the two elements
    std::vector<int32> trace;
  };
  // With a quantum of 2 and five iterations each, the elements swap after every two and finish
  // with one each. With a quantum of 3, the first runs 1 1 1, the second completes its single
  // iteration, and the first returns for its fourth.
  const Case cases[] = {
      {2, 5, 5, {1, 1, 2, 2, 1, 1, 2, 2, 1, 2}},
      {1, 3, 2, {1, 2, 1, 2, 1}},
      {3, 4, 1, {1, 1, 1, 2, 1}},
  };
  for (const Case &c : cases) {
    ResetTrace();
    ExecSetQuantum(c.quantum);
    TestDS a(1), b(1);
    Prepare(a, 1, c.a, true);
    Prepare(b, 2, c.b, true);
    EnQRunQ(a.go());
    EnQRunQ(b.go());
    SetCDReg(0);
    ExecThreadMain(ExecContextAt(0));
    EXPECT_EQ(gTrace, c.trace) << "quantum " << c.quantum;
    EXPECT_EQ(gFinished.load(), 2);
  }
  // The quantum outlives the engine run, and the next test counts on slices of two iterations.
  ExecSetQuantum(2);
}

TEST(ExecRun, UserInterfaceSliceEndsAtWaitingInput) {
  FakeClock clock;
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  ResetTrace();
  TestDS a(1);
  Prepare(a, 1, 6, true);
  EnQRunQ(a.go());
  // Input arrives during the second slice: the slice's end looks for it.
  WOpenEvents(true);
  // The event is posted in iteration 3, the first of the second slice. That slice still completes
  // iteration 4 before input is looked for, so the trace stops at 4 and the second call runs the
  // last 2.
  gInputAfter = 3;
  SetCDReg(0);
  ExecThreadMain(ExecContextAt(0));  // one slice, then input waits at the second look
  gInputAfter = 0;
  WOpenEvents(false);
  // Takes the posted event out of the queue, so the next call is not stopped by it again.
  EXPECT_EQ(WTakeAnyQueuedEvent(nullptr), 1);
  EXPECT_EQ(gTrace.size(), 4u);
  EXPECT_EQ(ExecPrEQAt(0)->runQ->head, a.go());  // put back for the next slice
  EXPECT_EQ(ExecContextAt(0)->current, nullptr);
  SetCDReg(0);
  ExecThreadMain(ExecContextAt(0));
  EXPECT_EQ(gFinished.load(), 1);
  EXPECT_EQ(gTrace.size(), 6u);
}

TEST(ExecRun, SliceTickCountsOnlyWhereOtherWorkWaits) {
  FakeClock clock;
  // With slots 3 to 25 off, only slot 2 keeps a thread, as slot 1 falls back to it; that leaves
  // two contexts.
  EngineRun run(-1, {{3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 0}, {12, 0}, {13, 0},
                     {14, 0}, {15, 0}, {16, 0}, {17, 0}, {18, 0}, {19, 0}, {20, 0}, {21, 0}, {22, 0}, {23, 0},
                     {24, 0}, {25, 0}});
  ASSERT_EQ(run.err, 0);
  ASSERT_EQ(ExecNumContexts(), 2);
  ExecContext *ui = ExecContextAt(0);
  ExecContext *engine = ExecContextAt(1);
  TestDS waiting(1);
  waiting.go()->pc = reinterpret_cast<CodeAddr>(&CountingClump);
  QElement owner{};
  struct Case {
    int32 slice;
    bool queued, rested, allCount, subr;
    int32 after;
  };
  // A slice is counted down when work waits in the run or rest queue, or when all slices are told
  // to count. A subroutine owner holds it still even with work queued, unless all slices count. A
  // slice already at 0 stays at 0 and does not go negative.
  const Case cases[] = {
      {2, false, false, false, false, 2}, {2, true, false, false, false, 1}, {2, false, true, false, false, 1},
      {2, false, false, true, false, 1},  {0, true, false, false, false, 0}, {2, true, false, false, true, 2},
      {2, true, false, true, true, 1},
  };
  for (const Case &c : cases) {
    PrEQ *q = engine->prEQ;
    ThMutexAcquire(q->qRights);
    // Inserted straight into the queue and not through EnQRunQ, which would start the slot's
    // thread and run the element.
    if (c.queued) ExeQInsert(q->runQ, waiting.go());
    if (c.rested) ExeQInsert(q->restQ, waiting.go());
    ThMutexRelease(q->qRights);
    engine->subrOwner = c.subr ? &owner : nullptr;
    ExecSetAllSlicesCount(c.allCount);
    engine->slice = c.slice;
    ui->slice = 2;
    ExecSliceTick();
    EXPECT_EQ(engine->slice, c.after) << c.slice << c.queued << c.rested << c.allCount << c.subr;
    EXPECT_EQ(ui->slice, 1);  // the user-interface context always counts
    ThMutexAcquire(q->qRights);
    // Both removals run in each case, whether or not the element was put in that queue, so that
    // the next case starts with neither holding it.
    ExeQRemove(q->runQ, waiting.go());
    ExeQRemove(q->restQ, waiting.go());
    ThMutexRelease(q->qRights);
    engine->subrOwner = nullptr;
  }
  ExecSetAllSlicesCount(0);
  ui->slice = 0;
}

TEST(ExecRun, ThreadsRunManyElementsAndLoseNone) {
  EngineRun run(-2, {}, 2);
  ASSERT_EQ(run.err, 0);
  ResetTrace();
  const int32 kSpaces = 120;
  std::vector<std::unique_ptr<TestDS>> spaces;
  int32 expectedIterations = 0;
  for (int32 i = 0; i < kSpaces; i++) {
    // Covers five priorities and the classes -1 to 5, so some of the elements belong to the
    // user-interface slot.
    auto t = std::make_unique<TestDS>(int16(i % 5), 8, EClass(i % 7 == 6 ? -1 : i % 6));
    Prepare(*t, i, 20 + i % 13, false);
    expectedIterations += 20 + i % 13;
    spaces.push_back(std::move(t));
  }
  for (auto &t : spaces) EnQRunQ(t->go());
  // Work queued for the user-interface slot runs in its slices.
  EXPECT_TRUE(WaitFor([&] {
    // Elements of the user-interface slot run only in this call, so the wait has to drive them as
    // well as check the count.
    ExecThreadMain(ExecContextAt(0));
    return gFinished.load() == kSpaces;
  }));
  EXPECT_EQ(gIterations.load(), expectedIterations);
  for (int32 i = 0; i < ExecNumContexts(); i++) EXPECT_EQ(ExecContextAt(i)->current, nullptr);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

// Data words: 0 stop, 1 set once running. Spins until its slice runs out.
extern "C" __attribute__((regparm(1))) CodeAddr SpinningClump(QElement *qe) {
  int32 *d = reinterpret_cast<int32 *>(DSData(qe->dsPtr));
  __atomic_store_n(&d[1], 1, __ATOMIC_SEQ_CST);
  while (__atomic_load_n(qe->ec->slicePtr, __ATOMIC_SEQ_CST) != 0 && !__atomic_load_n(&d[0], __ATOMIC_SEQ_CST))
    kxplat::SleepMs(1);
  // Null only if the stop word is set; otherwise the slice ran out, and the element asks to go on
  // later.
  return __atomic_load_n(&d[0], __ATOMIC_SEQ_CST) ? nullptr : reinterpret_cast<CodeAddr>(&SpinningClump);
}

std::atomic<bool> gRelease{false};
// Ignores its slice, so the engine cannot make it yield, and it ends only when the test releases
// it.
extern "C" __attribute__((regparm(1))) CodeAddr StuckClump(QElement *) {
  while (!gRelease) kxplat::SleepMs(1);
  return nullptr;
}

TEST(ExecRun, TickThreadSlicesARunningElementOnlyWhenOthersWait) {
  // One thread in the slot means the second element can run only after the spinner has given up
  // its slice.
  EngineRun run(-1, {{2, 1}}, 1);
  ASSERT_EQ(run.err, 0);
  TestDS spinner(1, 8, kEClassNormal);
  spinner.go()->pc = reinterpret_cast<CodeAddr>(&SpinningClump);
  EnQRunQ(spinner.go());
  ASSERT_TRUE(WaitFor([&] { return __atomic_load_n(&spinner.data()[1], __ATOMIC_SEQ_CST) == 1; }));
  ResetTrace();
  TestDS other(1, 8, kEClassNormal);
  Prepare(other, 7, 1, false);
  EnQRunQ(other.go());  // now the spinner's counter runs down and it yields
  EXPECT_TRUE(WaitFor([&] { return gFinished.load() == 1; }));
  __atomic_store_n(&spinner.data()[0], 1, __ATOMIC_SEQ_CST);
  // The data spaces are destroyed before the engine stops, so the test must not leave while the
  // thread is still running one of them.
  EXPECT_TRUE(WaitFor([&] { return ExecContextAt(ExecSlotAt(2).firstContext)->current == nullptr; }));
}

TEST(ExecRun, WaitDSIdleReturnsOnceNoContextRunsTheDataSpace) {
  EngineRun run(-2, {}, 1);
  ASSERT_EQ(run.err, 0);
  TestDS spinner(1, 8, kEClassNormal);
  spinner.go()->pc = reinterpret_cast<CodeAddr>(&SpinningClump);
  EnQRunQ(spinner.go());
  ASSERT_TRUE(WaitFor([&] { return __atomic_load_n(&spinner.data()[1], __ATOMIC_SEQ_CST) == 1; }));
  TestDS idle(1);
  // Must return although another data space is running; waiting for any busy context would hang
  // here, as the spinner has not been told to stop.
  ExecWaitDSIdle(idle.ds());  // nothing runs it
  __atomic_store_n(&spinner.data()[0], 1, __ATOMIC_SEQ_CST);
  ExecContext *c = ExecContextAt(ExecSlotAt(2).firstContext);
  ExecWaitDSIdle(spinner.ds());
  EXPECT_EQ(c->current, nullptr);
}

TEST(ExecRun, RealWaitBlocksOnlyWithoutContext) {
  FakeClock clock;
  ExecContext c{};
  c.thPriority = 1;
  const uInt32 now = kxplat::TickCountMs();
  // With a context the call returns 0 at once, so the thread is not held. Without one it waits and
  // returns the time reached: now if the target has passed, or the target itself, 50 ms on.
  EXPECT_EQ(RealWait(&c, now + 50, now), 0);
  EXPECT_EQ(RealWait(nullptr, now - 5, now), int32(now));
  EXPECT_EQ(RealWait(nullptr, now + 50, now), int32(now + 50));
}

TEST(ExecRun, StuckThreadIsLoggedAndLeftBehind) {
  kx::SetDebugging(true);
  // Shortens the stop's wait for a thread to 100 ms, so giving up on the stuck one does not take
  // the usual 5000 ms restored below.
  kx::SetExecThreadWaitMs(100);
  gRelease = false;
  {
    EngineRun run(-1, {{2, 1}});
    ASSERT_EQ(run.err, 0);
    // Static, because the thread left behind goes on using this data space after the engine's
    // scope has ended.
    static TestDS stuck(1, 8, kEClassNormal);
    stuck.go()->next = nullptr;
    stuck.go()->pc = reinterpret_cast<CodeAddr>(&StuckClump);
    EnQRunQ(stuck.go());
    // The thread must be inside the clump before the stop begins, or it could end normally and
    // nothing would be logged.
    ASSERT_TRUE(WaitFor([&] { return ExecContextAt(1)->current != nullptr; }));
  }
  EXPECT_TRUE(RaisedLine("did not end"));
  EXPECT_TRUE(RaisedLine("FE: waiting for thread"));
  EXPECT_TRUE(RaisedLine("FINISH EXEC: Completed"));
  gRelease = true;
  kx::SetExecThreadWaitMs(5000);
  kx::SetDebugging(false);
}

TEST(ExecConfig, ReadStoredAndWrite) {
  EngineRun run(-1, {{7, 3}, {9, 0}}, 1);
  ASSERT_EQ(run.err, 0);
  UHandle h = DSNewHClr(4);
  ASSERT_EQ(ConfigExec(h, 0), 0);
  // Goes through the handle on each read, since ConfigExec resizes the block and may move it.
  auto w = [&](int i) { return reinterpret_cast<int32 *>(*h)[i]; };
  // A count word and the 27 words it announces: 28 * 4 = 112 bytes. Words 1 to 25 are the slots,
  // 26 is the master value and 27 the number of processors.
  EXPECT_EQ(DSGetHandleSize(h), 112);
  EXPECT_EQ(w(0), 27);
  EXPECT_EQ(w(7), 3);
  EXPECT_EQ(w(9), 0);
  EXPECT_EQ(w(2), 1);
  EXPECT_EQ(w(1), 0);
  EXPECT_EQ(w(26), -1);
  EXPECT_EQ(w(27), 1);
  // Mode 1 gives the stored settings, where -2 marks a slot without a key; mode 0 gave the value
  // in force, which for slot 2 was 1.
  ASSERT_EQ(ConfigExec(h, 1), 0);
  EXPECT_EQ(w(7), 3);
  EXPECT_EQ(w(9), 0);
  EXPECT_EQ(w(2), -2);
  EXPECT_EQ(w(26), -1);
  // Writing with a master value other than -1 removes all 25 slot keys.
  reinterpret_cast<int32 *>(*h)[26] = 4;
  ASSERT_EQ(ConfigExec(h, 2), 0);
  EXPECT_EQ(exectest::Keys().size(), 1u);
  EXPECT_EQ(exectest::Keys()[exectest::SlotKey(0)], 4);
  // With -1 the given slots are written, -2 ones removed.
  for (int i = 1; i <= 25; i++) reinterpret_cast<int32 *>(*h)[i] = -2;
  reinterpret_cast<int32 *>(*h)[26] = -1;
  reinterpret_cast<int32 *>(*h)[12] = 2;
  ASSERT_EQ(ConfigExec(h, 2), 0);
  EXPECT_EQ(exectest::Keys()[exectest::SlotKey(12)], 2);
  // Only the master key and the one for slot 12 remain, as the -2 entries are not stored.
  EXPECT_EQ(exectest::Keys().size(), 2u);
  // The engine still runs with the settings it started from, which had values for slots 7 and 9,
  // so the stored ones now differ.
  EXPECT_TRUE(ExecSettingsDiffer());
  EXPECT_EQ(ConfigExec(h, 3), 1);
  EXPECT_EQ(ConfigExec(nullptr, 0), 1);
  DSDisposeHandle(h);
}

}  // namespace

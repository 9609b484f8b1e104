/*
 * Checks who owns a unit, who waits for it and where its elements run, first step by step and then
 * under load. The first two tests call UnitAccess directly on one context and take the woken
 * elements off the run queue themselves, so each handover can be compared with the expected one.
 * The last two let the engine run UnitClump, a small state machine that keeps its phase in the
 * element's data space. They share gRec and the global counters, so gRec must be set before RunAll
 * queues anything.
 */
#include "kxunitacc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "exectest.h"

namespace {

using exectest::EngineRun;
using exectest::TestDS;

// Registered during static initialisation, so the managers are up before the first test;
// GoogleTest owns the object and deletes it.
const auto *gEnv = testing::AddGlobalTestEnvironment(new exectest::ManagersEnv);

// Frees the record at the end of the scope, also when a failed ASSERT leaves the test early.
struct RecordHolder {
  UnitAccessRec *rec;
  explicit RecordHolder(int32 eClass) : rec(AllocStdUnitAccessRec(eClass)) {}
  ~RecordHolder() { DisposeUnitAccessRec(rec); }
};

TEST(UnitAccess, AcquireReleaseAndHandOverInPriorityOrder) {
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  RecordHolder h(-1);
  ASSERT_NE(h.rec, nullptr);
  EXPECT_EQ(h.rec->tag, 0x43434155u);
  EXPECT_EQ(h.rec->mutex, nullptr);  // single-threaded: no lock
  EXPECT_EQ(h.rec->waiters->nLevels, 5);
  std::vector<std::unique_ptr<TestDS>> spaces;
  // Element 0 takes the free unit, so its priority plays no part. Among the waiters, 2 and 4 have
  // priority 3 and go first in order of arrival, then 1 and 3 with priority 1.
  const int16 priorities[] = {1, 1, 3, 1, 3};
  for (int16 p : priorities) {
    spaces.push_back(std::make_unique<TestDS>(p));
    spaces.back()->go()->ec = ExecContextAt(0);
    spaces.back()->go()->pc = reinterpret_cast<CodeAddr>(1);
  }
  auto qe = [&](int i) { return spaces[size_t(i)]->go(); };
  EXPECT_EQ(UnitAccess(h.rec, qe(0), kUnitAcquire), kUnitOwned);
  // Acquiring twice does not count twice: the single release by element 0 below already passes the
  // unit to element 2.
  EXPECT_EQ(UnitAccess(h.rec, qe(0), kUnitAcquire), kUnitOwned);  // already its own
  for (int i = 1; i < 5; i++) EXPECT_EQ(UnitAccess(h.rec, qe(i), kUnitAcquire), kUnitYield);
  // Each release hands the unit to the first waiter by priority, then
  // arrival, and queues it to run.
  const int order[] = {2, 4, 1, 3};
  int previous = 0;
  PrEQ *q = ExecPrEQAt(0);
  for (int next : order) {
    EXPECT_EQ(UnitAccess(h.rec, qe(previous), kUnitRelease), kUnitDone);
    EXPECT_EQ(h.rec->owner, qe(next));
    // Taking the woken element off also leaves the queue empty for the next handover and for the
    // checks further down.
    EXPECT_EQ(ExeQRemoveHead(q->runQ), qe(next));
    previous = next;
  }
  EXPECT_EQ(UnitAccess(h.rec, qe(previous), kUnitRelease), kUnitDone);
  EXPECT_EQ(h.rec->owner, nullptr);
  // A stranger's release is only reported; with no owner it hands over.
  kx::SetDebugging(true);
  EXPECT_EQ(UnitAccess(h.rec, qe(0), kUnitAcquire), kUnitOwned);
  EXPECT_EQ(UnitAccess(h.rec, qe(1), kUnitAcquire), kUnitYield);
  EXPECT_EQ(UnitAccess(h.rec, qe(2), kUnitRelease), kUnitDone);
  EXPECT_EQ(h.rec->owner, qe(0));
  bool reported = false;
  // The refused release returns kUnitDone like a good one, so only the raised text tells them
  // apart.
  for (const auto &f : kx::RaisedFailures()) reported |= f.text.find("releasing unit access it does not have") != std::string::npos;
  EXPECT_TRUE(reported);
  kx::SetDebugging(false);
  // Remove takes a waiter out and sends it back to run.
  EXPECT_EQ(UnitAccess(h.rec, qe(1), kUnitRemove), kUnitDone);
  EXPECT_EQ(ExeQRemoveHead(q->runQ), qe(1));
  EXPECT_EQ(h.rec->waiters->head, nullptr);
  // Flush hands every waiter home.
  EXPECT_EQ(UnitAccess(h.rec, qe(3), kUnitAcquire), kUnitYield);
  EXPECT_EQ(UnitAccess(h.rec, qe(4), kUnitAcquire), kUnitYield);
  FlushUnitWaiters(h.rec);
  // Element 3 began waiting first, but 4 has priority 3 against 1 and comes off the run queue
  // before it.
  EXPECT_EQ(ExeQRemoveHead(q->runQ), qe(4));
  EXPECT_EQ(ExeQRemoveHead(q->runQ), qe(3));
  EXPECT_EQ(UnitAccess(h.rec, qe(0), kUnitRelease), kUnitDone);
}

TEST(UnitAccess, EdgeResults) {
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  TestDS a(1), b(1);
  a.go()->ec = b.go()->ec = ExecContextAt(0);
  EXPECT_EQ(UnitAccess(nullptr, a.go(), kUnitAcquire), kUnitDone);
  RecordHolder h(-1);
  // An unknown operation also answers kUnitDone, but raises one assertion.
  EXPECT_EQ(UnitAccess(h.rec, a.go(), 7), kUnitDone);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  EXPECT_EQ(UnitAccess(h.rec, a.go(), kUnitAcquire), kUnitOwned);
  b.go()->resetState = 1;  // being reset: passes without owning
  // The answer is kUnitOwned although a holds the unit, so a caller must not take that result as
  // proof of ownership for an element being reset.
  EXPECT_EQ(UnitAccess(h.rec, b.go(), kUnitAcquire), kUnitOwned);
  EXPECT_EQ(h.rec->owner, a.go());
  EXPECT_EQ(h.rec->waiters->head, nullptr);
  EXPECT_EQ(UnitAccess(h.rec, a.go(), kUnitRelease), kUnitDone);
  // A size of 19 is refused, while 20 is accepted below.
  EXPECT_EQ(AllocUnitAccessRec(19, 5, -1, 0), nullptr);
  UnitAccessRec *one = AllocUnitAccessRec(64, 0, 3, 0);
  ASSERT_NE(one, nullptr);
  // The level count is held within 1 to 5: 0 becomes 1 here and 9 becomes 5 below.
  EXPECT_EQ(one->waiters->nLevels, 1);
  EXPECT_EQ(one->eClass, 3);
  DisposeUnitAccessRec(one);
  UnitAccessRec *wide = AllocUnitAccessRec(20, 9, -1, 1);
  EXPECT_EQ(wide->waiters->nLevels, 5);
  DisposeUnitAccessRec(wide);
}

// Elements that take the unit, work inside it and let it go, again and
// again, on the threads of the engine. Data words: 0 rounds left, 1 phase
// (0 acquire, 1 owner, 2 finished), 2 slot it owned the unit in, 3 slot it
// finished in.
UnitAccessRec *gRec = nullptr;
// Set while an element works inside the unit; finding it already set means two owners at once.
std::atomic<bool> gInside{false};
std::atomic<int32> gOverlaps{0}, gFinished{0};
int32 gCounter = 0;  // guarded by the unit alone

extern "C" __attribute__((regparm(1))) CodeAddr UnitClump(QElement *qe) {
  int32 *d = reinterpret_cast<int32 *>(DSData(qe->dsPtr));
  for (;;) {
    if (d[1] == 0) {
      // The phase and pc are stored before the call because, once queued as a waiter, the element
      // may be handed the unit and resumed on another thread before this call returns. After
      // kUnitYield its data must not be touched.
      d[1] = 1;
      qe->pc = reinterpret_cast<CodeAddr>(&UnitClump);
      if (UnitAccess(gRec, qe, kUnitAcquire) == kUnitYield) return nullptr;  // resumes as the owner
    }
    if (d[1] == 1) {
      if (gInside.exchange(true)) gOverlaps++;
      d[2] = qe->ec->slot;
      gCounter++;
      // Cleared before the release, or the next owner could find it set and count a false overlap.
      gInside = false;
      // Also written before the release, as a move home may resume the element elsewhere at once.
      // With 1 round left the count drops to 0 and the phase becomes 2; with 25 it drops to 24 and
      // the phase returns to 0.
      d[1] = --d[0] > 0 ? 0 : 2;
      qe->pc = reinterpret_cast<CodeAddr>(&UnitClump);
      if (UnitAccess(gRec, qe, kUnitRelease) == kUnitMovedHome) return nullptr;
    }
    if (d[1] == 2) {
      // Stored before gFinished goes up, since the test reads the data words once the count is
      // complete.
      d[3] = qe->ec->slot;
      gFinished++;
      return nullptr;
    }
    // Reached only in phase 0, so the element never gives up its slice here while holding the
    // unit.
    if (__atomic_load_n(qe->ec->slicePtr, __ATOMIC_SEQ_CST) == 0) return reinterpret_cast<CodeAddr>(&UnitClump);
  }
}

// Needs new data spaces: only the rounds are set here, and a space left in phase 2 would finish
// without doing one. Returns false if the elements are not done within 60 seconds.
bool RunAll(std::vector<std::unique_ptr<TestDS>> &spaces, int32 rounds) {
  gOverlaps = 0;
  gFinished = 0;
  gCounter = 0;
  for (auto &t : spaces) {
    t->data()[0] = rounds;
    t->go()->pc = reinterpret_cast<CodeAddr>(&UnitClump);
  }
  // Queued only after all are prepared, because other threads may start on them immediately.
  for (auto &t : spaces) EnQRunQ(t->go());
  const std::int64_t end = kxplat::MonotonicUs() + 60000000;
  while (gFinished.load() < int32(spaces.size())) {
    // The test's own thread serves context 0 between looks at the count.
    ExecThreadMain(ExecContextAt(0));
    if (kxplat::MonotonicUs() > end) return false;
    kxplat::SleepMs(1);
  }
  return true;
}

TEST(UnitAccess, ClassMigrationAndBack) {
  EngineRun run(-2, {}, 1);
  ASSERT_EQ(run.err, 0);
  RecordHolder h(kEClassInstrIO);
  gRec = h.rec;
  std::vector<std::unique_ptr<TestDS>> spaces;
  // Element and record differ in class, so the acquire has to move the element and the release has
  // to bring it back.
  spaces.push_back(std::make_unique<TestDS>(1, 8, kEClassNormal));
  ASSERT_TRUE(RunAll(spaces, 1));
  EXPECT_EQ(spaces[0]->data()[2], 7);  // owned in the instrument I/O normal slot
  EXPECT_EQ(spaces[0]->data()[3], 2);  // and went home after the release
  EXPECT_EQ(gCounter, 1);
}

TEST(UnitAccess, ManyElementsOnManyThreadsLoseNone) {
  EngineRun run(-2, {}, 2);
  ASSERT_EQ(run.err, 0);
  for (int32 eClass : {int32(-1), int32(kEClassDAQ)}) {
    RecordHolder h(eClass);
    gRec = h.rec;
    std::vector<std::unique_ptr<TestDS>> spaces;
    for (int32 i = 0; i < 48; i++)
      spaces.push_back(std::make_unique<TestDS>(int16(i % 5), 8, EClass(i % 6 == 0 ? -1 : i % 6)));
    ASSERT_TRUE(RunAll(spaces, 25)) << gFinished.load();
    // The counter is a plain int, so two owners at once could lose increments and leave it short
    // of 1200.
    EXPECT_EQ(gCounter, 48 * 25);
    EXPECT_EQ(gOverlaps.load(), 0);
    EXPECT_EQ(h.rec->owner, nullptr);
    EXPECT_EQ(h.rec->waiters->head, nullptr);
    if (eClass == kEClassDAQ) {
      // Word 2 is overwritten each round, so this checks the slot of the last one.
      for (auto &t : spaces) EXPECT_EQ(ExecSlotAt(t->data()[2]).systemFirstSlot, 11);
    }
  }
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

}  // namespace

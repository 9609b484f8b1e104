/*
 * Checks the priority queue ExeQueue and the PrEQ that is built from two of them. Each test makes
 * its elements through one owner, so an element's index there, counted in order of creation, names
 * it in the expected orders. ExeQueue tests insert elements and then remove them from the head or
 * the middle; PrEQ tests yield, rest and dequeue them. The queues hold plain pointers, so the
 * owner of the elements is declared before the queue and outlives it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "failurelog.h"
#include "kxdataspace.h"
#include "kxexec.h"
#include "mgmemory.h"
#include "mgthread.h"

namespace {

class QueueEnv : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
  }
  void TearDown() override { ExitMemoryZones(); }
};
const auto *gEnv = testing::AddGlobalTestEnvironment(new QueueEnv);

// Elements whose data spaces carry the priorities the tests give.
struct Elements {
  // Held by pointer, so a data space or element keeps its address when the vectors grow while a
  // queue links to it.
  std::vector<std::unique_ptr<DataSpace>> spaces;
  std::vector<std::unique_ptr<QElement>> elements;
  QElement *Make(int16 priority) {
    auto ds = std::make_unique<DataSpace>();
    ds->verifier = kDataSpaceTag;
    ds->priority = priority;
    auto qe = std::make_unique<QElement>();
    qe->verifier = kQElementTag;
    qe->dsPtr = ds.get();
    // A made-up address with no code behind it: these elements can be queued but not run.
    qe->pc = reinterpret_cast<CodeAddr>(1);
    spaces.push_back(std::move(ds));
    elements.push_back(std::move(qe));
    return elements.back().get();
  }
  // Answers -1 for an element made elsewhere, which then shows up as -1 in a drained order.
  int IndexOf(QElement *qe) const {
    for (size_t i = 0; i < elements.size(); i++)
      if (elements[i].get() == qe) return int(i);
    return -1;
  }
};

struct QueueHolder {
  ExeQueue *q = nullptr;
  explicit QueueHolder(int32 levels) { EXPECT_EQ(NewExeQueue(levels, &q), 0); }
  ~QueueHolder() { DisposeExeQueue(q); }
};

// Empties the queue, so a test can look at the whole order only once.
std::vector<int> Drain(ExeQueue *q, const Elements &e) {
  std::vector<int> out;
  while (QElement *qe = ExeQRemoveHead(q)) out.push_back(e.IndexOf(qe));
  return out;
}

TEST(ExeQueue, OrderByPriorityThenArrival) {
  struct Case {
    int32 levels;
    std::vector<int16> priorities;
    std::vector<int> order;  // indices of the inserted elements as they come out
  };
  const Case cases[] = {
      {5, {1, 3, 1, 3}, {1, 3, 0, 2}},
      {5, {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}},
      {5, {2, 2, 2}, {0, 1, 2}},
      {5, {5, 4, 5, 0}, {0, 2, 1, 3}},  // a subroutine priority sits above 4
      {1, {0, 3, 1, 0}, {1, 2, 0, 3}},  // one level: every priority above 0 counts alike
      {3, {4, 3, 2}, {0, 1, 2}},        // clamped to the top level, in arrival order
  };
  // First case traced: elements 1 and 3 have priority 3 and leave in order of arrival, then 0 and
  // 2 with priority 1, giving 1, 3, 0, 2.
  for (const Case &c : cases) {
    Elements e;
    QueueHolder h(c.levels);
    for (int16 p : c.priorities) ExeQInsert(h.q, e.Make(p));
    EXPECT_EQ(Drain(h.q, e), c.order) << "levels " << c.levels;
    EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  }
}

TEST(ExeQueue, RemovingTheOnlyTopElementResetsTheTails) {
  Elements e;
  QueueHolder h(5);
  QElement *top = e.Make(4);
  ExeQInsert(h.q, top);
  EXPECT_EQ(ExeQRemoveHead(h.q), top);
  // A queue of 5 levels has tails 0 to 5. With nothing queued, each points at the head field
  // itself, viewed as an element; a tail still on the removed element would make a later insert
  // link behind it.
  for (int32 j = 0; j <= 5; j++) EXPECT_EQ(h.q->tail[j], reinterpret_cast<QElement *>(&h.q->head)) << j;
  // The queue works on after it: a lower element, then a new top one.
  QElement *low = e.Make(1);
  QElement *high = e.Make(3);
  ExeQInsert(h.q, low);
  ExeQInsert(h.q, high);
  // Indices follow creation: top is 0, low 1 and high 2.
  EXPECT_EQ(Drain(h.q, e), (std::vector<int>{2, 1}));
}

TEST(ExeQueue, RemoveFromTheMiddleKeepsOrderAndTails) {
  struct Case {
    std::vector<int16> priorities;
    int remove;
    int32 found;
    std::vector<int> order;
  };
  // The removals cover an element inside the list, one that a level's tail points at, the end of
  // the list and the sole element.
  const Case cases[] = {
      {{1, 3, 1, 3}, 1, 1, {3, 0, 2}},
      {{1, 3, 1, 3}, 3, 1, {1, 0, 2}},  // the tail of its level
      {{1, 3, 1, 3}, 2, 1, {1, 3, 0}},  // the last element
      {{2}, 0, 1, {}},
  };
  for (const Case &c : cases) {
    Elements e;
    QueueHolder h(5);
    for (int16 p : c.priorities) ExeQInsert(h.q, e.Make(p));
    EXPECT_EQ(ExeQRemove(h.q, e.elements[size_t(c.remove)].get()), c.found);
    EXPECT_EQ(e.elements[size_t(c.remove)]->next, nullptr);
    // Inserting after the removal lands behind the right tails.
    QElement *late = e.Make(3);
    // The late element belongs behind the last one of priority 3 or more. In the first case the
    // remaining order is 3, 0, 2, only element 3 qualifies, and the new index 4 goes in at
    // position 1: 3, 4, 0, 2.
    std::vector<int> expected = c.order;
    size_t at = 0;
    while (at < expected.size() && e.elements[size_t(expected[at])]->priority >= 3) at++;
    expected.insert(expected.begin() + long(at), int(e.elements.size() - 1));
    ExeQInsert(h.q, late);
    EXPECT_EQ(Drain(h.q, e), expected);
  }
  Elements e;
  QueueHolder h(5);
  QElement *absent = e.Make(2);
  ExeQInsert(h.q, e.Make(2));
  EXPECT_EQ(ExeQRemove(h.q, absent), 0);
}

TEST(ExeQueue, FaultsAreAssertedAndLeaveTheQueueAlone) {
  Elements e;
  QueueHolder h(5);
  QElement *qe = e.Make(2);
  ExeQInsert(h.q, qe);
  ExeQInsert(h.q, qe);  // twice
  QElement *bad = e.Make(1);
  bad->verifier = 0;
  ExeQInsert(h.q, bad);
  // One assertion for the second insert of a queued element, one for the wrong tag.
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 2);
  EXPECT_EQ(Drain(h.q, e), (std::vector<int>{0}));
  ExeQueue *none = nullptr;
  EXPECT_NE(NewExeQueue(6, &none), 0);
  EXPECT_EQ(none, nullptr);
}

// A PrEQ without lock or event, as single-threaded mode builds it.
struct LocalPrEQ {
  PrEQ q{};
  LocalPrEQ() {
    q.verifier = kPrEQTag;
    // The run queue sorts by five levels; the rest queue has one, where every priority above 0
    // counts alike.
    EXPECT_EQ(NewExeQueue(5, &q.runQ), 0);
    EXPECT_EQ(NewExeQueue(1, &q.restQ), 0);
  }
  ~LocalPrEQ() {
    DisposeExeQueue(q.runQ);
    DisposeExeQueue(q.restQ);
  }
};

TEST(PrEQ, YieldSwapsWithEqualOrHigherOnly) {
  struct Case {
    int16 running;
    std::vector<int16> queued;
    bool swaps;
  };
  const Case cases[] = {
      {1, {}, false}, {1, {1}, true}, {1, {2}, true}, {2, {1}, false}, {2, {1, 1}, false}, {0, {0, 0}, true},
  };
  for (const Case &c : cases) {
    Elements e;
    LocalPrEQ p;
    QElement *run = e.Make(c.running);
    // The element has a priority field of its own, which Make leaves at zero.
    run->priority = c.running;
    for (int16 pr : c.queued) PrEQEnqueue(&p.q, e.Make(pr));
    QElement *next = PrEQYield(&p.q, run);
    if (c.swaps) {
      EXPECT_EQ(next, e.elements[1].get());
      // After a swap the running element must be waiting in the run queue, so removing it
      // succeeds.
      EXPECT_EQ(ExeQRemove(p.q.runQ, run), 1);
    } else {
      EXPECT_EQ(next, run);
    }
  }
}

TEST(PrEQ, RestedElementComesBackWithinTwoYieldsOrWhenTheQueueEmpties) {
  Elements e;
  ExecContext ctx{};
  ctx.verifier = kExecContextTag;
  ctx.keepRunning = 1;
  {
    LocalPrEQ p;
    // Rest gets only the element and reaches the queue through its context, so each block points
    // the context at its own PrEQ.
    ctx.prEQ = &p.q;
    QElement *rested = e.Make(1);
    rested->ec = &ctx;
    QElement *a = e.Make(1);
    QElement *b = e.Make(1);
    Rest(rested);
    EXPECT_EQ(p.q.hasRested, 1);
    PrEQEnqueue(&p.q, b);
    // a runs and yields: the first yield only flips the toggle, the second
    // moves the rested element back into the run queue, ahead of b.
    QElement *cur = PrEQYield(&p.q, a);
    EXPECT_EQ(cur, b);
    cur = PrEQYield(&p.q, cur);
    EXPECT_EQ(p.q.hasRested, 0);
    EXPECT_EQ(cur, a);
    EXPECT_EQ(p.q.runQ->head, rested);
    EXPECT_EQ(PrEQYield(&p.q, cur), rested);
  }
  {
    LocalPrEQ p;
    ctx.prEQ = &p.q;
    QElement *rested = e.Make(1);
    rested->ec = &ctx;
    Rest(rested);
    EXPECT_EQ(PrEQDequeue(&p.q, 0, &ctx), rested);  // the run queue is empty
    EXPECT_EQ(p.q.hasRested, 0);
    QElement *resetting = e.Make(1);
    resetting->ec = &ctx;
    resetting->resetState = 1;
    Rest(resetting);  // an element being reset is not parked
    EXPECT_EQ(p.q.runQ->head, resetting);
    EXPECT_EQ(p.q.hasRested, 0);
    EXPECT_EQ(PrEQDequeue(&p.q, 0, &ctx), resetting);
  }
}

}  // namespace

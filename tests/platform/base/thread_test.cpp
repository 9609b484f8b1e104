/*
 * Exercises thread start, end, priority and messages, and waiting on an event and the message
 * queue together. Most thread tests run WaitAtGate, which holds the new thread at a Gate until the
 * test opens it, so the running state can be checked without a race. The message tests turn this
 * round: the test's own thread waits while a helper sets the event or posts to it. Helpers use
 * objects on the test's stack, so those tests wait for the thread's end before returning.
 */
#include "thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "sync.h"

using namespace kxplat;

namespace {

struct Gate {
  Event open{true, false};
  // Atomic, as is id, because the test polls them while the thread is running.
  std::atomic<bool> done{false};
  std::atomic<std::int32_t> id{0};
};

void WaitAtGate(void *p) {
  auto *g = static_cast<Gate *>(p);
  // Stored before the wait, so a nonzero id shows that the thread has got this far. Setting done
  // is the last use of the Gate, after which its owner may delete it.
  g->id = CurrentThreadId();
  g->open.Wait(-1);
  g->done = true;
}

// Whole milliseconds, rounded down: 49.9 ms counts as 49, so a check for at least 50 needs the
// full time.
std::int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

}  // namespace

TEST(Thread, RunsWaitsForItsEndAndHasItsOwnId) {
  Gate gate;
  Thread *t = ThreadStart(WaitAtGate, &gate);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(ThreadId(t), 0);
  EXPECT_NE(ThreadId(t), CurrentThreadId());
  // The gate is still shut, so this wait can only run out.
  EXPECT_FALSE(ThreadWaitEnd(t, 20));
  EXPECT_FALSE(ThreadEnded(t));
  gate.open.Set();
  EXPECT_TRUE(ThreadWaitEnd(t, -1));
  EXPECT_TRUE(ThreadEnded(t));
  // Compared only after the end, when the thread has surely stored its id.
  EXPECT_EQ(gate.id.load(), ThreadId(t));
  EXPECT_EQ(ThreadClose(t), 0);
}

TEST(Thread, ClosingTheHandleOfARunningThreadLeavesItRunning) {
  auto *gate = new Gate;  // outlives the handle; freed once the thread is done
  Thread *t = ThreadStart(WaitAtGate, gate);
  ASSERT_NE(t, nullptr);
  while (!gate->id) SleepMs(1);
  EXPECT_EQ(ThreadClose(t), 0);
  gate->open.Set();
  while (!gate->done) SleepMs(1);  // the thread ran on to its end
  delete gate;
}

TEST(Thread, PriorityIsRecordedOnlyForValuesOfTheSystemScale) {
  Gate gate;
  Thread *t = ThreadStart(WaitAtGate, &gate);
  ASSERT_NE(t, nullptr);
  // The refused values come last: 5 and -3 follow 15, so reading 15 after the loop shows they left
  // the record alone.
  const struct {
    std::int32_t value;
    bool accepted;
  } cases[] = {{-15, true}, {-2, true}, {2, true}, {15, true}, {5, false}, {-3, false}};
  for (const auto &c : cases) {
    EXPECT_EQ(ThreadSetPriority(t, c.value), c.accepted) << c.value;
    if (c.accepted) {
      EXPECT_EQ(ThreadGetPriority(t), c.value);
    }
  }
  EXPECT_EQ(ThreadGetPriority(t), 15);
  gate.open.Set();
  ThreadWaitEnd(t, -1);
  ThreadClose(t);
}

TEST(Thread, StartFailsWhileTheHookIsOn) {
  ThreadFailStarts(true);
  // WaitAtGate would dereference its argument; null will do here because no thread is expected to
  // run.
  EXPECT_EQ(ThreadStart(WaitAtGate, nullptr), nullptr);
  ThreadFailStarts(false);
}

TEST(ThreadMessages, WaitWakesForTheEventAMessageOrTheTimeOut) {
  Event ev;
  // Set event: signalled, and the auto-reset event is taken.
  ev.Set();
  EXPECT_EQ(WaitForEventOrMessage(&ev, 1000), WaitResult::Signalled);
  EXPECT_FALSE(ev.IsSet());

  // Nothing: the time-out.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForEventOrMessage(&ev, 50), WaitResult::TimedOut);
  EXPECT_GE(ElapsedMs(start), 50);

  // A message posted from another thread while waiting.
  std::int32_t me = CurrentThreadId();
  // The lambda captures nothing so that it converts to a plain function pointer; the target id
  // travels through the argument instead.
  Thread *poster = ThreadStart(
      [](void *p) {
        // The pause gives the test time to be blocked in its wait before the message arrives.
        SleepMs(30);
        PostThreadMessageTo(*static_cast<std::int32_t *>(p), ThreadMessage{nullptr, 7, 1, 2});
      },
      &me);
  ASSERT_NE(poster, nullptr);
  EXPECT_EQ(WaitForEventOrMessage(&ev, -1), WaitResult::Message);
  ThreadWaitEnd(poster, -1);
  ThreadClose(poster);

  // A message left in the queue keeps waking the waiter, with or without an
  // event, until it is taken.
  EXPECT_EQ(WaitForEventOrMessage(&ev, -1), WaitResult::Message);
  EXPECT_EQ(WaitForEventOrMessage(nullptr, -1), WaitResult::Message);
  ThreadMessage m{};
  // Passing true takes the message out, so the next peek finds nothing and the last wait times
  // out.
  ASSERT_TRUE(PeekThreadMessage(&m, true));
  EXPECT_EQ(m.message, 7u);
  EXPECT_EQ(m.lParam, 2);
  EXPECT_FALSE(PeekThreadMessage(&m, true));
  EXPECT_EQ(WaitForEventOrMessage(nullptr, 10), WaitResult::TimedOut);
}

TEST(ThreadMessages, SetFromAnotherThreadWakesTheMessageWait) {
  Event ev;
  Thread *setter = ThreadStart(
      [](void *p) {
        SleepMs(30);
        static_cast<Event *>(p)->Set();
      },
      &ev);
  ASSERT_NE(setter, nullptr);
  EXPECT_EQ(WaitForEventOrMessage(&ev, -1), WaitResult::Signalled);
  ThreadWaitEnd(setter, -1);
  ThreadClose(setter);
}

TEST(ThreadMessages, PostToAThreadThatEndedFails) {
  Gate gate;
  // Opened before the start, so the thread runs straight through. The handle stays open until the
  // end because ThreadId still needs it.
  gate.open.Set();
  Thread *t = ThreadStart(WaitAtGate, &gate);
  ASSERT_NE(t, nullptr);
  ThreadWaitEnd(t, -1);
  EXPECT_FALSE(PostThreadMessageTo(ThreadId(t), ThreadMessage{}));
  EXPECT_FALSE(PostThreadMessageTo(0, ThreadMessage{}));
  ThreadClose(t);
}

TEST(ThreadInfo, ProcessorsAndProcessorTime) {
  EXPECT_GE(ProcessorCount(), 1);
  std::int64_t before = CurrentThreadCpuTime100ns();
  // volatile keeps the compiler from dropping the loop, which must burn real processor time; the
  // unsigned arithmetic simply wraps.
  volatile std::uint32_t x = 1;
  for (int i = 0; i < 2000000; ++i) x = x * 1664525u + 1013904223u;
  EXPECT_GT(CurrentThreadCpuTime100ns(), before);
}

// The process's waiting thread: callbacks for readable descriptors and for
// signals, all on one thread, and a watch that once ended is never called.
#include "fdwatch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

using namespace kxplat;

namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    close(fd[0]);
    close(fd[1]);
  }
  void Put() const { EXPECT_EQ(write(fd[1], "x", 1), 1); }
  void Take() const {
    char c;
    EXPECT_EQ(read(fd[0], &c, 1), 1);
  }
};

// Waits up to ten seconds for `done`.
template <class F>
bool Eventually(F done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

TEST(FdWatch, ReadableDescriptorsAndSignalsAreServedOnOneOtherThread) {
  Pipe a, b;
  std::mutex m;
  std::set<std::thread::id> threads;
  std::atomic<int> fromA{0}, fromB{0}, signals{0};
  auto note = [&] {
    std::lock_guard<std::mutex> g(m);
    threads.insert(std::this_thread::get_id());
  };
  const std::uint32_t wa = WatchFd(a.fd[0], [&] {
    a.Take();
    note();
    ++fromA;
  });
  const std::uint32_t wb = WatchFd(b.fd[0], [&] {
    b.Take();
    note();
    ++fromB;
  });
  ASSERT_NE(wa, 0u);
  ASSERT_NE(wb, 0u);
  EXPECT_NE(wa, wb);
  ASSERT_TRUE(WatchSignals({SIGUSR1}, [&](int sig) {
    note();
    if (sig == SIGUSR1) ++signals;
  }));
  EXPECT_FALSE(WatchSignals({SIGUSR2}, [](int) {})) << "once per process";
  a.Put();
  b.Put();
  a.Put();
  kill(getpid(), SIGUSR1);
  EXPECT_TRUE(Eventually([&] { return fromA == 2 && fromB == 1 && signals == 1; }));
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  }
  UnwatchFd(wa);
  UnwatchFd(wb);
  UnwatchFd(wb);  // ended already: ignored
  UnwatchFd(0);
  // Ended watches are not called, whatever is waiting on their descriptors.
  a.Put();
  b.Put();
  kill(getpid(), SIGUSR1);
  EXPECT_TRUE(Eventually([&] { return signals == 2; }));
  EXPECT_EQ(fromA, 2);
  EXPECT_EQ(fromB, 1);
  EXPECT_EQ(WatchFd(-1, [] {}), 0u);
  EXPECT_EQ(WatchFd(a.fd[0], nullptr), 0u);
}

// A watch ended while its callback runs waits for the callback to return;
// a callback may end its own watch without waiting for itself.
TEST(FdWatch, AnEndedWatchIsNotRunningOnceUnwatchReturns) {
  Pipe p;
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> returned{false};
  const std::uint32_t w = WatchFd(p.fd[0], [&] {
    p.Take();
    entered.set_value();
    released.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    returned = true;
  });
  ASSERT_NE(w, 0u);
  p.Put();
  entered.get_future().wait();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.set_value();
  });
  UnwatchFd(w);
  EXPECT_TRUE(returned) << "UnwatchFd returned while the callback ran";
  releaser.join();

  Pipe q;
  std::atomic<int> calls{0};
  std::uint32_t self = 0;
  std::promise<std::uint32_t> id;
  std::shared_future<std::uint32_t> known = id.get_future().share();
  self = WatchFd(q.fd[0], [&] {
    ++calls;
    UnwatchFd(known.get());  // leaves the byte unread: only the end of the watch stops the calls
  });
  id.set_value(self);
  q.Put();
  EXPECT_TRUE(Eventually([&] { return calls.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(calls, 1);
}

// A child forked while the parent's thread runs has no such thread: its
// first watch starts one of its own, and the parent's watches stay the
// parent's.
TEST(FdWatch, AForkedChildWatchesWithAThreadOfItsOwn) {
  Pipe parent;
  std::atomic<int> inParent{0};
  const std::uint32_t w = WatchFd(parent.fd[0], [&] {
    parent.Take();
    ++inParent;
  });
  ASSERT_NE(w, 0u);
  const pid_t child = fork();
  if (child == 0) {
    Pipe p;
    std::atomic<int> calls{0};
    const std::uint32_t mine = WatchFd(p.fd[0], [&] {
      p.Take();
      ++calls;
    });
    p.Put();
    const bool served = mine != 0 && Eventually([&] { return calls.load() == 1; });
    UnwatchFd(mine);
    _exit(served && inParent == 0 ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  parent.Put();
  EXPECT_TRUE(Eventually([&] { return inParent.load() == 1; }));
  UnwatchFd(w);
}

}  // namespace

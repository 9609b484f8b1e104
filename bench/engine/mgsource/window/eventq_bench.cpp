// WPostEvent from four threads while the user-interface thread drains,
// plain and coalesced across 50 windows, against a queue of the same 44-byte
// entries behind a mutex and a condition variable; and the cost of a post and
// a take at depths of 1,000 and 10,000 entries (no operation may cost more as
// the queue deepens).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "devpump.h"
#include "mgmemory.h"
#include "mgthread.h"
#include "ratioreporter.h"
#include "wevent.h"
#include "windrec.h"

namespace {

constexpr int kThreads = 4;
constexpr int kPostsPerThread = 100000;
constexpr int kWindows = 50;

// Filled by main before the benchmarks run; their bodies index it without checking, so it must
// hold all kWindows entries by then.
std::vector<Wind> &Windows() {
  static std::vector<Wind> w;
  return w;
}

// The same entries behind one mutex, with the same one-wake-per-burst rule
// and the same coalescing of an event for a window and kind already queued.
struct PlainQueue {
  struct Entry {
    int32 level;
    WEvent event;
  };
  std::mutex m;
  std::condition_variable cv;
  std::deque<Entry> entries;
  void Post(const WEvent &e, bool coalesce) {
    std::lock_guard<std::mutex> g(m);
    // A match drops the new event and keeps the queued one with its old data. With one kind and 50
    // windows the queue never holds more than 50 entries, which bounds this scan.
    if (coalesce)
      for (const Entry &x : entries)
        if (x.event.window == e.window && x.event.kind == e.kind) return;
    // Read before the push: only the post that finds the queue empty notifies, and the rest of the
    // burst skips that cost.
    const bool wake = entries.empty();
    entries.push_back({0x7FFF, e});
    if (wake) cv.notify_one();
  }
  bool Take(WEvent *out) {
    std::lock_guard<std::mutex> g(m);
    if (entries.empty()) return false;
    *out = entries.front().event;
    entries.pop_front();
    return true;
  }
};

// Four producers post while the calling thread drains, and an iteration ends when they have
// finished and the queue is empty. The queue comes in as two callables, so both kinds run through
// the same loop.
template <class Post, class Take>
void Scenario(benchmark::State &state, Post post, Take take, bool coalesce) {
  for (auto _ : state) {
    std::atomic<int> producing{kThreads};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
      producers.emplace_back([&, t] {
        for (int i = 0; i < kPostsPerThread; ++i) {
          WEvent e{};
          e.kind = coalesce ? weWindDraw : 1000 + t;
          // Coalesced posts share one kind and walk the windows with an offset per thread: thread
          // 2 at i = 49 uses window 51 % 50 = 1. Plain posts all go to window 0, with a kind for
          // each thread.
          e.window = Windows()[std::size_t(coalesce ? (i + t) % kWindows : 0)];
          e.data[0] = i;
          post(e, coalesce);
        }
        // Lowered after the thread's last post, so zero tells the draining thread that nothing
        // more will be added.
        --producing;
      });
    int64_t taken = 0;
    WEvent e;
    for (;;) {
      if (take(&e)) {
        ++taken;
        continue;
      }
      if (producing == 0 && !take(&e)) break;
      if (producing == 0) {
        ++taken;
        continue;
      }
      std::this_thread::yield();
    }
    for (auto &p : producers) p.join();
    benchmark::DoNotOptimize(taken);
    // Only plain posting has a known total, 4 x 100,000 = 400,000. With coalescing, the number
    // taken depends on how often the drain empties the queue between posts.
    if (!coalesce && taken != int64_t(kThreads) * kPostsPerThread) state.SkipWithError("events were lost");
  }
  // Counts posts, not events taken, so the coalesced rates are per post as well.
  state.SetItemsProcessed(state.iterations() * kThreads * kPostsPerThread);
}

void BM_Burst_WPostEvent(benchmark::State &state) {
  Scenario(
      state, [](const WEvent &e, bool c) { WPostEvent(&e, c ? 1 : 0, 0); },
      [](WEvent *out) { return WGetQueuedEvent(out) != 0; }, false);
}
void BM_Burst_MutexQueue(benchmark::State &state) {
  // Static, so the lambdas can use it without capturing it. Scenario leaves it empty, so a later
  // run starts from the same state.
  static PlainQueue q;
  Scenario(
      state, [](const WEvent &e, bool c) { q.Post(e, c); }, [](WEvent *out) { return q.Take(out); }, false);
}
void BM_Coalesced_WPostEvent(benchmark::State &state) {
  Scenario(
      state, [](const WEvent &e, bool c) { WPostEvent(&e, c ? 1 : 0, 0); },
      [](WEvent *out) { return WGetQueuedEvent(out) != 0; }, true);
}
void BM_Coalesced_MutexQueue(benchmark::State &state) {
  static PlainQueue q;
  Scenario(
      state, [](const WEvent &e, bool c) { q.Post(e, c); }, [](WEvent *out) { return q.Take(out); }, true);
}
// The fixed iteration count and real time become part of the reported name, as in
// BM_Burst_WPostEvent/iterations:3/real_time. The rows in main look the results up by that name,
// so a change here must be made there too.
BENCHMARK(BM_Burst_WPostEvent)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Burst_MutexQueue)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Coalesced_WPostEvent)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Coalesced_MutexQueue)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// One post and one take with the queue held at a depth.
void BM_Depth_WPostEvent(benchmark::State &state) {
  const int depth = int(state.range(0));
  WEvent e{};
  e.kind = 7;
  e.window = Windows()[0];
  // The queue is filled before timing starts. Each iteration then adds one event and takes one, so
  // at depth 1,000 it moves between 1,000 and 1,001.
  for (int i = 0; i < depth; ++i) WPostEvent(&e, 0, 0);
  WEvent out;
  for (auto _ : state) {
    WPostEvent(&e, 0, 0);
    WGetQueuedEvent(&out);
  }
  // This queue outlives the benchmark, so whatever is left would deepen it for the next one. The
  // mutex version needs no such drain because its queue is local.
  while (WGetQueuedEvent(&out)) {
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_Depth_MutexQueue(benchmark::State &state) {
  const int depth = int(state.range(0));
  PlainQueue q;
  WEvent e{};
  e.kind = 7;
  for (int i = 0; i < depth; ++i) q.Post(e, false);
  WEvent out;
  for (auto _ : state) {
    q.Post(e, false);
    q.Take(&out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Depth_WPostEvent)->Arg(1000)->Arg(10000);
BENCHMARK(BM_Depth_MutexQueue)->Arg(1000)->Arg(10000);

}  // namespace

int main(int argc, char **argv) {
  // The checks run from left to right and stop at the first failure. The waker starts last, so no
  // earlier failure leaves it running.
  if (InitMemoryZones() != 0 || InitThreads() != 0 || WEventQueueCreate(1) != 0 || kx::StartMainLoopWaker() != 0)
    return 1;
  const Rect empty{};
  gAppWind = WCreate(kWEventHandler, nullptr, nullptr, &empty, 0, false, 0);
  gWindowManager = WCreate(kWEventHandler, nullptr, nullptr, &empty, 0, false, 0);
  for (int i = 0; i < kWindows; ++i) Windows().push_back(WCreate(kWEventHandler, nullptr, nullptr, &empty, 0, false, 0));
  WOpenEvents(true);
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kReal);
  const int rc = kx::bench::RunWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios (WPostEvent / mutex and condition-variable queue; goal <= 2):\n");
    r.PrintRow(60, "4 threads x 100,000 posts, drained by one thread", "BM_Burst_WPostEvent/iterations:3/real_time",
               "BM_Burst_MutexQueue/iterations:3/real_time");
    r.PrintRow(60, "the same, coalesced across 50 windows", "BM_Coalesced_WPostEvent/iterations:3/real_time",
               "BM_Coalesced_MutexQueue/iterations:3/real_time");
    r.PrintRow(60, "post + take at depth 1,000", "BM_Depth_WPostEvent/1000", "BM_Depth_MutexQueue/1000");
    r.PrintRow(60, "post + take at depth 10,000", "BM_Depth_WPostEvent/10000", "BM_Depth_MutexQueue/10000");
    // These rows divide a queue's time by its own time at the smaller depth: 90 ns at 10,000
    // against 60 ns at 1,000 would print 1.50.
    std::printf("\nDepth growth (time at 10,000 / time at 1,000; 1 means no cost from depth):\n");
    r.PrintRow(60, "WPostEvent", "BM_Depth_WPostEvent/10000", "BM_Depth_WPostEvent/1000");
    r.PrintRow(60, "mutex queue", "BM_Depth_MutexQueue/10000", "BM_Depth_MutexQueue/1000");
  });
  // The waker stays up until the last benchmark and the summary are done, since WPostEvent is in
  // use until then.
  kx::StopMainLoopWaker();
  return rc;
}

// User events posted from four threads with PostUserEvent and handled on the
// user-interface thread by the application event handler (by sub-kind, down
// to the hook that serves it), plain and coalesced, against a queue of the
// same 40-byte records behind a std::mutex and a condition variable whose
// consumer hands each record to a handler of its own.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "kxclassmethods.h"
#include "devpump.h"
#include "kxappneighbours.h"
#include "kxmain.h"
#include "mgmemory.h"
#include "mgthread.h"
#include "ratioreporter.h"
#include "wevent.h"
#include "windrec.h"

namespace {

constexpr int kThreads = 4;
constexpr int kPostsPerThread = 50000;
constexpr int kDistinct = 50;  // different coalesced events in flight

std::atomic<int64_t> gHandled{0};

void CountEvent(const WEvent *) { gHandled.fetch_add(1, std::memory_order_relaxed); }

// The mutex and condition-variable queue: the same records, the same rule
// for coalescing (an equal record of the same kind and window queued).
struct PlainQueue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<WEvent> entries;
  void Post(const WEvent &e, bool coalesce) {
    std::lock_guard<std::mutex> g(m);
    if (coalesce)
      for (const WEvent &x : entries)
        if (x.window == e.window && x.kind == e.kind && std::memcmp(x.data, e.data, 6 * 4) == 0) return;
    const bool wake = entries.empty();
    entries.push_back(e);
    if (wake) cv.notify_one();
  }
  bool Take(WEvent *out) {
    std::lock_guard<std::mutex> g(m);
    if (entries.empty()) return false;
    *out = entries.front();
    entries.pop_front();
    return true;
  }
};

template <class Post, class Handle>
void Scenario(benchmark::State &state, Post post, Handle handle, bool coalesce) {
  for (auto _ : state) {
    gHandled = 0;
    std::atomic<int> producing{kThreads};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
      producers.emplace_back([&, t] {
        // Sub-kinds 26 and 5 go to the seam of the subsystems not built yet.
        for (int i = 0; i < kPostsPerThread; ++i) post(coalesce ? 26 : (t % 2 ? 5 : 26), coalesce ? i % kDistinct : i, t, coalesce);
        --producing;
      });
    for (;;) {
      if (handle()) continue;
      if (producing == 0 && !handle()) break;
      std::this_thread::yield();
    }
    for (auto &p : producers) p.join();
    while (handle()) {
    }
    if (!coalesce && gHandled != int64_t(kThreads) * kPostsPerThread) state.SkipWithError("events were lost");
  }
  state.SetItemsProcessed(state.iterations() * kThreads * kPostsPerThread);
}

bool HandleQueued() {
  WEvent e;
  if (!WGetQueuedEvent(&e)) return false;
  WDeliverEvent(&e);
  return true;
}

void PostEngine(int32 sub, int32 w3, int32 w4, bool coalesce) {
  PostUserEvent(-2, sub, w3, coalesce ? 0 : w4, 0, 0, 0, coalesce ? 1 : 0, 0);
}

PlainQueue &Plain() {
  static PlainQueue q;
  return q;
}

// The plain queue's consumer dispatches by sub-kind as the handler does.
bool HandlePlain() {
  WEvent e;
  if (!Plain().Take(&e)) return false;
  if (e.kind == weUserEventNeg && e.data[0] >= 0 && e.data[0] <= 27) CountEvent(&e);
  return true;
}

void PostPlain(int32 sub, int32 w3, int32 w4, bool coalesce) {
  WEvent e{};
  e.kind = weUserEventNeg;
  e.window = gAppWind;
  e.data[0] = sub;
  e.data[1] = w3;
  e.data[2] = coalesce ? 0 : w4;
  Plain().Post(e, coalesce);
}

void BM_Plain_PostUserEvent(benchmark::State &state) { Scenario(state, PostEngine, HandleQueued, false); }
void BM_Plain_MutexQueue(benchmark::State &state) { Scenario(state, PostPlain, HandlePlain, false); }
void BM_Coalesced_PostUserEvent(benchmark::State &state) { Scenario(state, PostEngine, HandleQueued, true); }
void BM_Coalesced_MutexQueue(benchmark::State &state) { Scenario(state, PostPlain, HandlePlain, true); }
BENCHMARK(BM_Plain_PostUserEvent)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plain_MutexQueue)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Coalesced_PostUserEvent)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Coalesced_MutexQueue)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // The classes get their methods as the application's start-up gives them.
  InstallClassMethods();
  if (InitMemoryZones() != 0 || InitThreads() != 0 || WEventQueueCreate(1) != 0 || kx::StartMainLoopWaker() != 0)
    return 1;
  const Rect empty{};
  gAppWind = WCreate(kWEventHandler, nullptr, AppEventHandler, &empty, 0, false, 0);
  gWindowManager = WCreate(kWEventHandler, nullptr, nullptr, &empty, 0, false, 0);
  AppNeighbourHooks().userEvent = CountEvent;
  WOpenEvents(true);
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kReal);
  const int rc = kx::bench::RunWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios (PostUserEvent and the handler / mutex and condition-variable queue; goal <= 2):\n");
    r.PrintRow(60, "4 threads x 50,000 user events, handled by sub-kind",
               "BM_Plain_PostUserEvent/iterations:3/real_time", "BM_Plain_MutexQueue/iterations:3/real_time");
    r.PrintRow(60, "the same, coalesced (50 distinct events)", "BM_Coalesced_PostUserEvent/iterations:3/real_time",
               "BM_Coalesced_MutexQueue/iterations:3/real_time");
  });
  kx::StopMainLoopWaker();
  return rc;
}

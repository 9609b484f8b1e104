// The device manager's clock on the real clock: the tick thread's intervals
// at 1 ms and 55 ms while other threads keep the processors busy, against a
// clock_nanosleep loop of the same interval running beside it in the same
// run (goal: the 99th percentile of the tick's intervals within 2 times the
// loop's); and the processor time of the idle engine's tick and pump
// threads (goal: under 1% of one core). KX_TICK_BENCH_SECONDS sets the
// length of each interval run (default 60).
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "clock.h"
#include "devpump.h"
#include "execneighbours.h"
#include "kxdevmgr.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "ratioreporter.h"

namespace {

int32 gInterval = 55;

int Seconds() {
  const char *s = std::getenv("KX_TICK_BENCH_SECONDS");
  const int n = s ? std::atoi(s) : 60;
  return n > 0 ? n : 60;
}

// The tick hook's record of when each tick came.
std::vector<int64_t> gTicks;
std::atomic<size_t> gTickCount{0};
void RecordTick() {
  const size_t i = gTickCount.fetch_add(1);
  if (i < gTicks.size()) gTicks[i] = kxplat::MonotonicUs();
}

double P99(std::vector<int64_t> times) {
  std::vector<double> d;
  for (size_t i = 1; i < times.size(); ++i) d.push_back(double(times[i] - times[i - 1]) / 1000.0);
  if (d.empty()) return NAN;
  std::sort(d.begin(), d.end());
  return d[std::min(d.size() - 1, size_t(std::ceil(0.99 * double(d.size()))) - 1)];
}

struct IntervalResult {
  double tickP99 = NAN, sleepP99 = NAN;
  size_t ticks = 0;
};
IntervalResult gResults[2];

void Start(int32 interval) {
  gInterval = interval;
  ExecNeighboursOf().readIntKey = [](const char *key, int32 *value) -> Bool32 {
    if (std::string(key) != "CDIntervalTicks") return 0;
    *value = gInterval;
    return 1;
  };
  ExecNeighboursOf().readBoolKey = [](const char *, Bool32 *) -> Bool32 { return 0; };
  // One execution thread ticks every millisecond; several every interval.
  if (DevMgrInit(interval == 1) != 0) std::abort();
}

void BM_TickIntervals(benchmark::State &state) {
  const int32 interval = int32(state.range(0));
  const int seconds = Seconds();
  for (auto _ : state) {
    const size_t most = size_t(seconds) * 1000 / size_t(interval) + 1000;
    gTicks.assign(most, 0);
    gTickCount = 0;
    std::atomic<bool> stop{false};
    // Load: a busy thread per processor but one.
    std::vector<std::thread> load;
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i + 1 < cores; ++i)
      load.emplace_back([&] {
        volatile double x = 1;
        while (!stop.load(std::memory_order_relaxed)) x = x * 1.0000001 + 1e-9;
      });
    std::vector<int64_t> sleeps;
    sleeps.reserve(most);
    std::thread sleeper([&] {
      const timespec ts{interval / 1000, long(interval % 1000) * 1000000L};
      while (!stop.load()) {
        clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
        sleeps.push_back(kxplat::MonotonicUs());
      }
    });
    Start(interval);
    SetTickHook(RecordTick);
    if (!DevMgrStartTicks()) std::abort();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    DevMgrFinish();
    stop = true;
    sleeper.join();
    for (std::thread &t : load) t.join();
    const size_t n = std::min(gTickCount.load(), gTicks.size());
    IntervalResult &r = gResults[interval == 1 ? 0 : 1];
    r.ticks = n;
    r.tickP99 = P99(std::vector<int64_t>(gTicks.begin(), gTicks.begin() + long(n)));
    r.sleepP99 = P99(sleeps);
    state.counters["tick_p99_ms"] = r.tickP99;
    state.counters["sleep_p99_ms"] = r.sleepP99;
  }
}
BENCHMARK(BM_TickIntervals)->Arg(1)->Arg(55)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

double gIdleCpuPercent = NAN, gLoopCpuPercent = NAN;

// The idle engine: ticking every millisecond (one execution thread), the
// pump's thread started and off; its processor time over the wall time.
void BM_IdleCpu(benchmark::State &state) {
  const int seconds = std::max(5, Seconds() / 6);
  for (auto _ : state) {
    Start(1);
    SetTickHook(nullptr);
    if (!DevMgrStartTicks()) std::abort();
    kx::PokePump();  // its thread runs, waiting for the pump to be turned on
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int64_t cpu0 = kxplat::ProcessCpuTime100ns(), wall0 = kxplat::MonotonicUs();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const int64_t cpu1 = kxplat::ProcessCpuTime100ns(), wall1 = kxplat::MonotonicUs();
    DevMgrFinish();
    gIdleCpuPercent = 100.0 * double(cpu1 - cpu0) * 0.1 / double(wall1 - wall0);
    state.counters["cpu_percent"] = gIdleCpuPercent;
    // What waking every millisecond costs at all on this machine: a bare
    // clock_nanosleep loop's own processor time.
    std::atomic<bool> stop{false};
    int64_t loopCpu = 0;
    const int64_t loopWall0 = kxplat::MonotonicUs();
    std::thread loop([&] {
      const int64_t c0 = kxplat::CurrentThreadCpuTime100ns();
      const timespec ts{0, 1000000L};
      while (!stop.load()) clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
      loopCpu = kxplat::CurrentThreadCpuTime100ns() - c0;
    });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    loop.join();
    gLoopCpuPercent = 100.0 * double(loopCpu) * 0.1 / double(kxplat::MonotonicUs() - loopWall0);
    state.counters["loop_cpu_percent"] = gLoopCpuPercent;
  }
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  if (InitMemoryZones() != 0 || InitThreads() != 0 || InitOccurrences() != 0) return 1;
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kReal);
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &) {
    std::printf("\nTick intervals under load, p99 (tick thread / clock_nanosleep loop; goal <= 2):\n");
    const char *names[2] = {"1 ms", "55 ms"};
    for (int i = 0; i < 2; ++i) {
      const IntervalResult &r = gResults[i];
      if (r.ticks == 0) {
        std::printf("  %-6s not run\n", names[i]);
        continue;
      }
      std::printf("  %-6s %8.3f ms / %8.3f ms = %5.2f  (%zu ticks)  %s\n", names[i], r.tickP99, r.sleepP99,
                  r.tickP99 / r.sleepP99, r.ticks, r.tickP99 / r.sleepP99 <= 2 ? "met" : "MISSED");
    }
    std::printf("\nIdle engine, tick (1 ms) and pump threads: %.3f%% of one core (goal < 1%%)  %s\n",
                gIdleCpuPercent, gIdleCpuPercent < 1 ? "met" : "MISSED");
    std::printf("  (a bare clock_nanosleep loop at 1 ms: %.3f%%; before any code runs there is no tick thread)\n",
                gLoopCpuPercent);
  });
}

// The scheduler's queues and wake-ups against what a program would
// otherwise use, measured in one run:
//  - ExeQInsert and ExeQRemoveHead of 256 elements over five priority
//    levels (highest first, first in first out within a level) against
//    std::priority_queue ordered by priority and a sequence number;
//  - the wake-up of an engine thread blocked on its run queue: a number
//    handed over by PrEQEnqueue until the element's code has answered with
//    it, against the same hand-over through a mutex and a condition variable
//    to a waiting thread; and the same again with the answering thread let
//    fall asleep before each round, so that both sides pay for a wake-up by
//    the system every time.
// Each side runs in repetitions of a fixed number of rounds, and the
// repetitions of all sides are interleaved in a random order (an option on
// the command line still wins), so that a busy spell of the shared machine
// falls on both sides alike. Prints the ratio of the medians (engine time /
// standard time); the goals are at most 1.5 for the queue and 2 for the
// wake-up (the first pair).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "kxclassmethods.h"
#include "execneighbours.h"
#include "kxdataspace.h"
#include "kxexec.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "ratioreporter.h"

namespace {

constexpr int kElements = 256;
constexpr int kQueueRounds = 200, kQueueRepetitions = 10;

struct Spaces {
  std::vector<std::vector<int32>> blocks;
  std::vector<QElement> elements;
  Spaces() : blocks(5), elements(kElements) {
    for (int p = 0; p < 5; ++p) {
      blocks[size_t(p)].assign(kDataSpaceHeaderSize / 4 + 4, 0);
      auto *ds = reinterpret_cast<DataSpace *>(blocks[size_t(p)].data());
      ds->verifier = kDataSpaceTag;
      ds->priority = int16(p);
    }
    for (int i = 0; i < kElements; ++i) {
      QElement &qe = elements[size_t(i)];
      std::memset(&qe, 0, sizeof qe);
      qe.verifier = kQElementTag;
      qe.dsPtr = reinterpret_cast<DataSpace *>(blocks[size_t((i * 7) % 5)].data());
    }
  }
};

void BM_Queue_ExeQueue(benchmark::State &state) {
  Spaces s;
  ExeQueue *q = nullptr;
  NewExeQueue(5, &q);
  for (auto _ : state) {
    for (QElement &qe : s.elements) ExeQInsert(q, &qe);
    int32 sum = 0;
    while (QElement *qe = ExeQRemoveHead(q)) sum += qe->priority;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
  DisposeExeQueue(q);
}
BENCHMARK(BM_Queue_ExeQueue)->Iterations(kQueueRounds)->Repetitions(kQueueRepetitions)->ReportAggregatesOnly();

void BM_Queue_StdPriorityQueue(benchmark::State &state) {
  Spaces s;
  // Priority, then the negated sequence number so that earlier comes first.
  using Entry = std::pair<std::pair<int32, int32>, QElement *>;
  auto less = [](const Entry &a, const Entry &b) { return a.first < b.first; };
  std::priority_queue<Entry, std::vector<Entry>, decltype(less)> pq(less);
  int32 seq = 0;
  for (auto _ : state) {
    for (QElement &qe : s.elements) pq.push({{qe.dsPtr->priority, -seq++}, &qe});
    int32 sum = 0;
    while (!pq.empty()) {
      sum += pq.top().second->dsPtr->priority;
      pq.pop();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_Queue_StdPriorityQueue)->Iterations(kQueueRounds)->Repetitions(kQueueRepetitions)->ReportAggregatesOnly();

// ---- Wake-up ----
//
// Both sides do the same work per round: the benchmark's thread hands a
// number to a thread that is already running and blocked, and spins until
// that thread has woken and answered with the number. Each side also counts
// how often per round its answering thread went to sleep in the system
// ("sleeps"): a round whose thread slept pays for a wake-up by the system,
// one whose thread was still looking does not, and that share decides most
// of a side's time.

constexpr int kWakeRounds = 500, kWakeRepetitions = 40;

// The calling thread's id in the system, and the number of times a thread
// of this process gave up its processor to wait (0 where the system does
// not tell).
int32 SystemThreadId() { return int32(syscall(SYS_gettid)); }
long Sleeps(int32 tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return 0;
}

// Runs the rounds of one side and counts its answering thread's sleeps.
template <class Side>
void RunRounds(benchmark::State &state, Side *side) {
  const long before = Sleeps(side->tid);
  for (auto _ : state) side->Round();
  state.counters["sleeps"] = benchmark::Counter(double(Sleeps(side->tid) - before), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}

// The engine side: the number goes in the data space's first word, and the
// element's code answers with it.
std::atomic<int32> gEngineAnswer{0};
std::atomic<int32> gEngineTid{0};
extern "C" __attribute__((regparm(1))) CodeAddr AnswerClump(QElement *qe) {
  if (!gEngineTid.load(std::memory_order_relaxed)) gEngineTid.store(SystemThreadId());
  gEngineAnswer.store(*reinterpret_cast<int32 *>(DSData(qe->dsPtr)), std::memory_order_release);
  return nullptr;
}

struct EngineSide {
  Spaces s;
  QElement *qe = &s.elements[0];
  int32 *value = reinterpret_cast<int32 *>(DSData(reinterpret_cast<DataSpace *>(s.blocks[1].data())));
  PrEQ *q = ExecSlotPrEQ(2);
  int32 n = 0;
  int32 tid = 0;
  EngineSide() {
    qe->dsPtr = reinterpret_cast<DataSpace *>(s.blocks[1].data());
    qe->pc = reinterpret_cast<CodeAddr>(&AnswerClump);
    Round();
    tid = gEngineTid.load();
  }
  void Round() {
    *value = ++n;
    qe->next = nullptr;
    PrEQEnqueue(q, qe);
    while (gEngineAnswer.load(std::memory_order_acquire) != n) {
    }
  }
};

// The standard side: a worker that waits on a condition variable for the
// number and answers with it.
struct StandardSide {
  std::mutex m;
  std::condition_variable cv;
  int32 value = 0;
  bool full = false, stop = false;
  std::atomic<int32> answer{0};
  int32 n = 0;
  std::atomic<int32> tid{0};
  std::thread worker;
  StandardSide()
      : worker([this] {
          tid.store(SystemThreadId());
          std::unique_lock<std::mutex> lk(m);
          for (;;) {
            cv.wait(lk, [this] { return full || stop; });
            if (stop) return;
            full = false;
            answer.store(value, std::memory_order_release);
          }
        }) {
    Round();
  }
  ~StandardSide() {
    {
      std::lock_guard<std::mutex> lk(m);
      stop = true;
    }
    cv.notify_one();
    worker.join();
  }
  void Round() {
    {
      std::lock_guard<std::mutex> lk(m);
      value = ++n;
      full = true;
    }
    cv.notify_one();
    while (answer.load(std::memory_order_acquire) != n) {
    }
  }
};

// Made (each side's thread started by a first round) before the benchmarks
// run, so that no repetition pays for a thread's start.
EngineSide *gEngine = nullptr;
StandardSide *gStandard = nullptr;

void BM_WakeUp_PrEQEnqueue(benchmark::State &state) { RunRounds(state, gEngine); }
BENCHMARK(BM_WakeUp_PrEQEnqueue)->UseRealTime()->Iterations(kWakeRounds)->Repetitions(kWakeRepetitions)->ReportAggregatesOnly();

void BM_WakeUp_ConditionVariable(benchmark::State &state) { RunRounds(state, gStandard); }
BENCHMARK(BM_WakeUp_ConditionVariable)->UseRealTime()->Iterations(kWakeRounds)->Repetitions(kWakeRepetitions)->ReportAggregatesOnly();

// ---- Wake-up of a sleeping thread ----
//
// The same hand-over, but each round first waits, untimed, until the
// answering thread has gone to sleep in the system, so that every round on
// both sides pays for one wake-up by the system. Timed by hand around the
// hand-over alone.

constexpr int kAsleepRounds = 40, kAsleepRepetitions = 20;

// Whether the thread sleeps in the system (true where the system does not
// tell, so that the rounds go on).
bool Asleep(int32 tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'S';
}

template <class Side>
void RunRoundsAsleep(benchmark::State &state, Side *side) {
  for (auto _ : state) {
    while (!Asleep(side->tid)) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    side->Round();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_WakeUpAsleep_PrEQEnqueue(benchmark::State &state) { RunRoundsAsleep(state, gEngine); }
BENCHMARK(BM_WakeUpAsleep_PrEQEnqueue)->UseManualTime()->Iterations(kAsleepRounds)->Repetitions(kAsleepRepetitions)->ReportAggregatesOnly();

void BM_WakeUpAsleep_ConditionVariable(benchmark::State &state) { RunRoundsAsleep(state, gStandard); }
BENCHMARK(BM_WakeUpAsleep_ConditionVariable)->UseManualTime()->Iterations(kAsleepRounds)->Repetitions(kAsleepRepetitions)->ReportAggregatesOnly();

// One engine thread, in the standard normal slot.
Bool32 ReadKey(const char *key, int32 *value) {
  char name[128];
  ExecCfgKeyName(141, name, sizeof name);
  if (std::strcmp(key, name) == 0) {
    *value = -1;
    return 1;
  }
  for (int32 slot = 1; slot < kNumExecSlots; ++slot) {
    ExecCfgKeyName(141 + slot, name, sizeof name);
    if (std::strcmp(key, name) == 0) {
      *value = slot == 2 ? 1 : 0;
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // The classes get their methods as the application's start-up gives them.
  InstallClassMethods();
  if (InitMemoryZones() != 0 || InitThreads() != 0 || InitOccurrences() != 0) return 1;
  ExecNeighboursOf().readIntKey = ReadKey;
  if (InitExec() != 0) return 1;
  gEngine = new EngineSide;
  gStandard = new StandardSide;
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kReal, RatioReporter::Keep::kMedian);
  const int result = kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios of the medians (engine time / standard time):\n");
    r.PrintRow(60, "ExeQInsert+ExeQRemoveHead vs std::priority_queue (goal 1.5)", "BM_Queue_ExeQueue",
               "BM_Queue_StdPriorityQueue");
    r.PrintRow(60, "PrEQEnqueue wake-up vs condition variable (goal 2)", "BM_WakeUp_PrEQEnqueue",
               "BM_WakeUp_ConditionVariable");
    r.PrintRow(60, "the same, the thread asleep before each round", "BM_WakeUpAsleep_PrEQEnqueue",
               "BM_WakeUpAsleep_ConditionVariable");
  });
  delete gStandard;
  delete gEngine;
  FinishExec();
  return result;
}

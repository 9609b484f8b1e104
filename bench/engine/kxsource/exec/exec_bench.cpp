// The scheduler's queues and wake-ups against what a program would
// otherwise use, measured in one run:
//  - ExeQInsert and ExeQRemoveHead of 256 elements over five priority
//    levels (highest first, first in first out within a level) against
//    std::priority_queue ordered by priority and a sequence number;
//  - the wake-up of an engine thread blocked on its run queue by
//    PrEQEnqueue until the element has run, against a hand-over through a
//    mutex and a condition variable to a waiting thread until it answers.
// Prints each ratio (engine time / standard time); the goals are at most
// 1.5 for the queue and 2 for the wake-up.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "execneighbours.h"
#include "kxdataspace.h"
#include "kxexec.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "ratioreporter.h"

namespace {

constexpr int kElements = 256;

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
BENCHMARK(BM_Queue_ExeQueue);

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
BENCHMARK(BM_Queue_StdPriorityQueue);

// ---- Wake-up ----

std::atomic<int32> gRan{0};
extern "C" __attribute__((regparm(1))) CodeAddr AnswerClump(QElement *) {
  gRan.fetch_add(1, std::memory_order_release);
  return nullptr;
}

void BM_WakeUp_PrEQEnqueue(benchmark::State &state) {
  Spaces s;
  QElement &qe = s.elements[0];
  auto *ds = reinterpret_cast<DataSpace *>(s.blocks[1].data());
  qe.dsPtr = ds;
  qe.pc = reinterpret_cast<CodeAddr>(&AnswerClump);
  PrEQ *q = ExecSlotPrEQ(2);
  for (auto _ : state) {
    const int32 before = gRan.load(std::memory_order_acquire);
    qe.next = nullptr;
    PrEQEnqueue(q, &qe);
    while (gRan.load(std::memory_order_acquire) == before) {
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WakeUp_PrEQEnqueue)->UseRealTime();

void BM_WakeUp_ConditionVariable(benchmark::State &state) {
  std::mutex m;
  std::condition_variable cv;
  bool request = false, stop = false;
  std::atomic<int32> answered{0};
  std::thread worker([&] {
    std::unique_lock<std::mutex> lk(m);
    for (;;) {
      cv.wait(lk, [&] { return request || stop; });
      if (stop) return;
      request = false;
      answered.fetch_add(1, std::memory_order_release);
    }
  });
  for (auto _ : state) {
    const int32 before = answered.load(std::memory_order_acquire);
    {
      std::lock_guard<std::mutex> lk(m);
      request = true;
    }
    cv.notify_one();
    while (answered.load(std::memory_order_acquire) == before) {
    }
  }
  {
    std::lock_guard<std::mutex> lk(m);
    stop = true;
  }
  cv.notify_one();
  worker.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WakeUp_ConditionVariable)->UseRealTime();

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
  if (InitMemoryZones() != 0 || InitThreads() != 0 || InitOccurrences() != 0) return 1;
  ExecNeighboursOf().readIntKey = ReadKey;
  if (InitExec() != 0) return 1;
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kReal);
  const int result = kx::bench::RunWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios (engine time / standard time):\n");
    r.PrintRow(60, "ExeQInsert+ExeQRemoveHead vs std::priority_queue (goal 1.5)", "BM_Queue_ExeQueue",
               "BM_Queue_StdPriorityQueue");
    r.PrintRow(60, "PrEQEnqueue wake-up vs condition variable (goal 2)", "BM_WakeUp_PrEQEnqueue/real_time",
               "BM_WakeUp_ConditionVariable/real_time");
  });
  FinishExec();
  return result;
}

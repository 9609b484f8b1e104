// Cookie jars against a plain array, measured in one run:
//  - a cookie's life (MCNewCookie, MCGetCookieInfo, MCDisposeCookie) against
//    taking an index from a free stack, storing the same info in an array,
//    reading it back and giving the index back;
//  - validation: MCGetCookieInfo and MCIsACookie on 4096 live cookies probed
//    at random, against reading the array at the same random indexes.
// The plain array is reached through functions of the same shape as the jar
// functions (a table, an index, the info), called out of line as the
// exported jar functions are, with only the bounds check that keeps a bad
// index from reading outside the array; so the ratio is the price of the
// generation check and the page table. The ratio against the array read
// inlined into the loop is printed too.
// Prints each ratio (jar time / array time); the goal is at most 3.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mgcookie.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "ratioreporter.h"

namespace {

constexpr int kBatch = 256;
constexpr int kLive = 4096;
constexpr int kProbes = 1 << 14;

struct Info {
  int32 a, b;
};

void BM_CookieLife_Jar(benchmark::State &state) {
  MagicCookieJar jar = MCNewBigJar(sizeof(Info));
  MagicCookie cookies[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      Info info{i, -i};
      cookies[i] = MCNewCookie(jar, &info);
    }
    int32 sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      Info info;
      MCGetCookieInfo(jar, cookies[i], &info);
      sum += info.a;
    }
    for (int i = 0; i < kBatch; ++i) MCDisposeCookie(jar, cookies[i], nullptr);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  MCDisposeJar(jar);
}
BENCHMARK(BM_CookieLife_Jar);

// The plain table: entries by index and a stack of free indexes.
struct PlainTable {
  Info entries[kLive];
  int32 freeStack[kLive];
  int32 nFree = 0;
  PlainTable() {
    for (int32 i = kLive - 1; i >= 0; --i) freeStack[nFree++] = i;
  }
};

__attribute__((noinline)) int32 TableNew(PlainTable *t, const Info *info) {
  if (t->nFree == 0) return -1;
  int32 i = t->freeStack[--t->nFree];
  t->entries[i] = *info;
  return i;
}

__attribute__((noinline)) MgErr TableGet(const PlainTable *t, int32 i, Info *out) {
  if (static_cast<uInt32>(i) >= static_cast<uInt32>(kLive)) return mgArgErr;
  *out = t->entries[i];
  return 0;
}

__attribute__((noinline)) MgErr TableDispose(PlainTable *t, int32 i) {
  if (static_cast<uInt32>(i) >= static_cast<uInt32>(kLive)) return mgArgErr;
  t->entries[i] = Info{};
  t->freeStack[t->nFree++] = i;
  return 0;
}

void BM_CookieLife_Array(benchmark::State &state) {
  auto *t = new PlainTable;
  int32 index[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      Info info{i, -i};
      index[i] = TableNew(t, &info);
    }
    int32 sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      Info info;
      TableGet(t, index[i], &info);
      sum += info.a;
    }
    for (int i = 0; i < kBatch; ++i) TableDispose(t, index[i]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  delete t;
}
BENCHMARK(BM_CookieLife_Array);

// 4096 live cookies (and as many array entries) and one random order of
// probes into them.
struct LiveSet {
  MagicCookieJar jar = MCNewBigJar(sizeof(Info));
  std::vector<MagicCookie> cookies;
  PlainTable *table = new PlainTable;
  std::vector<int32> indexes;
  std::vector<int32> probes;
  LiveSet() {
    std::mt19937 rng(5);
    for (int32 i = 0; i < kLive; ++i) {
      Info info{i, -i};
      cookies.push_back(MCNewCookie(jar, &info));
      indexes.push_back(TableNew(table, &info));
    }
    probes.resize(kProbes);
    for (auto &p : probes) p = static_cast<int32>(rng() % kLive);
  }
};

const LiveSet &Live() {
  static const LiveSet *live = new LiveSet;
  return *live;
}

void BM_Validate_GetCookieInfo(benchmark::State &state) {
  const LiveSet &live = Live();
  for (auto _ : state) {
    int32 sum = 0;
    for (int32 p : live.probes) {
      Info info;
      MCGetCookieInfo(live.jar, live.cookies[p], &info);
      sum += info.a;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kProbes);
}
BENCHMARK(BM_Validate_GetCookieInfo);

void BM_Validate_IsACookie(benchmark::State &state) {
  const LiveSet &live = Live();
  for (auto _ : state) {
    int32 sum = 0;
    for (int32 p : live.probes) sum += MCIsACookie(live.jar, live.cookies[p]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kProbes);
}
BENCHMARK(BM_Validate_IsACookie);

void BM_Validate_Array(benchmark::State &state) {
  const LiveSet &live = Live();
  for (auto _ : state) {
    int32 sum = 0;
    for (int32 p : live.probes) {
      Info info;
      TableGet(live.table, live.indexes[p], &info);
      sum += info.a;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kProbes);
}
BENCHMARK(BM_Validate_Array);

void BM_Validate_ArrayInline(benchmark::State &state) {
  const LiveSet &live = Live();
  for (auto _ : state) {
    int32 sum = 0;
    for (int32 p : live.probes) sum += live.table->entries[live.indexes[p]].a;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kProbes);
}
BENCHMARK(BM_Validate_ArrayInline);

// Prints the usual table and keeps each benchmark's time for the ratios.
}  // namespace

int main(int argc, char **argv) {
  if (InitMemoryZones() != 0 || InitThreads() != 0) return 1;
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kReal);
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios (jar time / plain array time; goal <= 3):\n");
    r.PrintRow(66, "MCNewCookie+MCGetCookieInfo+MCDisposeCookie vs free stack+array", "BM_CookieLife_Jar",
               "BM_CookieLife_Array");
    r.PrintRow(66, "MCGetCookieInfo, 4096 live cookies, random vs array read", "BM_Validate_GetCookieInfo",
               "BM_Validate_Array");
    r.PrintRow(66, "MCIsACookie, 4096 live cookies, random vs array read", "BM_Validate_IsACookie",
               "BM_Validate_Array");
    r.PrintRow(66, "MCGetCookieInfo vs the array read inlined into the loop", "BM_Validate_GetCookieInfo",
               "BM_Validate_ArrayInline");
  });
}

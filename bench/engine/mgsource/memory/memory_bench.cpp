// Memory zones against the C library, measured in one run:
//  - a handle's life (new, resize, dispose) against malloc, realloc and free
//    of the same sizes;
//  - the validity test behind every handle operation, with 500,000 live
//    handles looked up at random, against malloc_usable_size on as many live
//    C library blocks.
// Prints each ratio (engine time / C library time); the goal is at most 2.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "mgmemory.h"
#include "ratioreporter.h"

namespace {

constexpr int kBatch = 256;
constexpr int kLive = 500000;
constexpr int kProbes = 1 << 16;
// Each benchmark runs several times and the ratios use the medians, so that
// a busy machine disturbs them less.
constexpr int kRepetitions = 5;

struct SizePair {
  int32 first, second;
};

// The same sizes for both sides: a start size and a new size (mostly growth,
// some shrinking), as records that are built up and trimmed.
const std::vector<SizePair> &Sizes() {
  static const std::vector<SizePair> sizes = [] {
    std::mt19937 rng(7);
    std::vector<SizePair> v(kBatch);
    for (auto &p : v) {
      p.first = 8 + static_cast<int32>(rng() % 505);
      p.second = (rng() % 4) ? p.first + 1 + static_cast<int32>(rng() % (3 * p.first))
                             : 1 + static_cast<int32>(rng() % p.first);
    }
    return v;
  }();
  return sizes;
}

void BM_HandleLife_Engine(benchmark::State &state) {
  const auto &sizes = Sizes();
  UHandle hs[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) hs[i] = DSNewHandle(sizes[i].first);
    for (int i = 0; i < kBatch; ++i) DSSetHandleSize(hs[i], sizes[i].second);
    for (int i = 0; i < kBatch; ++i) DSDisposeHandle(hs[i]);
    benchmark::DoNotOptimize(hs);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_HandleLife_Engine)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

void BM_HandleLife_CLib(benchmark::State &state) {
  const auto &sizes = Sizes();
  void *ps[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) ps[i] = std::malloc(sizes[i].first);
    for (int i = 0; i < kBatch; ++i) ps[i] = std::realloc(ps[i], sizes[i].second);
    for (int i = 0; i < kBatch; ++i) std::free(ps[i]);
    benchmark::DoNotOptimize(ps);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_HandleLife_CLib)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// 500,000 live handles and as many live C library blocks of the same sizes,
// and one random order of probes into them.
struct LiveSet {
  std::vector<UHandle> handles;
  std::vector<void *> blocks;
  std::vector<int32> probes;
  LiveSet() {
    std::mt19937 rng(11);
    handles.reserve(kLive);
    blocks.reserve(kLive);
    for (int i = 0; i < kLive; ++i) {
      int32 size = 4 + static_cast<int32>(rng() % 29);
      handles.push_back(DSNewHandle(size));
      blocks.push_back(std::malloc(size));
    }
    probes.resize(kProbes);
    for (auto &p : probes) p = static_cast<int32>(rng() % kLive);
  }
};

const LiveSet &Live() {
  static const LiveSet *live = new LiveSet;
  return *live;
}

void BM_Validity_GetHandleSize(benchmark::State &state) {
  const LiveSet &live = Live();
  for (auto _ : state) {
    int32 sum = 0;
    for (int32 p : live.probes) sum += DSGetHandleSize(live.handles[p]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kProbes);
}
BENCHMARK(BM_Validity_GetHandleSize)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

void BM_Validity_CheckHandle(benchmark::State &state) {
  const LiveSet &live = Live();
  for (auto _ : state) {
    int32 sum = 0;
    for (int32 p : live.probes) sum += DSCheckHandle(live.handles[p]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kProbes);
}
BENCHMARK(BM_Validity_CheckHandle)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

void BM_Validity_CLibUsableSize(benchmark::State &state) {
  const LiveSet &live = Live();
  for (auto _ : state) {
    size_t sum = 0;
    for (int32 p : live.probes) sum += malloc_usable_size(live.blocks[p]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kProbes);
}
BENCHMARK(BM_Validity_CLibUsableSize)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// Prints the usual table and keeps each benchmark's time for the ratios.
}  // namespace

int main(int argc, char **argv) {
  if (InitMemoryZones() != 0) return 1;
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kReal, RatioReporter::Keep::kMedian);
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios (engine time / C library time; goal <= 2):\n");
    r.PrintRow(72, "DSNewHandle+DSSetHandleSize+DSDisposeHandle vs malloc+realloc+free", "BM_HandleLife_Engine",
               "BM_HandleLife_CLib");
    r.PrintRow(72, "DSGetHandleSize, 500000 live handles, random vs malloc_usable_size",
               "BM_Validity_GetHandleSize", "BM_Validity_CLibUsableSize");
    r.PrintRow(72, "DSCheckHandle, 500000 live handles, random vs malloc_usable_size", "BM_Validity_CheckHandle",
               "BM_Validity_CLibUsableSize");
  });
}

// The support library's sort and block move against the C library, measured
// in one run:
//  - QSort against qsort over 100,000 random, sorted and reverse-sorted
//    int32 elements and over 12-byte records;
//  - MoveBlock against memmove for overlapping blocks of 4 KiB.
// Prints each ratio (engine time / C library time).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mglowlevel.h"
#include "mgsort.h"
#include "ratioreporter.h"

namespace {

constexpr int kCount = 100000;

int32 CmpEngine(const void *a, const void *b) {
  int32 x = *static_cast<const int32 *>(a), y = *static_cast<const int32 *>(b);
  return x < y ? -1 : x > y;
}
int CmpLibc(const void *a, const void *b) { return CmpEngine(a, b); }

std::vector<int32> Input(int shape, int elemWords) {
  std::mt19937 rng(11);
  std::vector<int32> v((size_t)kCount * elemWords);
  for (int i = 0; i < kCount; ++i)
    v[(size_t)i * elemWords] = shape == 0 ? (int32)rng() : shape == 1 ? i : kCount - i;
  return v;
}

template <bool Engine>
void BM_Sort(benchmark::State &state) {
  const int shape = (int)state.range(0), words = (int)state.range(1);
  const std::vector<int32> input = Input(shape, words);
  std::vector<int32> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = input;
    state.ResumeTiming();
    if (Engine)
      QSort(v.data(), kCount, 4 * words, CmpEngine);
    else
      std::qsort(v.data(), kCount, 4 * words, CmpLibc);
    benchmark::DoNotOptimize(v.data());
  }
}

template <bool Engine>
void BM_Move(benchmark::State &state) {
  std::vector<uint8> buf(4096 + 64, 1);
  for (auto _ : state) {
    if (Engine)
      MoveBlock(buf.data(), buf.data() + 3, 4096);
    else
      std::memmove(buf.data() + 3, buf.data(), 4096);
    benchmark::DoNotOptimize(buf.data());
  }
}

BENCHMARK(BM_Sort<true>)->Args({0, 1})->Args({1, 1})->Args({2, 1})->Args({0, 3});
BENCHMARK(BM_Sort<false>)->Args({0, 1})->Args({1, 1})->Args({2, 1})->Args({0, 3});
BENCHMARK(BM_Move<true>);
BENCHMARK(BM_Move<false>);

// Collects the times so the ratios can be printed after the run.
}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    const char *sorts[] = {"0/1", "1/1", "2/1", "0/3"};
    const char *names[] = {"random int32", "sorted int32", "reverse int32", "random 12-byte"};
    for (int i = 0; i < 4; ++i)
      r.PrintRatio(std::string("QSort/qsort ") + names[i], "BM_Sort<true>/" + std::string(sorts[i]),
                   "BM_Sort<false>/" + std::string(sorts[i]));
    r.PrintRatio("MoveBlock/memmove 4 KiB overlapping", "BM_Move<true>", "BM_Move<false>");
  });
}

// Number texts against the C library, measured in one run on the same
// 100,000 random finite doubles (every exponent equally likely):
//  - NumToText with 17 significant digits against snprintf("%.17g");
//  - TextToNum into float64 against strtod, both reading the texts that
//    snprintf made.
// Prints each ratio (engine time / C library time).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mgnumbers.h"
#include "ratioreporter.h"

namespace {

constexpr int kCount = 100000;

const std::vector<float64> &Values() {
  static const std::vector<float64> values = [] {
    std::mt19937_64 rng(17);
    std::vector<float64> v;
    v.reserve(kCount);
    while (static_cast<int>(v.size()) < kCount) {
      const uint64 bits = rng();
      if (((bits >> 52) & 0x7FF) == 0x7FF) continue;  // no NaN or infinity
      float64 d;
      std::memcpy(&d, &bits, sizeof d);
      v.push_back(d);
    }
    return v;
  }();
  return values;
}

const std::vector<std::string> &Texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    t.reserve(kCount);
    char buf[64];
    for (float64 d : Values()) {
      std::snprintf(buf, sizeof buf, "%.17g", d);
      t.emplace_back(buf);
    }
    return t;
  }();
  return texts;
}

template <bool Engine>
void BM_ToText(benchmark::State &state) {
  const std::vector<float64> &values = Values();
  char buf[64];
  for (auto _ : state) {
    for (const float64 &d : values) {
      if (Engine)
        NumToTextEngine(&d, kNumF64, 17, buf, sizeof buf, '.');
      else
        std::snprintf(buf, sizeof buf, "%.17g", d);
      benchmark::DoNotOptimize(buf);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

template <bool Engine>
void BM_FromText(benchmark::State &state) {
  const std::vector<std::string> &texts = Texts();
  for (auto _ : state) {
    for (const std::string &t : texts) {
      float64 d;
      if (Engine)
        TextToNumEngine(reinterpret_cast<const uint8 *>(t.data()), static_cast<int32>(t.size()),
                        kNumF64, &d, 0, 0, nullptr, '.');
      else
        d = std::strtod(t.c_str(), nullptr);
      benchmark::DoNotOptimize(d);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

BENCHMARK(BM_ToText<true>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToText<false>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromText<true>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromText<false>)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  Values();
  Texts();
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("NumToText(17)/snprintf(%.17g)", "BM_ToText<true>", "BM_ToText<false>");
    r.PrintRatio("TextToNum/strtod", "BM_FromText<true>", "BM_FromText<false>");
  });
}

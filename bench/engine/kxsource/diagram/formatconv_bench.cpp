// The conversions of the format nodes' strings: CountFormatSpecifiers over
// 10 MB of format strings against a strchr loop finding every '%' of the
// same bytes. Goal: within 3.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kxformatnode.h"
#include "ratioreporter.h"

namespace {

constexpr size_t kBytes = 10 * 1000 * 1000;

// Format strings as users write them, one after another up to 10 MB.
const std::string &Text() {
  static const std::string text = [] {
    const char *pieces[] = {"Value: %d, ",       "%.3f V; ",      "\\n%s\\t",       "%%done %-8.2e ",
                            "%[A-Za-z] ",        "%.;%f, ",       "%{mV}5.1f ",    "plain text here "};
    std::string t;
    for (size_t i = 0; t.size() < kBytes; ++i) t += pieces[i % 8];
    t.resize(kBytes);
    return t;
  }();
  return text;
}

void BM_CountFormatSpecifiers(benchmark::State &state) {
  const std::string &t = Text();
  for (auto _ : state) {
    const int32 n = CountFormatSpecifiers(reinterpret_cast<const uInt8 *>(t.data()), int32(t.size()));
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_CountFormatSpecifiers)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StrchrPercent(benchmark::State &state) {
  const std::string &t = Text();
  for (auto _ : state) {
    size_t n = 0;
    for (const char *p = t.c_str(); (p = std::strchr(p, '%')) != nullptr; ++p) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_StrchrPercent)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kReal);
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("count conversions of 10 MB / strchr of every '%' (goal: within 3)",
                 "BM_CountFormatSpecifiers/iterations:5", "BM_StrchrPercent/iterations:5");
  });
}

// The engine's formatter against the C library's snprintf, measured in one
// run on the same integer, floating-point and string formats. Prints each
// ratio (engine time / C library time) twice: from the benchmark runs, and
// from short batches of both taken in turn, keeping each side's fastest
// batch, which a busy machine disturbs much less.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "mgmemory.h"
#include "mgprintf.h"
#include "ratioreporter.h"

namespace {

char gBuf[512];

// Each format is written so that both formatters read it the same way.
int FormatInts(bool engine, int32 i) {
  const char *f = "n=%d, %5d items, %-6u| %x %o %05d";
  if (engine) return SPrintf(gBuf, f, i, i & 0xFFF, static_cast<uint32>(i) * 7u, i, i & 0777, -(i & 0xFF));
  return std::snprintf(gBuf, sizeof gBuf, f, i, i & 0xFFF, static_cast<uint32>(i) * 7u, i, i & 0777, -(i & 0xFF));
}

int FormatFloats(bool engine, int32 i) {
  const double a = 3.14159265 * i, b = 1.0 / (i + 1), c = 123456.789 + i;
  const char *f = "%f; %.2f; %10.3f; %e";
  if (engine) return SPrintf(gBuf, f, a, b, c, a);
  return std::snprintf(gBuf, sizeof gBuf, f, a, b, c, a);
}

int FormatStrings(bool engine, int32 i) {
  static const char *words[] = {"alpha", "configuration", "x", "a somewhat longer text"};
  const char *w = words[i & 3], *v = words[(i + 1) & 3];
  const char *f = "[%s] [%-16s] [%12s] [%.3s] %s";
  if (engine) return SPrintf(gBuf, f, w, v, w, v, "done");
  return std::snprintf(gBuf, sizeof gBuf, f, w, v, w, v, "done");
}

using FormatFn = int (*)(bool, int32);

template <FormatFn F, bool Engine>
void BM_Format(benchmark::State &state) {
  int32 i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(F(Engine, i++));
    benchmark::ClobberMemory();
  }
}

// Repeated, and the fastest repetition of each kept, so that a busy machine
// disturbs the ratios less.
constexpr int kRepetitions = 5;
BENCHMARK(BM_Format<FormatInts, true>)->Name("SPrintf/int")->Repetitions(kRepetitions);
BENCHMARK(BM_Format<FormatInts, false>)->Name("snprintf/int")->Repetitions(kRepetitions);
BENCHMARK(BM_Format<FormatFloats, true>)->Name("SPrintf/float")->Repetitions(kRepetitions);
BENCHMARK(BM_Format<FormatFloats, false>)->Name("snprintf/float")->Repetitions(kRepetitions);
BENCHMARK(BM_Format<FormatStrings, true>)->Name("SPrintf/string")->Repetitions(kRepetitions);
BENCHMARK(BM_Format<FormatStrings, false>)->Name("snprintf/string")->Repetitions(kRepetitions);

// Collects the times so the ratios can be printed after the run.
// Nanoseconds per call over one batch.
double BatchNs(FormatFn f, bool engine, int32 first, int32 n) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int32 i = first; i < first + n; ++i) benchmark::DoNotOptimize(f(engine, i));
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
}

void PrintInterleavedRatios() {
  constexpr int32 kBatch = 400, kRounds = 60;
  const struct {
    const char *kind;
    FormatFn f;
  } kinds[] = {{"int", FormatInts}, {"float", FormatFloats}, {"string", FormatStrings}};
  for (const auto &k : kinds) {
    double best[2] = {1e300, 1e300};
    for (int32 r = 0; r < kRounds; ++r)
      for (int e = 0; e < 2; ++e) best[e] = std::min(best[e], BatchNs(k.f, e == 0, r * kBatch, kBatch));
    std::printf("ratio SPrintf/snprintf %s formats, interleaved batches: %.2f (%.0f ns / %.0f ns)\n", k.kind,
                best[0] / best[1], best[0], best[1]);
  }
}

}  // namespace

int main(int argc, char **argv) {
  InitMemoryZones();
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kCpu, RatioReporter::Keep::kFastest);
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    for (const std::string kind : {"int", "float", "string"})
      r.PrintRatio("SPrintf/snprintf " + kind + " formats", "SPrintf/" + kind, "snprintf/" + kind);
    PrintInterleavedRatios();
  });
}

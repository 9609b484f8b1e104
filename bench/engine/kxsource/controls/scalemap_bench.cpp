// Mapping values to pixels for plots: ScaleValuesToPixels over 10^6 values
// against a plain loop of the same formula, clamping and rounding:
//  - float64 on a linear and on a logarithmic scale, values 8 bytes apart
//    into pixels 2 bytes apart;
//  - int16 and int32 on a linear scale.
// Each engine run counts the zone allocations made during the call. Prints
// each ratio (engine time / loop time); the goals are at most 1.5 (linear)
// and 1.2 (logarithmic), with no allocation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxctrlrecs.h"
#include "kxdataspace.h"
#include "kxrunctl.h"
#include "kxscalemap.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgobjheap.h"
#include "ratioreporter.h"

namespace {

constexpr int kCount = 1000000;
constexpr int32 kAt = static_cast<int32>((sizeof(DataSpace) + 7) & ~size_t(7));

// A scale's mapping record in a data space its panel heap shows.
struct Scale {
  OHeap fp = nullptr;
  std::vector<uInt8> block = std::vector<uInt8>(kAt + sizeof(ScaleData) + 8);
  Scale() {
    fp = NewOHeap(1000, kOHeapKindFPHP, 132, 126);
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(block.data()), fp, 0);
  }
  ScaleData &Data() { return *reinterpret_cast<ScaleData *>(block.data() + kAt); }
  void Set(double dMin, double dMax, int16 funIdx) {
    ScaleData &d = Data();
    d = ScaleData{};
    d.dMin = dMin, d.dMax = dMax, d.dMultiplier = 1, d.rMin = 0, d.rMax = 800, d.funIdx = funIdx;
  }
};
Scale *gScale = nullptr;

template <class T>
std::vector<T> Values(double lo, double hi) {
  std::vector<T> v(kCount);
  for (int i = 0; i < kCount; ++i) v[size_t(i)] = static_cast<T>(lo + (hi - lo) * ((i * 7919) % kCount) / kCount);
  return v;
}

int64_t Allocations() {
  MemStatRec ds{}, az{};
  DSMemStats(&ds);
  AZMemStats(&az);
  return int64_t(ds.nPointers) + ds.nUnlockedHdls + ds.nLockedHdls + az.nPointers + az.nUnlockedHdls +
         az.nLockedHdls + ds.totAllocSize + az.totAllocSize;
}

template <class T>
void Engine(benchmark::State &state, double lo, double hi, int16 funIdx, int32 type) {
  gScale->Set(lo, hi, funIdx);
  const std::vector<T> v = Values<T>(funIdx ? 1 : lo, hi);
  std::vector<int16> px(kCount);
  int64_t allocated = 0;
  for (auto _ : state) {
    const int64_t before = Allocations();
    ScaleValuesToPixels(gScale->fp, kAt, type, v.data(), sizeof(T), kCount, px.data(), 2);
    allocated += Allocations() - before;
    benchmark::DoNotOptimize(px.data());
  }
  state.counters["allocations"] = double(allocated);
}

// The same formula written out: slope and transformed end once, one
// multiply-add (and one log10) per value, clamped, rounded half away from
// zero, 15005 for a value that is not a number.
template <class T, bool kLog>
void Loop(benchmark::State &state, double lo, double hi) {
  const std::vector<T> v = Values<T>(kLog ? 1 : lo, hi);
  std::vector<int16> px(kCount);
  const double a0 = kLog ? std::log10(lo) : lo, a1 = kLog ? std::log10(hi) : hi;
  const double k = 800.0 / (a1 - a0), base = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) {
      double x = static_cast<double>(v[size_t(i)]);
      if (kLog) x = x > 0 ? std::log10(x) : -std::numeric_limits<double>::infinity();
      const double p = base + k * (x - a0);
      int16 r;
      if (p != p) r = 15005;
      else if (p > 15000) r = 15000;
      else if (p < -15000) r = -15000;
      else r = static_cast<int16>(p <= 0 ? static_cast<int32>(p - 0.5) : static_cast<int32>(p + 0.5));
      px[size_t(i)] = r;
    }
    benchmark::DoNotOptimize(px.data());
  }
}

void BM_LinearF64_Engine(benchmark::State &s) { Engine<double>(s, -50, 1000, 0, kNumF64); }
void BM_LinearF64_Loop(benchmark::State &s) { Loop<double, false>(s, -50, 1000); }
void BM_LogF64_Engine(benchmark::State &s) { Engine<double>(s, 0.1, 1e6, 1, kNumF64); }
void BM_LogF64_Loop(benchmark::State &s) { Loop<double, true>(s, 0.1, 1e6); }
void BM_LinearI16_Engine(benchmark::State &s) { Engine<int16>(s, -3000, 30000, 0, kNumI16); }
void BM_LinearI16_Loop(benchmark::State &s) { Loop<int16, false>(s, -3000, 30000); }
void BM_LinearI32_Engine(benchmark::State &s) { Engine<int32>(s, -1e6, 1e7, 0, kNumI32); }
void BM_LinearI32_Loop(benchmark::State &s) { Loop<int32, false>(s, -1e6, 1e7); }
BENCHMARK(BM_LinearF64_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearF64_Loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogF64_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogF64_Loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearI16_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearI16_Loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearI32_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearI32_Loop)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  InstallClassMethods();
  if (InitMemoryZones() != 0) return 1;
  Scale scale;
  gScale = &scale;
  using kx::bench::RatioReporter;
  RatioReporter reporter;
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios (engine time / plain loop time):\n");
    r.PrintRow(52, "float64, linear, stride 8 into 2 (goal 1.5)", "BM_LinearF64_Engine", "BM_LinearF64_Loop");
    r.PrintRow(52, "float64, logarithmic, stride 8 into 2 (goal 1.2)", "BM_LogF64_Engine", "BM_LogF64_Loop");
    r.PrintRow(52, "int16, linear (goal 1.5)", "BM_LinearI16_Engine", "BM_LinearI16_Loop");
    r.PrintRow(52, "int32, linear (goal 1.5)", "BM_LinearI32_Engine", "BM_LinearI32_Loop");
    std::printf("Allocations during the engine's calls: see the \"allocations\" counters (goal 0).\n");
  });
}

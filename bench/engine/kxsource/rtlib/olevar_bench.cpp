// OLE variant conversion: a 10^6-element float64 array into a VARIANT
// through routine 1604 and back through 1605, against a loop that copies
// the same elements into a std::vector and back. Goal: within 4x.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "kxarrays.h"
#include "kxolevar.h"
#include "mgmemory.h"
#include "ratioreporter.h"

namespace {

constexpr int32 kCount = 1000000;
const uInt8 kArrayTD[] = {14, 0, kTDArray, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, kTDF64, 0};

// array is the source both benchmarks read. back starts null, is filled by the conversion from the
// variant and is kept from one iteration to the next.
struct Source {
  UHandle array = nullptr, back = nullptr;
  Source() {
    InitMemoryZones();
    // Offset 10 in kArrayTD is where the element's own descriptor begins. The zones must be set up
    // before this allocation.
    ArrayResizeTo(kArrayTD + 10, 1, &array, &kCount);
    auto *e = reinterpret_cast<double *>(*array + 4);
    for (int32 i = 0; i < kCount; ++i) e[i] = i * 0.5;
  }
};
Source &Data() {
  // Created on the first call and not deleted, so no destructor runs at exit.
  static Source *s = new Source;
  return *s;
}

void BM_VariantRoundTrip(benchmark::State &state) {
  Source &s = Data();
  uInt8 *table = const_cast<uInt8 *>(kArrayTD);
  for (auto _ : state) {
    kxplat::VARIANT v;
    kxplat::VariantInit(&v);
    // The second conversion runs only if the first succeeded. SkipWithError does not leave the
    // loop body, so the variant is still cleared below.
    if (ConvertToOLEVariant(&s.array, &table, 0, nullptr, nullptr, 0, &v) != 0 ||
        ConvertToKXData(&v, &s.back, &table, 0) != 0)
      state.SkipWithError("conversion failed");
    // Without this each iteration would leak what the variant holds, about 8 MB of elements.
    kxplat::VariantClear(&v);
    benchmark::DoNotOptimize(*s.back);
  }
}

void BM_VectorRoundTrip(benchmark::State &state) {
  Source &s = Data();
  for (auto _ : state) {
    const auto *from = reinterpret_cast<const double *>(*s.array + 4);
    // Both vectors are allocated within the timed loop, so the baseline pays for fresh memory in
    // each round.
    std::vector<double> out(from, from + kCount);
    std::vector<double> back(out.size());
    for (size_t i = 0; i < out.size(); ++i) back[i] = out[i];
    benchmark::DoNotOptimize(back.data());
  }
}

BENCHMARK(BM_VariantRoundTrip)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_VectorRoundTrip)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kCpu, kx::bench::RatioReporter::Keep::kFastest);
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("1604+1605/std::vector 10^6 float64 (goal 4)", "BM_VariantRoundTrip", "BM_VectorRoundTrip");
  });
}

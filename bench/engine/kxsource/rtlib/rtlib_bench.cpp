// The run-time library against what a user would otherwise use, in one run:
//  - RTfSinD, RTcMulD, RTcSqrtD and RTfRoundD over 10^7 values (2^20
//    values, ten times) against the C library's sin, plain complex
//    multiplication, csqrt and nearbyint on the same values;
//  - TransposeArray of a 4096 x 4096 float64 array (square: in place) and of
//    a 4095 x 4097 one (through the scratch copy) against a plain
//    transposing loop into a second buffer;
//  - RotateArray and InitArray of 10^7 float64 elements against std::rotate
//    and std::fill.
// Prints each ratio (the engine's time / the other's, the fastest of three
// runs each). Goal: within 1.5.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "kxclassmethods.h"
#include "kxarrays.h"
#include "kxdatatype.h"
#include "kxrtarrays.h"
#include "kxrtnum.h"
#include "mgmemory.h"
#include "ratioreporter.h"

namespace {

constexpr int32 kValues = 1 << 20;
// Exactly 10,485,760 calls per iteration. The repeated passes over 2^20 values keep the input at 8
// MB of doubles.
constexpr int kRounds = 10;  // 10 x 2^20: about 10^7 values

const std::vector<double> &Reals() {
  static const std::vector<double> v = [] {
    std::vector<double> r(kValues);
    // Runs evenly from about -718.02 to 718.52, so both signs and many periods of the sine are
    // covered.
    for (int32 i = 0; i < kValues; ++i) r[i] = (i - kValues / 2) * 0.00137 + 0.25;
    return r;
  }();
  return v;
}
const std::vector<std::complex<double>> &Complexes() {
  static const std::vector<std::complex<double>> v = [] {
    std::vector<std::complex<double>> r(kValues);
    // The real part cycles through 2001 values within ±17.3 and the imaginary part through 1777
    // values within about ±18.74. The two cycle lengths share no factor, so a pair would repeat
    // only after 3,555,777 values, more than there are here.
    for (int32 i = 0; i < kValues; ++i) r[i] = {(i % 2001 - 1000) * 0.0173, (i % 1777 - 888) * 0.0211};
    return r;
  }();
  return v;
}

void BM_RTfSinD(benchmark::State &state) {
  const std::vector<double> &x = Reals();
  // Allocated, and so zeroed, before the timed loop. Inputs and outputs of the pairs below are set
  // up in this same way, which leaves just the calls to compare.
  std::vector<double> out(kValues);
  for (auto _ : state)
    for (int k = 0; k < kRounds; ++k)
      for (int32 i = 0; i < kValues; ++i) RTfSinD(&x[i], &out[i]);
  benchmark::DoNotOptimize(out.data());
}
void BM_sin(benchmark::State &state) {
  const std::vector<double> &x = Reals();
  std::vector<double> out(kValues);
  for (auto _ : state)
    for (int k = 0; k < kRounds; ++k)
      for (int32 i = 0; i < kValues; ++i) out[i] = std::sin(x[i]);
  benchmark::DoNotOptimize(out.data());
}

void BM_RTfRoundD(benchmark::State &state) {
  const std::vector<double> &x = Reals();
  std::vector<double> out(kValues);
  for (auto _ : state)
    for (int k = 0; k < kRounds; ++k)
      for (int32 i = 0; i < kValues; ++i) RTfRoundD(&x[i], &out[i]);
  benchmark::DoNotOptimize(out.data());
}
// nearbyint follows the current rounding mode. In the default mode halves go to the even
// neighbour: 2.5 gives 2 and 3.5 gives 4.
void BM_nearbyint(benchmark::State &state) {
  const std::vector<double> &x = Reals();
  std::vector<double> out(kValues);
  for (auto _ : state)
    for (int k = 0; k < kRounds; ++k)
      for (int32 i = 0; i < kValues; ++i) out[i] = std::nearbyint(x[i]);
  benchmark::DoNotOptimize(out.data());
}

void BM_RTcMulD(benchmark::State &state) {
  // Each value is multiplied by its right neighbour, so a pass makes kValues - 1 products and the
  // last output stays zero. The casts rely on the standard's guarantee that a std::complex<double>
  // can be accessed as two doubles, real part first.
  const auto &z = Complexes();
  std::vector<std::complex<double>> out(kValues);
  for (auto _ : state)
    for (int k = 0; k < kRounds; ++k)
      for (int32 i = 0; i + 1 < kValues; ++i)
        RTcMulD(reinterpret_cast<const double *>(&z[i]), reinterpret_cast<const double *>(&z[i + 1]),
                reinterpret_cast<double *>(&out[i]));
  benchmark::DoNotOptimize(out.data());
}
// The textbook product, as a user would write it.
void BM_complex_mul(benchmark::State &state) {
  const auto &z = Complexes();
  std::vector<std::complex<double>> out(kValues);
  for (auto _ : state)
    for (int k = 0; k < kRounds; ++k)
      for (int32 i = 0; i + 1 < kValues; ++i) {
        // Writing the product out leaves aside the extra handling of NaN results that operator* of
        // std::complex may do. The loop bounds match those of BM_RTcMulD.
        const double a = z[i].real(), b = z[i].imag(), c = z[i + 1].real(), d = z[i + 1].imag();
        out[i] = {a * c - b * d, a * d + b * c};
      }
  benchmark::DoNotOptimize(out.data());
}

void BM_RTcSqrtD(benchmark::State &state) {
  const auto &z = Complexes();
  std::vector<std::complex<double>> out(kValues);
  for (auto _ : state)
    for (int k = 0; k < kRounds; ++k)
      for (int32 i = 0; i < kValues; ++i)
        RTcSqrtD(reinterpret_cast<const double *>(&z[i]), reinterpret_cast<double *>(&out[i]));
  benchmark::DoNotOptimize(out.data());
}
void BM_csqrt(benchmark::State &state) {
  const auto &z = Complexes();
  std::vector<std::complex<double>> out(kValues);
  // On std::complex this overload gives the principal root, whose real part is not negative.
  for (auto _ : state)
    for (int k = 0; k < kRounds; ++k)
      for (int32 i = 0; i < kValues; ++i) out[i] = std::sqrt(z[i]);
  benchmark::DoNotOptimize(out.data());
}

// ---- Arrays ----

constexpr int32 kSide = 4096;
constexpr int32 kElements = 10000000;

// The byte count is computed in int32. 4096 x 4096 x 8 + 8 is 134,217,736 and fits, but sides of
// 16384 would overflow it.
void BM_TransposeArray(benchmark::State &state, int32 rows, int32 cols) {
  InitMemoryZones();
  UHandle a = DSNewHandle(8 + rows * cols * 8);
  // The two dimension sizes fill the first 8 bytes of the handle, and the elements start right
  // after them.
  int32 dims[2] = {rows, cols};
  std::memcpy(*a, dims, 8);
  double *e = reinterpret_cast<double *>(*a + 8);
  for (int32 i = 0; i < rows * cols; ++i) e[i] = i;
  // Passed by address, so that a copy allocated in one iteration can serve the next. It may still
  // be null at the end, which the test before its disposal allows for.
  UHandle scratch = nullptr;
  // The array is not restored between iterations: each call works on what the one before left.
  for (auto _ : state) TransposeArray(a, &scratch, 8, 8);
  benchmark::DoNotOptimize(**a);
  if (scratch) DSDisposeHandle(scratch);
  DSDisposeHandle(a);
}
void BM_transpose_loop(benchmark::State &state, int32 rows, int32 cols) {
  std::vector<double> src(size_t(rows) * cols), dst(src.size());
  for (size_t i = 0; i < src.size(); ++i) src[i] = double(i);
  for (auto _ : state) {
    // The target has cols rows of rows elements. With 4095 x 4097, element (1, 2) moves from
    // src[4099] to dst[2 * 4095 + 1], which is dst[8191].
    for (int32 i = 0; i < rows; ++i)
      for (int32 j = 0; j < cols; ++j) dst[size_t(j) * rows + i] = src[size_t(i) * cols + j];
    benchmark::DoNotOptimize(dst.data());
  }
}

void BM_RotateArray(benchmark::State &state) {
  // main does not set up the memory zones, so the array benchmarks do it themselves before they
  // call the engine.
  InitMemoryZones();
  std::vector<double> v(kElements);
  for (int32 i = 0; i < kElements; ++i) v[i] = i;
  for (auto _ : state) RotateArray(3333333, kElements, v.data(), 8);
  benchmark::DoNotOptimize(v.data());
}
void BM_std_rotate(benchmark::State &state) {
  std::vector<double> v(kElements);
  for (int32 i = 0; i < kElements; ++i) v[i] = i;
  // Making the element at end - 3333333 the first one moves everything right by 3,333,333 places:
  // old element 6,666,667 lands at index 0. Each iteration rotates the previous result further.
  for (auto _ : state) std::rotate(v.begin(), v.end() - 3333333, v.end());
  benchmark::DoNotOptimize(v.data());
}

void BM_InitArray(benchmark::State &state) {
  InitMemoryZones();
  const uInt8 f64[4] = {4, 0, kTDF64, 0};
  ConstTDPtr td = f64;
  const double value = 2.5;
  // The untimed call below creates the array through this null handle, so the timed calls find one
  // of the right size.
  UHandle h = nullptr;
  const int32 count = kElements;
  // The array exists before, as std::fill's vector does.
  InitArray(&td, 0, &value, &h, 1, &count);
  for (auto _ : state) {
    InitArray(&td, 0, &value, &h, 1, &count);
    // h is passed by address and could be replaced by the call, so the data is reached through it
    // anew each time.
    benchmark::DoNotOptimize(**h);
  }
  DSDisposeHandle(h);
}
void BM_std_fill(benchmark::State &state) {
  // The constructor zeroes all elements, so their memory has been touched before timing starts.
  std::vector<double> v(kElements);
  for (auto _ : state) {
    std::fill(v.begin(), v.end(), 2.5);
    benchmark::DoNotOptimize(v.data());
  }
}

BENCHMARK(BM_RTfSinD)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_sin)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_RTcMulD)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_complex_mul)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_RTcSqrtD)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_csqrt)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_RTfRoundD)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_nearbyint)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK_CAPTURE(BM_TransposeArray, square, kSide, kSide)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK_CAPTURE(BM_transpose_loop, square, kSide, kSide)->Unit(benchmark::kMillisecond)->Repetitions(3);
// 4095 x 4097 is 16,777,215 elements, one fewer than the square, so the two shapes move nearly the
// same amount of data.
BENCHMARK_CAPTURE(BM_TransposeArray, oblong, kSide - 1, kSide + 1)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK_CAPTURE(BM_transpose_loop, oblong, kSide - 1, kSide + 1)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_RotateArray)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_std_rotate)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_InitArray)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_std_fill)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

int main(int argc, char **argv) {
  // The classes get their methods as the application's start-up gives them.
  InstallClassMethods();
  // Each benchmark runs three times; the fastest run counts, as the machine
  // may be shared.
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kCpu, kx::bench::RatioReporter::Keep::kFastest);
  // The names must match the registered ones, including the "/square" and "/oblong" that
  // BENCHMARK_CAPTURE appends. The engine's benchmark comes first, as the numerator.
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("RTfSinD/sin 10^7 (goal 1.5)", "BM_RTfSinD", "BM_sin");
    r.PrintRatio("RTcMulD/complex product 10^7 (goal 1.5)", "BM_RTcMulD", "BM_complex_mul");
    r.PrintRatio("RTcSqrtD/csqrt 10^7 (goal 1.5)", "BM_RTcSqrtD", "BM_csqrt");
    r.PrintRatio("RTfRoundD/nearbyint 10^7 (goal 1.5)", "BM_RTfRoundD", "BM_nearbyint");
    r.PrintRatio("TransposeArray/loop 4096x4096 float64 (goal 1.5)", "BM_TransposeArray/square", "BM_transpose_loop/square");
    r.PrintRatio("TransposeArray/loop 4095x4097 float64 (through the scratch) (goal 1.5)", "BM_TransposeArray/oblong",
                 "BM_transpose_loop/oblong");
    r.PrintRatio("RotateArray/std::rotate 10^7 (goal 1.5)", "BM_RotateArray", "BM_std_rotate");
    r.PrintRatio("InitArray/std::fill 10^7 (goal 1.5)", "BM_InitArray", "BM_std_fill");
  });
}

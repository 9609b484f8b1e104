// Generated float code against the same loops in C++ (this program is
// built -O2 for i386, where doubles live on the x87 unit as with
// -mfpmath=387), in one run: a float64 dot product over 10^6 elements, a
// 16-deep expression per element (the model spills eight values), a
// divide loop and a float64 to int32 conversion loop (C++'s truncating
// cast; the generated store rounds and saturates). Prints the ratios
// (generated time / C++ time); the goals are at most 2 for the dot
// product, 3 for the deep expression and 2 for divide and convert.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "kxbackend.h"
#include "kxcode.h"
#include "kxcodegen.h"
#include "genproc.h"
#include "kxufp.h"
#include "mgmemory.h"
#include "ratioreporter.h"

namespace {

constexpr int kN = 1000000, kDeep = 16, kDeepN = kN / kDeep;
constexpr int32 F64 = 10, I32 = 3;
// The data space: the arrays' addresses, the count and a result.
constexpr int32 kSrcA = 528, kSrcB = 532, kDst = 536, kCount = 540, kResult = 544;

void Engine() {
  static const bool started = InitMemoryZones() == 0;
  benchmark::DoNotOptimize(started);
}

struct Data;
Data &D();

struct Data {
  std::vector<double> a = std::vector<double>(size_t(kN)), b = std::vector<double>(size_t(kN)),
                      out = std::vector<double>(size_t(kN));
  std::vector<int32_t> ints = std::vector<int32_t>(size_t(kN));
  Data() {
    for (int i = 0; i < kN; ++i) {
      a[size_t(i)] = 1.0 + (i % 1000) * 0.001;
      b[size_t(i)] = 2.0 - (i % 777) * 0.001;
    }
  }
};
Data &D() {
  static Data d;
  return d;
}

// A generated procedure over [ESI] (a), [EDI] (b), [EBX] (the output) and
// ECX elements; `body` emits one element's work and the pointers' steps.
class Loop {
 public:
  Loop(const std::function<void()> &before, const std::function<void()> &body, const std::function<void()> &after)
      : proc_([&] {
          EncMov(3, kOpDS, kSrcA, OpReg(kESI), 0);
          EncMov(3, kOpDS, kSrcB, OpReg(kEDI), 0);
          EncMov(3, kOpDS, kDst, OpReg(kEBX), 0);
          EncMov(3, kOpDS, kCount, OpReg(kECX), 0);
          UfpBegin();
          before();
          const int32 top = GenNewLabel();
          GenDefineLabel(top);
          body();
          EncAlu(kAluSub, 3, kOpImm, 1, OpReg(kECX), 0);
          EncJcc(kCcNE, 2, top);
          after();
          UfpEnd();
        }) {}
  bool ok() const { return proc_.ok(); }
  void Run(const void *a, const void *b, void *out, int count) {
    uint32_t ds[256] = {};
    ds[kSrcA / 4] = uint32_t(reinterpret_cast<uintptr_t>(a));
    ds[kSrcB / 4] = uint32_t(reinterpret_cast<uintptr_t>(b));
    ds[kDst / 4] = uint32_t(reinterpret_cast<uintptr_t>(out));
    ds[kCount / 4] = uint32_t(count);
    proc_.Run(ds);
    std::memcpy(&result_, &ds[kResult / 4], 8);
  }
  double result() const { return result_; }

 private:
  // The engine and the arrays are made before the code and any timing.
  bool ready_ = (Engine(), D(), true);
  kxtest::GenProc proc_;
  double result_ = 0;
};

void Step(int32 reg, int32 bytes) { EncAlu(kAluAdd, 3, kOpImm, bytes, OpReg(reg), 0); }
constexpr Opnd kAtESI = kModeInd | kESI, kAtEDI = kModeInd | kEDI, kAtEBX = kModeInd | kEBX;

void BM_GenDot(benchmark::State &state) {
  Loop loop([] { UfpConst(F64, 0); },
            [] {
              UfpLoadOp(0, F64, kAtESI, 0, F64);
              UfpLoadOp(35, F64, kAtEDI, 0, F64);
              UfpBinop(34, 0, 1, 1);
              Step(kESI, 8);
              Step(kEDI, 8);
            },
            [] { UfpStore(F64, kOpDS, kResult, 1); });
  if (!loop.ok()) state.SkipWithError("the generation failed");
  for (auto _ : state) {
    loop.Run(D().a.data(), D().b.data(), nullptr, kN);
    benchmark::DoNotOptimize(loop.result());
  }
}

[[gnu::noinline]] double CxxDot(const double *a, const double *b, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

void BM_CxxDot(benchmark::State &state) {
  D();
  for (auto _ : state) benchmark::DoNotOptimize(CxxDot(D().a.data(), D().b.data(), kN));
}

// x0 + x1 * (x2 + x3 * (... x14 + x15)): every value pushed first. The
// eight spill slots are reserved before the loop (sixteen values pushed
// and popped there), so every pass finds them on the free list.
void BM_GenDeep(benchmark::State &state) {
  Loop loop([] {
              for (int k = 0; k < kDeep; ++k) UfpConst(F64, 0);
              for (int k = 0; k < kDeep; ++k) UfpStoreEntry(0, 1);
            },
            [] {
              for (int k = 0; k < kDeep; ++k) UfpLoadOp(0, F64, OpMem(kESI), 8 * k, F64);
              for (int k = kDeep - 2; k >= 0; --k) UfpBinop(k % 2 ? 35 : 34, 0, 1, 1);
              UfpStore(F64, kAtEBX, 0, 1);
              Step(kESI, 8 * kDeep);
              Step(kEBX, 8);
            },
            [] {});
  if (!loop.ok()) state.SkipWithError("the generation failed");
  for (auto _ : state) loop.Run(D().a.data(), nullptr, D().out.data(), kDeepN);
}

[[gnu::noinline]] void CxxDeep(const double *x, double *out, int n) {
  for (int i = 0; i < n; ++i, x += kDeep)
    out[i] = x[0] + x[1] * (x[2] + x[3] * (x[4] + x[5] * (x[6] + x[7] * (x[8] + x[9] * (x[10] + x[11] *
             (x[12] + x[13] * (x[14] + x[15])))))));
}

void BM_CxxDeep(benchmark::State &state) {
  for (auto _ : state) {
    CxxDeep(D().a.data(), D().out.data(), kDeepN);
    benchmark::ClobberMemory();
  }
}

void BM_GenDivide(benchmark::State &state) {
  Loop loop([] {},
            [] {
              UfpLoadOp(0, F64, kAtESI, 0, F64);
              UfpLoadOp(32, F64, kAtEDI, 0, F64);
              UfpStore(F64, kAtEBX, 0, 1);
              Step(kESI, 8);
              Step(kEDI, 8);
              Step(kEBX, 8);
            },
            [] {});
  if (!loop.ok()) state.SkipWithError("the generation failed");
  for (auto _ : state) loop.Run(D().a.data(), D().b.data(), D().out.data(), kN);
}

[[gnu::noinline]] void CxxDivide(const double *a, const double *b, double *out, int n) {
  for (int i = 0; i < n; ++i) out[i] = a[i] / b[i];
}

void BM_CxxDivide(benchmark::State &state) {
  for (auto _ : state) {
    CxxDivide(D().a.data(), D().b.data(), D().out.data(), kN);
    benchmark::ClobberMemory();
  }
}

void BM_GenConvert(benchmark::State &state) {
  Loop loop([] {},
            [] {
              UfpLoadOp(0, F64, kAtESI, 0, F64);
              UfpStore(I32, kAtEBX, 0, 1);
              Step(kESI, 8);
              Step(kEBX, 4);
            },
            [] {});
  if (!loop.ok()) state.SkipWithError("the generation failed");
  for (auto _ : state) loop.Run(D().a.data(), nullptr, D().ints.data(), kN);
}

[[gnu::noinline]] void CxxConvert(const double *a, int32_t *out, int n) {
  for (int i = 0; i < n; ++i) out[i] = int32_t(a[i]);
}

void BM_CxxConvert(benchmark::State &state) {
  for (auto _ : state) {
    CxxConvert(D().a.data(), D().ints.data(), kN);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_GenDot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxDot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenDeep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxDeep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenDivide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxDivide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenConvert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxConvert)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("goals: dot product at most 2, 16-deep expression at most 3, divide and convert at most 2\n");
    r.PrintRatio("generated/C++ float64 dot product, 10^6", "BM_GenDot", "BM_CxxDot");
    r.PrintRatio("generated/C++ 16-deep expression, 62500", "BM_GenDeep", "BM_CxxDeep");
    r.PrintRatio("generated/C++ divide, 10^6", "BM_GenDivide", "BM_CxxDivide");
    r.PrintRatio("generated/C++ float64 to int32, 10^6", "BM_GenConvert", "BM_CxxConvert");
  });
}

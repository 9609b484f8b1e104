// The code generator's buffer and labels against what a program would
// otherwise write, in one run: 10^6 instructions with 20,000 or 100,000
// labels (a forward near jump to each, the label placed after its share
// of ADD, MOV and CMP instructions), emitted through the back end and
// resolved by the label table, against the same bytes appended to a
// std::vector with the jump fields kept in a std::unordered_map and
// patched at the end. Prints the ratios (generator time / standard time);
// the goal is at most 3 for each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "kxbackend.h"
#include "kxcode.h"
#include "kxcodegen.h"
#include "mgmemory.h"
#include "ratioreporter.h"

namespace {

constexpr int kInstructions = 1000000;

void Engine() {
  static const bool started = InitMemoryZones() == 0;
  benchmark::DoNotOptimize(started);
}

void BM_Generator(benchmark::State &state) {
  Engine();
  const int labels = int(state.range(0));
  const int per = kInstructions / labels - 1;  // besides the jump
  for (auto _ : state) {
    GenBeginCode(nullptr, nullptr);
    GenOpenLabels(nullptr);
    for (int i = 0; i < labels; ++i) {
      const int32 l = GenNewLabel();
      EncJcc(kCcNE, 2, l);
      for (int k = 0; k < per; ++k) {
        switch (k % 3) {
          case 0: GenAdd(3, kOpImm, k, OpReg(kECX), 0); break;
          case 1: EncMov(3, kOpDS, 528 + 4 * k, OpReg(kEAX), 0); break;
          default: EncCmp(3, OpReg(kEDX), 0, OpReg(kEAX), 0); break;
        }
      }
      GenDefineLabel(l);
    }
    GenCloseLabels();
    if (GenState().errors) state.SkipWithError("the generation failed");
    UHandle cs = GenEndCode(nullptr);
    benchmark::DoNotOptimize(cs);
    state.PauseTiming();
    DisposeCodeSegment(cs);
    state.ResumeTiming();
  }
}

void BM_Vector(benchmark::State &state) {
  const int labels = int(state.range(0));
  const int per = kInstructions / labels - 1;
  for (auto _ : state) {
    std::vector<uint8_t> code;
    std::unordered_map<int32, std::vector<int32>> refs;
    std::unordered_map<int32, int32> placed;
    auto put = [&code](std::initializer_list<uint8_t> b) { code.insert(code.end(), b); };
    auto put32 = [&code](int32 v) {
      uint8_t b[4];
      std::memcpy(b, &v, 4);
      code.insert(code.end(), b, b + 4);
    };
    int32 next = 0x10000000;
    for (int i = 0; i < labels; ++i) {
      const int32 l = next++;
      put({0x0F, 0x85});
      refs[l].push_back(int32(code.size()));
      put32(-4);
      for (int k = 0; k < per; ++k) {
        switch (k % 3) {
          case 0:
            if (k >= -128 && k <= 127) put({0x83, 0xC1, uint8_t(k)});
            else put({0x81, 0xC1}), put32(k);
            break;
          case 1: {
            const int32 d = 528 + 4 * k;
            if (d <= 127) put({0x8B, 0x45, uint8_t(d)});
            else put({0x8B, 0x85}), put32(d);
            break;
          }
          default: put({0x39, 0xC2}); break;
        }
      }
      placed[l] = int32(code.size());
    }
    for (const auto &[label, fields] : refs)
      for (int32 at : fields) {
        int32 v;
        std::memcpy(&v, &code[size_t(at)], 4);
        v += placed[label] - at;
        std::memcpy(&code[size_t(at)], &v, 4);
      }
    benchmark::DoNotOptimize(code.data());
  }
}

BENCHMARK(BM_Generator)->Arg(20000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vector)->Arg(20000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("goal: every ratio at most 3\n");
    r.PrintRatio("generator/vector 10^6 instructions, 20000 labels", "BM_Generator/20000/iterations:1",
                 "BM_Vector/20000/iterations:1");
    r.PrintRatio("generator/vector 10^6 instructions, 100000 labels", "BM_Generator/100000/iterations:1",
                 "BM_Vector/100000/iterations:1");
  });
}

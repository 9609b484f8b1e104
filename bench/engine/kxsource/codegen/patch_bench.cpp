// Installing a VI's code against copying it, in one run: a 1 MB segment
// (header, code of calls and address loads, relocation list) with 20,000
// relocations is put into code memory and patched as the engine's loader
// does it (NewCodeSegment left writable, then PatchKXRTRefs, then one
// change to executable), against a memcpy of the same bytes into a block
// allocated beforehand. Prints the ratio (install time / copy time); the
// goal is at most 2. Its parts are printed too: the patching alone, and
// the copy into fresh code memory with its one protection change.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "kxcode.h"
#include "mgmemory.h"
#include "ratioreporter.h"

namespace {

constexpr int32 kSize = 1 << 20;
constexpr int32 kRelocs = 20000;

void Engine() {
  static const bool started = InitMemoryZones() == 0;
  benchmark::DoNotOptimize(started);
}

// The segment: every 40 bytes a CALL or a MOV EAX, imm32 whose field is
// relocated (indices of the table's first half), NOPs between; the list at
// the end.
const std::vector<uInt8> &Segment() {
  static const std::vector<uInt8> seg = [] {
    std::vector<uInt8> s(size_t(kSize), 0x90);
    const int32 list = kSize - (kRelocs * 8 + 4);
    std::memcpy(s.data() + kCodeSegRelocList, &list, 4);
    const int32 entry = kCodeSegHeaderSize;
    std::memcpy(s.data(), &entry, 4);
    for (int32 i = 0; i < kRelocs; ++i) {
      const int32 at = kCodeSegHeaderSize + 40 * i;
      s[size_t(at)] = (i & 1) ? 0xB8 : 0xE8;
      std::memcpy(s.data() + at + 1, (i & 1) ? "KXRA" : "KXRT", 4);
      const KXRTPatch rec{at + 1, (i * 7) % 800};
      std::memcpy(s.data() + list + 8 * i, &rec, 8);
    }
    std::memset(s.data() + list + 8 * kRelocs, 0, 4);
    return s;
  }();
  return seg;
}

void BM_Install(benchmark::State &state) {
  Engine();
  const std::vector<uInt8> &seg = Segment();
  for (auto _ : state) {
    UHandle cs = nullptr;
    if (NewCodeSegment(seg.data(), kSize, &cs, false) != 0) {
      state.SkipWithError("no code memory");
      break;
    }
    int32 list = 0;
    std::memcpy(&list, *cs + kCodeSegRelocList, 4);
    int32 failed = 1;
    {
      CodeSegmentPatch patch(cs);
      if (patch.ok())
        failed = PatchKXRTRefsBounded(reinterpret_cast<const KXRTPatch *>(*cs + list), kSize - list, *cs, kSize);
    }
    state.PauseTiming();
    DisposeCodeSegment(cs);
    state.ResumeTiming();
    if (failed) {
      state.SkipWithError("the patching failed");
      break;
    }
  }
}

// The parts of it: the copy into fresh code memory made executable...
void BM_CodeMemory(benchmark::State &state) {
  Engine();
  const std::vector<uInt8> &seg = Segment();
  for (auto _ : state) {
    UHandle cs = nullptr;
    if (NewCodeSegment(seg.data(), kSize, &cs, false) != 0 || !SealCodeSegment(cs)) {
      state.SkipWithError("no code memory");
      break;
    }
    state.PauseTiming();
    DisposeCodeSegment(cs);
    state.ResumeTiming();
  }
}

// ...and the patching alone, on a copy in ordinary memory.
void BM_PatchOnly(benchmark::State &state) {
  Engine();
  const std::vector<uInt8> &seg = Segment();
  std::vector<uInt8> to(seg);
  const int32 list = kSize - (kRelocs * 8 + 4);
  for (auto _ : state) {
    const int32 failed =
        PatchKXRTRefsBounded(reinterpret_cast<const KXRTPatch *>(to.data() + list), kSize - list, to.data(), kSize);
    if (failed) {
      state.SkipWithError("the patching failed");
      break;
    }
    benchmark::ClobberMemory();
  }
}

void BM_Memcpy(benchmark::State &state) {
  const std::vector<uInt8> &seg = Segment();
  std::vector<uInt8> to(static_cast<size_t>(kSize));
  for (auto _ : state) {
    std::memcpy(to.data(), seg.data(), size_t(kSize));
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_Install)->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodeMemory)->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PatchOnly)->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kReal);
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("goal: the ratio at most 2\n");
    r.PrintRatio("install/memcpy 1 MB, 20000 relocations", "BM_Install/iterations:1",
                 "BM_Memcpy/iterations:1");
    r.PrintRatio("copy into code memory, made executable/memcpy", "BM_CodeMemory/iterations:1",
                 "BM_Memcpy/iterations:1");
    r.PrintRatio("patching alone/memcpy", "BM_PatchOnly/iterations:1", "BM_Memcpy/iterations:1");
  });
}

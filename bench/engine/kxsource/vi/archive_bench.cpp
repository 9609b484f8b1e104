// Library members packed and unpacked against memcpy of the same bytes, in
// one run: 64 MB of members (256 members of 256 KB) of two kinds, heap
// images that are mostly zero words and random non-zero bytes, each with
// the byte shuffle and with the plain loops. Prints each ratio (pack or
// unpack time / time to copy into a new block); the goals are unpacking
// within 4 times and packing within 8 times the copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "kxclassmethods.h"
#include "kxarchive.h"
#include "mgmemory.h"
#include "ratioreporter.h"

namespace {

using Bytes = std::vector<uInt8>;
constexpr int32 kMember = 256 * 1024;
constexpr int32 kMembers = 256;  // 64 MB in all

struct Members {
  std::vector<Bytes> plain, packed;
  int64_t bytes = 0;
  explicit Members(bool heapImages) {
    InitMemoryZones();
    std::mt19937 gen(heapImages ? 1 : 2);
    for (int32 m = 0; m < kMembers; ++m) {
      Bytes b(kMember, 0);
      if (heapImages) {
        // Object heaps: about one word in five holds a value (offsets,
        // sizes, flags), the rest are zero.
        for (int32 w = 0; w < kMember / 4; ++w)
          if (gen() % 5 == 0) {
            const uInt32 v = gen() % 4096 + 1;
            std::memcpy(b.data() + 4 * w, &v, 4);
          }
      } else {
        for (uInt8 &c : b) c = static_cast<uInt8>(1 + gen() % 255);
      }
      UHandle h = nullptr;
      ArchivePackBytes(b.data(), kMember, &h);
      packed.emplace_back(*h, *h + AZGetHandleSize(h));
      AZDisposeHandle(h);
      plain.push_back(std::move(b));
      bytes += kMember;
    }
  }
};

Members &Heaps() {
  static Members m(true);
  return m;
}
Members &Random() {
  static Members m(false);
  return m;
}

void BM_Pack(benchmark::State &state, Members &(*which)()) {
  Members &m = which();
  for (auto _ : state)
    for (const Bytes &b : m.plain) {
      UHandle h = nullptr;
      ArchivePackBytes(b.data(), kMember, &h);
      benchmark::DoNotOptimize(*h);
      AZDisposeHandle(h);
    }
  state.SetBytesProcessed(state.iterations() * m.bytes);
}
void BM_Unpack(benchmark::State &state, Members &(*which)()) {
  Members &m = which();
  for (auto _ : state)
    for (const Bytes &p : m.packed) {
      UHandle h = nullptr;
      ArchiveUnpackBytes(p.data(), static_cast<int32>(p.size()), &h);
      benchmark::DoNotOptimize(*h);
      AZDisposeHandle(h);
    }
  state.SetBytesProcessed(state.iterations() * m.bytes);
}
// The copy of the same members into buffers of their own.
void BM_Memcpy(benchmark::State &state, Members &(*which)()) {
  Members &m = which();
  for (auto _ : state)
    for (const Bytes &b : m.plain) {
      UHandle h = AZNewHandle(kMember);
      std::memcpy(*h, b.data(), kMember);
      benchmark::DoNotOptimize(*h);
      AZDisposeHandle(h);
    }
  state.SetBytesProcessed(state.iterations() * m.bytes);
}

// The same with the plain loops instead of the byte shuffle.
void BM_PackPlain(benchmark::State &state, Members &(*which)()) {
  ArchiveUseByteShuffle(0);
  BM_Pack(state, which);
  ArchiveUseByteShuffle(1);
}
void BM_UnpackPlain(benchmark::State &state, Members &(*which)()) {
  ArchiveUseByteShuffle(0);
  BM_Unpack(state, which);
  ArchiveUseByteShuffle(1);
}

BENCHMARK_CAPTURE(BM_Pack, heaps, Heaps)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unpack, heaps, Heaps)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Memcpy, heaps, Heaps)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pack, random, Random)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unpack, random, Random)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Memcpy, random, Random)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackPlain, heaps, Heaps)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UnpackPlain, heaps, Heaps)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackPlain, random, Random)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UnpackPlain, random, Random)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // The classes get their methods as the application's start-up gives them.
  InstallClassMethods();
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("pack/memcpy 64 MB heap images (goal 8)", "BM_Pack/heaps", "BM_Memcpy/heaps");
    r.PrintRatio("unpack/memcpy 64 MB heap images (goal 4)", "BM_Unpack/heaps", "BM_Memcpy/heaps");
    r.PrintRatio("pack/memcpy 64 MB random bytes (goal 8)", "BM_Pack/random", "BM_Memcpy/random");
    r.PrintRatio("unpack/memcpy 64 MB random bytes (goal 4)", "BM_Unpack/random", "BM_Memcpy/random");
    r.PrintRatio("plain loops: pack/memcpy heap images", "BM_PackPlain/heaps", "BM_Memcpy/heaps");
    r.PrintRatio("plain loops: unpack/memcpy heap images", "BM_UnpackPlain/heaps", "BM_Memcpy/heaps");
    r.PrintRatio("plain loops: pack/memcpy random bytes", "BM_PackPlain/random", "BM_Memcpy/random");
    r.PrintRatio("plain loops: unpack/memcpy random bytes", "BM_UnpackPlain/random", "BM_Memcpy/random");
  });
}

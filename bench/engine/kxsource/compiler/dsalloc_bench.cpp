// The data-space allocator against what a program would otherwise write,
// in one run:
//  - 20,000 entries of mixed descriptors (numbers of every size, strings,
//    clusters) laid out with DSAllocTD in a fresh data space, against a
//    loop that pads and appends the same descriptors into a std::vector
//    type map and grows a std::vector data block;
//  - 1,000 and 5,000 extern names given reference slots with DSExtRef
//    (a sorted list: each new name is inserted in place) against a
//    std::map from name to slot.
// Prints the ratios (allocator time / standard time); the goal is at most 3
// for each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kxallocsup.h"
#include "kxcompiler.h"
#include "kxdatatype.h"
#include "kxinstrrec.h"
#include "kxlinker.h"
#include "kxobjlist.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "ratioreporter.h"

namespace {

using Bytes = std::vector<uInt8>;
constexpr int kEntries = 20000;

Bytes Word16s(std::initializer_list<int> words) {
  Bytes b;
  for (int w : words) {
    b.push_back(uInt8(w & 0xFF));
    b.push_back(uInt8((w >> 8) & 0xFF));
  }
  return b;
}

const std::vector<Bytes> &Mix() {
  static const std::vector<Bytes> mix = {
      Word16s({4, 0x01}), Word16s({4, 0x03}), Word16s({4, 0x0A}), Word16s({4, 0x02}),
      Word16s({8, 0x30, -1, -1}), Word16s({14, 0x50, 2, 4, 0x0A, 4, 0x01}), Word16s({4, 0x21}),
      Word16s({14, 0x40, 1, -1, -1, 4, 0x03})};
  return mix;
}

struct Engine {
  Engine() {
    InitMemoryZones();
    InitThreads();
    InitOccurrences();
    InitScratchHeap();
  }
};
Engine &TheEngine() {
  static Engine e;
  return e;
}

InstrHandle HolderVI() {
  InstrHandle vi = DSNewHClr(kInstrRecSizeBytes);
  Rec(vi)->viType = kVITypeHolder;
  return vi;
}

void DropDS(InstrHandle vi) {
  if (Rec(vi)->ds) DSDisposeHandle(Rec(vi)->ds);
  if (Rec(vi)->dsTM) DSDisposeHandle(Rec(vi)->dsTM);
  Rec(vi)->ds = Rec(vi)->dsTM = nullptr;
}

void BM_Layout_DSAllocTD(benchmark::State &state) {
  TheEngine();
  InstrHandle vi = HolderVI();
  const std::vector<Bytes> &mix = Mix();
  for (auto _ : state) {
    CompileContext c;
    DSAllocFresh(c, vi);
    int32 tm = 0, last = 0;
    for (int i = 0; i < kEntries; ++i) last = DSAllocTD(c, mix[size_t(i) % mix.size()].data(), &tm, 0);
    benchmark::DoNotOptimize(last);
    state.PauseTiming();
    c.alloc = DSAllocator{};
    DropDS(vi);
    state.ResumeTiming();
  }
  DSDisposeHandle(vi);
}

// The same layout written directly: pad to the type's alignment, append
// the descriptor, grow the data block with zeros.
void BM_Layout_Vector(benchmark::State &state) {
  const std::vector<Bytes> &mix = Mix();
  for (auto _ : state) {
    Bytes map(6), data(528);
    int32 last = 0;
    for (int i = 0; i < kEntries; ++i) {
      const Bytes &td = mix[size_t(i) % mix.size()];
      const int32 align = DSTypeAlignment(td.data());
      const size_t at = (data.size() + size_t(align) - 1) & ~size_t(align - 1);
      if (at != data.size()) {
        const Bytes pad = Word16s({8, 0x60, int(at - data.size()), 0});
        map.insert(map.end(), pad.begin(), pad.end());
      }
      map.insert(map.end(), td.begin(), td.end());
      data.resize(at + size_t(DataSize(td.data())));
      last = int32(at);
    }
    benchmark::DoNotOptimize(last);
    benchmark::DoNotOptimize(map.data());
  }
}

std::vector<Bytes> Names(int n) {
  std::vector<Bytes> names;
  for (int i = 0; i < n; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "func%05d", (i * 7919) % 100000);
    Bytes p(1, uInt8(std::strlen(text)));
    p.insert(p.end(), text, text + p[0]);
    names.push_back(p);
  }
  return names;
}

void BM_Names_DSExtRef(benchmark::State &state) {
  TheEngine();
  InstrHandle vi = HolderVI();
  const std::vector<Bytes> names = Names(int(state.range(0)));
  for (auto _ : state) {
    CompileContext c;
    DSAllocFresh(c, vi);
    int32 last = 0;
    for (const Bytes &n : names) last = DSExtRefIn(c, n.data(), kLinkCodeXFun, nullptr);
    benchmark::DoNotOptimize(last);
    state.PauseTiming();
    c.alloc = DSAllocator{};
    DropDS(vi);
    EmptyOHeap(ScratchHeap());
    state.ResumeTiming();
  }
  DSDisposeHandle(vi);
}

void BM_Names_Map(benchmark::State &state) {
  const std::vector<Bytes> names = Names(int(state.range(0)));
  for (auto _ : state) {
    std::map<std::string, int32> slots;
    int32 next = 528, last = 0;
    for (const Bytes &n : names) {
      auto [it, fresh] = slots.emplace(std::string(n.begin() + 1, n.end()), next);
      if (fresh) next += 8;
      last = it->second;
    }
    benchmark::DoNotOptimize(last);
  }
}

BENCHMARK(BM_Layout_DSAllocTD)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Layout_Vector)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Names_DSExtRef)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Names_Map)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("goal: every ratio at most 3\n");
    r.PrintRatio("DSAllocTD/vector 20000 entries", "BM_Layout_DSAllocTD", "BM_Layout_Vector");
    r.PrintRatio("DSExtRef/map 1000 names", "BM_Names_DSExtRef/1000", "BM_Names_Map/1000");
    r.PrintRatio("DSExtRef/map 5000 names", "BM_Names_DSExtRef/5000", "BM_Names_Map/5000");
  });
}

// Loading a hierarchy of 1,000 VI files made by the test VI builder (5 to
// 20 KB each: panel and diagram heaps, types, code, a data space whose link
// information names the next VI, a description of varying length) with
// LoadInstrument, against reading every resource of the same files with
// RGet, in one run. Prints the ratio (load time / read time); the goal is
// within 4 times.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kxclassmethods.h"
#include "bigendian.h"
#include "enginepath.h"
#include "hostpath.h"
#include "ia32asm.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxtypemgr.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgrsrc.h"
#include "mgthread.h"
#include "ratioreporter.h"
#include "vibuilder.h"

namespace {

namespace fs = std::filesystem;
using vibuild::Bytes;
using vibuild::QuietCode;
using vibuild::VIBuilder;

constexpr int32 kVIs = 1000;

std::string Name(int32 i) {
  char n[32];
  std::snprintf(n, sizeof n, "v%04d.vi", int(i));
  return n;
}

Path EnginePath(const std::string &host) {
  Path p = nullptr;
  kxsupport::EnginePathOf(host, &p);
  return p;
}

struct Hierarchy {
  fs::path dir;
  std::vector<Path> paths;
  int64_t bytes = 0, smallest = INT64_MAX, largest = 0;
  Hierarchy() {
    InitMemoryZones();
    InitThreads();
    InitOccurrences();
    InitFileManager();
    InitResourceManager();
    TMInit();
    InitLinker();
    LoadNeighbourHooks().massCompileRunning = [] { return Bool32(1); };
    dir = fs::temp_directory_path() / ("loadinstr_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::mt19937 gen(7);
    // The header block, then an int32 saved as default data and a place
    // for the link to the next VI.
    const Bytes ds = {0x16, 0, 0x50, 0, 3, 0, 8, 0, 0x60, 0, 0x10, 2, 0, 0, 4, 0, 3, 0x20, 4, 0, 3, 0};
    const Bytes code = QuietCode();
    for (int32 i = 0; i < kVIs; ++i) {
      // One VI in three was saved without its diagram: the smaller files.
      VIBuilder b(Name(i));
      const bool diagram = i % 3 != 0;
      b.Flags(kVIFlagLoadFP).ExecSystem(-1).Panel().Types().Code(code).DataSpace(ds);
      if (diagram) b.Diagram();
      if (i + 1 < kVIs) b.DSExtern(kLinkCodeVIDS, Name(i + 1), {532});
      Bytes desc(4 + (diagram ? gen() % 6000 : 1500 + gen() % 8000), 'd');
      kx::StoreBE<int32>(desc.data(), int32(desc.size() - 4));
      b.Add(kx::FourCC("STRG"), 0, desc);
      Path p = EnginePath((dir / Name(i)).string());
      if (b.Write(p) != 0) std::abort();
      paths.push_back(p);
      const int64_t size = int64_t(fs::file_size(dir / Name(i)));
      smallest = std::min(smallest, size);
      largest = std::max(largest, size);
      bytes += size;
    }
  }
  ~Hierarchy() {
    for (Path p : paths) FDisposePath(p);
    fs::remove_all(dir);
  }
};

Hierarchy &Files() {
  static Hierarchy h;
  return h;
}

// The callees first, so that each VI's links find their targets loaded.
void BM_LoadInstrument(benchmark::State &state) {
  Hierarchy &h = Files();
  std::vector<InstrHandle> vis(kVIs);
  for (auto _ : state) {
    for (int32 i = kVIs - 1; i >= 0; --i) {
      ResFileRefNum rf = 0;
      if (ROpenFile(h.paths[size_t(i)], openReadOnly, &rf, nullptr, nullptr)) std::abort();
      Path p = h.paths[size_t(i)];
      FPathToPath(&p);
      if (LoadInstrument(p, 0, nullptr, rf, &vis[size_t(i)], 0) != 2) {
        std::fprintf(stderr, "%s did not load: load error %d\n", Name(i).c_str(), int(gKXLoadErrorCode));
        std::abort();
      }
    }
    state.PauseTiming();
    for (InstrHandle vi : vis) DisposeVI(vi, 1);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * h.bytes);
}

// Every resource of every file read into memory and released.
void BM_RGetAll(benchmark::State &state) {
  Hierarchy &h = Files();
  for (auto _ : state) {
    for (int32 i = kVIs - 1; i >= 0; --i) {
      ResFileRefNum rf = 0;
      if (ROpenFile(h.paths[size_t(i)], openReadOnly, &rf, nullptr, nullptr)) std::abort();
      int32 types = 0;
      RCountTypes(rf, &types);
      for (int32 t = 1; t <= types; ++t) {
        int32 type = 0, count = 0;
        RGetIndType(rf, &type, t);
        RCount(rf, type, &count);
        for (int32 n = 1; n <= count; ++n) {
          UHandle r = nullptr;
          if (RGetInd(rf, type, n, &r) == 0) {
            benchmark::DoNotOptimize(**r);
            RRelease(r);
          }
        }
      }
      RCloseFile(rf);
    }
  }
  state.SetBytesProcessed(state.iterations() * h.bytes);
}

BENCHMARK(BM_LoadInstrument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGetAll)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // The classes get their methods as the application's start-up gives them.
  InstallClassMethods();
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("VI files of %lld to %lld bytes\n", static_cast<long long>(Files().smallest),
                static_cast<long long>(Files().largest));
    r.PrintRatio("LoadInstrument/RGet of every resource, 1,000 VIs (goal 4)", "BM_LoadInstrument", "BM_RGetAll");
  });
}

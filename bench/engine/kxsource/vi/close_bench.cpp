// Closing 2,000 loaded VIs (200 chains of 10, each VI calling the next) with
// PurgeVIs and with CloseAllVIs, against disposing the same VIs directly
// with DisposeVI in the order of the loaded-VI list, in one run. Each
// iteration loads the VIs again from their files (not timed). Prints the
// ratios (PurgeVIs / DisposeVI, CloseAllVIs / DisposeVI); the goal is at
// most 2: purging re-walks the list after every close, which must not grow
// with the square of the number of VIs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kxclassmethods.h"
#include "enginepath.h"
#include "hostpath.h"
#include "kxclose.h"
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
using vibuild::VIBuilder;

constexpr int32 kChains = 200, kDepth = 10;

std::string Name(int32 chain, int32 level) {
  char n[32];
  std::snprintf(n, sizeof n, "c%03d_%02d.vi", int(chain), int(level));
  return n;
}

Path EnginePath(const std::string &host) {
  Path p = nullptr;
  kxsupport::EnginePathOf(host, &p);
  return p;
}

struct PStrBuf {
  uInt8 s[256];
  explicit PStrBuf(const std::string &t) {
    s[0] = uInt8(t.size());
    std::memcpy(s + 1, t.data(), t.size());
  }
};

struct Files {
  fs::path dir;
  std::vector<Path> tops;
  Files() {
    InitMemoryZones();
    InitThreads();
    InitOccurrences();
    InitFileManager();
    InitResourceManager();
    TMInit();
    InitLinker();
    dir = fs::temp_directory_path() / ("close_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (int32 c = 0; c < kChains; ++c)
      for (int32 l = kDepth - 1; l >= 0; --l) {
        VIBuilder b(Name(c, l));
        b.Panel().Diagram().Types();
        Path relative = nullptr;
        if (l + 1 < kDepth) {
          relative = FEmptyPath(nullptr);
          Path from = EnginePath((dir / Name(c, l)).string()), to = EnginePath((dir / Name(c, l + 1)).string());
          FRelPath(from, to, relative);
          FDisposePath(from);
          FDisposePath(to);
          b.Extern(kLinkCodeKXIN, Name(c, l + 1), {60}, relative);
        }
        Path p = EnginePath((dir / Name(c, l)).string());
        if (b.Write(p) != 0) std::abort();
        if (l == 0) tops.push_back(p);
        else FDisposePath(p);
        if (relative) FDisposePath(relative);
      }
    LoadNeighbourHooks().massCompileRunning = [] { return Bool32(1); };
  }
  ~Files() {
    for (Path p : tops) FDisposePath(p);
    fs::remove_all(dir);
  }
  void LoadAll() const {
    for (int32 c = 0; c < kChains; ++c) {
      InstrHandle vi = nullptr;
      if (LoadVIWithSubVIs(PStrBuf(Name(c, 0)).s, tops[size_t(c)], &vi, 0) != 1) std::abort();
    }
    // The loader marks what it converted as changed: forgotten, so that no
    // close asks about saving.
    int32 n = 0;
    for (InstrHandle v = FirstVIInList(); v; v = NextVIInList(v), ++n) reinterpret_cast<InstrRec *>(*v)->docMods = 0;
    if (n != kChains * kDepth) std::abort();
  }
};

const Files &F() {
  static Files f;
  return f;
}

template <typename Close>
void Run(benchmark::State &state, Close close) {
  const Files &f = F();
  for (auto _ : state) {
    state.PauseTiming();
    f.LoadAll();
    state.ResumeTiming();
    close();
    if (FirstVIInList()) state.SkipWithError("VIs are left loaded");
  }
  state.SetItemsProcessed(state.iterations() * kChains * kDepth);
}

void BM_DisposeVI(benchmark::State &state) {
  Run(state, [] {
    while (InstrHandle vi = FirstVIInList()) DisposeVI(vi, 1);
  });
}
void BM_PurgeVIs(benchmark::State &state) {
  Run(state, [] { PurgeVIs(1); });
}
void BM_CloseAllVIs(benchmark::State &state) {
  Run(state, [] { CloseAllVIs(0); });
}

BENCHMARK(BM_DisposeVI)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PurgeVIs)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CloseAllVIs)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char **argv) {
  // The classes get their methods as the application's start-up gives them.
  InstallClassMethods();
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kReal);
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("PurgeVIs/DisposeVI, 2,000 VIs (goal 2)", "BM_PurgeVIs/iterations:5", "BM_DisposeVI/iterations:5");
    r.PrintRatio("CloseAllVIs/DisposeVI, 2,000 VIs (goal 2)", "BM_CloseAllVIs/iterations:5", "BM_DisposeVI/iterations:5");
  });
}

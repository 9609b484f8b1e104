// Saving 1,000 loaded VIs (panel and diagram heaps, types, code, a data
// space, a description of varying length) with SaveInstrument, each over its
// own file, against writing the same files' bytes with plain writes to a
// temporary beside the file and a rename over it, in one run. Prints the
// ratio of the fastest of seven rounds each, interleaved in a random order
// (save time / write time); the goal is within 3 times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kxclassmethods.h"
#include "bigendian.h"
#include "enginepath.h"
#include "hostpath.h"
#include "kxarchive.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxsave.h"
#include "kxtypemgr.h"
#include "mgfile.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgrsrc.h"
#include "mgtextedit.h"
#include "mgthread.h"
#include "ratioreporter.h"
#include "vibuilder.h"

namespace {

namespace fs = std::filesystem;
using vibuild::Bytes;
using vibuild::VIBuilder;

constexpr int32 kVIs = 1000;

std::string Name(int32 i) {
  char n[32];
  std::snprintf(n, sizeof n, "s%04d.vi", int(i));
  return n;
}

Path EnginePath(const std::string &host) {
  Path p = nullptr;
  kxsupport::EnginePathOf(host, &p);
  return p;
}

struct Loaded {
  fs::path dir;
  std::vector<InstrHandle> vis;
  std::vector<Bytes> saved;  // each file's bytes as SaveInstrument writes them
  int64_t bytes = 0, smallest = INT64_MAX, largest = 0;
  Loaded() {
    InitMemoryZones();
    InitThreads();
    InitOccurrences();
    InitFileManager();
    InitResourceManager();
    TMInit();
    InitLinker();
    TXInitFonts();
    LoadNeighbourHooks().massCompileRunning = [] { return Bool32(1); };
    dir = fs::temp_directory_path() / ("save_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::mt19937 gen(11);
    const Bytes ds = {0x16, 0, 0x50, 0, 3, 0, 8, 0, 0x60, 0, 0x10, 2, 0, 0, 4, 0, 3, 0x20, 4, 0, 3, 0};
    const Bytes code = vibuild::QuietCode();
    for (int32 i = 0; i < kVIs; ++i) {
      VIBuilder b(Name(i));
      b.Flags(kVIFlagLoadFP).ExecSystem(-1).Panel().Diagram().Types().Code(code).DataSpace(ds);
      Bytes desc(4 + 1000 + gen() % 12000, 'd');
      kx::StoreBE<int32>(desc.data(), int32(desc.size() - 4));
      b.Add(kx::FourCC("STRG"), 0, desc);
      Path p = EnginePath((dir / Name(i)).string());
      ResFileRefNum rf = 0;
      InstrHandle vi = nullptr;
      if (b.Write(p) != 0 || ROpenFile(p, openReadOnly, &rf, nullptr, nullptr) != 0 ||
          LoadInstrument(p, 0, nullptr, rf, &vi, 0) != 2) {
        std::fprintf(stderr, "%s did not load\n", Name(i).c_str());
        std::abort();
      }
      // Once, so that the diagrams are in memory and the files are the
      // saver's own.
      if (SaveInstrument(vi, kSaveDiagram | kSaveQuiet, nullptr) != 0) std::abort();
      vis.push_back(vi);
      std::ifstream in(dir / Name(i), std::ios::binary);
      saved.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const int64_t size = int64_t(saved.back().size());
      smallest = std::min(smallest, size);
      largest = std::max(largest, size);
      bytes += size;
    }
    // The setup's own writes go to disk now, so that neither side pays for
    // them in its timed flushes.
    ::sync();
  }
  ~Loaded() {
    for (InstrHandle vi : vis) DisposeVI(vi, 1);
    DisposeVITempFolder();
    fs::remove_all(dir);
  }
};

Loaded &VIs() {
  static Loaded l;
  return l;
}

void BM_SaveInstrument(benchmark::State &state) {
  Loaded &l = VIs();
  for (auto _ : state)
    for (InstrHandle vi : l.vis)
      if (SaveInstrument(vi, kSaveDiagram | kSaveQuiet, nullptr) != 0) std::abort();
  state.SetBytesProcessed(state.iterations() * l.bytes);
}

// What a program would do by hand: the bytes written to a temporary beside
// the file, flushed, and renamed over it.
void BM_WriteAndRename(benchmark::State &state) {
  Loaded &l = VIs();
  for (auto _ : state)
    for (int32 i = 0; i < kVIs; ++i) {
      const std::string target = (l.dir / Name(i)).string(), temp = target + ".new";
      const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0) std::abort();
      const Bytes &b = l.saved[size_t(i)];
      if (::write(fd, b.data(), b.size()) != ssize_t(b.size())) std::abort();
      ::fsync(fd);
      ::close(fd);
      if (::rename(temp.c_str(), target.c_str()) != 0) std::abort();
    }
  state.SetBytesProcessed(state.iterations() * l.bytes);
}

}  // namespace

int main(int argc, char **argv) {
  // The classes get their methods as the application's start-up gives them.
  InstallClassMethods();
  // Seven rounds of each, compared by the fastest round of each: a pause of
  // the shared disk (a flush of someone else's writes) slows a round of
  // either side, and never all rounds of one. The rounds of both sides are
  // interleaved in a random order, so that a busy spell of the machine falls
  // on both alike rather than on every other round.
  for (int round = 0; round < 7; ++round) {
    benchmark::RegisterBenchmark("BM_SaveInstrument", BM_SaveInstrument)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_WriteAndRename", BM_WriteAndRename)->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kReal, kx::bench::RatioReporter::Keep::kFastest);
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("VI files of %lld to %lld bytes\n", static_cast<long long>(VIs().smallest),
                static_cast<long long>(VIs().largest));
    r.PrintRatio("SaveInstrument/write and rename, 1,000 VIs, fastest rounds (goal 3)", "BM_SaveInstrument",
                 "BM_WriteAndRename");
  });
}

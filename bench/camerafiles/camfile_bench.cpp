// Loading and saving a large text camera file: 600 attributes of every kind,
// about 322 KB, generated. Load is measured against reading the same bytes
// with the C library (the physical limit); the goal is 20 MB/s or more.
// Save (which replaces the file whole, flushed to disk) is measured against
// writing the same bytes to a temporary file and renaming it over the file,
// with and without flushing the data to disk first; the goal is within 3x of
// the plain write and rename. Prints the load rate and the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "camerainfo.h"
#include "camerafiles/camgen.h"
#include "imgr.h"
#include "ratioreporter.h"
#include "camerafiles/writerename.h"

namespace {

constexpr int kAttributes = 600;
constexpr std::uint32_t kSeed = 3;  // gives 322 KB

struct Fixture {
  std::string folder;
  std::string path;  // the generated file
  std::string text;  // its bytes
};

Fixture& Shared() {
  static Fixture f = [] {
    Fixture fx;
    char folder[] = "/tmp/camfilebenchXXXXXX";
    if (!mkdtemp(folder)) std::abort();
    fx.folder = folder;
    std::filesystem::create_directory(fx.folder + "/DATA");
    setenv("QVVYRAPATH", fx.folder.c_str(), 1);
    setenv("KX_REGISTRY_ROOT", (fx.folder + "/registry").c_str(), 1);
    setenv("KX_IPC_DIR", (fx.folder + "/ipc").c_str(), 1);
    fx.text = camgen::CameraFile(kSeed, kAttributes);
    fx.path = fx.folder + "/large.cam";
    std::ofstream(fx.path, std::ios::binary) << fx.text;
    CameraInfo check(fx.path, false);
    if (!check.IsValid() || check.GetAttributes().size() != kAttributes) {
      std::fprintf(stderr, "generated file does not load: %s\n", check.GetErrorMessage().c_str());
      std::abort();
    }
    return fx;
  }();
  return f;
}

void BM_Load(benchmark::State& state) {
  Fixture& fx = Shared();
  for (auto _ : state) {
    CameraInfo camera(fx.path, false);
    if (!camera.IsValid()) std::abort();
    benchmark::DoNotOptimize(camera.GetAttributes().data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fx.text.size()));
}

// The bytes read whole into memory: what any reader must at least do.
void BM_ReadBytes(benchmark::State& state) {
  Fixture& fx = Shared();
  std::vector<char> buffer(fx.text.size() + 1);
  for (auto _ : state) {
    std::FILE* in = std::fopen(fx.path.c_str(), "rb");
    if (!in) std::abort();
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    std::fclose(in);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fx.text.size()));
}

void BM_Save(benchmark::State& state) {
  Fixture& fx = Shared();
  CameraInfo camera(fx.path, false);
  for (auto _ : state)
    if (!camera.WriteFile("saved")) std::abort();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fx.text.size()));
}

// The same bytes to a temporary beside the target and renamed over it, with
// or without flushing them to disk before the rename.
void WriteAndRename(benchmark::State& state, bool flush) {
  Fixture& fx = Shared();
  kx::bench::WriteAndRenameLoop(state, fx.folder + "/DATA/plain.iid", fx.text, flush);
}
void BM_WriteRename(benchmark::State& state) { WriteAndRename(state, false); }
void BM_WriteFlushRename(benchmark::State& state) { WriteAndRename(state, true); }

BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteRename)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteFlushRename)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kReal, RatioReporter::Keep::kMedian);
  const int result = kx::bench::RunWithRatios(argc, argv, reporter, [](const RatioReporter& r) {
    const double bytes = static_cast<double>(Shared().text.size());
    if (const double* ms = r.Time("BM_Load"))
      std::printf("load of a %.0f KB, %d-attribute camera file: %.1f MB/s (goal 20 MB/s or more)\n", bytes / 1000,
                  kAttributes, bytes / (*ms / 1000) / 1e6);
    r.PrintRatio("load / reading the bytes", "BM_Load", "BM_ReadBytes");
    r.PrintRatio("save / write and rename (goal 3 or less)", "BM_Save", "BM_WriteRename");
    r.PrintRatio("save / write, flush and rename", "BM_Save", "BM_WriteFlushRename");
  });
  ImgrProcessDetach();
  std::error_code ec;
  std::filesystem::remove_all(Shared().folder, ec);
  return result;
}

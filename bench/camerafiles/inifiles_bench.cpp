// Reading and writing an INI camera file (".icd", every key of an analog
// camera): ReadCameraFile against reading the same bytes with the C library,
// WriteCameraFile against writing the same bytes to a temporary file and
// renaming it over the file (with and without flushing them to disk first).
// Prints the ratios.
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

#include "imgr.h"
#include "inifiles.h"
#include "ratioreporter.h"
#include "camerafiles/writerename.h"

namespace {

// Compares the library's reading and writing of a camera file with plain file operations on the
// same content. The benchmarks share one Fixture, which Shared builds on first use: a temporary
// folder, a camera record, the file saved from it and that file's bytes. Reads use the saved file,
// while writes go to other names in the folder so that it stays unchanged. Once the runs are over,
// main prints the ratios and removes the folder.
struct Fixture {
  std::string folder;
  std::string path;
  std::string bytes;
  PCI_VYRA_ANALOG_CAMERA camera{};
};

Fixture& Shared() {
  // A function-local static is initialised once, so the file is written a single time however many
  // benchmarks run.
  static Fixture f = [] {
    Fixture fx;
    // A writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/inifilesbenchXXXXXX";
    if (!mkdtemp(folder)) std::abort();
    fx.folder = folder;
    // Set before the first library call below, so that a lookup made from there on finds the
    // temporary folder.
    setenv("KX_REGISTRY_ROOT", (fx.folder + "/registry").c_str(), 1);
    setenv("KX_IPC_DIR", (fx.folder + "/ipc").c_str(), 1);
    InitAnalogCamera(1, &fx.camera, 2);
    std::snprintf(fx.camera.CameraName, sizeof fx.camera.CameraName, "Benchmark camera");
    fx.path = fx.folder + "/camera.icd";
    if (WriteCameraFile(fx.path.c_str(), &fx.camera) != 0) std::abort();
    std::ifstream in(fx.path, std::ios::binary);
    // Read back in binary, so the baselines handle exactly the bytes that the library wrote.
    fx.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return fx;
  }();
  return f;
}

void BM_IniCameraRead(benchmark::State& state) {
  Fixture& fx = Shared();
  for (auto _ : state) {
    // A fresh zeroed record for each pass, so nothing from the previous read remains; the zeroing
    // is inside the timed loop.
    PCI_VYRA_ANALOG_CAMERA camera{};
    if (ReadCameraFile(1, fx.path.c_str(), &camera) != 0) std::abort();
    benchmark::DoNotOptimize(camera);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fx.bytes.size()));
}

void BM_ReadBytes(benchmark::State& state) {
  Fixture& fx = Shared();
  // One byte more than the file, so that fread asks past the end and meets the end of the file
  // instead of stopping at a full buffer.
  std::vector<char> buffer(fx.bytes.size() + 1);
  for (auto _ : state) {
    std::FILE* in = std::fopen(fx.path.c_str(), "rb");
    if (!in) std::abort();
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    std::fclose(in);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fx.bytes.size()));
}

void BM_IniCameraWrite(benchmark::State& state) {
  Fixture& fx = Shared();
  const std::string target = fx.folder + "/written.icd";
  for (auto _ : state)
    if (WriteCameraFile(target.c_str(), &fx.camera) != 0) std::abort();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fx.bytes.size()));
}

void WriteAndRename(benchmark::State& state, bool flush) {
  Fixture& fx = Shared();
  kx::bench::WriteAndRenameLoop(state, fx.folder + "/plain.icd", fx.bytes, flush);
}
void BM_WriteRename(benchmark::State& state) { WriteAndRename(state, false); }
void BM_WriteFlushRename(benchmark::State& state) { WriteAndRename(state, true); }

// Wall-clock time counts the waits for the disk, which processor time would leave out. The names
// registered here are the ones main looks up for the ratios.
BENCHMARK(BM_IniCameraRead)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_IniCameraWrite)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteRename)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteFlushRename)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  using kx::bench::RatioReporter;
  // Must agree with UseRealTime and the repetitions above: real time, the median of the five.
  RatioReporter reporter(RatioReporter::Clock::kReal, RatioReporter::Keep::kMedian);
  const int result = kx::bench::RunWithRatios(argc, argv, reporter, [](const RatioReporter& r) {
    std::printf("INI camera file of %zu bytes\n", Shared().bytes.size());
    r.PrintRatio("INI camera file read / reading the bytes", "BM_IniCameraRead", "BM_ReadBytes");
    r.PrintRatio("INI camera file write / write and rename", "BM_IniCameraWrite", "BM_WriteRename");
    r.PrintRatio("INI camera file write / write, flush and rename", "BM_IniCameraWrite", "BM_WriteFlushRename");
  });
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing, so the benchmark result is still
  // returned.
  std::filesystem::remove_all(Shared().folder, ec);
  return result;
}

// The file-registry interface enumerating a DATA folder of 1,000 camera files
// (half INI camera files, half text camera files) and 32 interface files:
// imgrFindCameras and imgrFindInterfaces against the physical limit of
// reading every one of those files with the C library. The goal is an
// enumeration under 200 ms. Prints the ratio (enumeration / plain reads) and
// the parse cost per file: one INI load, and one text camera header read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imgr.h"
#include "inifiles.h"
#include "ratioreporter.h"

namespace {

// Keep this even: the fixture writes kCameras / 2 files of each kind (500 and 500), while
// BM_Enumerate aborts unless it finds kCameras + 1 cameras.
constexpr int kCameras = 1000;
constexpr int kInterfaces = 32;

// The paths stay in the order written, 500 INI cameras, 500 text cameras and 32 interfaces, so a
// pass over the list covers 1,032 files.
struct Fixture {
  std::string folder;
  std::vector<std::string> files;
};

std::string TextCamera(int i) {
  return "CameraFile (4.20) {\n   Type (Digital)\n   Manufacturer (Maker " + std::to_string(i) +
         ")\n   Model (Model " + std::to_string(i) +
         ")\n   InterfaceInfo (2874) {\n      MaxImageSize (1024, 1024)\n      BitDepth (10)\n"
         "      Serial { Baud (9600) TermChars (\\r) }\n   }\n\n\n"
         "   Attribute (Gain) {\n      Value (Integer) {\n         Min (0)\n         Max (255)\n"
         "         Default (10)\n         Current (12)\n      }\n   }\n}\n";
}

// Built once, on the first call, and shared from then on. Benchmarks call it ahead of their timed
// loop, so writing the files is not measured.
Fixture &Shared() {
  static Fixture f = [] {
    Fixture fx;
    char folder[] = "/tmp/camfilesbenchXXXXXX";
    if (!mkdtemp(folder)) std::abort();
    fx.folder = folder;
    const std::string data = fx.folder + "/DATA/";
    std::filesystem::create_directory(data);
    // Only this copy is turned into a drive path: /tmp/x becomes C:\tmp\x. The folder itself keeps
    // its slashes for the direct file calls.
    std::string root = "C:" + fx.folder;
    for (char &c : root)
      if (c == '/') c = '\\';
    // Set before the first library call below, with 1 to replace any inherited value, so the run
    // stays inside the temporary folder.
    setenv("QVVYRAPATH", root.c_str(), 1);
    setenv("KX_REGISTRY_ROOT", (fx.folder + "/registry").c_str(), 1);
    setenv("KX_IPC_DIR", (fx.folder + "/ipc").c_str(), 1);
    for (int i = 0; i < kCameras / 2; ++i) {
      PCI_VYRA_ANALOG_CAMERA camera{};
      // The last argument cycles through 0 to 5; over 500 files, 0 and 1 occur 84 times and the
      // others 83.
      InitAnalogCamera(1, &camera, static_cast<std::uint32_t>(i % 6));
      std::snprintf(camera.CameraName, sizeof camera.CameraName, "Camera %d", i);
      const std::string path = data + "ini" + std::to_string(i) + ".icd";
      if (WriteCameraFile(path.c_str(), &camera) != 0) std::abort();
      fx.files.push_back(path);
    }
    // These share the .icd extension with the INI files; only the "text" name prefix tells them
    // apart, and BM_TextHeaders selects by it.
    for (int i = 0; i < kCameras / 2; ++i) {
      const std::string path = data + "text" + std::to_string(i) + ".icd";
      FILE *out = std::fopen(path.c_str(), "wb");
      const std::string text = TextCamera(i);
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
      fx.files.push_back(path);
    }
    for (int i = 0; i < kInterfaces; ++i) {
      PCI_VYRA_INTERFACE record{};
      SetInterfaceType(i % 2 ? 64 : 1, &record);
      std::snprintf(record.InterfaceName, sizeof record.InterfaceName, "img%d", i);
      const std::string path = data + "img" + std::to_string(i) + ".iid";
      if (WriteInterfaceFile(path.c_str(), &record) != 0) std::abort();
      // The record is on the stack but its AnalogData block is on the heap, so it is released
      // separately, once the file is written.
      std::free(record.AnalogData);
      fx.files.push_back(path);
    }
    return fx;
  }();
  return f;
}

void BM_Enumerate(benchmark::State &state) {
  Shared();
  for (auto _ : state) {
    std::uint32_t cameras = 0, interfaces = 0;
    IMGR_CAMERA_ENTRY *cameraList = nullptr;
    IMGR_INTERFACE_ENTRY *interfaceList = nullptr;
    // The expected camera count is 1,001, one more than the files written; any other count aborts
    // rather than timing an incomplete enumeration.
    if (imgrFindCameras(&cameras, &cameraList) != 0 || cameras != kCameras + 1) std::abort();
    if (imgrFindInterfaces(&interfaces, &interfaceList) != 0 || interfaces != kInterfaces) std::abort();
    imgrFree(cameraList);
    imgrFree(interfaceList);
  }
  state.SetItemsProcessed(state.iterations() * (kCameras + kInterfaces));
}
BENCHMARK(BM_Enumerate)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The two parts of the enumeration: loading every file as INI, and reading
// the headers of the text camera files.
void BM_IniLoads(benchmark::State &state) {
  Fixture &fx = Shared();
  for (auto _ : state) {
    for (const std::string &path : fx.files) {
      // A new handle for each file keeps one file's contents out of the next load; creating and
      // disposing of it is part of the measured cost.
      IniHandle ini = IniNew(0);
      IniReadFromFile(ini, path.c_str());
      IniDispose(ini);
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(fx.files.size()));
}
BENCHMARK(BM_IniLoads)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_TextHeaders(benchmark::State &state) {
  Fixture &fx = Shared();
  for (auto _ : state) {
    for (const std::string &path : fx.files) {
      // The slash ties the match to the start of the file name. 500 of the 1,032 paths pass, which
      // matches the item count below.
      if (path.find("/text") == std::string::npos) continue;
      std::uint32_t types = 0, cameraClass = 0;
      char name[64], maker[64];
      if (ReadTextCameraHeader(path.c_str(), &types, &cameraClass, name, maker) != 0) std::abort();
    }
  }
  state.SetItemsProcessed(state.iterations() * kCameras / 2);
}
BENCHMARK(BM_TextHeaders)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_PlainReads(benchmark::State &state) {
  Fixture &fx = Shared();
  // One fread per file takes at most 64 KB, so a fixture file larger than that would be read only
  // in part.
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    std::size_t total = 0;
    for (const std::string &path : fx.files) {
      FILE *in = std::fopen(path.c_str(), "rb");
      if (!in) std::abort();
      total += std::fread(buffer.data(), 1, buffer.size(), in);
      std::fclose(in);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(fx.files.size()));
}
BENCHMARK(BM_PlainReads)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char **argv) {
  using kx::bench::RatioReporter;
  RatioReporter reporter(RatioReporter::Clock::kCpu, RatioReporter::Keep::kMedian);
  const int result = kx::bench::RunWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    if (const double *ms = r.Time("BM_Enumerate"))
      std::printf("enumeration of %d files: %.1f ms (goal under 200 ms)\n", kCameras + kInterfaces, *ms);
    r.PrintRatio("enumerate 1,000 camera and 32 interface files / plain reads", "BM_Enumerate", "BM_PlainReads");
    // Times are in milliseconds for a pass over the whole list: 103.2 ms over 1,032 files prints
    // as 100 us.
    if (const double *ms = r.Time("BM_IniLoads"))
      std::printf("parse cost per file, INI load: %.1f us\n", *ms * 1000 / (kCameras + kInterfaces));
    // Divided by the 500 text files alone, since the others are skipped: 10 ms gives 20 us.
    if (const double *ms = r.Time("BM_TextHeaders"))
      std::printf("parse cost per file, text camera header: %.1f us\n", *ms * 1000 / (kCameras / 2));
    if (const double *ms = r.Time("BM_PlainReads"))
      std::printf("plain read per file: %.1f us\n", *ms * 1000 / (kCameras + kInterfaces));
  });
  // Detach comes before the removal because the registry and IPC paths given to the library lie
  // inside that folder.
  ImgrProcessDetach();
  std::error_code ec;
  // With the error code overload, a failed removal does not throw, and the benchmark's own result
  // is still returned.
  std::filesystem::remove_all(Shared().folder, ec);
  return result;
}

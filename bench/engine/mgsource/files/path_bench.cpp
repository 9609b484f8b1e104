// Paths and their texts, measured in one run on 10,000 paths of four to
// seven components ("C:\kx\dir12\sub3\file1234.vi" and the like):
//  - FTextToPath against splitting the same text into a std::filesystem
//    path and a vector of its component names;
//  - FPathToText against joining the same component names with
//    separators behind the volume (what a path kept as its components
//    costs to show).
// Prints each ratio (engine time / baseline time); FPathToText's goal is 3.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mgmemory.h"
#include "mgpath.h"
#include "ratioreporter.h"

namespace {

constexpr int kPaths = 10000;

struct Texts {
  std::vector<std::string> windows;  // engine form
  std::vector<std::string> host;     // the same components with slashes
};

const Texts &PathTexts() {
  static const Texts t = [] {
    Texts out;
    for (int i = 0; i < kPaths; ++i) {
      std::vector<std::string> parts = {"kx", "dir" + std::to_string(i % 97)};
      for (int k = 0; k < i % 4; ++k) parts.push_back("sub" + std::to_string(k));
      parts.push_back("file" + std::to_string(i) + ".vi");
      std::string w = "C:", h = "/C";
      for (const std::string &p : parts) {
        w += "\\" + p;
        h += "/" + p;
      }
      out.windows.push_back(w);
      out.host.push_back(h);
    }
    return out;
  }();
  return t;
}

void BM_TextToPath_Engine(benchmark::State &state) {
  const Texts &t = PathTexts();
  Path p = nullptr;
  for (auto _ : state) {
    for (const std::string &s : t.windows) {
      if (FTextToPath(reinterpret_cast<const uint8 *>(s.data()), int32(s.size()), &p)) std::abort();
      benchmark::DoNotOptimize(*p);
    }
  }
  FDisposePath(p);
  state.SetItemsProcessed(state.iterations() * kPaths);
}
BENCHMARK(BM_TextToPath_Engine)->Unit(benchmark::kMillisecond);

void BM_TextToPath_Filesystem(benchmark::State &state) {
  const Texts &t = PathTexts();
  std::vector<std::string> parts;
  for (auto _ : state) {
    for (const std::string &s : t.host) {
      std::filesystem::path p(s);
      parts.clear();
      for (const auto &c : p) parts.push_back(c.string());
      benchmark::DoNotOptimize(parts.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kPaths);
}
BENCHMARK(BM_TextToPath_Filesystem)->Unit(benchmark::kMillisecond);

void BM_PathToText_Engine(benchmark::State &state) {
  const Texts &t = PathTexts();
  std::vector<Path> paths(kPaths, nullptr);
  for (int i = 0; i < kPaths; ++i)
    FTextToPath(reinterpret_cast<const uint8 *>(t.windows[i].data()), int32(t.windows[i].size()), &paths[i]);
  std::vector<uint8> buffer(4 + 1024);
  LStrPtr out = reinterpret_cast<LStrPtr>(buffer.data());
  for (auto _ : state) {
    for (Path p : paths) {
      if (FPathToText(p, out)) std::abort();
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  for (Path p : paths) FDisposePath(p);
  state.SetItemsProcessed(state.iterations() * kPaths);
}
BENCHMARK(BM_PathToText_Engine)->Unit(benchmark::kMillisecond);

void BM_PathToText_Join(benchmark::State &state) {
  const Texts &t = PathTexts();
  std::vector<std::vector<std::string>> paths;
  for (const std::string &h : t.host) {
    std::vector<std::string> parts;
    for (const auto &c : std::filesystem::path(h).relative_path()) parts.push_back(c.string());
    paths.push_back(parts);
  }
  std::string s;
  for (auto _ : state) {
    for (const auto &parts : paths) {
      s.clear();
      s += parts[0];
      s += ':';
      for (size_t k = 1; k < parts.size(); ++k) {
        s += '\\';
        s += parts[k];
      }
      benchmark::DoNotOptimize(s.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kPaths);
}
BENCHMARK(BM_PathToText_Join)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  if (InitMemoryZones()) return 1;
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("FTextToPath/filesystem path and components", "BM_TextToPath_Engine", "BM_TextToPath_Filesystem");
    r.PrintRatio("FPathToText/joining the components (goal 3)", "BM_PathToText_Engine", "BM_PathToText_Join");
  });
}

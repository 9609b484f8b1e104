// A driver's include file of 1 MB with 5,100 definitions and enumeration
// constants read and every symbol evaluated, against one read of the file
// into a hash map of name to value text (the least a reader can do). Goal:
// at most 3 times the map.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>

#include "enginepath.h"
#include "kxcinclude.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "ratioreporter.h"

namespace {

const std::string &HeaderPath() {
  static const std::string path = [] {
    const char *tmp = std::getenv("TMPDIR");
    std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxbench-drv.h";
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    // 4,000 definitions, each through the one before, and enumerations of
    // ten constants; comments fill the file to 1 MB.
    out << "#define DRV_BASE 0x3FFF0000L\n";
    for (int32 i = 0; i < 4000; ++i) {
      out << "#define DRV_ATTR_" << i << " (DRV_BASE + " << i << ")";
      out << "   /* attribute " << i << ": a description of what it sets on the instrument */\n";
      if (i % 40 == 39) {
        out << "typedef enum {";
        for (int32 k = 0; k < 10; ++k) out << " DRV_K" << i << "_" << k << (k == 3 ? " = 100" : "") << ",";
        out << " DRV_K" << i << "_END } DrvKind" << i << ";\n";
      }
    }
    std::string filler(200, '*');
    while (out.tellp() < (1 << 20)) out << "/" << filler << "/\n";
    return p;
  }();
  return path;
}

void BM_ReadAndEvaluate(benchmark::State &state) {
  static const bool started = InitMemoryZones() == mgNoErr && InitFileManager() == mgNoErr;
  if (!started) state.SkipWithError("the engine's managers did not start");
  Path path = nullptr;
  kxsupport::EnginePathOf(HeaderPath(), &path);
  for (auto _ : state) {
    CSymbolList symbols;
    ReadIncludeFile(path, &symbols, nullptr);
    double sum = 0;
    int32 count = 0;
    for (const CSymbol *s = symbols.first; s; s = s->next, ++count) {
      double v = 0;
      if (EvalConstExpr(s->value, kNumF64, &v, &symbols)) sum += v;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["symbols"] = count;
    DisposeSymbols(&symbols);
  }
  FDisposePath(path);
}

void BM_MapOfTexts(benchmark::State &state) {
  for (auto _ : state) {
    std::ifstream in(HeaderPath(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::unordered_map<std::string, std::string> map;
    size_t at = 0;
    while ((at = text.find("#define ", at)) != std::string::npos) {
      const size_t name = at + 8, space = text.find(' ', name), end = text.find('\n', name);
      map.emplace(text.substr(name, space - name), text.substr(space + 1, end - space - 1));
      at = end;
    }
    benchmark::DoNotOptimize(map.size());
  }
}

BENCHMARK(BM_ReadAndEvaluate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapOfTexts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("goal: reading and evaluating at most 3 times one read into a hash map\n");
    r.PrintRatio("include reader/hash map, 1 MB, 5,100 symbols", "BM_ReadAndEvaluate", "BM_MapOfTexts");
  });
}

// An unattended import of a driver of 200 functions (2,000 controls, a
// 1 MB include file) against building and saving as many VIs of like size
// made directly with VIMaker, in one run. Each import run reads the
// include file, then builds, compiles and saves one VI per panel into a
// fresh VI library; the peer makes the same controls, call node and
// wires, compiles, sets the same defaults and saves into its own library.
// Goal: the import within 2x of the peer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "enginepath.h"
#include "kxappinit.h"
#include "kxarchive.h"
#include "kxcinclude.h"
#include "kxfnpanelvi.h"
#include "kxinstr.h"
#include "kxvimaker.h"
#include "mgmemory.h"
#include "ratioreporter.h"
#include "startedengine.h"

namespace {

constexpr int32 kFunctions = 200, kInputs = 9;

bool StartEngine() { return kxtest::StartHeadlessEngine("kxfnimportbench", true); }

std::string Folder() {
  static const std::string dir = [] {
    std::string d = std::filesystem::temp_directory_path().string() + "/fnimport_bench_" + std::to_string(getpid());
    std::filesystem::create_directories(d);
    // The include file: a megabyte of defines, the ones the panels use last.
    std::ofstream h(d + "/drv.h");
    int32 n = 0;
    for (size_t bytes = 0; bytes < (1u << 20); ++n) {
      const std::string line = "#define EF_FILLER_" + std::to_string(n) + " (" + std::to_string(n) + " + 1)\n";
      h << line;
      bytes += line.size();
    }
    for (int32 i = 0; i < kInputs; ++i) h << "#define EF_DEFAULT_" << i << " " << i * 3 << "\n";
    return d;
  }();
  return dir;
}

Path EnginePathOf(const std::string &host) {
  Path p = nullptr;
  kxsupport::EnginePathOf(host, &p);
  return p;
}

// A fresh VI library of the name (the one of the last run removed).
std::string FreshLibrary(const std::string &name) {
  const std::string host = Folder() + "/" + name;
  std::filesystem::remove_all(host);
  Path p = EnginePathOf(host);
  uInt8 pname[64];
  pname[0] = uInt8(name.size());
  std::memcpy(pname + 1, name.data(), name.size());
  ArchiveCreate(p, pname, 1);
  FDisposePath(p);
  return host;
}

// The driver: one function "add" with 200 panels, each a return value and
// nine inputs whose defaults name the include file's constants.
struct Driver {
  std::vector<std::string> defaults;
  std::vector<FnControl> controls;
  FnControl *controlsPtr = nullptr;
  FnPanelSetHandle set = nullptr;
  FnTreeItem item;
  FnTreeItem *itemsPtr = &item;
  FnPanelInfo info;
  std::vector<uInt8> ret;

  Driver() {
    ret.assign(16, 0);
    FnControl r;
    std::strcpy(r.label, "status");
    r.kind = kFnReturnValue, r.dataType = 1, r.paramPosition = -1, r.data = ret.data();
    controls.push_back(r);
    defaults.reserve(kInputs);
    for (int32 i = 0; i < kInputs; ++i) defaults.push_back("EF_DEFAULT_" + std::to_string(i));
    for (int32 i = 0; i < kInputs; ++i) {
      FnControl c;
      std::snprintf(c.label, sizeof c.label, "input %d", int(i));
      c.kind = kFnInput, c.dataType = 0, c.paramPosition = int16(i);
      c.data = reinterpret_cast<UPtr>(defaults[size_t(i)].data());
      c.v = int16(40 * i), c.h = 20;
      controls.push_back(c);
    }
    controlsPtr = controls.data();
    const auto bytes = int32(offsetof(FnPanelSet, panels) + kFunctions * sizeof(FnPanel));
    set = reinterpret_cast<FnPanelSetHandle>(DSNewHClr(bytes));
    (*set)->panelCount = int16(kFunctions);
    for (int32 p = 0; p < kFunctions; ++p) {
      FnPanel &pn = (*set)->panels[p];
      std::strcpy(pn.name, "add");
      pn.controls = &controlsPtr;
      pn.controlCount = int16(controls.size());
      pn.flags = kFnControlsLoaded;
    }
    item.kind = kFnFunctionItem, item.level = 1, item.panels = set;
    std::strcpy(item.name, "add");
    std::strcpy(info.prefix, "ef");
    info.items = &itemsPtr, info.itemCount = 1;
  }
  ~Driver() { DSDisposeHandle(reinterpret_cast<UHandle>(set)); }

  FnConversion Conversion(const std::string &library) {
    FnConversion conv;
    conv.info = &info;
    conv.prefix = "EF";
    conv.libraryHostPath = KX_EXTFUNC_LIB;
    conv.outputHostPath = library;
    conv.options = kFnOptDiagram | kFnOptCCall;
    for (int32 p = 0; p < kFunctions; ++p)
      conv.entries.push_back({0, &(*set)->panels[p], "add " + std::to_string(p), 1});
    return conv;
  }
};

void BM_ImportDriver(benchmark::State &state) {
  if (!StartEngine()) {
    state.SkipWithError("engine did not start");
    return;
  }
  Driver driver;
  for (auto _ : state) {
    const std::string lib = FreshLibrary("import.kxa");
    FnConversion conv = driver.Conversion(lib);
    CSymbolList symbols;
    CIncludeList includes;
    Path h = EnginePathOf(Folder() + "/drv.h");
    MgErr err = ReadIncludeFile(h, &symbols, &includes);
    FDisposePath(h);
    for (int32 e = 0; !err && e < kFunctions; ++e) err = BuildFnPanelVI(&conv, &symbols, e, nullptr, nullptr);
    DisposeSymbols(&symbols);
    DisposeIncludeList(&includes);
    if (err || conv.log.warnings) state.SkipWithError("the import failed");
  }
}

void BM_MakerVIs(benchmark::State &state) {
  if (!StartEngine()) {
    state.SkipWithError("engine did not start");
    return;
  }
  for (auto _ : state) {
    const std::string lib = FreshLibrary("maker.kxa");
    for (int32 p = 0; p < kFunctions; ++p) {
      const std::string name = "EF add " + std::to_string(p) + ".vi";
      VIMaker m(name.c_str());
      std::vector<EFNParam> records(kInputs + 1);
      const int32 status = m.Control("i32", "status", true, {20, 52});
      std::vector<int32> inputs;
      for (int32 i = 0; i < kInputs; ++i) {
        inputs.push_back(m.Control("i32", ("input " + std::to_string(i)).c_str(), false,
                                   {int16(40 * i + 32), 52}));
        records[size_t(i + 1)].name = "input " + std::to_string(i);
      }
      records[0].name = "status";
      const int32 node = m.LibraryCall(KX_EXTFUNC_LIB, "ef_add", records, 1, 0);
      m.Wire(m.Term(node, 1), {status});
      for (int32 i = 0; i < kInputs; ++i) m.Wire(inputs[size_t(i)], {m.Term(node, 2 * (i + 1))});
      MgErr err = m.Compile();
      for (int32 i = 0; !err && i < kInputs; ++i) err = m.SetNumber(i + 1, i * 3);
      if (!err) err = m.SaveAs(lib + "/" + name);
      DisposeVI(m.vi(), 1);
      if (err) state.SkipWithError("a maker VI failed");
    }
  }
}

BENCHMARK(BM_ImportDriver)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakerVIs)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kReal, kx::bench::RatioReporter::Keep::kFastest);
  const int status = kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("goal: the import of 200 functions within 2x of as many maker-built VIs\n");
    r.PrintRatio("driver import / maker VIs (goal 2)", "BM_ImportDriver", "BM_MakerVIs");
  });
  if (kxtest::HeadlessEngineStarted()) AppCleanup();
  std::filesystem::remove_all(Folder());
  return status;
}

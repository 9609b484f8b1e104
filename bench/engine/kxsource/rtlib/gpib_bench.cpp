// The traditional GPIB write and read: 10,000 "*IDN?" write and read pairs
// through TradGPIBWrite and TradGPIBRead, to one device and to 17 devices
// in turn (one more than the unit's device cache), against the same pairs
// made with the driver's ibwrt and ibrd on descriptors opened once. The
// driver is the library of our own over its simulated bus; it is put
// beside this program for the run when it cannot be loaded by name.
// The regression figure is the driver calls per transfer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gpibdrv.h"
#include "kxgpib.h"
#include "mgmemory.h"
#include "module.h"
#include "ratioreporter.h"

namespace {

constexpr int kPairs = 10000;
constexpr int kDevices = 17;

int32 (*gSwitch)(const char *, int32) = nullptr;
int32 DriverCalls() { return gSwitch ? gSwitch("calls", 0) : 0; }

struct Buffers {
  LStrHandle idn, reply;
  Buffers() {
    idn = reinterpret_cast<LStrHandle>(DSNewHandle(4 + 5));
    (*idn)->cnt = 5;
    std::memcpy((*idn)->str, "*IDN?", 5);
    reply = reinterpret_cast<LStrHandle>(DSNewHClr(4 + 128));
  }
};
Buffers &Shared() {
  static Buffers b;
  return b;
}

void RunRoutines(benchmark::State &state, int devices) {
  Buffers &b = Shared();
  GPIBNodeState st{};
  int64_t calls = 0;
  for (auto _ : state) {
    const int32 before = DriverCalls();
    for (int i = 0; i < kPairs; ++i) {
      // The node's state stays in its data space from call to call.
      const int16 address = int16(1 + i % devices);
      TradGPIBWrite(0, address, b.idn, kGPIBDefaultTimeout, 2, nullptr, &st);
      (*b.reply)->cnt = 0;
      TradGPIBRead(0, address, b.reply, kGPIBDefaultTimeout, 2, 100, nullptr, &st);
    }
    calls += DriverCalls() - before;
  }
  state.counters["driver_calls_per_transfer"] = double(calls) / double(2 * kPairs * state.iterations());
}

void RunDirect(benchmark::State &state, int devices) {
  std::vector<int32> ud;
  for (int a = 1; a <= devices; ++a) ud.push_back(ibdev(0, a, 0, 13, 1, 0x140A));
  char reply[128];
  int64_t calls = 0;
  for (auto _ : state) {
    const int32 before = DriverCalls();
    for (int i = 0; i < kPairs; ++i) {
      const int32 d = ud[size_t(i % devices)];
      ibwrt(d, "*IDN?\n", 6);
      ibrd(d, reply, 100);
    }
    calls += DriverCalls() - before;
  }
  for (int32 d : ud) ibonl(d, 0);
  state.counters["driver_calls_per_transfer"] = double(calls) / double(2 * kPairs * state.iterations());
}

void BM_Routines_OneDevice(benchmark::State &state) { RunRoutines(state, 1); }
void BM_Direct_OneDevice(benchmark::State &state) { RunDirect(state, 1); }
void BM_Routines_17Devices(benchmark::State &state) { RunRoutines(state, kDevices); }
void BM_Direct_17Devices(benchmark::State &state) { RunDirect(state, kDevices); }
BENCHMARK(BM_Routines_OneDevice)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Direct_OneDevice)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Routines_17Devices)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Direct_17Devices)->Unit(benchmark::kMillisecond)->Iterations(5);

// Makes the driver loadable by its bare name: beside this program when the
// library path does not give it. True when it was put there (and is to go).
bool PlaceDriver() {
  int err = 0;
  if (void *lib = kxplat::ModuleLoad(kGpibLibraryName, &err)) {
    kxplat::ModuleFree(lib, nullptr);
    return false;
  }
  const auto beside = std::filesystem::path(kxplat::ModuleSearchFolders().front()) / kGpibLibraryName;
  std::filesystem::copy_file(KX_IEEEDRV, beside, std::filesystem::copy_options::overwrite_existing);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (InitMemoryZones()) return 1;
  const bool placed = PlaceDriver();
  int err = 0;
  void *lib = kxplat::ModuleLoad(kGpibLibraryName, &err);
  if (!lib) {
    std::fprintf(stderr, "the GPIB driver library cannot be loaded\n");
    return 1;
  }
  gSwitch = reinterpret_cast<int32 (*)(const char *, int32)>(kxplat::ModuleSymbol(lib, "ieeedrv_switch", &err));
  if (ibwait(0, 0) & kGpibErr) {
    std::fprintf(stderr, "the binding refused the GPIB driver library\n");
    return 1;
  }
  // Processor time: the driver never waits, and a loaded machine makes the
  // real time of a few milliseconds noise.
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kCpu);
  const int rc = kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("10^4 write/read pairs, one device / ibwrt+ibrd (goal: within 1.5)",
                 "BM_Routines_OneDevice/iterations:5", "BM_Direct_OneDevice/iterations:5");
    r.PrintRatio("10^4 write/read pairs, 17 devices in turn / ibwrt+ibrd (goal: within 2)",
                 "BM_Routines_17Devices/iterations:5", "BM_Direct_17Devices/iterations:5");
  });
  CloseAllGPIB();
  kxplat::ModuleFree(lib, nullptr);
  if (placed) {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(kxplat::ModuleSearchFolders().front()) / kGpibLibraryName, ec);
  }
  return rc;
}

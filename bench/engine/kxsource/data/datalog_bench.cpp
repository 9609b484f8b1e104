// Datalog files, measured in one run: 10,000 records of {f64, i32, f64}
// appended to a new datalog file one at a time with FPDatalogWrite, then read back
// one at a time with FPDatalogReadAt after opening the file again; against the same
// flattened records (a length word and 20 big-endian bytes each) appended
// to a plain file with one write per record and read back with one read
// per record.
// Prints each ratio (datalog time / plain file time); the goal is 3.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kxclassmethods.h"
#include "bigendian.h"
#include "hostpath.h"
#include "kxdata.h"
#include "kxvidatalog.h"
#include "kxdatatype.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgthread.h"
#include "ratioreporter.h"

namespace {

constexpr int kRecords = 10000;

struct Fixture {
  std::string folder, logHost, plainHost;
  Path logPath = nullptr;
  UHandle typeH = nullptr;  // {f64, i32, f64}
  std::vector<std::vector<uInt8>> data;  // each record's datum
  std::vector<std::vector<uInt8>> flat;  // each record's flattened bytes with their length word
};

Fixture &Shared() {
  static Fixture f = [] {
    Fixture fx;
    char folder[] = "/tmp/kxdatalogbenchXXXXXX";
    if (!mkdtemp(folder)) std::abort();
    fx.folder = folder;
    fx.logHost = fx.folder + "/run.log";
    fx.plainHost = fx.folder + "/plain.bin";
    std::string text;
    kxplat::HostToEngineText(fx.logHost, &text);
    FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), int32(text.size()), &fx.logPath);
    const uInt8 td[] = {0, 0, kTDCluster, 0, 0, 0, 4, 0, kTDF64, 0, 4, 0, kTDI32, 0, 4, 0, kTDF64, 0};
    fx.typeH = AZNewHandle(sizeof td);
    std::memcpy(*fx.typeH, td, sizeof td);
    kx::TDPut16(*fx.typeH, int32(sizeof td));
    kx::TDPut16(*fx.typeH + 4, 3);
    for (int k = 0; k < 3; ++k) kx::TDPut16(*fx.typeH + 6 + 4 * k, 4);
    const int32 size = DataSize(*fx.typeH);
    for (int i = 0; i < kRecords; ++i) {
      std::vector<uInt8> d(size_t(size), 0);
      const double a = i * 0.5, b = -i * 1.25;
      std::memcpy(d.data(), &a, 8);
      std::memcpy(d.data() + AlignDatum(*fx.typeH + 10, 8), &i, 4);
      std::memcpy(d.data() + size - 8, &b, 8);
      std::vector<uInt8> fl(4 + size_t(FlatSize(*fx.typeH, d.data())));
      kx::StoreBE<uInt32>(fl.data(), uInt32(fl.size() - 4));
      FlattenData(fl.data() + 4, *fx.typeH, d.data());
      fx.data.push_back(std::move(d));
      fx.flat.push_back(std::move(fl));
    }
    return fx;
  }();
  return f;
}

void BM_Append_Datalog(benchmark::State &state) {
  Fixture &fx = Shared();
  for (auto _ : state) {
    LVRefNum r = 0;
    std::remove(fx.logHost.c_str());  // a new file each round, as the plain file
    if (CreateDatalogFile(fx.logPath, 0666, fx.typeH, 0, &r, 0)) std::abort();
    for (const auto &d : fx.data)
      if (FPDatalogWrite(r, *fx.typeH, d.data())) std::abort();
    FPCloseRefnum(r);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Append_Datalog)->Unit(benchmark::kMillisecond);

void BM_Append_Plain(benchmark::State &state) {
  Fixture &fx = Shared();
  for (auto _ : state) {
    const int fd = ::open(fx.plainHost.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) std::abort();
    for (const auto &fl : fx.flat)
      if (::write(fd, fl.data(), fl.size()) != ssize_t(fl.size())) std::abort();
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Append_Plain)->Unit(benchmark::kMillisecond);

void BM_Read_Datalog(benchmark::State &state) {
  Fixture &fx = Shared();
  std::vector<uInt8> d(fx.data[0].size() + 8);
  for (auto _ : state) {
    LVRefNum r = 0;
    if (OpenDatalogFile(fx.logPath, *fx.typeH, openReadOnly, &r)) std::abort();
    for (int32 i = 0; i < kRecords; ++i)
      if (FPDatalogReadAt(r, i, *fx.typeH, d.data())) std::abort();
    FPCloseRefnum(r);
    benchmark::DoNotOptimize(d.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Read_Datalog)->Unit(benchmark::kMillisecond);

void BM_Read_Plain(benchmark::State &state) {
  Fixture &fx = Shared();
  std::vector<uInt8> d(fx.flat[0].size());
  for (auto _ : state) {
    const int fd = ::open(fx.plainHost.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    for (int32 i = 0; i < kRecords; ++i) {
      uInt8 w[4];
      if (::read(fd, w, 4) != 4) std::abort();
      const int32 n = int32(kx::LoadBE<uInt32>(w));
      if (::read(fd, d.data(), size_t(n)) != n) std::abort();
    }
    ::close(fd);
    benchmark::DoNotOptimize(d.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Read_Plain)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // The classes get their methods as the application's start-up gives them.
  InstallClassMethods();
  if (InitMemoryZones() || InitThreads() || InitFileManager()) return 1;
  kx::bench::RatioReporter reporter;
  const int rc = kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("append 10,000 records / plain writes (goal 3)", "BM_Append_Datalog", "BM_Append_Plain");
    r.PrintRatio("read 10,000 records / plain reads (goal 3)", "BM_Read_Datalog", "BM_Read_Plain");
  });
  std::remove(Shared().logHost.c_str());
  std::remove(Shared().plainHost.c_str());
  ::rmdir(Shared().folder.c_str());
  return rc;
}

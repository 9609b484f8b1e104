// Resource files, measured in one run, on a file of 10,000 named resources
// (of 10 types, 16 to 256 bytes each):
//  - reading: the file is opened read-only with the resource manager, every
//    resource is read with RGet and the file is closed; against reading the
//    whole file with one read and copying each record into a fresh buffer
//    (what reading a mapped file costs);
//  - building: a new file is created, the 10,000 resources are added one at
//    a time with RAdd and the file is closed (which writes it); against
//    writing the same bytes through the platform's replace helper (a new
//    file beside the old one, flushed, renamed over it), as the manager
//    writes;
//  - named lookups: every resource found by its name with RGetNamed against
//    finding every one by its id with RGet, in the open file.
// Prints each ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "hostpath.h"
#include "replacefile.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgthread.h"
#include "ratioreporter.h"
#include "rsrcfile.h"

namespace {

constexpr int kTypes = 10;
constexpr int kPerType = 1000;

struct Fixture {
  std::string host;
  Path path = nullptr;
  std::vector<int64_t> recordOffsets;  // file offsets of the records
  std::vector<std::pair<int32, int32>> keys;  // type, id
  kx::rsrc::FileContents contents;
  std::vector<uint8> bytes;  // the file
  std::vector<std::string> names;  // PStrs, in the order of keys
  std::string buildHost;  // the file the building benchmarks write
  Path buildPath = nullptr;
};

std::string NameOf(int t, int i) {
  std::string n = "res" + std::to_string(t) + "-" + std::to_string(128 + i);
  return n;
}

Fixture &Shared() {
  static Fixture f = [] {
    Fixture fx;
    kx::rsrc::FileContents fc;
    fc.fileType = kx::rsrc::Code("KXRS");
    fc.creator = kx::rsrc::Code("KSTX");
    for (int t = 0; t < kTypes; ++t)
      for (int i = 0; i < kPerType; ++i) {
        kx::rsrc::Resource r;
        r.type = kx::rsrc::Code("RS00") + uInt32(t);
        r.id = 128 + i;
        r.data.assign(size_t(16 + (i * 37) % 241), uint8(i));
        r.hasName = true;
        r.name = NameOf(t, i);
        fc.resources.push_back(std::move(r));
      }
    std::vector<uint8> bytes;
    if (kx::rsrc::WriteFile(fc, &bytes)) std::abort();
    char folder[] = "/tmp/kxrsrcbenchXXXXXX";
    if (!mkdtemp(folder)) std::abort();
    fx.host = std::string(folder) + "/bench.rsc";
    FILE *out = std::fopen(fx.host.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    kx::rsrc::FileContents back;
    kx::rsrc::Header h;
    kx::rsrc::ReadHeader(bytes.data(), int32(bytes.size()), &h);
    std::vector<kx::rsrc::TypeInfo> types;
    int32 attrs;
    kx::rsrc::ParseMap(bytes.data() + h.mapOffset, h.mapSize, h.dataSize,
                       [](int32, int32 *n) { *n = 0; return mgNoErr; }, &attrs, &types);
    for (const auto &t : types)
      for (const auto &r : t.refs) {
        fx.recordOffsets.push_back(int64_t(h.dataOffset) + r.dataOffset);
        fx.keys.emplace_back(int32(t.type), r.id);
        fx.names.push_back(char(r.name.size()) + r.name);
      }
    fx.contents = fc;
    fx.bytes = bytes;
    auto pathOf = [](const std::string &host) {
      std::string text;
      kxplat::HostToEngineText(host, &text);
      Path p = nullptr;
      FTextToPath(reinterpret_cast<const uint8 *>(text.data()), int32(text.size()), &p);
      return p;
    };
    fx.path = pathOf(fx.host);
    fx.buildHost = std::string(folder) + "/built.rsc";
    fx.buildPath = pathOf(fx.buildHost);
    return fx;
  }();
  return f;
}

void BM_ResourceManager(benchmark::State &state) {
  Fixture &fx = Shared();
  int64_t bytes = 0;
  for (auto _ : state) {
    ResFileRefNum rfn = 0;
    if (ROpenFile(fx.path, 1, &rfn, nullptr, nullptr)) std::abort();
    for (const auto &[type, id] : fx.keys) {
      UHandle h = nullptr;
      if (RGet(rfn, type, id, &h)) std::abort();
      bytes += AZGetHandleSize(h);
    }
    RCloseFile(rfn);
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * int64_t(fx.keys.size()));
}
BENCHMARK(BM_ResourceManager)->Unit(benchmark::kMillisecond);

// One read of the whole file, then a copy of each record into a fresh
// buffer at the offset the map gives.
void BM_WholeFileRead(benchmark::State &state) {
  Fixture &fx = Shared();
  int64_t bytes = 0;
  for (auto _ : state) {
    const int fd = ::open(fx.host.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    struct stat st;
    if (::fstat(fd, &st) != 0) std::abort();
    std::vector<uint8> file(size_t(st.st_size));
    if (::read(fd, file.data(), file.size()) != ssize_t(file.size())) std::abort();
    ::close(fd);
    std::vector<std::vector<uint8>> loaded;
    loaded.reserve(fx.recordOffsets.size());
    for (int64_t at : fx.recordOffsets) {
      const uint8 *w = file.data() + at;
      const int32 n = int32(uInt32(w[0]) << 24 | uInt32(w[1]) << 16 | uInt32(w[2]) << 8 | w[3]);
      loaded.emplace_back(w + 4, w + 4 + n);
      bytes += n;
    }
    benchmark::DoNotOptimize(loaded.data());
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * int64_t(fx.recordOffsets.size()));
}
BENCHMARK(BM_WholeFileRead)->Unit(benchmark::kMillisecond);

void BM_Build_ResourceManager(benchmark::State &state) {
  Fixture &fx = Shared();
  for (auto _ : state) {
    // A new file each time: the one from the last round is removed first.
    std::remove(fx.buildHost.c_str());
    if (RCreateFile(fx.buildPath, 0, int32(fx.contents.creator), int32(fx.contents.fileType), 0)) std::abort();
    ResFileRefNum rfn = 0;
    if (ROpenFile(fx.buildPath, 0, &rfn, nullptr, nullptr)) std::abort();
    size_t k = 0;
    for (const kx::rsrc::Resource &r : fx.contents.resources) {
      UHandle h = AZNewHandle(int32(r.data.size()));
      std::memcpy(*h, r.data.data(), r.data.size());
      if (RAdd(h, rfn, int32(r.type), r.id, reinterpret_cast<ConstPStr>(fx.names[k++].data()))) std::abort();
    }
    if (RCloseFile(rfn)) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(fx.contents.resources.size()));
}
BENCHMARK(BM_Build_ResourceManager)->Unit(benchmark::kMillisecond);

void BM_Build_WriteBytes(benchmark::State &state) {
  Fixture &fx = Shared();
  for (auto _ : state) {
    if (kxplat::ReplaceFileContents(fx.buildHost, fx.bytes.data(), fx.bytes.size())) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(fx.bytes.size()));
}
BENCHMARK(BM_Build_WriteBytes)->Unit(benchmark::kMillisecond);

// Lookups in a file opened once, with the data of every resource loaded
// by a first pass, so that only the lookups are measured.
struct OpenFile {
  ResFileRefNum rfn = 0;
  OpenFile() {
    if (ROpenFile(Shared().path, 1, &rfn, nullptr, nullptr)) std::abort();
    for (const auto &[type, id] : Shared().keys) {
      UHandle h = nullptr;
      if (RGet(rfn, type, id, &h)) std::abort();
    }
  }
};
OpenFile &Opened() {
  static OpenFile f;
  return f;
}

void BM_Lookup_ByName(benchmark::State &state) {
  Fixture &fx = Shared();
  const ResFileRefNum rfn = Opened().rfn;
  for (auto _ : state) {
    for (size_t i = 0; i < fx.keys.size(); ++i) {
      UHandle h = nullptr;
      if (RGetNamed(rfn, fx.keys[i].first, reinterpret_cast<ConstPStr>(fx.names[i].data()), &h)) std::abort();
      benchmark::DoNotOptimize(h);
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(fx.keys.size()));
}
BENCHMARK(BM_Lookup_ByName)->Unit(benchmark::kMillisecond);

void BM_Lookup_ById(benchmark::State &state) {
  Fixture &fx = Shared();
  const ResFileRefNum rfn = Opened().rfn;
  for (auto _ : state) {
    for (const auto &[type, id] : fx.keys) {
      UHandle h = nullptr;
      if (RGet(rfn, type, id, &h)) std::abort();
      benchmark::DoNotOptimize(h);
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(fx.keys.size()));
}
BENCHMARK(BM_Lookup_ById)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  if (InitMemoryZones() || InitThreads() || InitFileManager() || InitResourceManager()) return 1;
  // Real time: writing a file includes waiting for its flush to disk.
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kReal);
  const int rc = kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("open and read 10,000 resources / one whole-file read and a copy per record", "BM_ResourceManager",
                 "BM_WholeFileRead");
    r.PrintRatio("build a 10,000-resource file / write the same bytes", "BM_Build_ResourceManager",
                 "BM_Build_WriteBytes");
    r.PrintRatio("10,000 lookups by name / by id", "BM_Lookup_ByName", "BM_Lookup_ById");
  });
  std::remove(Shared().host.c_str());
  std::remove(Shared().buildHost.c_str());
  ::rmdir(Shared().host.substr(0, Shared().host.rfind('/')).c_str());
  return rc;
}

// Resource files against plain file reads, measured in one run: a file of
// 10,000 resources (of 10 types, 16 to 256 bytes each) is opened read-only
// with the resource manager, every resource is read with RGet and the file
// is closed; against opening the same file with the C library, reading
// every record (length word, then the bytes into a fresh buffer, at the
// offsets the map gives) and closing it.
// Prints the ratio (resource manager time / plain read time).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostpath.h"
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
};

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
      }
    std::string text;
    kxplat::HostToEngineText(fx.host, &text);
    FTextToPath(reinterpret_cast<const uint8 *>(text.data()), int32(text.size()), &fx.path);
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

void BM_PlainReads(benchmark::State &state) {
  Fixture &fx = Shared();
  int64_t bytes = 0;
  for (auto _ : state) {
    const int fd = ::open(fx.host.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    std::vector<std::vector<uint8>> loaded;
    loaded.reserve(fx.recordOffsets.size());
    for (int64_t at : fx.recordOffsets) {
      uint8 word[4];
      if (::pread(fd, word, 4, off_t(at)) != 4) std::abort();
      const int32 n = int32(uInt32(word[0]) << 24 | uInt32(word[1]) << 16 |
                            uInt32(word[2]) << 8 | word[3]);
      loaded.emplace_back(size_t(n));
      if (::pread(fd, loaded.back().data(), size_t(n), off_t(at + 4)) != n) std::abort();
      bytes += n;
    }
    ::close(fd);
    benchmark::DoNotOptimize(loaded.data());
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(state.iterations() * int64_t(fx.recordOffsets.size()));
}
BENCHMARK(BM_PlainReads)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  if (InitMemoryZones() || InitThreads() || InitFileManager() || InitResourceManager()) return 1;
  kx::bench::RatioReporter reporter;
  const int rc = kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("open and read 10,000 resources / plain file reads", "BM_ResourceManager", "BM_PlainReads");
  });
  std::remove(Shared().host.c_str());
  return rc;
}

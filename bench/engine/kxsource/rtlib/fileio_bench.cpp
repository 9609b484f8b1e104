// The file routines, measured in one run:
// - line reads over a 100 MB text file (lines of 20 to 139 bytes) through a
//   file refnum (FPRead in line mode, one line per call) against fgets on the
//   same file;
// - appending 10^6 strings of 1 to 64 bytes to a new datalog file in one
//   write of an array of records (chunks of 128 with their index entries and
//   the head rewritten after each) against plain writes of the same
//   flattened records, one write per record.
// Prints each ratio (file routine time / C library time).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kxclassmethods.h"
#include "enginepath.h"
#include "hostpath.h"
#include "kxarrays.h"
#include "kxdata.h"
#include "kxvidatalog.h"
#include "kxdatatype.h"
#include "kxfileio.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgthread.h"
#include "ratioreporter.h"

namespace {

// A lower bound, 104,857,600 bytes: the last line is written whole, so the file can run over by up
// to 138 bytes. Both readers report this same figure.
constexpr int64_t kTextBytes = 100 << 20;
constexpr int32 kRecords = 1000000;
const uInt8 kStrTD[8] = {8, 0, kTDString, 0, 0xFF, 0xFF, 0xFF, 0xFF};
// The last eight bytes repeat kStrTD, the type of the array's elements. A change to one must be
// made in the other.
const uInt8 kArrTD[18] = {18, 0, kTDArray, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 8, 0, kTDString, 0, 0xFF, 0xFF, 0xFF, 0xFF};
const uInt8 kI32TD[4] = {4, 0, kTDI32, 0};

// Nothing here disposes the path. The fixture keeps both of its paths until the process ends.
Path EnginePath(const std::string &host) {
  Path p = nullptr;
  kxsupport::EnginePathOf(host, &p);
  return p;
}

// The input both sides of each comparison share. flat[i] is the flattened form of string i in
// records, so the datalog append and the plain writes carry the same data in the same order.
struct Fixture {
  std::string folder, textHost, logHost, plainHost;
  Path textPath = nullptr, logPath = nullptr;
  UHandle records = nullptr;                   // array of 10^6 strings
  std::vector<std::vector<uInt8>> flat;        // each record flattened
  int64_t lines = 0;
};

Fixture &Shared() {
  // Built once, on the first call. It allocates handles, so main must have set up the memory zones
  // before. The benchmarks call Shared ahead of their timed loops, which keeps the building out of
  // the measured time.
  static Fixture f = [] {
    Fixture fx;
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/kxfileiobenchXXXXXX";
    if (!mkdtemp(folder)) std::abort();
    fx.folder = folder;
    fx.textHost = fx.folder + "/text.txt";
    fx.logHost = fx.folder + "/run.log";
    fx.plainHost = fx.folder + "/plain.bin";
    fx.textPath = EnginePath(fx.textHost);
    fx.logPath = EnginePath(fx.logHost);
    FILE *t = std::fopen(fx.textHost.c_str(), "wb");
    if (!t) std::abort();
    std::string line;
    uint32_t seed = 12345;
    for (int64_t written = 0; written < kTextBytes; written += int64_t(line.size())) {
      seed = seed * 1103515245u + 12345u;
      // The length includes the newline that replaces the last letter below. The first step gives
      // seed 3554416254: (seed >> 16) % 120 is 116 and (seed >> 8) % 26 is 22, so the first line
      // is 135 times 'w' and a newline, 136 bytes.
      line.assign(20 + (seed >> 16) % 120, char('a' + (seed >> 8) % 26));
      line.back() = '\n';
      std::fwrite(line.data(), 1, line.size(), t);
      ++fx.lines;
    }
    std::fclose(t);
    int32 n = kRecords;
    if (ArrayResizeTo(kStrTD, 1, &fx.records, &n)) std::abort();
    // The string handles follow the array's 4-byte element count.
    LStrHandle *slots = reinterpret_cast<LStrHandle *>(*fx.records + 4);
    for (int32 i = 0; i < kRecords; ++i) {
      seed = seed * 1103515245u + 12345u;
      const int32 len = 1 + int32((seed >> 16) % 64);
      // Four bytes for the count, then 1 to 64 bytes of text.
      LStrHandle s = reinterpret_cast<LStrHandle>(DSNewHandle(4 + len));
      (*s)->cnt = len;
      std::memset((*s)->str, 'a' + i % 26, size_t(len));
      slots[i] = s;
      // FlatSize comes first because FlattenData writes into a buffer the caller has already
      // sized. The datum of a string is its handle, hence the address of s.
      std::vector<uInt8> fl(size_t(FlatSize(kStrTD, &s)));
      FlattenData(fl.data(), kStrTD, &s);
      fx.flat.push_back(std::move(fl));
    }
    return fx;
  }();
  return f;
}

void BM_Lines_FPRead(benchmark::State &state) {
  Fixture &fx = Shared();
  for (auto _ : state) {
    LVRefNum r = 0;
    if (RTFPOpen(fx.textPath, openReadOnly, denyNeither, nullptr, nullptr, &r, 0)) std::abort();
    // One string handle serves all the reads of a round and is disposed after the last one.
    LStrHandle s = nullptr;
    int64_t lines = 0;
    for (;;) {
      int32 count = 0, pos = 0;
      const MgErr err = FPRead(r, nullptr, 2, 0, nullptr, 0, &count, 1, &pos, &s, kStrTD, kI32TD, 0);
      // The end-of-file test comes first, so s is not looked at in that case. An empty line also
      // ends the loop; the file holds none, as each line has at least 20 bytes.
      if (err == fEOF || (*s)->cnt == 0) break;
      if (err) std::abort();
      ++lines;
    }
    // Catches a read that stopped early or split a line, which would otherwise look like a fast
    // run.
    if (lines != fx.lines) std::abort();
    DSDisposeHandle(reinterpret_cast<UHandle>(s));
    RTFPClose(r);
  }
  state.SetBytesProcessed(state.iterations() * kTextBytes);
}
// Iterations(3) adds "/iterations:3" to the benchmark's reported name, and main looks the results
// up by that full name.
BENCHMARK(BM_Lines_FPRead)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Lines_fgets(benchmark::State &state) {
  Fixture &fx = Shared();
  // Larger than the longest line of 139 bytes, so each fgets call returns one whole line and
  // counting calls counts lines.
  std::vector<char> buf(4096);
  for (auto _ : state) {
    FILE *f = std::fopen(fx.textHost.c_str(), "rb");
    if (!f) std::abort();
    int64_t lines = 0;
    while (std::fgets(buf.data(), int(buf.size()), f)) ++lines;
    std::fclose(f);
    if (lines != fx.lines) std::abort();
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * kTextBytes);
}
BENCHMARK(BM_Lines_fgets)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Append_Datalog(benchmark::State &state) {
  Fixture &fx = Shared();
  // CreateDatalogFile takes the record type as a handle, so the constant descriptor is copied into
  // one. It serves all rounds and is disposed after them.
  UHandle typeH = AZNewHandle(sizeof kStrTD);
  std::memcpy(*typeH, kStrTD, sizeof kStrTD);
  for (auto _ : state) {
    // The result is ignored, since in the first round there is no file to remove.
    std::remove(fx.logHost.c_str());  // a new file each round, as the plain file
    LVRefNum r = 0;
    if (CreateDatalogFile(fx.logPath, 0666, typeH, 0, &r, 0)) std::abort();
    int32 n = 0;
    // n comes back as the number of records written. Anything short of all 10^6 aborts the run,
    // even without an error code.
    if (FPDatalogAppend(r, kArrTD, &fx.records, &n) || n != kRecords) std::abort();
    // Closing is inside the timed loop, as the close of the plain file is.
    FPCloseRefnum(r);
  }
  AZDisposeHandle(typeH);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Append_Datalog)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Append_Plain(benchmark::State &state) {
  Fixture &fx = Shared();
  for (auto _ : state) {
    // O_TRUNC empties the file left by the round before, so each round writes from the start.
    const int fd = ::open(fx.plainHost.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) std::abort();
    for (const auto &fl : fx.flat)
      if (::write(fd, fl.data(), fl.size()) != ssize_t(fl.size())) std::abort();
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Append_Plain)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
  // The classes get their methods as the application's start-up gives them.
  InstallClassMethods();
  // The order counts: the zones come first, and a failure stops the later calls. Shared relies on
  // this having succeeded.
  if (InitMemoryZones() || InitThreads() || InitFileManager()) return 1;
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kReal);
  const int rc = kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("line reads of 100 MB / fgets (goal: within 2)", "BM_Lines_FPRead/iterations:3",
                 "BM_Lines_fgets/iterations:3");
    r.PrintRatio("append 10^6 records / plain writes (goal: within 3)", "BM_Append_Datalog/iterations:3",
                 "BM_Append_Plain/iterations:3");
  });
  // If a filter left out all the benchmarks, this call builds the fixture just to remove it again.
  Fixture &fx = Shared();
  // The files go first because rmdir removes only an empty folder. A file whose benchmark did not
  // run is missing, and its failed remove is ignored.
  for (const std::string &h : {fx.textHost, fx.logHost, fx.plainHost}) std::remove(h.c_str());
  ::rmdir(fx.folder.c_str());
  return rc;
}

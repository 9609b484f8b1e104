// The VI server's TCP messages, in one run: a property vector of 1,000
// items (each a name string to set) written and read back on the server's
// side, and a Call VI message carrying a 1 MB array of doubles written and
// its value read back; against FlattenData and UnFlattenData of the same
// values alone, which is what any encoding of them must do.
// Prints each ratio (message time / flattening time); the goal is 1.3.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "kxclassmethods.h"
#include "kxdata.h"
#include "kxserver.h"
#include "kxtcpmsg.h"
#include "mgmemory.h"
#include "mgthread.h"
#include "ratioreporter.h"

namespace {

constexpr int kItems = 1000;
constexpr int32 kUserName = 1;  // the application's user name, a string
// 1,048,576 / 8 = 131,072 doubles.
constexpr int32 kDoubles = 1024 * 1024 / 8;

// Inputs shared by the four benchmarks, so that each message and its baseline encode the very same
// values. They stay allocated for the life of the process.
struct Fixture {
  std::vector<LStrHandle> names;
  UHandle array = nullptr;  // kDoubles doubles
  std::vector<uInt8> arrayTD;
  Fixture() {
    for (int i = 0; i < kItems; ++i) {
      const std::string s = "operator number " + std::to_string(i);
      // Four bytes of length, then the characters without a terminator: "operator number 7" has
      // 17, so its handle is 21 bytes.
      auto h = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + s.size())));
      (*h)->cnt = int32(s.size());
      std::memcpy((*h)->str, s.data(), s.size());
      names.push_back(h);
    }
    array = DSNewHClr(4 + kDoubles * 8);
    *reinterpret_cast<int32 *>(*array) = kDoubles;
    // The elements start right after the 4-byte count, with no padding, matching the size
    // allocated above.
    auto *d = reinterpret_cast<double *>(*array + 4);
    for (int32 i = 0; i < kDoubles; ++i) d[i] = i * 0.25;
    arrayTD = {14, 0, 0x40, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0x0A, 0};
  }
};
// Built on first use, not at static initialisation, because the handles can be allocated only
// after main has set up the memory zones.
Fixture &Shared() {
  static Fixture f;
  return f;
}

void BM_Vector_Message(benchmark::State &state) {
  Fixture &f = Shared();
  SrvParamVector v;
  // Each item points at a handle inside f.names, so that vector must not grow while v is in use.
  for (int i = 0; i < kItems; ++i) v.items.push_back({0, kUserName, &f.names[std::size_t(i)]});
  std::vector<uInt8> data;
  for (auto _ : state) {
    SrvWriteParamVector(kSrvAppPropertyRequest, v, &data);
    SrvParamVector served;
    if (SrvReadParamVector(kSrvAppPropertyRequest, data.data(), int32(data.size()), &served, nullptr))
      state.SkipWithError("the vector did not read back");
    // The values read back belong to this pass; without freeing them, every iteration would add
    // 1,000 more.
    SrvFreeParamVector(&served);
  }
}

void BM_Vector_Flatten(benchmark::State &state) {
  Fixture &f = Shared();
  ConstTDPtr td = GetPropertyType(kCatalogAppClass, kUserName);
  std::vector<uInt8> data;
  for (auto _ : state) {
    // clear keeps the capacity, so later passes append without allocating again.
    data.clear();
    for (LStrHandle &h : f.names) {
      const std::size_t at = data.size();
      // The resize may move the buffer, which is why an offset is kept and data() is asked again
      // afterwards.
      data.resize(at + std::size_t(FlatSize(td, &h)));
      FlattenData(data.data() + at, td, &h);
    }
    // UnFlattenData reads from a handle, so the bytes are copied into one first; that copy counts
    // as part of the baseline's time.
    UHandle all = DSNewHandle(int32(data.size()));
    std::memcpy(*all, data.data(), data.size());
    int32 offset = 0;
    for (int i = 0; i < kItems; ++i) {
      LStrHandle back = nullptr;
      // The return value is the number of bytes used. Both the start and the remaining length
      // passed in are computed from the old offset, before the sum is stored.
      offset += UnFlattenData(all, offset, td, &back, int32(data.size()) - offset, 0);
      DSDisposeHandle(reinterpret_cast<UHandle>(back));
    }
    DSDisposeHandle(all);
  }
}

void BM_Call_Message(benchmark::State &state) {
  Fixture &f = Shared();
  std::vector<SrvCallParam> params(1);
  params[0].kind = kSrvCallInput, params[0].type = f.arrayTD.data(), params[0].value = &f.array;
  std::vector<uInt8> data;
  for (auto _ : state) {
    // 7 is just a reference number to carry; it comes back in ref and is not compared.
    SrvWriteCallParams(7, params, &data);
    int32 ref = 0;
    std::vector<SrvCallParam> read;
    UHandle back = nullptr;
    // The order matters: read[0] is touched only once the parameters were read without error. It
    // is resolved against data, which must stay unchanged until the value is unflattened.
    if (SrvReadCallParams(data.data(), int32(data.size()), &ref, &read) ||
        SrvUnflattenCallParam(data.data(), read[0], f.arrayTD.data(), &back))
      state.SkipWithError("the call did not read back");
    DSDisposeHandle(back);
  }
}

void BM_Call_Flatten(benchmark::State &state) {
  Fixture &f = Shared();
  std::vector<uInt8> data;
  for (auto _ : state) {
    data.resize(std::size_t(FlatSize(f.arrayTD.data(), &f.array)));
    FlattenData(data.data(), f.arrayTD.data(), &f.array);
    UHandle all = DSNewHandle(int32(data.size()));
    std::memcpy(*all, data.data(), data.size());
    UHandle back = nullptr;
    UnFlattenData(all, 0, f.arrayTD.data(), &back, int32(data.size()), 0);
    DSDisposeHandle(back);
    DSDisposeHandle(all);
  }
}

BENCHMARK(BM_Vector_Message)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vector_Flatten)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Call_Message)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Call_Flatten)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  InstallClassMethods();
  // A non-zero result means failure, and InitThreads runs only if the memory zones came up. Either
  // failure ends the program before any benchmark allocates a handle.
  if (InitMemoryZones() || InitThreads()) return 1;
  kx::bench::RatioReporter reporter;
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("1,000-item property vector written and read / flattening the values (goal 1.3)",
                 "BM_Vector_Message", "BM_Vector_Flatten");
    r.PrintRatio("Call VI message with a 1 MB array / flattening the array (goal 1.3)", "BM_Call_Message",
                 "BM_Call_Flatten");
  });
}

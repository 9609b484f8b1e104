// Flattened data against memcpy of the same bytes, measured in one run:
//  - flattening and reading back an array of 10^6 float64 values (the
//    flattened form byte-swaps every value);
//  - a cluster-heavy value: an array of 10^5 clusters {i32, f64, bool, u16,
//    {u8, i16}}, flattened and read back element by element.
// Prints each ratio (flatten or unflatten time / memcpy time).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "kxdata.h"
#include "kxdatatype.h"
#include "mgmemory.h"
#include "ratioreporter.h"

namespace {

using Bytes = std::vector<uInt8>;

Bytes Num(int32 code) { return {4, 0, static_cast<uInt8>(code), 0}; }
Bytes Group(int32 code, const std::vector<Bytes> &elems) {
  Bytes b = {0, 0, static_cast<uInt8>(code), 0, 0, 0};
  kx::TDPut16(b.data() + 4, static_cast<int32>(elems.size()));
  for (const Bytes &e : elems) b.insert(b.end(), e.begin(), e.end());
  kx::TDPut16(b.data(), static_cast<int32>(b.size()));
  return b;
}
Bytes Arr(const Bytes &elem) {
  Bytes b = {0, 0, kTDArray, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  b.insert(b.end(), elem.begin(), elem.end());
  kx::TDPut16(b.data(), static_cast<int32>(b.size()));
  return b;
}

struct Case {
  Bytes td;
  UHandle data = nullptr;
  Bytes flat;
  UHandle in = nullptr;
  Case(const Bytes &t, int32 count) : td(t) {
    InitMemoryZones();
    ConstTDPtr e = TDArrayElem(td.data());
    ArrayResizeTo(e, 1, &data, &count);
    const int32 header = AlignDatum(e, 4);
    for (int32 i = 0; i < count * DataSize(e); ++i) (*data)[header + i] = static_cast<uInt8>(i * 7);
    flat.resize(FlatSizeOpt(td.data(), &data, 0));
    FlattenDataOpt(flat.data(), td.data(), &data, 0);
    in = DSNewHandle(static_cast<int32>(flat.size()));
    std::memcpy(*in, flat.data(), flat.size());
  }
};

Case &Doubles() {
  static Case c(Arr(Num(kTDF64)), 1000000);
  return c;
}
Case &Clusters() {
  static Case c(Arr(Group(kTDCluster, {Num(kTDI32), Num(kTDF64), Num(kTDBool), Num(kTDU16),
                                       Group(kTDCluster, {Num(kTDU8), Num(kTDI16)})})),
                100000);
  return c;
}

void BM_Flatten(benchmark::State &state, Case &(*which)()) {
  Case &c = which();
  Bytes out(c.flat.size());
  for (auto _ : state) {
    FlattenDataOpt(out.data(), c.td.data(), &c.data, 0);
    benchmark::DoNotOptimize(out.data());
  }
}
void BM_Unflatten(benchmark::State &state, Case &(*which)()) {
  Case &c = which();
  UHandle dst = nullptr;
  const int32 n = static_cast<int32>(c.flat.size());
  for (auto _ : state) {
    UnFlattenData(c.in, 0, c.td.data(), &dst, n, 0);
    benchmark::DoNotOptimize(*dst);
  }
  DSDisposeHandle(dst);
}
void BM_Memcpy(benchmark::State &state, Case &(*which)()) {
  Case &c = which();
  Bytes out(c.flat.size());
  for (auto _ : state) {
    std::memcpy(out.data(), *c.in, c.flat.size());
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK_CAPTURE(BM_Flatten, doubles, Doubles);
BENCHMARK_CAPTURE(BM_Unflatten, doubles, Doubles);
BENCHMARK_CAPTURE(BM_Memcpy, doubles, Doubles);
BENCHMARK_CAPTURE(BM_Flatten, clusters, Clusters);
BENCHMARK_CAPTURE(BM_Unflatten, clusters, Clusters);
BENCHMARK_CAPTURE(BM_Memcpy, clusters, Clusters);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("FlattenData/memcpy 10^6 float64", "BM_Flatten/doubles", "BM_Memcpy/doubles");
    r.PrintRatio("UnFlattenData/memcpy 10^6 float64", "BM_Unflatten/doubles", "BM_Memcpy/doubles");
    r.PrintRatio("FlattenData/memcpy 10^5 clusters", "BM_Flatten/clusters", "BM_Memcpy/clusters");
    r.PrintRatio("UnFlattenData/memcpy 10^5 clusters", "BM_Unflatten/clusters", "BM_Memcpy/clusters");
  });
}

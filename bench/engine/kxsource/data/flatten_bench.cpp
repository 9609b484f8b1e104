// Flattened data against memcpy of the same bytes, measured in one run:
//  - flattening and reading back an array of 10^6 float64 values (the
//    flattened form byte-swaps every value);
//  - a cluster-heavy value: an array of 10^5 clusters {i32, f64, bool, u16,
//    {u8, i16}}, flattened and read back element by element, also against
//    a serializer written by hand for that one cluster (what a user would
//    otherwise write: fixed field offsets, big-endian stores and loads).
// Prints each ratio (flatten or unflatten time / memcpy time, and / the
// hand-written serializer's time). The goal against the hand-written
// serializer is at most 3 both ways.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kxclassmethods.h"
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

// The cluster {i32, f64, bool, u16, {u8, i16}} at the packed data alignment
// the engine uses by default: 18 bytes at offsets 0, 4, 12, 13, 15 and 16;
// the flattened form has the same offsets. The array's elements start
// after its one size word.
constexpr int32 kElemSize = 18, kElemFlat = 18, kHeader = 4;

template <class T>
T Load(const uInt8 *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void Store(uInt8 *p, T v) {
  std::memcpy(p, &v, sizeof v);
}

uInt8 *HandFlatten(const uInt8 *arr, uInt8 *out) {
  const int32 n = Load<int32>(arr);
  Store(out, __builtin_bswap32(uInt32(n)));
  out += 4;
  const uInt8 *e = arr + kHeader;
  for (int32 i = 0; i < n; ++i, e += kElemSize, out += kElemFlat) {
    Store(out, __builtin_bswap32(Load<uInt32>(e)));
    Store(out + 4, __builtin_bswap64(Load<uint64_t>(e + 4)));
    out[12] = e[12];
    Store(out + 13, __builtin_bswap16(Load<uInt16>(e + 13)));
    out[15] = e[15];
    Store(out + 16, __builtin_bswap16(Load<uInt16>(e + 16)));
  }
  return out;
}

void HandUnflatten(const uInt8 *in, uInt8 *arr) {
  const int32 n = int32(__builtin_bswap32(Load<uInt32>(in)));
  Store(arr, n);
  in += 4;
  uInt8 *e = arr + kHeader;
  for (int32 i = 0; i < n; ++i, e += kElemSize, in += kElemFlat) {
    Store(e, __builtin_bswap32(Load<uInt32>(in)));
    Store(e + 4, __builtin_bswap64(Load<uint64_t>(in + 4)));
    e[12] = in[12];
    Store(e + 13, __builtin_bswap16(Load<uInt16>(in + 13)));
    e[15] = in[15];
    Store(e + 16, __builtin_bswap16(Load<uInt16>(in + 16)));
  }
}

// The hand-written serializer must give the engine's bytes, or the
// comparison means nothing.
void CheckHandWritten() {
  Case &c = Clusters();
  if (DataSize(TDArrayElem(c.td.data())) != kElemSize) std::abort();
  Bytes out(c.flat.size());
  if (HandFlatten(*c.data, out.data()) != out.data() + out.size() || out != c.flat) std::abort();
  Bytes back(size_t(DSGetHandleSize(c.data)));
  HandUnflatten(c.flat.data(), back.data());
  if (std::memcmp(back.data(), *c.data, back.size()) != 0) std::abort();
}

void BM_FlattenByHand(benchmark::State &state) {
  CheckHandWritten();
  Case &c = Clusters();
  Bytes out(c.flat.size());
  for (auto _ : state) {
    HandFlatten(*c.data, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
void BM_UnflattenByHand(benchmark::State &state) {
  Case &c = Clusters();
  Bytes back(size_t(DSGetHandleSize(c.data)));
  for (auto _ : state) {
    HandUnflatten(*c.in, back.data());
    benchmark::DoNotOptimize(back.data());
  }
}

BENCHMARK_CAPTURE(BM_Flatten, doubles, Doubles);
BENCHMARK_CAPTURE(BM_Unflatten, doubles, Doubles);
BENCHMARK_CAPTURE(BM_Memcpy, doubles, Doubles);
BENCHMARK_CAPTURE(BM_Flatten, clusters, Clusters);
BENCHMARK_CAPTURE(BM_Unflatten, clusters, Clusters);
BENCHMARK_CAPTURE(BM_Memcpy, clusters, Clusters);
BENCHMARK(BM_FlattenByHand);
BENCHMARK(BM_UnflattenByHand);

}  // namespace

int main(int argc, char **argv) {
  // The classes get their methods as the application's start-up gives them.
  InstallClassMethods();
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("FlattenData/memcpy 10^6 float64", "BM_Flatten/doubles", "BM_Memcpy/doubles");
    r.PrintRatio("UnFlattenData/memcpy 10^6 float64", "BM_Unflatten/doubles", "BM_Memcpy/doubles");
    r.PrintRatio("FlattenData/memcpy 10^5 clusters", "BM_Flatten/clusters", "BM_Memcpy/clusters");
    r.PrintRatio("UnFlattenData/memcpy 10^5 clusters", "BM_Unflatten/clusters", "BM_Memcpy/clusters");
    r.PrintRatio("FlattenData/hand-written serializer 10^5 clusters", "BM_Flatten/clusters", "BM_FlattenByHand");
    r.PrintRatio("UnFlattenData/hand-written serializer 10^5 clusters", "BM_Unflatten/clusters",
                 "BM_UnflattenByHand");
  });
}

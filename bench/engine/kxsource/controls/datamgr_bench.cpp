// The control data manager's conversion programs against the engine's
// CopyConvertData of the same data, in one run:
//  - an int32 array control of 10^6 elements changed to float64: the
//    array's value program as its class writes it (resize to the source's
//    sizes, the loop over the elements calling the element control's value
//    program, which calls its per-element conversion) against
//    CopyConvertData of the whole array;
//  - a cluster of 100 mixed controls (numerics of eight representations,
//    strings and booleans) after a type change that changed every numeric's
//    representation: the cluster's value program calling each element's
//    against CopyConvertData of the whole cluster.
// Prints each ratio (program time / CopyConvertData time); the goal is at
// most 1.5.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kxdata.h"
#include "kxdatamgr.h"
#include "kxdataptr.h"
#include "kxdatatype.h"
#include "kxtdinternal.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "ratioreporter.h"

namespace {

constexpr int32 kCount = 1000000;

int32 A(const void *p) { return static_cast<int32>(reinterpret_cast<uintptr_t>(p)); }
DataInstr I(int32 op, int32 a = 0, int32 b = 0, int32 c = 0) { return DataInstr{op, a, b, c, {0, 0, 0, 0}}; }

// Programs and descriptors kept for the run.
struct Programs {
  std::vector<UHandle> handles;
  std::vector<std::vector<uInt8>> types;
  ConstTDPtr Type(const char *notation) {
    types.push_back(kx::TDFromNotation(notation));
    return types.back().data();
  }
  UHandle Add(const std::vector<DataInstr> &code) {
    handles.push_back(DataMgrNewProgram(code.data(), int32(code.size())));
    return handles.back();
  }
  ~Programs() {
    for (UHandle h : handles) AZDisposeHandle(h);
  }
};

// ---- The array ----

struct ArrayCase {
  Programs p;
  ConstTDPtr from = p.Type("[1]i32"), to = p.Type("[1]f64");
  ConstTDPtr fromElem = TDArrayElem(from), toElem = TDArrayElem(to);
  UHandle source = nullptr, dest = nullptr;
  UHandle program = nullptr;
  ArrayCase() {
    source = DSNewHClr(4 + 4 * kCount);
    *reinterpret_cast<int32 *>(*source) = kCount;
    for (int32 i = 0; i < kCount; ++i) reinterpret_cast<int32 *>(*source + 4)[i] = (i * 7919) % 100003 - 50000;
    // The numeric element's per-element program (key +4) and its value
    // program (key +1), as the numeric's class writes them for a scalar.
    UHandle element = p.Add({I(kOpConvert, A(fromElem), A(toElem)), I(kOpEnd)});
    UHandle value = p.Add({I(kOpCall, A(element)), I(kOpEnd)});
    // The array's value program (key +1) for equal dimension counts.
    program = p.Add({I(kOpResizeLike, 1, A(to)), I(kOpLoopStart, 1, A(fromElem), A(toElem)), I(kOpCall, A(value)),
                     I(kOpAdvance, 0, DataSize(fromElem), DataSize(toElem)), I(kOpLoopEnd), I(kOpEnd)});
  }
  ~ArrayCase() {
    for (UHandle h : {source, dest})
      if (h) DSDisposeHandle(h);
  }
  bool Same(UHandle a, UHandle b) const {
    return a && b && DSGetHandleSize(a) == DSGetHandleSize(b) && std::memcmp(*a, *b, size_t(DSGetHandleSize(a))) == 0;
  }
};
ArrayCase *gArray = nullptr;

void BM_Array_Program(benchmark::State &state) {
  for (auto _ : state) {
    if (DataMgrExecute(gArray->program, reinterpret_cast<UPtr>(&gArray->source),
                       reinterpret_cast<UPtr>(&gArray->dest)) != mgNoErr)
      state.SkipWithError("the program failed");
    benchmark::DoNotOptimize(gArray->dest);
  }
}
void BM_Array_CopyConvert(benchmark::State &state) {
  UHandle out = nullptr;
  for (auto _ : state) {
    if (CopyConvertData(gArray->from, gArray->to, &gArray->source, &out) != mgNoErr)
      state.SkipWithError("the conversion failed");
    benchmark::DoNotOptimize(out);
  }
  if (out) DSDisposeHandle(out);
}

// Both sides give the same data (checked before the run).
bool ArraysAgree() {
  UHandle out = nullptr;
  const bool ok = DataMgrExecute(gArray->program, reinterpret_cast<UPtr>(&gArray->source),
                                 reinterpret_cast<UPtr>(&gArray->dest)) == mgNoErr &&
                  CopyConvertData(gArray->from, gArray->to, &gArray->source, &out) == mgNoErr &&
                  gArray->Same(out, gArray->dest);
  if (out) DSDisposeHandle(out);
  return ok;
}

// ---- The cluster ----

struct ClusterCase {
  Programs p;
  ConstTDPtr from = nullptr, to = nullptr;
  std::vector<uInt8> source, dest, check;
  UHandle program = nullptr;
  ClusterCase() {
    // Numerics of eight representations, each changed to the next; strings
    // and booleans unchanged.
    static const char *const kReps[] = {"i8", "i16", "i32", "u8", "u16", "u32", "f32", "f64"};
    std::string f = "{", t = "{";
    for (int i = 0; i < 100; ++i) {
      const char *a = i % 10 == 8 ? "s" : i % 10 == 9 ? "b" : kReps[i % 8];
      const char *b = i % 10 == 8 ? "s" : i % 10 == 9 ? "b" : kReps[(i + 3) % 8];
      f += std::string(i ? "," : "") + a;
      t += std::string(i ? "," : "") + b;
    }
    from = p.Type((f + "}").c_str());
    to = p.Type((t + "}").c_str());
    source.assign(size_t(DataSize(from)), 0);
    dest.assign(size_t(DataSize(to)), 0);
    check.assign(size_t(DataSize(to)), 0);
    InflateDefData(from, source.data());
    InflateDefData(to, dest.data());
    InflateDefData(to, check.data());
    std::vector<DataInstr> code;
    for (int32 j = 0; j < 100; ++j) {
      ConstTDPtr fc = from, tc = to;
      const int32 od = TDClusterElemDelta(&fc, j), nd = TDClusterElemDelta(&tc, j);
      UHandle value;
      if (TDCode(fc) == kTDString || TDCode(fc) == kTDBool) {
        // A plain control's value program: a copy by its type.
        value = p.Add({I(kOpCopy, A(tc)), I(kOpEnd)});
        if (TDCode(fc) == kTDString) {
          LStrHandle s = reinterpret_cast<LStrHandle>(DSNewHClr(4 + 5));
          (*s)->cnt = 5;
          std::memcpy((*s)->str, "value", 5);
          std::memcpy(source.data() + od, &s, sizeof s);
        } else {
          source[size_t(od)] = 1;
        }
      } else {
        UHandle element = p.Add({I(kOpConvert, A(fc), A(tc)), I(kOpEnd)});
        value = p.Add({I(kOpCall, A(element)), I(kOpEnd)});
        const float64 v = 7 + j;
        ConvertNum(kNumF64, &v, static_cast<NumType>(TDCode(fc)), source.data() + od);
      }
      // The cluster's value program: advance to the element, call its
      // program, advance back.
      code.push_back(I(kOpAdvance, 0, od, nd));
      code.push_back(I(kOpCall, A(value)));
      code.push_back(I(kOpAdvance, 0, -od, -nd));
    }
    code.push_back(I(kOpEnd));
    program = p.Add(code);
  }
  ~ClusterCase() {
    DeflateData(from, source.data(), source.data() + source.size());
    DeflateData(to, dest.data(), dest.data() + dest.size());
    DeflateData(to, check.data(), check.data() + check.size());
  }
};
ClusterCase *gCluster = nullptr;

void BM_Cluster_Program(benchmark::State &state) {
  for (auto _ : state) {
    if (DataMgrExecute(gCluster->program, gCluster->source.data(), gCluster->dest.data()) != mgNoErr)
      state.SkipWithError("the program failed");
    benchmark::DoNotOptimize(gCluster->dest.data());
  }
}
void BM_Cluster_CopyConvert(benchmark::State &state) {
  for (auto _ : state) {
    if (CopyConvertData(gCluster->from, gCluster->to, gCluster->source.data(), gCluster->check.data()) != mgNoErr)
      state.SkipWithError("the conversion failed");
    benchmark::DoNotOptimize(gCluster->check.data());
  }
}

bool ClustersAgree() {
  if (DataMgrExecute(gCluster->program, gCluster->source.data(), gCluster->dest.data()) != mgNoErr ||
      CopyConvertData(gCluster->from, gCluster->to, gCluster->source.data(), gCluster->check.data()) != mgNoErr)
    return false;
  std::vector<uInt8> a(size_t(FlatSizeOpt(gCluster->to, gCluster->dest.data(), 0)));
  std::vector<uInt8> b(size_t(FlatSizeOpt(gCluster->to, gCluster->check.data(), 0)));
  FlattenDataOpt(a.data(), gCluster->to, gCluster->dest.data(), 0);
  FlattenDataOpt(b.data(), gCluster->to, gCluster->check.data(), 0);
  return a == b;
}

BENCHMARK(BM_Array_Program)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Array_CopyConvert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cluster_Program)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Cluster_CopyConvert)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  if (InitMemoryZones() != 0) return 1;
  ArrayCase array;
  ClusterCase cluster;
  gArray = &array;
  gCluster = &cluster;
  if (!ArraysAgree() || !ClustersAgree()) {
    std::fprintf(stderr, "the programs' data differ from CopyConvertData's\n");
    return 1;
  }
  using kx::bench::RatioReporter;
  RatioReporter reporter;
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios (program time / CopyConvertData time):\n");
    r.PrintRow(56, "int32[10^6] array control to float64 (goal 1.5)", "BM_Array_Program", "BM_Array_CopyConvert");
    r.PrintRow(56, "cluster of 100 mixed controls, retyped (goal 1.5)", "BM_Cluster_Program",
               "BM_Cluster_CopyConvert");
  });
}

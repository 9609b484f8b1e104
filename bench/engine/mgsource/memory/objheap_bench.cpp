// Object heaps and message dispatch, measured in one run:
//  - churn: 50,000 objects of mixed sizes allocated in a heap and freed
//    again (every other one first, and in the order they were made),
//    against malloc and free of the same sizes;
//  - dispatch: one message sent to each of 10,000 objects of several
//    classes through its ObjSend entry, against three indirect calls per
//    object through a table of functions.
// Prints each ratio (engine time / baseline time). The dispatch goal is at
// most 1: a send costs no more than three indirect calls.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "kxobjmsg.h"
#include "mgmemory.h"
#include "ratioreporter.h"

namespace {

constexpr int kChurn = 50000;
constexpr int kObjects = 10000;

const std::vector<int32> &Sizes() {
  static const std::vector<int32> sizes = [] {
    std::mt19937 rng(11);
    std::vector<int32> v(kChurn);
    for (auto &s : v) s = 4 + static_cast<int32>(rng() % 69);
    return v;
  }();
  return sizes;
}

void BM_Churn_Heap(benchmark::State &state) {
  const auto &sizes = Sizes();
  OHeap heap = NewOHeap(8192, kOHeapKindSCRH, 0, 0);
  std::vector<int32> objs(kChurn);
  for (auto _ : state) {
    for (int i = 0; i < kChurn; ++i) objs[i] = NewOHeapObj(heap, sizes[i], 6);
    // Every other object first, then the rest: the free list grows and
    // then merges back into one block.
    for (int i = 0; i < kChurn; i += 2) DisposeOHeapObj(heap, objs[i]);
    for (int i = 1; i < kChurn; i += 2) DisposeOHeapObj(heap, objs[i]);
    benchmark::DoNotOptimize(objs.data());
  }
  state.SetItemsProcessed(state.iterations() * kChurn);
  DisposeOHeap(heap);
}
BENCHMARK(BM_Churn_Heap)->Unit(benchmark::kMillisecond);

void BM_Churn_Malloc(benchmark::State &state) {
  const auto &sizes = Sizes();
  std::vector<void *> objs(kChurn);
  for (auto _ : state) {
    for (int i = 0; i < kChurn; ++i) objs[i] = std::calloc(1, sizes[i] + 12);
    for (int i = 0; i < kChurn; i += 2) std::free(objs[i]);
    for (int i = 1; i < kChurn; i += 2) std::free(objs[i]);
    benchmark::DoNotOptimize(objs.data());
  }
  state.SetItemsProcessed(state.iterations() * kChurn);
}
BENCHMARK(BM_Churn_Malloc)->Unit(benchmark::kMillisecond);

// The same objects freed in the order they were made: each freed block
// joins the free run before it, so the free list stays short.
void BM_ChurnInOrder_Heap(benchmark::State &state) {
  const auto &sizes = Sizes();
  OHeap heap = NewOHeap(8192, kOHeapKindSCRH, 0, 0);
  std::vector<int32> objs(kChurn);
  for (auto _ : state) {
    for (int i = 0; i < kChurn; ++i) objs[i] = NewOHeapObj(heap, sizes[i], 6);
    for (int i = 0; i < kChurn; ++i) DisposeOHeapObj(heap, objs[i]);
    benchmark::DoNotOptimize(objs.data());
  }
  state.SetItemsProcessed(state.iterations() * kChurn);
  DisposeOHeap(heap);
}
BENCHMARK(BM_ChurnInOrder_Heap)->Unit(benchmark::kMillisecond);

void BM_ChurnInOrder_Malloc(benchmark::State &state) {
  const auto &sizes = Sizes();
  std::vector<void *> objs(kChurn);
  for (auto _ : state) {
    for (int i = 0; i < kChurn; ++i) objs[i] = std::calloc(1, sizes[i] + 12);
    for (int i = 0; i < kChurn; ++i) std::free(objs[i]);
    benchmark::DoNotOptimize(objs.data());
  }
  state.SetItemsProcessed(state.iterations() * kChurn);
}
BENCHMARK(BM_ChurnInOrder_Malloc)->Unit(benchmark::kMillisecond);

int32 gSink = 0;
template <int K>
int32 InvalMethod(OHeap, int32 obj, ObjArg a) {
  gSink += obj + a.Int() + K;
  return 1;
}
const int32 kClasses[] = {77, 79, 80, 81, 82, 83, 88, 89, 92, 94};

void BM_Dispatch_ObjSend(benchmark::State &state) {
  ObjSetMethod<kMsgInval>(77, InvalMethod<0>);
  ObjSetMethod<kMsgInval>(80, InvalMethod<1>);
  ObjSetMethod<kMsgInval>(82, InvalMethod<2>);
  ObjSetMethod<kMsgInval>(92, InvalMethod<3>);
  OHeap heap = NewOHeap(kObjects * 64, kOHeapKindFPHP, 0, 0);
  std::vector<int32> objs(kObjects);
  for (int i = 0; i < kObjects; ++i) objs[i] = NewOHeapObj(heap, 40, kClasses[i % 10]);
  for (auto _ : state) {
    for (int32 obj : objs) ObjSendInval(heap, obj, 1);
  }
  benchmark::DoNotOptimize(gSink);
  state.SetItemsProcessed(state.iterations() * kObjects);
  DisposeOHeap(heap);
}
BENCHMARK(BM_Dispatch_ObjSend);

using Fn = int32 (*)(OHeap, int32, ObjArg);
Fn gTable[4] = {InvalMethod<0>, InvalMethod<1>, InvalMethod<2>, InvalMethod<3>};

void BM_Dispatch_ThreeIndirectCalls(benchmark::State &state) {
  std::vector<int32> objs(kObjects);
  for (int i = 0; i < kObjects; ++i) objs[i] = i * 52;
  Fn *volatile table = gTable;
  for (auto _ : state) {
    for (int32 obj : objs) {
      Fn *t = table;
      t[obj & 3](nullptr, obj, 1);
      t[(obj >> 2) & 3](nullptr, obj, 1);
      t[(obj >> 4) & 3](nullptr, obj, 1);
    }
  }
  benchmark::DoNotOptimize(gSink);
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_Dispatch_ThreeIndirectCalls);

}  // namespace

int main(int argc, char **argv) {
  InitMemoryZones();
  benchmark::Initialize(&argc, argv);
  kx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("heap churn, alternate frees / malloc", "BM_Churn_Heap", "BM_Churn_Malloc");
  reporter.PrintRatio("heap churn, in-order frees / malloc", "BM_ChurnInOrder_Heap", "BM_ChurnInOrder_Malloc");
  reporter.PrintRatio("ObjSend dispatch / 3 indirect calls", "BM_Dispatch_ObjSend", "BM_Dispatch_ThreeIndirectCalls");
  return 0;
}

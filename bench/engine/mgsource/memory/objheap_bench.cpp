// Object heaps and message dispatch, measured in one run:
//  - churn: 50,000 objects of mixed sizes allocated in a new heap (which
//    grows from 8 KB to hold them) and freed again (every other one first,
//    and in the order they were made), against calloc and free of the same
//    sizes;
//  - dispatch: one message sent to each of 10,000 objects of several
//    classes through its ObjSend entry, against one virtual call per object.
// Prints each ratio (engine time / baseline time). The churn goal is at most
// 2; the dispatch goal at most 1.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "kxclassmethods.h"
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

// Every other object first, then the rest: the free list grows to 25,000
// blocks and then merges back into one.
void BM_Churn_Heap(benchmark::State &state) {
  const auto &sizes = Sizes();
  std::vector<int32> objs(kChurn);
  for (auto _ : state) {
    OHeap heap = NewOHeap(8192, kOHeapKindSCRH, 0, 0);
    for (int i = 0; i < kChurn; ++i) objs[i] = NewOHeapObj(heap, sizes[i], 6);
    for (int i = 0; i < kChurn; i += 2) DisposeOHeapObj(heap, objs[i]);
    for (int i = 1; i < kChurn; i += 2) DisposeOHeapObj(heap, objs[i]);
    benchmark::DoNotOptimize(objs.data());
    DisposeOHeap(heap);
  }
  state.SetItemsProcessed(state.iterations() * kChurn);
}
BENCHMARK(BM_Churn_Heap)->Unit(benchmark::kMillisecond);

void BM_Churn_Calloc(benchmark::State &state) {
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
BENCHMARK(BM_Churn_Calloc)->Unit(benchmark::kMillisecond);

// The same objects freed in the order they were made: each freed block
// joins the free run before it, so the free list stays short.
void BM_ChurnInOrder_Heap(benchmark::State &state) {
  const auto &sizes = Sizes();
  std::vector<int32> objs(kChurn);
  for (auto _ : state) {
    OHeap heap = NewOHeap(8192, kOHeapKindSCRH, 0, 0);
    for (int i = 0; i < kChurn; ++i) objs[i] = NewOHeapObj(heap, sizes[i], 6);
    for (int i = 0; i < kChurn; ++i) DisposeOHeapObj(heap, objs[i]);
    benchmark::DoNotOptimize(objs.data());
    DisposeOHeap(heap);
  }
  state.SetItemsProcessed(state.iterations() * kChurn);
}
BENCHMARK(BM_ChurnInOrder_Heap)->Unit(benchmark::kMillisecond);

void BM_ChurnInOrder_Calloc(benchmark::State &state) {
  const auto &sizes = Sizes();
  std::vector<void *> objs(kChurn);
  for (auto _ : state) {
    for (int i = 0; i < kChurn; ++i) objs[i] = std::calloc(1, sizes[i] + 12);
    for (int i = 0; i < kChurn; ++i) std::free(objs[i]);
    benchmark::DoNotOptimize(objs.data());
  }
  state.SetItemsProcessed(state.iterations() * kChurn);
}
BENCHMARK(BM_ChurnInOrder_Calloc)->Unit(benchmark::kMillisecond);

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

// What a user would otherwise write: objects of several classes behind one
// base class, one virtual call each.
struct Shape {
  virtual ~Shape() = default;
  virtual int32 Inval(int32 obj, int32 arg) = 0;
};
template <int K>
struct ShapeOf final : Shape {
  int32 Inval(int32 obj, int32 arg) override { return InvalMethod<K>(nullptr, obj, arg); }
};

void BM_Dispatch_VirtualCall(benchmark::State &state) {
  std::vector<std::unique_ptr<Shape>> objs;
  for (int i = 0; i < kObjects; ++i) {
    switch (i % 4) {
      case 0: objs.push_back(std::make_unique<ShapeOf<0>>()); break;
      case 1: objs.push_back(std::make_unique<ShapeOf<1>>()); break;
      case 2: objs.push_back(std::make_unique<ShapeOf<2>>()); break;
      default: objs.push_back(std::make_unique<ShapeOf<3>>()); break;
    }
  }
  for (auto _ : state) {
    int32 i = 0;
    for (auto &o : objs) o->Inval(i++ * 52, 1);
  }
  benchmark::DoNotOptimize(gSink);
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_Dispatch_VirtualCall);

}  // namespace

int main(int argc, char **argv) {
  // The classes get their methods as the application's start-up gives them.
  InstallClassMethods();
  InitMemoryZones();
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("heap churn, alternate frees / calloc", "BM_Churn_Heap", "BM_Churn_Calloc");
    r.PrintRatio("heap churn, in-order frees / calloc", "BM_ChurnInOrder_Heap", "BM_ChurnInOrder_Calloc");
    r.PrintRatio("ObjSend dispatch / one virtual call", "BM_Dispatch_ObjSend", "BM_Dispatch_VirtualCall");
  });
}

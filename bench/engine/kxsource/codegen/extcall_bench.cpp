// A call-library-function node's code calling an int32(int32, int32) C
// function 10^6 times, against the same calls in C++ through a function
// pointer, in one run. The node's code is the generator's own (its guard,
// its aligned stack, the pushes, the call, the result's store and the
// error test); the loop around it counts in the data space. Prints the
// ratio (generated time / C++ time); the goal is at most 5.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "../compiler/benchvi.h"
#include "diagbuild.h"
#include "genproc.h"
#include "kxallocsup.h"
#include "kxbookkeep.h"
#include "kxcompctx.h"
#include "kxextfunc.h"
#include "kxgenextcode.h"
#include "kxgrownode.h"
#include "kxobjslots.h"
#include "kxufp.h"
#include "ratioreporter.h"

namespace {

constexpr int32 kCalls = 1000000;

extern "C" [[gnu::noinline]] int32_t BenchAdd(int32_t a, int32_t b) { return a + b; }

// The node, its compile and its code, made once.
struct Made {
  BenchVI v{false};
  CompileContext c;
  int32 xfun = 0, count = 0, a = 0, b = 0, sum = 0;
  std::unique_ptr<kxtest::GenProc> proc;
  std::vector<uint32_t> ds = std::vector<uint32_t>(8192, 0);

  Made() {
    diagbuild::Diagram d(v.bd);
    c.vi = v.vi;
    c.bk.counts.bdDCOs = 32;
    c.bk.counts.fpDCOs = 4;
    BeginOHeapMarks(v.bd, 2);
    BeginOHeapMarks(v.fp, 2);
    if (SizeBookkeeping(c) != 0) return;
    DSAllocFresh(c, v.vi);
    ActiveCompileScope scope(c);
    EFNParam i32;
    i32.kind = 0;
    i32.repr = 2;
    std::vector<uInt8> type = EFNBuildFuncType("add", {i32, i32, i32});
    const int32 node = d.Node(kClassExternalFunctionNode);
    const int32 funcID = TMAddTypeDesc(v.bd, type.data());
    kx::OHeapWord(v.bd, node + kEFNFuncTD) = funcID;
    kx::OHeapWord(v.bd, node + kEFNCallType) = 1;
    xfun = DSAllocBlock(c, kXFunSlotSize, 0, 4);
    count = DSAllocBlock(c, 4, 0, 4);
    kx::OHeapWord(v.bd, node + kEFNDSOffset) = xfun;
    int32 at[3];
    for (int32 i = 0; i < 3; ++i) {
      const int32 dco = d.DCO(kClassEFNParameter, v.i32);
      diagbuild::Append(v.bd, node, kGrowDCOList, dco);
      d.Term(node, dco);
      const int32 out = d.Term(node, dco);
      BookkeepRec *r = MakeBookkeepRec(c, v.bd, dco);
      int32 tm = -1;
      r->dsOffset = DSAllocTD(c, TMGetTypeDesc(v.bd, v.i32), &tm, 0);
      r->tdOffset = tm;
      at[i] = r->dsOffset;
      if (i == 0) d.Wire(out, {d.Sink(v.i32)});
    }
    sum = at[0], a = at[1], b = at[2];
    proc = std::make_unique<kxtest::GenProc>([&] {
      GenState().ctx = &c;
      const int32 top = GenNewLabel(), err = GenNewLabel(), end = GenNewLabel();
      GenDefineLabel(top);
      GenState().subrErrorLabel = err;
      UfpBegin();
      GenCallExtFunc(v.bd, node);
      UfpEnd();
      GenState().subrErrorLabel = 0;
      EncAlu(kAluAdd, 3, kOpDS, a, OpReg(kEAX), 0);  // keep a step of data dependence
      EncAlu(kAluSub, 3, kOpImm, 1, kOpDS, count);
      EncJcc(kCcNE, 4, top);
      EncJmpLabel(4, end);
      GenDefineLabel(err);
      GenDefineLabel(kLabelDiagramEnd);
      GenDefineLabel(end);
    });
  }
  bool ok() const { return proc && proc->ok(); }
  int32 Run() {
    auto *w = reinterpret_cast<uint8_t *>(ds.data());
    const void *f = reinterpret_cast<const void *>(&BenchAdd);
    std::memcpy(w + xfun, &f, 4);
    const int32 one = 1, two = 2;
    std::memcpy(w + a, &one, 4);
    std::memcpy(w + b, &two, 4);
    std::memcpy(w + count, &kCalls, 4);
    proc->Run(ds.data());
    int32 s = 0;
    std::memcpy(&s, w + sum, 4);
    return s;
  }
};

Made &M() {
  static Made *m = [] {
    StartTypingEngine();
    return new Made;
  }();
  return *m;
}

void BM_GenCalls(benchmark::State &state) {
  Made &m = M();
  if (!m.ok()) state.SkipWithError("the generation failed");
  for (auto _ : state) benchmark::DoNotOptimize(m.Run());
}

void BM_CxxCalls(benchmark::State &state) {
  int32_t (*volatile f)(int32_t, int32_t) = &BenchAdd;
  for (auto _ : state) {
    int32_t s = 0;
    for (int32 i = 0; i < kCalls; ++i) s = f(1, 2) + s;
    benchmark::DoNotOptimize(s);
  }
}

BENCHMARK(BM_GenCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxCalls)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("goal: 10^6 library calls at most 5 times the C++ calls through a pointer\n");
    r.PrintRatio("generated/C++ int32(int32, int32) calls, 10^6", "BM_GenCalls", "BM_CxxCalls");
  });
}

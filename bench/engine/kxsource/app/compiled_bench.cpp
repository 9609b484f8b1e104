// Compiled VIs against the same programs in C, in one run: the engine is
// started as kxrun starts it (single-threaded: every VI on the thread of
// the benchmark), each VI is made by VIMaker, compiled by CompileVI and
// run by the run command until it is idle again; the C peers are compiled
// with the build's gcc -O2 -m32 (compiled_peers.c).
//
//  - numeric loop: a For Loop of 10^7 turns computing i * i + i; the peer
//    stores each result through a volatile pointer. Goal: within 3x.
//  - array: a For Loop of 10^6 turns collecting i * 1.0 into an array
//    (indexing tunnel) and Add Array Elements; the peer grows a double
//    array by doubling and sums it. Goal: within 3x.
//  - text: a For Loop of 10^5 turns formatting i in decimal (To Decimal,
//    the Number To Decimal String primitive) into an array of texts
//    (indexing tunnel) that Concatenate Strings joins into one text; the
//    peer formats with snprintf into a buffer grown by doubling. Format
//    Into String and shift registers are not built yet, so the text is
//    joined once rather than grown turn by turn. Goal: within 2x.
//
// After the run: the compile time of each example against its size (the
// diagram heap's bytes and the code segment's bytes).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "compiled_peers.h"
#include "hostpath.h"
#include "kxappinit.h"
#include "kxcode.h"
#include "kxcompiler.h"
#include "kxdataspace.h"
#include "kxenginewiring.h"
#include "kxexamples.h"
#include "kxfpexec.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxmain.h"
#include "kxrunctl.h"
#include "kxvimaker.h"
#include "loopstate.h"
#include "managers.h"
#include "mgmemory.h"
#include "ratioreporter.h"
#include "shellneighbours.h"
#include "startedengine.h"
#include "wevent.h"
#include "winmain.h"
#include "winserver.h"

namespace {

constexpr int32 kLoopTurns = 10000000, kArrayLength = 1000000, kTextNumbers = 100000;
bool StartEngine() { return kxtest::StartHeadlessEngine("kxcompiledbench", true); }

bool RunToIdle(InstrHandle vi) {
  if (DoRunCommand(vi, 0) != mgNoErr) return false;
  for (int32 turns = 0; turns < 1000000 && VIExecState(vi) != uInt32(viIdle); ++turns) {
    WBackgroundSlice(0);
    WEvent e;
    while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
  }
  return VIExecState(vi) == uInt32(viIdle);
}

double Shown(InstrHandle vi, int32 k) {
  DataSpace *ds = Rec(vi)->ds ? DSOf(Rec(vi)->ds) : nullptr;
  DCOEntry *e = ds ? DCOEntryAt(ds, k) : nullptr;
  ConstTDPtr td = e ? DCOValueType(ds, k) : nullptr;
  UPtr p = td ? DCOBuffer(ds, e->recOfs, td, e->size, kDCOShownBuf) : nullptr;
  double v = -1;
  if (p) std::memcpy(&v, p, 8);
  return v;
}

std::unique_ptr<VIMaker> NumericLoopVI() {
  auto m = std::make_unique<VIMaker>("Numeric Loop.vi");
  const VIMaker::Loop loop = m->ForLoop();
  m->Wire(m->ConstI32(kLoopTurns), {loop.count});
  const int32 mul = m->Prim("MUL ", loop.body), add = m->Prim("ADD ", loop.body);
  m->Wire(loop.iteration, {m->Term(mul, 1), m->Term(mul, 2), m->Term(add, 2)}, loop.body);
  m->Wire(m->Term(mul, 0), {m->Term(add, 1)}, loop.body);
  m->Compile();
  return m;
}

std::unique_ptr<VIMaker> ArraySumVI() {
  auto m = std::make_unique<VIMaker>("Array Sum.vi");
  const int32 sum = m->Control("f64", "Sum", true, {40, 40});
  const VIMaker::Loop loop = m->ForLoop();
  m->Wire(m->ConstI32(kArrayLength), {loop.count});
  const int32 mul = m->Prim("MUL ", loop.body);
  m->Wire(loop.iteration, {m->Term(mul, 1)}, loop.body);
  m->Wire(m->ConstNumber(1.0, loop.body), {m->Term(mul, 2)}, loop.body);
  const auto [inner, outer] = m->Tunnel(loop, true);
  m->Wire(m->Term(mul, 0), {inner}, loop.body);
  const int32 add = m->Prim("SUMA");
  m->Wire(outer, {m->Term(add, 1)});
  m->Wire(m->Term(add, 0), {sum});
  m->Compile();
  return m;
}

std::unique_ptr<VIMaker> FormatTextVI() {
  auto m = std::make_unique<VIMaker>("Format Text.vi");
  const int32 text = m->Control("s", "Text", true, {40, 40});
  const VIMaker::Loop loop = m->ForLoop();
  m->Wire(m->ConstI32(kTextNumbers), {loop.count});
  // To Decimal: the text out, the width (left unwired), the number.
  const int32 dec = m->Prim("#%D ", loop.body);
  m->Wire(loop.iteration, {m->Term(dec, 2)}, loop.body);
  const auto [inner, outer] = m->Tunnel(loop, true);
  m->Wire(m->Term(dec, 0), {inner}, loop.body);
  const std::vector<int32> cat = m->Concatenate(1);
  m->Wire(outer, {cat[0]});
  m->Wire(cat[1], {text});
  m->Compile();
  return m;
}

// The length and byte sum of the text controller k shows.
long ShownText(InstrHandle vi, int32 k, unsigned long *check) {
  DataSpace *ds = Rec(vi)->ds ? DSOf(Rec(vi)->ds) : nullptr;
  DCOEntry *e = ds ? DCOEntryAt(ds, k) : nullptr;
  ConstTDPtr td = e ? DCOValueType(ds, k) : nullptr;
  UPtr p = td ? DCOBuffer(ds, e->recOfs, td, e->size, kDCOShownBuf) : nullptr;
  LStrHandle h = nullptr;
  if (p) std::memcpy(&h, p, 4);
  if (!h || !*h) return -1;
  unsigned long sum = 0;
  for (int32 i = 0; i < (*h)->cnt; ++i) sum += (*h)->str[i];
  *check = sum;
  return long((*h)->cnt);
}

void RunVI(benchmark::State &state, std::unique_ptr<VIMaker> (*make)(), double expect, int32 shown) {
  if (!StartEngine()) {
    state.SkipWithError("the engine did not start");
    return;
  }
  std::unique_ptr<VIMaker> m = make();
  if (!m->ok() || !Rec(m->vi())->cs) {
    state.SkipWithError("the VI did not compile");
    return;
  }
  for (auto _ : state)
    if (!RunToIdle(m->vi())) state.SkipWithError("the VI did not run to its end");
  if (shown >= 0 && Shown(m->vi(), shown) != expect) {
    std::fprintf(stderr, "%s: %.17g, not %.17g\n", reinterpret_cast<const char *>(Rec(m->vi())->name + 1),
                 Shown(m->vi(), shown), expect);
    state.SkipWithError("the VI computed another result than its peer");
  }
  DisposeVI(m->vi(), 1);
}

void BM_NumericLoopVI(benchmark::State &state) { RunVI(state, NumericLoopVI, 0, -1); }
void BM_NumericLoopC(benchmark::State &state) {
  volatile int sink = 0;
  for (auto _ : state) PeerNumericLoop(kLoopTurns, &sink);
}
void BM_ArraySumVI(benchmark::State &state) {
  RunVI(state, ArraySumVI, PeerArraySum(kArrayLength), 0);
}
void BM_ArraySumC(benchmark::State &state) {
  double sum = 0;
  for (auto _ : state) benchmark::DoNotOptimize(sum = PeerArraySum(kArrayLength));
}
void BM_FormatTextVI(benchmark::State &state) {
  if (!StartEngine()) {
    state.SkipWithError("the engine did not start");
    return;
  }
  std::unique_ptr<VIMaker> m = FormatTextVI();
  if (!m->ok() || !Rec(m->vi())->cs) {
    state.SkipWithError("the VI did not compile");
    return;
  }
  for (auto _ : state)
    if (!RunToIdle(m->vi())) state.SkipWithError("the VI did not run to its end");
  unsigned long want = 0, got = 0;
  const long length = PeerFormatText(kTextNumbers, &want), shown = ShownText(m->vi(), 0, &got);
  if (shown != length || got != want) {
    std::fprintf(stderr, "Format Text.vi: %ld bytes (sum %lu), not %ld (sum %lu)\n", shown, got, length, want);
    state.SkipWithError("the VI computed another result than its peer");
  }
  DisposeVI(m->vi(), 1);
}
void BM_FormatTextC(benchmark::State &state) {
  unsigned long check = 0;
  for (auto _ : state) benchmark::DoNotOptimize(PeerFormatText(kTextNumbers, &check));
}
BENCHMARK(BM_NumericLoopVI)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumericLoopC)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArraySumVI)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArraySumC)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatTextVI)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatTextC)->Iterations(5)->Unit(benchmark::kMillisecond);

// The compile time of each example (CompileVI of the made VI again, the
// best of five) against the sizes of its diagram and its code.
void ReportCompileTimes() {
  if (!StartEngine()) return;
  std::unique_ptr<VIMaker> square = MakeSquare();
  struct Row {
    const char *name;
    std::unique_ptr<VIMaker> m;
  } rows[] = {{"Celsius to Fahrenheit.vi", MakeCelsiusToFahrenheit()},
              {"Greeting.vi", MakeGreeting()},
              {"Squares.vi", MakeSquares()},
              {"Square.vi", nullptr},
              {"Sum of Squares.vi", MakeSumOfSquares(square->vi())}};
  std::printf("compile time of each example (best of 5) against its size:\n");
  for (Row &r : rows) {
    VIMaker *m = r.m ? r.m.get() : square.get();
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const MgErr err = m->Compile();
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (err) best = -1;
      if (best >= 0 && ms < best) best = ms;
    }
    UHandle bd = Rec(m->vi())->bdHeap;
    const int32 heap = bd ? (DSIsValidHandle(bd) ? DSGetHandleSize(bd) : AZGetHandleSize(bd)) : 0;
    const int32 code = Rec(m->vi())->cs ? CodeSegmentSize(Rec(m->vi())->cs) : 0;
    std::printf("  %-26s %7.2f ms  diagram heap %6ld bytes  code %6ld bytes\n", r.name, best, long(heap),
                long(code));
  }
  for (Row &r : rows)
    if (r.m) DisposeVI(r.m->vi(), 1);
  DisposeVI(square->vi(), 1);
}

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kCpu, kx::bench::RatioReporter::Keep::kFastest);
  const int status = kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("goals: numeric loop within 3x of C, array within 3x, text within 2x\n");
    r.PrintRatio("numeric loop of 10^7, VI/C (goal 3)", "BM_NumericLoopVI", "BM_NumericLoopC");
    r.PrintRatio("array of 10^6 built and summed, VI/C (goal 3)", "BM_ArraySumVI", "BM_ArraySumC");
    r.PrintRatio("text of 10^5 numbers formatted and joined, VI/C (goal 2)", "BM_FormatTextVI", "BM_FormatTextC");
  });
  ReportCompileTimes();
  if (kxtest::HeadlessEngineStarted()) AppCleanup();
  return status;
}

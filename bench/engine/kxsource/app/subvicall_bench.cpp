// Sub-VI calls of compiled VIs in the started engine against a C++ loop
// that calls a function through a pointer, in one run. A top-level VI
// whose diagram is a chain of 1,000 SubVI nodes (a control into the first,
// each output into the next, the last into an indicator), each calling a
// trivial sub-VI (its input wired to its output), is compiled by the
// engine's front end and run 1,000 times (the run command, the engine's
// run queues until the VI is idle again): once with a subroutine sub-VI,
// once with a normal one. The peer runs 1,000 times a loop of 1,000 calls
// of a function through a pointer, with the same copies: the caller's
// value into the callee's control, the control to its indicator, the
// indicator back to the caller's next value. Prints the ratios (engine time
// / loop time); the goal is at most 10 for the subroutine path, the normal
// path is reported as it is. A run of a VI with no nodes is printed too:
// what the run command and the queues cost for one run.
//
// The engine runs without execution threads (every VI on the user-interface
// thread, which is the benchmark's), so the normal sub-VI's entry takes no
// lock, and the times are the thread's processor time: the shared
// machine's load does not enter them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagbuild.h"
#include "hostpath.h"
#include "kxappinit.h"
#include "kxclasses.h"
#include "kxcompiler.h"
#include "kxenginewiring.h"
#include "kxfpexec.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxmain.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxpanelinit.h"
#include "kxrunctl.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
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

constexpr int32 kChain = 1000;
constexpr int32 kRuns = 1000;
constexpr int32 kIndicator = 0x1, kIUseParamIdx = 36;

// The engine as the program starts it, headless, in a folder of its own.
bool StartEngine() { return kxtest::StartHeadlessEngine("kxsubvibench"); }

OHeap Panel(InstrHandle vi) { return reinterpret_cast<OHeap>(Rec(vi)->fpHeap); }
OHeap Diagram(InstrHandle vi) { return reinterpret_cast<OHeap>(Rec(vi)->bdHeap); }
int32 Top(OHeap bd) { return kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord); }

struct Made {
  InstrHandle vi = nullptr;
  std::vector<int32> terminals;  // each panel controller's terminal
};

// A VI with a float control and a float indicator (on connector slots 0 and
// 1 when `pane`), the control wired to the indicator when `wired`.
Made MakeVI(const char *name, bool pane, bool wired, uInt32 flags) {
  Made m;
  uInt8 pname[64];
  pname[0] = uInt8(std::strlen(name));
  std::memcpy(pname + 1, name, pname[0]);
  m.vi = NewVICore(pname, kVITypeNormal);
  if (!m.vi) return m;
  Rec(m.vi)->flags |= flags;
  OHeap fp = Panel(m.vi), bd = Diagram(m.vi);
  const int32 panel = kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord);
  diagbuild::Diagram d(bd);
  for (int32 k = 0; k < 2; ++k) {
    std::vector<uInt8> td = kx::TDFromNotation("f64");
    const TypeID type = TMAddTypeDesc(fp, td.data());
    const int32 ctl = CreateCtrlForType(fp, panel, fp, type, 0, kStyleModern);
    if (!ctl) return Made{};
    const int32 dco = kx::PartHdr(fp, ctl)->owner;
    auto *r = kx::ObjRec<FrontPanelDataControllerRec>(fp, dco);
    r->dco.typeDesc = type;
    r->conNum = int16(pane ? k : -1);
    if (k == 1) {
      r->dco.flags |= kIndicator;
      kx::PartHdr(fp, ctl)->flags |= kIndicator;
    }
    const int32 t = diagbuild::Make(bd, kClassFPTerminal);
    auto *tr = kx::ObjRec<TerminalRec>(bd, t);
    tr->owner = d.self;
    tr->dco = dco;
    diagbuild::Append(bd, d.self, kNodeTermList, t);
    m.terminals.push_back(t);
  }
  if (wired) d.Wire(m.terminals[0], {m.terminals[1]});
  return m;
}

void Wire(OHeap bd, int32 source, int32 sink) {
  const int32 w = diagbuild::Make(bd, kClassSignal);
  diagbuild::Word(bd, w, kNodeOwner) = Top(bd);
  for (int32 t : {source, sink}) {
    diagbuild::Append(bd, w, kSigTermList, t);
    kx::ObjRec<TerminalRec>(bd, t)->ownerSig = w;
  }
  diagbuild::Append(bd, Top(bd), kDiagSignalList, w);
}

// A SubVI node of the callee: its input and output terminals.
std::pair<int32, int32> AddCall(InstrHandle caller, InstrHandle callee) {
  OHeap bd = Diagram(caller);
  const int32 node = diagbuild::Make(bd, kClassSubVI);
  kx::OHeapWord(bd, node + kNodeOwner) = Top(bd);
  diagbuild::Append(bd, Top(bd), kDiagNodeList, node);
  ObjSetLinkedVI(bd, node, reinterpret_cast<UHandle>(callee));
  std::vector<uInt8> td = kx::TDFromNotation("f64");
  const TypeID type = TMAddTypeDesc(bd, td.data());
  int32 terms[2];
  for (int32 k = 0; k < 2; ++k) {
    const int32 dco = diagbuild::Make(bd, kClassIUseDCO);
    auto *r = kx::ObjRec<DataControllerRec>(bd, dco);
    r->typeDesc = type;
    r->flags = k == 1 ? kIndicator : 0;
    r->owner = node;
    kx::OHeapWord(bd, dco + kIUseParamIdx) = k;
    const int32 t = diagbuild::Make(bd, kClassTerminal);
    kx::ObjRec<TerminalRec>(bd, t)->owner = node;
    kx::ObjRec<TerminalRec>(bd, t)->dco = dco;
    diagbuild::Append(bd, node, kNodeTermList, t);
    diagbuild::Append(bd, dco, offsetof(DataControllerRec, termList), t);
    terms[k] = t;
  }
  return {terms[0], terms[1]};
}

bool Compile(InstrHandle vi) {
  Rec(vi)->state |= kVIStateTypePropNeeded | kVIStateCompileNeeded;
  CompileVI(vi);
  return !(Rec(vi)->flags & (kVIFlagCompileBad | kVIFlagCompilerBug)) && Rec(vi)->cs;
}

// The caller: a chain of `n` calls of the callee (none: the control wired
// straight to the indicator).
InstrHandle Caller(const char *name, InstrHandle callee, int32 n) {
  Made m = MakeVI(name, false, n == 0, 0);
  if (!m.vi) return nullptr;
  OHeap bd = Diagram(m.vi);
  int32 from = m.terminals[0];
  for (int32 i = 0; i < n; ++i) {
    const auto [in, out] = AddCall(m.vi, callee);
    Wire(bd, from, in);
    from = out;
  }
  if (n) Wire(bd, from, m.terminals[1]);
  return Compile(m.vi) ? m.vi : nullptr;
}

struct VIs {
  InstrHandle subroutine = nullptr, normal = nullptr;
  InstrHandle chainSubroutine = nullptr, chainNormal = nullptr, empty = nullptr;
  bool ok = false;
};

const VIs &Built() {
  static VIs v = [] {
    VIs s;
    if (!StartEngine()) return s;
    Made sub = MakeVI("BenchSubR.vi", true, true, kVIFlagSubroutine);
    Made normal = MakeVI("BenchSubN.vi", true, true, 0);
    if (!sub.vi || !normal.vi || !Compile(sub.vi) || !Compile(normal.vi)) return s;
    s.subroutine = sub.vi;
    s.normal = normal.vi;
    s.chainSubroutine = Caller("BenchChainR.vi", sub.vi, kChain);
    s.chainNormal = Caller("BenchChainN.vi", normal.vi, kChain);
    s.empty = Caller("BenchEmpty.vi", nullptr, 0);
    s.ok = s.chainSubroutine && s.chainNormal && s.empty;
    return s;
  }();
  return v;
}

std::vector<int32> Controllers(InstrHandle vi) {
  std::vector<int32> out;
  OHeap fp = Panel(vi);
  const int32 panel = kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord);
  const int32 list = kx::OHeapWord(fp, panel + kClusterDdoList);
  for (int32 i = 0, n = ObjListCount(fp, list); i < n; ++i) out.push_back(ObjListEntry(fp, list, i));
  return out;
}

// One run: the run command, then the engine's slices until the VI is idle.
bool RunOnce(InstrHandle vi) {
  if (DoRunCommand(reinterpret_cast<UHandle>(vi), 0) != mgNoErr) return false;
  for (int32 turns = 0; turns < 1000 && VIExecState(reinterpret_cast<UHandle>(vi)) != uInt32(viIdle); ++turns) {
    WBackgroundSlice(0);
    WEvent e;
    while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
  }
  return VIExecState(reinterpret_cast<UHandle>(vi)) == uInt32(viIdle);
}

void RunVI(benchmark::State &state, InstrHandle VIs::*which) {
  const VIs &v = Built();
  if (!v.ok) {
    state.SkipWithError("the VIs could not be built and compiled");
    return;
  }
  InstrHandle vi = v.*which;
  const double in = 1.25;
  if (FPWriteControlValue(Panel(vi), Controllers(vi)[0], &in) != mgNoErr) {
    state.SkipWithError("the control could not be set");
    return;
  }
  for (auto _ : state) {
    for (int32 r = 0; r < kRuns; ++r)
      if (!RunOnce(vi)) {
        state.SkipWithError("a run did not end");
        return;
      }
  }
}

void BM_ChainOfSubroutineCalls(benchmark::State &state) { RunVI(state, &VIs::chainSubroutine); }
void BM_ChainOfNormalCalls(benchmark::State &state) { RunVI(state, &VIs::chainNormal); }
void BM_EmptyRun(benchmark::State &state) { RunVI(state, &VIs::empty); }

// The peer: the callee's control and indicator, and the caller's values.
struct Callee {
  double control, indicator;
};
Callee gCallee;
__attribute__((noinline)) void Trivial(const double *in, double *out) {
  gCallee.control = *in;
  gCallee.indicator = gCallee.control;
  *out = gCallee.indicator;
}
void (*volatile gTrivial)(const double *, double *) = Trivial;

void BM_FunctionPointerLoop(benchmark::State &state) {
  std::vector<double> values(size_t(kChain) + 1, 0.0);
  for (auto _ : state) {
    for (int32 r = 0; r < kRuns; ++r) {
      values[0] = 1.25;
      void (*call)(const double *, double *) = gTrivial;
      for (int32 i = 0; i < kChain; ++i) call(&values[size_t(i)], &values[size_t(i) + 1]);
      benchmark::DoNotOptimize(values.data());
    }
  }
}

BENCHMARK(BM_ChainOfSubroutineCalls)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainOfNormalCalls)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyRun)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FunctionPointerLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kCpu);
  const int status = kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("goal: the subroutine path at most 10 (1,000 runs of a chain of 1,000 calls)\n");
    r.PrintRatio("subroutine sub-VIs/function pointer", "BM_ChainOfSubroutineCalls/iterations:1",
                 "BM_FunctionPointerLoop/iterations:1");
    r.PrintRatio("normal sub-VIs/function pointer (reported)", "BM_ChainOfNormalCalls/iterations:1",
                 "BM_FunctionPointerLoop/iterations:1");
    r.PrintRatio("1,000 runs of a VI without nodes/function pointer", "BM_EmptyRun/iterations:1",
                 "BM_FunctionPointerLoop/iterations:1");
  });
  if (kxtest::HeadlessEngineStarted()) AppCleanup();
  return status;
}

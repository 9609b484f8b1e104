// The Formula Box's generated code against the same expression in C++
// (this program is built -O2 for i386, where doubles live on the x87 unit
// as with -mfpmath=387), in one run: a formula of 20 operators over four
// inputs evaluated 10^6 times, each pass loading its inputs and storing its
// output as the node does. Prints the ratio (generated time / C++ time;
// goal at most 2) and the time to parse and generate a 10 KB formula.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "diagbuild.h"
#include "formulabuild.h"
#include "genproc.h"
#include "kxallocsup.h"
#include "kxbackend.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxcodegen.h"
#include "kxcompctx.h"
#include "kxformula.h"
#include "kxformularec.h"
#include "kxgenformula.h"
#include "kxinstrrec.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "kxufp.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgtextedit.h"
#include "ratioreporter.h"
#include "rtroutines.h"

namespace {

constexpr int kN = 1000000;
// CxxFormula and the check in BM_GenFormula repeat this expression term for term, so a change here
// has to be made in all three.
const char *const kFormula =
    "y = a * b + c * d - a / b + (c - d) * a + b * c - d / a + a * a - b * b + c * d + a - b;";

using diagbuild::Word;

// A Formula Box with inputs a, b, c, d and the output y, all float64.
struct Box {
  InstrHandle vi = nullptr;
  OHeap bd = nullptr;
  int32 node = 0;
  std::vector<int32> dcos;
  Box() {
    // Starts the engine once, ahead of the first handle this constructor allocates.
    static const bool started = [] {
      InitMemoryZones();
      TMInit();
      InstallClassMethods();
      RegisterFormulaCode();
      InstallRTLibRoutines();
      return true;
    }();
    benchmark::DoNotOptimize(started);
    vi = reinterpret_cast<InstrHandle>(AZNewHClr(kInstrRecSizeBytes));
    bd = NewOHeap(4000, kOHeapKindBDHP, 132, 126);
    // The heap's root and the VI record point at each other, and both links are in place before
    // TMNewVI runs.
    Word(bd, OHeapRoot(bd), 4 * kRootVIWord) = reinterpret_cast<int32>(vi);
    Rec(vi)->bdHeap = reinterpret_cast<UHandle>(bd);
    TMNewVI(vi);
    std::vector<uInt8> f64 = kx::TDFromNotation("f64");
    const TypeID type = TMAddTypeDesc(bd, f64.data());
    // The order of the terminals matters: BM_GenFormula takes a, b, c, d from entries 0 to 3 of
    // the offsets and y from entry 4.
    const formulatest::Box box = formulatest::MakeOnHeap(
        bd, "", {{"a", false, type}, {"b", false, type}, {"c", false, type}, {"d", false, type}, {"y", true, type}});
    node = box.node;
    dcos = box.dcos;
  }
  void SetFormula(const std::string &text) {
    TSetTextBytes(reinterpret_cast<TRec>(Word(bd, node, offsetof(FormulaBoxRec, text))),
                  reinterpret_cast<const uInt8 *>(text.data()), int32(text.size()));
  }
};

// A compilation of the box: its variables placed, then `body` generates.
struct Compile {
  CompileContext c;
  std::vector<int32> at;
  explicit Compile(Box &b) {
    c.vi = b.vi;
    c.bk.counts.bdDCOs = 16;
    BeginOHeapMarks(b.bd, 2);
    SizeBookkeeping(c);
    DSAllocFresh(c, b.vi);
    scope = std::make_unique<ActiveCompileScope>(c);
    for (int32 dco : b.dcos) {
      BookkeepRec *r = MakeBookkeepRec(c, b.bd, dco);
      r->dsOffset = DSAllocBlock(c, 8, 0, 8);
      r->tdOffset = -1;
      at.push_back(r->dsOffset);
    }
    bd = b.bd;
    vi = b.vi;
  }
  // The scope ends while its context still has its bookkeeping. The VI then gets its earlier
  // handles back, since the box is shared and would otherwise be left pointing at disposed ones.
  ~Compile() {
    scope.reset();
    DisposeBookkeeping(c);
    EndOHeapMarks(bd);
    if (c.alloc.dsHandle) DSDisposeHandle(c.alloc.dsHandle);
    if (c.alloc.tmHandle) DSDisposeHandle(c.alloc.tmHandle);
    Rec(vi)->ds = c.alloc.oldDS;
    Rec(vi)->dsTM = c.alloc.oldTM;
  }
  std::unique_ptr<ActiveCompileScope> scope;
  OHeap bd = nullptr;
  InstrHandle vi = nullptr;
};

Box &TheBox() {
  static Box b;
  return b;
}

void BM_GenFormula(benchmark::State &state) {
  Box &b = TheBox();
  b.SetFormula(kFormula);
  Compile comp(b);
  // Reserved before generating because the loop's code names this offset.
  const int32 count = DSAllocBlock(comp.c, 4, 0, 4);
  kxtest::GenProc proc([&] {
    GenState().ctx = &comp.c;
    const int32 top = GenNewLabel();
    // The label stands before UfpBegin, so whatever code UfpBegin and UfpEnd emit runs again in
    // each pass.
    GenDefineLabel(top);
    UfpBegin();
    ObjSendGenCode(b.bd, b.node, 0, 0, 0);
    UfpEnd();
    // Keeping the count in the data space leaves the registers to the node's code. It is tested
    // after the pass, so a start of 0 would wrap around instead of running no pass.
    EncAlu(kAluSub, 3, kOpImm, 1, kOpDS, count);
    EncJcc(kCcNE, 2, top);
  });
  if (!proc.ok()) state.SkipWithError("the generation failed");
  // Sized after the generation, so blocks reserved during it are counted. The division drops up to
  // 7 bytes, which the 16 spare words cover: 100 bytes give 12 + 16 words, or 224 bytes.
  std::vector<uint64_t> image(size_t(comp.c.alloc.dsSize) / 8 + 16, 0);
  std::memcpy(image.data(), *comp.c.alloc.dsHandle, size_t(comp.c.alloc.dsSize));
  auto *bytes = reinterpret_cast<uint8_t *>(image.data());
  const double in[4] = {1.5, 2.25, -3.0, 0.75};
  for (int k = 0; k < 4; ++k) std::memcpy(bytes + comp.at[size_t(k)], &in[k], 8);
  for (auto _ : state) {
    // The generated loop counts this word down to 0, so each run needs it set again.
    std::memcpy(bytes + count, &kN, 4);
    proc.Run(image.data());
    benchmark::ClobberMemory();
  }
  double y = 0;
  std::memcpy(&y, bytes + comp.at[4], 8);
  const double a = in[0], bb = in[1], c = in[2], d = in[3];
  const double want = a * bb + c * d - a / bb + (c - d) * a + bb * c - d / a + a * a - bb * bb + c * d + a - bb;
  // For these inputs y is about -18.229. The comparison has no tolerance, so `want` must keep the
  // formula's order of terms.
  if (y != want) state.SkipWithError("the generated formula computed something else");
}

// Being volatile, these make the C++ loop load its inputs and store its output in every pass;
// otherwise the compiler could compute the constant result once.
volatile double va = 1.5, vb = 2.25, vc = -3.0, vd = 0.75, vy = 0;

[[gnu::noinline]] void CxxFormula(int n) {
  for (int i = 0; i < n; ++i) {
    // Local copies give one load per input and pass; naming the volatiles in the expression would
    // load them at each mention.
    const double a = va, b = vb, c = vc, d = vd;
    vy = a * b + c * d - a / b + (c - d) * a + b * c - d / a + a * a - b * b + c * d + a - b;
  }
}

void BM_CxxFormula(benchmark::State &state) {
  for (auto _ : state) CxxFormula(kN);
}

// Parse and generate a formula of about 10 KB.
void BM_ParseAndGenerate10KB(benchmark::State &state) {
  Box &b = TheBox();
  std::string text;
  // Whole statements of 31, 45 and 22 bytes are added in turn until the text reaches 10240: 104
  // rounds make 10192 bytes, and two more statements end it at 10268.
  for (int i = 0; text.size() < 10240; ++i)
    text += i % 3 == 0 ? "y = a * b + c / (d - 1.5) ^ 2;\n"
                       : i % 3 == 1 ? "y = a > b && c < d ? sin(a) : max(b, c) - y;\n" : "y = -a + pi * rand();\n";
  b.SetFormula(text);
  for (auto _ : state) {
    // Setting up the compilation and tearing it down are timed along with the generation; the code
    // itself is not run.
    Compile comp(b);
    kxtest::GenProc proc([&] {
      GenState().ctx = &comp.c;
      UfpBegin();
      ObjSendGenCode(b.bd, b.node, 0, 0, 0);
      UfpEnd();
    });
    if (!proc.ok()) state.SkipWithError("the generation failed");
  }
  state.counters["bytes"] = double(text.size());
}

BENCHMARK(BM_GenFormula)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxFormula)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndGenerate10KB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("goal: the 20-operator formula at most 2 times the C++ loop\n");
    // These names must equal the registered function names, or the ratio has nothing to look up.
    r.PrintRatio("generated/C++ 20-operator formula, 10^6", "BM_GenFormula", "BM_CxxFormula");
  });
}

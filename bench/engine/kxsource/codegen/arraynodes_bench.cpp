// The array and string nodes' generated code against what a C++ program
// would write, in one run:
//  - Build Array of 100 inputs of 1,000 float64 (rows concatenated)
//    against std::vector insert into a cleared vector;
//  - Concatenate Strings of 1,000 strings of 100 bytes against
//    std::string append onto a cleared string;
//  - Index Array 10^6 times in a generated loop (an int32 out of 1,024,
//    the index taken from the loop counter) against operator[] in a C++
//    loop.
// The result keeps its buffer between runs on both sides. Prints the
// ratios (generated time / C++ time); the goal is at most 2 for each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diagbuild.h"
#include "engine/kxsource/compiler/benchvi.h"
#include "kxallocsup.h"
#include "kxbackend.h"
#include "kxbookkeep.h"
#include "kxcode.h"
#include "kxcodegen.h"
#include "kxcompctx.h"
#include "kxgenarray.h"
#include "kxgensupp.h"
#include "ratioreporter.h"
#include "rtroutines.h"

namespace {

using Bytes = std::vector<uInt8>;
// kIndexed must stay a power of two, because both index loops wrap with & (kIndexed - 1).
constexpr int kRows = 100, kRowLength = 1000, kStrings = 1000, kStringLength = 100, kIndexRuns = 1000000,
              kIndexed = 1024;

// The static's initialiser runs the set-up once, however many Bench objects are made.
void Engine() {
  static const bool started = [] {
    StartTypingEngine();
    RegisterArrayNodeMethods();
    InstallRTLibRoutines();
    return true;
  }();
  benchmark::DoNotOptimize(started);
}

Bytes Num(int32 code) { return {4, 0, uInt8(code), 0}; }
Bytes Str() { return {8, 0, uInt8(kTDString), 0, 0xFF, 0xFF, 0xFF, 0xFF}; }
// Wraps an element's descriptor in a one-dimensional array's. The first byte is the total length,
// known only after the element is appended: 10 + 4 = 14 for a float64. The total must stay below
// 256 to fit that byte.
Bytes Array1(const Bytes &elem) {
  Bytes t{0, 0, uInt8(kTDArray), 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  t.insert(t.end(), elem.begin(), elem.end());
  t[0] = uInt8(t.size());
  return t;
}

// A VI's diagram with a compilation open on it: controllers placed in a
// fresh data space, one node generated into a callable procedure (with
// whatever surrounds it), and a data space to run it on.
class Bench {
 public:
  Bench() : d_(vi_.bd) {
    c_.vi = vi_.vi;
    // The counts must be set before SizeBookkeeping uses the context. The largest diagram here has
    // 1,001 controllers, 1,000 strings and the result, so 4096 leaves room.
    c_.bk.counts.bdDCOs = 4096;
    c_.bk.counts.fpDCOs = 4;
    BeginOHeapMarks(vi_.bd, 2);
    BeginOHeapMarks(vi_.fp, 2);
    ok_ = SizeBookkeeping(c_) == 0;
    DSAllocFresh(c_, vi_.vi);
    scope_ = std::make_unique<ActiveCompileScope>(c_);
  }
  // Undoes the constructor roughly in reverse: the generated code goes first, then the compile
  // scope, then the bookkeeping that the scope's context holds.
  ~Bench() {
    if (cs_) DisposeCodeSegment(cs_);
    scope_.reset();
    DisposeBookkeeping(c_);
    EndOHeapMarks(vi_.fp);
    EndOHeapMarks(vi_.bd);
    if (c_.alloc.dsHandle) DSDisposeHandle(c_.alloc.dsHandle);
    if (c_.alloc.tmHandle) DSDisposeHandle(c_.alloc.tmHandle);
    // The VI gets back the data space and type map it had before, so it is not left pointing at
    // the handles just disposed when vi_ is destroyed after this body.
    Rec(vi_.vi)->ds = c_.alloc.oldDS;
    Rec(vi_.vi)->dsTM = c_.alloc.oldTM;
  }
  // Makes one controller ready for code generation: its type is added to the diagram, a
  // bookkeeping record is made, space is allocated for its value, and a source of the same type is
  // wired to its terminal. Call it before Generate, which sizes the run-time data space from what
  // has been allocated.
  int32 Dco(const Bytes &td, int32 cls = kClassBlockDiagDataController, int32 flags = 0) {
    Bytes copy = td;
    const TypeID id = TMAddTypeDesc(vi_.bd, copy.data());
    const int32 d = d_.DCO(cls, id, flags);
    BookkeepRec *r = MakeBookkeepRec(c_, vi_.bd, d);
    int32 tm = 0;
    // This offset is what At returns, and so where a benchmark later stores the input or finds the
    // result.
    r->dsOffset = DSAllocTD(c_, TMGetTypeDesc(vi_.bd, id), &tm, 0);
    r->tdOffset = tm;
    d_.Wire(d_.Source(id), {d_.Term(d_.self, d)});
    return d;
  }
  int32 At(int32 dco) { return DCOBookkeepRec(c_, vi_.bd, dco)->dsOffset; }
  int32 Node(int32 cls, const std::vector<int32> &rows, int32 agg, int32 input = 0) {
    const int32 node = d_.Node(cls);
    int32 list = diagbuild::NewList(vi_.bd);
    // Inserting at the current count appends, so the node sees its rows in the caller's order.
    for (int32 r : rows) ObjListInsert(vi_.bd, &list, r, ObjListCount(vi_.bd, list));
    diagbuild::Word(vi_.bd, node, kGrowRowList) = list;
    diagbuild::Word(vi_.bd, node, kGrowOutput) = agg;
    // 0 stands for no array input; only the Index Array benchmark passes one.
    if (input) diagbuild::Word(vi_.bd, node, kArrayNodeInput) = input;
    return node;
  }
  // `around` emits the procedure's body, calling `node` for the node.
  bool Generate(int32 node, const std::function<void(const std::function<void()> &)> &around) {
    GenBeginCode(nullptr, nullptr);
    GenOpenLabels(nullptr);
    // The code starts behind the segment's header. entry_ keeps that offset so that Run can add it
    // to the segment's address.
    GenSetPC(kCodeSegHeaderSize);
    entry_ = GenState().pc;
    GenSaveAllEnter();
    GenState().ctx = &c_;
    GenState().subrErrorLabel = GenNewLabel();
    // A copy is kept because the state's field is cleared before the label is placed further down.
    const int32 err = GenState().subrErrorLabel;
    around([&] { ObjSendGenCode(vi_.bd, node, 0, 0, 0); });
    GenState().subrErrorLabel = 0;
    // The normal path returns 0 in EAX. A jump to the error label lands after this instruction, so
    // there EAX is returned as the failing code left it.
    EncAlu(kAluXor, 3, OpReg(kEAX), 0, OpReg(kEAX), 0);
    GenDefineLabel(err);
    GenDefineLabel(kLabelDiagramEnd);
    GenRestoreAllReturn();
    GenCodeTrailer();
    GenCloseLabels();
    cs_ = GenEndCallable();
    // Sized only now, when the offsets have been handed out, with 16 spare words: 400 bytes would
    // give 116 words. Zero filling makes every handle in it start as null.
    ds_.assign(size_t(c_.alloc.dsSize) / 4 + 16, 0);
    // Byte offset 104 is word 26 of the vector. The cell is 32 bits wide, so the handle's address
    // must fit in that.
    ds_[104 / 4] = uint32_t(reinterpret_cast<uintptr_t>(c_.alloc.tmHandle));
    return ok_ && cs_;
  }
  // Take temporaries before Generate, so that the data space made there covers them.
  int32 Temp() { return DSAllocBlock(c_, 4, 0, 4); }
  // Takes a byte offset, which must be a multiple of 4. Generate replaces the contents of ds_, so
  // values are stored through this only after it has run.
  uint32_t &Word(int32 at) { return ds_[size_t(at) / 4]; }
  // The data space is not reset between calls. That is how a result's handle from one run is still
  // there for the next one to reuse.
  uintptr_t Run() {
    return CallGeneratedCode(*cs_ + entry_, reinterpret_cast<DataSpace *>(ds_.data()), 0, 0, 0);
  }

 private:
  // Declared first because members are initialised in order of declaration: the engine must be
  // running before vi_ is built. For the same reason c_ stands before scope_, which refers to it.
  bool started_ = (Engine(), true);
  BenchVI vi_;
  diagbuild::Diagram d_;
  CompileContext c_;
  std::unique_ptr<ActiveCompileScope> scope_;
  bool ok_ = false;
  UHandle cs_ = nullptr;
  int32 entry_ = 0;
  std::vector<uint32_t> ds_;
};

UHandle DoubleRow(int row) {
  const Bytes f64 = Num(kTDF64);
  // The element offset is asked for, not assumed, since it depends on how a float64 is aligned
  // after the 4-byte count.
  const int32 first = AlignDatum(f64.data(), 4);
  UHandle h = DSNewHClr(first + 8 * kRowLength);
  *reinterpret_cast<int32 *>(*h) = kRowLength;
  auto *v = reinterpret_cast<double *>(*h + first);
  for (int i = 0; i < kRowLength; ++i) v[i] = row * 1000.0 + i * 0.5;
  return h;
}

LStrHandle Text(int i) {
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(4 + kStringLength));
  (*h)->cnt = kStringLength;
  // The letters repeat after 26 strings: string 27 is all 'b'. BM_CxxStringAppend builds the same
  // text.
  std::memset((*h)->str, 'a' + i % 26, kStringLength);
  return h;
}

void BM_GenBuildArray(benchmark::State &state) {
  Bench b;
  const int32 out = b.Dco(Array1(Num(kTDF64)));
  std::vector<int32> rows;
  for (int i = 0; i < kRows; ++i) rows.push_back(b.Dco(Array1(Num(kTDF64)), kClassABuildDCO, kDCORowsWhole));
  const int32 node = b.Node(kClassBuildArray, rows, out);
  if (!b.Generate(node, [](const std::function<void()> &n) { n(); })) state.SkipWithError("the generation failed");
  std::vector<UHandle> in;
  // emplace_back returns the stored handle, so one expression both keeps it for disposal and puts
  // its address in the row's cell.
  for (int i = 0; i < kRows; ++i) b.Word(b.At(rows[size_t(i)])) = uint32_t(uintptr_t(in.emplace_back(DoubleRow(i))));
  for (auto _ : state) benchmark::DoNotOptimize(b.Run());
  for (UHandle h : in) DSDisposeHandle(h);
  // The data space is a plain vector that frees no handles, so the result is disposed by hand. The
  // cell is still null if no run made one.
  if (UHandle h = reinterpret_cast<UHandle>(uintptr_t(b.Word(b.At(out))))) DSDisposeHandle(h);
}

void BM_CxxVectorInsert(benchmark::State &state) {
  std::vector<std::vector<double>> in(kRows, std::vector<double>(kRowLength));
  for (int r = 0; r < kRows; ++r)
    for (int i = 0; i < kRowLength; ++i) in[size_t(r)][size_t(i)] = r * 1000.0 + i * 0.5;
  std::vector<double> out;
  for (auto _ : state) {
    // clear keeps the capacity, the counterpart of the result handle that stays in the data space
    // on the generated side.
    out.clear();
    for (const std::vector<double> &row : in) out.insert(out.end(), row.begin(), row.end());
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_GenConcatenate(benchmark::State &state) {
  Bench b;
  const int32 out = b.Dco(Str());
  std::vector<int32> rows;
  for (int i = 0; i < kStrings; ++i) rows.push_back(b.Dco(Str(), kClassConcatDCO));
  const int32 node = b.Node(kClassConcatenateStrings, rows, out);
  if (!b.Generate(node, [](const std::function<void()> &n) { n(); })) state.SkipWithError("the generation failed");
  std::vector<LStrHandle> in;
  for (int i = 0; i < kStrings; ++i) b.Word(b.At(rows[size_t(i)])) = uint32_t(uintptr_t(in.emplace_back(Text(i))));
  for (auto _ : state) benchmark::DoNotOptimize(b.Run());
  for (LStrHandle h : in) DSDisposeHandle(reinterpret_cast<UHandle>(h));
  if (UHandle h = reinterpret_cast<UHandle>(uintptr_t(b.Word(b.At(out))))) DSDisposeHandle(h);
}

void BM_CxxStringAppend(benchmark::State &state) {
  std::vector<std::string> in;
  for (int i = 0; i < kStrings; ++i) in.emplace_back(size_t(kStringLength), char('a' + i % 26));
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (const std::string &s : in) out.append(s);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_GenIndexArray(benchmark::State &state) {
  Bench b;
  const int32 arr = b.Dco(Array1(Num(kTDI32))), index = b.Dco(Num(kTDI32), kClassArrayIndexerDCO);
  const int32 out = b.Dco(Num(kTDI32));
  const int32 node = b.Node(kClassIndexArray, {index}, out, arr);
  const int32 count = b.Temp(), sum = b.Temp();
  // The lambda emits code, so n() runs once here while the loop around the node's code turns a
  // million times per Run. Counter and sum live in the data space because the node's code may use
  // the registers.
  const bool ok = b.Generate(node, [&](const std::function<void()> &n) {
    // count := 10^6; do { index := count & 1023; node; sum += out } while (--count > 0)
    const int32 top = GenNewLabel();
    EncMov(3, kOpImm, kIndexRuns, kOpDS, count);
    GenDefineLabel(top);
    EncMov(3, kOpDS, count, OpReg(kEAX), 0);
    // The first index is 1,000,000 & 1023 = 576; it then counts down through 0, wraps to 1023 and
    // ends at 1.
    EncAlu(kAluAnd, 3, kOpImm, kIndexed - 1, OpReg(kEAX), 0);
    EncMov(3, OpReg(kEAX), 0, kOpDS, b.At(index));
    n();
    EncMov(3, kOpDS, b.At(out), OpReg(kEAX), 0);
    EncAlu(kAluAdd, 3, OpReg(kEAX), 0, kOpDS, sum);
    EncAlu(kAluSub, 3, kOpImm, 1, kOpDS, count);
    // Tests the flags left by the subtraction just before it, so nothing may be emitted between
    // the two. The loop ends when count goes from 1 to 0, after exactly 10^6 passes.
    EncJcc(kCcG, 4, top);
  });
  if (!ok) state.SkipWithError("the generation failed");
  const Bytes i32 = Num(kTDI32);
  UHandle h = DSNewHClr(4 + 4 * kIndexed);
  *reinterpret_cast<int32 *>(*h) = kIndexed;
  for (int i = 0; i < kIndexed; ++i) reinterpret_cast<int32 *>(*h + 4)[i] = i;
  b.Word(b.At(arr)) = uint32_t(uintptr_t(h));
  for (auto _ : state) {
    b.Run();
    benchmark::DoNotOptimize(b.Word(sum));
  }
  // Only the input needs disposing: the output is an int32 held directly in the data space.
  DSDisposeHandle(h);
}

void BM_CxxOperatorIndex(benchmark::State &state) {
  std::vector<int32> v(kIndexed);
  for (int i = 0; i < kIndexed; ++i) v[size_t(i)] = i;
  int32 sum = 0;
  for (auto _ : state) {
    for (int32 count = kIndexRuns; count > 0; --count) {
      int32 i = count & (kIndexed - 1);
      // Makes the compiler produce each index as a real value; otherwise it could vectorise the
      // loop or fold it away, and the comparison would lose its meaning.
      benchmark::DoNotOptimize(i);
      sum += v[size_t(i)];
    }
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(BM_GenBuildArray)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CxxVectorInsert)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GenConcatenate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CxxStringAppend)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GenIndexArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxOperatorIndex)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  // The names passed to PrintRatio must match the registered functions, since the results are
  // looked up by them.
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("goals: at most 2 for each\n");
    r.PrintRatio("generated/C++ Build Array 100 x 1,000 float64 (vector insert)", "BM_GenBuildArray",
                 "BM_CxxVectorInsert");
    r.PrintRatio("generated/C++ Concatenate Strings 1,000 x 100 bytes (string append)", "BM_GenConcatenate",
                 "BM_CxxStringAppend");
    r.PrintRatio("generated/C++ Index Array 10^6 (operator[])", "BM_GenIndexArray", "BM_CxxOperatorIndex");
  });
}

// Generated structures against what a C++ program would write, in one run:
// a case dispatch over 10^7 random selectors (dense 0..255 in 16 cases
// against a switch, 100 values sparse in 1..10^6 against an unordered_map,
// 100 strings against a std::map), a For Loop copying 10^6 float64 by
// auto-indexing against a C++ loop, and a While Loop building 10^6 int32
// (stopping where an indexed Boolean input ends) against push_back.
// Goals: dispatch and For Loop at most 3 and 2; the While Loop at most 5.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "diagbuild.h"
#include "failurelog.h"
#include "kxallocsup.h"
#include "kxbackend.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxcode.h"
#include "kxcodegen.h"
#include "kxcompctx.h"
#include "kxgenclump.h"
#include "kxgenstruct.h"
#include "kxinstrrec.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "mgmemory.h"
#include "mgstring.h"
#include "ratioreporter.h"
#include "rtroutines.h"

namespace {

// Runs machine code generated in this process and C++ code doing the same work, in pairs whose
// time ratios main prints. DispatchLoop emits a loop around a case table dispatch and runs it over
// an array of selectors; LoopVI builds a loop diagram in an object heap, generates it and runs it
// over an input handle. Both exchange data with the code through a block of int32 words addressed
// by byte offset. Engine has to run before code is generated or a handle allocated. Pointers are
// kept in int32 words, so addresses must fit in 32 bits.
constexpr int kSelectors = 10000000;
constexpr int32 kLoopN = 1000000;

// Starts the runtime on the first call only, through the static's initializer, so each benchmark
// can call it without regard to which one runs first.
void Engine() {
  static const bool started = [] {
    kx::SetContinueAfterFailure(true);  // a failure is reported below, not the end of the run
    InitMemoryZones();
    TMInit();
    InstallClassMethods();
    InstallRTLibRoutines();
    InstallDiagramCode();
    return true;
  }();
  benchmark::DoNotOptimize(started);
}

// ---- Dispatch ----

// A generated loop over n int32 selectors at [EBP + 600] (pointer) and
// [EBP + 604] (count): each dispatched, the case's number added to the sum
// at [EBP + 608]. String selectors are long string handles.
class DispatchLoop {
 public:
  // Emits the whole routine once, so the timed Run only executes it. strings is read only inside
  // compareString, which is why the callers with numeric selectors pass null.
  DispatchLoop(const CaseTable &t, const std::vector<LStrHandle> *strings) {
    GenBeginCode(nullptr, nullptr);
    GenOpenLabels(nullptr);
    // Code begins after the segment header; entry_ is the offset that Run adds to the start of the
    // segment.
    GenSetPC(kCodeSegHeaderSize);
    entry_ = GenState().pc;
    GenSaveAllEnter();
    const int32 top = GenNewLabel(), next = GenNewLabel(), done = GenNewLabel();
    // The scratch range 620 to 700 lies above the words used at 600 to 612 and inside the 1024
    // bytes that Run supplies.
    GenState().scratchNext = 620;
    GenState().scratchEnd = 700;
    EncMov(3, kOpDS, 604, OpReg(kEAX), 0);
    EncTest(3, OpReg(kEAX), 0, OpReg(kEAX), 0);
    // The loop tests its count at the bottom, after subtracting, so a count of 0 has to leave
    // here; otherwise it would go on from -1.
    EncJcc(kCcE, 4, done);
    GenDefineLabel(top);
    CaseDispatchSite s;
    for (int32 k = 0; k < t.caseCount; ++k) s.caseLabel.push_back(GenNewLabel());
    // Two loads: the word at 600 is the address of the current selector, and the second load
    // fetches the selector itself into EAX.
    s.loadSelector = [](int32) {
      EncMov(3, kOpDS, 600, OpReg(kEAX), 0);
      EncMov(3, OpMem(kEAX), 0, OpReg(kEAX), 0);
    };
    s.compareString = [strings](int32 k) {
      EncMov(3, kOpDS, 600, OpReg(kEAX), 0);
      // The selector is the address of a slot, the slot holds a handle, and the handle points to
      // the counted text, so three loads follow the one that fetched the position. The result is
      // parked at 612 because EAX is needed next for the case's string.
      for (int i = 0; i < 3; ++i) EncMov(3, OpMem(kEAX), 0, OpReg(kEAX), 0);  // slot, handle, text
      EncMov(3, OpReg(kEAX), 0, kOpDS, 612);
      // The address of the case's text is built into the code as a constant, so the case strings
      // must neither move nor be freed while this code can still run.
      EncMov(3, kOpImm, int32(reinterpret_cast<intptr_t>(*(*strings)[size_t(k)])), OpReg(kEAX), 0);
      const ExtCallArg args[2] = {{3, kOpDS, 612, 0}, {3, OpReg(kEAX), 0, 0}};
      GenCallKXRT(103, 2, args);
    };
    ok_ = GenCaseTableDispatch(t, s);
    // Each case does the least work that still shows which case was taken: it adds its own number
    // to the sum, then joins the common step at next.
    for (int32 k = 0; k < t.caseCount; ++k) {
      GenDefineLabel(s.caseLabel[size_t(k)]);
      EncAlu(kAluAdd, 3, kOpImm, k, kOpDS, 608);
      GenJump(2, kOpLabel, next);
    }
    GenDefineLabel(next);
    // Selectors are 4 bytes apart. The subtraction comes last because the jump after it tests its
    // flags; an instruction between them that changes the flags would break the loop.
    EncAlu(kAluAdd, 3, kOpImm, 4, kOpDS, 600);
    EncAlu(kAluSub, 3, kOpImm, 1, kOpDS, 604);
    EncJcc(kCcNE, 4, top);
    GenDefineLabel(done);
    GenRestoreAllReturn();
    GenCodeTrailer();
    GenCloseLabels();
    // A failure can show up in the dispatch's own result or in the generator's error state, so
    // both count. The segment is ended either way, and the destructor disposes of it.
    ok_ = ok_ && !GenState().errors;
    cs_ = GenEndCallable();
  }
  ~DispatchLoop() {
    if (cs_) DisposeCodeSegment(cs_);
  }
  bool ok() const { return ok_ && cs_; }
  int64_t Run(const int32 *values, int32 n) {
    // The generated loop uses up its pointer and count and adds to its sum, so each run starts
    // from a new zeroed block with the inputs set again.
    std::vector<int32> ds(256, 0);
    ds[600 / 4] = int32(reinterpret_cast<intptr_t>(values));
    ds[604 / 4] = n;
    CallGeneratedCode(*cs_ + entry_, reinterpret_cast<DataSpace *>(ds.data()), 0, 0, 0);
    // The sum fits the 32-bit word: 10^7 dense selectors at no more than 15 each give at most 1.5
    // * 10^8.
    return ds[608 / 4];
  }

 private:
  UHandle cs_ = nullptr;
  int32 entry_ = 0;
  bool ok_ = false;
};

std::vector<int32> Dense() {
  static const std::vector<int32> v = [] {
    // The fixed seed gives the same selectors in each run of the program, and so to both sides of
    // the comparison.
    std::mt19937 rng(1);
    std::vector<int32> out(kSelectors);
    for (int32 &x : out) x = int32(rng() % 256);
    return out;
  }();
  return v;
}

CaseTable DenseTable() {
  CaseTable t;
  t.selectorType = kTDU8;
  t.caseCount = 16;
  // Both ends of a range belong to it: k = 3 covers 48 to 63. The sixteen ranges together cover 0
  // to 255, which is all that Dense produces, so no default case is set.
  for (int32 k = 0; k < 16; ++k) t.ranges.push_back({16 * k, 16 * k + 15, 0, 0, int16(k)});
  return t;
}

void BM_GenDense(benchmark::State &state) {
  Engine();
  DispatchLoop d(DenseTable(), nullptr);
  // After SkipWithError the timing loop makes no passes, so code that failed to generate is not
  // run.
  if (!d.ok()) state.SkipWithError("the generation failed");
  const std::vector<int32> v = Dense();
  for (auto _ : state) benchmark::DoNotOptimize(d.Run(v.data(), int32(v.size())));
}

// Kept out of line, so the compiler cannot merge the loop with the benchmark's repetitions around
// it.
[[gnu::noinline]] int64_t SwitchSum(const int32 *v, int n) {
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    switch (v[i]) {
// A case range is a GNU extension. The bounds are those of DenseTable, so both sides compute the
// same sum.
#define KX_CASE(k) \
  case 16 * k ... 16 * k + 15: sum += k; break;
      KX_CASE(0) KX_CASE(1) KX_CASE(2) KX_CASE(3) KX_CASE(4) KX_CASE(5) KX_CASE(6) KX_CASE(7) KX_CASE(8)
      KX_CASE(9) KX_CASE(10) KX_CASE(11) KX_CASE(12) KX_CASE(13) KX_CASE(14) KX_CASE(15)
#undef KX_CASE
      default: break;
    }
  }
  return sum;
}

void BM_CxxSwitch(benchmark::State &state) {
  const std::vector<int32> v = Dense();
  for (auto _ : state) benchmark::DoNotOptimize(SwitchSum(v.data(), int(v.size())));
}

// 100 values in 1..10^6, each its own case (of 10), and a default; the
// selectors half of them hits.
struct Sparse {
  std::vector<int32> keys, selectors;
  CaseTable table;
  Sparse() {
    std::mt19937 rng(2);
    std::vector<int32> all;
    while (all.size() < 100) {
      const int32 k = int32(1 + rng() % 1000000);
      // Duplicates are dropped; a repeated key would put the same value in two ranges, possibly of
      // different cases.
      if (std::find(all.begin(), all.end(), k) == all.end()) all.push_back(k);
    }
    keys = all;
    table.selectorType = kTDI32;
    table.caseCount = 11;
    table.defaultCase = 10;
    // Keys are dealt out in turn, so keys 0, 10, 20 and so on share case 0 and each of the ten
    // cases gets ten separate values. Case 10, the eleventh, is the default.
    for (size_t i = 0; i < keys.size(); ++i) table.ranges.push_back({keys[i], keys[i], 0, 0, int16(i % 10)});
    selectors.resize(kSelectors);
    // An odd or even draw decides between a known key and any value in the range; the latter meets
    // a key only about once in 10,000 draws.
    for (int32 &s : selectors) s = rng() % 2 ? keys[rng() % keys.size()] : int32(1 + rng() % 1000000);
  }
};
// Built once on first use and shared by both sparse benchmarks, so they see the same keys and
// selectors.
const Sparse &SparseData() {
  static const Sparse s;
  return s;
}

void BM_GenSparse(benchmark::State &state) {
  Engine();
  const Sparse &s = SparseData();
  DispatchLoop d(s.table, nullptr);
  if (!d.ok()) state.SkipWithError("the generation failed");
  for (auto _ : state) benchmark::DoNotOptimize(d.Run(s.selectors.data(), int32(s.selectors.size())));
}

void BM_CxxUnorderedMap(benchmark::State &state) {
  const Sparse &s = SparseData();
  std::unordered_map<int32, int32> m;
  for (size_t i = 0; i < s.keys.size(); ++i) m[s.keys[i]] = int32(i % 10);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32 x : s.selectors) {
      auto it = m.find(x);
      // A miss adds 10, the number of the default case in the generated version, so the two sums
      // agree.
      sum += it == m.end() ? 10 : it->second;
    }
    benchmark::DoNotOptimize(sum);
  }
}

// 100 strings as 100 cases; the selectors are the strings themselves and
// strings between them.
struct Strings {
  std::vector<std::string> text;
  std::vector<LStrHandle> cases, selectorStrings;
  std::vector<int32> selectors;  // pointers to handles
  std::vector<LStrHandle *> slots;
  CaseTable table;
  Strings() {
    std::mt19937 rng(3);
    while (text.size() < 100) {
      std::string s = "case";
      for (int i = 0; i < 6; ++i) s += char('a' + rng() % 26);
      if (std::find(text.begin(), text.end(), s) == text.end()) text.push_back(s);
    }
    // Sorting comes before the handles and ranges are made, so text[k], cases[k] and range k all
    // mean the same string.
    std::sort(text.begin(), text.end());
    for (const std::string &s : text) cases.push_back(Handle(s));
    table.selectorType = kTDString;
    // Cases 0 to 99 are the strings and case 100 is the default. The ranges hold string indexes
    // here, not selector values.
    table.caseCount = 101;
    table.defaultCase = 100;
    table.stringCount = 100;
    for (int16 k = 0; k < 100; ++k) table.ranges.push_back({k, k, 0, 0, k});
    // The first 100 entries reuse the case handles. The others add a "z", making 11 characters
    // where each case has 10, so they match no case and sort after the string they came from.
    // About half the selectors thus take the default.
    for (int i = 0; i < 200; ++i) selectorStrings.push_back(i < 100 ? cases[size_t(i)] : Handle(text[size_t(i - 100)] + "z"));
    selectors.resize(kSelectors / 10);
    // These are addresses of elements of selectorStrings, so that vector must be complete before
    // this loop and must not grow afterwards.
    for (int32 &x : selectors) x = int32(reinterpret_cast<intptr_t>(&selectorStrings[rng() % 200]));
  }
  // Makes a long string: a 4-byte count followed by the characters, with no terminator. The
  // allocated size is therefore 4 plus the length.
  static LStrHandle Handle(const std::string &s) {
    auto h = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + s.size())));
    (*h)->cnt = int32(s.size());
    std::memcpy((*h)->str, s.data(), s.size());
    return h;
  }
};
const Strings &StringData() {
  // The comma operator runs Engine before the constructor, which allocates handles and so needs
  // the memory zones ready.
  static const Strings s = (Engine(), Strings());
  return s;
}

void BM_GenStrings(benchmark::State &state) {
  Engine();
  const Strings &s = StringData();
  DispatchLoop d(s.table, &s.cases);
  if (!d.ok()) state.SkipWithError("the generation failed");
  for (auto _ : state) benchmark::DoNotOptimize(d.Run(s.selectors.data(), int32(s.selectors.size())));
}

void BM_CxxMap(benchmark::State &state) {
  const Strings &s = StringData();
  std::map<std::string, int32> m;
  for (size_t i = 0; i < s.text.size(); ++i) m[s.text[i]] = int32(i);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32 x : s.selectors) {
      LStrHandle h = *reinterpret_cast<LStrHandle *>(intptr_t(x));
      // A std::string is made from the handle for each lookup, and its construction is part of the
      // measured C++ time.
      auto it = m.find(std::string(reinterpret_cast<const char *>((*h)->str), size_t((*h)->cnt)));
      sum += it == m.end() ? 100 : it->second;
    }
    benchmark::DoNotOptimize(sum);
  }
}

// ---- Loops ----

// A VI with one loop in its top diagram, compiled and generated.
class LoopVI {
 public:
  // Builds the VI from the inside out: record and heap, compile context, loop with its controllers
  // and tunnels, wires, and last the code. A failure does not stop construction; it is recorded
  // for ok(), which callers check before Run.
  explicit LoopVI(bool whileLoop) {
    vi_ = AZNewHClr(kInstrRecSizeBytes);
    bd_ = NewOHeap(4000, kOHeapKindBDHP, 132, 126);
    // The heap's root and the VI's record point at each other; both links are in place before the
    // type manager is given the VI.
    kx::OHeapWord(bd_, OHeapRoot(bd_) + 4 * kRootVIWord) = int32(reinterpret_cast<intptr_t>(vi_));
    Rec(vi_)->bdHeap = reinterpret_cast<UHandle>(bd_);
    TMNewVI(vi_);
    c_.vi = vi_;
    c_.bk.counts.bdDCOs = 64;
    BeginOHeapMarks(bd_, 2);
    SizeBookkeeping(c_);
    DSAllocFresh(c_, vi_);
    // Stays active to the end of the constructor, so it covers both building the diagram and
    // generating its code.
    ActiveCompileScope scope(c_);
    diagbuild::Diagram top(bd_);
    loop_ = top.Node(whileLoop ? kClassWhileLoop : kClassForLoop);
    diagbuild::Diagram body(bd_, loop_);
    const TypeID i32 = Type("i32");
    index_ = Controller(kClassLoopCount, i32, {body.self}, 0);
    // The While Loop's test has a terminal only in the body. The For Loop's count has one in the
    // body and one on the loop node, in that order.
    end_ = whileLoop ? Controller(kClassLoopTest, Type("b"), {body.self}, kDCOOutput)
                     : Controller(kClassLoopMax, i32, {body.self, loop_}, 0);
    kxtp::SetW(bd_, loop_, kLoopIndexDCO, index_);
    kxtp::SetW(bd_, loop_, kLoopEndDCO, end_);
    const char *elem = whileLoop ? "b" : "f64";
    in_ = Tunnel(body, whileLoop ? "[1]b" : "[1]f64", elem, false);
    out_ = Tunnel(body, whileLoop ? "[1]i32" : "[1]f64", whileLoop ? "i32" : "f64", true);
    // Nothing is wired in to supply the input array; Run puts its handle straight into the
    // tunnel's data space.
    top.Wire(Outer(in_), {top.Sink()});
    top.Wire(Outer(out_), {top.Sink()});
    if (whileLoop) {
      // The Boolean element decides whether the While Loop goes on, and the index is what it
      // collects, giving 0, 1, 2 and so on. The For Loop passes each element straight through.
      body.Wire(Inner(in_), {Inner(end_)});
      body.Wire(Inner(index_), {Inner(out_)});
    } else {
      body.Wire(Inner(in_), {Inner(out_)});
    }
    GenBeginCode(nullptr, nullptr);
    GenOpenLabels(nullptr);
    GenSetPC(kCodeSegHeaderSize);
    entry_ = GenState().pc;
    GenSaveAllEnter();
    GenState().ctx = &c_;
    GenStructureDiagram(bd_, top.obj, 0);
    // Placed after the diagram's code, so a jump to the diagram's end arrives at the register
    // restore and the return.
    GenDefineLabel(kLabelDiagramEnd);
    GenRestoreAllReturn();
    GenCodeTrailer();
    GenCloseLabels();
    ok_ = !GenState().errors;
    cs_ = GenEndCallable();
    for (const kx::RaisedFailure &f : kx::RaisedFailures()) std::fprintf(stderr, "%s:%d %s\n", f.file.c_str(), f.line, f.text.c_str());
    ok_ = ok_ && kx::RaisedFailures().empty();
    // Sized only after generation, to include data space allocated up to that point. Bytes are
    // turned into words with some to spare: a dsSize of 1000 gives 267 words. The zero fill means
    // the output starts as a null handle.
    image_.assign(size_t(c_.alloc.dsSize + 64) / 4 + 1, 0);
    image_[104 / 4] = int32(reinterpret_cast<intptr_t>(c_.alloc.tmHandle));
  }
  // The record goes last because TMDisposeVI still takes it. The output array is not freed here,
  // so a caller must call Reset first.
  ~LoopVI() {
    if (cs_) DisposeCodeSegment(cs_);
    DisposeBookkeeping(c_);
    EndOHeapMarks(bd_);
    if (c_.alloc.dsHandle) DSDisposeHandle(c_.alloc.dsHandle);
    if (c_.alloc.tmHandle) DSDisposeHandle(c_.alloc.tmHandle);
    TMDisposeVI(vi_);
    DisposeOHeap(bd_);
    AZDisposeHandle(vi_);
  }
  bool ok() const { return ok_ && cs_; }
  // Runs the loop over the input handle; the output handle stays for the
  // next run (as a VI's data space keeps it).
  void Run(UHandle input) {
    // Only the handle is stored; the caller still owns the input and disposes of it. Offsets are
    // in bytes while image_ holds words, hence the division by 4.
    image_[size_t(At(in_) / 4)] = int32(reinterpret_cast<intptr_t>(input));
    CallGeneratedCode(*cs_ + entry_, reinterpret_cast<DataSpace *>(image_.data()), 0, 0, 0);
  }
  UHandle Output() const { return reinterpret_cast<UHandle>(intptr_t(image_[size_t(At(out_) / 4)])); }
  // Frees the output array and clears its word, so the next run has no array to reuse and no stale
  // handle is left behind.
  void Reset() {
    if (UHandle o = Output()) DSDisposeHandle(o);
    image_[size_t(At(out_) / 4)] = 0;
  }

 private:
  TypeID Type(const char *notation) {
    std::vector<uInt8> b = kx::TDFromNotation(notation);
    return TMAddTypeDesc(bd_, b.data());
  }
  // Reserves data space for a controller and notes the offset in its bookkeeping record, where At
  // finds it again.
  int32 Place(int32 dco, int32 size) {
    BookkeepRec *r = MakeBookkeepRec(c_, bd_, dco);
    r->dsOffset = DSAllocBlock(c_, size, 0, 8);
    r->tdOffset = -1;
    return r->dsOffset;
  }
  int32 At(int32 dco) const { return DCOBookkeepRec(const_cast<CompileContext &>(c_), bd_, dco)->dsOffset; }
  // Enters one terminal in two lists, the node's and the controller's. The order of calls fixes
  // the order in the controller's list, which Inner and Outer depend on.
  int32 TermOn(int32 node, int32 dco, int32 flags) {
    const int32 t = diagbuild::Make(bd_, kClassTerminal);
    auto *r = kx::ObjRec<TerminalRec>(bd_, t);
    r->owner = node;
    r->dco = dco;
    r->flags = flags;
    diagbuild::Append(bd_, node, kNodeTermList, t);
    diagbuild::Append(bd_, dco, offsetof(DataControllerRec, termList), t);
    return t;
  }
  int32 Controller(int32 cls, TypeID type, std::initializer_list<int32> owners, int32 flags) {
    const int32 d = diagbuild::Make(bd_, cls);
    auto *r = kx::ObjRec<DataControllerRec>(bd_, d);
    r->typeDesc = type;
    r->flags = flags;
    r->owner = loop_;
    for (int32 n : owners) TermOn(n, d, 0);
    Place(d, 8);
    return d;
  }
  int32 Tunnel(diagbuild::Diagram &body, const char *arrayType, const char *elemType, bool output) {
    const int32 flags = (output ? kDCOOutput : 0x1000000) | 0x400000;
    const int32 t = diagbuild::Make(bd_, kClassLoopTunnel);
    auto *r = kx::ObjRec<DataControllerRec>(bd_, t);
    r->typeDesc = Type(arrayType);
    r->flags = flags;
    r->owner = loop_;
    diagbuild::Append(bd_, loop_, kStructTunnelList, t);
    // The body's terminal must be made first: Inner takes the first entry of the list and Outer
    // the last.
    const int32 in = TermOn(body.self, t, kTermFlagShowsPartner), out = TermOn(loop_, t, 0x40);
    Place(t, 8);
    // A tunnel is a pair of objects, one typed as the whole array and one as its element, each
    // naming the other as partner.
    const int32 inner = diagbuild::Make(bd_, kClassInnerLoopTunnel);
    auto *ir = kx::ObjRec<DataControllerRec>(bd_, inner);
    ir->typeDesc = Type(elemType);
    ir->flags = flags;
    kxtp::SetW(bd_, inner, kInnerTunnelPartner, t);
    kxtp::SetW(bd_, t, kLoopTunnelPartner, inner);
    // Both objects list the same two terminals, while the terminals themselves name the outer
    // tunnel as their controller.
    diagbuild::Append(bd_, inner, offsetof(DataControllerRec, termList), in);
    diagbuild::Append(bd_, inner, offsetof(DataControllerRec, termList), out);
    // One 8-byte block is split into two 4-byte slots, whose offsets are recorded in the inner
    // tunnel.
    const int32 slots = DSAllocBlock(c_, 8, 0, 4);
    kxtp::SetW(bd_, inner, 24, slots);
    kxtp::SetW(bd_, inner, 28, slots + 4);
    Place(inner, 8);
    return t;
  }
  int32 Inner(int32 dco) const { return ObjListEntry(bd_, kx::ObjRec<DataControllerRec>(bd_, dco)->termList, 0); }
  int32 Outer(int32 dco) const {
    const int32 l = kx::ObjRec<DataControllerRec>(bd_, dco)->termList;
    return ObjListEntry(bd_, l, ObjListCount(bd_, l) - 1);
  }

  InstrHandle vi_ = nullptr;
  OHeap bd_ = nullptr;
  CompileContext c_;
  int32 loop_ = 0, index_ = 0, end_ = 0, in_ = 0, out_ = 0;
  UHandle cs_ = nullptr;
  int32 entry_ = 0;
  bool ok_ = false;
  std::vector<int32> image_;
};

// The elements start right after the 4-byte count, without padding. The fill is per byte: 0x3F
// repeated makes each float64 an ordinary finite number, and 1 makes each Boolean true.
UHandle NewArray(int32 n, int32 esize, uInt8 fill) {
  UHandle h = DSNewHandle(4 + n * esize);
  *reinterpret_cast<int32 *>(*h) = n;
  std::memset(*h + 4, fill, size_t(n) * size_t(esize));
  return h;
}

void BM_GenForCopy(benchmark::State &state) {
  Engine();
  LoopVI vi(false);
  if (!vi.ok()) state.SkipWithError("the generation failed");
  UHandle in = NewArray(kLoopN, 8, 0x3F);
  for (auto _ : state) vi.Run(in);
  // A count of 4 bytes and 10^6 values of 8 bytes make 8,000,004 bytes; another size means the
  // loop did not copy everything.
  if (DSGetHandleSize(vi.Output()) != 4 + 8 * kLoopN) state.SkipWithError("the output has the wrong size");
  vi.Reset();
  DSDisposeHandle(in);
}

[[gnu::noinline]] void CxxCopy(const double *in, int32 n, std::vector<double> &out) {
  // The caller passes the same vector each time, so only the first call allocates, much as the
  // generated loop keeps its output between runs.
  out.resize(size_t(n));
  for (int32 i = 0; i < n; ++i) out[size_t(i)] = in[i];
}

void BM_CxxForCopy(benchmark::State &state) {
  Engine();
  UHandle in = NewArray(kLoopN, 8, 0x3F);
  std::vector<double> out;
  for (auto _ : state) CxxCopy(reinterpret_cast<const double *>(*in + 4), kLoopN, out);
  DSDisposeHandle(in);
}

void BM_GenWhileBuild(benchmark::State &state) {
  Engine();
  LoopVI vi(true);
  if (!vi.ok()) state.SkipWithError("the generation failed");
  // One flag fewer than the result has elements: all 999,999 flags are true, and the pass with
  // index 999,999 finds the input at its end, adds its value and stops, giving 10^6.
  UHandle flags = NewArray(kLoopN - 1, 1, 1);
  for (auto _ : state) {
    vi.Run(flags);
    // Freeing the array is kept out of the measured time.
    state.PauseTiming();
    vi.Reset();  // each run builds its array from nothing
    state.ResumeTiming();
  }
  DSDisposeHandle(flags);
}

[[gnu::noinline]] size_t CxxBuild(const uInt8 *flags, int32 n) {
  std::vector<int32> out;
  for (int32 i = 0;; ++i) {
    out.push_back(i);
    // The bound is tested before the flag, so the last pass does not read beyond the array. The
    // index was pushed already, so n flags that are all true give n + 1 elements.
    if (i >= n || !flags[i]) break;
  }
  return out.size();
}

void BM_CxxPushBack(benchmark::State &state) {
  Engine();
  UHandle flags = NewArray(kLoopN - 1, 1, 1);
  for (auto _ : state) benchmark::DoNotOptimize(CxxBuild(reinterpret_cast<const uInt8 *>(*flags + 4), kLoopN - 1));
  DSDisposeHandle(flags);
}

// The function names registered here are repeated as strings in main, so a renamed benchmark has
// to be changed in both places.
BENCHMARK(BM_GenDense)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxSwitch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenSparse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxUnorderedMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenForCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxForCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenWhileBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CxxPushBack)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  // Each ratio names the generated benchmark first and its C++ counterpart second.
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("goals: dispatch at most 3, For Loop at most 2, While Loop at most 5\n");
    r.PrintRatio("generated/switch, 10^7 dense selectors", "BM_GenDense", "BM_CxxSwitch");
    r.PrintRatio("generated/unordered_map, 10^7 sparse selectors", "BM_GenSparse", "BM_CxxUnorderedMap");
    r.PrintRatio("generated/std::map, 10^6 string selectors", "BM_GenStrings", "BM_CxxMap");
    r.PrintRatio("For Loop/C++ loop, 10^6 float64 copied", "BM_GenForCopy", "BM_CxxForCopy");
    r.PrintRatio("While Loop/push_back, 10^6 int32 built", "BM_GenWhileBuild", "BM_CxxPushBack");
  });
}

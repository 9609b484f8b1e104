// For Loops and While Loops built as the editor leaves them and run: the
// count from the count terminal and the indexed inputs, indexing in and
// out with a shift register, zero iterations, stacked shift registers, a
// While Loop's growing output seen at every iteration, reads past an
// input's end, rows of multi-dimensional inputs and outputs joined into
// arrays of any dimension count, and Sequence locals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxallocate.h"
#include "kxdata.h"
#include "mgerrors.h"
#include "structbuild.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new cgtest::CompileEnv(structtest::Install));

using structtest::Op;

class Loops : public structtest::Structures {
 protected:
  struct Loop {
    int32 node = 0, index = 0, end = 0;
    std::unique_ptr<diagbuild::Diagram> body;
  };
  struct Tunnel {
    int32 dco = 0, inner = 0;
  };

  Loop MakeLoop(int32 cls) {
    Loop l;
    l.node = d_.Node(cls);
    l.body = std::make_unique<diagbuild::Diagram>(H(), l.node);
    l.index = Controller(kClassLoopCount, v_.Type("i32"), l.node, {l.body->self}, 0, 4);
    if (cls == kClassForLoop)
      l.end = Controller(kClassLoopMax, v_.Type("i32"), l.node, {l.body->self, l.node}, 0, 4);
    else
      l.end = Controller(kClassLoopTest, v_.Type("b"), l.node, {l.body->self}, kDCOOutput, 4);
    kxtp::SetW(H(), l.node, kLoopIndexDCO, l.index);
    kxtp::SetW(H(), l.node, kLoopEndDCO, l.end);
    return l;
  }
  // A tunnel: indexing ones with their inner tunnel, its slots and a datum
  // of its own; `inPlace` reads the element through the pointer.
  Tunnel MakeTunnel(Loop &l, const char *arrayType, const char *elemType, bool output, bool indexing = true,
                    bool inPlace = false) {
    Tunnel t;
    const int32 flags = (output ? kDCOOutput : 0) | (indexing ? 0x400000 : 0) | (inPlace ? 0x1000000 : 0);
    t.dco = diagbuild::Make(H(), kClassLoopTunnel);
    auto *r = kx::ObjRec<DataControllerRec>(H(), t.dco);
    r->typeDesc = v_.Type(indexing ? arrayType : elemType);
    r->flags = flags;
    r->owner = l.node;
    diagbuild::Append(H(), l.node, kStructTunnelList, t.dco);
    const int32 in = TermOn(l.body->self, t.dco, indexing ? kTermFlagShowsPartner : 0);
    const int32 out = TermOn(l.node, t.dco, 0x40);
    Place(t.dco, 8);
    if (!indexing) return t;
    t.inner = diagbuild::Make(H(), kClassInnerLoopTunnel);
    auto *ir = kx::ObjRec<DataControllerRec>(H(), t.inner);
    ir->typeDesc = v_.Type(elemType);
    ir->flags = flags;
    kxtp::SetW(H(), t.inner, kInnerTunnelPartner, t.dco);
    kxtp::SetW(H(), t.dco, kLoopTunnelPartner, t.inner);
    diagbuild::Append(H(), t.inner, offsetof(DataControllerRec, termList), in);
    diagbuild::Append(H(), t.inner, offsetof(DataControllerRec, termList), out);
    Place(t.inner, 8);
    if (output && TDCount(TMGetTypeDesc(H(), v_.Type(arrayType))) > 1) {
      // An output of rows walks them through the allocator's block
      // {element pointer, rows}.
      const std::vector<uInt8> block = IndexingBlockTD(TMGetTypeDesc(H(), v_.Type(elemType)));
      int32 tm = 0;
      const int32 at = DSAllocTD(c_, block.data(), &tm, 0);
      kxtp::SetW(H(), t.inner, 24, at);
      kxtp::SetW(H(), t.inner, 28, tm + 10);
      return t;
    }
    const int32 slots = Block(8);
    kxtp::SetW(H(), t.inner, 24, slots);
    kxtp::SetW(H(), t.inner, 28, slots + 4);
    return t;
  }
  // The controller's datum with its type-map entry (data of handles need
  // it to be moved and freed).
  void Typed(int32 dco) {
    BookkeepRec *r = DCOBookkeepRec(c_, H(), dco);
    int32 tm = 0;
    r->dsOffset = DSAllocTD(c_, TMGetTypeDesc(H(), kx::ObjRec<DataControllerRec>(H(), dco)->typeDesc), &tm, 0);
    r->tdOffset = tm;
  }
  // The rows handle of an output of rows, in an image.
  int32 RowsAt(const Tunnel &t) { return kxtp::W(H(), t.inner, 24) + 4; }
  // Generation whose run-time error exits store their code at error_.
  std::unique_ptr<Run> GenerateCatching() {
    auto r = std::make_unique<Run>([&] {
      GenState().ctx = &c_;
      error_ = GenAllocTemps(1);
      const int32 err = GenNewLabel();
      GenState().subrErrorLabel = err;
      GenStructureDiagram(H(), d_.obj, 0);
      GenState().subrErrorLabel = 0;
      EncAlu(kAluXor, 3, OpReg(kEAX), 0, OpReg(kEAX), 0);
      GenDefineLabel(err);
      EncMov(3, OpReg(kEAX), 0, kOpDS, error_);
      GenDefineLabel(kLabelDiagramEnd);
    });
    for (const kx::RaisedFailure &f : kx::RaisedFailures()) ADD_FAILURE() << f.file << ":" << f.line << " " << f.text;
    kx::ClearRaisedFailures();
    return r;
  }
  int32 error_ = 0;

  // A loop whose body picks row `index` of a table of host handles and
  // indexes it out: a For Loop runs the table's count (wired), a While
  // Loop until its index reaches `runs` - 1.
  struct RowsLoop {
    Loop loop;
    Tunnel out;
    int32 pick = 0;
  };
  RowsLoop MakeRowsLoop(int32 cls, const char *outType, const char *rowType, const std::vector<int32> &table,
                        int32 runs) {
    RowsLoop r{MakeLoop(cls), {}, 0};
    r.out = MakeTunnel(r.loop, outType, rowType, true);
    Drain(r.out.dco);
    if (cls == kClassForLoop) {
      FeedOuter(r.loop.end);
    } else {
      const int32 less = Node(*r.loop.body, {Op::Less, runs - 1, r.loop.index}, v_.Type("b"));
      r.loop.body->Wire(OutTerm(less), {Inner(r.loop.end)});
    }
    r.pick = Node(*r.loop.body, {Op::Pick, 0, r.loop.index, 0, 0, intptr_t(table.data())}, v_.Type(rowType));
    r.loop.body->Wire(OutTerm(r.pick), {Inner(r.out.dco)});
    return r;
  }
  void Forget(const Loop &l) { ObjListRemove(H(), kxtp::W(H(), d_.obj, kDiagNodeList), l.node); }
  // The dimension sizes of an array handle.
  static std::vector<int32> Dims(UHandle h, int32 n) {
    std::vector<int32> d;
    for (int32 i = 0; h && i < n; ++i) d.push_back(reinterpret_cast<int32 *>(*h)[i]);
    return d;
  }
  // The outer side wired from outside (its value placed by the test).
  void FeedOuter(int32 dco) { Feed(d_, LastTerm(dco), kx::ObjRec<DataControllerRec>(H(), dco)->typeDesc); }
  // An output's outer side wired to a reader outside the loop.
  void Drain(int32 dco) { d_.Wire(LastTerm(dco), {d_.Sink()}); }
  // An input's inner side wired to a reader inside the loop.
  void Use(Loop &l, int32 dco) { l.body->Wire(Inner(dco), {l.body->Sink()}); }
  // A shift register: its right end and `lefts` left ends.
  struct Shift {
    int32 right = 0;
    std::vector<int32> left;
  };
  Shift MakeShift(Loop &l, int32 lefts) {
    Shift s;
    s.right = Controller(kClassShiftRegister44, v_.Type("i32"), l.node, {l.body->self, l.node}, kDCOOutput | 0x80000, 8);
    for (int32 k = 0; k < lefts; ++k) {
      s.left.push_back(Controller(kClassShiftRegister, v_.Type("i32"), l.node, {l.body->self, l.node}, 0, 8));
      kxtp::SetW(H(), s.left.back(), kSRLinks, s.right);
      diagbuild::Append(H(), s.right, kSRLinks, s.left.back());
    }
    if (lefts > 1) kxtp::SetW(H(), s.right, 40, Block(4 * lefts));
    diagbuild::Append(H(), l.node, kLoopSRList, s.right);
    return s;
  }
  // A body node adding its inputs, wired to the sinks inside the loop.
  int32 Adder(Loop &l, int32 a, int32 b, std::initializer_list<int32> sinks, int32 value = 0) {
    const int32 n = Node(*l.body, {Op::Add, value, a, b}, v_.Type("i32"));
    l.body->Wire(OutTerm(n), sinks);
    return n;
  }
  int32 Counter() { return Controller(kClassBlockDiagDataController, v_.Type("i32"), d_.self, {}, 0, 4); }
  // The inner terminal of a controller (its first).
  int32 Inner(int32 dco) const { return Term(dco, 0); }
  void Handle(structtest::Image &img, int32 dco, UHandle h) { img.At(At(dco)) = int32(reinterpret_cast<intptr_t>(h)); }
  UHandle HandleAt(structtest::Image &img, int32 dco) { return reinterpret_cast<UHandle>(intptr_t(img.At(At(dco)))); }
};

// Every row a For Loop of its own in one diagram, counting its runs.
TEST_F(Loops, AForLoopRunsTheCountOfItsTerminalAndItsShortestInput) {
  const struct Row {
    const char *what;
    bool wired;
    int32 n;
    std::vector<int32> inputs;  // element counts; -1 a null handle
    int32 fixed;                // a fixed-size input of this size, 0 none
    int32 runs;
  } rows[] = {
      {"unwired, nothing indexed", false, 0, {}, 0, 0},
      {"-5", true, -5, {}, 0, 0},
      {"0", true, 0, {}, 0, 0},
      {"3", true, 3, {}, 0, 3},
      {"10 over inputs of 3 and 7", true, 10, {3, 7}, 0, 3},
      {"unwired over inputs of 7 and 3", false, 0, {7, 3}, 0, 3},
      {"2 over an input of 7", true, 2, {7}, 0, 2},
      {"a null input", true, 5, {-1}, 0, 0},
      {"a fixed size of 4", false, 0, {}, 4, 4},
      {"2 over a fixed size of 4", true, 2, {}, 4, 2},
  };
  struct Built {
    Loop loop;
    int32 counter;
    std::vector<Tunnel> inputs;
  };
  std::vector<Built> built;
  for (const Row &r : rows) {
    Built b{MakeLoop(kClassForLoop), Counter(), {}};
    if (r.wired) FeedOuter(b.loop.end);
    for (size_t i = 0; i < r.inputs.size(); ++i) b.inputs.push_back(MakeTunnel(b.loop, "[1]i32", "i32", false));
    if (r.fixed) {
      b.inputs.push_back(MakeTunnel(b.loop, "[1]i32", "i32", false));
      tdtest::Bytes fixed = tdtest::TD("[1]i32");
      kx::TDPut32(fixed.data() + 6, int32(0x80000000u | uint32_t(r.fixed)));
      kx::ObjRec<DataControllerRec>(H(), b.inputs.back().dco)->typeDesc = TMAddTypeDesc(v_.fp, fixed.data());
    }
    for (const Tunnel &t : b.inputs) FeedOuter(t.dco);
    Node(*b.loop.body, {Op::Add, 1, b.counter, 0, b.counter});
    built.push_back(std::move(b));
  }
  auto run = Generate();
  ASSERT_TRUE(run->proc.ok()) << std::hex << run->proc.errors();
  structtest::Image img;
  Prepare(img);
  std::vector<UHandle> handles;
  for (size_t i = 0; i < std::size(rows); ++i) {
    img.At(At(built[i].loop.end)) = rows[i].n;
    img.At(At(built[i].loop.index)) = 77;
    std::vector<int32> sizes = rows[i].inputs;
    if (rows[i].fixed) sizes.push_back(rows[i].fixed);
    for (size_t k = 0; k < sizes.size(); ++k) {
      UHandle h = sizes[k] < 0 ? nullptr : structtest::Array({sizes[k]}, std::vector<int32>(size_t(sizes[k]), 1));
      if (h) handles.push_back(h);
      Handle(img, built[i].inputs[k].dco, h);
    }
  }
  run->proc.Run(img.ptr());
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(img.At(At(built[i].counter)), rows[i].runs) << rows[i].what;
    EXPECT_EQ(img.At(At(built[i].loop.end)), rows[i].runs) << rows[i].what << ": the count slot";
    EXPECT_EQ(img.At(At(built[i].loop.index)), rows[i].runs ? rows[i].runs - 1 : 0) << rows[i].what;
  }
  for (UHandle h : handles) DSDisposeHandle(h);
}

// An input indexed (read in place and copied), summed through a shift
// register and indexed out: running sums; run 0 times, the register's
// initial value passes out and the output is empty.
TEST_F(Loops, IndexingInAndOutWithAShiftRegisterSumming) {
  for (bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace);
    Loop l = MakeLoop(kClassForLoop);
    const Tunnel in = MakeTunnel(l, "[1]i32", "i32", false, true, inPlace);
    const Tunnel out = MakeTunnel(l, "[1]i32", "i32", true);
    const Shift s = MakeShift(l, 1);
    FeedOuter(in.dco);
    Use(l, in.dco);
    Drain(out.dco);
    FeedOuter(s.left[0]);
    Adder(l, in.inner, s.left[0], {Inner(s.right), Inner(out.dco)});
    auto run = Generate();
    ASSERT_TRUE(run->proc.ok()) << std::hex << run->proc.errors();
    for (const std::vector<int32> &values : {std::vector<int32>{1, 2, 3, 4}, std::vector<int32>{}}) {
      structtest::Image img;
      Prepare(img);
      UHandle h = structtest::Array({int32(values.size())}, values);
      Handle(img, in.dco, h);
      img.At(At(s.left[0])) = 42;
      run->proc.Run(img.ptr());
      UHandle o = HandleAt(img, out.dco);
      if (values.empty()) {
        EXPECT_EQ(img.At(At(s.right)), 42) << "zero iterations: the initial value";
        EXPECT_TRUE(structtest::Values(o).empty());
      } else {
        EXPECT_EQ(structtest::Values(o), (std::vector<int32>{43, 45, 48, 52}));
        EXPECT_EQ(img.At(At(s.right)), 52);
        EXPECT_EQ(img.At(At(l.index)), 3);
        EXPECT_EQ(structtest::Values(h), values) << "the input is untouched";
      }
      DSDisposeHandle(h);
      if (o) DSDisposeHandle(o);
    }
    // The next round builds its own loop.
    ObjListRemove(H(), kxtp::W(H(), d_.obj, kDiagNodeList), l.node);
  }
}

// Three left ends: the table rotates so that the newest value is in the
// first, the oldest storage reused; their initial values pass out when the
// loop does not run.
TEST_F(Loops, StackedShiftRegistersRotateTheirStorage) {
  Loop l = MakeLoop(kClassForLoop);
  const Tunnel in = MakeTunnel(l, "[1]i32", "i32", false, true, true);
  const Shift s = MakeShift(l, 3);
  FeedOuter(in.dco);
  Use(l, in.dco);
  Adder(l, in.inner, 0, {Inner(s.right)});
  auto run = Generate([&] { GenFillShiftRegisterTable(H(), s.right); });
  ASSERT_TRUE(run->proc.ok()) << std::hex << run->proc.errors();
  const int32 table = kxtp::W(H(), s.right, 40);
  for (int32 n : {5, 0}) {
    structtest::Image img;
    Prepare(img);
    std::vector<int32> values;
    for (int32 i = 1; i <= n; ++i) values.push_back(10 * i);
    UHandle h = structtest::Array({n}, values);
    Handle(img, in.dco, h);
    for (int32 k = 0; k < 3; ++k) img.At(At(s.left[size_t(k)])) = -(k + 1);
    run->proc.Run(img.ptr());
    auto left = [&](int32 k) { return *reinterpret_cast<int32 *>(intptr_t(img.At(table + 4 * k))); };
    std::set<int32> storage;
    for (int32 k = 0; k < 3; ++k) storage.insert(img.At(table + 4 * k));
    EXPECT_EQ(storage.size(), 3u) << "three distinct places";
    if (n) {
      EXPECT_EQ(left(0), 50);
      EXPECT_EQ(left(1), 40);
      EXPECT_EQ(left(2), 30);
      EXPECT_EQ(img.At(At(s.right)), 50);
    } else {
      EXPECT_EQ(img.At(At(s.right)), -1);
      EXPECT_EQ(left(2), -3);
    }
    DSDisposeHandle(h);
  }
}

// A While Loop building an output over 1000 iterations: the allocated
// length seen at every iteration is 16, 32, ..., 512, 1024, and the array
// ends at 1000 elements.
TEST_F(Loops, AWhileOutputGrowsByItsLengthUpTo512AndIsCut) {
  Loop l = MakeLoop(kClassWhileLoop);
  const Tunnel out = MakeTunnel(l, "[1]i32", "i32", true);
  Drain(out.dco);
  const int32 less = Node(*l.body, {Op::Less, 999, l.index}, v_.Type("b"));
  l.body->Wire(OutTerm(less), {Inner(l.end)});
  Adder(l, l.index, 0, {Inner(out.dco)}, 1);
  std::vector<int32> seen(1000, 0);
  Node(*l.body, {Op::Log, 0, out.dco, l.index, 0, intptr_t(seen.data())});
  auto run = Generate();
  ASSERT_TRUE(run->proc.ok()) << std::hex << run->proc.errors();
  structtest::Image img;
  Prepare(img);
  run->proc.Run(img.ptr());
  std::vector<int32> capacities;
  for (int32 c : seen)
    if (capacities.empty() || capacities.back() != c) capacities.push_back(c);
  EXPECT_EQ(capacities, (std::vector<int32>{16, 32, 64, 128, 256, 512, 1024}));
  UHandle o = HandleAt(img, out.dco);
  const std::vector<int32> v = structtest::Values(o);
  ASSERT_EQ(v.size(), 1000u);
  EXPECT_EQ(DSGetHandleSize(o), 4 + 4 * 1000);
  for (int32 i = 0; i < 1000; ++i) ASSERT_EQ(v[size_t(i)], i + 1) << i;
  EXPECT_EQ(img.At(At(l.index)), 999);
  DSDisposeHandle(o);
}

// Reading past an input's end in a While Loop gives the element type's
// default, read in place or copied.
TEST_F(Loops, AWhileLoopReadingPastAnInputsEndSeesDefaults) {
  for (bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace);
    Loop l = MakeLoop(kClassWhileLoop);
    const Tunnel in = MakeTunnel(l, "[1]i32", "i32", false, true, inPlace);
    const Tunnel out = MakeTunnel(l, "[1]i32", "i32", true);
    FeedOuter(in.dco);
    Use(l, in.dco);
    Drain(out.dco);
    const int32 less = Node(*l.body, {Op::Less, 3, l.index}, v_.Type("b"));
    l.body->Wire(OutTerm(less), {Inner(l.end)});
    Adder(l, in.inner, 0, {Inner(out.dco)}, 0);
    auto run = Generate();
    ASSERT_TRUE(run->proc.ok()) << std::hex << run->proc.errors();
    structtest::Image img;
    Prepare(img);
    UHandle h = structtest::Array({2}, {7, 8});
    Handle(img, in.dco, h);
    run->proc.Run(img.ptr());
    UHandle o = HandleAt(img, out.dco);
    EXPECT_EQ(structtest::Values(o), (std::vector<int32>{7, 8, 0, 0}));
    EXPECT_EQ(structtest::Values(h), (std::vector<int32>{7, 8}));
    DSDisposeHandle(h);
    DSDisposeHandle(o);
    ObjListRemove(H(), kxtp::W(H(), d_.obj, kDiagNodeList), l.node);
  }
}

// Without a wired test the body runs once; without a wired iteration
// terminal and indexing the loop keeps no number.
TEST_F(Loops, AWhileLoopWithoutItsTestRunsOnceAndKeepsNoNumberUnasked) {
  Loop l = MakeLoop(kClassWhileLoop);
  const int32 counter = Counter();
  Node(*l.body, {Op::Add, 1, counter, 0, counter});
  auto run = Generate();
  ASSERT_TRUE(run->proc.ok());
  structtest::Image img;
  Prepare(img);
  img.At(At(l.index)) = 77;
  run->proc.Run(img.ptr());
  EXPECT_EQ(img.At(At(counter)), 1);
  EXPECT_EQ(img.At(At(l.index)), 77);
}

// A two-dimensional input gives the body one row per iteration.
TEST_F(Loops, RowsOfATwoDimensionalInputAreCopiedOnePerIteration) {
  Loop l = MakeLoop(kClassForLoop);
  const Tunnel in = MakeTunnel(l, "[2]i32", "[1]i32", false);
  const Tunnel out = MakeTunnel(l, "[1]i32", "i32", true);
  FeedOuter(in.dco);
  Use(l, in.dco);
  Drain(out.dco);
  const int32 n = Node(*l.body, {Op::RowSum, 4, in.inner}, v_.Type("i32"));
  l.body->Wire(OutTerm(n), {Inner(out.dco)});
  auto run = Generate();
  ASSERT_TRUE(run->proc.ok()) << std::hex << run->proc.errors();
  structtest::Image img;
  Prepare(img);
  UHandle h = structtest::Array({3, 4}, {1, 2, 3, 4, 10, 20, 30, 40, 100, 200, 300, 400});
  Handle(img, in.dco, h);
  run->proc.Run(img.ptr());
  UHandle o = HandleAt(img, out.dco);
  EXPECT_EQ(structtest::Values(o), (std::vector<int32>{10, 100, 1000}));
  UHandle row = reinterpret_cast<UHandle>(intptr_t(img.At(At(in.inner))));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(structtest::Values(row), (std::vector<int32>{100, 200, 300, 400})) << "the last row, with its size";
  for (UHandle x : {h, o, row}) DSDisposeHandle(x);
}

// Rows indexed out of a loop join into an array of one more dimension:
// each dimension as long as the longest row in it, every place no row
// fills cleared, a null row an empty one. Rows, planes and blocks, For and
// While Loops (the While Loop's rows grow past 16, 32, 64, 128 and then
// by 64), no iterations; each loop runs twice, the second run over the
// first run's output and rows.
TEST_F(Loops, RowsIndexedOutJoinIntoArraysOfAnyDimensionCount) {
  using Rows = std::vector<std::pair<std::vector<int32>, std::vector<int32>>>;  // dims (none: null), values
  struct Case {
    const char *what, *outType, *rowType;
    int32 cls;
    Rows rows;
    std::vector<int32> dims, values;
  };
  std::vector<Case> cases = {
      {"rows of 3, 1, none and 2",
       "[2]i32",
       "[1]i32",
       kClassForLoop,
       {{{3}, {1, 2, 3}}, {{1}, {4}}, {{}, {}}, {{2}, {5, 6}}},
       {4, 3},
       {1, 2, 3, 4, 0, 0, 0, 0, 0, 5, 6, 0}},
      {"planes of 2 x 3 and 1 x 4",
       "[3]i32",
       "[2]i32",
       kClassForLoop,
       {{{2, 3}, {1, 2, 3, 4, 5, 6}}, {{1, 4}, {7, 8, 9, 10}}},
       {2, 2, 4},
       {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 10, 0, 0, 0, 0}},
      {"blocks of 1 x 2 x 2 and 2 x 1 x 3",
       "[4]i32",
       "[3]i32",
       kClassForLoop,
       {{{1, 2, 2}, {1, 2, 3, 4}}, {{2, 1, 3}, {5, 6, 7, 8, 9, 10}}},
       {2, 2, 2, 3},
       {1, 2, 0, 3, 4, 0, 0, 0, 0, 0, 0, 0, 5, 6, 7, 0, 0, 0, 8, 9, 10, 0, 0, 0}},
      {"no iterations", "[2]i32", "[1]i32", kClassForLoop, {}, {0, 0}, {}},
      {"rows of 2 and 0 in a While Loop",
       "[2]i32",
       "[1]i32",
       kClassWhileLoop,
       {{{2}, {7, 8}}, {{0}, {}}},
       {2, 2},
       {7, 8, 0, 0}},
  };
  Case many{"200 rows in a While Loop", "[2]i32", "[1]i32", kClassWhileLoop, {}, {200, 3}, {}};
  for (int32 i = 0; i < 200; ++i) {
    many.rows.push_back(i == 150 ? Rows::value_type{{3}, {1, 2, 3}} : Rows::value_type{{1}, {i}});
    for (int32 k = 0; k < 3; ++k) many.values.push_back(i == 150 ? k + 1 : k == 0 ? i : 0);
  }
  cases.push_back(many);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int32> table;
    for (const auto &[dims, values] : c.rows)
      table.push_back(dims.empty() ? 0 : int32(reinterpret_cast<intptr_t>(structtest::Array(dims, values))));
    table.push_back(0);
    RowsLoop r = MakeRowsLoop(c.cls, c.outType, c.rowType, table, int32(c.rows.size()));
    auto run = Generate();
    ASSERT_TRUE(run->proc.ok()) << std::hex << run->proc.errors();
    structtest::Image img;
    Prepare(img);
    const int32 n = int32(c.dims.size());
    for (int32 round = 0; round < 2; ++round) {
      img.At(At(r.loop.end)) = int32(c.rows.size());
      run->proc.Run(img.ptr());
      UHandle o = HandleAt(img, r.out.dco);
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(Dims(o, n), c.dims) << round;
      EXPECT_EQ(structtest::Values(o, n), c.values) << round;
      UHandle rows = reinterpret_cast<UHandle>(intptr_t(img.At(RowsAt(r.out))));
      ASSERT_NE(rows, nullptr);
      EXPECT_EQ(DSGetHandleSize(rows), 4) << "the rows are freed, their collection left empty";
    }
    DSDisposeHandle(HandleAt(img, r.out.dco));
    DSDisposeHandle(reinterpret_cast<UHandle>(intptr_t(img.At(RowsAt(r.out)))));
    for (int32 h : table)
      if (h) DSDisposeHandle(reinterpret_cast<UHandle>(intptr_t(h)));
    Forget(r.loop);
  }
}

// An output of fixed sizes keeps them: longer rows are cut to the fixed
// row size, iterations past the fixed count store nothing, and rows a
// short run did not reach stay cleared.
TEST_F(Loops, AFixedSizeOutputOfRowsKeepsItsSizes) {
  std::vector<int32> table;
  for (const std::vector<int32> &v : {std::vector<int32>{1, 2, 3}, {4}, {7, 8}, {9, 9}, {9, 9}})
    table.push_back(int32(reinterpret_cast<intptr_t>(structtest::Array({int32(v.size())}, v))));
  RowsLoop r = MakeRowsLoop(kClassForLoop, "[2]i32", "[1]i32", table, 5);
  tdtest::Bytes fixed = tdtest::TD("[2]i32");
  kx::TDPut32(fixed.data() + 6, int32(0x80000003u));
  kx::TDPut32(fixed.data() + 10, int32(0x80000002u));
  kx::ObjRec<DataControllerRec>(H(), r.out.dco)->typeDesc = TMAddTypeDesc(v_.fp, fixed.data());
  auto run = Generate();
  ASSERT_TRUE(run->proc.ok()) << std::hex << run->proc.errors();
  const struct {
    int32 count;
    std::vector<int32> values;
  } rows[] = {{5, {1, 2, 4, 0, 7, 8}}, {1, {1, 2, 0, 0, 0, 0}}, {0, {0, 0, 0, 0, 0, 0}}};
  structtest::Image img;
  Prepare(img);
  for (const auto &k : rows) {
    img.At(At(r.loop.end)) = k.count;
    run->proc.Run(img.ptr());
    UHandle o = HandleAt(img, r.out.dco);
    EXPECT_EQ(Dims(o, 2), (std::vector<int32>{3, 2})) << k.count;
    EXPECT_EQ(structtest::Values(o, 2), k.values) << k.count;
  }
  DSDisposeHandle(HandleAt(img, r.out.dco));
  DSDisposeHandle(reinterpret_cast<UHandle>(intptr_t(img.At(RowsAt(r.out)))));
  for (int32 h : table) DSDisposeHandle(reinterpret_cast<UHandle>(intptr_t(h)));
}

namespace strs {
using Texts = std::vector<std::string>;
UHandle Row(const Texts &t, std::vector<int32> dims = {}) {
  if (dims.empty()) dims = {int32(t.size())};
  const int32 first = 4 * int32(dims.size());
  UHandle h = DSNewHClr(first + 4 * int32(t.size()));
  for (size_t i = 0; i < dims.size(); ++i) reinterpret_cast<int32 *>(*h)[i] = dims[i];
  for (size_t i = 0; i < t.size(); ++i) {
    UHandle s = DSNewHClr(4 + int32(t[i].size()));
    *reinterpret_cast<int32 *>(*s) = int32(t[i].size());
    std::memcpy(*s + 4, t[i].data(), t[i].size());
    reinterpret_cast<UHandle *>(*h + first)[i] = s;
  }
  return h;
}
Texts Read(UHandle h, int32 dims) {
  Texts out;
  for (int32 v : structtest::Values(h, dims)) {
    UHandle s = reinterpret_cast<UHandle>(intptr_t(v));
    out.push_back(s ? std::string(reinterpret_cast<char *>(*s + 4), size_t(*reinterpret_cast<int32 *>(*s))) : "");
  }
  return out;
}
void Free(UHandle h, const char *type) {
  const tdtest::Bytes td = tdtest::TD(type);
  DeflateData(td.data(), &h, &h + 1);
}
}  // namespace strs

// Rows of texts: each text moves into the output once (no text shared,
// none lost), places no row fills are empty texts. A two-dimensional
// array of texts indexed in copies each row's texts into the loop's row,
// and indexed out again it comes back whole.
TEST_F(Loops, RowsOfTextsMoveIntoTheOutputAndComeBackWhole) {
  {
    std::vector<int32> table = {int32(reinterpret_cast<intptr_t>(strs::Row({"a", "bc"}))),
                                int32(reinterpret_cast<intptr_t>(strs::Row({"def"})))};
    RowsLoop r = MakeRowsLoop(kClassForLoop, "[2]s", "[1]s", table, 2);
    Typed(r.out.dco);
    Typed(OutDCO(r.pick));
    auto run = Generate();
    ASSERT_TRUE(run->proc.ok()) << std::hex << run->proc.errors();
    structtest::Image img;
    Prepare(img);
    for (int32 round = 0; round < 2; ++round) {
      img.At(At(r.loop.end)) = 2;
      run->proc.Run(img.ptr());
      UHandle o = HandleAt(img, r.out.dco);
      EXPECT_EQ(Dims(o, 2), (std::vector<int32>{2, 2}));
      EXPECT_EQ(strs::Read(o, 2), (strs::Texts{"a", "bc", "def", ""}));
      EXPECT_EQ(strs::Read(reinterpret_cast<UHandle>(intptr_t(table[0])), 1), (strs::Texts{"a", "bc"}));
    }
    strs::Free(HandleAt(img, r.out.dco), "[2]s");
    DSDisposeHandle(reinterpret_cast<UHandle>(intptr_t(img.At(RowsAt(r.out)))));
    for (int32 h : table) strs::Free(reinterpret_cast<UHandle>(intptr_t(h)), "[1]s");
    Forget(r.loop);
  }
  Loop l = MakeLoop(kClassForLoop);
  const Tunnel in = MakeTunnel(l, "[2]s", "[1]s", false);
  const Tunnel out = MakeTunnel(l, "[2]s", "[1]s", true);
  for (int32 dco : {in.dco, in.inner, out.dco}) Typed(dco);
  FeedOuter(in.dco);
  Drain(out.dco);
  l.body->Wire(Inner(in.dco), {Inner(out.dco)});
  auto run = Generate();
  ASSERT_TRUE(run->proc.ok()) << std::hex << run->proc.errors();
  structtest::Image img;
  Prepare(img);
  UHandle h = strs::Row({"x", "", "yz", "w", "uv", "t"}, {3, 2});
  Handle(img, in.dco, h);
  run->proc.Run(img.ptr());
  UHandle o = HandleAt(img, out.dco);
  EXPECT_EQ(Dims(o, 2), (std::vector<int32>{3, 2}));
  EXPECT_EQ(strs::Read(o, 2), (strs::Texts{"x", "", "yz", "w", "uv", "t"}));
  EXPECT_EQ(strs::Read(h, 2), (strs::Texts{"x", "", "yz", "w", "uv", "t"})) << "the input is untouched";
  UHandle row = reinterpret_cast<UHandle>(intptr_t(img.At(At(in.inner))));
  EXPECT_EQ(strs::Read(row, 1), (strs::Texts{"uv", "t"})) << "the last row, copied";
  for (auto [x, type] : {std::pair{h, "[2]s"}, {o, "[2]s"}, {row, "[1]s"}}) strs::Free(x, type);
  DSDisposeHandle(reinterpret_cast<UHandle>(intptr_t(img.At(RowsAt(out)))));
}

// Planes of 16,384 x 1 and 1 x 16,384 join into 2 x 16,384 x 16,384
// elements, more than an array holds: the count comes from the engine's
// count routine and the loop leaves through its error exit (before, the
// count wrapped, the output was sized to the wrapped count and rows were
// copied past its end). The next run frees the rows the failed one left
// and joins its own.
TEST_F(Loops, AJoinTooLargeForAnArrayLeavesThroughTheErrorExit) {
  std::vector<int32> table = {int32(reinterpret_cast<intptr_t>(structtest::Array({16384, 1}, std::vector<int32>(16384, 1)))),
                              int32(reinterpret_cast<intptr_t>(structtest::Array({1, 16384}, std::vector<int32>(16384, 2))))};
  RowsLoop r = MakeRowsLoop(kClassForLoop, "[3]i32", "[2]i32", table, 2);
  auto run = GenerateCatching();
  ASSERT_TRUE(run->proc.ok()) << std::hex << run->proc.errors();
  structtest::Image img;
  Prepare(img);
  img.At(At(r.loop.end)) = 2;
  img.At(error_) = -1;
  run->proc.Run(img.ptr());
  EXPECT_EQ(img.At(error_), mFullErr);
  img.At(At(r.loop.end)) = 1;
  img.At(error_) = -1;
  run->proc.Run(img.ptr());
  EXPECT_EQ(img.At(error_), 0);
  UHandle o = HandleAt(img, r.out.dco);
  EXPECT_EQ(Dims(o, 3), (std::vector<int32>{1, 16384, 1}));
  EXPECT_EQ(structtest::Values(o, 3), std::vector<int32>(16384, 1));
  DSDisposeHandle(o);
  DSDisposeHandle(reinterpret_cast<UHandle>(intptr_t(img.At(RowsAt(r.out)))));
  for (int32 h : table) DSDisposeHandle(reinterpret_cast<UHandle>(intptr_t(h)));
}

// Rows that cannot be indexed are refused with a compiler error: of a view
// of more than one dimension (nothing in the engine makes one), or read in
// place; an output of rows whose size slot names no block of rows is a
// failed check, and so is a loop read from a file whose lists hold objects
// of other classes.
TEST_F(Loops, RowsThatCannotBeIndexedAndDamagedLoopsAreRefused) {
  const auto refused = [&] {
    kx::ClearRaisedFailures();
    const cgtest::Emitted e = cgtest::Emit([&] {
      GenState().ctx = &c_;
      GenStructureDiagram(H(), d_.obj, 0);
      GenDefineLabel(kLabelDiagramEnd);
    });
    kx::ClearRaisedFailures();
    return (e.errors & kGenErrReported) != 0;
  };
  Loop l = MakeLoop(kClassForLoop);
  const Tunnel out = MakeTunnel(l, "[2]i32", "[1]i32", true);
  Drain(out.dco);
  const int32 n = Node(*l.body, {Op::Mark, 1}, v_.Type("[1]i32"));
  l.body->Wire(OutTerm(n), {Inner(out.dco)});
  ASSERT_FALSE(refused()) << "rows indexed out";
  const int32 block = kxtp::W(H(), out.inner, 28);
  for (int32 damaged : {6, block + 10, 0x7FFFFF00}) {
    kxtp::SetW(H(), out.inner, 28, damaged);
    EXPECT_TRUE(refused()) << "the rows' block named at " << damaged;
  }
  kxtp::SetW(H(), out.inner, 28, block);
  ASSERT_FALSE(refused());
  for (bool view : {true, false}) {
    const Tunnel in = MakeTunnel(l, "[2]i32", "[1]i32", false, true, !view);
    if (view) {
      tdtest::Bytes td = tdtest::TD("[2]i32");
      td[2] = uInt8(kTDArrayView);
      kx::ObjRec<DataControllerRec>(H(), in.dco)->typeDesc = TMAddTypeDesc(v_.fp, td.data());
    }
    FeedOuter(in.dco);
    Use(l, in.dco);
    EXPECT_TRUE(refused()) << (view ? "a view of rows" : "rows read in place");
    ObjListRemove(H(), kxtp::W(H(), l.node, kStructTunnelList), in.dco);
  }
  ObjListRemove(H(), kxtp::W(H(), l.node, kStructTunnelList), out.dco);
  ASSERT_FALSE(refused());
  const int32 stranger = Controller(kClassSequenceTunnel, v_.Type("i32"), l.node, {l.body->self, l.node});
  diagbuild::Append(H(), l.node, kStructTunnelList, stranger);
  EXPECT_TRUE(refused()) << "a tunnel of another class";
  ObjListRemove(H(), kxtp::W(H(), l.node, kStructTunnelList), stranger);
  kxtp::SetW(H(), l.node, kLoopEndDCO, stranger);
  EXPECT_TRUE(refused()) << "a count controller of another class";
}

// A Sequence local written in one frame is read in the next.
TEST_F(Loops, SequenceLocalsPassFromFrameToFrame) {
  const int32 seq = d_.Node(kClassSequence);
  diagbuild::Diagram f0(H(), seq), f1(H(), seq);
  const int32 local = Controller(kClassSequenceLocal, v_.Type("i32"), seq, {f0.self, f1.self}, kDCOOutput, 4);
  Node(f0, {Op::Store, 5, 0, 0, local});
  const int32 result = Counter();
  Node(f1, {Op::Add, 10, local, 0, result});
  auto run = Generate();
  ASSERT_TRUE(run->proc.ok());
  structtest::Image img;
  Prepare(img);
  run->proc.Run(img.ptr());
  EXPECT_EQ(img.At(At(result)), 15);
}

}  // namespace

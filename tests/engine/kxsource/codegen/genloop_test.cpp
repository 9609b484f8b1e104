// For Loops and While Loops built as the editor leaves them and run: the
// count from the count terminal and the indexed inputs, indexing in and
// out with a shift register, zero iterations, stacked shift registers, a
// While Loop's growing output seen at every iteration, reads past an
// input's end, rows of a two-dimensional input, and Sequence locals.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "failurelog.h"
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
    const int32 slots = Block(8);
    kxtp::SetW(H(), t.inner, 24, slots);
    kxtp::SetW(H(), t.inner, 28, slots + 4);
    Place(t.inner, 8);
    return t;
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

// Auto-indexed outputs of rows are refused with a compiler error; a loop
// read from a file whose lists hold objects of other classes is refused.
TEST_F(Loops, MultiDimensionalOutputsAndDamagedLoopsAreRefused) {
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
  EXPECT_TRUE(refused()) << "rows indexed out";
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

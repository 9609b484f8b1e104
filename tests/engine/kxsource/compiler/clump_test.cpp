// Scheduling, clumping and the in-place decisions on hand-built diagrams:
// the clump sets, the worked examples with their list orders, fire-count
// repair, a writer on a branched wire, chain compression, the connector
// pane's modification words, and a second compile giving the same result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compilerenv.h"
#include "diagbuild.h"
#include "failurelog.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxclump.h"
#include "kxcompiler.h"
#include "kxcompilerwiring.h"
#include "kxinstr.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxpanel.h"
#include "kxprim.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"
#include "mgdebug.h"
#include "mgimage.h"
#include "panelbuild.h"
#include "vibuilder.h"

namespace {

using diagbuild::Diagram;

// Registration happens while this variable is initialised, before the tests run, and the test
// framework takes ownership of the environment. InstallCompilerWiring is handed over here, and the
// test that calls clumpVI through CompilerHooks() relies on the hook being filled in by then.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new CompilerEnv(InstallCompilerWiring));

// Builds a list in the memory layout of CompList: two header words, capacity and count, then the
// entries, which is why capacity + 2 words are reserved. The static store keeps each buffer until
// the process ends, and growing the outer vector moves the inner vectors without moving their
// buffers, so lists returned earlier stay valid. The caller must keep words within capacity, since
// nothing here checks it.
CompList *Set(std::vector<int32> words, int32 capacity = 4) {
  static std::vector<std::vector<int32>> keep;
  keep.push_back(std::vector<int32>(size_t(capacity) + 2, 0));
  auto *s = reinterpret_cast<CompList *>(keep.back().data());
  s->capacity = capacity;
  s->count = int32(words.size());
  for (size_t i = 0; i < words.size(); ++i) s->entries[i] = words[i];
  return s;
}

TEST(ClumpSets, OperationsAsATable) {
  struct Case {
    std::vector<int32> a, b;
    bool equal, properSubsetBofA, plusOneBit;
  };
  // The relations are directed: the subset column asks whether b lies properly inside a, and the
  // last column looks at the bits a has beyond b. For 7 against 1 the extra bits are 2 and 4, so
  // it is a superset but not one bit away. Equal sets pass the last check with no extra bit, and 1
  // against 2 passes although b has a bit that a lacks. A further word in a counts as extra bits,
  // while a difference in an earlier word fails.
  const Case cases[] = {
      {{0}, {0}, true, false, true},
      {{1}, {0}, false, true, true},
      {{3}, {1}, false, true, true},
      {{7}, {1}, false, true, false},   // two bits more
      {{1}, {2}, false, false, true},   // one other bit: a is cur plus one
      {{0, 1}, {0}, false, true, true},
      {{1, 1}, {1}, false, true, true},
      {{2, 1}, {1}, false, false, false},  // an earlier word differs
      {{1}, {1, 0}, false, false, false}, // b longer than a
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.a.size() << " words " << k.a[0]);
    CompList *a = Set(k.a), *b = Set(k.b);
    EXPECT_EQ(ClumpSetEqual(a, b), k.equal);
    EXPECT_EQ(ClumpSetProperSubset(a, b), k.properSubsetBofA);
    EXPECT_EQ(ClumpSetPlusOneBit(a, b), k.plusOneBit);
  }
}

TEST(ClumpSets, UnionLengthensAndRefusesPastCapacity) {
  CompileContext c;
  // The destination holds one word and has room for two. Joining {4, 8} gives 1 | 4 = 5 in the
  // first word and takes over 8 as the second, so the count grows to 2. The three-word source
  // below exceeds the capacity, and the count must then still be 2.
  CompList *dst = Set({1}, 2);
  EXPECT_TRUE(ClumpSetUnion(c, Set({4, 8}), dst));
  EXPECT_EQ(dst->count, 2);
  EXPECT_EQ(dst->entries[0], 5);
  EXPECT_EQ(dst->entries[1], 8);
  kx::SetDebugging(true);
  EXPECT_FALSE(ClumpSetUnion(c, Set({1, 2, 3}), dst));
  kx::SetDebugging(false);
  EXPECT_NE(c.errors, 0u);
  EXPECT_EQ(dst->count, 2);
}

TEST(SelectTunnels, OutputsTakeAnInputsBufferWhenInPlaceInAllOrSomeCases) {
  struct Case {
    const char *what;
    int32 cases, inputs;
    std::vector<std::vector<int32>> links;  // per output, per case: the input reused
    std::vector<int32> input;
    std::vector<bool> modified;
  };
  // In the row where more cases win, output 0 reuses the input in one case and output 1 in two, so
  // output 1 gets it, marked modified because case 0 does not link it. In the tie row both outputs
  // link in two cases, and output 1 wins because it links in case 0, where output 0 has -1.
  // Sharing one input between two outputs is accepted only when both link to it in each of the
  // three cases.
  const Case cases[] = {
      {"in place in 3 of 3", 3, 1, {{0, 0, 0}}, {0}, {false}},
      {"in place in 2 of 3", 3, 1, {{0, -1, 0}}, {0}, {true}},
      {"never in place", 3, 1, {{-1, -1, -1}}, {-1}, {false}},
      {"two tied outputs in every case share", 3, 1, {{0, 0, 0}, {0, 0, 0}}, {0, 0}, {false, false}},
      {"tied in 2 of 3: the first only", 3, 1, {{0, -1, 0}, {0, -1, 0}}, {0, -1}, {true, false}},
      {"more cases win", 3, 1, {{0, -1, -1}, {-1, 0, 0}}, {-1, 0}, {false, true}},
      {"earlier cases break a tie", 3, 1, {{-1, 0, 0}, {0, -1, 0}}, {-1, 0}, {false, true}},
      {"two inputs, one each", 2, 2, {{0, 0}, {1, 1}}, {0, 1}, {false, false}},
      {"no inputs", 2, 0, {{-1, -1}}, {-1}, {false}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const SelectTunnelChoice c = AssignSelectTunnels(k.cases, k.inputs, k.links);
    EXPECT_EQ(c.input, k.input);
    EXPECT_EQ(c.modified, k.modified);
  }
}

// A test builds a diagram in v_.bd, wires it, sets the fire counts and calls Compile, then
// inspects the node list, the clump records and the bookkeeping records. Those records belong to
// c_ and are reached through scratch words in the heaps, so they can be read only until the next
// Compile, or until EndMarks and DisposeBookkeeping run.
class Clump : public testing::Test {
 protected:
  // Failures recorded by earlier tests are dropped first, so that SaidLine searches only the lines
  // this test caused. The two types are made here for tests that stay on this VI; tests that swap
  // in a fresh one have to make their types again.
  void SetUp() override {
    kx::ClearRaisedFailures();
    kx::SetDebugging(true);
    Rec(v_.vi)->viType = kVITypeNormal;
    Rec(v_.vi)->execState = viIdle;
    i32_ = v_.Type("i32");
    arr_ = v_.Type("[1]i32");
  }
  // A test may stop early on a fatal assertion, so the clean-up cannot rely on its last lines.
  // EndMarks does nothing when no marks are open, which lets tests that have already ended them
  // pass through here as well.
  void TearDown() override {
    EndMarks();
    DisposeBookkeeping(c_);
    kx::SetDebugging(false);
  }
  // A plain node: inputs, then outputs.
  int32 Node(Diagram &d, int32 ins, int32 outs, int32 flags = 0, TypeID type = 0) {
    const int32 n = d.Node(kClassStandardNode);
    // Terminals are numbered in the order they are added, so the outputs start at index ins: for a
    // node with two inputs and one output, TermAt(n, 2) is the output. A type of 0 stands for
    // i32_, and one type applies to each terminal of the node.
    for (int32 i = 0; i < ins; ++i) d.Term(n, d.DCO(kClassBlockDiagDataController, type ? type : i32_));
    for (int32 i = 0; i < outs; ++i) d.Term(n, d.DCO(kClassBlockDiagDataController, type ? type : i32_, kDCOOutput));
    kx::OHeapWord(v_.bd, n) |= flags;
    return n;
  }
  // Fire counts as the editor keeps them: one per wired input.
  void SetFireCounts(Diagram &d) {
    const int32 list = kx::OHeapWord(v_.bd, d.obj + kDiagNodeList);
    for (int32 i = 0; i < ObjListCount(v_.bd, list); ++i) {
      const int32 node = ObjListEntry(v_.bd, list, i);
      // Entry 0 of the list is the diagram's self node, which starts at 1; the others start at 0,
      // and each terminal with direction 2 adds one. A node reading two wires therefore gets 2.
      // The direction depends on the wiring, so this has to be called after the last Wire, and
      // once for each diagram, because it walks a single node list.
      int16 sinks = i == 0 ? 1 : 0;
      const int32 terms = kx::OHeapWord(v_.bd, node + kNodeTermList);
      // A node without terminals has 0 in its list word, and the test of terms keeps that 0 from
      // being used as a list.
      for (int32 k = 0; terms && k < ObjListCount(v_.bd, terms); ++k)
        if (TypePropTermDir(v_.bd, ObjListEntry(v_.bd, terms, k)) == 2) sinks++;
      std::memcpy(*v_.bd + node + kNodeFireCount, &sinks, 2);
    }
  }
  // The scratch words hold the compile's records from the marks' start, as
  // in the driver, until the next compile.
  void EndMarks() {
    if (!marked_) return;
    EndOHeapMarks(v_.fp);
    EndOHeapMarks(v_.bd);
    marked_ = false;
  }
  // Runs the scheduler alone, without the rest of the compile driver. The old tables are disposed
  // of before c_ is overwritten, because c_ is what refers to them. Marks are opened before the
  // bookkeeping is set up, and the context is made active before ClumpVI runs. The tests judge the
  // outcome by c_.errors rather than by the returned value.
  int32 Compile() {
    EndMarks();
    BeginOHeapMarks(v_.fp, 2);
    BeginOHeapMarks(v_.bd, 2);
    marked_ = true;
    DisposeBookkeeping(c_);
    c_ = CompileContext{};
    c_.vi = v_.vi;
    EXPECT_EQ(InitBookkeeping(c_, v_.vi), 0);
    ActiveCompileScope scope(c_);
    const int32 result = ClumpVI(c_, v_.vi);
    // Every compile of the suite is replayed against its schedule.
    std::string why;
    // The replay is skipped after a failed compile: a diagram with a cycle, for example, has no
    // complete schedule to check. On a mismatch the text in why becomes part of the test's
    // message.
    if (!c_.errors) {
      EXPECT_TRUE(VerifyInplaceSchedule(c_, v_.vi, &why)) << why;
    }
    return result;
  }
  std::vector<int32> Order(const Diagram &d) {
    std::vector<int32> out;
    const int32 list = kx::OHeapWord(v_.bd, d.obj + kDiagNodeList);
    for (int32 i = 0; i < ObjListCount(v_.bd, list); ++i) out.push_back(ObjListEntry(v_.bd, list, i));
    return out;
  }
  // The word 8 bytes before the diagram object holds the address of a list whose entries are
  // themselves addresses of clump records, and 0 means there is no list. The records are copied
  // out by value, so a result can still be compared after another Compile has disposed of the
  // originals.
  std::vector<ClumpRec> Clumps(const Diagram &d) {
    std::vector<ClumpRec> out;
    auto *l = reinterpret_cast<CompList *>(intptr_t(kx::OHeapWord(v_.bd, d.obj - 8)));
    if (!l) return out;
    for (int32 i = 0; i < l->count; ++i) out.push_back(*reinterpret_cast<ClumpRec *>(intptr_t(l->entries[i])));
    return out;
  }
  // Looks only among controllers of the block diagram heap. A controller offset from the front
  // panel heap needs DCOBookkeepRec with that heap, as the panel tests do.
  BookkeepRec *RecOf(int32 dco) { return DCOBookkeepRec(c_, v_.bd, dco); }
  bool SaidLine(const std::string &text) {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::DebugLine && f.text.find(text) != std::string::npos) return true;
    return false;
  }

  paneltest::VI v_;
  CompileContext c_;
  bool marked_ = false;
  TypeID i32_ = 0, arr_ = 0;
};

// A reads the boundary, B reads A: with or without a break bit on A, one
// clump with every count 0 (the break node's clump folds into the first).
TEST_F(Clump, NodeChainsWithoutOrWithABreakNodeAreOneClump) {
  for (int32 flags : {0, int32(kNodeBreakLoop)}) {
    SCOPED_TRACE(flags);
    paneltest::VI fresh;
    // The handles of the new VI are swapped into v_, so that Node, Compile and the other helpers
    // work on an empty diagram in each round. They are swapped back at the end of the round, after
    // EndMarks and DisposeBookkeeping, because EndMarks acts on whichever heaps v_ holds at that
    // moment. The types are made again since they were created through the other VI.
    std::swap(v_.vi, fresh.vi), std::swap(v_.fp, fresh.fp), std::swap(v_.bd, fresh.bd);
    Rec(v_.vi)->execState = viIdle;
    i32_ = v_.Type("i32");
    Diagram d(v_.bd);
    const int32 a = Node(d, 1, 1, flags), b = Node(d, 1, 0);
    d.Wire(d.Source(i32_), {d.TermAt(a, 0)});
    d.Wire(d.TermAt(a, 1), {d.TermAt(b, 0)});
    SetFireCounts(d);
    Compile();
    EXPECT_EQ(c_.errors, 0u);
    EXPECT_EQ(Order(d), (std::vector<int32>{d.self, a, b}));
    const std::vector<ClumpRec> cl = Clumps(d);
    ASSERT_EQ(cl.size(), 1u);
    EXPECT_EQ((std::vector<int16>{cl[0].firstNode, cl[0].lastNode, cl[0].nTriggers, cl[0].fireCount}),
              (std::vector<int16>{0, 0, 0, 0}));
    EndMarks();
    DisposeBookkeeping(c_);
    std::swap(v_.vi, fresh.vi), std::swap(v_.fp, fresh.fp), std::swap(v_.bd, fresh.bd);
  }
}

TEST_F(Clump, TwoBreakNodesJoinedByOneReaderMakeThreeClumpsTheFirstWrapped) {
  Diagram d(v_.bd);
  const int32 a1 = Node(d, 1, 1, kNodeBreakLoop), a2 = Node(d, 1, 1, kNodeBreakLoop), cn = Node(d, 2, 0);
  d.Wire(d.Source(i32_), {d.TermAt(a1, 0), d.TermAt(a2, 0)});
  d.Wire(d.TermAt(a1, 1), {d.TermAt(cn, 0)});
  d.Wire(d.TermAt(a2, 1), {d.TermAt(cn, 1)});
  SetFireCounts(d);
  Compile();
  EXPECT_EQ(c_.errors, 0u);
  EXPECT_EQ(Order(d), (std::vector<int32>{d.self, a1, a2, cn}));
  const std::vector<ClumpRec> cl = Clumps(d);
  // Clump records refer to positions in the order checked above: self 0, a1 1, a2 2, cn 3. The
  // first clump starts at 3 and wraps to 0, so its last node is numbered below its first, and a
  // loop running simply from first to last would miss it. Its two triggers match the two break
  // nodes that cn reads.
  ASSERT_EQ(cl.size(), 3u);
  // The merged clump: C's node, then round to the SelfRefNode.
  EXPECT_EQ(cl[0].firstNode, 3);
  EXPECT_EQ(cl[0].lastNode, 0);
  EXPECT_LT(cl[0].lastNode, cl[0].firstNode);
  EXPECT_EQ(cl[0].nTriggers, 2);
  EXPECT_EQ(cl[0].fireCount, 2);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(cl[size_t(i)].firstNode, i);
    EXPECT_EQ(cl[size_t(i)].lastNode, i);
    EXPECT_EQ(cl[size_t(i)].nTriggers, 1);
    EXPECT_EQ(cl[size_t(i)].fireCount, 1);
  }
  // The SelfRefNode's trigger list fires A1 and A2, in that order.
  auto *tl = reinterpret_cast<CompList *>(intptr_t(kx::OHeapWord(v_.bd, d.self - 8)));
  // Trigger entries are compared with the clump number stored in each node, not with the node's
  // offset. Their order follows the node order a1, a2.
  ASSERT_EQ(tl->count, 2);
  EXPECT_EQ(tl->entries[0], kx::OHeapWord(v_.bd, a1 + kNodeClumpNum));
  EXPECT_EQ(tl->entries[1], kx::OHeapWord(v_.bd, a2 + kNodeClumpNum));
}

TEST_F(Clump, StaleFireCountIsReportedAndCorrected) {
  Diagram d(v_.bd);
  const int32 a = Node(d, 1, 0);
  d.Wire(d.Source(i32_), {d.TermAt(a, 0)});
  SetFireCounts(d);
  // The wrong count is written after SetFireCounts has stored the right one, 1 for the single
  // wired input. The compile must log both numbers, store 1 again and go on without an error, so
  // the node is still scheduled.
  const int16 stale = 3;
  std::memcpy(*v_.bd + a + kNodeFireCount, &stale, 2);
  Compile();
  EXPECT_EQ(c_.errors, 0u);
  EXPECT_TRUE(SaidLine("Node terminals not consistent with firecount!"));
  EXPECT_TRUE(SaidLine("\t\tfirecount = 3, sink terminals = 1"));
  int16 fire = 0;
  std::memcpy(&fire, *v_.bd + a + kNodeFireCount, 2);
  EXPECT_EQ(fire, 1);
  EXPECT_EQ(Order(d), (std::vector<int32>{d.self, a}));
}

// Readers of one array wire; the middle one writes into its input.
TEST_F(Clump, WriterOnABranchedArrayWireRunsAfterTheOtherReadersAndTakesTheBuffer) {
  Diagram d(v_.bd);
  const int32 src = Node(d, 0, 1, 0, arr_);
  const int32 r1 = Node(d, 1, 0, 0, arr_);
  const int32 w = d.Node(kClassFunction);
  // The lending flag on this parameter is what makes w a writer of its input. On the wire w sits
  // between the two plain readers, so the expected order, with r2 ahead of w, shows that the
  // scheduler held it back rather than following the wire.
  const int32 win = d.DCO(kClassParameter, arr_, kDCOLends);
  d.Term(w, win);
  const int32 r2 = Node(d, 1, 0, 0, arr_);
  d.Wire(d.TermAt(src, 0), {d.TermAt(r1, 0), d.TermAt(w, 0), d.TermAt(r2, 0)});
  SetFireCounts(d);
  Compile();
  EXPECT_EQ(c_.errors, 0u);
  EXPECT_EQ(Order(d), (std::vector<int32>{d.self, src, r1, r2, w}));
  const BookkeepRec *in = RecOf(win);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->inplaceDCO, d.DCOAt(src, 0));
  EXPECT_EQ(RecOf(d.DCOAt(src, 0))->useCount, 0);
  // The write mark moved to the source: its buffer is written in place.
  EXPECT_TRUE(RecOf(d.DCOAt(src, 0))->flags & kBKWritesInput);
  // The replay catches the writer moved before a reader of the old value.
  const int32 list = kx::OHeapWord(v_.bd, d.obj + kDiagNodeList);
  // List entries are 4 bytes each and begin 4 bytes after the list's start, so these are positions
  // 3 and 4, holding r2 and w. After the swap w overwrites the array before r2 has read it, while
  // the bookkeeping still says that w took the buffer.
  std::swap(kx::OHeapWord(v_.bd, list + 4 + 4 * 3), kx::OHeapWord(v_.bd, list + 4 + 4 * 4));
  std::string why;
  EXPECT_FALSE(VerifyInplaceSchedule(c_, v_.vi, &why));
  EXPECT_NE(why.find("after node " + std::to_string(w)), std::string::npos) << why;
}

// The writer scheduled first (the other readers wait for another node)
// must not take the buffer: later readers still read it.
TEST_F(Clump, WriterScheduledBeforeOtherReadersGetsNoLink) {
  Diagram d(v_.bd);
  const int32 src = Node(d, 0, 1, 0, arr_);
  const int32 gate = Node(d, 0, 1);
  const int32 w = d.Node(kClassFunction);
  const int32 win = d.DCO(kClassParameter, arr_, kDCOLends);
  d.Term(w, win);
  // Node gives both inputs the array type. The second one is changed to i32 below, because it is
  // wired to the gate, whose output is an i32.
  const int32 r = Node(d, 2, 0, 0, arr_);
  d.Wire(d.TermAt(src, 0), {d.TermAt(w, 0), d.TermAt(r, 0)});
  // r also waits for the gate's output.
  kx::ObjRec<DataControllerRec>(v_.bd, d.DCOAt(r, 1))->typeDesc = i32_;
  d.Wire(d.TermAt(gate, 0), {d.TermAt(r, 1)});
  kx::OHeapWord(v_.bd, gate) |= 0;  // plain
  SetFireCounts(d);
  Compile();
  EXPECT_EQ(c_.errors, 0u);
  const std::vector<int32> order = Order(d);
  ASSERT_EQ(order.size(), 5u);
  // The test does not fix which of the two nodes runs first. It ties the decision to the order
  // instead: w may be linked to the source's buffer exactly when it comes after r, and a link
  // given to an earlier w fails just as a missing link for a later one does.
  EXPECT_EQ(RecOf(win)->inplaceDCO == d.DCOAt(src, 0),
            std::find(order.begin(), order.end(), w) > std::find(order.begin(), order.end(), r));
}

TEST_F(Clump, InplaceRootCompressesTheChain) {
  Diagram d(v_.bd);
  const int32 a = d.DCO(kClassBlockDiagDataController, i32_), b = d.DCO(kClassBlockDiagDataController, i32_),
              cc = d.DCO(kClassBlockDiagDataController, i32_);
  // The tables are sized by hand here, with room for three diagram controllers, so that the links
  // can be set directly without a schedule.
  c_ = CompileContext{};
  c_.bk.counts.bdDCOs = 3;
  ASSERT_EQ(SizeBookkeeping(c_), 0);
  ActiveCompileScope scope(c_);
  BookkeepRec *ra = MakeBookkeepRec(c_, v_.bd, a), *rb = MakeBookkeepRec(c_, v_.bd, b);
  MakeBookkeepRec(c_, v_.bd, cc);
  // A link consists of a heap and a controller offset, so both have to be filled in. The record of
  // cc gets neither, which makes it the end of the chain a, b, cc. The lookup from a must return
  // cc and also shorten the chain, leaving a linked straight to cc.
  ra->inplaceHeap = rb->inplaceHeap = v_.bd;
  ra->inplaceDCO = b;
  rb->inplaceDCO = cc;
  OHeap rh = nullptr;
  int32 root = 0;
  InplaceRoot(v_.bd, a, &rh, &root);
  EXPECT_EQ(root, cc);
  EXPECT_EQ(ra->inplaceDCO, cc);
  EXPECT_EQ(rb->inplaceDCO, cc);
  // A circle fails the compile instead of looping.
  RecOf(cc)->inplaceHeap = v_.bd;
  // The first lookup already made a point directly at cc, so this link closes a circle of two
  // steps, a to cc and back to a. The call must come back and report through c_.errors, hence no
  // root is checked afterwards.
  RecOf(cc)->inplaceDCO = a;
  InplaceRoot(v_.bd, a, &rh, &root);
  EXPECT_NE(c_.errors, 0u);
}

TEST_F(Clump, CompilingTwiceGivesTheSameOrderAndClumps) {
  Diagram d(v_.bd);
  const int32 a1 = Node(d, 1, 1, kNodeBreakLoop), a2 = Node(d, 1, 1, kNodeBreakLoop), cn = Node(d, 2, 1),
              e = Node(d, 1, 0);
  d.Wire(d.Source(i32_), {d.TermAt(a2, 0), d.TermAt(a1, 0)});
  d.Wire(d.TermAt(a1, 1), {d.TermAt(cn, 0)});
  d.Wire(d.TermAt(a2, 1), {d.TermAt(cn, 1)});
  d.Wire(d.TermAt(cn, 2), {d.TermAt(e, 0)});
  SetFireCounts(d);
  Compile();
  const std::vector<int32> order = Order(d);
  // The fields are copied into plain vectors because the second Compile disposes of the records of
  // the first. That second run starts from the node list as the first run left it, so the test
  // also shows that scheduling a list already in order changes nothing.
  std::vector<std::vector<int16>> first;
  for (const ClumpRec &r : Clumps(d)) first.push_back({r.firstNode, r.lastNode, r.nTriggers, r.fireCount});
  Compile();
  EXPECT_EQ(Order(d), order);
  std::vector<std::vector<int16>> second;
  for (const ClumpRec &r : Clumps(d)) second.push_back({r.firstNode, r.lastNode, r.nTriggers, r.fireCount});
  EXPECT_EQ(first, second);
  EXPECT_EQ(c_.errors, 0u);
}

TEST_F(Clump, UnscheduledNodeFailsTheCompileAndKeepsTheList) {
  Diagram d(v_.bd);
  // Each node has one wired input, fed by the other, so each waits for a count that cannot reach
  // zero. The failed compile must leave the node list complete and in the order it was built, with
  // neither node dropped.
  const int32 a = Node(d, 1, 1), b = Node(d, 1, 1);
  // A cycle: neither node ever becomes ready.
  d.Wire(d.TermAt(a, 1), {d.TermAt(b, 0)});
  d.Wire(d.TermAt(b, 1), {d.TermAt(a, 0)});
  SetFireCounts(d);
  Compile();
  EXPECT_NE(c_.errors, 0u);
  EXPECT_EQ(Order(d), (std::vector<int32>{d.self, a, b}));
}

// A panel: control on connector 2 wired straight to the indicator on 0.
TEST_F(Clump, ConnectorOutputSharingInputTwoGetsItsModsWord) {
  OHeap fp = v_.fp;
  const int32 panel = diagbuild::Make(fp, kClassFrontPanel);
  kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord) = panel;
  // Adds one controller with its display object to the panel. The panel's list holds the display
  // object, and the owner field of that object leads on to the controller, so both links are
  // needed for the controller to be found from the panel.
  auto panelDCO = [&](int16 conNum, bool indicator) {
    const int32 dco = diagbuild::Make(fp, kClassFPDataController);
    auto *r = kx::ObjRec<FrontPanelDataControllerRec>(fp, dco);
    r->conNum = conNum;
    r->dco.flags = indicator ? kDCOOutput : 0;
    r->dco.typeDesc = 0;
    const int32 ddo = diagbuild::Make(fp, kClassDataDisplayObject);
    kx::PartHdr(fp, ddo)->owner = dco;
    diagbuild::Append(fp, panel, kClusterDdoList, ddo);
    return dco;
  };
  const int32 ctl = panelDCO(2, false), ind = panelDCO(0, true);
  // The pane is laid out by hand: 16 bytes of header whose byte 15 holds the number of connectors,
  // then 16 bytes for each connector, 16 + 16 * 3 = 64 in all. The first word of a connector names
  // its controller, so the indicator goes to offset 16 for connector 0 and the control to 16 + 32
  // = 48 for connector 2. Connector 1 stays zero, which means it is unused.
  const int32 pane = NewOHeapObj(fp, 16 + 16 * 3, kClassConnectorPane);
  std::memset(*fp + pane, 0, 64);
  (*fp)[pane + 15] = 3;
  kx::OHeapWord(fp, pane + 16) = ind;
  kx::OHeapWord(fp, pane + 16 + 32) = ctl;
  kx::OHeapWord(fp, panel + kFPConPane) = pane;

  Diagram d(v_.bd);
  auto fpTerm = [&](int32 dco) {
    // The terminal lives in the diagram heap, but the controller it names is an offset in the
    // panel heap. It is appended to the self node's terminal list, since panel terminals belong to
    // the diagram's self node.
    const int32 t = diagbuild::Make(v_.bd, kClassFPTerminal);
    auto *r = kx::ObjRec<TerminalRec>(v_.bd, t);
    r->owner = d.self;
    r->dco = dco;
    diagbuild::Append(v_.bd, d.self, kNodeTermList, t);
    return t;
  };
  const int32 tc = fpTerm(ctl), ti = fpTerm(ind);
  d.Wire(tc, {ti});
  SetFireCounts(d);
  Compile();
  EXPECT_EQ(c_.errors, 0u);
  // The word is a 16-bit value 4 bytes into the connector's 16 bytes, so for connector 2 it lies
  // at 16 + 32 + 4 = 52. The value 0x402 expected for connector 0 is made of 0x400 for shared
  // storage and the index 2 in the low bits. The mask 0x6FF leaves out 0x100, checked on its own,
  // but includes 0x200, so it also demands that no write is recorded yet.
  auto mods = [&](int32 k) {
    int16 m = 0;
    std::memcpy(&m, *fp + pane + 16 + 16 * k + 4, 2);
    return m;
  };
  // Connector 0 (the indicator) shares connector 2's storage; 0x100 marks
  // an output.
  EXPECT_EQ(mods(0) & 0x6FF, 0x402);
  EXPECT_EQ(mods(0) & 0x100, 0x100);
  EXPECT_EQ(mods(2), 0);
  EXPECT_TRUE(DCOBookkeepRec(c_, fp, ind)->flags & kBKGenMark4);
  // An indicator that is written in place: 0x200.
  kx::ObjRec<DataControllerRec>(fp, ind)->flags |= 0x40;
  Compile();
  EXPECT_EQ(mods(0) & 0x200, 0x200);
}

// The engine's start joins the scheduler to the compile driver: its
// clumping step is ClumpVI.
TEST_F(Clump, TheStartedEngineClumpsThroughTheDriversStep) {
  ASSERT_NE(CompilerHooks().clumpVI, nullptr);
  Diagram d(v_.bd);
  const int32 a1 = Node(d, 1, 1, kNodeBreakLoop), a2 = Node(d, 1, 1, kNodeBreakLoop), cn = Node(d, 2, 0);
  d.Wire(d.Source(i32_), {d.TermAt(a1, 0), d.TermAt(a2, 0)});
  d.Wire(d.TermAt(a1, 1), {d.TermAt(cn, 0)});
  d.Wire(d.TermAt(a2, 1), {d.TermAt(cn, 1)});
  SetFireCounts(d);
  // Compile calls ClumpVI directly, so its preparation is repeated here and only the scheduling
  // step goes through the hook. Setting marked_ lets TearDown close the marks. The diagram has two
  // break nodes and a common reader, which must give three clumps by this route too.
  BeginOHeapMarks(v_.fp, 2);
  BeginOHeapMarks(v_.bd, 2);
  marked_ = true;
  c_ = CompileContext{};
  c_.vi = v_.vi;
  ASSERT_EQ(InitBookkeeping(c_, v_.vi), 0);
  {
    ActiveCompileScope scope(c_);
    CompilerHooks().clumpVI(c_, v_.vi);
  }
  EXPECT_EQ(c_.errors, 0u);
  EXPECT_EQ(Clumps(d).size(), 3u);
}

// A sub-VI call takes the callee's modification words; those read from a
// file that point outside the node are ignored and mark the caller.
std::vector<int16> gCalleeMods;
TEST_F(Clump, SubVICallReadsTheCalleesModsAndRefusesBadLinks) {
  struct Row {
    const char *what;
    std::vector<int16> mods;  // input 0, output 1
    bool linked, writes, badLink;
  };
  // In the first row 0x200 says that the callee writes input 0, and 0x400 with index 0 says that
  // output 1 reuses input 0. The node has only terminals 0 and 1, so 0x405 names a terminal 5 that
  // does not exist, and 0x401 makes the output name itself. A single word for two terminals is
  // refused as well.
  const Row rows[] = {
      {"output reuses input 0", {0x200, 0x400}, true, true, false},
      {"no reuse", {0, 0}, false, false, false},
      {"index past the terminals", {0, 0x405}, false, false, true},
      {"bit 0x80 set", {0, 0x480}, false, false, true},
      {"linked to itself", {0, 0x401}, false, false, true},
      {"fewer words than terminals", {0}, false, false, true},
  };
  const auto saved = CompilerHooks();
  // The replacement captures nothing and takes its words from the global, which each row sets
  // before compiling. It writes at most capacity words but returns the full number, so a callee
  // with too few words can be told from one whose words are zero. The saved copy of the hooks is
  // put back at the end, otherwise later tests would get these words too.
  CompilerHooks().subVIConnMods = [](OHeap, int32, int16 *mods, int32 capacity) {
    for (size_t i = 0; i < gCalleeMods.size() && int32(i) < capacity; ++i) mods[i] = gCalleeMods[i];
    return int32(gCalleeMods.size());
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    paneltest::VI fresh;
    std::swap(v_.vi, fresh.vi), std::swap(v_.fp, fresh.fp), std::swap(v_.bd, fresh.bd);
    Rec(v_.vi)->execState = viIdle;
    i32_ = v_.Type("i32");
    arr_ = v_.Type("[1]i32");
    Diagram d(v_.bd);
    const int32 src = Node(d, 0, 1, 0, arr_);
    const int32 call = d.Node(kClassSubVI);
    const int32 in = d.DCO(kClassBlockDiagDataController, arr_), out = d.DCO(kClassBlockDiagDataController, arr_, kDCOOutput);
    d.Term(call, in);
    d.Term(call, out);
    const int32 sink = Node(d, 1, 0, 0, arr_);
    d.Wire(d.TermAt(src, 0), {d.TermAt(call, 0)});
    d.Wire(d.TermAt(call, 1), {d.TermAt(sink, 0)});
    SetFireCounts(d);
    gCalleeMods = r.mods;
    Compile();
    // A bad link is not a compile error. The output is left without a link and the calling VI gets
    // the flag checked below, so the call still compiles but reuses nothing.
    EXPECT_EQ(c_.errors, 0u);
    EXPECT_EQ(RecOf(out)->inplaceDCO != 0, r.linked);
    EXPECT_EQ((Rec(v_.vi)->flags & kVIFlagBadSubVILink) != 0, r.badLink);
    // The call writes its input: the write mark moved to the source's buffer.
    EXPECT_EQ((RecOf(d.DCOAt(src, 0))->flags & kBKWritesInput) != 0, r.writes);
    EndMarks();
    DisposeBookkeeping(c_);
    std::swap(v_.vi, fresh.vi), std::swap(v_.fp, fresh.fp), std::swap(v_.bd, fresh.bd);
  }
  CompilerHooks() = saved;
}

// The kinds the structures ask of the controllers behind their tunnels.
TEST_F(Clump, ControllersAnswerTheirKinds) {
  auto kindOf = [&](int32 dco) {
    int32 kind = -1, agg = 0, count = 0;
    // The kind starts at -1, which is not an expected answer in the table, so a class that leaves
    // the message unanswered shows up as a failure instead of passing as kind 0.
    ObjSendCompKind(v_.bd, dco, &kind, &agg, &count);
    return kind;
  };
  auto make = [&](int32 cls, int32 flags = 0) {
    const int32 d = diagbuild::Make(v_.bd, cls);
    diagbuild::Word(v_.bd, d, 0) = flags;
    return d;
  };
  struct Row {
    int32 cls, flags, kind;
  };
  const Row rows[] = {
      {kClassBlockDiagDataController, 0, 0}, {kClassParameter, 0, 0},        {kClassDataController, 0, 1},
      {kClassBDConstant, 0, 1},              {kClassSequenceTunnel, 0, 2},   {kClassSequenceLocal, 0, 3},
      {kClassSelectTunnel, 0, 4},            {kClassCaseSelector, 0, 5},     {kClassLoopTunnel, 0, 6},
      {kClassLoopTunnel, 0x1000000, 7},      {kClassLoopCount, 0, 8},        {kClassShiftRegister44, 0, 11},
      {kClassLoopMax, 0, 12},                {kClassLoopTest, 0, 13},        {kClassInnerLoopTunnel, 0, 0},
  };
  for (const Row &r : rows) EXPECT_EQ(kindOf(make(r.cls, r.flags)), r.kind) << r.cls << " " << r.flags;
  // Left shift registers: 9 alone on their right register, 10 stacked.
  const int32 right = make(kClassShiftRegister44), l1 = make(kClassShiftRegister);
  // The link word is used in two ways: a left register stores the offset of its right register,
  // while the right register stores a list of its left ones. The kind of l1 depends on that list,
  // so l1 changes from 9 to 10 when l2 is appended, although nothing in l1 itself has changed.
  diagbuild::Word(v_.bd, l1, kSRLinks) = right;
  diagbuild::Append(v_.bd, right, kSRLinks, l1);
  EXPECT_EQ(kindOf(l1), 9);
  const int32 l2 = make(kClassShiftRegister);
  diagbuild::Word(v_.bd, l2, kSRLinks) = right;
  diagbuild::Append(v_.bd, right, kSRLinks, l2);
  EXPECT_EQ(kindOf(l1), 10);
}

// The records the controllers make for compilation, by class.
TEST_F(Clump, ControllersMakeTheirRecords) {
  struct Row {
    const char *what;
    int32 cls, flags;
    int16 dsw;
    bool output;
    uInt32 want;
  };
  // The expected value is the whole flag word, so an additional bit fails the row as surely as a
  // missing one. The coerced array builder's 0x6100 | 0x2000 is simply 0x6100, because that value
  // already contains 0x2000. The two loop tunnel rows show that the flag 0x400000 takes away the
  // 0x1000 a plain tunnel gets.
  const Row rows[] = {
      {"plain input", kClassBlockDiagDataController, 0, 0, false, 0},
      {"coerced input", kClassBlockDiagDataController, 0, kDSWCoerce, false, 0x6100},
      {"constant-marked input", kClassBlockDiagDataController, 0, kDSWConstant, false, 0x1000},
      {"loop count", kClassLoopCount, 0, 0, true, 0x1000},
      {"loop max", kClassLoopMax, 0, 0, false, 0x3100},
      {"case selector", kClassCaseSelector, 0, 0, false, 0x2000},
      {"coerced case selector", kClassCaseSelector, 0, kDSWCoerce, false, 0x6100},
      {"array builder coerced", kClassABuildDCO, 0, kDSWCoerce, false, 0x6100 | 0x2000},
      {"element replacer lending", kClassArrayEltReplacerDCO, kDCOLends, 0, false, 0x2000},
      {"loop tunnel in", kClassLoopTunnel, 0, 0, false, 0x1000},
      {"indexing loop tunnel in", kClassLoopTunnel, 0x400000, 0, false, 0},
  };
  c_ = CompileContext{};
  // The rows share one diagram and one set of tables, so the tables need room for the records of
  // the whole list of rows.
  c_.bk.counts.bdDCOs = 32;
  ASSERT_EQ(SizeBookkeeping(c_), 0);
  ActiveCompileScope scope(c_);
  Diagram d(v_.bd);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    const int32 n = d.Node(kClassStandardNode);
    const int32 dco = d.DCO(r.cls, i32_, r.flags | (r.output ? kDCOOutput : 0));
    kx::ObjRec<DataControllerRec>(v_.bd, dco)->dsw = r.dsw;
    const int32 t = d.Term(n, dco);
    // Wired, so that the terminal's direction is known.
    if (r.output) {
      d.Wire(t, {d.Sink(i32_)});
    } else {
      d.Wire(d.Source(i32_), {t});
    }
    // The message goes straight to the terminal without a compile, so the flags seen are those the
    // controller's class sets at the start, before scheduling or in-place decisions could change
    // them.
    ObjSendCompInitBK(v_.bd, t);
    const BookkeepRec *rec = RecOf(dco);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->flags, r.want);
    EXPECT_EQ(rec->ownerNode, n);
  }
  EXPECT_EQ(c_.errors, 0u);
}

}  // namespace

// ---- Aggregates: unbundle, bundle, views ----

class Aggregates : public Clump {
 protected:
  struct Rig {
    int32 src = 0, unbundle = 0, uagg = 0, bundle = 0, bagg = 0, reader = 0;
    std::vector<int32> uelts, belts;
  };
  // A cluster {i32,i32,i32} unbundled; its elements bundled again in
  // `order` (element i of the bundle reads element order[i]); a reader of
  // the bundle that writes its input when `writer`.
  Rig UnbundleBundle(Diagram &d, std::vector<int32> order, bool writer = false) {
    Rig g;
    const TypeID cl = v_.Type("{i32,i32,i32}");
    g.src = Node(d, 0, 1, 0, cl);
    g.unbundle = d.Node(kClassUnbundle);
    g.uagg = d.DCO(kClassDemuxDCO, cl);
    d.Term(g.unbundle, g.uagg);
    // The same word names the cluster's controller in both node kinds: the input of the unbundle
    // here and the output of the bundle further down. The row list holds the element controllers
    // in field order, which has to agree with the order in which the terminals are added.
    diagbuild::Word(v_.bd, g.unbundle, kGrowOutput) = g.uagg;
    for (int i = 0; i < 3; ++i) {
      const int32 e = d.DCO(kClassDemuxDCO, i32_, kDCOOutput);
      d.Term(g.unbundle, e);
      diagbuild::Append(v_.bd, g.unbundle, kGrowRowList, e);
      g.uelts.push_back(e);
    }
    g.bundle = d.Node(kClassBundle);
    for (size_t i = 0; i < order.size(); ++i) {
      const int32 e = d.DCO(kClassMuxDCO, i32_);
      d.Term(g.bundle, e);
      diagbuild::Append(v_.bd, g.bundle, kGrowRowList, e);
      g.belts.push_back(e);
    }
    g.bagg = d.DCO(kClassMuxDCO, cl, kDCOOutput);
    const int32 out = d.Term(g.bundle, g.bagg);
    d.Term(g.bundle, g.bagg);  // the cluster to modify, unwired
    diagbuild::Word(v_.bd, g.bundle, kGrowOutput) = g.bagg;
    d.Wire(d.TermAt(g.src, 0), {d.TermAt(g.unbundle, 0)});
    // Terminal 0 of the unbundle is the cluster, so element k is at terminal 1 + k, while the
    // bundle's element inputs start at 0. With the order {1, 0, 2}, bundle input 0 is wired to
    // unbundle terminal 2, the second element.
    for (size_t i = 0; i < order.size(); ++i)
      d.Wire(d.TermAt(g.unbundle, 1 + order[i]), {d.TermAt(g.bundle, int32(i))});
    if (writer) {
      g.reader = d.Node(kClassFunction);
      d.Term(g.reader, d.DCO(kClassParameter, cl, kDCOLends));
    } else {
      g.reader = Node(d, 1, 0, 0, cl);
    }
    d.Wire(out, {d.TermAt(g.reader, 0)});
    return g;
  }
  // Asks a controller where its value is finally stored. A controller that shares no buffer
  // answers with itself. The call is made after Compile has ended its own scope, so the context is
  // made active again for it.
  std::pair<OHeap, int32> Root(int32 dco) {
    ActiveCompileScope scope(c_);
    OHeap rh = nullptr;
    int32 r = 0;
    ObjSendCompInPlace(v_.bd, dco, &rh, &r);
    return {rh, r};
  }
};

TEST_F(Aggregates, BundleOfEveryUnbundledElementInOrderIsTheUnbundlesInput) {
  struct Case {
    const char *what;
    std::vector<int32> order;
    bool inPlace;
  };
  const Case cases[] = {
      {"every element in order", {0, 1, 2}, true},
      {"two elements swapped", {1, 0, 2}, false},
      {"one element missing", {0, 1}, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    paneltest::VI fresh;
    std::swap(v_.vi, fresh.vi), std::swap(v_.fp, fresh.fp), std::swap(v_.bd, fresh.bd);
    Rec(v_.vi)->execState = viIdle;
    i32_ = v_.Type("i32");
    Diagram d(v_.bd);
    const Rig g = UnbundleBundle(d, k.order);
    SetFireCounts(d);
    Compile();
    EXPECT_EQ(c_.errors, 0u);
    EXPECT_EQ(Order(d), (std::vector<int32>{d.self, g.src, g.unbundle, g.bundle, g.reader}));
    // The two checks together allow two answers only: the source's controller when the bundle adds
    // nothing new, or the bundle's own when it has to build a cluster. A root that stops halfway,
    // at the unbundle's input for instance, would fail in either case.
    const auto root = Root(g.bagg);
    EXPECT_EQ(root.second == d.DCOAt(g.src, 0), k.inPlace);
    EXPECT_EQ(root.second == g.bagg, !k.inPlace);
    if (k.inPlace) {
      for (size_t i = 0; i < 3; ++i) EXPECT_EQ(RecOf(g.belts[i])->inplaceDCO, g.uelts[i]);
    }
    // Every use held for the views was given back.
    EXPECT_EQ(RecOf(d.DCOAt(g.src, 0))->useCount, 0);
    for (int32 e : g.uelts) EXPECT_EQ(RecOf(e)->useCount, 0);
    EndMarks();
    DisposeBookkeeping(c_);
    std::swap(v_.vi, fresh.vi), std::swap(v_.fp, fresh.fp), std::swap(v_.bd, fresh.bd);
  }
}

// An unbundled element is a view of the cluster: a writer of the cluster
// waits until the element's readers are done, and may then take it.
TEST_F(Aggregates, UnbundledElementsHoldTheClusterUntilTheirLastReader) {
  Diagram d(v_.bd);
  const TypeID cl = v_.Type("{i32,i32}");
  const int32 src = Node(d, 0, 1, 0, cl);
  const int32 unb = d.Node(kClassUnbundle);
  const int32 agg = d.DCO(kClassDemuxDCO, cl);
  d.Term(unb, agg);
  diagbuild::Word(v_.bd, unb, kGrowOutput) = agg;
  std::vector<int32> elts;
  for (int i = 0; i < 2; ++i) {
    elts.push_back(d.DCO(kClassDemuxDCO, i32_, kDCOOutput));
    d.Term(unb, elts.back());
    diagbuild::Append(v_.bd, unb, kGrowRowList, elts.back());
  }
  const int32 w = d.Node(kClassFunction);
  const int32 win = d.DCO(kClassParameter, cl, kDCOLends);
  d.Term(w, win);
  const int32 gate = Node(d, 0, 1);
  // The element's reader also waits for the gate, which is put last.
  const int32 r = Node(d, 2, 0);
  // The source has two direct readers, the unbundle and the writer. Waiting for the unbundle alone
  // is not enough: r reads an element that lies inside the cluster's buffer, so that buffer is in
  // use until r has run.
  d.Wire(d.TermAt(src, 0), {d.TermAt(unb, 0), d.TermAt(w, 0)});
  d.Wire(d.TermAt(unb, 1), {d.TermAt(r, 0)});
  d.Wire(d.TermAt(gate, 0), {d.TermAt(r, 1)});
  SetFireCounts(d);
  Compile();
  EXPECT_EQ(c_.errors, 0u);
  const std::vector<int32> order = Order(d);
  const auto pos = [&](int32 n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
  // The writer, the one node that copies, runs last and takes the cluster
  // once the element's reader is done.
  EXPECT_GT(pos(w), pos(r));
  EXPECT_EQ(RecOf(win)->inplaceDCO, d.DCOAt(src, 0));
  EXPECT_EQ(RecOf(d.DCOAt(src, 0))->useCount, 0);
  // The replay sees the element's read as a read of the cluster: the
  // writer moved before it is caught.
  {
    const int32 list = kx::OHeapWord(v_.bd, d.obj + kDiagNodeList);
    const int32 n = ObjListCount(v_.bd, list);
    std::vector<int32> moved;
    for (int32 i = 0; i < n; ++i) moved.push_back(ObjListEntry(v_.bd, list, i));
    // The writer is taken out first and then put back directly behind the unbundle, ahead of r.
    // The number of nodes stays the same, so the entries can be rewritten in place without
    // touching the list's count.
    moved.erase(std::find(moved.begin(), moved.end(), w));
    moved.insert(std::find(moved.begin(), moved.end(), unb) + 1, w);
    for (int32 i = 0; i < n; ++i) kx::OHeapWord(v_.bd, list + 4 + 4 * i) = moved[size_t(i)];
    std::string why;
    EXPECT_FALSE(VerifyInplaceSchedule(c_, v_.vi, &why));
  }
}

TEST_F(Aggregates, ViewPrimitiveOutputsHoldTheirInput) {
  Diagram d(v_.bd);
  const int32 src = Node(d, 0, 1, 0, arr_);
  // Primitive 1902: output 1 views input 0.
  const int32 p = d.Node(kClassFunction);
  kx::OHeapWord(v_.bd, p) |= 0x1000000;
  const int16 id = 1902;
  std::memcpy(*v_.bd + p + offsetof(FunctionRec, resID), &id, 2);
  const int32 in = d.DCO(kClassParameter, arr_), out = d.DCO(kClassParameter, arr_, kDCOOutput);
  d.Term(p, in);
  d.Term(p, out);
  const int32 r1 = Node(d, 1, 0, 0, arr_), r2 = Node(d, 1, 0, 0, arr_);
  d.Wire(d.TermAt(src, 0), {d.TermAt(p, 0)});
  d.Wire(d.TermAt(p, 1), {d.TermAt(r1, 0), d.TermAt(r2, 0)});
  SetFireCounts(d);
  Compile();
  EXPECT_EQ(c_.errors, 0u);
  // The two readers of the output also read the source's array through the view, so their uses
  // have to be released on both controllers. A count left above 0 on either would mean that a use
  // was taken but not given back.
  EXPECT_EQ(RecOf(out)->useCount, 0);
  EXPECT_EQ(RecOf(d.DCOAt(src, 0))->useCount, 0);
  EXPECT_EQ(RecOf(in)->inplaceDCO, d.DCOAt(src, 0));
}

TEST(CompileLists, ListMoveShiftsTheEntriesBetween) {
  paneltest::VI v;
  struct Case {
    int32 from, to;
    bool failed;
    std::vector<int32> after;
  };
  // The target is the entry's final position: moving index 0 to 3 in {1, 2, 3, 4} gives {2, 3, 4,
  // 1}. The function returns true on failure. With four entries, index 4 is already out of range,
  // as is -1, and a refused move must leave the list unchanged.
  const Case cases[] = {
      {0, 3, false, {2, 3, 4, 1}}, {3, 0, false, {4, 1, 2, 3}}, {1, 1, false, {1, 2, 3, 4}},
      {2, 1, false, {1, 3, 2, 4}}, {4, 0, true, {1, 2, 3, 4}},  {0, -1, true, {1, 2, 3, 4}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.from << " to " << k.to);
    int32 list = diagbuild::NewList(v.bd);
    for (int32 e : {1, 2, 3, 4}) ObjListInsert(v.bd, &list, e, ObjListCount(v.bd, list));
    EXPECT_EQ(ListMove(v.bd, list, k.from, k.to), k.failed);
    std::vector<int32> got;
    for (int32 i = 0; i < ObjListCount(v.bd, list); ++i) got.push_back(ObjListEntry(v.bd, list, i));
    EXPECT_EQ(got, k.after);
  }
  EXPECT_TRUE(ListMove(v.bd, 0, 0, 0));
}

TEST(CompileTypes, TypesMatchAndClusterContainsType) {
  paneltest::VI v;
  auto td = [&](const char *notation) { return TMGetTypeDescAt(v.bd, v.Type(notation), 0); };
  struct Case {
    const char *a, *b;
    bool match;
  };
  // A string matches a one-dimensional array of u8 in either order and also inside a cluster, but
  // not an array of i8. Clusters must agree in their number of elements, so a common beginning is
  // not enough.
  const Case cases[] = {
      {"i32", "i32", true},           {"i32", "f64", false},          {"[1]u8", "s", true},
      {"s", "[1]u8", true},           {"[1]i8", "s", false},          {"{i32,s}", "{i32,[1]u8}", true},
      {"{i32,s}", "{i32,s,i32}", false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.a << " and " << k.b);
    EXPECT_EQ(TypesMatch(td(k.a), td(k.b)), k.match);
  }
  EXPECT_TRUE(ClusterContainsType(td("f64"), td("{i32,f64}")));
  EXPECT_FALSE(ClusterContainsType(td("s"), td("{i32,f64}")));
  // The second argument has to be a cluster: a plain i32 does not contain i32, even though the two
  // types are the same.
  EXPECT_FALSE(ClusterContainsType(td("i32"), td("i32")));
}

// The writer must run before the element's reader (the reader waits for
// the writer's output): the element's pending read keeps the cluster from
// it, and it copies.
TEST_F(Aggregates, WriterBeforeAnUnbundledElementsReaderCopies) {
  Diagram d(v_.bd);
  const TypeID cl = v_.Type("{i32,i32}");
  const int32 src = Node(d, 0, 1, 0, cl);
  const int32 unb = d.Node(kClassUnbundle);
  const int32 agg = d.DCO(kClassDemuxDCO, cl);
  d.Term(unb, agg);
  diagbuild::Word(v_.bd, unb, kGrowOutput) = agg;
  const int32 elt = d.DCO(kClassDemuxDCO, i32_, kDCOOutput);
  d.Term(unb, elt);
  diagbuild::Append(v_.bd, unb, kGrowRowList, elt);
  const int32 w = d.Node(kClassFunction);
  const int32 win = d.DCO(kClassParameter, cl, kDCOLends);
  d.Term(w, win);
  // This output feeds r, which forces the writer ahead of it. The scheduler therefore cannot
  // postpone the writer as it does when the two are independent, and a link of 0 on the writer's
  // input, meaning a copy, is the only correct result.
  d.Term(w, d.DCO(kClassParameter, i32_, kDCOOutput));
  const int32 r = Node(d, 2, 0);
  d.Wire(d.TermAt(src, 0), {d.TermAt(unb, 0), d.TermAt(w, 0)});
  d.Wire(d.TermAt(unb, 1), {d.TermAt(r, 0)});
  d.Wire(d.TermAt(w, 1), {d.TermAt(r, 1)});
  SetFireCounts(d);
  Compile();
  EXPECT_EQ(c_.errors, 0u);
  EXPECT_EQ(Order(d), (std::vector<int32>{d.self, src, unb, w, r}));
  EXPECT_EQ(RecOf(win)->inplaceDCO, 0);
  EXPECT_EQ(RecOf(d.DCOAt(src, 0))->useCount, 0);
}

// Nodes whose output reuses an input: the output's record and terminal
// link to the input, whose record is marked written where it is.
TEST_F(Clump, ArrayAndCastNodesLinkTheirOutputToTheirInput) {
  struct Case {
    const char *what;
    int32 cls, flags, inCls, inFlags;
    bool linked, written;
  };
  constexpr int32 kBD = kClassBlockDiagDataController;
  // Linked and written are separate outcomes. Array Subset with its flag links its output to the
  // input without writing it, so the output is linked but the input does not take over the
  // source's buffer. The two Index Array rows differ only in bit 0x20000, which decides whether
  // that node works in place.
  const Case cases[] = {
      {"Cast Unit", kClassCastUnit, 0, kBD, 0, true, true},
      {"Replace Array Element", kClassReplaceArrayElement, 0, kClassArrayEltReplacerDCO, kDCOLends, true, true},
      // An input read without writing: the replaced element must not land
      // in a buffer that others read.
      {"Replace Array Element, input not written", kClassReplaceArrayElement, 0, kBD, 0, false, false},
      {"Array Subset in place", kClassArraySubset, 0x10000, kBD, 0, true, false},
      {"Array Subset copying", kClassArraySubset, 0, kBD, 0, false, false},
      {"Index Array in place", kClassIndexArray, 0x60000, kBD, 0, true, true},
      {"Index Array copying", kClassIndexArray, 0x40000, kBD, 0, false, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    paneltest::VI fresh;
    std::swap(v_.vi, fresh.vi), std::swap(v_.fp, fresh.fp), std::swap(v_.bd, fresh.bd);
    Rec(v_.vi)->execState = viIdle;
    arr_ = v_.Type("[1]i32");
    Diagram d(v_.bd);
    const int32 src = Node(d, 0, 1, 0, arr_);
    const int32 n = d.Node(k.cls);
    kx::OHeapWord(v_.bd, n) |= k.flags;
    const int32 in = d.DCO(k.inCls, arr_, k.inFlags), out = d.DCO(kClassBlockDiagDataController, arr_, kDCOOutput);
    d.Term(n, in);
    d.Term(n, out);
    // Names the controller of the input that the output may reuse. It is set for each class in the
    // table, including the rows that copy, so what separates the rows is the class, the flags and
    // the kind of input.
    diagbuild::Word(v_.bd, n, kArrayNodeInput) = in;
    const int32 r = Node(d, 1, 0, 0, arr_);
    d.Wire(d.TermAt(src, 0), {d.TermAt(n, 0)});
    d.Wire(d.TermAt(n, 1), {d.TermAt(r, 0)});
    SetFireCounts(d);
    Compile();
    EXPECT_EQ(c_.errors, 0u);
    EXPECT_EQ(RecOf(out)->inplaceDCO != 0, k.linked);
    // The terminal's partner: the input's, or where the input's chain ends.
    const int32 partner = kx::OHeapWord(v_.bd, d.TermAt(n, 1) + kTermInPlace);
    EXPECT_EQ(partner == d.TermAt(n, 0) || partner == d.TermAt(src, 0), k.linked);
    // A written input, the only reader, takes the source's buffer.
    EXPECT_EQ(RecOf(in)->inplaceDCO == d.DCOAt(src, 0) && RecOf(in)->spare == kBKSpareTookBuffer, k.written);
    EXPECT_EQ(RecOf(d.DCOAt(src, 0))->useCount, 0);
    EndMarks();
    DisposeBookkeeping(c_);
    std::swap(v_.vi, fresh.vi), std::swap(v_.fp, fresh.fp), std::swap(v_.bd, fresh.bd);
  }
}

TEST_F(Clump, CallByReferenceParametersAreWrittenByTheCallee) {
  Diagram d(v_.bd);
  const int32 n = d.Node(kClassCallByReferenceNode);
  std::vector<int32> dcos;
  for (int i = 0; i < 6; ++i) {
    dcos.push_back(d.DCO(kClassBlockDiagDataController, arr_, i == 5 ? kDCOOutput : 0));
    d.Term(n, dcos.back());
  }
  // Input 4 is the only one marked as coerced. The loop below requires the write mark on it and on
  // none of the other five controllers, and the coerced input must also carry kBKNotACopy.
  kx::ObjRec<DataControllerRec>(v_.bd, dcos[4])->dsw |= kDSWCoerce;
  Compile();
  EXPECT_EQ(c_.errors, 0u);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((RecOf(dcos[size_t(i)])->flags & kBKWritesInput) != 0, i == 4);
  }
  EXPECT_TRUE(RecOf(dcos[4])->flags & kBKNotACopy);
}

// The break bit a structure sets for itself.
TEST_F(Clump, StructuresBreakByKindConditionAndSubroutine) {
  struct Case {
    const char *what;
    int32 cls;
    int32 frames;
    bool conditionWired, subroutine;
    int32 brk;
  };
  // A For Loop breaks with a single diagram, a While Loop only when its condition is wired, and a
  // sequence only from two frames on. In a VI flagged as a subroutine, the For Loop and the
  // two-frame sequence lose the bit again.
  const Case cases[] = {
      {"For Loop", kClassForLoop, 1, false, false, kNodeBreakLoop},
      {"For Loop of a subroutine", kClassForLoop, 1, false, true, 0},
      {"While Loop, condition wired", kClassWhileLoop, 1, true, false, kNodeBreakLoop},
      {"While Loop, condition unwired", kClassWhileLoop, 1, false, false, 0},
      {"Sequence of one frame", kClassSequence, 1, false, false, 0},
      {"Sequence of two frames", kClassSequence, 2, false, false, kNodeBreakLoop},
      {"Sequence of two frames in a subroutine", kClassSequence, 2, false, true, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    paneltest::VI fresh;
    std::swap(v_.vi, fresh.vi), std::swap(v_.fp, fresh.fp), std::swap(v_.bd, fresh.bd);
    Rec(v_.vi)->execState = viIdle;
    if (k.subroutine) Rec(v_.vi)->flags |= kVIFlagSubroutine;
    i32_ = v_.Type("i32");
    Diagram d(v_.bd);
    const int32 s = d.Node(k.cls);
    std::vector<std::unique_ptr<Diagram>> frames;
    for (int32 f = 0; f < k.frames; ++f) frames.push_back(std::make_unique<Diagram>(v_.bd, s));
    if (k.cls == kClassWhileLoop) {
      Diagram &body = *frames[0];
      const int32 test = body.DCO(kClassLoopTest, v_.Type("b"), kDCOOutput);
      const int32 t = body.Term(body.self, test);
      // The loop's word names the condition's controller whether or not it is wired, so the two
      // While Loop rows differ only in the node and wire added below.
      diagbuild::Word(v_.bd, s, kLoopEndDCO) = test;
      if (k.conditionWired) {
        const int32 n = body.Node(kClassStandardNode);
        body.Term(n, body.DCO(kClassBlockDiagDataController, v_.Type("b"), kDCOOutput));
        body.Wire(body.TermAt(n, 0), {t});
      }
    }
    for (auto &f : frames) SetFireCounts(*f);
    SetFireCounts(d);
    Compile();
    EXPECT_EQ(c_.errors, 0u);
    EXPECT_EQ(kx::OHeapWord(v_.bd, s) & kNodeBreakMask, k.brk);
    EndMarks();
    DisposeBookkeeping(c_);
    std::swap(v_.vi, fresh.vi), std::swap(v_.fp, fresh.fp), std::swap(v_.bd, fresh.bd);
  }
}

// A shift register without an initial value keeps its value between
// calls: neither side is ever given to a writer.
TEST_F(Clump, UninitialisedShiftRegisterIsNeverGivenAway) {
  for (bool initialised : {false, true}) {
    SCOPED_TRACE(initialised);
    paneltest::VI fresh;
    std::swap(v_.vi, fresh.vi), std::swap(v_.fp, fresh.fp), std::swap(v_.bd, fresh.bd);
    Rec(v_.vi)->execState = viIdle;
    i32_ = v_.Type("i32");
    Diagram d(v_.bd);
    const int32 src = Node(d, 0, 1);
    const int32 loop = d.Node(kClassForLoop);
    Diagram body(v_.bd, loop);
    // Each register is one controller with two terminals, one on the body's self node and one on
    // the loop node outside. The left register's outer terminal takes the initial value. The links
    // between left and right are set in both directions, and the loop's own list gets the right
    // register.
    const int32 left = body.DCO(kClassShiftRegister, i32_), right = body.DCO(kClassShiftRegister44, i32_);
    body.Term(body.self, left);
    const int32 initial = d.Term(loop, left);
    body.Term(body.self, right);
    d.Term(loop, right);
    diagbuild::Append(v_.bd, right, kSRLinks, left);
    diagbuild::Word(v_.bd, left, kSRLinks) = right;
    diagbuild::Append(v_.bd, loop, kLoopSRList, right);
    if (initialised) d.Wire(d.TermAt(src, 0), {initial});
    SetFireCounts(body);
    SetFireCounts(d);
    Compile();
    EXPECT_EQ(c_.errors, 0u);
    // The source node exists in both rounds and only its wire to the initial terminal is missing
    // in the first, so the flag can come from nothing else. It is checked on both registers,
    // because they stand for the same stored value.
    for (int32 sr : {left, right}) EXPECT_EQ((RecOf(sr)->flags & kBKNeverInPlace) != 0, !initialised);
    EndMarks();
    DisposeBookkeeping(c_);
    std::swap(v_.vi, fresh.vi), std::swap(v_.fp, fresh.fp), std::swap(v_.bd, fresh.bd);
  }
}

// An unbundle whose words name no controller (a damaged file): the
// element's uses are still counted and given back, nothing is read
// outside the heap.
TEST_F(Aggregates, DamagedAggregateWordsAreIgnored) {
  for (int32 bad : {4, -8, 0x7FFFFFF0}) {
    SCOPED_TRACE(bad);
    paneltest::VI fresh;
    std::swap(v_.vi, fresh.vi), std::swap(v_.fp, fresh.fp), std::swap(v_.bd, fresh.bd);
    Rec(v_.vi)->execState = viIdle;
    i32_ = v_.Type("i32");
    Diagram d(v_.bd);
    const Rig g = UnbundleBundle(d, {0, 1, 2});
    // The good offsets are replaced by a very small one, a negative one and one close to the top
    // of the 32-bit range, where adding a field offset could overflow. With intact words this
    // order of elements would make the bundle share the source's cluster, so a root equal to the
    // bundle's own controller shows that the view was given up.
    diagbuild::Word(v_.bd, g.unbundle, kGrowOutput) = bad;
    diagbuild::Word(v_.bd, g.bundle, kGrowOutput) = bad;
    SetFireCounts(d);
    Compile();
    EXPECT_EQ(c_.errors, 0u);
    EXPECT_EQ(Root(g.bagg).second, g.bagg);
    for (int32 e : g.uelts) EXPECT_EQ(RecOf(e)->useCount, 0);
    EndMarks();
    DisposeBookkeeping(c_);
    std::swap(v_.vi, fresh.vi), std::swap(v_.fp, fresh.fp), std::swap(v_.bd, fresh.bd);
  }
}

// Panel terminals inside structures: a control read in a loop is never
// handed to a writer; an indicator in a case structure or For Loop, or
// unwired, is written rather than shared.
TEST_F(Clump, PanelTerminalsByWhereTheyLie) {
  struct Case {
    const char *what;
    int32 structure;  // 0: the top diagram
    bool indicator, wired;
    uInt32 set, clear;
  };
  // Each row lists flags that must all be present and flags that must all be absent; a flag in
  // neither list is not checked. A control in a case structure has to carry kCtlIn without
  // kBKNeverInPlace, while one in a loop needs both, since the next iteration reads the same value
  // again.
  const uInt32 kCtlIn = kBKWritesInput | kBKGenMark400, kIndW = kBKWritesInput | kBKGenMark1;
  const Case cases[] = {
      {"control on the top diagram", 0, false, true, 0, kCtlIn | kBKNeverInPlace},
      {"control in a case structure", kClassSelect, false, true, kCtlIn, kBKNeverInPlace},
      {"control in a For Loop", kClassForLoop, false, true, kCtlIn | kBKNeverInPlace, 0},
      {"control in a While Loop", kClassWhileLoop, false, true, kCtlIn | kBKNeverInPlace, 0},
      {"indicator on the top diagram", 0, true, true, 0, kBKGenMark1},
      {"indicator unwired", 0, true, false, kIndW, 0},
      {"indicator in a case structure", kClassSelect, true, true, kIndW, 0},
      {"indicator in a While Loop", kClassWhileLoop, true, true, 0, kBKGenMark1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    paneltest::VI fresh;
    std::swap(v_.vi, fresh.vi), std::swap(v_.fp, fresh.fp), std::swap(v_.bd, fresh.bd);
    Rec(v_.vi)->execState = viIdle;
    i32_ = v_.Type("i32");
    OHeap fp = v_.fp;
    const int32 panel = diagbuild::Make(fp, kClassFrontPanel);
    kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord) = panel;
    const int32 dco = diagbuild::Make(fp, kClassFPDataController);
    auto *r = kx::ObjRec<FrontPanelDataControllerRec>(fp, dco);
    r->conNum = -2;  // no connector, and no record of a control without one
    r->dco.flags = k.indicator ? kDCOOutput : 0;
    const int32 ddo = diagbuild::Make(fp, kClassDataDisplayObject);
    kx::PartHdr(fp, ddo)->owner = dco;
    diagbuild::Append(fp, panel, kClusterDdoList, ddo);
    Diagram d(v_.bd);
    std::unique_ptr<Diagram> inner;
    // The terminal and the node it is wired to are placed in the same diagram, either the top one
    // or the structure's inner one, so a row changes the terminal's place and nothing else about
    // the wiring.
    Diagram *where = &d;
    if (k.structure) {
      const int32 s = d.Node(k.structure);
      inner = std::make_unique<Diagram>(v_.bd, s);
      where = inner.get();
    }
    // A panel terminal lies on the self node of the diagram it is in.
    const int32 t = diagbuild::Make(v_.bd, kClassFPTerminal);
    kx::ObjRec<TerminalRec>(v_.bd, t)->owner = where->self;
    kx::ObjRec<TerminalRec>(v_.bd, t)->dco = dco;
    diagbuild::Append(v_.bd, where->self, kNodeTermList, t);
    if (k.wired) {
      if (k.indicator) {
        where->Wire(where->TermAt(Node(*where, 0, 1), 0), {t});
      } else {
        where->Wire(t, {where->TermAt(Node(*where, 1, 0), 0)});
      }
    }
    if (inner) SetFireCounts(*inner);
    SetFireCounts(d);
    Compile();
    EXPECT_EQ(c_.errors, 0u);
    const BookkeepRec *rec = DCOBookkeepRec(c_, fp, dco);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->flags & k.set, k.set);
    EXPECT_EQ(rec->flags & k.clear, 0u);
    EndMarks();
    DisposeBookkeeping(c_);
    std::swap(v_.vi, fresh.vi), std::swap(v_.fp, fresh.fp), std::swap(v_.bd, fresh.bd);
  }
}

// A sequence's input tunnel read in two frames: a writer in the last frame
// that reads it takes its buffer; one in the first frame copies, the
// second frame still reads the value.
TEST_F(Clump, SequenceTunnelIsTakenOnlyInTheLastFrameThatReadsIt) {
  for (bool writerLast : {true, false}) {
    SCOPED_TRACE(writerLast);
    paneltest::VI fresh;
    std::swap(v_.vi, fresh.vi), std::swap(v_.fp, fresh.fp), std::swap(v_.bd, fresh.bd);
    Rec(v_.vi)->execState = viIdle;
    i32_ = v_.Type("i32");
    arr_ = v_.Type("[1]i32");
    Diagram d(v_.bd);
    const int32 src = Node(d, 0, 1, 0, arr_);
    const int32 seq = d.Node(kClassSequence);
    Diagram f1(v_.bd, seq), f2(v_.bd, seq);
    const int32 tunnel = d.DCO(kClassSequenceTunnel, arr_);
    const int32 outer = d.Term(seq, tunnel);
    // The tunnel is one controller with three terminals: the outer one on the sequence node and
    // one on the self node of each frame. Both frames therefore read the same value, and the
    // writer's frame decides whether someone still needs it afterwards.
    const int32 t1 = f1.Term(f1.self, tunnel), t2 = f2.Term(f2.self, tunnel);
    d.Wire(d.TermAt(src, 0), {outer});
    Diagram &wf = writerLast ? f2 : f1, &rf = writerLast ? f1 : f2;
    const int32 w = wf.Node(kClassFunction);
    const int32 win = wf.DCO(kClassParameter, arr_, kDCOLends);
    wf.Term(w, win);
    wf.Wire(writerLast ? t2 : t1, {wf.TermAt(w, 0)});
    const int32 r = Node(rf, 1, 0, 0, arr_);
    rf.Wire(writerLast ? t1 : t2, {rf.TermAt(r, 0)});
    SetFireCounts(f1);
    SetFireCounts(f2);
    SetFireCounts(d);
    Compile();
    EXPECT_EQ(c_.errors, 0u);
    // With the writer in the second frame the first has already read the value, so the writer may
    // link to the tunnel. In the other round it must copy. The tunnel shares the source's buffer
    // in both rounds; only the write mark on the source differs.
    EXPECT_EQ(RecOf(win)->inplaceDCO == tunnel, writerLast);
    // The write mark moves out to the tunnel's source, the sequence being
    // its last reader.
    EXPECT_EQ(RecOf(tunnel)->inplaceDCO, d.DCOAt(src, 0));
    EXPECT_EQ((RecOf(d.DCOAt(src, 0))->flags & kBKWritesInput) != 0, writerLast);
    EndMarks();
    DisposeBookkeeping(c_);
    std::swap(v_.vi, fresh.vi), std::swap(v_.fp, fresh.fp), std::swap(v_.bd, fresh.bd);
  }
}

// The allocation pass on hand-built diagrams: the order the walk lays the
// data space out in, the controllers that share a buffer, the datum of each
// common controller class, the shift registers' tables and the VI call
// block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "compilerenv.h"
#include "diagbuild.h"
#include "failurelog.h"
#include "kxallocate.h"
#include "kxallocsup.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxclump.h"
#include "kxcompiler.h"
#include "kxcompilerwiring.h"
#include "ia32asm.h"
#include "kxcode.h"
#include "kxctrlrecs.h"
#include "kxdataspace.h"
#include "kxneighbours.h"
#include "kxpanelalloc.h"
#include "kxtypemgr.h"
#include "kxinstr.h"
#include "kxlinker.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxprim.h"
#include "kxtypeprop.h"
#include "mgdebug.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "panelbuild.h"
#include "pool.h"
#include "quietcode.h"
#include "vibuilder.h"

namespace {

using diagbuild::Diagram;

const auto *const kEnv = testing::AddGlobalTestEnvironment(new CompilerEnv([] {
  InstallCompilerWiring();
  InstallAllocator();
  if (!ScratchHeap()) {
    ASSERT_EQ(InitScratchHeap(), 0);
  }
}));

class Allocate : public testing::Test {
 protected:
  void SetUp() override {
    kx::ClearRaisedFailures();
    kx::SetDebugging(true);
    Rec(v_.vi)->viType = kVITypeNormal;
    Rec(v_.vi)->execState = viIdle;
    i32_ = v_.Type("i32");
    f64_ = v_.Type("f64");
  }
  void TearDown() override {
    // The test's data spaces are never installed: the VI keeps none.
    DropAllocation();
    if (marked_) {
      EndOHeapMarks(v_.fp);
      EndOHeapMarks(v_.bd);
    }
    DisposeBookkeeping(c_);
    kx::SetDebugging(false);
  }
  void Begin() {
    BeginOHeapMarks(v_.fp, 2);
    BeginOHeapMarks(v_.bd, 2);
    marked_ = true;
    c_ = CompileContext{};
    c_.vi = v_.vi;
  }
  // Clumping, then the allocation pass, as the driver runs them.
  // A value from outside the diagram (given to its self node) has the
  // record its panel terminal would give it.
  MgErr ClumpAndAllocate(int32 boundary) {
    Begin();
    EXPECT_EQ(InitBookkeeping(c_, v_.vi), 0);
    ActiveCompileScope scope(c_);
    ClumpVI(c_, v_.vi);
    EXPECT_EQ(c_.errors, 0u);
    EXPECT_NE(MakeBookkeepRec(c_, v_.bd, boundary), nullptr);
    return AllocateVI(c_, v_.vi);
  }
  void DropAllocation() {
    if (!c_.alloc.open) return;
    Rec(v_.vi)->ds = c_.alloc.oldDS;
    Rec(v_.vi)->dsTM = c_.alloc.oldTM;
    if (c_.alloc.dsHandle) DSDisposeHandle(c_.alloc.dsHandle);
    if (c_.alloc.tmHandle) DSDisposeHandle(c_.alloc.tmHandle);
    c_.alloc = DSAllocator{};
  }
  // Bookkeeping for a few controllers made by hand and a fresh data space.
  void BeginUnit() {
    Begin();
    c_.bk.counts.bdDCOs = 32;
    c_.bk.counts.fpDCOs = 8;
    ASSERT_EQ(SizeBookkeeping(c_), 0);
    DSAllocFresh(c_, v_.vi);
    ASSERT_EQ(c_.errors, 0u);
  }
  // Fire counts as the editor keeps them: one per wired input.
  void SetFireCounts(Diagram &d) {
    const int32 list = kx::OHeapWord(v_.bd, d.obj + kDiagNodeList);
    for (int32 i = 0; i < ObjListCount(v_.bd, list); ++i) {
      const int32 node = ObjListEntry(v_.bd, list, i);
      int16 sinks = i == 0 ? 1 : 0;
      const int32 terms = kx::OHeapWord(v_.bd, node + kNodeTermList);
      for (int32 k = 0; terms && k < ObjListCount(v_.bd, terms); ++k)
        if (TypePropTermDir(v_.bd, ObjListEntry(v_.bd, terms, k)) == 2) sinks++;
      std::memcpy(*v_.bd + node + kNodeFireCount, &sinks, 2);
    }
  }
  BookkeepRec *RecOf(OHeap h, int32 dco) { return DCOBookkeepRec(c_, h, dco); }
  int32 Flags(OHeap h, int32 dco) { return diagbuild::Word(h, dco, 0); }

  paneltest::VI v_;
  CompileContext c_;
  bool marked_ = false;
  TypeID i32_ = 0, f64_ = 0;
};

// Source -> A -> B: nodes are laid out from the last to the second and the
// self node's sources last; readers that share a buffer take its offset.
TEST_F(Allocate, DiagramLaysOutLastNodeFirstAndSharersTakeTheRootsOffset) {
  Diagram d(v_.bd);
  const int32 a = d.Node(kClassStandardNode);
  d.Term(a, d.DCO(kClassBlockDiagDataController, f64_));
  d.Term(a, d.DCO(kClassBlockDiagDataController, f64_, kDCOOutput));
  const int32 b = d.Node(kClassStandardNode);
  d.Term(b, d.DCO(kClassBlockDiagDataController, f64_));
  const int32 src = d.Source(f64_);
  d.Wire(src, {d.TermAt(a, 0)});
  d.Wire(d.TermAt(a, 1), {d.TermAt(b, 0)});
  SetFireCounts(d);
  const int32 srcDCO = diagbuild::Word(v_.bd, src, offsetof(TerminalRec, dco));
  const int32 aIn = d.DCOAt(a, 0), aOut = d.DCOAt(a, 1), bIn = d.DCOAt(b, 0);
  ASSERT_EQ(ClumpAndAllocate(srcDCO), 0);
  EXPECT_EQ(c_.errors, 0u);
  for (int32 dco : {srcDCO, aIn, aOut, bIn}) {
    SCOPED_TRACE(dco);
    const BookkeepRec *r = RecOf(v_.bd, dco);
    ASSERT_NE(r, nullptr);
    EXPECT_GE(r->dsOffset, 528);
    if (r->inplaceDCO) {
      const BookkeepRec *root = RecOf(r->inplaceHeap, r->inplaceDCO);
      ASSERT_NE(root, nullptr);
      EXPECT_EQ(r->dsOffset, root->dsOffset);
      EXPECT_EQ(r->tdOffset, root->tdOffset);
      EXPECT_EQ(Flags(v_.bd, dco) & kDCOOwnsStorage, 0);
    } else {
      EXPECT_NE(Flags(v_.bd, dco) & kDCOOwnsStorage, 0);
    }
  }
  // B (and the buffer it reads) before A's input, the self node's source last.
  EXPECT_LT(RecOf(v_.bd, bIn)->dsOffset, RecOf(v_.bd, srcDCO)->dsOffset);
  EXPECT_LE(RecOf(v_.bd, aOut)->dsOffset, RecOf(v_.bd, aIn)->dsOffset);
  // One clump: its queue element is the header's own.
  auto *l = reinterpret_cast<CompList *>(intptr_t(kx::OHeapWord(v_.bd, d.obj - 8)));
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->count, 1);
  EXPECT_EQ(reinterpret_cast<ClumpRec *>(intptr_t(l->entries[0]))->qeOffset, kTopClumpQE);
  EXPECT_NE(c_.alloc.externList, 0);
}

// The datum of each common controller class, by what the data space grows.
TEST_F(Allocate, ControllerClassesTakeTheirDatum) {
  static std::vector<int32> dialogs;
  dialogs.clear();
  CompilerHooks().errDialog = [](int32 code, ConstPStr) { dialogs.push_back(code); };
  BeginUnit();
  ActiveCompileScope scope(c_);
  Diagram d(v_.bd);
  struct Row {
    const char *what;
    OHeap heap;
    int32 cls, flags;
    int16 dsw;
    uInt32 recFlags;
    int32 growth;   // bytes the data space grows by (before padding)
    bool owns;
  };
  const Row rows[] = {
      {"plain diagram controller", v_.bd, kClassBlockDiagDataController, 0, 0, 0, 8, true},
      {"indirect by its record", v_.bd, kClassBlockDiagDataController, 0, 0, kBKOwnAlloc, 4, true},
      {"loop tunnel", v_.bd, kClassLoopTunnel, 0, 0, 0, 8, true},
      {"panel control: its pointer", v_.fp, kClassFPDataController, 0, 0, 0, 4, true},
      {"panel control warned", v_.fp, kClassFPDataController, kDCOWarnOnAlloc, kDSWWarnOnAlloc, 0, 4, true},
  };
  for (const Row &k : rows) {
    SCOPED_TRACE(k.what);
    const int32 dco = diagbuild::Make(k.heap, k.cls);
    auto *dr = kx::ObjRec<DataControllerRec>(k.heap, dco);
    dr->typeDesc = f64_;
    dr->flags = k.flags;
    dr->dsw = k.dsw;
    BookkeepRec *r = MakeBookkeepRec(c_, k.heap, dco);
    ASSERT_NE(r, nullptr);
    r->flags = k.recFlags;
    const int32 before = c_.alloc.dsSize;
    int32 tm = -2;
    const int32 at = ObjSendAlloc(k.heap, dco, &tm);
    EXPECT_GE(at, before);
    EXPECT_EQ(c_.alloc.dsSize - at, k.growth);
    EXPECT_EQ(r->dsOffset, at);
    EXPECT_EQ(r->tdOffset, tm);
    EXPECT_GE(tm, 0);
    EXPECT_EQ((Flags(k.heap, dco) & kDCOOwnsStorage) != 0, k.owns);
    // Allocated once: a second Alloc answers the same and adds nothing.
    const int32 size = c_.alloc.dsSize;
    EXPECT_EQ(ObjSendAlloc(k.heap, dco), at);
    EXPECT_EQ(c_.alloc.dsSize, size);
    EXPECT_EQ(kx::ObjRec<DataControllerRec>(k.heap, dco)->dsw & kDSWWarnOnAlloc, 0);
  }
  EXPECT_EQ(dialogs, std::vector<int32>{kErrAllocWarning});

  // A constant takes the offsets its panel pass gave it; nothing grows.
  const int32 k = d.DCO(kClassBDConstant, f64_);
  diagbuild::Word(v_.bd, k, offsetof(BDConstantRec, dsOffset)) = 600;
  diagbuild::Word(v_.bd, k, offsetof(BDConstantRec, tdOffset)) = 40;
  MakeBookkeepRec(c_, v_.bd, k);
  int32 size = c_.alloc.dsSize, tm = 0;
  EXPECT_EQ(ObjSendAlloc(v_.bd, k, &tm), 600);
  EXPECT_EQ(tm, 40);
  EXPECT_EQ(c_.alloc.dsSize, size);
  EXPECT_NE(Flags(v_.bd, k) & kDCOOwnsStorage, 0);

  // A reader linked to the constant shares it and gives up its own bit.
  const int32 reader = d.DCO(kClassBlockDiagDataController, f64_, kDCOOwnsStorage);
  BookkeepRec *rr = MakeBookkeepRec(c_, v_.bd, reader);
  rr->inplaceHeap = v_.bd;
  rr->inplaceDCO = k;
  EXPECT_EQ(ObjSendAlloc(v_.bd, reader, &tm), 600);
  EXPECT_EQ(tm, 40);
  EXPECT_EQ(Flags(v_.bd, reader) & kDCOOwnsStorage, 0);
  EXPECT_EQ(c_.alloc.dsSize, size);
  EXPECT_EQ(c_.errors, 0u);
  CompilerHooks().errDialog = nullptr;
}

// A right shift register: with n > 1 left registers a table of 4n bytes,
// with one none (0), and with its record's flag 0x20 a second datum.
TEST_F(Allocate, RightShiftRegisterTables) {
  BeginUnit();
  ActiveCompileScope scope(c_);
  struct Row {
    int32 lefts;
    uInt32 recFlags;
    int32 tableBytes;
    bool second;
  };
  const Row rows[] = {{3, 0, 12, false}, {2, 0, 8, false}, {1, 0, 0, false}, {1, kBKGenMark20, 0, true}};
  for (const Row &k : rows) {
    SCOPED_TRACE(testing::Message() << k.lefts << " lefts, flags " << k.recFlags);
    const int32 right = diagbuild::Make(v_.bd, kClassShiftRegister44);
    kx::ObjRec<DataControllerRec>(v_.bd, right)->typeDesc = i32_;
    for (int32 i = 0; i < k.lefts; ++i) {
      const int32 left = diagbuild::Make(v_.bd, kClassShiftRegister);
      diagbuild::Word(v_.bd, left, kSRLinks) = right;
      diagbuild::Append(v_.bd, right, kSRLinks, left);
    }
    BookkeepRec *r = MakeBookkeepRec(c_, v_.bd, right);
    r->flags = k.recFlags;
    const int32 at = ObjSendAlloc(v_.bd, right);
    const int32 table = diagbuild::Word(v_.bd, right, kSRTableOffset);
    if (k.tableBytes) {
      EXPECT_EQ(table, at + 4);
      EXPECT_EQ(c_.alloc.dsSize, table + k.tableBytes);
    } else {
      EXPECT_EQ(table, 0);
    }
    if (k.second) {
      EXPECT_EQ(r->aggOffset, at + 4);
      EXPECT_GE(r->aggTdOffset, 0);
    } else {
      EXPECT_EQ(r->aggOffset, 0);
    }
  }
  EXPECT_EQ(c_.errors, 0u);
}

// Unbundle outputs alias their packed parts of the input cluster; an
// indirect cluster gives them their own datum.
TEST_F(Allocate, UnbundleOutputsAliasTheirPartsOfTheCluster) {
  BeginUnit();
  ActiveCompileScope scope(c_);
  const TypeID cluster = v_.Type("{i32,f64,i16}");
  struct Row {
    const char *what;
    uInt32 clusterFlags, outFlags;
    bool aliased;
    int32 growth;  // an output's own datum: the bytes it adds
  };
  const Row rows[] = {
      {"direct cluster", 0, 0, true, 0},
      {"indirect cluster: indirect outputs", kBKOwnAlloc, 0, false, 4},
      {"indirect cluster, output laid out alone", kBKOwnAlloc, kBKAggLayout2, false, -1},
  };
  for (const Row &k : rows) {
    SCOPED_TRACE(k.what);
    Diagram d(v_.bd);
    const int32 node = d.Node(kClassUnbundle);
    const int32 cl = d.DCO(kClassDemuxDCO, cluster);
    d.Term(node, cl);
    diagbuild::Word(v_.bd, node, kGrowOutput) = cl;
    const TypeID types[] = {i32_, f64_, v_.Type("i16")};
    std::vector<int32> outs;
    for (TypeID t : types) {
      const int32 o = d.DCO(kClassDemuxDCO, t, kDCOOutput);
      d.Term(node, o);
      diagbuild::Append(v_.bd, node, kGrowRowList, o);
      outs.push_back(o);
    }
    MakeBookkeepRec(c_, v_.bd, cl)->flags = k.clusterFlags;
    for (int32 o : outs) MakeBookkeepRec(c_, v_.bd, o)->flags = k.outFlags;
    int32 tm2 = -1;
    const int32 sizeBefore = c_.alloc.dsSize;
    const int32 at2 = ObjSendAlloc(v_.bd, outs[2], &tm2);
    const BookkeepRec *cr = RecOf(v_.bd, cl);
    ASSERT_NE(cr->dsOffset, -1);
    if (k.aliased) {
      EXPECT_EQ(at2, cr->dsOffset + 12);
      EXPECT_EQ(tm2, cr->tdOffset + 6 + 4 + 4);  // the i32 and f64 descriptors
      const int32 size = c_.alloc.dsSize;
      EXPECT_EQ(ObjSendAlloc(v_.bd, outs[0]), cr->dsOffset);
      EXPECT_EQ(ObjSendAlloc(v_.bd, outs[1]), cr->dsOffset + 4);
      EXPECT_EQ(c_.alloc.dsSize, size);
      EXPECT_EQ(Flags(v_.bd, outs[2]) & kDCOOwnsStorage, 0);
    } else {
      EXPECT_GT(at2, cr->dsOffset);
      EXPECT_NE(Flags(v_.bd, outs[2]) & kDCOOwnsStorage, 0);
      if (k.growth > 0) {
        EXPECT_EQ(c_.alloc.dsSize - at2, k.growth);
      }
    }
    EXPECT_GT(c_.alloc.dsSize, sizeBefore);
  }
  EXPECT_EQ(c_.errors, 0u);
}

// A rollback forgets what lies beyond the mark, and at it unless empty.
TEST_F(Allocate, RollbackForgetsTheAllocationsBeyondTheMark) {
  BeginUnit();
  ActiveCompileScope scope(c_);
  Diagram d(v_.bd);
  const int32 a = d.DCO(kClassBlockDiagDataController, f64_);
  const int32 b = d.DCO(kClassBlockDiagDataController, f64_);
  const int32 e = d.DCO(kClassBlockDiagDataController, f64_);
  for (int32 x : {a, b, e}) MakeBookkeepRec(c_, v_.bd, x);
  const int32 at = ObjSendAlloc(v_.bd, a);
  const int32 mark = c_.alloc.dsSize;
  ObjSendAlloc(v_.bd, b);
  ObjSendAlloc(v_.bd, e);
  ASSERT_GE(RecOf(v_.bd, b)->dsOffset, mark);
  AllocRollback(c_, v_.bd, mark);
  EXPECT_EQ(RecOf(v_.bd, a)->dsOffset, at);
  for (int32 x : {b, e}) {
    EXPECT_EQ(RecOf(v_.bd, x)->dsOffset, -1);
    EXPECT_EQ(RecOf(v_.bd, x)->tdOffset, -1);
  }
}

// A Select whose selector needs the extra slot lays it out before any of
// its tunnels; without the flag there is none.
TEST_F(Allocate, SelectAuxSlotComesBeforeItsTunnels) {
  BeginUnit();
  ActiveCompileScope scope(c_);
  for (bool flagged : {true, false}) {
    SCOPED_TRACE(flagged);
    Diagram d(v_.bd);
    const int32 sel = d.Node(kClassSelect);
    if (flagged) diagbuild::Word(v_.bd, sel, 0) |= kSelectAuxSlot;
    const int32 selector = d.DCO(kClassCaseSelector, i32_);
    diagbuild::Word(v_.bd, sel, kSelectSelector) = selector;
    const int32 in = d.DCO(kClassSelectTunnel, f64_);
    const int32 out = d.DCO(kClassSelectTunnel, f64_, kDCOOutput);
    d.Wire(d.Source(i32_), {d.Term(sel, selector)});
    d.Wire(d.Source(f64_), {d.Term(sel, in)});
    d.Wire(d.Term(sel, out), {d.Sink(f64_)});
    Diagram inner(v_.bd, sel);
    for (int32 x : {selector, in, out}) MakeBookkeepRec(c_, v_.bd, x);
    const int32 before = c_.alloc.dsSize;
    ObjSendAlloc(v_.bd, sel);
    const BookkeepRec *sr = RecOf(v_.bd, selector);
    if (flagged) {
      EXPECT_GE(sr->auxOffset, before);
      for (int32 x : {selector, in, out}) EXPECT_GT(RecOf(v_.bd, x)->dsOffset, sr->auxOffset);
    } else {
      EXPECT_EQ(sr->auxOffset, 0);
    }
    // Outputs before the other terminals.
    EXPECT_LT(RecOf(v_.bd, out)->dsOffset, RecOf(v_.bd, in)->dsOffset);
  }
  EXPECT_EQ(c_.errors, 0u);
}

// An output tunnel of a Select whose terminals keep records of their own:
// the structure's value (the outer terminal's record) is laid out with the
// outputs, then each case's value while its diagram is laid out, the last
// case first; afterwards the tunnel carries the outer record again. A
// tunnel without per-terminal records keeps its own. A case terminal
// without its record is a failed check.
TEST_F(Allocate, SelectTunnelsTakeTheirRecordOfEachCase) {
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing);
    BeginUnit();
    ActiveCompileScope scope(c_);
    kx::ClearRaisedFailures();
    Diagram d(v_.bd);
    const int32 sel = d.Node(kClassSelect);
    const int32 selector = d.DCO(kClassCaseSelector, i32_);
    diagbuild::Word(v_.bd, sel, kSelectSelector) = selector;
    const int32 in = d.DCO(kClassSelectTunnel, f64_);
    const int32 out = d.DCO(kClassSelectTunnel, f64_, kDCOOutput);
    for (int32 t : {selector, in, out}) diagbuild::Append(v_.bd, sel, kStructTunnelList, t);
    d.Wire(d.Source(i32_), {d.Term(sel, selector)});
    d.Wire(d.Source(f64_), {d.Term(sel, in)});
    Diagram case0(v_.bd, sel), case1(v_.bd, sel);
    const int32 t0 = case0.Term(case0.self, out), t1 = case1.Term(case1.self, out);
    case0.Term(case0.self, in);
    case1.Term(case1.self, in);
    const int32 outer = d.Term(sel, out);  // the outer terminal last
    kx::ObjRec<DataControllerRec>(v_.bd, out)->owner = sel;
    kx::ObjRec<DataControllerRec>(v_.bd, in)->owner = sel;
    d.Wire(outer, {d.Sink(f64_)});
    for (int32 x : {selector, in, out}) MakeBookkeepRec(c_, v_.bd, x);
    BookkeepRec *own = RecOf(v_.bd, out);
    BookkeepRec *r0 = MakeBookkeepRec(c_, v_.bd, t0);
    BookkeepRec *r1 = MakeBookkeepRec(c_, v_.bd, t1);
    BookkeepRec *ro = MakeBookkeepRec(c_, v_.bd, outer);
    if (missing) kx::ObjScratch(v_.bd, t0) = 0;
    ObjSendAlloc(v_.bd, sel);
    EXPECT_EQ(kx::ObjScratch(v_.bd, out), int32(reinterpret_cast<intptr_t>(ro)));
    EXPECT_EQ(own->dsOffset, -1);  // the tunnel's own record is not used
    EXPECT_GE(ro->dsOffset, 528);
    EXPECT_GT(r1->dsOffset, ro->dsOffset);
    EXPECT_LT(r1->dsOffset, RecOf(v_.bd, in)->dsOffset);
    if (missing) {
      EXPECT_NE(c_.errors & kCompErrReported, 0u);
      bool said = false;
      for (const kx::RaisedFailure &f : kx::RaisedFailures())
        said = said || f.text.find("a Select tunnel without its record for a case") != std::string::npos;
      EXPECT_TRUE(said);
    } else {
      EXPECT_GT(r0->dsOffset, r1->dsOffset);
      EXPECT_EQ(c_.errors, 0u);
    }
    kx::ClearRaisedFailures();
    DropAllocation();
    DisposeBookkeeping(c_);
    EndOHeapMarks(v_.fp);
    EndOHeapMarks(v_.bd);
    marked_ = false;
  }
}

// A bundle of three scalars: fresh ones form the cluster in place; one
// linked to a constant elsewhere loses the link and the attempt repeats;
// an indirect one leaves no link to break, so the bundle gets its own
// datum with the elements inside.
TEST_F(Allocate, BundleElementsFormTheClusterInPlace) {
  BeginUnit();
  ActiveCompileScope scope(c_);
  const TypeID cluster = v_.Type("{i32,i32,i32}");
  enum Middle { kFresh, kLinkedToConstant, kIndirect };
  for (Middle m : {kFresh, kLinkedToConstant, kIndirect}) {
    SCOPED_TRACE(int(m));
    kx::ClearRaisedFailures();
    Diagram d(v_.bd);
    const int32 node = d.Node(kClassBundle);
    std::vector<int32> elts;
    for (int32 i = 0; i < 3; ++i) {
      const int32 e = d.DCO(kClassMuxDCO, i32_);
      d.Term(node, e);
      diagbuild::Append(v_.bd, node, kGrowRowList, e);
      MakeBookkeepRec(c_, v_.bd, e);
      elts.push_back(e);
    }
    const int32 out = d.DCO(kClassMuxDCO, cluster, kDCOOutput);
    d.Term(node, out);
    diagbuild::Word(v_.bd, node, kGrowOutput) = out;
    MakeBookkeepRec(c_, v_.bd, out);
    if (m == kLinkedToConstant) {
      const int32 k = d.DCO(kClassBDConstant, i32_);
      diagbuild::Word(v_.bd, k, offsetof(BDConstantRec, dsOffset)) = 600;
      diagbuild::Word(v_.bd, k, offsetof(BDConstantRec, tdOffset)) = 40;
      MakeBookkeepRec(c_, v_.bd, k);
      RecOf(v_.bd, elts[1])->inplaceHeap = v_.bd;
      RecOf(v_.bd, elts[1])->inplaceDCO = k;
    }
    if (m == kIndirect) RecOf(v_.bd, elts[1])->flags |= kBKOwnAlloc;
    const int32 before = c_.alloc.dsSize;
    int32 tm = 0;
    const int32 at = ObjSendAlloc(v_.bd, out, &tm);
    const BookkeepRec *e0 = RecOf(v_.bd, elts[0]);
    for (int32 i = 0; i < 3; ++i) EXPECT_EQ(RecOf(v_.bd, elts[i])->dsOffset, at + 4 * i) << i;
    EXPECT_EQ(c_.alloc.dsSize, at + 12);
    EXPECT_GE(at, before);
    if (m == kIndirect) {
      EXPECT_GE(tm, 0);
      EXPECT_EQ(RecOf(v_.bd, elts[1])->tdOffset, tm + 6 + 4);
      bool said = false;
      for (const kx::RaisedFailure &f : kx::RaisedFailures())
        said = said || f.text.find("did not break ip. breaking now.") != std::string::npos;
      EXPECT_TRUE(said);
    } else {
      EXPECT_EQ(tm, -1);
      EXPECT_EQ(e0->dsOffset, at);
    }
    if (m == kLinkedToConstant) {
      EXPECT_EQ(RecOf(v_.bd, elts[1])->inplaceDCO, 0);
      EXPECT_NE(RecOf(v_.bd, elts[1])->flags & kBKWritesInput, 0u);
    }
  }
  EXPECT_EQ(c_.errors, 0u);
}

// The VI call block: for an idle VI of types 1, 2, 4, 6 and 8 only.
TEST_F(Allocate, CallBlockForIdleVIsOfTheCallableTypes) {
  struct Row {
    int32 viType, execState;
    bool block;
  };
  const Row rows[] = {{1, viIdle, true}, {2, viIdle, true}, {3, viIdle, false}, {8, viIdle, true},
                      {1, viRunning, false}};
  for (const Row &k : rows) {
    SCOPED_TRACE(testing::Message() << k.viType << " " << k.execState);
    Rec(v_.vi)->viType = k.viType;
    Rec(v_.vi)->execState = k.execState;
    Begin();
    ASSERT_EQ(InitBookkeeping(c_, v_.vi), 0);
    ActiveCompileScope scope(c_);
    EXPECT_EQ(AllocateVI(c_, v_.vi), 0);
    if (k.block) {
      EXPECT_GE(c_.alloc.connBlockOffset, 528);
      EXPECT_EQ(c_.alloc.connBlockOffset % 8, 0);
      EXPECT_EQ(c_.alloc.connBlockSpare, -1);
    } else {
      EXPECT_EQ(c_.alloc.connBlockOffset, 0);
    }
    DropAllocation();
    EndOHeapMarks(v_.fp);
    EndOHeapMarks(v_.bd);
    marked_ = false;
    DisposeBookkeeping(c_);
  }
  Rec(v_.vi)->execState = viIdle;
}

// The counts the compile tables are sized from: every controller, one
// extra record for each terminal of a Select tunnel or case selector past
// its first (a tunnel of 5 terminals adds 4), the nodes and diagrams, the
// largest node list and 1 + the most break nodes of one diagram.
TEST_F(Allocate, CountingTheObjectsTheTablesAreSizedFrom) {
  CompileContext before;
  CountCompileObjects(before, v_.vi);
  Diagram d(v_.bd);
  const int32 sel = d.Node(kClassSelect);
  const int32 tunnel = d.DCO(kClassSelectTunnel, f64_);
  for (int i = 0; i < 5; ++i) d.Term(sel, tunnel);
  const int32 selector = d.DCO(kClassCaseSelector, i32_);
  d.Term(sel, selector);
  d.Term(sel, selector);
  for (int i = 0; i < 2; ++i) {
    const int32 n = d.NodeWith(kClassStandardNode, {d.DCO(kClassBlockDiagDataController, i32_)});
    diagbuild::Word(v_.bd, n, 0) |= i ? 0x80 : 0x100;  // either break bit
  }
  Diagram inner(v_.bd, sel);
  CompileContext c;
  CountCompileObjects(c, v_.vi);
  const CompileCounts &a = before.bk.counts, &b = c.bk.counts;
  EXPECT_EQ(b.extraRecs - a.extraRecs, 4 + 1);
  EXPECT_EQ(b.bdDCOs - a.bdDCOs, 4);
  EXPECT_EQ(b.fpDCOs, a.fpDCOs);
  EXPECT_EQ(b.nodes - a.nodes, 5);  // two self nodes, the Select, two plain nodes
  EXPECT_EQ(b.diagrams - a.diagrams, 2 - (a.diagrams > 0 ? 1 : 0));
  EXPECT_EQ(b.maxNodes, 4);
  EXPECT_EQ(b.maxBreaks, 3);
  ASSERT_EQ(SizeBookkeeping(c), 0);
  EXPECT_EQ(c.bk.book.capacity, b.fpDCOs + b.bdDCOs + b.extraRecs);
  DisposeBookkeeping(c);
}

// Nodes are numbered from 1 in node-list order, each diagram keeping the
// number of its first node; a structure's diagrams follow all nodes of the
// diagram that holds it. Wires are numbered by their source's node; a
// probed wire gives its probe both numbers, and a probe that is missing
// fails the compile, as do diagrams nested in a circle.
struct ProbeCall {
  int32 signal, node, wire;
};
std::vector<ProbeCall> gProbeCalls;
bool gProbeFound = true;
TEST_F(Allocate, NumberingNodesAndWires) {
  Diagram top(v_.bd);
  const int32 a = top.Node(kClassStandardNode);
  const int32 loop = top.Node(kClassForLoop);
  const int32 b = top.Node(kClassStandardNode);
  const int32 aIn = top.DCO(kClassBlockDiagDataController, i32_);
  const int32 aOut = top.DCO(kClassBlockDiagDataController, i32_, kDCOOutput);
  const int32 bIn = top.DCO(kClassBlockDiagDataController, i32_);
  const int32 w1 = top.Wire(top.Source(i32_), {top.Term(a, aIn)});  // from the self node (1)
  const int32 w2 = top.Wire(top.Term(a, aOut), {top.Term(b, bIn)});  // from a (2)
  Diagram inner0(v_.bd, loop), inner1(v_.bd, loop);
  const int32 c = inner1.Node(kClassStandardNode);
  const int32 w3 = inner1.Wire(inner1.Source(i32_), {inner1.Term(c, inner1.DCO(kClassBlockDiagDataController, i32_))});
  diagbuild::Word(v_.bd, w2, 0) |= kSigProbed;
  CompilerHooks().numberWireProbe = [](DataSpace *, int32 s, int32 n, int32 w) -> Bool32 {
    gProbeCalls.push_back({s, n, w});
    return gProbeFound;
  };
  int32 nodes = -1, wires = -1;
  NumberDiagramObjects(v_.vi, &nodes, &wires);
  EXPECT_EQ(nodes, 7);  // top: self, a, loop, b; inner0: self; inner1: self, c
  EXPECT_EQ(wires, 3);
  EXPECT_EQ(diagbuild::Word(v_.bd, top.obj, kDiagNodeBase), 1);
  EXPECT_EQ(diagbuild::Word(v_.bd, inner0.obj, kDiagNodeBase), 5);
  EXPECT_EQ(diagbuild::Word(v_.bd, inner1.obj, kDiagNodeBase), 6);
  EXPECT_EQ(diagbuild::Word(v_.bd, w1, kSigSourceNumber), 1);
  EXPECT_EQ(diagbuild::Word(v_.bd, w2, kSigSourceNumber), 2);
  EXPECT_EQ(diagbuild::Word(v_.bd, w3, kSigSourceNumber), 3);
  ASSERT_EQ(gProbeCalls.size(), 1u);
  EXPECT_EQ(gProbeCalls[0].signal, w2);
  EXPECT_EQ(gProbeCalls[0].node, 2);
  EXPECT_EQ(gProbeCalls[0].wire, 2);

  // Inside a compilation a probe that is not found fails the compile.
  BeginUnit();
  {
    ActiveCompileScope scope(c_);
    kx::ClearRaisedFailures();
    gProbeFound = false;
    NumberDiagramObjects(v_.vi, &nodes, &wires);
    EXPECT_NE(c_.errors & kCompErrReported, 0u);
    kx::ClearRaisedFailures();
  }
  gProbeFound = true;
  gProbeCalls.clear();
  // Diagrams of a damaged file that hold each other in a circle: the
  // numbering stops at a depth no editor reaches, with a failed check.
  diagbuild::Append(v_.bd, inner1.Node(kClassForLoop), kStructDiagramList, inner1.obj);
  {
    ActiveCompileScope scope(c_);
    c_.errors = 0;
    NumberDiagramObjects(v_.vi, &nodes, &wires);
    EXPECT_NE(c_.errors & kCompErrReported, 0u);
    kx::ClearRaisedFailures();
  }
  CompilerHooks().numberWireProbe = nullptr;
}

// With the diagram drawing's greying switch on, the top diagram is
// invalidated once it is laid out; with it off (or no switch) it is not.
// A VI laid out from its panel (type 4) leaves its diagram alone.
int32 gDiagramInvals = 0;
TEST_F(Allocate, TheTopDiagramIsInvalidatedWhenTheGreyingSwitchIsOn) {
  ObjSetMethod<kMsgInval>(kClassDiagram, [](OHeap, int32, ObjArg) -> int32 {
    ++gDiagramInvals;
    return 0;
  });
  static bool greying = false;
  struct Row {
    bool hook, on;
    int32 viType, invals;
  };
  const Row rows[] = {{false, false, kVITypeNormal, 0},
                      {true, false, kVITypeNormal, 0},
                      {true, true, kVITypeNormal, 1},
                      {true, true, 4, 0}};
  Diagram d(v_.bd);
  for (const Row &k : rows) {
    SCOPED_TRACE(testing::Message() << k.hook << k.on << k.viType);
    CompilerHooks().diagramGreying = k.hook ? +[] { return Bool32(greying); } : nullptr;
    greying = k.on;
    gDiagramInvals = 0;
    Rec(v_.vi)->viType = k.viType;
    Begin();
    ASSERT_EQ(InitBookkeeping(c_, v_.vi), 0);
    {
      ActiveCompileScope scope(c_);
      EXPECT_EQ(AllocateVI(c_, v_.vi), 0);
    }
    EXPECT_EQ(gDiagramInvals, k.invals);
    DropAllocation();
    EndOHeapMarks(v_.fp);
    EndOHeapMarks(v_.bd);
    marked_ = false;
    DisposeBookkeeping(c_);
  }
  CompilerHooks().diagramGreying = nullptr;
  ObjSetMethodAny(kClassDiagram, kMsgInval, nullptr);
}

}  // namespace

// An inner loop tunnel: an indexing output walks its array through a
// {count, array} block (its size slot 10 bytes into that entry); a scalar
// output gets an 8-byte pointer and size pair unless its outer tunnel
// reuses a buffer; an input with its own indirect slot takes 4 bytes, and
// a wired one the pair too.
TEST_F(Allocate, InnerTunnelsTakeTheirIndexingSlots) {
  BeginUnit();
  ActiveCompileScope scope(c_);
  const TypeID arr = v_.Type("[1]f64");
  struct Row {
    const char *what;
    TypeID type;
    int32 flags;
    bool outerLinked, wired;
    int32 growth;  // bytes after the datum
    int32 ptrFromDatum;  // ePtrOff - datum offset; -1 when there are no slots
  };
  const Row rows[] = {
      {"indexing output", arr, kDCOOutput, false, false, 4 + 8, 4},
      {"scalar output", f64_, kDCOOutput, false, false, 8 + 8, 8},
      {"scalar output, outer reuses a buffer", f64_, kDCOOutput, true, false, 8, -1},
      {"own indirect slot input", f64_, 0x1000000 | 0x800000, false, false, 4, -1},
      {"wired input", f64_, 0, false, true, 8 + 8, 8},
  };
  for (const Row &k : rows) {
    SCOPED_TRACE(k.what);
    Diagram d(v_.bd);
    const int32 outer = d.DCO(kClassLoopTunnel, k.type, k.flags & 0x1000000);
    const int32 inner = d.DCO(kClassInnerLoopTunnel, k.type, k.flags);
    diagbuild::Word(v_.bd, inner, kInnerTunnelOuter) = outer;
    const int32 n = d.Node(kClassStandardNode);
    const int32 t = d.Term(n, inner);
    if (k.wired) d.Wire(d.Source(k.type), {t});
    BookkeepRec *orec = MakeBookkeepRec(c_, v_.bd, outer);
    if (k.outerLinked) {
      orec->inplaceHeap = v_.bd;
      orec->inplaceDCO = d.DCO(kClassBlockDiagDataController, k.type);
    }
    MakeBookkeepRec(c_, v_.bd, inner);
    const int32 before = c_.alloc.dsSize;
    int32 tm = -1;
    const int32 at = ObjSendAlloc(v_.bd, inner, &tm);
    EXPECT_GE(at, before);
    EXPECT_EQ(c_.alloc.dsSize - at, k.growth);
    const int32 ptr = diagbuild::Word(v_.bd, inner, 24), size = diagbuild::Word(v_.bd, inner, 28);
    if (k.ptrFromDatum < 0) {
      EXPECT_EQ(ptr, 0);
    } else {
      EXPECT_EQ(ptr, at + k.ptrFromDatum);
      if (k.type == arr) {
        const UPtr entry = *c_.alloc.tmHandle + c_.alloc.lastTmOffset;
        EXPECT_EQ(size, c_.alloc.lastTmOffset + 10);
        EXPECT_EQ(TDCode(entry), kTDCluster);
        EXPECT_EQ(TDCode(entry + 10), kTDArray);
      } else {
        EXPECT_EQ(size, ptr + 4);
      }
    }
  }
  EXPECT_EQ(c_.errors, 0u);
}

// A left shift register whose initial value is unwired keeps its value
// between runs: its entry and every element of it are marked (0x10).
TEST_F(Allocate, LeftShiftRegisterWithoutInitialValueKeepsItsEntry) {
  BeginUnit();
  ActiveCompileScope scope(c_);
  const TypeID cl = v_.Type("{i32,f64}");
  for (bool wired : {false, true}) {
    SCOPED_TRACE(wired);
    Diagram d(v_.bd);
    const int32 left = d.DCO(kClassShiftRegister, cl);
    const int32 n = d.Node(kClassStandardNode);
    d.Term(n, left);
    const int32 init = d.Term(n, left);
    if (wired) d.Wire(d.Source(cl), {init});
    MakeBookkeepRec(c_, v_.bd, left);
    int32 tm = -1;
    ObjSendAlloc(v_.bd, left, &tm);
    ASSERT_GE(tm, 6);
    const UPtr entry = *c_.alloc.tmHandle + tm;
    for (int32 at : {0, 6, 10}) EXPECT_EQ((entry[at + 3] & 0x10) != 0, !wired) << at;
  }
  EXPECT_EQ(c_.errors, 0u);
}

// Named elements: flag 0x8 has no datum; a group lays out every element
// of the node as one cluster; an unbundle-by-name output aliases its
// element inside the nested cluster, counted depth first.
TEST_F(Allocate, NamedElementsTakeTheirPlaces) {
  BeginUnit();
  ActiveCompileScope scope(c_);
  Diagram d(v_.bd);
  // No datum.
  const int32 none = d.DCO(kClassNamedMuxDCO, i32_, 0x8);
  MakeBookkeepRec(c_, v_.bd, none);
  int32 tm = 0;
  EXPECT_EQ(ObjSendAlloc(v_.bd, none, &tm), -1);
  EXPECT_EQ(tm, -1);
  // A group of three.
  const int32 group = d.Node(kClassUnbundleByName);
  diagbuild::Word(v_.bd, group, 0) |= 0x20000;
  std::vector<int32> elts;
  for (const char *t : {"i32", "f64", "i16"}) {
    const int32 e = d.DCO(kClassNamedMuxDCO, v_.Type(t));
    d.Term(group, e);
    diagbuild::Append(v_.bd, group, kGrowRowList, e);
    MakeBookkeepRec(c_, v_.bd, e);
    elts.push_back(e);
  }
  const int32 at = ObjSendAlloc(v_.bd, elts[1], &tm);
  const BookkeepRec *r0 = RecOf(v_.bd, elts[0]);
  EXPECT_EQ(at, r0->dsOffset + 4);
  EXPECT_EQ(tm, r0->tdOffset + 4);
  EXPECT_EQ(ObjSendAlloc(v_.bd, elts[2]), r0->dsOffset + 12);
  for (int32 e : elts) EXPECT_EQ(RecOf(v_.bd, e)->aggOffset, r0->dsOffset);
  // Unbundle by name of {i32, {i16, f64}, u8}: deep indexes 0 i32, 1 the
  // inner cluster, 2 i16, 3 f64, 4 u8.
  const int32 ub = d.Node(kClassUnbundleByName);
  diagbuild::Word(v_.bd, ub, 0) |= 0x10000;
  const int32 cl = d.DCO(kClassNamedMuxDCO, v_.Type("{i32,{i16,f64},u8}"));
  d.Term(ub, cl);
  diagbuild::Word(v_.bd, ub, kGrowOutput) = cl;
  MakeBookkeepRec(c_, v_.bd, cl);
  struct Row {
    int16 index;
    int32 ds, td;  // from the cluster's offsets
  };
  const Row rows[] = {{0, 0, 6}, {3, 6, 20}, {4, 14, 24}, {2, 4, 16}};
  for (const Row &k : rows) {
    SCOPED_TRACE(k.index);
    const int32 o = d.DCO(kClassNamedMuxDCO, i32_, kDCOOutput);
    d.Term(ub, o);
    *reinterpret_cast<int16 *>(*v_.bd + o + 36) = k.index;
    MakeBookkeepRec(c_, v_.bd, o);
    const int32 size = c_.alloc.dsSize;
    const int32 eds = ObjSendAlloc(v_.bd, o, &tm);
    const BookkeepRec *cr = RecOf(v_.bd, cl);
    EXPECT_EQ(eds, cr->dsOffset + k.ds);
    EXPECT_EQ(tm, cr->tdOffset + k.td);
    if (k.index) {
      EXPECT_EQ(c_.alloc.dsSize, size);
    }
  }
  EXPECT_EQ(c_.errors, 0u);
  // An index past the cluster is a failed check.
  const int32 past = d.DCO(kClassNamedMuxDCO, i32_, kDCOOutput);
  d.Term(ub, past);
  *reinterpret_cast<int16 *>(*v_.bd + past + 36) = 5;
  MakeBookkeepRec(c_, v_.bd, past);
  ObjSendAlloc(v_.bd, past);
  EXPECT_NE(c_.errors & kCompErrReported, 0u);
}

// A panel controller reusing the buffer of a controller inside a loop
// shares its datum whichever is reached first; nothing is laid out twice.
TEST_F(Allocate, PanelControllerLinkedInsideAStructureSharesItsDatum) {
  BeginUnit();
  ActiveCompileScope scope(c_);
  for (bool panelFirst : {true, false}) {
    SCOPED_TRACE(panelFirst);
    Diagram d(v_.bd);
    const int32 loop = d.Node(kClassWhileLoop);
    Diagram body(v_.bd, loop);
    const int32 n = body.Node(kClassStandardNode);
    const int32 x = body.DCO(kClassBlockDiagDataController, f64_, kDCOOutput);
    body.Term(n, x);
    MakeBookkeepRec(c_, v_.bd, x);
    const int32 p = diagbuild::Make(v_.fp, kClassFPDataController);
    kx::ObjRec<DataControllerRec>(v_.fp, p)->typeDesc = f64_;
    BookkeepRec *pr = MakeBookkeepRec(c_, v_.fp, p);
    pr->inplaceHeap = v_.bd;
    pr->inplaceDCO = x;
    const int32 before = c_.alloc.dsSize;
    if (panelFirst) ObjSendAlloc(v_.fp, p);
    ObjSendAlloc(v_.bd, loop);
    int32 tm = -1;
    const int32 at = ObjSendAlloc(v_.fp, p, &tm);
    EXPECT_EQ(at, RecOf(v_.bd, x)->dsOffset);
    EXPECT_EQ(tm, RecOf(v_.bd, x)->tdOffset);
    EXPECT_EQ(Flags(v_.fp, p) & kDCOOwnsStorage, 0);
    EXPECT_EQ(c_.alloc.dsSize - before, 8);
  }
  EXPECT_EQ(c_.errors, 0u);
}

// ---- Panel data: the first allocation, the relocation, the static descriptors ----

class PanelData : public Allocate {
 protected:
  void SetUp() override {
    Allocate::SetUp();
    Rec(v_.vi)->viType = kVITypeHolder;  // no call block, no published data space
    panel_ = diagbuild::Make(v_.fp, kClassFrontPanel);
    kx::OHeapWord(v_.fp, OHeapRoot(v_.fp) + 4 * kRootTopWord) = panel_;
  }
  void TearDown() override {
    ObjEditHooks().undoBackupObj = nullptr;
    Allocate::TearDown();
    if (UHandle dsh = Rec(v_.vi)->ds) {
      UHandle tm = Rec(v_.vi)->dsTM;
      DisposeDataSpace(dsh, 1);
      if (tm) DSDisposeHandle(tm);
      Rec(v_.vi)->ds = Rec(v_.vi)->dsTM = nullptr;
    }
  }
  int32 Control(const char *cls, TypeID t, int32 *dco) {
    const int32 d = v_.Control(cls, t, dco);
    diagbuild::Append(v_.fp, panel_, kClusterDdoList, d);
    return d;
  }
  // One allocation pass as the driver runs it, committed: the VI keeps the
  // new data space (or, after a failure, its old one). The pass's result;
  // its error word stays in errors_.
  MgErr Recompile() {
    BeginOHeapMarks(v_.fp, 2);
    BeginOHeapMarks(v_.bd, 2);
    c_ = CompileContext{};
    c_.vi = v_.vi;
    EXPECT_EQ(InitBookkeeping(c_, v_.vi), 0);
    MgErr err = 0;
    {
      ActiveCompileScope scope(c_);
      if (failAfter_ >= 0) kxplat::PoolFailAfter(kxplat::PoolDefault(), failAfter_);
      err = AllocateVI(c_, v_.vi);
      kxplat::PoolFailAfter(kxplat::PoolDefault(), -1);
      errors_ = c_.errors;
      if (err) c_.errors |= kCompErrAllocFailed;
      DSAllocCommit(c_, v_.vi);
    }
    DisposeBookkeeping(c_);
    EndOHeapMarks(v_.fp);
    EndOHeapMarks(v_.bd);
    return err;
  }
  int32 &W(OHeap h, int32 obj, int32 at) { return diagbuild::Word(h, obj, at); }
  int32 &DS(int32 dco) { return W(v_.fp, dco, offsetof(FrontPanelDataControllerRec, dsOffset)); }
  int32 &TM(int32 dco) { return W(v_.fp, dco, offsetof(FrontPanelDataControllerRec, tdOffset)); }
  // The operating value of a float64 control: after its 12-byte word block.
  double &Value(UHandle ds, int32 dco) { return *reinterpret_cast<double *>(*ds + DS(dco) + 12); }

  int32 panel_ = 0;
  uInt32 errors_ = 0;
  int32 failAfter_ = -1;  // memory runs out after this many more allocations of the pass
};

// The descriptors panel objects keep their private data in, by length and
// data size; a table's data adds its attributes to its type.
TEST_F(PanelData, StaticDescriptorsMeasure) {
  struct Row {
    int32 which, length, leastData;
  };
  const Row rows[] = {{kTDSelectTable, 86, 0},  {kTDListboxData, 46, kListboxMinData},
                      {kTDRingItems, 20, kRingMinData}, {kTDScaleData, 98, kScaleMinData},
                      {kTDGraphAttrs, 316, 0},  {kTDGraphColors, 60, 0},
                      {kTDTableAttrs, 150, kTableAttrData}};
  for (const Row &k : rows) {
    SCOPED_TRACE(k.which);
    ConstTDPtr td = PanelStaticDescriptor(k.which);
    ASSERT_NE(td, nullptr);
    EXPECT_EQ(TDSize(td), k.length);
    EXPECT_GE(DataSize(td), k.leastData);
    EXPECT_EQ(CheckTDSaneSized(td, TDSize(td)) & ~kTDSaneTolerated, 0);
  }
  EXPECT_EQ(DataSize(PanelStaticDescriptor(kTDTableAttrs)), kTableAttrData);
  UHandle table = MakeTableDataTD(TMGetTypeDesc(v_.fp, f64_));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(DataSize(*table), kTableAttrData + 8);
  // {attributes, the table's own type}.
  ASSERT_EQ(TDCode(*table), kTDCluster);
  ASSERT_EQ(TDCount(*table), 2);
  EXPECT_EQ(TDSize(TDElem(*table, 0)), 150);
  EXPECT_EQ(TDCode(TDElem(*table, 1)), kTDF64);
  DSDisposeHandle(table);
}

// The first compile gives every control its data; a value typed into a
// control survives the next compile, and two controls sharing one datum
// still share it afterwards.
TEST_F(PanelData, ValuesSurviveARecompileAndSharedDataStaysShared) {
  int32 a = 0, b = 0;
  const int32 num = Control("Numeric", f64_, &a);
  Control("Numeric", f64_, &b);
  ASSERT_EQ(Recompile(), 0);
  EXPECT_EQ(errors_, 0u);
  ASSERT_GE(DS(a), 528);
  EXPECT_GT(TM(a), 0);
  EXPECT_GE(W(v_.fp, num, kNumDsOffset), 528);  // the numeric's range triple
  Value(Rec(v_.vi)->ds, a) = 3.25;
  // b shares a's datum from now on.
  DS(b) = DS(a);
  TM(b) = TM(a);
  ASSERT_EQ(Recompile(), 0);
  EXPECT_EQ(errors_, 0u);
  EXPECT_EQ(Value(Rec(v_.vi)->ds, a), 3.25);
  EXPECT_EQ(DS(b), DS(a));
  EXPECT_EQ(TM(b), TM(a));
  // The entry the value moved to describes it.
  const UPtr entry = *Rec(v_.vi)->dsTM + TM(a);
  EXPECT_EQ(TDCode(entry), kTDCluster);
  EXPECT_EQ(TDCount(entry), 6);
}

// The relocation's sweeps on pairs a loaded file could hold: (0, 0) is left
// alone; a pair outside the old data space or type map, or whose datum is
// not of its owner's size, is dropped (its owner takes a default) and the
// old bytes are neither copied nor swapped.
TEST_F(PanelData, RelocationLeavesZeroPairsAloneAndDropsUntrustedOnes) {
  int32 good = 0;
  Control("Numeric", f64_, &good);
  ASSERT_EQ(Recompile(), 0);
  Value(Rec(v_.vi)->ds, good) = -7.5;
  const int32 goodDS = DS(good), goodTM = TM(good);
  const int32 oldSize = DSGetHandleSize(Rec(v_.vi)->ds), oldTMSize = DSGetHandleSize(Rec(v_.vi)->dsTM);
  struct Row {
    const char *what;
    TypeID type;
    int32 ds, tm;
    bool kept;  // the pair stays as it was (else it becomes (0, 0))
  };
  const Row rows[] = {
      {"(0, 0) left alone", f64_, 0, 0, true},
      {"a datum past the old data space", f64_, oldSize - 8, goodTM, false},
      {"an entry past the old type map", f64_, goodDS, oldTMSize + 64, false},
      {"an entry inside its neighbour's descriptor", f64_, goodDS, goodTM + 2, false},
      {"a datum of another size", i32_, goodDS, goodTM, false},
  };
  std::vector<int32> dcos;
  for (const Row &k : rows) {
    int32 d = 0;
    Control("Numeric", k.type, &d);
    DS(d) = k.ds;
    TM(d) = k.tm;
    dcos.push_back(d);
  }
  Begin();
  ActiveCompileScope scope(c_);
  DSAllocFresh(c_, v_.vi);
  ASSERT_EQ(RelocationBegin(c_), 0);
  EXPECT_EQ(RelocationSweep(c_, 0), 0);
  EXPECT_EQ(RelocationSweep(c_, 1), 0);
  for (size_t i = 0; i < dcos.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    EXPECT_EQ(DS(dcos[i]), rows[i].kept ? rows[i].ds : 0);
    EXPECT_EQ(TM(dcos[i]), rows[i].kept ? rows[i].tm : 0);
  }
  // The trusted datum moved, its value with it.
  EXPECT_EQ(Value(c_.alloc.dsHandle, good), -7.5);
  EXPECT_EQ(RelocateDatum(0, 0), -1);
  RelocationEnd(c_, true);
  // Given up: the value and the pair are back where they were.
  EXPECT_EQ(DS(good), goodDS);
  EXPECT_EQ(Value(c_.alloc.oldDS, good), -7.5);
  EXPECT_EQ(c_.errors, 0u);
}

// A failed undo backup of an object about to get its data is error 0x2:
// the pass fails and the VI keeps its old data space, values and pairs.
TEST_F(PanelData, UndoBackupFailureFailsThePassAndPutsEverythingBack) {
  int32 a = 0;
  Control("Numeric", f64_, &a);
  ASSERT_EQ(Recompile(), 0);
  UHandle first = Rec(v_.vi)->ds;
  Value(first, a) = 12.0;
  const int32 ds = DS(a), tm = TM(a);
  int32 fresh = 0;
  Control("Numeric", f64_, &fresh);
  ObjEditHooks().undoBackupObj = [](OHeap, int32) { return MgErr(mFullErr); };
  EXPECT_EQ(Recompile(), 1);
  EXPECT_NE(errors_ & kCompErrAllocFailed, 0u);
  EXPECT_EQ(Rec(v_.vi)->ds, first);
  EXPECT_EQ(DS(a), ds);
  EXPECT_EQ(TM(a), tm);
  EXPECT_EQ(Value(first, a), 12.0);
  EXPECT_EQ(DS(fresh), 0);
  ObjEditHooks().undoBackupObj = nullptr;
  ASSERT_EQ(Recompile(), 0);
  EXPECT_GE(DS(fresh), 528);
  EXPECT_EQ(Value(Rec(v_.vi)->ds, a), 12.0);
}

// One object given its data between compiles (an edit that made it): the
// allocator opens on the VI's own data space, the object's second pass adds
// its entries at the end, the values already there stay (the block may
// move), and the next compile relocates the new datum like any other. A
// failed backup gives 2 and leaves the object without data; an object
// that has its data is left alone.
TEST_F(PanelData, ReallocatingOneObjectAddsItsDataToTheVIsDataSpace) {
  int32 a = 0;
  Control("Numeric", f64_, &a);
  ASSERT_EQ(Recompile(), 0);
  Value(Rec(v_.vi)->ds, a) = 4.5;
  const int32 entries = TDCount(*Rec(v_.vi)->dsTM);
  const int32 size = DSOf(Rec(v_.vi)->ds)->dsSize;

  int32 b = 0;
  const int32 numB = Control("Numeric", f64_, &b);
  ObjEditHooks().undoBackupObj = [](OHeap, int32) { return MgErr(mFullErr); };
  EXPECT_EQ(DSReallocObject(v_.fp, b), 2);
  EXPECT_EQ(DS(b), 0);
  EXPECT_EQ(TM(b), 0);
  ObjEditHooks().undoBackupObj = nullptr;

  ASSERT_EQ(DSReallocObject(v_.fp, b), 0);
  UHandle ds = Rec(v_.vi)->ds;
  EXPECT_GE(DS(b), size);
  EXPECT_GT(TM(b), TM(a));
  // The control's data block and its numeric's range triple (with any
  // padding before it).
  const int32 grown = TDCount(*Rec(v_.vi)->dsTM);
  EXPECT_GE(grown, entries + 2);
  EXPECT_GE(W(v_.fp, numB, kNumDsOffset), DS(b) + DataSize(*Rec(v_.vi)->dsTM + TM(b)));
  EXPECT_EQ(DSGetHandleSize(ds), DSOf(ds)->dsSize);  // trimmed
  EXPECT_EQ(DSOf(ds)->dsTMap, Rec(v_.vi)->dsTM);
  EXPECT_EQ(Value(ds, a), 4.5);
  Value(ds, b) = -1.25;

  const int32 kept = DS(b);
  EXPECT_EQ(DSReallocObject(v_.fp, b), 0);
  EXPECT_EQ(DS(b), kept);
  EXPECT_EQ(TDCount(*Rec(v_.vi)->dsTM), grown);

  ASSERT_EQ(Recompile(), 0);
  EXPECT_EQ(Value(Rec(v_.vi)->ds, a), 4.5);
  EXPECT_EQ(Value(Rec(v_.vi)->ds, b), -1.25);

}

// Memory running out at any point of the pass: AllocateVI answers 1 with
// the allocator's error bits, and the VI keeps its old data space, its
// values and its pairs; once memory suffices the pass succeeds and the
// value has moved over.
TEST_F(PanelData, MemoryRunningOutAnywhereFailsThePassAndPutsEverythingBack) {
  int32 a = 0;
  Control("Numeric", f64_, &a);
  ASSERT_EQ(Recompile(), 0);
  UHandle first = Rec(v_.vi)->ds;
  Value(first, a) = 7.5;
  const int32 ds = DS(a), tm = TM(a);
  int32 fresh = 0;
  Control("Numeric", f64_, &fresh);
  int32 failed = 0;
  for (int32 n = 0; n < 1000; ++n) {
    SCOPED_TRACE(n);
    failAfter_ = n;
    const MgErr err = Recompile();
    failAfter_ = -1;
    if (err == 0) break;
    ++failed;
    EXPECT_EQ(err, 1);
    EXPECT_NE(errors_ & (kCompErrAllocFailed | kCompErrListMemory), 0u);
    EXPECT_EQ(Rec(v_.vi)->ds, first);
    EXPECT_EQ(DS(a), ds);
    EXPECT_EQ(TM(a), tm);
    EXPECT_EQ(Value(first, a), 7.5);
    EXPECT_EQ(DS(fresh), 0);
  }
  EXPECT_GT(failed, 2) << "the pass allocates more than once";
  EXPECT_EQ(errors_, 0u);
  EXPECT_NE(Rec(v_.vi)->ds, first);
  EXPECT_EQ(Value(Rec(v_.vi)->ds, a), 7.5);
  EXPECT_GE(DS(fresh), 528);
}

// Offsets and records a VI file holds that the pass cannot use are failed
// checks of the compiler (the compile fails), never a crash: a constant
// whose datum lies inside the data-space header, a controller without its
// record, a Select that keeps a slot beside its case selector without the
// selector's record.
TEST_F(Allocate, UnusableOffsetsAndMissingRecordsAreFailedChecks) {
  const struct Row {
    const char *what, *check;
  } rows[] = {
      {"a constant inside the header", "a datum inside the data-space header"},
      {"no record", "a controller without its record"},
      {"a Select without its selector's record", "a Select without its case selector's record"},
  };
  for (const Row &k : rows) {
    SCOPED_TRACE(k.what);
    BeginUnit();
    ActiveCompileScope scope(c_);
    kx::ClearRaisedFailures();
    Diagram d(v_.bd);
    if (k.check == rows[2].check) {
      const int32 sel = d.Node(kClassSelect);
      diagbuild::Word(v_.bd, sel, 0) |= kSelectAuxSlot;
      diagbuild::Word(v_.bd, sel, kSelectSelector) = d.DCO(kClassCaseSelector, i32_);
      ObjSendAlloc(v_.bd, sel);
    } else {
      const int32 k2 = d.DCO(kClassBDConstant, i32_);
      diagbuild::Word(v_.bd, k2, offsetof(BDConstantRec, dsOffset)) = 100;
      diagbuild::Word(v_.bd, k2, offsetof(BDConstantRec, tdOffset)) = 40;
      if (k.check == rows[0].check) MakeBookkeepRec(c_, v_.bd, k2);
      ObjSendAlloc(v_.bd, k2);
    }
    EXPECT_NE(c_.errors & kCompErrReported, 0u);
    bool said = false;
    for (const kx::RaisedFailure &f : kx::RaisedFailures()) said = said || f.text.find(k.check) != std::string::npos;
    EXPECT_TRUE(said);
    kx::ClearRaisedFailures();
    DropAllocation();
    DisposeBookkeeping(c_);
    EndOHeapMarks(v_.fp);
    EndOHeapMarks(v_.bd);
    marked_ = false;
  }
}

// A ring's item array has one entry per item: its part 14's count, else
// its part 12's item list, else one.
// Words of a loaded file that should name objects but name none (an
// offset inside another object): the pass sends nothing to them, and the
// compile fails with a failed check instead of reading a class word that
// is not one.
TEST_F(PanelData, WordsNamingNoObjectFailTheCompile) {
  const char *rows[] = {"a constant's display object", "a node list entry"};
  for (const char *what : rows) {
    SCOPED_TRACE(what);
    Diagram d(v_.bd);
    const int32 term = d.Constant(f64_);
    const int32 k = kx::ObjRec<TerminalRec>(v_.bd, term)->dco;
    const int32 bogus = k + 4;  // inside the constant
    if (what == rows[0]) {
      W(v_.bd, k, offsetof(BDConstantRec, ddo)) = bogus;
    } else {
      diagbuild::Append(v_.bd, d.obj, kDiagNodeList, bogus);
    }
    kx::ClearRaisedFailures();
    EXPECT_EQ(Recompile(), 1);
    EXPECT_NE(errors_ & kCompErrReported, 0u);
    bool said = false;
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      said = said || f.text.find("a word that names no object") != std::string::npos;
    EXPECT_TRUE(said);
    kx::ClearRaisedFailures();
    if (what == rows[0]) W(v_.bd, k, offsetof(BDConstantRec, ddo)) = 0;
  }
}

TEST_F(PanelData, RingItemArrayFollowsItsItemCount) {
  struct Row {
    const char *what;
    int16 entries;  // part 14's count, -1 without the part
    int32 expected;
  };
  const Row rows[] = {{"part 14 counts 5", 5, 5}, {"part 14 counts 0", 0, 0}, {"no item parts", -1, 1}};
  std::vector<int32> rings;
  for (const Row &k : rows) {
    int32 d = 0;
    const int32 ring = Control("Ring", v_.Type("u16"), &d);
    if (k.entries >= 0) {
      const int32 part = diagbuild::Make(v_.fp, kClassBigMultiCosmetic);
      paneltest::VI::AddPart(v_.fp, ring, part, kPartRingEntries);
      *reinterpret_cast<int16 *>(*v_.fp + part + kBigMultiCount) = k.entries;
    }
    rings.push_back(ring);
  }
  ASSERT_EQ(Recompile(), 0);
  EXPECT_EQ(errors_, 0u);
  for (size_t i = 0; i < rings.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    const int32 at = W(v_.fp, rings[i], offsetof(RingRec, ringDsOffset));
    ASSERT_GE(at, 528);
    UHandle items = *reinterpret_cast<UHandle *>(*Rec(v_.vi)->ds + at);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(kx::TDGet32(*items), rows[i].expected);
    EXPECT_GE(W(v_.fp, rings[i], kNumDsOffset), 528);  // as a numeric first
  }
}

// ---- Through the driver ----

using kxtest::QuietCodeSegment;

// Each type-map entry's code and data offset, from the data space's start.
std::vector<std::pair<int32, int32>> Layout(UHandle tm) {
  std::vector<std::pair<int32, int32>> out;
  const int32 n = TDCount(*tm);
  int32 at = 6, ds = 0;
  for (int32 i = 0; i < n; ++i) {
    ConstTDPtr e = *tm + at;
    out.emplace_back(TDCode(e), ds);
    ds += DataSize(e);
    at += TDSize(e);
  }
  return out;
}

// A word of every object of a class in the heap, sorted.
std::vector<int32> OffsetsOf(OHeap heap, int32 cls, int32 at) {
  static std::vector<int32> found;
  static int32 want, where;
  found.clear();
  want = cls;
  where = at;
  IterOHeapObjs(heap, [](OHeap h, int32 obj) {
    if (OHeapObjClass(h, obj) == want) found.push_back(kx::OHeapWord(h, obj + where));
    return 0;
  });
  std::sort(found.begin(), found.end());
  return found;
}

// A small VI compiled by the driver with real type propagation,
// scheduling, clumping and allocation (the code generator stands in): the
// data space and type map it gets, entry by entry.
TEST_F(PanelData, AVICompiledThroughTheDriverGetsItsLayout) {
  ASSERT_EQ(InitLinker(), 0);
  Rec(v_.vi)->viType = kVITypeNormal;
  Rec(v_.vi)->name[0] = 6;
  std::memcpy(Rec(v_.vi)->name + 1, "Lay.vi", 6);
  int32 control = 0;
  Control("Numeric", f64_, &control);  // its data made by this compile
  Diagram d(v_.bd);
  const int32 bundle = d.Node(kClassBundle);
  const int32 a = d.DCO(kClassMuxDCO, v_.Type("v")), b = d.DCO(kClassMuxDCO, v_.Type("v"));
  const int32 cl = d.DCO(kClassMuxDCO, v_.Type("v"), kDCOOutput);
  diagbuild::Append(v_.bd, bundle, kGrowRowList, a);
  diagbuild::Append(v_.bd, bundle, kGrowRowList, b);
  diagbuild::Word(v_.bd, bundle, kGrowOutput) = cl;
  const int32 out = d.Term(bundle, cl);
  d.Term(bundle, cl);
  const int32 k1 = d.Constant(i32_), k2 = d.Constant(f64_);
  d.Wire(k1, {d.Term(bundle, a)});
  d.Wire(k2, {d.Term(bundle, b)});
  const int32 reader = d.Node(kClassStandardNode);
  d.Wire(out, {d.Term(reader, d.DCO(kClassBlockDiagDataController, v_.Type("v")))});
  SetFireCounts(d);
  CompilerHooks().genVICode = [](CompileContext &, InstrHandle vi) {
    if (Rec(vi)->cs) DisposeCodeSegment(Rec(vi)->cs);
    Rec(vi)->cs = QuietCodeSegment();
    return 0;
  };
  Rec(v_.vi)->state = kVIStateCompileNeeded | kVIStateTypePropNeeded;
  CompileVI(v_.vi);
  CompilerHooks().genVICode = nullptr;
  EXPECT_EQ(Rec(v_.vi)->flags & kVIBrokenMask, 0u);
  ASSERT_NE(Rec(v_.vi)->ds, nullptr);
  ASSERT_NE(Rec(v_.vi)->dsTM, nullptr);
  // The header; the control's data block and its range triple (moved or
  // made before anything else); the two constants; the call block (8-aligned,
  // no connector pane); the bundle, which could not take its constants'
  // storage in place (they are not packed), so its own cluster last. Its
  // reader reuses it; the one clump runs on the header's queue element.
  const std::vector<std::pair<int32, int32>> golden = {
      {kTDFixedBlock, 0}, {kTDCluster, 528}, {kTDFixedBlock, 580}, {kTDCluster, 584}, {kTDI32, 608},
      {kTDFixedBlock, 612}, {kTDF64, 616}, {kTDFixedBlock, 624}, {kTDCluster, 760}};
  EXPECT_EQ(Layout(Rec(v_.vi)->dsTM), golden);
  EXPECT_EQ(DSOf(Rec(v_.vi)->ds)->dsSize, 772);
  // The driver compacts the heaps: the objects are found again by class.
  EXPECT_EQ(OffsetsOf(v_.fp, kClassFPDataController, offsetof(FrontPanelDataControllerRec, dsOffset)),
            std::vector<int32>{528});
  EXPECT_EQ(OffsetsOf(v_.bd, kClassBDConstant, offsetof(BDConstantRec, dsOffset)), (std::vector<int32>{608, 616}));
  // A second compile moves everything over and lays it out the same way.
  Rec(v_.vi)->state = kVIStateCompileNeeded;
  CompilerHooks().genVICode = [](CompileContext &, InstrHandle vi) {
    if (Rec(vi)->cs) DisposeCodeSegment(Rec(vi)->cs);
    Rec(vi)->cs = QuietCodeSegment();
    return 0;
  };
  CompileVI(v_.vi);
  CompilerHooks().genVICode = nullptr;
  EXPECT_EQ(Rec(v_.vi)->flags & kVIBrokenMask, 0u);
  EXPECT_EQ(Layout(Rec(v_.vi)->dsTM), golden);
  UHandle dsh = Rec(v_.vi)->ds, tm = Rec(v_.vi)->dsTM;
  DisposeDataSpace(dsh, 1);
  if (tm) DSDisposeHandle(tm);
  Rec(v_.vi)->ds = Rec(v_.vi)->dsTM = nullptr;
  if (Rec(v_.vi)->cs) DisposeCodeSegment(Rec(v_.vi)->cs);
  Rec(v_.vi)->cs = nullptr;
  ExitLinker();
}

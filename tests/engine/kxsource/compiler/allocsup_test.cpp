// The data-space allocator: type maps byte for byte (packing, padding
// entries, fixed blocks, the length word past 0xFFFF), queue elements of
// clumps, extern reference slots and their sorted list, a failed
// allocation that gives the old data space back, the composite
// descriptors; and the bookkeeping tables' sizes and their full-table
// failure.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxallocsup.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxcompiler.h"
#include "kxdata.h"
#include "kxdataspace.h"
#include "kxinstr.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "mgmemory.h"
#include "mgstring.h"
#include "vi/linkfixture.h"

using namespace linktest;

namespace {

using Bytes = std::vector<uInt8>;

class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitOccurrences(), 0);
    ASSERT_EQ(InitScratchHeap(), 0);
    // Emptied and trimmed as each test leaves it.
    EmptyOHeap(ScratchHeap());
    TrimOHeap(ScratchHeap());
  }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

Bytes TD(std::initializer_list<int> words) {
  Bytes b;
  for (int w : words) {
    b.push_back(uInt8(w & 0xFF));
    b.push_back(uInt8((w >> 8) & 0xFF));
  }
  return b;
}
const Bytes kI8 = TD({4, 0x01}), kI32 = TD({4, 0x03}), kF64 = TD({4, 0x0A}), kStr = TD({8, 0x30, -1, -1});

Bytes Cluster(const std::vector<Bytes> &elems) {
  Bytes b = TD({0, 0x50, int(elems.size())});
  for (const Bytes &e : elems) b.insert(b.end(), e.begin(), e.end());
  kx::TDPut16(b.data(), int32(b.size()));
  return b;
}

Bytes HandleBytes(UHandle h) { return Bytes(*h, *h + DSGetHandleSize(h)); }

// A VI record of its own: a kind that publishes no data space unless asked.
class Alloc : public LinkerTest {
 protected:
  void SetUp() override {
    LinkerTest::SetUp();
    vi_ = DSNewHClr(sizeof(InstrRec));
    Rec(vi_)->viType = kVITypeHolder;
    std::memcpy(Rec(vi_)->name, "\006Alloc1", 7);
  }
  void TearDown() override {
    for (UHandle dsh = Rec(vi_)->ds; dsh;) {
      UHandle tm = Rec(vi_)->dsTM;
      DisposeDataSpace(dsh, 1);
      if (tm) DSDisposeHandle(tm);
      Rec(vi_)->dsTM = nullptr;
      dsh = Rec(vi_)->ds = nullptr;
    }
    DSDisposeHandle(vi_);
    EmptyOHeap(ScratchHeap());
    TrimOHeap(ScratchHeap());
    LinkerTest::TearDown();
  }
  int32 Alloc32(const Bytes &td, int32 *tm = nullptr, int32 flag = 0) {
    int32 t = 0;
    const int32 at = DSAllocTD(c_, td.data(), tm ? tm : &t, flag);
    return at;
  }
  InstrHandle vi_ = nullptr;
  CompileContext c_;
};

TEST_F(Alloc, TypeMapsArePackedWithExplicitPaddingEntries) {
  ActiveCompileScope scope(c_);
  DSAllocFresh(c_, vi_);
  int32 tm = -1;
  EXPECT_EQ(Alloc32(kI32, &tm), 528);  // after the header entry, no padding
  EXPECT_EQ(tm, 14);
  EXPECT_EQ(Alloc32(kF64, &tm, 1), 536);  // 532 is padded by a 4-byte block
  EXPECT_EQ(tm, 26);
  EXPECT_EQ(c_.alloc.dsSize, 544);
  EXPECT_EQ(c_.errors, 0u);
  DSAllocCommit(c_, vi_);
  const Bytes golden = TD({30, 0x50, 4, /* header */ 8, 0x60, 528, 0, /* int32 */ 4, 0x03,
                           /* padding */ 8, 0x60, 4, 0, /* float64, flagged */ 4, 0x200A});
  EXPECT_EQ(HandleBytes(Rec(vi_)->dsTM), golden);
  ASSERT_NE(Rec(vi_)->ds, nullptr);
  EXPECT_EQ(DSGetHandleSize(Rec(vi_)->ds), 544);
  EXPECT_EQ(DSOf(Rec(vi_)->ds)->dsSize, 544);
  EXPECT_EQ(DSOf(Rec(vi_)->ds)->dsTMap, Rec(vi_)->dsTM);
  EXPECT_EQ(DSOf(Rec(vi_)->ds)->vi, vi_);
  // The data space is exactly the packed layout of its type map.
  EXPECT_EQ(DataSize(*Rec(vi_)->dsTM), 544);
}

TEST_F(Alloc, AlignmentByTypeAndByBlock) {
  ActiveCompileScope scope(c_);
  DSAllocFresh(c_, vi_);
  struct Row {
    std::string what;
    Bytes td;
    int32 before;  // bytes laid out before it (after the header)
    int32 at;
  };
  const std::vector<Row> rows = {
      {"{float64, int8} at 4 mod 8", Cluster({kF64, kI8}), 4, 536},
      {"string at 1 mod 4", kStr, 1, 532},
      {"complex64 aligns as its float64", TD({4, 0x0D}), 4, 536},
      {"empty cluster needs none", Cluster({}), 1, 529},
      {"int8 needs none", kI8, 3, 531},
      {"wrapped int16 aligns to 2", TD({8, 0x61, 4, 0x02}), 1, 530},
  };
  for (const Row &r : rows) {
    CompileContext c;
    ActiveCompileScope inner(c);
    DSAllocFresh(c, vi_);
    if (r.before) DSAllocBlock(c, r.before, 0, 1);
    int32 tm = 0;
    EXPECT_EQ(DSAllocTD(c, r.td.data(), &tm, 0), r.at) << r.what;
    EXPECT_EQ(c.errors, 0u) << r.what;
    c.errors |= kCompErrAllocFailed;  // nothing of it is kept
    DSAllocCommit(c, vi_);
  }
  DSAllocBlock(c_, 1, 0, 1);
  EXPECT_EQ(DSAllocBlock(c_, 10, 0, 6), 530);  // the lowest bit of 6: 2
  EXPECT_EQ(DSAllocBlock(c_, 4, 0, 64), 544);  // at most 8
  EXPECT_EQ(DSAllocBlock(c_, 1, 0, 0), 548);   // below 1: none
  EXPECT_EQ(c_.alloc.dsSize, 549);
  DSAllocCommit(c_, vi_);
}

TEST_F(Alloc, ALongTypeMapStoresFFFFAndTheCommitSaysSo) {
  ActiveCompileScope scope(c_);
  DSAllocFresh(c_, vi_);
  // Four clusters of int8 and one named int8: 14 + 4 x 6 + 4 x 17489 + 6.
  for (int32 n : {4372, 4372, 4372, 4373}) {
    std::vector<Bytes> elems(size_t(n), kI8);
    Bytes cl = Cluster(elems);
    Alloc32(cl);
  }
  Bytes named = {6, 0, 0x01, 0x40, 1, 'a'};
  Alloc32(named);
  EXPECT_EQ(c_.alloc.tmLength, 70000);
  EXPECT_EQ(c_.errors, 0u);
  kx::SetDebugging(true);
  kx::ClearRaisedFailures();
  DSAllocCommit(c_, vi_);
  kx::SetDebugging(false);
  EXPECT_EQ(uInt16(kx::TDGet16(*Rec(vi_)->dsTM)), 0xFFFF);
  EXPECT_EQ(DSGetHandleSize(Rec(vi_)->dsTM), 70000);
  bool said = false;
  for (const kx::RaisedFailure &f : kx::RaisedFailures()) said |= f.text == "typemap overflow(70000)";
  EXPECT_TRUE(said);
  // Reopened, the handle's size stands for the length.
  CompileContext again;
  ASSERT_EQ(DSAllocBegin(again, vi_), 0);
  EXPECT_EQ(again.alloc.tmLength, 70000);
  EXPECT_EQ(again.alloc.entryCount, 6);
  EXPECT_EQ(DSAllocEnd(again), 0);
}

TEST_F(Alloc, ClumpsOfAStructureShareOneQueueElementAndAddTheRest) {
  ActiveCompileScope scope(c_);
  DSAllocFresh(c_, vi_);
  DSAllocBlock(c_, 2, 0, 1);  // 530
  int32 qe[3] = {};
  AllocClumpQEs(c_, 640, 3, qe);
  EXPECT_EQ(qe[0], 640);
  EXPECT_EQ(qe[1], 532);
  EXPECT_EQ(qe[2], 532 + 96);
  EXPECT_EQ(c_.alloc.dsSize, 532 + 2 * 96);
  // One clump takes its owner's element and nothing more.
  int32 one = 0;
  AllocClumpQEs(c_, kTopClumpQE, 1, &one);
  EXPECT_EQ(one, 216);
  EXPECT_EQ(c_.alloc.dsSize, 532 + 2 * 96);
  DSAllocCommit(c_, vi_);
}

TEST_F(Alloc, ExternSlotsAreSharedByNameExceptDataSpaces) {
  ActiveCompileScope scope(c_);
  DSAllocFresh(c_, vi_);
  const int32 f1 = DSExtRef(P("MyFunc"), kXFun, nullptr);
  const int32 f2 = DSExtRef(P("MYFUNC"), kXFun, nullptr);  // another case: another name for the linker
  const int32 f3 = DSExtRef(P("MyFunc"), kXFun, nullptr);
  EXPECT_EQ(f1, 528);
  EXPECT_EQ(f2, 536);  // 8-byte slots
  EXPECT_EQ(f3, f1);
  const int32 v1 = DSExtRef(P("Sub.vi"), kVIDS, kI32.data());
  const int32 v2 = DSExtRef(P("Sub.vi"), kVIDS, kI32.data());
  EXPECT_NE(v1, v2);
  EXPECT_EQ(v2, v1 + 4);
  const int32 g = DSExtRef(P("alpha"), kKXIN, nullptr);
  EXPECT_EQ(DSExtRef(P("alpha"), kKXIN, nullptr), g);
  EXPECT_NE(DSExtRef(P("alpha"), kGENH, nullptr), g);  // another kind, another slot
  // Descending without case: Sub.vi, MyFunc (both), alpha (both kinds).
  std::vector<std::string> names;
  for (int32 i = 0; i < DSExternCount(c_); ++i) names.push_back(S(DSExternAt(c_, i, nullptr, nullptr)));
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names[0], "Sub.vi");
  EXPECT_EQ(names[1], "Sub.vi");
  EXPECT_EQ(names[5], "alpha");
  for (size_t i = 1; i < names.size(); ++i)
    EXPECT_GE(PStrCaseCmp(P(names[i - 1]), P(names[i])), 0) << names[i - 1] << " before " << names[i];
  EXPECT_EQ(c_.errors, 0u);
  DSAllocCommit(c_, vi_);
}

TEST_F(Alloc, AFailedAllocationGivesTheOldDataSpaceBack) {
  Rec(vi_)->viType = kVITypeNormal;
  {
    CompileContext first;
    ActiveCompileScope scope(first);
    DSAllocFresh(first, vi_);
    Alloc32(kStr);
    DSAllocCommit(first, vi_);
  }
  UHandle oldDS = Rec(vi_)->ds, oldTM = Rec(vi_)->dsTM;
  const Bytes oldMap = HandleBytes(oldTM);
  ActiveCompileScope scope(c_);
  DSAllocFresh(c_, vi_);
  EXPECT_NE(Rec(vi_)->ds, oldDS);
  Alloc32(kStr);  // a handle in the half-built data space, freed with it
  const Bytes huge = TD({8, 0x60, 0x7F00, 0x7FFF});
  Alloc32(huge);
  EXPECT_TRUE(c_.errors & kCompErrAllocFailed);
  Alloc32(kI32);  // counted, not written
  DSAllocCommit(c_, vi_);
  EXPECT_EQ(Rec(vi_)->ds, oldDS);
  EXPECT_EQ(Rec(vi_)->dsTM, oldTM);
  EXPECT_EQ(HandleBytes(oldTM), oldMap);
  EXPECT_FALSE(c_.alloc.open);  // closed: a later compile can open it again
  EXPECT_EQ(DSOf(oldDS)->dsTMap, oldTM);
}

TEST_F(Alloc, BadDescriptorsFailTheCompileInsteadOfBeingWalked) {
  ActiveCompileScope scope(c_);
  DSAllocFresh(c_, vi_);
  const Bytes cut = TD({40, 0x50, 3, 4, 0x03});  // a cluster whose size runs past its bytes' elements
  Bytes padded = cut;
  padded.resize(40, 0xEE);
  Alloc32(padded);
  EXPECT_TRUE(c_.errors & kCompErrReported);
  EXPECT_GE(Asserts(), 1);
  c_.errors = 0;
  // Allocating while a nested procedure is generated fails the same way.
  c_.alloc.noAlloc = true;
  Alloc32(kI32);
  EXPECT_TRUE(c_.errors & kCompErrReported);
  c_.alloc.noAlloc = false;
  DSAllocCommit(c_, vi_);
}

TEST(CompositeTD, CallBlockPanelDataIndexedAndTriple) {
  UHandle call = MakeVICallBlockTD(1);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(TDCount(*call), 9);
  EXPECT_EQ(DataSize(*call), kVICallBlockSize1);
  UHandle call3 = MakeVICallBlockTD(3);
  EXPECT_EQ(TDCount(*call3), 13);
  EXPECT_EQ(DataSize(*call3), 144 + 2 * 8);
  DSDisposeHandle(call);
  DSDisposeHandle(call3);

  const Bytes namedI32 = {8, 0, 0x03, 0x40, 3, 'N', 'u', 'm'};
  UHandle panel = MakePanelDataTD(namedI32.data());
  ASSERT_NE(panel, nullptr);
  ConstTDPtr p = *panel;
  EXPECT_EQ(TDCount(p), 6);
  EXPECT_EQ(DataSize(p), 12 + 5 * 4);
  EXPECT_EQ(S(TDName(p)), "Num");
  EXPECT_EQ(S(TDName(TDElem(p, 0))), "udf");
  EXPECT_EQ(S(TDName(TDElem(TDElem(p, 0), 2))), "execOnlyFlags");
  const char *names[] = {"opd", "dfd", "exd", "txd", "old"};
  for (int32 i = 1; i <= 5; ++i) {
    ConstTDPtr e = TDElem(p, i);
    EXPECT_EQ(S(TDName(e)), names[i - 1]);
    EXPECT_EQ(TDCode(e), 0x03);
    EXPECT_EQ(TDFlags(e) & 0x70, i == 2 ? 0x70 : 0x50) << names[i - 1];
  }
  DSDisposeHandle(panel);

  UHandle indexed = MakeIndexedDataTD(kF64.data(), 2);
  ASSERT_NE(indexed, nullptr);
  EXPECT_EQ(TDCount(*indexed), 4);
  EXPECT_EQ(uInt32(kx::TDGet32(TDElem(*indexed, 0) + 6)), 0x80000002u);
  EXPECT_EQ(TDCode(TDElem(*indexed, 3)), 0x0A);
  EXPECT_EQ(CheckTDSane(*indexed) & ~kTDSaneTolerated, 0);
  DSDisposeHandle(indexed);

  UHandle triple = MakeTripleTD(Cluster({TD({4, 0x19}), kI8}).data());
  ASSERT_NE(triple, nullptr);
  for (int32 i = 0; i < 3; ++i) EXPECT_EQ(TDCode(TDElem(*triple, i)), 0x09);
  DSDisposeHandle(triple);
}

// ---- Bookkeeping ----

TEST(Bookkeeping, ClumpSetSizes) {
  struct Row {
    int32 b, w, recSize;
  } rows[] = {{1, 1, 16}, {31, 1, 16}, {32, 2, 16}, {63, 2, 16}, {64, 3, 20}, {128, 5, 28}};
  for (const Row &r : rows) {
    EXPECT_EQ(ClumpWordCount(r.b), r.w) << "B " << r.b;
    EXPECT_EQ(ClumpSetRecSize(r.w), r.recSize) << "B " << r.b;
  }
}

TEST(Bookkeeping, TablesFromCountsAndTheirLimits) {
  CompileContext c;
  c.bk.counts = {3, 4, 4, 10, 2, 7, 32};
  ASSERT_EQ(SizeBookkeeping(c), 0);
  EXPECT_EQ(c.bk.book.capacity, 11);
  EXPECT_EQ(c.bk.clumpWords, 2);
  EXPECT_EQ(c.bk.clumpSets.capacity, 14);
  EXPECT_EQ(c.bk.clumpSets.used, 1);
  EXPECT_EQ(kx::TDGet32(c.bk.clumpSets.recs + 16), 2);  // capacity words preset
  EXPECT_EQ(c.bk.triggers.recSize, 8 + 4 * 7);
  EXPECT_EQ(kx::TDGet32(c.bk.ready.recs), 7);
  UPtr set = NewClumpSet(c);
  EXPECT_EQ(CheckClumpSet(c, set), set);
  EXPECT_EQ(CheckReadyList(c, c.bk.ready.recs), c.bk.ready.recs);
  EXPECT_EQ(c.errors, 0u);
  EXPECT_EQ(CheckReadyList(c, set), nullptr);
  EXPECT_EQ(CheckClumpSet(c, set + 4), nullptr);  // inside a record, not at one
  EXPECT_EQ(CheckTriggerList(c, c.bk.triggers.recs), nullptr);  // none in use yet
  EXPECT_TRUE(c.errors & kCompErrReported);
  DisposeBookkeeping(c);
  EXPECT_EQ(c.bk.book.recs, nullptr);

  // Diagrams of 23,000 and 24,000 nodes: their trigger lists take 2.1 and
  // 2.3 GB (the second past 32 bits); the sizing sees it and fails with 2
  // instead of wrapping round to a small table.
  for (int32 nodes : {23000, 24000}) {
    CompileContext big;
    big.bk.counts = {0, 0, 0, nodes, 1, nodes, 1};
    EXPECT_EQ(SizeBookkeeping(big), 2) << nodes;
    EXPECT_EQ(big.bk.book.recs, nullptr);
    EXPECT_EQ(big.bk.clumpSets.recs, nullptr);
  }
}

TEST(Bookkeeping, AFullTableFailsTheCompileWhateverTheAssertionSetting) {
  kx::SetContinueAfterFailure(false);  // a real assertion would end the process
  CompileContext c;
  c.bk.counts = {1, 1, 0, 0, 0, 0, 1};
  ASSERT_EQ(SizeBookkeeping(c), 0);
  EXPECT_NE(NewBookkeepRec(c), nullptr);
  EXPECT_NE(NewBookkeepRec(c), nullptr);
  EXPECT_EQ(NewBookkeepRec(c), nullptr);
  EXPECT_EQ(c.bk.book.used, 2);
  EXPECT_TRUE(c.errors & kCompErrReported);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  kx::SetContinueAfterFailure(true);
  DisposeBookkeeping(c);
}

}  // namespace

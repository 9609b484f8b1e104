// The compile driver with recording passes: a table of VIs in the states
// that decide what a compile does, the thirty steps in their order, the
// progress of a compile of all VIs, the connector type maps, the link of
// terminals to their buffers; and the data-space operands of terminals and
// data controllers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxallocsup.h"
#include "kxbookkeep.h"
#include "ia32asm.h"
#include "kxclasses.h"
#include "kxcode.h"
#include "kxcompiler.h"
#include "kxdataspace.h"
#include "kxinstr.h"
#include "kxlinker.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxprogress.h"
#include "kxrunctl.h"
#include "kxtypemgr.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "panelbuild.h"

namespace {

using Bytes = std::vector<uInt8>;

// Brings up the runtime once before the first test. Memory zones come first and the type manager
// last. A failed ASSERT ends SetUp at that point, and GoogleTest then runs no tests, so none meets
// a half-started runtime.
class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitOccurrences(), 0);
    ASSERT_EQ(InitScratchHeap(), 0);
    ASSERT_EQ(TMInit(), 0);
  }
};
// GoogleTest owns and deletes the environment. The constant exists only so that the registration
// runs during static initialisation, before the tests start.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

// One log shared by the recording hooks and the tests. The hooks are lambdas without captures, so
// they need a place with static lifetime to write to. Driver::SetUp empties it for each test.
std::vector<std::string> &Trace() {
  static std::vector<std::string> t;
  return t;
}
// Pascal string: byte 0 is the length and the text follows it. A null pointer gives an empty
// string.
std::string S(ConstPStr p) { return p ? std::string(reinterpret_cast<const char *>(p + 1), p[0]) : ""; }
// Writes each 16-bit word low byte first, so TD({4, 3}) gives the bytes 04 00 03 00.
Bytes TD(std::initializer_list<int> words) {
  Bytes b;
  for (int w : words) {
    b.push_back(uInt8(w & 0xFF));
    b.push_back(uInt8((w >> 8) & 0xFF));
  }
  return b;
}
// The caller owns the new handle and must dispose of it or give it to something that will.
UHandle ToHandle(const Bytes &b) {
  UHandle h = DSNewHClr(int32(b.size()));
  std::memcpy(*h, b.data(), b.size());
  return h;
}

// The code a recording generator hands over: its slot-filling procedure
// fills the procedures the install runs, and the constant procedure adds 7
// to the data word at 528 (the allocation pass's int32).
UHandle StubCode() {
  kxtest::Ia32Asm a;
  auto init = a.NewLabel(), plain = a.NewLabel(), constant = a.NewLabel();
  a.Bind(init);
  // Slot n lies at data-space offset 20 + 4 * n, so slot 3 is written at 32 and slot 9 at 56. Only
  // slot 9 gets the procedure with a visible effect; the others just return 0.
  for (auto [slot, label] : {std::pair{3, plain}, {4, plain}, {5, plain}, {9, constant}, {12, plain}}) {
    a.LeaEaxLabel(label);
    a.MovDsFromReg(20 + 4 * slot, kxtest::Ia32Asm::EAX);
  }
  a.XorEaxEax();
  a.Ret();
  a.Bind(plain);
  a.XorEaxEax();
  a.Ret();
  a.Bind(constant);
  // An add, not a store: a zeroed word reads 7 after one run and 14 after two, so the check for 7
  // also shows that the procedure ran just once.
  a.AddDsImm(528, 7);
  a.XorEaxEax();
  a.Ret();
  const std::vector<uint8_t> bytes = a.Finish(init);
  UHandle cs = nullptr;
  // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
  // function that returns a handle.
  EXPECT_EQ(NewCodeSegment(bytes.data(), int32(bytes.size()), &cs), 0);
  return cs;
}

// What the recording passes do.
struct Plan {
  // The table of rows fills this struct by position, so the order of the fields matters: {true,
  // true} is a failed allocation, and {true, false, 1, kCompErrReported} a generator that fails
  // with an error bit.
  bool clearTypeProp = true;  // type propagation clears typeprop-needed
  bool allocFails = false;
  int32 genResult = 0;
  uInt32 genErrors = 0;
  int32 clumpResult = 0;
};
Plan &ThePlan() {
  static Plan p;
  return p;
}

// A VI in the loaded-VI list with both heaps, a type list and its name.
struct TestVI : paneltest::VI {
  // The name is stored as a Pascal string, so it must fit a one-byte length. The VI enters the
  // list last, when its record is filled in. New VIs go to the front of the list, which the tests
  // of list order count on.
  explicit TestVI(const char *name) {
    Rec(vi)->viType = kVITypeNormal;
    Rec(vi)->execState = viIdle;
    Rec(vi)->name[0] = uInt8(std::strlen(name));
    std::memcpy(Rec(vi)->name + 1, name, Rec(vi)->name[0]);
    InsertVIInList(vi);
  }
  // Leaves the list first, so no walk over the loaded VIs meets a record being torn down. The type
  // map is read before the data space is disposed of and freed after it. It is freed only if there
  // is a data space, so a test that sets dsTM alone must free it itself.
  ~TestVI() {
    RemoveVIFromList(vi);
    if (UHandle dsh = Rec(vi)->ds) {
      UHandle tm = Rec(vi)->dsTM;
      DisposeDataSpace(dsh, 1);
      if (tm) DSDisposeHandle(tm);
    }
    for (UHandle h : {Rec(vi)->connTM, Rec(vi)->connCaptTM})
      if (h) DSDisposeHandle(h);
    if (Rec(vi)->cs) DisposeCodeSegment(Rec(vi)->cs);
  }
};

// Replaces the passes behind CompileVI with hooks that write a word to the trace and act as
// ThePlan() says. The hook tables are global, so SetUp starts from blank ones and TearDown blanks
// them again; a test may change single hooks in between.
class Driver : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitLinker(), 0);
    Trace().clear();
    ThePlan() = Plan{};
    // A reference to the global table: assigning a blank one clears hooks left by an earlier test,
    // and those not set below stay unset.
    CompilerNeighbours &n = CompilerHooks();
    n = CompilerNeighbours{};
    n.compileStep = [](InstrHandle, int32 step) { Trace().push_back("s" + std::to_string(step)); };
    n.propagateVITypes = [](InstrHandle vi) {
      Trace().push_back("prop");
      // Leaving the bit set stands for a propagation that did not finish, which must keep the
      // compile from going on.
      if (ThePlan().clearTypeProp) Rec(vi)->state &= ~kVIStateTypePropNeeded;
    };
    n.clumpVI = [](CompileContext &, InstrHandle) {
      Trace().push_back("clump");
      return ThePlan().clumpResult;
    };
    // Opens a data space and adds one int32 before it reports the planned result. A planned
    // failure therefore comes with a data space already open, which the driver has to close.
    n.allocateVI = [](CompileContext &c, InstrHandle vi) {
      Trace().push_back("alloc");
      DSAllocFresh(c, vi);
      const Bytes i32 = TD({4, 3});
      int32 tm = 0;
      DSAllocTD(c, i32.data(), &tm, 0);
      return MgErr(ThePlan().allocFails ? mFullErr : mgNoErr);
    };
    n.genVICode = [](CompileContext &c, InstrHandle vi) {
      Trace().push_back("gen");
      // Or'd in, so error bits set by earlier passes survive.
      c.errors |= ThePlan().genErrors;
      // The VI owns one code segment. The old one goes before the new one is stored, or a second
      // compile would leak it.
      if (Rec(vi)->cs) DisposeCodeSegment(Rec(vi)->cs);
      Rec(vi)->cs = StubCode();
      return ThePlan().genResult;
    };
    n.setVIBadAndCallers = [](InstrHandle, Bool32 bad) { Trace().push_back(bad ? "bad" : "good"); };
    n.undoMarkCompiled = [](InstrHandle) { Trace().push_back("undo"); };
    n.viDocModCallers = [](InstrHandle, uInt32 code) { Trace().push_back("callers " + std::to_string(code)); };
    // This hook belongs to a second global table, which is why TearDown resets two of them.
    ObjEditHooks().viDocMod = [](UHandle, uInt32 code) { Trace().push_back("docmod " + std::to_string(code)); };
  }
  void TearDown() override {
    CompilerHooks() = CompilerNeighbours{};
    ObjEditHooks() = ObjEditNeighbours{};
    ExitLinker();
  }
  // Compares whole entries: "s1" does not match "s17".
  static bool Has(const std::string &what) {
    for (const std::string &t : Trace())
      if (t == what) return true;
    return false;
  }
};

// Each row sets flags, state and execution state, runs CompileVI once, and compares which passes
// ran and what the record holds afterwards.
TEST_F(Driver, WhatACompileDoesByTheVIsState) {
  struct Row {
    std::string what;
    uInt32 flags, state, execState;
    Plan plan;
    // expected
    bool propagated, clumped, generated;
    uInt32 flagsAfter, stateAfter, execAfter;
    std::vector<std::string> marks;  // bad/good calls in order
  };
  // Both requests at once. The propagation hook clears the second, so a VI that cannot be compiled
  // now, such as a running one, ends with compile-needed alone.
  const uInt32 need = kVIStateCompileNeeded | kVIStateTypePropNeeded;
  // Rows worth comparing: a bad node skips the clump pass but still generates code and turns
  // compile-needed into compile-deferred, while an open transaction stops the compile even before
  // type propagation and leaves both requests set. A failed allocation drops the request, so the
  // VI is marked bad and not left waiting.
  const std::vector<Row> rows = {
      {"broken only by Compile bad: a full compile, idle after", kVIFlagCompileBad, need, viBad, {},
       true, true, true, 0, 0, viIdle, {"good"}},
      {"broken by a bad node: data space and stub code, compile deferred", kVIFlagBadNode, need, viBad, {},
       true, false, true, kVIFlagBadNode, kVIStateCompileDeferred, viBad, {}},
      {"deferred and now idle: compiled in full", 0, kVIStateCompileDeferred, viIdle, {},
       true, true, true, 0, 0, viIdle, {}},
      {"running: compile-needed kept, nothing compiled", 0, need, viRunning, {},
       true, false, false, 0, kVIStateCompileNeeded, viRunning, {}},
      {"reserved: the same", 0, need, viReserved, {},
       true, false, false, 0, kVIStateCompileNeeded, viReserved, {}},
      {"typeprop-needed left set blocks", 0, need, viIdle, {false},
       true, false, false, 0, need, viIdle, {}},
      {"nothing asked: nothing done", 0, kVIStateTypePropNeeded, viIdle, {},
       true, false, false, 0, 0, viIdle, {}},
      {"transaction open: skipped and bad", kVIFlagInTransaction, need, viIdle, {},
       false, false, false, kVIFlagInTransaction | kVIFlagCompileBad, need, viIdle, {"bad"}},
      {"BD not available: only marked bad", kVIFlagNoDiagram, need, viIdle, {},
       true, false, false, kVIFlagNoDiagram, 0, viIdle, {"bad"}},
      {"a failed allocation: Compile bad, no code", 0, need, viIdle, {true, true},
       true, true, false, kVIFlagCompileBad, 0, viIdle, {"bad"}},
      {"a compiler error: Compile bad and Compiler Bug", 0, need, viIdle, {true, false, 1, kCompErrReported},
       true, true, true, kVIFlagCompileBad | kVIFlagCompilerBug, 0, viIdle, {"bad"}},
  };
  for (const Row &r : rows) {
    // A new VI for each row, so that no flag, code or data space carries over from the row before.
    TestVI v("Row.vi");
    Rec(v.vi)->flags = r.flags;
    Rec(v.vi)->state = r.state;
    Rec(v.vi)->execState = r.execState;
    Trace().clear();
    ThePlan() = r.plan;
    // Failures raised by earlier rows are dropped, so the search for the skip message below sees
    // only this compile.
    kx::ClearRaisedFailures();
    kx::SetDebugging(true);
    CompileVI(v.vi);
    kx::SetDebugging(false);
    EXPECT_EQ(Has("prop"), r.propagated) << r.what;
    EXPECT_EQ(Has("clump"), r.clumped) << r.what;
    EXPECT_EQ(Has("gen"), r.generated) << r.what;
    EXPECT_EQ(Rec(v.vi)->flags, r.flagsAfter) << r.what;
    EXPECT_EQ(Rec(v.vi)->state, r.stateAfter) << r.what;
    EXPECT_EQ(Rec(v.vi)->execState, r.execAfter) << r.what;
    std::vector<std::string> marks;
    // Only the marks are kept, in order. An empty list means the compile left the VI's standing
    // with its callers alone.
    for (const std::string &t : Trace())
      if (t == "bad" || t == "good") marks.push_back(t);
    EXPECT_EQ(marks, r.marks) << r.what;
    if (r.flags & kVIFlagInTransaction) {
      bool said = false;
      for (const kx::RaisedFailure &f : kx::RaisedFailures())
        said |= f.text == "*** Skipped compile of Row.vi because transaction in progress";
      EXPECT_TRUE(said) << r.what;
    }
    if (r.generated) {
      ASSERT_NE(Rec(v.vi)->ds, nullptr) << r.what;
      // The int32 is placed at 528 and takes 4 bytes, which makes 532.
      EXPECT_EQ(DSOf(Rec(v.vi)->ds)->dsSize, 532) << r.what;  // the recording pass's int32
    }
  }
}

TEST_F(Driver, TheStepsInTheirOrder) {
  TestVI v("Steps.vi");
  Rec(v.vi)->state = kVIStateCompileNeeded;
  // With a clump result of 1 the expected trace has a call to the callers hook right after the
  // clump pass.
  ThePlan().clumpResult = 1;
  CompileVI(v.vi);
  std::vector<std::string> want;
  for (int s = 1; s <= 16; ++s) want.push_back("s" + std::to_string(s));
  // The passes stand between the steps that surround them. The two codes are 0x10000040 for the
  // callers and 0x10000020 for the VI itself. No s28 is expected: "undo" follows s27 directly, and
  // s29 comes next.
  for (const char *t : {"s17", "clump", "callers 268435520", "s18", "s19", "s20", "alloc", "s21", "s22", "gen",
                        "s23", "s24", "docmod 268435488", "s25", "s26", "s27", "undo", "s29", "s30"})
    want.push_back(t);
  // Type propagation comes first, outside the numbered steps.
  ASSERT_FALSE(Trace().empty());
  EXPECT_EQ(Trace().front(), "prop");
  // Skips the "prop" entry. The begin() + 1 needs a trace that is not empty, hence the ASSERT
  // above.
  EXPECT_EQ(std::vector<std::string>(Trace().begin() + 1, Trace().end()), want);
  EXPECT_EQ(Rec(v.vi)->flags, 0u);
  EXPECT_EQ(Rec(v.vi)->state & (kVIStateCompileNeeded | kVIStateCompileUnderWay), 0u);
  // The code was installed: its slots filled and its constant procedure run.
  ASSERT_NE(Rec(v.vi)->ds, nullptr);
  DataSpace *ds = DSOf(Rec(v.vi)->ds);
  EXPECT_NE(ds->procs[viCodeConstantProc], nullptr);
  // 528 is the int32 of the allocation pass; 7 is what the stub's constant procedure adds to it.
  EXPECT_EQ(kx::TDGet32(*Rec(v.vi)->ds + 528), 7);
  // The front panel heap must lead to the same data space as the VI record, or the panel would
  // work on other data than the code.
  EXPECT_EQ(ExecPanelDS(Rec(v.vi)->fpHeap), ds);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  // The compile context is gone; the heaps' scratch words are free again.
  EXPECT_EQ(ActiveCompile(), nullptr);
}

// Three compiles of one VI: a good one, one whose allocation fails, and a good one again. A
// failure must not cost the VI the data space it had.
TEST_F(Driver, ASecondCompileReplacesTheDataSpace) {
  TestVI v("Twice.vi");
  Rec(v.vi)->state = kVIStateCompileNeeded;
  CompileVI(v.vi);
  UHandle first = Rec(v.vi)->ds;
  ASSERT_NE(first, nullptr);
  Rec(v.vi)->state = kVIStateCompileNeeded;
  ThePlan().allocFails = true;
  CompileVI(v.vi);
  // The failed allocation closed its data space and gave the old one back.
  EXPECT_EQ(Rec(v.vi)->ds, first);
  EXPECT_TRUE(Rec(v.vi)->flags & kVIFlagCompileBad);
  Rec(v.vi)->state = kVIStateCompileNeeded;
  // Set by hand, because the recording hook only logs "bad" and does not change the state. The
  // next compile starts as the first row of the table does: broken by nothing but Compile bad.
  Rec(v.vi)->execState = viBad;
  ThePlan().allocFails = false;
  CompileVI(v.vi);
  EXPECT_EQ(Rec(v.vi)->flags, 0u);
  EXPECT_NE(Rec(v.vi)->ds, nullptr);
}

// A, C and D each ask for work through a different state bit. B asks for nothing, so it is neither
// reported nor counted and the total is 3.
TEST_F(Driver, CompileAllReportsProgressInListOrder) {
  TestVI a("A.vi"), b("B.vi"), c("C.vi"), d("D.vi");
  // The list holds the newest first: D, C, B, A.
  Rec(a.vi)->state = kVIStateCompileNeeded;
  Rec(c.vi)->state = kVIStatePanelRecheck;
  Rec(d.vi)->state = kVIStateTypePropNeeded;
  // Static, so that the callback can reach it without a capture, and cleared because it outlives a
  // single run of the test.
  static std::vector<std::string> reports;
  reports.clear();
  ASSERT_TRUE(ClaimProgressSlot(
      [](void *, int32 kind, ConstPStr name, Path, int32 current, int32 total, int32) {
        // Other kinds of progress may come through the same slot; only the compile reports are
        // kept.
        if (kind == kProgressCompiling)
          reports.push_back(S(name) + " " + std::to_string(current) + "/" + std::to_string(total));
        return int32(kProgressGoOn);
      },
      nullptr));
  // Set beforehand so that the last check shows CompileAllVIs clearing it.
  typePropPending = 1;
  CompileAllVIs();
  // The slot is claimed for the whole program, so it is given back before the test ends.
  ReleaseProgressSlot();
  EXPECT_EQ(reports, (std::vector<std::string>{"D.vi 1/3", "C.vi 2/3", "A.vi 3/3"}));
  EXPECT_FALSE(typePropPending);
}

TEST_F(Driver, ReentrantVIsAreRelinkedOnceTheirCodeIsGood) {
  TestVI v("Clone.vi");
  Rec(v.vi)->flags = kVIFlagParallel;
  Rec(v.vi)->state = kVIStateCompileNeeded;
  CompileVI(v.vi);
  EXPECT_EQ(Rec(v.vi)->flags & kVIFlagSaveParallel, 0u);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);  // a first compile has no clones to unlink
  // The compile above used up the compile request, so CompileAllVIs has nothing to compile and
  // Compile bad stays set. That is what holds the relink back.
  Rec(v.vi)->flags |= kVIFlagSaveParallel | kVIFlagCompileBad;
  CompileAllVIs();
  EXPECT_TRUE(Rec(v.vi)->flags & kVIFlagSaveParallel);  // bad code: no relink yet
}

// With no generator a compile could only destroy what the VI has. The same start with a generator,
// in the first row of the table, ends idle with the flag cleared; here flag, state and execution
// state all stay.
TEST_F(Driver, WithoutACodeGeneratorNothingChanges) {
  TestVI v("Saved.vi");
  CompilerHooks().genVICode = nullptr;
  Rec(v.vi)->flags = kVIFlagCompileBad;
  Rec(v.vi)->execState = viBad;
  Rec(v.vi)->state = kVIStateCompileNeeded;
  CompileVI(v.vi);
  EXPECT_EQ(Rec(v.vi)->flags, kVIFlagCompileBad);
  EXPECT_EQ(Rec(v.vi)->state, kVIStateCompileNeeded);
  EXPECT_EQ(Rec(v.vi)->execState, uInt32(viBad));
  EXPECT_EQ(Rec(v.vi)->ds, nullptr);
}

// The list runs C, B, A. C has neither a request nor an odd map and is passed over, which leaves B
// and then A.
TEST_F(Driver, PropagateAllTakesTheVIsThatAskOrWhoseMapIsOdd) {
  TestVI a("A.vi"), b("B.vi"), c("C.vi");
  Rec(a.vi)->state = kVIStatePanelRecheck;
  Rec(b.vi)->dsTM = ToHandle({0xFF, 0xFF, 0x50, 0, 0, 0});  // a map whose length word is 0xFFFF
  static std::vector<std::string> seen;
  seen.clear();
  CompilerHooks().propagateVITypes = [](InstrHandle vi) {
    seen.push_back(S(Rec(vi)->name));
    // The pending mark must stay up while propagation runs and drop only after the last VI.
    EXPECT_TRUE(typePropPending);
  };
  PropagateAllVIs();
  EXPECT_EQ(seen, (std::vector<std::string>{"B.vi", "A.vi"}));
  EXPECT_FALSE(typePropPending);
  // The VI has no data space, so its destructor would not free this map.
  DSDisposeHandle(Rec(b.vi)->dsTM);
  Rec(b.vi)->dsTM = nullptr;
}

// A result of 0 means no change and 0x100 that one of the two maps is missing. The two updates
// differ when no new map can be made: the connector map keeps its old one, the caption map loses
// it.
TEST_F(Driver, ConnectorTypeMaps) {
  TestVI v("Conn.vi");
  static UHandle next = nullptr;
  // Each call hands out a fresh copy of next, so a and b stay the test's own and are disposed of
  // at its end.
  CompilerHooks().makeVIConnType = [](InstrHandle, int32 form) -> UHandle {
    if (form != 0 || !next) return nullptr;
    return ToHandle(Bytes(*next, *next + DSGetHandleSize(next)));
  };
  const Bytes i32 = TD({4, 3}), f64 = TD({4, 0x0A});
  UHandle a = ToHandle(i32), b = ToHandle(f64);
  next = a;
  EXPECT_EQ(UpdateConnTM(v.vi), 0x100);  // no map before
  UHandle kept = Rec(v.vi)->connTM;
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(UpdateConnTM(v.vi), 0);  // unchanged: the old handle stays
  EXPECT_EQ(Rec(v.vi)->connTM, kept);
  // An f64 in place of the i32: the bytes differ, so the new map takes the old one's place.
  next = b;
  EXPECT_NE(UpdateConnTM(v.vi), 0);
  EXPECT_NE(Rec(v.vi)->connTM, kept);
  kept = Rec(v.vi)->connTM;
  next = nullptr;  // the new map cannot be made: a difference, the old one kept
  EXPECT_EQ(UpdateConnTM(v.vi), 0x100);
  EXPECT_EQ(Rec(v.vi)->connTM, kept);
  // The caption map: one side missing is a difference.
  Rec(v.vi)->connCaptTM = ToHandle(i32);
  EXPECT_EQ(UpdateConnCaptionTM(v.vi), 0x100);
  EXPECT_EQ(Rec(v.vi)->connCaptTM, nullptr);
  // Now both sides are missing, which counts as equal.
  EXPECT_EQ(UpdateConnCaptionTM(v.vi), 0);
  DSDisposeHandle(a);
  DSDisposeHandle(b);
}

// ---- Terminals and their buffers ----

int32 NewDCO(OHeap h, int32 cls, TypeID type) {
  // Objects are offsets from *h. The address is worked out only after the allocation, which may
  // move the heap's block.
  int32 d = paneltest::VI::NewOf(h, cls);
  reinterpret_cast<DataControllerRec *>(*h + d)->typeDesc = type;
  return d;
}
// Adds a terminal at the end of its controller's list, so the list keeps the order of creation.
// The first terminal also creates the list, with a count of zero. The insert takes the list by
// address and may change it, so the offset is written back to the controller afterwards.
int32 NewTerm(OHeap h, int32 dco, int32 sig = 0) {
  int32 t = paneltest::VI::NewOf(h, kClassTerminal);
  auto *r = reinterpret_cast<TerminalRec *>(*h + t);
  r->dco = dco;
  r->ownerSig = sig;
  int32 list = reinterpret_cast<DataControllerRec *>(*h + dco)->termList;
  if (!list) {
    list = NewOHeapObj(h, 8, kClassList);
    kx::OHeapWord(h, list) = 0;
  }
  EXPECT_EQ(ObjListInsert(h, &list, t, ObjListCount(h, list)), 0);
  reinterpret_cast<DataControllerRec *>(*h + dco)->termList = list;
  return t;
}

// Opens a compile by hand, without the driver, so that tests can fill the bookkeeping and ask for
// operands directly. The operand calls take only a heap and an object; the context reaches them
// through the active-compile scope, which must therefore be in place before them.
class Operands : public Driver {
 protected:
  void SetUp() override {
    Driver::SetUp();
    v_ = std::make_unique<TestVI>("Ops.vi");
    bd_ = v_->bd;
    i32_ = v_->Type("i32");
    f64_ = v_->Type("f64");
    BeginOHeapMarks(bd_, 2);
    c_.bk.counts = {0, 8, 0, 0, 0, 0, 1};
    ASSERT_EQ(SizeBookkeeping(c_), 0);
    scope_ = std::make_unique<ActiveCompileScope>(c_);
    DSAllocFresh(c_, v_->vi);
  }
  // Undoes SetUp in reverse: the data space is committed while the context is still active, and
  // the VI goes before the base class clears the hooks and closes the linker.
  void TearDown() override {
    DSAllocCommit(c_, v_->vi);
    scope_.reset();
    DisposeBookkeeping(c_);
    EndOHeapMarks(bd_);
    v_.reset();
    Driver::TearDown();
  }
  int32 Offset(int32 obj, int32 *opnd) {
    // Starts at -1, so an object that gives no answer cannot pass for one at offset 0.
    int32 at = -1;
    *opnd = ObjSendGetDSOffset(bd_, obj, &at);
    return at;
  }
  std::unique_ptr<TestVI> v_;
  OHeap bd_ = nullptr;
  TypeID i32_ = 0, f64_ = 0;
  CompileContext c_;
  std::unique_ptr<ActiveCompileScope> scope_;
};

TEST_F(Operands, InPlaceForwardingPointerEntriesAndTypeOnlyEntries) {
  const int32 src = NewDCO(bd_, kClassBlockDiagDataController, i32_);
  const int32 same = NewDCO(bd_, kClassBlockDiagDataController, i32_);
  const int32 other = NewDCO(bd_, kClassBlockDiagDataController, f64_);
  const int32 ptr = NewDCO(bd_, kClassBlockDiagDataController, f64_);
  const int32 term = NewTerm(bd_, same);
  // The record pointers are used until the end of the test while more records are made, so the
  // table must not move. The fixture sized it beforehand.
  BookkeepRec *rs = MakeBookkeepRec(c_, bd_, src);
  const Bytes i32 = TD({4, 3}), f64 = TD({4, 0x0A});
  rs->dsOffset = DSAllocTD(c_, i32.data(), &rs->tdOffset, 0);
  BookkeepRec *r1 = MakeBookkeepRec(c_, bd_, same);
  // A controller is named by heap and offset together, since an offset alone does not say which
  // heap it belongs to.
  r1->inplaceHeap = bd_;
  r1->inplaceDCO = src;
  BookkeepRec *r2 = MakeBookkeepRec(c_, bd_, other);
  r2->inplaceHeap = bd_;
  r2->inplaceDCO = src;
  BookkeepRec *rp = MakeBookkeepRec(c_, bd_, ptr);
  // A wrapped entry: the type proper starts 4 bytes into it, which is why the type offset asked
  // for below is tdOffset + 4. Its operand is 98 instead of 0x15.
  rp->dsOffset = DSAllocWrappedTD(c_, f64.data(), &rp->tdOffset);

  int32 op = 0;
  EXPECT_EQ(Offset(same, &op), rs->dsOffset);  // the datum of the controller it shares with
  EXPECT_EQ(op, 0x15);
  EXPECT_EQ(Offset(term, &op), rs->dsOffset);  // a terminal answers for its controller
  EXPECT_EQ(ObjSendGetDSTypeOffset(bd_, same), rs->tdOffset);
  EXPECT_EQ(ObjSendGetDSTypeOffset(bd_, term), rs->tdOffset);
  EXPECT_EQ(Offset(ptr, &op), rp->dsOffset);
  EXPECT_EQ(op, 98);
  EXPECT_EQ(ObjSendGetDSTypeOffset(bd_, ptr), rp->tdOffset + 4);
  // Another type than its partner's: a type-only entry, made once.
  const int32 entries = c_.alloc.entryCount, size = c_.alloc.dsSize;
  const int32 t = ObjSendGetDSTypeOffset(bd_, other);
  EXPECT_EQ(c_.alloc.entryCount, entries + 1);
  EXPECT_EQ(c_.alloc.dsSize, size);  // no data-space bytes
  EXPECT_EQ(TDCode(*c_.alloc.tmHandle + t - 4), 0x62);
  EXPECT_EQ(TDCode(*c_.alloc.tmHandle + t), 0x0A);
  // The second request finds the entry made by the first; without that, each request would grow
  // the type map.
  EXPECT_EQ(ObjSendGetDSTypeOffset(bd_, other), t);
  EXPECT_EQ(c_.alloc.entryCount, entries + 1);
  EXPECT_EQ(c_.errors, 0u);
}

// The left registers have no slot of their own: they find the right one through word 36, and their
// place in its list picks the slot in its block. With 12 bytes for three i32 values, the lefts
// read at block + 0, + 4 and + 8.
TEST_F(Operands, StackedShiftRegistersAndInnerTunnels) {
  const int32 right = NewDCO(bd_, kClassShiftRegister44, i32_);
  std::vector<int32> lefts;
  int32 list = NewOHeapObj(bd_, 8, kClassList);
  kx::OHeapWord(bd_, list) = 0;
  for (int i = 0; i < 3; ++i) {
    const int32 l = NewDCO(bd_, kClassShiftRegister, i32_);
    kx::OHeapWord(bd_, l + 36) = right;
    MakeBookkeepRec(c_, bd_, l);
    ASSERT_EQ(ObjListInsert(bd_, &list, l, i), 0);
    lefts.push_back(l);
  }
  // Stored only after the loop, because each insert may change the list's offset.
  kx::OHeapWord(bd_, right + 36) = list;
  const int32 block = DSAllocBlock(c_, 12, 0, 4);
  kx::OHeapWord(bd_, right + 40) = block;
  for (int k = 0; k < 3; ++k) {
    int32 op = 0;
    EXPECT_EQ(Offset(lefts[size_t(k)], &op), block + 4 * k);
    EXPECT_EQ(op, 98);
  }
  // An inner tunnel with a slot of its own reads through it.
  const int32 inner = NewDCO(bd_, kClassInnerLoopTunnel, i32_);
  BookkeepRec *ri = MakeBookkeepRec(c_, bd_, inner);
  ri->dsOffset = DSAllocBlock(c_, 4, 0, 4);
  // Word 24 holds the tunnel's slot, but it counts only when bit 0x1000000 of word 0 is set. The
  // first query still gets the record's own offset with operand 0x15; the second gets 600 with
  // operand 98.
  kx::OHeapWord(bd_, inner + 24) = 600;
  int32 op = 0;
  EXPECT_EQ(Offset(inner, &op), ri->dsOffset);
  EXPECT_EQ(op, 0x15);
  kx::OHeapWord(bd_, inner) |= 0x1000000;
  EXPECT_EQ(Offset(inner, &op), 600);
  EXPECT_EQ(op, 98);
  EXPECT_EQ(c_.errors, 0u);
}

// Three cases: src has a record and data of its own, user shares the data of src, and lone has no
// record at all.
TEST_F(Operands, FixTermBufferLinks) {
  const int32 src = NewDCO(bd_, kClassBlockDiagDataController, i32_);
  const int32 t1 = NewTerm(bd_, src);
  const int32 t2 = NewTerm(bd_, src);
  const int32 user = NewDCO(bd_, kClassBlockDiagDataController, i32_);
  const int32 tu = NewTerm(bd_, user, 1);
  const int32 lone = NewDCO(bd_, kClassBlockDiagDataController, i32_);
  const int32 tl = NewTerm(bd_, lone);
  BookkeepRec *rs = MakeBookkeepRec(c_, bd_, src);
  rs->dsOffset = DSAllocBlock(c_, 4, 0, 4);
  BookkeepRec *ru = MakeBookkeepRec(c_, bd_, user);
  ru->inplaceHeap = bd_;
  ru->inplaceDCO = src;
  // The sharing controller carries the same data offset as its partner, as both stand for one
  // datum.
  ru->dsOffset = rs->dsOffset;
  static std::vector<int32> errs;
  errs.clear();
  CompilerHooks().errDialog = [](int32 code, ConstPStr) { errs.push_back(code); };
  // The fix runs as a callback over every object in the heap, so controllers and lists pass
  // through it as well as terminals.
  IterOHeapObjs(bd_, FixTermBufferLinks);
  auto buf = [&](int32 t) { return reinterpret_cast<TerminalRec *>(*bd_ + t)->inPlace; };
  EXPECT_EQ(buf(t1), t1);
  EXPECT_EQ(buf(t2), t2);
  EXPECT_EQ(buf(tu), t2);  // the last terminal of the controller it shares with
  // Even without a record the terminal gets a valid link, to itself. The problem goes to the
  // dialog hook, once, and leaves the compile's error bits at 0.
  EXPECT_EQ(buf(tl), tl);
  EXPECT_EQ(errs, std::vector<int32>{1007});  // the controller without a record
  EXPECT_EQ(c_.errors, 0u);
}

}  // namespace

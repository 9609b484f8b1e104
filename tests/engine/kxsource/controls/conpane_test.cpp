// The connector pane on the built main resource file's patterns: every
// pattern of the palette loads whole and claims no symmetry it lacks;
// flipping twice restores every orientation; a fully symmetric pattern
// never turns; terminals are assigned, unassigned and looked up, damaged
// panes are refused and read safely; the choice of a pattern and its ties;
// re-assignment to the nearest terminal; the connector type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "hostpath.h"
#include "kxclasses.h"
#include "kxconpane.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxprim.h"
#include "kxtypemgr.h"
#include "mainchain.h"
#include "mgfile.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "panelbuild.h"

namespace {

// The steps of SetUp build on one another: the main resource file is opened only after the memory,
// file and resource managers are up, and it is placed in the chain before the patterns are
// initialised. ASSERT_EQ leaves SetUp at the first step that fails.
class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitFileManager(), 0);
    ASSERT_EQ(InitResourceManager(), 0);
    ASSERT_EQ(TMInit(), 0);
    std::string text;
    ASSERT_EQ(kxplat::HostToEngineText(KX_MAIN_RSC, &text), kxplat::HostPathStatus::ok);
    Path p = nullptr;
    ASSERT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), int32(text.size()), &p), 0);
    ResFileRefNum rfn = 0;
    ASSERT_EQ(ROpenFile(p, openReadOnly, &rfn, nullptr, nullptr), 0);
    FDisposePath(p);
    *const_cast<ResFileRefNum *>(MainResChainPlace()) = rfn;
    ASSERT_EQ(InitConPanePatterns(), 0);
  }
  void TearDown() override {
    // The patterns go before the file is closed, the reverse of the order in SetUp.
    DisposeConPanePatterns();
    RCloseFile(*MainResChainPlace());
    *const_cast<ResFileRefNum *>(MainResChainPlace()) = 0;
  }
};
// Registration happens while statics are initialised, before the tests run. The test framework
// takes ownership of the environment, so nothing here deletes it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

using paneltest::Asserts;
using Rects = std::multiset<std::tuple<int, int, int, int>>;

// A multiset drops the terminal numbers but keeps duplicates. Two panes compare equal when they
// lay the same rectangles the same number of times, whichever terminal holds which one.
Rects RectsOf(const uInt8 *rec) {
  Rects out;
  for (int32 t = 0; t < rec[kCPCount]; ++t) {
    Rect r;
    // The record is a plain byte array, so the rectangle is copied out instead of being read
    // through a cast pointer.
    std::memcpy(&r, rec + kCPHead + kCPTermSize * t + kCPTermRect, sizeof r);
    out.insert({r.top, r.left, r.bottom, r.right});
  }
  return out;
}

// Returns a private, standardized copy of a pattern's record. The bytes are copied out before the
// resource is released. A pattern that cannot be loaded fails the test and gives an empty vector.
std::vector<uInt8> Pattern(int32 id) {
  UHandle h = nullptr;
  EXPECT_EQ(RGet(MainResChain(), kx::FourCC("CPAN"), id, &h), 0) << id;
  if (!h) return {};
  std::vector<uInt8> rec(*h, *h + AZGetHandleSize(h));
  RRelease(h);
  EXPECT_TRUE(ConPaneStandardizeSized(rec.data(), int32(rec.size()), 0));
  return rec;
}

// A VI whose Front Panel names its pane, with controllers of given types.
struct PanelVI {
  paneltest::VI v;
  int32 fp = 0, list = 0;
  std::vector<uInt32> docMods;
  // The hook below is a lambda without captures, so it reaches the test's object through this
  // pointer. The last PanelVI built receives the marks, which is why the tests keep one alive at a
  // time.
  static PanelVI *current;
  PanelVI() {
    fp = NewOHeapObj(v.fp, 64, kClassFrontPanel);
    std::memset(*v.fp + fp, 0, 64);
    // The heap's root names the panel as its top object, and the panel names its controller list.
    // The functions under test get only the heap, so they have to find both from there.
    kx::OHeapWord(v.fp, OHeapRoot(v.fp) + 4 * kRootTopWord) = fp;
    list = NewOHeapObj(v.fp, 4, kClassList);
    // A zero word makes the list empty; Control appends to it.
    kx::OHeapWord(v.fp, list) = 0;
    kx::OHeapWord(v.fp, fp + kClusterDdoList) = list;
    current = this;
    ObjEditHooks().viDocMod = [](UHandle, uInt32 code) { current->docMods.push_back(code); };
    kx::ClearRaisedFailures();
  }
  ~PanelVI() { ObjEditHooks().viDocMod = nullptr; }
  OHeap h() const { return v.fp; }
  // The reference points into the heap's block, which may move when an object is allocated. Take
  // it afresh for each use rather than keeping it over a call that allocates.
  int32 &Pane() { return kx::OHeapWord(v.fp, fp + 48); }
  // Makes a controller that sits on no terminal, gives it the named type and appends it to the
  // panel's list. Flag bit 1 makes it an indicator. The offset returned stays usable where a
  // pointer to the record may not.
  int32 Control(const char *type, bool indicator = false) {
    const int32 dco = NewOHeapObj(v.fp, sizeof(FrontPanelDataControllerRec), kClassFPDataController);
    std::memset(*v.fp + dco, 0, sizeof(FrontPanelDataControllerRec));
    auto *r = kx::ObjRec<FrontPanelDataControllerRec>(v.fp, dco);
    r->conNum = -1;
    r->dco.flags = indicator ? 1 : 0;
    auto td = tdtest::TD(type);
    r = kx::ObjRec<FrontPanelDataControllerRec>(v.fp, dco);
    // The type is added before the record is looked up again, because adding it may move the heap
    // and leave an earlier pointer stale.
    const TypeID id = TMAddTypeDesc(v.fp, td.data());
    kx::ObjRec<FrontPanelDataControllerRec>(v.fp, dco)->dco.typeDesc = id;
    // Inserting at the current count appends, so the list keeps the order of creation. The list's
    // offset is passed by address and may change, hence the write back to the panel on the next
    // line.
    ObjListInsert(v.fp, &list, dco, ObjListCount(v.fp, list));
    kx::OHeapWord(v.fp, fp + kClusterDdoList) = list;
    return dco;
  }
  FrontPanelDataControllerRec *D(int32 dco) { return kx::ObjRec<FrontPanelDataControllerRec>(v.fp, dco); }
  uInt8 *P(int32 pane) { return *v.fp + pane; }
  // Terminal records follow the head at a fixed step. With the 16 byte head and 16 byte records
  // used further down, terminal 2 starts at byte 48 of the pane.
  int16 Flags(int32 pane, int32 t) {
    int16 f;
    std::memcpy(&f, P(pane) + kCPHead + kCPTermSize * t + kCPTermFlags, 2);
    return f;
  }
  void SetFlags(int32 pane, int32 t, int16 f) { std::memcpy(P(pane) + kCPHead + kCPTermSize * t + kCPTermFlags, &f, 2); }
};
PanelVI *PanelVI::current = nullptr;

// ---- The patterns ----

TEST(ConPanePatterns, EveryPaletteEntryLoadsWholeAndClaimsOnlyItsOwnSymmetry) {
  const auto &list = ConPanePatterns();
  ASSERT_EQ(list.size(), 17u);
  // Seventeen patterns in five columns fill three rows and leave two for a fourth.
  EXPECT_EQ(ConPanePaletteColumns(), 5);
  EXPECT_EQ(ConPanePaletteRows(), 4);
  for (const ConPanePattern &p : list) {
    SCOPED_TRACE(p.id);
    std::vector<uInt8> rec = Pattern(p.id);
    ASSERT_TRUE(ConPaneRecordValid(rec.data(), int32(rec.size())));
    int32 id;
    std::memcpy(&id, rec.data(), 4);
    EXPECT_EQ(id, p.id);
    EXPECT_EQ(rec[kCPPermutation], 0);
    EXPECT_EQ(p.cls.nConns, rec[kCPCount]);
    // An orientation and the one its class reduces it to lay the same
    // rectangles: the class claims no symmetry the pattern lacks.
    auto reduce = [](int32 q, int32 s) {
      // Looks for a step that reaches q when no symmetry is given, then takes the same step with
      // the pattern's symmetry. The result is the orientation that stands for q in its class.
      for (int32 from = 0; from < 8; ++from)
        for (int32 op = 0; op < 3; ++op)
          if (ConPaneNextPermutation(from, op, 0) == q) return ConPaneNextPermutation(from, op, s);
      return q;
    };
    for (int32 q = 0; q < 8; ++q) {
      // Both copies start from the untouched record, so one orientation cannot influence the next.
      std::vector<uInt8> turned = rec, reduced = rec;
      ConPaneSetPermutation(turned.data(), int32(turned.size()), q);
      EXPECT_EQ(turned[kCPPermutation], q);
      ConPaneSetPermutation(reduced.data(), int32(reduced.size()), reduce(q, rec[kCPSymmetry]));
      EXPECT_EQ(RectsOf(turned.data()), RectsOf(reduced.data())) << "orientation " << q;
      // Turning back to 0 restores the pattern.
      ConPaneSetPermutation(turned.data(), int32(turned.size()), 0);
      // The whole record is compared, not just the rectangles: the terminals must be back in their
      // old order and the orientation byte must be 0 again.
      EXPECT_EQ(turned, rec);
    }
  }
}

TEST(ConPanePatterns, FlippingTwiceRestoresEveryOrientation) {
  PanelVI vi;
  for (int32 id : {4802, 4819, 4820, 4824}) {
    for (int32 p = 0; p < 8; ++p) {
      const int32 pane = ConPaneNewFromPattern(vi.h(), id);
      ASSERT_NE(pane, 0);
      const int32 size = GetOHeapObjSize(vi.h(), pane);
      const int32 s = vi.P(pane)[kCPSymmetry];
      ConPaneSetPermutation(vi.P(pane), size, p);
      // Read back instead of using p, since setting an orientation may reduce it by the pattern's
      // symmetry.
      const int32 start = vi.P(pane)[kCPPermutation];
      const std::vector<uInt8> before(vi.P(pane), vi.P(pane) + size);
      for (int32 op : {1, 2}) {
        SCOPED_TRACE(testing::Message() << id << " p " << p << " op " << op);
        ConPaneApplyOp(vi.h(), pane, op);
        ConPaneApplyOp(vi.h(), pane, op);
        // With a symmetry, several numbers can stand for the same layout, so the number is checked
        // only for patterns without one. The rectangles have to match in both cases.
        if (s == 0) {
          EXPECT_EQ(vi.P(pane)[kCPPermutation], start);
        }
        EXPECT_EQ(RectsOf(vi.P(pane)), RectsOf(before.data()));
      }
      // Four quarter turns come back too.
      for (int32 i = 0; i < 4; ++i) ConPaneApplyOp(vi.h(), pane, 0);
      EXPECT_EQ(RectsOf(vi.P(pane)), RectsOf(before.data()));
      DisposeOHeapObj(vi.h(), pane);
    }
  }
  // The table alone: op 1 and op 2 are their own inverses for every
  // permutation; op 2 takes 7 to 1.
  for (int32 p = 0; p < 8; ++p)
    for (int32 op : {1, 2}) EXPECT_EQ(ConPaneNextPermutation(ConPaneNextPermutation(p, op, 0), op, 0), p);
  // As op 2 is its own inverse, this also fixes the way back, from 1 to 7.
  EXPECT_EQ(ConPaneNextPermutation(7, 2, 0), 1);
  EXPECT_EQ(Asserts(), 0);
}

TEST(ConPanePatterns, AFullySymmetricPatternNeverTurns) {
  PanelVI vi;
  static int backups;
  // A static keeps its value if the test is repeated in one process, so the count is reset here.
  // It is static so that the hook can use it without a capture.
  backups = 0;
  ObjEditHooks().undoBackupObj = [](OHeap, int32) {
    ++backups;
    return MgErr{mgNoErr};
  };
  for (int32 id : {4816, 4818}) {
    const int32 pane = ConPaneNewFromPattern(vi.h(), id);
    // Symmetry 7 is the premise of the test: each of the three ops below must then leave
    // orientation 0 in place.
    ASSERT_EQ(vi.P(pane)[kCPSymmetry], 7);
    for (int32 op : {0, 1, 2}) ConPaneApplyOp(vi.h(), pane, op);
    EXPECT_EQ(vi.P(pane)[kCPPermutation], 0);
  }
  EXPECT_EQ(backups, 0) << "nothing changed, nothing backed up";
  // The hook table is shared by the tests, so the counting hook must not outlive this one.
  ObjEditHooks().undoBackupObj = nullptr;
}

TEST(ConPanePatterns, ChoosingAPatternTakesTheCheapestMatchTheFirstOnTiesAndALargerOneLast) {
  struct Row {
    // The number of terminals wanted, how many of them are inputs, and the pattern expected. An id
    // of 0 means that no pattern is large enough, as for 13 terminals.
    int32 n, inputs, id;
    bool mirrored, exact;
  } const rows[] = {
      {1, 0, 4800, false, true},   // left count 0: direct
      {1, 1, 4800, true, true},    // mirrored, cheaper than the whole-pane terminal
      {2, 1, 4801, false, true},   // 4817 matches at the same cost: the first wins
      {3, 2, 4802, true, true},    // one on the left = n - inputs
      {3, 0, 4802, false, false},  // no match: the nearest count, the first of equals
      {6, 2, 4820, false, true},   // a match later beats the nearer miss before it
      {7, 3, 4824, false, true},
      {11, 5, 4815, false, false},  // no exact count: the first larger pattern
      {0, 0, 4800, false, false},
      {13, 6, 0, false, false},  // more than any pattern has
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.n << " terminals, " << r.inputs << " inputs");
    // A start value of 7 reads as true, so a row that expects false fails unless the function
    // writes its result.
    Bool32 mirrored = 7, exact = 7;
    EXPECT_EQ(ConPaneFindPattern(r.n, r.inputs, &mirrored, &exact), r.id);
    EXPECT_EQ(bool(mirrored), r.mirrored);
    EXPECT_EQ(bool(exact), r.exact);
  }
}

// ---- Terminals ----

TEST(ConPaneTerminals, AssignUnassignAndTheirLinks) {
  PanelVI vi;
  const int32 pane = ConPaneNewFromPattern(vi.h(), 4803);
  ASSERT_NE(pane, 0);
  // Until this line the pane is only an object in the heap; now it is the panel's own pane.
  vi.Pane() = pane;
  EXPECT_EQ(ConPaneCount(vi.h(), pane), 4);
  const int32 a = vi.Control("i32"), b = vi.Control("f64", true);
  ConPaneAssignTerm(vi.h(), pane, 2, a);
  ConPaneAssignTerm(vi.h(), pane, 1, b);
  EXPECT_EQ(vi.D(a)->conNum, 2);
  // Both bits of the mask must be set, not just one of them.
  EXPECT_EQ(vi.D(a)->dco.flags & 0x10200, 0x10200);
  EXPECT_EQ(ConPaneTermController(vi.h(), pane, 2), a);
  // One mark for each of the two assignments.
  EXPECT_EQ(vi.docMods, (std::vector<uInt32>{0x10000008, 0x10000008}));
  // Terminal 3 links to 2, terminal 0 too: only the first link goes.
  vi.SetFlags(pane, 0, int16(kCPTermLinked | 2));
  vi.SetFlags(pane, 3, int16(kCPTermLinked | 2));
  vi.D(a)->dco.flags |= kDCOClass1;
  ConPaneUnassignTerm(vi.h(), pane, 2);
  EXPECT_EQ(vi.D(a)->conNum, -1);
  // The mask adds 0x80 to the two bits that assigning set, so unassigning has to clear all three.
  EXPECT_EQ(vi.D(a)->dco.flags & 0x10280, 0);
  EXPECT_EQ(ConPaneTermController(vi.h(), pane, 2), 0);
  EXPECT_EQ(vi.Flags(pane, 0), 0);
  // Terminals 0 and 3 both linked to 2. Only terminal 0, the lower index, loses its link, and this
  // one keeps pointing at the terminal just freed.
  EXPECT_EQ(vi.Flags(pane, 3), kCPTermLinked | 2);
  // A free terminal: nothing changes but the VI is marked.
  vi.docMods.clear();
  ConPaneUnassignTerm(vi.h(), pane, 2);
  EXPECT_EQ(vi.docMods.size(), 1u);
  // All at once.
  ConPaneUnassignTerm(vi.h(), pane, -1);
  // Index -1 stands for all terminals, so b leaves terminal 1 without being named.
  EXPECT_EQ(vi.D(b)->conNum, -1);
  EXPECT_EQ(ConPaneTermController(vi.h(), pane, 1), 0);
  EXPECT_EQ(Asserts(), 0);
  // Out of range is an internal error and changes nothing.
  ConPaneAssignTerm(vi.h(), pane, 4, a);
  ConPaneUnassignTerm(vi.h(), pane, 4);
  // The pane has terminals 0 to 3, so 4 is the first index out of range. Each of the two calls
  // raises one failure.
  EXPECT_EQ(Asserts(), 2);
  EXPECT_EQ(vi.D(a)->conNum, -1);
}

TEST(ConPaneTerminals, HighlightAndPointLookups) {
  PanelVI vi;
  const int32 pane = ConPaneNewFromPattern(vi.h(), 4818);  // four quadrants
  const int32 a = vi.Control("i32");
  ConPaneAssignTerm(vi.h(), pane, 3, a);
  struct Row {
    Point where;
    // Points are given as v, h. Rectangles include their top and left edges but not the bottom and
    // right ones: 15 still belongs to the first quadrant, 16 to the next, and 32 lies outside the
    // pane.
    int32 term;
  } const rows[] = {{{0, 0}, 0}, {{15, 15}, 0}, {{16, 0}, 1}, {{0, 16}, 2}, {{31, 31}, 3}, {{32, 31}, -1},
                    {{-1, 0}, -1}};
  for (const Row &r : rows) EXPECT_EQ(ConPaneTermAtPoint(vi.h(), pane, r.where), r.term) << r.where.v << "," << r.where.h;
  EXPECT_EQ(ConPaneHilitedTerm(vi.h(), pane), -1);
  // The result is the controller on the terminal, here a. For terminal 1, which is free, it is 0,
  // although the highlight moves there all the same.
  EXPECT_EQ(ConPaneHiliteTerm(vi.h(), pane, 3), a);
  EXPECT_EQ(ConPaneHilitedTerm(vi.h(), pane), 3);
  EXPECT_EQ(ConPaneHiliteTerm(vi.h(), pane, 1), 0);
  EXPECT_EQ(ConPaneHilitedTerm(vi.h(), pane), 1);
  EXPECT_EQ(ConPaneHiliteTerm(vi.h(), pane, 9), 0);
  // An index the pane lacks removes the old highlight instead of leaving it on terminal 1.
  EXPECT_EQ(ConPaneHilitedTerm(vi.h(), pane), -1);
  EXPECT_EQ(ConPaneHiliteTerm(vi.h(), 0, 1), 0);
}

TEST(ConPaneTerminals, ADamagedPaneIsRefusedAndReadAsEmpty) {
  std::vector<uInt8> good = Pattern(4803);
  struct Row {
    const char *what;
    // A whole pane takes 16 bytes for the head and 16 for each of four terminals, 80 in all. A
    // count of 5 would need 96, and 76 bytes cut the last terminal short. The highest link allowed
    // is 3, one below the count.
    int32 size;
    int32 count;
    int32 term, flags;
    bool valid;
  } const rows[] = {
      {"whole", 16 + 64, 4, 0, 0, true},
      {"a link to a terminal of the pane", 16 + 64, 4, 1, kCPTermLinked | 3, true},
      {"shorter than its terminals", 16 + 60, 4, 0, 0, false},
      {"a count past the object", 16 + 64, 5, 0, 0, false},
      {"a link past the count", 16 + 64, 4, 1, kCPTermLinked | 4, false},
      {"a link far past the count", 16 + 64, 4, 2, kCPTermLinked | 0xFF, false},
      {"no head", 12, 0, 0, 0, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uInt8> rec = good;
    // The buffer keeps at least 16 bytes so that the count can be written even for the 12 byte
    // row. The validity check still gets the row's own size.
    rec.resize(std::max<size_t>(size_t(r.size), 16));
    rec[kCPCount] = uInt8(r.count);
    // A row without flags keeps those of the pattern. The size test keeps the write inside the
    // buffer.
    if (r.flags && size_t(16 + 16 * r.term + 6) <= rec.size())
      std::memcpy(rec.data() + 16 + 16 * r.term + kCPTermFlags, &r.flags, 2);
    EXPECT_EQ(ConPaneRecordValid(rec.data(), r.size), r.valid);
    // In a heap: every lookup reads a refused pane as one without terminals.
    PanelVI vi;
    const int32 pane = NewOHeapObj(vi.h(), r.size, kClassConnectorPane);
    std::memcpy(vi.P(pane), rec.data(), size_t(r.size));
    // Byte 16 is the first word of terminal 0, where its controller is kept, and it needs an
    // object of at least 20 bytes. The value 12345 names no controller, so the lookup must return
    // 0 even in a valid pane.
    if (r.size >= 20) kx::OHeapWord(vi.h(), pane + 16) = 12345;
    vi.Pane() = pane;
    EXPECT_EQ(ConPaneCount(vi.h(), pane), r.valid ? r.count : 0);
    EXPECT_EQ(ConPanePaneOf(vi.h()), r.valid ? pane : 0);
    EXPECT_EQ(ConPaneTermController(vi.h(), pane, 0), 0) << "a link word that is no controller";
    if (!r.valid) {
      EXPECT_EQ(ConPaneTermAtPoint(vi.h(), pane, Point{1, 1}), -1);
      EXPECT_EQ(ConPaneHiliteTerm(vi.h(), pane, 0), 0);
      EXPECT_EQ(ConPaneHilitedTerm(vi.h(), pane), -1);
      EXPECT_TRUE(ConPaneSaveAssignments(vi.h(), pane).empty());
    }
  }
}

// ---- Keeping assignments ----

TEST(ConPaneReassignment, TheNearestOldTerminalWinsAndTheLowerIndexOnTies) {
  PanelVI vi;
  const int32 a = vi.Control("i32"), b = vi.Control("i32", true);
  // Two old terminals at the same distance from the one new terminal.
  std::vector<ConPaneSaved> saved = {{a, 0, 0, Rect{0, 0, 32, 16}, kDCOClass1},
                                     {b, 0, 0, Rect{0, 16, 32, 32}, kDCOClass2}};
  const int32 pane = ConPaneNewFromPattern(vi.h(), 4816);
  ConPaneReassign(vi.h(), pane, saved, -1, kReassignKeep);
  EXPECT_EQ(ConPaneTermController(vi.h(), pane, 0), a);
  // Assigning alone gives class 2, so finding class 1 by itself shows that the saved class
  // replaced the default.
  EXPECT_EQ(vi.D(a)->dco.flags & (kDCOClass1 | kDCOClass2), kDCOClass1) << "its class comes back";
  EXPECT_EQ(vi.D(b)->conNum, -1);
  // Side by side onto side by side: each keeps its side.
  const int32 two = ConPaneNewFromPattern(vi.h(), 4817);
  // This time b is saved on the left and a on the right, so a result that followed the order of
  // creation would fail.
  saved = {{b, 0, 0, Rect{0, 0, 32, 16}, 0}, {a, 0, 0, Rect{0, 16, 32, 32}, 0}};
  ConPaneReassign(vi.h(), two, saved, -1, kReassignKeep);
  EXPECT_EQ(ConPaneTermController(vi.h(), two, 0), b);
  EXPECT_EQ(ConPaneTermController(vi.h(), two, 1), a);
  EXPECT_EQ(Asserts(), 0);
}

TEST(ConPaneReassignment, AddingLeavesTheNewTerminalFreeAndRemovingDropsTheRemovedControl) {
  PanelVI vi;
  const int32 a = vi.Control("i32"), b = vi.Control("i32", true);
  vi.Pane() = ConPaneNewFromPattern(vi.h(), 4801);  // left column input, right column output
  ConPaneAssignTerm(vi.h(), vi.Pane(), 1, a);       // odd slots: the left column
  ConPaneAssignTerm(vi.h(), vi.Pane(), 0, b);
  // Add on the left: three terminals with two on the left.
  ASSERT_EQ(ConPaneAddRemoveTerm(vi.h(), kReassignAdd, Point{28, 2}), 0);
  // The pane is read from the panel again after each change, since the change may put another
  // object in its place.
  int32 pane = vi.Pane();
  ASSERT_EQ(ConPaneCount(vi.h(), pane), 3);
  // The new terminal is found by the point that was used to add it. Its number is left open, as
  // are the exact terminals a and b land on; the test asks only that both stay assigned.
  const int32 added = ConPaneTermAtPoint(vi.h(), pane, Point{28, 2});
  ASSERT_GE(added, 0);
  EXPECT_EQ(ConPaneTermController(vi.h(), pane, added), 0) << "the added terminal stays free";
  EXPECT_GE(vi.D(a)->conNum, 0);
  EXPECT_GE(vi.D(b)->conNum, 0);
  // Remove the terminal a sits on: a is not assigned again.
  const int32 at = vi.D(a)->conNum;
  Rect r;
  std::memcpy(&r, vi.P(pane) + kCPHead + kCPTermSize * at + kCPTermRect, sizeof r);
  // One pixel in from the top left corner lies safely within the terminal's rectangle, wherever
  // the previous step placed it.
  ASSERT_EQ(ConPaneAddRemoveTerm(vi.h(), kReassignRemove, Point{int16(r.top + 1), int16(r.left + 1)}), 0);
  pane = vi.Pane();
  EXPECT_EQ(ConPaneCount(vi.h(), pane), 2);
  EXPECT_EQ(vi.D(a)->conNum, -1);
  EXPECT_GE(vi.D(b)->conNum, 0);
  EXPECT_EQ(Asserts(), 0);
}

TEST(ConPaneReassignment, AnotherPatternOrAFlipKeepsEachControlOnItsSide) {
  PanelVI vi;
  const int32 a = vi.Control("i32"), b = vi.Control("i32", true);
  vi.Pane() = ConPaneNewFromPattern(vi.h(), 4801);  // terminal 0 right column, 1 left column
  ConPaneAssignTerm(vi.h(), vi.Pane(), 1, a);
  ConPaneAssignTerm(vi.h(), vi.Pane(), 0, b);
  // Set by hand so that the check after the change can tell a kept class from the one assigning
  // gives.
  vi.D(a)->dco.flags |= kDCOClass1;
  // A pattern from the palette: two halves side by side.
  ASSERT_EQ(ConPaneChangePattern(vi.h(), 4817, -1, Point{-1, -1}), 0);
  int32 id;
  std::memcpy(&id, vi.P(vi.Pane()), 4);
  EXPECT_EQ(id, 4817);
  // Pattern 4817 numbers its left half 0, whereas 4801 has its left column at 1. So a changes
  // number in order to keep its side.
  EXPECT_EQ(vi.D(a)->conNum, 0) << "the left half";
  EXPECT_EQ(vi.D(b)->conNum, 1) << "the right half";
  EXPECT_EQ(vi.D(a)->dco.flags & kDCOClass1, kDCOClass1);
  // Back to the columns, then flipped left and right: each control stays
  // where it was, on the terminal the flip brought there.
  ASSERT_EQ(ConPaneChangePattern(vi.h(), 4801, -1, Point{-1, -1}), 0);
  EXPECT_EQ(vi.D(a)->conNum, 1);
  ASSERT_EQ(ConPaneTurnKeeping(vi.h(), 2), 0);
  EXPECT_EQ(vi.P(vi.Pane())[kCPPermutation], 6);
  Rect r;
  std::memcpy(&r, vi.P(vi.Pane()) + kCPHead + kCPTermSize * vi.D(a)->conNum + kCPTermRect, sizeof r);
  // The flip carried terminal 0 over to the left column, so a goes from 1 back to 0 while its
  // place on screen stays the same.
  EXPECT_EQ(vi.D(a)->conNum, 0);
  EXPECT_EQ(r.left, 0) << "a stays in the left column";
  // Checks the link in both directions: the terminal b names must name b.
  EXPECT_EQ(ConPaneTermController(vi.h(), vi.Pane(), vi.D(b)->conNum), b);
  EXPECT_EQ(Asserts(), 0);
}

TEST(ConPaneReassignment, TheAutomaticPatternFitsANewPanelOnce) {
  PanelVI vi;
  vi.Pane() = ConPaneNewFromPattern(vi.h(), 4800);
  // This bit in the panel's first word marks it as new. The automatic choice acts only while it is
  // set, and clears it when done.
  kx::OHeapWord(vi.h(), vi.fp) |= 0x10000;
  vi.Control("i32");
  vi.Control("i32");
  vi.Control("i32", true);
  ASSERT_EQ(ConPaneAutoPattern(vi.h()), 0);
  int32 id;
  std::memcpy(&id, vi.P(vi.Pane()), 4);
  // Three terminals with two inputs give 4802 mirrored, the same answer as in the table of the
  // pattern choice test.
  EXPECT_EQ(id, 4802);
  EXPECT_EQ(vi.P(vi.Pane())[kCPPermutation], 6) << "two inputs on the left: mirrored left to right";
  EXPECT_EQ(kx::OHeapWord(vi.h(), vi.fp) & 0x10000, 0);
  // Not new any more: the pattern stays.
  vi.Control("i32");
  ASSERT_EQ(ConPaneAutoPattern(vi.h()), 0);
  std::memcpy(&id, vi.P(vi.Pane()), 4);
  // A fourth control would no longer fit these three terminals, yet the pattern stays because the
  // bit is gone.
  EXPECT_EQ(id, 4802);
}

// ---- The icon pane's pop-up menu ----

TEST(ConPanePopup, ItemsFollowTheVIKindAndTheConnectorAndCarryOut) {
  PanelVI vi;
  Rec(vi.v.vi)->viType = kVITypeNormal;
  vi.Pane() = ConPaneNewFromPattern(vi.h(), 4803);  // two rows of two columns
  const int32 a = vi.Control("i32"), out = vi.Control("i32", true);
  ConPaneAssignTerm(vi.h(), vi.Pane(), 1, a);    // top left
  ConPaneAssignTerm(vi.h(), vi.Pane(), 0, out);  // top right
  // Points are v, h: onA lies at the top left, onOut at the top right, and free on the lower left
  // terminal, which has no control.
  const Point onA{4, 2}, onOut{4, 28}, free{20, 2};
  // Reduces each menu item to its number, whether it is enabled, and its mark. The panel argument
  // is 0 for the diagram window's icon pane.
  auto items = [&](Point p, Bool32 panel = 1) {
    std::vector<std::tuple<int32, bool, int32>> got;
    for (const ConPanePopupItem &i : ConPanePopupItems(vi.h(), p, panel)) got.emplace_back(i.item, i.enabled, i.mark);
    return got;
  };
  using T = std::tuple<int32, bool, int32>;
  // The icon shown: the connector items greyed but for 96.
  EXPECT_EQ(items(onA), (std::vector<T>{{98, true, 0}, {97, true, 0}, {96, true, 0}, {309, false, 0},
                                        {310, false, 0}, {99, false, 0}, {102, false, 0}, {103, false, 0},
                                        {104, false, 0}, {101, false, 0}, {100, false, 0}, {248, false, 0}}));
  EXPECT_EQ(ConPanePopupDo(vi.h(), 101, 0, onA, 1), 1) << "disabled while the icon is shown";
  // The diagram window's icon pane and other kinds of VI: no connector items.
  EXPECT_EQ(items(onA, 0).size(), 2u);
  Rec(vi.v.vi)->viType = kVITypeControl;
  EXPECT_EQ(std::get<0>(items(onA)[0]), 183);
  Rec(vi.v.vi)->viType = kVITypeInDiagram;
  EXPECT_EQ(std::get<0>(items(onA)[0]), 273);
  // The rest of the test needs the connector items, which only the ordinary kind of VI has shown
  // here.
  Rec(vi.v.vi)->viType = kVITypeNormal;
  // Show the connector: 43 in place of 96; the terminal's class marked.
  ASSERT_EQ(ConPanePopupDo(vi.h(), 96, 0, onA, 1), 0);
  EXPECT_EQ(Rec(vi.v.vi)->flags & 0x80, 0x80u);
  EXPECT_EQ(items(onA)[2], (T{43, true, 0}));
  EXPECT_EQ(items(onA).back(), (T{248, true, 2})) << "class 2 set on assignment";
  EXPECT_EQ(items(free).back(), (T{248, false, 0}));
  EXPECT_EQ(items(free)[10], (T{100, false, 0})) << "a free terminal has nothing to unassign";
  // The connection class: 1 is refused for an indicator.
  struct Row {
    Point where;
    int32 cls, result, flags;
  } const rows[] = {{onA, 1, 0, kDCOClass1}, {onA, 3, 0, 0}, {onA, 2, 0, kDCOClass2},
                    {onOut, 1, 1, kDCOClass2}, {onOut, 3, 0, 0}};
  for (const Row &r : rows) {
    // The horizontal position alone tells the two points apart, 2 for a and 28 for out.
    const int32 dco = r.where.h == onA.h ? a : out;
    EXPECT_EQ(ConPanePopupDo(vi.h(), 248, r.cls, r.where, 1), r.result) << r.cls;
    EXPECT_EQ(vi.D(dco)->dco.flags & (kDCOClass1 | kDCOClass2), r.flags) << r.cls;
  }
  // Unassign one, then all.
  ASSERT_EQ(ConPanePopupDo(vi.h(), 100, 0, onA, 1), 0);
  EXPECT_EQ(vi.D(a)->conNum, -1);
  // The same command is refused the second time, as the terminal is free by then.
  EXPECT_EQ(ConPanePopupDo(vi.h(), 100, 0, onA, 1), 1);
  ASSERT_EQ(ConPanePopupDo(vi.h(), 101, 0, onA, 1), 0);
  EXPECT_EQ(vi.D(out)->conNum, -1);
  // A pattern from the palette (item 2 is 4816) and a turn.
  ASSERT_EQ(ConPanePopupDo(vi.h(), 99, 2, onA, 1), 0);
  int32 id;
  std::memcpy(&id, vi.P(vi.Pane()), 4);
  EXPECT_EQ(id, 4816);
  // Beyond the 17 patterns of the palette, so it is refused and 4816 stays.
  EXPECT_EQ(ConPanePopupDo(vi.h(), 99, 99, onA, 1), 1);
  // Pattern 4816 is fully symmetric and would never turn, so the turn below needs 4801 first.
  ASSERT_EQ(ConPanePopupDo(vi.h(), 99, 3, onA, 1), 0);  // 4801
  ASSERT_EQ(ConPanePopupDo(vi.h(), 102, 0, onA, 1), 0);
  EXPECT_EQ(vi.P(vi.Pane())[kCPPermutation], 1);
  // Hide the connector again; the VI setup dialog is not the pane's.
  ASSERT_EQ(ConPanePopupDo(vi.h(), 43, 0, onA, 1), 0);
  EXPECT_EQ(Rec(vi.v.vi)->flags & 0x80, 0u);
  // The item is listed as enabled, yet this call returns 1 and leaves the command to its caller.
  EXPECT_EQ(ConPanePopupDo(vi.h(), 98, 0, onA, 1), 1);
  EXPECT_EQ(Asserts(), 0);
}

// ---- The connector type ----

TEST(ConPaneConnType, TheDescriptorOfAnOrdinaryVI) {
  PanelVI vi;
  Rec(vi.v.vi)->viType = kVITypeNormal;
  Rec(vi.v.vi)->state |= 0x10;
  Rec(vi.v.vi)->flags |= 0x20000;
  vi.Pane() = ConPaneNewFromPattern(vi.h(), 4802);
  ConPaneApplyOp(vi.h(), vi.Pane(), 2);
  const int32 a = vi.Control("i32"), b = vi.Control("f64", true);
  ConPaneAssignTerm(vi.h(), vi.Pane(), 0, a);
  ConPaneAssignTerm(vi.h(), vi.Pane(), 2, b);
  vi.D(a)->dco.flags |= kDCOClass1;
  // Assigning sets class 2, which is cleared here so that terminal 2 shows the word for neither
  // class.
  vi.D(b)->dco.flags &= ~kDCOClass2;
  UHandle h = MakeVIConnType(vi.v.vi, 0);
  ASSERT_NE(h, nullptr);
  // The descriptor is copied before its handle is disposed of; the checks below read only the
  // copy.
  std::vector<uInt8> td(*h, *h + DSGetHandleSize(h));
  DSDisposeHandle(h);
  auto w = [&](int32 at) { return int32(kx::TDGet16(td.data() + at)); };
  EXPECT_EQ(w(0), int32(td.size()));
  EXPECT_EQ(td[2], kTDFunction);
  EXPECT_EQ(td[3], (0x100 | 0x400) >> 8);
  EXPECT_EQ(w(4), 3);
  // The low three bits hold orientation 6, which op 2 gave the pane, and the 2 sits above them: 22
  // in all.
  EXPECT_EQ(w(6), (2 << 3) | 6);
  EXPECT_EQ(w(8), 0x1000) << "class 1";
  EXPECT_EQ(w(10), 0) << "free";
  EXPECT_EQ(w(12), 0) << "neither class";
  const auto i32 = tdtest::TD("i32"), f64 = tdtest::TD("f64");
  // Four words of head and one word for each of three terminals make 14 bytes. They were checked
  // field by field above, so they are taken over as they are; the comparison then tests the types
  // behind them.
  std::vector<uInt8> want(14);
  std::copy(td.begin(), td.begin() + 14, want.begin());
  want.insert(want.end(), i32.begin(), i32.end());
  // Terminal 1 is free but still takes its place with an empty 4 byte type, so the types stay in
  // step with the terminal words.
  want.insert(want.end(), {4, 0, 0, 0});
  want.insert(want.end(), f64.begin(), f64.end());
  EXPECT_EQ(td, want);
  // Captions asked for and none there: no separate caption type.
  EXPECT_EQ(MakeVIConnType(vi.v.vi, 1), nullptr);
  EXPECT_EQ(Asserts(), 0);
}

TEST(ConPaneConnType, ClustersCustomControlsAndTypeDefinitions) {
  struct Row {
    const char *what;
    int16 viType;
    uInt32 flags;
    int controls;
  } const rows[] = {
      {"type 4: a cluster of the controls", 4, 0, 2},
      {"a custom control: its control's type", kVITypeControl, 0, 1},
      {"a custom control without a control", kVITypeControl, 0, 0},
      {"a type definition", kVITypeControl, 0x100000, 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    PanelVI vi;
    Rec(vi.v.vi)->viType = r.viType;
    Rec(vi.v.vi)->flags = r.flags;
    // The name is stored with its length in front: the byte 5 and five letters make the six bytes
    // copied, without the closing zero.
    std::memcpy(Rec(vi.v.vi)->name, "\x05Speed", 6);
    if (r.controls > 0) vi.Control("i32");
    // The second control is an indicator, so the cluster case also shows that both kinds become
    // members.
    if (r.controls > 1) vi.Control("u8", true);
    UHandle h = MakeVIConnType(vi.v.vi, 0);
    ASSERT_NE(h, nullptr);
    std::vector<uInt8> td(*h, *h + DSGetHandleSize(h));
    DSDisposeHandle(h);
    const auto i32 = tdtest::TD("i32"), u8 = tdtest::TD("u8");
    std::vector<uInt8> want;
    if (r.viType == 4) {
      // The first word is left at 0 because the size is known only once the members are in;
      // SetSize fills it at the end. The last two bytes are the member count, 2, low byte first.
      want = {0, 0, kTDCluster, 0, 2, 0};
      want.insert(want.end(), i32.begin(), i32.end());
      want.insert(want.end(), u8.begin(), u8.end());
      tdtest::SetSize(want);
    } else if (r.flags & 0x100000) {
      want = tdtest::Named(i32, "Speed", 0);
    } else {
      // A custom control without a control gives the same empty 4 byte type as a free terminal,
      // not a null handle.
      want = r.controls ? i32 : std::vector<uInt8>{4, 0, 0, 0};
    }
    EXPECT_EQ(td, want);
  }
}

}  // namespace

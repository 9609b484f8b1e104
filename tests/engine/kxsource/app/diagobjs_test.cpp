// Diagram objects made only through their Init and Adopt methods in the
// started engine: each class's defaults and geometry read back from the
// records, the records' rules kept under undo (a structure with wires,
// tunnels and registers disposed and undone gives the same bytes), subVI
// nodes laid out from the connector patterns, and a diagram made this way
// saved and opened again byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../undo/undofixture.h"
#include "appenv.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxclasses.h"
#include "kxclose.h"
#include "kxdatatype.h"
#include "kxcpdarith.h"
#include "kxdiagobjs.h"
#include "kxdiagrecs.h"
#include "kxdiagwalk.h"
#include "kxenginewiring.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxlinker.h"
#include "kxmain.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjquery.h"
#include "kxpanelinit.h"
#include "kxsave.h"
#include "kxtypemgr.h"
#include "kxundo.h"
#include "kxvimaker.h"
#include "kxwiretable.h"
#include "mainchain.h"
#include "mgrsrc.h"
#include "shellneighbours.h"

namespace {

using namespace kx::bd;

// The result points into the heap's block at the object's offset, so callers use it within one
// expression or copy the record to a local before making calls that create objects.
template <class T>
T *R(OHeap h, int32 obj) {
  return kx::ObjRec<T>(h, obj);
}
int32 N(OHeap h, int32 list) { return ObjListCount(h, list); }
int32 At(OHeap h, int32 list, int32 i) { return ObjListEntry(h, list, i); }
// The vertical coordinate comes first here, while MkRect takes horizontal before vertical: P(22,
// 12) is v 22, h 12, and MkRect(10, 20, 26, 30) spans h 10 to 26 and v 20 to 30.
Point P(int v, int h) { return Point{int16(v), int16(h)}; }
bool SameRect(const Rect &a, const Rect &b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}
// Rect stores top, left, bottom, right, so the arguments are reordered into the fields. Swapping
// two of them still compiles and only shows up as a failed geometry check.
Rect MkRect(int left, int top, int right, int bottom) { return Rect{int16(top), int16(left), int16(bottom), int16(right)}; }
// Prints left, top, right, bottom, the order of MkRect's arguments, so a failure message can be
// held directly against the expected rectangle in the source.
std::string RectText(const Rect &r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

// The offsets whose bytes differ between two snapshots of a heap.
using Snap = std::map<int32, std::vector<uInt8>>;
// Returns an empty string when both snapshots match. Otherwise " -N" is an object only in a, " +N"
// one only in b, and " ~N/cC@O" one whose bytes differ. The undo test passes the state after the
// undo as a, so there "-" marks an object the undo left behind and "+" one it failed to bring
// back.
std::string SnapDiff(const Snap &a, const Snap &b) {
  std::string out;
  for (const auto &[obj, bytes] : a) {
    auto it = b.find(obj);
    if (it == b.end()) {
      out += " -" + std::to_string(obj);
    } else if (it->second != bytes) {
      out += " ~" + std::to_string(obj) + "/c" + std::to_string(bytes[0]);
      // Only the first differing byte is reported, and 4 is taken off its index, so a difference
      // at index 10 prints as "@6". When one record is merely longer than the other, no "@" part
      // appears.
      for (size_t i = 0; i < bytes.size() && i < it->second.size(); ++i)
        if (bytes[i] != it->second[i]) {
          out += "@" + std::to_string(int(i) - 4);
          break;
        }
    }
  }
  for (const auto &[obj, bytes] : b)
    if (!a.count(obj)) out += " +" + std::to_string(obj);
  return out;
}

// Every test follows one course: start the engine, make objects inside an undo transaction of a
// VIMaker's VI, read their records back, check the heap, dispose the VI and look for raised
// assertions. The object helpers take the heap explicitly and are static; started_ is the
// fixture's own state and tells TearDown how far the start came.
class DiagObjs : public apptest::AppEnvTest {
 protected:
  // The order matters: the configuration and the manager wiring are in place before Start, and the
  // subsystem wiring before AppInit. The wMain hook is replaced by one that returns mgNoErr at
  // once. If AppInit fails, the assertion leaves this function with started_ still false, and
  // TearDown then skips AppCleanup.
  void StartEngine() {
    Config(KX_MAIN_RSC, "ESys.threads=0\n");
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    started_ = true;
  }
  // The diagram preferences are global and a test changes them, so they go back to their defaults
  // here even if that test stopped early. AppCleanup runs before the base class takes the
  // environment down.
  void TearDown() override {
    DiagPrefs() = DiagObjPrefs{};
    if (started_) AppCleanup();
    AppEnvTest::TearDown();
  }
  // Only failures of the Assertion kind count; other raised kinds are ignored, since some tests
  // provoke failures on purpose. The tests call it last, after DisposeVI, so assertions raised
  // during disposal are caught too.
  static void ExpectNoAssertions() {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
  }
  // A new object of a class initialised with up to three words; 0 when its
  // Init failed.
  static int32 Make(OHeap bd, int32 cls, ObjArg a = {}, ObjArg b = {}, ObjArg c = {}) {
    // The object is allocated through the undo layer, which is why the tests open a transaction
    // before calling this. The size comes from the class record, so one helper serves every class.
    const int32 obj = UndoNewObj(bd, ObjClassRecByIndex(cls)->instanceSize, cls);
    if (!obj) return 0;
    // Init must find zeros in the fields it does not set. The length is asked from the heap rather
    // than taken from instanceSize, so the whole extent the heap reports is cleared.
    std::memset(*bd + obj, 0, size_t(GetOHeapObjSize(bd, obj)));
    return ObjSendInit(bd, obj, a, b, c);
  }
  // Made and adopted by the top diagram.
  static int32 Place(OHeap bd, int32 cls, ObjArg a = {}, ObjArg b = {}, ObjArg c = {}) {
    const int32 obj = Make(bd, cls, a, b, c);
    // A failed Init skips the adoption and hands 0 to the caller, whose ASSERT_NE then stops the
    // test. A refused adoption records a failure here but still returns the object.
    if (obj) {
      EXPECT_EQ(ObjSendAdopt(bd, DiagTopDiagram(bd), obj, kAppendAt), 1);
    }
    return obj;
  }
  // Reads the controller's type id and resolves it in the heap's type table. An id without a
  // descriptor gives -1, so the comparison in the test fails instead of a null pointer being read.
  static int32 TypeCode(OHeap bd, int32 dco) {
    TDPtr td = TMGetTypeDesc(bd, R<DataControllerRec>(bd, dco)->typeDesc);
    return td ? TDCode(td) : -1;
  }
  // The check must answer 0, and each breach is added as its own failure with its object number,
  // so one broken heap shows all its breaches at once.
  static void ExpectSane(OHeap bd) {
    std::vector<DiagBreach> breaches;
    EXPECT_EQ(DiagCheckHeap(bd, &breaches), 0);
    for (const DiagBreach &b : breaches) ADD_FAILURE() << b.what << " at " << b.obj;
  }
  bool started_ = false;
};

// ---- Init ----

TEST_F(DiagObjs, StructuresTakeTheirDefaultsAndGeometry) {
  StartEngine();
  {
    VIMaker m("Structs.vi");
    ASSERT_TRUE(m.ok());
    OHeap bd = m.Diagram();
    ASSERT_EQ(UndoOpenTransaction(m.vi(), 8), 0);
    // Select asked for 0, 1 and 3 cases.
    struct SelCase {
      int32 asked, cases, selCode;
    };
    // Two cases is the least a Select gets: asking for 0 or 1 gives two frames and a Boolean
    // selector, while asking for 3 gives three frames and an I32 selector.
    for (const SelCase c : {SelCase{0, 2, kTDBool}, SelCase{1, 2, kTDBool}, SelCase{3, 3, kTDI32}}) {
      const int32 s = Place(bd, kClassSelect, DiagPointArg(P(100, 100)), c.asked);
      ASSERT_NE(s, 0) << c.asked;
      const kx::bd::SelectRec r = *R<kx::bd::SelectRec>(bd, s);
      EXPECT_EQ(N(bd, r.diagramList), c.cases) << c.asked;
      // The point is the centre: 100 less and plus 32 gives 68 to 132. The content rectangle lies
      // 6 inside that on each side, 74 to 126.
      EXPECT_TRUE(SameRect(r.bounds, MkRect(68, 68, 132, 132))) << RectText(r.bounds);
      EXPECT_TRUE(SameRect(r.contRect, MkRect(74, 74, 126, 126))) << RectText(r.contRect);
      // Masking with both flags and comparing with one also proves that the preference flag is
      // clear while both case settings are at their defaults.
      EXPECT_EQ(r.flags & (kStructFlagFrames | kStructFlagSelectPrefs), kStructFlagFrames);
      EXPECT_EQ(r.bkgndColor, 0u);
      ASSERT_NE(r.caseSelDCO, 0);
      EXPECT_EQ(TypeCode(bd, r.caseSelDCO), c.selCode) << c.asked;
      // The selector controller holds one terminal more than there are cases, so three cases give
      // four terminals.
      EXPECT_EQ(N(bd, R<DataControllerRec>(bd, r.caseSelDCO)->termList), c.cases + 1);
      const BDDataControllerRec sel = *R<BDDataControllerRec>(bd, r.caseSelDCO);
      // The selector fills the 6 wide left border, h 68 to 74, and is centred on v 100 with 6
      // above and 6 below.
      EXPECT_TRUE(SameRect(sel.termBounds, MkRect(68, 94, 74, 106))) << RectText(sel.termBounds);
      EXPECT_EQ(sel.termBMPs, 5);
      EXPECT_NE(r.selString, 0);
    }
    // Both case settings on: flag 0x200000.
    DiagPrefs().caseSetting1 = DiagPrefs().caseSetting2 = true;
    const int32 s2 = Place(bd, kClassSelect, DiagPointArg(P(300, 300)), 2);
    EXPECT_TRUE(R<kx::bd::SelectRec>(bd, s2)->flags & kStructFlagSelectPrefs);

    // A Sequence asked for 0 frames gets one. Its content reaches 26 to each side of h 300 but
    // only 22 above and below v 100, so the inset differs between the two directions.
    const int32 seq = Place(bd, kClassSequence, DiagPointArg(P(100, 300)), 0);
    ASSERT_NE(seq, 0);
    EXPECT_EQ(N(bd, R<SequenceRec>(bd, seq)->diagramList), 1);
    EXPECT_TRUE(SameRect(R<SequenceRec>(bd, seq)->contRect, MkRect(274, 78, 326, 122)));
    EXPECT_EQ(R<SequenceRec>(bd, seq)->bkgndColor, 0xB3B3B3u);
    EXPECT_TRUE(R<SequenceRec>(bd, seq)->flags & kStructFlagFrames);

    const int32 wl = Place(bd, kClassWhileLoop, DiagPointArg(P(200, 200)));
    ASSERT_NE(wl, 0);
    const LoopRec w = *R<LoopRec>(bd, wl);
    EXPECT_EQ(w.bkgndColor, 0x7F7F7Fu);
    EXPECT_TRUE(SameRect(w.contRect, MkRect(174, 174, 226, 226)));
    // Both While Loop terminals are 16 by 16 and sit 4 inside the content rectangle's lower
    // corners: the index starts at 174 + 4 = 178, the end test stops at 226 - 4 = 222, and both
    // have their bottom at 222.
    EXPECT_TRUE(SameRect(R<BDDataControllerRec>(bd, w.loopIndexDCO)->termBounds, MkRect(178, 206, 194, 222)));
    EXPECT_TRUE(SameRect(R<BDDataControllerRec>(bd, w.loopEndDCO)->termBounds, MkRect(206, 206, 222, 222)));
    EXPECT_EQ(OHeapObjClass(bd, w.loopEndDCO), kClassLoopTest);
    EXPECT_EQ(R<DataControllerRec>(bd, w.loopEndDCO)->flags & kDCOFlagIndicator, kDCOFlagIndicator);
    EXPECT_EQ(TypeCode(bd, w.loopEndDCO), kTDBool);
    EXPECT_EQ(N(bd, R<DataControllerRec>(bd, w.loopIndexDCO)->termList), 1);
    EXPECT_EQ(R<TerminalRec>(bd, At(bd, R<DataControllerRec>(bd, w.loopIndexDCO)->termList, 0))->flags & 0x140,
              0x140);
    EXPECT_EQ(N(bd, w.srDCOList), 0);

    const int32 fl = Place(bd, kClassForLoop, DiagPointArg(P(200, 400)));
    ASSERT_NE(fl, 0);
    const LoopRec f = *R<LoopRec>(bd, fl);
    EXPECT_EQ(f.bkgndColor, 0u);
    // The For Loop is not symmetric: around h 400 its content runs from 400 - 31 to 400 + 27. The
    // count terminal below starts at 368 and 168, one unit outside the content's upper left
    // corner.
    EXPECT_TRUE(SameRect(f.contRect, MkRect(369, 169, 427, 227)));
    EXPECT_TRUE(SameRect(R<BDDataControllerRec>(bd, f.loopEndDCO)->termBounds, MkRect(368, 168, 384, 184)));
    EXPECT_EQ(OHeapObjClass(bd, f.loopEndDCO), kClassLoopMax);
    EXPECT_EQ(TypeCode(bd, f.loopEndDCO), kTDI32);
    // The count controller has two terminals where the index controller of the While Loop has one.
    // The disavow test relies on these two.
    EXPECT_EQ(N(bd, R<DataControllerRec>(bd, f.loopEndDCO)->termList), 2);
    EXPECT_EQ(R<BDDataControllerRec>(bd, f.loopIndexDCO)->termBMPs, 1);

    ExpectSane(bd);
    EXPECT_EQ(UndoCloseTransaction(m.vi()), 0);
    UndoPurgeVI(m.vi());
    DisposeVI(m.vi(), 1);
  }
  ExpectNoAssertions();
}

TEST_F(DiagObjs, GrowableNodesLayTheirRowsOut) {
  StartEngine();
  {
    VIMaker m("Grow.vi");
    OHeap bd = m.Diagram();
    ASSERT_EQ(UndoOpenTransaction(m.vi(), 8), 0);
    // Asked for 0 rows: the class default; rows + 1 terminals, the
    // aggregate first (a Bundle's two).
    struct GrowCase {
      int32 cls, rows, terms, aggCode;
      bool left;
    };
    const GrowCase cases[] = {
        {kClassBuildArray, 1, 2, kTDArray, true},          {kClassConcatenateStrings, 2, 3, kTDString, true},
        {kClassDecimate1DArray, 2, 3, kTDVoid, false},     {kClassBundle, 2, 4, kTDCluster, true},
        {kClassUnbundle, 2, 3, kTDCluster, false},         {kClassInterleave1DArrays, 2, 3, kTDVoid, true},
        {kClassBuildClusterArray, 1, 2, kTDArray, true},
    };
    // Each node is centred 40 below the one before. The tallest here reaches 8 above and 9 below
    // its centre, so the nodes do not overlap.
    int16 v = 40;
    for (const GrowCase &c : cases) {
      const int32 n = Place(bd, c.cls, DiagPointArg(P(v, 60)), 0);
      ASSERT_NE(n, 0) << c.cls;
      const GrowableNodeRec g = *R<GrowableNodeRec>(bd, n);
      EXPECT_EQ(N(bd, g.dcoList), c.rows) << c.cls;
      EXPECT_EQ(N(bd, g.termList), c.terms) << c.cls;
      // The width is 16 to each side of h 60. The height is 4 above and below per row, plus 1:
      // Concatenate Strings, second in the table with v 80 and two rows, spans 72 to 89.
      EXPECT_TRUE(SameRect(g.bounds, MkRect(44, v - 4 * c.rows, 76, v + 4 * c.rows + 1))) << RectText(g.bounds);
      EXPECT_EQ(R<TerminalRec>(bd, At(bd, g.termList, 0))->dco, g.dcoAgg);
      EXPECT_EQ(TypeCode(bd, g.dcoAgg), c.aggCode) << c.cls;
      const int32 row0 = At(bd, g.dcoList, 0);
      // Bit 0 marks an output. The rows and the aggregate must point in opposite directions: with
      // left set the rows are inputs starting at the node's left edge 44, otherwise they are
      // outputs starting at its middle, 60.
      EXPECT_EQ(R<DataControllerRec>(bd, row0)->flags & 1, c.left ? 0 : 1) << c.cls;
      EXPECT_EQ(R<DataControllerRec>(bd, g.dcoAgg)->flags & 1, c.left ? 1 : 0) << c.cls;
      EXPECT_EQ(R<BDDataControllerRec>(bd, row0)->termBounds.left, c.left ? 44 : 60) << c.cls;
      v = int16(v + 40);
    }
    // (Un)Bundle by Name: bundling with the empty cluster (rows name
    // nothing, a second aggregate terminal for the cluster input), then
    // unbundling a cluster of two left for it.
    const int32 bn = Place(bd, kClassUnbundleByName, DiagPointArg(P(400, 60)), 2, 0);
    ASSERT_NE(bn, 0);
    EXPECT_EQ(N(bd, R<NamedBundleRec>(bd, bn)->termList), 4);
    EXPECT_EQ(R<NamedBundleRec>(bd, bn)->flags & 0x400C0, 0x40000);
    // The record was cleared to 0 before Init, and 0 would name the first cluster element, so a
    // row that names nothing has to be set to -1.
    EXPECT_EQ(R<NamedMuxDCORec>(bd, At(bd, R<NamedBundleRec>(bd, bn)->dcoList, 0))->i, -1);
    const std::vector<uInt8> pair = {14, 0, kTDCluster, 0, 2, 0, 4, 0, kTDF64, 0, 4, 0, kTDI32, 0};
    std::vector<uInt8> pairCopy = pair;
    // The type is left in shared state for the next by-name node, so no other such node may be
    // made between this call and the Place below.
    DiagSetNextByNameType(TMAddTypeDesc(bd, pairCopy.data()));
    // Three rows are asked of a cluster with two elements: rows 0 and 1 name elements 0 and 1, and
    // row 2 has nothing left to name and gets -1. Three rows and the aggregate make the four
    // terminals checked below.
    const int32 ub = Place(bd, kClassUnbundleByName, DiagPointArg(P(400, 160)), 3, 1);
    ASSERT_NE(ub, 0);
    EXPECT_EQ(R<NamedBundleRec>(bd, ub)->flags & 0x10000, 0x10000);
    EXPECT_EQ(N(bd, R<NamedBundleRec>(bd, ub)->termList), 4);
    EXPECT_EQ(TypeCode(bd, R<NamedBundleRec>(bd, ub)->dcoAgg), kTDCluster);
    const int32 ubRows = R<NamedBundleRec>(bd, ub)->dcoList;
    EXPECT_EQ(R<NamedMuxDCORec>(bd, At(bd, ubRows, 1))->i, 1);
    EXPECT_EQ(TypeCode(bd, At(bd, ubRows, 1)), kTDI32);
    EXPECT_EQ(R<NamedMuxDCORec>(bd, At(bd, ubRows, 2))->i, -1);
    EXPECT_EQ(R<DataControllerRec>(bd, At(bd, ubRows, 0))->flags & 1, 1) << "unbundled rows are outputs";
    // Index Array: 9 lower, the array input first, mode in bits 16-17.
    const int32 ia = Place(bd, kClassIndexArray, DiagPointArg(P(100, 200)), 0, 1);
    ASSERT_NE(ia, 0);
    const IndexArrayRec ir = *R<IndexArrayRec>(bd, ia);
    // The box is again 16 to each side of h 200, but reaches 13 above and 14 below v 100.
    EXPECT_TRUE(SameRect(ir.bounds, MkRect(184, 87, 216, 114))) << RectText(ir.bounds);
    EXPECT_EQ((ir.flags >> 16) & 3, 1);
    EXPECT_EQ(R<TerminalRec>(bd, At(bd, ir.termList, 0))->dco, ir.srcDCO);
    EXPECT_EQ(R<DataControllerRec>(bd, ir.srcDCO)->flags & 0x20000, 0x20000);
    EXPECT_EQ(TypeCode(bd, ir.srcDCO), kTDF64);
    // Replace Array Element: 12 lower, then raised by 24.
    const int32 ra = Place(bd, kClassReplaceArrayElement, DiagPointArg(P(100, 300)), 0);
    ASSERT_NE(ra, 0);
    EXPECT_TRUE(SameRect(R<ReplaceArrayEltRec>(bd, ra)->bounds, MkRect(284, 84, 316, 117)));
    EXPECT_EQ(N(bd, R<ReplaceArrayEltRec>(bd, ra)->termList), 4);
    // Array Subset and the Code Interface Node.
    const int32 as = Place(bd, kClassArraySubset, DiagPointArg(P(200, 100)), 2);
    ASSERT_NE(as, 0);
    EXPECT_EQ(N(bd, R<ArraySubsetRec>(bd, as)->termList), 6);
    EXPECT_EQ(N(bd, R<ArraySubsetRec>(bd, as)->lengthDCOList), 2);
    EXPECT_TRUE(SameRect(R<ArraySubsetRec>(bd, as)->bounds, MkRect(84, 175, 116, 226)));
    // Each row is one controller with a pair of terminals, so three rows give 3 controllers and 6
    // terminals, the second of a pair carrying kTermFlagSecond. There is no aggregate. Scaling v
    // by rows puts the two nodes at 150 and 250, apart from each other.
    for (int32 rows : {1, 3}) {
      const int32 cin = Place(bd, kClassCodeInterfaceNode, DiagPointArg(P(300, 100 + 50 * rows)), rows);
      ASSERT_NE(cin, 0);
      const CINNodeRec c = *R<CINNodeRec>(bd, cin);
      EXPECT_EQ(N(bd, c.termList), 2 * rows);
      EXPECT_EQ(N(bd, c.dcoList), rows);
      EXPECT_EQ(c.dcoAgg, 0);
      EXPECT_EQ(c.fName[0], 0);
      EXPECT_EQ(R<TerminalRec>(bd, At(bd, c.termList, 1))->flags & kTermFlagSecond, kTermFlagSecond);
    }
    ExpectSane(bd);
    EXPECT_EQ(UndoCloseTransaction(m.vi()), 0);
    UndoPurgeVI(m.vi());
    DisposeVI(m.vi(), 1);
  }
  ExpectNoAssertions();
}

TEST_F(DiagObjs, FixedConstantsFollowTheirTable) {
  StartEngine();
  const FixedConstEntry *plnk = FixedConstantEntry(2026);
  ASSERT_NE(plnk, nullptr);
  EXPECT_EQ(plnk->code, uInt32(kx::FourCC("PLNK")));
  // The comparison is exact against a long double literal. Where long double is wider than double,
  // an entry rounded through double would fail it.
  EXPECT_EQ(plnk->value, 6.6260755e-34L) << "Planck's constant of the table's vintage";
  // 2009 lies just below 2010, which is a valid entry further down. Numbers beyond either end must
  // answer null instead of reading outside the table.
  EXPECT_EQ(FixedConstantEntry(2009), nullptr);
  EXPECT_EQ(FixedConstantEntry(2038), nullptr);
  EXPECT_EQ(FixedConstantEntry(2019)->value, -__builtin_huge_vall());
  {
    VIMaker m("Consts.vi");
    OHeap bd = m.Diagram();
    ASSERT_EQ(UndoOpenTransaction(m.vi(), 8), 0);
    // Uses Make and not Place: only the type chosen by Init matters, so the constants stay without
    // an owner and the abort at the end of the test discards them.
    auto code = [&](int32 n) {
      const int32 c = Make(bd, kClassFixedConstant, DiagPointArg(P(50, 50)), n);
      EXPECT_NE(c, 0) << n;
      TDPtr td = c ? TMGetTypeDesc(bd, R<DataDisplayObjectRec>(bd, c)->typeDesc) : nullptr;
      return td ? TDCode(td) : -1;
    };
    // The float precision is a global setting, so it is read here and put back below; otherwise
    // later tests would get other extended types.
    const int32 before = GetTDFloatPrecision();
    EXPECT_EQ(code(2014), TDMapNumCode(kTDExt));
    EXPECT_EQ(code(2010), kTDString);
    SetTDFloatPrecision(1);
    EXPECT_EQ(code(2014), TDMapNumCode(kTDExt)) << "pi follows the representation setting";
    // Shows that the setting really changes the mapping. Without this, the check on pi above would
    // pass even if the setting had no effect at all.
    EXPECT_NE(TDMapNumCode(kTDExt), kTDExt);
    EXPECT_EQ(code(2010), kTDString) << "a text constant never does";
    SetTDFloatPrecision(before);
    // No entry has this number, so Init fails and Make passes its 0 on.
    EXPECT_EQ(Make(bd, kClassFixedConstant, DiagPointArg(P(50, 50)), 2040), 0);
    UndoAbortTransaction(m.vi());
    UndoPurgeVI(m.vi());
    DisposeVI(m.vi(), 1);
  }
  ExpectNoAssertions();
}

// The controllers' own Inits: pictures, wiring points, directions and
// default types; Cast Unit's two ends; an Inner Loop Tunnel on its tunnel.
TEST_F(DiagObjs, ControllersTakeTheirPicturesAndDefaults) {
  StartEngine();
  {
    VIMaker m("Ctrls.vi");
    OHeap bd = m.Diagram();
    ASSERT_EQ(UndoOpenTransaction(m.vi(), 8), 0);
    // The centre of this box is v (20 + 30) / 2 = 25, h (10 + 26) / 2 = 18. That is the wiring
    // point P(25, 18) expected wherever a case gives a box but no point of its own.
    const Rect box = MkRect(10, 20, 26, 30);
    // The arguments a, b and c go to Init as they stand; the remaining fields are what the record
    // must hold afterwards. The code is the type code, dir is bit 0 of the flags, and glyph is the
    // value of termBMPs.
    struct CtlCase {
      const char *what;
      int32 cls;
      ObjArg a, b, c;
      Rect pict;
      Point hot;
      int32 dir, code, glyph;
    };
    // A shift register's point names its outer edge. The left end at h 40 extends right to 56 and
    // has its wiring point 4 short of that, at 52; the right end at h 140 extends left to 124 and
    // has it at 128. Loop count and case selector come out of their own Init with empty
    // rectangles; in the structure test they have bounds once the structure's Init has run.
    const CtlCase cases[] = {
        {"loop tunnel", kClassLoopTunnel, &box, DiagPointArg(P(22, 12)), {}, box, P(22, 12), 0, kTDVoid, 0},
        {"select tunnel", kClassSelectTunnel, &box, DiagPointArg(P(25, 25)), {}, box, P(25, 25), 0, kTDVoid, 0},
        {"left shift register", kClassShiftRegister, DiagPointArg(P(50, 40)), {}, {}, MkRect(40, 44, 56, 56),
         P(50, 52), 0, kTDVoid, 3},
        {"right shift register", kClassShiftRegister44, DiagPointArg(P(50, 140)), {}, {},
         MkRect(124, 44, 140, 56), P(50, 128), 1, kTDVoid, 4},
        {"sequence local", kClassSequenceLocal, &box, {}, {}, box, P(25, 18), 1, kTDVoid, 0},
        {"concat row", kClassConcatDCO, 0, &box, 0x20000, box, P(25, 18), 0, kTDString, 0},
        {"index row", kClassArrayIndexerDCO, 0, &box, 1, box, P(25, 18), 1, kTDI32, 0},
        {"loop count", kClassLoopCount, 0, {}, {}, Rect{}, Point{}, 0, kTDI32, 1},
        {"case selector", kClassCaseSelector, 0, {}, {}, Rect{}, Point{}, 0, kTDBool, 5},
    };
    for (const CtlCase &c : cases) {
      const int32 d = Make(bd, c.cls, c.a, c.b, c.c);
      ASSERT_NE(d, 0) << c.what;
      const BDDataControllerRec r = *R<BDDataControllerRec>(bd, d);
      EXPECT_TRUE(SameRect(r.termBounds, c.pict)) << c.what << " " << RectText(r.termBounds);
      EXPECT_EQ(r.termHotPoint.v, c.hot.v) << c.what;
      EXPECT_EQ(r.termHotPoint.h, c.hot.h) << c.what;
      EXPECT_EQ(r.dco.flags & 1, c.dir) << c.what;
      EXPECT_EQ(TypeCode(bd, d), c.code) << c.what;
      EXPECT_EQ(r.termBMPs, c.glyph) << c.what;
      // Init alone makes no terminals. They come from the structure or node that owns the
      // controller, or from a caller adopting them one by one as below.
      EXPECT_EQ(N(bd, r.dco.termList), 0) << c.what;
    }
    // Make clears the record to 0, which would be a valid frame index, so the -1 has to come from
    // Init itself.
    EXPECT_EQ(R<SequenceLocalRec>(bd, Make(bd, kClassSequenceLocal, &box))->writer, -1);
    EXPECT_EQ(R<DataControllerRec>(bd, Make(bd, kClassConcatDCO, 0, &box, 0x20000))->flags & 0x20000, 0x20000);

    // An Inner Loop Tunnel lists its tunnel's terminals, in order.
    const int32 lt = Make(bd, kClassLoopTunnel, &box, DiagPointArg(P(22, 12)));
    int32 terms[2] = {};
    // Terminals are adopted by the tunnel first, because the inner tunnel's Init copies the list
    // it finds there. An inner tunnel made before them would have nothing to list.
    for (int32 &t : terms) {
      t = UndoNewObj(bd, sizeof(TerminalRec), kClassTerminal);
      std::memset(*bd + t, 0, sizeof(TerminalRec));
      ASSERT_EQ(ObjSendAdopt(bd, lt, t, kAppendAt), 1);
      EXPECT_EQ(R<TerminalRec>(bd, t)->dco, lt);
    }
    const int32 in = Make(bd, kClassInnerLoopTunnel, lt);
    ASSERT_NE(in, 0);
    // The two controllers point at each other, and after this both list the same terminals. A
    // terminal has only one dco field, and it stays with the outer tunnel.
    EXPECT_EQ(R<InnerLoopTunnelRec>(bd, in)->lpTunDCO, lt);
    EXPECT_EQ(R<LoopTunnelRec>(bd, lt)->innerLpTunDCO, in);
    ASSERT_EQ(N(bd, R<DataControllerRec>(bd, in)->termList), 2);
    for (int32 i = 0; i < 2; ++i) EXPECT_EQ(At(bd, R<DataControllerRec>(bd, in)->termList, i), terms[i]);
    EXPECT_EQ(R<TerminalRec>(bd, terms[0])->dco, lt) << "the terminals still show the tunnel";
    EXPECT_EQ(Make(bd, kClassInnerLoopTunnel, 0), 0) << "no tunnel to serve";

    // Cast Unit: a unit label, two extended ends, the second an output.
    const int32 cu = Place(bd, kClassCastUnit, DiagPointArg(P(200, 200)));
    ASSERT_NE(cu, 0);
    const CastUnitRec c = *R<CastUnitRec>(bd, cu);
    EXPECT_NE(c.unit, 0);
    ASSERT_EQ(N(bd, c.termList), 2);
    const int32 out = R<TerminalRec>(bd, At(bd, c.termList, 1))->dco;
    EXPECT_EQ(R<DataControllerRec>(bd, out)->flags & 1, 1);
    EXPECT_EQ(R<BDDataControllerRec>(bd, out)->termBMPs, 25);
    // The expected code goes through TDMapNumCode because extended types follow the float
    // precision setting; a plain kTDExt would hold only under one setting.
    EXPECT_EQ(TypeCode(bd, out), TDMapNumCode(kTDExt));
    ExpectSane(bd);
    UndoAbortTransaction(m.vi());
    UndoPurgeVI(m.vi());
    DisposeVI(m.vi(), 1);
  }
  ExpectNoAssertions();
}

// ---- SubVI nodes ----

// A connector descriptor (native order): the pattern word, then per
// element its flag word and a simple type.
UHandle Connector(int32 pattern, const std::vector<std::pair<int32, int32>> &elems) {
  // Layout: total length at byte 0, the function code at 2, the element count at 4, the pattern
  // word at 6, then 2 flag bytes per element and after all flags 4 bytes of type per element. Two
  // elements give 8 + 4 + 8 = 20 bytes.
  std::vector<uInt8> b(8 + 2 * elems.size());
  for (size_t i = 0; i < elems.size(); ++i) kx::TDPut16(b.data() + 8 + 2 * i, elems[i].first);
  for (const auto &e : elems) {
    const uInt8 td[4] = {0, 0, uInt8(e.second), 0};
    b.insert(b.end(), td, td + 4);
    // The vector has just grown and may have moved, so the address of the new type's length word
    // is worked out from the current end.
    kx::TDPut16(b.data() + b.size() - 4, 4);
  }
  // The total length is written only after all types have been appended, when the size is final.
  kx::TDPut16(b.data(), int32(b.size()));
  b[2] = uInt8(kTDFunction);
  kx::TDPut16(b.data() + 4, int32(elems.size()));
  kx::TDPut16(b.data() + 6, pattern);
  // The caller owns the new handle. The test stores it in the callee's connTM and disposes it
  // before putting another in its place.
  UHandle h = DSNewHandle(int32(b.size()));
  std::memcpy(*h, b.data(), b.size());
  return h;
}

TEST_F(DiagObjs, ASubVINodeTakesItsTerminalsFromThePatternAndItsLinks) {
  StartEngine();
  {
    VIMaker callee("Callee.vi");
    ASSERT_TRUE(callee.ok());
    InstrHandle cvi = callee.vi();
    // The callee's own connector is kept aside while made-up ones stand in for it, and is put back
    // before the callee is disposed.
    UHandle saved = Rec(cvi)->connTM;
    VIMaker m("Caller.vi");
    OHeap bd = m.Diagram();
    const uInt8 *name = Rec(cvi)->name;
    ASSERT_EQ(UndoOpenTransaction(m.vi(), 8), 0);

    // Pattern 17 (two terminals side by side): a control and an indicator.
    Rec(cvi)->connTM = Connector(17 << 3, {{0, kTDF64}, {0x100, kTDI32}});
    // The pattern number sits above three low bits of the word, hence 17 << 3. Element flag 0x100
    // marks an indicator, which becomes an output terminal on the node.
    const int32 node = Place(bd, kClassSubVI, DiagPointArg(P(100, 100)), name, nullptr);
    ASSERT_NE(node, 0);
    const SubVINodeRec r = *R<SubVINodeRec>(bd, node);
    EXPECT_EQ(OHeapObjClass(bd, node), kClassSubVI);
    EXPECT_TRUE(SameRect(r.core.bounds, MkRect(84, 84, 116, 116)));
    ASSERT_EQ(N(bd, r.core.termList), 2);
    const int32 d0 = R<TerminalRec>(bd, At(bd, r.core.termList, 0))->dco;
    const int32 d1 = R<TerminalRec>(bd, At(bd, r.core.termList, 1))->dco;
    // The node spans 84 to 116 around its centre. The pattern's two terminals divide it at h 100,
    // each taking the full height.
    EXPECT_TRUE(SameRect(R<BDDataControllerRec>(bd, d0)->termBounds, MkRect(84, 84, 100, 116)));
    EXPECT_TRUE(SameRect(R<BDDataControllerRec>(bd, d1)->termBounds, MkRect(100, 84, 116, 116)));
    EXPECT_EQ(R<IUseDCORec>(bd, d1)->paramIdx, 1);
    EXPECT_EQ(R<DataControllerRec>(bd, d0)->flags & 1, 0);
    EXPECT_EQ(R<DataControllerRec>(bd, d1)->flags & 1, 1) << "the callee's indicator";
    EXPECT_EQ(TypeCode(bd, d0), kTDF64);
    EXPECT_EQ(TypeCode(bd, d1), kTDI32);
    EXPECT_EQ(reinterpret_cast<InstrHandle>(ObjGetLinkedVI(bd, node)), cvi);
    EXPECT_NE(r.core.label, 0);
    uInt8 owner[256], target[256] = {};
    // Names are counted strings with the length in byte 0, so the copy takes that length plus one
    // byte.
    std::memcpy(owner, Rec(m.vi())->name, size_t(Rec(m.vi())->name[0]) + 1);
    // The link is found by the caller's name together with the node's number, and target receives
    // the callee's name. A second link, checked below, joins the two VIs without naming a node.
    EXPECT_TRUE(LinkGetExternName(owner, kLinkCodeBDHP, node, kLinkCodeKXIN, target));
    EXPECT_EQ(std::memcmp(target, name, size_t(name[0]) + 1), 0);
    EXPECT_TRUE(LinkHasExtern(owner, kLinkCodeKXIN, name, kLinkCodeKXIN));
    ExpectSane(bd);

    // More elements than the pattern has terminals, a pattern that is not
    // in the resource file, a descriptor that lies about its length: no
    // node, and nothing read past the pattern.
    DSDisposeHandle(Rec(cvi)->connTM);
    Rec(cvi)->connTM = Connector(17 << 3, {{0, kTDF64}, {0, kTDF64}, {0x100, kTDI32}});
    // Make is used instead of Place because these nodes must not come into being: Init has to
    // answer 0, and nothing is left to adopt.
    EXPECT_EQ(Make(bd, kClassSubVI, DiagPointArg(P(200, 100)), name, nullptr), 0);
    DSDisposeHandle(Rec(cvi)->connTM);
    Rec(cvi)->connTM = Connector(400 << 3, {{0, kTDF64}});
    EXPECT_EQ(Make(bd, kClassSubVI, DiagPointArg(P(200, 100)), name, nullptr), 0);
    // Byte 4 holds the element count. The block has one element, 8 + 2 + 4 = 14 bytes, yet now
    // claims nine; the count must not be followed past the end of the handle.
    kx::TDPut16(*Rec(cvi)->connTM + 4, 9);
    EXPECT_EQ(Make(bd, kClassSubVI, DiagPointArg(P(200, 100)), name, nullptr), 0);

    // A global VI's node becomes a Global Variable.
    DSDisposeHandle(Rec(cvi)->connTM);
    Rec(cvi)->connTM = Connector(17 << 3, {{0, kTDF64}});
    const int16 kind = Rec(cvi)->viType;
    // The VI type is changed only while the node is made. It goes back before the assertion on the
    // result, so a failure there does not leave the callee with the wrong type.
    Rec(cvi)->viType = kVITypeInDiagram;
    const int32 g = Place(bd, kClassSubVI, DiagPointArg(P(300, 100)), name, nullptr);
    Rec(cvi)->viType = kind;
    ASSERT_NE(g, 0);
    // Init was asked for a SubVI but changes the object's class, so from here on the record is
    // read through the common SubVICoreRec. One element on a pattern with two places gives a
    // single terminal.
    EXPECT_EQ(OHeapObjClass(bd, g), kClassGlobalVariable);
    ASSERT_EQ(N(bd, R<SubVICoreRec>(bd, g)->termList), 1);
    const int32 gd = R<TerminalRec>(bd, At(bd, R<SubVICoreRec>(bd, g)->termList, 0))->dco;
    EXPECT_EQ(OHeapObjClass(bd, gd), kClassGRefDCO);
    EXPECT_EQ(R<IUseDCORec>(bd, gd)->paramIdx, 0);
    ExpectSane(bd);

    // Disposing the node removes its link.
    ASSERT_EQ(ObjSendDispose(bd, node), 0);
    ASSERT_EQ(UndoDisposeObj(bd, node), 0);
    EXPECT_FALSE(LinkGetExternName(owner, kLinkCodeBDHP, node, kLinkCodeKXIN, target));
    ExpectSane(bd);
    EXPECT_EQ(UndoCloseTransaction(m.vi()), 0);
    DSDisposeHandle(Rec(cvi)->connTM);
    Rec(cvi)->connTM = saved;
    // The caller is disposed before the callee, because its diagram still holds the Global
    // Variable node that refers to the callee.
    UndoPurgeVI(m.vi());
    DisposeVI(m.vi(), 1);
    DisposeVI(cvi, 1);
  }
  ExpectNoAssertions();
}

// A local variable names a control of its own VI's panel: the first with
// a label, or the one asked for; its type is the control's.
TEST_F(DiagObjs, ALocalVariableNamesAControlOfItsPanel) {
  StartEngine();
  {
    VIMaker m("Locals.vi");
    ASSERT_NE(m.Control("f64", "x", false, Point{20, 20}), 0);
    ASSERT_NE(m.Control("i32", "n", false, Point{60, 20}), 0);
    OHeap bd = m.Diagram();
    ASSERT_EQ(UndoOpenTransaction(m.vi(), 8), 0);
    struct LocalCase {
      int32 index, option, param, code;
    };
    // Option 1 takes the first labelled control, x, so parameter 0 and F64. Option 3 takes the
    // control with the given index, here 1, which is n with I32.
    for (const LocalCase c : {LocalCase{0, 1, 0, kTDF64}, LocalCase{1, 3, 1, kTDI32}}) {
      const int32 g = Place(bd, kClassGlobalVariable, DiagPointArg(P(100, 100)), c.index, c.option);
      ASSERT_NE(g, 0) << c.option;
      EXPECT_EQ(R<SubVICoreRec>(bd, g)->connectorTM, 0);
      ASSERT_EQ(N(bd, R<SubVICoreRec>(bd, g)->termList), 1);
      const int32 d = R<TerminalRec>(bd, At(bd, R<SubVICoreRec>(bd, g)->termList, 0))->dco;
      EXPECT_EQ(OHeapObjClass(bd, d), kClassGRefDCO);
      EXPECT_EQ(R<IUseDCORec>(bd, d)->paramIdx, c.param);
      EXPECT_EQ(TypeCode(bd, d), c.code);
      // There is no callee: the connector field is 0, and the linked VI is the one whose diagram
      // holds the node.
      EXPECT_EQ(reinterpret_cast<InstrHandle>(ObjGetLinkedVI(bd, g)), m.vi());
      EXPECT_TRUE(kx::PartHdr(bd, R<SubVICoreRec>(bd, g)->label)->flags & kObjFlagHidden);
    }
    EXPECT_EQ(Make(bd, kClassGlobalVariable, DiagPointArg(P(100, 100)), 0, 0), 0)
        << "a global variable waits for the VI manager's global VI";
    // The maker's panel terminals carry no pictures: only those rules wait.
    EXPECT_EQ(DiagCheckHeap(bd) & ~kInsaneGraphics, 0);
    UndoAbortTransaction(m.vi());
    UndoPurgeVI(m.vi());
    DisposeVI(m.vi(), 1);
  }
  ExpectNoAssertions();
}

// ---- Adopt, Disavow, Dispose ----

// A For Loop with a tunnel, a shift register and wires inside and outside.
struct LoopWithWires {
  // All members are object numbers in the diagram heap. The member add is a Build Array node, and
  // left is the left end that belongs to the shift register sr.
  int32 loop = 0, tunnel = 0, sr = 0, left = 0, outerWire = 0, innerWire = 0, add = 0;
};
// Needs an open transaction, because every object is allocated through the undo layer. Controllers
// are completed with their terminals before the loop adopts them, and wires come last, since they
// join terminals that must already stand on a diagram.
LoopWithWires BuildLoop(OHeap bd, int32 top) {
  LoopWithWires w;
  // Repeats the fixture's Make, which is protected and so out of reach for a free function.
  auto make = [&](int32 cls, ObjArg a = {}, ObjArg b = {}, ObjArg c = {}) {
    const int32 obj = UndoNewObj(bd, ObjClassRecByIndex(cls)->instanceSize, cls);
    std::memset(*bd + obj, 0, size_t(GetOHeapObjSize(bd, obj)));
    return ObjSendInit(bd, obj, a, b, c);
  };
  w.loop = make(kClassForLoop, DiagPointArg(P(150, 150)));
  EXPECT_EQ(ObjSendAdopt(bd, top, w.loop, 0), 1);
  // A tunnel on the left border.
  const Rect tr = MkRect(118, 140, 128, 150);
  w.tunnel = make(kClassLoopTunnel, &tr, DiagPointArg(P(145, 123)));
  EXPECT_NE(w.tunnel, 0);
  for (int32 i = 0; i < 2; ++i) {
    const int32 t = UndoNewObj(bd, sizeof(TerminalRec), kClassTerminal);
    std::memset(*bd + t, 0, sizeof(TerminalRec));
    // The order is fixed: terminal 0 is the inner end and terminal 1 the border end. The wires at
    // the bottom of this function pick them by these indices.
    R<TerminalRec>(bd, t)->flags = i ? kTermFlagBorder : 0;
    EXPECT_EQ(ObjSendAdopt(bd, w.tunnel, t, kAppendAt), 1);
  }
  EXPECT_EQ(ObjSendAdopt(bd, w.loop, w.tunnel, kAppendAt), 1);
  // A shift register: right end with one left end.
  w.sr = make(kClassShiftRegister44, DiagPointArg(P(160, 182)));
  w.left = make(kClassShiftRegister, DiagPointArg(P(160, 118)));
  for (int32 end : {w.sr, w.left})
    for (int32 i = 0; i < 2; ++i) {
      const int32 t = UndoNewObj(bd, sizeof(TerminalRec), kClassTerminal);
      std::memset(*bd + t, 0, sizeof(TerminalRec));
      R<TerminalRec>(bd, t)->flags = i ? kTermFlagBorder : 0;
      EXPECT_EQ(ObjSendAdopt(bd, end, t, kAppendAt), 1);
    }
  {
    // The left end is never adopted by the loop itself. It is reached only through the right end's
    // list, so list and back pointer are joined before the loop adopts the right end.
    EXPECT_EQ(UndoListInsert(bd, &R<ShiftRegRightRec>(bd, w.sr)->lsrDCOList, w.left, 0), 0);
    R<ShiftRegLeftRec>(bd, w.left)->rsrDCO = w.sr;
  }
  EXPECT_EQ(ObjSendAdopt(bd, w.loop, w.sr, kAppendAt), 1);
  // Inside: a Build Array wired from the tunnel; outside: a wire to the
  // tunnel from a Concatenate Strings.
  const int32 body = At(bd, R<LoopRec>(bd, w.loop)->diagramList, 0);
  w.add = make(kClassBuildArray, DiagPointArg(P(150, 150)), 1);
  EXPECT_EQ(ObjSendAdopt(bd, body, w.add, 1), 1);
  const int32 cat = make(kClassConcatenateStrings, DiagPointArg(P(150, 60)), 2);
  EXPECT_EQ(ObjSendAdopt(bd, top, cat, kAppendAt), 1);
  // The signal must belong to a diagram before it adopts terminals. The callers pass the source as
  // a and the destination as b.
  auto wire = [&](int32 diagram, int32 a, int32 b) {
    const int32 s = make(kClassSignal);
    EXPECT_NE(s, 0);
    EXPECT_EQ(ObjSendAdopt(bd, diagram, s, 0), 1);
    EXPECT_EQ(ObjSendAdopt(bd, s, a, kAppendAt), 1);
    EXPECT_EQ(ObjSendAdopt(bd, s, b, kAppendAt), 1);
    return s;
  };
  const int32 tunTerms = R<DataControllerRec>(bd, w.tunnel)->termList;
  // Terminal 1 of the Build Array is its only row, an input, because the aggregate output is
  // terminal 0. For the same reason the outer wire starts at terminal 0 of the Concatenate
  // Strings.
  w.innerWire = wire(body, At(bd, tunTerms, 0), At(bd, R<StandardNodeRec>(bd, w.add)->termList, 1));
  w.outerWire = wire(top, At(bd, R<StandardNodeRec>(bd, cat)->termList, 0), At(bd, tunTerms, 1));
  return w;
}

TEST_F(DiagObjs, DisposingAStructureWithWiresTunnelsAndRegistersIsUndoneExactly) {
  StartEngine();
  {
    VIMaker m("Undo.vi");
    InstrHandle vi = m.vi();
    OHeap bd = m.Diagram();
    const int32 top = DiagTopDiagram(bd);
    // The undo steps further down are taken on a VI in edit mode.
    Rec(vi)->state |= kVIStateEditMode;
    ASSERT_EQ(UndoOpenTransaction(vi, 8), 0);
    const LoopWithWires w = BuildLoop(bd, top);
    ASSERT_NE(w.loop, 0);
    // A node adopted at 0 lands at 1, in front of the drawing order.
    EXPECT_EQ(At(bd, R<DiagramRec>(bd, top)->nodeList, 1), w.loop);
    EXPECT_EQ(OHeapObjClass(bd, At(bd, R<DiagramRec>(bd, top)->nodeList, 0)), kClassSelfRefNode);
    ExpectSane(bd);
    EXPECT_EQ(UndoCloseTransaction(vi), 0);
    // Taken after the first transaction has closed, so the snapshot is the finished diagram, and
    // the disposal below is a transaction of its own that one undo step can take back.
    const auto before = undotest::SnapshotHeap(bd);

    ASSERT_EQ(UndoOpenTransaction(vi, 8), 0);
    ASSERT_EQ(ObjSendDispose(bd, w.loop), 0);
    ASSERT_EQ(UndoDisposeObj(bd, w.loop), 0);
    EXPECT_EQ(UndoCloseTransaction(vi), 0);
    ExpectSane(bd);
    // The loop has to leave both the node list and the drawing order; a number left in either
    // would refer to a disposed object.
    EXPECT_EQ(ObjListFind(bd, R<DiagramRec>(bd, top)->nodeList, w.loop), -1);
    EXPECT_EQ(ObjListFind(bd, R<DiagramRec>(bd, top)->zPlaneList, w.loop), -1);

    // A second argument of 0 undoes and 1 redoes. Snapshots are keyed by object number, so the
    // undo has to restore each object at its old number as well as with its old bytes.
    ASSERT_EQ(UndoStep(vi, 0), 0);
    EXPECT_EQ(SnapDiff(undotest::SnapshotHeap(bd), before), "") << "undo gives the same bytes";
    ExpectSane(bd);
    ASSERT_EQ(UndoStep(vi, 1), 0);
    ExpectSane(bd);
    // Undoing a second time after the redo checks that the redo recorded enough to be reversed
    // exactly too.
    ASSERT_EQ(UndoStep(vi, 0), 0);
    EXPECT_EQ(SnapDiff(undotest::SnapshotHeap(bd), before), "");
    UndoPurgeVI(vi);
    DisposeVI(vi, 1);
  }
  ExpectNoAssertions();
}

TEST_F(DiagObjs, DisavowAndDisposeKeepTheLinks) {
  StartEngine();
  {
    VIMaker m("Links.vi");
    InstrHandle vi = m.vi();
    OHeap bd = m.Diagram();
    const int32 top = DiagTopDiagram(bd);
    ASSERT_EQ(UndoOpenTransaction(vi, 8), 0);
    const LoopWithWires w = BuildLoop(bd, top);

    // Disposing the outer wire takes the tunnel's unwired... its inner end
    // is wired, so the tunnel stays; disposing the inner wire then removes
    // the tunnel with both ends.
    ASSERT_EQ(ObjSendDispose(bd, w.outerWire), 0);
    ASSERT_EQ(UndoDisposeObj(bd, w.outerWire), 0);
    EXPECT_EQ(N(bd, R<LoopRec>(bd, w.loop)->tunnelList), 1);
    ExpectSane(bd);
    ASSERT_EQ(ObjSendDispose(bd, w.innerWire), 0);
    ASSERT_EQ(UndoDisposeObj(bd, w.innerWire), 0);
    EXPECT_EQ(N(bd, R<LoopRec>(bd, w.loop)->tunnelList), 0) << "an unwired tunnel goes with its wire";
    ExpectSane(bd);

    // The last terminal of a controller: Disavow answers -1, and disposing
    // the terminal disposes the controller.
    const int32 max = R<LoopRec>(bd, w.loop)->loopEndDCO;
    const int32 t0 = At(bd, R<DataControllerRec>(bd, max)->termList, 0);
    const int32 t1 = At(bd, R<DataControllerRec>(bd, max)->termList, 1);
    // Disavow has three answers: 1 when the child was let go and others remain, 0 when it was not
    // held, and -1 when the last one was let go and the controller is now empty.
    EXPECT_EQ(ObjSendDisavow(bd, max, t0), 1);
    EXPECT_EQ(ObjSendDisavow(bd, max, t0), 0) << "no longer held";
    EXPECT_EQ(ObjSendDisavow(bd, max, t1), -1);
    // The terminal was just let go, so it is taken back first; disposing it then again removes the
    // controller's last terminal.
    EXPECT_EQ(ObjSendAdopt(bd, max, t1, kAppendAt), 1);
    EXPECT_EQ(ObjSendDispose(bd, t1), 0);
    EXPECT_EQ(UndoDisposeObj(bd, t1), 0);
    EXPECT_NE(OHeapObjClass(bd, max), kClassLoopMax) << "made in this transaction: freed";

    // A diagram refuses what it does not hold.
    EXPECT_EQ(ObjSendDisavow(bd, top, w.add), 0);
    // Removing the visible frame of a Sequence when it is the last one.
    const int32 seq = UndoNewObj(bd, sizeof(SequenceRec), kClassSequence);
    std::memset(*bd + seq, 0, sizeof(SequenceRec));
    ASSERT_EQ(ObjSendInit(bd, seq, DiagPointArg(P(300, 300)), 3), seq);
    // Three frames with the last one, index 2, showing. Once that frame is gone the indices end at
    // 1, so the visible index has to step back to stay in range.
    R<SequenceRec>(bd, seq)->visDiagram = 2;
    const int32 last = At(bd, R<SequenceRec>(bd, seq)->diagramList, 2);
    EXPECT_EQ(ObjSendDisavow(bd, seq, last), 1);
    EXPECT_EQ(R<SequenceRec>(bd, seq)->visDiagram, 1);
    UndoAbortTransaction(vi);
    UndoPurgeVI(vi);
    DisposeVI(vi, 1);
  }
  ExpectNoAssertions();
}

// The adoptions that must succeed (a tunnel's inner terminals, a shift
// register's and a sequence local's) pass a memory failure up as 2, so
// that the transaction rolls back, and raise no assertion.
int32 OutOfMemoryAdopt(OHeap, int32, ObjArg, ObjArg) { return 2; }

// Works by replacing the Adopt method of the self reference node, on which a diagram's free
// terminals stand. The outer adoption still runs the owner's real method and meets the failure
// only when it passes terminals on to the diagram.
TEST_F(DiagObjs, AdoptionsThatMustSucceedPassMemoryFailuresUp) {
  StartEngine();
  {
    VIMaker m("Memory.vi");
    OHeap bd = m.Diagram();
    const int32 top = DiagTopDiagram(bd);
    ASSERT_EQ(UndoOpenTransaction(m.vi(), 8), 0);
    const int32 loop = Place(bd, kClassForLoop, DiagPointArg(P(150, 150)));
    const int32 seq = Place(bd, kClassSequence, DiagPointArg(P(300, 300)), 2);
    ASSERT_TRUE(loop && seq && top);
    // A controller with `n` plain terminals.
    auto controller = [&](int32 cls, int32 n, ObjArg a = {}, ObjArg b = {}) {
      const int32 d = Make(bd, cls, a, b);
      for (int32 i = 0; i < n; ++i) {
        const int32 t = UndoNewObj(bd, sizeof(TerminalRec), kClassTerminal);
        std::memset(*bd + t, 0, sizeof(TerminalRec));
        EXPECT_EQ(ObjSendAdopt(bd, d, t, kAppendAt), 1);
      }
      return d;
    };
    const Rect tr = MkRect(118, 140, 128, 150);
    struct Case {
      const char *what;
      int32 owner, child;
    };
    // The controllers are built while the table is initialised, with the real Adopt still in
    // place. Only the adoption by the loop or Sequence runs with the failing method.
    const Case cases[] = {
        {"tunnel", loop, controller(kClassLoopTunnel, 2, &tr, DiagPointArg(P(145, 123)))},
        {"shift register", loop, controller(kClassShiftRegister44, 2, DiagPointArg(P(160, 182)))},
        {"sequence local", seq, controller(kClassSequenceLocal, 2, &tr)},
    };
    // The class table is shared by the whole process, so the old method is saved and put back. The
    // loop in between uses EXPECT and not ASSERT, so a failed case cannot return before the method
    // is restored.
    const ObjMethodAny saved = ObjClassRecByIndex(kClassSelfRefNode)->methods[kMsgAdopt];
    ObjSetMethod<kMsgAdopt>(kClassSelfRefNode, OutOfMemoryAdopt);
    for (const Case &c : cases) EXPECT_EQ(ObjSendAdopt(bd, c.owner, c.child, kAppendAt), 2) << c.what;
    ObjSetMethodAny(kClassSelfRefNode, kMsgAdopt, saved);
    // The failed adoptions may have stopped half way, so the transaction is aborted rather than
    // closed, as a caller that receives 2 is expected to do.
    UndoAbortTransaction(m.vi());
    UndoPurgeVI(m.vi());
    DisposeVI(m.vi(), 1);
  }
  ExpectNoAssertions();
}

// A display object dropped on a diagram becomes a constant whose terminal
// stands on the diagram; dropping it again reuses the constant.
TEST_F(DiagObjs, ADisplayObjectAdoptedTwiceKeepsItsConstant) {
  StartEngine();
  {
    VIMaker m("Const.vi");
    OHeap bd = m.Diagram();
    const int32 top = DiagTopDiagram(bd);
    ASSERT_EQ(UndoOpenTransaction(m.vi(), 8), 0);
    const TypeID f64 = TMAddStdType(bd, 10);
    const int32 ddo = StdCtrlForType(bd, bd, f64, nullptr, 0, kStyleDiagram);
    ASSERT_NE(ddo, 0);
    ASSERT_EQ(ObjSendAdopt(bd, top, ddo, 0), 1);
    // The diagram does not own the display object directly: adoption puts a constant in between,
    // which becomes its owner.
    const int32 cst = kx::PartHdr(bd, ddo)->owner;
    ASSERT_NE(cst, 0);
    EXPECT_EQ(OHeapObjClass(bd, cst), kClassBDConstant);
    EXPECT_EQ(R<BDConstantRec>(bd, cst)->ddo, ddo);
    EXPECT_EQ(R<DataControllerRec>(bd, cst)->flags & (kDCOFlagConstant | kDCOFlagCopiedConstant),
              kDCOFlagConstant | kDCOFlagCopiedConstant);
    EXPECT_EQ(TypeCode(bd, cst), kTDF64);
    ASSERT_EQ(N(bd, R<DataControllerRec>(bd, cst)->termList), 1);
    const int32 term = At(bd, R<DataControllerRec>(bd, cst)->termList, 0);
    // Node 0 of a diagram is its self reference node. It owns both the constant and the terminal,
    // while the diagram itself only lists the terminal in its drawing order, in front because the
    // adoption was at 0.
    const int32 self = At(bd, R<DiagramRec>(bd, top)->nodeList, 0);
    EXPECT_EQ(R<TerminalRec>(bd, term)->owner, self);
    EXPECT_EQ(R<DataControllerRec>(bd, cst)->owner, self);
    EXPECT_EQ(At(bd, R<DiagramRec>(bd, top)->zPlaneList, 0), term);
    // Again: the same constant and terminal, not a second one.
    ASSERT_EQ(ObjSendAdopt(bd, top, ddo, kAppendAt), 1);
    EXPECT_EQ(kx::PartHdr(bd, ddo)->owner, cst);
    EXPECT_EQ(N(bd, R<DataControllerRec>(bd, cst)->termList), 1);
    ExpectSane(bd);
    UndoAbortTransaction(m.vi());
    UndoPurgeVI(m.vi());
    DisposeVI(m.vi(), 1);
  }
  ExpectNoAssertions();
}

// ---- Saving ----

std::vector<uInt8> StoredDiagram(const std::string &host) {
  // The engine path is needed only to open the file and is disposed at once, whatever the result
  // was.
  Path path = apptest::EnginePath(host);
  ResFileRefNum rf = 0;
  EXPECT_EQ(ROpenFile(path, openReadOnly, &rf, nullptr, nullptr), 0) << host;
  FDisposePath(path);
  UHandle h = nullptr;
  EXPECT_EQ(RGetInd(rf, apptest::Code("BDHP"), 1, &h), 0) << host;
  std::vector<uInt8> b;
  // The bytes are copied out before the file is closed, so the result does not depend on the
  // resource handle. A missing resource records a failure and gives an empty vector.
  if (h) b.assign(*h, *h + AZGetHandleSize(h));
  RCloseFile(rf);
  return b;
}

TEST_F(DiagObjs, ADiagramMadeByInitAndAdoptSavesAndReloadsByteIdentical) {
  StartEngine();
  const std::string first = dir_ + "/Made.vi", second = dir_ + "/Again.vi";
  {
    VIMaker m("Made.vi");
    OHeap bd = m.Diagram();
    const int32 top = DiagTopDiagram(bd);
    ASSERT_EQ(UndoOpenTransaction(m.vi(), 8), 0);
    BuildLoop(bd, top);
    Place(bd, kClassSelect, DiagPointArg(P(300, 100)), 3);
    Place(bd, kClassWhileLoop, DiagPointArg(P(300, 300)));
    Place(bd, kClassBundle, DiagPointArg(P(60, 300)), 2);
    Place(bd, kClassCodeInterfaceNode, DiagPointArg(P(60, 400)), 2);
    ExpectSane(bd);
    EXPECT_EQ(UndoCloseTransaction(m.vi()), 0);
    // The undo history is dropped before saving, and the VI is disposed after it, so the name
    // lookup further down can only find the copy read from the file.
    UndoPurgeVI(m.vi());
    ASSERT_EQ(m.SaveAs(first), 0);
    DisposeVI(m.vi(), 1);
  }
  const std::vector<uInt8> stored = StoredDiagram(first);
  // Two empty vectors would compare equal at the end, so the first one must be shown to hold more
  // than a bare heap header.
  ASSERT_GT(stored.size(), size_t(kOHeapHdrSize));
  Path path = apptest::EnginePath(first);
  ASSERT_EQ(OpenVIDocument(path, 0), 0);
  FDisposePath(path);
  // A counted string: 7 is the number of characters in the name, and the array's remaining bytes
  // are zero.
  uInt8 name[256] = {7, 'M', 'a', 'd', 'e', '.', 'v', 'i'};
  const InstrHandle vi = FindVIInList(name);
  ASSERT_NE(vi, nullptr);
  OHeap bd = GetBDHeap(vi);
  ASSERT_NE(bd, nullptr);
  ExpectSane(bd);
  Path again = apptest::EnginePath(second);
  // Saved under a second path, so the first file stays as it was. Loading and saving must neither
  // reorder nor renumber anything, or the stored bytes would differ.
  ASSERT_EQ(SaveInstrument(vi, kSaveDiagram | kSaveQuiet | kSaveNoAutoHistory, again), 0);
  FDisposePath(again);
  EXPECT_EQ(StoredDiagram(second), stored);
  DisposeVI(vi, 1);
  ExpectNoAssertions();
}

// A Compound Arithmetic node with its mode, an inverted input and a list
// of intermediate types comes back from its file as it was saved.
TEST_F(DiagObjs, ACompoundArithmeticNodeSavesAndReloads) {
  StartEngine();
  const std::string file = dir_ + "/Arith.vi";
  int32 where = 0;
  {
    VIMaker m("Arith.vi");
    OHeap bd = m.Diagram();
    ASSERT_EQ(UndoOpenTransaction(m.vi(), 8), 0);
    const int32 n = Place(bd, kClassCompoundArithmeticNode, DiagPointArg(P(100, 100)), 3);
    ASSERT_NE(n, 0);
    ASSERT_EQ(CpdArithSetMode(bd, n, 2), mgNoErr);
    ASSERT_EQ(CpdArithToggleInvert(bd, ObjListEntry(bd, R<CpdArithRec>(bd, n)->dcoList, 1)), mgNoErr);
    // A list object is a count word followed by its entries, so 12 bytes hold the count 2 and two
    // words. The first entry is a type id; the second stays 0, for no type.
    const int32 list = UndoNewObj(bd, 12, kClassGenericObject);
    ASSERT_NE(list, 0);
    kx::OHeapWord(bd, list) = 2;
    kx::OHeapWord(bd, list + 4) = TMAddStdType(bd, 10);
    kx::OHeapWord(bd, list + 8) = 0;
    R<CpdArithRec>(bd, n)->intermediateList = list;
    // Only bits 1 and 4 of the sanity answer are examined, and both must be clear; other bits
    // would not fail this check.
    EXPECT_EQ(ObjSendSanity(bd, n) & 5, 0);
    ExpectSane(bd);
    EXPECT_EQ(UndoCloseTransaction(m.vi()), 0);
    UndoPurgeVI(m.vi());
    ASSERT_EQ(m.SaveAs(file), 0);
    DisposeVI(m.vi(), 1);
    where = n;
  }
  Path path = apptest::EnginePath(file);
  ASSERT_EQ(OpenVIDocument(path, 0), 0);
  FDisposePath(path);
  uInt8 name[256] = {8, 'A', 'r', 'i', 't', 'h', '.', 'v', 'i'};
  const InstrHandle vi = FindVIInList(name);
  ASSERT_NE(vi, nullptr);
  OHeap bd = GetBDHeap(vi);
  ASSERT_NE(bd, nullptr);
  int32 n = 0;
  const int32 nodes = R<DiagramRec>(bd, DiagTopDiagram(bd))->nodeList;
  // The node is searched for by class, because its number after loading need not be the one it was
  // saved under. That old number only appears in the message below.
  for (int32 i = 0; i < N(bd, nodes); ++i)
    if (OHeapObjClass(bd, ObjListEntry(bd, nodes, i)) == kClassCompoundArithmeticNode) n = ObjListEntry(bd, nodes, i);
  ASSERT_NE(n, 0) << "saved at " << where;
  EXPECT_EQ(CpdArithOpCode(bd, n), 2);
  const int32 rows = R<CpdArithRec>(bd, n)->dcoList;
  ASSERT_EQ(N(bd, rows), 3);
  // Row 1 must carry all the invert bits and rows 0 and 2 none of them, so a flag that moved to
  // another row is noticed as well as a lost one.
  for (int32 i = 0; i < 3; ++i)
    EXPECT_EQ(R<DataControllerRec>(bd, ObjListEntry(bd, rows, i))->flags & kCpdArithInvertBits,
              i == 1 ? int32(kCpdArithInvertBits) : 0)
        << i;
  const int32 list = R<CpdArithRec>(bd, n)->intermediateList;
  ASSERT_NE(list, 0);
  EXPECT_EQ(kx::OHeapWord(bd, list), 2);
  // Type ids may be numbered anew on the way through the file, so the check is that the entry
  // still resolves to a descriptor, not that the id is unchanged.
  const TDPtr td = TMGetTypeDesc(bd, kx::OHeapWord(bd, list + 4));
  ASSERT_NE(td, nullptr);
  // An entry of 0 has to stay 0 and must not be turned into a type id when the other entry is
  // saved and loaded.
  EXPECT_EQ(kx::OHeapWord(bd, list + 8), 0);
  EXPECT_EQ(ObjSendSanity(bd, n) & 5, 0);
  ExpectSane(bd);
  DisposeVI(vi, 1);
  ExpectNoAssertions();
}

}  // namespace

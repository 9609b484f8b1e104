// The diagram records: their sizes against the class table, the fields a
// stored heap swaps against the Standardize table, the terminal-image words,
// the invariants over a built heap (one breach at a time), a Code Interface
// Node's name from a file, the stored form's round trip, the debugger's
// accessors and the frame strips of the invalidation.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "diagheap.h"
#include "failurelog.h"
#include "kxdiagwalk.h"
#include "kxheapinval.h"
#include "kxgrownode.h"
#include "kxobjlist.h"
#include "kxobjslots.h"
#include "kxprim.h"
#include "kxsubvinode.h"
#include "kxstandard.h"
#include "bigendian.h"
#include "mgbyteorder.h"
#include "mgmemory.h"
#include "stdtable.h"

namespace {

using namespace kx::bd;
namespace tab = kx::stdtab;

// Google Test runs SetUp once before the first test, so each test finds the memory zones and the
// class table ready; the tests build heaps and look classes up without initialising anything
// themselves.
class ZonesEnvironment : public testing::Environment {
  void SetUp() override {
    InitMemoryZones();
    InitObjClassTable();
  }
};
// The initialiser registers the environment during static initialisation, before the tests start.
// Google Test takes ownership of the object, so it must not be deleted here; the constant exists
// only to make the call run.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

// Tests compare this with 0 at their end, so a function that returns the expected value but raises
// an assertion on the way still fails.
int Asserts() { return kx::CountRaised(kx::RaisedFailure::Assertion); }

// ---- Records against the class table and the Standardize table ----

struct Fld {
  // A run of count elements, each width bytes wide, the first at byte offset at. The swap works
  // per element, which is why a rectangle is four elements of two bytes and not one of eight.
  int at, width, count;
};
// These are macros because offsetof needs the record and the member as names. The width is written
// out by the macro and not taken from the member's type, so an entry must use the macro that fits
// its field.
#define I32(R, f) Fld{static_cast<int>(offsetof(R, f)), 4, 1}
#define I16(R, f) Fld{static_cast<int>(offsetof(R, f)), 2, 1}
#define RECT(R, f) Fld{static_cast<int>(offsetof(R, f)), 2, 4}
#define PT(R, f) Fld{static_cast<int>(offsetof(R, f)), 2, 2}
// Expands to a comma-separated run of Fld values for use inside a braced list. Taking the record
// as a parameter gives the offsets within the derived record. The description field is left out on
// purpose: its bytes then count as kept, and the table has to agree.
#define NODE(R)                                                                                       \
  I32(R, flags), I32(R, owner), I32(R, termList), I32(R, label), RECT(R, bounds), I16(R, fireCount), \
      I16(R, shortCount), I32(R, clumpNum)
#define STRUCT(R) NODE(R), RECT(R, contRect), I32(R, tunnelList), I32(R, visDiagram), I32(R, diagramList), I32(R, bkgndColor)
#define GROW(R) NODE(R), I32(R, dcoList), I32(R, dcoAgg)
// Reaches the fields through a member named dco, so it fits only records that embed the controller
// part; DataControllerRec holds these fields directly and has its own spelled-out row.
#define DCO(R)                                                                                                 \
  I32(R, dco.flags), I32(R, dco.owner), I32(R, dco.termList), I32(R, dco.typeDesc), I16(R, dco.dsw)
#define BDDCO(R) DCO(R), RECT(R, termBounds), PT(R, termHotPoint), I32(R, termBMPs)

// A class, its record's size and the fields that a stored heap swaps: every
// int32 and int16 field but the handles, links and reserved words that the
// records name as kept.
struct ClassFields {
  // The class index, used to find both the class table's record and the row of the Standardize
  // table.
  int32 cls;
  // Must equal the class table's instanceSize, and is also the length of the byte maps that are
  // compared.
  int32 size;
  std::vector<Fld> swapped;
};

// Classes with a record of their own get a written-out row; classes that share a record are added
// by the loops at the end. A field missing from a row is a claim that its bytes are kept, so a
// field added to a record needs an entry here if the table swaps it.
std::vector<ClassFields> Rows() {
  std::vector<ClassFields> rows = {
      {kClassDiagram, sizeof(DiagramRec),
       {I32(DiagramRec, flags), I32(DiagramRec, owner), I32(DiagramRec, zPlaneList), I32(DiagramRec, nodeList),
        I32(DiagramRec, signalList), I32(DiagramRec, bkgndColor), I32(DiagramRec, nodeBase)}},
      {kClassStandardNode, sizeof(StandardNodeRec), {NODE(StandardNodeRec)}},
      {kClassSelfRefNode, sizeof(StandardNodeRec), {NODE(StandardNodeRec)}},
      {kClassStructureNode, sizeof(kx::bd::StructureNodeRec), {STRUCT(kx::bd::StructureNodeRec)}},
      {kClassForLoop, sizeof(LoopRec),
       {STRUCT(LoopRec), I32(LoopRec, loopIndexDCO), I32(LoopRec, loopEndDCO), I32(LoopRec, srDCOList)}},
      {kClassWhileLoop, sizeof(LoopRec),
       {STRUCT(LoopRec), I32(LoopRec, loopIndexDCO), I32(LoopRec, loopEndDCO), I32(LoopRec, srDCOList)}},
      {kClassSequence, sizeof(SequenceRec), {STRUCT(SequenceRec), I32(SequenceRec, seqLocDCOList)}},
      {kClassSelect, sizeof(kx::bd::SelectRec),
       {STRUCT(kx::bd::SelectRec), I32(kx::bd::SelectRec, caseSelDCO), I32(kx::bd::SelectRec, selString), I32(kx::bd::SelectRec, caseDSOffset),
        I32(kx::bd::SelectRec, caseTDOffset)}},
      {kClassGrowableNode, sizeof(GrowableNodeRec), {GROW(GrowableNodeRec)}},
      {kClassIndexArray, sizeof(IndexArrayRec), {GROW(IndexArrayRec), I32(IndexArrayRec, srcDCO)}},
      {kClassReplaceArrayElement, sizeof(ReplaceArrayEltRec),
       {GROW(ReplaceArrayEltRec), I32(ReplaceArrayEltRec, inArrDCO), I32(ReplaceArrayEltRec, eltDCO)}},
      {kClassArraySubset, sizeof(ArraySubsetRec),
       {GROW(ArraySubsetRec), I32(ArraySubsetRec, inArrDCO), I32(ArraySubsetRec, lengthDCOList)}},
      {kClassUnbundleByName, sizeof(NamedBundleRec), {GROW(NamedBundleRec), I32(NamedBundleRec, ddo)}},
      {kClassCodeInterfaceNode, sizeof(CINNodeRec), {GROW(CINNodeRec), I32(CINNodeRec, dsOffset)}},
      {kClassFunction, sizeof(FunctionNodeRec), {NODE(FunctionNodeRec), I16(FunctionNodeRec, resID), I16(FunctionNodeRec, index)}},
      {kClassCastUnit, sizeof(CastUnitRec), {NODE(CastUnitRec), I32(CastUnitRec, unit)}},
      {kClassSubVICore, sizeof(SubVICoreRec),
       {NODE(SubVICoreRec), I32(SubVICoreRec, callOffset), I32(SubVICoreRec, connectorTM),
        I32(SubVICoreRec, paramTableOffset)}},
      {kClassTerminal, sizeof(TerminalRec),
       {I32(TerminalRec, flags), I32(TerminalRec, owner), I32(TerminalRec, ownerSig), I32(TerminalRec, dco),
        I32(TerminalRec, inPlace)}},
      {kClassFPTerminal, sizeof(FPTerminalRec),
       {I32(FPTerminalRec, term.flags), I32(FPTerminalRec, term.owner), I32(FPTerminalRec, term.ownerSig),
        I32(FPTerminalRec, term.dco), I32(FPTerminalRec, term.inPlace), RECT(FPTerminalRec, bounds),
        PT(FPTerminalRec, hotPoint), I32(FPTerminalRec, label)}},
      {kClassDataController, sizeof(DataControllerRec),
       {I32(DataControllerRec, flags), I32(DataControllerRec, owner), I32(DataControllerRec, termList),
        I32(DataControllerRec, typeDesc), I16(DataControllerRec, dsw)}},
      {kClassBDConstant, sizeof(BDConstantRec),
       {DCO(BDConstantRec), I32(BDConstantRec, ddo), I32(BDConstantRec, dsOffset), I32(BDConstantRec, tdOffset)}},
      {kClassLoopTunnel, sizeof(LoopTunnelRec), {BDDCO(LoopTunnelRec), I32(LoopTunnelRec, innerLpTunDCO)}},
      {kClassInnerLoopTunnel, sizeof(InnerLoopTunnelRec),
       {DCO(InnerLoopTunnelRec), I32(InnerLoopTunnelRec, lpTunDCO), I32(InnerLoopTunnelRec, ePtrOff),
        I32(InnerLoopTunnelRec, eSizeOff)}},
      {kClassShiftRegister, sizeof(ShiftRegLeftRec), {BDDCO(ShiftRegLeftRec), I32(ShiftRegLeftRec, rsrDCO)}},
      {kClassShiftRegister44, sizeof(ShiftRegRightRec),
       {BDDCO(ShiftRegRightRec), I32(ShiftRegRightRec, lsrDCOList), I32(ShiftRegRightRec, tblOffset)}},
      {kClassSequenceLocal, sizeof(SequenceLocalRec), {BDDCO(SequenceLocalRec), I16(SequenceLocalRec, writer)}},
      {kClassParameter, sizeof(ParameterDCORec), {BDDCO(ParameterDCORec), I16(ParameterDCORec, p)}},
      {kClassIUseDCO, sizeof(IUseDCORec), {BDDCO(IUseDCORec), I32(IUseDCORec, paramIdx)}},
      {kClassGRefDCO, sizeof(IUseDCORec), {BDDCO(IUseDCORec), I32(IUseDCORec, paramIdx)}},
      {kClassNamedMuxDCO, sizeof(NamedMuxDCORec),
       {BDDCO(NamedMuxDCORec), I16(NamedMuxDCORec, i), I16(NamedMuxDCORec, spare)}},
      // The variable's name is a text record saved on its own.
      {kClassFormulaBoxDCO, sizeof(FormulaBoxDCORec), {BDDCO(FormulaBoxDCORec)}},
  };
  // The size is that of SubVINodeRec but the offsets come from SubVICoreRec, so this relies on the
  // core fields lying at the same offsets in both. Whatever follows them in the larger record is
  // expected to stay unswapped.
  for (int32 cls : {kClassSubVI, kClassGlobalVariable})
    rows.push_back({cls, sizeof(SubVINodeRec),
                    {NODE(SubVICoreRec), I32(SubVICoreRec, callOffset), I32(SubVICoreRec, connectorTM),
                     I32(SubVICoreRec, paramTableOffset)}});
  // These classes add no swapped field to the growable node, so one row shape serves them all.
  for (int32 cls : {kClassBundle, kClassUnbundle, kClassBuildArray, kClassBuildClusterArray, kClassConcatenateStrings,
                    kClassDecimate1DArray, kClassInterleave1DArrays})
    rows.push_back({cls, sizeof(GrowableNodeRec), {GROW(GrowableNodeRec)}});
  // The controllers here use the plain block-diagram controller record; a class that gains a field
  // of its own has to move to a row above.
  for (int32 cls : {kClassBlockDiagDataController, kClassLoopCount, kClassLoopTest, kClassLoopMax,
                    kClassSequenceTunnel, kClassSelectTunnel, kClassCaseSelector, kClassMuxDCO, kClassDemuxDCO,
                    kClassCINParameter, kClassABuildDCO, kClassCABuildDCO, kClassConcatDCO, kClassDecimateDCO,
                    kClassInterLeaveDCO, kClassArrayIndexerDCO, kClassArrayEltReplacerDCO, kClassSubsetDCO,
                    kClassEFNParameter, kClassCpdArithDCO, kClassScanfArg, kClassPrintfArg})
    rows.push_back({cls, sizeof(BDDataControllerRec), {BDDCO(BDDataControllerRec)}});
  return rows;
}

// Per byte: the width of the swapped field it belongs to (0 none).
std::vector<int> FromRecord(const ClassFields &c) {
  // The map has one entry per byte of the record and starts as all kept. Offsets are not checked
  // against the size, so each listed field must lie within c.size.
  std::vector<int> w(static_cast<size_t>(c.size), 0);
  // An int32 at offset 4 marks bytes 4 to 7 with 4, and a rectangle at 16 marks bytes 16 to 23
  // with 2. Storing the width tells one int32 from two int16s, while neighbours of equal width
  // merge, so it does not matter how either side groups them.
  for (const Fld &f : c.swapped)
    for (int k = 0; k < f.count; ++k)
      for (int j = 0; j < f.width; ++j) w[static_cast<size_t>(f.at + k * f.width + j)] = f.width;
  return w;
}
// Builds the same map from the Standardize table: it finds the class's method, then follows the
// parent links so that inherited fields are marked along with the class's own.
std::vector<int> FromTable(int32 cls, int32 size) {
  std::vector<int> w(static_cast<size_t>(size), 0);
  // A class with no row in the table keeps -1, the walk below does not start, and the all-zero map
  // then differs from any row that lists a field.
  int32 method = -1;
  for (const tab::ClassRow &r : tab::kClasses)
    if (r.index == cls) method = r.method;
  // The walk ends at a negative parent or at the first method that is not a plain field list;
  // parents beyond such a method are not visited.
  for (int32 m = method; m >= 0 && tab::kMethods[m].kind == tab::Kind::kFields; m = tab::kMethods[m].parent)
    for (int32 i = 0; i < tab::kMethods[m].nFields; ++i) {
      const tab::Field &f = tab::kMethods[m].fields[i];
      for (int k = 0; k < f.count; ++k) {
        // The table gives widths in bits: a 16-bit field with count 4 yields width 2 and offsets
        // at, at+2, at+4 and at+6.
        const int width = f.bits / 8, at = f.at + k * width;
        // Three kinds of element are left as kept: one that would run past the object, one marked
        // runTime, and one present only in objects above a given size. With larger at 75, an
        // object of 75 bytes skips the field and one of 76 swaps it.
        if (at + width > size || f.runTime || (f.larger >= 0 && size <= f.larger)) continue;
        for (int j = 0; j < width; ++j) w[static_cast<size_t>(at + j)] = width;
      }
    }
  return w;
}

// The records other layers kept of the same classes agree with these.
static_assert(sizeof(::FunctionRec) == sizeof(FunctionNodeRec) &&
              offsetof(::FunctionRec, resID) == offsetof(FunctionNodeRec, resID) &&
              offsetof(::FunctionRec, index) == offsetof(FunctionNodeRec, index));
// The leading :: picks the global record. It is needed because the using directive for kx::bd
// makes a name that exists in both places ambiguous, which is also why some records are written as
// kx::bd:: throughout.
static_assert(sizeof(::ParameterRec) == sizeof(ParameterDCORec) &&
              offsetof(::ParameterRec, termBounds) == offsetof(ParameterDCORec, termBounds) &&
              offsetof(::ParameterRec, p) == offsetof(ParameterDCORec, p) &&
              offsetof(::ParameterRec, ip) == offsetof(ParameterDCORec, ip));
static_assert(sizeof(::StructureNodeRec) == sizeof(kx::bd::StructureNodeRec) &&
              offsetof(::StructureNodeRec, diagramList) == offsetof(kx::bd::StructureNodeRec, diagramList));
static_assert(sizeof(::SelectRec) == sizeof(kx::bd::SelectRec) &&
              offsetof(::SelectRec, caseSelDCO) == offsetof(kx::bd::SelectRec, caseSelDCO));
// Only the offset is compared, as the two records name the field differently.
static_assert(offsetof(::CINRec, path) == offsetof(CINNodeRec, cinPath));
// Code that addresses fields by these numeric constants stays in step with the records: moving a
// field without its constant stops the build.
static_assert(kNodeTermList == offsetof(StandardNodeRec, termList) && kNodeBounds == offsetof(StandardNodeRec, bounds) &&
              kNodeDescription == offsetof(StandardNodeRec, description) &&
              kGrowDCOList == offsetof(GrowableNodeRec, dcoList) && kGrowNodeSize == sizeof(GrowableNodeRec));
static_assert(kDCOTermBounds == offsetof(BDDataControllerRec, termBounds) &&
              kDCOHotPoint == offsetof(BDDataControllerRec, termHotPoint) &&
              kDCOTermImages == offsetof(BDDataControllerRec, termBMPs));
static_assert(int32{kSubVINodeDatalog} == int32{kSubVIFlagDatalog});

TEST(DiagramRecords, SizesMatchTheClassTableAndSwappedFieldsMatchTheStandardizeTable) {
  for (const ClassFields &c : Rows()) {
    // A null record would be dereferenced on the next line but one, hence the ASSERT that ends the
    // test first.
    const ObjClassRec *rec = ObjClassRecByIndex(c.cls);
    ASSERT_NE(rec, nullptr) << c.cls;
    EXPECT_EQ(rec->instanceSize, c.size) << "class " << c.cls;
    // Both maps have c.size entries, so a difference means a field with another place or width, or
    // one that only one side swaps.
    EXPECT_EQ(FromTable(c.cls, c.size), FromRecord(c)) << "class " << c.cls;
  }
  // A Select of the older form (75 bytes or less) swaps only up to its
  // selector; the bytes after it stay.
  ClassFields old{kClassSelect, 64, {STRUCT(kx::bd::SelectRec), I32(kx::bd::SelectRec, caseSelDCO)}};
  EXPECT_EQ(FromTable(kClassSelect, 64), FromRecord(old));
  // The expected map is the 64-byte one padded with 11 zeros. EXPECT_EQ is a macro and braces do
  // not shield commas from it, so the commas in this lambda have to stay inside parentheses.
  EXPECT_EQ(FromTable(kClassSelect, 75), [] {
    std::vector<int> w = FromRecord({kClassSelect, 64, {STRUCT(kx::bd::SelectRec), I32(kx::bd::SelectRec, caseSelDCO)}});
    w.resize(75, 0);
    return w;
  }());
}

TEST(DiagramRecords, TerminalImageWordsOfTheControllerClasses) {
  const struct {
    // The word holds the type code in its upper 16 bits and the glyph in its lower 16: 0x210005
    // gives type code 0x21 and glyph 5.
    int32 cls, word, typeCode, glyph;
  } rows[] = {
      {kClassLoopCount, 0x30001, 3, 1},        {kClassLoopMax, 0x30002, 3, 2},
      {kClassLoopTest, 0x210000, 0x21, 0},     {kClassShiftRegister, 3, 0, 3},
      {kClassShiftRegister44, 4, 0, 4},        {kClassCaseSelector, 0x210005, 0x21, 5},
      {kClassConcatDCO, 0x300000, 0x30, 0},    {kClassArrayIndexerDCO, 0x30000, 3, 0},
      {kClassArrayEltReplacerDCO, 0x30000, 3, 0}, {kClassSubsetDCO, 0x30000, 3, 0},
      {kClassFormulaBoxDCO, 0xB0000, 0xB, 0},  {kClassExtFormulaBoxDCO, 0xB0000, 0xB, 0},
  };
  int nonZero = 0;
  for (const auto &r : rows) {
    const int32 word = ObjClassRecByIndex(r.cls)->defaultTypeWord;
    EXPECT_EQ(word, r.word) << r.cls;
    EXPECT_EQ(TermImageTypeCode(word), r.typeCode) << r.cls;
    EXPECT_EQ(TermImageGlyph(word), r.glyph) << r.cls;
  }
  // The scan covers the rest of the class table, so a class that gains a word without a row above
  // is caught by the count. The 12 is the number of rows and has to change with them.
  for (int32 i = 1; i < kObjClassTableSize; ++i)
    if (const ObjClassRec *rec = ObjClassRecByIndex(i); rec && rec->defaultTypeWord) ++nonZero;
  EXPECT_EQ(nonZero, 12) << "no other class has a terminal-image word";
  // The low half 0xFFFF is read as a signed 16-bit value, so the result is -1 and not 65535.
  EXPECT_EQ(TermImageGlyph(0x3FFFF), -1) << "the glyph half is sign-extended";
}

// ---- Invariants over a built heap ----

TEST(DiagramInvariants, TheBuiltHeapIsSane) {
  diagheap::Heap h;
  std::vector<DiagBreach> b;
  EXPECT_EQ(DiagCheckHeap(h.bd, &b), 0);
  // The flag word says only which kinds of rule failed; listing each breach names the rule and the
  // object in the test output.
  for (const DiagBreach &x : b) ADD_FAILURE() << x.what << " at " << x.obj;
  // The facts the records promise: a two-case selector has three
  // terminals, entry i in case i; a new diagram holds only its SelfRefNode.
  EXPECT_EQ(ObjListCount(h.bd, h.R<DataControllerRec>(h.selector)->termList), 3);
  EXPECT_EQ(ObjListCount(h.bd, h.R<DiagramRec>(h.loopDiagram)->nodeList), 1);
  EXPECT_EQ(Asserts(), 0);
}

TEST(DiagramInvariants, EachBreachRaisesItsFlag) {
  using Break = void (*)(diagheap::Heap &);
  // The lambdas capture nothing, so they convert to plain function pointers. Word 0 of a list is
  // its count and entries start at word 1: the top nodeList is SelfRefNode, loop, Select, Add, so
  // word 4 is the Add node. Writing 1 to word 0 cuts a list to its first entry, which drops the
  // tunnel's outer terminal from the two-entry lists of the signal and of the tunnel.
  const struct {
    const char *what;
    Break apply;
    int32 flag;
  } rows[] = {
      {"1 a list field naming no List", [](diagheap::Heap &h) { h.R<DiagramRec>(h.top)->signalList = h.add; },
       kInsaneId},
      {"2 a nodeList entry that is no node", [](diagheap::Heap &h) { h.W(h.R<DiagramRec>(h.top)->nodeList, 4) = h.param; },
       kInsaneClass},
      {"2 a dead offset", [](diagheap::Heap &h) { h.W(h.R<DiagramRec>(h.top)->nodeList, 4) = 0x7FF0; }, kInsaneId},
      {"3 a node owned by another diagram", [](diagheap::Heap &h) { h.R<StandardNodeRec>(h.add)->owner = h.cases[0]; },
       kInsaneSub},
      {"3 a terminal missing from its signal",
       [](diagheap::Heap &h) { h.W(h.W(h.signal, 2), 0) = 1; }, kInsaneOwner},
      {"4 the SelfRefNode not first",
       [](diagheap::Heap &h) {
         // Swapping words 1 and 2 puts the For Loop ahead of the SelfRefNode while the set of
         // nodes stays the same, so only the order is wrong.
         const int32 l = h.R<DiagramRec>(h.top)->nodeList;
         std::swap(h.W(l, 1), h.W(l, 2));
       },
       kInsaneIndex},
      {"4 a SelfRefNode with a label", [](diagheap::Heap &h) { h.R<StandardNodeRec>(h.topSelf)->label = h.add; },
       kInsaneId},
      {"5 a zPlaneList node outside the nodeList", [](diagheap::Heap &h) { h.W(h.zList, 1) = h.caseSelves[0]; },
       kInsaneZ},
      {"6 visDiagram past the cases", [](diagheap::Heap &h) { h.R<kx::bd::SelectRec>(h.select)->visDiagram = 2; }, kInsaneId},
      {"7 a tunnel without its outer terminal",
       [](diagheap::Heap &h) { h.W(h.R<DataControllerRec>(h.tunnel)->termList, 0) = 1; }, kInsaneIndex},
      {"7 the selector's terminals out of case order",
       [](diagheap::Heap &h) {
         // The list holds case 0, case 1 and then the outer terminal; the swap leaves the outer
         // one in place and crosses the two cases.
         const int32 l = h.R<DataControllerRec>(h.selector)->termList;
         std::swap(h.W(l, 1), h.W(l, 2));
       },
       kInsaneListOrder},
      {"9 a terminal picture without its wiring point",
       [](diagheap::Heap &h) { h.R<BDDataControllerRec>(h.max)->termHotPoint = Point{0, 0}; }, kInsaneGraphics},
      {"9 a terminal picture outside its node",
       [](diagheap::Heap &h) {
         // The Add node spans 200 to 232 horizontally, so a picture from 230 to 240 sticks out on
         // the right.
         h.R<BDDataControllerRec>(h.param)->termBounds = Rect{70, 230, 80, 240};
         // The wiring point moves along into the new picture; left behind, it would break the rule
         // of the row before as well, and the flag could come from either.
         h.R<BDDataControllerRec>(h.param)->termHotPoint = Point{75, 235};
       },
       kInsaneGraphics},
      {"10 a structure flag that is never set", [](diagheap::Heap &h) { h.R<LoopRec>(h.loop)->flags |= 0x40; },
       kInsaneFlags},
      {"10 a Function flag word above 0x1FFFFFF",
       [](diagheap::Heap &h) { h.R<FunctionNodeRec>(h.add)->flags = 0x2000000; }, kInsaneFlags},
      {"11 a block smaller than its class",
       [](diagheap::Heap &h) {
         // The block has 20 bytes where the class needs a whole StandardNodeRec. It is owned by
         // and listed in the top diagram so that the check reaches it as an ordinary node.
         const int32 small = NewOHeapObj(h.bd, 20, kClassStandardNode);
         h.R<StandardNodeRec>(small)->owner = h.top;
         // Append allocates the new list before it writes its field. A local copy stays valid even
         // if that allocation moves the heap block, so the offset is copied out, appended to and
         // stored back.
         int32 l = h.R<DiagramRec>(h.top)->nodeList;
         h.Append(l, small);
         h.R<DiagramRec>(h.top)->nodeList = l;
       },
       kInsaneSize},
  };
  for (const auto &r : rows) {
    // Each row starts from a fresh sound heap, so breaches do not add up from row to row.
    diagheap::Heap h;
    r.apply(h);
    std::vector<DiagBreach> b;
    const int32 flags = DiagCheckHeap(h.bd, &b);
    // Tested with & and not for equality, because one broken field may breach further rules and
    // raise their flags too.
    EXPECT_TRUE(flags & r.flag) << r.what << ": flags " << std::hex << flags;
    EXPECT_FALSE(b.empty()) << r.what;
  }
  // Damaged heaps have to be reported through flags alone, without raising an assertion.
  EXPECT_EQ(Asserts(), 0);
}

// Builds a sound node first and checks it, so that the later failure can come only from the
// reordered list.
TEST(DiagramInvariants, GrowableNodesListTheirAggregateThenTheirRows) {
  diagheap::Heap h;
  const int32 node = h.Node(kClassBuildArray, sizeof(GrowableNodeRec), h.top, {260, 260, 296, 290});
  const int32 agg = h.Controller(kClassABuildDCO, node, {270, 280, 280, 290});
  const int32 row0 = h.Controller(kClassABuildDCO, node, {270, 260, 278, 270});
  const int32 row1 = h.Controller(kClassABuildDCO, node, {280, 260, 288, 270});
  // The aggregate has its own field and is not repeated in dcoList, which holds just the rows.
  h.R<GrowableNodeRec>(node)->dcoAgg = agg;
  // Since C++17 the right side of an assignment is evaluated first, so the field's address is
  // taken after List has allocated.
  h.R<GrowableNodeRec>(node)->dcoList = h.List({row0, row1});
  // Term appends to the node's termList, so the order of these three calls is the order under
  // test: aggregate, row 0, row 1.
  h.Term(agg, node, kTermFlagBorder);
  h.Term(row0, node, kTermFlagBorder);
  h.Term(row1, node, kTermFlagBorder);
  int32 l = h.R<DiagramRec>(h.top)->nodeList;
  h.Append(l, node);
  h.R<DiagramRec>(h.top)->nodeList = l;
  EXPECT_EQ(DiagCheckHeap(h.bd), 0);
  // Read only after the last Term call, because each call replaces the list with a new object and
  // an earlier offset would name a stale one.
  const int32 terms = h.R<GrowableNodeRec>(node)->termList;
  // The list becomes row 1, row 0, aggregate. The comparison below is exact: no flag but the order
  // one may appear.
  std::swap(h.W(terms, 1), h.W(terms, 3));
  EXPECT_EQ(DiagCheckHeap(h.bd), kInsaneListOrder);
}

// A Code Interface Node's name comes from a file: a length byte above 31
// is bad data, reported as "size", and never read past the 32-byte field.
TEST(DiagramInvariants, ACodeInterfaceNodeNameLongerThanItsFieldIsRefused) {
  // The field is one length byte and 31 characters, so 31 is the last length that fits and 32 the
  // first that does not; 255 is the largest a byte can hold.
  const struct {
    uInt8 length;
    bool accepted;
  } rows[] = {{0, true}, {5, true}, {31, true}, {32, false}, {255, false}};
  for (const auto &r : rows) {
    diagheap::Heap h;
    const int32 cin = h.Node(kClassCodeInterfaceNode, sizeof(CINNodeRec), h.top, {260, 260, 296, 290});
    CINNodeRec *c = h.R<CINNodeRec>(cin);
    // The fill covers the length byte too, so the length has to be set after it. With the field
    // full of one letter, an accepted name must be exactly that many letters.
    std::memset(c->fName, 'm', sizeof c->fName);
    c->fName[0] = r.length;
    int32 l = h.R<DiagramRec>(h.top)->nodeList;
    h.Append(l, cin);
    h.R<DiagramRec>(h.top)->nodeList = l;
    std::string name = "?";
    EXPECT_EQ(CINModuleName(h.bd, cin, &name), r.accepted) << int(r.length);
    // On refusal only the result is checked; the content of name is then left open.
    if (r.accepted) {
      EXPECT_EQ(name, std::string(r.length, 'm'));
    }
    // The heap check has to agree with CINModuleName on the same lengths, and a bad name must
    // raise the size flag alone.
    EXPECT_EQ(DiagCheckHeap(h.bd), r.accepted ? 0 : kInsaneSize) << int(r.length);
  }
  diagheap::Heap h;
  EXPECT_FALSE(CINModuleName(h.bd, h.add, nullptr)) << "not a Code Interface Node";
}

// ---- The stored form ----

// The built heap (a loop with tunnels, a two-case Select, a wire and its
// table) in stored byte order and back is the same heap, byte for byte;
// the stored form holds the fields big-endian and the bytes as they are.
TEST(DiagramStoredForm, TheBuiltHeapRoundTripsByteIdentical) {
  diagheap::Heap h;
  const int32 size = AZGetHandleSize(h.bd);
  // A copy of the bytes is needed because the conversion works in place on the heap.
  const std::vector<uInt8> before(*h.bd, *h.bd + size);
  // The second argument gives the direction: 1 turns memory order into stored order, 0 turns it
  // back.
  ASSERT_EQ(StandardizeOHeap(h.bd, 1), 0);
  // Taken after the conversion and used only up to the next one. An object is named by its byte
  // offset from the start of this block, so start plus object plus field offset finds a field
  // without going through the records.
  const uInt8 *stored = *h.bd;
  EXPECT_EQ(kx::LoadBE<int32>(stored + h.select + offsetof(kx::bd::SelectRec, caseSelDCO)), h.selector);
  EXPECT_EQ(kx::LoadBE<int32>(stored + h.loop + offsetof(LoopRec, loopEndDCO)), h.max);
  EXPECT_EQ(kx::LoadBE<int16>(stored + h.add + offsetof(FunctionNodeRec, resID)), 0x101);
  EXPECT_EQ(kx::LoadBE<int16>(stored + h.param + offsetof(ParameterDCORec, p)), 7);
  EXPECT_EQ(stored[h.param + offsetof(ParameterDCORec, c)], 2) << "bytes are not swapped";
  EXPECT_EQ(stored[h.param + offsetof(ParameterDCORec, ip)], 0x41);
  EXPECT_EQ(kx::LoadBE<int32>(stored + h.wires + 8), 3) << "the wire table's row count";
  ASSERT_EQ(StandardizeOHeap(h.bd, 0), 0);
  // The sizes are compared first because the next line reads size bytes from the block.
  ASSERT_EQ(AZGetHandleSize(h.bd), size);
  EXPECT_EQ(std::vector<uInt8>(*h.bd, *h.bd + size), before);
  EXPECT_EQ(DiagCheckHeap(h.bd), 0);

  // A Code Interface Node now converts: its data offset swapped, its code
  // reference, path word, spare word and name kept.
  const int32 cin = h.Node(kClassCodeInterfaceNode, sizeof(CINNodeRec), h.top, {260, 260, 296, 290});
  CINNodeRec *c = h.R<CINNodeRec>(cin);
  // Four different bytes make any wrong order visible: the stored form must read 11 22 33 44.
  c->dsOffset = 0x11223344;
  c->codeRef = 0x55667788;
  c->fName[0] = 3;
  std::memcpy(c->fName + 1, "abc", 3);
  // The message goes to this one object, so the node needs no place in a nodeList. It is left in
  // stored order afterwards.
  ASSERT_EQ(ObjSendStandardize(h.bd, cin, 1), 0);
  EXPECT_EQ(kx::LoadBE<int32>(*h.bd + cin + offsetof(CINNodeRec, dsOffset)), 0x11223344);
  // Read through the record in the machine's own order: the value comes out unchanged only if the
  // conversion left these bytes alone.
  EXPECT_EQ(h.R<CINNodeRec>(cin)->codeRef, 0x55667788);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(h.R<CINNodeRec>(cin)->fName + 1), 3), "abc");
  EXPECT_EQ(Asserts(), 0);
}

// ---- The debugger's accessors and the invalidation strips ----

TEST(DiagramAccessors, WalkTheBuiltHeapAndRefuseWhatIsNotTheirKind) {
  diagheap::Heap h;
  EXPECT_EQ(DiagTopDiagram(h.bd), h.top);
  EXPECT_EQ(DiagNodeList(h.bd, h.top), h.R<DiagramRec>(h.top)->nodeList);
  // An object of the wrong class gives 0, the same answer as for no list, so callers need not
  // check the class beforehand.
  EXPECT_EQ(DiagNodeList(h.bd, h.add), 0);
  EXPECT_EQ(DiagOfNode(h.bd, h.add), h.top);
  // The SelfRefNode of the second case is owned by that case's diagram, so the result is the case
  // and not the Select around it.
  EXPECT_EQ(DiagOfNode(h.bd, h.caseSelves[1]), h.cases[1]);
  EXPECT_EQ(DiagOfNode(h.bd, h.top), 0) << "a diagram is no node";
  EXPECT_EQ(DiagStructDiagrams(h.bd, h.select), h.R<kx::bd::SelectRec>(h.select)->diagramList);
  EXPECT_EQ(DiagStructDiagrams(h.bd, h.add), 0);
  EXPECT_EQ(DiagStructDiagrams(h.bd, 0x7FF0), 0) << "a dead offset";
  // The Add node is a live object of the wrong class, unlike the dead offset above. This spoils
  // the heap's root, so it has to come after the checks that use the sound heap.
  kx::OHeapWord(h.bd, OHeapRoot(h.bd) + 4 * kRootTopWord) = h.add;
  EXPECT_EQ(DiagTopDiagram(h.bd), 0) << "a root naming no diagram";
  EXPECT_EQ(DiagCheckHeap(h.bd), kInsaneId);
}

TEST(HeapInval, AFrameIsFourStripsInsideTheRectangle) {
  Rect s[4];
  HeapFrameStrips(Rect{10, 20, 50, 80}, 2, s);
  // The order is top, bottom, left, right. With thickness 2, the rectangle from 10 to 50 and 20 to
  // 80 gives rows 10 to 12 and 48 to 50, and columns 20 to 22 and 78 to 80. The side strips run
  // the full height, so the corners are covered twice.
  const Rect want[4] = {{10, 20, 12, 80}, {48, 20, 50, 80}, {10, 20, 50, 22}, {10, 78, 50, 80}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s[i].top, want[i].top) << i;
    EXPECT_EQ(s[i].left, want[i].left) << i;
    EXPECT_EQ(s[i].bottom, want[i].bottom) << i;
    EXPECT_EQ(s[i].right, want[i].right) << i;
  }
  // A heap without a window invalidates nothing and reads nothing.
  diagheap::Heap h;
  // These calls return nothing to compare; the test is that they come back and raise no assertion,
  // also with a null rectangle or a null heap.
  HeapInvalFrame(h.bd, &want[0], 1);
  HeapInvalRect(h.bd, nullptr);
  HeapInvalRect(nullptr, &want[0]);
  EXPECT_EQ(Asserts(), 0);
}

}  // namespace

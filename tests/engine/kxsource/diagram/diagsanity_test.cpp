// The Sanity methods of the diagram classes over the small built heap:
// a sane heap answers 0 and reports nothing; each invariant broken once
// raises its flag on the object that holds it and reports every damaged
// object once; the four repairs happen and nothing else is changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "diagheap.h"
#include "failurelog.h"
#include "kxdiagsanity.h"
#include "kxobjlist.h"
#include "kxwiretable.h"
#include "mgmemory.h"

namespace {

using namespace kx::bd;

class SanityEnvironment : public testing::Environment {
  void SetUp() override {
    InitMemoryZones();
    InitObjClassTable();
    RegisterDiagSanityMethods();
  }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new SanityEnvironment);

int Asserts() { return kx::CountRaised(kx::RaisedFailure::Assertion); }

// The built heap made whole for the diagram checks: the Select's selector
// label, no label on the wire, and a wire table whose joints run from the Add's output (75, 226)
// up to (65, 226) and left to the loop tunnel's wiring point (65, 25).
struct SaneHeap : diagheap::Heap {
  int32 selString = 0;
  SaneHeap() {
    selString = NewOHeapObj(bd, ObjClassRecByIndex(kClassCosmetic)->instanceSize, kClassCosmetic);
    W(selString, 1) = select;
    R<SelectRec>(select)->selString = selString;
    wires = Table(signal, {{{75, 226}, kJInTerm, {2, 0, 0, 0}},
                           {{65, 226}, 0, {0, 3, 1, 0}},
                           {{65, 25}, kJInTerm, {0, 0, 0, 2}}});
    R<SignalRec>(signal)->wireTable = wires;
    R<SignalRec>(signal)->label = 0;
  }
  struct Joint {
    Point at;
    uInt16 flags;
    int16 uldr[4];
  };
  int32 Table(int32 owner, std::vector<Joint> joints) {
    const int32 count = static_cast<int32>(joints.size()) + 1;
    const int32 t = NewOHeapObj(bd, count * kWTSlot, kClassWireTable);
    std::memset(*bd + t, 0, static_cast<size_t>(count * kWTSlot));
    WTHeader(bd, t)->owner = owner;
    WTHeader(bd, t)->count = count;
    for (size_t i = 0; i < joints.size(); ++i) {
      WireJoint *j = WTJoint(bd, t, static_cast<int32>(i) + 1);
      j->hv = joints[i].at;
      j->flags = joints[i].flags;
      std::memcpy(j->uldr, joints[i].uldr, sizeof j->uldr);
    }
    return t;
  }
  // Appends to a list field, read and written back around the allocation.
  void AppendTo(int32 obj, size_t field, int32 v) {
    int32 l = W(obj, static_cast<int>(field / 4));
    Append(l, v);
    W(obj, static_cast<int>(field / 4)) = l;
  }
  int32 Terms(int32 dco) { return R<DataControllerRec>(dco)->termList; }
  int32 TermAt(int32 dco, int i) { return W(Terms(dco), i + 1); }
};

// Runs a heap check; the objects reported and how often.
struct Pass {
  int32 flags;
  std::map<int32, int32> reported;  // object -> times
  std::map<int32, int32> flagsOf;   // object -> flags reported
};
Pass Check(OHeap bd) {
  SanityReportsClear();
  Pass r{DiagSanityCheckHeap(bd), {}, {}};
  EXPECT_LE(SanityReportCount(), static_cast<int32>(kSanityReportsKept)) << "more reports than the table keeps";
  for (const SanityReport &s : SanityReports()) {
    ++r.reported[s.obj];
    r.flagsOf[s.obj] |= s.flags;
  }
  return r;
}

TEST(DiagramSanity, ASaneHeapAnswersZeroAndReportsNothing) {
  SaneHeap h;
  const Pass r = Check(h.bd);
  EXPECT_EQ(r.flags, 0);
  for (const SanityReport &s : SanityReports()) ADD_FAILURE() << s.line;
  // A second pass starts from cleared marks and finds the same.
  EXPECT_EQ(Check(h.bd).flags, 0);
  EXPECT_EQ(Asserts(), 0);
}

TEST(DiagramSanity, EachBrokenInvariantIsReportedOnceOnItsObject) {
  using Break = int32 (*)(SaneHeap &);  // breaks the heap, names the object to report
  const struct {
    const char *what;
    Break apply;
    int32 flag;
  } rows[] = {
      {"a list field naming no List",
       [](SaneHeap &h) { return h.R<DiagramRec>(h.top)->signalList = h.add, h.top; }, kInsaneId},
      {"a nodeList entry that is no node",
       [](SaneHeap &h) { return h.W(h.R<DiagramRec>(h.top)->nodeList, 4) = h.param, h.top; }, kInsaneClass},
      {"a nodeList entry naming no object",
       [](SaneHeap &h) { return h.W(h.R<DiagramRec>(h.top)->nodeList, 4) = 0x7FF0, h.top; }, kInsaneId},
      {"a node owned by another diagram",
       [](SaneHeap &h) { return h.R<StandardNodeRec>(h.add)->owner = h.cases[0], h.top; }, kInsaneSub},
      {"a SelfRefNode with a label",
       [](SaneHeap &h) { return h.R<StandardNodeRec>(h.topSelf)->label = h.selString, h.topSelf; }, kInsaneId},
      {"a zPlaneList node the nodeList does not hold",
       [](SaneHeap &h) {
         const int32 stray = h.Node(kClassStandardNode, sizeof(StandardNodeRec), h.top, {10, 10, 20, 20});
         h.AppendTo(h.top, offsetof(DiagramRec, zPlaneList), stray);
         return h.top;
       },
       kInsaneZ},
      {"a zPlaneList entry of another kind",
       [](SaneHeap &h) { return h.W(h.zList, 2) = h.param, h.top; }, kInsaneClass},
      {"visDiagram past the cases", [](SaneHeap &h) { return h.R<SelectRec>(h.select)->visDiagram = 2, h.select; },
       kInsaneId},
      {"a structure flag that is never set", [](SaneHeap &h) { return h.R<LoopRec>(h.loop)->flags |= 0x40, h.loop; },
       kInsaneFlags},
      {"a Function flag word above 0x1FFFFFF",
       [](SaneHeap &h) { return h.R<FunctionNodeRec>(h.add)->flags = 0x2000000, h.add; }, kInsaneFlags},
      {"a tunnel of another structure's class",
       [](SaneHeap &h) { return h.W(h.R<LoopRec>(h.loop)->tunnelList, 1) = h.selTunnel, h.loop; }, kInsaneClass},
      {"a loop without its Loop Count", [](SaneHeap &h) { return h.R<LoopRec>(h.loop)->loopIndexDCO = 0, h.loop; },
       kInsaneId},
      {"a Select without its selector label",
       [](SaneHeap &h) { return h.R<SelectRec>(h.select)->selString = 0, h.select; }, kInsaneId},
      {"a tunnel short of its outer terminal",
       [](SaneHeap &h) { return h.W(h.Terms(h.tunnel), 0) = 1, h.tunnel; }, kInsaneIndex},
      {"a selector with a terminal more than its cases",
       [](SaneHeap &h) {
         h.Term(h.selector, h.select, kTermFlagBorder);
         return h.selector;
       },
       kInsaneIndex},
      {"a terminal picture without its wiring point",
       [](SaneHeap &h) { return h.R<BDDataControllerRec>(h.max)->termHotPoint = Point{0, 0}, h.max; },
       kInsaneGraphics},
      {"a terminal picture outside its node",
       [](SaneHeap &h) { return h.R<BDDataControllerRec>(h.param)->termBounds = Rect{70, 224, 80, 240}, h.param; },
       kInsaneGraphics},
      {"a controller whose owner is no node",
       [](SaneHeap &h) { return h.R<BDDataControllerRec>(h.param)->dco.owner = h.top, h.param; }, kInsaneOwner},
      {"a terminal its controller does not list",
       [](SaneHeap &h) {
         const int32 t = h.TermAt(h.count, 0);
         h.W(h.Terms(h.count), 1) = h.TermAt(h.max, 0);
         return t;
       },
       kInsaneOwner},
      {"a terminal its wire does not list",
       [](SaneHeap &h) {
         const int32 t = h.W(h.R<SignalRec>(h.signal)->termList, 2);
         h.W(h.R<SignalRec>(h.signal)->termList, 0) = 1;
         return t;
       },
       kInsaneOwner},
      {"a wire listing a terminal that names another wire",
       [](SaneHeap &h) {
         h.W(h.R<SignalRec>(h.signal)->termList, 2) = h.TermAt(h.max, 1);
         return h.signal;
       },
       kInsaneSub},
      {"a probed wire without a probe",
       [](SaneHeap &h) { return h.R<SignalRec>(h.signal)->flags |= kSigFlagNotCopied, h.signal; }, kInsaneFlags},
      {"a wire table owned by another wire",
       [](SaneHeap &h) { return WTHeader(h.bd, h.wires)->owner = h.top, h.signal; }, kInsaneSub},
      {"a joint link that does not point back",
       [](SaneHeap &h) { return WTJoint(h.bd, h.wires, 2)->uldr[kDirDown] = 3, h.wires; }, kInsaneId},
      {"a joint link past the count",
       [](SaneHeap &h) { return WTJoint(h.bd, h.wires, 1)->uldr[kDirUp] = 9, h.wires; }, kInsaneId},
      {"a vertical segment that bends",
       [](SaneHeap &h) { return WTJoint(h.bd, h.wires, 2)->hv.h = 227, h.wires; }, kInsaneGraphics},
      {"a terminal joint away from every terminal",
       [](SaneHeap &h) { return WTJoint(h.bd, h.wires, 2)->flags |= kJInTerm, h.wires; }, kInsaneGraphics},
      {"a node block smaller than its class",
       [](SaneHeap &h) {
         const int32 small = NewOHeapObj(h.bd, 20, kClassStandardNode);
         h.W(small, 1) = h.top;
         h.AppendTo(h.top, offsetof(DiagramRec, nodeList), small);
         return small;
       },
       kInsaneSize},
      {"a list holding an object twice",
       [](SaneHeap &h) {
         const int32 l = h.R<DiagramRec>(h.top)->zPlaneList;
         h.W(l, 2) = h.W(l, 1);
         return l;
       },
       kInsaneDupe},
  };
  for (const auto &r : rows) {
    SaneHeap h;
    const int32 damaged = r.apply(h);
    const Pass run = Check(h.bd);
    EXPECT_TRUE(run.flags & r.flag) << r.what << ": flags " << std::hex << run.flags;
    EXPECT_TRUE(run.flagsOf.count(damaged) && (run.flagsOf.at(damaged) & r.flag))
        << r.what << ": object " << damaged << " not reported with its flag";
    for (const auto &[obj, times] : run.reported) EXPECT_EQ(times, 1) << r.what << ": object " << obj;
  }
  EXPECT_EQ(Asserts(), 0);
}

// Each misplaced node of a nodeList is named: an ordinary node first and the
// SelfRefNode second are two "index" reports.
TEST(DiagramSanity, ASelfRefNodeOutOfPlaceReportsBothNodes) {
  SaneHeap h;
  const int32 l = h.R<DiagramRec>(h.top)->nodeList;
  std::swap(h.W(l, 1), h.W(l, 2));
  const Pass r = Check(h.bd);
  EXPECT_TRUE(r.flags & kInsaneIndex);
  EXPECT_EQ(r.flagsOf.count(h.topSelf) ? r.flagsOf.at(h.topSelf) : 0, kInsaneIndex);
  EXPECT_EQ(r.flagsOf.count(h.loop) ? r.flagsOf.at(h.loop) : 0, kInsaneIndex);
}

// The selector's terminals listed out of case order are put back, and the
// next pass finds the heap sane; nothing else is written.
TEST(DiagramSanity, SelectorTerminalsAreRepairedIntoCaseOrder) {
  SaneHeap h;
  const int32 l = h.Terms(h.selector);
  const std::vector<int32> want = {h.W(l, 1), h.W(l, 2), h.W(l, 3)};
  std::swap(h.W(l, 1), h.W(l, 2));
  const Pass r = Check(h.bd);
  EXPECT_EQ(r.flags, kInsaneListOrder);
  EXPECT_EQ(r.flagsOf.at(h.select), kInsaneListOrder);
  EXPECT_EQ((std::vector<int32>{h.W(l, 1), h.W(l, 2), h.W(l, 3)}), want);
  EXPECT_EQ(Check(h.bd).flags, 0);
}

// A growable node's terminals out of row order: "list order", the list
// rebuilt with the terminals of no row in front, the aggregate's, then the
// rows'; the next pass is clean.
TEST(DiagramSanity, AGrowableNodesTerminalListIsRebuiltInRowOrder) {
  SaneHeap h;
  const int32 node = h.Node(kClassBuildArray, sizeof(GrowableNodeRec), h.top, {260, 260, 296, 290});
  const int32 agg = h.Controller(kClassABuildDCO, node, {270, 280, 280, 290});
  const int32 row0 = h.Controller(kClassABuildDCO, node, {270, 260, 278, 270});
  const int32 row1 = h.Controller(kClassABuildDCO, node, {280, 260, 288, 270});
  const int32 ta = h.Term(agg, node, kTermFlagBorder);
  const int32 t0 = h.Term(row0, node, kTermFlagBorder);
  const int32 t1 = h.Term(row1, node, kTermFlagBorder);
  h.R<GrowableNodeRec>(node)->dcoAgg = agg;
  h.R<GrowableNodeRec>(node)->dcoList = h.List({row0, row1});
  h.AppendTo(h.top, offsetof(DiagramRec, nodeList), node);
  ASSERT_EQ(Check(h.bd).flags, 0);

  const int32 terms = h.R<GrowableNodeRec>(node)->termList;
  const struct {
    const char *what;
    std::vector<int32> order;
  } rows[] = {{"rows swapped", {ta, t1, t0}}, {"aggregate last", {t0, t1, ta}}, {"reversed", {t1, t0, ta}}};
  for (const auto &r : rows) {
    for (size_t i = 0; i < r.order.size(); ++i) h.W(terms, static_cast<int>(i) + 1) = r.order[i];
    const Pass run = Check(h.bd);
    EXPECT_EQ(run.flags, kInsaneListOrder) << r.what;
    EXPECT_EQ((std::vector<int32>{h.W(terms, 1), h.W(terms, 2), h.W(terms, 3)}), (std::vector<int32>{ta, t0, t1}))
        << r.what;
    EXPECT_EQ(Check(h.bd).flags, 0) << r.what;
  }
  // A list missing a row terminal is not rebuilt: nothing is invented.
  h.W(terms, 0) = 2;
  EXPECT_FALSE(GrowNodeRebuildTermList(h.bd, node));
}

// A wire in two pieces: "graphics" once, the table marked for rebuilding,
// and the next pass skips the connectivity walk.
TEST(DiagramSanity, AWireTableInTwoPiecesIsMarkedForRebuilding) {
  SaneHeap h;
  WTJoint(h.bd, h.wires, 2)->uldr[kDirLeft] = 0;
  WTJoint(h.bd, h.wires, 3)->uldr[kDirRight] = 0;
  const Pass r = Check(h.bd);
  EXPECT_EQ(r.flags, kInsaneGraphics);
  EXPECT_EQ(r.reported.at(h.wires), 1);
  EXPECT_TRUE(WTHeader(h.bd, h.wires)->flags & kWTRebuild);
  EXPECT_EQ(Check(h.bd).flags, 0);
}

// A count larger than the block: "size", and only the joints that fit are
// read (the address sanitizer holds the walk to the block).
TEST(DiagramSanity, AWireTableSmallerThanItsCountIsWalkedOnlyWhereItFits) {
  const int32 counts[] = {5, 100, 0x7FFF, -3};
  for (int32 count : counts) {
    SaneHeap h;
    WTHeader(h.bd, h.wires)->count = count;
    const Pass r = Check(h.bd);
    EXPECT_TRUE(r.flagsOf.count(h.wires) && (r.flagsOf.at(h.wires) & kInsaneSize)) << count;
  }
}

// A wire with one terminal and a trivial table: "graphics" and its
// clean-up bit set.
TEST(DiagramSanity, ALoneStubWireIsMarkedForCleanUp) {
  SaneHeap h;
  const int32 list = h.R<SignalRec>(h.signal)->termList;
  h.W(list, 0) = 1;
  h.R<TerminalRec>(h.W(list, 2))->ownerSig = 0;
  const int32 stub = h.Table(h.signal, {{{75, 226}, kJInTerm, {0, 0, 0, 0}}});
  h.R<SignalRec>(h.signal)->wireTable = stub;
  ASSERT_FALSE(h.R<SignalRec>(h.signal)->flags & kSigFlagGeometryChanged);
  const Pass r = Check(h.bd);
  EXPECT_EQ(r.flags, kInsaneGraphics);
  EXPECT_TRUE(h.R<SignalRec>(h.signal)->flags & kSigFlagGeometryChanged);
}

// Offsets read from a damaged heap that name no object are reported, never
// followed: fields of every kind pointed past the heap, into a block's
// middle and at a free block.
TEST(DiagramSanity, OffsetsNamingNoObjectAreReportedNotFollowed) {
  const int32 bad[] = {4, 0x7FFFFFF0, -8, 2, 0};
  for (int32 off : bad) {
    SaneHeap h;
    if (!off) {
      // A freed object's offset.
      const int32 gone = NewOHeapObj(h.bd, 36, kClassStandardNode);
      DisposeOHeapObj(h.bd, gone);
      off = gone;
    }
    h.R<TerminalRec>(h.TermAt(h.param, 0))->dco = off;
    h.R<BDDataControllerRec>(h.tunnel)->dco.termList = off;
    h.R<SignalRec>(h.signal)->wireTable = off;
    h.R<LoopRec>(h.loop)->diagramList = off;
    const Pass r = Check(h.bd);
    EXPECT_TRUE(r.flags & kInsaneId) << off;
  }
  EXPECT_EQ(Asserts(), 0);
}

TEST(DiagramSanity, AHeapWithoutATopDiagramIsReported) {
  SaneHeap h;
  kx::OHeapWord(h.bd, OHeapRoot(h.bd) + 4 * kRootTopWord) = 0;
  EXPECT_EQ(Check(h.bd).flags, kInsaneId);
  EXPECT_EQ(SanityReportCount(), 1);
}

// The report line names the object, its heap kind and its flags.
TEST(DiagramSanity, TheReportLineNamesObjectHeapAndFlags) {
  SaneHeap h;
  h.R<LoopRec>(h.loop)->flags |= 0x40;
  Check(h.bd);
  ASSERT_EQ(SanityReports().size(), 1u);
  const std::string &line = SanityReports()[0].line;
  char off[16];
  std::snprintf(off, sizeof off, "+%lx", long(h.loop));
  EXPECT_NE(line.find("Insane object at BDHP"), std::string::npos) << line;
  EXPECT_NE(line.find(off), std::string::npos) << line;
  EXPECT_NE(line.find("{flags }"), std::string::npos) << line;
  EXPECT_NE(line.find("(0x1000)"), std::string::npos) << line;
}

}  // namespace

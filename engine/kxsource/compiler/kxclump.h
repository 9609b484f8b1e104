// Scheduling and clumping of a VI's diagrams, and the in-place analysis of
// the data controllers that runs in the same walk: every diagram's nodes
// are put in an order, the order is cut into clumps linked by trigger lists
// and fire counts, and each read decides whether it may use its source's
// buffer instead of a copy.
#pragma once

#include <string>
#include <vector>

#include "kxcompctx.h"
#include "kxdatatype.h"
#include "kxinstrrec.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// ---- Records of the compile tables ----

// The fixed-capacity list form of the clump sets, trigger lists, diagram
// clump lists and the ready list: capacity, count, then the entries.
struct CompList {
  int32 capacity;
  int32 count;
  int32 entries[1];  // `capacity` entries
};
// A clump-set record once its run of nodes is a clump.
struct ClumpRec {
  int16 firstNode;  // indexes in the scheduled node list; lastNode may be below firstNode
  int16 lastNode;
  int16 mark;
  int16 nTriggers;  // clumps this one fires when it ends
  int16 fireCount;  // clumps that must fire it
  int16 spare;
  int32 qeOffset;   // data-space offset of its queue element
};
static_assert(sizeof(ClumpRec) == 16, "a clump record fills the smallest clump-set record");

// The analysis messages that share a slot with another message's name.
#include "kxobjmsg.h"
constexpr int kSlotCompInitTerms = kMsgReplace;      // 6
constexpr int kSlotCompDirCheck = kMsgBackUpParts;   // 50

// ---- Node and diagram words ----
enum : int32 { kNodeFireCount = 24, kNodeShortCount = 26, kNodeClumpNum = 28 };
enum : int32 { kNodeBreakAsync = 0x80, kNodeBreakLoop = 0x100, kNodeBreakMask = 0x180 };
// A terminal's in-place partner word.
enum : int32 { kTermInPlace = 16 };

// A debug switch: a VI whose diagram holds a loop runs asynchronously
// (unless it is a subroutine).
extern Bool32 gLoopsMakeAsync;

// ---- Clump sets ----
// Words beyond a set's count count as 0.
bool ClumpSetUnion(CompileContext &c, const CompList *src, CompList *dst);
bool ClumpSetEqual(const CompList *a, const CompList *b);
// Whether b is a proper subset of a.
bool ClumpSetProperSubset(const CompList *a, const CompList *b);
// Whether a is cur plus at most one more bit, in its last word.
bool ClumpSetPlusOneBit(const CompList *a, const CompList *cur);

// ---- The passes ----
// Schedules and clumps every diagram of the VI and marks the connector
// pane's in-place pairs: the connector type's change flags (0 unchanged).
int32 ClumpVI(CompileContext &c, InstrHandle vi);
// Schedules and clumps one diagram (the Diagram's CompInitTerms).
void ScheduleDiagram(OHeap heap, int32 diagram, int32 arg);

// ---- In-place analysis ----
// Whether the reader `dst` now reuses `src`'s buffer (passes 0, 1, 2).
bool InplaceDecision(OHeap srcHeap, int32 src, OHeap dstHeap, int32 dst, int32 pass);
// The root of a controller's in-place chain; every record on the way is
// linked to the root directly. Iterative: chains read from files may be long.
void InplaceRoot(OHeap heap, int32 dco, OHeap *rootHeap, int32 *root);
// The record of a controller as CompInitBK makes it: mode 1 for a source.
BookkeepRec *MakeBookkeepRecMode(CompileContext &c, OHeap heap, int32 dco, int32 mode);

// The spare word of a reader's record: it took its source's buffer to
// write into (pass 0).
constexpr int16 kBKSpareTookBuffer = 1;

// Replays every diagram's schedule against the finished records: no buffer
// that a reader took over to write into is read, as the value it held
// before, after that reader ran. False, with the first offence, otherwise.
bool VerifyInplaceSchedule(CompileContext &c, InstrHandle vi, std::string *why);

// The choice of input tunnels whose buffers a Select's output tunnels take:
// links[o][j] is the input that output o's inner terminal of case j reuses
// (-1 none). Per output: the chosen input (-1 none), and whether some case
// does not reuse it (the input is then written in place).
struct SelectTunnelChoice {
  std::vector<int32> input;
  std::vector<bool> modified;
};
SelectTunnelChoice AssignSelectTunnels(int32 nCases, int32 nInputs, const std::vector<std::vector<int32>> &links);

// Moves entry `from` of an object list to index `to`, the entries between
// shifting by one. True (and nothing moved) when the list is null or
// either index lies outside it.
bool ListMove(OHeap heap, int32 list, int32 from, int32 to);
// Whether values of the two types may share a buffer: equal types, a
// one-dimensional byte array and a string, or clusters whose elements
// match pairwise.
bool TypesMatch(ConstTDPtr a, ConstTDPtr b);
// Whether the cluster type has an element that matches the type.
bool ClusterContainsType(ConstTDPtr element, ConstTDPtr cluster);

// Fills the analysis slots (6, 10, 48 to 53) of the diagram classes and
// joins ClumpVI to the compile driver.
void InstallClumper();
void RegisterInplaceMethods();
void RegisterCompInitMethods();

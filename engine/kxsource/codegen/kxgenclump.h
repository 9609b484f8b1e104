// Diagram and clump code: a scheduled diagram becomes runs of node code,
// one per clump, each entered at its first node's label and ended by code
// that fires the clumps it triggers and hands its element back to the
// scheduler; the abort check at clump starts and after calls; the call of
// a sub-VI through the callee's run slot.
#pragma once

#include <vector>

#include "kxcodegen.h"
#include "mgtypes.h"

// ---- The abort check ----
// Leaves for exitLabel when the clump's element at qeOffset is being
// reset; a subroutine VI asks the element its execution context runs
// (reset, or state 5: stopped by an error).
void GenAbortCheckAt(int32 qeOffset, int32 exitLabel, bool subroutine);
// The same for the clump of `node` under way (GenState().clumpQE, the
// node's clump exit).
void GenAbortCheck(OHeap heap, int32 node);

// ---- Profiling ----
// The profiler's accumulation of the clump's element at qeOffset, when the
// element's execution context profiles (its word at 48): stopped (flag 1)
// or started (flag 0) by ProfileStopStartAccum (1512) with the element's
// profiling block (element + 64). An element outside a context skips it.
void GenProfileStopStart(int32 qeOffset, int32 flag);

// ---- Calls of sub-VIs ----
// The caller's parameter block (data-space offset), its clump's element,
// the data-space slot holding the callee's data-space handle (0: the VI
// calls itself) and the node's flags: 0x8000 neither retries nor repeats,
// 0x80 does not repeat.
struct SubVICall {
  int32 paramBlock;
  int32 qeOffset;
  int32 calleeSlot;
  uInt32 nodeFlags;
};
enum : uInt32 { kSubVINoRetry = 0x8000, kSubVINoRepeat = 0x80 };
// The parameter block's request word and its bit asking the caller to call
// again.
constexpr int32 kParamRequests = 120;
constexpr uInt32 kCallRepeat = 0x40000000;
// Stores the resume point in the element, enters the callee through its
// run slot with EBP its data space and EAX the element; after the callee's
// hand-back an aborted element skips to the end, and a callee asking for a
// repeat makes the clump yield once (state 6) and call again.
void GenSubVICall(const SubVICall &call);

// ---- A diagram's clumps ----
// A clump: its first and last index in the node list (the last may lie
// below the first for a clump merged around the end of the list), the
// clumps that must fire it and its element's data-space offset.
struct ClumpPlan {
  int32 first = 0, last = 0;
  int32 fireCount = 0;
  int32 qeOffset = 216;
};
// A scheduled diagram as the generator walks it.
struct DiagramPlan {
  OHeap heap = nullptr;
  int32 diagram = 0;
  std::vector<int32> nodes;                  // heap offsets in schedule order
  std::vector<int32> clumpOf;                // each node's clump (index into clumps)
  std::vector<std::vector<int32>> triggers;  // per node: the clumps fired when its clump ends there
  std::vector<int32> eSystem;                // per node: its execution system, -1 any
  std::vector<ClumpPlan> clumps;             // the diagram's clump list
  std::vector<uInt8> isStructure;            // per node (empty: none is)
  std::vector<uInt8> breakpoints;            // per node: a breakpoint at its start (empty: none)
  int32 baseNumber = 1;                      // the debug number of node 0
  // The structure owning the diagram (0: the top diagram), and whether the
  // diagram gives its thread up at its join when its execution context's
  // time slice is over (a loop's diagram, run once per iteration).
  int32 owner = 0;
  bool yieldAtJoin = false;
  // The debug table's per-node entries are primed and marked (debugging
  // support in a VI that is not a subroutine).
  bool debugging = false;
  // Per node, for the debugger's after-node hook: the wires its terminals
  // drive and the probe-table index of the first of them (empty: none).
  std::vector<int32> wiresDriven, firstProbe;
  // A node's code (slot 58, the mode) and its output copies (slot 57 to
  // its wires' destinations): nonzero when the node is constant-only.
  int32 (*genNode)(OHeap heap, int32 node, int32 mode) = nullptr;
  int32 (*genCopies)(OHeap heap, int32 node) = nullptr;
};
// Mode 0: the diagram's code, the first clump falling through to what
// follows the diagram. Mode 1: the code of the nodes that mode 0 found
// constant-only (constFlags, one per node, set by mode 0). The diagram's
// constant flag.
int32 GenDiagramPlan(const DiagramPlan &p, int32 mode, std::vector<uInt8> &constFlags);
// The clump of a node of the plan under way, as CodeGenNeighbours::nodeClump
// answers it.
Bool32 PlanNodeClump(OHeap heap, int32 node, int32 *place, int32 *first, int32 *last, int32 *lastNode,
                     int32 *owner);

// Run-time routines of the clump code.
enum : int32 {
  kRtCondSchedClmp = 770,
  kRtSingleNodeExec = 778,
  kRtProfileStopStartAccum = 1512,
  kRtPrimeDiagNodes = 1553
};
// A node's flag asking for a breakpoint at its start.
constexpr uInt32 kNodeFlagBreakpoint = 0x8;
// The kinds of the debugger's hooks: a clump starts, a node ended inside
// its clump, a node ended its clump.
enum : int32 { kHookClumpStart = 0, kHookAfterNode = 1, kHookClumpEnd = 2 };

// A node's code (GenCode, slot 58, with the mode): a node without a
// generator of its own (other than the self node) is a compiler error, so
// that the VI is "Compile bad" rather than run without the node.
int32 GenNodeCode(OHeap heap, int32 node, int32 mode);

// Installs the diagram generator (genDiagram) and the clump look-up
// (nodeClump) in CodeGenNeighbours.
void InstallDiagramCode();
// Installs the plan of a scheduled diagram read from the compilation's
// clump records (diagramPlan, genplan.cpp).
void InstallDiagramPlan();

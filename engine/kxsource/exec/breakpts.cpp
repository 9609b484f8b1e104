// The debugger: debug table, SingleNodeExec, breakpoints, stepping,
// highlighting and the queries of the toolbar.
//
// Entry 1 of a debug table is the data space's own call byte, not a node:
// the operations on "all nodes" (step mode, highlighting) cover entries 2 and
// up, so that turning step mode on and off never changes whether the calls
// of a subVI are highlighted (bit 0x01 of the call byte).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "clock.h"
#include "execneighbours.h"
#include "kxarrays.h"
#include "kxbreakpts.h"
#include "kxcfgkeys.h"
#include "kxexec.h"
#include "kxexectexts.h"
#include "kxfpdata.h"
#include "kxkernel.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxrunctl.h"
#include "kxinstrrec.h"
#include "listmenu.h"
#include "mainchain.h"
#include "menu.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "mgfont.h"
#include "mgimage.h"
#include "mgtextedit.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgrect.h"
#include "wevent.h"
#include "wservices.h"
#include "wtimer.h"

namespace {

inline void Fail(int line, const char *what) { DBAssert("breakpts.cpp", line, what); }
inline BreakpointNeighbours &H() { return DebugHooks(); }
inline uInt32 RunState(UHandle vi) { return Rec(vi)->execState & 0xF; }
inline OHeap BD(UHandle vi) { return vi && *vi ? reinterpret_cast<OHeap>(Rec(vi)->bdHeap) : nullptr; }

// A pointer travels through event words and the VI record's nextQVI as 32 bits; Ptr widens the
// word back without a sign. The round trip holds for addresses that fit in 32 bits, and null stays
// 0.
int32 Word(const void *p) { return int32(uInt32(reinterpret_cast<uintptr_t>(p))); }
template <class T>
T *Ptr(int32 w) {
  return reinterpret_cast<T *>(static_cast<uintptr_t>(uInt32(w)));
}

// The first node of "all nodes": entry 1 is the own call byte.
constexpr int32 kFirstNodeEntry = 2;
constexpr int32 kMaxWires = 64;

// Holds a data space's entry lock for the scope it is declared in. A null data space, or one
// without a lock, makes it do nothing, so callers need not test first. Functions ending in Locked
// expect this lock to be held already.
struct EntryLock {
  MgMutex *m;
  explicit EntryLock(DataSpace *ds) : m(ds ? ds->entry.entryLock : nullptr) {
    if (m) ThMutexAcquire(m);
  }
  ~EntryLock() {
    if (m) ThMutexRelease(m);
  }
};

// The data space the VI's panel shows, or its own.
DataSpace *DebugDS(UHandle vi) {
  if (!vi || !*vi) return nullptr;
  // The panel's data space comes first because a panel can show another one than the VI's own, as
  // ExecSyncSubPanelDS arranges for a clone. Debugging then acts on the data the user is looking
  // at.
  if (DataSpace *ds = ExecPanelDS(Rec(vi)->fpHeap)) return ds;
  return DSOf(Rec(vi)->ds);
}

// The VI record's highlight list, linked through nextQVI.
UHandle gHiliteHead = nullptr;

UHandle NextQVI(UHandle vi) { return Ptr<uInt8 *>(Rec(vi)->nextQVI); }
void SetNextQVI(UHandle vi, UHandle next) { Rec(vi)->nextQVI = Word(next); }

void StartTimer() {
  if (H().startTimer) return H().startTimer(kHiliteTimerMs, kHiliteTimerId);
  WStartTimer(kAppWind, kHiliteTimerMs, kHiliteTimerId);
}
void KillTimer() {
  if (H().killTimer) return H().killTimer(kHiliteTimerId);
  WKillTimer(kAppWind, kHiliteTimerId);
}

void Post(int32 code, std::initializer_list<int32> words) {
  ExecPostUserEvent(code, words.begin(), int32(words.size()), false);
}

// Adds at the tail, while ExecShowHilite takes from the head, so nodes are shown in the order they
// finished. The link lies in the element itself: adding one twice would tie the list into a loop,
// hence the check on the way to the end.
void HiliteAppend(DataSpace *ds, QElement *qe) {
  QElement **p = &ds->hiliteList;
  while (*p) {
    if (*p == qe) {
      Fail(__LINE__, "SingleNodeExec: the element is on the hilite list already");
      return;
    }
    p = &(*p)->hiliteLink;
  }
  qe->hiliteLink = nullptr;
  *p = qe;
}

// Does nothing when the element is not on the list, so ReleaseStepQueueLocked may call it for an
// element whose values have been shown already.
void HiliteRemove(DataSpace *ds, QElement *qe) {
  for (QElement **p = &ds->hiliteList; *p; p = &(*p)->hiliteLink)
    if (*p == qe) {
      *p = qe->hiliteLink;
      qe->hiliteLink = nullptr;
      return;
    }
}

// Puts an element to sleep: its profiling stops, it joins the step queue, and an event asks for
// its VI to be put on the highlight list. From there the timer tick, ExecStepOne or StopStep
// brings it back to the run queue.
void Park(DataSpace *ds, QElement *qe) {
  if (H().profileStop) H().profileStop(qe);
  else if (ExecNeighboursOf().profileStop) ExecNeighboursOf().profileStop(qe);
  if (ds->ssQ) ExeQInsert(ds->ssQ, qe);
  Post(kExecUEHilite, {Word(ds->vi)});
}

// ---- Diagram structure through the hooks ----

int32 NodeList(OHeap bd, int32 diagram) { return H().diagramNodes && diagram ? H().diagramNodes(bd, diagram) : 0; }
// These wrappers stand between the debugger and the diagram's structure. A missing hook or object
// 0 gives a neutral answer: no list or diagram, base -1, kind plain. Callers treat those as "not
// found" and need no test of the hook itself.
int32 DiagramOf(OHeap bd, int32 node) { return H().nodeDiagram && node ? H().nodeDiagram(bd, node) : 0; }
int32 BaseOf(OHeap bd, int32 diagram) { return H().diagramBase && diagram ? H().diagramBase(bd, diagram) : -1; }
int32 KindOf(OHeap bd, int32 node) { return H().nodeKind && node ? H().nodeKind(bd, node) : kNodePlain; }
int32 &ObjFlags(OHeap bd, int32 obj) { return kx::OHeapWord(bd, obj); }

bool IsStructure(int32 kind) {
  return kind == kNodeForLoop || kind == kNodeWhileLoop || kind == kNodeSequence || kind == kNodeSelect;
}

// The index before a node in its diagram (the last one for the first).
int32 IndexBefore(OHeap bd, int32 node) {
  // A node breakpoint is kept on the entry of the node that finishes before it, because
  // SingleNodeExec tests that entry when it moves on. With base 5 and three nodes, the second node
  // (position 1) gives 5, and the first wraps round to 5 + 3 - 1 = 7.
  int32 diagram = DiagramOf(bd, node), list = NodeList(bd, diagram), base = BaseOf(bd, diagram);
  if (!list || base < 0) return -1;
  int32 pos = ObjListFind(bd, list, node);
  if (pos < 0) return -1;
  return pos > 0 ? base + pos - 1 : base + ObjListCount(bd, list) - 1;
}

bool IsLastOfDiagram(OHeap bd, int32 node) {
  int32 list = NodeList(bd, DiagramOf(bd, node));
  return list && ObjListFind(bd, list, node) == ObjListCount(bd, list) - 1;
}

int32 OutputWires(OHeap bd, int32 node, int32 *wires) {
  if (!H().nodeOutputWires) return 0;
  int32 n = H().nodeOutputWires(bd, node, wires, kMaxWires);
  // The count is held between 0 and kMaxWires, because callers loop over it in an array of exactly
  // that size.
  return n < 0 ? 0 : n > kMaxWires ? kMaxWires : n;
}

// Calls f for a node before the nodes of the diagrams inside it. Nesting deeper than 64 is not
// entered, which also ends the walk when the links of a heap run in a circle.
template <class F>
void ForEachNode(OHeap bd, int32 diagram, F f, int32 depth = 0) {
  int32 list = NodeList(bd, diagram);
  if (!list || depth > 64) return;
  for (int32 i = 0; i < ObjListCount(bd, list); ++i) {
    int32 node = ObjListEntry(bd, list, i);
    f(node);
    int32 subs = H().structDiagrams ? H().structDiagrams(bd, node) : 0;
    if (subs)
      for (int32 k = 0; k < ObjListCount(bd, subs); ++k) ForEachNode(bd, ObjListEntry(bd, subs, k), f, depth + 1);
  }
}

void InvalNodeFrame(OHeap bd, int32 node) {
  if (!H().invalRect || !H().nodeFrameRect || !node) return;
  Bool32 border = 1;
  Rect r = H().nodeFrameRect(bd, node, &border);
  H().invalRect(bd, &r);
}

void InvalDiagram(UHandle vi) {
  if (ExecNeighboursOf().invalidateDiagram) ExecNeighboursOf().invalidateDiagram(vi);
  else if (H().invalRect && BD(vi)) H().invalRect(BD(vi), nullptr);
}

bool WindowOpen(UHandle vi) { return H().diagramWindowOpen && H().diagramWindowOpen(vi); }

// An index without an entry, such as the -1 of a failed lookup, is ignored here, so callers pass
// the result of NodeDebugIndex on unchecked.
void SetStateByte(DataSpace *ds, int32 index, uInt8 value) {
  if (uInt8 *e = NodeDebugEntry(ds, index)) e[kDbgStateByte] = value;
}

// Takes every element out of the step queue; the caller holds the entry lock.
void ReleaseStepQueueLocked(DataSpace *ds) {
  UHandle vi = ds->vi;
  OHeap bd = BD(vi);
  // The highlight bit is read once, before the loop. An element left on the hilite list when it
  // runs again would set off the assertion of HiliteAppend at its next stop, so it comes off
  // before EnQRunQ. ExecEndHighlight clears the bit first and empties the list itself.
  const bool hilite = (Rec(vi)->state & kVIStateHighlight) != 0;
  while (QElement *qe = ds->ssQ ? ExeQRemoveHead(ds->ssQ) : nullptr) {
    SetStateByte(ds, qe->currentNode, kHiliteExecuted);
    if (hilite) HiliteRemove(ds, qe);
    EnQRunQ(qe);
    if (bd) InvalNodeFrame(bd, NodeFromDebugIndex(bd, qe->currentNode));
  }
}

// Releases all waiting elements and forgets the blink phase, so that the next pause starts from a
// frame that is not inverted. While highlighting is on, the diagram is redrawn as well to remove
// what was painted on it.
void StopStepLocked(DataSpace *ds) {
  ReleaseStepQueueLocked(ds);
  if (Rec(ds->vi)->state & kVIStateHighlight) InvalDiagram(ds->vi);
  ds->debugFlags = int16(ds->debugFlags & ~kDSDebugBlink);
}

// Keeps two records of step mode in step: the VI's state bit, which the toolbar queries and the
// timer tick read, and the bit in the node entries, which SingleNodeExec reads. Changing one
// without the other would leave nodes stopping with nobody stepping them, or the reverse.
void SetStepMode(UHandle vi, DataSpace *ds, bool on) {
  if (on)
    Rec(vi)->state |= kVIStateSingleStep;
  else
    Rec(vi)->state &= ~kVIStateSingleStep;
  if (ds) SetNodeDebugFlags(ds, -1, kDbgStepMode, on);
}

// An installed hook replaces the whole routine. The default marks the VI paused and turns step
// mode on for all its nodes, so that other elements of the same data space stop at their next node
// too.
void SetVIPausedDefault(UHandle vi) {
  if (H().setVIPaused) return H().setVIPaused(vi);
  Rec(vi)->state |= kVIStatePaused;
  DataSpace *ds = DebugDS(vi);
  if (ds) ds->debugFlags = int16(ds->debugFlags & ~kDSDebugHiliteCalls);
  SetStepMode(vi, ds, true);
}

void ClearVIPausedDefault(UHandle vi) {
  if (H().clearVIPaused) return H().clearVIPaused(vi);
  Rec(vi)->state &= ~kVIStatePaused;
  // A VI that was not single-stepping has nothing waiting on that account, so clearing the paused
  // bit is enough.
  if (!(Rec(vi)->state & kVIStateSingleStep)) return;
  // The step bits go off before StopStep releases the queue; otherwise the released elements would
  // stop again at the next node. Just that bit is cleared, so a temporary break that
  // SetBreakAndRun has set stays in force.
  SetStepMode(vi, DebugDS(vi), false);
  if (Rec(vi)->state & kVIStateHighlight)
    ExecAddHiliteVI(vi);
  else
    ExecRemoveHiliteVI(vi);
  StopStep(vi);
}

// The element paused at the head of the step queue and its node.
QElement *PausedElement(DataSpace *ds) { return ds && ds->ssQ ? ExeQHead(ds->ssQ) : nullptr; }

}  // namespace

BreakpointNeighbours &DebugHooks() {
  static BreakpointNeighbours hooks;
  return hooks;
}

// ---- The debug table ----

uInt8 *NodeDebugEntry(DataSpace *ds, int32 index) {
  // Usable entries run from 1 to debugTableSize - 1: a table size of 5 gives 1 to 4. Anything
  // else, or a data space without a table, gives null, which callers take as "nothing to do".
  if (!ds || !ds->debugTable || index < 1 || index >= ds->debugTableSize) return nullptr;
  return static_cast<uInt8 *>(ds->debugTable) + kDbgEntryBytes * index;
}

// Sets or clears bits in one entry, or with index -1 in entries 2 to the last. With a table size
// of 5, -1 touches 2, 3 and 4, while entry 1 changes just when it is named. Other indexes outside
// the table are ignored.
void SetNodeDebugFlags(DataSpace *ds, int32 index, uInt8 bits, Bool32 on) {
  if (!ds || !ds->debugTable) return;
  int32 first = index, last = index;
  if (index == -1) {
    first = kFirstNodeEntry;
    last = ds->debugTableSize - 1;
  } else if (index < 1 || index >= ds->debugTableSize) {
    return;
  }
  for (int32 i = first; i <= last; ++i) {
    uInt8 &f = static_cast<uInt8 *>(ds->debugTable)[kDbgEntryBytes * i + kDbgFlagsByte];
    f = on ? uInt8(f | bits) : uInt8(f & ~bits);
  }
}

// The table pointer is that of the first entry to prime, not of entry 0 of the data space. The
// state bytes change and the flags stay, so breakpoints survive a new pass over the diagram.
extern "C" void PrimeDiagNodes(uInt8 *table, int32 count) {
  for (int32 i = 0; i < count; ++i) table[kDbgEntryBytes * i + kDbgStateByte] = kHilitePending;
}

extern "C" void SetNodeTmpBreak(DataSpace *ds, int32 index) { SetNodeDebugFlags(ds, index, kDbgTmpBreak, 1); }

// A node's index is its diagram's base plus its position in the diagram's node list.
// NodeFromDebugIndex goes the other way. -1 means that the node, its list or the base was not
// found.
int32 NodeDebugIndex(OHeap bd, int32 node) {
  int32 diagram = DiagramOf(bd, node), list = NodeList(bd, diagram), base = BaseOf(bd, diagram);
  if (!list || base < 0) return -1;
  int32 pos = ObjListFind(bd, list, node);
  return pos < 0 ? -1 : base + pos;
}

namespace {
int32 FindInDiagram(OHeap bd, int32 diagram, int32 index, int32 depth) {
  int32 list = NodeList(bd, diagram), base = BaseOf(bd, diagram);
  if (!list || depth > 64) return 0;
  const int32 n = ObjListCount(bd, list);
  // The nodes of one diagram have consecutive indexes. With base 2 and three nodes the range is 2
  // to 4, and index 3 is list entry 1. An index outside the range is looked for in the diagrams
  // nested in each node.
  if (base >= 0 && index >= base && index < base + n) return ObjListEntry(bd, list, index - base);
  for (int32 i = 0; i < n; ++i) {
    int32 subs = H().structDiagrams ? H().structDiagrams(bd, ObjListEntry(bd, list, i)) : 0;
    if (!subs) continue;
    for (int32 k = 0; k < ObjListCount(bd, subs); ++k)
      if (int32 found = FindInDiagram(bd, ObjListEntry(bd, subs, k), index, depth + 1)) return found;
  }
  return 0;
}
}  // namespace

int32 NodeFromDebugIndex(OHeap bd, int32 index) {
  if (!bd || index < 1 || !H().topDiagram) return 0;
  return FindInDiagram(bd, H().topDiagram(bd), index, 0);
}

uInt8 *NodeDebugBytePtr(OHeap heap, int32 diagram, int32 node) {
  DataSpace *ds = HeapGetCurrentDS(heap);
  if (!ds || !ds->debugTable) return nullptr;
  int32 base = BaseOf(heap, diagram), list = NodeList(heap, diagram);
  if (base < 0 || !list) return nullptr;
  int32 pos = ObjListFind(heap, list, node);
  if (pos < 0) return nullptr;
  return NodeDebugEntry(ds, base + pos);
}

// Carries the breakpoints kept in the diagram's objects over into the debug table of the VI's own
// data space. It sets bits and clears none, so it suits a table whose breakpoint bits are still
// clear.
void ApplyBreakpointFlags(UHandle vi) {
  OHeap bd = BD(vi);
  DataSpace *ds = DSOf(Rec(vi)->ds);
  if (!bd || !ds || !H().topDiagram) return;
  ForEachNode(bd, H().topDiagram(bd), [&](int32 node) {
    int32 wires[kMaxWires];
    const int32 n = OutputWires(bd, node, wires);
    for (int32 i = 0; i < n; ++i)
      if (ObjFlags(bd, wires[i]) & kDiagObjBreakpoint) {
        // The bit stands for all output wires of the node, so the first wire with a breakpoint
        // settles it.
        SetNodeDebugFlags(ds, NodeDebugIndex(bd, node), kDbgWireBreak, 1);
        break;
      }
    if (ObjFlags(bd, node) & kDiagObjBreakpoint) SetNodeDebugFlags(ds, IndexBefore(bd, node), kDbgNodeBreak, 1);
  });
}

// ---- SingleNodeExec ----

extern "C" int32 SingleNodeExec(QElement *qe, int32 mode, void *probe, int32 count, int32 index, int32 nextIndex) {
  (void)probe;
  // Called by running code around a node. A result of 1 means that the element now sits in the
  // step queue and the caller must stop running it; 0 lets it go on. An unknown mode or an index
  // without an entry answers 0, so a damaged call does not halt the VI.
  if (mode < 0 || mode > 2) {
    Fail(__LINE__, "SingleNodeExec: mode outside 0..2");
    return 0;
  }
  DataSpace *ds = qe->dsPtr;
  uInt8 *entry = NodeDebugEntry(ds, index);
  if (!entry) return 0;
  // The probe hook runs before the entry lock is taken, so that it does not hold up other users of
  // the data space. Mode 0 updates no probe.
  if (mode > 0 && entry[kDbgProbeByte] && H().updateProbe) H().updateProbe(ds, index, count);
  EntryLock lock(ds);
  const uInt8 f = entry[kDbgFlagsByte];
  int32 result = 0;
  if (mode == 2) {
    // Mode 2 does not report a break itself: it hands the stop on as a step-into mark on
    // nextIndex, where a mode 0 call finds it. The temporary mark is used up, while a wire
    // breakpoint stays. Here highlighting alone parks the element.
    if (f & (kDbgTmpBreak | kDbgWireBreak)) {
      entry[kDbgFlagsByte] = uInt8(entry[kDbgFlagsByte] & ~kDbgTmpBreak);
      SetNodeDebugFlags(ds, nextIndex, kDbgStepInto, 1);
    }
    if (f & kDbgHilite) {
      HiliteAppend(ds, qe);
      Park(ds, qe);
      result = 1;
    }
    return result;
  }
  // Mode 0 reads its mask from the flags as they were, then clears the
  // step-into mark: a marked node stops the element once.
  uInt8 e;
  if (mode == 0) {
    e = f & (kDbgNodeBreak | kDbgStepInto);
    entry[kDbgFlagsByte] = uInt8(entry[kDbgFlagsByte] & ~kDbgStepInto);
  } else {
    e = f & (kDbgTmpBreak | kDbgWireBreak | kDbgNodeBreak);
  }
  // Highlighting alone parks the element without a breakpoint event: the timer tick shows the
  // values and sends it on. Step mode or a break mark also posts the event that brings the diagram
  // up.
  result = (f & (kDbgStepMode | kDbgHilite)) || e ? 1 : 0;
  if (f & kDbgHilite) HiliteAppend(ds, qe);
  if ((f & kDbgStepMode) || e) {
    // Chooses the node the event names. A wire breakpoint alone points at the node that produced
    // the value, so the words are the VI, the bits, index and 0. Step mode alone gives bits 0, the
    // element's currentNode and mark 1, and with bits 0 BreakpointHitEvent does not set the paused
    // state.
    const bool current = (f & kDbgStepMode) || (e & (kDbgTmpBreak | kDbgNodeBreak | kDbgStepInto));
    Post(kExecUEBreakpoint, {Word(ds->vi), e, current ? qe->currentNode : index, current ? 1 : 0});
    // A temporary break serves one stop. Without this line a step over or step out would stop here
    // again on each later pass.
    entry[kDbgFlagsByte] = uInt8(entry[kDbgFlagsByte] & ~kDbgTmpBreak);
  }
  if (result) Park(ds, qe);
  return result;
}

// ---- Breakpoints ----

namespace {
int32 Toggle(OHeap bd, int32 obj, Bool32 on, int32 index, uInt8 bit, bool clearBit) {
  int32 &flags = ObjFlags(bd, obj);
  const bool was = (flags & kDiagObjBreakpoint) != 0;
  // Asking for the state the object already has returns 0 and leaves the table, the document's
  // modified mark and the screen alone. Callers redraw on 1.
  if (was == (on != 0)) return 0;
  flags = on ? flags | kDiagObjBreakpoint : flags & ~kDiagObjBreakpoint;
  DataSpace *ds = HeapGetCurrentDS(bd);
  if (on)
    SetNodeDebugFlags(ds, index, bit, 1);
  else if (clearBit)
    SetNodeDebugFlags(ds, index, bit, 0);
  UHandle vi = kx::HeapVI(bd);
  if (vi) kx::VIDocMod(vi, 0x40400000);
  return 1;
}
}  // namespace

int32 ToggleNodeBreakpoint(OHeap bd, int32 node, Bool32 on) {
  int32 r = Toggle(bd, node, on, IndexBefore(bd, node), kDbgNodeBreak, true);
  if (r) InvalNodeFrame(bd, node);
  return r;
}

int32 ToggleWireBreakpoint(OHeap bd, int32 wire, Bool32 on) {
  int32 source = H().wireSourceNode ? H().wireSourceNode(bd, wire) : 0;
  bool others = false;
  // The output wires of a node share one bit in its debug entry. With breakpoints on wires A and
  // B, removing A's finds B's and keeps the bit; removing B's then clears it. The flags of the
  // wire objects are kept apart.
  if (!on && source) {
    int32 wires[kMaxWires];
    const int32 n = OutputWires(bd, source, wires);
    for (int32 i = 0; i < n; ++i)
      if (wires[i] != wire && (ObjFlags(bd, wires[i]) & kDiagObjBreakpoint)) others = true;
  }
  int32 r = Toggle(bd, wire, on, source ? NodeDebugIndex(bd, source) : -1, kDbgWireBreak, !others);
  if (r && H().wireInvalSegments) H().wireInvalSegments(bd, wire, H().wireWidth ? H().wireWidth(bd, wire) + 2 : 3);
  return r;
}

// The breakpoint goes to the structure that owns the diagram, and so stops before the structure
// starts. A diagram without an owner, such as the top one, returns 0.
int32 ToggleStructureBreakpoint(OHeap bd, int32 diagram, Bool32 on) {
  int32 structure = H().diagramOwner ? H().diagramOwner(bd, diagram) : 0;
  if (!structure) return 0;
  int32 r = Toggle(bd, structure, on, IndexBefore(bd, structure), kDbgNodeBreak, true);
  if (r) InvalNodeFrame(bd, structure);
  return r;
}

Bool32 DiagHasBreakpoint(OHeap bd) {
  int32 top = H().topDiagram ? H().topDiagram(bd) : 0;
  return top && (ObjFlags(bd, top) & kDiagObjBreakpoint) ? 1 : 0;
}

void DrawBreakpointFrame(const Rect *r) {
  DSelectNormPen(kBreakpointColour, kBreakpointColour);
  DFrameRect(r);
  Rect inner = *r;
  DInsetRect(&inner, 2, 2);
  DFrameRect(&inner);
}

namespace {
// The object FlashBreakpoint is redrawing (the user-interface thread's).
OHeap gFlashHeap = nullptr;
int32 gFlashObj = 0;
}  // namespace

// Answers whether the object has a breakpoint, which is when a frame is drawn. For the object
// being flashed the same two frames are drawn in the diagram's ground colour, white without a
// hook, which wipes them out.
Bool32 DrawObjBreakpointFrame(OHeap bd, int32 obj, const Rect *r) {
  if (!bd || !obj || !r || !(ObjFlags(bd, obj) & kDiagObjBreakpoint)) return 0;
  if (bd == gFlashHeap && obj == gFlashObj) {
    const uInt32 ground = H().diagramColour ? H().diagramColour(bd) : uInt32(kDColorWhite);
    DSelectNormPen(DColor(ground), DColor(ground));
    DFrameRect(r);
    Rect inner = *r;
    DInsetRect(&inner, 2, 2);
    DFrameRect(&inner);
  } else {
    DrawBreakpointFrame(r);
  }
  return 1;
}

void FlashBreakpoint(OHeap bd, int32 obj) {
  if (!bd || !obj) return;
  // The earlier pair is put back afterwards, so a flash begun while another is being drawn does
  // not end the outer one. The object's next ordinary draw shows the frame in its own colour
  // again.
  const OHeap heap = gFlashHeap;
  const int32 prior = gFlashObj;
  gFlashHeap = bd;
  gFlashObj = obj;
  ObjSendDraw(bd, obj);
  gFlashHeap = heap;
  gFlashObj = prior;
}

// Chooses one glyph by rank, the first match winning; 0 means none. The first two need a caller
// that is highlighted or paused. With such a caller, a subVI that it holds and that is itself
// paused shows kGlyphHoldsSubVI, not kGlyphSubVIPaused.
int32 SubVINodeGlyph(UHandle callerVI, UHandle subVI, Bool32 holdsNow, Bool32 callerWaits, Bool32 panelWindow) {
  const uInt32 callerState = Rec(callerVI)->state;
  const bool watched = (callerState & (uInt32(kVIStateHighlight) | uInt32(kVIStatePaused))) != 0;
  if (watched && holdsNow) return kGlyphHoldsSubVI;
  if (watched && callerWaits) return kGlyphCallerWaits;
  if (IsPausedAtNode(subVI)) return kGlyphSubVIPaused;
  if ((Rec(subVI)->state & kVIStatePaused) && panelWindow) return kGlyphPausedWindow;
  const uInt32 s = RunState(subVI);
  if (s == viSuspend || s == viRetrying) return kGlyphSuspended;
  if (Rec(subVI)->flags & kVIFlagSuspendWhenCalled) return kGlyphSuspendWhenCalled;
  return 0;
}

int32 SubVINodeGlyphOf(OHeap bd, int32 node, UHandle subVI) {
  UHandle caller = kx::HeapVI(bd);
  if (!caller || !*caller || !subVI || !*subVI) return 0;
  // Whether the call that holds a non-reentrant subVI now, or a call waiting
  // to enter it, is this node's: the element of the caller's data space at
  // this node's debug index.
  DataSpace *from = DebugDS(caller), *ds = DSOf(Rec(subVI)->ds);
  const int32 index = NodeDebugIndex(bd, node);
  Bool32 holds = 0, waits = 0;
  if (from && ds && index >= 0) {
    // The holder and the wait queue are read under the subVI's lock, since calls enter and leave
    // while this runs. The lock is gone before the glyph is chosen.
    EntryLock lock(ds);
    const QElement *cur = ds->entry.curElem;
    holds = cur && cur->dsPtr == from && cur->currentNode == index;
    int32 guard = 0;  // a queue longer than every element there is is damaged
    for (const QElement *q = ds->entry.waitQ ? ds->entry.waitQ->head : nullptr; q && guard < 1 << 16;
         q = q->next, ++guard)
      if (q->dsPtr == from && q->currentNode == index) waits = 1;
  }
  OHeap fp = reinterpret_cast<OHeap>(Rec(subVI)->fpHeap);
  const Bool32 panelWindow = fp && *fp && kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootWindowWord) != 0;
  return SubVINodeGlyph(caller, subVI, holds, waits, panelWindow);
}

Bool32 DrawSubVINodeGlyph(const Rect *icon, int32 glyph) {
  // The test relies on the glyph numbers lying between kGlyphHoldsSubVI and kGlyphCallerWaits. The
  // 0 of SubVINodeGlyph falls outside and draws nothing.
  if (!icon || glyph < kGlyphHoldsSubVI || glyph > kGlyphCallerWaits || !MainResChain()) return 0;
  // The glyphs are icon families of the main resource file.
  ImageID image = 0;
  if (IGet(MainResChain(), kIconGroupImage, glyph, &image, 1) != mgNoErr || !image) return 0;
  const Rect src{0, 0, 32, 32};
  // The glyph covers 32 by 32 pixels from the icon's top left corner, whatever size the icon's
  // rectangle has.
  const Rect dst{icon->top, icon->left, int16(icon->top + 32), int16(icon->left + 32)};
  IDraw(image, &src, &dst, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  IRelease(image);
  return 1;
}

void BreakpointHitEvent(UHandle vi, int32 bits, int32 node, int32 mark) {
  if (!vi || !*vi) return;
  // Bits are 0 when plain single-stepping brought the element here: the VI's state is right
  // already. Any breakpoint bit turns the VI to paused and stepping, before its windows are
  // brought up.
  if (bits) SetVIPausedDefault(vi);
  if ((Rec(vi)->state & kVIStatePaused) && ExecNeighboursOf().unmodalVIWindowsOnce)
    ExecNeighboursOf().unmodalVIWindowsOnce();
  if (H().openPanel) H().openPanel(vi);
  DataSpace *ds = DebugDS(vi);
  OHeap bd = BD(vi);
  QElement *paused = PausedElement(ds);
  int32 obj = 0;
  // With mark set, the element now at the head of the step queue decides the node, since that is
  // the one the next step will move. Without it, or with an empty queue, the index from the event
  // is used.
  if (bd) obj = NodeFromDebugIndex(bd, mark && paused ? paused->currentNode : node);
  if ((obj || paused) && H().diagramToFront) H().diagramToFront(vi);
  if (obj && H().selectObject)
    H().selectObject(vi, obj);
  else
    InvalDiagram(vi);
  if (H().refreshStepButtons) H().refreshStepButtons(vi);
}

// ---- Highlighting ----

Bool32 ExecHiliteListHas(UHandle vi) {
  for (UHandle v = gHiliteHead; v; v = NextQVI(v))
    if (v == vi) return 1;
  return 0;
}

// A VI already on the list is left where it is. One whose diagram is not available cannot be shown
// or stepped by the user, so its waiting elements are released instead of being left parked.
void ExecAddHiliteVI(UHandle vi) {
  if (!vi || ExecHiliteListHas(vi)) return;
  if (H().diagramAvailable && !H().diagramAvailable(vi)) {
    StopStep(vi);
    return;
  }
  SetNextQVI(vi, gHiliteHead);
  gHiliteHead = vi;
  StartTimer();
}

void ExecRemoveHiliteVI(UHandle vi) {
  for (UHandle *p = &gHiliteHead; *p; p = reinterpret_cast<UHandle *>(&Rec(*p)->nextQVI)) {
    if (*p != vi) continue;
    *p = NextQVI(vi);
    SetNextQVI(vi, nullptr);
    break;
  }
  if (!gHiliteHead) KillTimer();
}

namespace {
// Does one piece of display work and returns true when there was some. It takes the oldest
// finished element off the hilite list, or else blinks the frame of the paused node while
// single-stepping. False tells the tick that a step may follow.
bool ExecShowHilite(UHandle vi) {
  DataSpace *ds = DebugDS(vi);
  if (!ds) return false;
  OHeap bd = BD(vi);
  QElement *done = nullptr;
  {
    EntryLock lock(ds);
    if ((done = ds->hiliteList)) {
      ds->hiliteList = done->hiliteLink;
      done->hiliteLink = nullptr;
    } else if ((Rec(vi)->state & kVIStateSingleStep) && PausedElement(ds)) {
      // The flag flips with each inversion of the frame and so records the present phase.
      // StopStepLocked and ExecStepOne reset it when the frame is redrawn.
      ds->debugFlags = int16(ds->debugFlags ^ kDSDebugBlink);
      int32 node = bd ? NodeFromDebugIndex(bd, PausedElement(ds)->currentNode) : 0;
      if (node && H().nodeFrameRect && H().invertFrame) {
        Bool32 border = 1;
        Rect r = H().nodeFrameRect(bd, node, &border);
        // A diagram with a breakpoint has its own frame drawn 2 pixels deep, so the blinking frame
        // moves inward by as much.
        if (DiagHasBreakpoint(bd)) DInsetRect(&r, 2, 2);
        H().invertFrame(bd, &r, border);
      }
      return true;
    } else {
      return false;
    }
  }
  // The values are drawn outside the lock: the animation sleeps between steps.
  int32 node = bd ? NodeFromDebugIndex(bd, done->lastNode) : 0;
  if (node && WindowOpen(vi)) ExecShowNodeValues(bd, node);
  return true;
}
}  // namespace

int32 ExecStepOne(UHandle vi) {
  DataSpace *ds = DebugDS(vi);
  if (!ds) return 0;
  QElement *qe = nullptr;
  {
    EntryLock lock(ds);
    // No step is taken while a finished element still waits to have its values shown; otherwise
    // the display would fall behind the run.
    if (!PausedElement(ds) || ds->hiliteList) return 0;
    qe = ExeQRemoveHead(ds->ssQ);
    if (!qe->currentNode && !qe->lastNode) Fail(__LINE__, "ExecStepOne: the element names no node");
    OHeap bd = BD(vi);
    if ((Rec(vi)->state & (kVIStateSingleStep | kVIStateHighlight)) && WindowOpen(vi) && bd) {
      InvalNodeFrame(bd, NodeFromDebugIndex(bd, qe->currentNode));
      ds->debugFlags = int16(ds->debugFlags & ~kDSDebugBlink);
      SetStateByte(ds, qe->currentNode, kHiliteExecuted);
      if (H().updateWindow) H().updateWindow(bd);
    }
  }
  // The element goes back to the run queue last, after its node has been read and redrawn: once
  // queued it may run at once and move on to another node.
  EnQRunQ(qe);
  return 1;
}

void ExecHiliteTick() {
  UHandle keep = nullptr, *tail = &keep;
  UHandle v = gHiliteHead;
  // The list is detached before the walk, so VIs added by the work below form a new list and are
  // joined to the kept ones at the end instead of disturbing the walk.
  gHiliteHead = nullptr;
  while (v) {
    UHandle next = NextQVI(v);
    SetNextQVI(v, nullptr);
    bool stays = false;
    // ExecStepOne runs when nothing was shown, so highlighting alternates: one tick draws the
    // values of a finished node, the next sends the element on. While single-stepping, the
    // blinking counts as shown, and the element waits for the user. A VI with neither bit, or
    // nothing left to do, drops off; Park's event brings it back.
    if (Rec(v)->state & (kVIStateSingleStep | kVIStateHighlight)) stays = ExecShowHilite(v) || ExecStepOne(v);
    if (stays) {
      *tail = v;
      tail = reinterpret_cast<UHandle *>(&Rec(v)->nextQVI);
    }
    v = next;
  }
  // VIs added while the tick ran come first.
  if (gHiliteHead) {
    UHandle last = gHiliteHead;
    while (NextQVI(last)) last = NextQVI(last);
    SetNextQVI(last, keep);
  } else {
    gHiliteHead = keep;
  }
  if (gHiliteHead) StartTimer();
}

void ExecEndHighlight(UHandle vi) {
  if (!(Rec(vi)->state & kVIStateHighlight)) return;
  DataSpace *ds = DebugDS(vi);
  // The state bit and the entry bits go off first, so that no element released below is put on the
  // hilite list again. If single-stepping is still on, the queue and the VI's place on the list
  // are kept.
  Rec(vi)->state &= ~kVIStateHighlight;
  SetNodeDebugFlags(ds, -1, kDbgHilite, 0);
  InvalDiagram(vi);
  if (!(Rec(vi)->state & kVIStateSingleStep)) {
    StopStep(vi);
    ExecRemoveHiliteVI(vi);
  }
  if (ds) {
    EntryLock lock(ds);
    // The links are cut one by one because ReleaseStepQueueLocked takes elements off this list
    // just while the highlight bit is set, and it is clear by now.
    while (QElement *h = ds->hiliteList) {
      ds->hiliteList = h->hiliteLink;
      h->hiliteLink = nullptr;
    }
  }
}

extern "C" void StopStep(UHandle vi) {
  DataSpace *ds = DebugDS(vi);
  if (!ds) return;
  EntryLock lock(ds);
  StopStepLocked(ds);
}

// Takes no lock: the caller holds the data space's entry lock. StopStep is the form for callers
// that do not. ExecReleaseStepQueue has the same condition and leaves the blink flag and the
// drawing alone.
void ExecStopStepQueue(DataSpace *ds) {
  if (ds && ds->vi) StopStepLocked(ds);
}

void ExecReleaseStepQueue(UHandle vi) {
  if (DataSpace *ds = DebugDS(vi)) ReleaseStepQueueLocked(ds);
}

// ---- Node values ----

std::string ExecValueBoxText(ConstTDPtr td, const void *value) {
  // An empty result means that no box is drawn: a null descriptor or value, an empty string, or a
  // type that has no short text.
  if (!td || !value) return {};
  td = TDStripNames(td);
  const int32 code = TDCode(td);
  char buf[64];
  auto cut = [](std::string s, size_t n) { return s.size() > n ? s.substr(0, n) : s; };
  switch (code) {
    case kTDBool:
      return *static_cast<const uInt8 *>(value) ? "T" : "F";
    case kTDString:
    case kTDByteStr37: {
      LStrHandle h = *static_cast<const LStrHandle *>(value);
      std::string s = h && *h ? std::string(reinterpret_cast<const char *>((*h)->str), size_t((*h)->cnt)) : "";
      // Text longer than ten characters keeps its first ten and a star: "ABCDEFGHIJKL" gives
      // "ABCDEFGHIJ*". A path below keeps its last ten behind a star, since its end tells files
      // apart.
      return s.size() <= 10 ? s : s.substr(0, 10) + "*";
    }
    case kTDPath: {
      Path p = *static_cast<const Path *>(value);
      uInt8 text[4 + 1024] = {};
      auto *ls = reinterpret_cast<LStrPtr>(text);
      if (!p || FPathToText(p, ls) != mgNoErr) return {};
      std::string s(reinterpret_cast<const char *>(ls->str), size_t(ls->cnt));
      return s.size() <= 10 ? s : "*" + s.substr(s.size() - 10);
    }
    case kTDArray: {
      const int32 n = TDCount(td);
      UHandle h = *static_cast<const UHandle *>(value);
      auto dim = [&](int32 i) -> long { return h && *h ? long(ArrDims(h)[i]) : 0L; };
      std::string s;
      // One to three dimensions are listed: sizes 3 and 4 give "#3x4". From four on the element
      // count is given, so 2, 3, 4 and 5 give "4D:120". A null handle counts as size 0 in every
      // dimension.
      if (n >= 1 && n <= 3) {
        std::snprintf(buf, sizeof buf, "#%ld", dim(0));
        s = buf;
        for (int32 i = 1; i < n; ++i) {
          std::snprintf(buf, sizeof buf, "x%ld", dim(i));
          s += buf;
        }
      } else if (n >= 4) {
        long count = 1;
        for (int32 i = 0; i < n; ++i) count *= dim(i);
        std::snprintf(buf, sizeof buf, "%ldD:%ld", long(n), count);
        s = buf;
      }
      return s;
    }
    case kTDEnum8:
    case kTDEnum16:
    case kTDEnum32: {
      uInt32 v = 0;
      if (code == kTDEnum8) v = *static_cast<const uInt8 *>(value);
      else if (code == kTDEnum16) v = *static_cast<const uInt16 *>(value);
      else std::memcpy(&v, value, 4);
      const int32 items = TDCount(td);
      // A value beyond the item names gives "?", which also keeps the walk below inside the
      // descriptor. The names start at byte 6, each with its length in front, so reaching name v
      // means stepping over v names.
      if (v >= uInt32(items)) return "?";
      const uInt8 *p = td + 6;
      for (uInt32 i = 0; i < v; ++i) p += 1 + p[0];
      return cut(std::string(reinterpret_cast<const char *>(p + 1), p[0]), 10);
    }
    case kTDExtKind: {
      if (kx::TDGet16(td + 4) != 1) {
        Fail(__LINE__, "value box: a variant of an unknown kind");
        return {};
      }
      char text[256] = {};
      if (H().variantText && H().variantText(value, text, sizeof text)) return text;
      return "Value cannot be displayed";
    }
    default:
      break;
  }
  if (code < 1 || code > 30 || !TDIsNumericCode(code)) return {};
  // The low four bits carry the representation, so codes above 15 share the cases of the plain
  // numbers. For a complex number just the first component is read.
  const int32 base = code & 0xF;
  if (base <= 8) {
    int64_t v = 0;
    switch (base) {
      case kTDI8: v = *static_cast<const int8 *>(value); break;
      case kTDI16: { int16 x; std::memcpy(&x, value, 2); v = x; break; }
      case kTDI32: { int32 x; std::memcpy(&x, value, 4); v = x; break; }
      case kTDI64: std::memcpy(&v, value, 8); break;
      case kTDU8: v = *static_cast<const uInt8 *>(value); break;
      case kTDU16: { uInt16 x; std::memcpy(&x, value, 2); v = x; break; }
      case kTDU32: { uInt32 x; std::memcpy(&x, value, 4); v = x; break; }
      case kTDU64: { uint64_t x; std::memcpy(&x, value, 8); v = int64_t(x); break; }
    }
    if (base == kTDU32) std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(uInt32(v)));
    else std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(int32(v)));
    return buf;
  }
  double d = 0;
  switch (base) {
    case kTDF32: case kTDCF32: { float x; std::memcpy(&x, value, 4); d = x; break; }
    case kTDF64: case kTDCF64: std::memcpy(&d, value, 8); break;
    case kTDExt: case kTDCExt: { long double x = 0; std::memcpy(&x, value, 10); d = double(x); break; }
    default: return {};
  }
  // Two decimals serve the middle range; others take an exponent. 1234.5 gives "1234.50", 0.005
  // gives "5.00e-03" and 0 gives "0.00e+00". The limits 0.01 and 100000 themselves stay in plain
  // form.
  const bool sci = d > 100000.0 || d < -100000.0 || (d > -0.01 && d < 0.01);
  std::snprintf(buf, sizeof buf, sci ? "%.2e" : "%.2f", d);
  return buf;
}

namespace {
// The value a wire carries in the data space, through its wire value
// table entry; null (with an assertion) when the wire has none usable.
const void *WireValue(DataSpace *ds, OHeap bd, int32 wire) {
  int32 index = H().wireValueIndex ? H().wireValueIndex(bd, wire) : -1;
  if (!ds->wireValueTable || index < 0 || index >= ds->wireValueCount) {
    Fail(__LINE__, "value box: the wire has no value entry");
    return nullptr;
  }
  uInt32 w;
  // Entries are 12 bytes apart and start with a word: the low 30 bits are an offset into the data
  // space, the top two say how the value lies there. 0x40000120 means that a pointer to the value
  // stands at offset 0x120; with top bits 0 the value itself does.
  std::memcpy(&w, static_cast<uInt8 *>(ds->wireValueTable) + 12 * index, 4);
  const uInt32 offset = w & 0x3FFFFFFF, mode = w & 0xC0000000;
  UPtr at = reinterpret_cast<UPtr>(ds) + offset;
  if (mode == 0) return at;
  if (mode == 0x40000000) return *reinterpret_cast<void **>(at);
  Fail(__LINE__, "value box: the wire's value is in no usable mode");
  return nullptr;
}

// The width of a value box's text in the application font; without fonts
// (nothing is drawn then) six pixels a character.
int32 TextWidth(const std::string &s) {
  const int32 w = TTextWidth(reinterpret_cast<const uInt8 *>(s.data()), int32(s.size()), gAppFont);
  return w > 0 ? w : int32(s.size()) * 6;
}
}  // namespace

void ExecDrawValueBox(Point at, const char *text, uInt32 colour) {
  const int32 n = int32(std::strlen(text));
  if (!n) return;
  const auto *bytes = reinterpret_cast<const uInt8 *>(text);
  Point size{0, 0};
  TTextSize(bytes, n, gAppFont, &size);
  // Left edge at the point, centred on it vertically, as large as the text.
  const int16 top = int16(at.v - size.v / 2);
  Rect box{top, at.h, int16(top + size.v), int16(at.h + size.h)};
  TBox(&box, kTEKindSingle, bytes, n, gAppFont, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  Rect frame = box;
  // The coloured frame lies one pixel outside the box, so that it does not cut into the text.
  DInsetRect(&frame, -1, -1);
  DSelectNormPen(colour, colour);
  DFrameRect(&frame);
}

void ExecShowNodeValues(OHeap bd, int32 node) {
  UHandle vi = kx::HeapVI(bd);
  DataSpace *ds = HeapGetCurrentDS(bd);
  if (!vi || !ds) return;
  int32 diagram = DiagramOf(bd, node), list = NodeList(bd, diagram);
  // The first node of a diagram marks a new pass through it. In a structure, the frame being run
  // is brought into view; on a diagram without an owner everything is redrawn, which clears the
  // boxes of the pass before.
  if (list && ObjListCount(bd, list) > 0 && ObjListEntry(bd, list, 0) == node) {
    int32 structure = H().diagramOwner ? H().diagramOwner(bd, diagram) : 0;
    if (structure) {
      InvalNodeFrame(bd, structure);
      if (H().setStructVisibleFrame) H().setStructVisibleFrame(bd, structure, diagram);
    } else if (H().invalRect) {
      H().invalRect(bd, nullptr);
    }
  }
  SetStateByte(ds, NodeDebugIndex(bd, node), 0);
  // hiliteAnimateWires (animate the data flow) and hiliteShowValues (show
  // the values); both on unless set.
  Bool32 animate = 1, values = 1;
  char key[128];
  ExecCfgKeyName(kCfgHiliteAnimateWires, key, sizeof key);
  if (key[0]) ExecReadBoolKey(key, &animate);
  ExecCfgKeyName(kCfgHiliteShowValues, key, sizeof key);
  if (key[0]) ExecReadBoolKey(key, &values);
  int32 wires[kMaxWires];
  const int32 n = OutputWires(bd, node, wires);
  auto width = [&](int32 w) { return H().wireWidth ? H().wireWidth(bd, w) : 1; };
  auto update = [&] {
    if (H().updateWindow) H().updateWindow(bd);
  };
  // With both options off the wires are just redrawn, and none of the values are looked up.
  if (!animate && !values) {
    for (int32 i = 0; i < n; ++i)
      if (H().wireInvalSegments) H().wireInvalSegments(bd, wires[i], width(wires[i]) + 2);
    update();
    return;
  }
  if (KindOf(bd, node) == kNodeTermRefresh && H().invalInputTerminals) H().invalInputTerminals(bd, node);
  std::vector<std::string> texts(static_cast<size_t>(n));
  std::vector<bool> drawn(static_cast<size_t>(n), false);
  if (values)
    for (int32 i = 0; i < n; ++i) {
      // The texts are all made before the first dot moves, so the boxes do not depend on how long
      // the animation takes. A wire without a usable value ends the display here.
      const void *v = WireValue(ds, bd, wires[i]);
      if (!v) return;
      texts[size_t(i)] = ExecValueBoxText(H().wireType ? H().wireType(bd, wires[i]) : nullptr, v);
    }
  auto at = [&](int32 w, int32 d, int32 mode) {
    return H().wirePointAtDistance ? H().wirePointAtDistance(bd, w, d, mode, width(w)) : 0;
  };
  // The dots travel 12 pixels a round on all wires together, and a round in which no wire reaches
  // that far is the last. Without the wirePointAtDistance hook that is the first round, which
  // still draws the boxes. The upper bound ends the loop if a hook never reports an end.
  for (int32 d = 0; d < 1 << 20; d += 12) {
    bool onSome = false;
    for (int32 i = 0; i < n; ++i) {
      if (d > 0) at(wires[i], d - 12, 0);
      onSome |= at(wires[i], d, 0) != 0;
    }
    update();
    for (int32 i = 0; i < n; ++i) {
      if (animate) {
        if (H().paintDot) H().paintDot(bd, wires[i], d, width(wires[i]));
        else at(wires[i], d, 2);
      }
      const std::string &t = texts[size_t(i)];
      if (!values || t.empty() || drawn[size_t(i)]) continue;
      const int32 reach = TextWidth(t) + 12 + width(wires[i]);
      // A box waits until the dot has passed the room it takes. A text 30 wide on a wire of width
      // 1 gives a reach of 43, so the box appears at d 48, the one multiple of 12 from 43 to 54.
      // On wires too short for that it appears in the last round.
      if ((d >= reach && d < reach + 12) || !onSome) {
        drawn[size_t(i)] = true;
        ConstTDPtr td = H().wireType ? H().wireType(bd, wires[i]) : nullptr;
        Point hot = H().wireHotPoint ? H().wireHotPoint(bd, wires[i]) : Point{0, 0};
        const uInt32 colour = uInt32(TypeCodeColor(td ? TDCode(td) : 0));
        if (H().drawValueBox)
          H().drawValueBox(bd, hot, t.c_str(), colour);
        else
          ExecDrawValueBox(hot, t.c_str(), colour);
      }
    }
    if (H().sleepMs) H().sleepMs(10);
    else kxplat::SleepMs(10);
    if (!onSome) break;
  }
}

// ---- Stepping ----

void SetBreakAndRun(UHandle vi, DataSpace *ds, int32 index) {
  // The mark must be in place before the VI is let go, because clearing the paused state releases
  // the waiting elements and one could run past the node. The data space may be that of a caller
  // of vi. Index 0 sets no mark and just runs on.
  if (index) SetNodeTmpBreak(ds, index);
  ClearVIPausedDefault(vi);
}

Bool32 IsPausedAtNode(UHandle vi) {
  if (!vi || !*vi) return 0;
  const uInt32 s = RunState(vi);
  const uInt32 st = Rec(vi)->state;
  // Both bits are needed: single-stepping can be on without a pause, and paused without step mode
  // leaves no element waiting on that account.
  return (s == viActive || s == viRetrying || s == kVIStateUndoneSuspend) && (st & kVIStateSingleStep) &&
                 (st & kVIStatePaused)
             ? 1
             : 0;
}

int32 PausedNode(DataSpace *ds) {
  QElement *qe = PausedElement(ds);
  return qe && ds->vi ? NodeFromDebugIndex(BD(ds->vi), qe->currentNode) : 0;
}

// The element that entered the data space belongs to the caller. If it is the data space's own
// goElement, the VI was started by itself and has no caller. On 0 the outputs are left as they
// were; without a parameter block the node is 0.
Bool32 FindCaller(DataSpace *ds, UHandle *vi, int32 *node) {
  QElement *c = ds ? ds->entry.curElem : nullptr;
  if (!c || c == &ds->goElement || !c->dsPtr) return 0;
  if (vi) *vi = c->dsPtr->vi;
  if (node) {
    int32 v = 0;
    if (c->parmPtr) std::memcpy(&v, c->parmPtr + kVIParamCallChainNode, 4);
    *node = v;
  }
  return 1;
}

Bool32 HasCaller(DataSpace *ds, UHandle *vi) { return FindCaller(ds, vi, nullptr); }

void StepOver(UHandle vi) {
  if (!IsPausedAtNode(vi)) return;
  DataSpace *ds = DebugDS(vi);
  OHeap bd = BD(vi);
  int32 node = PausedNode(ds);
  const int32 kind = KindOf(bd, node);
  // A structure runs through as a whole: the break is put on its own entry, which is tested when
  // the structure has finished, while the nodes inside run freely. Any other node except a formula
  // box is one step of the element.
  if (IsStructure(kind))
    SetBreakAndRun(vi, ds, NodeDebugIndex(bd, node));
  else if (kind == kNodeFormulaBox)
    StepOut(vi);
  else
    ExecStepOne(vi);
}

void StepInto(UHandle vi) {
  if (!IsPausedAtNode(vi)) return;
  DataSpace *ds = DebugDS(vi);
  OHeap bd = BD(vi);
  int32 node = PausedNode(ds);
  const int32 kind = KindOf(bd, node);
  if (kind == kNodeSubVI || kind == kNodeCallByRef) {
    // The callee is told to start paused before the element is released; afterwards the call might
    // already be under way.
    if (H().setCallStartPaused) H().setCallStartPaused(bd, node);
    ExecStepOne(vi);
  } else if (IsStructure(kind) || kind == kNodeFormulaBox) {
    ExecStepOne(vi);
  } else {
    WBeep();
  }
}

namespace {
// Where a step out breaks: the node after the paused one, the structure
// owning its diagram when it is the last, or the calling node.
bool StepOutTarget(UHandle vi, DataSpace **where, int32 *index) {
  DataSpace *ds = DebugDS(vi);
  OHeap bd = BD(vi);
  int32 node = PausedNode(ds);
  if (!node) return false;
  int32 diagram = DiagramOf(bd, node);
  if (!IsLastOfDiagram(bd, node)) {
    *where = ds;
    *index = NodeDebugIndex(bd, node) + 1;
    return true;
  }
  int32 structure = H().diagramOwner ? H().diagramOwner(bd, diagram) : 0;
  if (structure) {
    *where = ds;
    *index = NodeDebugIndex(bd, structure);
    return true;
  }
  UHandle caller = nullptr;
  int32 callNode = 0;
  QElement *c = ds->entry.curElem;
  if (FindCaller(ds, &caller, &callNode) && c && !(caller && Rec(caller)->viType == 8)) {
    *where = c->dsPtr;
    *index = callNode;
    return true;
  }
  return false;
}
}  // namespace

void StepOut(UHandle vi) {
  if (!IsPausedAtNode(vi)) return;
  DataSpace *where = nullptr;
  int32 index = 0;
  // Without a target, as on the last node of a top-level VI, nothing happens and the VI stays
  // paused.
  if (StepOutTarget(vi, &where, &index)) SetBreakAndRun(vi, where, index);
}

namespace {
// The fallback keeps menus and tips readable when the text list has no such entry.
std::string ListText(int32 list, int32 item, const char *fallback) {
  char text[256] = {};
  if (ExecListString(list, item, text, sizeof text)) return text;
  return fallback;
}
std::string VIName(UHandle vi) {
  const uInt8 *n = Rec(vi)->name;
  return std::string(reinterpret_cast<const char *>(n + 1), n[0]);
}

// One place a step out can run to: the data space and entry for the temporary break, and the name
// shown for it.
struct Level {
  DataSpace *ds;
  int32 index;
  std::string name;
};

// Lists the levels from the inside out: first the structures around the paused node, then the
// callers up to the top-level VI. The order is that of the menu, and DebugTipText names levels[0]
// as the nearest one.
std::vector<Level> EnclosingLevels(UHandle vi) {
  std::vector<Level> levels;
  DataSpace *ds = DebugDS(vi);
  OHeap bd = BD(vi);
  int32 node = PausedNode(ds);
  for (int32 d = DiagramOf(bd, node), guard = 0; d && guard < 64; ++guard) {
    int32 s = H().diagramOwner ? H().diagramOwner(bd, d) : 0;
    if (!s) break;
    const int32 kind = KindOf(bd, s);
    const int32 item = kind == kNodeSequence ? 3 : kind == kNodeSelect ? 1 : 2;
    // A structure's break lies in the data space being debugged; the caller levels below use the
    // caller's data space and the call node's index there.
    levels.push_back({ds, NodeDebugIndex(bd, s), ListText(11710, item, kind == kNodeSequence ? "Sequence" : "Structure")});
    d = DiagramOf(bd, s);
  }
  for (DataSpace *d = ds; d;) {
    UHandle caller = nullptr;
    int32 callNode = 0;
    QElement *c = d->entry.curElem;
    if (!FindCaller(d, &caller, &callNode) || !c) break;
    levels.push_back({c->dsPtr, callNode, VIName(caller)});
    d = c->dsPtr;
  }
  return levels;
}
}  // namespace

namespace {
// The id the debugger's pop-ups answer with; the menu lives only while it is
// tracked, so no other menu can be confused with it.
constexpr int32 kDebugPopUpMenuId = 1;
}  // namespace

// Returns the chosen position counted from 0, or -1 for no choice, an empty list or a failure. The
// menu numbers its items from 1, hence the + 1 on insertion and the - 1 on the answer.
int32 DebugPopUpMenu(const char *const *items, int32 count, Point at) {
  if (!items || count <= 0) return -1;
  static const uInt8 kEmpty[] = {0};
  Menu m = nullptr;
  if (MNewListMenu(&m, kEmpty, kDebugPopUpMenuId) != mgNoErr || !m) return -1;
  for (int32 i = 0; i < count; ++i) {
    uInt8 text[256];
    // The menu takes texts with the length in one byte, so longer ones are cut at 255; a null text
    // becomes an empty item.
    const size_t n = items[i] ? std::min<size_t>(std::strlen(items[i]), 255) : 0;
    text[0] = uInt8(n);
    if (n) std::memcpy(text + 1, items[i], n);
    if (MInsertItem(m, text, kEmpty, 0, nullptr, 0, -1, i + 1) != mgNoErr) {
      MDisposeMenu(m);
      return -1;
    }
  }
  int32 id = 0, item = 0;
  const int32 chosen = MPopUpMenuAt(m, at, &id, &item, 0, 0, 0) && id == kDebugPopUpMenuId ? item - 1 : -1;
  MDisposeMenu(m);
  return chosen >= 0 && chosen < count ? chosen : -1;
}

void StepOutToMenu(UHandle vi, Point at) {
  if (!IsPausedAtNode(vi)) return;
  std::vector<Level> levels = EnclosingLevels(vi);
  std::vector<const char *> items;
  // The pointers lead into the names held by levels, so levels must stay unchanged until the menu
  // has closed.
  for (const Level &l : levels) items.push_back(l.name.c_str());
  int32 chosen = DebugPopUpMenu(items.data(), int32(items.size()), at);
  if (chosen >= 0 && chosen < int32(levels.size())) SetBreakAndRun(vi, levels[size_t(chosen)].ds, levels[size_t(chosen)].index);
}

void CallChainMenu(UHandle vi, Point at) {
  std::vector<std::string> names;
  std::vector<std::pair<UHandle, int32>> targets;
  for (DataSpace *d = DebugDS(vi); d;) {
    UHandle caller = nullptr;
    int32 node = 0;
    QElement *c = d->entry.curElem;
    if (!FindCaller(d, &caller, &node) || !c) break;
    names.push_back("__" + VIName(caller));
    targets.push_back({caller, node});
    d = c->dsPtr;
  }
  // The pointers are collected after the last name has been added, because a growing vector moves
  // its strings and would leave earlier pointers dangling.
  std::vector<const char *> items;
  for (const std::string &s : names) items.push_back(s.c_str());
  int32 chosen = DebugPopUpMenu(items.data(), int32(items.size()), at);
  if (chosen < 0 || chosen >= int32(targets.size())) return;
  UHandle target = targets[size_t(chosen)].first;
  // FindCaller gave the call node as a debug index, which must be looked up in the caller's
  // diagram, not in that of vi.
  if (H().openCaller) H().openCaller(target, NodeFromDebugIndex(BD(target), targets[size_t(chosen)].second));
}

// ---- Queries ----

namespace {
bool PausedNodeIsLast(UHandle vi) {
  int32 node = PausedNode(DebugDS(vi));
  return node && IsLastOfDiagram(BD(vi), node);
}
}  // namespace

// Structures, formula boxes and calls by reference can be entered as they are. A subVI call also
// needs a known callee with the step-buttons bit set, and on the last node of a diagram the answer
// is 0.
Bool32 CanStepInto(UHandle vi) {
  if (!IsPausedAtNode(vi) || PausedNodeIsLast(vi)) return 0;
  OHeap bd = BD(vi);
  int32 node = PausedNode(DebugDS(vi));
  const int32 kind = KindOf(bd, node);
  if (IsStructure(kind) || kind == kNodeFormulaBox || kind == kNodeCallByRef) return 1;
  if (kind == kNodeSubVI) {
    UHandle callee = H().nodeCallee ? H().nodeCallee(bd, node) : nullptr;
    return callee && *callee && (Rec(callee)->state & kVIStateStepButtons) ? 1 : 0;
  }
  return 0;
}

Bool32 CanStep(UHandle vi) {
  const uInt32 s = RunState(vi);
  const bool ctlError = ExecNeighboursOf().panelCtlErrorFlag && ExecNeighboursOf().panelCtlErrorFlag(vi);
  // An idle or suspended VI can be started in single steps, unless a control of its panel is in
  // error.
  if ((s == viIdle || s == viSuspend) && !ctlError) return 1;
  return IsPausedAtNode(vi) && (Rec(vi)->state & kVIStateSingleStep) && !PausedNodeIsLast(vi) ? 1 : 0;
}

Bool32 CanStepOut(UHandle vi) {
  if (!IsPausedAtNode(vi) || (Rec(vi)->state & kVIStateStepButtons)) return 0;
  DataSpace *where = nullptr;
  int32 index = 0;
  return StepOutTarget(vi, &where, &index) ? 1 : 0;
}

Bool32 CanAbort(UHandle vi) {
  const uInt32 s = RunState(vi);
  if (s == viActive || s == viSuspend || s == viRetrying || s == kVIStateUndoneSuspend) return 1;
  // Two cases the run state alone does not show. A VI with the parallel flag counts by the data
  // space on its panel, and one that runs continuously can be idle for a moment between two runs,
  // when the user must still be able to end it.
  DataSpace *shown = ExecPanelDS(Rec(vi)->fpHeap);
  if ((Rec(vi)->flags & kVIFlagParallel) && shown && shown->runningFlag) return 1;
  if (shown && shown->dsHandle == Rec(vi)->ds && (Rec(vi)->state & kVIStateRunContinuously) &&
      (s == viIdle || s == viIdleReserved || s == viIdleRunningReserved))
    return 1;
  return 0;
}

int32 ExecButtonState(UHandle vi, int32 item) {
  constexpr int32 kEnabled = 0, kDisabled = 2;
  const bool stepButtons = (Rec(vi)->state & kVIStateStepButtons) != 0;
  switch (item) {
    case 2:
      return RunState(vi) == viSuspend && H().panelSuspendedFlag && H().panelSuspendedFlag(vi) ? kDisabled : kEnabled;
    case 3:
      return CanAbort(vi) ? kEnabled : kDisabled;
    case 6:
      return stepButtons && !CanStepInto(vi) ? kDisabled : kEnabled;
    case 7:
      return stepButtons && !CanStep(vi) ? kDisabled : kEnabled;
    case 8:
      return stepButtons && !CanStepOut(vi) ? kDisabled : kEnabled;
    default:
      return kEnabled;
  }
}

// Finds the data space of the top-level run that ds belongs to, by going from callee to caller;
// null when it is not running. The entry lock of ds itself is held during the climb.
DataSpace *ExecTopLevelDS(DataSpace *ds, Bool32 stopAtRetrying) {
  if (!ds) return nullptr;
  DataSpace *top = nullptr;
  {
    EntryLock lock(ds);
    if (!ds->runningFlag) {
      const uInt32 s = RunState(ds->vi);
      // Without the running flag there is no caller to climb to: ds is its own top level if its VI
      // is in an active state.
      if (s == viActive || s == viActiveReserved || s == viRetrying || s == viActiveRunningReserved) top = ds;
    } else {
      DataSpace *d = ds;
      for (int32 guard = 0; d && d->runningFlag && guard < 4096; ++guard) {
        QElement *c = d->entry.curElem;
        if (!c || !c->dsPtr) break;
        DataSpace *caller = c->dsPtr;
        // A top-level run was entered by its own goElement. For C called by B called by A, the
        // climb goes from C to B to A, and A's current element is A's goElement, so A is the
        // answer. A link without a running flag or element ends the climb with no answer.
        if (c == &caller->goElement || (stopAtRetrying && RunState(caller->vi) == viRetrying)) {
          top = caller;
          break;
        }
        d = caller;
      }
    }
  }
  // A VI that runs continuously still counts as its own top level in the gap between two runs, if
  // ds is the data space the VI record names.
  if (!top && (Rec(ds->vi)->state & kVIStateRunContinuously) && ds->dsHandle == Rec(ds->vi)->ds) top = ds;
  return top;
}

DataSpace *ExecRunningTopLevelDS() {
  ExecContext *c = ExecStarted() ? ExecCurrentContext() : nullptr;
  DataSpace *ds = c && c->current ? c->current->dsPtr : nullptr;
  return ds ? ExecTopLevelDS(ds, 0) : nullptr;
}

void DebugTipText(UHandle vi, int32 kind, std::string *text) {
  // Cleared first, so an unknown kind leaves an empty tip.
  text->clear();
  DataSpace *ds = DebugDS(vi);
  OHeap bd = BD(vi);
  const bool paused = IsPausedAtNode(vi);
  int32 node = paused ? PausedNode(ds) : 0;
  switch (kind) {
    case 11: {
      if (node && KindOf(bd, node) != kNodePlain) {
        // Both names start empty, so without the hook the tip is still a proper string.
        char k[128] = {}, l[128] = {};
        if (H().nodeNames) H().nodeNames(bd, node, k, l, sizeof k);
        *text = ListText(11720, 5, "Step into ") + k + " " + l;
      } else {
        *text = ListText(11720, paused ? 2 : 4, paused ? "Step over the node" : "Start single stepping");
        if (paused) *text += ListText(11720, 3, "");
      }
      return;
    }
    case 12: {
      if (!paused) {
        *text = ListText(11720, 1, "Start single stepping");
      } else if (IsStructure(KindOf(bd, node))) {
        *text = ListText(11720, 9, "Step over the structure") + ListText(11720, 10, "");
      } else {
        *text = ListText(11720, 2, "Step over the node") + ListText(11720, 3, "");
      }
      return;
    }
    case 13: {
      std::vector<Level> levels = paused ? EnclosingLevels(vi) : std::vector<Level>{};
      *text = ListText(11720, 6, "Step out of ") + (levels.empty() ? std::string() : levels[0].name) +
              ListText(11720, 7, "");
      return;
    }
    case 37: {
      // An abort ends the whole run, so the tip names the top-level VI, or a caller that is
      // retrying if one comes first. With neither, it names the VI itself.
      DataSpace *top = ds ? ExecTopLevelDS(ds, 1) : nullptr;
      *text = ListText(11720, 8, "Abort ") + VIName(top ? top->vi : vi);
      return;
    }
    default:
      return;
  }
}

// Makes the subVI's panel show the data of this very call, so that a panel opened from a running
// caller shows the right instance.
void ExecSyncSubPanelDS(OHeap heap, int32 node, UHandle subVI) {
  UHandle vi = kx::HeapVI(heap);
  if (!vi || !subVI || !*vi || !*subVI) return;
  // Both VIs must be out of the idle state, and a subVI with the run-mode bit keeps the data space
  // it shows.
  if (!RunState(subVI) || !RunState(vi) || (Rec(subVI)->state & kVIStateRunMode)) return;
  OHeap fp = reinterpret_cast<OHeap>(Rec(subVI)->fpHeap);
  if (!fp) {
    Fail(__LINE__, "ExecSyncSubPanelDS: the subVI has no panel heap");
    return;
  }
  DataSpace *target = DSOf(Rec(subVI)->ds);
  // The slot is an offset into the caller's data space where the handle of this call's clone lies;
  // 0 means that the call has none. Until the clone exists, the subVI's own data space remains the
  // target.
  const int32 slot = H().nodeCloneSlot ? H().nodeCloneSlot(heap, node) : 0;
  DataSpace *callerDS = HeapGetCurrentDS(heap);
  if (slot && callerDS) {
    UHandle clone = *reinterpret_cast<UHandle *>(reinterpret_cast<UPtr>(callerDS) + slot);
    if (clone && *clone) target = DSOf(clone);
  }
  DataSpace *shown = ExecPanelDS(fp);
  if (target && shown && shown != target) ExecSwitchPanelDS(fp, shown, target);
}

// ---- Events and hooks ----

void ExecDebugUserEvent(int32 code, const int32 *w, int32 count) {
  // The word counts match what SingleNodeExec and Park post: VI, bits, node and mark for a
  // breakpoint, the VI alone for highlighting. A shorter event or another code is ignored.
  if (code == kExecUEBreakpoint && count >= 4)
    BreakpointHitEvent(Ptr<uInt8 *>(w[0]), w[1], w[2], w[3]);
  else if (code == kExecUEHilite && count >= 1)
    ExecAddHiliteVI(Ptr<uInt8 *>(w[0]));
}

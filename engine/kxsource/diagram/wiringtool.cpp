// The wiring tool's gesture (kxwiringtool.h).
#include "kxwiringtool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kxclasses.h"
#include "kxdiagrecs.h"
#include "kxfixlinks.h"
#include "kxheapinval.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxsignal.h"
#include "kxundo.h"
#include "mgdebug.h"
#include "mgrect.h"
#include "winput.h"
#include "wiretbl.h"
#include "wport.h"

using namespace kx::bd;
using kx::wt::SamePoint;

namespace {

// Handed to WGetTrackEvent on each pass of the loop in WireFromTerminal. At 0 the loop also counts
// idle events, so that it can end by itself.
int32 gTrackTimeout = 100;

// The offset at counts bytes from the start of the object, not words; that is why the root's top
// word is asked for as 4 * kRootTopWord.
int32 &W(OHeap heap, int32 obj, int32 at) { return kx::OHeapWord(heap, obj + at); }
bool Live(OHeap heap, int32 obj, int32 size) { return obj && kx::ObjLive(heap, obj, size); }
bool IsStructure(int32 cls) {
  return cls == kClassForLoop || cls == kClassWhileLoop || cls == kClassSequence || cls == kClassSelect;
}
Point PointOf(int32 word) {
  Point p;
  std::memcpy(&p, &word, sizeof p);
  return p;
}
Point Sub(Point a, Point b) { return Point{int16(a.v - b.v), int16(a.h - b.h)}; }
bool WithinTwo(Point a, Point b) { return WireNear(a, b); }

// The diagram that holds a terminal's wire end: its owner's diagram (a
// structure's own terminals lie in the diagram that holds the structure).
int32 TermDiagram(OHeap heap, int32 term) {
  // The terminal itself must be live, as only its owner is tested. MakeTunnelForWire gives an
  // inner terminal a subdiagram's first node as owner and the outer one the structure, so this
  // tells the two sides of a tunnel apart; Cross depends on it.
  const int32 owner = kx::ObjRec<TerminalRec>(heap, term)->owner;
  return Live(heap, owner, 8) ? W(heap, owner, 4) : 0;
}

int32 SelfNodeOf(OHeap heap, int32 diagram) {
  return ObjListEntry(heap, kx::ObjRec<DiagramRec>(heap, diagram)->nodeList, 0);
}

// The top diagram's and a structure's changed bit.
void MarkChanged(OHeap heap, int32 obj) {
  const int32 top = W(heap, OHeapRoot(heap), 4 * kRootTopWord);
  for (int32 o : {obj, top})
    if (Live(heap, o, 4)) {
      // The back-up comes before the write so that undo brings back the old flags. When obj is
      // itself the top diagram it passes here twice, which sets the same bit again.
      kx::UndoBackupObj(heap, o);
      W(heap, o, 0) |= kDiagFlagWiringChanged;
    }
}

// A list held in a record field, grown through the undo layer.
MgErr Append(OHeap heap, int32 owner, int32 at, int32 item) {
  kx::UndoBackupObj(heap, owner);
  int32 list = W(heap, owner, at);
  if (!list) {
    list = kx::UndoNewObj(heap, 4, kClassList);
    if (!list) return mFullErr;
    // The count has to be 0 before the insert below, which would otherwise read whatever the new
    // object held.
    W(heap, list, 0) = 0;
  }
  // The position 0x7fffffff lies past any real count and so means the end. The insert takes the
  // address of list and may change the offset, so the field is written again afterwards.
  MgErr err = UndoListInsert(heap, &list, item, 0x7fffffff);
  W(heap, owner, at) = list;
  return err;
}

// Enters the new terminal in two lists, that of its owner and that of its dco, and gives 0 when
// either insert or the allocation fails.
int32 NewTerm(OHeap heap, int32 owner, int32 dco, int32 flags) {
  const int32 t = kx::UndoNewObj(heap, int32(sizeof(TerminalRec)), kClassTerminal);
  if (!t) return 0;
  // Fields not set below must read 0; Adopt, for one, takes a zero ownerSig to mean that the
  // terminal has no signal yet.
  std::memset(*heap + t, 0, sizeof(TerminalRec));
  TerminalRec *r = kx::ObjRec<TerminalRec>(heap, t);
  r->flags = flags;
  r->owner = owner;
  r->dco = dco;
  if (Append(heap, owner, offsetof(StandardNodeRec, termList), t) || Append(heap, dco, 8, t)) return 0;
  return t;
}

}  // namespace

void WireToolSetTrackTimeout(int32 ms) { gTrackTimeout = ms; }

// ---- Events and legs ----

int32 WireTrackEvent(const WEvent &e, Wind window, bool leftTarget, bool *verticalFirst, bool *orderSet) {
  // Sorts a raw event into one of the gesture's classes. The leg order is changed through the two
  // pointers, and such a key still returns kWireEvNone because no point is fixed by it.
  switch (e.kind) {
    case weMouseDown: {
      // Tested before the window's rectangle, so a press with this bit cancels wherever it lies.
      if (e.data[2] & 0x1) return kWireEvCancel;
      if (window) {
        Rect content{};
        WGetPortRect(window, &content);
        // A press outside the content finishes rather than cancels: the legs fixed so far go on to
        // Commit. With no window the test is left out.
        if (!DPtInRect(PointOf(e.data[0]), &content)) return kWireEvFinish;
      }
      return kWireEvClick;
    }
    case weMouseUp:
      // A release counts once the pointer has left the last fixed point. Without this, letting go
      // of the button right after a press would already fix a bend.
      return leftTarget ? kWireEvRelease : kWireEvNone;
    case weMouseMove:
    case weMouseIdle:
      return kWireEvNone;
    case weKey:
    case weKeyRepeat:
      // Space turns the stored order round and sets orderSet, after which WireLegOffset no longer
      // picks the order itself. Code 27 is Escape, which finishes and so keeps the fixed legs.
      if (e.data[3] == ' ') {
        *verticalFirst = !*verticalFirst;
        *orderSet = true;
      } else if (e.data[3] == 27) {
        return kWireEvFinish;
      }
      return kWireEvNone;
    default:
      return kWireEvFinish;
  }
}

// Gives 0, meaning no leg, when both distances are under 3: (v 2, h 2) gives none, (v 2, h 3)
// gives one. Unless the order was set by hand the longer direction goes first, so v 10, h 4 starts
// vertically; equal distances start horizontally.
int32 WireLegOffset(Point from, Point to, bool verticalFirst, bool orderSet) {
  const Point d = Sub(to, from);
  if (std::abs(d.v) < 3 && std::abs(d.h) < 3) return 0;
  const bool vf = orderSet ? verticalFirst : std::abs(d.h) < std::abs(d.v);
  return WirePathPack(d, vf);
}

// ---- Tunnels ----

Rect TunnelRectOnBorder(OHeap heap, int32 structure, Point p) {
  // Finds the content side nearest to p and lays a piece 8 long across the border there. With
  // bounds 0, 0, 100, 200 and content 8, 8, 92, 192 (top, left, bottom, right), p at v 50, h 190
  // has the distances 42, 182, 42, 2, so the right side wins and the result is 46, 192, 54, 200.
  const StructureNodeRec *s = kx::ObjRec<StructureNodeRec>(heap, structure);
  const Rect b = s->bounds, c = s->contRect;
  // Distances to the four sides of the content.
  const int32 d[4] = {std::abs(p.v - c.top), std::abs(p.h - c.left), std::abs(p.v - c.bottom),
                      std::abs(p.h - c.right)};
  // On a tie the first of the smallest wins, in the order top, left, bottom, right.
  const int side = int(std::min_element(d, d + 4) - d);
  // std::clamp needs lo <= hi, which fails when the content is shorter than 8; the piece then
  // starts at lo.
  auto clamp = [](int32 x, int32 lo, int32 hi) { return hi < lo ? lo : std::clamp(x, lo, hi); };
  Rect r{};
  if (side == 0 || side == 2) {
    const int16 left = int16(clamp(p.h - 4, c.left, c.right - 8));
    r = side == 0 ? Rect{b.top, left, c.top, int16(left + 8)} : Rect{c.bottom, left, b.bottom, int16(left + 8)};
  } else {
    const int16 top = int16(clamp(p.v - 4, c.top, c.bottom - 8));
    r = side == 1 ? Rect{top, b.left, int16(top + 8), c.left} : Rect{top, c.right, int16(top + 8), b.right};
  }
  return r;
}

// Builds the tunnel where the leg from p ends and returns its outer terminal, or 0 on failure.
// Callers reach the tunnel through that terminal's dco field and the inner terminals through the
// dco's list.
int32 MakeTunnelForWire(OHeap heap, int32 structure, Point p, int32 packedOffset) {
  if (!Live(heap, structure, int32(sizeof(StructureNodeRec)))) return 0;
  const int32 cls = OHeapObjClass(heap, structure);
  int32 tunnelCls = 0, size = int32(sizeof(BDDataControllerRec));
  switch (cls) {
    case kClassForLoop: case kClassWhileLoop:
      tunnelCls = kClassLoopTunnel;
      size = int32(sizeof(LoopTunnelRec));
      break;
    case kClassSequence:
      tunnelCls = kClassSequenceTunnel;
      break;
    case kClassSelect:
      tunnelCls = kClassSelectTunnel;
      break;
    default:
      DBAssert(__FILE__, __LINE__, "MakeTunnelForWire: not a structure with tunnels");
      return 0;
  }
  const int32 dco = kx::UndoNewObj(heap, size, tunnelCls);
  if (!dco) return 0;
  std::memset(*heap + dco, 0, size_t(size));
  // Init is sent only when the class's slot holds neither the error method nor the null method.
  // Owner, flags and bounds are set after it, so nothing it does can override them.
  if (!ObjSlotIsErrorMethod(tunnelCls, kMsgInit) && !ObjSlotIsNullMethod(tunnelCls, kMsgInit))
    ObjSendInit(heap, dco, 0, 0, 0);
  const bool loop = tunnelCls == kClassLoopTunnel;
  kx::ObjRec<DataControllerRec>(heap, dco)->owner = structure;
  if (loop && cls == kClassForLoop) kx::ObjRec<DataControllerRec>(heap, dco)->flags |= kTermFlagWiredTunnel;
  const Rect r = TunnelRectOnBorder(heap, structure, WirePathEnd(p, packedOffset));
  BDDataControllerRec *t = kx::ObjRec<BDDataControllerRec>(heap, dco);
  t->termBounds = r;
  // The hot point is the middle of the piece: for 46, 192, 54, 200 it is v 50, h 196. Cross ends
  // the leg there.
  t->termHotPoint = Point{int16((r.top + r.bottom) / 2), int16((r.left + r.right) / 2)};
  // One terminal per subdiagram, then the one outside.
  const int32 diagrams = kx::ObjRec<StructureNodeRec>(heap, structure)->diagramList;
  const int32 n = ObjListCount(heap, diagrams);
  int32 first = 0, last = 0;
  for (int32 i = 0; i < n; ++i) {
    // The first node in a subdiagram's list owns the inner terminal, which places the terminal in
    // that subdiagram.
    const int32 self = SelfNodeOf(heap, ObjListEntry(heap, diagrams, i));
    const int32 term = self ? NewTerm(heap, self, dco, cls == kClassSelect ? kTermFlagMultiFrame : 0) : 0;
    if (!term) return 0;
    if (!first) first = term;
  }
  const int32 outer = NewTerm(heap, structure, dco, kTermFlagBorder | (cls == kClassSelect ? kTermFlagMultiFrame : 0));
  if (!outer) return 0;
  last = outer;
  // For loops the first subdiagram's terminal and the outer one carry the flag; first stays 0 when
  // there is no subdiagram, hence the test.
  if (loop)
    for (int32 term : {first, last})
      if (term) kx::ObjRec<TerminalRec>(heap, term)->flags |= kTermFlagWiredTunnel;
  if (Append(heap, structure, offsetof(StructureNodeRec, tunnelList), dco)) return 0;
  if (loop && cls == kClassForLoop) {
    const int32 inner = kx::UndoNewObj(heap, int32(sizeof(InnerLoopTunnelRec)), kClassInnerLoopTunnel);
    if (!inner) return 0;
    std::memset(*heap + inner, 0, sizeof(InnerLoopTunnelRec));
    if (!ObjSlotIsErrorMethod(kClassInnerLoopTunnel, kMsgInit) &&
        !ObjSlotIsNullMethod(kClassInnerLoopTunnel, kMsgInit))
      ObjSendInit(heap, inner, 0, 0, 0);
    kx::ObjRec<InnerLoopTunnelRec>(heap, inner)->lpTunDCO = dco;
    // The inner object shares the tunnel's terminal list by offset. It is copied after the last
    // terminal was appended, since Append may store a different offset in the field.
    kx::ObjRec<InnerLoopTunnelRec>(heap, inner)->dco.termList = kx::ObjRec<DataControllerRec>(heap, dco)->termList;
    kx::ObjRec<LoopTunnelRec>(heap, dco)->innerLpTunDCO = inner;
  }
  MarkChanged(heap, structure);
  HeapInvalRect(heap, &r);
  return outer;
}

Point WireProjectOnSegment(OHeap heap, int32 signal, Point p) {
  // Picks the segment through seg, then holds p to it. For a segment from v 20, h 10 to v 20, h
  // 60, p at v 23, h 75 gives v 20, h 60. Min and max are needed because the ends may come in
  // either order.
  const int32 table = kx::ObjRec<SignalRec>(heap, signal)->wireTable;
  int32 seg = 0;
  SignalHitDistance(heap, table, 1, p, &seg);
  Point a, b;
  WTSegmentPoints(heap, table, seg, &a, &b);
  if (a.v == b.v) return Point{a.v, int16(std::clamp<int32>(p.h, std::min(a.h, b.h), std::max(a.h, b.h)))};
  return Point{int16(std::clamp<int32>(p.v, std::min(a.v, b.v), std::max(a.v, b.v))), a.h};
}

// ---- The gesture ----

namespace {

// The part of the new wire in one diagram: its legs and the terminals at
// its ends (0 for an end on a wire or loose).
struct Run {
  int32 diagram = 0;
  // Click sets either endTerm or endSignal when the wire ends; Cross sets endTerm to the tunnel
  // terminal on this run's side.
  int32 startTerm = 0, endTerm = 0, endSignal = 0;
  // Each leg is its start point and its packed offset. These are coordinates, not heap offsets, so
  // a compaction leaves them valid.
  std::vector<std::pair<Point, int32>> legs;
};

// The state shared by the event loop, Click, Hover and Cross. The last run is the one being drawn
// and cur is its fixed end; there is at least one run from before the loop starts.
struct Gesture {
  OHeap heap;
  Wind window;
  int32 start;
  std::vector<Run> runs;
  Point cur;
  // Where the last bend was clicked or released; a click close to it counts as the second of a
  // pair and finishes.
  Point lastClick;
  bool vf = false, orderSet = false, left = false;
  // Turned false when a crossing fails, so that the caller gets kWireNoMemory although the loop
  // ended as a cancel.
  bool memory = true;
};

// What lies at p in the diagram.
struct Target {
  // The kind decides what obj is: a terminal, a signal, or the structure being entered or left; it
  // stays 0 for kNone.
  enum Kind { kNone, kTerm, kWire, kEnter, kLeave } kind = kNone;
  int32 obj = 0;
};

// The order of the tests is the priority: leaving, terminals, entering, wires. The first match in
// list order wins within a step.
Target FindTarget(Gesture &g, int32 diagram, Point p) {
  OHeap heap = g.heap;
  const DiagramRec *d = kx::ObjRec<DiagramRec>(heap, diagram);
  // Leaving through the owning structure's border.
  if (const int32 owner = d->owner; Live(heap, owner, int32(sizeof(StructureNodeRec)))) {
    const Rect c = kx::ObjRec<StructureNodeRec>(heap, owner)->contRect;
    if (!DPtInRect(p, &c)) return {Target::kLeave, owner};
  }
  // Terminals of the diagram's nodes, then structures entered.
  const int32 nodes = d->nodeList;
  for (int32 i = 0, n = ObjListCount(heap, nodes); i < n; ++i) {
    const int32 node = ObjListEntry(heap, nodes, i);
    if (!Live(heap, node, int32(sizeof(StandardNodeRec)))) continue;
    const int32 terms = kx::ObjRec<StandardNodeRec>(heap, node)->termList;
    for (int32 k = 0, m = ObjListCount(heap, terms); k < m; ++k) {
      const int32 t = ObjListEntry(heap, terms, k);
      if (!Live(heap, t, int32(sizeof(TerminalRec)))) continue;
      const Point hp = WTTermHotPoint(heap, t);
      // A square of 3 to each side of the hot point, edges included.
      if (std::abs(hp.v - p.v) <= 3 && std::abs(hp.h - p.h) <= 3) return {Target::kTerm, t};
    }
  }
  // A second pass over the nodes, after all terminals were tried. A tunnel's hot point lies inside
  // its structure's bounds, so in a single pass a click on it could be taken as entering the
  // structure.
  for (int32 i = 0, n = ObjListCount(heap, nodes); i < n; ++i) {
    const int32 node = ObjListEntry(heap, nodes, i);
    if (!Live(heap, node, int32(sizeof(StructureNodeRec))) || !IsStructure(OHeapObjClass(heap, node))) continue;
    const Rect b = kx::ObjRec<StructureNodeRec>(heap, node)->bounds;
    if (DPtInRect(p, &b)) return {Target::kEnter, node};
  }
  if (const int32 s = FindSignalNear(heap, d->signalList, p)) return {Target::kWire, s};
  return {};
}

// A terminal whose owner takes no wires.
bool Refuses(OHeap heap, int32 term) {
  const int32 owner = kx::ObjRec<TerminalRec>(heap, term)->owner;
  return Live(heap, owner, 4) && (W(heap, owner, 0) & 0x1000);
}

// The gesture under way, whose offsets follow a compaction of its heap.
Gesture *gActive = nullptr;
void FixTrackOffsets(OHeap heap) {
  // The hook stays installed after a gesture, so it must do nothing when none is active or when
  // another heap is compacted. Offsets of 0 mean no object and are not forwarded.
  if (!gActive || gActive->heap != heap) return;
  kx::ForwardOffset(heap, gActive->start);
  for (Run &r : gActive->runs)
    for (int32 *o : {&r.diagram, &r.startTerm, &r.endTerm, &r.endSignal})
      if (*o) kx::ForwardOffset(heap, *o);
}

void AddLeg(Run &run, Point from, int32 packed) {
  if (packed) run.legs.push_back({from, packed});
}

// Crossing a border: a tunnel, the leg ends at it, the next run starts
// there in the diagram on the other side.
bool Cross(Gesture &g, int32 structure, Point p, bool entering) {
  // Makes the tunnel at the end of the leg towards p, then closes the current run at it and opens
  // the next one from its other side.
  const int32 outer = MakeTunnelForWire(g.heap, structure, g.cur, WireLegOffset(g.cur, p, g.vf, g.orderSet));
  if (!outer) return false;
  const int32 dco = kx::ObjRec<TerminalRec>(g.heap, outer)->dco;
  const Point hot = WTTermHotPoint(g.heap, outer);
  const StructureNodeRec *s = kx::ObjRec<StructureNodeRec>(g.heap, structure);
  // A negative visDiagram is taken as the first subdiagram.
  const int32 body = ObjListEntry(g.heap, s->diagramList, std::max<int32>(s->visDiagram, 0));
  int32 inner = 0;
  const int32 terms = kx::ObjRec<DataControllerRec>(g.heap, dco)->termList;
  for (int32 i = 0, n = ObjListCount(g.heap, terms); i < n; ++i) {
    const int32 t = ObjListEntry(g.heap, terms, i);
    if (TermDiagram(g.heap, t) == body) inner = t;
  }
  Run &run = g.runs.back();
  // The leg is worked out again, to the tunnel's hot point, because the piece was moved onto the
  // border and need not lie where the pointer was. The reference run is used up before push_back,
  // which may move the runs in memory.
  AddLeg(run, g.cur, WireLegOffset(g.cur, hot, g.vf, g.orderSet));
  run.endTerm = entering ? outer : inner;
  Run next;
  next.diagram = entering ? body : s->owner;
  next.startTerm = entering ? inner : outer;
  g.runs.push_back(next);
  g.cur = hot;
  // A point at -32768 in both directions, so that the next click is not paired with one made
  // before the crossing.
  g.lastClick = Point{int16(0x8000), int16(0x8000)};
  return true;
}

// Joins a terminal to a signal (undoable).
void Adopt(OHeap heap, int32 signal, int32 term) {
  if (!term) return;
  // A terminal that already has a live signal brings it in by a merge, and the list is left to
  // that. A signal that is no longer live is treated like none and overwritten.
  const int32 had = kx::ObjRec<TerminalRec>(heap, term)->ownerSig;
  if (had == signal) return;
  if (had && kx::ObjLive(heap, had, kSignalSize)) {
    SignalMerge(heap, signal, had);
    return;
  }
  int32 list = kx::ObjRec<SignalRec>(heap, signal)->termList;
  kx::UndoBackupObj(heap, signal);
  UndoListInsert(heap, &list, term, 0x7fffffff);
  kx::ObjRec<SignalRec>(heap, signal)->termList = list;
  kx::UndoBackupObj(heap, term);
  kx::ObjRec<TerminalRec>(heap, term)->ownerSig = signal;
}

void MarkTermJoint(OHeap heap, int32 signal, int32 term) {
  if (!term) return;
  // The table is read from the signal passed in, so this must be called with the signal that
  // remains after the merges. A terminal without a joint gives 0 and is passed over.
  const int32 t = kx::ObjRec<SignalRec>(heap, signal)->wireTable;
  if (const int32 j = WTTermJoint(heap, t, term)) WTJoint(heap, t, j)->flags |= kJInTerm;
}

// The wire made: one signal per run.
bool Commit(Gesture &g) {
  OHeap heap = g.heap;
  for (Run &run : g.runs) {
    // A run without legs or an end made nothing, as when the gesture finishes straight after a
    // crossing. An end terminal alone is enough to keep the run, since two terminals may meet
    // without a leg.
    if (run.legs.empty() && !run.endSignal && !run.endTerm) continue;
    const int32 s = NewSignalInDiagram(heap, run.diagram);
    if (!s) return false;
    // The path goes in before the terminals are joined, while s is sure to be the new signal.
    for (const auto &[from, packed] : run.legs)
      if (!SignalAddWirePath(heap, s, from, packed)) return false;
    Adopt(heap, s, run.startTerm);
    Adopt(heap, s, run.endTerm);
    int32 live = s;
    // The terminals may have merged the new signal into theirs.
    if (!kx::ObjLive(heap, live, kSignalSize) || OHeapObjClass(heap, live) != kClassSignal)
      live = kx::ObjRec<TerminalRec>(heap, run.startTerm)->ownerSig;
    if (run.endSignal && kx::ObjLive(heap, run.endSignal, kSignalSize)) {
      // live then follows to the signal the wire ended on, so that the marking and the clean-up
      // below work on the joined table.
      SignalMerge(heap, run.endSignal, live);
      live = run.endSignal;
    }
    MarkTermJoint(heap, live, run.startTerm);
    MarkTermJoint(heap, live, run.endTerm);
    SignalCleanUpGeometry(heap, live);
  }
  if (UHandle vi = kx::HeapVI(heap)) kx::VIDocMod(vi, 0x48000000);
  return true;
}

// A click or release at p: the result class after it (finish, go on).
int32 Click(Gesture &g, Point p, int32 evClass) {
  Run &run = g.runs.back();
  const int32 packed = WireLegOffset(g.cur, p, g.vf, g.orderSet);
  // Targets are looked up at the end of the leg, not at the raw pointer; with no leg that is the
  // last fixed point.
  const Point end = packed ? WirePathEnd(g.cur, packed) : g.cur;
  // A release fixes a bend only after a drag away from the last point.
  if (evClass == kWireEvRelease && !packed) return kWireEvNone;
  const Target t = FindTarget(g, run.diagram, end);
  switch (t.kind) {
    case Target::kTerm:
      // The wire cannot end on its own start. A second click there finishes; otherwise it is
      // handled as a bend below.
      if (t.obj == run.startTerm || t.obj == g.start) {
        if (evClass == kWireEvClick && WithinTwo(p, g.lastClick)) return kWireEvFinish;
        break;
      }
      if (evClass != kWireEvClick) return kWireEvNone;
      if (Refuses(g.heap, t.obj)) {
        WireErrorBeep(g.heap, t.obj);
        return kWireEvNone;
      }
      // The hit may be up to 3 off, so the last leg is worked out again to the hot point itself:
      // for one at v 50, h 100 and a hit at v 52, h 98 the wire still ends at 50, 100.
      AddLeg(run, g.cur, WireLegOffset(g.cur, WTTermHotPoint(g.heap, t.obj), g.vf, g.orderSet));
      run.endTerm = t.obj;
      return kWireEvFinish;
    case Target::kWire:
      if (evClass != kWireEvClick) return kWireEvNone;
      if (WithinTwo(p, g.lastClick) && g.runs.size() == 1) return kWireEvFinish;
      // A click on the start terminal's own signal before any leg exists would join the wire to
      // itself, so it is ignored.
      if (t.obj == kx::ObjRec<TerminalRec>(g.heap, g.start)->ownerSig && g.runs.size() == 1 && run.legs.empty())
        return kWireEvNone;
      {
        const Point on = WireProjectOnSegment(g.heap, t.obj, end);
        AddLeg(run, g.cur, WireLegOffset(g.cur, on, g.vf, g.orderSet));
        run.endSignal = t.obj;
        ClearHotWire();
      }
      return kWireEvFinish;
    case Target::kEnter:
    case Target::kLeave:
      if (evClass != kWireEvClick) return kWireEvNone;
      if (!Cross(g, t.obj, end, t.kind == Target::kEnter)) {
        g.memory = false;
        return kWireEvCancel;
      }
      return kWireEvNone;
    case Target::kNone:
      break;
  }
  // The second click ends the wire loose and adds no leg. This holds in the first run; once a
  // border was crossed the click falls through to the bend.
  if (evClass == kWireEvClick && WithinTwo(p, g.lastClick) && g.runs.size() == 1) return kWireEvFinish;
  if (!packed) return kWireEvNone;
  AddLeg(run, g.cur, packed);
  g.cur = end;
  g.lastClick = p;
  // Cleared so that the release belonging to this click does nothing until Hover sees the pointer
  // move away again.
  g.left = false;
  return kWireEvNone;
}

// Works out the same end and target as Click, so the object that lights up is the one a click
// would take. It sets left, which lets a later release fix a bend.
void Hover(Gesture &g, Point p) {
  const Run &run = g.runs.back();
  const int32 packed = WireLegOffset(g.cur, p, g.vf, g.orderSet);
  const Point end = packed ? WirePathEnd(g.cur, packed) : g.cur;
  const Target t = FindTarget(g, run.diagram, end);
  if (t.kind == Target::kTerm || t.kind == Target::kWire) {
    if (t.obj != g.start) g.left = true;
    ObjSendHotWire(g.heap, t.obj, 1);
  } else {
    if (packed) g.left = true;
    ClearHotWire();
  }
}

}  // namespace

int32 WireFromTerminal(OHeap heap, int32 terminal, Wind window) {
  if (!heap || !Live(heap, terminal, int32(sizeof(TerminalRec)))) return kWireCancelled;
  const int32 diagram = TermDiagram(heap, terminal);
  if (!Live(heap, diagram, int32(sizeof(DiagramRec))) || OHeapObjClass(heap, diagram) != kClassDiagram)
    return kWireCancelled;
  Gesture g{heap, window, terminal, {}, WTTermHotPoint(heap, terminal), {}};
  // A first click close to the start therefore already counts as a second one and finishes with
  // nothing drawn.
  g.lastClick = g.cur;
  Run first;
  first.diagram = diagram;
  first.startTerm = terminal;
  g.runs.push_back(first);
  Wind saved = nullptr;
  if (window) WSetup(window, &saved);
  // Points at a local, so it must be cleared before the return. It is set before the loop because
  // the calls made there may compact the heap.
  gActive = &g;
  ObjNeighbourHooks().holders[kHolderWireTrack] = FixTrackOffsets;
  WStartTrack();
  int32 result = kWireEvNone;
  int32 idle = 0;
  while (result != kWireEvFinish && result != kWireEvCancel) {
    WEvent e{};
    WGetTrackEvent(&e, gTrackTimeout);
    if (e.kind == weTrackEnded) {
      result = kWireEvCancel;
      break;
    }
    // Without waiting, a script that ran out ends the gesture.
    if (e.kind == weMouseIdle && gTrackTimeout == 0 && ++idle > 10000) {
      // The count runs over the whole gesture and is not reset by other events, so the 10001st
      // idle event ends it.
      result = kWireEvCancel;
      break;
    }
    const Point p = PointOf(e.data[0]);
    const int32 ev = WireTrackEvent(e, window, g.left, &g.vf, &g.orderSet);
    switch (ev) {
      case kWireEvClick:
      case kWireEvRelease:
        result = Click(g, p, ev);
        break;
      case kWireEvNone:
        if (e.kind == weMouseMove) Hover(g, p);
        break;
      default:
        result = ev;
        break;
    }
  }
  WEndTrack();
  gActive = nullptr;
  if (window) WRestore(saved);
  ClearHotWire();
  // Tested before the cancel, because a failed crossing also ends the loop with kWireEvCancel.
  if (!g.memory) return kWireNoMemory;
  if (result == kWireEvCancel) return kWireCancelled;
  return Commit(g) ? kWireDone : kWireNoMemory;
}

// Terminal directions, wire resolution, the cycle search and the input
// counts of a block diagram (kxtermdirs.h).
//
// Diagrams come from VI files: every offset read on the way is checked
// before it is followed, and the searches keep their own stacks so that a
// long chain of nodes cannot exhaust the machine stack.
#include "kxtermdirs.h"

#include <algorithm>
#include <vector>

#include "diagcheck.h"
#include "kxclasses.h"
#include "kxdiagrecs.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxparts.h"
#include "kxtypemgr.h"
#include "kxundo.h"
#include "kxwirestyle.h"
#include "kxwiretable.h"
#include "mgdebug.h"
#include "mgerrors.h"

using namespace kx::bd;

namespace {

// Diagrams nest through their structures; a damaged heap may nest one in
// itself, so the pass over them stops as deep as the other walks do.
struct FixWalk;
using FixDepth = diagcheck::WalkDepth<FixWalk>;
// The diagrams the pass has visited: a damaged heap may also list one
// diagram under several structures, and each is fixed once.
thread_local std::vector<int32> tFixSeen;

int32 &W(OHeap h, int32 o, int32 off) { return kx::OHeapWord(h, o + off); }
bool Fits(OHeap h, int32 o, int32 n) { return kx::ObjBodyFits(h, o, n); }

constexpr int32 kTermSize = int32(sizeof(TerminalRec));
constexpr int32 kNodeSize = int32(sizeof(StandardNodeRec));
constexpr int32 kSigSize = int32(sizeof(SignalRec));
constexpr int32 kDiagSize = int32(sizeof(DiagramRec));
constexpr int32 kDCOSize = int32(sizeof(DataControllerRec));

// The number of entries of a list that lie inside its block; 0 for no list.
int32 Count(OHeap h, int32 list) {
  if (!list || !Fits(h, list, 4)) return 0;
  const int32 n = W(h, list, 0);
  if (n <= 0) return 0;
  // The block's size word may itself be damaged: the entries must also lie
  // inside the heap.
  return n <= (GetOHeapObjSize(h, list) - 4) / 4 && Fits(h, list, 4 + 4 * n) ? n : 0;
}
int32 Entry(OHeap h, int32 list, int32 i) { return W(h, list, 4 + 4 * i); }

bool IsA(OHeap h, int32 o, int32 cls, int32 size) { return Fits(h, o, size) && ObjIsA(h, o, cls); }
bool IsClass(OHeap h, int32 o, int32 cls) { return OHeapObjClass(h, o) == cls; }

bool UndoStepInProgress(OHeap h) {
  const int32 root = OHeapRoot(h);
  return root && Fits(h, root, 4 * (kRootBkupStateWord + 1)) && (W(h, root, 4 * kRootBkupStateWord) & kBkupStateStep);
}

void Redraw(OHeap h, int32 o) { ObjSendInvalIfUnderstood(h, o); }

// Objects a list or field of a damaged file names are asked only when
// their class understands the question.
bool IsTerm(OHeap h, int32 t) { return IsA(h, t, kClassTerminal, kTermSize); }
bool IsDCO(OHeap h, int32 d) { return IsA(h, d, kClassDataController, kDCOSize); }
int32 AskTerm(OHeap h, int32 t, int32 request) { return IsTerm(h, t) ? ObjSendGetTermDir(h, t, request) : kDirNone; }

int32 Swap12(int32 d) { return d == 1 ? 2 : d == 2 ? 1 : d; }

int32 WireOf(OHeap h, int32 term) {
  if (!Fits(h, term, kTermSize)) return 0;
  const int32 s = kx::ObjRec<TerminalRec>(h, term)->ownerSig;
  // Nothing derives from Signal: its class word decides.
  return s && Fits(h, s, kSigSize) && IsClass(h, s, kClassSignal) ? s : 0;
}
int16 &State(OHeap h, int32 s) { return kx::ObjRec<SignalRec>(h, s)->state; }
int32 NodeOfTerm(OHeap h, int32 term) { return Fits(h, term, kTermSize) ? kx::ObjRec<TerminalRec>(h, term)->owner : 0; }

// ---- GetTermDir (slot 37) ----

int32 DCOGetTermDir(OHeap h, int32 dco, ObjArg, ObjArg, ObjArg) {
  if (IsClass(h, dco, kClassInnerLoopTunnel)) DBAssert(__FILE__, __LINE__, "GetTermDir sent to an Inner Loop Tunnel");
  return (W(h, dco, 0) & kDCOFlagIndicator) ? kDirSource : kDirSink;
}

int32 TermGetTermDir(OHeap h, int32 term, ObjArg request, ObjArg, ObjArg) {
  const bool inverted = W(h, term, 0) & kTermFlagInverted;
  OHeap dh = nullptr;
  int32 dco = 0;
  GetTermDataController(h, term, &dh, &dco);
  int32 dir = kDirNone;
  // A terminal that names an Inner Loop Tunnel comes only from a damaged
  // file: the tunnel is never asked, the terminal reports no direction.
  if (dh && dco && IsDCO(dh, dco) && !IsClass(dh, dco, kClassInnerLoopTunnel))
    dir = ObjSendGetTermDir(dh, dco, inverted ? Swap12(request.Int()) : request.Int());
  if (inverted) dir = Swap12(dir);
  if (!WireOf(h, term)) dir = dir == kDirSource ? kDirConflict : dir == kDirSink ? kDirNone : dir;
  return dir;
}

// A tunnel's terminals: the last is the outer one, the others the inner
// ones, one per sub-diagram.
struct TunnelTerms {
  int32 list = 0, count = 0;
};
TunnelTerms TermsOf(OHeap h, int32 tunnel) {
  const int32 list = W(h, tunnel, offsetof(DataControllerRec, termList));
  return {list, Count(h, list)};
}

// FixDirections mode 1 on the wires a tunnel just decided. A chain of
// structures passes the resolution on from wire to tunnel to wire; past a
// modest depth the wires wait in a queue that the outermost call drains,
// so the chain's length never reaches the machine stack.
struct ResolveQueue {
  int32 depth = 0;
  std::vector<int32> pending;
};
thread_local ResolveQueue tResolve;
constexpr int32 kResolveDepth = 64;

void ResolveWire(OHeap h, int32 wire) {
  if (!wire) return;
  if (tResolve.depth >= kResolveDepth) {
    tResolve.pending.push_back(wire);
    return;
  }
  const bool outermost = tResolve.depth == 0;
  ++tResolve.depth;
  ObjSendFixDirections(h, wire, kFixDirResolve);
  while (outermost && !tResolve.pending.empty()) {
    const int32 next = tResolve.pending.back();
    tResolve.pending.pop_back();
    if (IsA(h, next, kClassSignal, kSigSize)) ObjSendFixDirections(h, next, kFixDirResolve);
  }
  --tResolve.depth;
}

int32 TunnelGetTermDir(OHeap h, int32 tunnel, ObjArg request, ObjArg, ObjArg) {
  auto flags = [&]() -> int32 & { return W(h, tunnel, 0); };
  const TunnelTerms t = TermsOf(h, tunnel);
  const int32 outer = t.count ? Entry(h, t.list, t.count - 1) : 0;
  switch (request.Int()) {
    case kDirReset:
      flags() = (flags() & ~kTunnelFlagConflict) | kTunnelFlagUndetermined;
      if (IsClass(h, tunnel, kClassLoopTunnel) && Fits(h, tunnel, int32(sizeof(LoopTunnelRec)))) {
        const int32 inner = kx::ObjRec<LoopTunnelRec>(h, tunnel)->innerLpTunDCO;
        if (inner && Fits(h, inner, kDCOSize)) W(h, inner, 0) &= ~kDCOFlagIndicator;
      }
      break;
    case kDirOuterDrives:
      if (flags() & kTunnelFlagUndetermined) {
        flags() = (flags() & ~kTunnelFlagUndetermined) | kTunnelFlagOut;
        ResolveWire(h, WireOf(h, outer));
      } else if (!(flags() & kTunnelFlagOut)) {
        flags() |= kTunnelFlagConflict;
        if (const int32 w = WireOf(h, outer)) State(h, w) |= kWireSeveral;
      }
      break;
    case kDirOuterDriven:
      if (flags() & kTunnelFlagUndetermined) {
        flags() &= ~(kTunnelFlagUndetermined | kTunnelFlagOut);
        for (int32 i = 0; i + 1 < t.count; ++i) ResolveWire(h, WireOf(h, Entry(h, t.list, i)));
      } else if (flags() & kTunnelFlagOut) {
        flags() |= kTunnelFlagConflict;
        for (int32 i = 0; i + 1 < t.count; ++i)
          if (const int32 w = WireOf(h, Entry(h, t.list, i))) State(h, w) |= kWireSeveral;
      }
      break;
    case kDirMarkConflict:
      flags() = (flags() | kTunnelFlagConflict) & ~kTunnelFlagUndetermined;
      break;
    default:
      break;
  }
  const int32 f = flags();
  if (f & kTunnelFlagConflict) return kDirConflict;
  if (f & kTunnelFlagUndetermined) return kDirNone;
  return (f & kTunnelFlagOut) ? kDirSource : kDirSink;
}

// ---- FixDirections (slot 39) ----

int32 SignalFixDirections(OHeap h, int32 s, ObjArg mode, ObjArg) {
  const int32 kept = State(h, s) & kWireKept;
  if (mode.Int() == kFixDirReset) {
    State(h, s) = int16(kWireUnresolved | kept);
    return 0;
  }
  if ((State(h, s) & ~kWireKept) != kWireUnresolved) return 0;
  const int32 list = kx::ObjRec<SignalRec>(h, s)->termList;
  const int32 n = Count(h, list);
  int32 src = -1;
  for (int32 i = 0; i < n && src < 0; ++i) {
    const int32 t = Entry(h, list, i);
    if (AskTerm(h, t, kDirAsk) & 1) src = i;
  }
  if (src < 0) return 0;
  if (src != 0) {
    auto *inval = WireHooks().probeInvalMarker;
    if (inval) inval(h, s);
    std::swap(W(h, list, 4), W(h, list, 4 + 4 * src));
    if (inval) inval(h, s);
  }
  State(h, s) = int16(kWireResolved | kept);
  const int32 head = Entry(h, list, 0);
  for (int32 i = 1; i < Count(h, list); ++i) {
    const int32 t = Entry(h, list, i);
    if (!Fits(h, t, kTermSize)) continue;
    if (AskTerm(h, t, kDirOuterDriven) & 1) {
      State(h, s) |= kWireSeveral;
      AskTerm(h, head, kDirOuterDriven);
    }
  }
  return 0;
}

// A Sequence's locals: the first frame whose terminal is wired writes the
// local; its terminal and those of the frames before it report the
// opposite of the local's direction, the later frames read it.
int32 FixSequenceLocals(OHeap h, int32 seq) {
  if (!Fits(h, seq, int32(sizeof(SequenceRec)))) return 0;
  const int32 locals = kx::ObjRec<SequenceRec>(h, seq)->seqLocDCOList;
  int32 result = 0;
  for (int32 i = 0; i < Count(h, locals); ++i) {
    const int32 local = Entry(h, locals, i);
    if (!IsA(h, local, kClassSequenceLocal, int32(sizeof(SequenceLocalRec)))) continue;
    const int32 terms = W(h, local, offsetof(DataControllerRec, termList));
    int32 writer = -1;
    for (int32 k = 0; k < Count(h, terms); ++k) {
      const int32 t = Entry(h, terms, k);
      if (!Fits(h, t, kTermSize)) continue;
      if (writer < 0) {
        W(h, t, 0) |= kTermFlagInverted;
        if (WireOf(h, t)) writer = k;
      } else {
        W(h, t, 0) &= ~kTermFlagInverted;
      }
    }
    if (kx::ObjRec<SequenceLocalRec>(h, local)->writer != writer) {
      kx::ObjRec<SequenceLocalRec>(h, local)->writer = int16(writer);
      Redraw(h, local);
    }
    if (writer < 0 && !UndoStepInProgress(h)) {
      const TypeID id = kx::ObjRec<DataControllerRec>(h, local)->typeDesc;
      if (id && TMSetSimpleType(h, id, kTDVoid) != mgNoErr) result = 2;
    }
  }
  return result;
}

int32 StructFixDirections(OHeap h, int32 node, ObjArg mode, ObjArg) {
  if (!Fits(h, node, int32(sizeof(StructureNodeRec)))) return 0;
  int32 result = 0;
  if (mode.Int() == kFixDirReset) {
    if (IsClass(h, node, kClassSequence)) result = FixSequenceLocals(h, node);
    const int32 tunnels = kx::ObjRec<StructureNodeRec>(h, node)->tunnelList;
    for (int32 i = 0; i < Count(h, tunnels); ++i) {
      const int32 t = Entry(h, tunnels, i);
      if (IsDCO(h, t) && !IsClass(h, t, kClassInnerLoopTunnel)) ObjSendGetTermDir(h, t, kDirReset);
    }
  }
  const int32 diagrams = kx::ObjRec<StructureNodeRec>(h, node)->diagramList;
  for (int32 i = 0; i < Count(h, diagrams); ++i) {
    const int32 d = Entry(h, diagrams, i);
    if (IsA(h, d, kClassDiagram, kDiagSize)) result |= ObjSendFixDirections(h, d, mode);
  }
  return result;
}

int32 DiagramFixDirections(OHeap h, int32 d, ObjArg mode, ObjArg) {
  FixDepth depth;
  if (depth.TooDeep()) return 0;
  if (FixDepth::depth == 1) tFixSeen.clear();
  if (std::find(tFixSeen.begin(), tFixSeen.end(), d) != tFixSeen.end()) return 0;
  tFixSeen.push_back(d);
  int32 result = 0;
  const int32 signals = kx::ObjRec<DiagramRec>(h, d)->signalList;
  for (int32 i = 0; i < Count(h, signals); ++i) {
    const int32 s = Entry(h, signals, i);
    if (IsA(h, s, kClassSignal, kSigSize)) ObjSendFixDirections(h, s, mode);
  }
  const int32 nodes = kx::ObjRec<DiagramRec>(h, d)->nodeList;
  for (int32 i = 0; i < Count(h, nodes); ++i) {
    const int32 n = Entry(h, nodes, i);
    if (IsA(h, n, kClassStandardNode, kNodeSize)) result |= ObjSendFixDirections(h, n, mode);
  }
  if (mode.Int() != kFixDirReset) return result;
  // A constant whose display object no longer fits its type is marked bad.
  const int32 zList = kx::ObjRec<DiagramRec>(h, d)->zPlaneList;
  for (int32 i = 0; i < Count(h, zList); ++i) {
    const int32 t = Entry(h, zList, i);
    if (!IsA(h, t, kClassTerminal, kTermSize) || IsClass(h, t, kClassFPTerminal)) continue;
    const int32 c = kx::ObjRec<TerminalRec>(h, t)->dco;
    if (!IsA(h, c, kClassBDConstant, int32(sizeof(BDConstantRec)))) continue;
    const int32 ddo = kx::ObjRec<BDConstantRec>(h, c)->ddo;
    const bool bad = ddo && Fits(h, ddo, 4) && !ObjSlotIsErrorMethod(OHeapObjClass(h, ddo), kMsgShowTypeChanges) &&
                     (ObjSendShowTypeChanges(h, ddo) & 2);
    W(h, c, 0) = bad ? (W(h, c, 0) | 2) : (W(h, c, 0) & ~2);
  }
  return result;
}

// ---- SetNodeDirs (slot 43): the cycle search ----

// Strongly connected components of one diagram's data flow, found with an
// explicit stack. Each node of the diagram carries its position in the
// node list in its scratch word for the span of the search, which is also
// how a terminal's owner is known to belong to this diagram.
}  // namespace

struct NodeDirSearch {
  OHeap h = nullptr;
  int32 diagram = 0;
  std::vector<int32> nodes;  // the diagram's nodes
  std::vector<int32> num;    // visit number, then component number; 0 unvisited
  std::vector<int32> stack;  // node positions on the search stack
  int32 visits = 0, component = 0;
  struct Frame {
    int32 node, visit, low, term, wire, wireTerm;
    int32 terms = -1, wireTerms = 0;  // the list lengths, read once
  };
  std::vector<Frame> work;
};

namespace {

int32 PositionOf(NodeDirSearch &s, int32 node) {
  if (!Fits(s.h, node, kNodeSize) || kx::ObjRec<StandardNodeRec>(s.h, node)->owner != s.diagram) return -1;
  const int32 p = kx::ObjScratch(s.h, node) - 1;
  return p >= 0 && p < int32(s.nodes.size()) && s.nodes[size_t(p)] == node ? p : -1;
}

// The next node that a source terminal of the frame's node drives on a
// resolved wire; -1 when there is none left.
int32 NextSuccessor(NodeDirSearch &s, NodeDirSearch::Frame &f) {
  OHeap h = s.h;
  const int32 node = s.nodes[size_t(f.node)];
  if (f.terms < 0) f.terms = Count(h, kx::ObjRec<StandardNodeRec>(h, node)->termList);
  for (;;) {
    if (!f.wire) {
      if (f.term >= f.terms) return -1;
      const int32 t = Entry(h, kx::ObjRec<StandardNodeRec>(h, node)->termList, f.term++);
      const int32 w = WireOf(h, t);
      if (w && WireIsResolved(h, w) && AskTerm(h, t, kDirAsk) == kDirSource) {
        f.wire = w;
        f.wireTerm = 0;
        f.wireTerms = Count(h, kx::ObjRec<SignalRec>(h, w)->termList);
      }
      continue;
    }
    const int32 terms = kx::ObjRec<SignalRec>(h, f.wire)->termList;
    if (f.wireTerm >= f.wireTerms) {
      f.wire = 0;
      continue;
    }
    const int32 p = PositionOf(s, NodeOfTerm(h, Entry(h, terms, f.wireTerm++)));
    if (p >= 0) return p;
  }
}

int32 Search(NodeDirSearch &s, int32 start) {
  if (s.num[size_t(start)]) return s.num[size_t(start)];
  auto enter = [&](int32 p) {
    s.num[size_t(p)] = ++s.visits;
    s.stack.push_back(p);
    s.work.push_back({p, s.visits, s.visits, 0, 0, 0, -1, 0});
  };
  enter(start);
  int32 result = 0;
  while (!s.work.empty()) {
    NodeDirSearch::Frame &f = s.work.back();
    const int32 next = NextSuccessor(s, f);
    if (next >= 0) {
      if (s.num[size_t(next)])
        f.low = std::min(f.low, s.num[size_t(next)]);
      else
        enter(next);
      continue;
    }
    const NodeDirSearch::Frame done = f;
    s.work.pop_back();
    if (done.low == done.visit) {
      ++s.component;
      size_t first = s.stack.size();
      while (first > 0 && s.stack[first - 1] != done.node) --first;
      if (first > 0) --first;
      const bool cycle = s.stack.size() - first > 1;
      for (size_t k = first; k < s.stack.size(); ++k) {
        const int32 p = s.stack[k];
        const int32 node = s.nodes[size_t(p)];
        s.num[size_t(p)] = s.component;
        StandardNodeRec *n = kx::ObjRec<StandardNodeRec>(s.h, node);
        n->shortCount = int16(s.component);
        const int32 was = n->flags & kNodeFlagCycle;
        n->flags = cycle ? (n->flags | kNodeFlagCycle) : (n->flags & ~kNodeFlagCycle);
        if (was != (n->flags & kNodeFlagCycle)) Redraw(s.h, node);
      }
      s.stack.resize(first);
    } else {
      kx::ObjRec<StandardNodeRec>(s.h, s.nodes[size_t(done.node)])->shortCount = int16(done.visit);
    }
    result = done.low;
    if (!s.work.empty()) s.work.back().low = std::min(s.work.back().low, done.low);
  }
  return result;
}

std::vector<int32> SubDiagrams(OHeap h, int32 node) {
  std::vector<int32> out;
  if (!IsA(h, node, kClassStructureNode, int32(sizeof(StructureNodeRec)))) return out;
  const int32 list = kx::ObjRec<StructureNodeRec>(h, node)->diagramList;
  for (int32 i = 0, count = Count(h, list); i < count; ++i) {
    const int32 d = Entry(h, list, i);
    if (IsA(h, d, kClassDiagram, kDiagSize) && kx::ObjRec<DiagramRec>(h, d)->owner == node) out.push_back(d);
  }
  return out;
}

// One diagram: every node searched, then the wires inside a component get
// the cycle bit. The structures met are appended to `nested`.
void SetNodeDirsOf(OHeap h, int32 d, NodeDirSearch &s, std::vector<int32> *nested) {
  s.h = h;
  s.diagram = d;
  s.nodes.clear();
  const int32 list = kx::ObjRec<DiagramRec>(h, d)->nodeList;
  for (int32 i = 0, count = Count(h, list); i < count; ++i) {
    const int32 n = Entry(h, list, i);
    if (!IsA(h, n, kClassStandardNode, kNodeSize) || kx::ObjRec<StandardNodeRec>(h, n)->owner != d) continue;
    if (kx::ObjScratch(h, n) > 0 && kx::ObjScratch(h, n) <= int32(s.nodes.size()) &&
        s.nodes[size_t(kx::ObjScratch(h, n) - 1)] == n)
      continue;  // listed twice
    s.nodes.push_back(n);
    kx::ObjScratch(h, n) = int32(s.nodes.size());
    kx::ObjRec<StandardNodeRec>(h, n)->shortCount = 0;
    if (nested)
      for (int32 sub : SubDiagrams(h, n)) nested->push_back(sub);
  }
  s.num.assign(s.nodes.size(), 0);
  s.stack.clear();
  s.work.clear();
  s.visits = 0;
  s.component = int32(s.nodes.size());
  for (size_t p = 0; p < s.nodes.size(); ++p) Search(s, int32(p));

  const int32 signals = kx::ObjRec<DiagramRec>(h, d)->signalList;
  for (int32 i = 0, count = Count(h, signals); i < count; ++i) {
    const int32 w = Entry(h, signals, i);
    if (!IsA(h, w, kClassSignal, kSigSize) || !WireIsResolved(h, w)) continue;
    const int32 terms = kx::ObjRec<SignalRec>(h, w)->termList;
    const int32 n = Count(h, terms);
    if (!n) continue;
    const int32 src = PositionOf(s, NodeOfTerm(h, Entry(h, terms, 0)));
    if (src < 0 || !s.num[size_t(src)]) continue;
    for (int32 k = 1; k < n; ++k) {
      const int32 p = PositionOf(s, NodeOfTerm(h, Entry(h, terms, k)));
      if (p >= 0 && s.num[size_t(p)] == s.num[size_t(src)]) State(h, w) |= kWireCycle;
    }
  }
  for (int32 n : s.nodes) kx::ObjScratch(h, n) = 0;
}

// Every diagram from `first` down, each with its own search; a worklist
// instead of recursion over the nesting.
void SetNodeDirsDown(OHeap h, std::vector<int32> pending) {
  NodeDirSearch s;
  while (!pending.empty()) {
    const int32 d = pending.back();
    pending.pop_back();
    SetNodeDirsOf(h, d, s, &pending);
  }
}

int32 DiagramSetNodeDirs(OHeap h, int32 d, ObjArg, ObjArg) {
  SetNodeDirsDown(h, {d});
  return 0;
}

// A node asked alone: its diagram's search state comes as the argument;
// a structure first searches its own diagrams.
int32 NodeSetNodeDirs(OHeap h, int32 node, ObjArg search, ObjArg) {
  NodeDirSearch *s = search.Ptr<NodeDirSearch>();
  if (!s || s->h != h) return 0;
  const int32 p = PositionOf(*s, node);
  if (p < 0) return 0;
  if (!s->num[size_t(p)]) SetNodeDirsDown(h, SubDiagrams(h, node));
  return Search(*s, p);
}

// ---- CountTermDirs (slot 47) ----

void CountNode(OHeap h, int32 node) {
  const int32 terms = kx::ObjRec<StandardNodeRec>(h, node)->termList;
  int32 count = IsClass(h, node, kClassSelfRefNode) ? 1 : 0;
  for (int32 i = 0, n = Count(h, terms); i < n; ++i) {
    const int32 t = Entry(h, terms, i);
    const int32 w = WireOf(h, t);
    if (w && WireIsResolved(h, w) && AskTerm(h, t, kDirAsk) == kDirSink) ++count;
  }
  kx::ObjRec<StandardNodeRec>(h, node)->fireCount = int16(std::min(count, 0x7FFF));
}

void CountDown(OHeap h, std::vector<int32> diagrams, int32 node) {
  if (node) CountNode(h, node);
  while (!diagrams.empty()) {
    const int32 d = diagrams.back();
    diagrams.pop_back();
    const int32 list = kx::ObjRec<DiagramRec>(h, d)->nodeList;
    for (int32 i = 0; i < Count(h, list); ++i) {
      const int32 n = Entry(h, list, i);
      if (!IsA(h, n, kClassStandardNode, kNodeSize)) continue;
      CountNode(h, n);
      for (int32 sub : SubDiagrams(h, n)) diagrams.push_back(sub);
    }
  }
}

int32 DiagramCountTermDirs(OHeap h, int32 d, ObjArg, ObjArg, ObjArg) {
  CountDown(h, {d}, 0);
  return 0;
}
int32 NodeCountTermDirs(OHeap h, int32 node, ObjArg, ObjArg, ObjArg) {
  if (Fits(h, node, kNodeSize)) CountDown(h, SubDiagrams(h, node), node);
  return 0;
}

}  // namespace

bool WireIsResolved(OHeap heap, int32 signal) { return (State(heap, signal) & 0x7) == kWireResolved; }

int32 TermDirection(OHeap heap, int32 terminal) { return AskTerm(heap, terminal, kDirAsk); }

void DiagramDirectionPass(OHeap heap, int32 diagram) {
  if (!IsA(heap, diagram, kClassDiagram, kDiagSize)) return;
  ObjSendFixDirections(heap, diagram, kFixDirReset);
  ObjSendFixDirections(heap, diagram, kFixDirResolve);
  ObjSendSetNodeDirs(heap, diagram);
  ObjSendCountTermDirs(heap, diagram);
}

int32 GetTermWireStyle(OHeap heap, int32 terminal) {
  if (!IsTerm(heap, terminal)) return 0x100;
  const TypeID id = ObjSendGetTypeID(heap, terminal);
  ConstTDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
  return td ? GetTDWireStyle(td) : 0x100;
}

void RegisterTermDirMethods() {
  ObjSetMethod<kMsgGetTermDir>(kClassDataController, DCOGetTermDir);
  ObjSetMethod<kMsgGetTermDir>(kClassTerminal, TermGetTermDir);
  for (int32 cls : {kClassLoopTunnel, kClassSequenceTunnel, kClassSelectTunnel})
    ObjSetMethod<kMsgGetTermDir>(cls, TunnelGetTermDir);

  // The diagram variants of slots 39, 43 and 47.
  ObjSetMethod<kMsgDisplayVal>(kClassDiagram, DiagramFixDirections);
  ObjSetMethod<kMsgDisplayVal>(kClassSignal, SignalFixDirections);
  ObjSetNullMethod(kClassStandardNode, kMsgDisplayVal);
  ObjSetMethod<kMsgDisplayVal>(kClassStructureNode, StructFixDirections);

  ObjSetMethod<kMsgSetDirFlag>(kClassDiagram, DiagramSetNodeDirs);
  ObjSetMethod<kMsgSetDirFlag>(kClassStandardNode, NodeSetNodeDirs);

  ObjSetMethod<kMsgPrintItem>(kClassDiagram, DiagramCountTermDirs);
  ObjSetMethod<kMsgPrintItem>(kClassStandardNode, NodeCountTermDirs);
}

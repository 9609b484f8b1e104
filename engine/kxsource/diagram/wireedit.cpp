// The wire table's queries, selection and edits: segments selected by mode
// or rectangle, deletions, the kink, moves, copies and the stretches that
// keep a wire attached while its terminals move (kxwiretable.h).
#include <algorithm>
#include <cstring>
#include <vector>

#include "kxclasses.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxselect.h"
#include "kxundo.h"
#include "mgdebug.h"
#include "wiretbl.h"

using namespace kx::wt;

namespace {

// Slot 0 is the table's header and a link of 0 means no neighbour, so 0 is never a valid joint.
bool ValidIndex(int32 i, int32 n) { return i >= 1 && i < n; }

// The owner and far joint of a packed segment when it is one: the far
// joint is the owner's right or down neighbour. 0 when it is not.
uInt16 SegmentBit(OHeap heap, int32 table, int32 n, int32 segment, int32 *owner, int32 *far) {
  // The order of the halves matters. If joint 7 is to the right of joint 5, 0x00070005 is a
  // segment, but 0x00050007 gives 0. The two outputs are written once both indices are valid, even
  // when the joints turn out not to be linked that way.
  const int32 o = segment & 0xFFFF, f = (segment >> 16) & 0xFFFF;
  if (!ValidIndex(o, n) || !ValidIndex(f, n)) return 0;
  *owner = o;
  *far = f;
  if (J(heap, table, o)->uldr[kDirRight] == f) return kJSelR;
  if (J(heap, table, o)->uldr[kDirDown] == f) return kJSelD;
  return 0;
}

// Sets sel on both ends of every selected segment; the selection state.
int32 SelEnds(OHeap heap, int32 table, int32 n) {
  // This only adds kJSel and never takes it away. A caller that deselects has to clear the joints'
  // bits first.
  for (int32 i = 1; i < n; ++i) {
    WireJoint *j = J(heap, table, i);
    if ((j->flags & kJSelR) && j->uldr[kDirRight]) {
      j->flags |= kJSel;
      J(heap, table, j->uldr[kDirRight])->flags |= kJSel;
    }
    j = J(heap, table, i);
    if ((j->flags & kJSelD) && j->uldr[kDirDown]) {
      j->flags |= kJSel;
      J(heap, table, j->uldr[kDirDown])->flags |= kJSel;
    }
  }
  return WTSelectionState(heap, table);
}

// Selects (on) or deselects the chain from a joint through joints with one
// other neighbour, leaving by `from`'s other side.
void Chain(OHeap heap, int32 table, int32 n, int32 start, int32 from, bool on) {
  int32 prev = from, cur = start;
  for (int32 steps = 0; steps < n; ++steps) {
    // Terminal joints end the chain, and so do junctions and free ends, where the number of other
    // neighbours isn't 1. Bends are passed.
    if (J(heap, table, cur)->flags & kJInTerm) return;
    int32 next = 0, others = 0;
    int kNext = 0;
    for (int k = 0; k < 4; ++k) {
      const int32 w = J(heap, table, cur)->uldr[k];
      if (w && w != prev) {
        ++others;
        next = w;
        kNext = k;
      }
    }
    if (others != 1) return;
    // A segment's bit is kept at its left or upper end. Going right or down the current joint owns
    // it, going left or up the next one does.
    const bool owns = kNext == kDirRight || kNext == kDirDown;
    const int32 o = owns ? cur : next;
    const uInt16 bit = (kNext == kDirRight || kNext == kDirLeft) ? kJSelR : kJSelD;
    if (on) {
      J(heap, table, o)->flags |= uInt16(bit | kJSel);
      J(heap, table, owns ? next : cur)->flags |= kJSel;
    } else {
      J(heap, table, o)->flags &= uInt16(~bit);
    }
    prev = cur;
    cur = next;
    // A closed loop brings the walk back to where it began, and it ends there.
    if (cur == start) return;
  }
}

void ClearAllSel(OHeap heap, int32 table, int32 n) {
  // The segment bits go even where the link is missing, which WTClearSelQuiet doesn't do. The
  // stretch bits stay.
  for (int32 i = 1; i < n; ++i) J(heap, table, i)->flags &= uInt16(~(kJSel | kJSelR | kJSelD));
}

void Unlink(OHeap heap, int32 table, int32 i, int k) {
  const int32 nb = J(heap, table, i)->uldr[k];
  if (!nb) return;
  // The neighbour's link is cleared only if it really points back here. If another joint has taken
  // that side, its link is left alone.
  if (J(heap, table, nb)->uldr[kOpposite[k]] == i) J(heap, table, nb)->uldr[kOpposite[k]] = 0;
  J(heap, table, i)->uldr[k] = 0;
}

}  // namespace

// ---- Queries ----

int32 WTJointDegree(const WireJoint *j) {
  return (j->uldr[0] != 0) + (j->uldr[1] != 0) + (j->uldr[2] != 0) + (j->uldr[3] != 0);
}

// A terminal joint without links isn't isolated, because it still marks where the wire meets its
// terminal.
Bool32 WTJointIsolated(const WireJoint *j) { return !(j->flags & kJInTerm) && WTJointDegree(j) == 0; }

// Tests the centre line only, so the wire's width plays no part. Each segment is tested from its
// owner, which has just been compared, up to and including the far joint.
Bool32 WTPointOnWire(OHeap heap, int32 table, Point p) {
  const int32 n = WTCount(heap, table);
  for (int32 i = 1; i < n; ++i) {
    const WireJoint *j = J(heap, table, i);
    if (SamePoint(j->hv, p)) return true;
    if (const int32 d = j->uldr[kDirDown]) {
      const Point q = J(heap, table, d)->hv;
      if (p.h == j->hv.h && p.v > j->hv.v && p.v <= q.v) return true;
    }
    if (const int32 r = j->uldr[kDirRight]) {
      const Point q = J(heap, table, r)->hv;
      if (p.v == j->hv.v && p.h > j->hv.h && p.h <= q.h) return true;
    }
  }
  return false;
}

void WTSegmentRect(const WireJoint *joints, int32 a, int32 b, int32 width, Rect *r) {
  // The ends may come in either order. For width 3, a segment at v 10 from h 5 to h 20 gives top
  // 9, bottom 12, left 4 and right 22: the odd pixel goes below and to the right.
  const Point p = joints[a].hv, q = joints[b].hv;
  r->top = int16(std::min(p.v, q.v) - width / 2);
  r->left = int16(std::min(p.h, q.h) - width / 2);
  r->bottom = int16(std::max(p.v, q.v) + (width - width / 2));
  r->right = int16(std::max(p.h, q.h) + (width - width / 2));
}

void WTSegmentPoints(OHeap heap, int32 table, int32 segment, Point *p1, Point *p2) {
  // A bad first joint gives the point (0, 0), and a bad second joint repeats the first point. A
  // plain joint number, with nothing in the high half, thus gives that joint twice.
  const int32 n = WTCount(heap, table), a = segment & 0xFFFF, b = (segment >> 16) & 0xFFFF;
  *p1 = ValidIndex(a, n) ? J(heap, table, a)->hv : Point{0, 0};
  *p2 = ValidIndex(b, n) ? J(heap, table, b)->hv : *p1;
}

// Bounds the joints' points without the wire's width. A straight wire therefore gives a rectangle
// with no height or no width, and a table without joints gives all zeros.
int32 WTGetBounds(OHeap heap, int32 table, Rect *r) {
  const int32 n = WTCount(heap, table);
  *r = Rect{0, 0, 0, 0};
  for (int32 i = 1; i < n; ++i) {
    const Point p = J(heap, table, i)->hv;
    // The first joint sets all four edges, otherwise the zeros would pull the bounds to the
    // origin.
    if (i == 1) {
      *r = Rect{p.v, p.h, p.v, p.h};
      continue;
    }
    r->top = std::min(r->top, p.v);
    r->left = std::min(r->left, p.h);
    r->bottom = std::max(r->bottom, p.v);
    r->right = std::max(r->right, p.h);
  }
  return 0;
}

Point WTTermHotPoint(OHeap heap, int32 terminal) {
  // The sources are tried in order: the hook, the class's own method, then the point stored in the
  // terminal or its controller. A dead terminal, or a record too short to hold the point, gives
  // (0, 0).
  if (!kx::ObjLive(heap, terminal, int32(sizeof(TerminalRec)))) return Point{0, 0};
  if (auto *f = WireHooks().termHotPoint) return f(heap, terminal);
  const int32 cls = OHeapObjClass(heap, terminal);
  if (!ObjSlotIsErrorMethod(cls, kMsgGetTermSpot) && !ObjSlotIsNullMethod(cls, kMsgGetTermSpot)) {
    Point spot{};
    ObjSendGetTermSpot(heap, terminal, &spot, 0);
    return spot;
  }
  // A Front Panel Terminal keeps its hot point; a terminal of a diagram
  // controller shows its controller's.
  constexpr int32 kFPTermHotPoint = 28, kDCOHotPointAt = 28;
  Point p{0, 0};
  if (cls == kClassFPTerminal && kx::ObjBodyFits(heap, terminal, kFPTermHotPoint + 4)) {
    std::memcpy(&p, *heap + terminal + kFPTermHotPoint, sizeof p);
  } else {
    const int32 dco = kx::ObjRec<TerminalRec>(heap, terminal)->dco;
    if (dco && kx::ObjLive(heap, dco, kDCOHotPointAt + 4)) std::memcpy(&p, *heap + dco + kDCOHotPointAt, sizeof p);
  }
  return p;
}

int32 WTTermJoint(OHeap heap, int32 table, int32 terminal) {
  // Terminal and joint are matched by position alone. If one has moved without the other, the
  // result is 0 or some other joint that happens to lie there.
  return WTFindJointAtPoint(heap, table, WTTermHotPoint(heap, terminal));
}

Bool32 WTIsSimple(OHeap heap, int32 table, Point *termPoint) {
  const int32 n = WTCount(heap, table);
  // -32768 in both coordinates stands for no point found.
  const Point none{int16(0x8000), int16(0x8000)};
  *termPoint = none;
  if (n <= 1) return true;
  // A count of 2 is a single joint. Its point is returned without asking whether it is a terminal
  // joint.
  if (n == 2) {
    *termPoint = J(heap, table, 1)->hv;
    return true;
  }
  // With the switch off, only tables of at most one joint are simple.
  if (!WTStubWireSwitch()) return false;
  int32 terms = 0, sum = 0, longest = 0;
  for (int32 i = 1; i < n; ++i) {
    const WireJoint *j = J(heap, table, i);
    if (j->flags & kJInTerm) {
      // A second terminal joint means the wire connects something, so it isn't a stub. The first
      // one's point has been written by then, even though the answer is false.
      if (++terms > 1) return false;
      *termPoint = j->hv;
    }
    for (int k : {kDirDown, kDirRight})
      if (const int32 nb = j->uldr[k]) {
        const int32 len = SegLength(j, J(heap, table, nb));
        sum += len;
        longest = std::max(longest, len);
      }
  }
  // No segment may be longer than 16, nor the whole wire longer than 32. Two segments of 16 pass,
  // while a single one of 17 fails.
  return sum <= 32 && longest < 17;
}

Bool32 WTIsShortLoose(OHeap heap, int32 table) {
  const int32 n = WTCount(heap, table);
  if (!WTStubWireSwitch()) return false;
  int32 sum = 0, longest = 0;
  for (int32 i = 1; i < n; ++i) {
    const WireJoint *j = J(heap, table, i);
    for (int k : {kDirDown, kDirRight})
      if (const int32 nb = j->uldr[k]) {
        const WireJoint *o = J(heap, table, nb);
        // Only segments with a loose end are measured. If there are none, both sums stay 0 and the
        // answer is true.
        if (!((j->flags | o->flags) & kJLoose)) continue;
        const int32 len = SegLength(j, o);
        sum += len;
        longest = std::max(longest, len);
      }
  }
  return sum <= 32 && longest <= 16;
}

Bool32 WTSameShape(OHeap h1, int32 t1, int32 term1, OHeap h2, int32 t2, int32 term2, Point offset) {
  const int32 n = WTCount(h1, t1);
  // The tables are then walked in step, pairing joints by direction, so the same shape may be
  // numbered differently in each. Joints that can't be reached from the start are compared only
  // through this count.
  if (n != WTCount(h2, t2) || n < 1) return false;
  if (n == 1) return true;
  // Without terminals the walk starts at joint 1 of both tables, and then those two joints must
  // correspond.
  int32 a = term1 ? WTTermJoint(h1, t1, term1) : 1, b = term2 ? WTTermJoint(h2, t2, term2) : 1;
  if (!a || !b) return false;
  // The partner of each joint of the first table met so far (the visited
  // mark, kept beside the tables rather than in their flags).
  std::vector<int32> partner(size_t(n), 0);
  std::vector<std::pair<int32, int32>> todo{{a, b}};
  partner[size_t(a)] = b;
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    const WireJoint *jx = J(h1, t1, x), *jy = J(h2, t2, y);
    if (!SamePoint(Add(jx->hv, offset), jy->hv)) return false;
    for (int k = 0; k < 4; ++k) {
      const int32 nx = J(h1, t1, x)->uldr[k], ny = J(h2, t2, y)->uldr[k];
      if ((nx != 0) != (ny != 0)) return false;
      if (!nx) continue;
      // A joint reached again must have the same partner as before, otherwise the two wires close
      // their loops in different places.
      if (partner[size_t(nx)]) {
        if (partner[size_t(nx)] != ny) return false;
        continue;
      }
      partner[size_t(nx)] = ny;
      todo.push_back({nx, ny});
    }
  }
  return true;
}

Bool32 WTMarkerPoint(OHeap heap, int32 signal, Point *p, int32 *from, int32 *to) {
  if (!kx::ObjLive(heap, signal, kSignalSize)) return false;
  const int32 table = kx::OHeapWord(heap, signal + kSignalWireTable);
  const int32 n = WTCount(heap, table);
  if (n < 2) return false;
  int32 start = 0;
  if (SignalTermCount(heap, signal) > 0)
    if (const int32 term = SignalTerm(heap, signal, 0)) start = WTTermJoint(heap, table, term);
  if (!start) {
    // Without a joint at the signal's first terminal, the search runs from the highest number down
    // to 2 for a joint with one neighbour. Joint 1 remains if there is none.
    start = 1;
    for (int32 i = n - 1; i >= 2; --i)
      if (WTJointDegree(J(heap, table, i)) == 1) {
        start = i;
        break;
      }
  }
  // Gives the first neighbour, in direction order, other than the one just left, or 0 at the end
  // of the wire. Both walks below use it, so they take the same route.
  auto step = [&](int32 cur, int32 prev) {
    for (int k = 0; k < 4; ++k) {
      const int32 w = J(heap, table, cur)->uldr[k];
      if (w && w != prev) return w;
    }
    return int32(0);
  };
  int32 distance = 0;
  // A start with several neighbours keeps distance 0, which puts the marker on the start itself.
  if (WTJointDegree(J(heap, table, start)) == 1) {
    // The first walk measures the run up to the first joint that is a terminal, a junction or a
    // free end. Only the second walk places the marker.
    int32 prev = 0, cur = start, length = 0, steps = 0;
    for (; steps < n; ++steps) {
      const int32 next = step(cur, prev);
      if (!next) break;
      length += SegLength(J(heap, table, cur), J(heap, table, next));
      prev = cur;
      cur = next;
      const WireJoint *c = J(heap, table, cur);
      if ((c->flags & kJInTerm) || WTJointDegree(c) != 2) break;
    }
    const WireJoint *end = J(heap, table, cur);
    // The marker sits halfway along a run that ends at a terminal or a free end, and two thirds
    // along one that ends at a junction. A length of 30 gives 15 or 20.
    distance = (end->flags & kJInTerm) || WTJointDegree(end) <= 1 ? length / 2 : length * 2 / 3;
  }
  int32 prev = 0, cur = start;
  *from = *to = start;
  *p = J(heap, table, start)->hv;
  for (int32 steps = 0; steps < n; ++steps) {
    const int32 next = step(cur, prev);
    if (!next) return true;
    const WireJoint *a = J(heap, table, cur), *b = J(heap, table, next);
    const int32 len = SegLength(a, b);
    *from = cur;
    *to = next;
    // With distance 15 and segments of 10 and 20, the first takes off 10 and the marker lies 5
    // along the second, whose joints are returned in from and to.
    if (distance <= len) {
      const int32 dv = b->hv.v > a->hv.v ? 1 : b->hv.v < a->hv.v ? -1 : 0;
      const int32 dh = b->hv.h > a->hv.h ? 1 : b->hv.h < a->hv.h ? -1 : 0;
      *p = Point{int16(a->hv.v + dv * distance), int16(a->hv.h + dh * distance)};
      return true;
    }
    distance -= len;
    prev = cur;
    cur = next;
  }
  // Only a damaged table walks on this far: no marker, and no end of the
  // engine for what a file brought.
  DBPrintf("WTMarkerPoint: the walk along the wire at +%lx does not end", long(table));
  return false;
}

// ---- Selection ----

int32 WTSelectionState(OHeap heap, int32 table) {
  const int32 n = WTCount(heap, table);
  // Returns 0 for no selected segment, 1 for some and 2 for all. Only segments are counted, so a
  // joint that has kJSel alone changes nothing.
  int32 segments = 0, selected = 0;
  for (int32 i = 1; i < n; ++i) {
    const WireJoint *j = J(heap, table, i);
    if (j->uldr[kDirRight]) {
      ++segments;
      selected += (j->flags & kJSelR) != 0;
    }
    if (j->uldr[kDirDown]) {
      ++segments;
      selected += (j->flags & kJSelD) != 0;
    }
  }
  return !selected ? 0 : selected == segments ? 2 : 1;
}

int32 WTSelectAll(OHeap heap, int32 table) {
  const int32 n = WTCount(heap, table);
  for (int32 i = 1; i < n; ++i) {
    WireJoint *j = J(heap, table, i);
    j->flags |= kJSel;
    // A segment bit is set only where the link exists, so that no selection is recorded for a
    // missing segment.
    if (j->uldr[kDirRight]) j->flags |= kJSelR;
    if (j->uldr[kDirDown]) j->flags |= kJSelD;
  }
  return 2;
}

Bool32 WTDeselectAll(OHeap heap, int32 table) {
  HeapHideSelection(heap);
  const int32 n = WTCount(heap, table);
  // The stretch bits go as well. Left set, they would make the next WTMoveSelected believe the
  // joints had already moved and skip them.
  constexpr uInt16 kBits = kJSel | kJSelR | kJSelD | kJStretchH | kJStretchV;
  Bool32 any = false;
  for (int32 i = 1; i < n; ++i) {
    WireJoint *j = J(heap, table, i);
    any |= (j->flags & kBits) != 0;
    j->flags &= uInt16(~kBits);
  }
  return any;
}

void WTClearSelQuiet(OHeap heap, int32 table) {
  // Unlike WTDeselectAll this doesn't call HeapHideSelection, keeps the stretch bits, and clears a
  // segment bit only where the link exists.
  const int32 n = WTCount(heap, table);
  for (int32 i = 1; i < n; ++i) {
    WireJoint *j = J(heap, table, i);
    j->flags &= uInt16(~kJSel);
    if (j->uldr[kDirRight]) j->flags &= uInt16(~kJSelR);
    if (j->uldr[kDirDown]) j->flags &= uInt16(~kJSelD);
  }
}

int32 WTSetJointSel(OHeap heap, int32 table, int32 joint, int32 bits) {
  if (!ValidIndex(joint, WTCount(heap, table))) return 0;
  WireJoint *j = J(heap, table, joint);
  // Bits are only added, others in the argument are ignored, and the neighbours aren't touched.
  // The result is the joint's whole selection, not just what was added.
  j->flags |= uInt16(bits & (kJSel | kJSelR | kJSelD));
  return j->flags & (kJSel | kJSelR | kJSelD);
}

Bool32 WTIsSegmentSelected(OHeap heap, int32 table, int32 segment) {
  const int32 n = WTCount(heap, table);
  // With nothing in the high half the value is a joint number, and the joint's own kJSel answers.
  if (!(segment >> 16)) return ValidIndex(segment, n) && (J(heap, table, segment)->flags & kJSel);
  int32 o = 0, f = 0;
  const uInt16 bit = SegmentBit(heap, table, n, segment, &o, &f);
  return bit && (J(heap, table, o)->flags & bit);
}

int32 WTSelectSegment(OHeap heap, int32 table, int32 segment, int32 mode) {
  const int32 n = WTCount(heap, table);
  if (mode == kWTSelectAllMode) return WTSelectAll(heap, table);
  int32 o = 0, f = 0;
  const uInt16 bit = SegmentBit(heap, table, n, segment, &o, &f);
  if (!bit) {
    WTReportError(heap, table, kWTErrBadSegment);
    return WTSelectionState(heap, table);
  }
  // The whole-wire and chain modes spread the present state of this segment. If it is selected,
  // the rest is selected too, otherwise the rest is deselected. A caller who wants a certain
  // outcome must set the segment first.
  const bool selected = J(heap, table, o)->flags & bit;
  if (mode & kWTSelWhole) {
    if (selected) WTSelectAll(heap, table);
    else ClearAllSel(heap, table, n);
  } else if (mode & kWTSelChains) {
    if (selected) {
      // One call for each end, walking away from the segment. The segment itself already has the
      // wanted state.
      Chain(heap, table, n, o, f, true);
      Chain(heap, table, n, f, o, true);
    } else {
      Chain(heap, table, n, o, f, false);
      Chain(heap, table, n, f, o, false);
    }
  } else if ((mode & kWTSelToggle) && selected) {
    // Both ends lose kJSel here even if another selected segment meets them. SelEnds at the end of
    // this method gives it back to those joints.
    J(heap, table, o)->flags &= uInt16(~(bit | kJSel));
    J(heap, table, f)->flags &= uInt16(~kJSel);
  } else {
    J(heap, table, o)->flags |= uInt16(bit | kJSel);
    J(heap, table, f)->flags |= kJSel;
  }
  return SelEnds(heap, table, n);
}

void WTSyncSelFlags(OHeap heap, int32 table) {
  const int32 n = WTCount(heap, table);
  // The segment bits are what counts, and kJSel is worked out again from them. Bits without a link
  // must all be dropped before the second pass, since that pass reads the bits of left and upper
  // neighbours, which may have higher numbers.
  for (int32 i = 1; i < n; ++i) {
    WireJoint *j = J(heap, table, i);
    if (!j->uldr[kDirRight]) j->flags &= uInt16(~kJSelR);
    if (!j->uldr[kDirDown]) j->flags &= uInt16(~kJSelD);
  }
  for (int32 i = 1; i < n; ++i) {
    const WireJoint *j = J(heap, table, i);
    bool sel = j->flags & (kJSelR | kJSelD);
    if (const int32 l = j->uldr[kDirLeft]) sel |= (J(heap, table, l)->flags & kJSelR) != 0;
    if (const int32 u = j->uldr[kDirUp]) sel |= (J(heap, table, u)->flags & kJSelD) != 0;
    WireJoint *w = J(heap, table, i);
    w->flags = uInt16(sel ? w->flags | kJSel : w->flags & ~kJSel);
  }
}

void WTSelectPath(OHeap heap, int32 table, int32 terminal1, int32 terminal2) {
  const int32 n = WTCount(heap, table);
  const int32 a = WTTermJoint(heap, table, terminal1), b = WTTermJoint(heap, table, terminal2);
  // Both ends must be terminal joints, otherwise the selection stays as it is.
  if (!a || !b || !(J(heap, table, a)->flags & kJInTerm) || !(J(heap, table, b)->flags & kJInTerm)) return;
  // Down the flow bits of the last flow search from one end until the
  // other is met (from a, else from b), each joint once.
  for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
    std::vector<int32> parent(size_t(n), 0), todo{from};
    // The start is its own parent, which marks it as visited, as 0 means not reached yet.
    parent[size_t(from)] = from;
    bool found = from == to;
    while (!todo.empty() && !found) {
      const int32 v = todo.back();
      todo.pop_back();
      for (int k = 0; k < 4 && !found; ++k) {
        const int32 w = J(heap, table, v)->uldr[k];
        if (!w || parent[size_t(w)] || !(J(heap, table, v)->id & (kWTFlowUp << k))) continue;
        parent[size_t(w)] = v;
        found = w == to;
        todo.push_back(w);
      }
    }
    if (!found) continue;
    // The parents lead from the far end back to the start, and each step selects one segment.
    // Whatever was selected before stays selected.
    for (int32 cur = to; cur != from;) {
      const int32 p = parent[size_t(cur)];
      int k = 0;
      while (k < 4 && J(heap, table, p)->uldr[k] != cur) ++k;
      const bool owns = k == kDirRight || k == kDirDown;
      J(heap, table, owns ? p : cur)->flags |= uInt16((k == kDirRight || k == kDirLeft ? kJSelR : kJSelD) | kJSel);
      J(heap, table, owns ? cur : p)->flags |= kJSel;
      cur = p;
    }
    return;
  }
}

int32 WTSelectNonFlowSegments(OHeap heap, int32 table) {
  WTDeselectAll(heap, table);
  const int32 n = WTCount(heap, table);
  for (int32 i = 1; i < n; ++i)
    for (int k : {kDirRight, kDirDown}) {
      const int32 nb = J(heap, table, i)->uldr[k];
      if (!nb) continue;
      // The flow bits follow the same direction order as the links, hence the shift by k. A
      // segment has flow if either end says so, looking along it from its own side.
      const bool flow = (J(heap, table, i)->id & (kWTFlowUp << k)) ||
                        (J(heap, table, nb)->id & (kWTFlowUp << kOpposite[k]));
      if (flow) continue;
      J(heap, table, i)->flags |= uInt16((k == kDirRight ? kJSelR : kJSelD) | kJSel);
      J(heap, table, nb)->flags |= kJSel;
    }
  return WTSelectionState(heap, table);
}

int32 WTSelectLooseSegments(OHeap heap, int32 table) {
  WTDeselectAll(heap, table);
  const int32 n = WTCount(heap, table);
  for (int32 i = 1; i < n; ++i)
    for (int k : {kDirRight, kDirDown}) {
      const int32 nb = J(heap, table, i)->uldr[k];
      // A segment is loose when either of its ends is, the same rule that WTDraw uses.
      if (!nb || !((J(heap, table, i)->flags | J(heap, table, nb)->flags) & kJLoose)) continue;
      J(heap, table, i)->flags |= uInt16((k == kDirRight ? kJSelR : kJSelD) | kJSel);
      J(heap, table, nb)->flags |= kJSel;
    }
  return WTSelectionState(heap, table);
}

int32 WTSelectInRect(OHeap heap, int32 table, const Rect *r, int32 corner, int32 *tableOut) {
  *tableOut = table;
  const int32 n = WTCount(heap, table);
  if (n < 1) return 0;
  // A negative corner toggles the segments in the rectangle. Any other corner resizes: the joints
  // are moved by the offset that CornerOffsetForPoint gives for each. Failure in the resize gives
  // 2 and a tableOut of 0.
  if (corner < 0) {
    std::vector<Rect> areas{*r};
    if (const int32 s = OwnerSignal(heap, table))
      for (int32 i = 0, c = SignalTermCount(heap, s); i < c; ++i) {
        const int32 term = SignalTerm(heap, s, i);
        if (!term) continue;
        // A terminal counts as selected by itself or, unless it is a Front Panel terminal, through
        // its controller or the object that the controller names at offset 4. The bounds of such
        // terminals join the areas.
        bool sel = kx::HeapIsObjSelected(heap, term);
        if (!sel && OHeapObjClass(heap, term) != kClassFPTerminal) {
          const int32 dco = kx::ObjRec<TerminalRec>(heap, term)->dco;
          if (dco && kx::ObjLive(heap, dco, 8))
            sel = kx::HeapIsObjSelected(heap, dco) || kx::HeapIsObjSelected(heap, kx::OHeapWord(heap, dco + 4));
        }
        const int32 cls = OHeapObjClass(heap, term);
        if (!sel || ObjSlotIsErrorMethod(cls, kMsgGetBounds)) continue;
        Rect b{};
        ObjSendGetBounds(heap, term, &b, 0);
        areas.push_back(b);
      }
    auto inAny = [&](Point p) {
      for (const Rect &a : areas)
        if (p.v >= a.top && p.v < a.bottom && p.h >= a.left && p.h < a.right) return true;
      return false;
    };
    for (int32 i = 1; i < n; ++i)
      for (int k : {kDirRight, kDirDown}) {
        const int32 nb = J(heap, table, i)->uldr[k];
        if (!nb) continue;
        const Point a = J(heap, table, i)->hv, b = J(heap, table, nb)->hv;
        // Only the midpoint decides: a segment from h 10 to h 30 is judged at h 20. One that
        // crosses the rectangle with its midpoint outside isn't touched, and one that lies in
        // several areas is still toggled once.
        if (!inAny(Point{int16((a.v + b.v) / 2), int16((a.h + b.h) / 2)})) continue;
        const uInt16 bit = k == kDirRight ? kJSelR : kJSelD;
        if (J(heap, table, i)->flags & bit) {
          J(heap, table, i)->flags &= uInt16(~bit);
          // The far joint may still belong to another selected segment. WTSyncSelFlags after the
          // loop puts its kJSel right.
          J(heap, table, nb)->flags &= uInt16(~kJSel);
        } else {
          J(heap, table, i)->flags |= uInt16(bit | kJSel);
          J(heap, table, nb)->flags |= kJSel;
        }
      }
    WTSyncSelFlags(heap, table);
    return 0;
  }
  // Backup and WTNewJoint take t by address and may change it, so the caller has to go on with
  // tableOut rather than the table passed in.
  int32 t = table;
  if (!Backup(heap, &t)) {
    *tableOut = 0;
    return 2;
  }
  bool moved = false;
  for (int32 i = 1; i < n; ++i) {
    const WireJoint j = *J(heap, t, i);
    Point d = CornerOffsetForPoint(r, j.hv, corner);
    // A stretch bit says that the joint has already been moved along that axis, so a second move
    // would shift it twice.
    if (j.flags & kJStretchH) d.h = 0;
    if (j.flags & kJStretchV) d.v = 0;
    if (!d.v && !d.h) continue;
    moved = true;
    if (!(j.flags & kJInTerm)) {
      // Marked before and after the move, so that the old place as well as the new one is drawn
      // again.
      MarkJointInval(heap, t, i);
      J(heap, t, i)->hv = Add(j.hv, d);
      MarkJointInval(heap, t, i);
      continue;
    }
    // A terminal joint stays; the runs that follow the resize get a joint
    // of their own, joined to it across.
    struct Part {
      int16 delta;
      int a, b, toward, away;
      uInt16 bit;
    };
    // The first part handles a sideways shift, which the vertical runs must follow, the second an
    // up or down shift for the horizontal runs. With d.h 5 and the terminal joint at h 20, a new
    // joint at h 25 takes over the up and down links.
    const Part parts[2] = {{d.h, kDirUp, kDirDown, d.h > 0 ? kDirRight : kDirLeft, 0, kJStretchH},
                           {d.v, kDirLeft, kDirRight, d.v > 0 ? kDirDown : kDirUp, 0, kJStretchV}};
    for (const Part &p : parts) {
      // Read again for each part, since the first one may have changed the links.
      const WireJoint now = *J(heap, t, i);
      if (!p.delta || !(now.uldr[p.a] || now.uldr[p.b])) continue;
      const Point at = p.bit == kJStretchH ? Point{now.hv.v, int16(now.hv.h + p.delta)}
                                           : Point{int16(now.hv.v + p.delta), now.hv.h};
      // The new joint is no terminal joint, and its stretch bit marks it as moved already on this
      // axis.
      const int32 x = WTNewJoint(heap, &t, at, (now.flags & ~kJInTerm) | p.bit);
      if (!x) {
        *tableOut = 0;
        return 2;
      }
      for (int k : {p.a, p.b})
        if (const int32 nb = J(heap, t, i)->uldr[k]) {
          Link(heap, t, x, k, nb);
          // The link now belongs to the new joint. Left here as well, two joints would claim the
          // same side of the neighbour.
          J(heap, t, i)->uldr[k] = 0;
        }
      // What lay beyond the terminal joint on the new joint's side follows it.
      if (const int32 beyond = J(heap, t, i)->uldr[p.toward]) Link(heap, t, x, p.toward, beyond);
      Link(heap, t, i, p.toward, x);
    }
  }
  if (moved) {
    WTHeader(heap, t)->flags |= kWTRebuild;
    DocMod(heap, 0x42000000);
  }
  *tableOut = t;
  return 0;
}

// ---- Editing ----

void WTDeleteSelectedSegments(OHeap heap, int32 *table) {
  // The table is passed by address because the backup and the compaction may replace it. It
  // becomes 0 if the compaction fails, so the caller must store the result.
  const int32 n = WTCount(heap, *table);
  if (n < 1 || !Backup(heap, table)) return;
  bool removed = false;
  for (int32 i = 1; i < n; ++i) {
    if ((J(heap, *table, i)->flags & kJSelR) && J(heap, *table, i)->uldr[kDirRight]) {
      Unlink(heap, *table, i, kDirRight);
      removed = true;
    }
    if ((J(heap, *table, i)->flags & kJSelD) && J(heap, *table, i)->uldr[kDirDown]) {
      Unlink(heap, *table, i, kDirDown);
      removed = true;
    }
  }
  // Also clears what is left of the selection, such as kJSel on joints whose segments have just
  // gone.
  ClearAllSel(heap, *table, n);
  // The owner is read before the compaction, as *table may no longer name a table afterwards.
  const int32 owner = OwnerSignal(heap, *table);
  if (WTCompact(heap, table) != mgNoErr) *table = 0;
  if (!removed) return;
  DocMod(heap, 0x44000000);
  if (owner) {
    // The signal is backed up before its flags change, so that undo brings back the old ones.
    kx::UndoBackupObj(heap, owner);
    kx::OHeapWord(heap, owner + kSignalFlags) |= kSigGeometryChanged;
  }
}

void WTDeleteLooseSegments(OHeap heap, int32 *table) {
  const int32 n = WTCount(heap, *table);
  if (n < 1 || !Backup(heap, table)) return;
  for (int32 i = 1; i < n; ++i)
    for (int k : {kDirRight, kDirDown}) {
      const int32 nb = J(heap, *table, i)->uldr[k];
      // Unlink leaves the flags alone, so a joint that has lost one loose segment still marks its
      // others as loose.
      if (nb && ((J(heap, *table, i)->flags | J(heap, *table, nb)->flags) & kJLoose)) Unlink(heap, *table, i, k);
    }
  if (WTCompact(heap, table) != mgNoErr) *table = 0;
  DocMod(heap, 0x42000000);
}

void WTDetachTermJoint(OHeap heap, int32 *table, Point p) {
  const int32 j = WTFindJointAtPoint(heap, *table, p);
  if (!j || !Backup(heap, table)) return;
  WireJoint *w = J(heap, *table, j);
  // Without kJInTerm the joint is an ordinary one for the compaction below. kJSel is cleared too
  // and then worked out again from the segments that meet here.
  w->flags &= uInt16(~(kJInTerm | kJSel));
  bool sel = ((w->flags & kJSelR) && w->uldr[kDirRight]) || ((w->flags & kJSelD) && w->uldr[kDirDown]);
  if (const int32 u = w->uldr[kDirUp]) sel |= (J(heap, *table, u)->flags & kJSelD) != 0;
  if (const int32 l = J(heap, *table, j)->uldr[kDirLeft]) sel |= (J(heap, *table, l)->flags & kJSelR) != 0;
  if (sel) J(heap, *table, j)->flags |= kJSel;
  WTCompact(heap, table);
}

Bool32 WTFindKink(OHeap heap, int32 table, Point *start, int32 *packedOffset) {
  const int32 n = WTCount(heap, table);
  // The earlier selection is lost even if no kink is found. This call keeps segment bits that have
  // no link, so the loop after it clears them.
  WTClearSelQuiet(heap, table);
  for (int32 i = 1; i < n; ++i) J(heap, table, i)->flags &= uInt16(~(kJSelR | kJSelD));
  // An anchored joint is a terminal joint or a junction, where moving it would drag other parts
  // along.
  auto anchored = [&](int32 x) {
    const WireJoint *j = J(heap, table, x);
    return (j->flags & kJInTerm) || WTJointDegree(j) > 2;
  };
  for (int32 i = 1; i < n; ++i) {
    const WireJoint *j = J(heap, table, i);
    if ((j->flags & kJInTerm) || WTJointDegree(j) != 2) continue;
    // A kink has one vertical and one horizontal leg. On a straight run one of the two neighbours
    // is 0 and the joint is skipped.
    const int kv = j->uldr[kDirUp] ? kDirUp : kDirDown, kh = j->uldr[kDirLeft] ? kDirLeft : kDirRight;
    const int32 vn = j->uldr[kv], hn = j->uldr[kh];
    if (!vn || !hn) continue;
    // Both legs may be at most 12 long, and at least one of their outer ends must be free to move.
    if (SegLength(j, J(heap, table, vn)) > 12 || SegLength(j, J(heap, table, hn)) > 12) continue;
    if (anchored(vn) && anchored(hn)) continue;
    for (const auto &[nb, k] : {std::pair{vn, kv}, std::pair{hn, kh}}) {
      const bool owns = k == kDirRight || k == kDirDown;
      J(heap, table, owns ? i : nb)->flags |= uInt16(Vertical(k) ? kJSelD : kJSelR);
      J(heap, table, nb)->flags |= kJSel;
    }
    J(heap, table, i)->flags |= kJSel;
    const WireJoint *w = J(heap, table, i);
    *start = J(heap, table, vn)->hv;
    // The offset goes from the vertical neighbour round the bend to the horizontal one. With those
    // at (10, 20) and (18, 30) and the bend at (18, 20), start is (10, 20) and d is (8, 10).
    const Point d{int16(w->hv.v - start->v), int16(J(heap, table, hn)->hv.h - w->hv.h)};
    *packedOffset = WirePathPack(d, false);
    return true;
  }
  return false;
}

int32 WTStretchJoint(OHeap heap, int32 table, int32 joint, Point offset) {
  const int32 n = WTCount(heap, table);
  // Nothing to do returns the table as it was, while 0 is kept for failure. After a successful
  // call the caller must use the returned table.
  if (!offset.v && !offset.h) return table;
  if (!ValidIndex(joint, n)) return table;
  int32 t = table;
  if (!Backup(heap, &t)) return 0;
  {
    WireJoint *j = J(heap, t, joint);
    MarkJointInval(heap, t, joint);
    // Each axis gets its own bit, so a joint moved sideways can still be moved up or down later in
    // the same stretch.
    if (offset.h) {
      j->hv.h = int16(j->hv.h + offset.h);
      j->flags |= kJStretchH;
    }
    if (offset.v) {
      j->hv.v = int16(j->hv.v + offset.v);
      j->flags |= kJStretchV;
    }
    MarkJointInval(heap, t, joint);
  }
  for (int k = 0; k < 4; ++k) {
    // A vertical run has to follow only a sideways shift, and a horizontal run only an up or down
    // one. A shift along the run just makes its first segment longer or shorter.
    const int32 shift = Vertical(k) ? offset.h : offset.v;
    if (!shift) continue;
    const uInt16 bit = StretchBitAcross(k);
    auto moveAcross = [&](int32 x, int32 by) {
      WireJoint *w = J(heap, t, x);
      if (Vertical(k)) w->hv.h = int16(w->hv.h + by);
      else w->hv.v = int16(w->hv.v + by);
    };
    int32 cur = joint;
    for (int32 steps = 0; steps < n; ++steps) {
      const int32 nb = J(heap, t, cur)->uldr[k];
      // Ends at the end of the run, or when a circle leads back to the start.
      if (!nb || nb == joint) break;
      if (!(J(heap, t, nb)->flags & kJInTerm)) {
        // A joint with this bit has already followed the stretch and isn't moved twice, but the
        // walk goes on to the joints behind it.
        if (!(J(heap, t, nb)->flags & bit)) {
          MarkJointInval(heap, t, nb);
          moveAcross(nb, shift);
          J(heap, t, nb)->flags |= bit;
          MarkJointInval(heap, t, nb);
        }
        cur = nb;
        continue;
      }
      // A terminal joint cannot move: the run bends before it.
      MarkJointInval(heap, t, cur);
      // A copy, because WTNewJoint may change the table while the old flags and links are still
      // needed.
      const WireJoint c = *J(heap, t, cur);
      const int a1 = Vertical(k) ? kDirLeft : kDirUp, a2 = kOpposite[a1];
      Point back = c.hv;
      // The place on this axis that the joint had before the shift, which is in line with the
      // terminal joint.
      if (Vertical(k)) back.h = int16(back.h - shift);
      else back.v = int16(back.v - shift);
      const int32 A = WTNewJoint(heap, &t, back, (c.flags & ~kJInTerm) & ~bit);
      if (!A) return 0;
      // The side of the current joint on which A lies, and its opposite.
      const int towardA = shift > 0 ? a1 : a2;
      // With no links to the side, the step goes halfway along the segment. For the joint at (10,
      // 25), shifted by 5, and the terminal at (30, 20), B becomes (20, 25) and A (20, 20), and
      // the wire runs joint, B, A, terminal.
      if (!c.uldr[a1] && !c.uldr[a2]) {
        const int32 B = WTNewJoint(heap, &t, c.hv, (c.flags & ~kJInTerm) & ~bit);
        if (!B) return 0;
        const Point tp = J(heap, t, nb)->hv;
        WireJoint *wa = J(heap, t, A), *wb = J(heap, t, B);
        if (Vertical(k)) {
          wa->hv.v = wb->hv.v = int16((int32(c.hv.v) + tp.v) / 2);
        } else {
          wa->hv.h = wb->hv.h = int16((int32(c.hv.h) + tp.h) / 2);
        }
        Link(heap, t, cur, k, B);
        Link(heap, t, A, k, nb);
        Link(heap, t, B, towardA, A);
        MarkJointInval(heap, t, A);
        MarkJointInval(heap, t, B);
      } else {
        // With a link to the side, the step is made at the joint's old place instead. A takes over
        // the link to the terminal, and a neighbour that lay on A's side now hangs on A.
        J(heap, t, cur)->uldr[k] = 0;
        Link(heap, t, A, k, nb);
        if (const int32 side = J(heap, t, cur)->uldr[towardA]) Link(heap, t, A, towardA, side);
        Link(heap, t, cur, towardA, A);
        MarkJointInval(heap, t, A);
      }
      break;
    }
  }
  WTHeader(heap, t)->flags |= kWTRebuild;
  DocMod(heap, 0x42000000);
  return t;
}

int32 WTFindStretchedTermJoint(OHeap heap, int32 table, Point p) {
  const int32 n = WTCount(heap, table);
  for (int32 i = 1; i < n; ++i) {
    const WireJoint *j = J(heap, table, i);
    // Both conditions are needed: a terminal joint that an earlier step of the same stretch has
    // already moved, and one that lies exactly at p.
    if ((j->flags & kJInTerm) && (j->flags & (kJStretchH | kJStretchV)) && SamePoint(j->hv, p)) return i;
  }
  return 0;
}

int32 WTStretchEnd(OHeap heap, int32 table, Point p, Point offset, Bool32 force) {
  const int32 j = WTFindJointAtPoint(heap, table, p);
  if (!j) {
    WTReportError(heap, table, kWTErrNoJoint);
    return table;
  }
  if (!offset.v && !offset.h) return table;
  const int32 stretched = WTFindStretchedTermJoint(heap, table, p);
  // An end that is already being stretched is moved on, rather than given a further pair of legs.
  // Otherwise a new end and a corner are added and the old joint stays in place.
  if (force || stretched) return WTStretchJoint(heap, table, stretched ? stretched : j, offset);
  int32 t = table;
  const uInt16 old = J(heap, t, j)->flags;
  const uInt16 selBits = old & (kJSelR | kJSelD);
  // For p (10, 20) and offset (5, 8), the new end is at (15, 28) and the corner at (15, 20). The
  // corner is level with the new end and in one column with the old joint. If one part of the
  // offset is 0, the corner falls on one of the two.
  const int32 e = WTFindOrAddJoint(heap, &t, Add(p, offset),
                                   selBits | kJInTerm | (offset.v ? kJStretchV : 0) | (offset.h ? kJStretchH : 0));
  const int32 c = e ? WTFindOrAddJoint(heap, &t, Point{int16(p.v + offset.v), p.h},
                                       selBits | (offset.v ? kJStretchV : 0))
                    : 0;
  if (!c) return 0;
  WTConnect(heap, &t, e, c);
  if (t) WTConnect(heap, &t, c, j);
  // Each connection may set t to 0 on failure, so it is tested after both.
  if (!t) return 0;
  WTHeader(heap, t)->flags |= kWTRebuild;
  DocMod(heap, 0x42000000);
  return t;
}

int32 WTMoveSelected(OHeap heap, int32 table, Point offset) {
  const int32 n = WTCount(heap, table);
  int32 t = table;
  for (int32 i = 1; i < n; ++i) {
    const WireJoint j = *J(heap, t, i);
    if (!(j.flags & kJSel)) continue;
    Point d = offset;
    // Moving one joint takes its straight runs along. A selected joint on such a run is already in
    // its new place on that axis and may only move on the other.
    if (j.flags & kJStretchH) d.h = 0;
    if (j.flags & kJStretchV) d.v = 0;
    if (!d.v && !d.h) continue;
    if (!Backup(heap, &t)) return 0;
    // Cleared first so that WTStretchJoint treats the joint as free. The copy j still tells that
    // it was a terminal joint, which decides below whether an anchor is needed.
    J(heap, t, i)->flags &= uInt16(~kJInTerm);
    MarkJointInval(heap, t, i);
    t = WTStretchJoint(heap, t, i, d);
    if (!t) return 0;
    if (!(j.flags & kJInTerm)) continue;
    // The terminal stays where it was: an anchor there, joined to the
    // moved joint by one leg or two. The links are kept on the anchor's
    // and corner's side; the rebuild lays them out both ways.
    const int32 anchor = WTNewJoint(heap, &t, j.hv, j.flags | kJInTerm);
    if (!anchor) return 0;
    const int kv = d.v > 0 ? kDirDown : kDirUp, kh = d.h > 0 ? kDirRight : kDirLeft;
    // A shift along one axis needs a single leg, with the anchor linked straight to the moved
    // joint.
    if (!d.h) {
      J(heap, t, anchor)->uldr[kv] = int16(i);
    } else if (!d.v) {
      J(heap, t, anchor)->uldr[kh] = int16(i);
    } else {
      const WireJoint moved = *J(heap, t, i);
      // The last leg should arrive at a side of the joint where it doesn't meet the existing runs.
      // For a joint moved from (10, 10) to (14, 16) without vertical links the corner is (14, 10),
      // otherwise (10, 16).
      const bool verticalFirst = !moved.uldr[kDirUp] && !moved.uldr[kDirDown];
      const Point at = verticalFirst ? Point{int16(j.hv.v + d.v), j.hv.h} : Point{j.hv.v, int16(j.hv.h + d.h)};
      const int32 corner = WTNewJoint(heap, &t, at, j.flags & ~kJInTerm);
      if (!corner) return 0;
      J(heap, t, anchor)->uldr[verticalFirst ? kv : kh] = int16(corner);
      J(heap, t, corner)->uldr[verticalFirst ? kh : kv] = int16(i);
    }
    WTHeader(heap, t)->flags |= kWTRebuild;
  }
  return t;
}

int32 WTCopySelected(OHeap heap, int32 table, OHeap destHeap, int32 destSignal, Point offset) {
  const int32 n = WTCount(heap, table);
  // Without a destination heap the selection is moved in place and destSignal is ignored. The
  // signal is given the new table only if the move worked, so after a failure it keeps its old
  // one.
  if (!destHeap) {
    const int32 owner = OwnerSignal(heap, table);
    const int32 t = WTMoveSelected(heap, table, offset);
    if (owner && t) kx::OHeapWord(heap, owner + kSignalWireTable) = t;
    return t;
  }
  if (!kx::ObjLive(destHeap, destSignal, kSignalSize)) return 0;
  kx::UndoBackupObj(destHeap, destSignal);
  std::vector<int32> map(size_t(std::max(n, 1)), 0);
  int32 m = 0;
  for (int32 i = 1; i < n; ++i)
    if (J(heap, table, i)->flags & kJSel) map[size_t(i)] = ++m;
  int32 t = kx::OHeapWord(destHeap, destSignal + kSignalWireTable);
  if (t) {
    // One slot more than there are joints, for the header in slot 0.
    if (::UndoResizeDataObj(destHeap, &t, (m + 1) * kWTSlot) != mgNoErr || !t) return 0;
  } else {
    t = ::UndoNewObj(destHeap, (m + 1) * kWTSlot, kClassWireTable);
    if (!t) return 0;
  }
  kx::OHeapWord(destHeap, destSignal + kSignalWireTable) = t;
  // A reused table still has its old joints, so everything is cleared before the count and the
  // owner are set.
  std::memset(*destHeap + t, 0, size_t(m + 1) * kWTSlot);
  CountOf(destHeap, t) = m + 1;
  WTHeader(destHeap, t)->owner = destSignal;
  for (int32 i = 1; i < n; ++i) {
    const int32 to = map[size_t(i)];
    if (!to) continue;
    const WireJoint src = *J(heap, table, i);
    WireJoint *dst = J(destHeap, t, to);
    // The stretch bits describe a drag of the source wire and have no meaning in the copy.
    dst->flags = uInt16(src.flags & ~(kJStretchH | kJStretchV));
    dst->hv = Add(src.hv, offset);
    for (int k : {kDirRight, kDirDown}) {
      const int32 nb = src.uldr[k];
      // A segment is copied only if it is selected itself. Two selected joints with an unselected
      // segment between them stay apart in the copy.
      if (!nb || !map[size_t(nb)] || !(src.flags & (k == kDirRight ? kJSelR : kJSelD))) continue;
      Link(destHeap, t, to, k, map[size_t(nb)]);
    }
  }
  // The copied flags may name segments that weren't copied, and this drops those bits.
  WTSyncSelFlags(destHeap, t);
  return t;
}

int32 WTReplaceMoved(OHeap heap, int32 signal, int32 joint1, int32 joint2, Point offset) {
  // Returns 0 when done, 2 if the signal, its table or the copy can't be used, 16 if the move
  // fails and 1 if the moved links contradict each other.
  if (!kx::ObjLive(heap, signal, kSignalSize)) return 2;
  const int32 old = kx::OHeapWord(heap, signal + kSignalWireTable);
  const int32 n = WTCount(heap, old);
  if (n < 1) return 2;
  const int32 width = std::max<int32>(6, SignalWidth(heap, signal));
  // The old picture is marked for drawing before anything changes, and the new one at the end.
  // Both use a width of at least 6.
  WTInvalSegments(heap, old, width, kWTInvalAll, heap, kWTNoOffset);
  const int32 size = GetOHeapObjSize(heap, old);
  int32 copy = ::UndoNewObj(heap, size, kClassWireTable);
  if (!copy) return 2;
  // The work is done on a copy, and the signal keeps its old table until the result has been
  // checked.
  std::memcpy(*heap + copy, *heap + old, size_t(size));
  for (int32 i = 1; i < n; ++i)
    J(heap, copy, i)->flags &= uInt16(~(kJSel | kJSelR | kJSelD | kJStretchH | kJStretchV));
  for (int32 x : {joint1, joint2}) {
    if (!ValidIndex(x, n)) continue;
    WireJoint *j = J(heap, copy, x);
    // Each given joint is moved together with its right and lower neighbours, since WTMoveSelected
    // goes by kJSel.
    j->flags |= kJSel;
    if (j->uldr[kDirRight]) {
      j->flags |= kJSelR;
      J(heap, copy, j->uldr[kDirRight])->flags |= kJSel;
    }
    j = J(heap, copy, x);
    if (j->uldr[kDirDown]) {
      j->flags |= kJSelD;
      J(heap, copy, j->uldr[kDirDown])->flags |= kJSel;
    }
  }
  const int32 moved = WTMoveSelected(heap, copy, offset);
  if (!moved) {
    ::UndoDisposeObj(heap, copy);
    return 16;
  }
  const int32 m = WTCount(heap, moved);
  for (int32 i = 1; i < m; ++i)
    for (int k = 0; k < 4; ++k) {
      const int32 nb = J(heap, moved, i)->uldr[k];
      if (!nb) continue;
      // WTMoveSelected leaves some links on one side only. The other side is filled in here if it
      // is free or already points back. If it names a third joint, two joints claim the same side
      // and the result is thrown away.
      if (nb < 1 || nb >= m || (J(heap, moved, nb)->uldr[kOpposite[k]] && J(heap, moved, nb)->uldr[kOpposite[k]] != i)) {
        ::UndoDisposeObj(heap, moved);
        return 1;
      }
      J(heap, moved, nb)->uldr[kOpposite[k]] = int16(i);
    }
  // From here on nothing can fail with a result code, so the signal is backed up and the tables
  // are exchanged.
  kx::UndoBackupObj(heap, signal);
  ::UndoDisposeObj(heap, old);
  kx::OHeapWord(heap, signal + kSignalWireTable) = moved;
  WTHeader(heap, moved)->owner = signal;
  WTInvalSegments(heap, moved, width, kWTInvalAll, heap, kWTNoOffset);
  return 0;
}

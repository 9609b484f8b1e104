// Drawing a wire table: its segments and junction dots, invalidation, the
// drag outline of a selection, the exit dot at a structure's border and the
// execution-highlighting dots that run along the flow (kxwiretable.h).
#include <algorithm>
#include <vector>

#include "kxcfgkeys.h"
#include "kxheapinval.h"
#include "kxneighbours.h"
#include "kxpanel.h"
#include "kxsettings.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "mgrect.h"
#include "wiretbl.h"
#include "wport.h"

using namespace kx::wt;

namespace {

// The exit dot's colour on colour displays.
constexpr DColor kExitDotColour = 0xFF0000;

// Only a point that matches kWTNoOffset in both coordinates counts as no offset. One matching
// coordinate isn't enough.
bool Given(Point offset) { return !(offset.v == kWTNoOffset.v && offset.h == kWTNoOffset.h); }

Rect Shifted(Rect r, Point d) {
  r.top = int16(r.top + d.v);
  r.bottom = int16(r.bottom + d.v);
  r.left = int16(r.left + d.h);
  r.right = int16(r.right + d.h);
  return r;
}

// The square a junction dot covers.
Rect DotRect(Point p, int32 width) {
  // The square is width + 4 on a side and reaches two pixels past the wire. For width 1 at (10,
  // 10) it runs from 8 up to but not including 13, with the joint in the middle.
  const int32 v = p.v - width / 2 - 2, h = p.h - width / 2 - 2;
  return Rect{int16(v), int16(h), int16(v + 4 + width), int16(h + 4 + width)};
}

// One loose end is enough to make the whole segment loose.
bool Loose(OHeap heap, int32 table, int32 a, int32 b) {
  return ((J(heap, table, a)->flags | J(heap, table, b)->flags) & kJLoose) != 0;
}

// Top and left belong to the rectangle, bottom and right don't.
bool InRect(Point p, const Rect &r) { return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right; }

}  // namespace

Bool32 WTJunctionDots() { return Settings().key[kCfgWireTableFast] != 0; }

int32 WTDraw(OHeap heap, int32 table, int32 width, int32 part, int32 mode) {
  // The count includes slot 0, the table's header, so joints run from 1 to n - 1 and a count of 1
  // means there is nothing to draw.
  const int32 n = WTCount(heap, table);
  if (n < 2) return 0;
  const int32 signal = OwnerSignal(heap, table);
  bool compare = false;
  if (mode == 4 && signal) {
    auto *inCompare = ObjNeighbourHooks().isHeapInCompare;
    auto *diff = WireHooks().isCompareDifference;
    compare = inCompare && inCompare(heap) && diff && diff(heap, signal);
  }
  auto paint = [&](int32 a, int32 b, bool selected) {
    Rect r;
    WTSegmentRect(J(heap, table, 0), a, b, width, &r);
    if (!WNeedsDraw(&r)) return;
    // Selected segments keep the caller's pen even while a comparison is shown.
    if (compare && !selected) {
      // The comparison's differences in the fixed second pen.
      DPenSave save;
      DSavePen(&save);
      DSelectPen(kGreyPen, kDColorBlack, kDColorWhite);
      DPaintRect(&r);
      DRestorePen(&save);
    } else {
      DPaintRect(&r);
    }
  };
  if (part >= 2) {
    // A packed segment has its owner joint in the low 16 bits and its far joint in the high 16.
    // 0x00030002 is the segment from joint 2 to joint 3. As the far joint is at least 1, a packed
    // value can't be confused with parts 0 and 1.
    int32 o = part & 0xFFFF, f = (part >> 16) & 0xFFFF;
    if (o >= 1 && o < n && f >= 1 && f < n) paint(o, f, false);
    return 0;
  }
  // A segment is linked from both of its ends. Following only right and down links visits it once,
  // at the joint that owns its selection bits.
  for (int32 i = 1; i < n; ++i)
    for (int k : {kDirRight, kDirDown}) {
      const int32 nb = J(heap, table, i)->uldr[k];
      // Part 1 draws the loose segments and part 0 the firm ones, so a full picture takes two
      // calls.
      if (!nb || Loose(heap, table, i, nb) != (part == 1)) continue;
      paint(i, nb, J(heap, table, i)->flags & (k == kDirRight ? kJSelR : kJSelD));
    }
  if (part != 0 || !signal || !WTJunctionDots()) return 0;
  if ((*reinterpret_cast<int16 *>(*heap + signal + kSignalKind) & 0xFF) == 0xFF) return 0;
  for (int32 i = 1; i < n; ++i) {
    // Only firm arms count towards a dot. A joint with two firm arms and one loose one gets none,
    // a joint with three firm arms does.
    int32 firm = 0;
    for (int k = 0; k < 4; ++k) {
      const int32 nb = J(heap, table, i)->uldr[k];
      if (nb && !Loose(heap, table, i, nb)) ++firm;
    }
    if (firm <= 2) continue;
    const Rect r = DotRect(J(heap, table, i)->hv, width);
    DPaintOval(&r);
  }
  return 0;
}

void WTInvalSegments(OHeap heap, int32 table, int32 width, int32 which, OHeap destHeap, Point offset) {
  const int32 n = WTCount(heap, table);
  if (n < 1) return;
  const bool shift = Given(offset);
  // Values above 3 are packed segments, and only that one rectangle is invalidated. The marks on
  // the joints are neither read nor cleared on this path.
  if (which > 3) {
    const int32 o = which & 0xFFFF, f = (which >> 16) & 0xFFFF;
    if (o < 1 || o >= n || f < 1 || f >= n) return;
    Rect r;
    WTSegmentRect(J(heap, table, 0), o, f, width, &r);
    HeapInvalRect(destHeap, shift ? &(r = Shifted(r, offset)) : &r);
    return;
  }
  if (which == kWTInvalLoose) {
    for (int32 i = 1; i < n; ++i)
      for (int k : {kDirRight, kDirDown}) {
        const int32 nb = J(heap, table, i)->uldr[k];
        if (nb && Loose(heap, table, i, nb)) J(heap, table, i)->flags |= k == kDirRight ? kJInvalR : kJInvalD;
      }
  } else if (which == kWTInvalSelected) {
    std::vector<int32> mark;
    for (int32 i = 1; i < n; ++i) {
      bool hit = J(heap, table, i)->flags & kJSel;
      // A joint counts when it, or any joint in a straight line from it, is selected.
      // WTStretchJoint shifts whole straight runs, so the unselected part of such a run can change
      // too.
      for (int k = 0; k < 4 && !hit; ++k) {
        int32 cur = J(heap, table, i)->uldr[k];
        // The step limit ends the walk even if the links of a damaged table lead round in a
        // circle.
        for (int32 steps = 0; cur && steps < n && !hit; ++steps) {
          hit = J(heap, table, cur)->flags & kJSel;
          cur = J(heap, table, cur)->uldr[k];
        }
      }
      if (hit) mark.push_back(i);
    }
    for (int32 i : mark) {
      // The joint carries the marks of its right and down segments. Those to the left and above
      // are owned by the neighbours, so their marks are set there.
      J(heap, table, i)->flags |= kJInvalR | kJInvalD;
      if (const int32 l = J(heap, table, i)->uldr[kDirLeft]) J(heap, table, l)->flags |= kJInvalR;
      if (const int32 u = J(heap, table, i)->uldr[kDirUp]) J(heap, table, u)->flags |= kJInvalD;
    }
  }
  const bool all = which == kWTInvalAll;
  bool any = false, haveUnion = false;
  Rect united{};
  // Twenty joints or more: one rectangle round everything marked.
  const bool unite = n >= 21;
  for (int32 i = 1; i < n; ++i)
    for (int k : {kDirRight, kDirDown}) {
      const int32 nb = J(heap, table, i)->uldr[k];
      if (!nb || !(all || (J(heap, table, i)->flags & (k == kDirRight ? kJInvalR : kJInvalD)))) continue;
      Rect r;
      WTSegmentRect(J(heap, table, 0), i, nb, width, &r);
      if (shift) r = Shifted(r, offset);
      any = true;
      if (!unite) {
        HeapInvalRect(destHeap, &r);
      } else if (haveUnion) {
        DUnionRect(&r, &united);
      } else {
        // The first marked segment becomes the union itself, so the zeroed start value never takes
        // part in it.
        united = r;
        haveUnion = true;
      }
    }
  if (haveUnion) HeapInvalRect(destHeap, &united);
  // A dot reaches two pixels further than the segments that meet there, so the rectangles above
  // don't cover it and it's invalidated separately.
  if (WTJunctionDots())
    for (int32 i = 1; i < n; ++i) {
      const WireJoint *j = J(heap, table, i);
      if ((j->flags & kJInTerm) || WTJointDegree(j) < 3) continue;
      // The dot is due when any of the joint's segments is marked: its own bits cover right and
      // down, the neighbours' bits cover left and up.
      bool marked = all || (j->flags & (kJInvalR | kJInvalD));
      if (const int32 l = j->uldr[kDirLeft]) marked |= (J(heap, table, l)->flags & kJInvalR) != 0;
      if (const int32 u = J(heap, table, i)->uldr[kDirUp]) marked |= (J(heap, table, u)->flags & kJInvalD) != 0;
      if (!marked) continue;
      Rect r = DotRect(J(heap, table, i)->hv, width);
      if (shift) r = Shifted(r, offset);
      HeapInvalRect(destHeap, &r);
    }
  // The marks are used up by this call. They must not be cleared earlier, because the pass over
  // the dots still reads them.
  for (int32 i = 1; i < n; ++i) J(heap, table, i)->flags &= uInt16(~(kJInvalR | kJInvalD));
  // The hook is called only for an invalidation in place, not for one shifted by an offset.
  if (!shift && (all || any))
    if (const int32 s = OwnerSignal(heap, table))
      if (auto *probe = WireHooks().probeInvalMarker) probe(heap, s);
}

void WTFrameSelected(OHeap heap, int32 table, Point offset, int32 width) {
  const int32 n = WTCount(heap, table);
  for (int32 i = 1; i < n; ++i)
    for (int k : {kDirRight, kDirDown}) {
      const int32 nb = J(heap, table, i)->uldr[k];
      if (!nb || !(J(heap, table, i)->flags & (k == kDirRight ? kJSelR : kJSelD))) continue;
      Rect r;
      WTSegmentRect(J(heap, table, 0), i, nb, width, &r);
      // The offset is added as it stands. Unlike WTInvalSegments, this method doesn't treat
      // kWTNoOffset as no shift.
      r = Shifted(r, offset);
      DFrameRect(&r);
    }
}

void WTDrawExitDot(OHeap heap, int32 table, Point p, const Rect *r, const Rect *image) {
  const int32 n = WTCount(heap, table);
  // From the joint at p the walk goes to neighbours of lower order until one lies outside. It
  // gives up after five steps, or where no neighbour has a lower order, and then draws nothing.
  int32 cur = WTFindJointAtPoint(heap, table, p);
  if (!cur) return;
  auto inside = [&](Point q) { return InRect(q, *r) && (!image || InRect(q, *image)); };
  for (int step = 0; step < 5; ++step) {
    const int32 order = J(heap, table, cur)->id & kWTOrderMask;
    int32 next = 0;
    for (int k = 0; k < 4 && !next; ++k) {
      const int32 nb = J(heap, table, cur)->uldr[k];
      // The order must be strictly lower, so the walk can't turn back to the joint it came from.
      if (nb && nb < n && (J(heap, table, nb)->id & kWTOrderMask) < order) next = nb;
    }
    if (!next) return;
    if (inside(J(heap, table, next)->hv)) {
      cur = next;
      continue;
    }
    Point in = J(heap, table, cur)->hv, out = J(heap, table, next)->hv;
    // Halves the segment until the two points are at most one pixel apart. With in at 10, out at
    // 20 and the border at 16, the midpoints 15, 17 and 16 leave in at 15, the last point inside.
    while (std::abs(in.v - out.v) + std::abs(in.h - out.h) > 1) {
      const Point mid{int16((in.v + out.v) / 2), int16((in.h + out.h) / 2)};
      if (inside(mid)) in = mid;
      else out = mid;
    }
    const Rect dot{int16(in.v - 3), int16(in.h - 3), int16(in.v + 3), int16(in.h + 3)};
    // Clipping to r cuts off the part of the dot that would lie across the border. The clip and
    // the pen are both put back before returning.
    WClipSave clip;
    WLimitClip(r, &clip);
    DPenSave pen;
    DSavePen(&pen);
    if (DIsBW()) DSelectPen(kGreyPen, kDColorBlack, kDColorWhite);
    else DSelectNormPen(kExitDotColour, kDColorBlack);
    DPaintOval(&dot);
    DRestorePen(&pen);
    WRestoreClip(&clip);
    return;
  }
}

void WTDot(Wind window, Point p, int32 mode, int32 size) {
  // Mode 0 invalidates the dot's area and mode 2 paints the dot. For size 3 the side is 7.
  const int32 side = size + 4;
  Rect r{int16(p.v - side / 2), int16(p.h - side / 2), int16(p.v - side / 2 + side), int16(p.h - side / 2 + side)};
  if (mode == 0) {
    if (side < 12) {
      // A negative inset enlarges the rectangle until it is at least 13 wide: side 7 grows by 3 at
      // each edge to 13, side 8 by 3 to 14.
      const int32 grow = (13 - side + 1) / 2;
      DInsetRect(&r, int16(-grow), int16(-grow));
    }
    if (window) WInvalRect(window, &r);
  } else if (mode == 2) {
    DPaintOval(&r);
    DFlush();
  } else {
    DBAssert(__FILE__, __LINE__, "WTDot: an unknown mode");
  }
}

Bool32 WTWalkDots(OHeap heap, int32 table, int32 joint, int32 distance, int32 mode, int32 size) {
  const int32 n = WTCount(heap, table);
  if (joint < 1 || joint >= n) return false;
  Wind window = kx::panel::PanelWindow(heap);
  Bool32 placed = false;
  auto dot = [&](Point p) {
    WTDot(window, p, mode, size);
    placed = true;
  };
  // The flow bits of a damaged table may close a circle: each joint is
  // walked at most a few times.
  std::vector<std::pair<int32, int32>> todo{{joint, distance}};
  // Each entry is a joint with the distance still to go from it. At a junction every outgoing flow
  // branch gets its own entry, so one call can place several dots.
  for (int32 budget = 4 * n; !todo.empty() && budget > 0; --budget) {
    auto [j, d] = todo.back();
    todo.pop_back();
    const WireJoint *w = J(heap, table, j);
    if (d < 1) {
      dot(w->hv);
      continue;
    }
    // A terminal joint that the walk passes gets a dot of its own while at most 8 of the distance
    // is left. This doesn't happen in mode 0, nor at order 0 or 1.
    if ((w->flags & kJInTerm) && (w->id & kWTOrderMask) > 1 && mode != 0 && d <= 8) dot(w->hv);
    for (int k = 0; k < 4; ++k) {
      w = J(heap, table, j);
      if (!(w->id & (kWTFlowUp << k)) || !w->uldr[k]) continue;
      const WireJoint *o = J(heap, table, w->uldr[k]);
      const int32 len = SegLength(w, o);
      // With distance 15 and segments of 10 and 20, the first leaves 5 and the dot lands 5 along
      // the second. A distance equal to the length is pushed on as 0 and puts the dot on the far
      // joint.
      if (d < len) {
        const int32 dv = o->hv.v > w->hv.v ? 1 : o->hv.v < w->hv.v ? -1 : 0;
        const int32 dh = o->hv.h > w->hv.h ? 1 : o->hv.h < w->hv.h ? -1 : 0;
        dot(Point{int16(w->hv.v + dv * d), int16(w->hv.h + dh * d)});
      } else {
        todo.push_back({w->uldr[k], d - len});
      }
    }
  }
  return placed;
}

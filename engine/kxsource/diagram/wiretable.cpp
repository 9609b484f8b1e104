// The wire table's geometry: counting and repair, adding joints and
// segments, compaction, merging, rebuilding, splitting, the flow tree from
// the source and the marking of loose wire (kxwiretable.h).
//
// Tables come from files, so every pass is iterative or bounded by the
// joint count: a damaged table degrades to missing segments, never to a
// deep recursion or a read outside the object.
#include <algorithm>
#include <cstring>
#include <functional>
#include <queue>
#include <vector>

#include "kxclasses.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxundo.h"
#include "mainchain.h"
#include "mgdebug.h"
#include "mgprintf.h"
#include "wiretbl.h"

using namespace kx::wt;

namespace {

int32 gReports = 0;
// Local to this file, so WTSetStubWireSwitch is the only way to change it.
bool gStubWires = true;

}  // namespace

// The record is built on the first call, so hooks can be installed whatever the order in which
// static objects are initialised.
WireNeighbours &WireHooks() {
  static WireNeighbours hooks;
  return hooks;
}

namespace kx::wt {

// On success *table may be a different offset, so copies of the old one must not be used. On
// failure *table becomes 0, which is how the routines taking a table pointer tell their callers
// that the table is lost.
bool Backup(OHeap heap, int32 *table) {
  if (!*table) return false;
  if (::UndoBackupDataObj(heap, table) != mgNoErr || !*table) {
    *table = 0;
    return false;
  }
  return true;
}

// Slot 0 is the header, so link 0 means no neighbour. A link outside 0 to count - 1 is reported
// and cleared in place, and the caller sees it as no neighbour.
int32 Neighbour(OHeap heap, int32 table, int32 count, int32 i, int k) {
  int16 &n = J(heap, table, i)->uldr[k];
  if (n < 0 || n >= count) {
    WTReportError(heap, table, kWTErrNeighbour);
    n = 0;
  }
  return n;
}

// A segment's invalid bit sits on its upper or left joint. The segments going up and left are
// therefore marked on the neighbours, and those going down and right on the joint itself.
void MarkJointInval(OHeap heap, int32 table, int32 i) {
  WireJoint *j = J(heap, table, i);
  if (j->uldr[kDirUp]) J(heap, table, j->uldr[kDirUp])->flags |= kJInvalD;
  if (j->uldr[kDirLeft]) J(heap, table, j->uldr[kDirLeft])->flags |= kJInvalR;
  if (j->uldr[kDirDown]) j->flags |= kJInvalD;
  if (j->uldr[kDirRight]) j->flags |= kJInvalR;
}

int32 OwnerSignal(OHeap heap, int32 table) {
  const int32 s = WTHeader(heap, table)->owner;
  if (!s || !kx::ObjLive(heap, s, kSignalSize) || OHeapObjClass(heap, s) != kClassSignal) return 0;
  return s;
}

void DocMod(OHeap heap, uInt32 code) {
  if (UHandle vi = kx::HeapVI(heap)) kx::VIDocMod(vi, code);
}

// The width is the high byte of the kind word: 0x0300 gives 3, and 255 or less gives 1.
int32 SignalWidth(OHeap heap, int32 signal) {
  const int16 kind = *reinterpret_cast<int16 *>(*heap + signal + kSignalKind);
  return kind > 255 ? (kind >> 8) & 0xFF : 1;
}

int32 SignalTermCount(OHeap heap, int32 signal) {
  return ObjListCount(heap, kx::OHeapWord(heap, signal + kSignalTermList));
}

// Returns 0 for an entry that is empty or no longer live, so loops over the terminals must skip
// zeros.
int32 SignalTerm(OHeap heap, int32 signal, int32 n) {
  const int32 t = ObjListEntry(heap, kx::OHeapWord(heap, signal + kSignalTermList), n);
  return t && kx::ObjLive(heap, t, int32(sizeof(TerminalRec))) ? t : 0;
}

}  // namespace kx::wt

// ---- Counting and repair ----

int32 WTCount(OHeap heap, int32 table) {
  // Counts and repairs in one step. The count includes the header slot, so 1 means a table without
  // joints and 0 means no usable table. Afterwards each link of joints 1 to n - 1 lies within 0 to
  // n - 1, which is why the passes call this before they follow links.
  if (!heap || !table) return 0;
  const int32 size = GetOHeapObjSize(heap, table);
  if (size < kWTSlot) return 0;
  int32 &count = CountOf(heap, table);
  bool reportLinks = false;
  if (count < 1) {
    WTReportError(heap, table, kWTErrCountLow);
    count = 1;
    return 1;
  }
  // The product is taken in 64 bits, so a damaged count cannot overflow and pass the test.
  if (int64(count) * kWTSlot > size) {
    WTReportError(heap, table, kWTErrCountHigh);
    // The count is cut to one slot less than fits: with room for 16 slots, a count of 40 becomes
    // 15. Links beyond the cut are then expected, so they are cleared below without a second
    // report.
    count = std::max(1, size / kWTSlot - 1);
  } else {
    reportLinks = true;
  }
  const int32 n = count;
  bool found = false;
  for (int32 i = 1; i < n; ++i) {
    WireJoint *j = J(heap, table, i);
    for (int16 &nb : j->uldr)
      if (nb < 0 || nb >= n) {
        nb = 0;
        found = true;
      }
  }
  if (found && reportLinks) WTReportError(heap, table, kWTErrNeighbour);
  return n;
}

// Every call adds to the report count, but the alert appears only when the error list has a text
// for n. The alert string carries its length in the first byte, hence the limit of 255.
WireTableHeader *WTReportError(OHeap heap, int32 table, int32 n) {
  ++gReports;
  uInt8 item[256] = {};
  if (GetMainResString(kWTErrorList, n, item) == mgNoErr && item[0]) {
    char text[400];
    SPrintf(text, "%p (%lx^+%lx).", item, long(reinterpret_cast<uintptr_t>(heap)), long(table));
    uInt8 alert[256];
    const size_t len = std::min<size_t>(std::strlen(text), 255);
    alert[0] = uInt8(len);
    std::memcpy(alert + 1, text, len);
    WAlert(alert);
  }
  return heap && table ? WTHeader(heap, table) : nullptr;
}

int32 WTReportCount() { return gReports; }

// ---- Building ----

int32 WireTableInit(OHeap heap, int32 table) {
  if (GetOHeapObjSize(heap, table) >= kWTSlot) CountOf(heap, table) = 1;
  return 0;
}

// Appends a joint without links and returns its index, or 0 when the table is full or memory runs
// out. Existing indexes stay valid, though *table may change.
int32 WTNewJoint(OHeap heap, int32 *table, Point p, int32 flags) {
  const int32 n = WTCount(heap, *table);
  // Indexes are 16-bit: the 32768th slot is refused as memory would be.
  if (n < 1 || n >= kWTMaxCount) return 0;
  if (GetOHeapObjSize(heap, *table) < (n + 1) * kWTSlot) {
    // Grows to the next multiple of eight slots: n = 8 asks for 16, and n = 15 also for 16, just
    // enough for the new joint.
    if (::UndoResizeDataObj(heap, table, ((n + 8) & ~7) * kWTSlot) != mgNoErr || !*table) return 0;
  } else if (!Backup(heap, table)) {
    return 0;
  }
  WireJoint *j = J(heap, *table, n);
  std::memset(j, 0, sizeof *j);
  j->flags = uInt16(flags);
  j->hv = p;
  CountOf(heap, *table) = n + 1;
  return n;
}

// Several joints can share a point during a stretch. A terminal joint that is not stretching wins,
// then a stretching terminal joint, then any other, with the lowest index first in each group.
// With joint 3 plain, 5 a stretching terminal and 7 a resting terminal, the answer is 7.
int32 WTFindJointAtPoint(OHeap heap, int32 table, Point p) {
  const int32 n = WTCount(heap, table);
  int32 firstTerm = 0, first = 0;
  for (int32 i = 1; i < n; ++i) {
    const WireJoint *j = J(heap, table, i);
    if (!SamePoint(j->hv, p)) continue;
    if (j->flags & kJInTerm) {
      if (!(j->flags & (kJStretchH | kJStretchV))) return i;
      if (!firstTerm) firstTerm = i;
    }
    if (!first) first = i;
  }
  return firstTerm ? firstTerm : first;
}

int32 WTFindOrAddJoint(OHeap heap, int32 *table, Point p, int32 flags) {
  int32 at = WTFindJointAtPoint(heap, *table, p);
  if (!at) {
    at = WTNewJoint(heap, table, p, 0);
    if (!at) return 0;
    const int32 n = CountOf(heap, *table);
    // A new joint may land inside an existing segment, which is then split in two. Looking only at
    // down and right links meets each segment from its upper or left end.
    for (int32 i = 1; i < n; ++i) {
      if (i == at) continue;
      const Point q = J(heap, *table, i)->hv;
      if (q.h == p.h && q.v < p.v) {
        const int32 d = Neighbour(heap, *table, n, i, kDirDown);
        if (d && J(heap, *table, d)->hv.v > p.v) {
          // The new joint now owns the second half of the segment, so it takes the first joint's
          // flags without the terminal bit and the bits for the other direction. It is also loose
          // if the far end was.
          const uInt16 f = uInt16((J(heap, *table, i)->flags & ~(kJInTerm | kJInvalR | kJSelR)) |
                                  (J(heap, *table, d)->flags & kJLoose));
          Link(heap, *table, i, kDirDown, at);
          Link(heap, *table, at, kDirDown, d);
          J(heap, *table, at)->flags = f;
          break;
        }
      }
      if (q.v == p.v && q.h < p.h) {
        const int32 r = Neighbour(heap, *table, n, i, kDirRight);
        if (r && J(heap, *table, r)->hv.h > p.h) {
          const uInt16 f = uInt16((J(heap, *table, i)->flags & ~(kJInTerm | kJInvalD | kJSelD)) |
                                  (J(heap, *table, r)->flags & kJLoose));
          Link(heap, *table, i, kDirRight, at);
          Link(heap, *table, at, kDirRight, r);
          J(heap, *table, at)->flags = f;
          break;
        }
      }
    }
  } else if (!Backup(heap, table)) {
    return 0;
  }
  // The flags are added, so a joint that already existed keeps the ones it had.
  J(heap, *table, at)->flags |= uInt16(flags);
  return at;
}

namespace {

// One straight segment to add: from lo to hi along the axis, scanning the
// joints from `from` below the count fixed when the connect began.
struct ConnectTask {
  int32 lo, hi, from;
};

// The horizontal pass (horizontal true) or the vertical pass of WTConnect,
// with the recursive connects of the design kept on an explicit stack:
// each one covers a stretch of the line beyond the one the pass goes on
// with, so their order does not matter. False when a joint could not be
// made (the table offset is then 0).
bool ConnectPass(OHeap heap, int32 *table, bool horizontal, int32 lo, int32 hi, int32 count) {
  const int fwd = horizontal ? kDirRight : kDirDown, cross = horizontal ? kDirDown : kDirRight;
  const uInt16 inval = horizontal ? kJInvalR : kJInvalD, crossInval = horizontal ? kJInvalD : kJInvalR;
  auto along = [&](int32 i) -> int32 { return horizontal ? J(heap, *table, i)->hv.h : J(heap, *table, i)->hv.v; };
  auto across = [&](int32 i) -> int32 { return horizontal ? J(heap, *table, i)->hv.v : J(heap, *table, i)->hv.h; };
  std::vector<ConnectTask> work{{lo, hi, 1}};
  // On a sound table the pieces are disjoint, one per joint at most; a
  // damaged one could make them overlap without end.
  for (int32 budget = 2 * count + 64; !work.empty() && budget > 0; --budget) {
    // Each task links L to R where no wire lies yet. The scan narrows the stretch as it meets
    // joints, existing segments and crossings, and pushes the remainder beyond them as new work.
    ConnectTask t = work.back();
    work.pop_back();
    int32 L = t.lo, R = t.hi;
    // The two joints are already neighbours, so there is nothing to add.
    if (J(heap, *table, L)->uldr[fwd] == R) continue;
    bool covered = false;
    const int32 line = across(L);
    for (int32 i = t.from; i < count && !covered; ++i) {
      if (i == L || i == R) {
        // L's own segment forward may already cover part of the way.
        if (i == L) {
          const int32 r = Neighbour(heap, *table, CountOf(heap, *table), i, fwd);
          if (r && along(r) >= along(R)) covered = true;
          else if (r && along(r) > along(L)) L = r;
        }
        continue;
      }
      const int32 ai = along(i);
      if (across(i) == line) {
        const int32 r = Neighbour(heap, *table, CountOf(heap, *table), i, fwd);
        if (!r) {
          if (along(L) < ai && ai < along(R)) {
            // A joint without a forward link lies on the way. The stretch from it to R becomes its
            // own task, starting at i + 1 because earlier joints were already tested against the
            // longer stretch.
            work.push_back({i, R, i + 1});
            R = i;
          }
        } else if (along(L) < ai && ai < along(R)) {
          // Wire already runs from i to r, so only the part from r to R is left for later. From 0
          // to 100 with a segment from 30 to 60, the pass goes on with 0 to 30 and pushes 60 to
          // 100.
          if (along(r) < along(R)) work.push_back({r, R, i + 1});
          R = i;
        } else if (ai <= along(L)) {
          // A segment that starts at or before L either covers the whole stretch or moves L up to
          // its end.
          if (along(r) >= along(R)) covered = true;
          else if (along(r) > along(L)) L = r;
        }
        continue;
      }
      const int32 d = Neighbour(heap, *table, CountOf(heap, *table), i, cross);
      if (d && across(i) < line && line < across(d) && along(L) < ai && ai < along(R)) {
        // Point holds v first, so the fixed coordinate goes first in the horizontal pass and
        // second in the vertical one.
        const Point x = horizontal ? Point{int16(line), int16(ai)} : Point{int16(ai), int16(line)};
        const int32 X = WTNewJoint(heap, table, x, 0);
        if (!X) {
          *table = 0;
          return false;
        }
        // The crossed segment is cut at X and both halves are marked for redrawing. A connect from
        // 0 to 100 crossed at 40 goes on with 0 to 40 and pushes 40 to 100.
        Link(heap, *table, i, cross, X);
        Link(heap, *table, X, cross, d);
        J(heap, *table, i)->flags |= crossInval;
        J(heap, *table, X)->flags |= crossInval;
        work.push_back({X, R, i + 1});
        R = X;
      }
    }
    // Nothing is linked when the way is covered or the stretch has shrunk to nothing.
    if (covered || L == R || along(L) >= along(R)) continue;
    Link(heap, *table, L, fwd, R);
    J(heap, *table, L)->flags |= inval;
  }
  return true;
}

}  // namespace

// Joins two joints that share a row or a column, reusing wire already on the line and making
// joints where other wire crosses. Indexes out of range and slanting pairs are reported and change
// nothing. Test *table after the call, since it is 0 when memory ran out.
void WTConnect(OHeap heap, int32 *table, int32 a, int32 b) {
  const int32 n = WTCount(heap, *table);
  if (n < 1) return;
  if (a < 1 || a >= n || b < 1 || b >= n) {
    WTReportError(heap, *table, kWTErrNotStraight);
    return;
  }
  if (a == b) return;
  const Point pa = J(heap, *table, a)->hv, pb = J(heap, *table, b)->hv;
  // Two joints on one point (a stretch in progress) take no segment.
  if (SamePoint(pa, pb)) return;
  if (pa.v != pb.v && pa.h != pb.h) {
    WTReportError(heap, *table, kWTErrNotStraight);
    return;
  }
  if (!Backup(heap, table)) return;
  // The passes only work rightwards and downwards, so the joint with the lower coordinate is
  // passed first.
  if (pa.v == pb.v)
    ConnectPass(heap, table, true, pa.h < pb.h ? a : b, pa.h < pb.h ? b : a, n);
  else
    ConnectPass(heap, table, false, pa.v < pb.v ? a : b, pa.v < pb.v ? b : a, n);
}

// Bit 0 tells which leg comes first, bits 1 to 16 hold the signed v offset and the top 15 bits the
// signed h offset. 393227 is 3 << 17 | 5 << 1 | 1, so v is 5 and h is 3.
Point WirePathOffset(int32 packed) {
  return Point{int16(uInt32(packed) >> 1 & 0xFFFF), int16(packed >> 17)};
}

// With bit 0 set the path goes vertically first. From v 10, h 10 with an offset of v 5, h 3 the
// corner is v 15, h 10; with the bit clear it is v 10, h 13.
Point WirePathCorner(Point start, int32 packed) {
  const Point d = WirePathOffset(packed);
  return (packed & 1) ? Point{int16(start.v + d.v), start.h} : Point{start.v, int16(start.h + d.h)};
}

Point WirePathEnd(Point start, int32 packed) { return Add(start, WirePathOffset(packed)); }

// The difference keeps the leg order of a, and that of b is ignored.
int32 WirePathSub(int32 a, int32 b) {
  const Point pa = WirePathOffset(a), pb = WirePathOffset(b);
  return WirePathPack(Point{int16(pa.v - pb.v), int16(pa.h - pb.h)}, a & 1);
}

// Adds an L-shaped path of two legs. On a straight path the corner falls on the start or the end,
// both lookups give the same joint, and WTConnect skips that leg. Any failure leaves *table at 0.
void WTAddPath(OHeap heap, int32 *table, Point start, int32 packed) {
  if (!packed || WTCount(heap, *table) < 1) return;
  const Point corner = WirePathCorner(start, packed), end = WirePathEnd(start, packed);
  const int32 s = WTFindOrAddJoint(heap, table, start, 0);
  const int32 c = s ? WTFindOrAddJoint(heap, table, corner, 0) : 0;
  const int32 e = c ? WTFindOrAddJoint(heap, table, end, 0) : 0;
  if (!e) {
    *table = 0;
    return;
  }
  WTConnect(heap, table, s, c);
  if (*table) WTConnect(heap, table, c, e);
  // Compaction renumbers the joints, so it has to come after the last use of s, c and e.
  if (*table) WTCompact(heap, table);
}

// Adds the other table's joints and segments by position, so wire that overlaps is shared instead
// of doubled. The other table is not disposed of here.
void WTMerge(OHeap heap, int32 *table, int32 other) {
  const int32 m = WTCount(heap, other);
  for (int32 i = 1; i < m && *table; ++i) {
    // The joint is copied by value because adding to the table can move storage in the heap.
    const WireJoint oj = *J(heap, other, i);
    // The other wire's terminal ends stay terminal ends.
    const int32 a = WTFindOrAddJoint(heap, table, oj.hv, oj.flags & kJInTerm);
    if (!a) {
      *table = 0;
      return;
    }
    for (int k : {kDirDown, kDirRight}) {
      const int32 nb = oj.uldr[k];
      if (!nb || nb >= m) continue;
      const WireJoint on = *J(heap, other, nb);
      const int32 b = WTFindOrAddJoint(heap, table, on.hv, on.flags & kJInTerm);
      if (!b) {
        *table = 0;
        return;
      }
      WTConnect(heap, table, a, b);
      if (!*table) return;
    }
  }
  if (*table) WTCompact(heap, table);
}

// Works in two passes: joints in the middle of a straight run are unlinked, then unused slots are
// filled from the end. Joint indexes held by the caller are invalid afterwards, and *table may
// change.
MgErr WTCompact(OHeap heap, int32 *table) {
  const int32 n = WTCount(heap, *table);
  if (n < 1) return mgNoErr;
  if (!Backup(heap, table)) return mFullErr;
  const int32 t = *table;
  // Straight runs become one segment.
  for (int32 i = 1; i < n; ++i) {
    WireJoint *j = J(heap, t, i);
    // A terminal joint stays even in the middle of a straight run.
    if (j->flags & kJInTerm) continue;
    const int16 *u = j->uldr;
    if (u[kDirLeft] && u[kDirRight] && !u[kDirUp] && !u[kDirDown] && u[kDirLeft] != i && u[kDirRight] != i) {
      const int32 l = u[kDirLeft], r = u[kDirRight];
      Link(heap, t, l, kDirRight, r);
      // The left joint now owns the joined segment, so the selection and redraw bits of the joint
      // that leaves move to it. Joints at 0, 40 and 100 become one segment from 0 to 100.
      J(heap, t, l)->flags |= J(heap, t, i)->flags & (kJInvalR | kJSel | kJSelR);
      J(heap, t, i)->uldr[kDirLeft] = J(heap, t, i)->uldr[kDirRight] = 0;
    } else if (u[kDirUp] && u[kDirDown] && !u[kDirLeft] && !u[kDirRight] && u[kDirUp] != i && u[kDirDown] != i) {
      const int32 up = u[kDirUp], d = u[kDirDown];
      Link(heap, t, up, kDirDown, d);
      J(heap, t, up)->flags |= J(heap, t, i)->flags & (kJInvalD | kJSel | kJSelD);
      J(heap, t, i)->uldr[kDirUp] = J(heap, t, i)->uldr[kDirDown] = 0;
    }
  }
  // Isolated joints leave; the last joint fills each hole.
  int32 last = n - 1;
  // Keeps last on a joint in use, so a hole is not filled with another empty slot.
  auto trim = [&] {
    while (last >= 1 && WTJointIsolated(J(heap, t, last))) --last;
  };
  trim();
  for (int32 i = 1; i < last; ++i) {
    if (!WTJointIsolated(J(heap, t, i))) continue;
    *J(heap, t, i) = *J(heap, t, last);
    std::memset(J(heap, t, last), 0, sizeof(WireJoint));
    for (int k = 0; k < 4; ++k) {
      int16 &nb = J(heap, t, i)->uldr[k];
      // A joint linked to itself must follow its own move. Otherwise the neighbour's link back is
      // changed from last to i, and only if it did point to last.
      if (nb == last) {
        nb = int16(i);
      } else if (nb < 0 || nb >= n) {
        WTReportError(heap, t, kWTErrNeighbour);
        nb = 0;
      } else if (nb && J(heap, t, nb)->uldr[kOpposite[k]] == last) {
        J(heap, t, nb)->uldr[kOpposite[k]] = int16(i);
      }
    }
    --last;
    trim();
  }
  if (last + 1 >= n) return mgNoErr;
  // The count is lowered and the links are checked against it before the object shrinks, so that
  // the count does not exceed the slots left.
  CountOf(heap, t) = last + 1;
  WTCount(heap, t);
  return ::UndoResizeDataObj(heap, table, (last + 1) * kWTSlot);
}

// Moves all joints by the same amount, so links and indexes stay as they are. Returns 0 when the
// back-up fails.
int32 WTOffset(OHeap heap, int32 *table, Point offset) {
  const int32 n = WTCount(heap, *table);
  if (n < 1 || !Backup(heap, table)) return *table;
  for (int32 i = 1; i < n; ++i) {
    WireJoint *j = J(heap, *table, i);
    j->hv = Add(j->hv, offset);
  }
  return *table;
}

// Lays the wire out again in a new table from the positions and links of the old one, so doubled
// joints and overlapping segments fall together. On success the old table is disposed of and the
// caller must store the returned offset. On failure it returns 0 and the old table remains.
int32 WTRebuild(OHeap heap, int32 old) {
  const int32 n = WTCount(heap, old);
  if (n < 1) return 0;
  int32 t = ::UndoNewObj(heap, std::max(GetOHeapObjSize(heap, old), kWTInitialSize), kClassWireTable);
  if (!t) return 0;
  WireTableInit(heap, t);
  WTHeader(heap, t)->owner = WTHeader(heap, old)->owner;
  // A selection bit on a segment that runs backwards moves to its other
  // end, which owns it once the segment is laid the right way round.
  for (int32 i = 1; i < n; ++i) {
    for (int k : {kDirRight, kDirDown}) {
      const uInt16 bit = k == kDirRight ? kJSelR : kJSelD;
      const int32 nb = J(heap, old, i)->uldr[k];
      if (!nb || !(J(heap, old, i)->flags & bit)) continue;
      const Point a = J(heap, old, i)->hv, b = J(heap, old, nb)->hv;
      if (k == kDirRight ? b.h < a.h : b.v < a.v) {
        J(heap, old, i)->flags &= uInt16(~bit);
        J(heap, old, nb)->flags |= bit;
      }
    }
  }
  std::vector<int32> map(size_t(n), 0);
  bool ok = true;
  for (int32 i = 1; i < n && ok; ++i) {
    const WireJoint j = *J(heap, old, i);
    // Old joints on one point get the same new index, so the map can send 4 and 9 both to 3. The
    // stretch bits are dropped because they belong to a move in progress.
    map[size_t(i)] = WTFindOrAddJoint(heap, &t, j.hv, j.flags & ~(kJStretchH | kJStretchV));
    ok = map[size_t(i)] != 0;
  }
  // Every down and right link, and an up or left link that has no link
  // back (a move records its anchor's links on the anchor's side only).
  for (int32 i = 1; i < n && ok; ++i)
    for (int k = 0; k < 4; ++k) {
      const int32 nb = J(heap, old, i)->uldr[k];
      if (!nb || ((k == kDirUp || k == kDirLeft) && J(heap, old, nb)->uldr[kOpposite[k]] == i)) continue;
      const int32 a = map[size_t(i)], b = map[size_t(nb)];
      const Point pa = J(heap, t, a)->hv, pb = J(heap, t, b)->hv;
      if (pa.v != pb.v && pa.h != pb.h) continue;  // a damaged link makes no segment
      WTConnect(heap, &t, a, b);
      if (!t) return 0;
    }
  if (!ok || WTCompact(heap, &t) != mgNoErr || !t) {
    if (t) ::UndoDisposeObj(heap, t);
    return 0;
  }
  WTSyncSelFlags(heap, t);
  ::UndoDisposeObj(heap, old);
  return t;
}

// ---- Flow tree ----

namespace {

bool Inside(const Rect &in, const Rect &r) {
  return r.top >= in.top && r.left >= in.left && r.bottom <= in.bottom && r.right <= in.right;
}

// The bounds of the owners of the signal's terminals, SelfRefNodes left out.
std::vector<Rect> TermOwnerBounds(OHeap heap, int32 table) {
  std::vector<Rect> out;
  const int32 s = OwnerSignal(heap, table);
  if (!s) return out;
  for (int32 i = 0, n = SignalTermCount(heap, s); i < n; ++i) {
    const int32 term = SignalTerm(heap, s, i);
    if (!term) continue;
    const int32 owner = kx::ObjRec<TerminalRec>(heap, term)->owner;
    constexpr int32 kNodeBoundsAt = 16;
    if (!owner || !kx::ObjLive(heap, owner, kNodeBoundsAt + 8) || OHeapObjClass(heap, owner) == kClassSelfRefNode)
      continue;
    Rect b;
    std::memcpy(&b, *heap + owner + kNodeBoundsAt, sizeof b);
    out.push_back(b);
  }
  return out;
}

}  // namespace

// Searches for the cheapest way from the root, or from the last joint when root is 0. During the
// search an id of 0 means untouched, a negative id is the cost of an open joint, and a positive id
// is the order in which the joint was settled. At the end the ids also carry flow bits towards the
// terminals.
void WTResetFlow(OHeap heap, int32 table, int32 root) {
  const int32 n = WTCount(heap, table);
  if (n < 1) return;
  for (int32 i = 1; i < n; ++i) {
    WireJoint *j = J(heap, table, i);
    j->id = 0;
    j->link = 0;
    j->flags &= uInt16(~(kJStretchH | kJStretchV));
  }
  WTHeader(heap, table)->flags &= ~kWTLoop;
  const int32 start = root ? root : n - 1;
  if (start < 1 || start >= n) return;
  const std::vector<Rect> owners = TermOwnerBounds(heap, table);
  auto id = [&](int32 i) { return int16(J(heap, table, i)->id); };
  // The open joints by (cost, index): the lowest cost first, ties in index
  // order, as the scan for the lowest id would take them.
  using Entry = std::pair<int32, int32>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
  J(heap, table, start)->id = 0x8000;
  open.push({-0x8000, start});
  int32 order = 0;
  while (!open.empty()) {
    const auto [cost, i] = open.top();
    open.pop();
    // A joint is pushed again when a cheaper way to it is found, so entries that are settled or
    // carry an outdated cost are passed over.
    if (id(i) >= 1 || id(i) != cost) continue;
    if (++order > kWTMaxOrder) {
      // Twelve bits hold the order: the rest share the last number and
      // the table is rebuilt before it is used again.
      order = kWTMaxOrder;
      WTHeader(heap, table)->flags |= kWTRebuild;
    }
    // The low half of link is the joint the search came from, and the high half the direction it
    // took from there.
    const int32 link = J(heap, table, i)->link;
    const int32 pred = link & 0xFFFF, reached = link >> 16;
    J(heap, table, i)->id = uInt16(order);
    for (int k = 0; k < 4; ++k) {
      const int32 nb = J(heap, table, i)->uldr[k];
      if (!nb || nb == pred) continue;
      const WireJoint *a = J(heap, table, i), *b = J(heap, table, nb);
      const int32 len = SegLength(a, b);
      // Length counts 16 per unit and a turn adds 1, so turns only decide between ways of equal
      // length. Ten units straight on cost 160, and after a turn 161.
      int32 c = cost + 16 * len + (k != reached ? 1 : 0);
      if (!owners.empty() && ((a->flags | b->flags) & kJInTerm)) {
        Rect r;
        WTSegmentRect(J(heap, table, 0), i, nb, 1, &r);
        for (const Rect &o : owners)
          if (Inside(o, r)) {
            // A segment at a terminal joint that lies wholly within an owner's bounds counts
            // double, so ways outside the node are preferred.
            c += 16 * len;
            break;
          }
      }
      // An open cost must stay negative to differ from untouched and settled. The cost starts at
      // -32768, so ways of 2048 units or more all end at -1.
      if (c >= 0) c = -1;
      const int16 had = id(nb);
      // Meeting a joint that already has an id, other than the one the search came from, means
      // there is a second way to it.
      if (had != 0) WTHeader(heap, table)->flags |= kWTLoop;
      if (had < 1 && c < (had == 0 ? 0 : had)) {
        J(heap, table, nb)->id = uInt16(int16(c));
        J(heap, table, nb)->link = (k << 16) | i;
        open.push({c, nb});
      }
    }
  }
  // The flow bits: from every terminal joint back along the tree.
  for (int32 t = 1; t < n; ++t) {
    if (!(J(heap, table, t)->flags & kJInTerm)) continue;
    int32 cur = t;
    // The walk takes at most n steps, so a damaged chain cannot run for ever.
    for (int32 steps = 0; steps < n; ++steps) {
      const int32 link = J(heap, table, cur)->link;
      const int32 pred = link & 0xFFFF, k = link >> 16;
      if (!pred) break;
      if (pred >= n || k < 0 || k > 3 || J(heap, table, pred)->uldr[k] != cur) {
        DBAssert(__FILE__, __LINE__, "WTResetFlow: a broken flow chain");
        break;
      }
      const uInt16 bit = uInt16(kWTFlowUp << k);
      // If the bit is already set, an earlier terminal has marked the rest of the way to the root.
      if (J(heap, table, pred)->id & bit) break;
      J(heap, table, pred)->id |= bit;
      cur = pred;
    }
  }
  // Only a search from a root named by the caller can leave kWTLoop set.
  if (!root) WTHeader(heap, table)->flags &= ~kWTLoop;
}

// ---- Loose wire ----

Bool32 WTMarkLoose(OHeap heap, int32 table) {
  const int32 n0 = WTCount(heap, table);
  if (n0 < 1) return false;
  if (const int32 s = OwnerSignal(heap, table)) {
    // The check may back the table up: the Signal then names the live copy.
    const bool named = kx::OHeapWord(heap, s + kSignalWireTable) == table;
    WTVerifyTermJoints(heap, s);
    // The new offset is taken only if the Signal named this very table, so a table checked apart
    // from its Signal is not swapped for another.
    if (named && kx::OHeapWord(heap, s + kSignalWireTable)) table = kx::OHeapWord(heap, s + kSignalWireTable);
  }
  const int32 n = WTCount(heap, table);
  int32 start = 1;
  // Starting from a terminal joint means a branch needs one more terminal beyond it to count. If
  // there is none, joint 1 is the start and all joints come out loose.
  for (int32 i = n - 1; i >= 1; --i)
    if (J(heap, table, i)->flags & kJInTerm) {
      start = i;
      break;
    }
  for (int32 i = 1; i < n; ++i) J(heap, table, i)->id = 0;
  // Bridges and 2-edge-connected components, depth first from a terminal
  // joint; a joint is on a path when a terminal lies beyond it.
  std::vector<int32> num(size_t(n), 0), low(size_t(n), 0), stack;
  int32 counter = 0, component = n;
  struct Frame {
    int32 v, parent;
    int k;
  };
  std::vector<Frame> dfs;
  auto enter = [&](int32 v, int32 parent) {
    num[size_t(v)] = low[size_t(v)] = ++counter;
    J(heap, table, v)->id = uInt16(counter);
    if (J(heap, table, v)->flags & kJInTerm) J(heap, table, v)->flags |= kJOnPath;
    stack.push_back(v);
    dfs.push_back({v, parent, 0});
  };
  if (n > 1) enter(start, 0);
  while (!dfs.empty()) {
    Frame &f = dfs.back();
    if (f.k < 4) {
      const int32 w = J(heap, table, f.v)->uldr[f.k++];
      if (!w || w == f.parent) continue;
      // A joint met before closes a ring, so low drops to its number and ties the joints between
      // them together.
      if (num[size_t(w)]) {
        low[size_t(f.v)] = std::min(low[size_t(f.v)], num[size_t(w)]);
      } else {
        enter(w, f.v);
      }
      continue;
    }
    const int32 v = f.v, parent = f.parent;
    // No link leads from this group back above v, so the stack down to v is one component. If v is
    // on a path, all its joints are.
    if (low[size_t(v)] == num[size_t(v)]) {
      const uInt16 on = J(heap, table, v)->flags & kJOnPath;
      for (;;) {
        const int32 x = stack.back();
        stack.pop_back();
        J(heap, table, x)->id = uInt16(++component);
        J(heap, table, x)->flags |= on;
        if (x == v) break;
      }
    }
    dfs.pop_back();
    if (parent) {
      low[size_t(parent)] = std::min(low[size_t(parent)], low[size_t(v)]);
      // A terminal somewhere beyond v puts the parent on a path too. It runs before the parent's
      // own group is closed, so the mark reaches that group.
      if (J(heap, table, v)->flags & (kJInTerm | kJOnPath)) J(heap, table, parent)->flags |= kJOnPath;
    }
  }
  Bool32 any = false;
  for (int32 i = 1; i < n; ++i) {
    const uInt16 f = J(heap, table, i)->flags;
    // Equal bits mean the joint's looseness is out of date, as with a loose joint now on a path,
    // so the segments around it are redrawn.
    if (bool(f & kJLoose) == bool(f & kJOnPath)) MarkJointInval(heap, table, i);
    WireJoint *j = J(heap, table, i);
    if (f & kJOnPath) {
      j->flags &= uInt16(~(kJLoose | kJOnPath));
    } else if (f & kJInTerm) {
      j->flags &= uInt16(~kJLoose);
    } else {
      // Joints the search did not reach have no kJOnPath and end here as well, unless they are
      // terminal joints.
      j->flags |= kJLoose;
      any = true;
    }
  }
  return any;
}

// ---- Splitting ----

namespace {

// Marks onPath on every joint reachable from joint 1; the number reached.
int32 MarkReached(OHeap heap, int32 table, int32 n) {
  if (n < 2) return 0;
  std::vector<int32> todo{1};
  J(heap, table, 1)->flags |= kJOnPath;
  int32 reached = 1;
  while (!todo.empty()) {
    const int32 v = todo.back();
    todo.pop_back();
    for (int k = 0; k < 4; ++k) {
      const int32 w = J(heap, table, v)->uldr[k];
      if (!w || (J(heap, table, w)->flags & kJOnPath)) continue;
      J(heap, table, w)->flags |= kJOnPath;
      ++reached;
      todo.push_back(w);
    }
  }
  return reached;
}

void ClearOnPath(OHeap heap, int32 table, int32 n) {
  for (int32 i = 1; i < n; ++i) J(heap, table, i)->flags &= uInt16(~kJOnPath);
}

}  // namespace

// Keeps the part connected to joint 1 and moves all the rest into one new table. The rest may
// itself be in several pieces, so a caller that wants single wires has to split the new table
// again. Returns false with *newTable at 0 when nothing is split off.
Bool32 WTSplitOff(OHeap heap, int32 *table, int32 *newTable) {
  *newTable = 0;
  const int32 n = WTCount(heap, *table);
  if (n < 2) return false;
  const int32 reached = MarkReached(heap, *table, n);
  if (reached == n - 1) {
    ClearOnPath(heap, *table, n);
    return false;
  }
  if (!Backup(heap, table)) return false;
  // The header slot is not a joint, so with n = 11 and 6 joints reached, 4 move and the new table
  // gets 5 slots.
  const int32 m = n - 1 - reached;
  const int32 nt = ::UndoNewObj(heap, (m + 1) * kWTSlot, kClassWireTable);
  if (!nt) {
    ClearOnPath(heap, *table, n);
    return false;
  }
  // Clearing the slots also leaves the new header's owner at 0, so setting the owner is up to the
  // caller.
  std::memset(*heap + nt, 0, size_t(m + 1) * kWTSlot);
  CountOf(heap, nt) = m + 1;
  std::vector<int32> map(size_t(n), 0);
  // Joints that leave are numbered from 1 in their old order, and 0 in the map means the joint
  // stays.
  for (int32 i = 1, next = 1; i < n; ++i)
    if (!(J(heap, *table, i)->flags & kJOnPath)) map[size_t(i)] = next++;
  for (int32 i = 1; i < n; ++i) {
    const int32 to = map[size_t(i)];
    if (!to) continue;
    WireJoint *src = J(heap, *table, i), *dst = J(heap, nt, to);
    dst->flags = src->flags;
    dst->hv = src->hv;
    // A link to a joint that stays maps to 0, so the new table holds no index of the old one.
    for (int k = 0; k < 4; ++k) dst->uldr[k] = int16(src->uldr[k] ? map[size_t(src->uldr[k])] : 0);
    std::memset(src, 0, sizeof *src);
  }
  // A link from a reached joint into the part that left is dropped.
  for (int32 i = 1; i < n; ++i)
    for (int16 &nb : J(heap, *table, i)->uldr)
      if (nb && map[size_t(nb)]) nb = 0;
  ClearOnPath(heap, *table, n);
  // The slots emptied above are closed up here, so the joints that stay can get new indexes.
  WTCompact(heap, table);
  *newTable = nt;
  return true;
}

// ---- The stub switch ----

void WTSetStubWireSwitch(Bool32 on) { gStubWires = on != 0; }
Bool32 WTStubWireSwitch() { return gStubWires; }

// Helpers the wire table's source files share (wiretable.cpp, wireedit.cpp,
// wiredraw.cpp, wiresignal.cpp); not for other areas.
#pragma once

#include <cstdlib>

#include "kxwiretable.h"

namespace kx::wt {

constexpr int kOpposite[4] = {2, 3, 0, 1};

inline WireJoint *J(OHeap heap, int32 table, int32 i) { return WTJoint(heap, table, i); }
inline int32 &CountOf(OHeap heap, int32 table) { return WTHeader(heap, table)->count; }
inline bool Vertical(int k) { return k == kDirUp || k == kDirDown; }
inline int32 SegLength(const WireJoint *a, const WireJoint *b) {
  return std::abs(int32(a->hv.v) - b->hv.v) + std::abs(int32(a->hv.h) - b->hv.h);
}
inline bool SamePoint(Point a, Point b) { return a.v == b.v && a.h == b.h; }
inline Point Add(Point a, Point d) { return Point{int16(a.v + d.v), int16(a.h + d.h)}; }
// The stretch bit that records a move across a run walked in direction k.
inline uInt16 StretchBitAcross(int k) { return Vertical(k) ? kJStretchH : kJStretchV; }

// The copy-on-write back-up before a table's first change; false (and the
// offset 0) when it failed.
bool Backup(OHeap heap, int32 *table);
// A neighbour index of joint i checked against the count: out of range is
// reported (error 2) and cleared.
int32 Neighbour(OHeap heap, int32 table, int32 count, int32 i, int k);
// Marks the segments of a joint for redraw.
void MarkJointInval(OHeap heap, int32 table, int32 i);
// Links a and b in direction k of a (and the opposite of b).
inline void Link(OHeap heap, int32 table, int32 a, int k, int32 b) {
  J(heap, table, a)->uldr[k] = int16(b);
  J(heap, table, b)->uldr[kOpposite[k]] = int16(a);
}
// The Signal that owns a table when it is a live Signal of the heap; 0 else.
int32 OwnerSignal(OHeap heap, int32 table);
// The VI record of the heap, for VIDocMod.
void DocMod(OHeap heap, uInt32 code);
// A Signal's wire width (WireStyleWidth of its signalKind).
int32 SignalWidth(OHeap heap, int32 signal);
// The terminals of a Signal's terminal list that are live terminals.
int32 SignalTermCount(OHeap heap, int32 signal);
int32 SignalTerm(OHeap heap, int32 signal, int32 n);

}  // namespace kx::wt

// The wire table: the geometry of one wire (Signal) of a block diagram, an
// orthogonal graph of joints joined by horizontal and vertical segments.
//
// The object is an array of 20-byte slots in the diagram heap and is stored
// with the VI: slot 0 is the header, slots 1 to count-1 the joints. Every
// operation names the table by its heap and offset; one that changes the
// table takes the offset by address, because the undo layer's copy-on-write
// back-up and every resize may move it. An operation that runs out of
// memory (or out of 16-bit joint indexes) sets the offset to 0.
//
// Joints are reached by index through WTJoint, never kept as pointers
// across a call that may allocate: the heap is a relocatable handle.
#pragma once

#include <cstddef>

#include "hooktable.h"
#include "kxdiagrecs.h"
#include "mgimage.h"
#include "mgobjheap.h"
#include "mgtypes.h"

struct WireTableHeader {
  uInt32 flags;   // kWTRebuild, kWTLoop; other bits belong to others
  int32 owner;    // the owning Signal, 0 while unowned
  int32 count;    // slots in use, header included
  int32 reserved[2];
};
static_assert(sizeof(WireTableHeader) == 20, "the header is one slot");

struct WireJoint {
  uInt16 flags;    // kJ... below
  uInt16 id;       // low 12 bits an order or search number, top 4 the flow bits
  int32 link;      // scratch of one operation
  int16 uldr[4];   // neighbours up, left, down, right; 0 none
  Point hv;
};
static_assert(sizeof(WireJoint) == 20 && offsetof(WireJoint, id) == 2 && offsetof(WireJoint, link) == 4 &&
                  offsetof(WireJoint, uldr) == 8 && offsetof(WireJoint, hv) == 16,
              "a joint is one 20-byte slot");

enum : uInt32 { kWTRebuild = 0x10000, kWTLoop = 0x20000 };
enum : uInt16 {
  kJInTerm = 0x1,
  kJInvalR = 0x2,
  kJInvalD = 0x4,
  kJSel = 0x8,
  kJSelR = 0x10,
  kJSelD = 0x20,
  kJLoose = 0x100,
  kJOnPath = 0x200,
  kJStretchH = 0x1000,
  kJStretchV = 0x2000,
  kJVisited = 0x8000
};
enum : int32 { kDirUp = 0, kDirLeft = 1, kDirDown = 2, kDirRight = 3 };
constexpr int32 kWTSlot = 20;
// Joint indexes are int16: the count (header included) stays at or below
// this, so the last joint's index is 32766.
constexpr int32 kWTMaxCount = 32767;
// Order numbers have 12 bits.
constexpr int32 kWTMaxOrder = 4095;
constexpr uInt16 kWTOrderMask = 0x0FFF, kWTFlowUp = 0x1000;
// The errors of WTReportError (items of 'STR#' 16005).
enum : int32 {
  kWTErrBadSegment = 1,
  kWTErrNeighbour = 2,
  kWTErrNotStraight = 3,
  kWTErrNoJoint = 4,
  kWTErrTermJoints = 5,
  kWTErrCountLow = 6,
  kWTErrCountHigh = 7
};
constexpr int32 kWTErrorList = 16005;
// The class index of the wire table and its initial size.
constexpr int32 kWTInitialSize = 80;
// Fields of the Signal record the wire table reads.
enum : int32 {
  kSignalFlags = offsetof(kx::bd::SignalRec, flags),
  kSignalOwner = offsetof(kx::bd::SignalRec, owner),
  kSignalTermList = offsetof(kx::bd::SignalRec, termList),
  kSignalWireTable = offsetof(kx::bd::SignalRec, wireTable),
  kSignalKind = offsetof(kx::bd::SignalRec, signalKind),  // int16
  kSignalState = offsetof(kx::bd::SignalRec, state),      // int16
  kSignalWireID = offsetof(kx::bd::SignalRec, wireID),
  kSignalSize = sizeof(kx::bd::SignalRec)
};
enum : int32 { kSigGeometryChanged = kx::bd::kSigFlagGeometryChanged, kSigStateLooseKept = kx::bd::kSigStateLooseKept };

inline WireTableHeader *WTHeader(OHeap heap, int32 table) {
  return reinterpret_cast<WireTableHeader *>(*heap + table);
}
inline WireJoint *WTJoint(OHeap heap, int32 table, int32 i) {
  return reinterpret_cast<WireJoint *>(*heap + table) + i;
}
// A segment named by a packed pair: high 16 bits the far joint, low 16 bits
// the joint that owns it (its upper or left end).
constexpr int32 WTPackSegment(int32 owner, int32 far) { return (far << 16) | (owner & 0xFFFF); }

// What the wire table asks of its neighbours. Empty hooks give the answer
// named beside them.
struct WireNeighbours {
  // A terminal's wiring point. Empty: its GetTermSpot method when its class
  // has one, else the hot point stored in the terminal or its controller.
  Point (*termHotPoint)(OHeap heap, int32 terminal) = nullptr;
  // Invalidates the probe marker of a signal. Empty: nothing.
  void (*probeInvalMarker)(OHeap heap, int32 signal) = nullptr;
  // Stands in for SignalSplitByGeometry at the end of SignalCleanUpGeometry
  // (tests count the calls). Empty: SignalSplitByGeometry.
  int32 (*signalSplitByGeometry)(OHeap heap, int32 signal) = nullptr;
  // Whether the signal is one of the differences a VI comparison shows.
  // Empty: no.
  Bool32 (*isCompareDifference)(OHeap heap, int32 signal) = nullptr;
  // HeapInvalRect served from the drag snapshot while a drag is active;
  // true when it was. Empty: never (the rectangle goes to the window).
  Bool32 (*dragInvalRect)(OHeap heap, const Rect *r) = nullptr;
  // ProbeGetMarkerRect: the rectangle of a signal's probe marker; false when
  // it has none. Empty: no probes.
  Bool32 (*probeMarkerRect)(OHeap heap, int32 signal, Rect *r) = nullptr;
  // Whether the error list shows warnings (the warnings preference).
  // Empty: no.
  Bool32 (*warningsShown)() = nullptr;
  // ErrListShowVI: the error list refreshed when it shows this VI first.
  // Empty: nothing.
  void (*errListShowVI)(UHandle vi) = nullptr;
  // Glyph n of the block-diagram glyph table; 0 outside it. Empty: no
  // glyphs (nothing is drawn where one would be).
  ImageID (*diagramGlyph)(int32 n) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("termHotPoint", kxplat::kHookOptional, termHotPoint);
    v("probeInvalMarker", kxplat::kHookOptional, probeInvalMarker);
    v("signalSplitByGeometry", kxplat::kHookOptional, signalSplitByGeometry);
    v("isCompareDifference", kxplat::kHookOptional, isCompareDifference);
    v("dragInvalRect", kxplat::kHookOptional, dragInvalRect);
    v("probeMarkerRect", kxplat::kHookOptional, probeMarkerRect);
    v("warningsShown", kxplat::kHookOptional, warningsShown);
    v("errListShowVI", kxplat::kHookOptional, errListShowVI);
    v("diagramGlyph", kxplat::kHookOptional, diagramGlyph);
  }
};
WireNeighbours &WireHooks();

// ---- Counting and repair ----

// The joint count, the table repaired on the way (errors 2, 6 and 7).
int32 WTCount(OHeap heap, int32 table);
// Shows "%p (%lx^+%lx)." with item n of 'STR#' 16005 when the item exists.
WireTableHeader *WTReportError(OHeap heap, int32 table, int32 n);
// How many reports WTReportError made since start (for tests).
int32 WTReportCount();

// ---- Building ----

int32 WireTableInit(OHeap heap, int32 table);
int32 WTNewJoint(OHeap heap, int32 *table, Point p, int32 flags);
int32 WTFindJointAtPoint(OHeap heap, int32 table, Point p);
int32 WTFindOrAddJoint(OHeap heap, int32 *table, Point p, int32 flags);
void WTConnect(OHeap heap, int32 *table, int32 a, int32 b);
void WTAddPath(OHeap heap, int32 *table, Point start, int32 packedOffset);
void WTMerge(OHeap heap, int32 *table, int32 other);
MgErr WTCompact(OHeap heap, int32 *table);
int32 WTOffset(OHeap heap, int32 *table, Point offset);
int32 WTRebuild(OHeap heap, int32 table);

// Packed two-leg path offsets.
constexpr int32 WirePathPack(Point d, Bool32 verticalFirst) {
  return int32(uInt32((uInt16(d.h) << 16) | uInt16(d.v)) << 1) | (verticalFirst ? 1 : 0);
}
Point WirePathOffset(int32 packed);
Point WirePathCorner(Point start, int32 packed);
Point WirePathEnd(Point start, int32 packed);
int32 WirePathSub(int32 a, int32 b);

// ---- Queries ----

int32 WTJointDegree(const WireJoint *j);
Bool32 WTJointIsolated(const WireJoint *j);
Bool32 WTPointOnWire(OHeap heap, int32 table, Point p);
void WTSegmentRect(const WireJoint *joints, int32 a, int32 b, int32 width, Rect *r);
void WTSegmentPoints(OHeap heap, int32 table, int32 segment, Point *p1, Point *p2);
int32 WTGetBounds(OHeap heap, int32 table, Rect *r);
int32 WTTermJoint(OHeap heap, int32 table, int32 terminal);
Bool32 WTIsSimple(OHeap heap, int32 table, Point *termPoint);
Bool32 WTIsShortLoose(OHeap heap, int32 table);
Bool32 WTSameShape(OHeap heap1, int32 table1, int32 terminal1, OHeap heap2, int32 table2, int32 terminal2,
                   Point offset);
Bool32 WTMarkerPoint(OHeap heap, int32 signal, Point *p, int32 *from, int32 *to);
// The global stub-wire switch: the diagram sanity check turns it off while
// it runs. On by default.
void WTSetStubWireSwitch(Bool32 on);
Bool32 WTStubWireSwitch();
// The hot point of a terminal (GetTermHotPoint).
Point WTTermHotPoint(OHeap heap, int32 terminal);

// ---- Selection ----

enum : int32 { kWTSelectAllMode = -1, kWTSelToggle = 2, kWTSelChains = 0x80, kWTSelWhole = 0x100 };
int32 WTSelectSegment(OHeap heap, int32 table, int32 segment, int32 mode);
int32 WTSelectAll(OHeap heap, int32 table);
Bool32 WTDeselectAll(OHeap heap, int32 table);
void WTClearSelQuiet(OHeap heap, int32 table);
int32 WTSetJointSel(OHeap heap, int32 table, int32 joint, int32 bits);
int32 WTSelectionState(OHeap heap, int32 table);
Bool32 WTIsSegmentSelected(OHeap heap, int32 table, int32 segment);
void WTSelectPath(OHeap heap, int32 table, int32 terminal1, int32 terminal2);
int32 WTSelectNonFlowSegments(OHeap heap, int32 table);
int32 WTSelectLooseSegments(OHeap heap, int32 table);
int32 WTSelectInRect(OHeap heap, int32 table, const Rect *r, int32 corner, int32 *tableOut);
void WTSyncSelFlags(OHeap heap, int32 table);

// ---- Editing ----

void WTDeleteSelectedSegments(OHeap heap, int32 *table);
void WTDeleteLooseSegments(OHeap heap, int32 *table);
void WTDetachTermJoint(OHeap heap, int32 *table, Point p);
Bool32 WTSplitOff(OHeap heap, int32 *table, int32 *newTable);
Bool32 WTFindKink(OHeap heap, int32 table, Point *start, int32 *packedOffset);
int32 WTMoveSelected(OHeap heap, int32 table, Point offset);
int32 WTStretchEnd(OHeap heap, int32 table, Point p, Point offset, Bool32 force);
int32 WTStretchJoint(OHeap heap, int32 table, int32 joint, Point offset);
int32 WTFindStretchedTermJoint(OHeap heap, int32 table, Point p);
int32 WTCopySelected(OHeap heap, int32 table, OHeap destHeap, int32 destSignal, Point offset);
int32 WTReplaceMoved(OHeap heap, int32 signal, int32 joint1, int32 joint2, Point offset);

// ---- Flow tree and loose wire ----

void WTResetFlow(OHeap heap, int32 table, int32 root);
Bool32 WTMarkLoose(OHeap heap, int32 table);

// ---- Signal-level services ----

int32 SignalCleanUpGeometry(OHeap heap, int32 signal);
void SignalDeleteLooseWire(OHeap heap, int32 signal);
void WTVerifyTermJoints(OHeap heap, int32 signal);

// ---- Drawing ----

enum : int32 { kWTInvalAll = 1, kWTInvalSelected = 2, kWTInvalLoose = 3 };
// The offset argument of WTInvalSegments when none is given.
constexpr Point kWTNoOffset{int16(0x8000), int16(0x8000)};
int32 WTDraw(OHeap heap, int32 table, int32 width, int32 part, int32 mode);
void WTInvalSegments(OHeap heap, int32 table, int32 width, int32 which, OHeap destHeap, Point offset);
void WTFrameSelected(OHeap heap, int32 table, Point offset, int32 width);
void WTDrawExitDot(OHeap heap, int32 table, Point p, const Rect *r, const Rect *image);
Bool32 WTWalkDots(OHeap heap, int32 table, int32 joint, int32 distance, int32 mode, int32 size);
void WTDot(Wind window, Point p, int32 mode, int32 size);
// Whether junction dots are drawn (configuration key 67).
Bool32 WTJunctionDots();

// Fills the wire table's class slots (Init, FixLinks, GetBounds, Draw,
// SelectInRect, SelectWhole) and the debugger's wire hooks.
void RegisterWireTableMethods();

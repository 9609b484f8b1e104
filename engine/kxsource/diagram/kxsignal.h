// Signals: the wires of a block diagram. A Signal (kx::bd::SignalRec) joins
// its source terminal to its sinks and owns the wire's geometry, a wire
// table (kxwiretable.h). Here: making, copying, extending, merging,
// splitting and cleaning up signals, stretching them when terminals move,
// hit testing, the Signal class's methods, the hot wire (the one wire or
// terminal that blinks under the wiring tool) and the error beep of
// refused wiring attempts.
//
// Every operation that changes a signal goes through the undo layer, so an
// edit gesture undoes and redoes as one transaction.
#pragma once

#include "kxdiagrecs.h"
#include "kxwiretable.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// ---- Making and copying ----

// A new Signal adopted by the diagram; the diagram and the heap's top
// diagram are marked changed. 0 when memory ran out (the caller answers
// the memory-full bit 0x10 so that its transaction rolls back).
int32 NewSignalInDiagram(OHeap heap, int32 diagram);
// A copy in destDiagram of destHeap: flags (less 0x1000), signalKind,
// label and description; an empty wire table. 0 when memory ran out.
int32 SignalCopyInHeap(OHeap heap, int32 signal, OHeap destHeap, int32 destDiagram);
// Adds the two-leg path (start, packedOffset) to the signal's table and
// marks its geometry changed; 0 when memory ran out.
int32 SignalAddWirePath(OHeap heap, int32 signal, Point start, int32 packedOffset);

// ---- Geometry ----

// The Manhattan distance from p to the rectangle spanned by a and b.
int32 WireManhattanDist(Point p, Point a, Point b);
// Whether a and b are at most 2 apart in both directions.
Bool32 WireNear(Point a, Point b);
// The wire width of an appearance code: its high byte above 255, else 1.
constexpr int32 WireStyleWidth(int32 style) { return style > 255 ? (style >> 8) & 0xFF : 1; }

// ---- Merging, splitting, cleaning up ----

void SignalMerge(OHeap heap, int32 keep, int32 gone);
// Splits a signal whose table fell apart into one signal per piece; short
// stubs with at most one terminal go (with an unwired tunnel at their
// end). True when the signal itself was deleted.
Bool32 SignalSplitByGeometry(OHeap heap, int32 signal);
// Mode 1 also deletes broken wires, mode 2 also flips kinks. 1 when the
// signal was deleted, else SignalSplitByGeometry's answer.
int32 SignalCleanUp(OHeap heap, int32 signal, int32 mode);
void SignalMoveTermsTo(OHeap heap, int32 from, int32 to);
int32 SignalCountTermsAt(OHeap heap, int32 termList, Point p, int32 *terminal);
void SignalRemoveFromDiagram(OHeap heap, int32 signal);
// Deletes a signal for undo: it leaves its diagram, its terminals lose it,
// its table, list and label go.
void SignalDelete(OHeap heap, int32 signal);
// Joins a terminal to a wire ending at p + offset; 0 when memory ran out.
int32 SignalConnectTermToPoint(OHeap heap, int32 terminal, Point p, int32 packedOffset);

// ---- Stretching ----

// Sends Stretch to the signal of every wired terminal of the list, the wire
// ends at each terminal's hot point moved by delta; true when any was wired.
Bool32 StretchTermWires(OHeap heap, int32 termList, Point delta);
// The same for one terminal (the object layer's stretchTermWires).
void TermStretchWires(OHeap heap, int32 terminal, Point delta);

// ---- Hit testing ----

enum : int32 { kWireFar = 0x7fff };
// The distance from p to the wire (0x7fff when it has no segment) and the
// segment nearest.
int32 SignalHitDistance(OHeap heap, int32 table, int32 width, Point p, int32 *segment);
// The same for a signal, storing the segment in wireID; 0x7fff for a
// hierarchy signal.
int32 SignalHitTest(OHeap heap, int32 signal, Point p);
// The signal of the list nearest to p when it is closer than 2; else 0.
int32 FindSignalNear(OHeap heap, int32 signalList, Point p);

// ---- The hot wire ----

// 0 when the object is not hot, the hot segment for a hot Signal, else 1.
int32 HotWireIs(OHeap heap, int32 obj);
// Switches the hot object off when it is obj (any when obj is 0).
void HotWireDropIf(OHeap heap, int32 obj);
// Keeps only obj hot (a data controller stands for its first terminal).
void HotWireKeepOnly(OHeap heap, int32 obj);
// After the heap was compacted: the hot object follows its forwarding word.
void HotWireFollowCopy(OHeap heap);
void ClearHotWire();
// Clears the hot wire's and the error beep's state (start-up).
void WireResetGlobals();
// The blink period of the hot wire.
constexpr int32 kHotWireBlinkMs = 250;

// The name a terminal's tip strip shows (a Str255); false for none: tips
// off, front-panel terminals, terminals of structures, self-reference and
// cast nodes, and controllers that do not name their terminals.
Bool32 TermTipText(OHeap heap, int32 owner, int32 terminal, uInt8 *text);

// ---- Refused attempts ----

// Beeps; from the fourth refused attempt on the same object within ten
// seconds shows 'STR ' 2024 in an alert.
void WireErrorBeep(OHeap heap, int32 obj);
constexpr int32 kWireErrorText = 2024;

// Fills the Signal class's methods (HotWire, WireFind, Stretch, GetBounds,
// Offset, SelectInRect, Flash), the terminals' Stretch and HotWire, the
// compaction holder of the hot wire and the object layer's
// stretchTermWires.
void RegisterSignalMethods();
// WireReplace of terminals and tunnels: an unwired tunnel at the end of a
// wire that went asks to go (1), with its controller.
void RegisterWireReplaceMethods();
// The data controllers' terminal names (WireGetDataPtr) for the tip strip.
void RegisterTermTipMethods();

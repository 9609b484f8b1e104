// The wiring tool: the gesture that draws a new wire from a terminal. The
// pointer is tracked in the diagram's window; each leg runs from the last
// fixed point to the pointer in two straight parts (horizontal then
// vertical, or the other way round: the larger component decides until
// space swaps them). Clicks in empty space fix bends, a click within 2
// pixels of the last one finishes, a click on a terminal or a wire ends
// the wire there, crossing a structure's border makes a tunnel on the
// nearest side, Ctrl-click cancels. The result is committed as one undo
// transaction.
#pragma once

#include "mgobjheap.h"
#include "mgtypes.h"
#include "wevent.h"

// WireTrackEvent's event classes.
enum : int32 {
  kWireEvNone = 0,     // time passing or a move
  kWireEvRelease = 1,  // a release that may fix a bend
  kWireEvClick = 2,
  kWireEvFinish = 4,
  kWireEvCancel = 5,
};

// The class of one tracking event, the vertical-first bit toggled by
// space. `leftTarget`: the pointer has left the start object.
int32 WireTrackEvent(const WEvent &e, Wind window, bool leftTarget, bool *verticalFirst, bool *orderSet);
// The packed offset of the leg from `from` to `to`: 0 while both
// components are below 3, else the offset with the vertical-first bit (the
// given one once set, else whether |dh| < |dv|).
int32 WireLegOffset(Point from, Point to, bool verticalFirst, bool orderSet);

// The tunnel rectangle on the structure's border nearest to p: 8 pixels
// along the border (p +- 4), clamped to the border's extent.
Rect TunnelRectOnBorder(OHeap heap, int32 structure, Point p);
// A tunnel of the structure's class (Loop, Sequence or Select Tunnel) at
// the border nearest p, with one terminal per subdiagram and one outside;
// its outer terminal, or 0 when memory ran out.
int32 MakeTunnelForWire(OHeap heap, int32 structure, Point p, int32 packedOffset);
// The end of a leg moved onto the nearest segment of a wire.
Point WireProjectOnSegment(OHeap heap, int32 signal, Point p);

// Result of the gesture.
enum : int32 { kWireDone = 1, kWireCancelled = 2, kWireNoMemory = 0x10 };
// Runs the gesture from a terminal of the heap shown in the window (the
// window's local coordinates are the diagram's).
int32 WireFromTerminal(OHeap heap, int32 terminal, Wind window);
// Tests: the tracking time-out (default 100 ms; 0 reads without waiting).
void WireToolSetTrackTimeout(int32 ms);

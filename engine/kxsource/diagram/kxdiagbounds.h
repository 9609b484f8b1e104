// The geometric messages of the block-diagram classes: GetBounds (the
// rectangle of an object, with or without its label), GetTermSpot (the
// wiring point of a terminal), Inval (what an object covers, redrawn),
// InvalInRect (the drop shadow an object casts into a structure's content)
// and MarkOverlap (objects hidden by earlier ones or outside their diagram),
// with the VI's overlap warning kept by CheckDiagramOverlap.
//
// GetBounds (heap, object, &rect, mode): mode 1 asks a Diagram for its
// content rectangle; 2, 4 and 5 leave labels out; any other mode takes in
// the label when it is shown.
// MarkOverlap (heap, object, region, &container): the object's overlap bit
// against the region of the objects handled before it and against the
// container (none when null); the object's area is then added to the
// region. The answer is the overlap bits found.
#pragma once

#include "kxobjmsg.h"
#include "mgdraw.h"
#include "mgobjheap.h"
#include "mgtypes.h"

enum : int32 {
  kBoundsContent = 1,     // a Diagram: its content rectangle only
  kBoundsNoLabel = 2,     // 2, 4 and 5 leave the label out
  kBoundsPicture = 4,
  kBoundsNoLabel5 = 5,
  kInvalSelectFrame = 2,  // Inval: the one-pixel selection frame only
};

enum : int32 {
  kBDFlagShadow = 0x1000,      // node, terminal: a shadow was painted, the next Inval covers it
  kBDFlagBreakpoint = 0x2000,  // node: its breakpoint frame lies 2 pixels outside
  kBDFlagOverlap = 0x400,      // the object is hidden or outside its container
  kBDFlagMarksStale = 0x800,   // Diagram, structure: the overlap marks are out of date
  kBDFlagWireMove = 0x10000,   // controller: a wire-end move is in progress
};

// The width of the drop shadow.
constexpr int16 kShadowDepth = 4;

// The L-shaped band that rect o, moved kShadowDepth right and down, adds
// beyond o: the right strip, then the bottom strip.
void ShadowStrips(const Rect &o, Rect out[2]);

// Whether an object of rectangle r overlaps: it misses the container (when
// one is given) or its part inside lies wholly under region. Its part is
// then added to region either way.
Bool32 RectOverlapsRgn(const Rect *r, const Rect *container, DRgnHandle region);
// The same with the object's pixel region in place of a rectangle.
Bool32 RgnOverlapsRgn(DRgnHandle objectRgn, const Rect *container, DRgnHandle region);

// Recomputes the overlap marks of a VI's diagram when they are out of date
// and keeps the VI's warning bit 0x20000000; only for a normal VI's
// diagram heap.
void CheckDiagramOverlap(OHeap heap);

// Fills the GetBounds, GetTermSpot, Inval, InvalInRect and MarkOverlap
// slots of the diagram classes, and the debugger's node frame and diagram
// colour when they are empty.
void RegisterDiagBoundsMethods();

// Drawing block diagrams: the Draw methods of the Diagram, of nodes and of
// the four structures (For Loop pages, While Loop bands, the Sequence's film
// strip, the Select's patterned border), frame labels, terminals, tunnels
// and structure terminals, and wires in the look of their type.
//
// Draw (heap, object, dataPtr, zList, mode): zList is the zPlaneList of the
// diagram the object stands on; structures cast the shadows of the objects
// above them from it. Everything is drawn into the current port, and only
// what WNeedsDraw reports visible.
#pragma once

#include "kxdatatype.h"
#include "kxobjmsg.h"
#include "mgdraw.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// The drawing state shared by all diagram drawing (the user-interface
// thread's).
struct DiagDrawState {
  DColor greyOutColor = 0xFFFFFF;  // the colour objects are dimmed in
  int8 execHiliteState = 2;        // 2: each node by its own debug byte; else the enclosing structure's
  int32 drawTarget = 0;            // 0 screen, 1 clipboard picture, 2 printing
  Bool32 showNonIPTerms = 0;       // not-in-place terminals show a small box
  uInt8 displayFlags = 0;          // 0x8 no coercion dots; 0x10 marked sources' wires broken
};
DiagDrawState &DiagDrawing();

enum : int32 { kDrawScreen = 0, kDrawClipboard = 1, kDrawPrinting = 2 };
enum : uInt8 { kDisplayNoCoercionDots = 0x8, kDisplayMarkedSources = 0x10 };
enum : int32 {
  kSelectFlagAltBorder = 0x200000,  // Select: the second border pattern
  kNodeFlagWizard = 0x800000,       // structure made by a wizard
  kTunnelFlagHollow = 0x100000,
  kFrameColourDimmed = 0xCCCCCC,
  kImageDecrement = 150,
  kImageIncrement = 151,
  kFrameLabelNames = 14536,  // 'STR#' of the two Boolean case names
};

// The patterned pens of diagram drawing (pen-table indexes, made on first
// use): every other pixel in black; the Select's two border patterns, whose
// fore colour is set before each use.
int32 BrokenWirePen();
int32 SelectFramePen();
int32 SelectFramePen2();
// The patterns, row by row.
extern const uInt8 kBrokenWirePattern[8], kSelectFramePattern[8], kSelectFramePattern2[8];

// The text of a frame or case label (length-prefixed, at most 255 bytes):
// a Boolean selector's case names, an enumeration's item names, otherwise
// " %ld [0..%ld] " of index and count - 1. selectorType may be null.
void FrameLabelText(int32 index, int32 count, const uInt8 *selectorType, int32 typeSize, uInt8 out[256]);
// The decrement arrow, text and increment arrow of a structure's frame
// label; any pointer may be null.
void FrameLabelRects(OHeap heap, int32 structure, Rect *dec, Rect *text, Rect *inc);

// Draws a node's breakpoint frame (structures), its terminals, its
// execution-highlighting and comparison dimming, and its label.
void DrawNodeParts(OHeap heap, int32 node);
// Draws the visible frame of a structure clipped to its content, with the
// shadows of the objects of zList that lie above it.
void DrawVisibleDiagram(OHeap heap, int32 structure, int32 zList);
// The growable node's Draw: parts, then a one-pixel black frame.
int32 GrowNodeODrawMethod(OHeap heap, int32 node, ObjArg data, ObjArg zList, ObjArg mode);

// Draws a wire's table in the look of its appearance code: width w, the
// type's colour, the diagram's colour inside double lines.
void DrawWireStyled(OHeap heap, int32 wireTable, int32 width, int32 appearance, DColor colour, DColor inner);

// The dotted path of the clusters that enclose element `index` of a
// cluster (elements counted depth first, an inner cluster counting as one
// element before its own): each enclosing cluster's name and a point, or
// its two-digit position ("%02ld.") when it has none, appended to the
// length-prefixed path, which stops at 255 bytes. 1 when the element lies
// inside this cluster, else 0 and the path unchanged.
int32 ClusterElementPath(ConstTDPtr cluster, uInt8 path[256], int32 index);

// The glyph of a Sequence Local whose picture t stands on the border of a
// Sequence of content k: 10 + its side (4 left, 2 right, 1 top, 3 bottom,
// 0 none) in the frame that writes it, the opposite side in later frames
// (which read it), 15 in earlier frames and 16 when no frame writes it.
int32 SequenceLocalGlyph(const Rect &t, const Rect &k, int32 writer, int32 visible);

// The glyph of a type box: an array 87 + its dimension count (at most 5),
// void 119, an enumeration 137, any other type 92 + the colour-table index
// of its wire appearance.
int32 TypeBoxGlyph(ConstTDPtr type);
// The type box of a node terminal: the unused side of a call-library or
// Code Interface parameter pair shows glyph 120, any other the type's
// glyph; the box, one pixel taller, is framed black.
void DrawTypeTermBox(OHeap heap, int32 terminal, ConstTDPtr type, const Rect &r);

// Fills the Draw slots of the diagram classes.
void RegisterDiagDrawMethods();

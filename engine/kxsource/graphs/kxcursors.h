// Graph cursors: the cursor records a graph keeps in its private data, the
// attributes property nodes read and write (cursattr), the whole-list and
// active-list transfers, and the rules by which cursors follow new data,
// new scales and a moved graph.
#pragma once

#include <cstddef>

#include "kxdatatype.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// The data space lays data out with alignment 1, so the records are packed
// exactly as the descriptors below describe them.
#pragma pack(push, 1)
// One cursor: a cluster of twenty elements.
struct GraphCursorRec {
  uInt32 flags;   // kCursor... bits
  uInt32 plot;    // snapped cursors: the plot and
  uInt32 glyph;   // point glyph 0 to 19
  uInt32 color;   // kCursorTransparent draws nothing
  UHandle name;   // a string handle
  float64 x, y, z;
  uInt32 index;   // the point's index in plot
  int16 locV, locH;        // panel pixels
  uInt32 font;             // travels with the record
  uInt32 mode;             // label text mode; bits 4-5 used
  int16 txHeight, txWidth;
  int16 txV, txH;          // label centre, panel pixels
  uInt8 active, style, locked;
};
// A graph's private data at its dsOffset: a cluster of eleven elements.
struct GraphPrivData {
  UHandle plots;
  int32 unused1;
  int32 activeCursor;
  uInt8 mover[4];
  UHandle cursors;  // {int32 count, GraphCursorRec...}
  int32 flags;      // bit 0: an intensity chart's data is transposed
  int32 unused6;
  float64 values[4];
};
#pragma pack(pop)
static_assert(sizeof(GraphCursorRec) == 71 && offsetof(GraphCursorRec, name) == 16 &&
                  offsetof(GraphCursorRec, x) == 20 && offsetof(GraphCursorRec, index) == 44 &&
                  offsetof(GraphCursorRec, locV) == 48 && offsetof(GraphCursorRec, mode) == 56 &&
                  offsetof(GraphCursorRec, txV) == 64 && offsetof(GraphCursorRec, locked) == 70,
              "a cursor record is a stored form");
static_assert(sizeof(GraphPrivData) == 60 && offsetof(GraphPrivData, activeCursor) == 8 &&
                  offsetof(GraphPrivData, cursors) == 16 && offsetof(GraphPrivData, flags) == 20 &&
                  offsetof(GraphPrivData, values) == 28,
              "a graph's private data is a stored form");

// Bits of a cursor's flags.
enum : uInt32 {
  kCursorVMask = 0x3,       // vertical mark: 1 tick, 2 full line
  kCursorHMask = 0xC,       // horizontal mark: 4 tick, 8 full line
  kCursorShowName = 0x10,
  kCursorSnap = 0x20,
  kCursorNew = 0x80,        // a display row still to complete
  kCursorHoldH = 0x100,     // during a drag
  kCursorHoldV = 0x200,
  kCursorLabelDrag = 0x400,
  kCursorLockPlot = 0x800,
  kCursorNoDrag = 0x1000,   // drawn with the plots, never taken
  kCursorNoMouse = 0x2000
};
constexpr uInt32 kCursorTransparent = 0x1000000;
// Undo backup kinds of the cursors: one cursor (its index) and the list.
enum : int32 { kBackupCursor = -1019, kBackupCursorList = -1020 };
// A private data descriptor this long or shorter is of an older graph
// without a cursor list.
constexpr int32 kGraphPrivOldTDSize = 196;

// The cursor record's descriptor and the list's (an array of it).
ConstTDPtr GraphCursorTD();
ConstTDPtr GraphCursorListTD();
// The graph's private data descriptor (eleven elements).
ConstTDPtr GraphPrivDataTD();

// The private data of a graph (null for a chart or a graph without one).
GraphPrivData *GraphPrivOf(OHeap heap, int32 graph);
// Element 5 of the private data and the list's descriptor; null when the
// graph has none or its private data is of the older type.
UHandle *GraphCursorListPtr(OHeap heap, int32 graph, ConstTDPtr *td);
// The first record and the count of the private data at dsOffset; null
// (count 0) when there is none.
GraphCursorRec *GraphGetCursors(OHeap heap, int32 dsOffset, int32 *count);
// The cursors of a graph.
GraphCursorRec *GraphCursorsOf(OHeap heap, int32 graph, int32 *count);
// The value the graph shows (from its owner) and its descriptor; null
// when it has none.
const void *GraphCursorValue(OHeap heap, int32 graph, ConstTDPtr *td);

// Style as an attribute (0..8, vertical + 3 * horizontal) and as stored
// (vertical | horizontal << 2); -1 for a value that does not map.
int32 CursorStyleToBits(int32 style);
int32 CursorStyleOf(uInt32 flags);
// Lock mode 0 free, 1 snap to point, 2 lock to plot.
int32 CursorLockModeOf(uInt32 flags);

// The cursattr attributes 0 to 15 of the cursor at index (Get: into the
// destination; Set: from the source). Get: 0, or 16 when a name cannot be
// resized. Set: 0, 16 when memory runs out.
MgErr GraphCursorGetAttr(OHeap heap, int32 graph, ConstTDPtr td, void *data, int32 attr, int32 index);
MgErr GraphCursorSetAttr(OHeap heap, int32 graph, ConstTDPtr td, const void *data, int32 attr, int32 index,
                         Bool32 quiet, Bool32 noDraw);

// The whole list as an array of clusters of ten: name, colour, style, point
// style, show name, dragging allowed, lock mode, plot, index, {x, y}.
MgErr ReadCursors(OHeap heap, int32 graph, ConstTDPtr td, UHandle *array);
MgErr WriteCursors(OHeap heap, int32 graph, ConstTDPtr td, const void *data, Bool32 quiet, Bool32 noDraw);
// Whether td has the shape of that array.
Bool32 CursorArrayShapeOK(ConstTDPtr td);
// The indices of the active cursors, ascending; setting makes exactly the
// listed cursors active (indices outside the list dropped).
MgErr ReadActiveCursors(OHeap heap, int32 graph, UHandle *array);
MgErr WriteActiveCursors(OHeap heap, int32 graph, ConstTDPtr td, const void *data, Bool32 quiet, Bool32 noDraw);
// Empties the list.
MgErr ClearGraphCursors(OHeap heap, int32 graph);
// The part id of a graph's cursor display (an Array of the cursor rows).
constexpr int32 kCursorDisplayPart = 8014;
// Completes a new cursor (bit 7): an empty name becomes the name pattern
// (string 1 of list 314) with the row, loc follows x and y, the label
// centre goes 20 pixels above it. Graphs without a cursor display run it
// as the list is written.
MgErr InitNewCursor(OHeap heap, int32 graph, int32 row, int32 index);

// Keeping cursors in step: free cursors follow the scales (loc from x, y),
// snapped cursors their data point; new data re-reads snapped cursors and
// gives free ones their values at their pixel. 0 or a backup's error.
MgErr GraphCursorsFollowMove(OHeap heap, int32 graph);
MgErr GraphCursorsResnap(OHeap heap, int32 graph, ConstTDPtr td, const void *data, Bool32 skipDisplay);
MgErr GraphCursorsNewData(OHeap heap, int32 graph);

// Conversions between a cursor's pixel position and its values through the
// graph's X (part 18) and Y (part 19) scales with their unit multiplier and
// offset. Index names the cursor for the undo backup (-2 none).
MgErr CursorPixelToValues(OHeap heap, int32 graph, Point pixel, float64 *x, float64 *y);
MgErr CursorValuesToPixel(OHeap heap, int32 graph, GraphCursorRec *cursor, int32 index);
// loc from the values, the label moved by the same offset.
MgErr CursorUpdateLoc(OHeap heap, int32 graph, GraphCursorRec *cursor, int32 index);
// Sets a cursor from a pixel (null: its loc): a snapped cursor to the
// nearest data point, a free one on an intensity graph gets z there.
// *snapped and *changed (x or y differ) when given.
MgErr CursorSetFromPixel(OHeap heap, int32 graph, GraphCursorRec *cursor, Bool32 *snapped, const Point *pixel,
                         int32 index, Bool32 *changed);

// ---- The cursattr group ----
struct AttrGroup;
struct DDOAttrCallRec;
// The group after a graph's own (graph types up to 100; intensity graphs
// name theirs from lists of their own); null for a chart or another object.
const AttrGroup *CursAttrGroupOf(OHeap heap, int32 graph);
// One read or write of attribute rec->index (relative to the group) of the
// graph's active cursor, the datum in the types of template 64. The
// attribute result bits; 0 for an index outside the group ("bad index in
// cursattr %ld").
int32 CursAttrAccess(OHeap heap, int32 graph, DDOAttrCallRec *rec);

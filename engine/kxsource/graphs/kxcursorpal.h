// The cursor display and mover under a graph: an Array (part 8014) whose
// element is a Cluster of twenty controls mirroring one cursor record, so
// that the array's data is the graph's cursor list, and a Cluster (part
// 8011) of four arrow Booleans. The rows are kept in step with the cursors
// and what the user does in them acts on the cursors.
#pragma once

#include "kxcursors.h"
#include "mgcolor.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// Parts of the display and mover.
enum : int32 {
  kCursorMoverPart = 8011,
  kCursorRowPart = 4007,
  kCursorMoverLeft = 4001, kCursorMoverRight, kCursorMoverUp, kCursorMoverDown
};
// The row's controls by their place in the row cluster (record order).
enum : int32 {
  kRowName = 4, kRowX = 5, kRowY = 6, kRowZ = 7, kRowActive = 17, kRowStyle = 18, kRowLock = 19, kRowControls = 20
};
// Masks of CursorRowShowValues: the x, y and z values and the active
// button; the row even when its cursor is not active; invalidate; show.
enum : int32 {
  kRowShowX = 0x1, kRowShowY = 0x2, kRowShowZ = 0x4, kRowShowActive = 0x8, kRowShowAlways = 0x10,
  kRowInval = 0x20, kRowDisplay = 0x40
};

// The graph's display and mover (0 when it has none: graphs of older files).
int32 CursorDisplayOf(OHeap heap, int32 graph);
int32 CursorMoverOf(OHeap heap, int32 graph);
// The row cluster (the array's element object) of a display, 0 none.
int32 CursorDisplayRow(OHeap heap, int32 display);
// The control at a place of the row (kRow...), 0 none.
int32 CursorRowControl(OHeap heap, int32 row, int32 place);
// The index of the first cursor the display shows (its private data).
int32 CursorDisplayFirst(OHeap heap, int32 display);

// Moves the element object to the cell of the cursor when its row is
// visible: 1, with the cursor it stood on before in *previous (when
// given); 0 and nothing moved when it is out of view.
Bool32 CursorPaletteSelectRow(OHeap heap, int32 display, int32 cursor, int32 *previous);

// Calls proc once for every visible cell, the element standing in it, with
// the cursor that cell shows (null past the end of the list) and its
// index; ends where it began. Without all nothing happens unless the
// display is shown. Nothing happens when the display's content part or the
// element is hidden.
using CursorRowProc = void (*)(OHeap heap, int32 row, GraphCursorRec *cursor, int32 index, void *user);
void ForEachCursorPaletteRow(OHeap heap, int32 display, int32 graph, CursorRowProc proc, Bool32 all, void *user);

// A row shows its cursor's values (mask as above). Without kRowShowAlways
// only an active cursor's row is touched; without kRowInval and
// kRowDisplay the display's content part decides (its flag bit 2:
// invalidate). The kRowShow bits of the controls it touched.
int32 CursorRowShowValues(OHeap heap, int32 row, const GraphCursorRec *cursor, int32 mask);
// Draws the row's miniature of the cursor (none: an empty face) in the
// face (part 21) of its style button, on the face's colour.
void CursorRowDrawSymbol(OHeap heap, int32 row, const GraphCursorRec *cursor, int32 graph);
// Every visible row of the graph's display with CursorRowShowValues.
void CursorPaletteUpdateRows(OHeap heap, int32 graph, int32 mask);
// The rows' miniatures: a cursor still new (bit 7) is completed with
// InitNewCursor, named after the visible row it stands in.
void CursorPaletteDrawSymbols(OHeap heap, int32 graph);
// The faces of the style buttons of all visible rows invalidated.
void CursorPaletteInvalColors(OHeap heap, int32 graph);

// Shows the z column on intensity graphs and hides it on others, the
// columns right of it moved to make room or close the gap.
void CursorPaletteShowZ(OHeap heap, int32 graph);
// The z control follows the graph's direction (bit 0: indicator).
void CursorPaletteSetZDir(OHeap heap, int32 graph, Bool32 indicator);
// Whether obj is the text (part 11) of the name String of a cursor row
// (a Cluster inside an Array with part id 8014); *graph the array's owner.
Bool32 IsCursorNameText(OHeap heap, int32 obj, int32 *graph);

// A hit on the display or the mover: the object path from the graph down
// (graph, the display or mover, then the element and the control hit).
struct CursorPaletteHit {
  int32 partId;     // 8014 or 8011
  int32 partOrder;
  int32 modifiers;  // kModShift...
};
enum : int32 {
  kCursorMsgTrack = 14, kCursorReplyActed = 0x8, kCursorReplyNameEdit = 0x80, kCursorReplyMemFull = 16
};
// Acts on a message of the display or mover: the reply flags, or 16 when
// an undo backup failed.
int32 CursorPaletteDoit(OHeap heap, int32 graph, const int32 *path, int32 depth, int32 message,
                        const CursorPaletteHit &hit, int32 reply);
// The lock menu's choice for cursor index: item 1 free, 2 snap to point,
// 3 lock to plot, 5 + n plot n (items counted without the edit-mode
// toggle). A cursor that snaps now is placed on its point. 0, or 16.
MgErr CursorPaletteLockItem(OHeap heap, int32 graph, int32 index, int32 item);

// The font of cursor labels: that of the name control of the display's
// row, else a copy of the application font. The caller disposes it.
FontID GetCursorLabelFont(OHeap heap, int32 graph);
// The size (height, width) of a text in a font; {0, 0} for no text.
Point CursorLabelTextSize(const uInt8 *text, int32 len, FontID font);
// Measures a cursor's label into txHeight and txWidth: 1 when the cursor
// shows its name and the size changed.
Bool32 CursorMeasureLabel(GraphCursorRec *cursor, FontID font);
// Measures every label of the graph's cursors after an undo backup of the
// list (its error returned); *changed (when given) whether a shown label
// changed size.
MgErr MeasureCursorLabels(OHeap heap, int32 graph, Bool32 *changed);

// The colouring tool on a row's style button: a hit of kind kHRColorCopy
// or kHRColorPick whose path (from the graph, depth steps) runs display,
// row, style button, its face (part 21) becomes the colour of the row's
// cursor: the display's step gets the cursor-colour tag (link 2, index
// the cursor), the reply the colour (kind 0x900). kHRHit when the row has
// no cursor; any other hit is returned unchanged.
struct ObjPathStep;
struct HitReply;
int32 CursorPaletteHitTest(OHeap heap, int32 graph, ObjPathStep *path, int32 depth, HitReply *reply, int32 hit);
// The colour of the cursor at index: 1, or 0 when there is none.
Bool32 CursorPaletteCurrentColor(OHeap heap, int32 graph, int32 index, DColor *color);
// Stores the colour of the cursor at index and invalidates its row's
// face; with redraw the cursor is drawn again in it. mgArgErr for no cursor.
MgErr CursorPaletteSetColor(OHeap heap, int32 graph, int32 index, DColor color, Bool32 redraw);

// The defaults of a new cursor (full crosshair lines and the new bit, the
// cross glyph, yellow, label mode 32).
enum : uInt32 {
  kCursorDefaultFlags = 138, kCursorDefaultGlyph = 16, kCursorDefaultColor = 0xFFFF00, kCursorDefaultMode = 32
};
// Writes those defaults into the display's default element (the template
// of new rows, reached with GetDataPtr of the element in default mode);
// mgArgErr, with "***** Can't get Default data for cursor", when it
// cannot be reached.
MgErr CursorPaletteWriteDefaults(OHeap heap, int32 display);

// Builds the graph's display and mover unless it has a display: the mover
// a Cluster of four Booleans, the display the standard Array control of
// the cursor list with its twenty row controls given their part ids and
// places (hidden ones in a row below), placed under part 0 with the mover
// at its right. 0, or 2 when an object or its data cannot be made
// (everything made disposed again).
MgErr GraphCreateCursorPalette(OHeap heap, int32 graph);
// A new object of the class initialised at where with the template, its
// part id the init code, adopted by parent as its last part; 0 on failure.
int32 NewCursorPaletteElt(OHeap heap, int32 classIndex, int32 initCode, int32 templateId, int32 parent, Point where);

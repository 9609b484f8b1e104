// What the mouse does to a Graph/Chart (its HitTest and Doit) and the
// control's pop-up menu (its Popup): the palette's pan and zoom tools and
// buttons, the cursors, the legend and its menu, the grid colours, the
// chart scroll bar, and the items of the pop-up.
//
// The graph's own regions get a path step after the graph's: its object
// the part concerned, link 2, and a kind tag: -1 a legend row (index the
// plot), -2 the grids (index 1 X, 2 Y, 3 both), -3 the cursor display's
// colour, -4 a cursor (index the cursor, the tracking kind 1 cursor or 2
// label in its high half), -5 the palette tool in the plot area (index the
// plot area's order). A chosen legend menu item travels in the reply's
// sub-code as (menu id | item << 16), the picker's colours in its colours.
#pragma once

#include "kxpanel.h"
#include "menu.h"
#include "mgobjheap.h"
#include "mgtypes.h"

enum : int32 {
  kGraphStepLegend = -1, kGraphStepGrid = -2, kGraphStepCursorColour = -3, kGraphStepCursor = -4,
  kGraphStepTool = -5
};
// Hit codes the graph answers beyond the panel's.
enum : int32 { kHRGraphMenu = 22 };
// Tracking phases of Doit 14.
enum : int32 { kTrackPress = 1, kTrackRelease = 2, kTrackMove = 3, kTrackIdle = 4 };
// The palette tools (graphCursor).
enum : int32 {
  kToolOperate = 0, kToolPan = 1, kToolZoomRect = 2, kToolZoomX = 3, kToolZoomY = 4, kToolZoomIn = 6, kToolZoomOut = 7
};
// Palette buttons and the graph's parts.
enum : int32 {
  kPartXAutoButton = 34, kPartYAutoButton = 35, kPartXLockButton = 36, kPartYLockButton = 37, kPartPanButton = 74,
  kPartZoomButton = 75, kPartOperateButton = 76, kPartXFormatButton = 77, kPartYFormatButton = 78
};
// The legend's menus.
enum : int32 {
  kMenuPlotStyle = 71, kMenuPointStyle = 47, kMenuLineStyle = 48, kMenuInterp = 58, kMenuColour = 65,
  kMenuLineWidth = 93, kMenuCommonStyle = 94, kMenuBarStyle = 95, kMenuFillBase = 96, kMenuXScales = 117,
  kMenuYScales = 118, kMenuZoom = 91, kMenuFormatOptions = 70, kMenuPrecision = 75, kMenuFormatKind = 76,
  kMenuMapping = 59
};

int32 StdGraphOHitTestMethod(OHeap heap, int32 graph, ObjArg msg, ObjArg step, ObjArg reply);
int32 StdGraphODoitMethod(OHeap heap, int32 graph, ObjArg action, ObjArg step, ObjArg param);
int32 StdGraphOPopupMethod(OHeap heap, int32 graph, ObjArg request);

// The legend menu's choice carried out on plot r (menu id, item; the two
// colours of menu 65): 0x10000, with the redraw mark, or 16.
int32 GraphLegendChoice(OHeap heap, int32 graph, int32 r, int32 menu, int32 item, const uInt32 colours[2]);
// The mouse cursor of the operating tool hovering over the plot area by
// graphCursor (0 over no cursor: 52; over one by its flags); -1 for a
// tool above 7.
int32 GraphToolCursor(int32 tool, Bool32 shift, int32 cursorHit, uInt32 cursorFlags);

// Shifts the orders of the scales of a part id from `from` on by delta,
// and the plots that refer to them, each after its undo backup. 0 or 16.
int32 GraphShiftScaleOrders(OHeap heap, int32 graph, int32 partId, int32 from, int32 delta);
// Fills a menu with one item per scale of the id (its label's text cut to
// 253 characters, or "(n)"), checks the item of `checked` and attaches it
// to item `item` of menu 71.
void GraphBuildScaleMenu(OHeap heap, int32 graph, int32 partId, Menu menu, int32 item, int32 checked);

// Tracks a pop-up menu of the graph at a point: the panel's tracker when
// installed, else the menu manager's. 1 with the choice.
int32 GraphTrackMenu(Menu menu, Point where, int32 *menuID, int32 *item);

// Installs the methods.
void RegisterGraphActions();

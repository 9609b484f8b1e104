// The panel order: the order of a panel's controllers (or a cluster's
// elements) in its ddoList, edited in panel-order mode through the order
// list, where each control shows its old number and its new one and the
// user clicks the controls in the order they are to take. Also the
// renumbering of the diagram's global-variable nodes after the controller
// list changed, and the least form of entering and leaving the mode (the
// VI state bits and the toolbar's number field).
#pragma once

#include "kxpanel.h"

// The root word of the order list (0 outside the mode): entry 0 the owner,
// 1 .. N its controls in their new order, N + 1 the counter object.
constexpr int32 kRootOrderListWord = 24;
// VI state: the mode edits a cluster constant in the diagram heap.
constexpr uInt32 kVIStateOrderDiagram = 0x8000000u;
// Cursors of the mode: a click moves, a Ctrl-click sets the counter.
enum : int32 { kCursorOrderSet = 44, kCursorOrderMove = 45 };
// The action that applies a new order.
constexpr int32 kActionApplyOrder = 49;
// The greys of the overlay: old numbers.
constexpr DColor kOrderOldNumber = 0x7F7F7F;
// A Global Variable node's controller index (its last word).
constexpr int32 kGlobalNodeCtlIndex = 48;

int32 PanelOrderList(OHeap heap);
// Entering the mode (PrepareOrdering): the list built from the owner's
// ddoList, the state bits set, the number field made ("0"), edit mode left
// (the windows of a VI with a title of its own retitled, the toolbars
// invalidated, the window given the ordering cursor); 0, or an error with
// nothing changed. Leaving it (EndPanelOrdering): the window invalidated,
// the number field disposed, PanelOrderEnd, edit mode taken again (retitled
// likewise).
MgErr PrepareOrdering(OHeap heap, int32 owner);
void EndPanelOrdering(OHeap heap);

void PanelOrderClick(OHeap heap, WEvent *event);
void PanelOrderDraw(OHeap heap);
void PanelOrderDrawNewNumbers(OHeap heap, int32 list);
void PanelOrderInvalNumbers(OHeap heap, int32 list, int32 first, int32 last);
void PanelOrderRevert(OHeap heap);
void PanelOrderEnd(OHeap heap);
void RenumberGlobalRefs(OHeap heap);
// Action 49 of the owner: its ddoList takes the order of the order list
// (backed up for undo); the result flags.
int32 PanelOrderApply(OHeap heap, int32 owner);
// The box geometry of the overlay for N controls: the size of one number
// box (h the width) and the digit count.
Point PanelOrderBoxSize(int32 count, int32 *digits);
// The old-number box of a control's bounds and the new-number box beside it.
Rect PanelOrderOldBox(const Rect &bounds, Point size);
Rect PanelOrderNewBox(const Rect &bounds, Point size);

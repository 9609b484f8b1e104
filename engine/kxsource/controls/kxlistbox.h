// The Listbox: its record, its data-space record (LBD) with the items,
// selection from and into the value, scrolling, rows and sizes, its
// attribute group, and its answers to the mouse and the keys.
#pragma once

#include <string>

#include <cstddef>

#include "kxctrlop.h"
#include "kxobjparts.h"
#include "menu.h"
#include "mgrsrc.h"
#include "mgobjheap.h"
#include "mgtextedit.h"
#include "mgtypes.h"

// The listbox record; also its stored form.
struct ListboxObjRec {
  DataDisplayObjectRec ddo;
  int32 dsOffset;  // the LBD in the VI's data space
  int32 tdOffset;
  int32 label;     // the edit label: item font, colours and in-place editor
  int32 listFlags;
  int16 rowHeight;
  int16 numRows;
};
static_assert(sizeof(ListboxObjRec) == 60 && offsetof(ListboxObjRec, dsOffset) == 40 &&
                  offsetof(ListboxObjRec, label) == 48 && offsetof(ListboxObjRec, listFlags) == 52 &&
                  offsetof(ListboxObjRec, rowHeight) == 56 && offsetof(ListboxObjRec, numRows) == 58,
              "Listbox offsets are a file format");

enum : int32 {
  kListModeMask = 0x3,
  kListAtLeastOne = 0x1,
  kListMultiple = 0x2,
  kListClickDeselects = 0x4,
  kListDragItems = 0x8,
  kListMatchCase = 0x10,
  kListMatchBits = 0x30,
  kListTallRows = 0x400,
  kListSymbolClick = 0x800,
  kListSymbols = 0x1000,
  kListArrayValue = 0x2000,
  kListNoScrollBar = 0x4000,
  kListWideSymbols = 0x8000,
};
// Object flag: the item texts are being edited in the label.
enum : int32 { stdListEditLblMask = 0x100000 };
// Part ids.
enum : int32 { kListboxContentID = 26, kListboxOldContentID = 28, kListboxFrameID = 9 };

// Item flags; the indent level in bits 24-31.
enum : uInt32 {
  kItemDisabled = 0x1,
  kItemSelected = 0x2,
  kItemUnselectable = 0x4,
  kItemFocus = 0x8,
  kItemSeparator = 0x10,
};
constexpr int32 kListboxIndentPixels = 10;

struct LBDItem {
  uInt32 flags;
  int32 glyph;   // 0 none, 1-36 standard, 1000 + k custom, negative a separator
  UHandle name;  // string handle {int32 count, bytes}
};
static_assert(sizeof(LBDItem) == 12, "an item is 12 bytes");
struct LBD {
  uInt16 topItem;
  int16 doubleClick;
  UHandle items;  // {int32 count, items}
};
static_assert(sizeof(LBD) == 8, "LBD is 8 bytes");

// Undo backup kinds of the items.
enum : int32 { kBackupListboxItems = -1014, kBackupListboxItem = -1015 };

// ---- The items ----

int32 ListboxItemCount(const LBD *d);
LBDItem *ListboxItemAt(LBD *d, int32 i);
// Gives an item its name (its string handle made or resized); false when
// memory runs out.
bool ListboxSetItemName(LBDItem &it, const std::string &s);
// Bits 0x4 and 0x10 from the glyph and the disabled bit.
void ListboxFixItemFlags(LBDItem *item);
// The change of the top row that brings `target` into view (kinds 0-6).
int32 ListboxScrollDelta(int32 top, int32 count, int32 numRows, int32 target, int32 kind);

// The top item after a scroll-bar answer (TrackSBarEvent: 0 and 1 none,
// 2 a row up, 3 a row down, 6 a page up, 7 a page down, bit 31 a thumb
// position); *changed when it moved.
int32 ListboxScrollBarTop(int32 top, int32 count, int32 numRows, int32 answer, Bool32 *changed);

// ---- The control ----

ListboxObjRec *ListboxRecOf(OHeap heap, int32 lb);
LBD *ListboxData(OHeap heap, int32 lb);
void ListboxClampTop(OHeap heap, int32 lb);
// The content rectangle less the scroll bar, the bar's strip; whether the
// listbox has a bar.
Bool32 ListboxContentRects(OHeap heap, int32 lb, Rect *content, Rect *bar);
// The selection from the value (an int32, or with kListArrayValue an array
// handle of int32 indices; null: none); the number of items changed.
int32 ListboxSetSelection(OHeap heap, int32 lb, const void *value, Bool32 draw);
// The value from the selection: 8 when it changed, 16 on failure.
int32 ListboxUpdateValue(OHeap heap, int32 lb, void *value);
int32 ListboxResizeItems(OHeap heap, int32 lb, int32 count);
int32 ListboxSetNumRows(OHeap heap, int32 lb, int32 n);
// The selected items into one block before item `insertion`, in order.
int32 ListboxMoveSelected(OHeap heap, int32 lb, int32 insertion, void *value);
// The item the typed text finds; -1 none.
int32 ListboxTypeAheadFind(const LBD *d, int32 listFlags, const char *text, int32 n);
// The next (key 5) or previous (key 4) item that can be selected, no
// further than limit; current when none.
int32 ListboxNextSelectable(const LBD *d, int32 current, int32 limit, int32 key);
// The listbox's attribute group (index relative to it).
int32 ListboxAttr(OHeap heap, int32 lb, int32 index, DDOAttrCallRec *rec);
// Rows first to last drawn on the current port.
void ListboxDrawContents(OHeap heap, int32 lb, LBD *d, int32 first, int32 last, int32 kind);

// ---- The user ----

// One mouse event of a press on the content: kind 1 or 19 down, 2 up, 3
// and 4 repeats; where in window coordinates; the value as for
// ListboxSetSelection. The answer's bits as the action method's.
int32 ListboxMouse(OHeap heap, int32 lb, void *value, int32 kind, Point where, int32 modifiers);
// One key: virtual key code and character.
int32 ListboxKey(OHeap heap, int32 lb, void *value, int32 vkey, int32 ch);
// The tracking state of the press under way: mode 0-8 and the anchor
// item or insertion index (a full 32-bit item number).
struct ListboxTracking {
  int32 mode;
  int32 anchor;
};
ListboxTracking ListboxTrackState();

// The symbol palette (menu 51): item 1 no symbol (image 5640), items 2 to
// 41 the standard glyphs 1 to 40 (empty beyond 36), item 42 a separator
// (image 5680); item n carries command n. The images are 'BMAP' resources
// of the chain. Null when the menu cannot be made.
enum : int32 { kListboxSymbolMenu = 51, kNoSymbolImage = 5640, kSeparatorImage = 5680 };
Menu ListboxBuildSymbolMenu(ResFileRefNum chain);

// Carries out a pop-up choice on the item under the click (-1 none): the
// symbol palette (51), the item's disabled toggle (menu 64, commands 19 and
// 20), scroll bar and symbols shown (82, items 21 and 226), the selection
// mode and dragging (88) and keyboard matching (89). 0x10000 with the VI
// marked modified, 0 for nothing, 16 when the undo backup failed.
int32 ListboxPopupCarryOut(OHeap heap, int32 lb, int32 item, int32 menu, int32 choice);

// A new type for the listbox's value: an array of indices makes it a
// multiple-selection listbox, a single index a single one. 2 when the
// undo backup failed, else 0.
int32 ListboxSetType(OHeap heap, int32 lb, int32 newType, Bool32 force);

// ---- Items as text, the scroll bar, the pop-up (listboxtext.cpp,
// listboxui.cpp) ----

// The edit label's text record; null when there is none.
TRec ListboxLabelText(OHeap heap, int32 lb);
// All names into the edit label, one line each (no trailing line feed),
// scrolled so that the top item's line is at the top; 16 when the text
// could not be set.
int32 ListboxFillText(OHeap heap, int32 lb);
// The label's lines become the items (after an undo backup of the label):
// 0x40 when the items changed, 16 on a failure; the label is emptied and
// the top item follows its scroll in every case.
int32 ListboxSetItemsFromText(OHeap heap, int32 lb);
// One event of a press on the scroll bar (window event kinds: 1 down, 2
// up, 3 and 4 while held): 0x10001 when the view moved, 1 otherwise.
// The scroll bar drawn with the top item, rows and count (none without a
// bar).
void ListboxDrawScrollBar(OHeap heap, int32 lb);
int32 ListboxTrackScrollBar(OHeap heap, int32 lb, int32 kind, Point where);
// The item under a pop-up click (content coordinates of the panel); -1
// none.
int32 ListboxPopupItem(OHeap heap, int32 lb, Point where);

// Installs the class's methods.
void RegisterListboxMethods();

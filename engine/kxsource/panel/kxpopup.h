// Pop-up menus of front-panel objects: the request that travels with the
// Popup message (slot 44), the table of the items added to one pop-up, the
// menu routines the methods add items with, the base method every control
// class calls first (StdDDOOPopup), the front-panel data controller's
// method, and the driver that builds, tracks and carries out one pop-up.
//
// Protocol. Every method adds 1 to `handler` before anything else and uses
// the new value as the handler of every item it adds; a class that calls
// its parent first counts again after the parent returns. When an item is
// chosen, the driver sets `handler` to minus the item's handler and sends
// the execute pass along the same objects: each method counts again, the
// one that reaches 0 owns the item and carries it out, the others change
// nothing. The value of an item is its index in string list 300, which also
// gives its text.
//
// Files: popup.cpp (the table, the menu routines, the driver, the base and
// data controller methods), popupitems.cpp (the items of the control
// classes).
#pragma once

#include <vector>

#include "kxpanel.h"
#include "menu.h"

// The fixed menus a pop-up uses (numbers of the application's menu table).
enum : int32 {
  kMenuPanelPalette = 33, kMenuDiagramPalette = 34, kMenuRepresentation = 40, kMenuMechAction = 42,
  kMenuSlideFill = 45, kMenuVSlideFill = 46, kMenuPopup = 64, kMenuScaleItems = 67, kMenuData = 72,
  kMenuBoolChecks = 73, kMenuShow = 82, kMenuFind = 83, kMenuPictImport = 87, kMenuCreate = 106,
};

// Phases of a request.
enum : int32 { kPopupBuildEdit = 0, kPopupBuildRun = 1, kPopupDoEdit = 2, kPopupDoRun = 3 };
inline bool PopupIsBuild(int32 phase) { return phase == kPopupBuildEdit || phase == kPopupBuildRun; }
inline bool PopupIsRun(int32 phase) { return phase == kPopupBuildRun || phase == kPopupDoRun; }

// The request of the Popup message. In run mode `dataMenu` is the whole
// menu shown.
struct PopupRequest {
  Point where;          // the click, panel coordinates
  int32 partID;         // the part under the click; on return the part the reply is for
  int32 partOrder;
  int32 hitKind;        // four-character code of the object first hit
  Menu popMenu;         // menu 64 (edit mode)
  Menu dataMenu;        // menu 72
  Menu showMenu;        // menu 82
  int32 handler;
  Bool32 fromTerm;      // raised on the control's diagram terminal
  int32 menuID, item;   // the chosen item (execute passes)
  int32 phase;
};

// Item numbers of string list 300 used by the base and data controller
// methods.
enum : int32 {
  kItemDescription = 1, kItemShowLabel = 3, kItemToIndicator = 4, kItemToControl = 5, kItemReinitDefault = 6,
  kItemMakeDefault = 7, kItemFindTerminal = 8, kItemFindControl = 9, kItemFindIndicator = 10,
  kItemReplace = 13, kItemShowMenu = 190, kItemFindMenu = 191, kItemFindAttrNodes = 192,
  kItemFindTerm2 = 193, kItemFindLocals = 198, kItemDataMenu = 123, kItemCutData = 124, kItemCopyData = 125,
  kItemPasteData = 126, kItemKeyNav = 227, kItemHelp = 265, kItemCreate = 272, kItemShowCaption = 307,
  kItemHideControl = 11, kItemShowControl = 12, kItemHideIndicator = 211, kItemShowIndicator = 212,
  kItemRequireValue = 131,
};

// One item added to the pop-up being built: its handler, the menu it is in
// and its value. A whole menu attached shared (a palette, the
// representation menu) is one entry with `whole` set: every item of it
// goes to the handler with the item's number as value.
struct PopupItem {
  int32 handler;
  Menu menu;
  int32 menuID;
  int32 value;
  bool whole;
};
// The items of the pop-up being built (emptied by the driver after
// tracking).
std::vector<PopupItem> &PopupItems();
// The item chosen as (menu id, item position) resolved to its entry; null
// when the pop-up has no such item.
const PopupItem *PopupResolve(int32 menuID, int32 position);
// The position of the item of that value in a menu of the pop-up; 0 none.
int32 PopupFindValue(Menu menu, int32 value);

// Copies text n of string list 300 of the main resource file (length-
// prefixed, 256 bytes); the resource manager's result.
MgErr GetPopupStr(int32 n, PStr out);

// Adds item `value` (its text from list 300, or a separator with no text
// when `separator`) at `position` (-1 appends; n inserts after item n, 0
// at the top), recorded for the handler. The position it took, 0 when it
// could not be added.
int32 MenuAddItem(int32 handler, Menu menu, int32 value, int32 position);
int32 MenuAddSeparator(Menu menu, int32 position);
// Attaches a submenu to an item; the shared form also records that every
// item of the submenu goes to the handler.
void MenuAttachSubmenu(Menu menu, int32 item, Menu submenu);
void MenuAttachSharedSubmenu(int32 handler, Menu menu, int32 item, Menu submenu);
// The position of the first item with the text of list-300 item `value`
// (0 none), and of the n-th separator (-1 none).
int32 MenuFindText(Menu menu, int32 value);
int32 MenuFindSeparator(Menu menu, int32 n);

// A fixed menu of the pop-ups (emptied by the method that fills it): the
// application's menu table through the panel's seam, or the panel's own
// list menu of that number.
Menu PopupMenuOf(int32 id);

// The request's parts: the control's owner (looking through a Type
// Definition) and the owner's class.
int32 PopupOwner(OHeap heap, int32 control);

// The base method (DataDisplayObject, Handle, UserItem), the data
// controller's method and the shared label toggles.
int32 StdDDOOPopup(OHeap heap, int32 control, ObjArg request);
int32 FPDCOOPopupMethod(OHeap heap, int32 dco, ObjArg request);
int32 ToggleLabelPart(OHeap heap, int32 control, PopupRequest *request);
int32 ToggleCaptionPart(OHeap heap, int32 control, PopupRequest *request);
void AddReplaceAndShowItems(OHeap heap, int32 control, PopupRequest *request, Menu menu, int32 handler,
                            int32 position, Bool32 onlyIfAbsent);

// Runs one pop-up on an object of a heap (the panel's runPopup seam): the
// objects it goes to are the control's front-panel data controller, when it
// has one, then the object. Builds, tracks (the panel's trackPopup seam, or
// the menu manager) and carries out the chosen item. The reply flags of the
// execute pass, 0 when nothing was chosen.
int32 RunPanelPopup(OHeap heap, int32 obj, Point where);

// Fills the Popup slots of the panel classes and the runPopup seam.
void RegisterPopupMethods();
void InstallPopupWiring();

// The items of the control classes (popupitems.cpp).
void RegisterPopupItemMethods();
// Mechanical actions 1 to 6 of a Boolean's flags, and the flags of one.
int32 BoolMechActionOf(int32 flags);
int32 BoolMechActionFlags(int32 action);
// Sets the action (undo backup, VI marked); 0 when nothing changed.
int32 BoolSetMechAction(OHeap heap, int32 boolean, int32 action);
// Item 24 of an array: the index that shows the last elements, given the
// dimension sizes and the visible rows and columns minus one.
void ArrayIndexOfLast(const int32 *dims, int32 d, Point nRC, int32 *index);
// Whether a ring's item may be removed: a ring keeps one text (two when
// it is a slider's display) or one picture. -1: the ring has no texts, or
// no pictures.
bool RingRemoveAllowed(int32 partID, int32 texts, int32 pictures);
// The display of a String or Path: the codes flag, the text mode's
// password and hex bits (0x20000, 0x40000) and update while typing; what
// items 241 to 244 and 311 make of it (update while typing stays off with
// hex or codes).
struct StrDisplay {
  bool codes;
  int32 modeBits;
  bool updateTyping;
};
StrDisplay StrNextDisplay(int32 item, StrDisplay now);
// The representation menu (40) shows the twelve representations a numeric
// can take in the order of the representation indices 4 to 15 (extended
// first); its items 13 to 15 (quad integers, time stamp) are not offered.
// 0 for an item or index outside them.
int32 RepIndexOfMenuItem(int32 item);
int32 RepMenuItemOf(int32 index);

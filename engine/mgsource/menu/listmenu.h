// List menus: text items with marks, shortcuts, mnemonics, separators,
// groups and submenus, kept inside the menu record after the title; the
// list-menu procedure that answers the menu manager, draws the menu and
// follows the mouse, keys and wheel; the placement on the screen with
// scrolling; and the menu bar made of list menus.
#pragma once

#include "menu.h"

// One item: a 48-byte head, then the variable part: a counted list of two
// strings {text without the mnemonic marker, tag}, then (4-byte aligned) up
// to 256 bytes of private data. The whole item keeps 4-byte alignment.
struct LItem {
  Menu submenu;
  int32 command;
  int32 character;
  int32 modifiers;
  int16 vkCode;  // 0 = no shortcut
  int16 shortcutWidth;
  int16 mnemonicOffset;
  uInt8 underline;
  uInt8 mnemonic;  // upper case, 0 = none
  int16 varSize;
  uInt8 enabled;
  uInt8 checked;
  ImageID markImage;
  Menu linked;
  int32 linkedCommand;
  int32 group;  // n on a group's first item, -k on the k-th member after it
  uInt32 tagHash;
};
static_assert(sizeof(LItem) == 48, "the item head is 48 bytes");

int32 ListMenuProc(WEvent *message, Menu m);

MgErr MNewListMenu(Menu *out, ConstPStr title, int32 menuId);
MgErr MGetListMenu(ResFileRefNum rfn, int32 strId, int32 menuId, Menu *out);
MgErr MAddItemStrings(ResFileRefNum rfn, int32 strId, Menu m, int32 first, int32 count);
MgErr MInsertItem(Menu m, ConstPStr text, ConstPStr tag, int32 checked, const void *data, int32 dataSize,
                  int32 after, int32 command);
MgErr MInsertSeparator(Menu m, ConstPStr tag, int32 after, int32 command);
MgErr MInsertSortedItem(Menu m, ConstPStr text, ConstPStr tag, int32 checked, const void *data, int32 dataSize,
                        int32 first, int32 command, int32 count, int32 descending, int32 *position);
void MSetItemSubmenu(Menu m, int32 item, Menu submenu);
void MSetItemMark(Menu m, int32 item, ImageID image);
int32 MFindCmdItem(Menu m, int32 command);
int32 MFindTagItem(Menu m, ConstPStr tag, Menu *found, int32 *item, int32 searchSubmenus);
void MGetItemTag(Menu m, int32 item, PStr out);
int32 MIsListMenu(Menu m);
Menu MGetWindowListMenu(Wind w);
void MMakeGroup(Menu m, int32 first, int32 count, ConstPStr tag);
void MUngroup(Menu m, int32 item);
int32 MGroupSize(Menu m, int32 item);
void MDeleteGroup(Menu m, int32 item);
int32 MCountEntries(Menu m);

// Linked items and copies.
void MCopyItemLook(Menu dst, int32 item, Menu src, int32 srcItem);
int32 MLinkItem(Menu m, int32 item, Menu src, int32 srcItem, int32 copyLook);
int32 MGetLinkedItem(Menu m, int32 item, Menu *outMenu, int32 *outItem);
MgErr MCopyMenuItems(Menu dst, ConstPStr tag, int32 after, int32 withGroup, Menu src, int32 first, int32 count);
// One mouse event for the scroll bar of a pull-down menu that scrolls
// (menu coordinates in d0): moves the first visible row; false when the bar
// is done with the mouse.
bool MScrollListMenu(Menu m, const WEvent *event);

// The item head (its address moves with the record), or null.
LItem *MListItem(Menu m, int32 item);

// Placement: the anchor (screen), the placement flags, the work area and
// the item to put under the pointer (0 = none). Sets the menu Rect (window
// coordinates), the visible rows and the first visible item, and gives the
// menu's place on the screen.
void MPlaceMenu(Menu m, const Rect *anchor, int32 flags, const Rect *work, int32 item, Rect *screen);
void MDrawListItems(Menu m, int32 a, int32 b, int32 changedOnly, int32 withFrame);
// Scrolls a shown menu so that item k is visible.
void MScrollToItem(Menu m, int32 k);
// The item under a point in menu coordinates (or a scroll area code).
int32 MListItemAt(Menu m, Point pt);

// Menu bars.
void MDrawMenuBar(Menu bar, const Rect *r);
int32 MMenuSelect(Menu bar, const Rect *r, Point pt, int32 *menuId, int32 *item, int32 *command);
int32 MHandleMenuKey(WEvent *key, Menu bar, const Rect *r);
void MSetCurrentMenuBar(Menu bar);
// The title cell of bar item `i` laid out from the bar's left.
Rect MBarTitleRect(Menu bar, const Rect *r, int32 i);

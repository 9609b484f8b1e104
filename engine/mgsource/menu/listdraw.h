// What the list-menu files share: the window events of a shown list menu
// (drawing, clicks, track points, key navigation, the wheel) and the item
// look-ups of the item file.
#pragma once

#include "listmenu.h"

int32 ListMenuEvent(WEvent *e, Menu m);
const uInt8 *MListItemText(const LItem *it);
bool MListItemIsSeparator(const LItem *it);
MgErr MChangeLItem(Menu m, int32 item, ConstPStr text, ConstPStr tag);
MgErr MChangeLItemData(Menu m, int32 item, const void *data, int32 size);
// Moves the highlight of a menu to `item` (0 none), redrawing both rows of
// a shown menu, scrolling the new one into view and telling the owner.
void MListHighlight(Menu m, int32 item);
// The item can be chosen: enabled (or disabled items may be chosen), not a
// separator, shortcuts on.
bool MListChoosable(Menu m, int32 item);

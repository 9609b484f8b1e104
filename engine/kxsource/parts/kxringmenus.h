// The pop-up menus of ring controls: a list menu of the item names, and a
// palette menu of a picture ring's images. This file builds what the menus
// show from the ring's parts; the menu manager shows them and tracks the
// mouse through the hooks below.
#pragma once

#include "hooktable.h"

#include <string>
#include <vector>

#include "mgobjheap.h"
#include "mgtypes.h"

// A list menu (menu id 109): one item per name, "__" and the name with line
// breaks turned into blanks.
struct RingListMenu {
  int32 menuId = 0;
  std::vector<std::string> items;
  std::vector<bool> disabled;
  int32 checked = -1;  // -1: none
  int32 font = -1;     // the font of the names part
  int32 width = 0;     // the anchor's width
  Rect anchor{};
  bool aboveWhenShort = false;  // a picture ring's menu opens above the anchor when it does not fit below
  int32 minItemsBelow = 0;      // ... with room for at least this many items
};

// A palette menu of pictures.
struct RingPictItem {
  std::string name;
  uInt32 fg = 0, bg = 0;
  Rect imageRect{};
  int32 image = 0;
  bool disabled = false;
};
struct RingPictMenu {
  int32 menuId = 0;
  int32 columns = 0;
  int32 itemSize = 0;  // 0: the menu's own item size
  int32 checked = -1;
  std::vector<RingPictItem> items;
};

struct RingMenuNeighbours {
  // MNewListMenu, MPopUpMenu and the disposal: the item chosen. Empty: no
  // menu is shown and nothing is chosen (0).
  int32 (*listMenuPopup)(const RingListMenu &menu) = nullptr;
  // MMaxPictMenuItems: how many items a palette menu of that many columns
  // and that item size can show. Empty: any number.
  int32 (*maxPictMenuItems)(int32 columns, int32 itemSize) = nullptr;
  // MNewPalMenu: a palette menu made from the description. Empty: none.
  UHandle (*newPalMenu)(const RingPictMenu &menu) = nullptr;
  // MPopUpMenuAt of a palette menu, then its disposal: the item chosen.
  // Empty: no menu is shown and nothing is chosen (0).
  int32 (*palMenuPopupAt)(const RingPictMenu &menu, Point where) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("listMenuPopup", kxplat::kHookOptional, listMenuPopup);
    v("maxPictMenuItems", kxplat::kHookOptional, maxPictMenuItems);
    v("newPalMenu", kxplat::kHookOptional, newPalMenu);
    v("palMenuPopupAt", kxplat::kHookOptional, palMenuPopupAt);
  }
};
RingMenuNeighbours &RingMenuHooks();

// The item chosen; 1 when the names part holds no string list.
int32 RingPopupMenu(OHeap heap, int32 ring, int32 namesPart, int32 current, Bool32 picture);
// The description of a palette menu of the ring's images (false when the
// parts are not of the classes named or the menu cannot show every item).
bool PictRingMenuItems(OHeap heap, int32 itemsPart, int32 namesPart, int32 limit, int32 columns, int32 menuId,
                       int32 current, RingPictMenu *out);
// The palette menu (through the menu manager), or null.
UHandle PictRingMenu(OHeap heap, int32 itemsPart, int32 namesPart, int32 limit, int32 columns, int32 menuId,
                     int32 current);
// Runs a picture ring's palette menu at the point; the item chosen.
int32 PictRingPopup(OHeap heap, int32 ring, Point where, int32 current);
// Draws the text of part 81 boxed in its rectangle.
void RingTextBox(OHeap heap, int32 ring);

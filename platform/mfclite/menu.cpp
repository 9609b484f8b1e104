// Menus as objects: the menu table, the item calls, the pop-up window and
// its loop, and accelerator tables.
#include "afxmenu.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "afxwin.h"
#include "drawkit.h"

namespace kxmfc {

using namespace drawkit;  // NOLINT: the pop-up draws with the shared helpers

namespace {

// Keeps menus in a process-wide table of handles, each with its list of items, and runs pop-up
// windows over copies of those lists. The item calls lock the table, use Find to turn a command or
// position into an item, and keep a submenu's owner in step when it is attached or taken out.
// TrackPopupMenu runs a message loop on the calling thread, with its state reached through tLoop,
// and reports the chosen command. Accelerator tables share the lock but have their own handles.
// CMenu wraps a single menu handle.
struct Item {
  UINT type = MFT_STRING;  // MFT_SEPARATOR, MFT_MENUBARBREAK, MFT_MENUBREAK
  UINT state = 0;          // MFS_GRAYED, MFS_CHECKED, MFS_HILITE
  UINT id = 0;
  HMENU sub = 0;
  HBITMAP checked = 0, unchecked = 0;
  DWORD data = 0;
  std::string text;
};

// An owner of 0 means the menu is free to be attached. The calls that attach a submenu refuse one
// whose owner is set, so a menu does not end up under two items.
struct Menu {
  bool bar = false;
  HMENU owner = 0;  // the menu this one is a submenu of
  std::vector<Item> items;
};

// Handles carry kind 14 in their top four bits, apart from the server's
// kinds; numbers are never given out twice.
constexpr std::uint32_t kMenuKind = 0xE0000000u;
// Looks at the kind bits alone. The handle of a destroyed menu still passes and then fails in Get.
bool Ours(HMENU menu) { return (menu & 0xF0000000u) == kMenuKind; }

// One lock guards both maps. Get, Find, Place and the other helpers do not take it themselves;
// their callers hold it for as long as they use the pointers these return.
struct Table {
  std::recursive_mutex m;
  std::map<HMENU, Menu> menus;
  std::uint32_t next = 1;
  std::map<HACCEL, std::vector<ACCEL>> accels;
  std::uint32_t nextAccel = 1;
};
// The table is never freed, so menu calls made while the process is shutting down still find it.
Table &T() {
  static auto *t = new Table;
  return *t;
}

// Returns null for an unknown handle and for 0, which callers use to skip an absent owner or
// submenu. The pointer stays good while other menus come and go, because map nodes do not move.
Menu *Get(HMENU h) {
  auto it = T().menus.find(h);
  return it == T().menus.end() ? nullptr : &it->second;
}

// The item an item argument names: by position in this menu, or by command
// anywhere below it (depth first). Sets *holder to the menu that holds it.
Item *Find(HMENU h, UINT item, UINT flags, HMENU *holder = nullptr, std::size_t *index = nullptr) {
  Menu *m = Get(h);
  if (!m) return nullptr;
  // A position counts within this menu alone, separators included, and never leads into a submenu.
  if (flags & MF_BYPOSITION) {
    if (item >= m->items.size()) return nullptr;
    if (holder) *holder = h;
    if (index) *index = item;
    return &m->items[item];
  }
  // An item's own id is compared before its submenu is searched, and that submenu is searched
  // before the next item. With duplicate ids the first in this order wins.
  for (std::size_t i = 0; i < m->items.size(); ++i) {
    Item &it = m->items[i];
    // A pop-up item is found by command too when it was given an id of its
    // own (InsertMenuItem with MIIM_ID), as a host's menu bar names its
    // File and Help menus.
    if (!(it.type & MFT_SEPARATOR) && it.id == item && (!it.sub || it.id != 0)) {
      if (holder) *holder = h;
      if (index) *index = i;
      return &it;
    }
    if (it.sub)
      if (Item *found = Find(it.sub, item, flags, holder, index)) return found;
  }
  return nullptr;
}

// The submenu handles are copied out first, since erasing the menu frees the items that hold them.
// An unknown handle or 0 does nothing, so DeleteMenu can pass on an item's submenu without testing
// it.
void DestroyLocked(HMENU h) {
  Menu *m = Get(h);
  if (!m) return;
  std::vector<HMENU> subs;
  for (const Item &i : m->items)
    if (i.sub) subs.push_back(i.sub);
  T().menus.erase(h);
  for (HMENU s : subs) DestroyLocked(s);
}

HMENU Make(bool bar) {
  std::lock_guard<std::recursive_mutex> g(T().m);
  // The running number fills the lower 28 bits under the kind, so the first menu gets 0xE0000001.
  const HMENU h = kMenuKind | (T().next++ & 0x0FFFFFFFu);
  T().menus[h].bar = bar;
  return h;
}

// An item from the flags of InsertMenu and AppendMenu; false when the
// submenu cannot be taken.
bool ItemFromFlags(UINT flags, UINT idOrMenu, const char *text, Item *out) {
  Item it;
  it.type = flags & (MF_SEPARATOR | MF_MENUBARBREAK | MF_MENUBREAK);
  it.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE);
  // MFS_GRAYED covers both the greyed and the disabled bit, so either flag alone ends up setting
  // both.
  if (it.state & (MF_GRAYED | MF_DISABLED)) it.state |= MFS_GRAYED;
  if (flags & MF_POPUP) {
    // The submenu must exist and be free. Its owner is not set here, because the menu that will
    // hold the item is not known until the caller has found the place.
    Menu *sub = Get(idOrMenu);
    if (!sub || sub->owner) return false;
    it.sub = idOrMenu;
  } else if (!(flags & MF_SEPARATOR)) {
    // Commands are kept to 16 bits, the width WM_COMMAND has for them.
    it.id = idOrMenu & 0xFFFF;
  }
  if (!(flags & MF_SEPARATOR) && text) it.text = text;
  *out = std::move(it);
  return true;
}

// Finds the place first and changes nothing when that fails. By command, the new item goes in
// front of the match.
bool Place(HMENU menu, UINT item, UINT flags, Item it) {
  HMENU holder = menu;
  std::size_t index = 0;
  Menu *m = Get(menu);
  if (!m) return false;
  if (flags & MF_BYPOSITION) {
    // A position past the end is cut to the item count, so a large one appends.
    index = std::min<std::size_t>(item, m->items.size());
  } else if (item == 0xFFFFFFFFu) {
    index = m->items.size();
  } else if (!Find(menu, item, MF_BYCOMMAND, &holder, &index)) {
    return false;
  }
  // A search by command may have ended in a submenu, so the owner is the menu that really holds
  // the item, not the one passed in.
  if (it.sub) Get(it.sub)->owner = holder;
  Menu *target = Get(holder);
  target->items.insert(target->items.begin() + static_cast<std::ptrdiff_t>(index), std::move(it));
  return true;
}

// Gathers the state bits, the type bits and the pop-up mark in one word. GetMenuState and the
// WM_MENUSELECT message both use it.
UINT StateBits(const Item &i) {
  UINT s = i.state & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE);
  s |= i.type & (MF_SEPARATOR | MF_MENUBARBREAK | MF_MENUBREAK);
  if (i.sub) s |= MF_POPUP;
  return s;
}

}  // namespace

HMENU CreateMenu() { return Make(true); }
HMENU CreatePopupMenu() { return Make(false); }

BOOL DestroyMenu(HMENU menu) {
  std::lock_guard<std::recursive_mutex> g(T().m);
  Menu *m = Get(menu);
  if (!m) return FALSE;
  // A submenu that is destroyed on its own leaves its owner's item empty.
  if (Menu *owner = Get(m->owner))
    for (Item &i : owner->items)
      if (i.sub == menu) i.sub = 0;
  // Takes every menu below this one with it.
  DestroyLocked(menu);
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  std::lock_guard<std::recursive_mutex> g(T().m);
  return Get(menu) != nullptr;
}

BOOL InsertMenuA(HMENU menu, UINT item, UINT flags, UINT idOrMenu, const char *text) {
  std::lock_guard<std::recursive_mutex> g(T().m);
  Item it;
  // A menu cannot be its own submenu. These tests come before Place, so a refused call leaves the
  // menu as it was.
  if (!Get(menu) || !ItemFromFlags(flags, idOrMenu, text, &it) || idOrMenu == menu) return FALSE;
  return Place(menu, item, flags, std::move(it));
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT idOrMenu, const char *text) {
  // Position 0xFFFFFFFF is larger than any item count, and Place cuts it to the end of the list.
  return InsertMenuA(menu, 0xFFFFFFFFu, (flags & ~MF_BYPOSITION) | MF_BYPOSITION, idOrMenu, text);
}

BOOL ModifyMenuA(HMENU menu, UINT item, UINT flags, UINT idOrMenu, const char *text) {
  std::lock_guard<std::recursive_mutex> g(T().m);
  HMENU holder = 0;
  Item *found = Find(menu, item, flags, &holder);
  if (!found) return FALSE;
  // Kept aside because the item is overwritten before the old submenu is destroyed.
  const HMENU oldSub = found->sub;
  // The item's own submenu given again stays; any other is taken anew.
  if ((flags & MF_POPUP) && idOrMenu == oldSub && oldSub) Get(oldSub)->owner = 0;
  // The new item is built apart from the old one, so a submenu that is refused leaves the existing
  // text, id and state alone.
  Item fresh;
  if (!ItemFromFlags(flags, idOrMenu, text, &fresh)) {
    if (Menu *old = Get(oldSub)) old->owner = holder;
    return FALSE;
  }
  // The flags cannot express check bitmaps or item data, so these carry over from the old item.
  fresh.checked = found->checked;
  fresh.unchecked = found->unchecked;
  fresh.data = found->data;
  if (fresh.sub) Get(fresh.sub)->owner = holder;
  *found = std::move(fresh);
  // Menus live in map nodes of their own: destroying the old submenu
  // leaves this item where it is.
  if (oldSub && oldSub != idOrMenu) DestroyLocked(oldSub);
  return TRUE;
}

// Parts that fMask does not name keep the defaults of Item: a plain entry with no text and id 0.
// The size must match exactly, as in the other two item-info calls.
BOOL InsertMenuItemA(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOA *info) {
  if (!info || info->cbSize != sizeof(MENUITEMINFOA)) return FALSE;
  std::lock_guard<std::recursive_mutex> g(T().m);
  if (!Get(menu)) return FALSE;
  Item it;
  if (info->fMask & MIIM_TYPE) {
    it.type = info->fType & (MFT_SEPARATOR | MFT_MENUBARBREAK | MFT_MENUBREAK);
    if (!(it.type & MFT_SEPARATOR) && info->dwTypeData) it.text = info->dwTypeData;
  }
  if (info->fMask & MIIM_STATE) it.state = info->fState & (MFS_GRAYED | MFS_CHECKED | MFS_HILITE | MFS_DEFAULT);
  if (info->fMask & MIIM_ID) it.id = info->wID & 0xFFFF;
  if (info->fMask & MIIM_SUBMENU && info->hSubMenu) {
    Menu *sub = Get(info->hSubMenu);
    // Refuses a missing submenu, one already attached elsewhere, and the menu itself.
    if (!sub || sub->owner || info->hSubMenu == menu) return FALSE;
    it.sub = info->hSubMenu;
  }
  if (info->fMask & MIIM_CHECKMARKS) {
    it.checked = info->hbmpChecked;
    it.unchecked = info->hbmpUnchecked;
  }
  if (info->fMask & MIIM_DATA) it.data = info->dwItemData;
  return Place(menu, item, byPosition ? MF_BYPOSITION : MF_BYCOMMAND, std::move(it));
}

BOOL GetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOA *info) {
  if (!info || info->cbSize != sizeof(MENUITEMINFOA)) return FALSE;
  std::lock_guard<std::recursive_mutex> g(T().m);
  const Item *it = Find(menu, item, byPosition ? MF_BYPOSITION : MF_BYCOMMAND);
  if (!it) return FALSE;
  if (info->fMask & MIIM_TYPE) {
    info->fType = it->type;
    // cch is the buffer size on the way in, terminator included, and the full text length on the
    // way out, even when the copy was cut. "Open" with cch 3 copies "Op" and reports 4; a null
    // buffer just asks for the length.
    const UINT length = static_cast<UINT>(it->text.size());
    if (info->dwTypeData && info->cch > 0) {
      const UINT n = std::min(length, info->cch - 1);
      std::memcpy(info->dwTypeData, it->text.data(), n);
      info->dwTypeData[n] = '\0';
    }
    info->cch = length;
  }
  if (info->fMask & MIIM_STATE) info->fState = it->state;
  if (info->fMask & MIIM_ID) info->wID = it->id;
  if (info->fMask & MIIM_SUBMENU) info->hSubMenu = it->sub;
  if (info->fMask & MIIM_CHECKMARKS) {
    info->hbmpChecked = it->checked;
    info->hbmpUnchecked = it->unchecked;
  }
  if (info->fMask & MIIM_DATA) info->dwItemData = it->data;
  return TRUE;
}

BOOL SetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOA *info) {
  if (!info || info->cbSize != sizeof(MENUITEMINFOA)) return FALSE;
  std::lock_guard<std::recursive_mutex> g(T().m);
  HMENU holder = 0;
  Item *it = Find(menu, item, byPosition ? MF_BYPOSITION : MF_BYCOMMAND, &holder);
  if (!it) return FALSE;
  // The submenu the item already has is passed over, because it has an owner and would be refused
  // below. The test for a new one comes before the first change, so a failed call alters nothing.
  if (info->fMask & MIIM_SUBMENU && info->hSubMenu != it->sub) {
    Menu *sub = info->hSubMenu ? Get(info->hSubMenu) : nullptr;
    if (info->hSubMenu && (!sub || sub->owner || info->hSubMenu == holder)) return FALSE;
    // The submenu that is replaced goes back to the caller.
    if (Menu *old = Get(it->sub)) old->owner = 0;
    if (sub) sub->owner = holder;
    it->sub = info->hSubMenu;
  }
  // Type and text are replaced together: a null dwTypeData or a separator clears the text.
  if (info->fMask & MIIM_TYPE) {
    it->type = info->fType & (MFT_SEPARATOR | MFT_MENUBARBREAK | MFT_MENUBREAK);
    it->text = (!(it->type & MFT_SEPARATOR) && info->dwTypeData) ? info->dwTypeData : "";
  }
  if (info->fMask & MIIM_STATE) it->state = info->fState & (MFS_GRAYED | MFS_CHECKED | MFS_HILITE | MFS_DEFAULT);
  if (info->fMask & MIIM_ID) it->id = info->wID & 0xFFFF;
  if (info->fMask & MIIM_CHECKMARKS) {
    it->checked = info->hbmpChecked;
    it->unchecked = info->hbmpUnchecked;
  }
  if (info->fMask & MIIM_DATA) it->data = info->dwItemData;
  return TRUE;
}

namespace {

// Takes the item out; its submenu is handed back (0 when it has none).
bool Take(HMENU menu, UINT item, UINT flags, HMENU *sub) {
  // The item may sit in a submenu when it is named by command, so the erase uses the holder and
  // index that Find reports.
  HMENU holder = 0;
  std::size_t index = 0;
  Item *it = Find(menu, item, flags, &holder, &index);
  if (!it) return false;
  *sub = it->sub;
  Menu *m = Get(holder);
  // Erasing invalidates the item pointer, which is why the submenu handle was copied out
  // beforehand.
  m->items.erase(m->items.begin() + static_cast<std::ptrdiff_t>(index));
  // With no owner the submenu can be attached again.
  if (Menu *s = Get(*sub)) s->owner = 0;
  return true;
}

}  // namespace

// Destroys the item's submenu as well, unlike RemoveMenu. A handle of another kind goes to the
// platform's own call.
BOOL DeleteMenu(HMENU menu, UINT item, UINT flags) {
  if (!Ours(menu)) return ::kxplat::DeleteMenu(menu, item, flags);
  std::lock_guard<std::recursive_mutex> g(T().m);
  HMENU sub = 0;
  if (!Take(menu, item, flags, &sub)) return FALSE;
  DestroyLocked(sub);
  return TRUE;
}

// The submenu survives without an owner, so a caller who wants it must fetch its handle before
// this call and destroy it later.
BOOL RemoveMenu(HMENU menu, UINT item, UINT flags) {
  if (!Ours(menu)) return ::kxplat::DeleteMenu(menu, item, flags);
  std::lock_guard<std::recursive_mutex> g(T().m);
  HMENU sub = 0;
  return Take(menu, item, flags, &sub) ? TRUE : FALSE;
}

HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard<std::recursive_mutex> g(T().m);
  // A negative position is caught before the cast, which would turn it into a huge one. The result
  // 0 means either no such item or an item without a submenu.
  const Item *it = position < 0 ? nullptr : Find(menu, static_cast<UINT>(position), MF_BYPOSITION);
  return it ? it->sub : 0;
}

int GetMenuItemCount(HMENU menu) {
  if (!Ours(menu)) return ::kxplat::GetMenuItemCount(menu);
  std::lock_guard<std::recursive_mutex> g(T().m);
  const Menu *m = Get(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  if (!Ours(menu)) return ::kxplat::GetMenuItemID(menu, position);
  std::lock_guard<std::recursive_mutex> g(T().m);
  const Item *it = position < 0 ? nullptr : Find(menu, static_cast<UINT>(position), MF_BYPOSITION);
  // Pop-ups give 0xFFFFFFFF even when they were given an id of their own, and so do separators.
  if (!it || it->sub || (it->type & MFT_SEPARATOR)) return 0xFFFFFFFFu;
  return it->id;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  if (!Ours(menu)) return ::kxplat::GetMenuState(menu, item, flags);
  std::lock_guard<std::recursive_mutex> g(T().m);
  const Item *it = Find(menu, item, flags);
  if (!it) return 0xFFFFFFFFu;
  // For a plain pop-up with five items the result is 0x0510: the count 5 in the high byte over
  // MF_POPUP, 0x10.
  UINT s = StateBits(*it);
  // A pop-up's state carries its item count in the high byte.
  if (it->sub) s |= static_cast<UINT>(Get(it->sub)->items.size() & 0xFF) << 8;
  return s;
}

int GetMenuStringA(HMENU menu, UINT item, char *out, int size, UINT flags) {
  std::lock_guard<std::recursive_mutex> g(T().m);
  const Item *it = Find(menu, item, flags);
  if (!it) return 0;
  const int length = static_cast<int>(it->text.size());
  // Without a buffer the full length is returned, otherwise the number of characters copied.
  // "Exit" into a buffer of 3 gives "Ex" and returns 2.
  if (!out || size <= 0) return length;
  const int n = std::min(length, size - 1);
  std::memcpy(out, it->text.data(), std::size_t(n));
  out[n] = '\0';
  return n;
}

LONG EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  if (!Ours(menu)) return ::kxplat::EnableMenuItem(menu, item, flags);
  std::lock_guard<std::recursive_mutex> g(T().m);
  Item *it = Find(menu, item, flags);
  if (!it) return -1;
  const LONG before = static_cast<LONG>(it->state & (MF_GRAYED | MF_DISABLED));
  // Both bits are cleared and then set together, so a flag word with neither of them enables the
  // item. The earlier bits are returned, or -1 when the item is not found.
  it->state &= ~UINT(MFS_GRAYED);
  if (flags & (MF_GRAYED | MF_DISABLED)) it->state |= MFS_GRAYED;
  return before;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::recursive_mutex> g(T().m);
  Item *it = Find(menu, item, flags);
  if (!it) return 0xFFFFFFFFu;
  const DWORD before = it->state & MF_CHECKED;
  // Replaces the check bit alone; greyed and highlight bits stay as they are.
  it->state = (it->state & ~UINT(MF_CHECKED)) | (flags & MF_CHECKED);
  return before;
}

// The handles are merely stored and are used again at each drawing, so the caller must keep the
// bitmaps alive while the item refers to them.
BOOL SetMenuItemBitmaps(HMENU menu, UINT item, UINT flags, HBITMAP unchecked, HBITMAP checked) {
  std::lock_guard<std::recursive_mutex> g(T().m);
  Item *it = Find(menu, item, flags);
  if (!it) return FALSE;
  it->unchecked = unchecked;
  it->checked = checked;
  return TRUE;
}

// --- The pop-up window --------------------------------------------------------------------

namespace {

constexpr char kPopupClass[] = "KxPopupMenu";
constexpr int kInset = 2;       // the border: the point a menu opens at hits no item
constexpr int kCheckColumn = 18;
constexpr int kArrowColumn = 16;

// The rectangles run parallel to the items, separators included, so one index serves drawing, hit
// tests and GetPopupItemRect.
struct Layout {
  std::vector<RECT> rects;  // per item, client coordinates
  std::vector<int> columnStarts;
  SIZE size{0, 0};
};

// A pop-up works on this copy, so the table is not locked while the menu is on screen. Changes
// made to the menu after it opens do not show until it is opened again.
std::vector<Item> Snapshot(HMENU menu) {
  std::lock_guard<std::recursive_mutex> g(T().m);
  const Menu *m = Get(menu);
  return m ? m->items : std::vector<Item>{};
}

// Items stack in columns; MF_MENUBREAK and MF_MENUBARBREAK start a new one.
Layout LayOut(const std::vector<Item> &items) {
  Layout out;
  const HDC dc = GetDC(0);
  std::vector<int> columnOf(items.size()), widths;
  std::vector<int> heights;
  int column = -1, y = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The first item opens a column whatever its flags, so a break flag on it does not leave an
    // empty column in front.
    if (column < 0 || (items[i].type & (MFT_MENUBREAK | MFT_MENUBARBREAK))) {
      ++column;
      widths.push_back(0);
      heights.push_back(0);
      y = 0;
    }
    columnOf[i] = column;
    const bool separator = items[i].type & MFT_SEPARATOR;
    std::string text = items[i].text;
    // For measuring, the tab before a shortcut label counts as a space and the ampersands are
    // dropped, since they are not drawn.
    std::replace(text.begin(), text.end(), '\t', ' ');
    text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
    const int w = separator ? 0 : Measure(dc, text).cx + 12;
    // A text 50 pixels wide needs 50 + 12 = 62, and with the check and arrow columns the column
    // becomes 18 + 62 + 16 = 96. A separator counts as 0, so the widest text decides.
    widths[std::size_t(column)] = std::max(widths[std::size_t(column)], kCheckColumn + w + kArrowColumn);
    y += separator ? kMenuSeparatorHeight : kMenuRowHeight;
    heights[std::size_t(column)] = y;
  }
  ReleaseDC(0, dc);
  std::vector<int> left(widths.size());
  int x = kInset;
  for (std::size_t c = 0; c < widths.size(); ++c) {
    left[c] = x;
    out.columnStarts.push_back(x);
    // The three pixels between columns leave room for the two-pixel line that DrawPopup draws
    // before a MF_MENUBARBREAK item.
    x += widths[c] + (c + 1 < widths.size() ? 3 : 0);
  }
  int maxHeight = 0;
  for (int h : heights) maxHeight = std::max(maxHeight, h);
  std::vector<int> at(widths.size(), kInset);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t c = std::size_t(columnOf[i]);
    const int h = (items[i].type & MFT_SEPARATOR) ? kMenuSeparatorHeight : kMenuRowHeight;
    out.rects.push_back(RECT{left[c], at[c], left[c] + widths[c], at[c] + h});
    at[c] += h;
  }
  // x already holds the left inset and the columns. One column of 96 ends at 98, and the window is
  // 98 + 2 + 2 = 102 wide.
  out.size = SIZE{x + kInset + 2, maxHeight + 2 * kInset + 2};
  // A menu without items still gets a small window instead of one that is a few pixels across.
  if (items.empty()) out.size = SIZE{60, kMenuRowHeight / 2 + 2 * kInset};
  return out;
}

// One open level of the menu. The highlight indexes the copied items, and -1 means none.
struct Popup {
  HWND hwnd = 0;
  HMENU menu = 0;
  int highlight = -1;
  std::vector<Item> items;
  Layout layout;
};

// The first pop-up is the menu that was asked for, and each later one is a submenu of the one
// before it. Keys go to the last.
struct Loop {
  std::vector<Popup> popups;
  UINT flags = 0;
  HWND owner = 0;
  UINT chosen = 0;
  bool done = false;
};
// Set while a menu is being tracked on this thread. Most helpers below use it without a test, so
// they may run only inside TrackPopupMenu; PopupOf is the exception, because window messages and
// outside callers reach it too.
thread_local Loop *tLoop = nullptr;

std::mutex observerLock;
PopupMenuObserver &Observer() {
  static auto *o = new PopupMenuObserver;
  return *o;
}

// The pointer goes stale as soon as a level is opened or closed, because the vector may move its
// elements.
Popup *PopupOf(HWND hwnd) {
  if (!tLoop) return nullptr;
  for (Popup &p : tLoop->popups)
    if (p.hwnd == hwnd) return &p;
  return nullptr;
}

void DrawCheck(HDC dc, const RECT &r, const Item &item, COLORREF colour) {
  // An item with an unchecked bitmap shows it even when it is not checked. The drawn tick below
  // serves just checked items without a bitmap.
  const HBITMAP bitmap = (item.state & MFS_CHECKED) ? item.checked : item.unchecked;
  if (bitmap) {
    BITMAP info{};
    if (GetObjectA(bitmap, sizeof info, &info)) {
      const HDC memory = CreateCompatibleDC(dc);
      const HGDIOBJ old = SelectObject(memory, bitmap);
      // The bitmap is cut to 16 pixels wide and to the row's height, then centred in the check
      // column.
      const int w = std::min<int>(info.bmWidth, kCheckColumn - 2), h = std::min<int>(info.bmHeight, r.bottom - r.top);
      BitBlt(dc, r.left + (kCheckColumn - w) / 2, r.top + (r.bottom - r.top - h) / 2, w, h, memory, 0, 0, SRCCOPY);
      SelectObject(memory, old);
      DeleteDC(memory);
    }
    return;
  }
  if (!(item.state & MFS_CHECKED)) return;
  // A tick three pixels thick.
  const int x = r.left + 5, y = r.top + (r.bottom - r.top) / 2 - 1;
  for (int k = 0; k < 3; ++k) {
    Line(dc, x, y + k, x + 2, y + 2 + k, colour);
    Line(dc, x + 2, y + 2 + k, x + 7, y - 3 + k, colour);
  }
}

void DrawPopup(HWND hwnd, HDC dc, const RECT &client) {
  const Popup *p = PopupOf(hwnd);
  Fill(dc, client, GetSysColor(COLOR_MENU));
  Edge(dc, client, true);
  // The window exists a moment before its handle is stored in the list, so a paint in between
  // finds no entry and draws just the frame.
  if (!p) return;
  for (std::size_t i = 0; i < p->items.size(); ++i) {
    const Item &it = p->items[i];
    const RECT r = p->layout.rects[i];
    // The left edge test skips the first column, which has no gap in front of it for the line.
    if ((it.type & MFT_MENUBARBREAK) && r.left > kInset) {
      Line(dc, r.left - 2, kInset, r.left - 2, client.bottom - kInset, GetSysColor(COLOR_BTNSHADOW));
      Line(dc, r.left - 1, kInset, r.left - 1, client.bottom - kInset, GetSysColor(COLOR_BTNHIGHLIGHT));
    }
    if (it.type & MFT_SEPARATOR) {
      const int y = (r.top + r.bottom) / 2 - 1;
      Line(dc, r.left + 1, y, r.right - 1, y, GetSysColor(COLOR_BTNSHADOW));
      Line(dc, r.left + 1, y + 1, r.right - 1, y + 1, GetSysColor(COLOR_BTNHIGHLIGHT));
      continue;
    }
    const bool lit = static_cast<int>(i) == p->highlight, grey = it.state & MFS_GRAYED;
    if (lit) Fill(dc, r, GetSysColor(COLOR_HIGHLIGHT));
    // Grey wins over the highlight: a greyed item may be lit, but its text stays grey.
    const COLORREF colour = GetSysColor(grey ? COLOR_GRAYTEXT : lit ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
    DrawCheck(dc, r, it, colour);
    std::string text = it.text, accel;
    // What follows the tab is the shortcut label, drawn separately from the item's text.
    if (auto tab = text.find('\t'); tab != std::string::npos) {
      accel = text.substr(tab + 1);
      text.resize(tab);
    }
    text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
    RECT t{r.left + kCheckColumn, r.top, r.right - kArrowColumn, r.bottom};
    Text(dc, t, text, 0, colour);
    if (!accel.empty()) Text(dc, t, accel, 2, colour);
    if (it.sub) {
      const int x = r.right - 10, y = (r.top + r.bottom) / 2;
      // The strokes shrink from y - 3 to y + 4 at k = 0 down to y to y + 1 at k = 3, which makes a
      // triangle pointing right.
      for (int k = 0; k < 4; ++k) Line(dc, x + k, y - 3 + k, x + k, y + 4 - k, colour);
    }
  }
}

LRESULT PopupProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_MOUSEACTIVATE:
      // Clicking the menu must not activate it, so the owner keeps its active look and the focus.
      return MA_NOACTIVATE;
    case WM_PAINT:
      return Paint(hwnd, [&](HDC dc, RECT r) { DrawPopup(hwnd, dc, r); });
    case WM_ERASEBKGND:
      // DrawPopup fills the whole client area itself, so erasing first would merely flicker.
      return 1;
    default:
      return DefWindowProcA(hwnd, message, w, l);
  }
}

bool EnsurePopupClass() { return RegisterClassOnce(kPopupClass, PopupProc, CS_SAVEBITS, 0, COLOR_MENU); }

// Opens a pop-up for the menu with its top-left corner near the point,
// kept on the monitor's work area; false when the window cannot be made.
bool Open(HMENU menu, int x, int y, int leftEdge) {
  // The owner is told before the snapshot is taken, so items it adds, greys or checks in reply
  // appear in the pop-up.
  if (!(tLoop->flags & TPM_NONOTIFY) && tLoop->owner)
    SendMessageA(tLoop->owner, WM_INITMENUPOPUP, static_cast<WPARAM>(menu),
                 MakeLong(static_cast<int>(tLoop->popups.size()), 0));
  Popup p;
  p.menu = menu;
  p.items = Snapshot(menu);
  p.layout = LayOut(p.items);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoA(MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST), &mi);
  const RECT work = mi.rcWork;
  // The alignment flags apply to the first menu alone; submenus are placed by their parent's
  // edges.
  if (tLoop->popups.empty()) {
    if (tLoop->flags & TPM_RIGHTALIGN) x -= p.layout.size.cx;
    else if (tLoop->flags & TPM_CENTERALIGN) x -= p.layout.size.cx / 2;
  }
  // A submenu that does not fit on the right opens to the left of its parent.
  if (x + p.layout.size.cx > work.right) x = leftEdge >= 0 ? leftEdge - p.layout.size.cx : work.right - p.layout.size.cx;
  if (y + p.layout.size.cy > work.bottom) y = work.bottom - p.layout.size.cy;
  // The left and top limits are applied last, so a menu larger than the work area keeps its first
  // items in view.
  x = std::max<int>(x, work.left);
  y = std::max<int>(y, work.top);
  if (!EnsurePopupClass()) return false;
  tLoop->popups.push_back(std::move(p));
  Popup &added = tLoop->popups.back();
  added.hwnd = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kPopupClass, "", WS_POPUP, x, y, added.layout.size.cx,
                               added.layout.size.cy, tLoop->owner, 0, 0, nullptr);
  // The entry was added before the window was made, so it has to be taken off again when creation
  // fails.
  if (!added.hwnd) {
    tLoop->popups.pop_back();
    return false;
  }
  // Shown without activation, for the same reason as the reply to WM_MOUSEACTIVATE.
  ShowWindow(added.hwnd, SW_SHOWNA);
  UpdateWindow(added.hwnd);
  PopupMenuObserver observer;
  {
    // The observer is copied under the lock and called outside it, so it may call
    // SetPopupMenuObserver itself without blocking on this lock.
    std::lock_guard<std::mutex> g(observerLock);
    observer = Observer();
  }
  if (observer) observer(added.hwnd, menu);
  return true;
}

// Closes from the deepest level down to the given one, which goes too; 0 closes them all. An entry
// leaves the list before its window is destroyed, so messages sent during the destruction find no
// half-closed level.
void CloseFrom(std::size_t level) {
  while (tLoop->popups.size() > level) {
    const HWND h = tLoop->popups.back().hwnd;
    tLoop->popups.pop_back();
    DestroyWindow(h);
  }
}

// The pop-up and item under a screen point; false when none.
bool HitAt(POINT screen, std::size_t *level, int *item) {
  // The deepest level is tried first, because a submenu may overlap its parent and lies on top of
  // it.
  for (std::size_t k = tLoop->popups.size(); k-- > 0;) {
    Popup &p = tLoop->popups[k];
    RECT wr;
    GetWindowRect(p.hwnd, &wr);
    if (screen.x < wr.left || screen.x >= wr.right || screen.y < wr.top || screen.y >= wr.bottom) continue;
    *level = k;
    *item = -1;
    // The pop-up has no window frame, so taking off the window's corner already gives client
    // coordinates. On the inset or between columns the item stays -1, yet the pop-up counts as
    // hit.
    const POINT c{screen.x - wr.left, screen.y - wr.top};
    for (std::size_t i = 0; i < p.layout.rects.size(); ++i) {
      const RECT &r = p.layout.rects[i];
      if (c.x >= r.left && c.x < r.right && c.y >= r.top && c.y < r.bottom) *item = static_cast<int>(i);
    }
    return true;
  }
  return false;
}

// Greyed items count as selectable: they can be highlighted, while Choose refuses them.
bool Selectable(const Item &i) { return !(i.type & MFT_SEPARATOR); }

void SetHighlight(std::size_t level, int item) {
  Popup &p = tLoop->popups[level];
  // An unchanged highlight causes no redraw and no second WM_MENUSELECT.
  if (p.highlight == item) return;
  p.highlight = item;
  InvalidateRect(p.hwnd, nullptr, FALSE);
  UpdateWindow(p.hwnd);
  if (item >= 0 && !(tLoop->flags & TPM_NONOTIFY) && tLoop->owner) {
    const Item it = p.items[std::size_t(item)];
    // An item with a submenu is reported by its position, any other by its command.
    SendMessageA(tLoop->owner, WM_MENUSELECT, MakeWParam(it.sub ? item : static_cast<int>(it.id), static_cast<int>(StateBits(it))),
                 static_cast<LPARAM>(p.menu));
  }
}

// Opens the highlighted item's submenu beside it.
void OpenSubmenu(std::size_t level) {
  Popup &p = tLoop->popups[level];
  if (p.highlight < 0) return;
  const Item &it = p.items[std::size_t(p.highlight)];
  if (!it.sub || (it.state & MFS_GRAYED)) return;
  // A press on an item whose submenu is already showing leaves that submenu as it is.
  if (tLoop->popups.size() > level + 1 && tLoop->popups[level + 1].menu == it.sub) return;
  CloseFrom(level + 1);
  RECT wr;
  GetWindowRect(p.hwnd, &wr);
  const RECT r = p.layout.rects[std::size_t(p.highlight)];
  // The submenu is raised by kInset because its own first item sits that far below its top edge,
  // which puts that item level with the parent's. The parent's left edge is passed for the case
  // where it must open on the other side.
  Open(it.sub, wr.left + r.right, wr.top + r.top - kInset, wr.left);
}

// Separators and greyed items are ignored and the menu stays open. An item with a submenu opens
// it; any other records its command and ends the loop.
void Choose(std::size_t level, int item) {
  if (item < 0) return;
  const Item &it = tLoop->popups[level].items[std::size_t(item)];
  if (!Selectable(it) || (it.state & MFS_GRAYED)) return;
  if (it.sub) {
    SetHighlight(level, item);
    OpenSubmenu(level);
    return;
  }
  tLoop->chosen = it.id;
  tLoop->done = true;
}

void Step(int direction) {
  const std::size_t level = tLoop->popups.size() - 1;
  Popup &p = tLoop->popups[level];
  const int n = static_cast<int>(p.items.size());
  if (n == 0) return;
  int i = p.highlight;
  for (int k = 0; k < n; ++k) {
    // With nothing highlighted, down starts at the first item and up at the last. Otherwise the
    // index wraps: from 0 upwards in five items, (0 - 1 + 5) % 5 = 4.
    i = i < 0 ? (direction > 0 ? 0 : n - 1) : (i + direction + n) % n;
    if (Selectable(p.items[std::size_t(i)])) {
      SetHighlight(level, i);
      return;
    }
  }
}

bool IsButtonDown(UINT m) { return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN; }
bool IsButtonUp(UINT m) { return m == WM_LBUTTONUP || m == WM_RBUTTONUP || m == WM_MBUTTONUP; }

// One input message of the loop; other messages are dispatched as usual.
void HandleInput(const MSG &msg) {
  if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
    // Keys act on the deepest open level, wherever the mouse is.
    const std::size_t last = tLoop->popups.size() - 1;
    switch (msg.wParam) {
      case VK_ESCAPE:
        // Escape closes one level at a time and ends the loop at the first, with no command
        // chosen.
        if (last == 0) tLoop->done = true;
        else CloseFrom(last);
        break;
      case VK_MENU:
        tLoop->done = true;
        break;
      case VK_UP:
        Step(-1);
        break;
      case VK_DOWN:
        Step(1);
        break;
      case VK_LEFT:
        if (last > 0) CloseFrom(last);
        break;
      case VK_RIGHT:
        OpenSubmenu(last);
        // The first selectable item is highlighted just when a submenu really opened; on a plain
        // item the key does nothing.
        if (tLoop->popups.size() > last + 1) Step(1);
        break;
      case VK_RETURN:
        Choose(last, tLoop->popups[last].highlight);
        break;
      default:
        break;
    }
    return;
  }
  POINT screen = msg.pt;
  std::size_t level = 0;
  int item = -1;
  const bool hit = HitAt(screen, &level, &item);
  const bool rightToo = tLoop->flags & TPM_RIGHTBUTTON;
  if (msg.message == WM_MOUSEMOVE) {
    // Leaving the menus with the mouse keeps the open levels and the highlight as they are.
    if (!hit) return;
    CloseFrom(level + 1);
    SetHighlight(level, item >= 0 && Selectable(tLoop->popups[level].items[std::size_t(item)]) ? item : -1);
    OpenSubmenu(level);
    return;
  }
  if (IsButtonDown(msg.message)) {
    if (!hit) {
      tLoop->done = true;  // a click elsewhere dismisses
      return;
    }
    // A press opens submenus, while commands wait for the release. This lets the user press, drag
    // to an item and let go there.
    if (item >= 0 && tLoop->popups[level].items[std::size_t(item)].sub) Choose(level, item);
    return;
  }
  if (IsButtonUp(msg.message)) {
    // The right button chooses an item just when the caller asked for it with TPM_RIGHTBUTTON.
    if (msg.message == WM_RBUTTONUP && !rightToo) return;
    if (hit && item >= 0 && !tLoop->popups[level].items[std::size_t(item)].sub) Choose(level, item);
  }
}

// Messages in these ranges are handled by the loop and not dispatched, so the windows behind the
// menu see no keys or mouse moves while it is open.
bool IsInputMessage(UINT m) {
  return (m >= WM_KEYDOWN && m <= WM_KEYLAST) || (m >= WM_MOUSEMOVE && m <= WM_MOUSEWHEEL) ||
         (m >= WM_NCMOUSEMOVE && m <= WM_NCRBUTTONUP);
}

}  // namespace

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT *) {
  // A thread tracks one menu at a time, so a call made from a handler during tracking fails at
  // once.
  if (tLoop || !IsMenu(menu)) return FALSE;
  Loop loop;
  loop.flags = flags;
  loop.owner = owner;
  tLoop = &loop;
  if (!Open(menu, x, y, -1)) {
    tLoop = nullptr;
    return FALSE;
  }
  // With the capture, a click outside the pop-ups still reaches this thread and can dismiss the
  // menu.
  SetCapture(loop.popups.front().hwnd);
  MSG msg{};
  bool quit = false;
  while (!loop.done && !loop.popups.empty()) {
    const BOOL got = GetMessageA(&msg, 0, 0, 0);
    // GetMessageA gives 0 for WM_QUIT and -1 on failure; just the first is passed on after the
    // loop.
    if (got <= 0) {
      quit = got == 0;
      break;
    }
    if (IsInputMessage(msg.message)) {
      // Mouse positions are the input's own, whichever window holds them.
      if (msg.message >= WM_MOUSEMOVE && msg.message <= WM_MOUSEWHEEL) {
        const DWORD pos = GetMessagePos();
        // The halves are read as signed because a monitor left of or above the main one has
        // negative coordinates: 0xFFF6 is -10.
        msg.pt = POINT{static_cast<short>(pos & 0xFFFF), static_cast<short>(pos >> 16)};
      }
      HandleInput(msg);
      continue;
    }
    if (msg.message == WM_CANCELMODE) {
      loop.done = true;
      continue;
    }
    DispatchMessageA(&msg);
  }
  if (GetCapture() == loop.popups.front().hwnd || loop.popups.empty()) ReleaseCapture();
  // The windows are closed while tLoop is still set, since CloseFrom works through it.
  CloseFrom(0);
  tLoop = nullptr;
  // The loop has consumed the quit message, so it is posted again with its exit code for the
  // program's own loop.
  if (quit) PostQuitMessage(static_cast<int>(msg.wParam));
  const UINT chosen = loop.done ? loop.chosen : 0;
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  // The command is posted rather than sent, so the owner handles it after this call has cleaned
  // up.
  if (chosen && owner) PostMessageA(owner, WM_COMMAND, MakeWParam(static_cast<int>(chosen), 0), 0);
  return chosen ? TRUE : FALSE;
}

// Lists the calling thread's open levels from the first menu to the deepest; it is empty when no
// menu is being tracked.
std::vector<HWND> OpenPopupMenus() {
  std::vector<HWND> out;
  if (tLoop)
    for (const Popup &p : tLoop->popups) out.push_back(p.hwnd);
  return out;
}

// The rectangle is in the pop-up's client coordinates.
BOOL GetPopupItemRect(HWND popup, int position, RECT *out) {
  const Popup *p = PopupOf(popup);
  if (!p || !out || position < 0 || std::size_t(position) >= p->layout.rects.size()) return FALSE;
  *out = p->layout.rects[std::size_t(position)];
  return TRUE;
}

void SetPopupMenuObserver(PopupMenuObserver observer) {
  std::lock_guard<std::mutex> g(observerLock);
  Observer() = std::move(observer);
}

// --- Accelerators ----------------------------------------------------------------------------

HACCEL CreateAcceleratorTableA(const ACCEL *entries, int count) {
  if (!entries || count <= 0) return 0;
  std::lock_guard<std::recursive_mutex> g(T().m);
  // Accelerator handles have 0xD in the top four bits, where menus have 0xE, so the two cannot be
  // confused.
  const HACCEL h = 0xD0000000u | (T().nextAccel++ & 0x0FFFFFFFu);
  T().accels[h] = std::vector<ACCEL>(entries, entries + count);
  return h;
}

BOOL DestroyAcceleratorTable(HACCEL table) {
  std::lock_guard<std::recursive_mutex> g(T().m);
  return T().accels.erase(table) ? TRUE : FALSE;
}

int TranslateAcceleratorA(HWND hwnd, HACCEL table, const MSG *msg) {
  if (!msg || !hwnd) return 0;
  const bool key = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
  if (!key && msg->message != WM_CHAR) return 0;
  // The entries are copied and the lock is released before the command is sent, because its
  // handler may run for long or change the tables.
  std::vector<ACCEL> entries;
  {
    std::lock_guard<std::recursive_mutex> g(T().m);
    auto it = T().accels.find(table);
    if (it == T().accels.end()) return 0;
    entries = it->second;
  }
  const bool shift = GetKeyState(VK_SHIFT) < 0, control = GetKeyState(VK_CONTROL) < 0,
             alt = msg->message == WM_SYSKEYDOWN || GetKeyState(VK_MENU) < 0;
  for (const ACCEL &a : entries) {
    // A virtual-key entry matches key-down messages, any other entry matches WM_CHAR. The
    // modifiers are not compared for characters, which already reflect Shift.
    if (bool(a.fVirt & FVIRTKEY) != key || a.key != msg->wParam) continue;
    // The modifiers must match exactly: an entry for Ctrl+S does not fire on Ctrl+Shift+S.
    if (key && (bool(a.fVirt & FSHIFT) != shift || bool(a.fVirt & FCONTROL) != control || bool(a.fVirt & FALT) != alt))
      continue;
    // The 1 in the high word tells the window that the command came from an accelerator. The first
    // matching entry ends the search.
    SendMessageA(hwnd, WM_COMMAND, MakeWParam(a.cmd, 1), 0);
    return 1;
  }
  return 0;
}

// --- CMenu ------------------------------------------------------------------------------------

namespace {

HMENU BuildFrom(const std::vector<MenuResourceItem> &items, bool bar) {
  const HMENU menu = bar ? CreateMenu() : CreatePopupMenu();
  for (const MenuResourceItem &i : items) {
    // An entry with items of its own becomes a pop-up. It is built completely and then attached,
    // and the recursion makes every level below the top a pop-up menu.
    if (!i.items.empty()) {
      const HMENU sub = BuildFrom(i.items, false);
      AppendMenuA(menu, (i.flags & ~MF_SEPARATOR) | MF_POPUP, sub, i.text.c_str());
    } else {
      AppendMenuA(menu, i.flags, i.id, i.text.c_str());
    }
  }
  return menu;
}

// Temporary objects leave their menu alone when the thread ends.
struct DetachingDelete {
  void operator()(CMenu *m) const {
    m->Detach();
    delete m;
  }
};
// One object per handle and thread, kept until the thread ends. Callers of FromHandle must not
// delete what they get.
thread_local std::map<HMENU, std::unique_ptr<CMenu, DetachingDelete>> tTemporaryMenus;

}  // namespace

BOOL CMenu::LoadMenu(UINT id) {
  std::vector<MenuResourceItem> bar;
  // An object that already holds a menu is refused before anything is built, so no new menu is
  // left without an owner.
  if (m_hMenu || !AfxFindMenuResource(id, &bar)) return FALSE;
  return Attach(BuildFrom(bar, true));
}

BOOL CMenu::Attach(HMENU menu) {
  if (m_hMenu || !menu) return FALSE;
  m_hMenu = menu;
  return TRUE;
}

// Gives up the handle without destroying the menu, which is then the caller's to destroy.
HMENU CMenu::Detach() {
  const HMENU h = m_hMenu;
  m_hMenu = 0;
  return h;
}

BOOL CMenu::DestroyMenu() {
  if (!m_hMenu) return FALSE;
  // The full qualification reaches the free function, which the member of the same name hides. The
  // handle is cleared even when that call fails.
  const BOOL ok = ::kxmfc::DestroyMenu(m_hMenu);
  m_hMenu = 0;
  return ok;
}

CMenu *CMenu::FromHandle(HMENU menu) {
  if (!menu) return nullptr;
  // Asking twice for the same handle on one thread gives the same object.
  auto &slot = tTemporaryMenus[menu];
  if (!slot) {
    slot.reset(new CMenu);
    slot->m_hMenu = menu;
  }
  return slot.get();
}

// A missing item or one without a submenu gives handle 0, for which FromHandle returns null.
CMenu *CMenu::GetSubMenu(int position) const { return FromHandle(::kxmfc::GetSubMenu(m_hMenu, position)); }

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, const CWnd *owner, const RECT *rect) {
  return ::kxmfc::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner ? owner->m_hWnd : 0, rect);
}

}  // namespace kxmfc

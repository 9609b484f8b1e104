// Menus as objects of the class layer: menu bars and pop-up menus with
// items by position or by command, check marks and their bitmaps, column
// breaks, greyed items and submenus; TrackPopupMenu shows a pop-up as a
// real window on the window server and answers with what the input chose;
// accelerator tables turn keys into commands.
//
// The window server keeps only the system menu. Handles made here carry a
// kind of their own, so every call below also takes a system-menu handle
// and hands it to the server's calls of the same name. Code that sees both
// namespaces names these kxmfc::DeleteMenu and so on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "controls.h"

namespace kxmfc {

// Item flags of InsertMenu / AppendMenu / ModifyMenu (MF_BYCOMMAND,
// MF_BYPOSITION, MF_GRAYED, MF_DISABLED and MF_SEPARATOR are the server's).
constexpr UINT MF_STRING = 0x0000, MF_UNCHECKED = 0x0000, MF_CHECKED = 0x0008, MF_POPUP = 0x0010,
               MF_MENUBARBREAK = 0x0020, MF_MENUBREAK = 0x0040, MF_HILITE = 0x0080;
// GetMenuItemInfo / InsertMenuItem
constexpr UINT MIIM_STATE = 0x01, MIIM_ID = 0x02, MIIM_SUBMENU = 0x04, MIIM_CHECKMARKS = 0x08, MIIM_TYPE = 0x10,
               MIIM_DATA = 0x20;
constexpr UINT MFT_STRING = 0x0000, MFT_MENUBARBREAK = 0x0020, MFT_MENUBREAK = 0x0040, MFT_SEPARATOR = 0x0800;
constexpr UINT MFS_ENABLED = 0x0000, MFS_GRAYED = 0x0003, MFS_DISABLED = MFS_GRAYED, MFS_CHECKED = 0x0008,
               MFS_HILITE = 0x0080, MFS_DEFAULT = 0x1000;

struct MENUITEMINFOA {
  UINT cbSize;
  UINT fMask;
  UINT fType;
  UINT fState;
  UINT wID;
  HMENU hSubMenu;
  HBITMAP hbmpChecked;
  HBITMAP hbmpUnchecked;
  DWORD dwItemData;
  char *dwTypeData;  // the text: written into on reading, cch bytes
  UINT cch;
};
static_assert(sizeof(MENUITEMINFOA) == 44, "the menu item record is 44 bytes on this target");

HMENU CreateMenu();       // a menu bar
HMENU CreatePopupMenu();  // a pop-up
// Destroys the menu and, with it, its submenus.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);

// `item` names an item by position (MF_BYPOSITION) or command (searched
// through the submenus too). With MF_POPUP `idOrMenu` is the submenu, which
// the menu then owns. A position past the end appends. FALSE for a stale
// menu, an item that is not there or a submenu that is already in a menu.
BOOL InsertMenuA(HMENU menu, UINT item, UINT flags, UINT idOrMenu, const char *text);
BOOL AppendMenuA(HMENU menu, UINT flags, UINT idOrMenu, const char *text);
BOOL ModifyMenuA(HMENU menu, UINT item, UINT flags, UINT idOrMenu, const char *text);
BOOL InsertMenuItemA(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOA *info);
// Fills the fields that fMask names; the text is cut to cch - 1 bytes and
// cch is set to its full length (a null buffer asks only the length).
BOOL GetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOA *info);
BOOL SetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOA *info);
// Removes the item; DeleteMenu also destroys its submenu, RemoveMenu gives
// it back to the caller.
BOOL DeleteMenu(HMENU menu, UINT item, UINT flags);
BOOL RemoveMenu(HMENU menu, UINT item, UINT flags);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);              // -1 for a stale menu
UINT GetMenuItemID(HMENU menu, int position);  // (UINT)-1 for a submenu, separator or none
// MF_GRAYED, MF_CHECKED, MF_POPUP, MF_SEPARATOR, MF_MENUBARBREAK bits;
// (UINT)-1 when the item is not there.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
int GetMenuStringA(HMENU menu, UINT item, char *out, int size, UINT flags);
// The previous state: MF_GRAYED / MF_CHECKED bits, or -1 when not there.
LONG EnableMenuItem(HMENU menu, UINT item, UINT flags);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
BOOL SetMenuItemBitmaps(HMENU menu, UINT item, UINT flags, HBITMAP unchecked, HBITMAP checked);

// --- Pop-up menus --------------------------------------------------------------------

constexpr UINT TPM_LEFTBUTTON = 0x0000, TPM_RIGHTBUTTON = 0x0002, TPM_LEFTALIGN = 0x0000, TPM_CENTERALIGN = 0x0004,
               TPM_RIGHTALIGN = 0x0008, TPM_TOPALIGN = 0x0000, TPM_NONOTIFY = 0x0080, TPM_RETURNCMD = 0x0100;
constexpr UINT WM_INITMENUPOPUP = 0x0117, WM_MENUSELECT = 0x011F;

// Shows the pop-up at the screen point (moved to stay on the screen) and
// runs its loop on the calling thread until a command is chosen or the menu
// is dismissed: a click on an enabled command item chooses it, a click on a
// submenu item opens that submenu beside it, a click elsewhere, Escape or
// Alt dismisses; Up, Down and Enter work the highlight. The owner gets
// WM_INITMENUPOPUP before each pop-up shows (unless TPM_NONOTIFY) and the
// chosen command as WM_COMMAND, posted, unless TPM_RETURNCMD asks for it as
// the answer. Answer: TRUE / the command when one was chosen, else 0.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT *ignored);
// The open pop-up windows of the calling thread's menu loop, outermost
// first (empty outside a loop).
std::vector<HWND> OpenPopupMenus();
// The item rectangle of a pop-up window's item, in its client coordinates.
BOOL GetPopupItemRect(HWND popup, int position, RECT *out);
// Called on the loop's thread with each pop-up window once it shows and is
// painted (tests read it and queue the input that answers it); empty: none.
using PopupMenuObserver = std::function<void(HWND popup, HMENU menu)>;
void SetPopupMenuObserver(PopupMenuObserver observer);

// The size of a menu's items as drawn in a pop-up: the height of a text
// row and of a separator.
constexpr int kMenuRowHeight = 18, kMenuSeparatorHeight = 8;

// --- Accelerators ----------------------------------------------------------------------

constexpr BYTE FVIRTKEY = 0x01, FSHIFT = 0x04, FCONTROL = 0x08, FALT = 0x10;
struct ACCEL {
  BYTE fVirt;
  WORD key;
  WORD cmd;
};
using HACCEL = std::uint32_t;
HACCEL CreateAcceleratorTableA(const ACCEL *entries, int count);
BOOL DestroyAcceleratorTable(HACCEL table);
// A key-down (WM_KEYDOWN / WM_SYSKEYDOWN) or character (WM_CHAR) that the
// table names, with the shift state it asks for, becomes WM_COMMAND
// (high word 1) sent to the window: 1; else 0.
int TranslateAcceleratorA(HWND hwnd, HACCEL table, const MSG *msg);

// --- CMenu -------------------------------------------------------------------------------

class CWnd;

class CMenu {
 public:
  CMenu() = default;
  ~CMenu() { DestroyMenu(); }
  CMenu(const CMenu &) = delete;
  CMenu &operator=(const CMenu &) = delete;

  HMENU m_hMenu = 0;
  operator HMENU() const { return m_hMenu; }  // NOLINT: as the platform's classes do
  HMENU GetSafeHmenu() const { return m_hMenu; }

  BOOL CreateMenu() { return Attach(::kxmfc::CreateMenu()); }
  BOOL CreatePopupMenu() { return Attach(::kxmfc::CreatePopupMenu()); }
  // The menu resource of that id along the resource chain, made anew.
  BOOL LoadMenu(UINT id);
  BOOL Attach(HMENU menu);
  HMENU Detach();
  BOOL DestroyMenu();

  BOOL AppendMenu(UINT flags, UINT idOrMenu = 0, const char *text = nullptr) {
    return AppendMenuA(m_hMenu, flags, idOrMenu, text);
  }
  BOOL InsertMenu(UINT item, UINT flags, UINT idOrMenu = 0, const char *text = nullptr) {
    return InsertMenuA(m_hMenu, item, flags, idOrMenu, text);
  }
  BOOL DeleteMenu(UINT item, UINT flags) { return ::kxmfc::DeleteMenu(m_hMenu, item, flags); }
  BOOL RemoveMenu(UINT item, UINT flags) { return ::kxmfc::RemoveMenu(m_hMenu, item, flags); }
  UINT EnableMenuItem(UINT item, UINT flags) { return static_cast<UINT>(::kxmfc::EnableMenuItem(m_hMenu, item, flags)); }
  UINT CheckMenuItem(UINT item, UINT flags) { return ::kxmfc::CheckMenuItem(m_hMenu, item, flags); }
  UINT GetMenuState(UINT item, UINT flags) const { return ::kxmfc::GetMenuState(m_hMenu, item, flags); }
  int GetMenuItemCount() const { return ::kxmfc::GetMenuItemCount(m_hMenu); }
  UINT GetMenuItemID(int position) const { return ::kxmfc::GetMenuItemID(m_hMenu, position); }
  BOOL GetMenuItemInfo(UINT item, MENUITEMINFOA *info, BOOL byPosition = FALSE) {
    return GetMenuItemInfoA(m_hMenu, item, byPosition, info);
  }
  BOOL SetMenuItemBitmaps(UINT item, UINT flags, HBITMAP unchecked, HBITMAP checked) {
    return ::kxmfc::SetMenuItemBitmaps(m_hMenu, item, flags, unchecked, checked);
  }
  // A temporary object for the submenu (kept by the calling thread), or null.
  CMenu *GetSubMenu(int position) const;
  static CMenu *FromHandle(HMENU menu);
  BOOL TrackPopupMenu(UINT flags, int x, int y, const CWnd *owner, const RECT *rect = nullptr);
};

// A menu resource: the menu bar's items, each a command or a pop-up with
// items of its own. Registered per module like dialogs and bitmaps.
struct MenuResourceItem {
  UINT flags = MF_STRING;  // MF_SEPARATOR, MF_GRAYED, MF_CHECKED, MF_MENUBARBREAK ...
  UINT id = 0;
  std::string text;
  std::vector<MenuResourceItem> items;  // a pop-up when not empty
};
BOOL AfxAddMenuResource(HINSTANCE module, UINT id, std::vector<MenuResourceItem> bar);
BOOL AfxFindMenuResource(UINT id, std::vector<MenuResourceItem> *bar);
BOOL AfxAddAcceleratorResource(HINSTANCE module, UINT id, std::vector<ACCEL> table);
HACCEL AfxLoadAccelerators(UINT id);  // a new table the caller destroys; 0 when none

}  // namespace kxmfc

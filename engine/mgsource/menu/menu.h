// The engine's own menus: the menu record that every menu procedure shares,
// the messages between the menu manager and the procedures, the item
// operations, pop-up menus and the tracking loop. The list-menu procedure
// (listmenu.cpp) and the palette-menu procedure (palmenu.cpp) answer the
// messages; the menu manager (menumgr.cpp, menutrack.cpp) owns the rest.
//
// Decisions kept in one place:
//
// * Shortcut modifiers. An item's shortcut modifiers are stored in one
//   encoding, the menu-key form: bit 0x20 the menu key (Control), bit 0x02
//   Shift. MParseItemSpec names Control "Ctrl" (16) and gives a plain
//   character key the menu-key bit (32); the keyboard reports Control down
//   as 0x031. MShortcutModifiers folds all of them into the stored form:
//   bit 0x10 or 0x20 becomes 0x20, Shift stays, everything else is dropped.
//   MSetItemKey stores the folded value and every lookup folds the key
//   event's modifiers the same way, so a "Ctrl+O" item answers Ctrl+O and a
//   plain "Q" item answers Ctrl+Q.
// * The strict flag of a shortcut lookup (message -108) is the data word d6
//   of the message block, a whole aligned word of its own; the other words
//   of -108 are d3 modifiers, d4 character and d5 key code. Strict lookups
//   (the keyboard path of a menu bar) search menus whose shortcut search is
//   off, skip the submenus of disabled items and answer a disabled item with
//   menu id, item and command 0.
// * The palette fields: the cell size, the disabled-items and browse flags
//   and the owner window of item-highlighted events (-116) are fields of the
//   menu record (below), read by the list-menu and the palette-menu
//   procedure alike. The two flags start clear; the cell size 0 means the
//   standard 32; a null owner means the application window.
// * Colours: the record's four colours are text, background, highlight and
//   highlight text; 0 (a new menu's value) means the system's colour.
#pragma once

#include "hooktable.h"
#include "mgdraw.h"
#include "mgfont.h"
#include "mgtypes.h"
#include "wevent.h"

struct MenuRec;
typedef MenuRec **Menu;  // an AZ handle
typedef int32 (*MenuProc)(WEvent *message, Menu menu);

// A shown menu's window has the menu procedure as its event procedure,
// with the menu as the reference value: the same call on this 32-bit target.
inline WEventProc MenuEventProc(MenuProc proc) {
  return reinterpret_cast<WEventProc>(reinterpret_cast<void (*)()>(proc));
}

struct MenuRec {
  MenuProc proc;
  int32 procData;
  int32 procWord;
  Rect rect;  // empty: the size is to be computed
  int32 minWidth;
  int32 fixedHeight;
  int32 fixedWidth;
  int32 pullDown;
  FontID font;
  int32 itemHeight;
  Wind window;  // the window showing the menu now
  int32 count;
  int32 procWord2;
  int32 menuId;
  DColor colors[4];  // text, background, highlight, highlight text; 0 = the system's
  Rect parentItem;   // screen coordinates of the item that opened it
  int32 shortcutSearch;
  Menu submenu;  // the submenu open below this menu
  int32 rows;
  int32 firstVisible;
  int32 current;
  uInt8 currentChoosable;
  uInt8 opensLeft;
  uInt8 barPullDown;
  uInt8 spare;
  // The palette fields, shared by both procedures.
  int32 cellSize;  // 0: 32
  uInt8 disabledItemsChosen;  // disabled items are highlighted and may be chosen
  uInt8 browse;               // items are highlighted but nothing is chosen
  int16 submenuItem;  // the item whose submenu is open (manager's)
  Wind owner;  // gets the -116 events; null: the application window
  uInt8 title[4];  // PStr; the procedure's data starts at the next 4-byte boundary after it
};
static_assert(offsetof(MenuRec, pullDown) == 32, "word 8 is the pull-down flag");
static_assert(offsetof(MenuRec, shortcutSearch) == 84, "word 21 is the shortcut-search flag");
static_assert(offsetof(MenuRec, current) == 100, "word 25 is the current item");
static_assert(offsetof(MenuRec, title) == 120, "the title follows the common fields");

// The size of a record with a title of `titleLength` bytes and no
// procedure data, and the procedure data's offset.
constexpr int32 MenuHeaderSize(int32 titleLength) { return (titleLength + 124) & ~3; }
inline int32 MenuDataOffset(Menu m) { return MenuHeaderSize((**m).title[0]); }
inline uInt8 *MenuData(Menu m) { return reinterpret_cast<uInt8 *>(*m) + MenuDataOffset(m); }

// Messages to menu procedures.
enum : int32 {
  kMsgDeleteAll = -100,
  kMsgCalcSize = -101,
  kMsgDisable = -103,
  kMsgEnable = -104,
  kMsgCheck = -105,
  kMsgSetKey = -107,
  kMsgFindShortcut = -108,
  kMsgDeleteItem = -109,
  kMsgFindMnemonic = -110,
  kMsgGetItem = -111,
  kMsgShortcutsOff = -112,
  kMsgShortcutsOn = -113,
  kMsgSubmenuOffset = -114,
  kMsgSetCmd = -115,
  kMsgItemHighlighted = -116,
  kMsgItemRect = -117,
  kMsgKeyNav = 21,
  kMsgTrackPoint = 22,
  kMsgBarTrackEnd = 2,
};
// Answers of key navigation and track points.
enum : int32 {
  kNavToRoot = -2,
  kNavCloseLevel = -3,
  kNavCloseAll = -4,
  kNavOpenedSub = -5,
  kAreaScrollDown = -6,
  kAreaScrollUp = -7,
};

// The 26-byte item-info record.
#pragma pack(push, 2)
struct MenuItemInfo {
  uInt8 enabled;
  uInt8 checked;
  Menu submenu;
  int32 command;
  int32 character;
  int32 modifiers;
  int32 keyCode;
  int32 spare;
};
#pragma pack(pop)
static_assert(sizeof(MenuItemInfo) == 26, "the item-info record is 26 bytes");

// Shortcut modifier bits.
enum : int32 { kMenuKeyShift = 0x02, kMenuKeyCaps = 0x04, kMenuKeyCtrl = 0x10, kMenuKeyMenu = 0x20 };
// The stored form of shortcut modifiers (see above).
int32 MShortcutModifiers(int32 modifiers);

// --- Records ------------------------------------------------------------------------

MgErr MNewMenu(Menu *out, ConstPStr title, int32 menuId, MenuProc proc, int32 procData);
void MDisposeMenu(Menu m);
MgErr MCopyMenu(Menu *inOut, int32 newId);
MgErr MSetMenuTitle(Menu m, ConstPStr title);
void MSetMenuFont(Menu m, FontID font);
void MSetMenuWidth(Menu m, int32 width);
void MSetMenuFixedSize(Menu m, int32 width, int32 height);
void MSetPullDown(Menu m, int32 flag);
void MGetMenuColors(Menu m, DColor *text, DColor *back, DColor *hilite, DColor *hiliteText);
void MSetMenuColors(Menu m, const DColor *text, const DColor *back, const DColor *hilite, const DColor *hiliteText);
MenuRec *MGetMenuRecord(Menu m);
int32 MGetMenuID(Menu m);
int32 MCountItems(Menu m);
struct MenuInfo {
  int32 menuId;
  int32 count;
  int32 shortcutSearch;
  uInt8 title[256];
};
void MGetMenuInfo(Menu m, MenuInfo *out);
void MCalcMenuSize(Menu m);
void MResetMenuSize(Menu m);

// --- Items ---------------------------------------------------------------------------

void MEnableItem(Menu m, int32 item);
void MDisableItem(Menu m, int32 item);
void MCheckItem(Menu m, int32 item, int32 flag);
void MSetItemKey(Menu m, int32 item, int32 character, int32 keyCode, int32 modifiers);
void MSetItemCmd(Menu m, int32 item, int32 command);
void MDeleteItem(Menu m, int32 item);
void MDeleteAllItems(Menu m);
void MGetItemText(Menu m, int32 item, PStr out);
int32 MGetItemValue(Menu m, int32 item);
int32 MGetItemData(Menu m, int32 item, void *buffer, int32 size);
int32 MGetItemInfo(Menu m, int32 item, MenuItemInfo *out);
void MGetItemRect(Menu m, int32 item, Point out[2]);
int32 MFindMnemonic(Menu m, int32 character);
int32 MDisableShortcuts(Menu m);
// A shortcut lookup (-108) with the key event's modifiers, character and key
// code; 1 with the menu id, item and command when found.
int32 MFindShortcut(Menu m, int32 modifiers, int32 character, int32 keyCode, int32 strict, int32 *menuId,
                    int32 *item, int32 *command);
void MSendMenuInit(Wind window);
void MSetMenuCheck(ImageID image);
void MGetScrollStrip(Menu m, Rect *out);
int32 MGetItemHeight();
// Sends a message to the menu's procedure.
int32 MSendMessage(Menu m, WEvent *message);

// --- Texts ---------------------------------------------------------------------------

int32 MParseItemText(ConstPStr source, PStr out);
void MParseItemSpec(ConstPStr itemText, PStr name, PStr tag, int32 *character, int32 *keyCode, int32 *modifiers);
void MShortcutText(int32 character, int32 keyCode, int32 modifiers, PStr out);

// --- Start, system colours and metrics --------------------------------------------------

void MInitMenus();
void MExitMenus();
void MReadSystemColors();
struct MenuSystem {
  int32 itemHeight = 0;  // the system font's
  int32 markHeight = 0;  // the mark font's
  DColor windowFrame = 0, grayText = 0, menuFace = 0, boxFace = 0, window = 0, btnHighlight = 0, btnShadow = 0,
         btnText = 0, highlight = 0, highlightText = 0, windowText = 0, menuText = 0;
  int32 vBarWidth = 16, hBarHeight = 16, hBarWidth = 16, vBarHeight = 16;
  int32 margin = 2, thumbInset = 4;
  ImageID checkMark = 0;
  Rect checkRect{0, 0, 15, 12};
  // The palettes' pin button, released and pressed: images of the main
  // resource file, each asked for once (a missing one stays 0).
  ImageID pinImages[2] = {0, 0};
  bool pinAsked[2] = {false, false};
  bool stickyMenus = false;
  bool clickThrough = false;
};
MenuSystem &MSys();

// --- Windows and tracking ----------------------------------------------------------------

Wind MOpenMenuWindow(Menu m, const Rect *screen);
void MCloseMenuWindows(Menu m, Menu parent);
void MOpenSubmenu(Menu m, const Rect *itemScreen, Menu sub, Bool32 below);
int32 MPopUpMenu(Menu m, const Rect *r, int32 *menuId, int32 *item, int32 placement, int32 firstItem,
                 int32 barFlag);
int32 MPopUpMenuAt(Menu m, Point pt, int32 *menuId, int32 *item, int32 placement, int32 firstItem, int32 barFlag);
int32 MTrackMenu(Menu m, const Rect *anchor, int32 reserved, int32 *menuId, int32 *item, int32 mode,
                 int32 firstItem, int32 barFlag);
// The window that owns a menu's -116 events.
Wind MOwnerWindow(Menu m);
// The last opened submenu (tracking), or null.
Menu MLatestOpened();

// What the menus need from the parts of the engine above them. Each hook
// has a neutral default.
struct MenuNeighbours {
  // Engine strings (shortcut texts): null or a false answer keep the default.
  bool (*engineString)(int32 index, PStr out) = nullptr;
  // The palettes' item handler: window, menu id, item, row, column, point,
  // right-click flag, own-menu flag; for a right-click its answer decides
  // whether the click is then handled as a plain click.
  int32 (*palItemAction)(Wind w, int32 menuId, int32 item, int32 row, int32 column, Point pt, int32 rightClick,
                         int32 own) = nullptr;
  // A palette shortcut: turns a key event into a command event; false when
  // it is none.
  bool (*palKeyFilter)(const WEvent *key, WEvent *command) = nullptr;
  // Palette images: mode 0 before drawing (with the missing flag), 1 an
  // item's image (answered), 2 after drawing.
  ImageID (*palLoadImages)(Menu m, int32 mode, int32 item) = nullptr;
  // A front-panel control lets every item be chosen.
  bool (*chooseEveryItem)() = nullptr;
  // A deferred palette action, run when tracking ends.
  void (*deferredPaletteAction)() = nullptr;
  // An image of the main resource file by kind and id, owned by the image
  // table; 0 when there is none.
  ImageID (*mainImage)(int32 kind, int32 id) = nullptr;

  // Only the main resource file's images come from the application's
  // start-up (the drawing wiring); the palettes' owners are not built yet.
  template <class V>
  constexpr void Slots(V &&v) {
    v("engineString", kxplat::kHookOptional, engineString);
    v("palItemAction", kxplat::kHookOptional, palItemAction);
    v("palKeyFilter", kxplat::kHookOptional, palKeyFilter);
    v("palLoadImages", kxplat::kHookOptional, palLoadImages);
    v("chooseEveryItem", kxplat::kHookOptional, chooseEveryItem);
    v("deferredPaletteAction", kxplat::kHookOptional, deferredPaletteAction);
    v("mainImage", kxplat::kHookRequired, mainImage);
  }
};
KX_HOOK_TABLE_LISTED(MenuNeighbours);
MenuNeighbours &MenuNeighbourHooks();

// The application's menus: the table of menus by number that every window
// shares, the seven menu bars of VI windows composed from it and pruned by
// the settings, items built from folders on disk, and the commands of these
// menus (New, Open, Quit, About, the project and help items), with the
// plug-in VIs that may take four of them over.
#pragma once

#include "hooktable.h"

#include "bigendian.h"
#include "menu.h"
#include "mgpath.h"
#include "mgbyteorder.h"
#include "mgstring.h"
#include "mgtypes.h"
#include "wevent.h"

// ---- The menu table ----

// Menu numbers below kAppMenuFirstFree are fixed; numbers from it upward
// are handed out by AllocMenuID (folder submenus, the palettes) up to, but
// not including, kAppMenuLimit.
constexpr int32 kAppMenuFirstFree = 124, kAppMenuLimit = 1024;
// Menu kinds: 2 a menu whose items show help on hover, 3 set for menu 64.
enum : int32 { kMenuKindHelpHover = 2, kMenuKindMenu64 = 3 };
// Attribute bits of a menu: a menu bar, a menu of help-file items, a menu of
// VI items (the folder menus).
enum : int32 { kMenuAttrBar = 0x01, kMenuAttrVIs = 0x08, kMenuAttrHelpFiles = 0x10 };

Menu AppMenu(int32 number);
int32 AppMenuKind(int32 number);
void SetAppMenuKind(int32 number, int32 kind);
int32 AppMenuAttributes(int32 number);
void SetAppMenuAttributes(int32 number, int32 attributes);
// Puts a menu in the table (the table owns it; a menu already there is
// disposed first). A null menu empties the slot.
void SetAppMenu(int32 number, Menu menu);
// Disposes every menu of the table, the paths of folder items with them,
// and forgets every menu number handed out.
void DisposeAppMenus();

// The menu-number allocator: numbers reserved for a kind, and the free
// numbers from kAppMenuFirstFree handed out one by one. AllocMenuID gives 0
// when none is free.
void ReserveMenuIDs(int32 first, int32 last, int32 kind);
int32 AllocMenuID(int32 kind);
void ReleaseMenuID(int32 number);
int32 MenuIDKind(int32 number);  // 0 for a number nobody holds

// ---- Building ----

// Builds the menu table at start-up (AppInit step 31), ending with the run-
// time menu bar of menu 4 installed.
void InitAppMenus();
// Prunes and renumbers the items by the settings, composes menu bars 2 to 8
// and adds the folder items.
void SetupAppMenuBars();
// Picture menu `menu` with a title and a column count, then count items:
// item i (from 1) has the text of item 1 of string list base + i - 1 and the
// icon family of that number (none when it is missing). 0 or the creation
// error. The menu is put in the table when one is given.
MgErr NewPictMenuFromRsrc(int32 menu, ConstPStr title, int32 base, int32 count, int32 columns, Menu *table);
// The largest item count of picture menus of 5 columns on the main screen,
// recorded by InitAppMenus.
int32 MaxPictMenuItems5();
// The commands of list menu `number`: 'MCMD' of that number, an int32 count
// and an int32 command per item, in item order (separators included).
constexpr int32 kMenuCommandsType = kx::FourCC("MCMD");

// ---- Folder menus ----

// Appends items for the entries of a folder to menu after item `position`
// (-1: at the end): VIs, VI library members, sub-folders as submenus and, in
// help mode, ".hlp" files; names beginning with "_" and names that match
// one of the patterns (a counted list; may be null) are left out. True when
// at least one item was added. Each item's data is its Path (the menu owns
// it: DisposeAppMenus frees it).
Bool32 BuildFolderMenu(Path folder, Menu menu, Bool32 helpMode, int32 position, CPStrHandle patterns);
// The path an item of a folder menu carries (a copy the caller disposes),
// or null.
Path FolderItemPath(Menu menu, int32 item);

// What a folder item shows. Each result is a menu text that begins with
// "__" (shown as it stands, without shortcut or mnemonic parsing).
// The text of a description file: its first 200 bytes, with trailing
// control characters and blanks removed; false when nothing is left.
Bool32 FolderDescriptionText(const uInt8 *bytes, int32 size, PStr out);
// The text of a 'TITL' resource (a length-byte string); false when the
// resource is not one or is empty.
Bool32 FolderTitleText(const uInt8 *bytes, int32 size, PStr out);
// The text of a file item from its name: ".vi" dropped, or the last
// character of ".hlp"; then the last three characters replaced by "..."
// (other names get "..." appended).
void FolderFileItemText(ConstPStr name, PStr out);

// ---- Commands ----

// Carries out a command of an application menu: 0 when the menu belongs to
// a VI's run-time menu, else 1.
int32 AppMenuCommand(int32 menu, int32 item, int32 command);
// The plug-in VI of item n of string list 18400 in the folder "plugins" of
// the resource folder: called with its boolean output (item 2 of list
// 18401) passed back in *resultOut, or opened as a document with the VI in
// *viOut. 15 when the list has no item n, 2 when the folder's path cannot be
// made, 7 when the file is not there, else the call's or open's error.
MgErr RunPluginVI(int32 n, UHandle *viOut, Bool32 call, int32 ignored, Bool32 *resultOut);
enum : int32 { kPluginNew = 1, kPluginStartup = 2, kPluginAbout = 3, kPluginHelpText = 4, kPluginOpen = 5,
               kPluginQuit = 7 };
// File > New: plug-in 1, then (when it fails or asks for it) a new VI.
void NewVICommand();
// The quit command (File 24 or 25, the quit request, the application
// window's close request).
void AppQuitCommand();
// When no VI window is open any more: palettes, find and comparison windows
// refreshed, the holder VIs' windows hidden, the start dialog shown.
void AfterCloseHousekeeping();
// True when a loaded VI other than except has its front-panel window open.
Bool32 AnyVIWindowOpen(UHandle except);

// String lists of this part.
constexpr int32 kQuitRunningList = 14537, kPluginList = 18400, kPluginOutputList = 18401,
                kHelpExcludeList = 30000;

// True while File > Open shows its file dialog.
Bool32 OpenFromMenuActive();
// The shortcuts of the run-time menu bar (menu 4): a key event becomes a
// choice of it; true when it did. The application event handler offers it
// every event.
Bool32 AppMenuKey(WEvent *event);
// Plug-in 2, the start-up plug-in, opened as a VI: true when it opened (it
// then stands for the start dialog).
Bool32 OpenStartPlugin();

// ---- What the menus need from subsystems without a place here ----

// The dialogs, palettes, help and run-time menus, the VI windows and
// developer tools, the panel controls' menus and the VI server. Each hook is
// installed by its owner; an empty hook gives the neutral answer beside it.
struct AppMenuNeighbours {
  // --- Building ---
  void (*setPaletteMenuColors)() = nullptr;
  // A menu another subsystem builds: 65 colours, 44 connector patterns, 48
  // and 93 line widths and styles, 92 tools, 26-29 and 52-56 palettes.
  // Empty (or null): an empty list menu with a one-space title.
  Menu (*buildMenu)(int32 number) = nullptr;
  void (*buildPaletteMenuSet)() = nullptr;
  void (*prepareEditPaletteItem)(Menu edit) = nullptr;
  void (*newRTMenuList)() = nullptr;
  // The run-time menu bar of menu 4. Empty: 0.
  MgErr (*installRTMenuBar)(Menu bar) = nullptr;
  // The known folder k (9 and 10 for the File menu's item 20). Empty: none.
  MgErr (*knownFolder)(int32 k, Path out) = nullptr;
  // The system help viewer can be used. Empty: no.
  Bool32 (*helpViewerAvailable)() = nullptr;
  // The VI list of the Windows menu, from showWindowsMenu. Empty: nothing.
  void (*prepareWindowsVIList)(Menu windows, Bool32 showAll) = nullptr;
  // Tag n of the run-time menu tags (3 project, 5 wizard, 6 help items).
  // Empty: no tag.
  void (*rtMenuTag)(int32 n, PStr out) = nullptr;
  // --- Commands ---
  // Translates a choice from a VI's run-time menu; true when it was one.
  // Empty: never.
  Bool32 (*rtMenuTranslate)(int32 *menu, int32 *item, int32 *command) = nullptr;
  // The dialogs of the commands: new VI from a dialog resource, palette
  // editing, preferences, the VI library to edit (0 and a path, or 43).
  // Empty: nothing, 43.
  void (*newVIFromDialogResource)() = nullptr;
  void (*paletteEditDialog)() = nullptr;
  void (*preferencesDialog)() = nullptr;
  MgErr (*chooseVILibrary)(Path out) = nullptr;
  // A VI with a password locked again (its diagram closed first).
  // Empty: nothing.
  void (*lockVI)(UHandle vi) = nullptr;
  // Windows of other subsystems: tools palette, clipboard, error list, the
  // help window and its lock, online reference, help search, the first help
  // file. Empty: nothing; no help window; no help file.
  void (*showToolPalette)() = nullptr;
  void (*showClipboardWindow)() = nullptr;
  void (*openErrorListWindow)() = nullptr;
  void (*showHelpWindow)() = nullptr;
  void (*lockHelpWindow)() = nullptr;
  void (*onlineReference)() = nullptr;
  void (*helpSearch)() = nullptr;
  Wind (*helpWindow)() = nullptr;
  MgErr (*firstHelpFile)(Path out) = nullptr;
  // The two-button alert: true for button 1 (an empty text: its own OK).
  // Empty: button 1.
  Bool32 (*twoButtonAlert)(ConstPStr text, ConstPStr button1, ConstPStr button2) = nullptr;
  // Stops the TCP VI server. Empty: nothing.
  void (*stopTCPServer)() = nullptr;
  // Refreshes after the last VI window closed: palettes, the find and the
  // comparison windows, the palette set. Empty: nothing.
  void (*refreshPalettes)() = nullptr;
  void (*refreshFindWindow)() = nullptr;
  void (*refreshCompareWindow)() = nullptr;
  void (*updatePaletteSet)() = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("setPaletteMenuColors", kxplat::kHookOptional, setPaletteMenuColors);
    v("buildMenu", kxplat::kHookOptional, buildMenu);
    v("buildPaletteMenuSet", kxplat::kHookOptional, buildPaletteMenuSet);
    v("prepareEditPaletteItem", kxplat::kHookOptional, prepareEditPaletteItem);
    v("newRTMenuList", kxplat::kHookOptional, newRTMenuList);
    v("installRTMenuBar", kxplat::kHookOptional, installRTMenuBar);
    v("knownFolder", kxplat::kHookOptional, knownFolder);
    v("helpViewerAvailable", kxplat::kHookOptional, helpViewerAvailable);
    v("prepareWindowsVIList", kxplat::kHookOptional, prepareWindowsVIList);
    v("rtMenuTag", kxplat::kHookOptional, rtMenuTag);
    v("rtMenuTranslate", kxplat::kHookOptional, rtMenuTranslate);
    v("newVIFromDialogResource", kxplat::kHookOptional, newVIFromDialogResource);
    v("paletteEditDialog", kxplat::kHookOptional, paletteEditDialog);
    v("preferencesDialog", kxplat::kHookOptional, preferencesDialog);
    v("chooseVILibrary", kxplat::kHookOptional, chooseVILibrary);
    v("lockVI", kxplat::kHookOptional, lockVI);
    v("showToolPalette", kxplat::kHookOptional, showToolPalette);
    v("showClipboardWindow", kxplat::kHookOptional, showClipboardWindow);
    v("openErrorListWindow", kxplat::kHookOptional, openErrorListWindow);
    v("showHelpWindow", kxplat::kHookOptional, showHelpWindow);
    v("lockHelpWindow", kxplat::kHookOptional, lockHelpWindow);
    v("onlineReference", kxplat::kHookOptional, onlineReference);
    v("helpSearch", kxplat::kHookOptional, helpSearch);
    v("helpWindow", kxplat::kHookOptional, helpWindow);
    v("firstHelpFile", kxplat::kHookOptional, firstHelpFile);
    v("twoButtonAlert", kxplat::kHookOptional, twoButtonAlert);
    v("stopTCPServer", kxplat::kHookOptional, stopTCPServer);
    v("refreshPalettes", kxplat::kHookOptional, refreshPalettes);
    v("refreshFindWindow", kxplat::kHookOptional, refreshFindWindow);
    v("refreshCompareWindow", kxplat::kHookOptional, refreshCompareWindow);
    v("updatePaletteSet", kxplat::kHookOptional, updatePaletteSet);
  }
};
AppMenuNeighbours &AppMenuHooks();

// ---- The shortcut of the two window commands ----

// Moves the keyboard shortcut of the Windows menu (menu 13 of the
// application menus) from the item of command 11 to the item of command 12
// when `toSecond` is set, and back otherwise.
void MoveShowWindowShortcut(Bool32 toSecond);
enum : int32 { kWindowsMenu = 13, kShowWindowCmdFirst = 11, kShowWindowCmdSecond = 12 };

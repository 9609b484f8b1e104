// The application's menu table, its start-up build and the composition of
// the menu bars (see kxappmenus.h).
#include "kxappmenus.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "appcall.h"
#include "bigendian.h"
#include "kxappinit.h"
#include "kxcfgkeys.h"
#include "kxpalettesets.h"
#include "kxsettings.h"
#include "listdraw.h"
#include "listmenu.h"
#include "mgbyteorder.h"
#include "mgconfig.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgrsrc.h"
#include "palmenu.h"

namespace {

// Keeps the application's menus in one table indexed by menu number, builds them at start-up and
// joins them into bars. InitAppMenus reads list menus and their commands from the main resource
// chain, makes the picture menus, and fills other numbers with hook-built or empty menus. It then
// calls SetupAppMenuBars, which removes commands according to the settings, attaches menus to the
// bars, renumbers commands and adds items from folders. The resource chain must be open first, or
// the list menus stay empty. A submenu must be in the table before it is attached, because
// AttachSubmenu skips a missing one silently.
inline ConstPStr P(const char *s) { return reinterpret_cast<ConstPStr>(s); }

// The table: one slot per menu number, with its kind and attributes, and
// the kind each number is held for (0 free).
struct MenuTable {
  // The four vectors run in parallel and share the menu number as index; place 0 is never used for
  // a menu, as InRange starts at 1.
  std::vector<Menu> menus = std::vector<Menu>(kAppMenuLimit, nullptr);
  std::vector<int32> kinds = std::vector<int32>(kAppMenuLimit, 0);
  std::vector<int32> attrs = std::vector<int32>(kAppMenuLimit, 0);
  // A number can be held while its menu slot is still null; AllocMenuID checks both.
  std::vector<int32> held = std::vector<int32>(kAppMenuLimit, 0);
  int32 maxPict5 = 0;
};
MenuTable gMenus;

// Leaves out 0, so that 0 can stand for "no menu number", as in the result of AllocMenuID.
bool InRange(int32 n) { return n > 0 && n < kAppMenuLimit; }

}  // namespace

// The one set of hooks, returned by reference so that its owners can fill it in. It is created on
// first use, so it does not depend on the order in which files are initialised.
AppMenuNeighbours &AppMenuHooks() {
  static AppMenuNeighbours hooks;
  return hooks;
}

// ---- The table ----------------------------------------------------------------------

Menu AppMenu(int32 number) { return InRange(number) ? gMenus.menus[number] : nullptr; }
int32 AppMenuKind(int32 number) { return InRange(number) ? gMenus.kinds[number] : 0; }
void SetAppMenuKind(int32 number, int32 kind) {
  if (InRange(number)) gMenus.kinds[number] = kind;
}
int32 AppMenuAttributes(int32 number) { return InRange(number) ? gMenus.attrs[number] : 0; }
void SetAppMenuAttributes(int32 number, int32 attributes) {
  if (InRange(number)) gMenus.attrs[number] = attributes;
}

namespace kxmenus {
void DisposeFolderItemPaths(Menu m);  // foldermenu.cpp
}

// Takes over the menu. With a number out of range it is disposed of at once, so the caller must
// not use it afterwards; a null menu empties the slot.
void SetAppMenu(int32 number, Menu menu) {
  if (!InRange(number)) {
    if (menu) MDisposeMenu(menu);
    return;
  }
  Menu &slot = gMenus.menus[number];
  // Storing the same menu again must not dispose of it. The folder items' paths are freed first,
  // while the menu that leads to them still exists.
  if (slot && slot != menu) {
    kxmenus::DisposeFolderItemPaths(slot);
    MDisposeMenu(slot);
  }
  slot = menu;
}

void DisposeAppMenus() {
  for (int32 n = 0; n < kAppMenuLimit; ++n) {
    if (Menu m = gMenus.menus[n]) {
      kxmenus::DisposeFolderItemPaths(m);
      MDisposeMenu(m);
    }
    gMenus.menus[n] = nullptr;
    // The reservations are cleared as well, so numbers given out by AllocMenuID lose their hold
    // here.
    gMenus.kinds[n] = gMenus.attrs[n] = gMenus.held[n] = 0;
  }
  gMenus.maxPict5 = 0;
}

void ReserveMenuIDs(int32 first, int32 last, int32 kind) {
  for (int32 n = first; n <= last; ++n)
    if (InRange(n)) gMenus.held[n] = kind;
}

int32 AllocMenuID(int32 kind) {
  for (int32 n = kAppMenuFirstFree; n < kAppMenuLimit; ++n)
    if (!gMenus.held[n] && !gMenus.menus[n]) {
      // A kind of 0 is stored as 1, because 0 in held means free and the number would be given out
      // again.
      gMenus.held[n] = kind ? kind : 1;
      return n;
    }
  return 0;
}

void ReleaseMenuID(int32 number) {
  // Numbers below kAppMenuFirstFree are not given out by AllocMenuID and are left alone here.
  if (number < kAppMenuFirstFree || !InRange(number)) return;
  SetAppMenu(number, nullptr);
  gMenus.held[number] = gMenus.kinds[number] = gMenus.attrs[number] = 0;
}

int32 MenuIDKind(int32 number) { return InRange(number) ? gMenus.held[number] : 0; }

int32 MaxPictMenuItems5() { return gMenus.maxPict5; }

// ---- Building -----------------------------------------------------------------------

namespace {

// Gives the items of a list menu the commands of its 'MCMD' resource.
void ApplyCommands(Menu m, int32 number) {
  UHandle h = nullptr;
  const ResFileRefNum chain = MainResChain();
  if (!chain || RGet(chain, kMenuCommandsType, number, &h) != mgNoErr || !h) return;
  const int32 size = AZGetHandleSize(h);
  // The resource is a big-endian int32 count followed by one int32 command per item, so command i
  // lies at byte 4 * i. Three commands take 16 bytes.
  const int32 count = size >= 4 ? kx::LoadBE<int32>(*h) : 0;
  if (count < 0 || count > (size - 4) / 4 || count != MCountItems(m)) {
    DBPrintf("the commands of menu %ld do not match its items", static_cast<long>(number));
  }
  // A mismatch is logged but not fatal: the smallest of the stated count, the commands the bytes
  // can hold and the menu's items is used. A count of 10 in 24 bytes for 8 items gives 5, so
  // nothing is read past the end of the resource.
  const int32 n = count < 0 ? 0 : std::min(std::min(count, (size - 4) / 4), MCountItems(m));
  for (int32 i = 1; i <= n; ++i) MSetItemCmd(m, i, kx::LoadBE<int32>(*h + 4 * i));
  RRelease(h);
}

// An empty list menu; null when it cannot be made.
Menu EmptyListMenu(int32 number, ConstPStr title) {
  Menu m = nullptr;
  if (MNewListMenu(&m, title ? title : P("\x01 "), number) != mgNoErr) return nullptr;
  return m;
}

// List menu `number` from the 'STR#' list of the same number with its
// commands; an empty one when the list cannot be read.
Menu ListMenu(int32 number) {
  Menu m = nullptr;
  const ResFileRefNum chain = MainResChain();
  if (!chain || MGetListMenu(chain, number, number, &m) != mgNoErr || !m) {
    DBPrintf("menu %ld could not be read; it stays empty", static_cast<long>(number));
    // The number still gets a menu, so later steps can look it up and attach it.
    m = EmptyListMenu(number, nullptr);
  } else {
    ApplyCommands(m, number);
  }
  SetAppMenu(number, m);
  return m;
}

void Empty(int32 number, ConstPStr title = nullptr) { SetAppMenu(number, EmptyListMenu(number, title)); }

// A menu that another subsystem builds; an empty list menu when it does not.
void Neighbour(int32 number) {
  Menu m = nullptr;
  if (auto hook = AppMenuHooks().buildMenu) m = hook(number);
  kx::LogAppCall("buildMenu");
  // The table takes over the hook's menu and will dispose of it, so the hook must not return one
  // that it means to free itself.
  SetAppMenu(number, m ? m : EmptyListMenu(number, nullptr));
}

void AttachSubmenu(int32 menu, int32 item, int32 submenu) {
  Menu m = AppMenu(menu), s = AppMenu(submenu);
  // Items count from 1. MFindCmdItem's 0 for a missing command is caught here, so AttachToCommand
  // does nothing for a command that was removed.
  if (!m || !s || item < 1 || item > MCountItems(m)) return;
  if (MIsPalMenu(m))
    MSetPictItemSubmenu(m, item, s);
  else
    MSetItemSubmenu(m, item, s);
}

void AttachToCommand(int32 menu, int32 command, int32 submenu) {
  if (Menu m = AppMenu(menu)) AttachSubmenu(menu, MFindCmdItem(m, command), submenu);
}

// The resources of a row have consecutive numbers starting at base: "Alignment" uses 5030 to 5035
// for its 6 items, laid out in 3 columns.
struct PictMenuRow {
  int32 menu;
  const char *title;
  int32 base, items, columns;
};
const PictMenuRow kPictMenus[] = {
    {49, "Alignment", 5030, 6, 3},        {50, "Distribution", 5020, 10, 5},
    {40, "Representation", 5000, 15, 3},  {42, "Mech Action", 5120, 6, 3},
    {46, "Fill Options", 5205, 5, 5},     {45, "Fill Options", 5200, 5, 5},
    {69, "Scale Style", 5250, 9, 3},      {47, "Point Style", 5600, 20, 4},
    {43, "Graph Type", 3512, 3, 3},       {79, "Hair Style", 5640, 9, 3},
    {91, "Zoom Menu", 5660, 6, 3},        {94, "Common Plot Styles", 5770, 6, 3},
    {95, "Bar Plot Styles", 5790, 9, 3},  {58, "Interpolation", 5800, 4, 2},
};

}  // namespace

// Builds a picture menu whose items carry the commands 1 to count. With a non-null table the
// caller receives the menu and owns it; otherwise it goes into the application's table.
MgErr NewPictMenuFromRsrc(int32 menu, ConstPStr title, int32 base, int32 count, int32 columns, Menu *table) {
  Menu m = nullptr;
  if (MgErr err = MNewPalMenu(&m, title, menu, columns)) return err;
  const ResFileRefNum chain = MainResChain();
  for (int32 i = 1; i <= count; ++i) {
    uInt8 text[256] = {};
    if (chain) RGetIndString(chain, text, base + i - 1, 1);
    ImageID icon = 0;
    // A missing icon does not stop the build; the item is appended with image 0. Only a failed
    // append gives up, and then the unfinished menu is disposed of.
    if (!chain || IGet(chain, kIconGroupImage, base + i - 1, &icon, 1) != mgNoErr) icon = 0;
    if (MgErr err = MAppendPictItem(m, text, icon, nullptr, nullptr, 0, nullptr, 0, i)) {
      MDisposeMenu(m);
      return err;
    }
  }
  if (table) *table = m;
  else SetAppMenu(menu, m);
  return mgNoErr;
}

void InitAppMenus() {
  AppMenuNeighbours &h = AppMenuHooks();
  // 1.
  kx::CallHook("setPaletteMenuColors", h.setPaletteMenuColors);
  // 2. The seven menu bars, then the menus they hold.
  for (int32 n = 2; n <= 8; ++n) {
    ListMenu(n);
    SetAppMenuAttributes(n, AppMenuAttributes(n) | kMenuAttrBar);
  }
  for (int32 n = 10; n <= 23; ++n) ListMenu(n);
  // 3.
  ReserveMenuIDs(25, 32, 1);
  ReserveMenuIDs(40, 122, 4);
  // 4.
  ListMenu(25);
  AttachToCommand(12, 6, 25);
  ListMenu(57);
  // 5.
  Neighbour(65);
  Empty(60, P("\x04Text"));
  Empty(62, P("\x04Size"));
  Empty(61, P("\x05Style"));
  ListMenu(86);
  // 6.
  for (int32 n : {71, 77, 80, 88, 89, 84}) ListMenu(n);
  // 7.
  for (const PictMenuRow &row : kPictMenus) {
    uInt8 title[256];
    CToPStr(row.title, title);
    Menu m = nullptr;
    // The menu is taken through m, so a failure can be answered with an empty list menu under the
    // same title.
    if (NewPictMenuFromRsrc(row.menu, title, row.base, row.items, row.columns, &m) == mgNoErr)
      SetAppMenu(row.menu, m);
    else
      Empty(row.menu, title);
  }
  // 8.
  for (int32 n : {67, 68, 78, 73, 87, 74, 83, 82, 72, 64, 117, 118, 119}) Empty(n);
  {
    Menu m = nullptr;
    // Unlike the numbers around it, 120 gets no empty list menu on failure and stays null.
    if (MNewPalMenu(&m, P("\x01 "), 120, 5) == mgNoErr) SetAppMenu(120, m);
  }
  for (int32 n : {107, 100, 101, 122, 102, 103, 105, 104, 41}) Empty(n);
  SetAppMenuKind(64, kMenuKindMenu64);
  // 9.
  Neighbour(44);
  for (int32 n : {85, 90, 121}) ListMenu(n);
  for (int32 n : {48, 93, 92}) Neighbour(n);
  for (int32 n : {98, 70, 75, 76, 59}) ListMenu(n);
  // Attached after the loop, because 70 is built before 75, 76 and 59.
  AttachSubmenu(70, 1, 76);
  AttachSubmenu(70, 2, 75);
  AttachSubmenu(70, 3, 59);
  // 10.
  gMenus.maxPict5 = MMaxPictMenuItems(Point{0, 0}, 5, 0);
  for (int32 n : {26, 27, 28, 29, 52, 53, 54, 55, 56}) Neighbour(n);
  for (int32 n : {30, 31}) {
    Empty(n);
    if (!AppMenu(n)) DBAssert(__FILE__, __LINE__, "menus 30 and 31 cannot be made");
  }
  ListMenu(106);
  ListMenu(116);
  // The palettes' view mode is known before any palette is built.
  ReadPaletteViewMode();
  kx::CallHook("buildPaletteMenuSet", h.buildPaletteMenuSet);
  // 11.
  SetupAppMenuBars();
  // 12.
  kx::CallHook("newRTMenuList", h.newRTMenuList);
  static const int32 kPictSubmenus71[][2] = {{1, 94}, {2, 47}, {3, 48}, {4, 93}, {5, 95}, {7, 58}, {8, 65}};
  // The pairs are an item position in menu 71 and its submenu; position 6 gets none. Submenus 47
  // and 65 are shared with menu 80.
  for (const auto &pair : kPictSubmenus71) AttachSubmenu(71, pair[0], pair[1]);
  AttachSubmenu(80, 1, 79);
  AttachSubmenu(80, 2, 47);
  AttachSubmenu(80, 3, 65);
  // 13.
  if (kx::CallHook("installRTMenuBar", h.installRTMenuBar, MgErr{mgNoErr}, AppMenu(4)))
    DBAssert(__FILE__, __LINE__, "the run-time menu bar cannot be installed");
}

// ---- Pruning and composing ------------------------------------------------------------------

namespace {

// Looks up each command anew, so earlier deletions do not shift later ones. A command that is
// absent is skipped, which lets callers list one that may have gone already.
void Remove(int32 menu, std::initializer_list<int32> commands) {
  Menu m = AppMenu(menu);
  if (!m) return;
  for (int32 c : commands)
    if (int32 item = MFindCmdItem(m, c)) MDeleteItem(m, item);
}

void Renumber(int32 menu, int32 from, int32 to) {
  Menu m = AppMenu(menu);
  if (!m) return;
  if (int32 item = MFindCmdItem(m, from)) MSetItemCmd(m, item, to);
}

// Works by position, not command, so it depends on which items have been removed before it.
void SetCommandAt(int32 menu, int32 position, int32 command) {
  Menu m = AppMenu(menu);
  if (m && position >= 1 && position <= MCountItems(m)) MSetItemCmd(m, position, command);
}

bool Key(CfgKeyNumber n) { return Settings().key[n] != 0; }

Bool32 NamedBool(const char *name) {
  uInt8 key[256];
  CToPStr(name, key);
  // Stays 0, and so reads as false, when the configuration supplies no value.
  int32 v = 0;
  CfgGetDefault(kCfgBoolean, key, &v);
  return v != 0;
}

// A path made of a folder and names; null when any step fails.
Path Under(Path folder, std::initializer_list<const char *> names) {
  if (!folder) return nullptr;
  Path p = FEmptyPath(nullptr);
  // The names are appended to a copy, so the caller's folder stays as it was. The caller owns the
  // result.
  if (!p || FPathCpy(p, folder)) {
    if (p) FDisposePath(p);
    return nullptr;
  }
  for (const char *name : names) {
    uInt8 n[256];
    CToPStr(name, n);
    if (FAppendName(p, n)) {
      FDisposePath(p);
      return nullptr;
    }
  }
  return p;
}

// The application builder's files: the stub "kxapp.lib" and the resource
// file "kxapp.rsc" it is built with, both in "AppLibs" of the application
// folder.
bool AppBuilderPresent() {
  Path lib = Under(StandardFolder(kFolderApp), {"AppLibs", "kxapp.lib"});
  const bool stub = lib && FExists(lib) == 1;
  if (lib) FDisposePath(lib);
  if (!stub) return false;
  Path rsc = Under(StandardFolder(kFolderApp), {"AppLibs", "kxapp.rsc"});
  FileInfo info{};
  const MgErr err = rsc ? FGetInfo(rsc, &info) : mFullErr;
  if (rsc) FDisposePath(rsc);
  if (err) {
    DBPrintf("FGetInfo failed for AppLibs rsrc -- err=%ld", static_cast<long>(err));
    return false;
  }
  // A folder of that name does not count as the resource file.
  return !info.folder;
}

// Both folders must resolve and at least one must exist. If 9 resolves to a missing folder and 10
// to an existing one, the answer is true; if 10 cannot be resolved it is false, whatever 9 gave.
bool KnownFoldersUsable() {
  auto hook = AppMenuHooks().knownFolder;
  kx::LogAppCall("knownFolder");
  if (!hook) return false;
  bool exists = false;
  for (int32 k : {9, 10}) {
    Path p = FEmptyPath(nullptr);
    const bool resolved = p && hook(k, p) == mgNoErr;
    if (resolved) exists = exists || FExists(p) == 2;
    if (p) FDisposePath(p);
    if (!resolved) return false;
  }
  return exists;
}

// Text characters the Help menu keeps at the end of the plug-in's text.
bool Printable(uInt8 c) { return std::isalnum(c) || std::ispunct(c); }

// The text of the Help menu's command 10 from the plug-in folder's file of
// list 18400 item 4; false when it cannot be read.
bool PluginHelpText(PStr out) {
  uInt8 name[256] = {};
  if (GetMainResString(kPluginList, kPluginHelpText, name) != mgNoErr || !name[0]) return false;
  Path dir = FEmptyPath(nullptr);
  bool ok = dir && GetResourceDirPath(dir) == mgNoErr && FAppendName(dir, P("\x07plugins")) == 0 &&
            FAppendName(dir, name) == 0;
  // At most 200 bytes are read, so the text with its two added characters, 202 at most, fits a
  // Pascal string.
  uInt8 bytes[200];
  int32 got = 0;
  if (ok) {
    FileDesc fd = nullptr;
    ok = FMOpen(&fd, dir, openReadOnly, denyNeither) == mgNoErr;
    if (ok) {
      const MgErr err = FMRead(fd, sizeof bytes, &got, bytes);
      // A file shorter than the buffer may end in fEOF; the bytes read up to there are used.
      ok = err == mgNoErr || err == fEOF;
      FMClose(fd);
    }
  }
  if (dir) FDisposePath(dir);
  if (!ok) return false;
  while (got > 0 && !Printable(bytes[got - 1])) --got;
  if (got == 0) return false;  // nothing to show: the item keeps its own text
  // Trailing spaces, line ends and control characters were dropped above. A file holding "Tools"
  // and a line end gives got = 5, length 7 and the text "__Tools".
  out[0] = static_cast<uInt8>(got + 2);
  out[1] = out[2] = '_';
  std::memcpy(out + 3, bytes, got);
  return true;
}

void TagItems(Menu m, int32 first, int32 last, int32 tagNumber) {
  uInt8 tag[256] = {};
  if (auto hook = AppMenuHooks().rtMenuTag) hook(tagNumber, tag);
  kx::LogAppCall("rtMenuTag");
  if (!tag[0]) return;
  // A range whose end lies before its start tags nothing, as happens when no item stands between
  // the two marks.
  for (int32 i = first; i <= last && i <= MCountItems(m); ++i) MChangeLItem(m, i, nullptr, tag);
}

// 'STR#' 30000 as a counted list; null when it cannot be read.
CPStrHandle HelpPatterns() {
  // Four cleared bytes make a list with a count of 0, to which CPStrInsert adds.
  CPStrHandle list = reinterpret_cast<CPStrHandle>(AZNewHClr(sizeof(int32)));
  if (!list) return nullptr;
  // The list's length is not known beforehand; the first string that cannot be read ends the loop.
  // A failed insertion ends it too, and the patterns gathered so far are kept.
  for (int32 n = 1;; ++n) {
    uInt8 s[256] = {};
    if (GetMainResString(kHelpExcludeList, n, s) != mgNoErr) break;
    if (CPStrInsert(list, s, -1) != mgNoErr) break;
  }
  return list;
}

void AddFolderItems() {
  StartupSettings &s = Settings();
  // The File menu: the wizards after its second item.
  if (Menu file = AppMenu(10)) {
    Path help = s.folder[kSetHelp];
    Path wizard = nullptr;
    if (help) {
      // The wizard folder lies beside the help folder: for a help folder "app/help" it is
      // "app/wizard".
      Path parent = FEmptyPath(nullptr);
      if (parent && FDirName(help, parent) == mgNoErr) wizard = Under(parent, {"wizard"});
      if (parent) FDisposePath(parent);
    }
    if (wizard && BuildFolderMenu(wizard, file, 0, 2, nullptr)) {
      // The item that follows the new ones marks their end. If command 3 stood third and four
      // files were added, it now stands at 7 and items 3 to 6 are tagged.
      const int32 close = MFindCmdItem(file, 3);
      TagItems(file, 3, close ? close - 1 : MCountItems(file), 5);
    }
    if (wizard) FDisposePath(wizard);
  }
  // The Project menu: the project VIs at its top.
  if (Menu project = AppMenu(21)) {
    if (s.folder[kSetProject] && BuildFolderMenu(s.folder[kSetProject], project, 0, 0, nullptr)) {
      const int32 first = MFindCmdItem(project, 1);
      TagItems(project, 1, first ? first - 1 : MCountItems(project), 3);
    } else if (MCountItems(project) > 0) {
      // Without project VIs the menu's first item goes too, whatever its command; the count is
      // checked because pruning may have emptied the menu.
      MDeleteItem(project, 1);
    }
  }
  // The Help menu: the help files before its item with command 9.
  if (Menu help = AppMenu(18)) {
    const int32 before = MFindCmdItem(help, 9);
    CPStrHandle patterns = HelpPatterns();
    // Insertion goes after the given position. With command 9 at item 7 the position is 6; three
    // new files become items 7 to 9, and command 9 moves to 10. Without command 9 they go to the
    // end.
    const int32 position = before ? before - 1 : MCountItems(help);
    if (s.folder[kSetHelp] && BuildFolderMenu(s.folder[kSetHelp], help, 1, position, patterns)) {
      const int32 stop = MFindCmdItem(help, 9);
      TagItems(help, position + 1, stop ? stop - 1 : MCountItems(help), 6);
    } else {
      Remove(18, {9});
    }
    // Freed only now, because BuildFolderMenu uses the patterns above.
    if (patterns) AZDisposeHandle(reinterpret_cast<UHandle>(patterns));
  }
}

// The menus of a bar in the order of its items, ended by 0: the first one is attached to item 1.
struct BarRow {
  int32 bar;
  int32 menus[6];
};
const BarRow kBars[] = {
    {2, {15, 14, 18}},          {6, {10, 16, 17, 21, 13, 18}}, {7, {10, 20, 19, 21, 13, 18}},
    {5, {15, 14, 12, 18}},      {3, {10, 11, 12, 21, 13, 18}}, {4, {10, 11, 12, 21, 13, 18}},
    {8, {22, 23, 18}},
};

}  // namespace

// Adapts the menus to the settings and fills the bars. The removals in the early steps use the
// commands as read from the resources, so they must come before the renumbering in step 9, after
// which the same number can mean another item.
void SetupAppMenuBars() {
  AppMenuNeighbours &h = AppMenuHooks();
  const bool noEdit = Key(kCfgEditingDisabled);
  // 1. File.
  if (noEdit) Remove(10, {7, 8, 9, 16, 17, 18, 19, 20, 13, 21});
  if (!Key(kCfgShowToolbarLabels)) Remove(10, {27, 26});
  if (!Key(kCfgShowVIHistoryItem)) Remove(10, {28});
  if (!Key(kCfgShowVIPropertiesItem)) Remove(10, {29});
  Remove(10, {24, 12});
  if (!KnownFoldersUsable()) Remove(10, {20});
  Remove(10, {22, 23});
  // 2. Edit.
  if (noEdit) Remove(11, {9, 14, 16, 17, 20, 21, 19});
  AttachToCommand(11, 23, 30);
  // The hook sees the menu while commands 23 and 24 are still in it; the removals for disabled
  // editing follow.
  kx::CallHook("prepareEditPaletteItem", h.prepareEditPaletteItem, AppMenu(11));
  if (noEdit) Remove(11, {23, 24, 21, 22, 15, 18});
  Remove(11, {10, 11, 12});
  if (noEdit) Remove(11, {9});
  // 3. Operate.
  if (noEdit) Remove(12, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  // 4. Project.
  if (noEdit) Remove(21, {2, 3, 8, 9, 10, 11, 12, 13, 14, 17, 19, 20, 21, 22});
  // Command 18 is the one that builds an application, so it goes when the builder's files are not
  // there.
  if (!AppBuilderPresent()) Remove(21, {18, 17});
  if (noEdit)
    Remove(21, {19, 20, 21, 7});
  else
    AttachToCommand(21, 7, 29);
  if (noEdit) {
    Remove(21, {4, 5, 6});
  } else {
    AttachToCommand(21, 4, 26);
    AttachToCommand(21, 5, 27);
    AttachToCommand(21, 6, 28);
  }
  if (noEdit) Remove(21, {15, 16});
  // 5. Windows.
  if (noEdit)
    Remove(13, {2, 3, 14, 11, 12});
  else
    kx::CallHook("prepareWindowsVIList", h.prepareWindowsVIList, AppMenu(13), Bool32(Key(kCfgShowWindowsMenu)));
  Remove(13, {9});
  // 6. Help.
  const bool viewer = kx::CallHook("helpViewerAvailable", h.helpViewerAvailable, Bool32{0}) != 0;
  // Command 5 goes in both branches. Command 6, which has the same action in the command table,
  // stays only if there are help files, a viewer and editing is allowed.
  if (HelpFileCount() > 0 && viewer && !noEdit) {
    Remove(18, {5});
  } else {
    Remove(18, {5, 6, 8});
    if (noEdit) Remove(18, {3, 7});
  }
  if (Menu help = AppMenu(18)) {
    if (Key(kCfgShowHelpWindow))
      if (int32 item = MFindCmdItem(help, 3)) MCheckItem(help, item, 1);
    uInt8 text[256];
    if (PluginHelpText(text))
      if (int32 item = MFindCmdItem(help, 10)) MChangeLItem(help, item, text, nullptr);
  }
  // 7. Group locking.
  if (!NamedBool("enableGroupLock")) Remove(116, {1, 2, 3, 4, 5, 6});
  // 8. The bars.
  for (const BarRow &row : kBars)
    for (int32 i = 0; i < 6 && row.menus[i]; ++i) AttachSubmenu(row.bar, i + 1, row.menus[i]);
  // 9. Renumbering, step by step.
  if (noEdit) Remove(20, {4, 5});
  Renumber(20, 1, 5);
  Renumber(20, 3, 19);
  Renumber(20, 4, 20);
  Renumber(20, 5, 21);
  // The first item of menu 15 gets command 3, which closes the active document window.
  SetCommandAt(15, 1, 3);
  Remove(14, {10, 11, 12});
  // Done after the removal, since the positions count the items that are left.
  for (int32 pos = 4; pos <= 7; ++pos) SetCommandAt(14, pos, pos);
  if (noEdit) Remove(16, {9, 10});
  // These three steps give the items the commands 19 to 21, under which the command table handles
  // menus 11, 16 and 20 alike.
  Renumber(16, 9, 20);
  Renumber(16, 10, 21);
  Renumber(16, 8, 19);
  // The old 5 and 6 must go before 2 and 3 take over those numbers; afterwards the lookup could
  // find the renumbered items and delete them.
  Remove(16, {6, 5});
  Renumber(16, 1, 4);
  Renumber(16, 2, 5);
  Renumber(16, 3, 6);
  Renumber(16, 4, 7);
  // 10. Folder items.
  if (!Key(kCfgNoFolderMenus)) {
    AddFolderItems();
  } else {
    // Without folder items, command 9 is removed just as AddFolderItems does when it finds no help
    // files.
    Remove(18, {9});
  }
  // 11. Bar 8 and its first menu.
  AttachSubmenu(8, 1, 22);
  AttachSubmenu(8, 2, 23);
  AttachSubmenu(8, 3, 18);
  if (!Key(kCfgShowToolsItems)) Remove(22, {8, 9, 10});
  // Sizes are worked out last, because the steps above add, remove and retitle items.
  for (int32 n : {2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 18, 21})
    if (Menu m = AppMenu(n)) MCalcMenuSize(m);
}

void MoveShowWindowShortcut(Bool32 toSecond) {
  Menu windows = AppMenu(kWindowsMenu);
  if (!windows || !MIsListMenu(windows)) return;
  // The flag only swaps which command gives up the shortcut and which receives it; if either item
  // is missing, the shortcut stays where it is.
  const int32 from = MFindCmdItem(windows, toSecond ? kShowWindowCmdFirst : kShowWindowCmdSecond);
  const int32 to = MFindCmdItem(windows, toSecond ? kShowWindowCmdSecond : kShowWindowCmdFirst);
  if (!from || !to) return;
  MenuItemInfo info;
  // Nothing to move when the shortcut sits on the other item already.
  if (!MGetItemInfo(windows, from, &info) || (!info.character && !info.keyCode)) return;
  // The target's own shortcut is overwritten, not exchanged. The source is then cleared so that
  // the two items do not share one key.
  MSetItemKey(windows, to, info.character, info.keyCode, info.modifiers);
  MSetItemKey(windows, from, 0, 0, 0);
}

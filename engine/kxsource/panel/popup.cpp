// Pop-up menus of front-panel objects: the item table of one pop-up, the
// menu routines, the driver, the base method and the front-panel data
// controller's method.
#include "kxpopup.h"

#include <map>

#include "kxclasses.h"
#include "kxclipboard.h"
#include "kxctlaction.h"
#include "kxkeynav.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxselect.h"
#include "listmenu.h"
#include "mainchain.h"
#include "mgdebug.h"
#include "mgrsrc.h"
#include "mgstring.h"
#include "wservices.h"

namespace {

using kx::panel::ClassOf;
using kx::panel::EditMode;
using kx::panel::HasHdr;
using kx::panel::IsPanelHeap;
using kx::panel::VIKind;
using kx::panel::VIState;

// The item numbers do double duty: GetPopupStr uses them as indexes into this string list, and the
// methods switch on them when an item is executed.
constexpr int32 kPopupStrList = 300;
constexpr int32 kPartTypeDefInner = 8010, kPartArrayElement = 8014, kPartCaption = 82;
constexpr int32 kVITypeProbe = 1, kVITypeOrdinary = 2, kVITypeCustom = 6;
// The VI state bit that keeps a running VI's values (no reset, no cut).
constexpr uInt32 kVIStateNoDataEdit = 0x800;
// Item commands of the pop-up's own items: kCmdBase + index in the table.
constexpr int32 kCmdBase = 0x50500000;
// Two bits are tested together, so a control with either one set gets the Show wording in the
// terminal's menu, while ToggleHidden flips kPFlagHidden alone.
constexpr int32 kFPDCHidden = 0x8008;
constexpr int32 kFPDCRequired = 0x400;

ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }
PopupRequest *Req(ObjArg a) { return a.Ptr<PopupRequest>(); }

// The test for 0 comes first, so callers can pass an owner they did not find and get false.
bool IsFPDC(OHeap heap, int32 obj) { return obj && ObjIsA(heap, obj, kClassFPDataController); }
// Null when the object's body is too small for the record. The result points into the heap, so
// callers take it anew after calls that may change the heap instead of keeping it.
FrontPanelDataControllerRec *DCO(OHeap heap, int32 dco) {
  return kx::ObjBodyFits(heap, dco, sizeof(FrontPanelDataControllerRec))
             ? kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)
             : nullptr;
}

// True when the control being customized is this control or one of its owners. The walk goes up
// the owner chain and ends at 0 or at an object without a header. An edited word of 0 matches
// nothing, because the loop never tests object 0.
bool Customizing(OHeap heap, int32 control) {
  if (!(VIState(heap) & kVIStateCustomize)) return false;
  const int32 edited = kx::panel::RootWord(heap, kRootCtlEditWord);
  for (int32 o = control; o && HasHdr(heap, o); o = H(heap, o)->owner)
    if (o == edited) return true;
  return false;
}

// Part 0, which means the part was not found, counts as not visible. The header is therefore not
// read for it, and callers can pass the result of ObjFindPart straight in.
bool Visible(OHeap heap, int32 part) { return part && !(H(heap, part)->flags & kPFlagHidden); }

// The panel's own list menus, when the application's table is not there.
std::map<int32, Menu> &OwnMenus() {
  // These menus live as long as the program and are reused by later pop-ups, so whoever fills one
  // must empty it first or set the state of every row again.
  static std::map<int32, Menu> menus;
  return menus;
}

}  // namespace

// ---- The item table and the menu routines ----

std::vector<PopupItem> &PopupItems() {
  // One table serves the whole pop-up in progress. Adding to it or clearing it invalidates
  // pointers into it, including the one PopupResolve returns.
  static std::vector<PopupItem> items;
  return items;
}

// The buffer is made an empty Pascal string first, so a failed lookup leaves no old text behind.
// Callers pass 256 bytes, room for the length byte and 255 characters.
MgErr GetPopupStr(int32 n, PStr out) {
  out[0] = 0;
  return RGetIndString(MainResChain(), out, kPopupStrList, n);
}

// The application's menu wins. Otherwise a menu is created once per id and kept. If creation fails
// the entry stays null, so this call returns null and the next one tries again.
Menu PopupMenuOf(int32 id) {
  if (auto *f = PanelHooks().popupMenu)
    if (Menu m = f(id)) return m;
  Menu &m = OwnMenus()[id];
  if (!m && MNewListMenu(&m, reinterpret_cast<ConstPStr>("\0"), id) != mgNoErr) m = nullptr;
  return m;
}

// Inserts an item after `position` and returns its place counted from 1, or 0 on failure. A
// negative or too large position appends. With three items, position 0 puts the new one first and
// returns 1, while -1 puts it last and returns 4. The handler number is stored with the item, so
// that the choice can later be routed to the method that added it.
int32 MenuAddItem(int32 handler, Menu menu, int32 value, int32 position) {
  if (!menu) return 0;
  const int32 count = MCountItems(menu);
  const int32 after = position < 0 || position > count ? count : position;
  uInt8 text[256];
  if (GetPopupStr(value, text) != mgNoErr || !text[0]) {
    // A text the resource file lacks still names its item.
    char buf[32];
    std::snprintf(buf, sizeof buf, "item %ld", static_cast<long>(value));
    CToPStr(buf, text);
  }
  auto &items = PopupItems();
  // The index goes into the menu command before the table entry exists, and the entry is pushed
  // only once the insertion has succeeded. Pushing it on failure, or pushing anything in between,
  // would make the commands of later items point at the wrong entries.
  const int32 index = static_cast<int32>(items.size());
  if (MInsertItem(menu, text, nullptr, 0, nullptr, 0, after, kCmdBase + index) != mgNoErr) return 0;
  items.push_back(PopupItem{handler, menu, MGetMenuID(menu), value, false});
  return after + 1;
}

// Positions work as in MenuAddItem. The separator gets command 0 and no table entry; subtracting
// kCmdBase from 0 gives a negative index, so a separator never resolves to an item.
int32 MenuAddSeparator(Menu menu, int32 position) {
  if (!menu) return 0;
  const int32 count = MCountItems(menu);
  const int32 after = position < 0 || position > count ? count : position;
  return MInsertSeparator(menu, nullptr, after, 0) == mgNoErr ? after + 1 : 0;
}

void MenuAttachSubmenu(Menu menu, int32 item, Menu submenu) {
  if (menu && submenu && item > 0) MSetItemSubmenu(menu, item, submenu);
}

// For a submenu whose rows this table does not hold, such as a palette. One entry marked whole
// stands for all of them, and the method receives the row's position instead of an item value.
// Nothing is attached or recorded when the parent item could not be added, since `item` is then 0.
void MenuAttachSharedSubmenu(int32 handler, Menu menu, int32 item, Menu submenu) {
  if (!menu || !submenu || item <= 0) return;
  MSetItemSubmenu(menu, item, submenu);
  PopupItems().push_back(PopupItem{handler, submenu, MGetMenuID(submenu), 0, true});
}

// Compares the words shown, not the item numbers, so an entry with the same text is found
// whichever method or value added it. Returns its position from 1, or 0.
int32 MenuFindText(Menu menu, int32 value) {
  if (!menu) return 0;
  uInt8 want[256], have[256];
  if (GetPopupStr(value, want) != mgNoErr || !want[0]) {
    // Without texts the values tell the items apart.
    return PopupFindValue(menu, value);
  }
  for (int32 i = 1, n = MCountItems(menu); i <= n; ++i) {
    MGetItemText(menu, i, have);
    if (PStrCmp(have, want) == 0) return i;
  }
  return 0;
}

// Finds the n-th separator, recognized as a disabled item whose text is a single hyphen; -1 when
// there are fewer. Callers insert ahead of it by passing the position less one: with the separator
// at 4, inserting after 3 gives the new item place 4 and moves the separator to 5.
int32 MenuFindSeparator(Menu menu, int32 n) {
  if (!menu) return -1;
  uInt8 text[256];
  for (int32 i = 1, seen = 0, count = MCountItems(menu); i <= count; ++i) {
    MenuItemInfo info{};
    MGetItemInfo(menu, i, &info);
    MGetItemText(menu, i, text);
    if (text[0] == 1 && text[1] == '-' && !info.enabled && ++seen == n) return i;
  }
  return -1;
}

// Goes from the menu row through its command to the table, as the text is of no use here. Commands
// outside the table, such as a separator's 0, are passed over.
int32 PopupFindValue(Menu menu, int32 value) {
  if (!menu) return 0;
  const auto &items = PopupItems();
  for (int32 i = 1, n = MCountItems(menu); i <= n; ++i) {
    MenuItemInfo info{};
    MGetItemInfo(menu, i, &info);
    const int32 k = info.command - kCmdBase;
    if (k >= 0 && k < static_cast<int32>(items.size()) && items[k].value == value) return i;
  }
  return 0;
}

// Turns the tracker's menu id and row into a table entry. The first entry with that id settles how
// the menu is read: a whole entry answers for every row above 0, otherwise the row's own command
// gives the index. Null when the menu is not in the table or the row has no valid command.
const PopupItem *PopupResolve(int32 menuID, int32 position) {
  const auto &items = PopupItems();
  for (const PopupItem &e : items) {
    if (e.menuID != menuID) continue;
    if (e.whole) return position > 0 ? &e : nullptr;
    MenuItemInfo info{};
    MGetItemInfo(e.menu, position, &info);
    const int32 k = info.command - kCmdBase;
    return k >= 0 && k < static_cast<int32>(items.size()) ? &items[k] : nullptr;
  }
  return nullptr;
}

// The owner with one type definition in between passed over, so a control wrapped in a type
// definition still reports the data controller above the wrapper. Returns 0 for an object without
// a header.
int32 PopupOwner(OHeap heap, int32 control) {
  int32 owner = HasHdr(heap, control) ? H(heap, control)->owner : 0;
  if (owner && ClassOf(heap, owner) == kClassTypeDefinition && HasHdr(heap, owner)) owner = H(heap, owner)->owner;
  return owner;
}

// ---- Toggles ----

namespace {

// Flips a part's visibility. A missing caption is instead made from the label and so appears at
// once; any other missing part leaves the reply 0 and the document unmodified.
int32 ToggleTextPart(OHeap heap, int32 control, int32 partId, uInt32 docMod, PopupRequest *r) {
  const int32 part = ObjFindPart(heap, control, partId, 0);
  int32 reply = 0;
  if (!part && partId == kPartCaption) {
    if (CreateCaptionFromLabel(heap, control) == 0) {
      const int32 made = ObjFindPart(heap, control, partId, 0);
      if (made) {
        ObjSendInval(heap, made, kInvalWhole);
        reply = 0x80;
      }
    }
  } else if (part) {
    // The backup has to succeed before the flag changes: 0x10 reports the failure with the part
    // still as it was.
    if (kx::UndoBackupObj(heap, part)) return 0x10;
    // Invalidated on both sides of the flip, so the area is redrawn in whichever of the two states
    // the part is visible.
    ObjSendInval(heap, part, kInvalWhole);
    H(heap, part)->flags ^= kPFlagHidden;
    ObjSendInval(heap, part, kInvalWhole);
    reply = 0x80;
  }
  if (r) {
    r->partID = (reply & 1) ? partId : 0;
    r->partOrder = 0;
  }
  if (reply) kx::VIDocMod(kx::HeapVI(heap), docMod);
  return reply;
}

}  // namespace

int32 ToggleLabelPart(OHeap heap, int32 control, PopupRequest *r) {
  return ToggleTextPart(heap, control, kPartLabel, 0x80000110, r);
}
int32 ToggleCaptionPart(OHeap heap, int32 control, PopupRequest *r) {
  return ToggleTextPart(heap, control, kPartCaption, 0x80000100, r);
}

// With `onlyIfAbsent`, items already present by text are left alone; the type definition's method
// uses this after its inner control has filled the menus. Nothing is added for a terminal, nor
// inside a control part unless the VI is a custom control.
void AddReplaceAndShowItems(OHeap heap, int32 control, PopupRequest *r, Menu menu, int32 handler, int32 position,
                            Bool32 onlyIfAbsent) {
  if (r->fromTerm || (gInCtlPart && VIKind(heap) != kVITypeCustom)) return;
  if (!(onlyIfAbsent && MenuFindText(menu, kItemReplace))) {
    const int32 at = MenuAddItem(handler, menu, kItemReplace, position);
    MenuAttachSharedSubmenu(handler, menu, at,
                            PopupMenuOf(IsPanelHeap(heap) ? kMenuPanelPalette : kMenuDiagramPalette));
  }
  const int32 label = ObjFindPart(heap, control, kPartLabel, 0);
  if (IsPanelHeap(heap) && label && !(onlyIfAbsent && MenuFindText(r->showMenu, kItemShowCaption))) {
    // Both Show items go in at position 0, the caption before the label, so the label ends up on
    // top: a menu holding X becomes Caption, X and then Label, Caption, X. A control without a
    // label is offered no caption item.
    const int32 at = MenuAddItem(handler, r->showMenu, kItemShowCaption, 0);
    MCheckItem(r->showMenu, at, Visible(heap, ObjFindPart(heap, control, kPartCaption, 0)));
  }
  if (!(onlyIfAbsent && MenuFindText(r->showMenu, kItemShowLabel))) {
    const int32 at = MenuAddItem(handler, r->showMenu, kItemShowLabel, 0);
    MCheckItem(r->showMenu, at, Visible(heap, label));
  }
}

// ---- The base method ----

namespace {

// Item 0 is MenuAddItem's failure result and is ignored, so callers can nest the two calls without
// a test.
void Enable(Menu m, int32 item, bool on) {
  if (!item) return;
  if (on) MEnableItem(m, item);
  else MDisableItem(m, item);
}

bool IsContainer(OHeap heap, int32 control) { return ObjIsA(heap, control, kClassContainer); }

// Fills the data menu and tells Build whether to hang it into the pop-up. It starts by emptying
// that menu, which is why the class methods call the base before they add data items of their own.
// On false the menu is left as it was.
bool BuildDataItems(OHeap heap, int32 control, PopupRequest *r, int32 h) {
  const int32 part = H(heap, control)->partID;
  if (gInRefNumElt || (part == kPartArrayElement && r->fromTerm) || Customizing(heap, control)) return false;
  Menu m = r->dataMenu;
  MDeleteAllItems(m);
  const bool noEdit = VIState(heap) & kVIStateNoDataEdit;
  const bool container = IsContainer(heap, control);
  const bool hasDefault = PanelHooks().ctrlCopyDefaultData != nullptr;
  if (IsPanelHeap(heap)) {
    // Showing the probed source needs the VI windows' services.
    if (VIKind(heap) == kVITypeProbe) MDisableItem(m, MenuAddItem(h, m, 230, -1));
    Enable(m, MenuAddItem(h, m, kItemReinitDefault, -1),
           hasDefault && !noEdit && !container && part != kPartArrayElement);
    // Making the current value the default is offered while editing, not while running, and needs
    // a value to copy. Containers and array elements show it disabled.
    if (!PopupIsRun(r->phase))
      Enable(m, MenuAddItem(h, m, kItemMakeDefault, -1),
             hasDefault && CtlValuePtr(heap, control) && !container && part != kPartArrayElement);
  }
  // Cut Data, Copy Data and Paste Data run the editor's edit commands on a
  // selection, not built yet: shown, disabled.
  MDisableItem(m, MenuAddItem(h, m, kItemCutData, -1));
  MDisableItem(m, MenuAddItem(h, m, kItemCopyData, -1));
  MDisableItem(m, MenuAddItem(h, m, kItemPasteData, -1));
  // A type definition's inner control leaves these two out here; TypeDefOPopupMethod looks for
  // them by text afterwards and adds them when missing.
  if (part != kPartTypeDefInner && VIKind(heap) != kVITypeProbe) {
    // The description dialog and online-help references belong to the
    // editor and the help system, not built yet.
    MDisableItem(m, MenuAddItem(h, m, kItemDescription, -1));
    MDisableItem(m, MenuAddItem(h, m, kItemHelp, -1));
  }
  return true;
}

// Counts the controller's terminals beyond the first: a list of three gives 2, a list of one or
// none gives 0. `top` must be the object directly below the controller, which is the type
// definition when the control is wrapped in one.
int32 LocalCount(OHeap heap, int32 top) {
  const int32 dco = HasHdr(heap, top) ? H(heap, top)->owner : 0;
  const FrontPanelDataControllerRec *d = IsFPDC(heap, dco) ? DCO(heap, dco) : nullptr;
  if (!d || !d->dco.termList) return 0;
  const int32 n = ObjListCount(heap, d->dco.termList);
  return n > 1 ? n - 1 : 0;
}

void BuildFindItems(OHeap heap, int32 control, PopupRequest *r, int32 h) {
  if (VIKind(heap) != kVITypeOrdinary || (PopupIsRun(r->phase) && !r->fromTerm)) return;
  Menu target = r->popMenu;
  // RunPanelPopup shows the data menu alone in run mode, so an item put in the main menu would not
  // be seen there.
  if (PopupIsRun(r->phase)) {
    target = r->dataMenu;
    MenuAddSeparator(target, -1);
  }
  const int32 owner = PopupOwner(heap, control);
  const int32 panelObj = gRelayTypeDef && gRelayTypeDef == H(heap, control)->owner ? gRelayTypeDef : control;
  // The terminal list hangs off the controller, and for a wrapped control the object the
  // controller owns is the type definition, not the control.
  const int32 top = ClassOf(heap, H(heap, control)->owner) == kClassTypeDefinition ? H(heap, control)->owner : control;
  const bool attrNodes = ObjFindPart(heap, panelObj, 66, 0) != 0;
  const int32 locals = IsPanelHeap(heap) ? LocalCount(heap, top) : 0;
  const bool ownerIsDCO = IsFPDC(heap, owner);
  // Finding opens the diagram window and highlights there, services of the
  // VI windows not built yet: the items are shown, disabled.
  Menu find = PopupMenuOf(kMenuFind);
  // With neither attribute nodes nor locals to list, one plain item is enough. Otherwise the
  // choices go into the Find submenu, which is emptied first because the same menu serves every
  // pop-up.
  if (!r->fromTerm) {
    if (!attrNodes && !locals) {
      if (!ownerIsDCO) {
        if (IsPanelHeap(heap)) MDisableItem(target, MenuAddItem(h, target, kItemFindMenu, -1));
      } else {
        MDisableItem(target, MenuAddItem(h, target, kItemFindTerminal, -1));
      }
      return;
    }
    MDeleteAllItems(find);
    MDisableItem(find, MenuAddItem(h, find, kItemFindTerm2, -1));
    if (attrNodes) MDisableItem(find, MenuAddItem(h, find, kItemFindAttrNodes, -1));
    if (locals) MDisableItem(find, MenuAddItem(h, find, kItemFindLocals, -1));
    MenuAttachSubmenu(target, MenuAddItem(h, target, kItemFindMenu, -1), find);
    return;
  }
  if (H(heap, control)->partID == kPartArrayElement) return;
  const bool indicator = ownerIsDCO && (DCO(heap, owner)->dco.flags & 1);
  if (!attrNodes && !locals) {
    MDisableItem(target, MenuAddItem(h, target, indicator ? kItemFindIndicator : kItemFindControl, -1));
    return;
  }
  MDeleteAllItems(find);
  MDisableItem(find, MenuAddItem(h, find, indicator ? 195 : 194, -1));
  if (attrNodes) MDisableItem(find, MenuAddItem(h, find, kItemFindAttrNodes, -1));
  if (locals) MDisableItem(find, MenuAddItem(h, find, kItemFindLocals, -1));
  MenuAttachSubmenu(target, MenuAddItem(h, target, kItemFindMenu, -1), find);
}

// The order of the calls is the order of the items in the main menu: Find, Show, Data, Create, Key
// Navigation, then Replace. The reply stays 0 so that the class methods, which stop on any other
// reply, go on to add their items.
int32 Build(OHeap heap, int32 control, PopupRequest *r, int32 h) {
  const bool data = BuildDataItems(heap, control, r, h);
  BuildFindItems(heap, control, r, h);
  if (PopupIsRun(r->phase)) return 0;
  const int32 part = H(heap, control)->partID;
  const bool eltFromTerm = part == kPartArrayElement && r->fromTerm;
  const int32 owner = PopupOwner(heap, control);
  // The Show submenu is emptied here and nowhere else in the base, so class methods may add to it
  // only after this call.
  if (!eltFromTerm && (!gRelayTypeDef || part == kPartTypeDefInner)) {
    MDeleteAllItems(r->showMenu);
    MenuAttachSubmenu(r->popMenu, MenuAddItem(h, r->popMenu, kItemShowMenu, -1), r->showMenu);
  }
  if (data) MenuAttachSubmenu(r->popMenu, MenuAddItem(h, r->popMenu, kItemDataMenu, -1), r->dataMenu);
  if (!eltFromTerm) {
    if (IsPanelHeap(heap) && VIKind(heap) == kVITypeOrdinary &&
        (!gRelayTypeDef || gRelayTypeDef == H(heap, control)->owner)) {
      // Creating attribute nodes and local variables belongs to the
      // diagram's editing, not built yet.
      MDisableItem(r->popMenu, MenuAddItem(h, r->popMenu, kItemCreate, -1));
    }
    const int32 kind = VIKind(heap);
    if (!r->fromTerm && IsPanelHeap(heap) && (part == 0 || part == kPartTypeDefInner) &&
        (kind == kVITypeOrdinary || kind == kVITypeCustom)) {
      const bool indicator = IsFPDC(heap, owner) && (DCO(heap, owner)->dco.flags & 1);
      Enable(r->popMenu, MenuAddItem(h, r->popMenu, kItemKeyNav, -1), !indicator);
    }
  }
  // For an inner control these items come from the type definition's method, since replacing and
  // labelling concern the wrapper as a whole.
  if (!gRelayTypeDef && part != kPartTypeDefInner) AddReplaceAndShowItems(heap, control, r, r->popMenu, h, -1, false);
  if (r->fromTerm && part != kPartArrayElement) MenuAddSeparator(r->popMenu, -1);
  return 0;
}

// Runs one chosen item of the base method. The palette test has to come before the switch: for a
// shared submenu `item` is a row position, and a position could equal one of the item values
// below.
int32 Execute(OHeap heap, int32 control, PopupRequest *r) {
  if (r->menuID == kMenuPanelPalette || r->menuID == kMenuDiagramPalette) {
    // Replacing by a palette item belongs to the editor's transaction; a
    // palette item reached without it is refused.
    WBeep();
    r->partID = r->partOrder = 0;
    return 0;
  }
  switch (r->item) {
    case kItemShowLabel:
      return ToggleLabelPart(heap, control, r);
    case kItemShowCaption:
      return ToggleCaptionPart(heap, control, r);
    case kItemReinitDefault: {
      auto *f = PanelHooks().ctrlCopyDefaultData;
      if (!f || f(heap, control, 0)) return 0;
      // Adds 0x1000 to the value-changed reply when, of the bits in 0x10c, exactly 0x100 and 0x004
      // are set. A dsw of 0x105 gives 0x1008, while 0x10c has the extra 0x008 and gives plain 8.
      const int32 dsw = kx::ObjRec<DataDisplayObjectRec>(heap, control)->dsw;
      return (dsw & 0x10c) == 0x104 ? 0x1008 : 8;
    }
    case kItemMakeDefault: {
      auto *f = PanelHooks().ctrlCopyDefaultData;
      return f && !f(heap, control, 1) ? 0x40000 : 0;
    }
    case kItemKeyNav:
      KeyNavDialog(heap, control);
      return 0;
    default:
      return 0;
  }
}

}  // namespace

int32 StdDDOOPopup(OHeap heap, int32 control, ObjArg request) {
  PopupRequest *r = Req(request);
  if (!r || !HasHdr(heap, control)) return 0;
  // Every method counts itself once per pass, and building and executing must count alike. Say a
  // controller takes 1 and this method 2: an item from here is stored with 2, execution starts at
  // -2, the controller raises it to -1, and this method reaches 0 and knows the item is its own.
  // Returning early before the count in one pass only would send choices to the wrong method.
  const int32 h = ++r->handler;
  if (PopupIsBuild(r->phase)) return Build(heap, control, r, h);
  return h == 0 ? Execute(heap, control, r) : 0;
}

// ---- The front-panel data controller ----

namespace {

// Turns a control into an indicator or back. The backup and the release hook come first because
// both can refuse, and 16 then leaves the direction as it was.
int32 ChangeDirection(OHeap heap, int32 dco) {
  FrontPanelDataControllerRec *d = DCO(heap, dco);
  if (kx::UndoBackupObj(heap, dco)) return 16;
  if (auto *f = PanelHooks().wizardRelease)
    if (f(heap, d->ddo)) return 16;
  d = DCO(heap, dco);
  // Bit 0x80 is exchanged for 0x200 before the direction turns, and the other bits stay: flags of
  // 0x81 become 0x201.
  if (d->dco.flags & 0x80) d->dco.flags = (d->dco.flags & ~0x80) | 0x200;
  // The controller's SetDirFlag turns its own flag and its control's.
  ObjSendSetDirFlag(heap, dco, (d->dco.flags & 1) ? 0 : 1);
  d = DCO(heap, dco);
  d->dco.dsw = static_cast<int16>(d->dco.dsw & ~0x800);
  kx::VIDocMod(kx::HeapVI(heap), 0x80000004);
  return 130;
}

int32 ToggleHidden(OHeap heap, int32 dco, int32 item) {
  const int32 ctl = DCO(heap, dco)->ddo;
  // The selection is dropped before hiding, so that the control does not stay selected while it
  // cannot be seen.
  if (item == kItemHideControl || item == kItemHideIndicator) HeapClearSelection(heap);
  if (kx::UndoBackupObj(heap, ctl)) return 16;
  ObjSendInval(heap, ctl, kInvalWhole);
  H(heap, ctl)->flags ^= kPFlagHidden;
  ObjSendInval(heap, ctl, kInvalWhole);
  kx::VIDocMod(kx::HeapVI(heap), 0x80000800);
  return 128;
}

}  // namespace

// Handles the controller's own items and, for a pop-up on the terminal, passes the request on to
// the control as well. The handler is counted before the customizing test, so an early return
// leaves the numbering of the methods after it in step.
int32 FPDCOOPopupMethod(OHeap heap, int32 dco, ObjArg request) {
  PopupRequest *r = Req(request);
  FrontPanelDataControllerRec *d = DCO(heap, dco);
  if (!r || !d || !HasHdr(heap, d->ddo)) return 0;
  const int32 h = ++r->handler;
  if (Customizing(heap, d->ddo)) return 0;
  const bool indicator = d->dco.flags & 1;
  if (PopupIsBuild(r->phase)) {
    if (r->fromTerm) {
      if (r->phase == kPopupBuildEdit) {
        MenuAddItem(h, r->popMenu, indicator ? kItemToControl : kItemToIndicator, -1);
        const bool hidden = H(heap, d->ddo)->flags & kFPDCHidden;
        MenuAddItem(h, r->popMenu,
                    hidden ? (indicator ? kItemShowIndicator : kItemShowControl)
                           : (indicator ? kItemHideIndicator : kItemHideControl),
                    -1);
      }
      const int32 reply = ObjSendPopup(heap, d->ddo, r);
      return (reply & 0x10) ? 16 : reply;
    }
    if (r->phase == kPopupBuildEdit) {
      // Positions 0 and 1 fix these two items at the head of the menu, direction first and Require
      // Value second.
      MenuAddItem(h, r->popMenu, indicator ? kItemToControl : kItemToIndicator, 0);
      MCheckItem(r->popMenu, MenuAddItem(h, r->popMenu, kItemRequireValue, 1), (d->dco.flags & kFPDCRequired) != 0);
    }
    return 0;
  }
  if (h == 0) {
    if (r->menuID != kMenuPopup && r->menuID != kMenuFind) return 0;
    switch (r->item) {
      case kItemToIndicator:
      case kItemToControl:
        return ChangeDirection(heap, dco);
      case kItemHideControl:
      case kItemHideIndicator:
      case kItemShowControl:
      case kItemShowIndicator:
        return ToggleHidden(heap, dco, r->item);
      case kItemRequireValue:
        if (kx::UndoBackupObj(heap, dco)) return 16;
        DCO(heap, dco)->dco.flags ^= kFPDCRequired;
        kx::VIDocMod(kx::HeapVI(heap), 0x80000004);
        return 0;
      default:
        return 0;
    }
  }
  // For a pop-up on the panel the driver's path already names the control after the controller.
  // Passing the request on here too would count the control's handlers twice.
  if (!r->fromTerm) return 0;
  int32 ctl = d->ddo;
  const int32 reply = ObjSendPopup(heap, ctl, r);
  return FPDCOCheckReply(heap, dco, &ctl, reply);
}

// ---- The driver ----

namespace {

// The objects a pop-up goes to: the data controller above a control placed
// on the panel, then the object.
std::vector<int32> PopupPath(OHeap heap, int32 obj) {
  // The order matters: handler numbers are given out along this path, so the same path must be
  // used to build the menu and to execute the choice.
  std::vector<int32> path;
  const int32 owner = HasHdr(heap, obj) ? H(heap, obj)->owner : 0;
  if (IsFPDC(heap, owner)) path.push_back(owner);
  path.push_back(obj);
  return path;
}

// Objects whose class has no pop-up (decorations, labels, scales for now)
// are passed over.
int32 SendAll(OHeap heap, const std::vector<int32> &path, PopupRequest *r) {
  int32 reply = 0;
  // Replies are combined and the walk does not stop at the first one. A class without a method
  // does not count a handler, and as the same path is walked in both passes it is missing from
  // both counts.
  for (int32 o : path)
    if (!ObjSlotIsErrorMethod(ClassOf(heap, o), kMsgPopup)) reply |= ObjSendPopup(heap, o, r);
  return reply;
}

}  // namespace

// Makes two passes over one path. The first lets each method add its items; the menu is then
// tracked and the chosen row looked up; the second sends the choice back to the methods, and its
// combined replies are returned. A failed build, an empty menu or no choice returns 0.
int32 RunPanelPopup(OHeap heap, int32 obj, Point where) {
  if (!HasHdr(heap, obj)) return 0;
  const bool run = !EditMode(heap);
  PopupRequest r{};
  r.where = where;
  r.partID = H(heap, obj)->partID;
  r.hitKind = kx::panel::KindOf(heap, obj);
  r.popMenu = PopupMenuOf(kMenuPopup);
  r.dataMenu = PopupMenuOf(kMenuData);
  r.showMenu = PopupMenuOf(kMenuShow);
  if (!r.popMenu || !r.dataMenu || !r.showMenu) return 0;
  r.phase = run ? kPopupBuildRun : kPopupBuildEdit;
  // Entries of an earlier pop-up must go before the build, since new commands are indexes counted
  // from the start of this table.
  PopupItems().clear();
  MDeleteAllItems(r.popMenu);
  MDeleteAllItems(r.dataMenu);
  const std::vector<int32> path = PopupPath(heap, obj);
  if (SendAll(heap, path, &r) & 0x10) {
    PopupItems().clear();
    return 0;
  }
  Menu shown = run ? r.dataMenu : r.popMenu;
  int32 menuID = 0, item = 0;
  if (MCountItems(shown) > 0) {
    if (auto *track = PanelHooks().trackPopup) track(shown, where, &menuID, &item);
    else MPopUpMenuAt(shown, where, &menuID, &item, 0, 0, 0);
  }
  const PopupItem *chosen = menuID && item ? PopupResolve(menuID, item) : nullptr;
  if (!chosen) {
    PopupItems().clear();
    return 0;
  }
  // The request and the chosen entry's values are copied before the table is cleared below,
  // because `chosen` points into that table.
  PopupRequest x = r;
  // The negated number works as a countdown: it reaches 0 in the method that added the item, and
  // in no other.
  x.handler = -chosen->handler;
  x.menuID = menuID;
  // An ordinary item is executed by its value, a row of a shared submenu by its position.
  x.item = chosen->whole ? item : chosen->value;
  x.popMenu = x.dataMenu = x.showMenu = nullptr;
  x.fromTerm = 0;
  x.phase = run ? kPopupDoRun : kPopupDoEdit;
  PopupItems().clear();
  return SendAll(heap, path, &x);
}

void RegisterPopupMethods() {
  for (int32 cls : {kClassDataDisplayObject, kClassHandle, kClassUserItem})
    ObjSetMethod<kMsgPopup>(cls, kx::panel::G1<StdDDOOPopup>);
  ObjSetMethod<kMsgPopup>(kClassFPDataController, kx::panel::G1<FPDCOOPopupMethod>);
  RegisterPopupItemMethods();
}

// Registers the methods and makes RunPanelPopup the panel's pop-up hook. A hit without a reply
// record opens the menu at 0,0.
void InstallPopupWiring() {
  RegisterPopupMethods();
  InstallClipboardWiring();
  PanelHooks().runPopup = [](OHeap heap, int32 obj, int32, HitReply *reply) {
    RunPanelPopup(heap, obj, reply ? reply->where : Point{0, 0});
  };
}

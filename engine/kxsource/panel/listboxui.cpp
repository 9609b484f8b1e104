// The Listbox's hit testing and pop-up items: resizing by whole rows, the
// scroll bar's cursor, indicators taken whole in run mode, the labeling
// tool's road into the edit label, and the listbox's own items in the
// control's pop-up (selection mode, keyboard matching, an item's state and
// symbol, the scroll bar and the symbols shown).
#include "kxlistboxact.h"

#include "kxclasses.h"
#include "kxctlaction.h"
#include "kxlistbox.h"
#include "kxneighbours.h"
#include "kxpopup.h"
#include "listmenu.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgstring.h"

using kx::panel::EditMode;
using kx::panel::HasHdr;

namespace {

// BuildItems adds its entries under these numbers, and the pop-up method gets the chosen one back
// in r->item.
constexpr int32 kItemSelMode = 224, kItemMatching = 225, kItemSymbolsShown = 226, kItemSymbol = 245;
constexpr int32 kItemEnable = 19, kItemDisable = 20, kItemScrollBar = 21;
constexpr int32 kMenuSymbols = kListboxSymbolMenu;

// Top and left edges count as inside, bottom and right do not: with a rectangle from 0 to 10, 9 is
// in and 10 is out. Two rectangles that touch never share a point, and an empty one holds none.
bool PtIn(Point p, const Rect &r) { return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right; }

// Bit 0 of the owning controller's flags decides. The class and the record size are checked before
// the flags are read, so a listbox with any other owner counts as a control.
bool IsIndicator(OHeap heap, int32 lb) {
  const int32 owner = kx::PartHdr(heap, lb)->owner;
  return HasHdr(heap, owner) && ObjIsA(heap, owner, kClassFPDataController) &&
         kx::ObjBodyFits(heap, owner, sizeof(FrontPanelDataControllerRec)) &&
         (kx::ObjRec<FrontPanelDataControllerRec>(heap, owner)->dco.flags & 1);
}

bool LabelIsFocusText(OHeap heap, int32 lb) {
  // The null test matters: without it a listbox with no label text would match a focus word of 0.
  TRec te = ListboxLabelText(heap, lb);
  const int32 focus = kx::panel::RootWord(heap, kRootFocusTextWord);
  return te && focus == static_cast<int32>(reinterpret_cast<uintptr_t>(te));
}

// The selection-mode and keyboard-matching submenus: the panel's own list
// menus (the application's menus 88 and 89 are other menus); a choice in
// them is carried out as the listbox's menus 88 and 89.
Menu OwnSubmenu(int32 id, std::initializer_list<const char *> items) {
  // One slot serves the matching menu and the other any other id, so a third id would share the
  // mode menu's slot. All listboxes share these menus, which is why BuildItems sets the marks and
  // the enabling again for each pop-up.
  static Menu menus[2] = {};
  Menu &m = menus[id == kListboxMatchMenu ? 1 : 0];
  // The menu manager may have been closed and opened again since.
  if (m && (DSIsValidHandle(reinterpret_cast<UHandle>(m)) || AZIsValidHandle(reinterpret_cast<UHandle>(m))) &&
      MGetMenuID(m) == id)
    return m;
  // The slot is emptied first, so after a failed creation it stays null, the caller leaves the
  // submenu out and the next call tries again.
  m = nullptr;
  if (MNewListMenu(&m, reinterpret_cast<ConstPStr>("\x01 "), id) != mgNoErr) return m = nullptr;
  // Separators are counted too, so an item's number is its position: in the mode menu the
  // separator is 5 and "Allow Dragging" is 6, the number BuildItems marks.
  int32 n = 0;
  for (const char *text : items) {
    ++n;
    uInt8 p[256];
    CToPStr(text, p);
    if (!*text) MInsertSeparator(m, nullptr, n - 1, 0);
    else MInsertItem(m, p, nullptr, 0, nullptr, 0, n - 1, n);
  }
  return m;
}

// The order of the first four texts is fixed by BuildItems, where item i stands for mode i - 1.
Menu ModeMenu() {
  return OwnSubmenu(kListboxModeMenu, {"Zero or One Item", "Exactly One Item", "Zero or More Items",
                                       "One or More Items", "", "Allow Dragging"});
}
Menu MatchMenu() {
  return OwnSubmenu(kListboxMatchMenu, {"Case Insensitive", "Case Sensitive", "Case Insensitive, Any Position"});
}

// Adds the listbox's items for the row under the pop-up's point. When there is no such row the
// state and symbol items still appear, but disabled.
void BuildItems(OHeap heap, int32 lb, PopupRequest *r, int32 h) {
  ListboxObjRec *rec = ListboxRecOf(heap, lb);
  LBD *d = ListboxData(heap, lb);
  const int32 flags = rec->listFlags;
  const int32 item = ListboxPopupItem(heap, lb, r->where);
  const LBDItem *it = d ? ListboxItemAt(d, item) : nullptr;
  Menu pop = r->popMenu;
  MenuAddSeparator(pop, -1);
  if (Menu modes = ModeMenu()) {
    const int32 at = MenuAddItem(h, pop, kItemSelMode, -1);
    MenuAttachSharedSubmenu(h, pop, at, modes);
    const bool array = (flags & kListArrayValue) != 0;
    // Without an array value the multiple modes are out, and the mark falls
    // on the mode the at-least-one bit gives.
    const int32 mode = array ? (flags & kListModeMask) : (flags & kListAtLeastOne);
    // Mode 2 puts the mark on item 3. Items 3 and 4 can be chosen only when the value is an array.
    for (int32 i = 1; i <= 4; ++i) {
      MCheckItem(modes, i, i - 1 == mode);
      if (i <= 2 || array) MEnableItem(modes, i);
      else MDisableItem(modes, i);
    }
    MCheckItem(modes, 6, (flags & kListDragItems) != 0);
  }
  if (Menu match = MatchMenu()) {
    const int32 at = MenuAddItem(h, pop, kItemMatching, -1);
    MenuAttachSharedSubmenu(h, pop, at, match);
    // Match bits 0, 0x10 and 0x20 mark items 1, 2 and 3; both bits together would mark none.
    const int32 m = flags & kListMatchBits;
    for (int32 i = 1; i <= 3; ++i) MCheckItem(match, i, m == (i == 1 ? 0 : i == 2 ? 0x10 : 0x20));
  }
  MenuAddSeparator(pop, -1);
  // One command for both texts: enabling and disabling toggle alike.
  int32 at = MenuAddItem(h, pop, it && (it->flags & kItemDisabled) ? kItemEnable : kItemDisable, -1);
  if (!it) MDisableItem(pop, at);
  at = MenuAddItem(h, pop, kItemSymbol, -1);
  if (Menu symbols = PopupMenuOf(kMenuSymbols)) {
    MenuAttachSharedSubmenu(h, pop, at, symbols);
    // Symbol items count from 1 and glyphs from 0, so glyph 4 marks item 5. A glyph whose low 16
    // bits are negative marks item 42, and without a row the mark is 0, which matches no item.
    const int32 mark = it ? (int16(it->glyph & 0xFFFF) < 0 ? 42 : it->glyph + 1) : 0;
    for (int32 i = 1, n = MCountItems(symbols); i <= n; ++i) MCheckItem(symbols, i, i == mark);
  }
  if (!it) MDisableItem(pop, at);
  at = MenuAddItem(h, r->showMenu, kItemScrollBar, -1);
  MCheckItem(r->showMenu, at, !(flags & kListNoScrollBar));
  at = MenuAddItem(h, r->showMenu, kItemSymbolsShown, -1);
  MCheckItem(r->showMenu, at, (flags & kListSymbols) != 0);
}

}  // namespace

// The base class answers first and fills the step and the reply; the code after it only refines an
// answer that is already a hit. The order of the cases matters, since each returns as soon as it
// applies.
int32 StdListboxOHitTestMethod(OHeap heap, int32 lb, ObjArg msgArg, ObjArg stepArg, ObjArg replyArg) {
  const auto *m = msgArg.Ptr<const HitTestMsg>();
  auto *s = stepArg.Ptr<ObjPathStep>();
  auto *r = replyArg.Ptr<HitReply>();
  int32 answer = ClassHitTest(kClassDataDisplayObject, heap, lb, msgArg, stepArg, replyArg);
  ListboxObjRec *rec = answer ? ListboxRecOf(heap, lb) : nullptr;
  if (!rec || !m || !s || !r) return answer;
  const int32 row = rec->rowHeight > 0 ? rec->rowHeight : 16;
  if (answer == kHRResize && r->partID == kListboxFrameID) {
    auto *edited = PanelHooks().isCtlEditPart;
    if (!edited || !edited(heap, lb)) {
      // Whole rows only.
      r->dragFlags |= 2;
      // Points are vertical first: with 16-pixel rows the height changes by 16 and stays at least
      // 48, while the width changes by single pixels down to 64.
      r->step = Point{static_cast<int16>(row), 1};
      r->minExtent = Point{static_cast<int16>(3 * row), 64};
    }
    return answer;
  }
  if (r->partID != kListboxContentID && r->partID != kListboxOldContentID) return answer;
  // On a diagram, a listbox of an Extended Formula Box answers for its box.
  constexpr int32 kHitFormulaItem = 12, kHRFormulaItem = 37;
  if (m->kind == kHitFormulaItem && answer == kHRHit && !kx::panel::IsPanelHeap(heap)) {
    const int32 owner = kx::PartHdr(heap, lb)->owner;
    if (HasHdr(heap, owner) && ObjIsA(heap, owner, kClassExtendedFormulaBox)) {
      r->where = m->where;
      return kHRFormulaItem;
    }
  }
  Rect content{}, bar{};
  const bool hasBar = ListboxContentRects(heap, lb, &content, &bar);
  // The bar has its own cursor inside the content, so the reply's rectangle is just the pixel
  // under the mouse and not the whole listbox.
  if (m->kind == kHitOperate + 1 && hasBar && PtIn(m->where, bar)) {
    r->track = Rect{m->where.v, m->where.h, static_cast<int16>(m->where.v + 1), static_cast<int16>(m->where.h + 1)};
    r->cursor = kCursorArrow;
    return kHRHover;
  }
  const int32 label = rec->label;
  if ((m->kind == kHitLabeling || m->kind == kHitLabeling + 1) && HasHdr(heap, label)) {
    const bool inLabel = PtIn(m->where, kx::PartHdr(heap, label)->bounds);
    // The label is filled before it is asked, so that it is tested with the current text. A label
    // that already has the text focus is left alone, as refilling it would disturb the edit under
    // way.
    if (m->kind == kHitLabeling && !LabelIsFocusText(heap, lb) && inLabel) ListboxFillText(heap, lb);
    if (m->kind == kHitLabeling + 1 || inLabel) {
      // The label may write into the reply even when it declines, so the base answer's reply is
      // kept and put back.
      HitReply saved = *r;
      const int32 took = ObjSendHitTest(heap, label, const_cast<HitTestMsg *>(m), s + 1, r);
      if (!took) {
        *r = saved;
        return answer;
      }
      // The road goes on to the label.
      s->link = kPrivate;
      // Set on the first click of an edit. The action method looks at this flag when a key ends
      // the text, and ListboxEndLabelEdit clears it.
      if (m->kind == kHitLabeling && !(kx::PartHdr(heap, lb)->flags & stdListEditLblMask)) {
        DBPrintf("Setting stdListEditLblMask");
        kx::PartHdr(heap, lb)->flags |= stdListEditLblMask;
        ObjSendInval(heap, lb, kInvalWhole);
      }
      return took;
    }
    return answer;
  }
  // An indicator cannot be operated in run mode, so its content gives a plain hit.
  if (answer == kHROperate && !EditMode(heap) && IsIndicator(heap, lb) && PtIn(m->where, content)) return kHRHit;
  return answer;
}

int32 StdListboxOPopupMethod(OHeap heap, int32 lb, ObjArg request) {
  auto *r = request.Ptr<PopupRequest>();
  if (!r || !ListboxRecOf(heap, lb)) return 0;
  if (const int32 reply = StdDDOOPopup(heap, lb, request)) return reply;
  // The count must go up before any of the returns below, in the build and in the choice alike,
  // since h ties an item to the handler that added it. A count that comes in as -1 gives 0, and
  // the choice is this class's.
  const int32 h = ++r->handler;
  if (r->fromTerm || gRelayTypeDef) return 0;
  if (PopupIsBuild(r->phase)) {
    if (r->phase == kPopupBuildEdit) BuildItems(heap, lb, r, h);
    return 0;
  }
  if (h != 0) return 0;
  const int32 item = ListboxPopupItem(heap, lb, r->where);
  int32 menu = r->menuID, choice = r->item;
  // The panel's own submenus are turned into the menu numbers that ListboxPopupCarryOut is called
  // with.
  if (menu == kListboxModeMenu) menu = 88;
  else if (menu == kListboxMatchMenu) menu = 89;
  if (menu == kMenuPopup && choice == kItemDisable) choice = kItemEnable;
  return ListboxPopupCarryOut(heap, lb, item, menu, choice);
}

// RegisterHitTestMethods also fills the listbox's hit-test slot, with the plain control test, so
// this has to run after it.
void RegisterListboxUI() {
  ObjSetMethod<kMsgHitTest>(kClassListbox, kx::panel::G3<StdListboxOHitTestMethod>);
  ObjSetMethod<kMsgPopup>(kClassListbox, kx::panel::G1<StdListboxOPopupMethod>);
}

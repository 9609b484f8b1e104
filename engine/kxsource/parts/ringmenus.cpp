// The pop-up menus of ring controls, built from the ring's parts.
#include "kxringmenus.h"

#include "kxneighbours.h"
#include "kxobjparts.h"
#include "kxpalettesets.h"
#include "kxpartdraw.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgrect.h"
#include "mgstring.h"
#include "wservices.h"
#include "kxparts.h"

// The one table of hooks is made on the first call and handed out by reference, so whoever fills
// it in changes what the menus below call. The callers here test a hook for null before using it.
RingMenuNeighbours &RingMenuHooks() {
  static RingMenuNeighbours hooks;
  return hooks;
}

namespace {

constexpr int32 kListMenuId = 109, kPictMenuId = 111, kMinItemsBelow = 5;
// A flag in the part header. When it is set, PictRingMenuItems takes the item size from the
// largest image side.
constexpr int32 kItemsSizeFromImages = 0x10000000;
// Words of a multi-item ring: the count, the current item (38), the images.
constexpr int32 kMultiCount = 36, kMultiImages = 40;

// The part is checked for class and length before its word is read as a handle, so callers need to
// test only for null.
CPStrHandle NamesOf(OHeap heap, int32 namesPart) {
  if (!namesPart || !ObjIsA(heap, namesPart, kClassMultiLabel) || !kx::ObjBodyFits(heap, namesPart, kMLabelBuf + 4))
    return nullptr;
  CPStrHandle h = reinterpret_cast<CPStrHandle>(kx::OHeapWord(heap, namesPart + kMLabelBuf));
  return h && *h ? h : nullptr;
}

// Turns a Pascal string into a std::string and its line breaks into blanks, so that a name of
// several lines becomes one line of menu text.
std::string Blanked(ConstPStr s) {
  std::string out(reinterpret_cast<const char *>(s + 1), s[0]);
  for (char &c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

// Bit 0 of each item of the ring's item table; empty without a table.
std::vector<bool> ItemFlags(OHeap heap, int32 ring, size_t n) {
  // The result has n elements whatever the table holds, so callers can index it by menu item.
  // Items beyond the table's count stay false.
  std::vector<bool> out(n, false);
  auto *get = ObjEditHooks().ringItemData;
  UHandle h = get ? get(heap, ring) : nullptr;
  if (!h || !*h || AZGetHandleSize(h) < 4) return out;
  const int32 *t = reinterpret_cast<const int32 *>(*h);
  int32 count = t[0];
  // The table is a count word followed by one word for each item. A 16-byte handle therefore
  // allows a count of at most 3, and a larger one is taken as damage.
  if (count < 0 || count > (AZGetHandleSize(h) - 4) / 4) return out;
  for (size_t i = 0; i < n && static_cast<int32>(i) < count; ++i) out[i] = t[1 + i] & 1;
  return out;
}

int32 NamesFont(OHeap heap, int32 namesPart) {
  TRec te = kx::TextPartRecord(heap, namesPart);
  return te ? (*te)->current.font : -1;
}

}  // namespace

// Returns 1 when there are no names to list and 0 when no menu hook is set; otherwise the hook's
// own result is passed on.
int32 RingPopupMenu(OHeap heap, int32 ring, int32 namesPart, int32 current, Bool32 picture) {
  CPStrHandle names = NamesOf(heap, namesPart);
  if (!names) return 1;
  RingListMenu menu;
  menu.menuId = kListMenuId;
  int32 n = (*names)->cnt;
  for (int32 i = 0; i < n; ++i) menu.items.push_back("__" + Blanked(CPStrIndex(names, i)));
  menu.disabled = ItemFlags(heap, ring, menu.items.size());
  // A picture ring passes -1, which is no item's index, in place of the current item.
  menu.checked = picture ? -1 : current;
  // The font comes from the ring's own names part, while the items come from the namesPart
  // argument, which may be another part.
  menu.font = NamesFont(heap, ObjFindPart(heap, ring, kPartRingNames, 0));
  int32 anchor = picture ? ObjFindPart(heap, ring, kPartPictRingText, 0) : ObjFindPart(heap, ring, 0, 0);
  if (anchor) {
    menu.anchor = kx::PartHdr(heap, anchor)->bounds;
    menu.width = RectWidth(&menu.anchor);
  }
  menu.aboveWhenShort = picture;
  menu.minItemsBelow = picture ? kMinItemsBelow : 0;
  auto *run = RingMenuHooks().listMenuPopup;
  return run ? run(menu) : 0;
}

// Brings two part layouts into one list of items, then settles the item size, the columns and the
// disabled items. A false result means that no menu should be shown.
bool PictRingMenuItems(OHeap heap, int32 itemsPart, int32 namesPart, int32 limit, int32 columns, int32 menuId,
                       int32 current, RingPictMenu *out) {
  *out = RingPictMenu{};
  // The class is asked for only when the body reaches as far as the images; otherwise 0 stands in
  // for it and the test below refuses the part.
  int32 cls = kx::ObjBodyFits(heap, itemsPart, kMultiImages) ? OHeapObjClass(heap, itemsPart) : 0;
  if (cls != kClassMultiCosmetic && cls != kClassBigMultiCosmetic) {
    DBAssert("ringmenus", __LINE__, "a picture menu of a part without pictures");
    return false;
  }
  if (namesPart && OHeapObjClass(heap, namesPart) != kClassMultiLabel) {
    DBAssert("ringmenus", __LINE__, "picture names in a part that is not a MultiLabel");
    return false;
  }
  const RingMenuNeighbours &hooks = RingMenuHooks();
  // The pictures: entries of a BigMultiCosmetic, images of a MultiCosmetic.
  int32 count = 0;
  if (cls == kClassBigMultiCosmetic) {
    count = RingEntryCount(heap, itemsPart);
    if (count < 0) {
      DBAssert("ringmenus", __LINE__, "a damaged entry table");
      return false;
    }
  } else {
    // The images are 4-byte words from byte 40 on, so 3 images need an object of at least 52
    // bytes. The count has 16 bits, which keeps the product well inside an int32.
    count = *reinterpret_cast<const int16 *>(*heap + itemsPart + kMultiCount);
    if (count < 0 || kMultiImages + 4 * count > GetOHeapObjSize(heap, itemsPart)) {
      DBAssert("ringmenus", __LINE__, "a damaged image table");
      return false;
    }
  }
  // A limit of 0 or less means no limit.
  if (limit > 0 && count > limit) count = limit;
  CPStrHandle names = NamesOf(heap, namesPart);
  for (int32 i = 0; i < count; ++i) {
    RingPictItem item;
    if (cls == kClassBigMultiCosmetic) {
      const RingEntry &e = reinterpret_cast<const RingEntry *>(*heap + itemsPart + kBigMultiEntries)[i];
      item.fg = e.fg;
      item.bg = e.bg;
      item.imageRect = e.bounds;
      item.image = e.image;
    } else {
      item.image = reinterpret_cast<const int32 *>(*heap + itemsPart + kMultiImages)[i];
      // The images of a MultiCosmetic have no colours of their own, so every item gets the part's
      // pair. A BigMultiCosmetic keeps colours in its entries.
      item.fg = static_cast<uInt32>(kx::OHeapWord(heap, itemsPart + kCosmFgColor));
      item.bg = static_cast<uInt32>(kx::OHeapWord(heap, itemsPart + kCosmBgColor));
      ObjImageRect(item.image, &item.imageRect);
    }
    // The names may be fewer than the pictures; the remaining items keep an empty name.
    if (names && i < (*names)->cnt) item.name = Blanked(CPStrIndex(names, i));
    out->items.push_back(item);
  }
  // The item size is a single number, the longest side of all the images. Images 30 high by 18
  // wide and 20 high by 40 wide raise it to 40, unless it was larger already.
  if (kx::PartHdr(heap, itemsPart)->flags & kItemsSizeFromImages)
    for (const RingPictItem &item : out->items) {
      int32 h = RectHeight(&item.imageRect), w = RectWidth(&item.imageRect);
      if (h > out->itemSize) out->itemSize = h;
      if (w > out->itemSize) out->itemSize = w;
    }
  // Up to 5 pictures go in one row. Above that the smallest square that holds them is used: 10
  // pictures give 4 columns, because 3 * 3 = 9 is too few.
  if (columns < 1) {
    columns = 1;
    if (count <= 5)
      columns = count < 1 ? 1 : count;
    else
      while (columns * columns < count) ++columns;
  }
  // When the hook reports room for fewer items than there are, one more column is tried once. If
  // that is still too few, the list is emptied and the menu is given up with a beep.
  if (hooks.maxPictMenuItems && hooks.maxPictMenuItems(columns, out->itemSize) < count) {
    ++columns;
    int32 possible = hooks.maxPictMenuItems(columns, out->itemSize);
    if (possible < count) {
      DBPrintf("Too many picts to make menu (>%ld)\n", static_cast<long>(possible));
      WBeep();
      out->items.clear();
      return false;
    }
  }
  out->columns = columns;
  out->menuId = menuId;
  out->checked = current;
  if (names) {
    // The palettes' view mode keeps some pictures out of a ring's menu.
    const int32 mode = PaletteViewMode();
    // Both ends are included: the text view disables items 0 to 5 and the icon view items 3 to 9,
    // cut off at the item count. In other modes the range goes unused.
    int32 first = mode == kPaletteViewText ? 0 : 3, last = mode == kPaletteViewText ? 5 : 9;
    if (mode == kPaletteViewIcons || mode == kPaletteViewText)
      for (int32 i = first; i <= last && i < count; ++i) out->items[i].disabled = true;
  }
  return true;
}

// Null means either that the items were refused or that no hook is set to make the menu.
UHandle PictRingMenu(OHeap heap, int32 itemsPart, int32 namesPart, int32 limit, int32 columns, int32 menuId,
                     int32 current) {
  RingPictMenu menu;
  if (!PictRingMenuItems(heap, itemsPart, namesPart, limit, columns, menuId, current, &menu)) return nullptr;
  auto *make = RingMenuHooks().newPalMenu;
  return make ? make(menu) : nullptr;
}

int32 PictRingPopup(OHeap heap, int32 ring, Point where, int32 current) {
  int32 items = ObjFindPart(heap, ring, kPartRingEntries, 0), names = ObjFindPart(heap, ring, kPartRingNames, 0);
  // The ring keeps its column count (`cols`, int16 at 56; 0 when made).
  constexpr int32 kRingCols = 56;
  // A stored 0, or a ring too short to have the field, makes PictRingMenuItems choose the columns.
  int32 columns = kx::ObjBodyFits(heap, ring, kRingCols + 2) ? *reinterpret_cast<const int16 *>(*heap + ring + kRingCols) : 0;
  RingPictMenu menu;
  if (!PictRingMenuItems(heap, items, names, 0, columns, kPictMenuId, current, &menu)) return 0;
  // The ring's flags only add disabled items. Those already disabled for the view mode stay so.
  std::vector<bool> flags = ItemFlags(heap, ring, menu.items.size());
  for (size_t i = 0; i < menu.items.size(); ++i)
    if (flags[i]) menu.items[i].disabled = true;
  auto *run = RingMenuHooks().palMenuPopupAt;
  return run ? run(menu, where) : 0;
}

void RingTextBox(OHeap heap, int32 ring) {
  int32 part = ObjFindPart(heap, ring, kPartPictRingText, 0);
  if (!part) return;
  // Room for the length byte and the 255 characters a Pascal string can have.
  uInt8 text[256];
  ObjGetTextPart(heap, part, text);
  TRec te = kx::TextPartRecord(heap, part);
  const int32 font = te ? (*te)->current.font : 0;
  ObjDrawTextBox(kx::PartHdr(heap, part)->bounds, text, font);
}

// The menu manager's records and item operations, the item texts and
// shortcut descriptions, and the system colours and metrics of menus.
#include <algorithm>
#include <cstring>

#include "colortables.h"
#include "drawport.h"
#include "menu.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgrect.h"
#include "points.h"
#include "winput.h"
#include "mgstring.h"
#include "windrec.h"

using namespace kxplat;

namespace {

// The data slots start at zero, so a caller fills in just the ones its message uses.
WEvent Message(int32 kind) {
  WEvent e{};
  e.kind = kind;
  return e;
}

int32 FontHeight(FontID font) {
  Point size{};
  TTextSize(reinterpret_cast<const uInt8 *>("W"), 1, font, &size);
  return size.v;
}

// True tells the caller to give up. Both the handle and the record pointer behind it are tested,
// and the caller's line goes into the assertion.
bool NullMenu(Menu m, int line) {
  if (m && *m) return false;
  DBAssert(__FILE__, line, "null menu");
  return true;
}

// -1 is the last item; 0 does nothing; outside 1..count formats the range
// message. Answers the item, or 0 when nothing is to be done.
int32 CheckedItem(Menu m, int32 item, const char *who, int line) {
  // In an empty menu -1 becomes 0 here and returns quietly at the next test, without the range
  // message.
  if (item == -1) item = (**m).count;
  if (item == 0) return 0;
  if (item < 1 || item > (**m).count) {
    char text[128];
    SPrintf(text, "%s: %ld out of range [1..%ld]", who, static_cast<long>(item), static_cast<long>((**m).count));
    DBAssert(__FILE__, line, text);
    return 0;
  }
  return item;
}

}  // namespace

// One record shared by all menus, made at the first call. Its metrics are not filled in until
// MInitMenus has run.
MenuSystem &MSys() {
  static MenuSystem s;
  return s;
}

MenuNeighbours &MenuNeighbourHooks() {
  static MenuNeighbours h;
  return h;
}

// Ctrl and the menu key become one modifier, Shift is kept and the rest is dropped. MSetItemKey
// and MFindShortcut both go through here, so a stored shortcut and a typed one are compared in the
// same form.
int32 MShortcutModifiers(int32 modifiers) {
  int32 out = modifiers & kMenuKeyShift;
  if (modifiers & (kMenuKeyCtrl | kMenuKeyMenu)) out |= kMenuKeyMenu;
  return out;
}

// The item operations below reach the items through this call, leaving their layout to the menu's
// proc. A menu without a proc answers 0 and the message stays as it was sent.
int32 MSendMessage(Menu m, WEvent *message) {
  if (!m || !*m || !(**m).proc) return 0;
  return (**m).proc(message, m);
}

// --- Records ----------------------------------------------------------------------------

MgErr MNewMenu(Menu *out, ConstPStr title, int32 menuId, MenuProc proc, int32 procData) {
  // The output is cleared before the allocation, so on mFullErr the caller holds a null menu. A
  // null title counts as an empty one.
  if (!out) return mgArgErr;
  *out = nullptr;
  const int32 len = title ? title[0] : 0;
  Menu m = reinterpret_cast<Menu>(AZNewHClr(MenuHeaderSize(len)));
  if (!m) return mFullErr;
  MenuRec &r = **m;
  r.proc = proc;
  r.procData = procData;
  r.shortcutSearch = 1;
  r.menuId = menuId;
  // The menu gets its own font from TModifyFont, which MDisposeMenu and MSetMenuFont later dispose
  // of; storing gSystemFont itself would let them dispose of the shared font.
  r.font = TModifyFont(gSystemFont, nullptr, 0, 0, 0, 0);
  r.itemHeight = FontHeight(r.font);
  r.title[0] = static_cast<uInt8>(len);
  if (len) std::memcpy(r.title + 1, title + 1, len);
  *out = m;
  return mgNoErr;
}

// Frees the menu's font and its record. It does not walk the items, so their submenus are not
// disposed of here.
void MDisposeMenu(Menu m) {
  if (!m) return;
  TDisposeFont((**m).font);
  AZDisposeHandle(reinterpret_cast<UHandle>(m));
}

// Replaces the caller's handle with that of the copy, so the caller must keep the original
// elsewhere. The copy gets a font of its own, since each menu disposes of its font, and starts
// without a window or an open submenu. On failure the caller's variable becomes null, though the
// original menu still exists.
MgErr MCopyMenu(Menu *inOut, int32 newId) {
  if (!inOut || !*inOut) return mgArgErr;
  UHandle h = reinterpret_cast<UHandle>(*inOut);
  const MgErr err = AZHandToHand(&h);
  if (err) {
    *inOut = nullptr;
    return err;
  }
  Menu copy = reinterpret_cast<Menu>(h);
  (**copy).menuId = newId;
  (**copy).font = TModifyFont((**copy).font, nullptr, 0, 0, 0, 0);
  (**copy).window = nullptr;
  (**copy).submenu = nullptr;
  *inOut = copy;
  return mgNoErr;
}

MgErr MSetMenuTitle(Menu m, ConstPStr title) {
  if (NullMenu(m, __LINE__)) return mgArgErr;
  // The item data follows a header whose size depends on the title, so a new title means moving
  // that data. The old offset must be read before the title is overwritten.
  const int32 oldHeader = MenuDataOffset(m);
  const int32 len = title ? title[0] : 0;
  const int32 newHeader = MenuHeaderSize(len);
  const int32 size = AZGetHandleSize(reinterpret_cast<UHandle>(m));
  const int32 data = size - oldHeader;
  // A longer title needs the room before the data moves up, while a shorter one shrinks the handle
  // after the data has moved down. Shrinking first would cut off the end of the items. If growing
  // fails, the menu is still unchanged.
  if (newHeader > oldHeader) {
    if (MgErr err = AZSetHandleSize(reinterpret_cast<UHandle>(m), newHeader + data)) return err;
  }
  // Taken after the resize, which can move the record. The old and new places of the data may
  // overlap, hence memmove.
  uInt8 *base = reinterpret_cast<uInt8 *>(*m);
  std::memmove(base + newHeader, base + oldHeader, data);
  (**m).title[0] = static_cast<uInt8>(len);
  if (len) std::memcpy((**m).title + 1, title + 1, len);
  if (newHeader < oldHeader) AZSetHandleSize(reinterpret_cast<UHandle>(m), newHeader + data);
  MResetMenuSize(m);
  return mgNoErr;
}

void MSetMenuFont(Menu m, FontID font) {
  if (NullMenu(m, __LINE__)) return;
  TDisposeFont((**m).font);
  FontID use = TModifyFont(font, nullptr, 0, 0, 0, 0);
  int32 height = FontHeight(use);
  // A font measuring 49 or more is remade at size 48. The smaller font is derived from the larger
  // one, so the larger is disposed of afterwards, and the height is measured again.
  if (height >= 49) {
    const FontID smaller = TModifyFont(use, nullptr, 48, 0, 0, 0x04);
    TDisposeFont(use);
    use = smaller;
    height = FontHeight(use);
  }
  (**m).font = use;
  (**m).itemHeight = height;
  MResetMenuSize(m);
}

void MSetMenuWidth(Menu m, int32 width) {
  if (NullMenu(m, __LINE__)) return;
  (**m).minWidth = width;
  MResetMenuSize(m);
}

void MSetMenuFixedSize(Menu m, int32 width, int32 height) {
  if (NullMenu(m, __LINE__)) return;
  (**m).fixedWidth = width;
  (**m).fixedHeight = height;
  MResetMenuSize(m);
}

void MSetPullDown(Menu m, int32 flag) {
  if (NullMenu(m, __LINE__)) return;
  (**m).pullDown = flag;
}

void MGetMenuColors(Menu m, DColor *text, DColor *back, DColor *hilite, DColor *hiliteText) {
  if (NullMenu(m, __LINE__)) return;
  // The order of this table is that of the record's colours: 0 text, 1 background, 2 highlight, 3
  // highlighted text. The menu bar reads them by these indices. A null pointer skips its colour.
  DColor *out[4] = {text, back, hilite, hiliteText};
  for (int i = 0; i < 4; ++i)
    if (out[i]) *out[i] = (**m).colors[i];
}

void MSetMenuColors(Menu m, const DColor *text, const DColor *back, const DColor *hilite, const DColor *hiliteText) {
  if (NullMenu(m, __LINE__)) return;
  const DColor *in[4] = {text, back, hilite, hiliteText};
  // A null pointer leaves that colour as it is; storing 0 makes the menu bar use the system colour
  // again.
  for (int i = 0; i < 4; ++i)
    if (in[i]) (**m).colors[i] = *in[i];
}

// The pointer goes straight into the relocatable record, so fetch it again after a call that can
// resize the menu, such as MSetMenuTitle.
MenuRec *MGetMenuRecord(Menu m) {
  if (NullMenu(m, __LINE__)) return nullptr;
  return *m;
}

int32 MGetMenuID(Menu m) {
  if (NullMenu(m, __LINE__)) return 0;
  return (**m).menuId;
}

int32 MCountItems(Menu m) {
  if (NullMenu(m, __LINE__)) return 0;
  return (**m).count;
}

void MGetMenuInfo(Menu m, MenuInfo *out) {
  if (NullMenu(m, __LINE__) || !out) return;
  out->menuId = (**m).menuId;
  out->count = (**m).count;
  out->shortcutSearch = (**m).shortcutSearch;
  PStrCpy(out->title, (**m).title);
}

void MCalcMenuSize(Menu m) {
  if (NullMenu(m, __LINE__)) return;
  WEvent e = Message(kMsgCalcSize);
  // The proc measures first, then a nonzero fixed width or height overrides its result. The record
  // reference is taken after the message, as the proc may have resized the handle.
  MSendMessage(m, &e);
  MenuRec &r = **m;
  if (r.fixedWidth) r.rect.right = static_cast<int16>(r.rect.left + r.fixedWidth);
  if (r.fixedHeight) r.rect.bottom = static_cast<int16>(r.rect.top + r.fixedHeight);
}

// An empty rectangle marks the size as unknown; MGetItemRect measures the menu again when it finds
// one. Changes that affect the size therefore end with this call.
void MResetMenuSize(Menu m) {
  if (NullMenu(m, __LINE__)) return;
  (**m).rect = Rect{};
}

// --- Items ---------------------------------------------------------------------------------

void MEnableItem(Menu m, int32 item) {
  if (NullMenu(m, __LINE__)) return;
  // CheckedItem has turned -1 into the last item by now, so the proc receives an index from 1 to
  // count.
  if (!(item = CheckedItem(m, item, "MEnableItem", __LINE__))) return;
  WEvent e = Message(kMsgEnable);
  e.data[1] = item;
  MSendMessage(m, &e);
}

void MDisableItem(Menu m, int32 item) {
  if (NullMenu(m, __LINE__)) return;
  if (!(item = CheckedItem(m, item, "MDisableItem", __LINE__))) return;
  WEvent e = Message(kMsgDisable);
  e.data[1] = item;
  MSendMessage(m, &e);
}

// The item is not checked against the count here, nor in MSetItemKey and MSetItemCmd: apart from
// 0, which does nothing, the proc gets the index as given, -1 included.
void MCheckItem(Menu m, int32 item, int32 flag) {
  if (NullMenu(m, __LINE__) || item == 0) return;
  WEvent e = Message(kMsgCheck);
  e.data[1] = item;
  e.data[3] = flag ? 1 : 0;
  MSendMessage(m, &e);
}

void MSetItemKey(Menu m, int32 item, int32 character, int32 keyCode, int32 modifiers) {
  if (NullMenu(m, __LINE__) || item == 0) return;
  WEvent e = Message(kMsgSetKey);
  e.data[1] = item;
  // Modifiers are reduced here to the form MFindShortcut searches with.
  e.data[3] = MShortcutModifiers(modifiers);
  e.data[4] = character;
  e.data[5] = keyCode & 0xFFFF;
  MSendMessage(m, &e);
}

void MSetItemCmd(Menu m, int32 item, int32 command) {
  if (NullMenu(m, __LINE__) || item == 0) return;
  WEvent e = Message(kMsgSetCmd);
  e.data[1] = item;
  e.data[2] = command;
  MSendMessage(m, &e);
}

void MDeleteItem(Menu m, int32 item) {
  if (NullMenu(m, __LINE__) || item == 0) return;
  // Unlike in MEnableItem, -1 does not mean the last item here; it is reported as out of range.
  if (item < 0 || item > (**m).count) {
    DBAssert(__FILE__, __LINE__, "MDeleteItem: item out of range");
    return;
  }
  WEvent e = Message(kMsgDeleteItem);
  e.data[1] = item;
  MSendMessage(m, &e);
  MResetMenuSize(m);
}

void MDeleteAllItems(Menu m) {
  if (NullMenu(m, __LINE__)) return;
  WEvent e = Message(kMsgDeleteAll);
  MSendMessage(m, &e);
}

namespace {
// Sends one query whose slots name the places to fill: text, data buffer and info record, each of
// which may be null. The item's value comes back in data[4]. With a data buffer the result is
// data[2], otherwise the proc's own answer.
int32 GetItem(Menu m, int32 item, PStr text, void *data, int32 size, MenuItemInfo *info, int32 *value) {
  WEvent e = Message(kMsgGetItem);
  e.data[0] = item;
  e.data[1] = static_cast<int32>(reinterpret_cast<intptr_t>(text));
  e.data[2] = size;
  e.data[3] = static_cast<int32>(reinterpret_cast<intptr_t>(data));
  e.data[5] = static_cast<int32>(reinterpret_cast<intptr_t>(info));
  const int32 result = MSendMessage(m, &e);
  if (value) *value = e.data[4];
  return data ? e.data[2] : result;
}
}  // namespace

void MGetItemText(Menu m, int32 item, PStr out) {
  if (!out) return;
  // Cleared first, so a null menu or item 0 leaves an empty string.
  out[0] = 0;
  if (NullMenu(m, __LINE__) || item == 0) return;
  GetItem(m, item, out, nullptr, 0, nullptr, nullptr);
}

int32 MGetItemValue(Menu m, int32 item) {
  if (NullMenu(m, __LINE__) || item == 0) return 0;
  int32 value = 0;
  GetItem(m, item, nullptr, nullptr, 0, nullptr, &value);
  return value;
}

int32 MGetItemData(Menu m, int32 item, void *buffer, int32 size) {
  if (NullMenu(m, __LINE__) || item == 0) return 0;
  // data[2] takes the buffer size to the proc and is read back as the result.
  WEvent e = Message(kMsgGetItem);
  e.data[0] = item;
  e.data[2] = size;
  e.data[3] = static_cast<int32>(reinterpret_cast<intptr_t>(buffer));
  MSendMessage(m, &e);
  return e.data[2];
}

int32 MGetItemInfo(Menu m, int32 item, MenuItemInfo *out) {
  if (!out || NullMenu(m, __LINE__)) return 0;
  // The record is zeroed before the query, so fields the proc does not fill read as 0. With a null
  // menu it is not touched.
  std::memset(out, 0, sizeof *out);
  WEvent e = Message(kMsgGetItem);
  e.data[0] = item;
  e.data[5] = static_cast<int32>(reinterpret_cast<intptr_t>(out));
  return MSendMessage(m, &e);
}

void MGetItemRect(Menu m, int32 item, Point out[2]) {
  if (NullMenu(m, __LINE__) || !out) return;
  // The item's place is worked out from the menu's rectangle, so an unmeasured menu is measured
  // first.
  if (DEmptyRect(&(**m).rect)) MCalcMenuSize(m);
  WEvent e = Message(kMsgItemRect);
  e.data[0] = item;
  const Rect r = (**m).rect;
  // The menu's corners go in and the item's corners come back in the same two slots. Without a
  // proc the caller gets the menu's own corners.
  e.data[1] = kx::PointToInt32(Point{r.top, r.left});
  e.data[2] = kx::PointToInt32(Point{r.bottom, r.right});
  MSendMessage(m, &e);
  out[0] = kx::Int32ToPoint(e.data[1]);
  out[1] = kx::Int32ToPoint(e.data[2]);
}

int32 MFindMnemonic(Menu m, int32 character) {
  if (NullMenu(m, __LINE__)) return 0;
  WEvent e = Message(kMsgFindMnemonic);
  e.data[4] = ToUpper(character & 0xFF);
  return MSendMessage(m, &e);
}

int32 MDisableShortcuts(Menu m) {
  if (NullMenu(m, __LINE__)) return 0;
  // Read before the message is sent, so the caller learns the earlier setting even if the proc
  // changes it.
  const int32 old = (**m).shortcutSearch;
  WEvent e = Message(kMsgShortcutsOff);
  MSendMessage(m, &e);
  return old;
}

int32 MFindShortcut(Menu m, int32 modifiers, int32 character, int32 keyCode, int32 strict, int32 *menuId,
                    int32 *item, int32 *command) {
  if (NullMenu(m, __LINE__)) return 0;
  WEvent e = Message(kMsgFindShortcut);
  e.data[3] = MShortcutModifiers(modifiers);
  // Character keys are searched in upper case, the form MParseItemSpec produces, so "s" and "S"
  // find the same item. For other keys the character is passed on as it is.
  e.data[4] = keyCode == vkAscii ? ToUpper(character & 0xFF) : character;
  e.data[5] = keyCode & 0xFFFF;
  e.data[6] = strict ? 1 : 0;
  const int32 found = MSendMessage(m, &e);
  // The message slots are copied out on a match; otherwise the outputs are set to 0, so the caller
  // need not clear them.
  if (menuId) *menuId = found ? e.data[0] : 0;
  if (item) *item = found ? e.data[1] : 0;
  if (command) *command = found ? e.data[2] : 0;
  return found;
}

void MSendMenuInit(Wind window) {
  WEvent e{};
  e.kind = weMenuInit;
  e.window = window;
  WSendEvent(&e);
}

void MSetMenuCheck(ImageID image) {
  MenuSystem &s = MSys();
  s.checkMark = image;
  if (image) {
    // Without an image, or without the hook that measures it, the mark is 15 high and 12 wide. A
    // measured rectangle is moved to the origin, so its right and bottom are the mark's width and
    // height.
    Rect r{0, 0, 15, 12};
    if (auto rect = DrawNeighbourHooks().imageRect) rect(image, &r);
    DOffsetRect(&r, -r.left, -r.top);
    s.checkRect = r;
  } else {
    s.checkRect = Rect{0, 0, 15, 12};
  }
}

void MGetScrollStrip(Menu m, Rect *out) {
  if (!out) return;
  *out = Rect{};
  if (NullMenu(m, __LINE__) || !(**m).pullDown) return;
  const Rect r = (**m).rect;
  // The strip lies along the right edge and is two wider than the system scroll bar: with a bar
  // width of 17 and a right edge at 200 it starts at 181. For a menu without the pullDown flag it
  // stays empty.
  const int32 width = MSys().vBarWidth + 1;
  *out = Rect{r.top, static_cast<int16>(r.right - width - 1), r.bottom, r.right};
}

int32 MGetItemHeight() {
  const MenuSystem &s = MSys();
  // A font height of 13 and the margin of 2 give 13 + 4 + 2 = 19. The height is that of the system
  // font, not of a menu's own font.
  return s.itemHeight + 2 * s.margin + 2;
}

// --- Texts -----------------------------------------------------------------------------------

int32 MParseItemText(ConstPStr source, PStr out) {
  out[0] = 0;
  if (!source) return 0;
  const int32 len = source[0];
  const uInt8 *s = source + 1;
  int32 n = 0;
  // Text beyond 255 characters is dropped. The "@" form can need this, since it writes two
  // brackets for one marker.
  auto put = [&](uInt8 c) {
    if (n < 255) out[++n] = c;
  };
  // A leading "__" means plain text: the rest is copied as it stands, underscores and "@"
  // included, with no mnemonic.
  if (len >= 2 && s[0] == '_' && s[1] == '_') {
    for (int32 i = 2; i < len; ++i) put(s[i]);
    out[0] = static_cast<uInt8>(n);
    return 0;
  }
  int32 mnemonic = 0;
  int32 i = 0;
  while (i < len) {
    const uInt8 c = s[i];
    // The first marker counts and later ones are copied as ordinary characters. A marker at the
    // very end has nothing to mark, so it is copied too.
    if (!mnemonic && (c == '_' || c == '@') && i + 1 < len) {
      if (c == '_') {
        mnemonic = n + 1;
        ++i;
        const int32 next = TNextCharPos(s, i, gSystemFont);
        for (int32 k = i; k < std::max(next, i + 1) && k < len; ++k) put(s[k]);
        // Moves at least one byte even if TNextCharPos does not advance, so the loop ends.
        i = std::max(next, i + 1);
      } else {
        put('(');
        mnemonic = n + 1;
        ++i;
        const int32 next = TNextCharPos(s, i, gSystemFont);
        for (int32 k = i; k < std::max(next, i + 1) && k < len; ++k) put(s[k]);
        i = std::max(next, i + 1);
        put(')');
      }
      continue;
    }
    // A multi-byte character is copied whole.
    const int32 next = std::max(TNextCharPos(s, i, gSystemFont), i + 1);
    for (int32 k = i; k < next && k < len; ++k) put(s[k]);
    i = next;
  }
  out[0] = static_cast<uInt8>(n);
  return mnemonic;
}

namespace {

// Used for key names, where code is a single key code, and for modifiers, where it is a bit to be
// combined with others.
struct NamedCode {
  const char *name;
  int32 code;
};
// Sorted by name, as the lookups search them.
const NamedCode kKeyNames[] = {
    {"vkBreak", 3},  {"vkDelete", 9}, {"vkDown", 5},     {"vkEnd", 11},       {"vkEnter", 2},  {"vkF1", 15},
    {"vkF10", 24},   {"vkF11", 25},   {"vkF12", 26},     {"vkF2", 16},        {"vkF3", 17},    {"vkF4", 18},
    {"vkF5", 19},    {"vkF6", 20},    {"vkF7", 21},      {"vkF8", 22},        {"vkF9", 23},    {"vkHome", 10},
    {"vkInsert", 8}, {"vkLeft", 6},   {"vkPageDown", 13}, {"vkPageUp", 12},   {"vkRight", 7},  {"vkUp", 4},
};
// Each code is a separate bit, so "Ctrl+Shift" adds up to 16 | 2 = 18.
const NamedCode kModifierNames[] = {{"Caps", 4}, {"Cmd", 8}, {"Ctrl", 16}, {"Mk", 32}, {"Opt", 1}, {"Shift", 2}};

// The length must match as well as the bytes, so "vkF1" does not match "vkF10". Upper and lower
// case differ, and an unknown name gives -1.
template <size_t N>
int32 Lookup(const NamedCode (&table)[N], const uInt8 *text, int32 len) {
  for (const NamedCode &e : table)
    if (static_cast<int32>(std::strlen(e.name)) == len && std::memcmp(e.name, text, len) == 0) return e.code;
  return -1;
}

void CopyPart(const uInt8 *s, int32 len, PStr out) {
  if (!out) return;
  out[0] = static_cast<uInt8>(std::min(len, 255));
  std::memcpy(out + 1, s, out[0]);
}

}  // namespace

// Splits "name:tag:keys". "Save:save:Ctrl+S" gives name "Save", tag "save", character "S", code
// vkAscii and the Ctrl modifier 16. Any output may be null, and parts that are missing come back
// empty or 0.
void MParseItemSpec(ConstPStr itemText, PStr name, PStr tag, int32 *character, int32 *keyCode, int32 *modifiers) {
  int32 ch = 0, code = 0, mods = 0;
  if (name) name[0] = 0;
  if (tag) tag[0] = 0;
  const int32 len = itemText ? itemText[0] : 0;
  const uInt8 *s = itemText ? itemText + 1 : nullptr;
  int32 colon1 = -1, colon2 = -1;
  for (int32 i = 0; i < len; ++i)
    if (s[i] == ':') {
      if (colon1 < 0) {
        colon1 = i;
      } else {
        colon2 = i;
        // The search stops at the second colon, so a later one belongs to the key and can be a
        // shortcut itself.
        break;
      }
    }
  if (colon1 < 0) {
    if (len) CopyPart(s, len, name);
  } else {
    CopyPart(s, colon1, name);
    // Without a second colon the tag runs to the end of the text.
    const int32 tagEnd = colon2 < 0 ? len : colon2;
    CopyPart(s + colon1 + 1, tagEnd - colon1 - 1, tag);
    if (colon2 >= 0 && colon2 + 1 < len) {
      const uInt8 *k = s + colon2 + 1;
      int32 klen = len - colon2 - 1;
      int32 start = 0;
      bool plusKey = false;
      // "+" is both the separator and a possible key. In "Ctrl++" the last one is cut off as the
      // key, leaving "Ctrl+" with an empty last part; in "Ctrl+" it is just a separator and no key
      // is set.
      if (k[klen - 1] == '+' && (klen == 1 || k[klen - 2] == '+')) {
        plusKey = true;  // "...+" ending: the key is "+"
        klen -= 1;
      }
      // Runs one step past the end, so the last part is handled without a closing "+".
      for (int32 i = 0; i <= klen; ++i) {
        if (i < klen && k[i] != '+') continue;
        const int32 partLen = i - start;
        const bool last = i >= klen;
        if (partLen > 0) {
          // The last part is the key: a single character, or a name such as "vkF5", which gives
          // 19. An unknown name gives 0, meaning no key. With a "+" key each remaining part is a
          // modifier.
          if (last && !plusKey) {
            if (partLen == 1) {
              ch = ToUpper(k[start]);
              code = vkAscii;
            } else {
              code = std::max<int32>(0, Lookup(kKeyNames, k + start, partLen));
            }
          } else {
            const int32 m = Lookup(kModifierNames, k + start, partLen);
            // An unknown modifier gives -1 and is ignored.
            if (m > 0) mods |= m;
          }
        }
        start = i + 1;
      }
      if (plusKey) {
        ch = '+';
        code = vkAscii;
      }
      // A character with no modifier, or with Shift alone, would be ordinary typing, so the menu
      // key is added: "S" becomes menu key and S. Named keys such as vkF5 stay as written.
      if (code == vkAscii && (mods & ~kMenuKeyShift) == 0) mods |= kMenuKeyMenu;
    }
  }
  if (character) *character = ch;
  if (keyCode) *keyCode = code;
  if (modifiers) *modifiers = mods;
}

namespace {
// Indexed by key code, so the order must agree with the codes in kKeyNames: entry 5 is "Down",
// entry 15 is "F1" and entry 26 is "F12".
const char *const kKeyTexts[] = {"",       "Clear", "Enter",    "Break", "Up",  "Down", "Left", "Right", "Insert",
                                 "Delete", "Home",  "End",      "PgUp",  "PgDn", "Help", "F1",   "F2",    "F3",
                                 "F4",     "F5",    "F6",       "F7",    "F8",  "F9",   "F10",  "F11",   "F12"};

void AppendEngineString(int32 index, const char *fallback, PStr out) {
  uInt8 text[256];
  const MenuNeighbours &hooks = MenuNeighbourHooks();
  // The hook's text is used when there is a hook and it answers nonzero; otherwise the built-in
  // English text is.
  if (!hooks.engineString || !hooks.engineString(index, text)) {
    text[0] = static_cast<uInt8>(std::strlen(fallback));
    std::memcpy(text + 1, fallback, text[0]);
  }
  PStrCat(out, text);
}
}  // namespace

// Writes the modifiers in a fixed order and then the key: Shift with code 19 reads "Shift+F5" in
// the built-in texts. Ctrl and the menu key share one text, as MShortcutModifiers treats them as
// one.
void MShortcutText(int32 character, int32 keyCode, int32 modifiers, PStr out) {
  if (!out) return;
  out[0] = 0;
  if (modifiers & (kMenuKeyCtrl | kMenuKeyMenu)) AppendEngineString(61, "Ctrl+", out);
  if (modifiers & kMenuKeyShift) AppendEngineString(63, "Shift+", out);
  if (modifiers & kMenuKeyCaps) AppendEngineString(64, "Caps+", out);
  // 26 is the last code in kKeyTexts; anything above it is shown by its character, in upper case.
  if (keyCode > 26) {
    const uInt8 c[2] = {1, static_cast<uInt8>(ToUpper(character & 0xFF))};
    PStrCat(out, c);
  } else if (keyCode > 0) {
    // The engine's key names start after string 32 in the order of the codes, so F1, code 15, is
    // string 47.
    AppendEngineString(32 + keyCode, kKeyTexts[keyCode], out);
  }
}

// --- Start and system colours -------------------------------------------------------------------

void MReadSystemColors() {
  MenuSystem &s = MSys();
  auto c = [](int index) { return kx::draw::DColorFromSystem(GetSysColor(index)); };
  s.windowFrame = c(COLOR_WINDOWFRAME);
  s.grayText = c(COLOR_GRAYTEXT);
  s.menuFace = c(COLOR_BTNFACE);
  s.boxFace = c(COLOR_BTNFACE);
  s.window = c(COLOR_WINDOW);
  s.btnHighlight = c(COLOR_BTNHIGHLIGHT);
  s.btnShadow = c(COLOR_BTNSHADOW);
  s.btnText = c(COLOR_BTNTEXT);
  s.highlight = c(COLOR_HIGHLIGHT);
  s.highlightText = c(COLOR_HIGHLIGHTTEXT);
  s.windowText = c(COLOR_WINDOWTEXT);
  s.menuText = c(COLOR_MENUTEXT);
  // The lower limits keep these sizes usable when the system reports very small ones.
  s.vBarWidth = std::max(8, GetSystemMetrics(SM_CXVSCROLL));
  s.hBarHeight = std::max(8, GetSystemMetrics(SM_CYHSCROLL));
  s.hBarWidth = std::max(6, GetSystemMetrics(SM_CXHSCROLL));
  s.vBarHeight = std::max(6, GetSystemMetrics(SM_CYVSCROLL));
  s.margin = 2;
  // With both sizes at 17 this is (17 - 4) / 3 = 4. Their lower limit of 6 makes the smallest
  // result 0, so the inset cannot become negative.
  s.thumbInset = (std::min(s.hBarWidth, s.vBarHeight) - 4) / 3;
}

// The fonts gSystemFont and gAppFont must be set up before this call, as their heights are
// measured here.
void MInitMenus() {
  MenuSystem &s = MSys();
  s.itemHeight = FontHeight(gSystemFont);
  s.markHeight = FontHeight(gAppFont);
  MReadSystemColors();
}

// Assigns a fresh record in place, so references obtained from MSys stay valid. The check mark,
// colours and metrics return to their defaults until MInitMenus and MSetMenuCheck are called
// again.
void MExitMenus() { MSys() = MenuSystem{}; }

// List menus: the items inside the record, the building and editing
// functions and the procedure's answers to the menu manager.
#include "listmenu.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "listdraw.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgrect.h"
#include "points.h"
#include "winput.h"
#include "mgrsrc.h"
#include "mgstring.h"

namespace {

constexpr int32 kMaxItemData = 256;

// Rounds up to a multiple of 4 (5 gives 8, 8 stays 8), so that the item heads that follow one
// another in the block stay aligned.
int32 Align4(int32 n) { return (n + 3) & ~3; }

// The item-offset cache: procWord holds the item number last found and
// procWord2 its offset from the start of the items (so a new title, which
// moves the items, leaves it right), so that walking to nearby items (the
// rows of one screen, one scroll step on) does not start from the first
// item each time. Any change of the items' bytes forgets it.
void ForgetCache(Menu m) {
  (**m).procWord = 0;
  (**m).procWord2 = 0;
}

int32 ItemSize(const LItem *it) { return static_cast<int32>(sizeof(LItem)) + it->varSize; }

int32 ItemOffset(Menu m, int32 item) {
  // 0 stands for no such item, which MListItem turns into a null pointer.
  if (item < 1 || item > (**m).count) return 0;
  uInt8 *base = reinterpret_cast<uInt8 *>(*m);
  int32 n = 1, off = MenuDataOffset(m);
  // Items vary in length and can be walked forwards only, so the cache helps when it is at or
  // before the wanted item. With item 10 cached, item 12 takes two steps, while item 9 starts
  // again from the first.
  if ((**m).procWord >= 1 && (**m).procWord <= item) {
    n = (**m).procWord;
    off += (**m).procWord2;
  }
  for (; n < item; ++n) off += ItemSize(reinterpret_cast<LItem *>(base + off));
  (**m).procWord = item;
  (**m).procWord2 = off - MenuDataOffset(m);
  return off;
}

// The items end where the handle ends, so the handle must be kept at its exact size with no spare
// bytes.
int32 EndOffset(Menu m) { return AZGetHandleSize(reinterpret_cast<UHandle>(m)); }

// After the head come four bytes, the text and the tag as Pascal strings, padding to a multiple of
// 4, and then the data. BuildItem writes this layout, and these accessors must match it.
const uInt8 *TextOf(const LItem *it) { return reinterpret_cast<const uInt8 *>(it + 1) + 4; }
const uInt8 *TagOf(const LItem *it) {
  const uInt8 *t = TextOf(it);
  return t + 1 + t[0];
}
// A text of 4 characters with an empty tag takes 4 + 1 + 4 + 1 + 0 = 10 bytes, rounded up to 12.
int32 StringsSize(const LItem *it) { return Align4(4 + 1 + TextOf(it)[0] + 1 + TagOf(it)[0]); }
const uInt8 *DataOf(const LItem *it) { return reinterpret_cast<const uInt8 *>(it + 1) + StringsSize(it); }
// The stored data was padded to a multiple of 4, so 5 bytes of data are reported as 8.
int32 DataSizeOf(const LItem *it) { return it->varSize - StringsSize(it); }

// A separator is recognised by its text, exactly one hyphen, and not by a flag. Changing an item's
// text to or from a hyphen therefore changes its kind.
bool IsSeparator(const LItem *it) { return TextOf(it)[0] == 1 && TextOf(it)[1] == '-'; }

bool CheckMenu(Menu m, int line) {
  if (m && *m) return true;
  DBAssert(__FILE__, line, "null menu");
  return false;
}

bool CheckItem(Menu m, int32 item, int line) {
  if (!CheckMenu(m, line)) return false;
  if (item >= 1 && item <= (**m).count) return true;
  DBAssert(__FILE__, line, "item out of range");
  return false;
}

// The bytes of a new item: head, strings and data.
std::vector<uInt8> BuildItem(const LItem &head, ConstPStr text, ConstPStr tag, const void *data, int32 size) {
  const int32 textLen = text ? text[0] : 0, tagLen = tag ? tag[0] : 0;
  const int32 strings = Align4(4 + 1 + textLen + 1 + tagLen);
  const int32 var = strings + Align4(size);
  // Zero filling gives the padding after the strings and the data a defined value.
  std::vector<uInt8> bytes(sizeof(LItem) + var, 0);
  LItem h = head;
  // Two strings of 255 take 516 bytes and the data at most 256, so the size stays far below the 16
  // bit limit.
  h.varSize = static_cast<int16>(var);
  // MFindTagItem compares this hash before the tag itself, so both places must hash in the same
  // way.
  h.tagHash = tag && tagLen ? PStrHash(tag, true) : 0;
  std::memcpy(bytes.data(), &h, sizeof h);
  uInt8 *p = bytes.data() + sizeof(LItem);
  const int32 two = 2;
  std::memcpy(p, &two, 4);
  p[4] = static_cast<uInt8>(textLen);
  if (textLen) std::memcpy(p + 5, text + 1, textLen);
  p[5 + textLen] = static_cast<uInt8>(tagLen);
  if (tagLen) std::memcpy(p + 6 + textLen, tag + 1, tagLen);
  if (size > 0 && data) std::memcpy(p + strings, data, size);
  return bytes;
}

// Replaces item `item` (0: none, insert) by `bytes`, inserting before the
// byte offset `at` when item is 0. 2 with the menu unchanged when it cannot grow.
MgErr PutItemBytes(Menu m, int32 item, int32 at, const std::vector<uInt8> &bytes) {
  UHandle h = reinterpret_cast<UHandle>(m);
  const int32 size = AZGetHandleSize(h);
  int32 oldLen = 0;
  if (item) {
    at = ItemOffset(m, item);
    oldLen = ItemSize(reinterpret_cast<LItem *>(reinterpret_cast<uInt8 *>(*m) + at));
  }
  const int32 newLen = static_cast<int32>(bytes.size());
  const int32 newSize = size - oldLen + newLen;
  // The block grows before the tail is moved and shrinks after it, because the tail would
  // otherwise be written past the end or cut off.
  if (newSize > size)
    if (AZSetHandleSize(h, newSize)) return mFullErr;
  // Resizing can move the block, so the base address is taken again here.
  uInt8 *base = reinterpret_cast<uInt8 *>(*m);
  std::memmove(base + at + newLen, base + at + oldLen, size - at - oldLen);
  std::memcpy(base + at, bytes.data(), newLen);
  if (newSize < size) AZSetHandleSize(h, newSize);
  // The cached offset may lie behind the changed bytes. The item count is left to the caller,
  // since a replacement does not alter it.
  ForgetCache(m);
  return mgNoErr;
}

void RemoveItemBytes(Menu m, int32 item) {
  UHandle h = reinterpret_cast<UHandle>(m);
  const int32 size = AZGetHandleSize(h);
  const int32 at = ItemOffset(m, item);
  uInt8 *base = reinterpret_cast<uInt8 *>(*m);
  const int32 len = ItemSize(reinterpret_cast<LItem *>(base + at));
  // Closes the gap before the block shrinks. Group numbers of the neighbours are not adjusted, so
  // items of a group are removed together.
  std::memmove(base + at, base + at + len, size - at - len);
  AZSetHandleSize(h, size - len);
  ForgetCache(m);
  --(**m).count;
}

void SetMnemonic(Menu m, LItem *it, const uInt8 *text, int32 pos) {
  it->mnemonic = 0;
  it->mnemonicOffset = 0;
  it->underline = 0;
  // Position 0 means the text has no mnemonic; the fields were cleared above, so an old underline
  // does not remain.
  if (pos < 1 || pos > text[0]) return;
  const FontID font = (**m).font;
  it->mnemonic = static_cast<uInt8>(ToUpper(text[pos]));
  // The width of the text before the letter. For position 1 no characters are measured and the
  // offset is 0.
  it->mnemonicOffset = static_cast<int16>(TTextWidth(text + 1, pos - 1, font));
  it->underline = static_cast<uInt8>(std::max<int32>(0, TTextWidth(text + pos, 1, font) - 1));
}

// The group's first item for any member (the item itself outside groups).
int32 GroupFirst(Menu m, int32 item) {
  const LItem *it = MListItem(m, item);
  // A group's head holds the group's size and the members after it hold minus their distance from
  // the head, so adding the negative value leads back to the head.
  if (it && it->group < 0) return item + it->group;
  return item;
}

// The last item of the group that `item` belongs to (the item itself
// outside groups).
int32 GroupLast(Menu m, int32 item) {
  const int32 first = GroupFirst(m, item);
  const LItem *it = MListItem(m, first);
  // Limited to the item count in case the recorded size reaches past the end of the menu.
  if (it && it->group > 0) return std::min((**m).count, first + it->group - 1);
  return item;
}

MgErr InsertBuilt(Menu m, int32 after, const LItem &head, ConstPStr text, ConstPStr tag, const void *data,
                  int32 size, int32 mnemonicPos) {
  if (after == -1) after = (**m).count;
  if (after < 0 || after > (**m).count) {
    DBAssert(__FILE__, __LINE__, "MInsertItem: bad position");
    return mgArgErr;
  }
  // Inserting after any member of a group inserts after the whole group.
  if (after >= 1) after = GroupLast(m, after);
  // ItemOffset gives 0 for an item past the last one, so appending uses the end of the block.
  const int32 at = after == (**m).count ? EndOffset(m) : ItemOffset(m, after + 1);
  std::vector<uInt8> bytes = BuildItem(head, text, tag, data, size);
  if (MgErr err = PutItemBytes(m, 0, at, bytes)) return err;
  // The count goes up before the look-up, because MListItem refuses numbers above it.
  ++(**m).count;
  LItem *it = MListItem(m, after + 1);
  SetMnemonic(m, it, TextOf(it), mnemonicPos);
  MResetMenuSize(m);
  return mgNoErr;
}

// Rebuilds an item with new strings or data (null keeps them), keeping the rest.
MgErr ReplaceItem(Menu m, int32 item, ConstPStr text, ConstPStr tag, const void *data, int32 size, bool newData,
                  int32 mnemonicPos, bool keepMnemonic) {
  const LItem *it = MListItem(m, item);
  LItem head = *it;
  // The old strings and data are copied out because they lie in the block that is about to be
  // resized.
  uInt8 oldText[256], oldTag[256];
  PStrCpy(oldText, TextOf(it));
  PStrCpy(oldTag, TagOf(it));
  std::vector<uInt8> oldData(DataOf(it), DataOf(it) + DataSizeOf(it));
  std::vector<uInt8> bytes = BuildItem(head, text ? text : oldText, tag ? tag : oldTag,
                                       newData ? data : oldData.data(),
                                       newData ? size : static_cast<int32>(oldData.size()));
  if (MgErr err = PutItemBytes(m, item, 0, bytes)) return err;
  // The copied head already carries the old mnemonic fields, so they are right as long as the text
  // is unchanged.
  if (!keepMnemonic) {
    LItem *n = MListItem(m, item);
    SetMnemonic(m, n, TextOf(n), mnemonicPos);
  }
  MResetMenuSize(m);
  return mgNoErr;
}

int32 RowHeight(Menu m) { return (**m).itemHeight + 2; }

}  // namespace

LItem *MListItem(Menu m, int32 item) {
  if (!m || !*m) return nullptr;
  // The pointer leads into the menu's handle and holds until the handle is resized or moved. Look
  // the item up again after inserting, deleting or changing items.
  const int32 off = ItemOffset(m, item);
  if (!off) return nullptr;
  return reinterpret_cast<LItem *>(reinterpret_cast<uInt8 *>(*m) + off);
}

const uInt8 *MListItemText(const LItem *it) { return TextOf(it); }
bool MListItemIsSeparator(const LItem *it) { return IsSeparator(it); }

// --- Building ---------------------------------------------------------------------------------

MgErr MNewListMenu(Menu *out, ConstPStr title, int32 menuId) { return MNewMenu(out, title, menuId, ListMenuProc, 0); }

MgErr MInsertItem(Menu m, ConstPStr text, ConstPStr tag, int32 checked, const void *data, int32 dataSize,
                  int32 after, int32 command) {
  if (!CheckMenu(m, __LINE__)) return mgArgErr;
  if (dataSize < 0 || dataSize > kMaxItemData) {
    DBAssert(__FILE__, __LINE__, "MInsertItem: data size above 256");
    return mgArgErr;
  }
  uInt8 shown[256];
  // The parser writes the text to be shown and returns the place of the mnemonic in it, which
  // InsertBuilt hands to SetMnemonic.
  const int32 pos = MParseItemText(text, shown);
  LItem head{};
  head.command = command;
  head.enabled = 1;
  head.checked = checked ? 1 : 0;
  return InsertBuilt(m, after, head, shown, tag, data, dataSize, pos);
}

MgErr MInsertSeparator(Menu m, ConstPStr tag, int32 after, int32 command) {
  if (!CheckMenu(m, __LINE__)) return mgArgErr;
  static const uInt8 kDash[] = {1, '-'};
  LItem head{};
  head.command = command;
  // Being disabled keeps a separator out of clicks, which test just the enabled field.
  head.enabled = 0;
  return InsertBuilt(m, after, head, kDash, tag, nullptr, 0, 0);
}

MgErr MInsertSortedItem(Menu m, ConstPStr text, ConstPStr tag, int32 checked, const void *data, int32 dataSize,
                        int32 first, int32 command, int32 count, int32 descending, int32 *position) {
  if (!CheckMenu(m, __LINE__)) return mgArgErr;
  if (first == -1) first = (**m).count;
  auto key = [](ConstPStr s, uInt8 *out) {
    // A leading double underscore marks a literal text and is dropped, so that it does not affect
    // the sort order.
    if (s && s[0] >= 2 && s[1] == '_' && s[2] == '_') {
      out[0] = static_cast<uInt8>(s[0] - 2);
      std::memcpy(out + 1, s + 3, out[0]);
    } else {
      PStrCpy(out, s ? s : reinterpret_cast<ConstPStr>("\0"));
    }
  };
  uInt8 mine[256];
  key(text, mine);
  uInt8 plain[256];
  // The items in the menu hold their parsed text, so the new text is compared in parsed form too,
  // while the unparsed one is inserted.
  MParseItemText(mine, plain);
  int32 i = 0;
  // The items after `first`, `count` of them, must already be sorted. Inserting Banana among Apple
  // and Cherry stops at Cherry with i 1; a text equal to an existing one goes before it.
  for (; i < count && first + i + 1 <= (**m).count; ++i) {
    uInt8 other[256];
    key(TextOf(MListItem(m, first + i + 1)), other);
    const int32 c = PStrCmp(other, plain);
    if (descending ? c <= 0 : c >= 0) break;
  }
  const MgErr err = MInsertItem(m, text, tag, checked, data, dataSize, first + i, command);
  if (position) *position = err ? 0 : first + i + 1;
  return err;
}

MgErr MAddItemStrings(ResFileRefNum rfn, int32 strId, Menu m, int32 first, int32 count) {
  if (!CheckMenu(m, __LINE__)) return mgArgErr;
  // A negative count reads strings until one is missing; with a given count a missing string is an
  // error. Items added before an error stay in the menu.
  for (int32 n = first; count < 0 || n < first + count; ++n) {
    uInt8 itemText[256];
    if (RGetIndString(rfn, itemText, strId, n) != mgNoErr) {
      if (count < 0) break;
      return mgArgErr;
    }
    uInt8 name[256], tag[256];
    int32 ch = 0, code = 0, mods = 0;
    MParseItemSpec(itemText, name, tag, &ch, &code, &mods);
    MgErr err = (name[0] == 1 && name[1] == '-') ? MInsertSeparator(m, tag, -1, 0)
                                                 : MInsertItem(m, name, tag, 0, nullptr, 0, -1, 0);
    if (err) return err;
    // The item was appended, so its number is the current count.
    if (code) MSetItemKey(m, (**m).count, ch, code, mods);
  }
  MCalcMenuSize(m);
  return mgNoErr;
}

MgErr MGetListMenu(ResFileRefNum rfn, int32 strId, int32 menuId, Menu *out) {
  if (!out) return mgArgErr;
  *out = nullptr;
  uInt8 title[256];
  // String 1 is the title and the items start at string 2. If an item fails, the half-built menu
  // is disposed of and the caller's pointer stays null.
  if (MgErr err = RGetIndString(rfn, title, strId, 1)) return err;
  Menu m = nullptr;
  if (MgErr err = MNewListMenu(&m, title, menuId)) return err;
  if (MgErr err = MAddItemStrings(rfn, strId, m, 2, -1)) {
    MDisposeMenu(m);
    return err;
  }
  *out = m;
  return mgNoErr;
}

MgErr MChangeLItem(Menu m, int32 item, ConstPStr text, ConstPStr tag) {
  if (!CheckItem(m, item, __LINE__)) return mgArgErr;
  if (text) {
    uInt8 shown[256];
    const int32 pos = MParseItemText(text, shown);
    return ReplaceItem(m, item, shown, tag, nullptr, 0, false, pos, false);
  }
  // Without a new text the old mnemonic is kept; a new text has its mnemonic measured afresh.
  return ReplaceItem(m, item, nullptr, tag, nullptr, 0, false, 0, true);
}

MgErr MChangeLItemData(Menu m, int32 item, const void *data, int32 size) {
  if (!CheckItem(m, item, __LINE__)) return mgArgErr;
  if (size < 0 || size > kMaxItemData) {
    DBAssert(__FILE__, __LINE__, "MChangeLItemData: data size above 256");
    return mgArgErr;
  }
  return ReplaceItem(m, item, nullptr, nullptr, data, size, true, 0, true);
}

void MSetItemSubmenu(Menu m, int32 item, Menu submenu) {
  if (!CheckItem(m, item, __LINE__)) return;
  MListItem(m, item)->submenu = submenu;
  // A submenu arrow takes room in the shortcut column, so the width has to be calculated again.
  MResetMenuSize(m);
}

void MSetItemMark(Menu m, int32 item, ImageID image) {
  if (!CheckItem(m, item, __LINE__)) return;
  LItem *it = MListItem(m, item);
  it->markImage = image;
  // The size is not reset here, because CalcSize reserves the check column whether or not items
  // are checked.
  it->checked = image ? 1 : 0;
}

int32 MFindCmdItem(Menu m, int32 command) {
  if (!CheckMenu(m, __LINE__)) return 0;
  // The first match wins, and searching for 0 finds the first item without a command.
  for (int32 i = 1; i <= (**m).count; ++i)
    if (MListItem(m, i)->command == command) return i;
  return 0;
}

int32 MFindTagItem(Menu m, ConstPStr tag, Menu *found, int32 *item, int32 searchSubmenus) {
  if (!CheckMenu(m, __LINE__) || !tag) return 0;
  const uInt32 hash = PStrHash(tag, true);
  for (int32 i = 1; i <= (**m).count; ++i) {
    const LItem *it = MListItem(m, i);
    // The hash rules out most items cheaply and the comparison, which ignores case, decides. The
    // submenu of an item is searched before the next item, and the outputs are written on success
    // alone.
    if (it->tagHash == hash && PStrCaseCmp(TagOf(it), tag) == 0) {
      if (found) *found = m;
      if (item) *item = i;
      return 1;
    }
    if (searchSubmenus && it->submenu && MIsListMenu(it->submenu) &&
        MFindTagItem(it->submenu, tag, found, item, 1))
      return 1;
  }
  return 0;
}

void MGetItemTag(Menu m, int32 item, PStr out) {
  if (!out) return;
  out[0] = 0;
  if (!CheckItem(m, item, __LINE__)) return;
  PStrCpy(out, TagOf(MListItem(m, item)));
}

int32 MIsListMenu(Menu m) {
  if (!CheckMenu(m, __LINE__)) return 0;
  return (**m).proc == ListMenuProc;
}

Menu MGetWindowListMenu(Wind w) {
  // The window's reference value is read as a menu only when the window runs the list menu
  // procedure; in another window it could mean something else.
  if (!w || WGetEventProc(w) != MenuEventProc(ListMenuProc)) return nullptr;
  return reinterpret_cast<Menu>(static_cast<intptr_t>(WGetRefCon(w)));
}

// --- Groups ----------------------------------------------------------------------------------

void MMakeGroup(Menu m, int32 first, int32 count, ConstPStr tag) {
  if (!CheckItem(m, first, __LINE__)) return;
  if (tag) ReplaceItem(m, first, nullptr, tag, nullptr, 0, false, 0, true);
  const int32 n = std::min(count, (**m).count - first + 1);
  if (n < 1) return;
  // Three items starting at item 4 get the values 3, -1 and -2.
  MListItem(m, first)->group = n;
  for (int32 k = 1; k < n; ++k) MListItem(m, first + k)->group = -k;
}

void MUngroup(Menu m, int32 item) {
  if (!CheckItem(m, item, __LINE__)) return;
  // Both ends are found before the loop, since clearing the head's size would lose the end of the
  // group.
  const int32 first = GroupFirst(m, item), last = GroupLast(m, item);
  for (int32 i = first; i <= last; ++i) MListItem(m, i)->group = 0;
}

int32 MGroupSize(Menu m, int32 item) {
  if (!CheckItem(m, item, __LINE__)) return 0;
  const LItem *it = MListItem(m, item);
  return it->group > 0 ? it->group : 0;
}

void MDeleteGroup(Menu m, int32 item) {
  if (!CheckItem(m, item, __LINE__)) return;
  const int32 first = GroupFirst(m, item), last = GroupLast(m, item);
  // Removing from the end keeps the numbers of the items still to be removed. Outside a group both
  // ends are the item itself.
  for (int32 i = last; i >= first; --i) RemoveItemBytes(m, i);
  MResetMenuSize(m);
}

int32 MCountEntries(Menu m) {
  if (!CheckMenu(m, __LINE__)) return 0;
  int32 n = 0;
  for (int32 i = 1; i <= (**m).count; ++i)
    if (MListItem(m, i)->group >= 0) ++n;
  return n;
}

// --- The procedure's answers ----------------------------------------------------------------------

namespace {

// The width of an item's shortcut column (0 when none), 10 added when not 0.
int32 ShortcutColumn(Menu m, const LItem *it) {
  const FontID font = (**m).font;
  int32 w = 0;
  if (it->submenu) {
    w = TTextWidth(reinterpret_cast<const uInt8 *>(">"), 1, font);
  } else if (it->vkCode) {
    uInt8 text[256];
    MShortcutText(it->vkCode > 26 ? 'W' : it->character, it->vkCode, it->modifiers, text);
    // A shortcut column is at least as wide as two W's, which keeps short shortcuts from making a
    // very narrow column.
    w = std::max(TTextWidth(text + 1, text[0], font), TTextWidth(reinterpret_cast<const uInt8 *>("WW"), 2, font));
  }
  return w ? w + 10 : 0;
}

void CalcSize(Menu m) {
  const FontID font = (**m).font;
  int32 widest = 0;
  for (int32 i = 1; i <= (**m).count; ++i) {
    LItem *it = MListItem(m, i);
    const int32 column = ShortcutColumn(m, it);
    // Looked up again after the text measuring, in case the menu's block has moved.
    it = MListItem(m, i);
    it->shortcutWidth = static_cast<int16>(column);
    const uInt8 *t = TextOf(it);
    widest = std::max(widest, TTextWidth(t + 1, t[0], font) + column);
  }
  const MenuSystem &s = MSys();
  // The check column is included even when no item is checked. With a widest text of 90 and a
  // check width of 12 this gives 118.
  int32 width = widest + RectWidth(&s.checkRect) + 16;
  const bool scrolls = (**m).pullDown && (**m).rows > 0 && (**m).rows < (**m).count;
  if (scrolls) width += s.vBarWidth;
  width = std::max({width, (**m).fixedWidth, (**m).minWidth});
  // The height covers the whole list, even when fewer rows will be shown; MPlaceMenu cuts it to
  // the rows that fit.
  const int32 height = (**m).count * RowHeight(m) + 4;
  (**m).rect = Rect{0, 0, static_cast<int16>(height), static_cast<int16>(width)};
}

int32 FindShortcut(WEvent *e, Menu m) {
  const int32 strict = e->data[6];
  if (!(**m).shortcutSearch && !strict) return 0;
  const int32 mods = MShortcutModifiers(e->data[3]), ch = e->data[4], code = e->data[5] & 0xFFFF;
  for (int32 i = 1; i <= (**m).count; ++i) {
    const LItem *it = MListItem(m, i);
    // The character matters for vkAscii; for other key codes the code and the modifiers are
    // enough.
    if (it->vkCode && it->vkCode == code && it->modifiers == mods &&
        (code != vkAscii || it->character == ch)) {
      // In a strict search a disabled item still ends the search, but with zeros as the answer, so
      // its key is not matched by a later item.
      const bool off = strict && !it->enabled;
      e->data[0] = off ? 0 : (**m).menuId;
      e->data[1] = off ? 0 : i;
      e->data[2] = off ? 0 : it->command;
      return 1;
    }
    Menu sub = it->submenu;
    if (sub && (!strict || it->enabled)) {
      // The submenu gets a copy, so a search that fails there leaves the event unchanged for the
      // next item.
      WEvent copy = *e;
      if (MSendMessage(sub, &copy)) {
        std::memcpy(e->data, copy.data, sizeof e->data);
        return 1;
      }
    }
  }
  return 0;
}

int32 GetItem(WEvent *e, Menu m) {
  const int32 item = e->data[0];
  if (item < 1 || item > (**m).count) return 0;
  const LItem *it = MListItem(m, item);
  if (e->data[1]) PStrCpy(reinterpret_cast<PStr>(static_cast<intptr_t>(e->data[1])), TextOf(it));
  const int32 size = DataSizeOf(it);
  if (e->data[3]) {
    // Copies no more than the caller's size or the stored size and returns the number of bytes
    // copied. Without a buffer the stored size is returned, so a caller can ask for it first.
    const int32 n = std::clamp(e->data[2], 0, size);
    std::memcpy(reinterpret_cast<void *>(static_cast<intptr_t>(e->data[3])), DataOf(it), n);
    e->data[2] = n;
  } else {
    e->data[2] = size;
  }
  e->data[4] = it->command;
  if (e->data[5]) {
    auto *info = reinterpret_cast<MenuItemInfo *>(static_cast<intptr_t>(e->data[5]));
    info->enabled = it->enabled;
    info->checked = it->checked;
    info->submenu = it->submenu;
    info->command = it->command;
    info->character = it->character;
    info->modifiers = it->modifiers;
    info->keyCode = it->vkCode;
  }
  return 1;
}

}  // namespace

int32 ListMenuProc(WEvent *e, Menu m) {
  if (!m || !*m) return 0;
  // Window events arrive with the menu's window: the record follows it for
  // the time of the call.
  const Wind savedWindow = (**m).window;
  if (e->kind > 0 && e->window) (**m).window = e->window;
  int32 result = 0;
  auto item = [&](int32 i) { return i >= 1 && i <= (**m).count ? MListItem(m, i) : nullptr; };
  switch (e->kind) {
    case kMsgDeleteAll: {
      // Cutting the block at the start of the items drops them together and keeps the record and
      // its title.
      AZSetHandleSize(reinterpret_cast<UHandle>(m), MenuDataOffset(m));
      (**m).count = 0;
      ForgetCache(m);
      MResetMenuSize(m);
      break;
    }
    case kMsgCalcSize:
      CalcSize(m);
      break;
    case kMsgDisable:
    case kMsgEnable:
      if (LItem *it = item(e->data[1])) it->enabled = e->kind == kMsgEnable;
      break;
    case kMsgCheck:
      if (LItem *it = item(e->data[1])) {
        it->checked = static_cast<uInt8>(e->data[3] & 0xFF);
        // Clearing the image makes a checked item show the system check mark.
        it->markImage = 0;
      }
      break;
    case kMsgSetKey:
      if (LItem *it = item(e->data[1])) {
        it->character = e->data[4];
        it->vkCode = static_cast<int16>(e->data[5] & 0xFFFF);
        it->modifiers = e->data[3];
        MResetMenuSize(m);
      }
      break;
    case kMsgFindShortcut:
      result = FindShortcut(e, m);
      break;
    case kMsgDeleteItem:
      if (const LItem *it = item(e->data[1])) {
        // Deleting one member deletes its whole group, which keeps the distances stored in a group
        // from pointing at the wrong head.
        if (it->group != 0)
          MDeleteGroup(m, e->data[1]);
        else
          RemoveItemBytes(m, e->data[1]);
      }
      break;
    case kMsgFindMnemonic:
      for (int32 i = 1; i <= (**m).count; ++i) {
        const LItem *it = MListItem(m, i);
        if (it->mnemonic && it->mnemonic == e->data[4]) {
          // The first item with the letter ends the search. If it is disabled the answer is found
          // with item 0, which KeyNav treats as no match.
          e->data[1] = it->enabled ? i : 0;
          e->data[0] = it->enabled ? (**m).menuId : 0;
          result = 1;
          break;
        }
      }
      break;
    case kMsgGetItem:
      result = GetItem(e, m);
      break;
    case kMsgShortcutsOff:
      (**m).shortcutSearch = 0;
      break;
    case kMsgShortcutsOn:
      (**m).shortcutSearch = 1;
      break;
    case kMsgSubmenuOffset:
      e->data[6] = 0;
      e->data[5] &= 0xFFFF;
      break;
    case kMsgSetCmd:
      if (LItem *it = item(e->data[1])) it->command = e->data[2];
      break;
    case kMsgItemRect: {
      const int32 i = e->data[0];
      if (i >= 1 && i <= (**m).count) {
        const Point tl = kx::Int32ToPoint(e->data[1]), br = kx::Int32ToPoint(e->data[2]);
        // The corners of the menu come in and those of the item go back. With a top of 0 and 16
        // pixel rows, item 3 gets 34 to 50.
        const int32 top = tl.v + (i - 1) * RowHeight(m) + 2;
        e->data[1] = kx::PointToInt32(Point{static_cast<int16>(top), tl.h});
        e->data[2] = kx::PointToInt32(Point{static_cast<int16>(top + RowHeight(m)), br.h});
      }
      break;
    }
    default:
      result = ListMenuEvent(e, m);
      break;
  }
  // A close request is left out because ListMenuEvent has cleared the window there; restoring the
  // old value would bring back a destroyed window.
  if (e->kind > 0 && e->kind != weCloseRequest) (**m).window = savedWindow;
  return result;
}

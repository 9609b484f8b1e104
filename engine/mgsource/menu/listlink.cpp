// List menus: items that stand for items of other menus, copying items
// between menus, and the scroll bar of a pull-down menu too tall to show.
#include <algorithm>
#include <cstring>
#include <vector>

#include "listdraw.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgrect.h"
#include "mgstring.h"
#include "points.h"
#include "sbar.h"
#include "winput.h"
#include "wport.h"

namespace {

bool CheckItem(Menu m, int32 item, int line) {
  if (m && *m && item >= 1 && item <= (**m).count) return true;
  // The caller passes its own line number, so the assertion points at the public function that got
  // the bad item.
  DBAssert(__FILE__, line, "item out of range");
  return false;
}

// The item's text with its mnemonic marker put back, so that inserting it
// again gives the same mnemonic.
void TextWithMarker(Menu m, int32 item, PStr out) {
  const LItem *it = MListItem(m, item);
  const uInt8 *t = MListItemText(it);
  out[0] = 0;
  int32 n = 0;
  bool placed = !it->mnemonic;
  if (!placed && t[0] >= 2 && t[1] == '_' && t[2] == '_') placed = true;
  // The text \"a_b\" without a mnemonic becomes \"__a_b\"; with mnemonic F, \"Find\" becomes
  // \"_Find\".
  if (it->mnemonic == 0 && t[0] >= 1 && (std::memchr(t + 1, '_', t[0]) || std::memchr(t + 1, '@', t[0]))) {
    // A text that holds marker characters of its own keeps them literal.
    out[++n] = '_';
    out[++n] = '_';
  }
  // One turn can add two bytes, so stopping at 254 keeps the length within the 255 that a Pascal
  // string can hold. Longer texts are cut.
  for (int32 i = 1; i <= t[0] && n < 254; ++i) {
    if (!placed && ToUpper(t[i]) == it->mnemonic) {
      out[++n] = '_';
      placed = true;
    }
    out[++n] = t[i];
  }
  out[0] = static_cast<uInt8>(n);
}

}  // namespace

void MCopyItemLook(Menu dst, int32 item, Menu src, int32 srcItem) {
  if (!CheckItem(dst, item, __LINE__) || !CheckItem(src, srcItem, __LINE__)) return;
  uInt8 text[256];
  TextWithMarker(src, srcItem, text);
  // Changing the text can fail for lack of memory, and then none of the other fields is copied.
  if (MChangeLItem(dst, item, text, nullptr)) return;
  // Copied by value and after the text change, since the change can move the items when both
  // belong to one menu. Command, tag, data, submenu and group of the target stay as they are.
  const LItem s = *MListItem(src, srcItem);
  LItem *d = MListItem(dst, item);
  d->checked = s.checked;
  d->markImage = s.markImage;
  d->character = s.character;
  d->modifiers = s.modifiers;
  d->vkCode = s.vkCode;
  d->enabled = s.enabled;
  MResetMenuSize(dst);
}

int32 MLinkItem(Menu m, int32 item, Menu src, int32 srcItem, int32 copyLook) {
  if (!CheckItem(m, item, __LINE__) || !CheckItem(src, srcItem, __LINE__)) return 0;
  uInt8 tag[256];
  MGetItemTag(src, srcItem, tag);
  const int32 command = MListItem(src, srcItem)->command;
  // Without a command or a tag there is nothing to find the item by again.
  if (command == 0 && tag[0] == 0) return 0;
  if (copyLook) MCopyItemLook(m, item, src, srcItem);
  LItem *it = MListItem(m, item);
  // Just the menu and the command are stored, not the item number, so the link survives items
  // being inserted or removed in the source. The source menu has to stay alive while the link is
  // in use.
  it->linked = src;
  it->linkedCommand = command;
  return 1;
}

int32 MGetLinkedItem(Menu m, int32 item, Menu *outMenu, int32 *outItem) {
  if (outMenu) *outMenu = nullptr;
  if (outItem) *outItem = 0;
  if (!CheckItem(m, item, __LINE__)) return 0;
  const LItem *it = MListItem(m, item);
  int32 first = item, offset = 0;
  // The link sits on the first item of a group. If item 6 has group -2, the head is item 4 and the
  // offset 2, so a head found at 9 in the linked menu gives item 11.
  if (it->group < 0) {
    first = item + it->group;
    offset = -it->group;
  }
  const LItem *head = MListItem(m, first);
  Menu linked = head->linked;
  if (!linked || !*linked) return 0;
  int32 found = 0;
  if (head->linkedCommand) {
    found = MFindCmdItem(linked, head->linkedCommand);
  } else {
    uInt8 tag[256];
    // Without a command the search uses the tag of the linking item itself, so it has to carry the
    // same tag as the item it stands for. Submenus are not searched.
    MGetItemTag(m, first, tag);
    Menu in = nullptr;
    if (tag[0] && !MFindTagItem(linked, tag, &in, &found, 0)) found = 0;
  }
  // The offset can run past the end when the linked menu has fewer items, which counts as not
  // found.
  if (!found || found + offset > (**linked).count) return 0;
  if (outMenu) *outMenu = linked;
  if (outItem) *outItem = found + offset;
  return 1;
}

MgErr MCopyMenuItems(Menu dst, ConstPStr tag, int32 after, int32 withGroup, Menu src, int32 first, int32 count) {
  if (!dst || !*dst || !src || !*src) {
    DBAssert(__FILE__, __LINE__, "null menu");
    return mgArgErr;
  }
  if (first < 1 || first > (**src).count) return 1;
  count = std::min(count, (**src).count - first + 1);
  if (count <= 0) return 1;
  if (after == -1) after = (**dst).count;
  std::vector<int32> made;
  int32 at = after;
  for (int32 i = 0; i < count; ++i) {
    uInt8 text[256], itemTag[256];
    TextWithMarker(src, first + i, text);
    MGetItemTag(src, first + i, itemTag);
    const bool separator = MListItemIsSeparator(MListItem(src, first + i));
    // A copy, because inserting into the target resizes its handle, and that may be the source
    // menu as well.
    const LItem s = *MListItem(src, first + i);
    // As large as the data limit of MInsertItem, so an item's data fits whole.
    char data[256];
    const int32 size = MGetItemData(src, first + i, data, sizeof data);
    MgErr err = separator ? MInsertSeparator(dst, itemTag, at, s.command)
                                         : MInsertItem(dst, text, itemTag, s.checked, data, size, at, s.command);
    if (err) {
      // Everything inserted so far goes again.
      for (auto it = made.rbegin(); it != made.rend(); ++it) MDeleteItem(dst, *it);
      return err;
    }
    ++at;
    made.push_back(at);
    // These fields are not parameters of the insert functions and are set afterwards. Submenus are
    // shared with the source item, not duplicated.
    LItem *d = MListItem(dst, at);
    d->submenu = s.submenu;
    d->markImage = s.markImage;
    d->character = s.character;
    d->modifiers = s.modifiers;
    d->vkCode = s.vkCode;
    d->enabled = s.enabled;
  }
  if (tag || withGroup) MMakeGroup(dst, after + 1, count, tag);
  MResetMenuSize(dst);
  return mgNoErr;
}

bool MScrollListMenu(Menu m, const WEvent *event) {
  // False tells the caller that the menu is not scrolled or that the event missed the bar.
  if (!m || !*m || !event || (**m).rows <= 0 || (**m).rows >= (**m).count) return false;
  const Rect r = (**m).rect;
  const Rect bar{static_cast<int16>(r.top + 2), static_cast<int16>(r.right - 2 - MSys().vBarWidth),
                 static_cast<int16>(r.bottom - 2), static_cast<int16>(r.right - 2)};
  Point pt = kx::Int32ToPoint(event->data[0]);
  const int32 rows = (**m).rows, count = (**m).count;
  const int32 first = (**m).firstVisible;
  const int32 step = TrackSBarEvent(&bar, pt, event->kind, first - 1, rows, count, nullptr, nullptr, 1);
  int32 next = first;
  // 2 and 3 move by one item, 6 and 7 by a page less one row. A value with the top bit set carries
  // a zero-based position in its low 30 bits, so 0x80000004 makes item 5 the first.
  if (step == 2) next = first - 1;
  else if (step == 3) next = first + 1;
  else if (step == 6) next = first - std::max(1, rows - 1);
  else if (step == 7) next = first + std::max(1, rows - 1);
  else if (step & static_cast<int32>(0x80000000u)) next = (step & 0x3FFFFFFF) + 1;
  next = std::clamp(next, 1, std::max(1, count - rows + 1));
  // The menu is redrawn when the position has changed, so holding a button at the end of the list
  // causes no drawing.
  if (next != first) {
    (**m).firstVisible = next;
    if (Wind w = (**m).window) {
      Wind saved = nullptr;
      WSetup(w, &saved);
      MDrawListItems(m, 0, 0, 0, 1);
      WRestore(saved);
    }
  }
  return step != 0;
}

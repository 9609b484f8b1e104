// The Listbox: its items in the data space, the selection between items and
// value, scrolling, rows and sizes, drawing and its attribute group.
#include "kxlistbox.h"

#include <cstring>
#include <string>
#include <vector>

#include "ctrlattr.h"
#include "kxclasses.h"
#include "kxctrlneighbours.h"
#include "kxfpdata.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxtypemgr.h"
#include "kxdatatype.h"
#include "kxneighbours.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgdraw.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "mgrsrc.h"
#include "mgtextedit.h"
#include "palmenu.h"
#include "wport.h"

namespace {

constexpr int32 kFlagHidden = 0x8, kFlagGreyed = 0x80, kFlagDisabled = 0x200, kPartFlagInval = 0x4;
// Panel bottoms and right edges are stored as int16, so kPosLimit keeps them well below 32767.
// kMaxRows only caps the number asked for through attribute 0; ListboxSetNumRows then lowers it
// further until the rows end above kPosLimit.
constexpr int32 kPosLimit = 16000, kMinWidth = 64, kMaxRows = 16000;
// Pixel widths. The text margin applies only when no symbol column is shown; with symbols the text
// starts right after their column.
constexpr int32 kSymbolColumn = 16, kWideSymbolColumn = 22, kTextMargin = 5;
constexpr int32 kMinRowSymbols = 14, kMinRowTall = 18, kScrollBarWidth = 16;
// 0x1000000 lies one past the largest 24-bit colour, so no RGB value can equal it; ContentColour
// turns it into white.
constexpr DColor kDisabledText = 0xCCCCCC, kTransparentColor = 0x1000000;
constexpr int32 kFirstCustomGlyph = 1000, kStandardGlyphs = 36;
// The panel images of the standard glyphs 1 to 36.
constexpr int32 kGlyphImages[kStandardGlyphs] = {2019, 2076, 2077, 2020, 2022, 2021, 2023, 2081, 2082, 2078, 2079, 2080,
                                                 2017, 2008, 2009, 2012, 2014, 2013, 2015, 2016, 2018, 2069, 2073, 2074,
                                                 2075, 2010, 2011, 2066, 2070, 2071, 2086, 2087, 2088, 2089, 2090, 2091};

void Fault(int32 line, const char *what) { DBAssert("listbox", line, what); }

ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }
// Needs lo <= hi. That is why callers pass upper bounds such as count > 0 ? count - 1 : 0 instead
// of a plain count - 1, which would be -1 for an empty list.
int32 Clamp(int32 v, int32 lo, int32 hi) { return v < lo ? lo : v > hi ? hi : v; }

// Both part IDs are accepted because ListboxDraw renames an old panel only when it first draws
// one. The answer is 0 when neither exists, and callers that read the panel's bounds must test for
// that.
int32 ContentPart(OHeap heap, int32 lb) {
  if (const int32 p = ObjFindPart(heap, lb, kListboxContentID, 0)) return p;
  return ObjFindPart(heap, lb, kListboxOldContentID, 0);
}

// Must be called before the data changes. A nonzero answer means the change has to be given up;
// with no hook installed the answer is success and editing goes on without a backup. Index -1 goes
// with the kind that saves the whole item array.
MgErr BackUp(OHeap heap, int32 lb, int32 kind, int32 index) {
  auto *f = CtrlHooks().backUpData;
  return f ? f(heap, lb, kind, index) : mgNoErr;
}

bool Selectable(const LBDItem &it) { return !(it.flags & (kItemUnselectable | kItemDisabled | kItemSeparator)); }
bool Selected(const LBDItem &it) { return (it.flags & kItemSelected) != 0; }

// The stored length is held to the bytes that follow the 4-byte prefix: a 10-byte handle claiming
// 50 characters gives 6. A null or too short handle gives an empty name. The result is a copy, so
// it no longer depends on the handle.
std::string Name(const LBDItem &it) {
  if (!it.name || !*it.name || DSGetHandleSize(it.name) < 4) return {};
  const int32 n = Clamp(*reinterpret_cast<const int32 *>(*it.name), 0, DSGetHandleSize(it.name) - 4);
  return std::string(reinterpret_cast<const char *>(*it.name + 4), size_t(n));
}

// Toggles the given bit on the items listed, backing them up first (the
// whole array for more than 3); 16 when a backup failed (nothing changed).
int32 ApplyToggles(OHeap heap, int32 lb, LBD *d, const std::vector<int32> &items, uInt32 bit, bool draw);

// The value's indices: an int32, or an array handle of int32.
std::vector<int32> ValueIndices(int32 listFlags, const void *value, bool *had) {
  std::vector<int32> out;
  *had = value != nullptr;
  if (!value) return out;
  // In array mode the value points at a handle, otherwise at the index itself, so the flags passed
  // here must be those the value was made for.
  if (listFlags & kListArrayValue) {
    UHandle h = *static_cast<const UHandle *>(value);
    // An empty or unallocated array still counts as a given value: had stays true, and
    // ListboxSetSelection then clears the selection instead of falling back to its default.
    if (!h || !*h || DSGetHandleSize(h) < 4) return out;
    const int32 n = Clamp(*reinterpret_cast<const int32 *>(*h), 0, (DSGetHandleSize(h) - 4) / 4);
    const int32 *p = reinterpret_cast<const int32 *>(*h + 4);
    out.assign(p, p + n);
  } else {
    out.push_back(*static_cast<const int32 *>(value));
  }
  return out;
}

// ---- Process-wide interaction state ----

struct Interaction {
  // Mode 0 is no press. 2 selects the item under the pointer, 7 does so but may become a drag, 4
  // is an extending press not yet decided, 5 adds a range, 6 removes one, 8 drags the selected
  // items. The anchor is an item index, except in mode 8 where it is an insertion index; -1 is
  // none.
  ListboxTracking track{0, -1};
  // Kept from the press because the double click is answered only at the release, which tests bit
  // 0x80 of these and not of its own modifiers.
  int32 downModifiers = 0;
  char typed[256] = {};
  int32 typedLen = 0;
  // Milliseconds at the last typed character; more than 1000 later the next one starts a new
  // search text.
  uInt32 typedAt = 0;
  bool typing = false;
  int32 scrollPending = 0;
};
// One instance serves every listbox in the process, so there is one press and one type-ahead text
// at a time.
Interaction &I() {
  static Interaction i;
  return i;
}

}  // namespace

// ---- The items ----

int32 ListboxItemCount(const LBD *d) {
  // A missing data block or array counts as no items, so loops bounded by this count need no null
  // test of their own. The stored count is also held to the number of whole entries the handle has
  // room for.
  if (!d || !d->items || !*d->items || DSGetHandleSize(d->items) < 4) return 0;
  return Clamp(*reinterpret_cast<const int32 *>(*d->items), 0,
               (DSGetHandleSize(d->items) - 4) / int32(sizeof(LBDItem)));
}

// The pointer leads into the items handle and must not be kept across a resize of it. Indices
// outside the list give null.
LBDItem *ListboxItemAt(LBD *d, int32 i) {
  if (i < 0 || i >= ListboxItemCount(d)) return nullptr;
  return reinterpret_cast<LBDItem *>(*d->items + 4) + i;
}

void ListboxFixItemFlags(LBDItem *item) {
  if (!item) return;
  // Only the low 16 bits of the glyph are tested, as a signed number: -1 and 0xFFFF both make a
  // separator. The disabled bit is left as it was.
  if (int16(item->glyph & 0xFFFF) < 0) {
    item->flags |= kItemSeparator | kItemUnselectable;
    return;
  }
  // Both bits are cleared first and unselectable is then derived from disabled, so clearing
  // kItemDisabled and calling this is enough to make an ordinary item selectable again.
  item->flags &= ~uInt32(kItemSeparator | kItemUnselectable);
  if (item->flags & kItemDisabled) item->flags |= kItemUnselectable;
}

// The number of rows to add to top so that target shows. Kind 0 moves as little as possible, 1
// centres, 2 puts the target first and 3 last; 4 to 6 do the same as 1 to 3 but also when the
// target already shows. With top 0, 20 items, 5 rows and target 12, kind 0 wants top 8 and kind 1
// wants top 10.
int32 ListboxScrollDelta(int32 top, int32 count, int32 numRows, int32 target, int32 kind) {
  if (numRows < 1) numRows = 1;
  const int32 maxTop = count - numRows > 0 ? count - numRows : 0;
  if (kind != 4 && kind != 5 && kind != 6 && target >= top && target < top + numRows) return 0;
  target = Clamp(target, 0, count > 0 ? count - 1 : 0);
  int32 want = 0;
  switch (kind) {
    case 0: want = target < top ? target : target - numRows + 1; break;
    case 1: case 4: want = target - numRows / 2; break;
    case 2: case 5: want = target; break;
    case 3: case 6: want = target - numRows + 1; break;
    default: want = top; break;
  }
  // The last page stays full: with 20 items and 5 rows the top stops at 15, whatever the kind
  // wanted.
  const int32 newTop = want < 0 ? 0 : (want < maxTop ? want : maxTop);
  return newTop - top;
}

// ---- The control ----

ListboxObjRec *ListboxRecOf(OHeap heap, int32 lb) {
  // Liveness for the full record size comes first, since the class test and the fields are read
  // from the object. The pointer leads into the heap, so code that makes an undo backup fetches it
  // again afterwards.
  if (!lb || !kx::ObjLive(heap, lb, int32(sizeof(ListboxObjRec)))) return nullptr;
  if (!ObjIsA(heap, lb, kClassListbox)) return nullptr;
  return kx::ObjRec<ListboxObjRec>(heap, lb);
}

// Null until the listbox has both a data offset and a type offset; ListboxSetType clears the two
// on a type change, so callers must expect null between that and their next assignment.
LBD *ListboxData(OHeap heap, int32 lb) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  if (!r || !r->dsOffset || !r->tdOffset) return nullptr;
  return reinterpret_cast<LBD *>(DSOfstToPtr(heap, r->dsOffset));
}

void ListboxClampTop(OHeap heap, int32 lb) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  LBD *d = ListboxData(heap, lb);
  if (!r || !d) return;
  // With 10 items and 4 rows the top may reach 6; with fewer items than rows only 0 is left. To be
  // called whenever the item count or the row count has changed.
  const int32 maxTop = ListboxItemCount(d) - r->numRows;
  d->topItem = uInt16(Clamp(d->topItem, 0, maxTop > 0 ? maxTop : 0));
}

// Either rectangle pointer may be null. A panel from 0 to 100 with a scroll bar gives content 0 to
// 84 and bar 84 to 100; without one the content takes the full width and the bar is empty at the
// right edge.
Bool32 ListboxContentRects(OHeap heap, int32 lb, Rect *content, Rect *bar) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  const int32 part = r ? ContentPart(heap, lb) : 0;
  if (!part) {
    if (content) *content = Rect{};
    if (bar) *bar = Rect{};
    return 0;
  }
  Rect c = H(heap, part)->bounds, b = c;
  const bool hasBar = !(r->listFlags & kListNoScrollBar);
  if (hasBar) {
    c.right = int16(c.right - kScrollBarWidth);
    b.left = c.right;
  } else {
    b.left = b.right;
  }
  if (content) *content = c;
  if (bar) *bar = b;
  return hasBar;
}

namespace {

// The row index only decides whether a redraw is needed at all: rows scrolled out of view cost
// nothing, while a visible one invalidates the whole panel.
void InvalRow(OHeap heap, int32 lb, int32 i) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  LBD *d = ListboxData(heap, lb);
  if (!r || !d || i < d->topItem || i >= d->topItem + r->numRows) return;
  // A row is drawn by invalidating it: the panel's next update paints it.
  ctrlattr::Inval(heap, ContentPart(heap, lb));
}

int32 ApplyToggles(OHeap heap, int32 lb, LBD *d, const std::vector<int32> &items, uInt32 bit, bool draw) {
  if (items.empty()) return 0;
  if (items.size() > 3) {
    if (BackUp(heap, lb, kBackupListboxItems, -1)) return 16;
  }
  for (int32 i : items) {
    if (items.size() <= 3 && BackUp(heap, lb, kBackupListboxItem, i)) return 16;
    // The bit is flipped, not set, so the list must name each item once; a second mention would
    // undo the first. Commit removes duplicates for this reason.
    if (LBDItem *it = ListboxItemAt(d, i)) it->flags ^= bit;
    if (draw) InvalRow(heap, lb, i);
  }
  return 0;
}

// The whole value: selected indices ascending, or the highest selected.
std::vector<int32> SelectedIndices(LBD *d) {
  // Ascending order matters: ListboxUpdateValue compares this list with the stored array element
  // by element and takes its last entry as the highest selected index.
  std::vector<int32> out;
  const int32 n = ListboxItemCount(d);
  for (int32 i = 0; i < n; ++i)
    if (Selected(*ListboxItemAt(d, i))) out.push_back(i);
  return out;
}

}  // namespace

// Brings the items in line with a value and returns how many changed. Only the differences are
// toggled, so an unchanged value causes neither a backup nor a redraw. The value itself is not
// touched; ListboxUpdateValue works in the other direction.
int32 ListboxSetSelection(OHeap heap, int32 lb, const void *value, Bool32 draw) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  LBD *d = ListboxData(heap, lb);
  if (!r || !d) return 0;
  const int32 n = ListboxItemCount(d);
  bool had = false;
  std::vector<int32> want = ValueIndices(r->listFlags, value, &had);
  // Without a value a single-selection list selects item 0 and an array list selects nothing.
  if (!had) want = (r->listFlags & kListArrayValue) ? std::vector<int32>{} : std::vector<int32>{0};
  // One mark per item makes the order and repetition of the value's indices irrelevant, and
  // indices outside the list simply drop out. For 3 items, {2, 2, 7} marks item 2 alone.
  std::vector<char> wanted(size_t(n), 0);
  for (int32 v : want)
    if (v >= 0 && v < n) wanted[size_t(v)] = 1;
  std::vector<int32> changes;
  for (int32 i = 0; i < n; ++i) {
    const LBDItem &it = *ListboxItemAt(d, i);
    const bool sel = Selected(it);
    // Disabled items and separators cannot become selected through the value, but the branch below
    // still deselects them when the value no longer names them.
    if (wanted[size_t(i)] && !sel && !(it.flags & kItemDisabled) && !(it.flags & kItemSeparator)) changes.push_back(i);
    else if (!wanted[size_t(i)] && sel) changes.push_back(i);
  }
  // A failed backup returns 0, the same answer as no change.
  if (ApplyToggles(heap, lb, d, changes, kItemSelected, draw != 0)) return 0;
  return int32(changes.size());
}

// Writes the items' selection into the value: 8 when it changed, 0 when it already matched, 16
// when a backup or memory failed. The comparison comes before the backup so that an unchanged
// value leaves no undo entry.
int32 ListboxUpdateValue(OHeap heap, int32 lb, void *value) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  LBD *d = ListboxData(heap, lb);
  if (!r || !d || !value) return 0;
  const std::vector<int32> sel = SelectedIndices(d);
  if (!(r->listFlags & kListArrayValue)) {
    // A single-index value holds the highest selected item, or -1 when none is selected.
    const int32 v = sel.empty() ? -1 : sel.back();
    int32 *cur = static_cast<int32 *>(value);
    if (*cur == v) return 0;
    if (auto *f = CtrlHooks().backUpCtlData; f && f(heap, lb)) return 16;
    *cur = v;
    return 8;
  }
  // A reference, so that a handle allocated below is stored in the caller's value and not in a
  // local copy.
  UHandle &h = *static_cast<UHandle *>(value);
  bool had = false;
  if (ValueIndices(r->listFlags, value, &had) == sel) return 0;
  if (auto *f = CtrlHooks().backUpCtlData; f && f(heap, lb)) return 16;
  // A 4-byte count followed by the indices: three selected items take 16 bytes.
  const int32 bytes = 4 + 4 * int32(sel.size());
  if (!h) h = DSNewHClr(bytes);
  else if (DSSetHandleSize(h, bytes) != mgNoErr) return 16;
  if (!h) return 16;
  *reinterpret_cast<int32 *>(*h) = int32(sel.size());
  if (!sel.empty()) std::memcpy(*h + 4, sel.data(), sel.size() * 4);
  return 8;
}

// Returns 0 on success as well as when there is nothing to do, and 16 on failure. Callers must
// fetch item pointers again afterwards because the handle is resized.
int32 ListboxResizeItems(OHeap heap, int32 lb, int32 count) {
  LBD *d = ListboxData(heap, lb);
  if (!d || count < 0) return 0;
  const int32 old = ListboxItemCount(d);
  if (count == old) return 0;
  // The backup has to precede the loop below, which disposes the names of the dropped items.
  if (BackUp(heap, lb, kBackupListboxItems, -1)) return 16;
  // No more items than a 32-bit byte count can hold.
  if (count > (0x7FFFFFFF - 4) / int32(sizeof(LBDItem))) return 16;
  // The items own their name handles. Those past the new end are released while their entries can
  // still be read; after the shrink nothing would refer to them.
  for (int32 i = count; i < old; ++i)
    if (UHandle name = ListboxItemAt(d, i)->name) DSDisposeHandle(name);
  const int32 bytes = 4 + count * int32(sizeof(LBDItem));
  if (!d->items) d->items = DSNewHClr(bytes);
  else if (DSSetHSzClr(d->items, bytes) != mgNoErr) return 16;
  if (!d->items) return 16;
  *reinterpret_cast<int32 *>(*d->items) = count;
  // New entries start as zeros: no name handle, glyph 0 and no flags. ListboxSetItemName relies on
  // the null name to know that it must allocate.
  if (count > old) std::memset(*d->items + 4 + old * int32(sizeof(LBDItem)), 0, size_t(count - old) * sizeof(LBDItem));
  // A shorter list can leave the old top past the last full page.
  ListboxClampTop(heap, lb);
  return 0;
}

// Resizes the panel to n whole rows and returns 1 only when the count really changed. With the
// panel's top at 100 and rows of 16, a request for 1000 is cut to 993, whose bottom is 15988; 994
// would reach 16004.
int32 ListboxSetNumRows(OHeap heap, int32 lb, int32 n) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  const int32 part = r ? ContentPart(heap, lb) : 0;
  if (!r || !part || n == r->numRows) return 0;
  const int32 row = r->rowHeight > 0 ? r->rowHeight : 1;
  const int32 top = H(heap, part)->bounds.top;
  // Rows stop where the panel ends.
  while (n > 1 && top + n * row >= kPosLimit) --n;
  // The limit may have brought the request back to the present count, in which case nothing must
  // be redrawn or reported.
  if (n == r->numRows) return 0;
  // Invalidated before and after the change, so that both the old and the new area are repainted.
  ctrlattr::Inval(heap, lb);
  r->numRows = int16(n);
  Rect &cb = H(heap, part)->bounds;
  cb.bottom = int16(top + n * row);
  Rect &b = H(heap, lb)->bounds;
  // The control grows to enclose the panel but does not shrink again when rows are removed.
  if (b.bottom < cb.bottom) b.bottom = cb.bottom;
  ListboxClampTop(heap, lb);
  ctrlattr::Inval(heap, lb);
  return 1;
}

// Gathers the selected items, in their present order, at an insertion index counted in the old
// order. With A B C D, A and C selected and insertion 2, the result is B A C D. An index of -1, as
// left by a drag that ended outside the rows, changes nothing.
int32 ListboxMoveSelected(OHeap heap, int32 lb, int32 insertion, void *value) {
  LBD *d = ListboxData(heap, lb);
  const int32 n = ListboxItemCount(d);
  if (!d || insertion < 0 || insertion > n) return 0;
  std::vector<LBDItem> before, moved, after;
  for (int32 i = 0; i < n; ++i) {
    const LBDItem &it = *ListboxItemAt(d, i);
    (Selected(it) ? moved : (i < insertion ? before : after)).push_back(it);
  }
  std::vector<LBDItem> order = before;
  order.insert(order.end(), moved.begin(), moved.end());
  order.insert(order.end(), after.begin(), after.end());
  // A drop that leaves every item in place ends here, before the backup, and so leaves no undo
  // entry.
  if (std::memcmp(order.data(), ListboxItemAt(d, 0), size_t(n) * sizeof(LBDItem)) == 0) return 0;
  if (BackUp(heap, lb, kBackupListboxItems, -1)) return 16;
  // Whole entries are copied, so each name handle travels with its item; none is duplicated or
  // released.
  std::memcpy(ListboxItemAt(d, 0), order.data(), size_t(n) * sizeof(LBDItem));
  ctrlattr::Inval(heap, ContentPart(heap, lb));
  // 0x10000 reports the new order; 8 is added when a value was passed, since the selected items'
  // indices may have moved with them.
  if (!value) return 0x10000;
  const int32 u = ListboxUpdateValue(heap, lb, value);
  return u == 16 ? 16 : 0x10008;
}

// Returns the first selectable item that begins with the text. Failing that, it takes the closest
// name sorting after the text, else the closest before it, else -1. With apple, cherry and fig,
// "b" finds cherry and "z" finds fig. The list itself need not be sorted.
int32 ListboxTypeAheadFind(const LBD *dc, int32 listFlags, const char *text, int32 n) {
  LBD *d = const_cast<LBD *>(dc);
  const int32 count = ListboxItemCount(d);
  const bool exact = (listFlags & kListMatchBits) == kListMatchCase;
  auto cmp = [&](const std::string &a, const std::string &b, size_t len) {
    for (size_t i = 0; i < len; ++i) {
      // Characters past a name's end count as 0, so over the longer length a name sorts after its
      // own prefix.
      unsigned char x = i < a.size() ? uInt8(a[i]) : 0, y = i < b.size() ? uInt8(b[i]) : 0;
      if (!exact) {
        // Only the letters A to Z are folded; other bytes compare by their value.
        if (x >= 'A' && x <= 'Z') x = uInt8(x + 32);
        if (y >= 'A' && y <= 'Z') y = uInt8(y + 32);
      }
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  };
  const std::string typed(text, size_t(n > 0 ? n : 0));
  int32 after = -1, before = -1;
  std::string afterName, beforeName;
  for (int32 i = 0; i < count; ++i) {
    const LBDItem &it = *ListboxItemAt(d, i);
    if (!Selectable(it)) continue;
    const std::string name = Name(it);
    const size_t len = name.size() < typed.size() ? name.size() : typed.size();
    const int32 c = cmp(name, typed, len);
    if (c == 0 && name.size() >= typed.size()) return i;
    // Over the shorter length; a shorter name that matches sorts first.
    const int32 order = c != 0 ? c : -1;
    if (order > 0) {
      // Compared over the longer of the two names so that a prefix and its extension are told
      // apart. Among equal names the first one found is kept.
      if (after < 0 || cmp(name, afterName, name.size() > afterName.size() ? name.size() : afterName.size()) < 0) {
        after = i;
        afterName = name;
      }
    } else if (before < 0 ||
               cmp(name, beforeName, name.size() > beforeName.size() ? name.size() : beforeName.size()) > 0) {
      before = i;
      beforeName = name;
    }
  }
  return after >= 0 ? after : before;
}

// Key 4 searches upwards, any other key downwards, and the limit itself is still tried. The start
// is not: -1 begins at item 0 going down, and the item count begins at the last item going up.
// When nothing selectable is found the start comes back unchanged.
int32 ListboxNextSelectable(const LBD *dc, int32 current, int32 limit, int32 key) {
  LBD *d = const_cast<LBD *>(dc);
  const int32 step = key == 4 ? -1 : 1;
  for (int32 i = current + step; step < 0 ? i >= limit : i <= limit; i += step) {
    const LBDItem *it = ListboxItemAt(d, i);
    if (!it) break;
    if (Selectable(*it)) return i;
  }
  return current;
}

int32 ListboxScrollBarTop(int32 top, int32 count, int32 numRows, int32 answer, Bool32 *changed) {
  *changed = 0;
  top = Clamp(top, 0, count > 0 ? count - 1 : 0);
  int32 next = top;
  // With the top bit set, the answer carries the new top itself in its low 30 bits; otherwise it
  // is a code for a line or page step.
  if (answer & int32(0x80000000u)) {
    next = answer & 0x3FFFFFFF;
  } else {
    switch (answer) {
      case 0: case 1: return top;
      case 2: next = top - 1; break;
      case 3: next = top + 1; break;
      // A page step keeps one row of the old page in view: from top 10 with 5 rows, page up goes
      // to 6 and page down to 14.
      case 6: next = top + 1 - numRows; break;
      case 7: next = top - 1 + numRows; break;
      default: Fault(__LINE__, "an unexpected scroll-bar answer"); return top;
    }
  }
  // Lists shorter than the view stay at 0, and longer ones stop at a full last page: 12 items in 5
  // rows end at top 7.
  if (next < 0 || count <= 0 || count < numRows) next = 0;
  else if (next + numRows > count) next = count - numRows;
  *changed = next != top;
  return next;
}

// ---- Drawing ----

namespace {

struct RowColours {
  // The second pair is handed to the drawing calls along with the colour pair, as their
  // black-and-white colours. Selection swaps both pairs.
  DColor text, back, bwText, bwBack;
};

DColor ContentColour(OHeap heap, int32 lb) {
  const int32 part = ContentPart(heap, lb);
  // Tests that the object is large enough to hold the colour word before reading it; without such
  // a panel the background is white.
  if (!part || !kx::ObjLive(heap, part, kCosmBgColor + 4)) return 0xFFFFFF;
  const DColor c = DColor(kx::OHeapWord(heap, part + kCosmBgColor));
  return c == kTransparentColor ? 0xFFFFFF : c;
}

RowColours Colours(OHeap heap, int32 lb, const LBDItem &it, int32 kind) {
  const DColor back = ContentColour(heap, lb), text = 0x000000;
  // Tested before the selection, so a disabled item is drawn grey on the normal background even
  // when its selected bit is set.
  if (it.flags & (kItemDisabled | kItemSeparator)) return {kDisabledText, back, 0x000000, 0xFFFFFF};
  if (!Selected(it)) return {text, back, 0x000000, 0xFFFFFF};
  if (kind != 1 && kind != 2 && kind != 4) Fault(__LINE__, "a colour kind other than 1, 2 and 4");
  return {back, text, 0xFFFFFF, 0x000000};
}

ImageID GlyphImage(int32 glyph) {
  // Glyph numbers start at 1, so glyph 1 uses entry 0 of the table. Glyph 0 and numbers above 36
  // give no image; ListboxDrawContents then draws a small square for the positive ones.
  if (glyph >= 1 && glyph <= kStandardGlyphs) return GlyphByIndex(kGlyphImages[glyph - 1]);
  return 0;
}

void PaintRect(const Rect &r, DColor c) {
  // Empty or inverted rectangles are skipped before the pen is changed. The same colour is given
  // twice so that the fill is solid.
  if (r.right <= r.left || r.bottom <= r.top) return;
  DSelectNormPen(c, c);
  DPaintRect(&r);
}

}  // namespace

// Draws the items first to last as far as they show. The caller may pass a wider range: with top
// 3, 4 rows and 5 items, 0 to 9 is cut to items 3 and 4. An empty list gives last = -1 and draws
// nothing.
void ListboxDrawContents(OHeap heap, int32 lb, LBD *d, int32 first, int32 last, int32 kind) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  if (!r) return;
  if (!d) {
    DBPrintf("No LBD in ListboxDrawContents!!!");
    return;
  }
  Rect content{};
  ListboxContentRects(heap, lb, &content, nullptr);
  const int32 n = ListboxItemCount(d);
  const int32 top = d->topItem, row = r->rowHeight > 0 ? r->rowHeight : 16;
  if (first < top) first = top;
  if (last > top + r->numRows - 1) last = top + r->numRows - 1;
  if (last > n - 1) last = n - 1;
  const int32 symbols = (r->listFlags & kListSymbols)
                            ? ((r->listFlags & kListWideSymbols) ? kWideSymbolColumn : kSymbolColumn)
                            : 0;
  for (int32 i = first; i <= last; ++i) {
    const LBDItem &it = *ListboxItemAt(d, i);
    const RowColours c = Colours(heap, lb, it, kind);
    Rect rr = content;
    rr.top = int16(content.top + (i - top) * row);
    rr.bottom = int16(rr.top + row);
    // The background is painted first because the symbol and the text are drawn over it.
    PaintRect(rr, c.back);
    if (it.flags & kItemSeparator) {
      DSelectNormPen(c.text, c.bwText);
      DMoveTo(rr.left, (rr.top + rr.bottom) / 2);
      DLineTo(rr.right - 1, (rr.top + rr.bottom) / 2);
      continue;
    }
    // The indent level sits in the top 8 bits of the flags: 0x02000000 is level 2, which moves
    // both symbol and text right by twice kListboxIndentPixels.
    const int32 indent = kListboxIndentPixels * int32(it.flags >> 24);
    Rect text = rr;
    text.left = int16(rr.left + indent + (symbols ? symbols : kTextMargin));
    if (symbols) {
      const ImageID img = GlyphImage(it.glyph);
      if (img) {
        Rect s{rr.top, int16(rr.left + indent), rr.bottom, int16(rr.left + indent + symbols)};
        IDraw(img, nullptr, &s, c.text, c.back, c.bwText, c.bwBack);
      } else if (it.glyph > 0) {
        // A symbol without an image shows as a small square.
        Rect s{int16(rr.top + row / 2 - 4), int16(rr.left + indent + symbols / 2 - 4), int16(rr.top + row / 2 + 4),
               int16(rr.left + indent + symbols / 2 + 4)};
        PaintRect(s, c.text);
      }
    }
    const std::string name = Name(it);
    TBox(&text, (it.flags & kItemDisabled) ? 0x100 : 0, reinterpret_cast<const uInt8 *>(name.data()),
         int32(name.size()), 0, c.text, c.back, c.bwText, c.bwBack);
    // The focus frame comes last so that neither the background nor the text covers it.
    if (it.flags & kItemFocus) {
      DSelectNormPen(c.text, c.bwText);
      DFrameRect(&rr);
    }
  }
}

// ---- Attributes ----

namespace {

int32 *Words(DDOAttrCallRec *r) { return static_cast<int32 *>(r->datum); }
UHandle &HandleDatum(DDOAttrCallRec *r) { return *static_cast<UHandle *>(r->datum); }

int32 DatumCount(UHandle h, int32 size) {
  if (!h || !*h || DSGetHandleSize(h) < 4) return 0;
  return Clamp(*reinterpret_cast<const int32 *>(*h), 0, (DSGetHandleSize(h) - 4) / size);
}

// Answers an attribute read with a counted int32 array. The handle found in the datum is reused
// and resized; a null one is allocated and stored through the reference.
int32 PutInts(DDOAttrCallRec *rec, const std::vector<int32> &v) {
  UHandle &h = HandleDatum(rec);
  const int32 bytes = 4 + 4 * int32(v.size());
  if (!h) h = DSNewHClr(bytes);
  else if (DSSetHandleSize(h, bytes) != mgNoErr) return kAttrMemFull;
  if (!h) return kAttrMemFull;
  *reinterpret_cast<int32 *>(*h) = int32(v.size());
  if (!v.empty()) std::memcpy(*h + 4, v.data(), v.size() * 4);
  return 0;
}


// What a visible change ends with.
int32 VisibleEnd(OHeap heap, int32 lb, DDOAttrCallRec *rec, bool redrawn) {
  // The redraw a visible change needs. A hidden control needs none. With lastItem set on an
  // enabled control, the panel alone is invalidated; in the other cases the whole control is, and
  // kAttrRedraw is added to the answer.
  if (rec->hidden) return 0;
  if (rec->lastItem && !rec->disabled) {
    if (!redrawn) ctrlattr::Inval(heap, ContentPart(heap, lb));
    return kAttrChanged;
  }
  ctrlattr::Inval(heap, lb);
  return kAttrChanged | kAttrRedraw;
}

// Rows are 16 high unless symbols with tall rows ask for 18; the other minimum, 14, never raises
// it. Returns 0 when the height stays as it is.
int32 FitRowHeight(OHeap heap, int32 lb) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  const int32 part = ContentPart(heap, lb);
  if (!r || !part) return 0;
  int32 h = 16;
  if (r->listFlags & kListSymbols) {
    const int32 least = (r->listFlags & kListTallRows) ? kMinRowTall : kMinRowSymbols;
    if (h < least) h = least;
  }
  if (h == r->rowHeight) return 0;
  Rect &cb = H(heap, part)->bounds;
  // Rounds to the nearest whole number of rows and then fits the panel to them: a panel 100 high
  // with rows of 18 gets 6 rows and becomes 108 high.
  const int32 rows = (cb.bottom - cb.top + h / 2) / h;
  r->rowHeight = int16(h);
  r->numRows = int16(rows > 0 ? rows : 1);
  cb.bottom = int16(cb.top + r->rowHeight * r->numRows);
  ListboxClampTop(heap, lb);
  ctrlattr::Inval(heap, lb);
  return 128;
}

}  // namespace

// One entry point reads and writes attributes 0 to 10, the datum's type depending on the index.
// Writes compare first, so setting the present value causes no redraw and, where there is one, no
// backup.
int32 ListboxAttr(OHeap heap, int32 lb, int32 index, DDOAttrCallRec *rec) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  LBD *d = ListboxData(heap, lb);
  if (!r || !rec || !rec->datum) return 0;
  const bool read = rec->readFlag != 0;
  if (index < 0 || index > 10) {
    DBPrintf("bad index in ListboxAttr %ld", static_cast<long>(index));
    if (read) Fault(__LINE__, "bad index in ListboxAttr");
    return 0;
  }
  // Any write drops a double click that has not been read yet, so a stale item index cannot be
  // reported after the list was changed.
  if (!read && d) d->doubleClick = -1;
  int32 *w = Words(rec);
  uInt8 *b = static_cast<uInt8 *>(rec->datum);
  const int32 n = ListboxItemCount(d);
  switch (index) {
    case 0: {
      if (read) return *w = r->numRows, 0;
      const int32 rows = Clamp(*w, 1, kMaxRows);
      // Returns 0 both for the present row count and for a request that the position limit reduced
      // to it.
      if (!ListboxSetNumRows(heap, lb, rows)) return 0;
      return 0x20080 | VisibleEnd(heap, lb, rec, false);
    }
    case 1: {
      Rect bounds = H(heap, lb)->bounds;
      if (read) return *w = bounds.right - bounds.left, 0;
      int32 width = *w;
      if (width < kMinWidth) width = kMinWidth;
      else if (bounds.left + width > kPosLimit) width = kPosLimit - bounds.left;
      if (width == bounds.right - bounds.left) return 0;
      // The old and the new extent are both invalidated; otherwise a narrower control would leave
      // its former right edge on the screen.
      ctrlattr::Inval(heap, lb);
      const int32 right = bounds.left + width;
      bounds.right = int16(right > 32767 ? 32767 : right);
      // Classes with a SetBounds method get the message so that they can act on the new size;
      // without one the rectangle is stored directly.
      if (ObjSlotIsErrorMethod(OHeapObjClass(heap, lb), kMsgSetBounds)) H(heap, lb)->bounds = bounds;
      else ObjSendSetBounds(heap, lb, &bounds, 0);
      ctrlattr::Inval(heap, lb);
      return 0x20080;
    }
    case 2:
      if (read) return *w = r->listFlags & kListModeMask, 0;
      // Modes outside 0 to 3 are ignored without an error.
      if (*w >= 0 && *w <= 3) r->listFlags = (r->listFlags & ~kListModeMask) | *w;
      return 0;
    case 3: {
      if (read) {
        const int32 m = r->listFlags & kListMatchBits;
        return *w = m == 0x10 ? 1 : m == 0x20 ? 2 : 0, 0;
      }
      const int32 m = *w == 1 ? 0x10 : *w == 2 ? 0x20 : 0;
      r->listFlags = (r->listFlags & ~kListMatchBits) | m;
      return 0;
    }
    case 4: {
      const bool shown = !(r->listFlags & kListNoScrollBar);
      if (read) return *b = shown ? 1 : 0, 0;
      // Compared as truth values, so any nonzero byte means shown and a repeated write changes
      // nothing. That matters because the flag is flipped below.
      if ((*b != 0) == shown) return 0;
      r->listFlags ^= kListNoScrollBar;
      return VisibleEnd(heap, lb, rec, false);
    }
    case 5: {
      const bool shown = (r->listFlags & kListSymbols) != 0;
      if (read) return *b = shown ? 1 : 0, 0;
      if ((*b != 0) == shown) return 0;
      r->listFlags ^= kListSymbols;
      // Symbols can ask for taller rows, which changes the row count and the panel's bottom as
      // well.
      FitRowHeight(heap, lb);
      return VisibleEnd(heap, lb, rec, false);
    }
    case 6: {
      if (!d) return 0;
      if (read) return *w = d->topItem, 0;
      const int32 maxTop = n - r->numRows > 0 ? n - r->numRows : 0;
      const int32 top = Clamp(*w, 0, maxTop);
      if (top == d->topItem) return 0;
      d->topItem = uInt16(top);
      return VisibleEnd(heap, lb, rec, false);
    }
    case 7:
      if (!read) return 0;
      *w = d ? d->doubleClick : -1;
      // Reading consumes the double click: the next read gives -1 until the user makes another
      // one.
      if (d) d->doubleClick = -1;
      return 0;
    case 8: {
      if (!d) return 0;
      if (read) {
        std::vector<std::string> names;
        // The names are copied out before the datum's old strings are disposed and new ones
        // allocated.
        for (int32 i = 0; i < n; ++i) names.push_back(Name(*ListboxItemAt(d, i)));
        UHandle &h = HandleDatum(rec);
        // The strings already in the datum are released first, because their slots are overwritten
        // with new handles below.
        for (int32 k = 0, c = DatumCount(h, 4); k < c; ++k)
          if (UHandle e = reinterpret_cast<UHandle *>(*h + 4)[k]) DSDisposeHandle(e);
        const int32 bytes = 4 + 4 * n;
        if (!h) h = DSNewHClr(bytes);
        else if (DSSetHSzClr(h, bytes) != mgNoErr) return kAttrMemFull;
        if (!h) return kAttrMemFull;
        *reinterpret_cast<int32 *>(*h) = n;
        for (int32 i = 0; i < n; ++i) {
          UHandle e = DSNewHandle(4 + int32(names[size_t(i)].size()));
          if (!e) return kAttrMemFull;
          *reinterpret_cast<int32 *>(*e) = int32(names[size_t(i)].size());
          std::memcpy(*e + 4, names[size_t(i)].data(), names[size_t(i)].size());
          reinterpret_cast<UHandle *>(*h + 4)[i] = e;
        }
        return 0;
      }
      UHandle h = HandleDatum(rec);
      std::vector<std::string> in;
      // The incoming names are copied before the items are resized. The temporary item only
      // borrows each string handle so that Name can read it; the items get handles of their own
      // later.
      for (int32 k = 0, c = DatumCount(h, 4); k < c; ++k) {
        UHandle e = reinterpret_cast<UHandle *>(*h + 4)[k];
        LBDItem tmp{0, 0, e};
        in.push_back(Name(tmp));
      }
      const int32 m = int32(in.size());
      bool changed = m != n;
      if (ListboxResizeItems(heap, lb, m)) return kAttrMemFull;
      for (int32 i = 0; i < m; ++i) {
        LBDItem &it = *ListboxItemAt(d, i);
        // A new entry reads as an empty name although it has no handle. Testing the handle too
        // makes sure that an empty incoming name still gets one.
        if (Name(it) == in[size_t(i)] && it.name) continue;
        changed = true;
        if (!ListboxSetItemName(it, in[size_t(i)])) return kAttrMemFull;
      }
      if (!changed) return 0;
      // New names start at the top of the list again, whatever was in view before.
      d->topItem = 0;
      return VisibleEnd(heap, lb, rec, false);
    }
    case 9: {
      if (!d) return 0;
      if (read) {
        std::vector<int32> g;
        for (int32 i = 0; i < n; ++i) g.push_back(ListboxItemAt(d, i)->glyph);
        return PutInts(rec, g);
      }
      UHandle h = HandleDatum(rec);
      const int32 c = DatumCount(h, 4);
      bool visible = false;
      for (int32 i = 0; i < n; ++i) {
        // Items past the end of the given array get glyph 0, so a short array also clears the
        // remaining symbols.
        const int32 g = i < c ? reinterpret_cast<const int32 *>(*h + 4)[i] : 0;
        LBDItem &it = *ListboxItemAt(d, i);
        if (it.glyph == g) continue;
        if (BackUp(heap, lb, kBackupListboxItem, i)) return kAttrMemFull;
        // Only a change of sign in the low 16 bits turns an item into a separator or back, so the
        // flags are worked out again just in that case.
        const bool signChanged = (int16(it.glyph & 0xFFFF) < 0) != (int16(g & 0xFFFF) < 0);
        it.glyph = g;
        if (signChanged) ListboxFixItemFlags(&it);
        // Without the symbol column a new glyph is stored but nothing on the screen changes,
        // unless a separator line appears or goes.
        if (signChanged || (r->listFlags & kListSymbols)) visible = true;
      }
      return visible ? VisibleEnd(heap, lb, rec, false) : 0;
    }
    case 10: {
      if (!d) return 0;
      if (read) {
        std::vector<int32> v;
        for (int32 i = 0; i < n; ++i)
          if (ListboxItemAt(d, i)->flags & kItemDisabled) v.push_back(i);
        return PutInts(rec, v);
      }
      UHandle h = HandleDatum(rec);
      std::vector<char> listed(size_t(n), 0);
      for (int32 k = 0, c = DatumCount(h, 4); k < c; ++k) {
        const int32 i = reinterpret_cast<const int32 *>(*h + 4)[k];
        if (i >= 0 && i < n) listed[size_t(i)] = 1;
      }
      bool visible = false;
      for (int32 i = 0; i < n; ++i) {
        LBDItem &it = *ListboxItemAt(d, i);
        uInt32 f = it.flags;
        if (listed[size_t(i)]) {
          // Disabling an item also takes it out of the selection.
          f = (f | kItemDisabled | kItemUnselectable) & ~uInt32(kItemSelected);
        } else {
          // The new flags are worked out on a copy, so that an unchanged item is skipped before
          // any backup is made.
          LBDItem t = it;
          t.flags &= ~uInt32(kItemDisabled);
          ListboxFixItemFlags(&t);
          f = t.flags;
        }
        if (f == it.flags) continue;
        if (BackUp(heap, lb, kBackupListboxItem, i)) return kAttrMemFull;
        it.flags = f;
        visible = true;
      }
      return visible ? VisibleEnd(heap, lb, rec, false) : 0;
    }
    default:
      return 0;
  }
}

// ---- The user ----

ListboxTracking ListboxTrackState() { return I().track; }

namespace {

struct Changes {
  std::vector<int32> toggles;
  void Toggle(int32 i) { toggles.push_back(i); }
};

// Only records the toggles, for Commit to apply. A keep of -1 deselects everything.
void SelectOnly(LBD *d, int32 keep, Changes &c) {
  const int32 n = ListboxItemCount(d);
  for (int32 i = 0; i < n; ++i)
    if (i != keep && Selected(*ListboxItemAt(d, i))) c.Toggle(i);
}

int32 CountSelected(LBD *d) {
  int32 k = 0;
  for (int32 i = 0, n = ListboxItemCount(d); i < n; ++i) k += Selected(*ListboxItemAt(d, i)) ? 1 : 0;
  return k;
}

// Applies the collected toggles (each item once) and brings the value in
// line; the answer bits.
int32 Commit(OHeap heap, int32 lb, LBD *d, Changes &c, void *value) {
  // Duplicates are dropped because toggling an item twice would leave it as it was.
  std::vector<int32> uniq;
  for (int32 i : c.toggles) {
    bool seen = false;
    for (int32 u : uniq) seen = seen || u == i;
    if (!seen) uniq.push_back(i);
  }
  if (uniq.empty()) return 0;
  // The items change first and the value is then rebuilt from them, so the two agree at the end.
  if (ApplyToggles(heap, lb, d, uniq, kItemSelected, true)) return 16;
  const int32 u = ListboxUpdateValue(heap, lb, value);
  return u == 16 ? 16 : 8;
}

void ScrollBy(OHeap heap, int32 lb, LBD *d, int32 delta) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  if (!delta || !r) return;
  const int32 n = ListboxItemCount(d);
  const int32 maxTop = n - r->numRows > 0 ? n - r->numRows : 0;
  // Out-of-range deltas are cut to the first or the last full page; when that leaves the top
  // unchanged, nothing is redrawn.
  const int32 top = Clamp(d->topItem + delta, 0, maxTop);
  if (top == d->topItem) return;
  d->topItem = uInt16(top);
  ctrlattr::Inval(heap, ContentPart(heap, lb));
}

// Handles one event of a press: finds the row, lets the tracking mode collect toggles, commits
// them, then looks for a double click and scrolls. ListboxMouse sets the mode at the press and
// clears it at the release.
int32 TrackMouse(OHeap heap, int32 lb, LBD *d, void *value, int32 kind, Point where, int32 modifiers) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  const int32 n = ListboxItemCount(d);
  if (!r || n == 0) return 0;
  Interaction &st = I();
  ListboxTracking &t = st.track;
  Rect content{};
  ListboxContentRects(heap, lb, &content, nullptr);
  const int32 rowH = r->rowHeight > 0 ? r->rowHeight : 1, top = d->topItem;
  // Measured from the top of item 0, not from the panel, so the division below gives an item index
  // whatever the scroll position.
  const int32 y = where.v - content.top + top * rowH;
  // Negative positions are rounded down: with rows of 16, -1 gives row -1 and -17 gives -2. Plain
  // division would give 0 for -1 and take a point above the list for the first item.
  const int32 raw = y >= 0 ? y / rowH : -((-y + rowH - 1) / rowH);
  // raw may lie outside the list and tells whether the pointer is on an item; row is the nearest
  // existing item and can be used as an index.
  const int32 row = Clamp(raw, 0, n - 1);
  const bool inside = where.h >= content.left && where.h < content.right;
  const bool atLeastOne = (r->listFlags & kListAtLeastOne) != 0;
  // The items may have changed under a press (a property node's names):
  // an anchor past them names the last one, an insertion index the end.
  if (t.anchor >= n) t.anchor = t.mode == 8 ? n : n - 1;
  // The focus mark goes with any mouse press; the type-ahead starts anew.
  st.typing = false;
  Changes c;
  int32 answer = 0;
  // The first selectable item reached decides an extending press: a selected one makes it remove a
  // range, an unselected one makes it add a range, or select just that item when multiple
  // selection is not allowed.
  if (t.mode == 4 && t.anchor == -1) {
    const LBDItem &it = *ListboxItemAt(d, row);
    if (Selectable(it)) {
      if (Selected(it)) t = {6, row};
      else if (!(r->listFlags & kListMultiple)) t = {2, 0};
      else t = {5, row};
    }
  }
  int32 scroll = 0;
  if (row < top) scroll = row - top;
  else if (row > top + r->numRows - 1) scroll = row - (top + r->numRows - 1);
  // The insertion index of a drag: the nearest row boundary.
  auto insertion = [&] {
    // Rounds to the nearest boundary: with rows of 16, y 20 inserts before item 1 and y 25 before
    // item 2.
    const int32 ins = Clamp((y + rowH / 2) / rowH, 0, n);
    const bool inRows = where.v >= content.top && where.v < content.bottom && inside;
    // Outside the rows the index is -1, which makes ListboxMoveSelected leave the order alone if
    // the button is released there.
    t.anchor = inRows ? Clamp(ins + (scroll > 0 ? 1 : scroll < 0 ? -1 : 0), 0, n) : -1;
    ctrlattr::Inval(heap, ContentPart(heap, lb));
  };
  switch (t.mode) {
    case 2:
    case 7: {
      int32 under = -1;
      if (!atLeastOne) {
        // When no selection is required, a pointer off the items counts as no item, and in mode 2
        // that clears the selection.
        if (raw >= 0 && raw < n && inside && Selectable(*ListboxItemAt(d, raw))) under = raw;
      } else if (kind != 3 && kind != 4 && (raw < 0 || raw >= n || !inside)) {
        // A press outside the items keeps the selection; a drag that
        // leaves them follows the nearest item.
        under = -1;
      } else {
        under = row;
        // An item that cannot be selected gives way to the nearest selectable one on the way back
        // to the anchor, so a drag across a separator keeps a selection.
        if (t.anchor >= 0)
          while (under != t.anchor && !Selectable(*ListboxItemAt(d, under))) under += under < t.anchor ? 1 : -1;
        if (!Selectable(*ListboxItemAt(d, under))) under = -1;
      }
      if (t.mode == 7 && t.anchor >= 0 && under != t.anchor && kind != 1 && kind != 19) {
        // Leaving the pressed item starts a drag of the selected items.
        t.mode = 8;
        insertion();
        break;
      }
      if (atLeastOne && under < 0) break;
      // An item is taken or let go once per press: when the pointer
      // reaches it, not again as the press goes on over it.
      const bool fresh = kind == 1 || kind == 19 || under != t.anchor;
      // Remembered so that the next event over the same item does not count as fresh and toggle it
      // again.
      t.anchor = under;
      bool changed = false;
      if (under >= 0 && fresh) {
        const LBDItem &it = *ListboxItemAt(d, under);
        if (!Selected(it)) {
          c.Toggle(under);
          changed = true;
        } else if (kind == 1 && (r->listFlags & kListClickDeselects)) {
          c.Toggle(under);
          changed = true;
        }
      }
      // Mode 7 leaves the other selected items alone until the release when the press changed
      // nothing; otherwise pressing on a multiple selection would reduce it before it could be
      // dragged.
      if (changed || t.mode == 2 || kind == 2) SelectOnly(d, under, c);
      break;
    }
    case 5: {
      // Adds everything between the anchor and the pointer at each event. Items added earlier stay
      // selected when the pointer moves back.
      const int32 lo = t.anchor < row ? t.anchor : row, hi = t.anchor < row ? row : t.anchor;
      for (int32 i = lo; i <= hi; ++i)
        if (Selectable(*ListboxItemAt(d, i)) && !Selected(*ListboxItemAt(d, i))) c.Toggle(i);
      break;
    }
    case 6: {
      const int32 step = row >= t.anchor ? 1 : -1;
      // Counts down as toggles are collected, because the items themselves do not change until
      // Commit.
      int32 left = CountSelected(d);
      for (int32 i = t.anchor;; i += step) {
        if (Selected(*ListboxItemAt(d, i))) {
          // The last selected item is kept when one is required. If the pointer is on it, tracking
          // goes on as an ordinary selecting press.
          if (atLeastOne && left <= 1) {
            if (i == row) t.mode = 2;
            break;
          }
          c.Toggle(i);
          --left;
        }
        if (i == row) break;
      }
      break;
    }
    case 8:
      insertion();
      break;
    case 0:
    case 4:
      break;
    default:
      DBPrintf("trackMode : %d, state 0x%04lx", int(t.mode), static_cast<long>(t.anchor));
      Fault(__LINE__, "an unexpected tracking mode");
      break;
  }
  answer |= Commit(heap, lb, d, c, value);
  if (answer & 16) return answer;
  // A double click on the one selected item.
  if (kind == 1 && (r->listFlags & kListSymbolClick) && (r->listFlags & kListSymbols)) {
    const LBDItem &it = *ListboxItemAt(d, row);
    const int32 symbols = (r->listFlags & kListWideSymbols) ? kWideSymbolColumn : kSymbolColumn;
    // The symbol column starts after the item's indent, so an indented item's symbol is hit
    // further to the right.
    const int32 x0 = content.left + kListboxIndentPixels * int32(it.flags >> 24);
    if (Selected(it) && CountSelected(d) == 1 && where.h >= x0 && where.h < x0 + symbols) {
      d->doubleClick = int16(row);
      answer |= 0x10000;
    }
  }
  // Tested after Commit, so the selection already includes this event. raw == row rules out a
  // release above or below the items, which would otherwise count for the nearest one.
  if (kind == 2 && (st.downModifiers & 0x80) && CountSelected(d) == 1 && Selected(*ListboxItemAt(d, row)) &&
      raw == row) {
    d->doubleClick = int16(row);
    answer |= 0x10000;
  }
  // Scrolling comes last so that everything above worked with the top the user saw at this event.
  if (scroll) {
    ScrollBy(heap, lb, d, scroll);
    answer |= 0x10000;
  }
  return answer;
}

}  // namespace

int32 ListboxMouse(OHeap heap, int32 lb, void *value, int32 kind, Point where, int32 modifiers) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  LBD *d = ListboxData(heap, lb);
  if (!r || !d) {
    Fault(__LINE__, "no LBD in the action method");
    return 0;
  }
  Interaction &st = I();
  if (kind == 1 || kind == 19) {
    d->doubleClick = -1;
    st.downModifiers = modifiers;
    // Modifier bit 2 extends the selection. It is ignored in a list that must hold exactly one
    // item, where there is nothing to add or remove.
    const bool extend = (modifiers & 2) && ((r->listFlags & kListMultiple) || !(r->listFlags & kListAtLeastOne));
    // The anchor starts at -1 because no item has been reached yet; TrackMouse fills it in from
    // this same event.
    st.track = {extend ? 4 : (r->listFlags & kListDragItems) ? 7 : 2, -1};
  } else if (st.track.mode == 0) {
    return 0;
  }
  int32 answer = TrackMouse(heap, lb, d, value, kind, where, modifiers);
  if (kind == 2) {
    if (st.track.mode == 8) {
      // The items are moved only at the release; until then the drag merely updates the insertion
      // index.
      const int32 moved = ListboxMoveSelected(heap, lb, st.track.anchor, value);
      answer |= moved;
      ctrlattr::Inval(heap, ContentPart(heap, lb));
    }
    // Back to mode 0, so that events without a new press are ignored.
    st.track = {0, -1};
    answer &= ~1;
  }
  return answer;
}

int32 ListboxKey(OHeap heap, int32 lb, void *value, int32 vkey, int32 ch) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  LBD *d = ListboxData(heap, lb);
  if (!r || !d) {
    Fault(__LINE__, "no LBD in the key handling");
    return 0;
  }
  Interaction &st = I();
  const int32 n = ListboxItemCount(d);
  if (vkey == 2 || vkey == 34 || vkey == 38 || vkey == 39 || vkey == 42 || vkey == 43) st.typing = false;
  d->doubleClick = -1;
  if (vkey == 38 || vkey == 39 || vkey == 42 || vkey == 43) return 1;
  if (n == 0) return 0;
  d->topItem = uInt16(Clamp(d->topItem, 0, n - 1));
  // In a multiple-selection list the keys move a focus mark and the space key toggles the marked
  // item; in the other lists moving selects directly.
  const bool multiple = (r->listFlags & (kListArrayValue | kListMultiple)) == (kListArrayValue | kListMultiple);
  const uInt32 mark = multiple ? kItemFocus : kItemSelected;
  int32 current = -1;
  // The first item with the mark is the current one; -1 when there is none.
  for (int32 i = 0; i < n && current < 0; ++i)
    if (ListboxItemAt(d, i)->flags & mark) current = i;
  const int32 top = d->topItem;
  int32 target = current, kind = 0, scrollTo = -1;
  Changes c;
  switch (vkey) {
    case 4:
    case 5:
      // Without a current item the search starts just outside the list: at -1 for key 5, which
      // finds the first selectable item, or at n for key 4, which finds the last.
      target = ListboxNextSelectable(d, current < 0 ? (vkey == 5 ? -1 : n) : current, vkey == 5 ? n - 1 : 0, vkey);
      // A failed search returns its start, and here that may be -1 or n. Going back to current
      // keeps n from being used as an item.
      if (target == (current < 0 ? (vkey == 5 ? -1 : n) : current)) target = current;
      st.typing = false;
      break;
    case 10: scrollTo = 0; kind = 2; break;
    case 11: scrollTo = n - r->numRows > 0 ? n - r->numRows : 0; kind = 2; break;
    // One row of the old page stays in view: from top 10 with 5 rows this goes to 6.
    case 12: scrollTo = top - r->numRows + 1 > 0 ? top - r->numRows + 1 : 0; kind = 2; break;
    case 13: {
      const int32 maxTop = n - r->numRows > 0 ? n - r->numRows : 0;
      scrollTo = top + r->numRows - 1 < maxTop ? top + r->numRows - 1 : maxTop;
      kind = 2;
      break;
    }
    case 27: {
      if (ch == ' ') {
        if ((r->listFlags & kListModeMask) == 1 || current < 0) return 0;
        const LBDItem &it = *ListboxItemAt(d, current);
        // The only selected item cannot be let go while the list requires one.
        if (Selected(it) && (r->listFlags & kListAtLeastOne) && CountSelected(d) <= 1) return 0;
        if (!Selectable(it)) return 0;
        c.Toggle(current);
        return Commit(heap, lb, d, c, value);
      }
      if (ch == '\n' || ch == '\r') {
        // Enter counts as a double click only when exactly one item is selected, since a single
        // index is reported.
        if (CountSelected(d) == 1)
          for (int32 i = 0; i < n; ++i)
            if (Selected(*ListboxItemAt(d, i))) d->doubleClick = int16(i);
        return 0;
      }
      const uInt32 now = MilliSecs();
      // The unsigned difference stays right when the millisecond counter wraps round to 0.
      if (!st.typing || now - st.typedAt > 1000) st.typedLen = 0;
      st.typedAt = now;
      st.typing = true;
      if (st.typedLen >= 255) return 0;
      st.typed[st.typedLen++] = char(ch);
      const int32 found = ListboxTypeAheadFind(d, r->listFlags, st.typed, st.typedLen);
      if (found < 0) return 0;
      target = found;
      // An item found outside the view is centred; one that already shows does not scroll.
      kind = 1;
      break;
    }
    default:
      st.typing = false;
      return 0;
  }
  if (scrollTo >= 0) {
    // These keys only scroll; the selection and the focus mark stay where they are.
    ScrollBy(heap, lb, d, scrollTo - top);
    return 0;
  }
  int32 answer = 0;
  if (target >= 0 && target != current) {
    if (multiple) {
      std::vector<int32> marks;
      // Picks exactly the items whose mark is wrong: the old one loses it and the target gains it.
      for (int32 i = 0; i < n; ++i)
        if ((i == target) != ((ListboxItemAt(d, i)->flags & kItemFocus) != 0)) marks.push_back(i);
      if (ApplyToggles(heap, lb, d, marks, kItemFocus, true)) return 16;
      answer = 8;
    } else {
      for (int32 i = 0; i < n; ++i)
        if ((i == target) != Selected(*ListboxItemAt(d, i))) c.Toggle(i);
      answer = Commit(heap, lb, d, c, value);
    }
  }
  // Runs even when the target is already current, so a key press brings an item that was scrolled
  // away back into view.
  if (target >= 0) ScrollBy(heap, lb, d, ListboxScrollDelta(d->topItem, n, r->numRows, target, kind));
  return answer;
}

// ---- Methods ----

namespace {

// Shows a new value by changing the items' selection. A hidden control is left alone; a greyed one
// is redrawn as a whole and keeps its selection.
int32 ListboxDisplayVal(OHeap heap, int32 lb, ObjArg, ObjArg value) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  if (!r || (r->ddo.grouper.hdr.flags & kFlagHidden)) return 0;
  if (r->ddo.grouper.hdr.flags & kFlagGreyed) {
    ctrlattr::Inval(heap, lb);
    return 0x20000;
  }
  ListboxSetSelection(heap, lb, value.Ptr<void>(), 1);
  return 0;
}

int32 ListboxDraw(OHeap heap, int32 lb, ObjArg a1, ObjArg a2, ObjArg mode) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  if (!r || (r->ddo.grouper.hdr.flags & kFlagHidden)) return 0;
  // Renamed only when no part has the new ID yet, so the control does not end up with two content
  // panels. The test for the content ID in the loop below depends on this.
  if (const int32 old = ObjFindPart(heap, lb, kListboxOldContentID, 0); old && !ObjFindPart(heap, lb, kListboxContentID, 0)) {
    DBPrintf("Mutated kContentRectID to kListboxContentID");
    H(heap, old)->partID = int16(kListboxContentID);
  }
  if (!WNeedsDraw(&r->ddo.grouper.hdr.bounds)) return 0;
  const int32 parts = r->ddo.grouper.partsList;
  // From the last part to the first, so that entry 0 is drawn last and lies on top.
  for (int32 k = (parts ? ObjListCount(heap, parts) : 0) - 1; k >= 0; --k) {
    const int32 part = ObjListEntry(heap, parts, k);
    if (!part || (H(heap, part)->flags & kFlagHidden)) continue;
    ObjSendDraw(heap, part, a1, a2, mode);
    if (H(heap, part)->partID == kListboxContentID && !(r->ddo.grouper.hdr.flags & stdListEditLblMask)) {
      LBD *d = ListboxData(heap, lb);
      if (d) {
        ListboxDrawScrollBar(heap, lb);
        // The rows follow directly after their panel: any earlier the panel would cover them, any
        // later they would cover the parts that belong above it.
        ListboxDrawContents(heap, lb, d, d->topItem, d->topItem + r->numRows - 1, 4);
      }
    } else if (H(heap, part)->partID == kListboxContentID && kx::ObjLive(heap, r->label, int32(sizeof(ObjPartHeader))) &&
               H(heap, r->label)->owner != lb) {
      // The items are being edited: the edit label stands in for the rows.
      ObjSendDraw(heap, r->label, a1, a2, mode);
    }
  }
  return 0;
}

}  // namespace

int32 ListboxPopupCarryOut(OHeap heap, int32 lb, int32 item, int32 menu, int32 choice) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  LBD *d = ListboxData(heap, lb);
  if (!r) return 0;
  LBDItem *it = d ? ListboxItemAt(d, item) : nullptr;
  auto modified = [&] {
    if (UHandle vi = kx::HeapVI(heap)) kx::VIDocMod(vi, 0x80000100u);
    return kAttrChanged;
  };
  switch (menu) {
    case kListboxSymbolMenu: {
      if (!it) return 0;
      // Choice 1 is no symbol, 2 to 37 are glyphs 1 to 36, and anything higher, such as the
      // separator entry 42, gives -1.
      const int32 glyph = choice > 37 ? -1 : choice - 1;
      if (glyph == it->glyph) return 0;
      if (BackUp(heap, lb, kBackupListboxItem, item)) return 16;
      it->glyph = glyph;
      ListboxFixItemFlags(it);
      InvalRow(heap, lb, item);
      return modified();
    }
    case 64:
      if (!it || (choice != 19 && choice != 20)) return 0;
      if (BackUp(heap, lb, kBackupListboxItem, item)) return 16;
      // Both choices flip the present state. ListboxFixItemFlags then derives whether the item can
      // be selected.
      it->flags ^= kItemDisabled;
      ListboxFixItemFlags(it);
      InvalRow(heap, lb, item);
      return modified();
    case 82:
      if (choice != 21 && choice != 226) return 0;
      // These settings live in the object's record and not in the item array, so the object itself
      // is backed up.
      if (kx::UndoBackupObj(heap, lb) != mgNoErr) return 16;
      // Fetched again because the pointer into the heap was taken before the backup.
      r = ListboxRecOf(heap, lb);
      if (choice == 21) {
        r->listFlags ^= kListNoScrollBar;
      } else {
        r->listFlags ^= kListSymbols;
        FitRowHeight(heap, lb);
      }
      ctrlattr::Inval(heap, lb);
      return modified();
    case 88:
      if (kx::UndoBackupObj(heap, lb) != mgNoErr) return 16;
      r = ListboxRecOf(heap, lb);
      // Choices 1 to 4 are modes 0 to 3; choice 6 turns the dragging of items on or off, and
      // others leave the flags alone.
      if (choice >= 1 && choice <= 4) r->listFlags = (r->listFlags & ~kListModeMask) | (choice - 1);
      else if (choice == 6) r->listFlags ^= kListDragItems;
      return modified();
    case 89: {
      if (kx::UndoBackupObj(heap, lb) != mgNoErr) return 16;
      r = ListboxRecOf(heap, lb);
      const int32 bits = choice == 2 ? 0x10 : choice == 3 ? 0x20 : 0;
      r->listFlags = (r->listFlags & ~kListMatchBits) | bits;
      return modified();
    }
    default:
      return 0;
  }
}

// Gives the listbox a new value type and passes the news to its owner. Returns 2, with nothing
// changed, when the backup fails, else 0.
int32 ListboxSetType(OHeap heap, int32 lb, int32 newType, Bool32 force) {
  ListboxObjRec *r = ListboxRecOf(heap, lb);
  if (!r || newType <= 0) return 0;
  if (kx::UndoBackupObj(heap, lb) != mgNoErr) return 2;
  r = ListboxRecOf(heap, lb);
  const int32 oldType = r->ddo.typeDesc;
  // Without an old type the change counts as material, as if all the tested difference bits were
  // set.
  const int32 cmp = oldType > 0 ? CompareObjTypes(heap, oldType, heap, newType) : 0x1718;
  // Kept so that the data offsets can be put back at the end when the new type does not differ
  // materially. Until then they are 0, and ListboxData answers null.
  const int32 ds = r->dsOffset, td = r->tdOffset;
  r->ddo.typeDesc = newType;
  r->dsOffset = r->tdOffset = 0;
  r->ddo.dsw = 0;
  // The value's kind decides single or multiple selection: an array of
  // indices allows modes 2 and 3, a single index keeps the at-least-one
  // rule alone.
  const uInt8 *t = TMGetTypeDesc(heap, newType);
  t = t ? TDStripNames(t) : nullptr;
  const bool array = t && (TDCode(t) == kTDArray || TDCode(t) == kTDArrayView);
  if (array) r->listFlags |= kListArrayValue;
  else r->listFlags &= ~(kListArrayValue | kListMultiple);
  const bool material = (cmp & 0x1718) != 0;
  const int32 owner = H(heap, lb)->owner;
  if (owner) {
    if (material || force) H(heap, lb)->flags |= 0x8000;
    if (!ObjSlotIsErrorMethod(OHeapObjClass(heap, owner), kMsgSetType)) ObjSendSetType(heap, owner, lb, newType, force);
  }
  // An immaterial change that is not forced keeps the existing data, so its offsets are restored
  // after the owner has been told.
  if (!material && !force) {
    r = ListboxRecOf(heap, lb);
    r->dsOffset = ds;
    r->tdOffset = td;
  }
  return 0;
}

// Builds entries numbered as ListboxPopupCarryOut expects them: 1 for no symbol, glyph + 1 for the
// glyphs and 42 for the separator. Returns null when the menu or one of its entries could not be
// made.
Menu ListboxBuildSymbolMenu(ResFileRefNum chain) {
  Menu m = nullptr;
  if (MNewPalMenu(&m, reinterpret_cast<ConstPStr>("\x07" "Symbols"), kListboxSymbolMenu, 6) != mgNoErr) return nullptr;
  auto image = [&](int32 id) {
    ImageID img = 0;
    // An image that cannot be found leaves the entry blank but still in place, so the numbering
    // does not shift.
    if (!chain || IGet(chain, kPixmapImageKind, id, &img, 1) != mgNoErr) img = 0;
    return img;
  };
  const uInt8 none[1] = {0};
  bool ok = MAppendPictItem(m, none, image(kNoSymbolImage), nullptr, nullptr, 0, nullptr, 0, 1) == mgNoErr;
  for (int32 n = 1; ok && n <= 40; ++n) {
    // Entries for 37 to 40 have no standard image and are appended blank.
    const ImageID img = n <= kStandardGlyphs ? GlyphImage(n) : 0;
    ok = MAppendPictItem(m, none, img, nullptr, nullptr, 0, nullptr, 0, n + 1) == mgNoErr;
  }
  ok = ok && MAppendPictItem(m, none, image(kSeparatorImage), nullptr, nullptr, 0, nullptr, 0, 42) == mgNoErr;
  if (!ok) {
    // A partly filled menu is disposed, so the caller gets a complete menu or none.
    MDisposeMenu(m);
    return nullptr;
  }
  return m;
}

namespace {
int32 ListboxSetTypeMethod(OHeap heap, int32 lb, ObjArg, ObjArg newType, ObjArg force) {
  return ListboxSetType(heap, lb, newType.Int(), force.Int());
}
}  // namespace

void RegisterListboxMethods() {
  ObjSetMethod<kMsgSetType>(kClassListbox, ListboxSetTypeMethod);
  ObjSetMethod<kMsgDisplayVal>(kClassListbox, ListboxDisplayVal);
  ObjSetMethod<kMsgDraw>(kClassListbox, ListboxDraw);
  (void)kFlagDisabled;
  (void)kPartFlagInval;
  (void)kFirstCustomGlyph;
}

bool ListboxSetItemName(LBDItem &it, const std::string &s) {
  // A 4-byte length and then the characters, without a terminator: "abc" takes 7 bytes. An empty
  // name still gets a 4-byte handle.
  const int32 bytes = 4 + int32(s.size());
  if (!it.name) it.name = DSNewHandle(bytes);
  else if (DSSetHandleSize(it.name, bytes) != mgNoErr) return false;
  if (!it.name) return false;
  *reinterpret_cast<int32 *>(*it.name) = int32(s.size());
  if (!s.empty()) std::memcpy(*it.name + 4, s.data(), s.size());
  return true;
}

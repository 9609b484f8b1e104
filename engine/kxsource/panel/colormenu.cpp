// The colour-picker menu's model: tables, depth, recent colours and one
// choice. The recent list never grows past its capacity and takes nothing
// when the capacity is 0 (a list without room was written into).
#include "kxcolormenu.h"

#include <algorithm>
#include <cstring>

#include "mainchain.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgrsrc.h"

namespace {

// Keeps one process-wide picker state: colour tables loaded from resources, a bounded list of
// recent colours and the choice in progress. InitColorMenu loads the tables and sizes the recent
// list by the cells they leave blank. ColorMenuSetup then opens a choice, ColorMenuSelect reports
// each change through the callback, and ColorMenuFinish makes the closing call and stores the
// result as recent. Item numbers have a meaning only against the choice's table, so setup has to
// come before an item is looked up.
constexpr int32 kColorListType = 0x434C5223;  // 'CLR#'
constexpr int32 kMaxColumns = 256, kMaxColours = 4096;
constexpr DColor kTransparentColour = 0x1000000;

struct Menu {
  ColorTable tables[4];  // 2001, 2004, 2008, 2041
  bool loaded[4] = {};
  std::vector<DColor> recent;
  int32 capacity = 0;
  ColorMenuChoice choice;
  ColorMenuCallback callback = nullptr;
  int32 ref = 0;
  ColorMenuDialog dialog = nullptr;
};
Menu &M() {
  static Menu m;
  return m;
}

// Index into tables and loaded. An unknown id gives -1, which ColorMenuTableOf tests before it
// indexes.
int32 Slot(int32 id) {
  switch (id) {
    case kCMTableBW: return 0;
    case kCMTable16: return 1;
    case kCMTable256: return 2;
    case kCMTable16Mapped: return 3;
    default: return -1;
  }
}

// Each byte becomes unsigned before its shift, so a first byte of 0x80 or more does not shift into
// a sign bit.
int32 Get32BE(const uInt8 *p) {
  return static_cast<int32>((uInt32(p[0]) << 24) | (uInt32(p[1]) << 16) | (uInt32(p[2]) << 8) | uInt32(p[3]));
}

int32 EmptyCells(const ColorTable &t) { return t.Rows() * t.columns - t.Count(); }

const ColorTable *Current() {
  const ColorTable *t = ColorMenuTableOf(M().choice.table);
  return t && t->columns > 0 ? t : nullptr;
}

bool Pickable(DColor c) {
  return c != kTransparentColour || !(M().choice.flags & (kCMMapped16 | kCMNoTransparent));
}

// kCMPicked is remembered in the choice, while kCMFirstOrNone goes only into the flags passed on,
// so just the first live call carries it.
void CallLive() {
  ColorMenuChoice &c = M().choice;
  if (!M().callback) return;
  const bool first = !(c.flags & kCMPicked);
  c.flags |= kCMPicked;
  const int32 flags = c.flags | (first ? kCMFirstOrNone : 0);
  M().callback(c.fg, c.bg, flags, M().ref);
}

bool NoColour(int32 item) { return item <= 0 || item == kCMItemNothing || item == kCMItemMore; }

}  // namespace

bool ReadColorTable(const uInt8 *bytes, int32 size, ColorTable *out) {
  if (!bytes || size < 8 || !out) return false;
  const int32 columns = Get32BE(bytes), count = Get32BE(bytes + 4);
  // The count is limited before it is multiplied, so 4 * count stays at or below 16384. 16 colours
  // need 8 + 64 = 72 bytes. A refusal here leaves *out untouched.
  if (columns < 1 || columns > kMaxColumns || count < 0 || count > kMaxColours || 8 + 4 * count > size) return false;
  out->columns = columns;
  out->colours.resize(static_cast<size_t>(count));
  for (int32 i = 0; i < count; ++i) out->colours[size_t(i)] = static_cast<DColor>(Get32BE(bytes + 8 + 4 * i));
  return true;
}

MgErr InitColorMenu() {
  Menu &m = M();
  for (int32 id : {kCMTableBW, kCMTable16, kCMTable16Mapped, kCMTable256}) {
    const int32 s = Slot(id);
    m.loaded[s] = false;
    m.tables[s] = ColorTable{};
    UHandle h = nullptr;
    MgErr err = MainResChain() ? RGet(MainResChain(), kColorListType, id, &h) : rFNotFound;
    // The colours are copied into the slot, so the resource can be released straight after. One
    // bad table is logged and skipped without stopping the others.
    if (!err && !(h && *h && ReadColorTable(*h, AZGetHandleSize(h), &m.tables[s]))) err = mCorruptErr;
    if (h) RRelease(h);
    if (err) {
      DBMgErr(__FILE__, __LINE__, err, "a colour table of the colour menu is missing");
      continue;
    }
    m.loaded[s] = true;
  }
  int32 cap = EmptyCells(m.tables[Slot(kCMTable16)]);
  if (m.loaded[Slot(kCMTable256)]) cap = std::max(cap, EmptyCells(m.tables[Slot(kCMTable256)]));
  ColorMenuSetRecentCapacity(cap);
  return mgNoErr;
}

void ExitColorMenu() {
  Menu &m = M();
  for (int32 i = 0; i < 4; ++i) m.tables[i] = ColorTable{}, m.loaded[i] = false;
  m.recent.clear();
  m.recent.shrink_to_fit();
  m.capacity = 0;
  m.callback = nullptr;
  m.dialog = nullptr;
}

const ColorTable *ColorMenuTableOf(int32 id) {
  const int32 s = Slot(id);
  return s >= 0 && M().loaded[s] ? &M().tables[s] : nullptr;
}

int32 ColorMenuDepth(int32 depth, int32 screenDepth) {
  // Zero stands for the screen's depth. Other odd depths are then rounded: 2 and 5 give 1, 16 and
  // 24 give 8.
  if (depth == 0) depth = screenDepth;
  if (depth == 1 || depth == 4 || depth == 8) return depth;
  return depth < 8 ? 1 : 8;
}

int32 ColorMenuTableId(int32 depth, int32 flags) {
  switch (depth) {
    case 1: return kCMTableBW;
    case 4: return (flags & kCMMapped16) ? kCMTable16Mapped : kCMTable16;
    default: return ColorMenuTableOf(kCMTable256) ? kCMTable256 : kCMTable16;
  }
}

int32 ColorMenuRecentCapacity() { return M().capacity; }
std::vector<DColor> ColorMenuRecent() { return M().recent; }

void ColorMenuSetRecentCapacity(int32 capacity) {
  M().capacity = std::max<int32>(0, capacity);
  M().recent.clear();
  M().recent.reserve(size_t(M().capacity));
}

void ColorMenuAddRecent(DColor colour) {
  Menu &m = M();
  if (m.capacity <= 0) return;
  auto at = std::find(m.recent.begin(), m.recent.end(), colour);
  // A repeated colour is taken out before the size test, so it costs no other entry. With room for
  // 3, A B C plus B gives A C B; adding D then drops A and gives C B D.
  if (at != m.recent.end()) m.recent.erase(at);
  if (static_cast<int32>(m.recent.size()) >= m.capacity) m.recent.erase(m.recent.begin());
  m.recent.push_back(colour);
}

void ColorMenuSetup(DColor fg, DColor bg, int32 flags, int32 depth, ColorMenuCallback callback, int32 ref) {
  Menu &m = M();
  m.callback = callback;
  m.ref = ref;
  ColorMenuChoice &c = m.choice;
  c.flags = flags & ~(kCMFinal | kCMPicked | kCMFirstOrNone);
  c.startFg = c.fg = fg;
  c.startBg = c.bg = bg;
  c.current = kCMItemNone;
  c.depth = depth;
  c.table = ColorMenuTableId(depth, c.flags);
}

void ColorMenuSetDialog(ColorMenuDialog dialog) { M().dialog = dialog; }

bool ColorMenuItemColor(int32 item, DColor *out) {
  const ColorTable *t = Current();
  if (!t || item < 1) return false;
  const int32 count = t->Count();
  DColor c;
  if (item <= count) {
    c = t->colours[size_t(item - 1)];
  } else {
    // The recent colours fill the cells after the table's: the newest last.
    const std::vector<DColor> &r = M().recent;
    const int32 cells = t->Rows() * t->columns - count;
    // Index of the oldest recent colour that still has a cell. With 18 colours in 2 rows of 16
    // there are 14 cells; 20 recent colours give shown = 6, so item 19 reads index 6, item 32
    // reads index 19 and item 33 is refused.
    const int32 shown = std::max<int32>(0, static_cast<int32>(r.size()) - cells);
    const int32 k = shown + (item - count - 1);
    if (item - count > cells || k < 0 || k >= static_cast<int32>(r.size())) return false;
    c = r[size_t(k)];
  }
  if (out) *out = c;
  return true;
}

void ColorMenuSelect(int32 item, bool force) {
  ColorMenuChoice &c = M().choice;
  if (item == c.current && !force) return;
  const int32 old = c.current;
  DColor colour = 0;
  if (NoColour(item) || !ColorMenuItemColor(item, &colour) || !Pickable(colour)) {
    // An item without a usable colour is recorded as nothing, and the followed colours go back to
    // their start values.
    if (!NoColour(item)) item = kCMItemNothing;
    if (c.flags & kCMFollowFg) c.fg = c.startFg;
    if (c.flags & kCMFollowBg) c.bg = c.startBg;
  } else {
    if (c.flags & kCMFollowFg) c.fg = colour;
    if (c.flags & kCMFollowBg) c.bg = colour;
  }
  c.current = item;
  // Moving between two items without colour changes nothing and stays silent. Leaving a colour for
  // none does call, so the receiver sees the start colours again.
  if (force || !(NoColour(old) && NoColour(item))) CallLive();
}

int32 ColorMenuFinish(int32 item) {
  Menu &m = M();
  ColorMenuChoice &c = m.choice;
  ColorMenuCallback callback = m.callback;
  const int32 ref = m.ref;
  // Cleared before the dialog runs, so a selection made meanwhile finds no callback to call live.
  m.callback = nullptr;
  m.ref = 0;
  if (item == kCMItemMore) {
    DColor picked = (c.flags & kCMFollowFg) ? c.fg : c.bg;
    if (m.dialog && m.dialog(picked, &picked)) {
      c.flags |= kCMPicked;
      if (c.flags & kCMFollowFg) c.fg = picked;
      if (c.flags & kCMFollowBg) c.bg = picked;
    } else {
      c.flags &= ~(kCMFollowFg | kCMFollowBg);
    }
  }
  if (item == kCMItemCancel) {
    // Cancelled: the start colours stay.
    c.fg = c.startFg;
    c.bg = c.startBg;
  }
  const bool picked = (item > 0 && item != kCMItemNothing) || c.fg != c.startFg || c.bg != c.startBg;
  if (picked) {
    if (c.flags & (kCMFollowFg | kCMSwitchable)) ColorMenuAddRecent(c.fg);
    if (c.flags & (kCMFollowBg | kCMSwitchable)) ColorMenuAddRecent(c.bg);
  }
  int32 flags = c.flags | kCMFinal;
  // Neither a live call nor the dialog has set kCMPicked, so the closing call says that it is the
  // first one.
  if (!(c.flags & kCMPicked)) flags |= kCMFirstOrNone;
  return callback ? callback(c.fg, c.bg, flags, ref) : 0;
}

const ColorMenuChoice &ColorMenuNow() { return M().choice; }

// The colour-picker menu's model: its colour tables ('CLR#' 2001, 2004,
// 2041 and 2008 of the main resource file), the table and depth a menu
// uses, the recent colours, and one choice from setup through the live
// picks to the final callback. User-interface thread only.
#pragma once

#include <vector>

#include "mgcolor.h"
#include "mgtypes.h"

enum : int32 {
  kCMFollowFg = 0x100, kCMFollowBg = 0x200, kCMSwitchable = 0x400, kCMOneSample = 0x800, kCMNoSamples = 0x1000,
  kCMNoMore = 0x2000, kCMMapped16 = 0x4000, kCMNoTransparent = 0x8000, kCMFinal = 0x10000, kCMPicked = 0x20000,
  kCMFirstOrNone = 0x40000
};
enum : int32 { kCMItemNone = 0, kCMItemNothing = 2001, kCMItemMore = 10000, kCMItemCancel = -4 };
enum : int32 { kCMTableBW = 2001, kCMTable16 = 2004, kCMTable16Mapped = 2041, kCMTable256 = 2008 };

// A 'CLR#' table: columns, then the colours.
struct ColorTable {
  int32 columns = 0;
  std::vector<DColor> colours;
  int32 Count() const { return static_cast<int32>(colours.size()); }
  int32 Rows() const { return columns > 0 ? (Count() + columns - 1) / columns : 0; }
};
// Reads a 'CLR#' resource (big-endian int32 columns, count, colours):
// false for fewer bytes than the count needs, columns below 1 or above
// 256, a negative count or more than 4096 colours.
bool ReadColorTable(const uInt8 *bytes, int32 size, ColorTable *out);

// Start-up: the four tables from the main resource file (a missing one is
// reported and left empty), the recent list. 0, or 2 when memory is short.
MgErr InitColorMenu();
void ExitColorMenu();
// The table of a menu id (2001 ...); null when not loaded.
const ColorTable *ColorMenuTableOf(int32 id);

// The depth a menu is drawn for: 0 the screen's; 1, 4 and 8 kept; others 1
// below 8, else 8.
int32 ColorMenuDepth(int32 depth, int32 screenDepth);
// The table id for a depth and the flags: 2001 at depth 1, at depth 4 2041
// with flag 0x4000 else 2004, at depth 8 2008 when loaded else 2004.
int32 ColorMenuTableId(int32 depth, int32 flags);

// The recent colours, oldest first, and their capacity (the empty cells of
// the last row of the 16-colour table, or of the 256-colour table when it
// has at least as many).
int32 ColorMenuRecentCapacity();
std::vector<DColor> ColorMenuRecent();
// A colour taken in as the newest: an equal one leaves its place, the
// oldest drops out when full; nothing with capacity 0.
void ColorMenuAddRecent(DColor colour);
// Sets the capacity (the list emptied); for start-up and tests.
void ColorMenuSetRecentCapacity(int32 capacity);

// One choice.
typedef int32 (*ColorMenuCallback)(DColor fg, DColor bg, int32 flags, int32 ref);
// The colour dialog for "more colours": nonzero with the colour when
// confirmed. Null: no dialog (cancelled).
typedef int32 (*ColorMenuDialog)(DColor start, DColor *out);
void ColorMenuSetup(DColor fg, DColor bg, int32 flags, int32 depth, ColorMenuCallback callback, int32 ref);
void ColorMenuSetDialog(ColorMenuDialog dialog);
// The colour of an item (a cell, then the recent colours shown); false for
// any other item.
bool ColorMenuItemColor(int32 item, DColor *out);
// The item under the pointer or keys becomes current: a cell's colour goes
// to the followed colours, items 0, 2001 and 10000 put the start colours
// back; the callback is called live (0x20000, the first also 0x40000).
void ColorMenuSelect(int32 item, bool force = false);
// Ends the choice with the chosen item: the dialog for 10000, the recent
// list, the final callback (0x10000); its answer.
int32 ColorMenuFinish(int32 item);
// The current state of the choice.
struct ColorMenuChoice {
  int32 flags = 0, current = 0, depth = 0, table = 0;
  DColor startFg = 0, startBg = 0, fg = 0, bg = 0;
};
const ColorMenuChoice &ColorMenuNow();

// The representation submenu of numerics as a table of item states: which
// representation each item stands for, and which are enabled and checked.
// The menu itself is built from it by the pop-up menu code.
#include "kxctrlop.h"

namespace {

// Items 4 to 15 in menu order: extended, double, single, the signed
// integers from 32 bits down, the unsigned ones, the complex ones.
constexpr int32 kItemCodes[12] = {11, 10, 9, 3, 2, 1, 7, 6, 5, 14, 13, 12};
constexpr int32 kFlagNoSubmenu = 0x80000, kFlagFirstEnabled = 0x40000, kFlagComplexAllowed = 0x20000,
                kFlagFirstChecked = 0x10000;

}  // namespace

Bool32 RepresentationMenuItems(int32 flags, int32 typeCode, ReprMenuItem (&items)[16]) {
  for (ReprMenuItem &i : items) i = {};
  if (flags & kFlagNoSubmenu) return 0;
  items[1] = {0, (flags & kFlagFirstEnabled) != 0, (flags & kFlagFirstChecked) != 0};
  const int32 code = typeCode & ~0x10;
  for (int32 k = 0; k < 12; ++k) {
    const int32 item = 4 + k;
    bool enabled = true;
    if (!(flags & kFlagComplexAllowed) && item >= 13) enabled = false;
    if (typeCode >= 25 && typeCode <= 30 && item >= 7 && item <= 12) enabled = false;
    if (typeCode >= 21 && typeCode <= 23 && item >= 4 && item <= 9) enabled = false;
    items[item] = {kItemCodes[k], enabled, kItemCodes[k] == code};
  }
  return 1;
}

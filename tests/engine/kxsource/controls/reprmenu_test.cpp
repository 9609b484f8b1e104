// The representation submenu's item states as one table of cases.
#include <gtest/gtest.h>

#include <string>

#include "kxctrlop.h"

namespace {

// The enabled (E), disabled (d) and checked (*) states of items 4 to 15.
std::string States(const ReprMenuItem (&items)[16]) {
  std::string s;
  for (int32 k = 4; k < 16; ++k) s += items[k].checked ? '*' : items[k].enabled ? 'E' : 'd';
  return s;
}

TEST(ReprMenu, ItemsStandForCodesAndFollowTheFlags) {
  struct Case {
    int32 flags, code;
    const char *states;
  } cases[] = {
      {0x20000, 10, "E*EEEEEEEEEE"},         // double checked, all allowed
      {0, 10, "E*EEEEEEEddd"},               // complex items disabled without 0x20000
      {0x20000, 0x10 | 3, "EEE*EEEEEEEE"},   // bit 0x10 ignored
      {0x20000, 12, "EEEEEEEEEEE*"},         // complex extended
      {0x20000, 26, "E*EddddddEEE"},         // codes 25 to 30 (units): integers disabled
      {0x20000, 22, "ddddddE*EEEE"},         // codes 21 to 23 (enumerations): floats and signed disabled
  };
  for (const Case &c : cases) {
    ReprMenuItem items[16];
    ASSERT_TRUE(RepresentationMenuItems(c.flags, c.code, items));
    EXPECT_EQ(States(items), c.states) << c.flags << "/" << c.code;
  }
  ReprMenuItem items[16];
  ASSERT_TRUE(RepresentationMenuItems(0x40000 | 0x10000, 1, items));
  EXPECT_TRUE(items[1].enabled);
  EXPECT_TRUE(items[1].checked);
  const int32 codes[] = {11, 10, 9, 3, 2, 1, 7, 6, 5, 14, 13, 12};
  for (int32 k = 0; k < 12; ++k) EXPECT_EQ(items[4 + k].code, codes[k]);
  EXPECT_FALSE(RepresentationMenuItems(0x80000 | 0x20000, 10, items));
  EXPECT_FALSE(items[4].enabled);
}

}  // namespace

// The numeric text filter as tables of keys and characters.
#include <gtest/gtest.h>

#include <string>

#include "kxctrlop.h"

namespace {

constexpr int32 kI32 = 3, kU16 = 6, kF64 = 10, kC64 = 13, kFloatFormat = 6;

TEST(NumFilter, CharactersFollowTheFormatWordThenTheTypeClass) {
  struct Case {
    int32 type, format;
    const char *accepted, *refused;
  } cases[] = {
      {kF64, 66, "0123456789aAbBcCdDeEfF+-", ".gG:x"},  // hexadecimal: the point is an ordinary character
      {kI32, 67, "01234567+-", "89."},
      {kI32, 68, "01+-", "2."},
      {kI32, kFloatFormat, "-1.5E+3", "aAxr"},  // a signed integer with a floating format
      {kU16, kFloatFormat, "0123456789Ee+.", "-"},
      {kF64, kFloatFormat, "0123456789Ee+-infINFaA.", "rgRG:"},
      {kC64, kFloatFormat, "aArRgGiInN", "x:"},
      {kF64, 250, ":0123456789.", "rx"},  // relative time
      {kF64, 600, "x:/ r", ""},           // absolute time: anything
      {0, kFloatFormat, "0123456789Ee+-", "a"},
  };
  for (const Case &c : cases) {
    for (const char *p = c.accepted; *p; ++p)
      EXPECT_TRUE(NumCharAccepted(*p, c.type, c.format, '.')) << c.type << "/" << c.format << " '" << *p << "'";
    for (const char *p = c.refused; *p; ++p)
      EXPECT_FALSE(NumCharAccepted(*p, c.type, c.format, '.')) << c.type << "/" << c.format << " '" << *p << "'";
    EXPECT_TRUE(NumCharAccepted(8, c.type, c.format, '.'));
    EXPECT_TRUE(NumCharAccepted(127, c.type, c.format, '.'));
  }
  // The locale's decimal point, not a fixed one.
  EXPECT_TRUE(NumCharAccepted(',', kF64, kFloatFormat, ','));
  EXPECT_FALSE(NumCharAccepted('.', kF64, kFloatFormat, ','));
}

TEST(NumFilter, KeysEditingKeysLineFeedAndInsertedText) {
  struct Case {
    int32 kind, vkey, ch, modifiers;
    const char *inserted;
    bool accepted;
    int32 vkeyAfter, chAfter;
  } cases[] = {
      {6, 27, 10, 0, nullptr, true, 2, 10},   // a line feed acts as Return
      {6, 2, 0, 0x4, nullptr, false, 27, 10}, // Shift-Return is a line feed character (refused as a digit)
      {7, 2, 0, 0, nullptr, true, 2, 0},
      {6, 34, 0, 0, nullptr, true, 34, 0},
      {6, 3, 0, 0, nullptr, false, 3, 0},
      {6, 27, '5', 0, nullptr, true, 27, '5'},
      {6, 27, 'q', 0, nullptr, false, 27, 'q'},
      {6, 32, 0, 0, "1.5 E3", true, 32, 0},
      {6, 32, 0, 0, "1.5x", false, 32, 0},
      {1, 27, '5', 0, nullptr, false, 27, '5'},  // not a key event
  };
  for (const Case &c : cases) {
    int32 vkey = c.vkey, ch = c.ch;
    EXPECT_EQ(NumKeyAccepted(c.kind, &vkey, &ch, c.modifiers, c.inserted, kF64, kFloatFormat, '.') != 0, c.accepted)
        << c.vkey << "/" << c.ch;
    EXPECT_EQ(vkey, c.vkeyAfter) << c.vkey;
    EXPECT_EQ(ch, c.chAfter) << c.vkey;
  }
}

}  // namespace

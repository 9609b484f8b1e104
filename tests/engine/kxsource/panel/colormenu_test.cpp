// The colour-picker menu's model: its 'CLR#' reader, the depth and table
// rules, the recent colours and one choice's live and final callbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kxcolormenu.h"
#include "mgmemory.h"

namespace {

class MemEnv : public testing::Environment {
  void SetUp() override { ASSERT_EQ(InitMemoryZones(), 0); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new MemEnv);

// Writes each word high byte first, as the reader expects: 2 becomes 00 00 00 02. The cast to
// uInt32 before the shift makes -1 four FF bytes.
std::vector<uInt8> Table(std::vector<int32> words) {
  std::vector<uInt8> b;
  for (int32 w : words)
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uInt8>(uInt32(w) >> s));
  return b;
}

TEST(ColorMenuTable, ReadingAndRefusing) {
  // The first word is the column count and the second the number of colours. Three colours in two
  // columns need two rows, the last one part-filled; the cut header has 5 of its 8 bytes.
  struct Row {
    const char *what;
    std::vector<uInt8> bytes;
    bool ok;
    int32 rows;
  } rows[] = {
      {"two by two", Table({2, 3, 0x000000, 0xFFFFFF, 0x1000000}), true, 2},
      {"empty", Table({4, 0}), true, 0},
      {"short of its count", Table({2, 3, 1, 2}), false, 0},
      {"no columns", Table({0, 1, 5}), false, 0},
      {"negative count", Table({2, -1}), false, 0},
      {"too many columns", Table({257, 1, 5}), false, 0},
      {"header cut", {0, 0, 0, 2, 0}, false, 0},
  };
  for (const Row &r : rows) {
    ColorTable t;
    EXPECT_EQ(ReadColorTable(r.bytes.data(), static_cast<int32>(r.bytes.size()), &t), r.ok) << r.what;
    if (r.ok) {
      EXPECT_EQ(t.Rows(), r.rows) << r.what;
    }
  }
  ColorTable t;
  const auto b = Table({2, 3, 0x123456, 0xFFFFFF, 0x1000000});
  ASSERT_TRUE(ReadColorTable(b.data(), static_cast<int32>(b.size()), &t));
  EXPECT_EQ(t.colours, (std::vector<DColor>{0x123456, 0xFFFFFF, 0x1000000}));
}

TEST(ColorMenuTable, DepthRules) {
  // Depth 0 takes the screen's depth with a ceiling of 8, so 32 gives 8 and 4 stays 4. A given
  // depth wins over the screen, as 8 does on a screen of 1; 2 drops to 1, and 16 and up give 8.
  struct Row {
    int32 depth, screen, want;
  } rows[] = {{0, 8, 8}, {0, 32, 8}, {0, 4, 4}, {1, 8, 1}, {2, 8, 1}, {4, 8, 4},
              {8, 1, 8}, {16, 8, 8}, {24, 8, 8}, {32, 8, 8}};
  for (const Row &r : rows) EXPECT_EQ(ColorMenuDepth(r.depth, r.screen), r.want) << r.depth << " " << r.screen;
  EXPECT_EQ(ColorMenuTableId(1, 0), kCMTableBW);
  EXPECT_EQ(ColorMenuTableId(4, 0), kCMTable16);
  EXPECT_EQ(ColorMenuTableId(4, kCMMapped16), kCMTable16Mapped);
  EXPECT_EQ(ColorMenuTableId(8, 0), kCMTable16);  // no 256-colour table loaded here
}

TEST(ColorMenuRecent, SameColourMovesAndCapacityHolds) {
  ColorMenuSetRecentCapacity(3);
  for (DColor c : {1u, 2u, 3u, 2u}) ColorMenuAddRecent(c);
  EXPECT_EQ(ColorMenuRecent(), (std::vector<DColor>{1, 3, 2}));  // 2 moved to the newest place
  ColorMenuAddRecent(4);
  EXPECT_EQ(ColorMenuRecent(), (std::vector<DColor>{3, 2, 4}));  // the oldest dropped
  for (DColor c = 10; c < 40; ++c) ColorMenuAddRecent(c);
  EXPECT_EQ(ColorMenuRecent().size(), 3u);
  // A list without room takes nothing.
  ColorMenuSetRecentCapacity(0);
  ColorMenuAddRecent(7);
  EXPECT_TRUE(ColorMenuRecent().empty());
}

struct Call {
  DColor fg, bg;
  int32 flags;
};
// The menu's callback is a plain function, so its calls are gathered in a global that tests must
// clear.
std::vector<Call> gCalls;
// Handing back ref lets a test see the number given to ColorMenuSetup come out of ColorMenuFinish.
int32 Record(DColor fg, DColor bg, int32 flags, int32 ref) {
  gCalls.push_back({fg, bg, flags});
  return ref;
}
int32 Confirm(DColor, DColor *out) {
  *out = 0x0A0B0C;
  return 1;
}
int32 Cancel(DColor, DColor *) { return 0; }

class ColorMenuChoiceTest : public testing::Test {
 protected:
  // The menu's model is global state, so the recent list, dialog and recorded calls are reset
  // before a test and ExitColorMenu follows it.
  void SetUp() override {
    gCalls.clear();
    ColorMenuSetRecentCapacity(2);
    ColorMenuSetDialog(nullptr);
  }
  void TearDown() override { ExitColorMenu(); }
};

TEST_F(ColorMenuChoiceTest, WithoutATableNothingIsPicked) {
  ColorMenuSetup(0x111111, 0x222222, kCMFollowFg, 8, Record, 5);
  // With no table loaded, item 1 has no colour to give, so the foreground stays at the start value
  // 0x111111.
  ColorMenuSelect(1);
  EXPECT_EQ(ColorMenuNow().fg, 0x111111u);
  EXPECT_EQ(ColorMenuNow().current, kCMItemNothing);
  EXPECT_EQ(ColorMenuFinish(kCMItemNothing), 5);
  ASSERT_FALSE(gCalls.empty());
  EXPECT_EQ(gCalls.back().flags & (kCMFinal | kCMFirstOrNone), kCMFinal | kCMFirstOrNone);
}

TEST_F(ColorMenuChoiceTest, TheDialogsAnswerAndTheCallbackFlags) {
  // A missing dialog acts like a cancelled one: the start colour goes back, no follow bit is set
  // and nothing joins the recent colours.
  struct Row {
    ColorMenuDialog dialog;
    DColor fg;
    int32 followed;
    size_t recent;
  } rows[] = {{Confirm, 0x0A0B0C, kCMFollowFg, 1}, {Cancel, 0x111111, 0, 0}, {nullptr, 0x111111, 0, 0}};
  for (const Row &r : rows) {
    gCalls.clear();
    // The first row leaves one recent colour and the second expects none, so each row starts the
    // list over.
    ColorMenuSetRecentCapacity(2);
    ColorMenuSetDialog(r.dialog);
    ColorMenuSetup(0x111111, 0x222222, kCMFollowFg, 4, Record, 0);
    ColorMenuSelect(kCMItemMore);  // no colour: no live call
    EXPECT_TRUE(gCalls.empty());
    ColorMenuFinish(kCMItemMore);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].fg, r.fg);
    EXPECT_EQ(gCalls[0].flags & (kCMFollowFg | kCMFollowBg), r.followed);  // cancelling clears the followed bits
    EXPECT_NE(gCalls[0].flags & kCMFinal, 0);
    EXPECT_EQ(ColorMenuRecent().size(), r.recent);
  }
}

}  // namespace

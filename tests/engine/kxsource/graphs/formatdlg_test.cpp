// The format controls: the record a code gives and the code the record
// gives back (tables), and the format and precision dialog and the graph
// scale dialog run from scripts on the layouts of the main resource file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cursorfixture.h"
#include "kxformatdlg.h"
#include "kxgraphdraw.h"
#include "kxgraphsup.h"
#include "kxobjparts.h"
#include "kxscale.h"
#include "mgnumbers.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new plottest::Env);

const FormatTimePrefs kNoPrefs{0, 0, 0};

TEST(FormatRecord, NumericCodesOpenInTheirNotationAndDigits) {
  const struct {
    int32 code, numType;
    int32 notation, digits, radix;
    bool digitsOff, radixOff;
  } rows[] = {
      {0, kNumF64, 6, 0, 0, false, true},     {5, kNumF64, 7, 4, 0, false, true},
      {103, kNumF64, 8, 3, 0, false, true},   {202, kNumF64, 9, 2, 0, false, true},
      {-7, kNumF64, 6, 7, 0, false, true},    {66, kNumI32, 6, 0, 1, true, false},
      {68, kNumU8, 6, 0, 3, true, false},     {64, kNumI32, 6, 0, 0, false, false},
      {65, kNumI16, 6, 0, 0, false, false},   {66, kNumF64, 6, 0, 0, false, true},
  };
  for (int32 base : {0, 11}) {
    for (const auto &r : rows) {
      FormatRecord rec;
      FormatRecordFromCode(&rec, r.code, r.numType, base, kNoPrefs);
      EXPECT_EQ(rec.notationItem, base + r.notation) << r.code;
      EXPECT_EQ(rec.digits, r.digits) << r.code;
      EXPECT_EQ(rec.radix, r.radix) << r.code;
      EXPECT_EQ(rec.digitsOff != 0, r.digitsOff) << r.code;
      EXPECT_EQ(rec.notationOff != 0, r.digitsOff) << r.code;
      EXPECT_EQ(rec.radixOff != 0, r.radixOff) << r.code;
      // A numeric code comes back as it went in, but for the decimal
      // integer codes, which come back as a notation code.
      const int32 back = FormatNumericCode(rec, base);
      EXPECT_EQ(back, (r.code == 64 || r.code == 65 || (r.code == 66 && r.numType == kNumF64)) ? 0 : r.code);
    }
  }
}

TEST(FormatRecord, TimeCodesRoundTripAndHiddenPartsComeFromThePreferences) {
  // Every field combination a time word can hold comes back.
  for (int32 x = 0; x < 0x400; ++x) {
    if (!(x & 0x4) && !(x & 0x20)) continue;  // neither shown: not a code the controls make
    if (!(x & 0x4) && (x & 0x18) != 0x10) continue;  // hidden time: its items come from the preferences
    if (!(x & 0x20) && (x & 0x3C0) != 0x280) continue;
    if ((x & 0x40) && (x & 0x100)) continue;   // two first date choices at once
    if (!(x & 0x80) && (x & 0x200)) continue;  // the third second-date choice carries both bits
    FormatRecord rec;
    FormatRecordFromCode(&rec, 512 + x, kNumF64, 11, kNoPrefs);
    EXPECT_EQ(FormatTimeCode(rec, 11), 512 + x) << std::hex << x;
  }
  // The usual case: seconds, 3 digits, no date, preferences clear.
  FormatRecord rec;
  FormatRecordFromCode(&rec, 0, kNumF64, 0, kNoPrefs);
  rec.dateShown = 0;
  rec.secondsItem = kFmtSeconds + 1;
  rec.fracDigits = 3;
  EXPECT_EQ(FormatTimeCode(rec, 0), 1175);
  // A numeric code in the time view: both boxes, the preferences' choices.
  const struct {
    FormatTimePrefs prefs;
    int32 timeStyle, dateStyle;
  } prefRows[] = {{{0, 0, 0}, 14, 21}, {{1, 0, 0}, 15, 21}, {{0, 1, 1}, 14, 22}, {{0, 0, 1}, 14, 23}};
  for (const auto &p : prefRows) {
    FormatRecord r;
    FormatRecordFromCode(&r, 3, kNumF64, 0, p.prefs);
    EXPECT_TRUE(r.timeShown && r.dateShown);
    EXPECT_EQ(r.fracDigits, 0);
    EXPECT_EQ(r.timeStyleItem, p.timeStyle);
    EXPECT_EQ(r.dateStyleItem, p.dateStyle);
    EXPECT_EQ(r.dateSecondItem, 26);
  }
}

TEST(FormatRecord, CompletingATimeCodeKeepsWhatItShows) {
  const struct {
    int32 code;
    FormatTimePrefs prefs;
    int32 want;
  } rows[] = {
      {512 + 0x4 + 0x8, {0, 1, 0}, 512 + 2 + 0x2B4 + 0x8 + 0x40},
      {512 + 0x20 + 0x100, {1, 0, 0}, 512 + 2 + 0x2B4 + 0x8 + 0x100},
      {512 + 0x4 + 0x20, {1, 1, 1}, 512 + 2 + 0x2B4},
      {5, {1, 1, 1}, 5},
  };
  for (const auto &r : rows) EXPECT_EQ(FormatCompleteTime(r.code, r.prefs), r.want) << r.code;
}

class FormatDialogs : public testing::Test {
 protected:
  void SetUp() override { DlgScriptClear(); }
  DlgRec Last() { return DlgHistory().back(); }
};

TEST_F(FormatDialogs, OpensInTheCodesNotationAndDigits) {
  const struct {
    int16 code;
    int32 notation;
    const char *digits;
  } rows[] = {{0, 6, "0"}, {5, 7, "4"}, {103, 8, "3"}, {202, 9, "2"}};
  for (const auto &r : rows) {
    int16 code = r.code;
    EXPECT_EQ(FormatDialog(&code, kNumF64), 0);  // no script: cancelled
    ASSERT_FALSE(DlgHistory().empty());
    DlgRec d = Last();
    EXPECT_EQ(d.id, kFormatDialogId);
    EXPECT_EQ(d.Item(kFmtView)->value, 0);
    for (int32 i = 6; i <= 9; ++i) EXPECT_EQ(d.Item(i)->value, i == r.notation ? 1 : 0) << r.code;
    EXPECT_EQ(d.Item(kFmtDigits)->text, r.digits);
    EXPECT_FALSE(d.Item(kFmtRadix)->enabled);
    EXPECT_FALSE(d.Item(kFmtTimeShown)->shown);
    EXPECT_EQ(code, r.code);
  }
}

TEST_F(FormatDialogs, HexadecimalAndBackGivesANotationCodeNever64) {
  int16 code = 0;
  DlgScriptPush(kFormatDialogId, {{kFmtRadix, 1}, {1, 0}});
  ASSERT_EQ(FormatDialog(&code, kNumI32), 1);
  EXPECT_EQ(code, 66);
  EXPECT_FALSE(Last().items[kFmtDigits - 1].enabled);
  EXPECT_FALSE(Last().items[kFmtNotation - 1].enabled);
  DlgScriptPush(kFormatDialogId, {{kFmtRadix, 0}, {1, 0}});
  ASSERT_EQ(FormatDialog(&code, kNumI32), 1);
  EXPECT_EQ(code, 0);
  // Digits are clamped to 34, and a new notation unchecks the old one.
  DlgScriptPush(kFormatDialogId, {{kFmtDigits, 0, "99"}, {kFmtNotation + 2, 1}, {1, 0}});
  ASSERT_EQ(FormatDialog(&code, kNumF64), 1);
  EXPECT_EQ(code, 134);
  EXPECT_EQ(Last().items[kFmtNotation - 1].value, 0);
}

TEST_F(FormatDialogs, TheTimeView) {
  int16 code = 3;
  // Seconds with 3 digits, no date: 1175 (with the preferences clear).
  DlgScriptPush(kFormatDialogId, {{kFmtView, 1},
                                  {kFmtSeconds + 1, 1},
                                  {kFmtFrac, 0, "7"},
                                  {kFmtDateShown, 0},
                                  {1, 0}});
  ASSERT_EQ(FormatDialog(&code, kNumF64), 1);
  const FormatTimePrefs p = FormatTimePreferences();
  if (!p.bit8 && !p.bit64 && !p.bit256) {
    EXPECT_EQ(code, 1175);
  }
  EXPECT_EQ(Last().Item(kFmtFrac)->text, "3");
  EXPECT_TRUE(Last().Item(kFmtTimeShown)->shown);
  // Clearing the time box while the date box is clear sets the date box.
  code = 512 + 0x4;
  DlgScriptPush(kFormatDialogId, {{kFmtTimeShown, 0}, {1, 0}});
  ASSERT_EQ(FormatDialog(&code, kNumF64), 1);
  EXPECT_EQ(Last().Item(kFmtDateShown)->value, 1);
  EXPECT_EQ(Last().Item(kFmtTimeShown)->value, 0);
  EXPECT_TRUE(((code - 512) & 0x20) && !((code - 512) & 0x4));
  // The sample of a time format is the fixed instant.
  EXPECT_FALSE(Last().Item(kFmtSample)->text.empty());
}

// The graph scale dialog on the Y scale of a graph.
struct ScaleDialogGraph : cursortest::CursorGraph {
  int32 y = 0;
  ScaleDialogGraph() {
    y = ObjFindPart(fp, graph, kPartYScale, 0);
    Map(kY).dMultiplier = 1;
    Rec().xGridColor = 0x1000000;
    Rec().yGridColor = 0x00FF00;
  }
};

TEST_F(FormatDialogs, TheGraphScaleDialog) {
  ScaleDialogGraph g;
  // Cancelled: nothing.
  EXPECT_EQ(GraphScaleDialog(g.fp, g.y), 0);
  DlgRec opened = Last();
  EXPECT_EQ(opened.id, kScaleDialogId);
  EXPECT_EQ(opened.title, "Y Scale Formatting");
  EXPECT_EQ(opened.items[9].text, "Yo");
  EXPECT_EQ(opened.items[10].text, "dY");
  EXPECT_EQ(opened.items[3].value, 0);  // X grid: none
  EXPECT_EQ(opened.items[5].value, 1);  // Y grid: major ticks
  // Multiplier 0 is reset to 1, a non-finite offset to 0; the X grid mode
  // set gives the default colour; the format becomes 3 digits scientific.
  DlgScriptPush(kScaleDialogId, {{9, 0, "0"}, {8, 0, "nonsense"}, {4, 2}, {11 + kFmtNotation + 1, 1},
                                 {11 + kFmtDigits, 0, "3"}, {12, 0}});
  const int32 reply = GraphScaleDialog(g.fp, g.y);
  EXPECT_EQ(reply & 0x20280, 0x20280);
  EXPECT_EQ(reply & 0x100, 0x100);
  EXPECT_EQ(reply & 0x10000, 0x10000);
  EXPECT_EQ(g.Map(g.kY).dMultiplier, 1);
  EXPECT_EQ(g.Map(g.kY).dOffset, 0);
  EXPECT_EQ(ScaleObjRec(g.fp, g.y)->format, 4);
  EXPECT_EQ(g.Rec().xGridColor, 0xB3B3B3u);
  EXPECT_TRUE(g.Flags() & kGraphFlagXMinorGrid);
  // A grid colour chosen transparent turns its mode off.
  DlgScriptPush(kScaleDialogId, {{7, 0x1000000}, {12, 0}});
  GraphScaleDialog(g.fp, g.y);
  EXPECT_EQ(Last().items[5].value, 0);
  EXPECT_EQ(g.Rec().yGridColor, 0x1000000u);
}

TEST(GridModes, ColourAndMode) {
  EXPECT_EQ(GridModeOf(0x1000000, 1), 0);
  EXPECT_EQ(GridModeOf(0x123456, 0), 1);
  EXPECT_EQ(GridModeOf(0x123456, 1), 2);
  EXPECT_EQ(GridColourForMode(0, 0x123456), 0x1000000u);
  EXPECT_EQ(GridColourForMode(1, 0x1000000), 0xB3B3B3u);
  EXPECT_EQ(GridColourForMode(2, 0x123456), 0x123456u);
}

// A stored word the controls do not know (or an integer word on a float)
// opens as the code the controls show: OK never hands it back.
TEST(FormatRecord, UnknownWordsOpenAsTheCodeShown) {
  const struct {
    int32 code, numType, want;
  } rows[] = {{400, kNumF64, 0}, {256, kNumF64, 256}, {-65, kNumI32, 0},
              {66, kNumF64, 0},  {64, kNumI32, 64},   {300, kNumF64, 0}};
  for (const auto &r : rows) {
    kx::ClearRaisedFailures();
    FormatRecord rec;
    FormatRecordFromCode(&rec, r.code, r.numType, 0, kNoPrefs);
    EXPECT_EQ(rec.code, r.want) << r.code;
  }
  kx::ClearRaisedFailures();
  // Digits of a stored relative-time word beyond what another notation
  // holds stop at its limit.
  FormatRecord wide;
  FormatRecordFromCode(&wide, 295, kNumF64, 0, kNoPrefs);
  wide.notationItem = kFmtNotation + 2;
  EXPECT_EQ(FormatNumericCode(wide, 0), 162);
  wide.notationItem = kFmtNotation;
  EXPECT_EQ(FormatNumericCode(wide, 0), -64);
  // A time word showing neither part opens with the date shown.
  FormatRecord rec;
  FormatRecordFromCode(&rec, 512 + 0x200, kNumF64, 0, kNoPrefs);
  EXPECT_EQ(rec.dateShown, 1);
  EXPECT_EQ(rec.code, FormatTimeCode(rec, 0));
  EXPECT_TRUE((rec.code - 512) & 0x20);
}

}  // namespace

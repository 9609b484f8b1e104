// Editing text-edit records: keys, hex entry, selection by words and
// numbers, styles over mixed selections, and the clip record.
#include "mgtextedit.h"
#include "winput.h"
#include "teimpl.h"
#include "texttest.h"
#include "winserver.h"

namespace {

using namespace texttest;

// GoogleTest takes ownership of the environment, sets it up before the first test and tears it
// down after the last, so nothing here may delete it. The constant exists only to run the
// registration during static initialization.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Managers);

class Editing : public FontFixture {
 protected:
  TRec Make(const std::string &text, int32 mode = kTEKindWrapWord | 0x0400, int32 docWidth = 60) {
    // Rect lists top, left, bottom, right. The extra pixel on the right pays for the document's
    // left margin, so the default width of 60 holds ten 6-pixel characters and "aaaa bbbb cccc"
    // wraps at offset 10.
    const Rect r{0, 0, 200, static_cast<int16>(docWidth + 1)};
    TRec te = TNew(&r, mode, B(text.c_str()), static_cast<int32>(text.size()), gAppFont, 0, 0xFFFFFF);
    EXPECT_NE(te, nullptr);
    made_.push_back(te);
    return te;
  }
  static std::string Text(TRec te) {
    // Copies by the stored count, so zero bytes would survive and the result stays valid after the
    // record is edited again.
    return std::string(reinterpret_cast<const char *>((*(*te)->text)->str), (*(*te)->text)->cnt);
  }
  static std::pair<int32, int32> Sel(TRec te) { return {(*te)->selStart, (*te)->selEnd}; }
  void TearDown() override {
    // The records hold references to fonts, so they go before the base fixture's own tear-down.
    for (TRec te : made_) TDispose(te);
    FontFixture::TearDown();
  }
  std::vector<TRec> made_;
};

TEST_F(Editing, KeysEditAndMove) {
  struct Step {
    int32 vk, ch, mods;
    std::string text;
    int32 s, e;
  };
  // The steps of a row run on one record, each starting from the state the last one left.
  // Multi-byte characters go in low byte first: 0x4443 inserts 0x43 'C', then 0x44 'D'. In the up
  // and down rows the second line starts at 10, so offset 12 is column 2 and moves to offset 2; a
  // further up goes to 0 and a further down to the text's end, 14.
  struct Case {
    std::string text;
    int32 s, e;
    std::vector<Step> steps;
    const char *what;
  } cases[] = {
      {"abc", 0, 0, {{vkAscii, 8, 0, "abc", 0, 0}}, "backspace at 0 deletes nothing"},
      {"abc", 3, 3, {{vkDelete, 0, 0, "abc", 3, 3}}, "delete at the end does nothing"},
      {"abc", 3, 3, {{vkAscii, 8, 0, "ab", 2, 2}, {vkAscii, 127, 0, "a", 1, 1}}, "backspace"},
      {"abc", 1, 1, {{vkDelete, 0, 0, "ac", 1, 1}}, "forward delete"},
      {"abc", 1, 2, {{vkClear, 0, 0, "ac", 1, 1}, {vkClear, 0, 0, "ac", 1, 1}}, "clear"},
      {"abc", 1, 2, {{vkAscii, 'X', 0, "aXc", 2, 2}}, "typing replaces the selection"},
      {"abc", 1, 2, {{vkRight, 0, 0, "abc", 2, 2}}, "right collapses to the end"},
      {"abc", 1, 2, {{vkLeft, 0, 0, "abc", 1, 1}, {vkLeft, 0, 0, "abc", 0, 0}, {vkLeft, 0, 0, "abc", 0, 0}},
       "left"},
      {"abc", 1, 1, {{vkRight, 0, 2, "abc", 1, 2}, {vkRight, 0, 2, "abc", 1, 3}, {vkLeft, 0, 2, "abc", 1, 2}},
       "shift extends the moving end"},
      {"abc", 2, 2, {{vkLeft, 0, 2, "abc", 1, 2}, {vkRight, 0, 2, "abc", 2, 2}, {vkRight, 0, 2, "abc", 2, 3}},
       "crossing the anchor exchanges the ends"},
      {"abcdef", 2, 3, {{vkHome, 0, 2, "abcdef", 0, 2}, {vkEnd, 0, 0, "abcdef", 6, 6}}, "home and end"},
      {"aaaa bbbb cccc", 12, 12, {{vkUp, 0, 0, "aaaa bbbb cccc", 2, 2}, {vkUp, 0, 0, "aaaa bbbb cccc", 0, 0}},
       "up keeps the column, then goes to 0 on the first line"},
      {"aaaa bbbb cccc", 2, 2, {{vkDown, 0, 0, "aaaa bbbb cccc", 12, 12}, {vkDown, 0, 0, "aaaa bbbb cccc", 14, 14}},
       "down"},
      {"ab", 2, 2, {{vk2ByteChar, 0x4443, 0, "abCD", 4, 4}, {vk4ByteChar, 0x34333231, 0, "abCD1234", 8, 8}},
       "two- and four-byte characters insert two and four bytes"},
  };
  for (const Case &c : cases) {
    TRec te = Make(c.text);
    TSelectText(te, c.s, c.e);
    int n = 0;
    for (const Step &st : c.steps) {
      TKey(te, st.vk, st.ch, st.mods, 0);
      EXPECT_EQ(Text(te), st.text) << c.what << " step " << n;
      EXPECT_EQ(Sel(te), std::make_pair(st.s, st.e)) << c.what << " step " << n;
      ++n;
    }
  }
}

TEST_F(Editing, HexEntryAndPaste) {
  TRec te = Make("", kTEKindBreaks | kTEHex | 0x0400, 200);
  TKey(te, vkAscii, '4', 0, 0);
  // The first digit makes a byte and sets the half flag; the second shifts it up and completes it,
  // so '4' then '1' give 0x41, "A".
  EXPECT_EQ((*te)->state & kTEHexHalf, kTEHexHalf);
  TKey(te, vkAscii, '1', 0, 0);
  EXPECT_EQ(Text(te), "A");
  TKey(te, vkAscii, 'b', 0, 0);  // a new byte 0x0B
  EXPECT_EQ(Text(te), "A\x0B");
  // The beep counter keeps running, so the refusals below are counted from this value: one for the
  // key 'g', a second for the bad paste.
  const int beeps = kxplat::BeepCount();
  TKey(te, vkAscii, 'g', 0, 0);
  EXPECT_EQ(kxplat::BeepCount(), beeps + 1);
  EXPECT_EQ(Text(te), "A\x0B");
  // Pasting digits in pairs; an odd last digit is a byte of its own.
  TRec clip = Make("12 34 5");
  TRec target = Make("", kTEKindBreaks | kTEHex | 0x0400, 200);
  // Blanks between digits are skipped. The lone 5 becomes 0x05 and leaves the half flag set, as if
  // it had been typed.
  TPaste(clip, target, 0);
  EXPECT_EQ(Text(target), std::string("\x12\x34\x05", 3));
  EXPECT_EQ((*target)->state & kTEHexHalf, kTEHexHalf);
  TRec bad = Make("1G");
  // The leading 1 is a good digit, but one bad character refuses the whole paste, so the target
  // keeps its three bytes.
  TPaste(bad, target, 0);
  EXPECT_EQ(kxplat::BeepCount(), beeps + 2);
  EXPECT_EQ(Text(target), std::string("\x12\x34\x05", 3));
  // Copying from a hex record gives the digits.
  TSelectText(target, 0, 2);
  // Selection offsets in a hex record count bytes, not digits: 0 to 2 covers 0x12 and 0x34, which
  // copy as four characters.
  TRec out = Make("");
  TCopy(target, out);
  EXPECT_EQ(Text(out), "1234");
}

TEST_F(Editing, WordsAndNumbers) {
  struct Case {
    std::string text;
    int32 at, s, e;
  } cases[] = {
      {"x = -12.5e3 + y", 7, 4, 11},
      {"x = -12.5e3 + y", 4, 4, 11},
      {"call abc_1 now", 7, 5, 10},
      {"call abc_1 now", 9, 5, 10},
      {"12abc here", 1, 0, 5},  // a letter follows the digits: an identifier
      {"a  b", 1, 1, 2},         // no word: the character itself
      {"end", 3, 0, 3},          // past the end: the last character's word
  };
  for (const Case &c : cases) {
    TRec te = Make(c.text, kTEKindBreaks | 0x0400, 300);
    // Starting from -1, which no row expects, shows that both ends are really written.
    int32 s = -1, e = -1;
    TWordAt(te, c.at, &s, &e, nullptr);
    EXPECT_EQ(std::make_pair(s, e), std::make_pair(c.s, c.e)) << c.text << " at " << c.at;
  }
  // Hex is displayed in groups of two bytes, and such a group is the word: offset 3 lies in the
  // group from 2 to 4.
  TRec hex = Make("abcdef", kTEKindBreaks | kTEHex, 300);
  int32 s, e;
  TWordAt(hex, 3, &s, &e, nullptr);
  EXPECT_EQ(std::make_pair(s, e), std::make_pair(2, 4));
  // The word in a password record is the whole line up to its break at 7, so a double click would
  // not show where the blank is.
  TRec pw = Make("one two\rthree", kTEKindBreaks | kTEPassword, 300);
  TWordAt(pw, 2, &s, &e, nullptr);
  EXPECT_EQ(std::make_pair(s, e), std::make_pair(0, 7));
}

TEST_F(Editing, StylesOverMixedSelections) {
  TRec te = Make("plain italic", kTEKindBreaks | 0x0400, 300);
  const FontID italic = TNewFont(P("Fake Sans"), 10, kFontItalic, 0);
  TSelectText(te, 6, 12);
  TSetFont(te, italic, 0x22, 0);  // toggle italic on the second word
  ASSERT_EQ(TGetRunCount(te), 2);
  // Toggling over plain and italic makes all of it italic...
  TSelectText(te, 0, 12);
  // A toggle over a mixed range does not flip run by run, which would swap the two styles. It
  // first makes the range uniform, and only a uniform range loses the style.
  TSetFont(te, italic, 0x22, 0);
  // Text in one style has no runs at all; its font is then the one in current.
  EXPECT_EQ(TGetRunCount(te), 0);
  int16 style = 0;
  TGetFontInfo((*te)->current.font, nullptr, nullptr, &style, nullptr);
  EXPECT_EQ(style & kFontItalic, kFontItalic);
  // ...and toggling again removes it from all.
  TSetFont(te, italic, 0x22, 0);
  TGetFontInfo((*te)->current.font, nullptr, nullptr, &style, nullptr);
  EXPECT_EQ(style & kFontItalic, 0);
  TDisposeFont(italic);
}

TEST_F(Editing, TypingOverTwoStylesTakesTheCurrentStyle) {
  TRec te = Make("aaabbb", kTEKindBreaks | 0x0400, 300);
  const FontID mono = TNewFont(P("Fake Mono"), 10, 0, 0);
  TSelectText(te, 3, 6);
  // 0x8D joins 0x01 name, 0x04 size, 0x08 weight and 0x80 style, so the run ends up with exactly
  // this font and its id can be compared below.
  TSetFont(te, mono, 0x8D, 0);
  ASSERT_EQ(TGetRunCount(te), 2);
  TSelectText(te, 2, 4);  // over both; the current style follows the start
  EXPECT_EQ((*te)->current.font, gAppFont);
  TKey(te, vkAscii, 'X', 0, 0);
  EXPECT_EQ(Text(te), "aaXbb");
  FontID f;
  int32 s, e;
  TGetRunInfo(te, 0, &f, nullptr, &s, &e);
  EXPECT_EQ(f, gAppFont);
  EXPECT_EQ(e, 3);  // "aaX" in the current (application) style
  TGetRunInfo(te, 1, &f, nullptr, &s, &e);
  EXPECT_EQ(f, mono);
  TDisposeFont(mono);
}

TEST_F(Editing, ClipRecords) {
  TRec te = Make("hello world", kTEKindBreaks | 0x0400, 300);
  const TEColor blue = 0x0000FF;
  TSelectText(te, 6, 11);
  TSetColors(te, &blue, nullptr, 0);
  TSelectText(te, 3, 8);
  // The old text is there to show that a copy replaces what the clip held.
  TRec clip = Make("old");
  TCopy(te, clip);
  EXPECT_EQ(Text(clip), "lo wo");
  EXPECT_EQ(TGetRunCount(clip), 2);
  // With no clip record given, the cut just removes offsets 3 to 8. The clip keeps the earlier
  // copy, which is pasted next.
  TCut(te, nullptr, 0);
  EXPECT_EQ(Text(te), "helrld");
  TSelectText(te, 0, 0);
  TPaste(clip, te, 0);
  EXPECT_EQ(Text(te), "lo wohelrld");
  EXPECT_EQ(Sel(te), std::make_pair(5, 5));
  TEColor c;
  int32 s;
  TGetRunInfo(te, 1, nullptr, &c, &s, nullptr);
  EXPECT_EQ(s, 3);
  EXPECT_EQ(c, blue);
  // A password record's selection never reaches the clip.
  TRec pw = Make("secret", kTEKindBreaks | kTEPassword | 0x0400, 300);
  TSelectText(pw, 0, 6);
  // The clip still holds "lo wo" here. The copy empties it instead of leaving the old text, and
  // still hands over the current font.
  TCopy(pw, clip);
  EXPECT_EQ(Text(clip), "");
  EXPECT_EQ((*clip)->current.font, (*pw)->current.font);
}

TEST_F(Editing, SelectingLines) {
  TRec te = Make("one\rtwo\r", kTEKindBreaks | 0x0400, 300);
  int32 s, e;
  // A line's selection includes its break: "two" and the return after it run from 4 to 8.
  TSelectLine(te, 1, &s, &e);
  EXPECT_EQ(std::make_pair(s, e), std::make_pair(4, 8));
  EXPECT_EQ((*te)->state & kTEHiliteDrawn, kTEHiliteDrawn);
  TSelectLine(te, 2, &s, &e);  // the empty last line
  EXPECT_EQ(std::make_pair(s, e), std::make_pair(-1, -1));
  EXPECT_EQ((*te)->state & kTEHiliteDrawn, 0u);
  // Offsets outside the text are pinned to its ends, here 99 to the length 8 and below -4 to 0.
  TSelectText(te, 5, 99);
  EXPECT_EQ(Sel(te), std::make_pair(5, 8));
  TSelectText(te, -4, 2);
  EXPECT_EQ(Sel(te), std::make_pair(0, 2));
}

}  // namespace

// Text-edit records over the fake back end: layout of every kind, hex and
// password display, style runs on a shared baseline, incremental layout
// against a full recompute, positions, and the saved forms.
#include <array>
#include <cstdio>
#include <random>

#include "bigendian.h"
#include "debugger.h"
#include "failurelog.h"
#include "fontimpl.h"
#include "mgbyteorder.h"
#include "mgrect.h"
#include "mgtextedit.h"
#include "winput.h"
#include "teimpl.h"
#include "texttest.h"

namespace {

using namespace texttest;
using kx::Layout;
using kx::Lines;

const auto *const kEnv = testing::AddGlobalTestEnvironment(new Managers);

// Keeps the records a test makes and disposes them at the end, so a test may stop early at an
// ASSERT without leaking them.
class Records : public FontFixture {
 protected:
  // A record whose document is `docWidth` wide (the view is one pixel
  // wider: the document keeps a one-pixel left margin).
  TRec Make(const std::string &text, int32 mode, int32 docWidth = 60, FontID font = -2) {
    const Rect r{0, 0, 200, static_cast<int16>(docWidth + 1)};
    // -2 stands for the application font, read when the record is made; any other value is passed
    // on as it is.
    TRec te = TNew(&r, mode, B(text.c_str()), static_cast<int32>(text.size()), font == -2 ? gAppFont : font,
                   0x000000, 0xFFFFFF);
    EXPECT_NE(te, nullptr);
    made_.push_back(te);
    return te;
  }
  std::vector<int32> Starts(TRec te) {
    std::vector<int32> s;
    // TNLines brings the layout up to date, so it must run before Lines() is read. For a record
    // without room it returns -1, and the result is then empty.
    const int32 n = TNLines(te);
    for (int32 i = 0; i < n; ++i) s.push_back(Lines(te)[i].start);
    return s;
  }
  std::string Text(TRec te) {
    return std::string(reinterpret_cast<const char *>((*(*te)->text)->str), (*(*te)->text)->cnt);
  }
  void TearDown() override {
    for (TRec te : made_) TDispose(te);
    FontFixture::TearDown();
  }
  // Tests that call TNew or TLoad directly add their records here too. A record disposed in the
  // test body must stay out, or it would be disposed twice.
  std::vector<TRec> made_;
};

TEST_F(Records, LineCountsAndBreaks) {
  // A line holds ten characters of 6 pixels. Return, line feed and either order of the two
  // together make one break, while two returns make two. A break at the end opens an empty last
  // line, so "ab\r\n" starts lines at 0 and 4. "aaaa bbbb " fills 60 pixels exactly, and the third
  // word starts at 10.
  struct Case {
    std::string text;
    int32 kind;
    std::vector<int32> starts;
  } cases[] = {
      {"ab", kTEKindBreaks, {0}},
      {"ab\r\n", kTEKindBreaks, {0, 4}},
      {"", kTEKindBreaks, {0}},
      {"a\rb\nc\r\nd\n\re", kTEKindBreaks, {0, 2, 4, 7, 10}},
      {"a\r\rb", kTEKindBreaks, {0, 2, 3}},
      {"a\rb", kTEKindSingle, {0}},
      {"a\rb\r", kTEKindFit, {0, 2, 4}},
      // Words: the line ends before a word that does not fit.
      {"aaaa bbbb cccc", kTEKindWrapWord, {0, 10}},
      {"aaaa bbbbbbbb", kTEKindWrapWord, {0, 5}},
      // A word longer than the line breaks; kind 1 fills every line.
      {"aaaaaaaaaaaaaaa", kTEKindWrapWord, {0, 10}},
      {"aaaa bbbbbbbb", kTEKindWrapChar, {0, 10}},
      {"aaaa\rbb", kTEKindWrapWord, {0, 5}},
      {"aaaa\r", kTEKindWrapWord, {0, 5}},
  };
  for (const Case &c : cases) {
    TRec te = Make(c.text, c.kind);
    EXPECT_EQ(Starts(te), c.starts) << c.text << " kind " << c.kind;
  }
}

// A record that sizes itself to its text keeps its place when it is laid
// out again: a centred one stays centred on the same point (it used to
// creep one pixel left on every layout), a right-justified one keeps its
// right edge, a left one its left edge.
TEST_F(Records, SelfSizingTextStaysInPlaceAcrossLayouts) {
  struct Case {
    int32 just;
    int16 left, right;  // the view laid out first
  } cases[] = {{kTEJustCentre, 10, 71}, {kTEJustCentre, -41, 20}, {kTEJustRight, 10, 71}, {0, 10, 71}};
  for (const Case &c : cases) {
    TRec te = Make("abc", kTEKindFit | c.just);
    const Rect r{0, c.left, 20, c.right};
    TSetRect(te, &r);
    Rect first{}, now{};
    TGetRect(te, &first, nullptr);
    // Three characters of 6 pixels and the left margin.
    EXPECT_EQ(first.right - first.left, 3 * 6 + 1) << c.just;
    // Giving the record its own rectangle back should change nothing. Five rounds add up a
    // rounding error that one round might hide.
    for (int i = 0; i < 5; ++i) {
      TGetRect(te, &now, nullptr);
      TSetRect(te, &now);
      TRecalc(te);
    }
    TGetRect(te, &now, nullptr);
    EXPECT_EQ(now.left, first.left) << c.just << " from " << c.left;
    EXPECT_EQ(now.right, first.right) << c.just << " from " << c.left;
    if (c.just == kTEJustCentre) {
      // Both sides leave out the one-pixel margin at the left. For the first row that is (10 + 1 +
      // 71) >> 1 = 41, which the shrunken view from 31 to 50 meets as well.
      EXPECT_EQ((first.left + 1 + first.right) >> 1, (c.left + 1 + c.right) >> 1);
    }
  }
}

TEST_F(Records, WordsEndAfterPunctuationThatIsNotTheirFirstCharacter) {
  // "a," fits in 12 pixels and "b" goes to the next line.
  EXPECT_EQ(Starts(Make("a,b", kTEKindWrapWord, 12)), (std::vector<int32>{0, 2}));
  // ",ab" is one word: it does not fit behind "x".
  EXPECT_EQ(Starts(Make("x ,ab", kTEKindWrapWord, 24)), (std::vector<int32>{0, 2}));
  // Slash, colon and backslash each end a word, so two characters fit in 12 pixels and each pair
  // takes a line.
  EXPECT_EQ(Starts(Make("x/y:z\\w", kTEKindWrapWord, 12)), (std::vector<int32>{0, 2, 4, 6}));
}

TEST_F(Records, RightJustifiedWrappedLinesSkipLeadingBlanks) {
  TRec left = Make("aaaaa     bbb", kTEKindWrapChar, 30);
  EXPECT_EQ(Starts(left), (std::vector<int32>{0, 5, 10}));  // the blanks start a line
  TRec right = Make("aaaaa     bbb", kTEKindWrapChar | kTEJustRight, 30);
  // The line holds five characters. The five blanks would fill a line of their own, but here they
  // are passed over and belong to the first line, so "bbb" starts the second at 10.
  EXPECT_EQ(Starts(right), (std::vector<int32>{0, 10}));
  // Right: each line's end meets the document's right edge.
  Point p;
  // Offset 12 is the last character. The 1 asks for the position after it, where the calls below
  // with 0 ask for the position before.
  TOffsetToPoint(right, 12, 1, &p);
  EXPECT_EQ(p.h, (*right)->doc.right);
}

TEST_F(Records, HexAndPasswordDisplay) {
  TRec hex = Make("ABC", kTEKindBreaks | kTEHex, 200);
  ASSERT_EQ(TNLines(hex), 1);
  // "4142 43": seven characters of 6 pixels.
  EXPECT_EQ(Lines(hex)[0].width, 7 * 6);
  // Line breaks mean nothing in hex: one line.
  EXPECT_EQ(TNLines(Make("a\rb\n", kTEKindBreaks | kTEHex, 200)), 1);
  // Wrapped hex lines hold an even count of bytes: 5 w per two bytes.
  EXPECT_EQ(Starts(Make("ABCDEFGH", kTEKindWrapWord | kTEHex, 60)), (std::vector<int32>{0, 4}));
  // Password display hides the characters but keeps the breaks: two lines of one star, 6 pixels
  // each.
  TRec pw = Make("a\rb", kTEKindBreaks | kTEPassword, 200);
  ASSERT_EQ(TNLines(pw), 2);
  EXPECT_EQ(Lines(pw)[0].width, 6);
  EXPECT_EQ(Lines(pw)[1].width, 6);
  TRec wide = Make("Wi", kTEKindBreaks | kTEPassword, 200);
  // Called for the layout it brings up to date; the count is not needed.
  TNLines(wide);
  // The real characters would measure 9 + 2 = 11, so 12 shows that the stars are measured.
  EXPECT_EQ(Lines(wide)[0].width, 12);  // "**", not "Wi"
}

TEST_F(Records, LineWidthsExcludeBlanksAtTheEndForTheVisibleWidth) {
  TRec te = Make("ab  \rc", kTEKindBreaks);
  TNLines(te);
  // Four characters of 6 pixels; the break itself adds no width. Without the two blanks at the end
  // 12 remain.
  EXPECT_EQ(Lines(te)[0].width, 24);
  EXPECT_EQ(Lines(te)[0].visibleWidth, 12);
  EXPECT_EQ(Lines(te)[0].height, 10);
  EXPECT_EQ(Lines(te)[0].ascent, 8);
}

TEST_F(Records, ReplaceTextKeepsRunsWhenNothingChanges) {
  TRec te = Make("hello world", kTEKindBreaks, 200);
  TSelectText(te, 0, 5);
  const FontID mono = TNewFont(P("Fake Mono"), 10, 0, 0);
  TSetFont(te, mono, 0x8D, 0);
  TDisposeFont(mono);
  ASSERT_EQ(TGetRunCount(te), 2);
  // The same text again counts as no change, so the two styles stay. Different text drops the
  // runs, as their offsets belong to the old text.
  EXPECT_EQ(TReplaceText(te, B("hello world"), 11), mgNoErr);
  EXPECT_EQ(TGetRunCount(te), 2);
  EXPECT_EQ(TReplaceText(te, B("bye"), 3), mgNoErr);
  EXPECT_EQ(TGetRunCount(te), 0);
  EXPECT_EQ(Text(te), "bye");
  int32 s, e;
  // The selection was 0 to 5, and the new text has three bytes.
  TGetSelection(te, &s, &e);  // pinned into the new text
  EXPECT_EQ(s, 0);
  EXPECT_EQ(e, 3);
  EXPECT_EQ(TIsBlank(te), 0);
  // Line feed, form feed and backspace count as blank too, along with space, tab and return.
  EXPECT_EQ(TReplaceText(te, B(" \t\r\n\f\b"), 6), mgNoErr);
  EXPECT_EQ(TIsBlank(te), 1);
}

class TallRecords : public Records {
  void SetUp() override {
    kxplat::FakeFontScript s = DefaultScript();
    // Without this the fake gives fonts of each size the same ascent and height, and a larger run
    // could not move the baseline.
    s.metricsFromHeight = true;
    StartFonts(s);
  }
};

TEST_F(TallRecords, RunsShareTheLineBaseline) {
  TRec te = Make("small BIG small", kTEKindBreaks, 300);
  const FontID big = TNewFont(P("Fake Sans"), 20, 0, 0);  // ascent 18
  TSelectText(te, 6, 9);
  TSetFont(te, big, 0x8D, 0);
  // The record holds its own reference to the font, so the test can give up its one at once.
  TDisposeFont(big);
  ASSERT_EQ(TNLines(te), 1);
  EXPECT_EQ(Lines(te)[0].ascent, 18);
  EXPECT_EQ(Lines(te)[0].height, 20);
  Point a, b;
  TOffsetToPoint(te, 0, 0, &a);
  TOffsetToPoint(te, 7, 0, &b);
  EXPECT_EQ(a.v, b.v);  // one baseline
  // The tallest run sets the ascent for the line, so the small text also sits 18 below the top.
  EXPECT_EQ(a.v, (*te)->doc.top + 18);
  EXPECT_EQ(TGetRunCount(te), 3);
  FontID f;
  int32 s, e;
  TGetRunInfo(te, 1, &f, nullptr, &s, &e);
  EXPECT_EQ(s, 6);
  EXPECT_EQ(e, 9);
}

TEST_F(Records, PositionsRoundTrip) {
  TRec te = Make("abc def ghi jkl", kTEKindWrapWord, 48);
  // Eight characters fit in 48 pixels, so "abc def " fills the first line.
  ASSERT_EQ(Starts(te), (std::vector<int32>{0, 8}));
  for (int32 off = 0; off < 15; ++off) {
    Point p;
    TOffsetToPoint(te, off, 0, &p);
    EXPECT_EQ(TPointToOffset(te, p), off) << off;
  }
  Point p;
  TOffsetToPoint(te, 9, 0, &p);
  // Offset 9 is the second character of the second line: one character of 6 to the right, one line
  // of 10 and the ascent of 8 down.
  EXPECT_EQ(p.h, (*te)->doc.left + 6);
  EXPECT_EQ(p.v, (*te)->doc.top + 10 + 8);
  // Above the document: 0; below: the length; past a line's end: its end.
  EXPECT_EQ(TPointToOffset(te, Point{-5, 10}), 0);
  EXPECT_EQ(TPointToOffset(te, Point{100, 10}), 15);
  EXPECT_EQ(TPointToOffset(te, Point{15, 40}), 15);
  EXPECT_EQ(TGetLineStart(te, 1), 8);
  // The line after the last answers with the text's length, so a line's end can be had as the
  // start of the next. Beyond that the answer is -1.
  EXPECT_EQ(TGetLineStart(te, 2), 15);
  EXPECT_EQ(TGetLineStart(te, 3), -1);
}

TEST_F(Records, IncrementalLayoutAgreesWithAFullRecompute) {
  // A fixed seed, so that a failure comes back with the same kind and step.
  std::mt19937 rng(7);
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    const int r = static_cast<int>(rng() % 10);
    text += r == 0 ? ' ' : r == 1 ? (rng() % 4 ? ' ' : '\r') : static_cast<char>('a' + rng() % 26);
  }
  for (int32 kind : {kTEKindWrapWord, kTEKindWrapChar, kTEKindBreaks}) {
    // One record takes all 300 edits, so a mistake in the incremental layout is carried along and
    // shows up at a later check.
    TRec te = Make(text, kind, 90);
    TNLines(te);
    for (int step = 0; step < 300; ++step) {
      const int32 len = (*(*te)->text)->cnt;
      // The length itself is included, so edits also happen at the very end of the text.
      const int32 at = static_cast<int32>(rng() % (len + 1));
      const int op = static_cast<int>(rng() % 3);
      if (op == 0) {
        TSelectText(te, at, at);
        const char c = "ab \r"[rng() % 4];
        TInsert(te, reinterpret_cast<const uInt8 *>(&c), 1);
      } else if (op == 1) {
        // The selection covers up to four characters and is pinned at the text's end. When it is
        // empty the key deletes the character before it.
        TSelectText(te, at, at + static_cast<int32>(rng() % 5));
        TKey(te, vkAscii, 8, 0, 0);
      } else {
        TSelectText(te, at, at);
        TInsert(te, B("word word "), 10);
      }
      // Checking every third step lets several edits pile up between two full layouts.
      if (step % 3 == 0) {
        // Starts and rectangle are copied before TRecalc, which lays out the record afresh and so
        // replaces both.
        const std::vector<int32> incremental = Starts(te);
        const Rect32 placed = (*te)->doc;
        TRecalc(te);
        ASSERT_EQ(Starts(te), incremental) << "kind " << kind << " step " << step;
        TNLines(te);
        // The document placed after the change is the one a full layout places.
        ASSERT_EQ((*te)->doc.bottom - (*te)->doc.top, placed.bottom - placed.top) << "kind " << kind << " step " << step;
        ASSERT_EQ((*te)->doc.right, placed.right) << "kind " << kind << " step " << step;
      }
    }
  }
}

TEST_F(Records, NarrowRecordsHaveNoRoom) {
  // One pixel wide, and the left margin takes that pixel, so the document has no width. Two pixels
  // are enough for a document one pixel wide.
  const Rect r{0, 0, 20, 1};
  TRec te = TNew(&r, kTEKindBreaks, B("abc"), 3, gAppFont, 0, 0xFFFFFF);
  made_.push_back(te);
  EXPECT_EQ((*te)->state & kTENoRoom, kTENoRoom);
  EXPECT_EQ(TNLines(te), -1);
  const Rect wide{0, 0, 20, 2};
  TSetRect(te, &wide);
  EXPECT_EQ((*te)->state & kTENoRoom, 0u);
  // Scroll bars need room of their own.
  TSetMode(te, kTEKindBreaks | kTEVScroll, 0);
  EXPECT_EQ((*te)->state & kTENoRoom, kTENoRoom);
  // Kinds 0 and 3 never have bars.
  TRec single = Make("x", kTEKindSingle | kTEVScroll | kTEHScroll);
  EXPECT_EQ(TGetMode(single) & (kTEVScroll | kTEHScroll), 0);
}

TEST_F(Records, BarsTakeTheirStripsOffTheView) {
  const Rect r{10, 20, 110, 220};
  TRec te = TNew(&r, kTEKindBreaks | kTEVScroll | kTEHScroll, B("x"), 1, gAppFont, 0, 0xFFFFFF);
  made_.push_back(te);
  // A bar takes 16 pixels from the view: 220 becomes 204, and the bottom 110 becomes 94. TGetRect
  // adds the strips back and answers with the rectangle the record was made with.
  EXPECT_EQ((*te)->view.right, 220 - 16);
  EXPECT_EQ((*te)->view.bottom, 110 - 16);
  Rect outer;
  TGetRect(te, &outer, nullptr);
  EXPECT_EQ(outer.right, 220);
  EXPECT_EQ(outer.bottom, 110);
  TSetMode(te, kTEKindBreaks | kTEVScroll | kTEHScroll | kTESmallBars, 0);
  TGetRect(te, &outer, nullptr);
  EXPECT_EQ((*te)->view.right, 220 - 16);  // small bars change only what the mode word says
  // The 8-pixel strips of small bars take effect when the rectangle is set again, so the view now
  // ends at 212.
  TSetRect(te, &r);
  EXPECT_EQ((*te)->view.right, 220 - 8);
}

// ---- saved forms ---------------------------------------------------------------

TEST_F(Records, SavedRecordsLoadBack) {
  const ResFileRefNum rfn = NewResFile("text.rsc");
  TRec te = Make("styled text here", kTEKindWrapWord | kTEVScroll, 100);
  const FontID mono = TNewFont(P("Fake Mono"), 12, 0x02, 0);
  TSelectText(te, 7, 11);
  TSetFont(te, mono, 0x8D, 0);
  const TEColor red = 0xFF0000;
  TSelectText(te, 0, 6);
  TSetColors(te, &red, nullptr, 0);
  // Set last, after the styling selections, so that the saved selection is 2 to 4.
  TSelectText(te, 2, 4);
  (*te)->owner1 = 11;
  (*te)->owner2 = -3;
  ASSERT_EQ(TSave(rfn, te, 300, 1), mgNoErr);
  // The last argument says whether the text is saved with the record: 300 has it, 301 does not.
  ASSERT_EQ(TSave(rfn, te, 301, 0), mgNoErr);
  const FontID standard[1] = {gAppFont};
  // The table must follow the records, as saving them collects the fonts it has to hold.
  ASSERT_EQ(TSaveFontTable(rfn, standard, 1), mgNoErr);
  TForgetFontMap();
  TRec back = nullptr;
  ASSERT_EQ(TLoad(rfn, nullptr, 300, &back, 1), mgNoErr);
  made_.push_back(back);
  EXPECT_EQ(Text(back), "styled text here");
  ASSERT_EQ(TGetRunCount(back), TGetRunCount(te));
  for (int32 i = 0; i < TGetRunCount(te); ++i) {
    FontID fa, fb;
    TEColor ca, cb;
    int32 sa, sb;
    TGetRunInfo(te, i, &fa, &ca, &sa, nullptr);
    TGetRunInfo(back, i, &fb, &cb, &sb, nullptr);
    // The ids can be compared directly: a saved font with the same values as an existing one comes
    // back as that font.
    EXPECT_EQ(fa, fb);
    EXPECT_EQ(ca, cb);
    EXPECT_EQ(sa, sb);
  }
  int32 s, e;
  TGetSelection(back, &s, &e);
  EXPECT_EQ(s, 2);
  EXPECT_EQ(e, 4);
  EXPECT_EQ((*back)->owner1, 11);
  EXPECT_EQ((*back)->owner2, -3);
  EXPECT_EQ((*back)->view.right, (*te)->view.right);
  // Without saved text: the text handle given becomes the record's.
  auto text = reinterpret_cast<LStrHandle>(AZNewHandle(4 + 20));
  (*text)->cnt = 20;
  std::memcpy((*text)->str, "another text of 20 b", 20);
  TRec shared = nullptr;
  ASSERT_EQ(TLoad(rfn, text, 301, &shared, 0), mgNoErr);
  made_.push_back(shared);
  // The record takes over the handle itself, not a copy, so disposing the record disposes the text
  // and the test must not.
  EXPECT_EQ((*shared)->text, text);
  TRec none = nullptr;
  EXPECT_EQ(TLoad(rfn, nullptr, 999, &none, 0), rNotFound);
  // A failed load leaves the pointer null.
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(gFontErr & 0x02, 0x02);
  TDisposeFont(mono);
  EXPECT_EQ(RCloseFile(rfn), mgNoErr);
}

// A 'TREC' of the older layout, by hand.
std::vector<uInt8> OldRecord(const std::string &text, std::vector<std::array<int32, 3>> runs) {
  // The older form is a head of 60 bytes, 12 for each run, a 4-byte text length and the text. It
  // starts zeroed, so fields not stored below read as 0.
  std::vector<uInt8> b(60 + 12 * runs.size() + 4 + text.size());
  uInt8 *p = b.data();
  kx::StoreBE<uInt16>(p, 0x0101);  // small bars and the active bit (dropped)
  kx::StoreBE<uInt16>(p + 2, kTEKindBreaks);
  // The view's rectangle, top, left, bottom, right; the document's follows at 16 and starts one
  // pixel in for the margin.
  kx::StoreBE<int16>(p + 8, 0), kx::StoreBE<int16>(p + 10, 0), kx::StoreBE<int16>(p + 12, 50),
      kx::StoreBE<int16>(p + 14, 100);
  kx::StoreBE<int16>(p + 16, 0), kx::StoreBE<int16>(p + 18, 1), kx::StoreBE<int16>(p + 20, 10),
      kx::StoreBE<int16>(p + 22, 100);
  kx::StoreBE<uInt32>(p + 28, 0xFFFFFF);
  // The selection, from 1 to 3.
  kx::StoreBE<int32>(p + 32, 1), kx::StoreBE<int32>(p + 36, 3);
  kx::StoreBE<int16>(p + 44, 9);
  // The run count is 16 bits wide and signed here, which is why a negative count is among the
  // damaged cases.
  kx::StoreBE<int16>(p + 46, static_cast<int16>(runs.size()));
  for (size_t i = 0; i < runs.size(); ++i)
    for (int k = 0; k < 3; ++k) kx::StoreBE<int32>(p + 60 + 12 * i + 4 * k, runs[i][static_cast<size_t>(k)]);
  uInt8 *t = p + 60 + 12 * runs.size();
  kx::StoreBE<int32>(t, static_cast<int32>(text.size()));
  std::memcpy(t + 4, text.data(), text.size());
  return b;
}

TEST_F(Records, OldRecordsLoadWithTheirTextRunsAndSelection) {
  // The first value of a run is its start and the last its colour. Runs lie in order of their
  // starts, and the first starts at 0.
  std::vector<uInt8> bytes = OldRecord("abcdef", {{0, 0, 0x00FF00}, {3, 0, 0x0000FF}});
  TRec te = nullptr;
  // The 1 after the size selects the older form; the newer one is read with 0.
  ASSERT_EQ(TLoadBytes(bytes.data(), static_cast<int32>(bytes.size()), 1, nullptr, 0, &te), mgNoErr);
  made_.push_back(te);
  EXPECT_EQ(Text(te), "abcdef");
  EXPECT_EQ(TGetRunCount(te), 2);
  TEColor c;
  int32 s;
  TGetRunInfo(te, 1, nullptr, &c, &s, nullptr);
  EXPECT_EQ(c, 0x0000FFu);
  EXPECT_EQ(s, 3);
  int32 a, b;
  TGetSelection(te, &a, &b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 3);
  EXPECT_EQ((*te)->state & kTEActive, 0u);
  // In the older form small bars are a bit of the first word; loading moves it to the mode.
  EXPECT_EQ(TGetMode(te) & kTESmallBars, kTESmallBars);
  EXPECT_EQ((*te)->owner2, 9);
  EXPECT_EQ((*te)->owner1, 0);
}

TEST_F(Records, DamagedRecordsAreRefusedAllocatingNothing) {
  // Takes the bytes by value, so the good record stays whole for the next row.
  auto withRunCount = [](std::vector<uInt8> b, int16 n) {
    kx::StoreBE<int16>(b.data() + 46, n);
    return b;
  };
  const std::vector<uInt8> good = OldRecord("abcdef", {{0, 0, 0}, {3, 0, 0}});
  std::vector<uInt8> longText = good;
  // The text length follows the 60-byte head and the two runs of 12 bytes, at offset 84.
  kx::StoreBE<int32>(longText.data() + 60 + 24, 1000);
  std::vector<uInt8> negativeText = good;
  kx::StoreBE<int32>(negativeText.data() + 60 + 24, -1);
  // Each row breaks one rule of the good record. For example, 400 runs would need 4800 bytes, far
  // more than there are, and a head of 59 bytes is one short.
  struct Case {
    std::vector<uInt8> bytes;
    const char *why;
  } cases[] = {
      {std::vector<uInt8>(good.begin(), good.begin() + 59), "shorter than the head"},
      {withRunCount(good, 400), "more runs than bytes"},
      {withRunCount(good, -1), "negative run count"},
      {longText, "text longer than the resource"},
      {negativeText, "negative text length"},
      {OldRecord("abcdef", {{2, 0, 0}}), "first run not at 0"},
      {OldRecord("abcdef", {{0, 0, 0}, {5, 0, 0}, {4, 0, 0}}), "runs out of order"},
      {OldRecord("abc", {{0, 0, 0}, {9, 0, 0}}), "run past the text"},
  };
  for (const Case &c : cases) {
    // A value that is not null, to show that a refused load clears the result.
    TRec te = reinterpret_cast<TRec>(1);
    EXPECT_EQ(TLoadBytes(c.bytes.data(), static_cast<int32>(c.bytes.size()), 1, nullptr, 0, &te), mCorruptErr)
        << c.why;
    EXPECT_EQ(te, nullptr) << c.why;
  }
  // The same checks hold for the newer form.
  TRec te = Make("abc", kTEKindBreaks);
  const ResFileRefNum rfn = NewResFile("t.rsc");
  ASSERT_EQ(TSave(rfn, te, 1, 1), mgNoErr);
  UHandle h = nullptr;
  ASSERT_EQ(RGet(rfn, kx::FourCC("TRec"), 1, &h), mgNoErr);
  // A copy, so that the damage below does not touch the resource.
  std::vector<uInt8> saved(*h, *h + AZGetHandleSize(h));
  EXPECT_EQ(kx::LoadBE<int32>(saved.data() + 72), 3);  // text at 72 with no runs
  // The newer form keeps its run count at 56. Counting a run that is not there would put the text
  // length past its real place at 72.
  kx::StoreBE<int32>(saved.data() + 56, 1);             // a run the resource does not hold
  TRec out = nullptr;
  EXPECT_EQ(TLoadBytes(saved.data(), static_cast<int32>(saved.size()), 0, nullptr, 0, &out), mCorruptErr);
  TForgetFontMap();
  EXPECT_EQ(RCloseFile(rfn), mgNoErr);
}

TEST_F(Records, ScaledCopiesMapRectanglesBarSizesAndFonts) {
  TRec te = Make("alpha beta gamma", kTEKindWrapWord | kTEVScroll | kTEHScroll | 0x0400);
  const FontID italic = TNewFont(P("Fake Sans"), 10, kFontItalic, 0);
  TSelectText(te, 6, 10);
  TSetFont(te, italic, 0x22, 0);
  TDisposeFont(italic);
  ASSERT_GE(TGetRunCount(te), 2);
  const Rect from{0, 0, 100, 100}, to{0, 0, 200, 300};  // 3x wide, 2x high
  int32 v = 0, h = 0;
  TBarSizes(te, &v, &h);
  const FontID appFont = kx::R(te)->current.font;
  // Compared again once the copy is disposed: the copy must give back whatever references it took.
  const int32 appRefs = kx::Entries()[appFont].refCount;
  TRec big = TScaleText(te, &from, &to);
  ASSERT_NE(big, nullptr);
  EXPECT_TRUE(kx::R(big)->state & kTEScaled);
  // DMapRect changes the rectangle in place, so it works on a copy of the view.
  Rect view = kx::R(te)->view;
  DMapRect(&view, &from, &to);
  EXPECT_EQ(kx::R(big)->view.right, view.right);
  EXPECT_EQ(kx::R(big)->view.bottom, view.bottom);
  EXPECT_EQ(kx::R(big)->doc.right - kx::R(big)->doc.left, 3 * (kx::R(te)->doc.right - kx::R(te)->doc.left));
  int32 bv = 0, bh = 0;
  TBarSizes(big, &bv, &bh);
  EXPECT_EQ(bv, 3 * v);
  EXPECT_EQ(bh, 2 * h);
  // Every font is a scaled one, twice as high; the source keeps its own.
  int16 a0 = 0, d0 = 0, l0 = 0, a1 = 0, d1 = 0, l1 = 0;
  TGetFontMetrics(appFont, &a0, &d0, &l0);
  TGetFontMetrics(kx::R(big)->current.font, &a1, &d1, &l1);
  // Scaled fonts have ids of their own, in the current style as well as in each run.
  EXPECT_NE(kx::R(big)->current.font, appFont);
  EXPECT_GT(a1 + d1, a0 + d0);
  for (int32 i = 0; i < TGetRunCount(big); ++i) EXPECT_NE(kx::Runs(big)[i].font, kx::Runs(te)[i].font) << i;
  EXPECT_EQ(kx::R(te)->current.font, appFont);
  EXPECT_GT(TNLines(big), 0);
  // Disposed here and not through made_, as the reference count can be compared only once the copy
  // is gone.
  TDispose(big);
  EXPECT_EQ(kx::Entries()[appFont].refCount, appRefs);
  // A record without room is copied as it is.
  const Rect narrow{0, 0, 100, 4};
  TRec tight = TNew(&narrow, kTEKindWrapWord | kTEVScroll, B("x"), 1, gAppFont, 0, 0xFFFFFF);
  made_.push_back(tight);
  // A view 4 pixels wide cannot hold a 16-pixel bar.
  ASSERT_TRUE(kx::R(tight)->state & kTENoRoom);
  TRec same = TScaleText(tight, &from, &to);
  ASSERT_NE(same, nullptr);
  EXPECT_FALSE(kx::R(same)->state & kTEScaled);
  EXPECT_EQ(kx::R(same)->view.right, kx::R(tight)->view.right);
  TDispose(same);
}

// The debug sink is a plain function pointer, and a lambda passed as one cannot capture. The lines
// are therefore kept in a static list that the sink can reach.
std::vector<std::string> &Listed() {
  static std::vector<std::string> lines;
  return lines;
}

TEST_F(Records, DebugListingsShowTheRecordItsRunsAndItsLines) {
  kxplat::SetDebugOutputSink(
      [](std::string_view text, void *) {
        // The listings end their lines with a line feed; without it they compare with plain
        // strings.
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        Listed().emplace_back(text);
      },
      nullptr);
  kx::SetDebugging(true);
  auto hex = [](const void *p) {
    char b[32];
    // The engine's formatter writes hexadecimal digits in capitals.
    std::snprintf(b, sizeof b, "0x%06lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return std::string(b);
  };
  TRec te = Make("one two three", kTEKindWrapWord | 0x0400, 40);
  const FontID italic = TNewFont(P("Fake Sans"), 10, kFontItalic, 0);
  TSelectText(te, 4, 7);
  TSetFont(te, italic, 0x22, 0);
  TDisposeFont(italic);
  TSelectText(te, 2, 5);
  // Counted before the list is cleared, so the layout is up to date and nothing written during the
  // set-up is left among the listings.
  const int32 lines = TNLines(te);
  Listed().clear();
  TDumpText(te);
  TDumpRuns(te);
  TDumpLayout(te);
  // Four lines for the text, one for the current style, one for each run and one for each line of
  // the layout.
  ASSERT_EQ(Listed().size(), 4u + 1u + static_cast<size_t>(TGetRunCount(te)) + static_cast<size_t>(lines));
  char head[96];
  std::snprintf(head, sizeof head, " flags = 0x%04lx, mode = 0x%04lx", static_cast<unsigned long>(kx::R(te)->state),
                static_cast<unsigned long>(kx::R(te)->mode));
  EXPECT_EQ(Listed()[0], "Text (" + hex(te) + ")" + head);
  EXPECT_EQ(Listed()[1], "text = " + hex(kx::R(te)->text) + ", len = 13, \"one two three\"");
  // Rectangles are printed left, top, right, bottom, unlike the order of Rect's fields. The 41 is
  // the width of 40 and the margin.
  EXPECT_EQ(Listed()[2], "view = (0,0,41,200), doc = (1,0,41," + std::to_string(kx::R(te)->doc.bottom) + ")");
  EXPECT_EQ(Listed()[3], "sels = 2, sele = 5, nFonts = " + std::to_string(TGetRunCount(te)));
  EXPECT_EQ(Listed()[4].rfind("Cur: ofst ", 0), 0u);
  EXPECT_EQ(Listed()[5].substr(0, 14), "  0: ofst   0,");
  // The runs take the entries from 5 on, so the first layout line stands right after the last of
  // them.
  EXPECT_EQ(Listed()[5 + static_cast<size_t>(TGetRunCount(te))].substr(0, 14), "  0: ofst   0,");
  // A long text is cut at 252 bytes and left without its closing quote.
  TRec longer = Make(std::string(300, 'x'), kTEKindSingle);
  Listed().clear();
  TDumpText(longer);
  ASSERT_GE(Listed().size(), 2u);
  EXPECT_EQ(Listed()[1], "text = " + hex(kx::R(longer)->text) + ", len = 300, \"" + std::string(252, 'x'));
  // Debugging and the sink are global and outlast the test, so both are put back.
  kx::SetDebugging(false);
  kxplat::SetDebugOutputSink(nullptr, nullptr);
}

}  // namespace

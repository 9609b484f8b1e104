// Drawing text-edit records into a real window: glyph boxes of the fake
// back end where the layout puts them, the highlight, records without room,
// and a wrapped, styled text through the TrueType back end written as a PNG.
#include <cstdlib>
#include <filesystem>

#include "font.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgtextedit.h"
#include "teimpl.h"
#include "testenv.h"
#include "draw/drawfixture.h"

namespace {

using namespace winfix;
using kxplat::Image;

const auto *gEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

const uInt8 *B(const char *s) { return reinterpret_cast<const uInt8 *>(s); }
int32 Len(const char *s) { return static_cast<int32>(std::strlen(s)); }

// The drawing manager started on the window manager, and the text manager
// with the font back end a test chooses.
class TextDraw : public drawfix::ColourTest {
 protected:
  void SetUp() override {
    ColourTest::SetUp();
    kx::draw::DInstallDrawManager();
    auto &hooks = WinNeighbourHooks();
    hooks.makeScratchRegion();
    ASSERT_EQ(hooks.initDrawingManager(), 0);
  }
  void StartFonts(std::shared_ptr<kxplat::FontBackend> backend) {
    kxplat::SetFontBackend(std::move(backend));
    ASSERT_EQ(TXInitText(), mgNoErr);
  }
  void TearDown() override {
    for (TRec te : made_) TDispose(te);
    TXFinishText();
    kxplat::SetFontBackend(nullptr);
    auto &hooks = WinNeighbourHooks();
    hooks.exitDrawingManager();
    hooks.disposeScratchRegion();
    ColourTest::TearDown();
  }
  Wind Window(int16 width, int16 height) {
    Wind w = Make(kWDocFrame, Rect{100, 100, static_cast<int16>(100 + height), static_cast<int16>(100 + width)});
    Pump();
    return w;
  }
  TRec Record(Rect r, int32 mode, const char *text, FontID font, TEColor colour = 0, TEColor bg = 0xFFFFFF) {
    TRec te = TNew(&r, mode, B(text), Len(text), font, colour, bg);
    made_.push_back(te);
    return te;
  }
  void Draw(Wind w, TRec te) {
    Wind saved = nullptr;
    WSetup(w, &saved);
    TDraw(te);
    WRestore(saved);
  }
  static Image Pixels(Wind w) {
    Image img;
    EXPECT_TRUE(CopyClientImage(WGetSystemWindow(w), &img));
    return img;
  }
  // Dark pixels in a rectangle of the image.
  static int Ink(const Image &img, int left, int top, int right, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) {
        const std::uint32_t p = img.At(x, y);
        n += ((p >> 16) & 0xFF) < 0x40 && ((p >> 8) & 0xFF) < 0x40 && (p & 0xFF) < 0x40;
      }
    return n;
  }
  std::vector<TRec> made_;
};

TEST_F(TextDraw, GlyphsSitWhereTheLayoutPutsThem) {
  StartFonts(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
  Wind w = Window(200, 100);
  // Two lines of 6-pixel boxes 8 high (the fake's ascent), 10-pixel lines.
  TRec te = Record(Rect{10, 10, 60, 71}, kTEKindWrapWord, "aaa bbb ccc", gAppFont);
  Draw(w, te);
  const Image img = Pixels(w);
  // "aaa bbb" then "ccc": the document starts one pixel in.
  EXPECT_EQ(img.At(11, 10), 0x000000u);
  EXPECT_EQ(img.At(15, 17), 0x000000u);
  EXPECT_EQ(img.At(16, 10), 0xFFFFFFu);  // the box is one pixel narrower than the advance
  EXPECT_EQ(img.At(35, 10), 0x000000u);  // "b" at 11 + 4 * 6
  EXPECT_EQ(img.At(11, 20), 0x000000u);  // "c" on the second line
  EXPECT_EQ(img.At(11, 18), 0xFFFFFFu);  // the descent stays background
  EXPECT_EQ(Ink(img, 0, 0, 200, 10), 0);  // nothing above the view
  EXPECT_EQ(Ink(img, 71, 0, 200, 100), 0);
}

TEST_F(TextDraw, HexAndPasswordRecordsDrawWhatTheyShow) {
  StartFonts(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
  Wind w = Window(200, 100);
  TRec hex = Record(Rect{0, 0, 20, 100}, kTEKindBreaks | kTEHex, "ABC", gAppFont);
  Draw(w, hex);
  Image img = Pixels(w);
  // "4142 43": boxes at characters 0..3 and 5..6, a gap at 4.
  for (int c : {0, 1, 2, 3, 5, 6}) EXPECT_EQ(img.At(1 + 6 * c, 2), 0x000000u) << c;
  EXPECT_EQ(img.At(1 + 6 * 4, 2), 0xFFFFFFu);
  EXPECT_EQ(img.At(1 + 6 * 7, 2), 0xFFFFFFu);
  TRec pw = Record(Rect{30, 0, 60, 100}, kTEKindBreaks | kTEPassword, "a\rb", gAppFont);
  Draw(w, pw);
  img = Pixels(w);
  EXPECT_EQ(img.At(1, 32), 0x000000u);   // "*"
  EXPECT_EQ(img.At(1, 42), 0x000000u);   // the line break, then "*"
  EXPECT_EQ(img.At(7, 32), 0xFFFFFFu);   // one character on each line
}

TEST_F(TextDraw, TheHighlightInvertsAndARecordWithoutRoomPaintsItsBackground) {
  StartFonts(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
  Wind w = Window(200, 100);
  TRec te = Record(Rect{0, 0, 20, 100}, kTEKindBreaks | 0x0400, "abcdef", gAppFont);
  TSelectText(te, 1, 3);
  // An active record draws line by line and then its highlight.
  (*te)->state |= kTEActive | kTEHiliteDrawn;
  Draw(w, te);
  Image img = Pixels(w);
  EXPECT_EQ(img.At(8, 2), 0xFFFFFFu);   // black glyph inverted
  EXPECT_EQ(img.At(8, 9), 0x000000u);   // white below the glyph inverted
  EXPECT_EQ(img.At(2, 9), 0xFFFFFFu);   // outside the selection
  TRec narrow = Record(Rect{50, 10, 70, 11}, kTEKindBreaks, "abc", gAppFont, 0, 0x00FF00);
  Draw(w, narrow);
  img = Pixels(w);
  EXPECT_EQ(img.At(10, 55), 0x00FF00u);
  EXPECT_EQ(Ink(img, 0, 50, 200, 70), 0);
}

TEST_F(TextDraw, WrappedStyledTextThroughTheTrueTypeBackEnd) {
  StartFonts(nullptr);
  Wind w = Window(360, 220);
  const FontID sans = TNewFont(reinterpret_cast<ConstPStr>("\x05" "Arial"), 16, 0, 0);
  const char *text =
      "Kestrix draws text through its own font back end.\r"
      "This paragraph wraps at word boundaries, with bold, italic, underlined and coloured runs, "
      "and a larger heading size sharing the baseline of its line.";
  TRec te = Record(Rect{8, 8, 112, 352}, kTEKindWrapWord | kTEVScroll, text, sans);
  auto style = [&](const char *word, FontID f, int32 flags, TEColor colour) {
    const char *at = std::strstr(text, word);
    ASSERT_NE(at, nullptr);
    TSelectText(te, static_cast<int32>(at - text), static_cast<int32>(at - text) + Len(word));
    TSetFont(te, f, flags, 0);
    if (colour) TSetColors(te, &colour, nullptr, 0);
  };
  const FontID bold = TModifyFont(sans, nullptr, 0, 0, 1000, 0x08);
  const FontID italic = TModifyFont(sans, nullptr, 0, kFontItalic, 0, 0x02);
  const FontID under = TModifyFont(sans, nullptr, 0, kFontUnderline, 0, 0x02);
  const FontID big = TModifyFont(sans, nullptr, 24, 0, 0, 0x04);
  style("Kestrix", big, 0x8D, 0);
  style("bold", bold, 0x8D, 0);
  style("italic", italic, 0x8D, 0);
  style("underlined", under, 0x8D, 0);
  style("coloured", sans, 0x8D, 0xC00000);
  TSelectText(te, 0, 0);
  for (FontID f : {bold, italic, under, big, sans}) TDisposeFont(f);
  const int32 lines = TNLines(te);
  EXPECT_GE(lines, 4);
  Draw(w, te);
  const Image img = Pixels(w);
  // Every line has ink, and nothing is drawn outside the record.
  int32 top = (*te)->doc.top;
  for (int32 i = 0; i < lines && top + kx::Lines(te)[i].height <= 112; ++i) {
    const int32 h = kx::Lines(te)[i].height;
    EXPECT_GT(Ink(img, 8, top, 336, top + h), 10) << "line " << i;
    top += h;
  }
  EXPECT_EQ(Ink(img, 0, 0, 360, 8), 0);
  EXPECT_EQ(Ink(img, 352, 0, 360, 220), 0);
  EXPECT_EQ(Ink(img, 0, 112, 360, 220), 0);
  // The bar in its strip: the system's face colour on the up arrow.
  EXPECT_EQ(img.At(352 - 16 + 2, 8 + 2), 0xC0C0C0u);
  EXPECT_GT(kx::Lines(te)[0].height, kx::Lines(te)[2].height);  // the heading line is taller
  // The same string measures the same on every call.
  const int32 width = TTextWidth(B("The quick brown fox"), 19, sans);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(TTextWidth(B("The quick brown fox"), 19, sans), width);
  kxtest::TempFolder folder("textdraw");
  const char *keep = std::getenv("KX_TEXT_PNG_DIR");
  const std::string file = (keep && *keep ? std::string(keep) : folder.Path()) + "/wrapped_text.png";
  EXPECT_TRUE(kxplat::SaveWindowPng(WGetSystemWindow(w), file));
  EXPECT_GT(std::filesystem::file_size(file), 1000u);
}

}  // namespace

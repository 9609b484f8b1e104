// The font back ends and font objects: the TrueType back end over the real
// font files of the font folder, the scripted fake, and the handle table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "font.h"

namespace {

using namespace kxplat;

const std::uint8_t *B(const char *s) { return reinterpret_cast<const std::uint8_t *>(s); }
int Len(const char *s) { return static_cast<int>(std::strlen(s)); }

// Each test gets its own back end over the real font folder. Open builds a request from its
// arguments and asks that back end for an instance.
class TrueTypeTest : public ::testing::Test {
 protected:
  std::shared_ptr<FontBackend> backend = MakeTrueTypeBackend(FontFolder());
  std::shared_ptr<FontInstance> Open(const std::string &face, int height, int weight = 400, bool italic = false) {
    FontRequest r;
    r.face = face;
    r.height = height;
    r.weight = weight;
    r.italic = italic;
    auto f = backend->Open(r);
    // Only records the failure: a null instance still goes back to the caller.
    EXPECT_TRUE(f) << face;
    return f;
  }
};

// Names are matched without regard to case, and an unknown or empty name falls back to Liberation
// Sans instead of failing.
TEST_F(TrueTypeTest, FacesResolveThroughTheAliasTable) {
  struct Case {
    const char *asked, *family;
  } cases[] = {{"Courier New", "Liberation Mono"},     {"courier new", "Liberation Mono"},
               {"Times New Roman", "Liberation Serif"}, {"Arial", "Liberation Sans"},
               {"Helvetica", "Liberation Sans"},        {"No Such Face", "Liberation Sans"},
               {"", "Liberation Sans"}};
  for (const Case &c : cases) {
    EXPECT_EQ(ResolveFamily(c.asked), c.family) << c.asked;
    auto f = Open(c.asked, 16);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->FaceName(), c.family) << c.asked;
  }
  // Seven names asked for, but three families behind them: Mono, Serif and Sans.
  EXPECT_EQ(backend->Families().size(), 3u);
}

// A height of 16 gives ascent and descent that add up to exactly 16. A height of -16 asks for an
// em of 16, and the cell around it comes out taller. Zero selects the default cell height.
TEST_F(TrueTypeTest, PositiveHeightsAreCellHeightsNegativeOnesEmHeights) {
  for (int h : {8, 11, 13, 16, 24, 40}) {
    auto f = Open("Arial", h);
    const FontMetrics &m = f->Metrics();
    EXPECT_EQ(m.ascent + m.descent, h);
    EXPECT_EQ(m.height, h);
    EXPECT_GT(m.ascent, m.descent);
    auto em = Open("Arial", -h);
    EXPECT_GT(em->Metrics().height, h) << "an em height leaves room for the internal leading";
  }
  EXPECT_EQ(Open("Arial", 0)->Metrics().height, kDefaultCellHeight);
}

TEST_F(TrueTypeTest, BoldFromWeight600AndItalicFromTheItalicFile) {
  // 599 and 600 sit on either side of the threshold: the first measures like the regular face, the
  // second is served from bold and reports 700, not the 600 asked for.
  auto regular = Open("Arial", 20, 400), semi = Open("Arial", 20, 599), bold = Open("Arial", 20, 600);
  EXPECT_EQ(semi->TextWidth(B("mmmm"), 4), regular->TextWidth(B("mmmm"), 4));
  EXPECT_EQ(bold->Metrics().weight, 700);
  EXPECT_EQ(regular->Metrics().weight, 400);
  // Bold glyphs are wider and inkier.
  auto ink = [](const GlyphMask &g) {
    int n = 0;
    // Mask entries are 0 or 1, so their sum is the number of set pixels.
    for (auto b : g.bits) n += b;
    return n;
  };
  EXPECT_GT(ink(bold->Glyph('H')), ink(regular->Glyph('H')));
  auto italic = Open("Arial", 20, 400, true);
  EXPECT_TRUE(italic->Metrics().italic);
  EXPECT_NE(italic->Glyph('l').bits, regular->Glyph('l').bits);
}

TEST_F(TrueTypeTest, AdvancesAreRoundedPerGlyphWithoutKerning) {
  auto sans = Open("Arial", 16);
  // "AV" is a classic kerned pair; here it is the plain sum.
  EXPECT_EQ(sans->TextWidth(B("AV"), 2), sans->Advance('A') + sans->Advance('V'));
  // Callers may therefore add up the widths of pieces of a text and get the width of the whole.
  EXPECT_EQ(sans->Kerning('A', 'V'), 0);
  int sum = 0;
  const char *text = "The quick brown fox";
  for (int i = 0; i < Len(text); ++i) sum += sans->Advance(static_cast<std::uint8_t>(text[i]));
  EXPECT_EQ(sans->TextWidth(B(text), Len(text)), sum);
  // A fixed-pitch face gives one advance to every printable byte.
  auto mono = Open("Courier New", 16);
  // 0x20 to 0x7E, the printable ASCII bytes.
  for (int b = 0x20; b < 0x7F; ++b) EXPECT_EQ(mono->Advance(static_cast<std::uint8_t>(b)), mono->Advance('M')) << b;
  EXPECT_NE(sans->Advance('i'), sans->Advance('M'));
  // The same string measures the same on every call and every instance.
  const int first = sans->TextWidth(B(text), Len(text));
  // A fresh instance each time, so the result cannot depend on what an earlier one had measured.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Open("Arial", 16)->TextWidth(B(text), Len(text)), first);
}

TEST_F(TrueTypeTest, BytesAreCodePage1252AndGlyphsAreOneBit) {
  // Code page 1252 differs from Latin-1 between 0x80 and 0x9F: 0x80 is the euro sign, U+20AC. The
  // unassigned 0x81 gives 0, and 0xE9 lies outside that range and keeps its value.
  EXPECT_EQ(Cp1252ToUnicode(0x80), 0x20ACu);
  EXPECT_EQ(Cp1252ToUnicode(0x9F), 0x0178u);
  EXPECT_EQ(Cp1252ToUnicode(0x81), 0u);
  EXPECT_EQ(Cp1252ToUnicode(0xE9), 0xE9u);
  auto f = Open("Arial", 24);
  for (std::uint8_t b : {std::uint8_t{0x80}, std::uint8_t{'A'}, std::uint8_t{0xE9}, std::uint8_t{0x9C}}) {
    GlyphMask g = f->Glyph(b);
    ASSERT_GT(g.width, 0) << int(b);
    // One entry for each pixel, with no packing into bytes and no padding of rows.
    ASSERT_EQ(g.bits.size(), static_cast<size_t>(g.width * g.height));
    int set = 0;
    for (auto bit : g.bits) {
      EXPECT_LE(bit, 1);
      set += bit;
    }
    EXPECT_GT(set, 0) << int(b);
    // top is counted down from the top of the cell, not from the baseline, so a glyph fits if top
    // plus its height stays within the cell height.
    EXPECT_GE(g.top, 0);
    EXPECT_LE(g.top + g.height, f->Metrics().height);
  }
  // A space has no mask at all; code that draws must accept a width of 0.
  EXPECT_EQ(f->Glyph(' ').width, 0);
  // The euro sign is its own glyph, not the missing-glyph box of 0x81.
  EXPECT_NE(f->Glyph(0x80).bits, f->Glyph(0x81).bits);
  // Underline below the baseline, strikeout above it.
  const FontMetrics &m = f->Metrics();
  // Rows are numbered from the top of the cell and the baseline lies at ascent, so the underline
  // row falls between ascent and height, and the strikeout row is less than ascent.
  EXPECT_GE(m.underlineRow, m.ascent);
  EXPECT_LT(m.underlineRow, m.height);
  EXPECT_LT(m.strikeoutRow, m.ascent);
}

TEST_F(TrueTypeTest, AWidthOverrideStretchesTheAdvances) {
  auto natural = Open("Arial", 20);
  FontRequest r;
  r.face = "Arial";
  r.height = 20;
  // The requested width is an average character width: twice the natural average should double the
  // advances and leave the height alone. One pixel of tolerance allows for the rounding of each
  // advance.
  r.width = natural->Metrics().avgCharWidth * 2;
  auto wide = backend->Open(r);
  EXPECT_EQ(wide->Metrics().height, 20);
  EXPECT_NEAR(wide->Advance('M'), 2 * natural->Advance('M'), 1);
}

// A missing folder does not stop the back end from being made; it shows only when a font is asked
// for.
TEST(TrueTypeMissing, AFolderWithoutFontFilesServesNothing) {
  auto empty = MakeTrueTypeBackend("/nonexistent-font-folder");
  FontRequest r;
  r.face = "Arial";
  EXPECT_FALSE(empty->Open(r));
  EXPECT_TRUE(empty->Families().empty());
}

TEST(TrueTypeFiles, AFontIsServedFromItsFileAloneAndEmptyOrForeignFilesServeNothing) {
  // mkdtemp writes the final name over the six X's, so this must be a writable array and not a
  // pointer to a literal.
  char templ[] = "/tmp/kxfontXXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string dir = templ;
  const std::string sans = FontFolder() + "/liberation2/LiberationSans-Regular.ttf";
  std::ifstream in(sans, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 1000u);
  auto write = [&](const std::string &name, const std::string &content) {
    std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
    // The temporary stream is closed at the end of this statement, so the content is complete on
    // disk before a back end reads it.
    std::ofstream(dir + "/" + name, std::ios::binary) << content;
  };
  FontRequest r;
  r.face = "Arial";
  r.height = 16;
  // The regular file, an empty bold file and a bold-italic one that is no font.
  write("liberation2/LiberationSans-Regular.ttf", bytes);
  write("liberation2/LiberationSans-Bold.ttf", "");
  write("liberation2/LiberationSans-BoldItalic.ttf", std::string(4096, 'x'));
  auto backend = MakeTrueTypeBackend(dir);
  auto font = backend->Open(r);
  // The same face from the real folder, as the standard that the copy is compared with byte by
  // byte.
  auto reference = MakeTrueTypeBackend(FontFolder())->Open(r);
  ASSERT_TRUE(font && reference);
  // The file is gone by the time glyphs are made: what was opened stays usable.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(font->Metrics().height, reference->Metrics().height);
  // Goes through each byte from the space up, unassigned ones included, so missing-glyph boxes
  // have to match too.
  for (int c = 32; c < 256; ++c) {
    EXPECT_EQ(font->Advance(std::uint8_t(c)), reference->Advance(std::uint8_t(c))) << c;
    const GlyphMask g = font->Glyph(std::uint8_t(c)), want = reference->Glyph(std::uint8_t(c));
    EXPECT_EQ(g.bits, want.bits) << c;
    EXPECT_EQ(g.left, want.left) << c;
    EXPECT_EQ(g.top, want.top) << c;
  }
  // Asking for bold must not fall back to the regular file, though that one could be opened.
  r.weight = 700;
  EXPECT_FALSE(backend->Open(r)) << "an empty file is no font";
  r.italic = true;
  EXPECT_FALSE(backend->Open(r)) << "nor is a file of other bytes";
}

TEST(FakeFont, AnswersFromItsScript) {
  FakeFontScript s;
  s.ascent = 9;
  s.descent = 3;
  s.externalLeading = 1;
  s.defaultAdvance = 5;
  s.advances = {{'W', 9}, {'i', 2}};
  // The adjustment belongs to the ordered pair: it applies to "Wi" but not to "iW".
  s.kerning = {{{'W', 'i'}, -1}};
  s.missing = {"Gone"};
  FakeFontBackend fake(s);
  FontRequest r;
  r.face = "fake mono";
  // The fake ignores this height: its metrics come from the script, 9 + 3 = 12.
  r.height = 40;
  auto f = fake.Open(r);
  ASSERT_TRUE(f);
  // The name is found whatever its case and reported in the family's own spelling.
  EXPECT_EQ(f->FaceName(), "Fake Mono");
  EXPECT_EQ(f->Metrics().ascent, 9);
  EXPECT_EQ(f->Metrics().height, 12);
  EXPECT_EQ(f->Metrics().externalLeading, 1);
  EXPECT_EQ(f->Advance('W'), 9);
  EXPECT_EQ(f->Advance('x'), 5);
  // 9 + 2 - 1 = 10 with the kerning of the pair; the reverse order below has none and gives 2 + 9
  // = 11.
  EXPECT_EQ(f->TextWidth(B("Wi"), 2), 10);
  EXPECT_EQ(f->TextWidth(B("iW"), 2), 11);
  EXPECT_EQ(f->TextWidth(B(""), 0), 0);
  EXPECT_EQ(f->Glyph('W').width, 8);
  EXPECT_EQ(f->Glyph(' ').width, 0);
  // A face listed as missing cannot be opened, while one that is merely unknown falls back to Fake
  // Sans.
  r.face = "Gone";
  EXPECT_FALSE(fake.Open(r));
  r.face = "Unknown";
  EXPECT_EQ(fake.Open(r)->FaceName(), "Fake Sans");
}

// The back end is set for the whole process, so TearDown takes the fake away again before other
// tests run.
class FontObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeFontScript s;
    s.missing = {"Gone"};
    SetFontBackend(std::make_shared<FakeFontBackend>(s));
  }
  void TearDown() override { SetFontBackend(nullptr); }
};

TEST_F(FontObjectTest, HandlesAreGenerationChecked) {
  // Later counts are compared with this one and not with zero, so font objects that already exist
  // do not matter.
  const int live = LiveFontObjects();
  HFONT f = CreateFontA(12, 0, 0, 0, 700, 1, 0, 0, kAnsiCharset, 4, 0, 0, 0, "Fake Sans");
  ASSERT_NE(f, 0u);
  EXPECT_EQ(LiveFontObjects(), live + 1);
  TEXTMETRICA tm{};
  ASSERT_TRUE(GetFontTextMetrics(f, &tm));
  EXPECT_EQ(tm.tmAscent, 8);
  EXPECT_EQ(tm.tmHeight, 10);
  EXPECT_EQ(tm.tmWeight, 700);
  EXPECT_EQ(tm.tmItalic, 1);
  EXPECT_EQ(tm.tmPitchAndFamily & kTmTrueType, kTmTrueType);
  std::int32_t w = 0, h = 0;
  ASSERT_TRUE(GetFontTextExtent(f, B("abc"), 3, &w, &h));
  // Three characters at the fake's default advance of 6.
  EXPECT_EQ(w, 18);
  EXPECT_EQ(h, 10);
  // Room for five characters and the NUL: "Fake Sans" is cut to "Fake ", and the returned length
  // leaves the NUL out.
  char face[6];
  EXPECT_EQ(GetFontFace(f, sizeof face, face), 5);
  EXPECT_STREQ(face, "Fake ");
  EXPECT_TRUE(DeleteFont(f));
  // A stale handle is refused by each call that gets it, so deleting twice does no harm to a font
  // created later in the same slot.
  EXPECT_FALSE(DeleteFont(f));
  EXPECT_FALSE(GetFontTextMetrics(f, &tm));
  // The slot is reused with a new generation: the old handle stays dead.
  HFONT g = CreateFontA(12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "x");
  EXPECT_NE(g, f);
  EXPECT_FALSE(FontOfHandle(f));
  EXPECT_TRUE(FontOfHandle(g));
  EXPECT_TRUE(DeleteFont(g));
  EXPECT_EQ(LiveFontObjects(), live);
  // When the back end cannot serve the face, creation gives 0 and not a handle to an unusable
  // font.
  EXPECT_EQ(CreateFontA(12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "Gone"), 0u);
  EXPECT_FALSE(FontOfHandle(0));
  // A number that was never handed out as a handle finds no font either.
  EXPECT_FALSE(FontOfHandle(0x12345678));
}

TEST_F(FontObjectTest, StockFontsStayAndFollowTheBackEnd) {
  HFONT v = GetStockFont(kAnsiVarFont);
  ASSERT_NE(v, 0u);
  // Repeated calls return the same handle, so callers need not keep or free it.
  EXPECT_EQ(GetStockFont(kAnsiVarFont), v);
  EXPECT_NE(GetStockFont(kSystemFont), v);
  EXPECT_EQ(GetStockFont(99), 0u);
  EXPECT_TRUE(IsStockFont(v));
  // Deleting a stock font is refused, and the handle goes on working, as the next check shows.
  EXPECT_FALSE(DeleteFont(v));
  EXPECT_EQ(FontOfHandle(v)->FaceName(), "Fake Sans");
  FakeFontScript other;
  other.families = {"Other"};
  SetFontBackend(std::make_shared<FakeFontBackend>(other));
  // The handle stays the same but now leads to a font of the new back end, so an instance got from
  // FontOfHandle before the switch does not stand for what the handle means afterwards.
  EXPECT_EQ(FontOfHandle(v)->FaceName(), "Other");
}

}  // namespace

// Start-up colours, pens, pictures and fonts as the program wires them: a
// whole start with the built main resource file, then the same start with
// one resource of it missing or damaged, each row of a table.
#include <algorithm>
#include <functional>
#include <set>

#include "appenv.h"
#include "colortables.h"
#include "kxappinit.h"
#include "kxdatatype.h"
#include "kxdrawwiring.h"
#include "kxexec.h"
#include "kxinstr.h"
#include "kxobjquery.h"
#include "kxobjrc.h"
#include "kxprim.h"
#include "kxrtmeditor.h"
#include "mgdraw.h"
#include "mgfont.h"
#include "mgimage.h"

namespace {

// A rectangle list of the given rectangles; count overrides the count word.
std::vector<uInt8> RectList(const std::vector<Rect> &rects, int count = -1) {
  std::vector<uInt8> b;
  // Words go out high byte first. The cast to uint16_t keeps the two's complement bits of a
  // negative value, so -2 becomes FF FE.
  auto put = [&b](int v) {
    b.push_back(uInt8(uint16_t(v) >> 8));
    b.push_back(uInt8(v));
  };
  // The default of -1 writes the true number of rectangles. Any count from 0 up is written as
  // given, even when it disagrees with the data: RectList(Grid(2), 1000) gives 03 E8 followed by
  // only 16 bytes of rectangles.
  put(count < 0 ? int(rects.size()) : count);
  for (const Rect &r : rects) put(r.top), put(r.left), put(r.bottom), put(r.right);
  return b;
}

// Makes n cells of 16 x 16, sixteen to a row, in reading order. Cell 17 has top 16, left 16,
// bottom 32 and right 32; 93 cells fill five rows and 13 places of the sixth.
std::vector<Rect> Grid(int n) {
  std::vector<Rect> out;
  for (int i = 0; i < n; ++i)
    out.push_back(Rect{int16(i / 16 * 16), int16(i % 16 * 16), int16(i / 16 * 16 + 16), int16(i % 16 * 16 + 16)});
  return out;
}

// An entry without an image is 0 but still takes its place in a table, so this count can be lower
// than the table's size.
int NonZero(const std::vector<ImageID> &v) { return int(std::count_if(v.begin(), v.end(), [](ImageID i) { return i; })); }

// Matches a part of the line, and debug lines only. SetUp empties the list, so a match comes from
// the test's own start.
bool Logged(const std::string &line) {
  for (const auto &r : kx::RaisedFailures())
    if (r.kind == kx::RaisedFailure::DebugLine && r.text.find(line) != std::string::npos) return true;
  return false;
}

// Keeps debugging on for the length of a test and empties the list of raised failures on both
// sides of it, so that the counts and log lines checked belong to one start.
class StartupImagesTest : public apptest::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    kx::SetDebugging(true);
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    // inited_ is set only once AppInit has returned 0, so a start that failed is not cleaned up
    // here.
    if (inited_) AppCleanup();
    kx::SetDebugging(false);
    kx::ClearRaisedFailures();
    AppEnvTest::TearDown();
    // This has to follow the base class's TearDown: the glyph table is expected to be empty only
    // after that has run.
    EXPECT_TRUE(DiagramGlyphs().empty()) << "the tables go with the image manager";
  }
  // Starts the engine on the main file, changed as given.
  void StartWith(const std::vector<apptest::Rsrc> &changes = {}, bool removeOnly = false) {
    // Without changes the built file is used where it lies. Otherwise this is just the name of a
    // copy, which is written further down, after Start and before AppInit reads it.
    const std::string file = changes.empty() ? std::string(KX_MAIN_RSC) : dir_ + "/changed.rsc";
    Config(file, "");
    // As the program does: the wiring first, then the managers.
    InstallDrawWiring();
    Start();
    if (!changes.empty()) CopyMainFile(file, changes, removeOnly);
    ASSERT_EQ(AppInit(), 0);
    inited_ = true;
  }
  bool inited_ = false;
};

TEST_F(StartupImagesTest, TheFullMainFileBuildsEveryTable) {
  StartWith();
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::ManagerError), 0);

  // Glyphs: 178 cut from picture 128, then the 28 icons as icon families.
  const std::vector<ImageID> &glyphs = DiagramGlyphs();
  ASSERT_EQ(glyphs.size(), 178u + 28u);
  EXPECT_EQ(NonZero(glyphs), 206);
  Rect r{};
  // Entry 177 is the last one cut from the picture; the icons begin at 178.
  IGetRect(glyphs[177], &r);
  EXPECT_EQ(r.bottom - r.top, 16);
  EXPECT_EQ(r.right - r.left, 16);
  EXPECT_EQ(IGetKind(glyphs[0]), kSubImage);
  for (size_t i = 178; i < glyphs.size(); ++i) EXPECT_EQ(IGetKind(glyphs[i]), kIconGroupImage) << i;

  EXPECT_EQ(NonZero(FPPictures()), 94);
  EXPECT_EQ(NonZero(FPIcons()), 29);
  EXPECT_EQ(ListboxSymbols().size(), 12u);
  // The run-time menu editor's twelve buttons, 20 x 19 each, are what the
  // image index answers for 9000 to 9011, and map back to their ids.
  std::set<ImageID> buttons;
  for (int32 id = 9000; id < 9012; ++id) {
    const ImageID image = RTMEditorImage(id);
    ASSERT_NE(image, 0) << id;
    // The set drops duplicates, so its size of 12 after the loop shows that no two ids share an
    // image.
    buttons.insert(image);
    EXPECT_EQ(IGetKind(image), kSubImage) << id;
    Rect b{};
    IGetRect(image, &b);
    EXPECT_EQ(b.bottom - b.top, 19) << id;
    EXPECT_EQ(b.right - b.left, 20) << id;
    EXPECT_EQ(GlyphByIndex(id), image) << id;
    EXPECT_EQ(GlyphIndexOf(image), id) << id;
    EXPECT_EQ(RTMEditorImageID(image), id) << id;
  }
  EXPECT_EQ(buttons.size(), 12u);
  // 9012 is one past the last button, and an icon from another table is no button: both lookups
  // answer 0.
  EXPECT_EQ(RTMEditorImage(9012), 0);
  EXPECT_EQ(RTMEditorImageID(FPIcons()[0]), 0);
  // The primitives' icons answer for 8000 and up.
  ASSERT_EQ(PrimInitTable(), 0);
  for (int32 i : {0, 5, 27}) {
    const ImageID icon = PrimIcon(i);
    ASSERT_NE(icon, 0) << i;
    EXPECT_EQ(GlyphByIndex(8000 + i), icon) << i;
    EXPECT_EQ(GlyphIndexOf(icon), 8000 + i) << i;
  }
  PrimExitTable();  // its icons go before the image manager does
  // Every entry of the controls' table is a procedural image, numbered 9
  // to 383 in the image index.
  ASSERT_EQ(FPProcImages().size(), 375u);
  EXPECT_EQ(NonZero(FPProcImages()), 375);
  // Number n belongs to entry n - 9, so 232 is entry 223 and 383 is entry 374, the last of the
  // 375.
  for (int32 n : {9, 232, 383}) {
    const ImageID image = GlyphByIndex(n);
    EXPECT_EQ(image, FPProcImages()[n - 9]) << n;
    EXPECT_EQ(IGetKind(image), kPiccImage) << n;
    EXPECT_EQ(GlyphIndexOf(image), n) << n;
    EXPECT_EQ(FPImageNumberOf(image), n) << n;
  }
  // The engine's image index answers for the tables built.
  EXPECT_EQ(GlyphByIndex(2019), FPPictures()[19]);
  // Pictures are numbered from 2000 and these icons from 7000: 2093 is the last of the 94
  // pictures, 7028 the last of the 29 icons.
  EXPECT_EQ(GlyphByIndex(2093), FPPictures()[93]);
  EXPECT_EQ(GlyphByIndex(7028), FPIcons()[28]);
  // The arrows do not follow the order of the pictures: arrow 0 is picture 51 and arrow 3 is
  // picture 50.
  const ImageID *arrows = ScrollArrowGlyphs();
  EXPECT_EQ(arrows[0], FPPictures()[51]);
  EXPECT_EQ(arrows[3], FPPictures()[50]);

  // Colours: the preferred palette of 'PALT' 2000 is installed.
  EXPECT_NE(kx::draw::AppPalette(), 0u);
  EXPECT_NE(kx::draw::DPreferredColors(), nullptr);

  // Pens: all made, all distinct; the selection pair inverts its pattern.
  const AppPens &p = AppPenTable();
  std::vector<int32> all = {p.thin, p.thinWhite, p.grey, p.greyWide, p.selection, p.selectionInverse};
  all.insert(all.end(), std::begin(p.typePens), std::end(p.typePens));
  all.insert(all.end(), std::begin(p.typeFillPens), std::end(p.typeFillPens));
  all.insert(all.end(), std::begin(p.moving), std::end(p.moving));
  all.insert(all.end(), std::begin(p.pattern), std::end(p.pattern));
  // A pen shared by two fields would make the set smaller than the list. The next check is still
  // needed, since a single pen left at 0 would pass this one.
  EXPECT_EQ(std::set<int32>(all.begin(), all.end()).size(), all.size());
  EXPECT_EQ(std::count(all.begin(), all.end(), 0), 0);
  PenState a{}, b{}, grey{};
  ASSERT_EQ(DGetPenState(p.selection, kPenAllFields, &a), 0);
  ASSERT_EQ(DGetPenState(p.selectionInverse, kPenAllFields, &b), 0);
  // The complement is computed as an int, so it must be cut back to a byte before comparing: 0x55
  // gives 0xAA. Without the cast the result would be negative and never equal a pattern byte.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(uInt8(~a.pattern[i]), b.pattern[i]);
  EXPECT_EQ(a.mode, kPenXor);
  ASSERT_EQ(DGetPenState(p.grey, kPenAllFields, &grey), 0);
  EXPECT_EQ(grey.fore, 0x7F7F7Fu);
  PenState typePen{};
  ASSERT_EQ(DGetPenState(p.typePens[3], kPenAllFields, &typePen), 0);
  EXPECT_EQ(typePen.fore, static_cast<DColor>(TypeCodeColor(80))) << "the error cluster's colour";

  // Fonts and editing choices; the engine anchor reaches both.
  int32 count = 0;
  const FontID *fonts = AppFontSlots(&count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(fonts[0], gAppFont);
  EXPECT_EQ(fonts[1], gSystemFont);
  EXPECT_EQ(fonts[2], gDialogFont);
  const EditChoices &c = CurrentEditChoices();
  EXPECT_EQ(c.fontStyle.font, gAppFont);
  EXPECT_EQ(c.alignChoice, 4);
  EXPECT_EQ(c.distributeChoice, 4);
  EXPECT_EQ(c.versionCode, EngineVersion());
  const ExecAnchor *anchor = ExecEngineAnchor();
  EXPECT_EQ(anchor->viListHead, static_cast<void *>(VIListHeadPlace()));
  // Compares addresses, not contents: the anchor must point at the very style that
  // CurrentEditChoices refers to.
  EXPECT_EQ(anchor->fontStyle, &c.fontStyle);
  EXPECT_EQ(anchor->versionCode, EngineVersion());
  EXPECT_EQ(anchor->reserved, 0);
}

// One row: what labels a failure, changes and removeOnly go to StartWith, and check runs after the
// start. Rows that take a resource away give it no bytes and set removeOnly; rows that replace one
// supply its new bytes.
struct Damage {
  const char *what;
  std::vector<apptest::Rsrc> changes;
  bool removeOnly;
  std::function<void()> check;
};

const std::vector<Damage> &DamageRows() {
  static const std::vector<Damage> rows = {
      {"no 'nrct' 128: 178 empty glyphs, then the icons", {{"nrct", 128, {}}}, true,
       [] {
         // The table keeps its 178 places even without rectangles, so the icons stay at the same
         // indexes.
         ASSERT_EQ(DiagramGlyphs().size(), 178u + 28u);
         EXPECT_EQ(NonZero(std::vector<ImageID>(DiagramGlyphs().begin(), DiagramGlyphs().begin() + 178)), 0);
         EXPECT_EQ(NonZero(DiagramGlyphs()), 28);
         EXPECT_TRUE(Logged("couldn't get BDGlyph resource"));
         EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
       }},
      {"a 'nrct' 128 whose count runs past its data counts as missing", {{"nrct", 128, RectList(Grid(2), 1000)}}, false,
       [] {
         // A count of 1000 needs 8000 bytes after the count word and only 16 are there, so the
         // whole list is refused, including its two good rectangles.
         EXPECT_EQ(DiagramGlyphs().size(), 178u + 28u);
         EXPECT_EQ(NonZero(DiagramGlyphs()), 28);
       }},
      {"a shorter 'nrct' 128 sizes the table; a rectangle outside the picture stays empty",
       {{"nrct", 128, RectList({Rect{0, 0, 16, 16}, Rect{180, 250, 200, 270}, Rect{16, 16, 32, 32}})}}, false,
       [] {
         // The size comes from the list's own count. The bad middle rectangle keeps its place, so
         // the third glyph is still found at index 2.
         ASSERT_EQ(DiagramGlyphs().size(), 3u + 28u);
         EXPECT_NE(DiagramGlyphs()[0], 0);
         EXPECT_EQ(DiagramGlyphs()[1], 0);
         EXPECT_NE(DiagramGlyphs()[2], 0);
       }},
      {"a 'nrct' 129 of 93 is a consistency failure", {{"nrct", 129, RectList(Grid(93))}}, false,
       [] {
         // The picture table stays at 94 entries whatever the list holds; with 93 rectangles one
         // entry is left empty.
         EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
         ASSERT_EQ(FPPictures().size(), 94u);
         EXPECT_EQ(NonZero(FPPictures()), 93);
       }},
      {"a 'nrct' 129 of 95 is a consistency failure too", {{"nrct", 129, RectList(Grid(95))}}, false,
       [] {
         EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
         // The extra rectangle raises the assertion, yet all 94 pictures are still made.
         EXPECT_EQ(NonZero(FPPictures()), 94);
       }},
      {"no 'nrct' 129: the pictures stay empty", {{"nrct", 129, {}}}, true,
       [] {
         EXPECT_EQ(NonZero(FPPictures()), 0);
         EXPECT_TRUE(Logged("couldn't get rList resource 129"));
         EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
       }},
      {"no 'PALT' 2000: colours without a preferred palette", {{"PALT", 2000, {}}}, true,
       [] {
         EXPECT_NE(kx::draw::AppPalette(), 0u);
         EXPECT_EQ(kx::draw::DPreferredColors(), nullptr);
         EXPECT_TRUE(Logged("can't get preferred colors"));
         EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::ManagerError), 0);
       }},
      {"a missing icon family leaves its entry empty", {{"ICN#", 145, {}}}, true,
       [] {
         // Family 145 fills entry 5. Its loss costs that entry alone, leaving 28 of 29.
         EXPECT_EQ(FPIcons()[5], 0);
         EXPECT_EQ(NonZero(FPIcons()), 28);
         EXPECT_TRUE(Logged("InitFPImages got an error"));
       }},
      {"listbox symbols stop at the first gap", {{"ICN#", 10003, {}}}, true,
       [] { EXPECT_EQ(ListboxSymbols().size(), 3u); }},
      {"a picture 6002 of 64 x 19 holds three buttons as they stand and none pressed",
       {{"BMAP", 6002, [] {
          // Height 19 and width 64 as two words, then 19 rows of 8 bytes at one bit per pixel, 156
          // bytes in all.
          std::vector<uInt8> b = {0, 19, 0, 64};
          b.resize(4 + 19 * 8, 0x55);
          return b;
        }()}},
       false,
       [] {
         // Buttons are 20 wide, so three take 60 of the 64 pixels and a fourth would need 80. The
         // even ids are the plain buttons and the odd ones the pressed, which is why 9006 is the
         // first plain one without room.
         for (int32 id = 9000; id < 9012; ++id)
           EXPECT_EQ(RTMEditorImage(id) != 0, id == 9000 || id == 9002 || id == 9004) << id;
         EXPECT_TRUE(Logged("has no room for image 9006"));
         EXPECT_EQ(GlyphByIndex(9001), 0);
       }},
      {"a missing diagram icon is reported", {{"ICON", 2015, {}}}, true,
       [] {
         EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::ManagerError), 1);
         // The icons follow the 178 cut glyphs, and 'ICON' 2015 is the sixth of them.
         EXPECT_EQ(DiagramGlyphs()[178 + 5], 0);
         EXPECT_EQ(NonZero(DiagramGlyphs()), 205);
       }},
  };
  return rows;
}

// The parameter is an index into DamageRows, not the row itself.
class DamagedMainFile : public StartupImagesTest, public testing::WithParamInterface<size_t> {};

TEST_P(DamagedMainFile, FallsBackAsItShould) {
  const Damage &row = DamageRows()[GetParam()];
  SCOPED_TRACE(row.what);
  StartWith(row.changes, row.removeOnly);
  row.check();
}

// The range leaves out its end, so it runs rows 0 to 10. It must change together with DamageRows:
// a row added there is not run until the end is raised, and an end that is too high would index
// past the table.
INSTANTIATE_TEST_SUITE_P(Rows, DamagedMainFile, testing::Range<size_t>(0, 11));

TEST(RectLists, CountsAndItems) {
  struct Case {
    std::vector<uInt8> bytes;
    int32 count;
  } cases[] = {
      {{}, -1},
      {{0x00}, -1},
      {{0x00, 0x00}, 0},
      {{0xFF, 0xFF}, -1},  // negative
      {{0x00, 0x01, 0, 1, 0, 2, 0, 3, 0}, -1},  // one byte short
      {{0x00, 0x01, 0, 1, 0, 2, 0, 3, 0, 4}, 1},
      {{0x00, 0x01, 0, 1, 0, 2, 0, 3, 0, 4, 9}, 1},  // a trailing byte is ignored
  };
  // A usable list has at least 2 + 8 * count bytes, so one rectangle needs 10; anything shorter
  // gives -1. For the empty case data() may be null, so the length has to be looked at before the
  // bytes.
  for (const Case &c : cases) EXPECT_EQ(RectListCount(c.bytes.data(), int32(c.bytes.size())), c.count);
  // The words are signed: FF FE reads as -2, not 65534.
  const std::vector<uInt8> one = {0x00, 0x01, 0xFF, 0xFE, 0, 2, 0, 3, 0, 4};
  const Rect r = RectListItem(one.data(), 0);
  EXPECT_EQ(r.top, -2);
  EXPECT_EQ(r.left, 2);
  EXPECT_EQ(r.bottom, 3);
  EXPECT_EQ(r.right, 4);
}

TEST(SwapLongsTest, EveryWholeWordTurnsAndATailStays) {
  UHandle h = AZNewHandle(10);
  const uInt8 in[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::memcpy(*h, in, 10);
  SwapLongs(h);
  // Ten bytes hold two whole words, each reversed, and a tail of two bytes that keeps its order.
  const uInt8 want[10] = {4, 3, 2, 1, 8, 7, 6, 5, 9, 10};
  EXPECT_EQ(std::memcmp(*h, want, 10), 0);
  AZDisposeHandle(h);
  // A null handle must be accepted; the check is simply that the call returns.
  SwapLongs(nullptr);
}

}  // namespace

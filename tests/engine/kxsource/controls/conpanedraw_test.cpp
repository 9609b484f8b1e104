// The connector pane drawn into a shown window: the pattern palette (cells
// of 32 x 32 every 36 pixels from (2, 2), the current pattern framed, the
// item under a point) saved as a PNG and read back; a pane with an assigned
// terminal in its type's colour, a free one white, an output doubly framed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "draw/drawfixture.h"
#include "kxclasses.h"
#include "kxconpane.h"
#include "kxdatatype.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "mainchain.h"
#include "mgoccur.h"
#include "png.h"
#include "testenv.h"

namespace {

// Each ASSERT leaves SetUp at the first manager that fails to start, so the later ones are not
// tried, and gtest then runs no test at all.
class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitOccurrences(), 0);
    ASSERT_EQ(InitFileManager(), 0);
    ASSERT_EQ(InitResourceManager(), 0);
    ASSERT_EQ(TMInit(), 0);
  }
};
// The constant exists for its initialiser, which registers the environment before main runs; gtest
// owns and deletes the Env.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

class PaneDrawing : public drawfix::DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    rfn_ = drawfix::OpenMainResources();
    *const_cast<ResFileRefNum *>(MainResChainPlace()) = rfn_;
    ASSERT_EQ(InitConPanePatterns(), 0);
  }
  // Undoes SetUp in reverse: the patterns go first, and the chain's place is zeroed before the
  // file is closed, so it never holds the number of a closed file.
  void TearDown() override {
    DisposeConPanePatterns();
    *const_cast<ResFileRefNum *>(MainResChainPlace()) = 0;
    RCloseFile(rfn_);
    DrawTest::TearDown();
  }
  ResFileRefNum rfn_ = 0;
};

// Drops the top byte, so that comparisons see the 24 colour bits alone.
uInt32 At(const kxplat::Image &img, int x, int y) { return img.At(x, y) & 0xFFFFFF; }

TEST_F(PaneDrawing, ThePaletteSavedAsAPNG) {
  int32 width = 0, height = 0;
  ConPanePaletteSize(0, &width, &height);
  EXPECT_EQ(width, 5 * 36 + 4);
  EXPECT_EQ(height, 4 * 36 + 4);
  // A Rect is top, left, bottom, right, hence height before width.
  const Rect content{0, 0, int16(height), int16(width)};
  ConPanePaletteDraw(&content, 4802);  // the fifth pattern: row 0, column 4
  const kxplat::Image img = Pixels();
  EXPECT_EQ(At(img, 1, 1), 0xE0E0E0u) << "the palette's background";
  EXPECT_EQ(At(img, 2, 2), 0x000000u) << "the first pattern's frame";
  EXPECT_EQ(At(img, 20, 20), 0xFFFFFFu) << "inside the single-terminal pattern";
  // Column 4 starts at x = 2 + 4 * 36 = 146, so a frame 2 pixels further out passes through (144,
  // 0). The same spot for column 3, (108, 0), must stay background.
  EXPECT_EQ(At(img, 4 * 36, 0), 0x0000FFu) << "the current pattern framed 2 pixels outside its cell";
  EXPECT_EQ(At(img, 3 * 36, 0), 0xE0E0E0u) << "no frame around the others";
  // The item under a point.
  struct Row {
    // Points are vertical first. A cell covers 2 to 33, so 34 falls in the gap and gives 0. Row 3
    // starts at 2 + 3 * 36 = 110 and its first item is 3 * 5 + 1 = 16; the place after item 17 is
    // empty.
    Point where;
    int32 item;
  } const rows[] = {{{2, 2}, 1}, {{33, 33}, 1}, {{2, 34}, 0}, {{2, 38}, 2}, {{110, 2}, 16},
                    {{110, 38}, 17}, {{110, 74}, 0}, {{1, 1}, 0}, {{200, 2}, 0}};
  for (const Row &r : rows)
    EXPECT_EQ(ConPanePaletteItemAt(&content, r.where), r.item) << r.where.v << "," << r.where.h;
  // The window as a PNG, read back.
  const std::string png = kxtest::TempRoot() + "/conpane_palette.png";
  ASSERT_TRUE(kxplat::WritePngFile(img, png));
  std::vector<std::uint8_t> bytes;
  FILE *f = std::fopen(png.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The int keeps a 0xFF byte distinct from EOF.
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
  std::fclose(f);
  // Removed before decoding, so a failed decode leaves no file behind.
  std::remove(png.c_str());
  kxplat::Image back;
  ASSERT_TRUE(kxplat::DecodeStoredPng(bytes, &back));
  EXPECT_EQ(back.At(4 * 36, 0) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(PaneDrawing, APaneShowsItsAssignedTerminalsInTheirTypesColour) {
  InstrHandle vi = AZNewHClr(kInstrRecSizeBytes);
  OHeap fp = NewOHeap(2000, kOHeapKindFPHP, 132, 126);
  // The heap's root and the VI's record must point at each other; the word index times 4 is a byte
  // offset, and the pointer has to fit in an int32.
  kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootVIWord) = reinterpret_cast<int32>(vi);
  Rec(vi)->fpHeap = fp;
  ASSERT_EQ(TMNewVI(vi), 0);
  const int32 pane = ConPaneNewFromPattern(fp, 4818);  // four quadrants
  ASSERT_NE(pane, 0);
  const int32 dco = NewOHeapObj(fp, sizeof(FrontPanelDataControllerRec), kClassFPDataController);
  std::memset(*fp + dco, 0, sizeof(FrontPanelDataControllerRec));
  const uInt8 td[] = {4, 0, uInt8(kTDF64), 0};
  std::vector<uInt8> f64(td, td + 4);
  const TypeID type = TMAddTypeDesc(fp, f64.data());
  kx::ObjRec<FrontPanelDataControllerRec>(fp, dco)->dco.typeDesc = type;
  // Terminals count down each column: 1 is bottom left, 3 bottom right.
  ConPaneAssignTerm(fp, pane, 3, dco);  // bottom right
  const int16 output = kCPTermOutput;
  // The flag is written straight into terminal 1's entry, with no object assigned, so its inside
  // stays white.
  std::memcpy(*fp + pane + kCPHead + kCPTermSize * 1 + kCPTermFlags, &output, 2);  // bottom left
  const Rect r{10, 10, 42, 42};
  ConPaneDraw(fp, pane, &r);
  const kxplat::Image img = Pixels();
  const uInt32 colour = uInt32(TypeCodeColor(kTDF64)) & 0xFFFFFF;
  EXPECT_EQ(At(img, 10, 10), 0x000000u) << "the frame";
  EXPECT_EQ(At(img, 16, 16), 0xFFFFFFu) << "a free terminal";
  EXPECT_EQ(At(img, 36, 36), colour) << "the assigned terminal";
  // One pixel inside the outer frame at x = 10.
  EXPECT_EQ(At(img, 11, 27), 0x000000u) << "the output's second frame";
  EXPECT_EQ(At(img, 16, 32), 0xFFFFFFu) << "inside the output";
  // The icon pane: the border's left and bottom lines, the connector only
  // while the VI shows it.
  const Rect icon{60, 60, 94, 94};
  // The 34-pixel square leaves 32 by 32 beside the left line at x = 60 and above the bottom line
  // at y = 93, so the pane's corner is (61, 60).
  DrawIconPane(fp, pane, &icon);
  kxplat::Image shown = Pixels();
  EXPECT_EQ(At(shown, 60, 80), 0x000000u) << "the left line";
  EXPECT_EQ(At(shown, 80, 93), 0x000000u) << "the bottom line";
  EXPECT_EQ(At(shown, 80, 60), 0xFFFFFFu) << "no top line";
  EXPECT_EQ(At(shown, 87, 83), 0xFFFFFFu) << "the icon (none) in place of the connector";
  // This flag bit makes the same call draw the connector, so (87, 83) changes from white to the
  // type's colour.
  Rec(vi)->flags |= 0x80;
  DrawIconPane(fp, pane, &icon);
  shown = Pixels();
  EXPECT_EQ(At(shown, 61, 60), 0x000000u) << "the pane's frame";
  EXPECT_EQ(At(shown, 87, 83), colour) << "the assigned terminal";
  // The VI's handle goes last, since the type manager's disposal still takes it.
  TMDisposeVI(vi);
  DisposeOHeap(fp);
  AZDisposeHandle(vi);
}

}  // namespace

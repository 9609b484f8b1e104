// Colours: nearest application colours in both cubes with their extra
// greys, the standard tables, edge companions, the colour model, and the
// palette built from the main resource file's table.
#include <cmath>

#include "drawfixture.h"
#include "failurelog.h"
#include "mgcolor.h"

using namespace drawfix;
using kx::draw::DColorFromSystem;
using kx::draw::DColorToDevice;

namespace {

const auto *gEnv = testing::AddGlobalTestEnvironment(new Env);

TEST_F(ColourTest, NearestApplicationIndexByDepth) {
  struct Case {
    DColor colour;
    int32 depth;
    int32 index;
    DColor exact;
  } cases[] = {
      {0xFF0000, 8, 180, 0xFF0000},  // red level 5 x 36
      {0xFF0000, 4, 100, 0xFF0000},  // red level 4 x 25
      {0x808080, 8, 218, 0x808080},  // the mid grey is an extra grey
      {0x808080, 4, 62, 0x808080},   // and a cube cell at depth 4
      {0x000000, 8, 0, 0x000000},
      {0xFFFFFF, 8, 215, 0xFFFFFF},  // white is never an extra grey
      {0x0A0A0A, 8, 0, 0x000000},    // near black stays black
      {0x1A1A1A, 8, 216, 0x1A1A1A},  // the first extra grey
      {0x5A5A5A, 8, 86, 0x666666},   // a cube grey between two extra greys
      {0xF0F0F0, 8, 220, 0xE6E6E6},  // below the top cell: extra grey 4
      {0x1F0000, 4, 0, 0x000000},    // (31 + 32) >> 6 = 0
      {0x200000, 4, 25, 0x400000},   // (32 + 32) >> 6 = 1
      {0x00FF00, 8, 30, 0x00FF00},
      {0x3399CC, 8, 1 * 36 + 3 * 6 + 4, 0x3399CC},
      {0xFF8000, 1, 5 * 36 + 3 * 6, 0xFFFFFF},  // any other depth: the 6-level cube
  };
  for (const Case &c : cases) {
    DColor exact = -1;
    EXPECT_EQ(DColorToIndex(c.colour, c.depth, &exact), c.index) << std::hex << c.colour << " at " << c.depth;
    EXPECT_EQ(exact, c.exact) << std::hex << c.colour << " at " << c.depth;
  }
}

TEST_F(ColourTest, EveryCubeColourMapsToItself) {
  for (int32 i = 0; i < 221; ++i) EXPECT_EQ(DColorToIndex(DIndexToColor(i, 8), 8, nullptr), i) << i;
  for (int32 i = 0; i < 125; ++i) EXPECT_EQ(DColorToIndex(DIndexToColor(i, 4), 4, nullptr), i) << i;
}

TEST_F(ColourTest, IndexToColourByDepth) {
  EXPECT_EQ(DIndexToColor(0, 1), kDColorBlack);
  EXPECT_EQ(DIndexToColor(7, 2), kDColorWhite);
  EXPECT_EQ(DIndexToColor(124, 4), 0xFFFFFF);
  EXPECT_EQ(DIndexToColor(215, 8), 0xFFFFFF);
  EXPECT_EQ(DIndexToColor(215, 32), 0xFFFFFF);
  kx::SetDebugging(true);
  EXPECT_EQ(DIndexToColor(5, 6), 0);
  kx::SetDebugging(false);
  bool said = false;
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    said |= f.kind == kx::RaisedFailure::DebugLine && f.text.find("Weird depth (6) in DIndexToColor") != std::string::npos;
  EXPECT_TRUE(said);
}

TEST_F(ColourTest, StandardTablesAndTheirMaps) {
  EXPECT_EQ(DColorToMIndex(0x000000, 1), 1);
  EXPECT_EQ(DColorToMIndex(0xFFFFFF, 1), 0);
  EXPECT_EQ(DColorToMIndex(0x808080, 1), 0);  // 64 + 32 + 16 + 16 = 128: light
  EXPECT_EQ(DColorToMIndex(0x7E7E7E, 1), 1);
  EXPECT_EQ(MIndexToDColor(0, 1), kDColorWhite);
  EXPECT_EQ(MIndexToDColor(1, 1), kDColorBlack);
  // White is index 0 of both standard tables, as of the 1-bit layout.
  EXPECT_EQ(MIndexToDColor(0, 4), kDColorWhite);
  EXPECT_EQ(MIndexToDColor(0, 8), kDColorWhite);
  EXPECT_EQ(MIndexToDColor(15, 4), kDColorBlack);
  EXPECT_EQ(MIndexToDColor(6, 4), 0xFF0000);
  EXPECT_EQ(MIndexToDColor(35, 8), 0xFF0000);
  // Through the standard tables and back.
  EXPECT_EQ(MIndexToDColor(DColorToMIndex(0xFF0000, 4), 4), 0xFF0000);
  EXPECT_EQ(MIndexToDColor(DColorToMIndex(0x3399CC, 8), 8), 0x3399CC);
  for (int32 m = 0; m < 16; ++m)
    EXPECT_EQ(MIndexToIndex(m, 4), DColorToIndex(MIndexToDColor(m, 4), 4, nullptr)) << m;
  for (int32 m = 0; m < 256; ++m)
    EXPECT_EQ(MIndexToIndex(m, 8), DColorToIndex(MIndexToDColor(m, 8), 8, nullptr)) << m;
  EXPECT_EQ(MIndexToIndex(3, 1), 1);
  EXPECT_EQ(MIndexToIndex(0, 16), 0);
}

TEST_F(ColourTest, HighlightCompanions) {
  struct Case {
    DColor colour, light, dark;
  } cases[] = {
      {0x00FF00, 0x80FF80, 0x007F00},
      {0x000000, 0x808080, 0x000000},
      {0xFFFFFF, 0xFFFFFF, 0x7F7F7F},
      {0x1000000, 0x1000000, 0x1000000},
  };
  for (const Case &c : cases) {
    DColor light = 0, dark = 0;
    DCalcHiliteColor(c.colour, &light, &dark);
    EXPECT_EQ(light, c.light) << std::hex << c.colour;
    EXPECT_EQ(dark, c.dark) << std::hex << c.colour;
  }
}

TEST_F(ColourTest, HueLightnessSaturation) {
  DColor c = 0;
  hls2rgb(0.0f, 0.5f, 1.0f, &c);
  EXPECT_EQ(c, 0xFF0000);
  hls2rgb(120.0f, 0.5f, 1.0f, &c);
  EXPECT_EQ(c, 0x00FF00);
  hls2rgb(240.0f, 0.5f, 1.0f, &c);
  EXPECT_EQ(c, 0x0000FF);
  hls2rgb(33.0f, 0.25f, 0.0f, &c);  // no saturation: a grey of the lightness
  EXPECT_EQ(c, 0x404040);

  float32 h = 0, l = 0, s = 0;
  rgb2hls(0x808080, &h, &l, &s);
  EXPECT_EQ(h, -1.0f);
  EXPECT_EQ(s, 0.0f);
  EXPECT_NEAR(l, 128.0f / 255.0f, 1e-6);
  rgb2hls(0x0000FF, &h, &l, &s);
  EXPECT_NEAR(h, 240.0f, 1e-4);
  EXPECT_NEAR(l, 0.5f, 1e-6);
  EXPECT_NEAR(s, 1.0f, 1e-6);
  rgb2hls(0xFF00FF, &h, &l, &s);  // red the maximum, hue below zero turned round
  EXPECT_NEAR(h, 300.0f, 1e-4);

  // Round trips of saturated colours.
  for (DColor colour : {0xFF8000, 0x336699, 0xCC0033, 0x10E0A0}) {
    rgb2hls(colour, &h, &l, &s);
    hls2rgb(h, l, s, &c);
    EXPECT_EQ(c, colour) << std::hex << colour;
  }
}

TEST_F(ColourTest, DeviceFormIsTheNearestTableColourRelativeToThePalette) {
  EXPECT_EQ(DColorToDevice(0x000000), 0x02000000u);
  EXPECT_EQ(DColorToDevice(0xFFFFFF), 0x02FFFFFFu);
  EXPECT_EQ(DColorToDevice(0xFF0000), 0x020000FFu);      // blue-green-red order
  EXPECT_EQ(DColorToDevice(0x3398CD), 0x02CC9933u);      // nearest cube colour
  EXPECT_EQ(DColorToDevice(0x7F7F7F), 0x02808080u);      // nearest extra grey
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  DColorToDevice(kDColorTransparent);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  EXPECT_EQ(DColorFromSystem(0x00332211), 0x112233);
}

TEST_F(ColourTest, AppColoursNeedTheirTablesAndBuildThePalette) {
  UHandle table = AZNewHClr((1 + 2 * 221) * 4);
  UHandle list = AZNewHClr(4);
  UHandle shortTable = AZNewHClr(40);
  ASSERT_TRUE(table && list && shortTable);
  int32 *words = reinterpret_cast<int32 *>(*table);
  for (int32 i = 0; i < 221; ++i) {
    words[2 * i + 1] = 0x000000;
    words[2 * i + 2] = 0x010101 * i;  // a grey ramp of its own
  }
  EXPECT_EQ(DSetAppColors(nullptr, table, nullptr), 1);
  EXPECT_EQ(DSetAppColors(list, nullptr, nullptr), 1);
  EXPECT_EQ(DSetAppColors(list, shortTable, nullptr), 1);
  EXPECT_EQ(DIndexToColor(30, 8), 0x00FF00);  // the loaded table is still in use
  EXPECT_EQ(DSetAppColors(list, table, nullptr), 0);
  EXPECT_EQ(DIndexToColor(30, 8), 0x1E1E1E);
  // The screen is deeper than 8 bits: 221 entries, listed from the last
  // index down.
  const kxplat::HPALETTE palette = kx::draw::AppPalette();
  ASSERT_NE(palette, 0u);
  kxplat::PALETTEENTRY entries[256] = {};
  EXPECT_EQ(kxplat::GetPaletteEntries(palette, 0, 256, entries), 221u);
  EXPECT_EQ(entries[0].peRed, 220);
  EXPECT_EQ(entries[220].peRed, 0);
  EXPECT_EQ(entries[20].peGreen, 200);
  // Back to the main resource file's table before the handles go.
  const ResFileRefNum rfn = OpenMainResources();
  EXPECT_EQ(kx::draw::DLoadColorTables(rfn), 0);
  RCloseFile(rfn);
  AZDisposeHandle(table);
  AZDisposeHandle(list);
  AZDisposeHandle(shortTable);
  EXPECT_EQ(DIndexToColor(30, 8), 0x00FF00);
}

}  // namespace

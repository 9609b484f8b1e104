// Palette menus: the grid operations and layout, the item answers, key
// navigation, sub-palettes opened by resting on a cell under the test clock,
// and a palette of icons drawn and saved as a PNG.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bigendian.h"
#include "debugger.h"
#include "menufixture.h"
#include "mgbyteorder.h"
#include "mgimage.h"
#include "mgrsrc.h"
#include "mgmemory.h"
#include "palmenu.h"
#include "pool.h"
#include "testenv.h"

namespace {

using namespace menufix;
using namespace kxplat;

const auto *gEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

std::vector<std::string> &Lines() {
  static std::vector<std::string> lines;
  return lines;
}
void Capture(std::string_view text, void *) { Lines().emplace_back(text); }

class PalTest : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    IInitImageMgr(350);
    Lines().clear();
    kxplat::SetDebugOutputSink(Capture, nullptr);
    kx::SetDebugging(true);
  }
  void TearDown() override {
    for (ImageID i : images) IRelease(i);
    kxplat::SetDebugOutputSink(nullptr, nullptr);
    kx::SetDebugging(false);
    MenuTest::TearDown();
    ICloseImageMgr();
  }
  Menu Palette(int32 id, int32 columns, const std::string &cells) {
    Menu m = nullptr;
    EXPECT_EQ(MNewPalMenu(&m, P("Palette"), id, columns), 0);
    for (char c : cells) {
      const uInt8 title[2] = {1, static_cast<uInt8>(c)};
      static const uInt8 kNone[] = {0};
      // '.' is an empty cell; letters are cells with an icon and their letter as data.
      EXPECT_EQ(MAppendPictItem(m, kNone, c == '.' ? 0 : Shared(), nullptr, nullptr, 0, title, 2, c), 0);
    }
    made.push_back(m);
    return m;
  }
  // The grid as text: one character per cell (its data byte, '.' for
  // empty), rows separated by '|'.
  static std::string Grid(Menu m) {
    int32 rows = 0, columns = 0, count = 0;
    MGetPictMenuGrid(m, &rows, &columns, &count);
    std::string out;
    for (int32 i = 1; i <= count; ++i) {
      const PictMenuItem *it = MPictItem(m, i);
      char c = '.';
      if (it->image != 0) {
        char data[2] = {};
        MGetItemData(m, i, data, 2);
        c = data[1];
      }
      out += c;
      if (i % columns == 0 && i < count) out += '|';
    }
    return out;
  }
  ImageID Icon(std::uint32_t seed) {
    UHandle bits = AZNewHClr(128);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 4; ++x) {
        const bool on = ((x * 8 + y + seed) % 7) < 3 || y == 0 || y == 31 || (x == 0 && true);
        (*bits)[y * 4 + x] = on ? static_cast<uInt8>(0xF0 >> (seed % 4)) : 0;
      }
    ImageID id = 0;
    EXPECT_EQ(INewIconImage(1, bits, &id), 0);
    images.push_back(id);
    return id;
  }
  ImageID Shared() {
    if (!shared) shared = Icon(3);
    return shared;
  }
  // Pops the palette up at (20, 20) of the document and plays the script
  // (times from now); the menu id and item chosen.
  std::pair<int32, int32> PopUpWith(Menu m, std::vector<InputEvent> script) {
    for (InputEvent &e : script) e.timeMs += Now();
    QueueInput(script);
    Wind saved = nullptr;
    WSetup(doc, &saved);
    const Rect anchor{20, 20, 20, 20};
    int32 id = -1, item = -1;
    MPopUpMenu(m, &anchor, &id, &item, 0, 0, 0);
    WRestore(saved);
    return {id, item};
  }
  std::vector<ImageID> images;
  ImageID shared = 0;
};

TEST_F(PalTest, TheLayoutCountsRowsColumnsAndNames) {
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  Menu m = Palette(20, 4, "abc");
  int32 rows = 0, columns = 0, count = 0;
  MGetPictMenuGrid(m, &rows, &columns, &count);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(columns, 4);
  EXPECT_EQ(count, 3);
  MCalcMenuSize(m);
  // 4 x (32 + 3) + 12 wide, (32 + 3) x 1 + 13 high: no item has a title.
  EXPECT_EQ(RectWidth(&(**m).rect), 152);
  EXPECT_EQ(RectHeight(&(**m).rect), 48);
  // A titled item adds the name strip (the font's 10 pixels).
  ASSERT_EQ(MAppendPictItem(m, P("Add"), Shared(), nullptr, nullptr, 0, nullptr, 0, 0), 0);
  MCalcMenuSize(m);
  EXPECT_EQ(RectHeight(&(**m).rect), 35 + 10 + 13);
  // The cell size lives in the menu record; below 32 counts as 32.
  (**m).cellSize = 40;
  MCalcMenuSize(m);
  EXPECT_EQ(RectWidth(&(**m).rect), 4 * 43 + 12);
  // Cells under points: the grid starts at (4, n + 6).
  int32 r = 0, c = 0;
  MPictCellsToPoint(m, Point{static_cast<int16>(16 + 43 + 1), static_cast<int16>(4 + 2 * 43 + 1)}, &r, &c);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(c, 3);
  MPictCellsToPoint(m, Point{1, 1}, &r, &c);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c, 0);
  // The most items a monitor shows: 1024 x 768, the font 10 high.
  EXPECT_EQ(MMaxPictMenuItems(Point{10, 10}, 5, 20), 5 * ((768 - 10 - 13) / 35));
  EXPECT_EQ(MMaxPictMenuItems(Point{10, 10}, 5, 20), MMaxPictMenuItems(Point{10, 10}, 5, 32));
  EXPECT_EQ(MMaxPictMenuItems(Point{10, 10}, 2, 40), 2 * ((768 - 10 - 13) / 43));
}

TEST_F(PalTest, CellsArePlacedInsertedAndDeletedOnTheGrid) {
  struct Case {
    const char *name;
    const char *cells;
    int32 columns;
    int32 row, column;  // place 'X' there
    const char *grid;
    int32 columnsAfter;
  } const cases[] = {
      // Beyond a one-row palette's width: widened to the column asked for.
      {"row 1 column 6 of 3 cells", "abc", 4, 1, 6, "abc..X", 6},
      {"beyond the last cell", "abcdef", 3, 3, 2, "abc|def|.X", 3},
      {"several rows widen every row but the last", "abcdefgh", 4, 1, 6, "abcd.X|efgh", 6},
      {"an empty cell in the row takes the shift", "ab.dabcd", 4, 1, 1, "Xabd|abcd", 4},
      {"the last row, not full", "abcdefg", 4, 2, 2, "abcd|eXfg", 4},
      {"a full row gets a new column", "abcdef", 3, 1, 2, "aXbc|def.", 4},
  };
  for (const Case &c : cases) {
    Menu m = Palette(21, c.columns, c.cells);
    const char x[2] = {1, 'X'};
    ASSERT_EQ(MSetPictItemAt(m, P(""), Shared(), nullptr, nullptr, 0, x, 2, 'X', c.row, c.column, nullptr, 0), 0)
        << c.name;
    EXPECT_EQ(Grid(m), c.grid) << c.name;
    int32 columns = 0;
    MGetPictMenuGrid(m, nullptr, &columns, nullptr);
    EXPECT_EQ(columns, c.columnsAfter) << c.name;
  }
  // Rows: before the first, and beyond the last + 1 ("Invalid row", nothing done).
  Menu m = Palette(22, 3, "abcdef");
  ASSERT_EQ(MInsertPictRow(m, nullptr, 0, 2), 0);
  EXPECT_EQ(Grid(m), "abc|...|def");
  ASSERT_EQ(MInsertPictRow(m, nullptr, 0, 9), 0);
  EXPECT_EQ(Grid(m), "abc|...|def");
  ASSERT_FALSE(Lines().empty());
  EXPECT_NE(Lines().back().find("Invalid row"), std::string::npos);
  // Deleting the only full cell of the last column removes the column.
  Menu d = Palette(23, 3, "abcde.");
  ASSERT_EQ(MDeletePictItemAt(d, 1, 3, nullptr, 0), 0);
  EXPECT_EQ(Grid(d), "ab|de");
  // Deleting in the last row shortens it.
  ASSERT_EQ(MDeletePictItemAt(d, 2, 1, nullptr, 0), 0);
  EXPECT_EQ(Grid(d), "ab|e");
  // A record that cannot grow leaves the palette as it was.
  Menu f = Palette(24, 4, "abcd");
  PoolFailAfter(PoolDefault(), 0);
  const char x[2] = {1, 'X'};
  const MgErr err = MSetPictItemAt(f, P("a long title"), Shared(), nullptr, nullptr, 0, x, 2, 'X', 1, 1, nullptr, 0);
  PoolFailAfter(PoolDefault(), -1);
  EXPECT_EQ(err, mFullErr);
  EXPECT_EQ(Grid(f), "abcd");
}

TEST_F(PalTest, ItemsAnswerTheirDataAndKeysMoveAroundTheGrid) {
  Menu m = Palette(25, 3, "abcdef");
  char buf[8] = {};
  EXPECT_EQ(MGetItemData(m, 2, buf, 1), 1);  // at most what is asked
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 0);
  EXPECT_EQ(MGetItemData(m, 2, nullptr, 0), 8);  // the variable part: title 4 and data 4
  EXPECT_EQ(MGetItemValue(m, 2), Shared());      // the image
  WEvent e{};
  auto nav = [&](int32 from, int32 code, int32 ch = 0) {
    e = WEvent{};
    e.kind = kMsgKeyNav;
    e.data[1] = from;
    e.data[4] = ch;
    e.data[5] = code;
    MSendMessage(m, &e);
    return e.data[1];
  };
  EXPECT_EQ(nav(4, vkLeft), 6);   // from the first column to the last of the same row
  EXPECT_EQ(nav(6, vkRight), 4);  // and back
  EXPECT_EQ(nav(2, vkDown), 5);
  EXPECT_EQ(nav(5, vkDown), 2);  // wraps to the first row
  EXPECT_EQ(nav(0, vkDown), 1);  // from above the first row
  EXPECT_EQ(nav(3, vkAscii, 27), kNavCloseAll);
  nav(3, vkEnter);
  EXPECT_EQ(e.data[0], 25);  // chosen
  (**m).browse = 1;
  nav(3, vkEnter);
  EXPECT_EQ(e.data[0], 0);  // browsing chooses nothing
}

TEST_F(PalTest, ASubPaletteOpensAfterRestingOnItsCell) {
  RunClock();
  Menu sub = Palette(31, 2, "wxyz");
  Menu m = Palette(30, 3, "abcdef");
  MSetPictItemSubmenu(m, 2, sub);
  MSetPictItemSubmenu(m, 3, sub);
  // The pop-up palette hangs below the anchor: cells from (4, 6) inside.
  auto cell = [&](POINT anchor, int item) {
    const Rect r = MPictCellRect(m, item);
    return POINT{anchor.x + 1 + (r.left + r.right) / 2, anchor.y + 1 + (r.top + r.bottom) / 2};
  };
  const POINT a = Screen(20, 20);
  const POINT b = cell(a, 2), c3 = cell(a, 3);
  const Rect c2 = MPictCellRect(m, 2), s1cell = MPictCellRect(sub, 1);
  struct Case {
    const char *name;
    std::vector<int64_t> rest;  // ms on cell 2, then on cell 3 (0: not visited)
    int32 id, item;
  } const cases[] = {
      {"rest 600 ms on the cell: the release is in the sub-palette", {600, 0}, 31, 1},
      // Moving to another cell restarts the time: the release falls on the palette's own cell 6.
      {"300 ms on one cell, 300 on the next", {300, 300}, 30, 6},
  };
  for (const Case &cs : cases) {
    std::vector<InputEvent> script{MoveAt(10, b.x, b.y)};
    int64_t t = 10 + cs.rest[0];
    if (cs.rest[1]) {
      script.push_back(MoveAt(t, c3.x, c3.y));
      t += cs.rest[1];
    }
    // The sub-palette opens right of the cell (its left 5 in from the cell's
    // right), 20 down, and its cells lie below its title strip (14 high).
    const POINT s1{a.x + 1 + c2.right - 5 + 1 + (s1cell.left + s1cell.right) / 2,
                   a.y + 1 + c2.top - 2 + 20 + 1 + 14 + (s1cell.top + s1cell.bottom) / 2};
    script.push_back(MoveAt(t, s1.x, s1.y));
    script.push_back(ButtonAt(t + 20, 1, false, s1.x, s1.y));
    const auto [id, item] = PopUpWith(m, script);
    EXPECT_EQ(id, cs.id) << cs.name;
    EXPECT_EQ(item, cs.item) << cs.name;
    EXPECT_EQ((**sub).window, nullptr) << cs.name;
  }
}

// What a sub-palette's window shows when its drawing ends (the palettes'
// image hook is told then), for the pin test.
struct PinCapture {
  Menu sub = nullptr;
  Image shown;
  bool taken = false;
};
PinCapture &Pins() {
  static PinCapture c;
  return c;
}

TEST_F(PalTest, ASubPaletteDrawsThePinImageOfTheMainResourceFile) {
  RunClock();
  const ResFileRefNum rfn = drawfix::OpenMainResources();
  ASSERT_NE(rfn, 0u);
  static ResFileRefNum main;
  main = rfn;
  static int asked;
  asked = 0;
  MenuNeighbourHooks().mainImage = [](int32 kind, int32 id) -> ImageID {
    ++asked;
    ImageID image = 0;
    return IGet(main, kind, id, &image, 1) == mgNoErr ? image : 0;
  };
  MenuNeighbourHooks().palLoadImages = [](Menu m, int32 mode, int32) -> ImageID {
    PinCapture &c = Pins();
    if (m == c.sub && mode == 2 && !c.taken) c.taken = CopyClientImage(WGetSystemWindow((**m).window), &c.shown);
    return 0;
  };
  Menu sub = Palette(31, 2, "wxyz");
  Menu m = Palette(30, 3, "abcdef");
  MSetPictItemSubmenu(m, 2, sub);
  Pins() = PinCapture{};
  Pins().sub = sub;
  const Rect c2 = MPictCellRect(m, 2);
  const POINT a = Screen(20, 20);
  const POINT b{a.x + 1 + (c2.left + c2.right) / 2, a.y + 1 + (c2.top + c2.bottom) / 2};
  PopUpWith(m, {MoveAt(10, b.x, b.y), KeyDownAt(700, VK_ESCAPE)});
  ASSERT_TRUE(Pins().taken);
  // The released pin's icon rows, cut to the 27 by 12 pin rectangle at the
  // title strip's left: every set bit is a pixel in the menu text colour.
  UHandle icon = nullptr;
  ASSERT_EQ(RGet(rfn, kx::FourCC("ICN#"), 6003, &icon), 0);
  int bits = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 27; ++x) bits += ((*icon)[y * 4 + x / 8] >> (7 - x % 8)) & 1;
  RRelease(icon);
  const Rect r = (**sub).rect;
  const std::uint32_t text = static_cast<std::uint32_t>(MSys().menuText);
  int ink = 0;
  for (int y = r.top + 4; y < r.top + 16; ++y)
    for (int x = r.left + 4; x < r.left + 31; ++x) ink += Pins().shown.At(x, y) == text;
  EXPECT_GT(bits, 40);
  EXPECT_EQ(ink, bits);
  EXPECT_EQ(asked, 1);  // asked once and kept
  Pins() = PinCapture{};
  RCloseFile(rfn);
}

TEST_F(PalTest, APaletteOfIconsIsDrawn) {
  kxplat::SetFontBackend(nullptr);
  TXFinishText();
  ASSERT_EQ(TXInitText(), mgNoErr);
  MInitMenus();
  Menu m = nullptr;
  ASSERT_EQ(MNewPalMenu(&m, P("Functions"), 40, 4), 0);
  made.push_back(m);
  const char *names[] = {"Add", "Subtract", "Multiply", "Divide", "Compare", "Select", "Loop", "Case"};
  for (int i = 0; i < 8; ++i) {
    const DColor colours[4] = {static_cast<DColor>(0x0000C0 + i * 0x101000), kDColorMenuDefault, kDColorBlack,
                               kDColorWhite};
    ASSERT_EQ(MAppendPictItem(m, P(names[i]), Icon(i), colours, nullptr, i == 5 ? kPictChecked : 0, nullptr, 0, i),
              0);
  }
  MDisableItem(m, 7);
  Menu sub = nullptr;
  ASSERT_EQ(MNewPalMenu(&sub, P("More"), 41, 2), 0);
  made.push_back(sub);
  MSetPictItemSubmenu(m, 8, sub);
  Point at{200, 200};
  Wind w = MOpenPalWindow(m, at, 0);
  ASSERT_NE(w, nullptr);
  (**m).current = 2;
  Pump();
  Image img;
  ASSERT_TRUE(CopyClientImage(WGetSystemWindow(w), &img));
  // Every icon left ink in its cell; the current one is framed in the highlight colour.
  for (int i = 1; i <= 8; ++i) {
    const Rect r = MPictCellRect(m, i);
    int ink = 0;
    for (int y = r.top + 2; y < r.bottom - 2; ++y)
      for (int x = r.left + 2; x < r.right - 2; ++x) ink += img.At(x, y) != img.At(r.left + 1, r.top + 1);
    EXPECT_GT(ink, 30) << i;
  }
  kxtest::TempFolder folder("palette");
  const char *keep = std::getenv("KX_MENU_PNG_DIR");
  const std::string file = (keep && *keep ? std::string(keep) : folder.Path()) + "/issue-27-palette.png";
  EXPECT_TRUE(SaveWindowPng(WGetSystemWindow(w), file));
  EXPECT_GT(std::filesystem::file_size(file), 1000u);
  WDestroy(w);
  (**m).window = nullptr;
}

}  // namespace

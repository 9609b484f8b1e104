// Dialogs from templates: sizes from dialog units of the font, centring,
// the items as child windows, the order of the procedure's messages, the
// dispatch of the dialog's messages and what the items paint.
#include "wintest.h"

using namespace wintest;

namespace {

class Dialogs : public WindowServerTest {};

// Recording is a plain callback with no state of its own, so it logs here. A test that compares
// the log clears it first, or messages from another dialog would be counted.
std::vector<std::pair<UINT, WPARAM>> gSeen;
// The WM_INITDIALOG result depends on lParam, the last argument of CreateDialogIndirectParamA: 77
// gives TRUE, and the 0 that the second test passes gives FALSE.
BOOL Recording(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG || message == WM_USER || message == WM_DESTROY) gSeen.emplace_back(message, wParam);
  if (message == WM_INITDIALOG) return lParam == 77;
  if (message == WM_USER) return TRUE;
  return FALSE;
}

const DialogItemTemplate kItems[] = {
    {"STATIC", nullptr, 101, SS_ICON, 7, 7, 16, 16, 0xFFFF},
    {"STATIC", "Initializing", 0, SS_LEFT, 30, 11, 101, 8, 1001},
};

TEST_F(Dialogs, TemplatesBecomeWindowsInDialogUnitsOfTheirFont) {
  // The size is in dialog units: 138 * 6 / 4 = 207 pixels wide, and 30 * 13 / 8 = 48.75, cut down
  // to 48 pixels high.
  const DialogTemplate t = {DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP, 0, 0, 0, 138, 30, nullptr,
                            "MS Sans Serif", 8, kItems, 2};
  gSeen.clear();
  const HWND d = CreateDialogIndirectParamA(0, &t, 0, Recording, 77);
  ASSERT_NE(d, 0u);
  EXPECT_FALSE(IsWindowVisible(d)) << "a template without WS_VISIBLE";
  const HWND icon = GetDlgItem(d, 0xFFFF), text = GetDlgItem(d, 1001);
  ASSERT_NE(icon, 0u);
  ASSERT_NE(text, 0u);
  EXPECT_EQ(gSeen, (std::vector<std::pair<UINT, WPARAM>>{{WM_INITDIALOG, icon}})) << "after the items, the first";

  // 8 points: a cell of 6 by 13 pixels; x units are quarters, y units eighths.
  RECT client, r;
  GetClientRect(d, &client);
  EXPECT_EQ(client.right, 207);
  EXPECT_EQ(client.bottom, 48);
  // The same corner as the text item, so both conversions must agree: 30 * 6 / 4 = 45 and 11 * 13
  // / 8 = 17.875, cut to 17. The item's width 101 likewise gives 151.5, cut to 151.
  RECT units{30, 11, 131, 19};
  ASSERT_TRUE(MapDialogRect(d, &units));
  EXPECT_EQ(units.left, 45);
  EXPECT_EQ(units.top, 17);
  GetWindowRect(text, &r);
  POINT origin{0, 0};
  ClientToScreen(d, &origin);
  EXPECT_EQ(r.left - origin.x, 45);
  EXPECT_EQ(r.top - origin.y, 17);
  EXPECT_EQ(r.right - r.left, 151);
  EXPECT_EQ(r.bottom - r.top, 13);
  char title[32];
  GetWindowTextA(text, title, sizeof title);
  EXPECT_STREQ(title, "Initializing");

  RECT work, frame;
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  GetWindowRect(d, &frame);
  // The sum of two opposite edges is twice the centre, so a tolerance of 1 allows the half pixel
  // left when the free space is odd.
  EXPECT_NEAR(frame.left + frame.right, work.left + work.right, 1);
  EXPECT_NEAR(frame.top + frame.bottom, work.top + work.bottom, 1);
  EXPECT_EQ(GetWindowLongA(d, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME, WS_EX_DLGMODALFRAME);

  // Shown and painted: the icon's picture and the text are in the surface.
  ShowWindow(d, SW_SHOW);
  UpdateWindow(d);
  UpdateWindow(icon);
  UpdateWindow(text);
  Image image;
  ASSERT_TRUE(CopyClientImage(icon, &image));
  EXPECT_EQ(image.At(image.width / 2, image.height / 2), 0x202020u) << "the board's chip";
  ASSERT_TRUE(CopyClientImage(text, &image));
  int dark = 0;
  // Counting black pixels shows that text was drawn without fixing the shape of the glyphs.
  for (std::uint32_t p : image.pixels) dark += p == 0;
  EXPECT_GT(dark, 20) << "the text's pixels";

  // The dialog's messages go to its procedure first; others are left alone.
  MSG msg{d, WM_USER, 5, 0, 0, {0, 0}};
  EXPECT_TRUE(IsDialogMessageA(d, &msg));
  MSG other{0, WM_USER, 6, 0, 0, {0, 0}};
  EXPECT_FALSE(IsDialogMessageA(d, &other));
  EXPECT_TRUE(DestroyWindow(d));
  EXPECT_EQ(gSeen, (std::vector<std::pair<UINT, WPARAM>>{{WM_INITDIALOG, icon}, {WM_USER, 5}, {WM_DESTROY, 0}}));
  EXPECT_FALSE(IsWindow(text));
}

TEST_F(Dialogs, MalformedTemplatesAndUnknownItemClassesMakeNoDialog) {
  const DialogItemTemplate unknown[] = {{"NoSuchClass", "x", 0, 0, 0, 0, 10, 10, 1}};
  // In order: no width, a count of 1 with no item array, and an item class that does not exist.
  // Each must give 0.
  const DialogTemplate cases[] = {
      {WS_POPUP, 0, 0, 0, 0, 30, nullptr, nullptr, 0, nullptr, 0},
      {WS_POPUP, 0, 0, 0, 10, 10, nullptr, nullptr, 0, nullptr, 1},
      {WS_POPUP, 0, 0, 0, 10, 10, nullptr, nullptr, 0, unknown, 1},
  };
  for (const DialogTemplate &t : cases) EXPECT_EQ(CreateDialogIndirectParamA(0, &t, 0, Recording, 0), 0u);
  EXPECT_EQ(GetTopWindow(0), 0u) << "a dialog whose item failed is taken down";
  const DialogTemplate ok = {WS_POPUP | WS_VISIBLE, 0, 10, 20, 40, 16, "Caption", nullptr, 0, nullptr, 0};
  EXPECT_EQ(CreateDialogIndirectParamA(0, &ok, 0, nullptr, 0), 0u) << "a dialog needs a procedure";
  const HWND d = CreateDialogIndirectParamA(0, &ok, 0, Recording, 0);
  ASSERT_NE(d, 0u);
  EXPECT_TRUE(IsWindowVisible(d));
  RECT client;
  GetClientRect(d, &client);
  // With no font named, the cell is still 6 by 13: 40 * 6 / 4 = 60 and 16 * 13 / 8 = 26.
  EXPECT_EQ(client.right, 60);
  EXPECT_EQ(client.bottom, 26);
  EXPECT_EQ(GetDlgItem(d, 1), 0u);
}

}  // namespace

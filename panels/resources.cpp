// The library's dialog templates and its look-up-table pictures, drawn here
// from the tables' functions.
#include "resources.h"

#include <cmath>
#include <cstring>

#include "camresources.h"
#include "controls.h"
#include "digcampages.h"
#include "templatekit.h"

namespace vyrapanels {

using namespace kxmfc;

namespace {

using namespace templatekit;

// The ids must come in the order of the labels: name, type, revision, serial. Rows lie 20 units
// apart, so the last edit is at 14 + 20 * 3 = 74; each label sits 2 units lower than its edit to
// line up with the text inside it.
DialogResource Description(const int ids[4]) {
  DialogResource d = Page("Description");
  const char *labels[4] = {"Name:", "Type:", "Revision:", "Serial Number:"};
  for (int i = 0; i < 4; ++i) {
    const short y = static_cast<short>(14 + 20 * i);
    d.items.push_back({kStatic, kStaticClass, labels[i], 0, 12, static_cast<short>(y + 2), 60, 8});
    d.items.push_back({static_cast<WORD>(ids[i]), kEditClass, "", kReadOnlyEdit, 80, y, 130, 12});
  }
  return d;
}

// Shared by the 2852 and 2861 sheets, which differ only in the ids passed. The picture control
// starts empty with SS_BITMAP, and the spins are left out because they are made at run time beside
// the two edits.
DialogResource Lut(int table, int picture, int high, int low) {
  DialogResource d = Page("LUT");
  d.items = {
      {kStatic, kStaticClass, "Look Up Table", 0, 10, 12, 90, 8},
      {static_cast<WORD>(table), kComboClass, "", kList, 10, 24, 100, 80},
      {static_cast<WORD>(picture), kStaticClass, "", SS_BITMAP, 140, 12, 66, 60},
      {kStatic, kButtonClass, "Binary Threshold", BS_GROUPBOX, 10, 84, 210, 50},
      {kStatic, kStaticClass, "Binary Threshold High", 0, 18, 100, 90, 8},
      {static_cast<WORD>(high), kEditClass, "", kNumberEdit, 120, 98, 50, 12},
      {kStatic, kStaticClass, "Binary Threshold Low", 0, 18, 116, 90, 8},
      {static_cast<WORD>(low), kEditClass, "", kNumberEdit, 120, 114, 50, 12},
  };
  return d;
}

// A combo's height includes its dropped list, which is why the boxes appear to overlap the rows
// below them.
DialogResource OpMode2852() {
  DialogResource d = Page("Operating Mode");
  d.items = {
      {kStatic, kStaticClass, "HueLock Mode", 0, 10, 10, 100, 8},
      {IDC_O2852_HUELOCK, kComboClass, "", kList, 10, 20, 100, 60},
      {kStatic, kStaticClass, "Slave Acquisition Mode", 0, 10, 38, 100, 8},
      {IDC_O2852_SLAVE, kComboClass, "", kList, 10, 48, 100, 60},
      {kStatic, kStaticClass, "CSYNC Source", 0, 10, 66, 100, 8},
      {IDC_O2852_CSYNC_SOURCE, kComboClass, "", kList, 10, 76, 100, 70},
      {kStatic, kStaticClass, "PCLK Select", 0, 10, 94, 100, 8},
      {IDC_O2852_PCLK_SELECT, kComboClass, "", kList, 10, 104, 100, 50},
      {kStatic, kButtonClass, "Signal Polarity (True)", BS_GROUPBOX, 120, 6, 100, 84},
      {kStatic, kStaticClass, "CSYNC", 0, 128, 22, 36, 8},
      {IDC_O2852_CSYNC, kComboClass, "", kList, 168, 20, 44, 40},
      {kStatic, kStaticClass, "HSYNC", 0, 128, 38, 36, 8},
      {IDC_O2852_HSYNC, kComboClass, "", kList, 168, 36, 44, 40},
      {kStatic, kStaticClass, "VSYNC", 0, 128, 54, 36, 8},
      {IDC_O2852_VSYNC, kComboClass, "", kList, 168, 52, 44, 40},
      {kStatic, kStaticClass, "PCLK", 0, 128, 70, 36, 8},
      {IDC_O2852_PCLK, kComboClass, "", kList, 168, 68, 44, 40},
      {kStatic, kButtonClass, "Misc Settings", BS_GROUPBOX, 120, 96, 100, 34},
      {kStatic, kStaticClass, "Frame tmo/ms", 0, 126, 112, 44, 8},
      {IDC_O2852_TIMEOUT, kEditClass, "", kNumberEdit, 184, 110, 30, 12},
  };
  return d;
}

DialogResource OpMode2851() {
  DialogResource d = Page("Operating Mode");
  d.items = {
      {kStatic, kStaticClass, "Slave Acquisition Mode", 0, 10, 10, 100, 8},
      {IDC_O2851_SLAVE, kComboClass, "", kList, 10, 20, 100, 50},
      {kStatic, kStaticClass, "CSYNC Direction", 0, 10, 40, 100, 8},
      {IDC_O2851_DIRECTION, kComboClass, "", kList, 10, 50, 100, 50},
      {kStatic, kButtonClass, "Signal Polarity (True)", BS_GROUPBOX, 120, 6, 100, 36},
      {kStatic, kStaticClass, "CSYNC", 0, 128, 22, 36, 8},
      {IDC_O2851_CSYNC, kComboClass, "", kList, 168, 20, 44, 40},
      {kStatic, kButtonClass, "Misc Settings", BS_GROUPBOX, 120, 48, 100, 34},
      {kStatic, kStaticClass, "Frame tmo/ms", 0, 126, 64, 44, 8},
      {IDC_O2851_TIMEOUT, kEditClass, "", kNumberEdit, 184, 62, 30, 12},
  };
  return d;
}

// Only the time-out's edit is placed here; C2861OperMode::OnInitDialog adds the spin with
// IDC_O2861_TIMEOUT_SPIN.
DialogResource OpMode2861() {
  DialogResource d = Page("Operating Mode");
  d.items = {
      {kStatic, kStaticClass, "Input Select", 0, 10, 10, 100, 8},
      {IDC_O2861_INPUT, kComboClass, "", kList, 10, 20, 100, 50},
      {kStatic, kButtonClass, "Misc Settings", BS_GROUPBOX, 120, 6, 100, 34},
      {kStatic, kStaticClass, "Frame tmo/ms", 0, 126, 22, 44, 8},
      {IDC_O2861_TIMEOUT, kEditClass, "", kNumberEdit, 184, 20, 30, 12},
  };
  return d;
}

DialogResource Description2874() {
  DialogResource d = Page("Description");
  const struct {
    int id;
    const char *label;
  } rows[7] = {{IDC_D2874_NAME, "Name:"},
               {IDC_D2874_TYPE, "Type:"},
               {IDC_D2874_REVISION, "Revision:"},
               {IDC_D2874_SERIAL, "Serial Number:"},
               {IDC_D2874_MEMORY, "Onboard Memory:"},
               {IDC_D2874_CLOCK, "Clock Frequency:"},
               {IDC_D2874_STANDARD, "Differential Standard:"}};
  // Seven rows need a closer step than the four of Description: the last edit starts at 10 + 18 *
  // 6 = 118 and ends at 130.
  for (int i = 0; i < 7; ++i) {
    const short y = static_cast<short>(10 + 18 * i);
    d.items.push_back({kStatic, kStaticClass, rows[i].label, 0, 10, static_cast<short>(y + 2), 76, 8});
    d.items.push_back({static_cast<WORD>(rows[i].id), kEditClass, "", kReadOnlyEdit, 90, y, 126, 12});
  }
  return d;
}

// The left group is built from a table of signals, one row each with a level combo and, where the
// signal has one, a polarity combo. A polarity id of 0 marks a signal without that second combo.
DialogResource OpMode2874() {
  DialogResource d = Page("Operating Mode");
  constexpr DWORD kFixed = kList | WS_DISABLED;  // shown, not changed by the user
  const struct {
    const char *label;
    int level, polarity;
  } rows[7] = {{"Master Clock", IDC_O2874_MASTER_CLOCK, 0},
               {"Pixel Clock", IDC_O2874_PIXEL_CLOCK, IDC_O2874_PCLK_POLARITY},
               {"Data Lines", IDC_O2874_DATA_LINES, 0},
               {"Enable A", IDC_O2874_ENABLE_A, IDC_O2874_A_POLARITY},
               {"Enable B", IDC_O2874_ENABLE_B, IDC_O2874_B_POLARITY},
               {"Enable C", IDC_O2874_ENABLE_C, IDC_O2874_C_POLARITY},
               {"Enable D", IDC_O2874_ENABLE_D, IDC_O2874_D_POLARITY}};
  d.items.push_back({kStatic, kButtonClass, "Signals", BS_GROUPBOX, 4, 2, 158, 128});
  for (int i = 0; i < 7; ++i) {
    // The last row starts at 14 + 16 * 6 = 110, inside the group box, which ends at 2 + 128 = 130.
    // Another row would need a taller box or a smaller step.
    const short y = static_cast<short>(14 + 16 * i);
    d.items.push_back({kStatic, kStaticClass, rows[i].label, 0, 10, static_cast<short>(y + 2), 46, 8});
    d.items.push_back({static_cast<WORD>(rows[i].level), kComboClass, "", kFixed, 58, y, 46, 60});
    if (rows[i].polarity) {
      // Only the pixel clock's polarity is the user's to choose.
      const DWORD style = rows[i].polarity == IDC_O2874_PCLK_POLARITY ? kList : kFixed;
      d.items.push_back({static_cast<WORD>(rows[i].polarity), kComboClass, "", style, 108, y, 50, 70});
    }
  }
  // The right column is appended after the rows, and the order of the items in a template is also
  // the tab order.
  d.items.insert(d.items.end(), {
      {kStatic, kStaticClass, "H Enable", 0, 168, 6, 56, 8},
      {IDC_O2874_H_ENABLE, kComboClass, "", kFixed, 168, 16, 56, 50},
      {kStatic, kStaticClass, "V Enable", 0, 168, 34, 56, 8},
      {IDC_O2874_V_ENABLE, kComboClass, "", kFixed, 168, 44, 56, 60},
      {kStatic, kStaticClass, "Pclk detect", 0, 168, 62, 56, 8},
      {IDC_O2874_PCLK_DETECT, kComboClass, "", kList, 168, 72, 56, 40},
      {kStatic, kStaticClass, "Time-out (ms)", 0, 168, 90, 56, 8},
      {IDC_O2874_TIMEOUT, kEditClass, "", kNumberEdit, 168, 100, 40, 12},
  });
  return d;
}

// The pictures' 16 colours: the first four are the ones drawn with.
enum Colour : std::uint8_t { kWhite = 0, kGreen = 1, kRed = 2, kGrey = 3 };
// RGBQUAD stores blue, green, red, so {0x00, 0x00, 0xFF} at index 2 is red, not blue. The Colour
// values are indexes into this table, and the first four entries must stay in step with them.
constexpr RGBQUAD kPalette[16] = {
    {0xFF, 0xFF, 0xFF, 0}, {0x00, 0x80, 0x00, 0}, {0x00, 0x00, 0xFF, 0}, {0xC0, 0xC0, 0xC0, 0},
    {0x00, 0x00, 0x00, 0}, {0x00, 0x00, 0x80, 0}, {0x00, 0x80, 0x80, 0}, {0x80, 0x00, 0x00, 0},
    {0x80, 0x00, 0x80, 0}, {0x80, 0x80, 0x00, 0}, {0x80, 0x80, 0x80, 0}, {0x00, 0xFF, 0x00, 0},
    {0x00, 0xFF, 0xFF, 0}, {0xFF, 0x00, 0x00, 0}, {0xFF, 0x00, 0xFF, 0}, {0xFF, 0xFF, 0x00, 0},
};

}  // namespace

// Builds a packed bitmap in memory: the header, 16 palette entries, then the pixel rows, with no
// file header in front. That is 40 + 64 + 96 * 48 = 4712 bytes. The table number is the index used
// by CLutPage::kTables and kLutBitmaps; a number outside 1 to 5 draws the straight line of
// "Normal".
std::vector<std::uint8_t> LutBitmap(int table) {
  // Bitmap rows are padded to whole 32-bit words: (96 * 4 + 31) / 32 = 12 words, or 48 bytes. The
  // origin at 16 leaves a margin for the ticks left of and below the axes.
  constexpr int kSide = 96, kGrid = 64, kOrigin = 16, kStride = ((kSide * 4 + 31) / 32) * 4;
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = kSide;
  h.biHeight = kSide;  // bottom-up: row 0 is the bottom, as the curve's zero
  h.biPlanes = 1;
  h.biBitCount = 4;
  h.biCompression = BI_RGB;
  h.biClrUsed = 16;
  // The zero fill also paints the background, because index 0 is kWhite in both halves of each
  // byte.
  std::vector<std::uint8_t> dib(sizeof h + sizeof kPalette + std::size_t(kStride) * kSide, 0);
  std::memcpy(dib.data(), &h, sizeof h);
  std::memcpy(dib.data() + sizeof h, kPalette, sizeof kPalette);
  std::uint8_t *rows = dib.data() + sizeof h + sizeof kPalette;
  // Sets one pixel and ignores points outside the picture, so the loops below need no checks of
  // their own.
  auto put = [&](int x, int y, Colour c) {
    if (x < 0 || y < 0 || x >= kSide || y >= kSide) return;
    std::uint8_t &b = rows[std::size_t(y) * kStride + std::size_t(x / 2)];
    // Two pixels share a byte, the even x in the high half. For x = 16 and x = 17 the byte is 8:
    // the first replaces its high four bits, the second its low four, and the neighbour is kept.
    b = (x % 2) ? static_cast<std::uint8_t>((b & 0xF0) | c) : static_cast<std::uint8_t>((b & 0x0F) | (c << 4));
  };
  // Axes with a tick every quarter.
  for (int i = -2; i < kGrid + 4; ++i) put(kOrigin + i, kOrigin, kGreen), put(kOrigin, kOrigin + i, kGreen);
  for (int t = 1; t <= 4; ++t) {
    // Ticks fall at 32, 48 and 64; the fourth would be at 80, one past the grid, and is pulled
    // back to 79, the column of the curve's last point.
    const int at = kOrigin + t * kGrid / 4 - (t == 4 ? 1 : 0);
    for (int k = 1; k <= 3; ++k) put(at, kOrigin - k, kGreen), put(kOrigin - k, at, kGreen);
  }
  // -1 means there is no previous column yet, so the first column draws a single point.
  int last = -1;
  for (int x = 0; x < kGrid; ++x) {
    // Dividing by 63 and not 64 makes the last column reach exactly 1.
    const double in = x / double(kGrid - 1);
    // Scaled to run from 0 to 1: log(1) is 0 at the left, and log(256) / log(256) is 1 at the
    // right. At x = 21 the input is 1/3 and the result about 0.80, which gives y = 51.
    const double log = std::log1p(in * 255) / std::log(256.0);
    // The middle third, both ends included: columns 21 to 42.
    const bool band = in >= 1.0 / 3 && in <= 2.0 / 3;
    double out = in;
    switch (table) {
      case 1: out = 1 - in; break;
      case 2: out = log; break;
      case 3: out = 1 - log; break;
      case 4: out = band ? 1 : 0; break;
      case 5: out = band ? 0 : 1; break;
      default: break;
    }
    const int y = static_cast<int>(std::lround(out * (kGrid - 1)));
    // Joined to the previous column, so that steps show as lines.
    const int from = last < 0 ? y : std::min(last, y), to = last < 0 ? y : std::max(last, y);
    // For table 4 the value jumps from 0 to 63 at x = 21, so that column is filled from bottom to
    // top. The curve is drawn after the axes and covers them where they meet, as with the zero
    // parts of tables 4 and 5.
    for (int v = from; v <= to; ++v) put(kOrigin + x, kOrigin + v, kRed);
    last = y;
  }
  return dib;
}

// Registers the templates first, then the pictures. The chain stops at the first failure: nothing
// after it is registered, the bitmaps included, and the result is false. What was added before the
// failure is not taken back here.
bool RegisterPanelResources(HINSTANCE module) {
  // These arrays follow the label order in Description, not the numeric order of the ids.
  static const int desc2852[4] = {IDC_D2852_NAME, IDC_D2852_TYPE, IDC_D2852_REVISION, IDC_D2852_SERIAL};
  static const int desc2861[4] = {IDC_D2861_NAME, IDC_D2861_TYPE, IDC_D2861_REVISION, IDC_D2861_SERIAL};
  bool ok = AfxAddDialogResource(module, IDD_DESC_2852, Description(desc2852)) &&
            AfxAddDialogResource(module, IDD_LUT_2852, Lut(IDC_L2852_TABLE, IDC_L2852_PICTURE, IDC_L2852_HIGH, IDC_L2852_LOW)) &&
            AfxAddDialogResource(module, IDD_OPMODE_2852, OpMode2852()) &&
            AfxAddDialogResource(module, IDD_OPMODE_2851, OpMode2851()) &&
            AfxAddDialogResource(module, IDD_DESC_2861, Description(desc2861)) &&
            AfxAddDialogResource(module, IDD_LUT_2861, Lut(IDC_L2861_TABLE, IDC_L2861_PICTURE, IDC_L2861_HIGH, IDC_L2861_LOW)) &&
            AfxAddDialogResource(module, IDD_OPMODE_2861, OpMode2861()) &&
            AfxAddDialogResource(module, IDD_DESC_2874, Description2874()) &&
            AfxAddDialogResource(module, IDD_OPMODE_2874, OpMode2874()) && RegisterDigitalCameraTemplates(module) &&
            RegisterCameraResources(module);
  // The loop index is both the table drawn and the place of its resource number in kLutBitmaps, so
  // the two orders must agree.
  for (int t = 0; t < 6 && ok; ++t) ok = AfxAddBitmapResource(module, kLutBitmaps[t], LutBitmap(t));
  return ok;
}

}  // namespace vyrapanels

// The library's resource numbers: dialog templates, their controls and the
// look-up-table bitmaps. The templates and the bitmaps are made by
// RegisterPanelResources when the library starts.
#pragma once

#include "afxwin.h"

namespace vyrapanels {

// Dialog templates.
constexpr kxmfc::UINT IDD_DESC_2852 = 103, IDD_LUT_2852 = 105, IDD_OPMODE_2852 = 106, IDD_OPMODE_2851 = 306,
                      IDD_DESC_2861 = 311, IDD_LUT_2861 = 312, IDD_OPMODE_2861 = 313, IDD_DESC_2874 = 199,
                      IDD_OPMODE_2874 = 301;

// Bitmaps of the six look-up tables, by table index.
constexpr kxmfc::UINT IDB_LUT_NORMAL = 147;
constexpr kxmfc::UINT kLutBitmaps[6] = {147, 161, 162, 163, 164, 165};

// 2852 Description.
constexpr int IDC_D2852_NAME = 2000, IDC_D2852_TYPE = 2001, IDC_D2852_REVISION = 2005, IDC_D2852_SERIAL = 2004;
// 2852 LUT.
constexpr int IDC_L2852_TABLE = 2404, IDC_L2852_PICTURE = 2405, IDC_L2852_HIGH = 2400, IDC_L2852_LOW = 2402,
              IDC_L2852_LOW_SPIN = 2403, IDC_L2852_HIGH_SPIN = 2401;
// 2852 Operating Mode.
constexpr int IDC_O2852_HUELOCK = 2507, IDC_O2852_SLAVE = 2500, IDC_O2852_CSYNC_SOURCE = 2506,
              IDC_O2852_CSYNC = 2501, IDC_O2852_HSYNC = 2502, IDC_O2852_VSYNC = 2503, IDC_O2852_PCLK = 2504,
              IDC_O2852_PCLK_SELECT = 2517, IDC_O2852_TIMEOUT = 2512, IDC_O2852_TIMEOUT_SPIN = 2513;
// 2851 Operating Mode.
constexpr int IDC_O2851_CSYNC = 1079, IDC_O2851_SLAVE = 1078, IDC_O2851_DIRECTION = 1077, IDC_O2851_TIMEOUT = 1092,
              IDC_O2851_TIMEOUT_SPIN = 2513;
// 2861 Description.
constexpr int IDC_D2861_NAME = 1400, IDC_D2861_TYPE = 1401, IDC_D2861_REVISION = 1402, IDC_D2861_SERIAL = 1403;
// 2861 LUT.
constexpr int IDC_L2861_TABLE = 1900, IDC_L2861_PICTURE = 1905, IDC_L2861_HIGH = 1901, IDC_L2861_LOW = 1903,
              IDC_L2861_LOW_SPIN = 1904, IDC_L2861_HIGH_SPIN = 1902;
// 2861 Operating Mode.
constexpr int IDC_O2861_INPUT = 1016, IDC_O2861_TIMEOUT = 1450, IDC_O2861_TIMEOUT_SPIN = 1451;
// 2872 and 2874 Description.
constexpr int IDC_D2874_NAME = 1800, IDC_D2874_TYPE = 1801, IDC_D2874_REVISION = 1803, IDC_D2874_SERIAL = 1805,
              IDC_D2874_MEMORY = 1806, IDC_D2874_CLOCK = 1807, IDC_D2874_STANDARD = 1808;
// 2872 and 2874 Operating Mode: signal levels, polarities, enables, pixel
// clock detection and the frame time-out.
constexpr int IDC_O2874_MASTER_CLOCK = 1606, IDC_O2874_PIXEL_CLOCK = 1605, IDC_O2874_DATA_LINES = 1607,
              IDC_O2874_ENABLE_A = 1602, IDC_O2874_ENABLE_B = 1608, IDC_O2874_ENABLE_C = 1603,
              IDC_O2874_ENABLE_D = 1604, IDC_O2874_PCLK_POLARITY = 1613, IDC_O2874_A_POLARITY = 1609,
              IDC_O2874_B_POLARITY = 1610, IDC_O2874_C_POLARITY = 1611, IDC_O2874_D_POLARITY = 1612,
              IDC_O2874_H_ENABLE = 1600, IDC_O2874_V_ENABLE = 1601, IDC_O2874_PCLK_DETECT = 1614,
              IDC_O2874_TIMEOUT = 1035, IDC_O2874_TIMEOUT_SPIN = 1036;
// The reset button the pages' maps route (no template has it: only Cancel
// reaches the reset).
constexpr int IDC_PAGE_RESET = 200;

// Registers the templates and bitmaps under the module; true when all are
// there.
bool RegisterPanelResources(kxmfc::HINSTANCE module);
// The bitmap of a look-up table, 96 by 96 pixels, 16 colours: green axes and
// ticks, the table's curve in red on a 64 by 64 grid.
std::vector<std::uint8_t> LutBitmap(int table);

}  // namespace vyrapanels

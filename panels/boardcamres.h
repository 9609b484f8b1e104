// The resource numbers of the camera sheets of boards 2861 (Basic, Color,
// Decoder, Processing) and 2851 (Basic). RegisterBoardCameraResources makes
// their templates when the library starts.
#pragma once

#include "afxwin.h"

namespace vyrapanels {

// Gives the camera pages the numbers by which page code and dialog templates find the same
// control. CBasCam2851 and CBasCam2861 pass their dialog number to the base page, then use the
// control numbers to fill combos, bind each spin to its edit and route notices, so a number
// changed here must change in the template too. Each page has its own block of numbers; only
// IDC_M_AUTO_EXPOSURE, 2203, lies outside its page's block. The Color numbers also serve the
// 2861's Basic page, whose auto range writes the contrast and brightness edits directly.
constexpr kxmfc::UINT IDD_CAM2861_BASIC = 308, IDD_CAM2861_COLOR = 197, IDD_CAM2861_DECODER = 310,
                      IDD_CAM2861_PROCESSING = 314, IDD_CAM2851_BASIC = 143;

// 2861 Basic.
constexpr int IDC_K_NAME = 1002, IDC_K_TYPE = 1003, IDC_K_MODE = 1004, IDC_K_SCALE = 1005, IDC_K_LEFT = 1006,
              IDC_K_LEFT_SPIN = 1007, IDC_K_TOP = 1008, IDC_K_TOP_SPIN = 1009, IDC_K_WIDTH = 1010,
              IDC_K_WIDTH_SPIN = 1011, IDC_K_HEIGHT = 1012, IDC_K_HEIGHT_SPIN = 1013, IDC_K_AUTO_RANGE = 1015,
              IDC_K_LOCK_SPEED = 1017, IDC_K_WHITE_LEVEL = 1018, IDC_K_WHITE_LEVEL_SPIN = 1019,
              IDC_K_REPRESENTATION = 1020;
// 2861 Color.
constexpr int IDC_KC_BRIGHTNESS_SLIDER = 1100, IDC_KC_BRIGHTNESS = 1101, IDC_KC_CONTRAST_SLIDER = 1102,
              IDC_KC_CONTRAST = 1103, IDC_KC_SATURATION_SLIDER = 1104, IDC_KC_SATURATION = 1105,
              IDC_KC_SETUP = 1106;
// 2861 Decoder.
constexpr int IDC_KD_LUMA_BANDWIDTH = 1200, IDC_KD_LUMA_COMB = 1201, IDC_KD_CHROMA_TRAP = 1202,
              IDC_KD_PEAKING = 1203, IDC_KD_CHROMA_PROCESS = 1204, IDC_KD_CHROMA_BANDWIDTH = 1205,
              IDC_KD_CHROMA_COMB = 1206;
// 2861 Processing.
constexpr int IDC_KP_RGB_CORING = 1300, IDC_KP_PHASE_SLIDER = 1301, IDC_KP_PHASE = 1302, IDC_KP_HUE_SLIDER = 1303,
              IDC_KP_HUE = 1304, IDC_KP_HSL_CORING = 1305, IDC_KP_HSL_CORING_SPIN = 1306, IDC_KP_REPLACE = 1307,
              IDC_KP_REPLACE_SPIN = 1308, IDC_KP_RED = 1309, IDC_KP_RED_SPIN = 1310, IDC_KP_GREEN = 1311,
              IDC_KP_GREEN_SPIN = 1312, IDC_KP_BLUE = 1313, IDC_KP_BLUE_SPIN = 1314;
// 2851 Basic.
constexpr int IDC_M_NAME = 3000, IDC_M_TYPE = 3001, IDC_M_MODE = 3002, IDC_M_LEFT = 3003, IDC_M_LEFT_SPIN = 3004,
              IDC_M_TOP = 3005, IDC_M_TOP_SPIN = 3006, IDC_M_WIDTH = 3007, IDC_M_WIDTH_SPIN = 3008,
              IDC_M_HEIGHT = 3009, IDC_M_HEIGHT_SPIN = 3010, IDC_M_SCALE = 3011, IDC_M_BLACK = 3012,
              IDC_M_BLACK_SPIN = 3013, IDC_M_WHITE = 3014, IDC_M_WHITE_SPIN = 3015, IDC_M_HCOUNT = 3016,
              IDC_M_ASPECT = 3017, IDC_M_ASPECT_SPIN = 3018, IDC_M_LOCK_SPEED = 3019, IDC_M_AUTO_EXPOSURE = 2203;

// Registers the five templates under the module; true when all are there.
bool RegisterBoardCameraResources(kxmfc::HINSTANCE module);

}  // namespace vyrapanels

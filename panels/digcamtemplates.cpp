// The dialog templates of the digital camera sheet's four pages.
#include "controls.h"
#include "digcampages.h"
#include "templatekit.h"

namespace vyrapanels {

using namespace kxmfc;

namespace {

using namespace templatekit;

// Builds the four page layouts in memory, as lists of controls with their class, style and place
// in dialog units, and registers each under the id its page class passes to its base. The control
// ids are the link to the pages: their handlers and fills find a control by id, so an id changed
// or dropped here cuts that control off from its code.
DialogResource Basic() {
  DialogResource d = Page("Basic");
  // The spins are not listed, since the page creates them at run time beside their edits. The
  // number edits end at 202 while the group box ends at 224, which leaves room for them.
  d.items = {
      Label("Camera Description", 6, 4, 80),
      {IDC_B_DESCRIPTION, kEditClass, "", kReadOnlyEdit, 6, 13, 150, 12},
      Label("Camera Type", 162, 4, 60),
      {IDC_B_CAMERA_TYPE, kEditClass, "", kReadOnlyEdit, 162, 13, 62, 12},
      Label("Interlace", 6, 30, 60),
      {IDC_B_INTERLACE, kComboClass, "", kList, 6, 39, 70, 40},
      Label("Mode", 82, 30, 40),
      {IDC_B_MODE, kComboClass, "", kList, 82, 39, 50, 40},
      Label("Scale", 138, 30, 40),
      {IDC_B_SCALE, kComboClass, "", kList, 138, 39, 40, 60},
      {kStatic, kButtonClass, "Active Image Size", BS_GROUPBOX, 6, 56, 100, 56},
      Label("Width", 12, 70, 36),
      {IDC_B_MAX_WIDTH, kEditClass, "", kReadOnlyEdit, 52, 68, 46, 12},
      Label("Height", 12, 86, 36),
      {IDC_B_MAX_HEIGHT, kEditClass, "", kReadOnlyEdit, 52, 84, 46, 12},
      Label("Data Width", 12, 118, 40),
      {IDC_B_DATA_WIDTH, kEditClass, "", kReadOnlyEdit, 52, 116, 46, 12},
      {kStatic, kButtonClass, "Acquisition Window", BS_GROUPBOX, 112, 56, 112, 72},
      Label("Left", 118, 70, 30),
      {IDC_B_LEFT, kEditClass, "", kNumberEdit, 156, 68, 46, 12},
      Label("Top", 118, 86, 30),
      {IDC_B_TOP, kEditClass, "", kNumberEdit, 156, 84, 46, 12},
      Label("Width", 118, 102, 30),
      {IDC_B_WIDTH, kEditClass, "", kNumberEdit, 156, 100, 46, 12},
      Label("Height", 118, 116, 30),
      {IDC_B_HEIGHT, kEditClass, "", kNumberEdit, 156, 114, 46, 12},
      {IDC_DIGCAM_RESET, kButtonClass, "Reset", BS_PUSHBUTTON | WS_TABSTOP, 174, 132, 50, 14},
  };
  return d;
}

DialogResource Taps() {
  DialogResource d = Page("Taps");
  d.items.push_back({kStatic, kButtonClass, "Direction of taps", BS_GROUPBOX, 6, 6, 218, 90});
  for (int i = 0; i < 4; ++i) {
    static const char *const kLabels[4] = {"Tap 1", "Tap 2", "Tap 3", "Tap 4"};
    // Rows are 18 units apart, at 22, 40, 58 and 76. The last edit ends at 88, inside the group
    // box that ends at 96. Each label sits 2 units lower to line up with the text in its edit.
    const short y = static_cast<short>(22 + 18 * i);
    d.items.push_back(Label(kLabels[i], 14, static_cast<short>(y + 2), 30));
    d.items.push_back({static_cast<WORD>(IDC_T_TAP1 + i), kEditClass, "", kReadOnlyEdit, 50, y, 166, 12});
  }
  return d;
}

DialogResource Advanced() {
  DialogResource d = Page("Advanced");
  // The number edit and the choice combo share the place at 144, 24, so only one of them can be on
  // view at a time. The list has no LBS_SORT, which keeps nested attributes under their parent,
  // and it needs LBS_NOTIFY to report a selection. The edit has no ES_NUMBER, so it accepts a
  // minus sign.
  d.items = {
      Label("Camera Attributes", 6, 4, 100),
      {IDC_A_LIST, kListClass, "", LBS_NOTIFY | WS_BORDER | WS_VSCROLL | WS_TABSTOP, 6, 14, 130, 116},
      Label("Value", 144, 14, 60),
      {IDC_A_NUMBER, kEditClass, "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 144, 24, 62, 12},
      {IDC_A_CHOICE, kComboClass, "", kList, 144, 24, 80, 80},
      {IDC_A_UNITS, kStaticClass, "", 0, 144, 40, 80, 8},
      {IDC_DIGCAM_RESET, kButtonClass, "Reset", BS_PUSHBUTTON | WS_TABSTOP, 174, 132, 50, 14},
  };
  return d;
}

DialogResource Lut() {
  DialogResource d = Page("LUT");
  // SS_BITMAP is what lets the picture control take the bitmap that ShowBitmap sends it. This
  // page, like Taps, has no Reset button.
  d.items = {
      Label("Look Up Table", 10, 12, 90),
      {IDC_L_TABLE, kComboClass, "", kList, 10, 24, 100, 80},
      {IDC_L_PICTURE, kStaticClass, "", SS_BITMAP, 140, 12, 66, 60},
      {kStatic, kButtonClass, "Binary Threshold", BS_GROUPBOX, 10, 84, 210, 50},
      Label("Binary Threshold High", 18, 100, 90),
      {IDC_L_HIGH, kEditClass, "", kNumberEdit, 120, 98, 50, 12},
      Label("Binary Threshold Low", 18, 116, 90),
      {IDC_L_LOW, kEditClass, "", kNumberEdit, 120, 114, 50, 12},
  };
  return d;
}

}  // namespace

bool RegisterDigitalCameraTemplates(HINSTANCE module) {
  // Registration stops at the first template that fails; those before it stay registered, and the
  // result is false.
  return AfxAddDialogResource(module, IDD_DIGCAM_BASIC, Basic()) &&
         AfxAddDialogResource(module, IDD_DIGCAM_TAPS, Taps()) &&
         AfxAddDialogResource(module, IDD_DIGCAM_ADVANCED, Advanced()) &&
         AfxAddDialogResource(module, IDD_DIGCAM_LUT, Lut());
}

}  // namespace vyrapanels

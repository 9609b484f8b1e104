// The dialog templates of the analog camera sheet's pages.
#include "camresources.h"

#include "boardcamres.h"
#include "controls.h"
#include "resources.h"
#include "templatekit.h"

namespace vyrapanels {

using namespace kxmfc;

namespace {

using namespace templatekit;

// Builds the templates of the analog camera sheet's four pages in code and registers them under
// the ids the page classes are constructed with. Each builder starts from CameraPage, appends its
// controls with class, style, position and size, and returns the finished template. The control
// ids set here are the ones by which the pages find their controls, so the two sides have to
// change together. RegisterCameraResources is the sole entry from outside and has to run before a
// page is created from one of these templates.
DialogResource Basic() {
  DialogResource d = CameraPage("Basic");
  // The order of the items is also the tab order of the page. The layout has two columns, at x 6
  // and x 98, each 84 wide, so both end at 182 together with the 176 wide description. The height
  // of a combo includes its dropped list, hence 90 for the camera type. That combo starts
  // disabled, and EnableAll leaves it out when it enables the rest.
  d.items = {
      Label("Camera Description", 6, 6, 80),
      {IDC_CB_NAME, kEditClass, "", kTextEdit, 6, 16, 176, 12},
      Label("Camera Type", 6, 32, 60),
      {IDC_CB_TYPE, kComboClass, "", kList | WS_DISABLED, 6, 42, 84, 90},
      Label("Interlace", 98, 32, 60),
      {IDC_CB_INTERLACE, kComboClass, "", kList, 98, 42, 84, 40},
      Label("Mode", 6, 58, 40),
      {IDC_CB_MODE, kComboClass, "", kList, 6, 68, 84, 40},
      Label("Chroma Filter", 98, 58, 60),
      {IDC_CB_CHROMA, kComboClass, "", kList, 98, 68, 84, 50},
      {kStatic, kButtonClass, "Acquisition Window", BS_GROUPBOX, 6, 84, 86, 68},
      Label("Left", 12, 98, 24),
      {IDC_CB_LEFT, kEditClass, "", kNumberEdit, 44, 96, 42, 12},
      Label("Top", 12, 112, 24),
      {IDC_CB_TOP, kEditClass, "", kNumberEdit, 44, 110, 42, 12},
      Label("Width", 12, 126, 24),
      {IDC_CB_WIDTH, kEditClass, "", kNumberEdit, 44, 124, 42, 12},
      Label("Height", 12, 140, 24),
      {IDC_CB_HEIGHT, kEditClass, "", kNumberEdit, 44, 138, 42, 12},
      {kStatic, kButtonClass, "Reference Level (Volt)", BS_GROUPBOX, 98, 84, 84, 44},
      {IDC_CB_WHITE_LABEL, kStaticClass, "White", 0, 104, 98, 30, 8},
      {IDC_CB_WHITE, kEditClass, "", kTextEdit, 136, 96, 40, 12},
      {IDC_CB_BLACK_LABEL, kStaticClass, "Black", 0, 104, 112, 30, 8},
      {IDC_CB_BLACK, kEditClass, "", kTextEdit, 136, 110, 40, 12},
      Label("Scale", 98, 132, 30),
      {IDC_CB_SCALE, kComboClass, "", kList, 130, 130, 52, 60},
      {IDC_CB_AUTO_EXPOSURE, kButtonClass, "&Auto Expos.", WS_TABSTOP, 6, 156, 60, 14},
      Reset(),
  };
  return d;
}

DialogResource Advanced() {
  DialogResource d = CameraPage("Advanced");
  // The edits stand in the order of CAdvCamProp::m_spins, which makes it easy to compare the two
  // lists.
  const struct {
    const char *label;
    int id;
    short x, y;
  } edits[7] = {{"CLAMP Start", IDC_CA_CLAMP_START, 6, 6},  {"CLAMP Stop", IDC_CA_CLAMP_STOP, 98, 6},
                {"NGate Start", IDC_CA_NGATE_START, 6, 24}, {"NGate Stop", IDC_CA_NGATE_STOP, 98, 24},
                {"FIELD Start", IDC_CA_FIELD_START, 6, 42}, {"FIELD Stop", IDC_CA_FIELD_STOP, 98, 42},
                {"HCOUNT", IDC_CA_HCOUNT, 6, 60}};
  // The label sits 2 units lower than its edit to line up the text. For CLAMP Stop at x 98 the
  // label covers 98 to 142 and the edit 144 to 182, the right edge of the page's controls.
  for (const auto &e : edits) {
    d.items.push_back(Label(e.label, e.x, static_cast<short>(e.y + 2), 44));
    d.items.push_back({static_cast<WORD>(e.id), kEditClass, "", kNumberEdit, static_cast<short>(e.x + 46), e.y, 38, 12});
  }
  // Appended after the loop, so the tab key reaches the seven number edits first and Reset last.
  d.items.insert(d.items.end(), {
      Label("Sync Detect", 98, 62, 44),
      {IDC_CA_SYNC, kComboClass, "", kList, 144, 60, 38, 60},
      {IDC_CA_GROUP, kButtonClass, "Aspect Ratio Correction", BS_GROUPBOX, 6, 80, 176, 52},
      {IDC_CA_SLIDER, kTrackbarClass, "", kSlider, 12, 94, 120, 20},
      {IDC_CA_PERCENT, kEditClass, "", kReadOnlyEdit, 136, 96, 40, 12},
      Reset(),
  });
  return d;
}

DialogResource Color() {
  DialogResource d = CameraPage("Color");
  // The rows are 34 units apart (4, 38, 72), which leaves the space from 110 down to the controls
  // added below.
  AddSliderRows(d, {{"Brightness (IRE)", IDC_CC_BRIGHTNESS_SLIDER, IDC_CC_BRIGHTNESS, 4},
                    {"Contrast", IDC_CC_CONTRAST_SLIDER, IDC_CC_CONTRAST, 38},
                    {"Saturation", IDC_CC_SATURATION_SLIDER, IDC_CC_SATURATION, 72}});
  d.items.insert(d.items.end(), {
      Label("Image Representation", 6, 110, 80),
      {IDC_CC_REPRESENTATION, kComboClass, "", kList, 6, 120, 96, 120},
      Label("Averaging", 110, 110, 40),
      {IDC_CC_AVERAGING, kEditClass, "", kNumberEdit, 110, 120, 40, 12},
      Reset(),
  });
  return d;
}

DialogResource ColorAdvanced() {
  DialogResource d = CameraPage("Color Advanced");
  const struct {
    const char *label;
    int id;
    short x, y;
  } edits[6] = {{"Burst Start", IDC_CX_BURST_START, 6, 4}, {"Burst Stop", IDC_CX_BURST_STOP, 98, 4},
                {"Blank Start", IDC_CX_BLANK_START, 6, 20}, {"Blank Stop", IDC_CX_BLANK_STOP, 98, 20},
                {"X Shift", IDC_CX_XSHIFT, 6, 36},         {"Post Gain", IDC_CX_POST_GAIN, 98, 36}};
  for (const auto &e : edits) {
    // Post Gain gets the plain text style that Hue, Setup Value and Tint use as well; the other
    // five edits take the number style.
    const DWORD style = e.id == IDC_CX_POST_GAIN ? kTextEdit : kNumberEdit;
    d.items.push_back(Label(e.label, e.x, static_cast<short>(e.y + 2), 42));
    d.items.push_back({static_cast<WORD>(e.id), kEditClass, "", style, static_cast<short>(e.x + 44), e.y, 38, 12});
  }
  // A group box only draws a frame and does not own what lies inside it, so moving one means
  // moving the controls within its coordinates too.
  d.items.insert(d.items.end(), {
      {kStatic, kButtonClass, "Hue Offset Angle", BS_GROUPBOX, 6, 52, 176, 30},
      {IDC_CX_HUE_SLIDER, kTrackbarClass, "", kSlider, 12, 62, 116, 18},
      {IDC_CX_HUE, kEditClass, "", kTextEdit, 134, 64, 42, 12},
      {kStatic, kButtonClass, "NTSC Only", BS_GROUPBOX, 6, 84, 176, 68},
      Label("Clean Chroma", 12, 96, 46),
      {IDC_CX_CLEAN_CHROMA, kComboClass, "", kList, 58, 94, 28, 40},
      Label("Setup Correction", 92, 96, 60),
      {IDC_CX_SETUP_CORRECTION, kComboClass, "", kList, 154, 94, 26, 40},
      Label("Setup Value", 12, 112, 50),
      {IDC_CX_SETUP_VALUE, kEditClass, "", kTextEdit, 62, 110, 30, 12},
      Label("Tint", 12, 130, 20),
      {IDC_CX_TINT_SLIDER, kTrackbarClass, "", kSlider, 34, 126, 94, 18},
      {IDC_CX_TINT, kEditClass, "", kTextEdit, 134, 128, 42, 12},
      Reset(),
  });
  return d;
}

}  // namespace

bool RegisterCameraResources(HINSTANCE module) {
  // The chain stops at the first registration that fails and returns false; templates registered
  // before that point stay registered, and the later ones are not tried.
  return AfxAddDialogResource(module, IDD_CAM_BASIC, Basic()) &&
         AfxAddDialogResource(module, IDD_CAM_ADVANCED, Advanced()) &&
         AfxAddDialogResource(module, IDD_CAM_COLOR, Color()) &&
         AfxAddDialogResource(module, IDD_CAM_COLOR_ADVANCED, ColorAdvanced()) && RegisterBoardCameraResources(module);
}

}  // namespace vyrapanels

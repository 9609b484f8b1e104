// The dialog templates of the 2861's and the 2851's camera sheets.
#include "boardcamres.h"

#include "controls.h"
#include "resources.h"
#include "templatekit.h"

namespace vyrapanels {

using namespace kxmfc;

namespace {

using namespace templatekit;

// The name, type and mode rows and the acquisition window, as both Basic
// pages lay them out.
void NameAndWindow(DialogResource &d, int name, int type, int mode, const int window[4]) {
  // The type box is disabled: it shows the camera type, but the user cannot change it here.
  d.items.insert(d.items.end(), {
      Label("Camera Description", 6, 6, 80),
      Edit(name, kTextEdit, 6, 16, 176),
      Label("Camera Type", 6, 32, 60),
      Combo(type, 6, 42, 84, WS_DISABLED),
      Label("Mode", 98, 32, 60),
      Combo(mode, 98, 42, 84),
      Group("Acquisition Window", 6, 60, 86, 68),
  });
  // The ids in the window array must come in this same order, since label and field are paired by
  // index alone.
  const char *labels[4] = {"Left", "Top", "Width", "Height"};
  for (int i = 0; i < 4; ++i) {
    // The rows fall at 74, 88, 102 and 116, inside the group that spans 60 to 128. A fifth row at
    // 130 would lie below its frame.
    const auto y = static_cast<short>(74 + 14 * i);
    // Labels sit two units lower than their fields so that the texts line up.
    d.items.push_back(Label(labels[i], 12, static_cast<short>(y + 2), 24));
    d.items.push_back(Edit(window[i], kNumberEdit, 44, y));
  }
}

DialogResource Basic2861() {
  DialogResource d = CameraPage("Basic");
  const int window[4] = {IDC_K_LEFT, IDC_K_TOP, IDC_K_WIDTH, IDC_K_HEIGHT};
  NameAndWindow(d, IDC_K_NAME, IDC_K_TYPE, IDC_K_MODE, window);
  // Items are created in the order of the list, which is also the order the Tab key follows;
  // Reset() comes last for that reason. The left column ends at 92 and the right one starts at 98,
  // while the representation box goes below the window group, which ends at 128.
  d.items.insert(d.items.end(), {
      Group("White Level (mV)", 98, 60, 84, 30),
      Edit(IDC_K_WHITE_LEVEL, kNumberEdit, 104, 72),
      Label("Scale", 98, 96, 30),
      Combo(IDC_K_SCALE, 130, 94, 52),
      Label("Lock Speed", 98, 112, 40),
      Combo(IDC_K_LOCK_SPEED, 140, 110, 42),
      Label("Image Representation", 6, 132, 86),
      Combo(IDC_K_REPRESENTATION, 6, 142, 86),
      {IDC_K_AUTO_RANGE, kButtonClass, "&Auto Range", WS_TABSTOP, 98, 130, 56, 14},
      Reset(),
  });
  return d;
}

DialogResource Color2861() {
  DialogResource d = CameraPage("Color");
  AddSliderRows(d, {{"Brightness (IRE)", IDC_KC_BRIGHTNESS_SLIDER, IDC_KC_BRIGHTNESS, 4},
                    {"Contrast", IDC_KC_CONTRAST_SLIDER, IDC_KC_CONTRAST, 38},
                    {"Saturation", IDC_KC_SATURATION_SLIDER, IDC_KC_SATURATION, 72}});
  d.items.insert(d.items.end(), {
      Group("7.5 % Setup Correction", 6, 108, 176, 30),
      Combo(IDC_KC_SETUP, 12, 120, 80),
      Reset(),
  });
  return d;
}

// Unlike the other four pages, this one gets no Reset() item.
DialogResource Decoder2861() {
  DialogResource d = CameraPage("Decoder");
  d.items.push_back(Group("Luma", 6, 4, 176, 74));
  d.items.push_back(Group("Chroma", 6, 82, 176, 74));
  // Only the vertical position ties a row to its group: the first four fall within Luma (4 to 78),
  // the last three within Chroma (82 to 156). A row that is moved or added has to stay inside the
  // right frame.
  const struct {
    const char *label;
    int id;
    short y;
  } rows[7] = {{"Luma Bandwidth", IDC_KD_LUMA_BANDWIDTH, 16},     {"Luma Comb", IDC_KD_LUMA_COMB, 32},
               {"Chroma trap", IDC_KD_CHROMA_TRAP, 48},           {"Luma Peaking", IDC_KD_PEAKING, 62},
               {"Chroma Processing", IDC_KD_CHROMA_PROCESS, 94},  {"Chroma Bandwidth", IDC_KD_CHROMA_BANDWIDTH, 110},
               {"Chroma Comb", IDC_KD_CHROMA_COMB, 126}};
  for (const auto &r : rows) {
    // Adding to a short gives an int, so the sum is cast back for the label's coordinate.
    d.items.push_back(Label(r.label, 12, static_cast<short>(r.y + 2), 70));
    d.items.push_back(Combo(r.id, 90, r.y, 86));
  }
  return d;
}

DialogResource Processing2861() {
  DialogResource d = CameraPage("Processing");
  // The HSL group takes the full width down to 82. Below it, from 84 to 154, RGB (6 to 92) and
  // Color Balance (96 to 182) stand side by side, so items of the left half must end before 92:
  // the phase field ends at 62 + 28 = 90.
  d.items.insert(d.items.end(), {
      Group("HSL", 6, 4, 176, 78),
      Label("Hue Offset Angle (deg)", 12, 14, 100),
      {IDC_KP_HUE_SLIDER, kTrackbarClass, "", kSlider, 12, 22, 116, 16},
      Edit(IDC_KP_HUE, kTextEdit, 134, 24),
      Label("Coring Level (HSL)", 12, 46, 70),
      Edit(IDC_KP_HSL_CORING, kNumberEdit, 90, 44, 34),
      Label("Coring Replace Value", 12, 62, 76),
      Edit(IDC_KP_REPLACE, kNumberEdit, 90, 60, 34),
      Group("RGB", 6, 84, 86, 70),
      Label("Coring Level (RGB)", 12, 94, 74),
      Combo(IDC_KP_RGB_CORING, 12, 104, 74),
      Label("Chroma Phase (deg)", 12, 122, 74),
      {IDC_KP_PHASE_SLIDER, kTrackbarClass, "", kSlider, 10, 130, 50, 16},
      Edit(IDC_KP_PHASE, kTextEdit, 62, 132, 28),
      Group("Color Balance", 96, 84, 86, 70),
  });
  const struct {
    const char *label;
    int id;
    short y;
  } gains[3] = {{"Red Gain", IDC_KP_RED, 96}, {"Green Gain", IDC_KP_GREEN, 112}, {"Blue Gain", IDC_KP_BLUE, 128}};
  // Adds the rows of the Color Balance group, whose frame was inserted above; the fields end at
  // 142 + 34 = 176, short of its right edge at 182.
  for (const auto &g : gains) {
    d.items.push_back(Label(g.label, 102, static_cast<short>(g.y + 2), 40));
    d.items.push_back(Edit(g.id, kTextEdit, 142, g.y, 34));
  }
  d.items.push_back(Reset());
  return d;
}

DialogResource Basic2851() {
  DialogResource d = CameraPage("Basic");
  const int window[4] = {IDC_M_LEFT, IDC_M_TOP, IDC_M_WIDTH, IDC_M_HEIGHT};
  NameAndWindow(d, IDC_M_NAME, IDC_M_TYPE, IDC_M_MODE, window);
  // The HCOUNT field is both read-only and disabled, so it can display a number but takes neither
  // focus nor input.
  d.items.insert(d.items.end(), {
      Group("Reference (Volt)", 98, 60, 84, 44),
      Label("White", 104, 74, 30),
      Edit(IDC_M_WHITE, kTextEdit, 136, 72, 40),
      Label("Black", 104, 88, 30),
      Edit(IDC_M_BLACK, kTextEdit, 136, 86, 40),
      Label("Scale", 98, 110, 30),
      Combo(IDC_M_SCALE, 130, 108, 52),
      Group("Geometry", 6, 132, 124, 40),
      Label("Aspect Ratio (%)", 12, 146, 62),
      Edit(IDC_M_ASPECT, kTextEdit, 76, 144, 40),
      Label("HCOUNT", 12, 160, 62),
      {static_cast<WORD>(IDC_M_HCOUNT), kEditClass, "", kReadOnlyEdit | WS_DISABLED, 76, 158, 40, 12},
      Label("Lock Speed", 98, 124, 40),
      Combo(IDC_M_LOCK_SPEED, 140, 122, 42),
      {IDC_M_AUTO_EXPOSURE, kButtonClass, "&Auto Expos.", WS_TABSTOP, 134, 138, 48, 14},
      Reset(),
  });
  return d;
}

}  // namespace

bool RegisterBoardCameraResources(HINSTANCE module) {
  // Each template is built only when its turn comes. The first failure ends the chain with false,
  // and templates added before it are not taken back here.
  return AfxAddDialogResource(module, IDD_CAM2861_BASIC, Basic2861()) &&
         AfxAddDialogResource(module, IDD_CAM2861_COLOR, Color2861()) &&
         AfxAddDialogResource(module, IDD_CAM2861_DECODER, Decoder2861()) &&
         AfxAddDialogResource(module, IDD_CAM2861_PROCESSING, Processing2861()) &&
         AfxAddDialogResource(module, IDD_CAM2851_BASIC, Basic2851());
}

}  // namespace vyrapanels

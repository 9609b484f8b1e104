// The templates of the utility dialogs: diagnostics (149), maximum buffers
// (159) and the histogram (175), whose graph control is made at run time.
#include "controls.h"
#include "templatekit.h"
#include "vyradialogs.h"

namespace vyrapanels {

using namespace kxmfc;

namespace {

using templatekit::kStatic;

// Items are created in list order, which is also the tab order. BS_RADIOBUTTON does not move its
// mark by itself, so the dialog's code has to check one button and clear the other. Details and
// the result list start disabled until code enables them. The list ends at 16 + 136 = 152, level
// with the Close button at 138 + 14.
DialogResource Diagnostics() {
  DialogResource d;
  d.caption = "Diagnostics";
  d.cx = 260;
  d.cy = 160;
  d.items = {
      {kStatic, kButtonClass, "Test Type", BS_GROUPBOX, 8, 6, 80, 44},
      {IDC_DIAG_STANDARD, kButtonClass, "Standard", BS_RADIOBUTTON | WS_TABSTOP | WS_GROUP, 16, 18, 64, 10},
      {IDC_DIAG_INDEPTH, kButtonClass, "In Depth", BS_RADIOBUTTON, 16, 32, 64, 10},
      {IDC_DIAG_RUN, kButtonClass, "Run Tests...", BS_PUSHBUTTON | WS_TABSTOP, 8, 58, 80, 14},
      {IDC_DIAG_DETAILS, kButtonClass, "Details", BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 8, 78, 80, 14},
      {IDOK, kButtonClass, "Close", BS_DEFPUSHBUTTON | WS_TABSTOP, 8, 138, 80, 14},
      {kStatic, kStaticClass, "Test Result", 0, 96, 6, 156, 8},
      {IDC_DIAG_RESULTS, kListClass, "", LBS_NOTIFY | WS_BORDER | WS_TABSTOP | WS_DISABLED, 96, 16, 156, 136},
  };
  return d;
}

DialogResource MaxBuffers() {
  DialogResource d;
  d.caption = "Enter the maximum number of buffers";
  // Wide enough for the warning on one line: the static text does not wrap.
  d.cx = 320;
  d.cy = 70;
  // ES_NUMBER restricts typing to digits but checks no range and allows an empty box, so the
  // reader of the value must handle both. The warning spans 6 to 314 of 320 units, so SS_CENTER
  // centres it in the dialog.
  d.items = {
      {kStatic, kStaticClass, "Max Buffers", 0, 20, 14, 50, 8},
      {IDC_MAXBUF_EDIT, kEditClass, "", WS_BORDER | WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL, 92, 12, 50, 12},
      {IDOK, kButtonClass, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 200, 8, 50, 14},
      {IDCANCEL, kButtonClass, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 260, 8, 50, 14},
      {kStatic, kStaticClass, kMaxBuffersWarning, SS_CENTER, 6, 44, 308, 10},
  };
  return d;
}

DialogResource Histogram() {
  DialogResource d;
  d.caption = "Histogram";
  // Without WS_VISIBLE the template alone does not show the window; CVyraDialogs::CoerceWndPos
  // does. WS_SYSMENU supplies the close box.
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  d.cx = 240;
  d.cy = 170;
  d.items = {
      {static_cast<WORD>(IDC_HGRAPH_LOG), kButtonClass, "Log", BS_AUTOCHECKBOX | WS_TABSTOP, 8, 154, 40, 10},
  };
  return d;
}

}  // namespace

// Must succeed before a dialog is created from these ids. The first failure skips the remaining
// templates, and those already added stay registered.
bool RegisterUtilityResources(HINSTANCE module) {
  return AfxAddDialogResource(module, IDD_DIAGNOSTICS, Diagnostics()) &&
         AfxAddDialogResource(module, IDD_MAXBUFFERS, MaxBuffers()) &&
         AfxAddDialogResource(module, IDD_HISTOGRAM, Histogram());
}

}  // namespace vyrapanels

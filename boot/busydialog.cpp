// The busy dialog: a small window without a caption, centred, with the
// program's icon and one line of text, shown while the worker runs.
#include "vyraboot.h"

namespace vyraboot {

namespace {

using namespace kxplat;

const DialogItemTemplate kItems[] = {
    {"STATIC", nullptr, kProgramIconId, SS_ICON, 7, 7, 16, 16, 0xFFFF},
    {"STATIC", kBusyText, 0, SS_LEFT, 30, 11, 101, 8, kBusyTextId},
};

const DialogTemplate kBusyDialog = {
    DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP, 0, 0, 0, 138, 30, nullptr, "MS Sans Serif", 8, kItems, 2,
};

}  // namespace

const DialogTemplate &BusyDialogTemplate() { return kBusyDialog; }

BOOL BusyDialogProc(HWND, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_DESTROY:
      PostQuitMessage(0);
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace vyraboot

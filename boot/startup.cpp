// The run: the driver check, the libraries, the busy dialog with the wait
// cursor on the main thread, and the worker thread that does the work.
#include <cstdio>

#include "clock.h"
#include "devicefile.h"
#include "loaded.h"
#include "msgbox.h"
#include "thread.h"
#include "vyraboot.h"
#include "vyradll.h"

namespace vyraboot {

namespace {

using namespace kxplat;

// What the worker needs: the dialog its boxes belong to and whose window
// gets the quit message, and the main thread for when there is no dialog.
struct WorkerStart {
  HWND dialog;
  DWORD mainThread;
};

void Worker(void *arg) {
  const WorkerStart *start = static_cast<const WorkerStart *>(arg);
  ProgramFpgaImages(start->dialog);
  MakeInterfaceFiles();
  // The quit message ends the main thread's loop.
  if (!start->dialog || !PostMessageA(start->dialog, WM_QUIT, 0, 0))
    PostThreadMessageA(start->mainThread, WM_QUIT, 0, 0);
}

}  // namespace

const char *DriverDeviceName() {
  // The top bit of the version marks the Windows 9x platform.
  return (GetVersion() & 0x80000000u) ? "\\\\.\\PCI_VYRA.VXD" : "\\\\.\\pcivyra0";
}

bool CheckDriver() {
  const char *device = DriverDeviceName();
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  DWORD error = 0;
  for (int attempt = 0; attempt < kDriverAttempts; ++attempt) {
    if (attempt > 0) SleepMs(kDriverAttemptPauseMs);
    const HANDLE h = CreateFileA(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, 0);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return true;
    }
    error = GetLastError();
  }
  if (error == ERROR_FILE_NOT_FOUND) return false;
  char text[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text,
                 nullptr);
  char message[512];
  std::snprintf(message, sizeof message, "Error accessing the QV-VYRA driver (\"%s\"). The error is 0x%8.8x, %s",
                device, error, text);
  ShowMessageBox(0, message, kDriverCaption, kMbOk | kMbIconError | kSystemModal);
  return false;
}

int RunVyraBoot() {
  if (!CheckDriver()) return 0;

  void *camera = LoadLibraryA("vyracam.dll", nullptr);
  void *library = LoadLibraryA("vyra.dll", nullptr);
  if (!camera || !library) {
    if (camera) FreeLibrary(camera);
    if (library) FreeLibrary(library);
    return 0;
  }
  std::uint32_t boards = 0;
  imgGetNumBoards(&boards);
  if (boards == 0) {
    FreeLibrary(camera);
    FreeLibrary(library);
    return 0;
  }

  const HCURSOR wait = LoadCursorA(0, reinterpret_cast<const char *>(IDC_WAIT));
  const HCURSOR previous = SetCursor(wait);
  const HWND dialog = CreateDialogIndirectParamA(0, &BusyDialogTemplate(), 0, BusyDialogProc, 0);
  if (dialog) ShowWindow(dialog, SW_SHOW);

  WorkerStart start{dialog, static_cast<DWORD>(CurrentThreadId())};
  Thread *worker = ThreadStart(Worker, &start);
  if (worker) {
    MSG msg;
    while (GetMessageA(&msg, 0, 0, 0) > 0) {
      if (!IsDialogMessageA(dialog, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
    // The worker's last act was the quit message; it ends before the
    // libraries it uses go.
    ThreadWaitEnd(worker, -1);
    ThreadClose(worker);
  } else {
    // Without a second thread the work is done here.
    ProgramFpgaImages(dialog);
    MakeInterfaceFiles();
  }

  if (dialog) DestroyWindow(dialog);
  SetCursor(previous);
  FreeLibrary(camera);
  FreeLibrary(library);
  return 0;
}

}  // namespace vyraboot

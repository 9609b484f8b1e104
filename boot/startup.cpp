// The run: the driver check, the libraries, the busy dialog with the wait
// cursor on the main thread, and the worker thread that does the work.
#include <cstdio>
#include <string>

#include "clock.h"
#include "devicefile.h"
#include "hostfile.h"
#include "hostpath.h"
#include "imgr.h"
#include "loaded.h"
#include "module.h"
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

// The program's own folder, where the libraries are looked for first.
std::string ProgramFolder() {
  std::string engine, host;
  if (ApplicationFolderText(&engine) != HostPathStatus::ok) return "(unknown)";
  return HostPathOf(engine, &host) ? CleanHostPath(host) : engine;
}

void SayLibraryMissing(const std::string &what, int error, const std::string &hint) {
  Say(what + " could not be loaded from the program's folder \"" + ProgramFolder() + "\": " +
      ModuleErrorText(error) + hint);
}

// The installation folder holds the DATA and BIN folders; without it every
// later step fails, each in its own words, so the cause is named once here.
void CheckInstallationFolder() {
  char data[260] = "";
  imgrGetDataPath(data);
  std::string root = data;
  const std::string suffix = "\\DATA\\";
  if (root.size() >= suffix.size() && root.compare(root.size() - suffix.size(), suffix.size(), suffix) == 0)
    root.resize(root.size() - suffix.size());
  std::string host;
  HostStat stat;
  if (HostPathOf(root, &host) && StatHost(CleanHostPath(host), &stat) == 0 && stat.exists && stat.isFolder) return;
  Say("the installation folder \"" + root + "\"" + (host.empty() ? "" : " (host path \"" + CleanHostPath(host) + "\")") +
      " does not exist; it is " + kInstallationRule);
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
  if (error == ERROR_FILE_NOT_FOUND) {
    Say(std::string("no frame-grabber driver answers at \"") + device + "\" (" + std::to_string(kDriverAttempts) +
        " attempts): the driver is not loaded or has no board (on the simulated machine: KX_MACHINE names no "
        "\"driver\" or no \"board=\")");
    return false;
  }
  char text[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text,
                 nullptr);
  char message[512];
  std::snprintf(message, sizeof message, "Error accessing the QV-VYRA driver (\"%s\"). The error is 0x%8.8x, %s",
                device, error, text);
  ShowMessageBox(0, message, kDriverCaption, kMbOk | kMbIconError | kSystemModal);
  return false;
}

void Say(const std::string &line) { std::fprintf(stderr, "VyraBoot: %s\n", line.c_str()); }

int RunVyraBoot() {
  if (!CheckDriver()) return 0;

  int cameraError = 0, libraryError = 0;
  void *camera = LoadLibraryA("vyracam.dll", &cameraError);
  void *library = LoadLibraryA("vyra.dll", &libraryError);
  if (!camera || !library) {
    if (!camera) SayLibraryMissing("the camera file library \"vyracam.dll\"", cameraError, "");
    if (!library)
      SayLibraryMissing("the driver interface library \"vyra.dll\"", libraryError,
                        " (on the simulated machine: KX_MACHINE names no \"library\")");
    if (camera) FreeLibrary(camera);
    if (library) FreeLibrary(library);
    return 0;
  }
  std::uint32_t boards = 0;
  imgGetNumBoards(&boards);
  if (boards == 0) {
    Say("the driver answers but has no board: no FPGA to program and no interface file to make");
    FreeLibrary(camera);
    FreeLibrary(library);
    return 0;
  }
  CheckInstallationFolder();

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

// Small services of the window manager: plain text to and from the
// clipboard (line breaks converted both ways), the alert box, the beep,
// starting programs, the help viewer and the manager values external code
// asks for.
#include <cstring>
#include <string>

#include "confighooks.h"
#include "failurelog.h"
#include "memowner.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgstring.h"
#include "mgthread.h"
#include "process.h"
#include "windrec.h"
#include "winmain.h"
#include "winneighbours.h"
#include "wport.h"
#include "wservices.h"

using namespace kxplat;
using kx::gWM;

namespace {

int32 LStrLength(LStrHandle h) { return (h && *h) ? (**h).cnt : 0; }

MgErr SetEmpty(LStrHandle h) {
  if (!h) return mgArgErr;
  if (DSSetHandleSize(reinterpret_cast<UHandle>(h), 4)) return mFullErr;
  (**h).cnt = 0;
  return mgNoErr;
}

}  // namespace

MgErr TSetClipboard(LStrHandle text) {
  const int32 n = LStrLength(text);
  if (n <= 0) return mgNoErr;
  HGLOBAL block = 0;
  {
    // The caller's text stays as it is: the system's form is made in a copy.
    AZHandleOwner copy(AZNewHandle(n));
    if (!copy) return mFullErr;
    std::memcpy(*copy.get(), (**text).str, std::size_t(n));
    if (const MgErr err = StrHConvertToNative(copy.get(), 0, true)) return err;
    const int32 size = AZGetHandleSize(copy.get());
    block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, static_cast<DWORD>(size + 1));
    char *bytes = block ? static_cast<char *>(GlobalLock(block)) : nullptr;
    if (!bytes) {
      if (block) GlobalFree(block);
      return mFullErr;
    }
    std::memcpy(bytes, *copy.get(), std::size_t(size));
    bytes[size] = 0;
    GlobalUnlock(block);
  }
  if (!OpenClipboard(gFrameWindow)) {
    GlobalFree(block);
    return mFullErr;
  }
  EmptyClipboard();
  if (!SetClipboardData(CF_TEXT, block)) GlobalFree(block);
  CloseClipboard();
  gWM.externalClipboard = 0;
  return mgNoErr;
}

MgErr TGetClipboard(LStrHandle text) {
  if (!text) return mgArgErr;
  std::string got;
  bool have = false;
  if (OpenClipboard(gFrameWindow)) {
    if (const HANDLE block = GetClipboardData(CF_TEXT)) {
      if (const char *bytes = static_cast<const char *>(GlobalLock(block))) {
        got.assign(bytes, strnlen(bytes, GlobalSize(block)));
        GlobalUnlock(block);
        have = true;
      }
    }
    CloseClipboard();
  }
  if (!have) return SetEmpty(text) ? mFullErr : mgGenericErr;
  UHandle h = reinterpret_cast<UHandle>(text);
  if (DSSetHandleSize(h, static_cast<int32>(4 + got.size()))) return SetEmpty(text) ? mFullErr : mFullErr;
  std::memcpy((**text).str, got.data(), got.size());
  if (const MgErr err = StrHConvertFromNative(h, 4, false)) {
    SetEmpty(text);
    return err;
  }
  (**text).cnt = DSGetHandleSize(h) - 4;
  return mgNoErr;
}

int32 WGetExternalClipboard(void **image, LStrHandle *text) {
  gWM.clipboardChanged = false;
  if (gWM.externalClipboard == 1 && text) {
    LStrHandle h = reinterpret_cast<LStrHandle>(DSNewHandle(4));
    if (!h) return 0;
    (**h).cnt = 0;
    if (TGetClipboard(h) != mgNoErr) {
      DSDisposeHandle(reinterpret_cast<UHandle>(h));
      return 0;
    }
    *text = h;
    return 1;
  }
  if (gWM.externalClipboard == 2 && image) {
    auto f = WinNeighbourHooks().imageFromClipboard;
    if (f && f(image) == mgNoErr) return 2;
  }
  return 0;
}

// The alert box: up while its text is shown, owned by the frame window.
// Afterwards every window is redrawn, since the box covered some of them.
void WAlert(ConstPStr message) {
  const std::string text = message ? std::string(reinterpret_cast<const char *>(message + 1), message[0]) : "";
  kx::RecordRaised({kx::RaisedFailure::Alert, {}, 0, 0, text});
  const bool wasUp = gWM.alertUp;
  gWM.alertUp = true;
  gWM.alertReentry = true;
  MessageBoxA(gFrameWindow, text.c_str(), "", MB_OK | MB_ICONEXCLAMATION | MB_TOPMOST);
  kx::CfgReadAgainAfterWait();
  gWM.alertReentry = false;
  gWM.alertUp = wasUp;
  // An alert raised inside a paint: the window is put away, so that the
  // interrupted paint does not come back at once.
  Wind w = WPortWindow();
  if (WRedrawInProgress() && w && (**w).sysWindow) {
    (**w).visible = 0;
    (**w).active = 0;
    SendMessageA((**w).sysWindow, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    if (gFrameWindow) PostMessageA(gFrameWindow, kMsgReactivate, 0, 0);
  }
  WInvalRect(kAllWinds, nullptr);
}

void WBeep() { MessageBeep(0); }

// The command line is split into the program and its arguments and started
// without a shell, so nothing in it can change what runs.
MgErr WExecute(ConstPStr commandLine, Bool32 minimised) {
  const std::string line =
      commandLine ? std::string(reinterpret_cast<const char *>(commandLine + 1), commandLine[0]) : "";
  return WinExec(line.c_str(), minimised ? SW_SHOWMINNOACTIVE : SW_SHOWNORMAL) > 31 ? mgNoErr : mgGenericErr;
}

int32 WShowHelpFile(Wind w, Path path, int32 command, const void *data) {
  CStr file = nullptr;
  if (!path || !FIsAbsPath(path) || FPathToCStrPtr(path, &file) != mgNoErr) return 2;
  HWND owner = (w && *w && (**w).sysWindow) ? (**w).sysWindow : gFrameWindow;
  const BOOL taken = WinHelpA(owner, reinterpret_cast<const char *>(file), static_cast<UINT>(command),
                              reinterpret_cast<std::uintptr_t>(data));
  AZDisposePtr(reinterpret_cast<UPtr>(file));
  return taken ? 0 : 1;
}

MgErr GetManagerLong(int32 *value, int32 selector) {
  if (!value) return mgArgErr;
  auto &hooks = WinNeighbourHooks();
  switch (selector) {
    case 1:
      *value = static_cast<int32>(gInstance);
      return mgNoErr;
    case 2:
    case 3:
    case 4:
      *value = hooks.managerFont ? hooks.managerFont(selector) : 0;
      return mgNoErr;
    case 5:
      if (!hooks.connectionValue) return mgNotSupported;
      return hooks.connectionValue(value);
    case 6: {
      const int32 slot = ThThreadIndex(nullptr);  // reports a thread it does not know
      if (slot >= kThMaxThreads) {
        *value = 0;
        return mgNotSupported;
      }
      *value = slot;
      return mgNoErr;
    }
  }
  return 1;
}

void *IdChk(void *procedure) { return procedure; }
void *KXMakeProcInstance(void *procedure) { return procedure; }
void WNullProc() {}
int32 WReturnOne() { return 1; }

// Window records, the window list, the two pseudo-windows of the start, the
// deferred end of a destroyed window, and the frame window's procedure.
// Windows with a system window of their own belong to the window manager
// proper; here only the records and the event-handler kind are made.
#include <cstring>

#include "devpump.h"
#include "loopstate.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "windrec.h"
#include "winneighbours.h"

using namespace kxplat;

Wind gAppWind = nullptr;
Wind gWindowManager = nullptr;
HWND gFrameWindow = 0;
HWND gNextClipboardViewer = 0;
Bool32 gAppInactive = 0;

namespace {

Wind gWindowList = nullptr;

void Unlink(Wind w) {
  for (Wind *p = &gWindowList; *p; p = &(**p)->next) {
    if (*p == w) {
      *p = (**w).next;
      (**w).next = nullptr;
      return;
    }
  }
}

void FinishDestroy(Wind w) {
  WindRec &r = **w;
  if (r.setupCount != 0) DBMgErr(__FILE__, __LINE__, mgWindBusyErr, "WFinishDestroy: the window still draws");
  if (r.sysWindow) DestroyWindow(r.sysWindow);
  if (r.idleRgn) AZDisposeHandle(r.idleRgn);
  if (r.clipRgn) AZDisposeHandle(r.clipRgn);
  std::memset(*w, 0, sizeof(WindRec));
  AZDisposeHandle(reinterpret_cast<UHandle>(w));
}

}  // namespace

Wind WWindowListHead() { return gWindowList; }

WinNeighbours &WinNeighbourHooks() {
  static WinNeighbours hooks;
  return hooks;
}

Wind WResolve(Wind window) {
  if (window == kAppWind) return gAppWind;
  if (window == kPortWind) {
    auto &hooks = WinNeighbourHooks();
    return hooks.portWindow ? hooks.portWindow() : nullptr;
  }
  return window;
}

Wind WCreate(int32 style, ConstPStr, WEventProc proc, const Rect *, int32, Bool32, int32 refCon) {
  if (!(style & kWEventHandler)) {
    // Windows with a system window of their own come with the window
    // manager; until then asking for one is a caller's error.
    DBAssert(__FILE__, __LINE__, "WCreate: only event-handler windows can be made here");
    return nullptr;
  }
  Wind w = reinterpret_cast<Wind>(AZNewHClr(sizeof(WindRec)));
  if (!w) return nullptr;
  WindRec &r = **w;
  r.style = style;
  r.eventProc = proc;
  r.refCon = refCon;
  r.cursorId = -1;
  r.minSize = Point{1, 1};
  r.maxSize = Point{30000, 30000};
  r.next = gWindowList;
  gWindowList = w;
  return w;
}

void WDestroy(Wind window) {
  Wind w = WResolve(window);
  if (!w || (**w).destroyed) return;
  WindRec &r = **w;
  if (r.sysWindow) ShowWindow(r.sysWindow, SW_HIDE);
  r.visible = 0;
  WEvent e{};
  e.kind = weFinishDestroy;
  e.window = gWindowManager;
  e.data[0] = static_cast<int32>(reinterpret_cast<std::intptr_t>(w));
  r.destroyed = 1;
  r.eventProc = nullptr;
  Unlink(w);
  WPostEvent(&e, 0, 1);
}

int32 WManagerEventProc(WEvent *event, int32) {
  if (!event || event->kind != weFinishDestroy) return 0;
  Wind w = reinterpret_cast<Wind>(static_cast<std::intptr_t>(event->data[0]));
  if (!w) return 0;
  auto &hooks = WinNeighbourHooks();
  if (hooks.portWindow && hooks.portWindow() == w) {
    // Still drawn into: finished later, once the port has moved on.
    WPostEvent(event, 0, 1);
    return 0;
  }
  WForgetWindowEvents(w);
  FinishDestroy(w);
  return 0;
}

void WSetEventProc(Wind window, WEventProc proc) {
  if (Wind w = WResolve(window)) (**w).eventProc = proc;
}
WEventProc WGetEventProc(Wind window) {
  Wind w = WResolve(window);
  return w ? (**w).eventProc : nullptr;
}
int32 WGetRefCon(Wind window) {
  Wind w = WResolve(window);
  return w ? (**w).refCon : 0;
}
void WSetRefCon(Wind window, int32 refCon) {
  if (Wind w = WResolve(window)) (**w).refCon = refCon;
}
int32 WGetStyle(Wind window) {
  Wind w = WResolve(window);
  return w ? (**w).style : 0;
}
Bool32 WIsDestroyed(Wind window) {
  Wind w = WResolve(window);
  return !w || (**w).destroyed;
}
HWND WGetSystemWindow(Wind window) {
  Wind w = WResolve(window);
  return w ? (**w).sysWindow : 0;
}
Wind WGetFirstWindow(int32) { return gWindowList; }
Wind WGetNextWindow(Wind window) { return window ? (**window).next : nullptr; }

void WGetTitle(Wind window, PStr out) {
  if (!out) return;
  out[0] = 0;
  Wind w = WResolve(window);
  if (!w) return;
  const char *fixed = nullptr;
  if ((**w).style & kWEventHandler) fixed = "Event handler";
  else if ((**w).style & kWRoot) fixed = "Root window";
  if (fixed) {
    out[0] = static_cast<uInt8>(std::strlen(fixed));
    std::memcpy(out + 1, fixed, out[0]);
    return;
  }
  char text[256];
  const int n = (**w).sysWindow ? GetWindowTextA((**w).sysWindow, text, sizeof text) : 0;
  out[0] = static_cast<uInt8>(n);
  std::memcpy(out + 1, text, std::size_t(n));
}

void WActivateApp() {
  if (gFrameWindow) SetForegroundWindow(gFrameWindow);
}

// The frame window: owner of every message box, target of the private
// messages, and the window the system asks whether the session may end.
LRESULT KXFrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto &hooks = WinNeighbourHooks();
  switch (message) {
    case WM_DESTROY:
      ChangeClipboardChain(hwnd, gNextClipboardViewer);
      return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_CHANGECBCHAIN:
      if (static_cast<HWND>(wParam) == gNextClipboardViewer) gNextClipboardViewer = static_cast<HWND>(lParam);
      else if (gNextClipboardViewer) SendMessageA(gNextClipboardViewer, message, wParam, lParam);
      return 0;
    case WM_CLOSE:
    case WM_QUERYENDSESSION: {
      WEvent e{};
      e.kind = weQuitRequest;
      e.window = gAppWind;
      WSendEvent(&e);
      return message == WM_CLOSE ? 0 : (WQuitting() ? TRUE : FALSE);
    }
    case WM_ACTIVATE:
      PostMessageA(hwnd, kMsgReactivate, 0, 0);
      return 0;
    case WM_ACTIVATEAPP: {
      gAppInactive = wParam ? 0 : 1;
      WEvent e{};
      e.kind = wParam ? weAppActivated : weAppDeactivated;
      e.window = gAppWind;
      if (!wParam && hooks.setFocus) hooks.setFocus(nullptr);
      WSendEvent(&e);
      if (!wParam && hooks.appAutomationDeactivated) hooks.appAutomationDeactivated();
      return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    case WM_GETMINMAXINFO: {
      auto *mmi = reinterpret_cast<MINMAXINFO *>(lParam);
      mmi->ptMinTrackSize = POINT{1, 1};
      mmi->ptMaxTrackSize = POINT{30000, 30000};
      return 0;
    }
    case WM_WINDOWPOSCHANGING: {
      // The frame window never moves, changes size or changes its place.
      auto *wp = reinterpret_cast<WINDOWPOS *>(lParam);
      wp->flags |= SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;
      return 0;
    }
    case kMsgSocket:
      if (hooks.socketMessage) hooks.socketMessage(wParam, lParam);
      return 0;
    case kMsgDriver:
      if (hooks.prodDriver) hooks.prodDriver(static_cast<int32>(lParam));
      return 0;
    case kMsgOccur:
      OccFireIfValid(static_cast<Occurrence>(lParam));
      return 0;
    case kMsgPump:
      kx::PumpTickTaken();
      WPumpTurn();
      return 0;
    case kMsgReactivate:
      if (hooks.reactivate) hooks.reactivate();
      return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// The document and menu window procedures belong to the window manager
// proper; windows of these classes are not made yet, so the system's
// default handling stands, with the size limits of a record.
LRESULT KXDocWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_GETMINMAXINFO) {
    auto *mmi = reinterpret_cast<MINMAXINFO *>(lParam);
    mmi->ptMinTrackSize = POINT{1, 1};
    mmi->ptMaxTrackSize = POINT{30000, 30000};
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT KXMenuWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return KXDocWindowProc(hwnd, message, wParam, lParam);
}

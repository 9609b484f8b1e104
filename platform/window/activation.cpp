// Activation, the application's foreground state, keyboard focus and mouse
// capture, each changed with its messages in the platform's order.
#include <algorithm>

#include "server.h"
#include "sync.h"

namespace kxplat {
namespace win {

namespace {

// Keeps the active window, the application's foreground flag, the focus and the capture in the
// shared server state, and tells windows when they change. ActivateWindow does the switch from one
// window to another; setting the active, foreground or focus window, and handing activation on
// when a window leaves, go through it. State is read and written under the lock, but messages are
// sent with it released, so handlers may call back in and windows are looked up again afterwards.
std::vector<HWND> TopLevels() {
  kxplat::PlainLock g(S().lock);
  return S().topLevels;
}

void SendActivateApp(bool active) {
  for (HWND h : TopLevels()) SendMessageA(h, WM_ACTIVATEAPP, active ? TRUE : FALSE, 0);
}

bool Minimized(HWND hwnd) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  return w && w->minimized;
}

}  // namespace

// Moves activation to the top-level window above hwnd, or to none for 0. The old window hears
// WM_NCACTIVATE and WM_ACTIVATE first, while it is still the active one; then the state changes,
// WM_ACTIVATEAPP goes out if the application came forward, and the new window hears last.
void ActivateWindow(HWND hwnd, WORD how, bool bringToTop) {
  HWND old;
  bool becomesForeground = false;
  {
    kxplat::PlainLock g(S().lock);
    Server &s = S();
    if (hwnd) {
      Window *w = WindowLocked(hwnd);
      if (!w || w->destroying) return;
      hwnd = RootOfLocked(hwnd);
    }
    if (hwnd == s.active && (s.appForeground || !hwnd)) return;
    old = s.active;
  }
  // SWP_NOACTIVATE keeps the raise from activating the window by itself, ahead of the messages
  // below.
  if (bringToTop && hwnd) SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (old && old != hwnd && IsWindow(old)) {
    SendMessageA(old, WM_NCACTIVATE, FALSE, 0);
    SendMessageA(old, WM_ACTIVATE, MakeWParam(WA_INACTIVE, Minimized(old) ? 1 : 0), static_cast<LPARAM>(hwnd));
  }
  {
    kxplat::PlainLock g(S().lock);
    Server &s = S();
    // A handler above may have destroyed the new window; then nothing becomes active.
    s.active = WindowLocked(hwnd) ? hwnd : 0;
    if (s.active && !s.appForeground) {
      s.appForeground = true;
      becomesForeground = true;
    }
    ScreenChangedLocked();
  }
  if (becomesForeground) SendActivateApp(true);
  // With no window left to activate, the focus is cleared too.
  if (hwnd && IsWindow(hwnd)) {
    SendMessageA(hwnd, WM_NCACTIVATE, TRUE, 0);
    SendMessageA(hwnd, WM_ACTIVATE, MakeWParam(how, Minimized(hwnd) ? 1 : 0),
                 static_cast<LPARAM>(old != hwnd ? old : 0));
  } else if (GetFocus()) {
    SetFocus(0);
  }
}

void AppForeground(bool foreground) {
  if (foreground) {
    HWND target = 0;
    {
      kxplat::PlainLock g(S().lock);
      Server &s = S();
      if (s.appForeground) return;
      Window *last = WindowLocked(s.lastActive);
      if (last && (last->style & WS_VISIBLE) && !last->destroying) {
        target = s.lastActive;
      } else {
        for (HWND h : s.topLevels)
          if (Window *w = WindowLocked(h); w && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED)) {
            target = h;
            break;
          }
      }
    }
    // ActivateWindow sets the foreground flag only along with an active window, so without a
    // target the flag and its message are handled here.
    if (target) {
      ActivateWindow(target, WA_ACTIVE, true);
    } else {
      {
        kxplat::PlainLock g(S().lock);
        S().appForeground = true;
      }
      SendActivateApp(true);
    }
    return;
  }
  HWND old;
  {
    kxplat::PlainLock g(S().lock);
    Server &s = S();
    if (!s.appForeground) return;
    old = s.active;
    // Remembered so that coming back to the foreground can return to this window.
    s.lastActive = old;
  }
  if (old && IsWindow(old)) {
    SendMessageA(old, WM_NCACTIVATE, FALSE, 0);
    SendMessageA(old, WM_ACTIVATE, MakeWParam(WA_INACTIVE, Minimized(old) ? 1 : 0), 0);
  }
  {
    kxplat::PlainLock g(S().lock);
    S().active = 0;
    S().appForeground = false;
    ScreenChangedLocked();
  }
  SendActivateApp(false);
  if (GetFocus()) SetFocus(0);
  if (GetCapture()) ReleaseCapture();
}

// Passes activation on from a window that goes away: to its owner if that can take it, otherwise
// to the first usable top-level window, otherwise to none.
void HandOnActivation(HWND leaving) {
  HWND next = 0;
  {
    kxplat::PlainLock g(S().lock);
    Server &s = S();
    if (s.lastActive == leaving) s.lastActive = 0;
    if (s.active != leaving) return;
    // Not a window that the leaving one owns: those go with it.
    auto ownedByLeaving = [&](Window *w) {
      // Walks up the owner chain: if A is leaving, a window owned by B is ruled out when B is
      // owned by A.
      for (Window *o = w; o && o->owner; o = WindowLocked(o->owner))
        if (o->owner == leaving) return true;
      return false;
    };
    auto usable = [&](HWND h) {
      Window *w = WindowLocked(h);
      return w && h != leaving && !w->destroying && !ownedByLeaving(w) && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED) &&
             !w->minimized;
    };
    Window *w = WindowLocked(leaving);
    if (w && usable(w->owner)) {
      next = w->owner;
    } else {
      for (HWND h : s.topLevels)
        if (usable(h)) {
          next = h;
          break;
        }
    }
  }
  ActivateWindow(next, WA_ACTIVE, false);
}

// The focus goes to the parent of a child window, and to none for a top-level one.
void DropFocusAndCaptureInside(HWND hwnd) {
  HWND focus = GetFocus();
  if (focus && (focus == hwnd || IsChild(hwnd, focus))) {
    HWND parent = 0;
    {
      kxplat::PlainLock g(S().lock);
      Window *w = WindowLocked(hwnd);
      if (w && !IsTopLevel(*w)) parent = w->parent;
    }
    SetFocus(parent);
  }
  HWND capture = GetCapture();
  if (capture && (capture == hwnd || IsChild(hwnd, capture))) ReleaseCapture();
}

}  // namespace win

using namespace win;

HWND SetActiveWindow(HWND hwnd) {
  HWND old = GetActiveWindow();
  if (hwnd && !IsWindow(hwnd)) return 0;
  ActivateWindow(hwnd, WA_ACTIVE, true);
  return old;
}

HWND GetActiveWindow() {
  kxplat::PlainLock g(S().lock);
  return S().active;
}

BOOL SetForegroundWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  ActivateWindow(hwnd, WA_ACTIVE, true);
  return TRUE;
}

HWND GetForegroundWindow() {
  kxplat::PlainLock g(S().lock);
  return S().appForeground ? S().active : 0;
}

HWND SetFocus(HWND hwnd) {
  if (hwnd && !IsWindow(hwnd)) return 0;
  if (hwnd) {
    HWND top = GetAncestor(hwnd, GA_ROOT);
    if (top != GetActiveWindow()) ActivateWindow(top, WA_ACTIVE, false);
  }
  HWND old;
  {
    kxplat::PlainLock g(S().lock);
    // Read after the activation, whose handlers may have moved the focus already.
    old = S().focus;
    if (old == hwnd) return old;
  }
  if (old && IsWindow(old)) SendMessageA(old, WM_KILLFOCUS, hwnd, 0);
  {
    kxplat::PlainLock g(S().lock);
    S().focus = WindowLocked(hwnd) ? hwnd : 0;
  }
  if (hwnd && IsWindow(hwnd)) SendMessageA(hwnd, WM_SETFOCUS, old, 0);
  return old;
}

HWND GetFocus() {
  kxplat::PlainLock g(S().lock);
  return S().focus;
}

HWND SetCapture(HWND hwnd) {
  HWND old;
  {
    kxplat::PlainLock g(S().lock);
    if (!WindowLocked(hwnd)) return 0;
    old = S().capture;
    // Stored before the message, so that the old window's handler already sees the new capture.
    S().capture = hwnd;
  }
  if (old && old != hwnd) SendMessageA(old, WM_CAPTURECHANGED, 0, static_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  HWND old;
  {
    kxplat::PlainLock g(S().lock);
    old = S().capture;
    S().capture = 0;
  }
  if (old) SendMessageA(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  kxplat::PlainLock g(S().lock);
  return S().capture;
}

}  // namespace kxplat

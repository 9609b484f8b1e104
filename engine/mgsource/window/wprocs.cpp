// The three window procedures: the frame window's, the document windows'
// ("KXDChild") and the menu windows' ("KXMenuWnd").
#include "devpump.h"
#include "loopstate.h"
#include "mgdebug.h"
#include "mgoccur.h"
#include "windrec.h"
#include "winneighbours.h"
#include "winput.h"
#include "wport.h"

using namespace kxplat;
using kx::gWM;

namespace {

void SendToApp(int32 kind) {
  WEvent e{};
  e.kind = kind;
  e.window = gAppWind;
  WSendEvent(&e);
}

// The limits are the content's; the system asks for the whole window's, so
// the frame is added.
void SizeLimits(Wind w, MINMAXINFO *mmi) {
  // Without a window the limits are 1 and 30000 with no frame added.
  if (!mmi) return;
  const Point mn = w ? (**w).minSize : Point{1, 1};
  const Point mx = w ? (**w).maxSize : Point{30000, 30000};
  LONG dx = 0, dy = 0;
  if (w && (**w).sysWindow) {
    RECT frame, client;
    GetWindowRect((**w).sysWindow, &frame);
    GetClientRect((**w).sysWindow, &client);
    // A client rectangle starts at 0, 0, so its right and bottom are its size. A window 416 wide
    // with a client width of 400 gives dx = 16, and a minimum content width of 200 becomes a
    // tracking width of 216.
    dx = (frame.right - frame.left) - client.right;
    dy = (frame.bottom - frame.top) - client.bottom;
  }
  mmi->ptMinTrackSize = POINT{mn.h + dx, mn.v + dy};
  mmi->ptMaxTrackSize = POINT{mx.h + dx, mx.v + dy};
}

// What another program put on the clipboard: text or a picture.
void NoteClipboard() {
  // Text is tested first, so a clipboard offering both text and a picture is noted as 1.
  if (IsClipboardFormatAvailable(CF_TEXT) || IsClipboardFormatAvailable(CF_OEMTEXT))
    gWM.externalClipboard = 1;
  else if (IsClipboardFormatAvailable(CF_BITMAP) || IsClipboardFormatAvailable(CF_ENHMETAFILE))
    gWM.externalClipboard = 2;
  else
    gWM.externalClipboard = 0;
  gWM.clipboardChanged = true;
}

// Every visible engine window that is not a pseudo-window.
void InvalidateEngineWindows() {
  for (Wind w = WWindowListHead(); w; w = (**w).next)
    if ((**w).visible && !WIsPseudo(w) && (**w).sysWindow) InvalidateRect((**w).sysWindow, nullptr, FALSE);
}

}  // namespace

// The frame window: owner of every message box, target of the private
// messages, and the window the system asks whether the session may end.
LRESULT KXFrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto &hooks = WinNeighbourHooks();
  switch (message) {
    case WM_DESTROY:
      // Takes this window out of the clipboard viewer chain and links its neighbours; without this
      // the viewers behind it would be cut off.
      ChangeClipboardChain(hwnd, gNextClipboardViewer);
      return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_CHANGECBCHAIN:
      // wParam is the viewer that leaves and lParam the one after it. If our direct successor
      // leaves, its follower takes its place; otherwise the message travels on down the chain.
      if (static_cast<HWND>(wParam) == gNextClipboardViewer) gNextClipboardViewer = static_cast<HWND>(lParam);
      else if (gNextClipboardViewer) SendMessageA(gNextClipboardViewer, message, wParam, lParam);
      return 0;
    case WM_DRAWCLIPBOARD:
      // The formats are examined here when no main loop runs or the application is inactive. In
      // other cases the change is just flagged, and WM_ACTIVATEAPP examines the clipboard at the
      // next activation.
      if (WLoopDepth() == 0 || gAppInactive) NoteClipboard();
      else gWM.clipboardChanged = true;
      // Each viewer must pass the message on, or those behind it never hear of the change.
      if (gNextClipboardViewer) SendMessageA(gNextClipboardViewer, message, wParam, lParam);
      if (!gWM.suppressClipboardEvent) SendToApp(weClipboardChanged);
      return 0;
    case WM_CLOSE:
    case WM_QUERYENDSESSION:
      // WM_CLOSE does not reach DefWindowProcA, which would destroy the frame window; the
      // application decides through the event. For the end of a session the answer is read after
      // the event has been sent, and is TRUE if the application is then quitting.
      SendToApp(weQuitRequest);
      return message == WM_CLOSE ? 0 : (WQuitting() ? TRUE : FALSE);
    case WM_ACTIVATE:
      // Posted instead of called, so that WReactivate runs from a later message, after the system
      // has finished this activation.
      PostMessageA(hwnd, kMsgReactivate, 0, 0);
      return 0;
    case WM_ACTIVATEAPP: {
      // Set before the events are sent, so that their handlers already see the new state.
      gAppInactive = wParam ? 0 : 1;
      // The keyboard focus is given up before the application hears of its deactivation.
      if (!wParam) WSetFocus(nullptr);
      SendToApp(wParam ? weAppActivated : weAppDeactivated);
      if (!wParam && hooks.appAutomationDeactivated) hooks.appAutomationDeactivated();
      WShowFloaters(gAppInactive, gWM.modalTop != nullptr);
      if (wParam) {
        gWM.paletteChanged = false;
        // Catches up on clipboard changes that were flagged earlier, and tells the application
        // about them after weAppActivated.
        if (gWM.clipboardChanged) {
          NoteClipboard();
          SendToApp(weClipboardChanged);
        }
      }
      return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    case WM_GETMINMAXINFO:
      SizeLimits(nullptr, reinterpret_cast<MINMAXINFO *>(lParam));
      return 0;
    case WM_WINDOWPOSCHANGING: {
      // The frame window never moves, changes size or changes its place.
      auto *wp = reinterpret_cast<WINDOWPOS *>(lParam);
      wp->flags |= SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;
      return 0;
    }
    case WM_QUERYNEWPALETTE:
      return WRealizePalette(0);
    case WM_PALETTECHANGED:
      // wParam names the window that realised its palette. Answering our own change would realise
      // it again and could go on without end.
      if (static_cast<HWND>(wParam) == hwnd) return 0;
      if (!WinNeighbourHooks().realizePalette) {
        DBPrintf("KXFrameProc: WM_PALETTECHANGED but no gDefaultWinPalette !!");
        return 0;
      }
      // Colours already on the screen were drawn with the old mapping, so the windows are
      // repainted in full.
      InvalidateEngineWindows();
      if (WRealizePalette(0) > 0) gWM.paletteChanged = true;
      return 0;
    case kMsgSocket:
      if (hooks.socketMessage) hooks.socketMessage(wParam, lParam);
      return 0;
    case kMsgDriver:
      if (hooks.prodDriver) hooks.prodDriver(static_cast<int32>(lParam));
      return 0;
    case kMsgCommNotify:
      // A communication port names its device by the id its driver gave it.
      if (hooks.prodDriver && hooks.devFindById)
        hooks.prodDriver(hooks.devFindById(static_cast<int16>(wParam)));
      return 0;
    case kMsgOccur:
      OccFireIfValid(static_cast<Occurrence>(lParam));
      return 0;
    case kMsgPump:
      kx::PumpTickTaken();
      WPumpTurn();
      return 0;
    case kMsgReactivate:
      WReactivate();
      return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

namespace {

LRESULT MouseActivate(Wind w, HWND hwnd, LPARAM lParam) {
  // A floating window gets the click without becoming the active window.
  if ((**w).style & kWFloating) return MA_NOACTIVATE;
  if (Wind modal = gWM.modalTop) {
    // A click that comes while the application is inactive is used up in bringing the modal window
    // forward, even if it landed on the modal window itself.
    if (gAppInactive) {
      WBringToFront(modal);
      WSetFocus(w);
      return MA_NOACTIVATEANDEAT;
    }
    // While the application is active, a modal window accepts clicks on itself, and clicks on the
    // other non-floating windows are swallowed.
    return (modal == w) ? MA_ACTIVATE : MA_NOACTIVATEANDEAT;
  }
  (void)hwnd;
  const int32 hit = static_cast<int16>(lParam & 0xFFFF);
  // The setting concerns the content area alone. A click on the title bar or border passes through
  // to MA_ACTIVATE below, so a drag can start with the same click.
  if (hit == HTCLIENT) return gWM.activatingClicksPass ? MA_ACTIVATE : MA_ACTIVATEANDEAT;
  return MA_ACTIVATE;
}

// A window that is neither floating nor modal stays behind the top modal
// window: the modal window takes the place the system gives it.
void KeepBehindModal(Wind w, WINDOWPOS *wp) {
  // With SWP_NOZORDER the system ignores hwndInsertAfter, so there is no order to correct.
  if (!wp || (wp->flags & SWP_NOZORDER)) return;
  if ((**w).style & (kWFloating | kWModal)) return;
  Wind modal = gWM.modalTop;
  if (!modal || modal == w || !(**modal).sysWindow) return;
  const HWND m = (**modal).sysWindow;
  // If the window is to go behind X, the modal window is first put behind X and then this window
  // behind the modal one, giving X, modal, window. When the requested place is already behind the
  // modal window, nothing needs moving. The nested WM_WINDOWPOSCHANGING for the modal window ends
  // at the style test above.
  if (wp->hwndInsertAfter != m)
    SetWindowPos(m, wp->hwndInsertAfter, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  wp->hwndInsertAfter = m;
}

LRESULT SystemCommand(Wind w, HWND hwnd, WPARAM wParam, LPARAM lParam) {
  // The system uses the low four bits of the command for itself, so they are masked off: 0xF012 is
  // then recognised as SC_MOVE, 0xF010.
  switch (wParam & 0xFFF0) {
    case SC_CLOSE:
      // The command ends here in either case, so DefWindowProcA does not turn it into WM_CLOSE. A
      // window without kWCloseable ignores it.
      if ((**w).style & kWCloseable) WSendClose(w);
      return 0;
    case SC_KEYMENU:
      if (static_cast<char>(lParam) == ' ') {
        // Alt+Space opens the system menu, whose own message loop runs inside DefWindowProcA; the
        // pump is switched on before control goes there.
        WSetPump(true);
        return DefWindowProcA(hwnd, WM_SYSCOMMAND, wParam, lParam);
      }
      {
        LRESULT r = 0;
        // Other menu keys are input for the engine. If WInputMessage does not take the message,
        // the answer stays 0.
        WInputMessage(w, hwnd, WM_SYSCOMMAND, wParam, lParam, &r);
        return r;
      }
  }
  return DefWindowProcA(hwnd, WM_SYSCOMMAND, wParam, lParam);
}

}  // namespace

// The order of the steps matters. Size limits come first because the system asks for them while a
// window is still being created, when it may have no record yet. Next come the alert's rules, then
// windows without a usable record, then size changes, then minimised windows, and last the
// ordinary messages, with input at the end.
LRESULT KXDocWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Wind w = WOfSystemWindow(hwnd);
  // 1.
  if (message == WM_GETMINMAXINFO) {
    SizeLimits(w, reinterpret_cast<MINMAXINFO *>(lParam));
    return 0;
  }
  // 2. The alert's box takes every activation; it is not a window here, so
  // the clicks are eaten and the activations dropped.
  if (gWM.alertUp) {
    if (message == WM_MOUSEACTIVATE) return MA_NOACTIVATEANDEAT;
    if (message == WM_ACTIVATE) return 0;
  }
  // 3.
  if (!w || (**w).destroyed || gWM.alertReentry) return DefWindowProcA(hwnd, message, wParam, lParam);
  // 4.
  if (message == WM_SIZE) {
    // Size changes are handled before the test for a minimised window, because the message that
    // reports minimising arrives when IsIconic is already true.
    if (wParam == SIZE_MINIMIZED) {
      WSetActive(w, false);
      (**w).visible = 0;
    } else {
      // Restoring from the icon can make the window active in the system while its record still
      // says inactive, so the two are brought into line here.
      if (GetActiveWindow() == hwnd && !(**w).active) WSetActive(w, true);
      (**w).visible = IsWindowVisible(hwnd) ? 1 : 0;
      // The left button still being down means the user may still be dragging the border, so the
      // size is passed on as provisional; with the button up it is final.
      const int32 final = (GetAsyncKeyState(VK_LBUTTON) & 0x8000) ? 0 : 1;
      WNoteSize(w, static_cast<int16>(lParam & 0xFFFF), static_cast<int16>(lParam >> 16), final);
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }
  // 5.
  if (IsIconic(hwnd)) {
    switch (message) {
      case WM_ACTIVATE:
        // A minimised window must not hold the activation while another window is modal, so the
        // frame window is asked to sort it out afterwards.
        if (gWM.modalTop && gWM.modalTop != w) PostMessageA(gFrameWindow, kMsgReactivate, 0, 0);
        return 0;
      case WM_PAINT: {
        // The icon of a minimised window is the system's to draw here.
        PAINTSTRUCT ps;
        // The empty pair validates the update region; without it the system would keep sending
        // WM_PAINT.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
      }
      case WM_ERASEBKGND:
        return 1;
      case WM_QUERYOPEN:
        // Remembered for WPaint, which sends weOpenedFromIcon after the window's first complete
        // paint. TRUE allows the system to open it.
        gWM.openFromIcon = w;
        return TRUE;
      case WM_SYSCOMMAND:
        return SystemCommand(w, hwnd, wParam, lParam);
      case WM_ENTERMENULOOP:
        WSetPump(true);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }
  // 6.
  LRESULT result = 0;
  switch (message) {
    case WM_MOVE:
      // The position is signed: a low word of 0xFFF6 is -10, as on a monitor to the left of the
      // main one.
      WNoteMove(w, static_cast<int16>(lParam & 0xFFFF), static_cast<int16>(lParam >> 16));
      return 0;
    case WM_ACTIVATE: {
      // The high word tells whether the window is minimised, so it is masked off before the
      // comparison.
      const bool activate = (wParam & 0xFFFF) != WA_INACTIVE;
      const HWND other = static_cast<HWND>(lParam);
      // Tracking ends only if a visible window takes over; losing the activation with no such
      // window named leaves it running.
      if (!activate && WTracking() && other && IsWindowVisible(other)) WCancelTrack();
      if (WActivateFromSystem(w, activate)) return DefWindowProcA(hwnd, message, wParam, lParam);
      return 0;
    }
    case WM_PAINT:
      WPaint(w);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the weWindDraw event paints the whole area
    case WM_SYSCOLORCHANGE:
      DBPrintf("WM_SYSCOLORCHANGE message received");
      if (WRecalcColorDepth(w)) {
        DBPrintf("\tWRecalcColorDepth returned color depth change");
        if (auto f = WinNeighbourHooks().colorDepthChanged) f();
      }
      // The system sends this message to top-level windows alone, so the direct children get it
      // from here.
      for (HWND child = GetWindow(hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        SendMessageA(child, message, wParam, lParam);
      return 0;
    case WM_SETCURSOR:
      // An inactive window asks for cursor -1 in place of its own. Outside the content area the
      // choice is left to DefWindowProcA.
      if (static_cast<int16>(lParam & 0xFFFF) == HTCLIENT) WSetCursor((**w).active ? (**w).cursorId : -1);
      return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_MOUSEACTIVATE:
      return MouseActivate(w, hwnd, lParam);
    case WM_WINDOWPOSCHANGING:
      KeepBehindModal(w, reinterpret_cast<WINDOWPOS *>(lParam));
      return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_NCHITTEST:
      WClearCurrentCursor();
      return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_NCACTIVATE:
      WClearCurrentCursor();
      // A floating window should not look like the active one, so its activation is followed by a
      // posted reactivation.
      if (wParam && ((**w).style & kWFloating)) PostMessageA(gFrameWindow, kMsgReactivate, 0, 0);
      return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_SYSCOMMAND:
      return SystemCommand(w, hwnd, wParam, lParam);
    case WM_ENTERMENULOOP:
      WSetPump(true);
      return 0;
    case WM_QUERYNEWPALETTE:
      return 1;
  }
  // Input is tried last, so the cases above take precedence; what it does not recognise goes to
  // the system's default.
  if (WInputMessage(w, hwnd, message, wParam, lParam, &result)) return result;
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT KXMenuWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Wind w = WOfSystemWindow(hwnd);
  switch (message) {
    case WM_PAINT:
      // Without a usable record the paint falls through to DefWindowProcA, which validates the
      // area.
      if (w && !(**w).destroyed) {
        WPaint(w);
        return 0;
      }
      break;
    case WM_ERASEBKGND:
      return 1;
    case WM_GETMINMAXINFO:
      SizeLimits(w, reinterpret_cast<MINMAXINFO *>(lParam));
      return 0;
    case WM_WINDOWPOSCHANGING:
      // Showing or moving a menu window must not take the activation from the window it serves;
      // the clicks below follow the same rule and still reach the menu.
      if (auto *wp = reinterpret_cast<WINDOWPOS *>(lParam)) wp->flags |= SWP_NOACTIVATE;
      return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

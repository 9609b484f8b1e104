// The window manager: window records and their system windows, creation and
// destruction, styles, showing and hiding with the rules for floating and
// modal windows, activation, and the window list.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "loopstate.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgrect.h"
#include "windrec.h"
#include "winmain.h"
#include "winneighbours.h"
#include "winput.h"
#include "wport.h"
#include "wtimer.h"

using namespace kxplat;

Wind gAppWind = nullptr;
Wind gWindowManager = nullptr;
Wind gRootWindow = nullptr;
HWND gFrameWindow = 0;
HWND gNextClipboardViewer = 0;
// While this is nonzero, WShow shows windows without activating them and WShowFloaters hides the
// visible floaters.
Bool32 gAppInactive = 0;

namespace kx {
// The list and the modal stack are both chains of handles threaded through the records, by next
// and by nextModal, and null ends each chain. A record can therefore be on each chain only once.
WindowManagerState gWM;
}  // namespace kx

using kx::gWM;

namespace {

// Walks the links rather than the records, so removing the head needs no special case. A window
// that is not in the list, such as a printer page, leaves the list as it is.
void Unlink(Wind w) {
  for (Wind *p = &gWM.list; *p; p = &(**p)->next) {
    if (*p == w) {
      *p = (**w).next;
      (**w).next = nullptr;
      return;
    }
  }
}

// The window must not be on the stack already: pushing the top one again would make its nextModal
// point to itself, and PopModal's walk over the stack would no longer end.
void PushModal(Wind w) {
  (**w).nextModal = gWM.modalTop;
  gWM.modalTop = w;
}

// Removes the window wherever it stands in the stack, because a modal window can be hidden or
// destroyed while another lies above it. WHide and WDestroy call this for all kinds of window, so
// one that was never pushed is simply not found.
void PopModal(Wind w) {
  for (Wind *p = &gWM.modalTop; *p; p = &(**p)->nextModal) {
    if (*p == w) {
      *p = (**w).nextModal;
      (**w).nextModal = nullptr;
      return;
    }
  }
}

bool Floating(Wind w) { return ((**w).style & kWFloating) != 0; }
bool Modal(Wind w) { return ((**w).style & kWModal) != 0; }
bool PrinterPage(int32 style) { return style == kWPrinterPage; }

// A window where one is required: a null one is reported and the
// application window stands in.
Wind Required(Wind window) {
  if (!window) {
    DBMgErr(__FILE__, __LINE__, mgBadWindErr, "a window is required");
    return gAppWind;
  }
  return WResolve(window);
}

void Deliver(Wind w, int32 kind, int32 word0 = 0) {
  WEvent e{};
  e.kind = kind;
  e.window = w;
  e.data[0] = word0;
  WSendEvent(&e);
}

std::string CString(ConstPStr p) { return p ? std::string(reinterpret_cast<const char *>(p + 1), p[0]) : std::string(); }

// The system menu keeps only the items the style allows.
void TrimSystemMenu(HWND hwnd, DWORD sysStyle, int32 style) {
  // Size goes together with Maximize because WStyleToSystem grants the thick frame and the
  // maximize box together. With neither box, all four items go; with only the maximize box, just
  // Minimize goes.
  if (!(sysStyle & WS_SYSMENU)) return;
  HMENU menu = GetSystemMenu(hwnd, FALSE);
  if (!menu) return;
  if (!(sysStyle & WS_MAXIMIZEBOX)) {
    DeleteMenu(menu, SC_MAXIMIZE, MF_BYCOMMAND);
    DeleteMenu(menu, SC_SIZE, MF_BYCOMMAND);
    if (!(sysStyle & WS_MINIMIZEBOX)) {
      DeleteMenu(menu, SC_RESTORE, MF_BYCOMMAND);
      DeleteMenu(menu, SC_MINIMIZE, MF_BYCOMMAND);
    }
  } else if (!(sysStyle & WS_MINIMIZEBOX)) {
    DeleteMenu(menu, SC_MINIMIZE, MF_BYCOMMAND);
  }
  // Close is greyed, not deleted, so that WSetCloseable can enable the same item again later.
  if (!(style & kWCloseable)) EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
}

// The system window of a record: class and styles from the style word, the
// frame grown around the content bounds, owned by the frame window, placed
// behind a modal window that is up, the record in its window data.
HWND MakeSystemWindow(Wind w, const std::string &title) {
  WindRec &r = **w;
  DWORD sysStyle, exStyle;
  const char *cls;
  WStyleToSystem(r.style, &sysStyle, &exStyle, &cls);
  RECT frame = ToSys(r.bounds);
  // The bounds describe the content on the screen, but CreateWindowExA wants the outer frame, so
  // the rectangle is grown by the borders and caption these styles will have.
  AdjustWindowRectEx(&frame, sysStyle, FALSE, exStyle);
  const HWND hwnd = CreateWindowExA(exStyle, cls, title.c_str(), sysStyle, frame.left, frame.top,
                                    frame.right - frame.left, frame.bottom - frame.top, gFrameWindow, 0, gInstance,
                                    nullptr);
  if (!hwnd) return 0;
  // The handle is stored as a 32-bit value, which WOfSystemWindow reads back. Messages sent during
  // CreateWindowExA arrive before this line, so no record can be found for them yet.
  SetWindowLongA(hwnd, 0, static_cast<LONG>(reinterpret_cast<std::intptr_t>(w)));
  Wind modal = gWM.modalTop;
  // An ordinary window made while a modal one is up is inserted directly behind it. Floating and
  // modal windows are exempt, and so is the case where the modal window on top is itself a
  // floating one.
  if (modal && !Floating(w) && !Modal(w) && !Floating(modal) && (**modal).sysWindow)
    SetWindowPos(hwnd, (**modal).sysWindow, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  else if (exStyle & WS_EX_TOPMOST)
    SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  TrimSystemMenu(hwnd, sysStyle, r.style);
  return hwnd;
}

// Bits per pixel times planes, so a display with 1 bit on each of 4 planes counts as depth 4, just
// as 32 bits on one plane count as 32.
int32 ScreenDepth(HWND hwnd) {
  const HDC dc = GetDC(hwnd);
  const int32 depth = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
  ReleaseDC(hwnd, dc);
  return depth;
}

// Floating windows hidden for the application's or a modal window's sake
// come back when they may.
void HideFloater(Wind w) {
  // WHide leaves pendingShow alone, so the mark set after it is what lets WShowFloaters tell this
  // window from one the program hid itself.
  WHide(w);
  (**w).pendingShow = 1;
}
void ShowFloater(Wind w) {
  (**w).pendingShow = 0;
  WShow(w);
}

}  // namespace

Wind WWindowListHead() { return gWM.list; }

WinNeighbours &WinNeighbourHooks() {
  static WinNeighbours hooks;
  return hooks;
}

// Turns the two placeholder values into real windows and passes anything else through, null
// included. Either placeholder can also yield null, so the result has to be tested before it is
// dereferenced.
Wind WResolve(Wind window) {
  if (window == kAppWind) return gAppWind;
  if (window == kPortWind) return WPortWindow();
  return window;
}

Wind WOfSystemWindow(HWND hwnd) {
  // The frame window is ruled out before its window data is read, since what MakeSystemWindow
  // stores there applies only to windows made from records.
  if (!hwnd || hwnd == gFrameWindow) return nullptr;
  return reinterpret_cast<Wind>(static_cast<std::intptr_t>(GetWindowLongA(hwnd, 0)));
}

bool WIsPseudo(Wind w) { return w && ((**w).style & (kWEventHandler | kWRoot)) != 0; }

// --- Regions ---------------------------------------------------------------------------

UHandle WRgnNew(const Rect *r) {
  // A region here is a handle to a single Rect, so it can describe only a rectangle. Without a
  // rectangle to copy, the contents stay as allocated.
  UHandle h = AZNewHClr(sizeof(Rect));
  if (h && r) std::memcpy(*h, r, sizeof(Rect));
  return h;
}
void WRgnSet(UHandle rgn, const Rect *r) {
  if (rgn) std::memcpy(*rgn, r, sizeof(Rect));
}
Rect WRgnRect(UHandle rgn) {
  Rect r{};
  if (rgn) std::memcpy(&r, *rgn, sizeof r);
  return r;
}
void WRgnDispose(UHandle rgn) {
  if (rgn) AZDisposeHandle(rgn);
}

// The clip is the content rectangle, narrowed by clipRect when one is set. It has to be rebuilt
// after every change to portRect, as WCreate, WSetStyle, WSize and WNoteSize do, or drawing would
// be clipped to the old size.
void WRebuildClipRgn(Wind w) {
  WindRec &r = **w;
  Rect clip = r.portRect;
  if (r.clipRectSet) DSectRect(&clip, &r.clipRect, &clip);
  if (!r.clipRgn) r.clipRgn = WRgnNew(&clip);
  else WRgnSet(r.clipRgn, &clip);
}

// --- Styles -------------------------------------------------------------------------------

void WStyleToSystem(int32 style, DWORD *sysStyle, DWORD *exStyle, const char **className) {
  // The document frame gives a caption and system menu; without it the window is a popup, with a
  // thin border if asked for. Later bits add to that base. For example, document frame plus
  // resizable gives caption, system menu, thick frame and maximize box. Any of the three outputs
  // may be null.
  DWORD s = 0, ex = 0;
  const char *cls = "KXDChild";
  if (style & kWEventHandler) {
    s = WS_SYSMENU | WS_MINIMIZEBOX;
  } else {
    if (style & kWDocFrame) {
      s = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
      ex = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;
    } else {
      s = WS_POPUP | WS_CLIPCHILDREN | ((style & kWBordered) ? WS_BORDER : 0);
    }
    if (style & kWResizable) s |= WS_THICKFRAME | WS_MAXIMIZEBOX;
    if (style & kWMinimisable) {
      s |= WS_MINIMIZEBOX;
      if (gWM.useTaskBar) ex |= WS_EX_APPWINDOW;
    }
    // Floating is tested before modal, so a window with both gets the menu class and stays
    // topmost, without a dialog frame.
    if (style & kWFloating) {
      ex |= WS_EX_TOPMOST;
      if (style & kWModal) cls = "KXMenuWnd";
    } else if (style & kWModal) {
      ex |= WS_EX_DLGMODALFRAME;
      s |= DS_MODALFRAME;
      // This has to come after the minimisable test above, which may just have set the bit being
      // cleared.
      if (style & kWResizable) s &= ~WS_MINIMIZEBOX;
    }
  }
  if (sysStyle) *sysStyle = s;
  if (exStyle) *exStyle = ex;
  if (className) *className = cls;
}

// --- Creation and destruction ---------------------------------------------------------------

Wind WCreate(int32 style, ConstPStr title, WEventProc proc, const Rect *bounds, int32, Bool32 show, int32 refCon) {
  Wind w = reinterpret_cast<Wind>(AZNewHClr(sizeof(WindRec)));
  if (!w) return nullptr;
  {
    WindRec &r = **w;
    // The record starts out cleared, so only the fields whose initial value is not zero, or comes
    // from the caller, are set here.
    r.style = style;
    r.eventProc = proc;
    r.refCon = refCon;
    r.cursorId = -1;
    r.minSize = Point{1, 1};
    r.maxSize = Point{30000, 30000};
  }
  if (!PrinterPage(style)) {
    (**w).next = gWM.list;
    gWM.list = w;
  }
  // An event-handler window ends here: it is in the list and can receive events, but it has no
  // system window, bounds or regions, and no weWindCreate is delivered for it.
  if (style & kWEventHandler) {
    WMonitorChanged();
    return w;
  }
  // Missing or empty bounds become a 5 by 5 window. The content rectangle starts at 0,0: bounds of
  // top 100, left 50, bottom 400, right 250 give a portRect of 300 high and 200 wide, with v 100
  // and h 50.
  Rect b = bounds ? *bounds : Rect{};
  if (DEmptyRect(&b)) b = Rect{0, 0, 5, 5};
  (**w).bounds = b;
  (**w).portRect = Rect{0, 0, static_cast<int16>(b.bottom - b.top), static_cast<int16>(b.right - b.left)};
  (**w).v = b.top;
  (**w).h = b.left;
  const Rect none{};
  UHandle idle = WRgnNew(&none);
  (**w).idleRgn = idle;
  if (!PrinterPage(style)) {
    // Without a system window the window still exists; it draws to nothing.
    const HWND hwnd = MakeSystemWindow(w, CString(title));
    (**w).sysWindow = hwnd;
    if (hwnd) {
      RECT client;
      // The system may grant another size than the one requested, for instance a minimum width for
      // a captioned window, so the content rectangle follows the real client area.
      GetClientRect(hwnd, &client);
      (**w).portRect.bottom = static_cast<int16>((**w).portRect.top + client.bottom);
      (**w).portRect.right = static_cast<int16>((**w).portRect.left + client.right);
    }
  }
  Deliver(w, weWindCreate);
  if ((**w).sysWindow) (**w).depth = static_cast<int16>(ScreenDepth((**w).sysWindow));
  WRebuildClipRgn(w);
  if (show && !PrinterPage(style)) {
    const bool floating = (style & kWFloating) != 0;
    const bool modalCapable = (style & (kWModal | kWModalCapable)) != 0;
    // A floater with no document window to float over, or one that may not stand beside the modal
    // window, is only marked as pending. WShowFloaters shows it once a non-floating window is
    // shown or hidden and the rules allow it.
    if (floating && !(style & kWModal) && !WActiveDocWind())
      (**w).pendingShow = 1;
    else if (floating && gWM.modalTop && !modalCapable)
      (**w).pendingShow = 1;
    else
      WShow(w);
  }
  WMonitorChanged();
  return w;
}

// Destruction has two stages. This one hides the window, takes it off the list and the modal stack
// and posts weFinishDestroy; WManagerEventProc frees the record later, so code still holding the
// handle in the current event finds a record marked destroyed. A second call returns at once
// because of that mark.
void WDestroy(Wind window) {
  Wind w = WResolve(window);
  if (!w || (**w).destroyed) return;
  WCloseLazyPort();
  // Hiding comes first, while the event procedure is still set and the window still on the modal
  // stack, so the normal weWindHide is delivered and the floaters are adjusted.
  if ((**w).visible && !WIsPseudo(w) && !PrinterPage((**w).style)) WHide(w);
  else if ((**w).sysWindow) ShowWindow((**w).sysWindow, SW_HIDE);
  (**w).visible = 0;
  (**w).pendingShow = 0;
  WEvent e{};
  e.kind = weFinishDestroy;
  // Addressed to the window manager, because the dying window's own event procedure is cleared
  // below. The record travels as a 32-bit value in the first data word.
  e.window = gWindowManager;
  e.data[0] = static_cast<int32>(reinterpret_cast<std::intptr_t>(w));
  (**w).destroyed = 1;
  (**w).eventProc = nullptr;
  PopModal(w);
  Unlink(w);
  if (gWM.openFromIcon == w) gWM.openFromIcon = nullptr;
  WPostEvent(&e, 0, 1);
  WMonitorChanged();
}

namespace {

void FinishDestroy(Wind w) {
  WindRec &r = **w;
  WRgnDispose(r.idleRgn);
  WRgnDispose(r.clipRgn);
  r.idleRgn = r.clipRgn = nullptr;
  if (r.sysWindow) {
    const HWND hwnd = r.sysWindow;
    // The field is cleared before DestroyWindow, so code reached through its messages does not use
    // a system window that is going away.
    r.sysWindow = 0;
    SetWindowLongA(hwnd, 0, 0);  // its last messages find no record
    DestroyWindow(hwnd);
  }
  WKillWindowTimers(w);
  WForgetFocus(w);
  std::memset(*w, 0, sizeof(WindRec));
  AZDisposeHandle(reinterpret_cast<UHandle>(w));
}

}  // namespace

int32 WManagerEventProc(WEvent *event, int32) {
  if (!event || event->kind != weFinishDestroy) return 0;
  Wind w = reinterpret_cast<Wind>(static_cast<std::intptr_t>(event->data[0]));
  if (!w) return 0;
  // Still drawn into, or with setups open (callers will restore through
  // it): finished later, once the port has moved on and the setups are
  // closed. The open setups are reported once.
  if (WPortWindow() == w || (**w).setupCount != 0) {
    // spare2 serves as the mark that the open setups have been reported; without it each reposted
    // event would report them again. Being the current port is not reported, only waited out.
    if (WPortWindow() != w && !(**w).spare2) {
      DBMgErr(__FILE__, __LINE__, mgWindBusyErr, "WFinishDestroy: the window still draws");
      (**w).spare2 = 1;
    }
    WPostEvent(event, 0, 1);
    return 0;
  }
  // Events still queued for the window are dropped before its record is freed, since they carry
  // the handle.
  WForgetWindowEvents(w);
  FinishDestroy(w);
  return 0;
}

// The system window is replaced by a new one, while the record, and so the handle the program
// holds, stays the same. If the new one cannot be made, the old style is put back and the old
// system window remains in use.
MgErr WSetStyle(Wind window, int32 style) {
  Wind w = Required(window);
  if (!w) return mgArgErr;
  WindRec &r = **w;
  if (r.style == style) return mgNoErr;
  // When only the closeable bit differs, greying or enabling the menu item is enough. The style is
  // stored first because WSetCloseable returns without touching it when there is no system window.
  if ((r.style ^ style) == kWCloseable) {
    r.style = style;
    WSetCloseable(w, (style & kWCloseable) != 0);
    return mgNoErr;
  }
  if (r.ownImage) {
    DBAssert(__FILE__, __LINE__, "WSetStyle: a window with its own image");
    return mgArgErr;
  }
  if (r.paintDC) {
    DBAssert(__FILE__, __LINE__, "WSetStyle: a paint is in progress");
    return mgArgErr;
  }
  const HWND old = r.sysWindow;
  if (!old || WIsPseudo(w)) {
    r.style = style;
    return mgNoErr;
  }
  char title[256];
  GetWindowTextA(old, title, sizeof title);
  const bool wasVisible = r.visible != 0;
  const int32 oldStyle = r.style;
  RECT client;
  // The client area's place on the screen is written into the bounds, from which MakeSystemWindow
  // computes the new frame, so the content stays where it was.
  GetClientRect(old, &client);
  POINT origin{0, 0};
  ClientToScreen(old, &origin);
  (**w).bounds = Rect{static_cast<int16>(origin.y), static_cast<int16>(origin.x),
                      static_cast<int16>(origin.y + client.bottom), static_cast<int16>(origin.x + client.right)};
  (**w).style = style;
  const HWND made = MakeSystemWindow(w, title);
  if (!made) {
    (**w).style = oldStyle;
    return iUnableToLoad;
  }
  const DWORD exOld = static_cast<DWORD>(GetWindowLongA(old, GWL_EXSTYLE));
  // The drop setting belongs to the system window, not to the style word, so it would be lost if
  // it were not carried over.
  if (exOld & WS_EX_ACCEPTFILES) DragAcceptFiles(made, TRUE);
  // The window is made to look hidden so that the WShow below runs in full instead of returning
  // early. It must also leave the modal stack, as WShow pushes it again if the new style is modal.
  if (wasVisible) {
    (**w).visible = 0;
    PopModal(w);
  }
  (**w).sysWindow = made;
  // The old system window is cut off from the record before it is destroyed, so its last messages
  // cannot be taken for news about the new one.
  SetWindowLongA(old, 0, 0);
  DestroyWindow(old);
  RECT now;
  GetClientRect(made, &now);
  (**w).portRect.bottom = static_cast<int16>((**w).portRect.top + now.bottom);
  (**w).portRect.right = static_cast<int16>((**w).portRect.left + now.right);
  WRebuildClipRgn(w);
  if (wasVisible) WShow(w);
  WMonitorChanged();
  return mgNoErr;
}

void WSetEventProc(Wind window, WEventProc proc) {
  if (Wind w = Required(window)) (**w).eventProc = proc;
}
WEventProc WGetEventProc(Wind window) {
  Wind w = WResolve(window);
  return w ? (**w).eventProc : nullptr;
}
void WSetFileDropProc(Wind window, WFileDropProcPtr proc) {
  Wind w = Required(window);
  if (!w) return;
  (**w).fileDropProc = proc;
  if ((**w).sysWindow) DragAcceptFiles((**w).sysWindow, proc ? TRUE : FALSE);
}
int32 WGetRefCon(Wind window) {
  Wind w = WResolve(window);
  return w ? (**w).refCon : 0;
}
void WSetRefCon(Wind window, int32 refCon) {
  if (Wind w = Required(window)) (**w).refCon = refCon;
}
int32 WGetStyle(Wind window) {
  Wind w = Required(window);
  return w ? (**w).style : 0;
}
Bool32 WIsDestroyed(Wind window) {
  Wind w = WResolve(window);
  // Null counts as destroyed.
  return !w || (**w).destroyed;
}
HWND WGetSystemWindow(Wind window) {
  Wind w = WResolve(window);
  return w ? (**w).sysWindow : 0;
}
Wind WGetFirstWindow(int32) { return gWM.list; }
// The window must be a real handle, as placeholders are not resolved here. WDestroy clears the
// link, so a loop that destroys windows has to fetch the next one first.
Wind WGetNextWindow(Wind window) { return window ? (**window).next : nullptr; }

void WSetTitle(Wind window, ConstPStr title) {
  Wind w = Required(window);
  if (w && (**w).sysWindow) SetWindowTextA((**w).sysWindow, CString(title).c_str());
  WMonitorChanged();
}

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
  // GetWindowTextA writes at most 255 characters and a terminator into this buffer, so the count
  // fits the length byte. The caller's buffer needs room for 256 bytes.
  char text[256];
  const int n = (**w).sysWindow ? GetWindowTextA((**w).sysWindow, text, sizeof text) : 0;
  out[0] = static_cast<uInt8>(n);
  std::memcpy(out + 1, text, std::size_t(n));
}

void WActivateApp() {
  if (gFrameWindow) SetForegroundWindow(gFrameWindow);
}

// --- Showing, hiding, activation -------------------------------------------------------------

Bool32 WShow(Wind window) {
  Wind w = Required(window);
  if (!w) return 0;
  if ((**w).style & kWEventHandler) {
    DBAssert(__FILE__, __LINE__, "WShow of an event-handler window");
    return 0;
  }
  // The result is the earlier state: 1 if the window was already visible, 0 if it has just been
  // shown or could not be.
  const bool was = (**w).visible != 0;
  if (was) return 1;
  // The floaters are settled before this window is pushed on the modal stack, so its own modality
  // is added to the test. The call cannot recurse further, since showing or hiding a floater skips
  // this step.
  if (!Floating(w)) WShowFloaters(gAppInactive, gWM.modalTop != nullptr || Modal(w));
  (**w).visible = 1;
  (**w).pendingShow = 0;
  Deliver(w, weWindShow);
  if (Modal(w)) PushModal(w);
  if (const HWND hwnd = (**w).sysWindow)
    ShowWindow(hwnd, (gAppInactive || Floating(w)) ? SW_SHOWNA : SW_SHOW);
  WMonitorChanged();
  return 0;
}

void WHide(Wind window) {
  Wind w = Required(window);
  if (!w) return;
  const HWND hwnd = (**w).sysWindow;
  // A minimised system window is hidden even when the record already says invisible.
  if (!(**w).visible && !(hwnd && IsIconic(hwnd))) return;
  (**w).visible = 0;
  Deliver(w, weWindHide);
  // Focus leaves a hidden window: from a floater it goes to the active document window, otherwise
  // to none.
  if (WGetFocus() == w) WSetFocus(Floating(w) ? WActiveDocWind() : nullptr);
  // The window must be off the stack before WShowFloaters is called below, or floaters would stay
  // hidden for a modal window that is gone.
  PopModal(w);
  // Activation moves to the frame window before the hide, so that the system does not choose
  // another window to activate, possibly one of another application.
  if (!Floating(w) && (**w).active && gFrameWindow && hwnd && GetActiveWindow() == hwnd)
    SetActiveWindow(gFrameWindow);
  if (hwnd) ShowWindow(hwnd, SW_HIDE);
  if (!Floating(w)) WShowFloaters(gAppInactive, gWM.modalTop != nullptr);
  WMonitorChanged();
}

// With the application inactive, each visible floater is hidden. With no modal window up, the
// pending ones return. With one up, floaters that are not modal-capable are hidden and pending
// modal-capable ones return. While an alert is up nothing changes.
void WShowFloaters(Bool32 inactive, Bool32 modalUp) {
  if (gWM.alertUp) return;
  // The list may change as windows are shown: collect first.
  std::vector<Wind> floaters;
  for (Wind w = gWM.list; w; w = (**w).next)
    if (Floating(w) && !(**w).destroyed && !WIsPseudo(w)) floaters.push_back(w);
  for (Wind w : floaters) {
    if (inactive) {
      if ((**w).visible) HideFloater(w);
    } else if (!modalUp) {
      if ((**w).pendingShow) ShowFloater(w);
    } else if (!((**w).style & kWModalCapable)) {
      if ((**w).visible) HideFloater(w);
    } else if ((**w).pendingShow) {
      ShowFloater(w);
    }
  }
}

void WBringToFront(Wind window) {
  Wind w = Required(window);
  if (!w || !(**w).sysWindow) return;
  const HWND hwnd = (**w).sysWindow;
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  // A document window is also activated by this call, while a floater is raised without taking
  // activation.
  SetWindowPos(hwnd, Floating(w) ? HWND_TOPMOST : HWND_TOP, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | (Floating(w) ? SWP_NOACTIVATE : 0));
  WShow(w);
}

void WSelect(Wind window, Bool32 activate) {
  Wind w = Required(window);
  if (!w) return;
  // With activate zero this is all that happens: the window loses its active state but keeps focus
  // and place in the stacking order.
  WSetActive(w, activate);
  if (activate) {
    WSetFocus(w);
    WBringToFront(w);
  }
}

void WSetActive(Wind window, Bool32 active) {
  Wind w = Required(window);
  if (!w) return;
  // Reduced to 0 or 1 so the comparison holds for any nonzero argument; the event goes out only on
  // a real change.
  const int32 flag = active ? 1 : 0;
  if ((**w).active == flag) return;
  (**w).active = flag;
  Deliver(w, flag ? weWindActivate : weWindDeactivate);
}

Wind WActiveDocWind() {
  // A non-floating modal window on top wins whatever its active flag says. A floating one is
  // passed over and the list is searched instead.
  if (gWM.modalTop && !Floating(gWM.modalTop)) return gWM.modalTop;
  for (Wind w = gWM.list; w; w = (**w).next)
    if ((**w).active && !Floating(w) && !(**w).destroyed) return w;
  return nullptr;
}

Bool32 WIsVisible(Wind window) {
  Wind w = Required(window);
  return w && (**w).visible;
}
Bool32 WIsActive(Wind window) {
  Wind w = Required(window);
  return w && (**w).active;
}
Bool32 WIsMinimised(Wind window) {
  Wind w = Required(window);
  return w && (**w).sysWindow && IsIconic((**w).sysWindow);
}

int32 WModalActive(Wind *top) {
  // An alert alone also makes the result 1, so the result can be 1 while the top window handed
  // back is null.
  if (top) *top = gWM.modalTop;
  return (gWM.modalTop || gWM.alertUp) ? 1 : 0;
}

void WSetCloseable(Wind window, Bool32 closeable) {
  Wind w = Required(window);
  if (!w || !(**w).sysWindow) return;
  if (closeable) (**w).style |= kWCloseable;
  else (**w).style &= ~kWCloseable;
  if (HMENU menu = GetSystemMenu((**w).sysWindow, FALSE))
    EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | (closeable ? MF_ENABLED : MF_GRAYED));
}

Wind WFirstNonFloating() {
  // WCreate links new windows at the head, so this follows creation order, newest first, and not
  // the stacking order on the screen.
  for (Wind w = gWM.list; w; w = (**w).next)
    if (!Floating(w)) return w;
  return nullptr;
}

void WSendClose(Wind window) {
  if (Wind w = Required(window)) Deliver(w, weCloseRequest);
}

int32 WDefEventProc(WEvent *event, int32) {
  // A close request only hides the window; the record lives on until WDestroy.
  if (event && event->kind == weCloseRequest) WHide(event->window);
  return 0;
}

int32 WNullEventProc(WEvent *, int32) { return 0; }

void WReactivate() {
  if (gWM.alertUp) return;
  const HWND active = GetActiveWindow();
  if (!active) return;  // the application is in the background
  if (Wind modal = gWM.modalTop) {
    if ((**modal).sysWindow) SetWindowPos((**modal).sysWindow, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return;
  }
  // Goes through the top-level windows from front to back and activates the first visible,
  // non-floating one that belongs to a record. If that one is already active, nothing is done.
  for (HWND h = GetTopWindow(0); h; h = GetWindow(h, GW_HWNDNEXT)) {
    Wind w = WOfSystemWindow(h);
    if (!w || (**w).destroyed || !(**w).visible || Floating(w) || !IsWindowVisible(h)) continue;
    if (h != active) SetActiveWindow(h);
    return;
  }
}

// --- Size, position, coordinates --------------------------------------------------------------

void WSize(Wind window, const Rect *bounds) {
  Wind w = Required(window);
  if (!w || !bounds) return;
  const HWND hwnd = (**w).sysWindow;
  // Without a system window the rectangles are simply stored, and no move or size event is
  // delivered.
  if (!hwnd) {
    (**w).bounds = *bounds;
    (**w).portRect.bottom = static_cast<int16>((**w).portRect.top + (bounds->bottom - bounds->top));
    (**w).portRect.right = static_cast<int16>((**w).portRect.left + (bounds->right - bounds->left));
    WRebuildClipRgn(w);
    return;
  }
  if (IsIconic(hwnd) || IsZoomed(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  RECT frame = ToSys(*bounds);
  // The frame is computed from the live styles, less the minimised and maximised bits, since the
  // window has just been restored.
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)) & ~(WS_MINIMIZE | WS_MAXIMIZE),
                     FALSE, static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE)));
  MoveWindow(hwnd, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
  // What the system really granted is read back and recorded, not what was asked for. If the move
  // was already noted during MoveWindow, WNoteMove finds nothing changed and returns.
  RECT client;
  GetClientRect(hwnd, &client);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  WNoteMove(w, origin.x, origin.y);
  // The bounds' fourth word is the final flag.
  WNoteSize(w, client.right, client.bottom, bounds->right != 0 ? 1 : 0);
}

void WMove(Wind window, int32 h, int32 v) {
  Wind w = Required(window);
  if (!w) return;
  Rect r;
  WGetGlobalRect(w, &r);
  // WSize takes a whole rectangle, so the current one is shifted. Content at left 50, top 100
  // moved to 80, 90 gives offsets of 30 and -10 and keeps its size.
  const int32 dh = h - r.left, dv = v - r.top;
  DOffsetRect(&r, dh, dv);
  WSize(w, &r);
}

void WSetSizeLimits(Wind window, const Point *minimum, const Point *maximum) {
  Wind w = Required(window);
  if (!w) return;
  if (minimum) (**w).minSize = *minimum;
  if (maximum) (**w).maxSize = *maximum;
  Rect r;
  WGetGlobalRect(w, &r);
  const int32 height = r.bottom - r.top, width = r.right - r.left;
  // std::clamp needs its lower limit not to exceed the upper, so the minimum wins when they cross:
  // minimum 100 and maximum 50 give a height of 100.
  const int32 nh = std::clamp<int32>(height, (**w).minSize.v, std::max<int32>((**w).minSize.v, (**w).maxSize.v));
  const int32 nw = std::clamp<int32>(width, (**w).minSize.h, std::max<int32>((**w).minSize.h, (**w).maxSize.h));
  if (nh != height || nw != width) {
    r.bottom = static_cast<int16>(r.top + nh);
    r.right = static_cast<int16>(r.left + nw);
    WSize(w, &r);
  }
}

void WZoom(Wind window, Bool32 zoom) {
  Wind w = Required(window);
  if (!w || !((**w).style & kWResizable) || !(**w).sysWindow) return;
  const HWND hwnd = (**w).sysWindow;
  if ((IsZoomed(hwnd) != 0) == (zoom != 0)) return;
  if (zoom) {
    // The rectangle from before zooming is stored in the bounds after ShowWindow, overriding
    // whatever was written there during the call.
    Rect before;
    WGetGlobalRect(w, &before);
    ShowWindow(hwnd, SW_SHOWMAXIMIZED);
    (**w).bounds = before;
  } else {
    ShowWindow(hwnd, SW_RESTORE);
  }
}

void WGetRect(Wind window, Rect *out) {
  Wind w = Required(window);
  if (out) *out = w ? (**w).portRect : Rect{};
}

void WGetOrigin(Wind window, Point *out) {
  Wind w = Required(window);
  if (out) *out = w ? Point{(**w).portRect.top, (**w).portRect.left} : Point{};
}

void WGetGlobalRect(Wind window, Rect *out) {
  Wind w = Required(window);
  if (!out) return;
  *out = Rect{};
  if (!w) return;
  const Rect &p = (**w).portRect;
  if (!(**w).sysWindow) {
    *out = (**w).bounds;
    return;
  }
  POINT origin{0, 0};
  // The position comes from the system window and the size from portRect, so the result does not
  // depend on the stored bounds.
  ClientToScreen((**w).sysWindow, &origin);
  *out = Rect{static_cast<int16>(origin.y), static_cast<int16>(origin.x),
              static_cast<int16>(origin.y + (p.bottom - p.top)), static_cast<int16>(origin.x + (p.right - p.left))};
}

void WGetFrameRect(Wind window, Rect *out) {
  Wind w = Required(window);
  if (!out) return;
  if (!w || !(**w).sysWindow) {
    *out = w ? (**w).bounds : Rect{};
    return;
  }
  RECT r;
  GetWindowRect((**w).sysWindow, &r);
  *out = FromSys(r);
}

void WGlobalToLocal(Wind window, Point *pt) {
  Wind w = Required(window);
  if (!w || !pt) return;
  // The portRect origin is added because local coordinates need not start at 0. With no system
  // window, bounds at left 50, top 100 and a portRect at 0,0, the global point 70,130 becomes
  // 20,30.
  POINT p{pt->h, pt->v};
  if ((**w).sysWindow) ScreenToClient((**w).sysWindow, &p);
  else p.x -= (**w).bounds.left, p.y -= (**w).bounds.top;
  pt->h = static_cast<int16>(p.x + (**w).portRect.left);
  pt->v = static_cast<int16>(p.y + (**w).portRect.top);
}

void WLocalToGlobal(Wind window, Point *pt) {
  Wind w = Required(window);
  if (!w || !pt) return;
  POINT p{pt->h - (**w).portRect.left, pt->v - (**w).portRect.top};
  if ((**w).sysWindow) ClientToScreen((**w).sysWindow, &p);
  else p.x += (**w).bounds.left, p.y += (**w).bounds.top;
  pt->h = static_cast<int16>(p.x);
  pt->v = static_cast<int16>(p.y);
}

void WGetShellRect(int32 style, Rect *out) {
  if (!out) return;
  DWORD s, ex;
  WStyleToSystem(style, &s, &ex, nullptr);
  // Growing an empty rectangle leaves just the frame's thickness. Left and top come out negative
  // and are negated: -3, -22, 3, 3 would give left 3, top 22, right 3, bottom 3.
  RECT r{0, 0, 0, 0};
  AdjustWindowRectEx(&r, s, FALSE, ex);
  *out = Rect{static_cast<int16>(-r.top), static_cast<int16>(-r.left), static_cast<int16>(r.bottom),
              static_cast<int16>(r.right)};
}

namespace {

struct MonitorWalk {
  int32 wanted;
  int32 seen = 0;
  RECT rect{};
  int32 depth = 0;
  int32 smallest = 0;
  bool found = false;
};

BOOL CountMonitor(HMONITOR monitor, HDC dc, RECT *, LPARAM data) {
  auto *walk = reinterpret_cast<MonitorWalk *>(data);
  const int32 depth = dc ? GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES) : 0;
  // The first monitor sets the value, and later ones replace it only with a smaller, known depth:
  // 32, 16, 24 ends at 16.
  if (walk->smallest == 0 || (depth > 0 && depth < walk->smallest)) walk->smallest = depth;
  // Monitors count from 0, and a wanted value of -1 matches none, which WGetDepth uses to collect
  // only the smallest depth.
  if (walk->seen++ == walk->wanted) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoA(monitor, &info);
    walk->rect = info.rcMonitor;
    walk->depth = depth;
    walk->found = true;
  }
  return TRUE;
}

}  // namespace

int32 WGetMonitorInfo(int32 n, Rect *out, int32 *depth) {
  // The enumeration is given a screen DC so that CountMonitor receives a DC for each monitor,
  // without which its depth would be 0. The result is 2 without a screen DC, 1 if there is no such
  // monitor, and 0 on success; the outputs are written only on success.
  const HDC screen = GetDC(0);
  if (!screen) return 2;
  MonitorWalk walk{n};
  EnumDisplayMonitors(screen, nullptr, CountMonitor, reinterpret_cast<LPARAM>(&walk));
  ReleaseDC(0, screen);
  if (!walk.found) return 1;
  if (out) *out = FromSys(walk.rect);
  if (depth) *depth = walk.depth;
  return 0;
}

int32 WGetDepth(Wind window) {
  int32 depth;
  // Null does not mean the application window here, but asks for the smallest depth among all
  // monitors.
  if (!window) {
    const HDC screen = GetDC(0);
    MonitorWalk walk{-1};
    EnumDisplayMonitors(screen, nullptr, CountMonitor, reinterpret_cast<LPARAM>(&walk));
    ReleaseDC(0, screen);
    depth = walk.smallest;
  } else {
    Wind w = Required(window);
    depth = w ? (**w).depth : 0;
  }
  if (depth < 1) DBAssert(__FILE__, __LINE__, "WGetDepth: no colour depth");
  return depth;
}

int32 WRecalcColorDepth(Wind window) {
  Wind w = Required(window);
  if (!w || !(**w).sysWindow) return 0;
  const int32 depth = ScreenDepth((**w).sysWindow);
  // Returns 1 only if the depth changed, which tells WNoteMove to redraw a window that has moved
  // to a monitor of another depth.
  if (depth == (**w).depth) return 0;
  (**w).depth = static_cast<int16>(depth);
  WMonitorChanged();
  return 1;
}

void WGetScreenRect(Point pt, Rect *out) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoA(MonitorFromPoint(POINT{pt.h, pt.v}, MONITOR_DEFAULTTONEAREST), &info);
  if (out) *out = FromSys(info.rcMonitor);
}

void WGetWorkAreaRect(Point pt, Rect *out) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoA(MonitorFromPoint(POINT{pt.h, pt.v}, MONITOR_DEFAULTTONEAREST), &info);
  if (out) *out = FromSys(info.rcWork);
}

Wind WFindWindowAt(Wind window, Point *pt) {
  // A given window is just resolved and the point left alone. Otherwise the point is taken as
  // global and, if a window is found, converted in place to its local coordinates.
  if (window) return WResolve(window);
  if (!pt) return nullptr;
  const HWND under = WindowFromPoint(POINT{pt->h, pt->v});
  // The point may lie over a child control, so the search goes up to the top-level window, the one
  // that carries the record.
  Wind w = WOfSystemWindow(under ? GetAncestor(under, GA_ROOT) : 0);
  if (!w) return nullptr;
  WGlobalToLocal(w, pt);
  return w;
}

// --- What the system reports -----------------------------------------------------------------

void WNoteMove(Wind w, int32 h, int32 v) {
  // Repeated reports of the same position stop here, so callers may report freely without causing
  // extra events.
  if (!w || ((**w).h == h && (**w).v == v)) return;
  const int32 dh = h - (**w).h, dv = v - (**w).v;
  (**w).h = static_cast<int16>(h);
  (**w).v = static_cast<int16>(v);
  DOffsetRect(&(**w).bounds, dh, dv);
  Deliver(w, weWindMove);
  WMonitorChanged();
  if (WRecalcColorDepth(w)) WInvalRect(w, nullptr);
}

void WNoteSize(Wind w, int32 width, int32 height, int32 final) {
  if (!w) return;
  Rect &p = (**w).portRect;
  const bool changed = (p.right - p.left) != width || (p.bottom - p.top) != height;
  p.right = static_cast<int16>(p.left + width);
  p.bottom = static_cast<int16>(p.top + height);
  (**w).bounds.right = static_cast<int16>((**w).bounds.left + width);
  (**w).bounds.bottom = static_cast<int16>((**w).bounds.top + height);
  WRebuildClipRgn(w);
  // A final report is delivered even if the size is unchanged, so the receiver still learns that
  // sizing has ended.
  if (changed || final) Deliver(w, weWindSize, final);
}

bool WActivateFromSystem(Wind w, bool activate) {
  if (!w) return true;
  Wind modal = gWM.modalTop;
  // An ordinary window may not become active over a modal one: the modal window is raised and
  // false is returned. The reactivation request is posted, not sent, so it is handled after the
  // current message.
  if (activate && modal && modal != w && !Floating(w) && !Modal(w)) {
    PostMessageA(gFrameWindow, kMsgReactivate, 0, 0);
    WBringToFront(modal);
    return false;
  }
  // A floater's active state follows its visibility, whatever the system reports, and it does not
  // take the focus.
  WSetActive(w, Floating(w) ? (**w).visible : (activate ? 1 : 0));
  if (activate && !Floating(w)) WSetFocus(w);
  return true;
}

void WMonitorChanged() {
  // The hook is optional. Despite the method's name it is called after changes to windows in
  // general, such as creation, titles and showing, not only for monitors.
  if (auto f = WinNeighbourHooks().windowsChanged) f();
}

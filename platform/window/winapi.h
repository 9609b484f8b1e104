// The window server: our own small window system, offering the calls of the
// platform the engine was written for under their names and with the
// semantics its code relies on. The declarations are our own.
//
// Shape of the server:
//   * Handles (windows, menus, device contexts, cursors, icons, brushes,
//     drop records) are ids in tables checked by generation: a handle whose
//     object is gone fails cleanly (a false or null result), it never reaches
//     another object that took its slot.
//   * Every thread that creates a window or asks for messages has a message
//     queue. Posted messages wait in it; a message sent from the window's own
//     thread is a direct call of its procedure; one sent from another thread
//     waits in the receiver's queue until the receiver looks for messages
//     (PeekMessage, GetMessage, or a send of its own), while the sender
//     serves messages sent to it in the meantime. WM_PAINT is made, last
//     and with the lowest priority, for a window whose update region is not
//     empty; it stays until the region is validated (BeginPaint does that).
//   * Input (keys, characters, mouse, wheel, dropped files) enters through
//     one path (winserver.h): scripts of time-stamped events that are
//     released when the platform clock reaches them, and the X11 presenter.
//     Input is turned into messages for the thread that owns the target
//     window when that thread retrieves its messages, so mouse activation,
//     capture and focus are those in force at that moment.
//   * Activation, foreground, focus and capture change in the platform's
//     order: WM_NCACTIVATE and WM_ACTIVATE to the window that loses
//     activation, WM_ACTIVATEAPP when the application's foreground state
//     changes, WM_NCACTIVATE and WM_ACTIVATE to the one that gains it, then
//     WM_KILLFOCUS and WM_SETFOCUS as the default activation sets the focus.
//   * Every top-level window owns a 32-bit pixel surface of its whole frame;
//     the server paints the frame (border, caption) itself and the window
//     procedure paints the client area. A compositor gives the screen image.
//
// Geometry: the screen is one or more monitors (default one of 1024 x 768,
// winserver.h); window rectangles are in screen coordinates, client
// rectangles start at (0, 0). Frame sizes come from one table of frame
// metrics (AdjustWindowRectEx).
#pragma once

#include <cstdint>

#include "sync.h"

namespace kxplat {

using BOOL = std::int32_t;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using WPARAM = std::uint32_t;
using LPARAM = std::int32_t;
using LRESULT = std::int32_t;
using ATOM = std::uint16_t;
using COLORREF = std::uint32_t;  // 0x00BBGGRR

using HWND = std::uint32_t;
using HINSTANCE = std::uint32_t;
using HMENU = std::uint32_t;
using HICON = std::uint32_t;
using HCURSOR = std::uint32_t;
using HBRUSH = std::uint32_t;
using HDC = std::uint32_t;
using HDROP = std::uint32_t;
using HMONITOR = std::uint32_t;
using HGLOBAL = std::uint32_t;
using HANDLE = std::uint32_t;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

struct POINT {
  LONG x, y;
};
struct RECT {
  LONG left, top, right, bottom;
};
struct SIZE {
  LONG cx, cy;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

// The extended class record is 48 bytes on this target, as its callers
// state the size they pass.
struct WNDCLASSEXA {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const char *lpszMenuName;
  const char *lpszClassName;
  HICON hIconSm;
};
struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const char *lpszMenuName;
  const char *lpszClassName;
};

struct CREATESTRUCTA {
  void *lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy, cx, y, x;
  LONG style;
  const char *lpszName;
  const char *lpszClass;
  DWORD dwExStyle;
};

struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x, y, cx, cy;
  UINT flags;
};

struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};

struct NCCALCSIZE_PARAMS {
  RECT rgrc[3];
  WINDOWPOS *lppos;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};

static_assert(sizeof(WNDCLASSEXA) == 48, "the extended class record is 48 bytes");
static_assert(sizeof(MSG) == 28, "a message record is 28 bytes");
static_assert(sizeof(PAINTSTRUCT) == 64, "a paint record is 64 bytes");

// --- Messages ---------------------------------------------------------------

constexpr UINT WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003,
               WM_SIZE = 0x0005, WM_ACTIVATE = 0x0006, WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008,
               WM_ENABLE = 0x000A, WM_SETTEXT = 0x000C, WM_GETTEXT = 0x000D, WM_GETTEXTLENGTH = 0x000E,
               WM_PAINT = 0x000F, WM_CLOSE = 0x0010, WM_QUERYENDSESSION = 0x0011, WM_QUIT = 0x0012,
               WM_QUERYOPEN = 0x0013, WM_ERASEBKGND = 0x0014, WM_SYSCOLORCHANGE = 0x0015,
               WM_ENDSESSION = 0x0016, WM_SHOWWINDOW = 0x0018, WM_ACTIVATEAPP = 0x001C,
               WM_CANCELMODE = 0x001F, WM_SETCURSOR = 0x0020, WM_MOUSEACTIVATE = 0x0021,
               WM_GETMINMAXINFO = 0x0024, WM_WINDOWPOSCHANGING = 0x0046, WM_WINDOWPOSCHANGED = 0x0047,
               WM_NCCREATE = 0x0081, WM_NCDESTROY = 0x0082, WM_NCCALCSIZE = 0x0083, WM_NCHITTEST = 0x0084,
               WM_NCPAINT = 0x0085, WM_NCACTIVATE = 0x0086, WM_NCMOUSEMOVE = 0x00A0,
               WM_NCLBUTTONDOWN = 0x00A1, WM_NCLBUTTONUP = 0x00A2, WM_NCLBUTTONDBLCLK = 0x00A3,
               WM_NCRBUTTONDOWN = 0x00A4, WM_NCRBUTTONUP = 0x00A5, WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101,
               WM_CHAR = 0x0102, WM_DEADCHAR = 0x0103, WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105,
               WM_SYSCHAR = 0x0106, WM_SYSDEADCHAR = 0x0107, WM_KEYLAST = 0x0108, WM_SYSCOMMAND = 0x0112,
               WM_TIMER = 0x0113, WM_HSCROLL = 0x0114, WM_VSCROLL = 0x0115, WM_ENTERMENULOOP = 0x0211, WM_EXITMENULOOP = 0x0212,
               WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202,
               WM_LBUTTONDBLCLK = 0x0203, WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205,
               WM_RBUTTONDBLCLK = 0x0206, WM_MBUTTONDOWN = 0x0207, WM_MBUTTONUP = 0x0208,
               WM_MBUTTONDBLCLK = 0x0209, WM_MOUSEWHEEL = 0x020A, WM_CAPTURECHANGED = 0x0215,
               WM_ENTERSIZEMOVE = 0x0231, WM_EXITSIZEMOVE = 0x0232, WM_DROPFILES = 0x0233,
               WM_DRAWCLIPBOARD = 0x0308, WM_CHANGECBCHAIN = 0x030D, WM_QUERYNEWPALETTE = 0x030F,
               WM_PALETTECHANGED = 0x0311, WM_USER = 0x0400;
// Messages numbered from here on are registered by name.
constexpr UINT kFirstRegisteredMessage = 0xC000;

// WM_ACTIVATE
constexpr WORD WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2;
// WM_SIZE
constexpr WPARAM SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2;
// WM_MOUSEACTIVATE answers
constexpr LRESULT MA_ACTIVATE = 1, MA_ACTIVATEANDEAT = 2, MA_NOACTIVATE = 3, MA_NOACTIVATEANDEAT = 4;
// WM_NCHITTEST answers
constexpr LRESULT HTERROR = -2, HTTRANSPARENT = -1, HTNOWHERE = 0, HTCLIENT = 1, HTCAPTION = 2,
                  HTSYSMENU = 3, HTHSCROLL = 6, HTVSCROLL = 7, HTMINBUTTON = 8, HTMAXBUTTON = 9, HTLEFT = 10, HTRIGHT = 11, HTTOP = 12,
                  HTTOPLEFT = 13, HTTOPRIGHT = 14, HTBOTTOM = 15, HTBOTTOMLEFT = 16, HTBOTTOMRIGHT = 17,
                  HTBORDER = 18, HTCLOSE = 20;
// WM_SYSCOMMAND and the system menu's commands
constexpr UINT SC_SIZE = 0xF000, SC_MOVE = 0xF010, SC_MINIMIZE = 0xF020, SC_MAXIMIZE = 0xF030,
               SC_CLOSE = 0xF060, SC_VSCROLL = 0xF070, SC_HSCROLL = 0xF080, SC_KEYMENU = 0xF100, SC_RESTORE = 0xF120;
// Key-state bits in the wParam of mouse messages
constexpr WPARAM MK_LBUTTON = 0x01, MK_RBUTTON = 0x02, MK_SHIFT = 0x04, MK_CONTROL = 0x08,
                 MK_MBUTTON = 0x10;

// --- Styles -----------------------------------------------------------------

constexpr DWORD WS_OVERLAPPED = 0x00000000, WS_POPUP = 0x80000000, WS_CHILD = 0x40000000,
                WS_MINIMIZE = 0x20000000, WS_VISIBLE = 0x10000000, WS_DISABLED = 0x08000000,
                WS_CLIPSIBLINGS = 0x04000000, WS_CLIPCHILDREN = 0x02000000, WS_MAXIMIZE = 0x01000000,
                WS_BORDER = 0x00800000, WS_DLGFRAME = 0x00400000, WS_CAPTION = 0x00C00000,
                WS_VSCROLL = 0x00200000, WS_HSCROLL = 0x00100000, WS_SYSMENU = 0x00080000,
                WS_THICKFRAME = 0x00040000, WS_MINIMIZEBOX = 0x00020000, WS_MAXIMIZEBOX = 0x00010000,
                WS_OVERLAPPEDWINDOW = 0x00CF0000;
// Dialog style bit: the modal dialog frame.
constexpr DWORD DS_MODALFRAME = 0x00000080;
constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001, WS_EX_TOPMOST = 0x00000008, WS_EX_ACCEPTFILES = 0x00000010,
                WS_EX_TOOLWINDOW = 0x00000080, WS_EX_WINDOWEDGE = 0x00000100, WS_EX_CLIENTEDGE = 0x00000200,
                WS_EX_STATICEDGE = 0x00020000, WS_EX_APPWINDOW = 0x00040000;
// Class styles
constexpr UINT CS_VREDRAW = 0x0001, CS_HREDRAW = 0x0002, CS_DBLCLKS = 0x0008, CS_SAVEBITS = 0x0800;

// Default position and size for CreateWindowEx
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// --- Window and class calls ---------------------------------------------------

// Registration: 0 when a class of that name (any case) is already
// registered, the record is malformed (size, no procedure, no name) or the
// extra byte counts are negative or above 40; else the class atom.
ATOM RegisterClassExA(const WNDCLASSEXA *wc);
ATOM RegisterClassA(const WNDCLASSA *wc);
// Refused while a window of the class exists.
BOOL UnregisterClassA(const char *className, HINSTANCE instance);
BOOL GetClassInfoExA(HINSTANCE instance, const char *className, WNDCLASSEXA *out);

// Creates a window of a registered class: WM_GETMINMAXINFO (top-level),
// WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE (an answer of -1, or FALSE to
// WM_NCCREATE, destroys it again and gives null), WM_SIZE and WM_MOVE; then
// with WS_VISIBLE it is shown as ShowWindow(SW_SHOW) does. A child
// (WS_CHILD) needs a parent; any other window's parent argument is its
// owner (its top-level ancestor). A child's position is in its parent's
// client coordinates.
HWND CreateWindowExA(DWORD exStyle, const char *className, const char *title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void *param);
// Destroys the window, the windows it owns and its children: hidden first,
// activation handed on, WM_DESTROY parents before children, WM_NCDESTROY
// children before parents; focus and capture inside it are dropped. Sends
// still waiting for it are answered 0. FALSE for a stale handle or a window
// of another thread.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);  // the window and all its parents
BOOL IsWindowEnabled(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);  // previous state: TRUE when it was disabled
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
BOOL IsChild(HWND parent, HWND hwnd);
HWND GetParent(HWND hwnd);  // the parent of a child, the owner of a top-level window

constexpr UINT GA_PARENT = 1, GA_ROOT = 2, GA_ROOTOWNER = 3;
HWND GetAncestor(HWND hwnd, UINT flags);
constexpr UINT GW_HWNDFIRST = 0, GW_HWNDLAST = 1, GW_HWNDNEXT = 2, GW_HWNDPREV = 3, GW_OWNER = 4,
               GW_CHILD = 5;
// Z-order walk: the sibling list (top-level windows, topmost band first) and
// the owner and first child.
HWND GetWindow(HWND hwnd, UINT command);
HWND GetTopWindow(HWND parent);  // null parent: the top of the screen
// The thread that created the window (its id from CurrentThreadId), and
// the process, always this one.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD *processId);

// ShowWindow commands
constexpr int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3,
              SW_SHOWNOACTIVATE = 4, SW_SHOW = 5, SW_MINIMIZE = 6, SW_SHOWMINNOACTIVE = 7, SW_SHOWNA = 8,
              SW_RESTORE = 9;
// Previous visibility.
BOOL ShowWindow(HWND hwnd, int command);

constexpr HWND HWND_TOP = 0, HWND_BOTTOM = 1, HWND_TOPMOST = 0xFFFFFFFFu, HWND_NOTOPMOST = 0xFFFFFFFEu;
constexpr UINT SWP_NOSIZE = 0x0001, SWP_NOMOVE = 0x0002, SWP_NOZORDER = 0x0004, SWP_NOREDRAW = 0x0008,
               SWP_NOACTIVATE = 0x0010, SWP_FRAMECHANGED = 0x0020, SWP_SHOWWINDOW = 0x0040,
               SWP_HIDEWINDOW = 0x0080, SWP_NOOWNERZORDER = 0x0200;
// WM_WINDOWPOSCHANGING (the procedure may change the record), the change,
// WM_NCCALCSIZE when the size or frame changed, WM_WINDOWPOSCHANGED (whose
// default handling sends WM_MOVE and WM_SIZE). Topmost windows stay in a
// band above the others; HWND_TOPMOST and HWND_NOTOPMOST move a window in
// or out of it.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL BringWindowToTop(HWND hwnd);

BOOL GetWindowRect(HWND hwnd, RECT *out);  // screen coordinates
BOOL GetClientRect(HWND hwnd, RECT *out);  // (0, 0, width, height)
BOOL ClientToScreen(HWND hwnd, POINT *p);
BOOL ScreenToClient(HWND hwnd, POINT *p);
// The frame rectangle that a client rectangle needs for the style, from the
// table of frame metrics. The menu flag must be FALSE (no menu bars here).
BOOL AdjustWindowRectEx(RECT *rect, DWORD style, BOOL menu, DWORD exStyle);
// The visible, enabled-or-not window under a screen point: the topmost
// top-level window that contains it, then its deepest visible child.
HWND WindowFromPoint(POINT p);
HWND ChildWindowFromPoint(HWND parent, POINT clientPoint);

constexpr int GWL_WNDPROC = -4, GWL_HWNDPARENT = -8, GWL_ID = -12, GWL_STYLE = -16, GWL_EXSTYLE = -20,
              GWL_USERDATA = -21;
// Offsets 0 and up reach the window's extra bytes (4-byte values); an offset
// beyond them fails (0). GWL_STYLE and GWL_EXSTYLE store the bits only: the
// frame follows at the next SetWindowPos with SWP_FRAMECHANGED.
LONG GetWindowLongA(HWND hwnd, int index);
LONG SetWindowLongA(HWND hwnd, int index, LONG value);  // the previous value
LONG GetClassLongA(HWND hwnd, int index);
constexpr int GCL_STYLE = -26, GCL_WNDPROC = -24, GCL_HBRBACKGROUND = -10, GCL_HICON = -14,
              GCL_HICONSM = -34;

BOOL SetWindowTextA(HWND hwnd, const char *text);  // WM_SETTEXT
int GetWindowTextA(HWND hwnd, char *out, int size);  // WM_GETTEXT
int GetWindowTextLengthA(HWND hwnd);
int GetClassNameA(HWND hwnd, char *out, int size);
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The default handling of every message the server knows (see defwnd.cpp).
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// --- Messages and queues --------------------------------------------------------

// Direct call on the window's own thread; from another thread the message
// waits in the receiver's queue and the caller serves sends to itself until
// the answer comes. 0 for a stale handle, or when the window is destroyed
// before it answered.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
constexpr UINT SMTO_NORMAL = 0, SMTO_BLOCK = 1, SMTO_ABORTIFHUNG = 2;
// As SendMessageA with a limit (platform clock): 0 when the limit passed or
// the window went away, else non-zero with the answer in *result. The limit
// ends only a wait for the receiver to take the message: one it has begun
// to serve is waited for, since it may be reading what lParam points at.
LRESULT SendMessageTimeoutA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            DWORD *result);
// Appends to the queue of the window's thread (a null window: the caller's
// own thread). FALSE for a stale handle.
BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

constexpr UINT PM_NOREMOVE = 0, PM_REMOVE = 1, PM_NOYIELD = 2;
// Serves sends waiting for this thread, then looks, in this order, for a
// posted message, an input message, the quit message and a window to paint
// (the window and message range filter all of them; a window filter of
// (HWND)-1 takes only messages posted to the thread). WM_PAINT is never
// removed: it comes again until the window is validated.
BOOL PeekMessageA(MSG *msg, HWND hwnd, UINT first, UINT last, UINT removeFlags);
// Waits (serving sends) until PeekMessage finds a message; 0 for WM_QUIT,
// -1 for a bad window filter.
BOOL GetMessageA(MSG *msg, HWND hwnd, UINT first, UINT last);
// A key-down of a key that types makes WM_CHAR (WM_SYSCHAR with Alt) by the
// keyboard layout (US), posted right after it.
BOOL TranslateMessage(const MSG *msg);
LRESULT DispatchMessageA(const MSG *msg);
// Queue status bits
constexpr UINT QS_KEY = 0x0001, QS_MOUSEMOVE = 0x0002, QS_MOUSEBUTTON = 0x0004, QS_POSTMESSAGE = 0x0008,
               QS_TIMER = 0x0010, QS_PAINT = 0x0020, QS_SENDMESSAGE = 0x0040, QS_HOTKEY = 0x0080,
               QS_MOUSE = 0x0006, QS_INPUT = 0x0007, QS_ALLEVENTS = 0x00BF, QS_ALLINPUT = 0x00FF;
// High word: what arrived since the thread last looked; low word: what is
// waiting.
DWORD GetQueueStatus(UINT flags);
BOOL SetMessageQueue(int size);  // accepted; queues have no fixed size here
DWORD GetMessageTime();
DWORD GetMessagePos();  // x in the low word, y in the high word
BOOL InSendMessage();

constexpr DWORD WAIT_OBJECT_0 = 0, WAIT_TIMEOUT = 258, WAIT_FAILED = 0xFFFFFFFFu, INFINITE = 0xFFFFFFFFu;
// Waits until one of the events is set (WAIT_OBJECT_0 + index, taking an
// auto-reset event's signal), until something of the wake mask arrived in
// the caller's queue since it last looked (WAIT_OBJECT_0 + count), or until
// the time passes on the platform clock (WAIT_TIMEOUT). Waiting for all
// the events at once is not offered (WAIT_FAILED). While the test clock
// runs the wait ends only when the clock is moved past the limit.
DWORD MsgWaitForMultipleObjects(DWORD count, Event *const *events, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask);
UINT RegisterWindowMessageA(const char *name);  // 0 for an empty name
// While the test clock runs, Sleep moves it on instead of waiting: the
// sleeping thread is then the only one that can move time.
void Sleep(DWORD milliseconds);
DWORD GetTickCount();
// The system's version: the low byte the major version, the next the minor;
// the top bit clear for the NT family. This system reports NT 5.0 unless a
// test says otherwise (winserver.h).
DWORD GetVersion();

// --- Activation, focus, capture ---------------------------------------------------

HWND SetActiveWindow(HWND hwnd);  // previous active window
HWND GetActiveWindow();
// Makes the application the foreground one and activates the window.
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();  // null while another application is in front
HWND SetFocus(HWND hwnd);    // previous focus window
HWND GetFocus();
HWND SetCapture(HWND hwnd);  // previous capture window
BOOL ReleaseCapture();
HWND GetCapture();

// --- Painting -------------------------------------------------------------------

// Update regions are kept as their bounding rectangle.
BOOL InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase);  // null rectangle: the client area
BOOL ValidateRect(HWND hwnd, const RECT *rect);
BOOL GetUpdateRect(HWND hwnd, RECT *out, BOOL erase);
BOOL UpdateWindow(HWND hwnd);  // sends WM_PAINT at once when the region is not empty
HDC BeginPaint(HWND hwnd, PAINTSTRUCT *ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT *ps);
// The client area of the window's surface; a null window gives a device
// context of the screen (the primary monitor), which draws nothing.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
// The drawing calls (clipping, fills, objects, bitmaps) are in gdi.h.
constexpr int COLOR_SCROLLBAR = 0, COLOR_BACKGROUND = 1, COLOR_ACTIVECAPTION = 2, COLOR_INACTIVECAPTION = 3,
              COLOR_MENU = 4, COLOR_WINDOW = 5, COLOR_WINDOWFRAME = 6, COLOR_MENUTEXT = 7,
              COLOR_WINDOWTEXT = 8, COLOR_CAPTIONTEXT = 9, COLOR_ACTIVEBORDER = 10, COLOR_INACTIVEBORDER = 11,
              COLOR_APPWORKSPACE = 12, COLOR_HIGHLIGHT = 13, COLOR_HIGHLIGHTTEXT = 14, COLOR_BTNFACE = 15,
              COLOR_BTNSHADOW = 16, COLOR_GRAYTEXT = 17, COLOR_BTNTEXT = 18, COLOR_INACTIVECAPTIONTEXT = 19,
              COLOR_BTNHIGHLIGHT = 20;
COLORREF GetSysColor(int index);
HBRUSH GetSysColorBrush(int index);

// --- Metrics, monitors -------------------------------------------------------------

constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXVSCROLL = 2, SM_CYHSCROLL = 3, SM_CYCAPTION = 4,
              SM_CXBORDER = 5, SM_CYBORDER = 6, SM_CXDLGFRAME = 7, SM_CYDLGFRAME = 8, SM_CXICON = 11,
              SM_CYICON = 12, SM_CXCURSOR = 13, SM_CYCURSOR = 14, SM_CXMIN = 28, SM_CYMIN = 29,
              SM_CXFRAME = 32, SM_CYFRAME = 33, SM_CXDOUBLECLK = 36, SM_CYDOUBLECLK = 37, SM_CXEDGE = 45,
              SM_CYEDGE = 46, SM_CXSMICON = 49, SM_CYSMICON = 50, SM_CYSMCAPTION = 51, SM_CMONITORS = 80,
              SM_CYVSCROLL = 20, SM_CXHSCROLL = 21;
int GetSystemMetrics(int index);
UINT GetDoubleClickTime();

constexpr DWORD MONITOR_DEFAULTTONULL = 0, MONITOR_DEFAULTTOPRIMARY = 1, MONITOR_DEFAULTTONEAREST = 2;
constexpr DWORD MONITORINFOF_PRIMARY = 1;
HMONITOR MonitorFromPoint(POINT p, DWORD flags);
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO *info);
// The monitors in order (the primary first); the callback ends the walk by
// answering FALSE. With a screen device context each call gets a device
// context of that monitor (valid during the call); without one, null.
using MONITORENUMPROC = BOOL (*)(HMONITOR, HDC, RECT *, LPARAM);
BOOL EnumDisplayMonitors(HDC dc, const RECT *clip, MONITORENUMPROC proc, LPARAM data);
constexpr UINT SPI_GETWORKAREA = 0x0030;
BOOL SystemParametersInfoA(UINT action, UINT uiParam, void *pvParam, UINT winIni);

// --- System menu -------------------------------------------------------------------

// The window's system menu (restore, move, size, minimise, maximise, a
// separator, close), made on first use; with revert the menu goes back to
// its standard items and null is given.
HMENU GetSystemMenu(HWND hwnd, BOOL revert);
constexpr UINT MF_BYCOMMAND = 0x0000, MF_BYPOSITION = 0x0400, MF_ENABLED = 0x0000, MF_GRAYED = 0x0001,
               MF_DISABLED = 0x0002, MF_SEPARATOR = 0x0800;
// The previous state (MF_GRAYED, MF_DISABLED bits), or -1 when the item is
// not there.
LONG EnableMenuItem(HMENU menu, UINT item, UINT flags);
BOOL DeleteMenu(HMENU menu, UINT item, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);  // (UINT)-1 when not there
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position);  // (UINT)-1 for a separator or none

// --- Scroll bars of windows ------------------------------------------------------------
//
// A window with WS_VSCROLL or WS_HSCROLL has the bar in its frame, beside the
// client area (SM_CXVSCROLL and SM_CYHSCROLL thick), the corner between two
// bars filled: two arrow buttons, the track and a thumb placed by position
// and page. The style bits are the bars' visibility. Each bar keeps a range
// (0 to 100 when the window is made), a page (0: the thumb is square) and a
// position kept between the minimum and the maximum less the page plus one.
// A bar whose range is not more than a page is drawn disabled: greyed
// arrows, no thumb, and presses on it send nothing.
//
// A press on a bar (HTVSCROLL, HTHSCROLL; WM_SYSCOMMAND with SC_VSCROLL or
// SC_HSCROLL) is tracked by the system: the arrows send SB_LINEUP and
// SB_LINEDOWN, the track beside the thumb SB_PAGEUP and SB_PAGEDOWN (one
// request per press), a drag of the thumb SB_THUMBTRACK with each new
// position and SB_THUMBPOSITION where it is let go; SB_ENDSCROLL ends every
// press. The requests go to the window as WM_VSCROLL or WM_HSCROLL (the
// position in the high word, lParam 0); the window moves the position
// itself (SetScrollPos), the system does not.
constexpr int SB_HORZ = 0, SB_VERT = 1, SB_CTL = 2, SB_BOTH = 3;
constexpr UINT SB_LINEUP = 0, SB_LINELEFT = 0, SB_LINEDOWN = 1, SB_LINERIGHT = 1, SB_PAGEUP = 2,
               SB_PAGELEFT = 2, SB_PAGEDOWN = 3, SB_PAGERIGHT = 3, SB_THUMBPOSITION = 4, SB_THUMBTRACK = 5,
               SB_TOP = 6, SB_LEFT = 6, SB_BOTTOM = 7, SB_RIGHT = 7, SB_ENDSCROLL = 8;
constexpr UINT SIF_RANGE = 0x01, SIF_PAGE = 0x02, SIF_POS = 0x04, SIF_DISABLENOSCROLL = 0x08,
               SIF_TRACKPOS = 0x10, SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;
struct SCROLLINFO {
  UINT cbSize;
  UINT fMask;
  int nMin;
  int nMax;
  UINT nPage;
  int nPos;
  int nTrackPos;  // while the thumb is dragged, where it is; else the position
};
static_assert(sizeof(SCROLLINFO) == 28, "a scroll record is 28 bytes");
// Shows or hides the bar (SB_HORZ, SB_VERT, SB_BOTH): the frame and the
// client area change and the window gets WM_SIZE.
BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show);
// Sets what the mask names; a range or page that leaves the bar more than a
// page shows it, one that does not hides it unless SIF_DISABLENOSCROLL asks
// for a disabled bar. The page is cut to the range. Answers the position.
// A range whose minimum is above its maximum, or wider than 0x7FFFFFFF, is
// refused: nothing changes. With redraw the bar is drawn at once.
int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO *info, BOOL redraw);
// FALSE for a stale handle, a bar other than SB_HORZ and SB_VERT, or a
// record of the wrong size.
BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO *info);
// As SetScrollInfo with SIF_RANGE: equal ends hide the bar. FALSE when
// refused.
BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw);
BOOL GetScrollRange(HWND hwnd, int bar, int *minPos, int *maxPos);
// The previous position (0 when refused).
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);
int GetScrollPos(HWND hwnd, int bar);

// --- Keyboard and mouse state ---------------------------------------------------------

constexpr int VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_CANCEL = 0x03, VK_MBUTTON = 0x04, VK_BACK = 0x08,
              VK_TAB = 0x09, VK_CLEAR = 0x0C, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11,
              VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
              VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26,
              VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_HELP = 0x2F,
              VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SEPARATOR = 0x6C, VK_SUBTRACT = 0x6D,
              VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F, VK_F1 = 0x70, VK_F4 = 0x73, VK_F10 = 0x79, VK_F12 = 0x7B,
              VK_NUMLOCK = 0x90, VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3,
              VK_LMENU = 0xA4, VK_RMENU = 0xA5, VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC,
              VK_OEM_MINUS = 0xBD, VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB,
              VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE;
// Bit 15: down; bit 0: toggled (Caps Lock, Num Lock). GetKeyState gives the
// state as of the message the thread retrieved last; GetAsyncKeyState the
// state of the input path now.
short GetKeyState(int vk);
short GetAsyncKeyState(int vk);
// The key and Shift state (bits 8-15: 1 Shift, 2 Control, 4 Alt) that types
// the character on the US layout; -1 when no key types it.
short VkKeyScanA(char c);
BOOL GetCursorPos(POINT *p);
BOOL SetCursorPos(int x, int y);

HCURSOR LoadCursorA(HINSTANCE instance, const char *name);  // system cursors by number (IDC_*)
constexpr std::uintptr_t IDC_ARROW = 32512, IDC_IBEAM = 32513, IDC_WAIT = 32514, IDC_CROSS = 32515,
                         IDC_SIZENWSE = 32642, IDC_SIZENESW = 32643, IDC_SIZEWE = 32644, IDC_SIZENS = 32645,
                         IDC_SIZEALL = 32646, IDC_NO = 32648;
HCURSOR SetCursor(HCURSOR cursor);  // previous cursor
HCURSOR GetCursor();
// A cursor of the program's own: AND and XOR planes of width x height
// one-bit pixels, rows padded to 16 bits, most significant bit leftmost
// (AND 1 keeps the screen, XOR 1 then inverts it). 0 for a size outside
// 1..64 or no planes. DestroyCursor: FALSE for a system or stale cursor.
HCURSOR CreateCursor(HINSTANCE instance, int hotX, int hotY, int width, int height, const void *andPlane,
                     const void *xorPlane);
BOOL DestroyCursor(HCURSOR cursor);
// Icons: the program's icon resources by number, kept as ids here.
HICON LoadIconA(HINSTANCE instance, const char *name);
HICON LoadImageIcon(HINSTANCE instance, int resourceId, int cx, int cy);

// --- Dialogs -----------------------------------------------------------------------
//
// Dialogs from templates the program holds (its dialog resources): a window
// of the dialog class whose procedure hands every message to the program's
// dialog procedure first and takes the default handling for those it
// answers FALSE; items are child windows of the classes "STATIC" (text, or
// the icon resource named by number with SS_ICON) or any class the program
// registered. Template units are dialog units of the template's font: a
// horizontal unit is a quarter and a vertical unit an eighth of the font's
// average character cell (6 by 13 pixels for 8 points). WM_INITDIALOG goes
// to the procedure once the items exist (wParam: the first item). A template
// without WS_VISIBLE gives a hidden dialog.

constexpr UINT WM_INITDIALOG = 0x0110, WM_COMMAND = 0x0111;
constexpr DWORD DS_SETFONT = 0x00000040, DS_CENTER = 0x00000800;
constexpr DWORD SS_LEFT = 0x00000000, SS_ICON = 0x00000003;
using DLGPROC = BOOL (*)(HWND, UINT, WPARAM, LPARAM);

struct DialogItemTemplate {
  const char *className;  // "STATIC" or a registered class
  const char *text;       // null: no text
  int iconResource;       // SS_ICON: the icon resource's number
  DWORD style;            // WS_CHILD and WS_VISIBLE are added
  short x, y, cx, cy;     // dialog units
  WORD id;
};
struct DialogTemplate {
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;  // dialog units; with DS_CENTER x and y are not used
  const char *caption;
  const char *fontName;  // with DS_SETFONT
  WORD pointSize;
  const DialogItemTemplate *items;
  int itemCount;
};

// Null when the template is malformed or an item's class is not known.
HWND CreateDialogIndirectParamA(HINSTANCE instance, const DialogTemplate *dialogTemplate, HWND owner,
                                DLGPROC procedure, LPARAM initParam);
// A message for the dialog or one of its items is dispatched to it: TRUE.
// Other messages are left to the caller: FALSE.
BOOL IsDialogMessageA(HWND dialog, MSG *msg);
HWND GetDlgItem(HWND dialog, int id);
// Dialog units of the dialog's font to pixels.
BOOL MapDialogRect(HWND dialog, RECT *rect);

// --- Kernel objects: mutexes, events, threads ----------------------------------------
//
// Handles on mutexes (named or not), events and threads, waited on with
// WaitForSingleObject. Handles are numbers that are never given out twice, so
// a closed handle fails cleanly (WAIT_FAILED, FALSE). A named object is shared
// by every handle opened on its name and lives until the last is closed.
// Waits run on the platform clock. A mutex is recursive for its owner; when a
// thread started by CreateThreadHandle ends while it owns a mutex, the next
// wait that takes that mutex answers WAIT_ABANDONED. Closing is
// CloseObjectHandle: the device-file layer's CloseHandle is a call of its own
// on another set of handles.

constexpr DWORD WAIT_ABANDONED = 0x80, STILL_ACTIVE = 259;
using THREAD_START_ROUTINE = DWORD (*)(void *param);
constexpr DWORD CREATE_SUSPENDED = 0x4;

// A new mutex, or the existing one of that name (then the owner flag is
// ignored, as on the platform). 0 when no handle can be made.
HANDLE CreateMutexA(const void *security, BOOL initialOwner, const char *name);
// The existing mutex of that name; 0 when there is none.
HANDLE OpenMutexA(DWORD access, BOOL inherit, const char *name);
// FALSE unless the caller owns the mutex.
BOOL ReleaseMutex(HANDLE mutex);
HANDLE CreateEventA(const void *security, BOOL manualReset, BOOL initialState, const char *name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// WAIT_OBJECT_0 when the object was signalled (a mutex is then owned, an
// auto-reset event cleared), WAIT_ABANDONED for a mutex whose owner ended
// holding it, WAIT_TIMEOUT, or WAIT_FAILED for a bad handle.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Starts routine(param) on a thread of its own; with CREATE_SUSPENDED it
// waits for ResumeThread. The handle is signalled when the routine returned.
HANDLE CreateThreadHandle(THREAD_START_ROUTINE routine, void *param, DWORD flags, DWORD *threadId);
// 1 when the thread was suspended and now runs, 0 when it ran already,
// 0xFFFFFFFF for a bad handle.
DWORD ResumeThread(HANDLE thread);
// STILL_ACTIVE while the thread runs, else the routine's answer.
BOOL GetExitCodeThread(HANDLE thread, DWORD *exitCode);
BOOL CloseObjectHandle(HANDLE handle);
// Open kernel-object handles, for leak checks in tests.
int OpenObjectHandles();

// Centres a window over another (its owner when `over` is 0, the work area
// of its monitor when it has none), kept inside that work area. Child
// windows are centred in their parent's client area.
BOOL CenterWindow(HWND hwnd, HWND over);

// --- Dropped files --------------------------------------------------------------------

// The drop record of WM_DROPFILES: index 0xFFFFFFFF gives the count; a null
// buffer gives the length of the name.
UINT DragQueryFileA(HDROP drop, UINT index, char *out, UINT size);
BOOL DragQueryPoint(HDROP drop, POINT *clientPoint);
void DragFinish(HDROP drop);
void DragAcceptFiles(HWND hwnd, BOOL accept);

// --- Message boxes, sounds ---------------------------------------------------------------

constexpr UINT MB_OK = 0x0000, MB_OKCANCEL = 0x0001, MB_YESNOCANCEL = 0x0003, MB_YESNO = 0x0004,
               MB_ICONHAND = 0x0010, MB_ICONQUESTION = 0x0020, MB_ICONEXCLAMATION = 0x0030,
               MB_ICONASTERISK = 0x0040, MB_SYSTEMMODAL = 0x1000, MB_TASKMODAL = 0x2000,
               MB_SETFOREGROUND = 0x10000, MB_TOPMOST = 0x40000;
constexpr int IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;
// Goes to the message-box sink (winserver.h): the box is recorded, and the
// answer is the sink's (by default the first button's).
int MessageBoxA(HWND owner, const char *text, const char *caption, UINT type);
BOOL MessageBeep(UINT type);  // counted (winserver.h)

// --- The help viewer --------------------------------------------------------------------

// Commands of the system help viewer: a topic by context number (data), close
// the viewer for the file, the file's contents, a topic by keyword (data is
// the keyword's text).
constexpr UINT HELP_CONTEXT = 0x0001, HELP_QUIT = 0x0002, HELP_INDEX = 0x0003, HELP_KEY = 0x0101;
// Recorded for tests (winserver.h). A request that shows a file succeeds when
// the file (a path in the system's form, mapped through the host path layer)
// is a readable regular file; closing succeeds for any named file; an
// unknown command or a missing name fails.
BOOL WinHelpA(HWND owner, const char *file, UINT command, std::uintptr_t data);

// --- Clipboard viewers ----------------------------------------------------------------------

// The chain of clipboard viewers: the new viewer is put at the head and the
// previous head is given back (the viewer passes WM_DRAWCLIPBOARD on to it).
HWND SetClipboardViewer(HWND hwnd);
// Takes the viewer out: WM_CHANGECBCHAIN(removed, next) goes to the head.
BOOL ChangeClipboardChain(HWND remove, HWND next);

// --- Memory blocks and the clipboard ---------------------------------------------------------

constexpr UINT GMEM_FIXED = 0x0000, GMEM_MOVEABLE = 0x0002, GMEM_ZEROINIT = 0x0040, GMEM_DDESHARE = 0x2000;
// Blocks of memory that the clipboard takes over: null when the size is
// above the limit of a block (64 MB here) or no memory is left.
HGLOBAL GlobalAlloc(UINT flags, DWORD bytes);
void *GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);  // null when freed
DWORD GlobalSize(HGLOBAL block);

constexpr UINT CF_TEXT = 1, CF_BITMAP = 2, CF_METAFILEPICT = 3, CF_OEMTEXT = 7, CF_DIB = 8, CF_PALETTE = 9,
               CF_ENHMETAFILE = 14, CF_HDROP = 15;
// One process-wide clipboard. Open by one window (or none) at a time: a
// second open fails until the first closes. Empty makes the opener the
// owner. SetClipboardData takes over the block (the clipboard frees it
// when it is replaced or emptied); CF_BITMAP, CF_PALETTE and
// CF_ENHMETAFILE take a bitmap, a palette and an enhanced metafile instead,
// which the clipboard then owns and deletes in the same way. Closing after a change sends
// WM_DRAWCLIPBOARD to the head of the viewer chain.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HANDLE SetClipboardData(UINT format, HANDLE data);
HANDLE GetClipboardData(UINT format);  // the clipboard must be open
BOOL IsClipboardFormatAvailable(UINT format);
HWND GetClipboardOwner();

}  // namespace kxplat

#include "gdi.h"

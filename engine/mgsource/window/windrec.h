// The window record, in the order the window manager keeps its fields, and
// what the window manager's files share among themselves.
#pragma once

#include "mgtypes.h"
#include "wevent.h"

typedef WFileDropProcPtr WFileDropProc;

struct WindRec {
  int32 visible;
  int32 pendingShow;
  int32 destroyed;
  int32 active;
  int16 depth;
  int16 setupCount;
  WEventProc eventProc;
  WFileDropProc fileDropProc;
  void *dropTarget;  // the OLE drop target (an IDropTarget) while the window takes drops
  Rect portRect;
  Rect bounds;
  Rect auxRect;
  Rect offPortRect;
  int32 cursorId;
  Wind next;
  Wind nextModal;
  int32 style;
  int32 refCon;
  kxplat::HWND sysWindow;
  UHandle clipRgn;
  UHandle idleRgn;
  int32 idleFlag;
  int16 v, h;
  void *ownImage;
  kxplat::HDC paintDC;
  int32 spare2;  // set once a destruction found setups still open
  Rect clipRect;
  int16 clipRectSet;
  Point minSize;
  Point maxSize;
};
static_assert(sizeof(WindRec) == 136, "the window record keeps its fields in the order given");

// Engine style bits.
enum : int32 {
  kWModal = 0x0001,
  kWFloating = 0x0002,
  kWDocFrame = 0x0004,
  kWCloseable = 0x0008,
  kWResizable = 0x0010,
  kWMinimisable = 0x0020,
  kWModalCapable = 0x0080,  // a floating window that stays up under a modal window
  kWBordered = 0x0100,
  kWEventHandler = 0x2000,
  kWPrinterPage = 0x4000,
  kWRoot = 0x8000,
};

// The head of the window list (newest first).
Wind WWindowListHead();

// The window of a system window (its 4-byte window data), or null.
Wind WOfSystemWindow(kxplat::HWND hwnd);
// Whether the window is one of the pseudo-windows (no system window of its
// own: event handlers, the root window).
bool WIsPseudo(Wind w);

// Regions of the window manager (clip and idle regions): an AZ handle
// holding the region's rectangle. Null for no memory.
UHandle WRgnNew(const Rect *r);
void WRgnSet(UHandle rgn, const Rect *r);
Rect WRgnRect(UHandle rgn);
void WRgnDispose(UHandle rgn);

// Rebuilds the window's clip region: the port rectangle, cut to the clip
// rectangle when one is set (window ports, drawing ports of windows).
void WRebuildClipRgn(Wind w);

// What the system reports: a move of the content's top-left (screen), a new
// content size (final when the left button is up), an activation (false
// when the default handling must not run).
void WNoteMove(Wind w, int32 h, int32 v);
void WNoteSize(Wind w, int32 width, int32 height, int32 final);
bool WActivateFromSystem(Wind w, bool activate);
// The window monitor is told of every change of the windows.
void WMonitorChanged();

// Conversions at the system boundary.
inline kxplat::RECT ToSys(const Rect &r) { return kxplat::RECT{r.left, r.top, r.right, r.bottom}; }
inline Rect FromSys(const kxplat::RECT &r) {
  return Rect{static_cast<int16>(r.top), static_cast<int16>(r.left), static_cast<int16>(r.bottom),
              static_cast<int16>(r.right)};
}

// Window-manager flags that the procedures, the alert and the input share
// (user-interface thread).
namespace kx {
struct WindowManagerState {
  Wind list = nullptr;       // every window but printer pages, newest first
  Wind modalTop = nullptr;   // the shown modal windows, top first
  bool alertUp = false;      // WAlert's box is up
  bool alertReentry = false; // set while WAlert shows its box
  Wind openFromIcon = nullptr;
  bool clipboardChanged = false;
  int32 externalClipboard = 0;  // 0 nothing known, 1 text, 2 picture
  bool paletteChanged = false;
  bool useTaskBar = true;            // "useTaskBar"
  bool activatingClicksPass = true;  // set by the application
  bool suppressClipboardEvent = false;  // set by the application
  bool f10AsKey = false;                // set by the application
  bool menuBarNotHandled = false;
};
extern WindowManagerState gWM;
}  // namespace kx

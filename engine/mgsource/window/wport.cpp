// Window drawing ports: WSetup and WRestore choose the window the current
// drawing port belongs to, under the drawing mutex; each window keeps its
// clip rectangle and clip region; invalidation becomes the system's repaint
// requests, and the system's paints become weWindDraw events.
//
// Without the image manager a window port draws through a device context of
// the window's system window: the paint's while the window paints, else one
// kept for the current window until the port moves on. The window's clip,
// moved by the port origin, is the device context's clip.
#include <cstring>
#include <vector>

#include "mgdebug.h"
#include "mgerrors.h"
#include "mgrect.h"
#include "mgthread.h"
#include "windrec.h"
#include "winneighbours.h"
#include "winput.h"
#include "wport.h"

using namespace kxplat;

namespace {

// Between WSetup and the matching WRestore the drawing mutex is held while this state is changed.
// keptDC and keptFor change together: both are set after a successful GetDC and both are zero
// otherwise.
struct PortState {
  MgMutex *mutex = nullptr;
  Wind current = nullptr;  // the current port's window
  int32 setups = 0;        // open WSetup calls
  Wind lazy = nullptr;     // the port kept open between setups of a slice
  bool rootLevelSlice = false;
  bool redrawing = false;
  int32 paints = 0;        // nested system paints
  HDC keptDC = 0;          // the device context kept for the current window
  HWND keptFor = 0;
};
PortState g;

// ReleaseDC needs the window the context was got from, so keptFor is read before it is cleared.
// Calling this with nothing kept does no harm.
void ReleaseKept() {
  if (g.keptDC) ReleaseDC(g.keptFor, g.keptDC);
  g.keptDC = 0;
  g.keptFor = 0;
}

// The window's clip on its device context: port-local, moved by the origin.
void ApplyClip(Wind w, HDC dc) {
  if (!dc) return;
  // IntersectClipRect can only shrink a clip, so the previous one is removed first; otherwise
  // clips of successive calls would pile up.
  SelectClipRgn(dc, 0);
  Rect clip = WRgnRect((**w).clipRgn);
  // Without a clip region the whole port is drawable.
  if (!(**w).clipRgn) clip = (**w).portRect;
  const Rect &p = (**w).portRect;
  // With a port rectangle starting at left 100, a clip starting at left 120 begins at device
  // column 20.
  IntersectClipRect(dc, clip.left - p.left, clip.top - p.top, clip.right - p.left, clip.bottom - p.top);
}

// The paint's context has priority. Otherwise the kept context is reused if it belongs to this
// window, and is exchanged if it belongs to another. When GetDC fails, keptFor stays zero, so the
// next call tries again.
HDC DCFor(Wind w) {
  if ((**w).paintDC) return (**w).paintDC;
  const HWND hwnd = (**w).sysWindow;
  if (!hwnd) return 0;
  if (g.keptFor != hwnd) {
    ReleaseKept();
    g.keptDC = GetDC(hwnd);
    g.keptFor = g.keptDC ? hwnd : 0;
  }
  return g.keptDC;
}

// The port selection: the window's device context with its clip (or the
// image manager's selection when it takes ports over).
void SelectPort(Wind w) {
  g.current = w;
  auto &hooks = WinNeighbourHooks();
  if (hooks.selectPortImage) {
    // With this hook set, no device context is got or released here, and portSelected is not
    // called.
    hooks.selectPortImage(w);
    return;
  }
  // A destroyed window still becomes g.current, but it gets no device context; WPortDC tests for
  // the same case and answers null.
  if (!w || (**w).destroyed) {
    ReleaseKept();
    if (hooks.portSelected) hooks.portSelected(nullptr, 0);
    return;
  }
  const HDC dc = DCFor(w);
  ApplyClip(w, dc);
  if (hooks.portSelected) hooks.portSelected(w, dc);
}

// kPortWind can resolve to null when no port is selected; SelectPort accepts that.
Wind ResolvePortArgument(Wind window) {
  if (window == kAppWind) return gAppWind;
  if (window == kPortWind) return g.current;
  return window;
}

}  // namespace

MgErr WInitPorts() {
  // A repeated call keeps the existing mutex and reports success.
  if (g.mutex) return mgNoErr;
  return ThMutexCreate(&g.mutex, "WDrawRights");
}

void WExitPorts() {
  // The kept context goes back before the state is reset, since the reset would lose its handle.
  ReleaseKept();
  if (g.mutex) ThMutexDestroy(g.mutex);
  g = PortState{};
}

Wind WPortWindow() { return g.current; }
Bool32 WRedrawInProgress() { return g.redrawing; }
void WSetRootLevelSlice(Bool32 on) { g.rootLevelSlice = on != 0; }

// The setup counts are zeroed but the mutex is not released here. A WRestore that comes later
// finds the counts at zero, and its tests keep them from going negative.
void WForgetPortWindow() {
  if (g.current) (**g.current).setupCount = 0;
  g.current = nullptr;
  g.lazy = nullptr;
  g.setups = 0;
  ReleaseKept();
  if (auto f = WinNeighbourHooks().portSelected) f(nullptr, 0);
}

Wind WSwapPortWindow(Wind window) {
  // Read before the lazy port is closed, because closing it selects null and would lose the window
  // to return.
  const Wind was = g.current;
  WCloseLazyPort();
  SelectPort(window);
  return was;
}

// Gets no new context: the answer is null when the kept one belongs to a different window than the
// current port's.
HDC WPortDC() {
  if (!g.current || (**g.current).destroyed) return 0;
  if ((**g.current).paintDC) return (**g.current).paintDC;
  return g.keptFor == (**g.current).sysWindow ? g.keptDC : 0;
}

// Takes the drawing mutex and leaves it held; the matching WRestore releases it. The window
// argument is resolved before a lazy port is closed, so kPortWind can still name that lazily kept
// window.
int32 WSetup(Wind window, Wind *saved) {
  if (g.mutex) ThMutexAcquire(g.mutex);
  Wind w = ResolvePortArgument(window);
  if (g.rootLevelSlice && w && w == g.lazy) {
    if (g.current != w) DBAssert(__FILE__, __LINE__, "WSetup: the lazily kept port is not the current one");
    // A lazily kept port has no outer port beneath it, so the matching WRestore must be given
    // null.
    if (saved) *saved = nullptr;
  } else {
    // Closing comes before saving. If window A was kept lazily and B is set up now, the saved port
    // is null and not A.
    WCloseLazyPort();
    if (saved) *saved = g.current;
    SelectPort(w);
  }
  // While a setup is open the port is in real use and no longer lazy; WRestore marks it lazy again
  // when the last setup closes.
  g.lazy = nullptr;
  ++g.setups;
  if (w) ++(**w).setupCount;
  return 0;
}

void WRestore(Wind saved) {
  // The count belongs to the window being left, so it must drop before SelectPort changes
  // g.current.
  if (g.current && (**g.current).setupCount > 0) --(**g.current).setupCount;
  if (g.setups > 0) --g.setups;
  // In a root-level slice the last restore leaves the port selected. WSetup(A), WRestore(null),
  // WSetup(A) therefore selects A once, and the second setup reuses its device context and clip.
  if (g.rootLevelSlice && g.setups == 0 && g.current && !(**g.current).destroyed) {
    if (saved) DBAssert(__FILE__, __LINE__, "WRestore: an outer port under the lazily kept one");
    g.lazy = g.current;
  } else {
    SelectPort(saved);
  }
  if (g.mutex) ThMutexRelease(g.mutex);
}

void WCloseLazyPort() {
  if (!g.lazy) return;
  g.lazy = nullptr;
  SelectPort(nullptr);
}

// Changes the clip of the current port's window, where it stays and is applied again whenever
// SelectPort chooses that window. A null rectangle removes the clip. Without a port window the
// rectangle goes to the setPortClip hook and the saved record is empty.
void WSetClipRect(const Rect *r, WClipSave *save) {
  Wind w = g.current;
  if (!w) {
    if (save) *save = WClipSave{};
    if (auto f = WinNeighbourHooks().setPortClip) f(r);
    return;
  }
  WindRec &rec = **w;
  // The old clip is copied out before it is overwritten. The flag is saved too, because clipRect
  // keeps its old value after the clip is removed.
  if (save) *save = WClipSave{rec.clipRect, rec.clipRectSet};
  if (r) {
    rec.clipRect = *r;
    rec.clipRectSet = 1;
  } else {
    rec.clipRectSet = 0;
  }
  WRebuildClipRgn(w);
  // When this hook returns true it has dealt with the clip, and the device context is left alone.
  if (auto f = WinNeighbourHooks().imagePortClip)
    if (f(rec.clipRectSet ? &rec.clipRect : nullptr)) return;
  ApplyClip(w, WPortDC());
}

void WLimitClip(const Rect *r, WClipSave *save) {
  if (!r || !g.current) {
    DBAssert(__FILE__, __LINE__, "WLimitClip without a rectangle or a port");
    return;
  }
  WindRec &rec = **g.current;
  // Without a clip in force the rectangle itself is the starting value, so the intersection yields
  // it unchanged. With a clip from 0 to 100 and a rectangle from 50 to 150, the result is 50 to
  // 100.
  Rect clip = rec.clipRectSet ? rec.clipRect : *r;
  DSectRect(r, &clip, &clip);
  WSetClipRect(&clip, save);
}

void WRestoreClip(const WClipSave *save) {
  if (!save) return;
  // A record saved while no clip was set turns into a null rectangle, which removes the clip
  // instead of setting an empty one.
  WSetClipRect(save->set ? &save->clip : nullptr, nullptr);
}

void WSelectClipRgn(UHandle region) {
  if (!g.current) return;
  const Rect box = WRgnRect(region);
  WSetClipRect(&box, nullptr);
}

// A null rectangle means the whole port, while an empty one does nothing. With kAllWinds the same
// rectangle is read in each window's own port coordinates.
void WInvalRect(Wind window, const Rect *r) {
  if (r && DEmptyRect(r)) return;
  auto inval = [&](Wind w) {
    if (!w || (**w).destroyed || !(**w).sysWindow) return;
    const Rect &p = (**w).portRect;
    Rect local = r ? *r : p;
    // Port coordinates become client coordinates: with the port origin at left 100, a left edge of
    // 120 becomes 20.
    RECT client{local.left - p.left, local.top - p.top, local.right - p.left, local.bottom - p.top};
    InvalidateRect((**w).sysWindow, &client, FALSE);
  };
  if (window == kAllWinds) {
    for (Wind w = WWindowListHead(); w; w = (**w).next)
      if ((**w).visible && !WIsPseudo(w)) inval(w);
    return;
  }
  inval(WResolve(window));
}

void WUpdate(Wind window) {
  // A paint already in progress must not start further paints from inside its draw event.
  if (g.redrawing) return;
  // UpdateWindow runs the window procedure at once, and its draw event can change the window list.
  // The handles are therefore collected before the first update.
  std::vector<HWND> windows;
  if (window == kAllWinds) {
    for (Wind w = WWindowListHead(); w; w = (**w).next)
      if ((**w).visible && !WIsPseudo(w) && (**w).sysWindow) windows.push_back((**w).sysWindow);
  } else if (Wind w = WResolve(window); w && !(**w).destroyed && (**w).sysWindow) {
    windows.push_back((**w).sysWindow);
  }
  for (HWND h : windows) UpdateWindow(h);
}

int32 WNeedsDraw(const Rect *r) {
  Wind w = g.current;
  if (!w) {
    DBMgErr(__FILE__, __LINE__, mgBadWindErr, "WNeedsDraw without a port");
    return 0;
  }
  if (!r) return 0;
  // A cheap test against the window's own clip comes first; the device context is asked only about
  // the part that remains.
  Rect clip = (**w).clipRectSet ? (**w).clipRect : (**w).portRect;
  Rect in;
  if (!DSectRect(r, &clip, &in)) return 0;
  const HDC dc = WPortDC();
  if (!dc) return 0;
  const Rect &p = (**w).portRect;
  const RECT device{in.left - p.left, in.top - p.top, in.right - p.left, in.bottom - p.top};
  // During a paint the context is the one from BeginPaint, so areas outside the system's update
  // region count as not visible.
  return RectVisible(dc, &device) ? 1 : 0;
}

// Renumbers the port's coordinates without moving pixels. The port and clip rectangles shift by
// the same amount: for a port at left 0 with a clip at 10, origin 30 gives 30 and 40, and the clip
// still starts at device column 10.
void WSetOrigin(Wind window, Point origin) {
  Wind w = WResolve(window);
  if (!w) {
    DBMgErr(__FILE__, __LINE__, mgBadWindErr, "WSetOrigin without a window");
    return;
  }
  auto &hooks = WinNeighbourHooks();
  if (hooks.originChanging) hooks.originChanging(w, origin);
  WindRec &rec = **w;
  if (!rec.sysWindow) {
    // A window without a system window remembers the port rectangle it had before its first origin
    // change. Later changes leave that value alone, and WGetPortRect reports it.
    if (DEmptyRect(&rec.offPortRect)) rec.offPortRect = rec.portRect;
  } else {
    rec.offPortRect = Rect{};
  }
  const int32 dh = origin.h - rec.portRect.left, dv = origin.v - rec.portRect.top;
  if (rec.clipRectSet) DOffsetRect(&rec.clipRect, dh, dv);
  DOffsetRect(&rec.portRect, dh, dv);
  WRebuildClipRgn(w);
  if (g.current == w) {
    if (hooks.setPortOrigin) hooks.setPortOrigin(origin);
    ApplyClip(w, WPortDC());
  }
  WMonitorChanged();
}

void WGetPortRect(Wind window, Rect *out) {
  if (!out) return;
  Wind w = WResolve(window);
  *out = Rect{};
  // An unknown window yields the zero rectangle already stored.
  if (!w) return;
  *out = (**w).sysWindow ? (**w).portRect : (DEmptyRect(&(**w).offPortRect) ? (**w).portRect : (**w).offPortRect);
}

int32 WRealizePalette(HDC dc) {
  auto f = WinNeighbourHooks().realizePalette;
  return f ? f(dc) : 0;
}

namespace {

// Pixel-exact fills of the current port, in port-local coordinates.
void Fill(HDC dc, Wind w, int32 left, int32 top, int32 right, int32 bottom, COLORREF colour) {
  const Rect &p = (**w).portRect;
  // FillRect leaves out the right and bottom edges, so a rectangle from x to x + 1 is exactly one
  // pixel wide.
  const RECT r{left - p.left, top - p.top, right - p.left, bottom - p.top};
  const HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

// Four strips one pixel thick, all inside the rectangle; the right and bottom ones start at the
// edge minus 1 because those edges are exclusive.
void Frame(HDC dc, Wind w, const Rect &r, COLORREF colour) {
  Fill(dc, w, r.left, r.top, r.right, r.top + 1, colour);
  Fill(dc, w, r.left, r.bottom - 1, r.right, r.bottom, colour);
  Fill(dc, w, r.left, r.top, r.left + 1, r.bottom, colour);
  Fill(dc, w, r.right - 1, r.top, r.right, r.bottom, colour);
}

// The line from (right - n, bottom) up to (right, bottom - n), last point
// left out, inside the box.
void Diagonal(HDC dc, Wind w, const Rect &r, int32 n, COLORREF colour) {
  // For a box with right and bottom at 16 and n = 5, the first point (11, 16) falls below the box
  // and is skipped, and (12, 15) to (15, 12) are drawn.
  for (int32 i = 0; i < n; ++i) {
    const int32 x = r.right - n + i, y = r.bottom - i;
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) Fill(dc, w, x, y, x + 1, y + 1, colour);
  }
}

}  // namespace

void WDrawGrowIcon(const Rect *r) {
  Wind w = g.current;
  const HDC dc = WPortDC();
  if (!r || !w || !dc) return;
  const Rect box = *r;
  if (!((**w).style & kWResizable)) {
    Fill(dc, w, box.left, box.top, box.right, box.bottom, 0x00B3B3B3);
    Frame(dc, w, box, 0x000000);
    return;
  }
  Fill(dc, w, box.left, box.top, box.right, box.bottom, GetSysColor(COLOR_BTNFACE));
  Frame(dc, w, box, GetSysColor(COLOR_WINDOWFRAME));
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), light = GetSysColor(COLOR_BTNHIGHLIGHT);
  const int32 width = box.right - box.left, height = box.bottom - box.top;
  // The diagonals come after the frame because their end points lie on its bottom row and right
  // column. Each group is two shadow lines and a light one, and the outer groups need a large
  // enough box: one 12 pixels square gets the first two groups.
  Diagonal(dc, w, box, 5, shadow);
  Diagonal(dc, w, box, 6, shadow);
  Diagonal(dc, w, box, 7, light);
  if (width > 9 && height > 9) {
    Diagonal(dc, w, box, 9, shadow);
    Diagonal(dc, w, box, 10, shadow);
    Diagonal(dc, w, box, 11, light);
  }
  if (width > 13 && height > 13) {
    Diagonal(dc, w, box, 13, shadow);
    Diagonal(dc, w, box, 14, shadow);
    if (GetSystemMetrics(SM_CXVSCROLL) > 12 && GetSystemMetrics(SM_CYHSCROLL) > 13) Diagonal(dc, w, box, 15, light);
  }
}

// Runs one system paint from BeginPaint to EndPaint with the drawing mutex held. The caller must
// pass a window that exists and is not destroyed. Paints can nest, so the redraw flag is put back
// to its former value, not simply cleared.
void WPaint(Wind w) {
  if (g.mutex) ThMutexAcquire(g.mutex);
  WCloseLazyPort();
  const bool wasRedrawing = g.redrawing;
  g.redrawing = true;
  if ((**w).paintDC) DBAssert(__FILE__, __LINE__, "WPaint: the window already paints");
  const bool reselect = g.current == w;
  // If the window is already the current port, it is deselected so that a port selected during the
  // paint uses the paint's context and not the kept one.
  if (reselect) SelectPort(nullptr);
  ++g.paints;
  PAINTSTRUCT ps;
  const HDC dc = BeginPaint((**w).sysWindow, &ps);
  if (!dc) DBAssert(__FILE__, __LINE__, "WPaint: no paint device context");
  (**w).paintDC = dc;
  WEvent e{};
  e.kind = weWindDraw;
  e.window = w;
  const Rect &p = (**w).portRect;
  // The reverse of the shift in WInvalRect: client coordinates gain the port origin, so with an
  // origin at left 100 a paint area at left 20 is reported as 120.
  const Rect area{static_cast<int16>(ps.rcPaint.top + p.top), static_cast<int16>(ps.rcPaint.left + p.left),
                  static_cast<int16>(ps.rcPaint.bottom + p.top), static_cast<int16>(ps.rcPaint.right + p.left)};
  std::memcpy(e.data, &area, sizeof area);
  WDeliverEvent(&e);
  // A lazy port left by the draw event may still use the paint's context, so it is closed before
  // EndPaint ends that context.
  WCloseLazyPort();
  // A window destroyed while it painted keeps its record until the
  // destruction completes at the top level.
  EndPaint((**w).sysWindow, &ps);
  (**w).paintDC = 0;
  // This follows the clearing of paintDC; otherwise DCFor would hand back the context that has
  // just ended.
  if (reselect) SelectPort(w);
  g.redrawing = wasRedrawing;
  const bool outermost = --g.paints == 0;
  if (g.mutex) ThMutexRelease(g.mutex);
  // The event goes out after the outermost paint, with this paint's hold on the mutex given up.
  // The record is cleared first, so a repaint caused by the event does not send it twice.
  if (outermost && kx::gWM.openFromIcon == w) {
    kx::gWM.openFromIcon = nullptr;
    WEvent opened{};
    opened.kind = weOpenedFromIcon;
    opened.window = w;
    WSendEvent(&opened);
  }
}

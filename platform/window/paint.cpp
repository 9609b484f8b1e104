// Update regions, paint records, device contexts and solid fills.
#include <algorithm>

#include "rect.h"
#include "server.h"
#include "sync.h"

namespace kxplat {
namespace win {
namespace {


// The classic colour scheme, as 0x00RRGGBB.
constexpr std::uint32_t kSysColours[] = {
    0xC0C0C0, 0x008080, 0x000080, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x000000, 0x000000, 0x000000, 0xFFFFFF, 0xC0C0C0,
    0xC0C0C0, 0x808080, 0x000080, 0xFFFFFF, 0xC0C0C0, 0x808080, 0x808080, 0x000000, 0xC0C0C0, 0xFFFFFF};
// The table has 21 entries, so indexes run from 0 to 20 and brush values from 1 to 21.
constexpr int kSysColourCount = int(sizeof kSysColours / sizeof kSysColours[0]);

// Swaps red and blue and keeps green: 0x008080 becomes 0x808000.
COLORREF ToColorRef(std::uint32_t rgb) {
  return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

}  // namespace

// Brush 6 reads entry 5, white. For zero or a value past the table the answer is false and the
// output is left untouched.
bool SysBrushRgb(HBRUSH brush, std::uint32_t *rgb) {
  if (brush == 0 || brush > static_cast<HBRUSH>(kSysColourCount)) return false;
  *rgb = kSysColours[brush - 1];
  return true;
}

// The same swap as ToColorRef, which is its own inverse.
std::uint32_t RgbOf(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// The update region is one bounding rectangle, so invalidating two opposite corners also covers
// what lies between them. A rectangle wholly outside the client area changes nothing and wakes no
// thread.
void InvalidateLocked(Window &w, const RECT *clientRect, bool erase) {
  const RECT client{0, 0, ClientWidth(w), ClientHeight(w)};
  const RECT r = clientRect ? RectIntersection(*clientRect, client) : client;
  if (RectEmpty(r)) return;
  if (!w.hasUpdate) {
    w.update = r;
    w.hasUpdate = true;
  } else {
    w.update = RectUnion(w.update, r);
  }
  // Once asked for, erasing stays due even if later calls do not ask for it.
  w.erase = w.erase || erase;
  // Children share the parent's pixels unless the parent clips them out.
  if (!(w.style & WS_CLIPCHILDREN)) {
    for (HWND c : w.children) {
      Window *cw = WindowLocked(c);
      if (!cw) continue;
      const RECT in = RectIntersection(r, cw->rect);
      if (RectEmpty(in)) continue;
      // Moves the overlap into the child's client coordinates: with the child at 10 and an inset
      // of 2, a left edge of 15 becomes 3. Parts over the child's frame fall outside its client
      // area and are cut off in the recursive call.
      const RECT local{in.left - cw->rect.left - cw->insets.left, in.top - cw->rect.top - cw->insets.top,
                       in.right - cw->rect.left - cw->insets.left, in.bottom - cw->rect.top - cw->insets.top};
      InvalidateLocked(*cw, &local, erase);
    }
  }
  if (ThreadQueue *q = QueueOfLocked(w.thread)) PokeLocked(*q, QS_PAINT);
}

void ValidateLocked(Window &w, const RECT *clientRect) {
  if (!w.hasUpdate) return;
  if (!clientRect) {
    w.hasUpdate = false;
    w.erase = false;
    return;
  }
  const RECT &v = *clientRect;
  RECT &u = w.update;
  if (v.left <= u.left && v.top <= u.top && v.right >= u.right && v.bottom >= u.bottom) {
    w.hasUpdate = false;
    w.erase = false;
    return;
  }
  // The bounding rectangle shrinks only where a whole side is validated.
  if (v.left <= u.left && v.right >= u.right) {
    // With an update of 0 to 100 both ways, validating the full width from 0 to 40 moves the top
    // to 40. A strip from 30 to 60 changes nothing, as the rest would no longer be one rectangle.
    if (v.top <= u.top && v.bottom > u.top) u.top = v.bottom;
    else if (v.bottom >= u.bottom && v.top < u.bottom) u.bottom = v.top;
  } else if (v.top <= u.top && v.bottom >= u.bottom) {
    if (v.left <= u.left && v.right > u.left) u.left = v.right;
    else if (v.right >= u.right && v.left < u.right) u.right = v.left;
  }
  if (RectEmpty(u)) w.hasUpdate = false;
}

}  // namespace win

using namespace win;

BOOL InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  if (!w) return FALSE;
  InvalidateLocked(*w, rect, erase != 0);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT *rect) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  if (!w) return FALSE;
  ValidateLocked(*w, rect);
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT *out, BOOL) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  if (!w) return FALSE;
  if (out) *out = w->hasUpdate ? w->update : RECT{0, 0, 0, 0};
  return w->hasUpdate ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
  bool paint;
  {
    kxplat::PlainLock g(S().lock);
    Window *w = WindowLocked(hwnd);
    if (!w) return FALSE;
    paint = w->hasUpdate && VisibleLocked(*w);
  }
  // Sent after the lock is let go, because a handler that calls BeginPaint takes it again.
  if (paint) SendMessageA(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT *ps) {
  if (!ps) return 0;
  *ps = PAINTSTRUCT{};
  bool erase;
  HDC dc;
  {
    kxplat::PlainLock g(S().lock);
    Window *w = WindowLocked(hwnd);
    if (!w) return 0;
    // The erase flag and the rectangle are read before the validation below clears them.
    // Validating here, not in EndPaint, lets an invalidation made while painting lead to another
    // paint.
    erase = w->erase;
    ps->rcPaint = w->hasUpdate ? w->update : RECT{0, 0, 0, 0};
    ValidateLocked(*w, nullptr);
    auto d = std::make_unique<DeviceContext>();
    d->hwnd = hwnd;
    d->base = ps->rcPaint;
    d->paint = true;
    dc = S().dcs.Add(std::move(d));
  }
  ps->hdc = dc;
  // fErase is true only when erasing was due and the WM_ERASEBKGND handler returned zero, which
  // leaves the background to the caller.
  ps->fErase = erase ? (SendMessageA(hwnd, WM_ERASEBKGND, dc, 0) ? FALSE : TRUE) : FALSE;
  return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT *ps) {
  if (!ps) return FALSE;
  kxplat::PlainLock g(S().lock);
  // The context from BeginPaint ends here, so its handle must not be used afterwards.
  S().dcs.Remove(ps->hdc);
  ScreenChangedLocked();
  return TRUE;
}

HDC GetDC(HWND hwnd) {
  kxplat::PlainLock g(S().lock);
  auto d = std::make_unique<DeviceContext>();
  if (hwnd) {
    Window *w = WindowLocked(hwnd);
    if (!w) return 0;
    d->hwnd = hwnd;
    d->base = RECT{0, 0, ClientWidth(*w), ClientHeight(*w)};
  } else {
    // A null window means the whole screen, measured by the first monitor.
    d->kind = DcKind::Screen;
    d->base = MonitorsLocked()[0].rect;
  }
  return S().dcs.Add(std::move(d));
}

int ReleaseDC(HWND, HDC dc) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = S().dcs.Get(dc);
  // Memory and printer contexts are refused with 0 and stay in the table.
  if (!d || d->kind == DcKind::Memory || d->kind == DcKind::Printer) return 0;
  S().dcs.Remove(dc);
  ScreenChangedLocked();
  return 1;
}

COLORREF GetSysColor(int index) {
  // An index out of range gives 0, which is also the value for black.
  return (index >= 0 && index < kSysColourCount) ? ToColorRef(kSysColours[index]) : 0;
}

// A system colour's brush is its index plus one, as a class's background
// may name it.
HBRUSH GetSysColorBrush(int index) {
  // Adding one keeps 0 free to mean no brush; SysBrushRgb takes it off again.
  return (index >= 0 && index < kSysColourCount) ? static_cast<HBRUSH>(index + 1) : 0;
}

}  // namespace kxplat

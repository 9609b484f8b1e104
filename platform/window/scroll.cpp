// Scrolling the pixels of a device context or a window, and the area left
// uncovered.
#include <algorithm>

#include "gdiint.h"
#include "rect.h"
#include "server.h"
#include "sync.h"

namespace kxplat {
namespace win {
namespace {


// Moves the pixels and gives the uncovered area. Lock held.
bool ScrollLocked(DeviceContext &d, int dx, int dy, const RECT *scroll, const RECT *clip, Region *uncovered) {
  Target t;
  uncovered->SetEmpty();
  if (!PrepareTargetLocked(d, &t)) return true;
  const RECT area = scroll ? *scroll : t.clip.Extents();
  const RECT limit = clip ? RectIntersection(*clip, area) : area;
  // What can be read and moved: the scrolled area where it is visible.
  const Region source = Region::Combine(Region(area), t.clip, Region::Op::And);
  Region moved = source;
  moved.Offset(dx, dy);
  const Region target = Region::Combine(Region::Combine(moved, Region(limit), Region::Op::And), t.clip, Region::Op::And);
  const RECT from = source.Extents();
  if (!target.Empty() && !RectEmpty(from)) {
    std::vector<std::uint32_t> block;
    ConvertBlock(t.s, d, from.left, from.top, from.right - from.left, from.bottom - from.top, t.s, d, block);
    Target cut = t;
    cut.clip = target;
    const RECT to{from.left + dx, from.top + dy, from.right + dx, from.bottom + dy};
    ApplyRop3(cut, to, block.data(), from.right - from.left, 0xCC, Ink{});
  }
  *uncovered = Region::Combine(Region::Combine(Region(limit), t.clip, Region::Op::And), target, Region::Op::Diff);
  return true;
}

}  // namespace
}  // namespace win

using namespace win;

BOOL ScrollDC(HDC dc, int dx, int dy, const RECT *scroll, const RECT *clip, HRGN update, RECT *updateRect) {
  kxplat::PlainLock g(S().lock);
  DeviceContext *d = DcLocked(dc);
  if (!d) return FALSE;
  Region *u = update ? S().regions.Get(update) : nullptr;
  if (update && !u) return FALSE;
  Region uncovered;
  ScrollLocked(*d, dx, dy, scroll, clip, &uncovered);
  if (u) *u = uncovered;
  if (updateRect) *updateRect = uncovered.Extents();
  ScreenChangedLocked();
  return TRUE;
}

int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT *scroll, const RECT *clip, HRGN update, RECT *updateRect,
                   UINT flags) {
  if (flags & ~(SW_INVALIDATE | SW_ERASE)) return ERROR;
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  Region *u = update ? S().regions.Get(update) : nullptr;
  if (!w || (update && !u)) return ERROR;
  DeviceContext d;
  d.hwnd = hwnd;
  d.base = RECT{0, 0, ClientWidth(*w), ClientHeight(*w)};
  Region uncovered;
  ScrollLocked(d, dx, dy, scroll, clip, &uncovered);
  if (u) *u = uncovered;
  if (updateRect) *updateRect = uncovered.Extents();
  if ((flags & SW_INVALIDATE) && !uncovered.Empty()) {
    const RECT e = uncovered.Extents();
    InvalidateLocked(*w, &e, (flags & SW_ERASE) != 0);
  }
  ScreenChangedLocked();
  return uncovered.Kind();
}

BOOL InvalidateRgn(HWND hwnd, HRGN region, BOOL erase) {
  if (!region) return InvalidateRect(hwnd, nullptr, erase);
  RECT box;
  {
    kxplat::PlainLock g(S().lock);
    Region *r = S().regions.Get(region);
    if (!r) return FALSE;
    box = r->Extents();
  }
  return InvalidateRect(hwnd, &box, erase);
}

}  // namespace kxplat

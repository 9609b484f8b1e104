// The scroll bars of windows: their state, their room in the frame, their
// drawing and the system's tracking of a press on them.
#include <algorithm>
#include <cstdint>

#include "rect.h"
#include "server.h"
#include "sync.h"

namespace kxplat {
namespace win {
namespace {

constexpr int kMinThumb = 8;

bool ValidBar(int bar) { return bar == SB_HORZ || bar == SB_VERT; }
DWORD StyleBit(int bar) { return bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL; }

// The highest position: the maximum less the page plus one.
int MaxPos(const ScrollBarState &s) {
  const std::int64_t top = std::int64_t(s.max) - std::max<std::int64_t>(std::int64_t(s.page) - 1, 0);
  return static_cast<int>(std::max<std::int64_t>(top, s.min));
}
// More than a page to scroll through.
bool Scrollable(const ScrollBarState &s) { return MaxPos(s) > s.min; }

// a / b rounded to the nearest whole number, for a >= 0 and b > 0.
std::int64_t Rounded(std::int64_t a, std::int64_t b) { return (2 * a + b) / (2 * b); }

// Where the parts of a bar lie, along it from its start.
struct Layout {
  int length = 0;  // along the bar
  int arrow = 0;   // each arrow button
  int thumbStart = 0, thumbSize = 0;  // size 0: no thumb
  bool enabled = false;
  int Track() const { return length - 2 * arrow; }
};

Layout LayoutOf(const ScrollBarState &s, int length, int thickness) {
  Layout l;
  l.length = length;
  l.arrow = length < 2 * thickness ? length / 2 : thickness;
  l.enabled = Scrollable(s);
  const int track = l.Track();
  if (!l.enabled || track <= 0) return l;
  const std::int64_t span = std::int64_t(s.max) - s.min + 1;
  const int size = s.page ? static_cast<int>(std::max<std::int64_t>(track * std::int64_t(s.page) / span, kMinThumb))
                          : thickness;
  if (size > track) return l;  // no room for a thumb
  l.thumbSize = size;
  const int shown = s.tracking ? s.trackPos : s.pos;
  l.thumbStart = l.arrow + static_cast<int>(Rounded(std::int64_t(track - size) * (std::int64_t(shown) - s.min),
                                                    std::int64_t(MaxPos(s)) - s.min));
  return l;
}

// The position whose thumb starts `along` pixels from the bar's start.
int PositionAt(const ScrollBarState &s, const Layout &l, int along) {
  const int room = l.Track() - l.thumbSize;
  if (room <= 0) return s.min;
  const std::int64_t offset = std::clamp(along - l.arrow, 0, room);
  return static_cast<int>(s.min + Rounded(offset * (std::int64_t(MaxPos(s)) - s.min), room));
}

// The bar's rectangle in the window's own coordinates (its frame's top-left
// at 0, 0): beside the client area, as wide as the room made for it.
RECT BarRect(const Window &w, int bar) {
  const int width = w.rect.right - w.rect.left, height = w.rect.bottom - w.rect.top;
  const RECT client{w.insets.left, w.insets.top, width - w.insets.right, height - w.insets.bottom};
  if (bar == SB_VERT) return RECT{client.right, client.top, client.right + w.barRoom[SB_VERT], client.bottom};
  return RECT{client.left, client.bottom, client.right, client.bottom + w.barRoom[SB_HORZ]};
}

bool Shown(const Window &w, int bar) { return (w.style & StyleBit(bar)) && w.barRoom[bar] > 0; }

RECT Offset(RECT r, POINT by) { return RECT{r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y}; }

// A small triangle pointing along the bar (up or left, or down or right).
void DrawArrow(Image &img, const RECT &button, bool vertical, bool forward, std::uint32_t rgb) {
  const int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2;
  for (int i = 0; i < 4; ++i) {
    const int across = forward ? 3 - i : i;  // half-width of the row
    const int at = i - 2;
    const RECT row = vertical ? RECT{cx - across, cy + at, cx + across + 1, cy + at + 1}
                              : RECT{cx + at, cy - across, cx + at + 1, cy + across + 1};
    FillImageRect(img, RectIntersection(row, button), rgb);
  }
}

void PaintBar(Image &img, const RECT &r, int bar, const ScrollBarState &s) {
  const bool vertical = bar == SB_VERT;
  const int length = vertical ? r.bottom - r.top : r.right - r.left;
  const int thickness = vertical ? r.right - r.left : r.bottom - r.top;
  if (length <= 0 || thickness <= 0) return;
  const Layout l = LayoutOf(s, length, thickness);
  const auto part = [&](int from, int to) {
    return vertical ? RECT{r.left, r.top + from, r.right, r.top + to} : RECT{r.left + from, r.top, r.left + to, r.bottom};
  };
  // The track: the scroll-bar colour checkered with white.
  const RECT track = RectIntersection(part(l.arrow, length - l.arrow), RECT{0, 0, img.width, img.height});
  const std::uint32_t trackRgb = RgbOf(GetSysColor(COLOR_SCROLLBAR));
  for (LONG y = track.top; y < track.bottom; ++y)
    for (LONG x = track.left; x < track.right; ++x)
      img.pixels[std::size_t(y) * img.width + x] = ((x + y) & 1) ? kLight : trackRgb;
  for (int k = 0; k < 2; ++k) {
    const RECT button = k == 0 ? part(0, l.arrow) : part(length - l.arrow, length);
    FillImageRect(img, button, kFace);
    DrawImageEdge(img, button, 2, true);
    DrawArrow(img, button, vertical, k == 1, l.enabled ? 0 : kShadow);
  }
  if (l.thumbSize) {
    const RECT thumb = part(l.thumbStart, l.thumbStart + l.thumbSize);
    FillImageRect(img, thumb, kFace);
    DrawImageEdge(img, thumb, 2, true);
  }
}

}  // namespace

void TakeScrollBarRoomLocked(Window &w, RECT *client) {
  const int v = (w.style & WS_VSCROLL) ? std::min<int>(kScrollBarSize, client->right - client->left) : 0;
  client->right -= v;
  const int h = (w.style & WS_HSCROLL) ? std::min<int>(kScrollBarSize, client->bottom - client->top) : 0;
  client->bottom -= h;
  w.barRoom[SB_HORZ] = h;
  w.barRoom[SB_VERT] = v;
}

void PaintScrollBarsLocked(Window &w) {
  Image *img;
  POINT at;
  if (!PlaceInSurfaceLocked(w, &img, &at)) return;
  for (int bar : {SB_HORZ, SB_VERT})
    if (Shown(w, bar)) PaintBar(*img, Offset(BarRect(w, bar), at), bar, w.bars[std::size_t(bar)]);
  if (Shown(w, SB_HORZ) && Shown(w, SB_VERT)) {
    const RECT v = BarRect(w, SB_VERT), h = BarRect(w, SB_HORZ);
    FillImageRect(*img, Offset(RECT{v.left, h.top, v.right, h.bottom}, at), kFace);
  }
}

// Bars drawn again while the thumb moves, and shown at once.
static void RepaintScrollBarsLocked(Window &w) KX_REQUIRES(S().lock) {
  PaintScrollBarsLocked(w);
  ScreenChangedLocked();
}

int ScrollBarAtLocked(const Window &w, POINT screen) {
  const RECT r = WindowRectScreenLocked(w);
  const POINT p{screen.x - r.left, screen.y - r.top};
  for (int bar : {SB_HORZ, SB_VERT}) {
    const RECT b = BarRect(w, bar);
    if (Shown(w, bar) && p.x >= b.left && p.x < b.right && p.y >= b.top && p.y < b.bottom) return bar;
  }
  return -1;
}

void TrackScrollBar(HWND hwnd, int bar, POINT where) {
  if (!ValidBar(bar)) return;
  const bool vertical = bar == SB_VERT;
  Layout l;
  RECT screenBar;
  int along;
  {
    kxplat::PlainLock g(S().lock);
    Window *w = WindowLocked(hwnd);
    if (!w || !Shown(*w, bar)) return;
    const RECT wr = WindowRectScreenLocked(*w);
    screenBar = Offset(BarRect(*w, bar), POINT{wr.left, wr.top});
    l = LayoutOf(w->bars[std::size_t(bar)], vertical ? screenBar.bottom - screenBar.top : screenBar.right - screenBar.left,
                 vertical ? screenBar.right - screenBar.left : screenBar.bottom - screenBar.top);
    along = vertical ? where.y - screenBar.top : where.x - screenBar.left;
  }
  if (!l.enabled || along < 0 || along >= l.length) return;  // a disabled bar takes no requests
  const UINT message = vertical ? WM_VSCROLL : WM_HSCROLL;
  const auto request = [&](UINT code, int pos) { SendMessageA(hwnd, message, MakeWParam(int(code), pos), 0); };
  const bool onThumb = l.thumbSize && along >= l.thumbStart && along < l.thumbStart + l.thumbSize;
  if (!onThumb) {
    const int split = l.thumbSize ? l.thumbStart : l.length / 2;
    const UINT code = along < l.arrow                ? SB_LINEUP
                      : along >= l.length - l.arrow ? SB_LINEDOWN
                      : along < split              ? SB_PAGEUP
                                                    : SB_PAGEDOWN;
    request(code, 0);
    RunMouseLoop(hwnd, [](POINT) {});
    request(SB_ENDSCROLL, 0);
    return;
  }
  // The thumb follows the mouse from where it was taken.
  const int grab = along - l.thumbStart;
  {
    kxplat::PlainLock g(S().lock);
    Window *w = WindowLocked(hwnd);
    if (!w) return;
    ScrollBarState &s = w->bars[std::size_t(bar)];
    s.tracking = true;
    s.trackPos = s.pos;
  }
  const MouseLoopEnd end = RunMouseLoop(hwnd, [&](POINT pt) {
    int pos = 0;
    {
      kxplat::PlainLock g(S().lock);
      Window *w = WindowLocked(hwnd);
      if (!w) return;
      ScrollBarState &s = w->bars[std::size_t(bar)];
      pos = PositionAt(s, l, (vertical ? pt.y - screenBar.top : pt.x - screenBar.left) - grab);
      if (pos == s.trackPos) return;
      s.trackPos = pos;
      RepaintScrollBarsLocked(*w);
    }
    request(SB_THUMBTRACK, pos);
  });
  int last = 0;
  {
    kxplat::PlainLock g(S().lock);
    Window *w = WindowLocked(hwnd);
    if (!w) return;
    last = w->bars[std::size_t(bar)].trackPos;
  }
  // Let go: the position where it was let go; Escape or a lost capture puts
  // the thumb back.
  if (end == MouseLoopEnd::Released) request(SB_THUMBPOSITION, last);
  {
    kxplat::PlainLock g(S().lock);
    Window *w = WindowLocked(hwnd);
    if (!w) return;
    w->bars[std::size_t(bar)].tracking = false;
    RepaintScrollBarsLocked(*w);
  }
  request(SB_ENDSCROLL, 0);
}

namespace {

// A change of the bars' visibility: the frame is calculated again (the
// window gets WM_SIZE) and the client area drawn again.
void FrameChanged(HWND hwnd) {
  SetWindowPos(hwnd, 0, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(hwnd, nullptr, TRUE);
}

// Applies a scroll record; false when it is refused.
bool ApplyScrollInfo(HWND hwnd, int bar, const SCROLLINFO &info, BOOL redraw, int *previous, int *now) {
  if (!ValidBar(bar)) return false;
  bool visibilityChanged = false;
  {
    kxplat::PlainLock g(S().lock);
    Window *w = WindowLocked(hwnd);
    if (!w) return false;
    ScrollBarState &s = w->bars[std::size_t(bar)];
    ScrollBarState next = s;
    if (info.fMask & SIF_RANGE) {
      if (info.nMin > info.nMax || std::int64_t(info.nMax) - info.nMin > 0x7FFFFFFF) return false;
      next.min = info.nMin, next.max = info.nMax;
    }
    if (info.fMask & SIF_PAGE) next.page = info.nPage;
    if (info.fMask & SIF_POS) next.pos = info.nPos;
    const std::int64_t span = std::int64_t(next.max) - next.min + 1;
    if (next.page > span) next.page = static_cast<UINT>(span);
    next.pos = std::clamp(next.pos, next.min, MaxPos(next));
    if (previous) *previous = s.pos;
    s = next;
    if (now) *now = s.pos;
    if (info.fMask & (SIF_RANGE | SIF_PAGE)) {
      const DWORD before = w->style;
      if (Scrollable(s) || (info.fMask & SIF_DISABLENOSCROLL)) w->style |= StyleBit(bar);
      else w->style &= ~StyleBit(bar);
      visibilityChanged = before != w->style;
    }
    if (redraw && !visibilityChanged) {
      PaintScrollBarsLocked(*w);
      ScreenChangedLocked();
    }
  }
  if (visibilityChanged) FrameChanged(hwnd);
  return true;
}

}  // namespace
}  // namespace win

using namespace win;

BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
  if (!ValidBar(bar) && bar != SB_BOTH) return FALSE;
  const DWORD bits = bar == SB_BOTH ? (WS_HSCROLL | WS_VSCROLL) : StyleBit(bar);
  bool changed;
  {
    kxplat::PlainLock g(S().lock);
    Window *w = WindowLocked(hwnd);
    if (!w) return FALSE;
    const DWORD before = w->style;
    if (show) w->style |= bits;
    else w->style &= ~bits;
    changed = before != w->style;
  }
  if (changed) FrameChanged(hwnd);
  return TRUE;
}

int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO *info, BOOL redraw) {
  if (!info || info->cbSize != sizeof(SCROLLINFO)) return 0;
  int now = 0;
  if (!ApplyScrollInfo(hwnd, bar, *info, redraw, nullptr, &now)) return GetScrollPos(hwnd, bar);
  return now;
}

BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO *info) {
  if (!info || info->cbSize != sizeof(SCROLLINFO) || !ValidBar(bar)) return FALSE;
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  if (!w) return FALSE;
  const ScrollBarState &s = w->bars[std::size_t(bar)];
  if (info->fMask & SIF_RANGE) info->nMin = s.min, info->nMax = s.max;
  if (info->fMask & SIF_PAGE) info->nPage = s.page;
  if (info->fMask & SIF_POS) info->nPos = s.pos;
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = s.tracking ? s.trackPos : s.pos;
  return TRUE;
}

BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw) {
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE, minPos, maxPos, 0, 0, 0};
  return ApplyScrollInfo(hwnd, bar, info, redraw, nullptr, nullptr) ? TRUE : FALSE;
}

BOOL GetScrollRange(HWND hwnd, int bar, int *minPos, int *maxPos) {
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE, 0, 0, 0, 0, 0};
  if (!minPos || !maxPos || !GetScrollInfo(hwnd, bar, &info)) return FALSE;
  *minPos = info.nMin, *maxPos = info.nMax;
  return TRUE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, pos, 0};
  int previous = 0;
  return ApplyScrollInfo(hwnd, bar, info, redraw, &previous, nullptr) ? previous : 0;
}

int GetScrollPos(HWND hwnd, int bar) {
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, 0, 0};
  return GetScrollInfo(hwnd, bar, &info) ? info.nPos : 0;
}

}  // namespace kxplat

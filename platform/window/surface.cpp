// Pixel surfaces of top-level windows, the frames the server paints into
// them, a small bitmap font for captions and the task bar, and the
// compositor that makes the screen image.
#include <algorithm>
#include <cerrno>

#include "png.h"
#include "rect.h"
#include "server.h"
#include "sync.h"

namespace kxplat {
namespace win {
namespace {

// 5 x 7 glyphs of the printable ASCII characters, one byte per row (bit 4
// is the left column).
constexpr std::uint8_t kGlyphs[95][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x04, 0x04, 0x04, 0x04, 0x00, 0x00, 0x04},
    {0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00}, {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A},
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}, {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}, {0x0C, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00},
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00}, {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}, {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}, {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00},
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}, {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08},
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}, {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}, {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},
    {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E}, {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11},
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}, {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00}, {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},
    {0x08, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F},
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}, {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E},
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}, {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E},
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}, {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E},
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C}, {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12},
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11},
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E},
    {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}, {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01},
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}, {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E},
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}, {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D},
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A},
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}, {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E},
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}, {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00}};

// Colours in this image format are 0xRRGGBB, so these are dark blue and grey.
constexpr std::uint32_t kActiveCaption = 0x000080, kInactiveCaption = 0x808080;
constexpr std::uint32_t kDesktop = 0x008080;

// Copies src with its top left corner at (x, y), which may be negative or past the edge; whatever
// falls outside dst is cut off.
void Blit(Image &dst, const Image &src, int x, int y) {
  for (int sy = 0; sy < src.height; ++sy) {
    const int dy = y + sy;
    if (dy < 0 || dy >= dst.height) continue;
    // The range of source columns that land inside dst. With x = -5, a source 20 wide and a
    // destination 10 wide it is 5..15, which fills columns 0 to 9.
    const int from = std::max(0, -x), to = std::min(src.width, dst.width - x);
    if (from >= to) continue;
    std::copy_n(src.pixels.begin() + std::ptrdiff_t(sy) * src.width + from, to - from,
                dst.pixels.begin() + std::ptrdiff_t(dy) * dst.width + x + from);
  }
}

bool IsTaskBarWindow(const Window &w) {
  if (!(w.style & WS_VISIBLE)) return false;
  // WS_EX_APPWINDOW is tested first and so wins over both an owner and the tool window style.
  if (w.exStyle & WS_EX_APPWINDOW) return true;
  return !(w.exStyle & WS_EX_TOOLWINDOW) && w.owner == 0;
}

}  // namespace

void FillImageRect(Image &img, RECT r, std::uint32_t rgb) {
  // Clipping here lets callers pass rectangles that stick out of the image or are inverted, as
  // small windows can produce them.
  r = RectIntersection(r, RECT{0, 0, img.width, img.height});
  if (RectEmpty(r)) return;
  for (LONG y = r.top; y < r.bottom; ++y)
    FillPixels(img.pixels.data() + std::ptrdiff_t(y) * img.width + r.left, std::size_t(r.right - r.left), rgb);
}

void DrawImageEdge(Image &img, const RECT &r, int width, bool raised) {
  // Each round draws a ring one pixel wide, one pixel further in than the last.
  for (int i = 0; i < width; ++i) {
    // Light falls from the top left. A raised edge has its bright lines at the top and left and
    // its dark ones at the bottom and right; a sunken edge is the other way round.
    const std::uint32_t tl = raised ? (i == 0 ? kFace : kLight) : (i == 0 ? kShadow : kDark);
    const std::uint32_t br = raised ? (i == 0 ? kDark : kShadow) : (i == 0 ? kLight : kFace);
    FillImageRect(img, RECT{r.left + i, r.top + i, r.right - i, r.top + i + 1}, tl);
    FillImageRect(img, RECT{r.left + i, r.top + i, r.left + i + 1, r.bottom - i}, tl);
    // Bottom and right are drawn after top and left, so they own the corners where the lines meet.
    FillImageRect(img, RECT{r.left + i, r.bottom - i - 1, r.right - i, r.bottom - i}, br);
    FillImageRect(img, RECT{r.right - i - 1, r.top + i, r.right - i, r.bottom - i}, br);
  }
}

void FillPixels(std::uint32_t *p, std::size_t n, std::uint32_t value) {
  std::size_t i = 0;
  // Writes eight pixels a round while eight are left. For n = 19 that is two rounds, and the loop
  // below writes the last three.
  for (; i + 8 <= n; i += 8) {
    p[i] = value, p[i + 1] = value, p[i + 2] = value, p[i + 3] = value;
    p[i + 4] = value, p[i + 5] = value, p[i + 6] = value, p[i + 7] = value;
  }
  for (; i < n; ++i) p[i] = value;
}

// Where a window's frame lies in its top-level window's surface.
bool PlaceInSurfaceLocked(const Window &w, Image **surface, POINT *at) {
  const HWND root = RootOfLocked(w.hwnd);
  Window *top = WindowLocked(root);
  // Child windows share the surface of their top-level window. Without one there is nothing to
  // paint on, and the callers give up quietly.
  if (!top || !top->surface) return false;
  const RECT mine = WindowRectScreenLocked(w);
  *surface = top->surface.get();
  *at = POINT{mine.left - top->rect.left, mine.top - top->rect.top};
  // The position may be negative or beyond the surface when a child sticks out, so users of it
  // must clip. The image pointer holds no ownership and ends with the next resize.
  return true;
}

// Each byte takes five columns and one of space, so "abc" is 18 wide including the space after the
// last letter.
int TextWidth5x7(const std::string &text) { return static_cast<int>(text.size()) * 6; }

void DrawText5x7(Image &img, int x, int y, const std::string &text, std::uint32_t rgb, int maxWidth) {
  int cx = x;
  for (char c : text) {
    // Only whole glyphs are drawn. A maxWidth of 8 has room for one, since the second would end at
    // column 11.
    if (cx + 5 > x + maxWidth) break;
    const unsigned char u = static_cast<unsigned char>(c);
    // The table starts at the space character, 32. Bytes outside 32 to 126 are shown as a question
    // mark.
    const std::uint8_t *g = kGlyphs[(u >= 32 && u < 127) ? u - 32 : '?' - 32];
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (g[row] & (0x10 >> col)) {
          const int px = cx + col, py = y + row;
          // Clipping is done for each pixel, so text may start outside the image or run over its
          // edge.
          if (px >= 0 && py >= 0 && px < img.width && py < img.height) img.pixels[std::size_t(py) * img.width + px] = rgb;
        }
    cx += 6;
  }
}

void ResizeSurfaceLocked(Window &w) {
  if (!IsTopLevel(w)) return;
  // An inverted rectangle counts as width zero, and the upper limit bounds the memory a surface
  // can take.
  const int width = std::clamp<int>(w.rect.right - w.rect.left, 0, 16384);
  const int height = std::clamp<int>(w.rect.bottom - w.rect.top, 0, 16384);
  // An unchanged size keeps the surface and its frame as they are, without repainting.
  if (w.surface && w.surface->width == width && w.surface->height == height) return;
  auto fresh = std::make_unique<Image>();
  fresh->width = width, fresh->height = height;
  const std::size_t size = std::size_t(width) * std::size_t(height);
  // The spare is taken by a surface that fills at least half of it, so that
  // small windows leave it to the next large one.
  std::vector<std::uint32_t> &spare = S().spareSurface;
  // A spare with room for 1,000,000 pixels is taken for 600,000 but not for 400,000, as half of it
  // would be more than needed.
  if (size > 0 && spare.capacity() >= size && spare.capacity() / 2 <= size) {
    fresh->pixels = std::move(spare);
    // The moved vector is set to empty explicitly, so that KeepSurfaceLocked compares the next
    // candidate with a capacity of zero.
    spare = {};
  }
  // The test is on size, not capacity: only pixels that already exist can be filled directly. In
  // the other case assign creates them, within the spare's storage if that was taken.
  if (fresh->pixels.size() >= size) {
    // The spare's pixels are painted over as they are.
    fresh->pixels.resize(size);
    FillPixels(fresh->pixels.data(), size, 0xFFFFFF);
  } else {
    fresh->pixels.assign(size, 0xFFFFFF);
  }
  // The old picture stays at the top left, and newly gained area is white until someone paints it.
  if (w.surface) Blit(*fresh, *w.surface, 0, 0);
  // The old surface may be given up only after it has been copied. On the first call it is null,
  // which KeepSurfaceLocked accepts.
  KeepSurfaceLocked(std::move(w.surface));
  w.surface = std::move(fresh);
  // The right and bottom frame lines have moved with the size, so the frame is painted anew.
  PaintFrameLocked(w);
}

void KeepSurfaceLocked(std::unique_ptr<Image> surface) {
  // At most 16 MB is kept back from the system.
  constexpr std::size_t kLargestKept = std::size_t(4) << 20;
  std::vector<std::uint32_t> &spare = S().spareSurface;
  // Only the larger buffer is kept. One that is not taken is freed when the parameter goes out of
  // scope, and a taken one leaves its Image without pixels.
  if (surface && surface->pixels.capacity() > spare.capacity() && surface->pixels.capacity() <= kLargestKept)
    spare = std::move(surface->pixels);
}

void PaintFrameLocked(Window &w) {
  Image *img;
  POINT at;
  if (!PlaceInSurfaceLocked(w, &img, &at)) return;
  const int width = w.rect.right - w.rect.left, height = w.rect.bottom - w.rect.top;
  const RECT whole{at.x, at.y, at.x + width, at.y + height};
  // A window without insets has neither frame nor scroll bars to paint.
  if (w.insets.left == 0 && w.insets.top == 0 && w.insets.right == 0 && w.insets.bottom == 0) return;
  // The frame band around the client area.
  FillImageRect(*img, RECT{whole.left, whole.top, whole.right, whole.top + w.insets.top}, kFace);
  FillImageRect(*img, RECT{whole.left, whole.bottom - w.insets.bottom, whole.right, whole.bottom}, kFace);
  // The side bands run the full height and overlap the top and bottom ones, which does no harm in
  // the same colour.
  FillImageRect(*img, RECT{whole.left, whole.top, whole.left + w.insets.left, whole.bottom}, kFace);
  FillImageRect(*img, RECT{whole.right - w.insets.right, whole.top, whole.right, whole.bottom}, kFace);
  // The insets computed without a caption give the width of the border alone, which then decides
  // the kind of edge.
  const RECT plain = FrameInsets(w.style & ~WS_CAPTION, 0);
  const int side = plain.left;
  if (side == 1) {
    DrawImageEdge(*img, whole, 1, false);
    FillImageRect(*img, RECT{whole.left, whole.top, whole.right, whole.top + 1}, 0);
  } else if (side > 1) {
    DrawImageEdge(*img, whole, 2, true);
  }
  // WS_CAPTION is made of two bits, one of them WS_BORDER. Comparing with the full value keeps a
  // window with just a border from getting a title bar.
  if ((w.style & WS_CAPTION) == WS_CAPTION) {
    // The top inset holds the border, the caption and one more row, so both are subtracted. That
    // last row keeps the face colour below the bar.
    const int captionHeight = FrameInsets(w.style, w.exStyle & WS_EX_TOOLWINDOW).top - side - 1;
    const RECT bar{whole.left + side, whole.top + side, whole.right - side, whole.top + side + captionHeight};
    const bool active = w.ncActive;
    FillImageRect(*img, bar, active ? kActiveCaption : kInactiveCaption);
    // The title ends four pixels before the bar's end, or two before the close box if there is
    // one.
    int textRight = bar.right - 4;
    if (w.style & WS_SYSMENU) {
      // The box is 16 pixels wide, from 18 to 2 before the end of the bar.
      const RECT box{bar.right - 18, bar.top + 2, bar.right - 2, bar.bottom - 2};
      FillImageRect(*img, box, kFace);
      DrawImageEdge(*img, box, 1, true);
      DrawText5x7(*img, box.left + 5, box.top + (box.bottom - box.top - 7) / 2, "x", 0, 8);
      textRight = box.left - 2;
    }
    // The 7-row glyphs are centred in the bar. If the box leaves no room, the width is held at
    // zero and no letter is drawn.
    DrawText5x7(*img, bar.left + 4, bar.top + (captionHeight - 7) / 2, w.title, active ? 0xFFFFFF : kFace,
                std::max(0, int(textRight - bar.left - 4)));
  }
  // WS_EX_CLIENTEDGE takes precedence when both edge styles are set.
  const int edge = (w.exStyle & WS_EX_CLIENTEDGE) ? 2 : ((w.exStyle & WS_EX_STATICEDGE) ? 1 : 0);
  if (edge) {
    // The scroll bars lie inside the edge, beside the client area.
    const RECT client{whole.left + w.insets.left - edge, whole.top + w.insets.top - edge,
                      whole.right - w.insets.right + w.barRoom[SB_VERT] + edge,
                      whole.bottom - w.insets.bottom + w.barRoom[SB_HORZ] + edge};
    // The right and bottom insets include the room for the scroll bars. Adding it back makes the
    // sunken edge enclose the bars as well as the client area.
    DrawImageEdge(*img, client, edge, false);
  }
  PaintScrollBarsLocked(w);
}

void FillClientLocked(Window &w, const RECT &clientRect, std::uint32_t rgb) {
  Image *img;
  POINT at;
  if (!PlaceInSurfaceLocked(w, &img, &at)) return;
  const RECT client{0, 0, ClientWidth(w), ClientHeight(w)};
  // Cutting to the client area keeps a fill from reaching the frame or a neighbouring window in
  // the same surface.
  const RECT r = RectIntersection(clientRect, client);
  const int ox = at.x + w.insets.left, oy = at.y + w.insets.top;
  FillImageRect(*img, RECT{r.left + ox, r.top + oy, r.right + ox, r.bottom + oy}, rgb);
}

}  // namespace win

using namespace win;

bool CopyWindowSurface(HWND hwnd, Image *out) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  // Only a window with a surface of its own can be copied this way; for a child, CopyClientImage
  // finds the shared one.
  if (!w || !w->surface || !out) return false;
  *out = *w->surface;
  return true;
}

bool CopyClientImage(HWND hwnd, Image *out) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  Image *img;
  POINT at;
  if (!w || !out || !PlaceInSurfaceLocked(*w, &img, &at)) return false;
  out->width = ClientWidth(*w), out->height = ClientHeight(*w);
  // Client pixels that lie outside the surface stay black.
  out->pixels.assign(std::size_t(out->width) * std::size_t(out->height), 0);
  const int ox = at.x + w->insets.left, oy = at.y + w->insets.top;
  for (int y = 0; y < out->height; ++y)
    for (int x = 0; x < out->width; ++x) {
      const int sx = ox + x, sy = oy + y;
      // A child may extend past its top-level window, so each position is checked against the
      // surface.
      if (sx >= 0 && sy >= 0 && sx < img->width && sy < img->height)
        out->pixels[std::size_t(y) * out->width + x] = img->At(sx, sy);
    }
  return true;
}

bool PutClientPixels(HWND hwnd, int x, int y, const Image &image) {
  kxplat::PlainLock g(S().lock);
  Window *w = WindowLocked(hwnd);
  Image *img;
  POINT at;
  if (!w || !PlaceInSurfaceLocked(*w, &img, &at)) return false;
  const int cw = ClientWidth(*w), ch = ClientHeight(*w);
  const int ox = at.x + w->insets.left, oy = at.y + w->insets.top;
  for (int sy = 0; sy < image.height; ++sy)
    for (int sx = 0; sx < image.width; ++sx) {
      const int cx = x + sx, cy = y + sy;
      // The image may be placed partly outside the client area; those pixels are dropped so that
      // the frame is not painted over.
      if (cx < 0 || cy < 0 || cx >= cw || cy >= ch) continue;
      const int px = ox + cx, py = oy + cy;
      if (px >= 0 && py >= 0 && px < img->width && py < img->height)
        img->pixels[std::size_t(py) * img->width + px] = image.At(sx, sy);
    }
  // The change is reported once, after all pixels are written, and still under the lock.
  ScreenChangedLocked();
  return true;
}

namespace win {

void ComposeScreenLocked(Image *into) {
  Image &screen = *into;
  const RECT v = VirtualScreenLocked();
  screen.width = v.right - v.left, screen.height = v.bottom - v.top;
  // Starting from the desktop colour covers all places that no window and no monitor fills.
  screen.pixels.assign(std::size_t(screen.width) * std::size_t(screen.height), kDesktop);
  // The list runs from the topmost window down, so it is walked backwards and upper windows cover
  // lower ones.
  for (auto it = S().topLevels.rbegin(); it != S().topLevels.rend(); ++it) {
    Window *w = WindowLocked(*it);
    if (!w || !w->surface || !(w->style & WS_VISIBLE) || w->minimized) continue;
    // The virtual screen may start left of or above zero. With v.left = -1280 a window at 100 is
    // drawn at column 1380.
    Blit(screen, *w->surface, w->rect.left - v.left, w->rect.top - v.top);
  }
  // The task bar along the bottom of the primary monitor: one button per
  // window that the platform shows there, in the order they were made.
  const RECT primary = MonitorsLocked()[0].rect;
  const RECT bar{primary.left - v.left, primary.bottom - v.top - kTaskBarHeight, primary.right - v.left,
                 primary.bottom - v.top};
  FillImageRect(screen, bar, kFace);
  FillImageRect(screen, RECT{bar.left, bar.top + 1, bar.right, bar.top + 2}, kLight);
  std::vector<Window *> buttons;
  S().windows.ForEach([&](std::uint32_t, const Window &w) {
    // The const is dropped just to store the pointer; the windows are read, not changed.
    if (IsTopLevel(w) && IsTaskBarWindow(w)) buttons.push_back(const_cast<Window *>(&w));
  });
  int x = bar.left + 4;
  for (Window *w : buttons) {
    const RECT b{x, bar.top + 4, x + 160, bar.bottom - 2};
    // Buttons are 160 wide and 164 apart, and the first that does not fit ends the row. A bar 800
    // wide shows four, as a fifth would end at 820.
    if (b.right > bar.right) break;
    // The active window's button looks pressed only while the application itself is in the
    // foreground.
    const bool pressed = S().appForeground && S().active == w->hwnd;
    DrawImageEdge(screen, b, 2, !pressed);
    // Of the 160 pixels, 148 are left for the title, which is room for 24 letters.
    DrawText5x7(screen, b.left + 6, b.top + (b.bottom - b.top - 7) / 2, w->title, 0, 160 - 12);
    x += 164;
  }
}

}  // namespace win

Image ComposeScreen() {
  // The lock is held for the whole composition, so the image shows all windows at one moment.
  kxplat::PlainLock g(S().lock);
  Image screen;
  win::ComposeScreenLocked(&screen);
  return screen;
}

bool SaveWindowPng(HWND hwnd, const std::string &path) {
  Image img;
  // The surface is copied first and the lock is released on return, so writing the file does not
  // hold up the windows.
  if (!CopyWindowSurface(hwnd, &img)) {
    // Callers can tell a window without a surface from a failed write by this errno value.
    errno = EINVAL;
    return false;
  }
  return WritePngFile(img, path);
}

// As with a single window, the lock is already released when the file is written.
bool SaveScreenPng(const std::string &path) { return WritePngFile(ComposeScreen(), path); }

}  // namespace kxplat

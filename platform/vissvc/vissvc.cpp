/*
 * Draws a zoomed, scrolled image by building the visible window pixels itself and handing them to
 * GDI unscaled. The plotting call intersects the zoomed image's rectangle with the drawable area,
 * maps the window columns and rows of that overlap back to image pixels, and converts the samples
 * to 32-bit pixels. The rectangle call and the plotting call share the same scale logic, so both
 * agree on where the image lies. The row buffers belong to the calling thread and outlive the
 * call.
 */
#include "vissvc.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace kxplat {

namespace {

constexpr std::uint32_t kLargestSide = 16384;

// Window pixels per image pixel (magnify) and image pixels per window pixel
// (reduce).
struct Scale {
  std::int64_t up = 1, down = 1;
};
Scale ScaleOf(std::int32_t zoom) {
  Scale s;
  if (zoom >= 2) s.up = zoom;
  // Widening before the negation keeps the lowest 32-bit zoom, which has no positive 32-bit
  // counterpart, from overflowing.
  if (zoom <= -2) s.down = -static_cast<std::int64_t>(zoom);
  return s;
}
// The image's zoomed extent along one side.
std::int64_t Zoomed(std::uint32_t side, Scale s) { return s.up > 1 ? std::int64_t(side) * s.up : (std::int64_t(side) + s.down - 1) / s.down; }

const std::array<std::uint32_t, 256> &GreyTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) t[i] = i << 16 | i << 8 | i;
    return t;
  }();
  return table;
}

// The right shift that leaves the top 8 bits of a sample, such as 1023 >> 2 = 255 for 10 bits. The
// -1 marks a kind not stored in 16-bit words, which DisplayKindBytes relies on.
int ShiftOf(std::uint32_t kind) {
  switch (kind) {
    case kDisplayGrey10: return 2;
    case kDisplayGrey12: return 4;
    case kDisplayGrey14: return 6;
    case kDisplayGrey16: return 8;
    default: return -1;
  }
}

}  // namespace

std::uint32_t DisplayKindOfBits(std::uint32_t bits) {
  switch (bits) {
    case 10: return kDisplayGrey10;
    case 12: return kDisplayGrey12;
    case 14: return kDisplayGrey14;
    case 16: return kDisplayGrey16;
    case 24:
    case 32: return kDisplayColour;
    default: return kDisplayGrey8;
  }
}

std::uint32_t DisplayKindBytes(std::uint32_t kind) {
  if (kind == kDisplayGrey8) return 1;
  if (kind == kDisplayColour) return 4;
  return ShiftOf(kind) >= 0 ? 2 : 0;
}

int Gen_GetImageClientPos(std::int32_t zoom, std::uint32_t width, std::uint32_t height, std::int32_t xOffset,
                          std::int32_t yOffset, RECT *out) {
  if (!out || width > kLargestSide || height > kLargestSide) return -1;
  const Scale s = ScaleOf(zoom);
  out->left = -xOffset;
  out->top = -yOffset;
  out->right = static_cast<LONG>(-std::int64_t(xOffset) + Zoomed(width, s));
  out->bottom = static_cast<LONG>(-std::int64_t(yOffset) + Zoomed(height, s));
  return 0;
}

int Gen_PlotZoomedImage(HWND window, const void *pixels, std::int32_t zoom, std::uint32_t width,
                        std::uint32_t height, std::int32_t xOffset, std::int32_t yOffset, std::uint32_t kind, HDC dc) {
  const std::uint32_t bytes = DisplayKindBytes(kind);
  // A size of 0 has to be turned away before sourceOf, where side - 1 is unsigned and would wrap.
  if (!pixels || !dc || !bytes || width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) return -1;
  RECT area{};
  if (window) GetClientRect(window, &area);
  else GetClipBox(dc, &area);
  RECT covered{};
  Gen_GetImageClientPos(zoom, width, height, xOffset, yOffset, &covered);
  RECT shown{std::max(area.left, covered.left), std::max(area.top, covered.top), std::min(area.right, covered.right),
             std::min(area.bottom, covered.bottom)};
  if (shown.right <= shown.left || shown.bottom <= shown.top) return 0;
  const int w = shown.right - shown.left, h = shown.bottom - shown.top;
  const Scale s = ScaleOf(zoom);
  // The image column of each window column and the image row of each
  // window row.
  auto sourceOf = [&](std::int64_t windowPos, std::int64_t offset, std::uint32_t side) {
    const std::int64_t z = windowPos + offset;
    // Inside the overlap z is not negative, so the division rounds down. At zoom 3, z = 7 gives
    // image pixel 2; at zoom -3 a side of 10 covers 4 window pixels, which take image pixels 0, 3,
    // 6 and 9.
    const std::int64_t at = s.up > 1 ? z / s.up : z * s.down;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(at, 0, side - 1));
  };
  // The thread's scratch rows, kept from call to call (a view redraws at
  // the frame rate).
  thread_local std::vector<std::uint32_t> columns, out;
  if (columns.size() < std::size_t(w)) columns.resize(std::size_t(w));
  // The buffer only grows, but its rows are packed w pixels apart whatever its size, which is the
  // stride GDI expects of this bitmap.
  if (out.size() < std::size_t(w) * std::size_t(h)) out.resize(std::size_t(w) * std::size_t(h));
  for (int x = 0; x < w; ++x) columns[std::size_t(x)] = sourceOf(shown.left + x, xOffset, width);
  const auto *image = static_cast<const std::uint8_t *>(pixels);
  const std::size_t rowBytes = std::size_t(width) * bytes;
  const std::array<std::uint32_t, 256> &grey = GreyTable();
  const int shift = ShiftOf(kind);
  // No row can have this value, so the first window row is converted and the copy below never
  // reads before the buffer.
  std::uint32_t lastRow = UINT32_MAX;
  for (int y = 0; y < h; ++y) {
    std::uint32_t *to = out.data() + std::size_t(y) * std::size_t(w);
    const std::uint32_t row = sourceOf(shown.top + y, yOffset, height);
    if (row == lastRow) {
      // A magnified row repeats the one above.
      std::memcpy(to, to - w, std::size_t(w) * 4);
      continue;
    }
    lastRow = row;
    const std::uint8_t *from = image + rowBytes * row;
    if (kind == kDisplayGrey8) {
      for (int x = 0; x < w; ++x) to[x] = grey[from[columns[std::size_t(x)]]];
    } else if (kind == kDisplayColour) {
      for (int x = 0; x < w; ++x) {
        std::uint32_t v;
        std::memcpy(&v, from + 4 * std::size_t(columns[std::size_t(x)]), 4);
        to[x] = v & 0xFFFFFFu;
      }
    } else {
      for (int x = 0; x < w; ++x) {
        std::uint16_t v;
        std::memcpy(&v, from + 2 * std::size_t(columns[std::size_t(x)]), 2);
        // The mask keeps the index inside the table when a word has bits set above its sample
        // depth: 1024 as a 10-bit sample gives 256, which becomes 0.
        to[x] = grey[(v >> shift) & 0xFF];
      }
    }
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  // A negative height marks the bitmap as top-down, matching the order in which the rows were
  // filled.
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(dc, shown.left, shown.top, DWORD(w), DWORD(h), 0, 0, 0, UINT(h), out.data(), &info, DIB_RGB_COLORS);
  return 0;
}

}  // namespace kxplat

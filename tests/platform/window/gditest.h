// Shared pieces of the drawing-device tests: a canvas whose pixels are read
// straight from its bits, and an owner of drawing objects.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "wintest.h"

namespace gditest {

using namespace wintest;

// A top-down 32-bit bitmap selected into a memory device context; the
// pixels are read straight from its bits.
struct Canvas {
  HDC dc = 0;
  HBITMAP bitmap = 0;
  HGDIOBJ old = 0;
  std::uint32_t *bits = nullptr;
  int width = 0, height = 0;

  Canvas(int w, int h, std::uint32_t fill = 0xFFFFFF, int bpp = 32) : width(w), height(h) {
    dc = CreateCompatibleDC(0);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = WORD(bpp);
    void *p = nullptr;
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, 0, 0);
    bits = static_cast<std::uint32_t *>(p);
    old = SelectObject(dc, bitmap);
    if (bpp == 32)
      for (int i = 0; i < w * h; ++i) bits[i] = fill;
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  std::uint32_t At(int x, int y) const { return bits[y * width + x]; }
  int Count(std::uint32_t v) const {
    int n = 0;
    for (int i = 0; i < width * height; ++i) n += bits[i] == v;
    return n;
  }
  // Rows as text: '#' where the pixel has the value, '.' elsewhere.
  std::vector<std::string> Rows(std::uint32_t v) const {
    std::vector<std::string> out;
    for (int y = 0; y < height; ++y) {
      std::string row;
      for (int x = 0; x < width; ++x) row += At(x, y) == v ? '#' : '.';
      out.push_back(row);
    }
    return out;
  }
};

// Owns a drawing object for the length of a test.
struct Obj {
  HGDIOBJ h;
  explicit Obj(HGDIOBJ handle) : h(handle) {}
  ~Obj() { DeleteObject(h); }
  operator HGDIOBJ() const { return h; }
};

}  // namespace gditest

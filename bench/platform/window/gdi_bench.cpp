// The drawing device against pixman (and a plain loop over the same
// pixels): 10,000 filled rectangles, 10,000 one-pixel lines and 1,000 masked
// 32 x 32 copies into a 1024 x 768 surface of 32 bits; then the union of
// 1,000 small rectangle regions and 1,000 fills clipped by such a region.
#include <pixman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "ratioreporter.h"
#include "winapi.h"
#include "winserver.h"

using namespace kxplat;

namespace {

constexpr int kW = 1024, kH = 768;

// The shapes are drawn once from a fixed seed and shared by the device, pixman and plain-loop
// benchmarks, so the contenders work through the same lists. All coordinates stay inside the
// surface, which the plain loops depend on because they do no clipping of their own.
struct Work {
  std::vector<RECT> rects;     // fills, up to 64 x 64
  std::vector<RECT> lines;     // x0, y0, x1, y1
  std::vector<POINT> blits;    // top-left corners of the masked copies
  std::vector<RECT> small;     // region pieces, up to 16 x 16
  std::vector<std::uint32_t> colours;
  std::vector<std::uint8_t> mask;   // 32 x 32, one bit per pixel, rows of 4 bytes
  std::vector<std::uint32_t> sprite;  // 32 x 32
  Work() {
    std::mt19937 rng(1);
    auto u = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int i = 0; i < 10000; ++i) {
      const int x = u(0, kW - 1), y = u(0, kH - 1);
      // Right and bottom are exclusive and cut off at the surface edge: x = 1000 with a width of
      // 64 gives right = 1024. As x is at most 1023 and the width at least 1, no rectangle is
      // empty.
      rects.push_back(RECT{x, y, std::min(kW, x + u(1, 64)), std::min(kH, y + u(1, 64))});
      // Here a RECT holds two end points, so left may be greater than right and top greater than
      // bottom.
      lines.push_back(RECT{u(0, kW - 1), u(0, kH - 1), u(0, kW - 1), u(0, kH - 1)});
      colours.push_back(std::uint32_t(rng()) & 0xFFFFFF);
    }
    for (int i = 0; i < 1000; ++i) {
      // The largest corner is (992, 736), so a 32 x 32 copy ends at the surface edge at the
      // furthest.
      blits.push_back(POINT{u(0, kW - 32), u(0, kH - 32)});
      const int x = u(0, kW - 16), y = u(0, kH - 16);
      small.push_back(RECT{x, y, x + u(1, 16), y + u(1, 16)});
    }
    // A disc as the mask, a gradient as the picture.
    mask.assign(32 * 4, 0);
    // The centre lies between pixels at 15.5. Pixel (0, 15) has a squared distance of 240.5, below
    // 256, and is set; corner (0, 0) has 480.5 and stays clear. The leftmost pixel is the high bit
    // of its byte, so x = 10 is bit 0x20 of byte 1.
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        if ((x - 15.5) * (x - 15.5) + (y - 15.5) * (y - 15.5) < 16 * 16) mask[std::size_t(y * 4 + x / 8)] |= std::uint8_t(0x80 >> (x % 8));
    // The unsigned product wraps, which scatters the colours; the mask keeps the top byte zero.
    // Entry 1 is 0x3779B1.
    for (int i = 0; i < 32 * 32; ++i) sprite.push_back(std::uint32_t(i * 2654435761u) & 0xFFFFFF);
  }
};
const Work &W() {
  static const Work w;
  return w;
}

// --- The drawing device ---------------------------------------------------------------

struct Device {
  HDC dc = 0, spriteDc = 0;
  HBITMAP bitmap = 0, spriteBitmap = 0, maskBitmap = 0;
  std::uint32_t *bits = nullptr;
  Device() {
    dc = CreateCompatibleDC(0);
    BITMAPINFO info{};
    // The negative height makes the section top-down, so pixel (x, y) is `bits[y * kW + x]`.
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), kW, -kH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void *p = nullptr;
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, 0, 0);
    // `p` is used again for the sprite's section below, so the surface address has to be saved
    // first.
    bits = static_cast<std::uint32_t *>(p);
    SelectObject(dc, bitmap);
    spriteDc = CreateCompatibleDC(dc);
    info.bmiHeader.biWidth = 32, info.bmiHeader.biHeight = -32;
    spriteBitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, 0, 0);
    // Rows of 32-bit pixels need no padding, so the whole sprite can be copied as one run.
    std::copy(W().sprite.begin(), W().sprite.end(), static_cast<std::uint32_t *>(p));
    SelectObject(spriteDc, spriteBitmap);
    // Rows of a device bitmap's initial bits are padded to 16 bits.
    std::vector<std::uint8_t> rows;
    // A mask row is 32 / 8 = 4 bytes, already a multiple of 16 bits, so the rows are joined
    // without filler.
    for (int y = 0; y < 32; ++y) rows.insert(rows.end(), W().mask.begin() + y * 4, W().mask.begin() + y * 4 + 4);
    maskBitmap = CreateBitmap(32, 32, 1, 1, rows.data());
  }
  ~Device() {
    // The contexts go first, because a bitmap should not be deleted while it is still selected
    // into one.
    DeleteDC(spriteDc);
    DeleteDC(dc);
    DeleteObject(spriteBitmap);
    DeleteObject(bitmap);
    DeleteObject(maskBitmap);
  }
};

void BM_DeviceFills(benchmark::State &state) {
  Device d;
  std::vector<HBRUSH> brushes;
  // The brushes are made before timing starts, so only the fills are measured. `i & 15` runs
  // through the 16 brushes in turn.
  for (int i = 0; i < 16; ++i) brushes.push_back(CreateSolidBrush(W().colours[std::size_t(i)]));
  for (auto _ : state) {
    for (std::size_t i = 0; i < W().rects.size(); ++i) FillRect(d.dc, &W().rects[i], brushes[i & 15]);
    benchmark::DoNotOptimize(d.bits[0]);
  }
  for (HBRUSH b : brushes) DeleteObject(b);
}

void BM_DeviceLines(benchmark::State &state) {
  Device d;
  // RGB keeps red in the low byte of a colour value, while a surface word has red in bits 16 to
  // 23. The plain loop therefore writes 0xFF0000 for the same red.
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  SelectObject(d.dc, pen);
  for (auto _ : state) {
    for (const RECT &l : W().lines) {
      MoveToEx(d.dc, l.left, l.top, nullptr);
      LineTo(d.dc, l.right, l.bottom);
    }
    benchmark::DoNotOptimize(d.bits[0]);
  }
  // Selecting a stock pen releases `pen` from the context, so that it can be deleted.
  SelectObject(d.dc, GetStockObject(BLACK_PEN));
  DeleteObject(pen);
}

void BM_DeviceMaskedBlits(benchmark::State &state) {
  Device d;
  // The first operation applies where the mask bit is set and the second where it is clear.
  const DWORD rop = MAKEROP4(SRCCOPY, 0x00AA0029);
  for (auto _ : state) {
    for (const POINT &p : W().blits) MaskBlt(d.dc, p.x, p.y, 32, 32, d.spriteDc, 0, 0, d.maskBitmap, 0, 0, rop);
    benchmark::DoNotOptimize(d.bits[0]);
  }
}

void BM_DeviceRegionUnion(benchmark::State &state) {
  for (auto _ : state) {
    // `all` starts empty and grows by one piece at a time. `piece` is a single region reshaped for
    // each rectangle, and creating and deleting both regions is part of the measured time.
    HRGN all = CreateRectRgn(0, 0, 0, 0), piece = CreateRectRgn(0, 0, 0, 0);
    for (const RECT &r : W().small) {
      SetRectRgn(piece, r.left, r.top, r.right, r.bottom);
      CombineRgn(all, all, piece, RGN_OR);
    }
    benchmark::DoNotOptimize(all);
    DeleteObject(piece);
    DeleteObject(all);
  }
}

void BM_DeviceClippedFills(benchmark::State &state) {
  Device d;
  HRGN all = CreateRectRgn(0, 0, 0, 0), piece = CreateRectRgn(0, 0, 0, 0);
  for (const RECT &r : W().small) {
    SetRectRgn(piece, r.left, r.top, r.right, r.bottom);
    CombineRgn(all, all, piece, RGN_OR);
  }
  // The clip region is built and selected before timing, so the loop measures only the clipped
  // fills.
  SelectClipRgn(d.dc, all);
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
  for (auto _ : state) {
    for (std::size_t i = 0; i < 1000; ++i) FillRect(d.dc, &W().rects[i], brush);
    benchmark::DoNotOptimize(d.bits[0]);
  }
  DeleteObject(brush);
  DeleteObject(piece);
  DeleteObject(all);
}

// --- pixman -----------------------------------------------------------------------------

struct Pixman {
  // The pixman images use `pixels`, `maskBits` and the shared sprite in place instead of copying
  // them. The vectors must not be resized while the images exist; the destructor drops the images
  // before the members are freed.
  std::vector<std::uint32_t> pixels;
  pixman_image_t *img, *sprite, *mask;
  std::vector<std::uint32_t> maskBits;
  Pixman() : pixels(std::size_t(kW) * kH) {
    img = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, pixels.data(), kW * 4);
    // The cast is there because pixman takes a non-const pointer; the sprite serves only as a
    // source. The last argument is the row stride in bytes, 32 * 4 = 128.
    sprite = pixman_image_create_bits(PIXMAN_x8r8g8b8, 32, 32, const_cast<std::uint32_t *>(W().sprite.data()), 128);
    // pixman's a1 format keeps the first pixel in the low bit of a word.
    maskBits.assign(32, 0);
    // Each row is repacked from high-bit-first bytes into one word: x = 10 is tested as 0x20 in
    // byte 1 and stored as 1u << 10.
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        if (W().mask[std::size_t(y * 4 + x / 8)] & (0x80 >> (x % 8))) maskBits[std::size_t(y)] |= 1u << x;
    mask = pixman_image_create_bits(PIXMAN_a1, 32, 32, maskBits.data(), 4);
  }
  ~Pixman() {
    pixman_image_unref(mask);
    pixman_image_unref(sprite);
    pixman_image_unref(img);
  }
};

pixman_color_t Colour(std::uint32_t rgb) {
  // Multiplying by 257 widens 8 bits to 16 by repeating the byte: 0x80 becomes 0x8080 and 0xFF
  // becomes 0xFFFF, so full intensity stays full.
  return pixman_color_t{std::uint16_t((rgb >> 16 & 0xFF) * 257), std::uint16_t((rgb >> 8 & 0xFF) * 257),
                        std::uint16_t((rgb & 0xFF) * 257), 0xFFFF};
}

void BM_PixmanFills(benchmark::State &state) {
  Pixman p;
  std::vector<pixman_color_t> colours;
  for (int i = 0; i < 16; ++i) colours.push_back(Colour(W().colours[std::size_t(i)]));
  for (auto _ : state) {
    for (std::size_t i = 0; i < W().rects.size(); ++i) {
      const RECT &r = W().rects[i];
      // A pixman box also has exclusive right and bottom edges, so the RECT fields carry over
      // unchanged.
      const pixman_box32_t box{r.left, r.top, r.right, r.bottom};
      pixman_image_fill_boxes(PIXMAN_OP_SRC, p.img, &colours[i & 15], 1, &box);
    }
    benchmark::DoNotOptimize(p.pixels[0]);
  }
}

void BM_PixmanMaskedBlits(benchmark::State &state) {
  Pixman p;
  for (auto _ : state) {
    for (const POINT &b : W().blits)
      pixman_image_composite32(PIXMAN_OP_SRC, p.sprite, p.mask, p.img, 0, 0, 0, 0, b.x, b.y, 32, 32);
    benchmark::DoNotOptimize(p.pixels[0]);
  }
}

void BM_PixmanRegionUnion(benchmark::State &state) {
  for (auto _ : state) {
    pixman_region32_t all, piece;
    pixman_region32_init(&all);
    for (const RECT &r : W().small) {
      // pixman takes a width and height here, not a second corner, hence the differences. They are
      // at least 1, so the unsigned conversion cannot wrap.
      pixman_region32_init_rect(&piece, r.left, r.top, unsigned(r.right - r.left), unsigned(r.bottom - r.top));
      // The result may be the same region as an operand, so the union accumulates in place.
      pixman_region32_union(&all, &all, &piece);
      pixman_region32_fini(&piece);
    }
    benchmark::DoNotOptimize(&all);
    pixman_region32_fini(&all);
  }
}

void BM_PixmanClippedFills(benchmark::State &state) {
  Pixman p;
  pixman_region32_t all, piece;
  pixman_region32_init(&all);
  for (const RECT &r : W().small) {
    pixman_region32_init_rect(&piece, r.left, r.top, unsigned(r.right - r.left), unsigned(r.bottom - r.top));
    pixman_region32_union(&all, &all, &piece);
    pixman_region32_fini(&piece);
  }
  // Setting the clip on the destination image limits the fills below to the union, as
  // SelectClipRgn does for the device.
  pixman_image_set_clip_region32(p.img, &all);
  const pixman_color_t blue = Colour(0x0000FF);
  for (auto _ : state) {
    for (std::size_t i = 0; i < 1000; ++i) {
      const RECT &r = W().rects[i];
      const pixman_box32_t box{r.left, r.top, r.right, r.bottom};
      pixman_image_fill_boxes(PIXMAN_OP_SRC, p.img, &blue, 1, &box);
    }
    benchmark::DoNotOptimize(p.pixels[0]);
  }
  pixman_region32_fini(&all);
}

// --- A plain loop over the same pixels ----------------------------------------------------

void BM_PlainFills(benchmark::State &state) {
  std::vector<std::uint32_t> px(std::size_t(kW) * kH);
  for (auto _ : state) {
    for (std::size_t i = 0; i < W().rects.size(); ++i) {
      const RECT &r = W().rects[i];
      const std::uint32_t c = W().colours[i & 15];
      // Each row is one run: top = 2 and left = 10 start at word 2 * 1024 + 10 = 2058. No bounds
      // are tested because Work has already cut the rectangles to the surface.
      for (int y = r.top; y < r.bottom; ++y) std::fill_n(px.data() + std::size_t(y) * kW + r.left, r.right - r.left, c);
    }
    benchmark::DoNotOptimize(px[0]);
  }
}

void BM_PlainLines(benchmark::State &state) {
  std::vector<std::uint32_t> px(std::size_t(kW) * kH);
  for (auto _ : state) {
    for (const RECT &l : W().lines) {
      int x = l.left, y = l.top;
      const int dx = std::abs(l.right - x), dy = std::abs(l.bottom - y), sx = x < l.right ? 1 : -1,
                sy = y < l.bottom ? 1 : -1;
      // One pixel is written per step along the longer axis, and `e` decides when the shorter axis
      // moves. From (0, 0) to (5, 2), e starts at 2 and the pixels are (0, 0), (1, 0), (2, 1), (3,
      // 1) and (4, 2). The end point is left out, as LineTo does, and a line whose ends coincide
      // draws nothing.
      const int steps = std::max(dx, dy);
      int e = std::max(dx, dy) / 2;
      for (int i = 0; i < steps; ++i) {
        px[std::size_t(y) * kW + x] = 0xFF0000;
        if (dx >= dy) {
          x += sx, e -= dy;
          if (e < 0) y += sy, e += dx;
        } else {
          y += sy, e -= dx;
          if (e < 0) x += sx, e += dy;
        }
      }
    }
    benchmark::DoNotOptimize(px[0]);
  }
}

void BM_PlainMaskedBlits(benchmark::State &state) {
  std::vector<std::uint32_t> px(std::size_t(kW) * kH);
  for (auto _ : state) {
    for (const POINT &b : W().blits)
      for (int y = 0; y < 32; ++y) {
        std::uint32_t *row = px.data() + std::size_t(b.y + y) * kW + b.x;
        const std::uint32_t *src = W().sprite.data() + y * 32;
        // A clear mask bit leaves the target pixel as it was.
        for (int x = 0; x < 32; ++x)
          if (W().mask[std::size_t(y * 4 + x / 8)] & (0x80 >> (x % 8))) row[x] = src[x];
      }
    benchmark::DoNotOptimize(px[0]);
  }
}

// These report CPU time under their plain function names, which main uses to look the results up.
BENCHMARK(BM_DeviceFills)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanFills)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFills)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceMaskedBlits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanMaskedBlits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainMaskedBlits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceRegionUnion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanRegionUnion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceClippedFills)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanClippedFills)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("drawing device / pixman (goal: within 2):\n");
    // Each row sets the first benchmark against the second, so both need the same shapes and the
    // same time unit.
    r.PrintRow(34, "10,000 filled rectangles", "BM_DeviceFills", "BM_PixmanFills");
    r.PrintRow(34, "1,000 masked 32x32 copies", "BM_DeviceMaskedBlits", "BM_PixmanMaskedBlits");
    r.PrintRow(34, "union of 1,000 small regions", "BM_DeviceRegionUnion", "BM_PixmanRegionUnion");
    r.PrintRow(34, "1,000 fills clipped by a region", "BM_DeviceClippedFills", "BM_PixmanClippedFills");
    std::printf("drawing device / plain loop over the same pixels (goal: within 3):\n");
    r.PrintRow(34, "10,000 filled rectangles", "BM_DeviceFills", "BM_PlainFills");
    r.PrintRow(34, "10,000 lines (pixman draws none)", "BM_DeviceLines", "BM_PlainLines");
    r.PrintRow(34, "1,000 masked 32x32 copies", "BM_DeviceMaskedBlits", "BM_PlainMaskedBlits");
  });
}

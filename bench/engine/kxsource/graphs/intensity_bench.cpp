// Intensity plots:
//  - a 1,000 x 1,000 float64 image on a 500 x 500 plot: the engine's
//    rasterizer (the largest value of each pixel's cells as a colour index)
//    with the colour table applied to the 32-bit pixels of the window,
//    against a plain loop taking each pixel's maximum, looking its colour up
//    and writing it, then the same one copy to the window's pixels;
//  - one new column of 256 values of an intensity chart, 100 of them a
//    second, on a plot 200 pixels high, against the same plain loop;
//  - the rebuild of a colour table from a Z scale of five markers, blended
//    and discrete.
// Prints the ratios with their goal (within 2) and the rebuild's time
// (goal under 1 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kxintensity.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "ratioreporter.h"

namespace {

constexpr int32 kCells = 1000, kPixels = 500;

struct Image {
  std::vector<double> data;
  ScaleData z{};
  DColor table[kIntensityColors];
  std::vector<uInt32> window;  // the window's 32-bit pixels
  Image() : data(static_cast<size_t>(kCells) * kCells), window(static_cast<size_t>(kPixels) * kPixels) {
    uInt32 seed = 3;
    for (double &v : data) seed = seed * 1664525u + 1013904223u, v = (seed >> 8) % 10000 / 10.0;
    z.dMin = 0, z.dMax = 1000, z.dMultiplier = 1, z.loColor = 0x000080, z.hiColor = 0xFFFFFF;
    const int32 n = 5;
    z.List = AZNewHClr(4 + 12 * n);
    std::memcpy(*z.List, &n, 4);
    for (int32 i = 0; i < n; ++i) {
      const double v = 250.0 * i;
      const uInt32 c = 0x3F3F3Fu * static_cast<uInt32>(i);
      std::memcpy(*z.List + 4 + 12 * i, &v, 8);
      std::memcpy(*z.List + 12 + 12 * i, &c, 4);
    }
    IntensityColorsOf(z, 0, table);
  }
};
Image *gImage = nullptr;

// The bitmap's indices through the table into the window's pixels.
void Blit(UHandle bm, int32 w, int32 h, int32 atX) {
  int32 rowBytes;
  std::memcpy(&rowBytes, *bm + 4, 4);
  for (int32 r = 0; r < h; ++r) {
    const uInt8 *in = *bm + 8 + r * rowBytes;
    uInt32 *out = gImage->window.data() + static_cast<size_t>(r) * kPixels + atX;
    for (int32 c = 0; c < w; ++c) out[c] = gImage->table[in[c]];
  }
}

void BM_Image_Engine(benchmark::State &state) {
  UHandle bm = DSNewHandle(8);
  const IntensityCells cells{gImage->data.data(), kNumF64, kCells * 8, 8, 0};
  const IntensityAxis x{0, kCells - 1, 0, kPixels, 0, kPixels}, y{kCells - 1, 0, 0, kPixels, 0, kPixels};
  for (auto _ : state) {
    IntensityRasterizeCells(cells, x, y, gImage->z, 0, bm);
    Blit(bm, kPixels, kPixels, 0);
    benchmark::DoNotOptimize(gImage->window.data());
  }
  DSDisposeHandle(bm);
}

// The plain loop: each pixel's maximum in the data's own order, its colour
// looked up, then one copy of the picture to the window.
void PlainImage(const double *data, int32 xCells, int32 yCells, int32 w, int32 h, std::vector<double> &max,
                std::vector<uInt32> &picture, int32 atX) {
  max.assign(static_cast<size_t>(w) * h, -HUGE_VAL);
  const int32 fx = xCells / w, fy = yCells / h;
  for (int32 i = 0; i < xCells; ++i) {
    const double *col = data + static_cast<size_t>(i) * yCells;
    const int32 px = i / fx;
    for (int32 j = 0; j < yCells; ++j) {
      double &m = max[static_cast<size_t>(h - 1 - j / fy) * w + px];
      if (col[j] > m) m = col[j];
    }
  }
  const double lo = gImage->z.dMin, hi = gImage->z.dMax;
  for (size_t k = 0; k < max.size(); ++k) {
    const double v = max[k];
    const int32 index = v > hi ? 255 : !(v >= lo) ? 0 : static_cast<int32>(std::nearbyint(1 + 253 * (v - lo) / (hi - lo)));
    picture[k] = gImage->table[index];
  }
  for (int32 r = 0; r < h; ++r)
    std::memcpy(gImage->window.data() + static_cast<size_t>(r) * kPixels + atX, picture.data() + static_cast<size_t>(r) * w,
                static_cast<size_t>(w) * 4);
}

void BM_Image_PlainLoop(benchmark::State &state) {
  std::vector<double> max;
  std::vector<uInt32> picture(static_cast<size_t>(kPixels) * kPixels);
  for (auto _ : state) {
    PlainImage(gImage->data.data(), kCells, kCells, kPixels, kPixels, max, picture, 0);
    benchmark::DoNotOptimize(gImage->window.data());
  }
}

// One chart column of 256 values on 200 pixels (a column 2 pixels wide).
constexpr int32 kColumn = 256, kColumnPixels = 200;
void BM_Column_Engine(benchmark::State &state) {
  UHandle bm = DSNewHandle(8);
  int32 at = 0;
  for (auto _ : state) {
    const IntensityCells cells{gImage->data.data() + static_cast<size_t>(at) * kColumn, kNumF64, kColumn * 8, 8, 0};
    IntensityRasterizeCells(cells, {0, 0, 0, 2, 0, 2}, {kColumn - 1, 0, 0, kColumnPixels, 0, kColumnPixels},
                            gImage->z, 0, bm);
    Blit(bm, 2, kColumnPixels, 0);
    at = (at + 1) % 1000;
    benchmark::DoNotOptimize(gImage->window.data());
  }
  DSDisposeHandle(bm);
}

void BM_Column_PlainLoop(benchmark::State &state) {
  std::vector<double> max(kColumnPixels);
  std::vector<uInt32> picture(static_cast<size_t>(kColumnPixels) * 2);
  const double lo = gImage->z.dMin, hi = gImage->z.dMax;
  int32 at = 0;
  for (auto _ : state) {
    const double *col = gImage->data.data() + static_cast<size_t>(at) * kColumn;
    std::fill(max.begin(), max.end(), -HUGE_VAL);
    for (int32 j = 0; j < kColumn; ++j) {
      double &m = max[kColumnPixels - 1 - j * kColumnPixels / kColumn];
      if (col[j] > m) m = col[j];
    }
    for (int32 r = 0; r < kColumnPixels; ++r) {
      const double v = max[r];
      const int32 index = v > hi ? 255 : !(v >= lo) ? 0 : static_cast<int32>(std::nearbyint(1 + 253 * (v - lo) / (hi - lo)));
      picture[2 * r] = picture[2 * r + 1] = gImage->table[index];
    }
    for (int32 r = 0; r < kColumnPixels; ++r)
      std::memcpy(gImage->window.data() + static_cast<size_t>(r) * kPixels, &picture[2 * r], 8);
    at = (at + 1) % 1000;
    benchmark::DoNotOptimize(gImage->window.data());
  }
}

void BM_Table_Blended(benchmark::State &state) {
  DColor t[kIntensityColors];
  for (auto _ : state) {
    IntensityColorsOf(gImage->z, 0, t);
    benchmark::DoNotOptimize(t);
  }
}
void BM_Table_Discrete(benchmark::State &state) {
  DColor t[kIntensityColors];
  for (auto _ : state) {
    IntensityColorsOf(gImage->z, 1, t);
    benchmark::DoNotOptimize(t);
  }
}

BENCHMARK(BM_Image_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Image_PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Column_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Column_PlainLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Table_Blended)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Table_Discrete)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  if (InitMemoryZones() != 0) return 1;
  Image image;
  gImage = &image;
  using kx::bench::RatioReporter;
  RatioReporter reporter;
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const RatioReporter &r) {
    std::printf("\nRatios (engine / plain loop, goal 2):\n");
    r.PrintRow(60, "1,000 x 1,000 on 500 x 500", "BM_Image_Engine", "BM_Image_PlainLoop");
    r.PrintRow(60, "a chart column of 256 values on 200 pixels", "BM_Column_Engine", "BM_Column_PlainLoop");
    if (const double *t = r.Time("BM_Column_Engine"))
      std::printf("  100 columns a second take %.1f%% of the user-interface thread\n", *t * 100 / 1e4);
    std::printf("Colour table rebuild (goal under 1000 us):\n");
    for (const char *n : {"BM_Table_Blended", "BM_Table_Discrete"})
      if (const double *t = r.Time(n)) std::printf("  %-20s %.2f us\n", n + 9, *t);
  });
}

// The intensity rasterizer over arbitrary sizes, values and Z scales: any
// number of cells on any number of pixels along each axis, either way, a
// chart's columns wrapping, every numeric kind, NaN and infinite values and
// scale ends, markers in any order. The bitmap always holds its header and
// rows x even row bytes; the runs of each axis never cover more pixels than
// it has, and a downsampled axis reads each cell once.
//
// Input: the Z scale's ends (float64 each), a discrete flag, the kind, the
// cells along X and Y (1 to 64), the image's pixels (0 to 400), the data's
// pixel ends, a wrap, then up to 16 markers (float64 value, colour) behind
// a count byte, then the values.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "kxintensity.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgnumbers.h"

namespace {

#define Check(ok) ((ok) ? (void)0 : (fprintf(stderr, "check at %d\n", __LINE__), abort()))

template <class T>
T Take(const uint8_t *&p, const uint8_t *end) {
  T v{};
  if (end - p >= static_cast<ptrdiff_t>(sizeof v)) std::memcpy(&v, p, sizeof v), p += sizeof v;
  return v;
}

const int32 kKinds[] = {kNumI8, kNumI16, kNumI32, kNumU8, kNumU16, kNumU32, kNumF32, kNumF64, kNumExt, kNumI64};

void Runs(int32 cells, int32 lo, int32 hi, int32 dlo, int32 dhi) {
  std::vector<int32> runs(static_cast<size_t>(std::max(cells, std::max(hi - lo, 0)) + 1));
  Bool32 down = 0;
  const int32 n = IntensityPixelRuns(cells, lo, hi, dlo, dhi, runs.data(), &down);
  int64 sum = 0;
  for (int32 i = 0; i < n; ++i) Check(runs[i] >= 0), sum += runs[i];
  if (down) Check(sum == cells);
  else Check(sum <= std::max(hi - lo, 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size > 1 << 16) return 0;
  const uint8_t *p = data, *end = data + size;
  ScaleData z{};
  z.dMin = Take<double>(p, end), z.dMax = Take<double>(p, end), z.dMultiplier = 1;
  z.loColor = Take<uInt32>(p, end), z.hiColor = Take<uInt32>(p, end);
  const Bool32 discrete = Take<uint8_t>(p, end) & 1;
  const int32 kind = kKinds[Take<uint8_t>(p, end) % 10];
  const int32 xc = 1 + Take<uint8_t>(p, end) % 64, yc = 1 + Take<uint8_t>(p, end) % 64;
  const int32 w = Take<uint16_t>(p, end) % 401, h = Take<uint16_t>(p, end) % 401;
  const int32 dl = Take<int16>(p, end) % 600, dh = Take<int16>(p, end) % 600;
  const int32 wrap = Take<uint8_t>(p, end) % 3 == 0 ? xc : 0;
  const bool xBack = Take<uint8_t>(p, end) & 1, yBack = Take<uint8_t>(p, end) & 1;
  const int32 shift = wrap ? Take<uint8_t>(p, end) : 0;
  const int32 nm = Take<uint8_t>(p, end) % 17;
  z.List = AZNewHClr(4 + 12 * nm);
  Check(z.List != nullptr);
  std::memcpy(*z.List, &nm, 4);
  for (int32 i = 0; i < nm; ++i) {
    const double v = Take<double>(p, end);
    const uInt32 c = Take<uInt32>(p, end);
    std::memcpy(*z.List + 4 + 12 * i, &v, 8);
    std::memcpy(*z.List + 12 + 12 * i, &c, 4);
  }
  DColor table[kIntensityColors];
  IntensityColorsOf(z, discrete, table);
  for (DColor c : table) Check(static_cast<uInt32>(c) <= 0xFFFFFFu);

  Runs(xc, 0, w, dl, dh);
  Runs(yc, 0, h, dh, dl);

  const int32 es = NumSize(kind);
  std::vector<uInt8> cells(static_cast<size_t>(xc) * yc * es);
  const size_t have = std::min<size_t>(cells.size(), static_cast<size_t>(end - p));
  std::memcpy(cells.data(), p, have);
  const IntensityCells c{cells.data(), kind, yc * es, es, wrap};
  // A chart's columns may start anywhere: the index wraps.
  const int32 x0 = wrap ? shift : 0;
  const IntensityAxis x{xBack ? x0 + xc - 1 : x0, xBack ? x0 : x0 + xc - 1, 0, w, dl, dh};
  const IntensityAxis y{yBack ? yc - 1 : 0, yBack ? 0 : yc - 1, 0, h, dh, dl};
  UHandle bm = DSNewHandle(8);
  Check(bm != nullptr);
  Check(IntensityRasterizeCells(c, x, y, z, discrete, bm) == mgNoErr);
  int32 rows, rowBytes;
  std::memcpy(&rows, *bm, 4);
  std::memcpy(&rowBytes, *bm + 4, 4);
  Check(rows == h && rowBytes == ((w + 1) & ~1) && DSGetHandleSize(bm) == 8 + rows * rowBytes);
  // A discrete index counts markers: never more than there are (or 255).
  if (discrete)
    for (int32 i = 0; i < rows * rowBytes; ++i) Check((*bm)[8 + i] <= nm || (*bm)[8 + i] == 255);
  DSDisposeHandle(bm);
  AZDisposeHandle(z.List);
  return 0;
}

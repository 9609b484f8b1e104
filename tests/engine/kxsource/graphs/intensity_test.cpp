// Intensity plots, bitmaps byte for byte: the colour table of a Z scale
// (blended and discrete), the index of a value, how cells meet pixels, the
// largest value of each pixel, transposition, charts wrapping around their
// history, and the rebuild of a graph's table with its undo backup.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kxctrlneighbours.h"
#include "kxgraphneighbours.h"
#include "kxintensity.h"
#include "kxobjlist.h"
#include "kxscale.h"
#include "mgerrors.h"
#include "mgnumbers.h"
#include "plotfixture.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new plottest::Env);

using plottest::Graph;
constexpr float64 kNaN = std::numeric_limits<float64>::quiet_NaN();

struct Marker {
  double value;
  uInt32 colour;
};

// A mapping record lo..hi with markers in their stored form (the caller
// frees the list).
ScaleData ZScale(double lo, double hi, const std::vector<Marker> &markers, DColor loColor = 0x111111,
                 DColor hiColor = 0x222222) {
  ScaleData z{};
  z.dMin = lo, z.dMax = hi, z.dMultiplier = 1, z.rMin = 0, z.rMax = 100;
  z.loColor = loColor, z.hiColor = hiColor;
  const int32 n = static_cast<int32>(markers.size());
  z.List = AZNewHClr(4 + 12 * n);
  std::memcpy(*z.List, &n, 4);
  for (int32 i = 0; i < n; ++i) {
    std::memcpy(*z.List + 4 + 12 * i, &markers[i].value, 8);
    std::memcpy(*z.List + 12 + 12 * i, &markers[i].colour, 4);
  }
  return z;
}

TEST(IntensityColours, BlendedAndDiscreteTables) {
  ScaleData z = ZScale(0, 254, {{0, 0x000000}, {254, 0xFE0000}});
  DColor t[kIntensityColors];
  IntensityColorsOf(z, 0, t);
  EXPECT_EQ(t[0], 0x111111u);
  EXPECT_EQ(t[255], 0x222222u);
  EXPECT_EQ(t[1], 0x000000u);
  EXPECT_EQ(t[128], 0x7F0000u);  // the colour half way
  AZDisposeHandle(z.List);
  // Discrete: the markers' colours one by one, then the last one repeated.
  z = ZScale(0, 10, {{0, 0x0000AA}, {5, 0x00BB00}, {10, 0xCC000000 | 0xCC0000}});
  IntensityColorsOf(z, 1, t);
  EXPECT_EQ(t[1], 0x0000AAu);
  EXPECT_EQ(t[2], 0x00BB00u);
  EXPECT_EQ(t[3], 0xCC0000u);  // masked to 24 bits
  for (int32 i = 4; i <= 254; ++i) ASSERT_EQ(t[i], 0xCC0000u) << i;
  EXPECT_EQ(t[255], 0x222222u);
  AZDisposeHandle(z.List);
  // More markers than the ramp holds: the first 254.
  std::vector<Marker> many;
  for (int32 i = 0; i < 300; ++i) many.push_back({double(i), uInt32(i)});
  z = ZScale(0, 299, many);
  IntensityColorsOf(z, 1, t);
  EXPECT_EQ(t[254], 253u);
  EXPECT_EQ(IntensityMarkerIndex(299, z), 254);
  AZDisposeHandle(z.List);
}

TEST(IntensityIndex, EndsOutsideAndNaN) {
  struct Row {
    double v;
    int32 index;
  };
  const Row rows[] = {{0, 1}, {100, 254}, {-1e-9, 0}, {100.0000001, 255}, {kNaN, 0}, {50, 128}, {-HUGE_VAL, 0},
                      {HUGE_VAL, 255}};
  for (const Row &r : rows) EXPECT_EQ(IntensityIndex(r.v, 0, 100), r.index) << r.v;
  ScaleData z = ZScale(0, 10, {{0, 1}, {5, 2}, {10, 3}});
  const Row markers[] = {{0, 1}, {4.9, 1}, {5, 2}, {9.99, 2}, {10, 3}, {-1, 0}};
  for (const Row &r : markers) EXPECT_EQ(IntensityMarkerIndex(r.v, z), r.index) << r.v;
  AZDisposeHandle(z.List);
}

TEST(IntensityRuns, DownsamplingUpsamplingAndClipping) {
  struct Row {
    const char *what;
    int32 cells, pixLow, pixHigh, dataLow, dataHigh;
    Bool32 down;
    std::vector<int32> runs;
  };
  const Row rows[] = {
      {"1000 cells on 200 pixels", 10, 0, 2, 0, 2, 1, {5, 5}},
      {"uneven", 7, 0, 3, 0, 3, 1, {2, 3, 2}},
      {"3 cells on 300 pixels", 3, 0, 300, 0, 300, 0, {100, 100, 100}},
      {"clipped both sides", 3, 0, 200, -50, 250, 0, {50, 100, 50}},
      {"a cell left of the image", 4, 0, 100, -100, 100, 0, {0, 0, 50, 50}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<int32> runs(1000);
    Bool32 down = 2;
    const int32 n = IntensityPixelRuns(r.cells, r.pixLow, r.pixHigh, r.dataLow, r.dataHigh, runs.data(), &down);
    runs.resize(n);
    EXPECT_EQ(down, r.down);
    EXPECT_EQ(runs, r.runs);
  }
}

// The bitmap's rows as vectors.
std::vector<std::vector<uInt8>> Rows(UHandle bm) {
  int32 h, rb;
  std::memcpy(&h, *bm, 4);
  std::memcpy(&rb, *bm + 4, 4);
  std::vector<std::vector<uInt8>> out;
  for (int32 r = 0; r < h; ++r) out.emplace_back(*bm + 8 + r * rb, *bm + 8 + r * rb + rb);
  return out;
}

TEST(IntensityRasterize, EachPixelShowsTheLargestOfItsCells) {
  // 1000 x 1000 values on 200 x 200 pixels: each pixel the 5 x 5 maximum.
  const int32 n = 1000, px = 200;
  std::vector<float64> data(static_cast<size_t>(n) * n);
  uInt32 seed = 7;
  for (float64 &v : data) seed = seed * 1664525u + 1013904223u, v = (seed >> 8) % 1000;
  ScaleData z = ZScale(0, 999, {});
  UHandle bm = DSNewHandle(8);
  // Graph type 3: X over the first index (rows of the array), Y over the
  // second; the top row is the highest Y cell.
  const IntensityCells cells{data.data(), kNumF64, n * 8, 8, 0};
  const IntensityAxis x{0, n - 1, 0, px, 0, px}, y{n - 1, 0, 0, px, 0, px};
  ASSERT_EQ(IntensityRasterizeCells(cells, x, y, z, 0, bm), mgNoErr);
  const auto rows = Rows(bm);
  ASSERT_EQ(rows.size(), size_t(px));
  int32 checked = 0;
  for (int32 r = 0; r < px; ++r)
    for (int32 c = 0; c < px; ++c) {
      float64 m = -1;
      for (int32 i = 0; i < 5; ++i)
        for (int32 j = 0; j < 5; ++j) m = std::max(m, data[static_cast<size_t>(c * 5 + i) * n + (n - 1 - r * 5 - j)]);
      ASSERT_EQ(rows[r][c], IntensityIndex(m, 0, 999)) << r << "," << c;
      ++checked;
    }
  EXPECT_EQ(checked, px * px);
  DSDisposeHandle(bm);
  AZDisposeHandle(z.List);
}

TEST(IntensityRasterize, BlocksTranspositionNaNAndOddWidths) {
  // A 3 x 3 array on 300 x 300 pixels: nine blocks of 100 x 100.
  const float64 d[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  ScaleData z = ZScale(0, 8, {});
  UHandle bm = DSNewHandle(8);
  const IntensityAxis x{0, 2, 0, 300, 0, 300}, y{2, 0, 0, 300, 0, 300};
  ASSERT_EQ(IntensityRasterizeCells({d, kNumF64, 24, 8, 0}, x, y, z, 0, bm), mgNoErr);
  auto rows = Rows(bm);
  for (int32 r = 0; r < 300; r += 37)
    for (int32 c = 0; c < 300; c += 41)
      ASSERT_EQ(rows[r][c], IntensityIndex(d[(c / 100) * 3 + (2 - r / 100)], 0, 8)) << r << "," << c;
  // Graph type 4 reads X over the second index: the image transposed.
  ASSERT_EQ(IntensityRasterizeCells({d, kNumF64, 8, 24, 0}, x, y, z, 0, bm), mgNoErr);
  auto transposed = Rows(bm);
  for (int32 r = 0; r < 300; r += 37)
    for (int32 c = 0; c < 300; c += 41) ASSERT_EQ(transposed[r][c], rows[299 - c][299 - r]) << r << "," << c;
  // A NaN alone in its pixel shows the below-range colour; integer data
  // and an odd width (row bytes even, the pad byte 0).
  const float64 withNaN[2] = {kNaN, 8};
  ASSERT_EQ(IntensityRasterizeCells({withNaN, kNumF64, 8, 8, 0}, {0, 1, 0, 2, 0, 2}, {0, 0, 0, 1, 0, 1}, z, 0, bm),
            mgNoErr);
  EXPECT_EQ(Rows(bm), (std::vector<std::vector<uInt8>>{{0, 254}}));
  const int16 ints[3] = {-1, 4, 9};
  ASSERT_EQ(IntensityRasterizeCells({ints, kNumI16, 2, 2, 0}, {0, 2, 0, 3, 0, 3}, {0, 0, 0, 1, 0, 1}, z, 0, bm),
            mgNoErr);
  EXPECT_EQ(Rows(bm), (std::vector<std::vector<uInt8>>{{0, 128, 255, 0}}));
  // Discrete: the count of markers not above the value.
  AZDisposeHandle(z.List);
  z = ZScale(0, 8, {{0, 1}, {3, 2}, {6, 3}});
  ASSERT_EQ(IntensityRasterizeCells({d, kNumF64, 8, 8, 0}, {0, 8, 0, 9, 0, 9}, {0, 0, 0, 1, 0, 1}, z, 1, bm),
            mgNoErr);
  EXPECT_EQ(Rows(bm), (std::vector<std::vector<uInt8>>{{1, 1, 1, 2, 2, 2, 3, 3, 3, 0}}));
  // No bitmap: reported, nothing done.
  EXPECT_EQ(IntensityRasterizeCells({d, kNumF64, 8, 8, 0}, x, y, z, 0, nullptr), mgArgErr);
  DSDisposeHandle(bm);
  AZDisposeHandle(z.List);
}

TEST(IntensityRasterize, AChartsColumnsWrapAroundItsHistory) {
  // A history of 4 columns of 2 values; the newest columns 3, 4 and 5 lie
  // at slots 3, 0 and 1.
  const float64 hist[8] = {40, 41, 50, 51, 20, 21, 30, 31};
  ScaleData z = ZScale(0, 100, {});
  UHandle bm = DSNewHandle(8);
  ASSERT_EQ(IntensityRasterizeCells({hist, kNumF64, 16, 8, 4}, {3, 5, 0, 3, 0, 3}, {1, 0, 0, 2, 0, 2}, z, 0, bm),
            mgNoErr);
  auto idx = [](double v) { return uInt8(IntensityIndex(v, 0, 100)); };
  EXPECT_EQ(Rows(bm), (std::vector<std::vector<uInt8>>{{idx(31), idx(41), idx(51), 0}, {idx(30), idx(40), idx(50), 0}}));
  DSDisposeHandle(bm);
  AZDisposeHandle(z.List);
}

int gBackups = 0;
MgErr gBackupResult = mgNoErr;
MgErr CountBackup(OHeap, int32, int32 kind, int32) {
  EXPECT_EQ(kind, kBackupIntensityTable);
  ++gBackups;
  return gBackupResult;
}

TEST(IntensityColourTable, RebuiltFromTheZScaleWithOneBackupPerChange) {
  Graph g(kGraphIntensity);
  const int32 zs = NewOHeapObj(g.fp, static_cast<int32>(sizeof(ScaleRec)), kClassScale);
  kx::ObjRec<ScaleRec>(g.fp, zs)->dsOffset = Graph::kZ;
  g.AddPart(zs, kPartZScaleOfGraph);
  g.Rec().colorDSO = Graph::kColor;
  g.Map(Graph::kZ) = ZScale(0, 10, {{0, 0x0000FF}, {10, 0xFF0000}});
  GraphHooks().backUpData = CountBackup;
  gBackups = 0;
  ASSERT_EQ(IntensityBuildColorTable(g.fp, g.graph), 0);
  IntensityRec &rec = *reinterpret_cast<IntensityRec *>(g.block.data() + Graph::kColor);
  ASSERT_NE(rec.colorTable, nullptr);
  EXPECT_EQ(DSGetHandleSize(rec.colorTable), kIntensityTableBytes);
  EXPECT_EQ(*reinterpret_cast<int32 *>(*rec.colorTable), 256);
  EXPECT_EQ(reinterpret_cast<DColor *>(*rec.colorTable + 4)[1], 0x0000FFu);
  EXPECT_EQ(gBackups, 1);
  // The same colours again: replaced without a backup.
  ASSERT_EQ(IntensityBuildColorTable(g.fp, g.graph), 0);
  EXPECT_EQ(gBackups, 1);
  // A new colour: backed up; a failed backup keeps the old table.
  std::memcpy(*g.Map(Graph::kZ).List + 12, "\x00\xFF\x00\x00", 4);
  gBackupResult = mFullErr;
  UHandle before = rec.colorTable;
  EXPECT_EQ(IntensityBuildColorTable(g.fp, g.graph), 16);
  EXPECT_EQ(rec.colorTable, before);
  gBackupResult = mgNoErr;
  ASSERT_EQ(IntensityBuildColorTable(g.fp, g.graph), 0);
  EXPECT_EQ(reinterpret_cast<DColor *>(*rec.colorTable + 4)[1], 0x00FF00u);
  EXPECT_EQ(gBackups, 3);
  // An explicit table is never rebuilt.
  kx::PartHdr(g.fp, zs)->flags |= kZScaleExplicitTable;
  EXPECT_EQ(IntensityBuildColorTable(g.fp, g.graph), 0);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  GraphHooks() = GraphNeighbours{};
  DSDisposeHandle(rec.colorTable);
  AZDisposeHandle(g.Map(Graph::kZ).List);
}

}  // namespace

namespace {

TEST(IntensityScaleRange, VisibleCellsAndTheirPixels) {
  struct Row {
    const char *what;
    double dMin, dMax;
    int16 rMin, rMax;
    Bool32 autoscale;
    int32 cells;
    int32 first, last, pixLow, pixHigh;
  };
  const Row rows[] = {
      {"the whole range", 0, 10, 0, 100, 0, 10, 0, 9, 0, 100},
      {"upwards on the screen", 0, 10, 100, 0, 0, 10, 9, 0, 1, 101},
      {"cut to the range", 2.5, 7.5, 0, 100, 0, 10, 2, 7, -10, 110},
      {"no overlap", 20, 30, 0, 100, 0, 10, 0, 9, 0, 0},
      {"autoscaled to the cells", 0, 1, 0, 100, 1, 4, 0, 3, 0, 100},
  };
  Graph g(kGraphIntensity);
  const int32 xs = g.AddScale(18, Graph::kX);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    g.SetX(r.dMin, r.dMax, r.rMin, r.rMax);
    int32 first = 0, last = r.cells, lo = -1, hi = -1;
    Bool32 changed = 0;
    ASSERT_EQ(IntensityScaleRange(g.fp, xs, &first, &last, &lo, &hi, r.autoscale, &changed), mgNoErr);
    EXPECT_EQ(changed, r.autoscale);
    EXPECT_EQ(lo, r.pixLow);
    EXPECT_EQ(hi, r.pixHigh);
    if (hi) {
      EXPECT_EQ(first, r.first);
      EXPECT_EQ(last, r.last);
    }
  }
}

// Big-endian words of a picture stream.
int32 BE16(const uInt8 *p) { return static_cast<int16>(p[0] << 8 | p[1]); }
int32 BE32(const uInt8 *p) { return static_cast<int32>(uInt32(p[0]) << 24 | uInt32(p[1]) << 16 | uInt32(p[2]) << 8 | p[3]); }

TEST(IntensityPicture, ACopyBitsRecordOfTheBitmapAndItsColours) {
  UHandle table = DSNewHClr(kIntensityTableBytes), bm = DSNewHClr(8 + 2 * 4);
  const int32 n = 256, rows = 2, rowBytes = 4;
  std::memcpy(*table, &n, 4);
  const DColor c1 = 0x102030;
  std::memcpy(*table + 8, &c1, 4);
  std::memcpy(*bm, &rows, 4);
  std::memcpy(*bm + 4, &rowBytes, 4);
  for (int32 i = 0; i < 8; ++i) (*bm)[8 + i] = static_cast<uInt8>(i);
  UHandle pict = IntensityMakePicture(table, 8, Rect{10, 20, 12, 23}, bm);
  ASSERT_NE(pict, nullptr);
  const uInt8 *p = *pict;
  const int32 record = 8 + 2 + 8 * 256 + 24;
  EXPECT_EQ(*reinterpret_cast<const int32 *>(p), 6 + record);
  EXPECT_EQ(BE16(p + 4), 29);
  EXPECT_EQ(BE32(p + 6), record);
  const uInt8 *r = p + 10;
  EXPECT_EQ(BE32(r), 8);
  EXPECT_EQ(BE16(r + 4), 10);
  EXPECT_EQ(BE16(r + 10), 23);
  EXPECT_EQ(BE16(r + 12), 8);
  EXPECT_EQ(BE32(r + 18), 0x00FFFFFF);
  EXPECT_EQ(BE16(r + 22), 255);
  EXPECT_EQ(BE16(r + 24) & 0xFFFF, 0x8000);
  const uInt8 *colour1 = r + 26 + 8;
  EXPECT_EQ(BE16(colour1 + 2) & 0xFFFF, 0x10 * 257);
  EXPECT_EQ(BE16(colour1 + 6) & 0xFFFF, 0x30 * 257);
  EXPECT_EQ(r[26 + 8 * 256 + 5], 5);
  EXPECT_EQ(AZGetHandleSize(pict), 4 + 6 + record);
  AZDisposeHandle(pict);
  DSDisposeHandle(table);
  DSDisposeHandle(bm);
}

// An intensity graph with its three scales, colour record and a 3 x 3
// array of 0..8.
struct IntensityGraph : Graph {
  int32 xs, ys, zs;
  UHandle array = nullptr;
  explicit IntensityGraph(int16 type) : Graph(type) {
    xs = AddScale(18, kX), ys = AddScale(19, kY), zs = AddScale(kPartZScaleOfGraph, kZ);
    Rec().colorDSO = kColor;
    SetX(0, 3, 1, 301);
    SetY(0, 3, 301, 1);
    Map(kZ) = ZScale(0, 8, {{0, 0x0000FF}, {8, 0xFF0000}});
    EXPECT_EQ(IntensityBuildColorTable(fp, graph), 0);
    Intensity().bitmap = DSNewHandle(8);
    array = DSNewHandle(8 + 9 * 8);
    const int32 three = 3;
    std::memcpy(*array, &three, 4), std::memcpy(*array + 4, &three, 4);
    for (int32 i = 0; i < 9; ++i) reinterpret_cast<float64 *>(*array + 8)[i] = i;
  }
  ~IntensityGraph() {
    DSDisposeHandle(Intensity().colorTable);
    DSDisposeHandle(Intensity().bitmap);
    DSDisposeHandle(array);
    AZDisposeHandle(Map(kZ).List);
  }
  IntensityRec &Intensity() { return *reinterpret_cast<IntensityRec *>(block.data() + kColor); }
};

TEST(IntensityGraph, TheImageOfTypesThreeAndFour) {
  const Rect area{0, 0, 302, 302};
  std::vector<std::vector<uInt8>> images[2];
  for (int16 type : {kGraphIntensity, kGraphIntensityTransposed}) {
    SCOPED_TRACE(type);
    IntensityGraph g(type);
    ASSERT_EQ(IntensityGraphImage(g.fp, g.graph, g.array, kNumF64, area), kIntensityDrawn);
    const Rect im = g.Intensity().image;
    EXPECT_EQ(im.left, 1);
    EXPECT_EQ(im.right, 301);
    EXPECT_EQ(im.top, 2);
    EXPECT_EQ(im.bottom, 301);
    images[type - 3] = Rows(g.Intensity().bitmap);
    // The top left block is X cell 0 and the highest Y cell.
    const auto &rows = images[type - 3];
    const float64 v = type == 3 ? 2 : 6;
    EXPECT_EQ(rows[0][0], IntensityIndex(v, 0, 8));
    EXPECT_EQ(rows[298][299], IntensityIndex(type == 3 ? 6 : 2, 0, 8));
  }
  // Columns of 100 pixels; rows of 100, 99 and 100 (the highest Y cell on
  // top). Type 3 shows cell (i, j) of the array, type 4 cell (j, i).
  for (int32 r = 0; r < 299; r += 7)
    for (int32 c = 0; c < 300; c += 11) {
      const int32 i = c / 100, j = r < 100 ? 2 : r < 199 ? 1 : 0;
      ASSERT_EQ(images[0][r][c], IntensityIndex(i * 3 + j, 0, 8)) << r << "," << c;
      ASSERT_EQ(images[1][r][c], IntensityIndex(j * 3 + i, 0, 8)) << r << "," << c;
    }
}

TEST(IntensityGraph, ZAutoscaleEmptyDataAndAMissingBitmap) {
  IntensityGraph g(kGraphIntensity);
  const Rect area{0, 0, 302, 302};
  // Z autoscale: the scale fits the data and its markers follow.
  for (int32 i = 0; i < 9; ++i) reinterpret_cast<float64 *>(*g.array + 8)[i] = 10 + 2 * i;
  kx::PartHdr(g.fp, g.graph)->flags |= static_cast<int32>(kGraphFlagZAuto);
  CtrlHooks().scaleMaxTicks = [](OHeap, int32, Bool32) { return 5; };
  ASSERT_EQ(IntensityGraphImage(g.fp, g.graph, g.array, kNumF64, area), kIntensityDrawn);
  EXPECT_EQ(g.Map(Graph::kZ).dMin, 10);
  EXPECT_EQ(g.Map(Graph::kZ).dMax, 26);
  double last = 0;
  std::memcpy(&last, *g.Map(Graph::kZ).List + 4 + 12, 8);
  EXPECT_EQ(last, 26);
  CtrlHooks() = CtrlNeighbours{};
  // No cells: the plot area is only erased.
  std::memset(*g.array, 0, 8);
  EXPECT_EQ(IntensityGraphImage(g.fp, g.graph, g.array, kNumF64, area), kIntensityEraseOnly);
  // A graph that is no intensity graph, or has no bitmap: reported.
  std::memcpy(*g.array, "\x03\0\0\0\x03\0\0\0", 8);
  UHandle bm = g.Intensity().bitmap;
  g.Intensity().bitmap = nullptr;
  EXPECT_EQ(IntensityGraphImage(g.fp, g.graph, g.array, kNumF64, area), kIntensityFailed);
  g.Intensity().bitmap = bm;
  g.Rec().graphType = kGraphWaveform;
  EXPECT_EQ(IntensityGraphImage(g.fp, g.graph, g.array, kNumF64, area), kIntensityFailed);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 2);
}

}  // namespace

namespace {

std::vector<std::pair<double, uInt32>> MarkersOf(const ScaleData &z) {
  int32 n = 0;
  std::memcpy(&n, *z.List, 4);
  std::vector<std::pair<double, uInt32>> out;
  for (int32 i = 0; i < n; ++i) {
    ScaleMarker m;
    std::memcpy(&m, *z.List + 4 + 12 * i, 12);
    out.emplace_back(m.value, static_cast<uInt32>(m.colour));
  }
  return out;
}

std::vector<ScaleMarker> MarkersFrom(const std::vector<std::pair<double, uInt32>> &v) {
  std::vector<ScaleMarker> out;
  for (auto [value, colour] : v) out.push_back({value, static_cast<DColor>(colour)});
  return out;
}

TEST(IntensityMarkers, WrittenAsAPropertyNodeWritesThem) {
  using List = std::vector<std::pair<double, uInt32>>;
  IntensityGraph g(kGraphIntensity);
  CtrlHooks().scaleMaxTicks = [](OHeap, int32, Bool32) { return 5; };
  Bool32 changed = 2;
  // None given: the two current ends, so nothing changes.
  ASSERT_EQ(IntensitySetMarkers(g.fp, g.graph, nullptr, 0, &changed), 0);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(MarkersOf(g.Map(Graph::kZ)), (List{{0, 0x0000FF}, {8, 0xFF0000}}));
  // One given: the other is the current high end.
  const ScaleMarker one{4, static_cast<DColor>(0xFFAA00BB)};
  ASSERT_EQ(IntensitySetMarkers(g.fp, g.graph, &one, 1, &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(MarkersOf(g.Map(Graph::kZ)), (List{{4, 0xAA00BB}, {8, 0xFF0000}}));
  EXPECT_EQ(g.Map(Graph::kZ).dMin, 4);
  EXPECT_EQ(reinterpret_cast<DColor *>(*g.Intensity().colorTable + 4)[1], 0xAA00BBu);
  // Unsorted: sorted, the range from the first to the last.
  const ScaleMarker three[] = {{9, 1}, {1, 2}, {5, 3}};
  ASSERT_EQ(IntensitySetMarkers(g.fp, g.graph, three, 3, &changed), 0);
  EXPECT_EQ(MarkersOf(g.Map(Graph::kZ)), (List{{1, 2}, {5, 3}, {9, 1}}));
  EXPECT_EQ(g.Map(Graph::kZ).dMin, 1);
  EXPECT_EQ(g.Map(Graph::kZ).dMax, 9);
  // The same again is no change; an explicit table is kept as it is.
  ASSERT_EQ(IntensitySetMarkers(g.fp, g.graph, MarkersFrom({{1, 2}, {5, 3}, {9, 1}}).data(), 3, &changed), 0);
  EXPECT_EQ(changed, 0);
  kx::PartHdr(g.fp, g.zs)->flags |= kZScaleExplicitTable;
  UHandle table = g.Intensity().colorTable;
  const std::vector<DColor> before(reinterpret_cast<DColor *>(*table + 4), reinterpret_cast<DColor *>(*table + 4) + 256);
  const ScaleMarker two[] = {{0, 7}, {20, 8}};
  ASSERT_EQ(IntensitySetMarkers(g.fp, g.graph, two, 2, &changed), 0);
  EXPECT_EQ(g.Map(Graph::kZ).dMax, 20);
  EXPECT_EQ(g.Intensity().colorTable, table);
  EXPECT_EQ(std::vector<DColor>(reinterpret_cast<DColor *>(*table + 4), reinterpret_cast<DColor *>(*table + 4) + 256),
            before);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  CtrlHooks() = CtrlNeighbours{};
}

}  // namespace

// The markers of a colour scale as the data space keeps them: entries of
// {float64 value, colour} packed 12 bytes apart. Sorting, rescaling, adding
// and deleting markers move whole entries, and the colour of a value reads
// the same list afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "failurelog.h"
#include "kxctrlneighbours.h"
#include "kxscale.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "panelbuild.h"
#include "scalebuild.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new paneltest::Env);

using scaletest::ScalePanel;

struct Entry {
  double value;
  uInt32 colour;
  bool operator==(const Entry &o) const { return value == o.value && colour == o.colour; }
};

// Writes the list byte by byte in its stored form.
void WriteList(ScalePanel &p, const std::vector<Entry> &entries) {
  const int32 n = static_cast<int32>(entries.size());
  p.Data().List = AZNewHClr(4 + 12 * n);
  ASSERT_NE(p.Data().List, nullptr);
  std::memcpy(*p.Data().List, &n, 4);
  for (int32 i = 0; i < n; ++i) {
    std::memcpy(*p.Data().List + 4 + 12 * i, &entries[i].value, 8);
    std::memcpy(*p.Data().List + 12 + 12 * i, &entries[i].colour, 4);
  }
}

std::vector<Entry> ReadList(ScalePanel &p) {
  int32 n = 0;
  std::memcpy(&n, *p.Data().List, 4);
  EXPECT_EQ(AZGetHandleSize(p.Data().List), 4 + 12 * n);
  std::vector<Entry> out(static_cast<size_t>(n));
  for (int32 i = 0; i < n; ++i) {
    std::memcpy(&out[i].value, *p.Data().List + 4 + 12 * i, 8);
    std::memcpy(&out[i].colour, *p.Data().List + 12 + 12 * i, 4);
  }
  return out;
}

struct ColourScale {
  ScalePanel p{kClassColorRamp};
  ColourScale() {
    kx::SetContinueAfterFailure(true);
    kx::ClearRaisedFailures();
    CtrlHooks().scaleMaxTicks = [](OHeap, int32, Bool32) { return 11; };
    p.Flags() |= kScaleFlagMarkers | kScaleFlagEndMarkers;
  }
  ~ColourScale() {
    if (p.Data().List) AZDisposeHandle(p.Data().List);
    CtrlHooks() = CtrlNeighbours{};
  }
};

TEST(ColourScaleMarkers, SortAndRescaleMoveWholePackedEntries) {
  ColourScale c;
  WriteList(c.p, {{6, 0x00FF00}, {0, 0xFF0000}, {10, 0x0000FF}});
  EXPECT_EQ(ScaleMarkerCount(c.p.Data()), 3);
  ASSERT_EQ(ScaleSortMarkers(c.p.fp, c.p.scale), mgNoErr);
  EXPECT_EQ(ReadList(c.p), (std::vector<Entry>{{0, 0xFF0000}, {6, 0x00FF00}, {10, 0x0000FF}}));
  EXPECT_EQ(c.p.Data().dMin, 0);
  EXPECT_EQ(c.p.Data().dMax, 10);
  // The scale's range doubles: the markers follow, their colours with them.
  c.p.Data().dMax = 20;
  ASSERT_EQ(ScaleRescaleMarkers(c.p.fp, c.p.scale), mgNoErr);
  EXPECT_EQ(ReadList(c.p), (std::vector<Entry>{{0, 0xFF0000}, {12, 0x00FF00}, {20, 0x0000FF}}));
  EXPECT_EQ(ScaleDataColor(c.p.Data(), 0, 12), 0x00FF00u);
  EXPECT_EQ(ScaleDataColor(c.p.Data(), 1, 19), 0x00FF00u);
  EXPECT_EQ(ScaleDataColor(c.p.Data(), 0, 20), 0x0000FFu);
}

TEST(ColourScaleMarkers, AddInsertAndDeleteKeepTheStoredForm) {
  ColourScale c;
  WriteList(c.p, {{0, 0xFF0000}, {10, 0x0000FF}});
  const double five = 5;
  ASSERT_EQ(ScaleAddMarker(c.p.fp, c.p.scale, &five), kScaleRangeChanged);
  // The new marker takes the colour the scale showed at its value.
  const std::vector<Entry> added = ReadList(c.p);
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added[1].value, 5);
  EXPECT_EQ(added[1].colour, RampBlendColor(0xFF0000, 0x0000FF, 0, 10, 5));
  EXPECT_EQ(added[2], (Entry{10, 0x0000FF}));
  EXPECT_EQ(ScaleInsertMarkerCopy(c.p.fp, c.p.scale, 3), 3);
  EXPECT_EQ(ReadList(c.p).size(), 4u);
  EXPECT_EQ(ScaleDeleteMarker(c.p.fp, c.p.scale, 3), kScaleRangeChanged);
  EXPECT_EQ(ScaleDeleteMarker(c.p.fp, c.p.scale, 3), kScaleRangeChanged);
  EXPECT_EQ(ReadList(c.p), (std::vector<Entry>{{0, 0xFF0000}, {10, 0x0000FF}}));
}

}  // namespace

namespace {

// Markers that are no numbers, or infinite, blend to the lower colour
// instead of converting a NaN fraction.
TEST(ColourScaleMarkers, MarkersThatAreNoNumbersBlendToTheLowerColour) {
  ColourScale c;
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  WriteList(c.p, {{-inf, 0x000010}, {5, 0x0000FF}, {nan, 0x00FF00}});
  EXPECT_EQ(ScaleDataColor(c.p.Data(), 0, 1), 0x000010u);
  EXPECT_EQ(RampBlendColor(0x102030, 0x405060, nan, 1, 0.5), 0x102030u);
  EXPECT_EQ(RampBlendColor(0x102030, 0x405060, 0, 1, 7), 0x405060u);
}

// A value exactly at the last marker takes its colour in 24 bits, as
// every other colour of the scale.
TEST(ColourScaleMarkers, TheLastMarkersColourIsMasked) {
  ColourScale c;
  WriteList(c.p, {{0, 0x000010}, {5, 0x7F00FF00}});
  EXPECT_EQ(ScaleDataColor(c.p.Data(), 0, 5), 0x00FF00u);
  EXPECT_EQ(ScaleDataColor(c.p.Data(), 1, 5), 0x00FF00u);
}

}  // namespace

// Plot data access: which shapes of data a graph or chart accepts and how
// each is read as plots (the layout codes), the plot records that carry a
// plot's style and its points in pixels, and the turning of data into those
// points: the visible part of a waveform, its X values, the mapping through
// the scales with reduction of dense data, and the minimum and maximum that
// autoscaling fits a scale to.
#pragma once

#include <string>

#include <cstddef>

#include "kxdatatype.h"
#include "mgcolor.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// How a graph's data is read as plots.
enum PlotLayout : int32 {
  kLayoutNone = 0,              // not accepted ("bad plot type")
  kLayoutChartPoint = 1,        // charts: one real numeric, a point of plot 0
  kLayoutChartCluster = 2,      // charts: a cluster of reals, a point per plot
  kLayoutWaveform = 3,          // a 1-D real array
  kLayoutWaveformClusters = 4,  // a 1-D array of clusters of one 1-D real array
  kLayoutWaveformMatrix = 5,    // a 2-D real array, a plot per row (column)
  kLayoutXYPoints = 6,          // a 1-D array of (x, y) clusters
  kLayoutXYPointPlots = 7,      // a 1-D array of clusters of one array of (x, y)
  kLayoutXYArrays = 8,          // a cluster of two 1-D real arrays
  kLayoutXYArrayPlots = 9,      // a 1-D array of such clusters
  kLayoutWaveformX0 = 10,       // a cluster (x0, dx, 1-D real array)
  kLayoutWaveformsX0 = 11,      // a 1-D array of such clusters
  kLayoutWaveformClustersX0 = 12,  // (x0, dx, 1-D array of one-array clusters)
  kLayoutWaveformMatrixX0 = 13,    // (x0, dx, 2-D real array)
  kLayoutIntensityChart = 14,   // intensity charts: a 2-D real array of columns
  kLayoutChartVector = 15,      // charts: a 1-D real array, points of plot 0
  kLayoutChartClusters = 16,    // charts: a 1-D array of clusters of reals
  kLayoutIntensity = 17,        // intensity graphs: a 2-D real array
  kLayoutChartMatrix = 18       // charts: a 2-D real array
};

// Graph type codes (graphType): 101 to 199 are charts.
enum : int32 {
  kGraphXY = 0, kGraphWaveform = 1, kGraphWaveformColumns = 2, kGraphIntensity = 3, kGraphIntensityTransposed = 4,
  kChartSweep = 101, kChartScope = 102, kChartStrip = 103,
  kChartIntensitySweep = 104, kChartIntensityScope = 105, kChartIntensityStrip = 106,
  kGraphXYOther = 201
};
inline bool GraphTypeIsChart(int32 type) { return type >= 101 && type <= 199; }
inline bool GraphTypeIsIntensity(int32 type) { return type == 3 || type == 4 || (type >= 104 && type <= 106); }

// Bits of a graph's flag word (the word every panel object starts with).
enum : uInt32 {
  kGraphFlagPixmap = 0x10000,      // paint through the off-screen image
  kGraphFlagInteracting = 0x20000,
  kGraphFlagStacked = 0x80000,     // charts: one plot area per plot
  kGraphFlagRedraw = 0x100000,     // the plots must be painted again
  kGraphFlagXAuto = 0x200000,
  kGraphFlagYAuto = 0x400000,
  kGraphFlagZAuto = 0x80000000u
};

// One plot: its style and its points in window pixels. The plot list is a
// handle of {int32 count, records}; these are its records as the data space
// lays them out.
struct PlotData {
  DColor color;
  int16 interp;      // 0 none, 1 and 3 steps, 2 straight lines
  int16 lineStyle;
  int16 pointStyle;  // 0 no points
  int16 fillStyle;   // 255 and above: filled to another plot
  int16 width;
  int16 plotFlags;   // bit 0: keep every mapped point
  UHandle plotName;  // a string handle
  int32 cnt;         // points valid in x and y
  UHandle x, y;      // 1-D int16 arrays of pixel positions
  UHandle xlo, ylo, xhi, yhi;
  DColor pointColor;
  DColor fillColor;
  int16 xScale, yScale;  // part orders of the plot's scales
};
static_assert(sizeof(PlotData) == 60 && offsetof(PlotData, plotName) == 16 && offsetof(PlotData, cnt) == 20 &&
                  offsetof(PlotData, x) == 24 && offsetof(PlotData, pointColor) == 48 &&
                  offsetof(PlotData, xScale) == 56,
              "a plot record is a stored form");
enum : int16 { kPlotKeepPoints = 1 };
// The reply of the mapping routines when memory runs out.
constexpr int32 kPlotMemFull = 16;

// The element descriptor of the plot list (a cluster of the 19 fields).
ConstTDPtr PlotDataTD();

// ---- Classification ----
Bool32 GraphIsRealNumCode(int32 code);
Bool32 GraphIsRealVector(ConstTDPtr td);
Bool32 GraphIsRealMatrix(ConstTDPtr td);
// n cluster elements from `first` on that are all real numerics (false for
// n = 0).
Bool32 GraphIsRealCluster(ConstTDPtr first, int32 n);
// Whether two real numerics carry the same unit (both none, or unit
// descriptions byte-equal).
Bool32 GraphUnitsAlike(ConstTDPtr a, ConstTDPtr b);
// The layout of data of descriptor *td on a graph of graphType with its
// flag word; *td is moved to the descriptor the layout names. Pure.
int32 GraphClassifyByType(int32 graphType, uInt32 graphFlags, ConstTDPtr *td);
// Whether data of a layout can be read transposed: 2-D data (layouts 5,
// 13, 14, 17 and 18).
inline Bool32 GraphCanTranspose(int32 layout) {
  return layout == kLayoutWaveformMatrix || layout == kLayoutWaveformMatrixX0 || layout == kLayoutIntensityChart ||
         layout == kLayoutIntensity || layout == kLayoutChartMatrix;
}
// The same for a Graph/Chart object (its graphType and flags).
int32 GraphClassifyDataType(OHeap heap, int32 graph, ConstTDPtr *td);

// ---- Plot list ----
// The plot list handle's place in the graph's private data; null when the
// graph has none (a chart whose history record is not at its histDSOffset
// keeps the record there).
UHandle *GraphPlotList(OHeap heap, int32 graph);
// Plot i of a list (null past the end).
PlotData *PlotListEntry(UHandle list, int32 i);
// Plot i's name as menus show it: at most 253 characters, empty when the
// plot has none.
std::string PlotNameText(OHeap heap, int32 graph, int32 i);
int32 PlotListCount(UHandle list);
// Makes the list hold max(count, minimum) records, new ones with the
// defaults (white, width 1, straight lines, named from string list 314).
// 0, 1 when both are negative, or the error.
MgErr GraphResizePlots(OHeap heap, int32 graph, int32 count, int32 minimum, Bool32 backUp);
// The same on a list handle of its own (no graph: no backup).
MgErr PlotListResize(UHandle *list, int32 count);
// Legend entries that fit: the legend's height over the legend label's
// height + 6; 0 without a legend.
int32 GraphVisibleLegendRows(OHeap heap, int32 graph);

// ---- Waveform X values ----
// Narrows x0 and count to the points of the X scale's range with one point
// beyond each edge; the index of the first point kept. dx 0 counts as 1; a
// non-finite dx or x0, or no overlap, leaves count 0 and x0 0.
int32 PlotVisibleRange(OHeap heap, int32 xScaleDSO, float64 *x0, int32 *count, float64 dx);
int32 PlotVisibleRangeOf(float64 scaleMin, float64 scaleMax, float64 *x0, int32 *count, float64 dx);
// A temporary block of count X values x0 + i*dx: uint16 or int32 when
// both are integers and every value fits, else float64; null when it
// cannot be had. Free it with PlotDisposeTemp.
UPtr GraphMakeXRamp(float64 x0, float64 dx, int32 count, Bool32 integers, int32 *stride, int32 *numType);
UPtr MakeRampU16(float64 x0, float64 dx, int32 count);
UPtr MakeRampI32(float64 x0, float64 dx, int32 count);
UPtr MakeRampF64(float64 x0, float64 dx, int32 count);
void PlotDisposeTemp(UPtr *p);

// ---- Mapping ----
// Fills plot's x, y and cnt from count waveform-like points (reduced to two
// a pixel column when dense). 0 or kPlotMemFull.
int32 PlotMapData(OHeap heap, int32 xScaleDSO, int32 yScaleDSO, PlotData *plot, const void *xData,
                  const void *yData, int32 xStride, int32 yStride, int32 count, int32 xType, int32 yType);
// The same for XY data: every point mapped, runs merged.
int32 PlotMapXYData(OHeap heap, int32 xScaleDSO, int32 yScaleDSO, PlotData *plot, const void *xData,
                    const void *yData, int32 xStride, int32 yStride, int32 count, int32 xType, int32 yType);
// At most two points a pixel column: the column's smallest and largest.
int32 PlotDecimate(OHeap heap, int32 xScaleDSO, int32 yScaleDSO, PlotData *plot, const void *xData,
                   const void *yData, int32 xStride, int32 yStride, int32 count, int32 xType, int32 yType);
// Drops points at the pixel of the point kept before them.
void PlotDropDupPoints(PlotData *plot);
// Drops points that lie on a straight run; drawn exactly as before.
void PlotMergeRuns(PlotData *plot);

// Widens [*min, *max] by the qualifying values of the data (finite; on a
// logarithmic scale above 0); *found tells whether any was seen before and
// is set when one qualified.
void PlotDataMinMax(const void *data, int32 stride, int32 count, int32 numType, float64 *min, float64 *max,
                    Bool32 *found, Bool32 logarithmic);

// ---- The plots of a graph's value ----
// Where plot p's points lie in a graph's value of a waveform or XY layout:
// its X values (null for a waveform: x0 + i * dx), its Y values, their
// strides and kinds, and the count.
struct PlotSource {
  const uInt8 *x = nullptr, *y = nullptr;
  int32 xStride = 0, yStride = 0, xType = 0, yType = 0;
  int32 count = 0;
  float64 x0 = 0, dx = 1;  // waveforms; cleaned (non-finite x0 0, dx 0 1)
  Bool32 integerX = 0;     // x0 and dx of integer kinds
};
// The plots of a value of layout 3 to 13 (td the value's descriptor, data
// the datum); 0 for any other layout.
int32 PlotLayoutPlotCount(int32 layout, int32 graphType, ConstTDPtr td, const void *data);
// Plot p of such a value; false when p is not one of its plots.
bool PlotLayoutSource(int32 layout, int32 graphType, ConstTDPtr td, const void *data, int32 p, PlotSource *out);

// Prepares the plots of a graph's value for painting: the layout, the plot
// list sized (at least `minimum` records), X and Y autoscaled as the
// graph's flags ask, every plot mapped (waveforms from their visible
// points) and the plots beyond the data emptied. *hasData whether the
// value has a plot; *layout the layout (0: "bad plot type", nothing
// mapped). The OR of the scales' change replies, or 16 when memory ran out.
int32 GraphPreparePlots(OHeap heap, int32 graph, ConstTDPtr td, const void *data, int32 minimum, Bool32 *hasData,
                        int32 *layout);

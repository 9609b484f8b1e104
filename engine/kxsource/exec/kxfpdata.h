// Front-panel data pointers and chart history: the data a panel object shows
// found from its data-space offset (a cell of an array control, an element
// of a cluster, the newest point behind a chart's digital display), the ring
// in which strip charts keep their history, and the word order in which type
// descriptors cross the VI server connection.
#pragma once

#include <cstddef>

#include "kxdatatype.h"
#include "mgobjheap.h"
#include "mgtypes.h"

// A strip chart's private data, at the chart's data-space offset. The
// buffer is an array handle of the chart's element type with one dimension
// (capacity) or two (capacity, plots per slot); slot i holds one point of
// every plot.
struct StripChartHistory {
  int32 total;   // points appended since the last reset
  int32 held;    // points held, at most the capacity
  int32 next;    // next slot to write
  UHandle buffer;
};
static_assert(sizeof(StripChartHistory) == 16, "a chart history is four words");

// Object flags a chart history and an array's growth set.
enum : int32 { kObjFlagDataChanged = 0x10000, kChartFlagHistoryReset = 0x100000 };
// Chart parts a history reset works on: the x scale and the plot area.
enum : int32 { kPartChartXScale = 18, kPartChartPlots = 38 };

// The datum at a data-space offset of the current data space of the VI that
// owns the heap (a diagram heap maps to its panel heap); null for offset 0
// or when the panel shows no data space.
UPtr DSOfstToPtr(OHeap heap, int32 offset);
// The data space a panel or diagram heap shows (HeapGetCurrentDS), or null.
struct DataSpace;
DataSpace *HeapGetCurrentDS(OHeap heap);

// The element of an array control's data selected by its index values and
// its visible-cell offsets; with `grow`, missing elements of variable-size
// dimensions are appended (the control's data backed up for undo first).
// Null when out of range, too large, or the growth failed.
UPtr DDOArrayEltPtr(OHeap heap, int32 arrayCtl, UHandle array, int32 grow);
// The datum of element object `elemObj` inside the cluster datum, its
// descriptor into *elemTD (when given); null when the datum is null or the
// object is not an element of the cluster.
UPtr ClusterElemDataPtr(OHeap heap, int32 clusterCtl, int32 elemObj, UPtr datum, ConstTDPtr *elemTD);
// The value digital display number `partIndex` of a graph or chart shows.
UPtr GraphPartDataPtr(OHeap heap, int32 graph, UPtr datum, int32 partIndex);

// Descriptors in transfer order: every 16-bit word in native order, so that
// a 32-bit field has its high half first. Direction 1 converts native to
// transfer order, 0 back, in place; the descriptor's own size word bounds
// it (the engine's own descriptors).
extern "C" void TDSwapForTransfer(TDPtr td, int32 direction);
extern "C" void TDSwapForTransferEx(TDPtr td, int32 direction, int32 option);
// The form for descriptors received from a peer: `available` bytes lie at
// td. The size word and every nested count and size are checked against
// them before anything is changed; 0, or mgArgErr (the bytes are left as
// they were) for a descriptor that does not fit or cannot be read.
MgErr TDSwapForTransferChecked(TDPtr td, int32 available, int32 direction, int32 option);

// ---- Chart history ----
// A chart's history record: at its histDSOffset, where the panel's data
// allocation puts it and generated code appends; at its dsOffset when it
// has no histDSOffset (a chart laid out before the two were apart). Null
// when the chart is too short or the offset names no data.
StripChartHistory *ChartHistoryRecordOf(OHeap heap, int32 chart);
// The buffer's element area starts `headerSize` bytes into the buffer; its
// first int32 is the capacity.
extern "C" MgErr ChartHistoryAppend(int32 elemSize, int32 headerSize, const void *points, int32 count,
                                    StripChartHistory *hist);
// Options record: bit 0 of its byte 20 makes every row of the input one plot.
extern "C" MgErr ChartHistoryAppend2D(int32 elemSize, int32 headerSize, OHeap heap, int32 chart, UHandle points,
                                      StripChartHistory *hist, const void *options);
extern "C" MgErr ChartHistoryReset(OHeap heap, int32 chart, StripChartHistory *hist, int32 elemSize,
                                   int32 headerSize, int32 plots);

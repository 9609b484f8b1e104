// The ring in which a strip chart keeps its history: appending points of one
// plot or rows of several, and emptying it for a new plot count (which also
// resets the chart's x scale to the span it showed).
#include <cmath>
#include <cstring>

#include "kxarrays.h"
#include "kxfpdata.h"
#include "kxfpexec.h"
#include "kxneighbours.h"
#include "kxobjparts.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"

namespace {

void CopyPoint(uInt8 *to, const uInt8 *from, int32 size) {
  // Small points byte by byte: compiled code's values need no alignment.
  if (size <= 8) {
    for (int32 i = 0; i < size; ++i) to[i] = from[i];
  } else {
    std::memmove(to, from, size_t(size));
  }
}

// The capacity of a history buffer, 0 without one.
int32 Capacity(const StripChartHistory *hist) {
  if (!hist->buffer || !*hist->buffer) return 0;
  int32 c = *reinterpret_cast<int32 *>(*hist->buffer);
  return c > 0 ? c : 0;
}

// Moves the ring on past `skipped` points that were never stored.
void Skip(StripChartHistory *hist, int32 capacity, int32 skipped) {
  hist->total += skipped;
  hist->next = static_cast<int32>((int64_t(hist->next) + skipped) % capacity);
}

void Count(StripChartHistory *hist, int32 capacity, int32 points) {
  hist->held = hist->held + points < capacity ? hist->held + points : capacity;
  hist->total += points;
}

}  // namespace

extern "C" MgErr ChartHistoryAppend(int32 elemSize, int32 headerSize, const void *points, int32 count,
                                    StripChartHistory *hist) {
  const int32 c = Capacity(hist);
  // A history without room holds no point.
  if (!c || count <= 0 || elemSize <= 0) return mgNoErr;
  if (hist->next < 0 || hist->next >= c) hist->next = 0;
  const auto *from = static_cast<const uInt8 *>(points);
  if (count > c) {
    Skip(hist, c, count - c);
    from += int64_t(count - c) * elemSize;
    count = c;
  }
  uInt8 *area = *hist->buffer + headerSize;
  int32 slot = hist->next;
  for (int32 i = 0; i < count; ++i) {
    CopyPoint(area + slot * elemSize, from + i * elemSize, elemSize);
    if (++slot == c) slot = 0;
  }
  hist->next = slot;
  Count(hist, c, count);
  return mgNoErr;
}

extern "C" MgErr ChartHistoryAppend2D(int32 elemSize, int32 headerSize, OHeap heap, int32 chart, UHandle points,
                                      StripChartHistory *hist, const void *options) {
  if (!points || !*points || elemSize <= 0) return mgNoErr;
  const int32 rows = ArrDims(points)[0], cols = ArrDims(points)[1];
  if (rows <= 0 || cols <= 0) return mgNoErr;
  const bool rowIsPlot = options && (static_cast<const uInt8 *>(options)[20] & 1);
  const int32 plots = rowIsPlot ? rows : cols;
  int32 count = rowIsPlot ? cols : rows;
  const int32 held = hist->buffer && *hist->buffer && headerSize >= 8
                         ? reinterpret_cast<int32 *>(*hist->buffer)[1] : 1;
  if (plots != held) {
    if (MgErr err = ChartHistoryReset(heap, chart, hist, elemSize, headerSize, plots)) return err;
  }
  const int32 c = Capacity(hist);
  if (!c) return mgNoErr;
  if (hist->next < 0 || hist->next >= c) hist->next = 0;
  // Two dimension words precede the input's elements.
  const uInt8 *in = *points + 8;
  int32 first = 0;
  if (count > c) {
    Skip(hist, c, count - c);
    first = count - c;
    count = c;
  }
  const int32 slotBytes = plots * elemSize;
  uInt8 *area = *hist->buffer + headerSize;
  int32 slot = hist->next;
  for (int32 p = first; p < first + count; ++p) {
    uInt8 *to = area + slot * slotBytes;
    if (rowIsPlot) {
      // The values of one point lie down a column.
      for (int32 k = 0; k < plots; ++k) CopyPoint(to + k * elemSize, in + (k * cols + p) * elemSize, elemSize);
    } else {
      std::memmove(to, in + p * slotBytes, size_t(slotBytes));
    }
    if (++slot == c) slot = 0;
  }
  hist->next = slot;
  Count(hist, c, count);
  return mgNoErr;
}

extern "C" MgErr ChartHistoryReset(OHeap heap, int32 chart, StripChartHistory *hist, int32 elemSize,
                                   int32 headerSize, int32 plots) {
  if (plots < 0 || elemSize < 0) return mgArgErr;
  if (hist->buffer) {
    const int32 c = Capacity(hist);
    const int64_t bytes = int64_t(headerSize) + int64_t(plots) * elemSize * c;
    if (bytes > 0x3FFFFFFF || DSSetHandleSize(hist->buffer, static_cast<int32>(bytes)) != mgNoErr)
      return mFullErr;
    if (headerSize >= 8) reinterpret_cast<int32 *>(*hist->buffer)[1] = plots;
  }
  hist->total = hist->held = hist->next = 0;
  if (!heap) return mgNoErr;

  ObjDataNeighbours &h = ObjDataHooks();
  if (h.chartResetField) {
    if (float *f = h.chartResetField(heap, chart)) *f = 0.0f;
  }
  kx::PartHdr(heap, chart)->flags |= kChartFlagHistoryReset;
  MgErr err = mgNoErr;
  const int32 scale = ObjFindPart(heap, chart, kPartChartXScale, 0);
  if (scale) {
    const int32 at = h.scaleDSOffset ? h.scaleDSOffset(heap, scale) : 0;
    const auto *range = reinterpret_cast<const float64 *>(DSOfstToPtr(heap, at));
    if (!range) {
      DBAssert("charthist.cpp", __LINE__, "ChartHistoryReset: the x scale has no data");
    } else {
      const float span = static_cast<float>(std::fabs(range[1] - range[0]));
      UHandle vi = kx::HeapVI(heap);
      // Undo backups stay off while the scale changes; they are turned on
      // again only when this call turned them off.
      const Bool32 turnedOff = vi ? kx::SuppressBackup(vi, 1) : 0;
      if (h.scaleRecalcBounds) err = h.scaleRecalcBounds(heap, scale);
      if (!err && h.scaleSetRange) err = h.scaleSetRange(heap, scale, 0.0, span);
      if (turnedOff) kx::SuppressBackup(vi, 0);
    }
  }
  if (plots) {
    if (int32 area = ObjFindPart(heap, chart, kPartChartPlots, 0)) {
      if (auto *inval = FPExecHooks().invalControl)
        inval(heap, area);
      else
        ObjSendInval(heap, area);
    }
  }
  return err;
}

// Strip charts written by diagram code on an engine thread: the points go
// into a protected ring beside the chart's history, under the ring's mutex,
// and the user-interface thread moves them into the chart's history when it
// draws. Single-threaded, the points go into the chart's history at once.
#include <cstring>

#include "kxarrays.h"
#include "kxexec.h"
#include "kxfpdata.h"
#include "kxfpexec.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"

namespace {

ProtectedStripChartRec *Protected(StripChartHistory *hist) {
  return reinterpret_cast<ProtectedStripChartRec *>(reinterpret_cast<UPtr>(hist) + kProtectedChartOffset);
}

struct ChartLock {
  MgMutex *m;
  explicit ChartLock(ProtectedStripChartRec *p) : m(p->lock) {
    if (m) ThMutexAcquire(m);
  }
  ~ChartLock() {
    if (m) ThMutexRelease(m);
  }
};

int32 BufferWord(UHandle h, int32 i) {
  return h && *h && DSGetHandleSize(h) >= 4 * (i + 1) ? reinterpret_cast<int32 *>(*h)[i] : 0;
}

// The pending ring takes the chart's shape (capacity and plots per slot)
// when they differ; what was pending is dropped then.
MgErr MatchChart(ProtectedStripChartRec *p, StripChartHistory *hist) {
  const int32 size = hist->buffer && *hist->buffer ? DSGetHandleSize(hist->buffer) : 0;
  // The second word is the plots per slot only in a two-dimensional buffer.
  const bool twoD = p->headerSize >= 8;
  if (BufferWord(p->pending.buffer, 0) == BufferWord(hist->buffer, 0) &&
      (!twoD || BufferWord(p->pending.buffer, 1) == BufferWord(hist->buffer, 1)) &&
      (p->pending.buffer ? DSGetHandleSize(p->pending.buffer) : 0) == size)
    return mgNoErr;
  if (!p->pending.buffer) {
    p->pending.buffer = DSNewHClr(size);
    if (!p->pending.buffer) return mFullErr;
  } else if (DSSetHandleSize(p->pending.buffer, size) != mgNoErr) {
    return mFullErr;
  }
  const int32 header = twoD ? 8 : 4;
  if (size >= header) std::memcpy(*p->pending.buffer, *hist->buffer, size_t(header));
  p->pending.total = p->pending.held = p->pending.next = 0;
  return mgNoErr;
}

}  // namespace

extern "C" MgErr InitDisposeProtectedStripChartRec(int32 offset, DataSpace *ds, int32 elemSize, int32 headerSize,
                                                    int32 create) {
  auto *hist = reinterpret_cast<StripChartHistory *>(reinterpret_cast<UPtr>(ds) + offset);
  ProtectedStripChartRec *p = Protected(hist);
  if (!ExecMultiThreaded()) {
    std::memset(p, 0, sizeof *p);
    return mgNoErr;
  }
  if (!create) {
    if (p->lock) ThMutexDestroy(p->lock);
    if (p->pending.buffer) DSDisposeHandle(p->pending.buffer);
    std::memset(p, 0, sizeof *p);
    return mgNoErr;
  }
  std::memset(p, 0, sizeof *p);
  if (MgErr err = ThMutexCreate(&p->lock, "stripChart")) return err;
  p->elemSize = elemSize;
  p->headerSize = headerSize;
  if (MatchChart(p, hist) != mgNoErr) {
    ThMutexDestroy(p->lock);
    p->lock = nullptr;
    return mFullErr;
  }
  p->capacity = BufferWord(hist->buffer, 0);
  return mgNoErr;
}

extern "C" MgErr WriteVectStripChartHistoryData(StripChartHistory *hist, const void *values, int32 count,
                                                int32 elemSize) {
  ProtectedStripChartRec *p = Protected(hist);
  if (!p->lock) return ChartHistoryAppend(elemSize, 4, values, count, hist);
  ChartLock lock(p);
  if (MgErr err = MatchChart(p, hist)) return err;
  return ChartHistoryAppend(p->elemSize, p->headerSize, values, count, &p->pending);
}

extern "C" MgErr Write2DStripChartHistoryData(StripChartHistory *hist, UHandle values, const void *options,
                                              int32 elemSize) {
  ProtectedStripChartRec *p = Protected(hist);
  if (!p->lock) return ChartHistoryAppend2D(elemSize, 8, nullptr, 0, values, hist, options);
  ChartLock lock(p);
  // A new plot count empties the pending ring first; the chart follows when
  // the points are moved over.
  return ChartHistoryAppend2D(p->elemSize, p->headerSize, nullptr, 0, values, &p->pending, options);
}

StripChartHistory *ChartHistoryRecordOf(OHeap heap, int32 chart) {
  if (!kx::ObjBodyFits(heap, chart, kGraphDsOffset + 4)) return nullptr;
  int32 at = kx::OHeapWord(heap, chart + kGraphDsOffset);
  if (kx::ObjBodyFits(heap, chart, static_cast<int32>(sizeof(GraphRec))))
    if (const int32 hist = kx::ObjRec<GraphRec>(heap, chart)->histDSOffset) at = hist;
  return reinterpret_cast<StripChartHistory *>(DSOfstToPtr(heap, at));
}

void FlushStripChartHistory(OHeap fpHeap, int32 chartOffset) {
  StripChartHistory *hist = ChartHistoryRecordOf(fpHeap, chartOffset);
  if (!hist) return;
  ProtectedStripChartRec *p = Protected(hist);
  if (!p->lock || !p->pending.buffer) return;
  ChartLock lock(p);
  const int32 c = BufferWord(p->pending.buffer, 0);
  const int32 plots = p->headerSize >= 8 ? BufferWord(p->pending.buffer, 1) : 1;
  if (c > 0 && p->pending.held > 0) {
    if (p->headerSize >= 8 && BufferWord(hist->buffer, 1) != plots)
      ChartHistoryReset(fpHeap, chartOffset, hist, p->elemSize, p->headerSize, plots);
    // Points that never reached the pending ring still count, and move the
    // chart's ring on.
    const int32 surplus = p->pending.total - p->pending.held;
    const int32 hc = BufferWord(hist->buffer, 0);
    if (surplus > 0 && hc > 0) {
      hist->total += surplus;
      hist->next = static_cast<int32>((int64_t(hist->next) + surplus) % hc);
    }
    // The pending points, oldest first, one slot (every plot) at a time.
    const int32 slotBytes = plots * p->elemSize;
    const UPtr area = *p->pending.buffer + p->headerSize;
    int32 slot = ((p->pending.next - p->pending.held) % c + c) % c;
    for (int32 i = 0; i < p->pending.held; ++i) {
      ChartHistoryAppend(slotBytes, p->headerSize, area + slot * slotBytes, 1, hist);
      if (++slot == c) slot = 0;
    }
  }
  p->pending.total = p->pending.held = p->pending.next = 0;
}

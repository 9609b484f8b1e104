// Panning and zooming a graph's scales.
#include "kxgraphzoom.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "kxclasses.h"
#include "kxcursors.h"
#include "kxgraphdraw.h"
#include "kxgraphsup.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxplotdata.h"
#include "kxscale.h"
#include "kxscalemap.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "mgerrors.h"
#include "mgnumbers.h"

namespace {

// Checks size and class before the cast; the functions below rely on the null result to turn away
// an object that is not a graph.
const GraphRec *Rec(OHeap heap, int32 graph) {
  if (!kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec))) ||
      OHeapObjClass(heap, graph) != kClassGraphChart)
    return nullptr;
  return kx::ObjRec<GraphRec>(heap, graph);
}

// The graph's private data: where its plot list starts (a chart keeps it
// only when its history record lies elsewhere).
GraphPrivData *Priv(OHeap heap, int32 graph) {
  UHandle *list = Rec(heap, graph) ? GraphPlotList(heap, graph) : nullptr;
  return reinterpret_cast<GraphPrivData *>(list);
}

// The saved ranges: the four values of the private data (X low, X high, Y
// low, Y high) and the Y order in the word before them.
int32 &SavedOrder(GraphPrivData *p) { return p->unused6; }

// Gives the value through `value` and returns its type descriptor, which stays null unless
// GraphCursorValue sets it.
ConstTDPtr ValueTD(OHeap heap, int32 graph, const void **value) {
  ConstTDPtr td = nullptr;
  *value = GraphCursorValue(heap, graph, &td);
  return td;
}

// After scales of the graph changed: the whole graph is updated.
int32 Changed(OHeap heap, int32 graph) {
  const void *value = nullptr;
  ConstTDPtr td = ValueTD(heap, graph, &value);
  // Without a value there is nothing to paint.
  return GraphScaleChanged(heap, graph, 0, value ? td : nullptr, value, 1, 0, 0);
}

// The layout fitted to a scale whose range changed (its ticks and bounds).
void FitScale(OHeap heap, int32 scale) { ScaleRecalcBounds(heap, scale); }

// A scale's rMin may be the larger pixel, as on an axis whose values grow upwards, so comparisons
// with a band go through Lo and Hi.
int32 Lo(const ScaleData &d) { return std::min(d.rMin, d.rMax); }
int32 Hi(const ScaleData &d) { return std::max(d.rMin, d.rMax); }

// The values at two pixels of a scale (unclamped to its ends).
bool ValuesAt(OHeap heap, int32 scale, int32 a, int32 b, float64 *va, float64 *vb) {
  const ScaleRec *s = ScaleObjRec(heap, scale);
  if (!s || !s->dsOffset || !ScaleDataOf(heap, scale)) return false;
  // Clamped before the cast to int16, because a pan or zoom out can ask for pixels far outside the
  // scale and a plain cast would wrap them round to the other side.
  const int16 px[2] = {static_cast<int16>(std::clamp(a, -int32{kScalePixelMax}, int32{kScalePixelMax})),
                       static_cast<int16>(std::clamp(b, -int32{kScalePixelMax}, int32{kScalePixelMax}))};
  float64 v[2] = {};
  if (ScalePixelsToValues(heap, s->dsOffset, kNumF64, px, 1, 2, v, 8)) return false;
  *va = v[0], *vb = v[1];
  return true;
}

// Sets a scale's range from the values at pixels a (the rMin end) and b
// (the rMax end); whether it changed, or an error.
MgErr SetFromPixels(OHeap heap, int32 scale, int32 a, int32 b, bool *changed) {
  // The values are read with the mapping as it is now, before ScaleSetRange changes it, so both
  // ends must be converted in one go.
  float64 va = 0, vb = 0;
  if (!ValuesAt(heap, scale, a, b, &va, &vb)) return mgArgErr;
  const ScaleData *d = ScaleDataOf(heap, scale);
  // The range setter keeps the orientation: hand it the ends as low and
  // high of the values.
  const bool grows = (d->dMax >= d->dMin);
  Bool32 ch = 0;
  const MgErr err = ScaleSetRange(heap, scale, grows ? std::min(va, vb) : std::max(va, vb),
                                  grows ? std::max(va, vb) : std::min(va, vb), 1, 1, &ch);
  // `changed` is only ever set, not cleared, so a caller can pass one flag through a loop over
  // many scales and redraw once at the end.
  if (!err && ch) FitScale(heap, scale), *changed = true;
  return err;
}

// Size of the callers' stack arrays; GraphPartsOf stores no more than this, so further scales of
// an axis are left alone by a pan or zoom.
constexpr int32 kMaxScales = 64;

}  // namespace

// Collects the live parts with the given id, in ascending partOrder, and returns how many entries
// of `out` are filled, which is at most `max`.
int32 GraphPartsOf(OHeap heap, int32 graph, int32 partId, int32 *out, int32 max) {
  if (!Rec(heap, graph)) return 0;
  const int32 list = kx::ObjRec<GrouperObjectRec>(heap, graph)->partsList;
  if (!list || !ObjListIsValid(heap, list)) return 0;
  int32 n = 0;
  for (int32 i = 0, c = ObjListCount(heap, list); i < c; ++i) {
    const int32 part = ObjListEntry(heap, list, i);
    // List entries may be dead or too small to carry a part header, so that is checked before
    // partID is read.
    if (!kx::ObjLive(heap, part, static_cast<int32>(sizeof(ObjPartHeader))) || kx::PartHdr(heap, part)->partID != partId)
      continue;
    if (n < max) out[n] = part;
    // n counts matches beyond `max` too, so both the sort and the result have to take the smaller
    // of the two.
    ++n;
  }
  std::sort(out, out + std::min(n, max), [&](int32 a, int32 b) {
    return kx::PartHdr(heap, a)->partOrder < kx::PartHdr(heap, b)->partOrder;
  });
  return std::min(n, max);
}

// ---- Pure arithmetic ----

Point GraphClampToArea(Point pt, const Rect &area, int32 inset) {
  // Right and bottom are exclusive, hence the - 1. With an area from 10 to 20 and inset 2, h ends
  // up in 12..19. The lower limit is applied last, so it wins when the area is narrower than the
  // inset.
  Point out = pt;
  out.h = static_cast<int16>(std::max<int32>(std::min<int32>(pt.h, area.right - 1), area.left + inset));
  out.v = static_cast<int16>(std::max<int32>(std::min<int32>(pt.v, area.bottom - 1), area.top + inset));
  return out;
}

// Moves each end by a tenth of its distance from the point, so the point keeps its relative place.
// With ends 0 and 200 and the point at 50, zooming in gives 5..185 and zooming out gives -5..215;
// the point is a quarter of the way along in each. Distances under 10 pixels truncate to no
// movement.
Rect GraphZoomStepRect(const Rect &ends, Point pt, Bool32 zoomIn) {
  auto share = [](int32 d) { return static_cast<int32>(std::trunc(d * 0.1)); };
  const int32 l = share(pt.h - ends.left), r = share(ends.right - pt.h);
  const int32 t = share(pt.v - ends.top), b = share(ends.bottom - pt.v);
  const int32 s = zoomIn ? 1 : -1;
  return Rect{static_cast<int16>(ends.top + s * t), static_cast<int16>(ends.left + s * l),
              static_cast<int16>(ends.bottom - s * b), static_cast<int16>(ends.right - s * r)};
}

// The first movement that is not zero decides the axis, with horizontal winning if both move at
// once. The caller keeps `lock` between steps; once decided it does not change here and the other
// axis's movement is zeroed.
void GraphPanLockStep(int32 *lock, int32 *dh, int32 *dv) {
  if (*lock == kPanUndecided) {
    if (*dh) *lock = kPanHorizontal;
    else if (*dv) *lock = kPanVertical;
  }
  if (*lock == kPanHorizontal) *dv = 0;
  if (*lock == kPanVertical) *dh = 0;
}

// Works out the new first point from the scrollbar's answer, the present position p and the view
// length z. Even codes from 2 to 8 go back and odd ones from 3 to 9 go forward. With shift and z =
// 40 a line step is 5 points; a page step is 39.
int32 ChartScrollTarget(uInt32 answer, int32 p, int32 z, Bool32 shift) {
  const int32 line = (shift && z >= 8) ? z / 8 : 1;
  // Both page steps leave one point of the old view in the new one.
  const int32 page = std::max(z, 2) - 1;
  int32 to = p;
  switch (answer) {
    case 0: case 1: break;
    case 2: case 4: to = p - line; break;
    case 3: case 5: to = p + line; break;
    case 6: case 8: to = p - page; break;
    case 7: case 9: to = p + page; break;
    default:
      // With the top bit set the answer carries an absolute position in its low 30 bits; anything
      // else unknown gives -1, which cannot be mistaken for a position because real results are at
      // least 0.
      if (!(answer & 0x80000000u)) return -1;
      to = static_cast<int32>(answer & 0x3FFFFFFFu);
  }
  // Only the lower end is limited here; the upper end is up to the caller.
  return std::max(to, 0);
}

Point GraphPlotResizeLimits(const Rect &frame, const Rect &area, int32 cnr) {
  if (cnr < 0 || cnr > 3) {
    DBPrintf("what the heck is cnr?");
    cnr = 0;
  }
  const int32 top = area.top - frame.top, bottom = frame.bottom - area.bottom + 1;
  const int32 left = area.left - frame.left, right = frame.right - area.right + 1;
  // The limit is the margin on the dragged corner's side plus the area's size, less 3. With the
  // frame's top at 0 and an area from 20 to 120, a top corner gives 20 + 100 - 3 = 117. Corners 0
  // and 1 are at the top, 0 and 3 at the left.
  const int32 v = (cnr <= 1 ? top : bottom) + (area.bottom - area.top) - 3;
  const int32 h = (cnr == 0 || cnr == 3 ? left : right) + (area.right - area.left) - 3;
  // A limit below 5 is raised to 5, so a tiny graph still yields a usable size.
  return Point{static_cast<int16>(std::max(v, 5)), static_cast<int16>(std::max(h, 5))};
}

// ---- On a graph ----

MgErr GraphSaveZoom(OHeap heap, int32 graph, int32 yOrder) {
  GraphPrivData *p = Priv(heap, graph);
  // A chart that keeps its history where the private data would be has no
  // room for the saved ranges: its zoom cannot be undone.
  if (!p) return mgArgErr;
  // A yOrder of -1, which pans and zooms take as every Y scale, is saved as Y scale 0.
  const int32 xs = ObjFindPart(heap, graph, kPartXScale, 0);
  const int32 ys = ObjFindPart(heap, graph, kPartYScale, std::max(yOrder, 0));
  const ScaleData *x = xs ? ScaleDataOf(heap, xs) : nullptr, *y = ys ? ScaleDataOf(heap, ys) : nullptr;
  if (!x || !y) {
    DBAssert(__FILE__, __LINE__, "a zoom saved without its scales");
    return mgArgErr;
  }
  // GraphUndoZoom reads these as pairs, X first and then Y, so the order here must match its
  // indexing.
  const float64 v[4] = {x->dMin, x->dMax, y->dMin, y->dMax};
  std::memcpy(p->values, v, sizeof v);
  SavedOrder(p) = std::max(yOrder, 0);
  return mgNoErr;
}

// A pair with equal ends counts as no saved range, so both the X and the Y pair must have a width
// before an undo is offered.
Bool32 GraphZoomUndoable(OHeap heap, int32 graph) {
  const GraphPrivData *p = Priv(heap, graph);
  if (!p) return 0;
  float64 v[4];
  std::memcpy(v, p->values, sizeof v);
  return v[0] != v[1] && v[2] != v[3];
}

int32 GraphUndoZoom(OHeap heap, int32 graph) {
  GraphPrivData *p = Priv(heap, graph);
  if (!p) return 0;
  float64 v[4];
  std::memcpy(v, p->values, sizeof v);
  // The Y scale is found by the order saved along with the values, not by whatever scale the user
  // is working with now.
  const int32 scales[2] = {ObjFindPart(heap, graph, kPartXScale, 0),
                           ObjFindPart(heap, graph, kPartYScale, SavedOrder(p))};
  for (int32 i = 0; i < 2; ++i) {
    // A scale deleted since the save is skipped and the other one is still restored.
    if (!scales[i] || !ScaleDataOf(heap, scales[i])) continue;
    if (MgErr err = ScaleSetRange(heap, scales[i], v[2 * i], v[2 * i + 1], 1, 1, nullptr)) return err;
    FitScale(heap, scales[i]);
  }
  return Changed(heap, graph);
}

int32 GraphPanScales(OHeap heap, int32 graph, int32 dh, int32 dv, int32 yOrder) {
  if (!Rec(heap, graph) || (!dh && !dv)) return 0;
  bool changed = false;
  int32 scales[kMaxScales];
  if (dh) {
    const int32 n = GraphPartsOf(heap, graph, kPartXScale, scales, kMaxScales);
    for (int32 i = 0; i < n; ++i)
      if (const ScaleData *d = ScaleDataOf(heap, scales[i]))
        if (MgErr err = SetFromPixels(heap, scales[i], d->rMin - dh, d->rMax - dh, &changed)) return err;
  }
  if (dv) {
    const int32 n = GraphPartsOf(heap, graph, kPartYScale, scales, kMaxScales);
    for (int32 i = 0; i < n; ++i) {
      // A yOrder of -1 moves every Y scale; otherwise only the scale with that order moves.
      if (yOrder != -1 && kx::PartHdr(heap, scales[i])->partOrder != yOrder) continue;
      if (const ScaleData *d = ScaleDataOf(heap, scales[i]))
        if (MgErr err = SetFromPixels(heap, scales[i], d->rMin - dv, d->rMax - dv, &changed)) return err;
    }
  }
  // The redraw waits until all scales are set, and is left out if none of them really changed.
  return changed ? Changed(heap, graph) : 0;
}

int32 GraphZoomToRect(OHeap heap, int32 graph, Point c1, Point c2, int32 yOrder) {
  // A band with no width or no height would give a range of equal ends, so it is ignored.
  if (!Rec(heap, graph) || c1.h == c2.h || c1.v == c2.v) return 0;
  const int32 left = std::min(c1.h, c2.h), right = std::max(c1.h, c2.h);
  const int32 top = std::min(c1.v, c2.v), bottom = std::max(c1.v, c2.v);
  bool changed = false;
  int32 scales[kMaxScales];
  const int32 nx = GraphPartsOf(heap, graph, kPartXScale, scales, kMaxScales);
  for (int32 i = 0; i < nx; ++i) {
    const ScaleData *d = ScaleDataOf(heap, scales[i]);
    // A band that already matches the scale's pixels is skipped; converting it to values and back
    // could only disturb the range by rounding.
    if (!d || (Lo(*d) == left && Hi(*d) == right)) continue;
    // The band's edges in the scale's own direction.
    const bool up = d->rMax >= d->rMin;
    if (MgErr err = SetFromPixels(heap, scales[i], up ? left : right, up ? right : left, &changed)) return err;
  }
  const int32 ny = GraphPartsOf(heap, graph, kPartYScale, scales, kMaxScales);
  for (int32 i = 0; i < ny; ++i) {
    if (yOrder != -1 && kx::PartHdr(heap, scales[i])->partOrder != yOrder) continue;
    const ScaleData *d = ScaleDataOf(heap, scales[i]);
    if (!d || (Lo(*d) == top && Hi(*d) == bottom)) continue;
    const bool up = d->rMax >= d->rMin;
    if (MgErr err = SetFromPixels(heap, scales[i], up ? top : bottom, up ? bottom : top, &changed)) return err;
  }
  return changed ? Changed(heap, graph) : 0;
}

int32 GraphZoomAtPoint(OHeap heap, int32 graph, Point pt, int32 modifiers, int32 yOrder, int32 *cursor) {
  const GraphRec *g = Rec(heap, graph);
  if (!g) return 0;
  const int32 area = ObjFindPart(heap, graph, kPartPlotArea, std::max(yOrder, 0));
  if (!area) return 0;
  const Rect &b = kx::PartHdr(heap, area)->bounds;
  // Right and bottom are exclusive, so a click on those edges lies outside and does nothing.
  if (pt.h < b.left || pt.h >= b.right || pt.v < b.top || pt.v >= b.bottom) return 0;
  const int32 xs = ObjFindPart(heap, graph, kPartXScale, 0);
  const int32 ys = ObjFindPart(heap, graph, kPartYScale, std::max(yOrder, 0));
  const ScaleData *x = xs ? ScaleDataOf(heap, xs) : nullptr, *y = ys ? ScaleDataOf(heap, ys) : nullptr;
  if (!x || !y) return 0;
  // Tool 6 zooms in and the modifier bit 2 reverses the direction, whichever tool is active.
  const bool zoomIn = (g->graphCursor == 6) != ((modifiers & 2) != 0);
  if (cursor) *cursor = zoomIn ? 56 : 57;
  // The ends come from the scales' pixels, low before high, because GraphZoomStepRect needs left
  // <= right and top <= bottom. GraphZoomToRect restores each scale's own direction.
  const Rect ends{static_cast<int16>(Lo(*y)), static_cast<int16>(Lo(*x)), static_cast<int16>(Hi(*y)),
                  static_cast<int16>(Hi(*x))};
  const Rect band = GraphZoomStepRect(ends, pt, zoomIn);
  return GraphZoomToRect(heap, graph, Point{band.top, band.left}, Point{band.bottom, band.right}, yOrder);
}

namespace {

// Carries the pixel looked for into the tick walk and the answer out of it, as ProbeTick gets no
// argument for them.
struct GridProbe {
  int32 at;
  bool near;
};
GridProbe gProbe;

int32 ProbeTick(OHeap heap, int32 scale, TickItem *item) {
  const ScaleData *d = ScaleDataOf(heap, scale);
  // Ticks on the scale's ends coincide with the edge of the plot, so they do not count as grid
  // lines.
  if (!d || item->pos == d->rMin || item->pos == d->rMax) return 0;
  if (std::abs(item->pos - gProbe.at) <= 1) gProbe.near = true;
  return 0;
}

bool GridNear(OHeap heap, int32 scale, int32 at, bool minor) {
  if (!scale || !ScaleDataOf(heap, scale)) return false;
  // Reset before each walk, otherwise a hit from the previous scale would be reported for this
  // one.
  gProbe = GridProbe{at, false};
  Rect r{};
  ScaleForEachTick(heap, scale, ProbeTick, 0, &r, kWalkPositions | kWalkMarks | (minor ? kWalkMinor : 0), 0, nullptr);
  return gProbe.near;
}

}  // namespace

// Bit 1 stands for an X grid line and bit 2 for a Y grid line, so a point near a crossing gives 3.
int32 GraphGridHit(OHeap heap, int32 graph, Point pt) {
  const GraphRec *g = Rec(heap, graph);
  if (!g) return 0;
  const uInt32 flags = static_cast<uInt32>(kx::PartHdr(heap, graph)->flags);
  int32 r = 0;
  // A transparent grid is not drawn and so cannot be hit; minor lines count only while their flag
  // is on.
  if (g->xGridColor != kCursorTransparent &&
      GridNear(heap, ObjFindPart(heap, graph, kPartXScale, 0), pt.h, flags & kGraphFlagXMinorGrid))
    r |= 1;
  if (g->yGridColor != kCursorTransparent &&
      GridNear(heap, ObjFindPart(heap, graph, kPartYScale, 0), pt.v, flags & kGraphFlagYMinorGrid))
    r |= 2;
  return r;
}

namespace {

// Made on first use and kept for later calls. The pen mode is XOR, so framing the same band a
// second time restores the pixels beneath it, and both band functions below depend on that.
int32 BandPen() {
  static int32 pen = 0;
  if (!pen) {
    PenState s{};
    s.fore = 0, s.back = 0xFFFFFF;
    std::memset(s.pattern, 0xFF, 8);
    s.width = 1;
    s.mode = kPenXor;
    pen = DNewPen(kNormalPen, kPenAllFields, &s);
  }
  return pen;
}

// The corners may come in any order. Adding 1 takes in the far corner's pixel, because a Rect's
// right and bottom are exclusive.
void FrameBand(Point start, Point c) {
  const Rect r{std::min(start.v, c.v), std::min(start.h, c.h), static_cast<int16>(std::max(start.v, c.v) + 1),
               static_cast<int16>(std::max(start.h, c.h) + 1)};
  DFrameRect(&r);
}

}  // namespace

// Call once to show a band and again with the same points to remove it.
void GraphFrameZoomBand(Point start, Point corner) {
  DPenSave saved;
  DSavePen(&saved);
  DSelectPen(BandPen(), 0, 0xFFFFFF);
  FrameBand(start, corner);
  DRestorePen(&saved);
}

// oldCorner must be the corner now on screen, since framing it again is what erases it. If both
// corners are equal the two passes cancel and the band stays.
void GraphDrawZoomBand(Point start, Point oldCorner, Point newCorner) {
  DPenSave saved;
  DSavePen(&saved);
  DSelectPen(BandPen(), 0, 0xFFFFFF);
  FrameBand(start, oldCorner);
  FrameBand(start, newCorner);
  DRestorePen(&saved);
}

// The painter of a plot's line and markers.
#include "kxplotpaint.h"

#include <algorithm>
#include <vector>

#include "mgerrors.h"

#include "drawport.h"
#include "kxctrlneighbours.h"
#include "kxgraphneighbours.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxscale.h"
#include "mgdebug.h"
#include "mgnumbers.h"
#include "kxscalemap.h"
#include "mgcolor.h"
#include "mgdraw.h"
#include "mgmemory.h"

namespace {

// One unknown coordinate is enough to make the whole point missing. The int16 pixels widen to
// int32 before the comparison, so the sentinel is matched by value.
bool Missing(int32 h, int32 v) { return h == kScalePixelNaN || v == kScalePixelNaN; }
bool Transparent(DColor c) { return (static_cast<uInt32>(c) & kDColorTransparent) != 0; }

// A pen of the plot layer, made once and kept while the drawing manager
// keeps it; set to the width, line style and colour, then selected.
void SelectPlotPen(int32 &slot, int32 width, int32 lineStyle, DColor colour) {
  PenState s{};
  s.fore = s.back = colour;
  // Every pattern bit is set. Pattern and pen mode are given only when a pen is created, because
  // the update branch below leaves those two fields alone.
  for (uInt8 &row : s.pattern) row = 0xFF;
  s.width = static_cast<int16>(width);
  s.mode = kPenCopy;
  s.lineStyle = lineStyle;
  PenState have{};
  // The state query serves as an existence test: an empty slot, or a pen the drawing manager no
  // longer knows, gets a new pen with all fields. Otherwise only width, line style and the two
  // colours change. The fetched state itself is not used.
  if (!slot || DGetPenState(slot, kPenAllFields, &have) != mgNoErr) slot = DNewPen(-1, kPenAllFields, &s);
  else DSetPenState(slot, kPenWidth | kPenLineStyle | kPenFore | kPenBack, &s);
  // If no pen could be made the slot is still 0, and drawing goes on with the normal pen in the
  // right colour, without the requested width and line style.
  if (slot) DSelectPen(slot, colour, colour);
  else DSelectNormPen(colour, colour);
}
// Zero means no pen has been made yet. SelectPlotPen takes these by reference and replaces a stale
// value, so nothing else should store into them.
int32 gLinePen = 0, gMarkerPen = 0;

// Straight lines: polylines of at most 200 points sharing their ends; a
// missing point ends the current polyline.
void StraightLines(const int16 *x, const int16 *y, int32 n) {
  // Short plots skip the vector and draw segment by segment. The moved flag is false at the start
  // and after a missing point, so the next valid point only positions the pen instead of drawing a
  // line across the gap.
  if (n < 6) {
    bool moved = false;
    for (int32 i = 0; i < n; ++i) {
      if (Missing(x[i], y[i])) {
        moved = false;
        continue;
      }
      if (moved) DLineTo(x[i], y[i]);
      else DMoveTo(x[i], y[i]), moved = true;
    }
    return;
  }
  std::vector<Point> run;
  run.reserve(kPlotLineBatch);
  auto flush = [&] {
    // DPolyLine is given the number of segments, one less than the number of points. A run of a
    // single point has no segment and is dropped.
    if (run.size() >= 2) DPolyLine(run.data(), static_cast<int32>(run.size()) - 1);
    run.clear();
  };
  int32 start = 0;
  while (true) {
    // With a batch of 200 and 450 points, the index ranges are 0 to 199, 199 to 398 and 398 to
    // 449.
    const int32 end = n - start > kPlotLineBatch ? start + kPlotLineBatch : n;
    for (int32 i = start; i < end; ++i) {
      if (Missing(x[i], y[i])) flush();
      else run.push_back(Point{y[i], x[i]});
    }
    flush();
    if (end == n) break;
    // The last point is repeated as the first of the next batch; starting at end would leave one
    // segment undrawn between batches.
    start = end - 1;
  }
}

// Steps, vertical first (interp 1) or horizontal first (3). At a missing
// point the half of the step that needs only known coordinates is drawn,
// and the next valid point gets the matching half from its side.
void Steps(const int16 *x, const int16 *y, int32 n, bool verticalFirst) {
  // Leading missing points have no known side to draw from, so they are skipped. A plot that is
  // empty or entirely missing ends here without touching the pen.
  int32 i = 0;
  while (i < n && Missing(x[i], y[i])) ++i;
  if (i == n) return;
  DMoveTo(x[i], y[i]);
  // The last valid point. The half step into a gap needs the coordinate that the missing point
  // does not replace.
  int32 ph = x[i], pv = y[i];
  bool afterGap = false;
  int32 gapH = kScalePixelNaN, gapV = kScalePixelNaN;
  for (++i; i < n; ++i) {
    if (Missing(x[i], y[i])) {
      // Only the first missing point of a gap gets a half step and is remembered; later ones in
      // the same gap are passed over.
      if (!afterGap) {
        // The half step to the missing point that is known.
        if (!verticalFirst && x[i] != kScalePixelNaN) DLineTo(x[i], pv);
        // For example, vertical first with (10,50), then an unknown x with y 30, then (20,40):
        // this draws (10,50) to (10,30), and the point after the gap draws (20,30) to (20,40).
        if (verticalFirst && y[i] != kScalePixelNaN) DLineTo(ph, y[i]);
        gapH = x[i], gapV = y[i];
      }
      afterGap = true;
      continue;
    }
    if (afterGap) {
      // From the known side of the gap to the point.
      if (!verticalFirst && gapH != kScalePixelNaN) DMoveTo(gapH, y[i]), DLineTo(x[i], y[i]);
      else if (verticalFirst && gapV != kScalePixelNaN) DMoveTo(x[i], gapV), DLineTo(x[i], y[i]);
      else DMoveTo(x[i], y[i]);
      afterGap = false;
    } else {
      // The step starts at the current pen position, which is the previous valid point: each
      // branch that handles a valid point leaves the pen there.
      DMHLineTo(x[i], y[i], verticalFirst);
    }
    ph = x[i], pv = y[i];
  }
}

}  // namespace

// Draws one marker with whatever pen is selected, so the caller chooses pen and colour first.
// Coordinates are the marker's centre in pixels.
void PlotPaintMarker(int32 style, int32 width, int32 x, int32 y) {
  // Widths of 1 and below are treated as 2. That gives d 2, h 1 and e 3, so the big shape runs
  // from 2 before the centre to 3 after it, 5 across.
  const int32 d = width <= 1 ? 2 : width, h = d / 2, e = 3 * d / 2;
  const Rect big{static_cast<int16>(y - d), static_cast<int16>(x - d), static_cast<int16>(y + e),
                 static_cast<int16>(x + e)};
  // Moves each side in by one pixel, for the second outline of the double-framed styles 6 and 10.
  auto inset = [](Rect r) { return Rect{static_cast<int16>(r.top + 1), static_cast<int16>(r.left + 1),
                                        static_cast<int16>(r.bottom - 1), static_cast<int16>(r.right - 1)}; };
  auto line = [](int32 h0, int32 v0, int32 h1, int32 v1) { DMoveTo(h0, v0), DLineTo(h1, v1); };
  switch (style) {
    case 4: DFrameOval(&big); break;
    case 5: DPaintOval(&big); break;
    case 6: {
      const Rect in = inset(big);
      DFrameOval(&big), DFrameOval(&in);
      break;
    }
    case 7: DFrameOval(&big), DSetPixel(x, y); break;
    case 8: DFrameRect(&big); break;
    case 9: DPaintRect(&big); break;
    case 10: {
      const Rect in = inset(big);
      DFrameRect(&big), DFrameRect(&in);
      break;
    }
    case 11: DFrameRect(&big), DSetPixel(x, y); break;
    case 12: {
      const Rect r{static_cast<int16>(y - h), static_cast<int16>(x - h), static_cast<int16>(y + d),
                   static_cast<int16>(x + d)};
      DPaintRect(&r);
      break;
    }
    case 13: DSetPixel(x, y); break;
    case 14: line(x - d, y, x + d, y), line(x, y - d, x, y + d); break;
    case 15: line(x - h, y, x + h, y), line(x, y - h, x, y + h); break;
    case 16: line(x - d, y - d, x + d, y + d), line(x - d, y + d, x + d, y - d); break;
    case 17: line(x - h, y - h, x + h, y + h), line(x - h, y + h, x + h, y - h); break;
    case 18: {
      // The first corner is repeated as the fifth point to close the diamond; the 4 passed below
      // counts its sides.
      const Point p[5] = {{static_cast<int16>(y - d), static_cast<int16>(x)},
                          {static_cast<int16>(y), static_cast<int16>(x + d)},
                          {static_cast<int16>(y + d), static_cast<int16>(x)},
                          {static_cast<int16>(y), static_cast<int16>(x - d)},
                          {static_cast<int16>(y - d), static_cast<int16>(x)}};
      DPolyLine(p, 4);
      break;
    }
    case 19: {
      const Rect r{static_cast<int16>(y - h), static_cast<int16>(x - h), static_cast<int16>(y + h),
                   static_cast<int16>(x + h)};
      DFrameRect(&r);
      break;
    }
    default: CtrlDataFault(__FILE__, __LINE__, "a point style outside 4 to 19");
  }
}

// Paints the line first and the markers over it. With a sample rectangle it draws a made-up zigzag
// there instead of the plot's data. Returns 16 if the sample's buffer cannot be had, otherwise 0.
int32 PlotPaintLine(const PlotData *plot, const Rect *sampleRect) {
  if (!plot || (Transparent(plot->color) && Transparent(plot->pointColor))) return 0;
  UPtr sample = nullptr;
  const int16 *x = nullptr, *y = nullptr;
  int32 n = 0;
  // Taken before the sample branch narrows the clip, and put back at the end only if that branch
  // ran.
  Rect savedClip = gPort.clipRect;
  if (sampleRect) {
    const Rect R = *sampleRect;
    const int32 w = std::max<int32>(plot->width, 0);
    // The divisor equals the horizontal step 2 * (w + 4) used below. A rectangle 60 wide with
    // width 1 gives 60 / 10 + 2 = 8 points, reaching past the right edge, where the clip cuts the
    // line off.
    n = (R.right - R.left) / (2 * w + 8) + 2;
    const Rect a{static_cast<int16>(R.top + 2), static_cast<int16>(R.left + 2), static_cast<int16>(R.bottom - 5),
                 static_cast<int16>(R.right - 4)};
    // One block holds both int16 arrays, x then y, hence 4 bytes a point. A count out of range
    // takes the same exit as a failed allocation, before the clip has been changed.
    sample = n > 0 && n < 0x10000 ? AZNewPtr(4 * n) : nullptr;
    if (!sample) return 16;
    auto *sx = reinterpret_cast<int16 *>(sample), *sy = sx + n;
    for (int32 i = 0; i < n; ++i) {
      sx[i] = static_cast<int16>(a.left + 2 * i * (w + 4));
      // Even points lie at a.bottom - 1; the odd expression reduces to a.top + 1. The zigzag
      // therefore starts at the bottom.
      sy[i] = static_cast<int16>(i % 2 ? a.bottom - 1 - (a.bottom - a.top - 2) : a.bottom - 1);
    }
    x = sx, y = sy;
    DSetPortClip(&a);
  } else if (plot->x && plot->y && *plot->x && *plot->y) {
    // The values start 4 bytes into each handle and take 2 bytes each. The count is held to what
    // the smaller handle has room for: sizes 24 and 20 allow (20 - 4) / 2 = 8 points, whatever cnt
    // says.
    const int32 room = (std::min(DSGetHandleSize(plot->x), DSGetHandleSize(plot->y)) - 4) / 2;
    n = std::clamp(plot->cnt, 0, std::max(room, 0));
    // These point straight into the handles' blocks, so nothing may resize or move those handles
    // while the drawing below runs.
    x = reinterpret_cast<const int16 *>(*plot->x + 4), y = reinterpret_cast<const int16 *>(*plot->y + 4);
  }
  if (plot->interp < 0 || plot->interp > 3) CtrlDataFault(__FILE__, __LINE__, "an interpolation outside 0 to 3");
  // The range is tested again so that a bad interpolation draws no line even when the fault call
  // returns. Interpolation 0 means no line, and markers may still follow.
  if (n >= 2 && plot->interp >= 1 && plot->interp <= 3 && !Transparent(plot->color)) {
    SelectPlotPen(gLinePen, plot->width, plot->lineStyle, plot->color);
    if (plot->interp == 2) StraightLines(x, y, n);
    else Steps(x, y, n, plot->interp == 1);
  }
  if (plot->pointStyle != 0 && !Transparent(plot->pointColor)) {
    // Marker pen width by plot width: 0 stays 0, 1 to 3 give 1, and 4 or more give 2. The marker's
    // size still grows with the full plot width.
    static const int16 kMarkerWidth[6] = {0, 1, 1, 1, 2, 2};
    SelectPlotPen(gMarkerPen, kMarkerWidth[std::clamp<int32>(plot->width, 0, 5)], 0, plot->pointColor);
    // Checked once ahead of the loop, so a bad style is reported once and not for each point.
    if (plot->pointStyle < 4 || plot->pointStyle > 19) {
      CtrlDataFault(__FILE__, __LINE__, "a point style outside 4 to 19");
    } else {
      for (int32 i = 0; i < n; ++i)
        if (!Missing(x[i], y[i])) PlotPaintMarker(plot->pointStyle, plot->width, x[i], y[i]);
    }
  }
  // The buffer can go only now, because x and y point into it throughout the drawing.
  if (sampleRect) DSetPortClip(&savedClip), AZDisposePtr(sample);
  return 0;
}

// ---- Fills and bars ----

namespace {

int32 gFillPen = 0;

int32 PixelOf(OHeap heap, int32 dso, float64 v) {
  int16 p = 0;
  ScaleValuesToPixels(heap, dso, kNumF64, &v, 0, 1, &p, 0);
  return p;
}

// Returns the pixel a fill starts from on the given scale, or 0 if the scale or its data cannot be
// found.
int32 BaselineFromScale(OHeap heap, int32 scale, int32 base) {
  const ScaleRec *r = scale ? ScaleObjRec(heap, scale) : nullptr;
  const ScaleData *d = r ? ScaleDataAt(heap, r->dsOffset) : nullptr;
  if (!d) return 0;
  if (base == kFillBaseZero) {
    const int32 zero = 0;
    int16 p = 0;
    ScaleValuesToPixels(heap, r->dsOffset, kNumI32, &zero, 0, 1, &p, 0);
    return p;
  }
  // The ends are compared by value, so a scale whose dMin is above its dMax gives the same answer.
  // Any base other than zero or larger falls to the smaller end.
  const float64 end = base == kFillBaseLarger ? std::max(d->dMin, d->dMax) : std::min(d->dMin, d->dMax);
  return PixelOf(heap, r->dsOffset, end);
}

struct Points {
  const int16 *x = nullptr, *y = nullptr;
  int32 n = 0;
};
// Applies the same limit as PlotPaintLine: no more points than both handles hold. A count of 0
// stands for no usable data, and the pointers may then be null. They do not own the memory.
Points PointsOf(const PlotData *p) {
  Points out;
  if (!p || !p->x || !p->y || !*p->x || !*p->y) return out;
  const int32 room = (std::min(DSGetHandleSize(p->x), DSGetHandleSize(p->y)) - 4) / 2;
  out.n = std::clamp(p->cnt, 0, std::max(room, 0));
  out.x = reinterpret_cast<const int16 *>(*p->x + 4), out.y = reinterpret_cast<const int16 *>(*p->y + 4);
  return out;
}

// Takes horizontal then vertical and swaps them into Point's order.
Point Pt(int32 h, int32 v) { return Point{static_cast<int16>(v), static_cast<int16>(h)}; }

// Closes the outline by appending its first point to the caller's vector, so the vector must be
// refilled before its next use. Four corners become five points, and 4 is passed as the count.
void Poly(std::vector<Point> &pts) {
  if (pts.size() < 3) return;
  pts.push_back(pts.front());
  DPaintPoly(pts.data(), static_cast<int32>(pts.size()) - 1, 0);
}

void Bar(int32 x, int32 y, int32 base, int32 w, bool vertical) {
  // The added 1 takes in the far pixel, so a point lying on the baseline still gives a bar one
  // pixel long. With w 4 and x 10, left is 9 and the bar covers 9 to 12. For horizontal bars the
  // caller passes the vertical position as x.
  const int32 lo = std::min(y, base), hi = std::max(y, base) + 1, left = x - (w - 1) / 2;
  // w pixels wide, centred on the point.
  const Rect r = vertical ? Rect{static_cast<int16>(lo), static_cast<int16>(left), static_cast<int16>(hi),
                                 static_cast<int16>(left + w)}
                          : Rect{static_cast<int16>(left), static_cast<int16>(lo), static_cast<int16>(left + w),
                                 static_cast<int16>(hi)};
  DPaintRect(&r);
}

}  // namespace

// Mode 1 is one pixel, mode 2 about four fifths of the spacing, anything else the full spacing.
// Spacing 10 gives 8 in mode 2, and the result is never below 1. The sign is dropped because
// points may run backwards.
int32 PlotBarWidth(int32 spacing, int32 mode) {
  spacing = std::abs(spacing);
  if (mode == 1) return 1;
  if (mode == 2) return std::max(std::min(spacing * 4 / 5, spacing - 1), 1);
  return std::max(spacing, 1);
}

// Works out what a fill runs to. Kind 1 carries a pixel and kind 2 a target plot; if out is
// returned untouched, PlotPaintFill sees kind 0 and paints nothing.
PlotBaseline PlotFillBaseline(OHeap heap, int32 graph, int32 plotIndex, const PlotData *plot, const Rect *sample) {
  PlotBaseline out;
  if (!plot || plot->fillStyle == 0) return out;
  if (plot->fillStyle >= kFillToPlot) {
    if (sample) return out;
    UHandle *list = GraphPlotList(heap, graph);
    const int32 k = plot->fillStyle - kFillToPlot;
    // Styles from kFillToPlot up encode the target's index in the plot list. An index past the end
    // of the list leaves no baseline.
    if (list && k < PlotListCount(*list)) out.kind = 2, out.target = PlotListEntry(*list, k);
    return out;
  }
  const int32 base = plot->fillStyle & kFillBaseMask;
  out.kind = 1;
  if (sample) {
    out.pixel = base == kFillBaseZero ? (sample->top + sample->bottom) / 2
                : base == kFillBaseLarger ? sample->top : sample->bottom;
    return out;
  }
  // Horizontal bars grow along x, so their baseline comes from the X scale; other fills use a Y
  // scale.
  const bool horizontal = (plot->fillStyle & kFillKindMask) == kFillHorizontalBars;
  int32 scale = 0;
  if (horizontal) {
    scale = ObjFindPart(heap, graph, kPartXScale, 0);
  } else {
    int32 order = 0;
    if (kx::PartHdr(heap, graph)->flags & static_cast<int32>(kGraphFlagStacked)) {
      int32 areas = 0;
      while (ObjFindPart(heap, graph, 28, areas)) ++areas;
      // On a stacked graph the plot index picks the Y scale, limited to the last of the parts
      // counted above. With 3 such parts, plot 5 uses order 2.
      order = std::min(plotIndex, std::max(areas - 1, 0));
    }
    scale = ObjFindPart(heap, graph, kPartYScale, order);
  }
  out.pixel = BaselineFromScale(heap, scale, base);
  return out;
}

// Paints the area, needles or bars in the point colour. The sample rectangle affects only the
// baseline; the points come from the plot either way.
int32 PlotPaintFill(const PlotData *plot, const Rect *sample, OHeap heap, int32 graph, int32 plotIndex) {
  if (!plot || plot->fillStyle == 0 || Transparent(plot->pointColor)) return 0;
  const PlotBaseline base = PlotFillBaseline(heap, graph, plotIndex, plot, sample);
  if (base.kind == 0) return 0;
  Points p = PointsOf(plot);
  if (p.n == 0) return 0;
  SelectPlotPen(gFillPen, 1, 0, plot->pointColor);
  // If the object's body is too small for a GraphRec, the type is not read and the graph is
  // treated as a waveform.
  const int32 type = kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec)))
                         ? static_cast<int32>(kx::ObjRec<GraphRec>(heap, graph)->graphType)
                         : static_cast<int32>(kGraphWaveform);
  const bool xy = type == kGraphXY;
  const int32 b = base.pixel;
  std::vector<Point> pts;

  if (base.kind == 2) {
    // Towards another plot: along this plot and back along the other, in
    // batches sharing their ends; the longer plot's excess as triangles
    // with the shorter one's last point.
    const Points q = PointsOf(base.target);
    if (q.n == 0) return 0;
    const int32 common = std::min(p.n, q.n);
    for (int32 start = 0; start < common - 1 || (start == 0 && common == 1); start += kPlotFillBatch - 1) {
      const int32 end = std::min(start + kPlotFillBatch, common);
      pts.clear();
      for (int32 i = start; i < end; ++i) pts.push_back(Pt(p.x[i], p.y[i]));
      // The way back runs in reverse so that the two edges join into one outline instead of
      // crossing at the ends.
      for (int32 i = end - 1; i >= start; --i) pts.push_back(Pt(q.x[i], q.y[i]));
      Poly(pts);
      if (end == common) break;
    }
    const Points &longer = p.n > q.n ? p : q, &shorter = p.n > q.n ? q : p;
    // Starting at the last common point joins the triangles to the filled strip. With 5 points
    // against 3, the shorter plot's point 2 is joined to points 2 and 3, then 3 and 4, of the
    // longer.
    for (int32 i = common - 1; i + 1 < longer.n; ++i) {
      pts = {Pt(shorter.x[common - 1], shorter.y[common - 1]), Pt(longer.x[i], longer.y[i]),
             Pt(longer.x[i + 1], longer.y[i + 1])};
      Poly(pts);
    }
    return 0;
  }

  const int32 kind = plot->fillStyle & kFillKindMask;
  if (kind == 0) {
    if (plot->interp == 0) {  // needles
      for (int32 i = 0; i < p.n; ++i)
        if (!Missing(p.x[i], p.y[i])) DMoveTo(p.x[i], p.y[i]), DLineTo(p.x[i], b);
      return 0;
    }
    if (xy) {
      for (int32 i = 0; i + 1 < p.n; ++i) {
        // Each segment of an XY graph is its own polygon. Interpolation 1 puts both top corners at
        // the next point's y, 3 puts both at this point's y, and 2 slopes between them.
        const int32 y0 = plot->interp == 1 ? p.y[i + 1] : p.y[i], y1 = plot->interp == 3 ? p.y[i] : p.y[i + 1];
        pts = {Pt(p.x[i], b), Pt(p.x[i], y0), Pt(p.x[i + 1], y1), Pt(p.x[i + 1], b)};
        Poly(pts);
      }
      return 0;
    }
    for (int32 start = 0; start < p.n; start += kPlotFillBatch - 1) {
      const int32 end = std::min(start + kPlotFillBatch, p.n);
      pts.clear();
      pts.push_back(Pt(p.x[start], b));
      for (int32 i = start; i < end; ++i) {
        // Adds the corner of the step: previous x with this y for vertical first, this x with
        // previous y for horizontal first. The first point of a batch needs none, since the batch
        // before ended on that point.
        if (i > start && plot->interp == 1) pts.push_back(Pt(p.x[i - 1], p.y[i]));
        if (i > start && plot->interp == 3) pts.push_back(Pt(p.x[i], p.y[i - 1]));
        pts.push_back(Pt(p.x[i], p.y[i]));
      }
      pts.push_back(Pt(p.x[end - 1], b));
      Poly(pts);
      // Without this, a batch ending exactly at the last point would be followed by another
      // holding only that point, because start advances by one less than the batch size.
      if (end == p.n) break;
    }
    return 0;
  }

  const bool vertical = kind == kFillVerticalBars;
  const int32 mode = plot->fillStyle & kFillWidthMask;
  // Position along the axis the bars are spaced on, and below it the value they reach. These let
  // one loop serve both directions.
  auto along = [&](int32 i) { return vertical ? p.x[i] : p.y[i]; };
  auto across = [&](int32 i) { return vertical ? p.y[i] : p.x[i]; };
  // XY points may be unevenly spaced, so each bar gets its own width. Mode 1 is one pixel whatever
  // the spacing and takes the common path below.
  if (xy && mode != 1) {
    for (int32 i = 0; i < p.n; ++i) {
      if (Missing(p.x[i], p.y[i])) continue;
      int32 spacing = 0;
      auto gap = [&](int32 j) { return j >= 0 && j < p.n && !Missing(p.x[j], p.y[j]) ? std::abs(along(j) - along(i)) : -1; };
      const int32 before = gap(i - 1), after = gap(i + 1);
      // An end point has one neighbour to measure; the max turns a missing one, given as -1, into
      // 1. Inner points take the smaller gap: at 14 between 10 and 30 the gaps are 4 and 16, so
      // the spacing is 4.
      if (i == 0 || i == p.n - 1) spacing = std::max(i == 0 ? after : before, 1);
      else spacing = before < 0 || after < 0 ? 1 : std::min(before, after);
      Bar(along(i), across(i), b, PlotBarWidth(spacing, mode), vertical);
    }
    return 0;
  }
  // Outside XY graphs, the distance between the first two points sets the width of all the bars.
  int32 w = p.n >= 2 ? PlotBarWidth(along(1) - along(0), mode) : PlotBarWidth(1, mode);
  DBPrintf("plotype = %d, fillStyle = %d", static_cast<int>(type), static_cast<int>(plot->fillStyle));
  // Horizontal bars wider than one pixel are offered only to XY graphs; on
  // any other graph they are drawn one pixel wide.
  if (!vertical) w = 1;
  Rect saved = gPort.clipRect;
  if (GraphTypeIsChart(type)) {
    // A chart's bars start at its first point.
    Rect c = saved;
    // A wide bar is centred on its point and would stick out before the first one. When x
    // decreases, the first point is the rightmost, so the right edge is limited instead, with 1
    // added to keep that point's own pixel.
    if (p.n >= 2 && p.x[1] < p.x[0]) c.right = std::min<int16>(c.right, static_cast<int16>(p.x[0] + 1));
    else c.left = std::max<int16>(c.left, p.x[0]);
    DSetPortClip(&c);
  }
  for (int32 i = 0; i < p.n; ++i) {
    if (Missing(p.x[i], p.y[i])) continue;
    // One-pixel bars are plain lines and rely on the pen of width 1 selected at the start.
    if (w == 1) {
      if (vertical) DMoveTo(p.x[i], p.y[i]), DLineTo(p.x[i], b);
      else DMoveTo(p.x[i], p.y[i]), DLineTo(b, p.y[i]);
    } else {
      Bar(along(i), across(i), b, w, vertical);
    }
  }
  if (GraphTypeIsChart(type)) DSetPortClip(&saved);
  return 0;
}

// ---- Menus ----

void PlotSetStyleFromMenu(PlotData *plot, int32 item, int32 menu) {
  if (!plot) return;
  // A fill to another plot holds an index, not flag bits, so it starts from 0 before any bits are
  // combined.
  int32 fill = plot->fillStyle >= kFillToPlot ? 0 : plot->fillStyle;
  if (menu == kMenuCommonPlotStyles) {
    static const struct {
      int16 interp, point, fill;
    } kItems[] = {{2, 0, 0}, {0, 8, 0}, {2, 8, 0}, {2, 0, 0x10}, {0, 0, 0x19}, {0, 0, 0x1B}};
    // An unknown item leaves the plot unchanged; a valid one resets width and line style along
    // with the three values from the table.
    if (item < 0 || item > 5) return;
    plot->width = 1, plot->lineStyle = 0;
    plot->interp = kItems[item].interp, plot->pointStyle = kItems[item].point, plot->fillStyle = kItems[item].fill;
    return;
  }
  if (menu == kMenuBarPlotStyles) {
    if (item < 0 || item > 6) return;
    fill &= ~(kFillKindMask | kFillWidthMask);
    // Items 1 to 3 are vertical bars with the item as width mode; 4 to 6 are horizontal with the
    // item less 3, so item 5 is horizontal in mode 2. Item 0 leaves the bar bits cleared.
    if (item >= 1) fill |= (item <= 3 ? kFillVerticalBars | item : kFillHorizontalBars | (item - 3));
    // Bars need something to start from, so a style without a base gets zero. A base already
    // chosen is kept.
    if (item >= 1 && !(fill & kFillBaseMask)) fill |= kFillBaseZero;
  } else if (menu == kMenuFillTo) {
    if (item < 0) return;
    if (item >= 4) {
      // Item 4 stores 255, item 5 stores 256 and so on. PlotGetStyleForMenu subtracts the same
      // 251, so the two must change together.
      plot->fillStyle = static_cast<int16>(item + 251);
      return;
    }
    static const int32 kBase[] = {0, kFillBaseZero, kFillBaseSmaller, kFillBaseLarger};
    // Item 0 removes the fill altogether, bars included. Items 1 to 3 replace only the base and
    // keep the bar bits.
    fill = item == 0 ? 0 : (fill & ~kFillBaseMask) | kBase[item];
  } else {
    CtrlDataFault(__FILE__, __LINE__, "a plot style menu it does not know");
    return;
  }
  plot->fillStyle = static_cast<int16>(fill);
}

// The reverse of PlotSetStyleFromMenu for the bar and fill menus: it gives the item that matches a
// fill style, with 0 for none. The order of bases here must agree with kBase there.
int32 PlotGetStyleForMenu(int32 fill, int32 menu) {
  if (menu == kMenuBarPlotStyles) {
    if (fill >= kFillToPlot) return 0;
    const int32 kind = fill & kFillKindMask, mode = fill & kFillWidthMask;
    return kind == kFillVerticalBars ? mode : kind == kFillHorizontalBars ? mode + 3 : 0;
  }
  if (menu == kMenuFillTo) {
    if (fill >= kFillToPlot) return fill - 251;
    const int32 base = fill & kFillBaseMask;
    return base == kFillBaseZero ? 1 : base == kFillBaseLarger ? 3 : base == kFillBaseSmaller ? 2 : 0;
  }
  CtrlDataFault(__FILE__, __LINE__, "a plot style menu it does not know");
  return 0;
}

// Resets every fill that runs to another plot, but only for reason 98; other reasons return 0 with
// nothing changed.
int32 PlotClearFillToPlot(OHeap heap, int32 graph, int32 reason) {
  if (reason != 98) return 0;
  UHandle *list = GraphPlotList(heap, graph);
  if (!list) return 0;
  int32 count = 0, only = -1;
  // The variable only keeps the last match, so it is meaningful just when the count is 1, the one
  // case where it is used.
  for (int32 i = 0; i < PlotListCount(*list); ++i)
    if (PlotListEntry(*list, i)->fillStyle >= kFillToPlot) ++count, only = i;
  if (count == 0) return 0;
  // The backup must come before the styles change, so that it holds the old values. If it fails,
  // its error is returned and no plot has been altered.
  if (MgErr err = count == 1 ? GraphBackUp(heap, graph, kBackupPlotAttrs, only)
                             : GraphBackUp(heap, graph, kBackupAllPlotAttrs, 0))
    return err;
  // The list is fetched again so that the loop does not depend on the handle obtained before the
  // backup call.
  list = GraphPlotList(heap, graph);
  for (int32 i = 0; i < PlotListCount(*list); ++i)
    if (PlotListEntry(*list, i)->fillStyle >= kFillToPlot) PlotListEntry(*list, i)->fillStyle = 0;
  return 0;
}

// The painter of a plot's line and markers.
#include "kxplotpaint.h"

#include <algorithm>
#include <vector>

#include "mgerrors.h"

#include "drawport.h"
#include "kxctrlneighbours.h"
#include "kxscalemap.h"
#include "mgcolor.h"
#include "mgdraw.h"
#include "mgmemory.h"

namespace {

bool Missing(int32 h, int32 v) { return h == kScalePixelNaN || v == kScalePixelNaN; }
bool Transparent(DColor c) { return (static_cast<uInt32>(c) & kDColorTransparent) != 0; }

// A pen of the plot layer, made once and kept while the drawing manager
// keeps it; set to the width, line style and colour, then selected.
void SelectPlotPen(int32 &slot, int32 width, int32 lineStyle, DColor colour) {
  PenState s{};
  s.fore = s.back = colour;
  for (uInt8 &row : s.pattern) row = 0xFF;
  s.width = static_cast<int16>(width);
  s.mode = kPenCopy;
  s.lineStyle = lineStyle;
  PenState have{};
  if (!slot || DGetPenState(slot, kPenAllFields, &have) != mgNoErr) slot = DNewPen(-1, kPenAllFields, &s);
  else DSetPenState(slot, kPenWidth | kPenLineStyle | kPenFore | kPenBack, &s);
  if (slot) DSelectPen(slot, colour, colour);
  else DSelectNormPen(colour, colour);
}
int32 gLinePen = 0, gMarkerPen = 0;

// Straight lines: polylines of at most 200 points sharing their ends; a
// missing point ends the current polyline.
void StraightLines(const int16 *x, const int16 *y, int32 n) {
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
    if (run.size() >= 2) DPolyLine(run.data(), static_cast<int32>(run.size()) - 1);
    run.clear();
  };
  int32 start = 0;
  while (true) {
    const int32 end = n - start > kPlotLineBatch ? start + kPlotLineBatch : n;
    for (int32 i = start; i < end; ++i) {
      if (Missing(x[i], y[i])) flush();
      else run.push_back(Point{y[i], x[i]});
    }
    flush();
    if (end == n) break;
    start = end - 1;
  }
}

// Steps, vertical first (interp 1) or horizontal first (3). At a missing
// point the half of the step that needs only known coordinates is drawn,
// and the next valid point gets the matching half from its side.
void Steps(const int16 *x, const int16 *y, int32 n, bool verticalFirst) {
  int32 i = 0;
  while (i < n && Missing(x[i], y[i])) ++i;
  if (i == n) return;
  DMoveTo(x[i], y[i]);
  int32 ph = x[i], pv = y[i];
  bool afterGap = false;
  int32 gapH = kScalePixelNaN, gapV = kScalePixelNaN;
  for (++i; i < n; ++i) {
    if (Missing(x[i], y[i])) {
      if (!afterGap) {
        // The half step to the missing point that is known.
        if (!verticalFirst && x[i] != kScalePixelNaN) DLineTo(x[i], pv);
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
      DMHLineTo(x[i], y[i], verticalFirst);
    }
    ph = x[i], pv = y[i];
  }
}

}  // namespace

void PlotPaintMarker(int32 style, int32 width, int32 x, int32 y) {
  const int32 d = width <= 1 ? 2 : width, h = d / 2, e = 3 * d / 2;
  const Rect big{static_cast<int16>(y - d), static_cast<int16>(x - d), static_cast<int16>(y + e),
                 static_cast<int16>(x + e)};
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

int32 PlotPaintLine(const PlotData *plot, const Rect *sampleRect) {
  if (!plot || (Transparent(plot->color) && Transparent(plot->pointColor))) return 0;
  UPtr sample = nullptr;
  const int16 *x = nullptr, *y = nullptr;
  int32 n = 0;
  Rect savedClip = gPort.clipRect;
  if (sampleRect) {
    const Rect R = *sampleRect;
    const int32 w = std::max<int32>(plot->width, 0);
    n = (R.right - R.left) / (2 * w + 8) + 2;
    const Rect a{static_cast<int16>(R.top + 2), static_cast<int16>(R.left + 2), static_cast<int16>(R.bottom - 5),
                 static_cast<int16>(R.right - 4)};
    sample = n > 0 && n < 0x10000 ? AZNewPtr(4 * n) : nullptr;
    if (!sample) return 16;
    auto *sx = reinterpret_cast<int16 *>(sample), *sy = sx + n;
    for (int32 i = 0; i < n; ++i) {
      sx[i] = static_cast<int16>(a.left + 2 * i * (w + 4));
      sy[i] = static_cast<int16>(i % 2 ? a.bottom - 1 - (a.bottom - a.top - 2) : a.bottom - 1);
    }
    x = sx, y = sy;
    DSetPortClip(&a);
  } else if (plot->x && plot->y && *plot->x && *plot->y) {
    const int32 room = (std::min(DSGetHandleSize(plot->x), DSGetHandleSize(plot->y)) - 4) / 2;
    n = std::clamp(plot->cnt, 0, std::max(room, 0));
    x = reinterpret_cast<const int16 *>(*plot->x + 4), y = reinterpret_cast<const int16 *>(*plot->y + 4);
  }
  if (plot->interp < 0 || plot->interp > 3) CtrlDataFault(__FILE__, __LINE__, "an interpolation outside 0 to 3");
  if (n >= 2 && plot->interp >= 1 && plot->interp <= 3 && !Transparent(plot->color)) {
    SelectPlotPen(gLinePen, plot->width, plot->lineStyle, plot->color);
    if (plot->interp == 2) StraightLines(x, y, n);
    else Steps(x, y, n, plot->interp == 1);
  }
  if (plot->pointStyle != 0 && !Transparent(plot->pointColor)) {
    static const int16 kMarkerWidth[6] = {0, 1, 1, 1, 2, 2};
    SelectPlotPen(gMarkerPen, kMarkerWidth[std::clamp<int32>(plot->width, 0, 5)], 0, plot->pointColor);
    if (plot->pointStyle < 4 || plot->pointStyle > 19) {
      CtrlDataFault(__FILE__, __LINE__, "a point style outside 4 to 19");
    } else {
      for (int32 i = 0; i < n; ++i)
        if (!Missing(x[i], y[i])) PlotPaintMarker(plot->pointStyle, plot->width, x[i], y[i]);
    }
  }
  if (sampleRect) DSetPortClip(&savedClip), AZDisposePtr(sample);
  return 0;
}

// Cursor drawing, hit testing and dragging.
#include "kxcursordraw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kxclasses.h"
#include "kxcursorpal.h"
#include "kxcursorpoint.h"
#include "kxgraphneighbours.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxpanel.h"
#include "kxplotdata.h"
#include "kxscale.h"
#include "kxscalemap.h"
#include "mgdate.h"
#include "mgdraw.h"
#include "mgerrors.h"
#include "mgnumbers.h"
#include "mgimage.h"
#include "mgrect.h"
#include "drawport.h"
#include "kxtypemgr.h"
#include "wport.h"

namespace {

constexpr int32 kPlotAreaPart = 28;
// Larger than any score a real hit can have (0 to 5 near the centre, 6 to 10 along a full line),
// so one comparison tells a miss.
constexpr int32 kNoHit = 1000;

// Takes its sides in the order top, left, bottom, right and narrows them to int16. Bottom and
// right lie one past the last pixel covered: R(v, h - 5, v + 1, h + 6) is one row of 11 pixels.
Rect R(int32 top, int32 left, int32 bottom, int32 right) {
  return Rect{static_cast<int16>(top), static_cast<int16>(left), static_cast<int16>(bottom),
              static_cast<int16>(right)};
}
// Without an overlap the result is the all-zero rectangle, which Repaint and Invalidate skip, so
// callers need not test whether a part was visible.
Rect Cut(const Rect &r, const Rect &clip) {
  Rect out{};
  if (!DSectRect(&r, &clip, &out)) return Rect{};
  return out;
}

// The plot area's bounds inset by 1 (false without a plot area).
bool ClipOf(OHeap heap, int32 graph, Rect *clip) {
  const int32 area = ObjFindPart(heap, graph, kPlotAreaPart, 0);
  if (!area) return false;
  *clip = kx::PartHdr(heap, area)->bounds;
  DInsetRect(clip, 1, 1);
  return true;
}

// The plot image is the background of the layer above it only when the
// plot area is opaque.
ImageID PlotImage(OHeap heap, int32 graph) {
  // A result of 0 makes EraseCursor and MoveCursorMarks invalidate the window instead of copying
  // from the image.
  const int32 area = ObjFindPart(heap, graph, kPlotAreaPart, 0);
  if (!area) return 0;
  if (kx::PartHdr(heap, area)->flags & 0x4) return 0;
  if (kx::ObjBodyFits(heap, area, kCosmBgColor + 4) &&
      static_cast<uInt32>(kx::OHeapWord(heap, area + kCosmBgColor)) == kCursorTransparent)
    return 0;
  return static_cast<ImageID>(kx::ObjRec<GraphRec>(heap, graph)->pMap);
}

// Returns a copy, so it stays usable while the record in the heap is changed. An index out of
// range, or a graph without cursors, gives a zeroed record.
GraphCursorRec CursorAt(OHeap heap, int32 graph, int32 i) {
  GraphCursorRec c{};
  int32 n = 0;
  const GraphCursorRec *list = GraphCursorsOf(heap, graph, &n);
  if (list && i >= 0 && i < n) std::memcpy(&c, list + i, sizeof c);
  return c;
}
// Points straight into the list in the heap. The dragging and moving code fetches it again after
// GraphBackUp, CursorSetFromPixel and CursorUpdateLoc rather than keep the old address; do the
// same after any new call that may touch the heap. An index out of range gives null.
GraphCursorRec *CursorPtr(OHeap heap, int32 graph, int32 i) {
  int32 n = 0;
  GraphCursorRec *list = GraphCursorsOf(heap, graph, &n);
  return list && i >= 0 && i < n ? list + i : nullptr;
}

bool HasGlyph(const GraphCursorRec &c) { return c.glyph >= 4 && c.glyph <= 19; }
// A cursor with none of the low five flag bits and no drawable glyph is passed over by
// DrawGraphCursors and cannot be hit near its centre.
bool HasMarks(const GraphCursorRec &c) { return (c.flags & 0x1F) != 0 || HasGlyph(c); }

// txV and txH are the centre of the label. The far sides are computed from the near ones, so an
// odd size keeps its full extent: height 13 at txV 100 gives top 94 and bottom 107.
Rect LabelRect(const GraphCursorRec &c) {
  const int32 top = c.txV - c.txHeight / 2, left = c.txH - c.txWidth / 2;
  return R(top, left, top + c.txHeight, left + c.txWidth);
}

void Repaint(OHeap heap, ImageID image, const Rect &r) {
  (void)heap;
  if (DEmptyRect(&r)) return;
  IDraw(image, &r, &r, 0, 0xFFFFFF, 0, 0xFFFFFF);
}
void Invalidate(OHeap heap, const Rect &r) {
  if (DEmptyRect(&r)) return;
  if (Wind w = kx::panel::PanelWindow(heap)) WInvalRect(w, &r);
}

}  // namespace

// Draws with whatever pen is current, so the caller selects the colour first. The larger box
// covers 5 by 5 pixels around the centre (h 10 gives columns 8 to 12), the inner one 3 by 3;
// CursorAreasOf relies on nothing falling outside the larger one.
void DrawCursorGlyph(int32 h, int32 v, int32 glyph) {
  const Rect big = R(v - 2, h - 2, v + 3, h + 3), in = R(v - 1, h - 1, v + 2, h + 2);
  auto line = [](int32 h0, int32 v0, int32 h1, int32 v1) { DMoveTo(h0, v0), DLineTo(h1, v1); };
  switch (glyph) {
    case 4: DFrameOval(&big); break;
    case 5: DPaintOval(&big); break;
    case 6: DFrameOval(&big), DFrameOval(&in); break;
    case 7: DFrameOval(&big), DSetPixel(h, v); break;
    case 8: DFrameRect(&big); break;
    case 9: DPaintRect(&big); break;
    case 10: DFrameRect(&big), DFrameRect(&in); break;
    case 11: DFrameRect(&big), DSetPixel(h, v); break;
    case 12: DPaintRect(&in); break;
    case 13: DSetPixel(h, v); break;
    case 14: line(h - 2, v, h + 2, v), line(h, v - 2, h, v + 2); break;
    case 15: line(h - 1, v, h + 1, v), line(h, v - 1, h, v + 1); break;
    case 16: line(h - 2, v - 2, h + 2, v + 2), line(h - 2, v + 2, h + 2, v - 2); break;
    case 17: line(h - 1, v - 1, h + 1, v + 1), line(h - 1, v + 1, h + 1, v - 1); break;
    case 18: {
      // Points list v before h. The corners run top, right, bottom, left, and the top is repeated
      // to close the diamond.
      const Point p[5] = {{static_cast<int16>(v - 2), static_cast<int16>(h)},
                          {static_cast<int16>(v), static_cast<int16>(h + 2)},
                          {static_cast<int16>(v + 2), static_cast<int16>(h)},
                          {static_cast<int16>(v), static_cast<int16>(h - 2)},
                          {static_cast<int16>(v - 2), static_cast<int16>(h)}};
      DPolyLine(p, 5);
      break;
    }
    case 19: DFrameRect(&in); break;
    default: break;  // 0 to 3 draw nothing
  }
}

// The face is filled first, so a transparent cursor or a face too small for an inset still gets
// its background. The marks are then clipped to the inset and the port's own clip.
void DrawCursorMiniature(const GraphCursorRec &c, const Rect &face, DColor background) {
  DSelectNormPen(background, background);
  DPaintRect(&face);
  Rect inner = face;
  DInsetRect(&inner, 1, 1);
  if (c.color == kCursorTransparent || inner.right <= inner.left || inner.bottom <= inner.top) return;
  const Rect saved = gPort.clipRect;
  Rect cut{};
  // This exit comes before the port's clip is changed; past it, the saved clip has to be put back.
  if (!DSectRect(&inner, &saved, &cut)) return;
  DSetPortClip(&cut);
  const int32 h = (inner.left + inner.right) / 2, v = (inner.top + inner.bottom) / 2;
  DSelectNormPen(c.color, c.color);
  // Ticks of 2 pixels or lines to the edges, 5 pixels clear at the centre.
  const uInt32 hm = (c.flags & kCursorHMask) >> 2, vm = c.flags & kCursorVMask;
  // Style 2 runs to the edge, any other nonzero style is a short tick. The right edge is
  // exclusive, hence the - 1.
  if (hm) {
    DMoveTo(h - 3, v), DLineTo(hm == 2 ? inner.left : h - 4, v);
    DMoveTo(h + 3, v), DLineTo(hm == 2 ? inner.right - 1 : h + 4, v);
  }
  if (vm) {
    DMoveTo(h, v - 3), DLineTo(h, vm == 2 ? inner.top : v - 4);
    DMoveTo(h, v + 3), DLineTo(h, vm == 2 ? inner.bottom - 1 : v + 4);
  }
  if (HasGlyph(c)) DrawCursorGlyph(h, v, static_cast<int32>(c.glyph));
  DSetPortClip(&saved);
}

// Only adds marks and erases nothing, so callers that move a cursor first restore the pixels under
// its old place. The low two bits of mode choose the layer; 0 or the image layer alone draws
// nothing.
void DrawGraphCursors(OHeap heap, int32 graph, int32 mode) {
  int32 n = 0;
  if (!GraphCursorsOf(heap, graph, &n) || n == 0) return;
  // Both layers are drawn on the screen, the image layer included.
  if ((mode & 3) == kCursorLayerImage || (mode & 3) == 0) return;
  Rect clip;
  if (!ClipOf(heap, graph, &clip)) return;
  const Rect saved = gPort.clipRect;
  Rect cut{};
  if (!DSectRect(&clip, &saved, &cut)) return;
  DSetPortClip(&cut);
  // Pass 0 draws the cursors with kCursorNoDrag, pass 1 the others, so those that can be dragged
  // end on top. Within a pass the list runs backwards and the lowest index lands uppermost: of
  // three cursors with only number 1 fixed, the order is 1, 2, 0.
  for (int32 pass = 0; pass < 2; ++pass) {
    for (int32 i = n - 1; i >= 0; --i) {
      const GraphCursorRec c = CursorAt(heap, graph, i);
      if (((c.flags & kCursorNoDrag) != 0) != (pass == 0)) continue;
      // A cursor without marks is skipped whole, its label frame included.
      if (c.color == kCursorTransparent || !HasMarks(c)) continue;
      const int32 v = c.locV, h = c.locH;
      DSelectNormPen(c.color, c.color);
      const uInt32 hm = (c.flags & kCursorHMask) >> 2, vm = c.flags & kCursorVMask;
      // The 5 columns from h - 2 to h + 2 stay clear for the glyph. A tick covers 3 pixels on each
      // side, reaching h - 5 and h + 5.
      if (hm) {
        const int32 leftEnd = hm == 2 ? clip.left : h - 5, rightEnd = hm == 2 ? clip.right - 1 : h + 5;
        DMoveTo(h - 3, v), DLineTo(leftEnd, v);
        DMoveTo(h + 3, v), DLineTo(rightEnd, v);
      }
      if (vm) {
        const int32 topEnd = vm == 2 ? clip.top : v - 5, bottomEnd = vm == 2 ? clip.bottom - 1 : v + 5;
        DMoveTo(h, v - 3), DLineTo(h, topEnd);
        DMoveTo(h, v + 3), DLineTo(h, bottomEnd);
      }
      if (HasGlyph(c)) DrawCursorGlyph(h, v, static_cast<int32>(c.glyph));
      // Only a frame is drawn, and only while the label is being dragged.
      if ((c.flags & kCursorShowName) && (c.flags & kCursorLabelDrag)) {
        const Rect label = LabelRect(c);
        DFrameRect(&label);
      }
    }
  }
  DSetPortClip(&saved);
}

// These rectangles must cover everything DrawGraphCursors paints for the cursor; a mark made
// longer there needs a larger rectangle here, or remains are left behind when it moves. Parts the
// cursor lacks, or that are clipped away, stay empty.
CursorAreas CursorAreasOf(const GraphCursorRec &c, const Rect &clip) {
  CursorAreas a{};
  const int32 v = c.locV, h = c.locH;
  if (HasGlyph(c)) a.glyph = Cut(R(v - 2, h - 2, v + 3, h + 3), clip);
  const uInt32 hm = (c.flags & kCursorHMask) >> 2, vm = c.flags & kCursorVMask;
  if (hm) a.hMark = Cut(hm == 2 ? R(v, clip.left, v + 1, clip.right) : R(v, h - 5, v + 1, h + 6), clip);
  if (vm) a.vMark = Cut(vm == 2 ? R(clip.top, h, clip.bottom, h + 1) : R(v - 5, h, v + 6, h + 1), clip);
  if (c.flags & kCursorShowName) a.label = Cut(LabelRect(c), clip);
  return a;
}

// Works from the record passed in, not the one in the list, so the caller must hand over the
// position still on the screen. With a redraw of 0 the place is only cleared; otherwise redraw is
// used as the layer mode and all cursors are drawn again, since the repaint may have cut through
// others.
void EraseCursor(OHeap heap, int32 graph, const GraphCursorRec &c, int32 redraw) {
  Rect clip;
  if (!ClipOf(heap, graph, &clip)) return;
  const CursorAreas a = CursorAreasOf(c, clip);
  const ImageID image = PlotImage(heap, graph);
  for (const Rect &r : {a.glyph, a.hMark, a.vMark, a.label}) image ? Repaint(heap, image, r) : Invalidate(heap, r);
  if (redraw) DrawGraphCursors(heap, graph, redraw | ((c.flags & kCursorNoDrag) ? kCursorRepaintPlots : 0));
}

// Call it after the record holds its new position: dh and dv are the step already taken, and the
// old place is found by subtracting them (locH 120 with dh 20 was at 100). The label is taken to
// have moved by the same step. Returns 1 when the old marks were painted over from the plot image,
// which leaves the drawing to the caller if redraw is 0; returns 0 when areas were invalidated or
// nothing was done.
int32 MoveCursorMarks(OHeap heap, int32 graph, int32 cursor, int32 dh, int32 dv, Bool32 redraw) {
  if (dh == 0 && dv == 0) return 0;
  Rect clip;
  if (!ClipOf(heap, graph, &clip)) return 0;
  const GraphCursorRec now = CursorAt(heap, graph, cursor);
  GraphCursorRec old = now;
  old.locH = static_cast<int16>(now.locH - dh), old.locV = static_cast<int16>(now.locV - dv);
  old.txH = static_cast<int16>(now.txH - dh), old.txV = static_cast<int16>(now.txV - dv);
  CursorAreas was = CursorAreasOf(old, clip), is = CursorAreasOf(now, clip);
  // A full line that kept its row (column) is left, but for the gap
  // around the new centre.
  const bool hKept = ((now.flags & kCursorHMask) >> 2) == 2 && dv == 0;
  const bool vKept = (now.flags & kCursorVMask) == 2 && dh == 0;
  // The old line ran through the spot where the new centre must be clear. For a move from column
  // 100 to 120 in the same row, columns 118 to 122 are restored from the image, while the former
  // gap at 98 to 102 is filled when the line is drawn again.
  const Rect hGap = Cut(R(now.locV, now.locH - 2, now.locV + 1, now.locH + 3), clip);
  const Rect vGap = Cut(R(now.locV - 2, now.locH, now.locV + 3, now.locH + 1), clip);
  const ImageID image = PlotImage(heap, graph);
  if (image) {
    for (const Rect &r : {was.glyph, hKept ? hGap : was.hMark, vKept ? vGap : was.vMark, was.label})
      Repaint(heap, image, r);
    if (redraw) DrawGraphCursors(heap, graph, kCursorLayerBoth);
    return 1;
  }
  // Here nothing is drawn directly, so a kept line needs both gaps invalidated: the old one to be
  // filled and the new one to be cleared.
  const Rect oldHGap = Cut(R(old.locV, old.locH - 2, old.locV + 1, old.locH + 3), clip);
  const Rect oldVGap = Cut(R(old.locV - 2, old.locH, old.locV + 3, old.locH + 1), clip);
  for (const Rect &r : {was.glyph, hKept ? oldHGap : was.hMark, vKept ? oldVGap : was.vMark, was.label,
                        is.glyph, hKept ? hGap : is.hMark, vKept ? vGap : is.vMark, is.label})
    Invalidate(heap, r);
  return 0;
}

int32 CursorHitDistance(const GraphCursorRec &c, Point pt) {
  if (c.flags & (kCursorNoDrag | kCursorNoMouse)) return kNoHit;
  const int32 dh = std::abs(c.locH - pt.h), dv = std::abs(c.locV - pt.v);
  if (HasMarks(c) && dh <= 5 && dv <= 5) return std::max(dh, dv);
  if (dh < 5 && (c.flags & kCursorVMask) == 2) return dh + 6;
  if (dv < 5 && ((c.flags & kCursorHMask) >> 2) == 2) return dv + 6;
  return kNoHit;
}

// With labelFlag the first cursor whose shown label contains the point is returned. Otherwise the
// lowest score wins, and the hold flags in the list are rewritten as a side effect, which a
// following drag depends on. Returns -1 without a hit and then leaves *flags alone.
int32 GraphCursorHitTest(OHeap heap, int32 graph, Point pt, Bool32 labelFlag, uInt32 *flags) {
  int32 n = 0;
  GraphCursorRec *list = GraphCursorsOf(heap, graph, &n);
  if (!list) return -1;
  if (labelFlag) {
    for (int32 i = 0; i < n; ++i) {
      GraphCursorRec c;
      std::memcpy(&c, list + i, sizeof c);
      const Rect r = LabelRect(c);
      if ((c.flags & kCursorShowName) && pt.v >= r.top && pt.v < r.bottom && pt.h >= r.left && pt.h < r.right) {
        if (flags) *flags = c.flags;
        return i;
      }
    }
    return -1;
  }
  const int32 type = kx::ObjRec<GraphRec>(heap, graph)->graphType;
  const bool waveform = type == kGraphWaveform || type == kGraphWaveformColumns;
  // For these two layouts the column rule below applies even without kCursorLockPlot. If the type
  // descriptor can't be found, the flag alone decides.
  bool singlePlot = false;
  if (waveform) {
    const int32 id = kx::ObjRec<DataDisplayObjectRec>(heap, graph)->typeDesc;
    ConstTDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
    const int32 layout = td ? GraphClassifyDataType(heap, graph, &td) : kLayoutNone;
    singlePlot = layout == kLayoutWaveform || layout == kLayoutWaveformX0;
  }
  int32 best = -1, bestScore = kNoHit;
  for (int32 i = 0; i < n; ++i) {
    GraphCursorRec *p = list + i;
    // Cleared for each cursor, hit or not, so that an axis held by an earlier hit does not carry
    // over.
    p->flags &= ~(kCursorHoldH | kCursorHoldV);
    GraphCursorRec c;
    std::memcpy(&c, p, sizeof c);
    const int32 score = CursorHitDistance(c, pt);
    // On equal scores the earlier cursor is kept, which is also the one drawn on top within its
    // pass.
    if (score >= kNoHit || score >= bestScore) continue;
    // On a waveform graph a cursor that stays on its plot is taken only
    // near its own column.
    if (waveform && (c.flags & kCursorSnap) && ((c.flags & kCursorLockPlot) || singlePlot) &&
        std::abs(c.locH - pt.h) > 4)
      continue;
    best = i, bestScore = score;
  }
  if (best < 0) return -1;
  // A score above 5 means a line was hit away from the centre, and the drag is then limited to
  // moving that line sideways. Grabbed 3 columns from a vertical line, the cursor gets
  // kCursorHoldV: its row is fixed and only the column follows the mouse.
  if (bestScore > 5) list[best].flags |= std::abs(list[best].locH - pt.h) < 5 ? kCursorHoldV : kCursorHoldH;
  if (flags) *flags = list[best].flags;
  return best;
}

// ---- Dragging ----

namespace {

// State of the one drag in progress. Phase 1 of GraphCursorTrack fills it, the move phases use it,
// and the end phases reset it. The offset is the centre of the cursor or label minus the mouse
// position at the press.
struct DragState {
  int32 graph = 0;
  Point offset{};
  AutoScrollState scroll;
};
DragState gDrag;

// The offset of the mouse within the plot area's overshoot.
int32 Overshoot(int32 p, int32 lo, int32 hi) {
  if (p < lo) return p - lo;
  // The last pixel inside is hi - 1: with lo 10 and hi 110, p 109 gives 0, p 112 gives 3 and p 5
  // gives -5.
  if (p >= hi) return p - (hi - 1);
  return 0;
}

}  // namespace

// Shifts the scale ranges by as many pixels as the mouse is outside the area, or away from its
// middle with centre. It must be called repeatedly with the same state: the first call outside
// only starts the clock, and later calls scroll once per interval. Coming back inside disarms it.
MgErr GraphAutoScroll(OHeap heap, int32 graph, const Rect &area, Point pt, Point *applied, Bool32 redraw,
                      AutoScrollState *state, Bool32 centre) {
  int32 dh, dv;
  if (centre) {
    dh = pt.h - (area.left + area.right) / 2, dv = pt.v - (area.top + area.bottom) / 2;
  } else {
    dh = Overshoot(pt.h, area.left, area.right), dv = Overshoot(pt.v, area.top, area.bottom);
  }
  // Cleared first, so that the early returns and a failure report no scroll.
  if (applied) *applied = Point{0, 0};
  if (dh == 0 && dv == 0) {
    state->armed = 0;
    return mgNoErr;
  }
  const uInt32 now = MilliSecs();
  if (!state->armed) {
    state->armed = 1, state->next = now + 3 * kCursorTrackInterval;
    return mgNoErr;
  }
  // The signed difference stays right when the millisecond counter wraps: now 5 against next
  // 0xFFFFFFF0 gives 21, which is due.
  if (static_cast<int32>(now - state->next) < 0) return mgNoErr;
  state->next = now + kCursorTrackInterval;
  for (int32 id : {kPartXScale, kPartYScale}) {
    const int32 d = id == kPartXScale ? dh : dv;
    if (!d) continue;
    const int32 s = ObjFindPart(heap, graph, id, 0);
    const ScaleRec *rec = s ? ScaleObjRec(heap, s) : nullptr;
    const ScaleData *data = rec && rec->dsOffset ? ScaleDataAt(heap, rec->dsOffset) : nullptr;
    if (!data) continue;
    // Both pixel ends of the scale move by the same amount and are converted back to values, so
    // the shift follows the scale's own mapping. With ends at 0 and 200 and d 5, the new range is
    // what pixels 5 and 205 stood for.
    const int16 px[2] = {static_cast<int16>(data->rMin + d), static_cast<int16>(data->rMax + d)};
    float64 v[2] = {0, 0};
    ScalePixelsToValues(heap, rec->dsOffset, kNumF64, px, 1, 2, v, 8);
    Bool32 changed = 0;
    // Values may fall as pixels rise, so the ends are sorted first. X is handled before Y, and a
    // failure on Y leaves X already scrolled.
    if (MgErr err = ScaleSetRange(heap, s, std::min(v[0], v[1]), std::max(v[0], v[1]), 1, 1, &changed)) return err;
  }
  if (applied) *applied = Point{static_cast<int16>(dv), static_cast<int16>(dh)};
  if (redraw) {
    GraphCursorsFollowMove(heap, graph);
    const int32 area28 = ObjFindPart(heap, graph, kPlotAreaPart, 0);
    if (area28) Invalidate(heap, kx::PartHdr(heap, area28)->bounds);
  }
  return mgNoErr;
}

// Bit 0 of the reply is set while a drag goes on and cleared when it ends or the cursor index is
// not valid; the other bits pass through. Messages and hit kinds that don't concern cursors return
// the reply unchanged, and a failure returns kPlotMemFull in its place.
int32 GraphCursorTrack(OHeap heap, int32 graph, int32 message, const CursorTrackRec &t, int32 reply) {
  if (message != kCursorTrackMessage || (t.hitKind != kCursorHitCursor && t.hitKind != kCursorHitLabel)) return reply;
  int32 n = 0;
  if (!GraphCursorsOf(heap, graph, &n) || t.cursor < 0 || t.cursor >= n) return reply & ~1;
  const int32 i = t.cursor;
  const bool label = t.hitKind == kCursorHitLabel;
  switch (t.phase) {
    case 1: {
      gDrag = DragState{};
      gDrag.graph = graph;
      GraphCursorRec *c = CursorPtr(heap, graph, i);
      if (label) {
        gDrag.offset = Point{static_cast<int16>(c->txV - t.mouse.v), static_cast<int16>(c->txH - t.mouse.h)};
        // The flag makes DrawGraphCursors show the label's frame until an end phase clears it.
        c->flags |= kCursorLabelDrag;
        DrawGraphCursors(heap, graph, kCursorLayerBoth);
      } else {
        gDrag.offset = Point{static_cast<int16>(c->locV - t.mouse.v), static_cast<int16>(c->locH - t.mouse.h)};
        // Pressing a cursor makes it the only active one. Records already in the wanted state are
        // skipped, so no backup is made for them.
        for (int32 k = 0; k < n; ++k) {
          GraphCursorRec *o = CursorPtr(heap, graph, k);
          const uInt8 want = k == i ? 1 : 0;
          if (o->active == want) continue;
          if (GraphBackUp(heap, graph, kBackupCursor, k)) return kPlotMemFull;
          o = CursorPtr(heap, graph, k);
          o->active = want;
        }
      }
      return reply | 1;
    }
    case 3:
    case 4: {
      GraphCursorRec *c = CursorPtr(heap, graph, i);
      // Keeps the grabbed spot under the mouse: with the centre at 100 and the press at 103 the
      // offset is -3, and a mouse at 120 puts the centre at 117.
      Point to{static_cast<int16>(t.mouse.v + gDrag.offset.v), static_cast<int16>(t.mouse.h + gDrag.offset.h)};
      if (label) {
        if (to.v == c->txV && to.h == c->txH) return reply | 1;
        const GraphCursorRec before = CursorAt(heap, graph, i);
        // The frame is erased from the old position before the record changes; afterwards that
        // position would be lost. No redraw is asked for, as the new frame is drawn below.
        EraseCursor(heap, graph, before, 0);
        if (GraphBackUp(heap, graph, kBackupCursor, i)) return kPlotMemFull;
        c = CursorPtr(heap, graph, i);
        c->txV = to.v, c->txH = to.h;
        DrawGraphCursors(heap, graph, kCursorLayerBoth);
        return reply | 1;
      }
      if (c->flags & kCursorHoldH) to.h = c->locH;
      if (c->flags & kCursorHoldV) to.v = c->locV;
      const bool moved = to.v != c->locV || to.h != c->locH;
      if (moved) {
        // Remembered before the calls that may change the record, because the marks are later
        // moved by the difference.
        const int16 oldH = c->locH, oldV = c->locV;
        Bool32 snapped = 0, changed = 0;
        if (MgErr err = CursorSetFromPixel(heap, graph, c, &snapped, &to, i, &changed)) return err ? kPlotMemFull : 0;
        c = CursorPtr(heap, graph, i);
        int32 mask = changed ? 3 : 0;
        if (!snapped) {
          float64 x = c->x, y = c->y;
          // A held axis gets a null pointer, so its value stays exactly as it was instead of being
          // rounded to a pixel.
          CursorPixelToValues(heap, graph, to, (c->flags & kCursorHoldH) ? nullptr : &x,
                              (c->flags & kCursorHoldV) ? nullptr : &y);
          // Written as a negated equality so that a NaN also counts as a change.
          if (!(x == c->x) || !(y == c->y)) {
            if (GraphBackUp(heap, graph, kBackupCursor, i)) return kPlotMemFull;
            c = CursorPtr(heap, graph, i);
            mask |= (!(x == c->x) ? 1 : 0) | (!(y == c->y) ? 2 : 0);
            c->x = x, c->y = y;
          }
        }
        if (mask & 3) {
          if (CursorUpdateLoc(heap, graph, c, i)) return kPlotMemFull;
          c = CursorPtr(heap, graph, i);
          // The step is taken from the recomputed location, not from the mouse, since a snapped
          // cursor can jump further or less far than the mouse did.
          MoveCursorMarks(heap, graph, i, c->locH - oldH, c->locV - oldV, 1);
        }
      }
      // In phase 4 an armed scroll goes on even when the cursor has not moved, so holding the
      // mouse still outside the plot keeps scrolling. The raw mouse position is used, not the one
      // limited by the hold flags.
      if (moved || (t.phase == 4 && gDrag.scroll.armed)) {
        Rect area;
        if (ClipOf(heap, graph, &area)) {
          Point applied{};
          if (GraphAutoScroll(heap, graph, area, t.mouse, &applied, 1, &gDrag.scroll, 0)) return kPlotMemFull;
        }
      }
      return reply | 1;
    }
    case 2:
    case 5: {
      GraphCursorRec *c = CursorPtr(heap, graph, i);
      // Read before the flags are cleared. The erase that follows redraws the cursors with the
      // flag already off, so the frame is not drawn again.
      const bool wasLabel = c->flags & kCursorLabelDrag;
      c->flags &= ~(kCursorLabelDrag | kCursorHoldH | kCursorHoldV);
      if (wasLabel) {
        const GraphCursorRec now = CursorAt(heap, graph, i);
        EraseCursor(heap, graph, now, kCursorLayerBoth);
      }
      gDrag = DragState{};
      return reply & ~1;
    }
    default: return reply;
  }
}

// ---- The mover ----

MgErr MoveActiveCursors(OHeap heap, int32 graph, Point step) {
  int32 dv = step.v, dh = step.h;
  if (dv == 0 && dh == 0) return mgNoErr;
  int32 n = 0;
  if (!GraphCursorsOf(heap, graph, &n)) return mgNoErr;
  ConstTDPtr td = nullptr;
  const void *data = GraphCursorValue(heap, graph, &td);
  const int32 type = kx::ObjRec<GraphRec>(heap, graph)->graphType;
  const bool intensity = type == kGraphIntensity || type == kGraphIntensityTransposed;
  bool fromImage = false;
  int32 shown = 0;
  for (int32 i = 0; i < n; ++i) {
    if (!CursorAt(heap, graph, i).active) continue;
    if (GraphBackUp(heap, graph, kBackupCursor, i)) return kPlotMemFull;
    GraphCursorRec *c = CursorPtr(heap, graph, i);
    const int16 oldH = c->locH, oldV = c->locV;
    if (c->flags & kCursorSnap) {
      // A downward step lowers the plot number: plot 2 with dv 1 becomes 1. The 64-bit type keeps
      // the sum from overflowing before the range is checked.
      int64 plot = static_cast<int64>(static_cast<int32>(c->plot)) - dv;
      int64 index = static_cast<int64>(static_cast<int32>(c->index)) + dh;
      // A step below the first plot or point is held, for the cursors
      // after this one too.
      if (plot < 0) plot = 0, dv = 0;
      if (index < 0) index = 0, dh = 0;
      float64 x = 0, y = 0, z = 0;
      // The new plot and index are stored only once the point is found, so a step past the last
      // point leaves the cursor where it was.
      if (!td || CursorPointValue(heap, graph, td, data, static_cast<int32>(plot), static_cast<int32>(index), &x, &y,
                                  &z) != kCursorPointFound)
        continue;
      c = CursorPtr(heap, graph, i);
      c->plot = static_cast<uInt32>(plot), c->index = static_cast<uInt32>(index);
      if (!(x == c->x) || !(y == c->y) || (intensity && !(z == c->z))) {
        shown |= (x == c->x ? 0 : kRowShowX) | (y == c->y ? 0 : kRowShowY) | (z == c->z ? 0 : kRowShowZ);
        c->x = x, c->y = y, c->z = z;
        if (CursorUpdateLoc(heap, graph, c, -1)) return kPlotMemFull;
      }
    } else {
      // The pixel position leads here and the values are read from it, the reverse of the snapping
      // branch. Only an axis that stepped gets a new value, so the other keeps its full precision.
      c->locV = static_cast<int16>(c->locV + dv), c->locH = static_cast<int16>(c->locH + dh);
      c->txV = static_cast<int16>(c->txV + dv), c->txH = static_cast<int16>(c->txH + dh);
      float64 x = c->x, y = c->y;
      CursorPixelToValues(heap, graph, Point{c->locV, c->locH}, dh ? &x : nullptr, dv ? &y : nullptr);
      c->x = x, c->y = y;
      shown |= (dh ? kRowShowX : 0) | (dv ? kRowShowY : 0) | (intensity ? kRowShowZ : 0);
      if (intensity) CursorSetFromPixel(heap, graph, c, nullptr, nullptr, -2, nullptr);
    }
    c = CursorPtr(heap, graph, i);
    // Marks are moved with redraw off, because restoring the old place of one cursor may cut into
    // another; a single draw of all of them after the loop repairs that.
    if ((c->flags & 0x1F) || HasGlyph(*c))
      fromImage |= MoveCursorMarks(heap, graph, i, c->locH - oldH, c->locV - oldV, 0) != 0;
  }
  if (fromImage) DrawGraphCursors(heap, graph, kCursorLayerBoth);
  if (shown) CursorPaletteUpdateRows(heap, graph, shown);
  return mgNoErr;
}

// The mouse on a text-edit record: a click places the caret, extends the
// selection, selects a word or everything, or tracks one of the record's
// scroll bars; a drag extends the selection to the mouse, by words after a
// double click, and scrolls the record while the mouse is outside the view.
// The highlight is drawn by inverting, so a changed selection inverts only
// the difference between the old and the new highlight. While something is
// dragged over a record an insertion caret shows where it would drop.
#include <algorithm>
#include <vector>

#include "mgrect.h"
#include "points.h"
#include "sbar.h"
#include "teimpl.h"
#include "textpaint.h"
#include "winput.h"

namespace kx {
namespace {

constexpr int32 kTrackWaitMs = 100;
constexpr TEColor kTransparent = 0x1000000;

// The word a double click selected: a drag keeps it whole.
struct AnchorWord {
  TRec te = nullptr;
  int32 start = 0, end = 0;
};
AnchorWord gAnchorWord;

// The insertion caret of a drag.
struct DropCaretState {
  TRec te = nullptr;
  Wind window = nullptr;
  int32 offset = 0;
  bool drawn = false;
  std::vector<Rect> rects;  // what was inverted, to be inverted back
};
DropCaretState gDrop;

bool ValidRec(TRec te) {
  if (te && *te) return true;
  DBAssert(__FILE__, __LINE__, "a text record is given");
  return false;
}

bool In(const Rect &r, Point p) { return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom; }

bool MovingStart(TRec te) { return Layout(te) && Layout(te)->movingEnd == 1; }
void SetMovingStart(TRec te, bool start) {
  if (Layout(te)) Layout(te)->movingEnd = start ? 1 : 0;
}
void SetBit(TRec te, uInt32 bit, bool on) {
  if (on)
    R(te)->state |= bit;
  else
    R(te)->state &= ~bit;
}

int16 Pin16(int64 v) { return static_cast<int16>(std::clamp<int64>(v, -32768, 32767)); }

// The offset at a point pinned into the view: above the view counts as the
// document's left edge, below it as its right edge, so that a drag past the
// view reaches line starts and ends.
int32 OffsetInView(TRec te, Point pt, bool *affinity) {
  const Rect v = R(te)->view;
  const Rect32 d = R(te)->doc;
  Point q = pt;
  if (pt.v < v.top) {
    q = Point{v.top, Pin16(d.left)};
  } else if (pt.v >= v.bottom) {
    q = Point{static_cast<int16>(v.bottom - 1), Pin16(d.right)};
  } else {
    q.h = static_cast<int16>(std::clamp<int32>(pt.h, v.left, std::max<int32>(v.left, v.right - 1)));
  }
  return OffsetAt(te, q, affinity);
}

// XOR of two sets of rectangles, each made of non-overlapping pieces: the
// pixels covered an odd number of times, in horizontal bands.
std::vector<Rect> Difference(const std::vector<Rect> &a, const std::vector<Rect> &b) {
  std::vector<int32> ys;
  for (const auto *set : {&a, &b})
    for (const Rect &r : *set) {
      ys.push_back(r.top);
      ys.push_back(r.bottom);
    }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  std::vector<Rect> out;
  std::vector<int32> xs;
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    const int32 y0 = ys[i], y1 = ys[i + 1];
    xs.clear();
    for (const auto *set : {&a, &b})
      for (const Rect &r : *set)
        if (r.top <= y0 && r.bottom >= y1) {
          xs.push_back(r.left);
          xs.push_back(r.right);
        }
    std::sort(xs.begin(), xs.end());
    for (size_t k = 0; k + 1 < xs.size(); k += 2)
      if (xs[k] < xs[k + 1])
        out.push_back(Rect{static_cast<int16>(y0), static_cast<int16>(xs[k]), static_cast<int16>(y1),
                           static_cast<int16>(xs[k + 1])});
  }
  return out;
}

// Sets the selection [start, end) with its moving end and affinity bits, and
// brings the screen along: a drawn highlight changes by its difference; one
// that is not drawn is drawn, so that the drawn bit always tells the truth.
void Reselect(TRec te, int32 start, int32 end, bool movingStart, uInt32 affinityBits) {
  const Wind w = CurrentPaintWindow();
  const bool drawn = (R(te)->state & kTEHiliteDrawn) != 0;
  const bool noRoom = (R(te)->state & kTENoRoom) != 0;
  std::vector<Rect> before;
  if (drawn && w && !noRoom) before = HiliteRectsOf(te);
  R(te)->selStart = start;
  R(te)->selEnd = end;
  SetMovingStart(te, movingStart);
  R(te)->state = (R(te)->state & ~static_cast<uInt32>(kTEAnchorAffinity | kTEMovingAffinity)) | affinityBits;
  R(te)->state |= kTEHiliteDrawn;
  if (!w || noRoom) return;
  InvertRectsIn(w, Difference(before, HiliteRectsOf(te)));
}

// The selection from anchor c to moving point d: the moving end is the
// start when d lies before c; a range's start belongs to the line it starts
// (affinity set) and its end to the line it ends (affinity clear); an empty
// selection keeps the moving point's own affinity for both ends.
void UpdateSelection(TRec te, int32 c, int32 d, bool movingAffinity) {
  uInt32 bits = 0;
  if (d < c)
    bits = kTEMovingAffinity;
  else if (d > c)
    bits = kTEAnchorAffinity;
  else if (movingAffinity)
    bits = kTEAnchorAffinity | kTEMovingAffinity;
  Reselect(te, std::min(c, d), std::max(c, d), d < c, bits);
}

// The character under a point rather than the boundary nearest to it.
int32 CharUnder(TRec te, Point pt, int32 p, bool affinity) {
  if (p <= 0) return p;
  const Point at = PointOf(te, p, affinity, false);
  const int32 line = LineOf(te, p, affinity);
  if (pt.h < at.h && p > Lines(te)[line].start) return p - 1;
  return p;
}

void TrackBar(TRec te, Point pt, bool vertical) {
  int32 vw = 0, hh = 0;
  TBarSizesOf(te, &vw, &hh);
  for (;;) {
    const TRecordPtr r = R(te);
    const Rect v = r->view;
    int32 code;
    if (vertical) {
      const Rect bar{v.top, v.right, v.bottom, static_cast<int16>(v.right + vw)};
      const int64 value = static_cast<int64>(v.top) - r->doc.top;
      const int64 total = static_cast<int64>(r->doc.bottom) - r->doc.top;
      code = TrackSBar(&bar, pt, static_cast<int32>(value), v.bottom - v.top, static_cast<int32>(total), nullptr,
                       nullptr, 1);
    } else {
      const Rect bar{v.bottom, v.left, static_cast<int16>(v.bottom + hh), v.right};
      const int64 value = static_cast<int64>(v.left) - r->doc.left + 1;
      const int64 total = static_cast<int64>(r->doc.right) - r->doc.left;
      code = TrackSBar(&bar, pt, static_cast<int32>(value), v.right - v.left, static_cast<int32>(total), nullptr,
                       nullptr, 0);
    }
    if (code == 0) break;
    TScroll(te, code);
  }
  if (!(R(te)->state & kTEActive) && (R(te)->mode & kTEOwnerDraws)) InvalidateRecord(te);
}

// The rectangles of a caret at an offset, as the record's own caret would be.
std::vector<Rect> CaretRects(TRec te, int32 offset, bool affinity) {
  TRecordPtr r = R(te);
  const int32 s = r->selStart, e = r->selEnd;
  const uInt32 state = r->state;
  const int16 moving = Layout(te) ? Layout(te)->movingEnd : 0;
  r->selStart = r->selEnd = offset;
  SetBit(te, kTEAnchorAffinity | kTEMovingAffinity, affinity);
  std::vector<Rect> rects = HiliteRectsOf(te);
  r = R(te);
  r->selStart = s;
  r->selEnd = e;
  r->state = state;
  if (Layout(te)) Layout(te)->movingEnd = moving;
  return rects;
}

void DrawDropCaret(TRec te, Point pt) {
  bool affinity = true;
  gDrop.offset = OffsetAt(te, pt, &affinity);
  gDrop.rects = (R(te)->state & kTENoRoom) ? std::vector<Rect>{} : CaretRects(te, gDrop.offset, affinity);
  InvertRectsIn(gDrop.window, gDrop.rects);
  gDrop.drawn = true;
}

void EraseDropCaret() {
  if (gDrop.drawn) InvertRectsIn(gDrop.window, gDrop.rects);
  gDrop.drawn = false;
  gDrop.rects.clear();
}

}  // namespace

void ForgetTracking(TRec te) {
  if (gAnchorWord.te == te) gAnchorWord = AnchorWord{};
  if (gDrop.te == te) TEndDropCaret();
}

}  // namespace kx

using namespace kx;

extern "C" {

int32 TTrackStep(TRec te, Point pt, int32 clickFlags) {
  if (!ValidRec(te) || (R(te)->state & kTENoRoom)) return 0;
  Rect outer;
  TGetRect(te, &outer, nullptr);
  if (!In(outer, pt)) return 0;
  // 2. The record's own scroll bars.
  {
    int32 vw = 0, hh = 0;
    TBarSizesOf(te, &vw, &hh);
    const Rect v = R(te)->view;
    if ((R(te)->mode & kTEVScroll) && In(Rect{v.top, v.right, v.bottom, static_cast<int16>(v.right + vw)}, pt)) {
      TrackBar(te, pt, true);
      return 1;
    }
    if ((R(te)->mode & kTEHScroll) && In(Rect{v.bottom, v.left, static_cast<int16>(v.bottom + hh), v.right}, pt)) {
      TrackBar(te, pt, false);
      return 2;
    }
  }
  // 3. Records that do not take the mouse.
  const int32 mode = EditMode(te);
  if (mode == 0 || mode == 1) return 4;
  // 4. A click activates.
  if (!UpdateLayout(te)) return 0;
  if (!(R(te)->state & kTEActive)) {
    R(te)->state |= kTEActive;
    InstallCaret(te);
    if (R(te)->background == kTransparent || (R(te)->mode & kTEOwnerDraws)) Redraw(te);
    clickFlags &= ~0x02;
  }
  // 5. A caret goes away while the mouse decides.
  if (R(te)->selStart == R(te)->selEnd) StopBlink(true);
  // 6. The offset under the point, scrolled into view.
  bool affinity = true;
  const Rect v = R(te)->view;
  const Point pinned{static_cast<int16>(std::clamp<int32>(pt.v, v.top, std::max<int32>(v.top, v.bottom - 1))),
                     static_cast<int16>(std::clamp<int32>(pt.h, v.left, std::max<int32>(v.left, v.right - 1)))};
  const int32 p = OffsetInView(te, pt, &affinity);
  SetBit(te, kTEAnchorAffinity | kTEMovingAffinity, affinity);
  TMakePosVisible(te, p, 1);
  // 7. What the click does.
  int32 result = 5;
  if (clickFlags & 0x100) {
    Reselect(te, 0, TextLen(te), false, kTEAnchorAffinity);
    result = 3;
  } else if (clickFlags & 0x02) {
    const int32 anchor = MovingStart(te) ? R(te)->selEnd : R(te)->selStart;
    UpdateSelection(te, anchor, p, affinity);
  } else if (clickFlags & 0x80) {
    int32 s = p, e = p;
    TWordAt(te, CharUnder(te, pinned, p, affinity), &s, &e, nullptr);
    Reselect(te, s, e, false, kTEAnchorAffinity);
    R(te)->state |= kTEWordMode;
    gAnchorWord = AnchorWord{te, s, e};
  } else {
    gAnchorWord = AnchorWord{};
    Reselect(te, p, p, true, R(te)->state & (kTEAnchorAffinity | kTEMovingAffinity));
    R(te)->state &= ~static_cast<uInt32>(kTEWordMode | kTEHexHalf);
  }
  // 8.
  ForgetColumn(te);
  StyleFollowsSelection(te);
  RestartBlink(1000);
  return result;
}

void TTrackSelection(TRec te, int32, const WEvent *event) {
  if (!ValidRec(te) || !event || (R(te)->state & kTENoRoom)) return;
  if (!UpdateLayout(te)) return;
  if (TCaretOwner() == te && TCaretBlinking()) StopBlink(false);
  const Point pt = Int32ToPoint(event->data[0]);
  bool affinity = true;
  int32 p = OffsetInView(te, pt, &affinity);
  const bool start = MovingStart(te);
  int32 anchor = start ? R(te)->selEnd : R(te)->selStart;
  if (R(te)->state & kTEWordMode) {
    // Whole words: the anchor word stays, the moving end snaps to words.
    AnchorWord w = gAnchorWord;
    if (w.te != te) w = AnchorWord{te, R(te)->selStart, R(te)->selEnd};
    // Forward, the word that ends at the point is the one before it.
    int32 s = p, e = p;
    TWordAt(te, p >= w.end ? std::max(0, p - 1) : p, &s, &e, nullptr);
    if (p >= w.end) {
      anchor = w.start;
      p = std::max(e, w.end);
    } else if (p < w.start) {
      anchor = w.end;
      p = std::min(s, w.start);
    } else {
      anchor = w.start;
      p = w.end;
    }
  }
  UpdateSelection(te, anchor, p, affinity);
  // Automatic scrolling while the point is outside the view.
  const TRecordPtr r = R(te);
  const Rect v = r->view;
  const int64 docHeight = static_cast<int64>(r->doc.bottom) - r->doc.top;
  const int64 docWidth = static_cast<int64>(r->doc.right) - r->doc.left;
  if (docHeight > v.bottom - v.top) {
    if (pt.v < v.top) TScroll(te, 2);
    else if (pt.v >= v.bottom) TScroll(te, 3);
  }
  if (docWidth > v.right - v.left) {
    if (pt.h < v.left) TScroll(te, 4);
    else if (pt.h >= v.right) TScroll(te, 5);
  }
}

int32 TTrack(TRec te, Point pt, int32 clickFlags) {
  const int32 result = TTrackStep(te, pt, clickFlags);
  if (result != 5) return result;
  WStartTrack();
  Point last = pt;
  for (;;) {
    WEvent e{};
    WGetTrackEvent(&e, kTrackWaitMs);
    // Anything but input ends the drag; an ended tracking carries no point,
    // so the last one stands for it.
    const bool input = e.kind >= weMouseDown && e.kind <= weKeyRepeat && e.kind != weTrackEnded;
    if (input)
      last = Int32ToPoint(e.data[0]);
    else
      e.data[0] = PointToInt32(last);
    const bool up = !input || e.kind == weMouseUp;
    if (up) e.kind = weMouseUp;
    TTrackSelection(te, 0, &e);
    if (up) break;
  }
  WEndTrack();
  R(te)->state |= kTEHiliteDrawn;
  StyleFollowsSelection(te);
  RestartBlink(1000);
  return 3;
}

void TStartDropCaret(TRec te, Point pt, Wind window) {
  if (!ValidRec(te)) return;
  if (gDrop.te) TEndDropCaret();
  const TRec owner = TCaretOwner();
  StopBlink(owner && R(owner)->selStart == R(owner)->selEnd);
  if (!UpdateLayout(te)) return;
  gDrop.te = te;
  gDrop.window = window;
  DrawDropCaret(te, pt);
}

void TMoveDropCaret(TRec te, Point pt) {
  if (!ValidRec(te) || te != gDrop.te || !UpdateLayout(te)) return;
  bool affinity = true;
  const int32 offset = OffsetAt(te, pt, &affinity);
  if (offset == gDrop.offset) return;
  EraseDropCaret();
  DrawDropCaret(te, pt);
}

int32 TGetDropCaretPos(void) { return gDrop.offset; }

void TEndDropCaret(void) {
  if (!gDrop.te) return;
  EraseDropCaret();
  gDrop = DropCaretState{};
  RestartBlink(0);
}

}  // extern "C"

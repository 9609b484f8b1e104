// The walk over a scale's ticks, placing its one label and two marks at
// each tick; the extent, the labels that fit, the nine styles and the
// walk's callbacks.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "kxclasses.h"
#include "kxctrlneighbours.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxscale.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgrect.h"
#include "mgstring.h"
#include "mgtextedit.h"

namespace {

constexpr float64 kTwoPi = 6.28318530717958647692;

ScaleRec *Rec(OHeap heap, int32 scale) { return ScaleObjRec(heap, scale); }
// The id must be nonzero and the object large enough for a part header, so Hdr can be read after
// this check. Fields past the header need their own size test, as in LabelText.
bool Live(OHeap heap, int32 obj) { return obj && kx::ObjLive(heap, obj, static_cast<int32>(sizeof(ObjPartHeader))); }
ObjPartHeader *Hdr(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }

// The record's pointer is kept as a 32-bit word inside the label object and widened here. A dead
// label, or one too small to hold the word, gives null.
TRec LabelText(OHeap heap, int32 label) {
  if (!Live(heap, label) || !kx::ObjLive(heap, label, kLabelText + 4)) return nullptr;
  return reinterpret_cast<TRec>(static_cast<intptr_t>(kx::OHeapWord(heap, label + kLabelText)));
}

bool Linear(const ScaleData &d) { return d.funIdx == 0; }
bool Empty(const Rect &r) { return r.right <= r.left || r.bottom <= r.top; }
// An empty box adds nothing, and an empty target is replaced instead of widened. Without that, a
// target starting as Rect{} would drag the result out to (0, 0).
void Union(const Rect &a, Rect *into) {
  if (Empty(a)) return;
  if (Empty(*into)) {
    *into = a;
    return;
  }
  into->top = std::min(into->top, a.top);
  into->left = std::min(into->left, a.left);
  into->bottom = std::max(into->bottom, a.bottom);
  into->right = std::max(into->right, a.right);
}
// The comparisons are strict, so boxes that merely touch do not intersect: spans 0 to 10 and 10 to
// 20 are apart.
bool Intersect(const Rect &a, const Rect &b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
// The x == x test is false for NaN. Both it and the clamp must come before the cast, because
// converting an out-of-range float to int16 is undefined.
int16 Clip16(float64 x) { return x == x ? static_cast<int16>(std::clamp(x, -32768.0, 32767.0)) : 0; }
// A coordinate from a product of angles and radii: within int16 reach, 0
// for a value that is not a number.
int32 Coord(float64 x) { return Clip16(x); }

// Moves an object's bounds so that its centre lies at (h, v) along the
// axes given.
void CentreAt(Rect *r, int32 h, int32 v, bool alongH, bool alongV) {
  const int32 w = r->right - r->left, ht = r->bottom - r->top;
  // The far edge is derived from the near one, so the size survives odd widths: width 7 centred at
  // 50 gives left 47 and right 54. It shrinks only where the int16 limit clips the edge.
  if (alongH) r->left = Clip16(h - w / 2), r->right = Clip16(r->left + w);
  if (alongV) r->top = Clip16(v - ht / 2), r->bottom = Clip16(r->top + ht);
}

bool LineMark(OHeap heap, int32 mark) { return ScaleMarkIsLine(heap, mark); }

// Whether the owner's item shown at a tick is disabled: bit 0 of its entry
// in the item data of the owner's ring display.
bool ItemDisabled(OHeap heap, int32 scale, int32 item) {
  auto *itemsOf = ObjEditHooks().ringItemData;
  const int32 owner = itemsOf ? Hdr(heap, scale)->owner : 0;
  const int32 display = Live(heap, owner) ? ObjFindPart(heap, owner, kPartDigitalOf, 0) : 0;
  UHandle items = Live(heap, display) ? itemsOf(heap, display) : nullptr;
  // The handle holds a count word and then one word per item, so reading item k needs 4 * (k + 2)
  // bytes; item 2 needs 16. Whatever fails these checks counts as enabled.
  if (!items || !*items || item < 0 || AZGetHandleSize(items) < 4 * (item + 2)) return false;
  const int32 *words = reinterpret_cast<const int32 *>(*items);
  return item < words[0] && (words[1 + item] & 1);
}

// The record of the text being typed into in the heap; null when none.
TRec FocusText(OHeap heap) {
  const int32 root = OHeapRoot(heap);
  if (!kx::ObjBodyFits(heap, root, 4 * (kRootFocusTextWord + 1))) return nullptr;
  return reinterpret_cast<TRec>(static_cast<intptr_t>(kx::OHeapWord(heap, root + 4 * kRootFocusTextWord)));
}

// The label's text for a tick.
std::string TickText(OHeap heap, int32 scale, const ScaleData &d, float64 v, int32 index, UHandle labels,
                      int32 *greyed) {
  *greyed = 0;
  // Without owner labels the text is a number: the tick's value taken through the scale's
  // multiplier and offset, then printed in the scale's own format.
  if (!labels) {
    float64 user = v * d.dMultiplier + d.dOffset;
    char buf[257];
    const int32 n = NumToText(&user, kNumF64, kx::ObjRec<ScaleRec>(heap, scale)->format, buf, sizeof buf);
    return std::string(buf, static_cast<size_t>(std::clamp(n, 0, 256)));
  }
  auto h = reinterpret_cast<CPStrHandle>(labels);
  const int32 count = *h ? (**h).cnt : 0;
  // The walk's index 0 is the high end and index 1 the low end, so index 0 takes the last string
  // and every other index the one before it. With four strings, indexes 0, 1, 2, 3 read strings 3,
  // 0, 1, 2.
  const int32 at = index == 0 ? count - 1 : index - 1;
  if (at < 0 || at >= count) return {};
  *greyed = ItemDisabled(heap, scale, at) ? 1 : 0;
  PStr s = CPStrIndex(h, at);
  // The strings carry their length in the first byte, so the text starts one byte in.
  return s ? std::string(reinterpret_cast<const char *>(s + 1), s[0]) : std::string();
}

// The size of a label's text in its font: the text's width plus the
// text record's one-pixel inset, and its line height.
Point TextExtent(TRec te, const std::string &text) {
  Point size{0, 0};
  TTextSize(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()), TGetFont(te), &size);
  return Point{size.v, static_cast<int16>(size.h + 1)};
}

// Sets the label's text and, for an auto-sized label, its bounds from the
// text's extent grown by 1 on each side.
void SetLabel(OHeap heap, int32 label, TRec te, const std::string &text) {
  TReplaceText(te, reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()));
  // A label of fixed size keeps its bounds whatever the text is. An auto-sized one grows from its
  // top left corner, which is why PlaceLabel has to run after this and centre it again.
  if (!(Hdr(heap, label)->flags & kLabelFlagAutoSize)) return;
  const Point size = TextExtent(te, text);
  Rect &b = Hdr(heap, label)->bounds;
  b.bottom = static_cast<int16>(b.top + size.v + 2);
  b.right = static_cast<int16>(b.left + size.h + 2);
}

// What one walk works with. The flags are a copy that the walk's mode may rewrite, so the scale's
// own header keeps its style; a part id of 0 means the scale has no such part.
struct Walk {
  OHeap heap;
  int32 scale;
  int32 flags;
  int32 label, major, minor;
  TRec te;
};

// Places the label at the tick and moves its text record with it.
void PlaceLabel(const Walk &w, const ScaleData &d, const TickItem &it, int32 markExtent) {
  Rect b = Hdr(w.heap, w.label)->bounds;
  if (!(w.flags & kScaleFlagRotational)) {
    const bool horizontal = w.flags & kScaleFlagHorizontal;
    CentreAt(&b, it.pos, it.pos, horizontal, !horizontal);
  } else {
    const int32 wd = b.right - b.left, ht = b.bottom - b.top;
    // Half of the label's reach along the radius. A 30 by 10 label gets e = 15 at cosA = 1 and e =
    // 5 at sinA = 1, so its centre moves out just far enough to clear the circle.
    float64 e = (wd * std::fabs(it.cosA) + ht * std::fabs(it.sinA)) / 2;
    // On a rotational scale the horizontal bit means that marks and labels lie inside the circle,
    // hence the negative reach.
    if (w.flags & kScaleFlagHorizontal) e = -e;
    float64 r = d.radius;
    // The extent from ScalePlaceTick is already negative for inward marks, so adding it moves the
    // label past the mark in either direction.
    if (w.flags & (kScaleFlagEndTicks | kScaleFlagTicks | kScaleFlagMinor)) r += markExtent;
    const int32 h = d.center.h + Coord(std::trunc((r + e) * it.cosA + 0.5));
    // The vertical part is subtracted because angles grow upwards while v grows downwards.
    const int32 v = d.center.v - Coord(std::trunc((r + e) * it.sinA + 0.5));
    CentreAt(&b, h, v, true, true);
  }
  Hdr(w.heap, w.label)->bounds = b;
  if (w.te) {
    Rect t = b;
    // This undoes the one-pixel growth that SetLabel gave the bounds, so the text record gets the
    // inner box.
    DInsetRect(&t, 1, 1);
    TSetRect(w.te, &t);
  }
}

// The tick's position on the axis, or its angle.
void Position(OHeap heap, int32 dsOffset, const ScaleData &d, int32 flags, float64 v, float64 span, TickItem *it) {
  if (!(flags & kScaleFlagRotational)) {
    int16 px = 0;
    ScaleValuesToPixels(heap, dsOffset, kNumF64, &v, 8, 1, &px, 1);
    it->pos = px;
    return;
  }
  // With logarithmic mapping the distance is measured as a ratio to dMin, matching the logarithmic
  // span that the walk passes in.
  const float64 t = Linear(d) ? v - d.dMin : std::log(v / d.dMin);
  // The angle falls from rRef by the value's share of the range: with dMin 0, dMax 10 and v 2.5 it
  // is rRef minus a quarter of rRng. A zero or infinite span puts the tick at rRef instead of
  // dividing by it.
  const float64 a = span != 0 && std::isfinite(span) ? d.rRef - t * d.rRng / span : d.rRef;
  it->sinA = std::sin(a);
  it->cosA = std::cos(a);
}

// The value of the marker at a position of the array, or hi.
float64 MarkerOr(const ScaleData &d, int32 at, float64 hi) {
  // Running off the list yields hi, which the walk reads as having reached the end. This is how a
  // walk over markers stops.
  if (at < 0 || at >= ScaleMarkerCount(d)) return hi;
  return reinterpret_cast<const ScaleMarker *>(*d.List + 4)[at].value;
}

}  // namespace

// Checks both size and class before handing out the record, so an id of another kind of object
// gives null.
ScaleRec *ScaleObjRec(OHeap heap, int32 scale) {
  if (!kx::ObjLive(heap, scale, static_cast<int32>(sizeof(ScaleRec))) || OHeapObjClass(heap, scale) != kClassScale)
    return nullptr;
  return kx::ObjRec<ScaleRec>(heap, scale);
}

Bool32 ScaleMarkIsLine(OHeap heap, int32 mark) {
  if (!Live(heap, mark) || !kx::ObjLive(heap, mark, kCosmImage + 4)) return 0;
  const int32 image = kx::OHeapWord(heap, mark + kCosmImage);
  return image && IProcGetKind(image, nullptr, nullptr) == 2;
}

// The stored count is cut to the number of markers the handle has room for, so indexing below the
// result stays inside the handle. A missing or too short list counts as empty.
int32 ScaleMarkerCount(const ScaleData &d) {
  if (!d.List || !*d.List || AZGetHandleSize(d.List) < 4) return 0;
  const int32 n = *reinterpret_cast<const int32 *>(*d.List);
  const int32 room = (AZGetHandleSize(d.List) - 4) / static_cast<int32>(sizeof(ScaleMarker));
  return std::clamp(n, 0, room);
}

// Moves the mark's bounds to the tick and returns the room it takes across the axis. On a
// rotational scale that is the signed reach along the radius, negative when inward, which
// PlaceLabel adds to the radius.
int32 ScalePlaceTick(OHeap heap, int32 mark, const TickItem &it, const ScaleData &d, int32 flags) {
  if (!Live(heap, mark)) return 0;
  Rect b = Hdr(heap, mark)->bounds;
  const int32 w = b.right - b.left, h = b.bottom - b.top;
  if (!(flags & kScaleFlagRotational)) {
    const bool horizontal = flags & kScaleFlagHorizontal;
    CentreAt(&b, it.pos, it.pos, horizontal, !horizontal);
    Hdr(heap, mark)->bounds = b;
    return horizontal ? h : w;
  }
  const bool inward = flags & kScaleFlagHorizontal;
  if (LineMark(heap, mark)) {
    // Line marks have fixed lengths, 3 pixels for the minor part and 5 for any other.
    // ScaleLabelsFit assumes the same 5 for a major line mark.
    int32 len = mark == it.minorPart ? 3 : 5;
    if (inward) len = -len;
    const float64 r0 = d.radius, r1 = d.radius + len;
    // Here the Rect holds two end points, start in top and left, end in bottom and right, so it
    // may be upside down. The direction matters to the image and must not be normalised; the
    // bounds below are.
    const Rect line{Clip16(std::nearbyint(d.center.v - r0 * it.sinA)), Clip16(std::nearbyint(d.center.h + r0 * it.cosA)),
                    Clip16(std::nearbyint(d.center.v - r1 * it.sinA)), Clip16(std::nearbyint(d.center.h + r1 * it.cosA))};
    IProcSetRect(kx::OHeapWord(heap, mark + kCosmImage), &line, 0);
    // The bounds are the sorted end points plus one, since bottom and right lie outside the box. A
    // level line from v 40 to v 40 gets top 40 and bottom 41; without the extra pixel Union would
    // drop it as empty.
    Rect box{std::min(line.top, line.bottom), std::min(line.left, line.right),
             static_cast<int16>(std::max(line.top, line.bottom) + 1),
             static_cast<int16>(std::max(line.left, line.right) + 1)};
    Hdr(heap, mark)->bounds = box;
    return len;
  }
  float64 ext = h * std::fabs(it.cosA) + w * std::fabs(it.sinA);
  if (inward) ext = -ext;
  // The mark is centred half its reach from the circle, so that one end touches the circle.
  const float64 r = d.radius + ext / 2;
  CentreAt(&b, d.center.h + Coord(std::nearbyint(r * it.cosA)), d.center.v - Coord(std::nearbyint(r * it.sinA)), true,
           true);
  Hdr(heap, mark)->bounds = b;
  return Coord(ext);
}

// Hands ticks to the callback in the order high end (index 0), low end (index 1), then inner ticks
// upwards from index 2, with minor ticks after the major one they follow. Without end labels or
// end ticks it starts at the inner ones. Parts are moved before each call, so a callback must use
// their bounds at once. A nonzero callback result ends the walk and is returned, after the label
// has been put back.
int32 ScaleForEachTick(OHeap heap, int32 scale, TickCallback callback, int32 arg, Rect *rect, int32 mode,
                       int32 include, UHandle ownerLabels) {
  ScaleRec *s = Rec(heap, scale);
  if (!s || !callback) return 0;
  const int32 dsOffset = s->dsOffset;
  ScaleData *dp = ScaleDataAt(heap, dsOffset);
  if (!dp) return 0;
  Walk w{heap, scale, s->hdr.flags, ObjFindPart(heap, scale, kPartTickLabel, 0),
         ObjFindPart(heap, scale, kPartMajorTick, 0), ObjFindPart(heap, scale, kPartMinorTick, 0), nullptr};
  if (!Live(heap, w.label)) w.label = 0;
  if (!Live(heap, w.major)) w.major = 0;
  if (!Live(heap, w.minor)) w.minor = 0;
  w.te = w.label ? LabelText(heap, w.label) : nullptr;
  // A label being typed into keeps its record, caret and selection: the
  // walk works on a copy, the edited record parked until the walk ends.
  TRec parked = nullptr;
  if (w.te && (TIsActive(w.te) || FocusText(heap) == w.te))
    if (TRec copy = TDuplicate(w.te, 0)) {
      parked = w.te;
      w.te = copy;
      // The label has to point at the copy during the walk, so that whoever reaches the text
      // through the label part finds the tick's text and not the edited record.
      kx::OHeapWord(heap, w.label + kLabelText) = static_cast<int32>(reinterpret_cast<intptr_t>(copy));
    }
  int32 &F = w.flags;
  // Marks asked for by the mode replace the scale's own style, labels included. This lets
  // ScaleLayout count ticks whatever the style is, even on a hidden scale.
  if (mode & (kWalkEndMarks | kWalkMarks | kWalkMinor)) {
    F &= ~kScaleStyleBits;
    if (mode & kWalkEndMarks) F |= kScaleFlagEndTicks;
    if (mode & kWalkMarks) F |= kScaleFlagTicks;
    if (mode & kWalkMinor) F |= kScaleFlagMinor;
  } else if (F & kObjFlagHidden) {
    F &= ~kScaleStyleBits;
  }
  const bool positionsOnly = mode & kWalkPositions;
  // The tick being edited gets an empty text below; -1 matches no index.
  const int32 edited = (mode & kWalkKeepEdit) ? s->activeMarker : -1;
  // The label part is reused for every tick: its bounds, text and mode are
  // put back at the end.
  const Rect savedLabel = w.label ? Hdr(heap, w.label)->bounds : Rect{};
  Rect savedView{};
  std::string savedText;
  if (w.te) {
    TGetRect(w.te, &savedView, nullptr);
    if (LStrHandle t = TGetText(w.te); t && *t) savedText.assign(reinterpret_cast<const char *>((**t).str), (**t).cnt);
    if (!positionsOnly) TDeactivate(w.te, 0);
  }
  // The default is written into the scale's stored data and has to come before the copy d is
  // taken. A minor step of zero would hand out no minor ticks.
  if (dp->dMinInc == 0) dp->dMinInc = 0.5;
  const ScaleData d = *dp;
  const bool markers = F & kScaleFlagMarkers;
  const bool log = !Linear(d);
  const float64 lo = std::min(d.dMin, d.dMax), hi = std::max(d.dMin, d.dMax);
  // Inner indexes start at 2, and index i stands for marker i - 2. Leading markers at or below lo
  // are skipped because index 1 covers that end: markers 0, 0, 5, 10 with lo 0 give a0 = 4, which
  // is the marker 5.
  int32 a0 = 2;
  if (markers) {
    const int32 n = ScaleMarkerCount(d);
    for (int32 k = 0; k < n && MarkerOr(d, k, hi) <= lo; ++k) ++a0;
  }
  const float64 span = log ? std::log(d.dMax / d.dMin) : d.dMax - d.dMin;
  int32 i;
  float64 v;
  if (F & (kScaleFlagEndLabels | kScaleFlagEndTicks)) i = 0, v = hi;
  else i = a0, v = markers ? MarkerOr(d, 0 + (a0 - 2), hi) : d.dStart;
  const bool numbers = !ownerLabels;
  Rect first{}, previous{};
  bool haveFirst = false, havePrevious = false;
  int32 result = 0;
  bool last = false;
  float64 minorStep = d.dMinInc;
  // Minor ticks of a stored increment far below the major one would be
  // counted in millions: a walk hands out at most this many.
  constexpr int32 kMaxMinors = 10 * kScaleMaxWalk;
  int32 minorsHanded = 0;
  for (int32 walked = 0; !last; ++walked) {
    // This tick becomes the final one, set at hi, so a runaway increment ends in a log entry
    // instead of an endless loop. The limit on the index applies to number labels only.
    if (walked >= kScaleMaxWalk || (i > 999 && numbers)) {
      float64 mn = d.dMin, mx = d.dMax, inc = d.dIncr, st = d.dStart, ml = d.dMultiplier, of = d.dOffset;
      long lin = Linear(d);
      DBPrintf("min %{fD}f, max %{fD}f, inc %{fD}f, start %{fD}f", &mn, &mx, &inc, &st);
      DBPrintf("d %{fD}f, mult %{fD}f, off %{fD}f lin %ld", &span, &ml, &of, lin);
      CtrlDataFault(__FILE__, __LINE__, "a walk of too many ticks");
      v = hi;
      last = true;
    }
    TickItem it{};
    it.index = i;
    it.include = include;
    it.majorPart = w.major;
    it.minorPart = w.minor;
    it.labelPart = w.label;
    it.arg = arg;
    it.rect = rect;
    it.value = v;
    Position(heap, dsOffset, d, F, v, span, &it);
    const bool end = i < 2;
    if (F & (end ? kScaleFlagEndLabels : kScaleFlagLabels)) it.kinds |= kTickLabel;
    if (F & (end ? kScaleFlagEndTicks : kScaleFlagTicks)) it.kinds |= kTickMajor;
    if (!positionsOnly) {
      // The major mark goes first because the label's distance from the circle depends on the
      // extent returned here.
      const int32 extent = (it.kinds & kTickMajor) && w.major ? ScalePlaceTick(heap, w.major, it, d, F) : 0;
      if ((it.kinds & kTickLabel) && w.label) {
        std::string text = i == edited ? std::string() : TickText(heap, scale, d, v, i, ownerLabels, &it.greyed);
        if (w.te) SetLabel(heap, w.label, w.te, text);
        PlaceLabel(w, d, it, extent);
        if (numbers) {
          Rect r = Hdr(heap, w.label)->bounds;
          DInsetRect(&r, 1, 1);
          // A number that would overlap is dropped, while its mark stays. The high end's label is
          // handed out first and so must be remembered apart from the previous one: the last inner
          // labels run into it, not into their predecessor. Owner labels skip this test.
          if ((haveFirst && Intersect(r, first)) || (havePrevious && Intersect(r, previous))) {
            it.kinds &= ~kTickLabel;
          } else {
            previous = r, havePrevious = true;
            if (i == 0) first = r, haveFirst = true;
          }
        }
      }
    }
    result = callback(heap, scale, &it);
    if (result) break;
    // The next tick.
    float64 next;
    int32 nextIndex;
    if (i == 0) {
      next = lo, nextIndex = 1;
    } else {
      // With nothing but ends to show, the low end is the last tick.
      if (i == 1 && !(F & (kScaleFlagLabels | kScaleFlagTicks | kScaleFlagMinor))) last = true;
      if (i == 1) {
        if (markers) next = MarkerOr(d, a0 - 2, hi);
        else next = v == d.dStart ? (log ? v * d.dIncr : v + d.dIncr) : d.dStart;
        nextIndex = a0;
      } else {
        next = markers ? MarkerOr(d, i + 1 - 2, hi) : (log ? v * d.dIncr : v + d.dIncr);
        nextIndex = i + 1;
      }
      // Written as a negation so that a NaN also ends the walk. An inner tick that reaches hi is
      // not handed out, since index 0 stands for that end, but next stays as the limit for the
      // minor marks below.
      if (!(next <= hi) || ScaleValueReached(next, hi)) {
        next = std::min(next, hi);
        if (i >= 1) last = true;
      }
      // A step that does not move would never end.
      if (!(next > v) && i >= 2) last = true;
    }
    // Minor marks up to the next value; with logarithmic mapping every
    // decade gets the same number of them.
    if ((F & kScaleFlagMinor) && i > 0 && minorStep > 0 && std::isfinite(minorStep)) {
      const float64 m = minorStep;
      float64 x = 0, stop = next;
      bool run = true;
      if (v >= d.dStart) {
        // Minor marks start one step past the major one. On a logarithmic scale they sit on
        // multiples of the step: from v 1 with step 1 and increment 10 they run 2 to 9, and after
        // the step is multiplied, 20 to 90.
        x = log ? std::floor(v / m) * m + m : v + m;
      } else if (!log) {
        // Between the low end and the start value, minors are counted back from dStart so that
        // they line up with the later ones. With v 0.3, start 2 and step 0.5 the first is 2 - 3 *
        // 0.5 = 0.5; if v itself falls on that grid, the next line moves one step on.
        x = d.dStart - std::floor((d.dStart - v) / m) * m;
        if (x <= v) x += m;
        stop = d.dStart;
      } else {
        run = false;
      }
      const float64 from = x;
      // Each position is computed from the first one and not by repeated adding, so rounding
      // errors do not build up over many marks. The two counters bound the marks per interval and
      // per walk.
      for (int32 n = 0; run && x < stop && !ScaleValueReached(x, stop) && n < kScaleMaxWalk && minorsHanded < kMaxMinors;
           x = from + ++n * m, ++minorsHanded) {
        TickItem mi{};
        // A minor tick carries the index of the major tick before it, so callbacks have to tell
        // them apart by kinds.
        mi.index = i;
        mi.include = include;
        mi.kinds = kTickMinor;
        mi.majorPart = w.major, mi.minorPart = w.minor, mi.labelPart = w.label;
        mi.arg = arg, mi.rect = rect, mi.value = x;
        Position(heap, dsOffset, d, F, x, span, &mi);
        if (!positionsOnly && w.minor) ScalePlaceTick(heap, w.minor, mi, d, F);
        result = callback(heap, scale, &mi);
        if (result) break;
      }
      if (result) break;
      // The step grows only after an interval that began at or beyond dStart; the piece before it
      // had no minors and must leave the step as it is.
      if (log && v >= d.dStart) minorStep *= d.dIncr;
    }
    i = nextIndex;
    v = next;
  }
  // The label is checked again because the callback has run since the last check.
  if (w.label && Live(heap, w.label)) Hdr(heap, w.label)->bounds = savedLabel;
  if (parked) {
    // The copy belongs to the walk and is released here, and the edited record goes back into the
    // label untouched. Without a copy, the saved text and rectangle are written back instead.
    TDispose(w.te);
    if (Live(heap, w.label))
      kx::OHeapWord(heap, w.label + kLabelText) = static_cast<int32>(reinterpret_cast<intptr_t>(parked));
  } else if (w.te) {
    TReplaceText(w.te, reinterpret_cast<const uInt8 *>(savedText.data()), static_cast<int32>(savedText.size()));
    TSetRect(w.te, &savedView);
  }
  return result;
}

// ---- Callbacks ----

int32 ScaleCountCallback(OHeap heap, int32 scale, TickItem *item) {
  // Adds to whatever the field holds, so the caller must zero it first, as ScaleLayout does. End
  // ticks count as well.
  if (!(item->kinds & kTickMinor)) ++kx::ObjRec<ScaleRec>(heap, scale)->nMajDivs;
  return 0;
}

// Bit 0 of include asks for labels and bit 1 for marks. It reads the bounds the walk has just set,
// so it needs a walk that places parts; labels dropped for overlapping have lost their kind bit
// and are left out.
int32 ScaleUnionCallback(OHeap heap, int32, TickItem *item) {
  if (!item->rect) return 0;
  if ((item->include & 2) && (item->kinds & kTickMinor) && item->minorPart)
    Union(Hdr(heap, item->minorPart)->bounds, item->rect);
  if ((item->include & 2) && (item->kinds & kTickMajor) && item->majorPart)
    Union(Hdr(heap, item->majorPart)->bounds, item->rect);
  if ((item->include & 1) && (item->kinds & kTickLabel) && item->labelPart)
    Union(Hdr(heap, item->labelPart)->bounds, item->rect);
  return 0;
}

int32 ScaleTickAtCallback(OHeap heap, int32 scale, TickItem *item) {
  // The point is packed with v in the high half of arg and h in the low half.
  const Point p{static_cast<int16>(item->arg >> 16), static_cast<int16>(item->arg & 0xFFFF)};
  const int32 at = (Hdr(heap, scale)->flags & kScaleFlagHorizontal) ? p.h : p.v;
  // A hit is within one pixel either way. The nonzero answer stops the walk and becomes its
  // result: 1 for a major tick, -1 for a minor one, 0 if nothing was near.
  if (std::abs(at - item->pos) > 1) return 0;
  return (item->kinds & kTickMinor) ? -1 : 1;
}

int32 ScaleGridCallback(OHeap heap, int32 scale, TickItem *item) {
  const ScaleData *d = ScaleDataOf(heap, scale);
  // Ticks on either end of the axis draw no grid line.
  if (!d || !item->rect || item->pos == d->rMin || item->pos == d->rMax) return 0;
  const Rect &r = *item->rect;
  const int16 dh = static_cast<int16>(item->arg & 0xFFFF);
  if (Hdr(heap, scale)->flags & kScaleFlagHorizontal) {
    if (item->pos < r.left || item->pos >= r.right) return 0;
    DMoveTo(item->pos + dh, r.top);
    // The line is one shorter than the box because it includes its starting pixel: 10 rows from
    // top end at top + 9.
    DLine(0, r.bottom - r.top - 1);
  } else {
    if (item->pos < r.top || item->pos >= r.bottom) return 0;
    DMoveTo(r.left + dh, item->pos);
    DLine(r.right - r.left - 1, 0);
  }
  return 0;
}

// ---- Extent, labels that fit, styles ----

void ScaleDynBounds(OHeap heap, int32 scale, Rect *out, Bool32 withLabels, Bool32 withMarks) {
  *out = Rect{};
  ScaleRec *s = Rec(heap, scale);
  const ScaleData *d = s ? ScaleDataAt(heap, s->dsOffset) : nullptr;
  if (!d) return;
  const int32 flags = s->hdr.flags;
  const bool marks = flags & (kScaleFlagEndTicks | kScaleFlagTicks | kScaleFlagMinor);
  const bool labels = withLabels && (flags & (kScaleFlagEndLabels | kScaleFlagLabels));
  if (!marks && !labels) return;
  if ((flags & kScaleFlagRotational) && (flags & kScaleFlagEndTicks) &&
      LineMark(heap, ObjFindPart(heap, scale, kPartMajorTick, 0))) {
    // The arc's box: the circle's square cut to the arc's extreme points.
    const float64 r = d->radius;
    // The limits start inside out, in units of the radius with v pointing down, so the first point
    // taken sets all four.
    float64 top = 1, bottom = -1, left = 1, right = -1;
    auto take = [&](float64 a) {
      top = std::min(top, -std::sin(a)), bottom = std::max(bottom, -std::sin(a));
      left = std::min(left, std::cos(a)), right = std::max(right, std::cos(a));
    };
    const float64 a1 = d->rRef, a2 = d->rRef - d->rRng;
    take(a1), take(a2);
    // A circle's extreme points lie at whole quarter turns, so those inside the arc are taken
    // besides its two ends. An arc from 225 to -45 degrees passes 180, 90 and 0, which gives the
    // full left, top and right, but only 0.707 of the radius at the bottom.
    for (int32 k = -8; k <= 8; ++k) {
      const float64 q = k * kTwoPi / 4;
      if (q <= a1 && q >= a2) take(q);
    }
    *out = Rect{Clip16(d->center.v + std::floor(top * r)), Clip16(d->center.h + std::floor(left * r)),
                Clip16(d->center.v + std::ceil(bottom * r) + 1), Clip16(d->center.h + std::ceil(right * r) + 1)};
  }
  // The walk widens the box already in out, so marks and labels add to the arc's box.
  ScaleForEachTick(heap, scale, ScaleUnionCallback, 0, out, 0, (withLabels ? 1 : 0) | (withMarks ? 2 : 0),
                   ScaleGetOwnerLabels(heap, scale));
}

// Recomputes the count of major ticks, the ticks' extent and the scale's bounds, in that order.
MgErr ScaleLayout(OHeap heap, int32 scale) {
  ScaleRec *s = Rec(heap, scale);
  if (!s) return mgArgErr;
  // The undo copy must be made before the first change; if it fails, the scale is left as it was.
  if (auto *b = ObjEditHooks().undoBackupObj)
    if (const MgErr err = b(heap, scale)) return err;
  kx::ObjRec<ScaleRec>(heap, scale)->nMajDivs = 0;
  ScaleForEachTick(heap, scale, ScaleCountCallback, 0, nullptr, kWalkPositions | kWalkEndMarks | kWalkMarks, 0,
                   nullptr);
  Rect dyn{};
  ScaleDynBounds(heap, scale, &dyn, 1, 1);
  s = kx::ObjRec<ScaleRec>(heap, scale);
  s->dynBounds = dyn;
  Rect all = dyn;
  const int32 parts = s->partsList;
  const int32 n = parts ? ObjListCount(heap, parts) : 0;
  for (int32 k = 0; k < n; ++k) {
    const int32 part = ObjListEntry(heap, parts, k);
    if (!Live(heap, part)) continue;
    const int32 id = Hdr(heap, part)->partID;
    // These three parts are reused for every tick, so their own bounds show just one position.
    // Their whole extent is already in dyn.
    if (id == kPartTickLabel || id == kPartMajorTick || id == kPartMinorTick) continue;
    Union(Hdr(heap, part)->bounds, &all);
  }
  kx::ObjRec<ScaleRec>(heap, scale)->hdr.bounds = all;
  return mgNoErr;
}

// Gives how many labels fit without crowding, at least 2 so that both ends have one. It also
// returns 2 when the scale has no data.
int32 ScaleLabelsFit(OHeap heap, int32 scale, Bool32 rotational) {
  ScaleRec *s = Rec(heap, scale);
  const ScaleData *dp = s ? ScaleDataAt(heap, s->dsOffset) : nullptr;
  if (!dp) return 2;
  const ScaleData d = *dp;
  const int32 flags = s->hdr.flags;
  const int32 label = ObjFindPart(heap, scale, kPartTickLabel, 0);
  // Without a label part: a 20-pixel square, one label per 24 pixels.
  Rect lr{0, 0, 20, 20};
  if (Live(heap, label)) {
    lr = Hdr(heap, label)->bounds;
    TRec te = LabelText(heap, label);
    if ((Hdr(heap, label)->flags & kLabelFlagAutoSize) && te) {
      int32 wmax = 0, hmax = 0;
      const int16 format = kx::ObjRec<ScaleRec>(heap, scale)->format;
      // Only the two ends are measured, and the larger width and height stand for all labels.
      for (float64 v : {d.dMin, d.dMax}) {
        float64 user = v * d.dMultiplier + d.dOffset;
        char buf[257];
        const int32 len = NumToText(&user, kNumF64, format, buf, sizeof buf);
        const Point size = TextExtent(te, std::string(buf, static_cast<size_t>(std::clamp(len, 0, 256))));
        wmax = std::max<int32>(wmax, size.h);
        hmax = std::max<int32>(hmax, size.v);
      }
      lr = Rect{0, 0, static_cast<int16>(hmax), static_cast<int16>(wmax)};
      DInsetRect(&lr, -1, -1);
    }
  }
  int32 n;
  if (!rotational) {
    DInsetRect(&lr, -2, -2);
    const int32 size = (flags & kScaleFlagHorizontal) ? lr.right - lr.left : lr.bottom - lr.top;
    // The inset adds 4 pixels to the label's size as spacing, and the extra one counts the label
    // at the far end: 240 pixels with a 20-pixel label give 240 / 24 + 1 = 11.
    n = size > 0 ? std::abs(d.rMax - d.rMin) / size + 1 : 2;
  } else {
    const int32 major = ObjFindPart(heap, scale, kPartMajorTick, 0);
    int32 t = 5;
    if (Live(heap, major) && !LineMark(heap, major)) {
      const Rect &m = Hdr(heap, major)->bounds;
      // The mark's diagonal is the most room it can take at any angle.
      t = static_cast<int32>(std::hypot(m.right - m.left, m.bottom - m.top));
    }
    const bool inward = flags & kScaleFlagHorizontal;
    const float64 r = inward ? d.radius - t : d.radius + t;
    const float64 w2 = (lr.right - lr.left) / 2, h2 = (lr.bottom - lr.top) / 2;
    // The angles that the label's width and height cover as seen from the centre, at the label's
    // distance from it. Their mean is divided into the arc, so a range of 4.71 with angles 0.3 and
    // 0.1 fits 23 labels.
    float64 a1 = 2 * std::atan2(w2, inward ? r - h2 : r + h2), a2 = 2 * std::atan2(h2, inward ? r - w2 : r + w2);
    if (a1 < 0) a1 += kTwoPi;
    if (a2 < 0) a2 += kTwoPi;
    const float64 q = d.rRng / ((a1 + a2) * 0.5);
    n = std::isfinite(q) ? static_cast<int32>(std::clamp(std::trunc(q), -1e6, 1e6)) : 2;
  }
  return std::max(n, 2);
}

// Reads the style when styleIn is null and sets it otherwise. A style outside 1 to 9 changes
// nothing and returns no error; okOut staying 0 is the only sign of it.
MgErr ScaleStyle(OHeap heap, int32 scale, int32 *styleOut, const int32 *styleIn, Bool32 *okOut) {
  if (okOut) *okOut = 0;
  ScaleRec *s = Rec(heap, scale);
  if (!s) return mgArgErr;
  const int32 f = s->hdr.flags;
  if (!styleIn) {
    int32 style;
    if (f & kObjFlagHidden) style = 6;
    else {
      // Labels choose 1 to 3: all, ends only or none. No end ticks adds 3 and minor ticks add 6,
      // so a scale with all labels, end ticks and minor ticks is style 7.
      style = (f & kScaleFlagLabels) ? 1 : (f & kScaleFlagEndLabels) ? 2 : 3;
      if (!(f & kScaleFlagEndTicks)) style += 3;
      else if (f & kScaleFlagMinor) style += 6;
    }
    if (styleOut) *styleOut = style;
    if (okOut) *okOut = 1;
    return mgNoErr;
  }
  const int32 n = *styleIn;
  if (n < 1 || n > 9) return mgNoErr;
  int32 nf = f | kObjFlagHidden;
  if (n != 6) {
    // Label bits and tick bits of styles 1 to 9 (6, the hidden scale, keeps its bits).
    static constexpr int32 kBits[10] = {0,         0xF000000, 0x3000000,  0xA000000,  0x5000000,
                                        0x1000000, 0,         0x1F000000, 0x1B000000, 0x1A000000};
    nf = (f & ~(static_cast<int32>(kScaleStyleBits) | static_cast<int32>(kObjFlagHidden))) | kBits[n];
  }
  // An unchanged style makes no undo copy. Setting one changes the flags alone; the bounds stay as
  // they were until ScaleLayout runs.
  if (nf != f) {
    if (auto *b = ObjEditHooks().undoBackupObj)
      if (const MgErr err = b(heap, scale)) return err;
    Hdr(heap, scale)->flags = nf;
  }
  if (okOut) *okOut = 1;
  return mgNoErr;
}

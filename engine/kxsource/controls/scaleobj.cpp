// The scale object: its markers, its owner's item strings, the colours of
// its end boxes, dragging its ticks, and the methods its class answers
// (drawing, data pointer, selection operations).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kxclasses.h"
#include "kxctrlneighbours.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxpartdraw.h"
#include "kxscale.h"
#include "kxslide.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "mgerrors.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgrect.h"
#include "mgsort.h"
#include "mgstring.h"
#include "mgtextedit.h"
#include "wport.h"

namespace {

// Angles in this code are in radians; the arc in ScaleDraw is the one place that converts them to
// whole degrees.
constexpr float64 kPi = 3.14159265358979323846, kTwoPi = 2 * kPi;

ScaleRec *Rec(OHeap heap, int32 scale) { return ScaleObjRec(heap, scale); }
// The zero test comes first, then the check that a whole part header fits, which is what Hdr needs
// before its pointer is used.
bool Live(OHeap heap, int32 obj) { return obj && kx::ObjLive(heap, obj, static_cast<int32>(sizeof(ObjPartHeader))); }
ObjPartHeader *Hdr(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }
int32 Flags(OHeap heap, int32 scale) { return Hdr(heap, scale)->flags; }

// Saves the scale's data for undo. With no hook installed it reports success, so edits still go
// ahead. Callers fetch ScaleData after this call, or fetch it again, and do not carry a pointer
// across it.
bool BackUp(OHeap heap, int32 scale) {
  auto *f = CtrlHooks().scaleBackUpData;
  return !f || f(heap, scale, kBackupScaleData) == mgNoErr;
}

void Inval(OHeap heap, int32 scale) {
  const int32 cls = OHeapObjClass(heap, scale);
  // The message is sent only when the class is known and its slot holds a real method, not the
  // error method.
  if (cls >= 0 && !ObjSlotIsErrorMethod(cls, kMsgInval)) ObjSendInval(heap, scale, 1);
}

// The handle holds an int32 count followed by the marker array. List must not be null here, so
// callers test the count first, and the pointer is stale once the handle is resized.
ScaleMarker *Markers(const ScaleData &d) { return reinterpret_cast<ScaleMarker *>(*d.List + 4); }
void SetCount(const ScaleData &d, int32 n) { *reinterpret_cast<int32 *>(*d.List) = n; }

// The array position of a tick index: 0 the last marker, 1 the first.
int32 MarkerAt(const ScaleData &d, int32 index) {
  // Index 2 and up count from the first marker, so ends have two names: with 5 markers, 0 and 6
  // both give position 4, and 1 and 2 both give position 0. An empty array gives -1 for 0 and 1.
  // The result is not range-checked; callers do that.
  const int32 n = ScaleMarkerCount(d);
  if (index == 0) return n - 1;
  if (index == 1) return n ? 0 : -1;
  return index - 2;
}

int32 ByValue(const void *a, const void *b) {
  // Compares instead of subtracting, because a difference below 1 would be lost in the int32
  // result.
  const float64 x = static_cast<const ScaleMarker *>(a)->value, y = static_cast<const ScaleMarker *>(b)->value;
  return x < y ? -1 : x > y ? 1 : 0;
}

// Grows the marker array by one entry (made when missing).
bool GrowMarkers(ScaleData *d) {
  // Only the space grows. The stored count stays n until the caller raises it with SetCount, so a
  // failure here leaves the list as it was.
  const int32 n = ScaleMarkerCount(*d);
  const int32 size = 4 + (n + 1) * static_cast<int32>(sizeof(ScaleMarker));
  if (!d->List) {
    d->List = AZNewHClr(size);
    return d->List != nullptr;
  }
  return AZSetHSzClr(d->List, size) == mgNoErr;
}

}  // namespace

// ---- Markers ----

float64 *ScaleMarkerValuePtr(OHeap heap, int32 scale, int32 index) {
  ScaleData *d = ScaleDataOf(heap, scale);
  if (!d) return nullptr;
  // Without the end-markers flag, indexes 0 and 1 name the ends of the range and not markers, so
  // they are refused; 2 and up are accepted either way.
  if ((index == 0 || index == 1) && !(Flags(heap, scale) & kScaleFlagEndMarkers)) {
    // Widened to long to match the %ld in the message.
    long i = index;
    DBPrintf("asking for data for min or max(%ld)", i);
    CtrlDataFault(__FILE__, __LINE__, "the marker of an end that is no marker");
    return nullptr;
  }
  const int32 at = MarkerAt(*d, index);
  if (at < 0 || at >= ScaleMarkerCount(*d)) return nullptr;
  // Points into the marker handle itself, so it must not be kept across an insert, delete or
  // resize.
  return &Markers(*d)[at].value;
}

int32 ScaleResortMarker(ScaleData *d, int32 index) {
  // Moves one changed marker to its place and assumes the others are already in order. Values 1,
  // 5, 3 with index 4 start at position 2, swap once to give 1, 3, 5, and return 3. The strict
  // comparisons leave equal neighbours alone, which also ends the loops.
  const int32 n = d ? ScaleMarkerCount(*d) : 0;
  if (n < 2) return index;
  int32 at = MarkerAt(*d, index);
  if (at < 0 || at >= n) return index;
  ScaleMarker *m = Markers(*d);
  while (at > 0 && m[at].value < m[at - 1].value) std::swap(m[at], m[at - 1]), --at;
  while (at + 1 < n && m[at].value > m[at + 1].value) std::swap(m[at], m[at + 1]), ++at;
  // The result is 2 or more, so a marker that lands on an end is still named by position and not
  // as index 0 or 1.
  return at + 2;
}

MgErr ScaleSortMarkers(OHeap heap, int32 scale) {
  ScaleData *d = ScaleDataOf(heap, scale);
  const int32 n = d ? ScaleMarkerCount(*d) : 0;
  if (n == 0) return mgNoErr;
  QSort(Markers(*d), n, sizeof(ScaleMarker), ByValue);
  // With the item-labels flag the range is left alone; otherwise it is set to run from the
  // smallest marker to the largest.
  if (Flags(heap, scale) & kScaleFlagItemLabels) return mgNoErr;
  return ScaleSetRange(heap, scale, Markers(*d)[0].value, Markers(*d)[n - 1].value, 1, 0, nullptr);
}

int32 ScaleAddMarker(OHeap heap, int32 scale, const float64 *value) {
  // The backup comes before the array changes, so undo has the old list. Missing data, a null
  // value and a failed allocation share the same failure code.
  if (!BackUp(heap, scale)) return kScaleBackupFailed;
  ScaleData *d = ScaleDataOf(heap, scale);
  if (!d || !value || !GrowMarkers(d)) return kScaleBackupFailed;
  // From here n is the new count, already including the added marker.
  const int32 n = ScaleMarkerCount(*d) + 1;
  SetCount(*d, n);
  ScaleMarker &m = Markers(*d)[n - 1];
  m.value = *value;
  m.colour = (Flags(heap, scale) & kScaleFlagEndMarkers) ? ScaleValueToColor(heap, scale, *value) : 0;
  // The new marker sits at the end, at position n - 1, which index n + 1 names: with 4 markers
  // that is index 5, position 3. Resorting then moves it into order.
  ScaleResortMarker(d, n + 1);
  return kScaleRangeChanged;
}

int32 ScaleDeleteMarker(OHeap heap, int32 scale, int32 index) {
  if (!BackUp(heap, scale)) return kScaleBackupFailed;
  ScaleData *d = ScaleDataOf(heap, scale);
  const int32 n = d ? ScaleMarkerCount(*d) : 0;
  const int32 at = d ? MarkerAt(*d, index) : -1;
  // A position outside the list changes nothing and is reported as 0, not as a failure.
  if (at < 0 || at >= n) return 0;
  ScaleMarker *m = Markers(*d);
  // Closes the gap: deleting position 1 of 5 moves the 3 markers after it down by one.
  std::memmove(m + at, m + at + 1, static_cast<size_t>(n - at - 1) * sizeof(ScaleMarker));
  SetCount(*d, n - 1);
  // The count was lowered first, so if shrinking fails the list is still correct and merely has
  // spare room; that is why the failure is just logged.
  if (AZSetHandleSize(d->List, 4 + (n - 1) * static_cast<int32>(sizeof(ScaleMarker))) != mgNoErr)
    DBPrintf("Scale marker array is now bigger than my array");
  return kScaleRangeChanged;
}

int32 ScaleInsertMarkerCopy(OHeap heap, int32 scale, int32 index) {
  if (!BackUp(heap, scale)) return -5;
  ScaleData *d = ScaleDataOf(heap, scale);
  if (!d) return -5;
  const int32 n = ScaleMarkerCount(*d);
  int32 at = MarkerAt(*d, index);
  // The position is checked before growing, so a bad index does not change the array's size.
  if (at < 0 || at >= n || !GrowMarkers(d)) return -5;
  if (index == 0) at = n - 1;  // the slot before the last marker
  ScaleMarker *m = Markers(*d);
  // Shifting the tail up leaves the marker at both its old position and the next. Values 1, 4, 9
  // with index 3 become 1, 4, 4, 9, and the returned 3 names the lower copy. For index 0 that is
  // the one before the last, so the end marker stays put.
  std::memmove(m + at + 1, m + at, static_cast<size_t>(n - at) * sizeof(ScaleMarker));
  SetCount(*d, n + 1);
  return at + 2;
}

MgErr ScaleRescaleMarkers(OHeap heap, int32 scale) {
  ScaleData *d = ScaleDataOf(heap, scale);
  const int32 n = d ? ScaleMarkerCount(*d) : 0;
  if (n < 2) return mgNoErr;
  // Taken as low and high, not as dMin and dMax, so the markers stay in ascending order on a
  // reversed scale too.
  const float64 lo = std::min(d->dMin, d->dMax), hi = std::max(d->dMin, d->dMax);
  const float64 first = Markers(*d)[0].value, last = Markers(*d)[n - 1].value;
  // Nothing to do when the ends already match. Requiring last > first also keeps the division
  // below from dividing by zero when the markers all share one value.
  if ((first == lo && last == hi) || !(last > first)) return mgNoErr;
  if (!BackUp(heap, scale)) return mFullErr;
  // Fetched again because the pointer was taken before the backup ran.
  d = ScaleDataOf(heap, scale);
  ScaleMarker *m = Markers(*d);
  // Stretches linearly so the first marker lands on lo and the last on hi: markers 0, 5, 10 on a
  // range of 0 to 20 become 0, 10, 20.
  for (int32 k = 0; k < n; ++k) m[k].value = lo + (m[k].value - first) * (hi - lo) / (last - first);
  return mgNoErr;
}

// ---- The owner ----

UHandle ScaleGetOwnerLabels(OHeap heap, int32 scale) {
  // Follows a chain from the scale to its owner, the owner's digital display and that display's
  // ring names. A break anywhere gives null, which callers take to mean that the labels are
  // numbers.
  if (!Rec(heap, scale)) return nullptr;
  const int32 owner = Hdr(heap, scale)->owner;
  if (!Live(heap, owner)) return nullptr;
  const int32 cls = OHeapObjClass(heap, owner);
  if (cls != kClassSlide && cls != kClassKnob && cls != kClassColorRamp) return nullptr;
  if (!(Hdr(heap, owner)->flags & kScaleFlagItemLabels)) return nullptr;
  const int32 display = ObjFindPart(heap, owner, kPartDigitalOf, 0);
  const int32 names = Live(heap, display) ? ObjFindPart(heap, display, kPartRingNames, 0) : 0;
  // The second check makes sure the object is long enough to hold the word at kMLabelBuf before it
  // is read.
  if (!Live(heap, names) || !kx::ObjLive(heap, names, kMLabelBuf + 4)) return nullptr;
  // This is the owner's own handle, not a copy, so resizing or writing it changes the owner's
  // strings; ScaleCommitLabel relies on that.
  return reinterpret_cast<UHandle>(static_cast<intptr_t>(kx::OHeapWord(heap, names + kMLabelBuf)));
}

Bool32 ScaleMayBeLog(OHeap heap, int32 scale) {
  // A graph's scales may be logarithmic unless its type forbids it; the
  // graph records name the type (their own issue), so every scale may.
  return Rec(heap, scale) ? 1 : 0;
}

int32 CtrlGetScaleMapping(OHeap heap, int32 control, float64 *minOut, float64 *maxOut, int16 *rMinOut,
                          int16 *rMaxOut) {
  const int32 scale = Live(heap, control) ? ObjFindPart(heap, control, kPartScale, 0) : 0;
  const ScaleData *d = scale ? ScaleDataOf(heap, scale) : nullptr;
  // With no scale the outputs are left untouched, and the 0 looks the same as an ordinary "not
  // reversed" answer.
  if (!d) return 0;
  if (minOut) *minOut = d->dMin;
  if (maxOut) *maxOut = d->dMax;
  if (rMinOut) *rMinOut = d->rMin;
  if (rMaxOut) *rMaxOut = d->rMax;
  // True when values and coordinates grow the same way. Upright with rMin 100, rMax 0 and values 0
  // to 10 gives false; horizontal with rMin 0, rMax 100 gives true, then inverted. Both return 0,
  // so 1 marks a scale running against the usual direction for its orientation.
  const bool together = (d->rMin < d->rMax) == (d->dMin < d->dMax);
  return (Flags(heap, scale) & kScaleFlagHorizontal) ? !together : together;
}

int32 SlideFitScaleToItems(OHeap heap, int32 control) {
  const int32 scale = Live(heap, control) ? ObjFindPart(heap, control, kPartScale, 0) : 0;
  UHandle items = scale ? ScaleGetOwnerLabels(heap, scale) : nullptr;
  if (!items) return 0;
  const int32 n = *items ? *reinterpret_cast<const int32 *>(*items) : 0;
  // Items sit at 0 to n - 1, so four items give 0 to 3. Fewer than two use 0 to 1, since 0 to 0
  // would have no length.
  if (ScaleSetRange(heap, scale, 0, n < 2 ? 1 : n - 1, 1, 1, nullptr)) return kScaleBackupFailed;
  return kScaleTicksChanged;
}

// ---- Label edits ----

MgErr ScaleBackUpOwnerLabels(OHeap heap, int32 scale) {
  // Besides ending early, this check proves that the display and the names part looked up below
  // exist.
  if (!ScaleGetOwnerLabels(heap, scale)) return mgNoErr;
  const int32 display = ObjFindPart(heap, Hdr(heap, scale)->owner, kPartDigitalOf, 0);
  const int32 names = ObjFindPart(heap, display, kPartRingNames, 0);
  // The strings belong to the names object, so that object is backed up and not the scale. A
  // missing hook counts as success.
  auto *b = ObjEditHooks().undoBackupObj;
  return b ? b(heap, names) : mgNoErr;
}

// Takes one of two routes. If the owner supplies item strings, the typed text replaces one of
// them; otherwise it is read as a number and handed to ScaleRecalcMapping.
int32 ScaleCommitLabel(OHeap heap, int32 scale, int32 index, const uInt8 *text, int32 len) {
  ScaleRec *s = Rec(heap, scale);
  // Empty text is valid, and may come with a null pointer; null with a length is not.
  if (!s || index < 0 || len < 0 || (!text && len)) return 0;
  int32 reply = 0;
  if (UHandle items = ScaleGetOwnerLabels(heap, scale)) {
    if (ScaleBackUpOwnerLabels(heap, scale)) return kScaleBackupFailed;
    auto h = reinterpret_cast<CPStrHandle>(items);
    const int32 count = *h ? std::max((**h).cnt, 0) : 0;
    // Label indexes differ from marker indexes: 0 is the last major division, and others count
    // from 1. With 4 divisions, 0 gives item 3, 1 gives item 0 and 2 gives item 1.
    const int32 at = index == 0 ? kx::ObjRec<ScaleRec>(heap, scale)->nMajDivs - 1 : index - 1;
    if (at < 0 || at >= count) return 0;
    // The list again with the one string replaced (cut at 255 bytes).
    std::vector<uInt8> out(4);
    // Builds the whole list in a separate buffer, because the old strings are still being read
    // from the handle. The first four bytes are kept free for the count.
    for (int32 k = 0; k < count; ++k) {
      PStr old = CPStrIndex(h, k);
      const uInt8 *bytes = k == at ? text : old + 1;
      // Each string's length is stored in a single byte, hence the limit of 255.
      const int32 n = k == at ? std::min(len, 255) : old[0];
      out.push_back(static_cast<uInt8>(n));
      out.insert(out.end(), bytes, bytes + n);
    }
    // Nothing is written to the handle until the resize succeeds, so a failure leaves the owner's
    // strings intact.
    if (AZSetHandleSize(items, static_cast<int32>(out.size())) != mgNoErr) return kScaleBackupFailed;
    std::memcpy(out.data(), &count, 4);
    std::memcpy(*items, out.data(), out.size());
    reply = kScaleTicksChanged;
  } else {
    float64 v = 0;
    if (!TextToNum(text, len, kNumF64, &v, s->format, kNumNone, nullptr)) {
      // Text that is no number changes nothing, but the scale is still invalidated so that what
      // was typed gets drawn over.
      Inval(heap, scale);
      return 0;
    }
    reply = ScaleRecalcMapping(heap, scale, index, v, nullptr);
    Inval(heap, scale);
  }
  // Markers follow the new range only if the reply has bit 0x200 and the end-markers flag is set.
  if ((reply & 0x200) && (Flags(heap, scale) & kScaleFlagEndMarkers) && ScaleRescaleMarkers(heap, scale))
    return kScaleBackupFailed;
  return reply;
}

// ---- End colours ----

const DColor *ScaleEndColor(OHeap heap, int32 scale, int32 part) {
  ScaleData *d = ScaleDataOf(heap, scale);
  if (!d || (part != kPartLoColorBox && part != kPartHiColorBox)) return nullptr;
  // Asks whether the end with the smaller coordinate holds the larger value. With rMin 200, rMax
  // 20 and values 0 to 10, coordinate 20 holds 10, so the low box shows hiColor and the high box
  // loColor.
  const bool smallEndHigh = (d->rMin < d->rMax && d->dMax < d->dMin) || (d->rMax < d->rMin && d->dMax > d->dMin);
  const bool high = part == kPartLoColorBox ? smallEndHigh : !smallEndHigh;
  // Points into the scale's data, so use it before that data can move.
  return high ? &d->hiColor : &d->loColor;
}

// ---- Hits ----

namespace {

// The question and its answer together: where goes in, part and index come out. Part 0 with index
// -1 means that nothing was hit.
struct HitArg {
  Point where;
  int32 part, index;
};
// HitCallback finds its query through this pointer. ScaleHitTick aims it at a local and then puts
// the old value back, so a nested hit test does not disturb the outer one.
HitArg *gHit = nullptr;

// The right and bottom edges are outside, so two rectangles that share an edge never both claim a
// point.
bool Inside(const Rect &r, Point p) { return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right; }

int32 HitCallback(OHeap heap, int32, TickItem *it) {
  // Within one tick the label is tried first, then the major mark, then the minor mark, so where
  // they overlap the label wins. The bounds are read during the walk, while the parts stand at the
  // visited tick.
  if ((it->kinds & kTickLabel) && it->labelPart && Inside(Hdr(heap, it->labelPart)->bounds, gHit->where)) {
    gHit->part = kPartTickLabel, gHit->index = it->index;
    return 1;
  }
  if ((it->kinds & kTickMajor) && it->majorPart && Inside(Hdr(heap, it->majorPart)->bounds, gHit->where)) {
    gHit->part = kPartMajorTick, gHit->index = it->index;
    return 1;
  }
  if ((it->kinds & kTickMinor) && it->minorPart && Inside(Hdr(heap, it->minorPart)->bounds, gHit->where)) {
    gHit->part = kPartMinorTick, gHit->index = it->index;
    return 1;
  }
  return 0;
}

}  // namespace

namespace {

// Keeps copies of the bounds and text, because ScalePlaceLabel writes them back to the label part
// after the walk has ended.
struct LabelAt {
  int32 index;
  bool found;
  Rect bounds;
  std::string text;
};
LabelAt *gLabelAt = nullptr;

int32 LabelAtCallback(OHeap heap, int32, TickItem *it) {
  if (it->index != gLabelAt->index || !(it->kinds & kTickLabel) || !it->labelPart) return 0;
  gLabelAt->found = true;
  gLabelAt->bounds = Hdr(heap, it->labelPart)->bounds;
  if (kx::ObjLive(heap, it->labelPart, kLabelText + 4))
    if (TRec te = reinterpret_cast<TRec>(static_cast<intptr_t>(kx::OHeapWord(heap, it->labelPart + kLabelText))))
      if (LStrHandle t = TGetText(te); t && *t) gLabelAt->text.assign(reinterpret_cast<const char *>((**t).str), (**t).cnt);
  return 1;
}

}  // namespace

// Walks the ticks to learn where the label of the given index lies and what it says, then sets the
// scale's label part to match. Returns 0 and leaves that step out if no such label turns up.
Bool32 ScalePlaceLabel(OHeap heap, int32 scale, int32 index, UHandle ownerLabels) {
  const int32 label = Rec(heap, scale) ? ObjFindPart(heap, scale, kPartTickLabel, 0) : 0;
  if (!Live(heap, label) || !kx::ObjLive(heap, label, kLabelText + 4)) return 0;
  LabelAt at{index, false, Rect{}, {}};
  LabelAt *saved = gLabelAt;
  gLabelAt = &at;
  ScaleForEachTick(heap, scale, LabelAtCallback, 0, nullptr, 0, 0, ownerLabels);
  gLabelAt = saved;
  if (!at.found) return 0;
  Hdr(heap, label)->bounds = at.bounds;
  if (TRec te = reinterpret_cast<TRec>(static_cast<intptr_t>(kx::OHeapWord(heap, label + kLabelText)))) {
    TReplaceText(te, reinterpret_cast<const uInt8 *>(at.text.data()), static_cast<int32>(at.text.size()));
    // The text area is one pixel smaller on each side than the part: a 40 by 12 label gets a 38 by
    // 10 view.
    Rect view = at.bounds;
    DInsetRect(&view, 1, 1);
    TSetRect(te, &view);
  }
  return 1;
}

int32 ScaleHitTick(OHeap heap, int32 scale, Point where, UHandle ownerLabels, int32 *indexOut) {
  HitArg hit{where, 0, -1};
  HitArg *saved = gHit;
  gHit = &hit;
  ScaleForEachTick(heap, scale, HitCallback, 0, nullptr, 0, 0, ownerLabels);
  gHit = saved;
  if (indexOut) *indexOut = hit.index;
  return hit.part;
}

// ---- Dragging ----

namespace {

// One drag runs at a time: tracking is modal.
struct TrackState {
  // last is an angle in TrackTurn but a value in TrackValue, with multiplier and offset applied.
  // The sweep, step, start and marker value are those at the press, kept to compare with or to
  // restore.
  float64 last = 0, incr = 0, start = 0, range = 0, remembered = 0;
  bool incrChanged = false;
} gTrack;

// Rounds to the nearest multiple: 1.3 with a snap of 0.5 gives floor(2.6 + 0.5) * 0.5 = 1.5. A
// snap of zero or less means no snapping and avoids the division.
float64 Snapped(float64 a, float64 snap) { return snap > 0 ? std::floor(a / snap + 0.5) * snap : a; }

float64 AngleAt(OHeap heap, int32 scale, Point p, float64 snap) {
  float64 a = 0;
  RotScalePointToAngle(heap, kx::ObjRec<ScaleRec>(heap, scale)->dsOffset, p, &a);
  return Snapped(a, snap);
}

int32 TrackTurn(OHeap heap, int32 scale, ScaleTrackRec *t) {
  const int32 ds = kx::ObjRec<ScaleRec>(heap, scale)->dsOffset;
  const float64 angle = AngleAt(heap, scale, t->where, t->snap);
  // The press records the sweep and angle. With snapping on, it also puts rRef and rRng on the
  // grid, so that the later steps, which are differences of snapped angles, keep them there.
  if (t->phase == 1) {
    gTrack.range = ScaleDataAt(heap, ds)->rRng;
    gTrack.last = angle;
    Inval(heap, scale);
    if (t->snap <= 0) return 1;
    if (!BackUp(heap, scale)) return kScaleBackupFailed;
    ScaleData *d = ScaleDataAt(heap, ds);
    d->rRef = Snapped(d->rRef, t->snap);
    d->rRng = Snapped(d->rRng, t->snap);
    return 0x81;
  }
  int32 reply = 0;
  if (angle != gTrack.last) {
    const float64 last = gTrack.last;
    float64 delta;
    // Takes the short way across zero: from 0.1 to 6.2 the change is -0.18, not +6.1. The next
    // case handles the opposite crossing.
    if (angle > 1.5 * kPi && last < 0.5 * kPi) delta = -((kTwoPi - angle) + last);
    else if (last > 1.5 * kPi && angle < 0.5 * kPi) delta = (kTwoPi - last) + angle;
    else delta = angle - last;
    if (!BackUp(heap, scale)) return kScaleBackupFailed;
    ScaleData *d = ScaleDataAt(heap, ds);
    // Picks the tick index that sits at the reference angle: 1 on a rising scale, 0 on a reversed
    // one.
    const int32 refEnd = d->dMin < d->dMax ? 1 : 0;
    if (t->index == refEnd) {
      // The scale covers rRef down to rRef - rRng, so adding the change to one and twice the
      // change to the other moves the far end equally the other way. The opening stays
      // symmetrical.
      d->rRef += delta;
      d->rRng += 2 * delta;
    } else if (t->index == 1 - refEnd) {
      // Mirrors the case above for the far end. Once the sweep reaches zero or a full turn it can
      // change no further, so the sign flips and the whole scale turns with the pointer.
      d->rRng -= 2 * delta;
      d->rRef += (d->rRng <= 0 || d->rRng >= kTwoPi) ? delta : -delta;
    } else {
      d->rRef += delta;
    }
    // fmod keeps the sign, so negative results get a full turn added. Adding it to a tiny negative
    // number can round to exactly kTwoPi, which the last test turns into 0; rRef thus stays from 0
    // up to, but not including, a full turn.
    d->rRef = std::fmod(d->rRef, kTwoPi);
    if (d->rRef < 0) d->rRef += kTwoPi;
    if (!(d->rRef < kTwoPi)) d->rRef = 0;
    d->rRng = std::clamp(d->rRng, 0.0, kTwoPi);
    gTrack.last = angle;
    Inval(heap, scale);
    reply = 0x81;
  }
  // The ticks are chosen again on release, and only if the sweep differs from that at the press,
  // not on each move.
  if (t->phase == 2 && (Flags(heap, scale) & kScaleFlagRechoose) &&
      !NearlyEqualRel(ScaleDataAt(heap, ds)->rRng, gTrack.range)) {
    ScaleRecalcMapping(heap, scale, kScaleRecompute, 0, nullptr);
    reply |= 0x80;
  }
  return reply;
}

int32 TrackValue(OHeap heap, int32 scale, ScaleTrackRec *t) {
  const int32 ds = kx::ObjRec<ScaleRec>(heap, scale)->dsOffset;
  const int32 flags = Flags(heap, scale);
  const bool markers = flags & kScaleFlagMarkers;
  if (t->phase == 1) {
    const ScaleData *d = ScaleDataAt(heap, ds);
    if (!markers) {
      // Inner ticks are all handled as tick 2 for the rest of the drag.
      if (t->index >= 2) t->index = 2;
      gTrack.incr = d->dIncr, gTrack.start = d->dStart;
      gTrack.incrChanged = false;
    } else {
      // Dragging an end marker, or holding modifier bit 1, drags a copy and leaves the original
      // where it was.
      const bool end = t->index < 2;
      if (end || (t->modifiers & 1)) {
        const int32 copy = ScaleInsertMarkerCopy(heap, scale, t->index);
        if (copy < 0) return kScaleBackupFailed;
        t->index = copy;
      }
      const float64 *v = ScaleMarkerValuePtr(heap, scale, t->index);
      gTrack.remembered = v ? *v : 0;
    }
    // NaN equals nothing, so the first move always passes the "same value" test below.
    gTrack.last = std::nan("");
    return 1;
  }
  if (t->phase == 2) {
    t->index = -1;
    Inval(heap, scale);
    ScaleRecalcBounds(heap, scale);
    return 0x20280;
  }
  float64 v = 0;
  if (flags & kScaleFlagRotational) {
    float64 a = 0;
    RotScalePointToAngle(heap, ds, t->where, &a);
    RotScaleAngleToValue(heap, ds, kNumF64, a, &v);
  } else {
    int16 px = (flags & kScaleFlagHorizontal) ? t->where.h : t->where.v;
    ScalePixelsToValues(heap, ds, kNumF64, &px, 1, 1, &v, 8);
  }
  const ScaleData *d = ScaleDataAt(heap, ds);
  // When the pointer leaves the range, the marker goes back to its value at the press instead of
  // sticking to the end.
  if (markers && (v < std::min(d->dMin, d->dMax) || v > std::max(d->dMin, d->dMax))) v = gTrack.remembered;
  // Converts to the units shown to the user: 4 with multiplier 0.5 and offset 10 gives 12.
  const float64 user = v * d->dMultiplier + d->dOffset;
  if (user == gTrack.last) return 1;
  gTrack.last = user;
  int32 index = t->index;
  const int32 reply = ScaleRecalcMapping(heap, scale, t->index, user, &index);
  // The recalculation can hand back a different index, and the following moves must go on with
  // that one.
  t->index = index;
  d = ScaleDataAt(heap, ds);
  if (reply == 0) {
    if (markers || d->dIncr == gTrack.incr) return 1;
    // A move that had no effect matters only if an earlier one changed the step. The step and
    // start from the press are then restored, and the scale is still redrawn.
    if (!gTrack.incrChanged) return 1;
    ScaleData *w = ScaleDataAt(heap, ds);
    w->dIncr = gTrack.incr, w->dStart = gTrack.start;
  }
  if (!markers && d->dIncr != gTrack.incr) gTrack.incrChanged = true;
  if (auto *inval = SlideHooks().invalRect) inval(heap, &kx::ObjRec<ScaleRec>(heap, scale)->dynBounds);
  return 0x20281;
}

}  // namespace

int32 ScaleTrack(OHeap heap, int32 scale, ScaleTrackRec *t) {
  if (!Rec(heap, scale) || !t || !ScaleDataOf(heap, scale)) return 0;
  // Kind 0 turns a rotational scale, kind 1 drags a tick or marker value, and kind 2 just reports
  // which item was picked.
  switch (t->kind) {
    case 0:
      return (Flags(heap, scale) & kScaleFlagRotational) ? TrackTurn(heap, scale, t) : 0;
    case 1:
      return TrackValue(heap, scale, t);
    case 2: {
      const int32 n = kx::ObjRec<ScaleRec>(heap, scale)->nMajDivs;
      // Same numbering as in ScaleCommitLabel: with 6 divisions, index 0 gives item 5 and index 3
      // gives item 2.
      t->item = t->index == 0 ? n - 1 : t->index - 1;
      if (kx::ObjRec<ScaleRec>(heap, scale)->activeMarker != -1 && !BackUp(heap, scale)) return kScaleBackupFailed;
      return t->phase == 2 ? 8 : 9;
    }
    default:
      return 0;
  }
}

// ---- Dragging a knob's needle ----

namespace {

// The drag is modal: one needle at a time.
struct KnobState {
  // last lets an unmoved pointer be ignored; grab is the angle between pointer and needle at the
  // press.
  float64 last = 0, grab = 0;
} gKnob;

}  // namespace

// Sets value only when changed comes back as 1. Event 1 starts the drag and must come first, since
// 3 and 4 use the state it stores.
MgErr KnobTrackValue(OHeap heap, int32 knob, const KnobDrag &drag, float64 *value, Bool32 *changed) {
  *changed = 0;
  if (drag.event != 1 && drag.event != 3 && drag.event != 4) return mgNoErr;
  if (drag.part != kPartThumb && drag.part != 8 && drag.part != kPartFill) return mgNoErr;
  const int32 scale = Live(heap, knob) ? ObjFindPart(heap, knob, kPartScale, 0) : 0;
  const int32 needle = scale ? ObjFindPart(heap, knob, kPartThumb, 0) : 0;
  if (!Rec(heap, scale) || !Live(heap, needle) || !ScaleDataOf(heap, scale)) return mgNoErr;
  const int32 ds = kx::ObjRec<ScaleRec>(heap, scale)->dsOffset;
  float64 angle = 0;
  if (drag.event == 1) {
    const Rect &r = Hdr(heap, needle)->bounds;
    float64 needleAngle = 0;
    // The needle's angle is taken from the centre of its bounds.
    RotScalePointToAngle(heap, ds, Point{static_cast<int16>((r.top + r.bottom) / 2), static_cast<int16>((r.left + r.right) / 2)},
                         &needleAngle);
    gKnob.last = needleAngle;
    RotScalePointToAngle(heap, ds, drag.where, &angle);
    // Keeping the offset stops the needle jumping to the pointer: needle at 1.0, press at 1.2,
    // then a move to 1.5 gives 1.3. With the flag set the offset is 0 and the needle goes straight
    // to the pointer.
    gKnob.grab = (Hdr(heap, knob)->flags & 0x1000000) ? 0 : angle - needleAngle;
  }
  RotScalePointToAngle(heap, ds, drag.where, &angle);
  angle -= gKnob.grab;
  // Taking off the offset can leave the turn: 0.1 less 0.3 is -0.2, brought back to about 6.08.
  if (angle < 0) angle += kTwoPi;
  else if (angle > kTwoPi) angle -= kTwoPi;
  if (angle == gKnob.last) return mgNoErr;
  RotScaleAngleToValue(heap, ds, kNumF64, angle, value);
  gKnob.last = angle;
  *changed = 1;
  return mgNoErr;
}

// ---- Pop-up choices ----

namespace {

// Shows or hides a part of the scale (the colour strip and boxes).
void ShowPart(OHeap heap, int32 scale, int32 id, bool show) {
  const int32 part = ObjFindPart(heap, scale, id, 0);
  if (!Live(heap, part)) return;
  if (show) Hdr(heap, part)->flags &= ~kObjFlagHidden;
  else Hdr(heap, part)->flags |= kObjFlagHidden;
}

// Backs up the whole object, for choices that change flags; BackUp above covers changes to the
// scale's data.
bool BackUpObj(OHeap heap, int32 scale) {
  auto *b = ObjEditHooks().undoBackupObj;
  return !b || b(heap, scale) == mgNoErr;
}

}  // namespace

// Each branch leaves reply at 0 when the choice is already in force, so nothing is backed up or
// redrawn for it.
int32 ScalePopupChoice(OHeap heap, int32 scale, int32 menu, int32 item, int32 tickIndex, float64 value) {
  if (!Rec(heap, scale) || !ScaleDataOf(heap, scale)) return 0;
  const int32 flags = Flags(heap, scale);
  int32 reply = 0;
  if (menu == kScaleMenuMarkers) {
    const bool on = item == 2;
    if (on != static_cast<bool>(flags & kScaleFlagMarkers)) {
      if (!BackUpObj(heap, scale)) return kScaleBackupFailed;
      Hdr(heap, scale)->flags ^= kScaleFlagMarkers;
      // Turning markers on also sets style 1; turning them off leaves the style alone.
      if (on) {
        ScaleRecalcBounds(heap, scale);
        const int32 style = 1;
        if (ScaleStyle(heap, scale, nullptr, &style, nullptr)) return kScaleBackupFailed;
      }
      reply = 0x10280;
    }
  } else if (menu == kScaleMenuStyle) {
    int32 now = 0;
    ScaleStyle(heap, scale, &now, nullptr, nullptr);
    if (item != now) {
      Bool32 ok = 0;
      if (ScaleStyle(heap, scale, nullptr, &item, &ok)) return kScaleBackupFailed;
      if (ok) reply = kScaleTicksChanged;
    }
  } else if (menu == kScaleMenuMapping) {
    ScaleData *d = ScaleDataOf(heap, scale);
    // Menu items count from 1 and funIdx from 0, so items 1 and 2 store 0 and 1.
    if ((item == 1 || item == 2) && d->funIdx != item - 1) {
      if (!BackUp(heap, scale)) return kScaleBackupFailed;
      ScaleDataOf(heap, scale)->funIdx = static_cast<int16>(item - 1);
      ScaleRecalcMapping(heap, scale, kScaleRecompute, 0, nullptr);
      reply = kScaleRangeChanged;
    }
  } else if (menu == 0) {
    switch (item) {
      case kScaleItemColorStrip: {
        const int32 strip = ObjFindPart(heap, scale, kPartColorStrip, 0);
        // Two failures share this exit: a missing strip gives 0, a failed backup gives the failure
        // code.
        if (!Live(heap, strip) || !BackUpObj(heap, scale)) return Live(heap, strip) ? kScaleBackupFailed : 0;
        // The strip alone decides, so both colour boxes end up matching it even if they differed
        // before.
        const bool show = Hdr(heap, strip)->flags & kObjFlagHidden;
        for (int32 id : {int32{kPartColorStrip}, int32{kPartLoColorBox}, int32{kPartHiColorBox}}) ShowPart(heap, scale, id, show);
        reply = kScaleTicksChanged;
        break;
      }
      case kScaleItemInward:
        if (!(flags & kScaleFlagRotational)) {
          CtrlDataFault(__FILE__, __LINE__, "the inward bit of a linear scale");
          return 0;
        }
        if (!BackUpObj(heap, scale)) return kScaleBackupFailed;
        // On a rotational scale the horizontal bit means inward, which is why linear scales are
        // turned away above.
        Hdr(heap, scale)->flags ^= kScaleFlagHorizontal;
        reply = kScaleTicksChanged;
        break;
      case kScaleItemInterpolate:
        if (!BackUpObj(heap, scale)) return kScaleBackupFailed;
        Hdr(heap, scale)->flags ^= kScaleFlagColorSteps;
        reply = 0x10200;
        break;
      case kScaleItemAddMarker:
        reply = ScaleAddMarker(heap, scale, &value);
        break;
      case kScaleItemDeleteMarker:
        if (tickIndex < 2) return 0;  // the ends are never deleted
        reply = ScaleDeleteMarker(heap, scale, tickIndex);
        break;
      default:
        return 0;
    }
  }
  if (reply && reply != kScaleBackupFailed) {
    // Invalidated before and after the bounds are recalculated, so both the old area and the new
    // one are redrawn.
    Inval(heap, scale);
    ScaleRecalcBounds(heap, scale);
    Inval(heap, scale);
  }
  return reply;
}

// ---- Methods ----

namespace {

TRec FocusTextOf(OHeap heap) {
  const int32 root = OHeapRoot(heap);
  // Checks that the root object is long enough to hold the focus word before reading it.
  if (!kx::ObjBodyFits(heap, root, 4 * (kRootFocusTextWord + 1))) return nullptr;
  return reinterpret_cast<TRec>(static_cast<intptr_t>(kx::OHeapWord(heap, root + 4 * kRootFocusTextWord)));
}

int32 DrawTick(OHeap heap, int32 scale, TickItem *it) {
  const int32 mode = it->arg;
  if ((it->kinds & kTickLabel) && it->labelPart) {
    // The label is drawn before its greying, which has to lie on top of it. Returning 0 lets the
    // walk go on to the next tick.
    ObjSendDraw(heap, it->labelPart, nullptr, 0, mode);
    if (it->greyed)
      if (auto *grey = CtrlHooks().scaleItemGreyed) grey(heap, scale, it->labelPart);
  }
  if ((it->kinds & kTickMinor) && it->minorPart) ObjSendDraw(heap, it->minorPart, nullptr, 0, mode);
  if ((it->kinds & kTickMajor) && it->majorPart) ObjSendDraw(heap, it->majorPart, nullptr, 0, mode);
  return 0;
}

// Draws in layers: the fixed parts, the arc of a rotational scale, the ticks, and last a label
// being edited.
int32 ScaleDraw(OHeap heap, int32 scale, ObjArg, ObjArg, ObjArg mode) {
  ScaleRec *s = Rec(heap, scale);
  if (!s || (s->hdr.flags & kObjFlagHidden) || !WNeedsDraw(&s->hdr.bounds)) return 0;
  const int32 parts = s->partsList;
  int32 major = 0;
  // Runs from the end of the list to the start, so the first entry is drawn last and lies on top.
  for (int32 k = (parts ? ObjListCount(heap, parts) : 0) - 1; k >= 0; --k) {
    const int32 part = ObjListEntry(heap, parts, k);
    if (!Live(heap, part) || (Hdr(heap, part)->flags & kObjFlagHidden)) continue;
    const int32 id = Hdr(heap, part)->partID;
    // Noted before the skip below, because the arc takes its colour from the major mark. The tick
    // parts are skipped here since DrawTick draws them once for each tick.
    if (id == kPartMajorTick) major = part;
    if (id == kPartTickLabel || id == kPartMajorTick || id == kPartMinorTick) continue;
    if (id == kPartLoColorBox || id == kPartHiColorBox) {
      if (const DColor *c = ScaleEndColor(heap, scale, id)) ObjDrawPartRect(heap, part, *c, kDColorTransparent);
      continue;
    }
    if (id == kPartColorStrip)
      if (auto *strip = CtrlHooks().drawScaleColorStrip) {
        if (WNeedsDraw(&Hdr(heap, part)->bounds)) strip(heap, scale, part);
        continue;
      }
    ObjSendDraw(heap, part, nullptr, parts, mode);
  }
  const int32 flags = Flags(heap, scale);
  const ScaleData *d = ScaleDataOf(heap, scale);
  if (d && (flags & kScaleFlagRotational) && (flags & kScaleFlagEndTicks) && ScaleMarkIsLine(heap, major)) {
    const Rect square{static_cast<int16>(d->center.v - d->radius), static_cast<int16>(d->center.h - d->radius),
                      static_cast<int16>(d->center.v + d->radius), static_cast<int16>(d->center.h + d->radius)};
    const DColor c = static_cast<DColor>(kx::OHeapWord(heap, major + kCosmFgColor));
    DPenSave saved{};
    DSavePen(&saved);
    DSelectNormPen(c, c == kDColorWhite ? kDColorWhite : kDColorBlack);
    auto degrees = [](float64 a) {
      // Converts radians to the nearest whole degree: half pi gives 90. NaN becomes 0, and the
      // clamp keeps the cast within int32, as casting an out-of-range value is undefined.
      const float64 x = std::trunc(a * 57.2957795 + 0.5);
      return x == x ? static_cast<int32>(std::clamp(x, -720.0, 720.0)) : 0;
    };
    DFrameArc(&square, 90 - degrees(d->rRef), degrees(d->rRng));
    DRestorePen(&saved);
  }
  // A label being typed into is drawn where it is edited, with its caret,
  // after the other ticks (the walk leaves it alone).
  const int32 label = ObjFindPart(heap, scale, kPartTickLabel, 0);
  TRec edited = Live(heap, label) && kx::ObjLive(heap, label, kLabelText + 4)
                    ? reinterpret_cast<TRec>(static_cast<intptr_t>(kx::OHeapWord(heap, label + kLabelText)))
                    : nullptr;
  const bool editing = edited && (TIsActive(edited) || FocusTextOf(heap) == edited);
  ScaleForEachTick(heap, scale, DrawTick, mode.Int(), nullptr, editing ? kWalkKeepEdit : 0, 0,
                   ScaleGetOwnerLabels(heap, scale));
  if (editing) ObjSendDraw(heap, label, nullptr, 0, mode);
  if (auto *mark = CtrlHooks().drawCtlEditPartMark) mark(heap, scale);
  return 0;
}

int32 ScaleGetDataPtr(OHeap heap, int32 scale, ObjArg part, ObjArg, ObjArg flag) {
  // Answers only for the two end boxes; for other parts ScaleEndColor gives null, which becomes 0.
  if (flag.Int() != 0 || !Live(heap, part.Int())) return 0;
  const DColor *c = ScaleEndColor(heap, scale, Hdr(heap, part.Int())->partID);
  return static_cast<int32>(reinterpret_cast<intptr_t>(c));
}

// The selection operations the panel answers for every scale, and the
// export and import of VI strings (52, 53) that a control's or graph's own
// scale does not take part in.
ObjMethodFor<kMsgTrackSelect> gPanelTrackSelect = nullptr;
// TrackSelect carries the operation's record first and its code second.
int32 ScaleTrackSelect(OHeap heap, int32 scale, ObjArg record, ObjArg op) {
  if (op.Int() == 52 || op.Int() == 53) {
    const int32 id = Hdr(heap, scale)->partID;
    if (id == kPartScale || id == kPartXScale || id == kPartYScale || id == kPartZScale) return 0;
  }
  return gPanelTrackSelect ? gPanelTrackSelect(heap, scale, record, op) : 0;
}

// The data hook's view of the owner's labels: the strings as a pointer.
UPtr OwnerLabels(OHeap heap, int32 scalePart) {
  return reinterpret_cast<UPtr>(ScaleGetOwnerLabels(heap, scalePart));
}

int32 MaxTicks(OHeap heap, int32 scale, Bool32 rotational) { return ScaleLabelsFit(heap, scale, rotational); }

}  // namespace

void RegisterScaleMethods() {
  if (const ObjClassRec *r = ObjClassRecByIndex(kClassScale)) {
    auto current = reinterpret_cast<ObjMethodFor<kMsgTrackSelect>>(r->methods[kMsgTrackSelect]);
    // Saves the panel's method before it is replaced below. The test matters when this runs twice:
    // saving ScaleTrackSelect as its own fallback would make it call itself without end.
    if (current != ScaleTrackSelect) gPanelTrackSelect = current;
  }
  ObjSetMethod<kMsgDraw>(kClassScale, ScaleDraw);
  ObjSetMethod<kMsgGetDataPtr>(kClassScale, ScaleGetDataPtr);
  ObjSetMethod<kMsgTrackSelect>(kClassScale, ScaleTrackSelect);
  CtrlNeighbours &c = CtrlHooks();
  c.scaleMaxTicks = MaxTicks;
  c.scaleMarkerValuePtr = ScaleMarkerValuePtr;
  c.scaleResortMarker = ScaleResortMarker;
  c.scaleLayout = ScaleLayout;
  ObjDataHooks().scaleOwnerLabels = OwnerLabels;
}

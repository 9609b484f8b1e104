// Showing the values of a slide or knob: its thumbs (part 23) move to the
// values' places on the scale, the fills (part 31) follow, the digital
// displays (part 8001) take the values, and the changed area is redrawn
// within the housing (part 8) or invalidated. The scale's mapping and the
// drawing of the parts belong to the graphs and the panel: they are reached
// through the hooks of kxslide.h; the cached background is laid back here.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kxdatatype.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxpartdraw.h"
#include "kxslide.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgnumbers.h"
#include "mgrect.h"
#include "kxdataptr.h"

// Shows new values on a slide or knob in one pass. SlideDisplayValues reads the data element by
// element through Values, moves the thumbs, then sets the fills. Both steps add the places they
// leave to one Area and the places they take to another. Those two areas decide at the end between
// drawing at once and invalidating. The hooks returned here are one shared table: an entry left
// null is skipped or replaced by a default, so the geometry hooks must be set before the values
// are shown.
SlideNeighbours &SlideHooks() {
  static SlideNeighbours hooks;
  return hooks;
}

namespace {

// The smallest body an object must have before its part header may be read.
constexpr int32 kHdr = static_cast<int32>(sizeof(ObjPartHeader));
constexpr int32 kSlideImageWord = 52, kSlideActiveThumb = 56;  // pMap, activeThumb
constexpr int32 kPartHousing = 8;
constexpr int32 kSlideFlagIndicator = 0x1, kSlideFlagImageStale = 0x400000;
constexpr int32 kFillFromHigh = 0x400000, kFillFromNeighbour = 0x800000, kFillStrips = 0x2;
constexpr int32 kHousingNoClip = 0x4;
constexpr int32 kResultInvalidated = 0x20000;
constexpr int32 kMultiCount = 36, kMultiCurrent = 38, kMultiImages = 40;
// Bounds the climb through the owners, so that a chain that loops back on itself still ends.
constexpr int32 kMaxOwnerDepth = 256;

// A growing redraw area: the union of the rectangles added.
struct Area {
  // While this is false, r holds no area and must not be read.
  bool any = false;
  Rect r{};
  void Add(const Rect &a) {
    // An empty rectangle is dropped here, so it can neither start the area nor stretch it.
    if (DEmptyRect(&a)) return;
    if (!any) {
      r = a;
      any = true;
    } else {
      DUnionRect(&a, &r);
    }
  }
};

// The values of the slide's data, one per element of a cluster.
struct Values {
  // Null when the slide has no type; the thumb and fill steps are then skipped.
  ConstTDPtr td = nullptr;  // the slide's type
  int32 count = 0;
  bool cluster = false;
  // The element's descriptor and address in a datum; null without data.
  const uInt8 *Elem(const uInt8 *datum, int32 i, ConstTDPtr *elemTd) const {
    *elemTd = td;
    // A plain number has one element, so the datum itself is returned whatever i is.
    if (!datum || !cluster) return datum;
    // The walk advances a copy of the descriptor pointer. td must go on naming the whole cluster
    // for the next call.
    ConstTDPtr cursor = td;
    const uInt8 *at = TDClusterElemOffset(&cursor, const_cast<uInt8 *>(datum), i);
    *elemTd = cursor;
    return at;
  }
  // Converts the element to a double, the low four bits of its type code naming the source format.
  // Missing data or a missing descriptor reads as 0.
  double Value(const uInt8 *datum, int32 i) const {
    ConstTDPtr etd = nullptr;
    const uInt8 *at = Elem(datum, i, &etd);
    double d = 0;
    if (at && etd) ConvertNum(TDCode(etd) & 0x0F, at, kNumF64, &d);
    return d;
  }
  // Compares the bytes, not the numbers. Missing data or an unknown size counts as different, so
  // in doubt the thumb is refreshed.
  bool Same(const uInt8 *a, const uInt8 *b, int32 i) const {
    ConstTDPtr ta = nullptr, tb = nullptr;
    const uInt8 *pa = Elem(a, i, &ta), *pb = Elem(b, i, &tb);
    if (!pa || !pb || !ta) return false;
    int32 size = DataSize(ta);
    return size > 0 && std::memcmp(pa, pb, static_cast<size_t>(size)) == 0;
  }
};

// Climbs from owner to owner until an array is found. The slide itself is not tested, and an owner
// too small to hold a header ends the search with false.
bool IsElementOfArray(OHeap heap, int32 obj) {
  int32 o = kx::PartHdr(heap, obj)->owner;
  for (int32 depth = 0; o && depth < kMaxOwnerDepth; ++depth) {
    if (!kx::ObjBodyFits(heap, o, kHdr)) return false;
    if (OHeapObjClass(heap, o) == kClassArray) return true;
    o = kx::PartHdr(heap, o)->owner;
  }
  return false;
}

// Selects image i of a thumb (a MultiCosmetic): the image goes into the
// decoration's own image word.
void SelectThumbImage(OHeap heap, int32 thumb, int32 i) {
  // Other classes have no image list and are left alone. The size test covers the two 16-bit
  // words, count and current, that end at byte 40.
  if (OHeapObjClass(heap, thumb) != kClassMultiCosmetic || !kx::ObjLive(heap, thumb, kMultiImages)) return;
  int32 count = *reinterpret_cast<int16 *>(*heap + thumb + kMultiCount);
  // The list must lie wholly inside the object: three images need 40 + 12 = 52 bytes.
  if (count <= 0 || kMultiImages + 4 * count > GetOHeapObjSize(heap, thumb)) return;
  // A decoration with fewer images than asked for shows its last one, so image 1 of a single-image
  // thumb becomes image 0.
  if (i >= count) i = count - 1;
  *reinterpret_cast<int16 *>(*heap + thumb + kMultiCurrent) = static_cast<int16>(i);
  kx::OHeapWord(heap, thumb + kCosmImage) = kx::OHeapWord(heap, thumb + kMultiImages + 4 * i);
}

// Keeps the size and the other axis and centres the rectangle on pos. A width of 9 at pos 100
// gives left 100 - 4 = 96 and right 105, so pixel 100 is the middle one.
Rect CentredOn(const Rect &r, bool horizontal, int32 pos) {
  Rect out = r;
  if (horizontal) {
    int32 w = RectWidth(&r);
    out.left = static_cast<int16>(pos - w / 2);
    out.right = static_cast<int16>(out.left + w);
  } else {
    int32 h = RectHeight(&r);
    out.top = static_cast<int16>(pos - h / 2);
    out.bottom = static_cast<int16>(out.top + h);
  }
  return out;
}

// Without the hook every value maps to pixel 0.
int32 ToPixel(OHeap heap, int32 scale, double v) {
  auto *px = SlideHooks().scaleValueToPixel;
  return px ? px(heap, scale, v) : 0;
}

// Moves an object by a displacement, or sets its bounds, with undo backups
// of the VI suppressed.
void OffsetNoBkup(OHeap heap, int32 obj, int32 dv, int32 dh) {
  UHandle vi = kx::HeapVI(heap);
  Bool32 s = kx::SuppressBackup(vi, 1);
  Point d{static_cast<int16>(dv), static_cast<int16>(dh)};
  ObjSendOffset(heap, obj, &d);
  // Suppression is lifted only if the first call returned nonzero; otherwise it is left as it
  // stands.
  if (s) kx::SuppressBackup(vi, 0);
}
void SetBoundsNoBkup(OHeap heap, int32 obj, const Rect &r) {
  UHandle vi = kx::HeapVI(heap);
  Bool32 s = kx::SuppressBackup(vi, 1);
  // The message takes a writable rectangle, so it gets a copy and the caller's stays as it was.
  Rect copy = r;
  ObjSendSetBounds(heap, obj, &copy, 0);
  if (s) kx::SuppressBackup(vi, 0);
}

// The strips by which two rectangles that share one extent differ along
// the axis: where a reaches beyond b.
void AddStrips(const Rect &a, const Rect &b, bool horizontal, Area *to) {
  // With a from 10 to 50 and b from 20 to 40, the strips are 10 to 20 and 40 to 50. Calling it
  // again with a and b exchanged gives the strips that b adds.
  Rect s = a;
  if (horizontal) {
    if (a.left < b.left) {
      // The minimum keeps the strip inside a when the two do not meet: a from 10 to 20 beside b
      // from 30 to 40 yields all of a.
      s.right = std::min(a.right, b.left);
      to->Add(s);
    }
    // The first strip may have shortened s, so the second starts again from a.
    s = a;
    if (a.right > b.right) {
      s.left = std::max(a.left, b.right);
      to->Add(s);
    }
  } else {
    if (a.top < b.top) {
      s.bottom = std::min(a.bottom, b.top);
      to->Add(s);
    }
    s = a;
    if (a.bottom > b.bottom) {
      s.top = std::max(a.top, b.bottom);
      to->Add(s);
    }
  }
}

}  // namespace

// Bit 0 of flags asks for the redraw, bit 1 for the digital displays, bit 2 for setting up the
// port around the work. Without oldData nothing is compared and each thumb is handled; without
// newData the values read as 0. The result joins the bits returned by the displays with
// kResultInvalidated.
int32 SlideDisplayValues(OHeap heap, int32 slide, const void *oldData, const void *newData, int32 flags) {
  if (flags > 7 || flags < 0) {
    DBAssert("slidevalues", __LINE__, "slide display flags above 7");
    return 0;
  }
  if (!kx::ObjLive(heap, slide, kSlideActiveThumb + 4) || !ObjIsA(heap, slide, kClassSlide)) return 0;
  const SlideNeighbours &hooks = SlideHooks();
  // Paired with the call before the final return; a return added between the two would leave the
  // port set up.
  if ((flags & 4) && hooks.setupPort) hooks.setupPort(heap, 1);
  const uInt8 *oldD = static_cast<const uInt8 *>(oldData), *newD = static_cast<const uInt8 *>(newData);

  Values v;
  TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, slide)->typeDesc;
  v.td = id ? TMGetTypeDesc(heap, id) : nullptr;
  v.cluster = v.td && TDCode(v.td) == kTDCluster;
  v.count = v.cluster ? TDCount(v.td) : 1;
  bool knob = OHeapObjClass(heap, slide) == kClassKnob;
  bool multi = v.count > 1;
  // For an element of an array the tests for equal data and equal places are overridden, so its
  // parts are set and drawn even if nothing seems to have changed.
  bool element = IsElementOfArray(heap, slide);
  int32 slideFlags = kx::PartHdr(heap, slide)->flags;
  bool horizontal = slideFlags & kDDOFlagGrowH;
  int32 active = kx::OHeapWord(heap, slide + kSlideActiveThumb);
  int32 scale = ObjFindPart(heap, slide, kPartScale, 0);
  int32 result = 0;
  bool changed = false;
  // The places left go into first, the places taken into second. They stay apart because the
  // background is laid back under first alone.
  Area first, second;

  // Thumbs, and the digital displays with bit 1.
  for (int32 i = 0; v.td && i < v.count; ++i) {
    // An unchanged element skips its digital display as well as its thumb.
    if (oldD && !element && v.Same(oldD, newD, i)) continue;
    if (flags & 2) {
      int32 display = ObjFindPart(heap, slide, kPartDigitalOf, i);
      if (kx::ObjLive(heap, display, kHdr)) {
        ConstTDPtr etd = nullptr;
        result |= kx::DisplayValNoBkup(heap, display, oldD ? v.Elem(oldD, i, &etd) : nullptr,
                                       newD ? v.Elem(newD, i, &etd) : nullptr);
      }
    }
    int32 thumb = ObjFindPart(heap, slide, kPartThumb, i);
    if (!kx::ObjLive(heap, thumb, kHdr)) continue;
    // In a control with several thumbs the active one gets image 0 and the others image 1, for
    // knobs and slides alike. They differ otherwise: a single thumb or an indicator's thumb gets
    // image 1 on a knob and image 0 on a slide.
    int32 image = knob ? ((multi && !(slideFlags & kSlideFlagIndicator) && i == active) ? 0 : 1)
                       : ((multi && !(slideFlags & kSlideFlagIndicator) && i != active) ? 1 : 0);
    SelectThumbImage(heap, thumb, image);
    double value = v.Value(newD, i);
    // Copied, because the old bounds are still needed after the thumb has been moved.
    Rect present = kx::PartHdr(heap, thumb)->bounds;
    if (knob) {
      // A needle handled by the hook adds no rectangle; changed alone makes the redraw step run
      // for it.
      if (hooks.needleProc && hooks.needleProc(heap, slide, thumb, value)) {
        changed = true;
        continue;
      }
      Point p{0, 0};
      if (hooks.scaleValueToPoint) hooks.scaleValueToPoint(heap, scale, value, &p);
      Rect place;
      DSetRectCtr(&place, p.h, p.v, RectWidth(&present), RectHeight(&present));
      if (DEqualRect(&place, &present) && !element) continue;
      first.Add(present);
      second.Add(place);
      SetBoundsNoBkup(heap, thumb, place);
      // The header is fetched again after the message, since the check concerns the bounds the
      // thumb really received.
      const Rect &now = kx::PartHdr(heap, thumb)->bounds;
      if (RectWidth(&now) != RectWidth(&present) || RectHeight(&now) != RectHeight(&present))
        DBAssert("slidevalues", __LINE__, "a thumb whose size changed");
      changed = true;
      continue;
    }
    Rect place = CentredOn(present, horizontal, ToPixel(heap, scale, value));
    // With old data the former place is computed from the old value; without it the thumb's bounds
    // serve.
    Rect was = oldD ? CentredOn(present, horizontal, ToPixel(heap, scale, v.Value(oldD, i))) : present;
    if (DEqualRect(&place, &was) && !element) continue;
    first.Add(was);
    second.Add(place);
    // The displacement counts from the present bounds, not from was, so the thumb lands on place
    // even if the two differ. From left 96 to left 116 it is 20 across and 0 down.
    OffsetNoBkup(heap, thumb, place.top - present.top, place.left - present.left);
    changed = true;
  }

  // Fills follow the values; a knob has none.
  if (!knob && v.td) {
    double lo = 0, hi = 0;
    if (hooks.scaleRange) hooks.scaleRange(heap, scale, &lo, &hi);
    // A scale may run backwards, and std::clamp below requires the lower limit first.
    if (lo > hi) std::swap(lo, hi);
    int32 list = kx::ObjPartsList(heap, slide);
    for (int32 k = 0; k < ObjListCount(heap, list); ++k) {
      int32 fill = ObjListEntry(heap, list, k);
      if (!kx::ObjLive(heap, fill, kHdr)) continue;
      // A copy of the header: its bounds are the fill's old place and must outlast the change of
      // bounds below.
      const ObjPartHeader fh = *kx::PartHdr(heap, fill);
      if (fh.partID != kPartFill || (fh.flags & kObjFlagHidden)) continue;
      // The fill's order number picks its element; one outside the cluster, or missing data, gives
      // 0.
      double value = (newD && fh.partOrder >= 0 && fh.partOrder < v.count) ? v.Value(newD, fh.partOrder) : 0;
      // A value beyond the scale fills up to its end and no further.
      value = std::clamp(value, lo, hi);
      bool fromHigh = fh.flags & kFillFromHigh;
      double start = fromHigh ? hi : lo;
      // On a scale from 0 to 10 with thumbs at 3 and 8, the fill of 8 from the low end starts at
      // 3, while the fill of 3 still starts at 0. Filled from the high end, the fill of 3 starts
      // at 8.
      if (multi && (fh.flags & kFillFromNeighbour) && newD) {
        // The nearest other thumb's value between the start and this value.
        for (int32 j = 0; j < v.count; ++j) {
          if (j == fh.partOrder) continue;
          double o = v.Value(newD, j);
          bool between = fromHigh ? (o >= value && o <= start) : (o >= start && o <= value);
          if (between && (fromHigh ? o < start : o > start)) start = o;
        }
      }
      // Pixels may fall as values rise, so the smaller one becomes the left or top edge. The extra
      // 1 includes the last pixel: 40 and 90 give 40 to 91, and equal pixels still give a fill one
      // pixel thick.
      int32 p0 = ToPixel(heap, scale, start), p1 = ToPixel(heap, scale, value);
      Rect r = fh.bounds;
      if (horizontal) {
        r.left = static_cast<int16>(std::min(p0, p1));
        r.right = static_cast<int16>(std::max(p0, p1) + 1);
      } else {
        r.top = static_cast<int16>(std::min(p0, p1));
        r.bottom = static_cast<int16>(std::max(p0, p1) + 1);
      }
      if (!DEqualRect(&r, &fh.bounds) || element) {
        SetBoundsNoBkup(heap, fill, r);
        // With this flag just the strips by which the old and new fill differ are redrawn, instead
        // of both rectangles whole.
        if (fh.flags & kFillStrips) {
          AddStrips(fh.bounds, r, horizontal, &first);
          AddStrips(r, fh.bounds, horizontal, &second);
        } else {
          first.Add(fh.bounds);
          second.Add(r);
        }
        changed = true;
      }
      // With a single value the first visible fill is the one that counts.
      if (!multi) break;
    }
  }

  // Redraw within the housing, or invalidate.
  if ((flags & 1) && changed) {
    int32 mode = hooks.blinkResolveKind ? hooks.blinkResolveKind(heap, slide, 4) : 1;
    if ((flags & 2) && mode == 1) mode = 2;
    int32 housing = ObjFindPart(heap, slide, kPartHousing, 0);
    if (!kx::ObjLive(heap, housing, kHdr)) housing = 0;
    Rect box = housing ? kx::PartHdr(heap, housing)->bounds : Rect{};
    if (housing && scale) {
      int32 list = kx::ObjPartsList(heap, slide);
      const Rect &sb = kx::PartHdr(heap, scale)->bounds;
      // A scale that follows the housing in the parts list and lies inside it lets both areas be
      // cut to the housing. They then cannot count as outside below.
      if (ObjListFind(heap, list, scale) > ObjListFind(heap, list, housing) && DRectInRect(&sb, &box)) {
        if (first.any) DSectRect(&first.r, &box, &first.r);
        if (second.any) DSectRect(&second.r, &box, &second.r);
      }
    }
    // An area that was never filled, or that the cut left empty, does not force an invalidation.
    auto outside = [&](const Area &a) { return a.any && !DEmptyRect(&a.r) && !DRectInRect(&a.r, &box); };
    // Drawing at once is confined to the housing's box, so a missing housing, the no-clip flag or
    // an area reaching beyond the box leads to invalidation.
    if (!housing || (kx::PartHdr(heap, housing)->flags & kHousingNoClip) || outside(first) || outside(second)) {
      if (hooks.invalRect) {
        if (first.any) hooks.invalRect(heap, &first.r);
        if (second.any) hooks.invalRect(heap, &second.r);
      }
      result |= kResultInvalidated;
    } else {
      int32 image = kx::OHeapWord(heap, slide + kSlideImageWord);
      // Without a usable cached image the drawing starts with the housing. The flags are read
      // anew, since the messages sent above may have changed them.
      if (!image || (kx::PartHdr(heap, slide)->flags & kSlideFlagImageStale)) {
        if (hooks.drawInClip) hooks.drawInClip(heap, slide, &box, kPartHousing, mode);
      } else {
        // The cached background covers the places left; the thumbs are drawn after it, or it would
        // paint over them.
        if (first.any) ObjDrawImageArea(heap, image, &first.r);
        if (hooks.drawInClip) hooks.drawInClip(heap, slide, &box, kPartThumb, mode);
      }
    }
  }
  if ((flags & 4) && hooks.setupPort) hooks.setupPort(heap, 0);
  return result;
}

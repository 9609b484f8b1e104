// Graph and chart attributes: the four groups by graph type, each index
// decoded to what it names (plot area, parts shown, colours, the X, Y and Z
// scale clusters, the active plot's style, the colour table, a chart's
// update mode and history), read and written in the template's types.
#include "kxgraphattr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kxarrays.h"
#include "kxcharts.h"
#include "kxdataptr.h"
#include "kxclasses.h"
#include "kxdata.h"
#include "kxdatatype.h"
#include "kxformatcode.h"
#include "kxfpdata.h"
#include "kxgraphdraw.h"
#include "kxgraphsup.h"
#include "kxintensity.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxplotdata.h"
#include "kxplotpaint.h"
#include "kxscale.h"
#include "kxscalemap.h"
#include "kxtypemgr.h"
#include "mainchain.h"
#include "mgrsrc.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"

// The last number of each entry equals the count of items that ItemsOf lays out for that group:
// 56, 59, 67 and 69. GraphGroupAttr checks an index against both, so a row added to ItemsOf needs
// the same change here and in the matching template.
const AttrGroup kGraphAttrGroup{"graphattr", 58, 712, 809, 56};
const AttrGroup kChartAttrGroup{"chartattr", 57, 711, 808, 59};
const AttrGroup kIGraphAttrGroup{"igraphattr", 65, 717, 813, 67};
const AttrGroup kIChartAttrGroup{"ichartattr", 55, 715, 811, 69};

// Intensity charts are tested before the general chart test, so they get their own group even
// where GraphTypeIsChart accepts their types too. A type that no test claims falls to the plain
// graph group.
const AttrGroup *GraphAttrGroupOfType(int32 type) {
  if (type == kGraphIntensity || type == kGraphIntensityTransposed) return &kIGraphAttrGroup;
  if (type >= kChartIntensitySweep && type <= kChartIntensityStrip) return &kIChartAttrGroup;
  if (GraphTypeIsChart(type)) return &kChartAttrGroup;
  return &kGraphAttrGroup;
}

// The size and class tests come first because the record is read straight from the heap at the
// given id. A null result means the object is no graph, and callers must test for it before using
// the group.
const AttrGroup *GraphAttrGroupOf(OHeap heap, int32 graph) {
  if (!kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec))) ||
      OHeapObjClass(heap, graph) != kClassGraphChart)
    return nullptr;
  return GraphAttrGroupOfType(kx::ObjRec<GraphRec>(heap, graph)->graphType);
}

namespace {

// What an index of a group names.
enum Kind : int32 {
  kSize, kLegendShown, kPaletteShown, kScrollShown, kDigitalShown, kColorScaleShown, kTransposed, kOffScreen,
  kAreaColors, kGridColors, kXScale, kYScale, kZScale, kActivePlot, kPlotName, kPlotInfo, kUpdateMode,
  kExplicitTable, kColorTable, kHistory
};
struct Item {
  Kind kind;
  int32 sub;  // the element within a cluster (0 the cluster)
};

// The items of a group, index by index.
int32 ItemsOf(const AttrGroup *g, Item *out) {
  int32 n = 0;
  auto run = [&](Kind k, int32 count) {
    for (int32 i = 0; i < count; ++i) out[n++] = Item{k, i};
  };
  const bool chart = g == &kChartAttrGroup || g == &kIChartAttrGroup;
  const bool intensity = g == &kIGraphAttrGroup || g == &kIChartAttrGroup;
  run(kSize, 3);
  run(intensity ? kColorScaleShown : kLegendShown, 1);
  run(kPaletteShown, 1);
  if (chart) run(kScrollShown, 1);
  if (g == &kChartAttrGroup) run(kDigitalShown, 1);
  run(kTransposed, 1);
  if (!chart) run(kOffScreen, 1);
  run(kAreaColors, 3);
  run(kGridColors, 3);
  run(kXScale, 16);
  run(kYScale, 16);
  if (intensity) {
    // A Z scale has four elements of its own in front of the fifteen that X and Y have, so its run
    // is 20 long where theirs is 16. ZElem subtracts 4 to get back to the shared numbering.
    run(kZScale, 20);
    run(kExplicitTable, 1);
    run(kColorTable, 1);
  } else {
    run(kActivePlot, 1);
    run(kPlotName, 1);
    run(kPlotInfo, 9);
  }
  if (chart) {
    run(kUpdateMode, 1);
    run(kHistory, 1);
  }
  return n;
}

// The element of a template at a depth-first index (members of arrays not
// counted); null past its end.
ConstTDPtr ElemAt(ConstTDPtr cluster, int32 index, int32 *at) {
  ConstTDPtr e = TDElem(cluster, 0);
  for (int32 k = 0; k < TDCount(cluster); ++k, e = TDNext(e)) {
    if (*at == index) return TDStripNames(e);
    ++*at;
    ConstTDPtr s = TDStripNames(e);
    if (TDCode(s) == kTDCluster)
      if (ConstTDPtr f = ElemAt(s, index, at)) return f;
  }
  return nullptr;
}

// Scalar values in a datum of the template's kinds.
float64 GetNum(ConstTDPtr td, const void *p) {
  switch (TDCode(td)) {
    case kTDBool: case kTDU8: return *static_cast<const uInt8 *>(p);
    case kTDI8: return *static_cast<const int8 *>(p);
    case kTDI16: { int16 v; std::memcpy(&v, p, 2); return v; }
    case kTDU16: { uInt16 v; std::memcpy(&v, p, 2); return v; }
    case kTDI32: { int32 v; std::memcpy(&v, p, 4); return v; }
    case kTDU32: { uInt32 v; std::memcpy(&v, p, 4); return v; }
    case kTDF64: { float64 v; std::memcpy(&v, p, 8); return v; }
    default: return 0;
  }
}
// Integers are clamped to the range of their kind before the cast, because casting an out-of-range
// floating value is undefined in C++; 300 stored in a kTDU8 becomes 255. Fractions are cut toward
// zero, and a Boolean stores 1 for whatever is not 0. A kind without a case leaves the datum
// untouched.
void PutNum(ConstTDPtr td, void *p, float64 v) {
  switch (TDCode(td)) {
    case kTDBool: *static_cast<uInt8 *>(p) = v != 0; break;
    case kTDU8: *static_cast<uInt8 *>(p) = static_cast<uInt8>(std::clamp(v, 0.0, 255.0)); break;
    case kTDI8: *static_cast<int8 *>(p) = static_cast<int8>(std::clamp(v, -128.0, 127.0)); break;
    case kTDI16: { const int16 w = static_cast<int16>(std::clamp(v, -32768.0, 32767.0)); std::memcpy(p, &w, 2); break; }
    case kTDU16: { const uInt16 w = static_cast<uInt16>(std::clamp(v, 0.0, 65535.0)); std::memcpy(p, &w, 2); break; }
    case kTDI32: { const int32 w = static_cast<int32>(std::clamp(v, -2147483648.0, 2147483647.0)); std::memcpy(p, &w, 4); break; }
    case kTDU32: { const uInt32 w = static_cast<uInt32>(std::clamp(v, 0.0, 4294967295.0)); std::memcpy(p, &w, 4); break; }
    case kTDF64: std::memcpy(p, &v, 8); break;
    default: break;
  }
}

// A handle inside a datum, which the data layout may leave unaligned:
// read on entry, written back on exit.
struct HandleSlot {
  void *p;
  UHandle h;
  explicit HandleSlot(void *at) : p(at) { std::memcpy(&h, p, sizeof h); }
  ~HandleSlot() { std::memcpy(p, &h, sizeof h); }
  HandleSlot(const HandleSlot &) = delete;
  HandleSlot &operator=(const HandleSlot &) = delete;
};

// The state of one attribute call, passed down from GraphGroupAttr through Walk and Leaf to the
// element methods. It is built anew for each call, so nothing gathered in the range fields carries
// over to the next one.
struct Ctx {
  OHeap heap;
  int32 graph;
  DDOAttrCallRec *rec;
  const AttrGroup *group;
  const Item *items;
  int32 count;
  bool read;
  // A range written as a whole (the range cluster or the scale cluster):
  // both ends set together when the cluster ends.
  bool wholeRange = false;
  // NAN stands for an end that has not been given, and SetUserRange then keeps the current value
  // of that end.
  float64 lo = NAN, hi = NAN;
};

GraphRec *G(const Ctx &c) { return kx::ObjRec<GraphRec>(c.heap, c.graph); }
// The header's signed flag word is viewed as unsigned, and a reference is returned so that callers
// can set, clear, save and restore bits in place.
uInt32 &Flags(const Ctx &c) { return *reinterpret_cast<uInt32 *>(&kx::PartHdr(c.heap, c.graph)->flags); }

// Zero is accepted because callers pass the result of a part lookup directly, and a graph may have
// no such part, a legend for instance. Classes whose invalidate slot is the error method are
// skipped rather than sent the message.
void Inval(OHeap heap, int32 obj) {
  if (!obj) return;
  const int32 cls = OHeapObjClass(heap, obj);
  if (cls >= 0 && !ObjSlotIsErrorMethod(cls, kMsgInval)) ObjSendInval(heap, obj, 1);
}

// After a change that the plots show: a hidden graph (or a hidden node)
// only reports the change; otherwise the graph is marked for a full
// repaint and invalidated, so that it paints from Draw with its data.
int32 Redraw(const Ctx &c) {
  if (c.rec->hidden || (kx::PartHdr(c.heap, c.graph)->flags & kObjFlagHidden)) return kAttrChanged;
  Flags(c) |= kGraphFlagRedraw;
  Inval(c.heap, c.graph);
  return kAttrChanged | kAttrRedraw;
}

// ---- Parts shown ----

bool PartShown(const Ctx &c, int32 id) {
  for (int32 o = 0;; ++o) {
    const int32 part = ObjFindPart(c.heap, c.graph, id, o);
    if (!part) return false;
    if (!(kx::PartHdr(c.heap, part)->flags & kObjFlagHidden)) return true;
  }
}
// Parts already in the wanted state are passed over, so a write that changes nothing returns 0 and
// causes no repaint.
int32 ShowParts(const Ctx &c, int32 id, bool show) {
  int32 result = 0;
  for (int32 o = 0;; ++o) {
    const int32 part = ObjFindPart(c.heap, c.graph, id, o);
    if (!part) break;
    int32 &f = kx::PartHdr(c.heap, part)->flags;
    if (!(f & kObjFlagHidden) == show) continue;
    // The part is invalidated on both sides of the flag change, so one of the two calls is made
    // while it counts as visible, whether it is being shown or hidden.
    Inval(c.heap, part);
    f = show ? f & ~kObjFlagHidden : f | kObjFlagHidden;
    Inval(c.heap, part);
    result = kAttrChanged | kAttrRedraw | kAttrBounds;
  }
  return result;
}

// ---- Scale clusters ----

int32 ScaleOfItem(const Ctx &c, Kind k) {
  return ObjFindPart(c.heap, c.graph, k == kXScale ? kPartXScale : k == kYScale ? kPartYScale : kPartZScale, 0);
}
uInt32 AutoBit(Kind k) { return k == kXScale ? kGraphFlagXAuto : k == kYScale ? kGraphFlagYAuto : kGraphFlagZAuto; }

// The value order and the pixel order are compared, then corrected for direction. Take dMin 0,
// dMax 10, rMin 200 and rMax 20 on a vertical scale: the orders differ, but screen rows grow
// downward, so the vertical flip turns that back into not inverted. A negative multiplier reverses
// the user values once more.
bool Inverted(OHeap heap, int32 scale, const ScaleData &d) {
  const bool values = d.dMin < d.dMax, pixels = d.rMin < d.rMax;
  bool inv = values != pixels;
  if (!(kx::PartHdr(heap, scale)->flags & kScaleFlagHorizontal)) inv = !inv;
  if (d.dMultiplier < 0) inv = !inv;
  return inv;
}

// The bounds are recomputed before the scale is invalidated, so the area marked is the new one.
// The graph is flagged too, since its plots are drawn through the scale's mapping. Unlike Redraw,
// this does not look at whether the graph is hidden.
int32 ScaleChanged(const Ctx &c, int32 scale) {
  ScaleRecalcBounds(c.heap, scale);
  Inval(c.heap, scale);
  Flags(c) |= kGraphFlagRedraw;
  Inval(c.heap, c.graph);
  return kAttrRedraw | 0x200;  // the range or mapping changed
}

// Sets the range in user units; one end alone is pulled clear of the
// other (by a tenth of itself, or 1).
int32 SetUserRange(const Ctx &c, int32 scale, float64 lo, float64 hi, int32 which) {
  ScaleData *d = ScaleDataOf(c.heap, scale);
  if (!d) return 0;
  const float64 m = d->dMultiplier != 0 ? d->dMultiplier : 1;
  float64 curLo = std::min(d->dMin, d->dMax) * m + d->dOffset, curHi = std::max(d->dMin, d->dMax) * m + d->dOffset;
  // A negative multiplier turns the order round: stored 0 to 10 with a multiplier of -1 gives 0
  // and -10, which are swapped to -10 and 0.
  if (curLo > curHi) std::swap(curLo, curHi);
  if (!std::isfinite(lo)) lo = curLo;
  if (!std::isfinite(hi)) hi = curHi;
  // The end being written wins and the other one gives way. On a range of 0 to 10, writing a low
  // of 20 moves the high to 22; writing a low of 0 above a high of -5 moves the high to 1, since a
  // tenth of zero would leave no span.
  if (which == 1 && !(lo < hi)) hi = lo + (lo != 0 ? std::fabs(lo * 0.1) : 1.0);
  if (which == 2 && !(lo < hi)) lo = hi - (hi != 0 ? std::fabs(hi * 0.1) : 1.0);
  Bool32 changed = 0;
  // The scale stores unscaled values, so the conversion is undone here. A failure is reported as
  // memory full, and an unchanged range returns 0 without a repaint.
  if (ScaleSetRange(c.heap, scale, (lo - d->dOffset) / m, (hi - d->dOffset) / m, 1, 0, &changed)) return kAttrMemFull;
  return changed ? ScaleChanged(c, scale) : 0;
}

// Element e (1 to 15) of a scale cluster.
int32 ScaleElem(Ctx &c, Kind k, int32 e, ConstTDPtr td, void *p) {
  const int32 scale = ScaleOfItem(c, k);
  ScaleData *d = scale ? ScaleDataOf(c.heap, scale) : nullptr;
  if (!d) return 0;
  const ScaleRec *sr = ScaleObjRec(c.heap, scale);
  int32 &sflags = kx::PartHdr(c.heap, scale)->flags;
  if (c.read) {
    float64 v = 0;
    switch (e) {
      // Reading gives 2 or 0. The value 1 is a request for a single pass and leaves no state
      // behind, so it is never read back.
      case 1: v = (Flags(c) & AutoBit(k)) ? 2 : 0; break;
      case 3: v = d->dOffset; break;
      case 4: v = d->dMultiplier; break;
      case 5: {
        int32 style = 1;
        ScaleStyle(c.heap, scale, &style, nullptr, nullptr);
        // ScaleStyle counts styles from 1 while the attribute counts from 0.
        v = style - 1;
        break;
      }
      case 7: case 8: {
        int32 kind = 0, digits = 0;
        FormatCodeDecode(sr ? sr->format : 0, &kind, &digits);
        v = e == 7 ? kind : digits;
        break;
      }
      case 10: case 11: {
        // Both ends are converted before they are compared, because a reversed scale or a negative
        // multiplier can make dMax the smaller user value.
        const float64 a = d->dMin * d->dMultiplier + d->dOffset, b = d->dMax * d->dMultiplier + d->dOffset;
        v = e == 10 ? std::min(a, b) : std::max(a, b);
        break;
      }
      // On a logarithmic scale the increment is a ratio between ticks, so the multiplier does not
      // apply to it; on a linear one it is a distance and has to be scaled.
      case 12: v = d->funIdx == 1 ? d->dIncr : d->dIncr * d->dMultiplier; break;
      case 13: v = Inverted(c.heap, scale, *d); break;
      case 14: v = d->funIdx; break;
      case 15: v = !(sflags & 0x1); break;
      default: break;
    }
    PutNum(td, p, v);
    return 0;
  }
  const float64 v = GetNum(td, p);
  switch (e) {
    case 1: {
      const uInt32 bit = AutoBit(k);
      if (v == 0) Flags(c) &= ~bit;
      else if (v == 2) Flags(c) |= bit;
      else if (v == 1) {
        // One pass of autoscaling: the graph paints with this axis alone
        // autoscaled, the flags as they were afterwards.
        const uInt32 saved = Flags(c);
        // The other axes' bits are cleared for this one paint so that they keep their ranges. The
        // saved word goes back afterwards, also when there was no data to draw, so nothing between
        // these two points may return early.
        Flags(c) = (saved & ~(kGraphFlagXAuto | kGraphFlagYAuto | kGraphFlagZAuto)) | bit | kGraphFlagInteracting;
        const int32 id = kx::ObjRec<DataDisplayObjectRec>(c.heap, c.graph)->typeDesc;
        ConstTDPtr type = id ? TMGetTypeDesc(c.heap, id) : nullptr;
        const int32 owner = kx::PartHdr(c.heap, c.graph)->owner;
        int32 r = 0;
        if (type && kx::ObjBodyFits(c.heap, owner, 8)) {
          const int32 answer = ObjSendGetDataPtr(c.heap, owner, c.graph, kDataPtrValue, nullptr);
          // The answer is widened through an unsigned type, so that a set top bit is not spread
          // over the upper half of a wider pointer.
          const void *value = reinterpret_cast<const void *>(static_cast<uintptr_t>(static_cast<uInt32>(answer)));
          if (value) r = DrawGraphPlots(c.heap, c.graph, type, value, 1);
        }
        Flags(c) = saved;
        return r | kAttrChanged;
      }
      // Turning autoscaling on repaints, because the range may then have to follow the data.
      // Turning it off keeps the range as it stands, so nothing is drawn or reported.
      return v == 2 ? Redraw(c) : 0;
    }
    case 3: case 4: {
      // A multiplier of 0 is refused because it would map every stored value to the same user
      // value and could not be divided out again. The stored range stays put: with stored 0 to 10
      // and a multiplier of 1, changing the offset from 0 to 5 makes the scale show 5 to 15.
      if (!std::isfinite(v) || (e == 4 && v == 0)) return 0;
      if ((e == 3 ? d->dOffset : d->dMultiplier) == v) return 0;
      (e == 3 ? d->dOffset : d->dMultiplier) = v;
      ScaleRecalcMapping(c.heap, scale, kScaleRecompute, 0, nullptr);
      return ScaleChanged(c, scale);
    }
    case 10: case 11:
      // Inside a cluster write the ends are only collected, and Walk applies them together.
      // Applied one by one, a change from 0 to 10 into 20 to 30 would first pass through 20 to 22.
      if (c.wholeRange) {
        (e == 10 ? c.lo : c.hi) = v;
        return 0;
      }
      return e == 10 ? SetUserRange(c, scale, v, NAN, 1) : SetUserRange(c, scale, NAN, v, 2);
    case 13: {
      if ((v != 0) == Inverted(c.heap, scale, *d)) return 0;
      // Exchanging the stored ends reverses the direction while the span and the user values at
      // the two ends stay the same.
      std::swap(d->dMin, d->dMax);
      return ScaleChanged(c, scale);
    }
    case 14: {
      if ((v != 0 && v != 1) || v == d->funIdx) return 0;
      // A request for a logarithmic mapping is dropped without an error when the scale does not
      // allow it, so a caller that needs to know has to read the element back.
      if (v == 1 && !ScaleMayBeLog(c.heap, scale)) return 0;
      d->funIdx = static_cast<int16>(v);
      ScaleRecalcMapping(c.heap, scale, kScaleRecompute, 0, nullptr);
      return ScaleChanged(c, scale);
    }
    case 15:
      // The flag bit has the opposite sense of the attribute: a set bit reads as 0. The change is
      // neither reported nor repainted from here.
      sflags = v != 0 ? sflags & ~0x1 : sflags | 0x1;
      return 0;
    case 5: {
      // Styles 1 to 9 (the value is one less); others are ignored.
      const int32 style = static_cast<int32>(std::clamp(v, -1.0, 100.0)) + 1;
      int32 now = 0;
      ScaleStyle(c.heap, scale, &now, nullptr, nullptr);
      if (style < 1 || style > 9 || style == now) return 0;
      Bool32 ok = 0;
      if (ScaleStyle(c.heap, scale, nullptr, &style, &ok) || !ok) return 0;
      ScaleRecalcBounds(c.heap, scale);
      Inval(c.heap, scale);
      return kAttrRedraw;
    }
    case 7: case 8: {
      ScaleRec *rec = ScaleObjRec(c.heap, scale);
      if (!rec) return 0;
      int32 kind = 0, digits = 0;
      FormatCodeDecode(rec->format, &kind, &digits);
      const int32 n = static_cast<int32>(std::clamp(v, 0.0, 255.0));
      if ((e == 7 ? kind : digits) == n) return 0;
      int16 code = rec->format;
      // Kind and digits are packed in one code, so the half that is not being written is decoded
      // first and passed back in unchanged. A pair that cannot be encoded leaves the format as it
      // was.
      if (!FormatCodeEncode(&code, e == 7 ? n : kind, e == 8 ? n : digits) || code == rec->format) return 0;
      ScaleObjRec(c.heap, scale)->format = code;
      // The first invalidation marks the old extent and the last one the new. The bounds are
      // computed again after the mapping because the mapping can change the ticks, and with them
      // the room the labels take.
      Inval(c.heap, scale);
      ScaleRecalcBounds(c.heap, scale);
      ScaleRecalcMapping(c.heap, scale, kScaleRecompute, 0, nullptr);
      ScaleRecalcBounds(c.heap, scale);
      Inval(c.heap, scale);
      return kAttrRedraw;
    }
    case 12: {
      // Only a scale that shows labels; the tick one increment above the
      // low end (a ratio on a logarithmic scale).
      if (!(sflags & (kScaleFlagEndLabels | kScaleFlagLabels)) || !std::isfinite(v) || !(v > 0)) return 0;
      const float64 now = d->funIdx == 1 ? d->dIncr : d->dIncr * d->dMultiplier;
      if (v == now) return 0;
      const float64 low = std::min(d->dMin, d->dMax) * d->dMultiplier + d->dOffset;
      // With a low end of 0 and a value of 2 the requested tick is at 2; on a logarithmic scale
      // with a low end of 1 and a value of 10 it is at 10. When neither the range nor the ticks
      // changed as a result, just a memory failure is passed on.
      const int32 r = ScaleRecalcMapping(c.heap, scale, -1, d->funIdx == 1 ? low * v : low + v, nullptr);
      if (!(r & 0x200) && !(r & kScaleTicksChanged)) return r & kAttrMemFull;
      ScaleRecalcBounds(c.heap, scale);
      Inval(c.heap, scale);
      return kAttrRedraw | 0x200;
    }
    default:
      return 0;
  }
}

// ---- The colour scale ----

UHandle ColorTable(const Ctx &c) {
  IntensityRec *r = IntensityRecOf(c.heap, c.graph);
  UHandle t = r ? r->colorTable : nullptr;
  return t && *t && DSGetHandleSize(t) >= kIntensityTableBytes ? t : nullptr;
}
// The colours start after a four-byte word. The pointer goes into the handle's block, so it should
// be fetched again after anything that might move or resize that block.
DColor *Colors(UHandle t) { return reinterpret_cast<DColor *>(*t + 4); }

int32 ZElem(Ctx &c, int32 e, ConstTDPtr td, void *p) {
  // Element 5 here is element 1 of an ordinary scale and element 19 is element 15, so the shared
  // part is handled in one place.
  if (e >= 5) return ScaleElem(c, kZScale, e - 4, td, p);
  const int32 scale = ScaleOfItem(c, kZScale);
  ScaleData *d = scale ? ScaleDataOf(c.heap, scale) : nullptr;
  if (!d) return 0;
  int32 &sflags = kx::PartHdr(c.heap, scale)->flags;
  UHandle table = ColorTable(c);
  if (c.read) {
    if (e == 1) PutNum(td, p, !(sflags & kZScaleDiscrete));
    // The first and last entries of the table hold the colours for values below and above the
    // scale. Without a table the datum is left untouched.
    if ((e == 2 || e == 3) && table) PutNum(td, p, static_cast<uInt32>(Colors(table)[e == 2 ? 0 : 255]) & 0xFFFFFF);
    if (e == 4) {
      // {f64 value, u32 colour} entries packed as the data space lays them.
      HandleSlot slot(p);
  UHandle *dst = &slot.h;
      const int32 n = d->List && *d->List ? std::max(0, *reinterpret_cast<int32 *>(*d->List)) : 0;
      const int32 have = d->List ? (AZGetHandleSize(d->List) - 4) / 12 : 0;
      // The stored count is not taken on its own: it is limited to the whole 12-byte entries that
      // the block can hold, so a short block cannot be read past its end.
      const int32 m = std::min(n, have);
      // The array is sized as bytes, but its count word must say entries. For three markers the
      // room is 36 bytes, and the count is then written as 3 before the entries are copied in
      // behind it.
      if (NumericArrayResize(kTDU8, 1, dst, 12 * m)) return kAttrMemFull;
      std::memcpy(**dst, &m, 4);
      if (m) std::memcpy(**dst + 4, *d->List + 4, 12 * static_cast<size_t>(m));
    }
    return 0;
  }
  int32 result = 0;
  if (e == 1) {
    const bool interp = GetNum(td, p) != 0;
    if (interp == !(sflags & kZScaleDiscrete)) return 0;
    // The comparison above has shown that the state differs, so toggling the bit sets the wanted
    // one.
    sflags ^= kZScaleDiscrete;
    result = kAttrChanged;
  } else if (e == 2 || e == 3) {
    const DColor v = static_cast<DColor>(static_cast<uInt32>(GetNum(td, p)) & 0xFFFFFF);
    if (!table || Colors(table)[e == 2 ? 0 : 255] == v) return 0;
    Colors(table)[e == 2 ? 0 : 255] = v;
    (e == 2 ? d->loColor : d->hiColor) = v;
    result = kAttrChanged;
  } else if (e == 4) {
    HandleSlot slot(p);
    UHandle src = slot.h;
    int32 n = src && *src ? *reinterpret_cast<int32 *>(*src) : 0;
    n = std::clamp(n, 0, src ? (DSGetHandleSize(src) - 4) / 12 : 0);
    std::vector<ScaleMarker> marks(static_cast<size_t>(n));
    // Entries are copied one at a time because those in the array lie 12 bytes apart, which need
    // not be the size of ScaleMarker in memory.
    for (int32 i = 0; i < n; ++i) std::memcpy(&marks[i], *src + 4 + 12 * i, 12);
    Bool32 changed = 0;
    if (IntensitySetMarkers(c.heap, c.graph, marks.data(), n, &changed)) return kAttrMemFull;
    if (!changed) return 0;
    result = kAttrChanged;
  }
  // Elements 1 to 4 end here after a real change; each path that changed nothing has already
  // returned 0.
  Flags(c) |= kGraphFlagRedraw;
  Inval(c.heap, scale);
  Inval(c.heap, c.graph);
  return result | kAttrRedraw;
}

// A read copies the whole table out as an array of kIntensityColors values. A write may give
// fewer: the given ones replace the leading entries and the rest keep their colours, so an empty
// array changes nothing.
int32 ColorTableAttr(Ctx &c, ConstTDPtr td, void *p) {
  UHandle table = ColorTable(c);
  HandleSlot slot(p);
  UHandle *dst = &slot.h;
  if (c.read) {
    if (!table) return 0;
    if (NumericArrayResize(kTDU32, 1, dst, kIntensityColors)) return kAttrMemFull;
    const int32 n = kIntensityColors;
    std::memcpy(**dst, &n, 4);
    std::memcpy(**dst + 4, Colors(table), 4 * kIntensityColors);
    return 0;
  }
  UHandle src = *dst;
  if (!table || !src || !*src) return 0;
  const int32 n = std::clamp(*reinterpret_cast<int32 *>(*src), 0,
                             std::min(kIntensityColors, (DSGetHandleSize(src) - 4) / 4));
  DColor given[kIntensityColors];
  for (int32 i = 0; i < n; ++i) {
    uInt32 v;
    std::memcpy(&v, *src + 4 + 4 * i, 4);
    // The top byte is dropped before the comparison, so a value that differs just there does not
    // count as a change.
    given[i] = static_cast<DColor>(v & 0xFFFFFF);
  }
  if (std::equal(given, given + n, Colors(table))) return 0;
  std::copy(given, given + n, Colors(table));
  const int32 z = ScaleOfItem(c, kZScale);
  // The flag marks the table as given by the caller. Clearing it through the kExplicitTable item
  // is what has the table built again.
  if (z) kx::PartHdr(c.heap, z)->flags |= kZScaleExplicitTable;
  c.rec->partID = 0, c.rec->partOrder = 0;
  Flags(c) |= kGraphFlagRedraw;
  Inval(c.heap, z);
  Inval(c.heap, c.graph);
  return kAttrChanged | kAttrRedraw;
}

// ---- Plots ----

PlotData *ActivePlot(const Ctx &c) {
  UHandle *list = GraphPlotList(c.heap, c.graph);
  return list ? PlotListEntry(*list, G(c)->activePlot) : nullptr;
}

// Element e (1 to 8) of the active plot's cluster: colour, interpolation,
// point style, line style, point colour, width, bar style, fill baseline.
int32 PlotElem(Ctx &c, int32 e, ConstTDPtr td, void *p) {
  PlotData *plot = ActivePlot(c);
  const int32 type = G(c)->graphType;
  if (c.read) {
    float64 v = 0;
    if (!plot) {
      // Without an active plot a read still answers. The list is indexed by element number, so its
      // first value is a filler for the cluster; the colours read as white, the interpolation as
      // 2, the width as 1 and the fill as -1.
      const float64 defaults[] = {0, 0xFFFFFF, 2, 0, 0, 0xFFFFFF, 1, 0, -1};
      v = defaults[e];
    } else {
      const int32 fill = plot->fillStyle;
      switch (e) {
        case 1: v = static_cast<uInt32>(plot->color) & 0xFFFFFF; break;
        case 2: v = plot->interp; break;
        // Visible point styles are stored from 4 up and 0 means none, so stored 4 reads as 1. The
        // write below reverses this and accepts up to 16, stored as 19.
        case 3: v = plot->pointStyle ? plot->pointStyle - 3 : 0; break;
        case 4: v = plot->lineStyle; break;
        case 5: v = static_cast<uInt32>(plot->pointColor) & 0xFFFFFF; break;
        case 6: v = plot->width; break;
        case 7: v = fill >= kFillToPlot ? 0 : PlotGetStyleForMenu(fill, kMenuBarPlotStyles); break;
        // One number carries two cases. From 0 up it is the plot that the fill reaches to; below
        // that it is a baseline, where the two base bits 0 to 3 read as -1 to -4.
        case 8: v = fill >= kFillToPlot ? fill - kFillToPlot : -1 - ((fill & kFillBaseMask) >> 4 & 3); break;
        default: break;
      }
    }
    PutNum(td, p, v);
    return 0;
  }
  if (!plot) return 0;
  const float64 v = GetNum(td, p);
  // The copy lets the end of the method tell whether anything changed, so a rejected value or a
  // repeated one costs no repaint.
  const PlotData before = *plot;
  switch (e) {
    case 1: if (v < 0x1000000) plot->color = static_cast<DColor>(v); break;
    case 2: if (v >= 0 && v <= 3) plot->interp = static_cast<int16>(v); break;
    case 3: if (v >= 0 && v + 3 < 20) plot->pointStyle = static_cast<int16>(v ? v + 3 : 0); break;
    case 4: if (v >= 0 && v <= 4) plot->lineStyle = static_cast<int16>(v); break;
    case 5: if (v < 0x1000000) plot->pointColor = static_cast<DColor>(v); break;
    case 6: if (v >= 0 && v <= 5) plot->width = static_cast<int16>(v); break;
    case 7:
      // XY graphs accept 0 to 6 and the other types 0 to 3. A plot that fills to another plot
      // holds a plot number in the same field, so a bar style cannot be stored there until the
      // fill is set back to a baseline.
      if (v >= 0 && v <= (type == kGraphXY ? 6 : 3) && plot->fillStyle < kFillToPlot)
        PlotSetStyleFromMenu(plot, static_cast<int32>(v), kMenuBarPlotStyles);
      break;
    case 8: {
      UHandle *list = GraphPlotList(c.heap, c.graph);
      const int32 n = list ? PlotListCount(*list) : 0;
      const bool stacked = GraphTypeIsChart(type) && (Flags(c) & kGraphFlagStacked);
      if (v >= -4 && v <= -1) {
        // The baseline goes into bits 4 and 5, so -3 stores 2 shifted left by 4, which is 32. The
        // remaining bits are kept when they hold a bar style and dropped when the field held a
        // plot number.
        plot->fillStyle = static_cast<int16>((plot->fillStyle < kFillToPlot ? plot->fillStyle & ~kFillBaseMask : 0) |
                                             (static_cast<int32>(-1 - v) << 4));
      } else if (v >= 0 && v < n && v != G(c)->activePlot && !stacked) {
        plot->fillStyle = static_cast<int16>(int32{kFillToPlot} + static_cast<int32>(v));
      }
      break;
    }
    default: break;
  }
  if (std::memcmp(&before, plot, sizeof before) == 0) return 0;
  return Redraw(c);
}

int32 PlotNameAttr(Ctx &c, void *p) {
  PlotData *plot = ActivePlot(c);
  HandleSlot slot(p);
  UHandle *dst = &slot.h;
  if (c.read) {
    const int32 n = plot && plot->plotName && *plot->plotName ? *reinterpret_cast<int32 *>(*plot->plotName) : 0;
    if (NumericArrayResize(kTDU8, 1, dst, n)) return kAttrMemFull;
    std::memcpy(**dst, &n, 4);
    if (n) std::memcpy(**dst + 4, *plot->plotName + 4, static_cast<size_t>(n));
    return 0;
  }
  if (!plot || !*dst || !**dst) return 0;
  const int32 n = std::clamp(*reinterpret_cast<int32 *>(**dst), 0, DSGetHandleSize(*dst) - 4);
  // The value -1 for a plot without a name differs from every real length, so even an empty name
  // is then stored. It also stops the comparison below from reading through a null handle.
  const int32 had = plot->plotName && *plot->plotName ? *reinterpret_cast<int32 *>(*plot->plotName) : -1;
  if (had == n && std::memcmp(*plot->plotName + 4, **dst + 4, static_cast<size_t>(n)) == 0) return 0;
  if (!plot->plotName) plot->plotName = DSNewHandle(4 + n);
  else if (DSSetHandleSize(plot->plotName, 4 + n)) return kAttrMemFull;
  if (!plot->plotName) return kAttrMemFull;
  std::memcpy(*plot->plotName, &n, 4);
  std::memcpy(*plot->plotName + 4, **dst + 4, static_cast<size_t>(n));
  // The name is invalidated where the legend shows it; the plots themselves are not redrawn.
  Inval(c.heap, ObjFindPart(c.heap, c.graph, kPartLegend, 0));
  return kAttrChanged;
}

// ---- Chart history ----

// An intensity chart's history: columns of `rows` values after the two
// dimension words; read as a 2-D array of the columns held, oldest first;
// written by clearing the chart and appending the given rows as columns.
int32 History2DAttr(Ctx &c, StripChartHistory *hist, ConstTDPtr matrix, void *p) {
  ConstTDPtr elem = TDStripNames(TDArrayElem(matrix));
  const int32 es = DataSize(elem);
  if (TDCount(matrix) != 2 || es <= 0) return 0;
  int32 dims[2] = {0, 0};
  const int32 size = hist->buffer && *hist->buffer ? DSGetHandleSize(hist->buffer) : 0;
  // The first word is how many columns the buffer can hold and the second how many values each
  // column has. If they do not agree with the block's real size, the history is treated as empty.
  if (size >= 8) std::memcpy(dims, *hist->buffer, 8);
  const int32 N = dims[0], rows = dims[1];
  // The product is formed in 64 bits, because three 32-bit factors could wrap round and wrongly
  // appear to fit.
  const bool fits = N > 0 && rows >= 0 && 8 + static_cast<int64>(N) * rows * es <= size;
  HandleSlot slot(p);
  if (c.read) {
    const int32 count = fits ? std::clamp(hist->total, 0, N) : 0, n = fits ? rows : 0;
    const int64 bytes = 8 + static_cast<int64>(count) * n * es;
    if (bytes > 0x3FFFFFFF) return kAttrMemFull;
    if (!slot.h) slot.h = DSNewHClr(static_cast<int32>(bytes));
    else if (DSSetHandleSize(slot.h, static_cast<int32>(bytes))) return kAttrMemFull;
    if (!slot.h) return kAttrMemFull;
    std::memcpy(*slot.h, &count, 4), std::memcpy(*slot.h + 4, &n, 4);
    const int32 column = n * es;
    // The buffer is a ring and the total may exceed its capacity. With room for 4 columns and a
    // total of 6, all 4 are held and the oldest is at (6 - 4) % 4 = 2, so the columns are copied
    // in the order 2, 3, 0, 1.
    const int32 first = count ? static_cast<int32>(((static_cast<int64>(hist->total) - count) % N + N) % N) : 0;
    for (int32 i = 0; i < count; ++i)
      std::memcpy(*slot.h + 8 + static_cast<int64>(i) * column, *hist->buffer + 8 + static_cast<int64>((first + i) % N) * column,
                  static_cast<size_t>(column));
    return 0;
  }
  if (MgErr err = ClearChartHistory(c.heap, c.graph)) return err == mFullErr ? kAttrMemFull : 0;
  // The history is looked up again after the clear instead of trusting the pointer from before it.
  hist = ChartHistoryOf(c.heap, c.graph);
  if (slot.h && *slot.h && DSGetHandleSize(slot.h) >= 8) {
    int32 in[2];
    std::memcpy(in, *slot.h, 8);
    // The array's dimensions have to be non-negative and covered by its handle. Otherwise nothing
    // is appended and the chart stays cleared, which is still a change to be painted.
    if (in[0] >= 0 && in[1] >= 0 && 8 + static_cast<int64>(in[0]) * in[1] * es <= DSGetHandleSize(slot.h))
      if (ChartHistoryAppend2D(es, 8, c.heap, c.graph, slot.h, hist, nullptr)) return kAttrMemFull;
  }
  return Redraw(c);
}

// A history whose elements are arrays belongs to an intensity chart and goes to the 2-D method.
// Otherwise the points follow the count word at the first offset that suits their alignment, and
// the caller's array has the same layout, so points are copied as raw bytes.
int32 HistoryAttr(Ctx &c, void *p) {
  StripChartHistory *hist = ChartHistoryOf(c.heap, c.graph);
  ConstTDPtr elem = ChartHistoryElemTD(c.heap, c.graph);
  if (!hist || !elem) return 0;
  if (TDCode(elem) == kTDArray) return History2DAttr(c, hist, elem, p);
  const int32 esize = DataSize(elem), start = AlignDatum(elem, 4);
  const int32 N = ChartHistoryLength(hist);
  const bool fits = N > 0 && hist->buffer &&
                    static_cast<int64>(start) + static_cast<int64>(N) * esize <= DSGetHandleSize(hist->buffer);
  HandleSlot slot(p);
  UHandle *dst = &slot.h;
  if (c.read) {
    // The total keeps counting after the ring is full, so the number of points that can be read is
    // limited to the ring's length.
    const int32 count = fits ? std::clamp(hist->total, 0, N) : 0;
    const int64 bytes = static_cast<int64>(start) + static_cast<int64>(count) * esize;
    if (!*dst) *dst = DSNewHClr(static_cast<int32>(bytes));
    else if (DSSetHandleSize(*dst, static_cast<int32>(bytes))) return kAttrMemFull;
    if (!*dst) return kAttrMemFull;
    std::memcpy(**dst, &count, 4);
    const int32 first = static_cast<int32>((static_cast<int64>(hist->total) - count) % N + N) % std::max(N, 1);
    for (int32 i = 0; i < count; ++i)
      std::memcpy(**dst + start + i * esize, *hist->buffer + start + ((first + i) % N) * esize, static_cast<size_t>(esize));
    return 0;
  }
  if (MgErr err = ClearChartHistory(c.heap, c.graph)) return err == mFullErr ? kAttrMemFull : 0;
  hist = ChartHistoryOf(c.heap, c.graph);
  UHandle src = *dst;
  int32 n = src && *src ? *reinterpret_cast<int32 *>(*src) : 0;
  n = std::clamp(n, 0, src ? std::max(0, (DSGetHandleSize(src) - start) / std::max(esize, 1)) : 0);
  // A history without room (N of 0 or less) stays empty.
  if (!fits || n == 0) return Redraw(c);
  // When more points are given than fit, the newest are kept. With N 4 and 6 points, points 2 to 5
  // go to slots 2, 3, 0 and 1; the total becomes 6, held 4 and next 2. That is the slot of the
  // oldest point, so reading back and later appending both stay in step.
  const int32 kept = std::min(n, N);
  for (int32 i = n - kept; i < n; ++i)
    std::memcpy(*hist->buffer + start + (i % N) * esize, *src + start + i * esize, static_cast<size_t>(esize));
  hist->total = n, hist->held = kept, hist->next = n % N;
  const int32 scale = ObjFindPart(c.heap, c.graph, kPartXScale, 0);
  if (const ScaleData *d = scale ? ScaleDataOf(c.heap, scale) : nullptr) {
    // If the points run past the X range, the range moves so that the last point sits at its end,
    // with the span kept. For a scale of 0 to 99 and 150 points the span is 99 and the new range
    // 50 to 149. Otherwise the range stays.
    const float64 w = std::trunc(std::fabs(d->dMax - d->dMin));
    if (n > std::max(d->dMin, d->dMax) && n > std::min(d->dMin, d->dMax))
      ScaleSetRange(c.heap, scale, n - w - 1, n - 1, 1, 0, nullptr);
  }
  return Redraw(c);
}

// ---- The plot area's size ----

// The plot area the size attribute names: area 0, or on a stacked chart
// the one of the active plot (none when it names no plot).
int32 SizeArea(const Ctx &c) {
  const GraphRec *g = G(c);
  if (GraphTypeIsChart(g->graphType) && (Flags(c) & kGraphFlagStacked)) {
    UHandle *list = GraphPlotList(c.heap, c.graph);
    const int32 plots = list ? PlotListCount(*list) : 0;
    if (g->activePlot < 0 || g->activePlot >= plots) return 0;
    const int32 areas = CountPlotAreas(c.heap, c.graph);
    return ObjFindPart(c.heap, c.graph, kPartPlotArea, std::min(g->activePlot, std::max(areas - 1, 0)));
  }
  return ObjFindPart(c.heap, c.graph, kPartPlotArea, 0);
}

// Element 1 width, 2 height: read, or written clamped to 5 to 16,000, the
// graph's frame and bounds growing or shrinking with the area.
int32 SizeAttr(Ctx &c, int32 e, ConstTDPtr td, void *p) {
  const int32 area = SizeArea(c);
  if (!area) return 0;
  const Rect b = kx::PartHdr(c.heap, area)->bounds;
  if (c.read) {
    PutNum(td, p, e == 1 ? b.right - b.left : b.bottom - b.top);
    return 0;
  }
  const int32 v = static_cast<int32>(std::clamp(GetNum(td, p), 5.0, 16000.0));
  // The width and the height arrive as separate calls, so one of the two differences is zero each
  // time. For an area 200 wide and a value of 250 the difference is 50.
  const int32 dw = e == 1 ? v - (b.right - b.left) : 0, dh = e == 2 ? v - (b.bottom - b.top) : 0;
  if (!dw && !dh) return 0;
  // The graph is invalidated before its bounds change and again afterwards; without the first
  // call, the strip given up by a shrinking graph would not be repainted.
  Inval(c.heap, c.graph);
  // The same difference is added to the right and bottom edges of the area, the frame and the
  // graph, so the margins around the area stay as they were. The edges are 16-bit, hence the
  // clamp.
  for (int32 part : {area, ObjFindPart(c.heap, c.graph, kPartGraphFrame, 0), c.graph}) {
    if (!part) continue;
    Rect &r = kx::PartHdr(c.heap, part)->bounds;
    r.right = static_cast<int16>(std::clamp<int32>(r.right + dw, -32768, 32767));
    r.bottom = static_cast<int16>(std::clamp<int32>(r.bottom + dh, -32768, 32767));
  }
  Flags(c) |= kGraphFlagRedraw;
  // The call record is told which part was resized, with the order number that singles out one
  // area of a stacked chart.
  c.rec->partID = kPartPlotArea, c.rec->partOrder = kx::PartHdr(c.heap, area)->partOrder;
  Inval(c.heap, c.graph);
  return kAttrChanged | kAttrRedraw | kAttrBounds;
}

// ---- One item ----

int32 Leaf(Ctx &c, int32 index, ConstTDPtr td, void *p) {
  const Item it = c.items[index];
  const int32 area = ObjFindPart(c.heap, c.graph, kPartPlotArea, 0);
  switch (it.kind) {
    case kSize: return SizeAttr(c, it.sub, td, p);
    case kLegendShown: case kPaletteShown: case kScrollShown: case kDigitalShown: case kColorScaleShown: {
      const int32 id = it.kind == kLegendShown    ? kPartLegend
                       : it.kind == kPaletteShown ? kPartGraphPalette
                       : it.kind == kScrollShown  ? kPartChartScrollBar
                       : it.kind == kDigitalShown ? 8001
                                                  : kPartColorStrip;
      if (c.read) {
        PutNum(td, p, PartShown(c, id));
        return 0;
      }
      const bool show = GetNum(td, p) != 0;
      if (it.kind == kPaletteShown) {
        const int32 s = show;
        return ShowGraphTools(c.heap, c.graph, &s);
      }
      // The colour strip, its two end colour boxes and the Z scale are shown or hidden together,
      // though a read asks for the strip alone.
      if (it.kind == kColorScaleShown)
        return ShowParts(c, kPartColorStrip, show) | ShowParts(c, kPartHiColorBox, show) |
               ShowParts(c, kPartLoColorBox, show) | ShowParts(c, kPartZScale, show);
      return ShowParts(c, id, show);
    }
    case kTransposed: {
      const int32 type = G(c)->graphType;
      // The two orientations of an intensity graph are two graph types of the same group, so
      // switching between them does not change what the indexes mean.
      if (c.group == &kIGraphAttrGroup) {
        if (c.read) {
          PutNum(td, p, type == kGraphIntensityTransposed);
          return 0;
        }
        const int16 want = GetNum(td, p) != 0 ? kGraphIntensityTransposed : kGraphIntensity;
        if (want == type) return 0;
        G(c)->graphType = want;
        Inval(c.heap, c.graph);
        return kAttrChanged | kAttrRedraw;
      }
      if (GraphTypeIsChart(type)) {
        if (c.read) PutNum(td, p, 0);
        return 0;  // a chart's reading order is not kept here
      }
      // A waveform graph's 2-D data (layouts 5 and 13) is read by rows
      // (type 1) or by columns (type 2); other data ignore the attribute.
      const int32 id = kx::ObjRec<DataDisplayObjectRec>(c.heap, c.graph)->typeDesc;
      ConstTDPtr type0 = id ? TMGetTypeDesc(c.heap, id) : nullptr;
      const int32 layout = type0 ? GraphClassifyDataType(c.heap, c.graph, &type0) : kLayoutNone;
      const bool matrix = layout == kLayoutWaveformMatrix || layout == kLayoutWaveformMatrixX0;
      if (c.read) {
        PutNum(td, p, matrix && type == kGraphWaveformColumns);
        return 0;
      }
      if (!matrix || (type != kGraphWaveform && type != kGraphWaveformColumns)) return 0;
      const int16 want = GetNum(td, p) != 0 ? kGraphWaveformColumns : kGraphWaveform;
      if (want == type) return 0;
      G(c)->graphType = want;
      return Redraw(c);
    }
    case kOffScreen:
      // The bit is stored without a repaint or a reported change.
      if (c.read) PutNum(td, p, (Flags(c) & kGraphFlagPixmap) != 0);
      else Flags(c) = GetNum(td, p) != 0 ? Flags(c) | kGraphFlagPixmap : Flags(c) & ~kGraphFlagPixmap;
      return 0;
    case kAreaColors: {
      // The colours are read at fixed offsets in the area's body, so the body must be long enough
      // to hold them. Element 1 is the foreground and element 2 the background.
      if (!area || !kx::ObjBodyFits(c.heap, area, kCosmBgColor + 4)) return 0;
      const int32 at = it.sub == 1 ? kCosmFgColor : kCosmBgColor;
      if (c.read) {
        PutNum(td, p, static_cast<uInt32>(kx::OHeapWord(c.heap, area + at)));
        return 0;
      }
      const float64 v = GetNum(td, p);
      // The test lets 0x1000000 itself through, one more than the largest 24-bit colour, where the
      // plot colours in PlotElem stop below it.
      if (v > 0x1000000 || kx::OHeapWord(c.heap, area + at) == static_cast<int32>(v)) return 0;
      kx::OHeapWord(c.heap, area + at) = static_cast<int32>(v);
      Inval(c.heap, area);
      return kAttrRedraw | kAttrColor;
    }
    case kGridColors: {
      uInt32 &colour = it.sub == 1 ? G(c)->xGridColor : G(c)->yGridColor;
      if (c.read) {
        PutNum(td, p, colour);
        return 0;
      }
      const float64 v = GetNum(td, p);
      if (v > 0x1000000 || colour == static_cast<uInt32>(v)) return 0;
      colour = static_cast<uInt32>(v);
      c.rec->partID = 0, c.rec->partOrder = 0;
      // The grid is painted with the graph rather than by a part of its own, so a new colour needs
      // the full repaint.
      return Redraw(c) | kAttrColor;
    }
    case kXScale: case kYScale: return ScaleElem(c, it.kind, it.sub, td, p);
    case kZScale: return ZElem(c, it.sub, td, p);
    case kActivePlot:
      if (c.read) PutNum(td, p, G(c)->activePlot);
      else G(c)->activePlot = static_cast<int32>(std::clamp(GetNum(td, p), -2147483648.0, 2147483647.0));
      return 0;
    case kPlotName: return PlotNameAttr(c, p);
    case kPlotInfo: return PlotElem(c, it.sub, td, p);
    case kUpdateMode: {
      const int32 type = G(c)->graphType;
      if (c.read) {
        PutNum(td, p, ChartIsStrip(type) ? 0 : ChartIsScope(type) ? 1 : 2);
        return 0;
      }
      const int32 v = static_cast<int32>(GetNum(td, p));
      // The attribute counts modes from 0 and SetChartUpdateMode from 1. Other values are ignored.
      return v >= 0 && v <= 2 ? SetChartUpdateMode(c.heap, c.graph, v + 1, c.rec->hidden || c.rec->disabled) : 0;
    }
    case kExplicitTable: {
      const int32 z = ScaleOfItem(c, kZScale);
      if (!z) return 0;
      int32 &f = kx::PartHdr(c.heap, z)->flags;
      if (c.read) {
        PutNum(td, p, (f & kZScaleExplicitTable) != 0);
        return 0;
      }
      const bool on = GetNum(td, p) != 0;
      if (on == ((f & kZScaleExplicitTable) != 0)) return 0;
      f ^= kZScaleExplicitTable;
      // Turning the flag on keeps the colours in use, so there is nothing to paint. Turning it off
      // builds the table again, which can change what is shown.
      if (on) return kAttrChanged;
      if (IntensityBuildColorTable(c.heap, c.graph)) return kAttrMemFull;
      Flags(c) |= kGraphFlagRedraw;
      Inval(c.heap, z);
      Inval(c.heap, c.graph);
      return kAttrChanged | kAttrRedraw;
    }
    case kColorTable: return ColorTableAttr(c, td, p);
    case kHistory: return HistoryAttr(c, p);
  }
  return 0;
}

// The type descriptor, the data offset and the item index advance side by side, so that each
// member meets the item that names it. A single element passes straight to Leaf. Results of the
// members are joined with OR, so one failing member does not stop those after it.
int32 Walk(Ctx &c, int32 index, ConstTDPtr td, void *p) {
  if (TDCode(td) != kTDCluster) return Leaf(c, index, td, p);
  const Item it = c.items[index];
  // Element 9 is the range cluster, which is 13 on a Z scale because of its four extra elements.
  // Element 0 is the whole scale, which contains the range.
  const bool range = (it.kind == kXScale || it.kind == kYScale || it.kind == kZScale) &&
                     ((it.kind == kZScale ? it.sub - 4 : it.sub) == 9 || it.sub == 0);
  // Just the outermost of these clusters collects the range. When a whole scale is written, the
  // range cluster inside it finds the mode already on and leaves the setting to its parent.
  const bool outer = range && !c.wholeRange && !c.read;
  if (outer) c.wholeRange = true, c.lo = NAN, c.hi = NAN;
  int32 result = 0, at = 0, i = index + 1;
  ConstTDPtr e = TDElem(td, 0);
  for (int32 k = 0; k < TDCount(td) && i < c.count; ++k, e = TDNext(e)) {
    ConstTDPtr s = TDStripNames(e);
    // Each member starts at an offset aligned for its type, so the alignment must come before the
    // offset is used and the size is added afterwards.
    at = AlignDatum(s, at);
    result |= Walk(c, i, s, static_cast<uInt8 *>(p) + at);
    at += DataSize(s);
    // A nested cluster takes one index for itself and one for each element below it, the same
    // count that ElemAt makes. A cluster with two plain members thus moves the index on by 3.
    i += 1 + CountClusterEltsDeep(s);
  }
  if (outer) {
    c.wholeRange = false;
    if (std::isfinite(c.lo) || std::isfinite(c.hi)) {
      // The range is set last, so it is converted with the offset and multiplier that the same
      // write may have brought. An end that was not given is still NAN and keeps its value.
      const int32 scale = ScaleOfItem(c, it.kind);
      if (scale) result |= SetUserRange(c, scale, c.lo, c.hi, 0);
    }
  }
  return result;
}

}  // namespace

// The history's element type depends on the data of the particular chart, so it is added to the
// list's type here. When something needed is missing, or the points are arrays, the list stays as
// it is and no error is returned.
MgErr GraphAttrListTail(OHeap listHeap, OHeap heap, int32 graph, TypeID *id) {
  if (GraphAttrGroupOf(heap, graph) != &kChartAttrGroup || !listHeap || !id) return mgNoErr;
  ConstTDPtr elem = ChartHistoryElemTD(heap, graph);
  ConstTDPtr old = TMGetTypeDesc(listHeap, *id);
  if (!elem || TDCode(elem) == kTDArray || !old || TDCode(old) != kTDCluster) return mgNoErr;
  uInt8 name[256] = {};
  const ResFileRefNum chain = MainResChain();
  if (!chain || RGetIndString(chain, name, kChartHistoryNameList, 1) != mgNoErr) return mgNoErr;
  // The history: a named 1-D array of the chart's points.
  std::vector<uInt8> hist(10);
  hist[2] = static_cast<uInt8>(kTDArray), hist[3] = static_cast<uInt8>(kTDFlagName);
  // The descriptor starts with a 16-bit size, a code byte, a flag byte, the number of dimensions
  // and the dimension. The size at offset 0 is filled in last, when the element, the name and the
  // padding are in place.
  kx::TDPut16(hist.data() + 4, 1);
  kx::TDPut32(hist.data() + 6, -1);
  hist.insert(hist.end(), elem, elem + TDSize(elem));
  hist.insert(hist.end(), name, name + 1 + name[0]);
  // Descriptors are kept at an even length. With a 4-byte element and a 6-letter name the length
  // is 10 + 4 + 1 + 6 = 21, so one zero byte is added.
  if (hist.size() & 1) hist.push_back(0);
  kx::TDPut16(hist.data(), static_cast<int32>(hist.size()));
  // The list's members, the history, then the list's own name.
  const int32 nameAt = TDNameOffset(old) > 0 ? TDNameOffset(old) : TDSize(old);
  // The new member goes in before the list's own name, which has to stay at the end. The total
  // size and the member count at the front are then brought up to date.
  std::vector<uInt8> out(old, old + nameAt);
  out.insert(out.end(), hist.begin(), hist.end());
  out.insert(out.end(), old + nameAt, old + TDSize(old));
  // The size field has 16 bits, and a larger descriptor is refused before the list's type is
  // touched.
  if (out.size() > 0x7FFF) return mFullErr;
  kx::TDPut16(out.data(), static_cast<int32>(out.size()));
  kx::TDPut16(out.data() + 4, TDCount(old) + 1);
  return TMSetTypeDesc(listHeap, *id, out.data());
}

int32 GraphGroupAttr(OHeap heap, int32 graph, DDOAttrCallRec *rec) {
  const AttrGroup *g = GraphAttrGroupOf(heap, graph);
  if (!g || !rec) return 0;
  // The largest group has 69 items, so the array must grow if a group ever passes 80.
  Item items[80];
  const int32 n = ItemsOf(g, items);
  const int32 index = rec->index;
  if (index < 0 || index >= n || index >= g->count) {
    DBPrintf("bad index in %s %ld", g->name, static_cast<long>(index));
    return 0;
  }
  if (!rec->datum) return 0;
  Ctx c{heap, graph, rec, g, items, n, rec->readFlag != 0};
  // The history goes round the template because its element type comes from the chart itself.
  if (items[index].kind == kHistory) return HistoryAttr(c, rec->datum);
  int32 at = 0;
  ConstTDPtr tmpl = TDStripNames(TDTableEntry(g->templateIndex));
  // The template supplies the type of the caller's datum. A cluster's index gives the whole
  // cluster, which Walk then takes apart member by member.
  ConstTDPtr td = tmpl ? ElemAt(tmpl, index, &at) : nullptr;
  if (!td) return 0;
  return Walk(c, index, td, rec->datum);
}

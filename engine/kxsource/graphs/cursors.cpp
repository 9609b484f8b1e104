// Graph cursors: the list in a graph's private data, the cursattr
// attributes, the whole-list and active-list transfers, and cursors kept in
// step with data, scales and the graph's position.
#include "kxcursors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kxarrays.h"
#include "kxclasses.h"
#include "kxctlaction.h"
#include "kxcursorpal.h"
#include "kxcursorpoint.h"
#include "kxfpdata.h"
#include "kxgraphneighbours.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxplotdata.h"
#include "kxscale.h"
#include "kxscalemap.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgstring.h"
#include "mainchain.h"
#include "mgprintf.h"

namespace {

// ---- Descriptors ----

using Bytes = std::vector<uInt8>;
void Put16(Bytes &b, size_t at, int32 v) { kx::TDPut16(b.data() + at, v); }
// A descriptor opens with its own size in bytes as a 16-bit number, followed by the type code. A
// scalar is just this, 4 bytes in all.
Bytes Sc(int32 code) { return Bytes{4, 0, static_cast<uInt8>(code), 0}; }
Bytes Str() { return Bytes{8, 0, static_cast<uInt8>(kTDString), 0, 0xFF, 0xFF, 0xFF, 0xFF}; }
// The size is put in last, once the element's bytes are appended: an array of a 4-byte scalar
// comes to 10 + 4 = 14.
Bytes Arr(const Bytes &elem) {
  Bytes b{0, 0, static_cast<uInt8>(kTDArray), 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  b.insert(b.end(), elem.begin(), elem.end());
  Put16(b, 0, static_cast<int32>(b.size()));
  return b;
}
// Each pair is a repeat count and a descriptor, and the element count written at offset 4 is the
// sum of the repeats. Four Booleans give a count of 4 and a size of 6 + 4 * 4 = 22.
Bytes Clu(std::initializer_list<std::pair<int32, Bytes>> elts) {
  Bytes b{0, 0, static_cast<uInt8>(kTDCluster), 0, 0, 0};
  int32 n = 0;
  for (const auto &e : elts)
    for (int32 i = 0; i < e.first; ++i, ++n) b.insert(b.end(), e.second.begin(), e.second.end());
  Put16(b, 4, n);
  Put16(b, 0, static_cast<int32>(b.size()));
  return b;
}

// One element per field of GraphCursorRec, in the record's order. The list is resized by this
// descriptor but read by casting to the struct, so the two must change together. Being static, the
// bytes stay valid for the pointers GraphCursorTD hands out.
const Bytes &CursorBytes() {
  static const Bytes td = Clu({{4, Sc(kTDU32)}, {1, Str()}, {3, Sc(kTDF64)}, {1, Sc(kTDU32)}, {2, Sc(kTDI16)},
                               {2, Sc(kTDU32)}, {4, Sc(kTDI16)}, {3, Sc(kTDBool)}});
  return td;
}
const Bytes &ListBytes() {
  static const Bytes td = Arr(CursorBytes());
  return td;
}
// Describes GraphPrivData, whose fields are reached through the struct, so the order here has to
// follow it: the plots, two int32, four Booleans, the cursor list, then the remaining numbers.
const Bytes &PrivBytes() {
  static const Bytes td = [] {
    const Bytes plots = Arr(Bytes(PlotDataTD(), PlotDataTD() + TDSize(PlotDataTD())));
    return Clu({{1, plots}, {2, Sc(kTDI32)}, {1, Clu({{4, Sc(kTDBool)}})}, {1, ListBytes()}, {2, Sc(kTDI32)},
                {4, Sc(kTDF64)}});
  }();
  return td;
}

// ---- The list ----

bool IsGraph(OHeap heap, int32 graph) {
  // The size test comes first because graphType is read from the object's body. Charts share the
  // graph's class, so only the type tells them apart.
  return kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec))) &&
         OHeapObjClass(heap, graph) == kClassGraphChart &&
         !GraphTypeIsChart(kx::ObjRec<GraphRec>(heap, graph)->graphType);
}

// Whether the graph's private data is of the older type without cursors:
// its descriptor in the VI's type map is 196 bytes or shorter. A graph
// whose type cannot be found is taken as current.
bool PrivTypeIsOld(OHeap heap, int32 graph) {
  // Offset of the private data's descriptor in the type map. Every check that fails on the way
  // there returns false, which means current.
  const int32 tm = kx::ObjRec<GraphRec>(heap, graph)->tdOffset;
  UHandle vi = tm ? kx::HeapVI(heap) : nullptr;
  if (!vi || !*vi || AZGetHandleSize(vi) < kInstrRecSizeBytes) return false;
  UHandle map = reinterpret_cast<InstrRec *>(*vi)->dsTM;
  // Four bytes must lie within the map before the size at tm can be read.
  if (!map || !*map || tm < 0 || tm + 4 > DSGetHandleSize(map)) return false;
  const int32 size = TDSize(*map + tm);
  return size >= 4 && size <= kGraphPrivOldTDSize;
}

// The list is an int32 count followed by the records. The count is cut to the number of records
// the handle has room for: a stored 10 with room for 3 gives 3.
int32 ListCount(UHandle list) {
  if (!list || !*list || DSGetHandleSize(list) < 4) return 0;
  int32 n;
  std::memcpy(&n, *list, 4);
  const int32 room = (DSGetHandleSize(list) - 4) / static_cast<int32>(sizeof(GraphCursorRec));
  return std::clamp(n, 0, room);
}
// Null for an empty list as well as for none. The pointer leads into the list's block, so fetch it
// again after any call that may move or resize it.
GraphCursorRec *ListFirst(UHandle list) {
  return ListCount(list) > 0 ? reinterpret_cast<GraphCursorRec *>(*list + 4) : nullptr;
}

// VectorResize takes an array of pointers to dimension sizes; the list has one dimension, hence
// the address of a single pointer.
MgErr ResizeList(UHandle *list, int32 count) {
  int32 n = count;
  int32 *np = &n;
  return VectorResize(GraphCursorTD(), list, &np);
}

// ---- Values of any numeric type ----

int32 NumCode(ConstTDPtr td) { return TDCode(TDStripNames(td)); }
// Numeric codes whose class comes after kNumClassFloat are refused, so the attribute readers and
// writers see only values that convert to a single number.
bool IsNum(ConstTDPtr td) { return TDIsNumericCode(NumCode(td)) && NumClass(NumCode(td) & 0x0F) <= kNumClassFloat; }
bool IsBool(ConstTDPtr td) { return NumCode(td) == kTDBool; }
bool IsStr(ConstTDPtr td) { return NumCode(td) == kTDString; }

float64 ReadF64(ConstTDPtr td, const void *p) {
  float64 v = 0;
  ConvertNum(NumCode(td) & 0x0F, p, kNumF64, &v);
  return v;
}
int64 ReadI64(ConstTDPtr td, const void *p) {
  int64 v = 0;
  ConvertNum(NumCode(td) & 0x0F, p, kNumI64, &v);
  return v;
}
void WriteNum(ConstTDPtr td, void *p, float64 v) { ConvertNum(kNumF64, &v, NumCode(td) & 0x0F, p); }

// Copied bytewise, so p need not be aligned for a pointer.
UHandle HandleAt(const void *p) {
  UHandle h;
  std::memcpy(&h, p, sizeof h);
  return h;
}

// Copies a name into the string handle at dst: 0, or kPlotMemFull.
MgErr CopyName(UHandle name, void *dst) {
  // A null name, or one too short to hold its length, is copied as an empty string.
  const int32 len = name && *name && DSGetHandleSize(name) >= 4 ? std::clamp(*reinterpret_cast<int32 *>(*name), 0,
                                                                            DSGetHandleSize(name) - 4)
                                                                : 0;
  // The handle at dst is reused when there is one; a new one is stored there and then belongs to
  // dst's owner.
  UHandle h = HandleAt(dst);
  if (!h) {
    h = DSNewHandle(4 + len);
    if (!h) return kPlotMemFull;
    std::memcpy(dst, &h, sizeof h);
  } else if (DSSetHandleSize(h, 4 + len)) {
    return kPlotMemFull;
  }
  // *h is read only after the resize, which may have moved the block.
  std::memcpy(*h, &len, 4);
  if (len) std::memcpy(*h + 4, *name + 4, static_cast<size_t>(len));
  return mgNoErr;
}
int32 NameLen(UHandle name) {
  if (!name || !*name || DSGetHandleSize(name) < 4) return 0;
  return std::clamp(*reinterpret_cast<int32 *>(*name), 0, DSGetHandleSize(name) - 4);
}
// A null handle and a string of length 0 are equal names. The length test comes first, so neither
// handle is followed when both are empty.
bool SameName(UHandle a, UHandle b) {
  const int32 la = NameLen(a), lb = NameLen(b);
  return la == lb && (la == 0 || std::memcmp(*a + 4, *b + 4, static_cast<size_t>(la)) == 0);
}

// ---- The graph's value ----

struct Value {
  // Pointers to the graph's own type and data, not owned. data stays null when there is no
  // descriptor.
  ConstTDPtr td = nullptr;
  const void *data = nullptr;
};
Value GraphValue(OHeap heap, int32 graph) {
  Value v;
  const int32 id = kx::ObjRec<DataDisplayObjectRec>(heap, graph)->typeDesc;
  v.td = id ? TMGetTypeDesc(heap, id) : nullptr;
  v.data = v.td ? CtlValuePtr(heap, graph) : nullptr;
  return v;
}

bool IsIntensityGraph(OHeap heap, int32 graph) {
  const int32 t = kx::ObjRec<GraphRec>(heap, graph)->graphType;
  return t == kGraphIntensity || t == kGraphIntensityTransposed;
}

// After a change on screen: the plot area (else the graph) is invalidated;
// the cursors are drawn again with the plots.
void InvalPlots(OHeap heap, int32 graph) {
  // A hidden graph has nothing on screen to invalidate.
  if (kx::PartHdr(heap, graph)->flags & kObjFlagHidden) return;
  int32 obj = ObjFindPart(heap, graph, kPartContent, 0);  // the plot area
  if (!obj) obj = graph;
  const int32 cls = OHeapObjClass(heap, obj);
  // The message is sent only to a class that has a method for it.
  if (cls >= 0 && !ObjSlotIsErrorMethod(cls, kMsgInval)) ObjSendInval(heap, obj, 1);
}

// ---- Fields as attributes ----

enum Attr : int32 {
  // These numbers are the ones callers pass to GraphCursorGetAttr and GraphCursorSetAttr. X and Y
  // have to stay next to each other, since the two elements of a position are addressed as kAttrX
  // + i.
  kAttrActive = 0, kAttrAll = 1, kAttrName = 2, kAttrColor = 3, kAttrStyle = 4, kAttrPointStyle = 5,
  kAttrShowName = 6, kAttrDragAllowed = 7, kAttrLockMode = 8, kAttrPlot = 9, kAttrIndex = 10, kAttrPosition = 11,
  kAttrX = 12, kAttrY = 13, kAttrList = 14, kAttrActiveList = 15
};

// The change bits of a write.
enum : int32 {
  // Set by GatherField for fields that differ from the record. A write without any bit needs no
  // backup or redraw in GraphCursorSetAttr.
  kChgDrag = 0x1, kChgName = 0x4, kChgColor = 0x8, kChgStyle = 0x10, kChgPoint = 0x20, kChgShowName = 0x40,
  kChgLock = 0x100, kChgPlot = 0x200, kChgIndex = 0x400, kChgX = 0x1000, kChgY = 0x2000
};

// Numeric value of a field for Get.
float64 FieldValue(const GraphCursorRec &c, int32 attr) {
  switch (attr) {
    case kAttrColor: return c.color;
    case kAttrStyle: return CursorStyleOf(c.flags);
    // The stored glyph is 0 for style 0, otherwise the style plus 3: glyph 4 reads back as 1.
    // GatherField does the reverse.
    case kAttrPointStyle: return c.glyph ? static_cast<float64>(c.glyph) - 3 : 0;
    case kAttrShowName: return (c.flags & kCursorShowName) ? 1 : 0;
    case kAttrDragAllowed: return (c.flags & kCursorNoDrag) ? 0 : 1;
    case kAttrLockMode: return CursorLockModeOf(c.flags);
    // Stored unsigned; the cast gives -1 back as -1 instead of 4294967295.
    case kAttrPlot: return static_cast<int32>(c.plot);
    case kAttrIndex: return static_cast<int32>(c.index);
    case kAttrX: return c.x;
    case kAttrY: return c.y;
    default: return 0;
  }
}

// The elements of attribute 1 and of a list element: 2 to 10, then 11.
constexpr int32 kAllAttrs[] = {kAttrName, kAttrColor, kAttrStyle, kAttrPointStyle, kAttrShowName,
                               kAttrDragAllowed, kAttrLockMode, kAttrPlot, kAttrIndex, kAttrPosition};

// Declared ahead because ClusterShapeOK and ShapeOK call each other for nested clusters.
bool ShapeOK(int32 attr, ConstTDPtr td);
bool ClusterShapeOK(ConstTDPtr td, const int32 *attrs, int32 n) {
  td = TDStripNames(td);
  // The elements must match in number and order; their labels play no part.
  if (TDCode(td) != kTDCluster || TDCount(td) != n) return false;
  ConstTDPtr e = TDElem(td, 0);
  for (int32 i = 0; i < n; ++i, e = TDNext(e))
    if (!ShapeOK(attrs[i], e)) return false;
  return true;
}
// GetField and GatherField read and write by descriptor without further tests, so callers have to
// pass each descriptor through here first, directly or by way of CursorArrayShapeOK.
bool ShapeOK(int32 attr, ConstTDPtr td) {
  static constexpr int32 kXY[] = {kAttrX, kAttrY};
  switch (attr) {
    case kAttrName: return IsStr(td);
    case kAttrShowName: case kAttrDragAllowed: return IsBool(td);
    case kAttrAll: return ClusterShapeOK(td, kAllAttrs, 10);
    case kAttrPosition: return ClusterShapeOK(td, kXY, 2);
    default: return IsNum(td);
  }
}

// Each element of a cluster datum with its descriptor.
template <class F>
void ForEachElement(ConstTDPtr td, uInt8 *data, F &&f) {
  td = TDStripNames(td);
  int32 at = 0;
  ConstTDPtr e = TDElem(td, 0);
  for (int32 i = 0; i < TDCount(td); ++i, e = TDNext(e)) {
    // Each element starts at its own alignment: after a Boolean at 0, a uint32 aligned to 4 goes
    // to offset 4, not 1.
    at = AlignDatum(e, at);
    f(i, e, data + at);
    at += DataSize(e);
  }
}

// Clusters are handled by calling this again for each element, down to single fields.
MgErr GetField(const GraphCursorRec &c, int32 attr, ConstTDPtr td, uInt8 *data) {
  switch (attr) {
    case kAttrName: return CopyName(c.name, data);
    case kAttrShowName: case kAttrDragAllowed: *data = FieldValue(c, attr) != 0; return mgNoErr;
    case kAttrAll: case kAttrPosition: {
      // Null stands for a position, whose elements 0 and 1 become attributes 12 and 13.
      const int32 *attrs = attr == kAttrAll ? kAllAttrs : nullptr;
      MgErr err = mgNoErr;
      ForEachElement(td, data, [&](int32 i, ConstTDPtr e, uInt8 *p) {
        // The walk cannot be stopped from inside, so after the first error the remaining elements
        // are passed over.
        if (!err) err = GetField(c, attrs ? attrs[i] : kAttrX + i, e, p);
      });
      return err;
    }
    default: WriteNum(td, data, FieldValue(c, attr)); return mgNoErr;
  }
}

// A write being gathered: the values held until they are applied.
struct Pending {
  // The kChg bits of the fields that differ from the record.
  int32 changes = 0;
  UHandle name = nullptr;  // the source's handle, not owned
  uInt32 color = 0, flags = 0, glyph = 0;
  int64 plot = 0, index = 0;
  float64 x = 0, y = 0;
};

// Compares one source field with the record; show name, dragging allowed
// and lock mode are written into flags at once (as in the record's copy
// in p.flags).
void GatherField(const GraphCursorRec &c, int32 attr, ConstTDPtr td, const uInt8 *data, Pending *p) {
  // Changes nothing but p. Color, style, point style and lock mode values out of range are ignored
  // without an error and leave that field as it was.
  switch (attr) {
    case kAttrName:
      p->name = HandleAt(data);
      if (!SameName(p->name, c.name)) p->changes |= kChgName;
      return;
    case kAttrColor: {
      const int64 v = ReadI64(td, data);
      if (v >= 0 && v <= kCursorTransparent && static_cast<uInt32>(v) != c.color)
        p->color = static_cast<uInt32>(v), p->changes |= kChgColor;
      return;
    }
    case kAttrStyle: {
      const int64 v = ReadI64(td, data);
      // CursorStyleToBits could refuse the value itself, but v is 64 bits wide and is tested
      // before it is narrowed.
      const int32 bits = v >= 0 && v <= 8 ? CursorStyleToBits(static_cast<int32>(v)) : -1;
      if (bits >= 0 && static_cast<uInt32>(bits) != (p->flags & 0xF))
        p->flags = (p->flags & ~0xFu) | static_cast<uInt32>(bits), p->changes |= kChgStyle;
      return;
    }
    case kAttrPointStyle: {
      const int64 v = ReadI64(td, data);
      // Styles 1 to 16 become glyphs 4 to 19, and the limit below rejects anything higher.
      const int64 glyph = v == 0 ? 0 : v + 3;
      if (v >= 0 && glyph < 20 && static_cast<uInt32>(glyph) != c.glyph)
        p->glyph = static_cast<uInt32>(glyph), p->changes |= kChgPoint;
      return;
    }
    case kAttrShowName: {
      const uInt32 f = *data ? p->flags | kCursorShowName : p->flags & ~kCursorShowName;
      if (f != p->flags) p->flags = f, p->changes |= kChgShowName;
      return;
    }
    case kAttrDragAllowed: {
      const uInt32 f = *data ? p->flags & ~kCursorNoDrag : p->flags | kCursorNoDrag;
      if (f != p->flags) p->flags = f, p->changes |= kChgDrag;
      return;
    }
    case kAttrLockMode: {
      const int64 v = ReadI64(td, data);
      if (v < 0 || v > 2) return;
      uInt32 f = p->flags & ~(kCursorSnap | kCursorLockPlot);
      if (v >= 1) f |= kCursorSnap;
      if (v == 2) f |= kCursorLockPlot;
      // Only a change of the snap bit raises kChgLock. Going from mode 1 to 2 alters p->flags
      // without a change bit, so callers must look after the flags separately.
      if ((f ^ p->flags) & kCursorSnap) p->changes |= kChgLock;
      p->flags = f;
      return;
    }
    case kAttrPlot: p->plot = ReadI64(td, data); if (p->plot != static_cast<int32>(c.plot)) p->changes |= kChgPlot; return;
    case kAttrIndex: p->index = ReadI64(td, data); if (p->index != static_cast<int32>(c.index)) p->changes |= kChgIndex; return;
    // Written as !(a == b) so that NaN counts as a change, even NaN over NaN.
    case kAttrX: p->x = ReadF64(td, data); if (!(p->x == c.x)) p->changes |= kChgX; return;
    case kAttrY: p->y = ReadF64(td, data); if (!(p->y == c.y)) p->changes |= kChgY; return;
    case kAttrAll: case kAttrPosition: {
      const int32 *attrs = attr == kAttrAll ? kAllAttrs : nullptr;
      // The cast only lets the shared walker take the data; nothing is written through it.
      ForEachElement(td, const_cast<uInt8 *>(data), [&](int32 i, ConstTDPtr e, uInt8 *q) {
        GatherField(c, attrs ? attrs[i] : kAttrX + i, e, q, p);
      });
      return;
    }
    default: return;
  }
}

// Starts with the record's own values, so that fields the source does not mention are written back
// unchanged.
Pending StartPending(const GraphCursorRec &c) {
  Pending p;
  p.flags = c.flags, p.color = c.color, p.glyph = c.glyph;
  p.plot = static_cast<int32>(c.plot), p.index = static_cast<int32>(c.index), p.x = c.x, p.y = c.y;
  return p;
}

// Applies a gathered write to cursor i (its record re-found after every
// call that may move memory). 0 or kPlotMemFull.
MgErr ApplyPending(OHeap heap, int32 graph, int32 i, Pending &p) {
  // The caller has already taken a backup; nothing here takes another. A cursor that no longer
  // exists is not an error.
  int32 n = 0;
  GraphCursorRec *c = GraphCursorsOf(heap, graph, &n);
  if (!c || i < 0 || i >= n) return mgNoErr;
  c += i;
  if (p.changes & kChgName) {
    UHandle name = c->name;
    // A failure here returns before any other field of the record is touched.
    if (MgErr err = CopyName(p.name, &name)) return err;
    c->name = name;
  }
  c->color = p.color, c->glyph = p.glyph;
  c->flags = p.flags;
  // Mirrors the snap bit; wherever the flags are written, the two are set together.
  c->locked = (p.flags & kCursorSnap) ? 1 : 0;
  const Value v = GraphValue(heap, graph);
  float64 x = c->x, y = c->y, z = c->z;
  if (p.flags & kCursorSnap) {
    // A snapped cursor takes x and y from its data point, so values written for them are dropped
    // here. The bits return below if the new point differs.
    p.changes &= ~(kChgX | kChgY);
    if (p.changes & (kChgLock | kChgPlot | kChgIndex)) {
      int64 plot = p.plot, index = p.index;
      // A negative index asks for the point nearest to where the cursor is drawn, on the given
      // plot or, with plot -1, on all of them.
      if (index < 0 && v.td) {
        int32 fp = -1, fi = -1;
        const Point at{c->locV, c->locH};
        CursorFindNearestPoint(heap, graph, v.td, v.data, at, static_cast<int32>(plot), &fp, &fi, kCursorDistBoth);
        if (fi >= 0) plot = fp, index = fi;
      }
      // No point near: the cursor keeps the index it had.
      if (index < 0) index = static_cast<int32>(c->index) < 0 ? 0 : static_cast<int32>(c->index);
      c->plot = static_cast<uInt32>(plot), c->index = static_cast<uInt32>(index);
      // A clamped point counts as well: on a waveform of 20 points, index 50 gives the values of
      // point 19 while the record keeps 50.
      if (v.td && CursorPointValue(heap, graph, v.td, v.data, static_cast<int32>(c->plot),
                                   static_cast<int32>(c->index), &x, &y, &z) != kCursorPointEmpty) {
        if (!(x == c->x)) p.changes |= kChgX;
        if (!(y == c->y)) p.changes |= kChgY;
      } else {
        x = c->x, y = c->y, z = c->z;
      }
    }
  } else {
    // A free cursor keeps the plot and index it is given for when it snaps.
    if (p.changes & kChgPlot) c->plot = static_cast<uInt32>(p.plot);
    if (p.changes & kChgIndex) c->index = static_cast<uInt32>(p.index);
    x = p.x, y = p.y;
  }
  if (p.changes & (kChgX | kChgY)) {
    c->x = x, c->y = y, c->z = z;
    // -2 tells the pixel functions not to take a backup.
    if (MgErr err = CursorUpdateLoc(heap, graph, c, -2)) return err;
    // Looks up z under the new x and y. Without a pixel argument the call works from the cursor's
    // values, not its place on screen.
    if (!(c->flags & kCursorSnap) && IsIntensityGraph(heap, graph)) {
      Bool32 snapped = 0;
      CursorSetFromPixel(heap, graph, c, &snapped, nullptr, -2, nullptr);
    }
  }
  return mgNoErr;
}

}  // namespace

// ---- Descriptors and the list ----

const void *GraphCursorValue(OHeap heap, int32 graph, ConstTDPtr *td) {
  // *td can be set while the returned data is null.
  const Value v = GraphValue(heap, graph);
  if (td) *td = v.td;
  return v.data;
}

ConstTDPtr GraphCursorTD() { return CursorBytes().data(); }
ConstTDPtr GraphCursorListTD() { return ListBytes().data(); }
ConstTDPtr GraphPrivDataTD() { return PrivBytes().data(); }

// Null for charts and other objects and for a graph without private data. The pointer leads into
// movable memory, so get it afresh after calls that may move it.
GraphPrivData *GraphPrivOf(OHeap heap, int32 graph) {
  if (!IsGraph(heap, graph)) return nullptr;
  const int32 dso = kx::ObjRec<GraphRec>(heap, graph)->dsOffset;
  return dso ? reinterpret_cast<GraphPrivData *>(DSOfstToPtr(heap, dso)) : nullptr;
}

UHandle *GraphCursorListPtr(OHeap heap, int32 graph, ConstTDPtr *td) {
  GraphPrivData *priv = GraphPrivOf(heap, graph);
  // The older private data ends before the cursors field, so that field must not be read from it.
  if (!priv || PrivTypeIsOld(heap, graph)) return nullptr;
  if (td) *td = GraphCursorListTD();
  return reinterpret_cast<UHandle *>(reinterpret_cast<uInt8 *>(priv) + offsetof(GraphPrivData, cursors));
}

// Works from the data offset alone and cannot check for the older type; the caller has to know
// that the private data has a cursor list.
GraphCursorRec *GraphGetCursors(OHeap heap, int32 dsOffset, int32 *count) {
  if (count) *count = 0;
  auto *priv = dsOffset ? reinterpret_cast<GraphPrivData *>(DSOfstToPtr(heap, dsOffset)) : nullptr;
  if (!priv) return nullptr;
  const UHandle list = priv->cursors;
  if (count) *count = ListCount(list);
  return ListFirst(list);
}

// Null both for no list and for an empty one. Callers that must tell these apart ask
// GraphCursorListPtr.
GraphCursorRec *GraphCursorsOf(OHeap heap, int32 graph, int32 *count) {
  if (count) *count = 0;
  UHandle *list = GraphCursorListPtr(heap, graph, nullptr);
  if (!list) return nullptr;
  if (count) *count = ListCount(*list);
  return ListFirst(*list);
}

int32 CursorStyleToBits(int32 style) {
  if (style < 0 || style > 8) return -1;
  // The remainder by 3 goes into bits 0 and 1, the quotient into bits 2 and 3: style 7 becomes 1 |
  // 2 << 2 = 9.
  return (style % 3) | (style / 3) << 2;
}
int32 CursorStyleOf(uInt32 flags) {
  const int32 bits = static_cast<int32>(flags & 0xF);
  // Undoes the packing above: 9 - 2 = 7 and 6 - 1 = 5, while 0 to 2 stand for themselves.
  if (bits & 8) return bits - 2;
  if (bits & 4) return bits - 1;
  return bits;
}
int32 CursorLockModeOf(uInt32 flags) {
  if (!(flags & kCursorSnap)) return 0;
  return (flags & kCursorLockPlot) ? 2 : 1;
}

// ---- Attributes ----

MgErr GraphCursorGetAttr(OHeap heap, int32 graph, ConstTDPtr td, void *data, int32 attr, int32 index) {
  GraphPrivData *priv = GraphPrivOf(heap, graph);
  // An unsuitable request is no error: data is left untouched and mgNoErr returned. The same holds
  // for a descriptor of the wrong shape or an index outside the list.
  if (!priv || !td || !data || attr < 0 || attr > kAttrActiveList) return mgNoErr;
  if (attr == kAttrActive) {
    if (IsNum(td)) WriteNum(td, data, priv->activeCursor);
    return mgNoErr;
  }
  if (attr == kAttrList) {
    // data is the address of the array handle here. Errors from the list transfers are logged but
    // not returned.
    if (MgErr err = ReadCursors(heap, graph, td, static_cast<UHandle *>(data)))
      DBPrintf("cursor list not read (%ld)", static_cast<long>(err));
    return mgNoErr;
  }
  if (attr == kAttrActiveList) {
    if (MgErr err = ReadActiveCursors(heap, graph, static_cast<UHandle *>(data)))
      DBPrintf("active cursors not read (%ld)", static_cast<long>(err));
    return mgNoErr;
  }
  if (!ShapeOK(attr, td)) return mgNoErr;
  int32 n = 0;
  GraphCursorRec *c = GraphCursorsOf(heap, graph, &n);
  // Past the list the cursor display's template row answers; a graph
  // without one writes nothing.
  if (!c || index < 0 || index >= n) return mgNoErr;
  return GetField(c[index], attr, td, static_cast<uInt8 *>(data));
}

MgErr GraphCursorSetAttr(OHeap heap, int32 graph, ConstTDPtr td, const void *data, int32 attr, int32 index,
                         Bool32 quiet, Bool32 noDraw) {
  GraphPrivData *priv = GraphPrivOf(heap, graph);
  if (!priv || !td || !data || attr < 0 || attr > kAttrActiveList) return mgNoErr;
  if (attr == kAttrActive) {
    // Clamped while still 64 bits wide, so a large number does not wrap into another cursor's
    // index.
    if (IsNum(td)) priv->activeCursor = static_cast<int32>(std::clamp<int64>(ReadI64(td, data), INT32_MIN, INT32_MAX));
    return mgNoErr;
  }
  if (attr == kAttrList) {
    if (MgErr err = WriteCursors(heap, graph, td, data, quiet, noDraw))
      DBPrintf("cursor list not written (%ld)", static_cast<long>(err));
    return mgNoErr;
  }
  if (attr == kAttrActiveList) {
    if (MgErr err = WriteActiveCursors(heap, graph, td, data, quiet, noDraw))
      DBPrintf("active cursors not written (%ld)", static_cast<long>(err));
    return mgNoErr;
  }
  if (!ShapeOK(attr, td)) return mgNoErr;
  int32 n = 0;
  GraphCursorRec *c = GraphCursorsOf(heap, graph, &n);
  if (!c || index < 0 || index >= n) return mgNoErr;
  // The write runs in a fixed order: gather the differences, store the immediate flags, back up,
  // apply the rest, then redraw.
  Pending p = StartPending(c[index]);
  GatherField(c[index], attr, td, static_cast<const uInt8 *>(data), &p);
  // Show name, dragging allowed and lock mode are written at once, even
  // when the lock mode keeps bit 5 (a change of 2 to 1).
  constexpr uInt32 kAtOnce = kCursorShowName | kCursorSnap | kCursorLockPlot | kCursorNoDrag;
  // The style bits are not in the mask; they reach the record through ApplyPending.
  c[index].flags = (c[index].flags & ~kAtOnce) | (p.flags & kAtOnce);
  c[index].locked = (p.flags & kCursorSnap) ? 1 : 0;
  // Writing the values a cursor already has costs neither a backup nor a redraw.
  if (!p.changes) return mgNoErr;
  if (MgErr err = GraphBackUp(heap, graph, kBackupCursor, index)) return err;
  if (MgErr err = ApplyPending(heap, graph, index, p)) return err;
  if (!quiet) InvalPlots(heap, graph);
  return mgNoErr;
}

// ---- The whole list ----

Bool32 CursorArrayShapeOK(ConstTDPtr td) {
  // One dimension, and a cluster of exactly the ten fields of kAllAttrs in that order.
  if (!td) return 0;
  td = TDStripNames(td);
  return TDCode(td) == kTDArray && TDCount(td) == 1 && ShapeOK(kAttrAll, TDArrayElem(td));
}

MgErr ReadCursors(OHeap heap, int32 graph, ConstTDPtr td, UHandle *array) {
  if (!array || !CursorArrayShapeOK(td)) return mgArgErr;
  int32 n = 0;
  // No list is an argument error, while an empty one goes on and resizes the caller's array to 0.
  if (!GraphCursorListPtr(heap, graph, nullptr)) return mgArgErr;
  GraphCursorsOf(heap, graph, &n);
  ConstTDPtr elem = TDStripNames(TDArrayElem(TDStripNames(td)));
  int32 count = n;
  int32 *np = &count;
  if (MgErr err = VectorResize(elem, array, &np)) {
    DBPrintf("Couldn't resize in ReadCursors");
    return err;
  }
  // The elements follow the 4-byte count, rounded up to their alignment: at 8 for a cluster
  // aligned to 8.
  const int32 esize = DataSize(elem), start = AlignDatum(elem, 4);
  for (int32 i = 0; i < n; ++i) {
    // The list is found again for each cursor and the record copied to the stack, because GetField
    // may allocate for the name and so move memory. The copy shares the record's name handle and
    // must not dispose it.
    const GraphCursorRec *c = GraphCursorsOf(heap, graph, nullptr) + i;
    GraphCursorRec copy;
    std::memcpy(&copy, c, sizeof copy);
    if (MgErr err = GetField(copy, kAttrAll, elem, **array + start + static_cast<ptrdiff_t>(i) * esize)) return err;
  }
  return mgNoErr;
}

MgErr WriteCursors(OHeap heap, int32 graph, ConstTDPtr td, const void *data, Bool32 quiet, Bool32) {
  if (!data || !CursorArrayShapeOK(td)) return mgArgErr;
  UHandle *list = GraphCursorListPtr(heap, graph, nullptr);
  if (!list) return mgArgErr;
  ConstTDPtr elem = TDStripNames(TDArrayElem(TDStripNames(td)));
  // A null or too short source counts as zero elements and so empties the list.
  const UHandle src = HandleAt(data);
  int32 count = 0;
  const uInt8 *first = nullptr;
  const int32 esize = DataSize(elem), start = AlignDatum(elem, 4);
  if (src && *src && DSGetHandleSize(src) >= 4) {
    std::memcpy(&count, *src, 4);
    const int32 room = esize > 0 ? (DSGetHandleSize(src) - start) / esize : 0;
    // Reading stops at what the source handle holds: a count of 10 with room for 6 transfers 6.
    count = std::clamp(count, 0, std::max(room, 0));
    first = *src + start;
  }
  // Taken before anything changes, this one backup covers the resize and every ApplyPending below.
  if (MgErr err = GraphBackUp(heap, graph, kBackupCursorList, 0)) return err;
  const int32 old = ListCount(*list);
  bool changed = count != old;
  if (count != old) {
    if (MgErr err = ResizeList(list, count)) {
      DBPrintf("Couldn't resize in WriteCursors");
      return err;
    }
    // The resize may have moved memory, so the list pointer is fetched again.
    list = GraphCursorListPtr(heap, graph, nullptr);
    for (int32 i = old; i < count; ++i) {
      GraphCursorRec *c = ListFirst(*list) + i;
      // Marks the record as still without its default name and label place; InitNewCursor clears
      // the mark.
      c->flags |= kCursorNew;
    }
  }
  for (int32 i = 0; i < count; ++i) {
    GraphCursorRec rec;
    std::memcpy(&rec, ListFirst(*GraphCursorListPtr(heap, graph, nullptr)) + i, sizeof rec);
    Pending p = StartPending(rec);
    GatherField(rec, kAttrAll, elem, first + static_cast<ptrdiff_t>(i) * esize, &p);
    // The flags are compared too, because a lock mode change from 1 to 2 sets no change bit.
    if (!p.changes && p.flags == rec.flags) continue;
    changed = true;
    if (MgErr err = ApplyPending(heap, graph, i, p)) return err;
  }
  // A graph without a cursor display (one from an older file) completes
  // its new cursors at once; a display completes them as it draws their rows.
  if (!ObjFindPart(heap, graph, kCursorDisplayPart, 0))
    for (int32 i = old; i < count; ++i)
      if (MgErr err = InitNewCursor(heap, graph, i, i)) return err;
  // One redraw for the whole transfer.
  if (changed && !quiet) InvalPlots(heap, graph);
  return mgNoErr;
}

// row only supplies the number for a default name; index picks the cursor.
MgErr InitNewCursor(OHeap heap, int32 graph, int32 row, int32 index) {
  int32 n = 0;
  GraphCursorRec *c = GraphCursorsOf(heap, graph, &n);
  if (!c || index < 0 || index >= n) return mgNoErr;
  c += index;
  if (NameLen(c->name) == 0) {
    // Both are Pascal strings with the length in byte 0, so a name has at most 255 characters.
    uInt8 pattern[256] = {0}, name[256] = {0};
    if (GetMainResString(314, 1, pattern) != mgNoErr) pattern[0] = 0;
    if (pattern[0]) PPrintfp(name, pattern, static_cast<long>(row));
    // The list stores names with a 4-byte length in front: 8 characters take 12 bytes.
    UHandle h = DSNewHandle(4 + name[0]);
    if (!h) return kPlotMemFull;
    const int32 len = name[0];
    std::memcpy(*h, &len, 4);
    if (len) std::memcpy(*h + 4, name + 1, static_cast<size_t>(len));
    // The allocation may have moved the list, so the record is found again before the name is
    // stored.
    c = GraphCursorsOf(heap, graph, nullptr) + index;
    // The record owns its name; the empty handle it had is released before being replaced.
    if (c->name) DSDisposeHandle(c->name);
    c->name = h;
  }
  c->flags &= ~kCursorNew;
  // Has to come before the label is placed, which starts from locV and locH.
  if (MgErr err = CursorValuesToPixel(heap, graph, c, -2)) return err;
  // The label starts 20 pixels above the cursor: locV 100 gives txV 80.
  c->txV = static_cast<int16>(c->locV - 20), c->txH = c->locH;
  c->mode = 32, c->txHeight = c->txWidth = 0;
  const FontID font = GetCursorLabelFont(heap, graph);
  CursorMeasureLabel(c, font);
  // The label font was obtained for this measurement and is given up again here.
  TDisposeFont(font);
  return mgNoErr;
}

MgErr ReadActiveCursors(OHeap heap, int32 graph, UHandle *array) {
  if (!array) return mgArgErr;
  int32 n = 0;
  const GraphCursorRec *c = GraphCursorsOf(heap, graph, &n);
  std::vector<int32> ids;
  // Collects the list positions of the active cursors, in ascending order.
  for (int32 i = 0; i < n; ++i)
    if (c[i].active) ids.push_back(i);
  static const Bytes i32 = Sc(kTDI32);
  int32 count = static_cast<int32>(ids.size());
  int32 *np = &count;
  if (MgErr err = VectorResize(i32.data(), array, &np)) return err;
  // int32 elements follow the 4-byte count without padding.
  if (!ids.empty()) std::memcpy(**array + 4, ids.data(), ids.size() * 4);
  return mgNoErr;
}

// The array replaces the active set: cursors it does not name are switched off, and a null source
// switches off all of them.
MgErr WriteActiveCursors(OHeap heap, int32 graph, ConstTDPtr td, const void *data, Bool32 quiet, Bool32) {
  if (!td || !data) return mgArgErr;
  td = TDStripNames(td);
  if (TDCode(td) != kTDArray || TDCount(td) != 1 || !IsNum(TDArrayElem(td))) return mgArgErr;
  ConstTDPtr elem = TDStripNames(TDArrayElem(td));
  int32 n = 0;
  // Fails only when the graph has no list at all; an empty list is accepted.
  if (!GraphCursorsOf(heap, graph, &n) && n == 0 && !GraphCursorListPtr(heap, graph, nullptr)) return mgArgErr;
  // One mark per cursor, so repeated indices and their order make no difference.
  std::vector<bool> want(static_cast<size_t>(n), false);
  const UHandle src = HandleAt(data);
  if (src && *src && DSGetHandleSize(src) >= 4) {
    int32 count;
    std::memcpy(&count, *src, 4);
    const int32 esize = DataSize(elem), start = AlignDatum(elem, 4);
    count = std::clamp(count, 0, esize > 0 ? (DSGetHandleSize(src) - start) / esize : 0);
    for (int32 k = 0; k < count; ++k) {
      const int64 i = ReadI64(elem, *src + start + static_cast<ptrdiff_t>(k) * esize);
      // Indices outside the list are skipped; with 3 cursors, 3 and -1 have no effect.
      if (i >= 0 && i < n) want[static_cast<size_t>(i)] = true;
    }
  }
  GraphCursorRec *c = GraphCursorsOf(heap, graph, &n);
  bool changed = false;
  for (int32 i = 0; i < n; ++i) {
    const uInt8 a = want[static_cast<size_t>(i)] ? 1 : 0;
    if (c[i].active != a) c[i].active = a, changed = true;
  }
  if (changed && !quiet) InvalPlots(heap, graph);
  return mgNoErr;
}

// Takes no backup and does not redraw; that is left to the caller.
MgErr ClearGraphCursors(OHeap heap, int32 graph) {
  UHandle *list = GraphCursorListPtr(heap, graph, nullptr);
  if (!list) return mgNoErr;
  return ResizeList(list, 0);
}

// ---- Conversions ----

namespace {
// dso is nonzero only together with d, so testing either one is enough.
struct ScaleRef {
  int32 dso = 0;
  const ScaleData *d = nullptr;
};
ScaleRef ScaleOfGraph(OHeap heap, int32 graph, int32 id) {
  ScaleRef r;
  const int32 s = ObjFindPart(heap, graph, id, 0);
  const ScaleRec *rec = s ? ScaleObjRec(heap, s) : nullptr;
  if (rec && rec->dsOffset) r.d = ScaleDataAt(heap, rec->dsOffset), r.dso = r.d ? rec->dsOffset : 0;
  return r;
}
// A multiplier of zero or one that is not finite counts as 1, which keeps the division in
// CursorValuesToPixel defined.
float64 Mult(const ScaleData *d) { return d && d->dMultiplier != 0 && std::isfinite(d->dMultiplier) ? d->dMultiplier : 1; }
float64 Off(const ScaleData *d) { return d && std::isfinite(d->dOffset) ? d->dOffset : 0; }
}  // namespace

// Cursor values carry the scale's multiplier and offset: with 2 and 5, a raw scale value of 3 is
// reported as 11. An output without its scale is left as passed, so callers set x and y
// beforehand.
MgErr CursorPixelToValues(OHeap heap, int32 graph, Point pixel, float64 *x, float64 *y) {
  const ScaleRef sx = ScaleOfGraph(heap, graph, kPartXScale), sy = ScaleOfGraph(heap, graph, kPartYScale);
  if (x && sx.dso) {
    float64 v = 0;
    ScalePixelsToValues(heap, sx.dso, kNumF64, &pixel.h, 1, 1, &v, 8);
    *x = Mult(sx.d) * v + Off(sx.d);
  }
  if (y && sy.dso) {
    float64 v = 0;
    ScalePixelsToValues(heap, sy.dso, kNumF64, &pixel.v, 1, 1, &v, 8);
    *y = Mult(sy.d) * v + Off(sy.d);
  }
  return mgNoErr;
}

MgErr CursorValuesToPixel(OHeap heap, int32 graph, GraphCursorRec *cursor, int32 index) {
  const ScaleRef sx = ScaleOfGraph(heap, graph, kPartXScale), sy = ScaleOfGraph(heap, graph, kPartYScale);
  // A direction without a scale keeps its present pixel.
  int16 h = cursor->locH, v = cursor->locV;
  if (sx.dso) {
    // The inverse of CursorPixelToValues: 11 becomes (11 - 5) / 2 = 3 before the scale maps it.
    const float64 x = (cursor->x - Off(sx.d)) / Mult(sx.d);
    ScaleValuesToPixels(heap, sx.dso, kNumF64, &x, 8, 1, &h, 2);
  }
  if (sy.dso) {
    const float64 y = (cursor->y - Off(sy.d)) / Mult(sy.d);
    ScaleValuesToPixels(heap, sy.dso, kNumF64, &y, 8, 1, &v, 2);
  }
  // A cursor that stays on its pixel needs no backup. For one that moves, index is the cursor to
  // back up, or -2 for none.
  if (h == cursor->locH && v == cursor->locV) return mgNoErr;
  if (index != -2)
    if (MgErr err = GraphBackUp(heap, graph, kBackupCursor, index)) return err;
  cursor->locH = h, cursor->locV = v;
  return mgNoErr;
}

MgErr CursorUpdateLoc(OHeap heap, int32 graph, GraphCursorRec *cursor, int32 index) {
  const int16 h = cursor->locH, v = cursor->locV;
  if (MgErr err = CursorValuesToPixel(heap, graph, cursor, index)) return err;
  // The label moves by as much as the cursor and so keeps its distance: locH going from 100 to 112
  // adds 12 to txH. This needs the old pixels, saved before the conversion.
  cursor->txH = static_cast<int16>(cursor->txH + (cursor->locH - h));
  cursor->txV = static_cast<int16>(cursor->txV + (cursor->locV - v));
  return mgNoErr;
}

// A snapped cursor takes over the data point nearest to the pixel, with its plot, index and
// values. A free one on an intensity graph gets only its z refreshed; on other graphs a free
// cursor is left alone.
MgErr CursorSetFromPixel(OHeap heap, int32 graph, GraphCursorRec *cursor, Bool32 *snapped, const Point *pixel,
                         int32 index, Bool32 *changed) {
  if (snapped) *snapped = 0;
  if (changed) *changed = 0;
  // Without a pixel the search starts from where the cursor is drawn. Point holds v before h.
  const Point at = pixel ? *pixel : Point{cursor->locV, cursor->locH};
  const Value v = GraphValue(heap, graph);
  const int32 type = kx::ObjRec<GraphRec>(heap, graph)->graphType;
  if (cursor->flags & kCursorSnap) {
    if (snapped) *snapped = 1;
    if (!v.td) return mgNoErr;
    const bool waveform = type == kGraphWaveform || type == kGraphWaveformColumns;
    // Keeps the search on the cursor's plot when it is locked to it, or when v is held on a
    // waveform graph; otherwise all plots compete.
    const bool own = (cursor->flags & kCursorLockPlot) || (waveform && (cursor->flags & kCursorHoldV));
    // With v held only the sideways distance counts, with h held only the vertical one.
    const int32 kind = (cursor->flags & kCursorHoldV) ? kCursorDistHorizontal
                       : (cursor->flags & kCursorHoldH) ? kCursorDistVertical
                                                        : kCursorDistBoth;
    int32 plot = -1, idx = -1;
    ConstTDPtr classified = v.td;
    const int32 layout = GraphClassifyDataType(heap, graph, &classified);
    const bool single = layout == kLayoutWaveform || layout == kLayoutXYPoints || layout == kLayoutXYArrays ||
                        layout == kLayoutWaveformX0;
    const int32 r = CursorFindNearestPoint(heap, graph, v.td, v.data, at, own ? static_cast<int32>(cursor->plot) : -1,
                                           &plot, &idx, kind);
    // With nothing to snap to, the cursor keeps its old point and values.
    if ((r == kCursorNoPlots && !single) || (r == kCursorPointEmpty && single) || idx < 0) return mgNoErr;
    float64 x = 0, y = 0, z = 0;
    CursorPointValue(heap, graph, v.td, v.data, plot, idx, &x, &y, &z);
    const bool xy = !(x == cursor->x) || !(y == cursor->y);
    if (changed) *changed = xy;
    // A point with the same x and y but another plot, index or z is still stored, though *changed
    // reports only x and y.
    if (xy || static_cast<int32>(cursor->plot) != plot || static_cast<int32>(cursor->index) != idx ||
        !(z == cursor->z)) {
      if (index != -2)
        if (MgErr err = GraphBackUp(heap, graph, kBackupCursor, index)) return err;
      cursor->plot = static_cast<uInt32>(plot), cursor->index = static_cast<uInt32>(idx);
      cursor->x = x, cursor->y = y, cursor->z = z;
    }
    return mgNoErr;
  }
  if (type != kGraphIntensity && type != kGraphIntensityTransposed) return mgNoErr;
  // These serve the z lookup and *changed; the record's own x and y are not written here.
  float64 x = cursor->x, y = cursor->y;
  if (pixel) CursorPixelToValues(heap, graph, at, &x, &y);
  if (changed) *changed = !(x == cursor->x) || !(y == cursor->y);
  float64 z = 0, px = 0, py = 0;
  // The range is tested before the casts to int32, and NaN and negative values fall out too,
  // leaving z at 0. Otherwise the cell is found by rounding down: x = 2.7 and y = 4.1 read index 2
  // of plot 4.
  if (v.td && std::isfinite(x) && std::isfinite(y) && x >= 0 && y >= 0 && x < 2147483647.0 && y < 2147483647.0)
    if (CursorPointValue(heap, graph, v.td, v.data, static_cast<int32>(std::floor(y)),
                         static_cast<int32>(std::floor(x)), &px, &py, &z) != kCursorPointFound)
      z = 0;
  if (!(z == cursor->z)) {
    if (index != -2)
      if (MgErr err = GraphBackUp(heap, graph, kBackupCursor, index)) return err;
    cursor->z = z;
  }
  return mgNoErr;
}

// ---- Following data, scales and moves ----

MgErr GraphCursorsFollowMove(OHeap heap, int32 graph) {
  if (!GraphPrivOf(heap, graph)) {
    if (IsGraph(heap, graph)) DBPrintf("we are messing up our cursors because we are moving without private data");
    return mgNoErr;
  }
  int32 n = 0;
  if (!GraphCursorsOf(heap, graph, &n) || n == 0) return mgNoErr;
  // Covers all the cursors, so the updates in the loop pass -2.
  if (MgErr err = GraphBackUp(heap, graph, kBackupCursorList, 0)) return err;
  for (int32 i = 0; i < n; ++i) {
    GraphCursorRec *c = GraphCursorsOf(heap, graph, nullptr) + i;
    // Only free cursors get a new pixel place here.
    if (!(c->flags & kCursorSnap))
      if (MgErr err = CursorUpdateLoc(heap, graph, c, -2)) return err;
  }
  return mgNoErr;
}

namespace {
// A snapped cursor's values from its point; a point out of range starts a
// search. *changed whether x, y or z changed.
MgErr Resnap(OHeap heap, int32 graph, const Value &v, int32 layout, int32 i, bool newData, bool *changed) {
  *changed = false;
  GraphCursorRec *c = GraphCursorsOf(heap, graph, nullptr) + i;
  const bool single = layout == kLayoutWaveform || layout == kLayoutXYPoints || layout == kLayoutXYArrays ||
                      layout == kLayoutWaveformX0;
  float64 x, y, z;
  // The result decides what follows: a found point is simply read again, and the others may start
  // a search.
  int32 r = CursorPointValue(heap, graph, v.td, v.data, static_cast<int32>(c->plot), static_cast<int32>(c->index), &x,
                             &y, &z);
  bool search;
  int32 plotAsked = -1;
  if (newData) {
    // With new data, any point not found is searched for, unless the result says there is nothing
    // to search. An index past the end keeps the search on the same plot; a vanished plot opens it
    // to all.
    search = r != kCursorPointFound && !(single ? r == kCursorPointEmpty : r == kCursorNoPlots);
    if (r == kCursorIndexClamped) plotAsked = static_cast<int32>(c->plot);
  } else if (r == kCursorIndexClamped) {
    search = true, plotAsked = static_cast<int32>(c->plot);
  } else if (r == kCursorPointEmpty || r == kCursorPlotClamped) {
    // With unchanged data, a cursor whose plot is gone searches all plots. One whose plot is empty
    // does so only if there are other plots and it is not locked to its own.
    search = !(r == kCursorPointEmpty && (single || (c->flags & kCursorLockPlot)));
  } else {
    search = false;
  }
  if (search) {
    int32 fp = -1, fi = -1;
    // The search starts from the pixel at which the cursor now stands.
    CursorFindNearestPoint(heap, graph, v.td, v.data, Point{c->locV, c->locH}, plotAsked, &fp, &fi, kCursorDistBoth);
    if (fi >= 0) {
      if (MgErr err = GraphBackUp(heap, graph, kBackupCursor, i)) return err;
      // The backup may move memory, so the record is found again before it is written.
      c = GraphCursorsOf(heap, graph, nullptr) + i;
      c->plot = static_cast<uInt32>(fp), c->index = static_cast<uInt32>(fi);
      r = CursorPointValue(heap, graph, v.td, v.data, fp, fi, &x, &y, &z);
    }
  }
  // With no point to read, the old values stay instead of the zeros CursorPointValue has left in
  // x, y and z.
  if (r == kCursorPointEmpty || r == kCursorNoPlots) return mgNoErr;
  if (!(x == c->x) || !(y == c->y) || !(z == c->z)) {
    if (MgErr err = GraphBackUp(heap, graph, kBackupCursor, i)) return err;
    c = GraphCursorsOf(heap, graph, nullptr) + i;
    c->x = x, c->y = y, c->z = z;
    *changed = true;
  }
  return mgNoErr;
}
}  // namespace

MgErr GraphCursorsResnap(OHeap heap, int32 graph, ConstTDPtr td, const void *data, Bool32) {
  int32 n = 0;
  // td and data come from the caller, so the value followed need not be fetched from the graph.
  if (!GraphCursorsOf(heap, graph, &n) || n == 0 || !td || !data) return mgNoErr;
  ConstTDPtr classified = td;
  const int32 layout = GraphClassifyDataType(heap, graph, &classified);
  if (layout == kLayoutNone || layout == kLayoutIntensityChart || layout == kLayoutChartPoint ||
      layout == kLayoutChartCluster || layout == kLayoutChartVector || layout == kLayoutChartClusters ||
      layout == kLayoutChartMatrix)
    return mgNoErr;
  const Value v{td, data};
  for (int32 i = 0; i < n; ++i) {
    GraphCursorRec *c = GraphCursorsOf(heap, graph, nullptr) + i;
    if (c->flags & kCursorSnap) {
      bool changed;
      if (MgErr err = Resnap(heap, graph, v, layout, i, false, &changed)) return err;
    }
    c = GraphCursorsOf(heap, graph, nullptr) + i;
    // Every cursor, snapped or free, is placed anew from its values. The record is fetched again
    // first because Resnap may have moved memory.
    if (MgErr err = CursorUpdateLoc(heap, graph, c, i)) return err;
  }
  return mgNoErr;
}

// Snapped cursors follow their point in the new data, while free ones keep their pixel and take
// new x and y from the scales. Pixel places are not updated here.
MgErr GraphCursorsNewData(OHeap heap, int32 graph) {
  int32 n = 0;
  if (!GraphCursorsOf(heap, graph, &n) || n == 0) return mgNoErr;
  const Value v = GraphValue(heap, graph);
  if (!v.td || !v.data) return mgNoErr;
  if (MgErr err = GraphBackUp(heap, graph, kBackupCursorList, 0)) return err;
  ConstTDPtr classified = v.td;
  const int32 layout = GraphClassifyDataType(heap, graph, &classified);
  if (layout == kLayoutNone || layout == kLayoutIntensityChart || layout == kLayoutChartPoint ||
      layout == kLayoutChartCluster || layout == kLayoutChartVector || layout == kLayoutChartClusters ||
      layout == kLayoutChartMatrix)
    return mgNoErr;
  for (int32 i = 0; i < n; ++i) {
    GraphCursorRec *c = GraphCursorsOf(heap, graph, nullptr) + i;
    if (c->flags & kCursorSnap) {
      bool changed;
      if (MgErr err = Resnap(heap, graph, v, layout, i, true, &changed)) return err;
    } else {
      // Preset with the present values, which remain when a scale is absent.
      float64 x = c->x, y = c->y;
      CursorPixelToValues(heap, graph, Point{c->locV, c->locH}, &x, &y);
      c->x = x, c->y = y;
      // x and y must be stored first: without a pixel argument, this call looks up z under the
      // cursor's own values.
      if (IsIntensityGraph(heap, graph)) CursorSetFromPixel(heap, graph, c, nullptr, nullptr, -2, nullptr);
    }
  }
  return mgNoErr;
}

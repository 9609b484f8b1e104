// The conversion of the legacy scale parts ("Linear Scale", "Rotational
// Scale") of VIs saved by old versions into Scale objects: a new Scale in
// the old part's place, its flags, styles and fields from the old record,
// its mapping record from the old mapping data in the data space, the old
// label's text as its tick label, tick marks drawn as lines, and for a
// colour ramp its colour parts, markers and end colours.
#include <algorithm>
#include <cstring>
#include <vector>

#include "bigendian.h"
#include "kxclasses.h"
#include "kxdataptr.h"
#include "kxdataspace.h"
#include "kxdatatype.h"
#include "kxfpdata.h"
#include "kximageref.h"
#include "kxinstrrec.h"
#include "kxloadmethods.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxpanelinit.h"
#include "kxscale.h"
#include "kxscaleact.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgtextedit.h"

using namespace kx::panel;

namespace {

constexpr int32 kMem = 16, kReplyBounds = 0x80;
constexpr int32 kKeptBits = 0x4060153F;
constexpr int32 kLinearLongTD = 50, kRotationalLongTD = 66;
constexpr int32 kRampColorParts[] = {8009, kPartLoColorBox, kPartHiColorBox, kPartColorStrip};
constexpr int32 kColorScaleFlags = 0x60000;
constexpr int32 kMaxNumbers = 64;

ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }
InstrRec *Rec(UHandle vi) { return reinterpret_cast<InstrRec *>(*vi); }

// A descriptor read from a VI's type map is walked only when it is whole
// and sound.
bool Sane(ConstTDPtr td, int32 size) { return (CheckTDSaneSized(td, size) & ~kTDSaneTolerated) == 0; }

// The numbers of a datum of the descriptor, depth first in element order,
// as float64; at most kMaxNumbers. The walk stops at anything that is not
// a number or a cluster of them.
void Numbers(ConstTDPtr td, const uInt8 *datum, std::vector<float64> *out, int32 depth = 0) {
  if (!td || !datum || depth > 8 || static_cast<int32>(out->size()) >= kMaxNumbers) return;
  const int32 code = TDCode(td);
  if (code == kTDCluster) {
    for (int32 i = 0; i < TDCount(td) && static_cast<int32>(out->size()) < kMaxNumbers; ++i) {
      ConstTDPtr cursor = td;
      const uInt8 *at = TDClusterElemOffset(&cursor, const_cast<UPtr>(datum), i);
      if (!at || !cursor) return;
      Numbers(cursor, at, out, depth + 1);
    }
    return;
  }
  const int32 plain = code >= 17 && code <= 30 ? code & ~0x10 : code;
  if (plain < 1 || plain > 11) return;
  float64 v = 0;
  ConvertNum(static_cast<NumType>(plain), datum, kNumF64, &v);
  out->push_back(v);
}

// The old mapping data of the legacy part, read into a mapping record; the
// stored minor increment of 0 is 0.5 with the minor ticks off (minorOff).
bool OldMapping(OHeap heap, int32 old, bool rotational, ScaleData *d, bool *minorOff) {
  *d = ScaleData{};
  d->dMultiplier = 1;
  *minorOff = false;
  InstrHandle vi = kx::HeapVI(heap);
  UHandle tm = vi && *vi ? Rec(vi)->dsTM : nullptr;
  const auto *rec = kx::ObjRec<ScalePartRec>(heap, old);
  const int32 typeRef = rec->typeRef, at = rec->dsOffset;
  if (!tm || !*tm || typeRef < 0 || !at) return false;
  const int32 mapSize = AZGetHandleSize(tm);
  if (typeRef + 4 > mapSize) return false;
  ConstTDPtr td = reinterpret_cast<ConstTDPtr>(*tm) + typeRef;
  const int32 tdSize = TDSize(td);
  if (tdSize < 4 || typeRef + tdSize > mapSize || TDCode(td) != kTDCluster || !Sane(td, tdSize)) return false;
  // The datum must lie whole inside the data space.
  DataSpace *ds = HeapGetCurrentDS(heap);
  const int32 size = DataSize(td);
  if (!ds || size <= 0 || at < 0 || (ds->dsSize > 0 && at + size > ds->dsSize)) return false;
  std::vector<float64> n;
  Numbers(td, reinterpret_cast<const uInt8 *>(ds) + at, &n);
  const bool longForm = tdSize == (rotational ? kRotationalLongTD : kLinearLongTD);
  const size_t head = longForm ? 8 : 6, need = head + (rotational ? 5 : 2);
  if (n.size() < need) return false;
  d->dMin = n[0], d->dMax = n[1], d->dStart = n[2], d->dIncr = n[3], d->dMinInc = n[4];
  if (longForm) d->dMultiplier = n[5], d->dOffset = n[6];
  // Whole numbers of the old data as int16: a value that is not a number
  // is 0.
  auto i16 = [](float64 v) { return v == v ? static_cast<int16>(std::clamp(v, -32768.0, 32767.0)) : int16{0}; };
  d->funIdx = i16(n[head - 1]);
  if (rotational) {
    d->rRef = n[head], d->rRng = n[head + 1];
    d->center = Point{i16(n[head + 2]), i16(n[head + 3])};
    d->radius = i16(n[head + 4]);
  } else {
    d->rMin = i16(n[head]), d->rMax = i16(n[head + 1]);
  }
  if (d->dMinInc == 0) {
    d->dMinInc = 0.5;
    *minorOff = true;
  }
  return true;
}

// The new style bits from the old ones.
int32 NewStyle(int32 old) {
  int32 s = 0;
  if (old & 0x8000000) s |= (old & 0x10000000) ? 0x1000000 : 0x5000000;
  if (old & 0x4000000) s |= ((old & 0x2000000) || !(old & 0x10000000)) ? 0xA000000 : 0x2000000;
  if (old & 0x2000000) s |= 0x10000000;
  return s;
}

// A colour ramp's stored word (byte-reversed) names the element of the
// ramp's data that holds its marker array: accepted only when it is the
// start of an element of the ramp's cluster type and a live handle lies
// there.
UHandle RampMarkers(OHeap heap, int32 ramp, uInt32 word) {
  const int32 descOffset = static_cast<int32>(kx::detail::ByteSwap<uInt32>(word));
  const int32 owner = H(heap, ramp)->owner;
  if (!HasHdr(heap, owner) || ClassOf(heap, owner) != kClassFPDataController) return nullptr;
  const auto *c = kx::ObjRec<FrontPanelDataControllerRec>(heap, owner);
  InstrHandle vi = kx::HeapVI(heap);
  UHandle tm = vi && *vi ? Rec(vi)->dsTM : nullptr;
  if (!tm || !*tm || c->tdOffset < 0 || descOffset <= 0) return nullptr;
  const int32 mapSize = AZGetHandleSize(tm);
  if (c->tdOffset + 4 > mapSize) return nullptr;
  ConstTDPtr td = reinterpret_cast<ConstTDPtr>(*tm) + c->tdOffset;
  const int32 tdSize = TDSize(td);
  if (tdSize < 4 || c->tdOffset + tdSize > mapSize || TDCode(td) != kTDCluster || descOffset >= tdSize ||
      !Sane(td, tdSize))
    return nullptr;
  // The ramp's data type alone, as a handle for the element look-up.
  UHandle type = AZNewHandle(tdSize);
  if (!type) return nullptr;
  std::memcpy(*type, td, static_cast<size_t>(tdSize));
  bool found = false;
  const int32 offset = kx::ClusterElemOffsetIfAny(type, descOffset, &found);
  AZDisposeHandle(type);
  DataSpace *ds = HeapGetCurrentDS(heap);
  if (!found || !ds || c->dsOffset <= 0 || offset < 0) return nullptr;
  const int32 at = c->dsOffset + offset;
  if (ds->dsSize > 0 && at + 4 > ds->dsSize) return nullptr;
  UHandle h = nullptr;
  std::memcpy(&h, reinterpret_cast<const uInt8 *>(ds) + at, sizeof h);
  return h && DSCheckHandle(h) == mgNoErr ? h : nullptr;
}

// Parts of the owner with the ids, taken out of its parts list in order.
std::vector<int32> TakeParts(OHeap heap, int32 owner, const int32 *ids, int32 n) {
  std::vector<int32> taken;
  for (int32 k = 0; k < n; ++k) {
    const int32 part = ObjFindPart(heap, owner, ids[k], 0);
    if (!HasHdr(heap, part)) {
      taken.push_back(0);
      continue;
    }
    int32 list = Parts(heap, owner);
    ObjListDeleteAt(heap, list, ObjListFind(heap, list, part));
    taken.push_back(part);
  }
  return taken;
}

// A tick mark of the new scale: a line of the length from the old label's
// side, in its text colour.
int32 NewMark(OHeap heap, int32 scale, int32 id, const Rect &old, int32 length, bool horizontal, DColor colour) {
  const int32 mark = kx::UndoNewObj(heap, ObjClassRecByIndex(kClassCosmetic)->instanceSize, kClassCosmetic);
  if (!mark) return 0;
  Rect r = old;
  const int32 len = length < 0 ? -length : length;
  if (horizontal) {
    r.top = length < 0 ? static_cast<int16>(old.top - len) : old.bottom;
    r.bottom = static_cast<int16>(r.top + std::max<int32>(len, 1));
    r.right = static_cast<int16>(r.left + 1);
  } else {
    r.left = length < 0 ? static_cast<int16>(old.left - len) : old.right;
    r.right = static_cast<int16>(r.left + std::max<int32>(len, 1));
    r.bottom = static_cast<int16>(r.top + 1);
  }
  H(heap, mark)->bounds = r;
  H(heap, mark)->owner = scale;
  H(heap, mark)->partID = static_cast<int16>(id);
  kx::OHeapWord(heap, mark + kCosmFgColor) = static_cast<int32>(colour);
  kx::OHeapWord(heap, mark + kCosmBgColor) = static_cast<int32>(kDColorTransparent);
  int32 field = 0;
  if (MakeTemplateImage(kTemplateImageBuiltIn, horizontal ? 368 : 367, &field, &r) == mgNoErr)
    kx::OHeapWord(heap, mark + kCosmImage) = field;
  return mark;
}

}  // namespace

int32 ConvertOldScale(OHeap heap, int32 owner, int32 partId, int32 partOrder, int32 op, void *opRec) {
  (void)op;
  (void)opRec;
  if (!HasHdr(heap, owner)) return 0;
  const int32 old = ObjFindPart(heap, owner, partId, partOrder);
  if (!HasHdr(heap, old)) return 0;
  const int32 cls = ClassOf(heap, old);
  if ((cls != kClassLinearScale && cls != kClassRotationalScale) ||
      !kx::ObjBodyFits(heap, old, sizeof(ScalePartRec)))
    return 0;
  const bool rotational = cls == kClassRotationalScale;
  ScaleData mapping{};
  bool minorOff = false;
  const bool haveMapping = OldMapping(heap, old, rotational, &mapping, &minorOff);

  // The new scale, where the old part was.
  const int32 scale = kx::UndoNewObj(heap, sizeof(ScaleRec), kClassScale);
  if (!scale) return kMem;
  const ObjPartHeader oh = *H(heap, old);
  const auto oldRec = *kx::ObjRec<ScalePartRec>(heap, old);
  const int16 *legacy = reinterpret_cast<const int16 *>(&oldRec.unread[0]);
  const int32 tickLength = legacy[3];
  auto *s = kx::ObjRec<ScaleRec>(heap, scale);
  s->hdr = oh;
  s->hdr.flags = (oh.flags & kKeptBits) | NewStyle(oh.flags) | (rotational ? kScaleFlagRotational : 0);
  if (rotational && tickLength < 0) s->hdr.flags |= kScaleFlagHorizontal;
  if (minorOff) s->hdr.flags &= ~kScaleFlagMinor;
  s->typeCode = legacy[0];
  s->format = legacy[1];
  s->nMajDivs = legacy[2];
  s->activeMarker = -1;
  int32 list = Parts(heap, owner);
  const int32 at = ObjListFind(heap, list, old);
  if (at < 0) return 0;
  kx::OHeapWord(heap, list + 4 + 4 * at) = scale;
  H(heap, old)->owner = 0;

  // The old label's text becomes the tick label; on a linear scale the
  // marks are lines in its text colour.
  const int32 parts = kx::UndoNewObj(heap, 8, kClassList);
  const int32 label = kx::UndoNewObj(heap, ObjClassRecByIndex(kClassLabel)->instanceSize, kClassLabel);
  if (!parts || !label) return kMem;
  kx::OHeapWord(heap, parts) = 0;
  s = kx::ObjRec<ScaleRec>(heap, scale);
  s->partsList = parts;
  std::memcpy(*heap + label, *heap + old, std::min<size_t>(ObjClassRecByIndex(kClassLabel)->instanceSize, 52));
  H(heap, label)->owner = scale;
  H(heap, label)->partID = kPartTickLabel;
  H(heap, label)->partOrder = 0;
  H(heap, label)->masterPart = 0;
  kx::OHeapWord(heap, label + kCosmImage) = 0;
  kx::OHeapWord(heap, old + kLabelText) = 0;  // the text record went with the label
  if (const int32 image = kx::OHeapWord(heap, old + kCosmImage)) ReleaseImageRef(image);
  kx::OHeapWord(heap, old + kCosmImage) = 0;
  if (kx::UndoDisposeObj(heap, old)) return kMem;
  int32 p = parts;
  if (ObjListInsert(heap, &p, label, 0)) return kMem;
  const DColor text = static_cast<DColor>(kx::OHeapWord(heap, label + kCosmFgColor));
  if (!rotational) {
    const bool horizontal = s->hdr.flags & kScaleFlagHorizontal;
    const int32 major = NewMark(heap, scale, kPartMajorTick, oh.bounds, tickLength, horizontal, text);
    const int32 minor = NewMark(heap, scale, kPartMinorTick, oh.bounds, tickLength / 2, horizontal, text);
    for (int32 mark : {major, minor})
      if (!mark || ObjListInsert(heap, &p, mark, ObjListCount(heap, p))) return kMem;
  }
  kx::ObjRec<ScaleRec>(heap, scale)->partsList = p;

  // A colour ramp's colour parts, markers and end colours go to its scale.
  UHandle markers = nullptr;
  DColor lo = 0, hi = 0;
  const bool ramp = ClassOf(heap, owner) == kClassColorRamp && partId == kPartScale;
  if (ramp) {
    const std::vector<int32> taken = TakeParts(heap, owner, kRampColorParts, 4);
    for (size_t k = 1; k < taken.size(); ++k) {
      if (!taken[k]) continue;
      H(heap, taken[k])->owner = scale;
      if (ObjListInsert(heap, &p, taken[k], ObjListCount(heap, p))) return kMem;
    }
    kx::ObjRec<ScaleRec>(heap, scale)->partsList = p;
    if (const int32 strip = taken[3]) {
      H(heap, scale)->masterPart = H(heap, strip)->masterPart;
      H(heap, scale)->howGrow = H(heap, strip)->howGrow;
      for (int32 part : {label, taken[1], taken[2]})
        if (part) H(heap, part)->masterPart = kPartColorStrip;
    }
    H(heap, scale)->flags |= kColorScaleFlags;
    if (const int32 unit = taken[0]) {
      ObjSendDispose(heap, unit);
      kx::UndoDisposeObj(heap, unit);
    }
    auto *words = kx::ObjRec<ColorRampRec>(heap, owner)->spare;
    markers = RampMarkers(heap, owner, static_cast<uInt32>(words[0]));
    if (!markers && words[0]) DBPrintf("ConvertOldScale: a colour ramp's marker array not found; no markers");
    lo = static_cast<DColor>(kx::detail::ByteSwap<uInt32>(static_cast<uInt32>(words[1])));
    hi = static_cast<DColor>(kx::detail::ByteSwap<uInt32>(static_cast<uInt32>(words[2])));
    words[0] = words[1] = words[2] = 0;
  }

  // The mapping record in the data space.
  if (auto *realloc = PanelInitHooks().dsReallocObject)
    if (realloc(heap, scale)) return kMem;
  if (ScaleData *d = ScaleDataOf(heap, scale)) {
    if (haveMapping) *d = mapping;
    if (ramp) {
      d->List = markers;
      d->loColor = lo;
      d->hiColor = hi;
    }
    ScaleRecalcBounds(heap, scale);
  }
  kx::VIDocMod(kx::HeapVI(heap), 0x80000100);
  return kReplyBounds;
}

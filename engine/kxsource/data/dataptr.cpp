// The GetDataPtr methods (slot 41) of the panel classes and the diagram
// constant: the address of the data an object shows. Arguments after the
// heap and the object: the part asking (or 0), the mode, and where to store
// a base pointer (or null). Modes 4 to 7 act as 0 to 3 on the undo backup
// copies of the open transaction. With a base-pointer address the answer is
// an offset from the base stored there; otherwise an absolute address.
//
// A display object does not hold its data: it forwards the message to its
// owner (its data controller, the cluster or array it is an element of, a
// diagram constant) with itself as the part, and narrows the answer to the
// part that asked. The data controllers answer from the VI's data space.
#include <cstring>

#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "kxtypemgr.h"
#include "kxdatatype.h"
#include "kxdataptr.h"

static_assert(sizeof(void *) == 4, "message answers carry addresses in 32 bits");

namespace {

inline void Fail(int line, const char *what) { DBAssert("dataptr.cpp", line, what); }
inline ObjDataNeighbours &Hooks() { return ObjDataHooks(); }
inline int32 Addr(const void *p) { return static_cast<int32>(reinterpret_cast<uintptr_t>(p)); }
inline UPtr Ptr(int32 a) { return reinterpret_cast<UPtr>(static_cast<uintptr_t>(static_cast<uInt32>(a))); }

// The engine-wide copies that the Boolean and Ring methods answer with. One
// per thread: an answer stays valid until the next such call on the same
// thread, and execution threads asking at once no longer overwrite each
// other's value.
thread_local uInt8 tBoolByte;
thread_local uInt16 tRingWord;
// Forwarding depth: an owner chain that loops (a damaged heap) ends here.
thread_local int32 tDepth;
constexpr int32 kMaxDepth = 64;

// The header of the graph's private data before the mover buttons: the plot
// list handle, an int32 and the active cursor.
constexpr int32 kGraphPrivHeader = 12;
// An array descriptor, for the alignment of the cursor list.
const uInt8 kCursorListAlign[] = {14, 0, kTDArray, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, kTDVoid, 0};

struct Req {
  OHeap heap;
  int32 obj;
  int32 part;
  int32 mode;
  UPtr *base;
  bool Backup() const { return mode >= kDataPtrBackup; }
};

int32 BackupOf(OHeap heap, int32 obj) {
  auto *f = Hooks().undoGetBackup;
  int32 copy = obj && f ? f(heap, obj) : 0;
  // An object not backed up in the transaction is unchanged since it began.
  return copy ? copy : obj;
}

int32 LiveOf(OHeap heap, int32 obj) {
  auto *f = Hooks().undoGetLiveObj;
  return f ? f(heap, obj) : obj;
}

// Reads the arguments; false (answer nothing) for a bad mode or an object
// smaller than `bytes`.
bool Begin(Req *r, OHeap heap, int32 obj, ObjArg part, ObjArg mode, ObjArg base, int32 bytes) {
  r->heap = heap;
  r->obj = obj;
  r->part = part.Int();
  r->mode = mode.Int();
  r->base = base.Ptr<UPtr>();
  if (r->base) *r->base = nullptr;
  if (r->mode < 0 || r->mode >= kDataPtrModes) {
    Fail(__LINE__, "GetDataPtr: mode outside 0..7");
    return false;
  }
  if (r->Backup()) {
    r->obj = BackupOf(heap, r->obj);
    r->part = BackupOf(heap, r->part);
  }
  return kx::ObjBodyFits(heap, r->obj, bytes);
}

// The part id of the asking part; -1 when there is none or it is unreadable.
int32 PartId(const Req &r) {
  if (!r.part || !kx::ObjBodyFits(r.heap, r.part, static_cast<int32>(sizeof(ObjPartHeader)))) return -1;
  return kx::PartHdr(r.heap, r.part)->partID;
}
int32 PartOrder(const Req &r) { return kx::PartHdr(r.heap, r.part)->partOrder; }

// The answer for a datum at a data-space offset (DSOfstToPtr, or the offset
// with the data space as base); nothing for offset 0 or no data space.
int32 DataSpaceAnswer(const Req &r, int32 offset) {
  if (!offset) return 0;
  auto *f = Hooks().currentDataSpace;
  UPtr ds = f ? f(r.heap) : nullptr;
  if (!ds) return 0;
  if (r.base) {
    *r.base = ds;
    return offset;
  }
  return Addr(ds + offset);
}

// The answer for an address inside a block whose start is the base.
int32 BlockAnswer(const Req &r, UPtr block, UPtr at) {
  if (!at) return 0;
  if (r.base) {
    *r.base = block;
    return static_cast<int32>(at - block);
  }
  return Addr(at);
}

// The address that an answer names.
UPtr AddressOf(const Req &r, int32 answer) {
  if (!answer) return nullptr;
  if (!r.base) return Ptr(answer);
  return *r.base ? *r.base + answer : nullptr;
}

// The object's owner answers for it, with the object as the part.
int32 Forward(const Req &r) {
  int32 owner = kx::PartHdr(r.heap, r.obj)->owner;
  if (!kx::ObjBodyFits(r.heap, owner, 8)) return 0;
  if (tDepth >= kMaxDepth) {
    Fail(__LINE__, "GetDataPtr: owner chain too deep");
    return 0;
  }
  ++tDepth;
  int32 answer = ObjSendGetDataPtr(r.heap, owner, r.obj, r.mode, r.base);
  --tDepth;
  return answer;
}

// The descriptor of a display object's data, at the undo level of its
// backup copy in the backup modes; null when there is none.
ConstTDPtr DDOType(const Req &r) {
  TypeID id = kx::ObjRec<DataDisplayObjectRec>(r.heap, r.obj)->typeDesc;
  TDPtr td = r.Backup() ? TMGetTypeDescForBackup(r.heap, r.obj, id) : TMGetTypeDescAt(r.heap, id, 0);
  return td ? TDStripNames(td) : nullptr;
}

// The forwarded datum narrowed to element n when the object's data is a
// cluster; nothing when n is not one of its elements.
int32 NarrowToElement(const Req &r, int32 n) {
  int32 d = Forward(r);
  ConstTDPtr td = d ? DDOType(r) : nullptr;
  if (!td) return 0;
  if (TDCode(td) != kTDCluster) return d;
  if (n < 0 || n >= TDCount(td)) return 0;
  if (r.base) {
    int32 delta = TDClusterElemDelta(&td, n);
    return delta < 0 ? 0 : d + delta;
  }
  return Addr(TDClusterElemOffset(&td, Ptr(d), n));
}

UPtr ScaleData(const Req &r) {
  auto *f = Hooks().scaleOwnerLabels;
  return f ? f(r.heap, r.part) : nullptr;
}

// ---- Data controllers ----

int32 FPDCOGetDataPtr(OHeap heap, int32 obj, ObjArg part, ObjArg mode, ObjArg base) {
  Req r;
  if (!Begin(&r, heap, obj, part, mode, base, static_cast<int32>(sizeof(FrontPanelDataControllerRec)))) return 0;
  TypeID id = kx::ObjRec<DataControllerRec>(heap, r.obj)->typeDesc;
  TDPtr td = r.Backup() ? TMGetTypeDescForBackup(heap, r.obj, id) : TMGetTypeDescAt(heap, id, 0);
  auto *transfer = Hooks().dcoTransfer;
  if (!td || !transfer) return 0;
  int32 offset = transfer(heap, r.obj, td);
  if (!offset) return 0;
  // The default value is stored right after the value.
  if ((r.mode & 3) == kDataPtrDefault) offset += DataSize(td);
  return DataSpaceAnswer(r, offset);
}

int32 BDConstGetDataPtr(OHeap heap, int32 obj, ObjArg part, ObjArg mode, ObjArg base) {
  Req r;
  if (!Begin(&r, heap, obj, part, mode, base, static_cast<int32>(sizeof(BDConstantRec)))) return 0;
  return DataSpaceAnswer(r, kx::ObjRec<BDConstantRec>(heap, r.obj)->dsOffset);
}

// ---- Display objects ----

constexpr int32 kDDOBytes = static_cast<int32>(sizeof(DataDisplayObjectRec));

int32 ForwardGetDataPtr(OHeap heap, int32 obj, ObjArg part, ObjArg mode, ObjArg base) {
  Req r;
  if (!Begin(&r, heap, obj, part, mode, base, static_cast<int32>(sizeof(ObjPartHeader)))) return 0;
  return Forward(r);
}

int32 TagGetDataPtr(OHeap heap, int32 obj, ObjArg part, ObjArg mode, ObjArg base) {
  Req r;
  if (!Begin(&r, heap, obj, part, mode, base, kTagItemProc + 4)) return 0;
  // The text part's owner data record is the tag's own three fields
  // (options, list, item procedure).
  if (PartId(r) == kPartText) return BlockAnswer(r, *heap, *heap + r.obj + kTagOptions);
  return Forward(r);
}

int32 BooleanGetDataPtr(OHeap heap, int32 obj, ObjArg part, ObjArg mode, ObjArg base) {
  Req r;
  if (!Begin(&r, heap, obj, part, mode, base, kDDOBytes)) return 0;
  if (!r.part) return Forward(r);
  if (PartId(r) != kPartBoolText || r.base) return 0;
  UPtr d = AddressOf(r, Forward(r));
  if (!d) return 0;
  tBoolByte = *d;
  return Addr(&tBoolByte);
}

int32 OleVariantGetDataPtr(OHeap heap, int32 obj, ObjArg part, ObjArg mode, ObjArg base) {
  Req r;
  if (!Begin(&r, heap, obj, part, mode, base, kDDOBytes)) return 0;
  if (!r.part || (PartId(r) == kPartFrame && !r.base)) return Forward(r);
  return 0;
}

int32 NumericRule(const Req &r) {
  if (r.part && PartId(r) != kPartDigitalOf) return 0;
  return Forward(r);
}

int32 NumericGetDataPtr(OHeap heap, int32 obj, ObjArg part, ObjArg mode, ObjArg base) {
  Req r;
  if (!Begin(&r, heap, obj, part, mode, base, kDDOBytes)) return 0;
  return NumericRule(r);
}

int32 ColorRampGetDataPtr(OHeap heap, int32 obj, ObjArg part, ObjArg mode, ObjArg base) {
  Req r;
  if (!Begin(&r, heap, obj, part, mode, base, kDDOBytes)) return 0;
  if (PartId(r) == kPartScale && !r.base) return Addr(ScaleData(r));
  return NumericRule(r);
}

int32 SlideGetDataPtr(OHeap heap, int32 obj, ObjArg part, ObjArg mode, ObjArg base) {
  Req r;
  if (!Begin(&r, heap, obj, part, mode, base, kDDOBytes)) return 0;
  if (!r.part) return Forward(r);
  switch (PartId(r)) {
    case kPartScale:
      // The scale's data is no datum of the data space: nothing as an offset.
      return r.base ? 0 : Addr(ScaleData(r));
    case kPartThumb:
    case kPartFill:
    case kPartDigitalOf:
      return NarrowToElement(r, PartOrder(r));
    default:
      return 0;
  }
}

int32 RingGetDataPtr(OHeap heap, int32 obj, ObjArg part, ObjArg mode, ObjArg base) {
  Req r;
  if (!Begin(&r, heap, obj, part, mode, base, kDDOBytes)) return 0;
  int32 pid = PartId(r);
  if ((pid == kPartRingNames || pid == kPartRingEntries) && !r.base) {
    UPtr d = AddressOf(r, Forward(r));
    ConstTDPtr td = d ? DDOType(r) : nullptr;
    int32 code = td ? TDCode(td) : 0;
    if (code < 0x01 || code > 0x1E) return 0;
    // Enumerations and unit numerics convert as their base numeric.
    ConvertNum(static_cast<NumType>(code & 0xF), d, kNumU16, &tRingWord);
    return Addr(&tRingWord);
  }
  return NumericRule(r);
}

int32 ClusterGetDataPtr(OHeap heap, int32 obj, ObjArg part, ObjArg mode, ObjArg base) {
  Req r;
  if (!Begin(&r, heap, obj, part, mode, base, kClusterZPlaneList + 4)) return 0;
  int32 d = Forward(r);
  if (!d || !r.part) return d;
  // The element's position in the cluster: a backup copy of an element is
  // looked up as the live object it stands for.
  int32 list = kx::OHeapWord(heap, r.obj + kClusterDdoList);
  if (!ObjListIsValid(heap, list)) return d;
  int32 index = ObjListFind(heap, list, r.part);
  if (index < 0) index = ObjListFind(heap, list, LiveOf(heap, r.part));
  if (index < 0) return d;
  ConstTDPtr td = DDOType(r);
  if (!td || TDCode(td) != kTDCluster) return d;
  if (index >= TDCount(td)) {
    Fail(__LINE__, "GetDataPtr: cluster element beyond its type's elements");
    return 0;
  }
  if (r.base) {
    int32 delta = TDClusterElemDelta(&td, index);
    return delta < 0 ? 0 : d + delta;
  }
  return Addr(TDClusterElemOffset(&td, Ptr(d), index));
}

int32 ArrayGetDataPtr(OHeap heap, int32 obj, ObjArg part, ObjArg mode, ObjArg base) {
  Req r;
  if (!Begin(&r, heap, obj, part, mode, base, kArrayTdOffset + 4)) return 0;
  if (!r.part) return Forward(r);
  int32 element = kx::OHeapWord(heap, r.obj + kArrayDdo);
  if (element && (r.part == element || LiveOf(heap, r.part) == element)) {
    // The element shown: inside the array's data, through the array's
    // element pointer.
    UPtr d = AddressOf(r, Forward(r));
    UHandle h = d ? *reinterpret_cast<UHandle *>(d) : nullptr;
    auto *f = Hooks().arrayEltPtr;
    if (!h || !*h || !f) return 0;
    return BlockAnswer(r, *h, f(heap, r.obj, h, 0));
  }
  if (PartId(r) == kPartStacked) {
    // An index display: the index of the first visible element in the
    // dimension of its order, from the first handle of the index record.
    int32 at = kx::OHeapWord(heap, r.obj + kArrayDsOffset), k = PartOrder(r);
    auto *f = Hooks().currentDataSpace;
    UPtr ds = f && at ? f(heap) : nullptr;
    UHandle h = ds ? *reinterpret_cast<UHandle *>(ds + at) : nullptr;
    if (!h || !*h || k < 0) return 0;
    int32 n = *reinterpret_cast<int32 *>(*h);
    if (k >= n || DSGetHandleSize(h) < 4 + 4 * (k + 1)) return 0;
    return BlockAnswer(r, *h, *h + 4 + 4 * k);
  }
  return 0;
}

int32 RefNumGetDataPtr(OHeap heap, int32 obj, ObjArg part, ObjArg mode, ObjArg base) {
  Req r;
  if (!Begin(&r, heap, obj, part, mode, base, kDDOBytes)) return 0;
  return r.part ? 0 : Forward(r);
}

int32 GraphGetDataPtr(OHeap heap, int32 obj, ObjArg part, ObjArg mode, ObjArg base) {
  Req r;
  if (!Begin(&r, heap, obj, part, mode, base, kGraphDsOffset + 4)) return 0;
  if (!r.part) return Forward(r);
  switch (PartId(r)) {
    case kPartDigitalOf: {
      // Plot data lies in the chart history, outside the data space.
      auto *f = Hooks().graphPartDataPtr;
      if (r.base || !f) return 0;
      return Addr(f(heap, r.obj, PartOrder(r), r.mode));
    }
    case kPartCursorMover:
    case kPartCursorDisplay: {
      int32 priv = kx::OHeapWord(heap, r.obj + kGraphDsOffset);
      if (!priv) return 0;
      int32 at = kGraphPrivHeader;
      if (PartId(r) == kPartCursorDisplay) at = AlignDatum(kCursorListAlign, kGraphPrivHeader + 4);
      return DataSpaceAnswer(r, priv + at);
    }
    default:
      return 0;
  }
}

int32 NothingGetDataPtr(OHeap heap, int32 obj, ObjArg part, ObjArg mode, ObjArg base) {
  Req r;
  Begin(&r, heap, obj, part, mode, base, 0);
  return 0;
}

const struct {
  const char *name;
  ObjMethodFor<kMsgGetDataPtr> method;
} kMethods[] = {
    {"FrontPanelDataController", FPDCOGetDataPtr},
    {"BDConstant", BDConstGetDataPtr},
    {"GrouperObject", ForwardGetDataPtr},
    {"DataDisplayObject", ForwardGetDataPtr},
    {"Type Definition", ForwardGetDataPtr},
    {"Listbox", ForwardGetDataPtr},
    {"Container", ForwardGetDataPtr},
    {"Fixed Constant", ForwardGetDataPtr},
    {"String", ForwardGetDataPtr},
    {"Path", ForwardGetDataPtr},
    {"Handle", ForwardGetDataPtr},
    {"Picture", ForwardGetDataPtr},
    {"Pixmap", ForwardGetDataPtr},
    {"UserItem", ForwardGetDataPtr},
    {"Tag", TagGetDataPtr},
    {"Boolean", BooleanGetDataPtr},
    {"OleVariant", OleVariantGetDataPtr},
    {"Numeric", NumericGetDataPtr},
    {"Color Box", NumericGetDataPtr},
    {"Color Ramp", ColorRampGetDataPtr},
    {"Slide", SlideGetDataPtr},
    {"Knob", SlideGetDataPtr},
    {"Ring", RingGetDataPtr},
    {"Cluster", ClusterGetDataPtr},
    {"Array", ArrayGetDataPtr},
    {"RefNum", RefNumGetDataPtr},
    {"Extended Formula Box", NothingGetDataPtr},
    {"Graph/Chart", GraphGetDataPtr},
};

}  // namespace

int32 TDClusterElemDelta(ConstTDPtr *typeCursor, int32 n) {
  ConstTDPtr td = *typeCursor;
  if (TDCode(td) != kTDCluster) return 0;
  if (n < 0 || n >= TDCount(td)) {
    Fail(__LINE__, "TDClusterElemOffset: element beyond the cluster");
    return -1;
  }
  ConstTDPtr e = td + 6;
  int32 at = 0;
  for (int32 i = 0; i < n; ++i) {
    at = AlignDatum(e, at) + DataSize(e);
    e = TDNext(e);
  }
  *typeCursor = e;
  return AlignDatum(e, at);
}

UPtr TDClusterElemOffset(ConstTDPtr *typeCursor, UPtr datum, int32 n) {
  ConstTDPtr td = *typeCursor;
  if (TDCode(td) != kTDCluster) return datum;
  if (AlignDatum(td, Addr(datum)) != Addr(datum)) {
    Fail(__LINE__, "TDClusterElemOffset: misaligned cluster datum");
    return nullptr;
  }
  int32 delta = TDClusterElemDelta(typeCursor, n);
  return delta < 0 ? nullptr : datum + delta;
}

void RegisterDataPtrMethods() {
  for (const auto &m : kMethods) {
    int32 idx[2];
    int32 n = kx::ObjClassIndexesOfName(m.name, idx, 2);
    if (n == 0) Fail(__LINE__, "GetDataPtr: a class of the table is missing");
    for (int32 i = 0; i < n; ++i) ObjSetMethod<kMsgGetDataPtr>(idx[i], m.method);
  }
}

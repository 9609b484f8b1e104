// The helpers shared by the per-class Load methods (data offsets from the
// data-space type map, strings of objects, type maps in handles, marking
// for conversion) and the two conversion passes run after a VI's heaps are
// loaded.
#include "kxloadmethods.h"

#include <cstring>
#include <vector>

#include "bigendian.h"
#include "kxdatatype.h"
#include "kxobjslots.h"
#include "kxneighbours.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtdinternal.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgrsrc.h"

namespace {

// Brings the objects of a loaded VI up to the current layout in two stages. The load helpers first
// correct type references, data offsets and strings, and mark an object together with its heap
// when it needs conversion. Later MutateVIObjects sends a conversion message to the root of a
// marked heap, panel before diagram, while MutateDataObjects replaces data objects with type
// descriptors in successive walks that hand results on through object scratch words. The walk
// callbacks take no context argument, so their state lives in file statics and one pass must end
// before another begins.
constexpr int32 kSTRG = kx::FourCC("STRG");
constexpr uInt32 kDocModsConvertBit = 0x4;
constexpr int32 kMarksMutate = 1, kMarksDataObjects = 6;
constexpr int32 kDoitConvert = 30, kDoitCompileConvert = 44;
constexpr int32 kDoitStop = 0x10;
constexpr uInt32 kStateNeedsCompile = 0x1000;


// Two allocators can own a handle, so both are asked. Null or a handle neither knows counts as
// size 0, which the callers' minimum-size checks then refuse.
int32 HandleSize(UHandle h) {
  if (!h) return 0;
  if (AZIsValidHandle(h)) return AZGetHandleSize(h);
  if (DSIsValidHandle(h)) return DSGetHandleSize(h);
  return 0;
}

// The element starts of a cluster descriptor's elements as they lay before
// its string descriptors grew (a descriptor's grown size less 4 bytes per
// string descriptor in it): whether `oldAt` is one of them.
bool IsOldElementStart(UHandle td, int32 oldAt) {
  const int32 size = HandleSize(td);
  if (size < 6) return false;
  const int32 n = kx::TDGet16(*td + 4);
  int32 at = 6, old = 6;
  for (int32 i = 0; i < n; ++i) {
    if (at + 4 > size) return false;
    const int32 es = kx::TDGet16(*td + at);
    if (es < 4 || at + es > size) return false;
    if (old == oldAt) return true;
    // `at` follows the grown layout and `old` the stored one. If the first element is now 12 bytes
    // and holds one string descriptor, the second starts at 18 now but started at 14 in the file,
    // so 14 is accepted.
    old += TDStringMutation() ? es - 4 * TDCountStringTDs(*td + at) : es;
    at += es;
  }
  return false;
}

int32 ObjSize(OHeap heap, int32 obj) { return GetOHeapObjSize(heap, obj); }

}  // namespace

LoadMethodNeighbours &LoadMethodHooks() {
  static LoadMethodNeighbours hooks;
  return hooks;
}

namespace kx {

// Gives 0 when the heap has no VI, which compares as older than every real version.
VIVersionCode HeapVIVersion(OHeap heap) {
  UHandle vi = HeapVI(heap);
  return vi && *vi ? Rec(vi)->kxVers : 0;
}

ResFileRefNum HeapLoadFile(OHeap heap) {
  int32 root = heap && *heap ? OHeapRoot(heap) : 0;
  // The root's size is checked before the word is read, so a short or absent root yields file
  // number 0 instead of a stray read.
  if (!ObjBodyFits(heap, root, kRootResFileByte + 4)) return 0;
  return OHeapWord(heap, root + kRootResFileByte);
}

}  // namespace kx

namespace kx {
// Walks the elements in order, adding up data sizes, until the one whose descriptor starts at
// descOffset. The first element also has data offset 0, so only `found` tells it from a failed
// search.
int32 ClusterElemOffsetIfAny(UHandle clusterTD, int32 descOffset, bool *found) {
  *found = false;
  if (!clusterTD || !*clusterTD) return 0;
  const int32 size = HandleSize(clusterTD);
  const TDPtr td = *clusterTD;
  int32 offset = 0;
  if (size >= 6 && descOffset >= 6) {
    const int32 n = kx::TDGet16(td + 4);
    int32 at = 6;
    for (int32 i = 0; i < n; ++i) {
      if (at + 4 > size) break;
      const int32 es = kx::TDGet16(td + at);
      if (es < 4 || at + es > size) break;
      // The offset is aligned for this element before the comparison, so padding is part of the
      // answer. After a one-byte element, one that needs 4-byte alignment lands at 4, not 1.
      offset = AlignDatum(td + at, offset);
      if (at == descOffset) {
        *found = true;
        return offset;
      }
      offset += DataSize(td + at);
      at += es;
    }
  }
  return 0;
}
}  // namespace kx

// For callers that expect the element to exist: a miss raises an assertion, yet still returns 0,
// the same value as a first element.
int32 ClusterElemDataOffset(UHandle clusterTD, int32 descOffset) {
  if (!clusterTD || !*clusterTD) {
    DBAssert(__FILE__, __LINE__, "ClusterElemDataOffset: null type");
    return 0;
  }
  bool found = false;
  const int32 offset = kx::ClusterElemOffsetIfAny(clusterTD, descOffset, &found);
  if (!found) DBAssert(__FILE__, __LINE__, "ClusterElemDataOffset: no element starts at the offset");
  return offset;
}

MgErr RemapDataOffset(OHeap heap, int32 obj, int32 typeRefField, int32 offsetField) {
  // Both words must lie inside the object. With fields at 40 and 44 the object needs at least 48
  // bytes.
  const int32 need = (typeRefField > offsetField ? typeRefField : offsetField) + 4;
  if (ObjSize(heap, obj) < need) return mCorruptErr;
  InstrHandle vi = kx::HeapVI(heap);
  UHandle dsTM = vi && *vi ? Rec(vi)->dsTM : nullptr;
  // Without a data space there is nothing to map onto: the words stay.
  if (!dsTM) return mgNoErr;
  int32 typeRef = kx::OHeapWord(heap, obj + typeRefField);
  // A pair never laid out (an object of a VI saved while broken, before a
  // compile gave it data) stays as it is: the next compile gives it data.
  if (typeRef == 0 && kx::OHeapWord(heap, obj + offsetField) == 0) return mgNoErr;
  // The reference comes from the file: it must name an element start of
  // the map as it was stored before anything follows it.
  if (!IsOldElementStart(dsTM, typeRef)) {
    DBPrintf("RemapDataOffset: type reference %ld names no element (h=0x%lx, o=0x%lx)", static_cast<long>(typeRef),
             reinterpret_cast<long>(heap), static_cast<long>(obj));
    return mCorruptErr;
  }
  // The check above compares against stored positions, so it has to come before this call, which
  // rewrites the reference to its place in the grown map.
  if (MgErr err = TDFixMutatedOffset(dsTM, &typeRef)) return err;
  kx::OHeapWord(heap, obj + typeRefField) = typeRef;
  // The data offset is derived from the corrected reference, never the stored one. When the VI has
  // `cs`, the stored offset is left alone.
  if (!Rec(vi)->cs) kx::OHeapWord(heap, obj + offsetField) = ClusterElemDataOffset(dsTM, typeRef);
  return mgNoErr;
}

// Converts a descriptor read from a file in place, then grows its string descriptors if the load
// calls for it. The growth works on native-order words, so it must come second.
MgErr TDStandardizeHandle(UHandle handle) {
  const int32 size = HandleSize(handle);
  if (size < 4) return mCorruptErr;
  // The leading size word is still big-endian here, so it is read as such and bounded by the
  // handle before the converter relies on it.
  const int32 tdSize = kx::LoadBE<uInt16>(*handle);
  if (tdSize < 4 || tdSize > size) return mCorruptErr;
  const Bool32 oldStrings = TDStringMutation();
  if (!kx::TDStandardizeChecked(*handle, size, 0, oldStrings)) return mCorruptErr;
  if (!oldStrings) return mgNoErr;
  return MutateStringTDsInTM(handle);
}

// Accepts three forms: missing or under 4 bytes gives an empty string, a matching length word
// gives a counted string, and anything longer is taken as bare text. The caller owns the new
// handle, which is null when memory runs out.
LStrHandle ObjStringFromBytes(const uInt8 *bytes, int32 size, Bool32 present) {
  if (!present || !bytes || size < 4) {
    auto h = reinterpret_cast<LStrHandle>(AZNewHClr(4));
    return h;
  }
  const int32 length = kx::LoadBE<int32>(bytes);
  // The length must account for the whole resource: 9 bytes starting with the length 5 match,
  // since 5 + 4 = 9. The sum is made in 64 bits because a length near the int32 limit would
  // overflow.
  if (length >= 0 && static_cast<int64>(length) + 4 == size) {
    auto h = reinterpret_cast<LStrHandle>(AZNewHandle(size));
    if (!h) return nullptr;
    (*h)->cnt = length;
    std::memcpy((*h)->str, bytes + 4, static_cast<size_t>(length));
    return h;
  }
  if (size == 4) {
    // Four bytes that are no length of themselves: nothing readable.
    return reinterpret_cast<LStrHandle>(AZNewHClr(4));
  }
  // An older bare text: the whole resource is the text.
  auto h = reinterpret_cast<LStrHandle>(AZNewHandle(size + 4));
  if (!h) return nullptr;
  (*h)->cnt = size;
  std::memcpy((*h)->str, bytes, static_cast<size_t>(size));
  return h;
}

LStrHandle ReadObjString(OHeap heap) {
  const ResFileRefNum rf = kx::HeapLoadFile(heap);
  // The id comes from the resource counter, not from the object, so the string read depends on the
  // counter's state at the time of the call.
  const int32 id = GetRsrcCounter();
  UHandle h = nullptr;
  // A resource that cannot be read becomes an empty string, so the load goes on without an error.
  if (RGet(rf, kSTRG, id, &h) != mgNoErr || !h) return ObjStringFromBytes(nullptr, 0, 0);
  LStrHandle s = ObjStringFromBytes(*h, AZGetHandleSize(h), 1);
  RRelease(h);
  return s;
}

// Sets both the object's flag and the heap's. MutateHeap looks at the heap's flag to decide
// whether to convert, so an object flag alone would start nothing.
void MarkObjForMutation(OHeap heap, int32 obj) {
  InstrHandle vi = kx::HeapVI(heap);
  if (!vi || !*vi) {
    DBAssert(__FILE__, __LINE__, "MarkObjForMutation: the heap has no VI");
    return;
  }
  InstrRec *r = Rec(vi);
  // This only reports; marking continues for a VI that is not older.
  if (r->kxVers >= kEngineVersion) DBAssert(__FILE__, __LINE__, "MarkObjForMutation: the VI is not older");
  if (!(r->docMods & kDocModsConvertBit))
    DBPrintf("Version convert docmod should have been set when setting mutate flags but was not.");
  const int32 kind = OHeapKind(heap);
  if (kind != kOHeapKindFPHP && kind != kOHeapKindBDHP) {
    DBAssert(__FILE__, __LINE__, "MarkObjForMutation: not a panel or diagram heap");
    return;
  }
  if (r->flags & kVIFlagNoDiagram) {
    DBPrintf("loading compatible version");
    return;
  }
  reinterpret_cast<OHeapHdr *>(*heap)->flags |= kHeapFlagMutate;
  if (ObjSize(heap, obj) >= 4) kx::OHeapWord(heap, obj) |= kObjFlagMutate;
}

void MarkIfBelow(OHeap heap, int32 obj, VIVersionCode version) {
  // A heap without a VI has version 0 and so passes this test for any positive version;
  // MarkObjForMutation then asserts and returns.
  if (kx::HeapVIVersion(heap) < version) MarkObjForMutation(heap, obj);
}

// ---- Conversion passes ----

namespace {

// Objects of the generic and list kinds have no flag word.
int32 ClearMutateFlag(OHeap heap, int32 obj) {
  const ObjClassRec *rec = ObjClassRecByIndex(OHeapObjClass(heap, obj));
  if (!rec || rec->kindCode == kx::FourCC("GNRC") || rec->kindCode == kx::FourCC("LIST")) return 0;
  if (ObjSize(heap, obj) >= 4) kx::OHeapWord(heap, obj) &= ~kObjFlagMutate;
  return 0;
}

// A root that is absent or has no method for the message answers 0, which MutateHeap reads as a
// conversion that was not stopped.
int32 SendRootDoit(OHeap heap, int32 action) {
  const int32 root = OHeapRoot(heap);
  if (!root || ObjSlotIsErrorMethod(OHeapObjClass(heap, root), kMsgDoit)) return 0;
  return ObjSendDoit(heap, root, action, 0, 0);
}

// One heap's pass: 1 when it was converted, 2 when the conversion stopped.
int32 MutateHeap(InstrHandle vi, OHeap heap, bool compileInstead) {
  LoadMethodNeighbours &n = LoadMethodHooks();
  OHeapHdr *hdr = reinterpret_cast<OHeapHdr *>(*heap);
  // An unflagged heap returns 0 without any message being sent, unless the caller asks for the
  // compiling conversion.
  if (!(hdr->flags & kHeapFlagMutate) && !compileInstead) {
    // Heaps of 3.1.4d8 and before kept other meanings in the bit.
    if (Rec(vi)->kxVers <= 0x03104008) IterOHeapObjs(heap, ClearMutateFlag);
    return 0;
  }
  CheckHeapBlocks(heap);
  if (n.clearSelection) n.clearSelection(heap);
  if (n.setRunMode) n.setRunMode(vi, 1);
  BeginOHeapMarks(heap, kMarksMutate);
  const int32 r = SendRootDoit(heap, compileInstead ? kDoitCompileConvert : kDoitConvert);
  EndOHeapMarks(heap);
  // The header is fetched again through the handle, since `hdr` would be stale if the heap moved
  // during the conversion. The flags are cleared even after a stop, so the same marks do not start
  // a second pass.
  reinterpret_cast<OHeapHdr *>(*heap)->flags &= ~kHeapFlagMutate;
  IterOHeapObjs(heap, ClearMutateFlag);
  return (r & kDoitStop) ? 2 : 1;
}

}  // namespace

// Returns 2 when a heap's conversion stopped and otherwise 0, even if something was converted.
int32 MutateVIObjects(InstrHandle vi) {
  if (!vi || !*vi) return 0;
  InstrRec *r = Rec(vi);
  // Only bits that were set are kept, so OR-ing them back at the end restores the former state
  // without locking a VI that was not locked.
  const uInt32 keepFlags = r->flags & kVIFlagLocked, keepFlags2 = r->flags2 & kVI2ReadOnlyFile;
  const bool locked = keepFlags || keepFlags2;
  if (locked) {
    r->flags &= ~kVIFlagLocked;
    r->flags2 &= ~kVI2ReadOnlyFile;
  }
  int32 result = 0;
  bool panelConverted = false;
  if (OHeap fp = r->fpHeap) {
    const int32 m = MutateHeap(vi, fp, false);
    panelConverted = m == 1;
    if (m == 2) result = 2;
  }
  r = Rec(vi);
  // A stopped panel conversion leaves the diagram untouched.
  if (result == 0) {
    if (OHeap bd = r->bdHeap) {
      const bool flagged = reinterpret_cast<OHeapHdr *>(*bd)->flags & kHeapFlagMutate;
      // An unmarked diagram still gets a pass when its panel was just converted and the VI needs a
      // compile; it is then sent action 44 instead of 30.
      const bool compile = !flagged && panelConverted && (r->state & kStateNeedsCompile);
      if (MutateHeap(vi, bd, compile) == 2) result = 2;
    }
  }
  r = Rec(vi);
  if (locked) {
    if (LoadMethodHooks().setRunMode) LoadMethodHooks().setRunMode(vi, 0);
    r->flags |= keepFlags;
    r->flags2 |= keepFlags2;
  }
  return result;
}

namespace {

struct DataObjectPass {
  OHeap heap;
  MgErr err;
  // Set by Replace when a slot names a data object with no converted counterpart. It keeps
  // MutateDataObjects from disposing objects that are still referenced.
  bool missing;
};
DataObjectPass gPass;

bool IsDataObject(OHeap heap, int32 obj) {
  // The order matters: the reference may be any stored word, so it must be positive and live
  // before its class is read.
  return obj > 0 && kx::ObjLive(heap, obj, 0) && OHeapObjClass(heap, obj) == kClassDataObject;
}

// Swaps one slot's reference for the object recorded in the data object's scratch word. Slots that
// lie outside the object, or that name something other than a data object, are left as they are.
void Replace(OHeap heap, int32 obj, int32 at) {
  if (ObjSize(heap, obj) < at + 4) return;
  const int32 ref = kx::OHeapWord(heap, obj + at);
  if (!IsDataObject(heap, ref)) return;
  const int32 made = kx::ObjScratch(heap, ref);
  if (!made) {
    DBAssert(__FILE__, __LINE__, "MutateDataObjects: a data object was not converted");
    gPass.missing = true;
    return;
  }
  kx::OHeapWord(heap, obj + at) = made;
}

int32 ConvertOne(OHeap heap, int32 obj) {
  if (OHeapObjClass(heap, obj) != kClassDataObject) return 0;
  // Cleared before the conversion so that a failure cannot leave an old scratch value to be taken
  // for a new descriptor.
  kx::ObjScratch(heap, obj) = 0;
  auto *make = LoadMethodHooks().typeDescFromDataObject;
  int32 made = 0;
  // Without the hook, the first data object found ends the pass with mgNotSupported; a heap with
  // no data objects still succeeds.
  MgErr err = make ? make(heap, obj, &made) : mgNotSupported;
  if (!err && !made) err = mgArgErr;
  if (err) {
    DBPrintf("error %ld mutating dataObj (h=0x%lx,o=0x%lx) to typeDesc", static_cast<long>(err),
             reinterpret_cast<long>(heap), static_cast<long>(obj));
    gPass.err = err;
    return kOHeapIterStop;
  }
  kx::ObjScratch(heap, obj) = made;
  return 0;
}

// Knows which slots may name a data object. The kind tests and the class switch are independent,
// so one object may have slots replaced by both.
int32 RepointOne(OHeap heap, int32 obj) {
  const int32 cls = OHeapObjClass(heap, obj);
  const ObjClassRec *rec = ObjClassRecByIndex(cls);
  if (!rec) return 0;
  if (rec->kindCode == kx::FourCC("DCO ")) Replace(heap, obj, offsetof(DataControllerRec, typeDesc));
  if (rec->kindCode == kx::FourCC("DDO ") && cls != kClassGrouperObject && cls != kClassScale)
    Replace(heap, obj, offsetof(DataDisplayObjectRec, typeDesc));
  switch (cls) {
    case kClassGlobalVariable:
    case kClassGraphChart:
    case kClassSubVI:
    case kClassCallByReferenceNode: Replace(heap, obj, 40); break;
    case kClassVariant: Replace(heap, obj, 52); break;
    case kClassExternalFunctionNode: Replace(heap, obj, kEFNFuncTD); break;
    case kClassCompoundArithmeticNode: {
      if (ObjSize(heap, obj) < 48) break;
      const int32 list = kx::OHeapWord(heap, obj + 44);
      if (!list || !kx::ObjLive(heap, list, 4)) break;
      const int32 count = kx::OHeapWord(heap, list);
      // The count comes from the heap and is limited by the list's size: a 16-byte list has room
      // for (16 - 4) / 4 = 3 references after its count word.
      if (count < 0 || count > (ObjSize(heap, list) - 4) / 4) break;
      for (int32 i = 0; i < count; ++i)
        if (kx::OHeapWord(heap, list + 4 + 4 * i)) Replace(heap, list, 4 + 4 * i);
      break;
    }
    default: break;
  }
  return 0;
}

std::vector<int32> gConverted;

int32 CollectConverted(OHeap heap, int32 obj) {
  if (OHeapObjClass(heap, obj) != kClassDataObject) return 0;
  if (!kx::ObjScratch(heap, obj)) DBAssert(__FILE__, __LINE__, "MutateDataObjects: a data object was not converted");
  gConverted.push_back(obj);
  return 0;
}

}  // namespace

// All data objects are converted before any slot is changed, because a slot may name an object
// that comes later in the walk. Disposal comes last, once the slots have been moved to the new
// objects.
MgErr MutateDataObjects(OHeap heap) {
  if (!heap || !*heap) return mgArgErr;
  gPass = {heap, mgNoErr, false};
  BeginOHeapMarks(heap, kMarksDataObjects);
  IterOHeapObjs(heap, ConvertOne);
  if (!gPass.err) {
    IterOHeapObjs(heap, RepointOne);
    if (!gPass.missing) {
      // Disposed after the walk: the walk must not see blocks change.
      gConverted.clear();
      IterOHeapObjs(heap, CollectConverted);
      for (int32 obj : gConverted) ObjDispose(heap, obj);
      gConverted.clear();
    }
  }
  EndOHeapMarks(heap);
  // An unconverted reference becomes an error only here, after the marks are closed; in that case
  // no data object has been disposed.
  if (!gPass.err && gPass.missing) gPass.err = mCorruptErr;
  return gPass.err;
}

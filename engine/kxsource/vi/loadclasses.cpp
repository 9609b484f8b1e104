// The Load (message 12) and Unload (message 13) methods of the panel and
// diagram classes, one table row per class.
//
// A Load method re-creates what its object holds outside the heap (strings,
// text records, images, fonts, paths, object-manager ids) from the heap's
// load file, reading its resources with the resource-counter ids its Save
// method used and in the same order; re-computes data offsets from the
// data-space type map; and marks objects of older VIs for conversion. Every
// field is checked to lie inside the object before it is read, every count
// and length read from a resource is checked against the resource.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <set>

#include "kxcfgkeys.h"
#include "kxsettings.h"
#include "bigendian.h"
#include "kxobjslots.h"
#include "kxgrownode.h"
#include "kxlinker.h"
#include "kxdataspace.h"
#include "kxformularec.h"
#include "kximageref.h"
#include "kxloadmethods.h"
#include "kxneighbours.h"
#include "kxsave.h"
#include "kxsavemethods.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxobjslots.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgprintf.h"
#include "mgrsrc.h"
#include "kxparts.h"

namespace {

constexpr int32 kHOBJ = kx::FourCC("HOBJ"), kCPST = kx::FourCC("CPST"), kSTRG = kx::FourCC("STRG"),
                kDLLP = kx::FourCC("DLLP"), kOMId = kx::FourCC("OMId");
constexpr uInt32 kTransparent = 0x1000000;
constexpr int32 kBuiltInPictureImage = 239;


// One object and its size, with field access that never leaves the object.
struct Obj {
  // The size is taken once, when the Obj is made, and fields are addressed from the heap's present
  // block at each use. An Obj therefore stays good when the heap moves, but must be made again if
  // the object is resized or replaced.
  OHeap h;
  int32 o;
  int32 size;
  Obj(OHeap heap, int32 obj) : h(heap), o(obj), size(GetOHeapObjSize(heap, obj)) {}
  // at + width may equal the size: in an object of 76 bytes a word at 72 passes and a word at 74
  // does not.
  bool Has(int32 at, int32 width = 4) const { return at >= 0 && at + width <= size; }
  // W and S check nothing themselves; the caller must have proved the field with Has, or use Get,
  // which answers 0 for a field outside the object.
  int32 &W(int32 at) const { return kx::OHeapWord(h, o + at); }
  int16 &S(int32 at) const { return *reinterpret_cast<int16 *>(*h + o + at); }
  int32 Get(int32 at) const { return Has(at) ? W(at) : 0; }
  // Every object begins with its flags; panel objects go on with the part
  // header.
  int32 Flags() const { return Get(kFlags); }
  // Bits are set before they are cleared, so a bit named in both arguments ends up clear.
  // SetFlags(0, mask) just clears.
  void SetFlags(int32 set, int32 clear = 0) const {
    if (Has(kFlags)) W(kFlags) = (W(kFlags) | set) & ~clear;
  }
  int32 Cls() const { return OHeapObjClass(h, o); }
  int16 PartID() const { return Has(kPartID, 2) ? S(kPartID) : 0; }
  int32 Owner() const { return W(kOwner); }
  static constexpr int32 kFlags = offsetof(ObjPartHeader, flags), kOwner = offsetof(ObjPartHeader, owner),
                         kPartID = offsetof(ObjPartHeader, partID), kBounds = offsetof(ObjPartHeader, bounds);
};

// The slot's stored word, and the slot cleared: a Load method takes its
// slots before anything can fail, so that they hold 0 or what it made.
int32 Take(const Obj &ob, int32 at) {
  // To the callers the word from the file is a yes or no: not zero means that Save wrote a
  // resource for this slot. A field outside the object counts as 0, nothing saved.
  if (!ob.Has(at)) return 0;
  const int32 word = ob.W(at);
  ob.W(at) = 0;
  return word;
}

VIVersionCode V(OHeap heap) { return kx::HeapVIVersion(heap); }
ResFileRefNum RF(OHeap heap) { return kx::HeapLoadFile(heap); }
LoadMethodNeighbours &N() { return LoadMethodHooks(); }

InstrRec *VIRec(OHeap heap) {
  // Null when the heap has no VI or the handle is empty, so callers test the result before they
  // use the type map or the data space.
  InstrHandle vi = kx::HeapVI(heap);
  return vi && *vi ? Rec(vi) : nullptr;
}

// The VI recorded that its code was for another platform.
bool OtherPlatformCode(OHeap heap) {
  InstrRec *r = VIRec(heap);
  return r && (r->docMods & 0x800);
}

// ---- What Load made ----

// Everything a Load method made (handles, text records, paths, pointers):
// an Unload method frees a slot only when it holds one of them. The words
// of an object that never got its Load message are the file's, and a word
// of a file must never be taken for something to free.
std::set<uintptr_t> &Made() {
  static std::set<uintptr_t> made;
  return made;
}
template <class T>
T Keep(T p) {
  if (p) Made().insert(reinterpret_cast<uintptr_t>(p));
  return p;
}
// Takes a slot's word out of the registry: whether Load made it.
bool Forget(int32 word) { return word && Made().erase(static_cast<uintptr_t>(static_cast<uInt32>(word))) > 0; }

// ---- Freeing what Load made ----

void FreeHandleAt(const Obj &ob, int32 at) {
  if (!ob.Has(at)) return;
  auto h = reinterpret_cast<UHandle>(ob.W(at));
  // The slot is cleared before the registry is asked, so a second Unload finds 0 and does nothing.
  // A word that Keep did not register is dropped without being freed. The validity tests then
  // choose the memory zone that the handle belongs to.
  ob.W(at) = 0;
  if (!Forget(reinterpret_cast<int32>(h))) return;
  if (AZIsValidHandle(h)) AZDisposeHandle(h);
  else if (DSIsValidHandle(h)) DSDisposeHandle(h);
}

void DisposeTextAt(const Obj &ob, int32 at) {
  if (!ob.Has(at)) return;
  auto te = reinterpret_cast<TRec>(ob.W(at));
  ob.W(at) = 0;
  if (!Forget(reinterpret_cast<int32>(te)) || !DSIsValidHandle(reinterpret_cast<UHandle>(te))) return;
  TDeactivate(te, 0);
  TDispose(te);
}

// Image references are the image table's numbers, not addresses: a slot is
// released when its object's Load loaded it (its object is recorded).
std::set<std::pair<OHeap, int32>> &LoadedImages() {
  // The key is the heap and the position of the slot, not the reference, because several slots can
  // hold the same reference and each must be released on its own account.
  static std::set<std::pair<OHeap, int32>> slots;
  return slots;
}
void NoteImage(const Obj &ob, int32 at) {
  if (ob.W(at)) LoadedImages().insert({ob.h, ob.o + at});
}
void ReleaseImageAt(const Obj &ob, int32 at) {
  if (!ob.Has(at)) return;
  const uInt32 ref = static_cast<uInt32>(ob.W(at));
  ob.W(at) = 0;
  // Nothing is released for a slot that is not on record, such as one still holding its word from
  // the file.
  if (!LoadedImages().erase({ob.h, ob.o + at})) return;
  if (ref) ReleaseImageRef(static_cast<int32>(ref));
}

// A font list: an int32 count and that many font numbers, each holding
// one reference to its font.
void FreeFontListAt(const Obj &ob, int32 at) {
  if (!ob.Has(at)) return;
  auto h = reinterpret_cast<UHandle>(ob.W(at));
  ob.W(at) = 0;
  if (!Forget(reinterpret_cast<int32>(h)) || !AZIsValidHandle(h)) return;
  const int32 size = AZGetHandleSize(h);
  int32 n = size >= 4 ? kx::OHeapWord(h, 0) : 0;
  // The count is held to what the handle has room for: 12 bytes hold (12 - 4) / 4 = 2 numbers,
  // even if the count says 5. The fonts are given up before the handle that lists them.
  n = std::clamp(n, 0, (size - 4) / 4);
  for (int32 i = 0; i < n; ++i) TDisposeFont(kx::OHeapWord(h, 4 + 4 * i));
  AZDisposeHandle(h);
}

void DisposePathAt(const Obj &ob, int32 at) {
  if (!ob.Has(at)) return;
  auto p = reinterpret_cast<Path>(ob.W(at));
  ob.W(at) = 0;
  if (!Forget(reinterpret_cast<int32>(p))) return;
  if (AZIsValidHandle(reinterpret_cast<UHandle>(p))) FDisposePath(p);
  else if (p && DSIsValidHandle(reinterpret_cast<UHandle>(p))) DSDisposeHandle(reinterpret_cast<UHandle>(p));
}

// The sizes of the object-manager ids Load made (their layout is the
// object manager's; the saver writes them back as they are).
std::map<uintptr_t, int32> &OMIdSizes() {
  static std::map<uintptr_t, int32> sizes;
  return sizes;
}

void FreePtrAt(const Obj &ob, int32 at) {
  if (!ob.Has(at)) return;
  auto p = reinterpret_cast<UPtr>(ob.W(at));
  ob.W(at) = 0;
  // The size goes with the pointer; otherwise a later block at the same address would be taken for
  // an object-manager id by LoadedOMIdSize.
  OMIdSizes().erase(reinterpret_cast<uintptr_t>(p));
  if (Forget(reinterpret_cast<int32>(p))) DSDisposePtr(p);
}

// ---- Reading what Save wrote ----

// 'STRG' into the slot at `at` when the slot is set.
MgErr StringInto(const Obj &ob, int32 at) {
  if (!ob.Has(at)) return mCorruptErr;
  // The stored word is a marker: 0 means that no string was saved, and then no resource is read.
  // Otherwise the slot is cleared before the read, so a failure leaves 0 and not the file's word.
  if (!ob.W(at)) return mgNoErr;
  ob.W(at) = 0;
  LStrHandle s = ReadObjString(ob.h);
  if (!s) return mFullErr;
  ob.W(at) = reinterpret_cast<int32>(Keep(s));
  return mgNoErr;
}

// A resource with the next counter id, copied out of the resource manager.
MgErr ReadCounted(OHeap heap, int32 type, UHandle *out, int32 id = 0) {
  *out = nullptr;
  // An id of 0 means the next counter value, and that value is used up even if the read then
  // fails. A caller must therefore read its resources in the order they were saved.
  if (!id) id = GetRsrcCounter();
  UHandle h = nullptr;
  MgErr err = RGet(RF(heap), type, id, &h);
  if (err || !h) return err ? err : rNotFound;
  const int32 size = AZGetHandleSize(h);
  UHandle copy = AZNewHandle(size);
  if (copy) std::memcpy(*copy, *h, static_cast<size_t>(size));
  RRelease(h);
  if (!copy) return mFullErr;
  *out = copy;
  return mgNoErr;
}

// The image reference at `at` loaded with the frame at 16.
MgErr ImageInto(const Obj &ob, int32 at, const Rect *frame) {
  if (!ob.Has(at)) return mCorruptErr;
  int32 ref = ob.W(at);
  ob.W(at) = 0;
  if (!ref) return mgNoErr;
  // The work is done on a local copy, so a failed load leaves the slot at 0. A loaded reference is
  // stored and noted for ReleaseImageAt.
  if (MgErr err = LoadImageRef(RF(ob.h), &ref, frame, V(ob.h))) return err;
  ob.W(at) = ref;
  NoteImage(ob, at);
  return mgNoErr;
}

Rect FrameAt(const Obj &ob, int32 at) {
  Rect r{};
  if (ob.Has(at, 8)) std::memcpy(&r, *ob.h + ob.o + at, sizeof r);
  return r;
}

// ---- Data display objects ----

// `description`: the stored description word (taken from the slot by the
// caller before anything could fail).
MgErr DDOLoadWith(OHeap heap, int32 obj, int32 description) {
  Obj ob(heap, obj);
  if (!ob.Has(kDDODescription)) return mCorruptErr;
  ob.SetFlags(0, 0x8000);
  // The word goes back into the slot just for StringInto, which reads it as the marker and
  // replaces it with the loaded string or 0.
  ob.W(kDDODescription) = description;
  if (MgErr err = StringInto(ob, kDDODescription)) return err;
  MarkIfBelow(heap, obj, 0x04502048);
  if (ob.Cls() == kClassTypeDefinition && V(heap) < kEngineVersion && N().ctlReplacedByBuiltIn &&
      N().ctlReplacedByBuiltIn(heap, obj))
    MarkObjForMutation(heap, obj);
  return mgNoErr;
}

MgErr DDOLoad(OHeap heap, int32 obj) { return DDOLoadWith(heap, obj, Take(Obj(heap, obj), kDDODescription)); }

int32 DDOLoadMethod(OHeap heap, int32 obj) { return DDOLoad(heap, obj); }

// The numeric family's common part: the data offset from the type
// reference, or a stale offset cleared.
MgErr NumLoad(OHeap heap, int32 obj, int32 typeAt, int32 offsetAt, const char *who, VIVersionCode markBelow) {
  Obj ob(heap, obj);
  // Taken at once, because each early return below would otherwise leave the file's word in the
  // description slot, where it could pass for a handle. It is handed to DDOLoadWith at the end.
  const int32 description = Take(ob, kDDODescription);
  if (!ob.Has(typeAt) || !ob.Has(offsetAt)) return mCorruptErr;
  if (ob.W(typeAt)) {
    if (MgErr err = RemapDataOffset(heap, obj, typeAt, offsetAt)) return err;
    InstrRec *r = VIRec(heap);
    // With a type map, a remapped offset that still lies inside the data-space header would make
    // the object use the header as its data, so the load is refused.
    if (r && r->dsTM && ob.W(offsetAt) < kMinDataOffset) {
      // Stored offsets of a VI with code come from the file.
      DBPrintf("%s: data offset %ld inside the data-space header", who, static_cast<long>(ob.W(offsetAt)));
      return mCorruptErr;
    }
  } else if (ob.W(offsetAt)) {
    // An offset without a type reference means nothing; it is logged and cleared rather than
    // refused.
    char line[200];
    SPrintf(line, "%s: clear dsOffset: h=0x%lx, c=0x%lx, dsOffset=%ld, partID=%ld", who, reinterpret_cast<long>(heap),
            static_cast<long>(obj), static_cast<long>(ob.W(offsetAt)), static_cast<long>(ob.PartID()));
    DBPrintf("%s", line);
    ob.W(offsetAt) = 0;
  }
  MarkIfBelow(heap, obj, markBelow);
  return DDOLoadWith(heap, obj, description);
}

int32 NumericLoad(OHeap heap, int32 obj) {
  return NumLoad(heap, obj, kNumTdOffset, kNumDsOffset, "StdNumOLoadMethod", 0x04006002);
}

int32 ColorRampLoad(OHeap heap, int32 obj) {
  MarkIfBelow(heap, obj, 0x03202014);
  return NumericLoad(heap, obj);
}

int32 RingLoad(OHeap heap, int32 obj) {
  if (MgErr err = NumericLoad(heap, obj)) return err;
  Obj ob(heap, obj);
  ob.SetFlags(0, 0x80000);
  const VIVersionCode v = V(heap);
  // Two ranges of versions are converted instead: everything below 0x04102004, and 0x04502000 to
  // 0x04502008. For these the second pair of offsets is not remapped; for 0x04200000, which lies
  // between the ranges, it is.
  if (v < 0x04102004 || (v >= 0x04502000 && v <= 0x04502008)) {
    MarkObjForMutation(heap, obj);
    return mgNoErr;
  }
  return RemapDataOffset(heap, obj, offsetof(RingRec, ringTdOffset), offsetof(RingRec, ringDsOffset));
}

MgErr SlideCommon(OHeap heap, int32 obj) {
  if (MgErr err = NumericLoad(heap, obj)) return err;
  Obj ob(heap, obj);
  if (!ob.Has(offsetof(SlideRec, pMap))) return mCorruptErr;
  // The stored image word has no meaning in this run. With 0 here, SlideUnload releases an image
  // only if one was put in the slot and noted later.
  ob.W(offsetof(SlideRec, pMap)) = 0;
  ob.SetFlags(0x400000);
  MarkIfBelow(heap, obj, 0x03202014);
  return mgNoErr;
}

int32 SlideLoad(OHeap heap, int32 obj) {
  if (MgErr err = SlideCommon(heap, obj)) return err;
  MarkIfBelow(heap, obj, 0x04006003);
  MarkIfBelow(heap, obj, 0x04006010);
  return mgNoErr;
}

int32 KnobLoad(OHeap heap, int32 obj) {
  if (MgErr err = SlideCommon(heap, obj)) return err;
  MarkIfBelow(heap, obj, 0x04006010);
  MarkIfBelow(heap, obj, 0x04502046);
  return mgNoErr;
}

int32 FixedConstantLoad(OHeap heap, int32 obj) {
  if (MgErr err = DDOLoad(heap, obj)) return err;
  MarkIfBelow(heap, obj, 0x05004008);
  return mgNoErr;
}

int32 TagLoad(OHeap heap, int32 obj) {
  if (MgErr err = DDOLoad(heap, obj)) return err;
  Obj ob(heap, obj);
  if (!ob.Has(kTagItemProc)) return mCorruptErr;
  // Both words are given values of the running program in place of the stored ones, or 0 when
  // there is no hook.
  ob.W(kTagList) = N().tagTable ? N().tagTable() : 0;
  ob.W(kTagItemProc) = N().tagCallback ? N().tagCallback() : 0;
  return mgNoErr;
}

int32 PathLoad(OHeap heap, int32 obj) {
  if (MgErr err = DDOLoad(heap, obj)) return err;
  MarkIfBelow(heap, obj, 0x03104008);
  MarkIfBelow(heap, obj, 0x03202008);
  return mgNoErr;
}

int32 PictureLoad(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  const int32 description = Take(ob, kDDODescription);
  if (!ob.Has(offsetof(PictureRec, pixmap))) return mCorruptErr;
  ob.W(offsetof(PictureRec, pixmap)) = 0;
  return DDOLoadWith(heap, obj, description);
}

int32 ArrayLoad(OHeap heap, int32 obj) {
  return NumLoad(heap, obj, kArrayTdOffset, kArrayDsOffset, "IndArrOLoadMethod", 0x04002000);
}

int32 TableLoad(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  const int32 description = Take(ob, kDDODescription);
  if (!ob.Has(offsetof(TableRec, fontList))) return mCorruptErr;
  // Cleared before the first step that can fail, so TableUnload does not find a word from the file
  // here.
  ob.W(offsetof(TableRec, fontList)) = 0;
  if (MgErr err = RemapDataOffset(heap, obj, offsetof(TableRec, privTDOffset), offsetof(TableRec, privOffset)))
    return err;
  if (MgErr err = DDOLoadWith(heap, obj, description)) return err;
  if (V(heap) > 0x03102002) {
    UHandle h = nullptr;
    if (MgErr err = ReadCounted(heap, kHOBJ, &h)) return err;
    const int32 size = AZGetHandleSize(h);
    // A resource too short for a count gives 0 and is refused by the test below. In 20 bytes there
    // is room for (20 - 4) / 4 = 4 fonts, so a count of 5 is refused too.
    const int32 count = size >= 4 ? kx::LoadBE<int32>(*h) : 0;
    // The count comes from the file: at least one font, all of them inside.
    if (count < 1 || count > (size - 4) / 4) {
      AZDisposeHandle(h);
      DBPrintf("Table: font list of %ld entries in %ld bytes", static_cast<long>(count), static_cast<long>(size));
      return mCorruptErr;
    }
    // The count and the entries are turned into the processor's order in place, since
    // FreeFontListAt reads them that way. Each saved reference is replaced by the font number that
    // TLoadFontReference gives.
    kx::OHeapWord(h, 0) = count;
    for (int32 i = 0; i < count; ++i) {
      const int32 saved = kx::LoadBE<int32>(*h + 4 + 4 * i);
      kx::OHeapWord(h, 4 + 4 * i) = TLoadFontReference(RF(heap), saved);
    }
    ob.W(offsetof(TableRec, fontList)) = reinterpret_cast<int32>(Keep(h));
  } else {
    // For versions up to 0x03102002 no font list is read; the slot stays 0 and the object is left
    // to conversion.
    MarkObjForMutation(heap, obj);
  }
  MarkIfBelow(heap, obj, 0x04002000);
  return mgNoErr;
}

int32 ListboxLoad(OHeap heap, int32 obj) {
  if (MgErr err = DDOLoad(heap, obj)) return err;
  return RemapDataOffset(heap, obj, offsetof(ListboxRec, tdOffset), offsetof(ListboxRec, dsOffset));
}

bool IsChartKind(int32 kind) { return kind == 3 || kind == 4 || kind == 104 || kind == 105 || kind == 106; }

int32 GraphLoad(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  const int32 description = Take(ob, kDDODescription);
  if (!ob.Has(offsetof(GraphRec, graphCursor))) return mCorruptErr;
  ob.W(offsetof(GraphRec, pMap)) = 0;
  if (MgErr err = RemapDataOffset(heap, obj, offsetof(GraphRec, tdOffset), offsetof(GraphRec, dsOffset))) return err;
  const int32 kind = ob.S(offsetof(GraphRec, graphType));
  if (IsChartKind(kind)) {
    if (MgErr err = RemapDataOffset(heap, obj, offsetof(GraphRec, colorTDO), offsetof(GraphRec, colorDSO))) return err;
  } else {
    // The colour pair is remapped for the chart kinds; for the others it is cleared, so that no
    // stored offset remains to be used.
    ob.W(offsetof(GraphRec, colorTDO)) = 0;
    ob.W(offsetof(GraphRec, colorDSO)) = 0;
  }
  if (ob.W(offsetof(GraphRec, histTD))) {
    MarkIfBelow(heap, obj, 0x04502014);
    if (MgErr err = RemapDataOffset(heap, obj, offsetof(GraphRec, histTDOffset), offsetof(GraphRec, histDSOffset)))
      return err;
  }
  if (kind >= 101 && kind <= 199) ob.SetFlags(0x1000000);
  const VIVersionCode v = V(heap);
  if (v < 0x03104003) {
    // Before 0x03104003 a grid colour counts only with its flag bit, 0x2000000 for x and 0x4000000
    // for y. Without the bit the colour is made transparent.
    if (!(ob.Flags() & 0x2000000)) ob.W(offsetof(GraphRec, xGridColor)) = kTransparent;
    if (!(ob.Flags() & 0x4000000)) ob.W(offsetof(GraphRec, yGridColor)) = kTransparent;
  }
  const int32 other = ob.W(offsetof(GraphRec, legendLbl));
  if (other && v < 0x03104008 && kx::ObjLive(heap, other, 4)) kx::OHeapWord(heap, other) |= 0x200000;
  MarkIfBelow(heap, obj, 0x05006002);
  return DDOLoadWith(heap, obj, description);
}

int32 ScaleLoad(OHeap heap, int32 obj) {
  if (MgErr err = RemapDataOffset(heap, obj, offsetof(ScaleRec, tdOffset), offsetof(ScaleRec, dsOffset))) return err;
  MarkIfBelow(heap, obj, 0x04006010);
  return mgNoErr;
}

// The type reference of a scale part re-mapped; its data offset always
// computed again, also when the VI has code.
MgErr ScalePartOffset(const Obj &ob) {
  InstrRec *r = VIRec(ob.h);
  constexpr int32 kTypeRef = offsetof(ScalePartRec, typeRef), kOffset = offsetof(ScalePartRec, dsOffset);
  int32 typeRef = ob.W(kTypeRef);
  // With no VI, no type map or no type reference there is nothing to point at, and the offset is 0
  // rather than the file's value.
  if (!r || !r->dsTM || !typeRef) {
    ob.W(kOffset) = 0;
    return mgNoErr;
  }
  // RemapDataOffset proves the reference; the offset is then recomputed.
  if (MgErr err = RemapDataOffset(ob.h, ob.o, kTypeRef, kOffset)) return err;
  // The type reference is read again from the object, because RemapDataOffset may have changed it
  // and the local copy would be out of date.
  ob.W(kOffset) = ClusterElemDataOffset(r->dsTM, ob.W(kTypeRef));
  return mgNoErr;
}

int32 LinearScaleLoad(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  if (!ob.Has(0, sizeof(ScalePartRec))) return mCorruptErr;
  const int32 text = ob.W(kLabelText);
  // The text slot is cleared before the image load can fail, and the old word decides later
  // whether a text resource is read. The image is loaded before the text takes its counter id.
  ob.W(kLabelText) = 0;
  const Rect frame = FrameAt(ob, Obj::kBounds);
  if (MgErr err = ImageInto(ob, kCosmImage, &frame)) return err;
  MgErr result = mgNoErr;
  if (text) {
    TRec te = nullptr;
    // If TLoad reports an error and still gives a text record, the record is kept in the slot so
    // that Unload can free it, and the error is returned once the data offset is set.
    result = TLoad(RF(heap), nullptr, GetRsrcCounter(), &te, 1);
    ob.W(kLabelText) = reinterpret_cast<int32>(Keep(te));
  }
  if (MgErr err = ScalePartOffset(ob)) return err;
  return result;
}

// The scale parts had no Unload: what their Load made is released here.
int32 LinearScaleUnload(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  ReleaseImageAt(ob, kCosmImage);
  DisposeTextAt(ob, kLabelText);
  return 0;
}

int32 DiagramLoad(OHeap heap, int32 obj) {
  Obj(heap, obj).SetFlags(0, 0x10000);
  return mgNoErr;
}

// ---- Nodes ----

MgErr NodeLoad(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  if (!ob.Has(kNodeDescription)) return mCorruptErr;
  if (MgErr err = StringInto(ob, kNodeDescription)) return err;
  const int32 list = ob.W(kNodeTermList);
  if (list && kx::ObjLive(heap, list, 4)) {
    const int32 count = kx::OHeapWord(heap, list);
    // The terminal list is a count and that many object ids. An object of 20 bytes has room for
    // (20 - 4) / 4 = 4, and a count outside 0 to 4 is refused before any id is read.
    const int32 room = (GetOHeapObjSize(heap, list) - 4) / 4;
    if (count < 0 || count > room) return mCorruptErr;
    for (int32 i = 0; i < count; ++i) {
      const int32 term = kx::OHeapWord(heap, list + 4 + 4 * i);
      if (term && kx::ObjLive(heap, term, 4)) kx::OHeapWord(heap, term) &= ~0x8;
    }
  }
  const VIVersionCode v = V(heap);
  const int32 cls = ob.Cls();
  if (cls == kClassForLoop || cls == kClassSelect || cls == kClassWhileLoop || cls == kClassSequence) {
    if (!ob.Has(offsetof(StructureNodeRec, diagramList))) return mCorruptErr;
    if (cls == kClassForLoop && v <= 0x03104012) {
      Rect b = FrameAt(ob, kNodeBounds);
      // For Loops of files up to 0x03104012 get this rectangle from the node's bounds, 1 in at the
      // top and left and 5 in at the bottom and right: bounds of 10, 20, 110, 220 (top, left,
      // bottom, right) give 11, 21, 105, 215.
      Rect in{static_cast<int16>(b.top + 1), static_cast<int16>(b.left + 1), static_cast<int16>(b.bottom - 5),
              static_cast<int16>(b.right - 5)};
      std::memcpy(*heap + obj + offsetof(StructureNodeRec, contRect), &in, sizeof in);
    }
    if (cls == kClassForLoop || cls == kClassSelect) {
      if (ob.Flags() & 0x200000) {
        uInt8 name[256];
        ObjHeapVIName(heap, name);
        char line[400];
        SPrintf(line, "!!!autoReInitSelMask set in Sel 0x%lx of %p", static_cast<long>(obj), name);
        DBPrintf("%s", line);
        // The flag is logged whatever the version, but cleared only for files below 0x04006010,
        // and not when the kCfgNodeShowLabels setting is on.
        if (v < 0x04006010 && !Settings().key[kCfgNodeShowLabels]) ob.SetFlags(0, 0x200000);
      }
    }
    if (v < 0x03202002) {
      // The shown diagram, stored as an object, becomes its position in the
      // diagram list.
      const int32 at = ob.W(offsetof(StructureNodeRec, visDiagram));
      const int32 frames = ob.W(offsetof(StructureNodeRec, diagramList));
      int32 pos = -1;
      if (frames && kx::ObjLive(heap, frames, 4)) {
        const int32 count = kx::OHeapWord(heap, frames);
        const int32 room = (GetOHeapObjSize(heap, frames) - 4) / 4;
        for (int32 i = 0; i < count && i < room; ++i)
          if (kx::OHeapWord(heap, frames + 4 + 4 * i) == at) pos = i;
      }
      ob.W(offsetof(StructureNodeRec, visDiagram)) = pos < 0 ? 0 : pos;
    }
    if (v < 0x04102001) ob.SetFlags(0, 0x800000);
  } else if (cls == kClassSubVI) {
    // Nodes with flag 0x4000000 are marked by version and are not asked about a built-in
    // replacement; the others are asked when the file is older than this engine.
    if (ob.Flags() & 0x4000000) {
      MarkIfBelow(heap, obj, 0x04502027);
      if (v < 0x05008010) ob.SetFlags(0x80);
    } else if (v < kEngineVersion && N().subVIReplacedByBuiltIn && N().subVIReplacedByBuiltIn(heap, obj)) {
      MarkObjForMutation(heap, obj);
    }
  } else if (cls == kClassCastUnit) {
    MarkIfBelow(heap, obj, 0x03104008);
  }
  return mgNoErr;
}

int32 NodeLoadMethod(OHeap heap, int32 obj) { return NodeLoad(heap, obj); }

MgErr GrowableLoad(OHeap heap, int32 obj) {
  if (MgErr err = NodeLoad(heap, obj)) return err;
  if (V(heap) <= 0x04502001) MarkObjForMutation(heap, obj);
  return mgNoErr;
}

int32 GrowableLoadMethod(OHeap heap, int32 obj) { return GrowableLoad(heap, obj); }

int32 SelectLoad(OHeap heap, int32 obj) {
  if (MgErr err = NodeLoad(heap, obj)) return err;
  Obj ob(heap, obj);
  const VIVersionCode v = V(heap);
  // A Select node of 75 bytes or fewer from an old file is left to conversion, and the fields that
  // the rest of this method works on are not touched.
  if (v <= 0x04502012 && ob.size <= 75) {
    MarkObjForMutation(heap, obj);
    return mgNoErr;
  }
  if (!ob.Has(offsetof(SelectRec, caseTDOffset))) return mCorruptErr;
  InstrRec *r = VIRec(heap);
  // The offset is computed when the VI has a type map and no code. With code, the stored offset
  // stays as it is.
  if (r && r->dsTM && !r->cs) {
    // The reference is taken as it stands (it is not re-mapped).
    const int32 typeRef = ob.W(offsetof(SelectRec, caseTDOffset));
    if (!typeRef) {
      ob.W(offsetof(SelectRec, caseDSOffset)) = 0;
    } else {
      bool found = false;
      // found tells a missing element from a valid offset; a reference that names no element makes
      // the object corrupt.
      const int32 offset = kx::ClusterElemOffsetIfAny(r->dsTM, typeRef, &found);
      if (!found) return mCorruptErr;
      ob.W(offsetof(SelectRec, caseDSOffset)) = offset;
    }
  }
  if (v <= 0x05008008) {
    const int32 other = ob.W(offsetof(SelectRec, selString));
    if (other && kx::ObjLive(heap, other, 4)) kx::OHeapWord(heap, other) |= 0x20;
  }
  return mgNoErr;
}

int32 GlobalVariableLoad(OHeap heap, int32 obj) {
  if (MgErr err = NodeLoad(heap, obj)) return err;
  Obj ob(heap, obj);
  if (!ob.Has(40)) return mCorruptErr;
  MarkIfBelow(heap, obj, ob.W(40) ? 0x03202011 : 0x04002021);
  return mgNoErr;
}

bool IsA(OHeap heap, int32 obj, std::initializer_list<int32> classes) {
  const int32 cls = OHeapObjClass(heap, obj);
  return std::find(classes.begin(), classes.end(), cls) != classes.end();
}

int32 BundleByNameLoad(OHeap heap, int32 obj) {
  if (MgErr err = GrowableLoad(heap, obj)) return err;
  Obj ob(heap, obj);
  // Nodes without flag 0x20000, or too short for the words read here, are done after the common
  // load.
  if (!(ob.Flags() & 0x20000) || !ob.Has(48)) return mgNoErr;
  OHeap panel = kx::HeapLinkedHeap(heap);
  // The control's id belongs to the panel's heap and not to this one, so it is looked up and
  // checked there.
  const int32 ctl = ob.W(44);
  const bool known = panel && ctl && kx::ObjLive(panel, ctl, 4);
  // Answers false when there is no live control, so the tests that ask for a class fail and those
  // on the version alone still count.
  auto is = [&](std::initializer_list<int32> classes) { return known && IsA(panel, ctl, classes); };
  const VIVersionCode v = V(heap);
  bool mark = (v < 0x03104002 &&
               is({kClassSlide, kClassKnob, kClassGraphChart, kClassPicture, kClassColorRamp})) ||
              (v < 0x03104006 && is({kClassGraphChart})) || (v < 0x03104010 && is({kClassString, kClassGraphChart})) ||
              v < 0x03202004 || v < 0x03202019 || (v < 0x04002023 && is({kClassColorRamp, kClassGraphChart})) ||
              (v < 0x04004003 && is({kClassGraphChart})) || v < 0x04006006 ||
              (is({kClassRing}) && (v < 0x04102004 || (v >= 0x04502000 && v <= 0x04502008))) || v < 0x04502035;
  if (mark) MarkObjForMutation(heap, obj);
  return mgNoErr;
}

int32 NodeUnload(OHeap heap, int32 obj) {
  FreeHandleAt(Obj(heap, obj), kNodeDescription);
  return 0;
}

// ---- Formula Box ----

// A text record of a Formula Box's slot: the 'TRec' resource Save wrote,
// or a new empty text when the slot held none.
MgErr FormulaTextInto(const Obj &ob, int32 at, bool had, const Rect &area, int32 mode) {
  TRec te = nullptr;
  MgErr result = mgNoErr;
  if (had) result = TLoad(RF(ob.h), nullptr, GetRsrcCounter(), &te, 1);
  // If nothing was saved, or TLoad gave no record, an empty text of the given area takes its
  // place. The slot is therefore filled even when TLoad's error is returned, unless TNew fails as
  // well.
  if (!te) te = TNew(&area, mode, nullptr, 0, gAppFont, kDColorBlack, kDColorWhite);
  if (!te) return mFullErr;
  ob.W(at) = reinterpret_cast<int32>(Keep(te));
  return result;
}

int32 FormulaBoxLoad(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  if (!ob.Has(0, sizeof(FormulaBoxRec))) return mCorruptErr;
  // The old word is remembered as a yes or no and cleared before NodeLoad, whose description
  // string is read ahead of the text.
  const bool had = Take(ob, offsetof(FormulaBoxRec, text)) != 0;
  if (MgErr err = NodeLoad(heap, obj)) return err;
  Rect area = FrameAt(ob, kNodeBounds);
  DInsetRect(&area, 2, 2);
  return FormulaTextInto(ob, offsetof(FormulaBoxRec, text), had, area, 0x4404);
}

int32 FormulaBoxUnload(OHeap heap, int32 obj) {
  NodeUnload(heap, obj);
  DisposeTextAt(Obj(heap, obj), offsetof(FormulaBoxRec, text));
  return 0;
}

// A variable: its name; an output of another type than the formula's float
// type, in a VI saved since outputs have that type, asks for the VI to be
// compiled again.
int32 FormulaBoxDCOLoad(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  if (!ob.Has(0, sizeof(FormulaBoxDCORec))) return mCorruptErr;
  const bool had = Take(ob, offsetof(FormulaBoxDCORec, vblName)) != 0;
  Rect area = FrameAt(ob, offsetof(FormulaBoxDCORec, termBounds));
  DInsetRect(&area, 2, 2);
  if (MgErr err = FormulaTextInto(ob, offsetof(FormulaBoxDCORec, vblName), had, area, 0x4423)) return err;
  const auto *r = kx::ObjRec<FormulaBoxDCORec>(heap, obj);
  // Variables that are not outputs, and files up to kFormulaTypeCheckVersion, are done here; a
  // newer output goes on to have its type checked.
  if (!(r->dco.flags & kFVarOutput) || V(heap) <= kFormulaTypeCheckVersion) return mgNoErr;
  // The names around a type are stripped before its code is compared. A type reference that is not
  // positive, or not found, leaves td null and asks for a compile like a wrong type.
  ConstTDPtr td = r->dco.typeDesc > 0 ? TMGetTypeDesc(heap, r->dco.typeDesc) : nullptr;
  if (td && TDCode(TDStripNames(td)) == FormulaFloatType()) return mgNoErr;
  if (InstrHandle vi = reinterpret_cast<InstrHandle>(kx::HeapVI(heap))) {
    if (auto *m = LinkNeighbourHooks().viMarkNeedsCompile) m(vi);
    else Rec(vi)->state |= 0x1000;
  }
  return mgNoErr;
}

int32 FormulaBoxDCOUnload(OHeap heap, int32 obj) {
  DisposeTextAt(Obj(heap, obj), offsetof(FormulaBoxDCORec, vblName));
  return 0;
}

// Repairs the component count of a flattened 'PTH0' path to the components
// that fill its stated length; false when they do not fill it.
bool RepairPathCount(uInt8 *bytes, int32 size) {
  if (size < 12 || std::memcmp(bytes, "PTH0", 4) != 0) return true;  // the older form has its own checks
  const int32 length = kx::LoadBE<int32>(bytes + 4);
  // A length that is too small or runs past the buffer is left for FUnFlattenPathMax to judge, so
  // the answer is true and nothing is changed.
  if (length < 4 || static_cast<int64>(length) + 8 > size) return true;
  const uInt8 *body = bytes + 8;
  // The body starts with 4 bytes that include the count; components with a length byte follow.
  // With length 12 and components of 2 and 4 characters, off goes 4, 7, 12, which meets the
  // length, and the count becomes 2.
  int32 off = 4, count = 0;
  while (off < length && off + 1 + body[off] <= length) {
    off += 1 + body[off];
    ++count;
  }
  // The components must end exactly at the stated length, and their number must fit the 16-bit
  // count at byte 10.
  if (off != length || count > 0x7FFF) return false;
  kx::StoreBE<int16>(bytes + 10, static_cast<int16>(count));
  return true;
}

int32 CINLoad(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  if (!ob.Has(0, sizeof(CINRec))) return mCorruptErr;
  const int32 hadPath = ob.W(offsetof(CINRec, path));
  // Cleared before GrowableLoad, which can fail; hadPath then decides whether there is a path
  // resource to read.
  ob.W(offsetof(CINRec, path)) = 0;
  if (MgErr err = GrowableLoad(heap, obj)) return err;
  if (!hadPath) return mgNoErr;
  UHandle h = nullptr;
  if (MgErr err = ReadCounted(heap, kDLLP, &h)) return err;
  const int32 size = AZGetHandleSize(h);
  Path p = nullptr;
  const bool repaired = RepairPathCount(*h, size);
  // A path that cannot be repaired gets size + 1 as its used length, so one test below covers it
  // together with a path that ran past the buffer or was not made.
  const int32 used = repaired ? FUnFlattenPathMax(*h, &p, size) : size + 1;
  AZDisposeHandle(h);
  if (used > size || !p) {
    // A path made from bad bytes is disposed of here, since it has not been registered and no
    // Unload would free it.
    if (p) FDisposePath(p);
    return mFullErr;
  }
  ob.W(offsetof(CINRec, path)) = reinterpret_cast<int32>(Keep(p));
  return mgNoErr;
}

int32 CINUnload(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  FreeHandleAt(ob, kNodeDescription);
  DisposePathAt(ob, offsetof(CINRec, path));
  return 0;
}

// The call-library-function node: its library path from 'DLLP' (every node
// takes one counter value, with or without a path, as its save did).
int32 EFNLoad(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  if (!ob.Has(kEFNReserved)) return mCorruptErr;
  const int32 hadPath = ob.W(kEFNLibPath);
  ob.W(kEFNLibPath) = 0;
  ob.W(kEFNDSOffset) = 0;
  if (V(heap) < kEFNThreadInfoVersion) ob.W(kEFNThreadInfo) = 0;
  if (MgErr err = GrowableLoad(heap, obj)) return err;
  if (!hadPath) {
    // The value is thrown away, but without this step the counted resources that are read later
    // would be looked up under the wrong ids.
    GetRsrcCounter();
    return mgNoErr;
  }
  UHandle h = nullptr;
  if (MgErr err = ReadCounted(heap, kDLLP, &h)) return err;
  const int32 size = AZGetHandleSize(h);
  Path p = nullptr;
  const bool repaired = RepairPathCount(*h, size);
  const int32 used = repaired ? FUnFlattenPathMax(*h, &p, size) : size + 1;
  AZDisposeHandle(h);
  if (used > size || !p) {
    if (p) FDisposePath(p);
    return mFullErr;
  }
  ob.W(kEFNLibPath) = reinterpret_cast<int32>(Keep(p));
  return mgNoErr;
}

int32 EFNUnload(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  FreeHandleAt(ob, kNodeDescription);
  DisposePathAt(ob, kEFNLibPath);
  return 0;
}

// The object-manager id: a copy of the resource in a new pointer. Its words
// keep the order they were stored in: their layout belongs to the object
// manager, which converts them when it reads them.
MgErr OMIdInto(const Obj &ob, int32 at) {
  if (!ob.Has(at)) return mCorruptErr;
  // Unlike StringInto, this reads its resource whatever the stored word was, so an object that
  // reaches it must have been saved with one.
  ob.W(at) = 0;
  UHandle h = nullptr;
  if (MgErr err = ReadCounted(ob.h, kOMId, &h)) return err;
  const int32 size = AZGetHandleSize(h);
  // A resource of no bytes still gets a pointer of 1 byte, so the slot is set; the recorded size
  // remains 0.
  UPtr p = DSNewPtr(size > 0 ? size : 1);
  if (!p) {
    AZDisposeHandle(h);
    return mFullErr;
  }
  std::memcpy(p, *h, static_cast<size_t>(size));
  AZDisposeHandle(h);
  // The size is kept beside the pointer for LoadedOMIdSize, and FreePtrAt removes it.
  OMIdSizes()[reinterpret_cast<uintptr_t>(p)] = size;
  ob.W(at) = reinterpret_cast<int32>(Keep(p));
  return mgNoErr;
}

int32 CallByRefLoad(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  if (!ob.Has(offsetof(CallByRefRec, omId))) return mCorruptErr;
  ob.W(offsetof(CallByRefRec, omId)) = 0;
  if (MgErr err = NodeLoad(heap, obj)) return err;
  return OMIdInto(ob, offsetof(CallByRefRec, omId));
}

int32 CallByRefUnload(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  FreeHandleAt(ob, kNodeDescription);
  FreePtrAt(ob, offsetof(CallByRefRec, omId));
  return 0;
}

int32 HGrowLoad(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  if (!ob.Has(offsetof(HGrowRec, omId))) return mCorruptErr;
  ob.W(offsetof(HGrowRec, omId)) = 0;
  if (MgErr err = GrowableLoad(heap, obj)) return err;
  // For files up to 0x04502012 no resource is read for this id: the slot stays 0 and no counter
  // value is taken.
  if (V(heap) > 0x04502012) return OMIdInto(ob, offsetof(HGrowRec, omId));
  return mgNoErr;
}

int32 HGrowUnload(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  FreeHandleAt(ob, kNodeDescription);
  FreePtrAt(ob, offsetof(HGrowRec, omId));
  return 0;
}

// ---- Data controllers ----

int32 BDDataControllerLoad(OHeap heap, int32 obj) {
  if (V(heap) >= 0x05006005) return mgNoErr;
  Obj ob(heap, obj);
  const int32 cls = ob.Cls();
  // Of the many classes that share this method, just kClassLoopTest and kClassLoopMax in files
  // below 0x05006005 are acted on.
  if (cls != kClassLoopTest && cls != kClassLoopMax) return mgNoErr;
  // The object that owns this controller's terminal.
  const int32 term = ob.Get(8);
  if (!term || !kx::ObjLive(heap, term, 8)) return mgNoErr;
  // The path runs from the controller's word at 8 to its terminal, and from the terminal's second
  // word to its owner. Each id is proved live and long enough before it is followed.
  const int32 owner = kx::OHeapWord(heap, term + 4);
  if (!owner || !kx::ObjLive(heap, owner, 4)) return mgNoErr;
  // Both bits of 0x140 (0x100 and 0x40) are set on the owner for a loop test and cleared for a
  // loop maximum.
  if (cls == kClassLoopTest) kx::OHeapWord(heap, owner) |= 0x140;
  else kx::OHeapWord(heap, owner) &= ~0x140;
  return mgNoErr;
}

int32 FPDataControllerLoad(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  using FPDCO = FrontPanelDataControllerRec;
  if (!ob.Has(offsetof(FPDCO, conNum), 2)) return mCorruptErr;
  // The low byte of the data range word (the record is in the processor's order).
  *(*heap + obj + offsetof(DataControllerRec, dsw)) &= ~0x4;
  if (MgErr err = RemapDataOffset(heap, obj, offsetof(FPDCO, tdOffset), offsetof(FPDCO, dsOffset))) return err;
  MarkIfBelow(heap, obj, 0x04502033);
  if (ob.S(offsetof(FPDCO, conNum)) != -1 && V(heap) <= 0x03202000) ob.SetFlags(0x200);
  return mgNoErr;
}

int32 BDConstantLoad(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  if (!ob.Has(offsetof(BDConstantRec, tdOffset))) return mCorruptErr;
  *(*heap + obj + offsetof(DataControllerRec, dsw)) &= ~0x4;
  if (MgErr err = RemapDataOffset(heap, obj, offsetof(BDConstantRec, tdOffset), offsetof(BDConstantRec, dsOffset)))
    return err;
  MarkIfBelow(heap, obj, 0x05006021);
  return mgNoErr;
}

// ---- Wires, annexes, wizard data ----

int32 SignalLoad(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  if (MgErr err = StringInto(ob, offsetof(SignalRec, text))) return err;
  ob.SetFlags(0, 0x8 | 0x1000);
  return mgNoErr;
}

int32 SignalUnload(OHeap heap, int32 obj) {
  // The hook runs first, while the text is still in its slot.
  if (N().signalUnload) N().signalUnload(heap, obj);
  FreeHandleAt(Obj(heap, obj), offsetof(SignalRec, text));
  return 0;
}

int32 AnnexLoad(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  if (!ob.Has(28)) return mCorruptErr;
  MarkIfBelow(heap, obj, 0x04502001);
  if (V(heap) < 0x04102001) ob.W(28) = 0;
  return mgNoErr;
}

int32 WizardDataLoad(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  if (!ob.Has(offsetof(WizardDataRec, data))) return mCorruptErr;
  MarkIfBelow(heap, obj, 0x05008008);
  if (!ob.W(offsetof(WizardDataRec, data))) return mgNoErr;
  ob.W(offsetof(WizardDataRec, data)) = 0;
  UHandle h = nullptr;
  if (MgErr err = ReadCounted(heap, kSTRG, &h)) return err;
  // The length word is converted and must describe the resource.
  const int32 size = AZGetHandleSize(h);
  // A resource too short for the length word gives -1 and is refused. With 10 bytes, the largest
  // length accepted is 10 - 4 = 6.
  const int32 length = size >= 4 ? kx::LoadBE<int32>(*h) : -1;
  if (length < 0 || length > size - 4) {
    AZDisposeHandle(h);
    return mCorruptErr;
  }
  kx::OHeapWord(h, 0) = length;
  ob.W(offsetof(WizardDataRec, data)) = reinterpret_cast<int32>(Keep(h));
  return mgNoErr;
}

int32 WizardDataUnload(OHeap heap, int32 obj) {
  FreeHandleAt(Obj(heap, obj), offsetof(WizardDataRec, data));
  return 0;
}

// ---- Decorations ----

bool CosmeticConditions(const Obj &ob) {
  return (OtherPlatformCode(ob.h) || V(ob.h) < 0x05008003) && ob.PartID() != 0;
}

MgErr CosmeticLoad(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  if (!ob.Has(kCosmBgColor)) return mCorruptErr;
  const Rect frame = FrameAt(ob, Obj::kBounds);
  // The reference as stored: a built-in image's number is gone once loaded.
  const bool storedBuiltIn11 = static_cast<int16>(static_cast<uInt32>(ob.W(kCosmImage)) >> 16) == -11;
  // The frame is read and the stored reference inspected before this call, since it replaces the
  // word in the slot.
  if (MgErr err = ImageInto(ob, kCosmImage, &frame)) return err;
  const int32 owner = ob.Owner();
  // The owner id comes from the file; the steps below use it only after it is proved live.
  const bool ownerLive = owner && kx::ObjLive(heap, owner, 4);
  if (CosmeticConditions(ob) && ownerLive && N().updatePartImageFlag) N().updatePartImageFlag(heap, owner, obj);
  const VIVersionCode v = V(heap);
  if (v < 0x04006010 && ob.PartID() == 28 && ownerLive && OHeapObjClass(heap, owner) == kClassPicture &&
      storedBuiltIn11) {
    // The loaded image is given back and its note removed before the built-in one takes the slot
    // and is noted in turn. Note and slot must change together, or Unload would release the wrong
    // reference or none.
    ReleaseImageRef(ob.W(kCosmImage));
    LoadedImages().erase({heap, obj + kCosmImage});
    ob.W(kCosmImage) = GetGlyphRef(kBuiltInPictureImage);
    NoteImage(ob, kCosmImage);
  }
  if (v < 0x04502000 && ob.PartID() == 80) ob.S(Obj::kPartID) = 81;
  return mgNoErr;
}

int32 CosmeticLoadMethod(OHeap heap, int32 obj) { return CosmeticLoad(heap, obj); }

int32 CosmeticUnload(OHeap heap, int32 obj) {
  ReleaseImageAt(Obj(heap, obj), kCosmImage);
  return 0;
}

// The image references of a list: entries of `entrySize` bytes from
// `first`, the frame at `frameAt` and the reference at `refAt` of each
// (MultiCosmetic: the decoration's frame for every entry).
MgErr MultiLoad(OHeap heap, int32 obj, int32 first, int32 entrySize, int32 frameAt, int32 refAt) {
  Obj ob(heap, obj);
  if (!ob.Has(sizeof(MultiCosmeticRec))) return mCorruptErr;
  ob.W(kCosmImage) = 0;
  const int32 n = ob.S(offsetof(MultiCosmeticRec, count));
  // The product is formed in 64 bits so that it cannot overflow. 100 entries of 20 bytes need 2000
  // bytes from first on, all of which must lie in the object.
  if (n < 0 || static_cast<int64>(first) + static_cast<int64>(n) * entrySize > ob.size) return mCorruptErr;
  MgErr failed = mgNoErr;
  for (int32 i = 0; i < n; ++i) {
    const int32 at = first + i * entrySize + refAt;
    // After a failure the remaining references are cleared and not loaded, so no entry keeps a
    // number from the file, and MultiUnloadList can still walk the whole list.
    if (failed) {
      ob.W(at) = 0;
      continue;
    }
    const Rect frame = FrameAt(ob, frameAt < 0 ? Obj::kBounds : first + i * entrySize + frameAt);
    failed = ImageInto(ob, at, &frame);
  }
  const int32 current = ob.S(offsetof(MultiCosmeticRec, current));
  // The object's image word repeats the current entry's reference without a note of its own, so
  // that image is released once, through the entry.
  if (current >= 0 && current < n) ob.W(kCosmImage) = ob.W(first + current * entrySize + refAt);
  if (failed) return failed;
  if (CosmeticConditions(ob)) {
    if (auto *update = ObjEditHooks().updateCosmImageFlag) update(heap, obj);
  }
  return mgNoErr;
}

constexpr int32 kMultiEntries = sizeof(MultiCosmeticRec);
int32 MultiCosmeticLoad(OHeap heap, int32 obj) { return MultiLoad(heap, obj, kMultiEntries, 4, -1, 0); }
// An entry here is 20 bytes with the frame at 0 and the reference at 16, so entry 2 has its
// reference 2 * 20 + 16 = 56 bytes after the start of the list. In the plain form an entry is the
// reference alone, and -1 makes each entry use the object's bounds.
int32 BigMultiCosmeticLoad(OHeap heap, int32 obj) { return MultiLoad(heap, obj, kMultiEntries, 20, 0, 16); }

MgErr MultiUnloadList(OHeap heap, int32 obj, int32 first, int32 entrySize, int32 refAt) {
  Obj ob(heap, obj);
  // The image word repeats the current entry's reference.
  if (ob.Has(kCosmFgColor)) ob.W(kCosmImage) = 0;
  if (!ob.Has(sizeof(MultiCosmeticRec))) return 0;
  const int32 n = ob.S(offsetof(MultiCosmeticRec, count));
  if (n < 0 || static_cast<int64>(first) + static_cast<int64>(n) * entrySize > ob.size) return 0;
  for (int32 i = 0; i < n; ++i) ReleaseImageAt(ob, first + i * entrySize + refAt);
  return 0;
}

int32 MultiCosmeticUnload(OHeap heap, int32 obj) { return MultiUnloadList(heap, obj, kMultiEntries, 4, 0); }
int32 BigMultiCosmeticUnload(OHeap heap, int32 obj) { return MultiUnloadList(heap, obj, kMultiEntries, 20, 16); }

// ---- Labels ----

// The text rectangle of a label of an older VI that lies outside its
// bounds is set to the bounds (adjusted for the label's insets).
void FixTextRect(const Obj &ob, TRec te) {
  if (!te) return;
  const VIVersionCode v = V(ob.h);
  const int32 owner = ob.Owner();
  if (ob.PartID() == 11 && owner && kx::ObjLive(ob.h, owner, 0) && OHeapObjClass(ob.h, owner) == kClassTable) return;
  const Rect bounds = FrameAt(ob, Obj::kBounds);
  Rect outer{}, inset = bounds;
  Rect32 doc{};
  TGetRects32(te, &outer, &doc);
  if (N().labelTextRect) N().labelTextRect(ob.h, ob.o, &inset);
  const bool inside = outer.top >= bounds.top && outer.left >= bounds.left && outer.bottom <= bounds.bottom &&
                      outer.right <= bounds.right;
  // Two cases set the rectangle again: below 0x05004017 when the text lies outside the bounds, and
  // below 0x05006038 when the text mode has a bit of 0x3000, wherever the text lies.
  if ((v < 0x05004017 && !inside) || (v < 0x05006038 && (TGetMode(te) & 0x3000))) TSetRect(te, &inset);
}

// The text of the panel label that a Front Panel Terminal's control has
// (part 16, order 0): a copy for the terminal's label, or null.
LStrHandle TerminalLabelText(OHeap heap, int32 terminal) {
  if (!kx::ObjLive(heap, terminal, 16)) return nullptr;
  OHeap panel = kx::HeapLinkedHeap(heap);
  // The terminal's dco is an id in the linked panel heap, and leads there to the control and its
  // label. The ids of the controller and the control are proved live in that heap before they are
  // followed, and a gap on the way gives null.
  const int32 dco = kx::ObjRec<TerminalRec>(heap, terminal)->dco;
  if (!panel || !dco || !kx::ObjLive(panel, dco, 24)) return nullptr;
  const int32 ctl = kx::ObjRec<FrontPanelDataControllerRec>(panel, dco)->ddo;
  if (!ctl || !kx::ObjLive(panel, ctl, 28)) return nullptr;
  const int32 label = ObjFindPart(panel, ctl, kPartLabel, 0);
  TRec te = label ? kx::TextPartRecord(panel, label) : nullptr;
  LStrHandle src = te ? TGetText(te) : nullptr;
  if (!src || !AZIsValidHandle(reinterpret_cast<UHandle>(src))) return nullptr;
  const int32 n = (*src)->cnt;
  // The copy takes 4 bytes for the count and then the text. The control's own text stays with its
  // record, and the copy belongs to the caller.
  auto copy = reinterpret_cast<LStrHandle>(AZNewHandle(4 + n));
  if (!copy) return nullptr;
  std::memcpy(*copy, *src, static_cast<size_t>(4 + n));
  return copy;
}

MgErr LabelText(const Obj &ob, LStrHandle text, int32 convert) {
  TRec te = nullptr;
  MgErr err = TLoad(RF(ob.h), text, GetRsrcCounter(), &te, convert);
  // With no record, the given text is disposed of here and an error is returned even if TLoad
  // named none. With a record, the slot is filled first and err is passed on, so Unload can free
  // it after a failure.
  if (!te) {
    if (text) AZDisposeHandle(reinterpret_cast<UHandle>(text));
    return err ? err : mFullErr;
  }
  ob.W(kLabelText) = reinterpret_cast<int32>(Keep(te));
  return err;
}

int32 LabelLoad(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  if (!ob.Has(kLabelText)) return mCorruptErr;
  const int32 text = ob.W(kLabelText);
  ob.W(kLabelText) = 0;
  if (MgErr err = CosmeticLoad(heap, obj)) return err;
  const int32 owner = ob.Owner();
  if (!owner || !kx::ObjLive(heap, owner, 8)) {
    // The owner word comes from the file: a damaged object, not a fault here.
    DBPrintf("LabelLoad: label 0x%lx has no owner", static_cast<long>(obj));
    return mCorruptErr;
  }
  const int32 part = ob.PartID();
  // The 1 stands when the part is not 10, 11 or 16, or when there is no hook. The answer becomes
  // the convert argument of LabelText and also decides about the relay flag below.
  int32 answer = 1;
  if ((part == 10 || part == 11 || part == 16) && N().ownerLaysOutLabel) answer = N().ownerLaysOutLabel(heap, owner, part);
  if (text) {
    // A label owned by a front panel terminal is given the text of its control's label; for other
    // owners, or when that text cannot be found, null is passed.
    LStrHandle given = OHeapObjClass(heap, owner) == kClassFPTerminal ? TerminalLabelText(heap, owner) : nullptr;
    if (MgErr err = LabelText(ob, given, answer ? 1 : 0)) return err;
  }
  const VIVersionCode v = V(heap);
  if (v < 0x03106008 && part == 10) ob.SetFlags(0x40000);
  // Bit 0x40 of gFontErr is looked at after the text was loaded; the flag is set on the heap as a
  // whole, not on this label.
  if (text && (gFontErr & 0x40)) {
    const int32 ownerCls = OHeapObjClass(heap, owner);
    if (answer || (part == 1 && (ownerCls == kClassListbox || ownerCls == kClassGraphChart)))
      reinterpret_cast<OHeapHdr *>(*heap)->flags |= kHeapFlagRelayText;
  }
  MarkIfBelow(heap, obj, 0x04004002);
  auto te = reinterpret_cast<TRec>(ob.W(kLabelText));
  // The low four bits of the mode are replaced by 1 and the rest is kept: 0x4404 becomes 0x4401.
  if (te && v < 0x04006017 && (ob.Flags() & 0x1000000)) TSetMode(te, (TGetMode(te) & ~0xF) | 1, 0);
  FixTextRect(ob, te);
  if (te && part == kPartPictRingText) {
    const TEColor colour = N().labelTextColor ? N().labelTextColor() : 0;
    const TEColor background = kTransparent;
    TSetColors(te, &colour, &background, 0);
  }
  return mgNoErr;
}

int32 LabelUnload(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  ReleaseImageAt(ob, kCosmImage);
  if (!ob.Has(kLabelText)) return 0;
  auto te = reinterpret_cast<TRec>(ob.W(kLabelText));
  const int32 root = OHeapRoot(heap);
  if (te && root && kx::ObjBodyFits(heap, root, 4 * (kRootFocusTextWord + 1))) {
    const int32 focus = kx::OHeapWord(heap, root + 4 * kRootFocusWord);
    const int32 focusText = kx::OHeapWord(heap, root + 4 * kRootFocusTextWord);
    // The focus can be held by the label or by its text record. It is ended before the text is
    // disposed of, or the root would go on naming a freed record.
    if (focus == obj || focusText == reinterpret_cast<int32>(te)) kx::HeapKillKbdFocus(heap);
  }
  DisposeTextAt(ob, kLabelText);
  return 0;
}

// A 'CPST' list from the file: an int32 count and that many length-byte
// strings, all inside the resource. The count is converted.
bool CheckCPStr(UHandle h) {
  const int32 size = AZGetHandleSize(h);
  if (size < 4) return false;
  const int32 n = kx::LoadBE<int32>(*h);
  if (n < 0) return false;
  int64 at = 4;
  // Each step first checks that the length byte lies inside and then that its characters do. Two
  // strings of 2 and 1 characters move at from 4 to 7 to 9, so 9 bytes are enough.
  for (int32 i = 0; i < n; ++i) {
    if (at >= size) return false;
    at += 1 + (*h)[at];
    if (at > size) return false;
  }
  kx::OHeapWord(h, 0) = n;
  return true;
}

void ShowListString(const Obj &ob, TRec te) {
  if (N().showMultiLabelString) {
    N().showMultiLabelString(ob.h, ob.o, ob.W(kMLabelIndex));
    return;
  }
  auto list = reinterpret_cast<CPStrHandle>(ob.W(kMLabelBuf));
  const int32 n = ob.W(kMLabelIndex);
  if (!te || !list || n < 0 || n >= (*list)->cnt) return;
  const uInt8 *s = (*list)->str;
  // The strings have no index, so the walk steps over n of them, each a length byte and its
  // characters.
  for (int32 i = 0; i < n; ++i) s += 1 + s[0];
  TSetTextBytes(te, s + 1, s[0]);
}

int32 MultiLabelLoad(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  if (!ob.Has(kMLabelBuf)) return mCorruptErr;
  // Both words are taken before anything can fail; then the image, the list and the text are
  // loaded in that order.
  const int32 text = ob.W(kLabelText), list = ob.W(kMLabelBuf);
  ob.W(kLabelText) = 0;
  ob.W(kMLabelBuf) = 0;
  if (MgErr err = CosmeticLoad(heap, obj)) return err;
  const VIVersionCode v = V(heap);
  if (list) {
    UHandle h = nullptr;
    MgErr err = ReadCounted(heap, v <= 0x03102003 ? kSTRG : kCPST, &h);
    if (err) return err;
    if (!CheckCPStr(h)) {
      AZDisposeHandle(h);
      return mCorruptErr;
    }
    ob.W(kMLabelBuf) = reinterpret_cast<int32>(Keep(h));
  }
  if (text) {
    if (MgErr err = LabelText(ob, nullptr, 1)) return err;
  }
  auto te = reinterpret_cast<TRec>(ob.W(kLabelText));
  FixTextRect(ob, te);
  if (te && (gFontErr & 0x40) && v > 0x04002013) reinterpret_cast<OHeapHdr *>(*heap)->flags |= kHeapFlagRelayText;
  ShowListString(ob, te);
  return mgNoErr;
}

int32 MultiLabelUnload(OHeap heap, int32 obj) {
  LabelUnload(heap, obj);
  FreeHandleAt(Obj(heap, obj), kMLabelBuf);
  return 0;
}

// ---- Pixmaps and the Front Panel ----

int32 PixmapLoad(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  if (!ob.Has(offsetof(PixmapRec, text))) return mCorruptErr;
  const int32 depth = ob.S(offsetof(PixmapRec, depth));
  // The stored depth is remembered and then cleared along with the pixmap and text words. It
  // reaches the makePixmap hook after the description is loaded; without that hook all three words
  // stay 0.
  ob.S(offsetof(PixmapRec, depth)) = 0;
  ob.W(offsetof(PixmapRec, pixmap)) = 0;
  ob.W(offsetof(PixmapRec, text)) = 0;
  if (MgErr err = DDOLoad(heap, obj)) return err;
  if (N().makePixmap) N().makePixmap(heap, obj, depth);
  return mgNoErr;
}

int32 DDOUnload(OHeap heap, int32 obj) {
  FreeHandleAt(Obj(heap, obj), kDDODescription);
  return 0;
}

int32 TableUnload(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  FreeHandleAt(ob, kDDODescription);
  FreeFontListAt(ob, offsetof(TableRec, fontList));
  return 0;
}

int32 SlideUnload(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  FreeHandleAt(ob, kDDODescription);
  ReleaseImageAt(ob, offsetof(SlideRec, pMap));
  return 0;
}

int32 GraphUnload(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  FreeHandleAt(ob, kDDODescription);
  ReleaseImageAt(ob, offsetof(GraphRec, pMap));
  return 0;
}

int32 PictureUnload(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  FreeHandleAt(ob, kDDODescription);
  ReleaseImageAt(ob, offsetof(PictureRec, pixmap));
  return 0;
}

int32 PixmapUnload(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  FreeHandleAt(ob, kDDODescription);
  if (N().releasePixmap) N().releasePixmap(heap, obj);
  DisposeTextAt(ob, offsetof(PixmapRec, text));
  return 0;
}

// Objects of files before 3.1.2d3 kept a Front Panel of another size: it is
// made again at 76 bytes, and its companion record is made.
MgErr RebuildOldFrontPanel(OHeap heap, int32 *obj) {
  constexpr int32 kSize = sizeof(FrontPanelRec);
  const int32 old = *obj;
  const int32 size = GetOHeapObjSize(heap, old);
  const int32 made = NewOHeapObj(heap, kSize, kClassFrontPanel);
  if (!made) return mFullErr;
  // The smaller of the two sizes is copied: a longer old object loses its tail, and a shorter one
  // is filled up with zeros by the next step.
  std::memcpy(*heap + made, *heap + old, static_cast<size_t>(std::min(size, kSize)));
  if (size < kSize) std::memset(*heap + made + size, 0, static_cast<size_t>(kSize - size));
  // Loaded here: the broadcast must not send it Load again.
  kx::ObjScratch(heap, made) = 0;
  // Its children and the root name it.
  struct Repoint {
    static void In(OHeap h, int32 list, int32 from, int32 to) {
      if (!list || !kx::ObjLive(h, list, 4)) return;
      const int32 n = kx::OHeapWord(h, list);
      if (n < 0 || n > (GetOHeapObjSize(h, list) - 4) / 4) return;
      for (int32 i = 0; i < n; ++i) {
        const int32 child = kx::OHeapWord(h, list + 4 + 4 * i);
        if (!child || !kx::ObjLive(h, child, 8)) continue;
        int32 &owner = kx::OHeapWord(h, child + Obj::kOwner);
        // Just the children that name the old panel are changed; an object in the list with
        // another owner keeps it. One that stands in two lists is changed once.
        if (owner == from) owner = to;
      }
    }
  };
  for (std::size_t at : {offsetof(FrontPanelRec, ddo.grouper.partsList), offsetof(FrontPanelRec, ddoList),
                         offsetof(FrontPanelRec, zPlaneList)})
    Repoint::In(heap, kx::OHeapWord(heap, made + static_cast<int32>(at)), old, made);
  const int32 root = OHeapRoot(heap);
  if (root && kx::OHeapWord(heap, root + 4 * kRootTopWord) == old) kx::OHeapWord(heap, root + 4 * kRootTopWord) = made;
  const int32 extra = NewOHeapObj(heap, 224, kClassGenericObject);
  if (!extra) {
    DisposeOHeapObj(heap, made);
    return mFullErr;
  }
  std::memset(*heap + extra, 0, 224);
  kx::OHeapWord(heap, extra) = 55;
  // Objects are named by id and their words are looked up anew after each allocation, so it does
  // not matter if NewOHeapObj moves the heap.
  kx::OHeapWord(heap, made + offsetof(FrontPanelRec, companion)) = extra;
  // The old panel goes last, and the caller's id is changed to the new one, which FrontPanelLoad
  // then uses for everything that follows.
  DisposeOHeapObj(heap, old);
  *obj = made;
  return mgNoErr;
}

// The Front Panels that got their Load: only their region and data-space
// words are theirs (region ids are small numbers a file could name).
std::set<std::pair<OHeap, int32>> &LoadedPanels() {
  static std::set<std::pair<OHeap, int32>> panels;
  return panels;
}

int32 FrontPanelLoad(OHeap heap, int32 obj) {
  // Needed when an old file's panel differs in size from FrontPanelRec. obj may name another
  // object after this block, so the Obj is made below it.
  if (V(heap) <= 0x03102003 && GetOHeapObjSize(heap, obj) != static_cast<int32>(sizeof(FrontPanelRec))) {
    if (!kx::ObjBodyFits(heap, obj, 48)) return mCorruptErr;
    if (MgErr err = RebuildOldFrontPanel(heap, &obj)) return err;
  }
  Obj ob(heap, obj);
  const int32 description = Take(ob, kDDODescription);
  if (!ob.Has(offsetof(FrontPanelRec, companion))) return mCorruptErr;
  ob.W(offsetof(FrontPanelRec, dataSpace)) = 0;
  ob.W(offsetof(FrontPanelRec, region)) = 0;
  // Noted once both words are 0, so an Unload after a failed description load finds nothing to
  // detach or destroy.
  LoadedPanels().insert({heap, obj});
  if (MgErr err = DDOLoadWith(heap, obj, description)) return err;
  MarkIfBelow(heap, obj, 0x04502001);
  InstrRec *r = VIRec(heap);
  UHandle ds = r ? r->ds : nullptr;
  // The panel and the data space name each other: the panel's word is set here, and the other side
  // by the hook, or through fpHeap without one.
  ob.W(offsetof(FrontPanelRec, dataSpace)) = reinterpret_cast<int32>(ds);
  if (ds) {
    if (N().attachPanel) N().attachPanel(heap, ds);
    else if (DataSpace *d = DSOf(ds)) d->fpHeap = heap;
  }
  return mgNoErr;
}

int32 FrontPanelUnload(OHeap heap, int32 obj) {
  Obj ob(heap, obj);
  FreeHandleAt(ob, kDDODescription);
  // A panel that is not on record still has the file's words in these fields, and they are left
  // untouched. Erasing the record also makes a second Unload stop here.
  if (!ob.Has(offsetof(FrontPanelRec, companion)) || !LoadedPanels().erase({heap, obj})) return 0;
  auto ds = reinterpret_cast<UHandle>(ob.W(offsetof(FrontPanelRec, dataSpace)));
  if (ds && DSIsValidHandle(ds)) {
    if (N().detachPanel) {
      N().detachPanel(heap, ds);
    } else if (DataSpace *d = DSOf(ds); d && d->fpHeap == heap) {
      // Without the hook the link is undone only if the data space still names this heap, so a
      // panel attached since then stays.
      d->fpHeap = nullptr;
      d->recordingDSFlag = d->viRecordingDSFlag;
    }
  }
  ob.W(offsetof(FrontPanelRec, dataSpace)) = 0;
  if (const auto rgn = static_cast<DRgnHandle>(ob.W(offsetof(FrontPanelRec, region)))) DDestroyRgn(rgn);
  ob.W(offsetof(FrontPanelRec, region)) = 0;
  return 0;
}

// ---- The table ----

using LoadFn = int32 (*)(OHeap, int32);

struct Row {
  int32 cls;
  LoadFn load;    // null: the base method (answers 0)
  LoadFn unload;  // null: the base method (answers 0)
  // The default lets a row name just a load and an unload; its save is then the null method.
  LoadFn save = nullptr;  // null: the base method (answers 0)
};

// The methods of a row must match: Unload frees the slots that Load fills, and Load reads the
// resources that Save wrote. Classes can share methods, as the slide and the knob share
// SlideUnload and SlideSave.
const Row kRows[] = {
    // Data controllers.
    {kClassBlockDiagDataController, BDDataControllerLoad, nullptr},
    {kClassLoopTunnel, BDDataControllerLoad, nullptr},
    {kClassLoopCount, BDDataControllerLoad, nullptr},
    {kClassLoopTest, BDDataControllerLoad, nullptr},
    {kClassLoopMax, BDDataControllerLoad, nullptr},
    {kClassShiftRegister, BDDataControllerLoad, nullptr},
    {kClassShiftRegister44, BDDataControllerLoad, nullptr},
    {kClassSequenceTunnel, BDDataControllerLoad, nullptr},
    {kClassSequenceLocal, BDDataControllerLoad, nullptr},
    {kClassSelectTunnel, BDDataControllerLoad, nullptr},
    {kClassCaseSelector, BDDataControllerLoad, nullptr},
    {kClassParameter, BDDataControllerLoad, nullptr},
    {kClassIUseDCO, BDDataControllerLoad, nullptr},
    {kClassMuxDCO, BDDataControllerLoad, nullptr},
    {kClassDemuxDCO, BDDataControllerLoad, nullptr},
    {kClassCINParameter, BDDataControllerLoad, nullptr},
    {kClassABuildDCO, BDDataControllerLoad, nullptr},
    {kClassCABuildDCO, BDDataControllerLoad, nullptr},
    {kClassConcatDCO, BDDataControllerLoad, nullptr},
    {kClassDecimateDCO, BDDataControllerLoad, nullptr},
    {kClassInterLeaveDCO, BDDataControllerLoad, nullptr},
    {kClassArrayIndexerDCO, BDDataControllerLoad, nullptr},
    {kClassArrayEltReplacerDCO, BDDataControllerLoad, nullptr},
    {kClassSubsetDCO, BDDataControllerLoad, nullptr},
    {kClassNamedMuxDCO, BDDataControllerLoad, nullptr},
    {kClassGRefDCO, BDDataControllerLoad, nullptr},
    {kClassEFNParameter, BDDataControllerLoad, nullptr},
    {kClassCpdArithDCO, BDDataControllerLoad, nullptr},
    {kClassHGrowCItem, BDDataControllerLoad, nullptr},
    {kClassScanfArg, BDDataControllerLoad, nullptr},
    {kClassPrintfArg, BDDataControllerLoad, nullptr},
    {kClassFPDataController, FPDataControllerLoad, nullptr},
    {kClassBDConstant, BDConstantLoad, nullptr},
    {kClassSelect, SelectLoad, NodeUnload, kxsave::NodeSave},
    // Data display objects.
    {kClassDataDisplayObject, DDOLoadMethod, DDOUnload, kxsave::DDOSave},
    {kClassBoolean, DDOLoadMethod, DDOUnload, kxsave::DDOSave},
    {kClassString, DDOLoadMethod, DDOUnload, kxsave::DDOSave},
    {kClassCluster, DDOLoadMethod, DDOUnload, kxsave::DDOSave},
    {kClassVariant, DDOLoadMethod, DDOUnload, kxsave::DDOSave},
    {kClassHandle, DDOLoadMethod, DDOUnload, kxsave::DDOSave},
    {kClassUserItem, DDOLoadMethod, DDOUnload, kxsave::DDOSave},
    {kClassTypeDefinition, DDOLoadMethod, DDOUnload, kxsave::DDOSave},
    {kClassNumeric, NumericLoad, DDOUnload, kxsave::DDOSave},
    {kClassColorBox, NumericLoad, DDOUnload, kxsave::DDOSave},
    {kClassColorRamp, ColorRampLoad, DDOUnload, kxsave::DDOSave},
    {kClassRing, RingLoad, DDOUnload, kxsave::DDOSave},
    {kClassSlide, SlideLoad, SlideUnload, kxsave::SlideSave},
    {kClassKnob, KnobLoad, SlideUnload, kxsave::SlideSave},
    {kClassFixedConstant, FixedConstantLoad, DDOUnload, kxsave::DDOSave},
    {kClassOleVariant, FixedConstantLoad, DDOUnload, kxsave::DDOSave},
    {kClassTag, TagLoad, DDOUnload, kxsave::TagSave},
    {kClassPath, PathLoad, DDOUnload, kxsave::DDOSave},
    {kClassPicture, PictureLoad, PictureUnload, kxsave::PictureSave},
    {kClassRefNum, DDOLoadMethod, DDOUnload, kxsave::DDOSave},
    {kClassArray, ArrayLoad, DDOUnload, kxsave::DDOSave},
    {kClassTable, TableLoad, TableUnload, kxsave::TableSave},
    {kClassListbox, ListboxLoad, DDOUnload, kxsave::DDOSave},
    {kClassGraphChart, GraphLoad, GraphUnload, kxsave::GraphSave},
    {kClassPixmap, PixmapLoad, PixmapUnload, kxsave::PixmapSave},
    {kClassFrontPanel, FrontPanelLoad, FrontPanelUnload, kxsave::FrontPanelSave},
    // Scales.
    {kClassScale, ScaleLoad, nullptr},
    {kClassLinearScale, LinearScaleLoad, LinearScaleUnload, kxsave::ScaleSave},
    {kClassRotationalScale, LinearScaleLoad, LinearScaleUnload, kxsave::ScaleSave},
    // Diagrams and nodes.
    {kClassDiagram, DiagramLoad, nullptr},
    {kClassStandardNode, NodeLoadMethod, NodeUnload, kxsave::NodeSave},
    {kClassSelfRefNode, NodeLoadMethod, NodeUnload, kxsave::NodeSave},
    {kClassStructureNode, NodeLoadMethod, NodeUnload, kxsave::NodeSave},
    {kClassForLoop, NodeLoadMethod, NodeUnload, kxsave::NodeSave},
    {kClassWhileLoop, NodeLoadMethod, NodeUnload, kxsave::NodeSave},
    {kClassSequence, NodeLoadMethod, NodeUnload, kxsave::NodeSave},
    {kClassSubVI, NodeLoadMethod, NodeUnload, kxsave::SubVINodeSave},
    {kClassCastUnit, NodeLoadMethod, NodeUnload, kxsave::NodeSave},
    {kClassSubVICore, NodeLoadMethod, NodeUnload, kxsave::NodeSave},
    {kClassGrowableNode, GrowableLoadMethod, NodeUnload, kxsave::NodeSave},
    {kClassBundle, GrowableLoadMethod, NodeUnload, kxsave::NodeSave},
    {kClassUnbundle, GrowableLoadMethod, NodeUnload, kxsave::NodeSave},
    {kClassBuildArray, GrowableLoadMethod, NodeUnload, kxsave::NodeSave},
    {kClassBuildClusterArray, GrowableLoadMethod, NodeUnload, kxsave::NodeSave},
    {kClassConcatenateStrings, GrowableLoadMethod, NodeUnload, kxsave::NodeSave},
    {kClassDecimate1DArray, GrowableLoadMethod, NodeUnload, kxsave::NodeSave},
    {kClassInterleave1DArrays, GrowableLoadMethod, NodeUnload, kxsave::NodeSave},
    {kClassIndexArray, GrowableLoadMethod, NodeUnload, kxsave::NodeSave},
    {kClassReplaceArrayElement, GrowableLoadMethod, NodeUnload, kxsave::NodeSave},
    {kClassArraySubset, GrowableLoadMethod, NodeUnload, kxsave::NodeSave},
    {kClassCompoundArithmeticNode, GrowableLoadMethod, NodeUnload, kxsave::NodeSave},
    {kClassUnbundleByName, BundleByNameLoad, NodeUnload, kxsave::NodeSave},
    {kClassGlobalVariable, GlobalVariableLoad, NodeUnload, kxsave::NodeSave},
    {kClassCodeInterfaceNode, CINLoad, CINUnload, kxsave::CINSave},
    {kClassExternalFunctionNode, EFNLoad, EFNUnload, kxsave::EFNSave},
    {kClassCallByReferenceNode, CallByRefLoad, CallByRefUnload, kxsave::CallByRefSave},
    {kClassHGrowNode, HGrowLoad, HGrowUnload, kxsave::HGrowSave},
    {kClassFormulaBox, FormulaBoxLoad, FormulaBoxUnload, kxsave::FormulaBoxSave},
    {kClassFormulaBoxDCO, FormulaBoxDCOLoad, FormulaBoxDCOUnload, kxsave::FormulaBoxDCOSave},
    // Wires and decorations.
    {kClassSignal, SignalLoad, SignalUnload, kxsave::Strg36Save},
    {kClassAnnex, AnnexLoad, nullptr},
    {kClassWizardData, WizardDataLoad, WizardDataUnload, kxsave::Strg36Save},
    {kClassCosmetic, CosmeticLoadMethod, CosmeticUnload, kxsave::CosmeticSave},
    {kClassMultiCosmetic, MultiCosmeticLoad, MultiCosmeticUnload, kxsave::MultiCosmeticSave},
    {kClassBigMultiCosmetic, BigMultiCosmeticLoad, BigMultiCosmeticUnload, kxsave::BigMultiCosmeticSave},
    {kClassLabel, LabelLoad, LabelUnload, kxsave::LabelSave},
    {kClassSelLabel, LabelLoad, LabelUnload, kxsave::LabelSave},
    {kClassMultiLabel, MultiLabelLoad, MultiLabelUnload, kxsave::MultiLabelSave},
    {kClassBigMultiLabel, MultiLabelLoad, MultiLabelUnload, kxsave::MultiLabelSave},
    // The base method: objects kept in heaps that hold nothing outside.
    {kClassGenericObject, nullptr, nullptr},
    {kClassList, nullptr, nullptr},
    {kClassDataObject, nullptr, nullptr},
    {kClassDataController, nullptr, nullptr},
    {kClassTerminal, nullptr, nullptr},
    {kClassFPTerminal, nullptr, nullptr},
    {kClassWireTable, nullptr, nullptr},
    {kClassInnerLoopTunnel, nullptr, nullptr},
    {kClassCrossList, nullptr, nullptr},
    {kClassHdrExtension, nullptr, nullptr},
    {kClassConnectorPane, nullptr, nullptr},
    {kClassTypeDescriptor, nullptr, nullptr},
    {kClassConfigurationNode, nullptr, nullptr},
    {kClassGrouperObject, nullptr, nullptr},
};

}  // namespace

// Lets other code put something it made into an object's slot and have Unload free it; without
// this the freeing procedures above would clear the slot and leave the memory alone.
void kx::LoadNoteMade(const void *p) { Keep(p); }

int32 kx::LoadedOMIdSize(const void *id) {
  auto it = OMIdSizes().find(reinterpret_cast<uintptr_t>(id));
  // 0 stands for a pointer that OMIdInto did not make, or that FreePtrAt has freed; it is also the
  // size of an empty resource.
  return it == OMIdSizes().end() ? 0 : it->second;
}

void RegisterLoadMethods() {
  // A null entry is registered explicitly with ObjSetNullMethod, so each class in the table ends
  // with an answer for all three messages.
  for (const Row &r : kRows) {
    if (r.load) ObjSetMethod<kMsgLoad>(r.cls, r.load);
    else ObjSetNullMethod(r.cls, kMsgLoad);
    if (r.unload) ObjSetMethod<kMsgUnload>(r.cls, r.unload);
    else ObjSetNullMethod(r.cls, kMsgUnload);
    if (r.save) ObjSetMethod<kMsgSave>(r.cls, r.save);
    else ObjSetNullMethod(r.cls, kMsgSave);
  }
}

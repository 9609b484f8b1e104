// Drag data, drop filters and DoDrop (kxdragdata.h).
#include "kxdragdata.h"

#include <cstring>

#include "kxadopt.h"
#include "kxclasses.h"
#include "kxdatalog.h"
#include "kxdatatype.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxvirecord.h"
#include "mgdebug.h"
#include "mgfile.h"
#include "mgmemory.h"

namespace {

// Counts the platform items that matched none of DropOne's filters. Nothing resets it, so a caller
// has to compare two readings of DropBogusCount.
int32 gBogus = 0;

// The low byte of kind tells the two sorts of drag apart: any bit in its high nibble means heap
// objects, otherwise the low nibble is the platform kind. So 0x03 is platform kind 3 and 0x10 is
// an object drag. DragDataHasObjs is the exact opposite of this test.
bool Platform(const DragData &d) { return !(d.kind & 0xF0); }
int32 PlatformKind(const DragData &d) { return d.kind & 0x0F; }
bool ValidItem(const DragData &d, int32 index) { return index >= 0 && index < d.count; }

// Item `index` of the dragged objects, 0 when there is none.
int32 HeapItem(const DragData &d, int32 index) {
  if (Platform(d) || !d.sourceHeap || !ValidItem(d, index)) return 0;
  const int32 obj = ObjListEntry(d.sourceHeap, d.objList, index);
  // Liveness is asked on every call, so a list entry whose object is dead reads as no item.
  return obj && kx::ObjLive(d.sourceHeap, obj, 4) ? obj : 0;
}
int32 ItemClass(const DragData &d, int32 index) {
  const int32 obj = HeapItem(d, index);
  return obj ? OHeapObjClass(d.sourceHeap, obj) : -1;
}

// The VI an object stands for: hierarchy nodes, subVI nodes, globals and
// type definitions give theirs, the connector pane the heap's own.
UHandle LinkedVI(OHeap heap, int32 obj) {
  switch (OHeapObjClass(heap, obj)) {
    case kClassHierarchyNode: case kClassSubVI: case kClassGlobalVariable: case kClassTypeDefinition:
      return ObjGetLinkedVI(heap, obj);
    case kClassConnectorPane:
      return kx::HeapVI(heap);
    default:
      return nullptr;
  }
}
UHandle ItemVI(const DragData &d, int32 index) {
  const int32 obj = HeapItem(d, index);
  return obj ? LinkedVI(d.sourceHeap, obj) : nullptr;
}
// Every use of VIRec must come after this test: it checks the handle, its master pointer and that
// the block is large enough for the record VIRec casts it to.
bool ViOK(UHandle vi) { return vi && *vi && AZGetHandleSize(vi) >= kInstrRecSizeBytes; }
InstrRec *VIRec(UHandle vi) { return reinterpret_cast<InstrRec *>(*vi); }

// Guards the index and the drop record before the platform is asked, so an object drag or a bad
// index simply answers false.
bool PlatformAttr(const DragData &d, int32 index, int32 (*attr)(DropInfo, int32)) {
  return Platform(d) && d.dropInfo && ValidItem(d, index) && attr(d.dropInfo, index);
}

// The platform item's file path (owned by the caller), or null.
Path ItemFile(const DragData &d, int32 index) {
  if (!PlatformAttr(d, index, WDropItemIsFile)) return nullptr;
  Path p = nullptr;
  if (WGetDropFile(d.dropInfo, index, &p, PlatformKind(d)) || !p) return nullptr;
  return p;
}
// Disposes a path from ItemFile on whichever return is taken. It must not be copied, since both
// copies would dispose the same path.
struct PathOwner {
  Path p;
  ~PathOwner() {
    if (p) FDisposePath(p);
  }
};

bool FileIs(const DragData &d, int32 index, int32 type) {
  PathOwner f{ItemFile(d, index)};
  // Only a result of exactly 1 counts as a match; any other value means no.
  return f.p && FileHasVIType(f.p, type) == 1;
}

// Text files by their name: the extension table of the engine's documents
// gives no type to plain text.
bool IsTextFile(Path p) {
  uInt8 name[256] = {};
  // The name is a Pascal string with its length in name[0]. Requiring five characters leaves at
  // least one before the extension.
  if (FNamePtr(p, name) || name[0] < 5) return false;
  // Points at the last four characters: for "a.txt" the length is 5, so e is name + 2, the dot.
  // Setting bit 0x20 below folds upper case to lower.
  const uInt8 *e = name + 1 + name[0] - 4;
  return e[0] == '.' && (e[1] | 0x20) == 't' && (e[2] | 0x20) == 'x' && (e[3] | 0x20) == 't';
}

// The contents of a text file, at most kMaxDropText bytes.
constexpr int32 kMaxDropText = 1 << 20;
MgErr ReadTextFile(Path p, LStrHandle text) {
  FileDesc fd = nullptr;
  // Past this return the file is open, and all later steps run through err so that the single
  // FMClose is always reached.
  if (MgErr err = FMOpen(&fd, p, openReadOnly, denyWriteOnly)) return err;
  int32 size = 0;
  MgErr err = FGetEOF(fd, &size);
  // A file of exactly 1048576 bytes is accepted; one byte more is refused before any memory is
  // asked for.
  if (!err && (size < 0 || size > kMaxDropText)) err = mFullErr;
  // The extra four bytes hold the count that precedes the characters.
  if (!err) err = DSSetHandleSize(reinterpret_cast<UHandle>(text), 4 + size);
  int32 got = 0;
  if (!err && size) err = FMRead(fd, size, &got, (*text)->str);
  // The count is what was actually read, not the size asked for. An empty file skips the read and
  // gets 0.
  if (!err) (*text)->cnt = got;
  FMClose(fd);
  return err;
}

bool IsCosmetic(OHeap heap, int32 obj) { return ObjIsA(heap, obj, kClassCosmetic); }

}  // namespace

// ---- The record ----

void InitObjDragData(OHeap heap, int32 objList, int32 callerValue, DragData *d) {
  *d = DragData{heap, nullptr, objList, heap && objList ? ObjListCount(heap, objList) : 0, kDragKindObjs, nullptr,
                callerValue};
}

MgErr InitDropDragData(DropInfo info, int32 kind, DragData *d) {
  *d = DragData{nullptr, nullptr, 0, info ? WCountDropItems(info, kind) : 0, kind, info, 0};
  // The record is already filled in by now, so even on this error the caller holds a drag with no
  // items.
  if (!info) return mgArgErr;
  if (MgErr err = WFillDropInfo(info, kind)) return err;
  // A dropped text file is text as well as a file: its contents are pasted.
  for (int32 i = 0; i < d->count; ++i) {
    PathOwner f{ItemFile(*d, i)};
    // The item's flag word lies one word past the start of the array for item 0. The bit is ORed
    // in so that the flags already set, among them the file flag, stay.
    if (f.p && IsTextFile(f.p)) reinterpret_cast<int32 *>(*(**info).items)[1 + i] |= kDropItemText;
  }
  return mgNoErr;
}

// The count must change along with the list because ValidItem bounds every index by it. A platform
// drag ignores the list for this and counts its items again.
int32 SetDragDataObjList(DragData *d, int32 list) {
  d->objList = list;
  if (DragDataHasObjs(*d))
    d->count = d->sourceHeap && list ? ObjListCount(d->sourceHeap, list) : 0;
  else if (d->dropInfo)
    d->count = WCountDropItems(d->dropInfo, PlatformKind(*d));
  else
    d->count = 0;
  return 1;
}

Bool32 DragDataHasObjs(const DragData &d) { return (d.kind & 0xFF) > 15; }
int32 GetDragDataCallerValue(const DragData &d) { return d.callerValue; }
int32 GetDragDataObjList(const DragData &d) { return d.objList; }
int32 SetDragDataTarget(DragData *d, OHeap target) {
  d->targetHeap = target;
  return 1;
}
OHeap GetDragDataTarget(const DragData &d) { return d.targetHeap; }
int32 GetDragDataCount(const DragData &d) { return d.count; }

// ---- Filters ----

Bool32 DropItemIsVI(const DragData &d, int32 index) {
  // For heap objects only a subVI node counts; hierarchy nodes and globals do not, even though
  // LinkedVI can resolve them.
  if (Platform(d)) return FileIs(d, index, kx::FourCC("KXIN"));
  return ItemClass(d, index) == kClassSubVI;
}

Bool32 DropItemIsCustomControl(const DragData &d, int32 index) {
  return Platform(d) && FileIs(d, index, kx::FourCC("KXCC"));
}

Bool32 DropItemIsDataFile(const DragData &d, int32 index) {
  PathOwner f{Platform(d) ? ItemFile(d, index) : nullptr};
  // The null arguments ask only whether the type can be read; DropOne repeats the call with the VI
  // and takes the type.
  return f.p && DatalogGetTypeID(nullptr, f.p, nullptr);
}

Bool32 DropItemIsText(const DragData &d, int32 index) {
  if (Platform(d)) return PlatformAttr(d, index, WDropItemIsText);
  // An object counts as text when it stands for a VI, and DropItemText then supplies that VI's
  // name.
  return ItemVI(d, index) != nullptr;
}

Bool32 DropItemIsPicture(const DragData &d, int32 index) {
  if (Platform(d)) return PlatformAttr(d, index, WDropItemIsPicture);
  const int32 obj = HeapItem(d, index);
  // A cosmetic without an image is no picture. The object must reach past the image word before
  // that word is read.
  return obj && IsCosmetic(d.sourceHeap, obj) && kx::ObjLive(d.sourceHeap, obj, kCosmImage + 4) &&
         kx::OHeapWord(d.sourceHeap, obj + kCosmImage) != 0;
}

Bool32 DropItemHasPath(const DragData &d, int32 index) {
  if (Platform(d)) return PlatformAttr(d, index, WDropItemIsFile);
  UHandle vi = ItemVI(d, index);
  return ViOK(vi) && VIRec(vi)->viPath && FIsAPath(VIRec(vi)->viPath);
}

Bool32 DropFilterForTarget(const DragData &d, int32 index, OHeap destHeap, int32 destObj) {
  if (!destHeap || !destObj || !kx::ObjLive(destHeap, destObj, 4)) return false;
  const int32 cls = OHeapObjClass(destHeap, destObj);
  // Wraps the file test with a condition on the destination, which must not lie in a non-strict
  // type definition. The datalog refnum case below calls the plain file test and so does not apply
  // it.
  auto customControl = [&] { return DropItemIsCustomControl(d, index) && !IsInNonStrictTypeDef(destHeap, destObj); };
  switch (cls) {
    case kClassDiagram: case kClassSequence:
      return DropItemIsVI(d, index) || DropItemIsText(d, index) || DropItemIsPicture(d, index);
    case kClassFrontPanel: case kClassCluster:
      return customControl() || DropItemIsText(d, index) || DropItemIsPicture(d, index);
    case kClassConnectorPane:
      return DropItemIsPicture(d, index);
    case kClassRefNum: {
      const int32 refKind = DropHooks().refnumKind ? DropHooks().refnumKind(destHeap, destObj) : -1;
      if (refKind == kRefDatalog) return DropItemIsDataFile(d, index) || DropItemIsCustomControl(d, index);
      // The platform test is needed because DropItemIsVI also accepts a dragged subVI node, and
      // this target takes files only.
      if (refKind == kRefVIServer) return Platform(d) && DropItemIsVI(d, index);
      return false;
    }
    case kClassArray:
      return customControl();
    case kClassPath:
      return DropItemHasPath(d, index);
    default:
      return false;
  }
}

// Decides in three stages: within one heap, between heaps of the same kind, then from one kind to
// another by destination. Platform items have no heap object and are refused at once.
Bool32 DropFilterCanMove(const DragData &d, int32 index, OHeap destHeap) {
  const int32 obj = HeapItem(d, index);
  if (!obj || !destHeap) return false;
  OHeap src = d.sourceHeap;
  const int32 cls = OHeapObjClass(src, obj);
  const ObjClassRec *rec = ObjClassRecByIndex(cls);
  const bool ddo = rec && rec->kindCode == kx::FourCC("DDO ");
  if (destHeap == src) {
    // Within its own heap, an object of this kind in a non-strict type definition stays put unless
    // the caller set the flag for that.
    if (ddo && IsInNonStrictTypeDef(src, obj) && !(d.callerValue & kDragCallerInTypeDef)) return false;
    return cls != kClassConnectorPane;
  }
  const int32 srcKind = OHeapKind(src), destKind = OHeapKind(destHeap);
  UHandle srcVI = kx::HeapVI(src);
  // Refused only when the source VI can be read and has type 5; a source without a readable VI may
  // move.
  if (srcKind == destKind) return !(ViOK(srcVI) && VIRec(srcVI)->viType == 5);
  if (destKind == kOHeapKindFPHP) {
    if (IsCosmetic(src, obj)) return !(d.callerValue & kDragCallerNoCosmToPanel);
    if (cls == kClassLabel) return true;
    if (cls == kClassHierarchyNode || cls == kClassConnectorPane) {
      UHandle vi = cls == kClassConnectorPane ? srcVI : LinkedVI(src, obj);
      // The linked VI must also differ from the destination's own, so a VI is not dropped into its
      // own panel.
      return ViOK(vi) && VIRec(vi)->viType == 6 && (reinterpret_cast<const uInt8 *>(*vi)[412] & 0x0F) != 0 &&
             vi != kx::HeapVI(destHeap);
    }
    if (ddo && srcKind == kOHeapKindBDHP)
      if (auto *ok = DropHooks().canMakePanelObj) return ok(src, obj);
    // Without the hook to ask, the move is refused.
    return false;
  }
  if (destKind == kOHeapKindBDHP) {
    if (IsCosmetic(src, obj) || cls == kClassLabel) return true;
    if (cls == kClassHierarchyNode || cls == kClassConnectorPane) {
      UHandle vi = cls == kClassConnectorPane ? srcVI : LinkedVI(src, obj);
      // An unreadable VI becomes -1, which none of the accepted types equals.
      const int32 t = ViOK(vi) ? VIRec(vi)->viType : -1;
      return t == 2 || t == 4 || t == 6;
    }
    if (ddo && srcKind == kOHeapKindFPHP)
      if (auto *ok = DropHooks().canMakeConstant) return ok(src, obj);
    return false;
  }
  return false;
}

// Returns 1 when the item has no picture to give, with the image already set to 0 and the colours
// untouched. For a dragged cosmetic only the first two colours are written.
MgErr DropItemImage(const DragData &d, int32 index, ImageID *image, uInt32 colours[4]) {
  if (!image || !colours) return mgArgErr;
  *image = 0;
  if (Platform(d)) {
    PathOwner f{ItemFile(d, index)};
    if (!f.p) return 1;
    // Transparent, white, then the standard black and white.
    colours[0] = 0x01000000;
    colours[1] = 0xFFFFFF;
    colours[2] = 0x000000;
    colours[3] = 0xFFFFFF;
    return IGetFile(f.p, image, false);
  }
  const int32 obj = HeapItem(d, index);
  if (!obj) return 1;
  if (!kx::ObjLive(d.sourceHeap, obj, kCosmBgColor + 4) || !IsCosmetic(d.sourceHeap, obj)) return 1;
  *image = ImageID(kx::OHeapWord(d.sourceHeap, obj + kCosmImage));
  colours[0] = uInt32(kx::OHeapWord(d.sourceHeap, obj + kCosmFgColor));
  colours[1] = uInt32(kx::OHeapWord(d.sourceHeap, obj + kCosmBgColor));
  return mgNoErr;
}

MgErr DropItemText(const DragData &d, int32 index, LStrHandle text) {
  if (!text) {
    DBAssert(__FILE__, __LINE__, "DropItemText: no handle for the text");
    return mgArgErr;
  }
  if (Platform(d)) {
    if (!PlatformAttr(d, index, WDropItemIsText)) return 1;
    // For OLE data the text comes from the drop itself; other platform kinds have it read from the
    // dropped file.
    if (PlatformKind(d) == kDropOle) return WGetDropText(d.dropInfo, index, text, PlatformKind(d));
    PathOwner f{ItemFile(d, index)};
    return f.p ? ReadTextFile(f.p, text) : MgErr(1);
  }
  UHandle vi = ItemVI(d, index);
  if (!ViOK(vi)) return 1;
  uInt8 name[256];
  // The name is copied out whole, length byte and up to 255 characters, so resizing the output
  // handle does not depend on a pointer into the VI's record.
  std::memcpy(name, VIRec(vi)->name, sizeof name);
  // A four-letter name makes an eight-byte handle: four for the count, four for the characters.
  if (MgErr err = DSSetHandleSize(reinterpret_cast<UHandle>(text), 4 + name[0])) return err;
  (*text)->cnt = name[0];
  std::memcpy((*text)->str, name + 1, name[0]);
  return mgNoErr;
}

MgErr DropItemPath(const DragData &d, int32 index, Path *path) {
  if (!path) return mgArgErr;
  *path = nullptr;
  if (Platform(d)) {
    *path = ItemFile(d, index);
    return *path ? mgNoErr : MgErr(1);
  }
  UHandle vi = ItemVI(d, index);
  if (!ViOK(vi) || !VIRec(vi)->viPath) return 1;
  // The caller owns whatever path it gets back, as it does with ItemFile, so the VI's own path
  // must not be handed out. The local is passed to FPathToPath in its place and the VI's field is
  // left alone.
  Path copy = VIRec(vi)->viPath;
  if (FPathToPath(&copy)) return mFullErr;
  *path = copy;
  return mgNoErr;
}

// ---- Dropping ----

DropNeighbours &DropHooks() {
  static DropNeighbours hooks;
  return hooks;
}

int32 DropBogusCount() { return gBogus; }

namespace {

// One platform item placed; false when it produced nothing.
bool DropOne(OHeap heap, const DragData &d, int32 index, Point where) {
  DropNeighbours &h = DropHooks();
  if (DropItemIsDataFile(d, index)) {
    PathOwner f{ItemFile(d, index)};
    int32 typeID = 0;
    // The type comes only through the datalog reader's checked read; a
    // file it refuses is not placed.
    if (!f.p || !DatalogGetTypeID(kx::HeapVI(heap), f.p, &typeID)) return false;
    uInt8 name[256] = {};
    FNamePtr(f.p, name);
    return h.placeDataObj && h.placeDataObj(heap, typeID, name, where) != 0;
  }
  using Filter = Bool32 (*)(const DragData &, int32);
  // Each file filter is paired with the kind code handed to placeFile.
  for (const auto &[is, kind] : {std::pair<Filter, int32>{DropItemIsCustomControl, kx::FourCC("DDO ")},
                                 std::pair<Filter, int32>{DropItemIsVI, kx::FourCC("NODE")}}) {
    if (!is(d, index)) continue;
    PathOwner f{ItemFile(d, index)};
    uInt8 name[256] = {};
    if (f.p) FNamePtr(f.p, name);
    // The path is disposed when this scope ends, so placeFile may use it only during the call.
    return f.p && h.placeFile && h.placeFile(heap, kind, f.p, name, where) == mgNoErr;
  }
  if (DropItemIsText(d, index)) {
    // Starts with room for the count alone; DropItemText grows the handle to fit.
    LStrHandle text = reinterpret_cast<LStrHandle>(DSNewHandle(4));
    if (!text) return false;
    // The handle is disposed right after this whatever the outcome, so pasteText must not keep it.
    bool ok = DropItemText(d, index, text) == mgNoErr && h.pasteText && h.pasteText(heap, text, where) == mgNoErr;
    DSDisposeHandle(reinterpret_cast<UHandle>(text));
    return ok;
  }
  if (DropItemIsPicture(d, index)) {
    ImageID image = 0;
    if (WGetDropPicture(0, d.dropInfo, index, &image, PlatformKind(d)) || !image) return false;
    return h.pasteImage && h.pasteImage(heap, image, where) == mgNoErr;
  }
  // Reached only when no filter matched. An item that matched but could not be placed has returned
  // above and is not counted.
  DbgPrintf("Bogus Drop Data");
  ++gBogus;
  return false;
}

}  // namespace

// Returns 0 when every item was placed, and also when there are none. Otherwise the failed flag is
// set, though items placed before or after the failing one stay. On return position is where a
// further item would go.
int32 DoDrop(OHeap heap, const DragData &d, Point *position) {
  if (!heap || !position) return kDropItemFailed;
  // Focus is cleared before the first item is placed, and only if the root's focus word names
  // something.
  if (kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootFocusWord)) kx::HeapKillKbdFocus(heap);
  int32 result = 0;
  for (int32 i = 0; i < d.count; ++i) {
    auto *push = ObjEditHooks().pushObjPath;
    auto *restore = ObjEditHooks().restoreObjPath;
    // Saving and restoring goes around each item, so the path one item leaves behind does not
    // carry over to the next.
    UHandle saved = push ? push() : nullptr;
    const bool placed = DropOne(heap, d, i, *position);
    if (push && restore) restore(saved);
    if (!placed) {
      result |= kDropItemFailed;
      // A failed item does not advance the position. If the second of three fails, the third lands
      // one step from the first with no gap.
      continue;
    }
    position->v = int16(position->v + kDropCascade);
    position->h = int16(position->h + kDropCascade);
  }
  return result;
}

// ---- Helpers ----

Bool32 DragHasOwnedObjs(OHeap heap, int32 container, UHandle drag) {
  // The handle must be large enough for a whole record before the copy below reads it.
  if (!drag || !*drag || AZGetHandleSize(drag) < int32(sizeof(DragData))) return false;
  DragData d;
  std::memcpy(&d, *drag, sizeof d);
  // Owner links are followed within one heap, so a drag from another heap cannot belong to this
  // container.
  if (!DragDataHasObjs(d) || d.sourceHeap != heap) return false;
  for (int32 i = 0; i < d.count; ++i) {
    // The object or one of its owners up the part chain is the container.
    int32 o = HeapItem(d, i);
    // Stops at an object without an owner, at one that is not live, or after 64 levels, which ends
    // a loop of owners. The item itself is compared first, so dragging the container counts too.
    for (int depth = 0; o && depth < 64 && kx::ObjLive(heap, o, int32(sizeof(ObjPartHeader))); ++depth) {
      if (o == container) return true;
      o = kx::PartHdr(heap, o)->owner;
    }
  }
  return false;
}

void InstallDragWiring() { ObjQueryHooks().dragHasOwnedObjs = DragHasOwnedObjs; }

// Must be paired with DragUnmarkHeaps on the same two heaps. When both are the same heap it is
// marked once, and unmarking likewise ends it once. The result is that of the first heap only, 0
// when that is null.
int32 DragMarkHeaps(OHeap heap, OHeap other) {
  const int32 r = heap ? BeginOHeapMarks(heap, 1) : 0;
  if (other && other != heap) BeginOHeapMarks(other, 1);
  return r;
}

void DragUnmarkHeaps(OHeap heap, OHeap other) {
  if (heap) EndOHeapMarks(heap);
  if (other && other != heap) EndOHeapMarks(other);
}

// The old focus is dropped before the new one is set. With obj 0 the call only clears it.
void DropCommitFocus(OHeap heap, int32 obj, int32 focus) {
  if (!heap) return;
  if (kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootFocusWord)) kx::HeapKillKbdFocus(heap);
  if (obj) kx::HeapSetKbdFocus(heap, obj, focus, nullptr);
}

Bool32 DropPartAccepts(OHeap heap, int32 part) {
  if (!heap || !kx::ObjLive(heap, part, int32(sizeof(ObjPartHeader)))) return false;
  const ObjPartHeader *h = kx::PartHdr(heap, part);
  switch (h->partID) {
    case 10: case 11: case 12: case 16: case 22:
      return true;
    case 0:
      // A part with ID 0 is accepted only when it has no owner.
      return h->owner == 0;
    default:
      return false;
  }
}

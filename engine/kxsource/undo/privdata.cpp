// Class-private data backups (slots 65-70) of the numeric controls, the
// array control and the scale: what each saves, how the undo step
// exchanges it, frees it, checks it and prints it.
//
// The numeric family (Numeric, Color Box, Slide, Knob, Color Ramp, and a
// Ring for its other kinds) saves its range record: minimum, maximum and
// increment, three data of the control's type, at its data-space offset.
// An array control saves its default element (after its 12-byte index
// record), copied deep.
// A scale saves its 96-byte mapping record with the marker list handle
// duplicated.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "kxctrlrecs.h"
#include "kxdata.h"
#include "kxdatatype.h"
#include "kxfpdata.h"
#include "kxobjparts.h"
#include "kxscalemap.h"
#include "kxtypemgr.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "undointernal.h"

using namespace undo;

namespace {

// Formats into a fixed buffer of 256 bytes, so one call appends at most 255 characters and longer
// output is cut short. The dump methods call it once for each line or byte, which keeps each piece
// small.
void Add(std::string *out, const char *format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  out->append(buf);
}

// The tests run in this order on purpose: the size is asked for only once the offset is positive
// and names a live object. The callers below use it before they read a record, with the size of
// the record they are about to read.
bool Has(OHeap h, int32 obj, int32 bytes) { return obj > 0 && Live(h, obj) && GetOHeapObjSize(h, obj) >= bytes; }

// ---- The numeric family ----

int32 NumOffset(OHeap h, int32 obj) {
  // An offset of 0 stands for "no range record", and the callers test for it indirectly through
  // the pointer or the size.
  return Has(h, obj, int32(sizeof(NumericRec))) ? kx::ObjRec<NumericRec>(h, obj)->dsOffset : 0;
}
// The range record's size: three data of the control's type (at the
// entry's type level when one is given).
int32 RangeBytes(OHeap h, int32 obj, int32 entry) {
  if (!Has(h, obj, int32(sizeof(DataDisplayObjectRec)))) return 0;
  const TypeID id = kx::ObjRec<DataDisplayObjectRec>(h, obj)->typeDesc;
  // With entry at -1 the control's current type is used; with 0 or more, the type at that level,
  // so that a saved block is measured by the type of its own entry.
  ConstTDPtr td = id <= 0 ? nullptr : entry >= 0 ? UndoGetTypeDescAt(h, id, entry) : TMGetTypeDesc(h, id);
  const int32 n = td ? DataSize(td) : 0;
  // One datum must take 1 to 64 bytes, otherwise the answer is 0 and the callers treat the control
  // as having no range. An 8-byte type gives 3 * 8 = 24.
  return n > 0 && n <= 64 ? 3 * n : 0;
}

int32 NumGetBackUpData(OHeap h, int32 obj, ObjArg) { return NumOffset(h, obj); }

int32 NumBackUpData(OHeap h, int32 obj, ObjArg kind, ObjArg key) {
  // A skipped backup returns 0 like a successful one; nothing has been saved in that case.
  if (UndoSkipPrivBackup(h, obj, kind.Int(), key.Int())) return 0;
  const int32 bytes = RangeBytes(h, obj, -1);
  // Used only to test that there is something to save. The copy below works the address out again,
  // so that no pointer taken before UndoNewPrivBackup is relied on after it.
  UPtr range = bytes ? DSOfstToPtr(h, NumOffset(h, obj)) : nullptr;
  if (!range) {
    Fail(__LINE__, "NumBackUpData: the control has no range record");
    return 0;
  }
  void *saved = UndoNewPrivBackup(h, obj, bytes, kind.Int());
  if (!saved) return mFullErr;
  std::memcpy(saved, DSOfstToPtr(h, NumOffset(h, obj)), size_t(bytes));
  return 0;
}

// Exchanges the live range with the saved one byte by byte. Afterwards the block holds what was
// live, so running the same swap again puts the first state back; that is how one entry can serve
// both undo and redo. The block must hold at least as many bytes as the current type asks for.
int32 NumSwapBackUpData(OHeap h, int32 obj, ObjArg data, ObjArg) {
  const int32 bytes = RangeBytes(h, obj, -1);
  UPtr range = bytes ? DSOfstToPtr(h, NumOffset(h, obj)) : nullptr;
  auto *saved = data.Ptr<uInt8>();
  if (!range || !saved) return 0;
  for (int32 i = 0; i < bytes; ++i) std::swap(range[i], saved[i]);
  return 0;
}

// The range was saved as plain bytes with memcpy, so there is nothing nested in the block to
// release.
int32 NoDispose(OHeap, int32, ObjArg, ObjArg, ObjArg) { return 0; }

// Only a block shorter than the range at the entry's type level is reported; a longer one passes.
int32 NumCheckBackUpData(OHeap h, int32 obj, ObjArg entry, ObjArg, ObjArg, ObjArg size) {
  return size.Int() < RangeBytes(h, obj, entry.Int()) ? kInsaneSize : 0;
}

int32 NumDumpBackUpData(OHeap h, int32 obj, ObjArg entry, ObjArg data, ObjArg, ObjArg text) {
  std::string *out = text.Ptr<std::string>();
  if (!out) return 0;
  Add(out, "\nStdNum Private data\n");
  const auto *p = data.Ptr<const uInt8>();
  const int32 bytes = RangeBytes(h, obj, entry.Int());
  // A third of the range is one datum, so each datum gets its own line: with 24 bytes, a line
  // break follows bytes 8, 16 and 24. When the size is 0 the loop body does not run, and the
  // division by bytes / 3 is not reached.
  for (int32 i = 0; p && i < bytes; ++i) Add(out, "%02x%s", p[i], (i + 1) % (bytes / 3) ? "" : "\n");
  return 0;
}

// ---- Scale ----

int32 ScaleOffset(OHeap h, int32 obj) {
  return Has(h, obj, int32(sizeof(ScaleRec))) ? kx::ObjRec<ScaleRec>(h, obj)->dsOffset : 0;
}
ScaleData *ScaleOf(OHeap h, int32 obj) {
  const int32 at = ScaleOffset(h, obj);
  return at ? reinterpret_cast<ScaleData *>(DSOfstToPtr(h, at)) : nullptr;
}
// A null list counts as valid, since a scale may have no markers. A list may come from either of
// two allocators, and for that reason the code below asks which one owns it before it copies or
// frees.
bool ValidList(UHandle l) { return !l || DSIsValidHandle(l) || AZIsValidHandle(l); }

int32 ScaleGetBackUpData(OHeap h, int32 obj, ObjArg) { return ScaleOffset(h, obj); }

// Saves the mapping record with its own copy of the marker list. The list is duplicated before the
// block is allocated, so a failed duplication leaves no half-filled block behind.
int32 ScaleBackUpData(OHeap h, int32 obj, ObjArg kind, ObjArg key) {
  if (UndoSkipPrivBackup(h, obj, kind.Int(), key.Int())) return 0;
  ScaleData *live = ScaleOf(h, obj);
  if (!live) {
    Fail(__LINE__, "ScaleBackUpData: the scale has no mapping record");
    return 0;
  }
  UHandle list = live->List;
  if (list && ValidList(list)) {
    // Both calls replace the local handle with the copy; the live record keeps its own list.
    const MgErr err = DSIsValidHandle(list) ? DSHandToHand(&list) : AZHandToHand(&list);
    if (err || !list) return mFullErr;
  } else {
    // A missing or unrecognised handle is saved as null, so the block does not carry a handle that
    // cannot be freed later.
    list = nullptr;
  }
  auto *saved = static_cast<ScaleData *>(UndoNewPrivBackup(h, obj, int32(sizeof(ScaleData)), kind.Int()));
  if (!saved) {
    // The duplicate has no owner yet, so it must be freed here or it would leak.
    if (list) (DSIsValidHandle(list) ? DSDisposeHandle(list) : AZDisposeHandle(list));
    return mFullErr;
  }
  // This also copies the live list handle, which the next line must replace: otherwise the block
  // and the scale would share one list and disposing of the backup would free the live markers.
  std::memcpy(saved, ScaleOf(h, obj), sizeof(ScaleData));
  saved->List = list;
  return 0;
}

// Exchanges the whole records, list handles included. Ownership moves with the bytes: the scale
// now owns the saved list and the block the former live one, so nothing is copied or freed.
int32 ScaleSwapBackUpData(OHeap h, int32 obj, ObjArg data, ObjArg) {
  ScaleData *live = ScaleOf(h, obj);
  auto *saved = data.Ptr<uInt8>();
  if (!live || !saved) return 0;
  auto *l = reinterpret_cast<uInt8 *>(live);
  for (size_t i = 0; i < sizeof(ScaleData); ++i) std::swap(l[i], saved[i]);
  // The marker list has just changed, so an active marker chosen in the old list is dropped.
  kx::ObjRec<ScaleRec>(h, obj)->activeMarker = -1;
  const int32 owner = kx::PartHdr(h, obj)->owner;
  // Only a live graph chart is flagged, and only if it is large enough to have the first word that
  // is changed.
  if (owner && Live(h, owner) && OHeapObjClass(h, owner) == kClassGraphChart && GetOHeapObjSize(h, owner) >= 4)
    kx::OHeapWord(h, owner) |= 0x100000;
  return 0;
}

// Frees the list the block holds at this time, which after a swap is the one that used to be live.
// Only the list goes, not the block. Clearing the handle makes a second call harmless.
int32 ScaleDisposeBackUpData(OHeap, int32, ObjArg, ObjArg data, ObjArg) {
  auto *saved = data.Ptr<ScaleData>();
  if (!saved || !saved->List) return 0;
  if (DSIsValidHandle(saved->List)) DSDisposeHandle(saved->List);
  else if (AZIsValidHandle(saved->List)) AZDisposeHandle(saved->List);
  saved->List = nullptr;
  return 0;
}

int32 ScaleCheckBackUpData(OHeap, int32, ObjArg, ObjArg data, ObjArg, ObjArg size) {
  // Must come first: the list field is read only when the block is long enough to contain it.
  if (size.Int() < int32(sizeof(ScaleData))) return kInsaneSize;
  const auto *saved = data.Ptr<const ScaleData>();
  return saved && !ValidList(saved->List) ? kInsaneId : 0;
}

int32 ScaleDumpBackUpData(OHeap, int32, ObjArg, ObjArg data, ObjArg, ObjArg text) {
  std::string *out = text.Ptr<std::string>();
  const auto *s = data.Ptr<const ScaleData>();
  if (!out || !s) return 0;
  Add(out, "\nScale data\n");
  Add(out, "min = %g, max = %g\n", s->dMin, s->dMax);
  Add(out, "start = %g, incr = %g, minor incr = %g\n", s->dStart, s->dIncr, s->dMinInc);
  Add(out, "multiplier = %g, offset = %g\n", s->dMultiplier, s->dOffset);
  Add(out, "rMin = %d, rMax = %d, function = %d\n", s->rMin, s->rMax, s->funIdx);
  Add(out, "markers = 0x%08lx\n", long(reinterpret_cast<intptr_t>(s->List)));
  return 0;
}

// ---- Array: the default element ----

// The element type of an array control (at the entry's type level when
// one is given), and its default element after the 12-byte index record.
ConstTDPtr ElemTD(OHeap h, int32 obj, int32 entry) {
  if (!Has(h, obj, int32(sizeof(ArrayRec)))) return nullptr;
  const TypeID id = kx::ObjRec<DataDisplayObjectRec>(h, obj)->typeDesc;
  ConstTDPtr td = id <= 0 ? nullptr : entry >= 0 ? UndoGetTypeDescAt(h, id, entry) : TMGetTypeDesc(h, id);
  // Names are stripped before the type code is tested, so that a named array type is still seen as
  // an array.
  td = td ? TDStripNames(td) : nullptr;
  return td && TDCode(td) == kTDArray ? TDArrayElem(td) : nullptr;
}
UPtr DefaultElem(OHeap h, int32 obj, ConstTDPtr elem) {
  const int32 at = Has(h, obj, int32(sizeof(ArrayRec))) ? kx::ObjRec<ArrayRec>(h, obj)->dsOffset : 0;
  UPtr base = at ? DSOfstToPtr(h, at) : nullptr;
  // The element follows the 12-byte index record at the offset its alignment asks for: if it needs
  // 8-byte alignment that is 16, if 4 bytes are enough it stays 12.
  return base && elem ? base + AlignDatum(elem, 12) : nullptr;
}

// Gives the offset of the whole record, index included, and not that of the default element which
// DefaultElem finds.
int32 ArrayGetBackUpData(OHeap h, int32 obj, ObjArg) {
  return Has(h, obj, int32(sizeof(ArrayRec))) ? kx::ObjRec<ArrayRec>(h, obj)->dsOffset : 0;
}

int32 ArrayBackUpData(OHeap h, int32 obj, ObjArg kind, ObjArg key) {
  if (UndoSkipPrivBackup(h, obj, kind.Int(), key.Int())) return 0;
  ConstTDPtr elem = ElemTD(h, obj, -1);
  const int32 bytes = elem ? DataSize(elem) : 0;
  if (bytes <= 0 || !DefaultElem(h, obj, elem)) {
    Fail(__LINE__, "ArrayBackUpData: the array has no default element");
    return 0;
  }
  auto *saved = static_cast<uInt8 *>(UndoNewPrivBackup(h, obj, bytes, kind.Int()));
  if (!saved) return mFullErr;
  // A deep copy, so that strings or arrays inside the element get their own storage and later
  // edits of the live element do not reach the backup.
  return CopyData(elem, DefaultElem(h, obj, elem), saved) == mgNoErr ? 0 : mFullErr;
}

int32 ArraySwapBackUpData(OHeap h, int32 obj, ObjArg data, ObjArg) {
  ConstTDPtr elem = ElemTD(h, obj, -1);
  UPtr live = DefaultElem(h, obj, elem);
  auto *saved = data.Ptr<uInt8>();
  if (!live || !saved) return 0;
  // Nested handles change sides along with the bytes, so no deep copy is needed here and each side
  // still owns exactly one set.
  for (int32 i = 0; i < DataSize(elem); ++i) std::swap(live[i], saved[i]);
  return 0;
}

int32 ArrayDisposeBackUpData(OHeap h, int32 obj, ObjArg entry, ObjArg data, ObjArg) {
  ConstTDPtr elem = ElemTD(h, obj, entry.Int());
  auto *saved = data.Ptr<uInt8>();
  // Releases what the deep copy allocated inside the element, walking it by the type at the
  // entry's level. The block itself is not freed here.
  if (elem && saved) DeflateData(elem, saved, saved + DataSize(elem));
  return 0;
}

int32 ArrayCheckBackUpData(OHeap h, int32 obj, ObjArg entry, ObjArg, ObjArg, ObjArg size) {
  ConstTDPtr elem = ElemTD(h, obj, entry.Int());
  // Without an element type the block cannot be measured, so it is reported as bad.
  return !elem || size.Int() < DataSize(elem) ? kInsaneSize : 0;
}

int32 ArrayDumpBackUpData(OHeap, int32, ObjArg, ObjArg, ObjArg, ObjArg text) {
  if (std::string *out = text.Ptr<std::string>()) Add(out, "\nArray scalar default data\n");
  return 0;
}

template <int S>
void Set(std::initializer_list<int32> classes, ObjMethodFor<S> method) {
  for (int32 c : classes) ObjSetMethod<S>(c, method);
}

}  // namespace

void RegisterUndoPrivateMethods() {
  // These classes share the methods that read NumericRec and size the range by the control's type,
  // so a class added here must have that record layout.
  const std::initializer_list<int32> numeric = {kClassNumeric, kClassColorBox, kClassSlide, kClassKnob,
                                                kClassColorRamp, kClassRing};
  Set<kMsgGetBackUpData>(numeric, NumGetBackUpData);
  Set<kMsgBackUpData>(numeric, NumBackUpData);
  Set<kMsgSwapBackUpData>(numeric, NumSwapBackUpData);
  Set<kMsgDisposeBackUpData>(numeric, NoDispose);
  Set<kMsgCheckBackUpData>(numeric, NumCheckBackUpData);
  Set<kMsgDumpBackUpData>(numeric, NumDumpBackUpData);
  Set<kMsgGetBackUpData>({kClassArray}, ArrayGetBackUpData);
  Set<kMsgBackUpData>({kClassArray}, ArrayBackUpData);
  Set<kMsgSwapBackUpData>({kClassArray}, ArraySwapBackUpData);
  Set<kMsgDisposeBackUpData>({kClassArray}, ArrayDisposeBackUpData);
  Set<kMsgCheckBackUpData>({kClassArray}, ArrayCheckBackUpData);
  Set<kMsgDumpBackUpData>({kClassArray}, ArrayDumpBackUpData);
  Set<kMsgGetBackUpData>({kClassScale}, ScaleGetBackUpData);
  Set<kMsgBackUpData>({kClassScale}, ScaleBackUpData);
  Set<kMsgSwapBackUpData>({kClassScale}, ScaleSwapBackUpData);
  Set<kMsgDisposeBackUpData>({kClassScale}, ScaleDisposeBackUpData);
  Set<kMsgCheckBackUpData>({kClassScale}, ScaleCheckBackUpData);
  Set<kMsgDumpBackUpData>({kClassScale}, ScaleDumpBackUpData);
}

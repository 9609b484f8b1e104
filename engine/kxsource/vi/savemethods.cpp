// The Save methods (message 14) of the panel and diagram classes: each
// writes what its object keeps outside the heap, under the resource-counter
// ids its Load method reads back in the same order, and puts the stored
// form of the slot (1: something was there; 0: rebuilt on load) into the
// heap image for the write.
#include "kxobjslots.h"
#include "kxsavemethods.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kxgrownode.h"
#include "bigendian.h"
#include "kximageref.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxsave.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgtextedit.h"

namespace {

constexpr int32 kSTRG = kx::FourCC("STRG"), kHOBJ = kx::FourCC("HOBJ"), kCPST = kx::FourCC("CPST"),
                kDLLP = kx::FourCC("DLLP"), kOMId = kx::FourCC("OMId");
constexpr MgErr kImageNotFound = 17;

bool Has(OHeap heap, int32 obj, int32 at, int32 width = 4) {
  return at >= 0 && at + width <= GetOHeapObjSize(heap, obj);
}
int32 &W(OHeap heap, int32 obj, int32 at) { return kx::OHeapWord(heap, obj + at); }

// Adds a resource under the next counter id. The data is always a copy
// made for the file, so the resource manager owns it and writes it when
// the file closes (the object keeps its own); a failure frees it.
MgErr AddCounted(UHandle h, int32 type, ConstPStr name) {
  if (!h) return mFullErr;
  static const uInt8 kNoName[1] = {0};
  MgErr err = RAdd(h, kx::SaveFile(), type, GetRsrcCounter(), name ? name : kNoName);
  if (err) AZDisposeHandle(h);
  return err;
}

// STRG at `at`: a long string written with its length word big-endian.
MgErr StrgAt(OHeap heap, int32 obj, int32 at) {
  if (!Has(heap, obj, at)) return mgNoErr;
  auto s = reinterpret_cast<LStrHandle>(W(heap, obj, at));
  if (!s) return mgNoErr;
  if (!AZIsValidHandle(reinterpret_cast<UHandle>(s)) && !DSIsValidHandle(reinterpret_cast<UHandle>(s)))
    return mgNoErr;
  const int32 n = std::max<int32>(0, (*s)->cnt);
  UHandle h = AZNewHandle(4 + n);
  if (!h) return mFullErr;
  kx::StoreBE<int32>(*h, n);
  std::memcpy(*h + 4, (*s)->str, size_t(n));
  if (MgErr err = AddCounted(h, kSTRG, nullptr)) return err;
  kx::SaveSetWord(heap, obj + at, 1);
  return mgNoErr;
}

// The image of an image reference written the first time this heap's save
// meets it; the field holds its resource id for the write.
MgErr ImageAt(OHeap heap, int32 obj, int32 at, const char *who) {
  if (!Has(heap, obj, at)) return mgNoErr;
  int32 field = W(heap, obj, at);
  if (field <= 0) return mgNoErr;
  MgErr err = SaveImageRef(kx::SaveFile(), &field);
  if (err) {
    DBPrintf(who, static_cast<long>(err));
    if (err != kImageNotFound) DBAssert(__FILE__, __LINE__, "Save: an image could not be written");
    return err;
  }
  kx::SaveSetWord(heap, obj + at, field);
  return mgNoErr;
}

// The text record of a label or scale part as 'TRec'.
MgErr TextAt(OHeap heap, int32 obj, bool withText) {
  if (!Has(heap, obj, kLabelText)) return mgNoErr;
  auto te = reinterpret_cast<TRec>(W(heap, obj, kLabelText));
  if (!te) return mgNoErr;
  if (MgErr err = TSave(kx::SaveFile(), te, GetRsrcCounter(), withText ? 1 : 0)) return err;
  kx::SaveSetWord(heap, obj + kLabelText, 1);
  return mgNoErr;
}

// A text record at `at` as 'TRec' with its text.
MgErr TextRecAt(OHeap heap, int32 obj, int32 at) {
  if (!Has(heap, obj, at)) return mgNoErr;
  auto te = reinterpret_cast<TRec>(W(heap, obj, at));
  if (!te || !DSIsValidHandle(reinterpret_cast<UHandle>(te))) {
    kx::SaveSetWord(heap, obj + at, 0);
    return mgNoErr;
  }
  if (MgErr err = TSave(kx::SaveFile(), te, GetRsrcCounter(), 1)) return err;
  kx::SaveSetWord(heap, obj + at, 1);
  return mgNoErr;
}

// Words rebuilt by the class's Load, written as zero.
void ZeroWords(OHeap heap, int32 obj, std::initializer_list<int32> words) {
  for (int32 at : words)
    if (Has(heap, obj, at)) kx::SaveSetWord(heap, obj + at, 0);
}

// The object-manager id at `at` as 'OMId', in the order it is kept.
MgErr OMIdAt(OHeap heap, int32 obj, int32 at) {
  if (!Has(heap, obj, at)) return mgNoErr;
  const auto *id = reinterpret_cast<const uInt8 *>(W(heap, obj, at));
  const int32 size = id ? kx::LoadedOMIdSize(id) : 0;
  if (id && !size) return kSaveErrUnsupported;
  UHandle h = AZNewHandle(size);
  if (!h) return mFullErr;
  if (size) std::memcpy(*h, id, size_t(size));
  if (MgErr err = AddCounted(h, kOMId, nullptr)) return err;
  if (id) kx::SaveSetWord(heap, obj + at, 1);
  return mgNoErr;
}

}  // namespace

namespace kxsave {

// The clump word (28) holds the compile's record of the node's clump while
// a compile runs and is left behind by it: stored as zero, so that no
// address of the saving process is kept (the next compile sets it again).
int32 NodeSave(OHeap heap, int32 obj) {
  ZeroWords(heap, obj, {28});
  return StrgAt(heap, obj, kNodeDescription);
}
// A SubVI node's link word (48) holds the callee's handle in this process;
// the linker sets it again when the diagram's link information is read.
int32 SubVINodeSave(OHeap heap, int32 obj) {
  ZeroWords(heap, obj, {48});
  return NodeSave(heap, obj);
}

int32 DDOSave(OHeap heap, int32 obj) { return StrgAt(heap, obj, kDDODescription); }

int32 SlideSave(OHeap heap, int32 obj) {
  ZeroWords(heap, obj, {offsetof(SlideRec, pMap)});
  return DDOSave(heap, obj);
}

int32 TagSave(OHeap heap, int32 obj) {
  ZeroWords(heap, obj, {kTagList, kTagItemProc});
  return DDOSave(heap, obj);
}

int32 GraphSave(OHeap heap, int32 obj) {
  ZeroWords(heap, obj, {offsetof(GraphRec, pMap)});
  return DDOSave(heap, obj);
}

int32 PixmapSave(OHeap heap, int32 obj) {
  ZeroWords(heap, obj, {offsetof(PixmapRec, pixmap), offsetof(PixmapRec, text)});
  return DDOSave(heap, obj);
}

int32 PictureSave(OHeap heap, int32 obj) {
  ZeroWords(heap, obj, {offsetof(PictureRec, pixmap)});
  return DDOSave(heap, obj);
}

int32 FrontPanelSave(OHeap heap, int32 obj) {
  ZeroWords(heap, obj, {offsetof(FrontPanelRec, dataSpace), offsetof(FrontPanelRec, region)});
  return DDOSave(heap, obj);
}

// Signal and WizardData keep their string at the same place.
static_assert(offsetof(SignalRec, text) == offsetof(WizardDataRec, data), "one save for both");
int32 Strg36Save(OHeap heap, int32 obj) { return StrgAt(heap, obj, offsetof(SignalRec, text)); }

int32 TableSave(OHeap heap, int32 obj) {
  if (MgErr err = StrgAt(heap, obj, kDDODescription)) return err;
  if (!Has(heap, obj, offsetof(TableRec, fontList))) return mgNoErr;
  // The font list: numbers of the file's font table, at least one.
  auto list = reinterpret_cast<UHandle>(W(heap, obj, offsetof(TableRec, fontList)));
  int32 count = list && AZIsValidHandle(list) && AZGetHandleSize(list) >= 4 ? kx::OHeapWord(list, 0) : 0;
  if (list) count = std::min(count, (AZGetHandleSize(list) - 4) / 4);
  if (count < 1) DBAssert(__FILE__, __LINE__, "TableSave: a table without fonts");
  const int32 n = std::max(count, 1);
  UHandle h = AZNewHandle(4 + 4 * n);
  if (!h) return mFullErr;
  kx::StoreBE<int32>(*h, n);
  for (int32 i = 0; i < n; ++i) {
    const FontID font = count >= 1 ? kx::OHeapWord(list, 4 + 4 * i) : gAppFont;
    kx::StoreBE<int32>(*h + 4 + 4 * i, TSaveFontReference(font));
  }
  if (MgErr err = AddCounted(h, kHOBJ, nullptr)) return err;
  kx::SaveSetWord(heap, obj + offsetof(TableRec, fontList), 0);
  return mgNoErr;
}

int32 CosmeticSave(OHeap heap, int32 obj) {
  return ImageAt(heap, obj, kCosmImage, "KXSaveImage returns error of %lx");
}

namespace {
MgErr ListSave(OHeap heap, int32 obj, int32 entrySize, int32 refAt, const char *who) {
  constexpr int32 kEntries = sizeof(MultiCosmeticRec);
  if (!Has(heap, obj, kEntries)) return mgNoErr;
  const int32 n = kx::ObjRec<MultiCosmeticRec>(heap, obj)->count;
  if (n < 0 || kEntries + int64(n) * entrySize > GetOHeapObjSize(heap, obj)) return mCorruptErr;
  // The image word repeats the current entry's reference; Load sets it again.
  ZeroWords(heap, obj, {kCosmImage});
  for (int32 i = 0; i < n; ++i)
    if (MgErr err = ImageAt(heap, obj, kEntries + i * entrySize + refAt, who)) return err;
  return mgNoErr;
}
}  // namespace

int32 MultiCosmeticSave(OHeap heap, int32 obj) {
  return ListSave(heap, obj, 4, 0, "multiCosm KXSaveImage returns error of %lx");
}
int32 BigMultiCosmeticSave(OHeap heap, int32 obj) {
  return ListSave(heap, obj, 20, 16, "bigmultiCosm KXSaveImage returns error of %lx");
}

int32 LabelSave(OHeap heap, int32 obj) {
  if (MgErr err = CosmeticSave(heap, obj)) return err;
  const int32 owner =
      Has(heap, obj, offsetof(ObjPartHeader, partID)) ? W(heap, obj, offsetof(ObjPartHeader, owner)) : 0;
  const bool ofTerminal = owner && kx::ObjLive(heap, owner, 0) && OHeapObjClass(heap, owner) == kClassFPTerminal;
  return TextAt(heap, obj, !ofTerminal);
}

int32 MultiLabelSave(OHeap heap, int32 obj) {
  if (MgErr err = CosmeticSave(heap, obj)) return err;
  if (!Has(heap, obj, 48)) return mgNoErr;
  if (auto list = reinterpret_cast<UHandle>(W(heap, obj, kMLabelBuf))) {
    const int32 size = AZIsValidHandle(list) ? AZGetHandleSize(list) : 0;
    if (size < 4) return mCorruptErr;
    UHandle h = AZNewHandle(size);
    if (!h) return mFullErr;
    std::memcpy(*h, *list, size_t(size));
    kx::StoreBE<int32>(*h, kx::OHeapWord(list, 0));
    if (MgErr err = AddCounted(h, kCPST, nullptr)) return err;
    kx::SaveSetWord(heap, obj + kMLabelBuf, 1);
  }
  return TextAt(heap, obj, true);
}

int32 CINSave(OHeap heap, int32 obj) {
  if (MgErr err = StrgAt(heap, obj, kNodeDescription)) return err;
  if (!Has(heap, obj, 0, sizeof(CINRec))) return mgNoErr;
  auto p = reinterpret_cast<Path>(W(heap, obj, offsetof(CINRec, path)));
  if (!p) return mgNoErr;
  const int32 n = FFlattenPath(p, nullptr);
  UHandle h = n > 0 ? AZNewHandle(n) : nullptr;
  if (!h) return mFullErr;
  FFlattenPath(p, *h);
  uInt8 last[256] = {};
  FNamePtr(p, last);
  if (MgErr err = AddCounted(h, kDLLP, last)) return err;
  kx::SaveSetWord(heap, obj + offsetof(CINRec, path), 1);
  return mgNoErr;
}

int32 EFNSave(OHeap heap, int32 obj) {
  if (MgErr err = StrgAt(heap, obj, kNodeDescription)) return err;
  if (!Has(heap, obj, kEFNReserved)) return mgNoErr;
  auto p = reinterpret_cast<Path>(W(heap, obj, kEFNLibPath));
  if (!p) {
    // A node without a path still takes its counter value.
    GetRsrcCounter();
    return mgNoErr;
  }
  const int32 n = FFlattenPath(p, nullptr);
  UHandle h = n > 0 ? AZNewHandle(n) : nullptr;
  if (!h) return mFullErr;
  FFlattenPath(p, *h);
  uInt8 last[256] = {};
  FNamePtr(p, last);
  if (MgErr err = AddCounted(h, kDLLP, last)) return err;
  kx::SaveSetWord(heap, obj + kEFNLibPath, 1);
  return mgNoErr;
}

int32 HGrowSave(OHeap heap, int32 obj) {
  if (MgErr err = StrgAt(heap, obj, kNodeDescription)) return err;
  return OMIdAt(heap, obj, offsetof(HGrowRec, omId));
}

int32 CallByRefSave(OHeap heap, int32 obj) {
  if (MgErr err = StrgAt(heap, obj, kNodeDescription)) return err;
  return OMIdAt(heap, obj, offsetof(CallByRefRec, omId));
}

int32 FormulaBoxSave(OHeap heap, int32 obj) {
  if (MgErr err = StrgAt(heap, obj, kNodeDescription)) return err;
  return TextRecAt(heap, obj, 36);
}

int32 FormulaBoxDCOSave(OHeap heap, int32 obj) { return TextRecAt(heap, obj, 36); }

int32 ScaleSave(OHeap heap, int32 obj) {
  if (MgErr err = ImageAt(heap, obj, kCosmImage, "KXSaveImage returns error of %lx")) return err;
  return TextAt(heap, obj, true);
}

}  // namespace kxsave

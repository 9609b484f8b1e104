// The ends of text edits and the text shown by controls: committing a
// stashed edit along the heap's object path, moving the focus with Tab,
// showing a text range, a numeric's digital display and unit label, and
// showing values or the whole heap in the engine's default window.
//
// The Doit message that these send takes (action, path step, 0): action 15
// ends or takes up a text edit, and the step is where the object's own part
// of the object path begins.
#include <cstring>

#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxtextpart.h"
#include "kxinstrrec.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "wevent.h"
#include "kxtypemgr.h"
#include "kxparts.h"

namespace {

constexpr int32 kHdr = static_cast<int32>(sizeof(ObjPartHeader));
constexpr int32 kDoitTextEdit = 15;
constexpr int32 kDoitSkipped = 0x800;
constexpr int32 kTextFlagShowRange = 0x100000;
constexpr uInt32 kVIFlagNeedsCompile = 0x200000;
constexpr int32 kDisplayViaDdoWord = 40;  // the eleventh body word
constexpr int32 kLabelSizeChanged = 0x80;  // LabelSetText: the part's size changed

int32 RootWord(OHeap heap, int32 word) {
  int32 root = heap && *heap ? OHeapRoot(heap) : 0;
  return kx::ObjBodyFits(heap, root, 4 * (word + 1)) ? kx::OHeapWord(heap, root + 4 * word) : 0;
}
void SetRootWord(OHeap heap, int32 word, int32 value) {
  int32 root = heap && *heap ? OHeapRoot(heap) : 0;
  if (kx::ObjBodyFits(heap, root, 4 * (word + 1))) kx::OHeapWord(heap, root + 4 * word) = value;
}

// The steps of the heap's current object path and how many there are
// before the end step; null when there is no path.
ObjPathStep *CurrentPath(OHeap heap, int32 *count) {
  *count = 0;
  UHandle h = reinterpret_cast<UHandle>(RootWord(heap, kRootPathWord));
  if (!h || !*h) return nullptr;
  int32 n = AZGetHandleSize(h) / static_cast<int32>(sizeof(ObjPathStep));
  ObjPathStep *steps = reinterpret_cast<ObjPathStep *>(*h);
  while (*count < n && steps[*count].kind != 0) ++*count;
  return steps;
}

NumType NumTypeOf(OHeap heap, int32 numeric) {
  if (!kx::ObjBodyFits(heap, numeric, static_cast<int32>(sizeof(DataDisplayObjectRec)))) return kNumNone;
  TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, numeric)->typeDesc;
  ConstTDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
  return td ? (TDCode(td) & 0x0F) : kNumNone;
}

// Runs f with the heap's window replaced by the engine's default window and
// the error-display state (and, when asked, its second flag) raised.
template <class F>
void InDefaultWindow(OHeap heap, bool second, F f) {
  const ObjEditNeighbours &h = ObjEditHooks();
  int32 saved = RootWord(heap, kRootWindowWord);
  SetRootWord(heap, kRootWindowWord, h.defaultWindow ? h.defaultWindow() : 0);
  if (h.errorDisplayState) h.errorDisplayState(0, 1);
  if (second && h.errorDisplayState) h.errorDisplayState(1, 1);
  f();
  if (second && h.errorDisplayState) h.errorDisplayState(1, 0);
  if (h.errorDisplayState) h.errorDisplayState(0, 0);
  SetRootWord(heap, kRootWindowWord, saved);
}

}  // namespace

void ObjCommitStashText(OHeap heap, int32 textPart) {
  if (!RootWord(heap, kRootFocusWord) || !RootWord(heap, kRootStashWord)) return;
  UHandle vi = kx::HeapVI(heap);
  Bool32 suppressed = kx::SuppressBackup(vi, 1);
  int32 count = 0;
  ObjPathStep *path = CurrentPath(heap, &count);
  int32 top = RootWord(heap, kRootTopWord);
  if (textPart) {
    int32 i = 0;
    while (i < count && path[i].obj != textPart) ++i;
    // Steps may move when the handle does: the index is passed as a pointer
    // only for the length of the call.
    if (i < count && kx::ObjLive(heap, textPart, kHdr)) ObjSendDoit(heap, textPart, kDoitTextEdit, &path[i], 0);
  } else if (kx::ObjLive(heap, top, 4)) {
    ObjSendDoit(heap, top, kDoitTextEdit, path, 0);
  }
  if (suppressed) kx::SuppressBackup(vi, 0);
  if (RootWord(heap, kRootStashWord)) {
    DBPrintf("Heap Stash Text isn't null\n");
    DBAssert("objtext", __LINE__, "Heap Stash Text isn't null");
    SetRootWord(heap, kRootStashWord, 0);
  }
}

int32 TextPartTabNext(OHeap heap, int32 container, const ObjPathStep *pathStep, WEvent *event) {
  if (!event) return 0;
  if (!container) container = RootWord(heap, kRootTopWord);
  if (!kx::ObjBodyFits(heap, container, kClusterDdoList + 4)) return 0;
  int32 list = kx::OHeapWord(heap, container + kClusterDdoList);
  int32 n = ObjListCount(heap, list);
  if (n == 0) return 0;
  int32 start = pathStep ? pathStep->index : 0;
  if (pathStep && pathStep->link == 1 && pathStep->obj) {
    int32 at = ObjListFind(heap, list, pathStep->obj);
    if (at >= 0) start = at;
  }
  if (start < 0 || start >= n) start = 0;
  int32 step = (event->data[kEvWordModifiers] & 0x2) ? -1 : 1;
  event->data[kEvWordTextStart] = 0;
  event->data[kEvWordTextEnd] = 0x7fffffff;
  ObjPathStep here{0, 0, 1, 0};
  for (int32 i = (start + step + n) % n; i != start; i = (i + step + n) % n) {
    int32 candidate = ObjListEntry(heap, list, i);
    if (!kx::ObjLive(heap, candidate, kHdr)) continue;
    here = ObjPathStep{candidate, 0, 1, i};
    int32 r = ObjSendDoit(heap, candidate, kDoitTextEdit, &here, 0);
    if (!(r & kDoitSkipped)) return r;
  }
  int32 only = ObjListEntry(heap, list, start);
  if (n == 1 && kx::ObjLive(heap, only, kHdr)) {
    here = ObjPathStep{only, 0, 1, start};
    return ObjSendDoit(heap, only, kDoitTextEdit, &here, 0);
  }
  return 0;
}

void ObjShowTextRange(OHeap heap, int32 textPart, int32 start, int32 end) {
  if (!kx::ObjLive(heap, textPart, kHdr)) return;
  const ObjEditNeighbours &h = ObjEditHooks();
  UHandle previous = h.pushObjPath ? h.pushObjPath() : nullptr;
  void *path = h.buildObjPath ? h.buildObjPath(heap, textPart) : nullptr;
  int32 top = RootWord(heap, kRootTopWord);
  if (path && kx::ObjLive(heap, top, 4)) {
    kx::PartHdr(heap, textPart)->flags |= kTextFlagShowRange;
    ObjSendDoit(heap, top, kDoitTextEdit, path, 0);
    if (kx::ObjLive(heap, textPart, kHdr)) kx::PartHdr(heap, textPart)->flags &= ~kTextFlagShowRange;
  }
  if (h.restoreObjPath) h.restoreObjPath(previous);
  if (TRec te = kx::TextPartRecord(heap, textPart)) {
    TMakePosVisible(te, end, 1);
    TMakePosVisible(te, start, 1);
  }
}

int32 ObjUpdateNumText(OHeap heap, int32 numeric, const void *value, const void *data) {
  int32 digital = ObjFindPart(heap, numeric, kPartDigital, 0);
  if (!value || !kx::ObjLive(heap, digital, kHdr)) return 0;
  int32 flags = 0;
  if (kx::PartHdr(heap, digital)->flags & kTextFlagDigitalBound) {
    // The value in the unit the control shows, as its format word says.
    uInt8 converted[16];
    const void *shown = value;
    auto *convert = ObjEditHooks().unitConvertForDisplay;
    if (convert && (convert(heap, numeric, value, converted) & 0xFFFF)) shown = converted;
    char text[256];
    int32 format = kx::ObjBodyFits(heap, numeric, kNumFormat + 4) ? kx::OHeapWord(heap, numeric + kNumFormat) : 0;
    int32 n = NumToText(shown, NumTypeOf(heap, numeric), format, text, sizeof text);
    if (n < 0) n = 0;
    flags = kx::LabelSetText(heap, digital, reinterpret_cast<const uInt8 *>(text), n, 0, 0);
    if (flags & kLabelSizeChanged) {
      ObjSendInval(heap, numeric);
      Rect b = kx::PartHdr(heap, numeric)->bounds;
      ObjSendSetBounds(heap, numeric, &b, 0);
      ObjSendInval(heap, numeric);
    }
    flags |= kx::DisplayValNoBkup(heap, numeric, nullptr, data);
  } else {
    int32 focus = RootWord(heap, kRootFocusWord);
    SetRootWord(heap, kRootFocusWord, 0);
    flags = kx::DisplayValNoBkup(heap, numeric, nullptr, data);
    SetRootWord(heap, kRootFocusWord, focus);
  }
  return flags;
}

void ObjUnitLabelFollow(OHeap heap, int32 obj, int32 sourceTextPart) {
  int32 unit = ObjFindPart(heap, obj, kPartUnitLabelOf, 0);
  if (!kx::ObjLive(heap, unit, kHdr)) return;
  const ObjEditNeighbours &h = ObjEditHooks();
  if (sourceTextPart) {
    int32 label = h.showUnitLabel ? h.showUnitLabel(heap, unit) : ObjFindPart(heap, unit, kPartUnitLabel, 0);
    if (kx::ObjLive(heap, label, kHdr)) {
      uInt8 text[256];
      ObjGetTextPart(heap, sourceTextPart, text);
      kx::LabelSetText(heap, label, text + 1, text[0], 0, 0);
      kx::PartHdr(heap, label)->flags |= kTextFlagChanged;
      ObjSendInval(heap, label);
      Rect b = kx::PartHdr(heap, obj)->bounds;
      ObjSendSetBounds(heap, obj, &b, 0);
    }
  } else {
    int32 label = ObjFindPart(heap, unit, kPartUnitLabel, 0);
    if (kx::ObjLive(heap, label, kHdr)) kx::LabelSetText(heap, label, reinterpret_cast<const uInt8 *>("   "), 3, 0, 0);
  }
  if (h.applyUnitLabel) h.applyUnitLabel(heap, obj);
}

void DisplayValInDefaultWindow(OHeap heap, int32 obj, const void *data, Bool32 viaDisplayObject) {
  int32 target = obj;
  if (viaDisplayObject) target = kx::ObjBodyFits(heap, obj, kDisplayViaDdoWord + 4) ? kx::OHeapWord(heap, obj + kDisplayViaDdoWord) : 0;
  if (!kx::ObjLive(heap, target, 4)) return;
  InDefaultWindow(heap, viaDisplayObject, [&] { kx::DisplayValNoBkup(heap, target, nullptr, data); });
}

void RedrawHeapInDefaultWindow(OHeap heap) {
  UHandle vi = kx::HeapVI(heap);
  if (vi && *vi && AZGetHandleSize(vi) >= kInstrRecSizeBytes &&
      (reinterpret_cast<InstrRec *>(*vi)->flags & kVIFlagNeedsCompile) && ObjEditHooks().compileVI)
    ObjEditHooks().compileVI(vi);
  InDefaultWindow(heap, false, [&] {
    int32 top = RootWord(heap, kRootTopWord);
    if (kx::ObjLive(heap, top, 4)) {
      Bool32 suppressed = kx::SuppressBackup(vi, 1);
      ObjSendDraw(heap, top, 0, 0, 0);
      if (suppressed) kx::SuppressBackup(vi, 0);
    }
    ObjCommitStashText(heap, 0);
  });
}

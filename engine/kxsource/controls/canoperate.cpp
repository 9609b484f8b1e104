// Whether the user may change an object's value now: always in edit mode;
// while the VI runs, controls may and indicators may not, except when the
// VI is held at a breakpoint and the connector pane links them.
#include "kxclasses.h"
#include "kxctrlop.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjparts.h"
#include "kxtextpart.h"
#include "mgmemory.h"

namespace {

constexpr uInt32 kStateEditMode = 0x80000, kStateHeldRetry = 0x80;
constexpr int32 kFlagIndicator = 0x1;
constexpr int32 kFPConPaneWord = 48;
constexpr int32 kPaneCount = 15, kPaneTerms = 16, kPaneTermSize = 16, kPaneTermFlags = 4;
constexpr int32 kTermAlways = 0x200, kTermLinked = 0x400;

// The panel's connector pane, 0 none.
int32 PaneOf(OHeap heap) {
  const int32 fp = kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTopWord);
  const int32 pane = kx::ObjBodyFits(heap, fp, kFPConPaneWord + 4) ? kx::OHeapWord(heap, fp + kFPConPaneWord) : 0;
  return pane && kx::ObjBodyFits(heap, pane, kPaneTerms) ? pane : 0;
}
int32 TermCount(OHeap heap) {
  const int32 pane = PaneOf(heap);
  return pane ? *(*heap + pane + kPaneCount) : 0;
}
// The flag word of terminal n of the panel's connector pane; -1 when the
// pane or the terminal is missing.
int32 TermFlags(OHeap heap, int32 n) {
  const int32 pane = PaneOf(heap), count = TermCount(heap);
  if (n < 0 || n >= count || !kx::ObjBodyFits(heap, pane, kPaneTerms + kPaneTermSize * count)) return -1;
  return *reinterpret_cast<const uInt16 *>(*heap + pane + kPaneTerms + kPaneTermSize * n + kPaneTermFlags);
}

int32 ConnectorOf(OHeap heap, int32 obj) {
  for (int32 o = obj, depth = 0; o && kx::ObjLive(heap, o, int32(sizeof(ObjPartHeader))) && depth < 32;
       o = kx::PartHdr(heap, o)->owner, ++depth)
    if (OHeapObjClass(heap, o) == kClassFPDataController &&
        kx::ObjLive(heap, o, int32(sizeof(FrontPanelDataControllerRec))))
      return kx::ObjRec<FrontPanelDataControllerRec>(heap, o)->conNum;
  return -1;
}

}  // namespace

Bool32 CanOperateObj(OHeap heap, int32 obj) {
  UHandle vi = heap ? kx::HeapVI(heap) : nullptr;
  if (!vi || !*vi || AZGetHandleSize(vi) < kInstrRecSizeBytes || !kx::ObjLive(heap, obj, 4)) return 0;
  const InstrRec *r = reinterpret_cast<const InstrRec *>(*vi);
  const bool edit = (r->state & kStateEditMode) != 0;
  if (OHeapKind(heap) == kOHeapKindBDHP) return edit;
  if (edit) return 1;
  const uInt32 s = r->execState & kVIStateMask;
  const bool held = s == viSuspend || (s == viRetrying && (r->state & kStateHeldRetry));
  const int32 term = held ? ConnectorOf(heap, obj) : -1;
  if (!(kx::OHeapWord(heap, obj) & kFlagIndicator)) {
    if (!held || term < 0) return 1;
    const int32 own = TermFlags(heap, term);
    if (own >= 0 && (own & kTermAlways)) return 1;
    for (int32 k = 0, n = TermCount(heap); k < n; ++k) {
      const int32 f = TermFlags(heap, k);
      if (k != term && f >= 0 && (f & kTermLinked) && (f & 0xFF) == term) return 0;
    }
    return 1;
  }
  if (!held) return 0;
  if (term < 0) return 1;
  const int32 f = TermFlags(heap, term);
  if (f < 0 || !(f & kTermLinked)) return 1;
  // The linked terminal is checked against the pane before it is read: a
  // link outside the pane counts as none.
  const int32 linked = TermFlags(heap, f & 0xFF);
  if (linked < 0) return 1;
  return (linked & kTermAlways) ? 1 : 0;
}

// The selection list of a heap and its marquee.
#include "kxselect.h"

#include <cstring>

#include "kxclasses.h"
#include "kxinstr.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "wport.h"
#include "wtimer.h"

using namespace kx::panel;

namespace {

// The Diagram's lists of nodes and wires.
constexpr int32 kDiagNodes = 8, kDiagWires = 12;

// One set for the whole process, shared by all heaps. A pen left at 0 makes PhasePen fall back to
// the normal pen, so the marquee can be drawn before SetMarqueePens has run.
struct MarqueeSetup {
  int32 pens[8] = {};
  DColor fore = kDColorBlack, back = kDColorWhite;
  int32 period = kMarqueeDefaultPeriod;
  UHandle clipboardVI = nullptr;
};
MarqueeSetup &Setup() {
  static MarqueeSetup s;
  return s;
}

int32 Root(OHeap heap) { return heap && *heap ? OHeapRoot(heap) : 0; }

// The result points into the heap's own block and is null when the root's body is too short to
// hold the word. Fetch it again after a call that may allocate in the heap; don't keep it.
int32 *SelField(OHeap heap) {
  const int32 root = Root(heap);
  if (!kx::ObjBodyFits(heap, root, 4 * (kRootSelListWord + 1))) return nullptr;
  return &kx::OHeapWord(heap, root + 4 * kRootSelListWord);
}

// The list word, the list made when the heap has none yet; 0 when it
// cannot be had.
int32 SelList(OHeap heap, bool make) {
  int32 *field = SelField(heap);
  if (!field) return 0;
  // A word that no longer names a valid list counts as no list. With make set it is overwritten by
  // a new one.
  if (*field && ObjListIsValid(heap, *field)) return *field;
  if (!make) return 0;
  const int32 list = NewOHeapObj(heap, 8, kClassList);
  if (!list) return 0;
  // The first word of a list is its entry count, so zero makes it empty. HeapClearSelection
  // empties the list by the same write.
  kx::OHeapWord(heap, list) = 0;
  // The allocation may have moved the heap's block, which would leave the earlier address stale.
  field = SelField(heap);
  *field = list;
  return list;
}

// The offset is in bytes, unlike the word index behind SelField. The body has to reach two bytes
// past it, or the answer is null.
int16 *RootShort(OHeap heap, int32 byte) {
  const int32 root = Root(heap);
  if (!kx::ObjBodyFits(heap, root, byte + 2)) return nullptr;
  return reinterpret_cast<int16 *>(*heap + root + byte);
}

int32 SelState(OHeap heap) {
  const int16 *s = RootShort(heap, kRootSelStateByte);
  return s ? *s : 0;
}

void SetSelState(OHeap heap, int32 bits, bool on) {
  if (int16 *s = RootShort(heap, kRootSelStateByte))
    *s = static_cast<int16>(on ? (*s | bits) : (*s & ~bits));
}

bool IsWire(OHeap heap, int32 obj) { return ClassOf(heap, obj) == kClassSignal; }
bool IsPane(OHeap heap, int32 obj) { return ClassOf(heap, obj) == kClassConnectorPane; }

// A class without a method of its own for a message has an error method in that slot, so this is
// asked before sending. An object without a class answers false.
bool Understands(OHeap heap, int32 obj, int slot) {
  const int32 cls = ClassOf(heap, obj);
  return cls >= 0 && !ObjSlotIsErrorMethod(cls, slot);
}

// Without the message, the object itself is taken out of the list, so the insert that follows in
// HeapSelectObj does not list it twice.
void SelectWholeOf(OHeap heap, int32 obj) {
  if (Understands(heap, obj, kMsgSelectWhole))
    ObjSendSelectWhole(heap, obj);
  else
    HeapDeselectObj(heap, obj);
}

void FindUnhilite(OHeap heap, int32 obj) {
  if (auto *forget = ObjNeighbourHooks().findForgetObj) forget(heap, obj);
}

// An object is never selected with one that holds it: its selected owners
// leave the selection (a bounded walk, for a damaged heap's owner loop).
void DeselectOwners(OHeap heap, int32 obj) {
  int32 owner = HasHdr(heap, obj) ? kx::PartHdr(heap, obj)->owner : 0;
  for (int32 depth = 0; owner && HasHdr(heap, owner) && depth < kMaxNesting; ++depth) {
    HeapDeselectObj(heap, owner);
    owner = kx::PartHdr(heap, owner)->owner;
  }
}

bool IsClipboardHeap(OHeap heap) {
  return Setup().clipboardVI && kx::HeapVI(heap) == Setup().clipboardVI;
}

void PhasePen(OHeap heap, DColor fore, DColor back) {
  const int16 *phase = RootShort(heap, kRootMarqueePhaseByte);
  // The mask keeps the index within 0 to 7 for any phase, including a negative one after the short
  // has wrapped: phase 9 takes pen 1, and -32768 takes pen 0.
  const int32 pen = Setup().pens[(phase ? *phase : 0) & 7];
  if (pen)
    DSelectPen(pen, fore, back);
  else
    DSelectNormPen(fore, back);
}

void SelectPhasePen(OHeap heap) { PhasePen(heap, Setup().fore, Setup().back); }

// A copy of the list's entries, so that a walk survives the list changing.
template <class Fn>
void ForEachSelected(OHeap heap, Fn &&fn) {
  for (int32 obj : ListEntries(heap, SelList(heap, false))) fn(obj);
}

// Flags 0 draws the outline with the current pen. Flag 0x20 takes it away, which for a class
// without a frame method means invalidating the bounds so that the window repaints them.
void FrameOf(OHeap heap, int32 obj, int32 flags) {
  if (!HasHdr(heap, obj)) return;
  if (Understands(heap, obj, kMsgDragFrame)) {
    Point none{0, 0};
    ObjSendDragFrame(heap, obj, heap, &none, flags);
    return;
  }
  // Objects of classes without a frame method are outlined by their bounds.
  Rect r = kx::PartHdr(heap, obj)->bounds;
  if (flags & 0x20) {
    if (Wind w = PanelWindow(heap)) WInvalRect(w, &r);
  } else {
    DFrameRect(&r);
  }
}

// Makes the heap's window the drawing port for a scope and puts the previous port back at its end.
// Window() is null when the heap has no panel window, and the port is restored only if the setup
// succeeded.
class Port {
 public:
  explicit Port(OHeap heap) : w_(PanelWindow(heap)) {
    if (w_) ok_ = WSetup(w_, &saved_) == 0;
  }
  ~Port() {
    if (ok_) WRestore(saved_);
  }
  // A copy would restore the saved port a second time.
  Port(const Port &) = delete;
  Port &operator=(const Port &) = delete;
  Wind Window() const { return w_; }

 private:
  Wind w_ = nullptr, saved_ = nullptr;
  bool ok_ = false;
};

}  // namespace

// ---- The list ----

int32 ListFind(OHeap heap, int32 list, int32 value) {
  return ObjListIsValid(heap, list) ? ObjListFind(heap, list, value) : -1;
}

std::vector<int32> ListEntries(OHeap heap, int32 list) {
  std::vector<int32> out;
  for (int32 i = 0, n = ObjListCount(heap, list); i < n; ++i) out.push_back(ObjListEntry(heap, list, i));
  return out;
}

int32 HeapSelCount(OHeap heap) { return ObjListCount(heap, SelList(heap, false)); }

int32 HeapSelEntry(OHeap heap, int32 index) {
  const int32 list = SelList(heap, false);
  return index >= 0 && index < ObjListCount(heap, list) ? ObjListEntry(heap, list, index) : 0;
}

// Adds the object at the end of the selection. The answer is 0 or kSelMemFull, and 0 also covers
// an object that was refused, so it does not prove that the object is now selected.
int32 HeapSelectObj(OHeap heap, int32 obj) {
  if (!heap || !*heap || !obj) return 0;
  // Wires go in as they are. For other objects this step, unless the state bit turns it off,
  // removes the owners so that a holder and its content are not selected together.
  if (!IsWire(heap, obj) && !(SelState(heap) & kSelStateNoNormalise)) {
    SelectWholeOf(heap, obj);
    DeselectOwners(heap, obj);
  }
  if (!SelList(heap, true)) return kSelMemFull;
  int32 *field = SelField(heap);
  const int32 n = ObjListCount(heap, *field);
  // A connector pane does not share the selection: nothing joins a list that starts with a pane,
  // and a pane joins only an empty list.
  if (n > 0 && (IsPane(heap, ObjListEntry(heap, *field, 0)) || IsPane(heap, obj))) return 0;
  int32 list = *field;
  // The insert gets the address of a local copy because it may change the list word. The word is
  // then stored through a newly fetched field, before the error is looked at.
  const MgErr err = kx::UndoListInsert(heap, &list, obj, 0x7fffffff);
  *SelField(heap) = list;
  return err ? kSelMemFull : 0;
}

// Answers 1 when the object was in the selection and 0 when there was nothing to remove, so
// callers such as DeselectOwners need not test first.
int32 HeapDeselectObj(OHeap heap, int32 obj) {
  const int32 list = SelList(heap, false);
  const int32 at = ListFind(heap, list, obj);
  if (at < 0) return 0;
  int32 l = list;
  kx::UndoListDeleteAt(heap, &l, at);
  *SelField(heap) = l;
  FindUnhilite(heap, obj);
  return 1;
}

int32 HeapIsObjSelected(OHeap heap, int32 obj) {
  return ListFind(heap, SelList(heap, false), obj) >= 0 ? 1 : 0;
}

int32 HeapToggleSelectObj(OHeap heap, int32 obj) {
  if (HeapIsObjSelected(heap, obj)) {
    HeapDeselectObj(heap, obj);
    return 0;
  }
  HeapSelectObj(heap, obj);
  return 1;
}

int32 HeapReplaceSelectedObj(OHeap heap, int32 oldObj, int32 newObj) {
  if (!HeapIsObjSelected(heap, oldObj)) return 0;
  if (!IsWire(heap, newObj)) SelectWholeOf(heap, newObj);
  // SelectWhole of the new object may have taken the old one out with it.
  int32 list = SelList(heap, false);
  // In that case there is no entry left to replace, so the new object is added in the ordinary
  // way.
  if (ListFind(heap, list, oldObj) < 0) {
    HeapSelectObj(heap, newObj);
    return 1;
  }
  kx::UndoListReplace(heap, &list, oldObj, newObj);
  *SelField(heap) = list;
  return 1;
}

void HeapClearSelection(OHeap heap) {
  if (!heap || !*heap) return;
  Port port(heap);
  if (port.Window()) {
    // The hiding must come before the list is emptied, because it walks the entries to take their
    // frames away.
    HeapHideSelection(heap);
    WKillTimer(port.Window(), kMarqueeTimerId);
  }
  if (HeapSelCount(heap) <= 0) return;
  int32 list = SelList(heap, false);
  // The list is backed up for undo before it changes. If the backup fails, the selection stays as
  // it was.
  if (kx::UndoBackupDataObj(heap, &list)) return;
  *SelField(heap) = list;
  for (int32 i = ObjListCount(heap, list) - 1; i >= 0; --i) FindUnhilite(heap, ObjListEntry(heap, list, i));
  // Only the count is cleared. The list object stays in the root and SelList hands it out again
  // for the next selection.
  kx::OHeapWord(heap, *SelField(heap)) = 0;
}

void HeapSelectAll(OHeap heap) {
  HeapClearSelection(heap);
  const int32 top = RootWord(heap, kRootTopWord);
  if (!top) {
    DBAssert(__FILE__, __LINE__, "a heap without its top object");
    return;
  }
  if (ClassOf(heap, top) == kClassFrontPanel) {
    const int32 z = Word(heap, top, kClusterZPlaneList);
    for (int32 i = 0, n = ObjListCount(heap, z); i < n; ++i) {
      int32 obj = ObjListEntry(heap, z, i);
      // A data controller in the z-order list stands for its ddo, and that is the object selected.
      // A controller whose ddo is 0 is passed over.
      if (KindOf(heap, obj) == kx::FourCC("DCO ")) obj = Word(heap, obj, offsetof(FrontPanelDataControllerRec, ddo));
      // A nonzero answer means memory is full, so the walk stops and keeps what has been selected
      // so far.
      if (obj && HeapSelectObj(heap, obj)) return;
    }
    return;
  }
  const int32 nodes = Word(heap, top, kDiagNodes), wires = Word(heap, top, kDiagWires);
  for (int32 i = 0, n = ObjListCount(heap, nodes); i < n; ++i)
    if (HeapSelectObj(heap, ObjListEntry(heap, nodes, i))) return;
  for (int32 i = 0, n = ObjListCount(heap, wires); i < n; ++i)
    if (HeapSelectObj(heap, ObjListEntry(heap, wires, i))) return;
}

// ---- The marquee ----

void SetMarqueePens(const int32 pens[8], DColor fore, DColor back) {
  std::memcpy(Setup().pens, pens, sizeof Setup().pens);
  Setup().fore = fore;
  Setup().back = back;
}

void SelectMarqueePen(OHeap heap, DColor colour) { PhasePen(heap, colour, colour); }

// Zero or a negative period brings back the default, so the timer is not started with such a
// value.
void SetMarqueePeriod(int32 ms) { Setup().period = ms > 0 ? ms : kMarqueeDefaultPeriod; }
int32 MarqueePeriod() { return Setup().period; }
void SetClipboardVI(UHandle vi) { Setup().clipboardVI = vi; }

void HeapDrawSelection(OHeap heap) {
  ForEachSelected(heap, [&](int32 obj) { FrameOf(heap, obj, 0); });
}

int32 HeapShowSelection(OHeap heap) {
  if (!heap || !*heap || IsClipboardHeap(heap)) return 0;
  Port port(heap);
  // The shown bit keeps a second call from drawing again and starting the timer again while the
  // marquee is up.
  if (!port.Window() || HeapSelCount(heap) <= 0 || (SelState(heap) & kSelStateShown)) return 0;
  SetSelState(heap, kSelStateShown, true);
  DPenSave pen;
  DSavePen(&pen);
  SelectPhasePen(heap);
  HeapDrawSelection(heap);
  DRestorePen(&pen);
  WStartTimer(port.Window(), Setup().period, kMarqueeTimerId);
  return 1;
}

// Answers the shown bit as it was before the call, so the caller can tell whether a marquee was
// up.
int32 HeapHideSelection(OHeap heap) {
  const int32 was = SelState(heap) & kSelStateShown;
  if (HeapSelCount(heap) <= 0 || !was) return was;
  SetSelState(heap, kSelStateShown, false);
  ForEachSelected(heap, [&](int32 obj) {
    FrameOf(heap, obj, 0x20);
    FindUnhilite(heap, obj);
  });
  return was;
}

void HeapBlinkSelection(OHeap heap) {
  if (HeapSelCount(heap) <= 0 || !(SelState(heap) & kSelStateShown)) return;
  Port port(heap);
  if (!port.Window()) return;
  // The frames are kept inside the drawing area, as the tick draws straight into the window. Clip
  // and pen are put back in the reverse order of saving.
  const Rect clip = HeapDrawingArea(heap);
  WClipSave save{};
  WLimitClip(&clip, &save);
  DPenSave pen;
  DSavePen(&pen);
  SelectPhasePen(heap);
  HeapDrawSelection(heap);
  DRestorePen(&pen);
  WRestoreClip(&save);
  // The period is read at every start, so a change by SetMarqueePeriod is passed on with the next
  // blink.
  WStartTimer(port.Window(), Setup().period, kMarqueeTimerId);
}

void HeapMarqueeTick(OHeap heap) {
  // The phase moves on before the drawing, so this tick already uses the next pen.
  if (int16 *phase = RootShort(heap, kRootMarqueePhaseByte)) *phase = static_cast<int16>(*phase + 1);
  HeapBlinkSelection(heap);
}

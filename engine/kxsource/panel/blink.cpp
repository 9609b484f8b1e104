// Blinking controls: the panels' blink lists, the global state, the timer on
// the application window and the classes' Blink methods.
//
// A tick flips the phase and sends every listed control of a running
// ordinary VI with a visible panel the phase message; the control paints
// its blink parts in the blink colours (45) or its normal colours (44)
// through its own painter. A tick that consumes a stop request never starts
// the timer again, so the timer ends after the last control stops.
#include "kxblink.h"

#include <set>

#include "execneighbours.h"
#include "kxcfgkeys.h"
#include "kxclasses.h"
#include "kxclose.h"
#include "kxctlaction.h"
#include "kxctrlrecs.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxload.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxpanelinit.h"
#include "kxsettings.h"
#include "kxslide.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "wevent.h"
#include "wport.h"
#include "wtimer.h"

using namespace kx::panel;

namespace {

// count is the sum of the list lengths of the panels in gCounted, stop asks the next tick to
// cancel the timer, and phase is the look last chosen by a tick. A change to a counted panel's
// list must change count by the same amount.
BlinkState gState;
// The panels whose lists are in the count.
std::set<OHeap> gCounted;

constexpr uInt32 kRunningBits = 0x2 | 0x8;

// The reference points into heap memory, so it is taken afresh for each access and not held across
// a call that can allocate, such as NewOHeapObj.
int32 &ListWord(OHeap heap) { return kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootBlinkListWord); }
int32 ListOf(OHeap heap) {
  if (!heap || !*heap || !OHeapRoot(heap)) return 0;
  const int32 list = ListWord(heap);
  // A list word that fails the validity test reads as no list, so callers treat the panel as one
  // where nothing blinks.
  return list && ObjListIsValid(heap, list) ? list : 0;
}

const InstrRec *RecOf(OHeap heap) {
  if (!heap || !*heap || !OHeapRoot(heap)) return nullptr;
  // The root holds the VI handle as a 32-bit word. Going through uInt32 keeps the widening from
  // copying the sign bit into the upper half of a 64-bit pointer.
  UHandle vi = reinterpret_cast<UHandle>(static_cast<uintptr_t>(static_cast<uInt32>(RootWord(heap, kRootVIWord))));
  // The size test makes sure that the whole InstrRec lies inside the block before callers read its
  // fields.
  if (!vi || !AZIsValidHandle(vi) || AZGetHandleSize(vi) < kInstrRecSizeBytes) return nullptr;
  return reinterpret_cast<const InstrRec *>(*vi);
}
bool OrdinaryPanel(OHeap heap) {
  const InstrRec *r = RecOf(heap);
  return r && IsPanelHeap(heap) && r->viType == kVITypeNormal;
}
bool Running(OHeap heap) {
  const InstrRec *r = RecOf(heap);
  return r && (r->execState & kVIStateMask & kRunningBits);
}

DColor BlinkFore() { return static_cast<DColor>(Settings().key[kCfgBlinkForeColor]); }
DColor BlinkBack() { return static_cast<DColor>(Settings().key[kCfgBlinkBackColor]); }
int32 Period() {
  const int32 ms = Settings().key[kCfgBlinkInterval];
  // A zero or negative setting falls back to 1000, so the timer is not started with an unusable
  // period.
  return ms > 0 ? ms : 1000;
}

// The blink parts of a class, zero-ended; null for a class without a list.
const int32 *BlinkParts(int32 cls) {
  static const int32 kBool[] = {21, 22, 25, 0}, kNum[] = {10, 41, 0}, kStr[] = {11, 0}, kRing[] = {10, 14, 12, 0},
                     kSlide[] = {kPartDigitalOf, kPartThumb, kPartFill, 0}, kDigital[] = {kPartDigitalOf, 0},
                     kNone[] = {0};
  switch (cls) {
    case kClassBoolean: return kBool;
    case kClassNumeric: case kClassColorBox: case kClassColorRamp: return kNum;
    case kClassString: case kClassTag: case kClassPath: return kStr;
    case kClassRing: return kRing;
    case kClassSlide: case kClassKnob: return kSlide;
    case kClassTable: case kClassGraphChart: return kDigital;
    // An empty list differs from null: BlinkPartsFlagged finds no part for a listbox and answers
    // false, while null makes it test the control's own overlap flag.
    case kClassListbox: return kNone;
    default: return nullptr;
  }
}
bool InList(const int32 *parts, int32 id) {
  for (; parts && *parts; ++parts)
    if (*parts == id) return true;
  return false;
}

bool Hidden(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj)->flags & kPFlagHidden; }
// HasHdr must come first, because the other two tests read the part header.
bool Skip(OHeap heap, int32 obj) { return !HasHdr(heap, obj) || Hidden(heap, obj) || !WNeedsDraw(&kx::PartHdr(heap, obj)->bounds); }

// The flag 0x4 test: a blink part overlapped (for a class without a list,
// the control itself).
bool BlinkPartsFlagged(OHeap heap, int32 obj) {
  const int32 *parts = BlinkParts(ClassOf(heap, obj));
  if (!parts) return kx::PartHdr(heap, obj)->flags & kPFlagOverlap;
  const int32 list = kx::ObjPartsList(heap, obj);
  for (int32 i = 0, n = ObjListCount(heap, list); i < n; ++i) {
    const int32 p = ObjListEntry(heap, list, i);
    if (HasHdr(heap, p) && InList(parts, kx::PartHdr(heap, p)->partID) && (kx::PartHdr(heap, p)->flags & kPFlagOverlap))
      return true;
  }
  return false;
}

void InvalObj(OHeap heap, int32 obj) {
  if (HasHdr(heap, obj) && !ObjSlotIsErrorMethod(ClassOf(heap, obj), kMsgInval)) ObjSendInval(heap, obj, kInvalWhole);
}

// The visible blink parts, from the last to the first.
void BlinkInvalParts(OHeap heap, int32 obj) {
  if (Skip(heap, obj)) return;
  const int32 list = kx::ObjPartsList(heap, obj);
  for (int32 i = ObjListCount(heap, list) - 1; i >= 0; --i) {
    const int32 p = ObjListEntry(heap, list, i);
    if (HasHdr(heap, p) && !Hidden(heap, p) && IsBlinkPart(heap, obj, kx::PartHdr(heap, p)->partID)) InvalObj(heap, p);
  }
}

// The painters' Blink: the value painted in mode 1 (45) or 2 (44); with a
// transparent blink colour the blink look only invalidates the blink parts,
// and an overlapped control is invalidated whole.
int32 StdBlink(OHeap heap, int32 obj, ObjArg data, ObjArg message, ObjArg) {
  if (Skip(heap, obj)) return 0;
  const int32 msg = message.Int();
  // The control's own flag is the cheap test; the parts are searched only when it is set. Drawing
  // directly could paint over whatever overlaps the control, so it waits for an ordinary update
  // instead.
  if ((kx::PartHdr(heap, obj)->flags & kPFlagOverlap) && BlinkPartsFlagged(heap, obj)) {
    InvalObj(heap, obj);
    return 0;
  }
  // One transparent colour is enough to rule out direct painting in the blink look, since the old
  // pixels would show through. The tick has flipped the phase by then, so BlinkResolveKind yields
  // the blink look for the later repaint.
  const bool opaque = BlinkFore() != kDColorTransparent && BlinkBack() != kDColorTransparent;
  if (opaque || msg == kBlinkMsgNormal)
    ObjSendDraw(heap, obj, data.Ptr<void>(), 0, msg == kBlinkMsgNormal ? kDrawBlinkOff : kDrawBlinkOn);
  else
    BlinkInvalParts(heap, obj);
  return 0;
}

// Controls without blink parts: 44 draws, 45 invalidates.
int32 DDOBlink(OHeap heap, int32 obj, ObjArg data, ObjArg message, ObjArg) {
  if (!HasHdr(heap, obj) || Hidden(heap, obj)) return 0;
  const int32 msg = message.Int();
  if (msg == kBlinkMsgNormal)
    ObjSendDraw(heap, obj, data.Ptr<void>(), 0, kDrawNormal);
  else if (msg == kBlinkMsgBlink)
    InvalObj(heap, obj);
  else
    DBAssert(__FILE__, __LINE__, "a Blink message other than 44 or 45");
  return 0;
}

}  // namespace

const BlinkState &BlinkStateNow() { return gState; }

void BlinkInit() {
  gState = BlinkState{};
  gCounted.clear();
}

// Membership in gCounted keeps a panel from being added twice. A panel with an empty list is
// entered too, so that BlinkRemove and BlinkRemovePanel later adjust the count for it.
void BlinkAddPanelCount(OHeap heap) {
  if (!OrdinaryPanel(heap) || gCounted.count(heap)) return;
  gCounted.insert(heap);
  gState.count += ObjListCount(heap, ListOf(heap));
}

// The list is read here to learn how much to subtract, so the heap must still be intact. A panel
// that was not counted, or a second call, changes nothing.
void BlinkRemovePanel(OHeap heap) {
  if (!gCounted.erase(heap)) return;
  const int32 n = ObjListCount(heap, ListOf(heap));
  gState.count -= n;
  if (gState.count < 0) {
    DBAssert(__FILE__, __LINE__, "the blink count went below 0");
    gState.count = 0;
  }
  // With a count of 3 and a panel listing 3 controls, the count reaches 0 and the next tick ends
  // the timer. A panel that listed nothing does not ask for a stop.
  if (n && gState.count == 0) gState.stop = 1;
}

Bool32 BlinkWhichList(OHeap heap, int32 obj) {
  if (!obj || !OrdinaryPanel(heap)) return 0;
  const int32 list = ListOf(heap);
  return list && ObjListFind(heap, list, obj) >= 0 ? 1 : 0;
}

// Returns 1 only when the control was in the list. On a panel outside gCounted the list shrinks
// but the count stays, because its entries were never added.
int32 BlinkRemove(OHeap heap, int32 obj) {
  const int32 list = ListOf(heap);
  if (!list || !ObjListRemove(heap, list, obj)) return 0;
  if (gCounted.count(heap)) {
    if (gState.count <= 0)
      DBAssert(__FILE__, __LINE__, "removing from an empty blink count");
    else
      --gState.count;
    if (gState.count == 0) gState.stop = 1;
  }
  return 1;
}

void BlinkSetOn(OHeap heap, int32 obj, Bool32 on) {
  if (!HasHdr(heap, obj) || IsInArray(heap, obj)) return;
  if (!OrdinaryPanel(heap)) {
    DBAssert(__FILE__, __LINE__, "blinking outside the front panel of an ordinary VI");
    return;
  }
  if (!on) {
    // Only a control that was really listed needs repainting, as it may still show the blink
    // colours.
    if (BlinkRemove(heap, obj)) InvalObj(heap, obj);
    return;
  }
  if (BlinkWhichList(heap, obj)) return;
  // This must precede the insertion: it adds the entries already listed, and the new control is
  // added once at the end. Counting afterwards would include the new control twice.
  if (!gCounted.count(heap)) BlinkAddPanelCount(heap);
  int32 list = ListOf(heap);
  if (!list) {
    // The panel's first blinking control: its list made.
    list = NewOHeapObj(heap, 8, kClassList);
    if (!list) return;
    kx::OHeapWord(heap, list) = 0;
    ListWord(heap) = list;
  }
  // On failure the count is left alone, so it still matches the list. The list is passed by
  // address and stored back in the root below, since insertion may give it a new place.
  if (ObjListInsert(heap, &list, obj, ObjListCount(heap, list)) != mgNoErr) return;
  ListWord(heap) = list;
  // The post-increment yields the old count, so only the step from 0 to 1 starts the timer; going
  // from 1 to 2 leaves the running one undisturbed.
  if (gState.count++ == 0) BlinkStartTimer(1);
}

void BlinkStartTimer(int32 kind) {
  if (kind != 1) {
    DBAssert(__FILE__, __LINE__, "a blink kind other than 1");
    return;
  }
  // A stop may still be pending from the last control that was removed. Left set, it would make
  // the next tick cancel the timer just started.
  gState.stop = 0;
  WStartTimer(kAppWind, Period(), kBlinkTimerId);
}

Bool32 BlinkPanelPass(OHeap heap, int32 list, int32 message) {
  Wind w = PanelWindow(heap);
  if (!w || !list) return 0;
  Wind saved = nullptr;
  if (WSetup(w, &saved) != 0) return 0;
  Bool32 sent = 0;
  // The count is read again on each round, because a control's method may alter the list during
  // the pass.
  for (int32 i = 0; i < ObjListCount(heap, list); ++i) {
    const int32 ctl = ObjListEntry(heap, list, i);
    if (!HasHdr(heap, ctl)) continue;
    void *data = CtlValuePtr(heap, ctl);
    if (!data) continue;
    if (!ObjSlotIsErrorMethod(ClassOf(heap, ctl), kMsgCompKind)) ObjSendCompKind(heap, ctl, data, message);
    // The result reports that a control with a value was visited, even if its class has no usable
    // method; callers use it to decide on WUpdate.
    sent = 1;
  }
  WRestore(saved);
  return sent;
}

void BlinkTimerTick(int32 id) {
  if (id != kBlinkTimerId) return;
  bool stopped = false;
  if (gState.stop) {
    gState.stop = 0;
    WKillTimer(kAppWind, kBlinkTimerId);
    stopped = true;
    // If the blink look is showing, the tick goes on instead: the flip below gives the normal
    // phase, and one last pass of 44 repaints the controls in their normal colours.
    if (gState.phase == kBlinkPhaseNormal) return;
  } else if (gState.count == 0 && gState.phase == kBlinkPhaseNormal) {
    // A tick already queued when the timer was cancelled: nothing blinks.
    WKillTimer(kAppWind, kBlinkTimerId);
    return;
  }
  // The phase changes before the messages go out, so repaints they cause already resolve to the
  // new look. From the normal phase this tick sends 45, and the following one 44.
  gState.phase = gState.phase == kBlinkPhaseNormal ? kBlinkPhaseBlink : kBlinkPhaseNormal;
  const int32 msg = gState.phase == kBlinkPhaseBlink ? kBlinkMsgBlink : kBlinkMsgNormal;
  bool running = false;
  for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) {
    const InstrRec *r = reinterpret_cast<const InstrRec *>(*vi);
    if (r->viType != kVITypeNormal || !(r->execState & kVIStateMask & kRunningBits) || !r->fpHeap) continue;
    OHeap fp = reinterpret_cast<OHeap>(r->fpHeap);
    // A running VI counts here even when its window is hidden, so the timer keeps going until the
    // panel is shown.
    running = true;
    Wind w = PanelWindow(fp);
    if (w && WIsVisible(w) && BlinkPanelPass(fp, ListOf(fp), msg)) WUpdate(w);
  }
  // With no ordinary VI running the timer is not started again here; the startBlinkTimer hook does
  // that when it is called with a count above 0.
  if (running && !stopped && gState.count > 0) WStartTimer(kAppWind, Period(), kBlinkTimerId);
}

// Sends 44 without touching the shared phase, so other panels keep their rhythm.
void BlinkShowNormal(OHeap heap) {
  const int32 list = ListOf(heap);
  Wind w = PanelWindow(heap);
  if (!list || !ObjListCount(heap, list) || !w) return;
  if (BlinkPanelPass(heap, list, kBlinkMsgNormal)) WUpdate(w);
}

// An explicit blink mode passes through, which lets StdBlink force a look. Only kDrawNormal is
// resolved: a listed control of a running VI follows the phase, and the rest draw normally.
int32 BlinkResolveKind(OHeap heap, int32 obj, int32 kind) {
  if (kind == kDrawBlinkOn || kind == kDrawBlinkOff) return kind;
  if (kind != kDrawNormal) {
    DBAssert(__FILE__, __LINE__, "a blink draw kind other than 1, 2 or 4");
    return kind;
  }
  if (!BlinkWhichList(heap, obj) || !Running(heap)) return kDrawNormal;
  return gState.phase == kBlinkPhaseBlink ? kDrawBlinkOn : kDrawBlinkOff;
}

Bool32 IsBlinkPart(OHeap heap, int32 control, int32 part) {
  if (!HasHdr(heap, control)) return 0;
  const int32 cls = ClassOf(heap, control);
  return InList(BlinkParts(cls), part) ? 1 : 0;
}

void RegisterBlinkMethods() {
  // These are the same classes that have a case in BlinkParts. A class given StdBlink without a
  // list there would invalidate no parts when a blink colour is transparent.
  for (int32 cls : {kClassBoolean, kClassNumeric, kClassColorBox, kClassColorRamp, kClassString, kClassTag, kClassPath,
                    kClassRing, kClassSlide, kClassKnob, kClassListbox, kClassTable, kClassGraphChart})
    ObjSetMethod<kMsgCompKind>(cls, StdBlink);
  for (int32 cls : {kClassDataDisplayObject, kClassHandle, kClassPicture, kClassUserItem, kClassTypeDefinition})
    ObjSetMethod<kMsgCompKind>(cls, DDOBlink);
  for (int32 cls : {kClassArray, kClassCluster, kClassVariant, kClassRefNum, kClassPixmap, kClassOleVariant,
                    kClassContainer, kClassFrontPanel})
    ObjSetNullMethod(cls, kMsgCompKind);
}

// Loading and closing use the matching pair BlinkAddPanelCount and BlinkRemovePanel, which keeps
// the count in step with the open panels.
void InstallBlinkWiring() {
  RegisterBlinkMethods();
  SlideHooks().blinkResolveKind = BlinkResolveKind;
  ExecNeighboursOf().startBlinkTimer = [] {
    if (BlinkStateNow().count > 0) BlinkStartTimer(1);
  };
  CloseNeighbourHooks().stopHeapBlink = BlinkRemovePanel;
  LoadNeighbourHooks().panelLoaded = BlinkAddPanelCount;
}

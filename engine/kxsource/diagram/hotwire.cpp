// The hot wire (the one wire or terminal blinking under the wiring tool),
// the error beep of refused wiring attempts and the class methods of
// Signal and of the terminals that serve wiring (kxsignal.h).
#include <algorithm>
#include <cstring>

#include "kxbreakpts.h"
#include "kxcallbacks.h"
#include "kxcfgkeys.h"
#include "kxclasses.h"
#include "kxdragdata.h"
#include "kxexectexts.h"
#include "kxfixlinks.h"
#include "kxheapinval.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxselect.h"
#include "kxsettings.h"
#include "kxsignal.h"
#include "kxundo.h"
#include "mgdate.h"
#include "mgrect.h"
#include "toolbar.h"
#include "wiretbl.h"
#include "wservices.h"

using kx::bd::SignalRec;
using namespace kx::wt;

namespace {

// Compaction can move objects, so a pointer from here holds only until the next call that may
// compact; the callers fetch it again instead of keeping it.
SignalRec *Sig(OHeap heap, int32 s) { return kx::ObjRec<SignalRec>(heap, s); }
// ObjLive has to pass before the class is read, because the offset may name an object that has
// since gone.
bool LiveSignal(OHeap heap, int32 s) {
  return heap && s && kx::ObjLive(heap, s, kSignalSize) && OHeapObjClass(heap, s) == kClassSignal;
}
bool IsTermClass(int32 cls) { return cls == kClassTerminal || cls == kClassFPTerminal; }
bool LiveTerm(OHeap heap, int32 t) {
  return heap && t && kx::ObjLive(heap, t, int32(sizeof(TerminalRec))) && IsTermClass(OHeapObjClass(heap, t));
}
// With the animation off, nothing is registered for Flash, so a hot signal keeps its flag set and
// is drawn steadily hot.
bool BlinkOff() { return !Settings().key[kCfgHiliteAnimateWires]; }
bool TipsOn() { return Settings().key[kCfgShowTipStrips] != 0; }

// The hot object: one per process, on the user-interface thread.
struct Hot {
  // Null means that nothing is hot; the other fields then carry no meaning.
  OHeap heap = nullptr;
  int32 obj = 0;
  // For a signal, the wireID that was last made hot; for a terminal, 1.
  int32 segment = 0;
  // True only when WShowTip succeeded, so that switching off hides no tip it did not show.
  bool tip = false;
};
Hot gHot;

// The refused attempts of WireErrorBeep.
struct Refusals {
  OHeap heap = nullptr;
  int32 obj = 0;
  int32 count = 0;
  // Start of the current run of refusals; later refusals in the run do not move it.
  uInt32 firstMs = 0;
};
Refusals gRefusals;

// Redraws only the segment named by the signal's wireID, so a caller that wants another segment
// must set wireID first.
void InvalSegment(OHeap heap, int32 s) {
  const int32 t = Sig(heap, s)->wireTable;
  if (!t || WTCount(heap, t) < 2) return;
  const int32 seg = Sig(heap, s)->wireID;
  // The two joint indexes are packed in one word: 0x00030002 gives a = 2 and b = 3. With n = 4 the
  // valid indexes are 1 to 3.
  const int32 a = seg & 0xFFFF, b = (seg >> 16) & 0xFFFF, n = WTCount(heap, t);
  if (a < 1 || a >= n || b < 1 || b >= n) {
    // An index outside the table can come from a wireID that no longer fits it; redrawing the
    // whole wire still covers the segment.
    WTInvalSegments(heap, t, SignalWidth(heap, s), kWTInvalAll, heap, kWTNoOffset);
    return;
  }
  Rect r;
  WTSegmentRect(WTJoint(heap, t, 0), a, b, SignalWidth(heap, s), &r);
  HeapInvalRect(heap, &r);
}

// The wiring area of a terminal: its hot point outset by 4.
Rect TermSpotRect(OHeap heap, int32 term) {
  const Point p = WTTermHotPoint(heap, term);
  // The far edges take 5 because bottom and right are exclusive: a hot point at v 20, h 30 gives
  // 16, 26, 25, 35, a square of 9 centred on the point.
  return Rect{int16(p.v - 4), int16(p.h - 4), int16(p.v + 5), int16(p.h + 5)};
}

// Keeps at most one object hot. The same object is left alone, which lets SignalHotWire see a mere
// change of segment. The handler normally clears gHot itself; the reset here also covers an object
// that is no longer live.
void SwitchOffPrevious(OHeap heap, int32 obj) {
  if (!gHot.heap || (gHot.heap == heap && gHot.obj == obj)) return;
  if (kx::ObjLive(gHot.heap, gHot.obj, 4)) ObjSendHotWire(gHot.heap, gHot.obj, 0);
  gHot = Hot{};
}

// ---- Signal ----

int32 SignalHotWire(OHeap heap, int32 s, ObjArg on) {
  if (!LiveSignal(heap, s)) return 0;
  if (on.Int()) {
    if (gHot.heap == heap && gHot.obj == s && gHot.segment == Sig(heap, s)->wireID) return 0;
    SwitchOffPrevious(heap, s);
    if (gHot.obj == s && gHot.heap == heap) {
      // Another segment of the same wire: the old one is drawn plain.
      if (Sig(heap, s)->flags & kx::bd::kSigFlagHot) {
        const int32 now = Sig(heap, s)->wireID;
        // InvalSegment reads wireID, so the old segment is put there for the one call and the new
        // one restored afterwards.
        Sig(heap, s)->wireID = gHot.segment;
        Sig(heap, s)->flags &= ~kx::bd::kSigFlagHot;
        InvalSegment(heap, s);
        Sig(heap, s)->wireID = now;
      }
    } else if (!BlinkOff()) {
      // Registered only when the signal first becomes hot; a change of segment keeps the running
      // entry.
      CBRegister(heap, s, kHotWireBlinkMs);
    }
    gHot.heap = heap;
    gHot.obj = s;
    gHot.segment = Sig(heap, s)->wireID;
    Sig(heap, s)->flags ^= kx::bd::kSigFlagHot;
    InvalSegment(heap, s);
    return 0;
  }
  if (!BlinkOff()) CBUnregister(heap, s);
  if (gHot.heap == heap && gHot.obj == s) gHot = Hot{};
  // The flag may be in either phase of the blink, so a redraw is needed only if the wire was last
  // drawn hot.
  if (Sig(heap, s)->flags & kx::bd::kSigFlagHot) {
    Sig(heap, s)->flags &= ~kx::bd::kSigFlagHot;
    InvalSegment(heap, s);
  }
  return 0;
}

int32 SignalFlash(OHeap heap, int32 s) {
  // Nothing is toggled while the heap's root names no window.
  if (!LiveSignal(heap, s) || !kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootWindowWord)) return 0;
  Sig(heap, s)->flags ^= kx::bd::kSigFlagHot;
  InvalSegment(heap, s);
  return 0;
}

// Stretch (point, offset): the wire end at the point follows the offset.
int32 SignalStretch(OHeap heap, int32 s, ObjArg pointArg, ObjArg offsetArg, ObjArg, ObjArg, ObjArg) {
  const Point *p = pointArg.Ptr<Point>(), *off = offsetArg.Ptr<Point>();
  if (!LiveSignal(heap, s) || !p || !off) return 0;
  const Point at = *p, by = *off;
  // The margin covers the drawn wire with at least 6: a width of 1 gives 6, a width of 5 gives 7.
  const int32 width = std::max(SignalWidth(heap, s) + 2, int32(6));
  int32 t = Sig(heap, s)->wireTable;
  if (!t) return 0;
  // The old course is invalidated before the table changes, since afterwards its joints can no
  // longer be found.
  WTInvalSegments(heap, t, width, kWTInvalAll, heap, kWTNoOffset);
  // Two or more terminals at the point withhold the force flag from WTStretchEnd.
  const bool force = SignalCountTermsAt(heap, Sig(heap, s)->termList, at, nullptr) < 2;
  const int32 nt = WTStretchEnd(heap, t, at, by, force);
  if (!nt) return 0x10;
  // The same table without the rebuild flag needs no backup, new owner or second redraw.
  if (nt != t || (WTHeader(heap, nt)->flags & kWTRebuild)) {
    kx::UndoBackupObj(heap, s);
    Sig(heap, s)->wireTable = nt;
    WTHeader(heap, nt)->owner = s;
    Sig(heap, s)->flags |= kSigGeometryChanged;
    WTInvalSegments(heap, nt, width, kWTInvalAll, heap, kWTNoOffset);
  }
  return 0;
}

int32 SignalGetBounds(OHeap heap, int32 s, ObjArg out, ObjArg) {
  Rect *r = out.Ptr<Rect>();
  if (!r) return 0;
  *r = Rect{0, 0, 0, 0};
  if (!LiveSignal(heap, s) || !Sig(heap, s)->wireTable) return 0;
  WTGetBounds(heap, Sig(heap, s)->wireTable, r);
  // Half the width, rounded up: 3 gives 2. The negative inset then grows the rectangle by that
  // much on each side.
  const int32 out2 = (SignalWidth(heap, s) + 1) / 2;
  DInsetRect(r, -out2, -out2);
  Rect marker;
  if (auto *probe = WireHooks().probeMarkerRect; probe && probe(heap, s, &marker)) DUnionRect(&marker, r);
  return 0;
}

int32 SignalOffset(OHeap heap, int32 s, ObjArg by) {
  const Point *d = by.Ptr<Point>();
  if (!LiveSignal(heap, s) || !d) return 0;
  int32 t = Sig(heap, s)->wireTable;
  // The backup comes before the move, so a failure returns 2 with the wire where it was.
  if (kx::UndoBackupObj(heap, s)) return 2;
  // WTOffset may hand back another table through t, so the signal and the table's owner field are
  // both set again.
  WTOffset(heap, &t, *d);
  if (!t) return 2;
  Sig(heap, s)->wireTable = t;
  WTHeader(heap, t)->owner = s;
  return 0;
}

int32 SignalSelectInRect(OHeap heap, int32 s, ObjArg rect, ObjArg corner, ObjArg) {
  const Rect *r = rect.Ptr<const Rect>();
  if (!LiveSignal(heap, s) || !r) return 0;
  const int32 t = Sig(heap, s)->wireTable;
  if (!t) return 0;
  int32 out = t;
  // A negative corner only updates the selection; other values may change the wire's geometry and
  // so need the redraws and the backup below.
  if (corner.Int() < 0) {
    WTSelectInRect(heap, t, r, corner.Int(), &out);
    if (WTSelectionState(heap, t)) {
      // Once in the selection: a second entry would outlive a deselect.
      if (HeapIsObjSelected(heap, s)) return 0;
      return HeapSelectObj(heap, s) == kSelMemFull ? 2 : 0;
    }
    HeapDeselectObj(heap, s);
    return 0;
  }
  const int32 width = std::max(SignalWidth(heap, s) + 2, int32(6));
  WTInvalSegments(heap, t, width, kWTInvalAll, heap, kWTNoOffset);
  WTSelectInRect(heap, t, r, corner.Int(), &out);
  if (out && out != t) {
    kx::UndoBackupObj(heap, s);
    Sig(heap, s)->wireTable = out;
    WTHeader(heap, out)->owner = s;
  }
  if (out) WTInvalSegments(heap, out, width, kWTInvalAll, heap, kWTNoOffset);
  return 0;
}

// ---- Terminals ----

int32 TermStretch(OHeap heap, int32 term, ObjArg p, ObjArg off, ObjArg a, ObjArg b, ObjArg c) {
  if (!LiveTerm(heap, term)) return 0;
  const int32 s = kx::ObjRec<TerminalRec>(heap, term)->ownerSig;
  return LiveSignal(heap, s) ? ObjSendStretch(heap, s, p, off, a, b, c) : 0;
}

constexpr int32 kTermFlagHot = 0x8;

int32 TermFlash(OHeap heap, int32 term) {
  if (!LiveTerm(heap, term)) return 0;
  kx::ObjRec<TerminalRec>(heap, term)->flags ^= kTermFlagHot;
  const Rect r = TermSpotRect(heap, term);
  HeapInvalRect(heap, &r);
  return 0;
}

int32 TermHotWire(OHeap heap, int32 term, ObjArg on) {
  if (!LiveTerm(heap, term)) return 0;
  TerminalRec *t = kx::ObjRec<TerminalRec>(heap, term);
  if (on.Int()) {
    // This refusal comes before SwitchOffPrevious, so whatever was hot stays hot.
    const int32 owner = t->owner;
    if (owner && kx::ObjLive(heap, owner, 4) && OHeapObjClass(heap, owner) == kClassSubVI &&
        (kx::OHeapWord(heap, owner) & 0x10000))
      return 0;
    if (gHot.heap == heap && gHot.obj == term) return 0;
    SwitchOffPrevious(heap, term);
    gHot.heap = heap;
    gHot.obj = term;
    gHot.segment = 1;
    // The hot flag is not set here; TermFlash toggles it when the registry sends Flash.
    if (!BlinkOff()) CBRegister(heap, term, kHotWireBlinkMs);
    uInt8 text[256] = {};
    if (TipsOn() && TermTipText(heap, owner, term, text)) {
      Rect b = TermSpotRect(heap, term);
      // Grows the square of 9 to 15, which keeps the tip clear of the spot.
      DInsetRect(&b, -3, -3);
      gHot.tip = WShowTip(text, &b) == mgNoErr;
    }
    return 0;
  }
  if (gHot.heap == heap && gHot.obj == term) {
    if (gHot.tip) WHideTip();
    gHot = Hot{};
  }
  // The registry holds one entry per object, so a terminal that also flashes on its own account
  // must keep it.
  if (!BlinkOff() && !(t->flags & kx::bd::kTermFlagFlash)) CBUnregister(heap, term);
  // TermFlash toggles, so one more call returns a terminal left in the hot phase to plain.
  if (kx::ObjRec<TerminalRec>(heap, term)->flags & kTermFlagHot) TermFlash(heap, term);
  return 0;
}

void FixHotOffsets(OHeap heap) { HotWireFollowCopy(heap); }

// The debugger's wire width: WireStyleWidth of the signal's kind.
int32 DebugWireWidth(OHeap heap, int32 wire) { return LiveSignal(heap, wire) ? SignalWidth(heap, wire) : 1; }

}  // namespace

// ---- Queries ----

int32 HotWireIs(OHeap heap, int32 obj) {
  if (!gHot.heap || gHot.heap != heap || gHot.obj != obj) return 0;
  // Lets a caller tell which segment of a wire is hot; a terminal answers 1.
  return LiveSignal(heap, obj) ? gHot.segment : 1;
}

// An obj of 0 drops the hot object whichever heap it is in.
void HotWireDropIf(OHeap heap, int32 obj) {
  if (!gHot.heap) return;
  if (obj && (gHot.heap != heap || gHot.obj != obj)) return;
  ClearHotWire();
}

void HotWireKeepOnly(OHeap heap, int32 obj) {
  if (!gHot.heap) return;
  // A data controller stands for its first terminal.
  if (obj && kx::ObjLive(heap, obj, 12) && !IsTermClass(OHeapObjClass(heap, obj)) &&
      OHeapObjClass(heap, obj) != kClassSignal) {
    const ObjClassRec *rec = ObjClassRecByIndex(OHeapObjClass(heap, obj));
    if (rec && rec->kindCode == kx::FourCC("DCO "))
      obj = ObjListEntry(heap, kx::ObjRec<DataControllerRec>(heap, obj)->termList, 0);
  }
  // After the mapping above, an obj of 0 matches nothing, so the hot object is cleared.
  if (gHot.heap != heap || gHot.obj != obj) ClearHotWire();
}

// Must run while compaction's forwarding words are still readable; otherwise the later switch-off
// would go to a stale offset.
void HotWireFollowCopy(OHeap heap) {
  if (gHot.heap == heap && gHot.obj) kx::ForwardOffset(heap, gHot.obj);
}

void ClearHotWire() {
  if (!gHot.heap) return;
  // The handler resets gHot during the message, so the call works from a copy.
  const Hot h = gHot;
  if (kx::ObjLive(h.heap, h.obj, 4)) ObjSendHotWire(h.heap, h.obj, 0);
  gHot = Hot{};
}

// Forgets the state without sending a message, unlike ClearHotWire.
void WireResetGlobals() {
  gHot = Hot{};
  gRefusals = Refusals{};
}

// ---- Refused attempts ----

void WireErrorBeep(OHeap heap, int32 obj) {
  WBeep();
  const uInt32 now = MilliSecs();
  // A signed difference: a clock that stepped back restarts the count too.
  const int32 since = MillisecCmp(now, gRefusals.firstMs);
  // The run is measured from its first refusal: at 0, 2, 4 and 6 seconds the fourth shows the
  // text, while one at 10 seconds starts again at 1. Another object also restarts it.
  if (gRefusals.heap != heap || gRefusals.obj != obj || gRefusals.count == 0 || since >= 10000 || since < 0) {
    gRefusals = Refusals{heap, obj, 0, now};
  }
  // From the fourth refusal on, each one in the run shows the alert as well as beeping.
  if (++gRefusals.count < 4) return;
  char text[256];
  if (!ExecStrResource(kWireErrorText, text, sizeof text)) return;
  uInt8 p[256];
  // A Pascal string keeps its length in the first byte, so at most 255 characters follow and p is
  // never overrun.
  const size_t n = std::min<size_t>(std::strlen(text), 255);
  p[0] = uInt8(n);
  std::memcpy(p + 1, text, n);
  if (auto *alert = ObjQueryHooks().oneButtonAlert) alert(53, p, nullptr, Point{-32768, -32768});
}

// ---- Registration ----

void RegisterSignalMethods() {
  // The message names do not describe these slots: kMsgCompTerms carries the hot switch and
  // kMsgSetColor the stretch, for signals and terminals alike.
  ObjSetMethod<kMsgCompTerms>(kClassSignal, SignalHotWire);
  ObjSetMethod<kMsgFlash>(kClassSignal, SignalFlash);
  ObjSetMethod<kMsgSetColor>(kClassSignal, SignalStretch);
  ObjSetMethod<kMsgGetBounds>(kClassSignal, SignalGetBounds);
  ObjSetMethod<kMsgOffset>(kClassSignal, SignalOffset);
  ObjSetMethod<kMsgSelectInRect>(kClassSignal, SignalSelectInRect);
  for (int32 cls : {int32(kClassTerminal), int32(kClassFPTerminal)}) {
    ObjSetMethod<kMsgSetColor>(cls, TermStretch);
    ObjSetMethod<kMsgFlash>(cls, TermFlash);
    ObjSetMethod<kMsgCompTerms>(cls, TermHotWire);
  }
  RegisterTermTipMethods();
  RegisterWireReplaceMethods();
  // Lets compaction carry the hot object's offset along with the object.
  ObjNeighbourHooks().holders[kHolderWireHot] = FixHotOffsets;
  DebugHooks().wireWidth = DebugWireWidth;
  WireResetGlobals();
  InstallDragWiring();
  ObjQueryHooks().stretchTermWires = TermStretchWires;
}

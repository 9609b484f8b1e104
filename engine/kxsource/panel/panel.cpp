// Hit testing of the front-panel classes: what is under this point for this
// tool, and what should the mouse do now. A hit test runs top-down from the
// Front Panel; every container writes its step of the object path and asks
// its contents front to back until one answers.
#include <algorithm>
#include <cstring>

#include "kxcfgkeys.h"
#include "kxinstr.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxadopt.h"
#include "kxpanel.h"
#include "kxsettings.h"
#include "kxtextpart.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgimage.h"
#include "mgrect.h"

using namespace kx::panel;

namespace {

// These codes go into the path steps as the kind of object, and into popupKind, where FPDCOHit
// compares them to see who ran a pop-up.
constexpr int32 kKindFPSC = kx::FourCC("FPSC"), kKindDDO = kx::FourCC("DDO "), kKindDCO = kx::FourCC("DCO "),
                kKindCOSM = kx::FourCC("COSM");

// The pointer leads into the heap's block, which is itself reached through a handle. Code that
// goes on to run other methods therefore copies the header instead of keeping the pointer.
ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }
bool Hidden(OHeap heap, int32 obj) { return H(heap, obj)->flags & kPFlagHidden; }

bool PtIn(Point p, const Rect &r) { return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right; }
// Each side moves out by the amount, so growing by 3 makes a rectangle 6 wider and 6 higher.
Rect Grown(Rect r, int16 by) {
  r.top = static_cast<int16>(r.top - by);
  r.left = static_cast<int16>(r.left - by);
  r.bottom = static_cast<int16>(r.bottom + by);
  r.right = static_cast<int16>(r.right + by);
  return r;
}
// The smallest rectangle that PtIn finds the point in; as a hover's track it covers no
// neighbouring pixel.
Rect OnePixel(Point p) { return Rect{p.v, p.h, static_cast<int16>(p.v + 1), static_cast<int16>(p.h + 1)}; }

void SetStep(ObjPathStep *s, int32 obj, int32 kind, int32 link, int32 index) { *s = ObjPathStep{obj, kind, link, index}; }
// Ends the path after this step.
void EndAfter(ObjPathStep *s) { s[1] = ObjPathStep{0, 0, kSelf, 0}; }

// The step after s, when the shared buffer has room for it and one more.
ObjPathStep *Next(ObjPathStep *s, ObjPathStep *base) { return (s - base) + 2 < kObjPathSteps ? s + 1 : nullptr; }

// The tool a hover shows: the tool number of the kind.
int32 ToolCursor(int32 kind) {
  // A tool's click and hover are an even kind and the odd one after it, so both give the same
  // cursor: 6 and 7 give 2. From kind 10 on nothing is subtracted, so 8 gives 3 but 10 gives 5.
  if (kind < 2) return kCursorArrow;
  return kind < 10 ? (kind >> 1) - 1 : kind >> 1;
}

void HoverReply(HitReply *r, int32 kind, const Rect &track) {
  r->cursor = ToolCursor(kind);
  r->track = track;
}

int32 ResizeMin(OHeap heap) { return VIKind(heap) == 6 ? kResizeMinVIKind6 : kResizeMin; }

bool CanOperate(OHeap heap, int32 obj) {
  // Without the hook every object counts as operable.
  auto *f = TextPartHooks().canOperate;
  return !f || f(heap, obj);
}

// The object to operate, the object's own pop-up run (with its kind code).
void RunPopup(OHeap heap, int32 obj, int32 kind, HitReply *r) {
  // The kind is stored even when no hook is set, because an owner further up the path reads it:
  // FPDCOHit runs its own pop-up after one of a control.
  r->popupKind = kind;
  if (auto *f = PanelHooks().runPopup) f(heap, obj, kind, r);
}

bool DraggingObjs(const HitReply *r) {
  auto *f = PanelHooks().dragHasObjs;
  return f && r->dragData && f(r->dragData);
}

// The thread-local path base of a hit test: steps are checked against it.
thread_local ObjPathStep *tBase = nullptr;

// A null step means the path buffer is full. That and an object without a valid header count as no
// hit, so callers can pass on what Next returns without a test.
int32 Send(OHeap heap, int32 obj, const HitTestMsg *m, ObjPathStep *s, HitReply *r) {
  if (!s || !HasHdr(heap, obj)) return kHRNone;
  return ObjSendHitTest(heap, obj, const_cast<HitTestMsg *>(m), s, r);
}

// Saves a relay word and restores it on leaving.
struct Relay {
  // The old value is taken before the new one is written, and the destructor puts it back on every
  // way out, so nested relays unwind in order.
  int32 &word, saved;
  Relay(int32 &w, int32 value) : word(w), saved(w) { w = value; }
  ~Relay() { word = saved; }
};

// ---- Decorations ----

int32 CosmHit(OHeap heap, int32 obj, const HitTestMsg *m, ObjPathStep *s, HitReply *r) {
  // Hit test of a decoration, and the base of the label tests. It first decides whether the point
  // is on the object at all, then writes a path step that ends here, then answers for the tool.
  if (Hidden(heap, obj)) return kHRNone;
  const ObjPartHeader hd = *H(heap, obj);
  const int32 image = Word(heap, obj, kCosmImage);
  const Rect test = Grown(hd.bounds, 3);
  const int32 kind = m->kind;
  const bool positioning = kind == kHitPosition || kind == kHitPosition + 1;
  bool hit;
  // An image is tested by its own shape. The positioning tool uses the bounds grown by 3 instead,
  // so that resize handles can be caught just outside the edge.
  if (image && !positioning)
    hit = IPtInImage(m->where, image, &hd.bounds);
  else
    hit = PtIn(m->where, test);
  if (!hit) return kHRNone;
  SetStep(s, obj, kKindCOSM, kSelf, 0);
  EndAfter(s);
  // The exact test without the margin: in the 3 pixels around the object the positioning tool may
  // find a handle but may not drag.
  const bool inImage = image ? IPtInImage(m->where, image, &hd.bounds) : PtIn(m->where, hd.bounds);
  switch (kind) {
    case kHitPopup:
      if (hd.flags & kPFlagNoPopup) return kHRHit;
      RunPopup(heap, obj, kKindCOSM, r);
      return kHRPopupRun;
    case kHitPosition: {
      // The handle starts at -1, so without the hook the object can be dragged but not resized.
      int32 mode = 0, handle = -1;
      if (auto *f = PanelHooks().findResizeHandle) handle = f(heap, obj, &hd.bounds, m->where, &mode);
      if (handle < 0) {
        // Answering nothing here lets the caller go on to the objects behind, while the plain hit
        // for an unmovable object on the next line stops the search.
        if (!inImage) return kHRNone;
        if (hd.flags & kPFlagNoMove) return kHRHit;
        r->obj = obj;
        r->modifiers = m->modifiers;
        // Bit 2 marks a constrained drag; ClustHit looks at it to decide whether to confine the
        // drag to the content.
        r->dragFlags = (hd.flags & kPFlagConstrained) ? 2 : 0;
        return kHRDrag;
      }
      r->obj = obj;
      r->handle = handle;
      r->resizeMode = mode;
      r->track = hd.bounds;
      // In mode 3 the tracking starts from the image's own rectangle and not from the bounds.
      if (mode == 3 && image) IGetRect(image, &r->track);
      r->minSize = ResizeMin(heap);
      r->maxSize = kResizeMax;
      r->step = Point{1, 1};
      return kHRResize;
    }
    case kHitPosition + 1: {
      if (!inImage) return kHRNone;
      // The whole bounds may be used only on a panel, for an object that asks for it and is not
      // marked as overlapped; otherwise another object could lie on top of part of them.
      const bool bounds = IsPanelHeap(heap) && !(hd.flags & kPFlagOverlap) && (hd.flags & kPFlagHoverBounds);
      HoverReply(r, kind, bounds ? hd.bounds : OnePixel(m->where));
      // The resize cursor's preparation: the handle under the point and its
      // mode, for the owners that show another cursor over theirs.
      int32 mode = 0;
      if (auto *f = PanelHooks().findResizeHandle) {
        const int32 handle = f(heap, obj, &hd.bounds, m->where, &mode);
        if (handle >= 0) {
          r->handle = handle;
          r->resizeMode = mode;
        }
      }
      return kHRHover;
    }
    case kHitColorCopy:
      return kHRColorCopy;
    case kHitColoring:
      r->colorMask = kColorMaskCosm;
      r->colors[0] = static_cast<DColor>(Word(heap, obj, kCosmFgColor));
      r->colors[1] = static_cast<DColor>(Word(heap, obj, kCosmBgColor));
      return kHRColorPick;
    case kHitIndexOperate:
    case kHitIndexOperate + 1: {
      int32 owner = hd.owner;
      // The index tool operates only parts held by a part of id kPartStacked. Its hover leaves the
      // switch for the general hover reply below, its click goes on to the operate case.
      if (!HasHdr(heap, owner) || H(heap, owner)->partID != kPartStacked) return kHRHit;
      if (kind == kHitIndexOperate + 1) break;
      [[fallthrough]];
    }
    case kHitOperate:
      if (hd.flags & kPFlagNoOperate) return kHRHit;
      r->operateObj = obj;
      return kHROperate;
    default:
      break;
  }
  // Clicks not handled above end as a plain hit, so from here on the kind is a hover.
  if (!IsHover(kind)) return kHRHit;
  const bool point = (hd.flags & kPFlagOverlap) || (!IsPanelHeap(heap) && kind != 9);
  HoverReply(r, kind, point ? OnePixel(m->where) : hd.bounds);
  return kHRHover;
}

// Whether the point lies on the scroll bars of a text record.
bool OnScrollStrips(TRec te, Point p) {
  // The mode is checked first, so a text without scroll bars costs no measuring. The strips lie
  // inside the outer rectangle: with a right edge of 200 and a bar of 16, the vertical one covers
  // 184 to 199.
  if (!te) return false;
  const int32 mode = TGetMode(te);
  if (!(mode & (kTEVScroll | kTEHScroll))) return false;
  Rect outer{}, doc{};
  TGetRect(te, &outer, &doc);
  int32 vBar = 0, hBar = 0;
  TBarSizes(te, &vBar, &hBar);
  if ((mode & kTEVScroll) && PtIn(p, Rect{outer.top, static_cast<int16>(outer.right - vBar), outer.bottom, outer.right}))
    return true;
  return (mode & kTEHScroll) && PtIn(p, Rect{static_cast<int16>(outer.bottom - hBar), outer.left, outer.bottom, outer.right});
}

// The digital display and text parts hold a control's value, so they are closed only while the VI
// is being customised. Any other label is closed while gRelayTypeDef is set, that is, inside a
// strict type definition. The lock flag comes before both.
bool LabelEditable(OHeap heap, int32 obj) {
  const ObjPartHeader &hd = *H(heap, obj);
  if (hd.flags & kPFlagTextLocked) return false;
  if (hd.partID == kPartDigital || hd.partID == kPartText) return !(VIState(heap) & kVIStateCustomize);
  return !gRelayTypeDef;
}

// Hit test of a label: CosmHit decides whether the point is on it, then clicks that reach the text
// are turned into a text answer carrying the focus object and its text record.
int32 LabelHit(OHeap heap, int32 obj, const HitTestMsg *m, ObjPathStep *s, HitReply *r) {
  const int32 kind = m->kind;
  const ObjPartHeader hd = *H(heap, obj);
  // Handled before CosmHit, which would run a pop-up for the part itself. The plain hit with kind
  // 0 leaves the pop-up to the owning control.
  if (kind == kHitPopup && hd.partID == kPartPictRingText) {
    if (Hidden(heap, obj) || !PtIn(m->where, Grown(hd.bounds, 3))) return kHRNone;
    SetStep(s, obj, kKindCOSM, kSelf, 0);
    EndAfter(s);
    r->popupKind = 0;
    return kHRHit;
  }
  int32 answer = CosmHit(heap, obj, m, s, r);
  if (!answer) return answer;
  const bool editable = LabelEditable(heap, obj);
  // A click of the operating or labeling tool on the text's scroll bars
  // always reaches the text; a hover there shows the arrow.
  const bool strips = OnScrollStrips(TextRecOf(heap, obj), m->where);
  // This comes before the editable test, so a locked text can still be scrolled.
  if (strips && (kind == kHitOperate || kind == kHitLabeling)) {
    SetStep(s, obj, kKindCOSM, kSelf, 0);
    EndAfter(s);
    r->operateObj = 0;
    r->focusObj = obj;
    r->focusText = Word(heap, obj, kLabelText);
    return kHRText;
  }
  if (kind == kHitLabeling || answer == kHROperate) {
    if (!editable) return kHRHit;
    // CosmHit may have named this label as the object to operate; that is cleared because the
    // click goes to the text.
    r->operateObj = 0;
    r->focusObj = obj;
    r->focusText = Word(heap, obj, kLabelText);
    return kHRText;
  }
  // A label that does not operate keeps CosmHit's tool cursor under the operating tool, and so
  // does a locked one under the labeling tool.
  if ((kind == kHitOperate + 1 && !(hd.flags & kPFlagNoOperate)) || (kind == kHitLabeling + 1 && editable)) {
    r->cursor = strips ? kCursorArrow : kCursorText;
    return kHRHover;
  }
  if (kind == kHitDrop && EditMode(heap) && editable && r->dragData) return kHRTextDrop;
  return answer;
}

// Unlike LabelHit, the operating tool reaches the text only when the object has the no-operate
// flag; otherwise the click operates the object. A locked text keeps the answer CosmHit gave.
int32 MLabelHit(OHeap heap, int32 obj, const HitTestMsg *m, ObjPathStep *s, HitReply *r) {
  const int32 kind = m->kind;
  int32 answer = CosmHit(heap, obj, m, s, r);
  if (!answer) return answer;
  const int32 flags = H(heap, obj)->flags;
  const bool editable = LabelEditable(heap, obj);
  if ((kind == kHitLabeling || (kind == kHitOperate && (flags & kPFlagNoOperate))) && editable) {
    r->operateObj = 0;
    r->focusObj = obj;
    r->focusText = Word(heap, obj, kLabelText);
    return kHRText;
  }
  if (kind == kHitLabeling + 1 || (kind == kHitOperate + 1 && (flags & kPFlagNoOperate))) {
    r->cursor = kCursorText;
    return kHRHover;
  }
  if (kind == kHitDrop && EditMode(heap) && editable && r->dragData) return kHRTextDrop;
  return answer;
}

// ---- Controls ----

// A weak answer does not end the search among a control's parts.
bool Weak(int32 kind, int32 answer, const HitReply &r) {
  // A positioning click or hover that found neither a handle nor a drag. AskParts looks further
  // after one, so a resize handle on a part behind can still win.
  if (kind == kHitPosition && answer == kHRHit && r.resizeMode == 0 && r.handle < 0) return true;
  if (kind == kHitPosition + 1 && answer == kHRHover && r.handle < 0) return true;
  return false;
}

// Asks the parts of a grouper-family object front to back; the answer and
// the part that gave it (0 none).
int32 AskParts(OHeap heap, int32 obj, const HitTestMsg *m, ObjPathStep *s, HitReply *r, int32 *which,
               bool weakRule) {
  *which = 0;
  int32 list = Parts(heap, obj);
  const int32 n = ObjListCount(heap, list);
  // Without room for one more step and the end mark after it, no part is asked and the control is
  // not hit.
  ObjPathStep *next = Next(s, tBase);
  if (!next) return kHRNone;
  HitReply saved{};
  int32 savedPart = 0, savedIndex = -1;
  const bool typeDef = ClassOf(heap, obj) == kClassTypeDefinition;
  for (int32 i = 0; i < n; ++i) {
    int32 part = ObjListEntry(heap, list, i);
    if (!HasHdr(heap, part)) continue;
    // Written before the part is asked, so the path is already right when the part answers.
    s->index = i;
    int32 answer;
    // Part 8010 is the inner control of a type definition. Under any other class it is reported
    // and skipped.
    if (H(heap, part)->partID == 8010) {
      if (!typeDef) {
        DBAssert(__FILE__, __LINE__, "part 8010 outside a Type Definition");
        continue;
      }
      const bool stamp = Word(heap, obj, offsetof(TypeDefinitionRec, stamp)) != 0;
      // The outermost strict type definition stays in force: a value already set is kept, and only
      // otherwise does a nonzero stamp put this object there.
      Relay relay(gRelayTypeDef, gRelayTypeDef ? gRelayTypeDef : (stamp ? obj : 0));
      answer = Send(heap, part, m, next, r);
    } else {
      // Tells hit tests further down that they run inside a control's part; ClustHit and IndArrHit
      // change their answers by it.
      Relay relay(gInCtlPart, 1);
      answer = Send(heap, part, m, next, r);
    }
    if (!answer) continue;
    if (weakRule && Weak(m->kind, answer, *r)) {
      // Only the first weak answer is kept, the one of the frontmost part.
      if (savedIndex < 0) {
        saved = *r;
        savedPart = part;
        savedIndex = i;
        std::memcpy(&saved, r, sizeof saved);
      }
      continue;
    }
    *which = part;
    return answer;
  }
  if (savedIndex >= 0) {
    *r = saved;
    // The loop has moved the index on to later parts, so it is set back to the saved one.
    s->index = savedIndex;
    // The saved part's steps are written again by asking it once more.
    Send(heap, savedPart, m, next, r);
    *r = saved;
    *which = savedPart;
    // Given as a plain hit, even for a hover. StdDDOHit turns it into a hover, a drag or a pop-up
    // as the tool requires.
    return kHRHit;
  }
  return kHRNone;
}

// The object a positioning drag of part moves: its master part, or the
// master's master while that has flag 0x10; 0 for the control itself.
int32 MovingPart(OHeap heap, int32 control, int32 part, int32 *index) {
  // Example: a part whose master may not be moved leads on to that master's own master. A part
  // without a master gives 0, and then the whole control moves and index is left untouched. The
  // guard ends the walk after 64 steps if masters point at each other in a circle.
  int32 list = Parts(heap, control);
  int32 current = part, guard = 0;
  int32 found = 0;
  while (HasHdr(heap, current) && H(heap, current)->masterPart && guard++ < 64) {
    const int32 master = ObjFindPart(heap, control, H(heap, current)->masterPart, 0);
    if (!HasHdr(heap, master)) break;
    found = master;
    if (!(H(heap, master)->flags & kPFlagNoMove)) break;
    current = master;
  }
  if (found) *index = ObjListFind(heap, list, found);
  return found;
}

// The base of the control tests. It asks the parts front to back, notes the part that answered in
// the reply, and turns that part's answer into one for the whole control. The methods of the
// derived classes call it first and then read r->partID, so it has to be set even when the path
// ends at the control.
int32 StdDDOHit(OHeap heap, int32 obj, const HitTestMsg *m, ObjPathStep *s, HitReply *r) {
  const ObjPartHeader hd = *H(heap, obj);
  if ((hd.flags & kPFlagHidden) || !PtIn(m->where, hd.bounds)) return kHRNone;
  const int32 kind = m->kind;
  const bool edit = EditMode(heap);
  // In run mode a greyed or disabled control swallows clicks: the hit keeps them from objects
  // behind, and part 0 says that no part was reached.
  if (!edit && !IsHover(kind) && (hd.flags & (kPFlagGreyed | kPFlagDisabled))) {
    SetStep(s, obj, kKindDDO, kSelf, 0);
    EndAfter(s);
    r->partID = 0;
    return kHRHit;
  }
  SetStep(s, obj, kKindDDO, kParts, 0);
  int32 list = Parts(heap, obj);
  if (!ObjListCount(heap, list)) {
    s->link = kSelf;
    EndAfter(s);
    return IsHover(kind) ? kHRHover : kHRHit;
  }
  // A selected control is itself among the dragged objects, so its parts must not be offered the
  // drop.
  if (kind == kHitDrop && DraggingObjs(r) && kx::HeapIsObjSelected(heap, obj)) {
    s->link = kSelf;
    EndAfter(s);
    return kHRHit;
  }
  int32 part = 0;
  int32 answer = AskParts(heap, obj, m, s, r, &part, true);
  if (!answer) return kHRNone;
  const ObjPartHeader phd = *H(heap, part);
  r->partID = phd.partID;
  r->partOrder = phd.partOrder;
  if (IsHover(kind))
    if (auto *f = PanelHooks().helpSetHoverObject) f(heap, obj);
  // Asked again here because hovers were let through above so that the help hook could run.
  if (IsHover(kind) && !edit && (hd.flags & (kPFlagGreyed | kPFlagDisabled))) return kHRHit;
  switch (answer) {
    case kHRHit: {
      // A plain hit is the control's own, so the step that led into the part is cut off. The drag
      // below adds a step again when a part is moved.
      s->link = kSelf;
      EndAfter(s);
      if (kind == kHitPosition + 1) return kHRHover;
      if (kind == kHitPopup) {
        if (hd.flags & kPFlagNoPopup) return kHRHit;
        RunPopup(heap, obj, kKindDDO, r);
        return kHRPopupRun;
      }
      if (kind == kHitPosition && (m->modifiers & kHitModDouble) && Settings().key[kCfgHitTestLabels]) {
        // With the hit-testing option a double click customises the
        // control: it is selected alone, and the selection cleared again
        // when it cannot be customised.
        const PanelNeighbours &n = PanelHooks();
        if (n.selectOnly) n.selectOnly(heap, obj);
        if (n.selectionCustomizable && n.selectionCustomizable(heap)) {
          r->obj = obj;
          return kHRCustomize;
        }
        if (n.clearSelection) n.clearSelection(heap);
      }
      if (kind == kHitPosition && !(hd.flags & kPFlagNoMove)) {
        int32 index = -1;
        int32 mover = MovingPart(heap, obj, part, &index);
        // The path gets one more step, for the moved part. There is room for it and the end mark,
        // since AskParts answers only when both fit.
        if (mover) {
          s->link = kParts;
          s->index = index;
          SetStep(s + 1, mover, KindOf(heap, mover), kSelf, 0);
          EndAfter(s + 1);
          r->obj = mover;
        } else {
          r->obj = obj;
        }
        r->modifiers = m->modifiers;
        // The flag is read from the object that moves, which can be a part and not the control.
        r->dragFlags = (H(heap, r->obj)->flags & kPFlagConstrained) ? 2 : 0;
        return kHRDrag;
      }
      return kHRHit;
    }
    case kHROperate:
      if (CanOperate(heap, obj)) {
        // The inner control of a type definition has already named itself as the object to
        // operate, and that stays.
        if (phd.partID != 8010) r->operateObj = obj;
        return kHROperate;
      }
      return kHRHit;
    case kHRText: {
      const bool label = phd.partID == kPartLabel || phd.partID == 82;
      // On a panel the operating tool does not edit a control's labels. The exception is a control
      // owned directly by its controller in a VI of kind 1.
      if (label && IsPanelHeap(heap)) {
        int32 owner = hd.owner;
        bool exception = VIKind(heap) == 1 && ClassOf(heap, owner) == kClassFPDataController;
        if (!exception && kind == kHitOperate) return kHRHit;
      }
      return CanOperate(heap, obj) ? kHRText : kHRHit;
    }
    case kHRResize:
      // Parts numbered below 8000 may allow smaller sizes by themselves; inside a control the
      // usual minimum applies.
      if (phd.partID < 8000 && r->minSize < kResizeMin) r->minSize = kResizeMin;
      return kHRResize;
    case kHRDrag:
      // With the control key a drag of the label moves the whole control, and so does a drag of
      // any part of a selected control.
      if ((phd.partID == kPartLabel && (m->modifiers & kHitModControl)) || kx::HeapIsObjSelected(heap, obj)) {
        s->link = kSelf;
        EndAfter(s);
        r->obj = obj;
      }
      return kHRDrag;
    case kHRHover:
      if ((kind == kHitOperate + 1 || kind == kHitLabeling + 1) && !CanOperate(heap, obj))
        r->cursor = ToolCursor(kind);
      return kHRHover;
    default:
      return answer;
  }
}

// Hit test of a grouper. It looks at its own corner handles first, then at its parts, and turns
// answers about single parts into answers about the whole object, so that its parts are not moved
// or resized one by one. With the group flag it has no handles, and some answers become those of
// the panel.
int32 GrouperHit(OHeap heap, int32 obj, const HitTestMsg *m, ObjPathStep *s, HitReply *r) {
  const ObjPartHeader hd = *H(heap, obj);
  if ((hd.flags & kPFlagHidden) || !PtIn(m->where, hd.bounds)) return kHRNone;
  const int32 kind = m->kind;
  SetStep(s, obj, kKindDDO, kParts, 0);
  if (kind == kHitDrop && DraggingObjs(r) && kx::HeapIsObjSelected(heap, obj)) {
    s->link = kSelf;
    EndAfter(s);
    return kHRHit;
  }
  const bool group = hd.flags & kPFlagGroup;
  int32 handle = -1;
  if (!group && (kind == kHitPosition || kind == kHitPosition + 1)) {
    int32 size = 3;
    const int32 w = hd.bounds.right - hd.bounds.left, h = hd.bounds.bottom - hd.bounds.top;
    // Handles shrink to 2 pixels in a small object: a width of 7 gives 7 / 2 - 1 = 2, which is
    // below 3, while a width of 8 gives 3 and keeps the full size.
    if (w / 2 - 1 < size || h / 2 - 1 < size) size = 2;
    const Point corners[4] = {{hd.bounds.top, hd.bounds.left},
                              {hd.bounds.top, static_cast<int16>(hd.bounds.right - size)},
                              {static_cast<int16>(hd.bounds.bottom - size), hd.bounds.left},
                              {static_cast<int16>(hd.bounds.bottom - size), static_cast<int16>(hd.bounds.right - size)}};
    // Handles are numbered 1 to 4: top left, top right, bottom left, bottom right. Should two
    // overlap, the later one wins.
    for (int32 i = 0; i < 4; ++i) {
      Rect c{corners[i].v, corners[i].h, static_cast<int16>(corners[i].v + size), static_cast<int16>(corners[i].h + size)};
      if (PtIn(m->where, c)) handle = i + 1;
    }
    if (handle > 0) {
      s->link = kSelf;
      EndAfter(s);
      r->handle = handle;
      if (kind == kHitPosition + 1) {
        HoverReply(r, kind, hd.bounds);
        return kHRHover;
      }
      r->obj = obj;
      r->track = hd.bounds;
      r->minSize = ResizeMin(heap);
      r->maxSize = kResizeMax;
      r->resizeMode = 0;
      return kHRResize;
    }
  }
  int32 part = 0;
  int32 answer = AskParts(heap, obj, m, s, r, &part, false);
  if (!answer) return kHRNone;
  if (HasHdr(heap, part) && H(heap, part)->partID) {
    r->partID = H(heap, part)->partID;
    r->partOrder = H(heap, part)->partOrder;
  }
  // For these answers the path stops at the grouper and the reply names it instead of the part.
  const bool endsHere = answer == kHRHit || answer == kHRPopupRun || answer == kHRResize || answer == kHRDrag;
  if (endsHere) {
    s->link = kSelf;
    EndAfter(s);
    r->obj = obj;
  }
  if (answer == kHRPopupRun && group) return EditMode(heap) ? kHRPanelPopup : answer;
  if (answer == kHRHit && kind == kHitPopup) {
    if (group) return kHRPanelPopup;
    RunPopup(heap, obj, kKindDDO, r);
    return kHRPopupRun;
  }
  // A handle of a part must not resize that part alone, so the grouper is dragged. The next test
  // then turns this into a marquee for a group, or a plain hit for an object that may not move.
  if (answer == kHRResize) answer = kHRDrag;
  if (answer == kHRDrag) {
    if (group) return kHRMarquee;
    if (hd.flags & kPFlagNoMove) return kHRHit;
    return kHRDrag;
  }
  if (answer == kHRCustomize) return kHRHit;
  return answer;
}

// A cluster first asks its own parts. Only a hit on the content part goes on to the elements,
// which lie in the object's plane list; with none under the point the answer falls back to the
// cluster itself.
int32 ClustHit(OHeap heap, int32 obj, const HitTestMsg *m, ObjPathStep *s, HitReply *r) {
  // StdDDOHit writes into the reply, and the elements have to start from the reply as it came in.
  HitReply before = *r;
  int32 answer = StdDDOHit(heap, obj, m, s, r);
  if (!answer) return answer;
  const int32 kind = m->kind;
  const int32 flags = H(heap, obj)->flags;
  // A cluster taken as a whole keeps its elements from the positioning tool, except in a VI of
  // kind 6.
  const bool whole = (flags & kPFlagAsWhole) && (kind == kHitPosition || kind == kHitPosition + 1) && VIKind(heap) != 6;
  if (r->partID != kPartContent || whole) return answer;
  int32 list = ZPlane(heap, obj);
  ObjPathStep *next = Next(s, tBase);
  // Asking the elements overwrites this step and the next one, so both are kept for the case that
  // none answers.
  ObjPathStep savedSteps[2] = {s[0], next ? next[0] : ObjPathStep{}};
  HitReply partReply = *r;
  *r = before;
  r->partID = kPartContent;
  int32 element = kHRNone;
  if (next) {
    const int32 n = ObjListCount(heap, list);
    for (int32 i = 0; i < n && !element; ++i) {
      SetStep(s, obj, kKindDDO, kZPlane, i);
      element = Send(heap, ObjListEntry(heap, list, i), m, next, r);
    }
  }
  if (element) {
    if (element == kHRDrag) {
      if (kx::HeapIsObjSelected(heap, obj)) {
        SetStep(s, obj, kKindDDO, kSelf, 0);
        EndAfter(s);
        r->obj = obj;
      } else if (!r->container) {
        // Set only while empty, so with nested clusters the innermost one stays the container.
        r->container = obj;
        if (r->dragFlags & 2) {
          // A constrained drag may not leave the content part; flag 8 goes with the confining
          // rectangle.
          int32 content = ObjFindPart(heap, obj, kPartContent, 0);
          if (HasHdr(heap, content)) r->confine = H(heap, content)->bounds;
          r->dragFlags |= 8;
        }
      }
    }
    if (kind == kHitDrop && DraggingObjs(r) && kx::HeapIsObjSelected(heap, r->obj)) return kHRHit;
    return element;
  }
  s[0] = savedSteps[0];
  if (next) next[0] = savedSteps[1];
  *r = partReply;
  SetStep(s, obj, kKindDDO, kSelf, 0);
  EndAfter(s);
  switch (kind) {
    case kHitPopup:
      if (!gInCtlPart) return kHRPanelPopup;
      // Part 0 during the call makes the pop-up the cluster's and not its content part's. The id
      // is put back for whoever reads the reply.
      r->partID = 0;
      RunPopup(heap, obj, kKindDDO, r);
      r->partID = kPartContent;
      return kHRPopupRun;
    case kHitPosition + 1:
      r->cursor = 1;
      return kHRHover;
    case kHitLabeling:
      return kHRFreeLabel;
    case kHitDrop: {
      auto *f = PanelHooks().dragAccepted;
      // The drop is taken in edit mode only, and only when the hook accepts the data; the cluster
      // is then named as the target.
      if (EditMode(heap) && f && r->dragData && f(heap, obj, r->dragData)) {
        r->dropTarget = obj;
        return kHRHover;
      }
      return kHRHit;
    }
    default:
      break;
  }
  // A drag that starts on empty content draws a selection frame. Inside a strict type definition
  // the elements cannot be picked one by one, so the drag stays a drag.
  if (answer == kHRDrag && !gRelayTypeDef) return kHRMarquee;
  return answer;
}

// The element of an array and its cell size; false when either is missing.
bool ArrayCell(OHeap heap, int32 array, int32 *elem, int16 *h, int16 *w) {
  *elem = 0;
  if (!kx::ObjBodyFits(heap, array, sizeof(ArrayRec))) return false;
  *elem = Word(heap, array, kArrayDdo);
  if (!HasHdr(heap, *elem)) return false;
  Rect cell = H(heap, *elem)->bounds;
  // With borders, cells are one pixel larger each way: an element of 20 by 50 gives cells of 21 by
  // 51.
  if (H(heap, array)->flags & kPFlagEltBorder) cell = Grown(cell, 0), cell.bottom++, cell.right++;
  *h = static_cast<int16>(cell.bottom - cell.top);
  *w = static_cast<int16>(cell.right - cell.left);
  // Callers divide by both sizes, so an empty cell must count as missing.
  return *h > 0 && *w > 0;
}

// The array shows its cells through one element object, and the word at kArrayORC says in which
// cell it stands. Going from row 0, column 0 to row 2, column 1 with cells of 20 by 50 moves it 40
// down and 50 right. The pointer into the heap is last used before OffsetObj runs.
void MoveElement(OHeap heap, int32 array, int32 elem, int16 h, int16 w, Point to) {
  Point *orc = reinterpret_cast<Point *>(*heap + array + kArrayORC);
  Point d{static_cast<int16>((to.v - orc->v) * h), static_cast<int16>((to.h - orc->h) * w)};
  if (!d.v && !d.h) return;
  *orc = to;
  OffsetObj(heap, elem, d.v, d.h);
}

// Hit test of an array: the parts come first, then resizing in whole cells, then the cell under
// the point. For that the single element is moved to the cell and asked there as if it were that
// cell's own object.
int32 IndArrHit(OHeap heap, int32 obj, const HitTestMsg *m, ObjPathStep *s, HitReply *r) {
  HitReply before = *r;
  int32 answer = StdDDOHit(heap, obj, m, s, r);
  if (!answer) return answer;
  const int32 kind = m->kind;
  const int32 flags = H(heap, obj)->flags;
  if (!EditMode(heap) && (flags & (kPFlagGreyed | kPFlagDisabled))) return kHRHit;
  int32 elem = 0;
  int16 ch = 0, cw = 0;
  const bool cell = ArrayCell(heap, obj, &elem, &ch, &cw);
  if (kind == kHitPosition + 1 && answer == kHRHover && (r->partID == kPartFrame || r->partID == kPartIndexStack) &&
      r->resizeMode == 1 && r->handle >= 0)
    r->cursor += kArrayCursorStep;
  if ((r->partID == kPartFrame) && answer == kHRResize && cell) {
    // The frame grows and shrinks by whole cells.
    r->step = Point{ch, cw};
    r->resizeMode = 3;
    Point nrc;
    std::memcpy(&nrc, *heap + obj + kArrayNRC, sizeof nrc);
    // One-dimensional: one row or one column shown.
    if (nrc.v == 0 || nrc.h == 0) r->resizeMode |= 0x40;
    // One cell and the frame's margin around the content on both sides.
    const int32 frame = ObjFindPart(heap, obj, kPartFrame, 0), content = ObjFindPart(heap, obj, kPartContent, 0);
    if (HasHdr(heap, frame) && HasHdr(heap, content)) {
      const Rect f = H(heap, frame)->bounds, c = H(heap, content)->bounds;
      // Example: with cells 20 high and the content 4 below the frame's top, the smallest height
      // is 20 + 2 * 4 = 28.
      r->minExtent = Point{static_cast<int16>(ch + 2 * std::max(0, c.top - f.top)),
                           static_cast<int16>(cw + 2 * std::max(0, c.left - f.left))};
    }
    return answer;
  }
  if (r->partID == kPartIndexStack && answer == kHRResize) {
    r->resizeMode = (r->handle == 1 || r->handle == 2) ? 34 : 2;
    if (gInCtlPart || IsInNonStrictTypeDef(heap, obj)) r->resizeMode = (r->handle == 1 || r->handle == 2) ? 32 : 16;
    // Steps of one index control, at least one of them.
    const int32 index = ObjFindPart(heap, obj, kPartStacked, 0);
    auto *ctl = PanelHooks().isCtlEditPart;
    if (HasHdr(heap, index) && !(ctl && ctl(heap, obj))) {
      const Rect b = H(heap, index)->bounds;
      // The step is the height of one index display, with 0 across, so the stack changes by whole
      // displays in height only.
      r->step = Point{static_cast<int16>(b.bottom - b.top), 0};
      r->minExtent = Point{static_cast<int16>(b.bottom - b.top), static_cast<int16>(b.right - b.left)};
    }
    return answer;
  }
  const bool whole = (flags & kPFlagAsWhole) && (kind == kHitPosition || kind == kHitPosition + 1);
  if (r->partID != kPartContent || whole || !cell) return answer;
  HitReply partReply = *r;
  ObjPathStep saved = *s;
  Point orc, start;
  std::memcpy(&orc, *heap + obj + kArrayORC, sizeof orc);
  start = orc;
  // The cell under the point, relative to the element's cell.
  const Rect eb = H(heap, elem)->bounds;
  // Rounds down for negative distances as well: a point 5 above the element with cells of 20 gives
  // -1, the cell before, where plain division would give 0.
  auto floorDiv = [](int32 a, int32 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  Point target{static_cast<int16>(orc.v + floorDiv(m->where.v - eb.top, ch)),
               static_cast<int16>(orc.h + floorDiv(m->where.h - eb.left, cw))};
  Point nrc;
  std::memcpy(&nrc, *heap + obj + kArrayNRC, sizeof nrc);
  // The shown cells run from 0 to nrc inclusive, so 3 rows down means four rows. Points past them
  // belong to the array itself.
  if (target.v < 0 || target.h < 0 || target.v > nrc.v || target.h > nrc.h) return answer;
  MoveElement(heap, obj, elem, ch, cw, target);
  // A click leaves the element in the new cell, so it must show that cell's value before it is
  // asked. A hover skips this, as the element goes back afterwards.
  if (!IsHover(kind) && (target.v != start.v || target.h != start.h))
    if (UPtr datum = ArrayCellDatum(heap, obj))
      if (ObjEditHooks().displayValNoBkup || !ObjSlotIsErrorMethod(ClassOf(heap, elem), kMsgDisplayVal))
        kx::DisplayValNoBkup(heap, elem, nullptr, datum);
  *r = before;
  r->partID = kPartContent;
  ObjPathStep *next = Next(s, tBase);
  // The step's index packs the cell, row in the low 16 bits and column in the high ones: row 2,
  // column 1 is 0x10002.
  SetStep(s, obj, kKindDDO, kHierarch,
          static_cast<int32>(static_cast<uInt16>(target.v)) | (static_cast<int32>(target.h) << 16));
  int32 element = kHRNone;
  {
    Relay relay(gInArrayElt, 1);
    element = Send(heap, elem, m, next, r);
  }
  // A hover must leave the array as it was. After a click the element stays, because the action
  // that follows works on that cell.
  if (IsHover(kind)) MoveElement(heap, obj, elem, ch, cw, start);
  if (element) {
    if (element == kHRDrag) {
      if (kx::HeapIsObjSelected(heap, obj)) {
        SetStep(s, obj, kKindDDO, kSelf, 0);
        EndAfter(s);
        r->obj = obj;
      } else {
        r->container = obj;
        // An element can be dragged only within its own cell.
        r->confine = H(heap, elem)->bounds;
        r->dragFlags |= 8;
      }
    }
    return element;
  }
  *s = saved;
  *r = partReply;
  SetStep(s, obj, kKindDDO, kSelf, 0);
  EndAfter(s);
  if (kind == kHitPopup) {
    RunPopup(heap, obj, kKindDDO, r);
    return kHRPopupRun;
  }
  if (kind == kHitDrop) {
    auto *f = PanelHooks().dragAccepted;
    if (EditMode(heap) && f && r->dragData && f(heap, obj, r->dragData)) {
      r->dropTarget = obj;
      return kHRHover;
    }
    return kHRHit;
  }
  return answer;
}

// A refnum asks the object it holds when the point is on its frame, part 83 or its content, unless
// the refnum is selected and so moves as one. The inner object may be edited but never operated
// through it.
int32 RefNumHit(OHeap heap, int32 obj, const HitTestMsg *m, ObjPathStep *s, HitReply *r) {
  HitReply before = *r;
  int32 answer = StdDDOHit(heap, obj, m, s, r);
  if (!answer) return answer;
  const int32 inner = Word(heap, obj, kRefNumDdo);
  const int32 part = r->partID;
  if ((part == kPartFrame || part == 83 || part == kPartContent) && HasHdr(heap, inner) &&
      !kx::HeapIsObjSelected(heap, obj)) {
    // Kept so that the refnum's own answer can be given when the inner object is not under the
    // point.
    HitReply partReply = *r;
    ObjPathStep saved = *s;
    *r = before;
    r->partID = part;
    SetStep(s, obj, kKindDDO, kZPlane, 0);
    int32 element;
    {
      Relay relay(gInRefNumElt, 1);
      element = Send(heap, inner, m, Next(s, tBase), r);
    }
    // The inner object stands for a type and not a value here, so operating it or typing into it
    // becomes a plain hit.
    if (element == kHROperate || element == kHRText) return kHRHit;
    if (element == kHRDrag) {
      int32 content = ObjFindPart(heap, obj, kPartContent, 0);
      r->container = obj;
      if (HasHdr(heap, content)) r->confine = H(heap, content)->bounds;
      r->dragFlags |= 8;
    }
    if (element == kHRHover && (m->kind == kHitOperate + 1 || m->kind == kHitLabeling + 1))
      r->cursor = ToolCursor(m->kind);
    if (element) return element;
    *s = saved;
    *r = partReply;
  }
  // With an object inside, the frame offers no resizing of its own and the refnum is dragged
  // instead.
  if (answer == kHRResize && part == kPartFrame && HasHdr(heap, inner)) return kHRDrag;
  return answer;
}

// Hit test of numerics and the base of the ring's. Most of its work is for the operating tool: the
// radix menu, the increment arrows, and typing into the digital display.
int32 StdNumHit(OHeap heap, int32 obj, const HitTestMsg *m, ObjPathStep *s, HitReply *r) {
  int32 answer = StdDDOHit(heap, obj, m, s, r);
  const int32 part = r->partID;
  const bool ctlEdit = RootWord(heap, kRootCtlEditWord) != 0;
  switch (answer) {
    case kHRResize:
      if ((part == kPartFrame || part == kPartDigital) && !ctlEdit) r->resizeMode |= 0x10;
      break;
    case kHRColorPick:
      if ((part == 2 || part == 3 || part == 15) && !ctlEdit) r->colorMask = kColorMaskNumeric;
      break;
    case kHRText:
      if (part == kPartDigital) {
        // The keyboard focus belongs to the numeric and not to its display, so the path ends here
        // and focusObj is replaced. The text record stored by the label stays.
        SetStep(s, obj, kKindDDO, kSelf, 0);
        EndAfter(s);
        r->focusObj = obj;
      }
      break;
    case kHROperate:
      if (part == kPartRadix) {
        // The format menu at the point: the chosen radix, or 1 when the
        // menu is dismissed.
        RadixMenuLook look{};
        ConstTDPtr td = nullptr;
        // A control without a type descriptor goes on with type code 0, and PrepareRadixMenu
        // decides whether there is a menu for it.
        if (kx::ObjBodyFits(heap, obj, sizeof(NumericRec)))
          if (const TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, obj)->typeDesc) td = TMGetTypeDesc(heap, id);
        const int32 type = td ? TDCode(td) : 0;
        if (!PrepareRadixMenu(type, kx::ObjRec<NumericRec>(heap, obj)->format, &look)) return kHRHit;
        auto *run = PanelHooks().runMenu;
        const int32 item = run ? run(heap, kMenuRadix, m->where, look.enabled, look.checked) : 0;
        if (item <= 0) return kHRHit;
        r->format = RadixFormatOfItem(type, item);
        return kHRRadix;
      }
      // Parts 2 and 6 give direction 1, and parts 3, 4, 5 and 7 give direction 2. For other parts
      // arrowDir keeps what it had.
      if (part == 2 || part == 6) r->arrowDir = 1;
      if (part == 3 || part == 4 || part == 5 || part == 7) r->arrowDir = 2;
      if (r->arrowDir) {
        const int32 focus = RootWord(heap, kRootFocusWord);
        const int32 digital = ObjFindPart(heap, obj, kPartDigital, 0);
        if (focus && (focus == obj || focus == digital)) {
          // When the numeric or its display has the focus the whole text is to be selected;
          // otherwise -1 says there is no selection.
          r->selStart = 0;
          r->selEnd = 0x7fffffff;
        } else {
          r->selStart = r->selEnd = -1;
        }
      }
      break;
    default:
      break;
  }
  return answer;
}

// The value of a control, asked from its owner; null when none.
const void *ControlValue(OHeap heap, int32 ctl) {
  const int32 owner = HasHdr(heap, ctl) ? H(heap, ctl)->owner : 0;
  // The class is checked for the method first, because a control can sit in an owner that keeps no
  // data for it.
  if (!HasHdr(heap, owner) || ObjSlotIsErrorMethod(ClassOf(heap, owner), kMsgGetDataPtr)) return nullptr;
  return reinterpret_cast<const void *>(
      static_cast<uintptr_t>(static_cast<uInt32>(ObjSendGetDataPtr(heap, owner, ctl, 0, nullptr))));
}

// A path's browse glyph (43) shows the path menu, item 1 marked for a valid
// path, item 2 for none: the choice answers 22 with sub-code 8 and value 1
// or 0; a dismissed menu answers 1.
int32 StdPathHit(OHeap heap, int32 obj, const HitTestMsg *m, ObjPathStep *s, HitReply *r) {
  const int32 answer = StdDDOHit(heap, obj, m, s, r);
  if (answer != kHROperate || r->partID != kPartBrowse) return answer;
  const void *value = ControlValue(heap, obj);
  // A control without a value counts as having no valid path, so item 2 gets the mark.
  const bool valid = value && FIsAPath(*static_cast<const Path *>(value));
  auto *run = PanelHooks().runMenu;
  const int32 item = run ? run(heap, kMenuPath, m->where, 0x3, PreparePathMenu(valid)) : 0;
  if (item <= 0) return kHRHit;
  if (item != 1 && item != 2) DBPrintf("what the heck was selected");
  r->subCode = kRadixPathSubCode;
  r->format = item == 1 ? 1 : 0;
  return kHRRadix;
}

int32 StdStrHit(OHeap heap, int32 obj, const HitTestMsg *m, ObjPathStep *s, HitReply *r) {
  int32 answer = StdDDOHit(heap, obj, m, s, r);
  // As with a numeric's display, the string control itself takes the focus, so its text part is
  // cut from the path.
  if (answer == kHRText && r->partID == kPartText) {
    SetStep(s, obj, kKindDDO, kSelf, 0);
    EndAfter(s);
    r->focusObj = obj;
  }
  if (answer == kHROperate && r->partID == 43) return kHRHit;
  return answer;
}

int32 StdRingHit(OHeap heap, int32 obj, const HitTestMsg *m, ObjPathStep *s, HitReply *r) {
  int32 answer = StdNumHit(heap, obj, m, s, r);
  // Clicking the text of a picture ring operates the ring instead of editing the text, and the
  // hover shows the tool's cursor to match.
  if (answer == kHRText && r->partID == kPartPictRingText && m->kind == kHitOperate) return kHROperate;
  if (answer && m->kind == kHitOperate + 1 && r->partID == kPartPictRingText) r->cursor = ToolCursor(m->kind);
  return answer;
}

int32 FPDCOHit(OHeap heap, int32 obj, const HitTestMsg *m, ObjPathStep *s, HitReply *r) {
  if (!kx::ObjBodyFits(heap, obj, sizeof(FrontPanelDataControllerRec))) return kHRNone;
  const int32 control = kx::ObjRec<FrontPanelDataControllerRec>(heap, obj)->ddo;
  SetStep(s, obj, kKindDCO, kParts, 0);
  int32 answer = Send(heap, control, m, Next(s, tBase), r);
  // The control has already run its pop-up; the controller now runs its own, and popupKind changes
  // to the controller's code.
  if (answer == kHRPopupRun && r->popupKind == kKindDDO) RunPopup(heap, obj, kKindDCO, r);
  // With the wiring tool, a click on the control picks its controller. FPHit goes on from this
  // answer and does the linking.
  if (m->kind == kHitWiring && answer == kHRHit) {
    r->obj = obj;
    r->terminal = kx::ObjRec<FrontPanelDataControllerRec>(heap, obj)->conNum;
    return kHRWire;
  }
  return answer;
}

// Hit test of the connector pane, where terminals are linked to controls in two clicks. The
// panel's kFPStartLink word holds the first one clicked, the pane or a controller, until the
// second click completes the link or another action drops it.
int32 ConPaneHit(OHeap heap, int32 pane, const HitTestMsg *m, ObjPathStep *s, HitReply *r) {
  auto &hooks = PanelHooks();
  const int32 term = hooks.conPaneTermAt ? hooks.conPaneTermAt(heap, pane, m->where) : -1;
  if (term < 0) return kHRNone;
  SetStep(s, pane, kClassConnectorPane, kSelf, term + 1);
  EndAfter(s);
  const int32 kind = m->kind;
  const int32 fp = FrontPanelOf(heap);
  auto clearLink = [&] {
    if (fp) kx::OHeapWord(heap, fp + kFPStartLink) = 0;
    if (hooks.conPaneHiliteTerm) hooks.conPaneHiliteTerm(heap, pane, -1, 0);
  };
  // Any click that is not wiring gives up a link that was begun, together with its highlight.
  if (!IsHover(kind) && kind != kHitWiring) clearLink();
  if (IsHover(kind)) {
    r->cursor = ToolCursor(kind);
    r->track = H(heap, pane)->bounds;
    return kHRHover;
  }
  if (kind == kHitDrop) return IsPanelHeap(heap) && r->dragData ? kHRHover : kHRHit;
  if (kind == kHitPopup) {
    RunPopup(heap, pane, kClassConnectorPane, r);
    return kHRPopupRun;
  }
  if ((m->modifiers & kHitModDouble) && EditMode(heap)) return kHRHit;
  if (kind == kHitPosition) {
    r->obj = pane;
    r->modifiers = m->modifiers;
    return kHRDrag;
  }
  r->terminal = term;
  r->obj = hooks.conPaneTermController ? hooks.conPaneTermController(heap, pane, term) : 0;
  if (hooks.conPaneHiliteTerm) hooks.conPaneHiliteTerm(heap, pane, term, 1);
  // Read before it is cleared, since the cases below depend on who was waiting.
  const int32 waiting = fp ? kx::OHeapWord(heap, fp + kFPStartLink) : 0;
  if (fp) kx::OHeapWord(heap, fp + kFPStartLink) = 0;
  // A control was clicked first and this terminal is free: the pair is complete. FPHit's own step
  // lies just before s and is rewritten, so the path now leads to the waiting control instead of
  // the pane.
  if (!r->obj && waiting && waiting != pane) {
    int32 index = ObjListFind(heap, ZPlane(heap, fp), waiting);
    s[-1] = ObjPathStep{fp, kKindFPSC, kZPlane, index};
    SetStep(s, waiting, kKindDCO, kSelf, 0);
    EndAfter(s);
    r->obj = waiting;
    r->assign = 1;
  } else if (!waiting && fp) {
    // First click of a pair: the pane waits, and the next control clicked picks up its highlighted
    // terminal in FPHit.
    kx::OHeapWord(heap, fp + kFPStartLink) = pane;
  }
  return kHRWire;
}

// Whether a point can hit an object of the panel at all: within its
// bounds (a controller's: its control's) grown by the widest margin any
// hit test answers outside them (the positioning tool's 3 pixels around
// decorations and groups). The panel skips the others without asking, so
// a hover over many controls costs a rectangle test each.
bool MayHit(OHeap heap, int32 obj, Point pt) {
  // One more than the 3 pixels CosmHit allows, so the quick test never rejects an object that
  // would have answered.
  constexpr int32 kReach = 4;
  // One size check serves the class word and the part header.
  if (!HasHdr(heap, obj)) return true;
  int32 o = obj;
  if (OHeapObjClass(heap, o) == kClassFPDataController) {
    // A controller is judged by its control's bounds. If that control has no valid header the
    // answer is yes, and the full test decides.
    o = kx::OHeapWord(heap, o + offsetof(FrontPanelDataControllerRec, ddo));
    if (!HasHdr(heap, o)) return true;
  }
  const Rect &b = H(heap, o)->bounds;
  return pt.v >= b.top - kReach && pt.v < b.bottom + kReach && pt.h >= b.left - kReach && pt.h < b.right + kReach;
}

// Hit test of the whole panel. The connector pane comes first, then the objects front to back,
// then the panel itself. An object's answer is completed here with what only the panel knows: the
// container of a drag, a free label, the pairing of terminals.
int32 FPHit(OHeap heap, int32 fp, const HitTestMsg *m, ObjPathStep *s, HitReply *r) {
  if (!kx::ObjBodyFits(heap, fp, sizeof(FrontPanelRec))) return kHRNone;
  // The path starts here, so the room for steps is counted from this one.
  tBase = s;
  SetStep(s, fp, kKindFPSC, kZPlane, 0);
  ObjPathStep *next = Next(s, tBase);
  const int32 pane = Word(heap, fp, kFPConPane);
  const int32 kind = m->kind;
  auto &hooks = PanelHooks();
  if (pane && HasHdr(heap, pane) && ClassOf(heap, pane) == kClassConnectorPane) {
    SetStep(s, fp, kKindFPSC, kPrivate, 1);
    if (int32 answer = ConPaneHit(heap, pane, m, next, r)) return answer;
    // The pane was asked through a private step; this puts the step back for the objects of the
    // plane list.
    SetStep(s, fp, kKindFPSC, kZPlane, 0);
  }
  const int32 list = ZPlane(heap, fp);
  if (!list) {
    DBAssert(__FILE__, __LINE__, "a Front Panel without its zPlaneList");
    return kHRNone;
  }
  const bool edit = EditMode(heap);
  int32 n = ObjListCount(heap, list);
  int32 answer = kHRNone;
  // The entries are read in place: n never exceeds the count of the list
  // as last checked, which is read again after any method ran.
  for (int32 i = 0; i < n && !answer; ++i) {
    // The list is a count word followed by one word per object, so entry i lies 4 + 4 * i bytes
    // in.
    const int32 obj = kx::OHeapWord(heap, list + 4 + 4 * i);
    if (!MayHit(heap, obj, m->where)) continue;
    s->index = i;
    answer = Send(heap, obj, m, next, r);
    n = ObjListCount(heap, list);
  }
  if (answer) {
    switch (answer) {
      case kHRDrag:
        // Only a drag that no cluster, array or refnum has claimed is the panel's. It is confined
        // to the drawing area when there is a window.
        if (!r->container) {
          r->container = fp;
          if (r->dragFlags & 1) r->dragFlags |= 8;
          if (RootWord(heap, kRootWindowWord)) r->confine = HeapDrawingArea(heap);
        }
        return answer;
      case kHRHit:
        // The labeling tool found nothing to edit on the object, so it starts a free label there.
        if (kind == kHitLabeling) return kHRFreeLabel;
        if (IsHover(kind)) {
          r->cursor = ToolCursor(kind);
          return kHRHover;
        }
        if (!(kind == kHitDrop && edit)) return answer;
        break;  // a drop in edit mode is offered to the panel
      case kHRWire: {
        // Taken and cleared at once: whether this click completes a pair or begins a new one, the
        // old wait is over.
        const int32 waiting = kx::OHeapWord(heap, fp + kFPStartLink);
        kx::OHeapWord(heap, fp + kFPStartLink) = 0;
        if (r->terminal >= 0 && pane && hooks.conPaneHiliteTerm) hooks.conPaneHiliteTerm(heap, pane, r->terminal, 1);
        // The pane was clicked first, so the control just hit is assigned to the terminal
        // highlighted then.
        if (waiting && waiting == pane) {
          const int32 first = hooks.conPaneFirstHilite ? hooks.conPaneFirstHilite(heap, pane) : -1;
          if (first < 0) DBAssert(__FILE__, __LINE__, "a waiting connector pane without a highlighted terminal");
          r->terminal = first;
          r->assign = 1;
        } else {
          // No pane was waiting, so this controller waits for a terminal, replacing any other that
          // did, and the highlight goes.
          kx::OHeapWord(heap, fp + kFPStartLink) = r->obj;
          if (pane && hooks.conPaneHiliteTerm) hooks.conPaneHiliteTerm(heap, pane, -1, 0);
        }
        return answer;
      }
      default:
        return answer;
    }
  }
  // Nothing answered, or a drop is offered on to the panel, so the path is cut back to the panel
  // itself.
  SetStep(s, fp, kKindFPSC, kSelf, 0);
  EndAfter(s);
  switch (kind) {
    case kHitPopup:
      return kHRPanelPopup;
    case kHitPosition:
      return kHRMarquee;
    case kHitLabeling:
      return kHRFreeLabel;
    case kHitWiring:
      // Clicking the empty panel with the wiring tool cancels a link that was begun; terminal -1
      // reports that none was hit.
      kx::OHeapWord(heap, fp + kFPStartLink) = 0;
      if (pane && hooks.conPaneHiliteTerm) hooks.conPaneHiliteTerm(heap, pane, -1, 0);
      r->terminal = -1;
      return kHRWire;
    case kHitColorCopy:
      return kHRColorCopy;
    case kHitColoring:
      r->colorMask = kColorMaskPanel;
      r->colors[0] = r->colors[1] = PanelColour(heap);
      return kHRColorPick;
    case kHitDrop: {
      auto *f = hooks.dragAccepted;
      if (edit && f && r->dragData && f(heap, fp, r->dragData)) {
        r->dropTarget = fp;
        return kHRHover;
      }
      return kHRHit;
    }
    default:
      break;
  }
  if (!IsHover(kind)) return kHRHit;
  r->cursor = ToolCursor(kind);
  if (kind == kHitPosition + 1) r->track = OnePixel(m->where);
  return kHRHover;
}

// The objects whose hit test is under way on this thread, outermost first:
// an object asked again inside its own hit test (a damaged list that holds
// the object or one of its owners) answers nothing, so a cycle costs one
// pass instead of a walk that doubles at every turn.
struct HitChain {
  // One more entry than kMaxNesting, which matches the depth test in HitEntry: the last index
  // written is kMaxNesting.
  OHeap heap[kMaxNesting + 1];
  int32 obj[kMaxNesting + 1];
  int32 depth = 0;
};
thread_local HitChain tChain;

// Enters an object in the chain for as long as its hit test runs. Ok is false when the object is
// already in it or the chain is full, and Method then answers nothing.
class HitEntry {
 public:
  HitEntry(OHeap heap, int32 obj) {
    // Both words are compared, because object numbers are offsets within a heap and can repeat in
    // another one.
    for (int32 i = 0; i < tChain.depth; ++i)
      if (tChain.obj[i] == obj && tChain.heap[i] == heap) return;
    if (tChain.depth > kMaxNesting) return;
    tChain.heap[tChain.depth] = heap;
    tChain.obj[tChain.depth] = obj;
    ++tChain.depth;
    entered_ = true;
  }
  ~HitEntry() {
    // An entry that was refused must not take off one that belongs to an outer call.
    if (entered_) --tChain.depth;
  }
  // A copy would lower the depth a second time when it went.
  HitEntry(const HitEntry &) = delete;
  HitEntry &operator=(const HitEntry &) = delete;
  bool Ok() const { return entered_; }

 private:
  bool entered_ = false;
};

// Wraps a typed hit test as a class method. The nesting count and the chain entry live until F
// returns, so they cover everything F asks in turn, and the arguments are checked here so that F
// need not do it.
template <int32 (*F)(OHeap, int32, const HitTestMsg *, ObjPathStep *, HitReply *)>
int32 Method(OHeap heap, int32 obj, ObjArg msg, ObjArg step, ObjArg reply) {
  const HitTestMsg *m = msg.Ptr<const HitTestMsg>();
  ObjPathStep *s = step.Ptr<ObjPathStep>();
  HitReply *r = reply.Ptr<HitReply>();
  Nesting n;
  HitEntry entry(heap, obj);
  if (!n.Ok() || !entry.Ok() || !m || !s || !r || !HasHdr(heap, obj)) return kHRNone;
  // A hit test can also start at an object below the panel with a buffer of its own. When s does
  // not lie within the current path, it becomes the new start that Next counts from.
  if (!tBase || s < tBase || s - tBase >= kObjPathSteps - 1) tBase = s;
  return F(heap, obj, m, s, r);
}

}  // namespace

// Classes without a special test get StdDDOHit. A class that sets the same slot elsewhere, as the
// listbox does, has to do so after this.
void RegisterHitTestMethods() {
  auto set = [](std::initializer_list<int32> classes, ObjMethodFor<kMsgHitTest> f) {
    for (int32 c : classes) ObjSetMethod<kMsgHitTest>(c, f);
  };
  set({kClassCosmetic, kClassMultiCosmetic, kClassBigMultiCosmetic}, Method<CosmHit>);
  set({kClassLabel, kClassSelLabel}, Method<LabelHit>);
  set({kClassMultiLabel, kClassBigMultiLabel}, Method<MLabelHit>);
  set({kClassConnectorPane}, Method<ConPaneHit>);
  set({kClassFrontPanel}, Method<FPHit>);
  set({kClassFPDataController}, Method<FPDCOHit>);
  set({kClassGrouperObject}, Method<GrouperHit>);
  set({kClassPath}, Method<StdPathHit>);
  set({kClassDataDisplayObject, kClassBoolean, kClassHandle, kClassOleVariant, kClassTypeDefinition,
       kClassTable, kClassGraphChart, kClassPicture, kClassPixmap, kClassUserItem, kClassListbox, kClassTag,
       kClassColorRamp},
      Method<StdDDOHit>);
  set({kClassCluster, kClassVariant}, Method<ClustHit>);
  set({kClassArray}, Method<IndArrHit>);
  set({kClassRefNum}, Method<RefNumHit>);
  set({kClassNumeric, kClassColorBox, kClassSlide, kClassKnob}, Method<StdNumHit>);
  set({kClassString}, Method<StdStrHit>);
  set({kClassRing}, Method<StdRingHit>);
}

// Handles and terminals use -1 for none, since 0 is a valid terminal, and Weak and the resize code
// test for a negative handle.
void HitReplyInit(HitReply *reply, Point where) {
  *reply = HitReply{};
  reply->where = where;
  reply->handle = -1;
  reply->terminal = -1;
  reply->cursor = kCursorArrow;
}

// The reply is not reset here, so the caller prepares it with HitReplyInit. The path must have
// room for kObjPathSteps steps, the limit the tests below count against.
int32 HeapHitTest(OHeap heap, const HitTestMsg *msg, ObjPathStep *path, HitReply *reply) {
  const int32 fp = FrontPanelOf(heap);
  if (!fp || !msg || !path || !reply) return kHRNone;
  tBase = path;
  return ObjSendHitTest(heap, fp, const_cast<HitTestMsg *>(msg), path, reply);
}

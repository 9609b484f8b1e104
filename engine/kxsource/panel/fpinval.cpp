// Invalidation, bounds and overlap marks of the panel classes: Inval marks
// an object's area for redrawing, GetBounds answers its rectangle in one of
// several senses, MarkOverlap marks the objects that cannot be drawn as
// opaque rectangles, InvalInRect paints or erases edit mode's offset strips;
// and the opaque flag of decorations and parts.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imagemgr.h"
#include "kxinstr.h"
#include "kxscalemap.h"
#include "mgmemory.h"
#include "kxfpdata.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxpanel.h"
#include "mgdebug.h"
#include "mgimage.h"
#include "mgrect.h"
#include "mgtextedit.h"
#include "windrec.h"
#include "winput.h"
#include "wport.h"

using namespace kx::panel;

namespace {

// Answers four messages with handlers that RegisterInvalMethods installs per class: compound
// objects pass a message on to their parts, simple ones act on the window or the overlap region.
// HeapMarkOverlap drives one walk through the panel, testing each object against what earlier ones
// added, so the order of the lists decides who is marked. The bounding box of that walk becomes
// the window's idle region. PaintStrips sets a flag that Inval later takes back while widening the
// area. The opaque flag kept by UpdateCosmImageFlag feeds the marking, and a change of it requests
// a new walk.
ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }
bool Hidden(OHeap heap, int32 obj) { return H(heap, obj)->flags & kPFlagHidden; }
constexpr int32 kTextModeNoErase = 0x4000;
// The strips InvalInRect shows beside an object are this wide.
constexpr int16 kStrip = 4;

bool IsCtlEditPart(OHeap heap, int32 obj) {
  // The hook is optional; without one no object counts as an edit part.
  auto *f = PanelHooks().isCtlEditPart;
  return f && f(heap, obj);
}

void InvalFrame(Wind w, Rect r) {
  // The frame lies just outside the rectangle and the inside is not invalidated. Top 10, left 10,
  // bottom 30, right 50 grows to 9, 9, 31, 51, and its top side is the single row 9. The rectangle
  // is passed by value, so the caller's copy keeps its size.
  DInsetRect(&r, -1, -1);
  const Rect sides[4] = {{r.top, r.left, static_cast<int16>(r.top + 1), r.right},
                         {static_cast<int16>(r.bottom - 1), r.left, r.bottom, r.right},
                         {r.top, r.left, r.bottom, static_cast<int16>(r.left + 1)},
                         {r.top, static_cast<int16>(r.right - 1), r.bottom, r.right}};
  for (const Rect &s : sides) WInvalRect(w, &s);
}

// Clears the strips bit; whether it was set.
bool TakeStrips(OHeap heap, int32 obj) {
  const bool had = H(heap, obj)->flags & kPFlagStrips;
  H(heap, obj)->flags &= ~kPFlagStrips;
  return had;
}

// ---- Inval ----

int32 RectInval(OHeap heap, int32 obj, ObjArg kindArg) {
  Wind w = PanelWindow(heap);
  // Leaving here keeps the strips bit, so a later call with a window and a visible object can
  // still clear the strips.
  if (!w || Hidden(heap, obj)) return 0;
  const bool strips = TakeStrips(heap, obj);
  Rect r = H(heap, obj)->bounds;
  // A Scale's values are the extent of its ticks and labels.
  if (kindArg.Int() == kInvalValues && ClassOf(heap, obj) == kClassScale &&
      kx::ObjBodyFits(heap, obj, sizeof(ScaleRec)))
    r = kx::ObjRec<ScaleRec>(heap, obj)->dynBounds;
  if (kindArg.Int() == kInvalFrame) {
    InvalFrame(w, r);
    return 0;
  }
  if (IsCtlEditPart(heap, obj)) DInsetRect(&r, -1, -1);
  // PaintStrips draws below and to the right of the object, so only those two edges move: a bottom
  // of 30 and a right of 50 become 34 and 54.
  if (strips) {
    r.bottom = static_cast<int16>(r.bottom + kStrip);
    r.right = static_cast<int16>(r.right + kStrip);
  }
  WInvalRect(w, &r);
  return 0;
}

int32 DDOInval(OHeap heap, int32 obj, ObjArg kindArg) {
  Wind w = PanelWindow(heap);
  if (!w || Hidden(heap, obj)) return 0;
  // Taken once, before any part gets a message, and used at the end: the strips belong to the
  // whole object and are invalidated whatever the kind.
  const bool strips = TakeStrips(heap, obj);
  const int32 kind = kindArg.Int();
  const int32 cls = ClassOf(heap, obj);
  const int32 list = Parts(heap, obj);
  switch (kind) {
    case kInvalFrame:
      InvalFrame(w, H(heap, obj)->bounds);
      break;
    case kInvalOtherSide: {
      // The entries of this part's list are read from this heap but name objects in the linked
      // heap, so the header test, the class lookup and the message all use the other heap.
      OHeap other = kx::HeapLinkedHeap(heap);
      const int32 p66 = ObjFindPart(heap, obj, kPartNotMain, 0);
      const int32 l66 = other && p66 ? Parts(heap, p66) : 0;
      for (int32 i = 0; i < ObjListCount(heap, l66); ++i) {
        const int32 o = ObjListEntry(heap, l66, i);
        if (HasHdr(other, o) && !ObjSlotIsErrorMethod(ClassOf(other, o), kMsgInval)) ObjSendInval(other, o, 0);
      }
      break;
    }
    default:
      // An edit part asked for as a whole gets one rectangle, a pixel larger on each side, in
      // place of a message to each part.
      if (kind == kInvalWhole && IsCtlEditPart(heap, obj)) {
        Rect r = H(heap, obj)->bounds;
        DInsetRect(&r, -1, -1);
        WInvalRect(w, &r);
        break;
      }
      for (int32 i = 0; i < ObjListCount(heap, list); ++i) {
        const int32 part = ObjListEntry(heap, list, i);
        if (!HasHdr(heap, part)) continue;
        // When only values changed, parts such as labels are left alone; a grouper passes the
        // message to all its parts regardless. The parts themselves are sent kind 0, not the kind
        // received here.
        if (kind == kInvalValues && cls != kClassGrouperObject && !IsValuePartId(H(heap, part)->partID)) continue;
        ObjSendInval(heap, part, 0);
      }
      // With no parts to do the work, the object's own rectangle is invalidated.
      if (!ObjListCount(heap, list)) WInvalRect(w, &H(heap, obj)->bounds);
      break;
  }
  if (strips) {
    Rect r = H(heap, obj)->bounds;
    r.bottom = static_cast<int16>(r.bottom + kStrip);
    r.right = static_cast<int16>(r.right + kStrip);
    WInvalRect(w, &r);
  }
  return 0;
}


// The frame a Boolean's button look and the default-button outline take:
// one pixel around the face (part 21).
void InvalFaceFrame(OHeap heap, int32 boolean, Wind w) {
  const int32 face = ObjFindPart(heap, boolean, kPartBoolFace, 0);
  if (HasHdr(heap, face)) InvalFrame(w, H(heap, face)->bounds);
}

// The default button shows an outline while its panel's window has the
// keyboard focus outside edit mode.
bool ShowsDefaultOutline(OHeap heap, int32 boolean, Wind w) {
  const int32 fp = FrontPanelOf(heap);
  const int32 list = Word(heap, fp, kFPKeyMappingList);
  if (!fp || !ObjListIsValid(heap, list) || ObjListCount(heap, list) < 1) return false;
  const int32 slot0 = ObjListEntry(heap, list, 0);
  // Slot 0 of the key mapping list names the default button. The entry may be the Boolean itself
  // or the top-level object that holds it.
  if (slot0 != boolean && slot0 != ObjTopLevelOwner(heap, boolean)) return false;
  if (WGetFocus() != w || EditMode(heap)) return false;
  return BoolPartHasStdGlyphs(heap, boolean) || ((*w)->style & kWBordered);
}

// Inval of the control classes with glyph frames, buttons and travel areas;
// the rest as data display objects.
int32 CtlInval(OHeap heap, int32 obj, ObjArg kindArg) {
  Wind w = PanelWindow(heap);
  if (!w || Hidden(heap, obj)) return 0;
  const int32 kind = kindArg.Int();
  const int32 cls = ClassOf(heap, obj);
  // Turns false when a glyph frame replaces the plain one, and DDOInval is then skipped. The
  // listbox and Boolean cases leave it true: their extra frame comes on top of the usual one.
  bool plain = true;
  if (kind == kInvalFrame) {
    switch (cls) {
      case kClassNumeric: case kClassColorBox: case kClassRing: case kClassColorRamp: case kClassSlide:
      case kClassKnob:
        plain = !HasGlyphFrame(heap, obj, kPartDigital, kGlyphNumericFrame);
        break;
      case kClassString: case kClassTag:
        plain = !HasGlyphFrame(heap, obj, kPartText, kGlyphStringFrame);
        break;
      case kClassListbox:
        if (HasGlyphFrame(heap, obj, 9, kGlyphListboxFrame)) {
          Rect r = H(heap, ObjFindPart(heap, obj, 9, 0))->bounds;
          // InvalFrame grows the rectangle by another pixel, so the ring lies two pixels out: a
          // left edge of 10 becomes 9 here and 8 there.
          DInsetRect(&r, -1, -1);
          InvalFrame(w, r);
        }
        break;
      case kClassBoolean:
        if (BoolPartHasStdGlyphs(heap, obj)) InvalFaceFrame(heap, obj, w);
        break;
      default:
        break;
    }
  }
  if (plain) {
    DDOInval(heap, obj, kindArg);
  } else {
    // Skipped: only the strips go.
    if (TakeStrips(heap, obj)) {
      Rect r = H(heap, obj)->bounds;
      r.bottom = static_cast<int16>(r.bottom + kStrip);
      r.right = static_cast<int16>(r.right + kStrip);
      WInvalRect(w, &r);
    }
  }
  if (!HasHdr(heap, obj)) return 0;
  if ((cls == kClassSlide || cls == kClassKnob) && (kind == kInvalWhole || kind == kInvalValues)) {
    // The whole travel area is invalidated, not just the part's present bounds, so both the old
    // and the new position of a moving part are redrawn. The list is searched to its end, because
    // a slide may have several thumbs.
    for (int32 id : {kPartThumb, kPartFill}) {
      const int32 list = Parts(heap, obj);
      for (int32 i = 0; i < ObjListCount(heap, list); ++i) {
        const int32 part = ObjListEntry(heap, list, i);
        if (!HasHdr(heap, part) || H(heap, part)->partID != id) continue;
        Rect area;
        if (SlideTravelArea(heap, obj, part, &area)) WInvalRect(w, &area);
      }
    }
  }
  if (cls == kClassBoolean && ShowsDefaultOutline(heap, obj, w)) InvalFaceFrame(heap, obj, w);
  return 0;
}

int32 FPDCOInval(OHeap heap, int32 obj, ObjArg kind) {
  // The controller passes the message, kind included, to the control in its ddo word and
  // invalidates nothing itself.
  const int32 control = Word(heap, obj, offsetof(FrontPanelDataControllerRec, ddo));
  if (HasHdr(heap, control)) ObjSendInval(heap, control, kind);
  return 0;
}

int32 FPInval(OHeap heap, int32 fp, ObjArg kind) {
  (void)kind;
  Wind w = PanelWindow(heap);
  if (!w) return 0;
  Rect all;
  // The kind makes no difference for the panel itself: the area is the union of its objects as
  // HeapGetBounds computes it.
  HeapGetBounds(heap, &all);
  (void)fp;
  WInvalRect(w, &all);
  return 0;
}

// ---- GetBounds ----

Rect MasterBounds(OHeap heap, int32 obj) {
  // Part id 0 stands for the master part. If there is none, the assertion reports it and the
  // object's own bounds serve instead.
  const int32 master = ObjFindPart(heap, obj, 0, 0);
  if (!HasHdr(heap, master)) {
    DBAssert(__FILE__, __LINE__, "a control without its master part");
    return H(heap, obj)->bounds;
  }
  return H(heap, master)->bounds;
}

int32 DDOGetBounds(OHeap heap, int32 obj, ObjArg out, ObjArg kindArg) {
  Rect *r = out.Ptr<Rect>();
  if (!r) return 0;
  const int32 kind = kindArg.Int();
  const int32 cls = ClassOf(heap, obj);
  // While the panel order is being set, a cluster answers with the union of its elements. An empty
  // cluster goes on to the usual cases. kBoundsMasterOnly passes this step by, which is its one
  // difference from kBoundsMaster.
  if ((cls == kClassCluster || cls == kClassVariant) && kind != kBoundsMasterOnly &&
      (VIState(heap) & kVIStatePanelOrder)) {
    const int32 z = ZPlane(heap, obj);
    bool any = false;
    for (int32 i = 0; i < ObjListCount(heap, z); ++i) {
      const int32 e = ObjListEntry(heap, z, i);
      if (!HasHdr(heap, e)) continue;
      if (!any) *r = H(heap, e)->bounds;
      else DUnionRect(&H(heap, e)->bounds, r);
      any = true;
    }
    if (any) return 0;
  }
  if (kind == kBoundsMaster || kind == kBoundsMasterOnly) {
    *r = MasterBounds(heap, obj);
    return 0;
  }
  if (kind == kBoundsAttached) {
    const int32 master = ObjFindPart(heap, obj, 0, 0);
    if (!HasHdr(heap, master)) {
      *r = H(heap, obj)->bounds;
      return 0;
    }
    const int32 masterId = H(heap, master)->partID;
    *r = H(heap, master)->bounds;
    const int32 list = Parts(heap, obj);
    for (int32 i = 0; i < ObjListCount(heap, list); ++i) {
      const int32 p = ObjListEntry(heap, list, i);
      if (!HasHdr(heap, p) || p == master || Hidden(heap, p)) continue;
      const ObjPartHeader &ph = *H(heap, p);
      // A part counts as attached when it names the master as its own master and also carries
      // kPFlagNoMove. The two class cases below let in parts that may lack that flag.
      const bool attached = ph.masterPart == masterId && (ph.flags & kPFlagNoMove);
      const bool boolText = cls == kClassBoolean && ph.partID == kPartBoolText;
      const bool rampPart = cls == kClassColorRamp && ph.masterPart == masterId &&
                            (ph.partID == kPartScale || ph.partID == kPartRampLow || ph.partID == kPartRampHigh);
      // Placed after the tests but before the union, so a knob's thumb does not widen the answer
      // even if it is attached.
      if (cls == kClassKnob && ph.partID == kPartThumb) continue;
      if (attached || boolText || rampPart) DUnionRect(&ph.bounds, r);
    }
    // One pixel of margin is added after the union: a master of 10, 10, 30, 50 with an attached
    // part of 30, 10, 40, 50 gives 10, 10, 40, 50 and then 9, 9, 41, 51.
    DInsetRect(r, -1, -1);
    return 0;
  }
  *r = H(heap, obj)->bounds;
  return 0;
}

int32 CosmGetBounds(OHeap heap, int32 obj, ObjArg out, ObjArg kindArg) {
  Rect *r = out.Ptr<Rect>();
  if (!r) return 0;
  const Rect b = H(heap, obj)->bounds;
  // The entries of this class have rectangles of their own, and their union is the answer. Kind 1
  // asks past that and takes the image path used by the other classes.
  if (ClassOf(heap, obj) == kClassBigMultiCosmetic && kindArg.Int() != 1) {
    *r = b;
    const int32 n = Word(heap, obj, kBigMultiCount) & 0xFFFF;
    // The body has to hold all n entries before one is read; otherwise the object's own bounds,
    // already stored, stand as the answer.
    if (n > 0 && kx::ObjBodyFits(heap, obj, kBigMultiEntries + n * kRingEntrySize))
      for (int32 i = 0; i < n; ++i) {
        RingEntry e;
        std::memcpy(&e, *heap + obj + kBigMultiEntries + i * kRingEntrySize, sizeof e);
        if (i == 0) *r = e.bounds;
        else DUnionRect(&e.bounds, r);
      }
    return 0;
  }
  const int32 image = Word(heap, obj, kCosmImage);
  // The mask's bounds are the answer if the image can give them; without an image or on failure
  // the plain bounds are stored.
  if (image && IGetMaskBounds(image, &b, r) == mgNoErr) return 0;
  *r = b;
  return 0;
}

int32 PlainGetBounds(OHeap heap, int32 obj, ObjArg out, ObjArg) {
  if (Rect *r = out.Ptr<Rect>()) *r = H(heap, obj)->bounds;
  return 0;
}

int32 ScaleGetBounds(OHeap heap, int32 obj, ObjArg out, ObjArg kindArg) {
  Rect *r = out.Ptr<Rect>();
  if (!r) return 0;
  *r = H(heap, obj)->bounds;
  if (kindArg.Int() == kBoundsAttached) DInsetRect(r, -1, -1);
  return 0;
}

int32 FPDCOGetBounds(OHeap heap, int32 obj, ObjArg out, ObjArg kind) {
  const int32 control = Word(heap, obj, offsetof(FrontPanelDataControllerRec, ddo));
  if (HasHdr(heap, control)) return ObjSendGetBounds(heap, control, out, kind);
  // A controller without a control answers an empty rectangle, so the caller does not read an
  // unset one.
  if (Rect *r = out.Ptr<Rect>()) *r = Rect{};
  return 0;
}

int32 FPGetBounds(OHeap heap, int32 fp, ObjArg out, ObjArg) {
  (void)fp;
  if (Rect *r = out.Ptr<Rect>()) HeapGetBounds(heap, r);
  return 0;
}

// ---- MarkOverlap ----

// The walk's region and the bounding box of what was added to it (the
// idle region is a rectangle).
struct Walk {
  DRgnHandle region;
  Rect box;
  bool any;
};
// Set by HeapMarkOverlap for the length of its walk. OverlapTest compares regions before it grows
// the box, so a test against a separate region leaves the box alone. Being per thread, a walk on
// one thread does not see another's.
thread_local Walk *tWalk = nullptr;

void Mark(OHeap heap, int32 obj, int32 bit, bool on) {
  if (on) H(heap, obj)->flags |= bit;
  else H(heap, obj)->flags &= ~bit;
}

int32 Overlap(OHeap heap, int32 obj, const Rect &r, ObjArg rgn, ObjArg clip, bool add) {
  (void)heap;
  (void)obj;
  // Simple objects pass add as true to leave their rectangle for those that follow. Containers
  // pass false: their parts add themselves, and would otherwise all meet the container's own
  // rectangle.
  return OverlapTest(&r, clip.Ptr<const Rect>(), static_cast<DRgnHandle>(rgn.Int()), add);
}

int32 CosmMarkOverlap(OHeap heap, int32 obj, ObjArg rgn, ObjArg clip, ObjArg bitArg) {
  if (Hidden(heap, obj)) return 0;
  const int32 bit = bitArg.Int();
  const int32 cls = ClassOf(heap, obj);
  Rect r = H(heap, obj)->bounds;
  if (cls == kClassBigMultiCosmetic) CosmGetBounds(heap, obj, &r, 0);
  // Called before the transparency tests and not joined to them by a short-circuit, because it
  // also adds the rectangle to the region. Objects that come later have to be tested against this
  // one even when it is marked anyway.
  bool answer = Overlap(heap, obj, r, rgn, clip, true);
  // A plain decoration is judged by its two colours. The multi-image classes rely on the opaque
  // flag that UpdateCosmImageFlag keeps, as their images differ from entry to entry.
  if (cls == kClassCosmetic)
    answer = answer || Word(heap, obj, kCosmFgColor) == static_cast<int32>(kDColorTransparent) ||
             Word(heap, obj, kCosmBgColor) == static_cast<int32>(kDColorTransparent);
  else
    answer = answer || !(H(heap, obj)->flags & kPFlagOpaque);
  Mark(heap, obj, bit, answer);
  return answer;
}

int32 LabelMarkOverlap(OHeap heap, int32 obj, ObjArg rgn, ObjArg clip, ObjArg bitArg) {
  if (Hidden(heap, obj)) return 0;
  const int32 bit = bitArg.Int();
  bool answer = Overlap(heap, obj, H(heap, obj)->bounds, rgn, clip, true);
  TRec te = reinterpret_cast<TRec>(static_cast<uintptr_t>(static_cast<uInt32>(Word(heap, obj, kLabelText))));
  // White stands in when there is no text record, so that a missing record does not count as a
  // transparent background.
  TEColor textBg = kDColorWhite;
  if (te) {
    TEColor fg;
    TGetColors(te, &fg, &textBg);
  }
  answer = answer || Word(heap, obj, kCosmBgColor) == static_cast<int32>(kDColorTransparent) ||
           textBg == kDColorTransparent;
  const bool had = H(heap, obj)->flags & bit;
  // The text mode goes together with the mark, and both are touched only when the answer changes.
  // A marked label gets the no-erase bit and an unmarked one loses it.
  if (had != answer) {
    Mark(heap, obj, bit, answer);
    if (te) {
      const int32 mode = TGetMode(te);
      TSetMode(te, answer ? (mode | kTextModeNoErase) : (mode & ~kTextModeNoErase), 0);
    }
  }
  return answer;
}

// Sends MarkOverlap to a part unless it is hidden.
int32 PartMark(OHeap heap, int32 part, ObjArg rgn, ObjArg clip, ObjArg bit) {
  if (!HasHdr(heap, part) || Hidden(heap, part)) return 0;
  return ObjSendMarkOverlap(heap, part, rgn, clip, bit);
}

int32 DDOMarkOverlapSkipping(OHeap heap, int32 obj, ObjArg rgn, ObjArg clip, ObjArg bit, int32 skipId) {
  if (Hidden(heap, obj)) return 0;
  // Tested without being added, so that the parts are not compared with their own container.
  const bool met = Overlap(heap, obj, H(heap, obj)->bounds, rgn, clip, false);
  bool any = false;
  const int32 list = Parts(heap, obj);
  for (int32 i = 0; i < ObjListCount(heap, list); ++i) {
    const int32 part = ObjListEntry(heap, list, i);
    if (skipId && HasHdr(heap, part) && H(heap, part)->partID == skipId) continue;
    if (PartMark(heap, part, rgn, clip, bit)) any = true;
  }
  // The object is marked only if it met something earlier and one of its parts is marked. The
  // return value leaves out the first condition, so the caller still learns of a marked part
  // inside an object that met nothing.
  Mark(heap, obj, bit.Int(), met && any);
  return any;
}

int32 DDOMarkOverlap(OHeap heap, int32 obj, ObjArg rgn, ObjArg clip, ObjArg bit) {
  return DDOMarkOverlapSkipping(heap, obj, rgn, clip, bit, 0);
}

int32 ClustMarkOverlap(OHeap heap, int32 obj, ObjArg rgn, ObjArg clip, ObjArg bit) {
  if (Hidden(heap, obj)) return 0;
  const int32 list = Parts(heap, obj);
  const int32 n = ObjListCount(heap, list);
  bool answer = false;
  if (!n) {
    // A cluster without parts has nothing else to represent it in the region, so it adds its own
    // bounds.
    answer = Overlap(heap, obj, H(heap, obj)->bounds, rgn, clip, true);
  } else {
    if (!ObjFindPart(heap, obj, kPartContent, 0)) DBAssert(__FILE__, __LINE__, "a cluster without its content part");
    for (int32 i = 0; i < n; ++i) {
      const int32 part = ObjListEntry(heap, list, i);
      if (!HasHdr(heap, part)) continue;
      if (H(heap, part)->partID == kPartContent && !Hidden(heap, part)) {
        Rect inner;
        const Rect *c = clip.Ptr<const Rect>();
        // Elements are clipped to the visible piece of the content part, so one scrolled out of
        // view neither is marked nor adds to the region. They are handled before the content part
        // itself, which is then tested against what they added.
        if (c && DSectRect(&H(heap, part)->bounds, c, &inner)) {
          const int32 z = ZPlane(heap, obj);
          for (int32 e = 0; e < ObjListCount(heap, z); ++e) {
            const int32 elem = ObjListEntry(heap, z, e);
            Rect eb, in;
            if (!HasHdr(heap, elem)) continue;
            eb = H(heap, elem)->bounds;
            if (DSectRect(&eb, &inner, &in) && PartMark(heap, elem, rgn, &inner, bit)) answer = true;
          }
        }
      }
      if (PartMark(heap, part, rgn, clip, bit)) answer = true;
    }
  }
  Mark(heap, obj, bit.Int(), answer);
  return answer;
}

int32 IndArrMarkOverlap(OHeap heap, int32 obj, ObjArg rgn, ObjArg clip, ObjArg bit) {
  if (Hidden(heap, obj)) return 0;
  const int32 elem = Word(heap, obj, kArrayDdo);
  if (HasHdr(heap, elem)) {
    // The element is marked on its own, in a region of its own, with a clip
    // that holds every point a rectangle can have: its parts mark each
    // other where they overlap, and transparency marks them too.
    const Rect everywhere{-32767, -32767, 32767, 32767};
    const Rect none{0, 0, 0, 0};
    // Starts empty and is not the region of the current walk, so the element's rectangles reach
    // neither that region nor its bounding box. If it cannot be made, this step is skipped and the
    // ordinary marking still follows.
    DRgnHandle own = DRectRgn(&none);
    if (own) {
      ObjSendMarkOverlap(heap, elem, static_cast<int32>(own), &everywhere, bit);
      DDestroyRgn(own);
    }
  }
  return DDOMarkOverlap(heap, obj, rgn, clip, bit);
}

int32 BoolMarkOverlap(OHeap heap, int32 obj, ObjArg rgn, ObjArg clip, ObjArg bit) {
  const int32 face = ObjFindPart(heap, obj, 21, 0), text = ObjFindPart(heap, obj, kPartBoolText, 0);
  if (!HasHdr(heap, face) || !HasHdr(heap, text)) return DDOMarkOverlap(heap, obj, rgn, clip, bit);
  Rect in;
  const Rect tb = H(heap, text)->bounds, fb = H(heap, face)->bounds;
  // The special case needs the text to lie wholly inside the face: their intersection then equals
  // the text's rectangle. Text of 12, 12, 20, 40 in a face of 10, 10, 30, 50 qualifies; with a
  // right edge of 60 it would not.
  if (!DSectRect(&tb, &fb, &in) || std::memcmp(&in, &tb, sizeof in) != 0) return DDOMarkOverlap(heap, obj, rgn, clip, bit);
  // The text is left out of the walk, since it lies on the face and would meet it every time.
  const int32 answer = DDOMarkOverlapSkipping(heap, obj, rgn, clip, bit, kPartBoolText);
  const bool faceMarked = H(heap, face)->flags & bit.Int();
  const bool faceTransparent = Word(heap, face, kCosmFgColor) == static_cast<int32>(kDColorTransparent) ||
                               Word(heap, face, kCosmBgColor) == static_cast<int32>(kDColorTransparent);
  const bool textTransparent = Word(heap, text, kCosmBgColor) == static_cast<int32>(kDColorTransparent);
  // The text follows the face: it is marked if the face is, or if both let the background through.
  // A transparent text on a solid, unmarked face stays unmarked.
  Mark(heap, text, bit.Int(), faceMarked || (textTransparent && faceTransparent));
  return answer;
}

int32 RingMarkOverlap(OHeap heap, int32 obj, ObjArg rgn, ObjArg clip, ObjArg bit) {
  const int32 items = ObjFindPart(heap, obj, kPartRingEntries, 0), content = ObjFindPart(heap, obj, kPartContent, 0);
  if (!HasHdr(heap, items) || !HasHdr(heap, content)) return DDOMarkOverlap(heap, obj, rgn, clip, bit);
  Rect inner = H(heap, content)->bounds, in;
  DInsetRect(&inner, 1, 1);
  const Rect ib = H(heap, items)->bounds;
  // The entries are tested at their own rectangle if it fits inside the content part less one
  // pixel all round; otherwise at that reduced rectangle, which is the area they can show in.
  const Rect at = DSectRect(&ib, &inner, &in) && std::memcmp(&in, &ib, sizeof in) == 0 ? ib : inner;
  if (!Hidden(heap, items)) {
    // Tested without being added: the entries lie within the ring's other parts, which enter the
    // region in the walk below. That walk skips them, because a second test would overwrite this
    // mark.
    const bool answer = Overlap(heap, items, at, rgn, clip, false) || !(H(heap, items)->flags & kPFlagOpaque);
    Mark(heap, items, bit.Int(), answer);
  }
  return DDOMarkOverlapSkipping(heap, obj, rgn, clip, bit, kPartRingEntries);
}


bool Transparent(OHeap heap, int32 obj, int32 at) {
  return Word(heap, obj, at) == static_cast<int32>(kDColorTransparent);
}

// Slide and Knob: the housing (part 8) first with what stands before it,
// then the scale, thumbs, fill and part 44 at their travel areas, each
// taking the housing's mark.
int32 SlideMarkOverlap(OHeap heap, int32 obj, ObjArg rgn, ObjArg clip, ObjArg bitArg) {
  if (Hidden(heap, obj)) return 0;
  const int32 bit = bitArg.Int();
  const bool met = Overlap(heap, obj, H(heap, obj)->bounds, rgn, clip, false);
  const int32 list = Parts(heap, obj);
  const int32 n = ObjListCount(heap, list);
  auto idAt = [&](int32 i) {
    const int32 p = ObjListEntry(heap, list, i);
    return HasHdr(heap, p) ? H(heap, p)->partID : -1;
  };
  auto moving = [](int32 id) { return id == kPartScale || id == kPartThumb || id == kPartFill || id == kPartSlideAux; };
  bool any = false, housingMarked = false, housingHad = false;
  int32 housing = 0;
  // Stops at the housing, so the housing is tested against only the fixed parts listed before it.
  // Moving parts met on the way are left to the second loop.
  for (int32 i = 0; i < n; ++i) {
    const int32 part = ObjListEntry(heap, list, i), id = idAt(i);
    if (id == kPartHousing) {
      housing = part;
      housingHad = H(heap, part)->flags & bit;
      if (Hidden(heap, part)) break;
      // An opaque flag that is not set marks the housing even where it overlaps nothing, because
      // the background shows through it.
      const bool answer = PartMark(heap, part, rgn, clip, bitArg) || !(H(heap, part)->flags & kPFlagOpaque);
      Mark(heap, part, bit, answer);
      housingMarked = answer;
      break;
    }
    if (!moving(id) && PartMark(heap, part, rgn, clip, bitArg)) any = true;
  }
  Rect housingRect;
  int32 inFrame = 0;
  const bool scaleInFrame = IsScaleInFramePart(heap, obj, &inFrame, &housingRect);
  const bool housingBit = HasHdr(heap, housing) && (H(heap, housing)->flags & bit);
  bool seen = false;
  for (int32 i = 0; i < n; ++i) {
    const int32 part = ObjListEntry(heap, list, i), id = idAt(i);
    if (id < 0) continue;
    if (moving(id)) {
      seen = true;
      if (Hidden(heap, part)) continue;
      Rect area;
      if (id == kPartScale || id == kPartSlideAux || (id == kPartThumb && scaleInFrame)) {
        PartMark(heap, part, rgn, clip, bitArg);
      } else if (SlideTravelArea(heap, obj, part, &area)) {
        // The whole travel area is added, so an object further on that the thumb or fill could
        // reach is marked now, and moving the part needs no new walk.
        Overlap(heap, part, area, rgn, clip, true);
      }
      // The housing's bit replaces whatever PartMark has just set. The calls above matter for what
      // they add to the region, while the moving parts are to be treated like the housing behind
      // them.
      if (HasHdr(heap, part)) Mark(heap, part, bit, housingBit);
    } else if (seen && part != housing && PartMark(heap, part, rgn, clip, bitArg)) {
      any = true;
    }
  }
  const bool answer = any || housingMarked;
  Mark(heap, obj, bit, met && answer);
  // Applies only when the housing goes from marked to unmarked, comparing the bit saved in the
  // first loop with the present one.
  if (housingHad && HasHdr(heap, housing) && !(H(heap, housing)->flags & bit)) {
    // The cached frame was drawn for the old mark: dropped (a slide that
    // already carries the flag may hold a copy's reference, not its own).
    if (!(H(heap, obj)->flags & kPFlagSlideRedraw) && kx::ObjBodyFits(heap, obj, sizeof(SlideRec))) {
      int32 &cache = kx::ObjRec<SlideRec>(heap, obj)->pMap;
      if (cache) IRelease(cache);
      // Zeroed after the release, so that the released image is not used or released again through
      // this field.
      cache = 0;
    }
    H(heap, obj)->flags |= kPFlagSlideRedraw;
  }
  return answer;
}

// A label part of a control takes a mark with its text mode.
void MarkLabelPart(OHeap heap, int32 label, int32 bit, bool on) {
  if (!HasHdr(heap, label)) return;
  Mark(heap, label, bit, on);
  if (TRec te = TextRecOf(heap, label)) {
    const int32 mode = TGetMode(te);
    TSetMode(te, on ? (mode | kTextModeNoErase) : (mode & ~kTextModeNoErase), 0);
  }
}

// Tables and graphs: a transparent colour of the cells or plot area counts
// as the part grey during the walk (the control draws it itself), and the
// item or legend label follows the control's or legend's mark.
int32 GridMarkOverlap(OHeap heap, int32 obj, ObjArg rgn, ObjArg clip, ObjArg bit) {
  const bool graph = ClassOf(heap, obj) == kClassGraphChart;
  const int32 area = ObjFindPart(heap, obj, kPartContent, 0);
  int32 saved[2] = {0, 0};
  bool swapped[2] = {false, false};
  const int32 words[2] = {kCosmFgColor, kCosmBgColor};
  if (HasHdr(heap, area) && IsCosmKind(heap, area))
    for (int32 k = 0; k < (graph ? 2 : 1); ++k)
      if (Transparent(heap, area, words[k])) {
        saved[k] = Word(heap, area, words[k]);
        kx::OHeapWord(heap, area + words[k]) = static_cast<int32>(kGreyPart);
        swapped[k] = true;
      }
  const int32 answer = DDOMarkOverlap(heap, obj, rgn, clip, bit);
  for (int32 k = 0; k < 2; ++k)
    if (swapped[k] && HasHdr(heap, area)) kx::OHeapWord(heap, area + words[k]) = saved[k];
  if (graph && kx::ObjBodyFits(heap, obj, sizeof(GraphRec))) {
    const int32 legend = ObjFindPart(heap, obj, kPartLegend, 0);
    if (HasHdr(heap, legend))
      MarkLabelPart(heap, Word(heap, obj, offsetof(GraphRec, legendLbl)), bit.Int(), H(heap, legend)->flags & bit.Int());
  } else if (!graph && kx::ObjBodyFits(heap, obj, sizeof(TableRec))) {
    MarkLabelPart(heap, Word(heap, obj, offsetof(TableRec, editLabel)), bit.Int(), H(heap, obj)->flags & bit.Int());
  }
  return answer;
}

// A Scale: its bounds added; transparent tick labels (part 27) let the
// background show.
int32 ScaleMarkOverlap(OHeap heap, int32 obj, ObjArg rgn, ObjArg clip, ObjArg bitArg) {
  if (Hidden(heap, obj)) return 0;
  const int32 bit = bitArg.Int();
  bool answer = Overlap(heap, obj, H(heap, obj)->bounds, rgn, clip, true);
  const int32 labels = ObjFindPart(heap, obj, kPartScaleLabels, 0);
  TRec te = HasHdr(heap, labels) ? TextRecOf(heap, labels) : nullptr;
  if (te) {
    TEColor fg, bg;
    TGetColors(te, &fg, &bg);
    if (bg == kDColorTransparent) answer = true;
  }
  // The labels are touched only if their bit differs from the answer; the scale's own mark is
  // written in any case.
  if (HasHdr(heap, labels) && ((H(heap, labels)->flags & bit) != 0) != answer) MarkLabelPart(heap, labels, bit, answer);
  Mark(heap, obj, bit, answer);
  return answer;
}

int32 FPDCOMarkOverlap(OHeap heap, int32 obj, ObjArg rgn, ObjArg clip, ObjArg bit) {
  const int32 control = Word(heap, obj, offsetof(FrontPanelDataControllerRec, ddo));
  return HasHdr(heap, control) ? ObjSendMarkOverlap(heap, control, rgn, clip, bit) : 0;
}

// ---- InvalInRect ----

bool StripsActive(OHeap heap) {
  // Leaving edit mode counts as active too, since the strips still have to be invalidated after
  // the mode itself is off.
  return PanelSwitches().leavingEdit || EditMode(heap);
}

void PaintStrips(OHeap heap, int32 obj, Rect b, const Rect *in);

int32 CosmInvalInRect(OHeap heap, int32 obj, ObjArg rect) {
  const Rect *in = rect.Ptr<const Rect>();
  if (!in || Hidden(heap, obj) || !StripsActive(heap)) return 0;
  Rect b = H(heap, obj)->bounds, meet;
  if (!DSectRect(&b, in, &meet)) return 0;
  const int32 image = Word(heap, obj, kCosmImage);
  Rect mask;
  // The meeting test above uses the full bounds, while the strips follow the mask's bounds, so
  // that they lie against the visible shape of the image.
  if (image && IGetMaskBounds(image, &b, &mask) == mgNoErr) b = mask;
  PaintStrips(heap, obj, b, in);
  return 0;
}

// A Scale shows its strips whenever it is visible or carries one of the
// flags 0x1F000000, in edit mode or not.
int32 ScaleInvalInRect(OHeap heap, int32 obj, ObjArg rect) {
  const Rect *in = rect.Ptr<const Rect>();
  if (!in || (Hidden(heap, obj) && !(H(heap, obj)->flags & 0x1F000000))) return 0;
  Rect b = H(heap, obj)->bounds, meet;
  if (DSectRect(&b, in, &meet)) PaintStrips(heap, obj, b, in);
  return 0;
}

void PaintStrips(OHeap heap, int32 obj, Rect b, const Rect *in) {
  // Together these form an L shifted by kStrip: for 10, 10, 30, 50 the lower strip is 30, 14, 34,
  // 54 and the right one 14, 50, 30, 54. The right strip ends at the object's bottom, so the two
  // touch without overlapping.
  const Rect strips[2] = {
      {b.bottom, static_cast<int16>(b.left + kStrip), static_cast<int16>(b.bottom + kStrip), static_cast<int16>(b.right + kStrip)},
      {static_cast<int16>(b.top + kStrip), b.right, b.bottom, static_cast<int16>(b.right + kStrip)}};
  // Set before either strip is tried, even if neither meets the rectangle. The next Inval of the
  // object therefore covers the strips and clears the bit.
  H(heap, obj)->flags |= kPFlagStrips;
  const bool invalidate = PanelSwitches().leavingEdit || PanelSwitches().enteringEdit;
  Wind w = PanelWindow(heap);
  for (const Rect &s : strips) {
    Rect part;
    if (!DSectRect(&s, in, &part)) continue;
    // On the way into or out of edit mode the strips are invalidated and left to the redraw.
    // Otherwise they are painted at once, and only where the window needs drawing.
    if (invalidate) {
      if (w) WInvalRect(w, &part);
    } else if (WNeedsDraw(&part)) {
      DPaintRect(&part);
    }
  }
}

int32 DDOInvalInRect(OHeap heap, int32 obj, ObjArg rect) {
  if (Hidden(heap, obj) || !StripsActive(heap)) return 0;
  const int32 list = Parts(heap, obj);
  // Runs from the last part to the first, the reverse of the order used by Inval and MarkOverlap.
  for (int32 i = ObjListCount(heap, list) - 1; i >= 0; --i) {
    const int32 part = ObjListEntry(heap, list, i);
    if (!HasHdr(heap, part)) continue;
    ObjSendInvalInRect(heap, part, rect);
    // The container takes over the bit from a visible part, so that an Inval sent to the container
    // also covers strips drawn beside its parts.
    if (!Hidden(heap, part) && (H(heap, part)->flags & kPFlagStrips)) H(heap, obj)->flags |= kPFlagStrips;
  }
  return 0;
}

int32 FPDCOInvalInRect(OHeap heap, int32 obj, ObjArg rect) {
  const int32 control = Word(heap, obj, offsetof(FrontPanelDataControllerRec, ddo));
  if (HasHdr(heap, control)) ObjSendInvalInRect(heap, control, rect);
  return 0;
}

}  // namespace

bool SlideTravelArea(OHeap heap, int32 slide, int32 part, Rect *out) {
  *out = Rect{};
  if (ClassOf(heap, slide) != kClassSlide || !HasHdr(heap, part)) return false;
  const int32 id = H(heap, part)->partID;
  if (id != kPartThumb && id != kPartFill) return false;
  const int32 scale = ObjFindPart(heap, slide, kPartScale, 0);
  // The travel range is kept in the scale's data, so the scale needs a data offset and the heap a
  // current data space. On each early exit *out is already an empty rectangle.
  if (!HasHdr(heap, scale) || !kx::ObjBodyFits(heap, scale, sizeof(ScaleRec)) ||
      !kx::ObjRec<ScaleRec>(heap, scale)->dsOffset || !HeapGetCurrentDS(heap))
    return false;
  const ScaleData *d = ScaleDataOf(heap, scale);
  if (!d) return false;
  // Sorted because rMin may be the larger of the two.
  int32 lo = std::min(d->rMin, d->rMax), hi = std::max(d->rMin, d->rMax);
  Rect r = H(heap, part)->bounds;
  const bool horizontal = H(heap, slide)->flags & kSlideFlagHorizontal;
  if (id == kPartThumb) {
    const int32 size = horizontal ? r.right - r.left : r.bottom - r.top;
    // The range gives the travel of the thumb's middle, so half its size is added at each end. A
    // thumb of 9 over 100 to 200 covers 96 to 205; the odd pixel goes to the high end, which keeps
    // the total at 100 + 9.
    lo -= size / 2;
    hi += size - size / 2;
  }
  // Limits the value before it is narrowed: a position far off the panel would otherwise wrap
  // round in int16 and land on the opposite side.
  auto clamp = [](int32 v) { return static_cast<int16>(std::clamp<int32>(v, -32767, 32767)); };
  if (horizontal) {
    r.left = clamp(lo);
    r.right = clamp(hi);
  } else {
    r.top = clamp(lo);
    r.bottom = clamp(hi);
  }
  *out = r;
  return !DEmptyRect(&r);
}

// Decides which parts DDOInval refreshes when only the values changed. A part that shows a value
// but is not listed here keeps its old picture in that case.
bool IsValuePartId(int32 id) {
  switch (id) {
    case 8: case 10: case 11: case 12: case 13: case 14: case 20: case 21: case 22: case 23: case 26: case 28:
    case 31: case 38: case 41: case 8001: case 8010:
      return true;
    default:
      return false;
  }
}

Bool32 OverlapTest(const Rect *r, const Rect *clip, DRgnHandle region, Bool32 add) {
  if (!r || !clip) return 0;
  Rect in;
  // Only what lies inside the clip counts, so an object wholly outside it neither meets anything
  // nor is added.
  if (!DSectRect(r, clip, &in) || DEmptyRect(&in)) return 0;
  // The test has to come before the addition, or each object would meet itself. With an empty
  // region, 0, 0, 20, 20 meets nothing and is added; 10, 10, 30, 30 tested next then meets it.
  const Bool32 meets = region && DRectInRgn(&in, region);
  if (add && region) {
    DRgnHandle piece = DRectRgn(&in);
    if (piece) {
      DCombineRgn(region, region, piece, 3);
      DDestroyRgn(piece);
    }
    // The box grows only for the region of the running walk, and by the clipped rectangle, so it
    // stays within the clip.
    if (tWalk && tWalk->region == region) {
      if (!tWalk->any) tWalk->box = in;
      else DUnionRect(&in, &tWalk->box);
      tWalk->any = true;
    }
  }
  return meets;
}

void HeapGetBounds(OHeap heap, Rect *out) {
  *out = Rect{};
  const int32 fp = FrontPanelOf(heap);
  const int32 z = ZPlane(heap, fp);
  const bool ordering = VIState(heap) & kVIStatePanelOrder;
  bool any = false;
  for (int32 i = 0; i < ObjListCount(heap, z); ++i) {
    const int32 obj = ObjListEntry(heap, z, i);
    int32 shown = obj;
    // A controller is replaced by its control, whose header holds the bounds and the hidden flag
    // used below.
    if (ClassOf(heap, obj) == kClassFPDataController) shown = Word(heap, obj, offsetof(FrontPanelDataControllerRec, ddo));
    // Hidden objects are left out, except while the panel order is being set.
    if (!HasHdr(heap, shown) || ((H(heap, shown)->flags & kPFlagHidden) && !ordering)) continue;
    Rect b = H(heap, shown)->bounds;
    // The first rectangle is copied, not joined, so the zero rectangle stored at the start takes
    // no part in the union. A panel with nothing to show keeps that empty rectangle.
    if (!any) *out = b;
    else DUnionRect(&b, out);
    any = true;
  }
}

void HeapMarkOverlap(OHeap heap) {
  const int32 fp = FrontPanelOf(heap);
  if (!fp) return;
  // The requests are cleared before the walk, so one raised while it runs is kept for the next.
  H(heap, fp)->flags &= ~(kPFlagRemark | kPFlagIdleStale);
  auto *busy = PanelHooks().setBusyCursor;
  const bool edit = EditMode(heap);
  if (edit && busy) busy(1);
  const Rect none{0, 0, 0, 0};
  Walk walk{DRectRgn(&none), Rect{}, false};
  if (!walk.region) return;
  // The previous walk is kept and put back after the loop, so a walk started inside another does
  // not leave the outer one without its box.
  Walk *outer = tWalk;
  tWalk = &walk;
  const Rect clip = HeapDrawingArea(heap);
  const int32 z = ZPlane(heap, fp);
  for (int32 i = 0; i < ObjListCount(heap, z); ++i) {
    const int32 obj = ObjListEntry(heap, z, i);
    if (!HasHdr(heap, obj)) continue;
    Rect b;
    ObjSendGetBounds(heap, obj, &b, 0);
    Rect in;
    // Objects outside the drawing area get no message: they keep the mark they had and add nothing
    // to the region.
    if (!DSectRect(&b, &clip, &in)) continue;
    ObjSendMarkOverlap(heap, obj, static_cast<int32>(walk.region), &clip, kPFlagOverlap);
  }
  Rect frame[7] = {};
  // The window's frame rectangles join the box after the objects have been marked, so they widen
  // the idle region without marking an object. Without the hook the array stays zeroed and each
  // entry is skipped as empty.
  if (auto *f = PanelHooks().windowFrameRects) f(heap, frame);
  for (const Rect &r : frame)
    if (!DEmptyRect(&r)) {
      if (!walk.any) walk.box = r;
      else DUnionRect(&r, &walk.box);
      walk.any = true;
    }
  tWalk = outer;
  DDestroyRgn(walk.region);
  Wind w = PanelWindow(heap);
  int32 &idle = kx::OHeapWord(heap, fp + kFPIdleRgn);
  UHandle region = reinterpret_cast<UHandle>(static_cast<uintptr_t>(static_cast<uInt32>(idle)));
  // The panel's word holds the idle region between walks. It is created once and then reshaped in
  // place, so the same handle is passed to the window each time.
  if (!region) {
    region = WRgnNew(&walk.box);
    idle = static_cast<int32>(reinterpret_cast<uintptr_t>(region));
  } else {
    WRgnSet(region, &walk.box);
  }
  if (w && region) WSetIdleRgn(w, region, 1);
  if (edit && busy) busy(0);
}

int32 UpdateCosmImageFlag(OHeap heap, int32 obj) {
  if (!IsCosmKind(heap, obj)) {
    DBAssert(__FILE__, __LINE__, "UpdateCosmImageFlag of an object that is no decoration");
    return 0;
  }
  const int32 cls = ClassOf(heap, obj);
  const DColor fg = static_cast<DColor>(Word(heap, obj, kCosmFgColor)),
               bg = static_cast<DColor>(Word(heap, obj, kCosmBgColor));
  const DColor panel = PanelColour(heap);
  int32 opaque = 1;
  bool failed = false;
  if (cls == kClassMultiCosmetic || cls == kClassBigMultiCosmetic) {
    // The count is the low half of the word; the upper half is masked off.
    const int32 n = Word(heap, obj, kBigMultiCount) & 0xFFFF;
    const bool big = cls == kClassBigMultiCosmetic;
    const int32 entry = big ? kRingEntrySize : 4;
    // Entries are compared with each other, so at least two are needed, and all have to lie within
    // the body before one is read.
    if (n >= 2 && kx::ObjBodyFits(heap, obj, kBigMultiEntries + n * entry)) {
      std::vector<UHandle> masks;
      Rect first = H(heap, obj)->bounds;
      for (int32 i = 0; i < n && opaque; ++i) {
        Rect r = H(heap, obj)->bounds;
        int32 image;
        DColor efg = fg, ebg = bg;
        if (big) {
          RingEntry e;
          std::memcpy(&e, *heap + obj + kBigMultiEntries + i * entry, sizeof e);
          r = e.bounds;
          image = e.image;
          efg = e.fg;
          ebg = e.bg;
          if (i == 0) first = r;
          else if (std::memcmp(&r, &first, sizeof r) != 0) opaque = 0;
        } else {
          image = kx::OHeapWord(heap, obj + kBigMultiEntries + i * entry);
          Rect ir;
          if (image && IGetRect(image, &ir) == 0) {
            const int16 h = static_cast<int16>(ir.bottom - ir.top), w = static_cast<int16>(ir.right - ir.left);
            // The images of the smaller class carry no rectangle of their own, so their height and
            // width are compared with those of the first one.
            if (i == 0) first = Rect{0, 0, h, w};
            else if (first.bottom != h || first.right != w) opaque = 0;
          }
        }
        if (!opaque) break;
        UHandle mask = nullptr;
        Bool32 covers = 0;
        if (IImageCoverage(image, &r, efg == kDColorTransparent, ebg == kDColorTransparent, panel, &mask, &covers))
          failed = true;
        if (!covers) opaque = 0;
        if (mask) {
          // Sizes are compared first, so memcmp does not read past the shorter mask. Equal masks
          // mean that each entry covers the same pixels as the first.
          if (!masks.empty() && (AZGetHandleSize(mask) != AZGetHandleSize(masks[0]) ||
                                 std::memcmp(*mask, *masks[0], static_cast<size_t>(AZGetHandleSize(mask))) != 0))
            opaque = 0;
          // Stored even after a mismatch, so that the loop below disposes of each mask received,
          // however early the test stopped.
          masks.push_back(mask);
        }
      }
      for (UHandle m : masks) DSDisposeHandle(m);
    }
  } else {
    Bool32 covers = 0;
    const Rect b = H(heap, obj)->bounds;
    const int32 image = Word(heap, obj, kCosmImage);
    if (image)
      failed = IImageCoverage(image, &b, fg == kDColorTransparent, bg == kDColorTransparent, panel, nullptr, &covers);
    else
      covers = bg != kDColorTransparent;
    opaque = covers ? 1 : 0;
  }
  const bool had = H(heap, obj)->flags & kPFlagOpaque;
  // A test that could not render (no window to render with) leaves the
  // flag as it was.
  if (failed) return had ? 1 : 0;
  if (had != (opaque != 0)) {
    // The two are known to differ here, so flipping the bit sets the new value. The overlap marks
    // depend on it, hence the request on the front panel, which HeapMarkOverlap clears when it
    // runs.
    H(heap, obj)->flags ^= kPFlagOpaque;
    if (IsPanelHeap(heap))
      if (int32 fp = FrontPanelOf(heap)) H(heap, fp)->flags |= kPFlagRemark;
  }
  return opaque;
}

int32 UpdatePartImageFlag(OHeap heap, int32 owner, int32 part) {
  if (!HasHdr(heap, part)) return 1;
  const int32 cls = ClassOf(heap, part);
  // These classes are tested whatever their owner is. For other parts the owner's class and the
  // part's id decide, and a part with no rule answers 1 untested.
  if (cls == kClassMultiCosmetic || cls == kClassBigMultiCosmetic) return UpdateCosmImageFlag(heap, part);
  if (!owner || !HasHdr(heap, owner)) return 1;
  const int32 ocls = ClassOf(heap, owner);
  const int32 id = H(heap, part)->partID;
  if (ocls == kClassSlide || ocls == kClassKnob) {
    if (id == kPartFill) {
      Rect saved = H(heap, part)->bounds, grown = saved;
      // A thin fill is enlarged for the test alone, so that there is an area to judge: a height of
      // 2 becomes 7, while 5 stays. The real bounds are put back afterwards.
      if (grown.bottom - grown.top < 5) grown.bottom = static_cast<int16>(grown.bottom + 5);
      if (grown.right - grown.left < 5) grown.right = static_cast<int16>(grown.right + 5);
      H(heap, part)->bounds = grown;
      const int32 r = IsCosmKind(heap, part) ? UpdateCosmImageFlag(heap, part) : 1;
      if (HasHdr(heap, part)) H(heap, part)->bounds = saved;
      return r;
    }
    if (id == 8) {
      int32 r = IsCosmKind(heap, part) ? UpdateCosmImageFlag(heap, part) : 1;
      // A knob's housing that failed the coverage test can still count as opaque if both colours
      // are solid, its image is of the right kind and outerR stays below half the width. At a
      // width of 80 an outerR of 39 passes and 40 does not.
      if (!r && ocls == kClassKnob) {
        const DColor fg = static_cast<DColor>(Word(heap, part, kCosmFgColor)),
                     bg = static_cast<DColor>(Word(heap, part, kCosmBgColor));
        const int32 outerR = Word(heap, owner, offsetof(KnobRec, outerR));
        const int32 width = H(heap, part)->bounds.right - H(heap, part)->bounds.left;
        const int32 image = Word(heap, part, kCosmImage);
        int32 solid = 0;
        if (fg != kDColorTransparent && bg != kDColorTransparent && outerR < width / 2 && image &&
            IProcGetKind(image, &solid, nullptr) == 1) {
          H(heap, part)->flags |= kPFlagOpaque;
          r = 1;
        }
      }
      return r;
    }
    return 1;
  }
  if (ocls == kClassPicture && id == kPartContent) return IsCosmKind(heap, part) ? UpdateCosmImageFlag(heap, part) : 1;
  return 1;
}

// The digit in G1, G2 and G3 matches the number of ObjArg parameters a handler takes after heap
// and obj: one for Inval and InvalInRect, two for GetBounds, three for MarkOverlap. A new handler
// needs the wrapper that fits its signature.
void RegisterInvalMethods() {
  for (int32 c : {kClassCosmetic, kClassLabel, kClassMultiCosmetic, kClassBigMultiCosmetic, kClassMultiLabel,
                  kClassBigMultiLabel, kClassSelLabel})
    ObjSetMethod<kMsgInval>(c, G1<RectInval>);
  for (int32 c : {kClassDataDisplayObject, kClassGrouperObject}) ObjSetMethod<kMsgInval>(c, G1<DDOInval>);
  for (int32 c : {kClassNumeric, kClassColorBox, kClassRing, kClassColorRamp, kClassSlide, kClassKnob, kClassString,
                  kClassTag, kClassListbox, kClassBoolean})
    ObjSetMethod<kMsgInval>(c, G1<CtlInval>);
  ObjSetMethod<kMsgInval>(kClassScale, G1<RectInval>);
  ObjSetMethod<kMsgGetBounds>(kClassScale, G2<ScaleGetBounds>);
  ObjSetMethod<kMsgMarkOverlap>(kClassScale, G3<ScaleMarkOverlap>);
  ObjSetMethod<kMsgInvalInRect>(kClassScale, G1<ScaleInvalInRect>);
  // Slides and knobs share one handler, and so do tables and graphs below; those handlers tell
  // their classes apart by ClassOf or by the parts they find.
  for (int32 c : {kClassSlide, kClassKnob}) ObjSetMethod<kMsgMarkOverlap>(c, G3<SlideMarkOverlap>);
  for (int32 c : {kClassTable, kClassGraphChart}) ObjSetMethod<kMsgMarkOverlap>(c, G3<GridMarkOverlap>);
  ObjSetMethod<kMsgInval>(kClassFPDataController, G1<FPDCOInval>);
  ObjSetMethod<kMsgInval>(kClassFrontPanel, G1<FPInval>);

  for (int32 c : {kClassCosmetic, kClassLabel, kClassMultiCosmetic, kClassBigMultiCosmetic, kClassMultiLabel,
                  kClassBigMultiLabel, kClassSelLabel})
    ObjSetMethod<kMsgGetBounds>(c, G2<CosmGetBounds>);
  ObjSetMethod<kMsgGetBounds>(kClassDataDisplayObject, G2<DDOGetBounds>);
  ObjSetMethod<kMsgGetBounds>(kClassGrouperObject, G2<PlainGetBounds>);
  ObjSetMethod<kMsgGetBounds>(kClassFPDataController, G2<FPDCOGetBounds>);
  ObjSetMethod<kMsgGetBounds>(kClassFrontPanel, G2<FPGetBounds>);

  ObjSetMethod<kMsgMarkOverlap>(kClassCosmetic, G3<CosmMarkOverlap>);
  for (int32 c : {kClassMultiCosmetic, kClassBigMultiCosmetic}) ObjSetMethod<kMsgMarkOverlap>(c, G3<CosmMarkOverlap>);
  for (int32 c : {kClassLabel, kClassMultiLabel, kClassBigMultiLabel, kClassSelLabel})
    ObjSetMethod<kMsgMarkOverlap>(c, G3<LabelMarkOverlap>);
  for (int32 c : {kClassDataDisplayObject, kClassGrouperObject}) ObjSetMethod<kMsgMarkOverlap>(c, G3<DDOMarkOverlap>);
  for (int32 c : {kClassCluster, kClassVariant}) ObjSetMethod<kMsgMarkOverlap>(c, G3<ClustMarkOverlap>);
  ObjSetMethod<kMsgMarkOverlap>(kClassArray, G3<IndArrMarkOverlap>);
  ObjSetMethod<kMsgMarkOverlap>(kClassBoolean, G3<BoolMarkOverlap>);
  ObjSetMethod<kMsgMarkOverlap>(kClassRing, G3<RingMarkOverlap>);
  ObjSetMethod<kMsgMarkOverlap>(kClassFPDataController, G3<FPDCOMarkOverlap>);

  for (int32 c : {kClassCosmetic, kClassLabel, kClassMultiCosmetic, kClassBigMultiCosmetic, kClassMultiLabel,
                  kClassBigMultiLabel, kClassSelLabel})
    ObjSetMethod<kMsgInvalInRect>(c, G1<CosmInvalInRect>);
  for (int32 c : {kClassDataDisplayObject, kClassGrouperObject}) ObjSetMethod<kMsgInvalInRect>(c, G1<DDOInvalInRect>);
  ObjSetMethod<kMsgInvalInRect>(kClassFPDataController, G1<FPDCOInvalInRect>);
}

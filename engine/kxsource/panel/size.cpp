// Moving and sizing panel objects (kxsize.h): Offset and SetBounds of the
// panel classes and the follow rule of their parts.
#include "kxsize.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kxclasses.h"
#include "kxctrlrecs.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kximageref.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxscalemap.h"
#include "kxctrlneighbours.h"
#include "kxselect.h"
#include "mgdebug.h"
#include "mgimage.h"
#include "mgrect.h"
#include "mgtextedit.h"
#include "wport.h"

using namespace kx::panel;

// The one rectangle shared by the whole sizing code. SetBounds and MoveBounds leave the old
// rectangle of the object they changed here, and LayOutFollowers, TransferPartResize,
// KnobSetBounds and KeepLabelAnchored read it as the "before" of a change whose "after" is already
// in the header. A nested send may overwrite it, so a caller copies it before sending, or sets it
// again before the next reader runs.
Rect &PrevBounds() {
  static Rect r{};
  return r;
}

namespace {

// Returned when the undo backup fails, and also when one of the optional hooks below reports
// failure.
constexpr int32 kMem = 2;
constexpr int32 kFlagRedraw = 0x1000, kFlagGraphStale = 0x100000;
constexpr int32 kLabelSizesWidth = 0x20000, kLabelSizesHeight = 0x40000;
constexpr int32 kPartRange = 20, kPartAnnex = 66, kPartButton = 21, kPartBoolTextId = 22, kPartBoolAux1 = 63,
                kPartBoolAux2 = 64, kPartRingList = 14, kPartSwatch = 41, kPartRingSecond = 12;
constexpr int32 kScaleHorizontal = 0x200000;
constexpr int32 kBigMultiCurrentOnly = 0x10000;

// Objects are offsets into the block that the heap handle points to, so the header is looked up
// again at each use instead of being kept as a pointer across calls that could move the block.
ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }
// True means failure, hence the pattern "if (Backup(...)) return kMem" ahead of a method's first
// change to the object.
bool Backup(OHeap heap, int32 obj) { return kx::UndoBackupObj(heap, obj) != mgNoErr; }
// The header is tested first, so the class is asked for only when the object has one. A slot that
// holds the error method counts as having no method.
bool Understands(OHeap heap, int32 obj, int slot) {
  return HasHdr(heap, obj) && !ObjSlotIsErrorMethod(ClassOf(heap, obj), slot);
}
bool Visible(OHeap heap, int32 obj) { return HasHdr(heap, obj) && !(H(heap, obj)->flags & kPFlagHidden); }
bool SameRect(const Rect &a, const Rect &b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}
// Vertical distance first, then horizontal. Both edges of an axis get the same addition, cut to 16
// bits, so the size stays the same.
Rect Moved(Rect r, int32 dv, int32 dh) {
  r.top = static_cast<int16>(r.top + dv);
  r.bottom = static_cast<int16>(r.bottom + dv);
  r.left = static_cast<int16>(r.left + dh);
  r.right = static_cast<int16>(r.right + dh);
  return r;
}
int16 Height(const Rect &r) { return static_cast<int16>(r.bottom - r.top); }
int16 Width(const Rect &r) { return static_cast<int16>(r.right - r.left); }

// Moves one object's own rectangle; the old one is the previous bounds.
void MoveBounds(OHeap heap, int32 obj, Point d) {
  PrevBounds() = H(heap, obj)->bounds;
  H(heap, obj)->bounds = Moved(H(heap, obj)->bounds, d.v, d.h);
  H(heap, obj)->flags |= kFlagRedraw;
}

// Passes the offset on: through the object's Offset method, or moved
// plainly when its class has none (the walk of a damaged heap ends at
// the nesting limit).
int32 SendOffset(OHeap heap, int32 obj, Point d) {
  // Zero or an object without a header counts as success, so callers can pass an optional word,
  // such as an array's element, without testing it.
  if (!obj || !HasHdr(heap, obj)) return 0;
  if (Understands(heap, obj, kMsgOffset)) return ObjSendOffset(heap, obj, &d);
  OffsetObj(heap, obj, d.v, d.h, 1);
  return 0;
}

// Stops at the first error; entries already moved stay moved.
int32 OffsetList(OHeap heap, int32 list, Point d) {
  for (int32 o : ListEntries(heap, list))
    if (int32 err = SendOffset(heap, o, d)) return err;
  return 0;
}

// A procedural image is told of the move of its rectangle.
void TellImage(int32 image, const Rect &before, Point d) {
  if (!image) return;
  // A copy, because the call takes a pointer to a rectangle it may write, and the caller's value
  // is const.
  Rect r = before;
  OffsetProcImageRect(&r, image, d);
}

// A procedural image is told of a new rectangle for the same object.
void TellImageRect(int32 image, const Rect &now, const Rect &before) {
  const ImageID id = static_cast<ImageID>(image & 0xFFFF);
  // Only procedural images get the message; for others the new bounds in the header are enough.
  // The id is the low 16 bits of the image word, while the zero test looks at the whole word.
  if (!image || IGetKind(id) != kPiccImage) return;
  ProcImageRequest rq{};
  Rect a = now, b = before;
  rq.rect = &a;
  rq.otherRect = &b;
  IProcMessage(id, kProcMsgMoved, &rq);
}

// ---- Offset ----

int32 CosmOffset(OHeap heap, int32 obj, ObjArg p) {
  // The old rectangle is taken before MoveBounds because the image must be told where it was,
  // together with the distance.
  const Point d = *p.Ptr<const Point>();
  if (Backup(heap, obj)) return kMem;
  const Rect before = H(heap, obj)->bounds;
  MoveBounds(heap, obj, d);
  TellImage(Word(heap, obj, kCosmImage), before, d);
  return 0;
}

// CosmOffset moves the object and tells the shown image; the loop then tells the other images. The
// old rectangle has to be read before CosmOffset, which changes it.
int32 MultiCosmOffset(OHeap heap, int32 obj, ObjArg p) {
  const Point d = *p.Ptr<const Point>();
  const Rect before = H(heap, obj)->bounds;
  if (int32 err = CosmOffset(heap, obj, p)) return err;
  // The body is checked in two steps: first that the fixed record is there, so that its count can
  // be read, then that count entries of 4 bytes fit. With a count of 3 the body must reach 12
  // bytes past kBigMultiEntries.
  if (!kx::ObjBodyFits(heap, obj, sizeof(MultiCosmeticRec))) return 0;
  const MultiCosmeticRec m = *kx::ObjRec<MultiCosmeticRec>(heap, obj);
  if (m.count <= 0 || !kx::ObjBodyFits(heap, obj, kBigMultiEntries + 4 * m.count)) return 0;
  const int32 shown = Word(heap, obj, kCosmImage);
  for (int32 i = 0; i < m.count; ++i) {
    const int32 image = Word(heap, obj, kBigMultiEntries + 4 * i);
    // The shown image was already told by CosmOffset; a second message would report the same move
    // twice.
    if (image != shown) TellImage(image, before, d);
  }
  return 0;
}

// Here each entry carries its own rectangle besides the object's bounds, so these are moved too.
// With kBigMultiCurrentOnly set, only the current entry moves and the others keep their old
// rectangles.
int32 BigMultiCosmOffset(OHeap heap, int32 obj, ObjArg p) {
  const Point d = *p.Ptr<const Point>();
  if (int32 err = CosmOffset(heap, obj, p)) return err;
  if (!kx::ObjBodyFits(heap, obj, sizeof(MultiCosmeticRec))) return 0;
  const int32 n = kx::ObjRec<MultiCosmeticRec>(heap, obj)->count;
  if (n <= 0 || !kx::ObjBodyFits(heap, obj, kBigMultiEntries + n * kRingEntrySize)) return 0;
  const int32 current = kx::ObjRec<MultiCosmeticRec>(heap, obj)->current;
  const bool onlyCurrent = H(heap, obj)->flags & kBigMultiCurrentOnly;
  for (int32 i = 0; i < n; ++i) {
    if (onlyCurrent && i != current) continue;
    RingEntry *e = reinterpret_cast<RingEntry *>(*heap + obj + kBigMultiEntries + i * kRingEntrySize);
    const Rect was = e->bounds;
    e->bounds = Moved(was, d.v, d.h);
    // The rectangle of the current entry is moved like the others, but its image is left out, as
    // CosmOffset has already sent the message for the object's own image.
    if (i != current) TellImage(e->image, was, d);
  }
  // The same change of the two flag bits is made in BigMultiCosmSetBounds when only the current
  // entry was brought up to date; keep both places alike.
  if (onlyCurrent) H(heap, obj)->flags = (H(heap, obj)->flags & ~0x2) | 0x4;
  return 0;
}

// A label's text record moves with it: the text is drawn where the record
// says, so a label moved without it would draw at its old place.
int32 LabelOffset(OHeap heap, int32 obj, ObjArg p) {
  // CosmOffset asks for a backup as well, but only after the text record has been shifted; this
  // one comes before that change.
  if (Backup(heap, obj)) return kMem;
  if (TRec te = LiveTextRecOf(heap, obj)) TOffsetRect(te, *p.Ptr<const Point>());
  return CosmOffset(heap, obj, p);
}

// The data display objects: parts, then the bounds.
int32 DDOOffsetOwn(OHeap heap, int32 obj, Point d) {
  if (Backup(heap, obj)) return kMem;
  // Parts go first because each of their moves overwrites PrevBounds. MoveBounds comes last, so
  // that the rectangle left there is this object's own.
  if (int32 err = OffsetList(heap, Parts(heap, obj), d)) return err;
  MoveBounds(heap, obj, d);
  return 0;
}
int32 DDOOffset(OHeap heap, int32 obj, ObjArg p) { return DDOOffsetOwn(heap, obj, *p.Ptr<const Point>()); }

// A container also carries the objects in its Z plane, which are not among its parts; they get the
// same distance after the container itself has moved.
int32 ContainerOffset(OHeap heap, int32 obj, ObjArg p) {
  const Point d = *p.Ptr<const Point>();
  if (int32 err = DDOOffsetOwn(heap, obj, d)) return err;
  return OffsetList(heap, ZPlane(heap, obj), d);
}

// At is the offset, within the object, of the word that refers to its element. The element is no
// part, so DDOOffsetOwn doesn't reach it and it is sent the move separately; a zero word is
// skipped by SendOffset.
template <int32 At>
int32 ElementOffset(OHeap heap, int32 obj, ObjArg p) {
  const Point d = *p.Ptr<const Point>();
  if (int32 err = DDOOffsetOwn(heap, obj, d)) return err;
  return SendOffset(heap, Word(heap, obj, At), d);
}

// A slide's cached frame is dropped with the move (one that already
// carries the flag may hold another slide's reference: left alone).
void DropSlideCache(OHeap heap, int32 slide) {
  if (!kx::ObjBodyFits(heap, slide, sizeof(SlideRec))) return;
  if (!(H(heap, slide)->flags & kPFlagSlideRedraw)) {
    // The reference is released before the word is cleared. Once the flag is set, a second call
    // leaves the word alone, so one reference isn't released twice.
    int32 &cache = kx::ObjRec<SlideRec>(heap, slide)->pMap;
    if (cache) IRelease(cache);
    cache = 0;
  }
  H(heap, slide)->flags |= kPFlagSlideRedraw;
}

int32 SlideOffset(OHeap heap, int32 obj, ObjArg p) {
  if (int32 err = DDOOffset(heap, obj, p)) return err;
  DropSlideCache(heap, obj);
  return 0;
}

// The stale flag is set only after the move succeeded. The cursor hook is optional, and a nonzero
// result from it is reported as kMem.
int32 GraphOffset(OHeap heap, int32 obj, ObjArg p) {
  if (int32 err = DDOOffset(heap, obj, p)) return err;
  H(heap, obj)->flags |= kFlagGraphStale;
  if (auto *follow = PanelHooks().graphCursorsFollowMove)
    if (follow(heap, obj)) return kMem;
  return 0;
}

// A data controller changes no rectangle of its own; the move goes to the display object it refers
// to.
int32 DCOOffset(OHeap heap, int32 dco, ObjArg p) {
  return SendOffset(heap, Word(heap, dco, offsetof(FrontPanelDataControllerRec, ddo)), *p.Ptr<const Point>());
}

// A scale: its mapping's pixel ends (or a rotational centre) move along,
// then its parts, bounds and tick extent.
int32 ScaleOffset(OHeap heap, int32 obj, ObjArg p) {
  const Point d = *p.Ptr<const Point>();
  if (Backup(heap, obj)) return kMem;
  if (ScaleData *sd = ScaleDataOf(heap, obj)) {
    if (auto *bk = CtrlHooks().scaleBackUpData)
      if (bk(heap, obj, -1004)) return kMem;
    // Fetched again because the hook, which backs up the scale's data, may have moved or replaced
    // it.
    sd = ScaleDataOf(heap, obj);
    // A rotational scale has a centre, which moves on both axes. A linear one has pixel ends along
    // one axis only, so just that component counts: a horizontal scale with ends 20 and 120, moved
    // by 5 down and 10 right, gets 30 and 130.
    if (H(heap, obj)->flags & kScaleFlagRotational) {
      sd->center.v = static_cast<int16>(sd->center.v + d.v);
      sd->center.h = static_cast<int16>(sd->center.h + d.h);
    } else {
      const int32 along = (H(heap, obj)->flags & kScaleHorizontal) ? d.h : d.v;
      sd->rMin = static_cast<int16>(sd->rMin + along);
      sd->rMax = static_cast<int16>(sd->rMax + along);
    }
  }
  if (int32 err = OffsetList(heap, Parts(heap, obj), d)) return err;
  MoveBounds(heap, obj, d);
  // The tick extent is a separate rectangle in the record, so MoveBounds doesn't cover it; it is
  // moved only when the body is large enough to hold it.
  if (kx::ObjBodyFits(heap, obj, sizeof(ScaleRec))) {
    Rect &dyn = kx::ObjRec<ScaleRec>(heap, obj)->dynBounds;
    dyn = Moved(dyn, d.v, d.h);
  }
  return 0;
}

// ---- The follow rule ----

int32 FindPart(OHeap heap, int32 obj, int32 id) { return id ? ObjFindPart(heap, obj, id, 0) : 0; }

// The principal part: the last part that follows no other (the annex aside).
int32 PrincipalPart(OHeap heap, int32 control) {
  int32 found = 0;
  // Each match replaces the one before, so list order decides. The result is 0 when no part
  // qualifies, a case that DDOSetBoundsOwn and TransferPartResize test for.
  for (int32 p : ListEntries(heap, Parts(heap, control)))
    if (HasHdr(heap, p) && H(heap, p)->masterPart == 0 && H(heap, p)->partID != kPartAnnex) found = p;
  return found;
}

// A null rectangle asks the object to refit itself. A class without the method just stores a given
// rectangle, leaving the old one in PrevBounds; with null it does nothing and PrevBounds stays as
// it was.
int32 SendSetBounds(OHeap heap, int32 obj, const Rect *r, int32 extra) {
  if (!Understands(heap, obj, kMsgSetBounds)) {
    if (r) {
      PrevBounds() = H(heap, obj)->bounds;
      H(heap, obj)->bounds = *r;
    }
    return 0;
  }
  Rect copy{};
  if (r) copy = *r;
  return ObjSendSetBounds(heap, obj, r ? &copy : nullptr, extra);
}

// Tells whether laying out from this part would reach anything. `except` is the part the layout
// has just come from, so two parts that name each other as master don't start a further step by
// themselves.
bool HasFollowers(OHeap heap, int32 control, int32 part, int32 except) {
  const int32 id = H(heap, part)->partID;
  for (int32 q : ListEntries(heap, Parts(heap, control)))
    if (q != part && q != except && HasHdr(heap, q) && H(heap, q)->masterPart == id) return true;
  return false;
}

// Step of the layout: the parts attached to part p follow its change.
int32 LayOutFollowers(OHeap heap, int32 control, int32 partId, int32 depth) {
  const int32 p = FindPart(heap, control, partId);
  // The depth limit ends the recursion when parts name each other as masters in a ring.
  if (!p || depth > kMaxNesting) return 0;
  // Needs PrevBounds to hold the old rectangle of p, whose header already has the new one. Both
  // are copied now, because the sends in the loop overwrite PrevBounds.
  const Rect oldP = PrevBounds(), newP = H(heap, p)->bounds;
  for (int32 q : ListEntries(heap, Parts(heap, control))) {
    if (q == p || !HasHdr(heap, q) || H(heap, q)->masterPart != partId) continue;
    const Rect was = H(heap, q)->bounds;
    Rect now{};
    // A result of 0 means the part keeps its rectangle; its own followers are then left alone too.
    if (!ComputePartGrowth(oldP, newP, was, &now, H(heap, q)->howGrow)) continue;
    if (int32 err = ApplyPartRect(heap, q, was, now)) return err;
    if (H(heap, q)->partOrder == 0 && HasFollowers(heap, control, q, p)) {
      // ApplyPartRect may have sent messages to several objects, so the old rectangle of q is put
      // back before q becomes the master of the next step.
      PrevBounds() = was;
      if (int32 err = LayOutFollowers(heap, control, H(heap, q)->partID, depth + 1)) return err;
    }
  }
  return 0;
}

// The common SetBounds of the data display objects; `exclude` names a part
// left out of the union (0 none).
int32 DDOSetBoundsOwn(OHeap heap, int32 obj, const Rect *r, int32 partId, int32 exclude) {
  // With a rectangle, the principal part takes the change and its followers are laid out from it.
  // With only a part id, that part has already changed and just its followers are laid out. With
  // neither, only the union is computed anew. In the cases that reach the end, the bounds come
  // from the parts, so they can differ from the rectangle asked for.
  if (Backup(heap, obj)) return kMem;
  const Rect old = H(heap, obj)->bounds;
  if (r) {
    const int32 principal = PrincipalPart(heap, obj);
    if (!principal) {
      // Parts without a principal one give the layout nothing to start from, so the bounds stay as
      // they are. Only an object with no parts at all takes the rectangle directly.
      if (Parts(heap, obj)) {
        DBAssert(__FILE__, __LINE__, "a control without a principal part given new bounds");
        return 0;
      }
      PrevBounds() = old;
      H(heap, obj)->bounds = *r;
      H(heap, obj)->flags |= kFlagRedraw;
      return 0;
    }
    const Rect was = H(heap, principal)->bounds;
    Rect now{};
    // Each edge of the principal part moves by as much as the same edge of the control. If the
    // control's bottom goes from 50 to 60 and its right from 100 to 130, a principal part ending
    // at 40 and 90 ends at 50 and 120.
    if (!ComputePartGrowth(old, *r, was, &now, kGrowAllEdges)) return 0;
    if (int32 err = ApplyPartRect(heap, principal, was, now)) return err;
    // LayOutFollowers expects the old rectangle of the principal part here, not that of the
    // control.
    PrevBounds() = was;
    if (int32 err = LayOutFollowers(heap, obj, H(heap, principal)->partID, 0)) return err;
  } else if (partId) {
    if (int32 err = LayOutFollowers(heap, obj, partId, 0)) return err;
  }
  Rect fit{};
  bool any = false;
  for (int32 q : ListEntries(heap, Parts(heap, obj))) {
    // The range part is left out because it is fitted around the union afterwards; counting it
    // would make the control grow by its margin with every call.
    if (!Visible(heap, q) || H(heap, q)->partID == kPartRange || (exclude && H(heap, q)->partID == exclude)) continue;
    if (!any) fit = H(heap, q)->bounds;
    else DUnionRect(&H(heap, q)->bounds, &fit);
    any = true;
  }
  // With no visible part to measure, the bounds are left unchanged instead of becoming an empty
  // rectangle.
  if (any) {
    if (const int32 range = FindPart(heap, obj, kPartRange)) {
      // The outset is applied to the union itself, so range part and control end up with the same
      // rectangle: 10, 10, 50, 120 becomes 8, 8, 52, 122.
      DInsetRect(&fit, -2, -2);
      if (int32 err = SendSetBounds(heap, range, &fit, 0)) return err;
    }
    H(heap, obj)->bounds = fit;
  }
  H(heap, obj)->flags |= kFlagRedraw;
  // The layout has overwritten PrevBounds; the caller, perhaps the layout of an enclosing object,
  // expects the old rectangle of this one.
  PrevBounds() = old;
  return 0;
}

int32 DDOSetBounds(OHeap heap, int32 obj, ObjArg r, ObjArg part) {
  return DDOSetBoundsOwn(heap, obj, r.Ptr<const Rect>(), part.Int(), 0);
}

// Classes whose named parts hand a resize to the principal part.
int32 TransferThen(OHeap heap, int32 obj, const Rect *r, int32 partId, std::initializer_list<int32> ids,
                   int32 exclude = 0) {
  // An empty list means that any part qualifies. When the transfer succeeds, the id becomes that
  // of the principal part, and the layout starts from there; otherwise it stays the same and the
  // part's own followers are laid out.
  if (!r && partId && (ids.size() == 0 || std::find(ids.begin(), ids.end(), partId) != ids.end()))
    partId = TransferPartResize(heap, obj, partId);
  return DDOSetBoundsOwn(heap, obj, r, partId, exclude);
}

int32 NumericSetBounds(OHeap heap, int32 obj, ObjArg r, ObjArg part) {
  return TransferThen(heap, obj, r.Ptr<const Rect>(), part.Int(), {kPartDigital, kPartRingSecond, kPartSwatch});
}
int32 RingSetBounds(OHeap heap, int32 obj, ObjArg r, ObjArg part) {
  // The list part counts in the union only if the hook exists and reports the ring as customised;
  // without the hook it is excluded.
  const bool customised = PanelHooks().isCtlEditPart && PanelHooks().isCtlEditPart(heap, obj);
  return TransferThen(heap, obj, r.Ptr<const Rect>(), part.Int(), {kPartDigital, kPartRingSecond, kPartSwatch},
                      customised ? 0 : kPartRingList);
}
int32 TextCtlSetBounds(OHeap heap, int32 obj, ObjArg r, ObjArg part) {
  return TransferThen(heap, obj, r.Ptr<const Rect>(), part.Int(), {});
}
int32 RefNumSetBounds(OHeap heap, int32 obj, ObjArg r, ObjArg part) {
  return TransferThen(heap, obj, r.Ptr<const Rect>(), part.Int(), {kPartText});
}

int32 SlideSetBounds(OHeap heap, int32 obj, ObjArg r, ObjArg part) {
  // The cached frame is dropped only after the layout succeeded. KnobSetBounds ends here as well,
  // so a knob gets the same treatment.
  if (int32 err = NumericSetBounds(heap, obj, r, part)) return err;
  DropSlideCache(heap, obj);
  return 0;
}

// A knob's needle follows the height of the part it is attached to.
int32 KnobSetBounds(OHeap heap, int32 obj, ObjArg r, ObjArg part) {
  const int32 p = part.Int();
  if (!r.Ptr<const Rect>() && p && kx::ObjBodyFits(heap, obj, sizeof(KnobRec))) {
    const int32 thumb = FindPart(heap, obj, kPartThumb), changed = FindPart(heap, obj, p);
    // Must be read before anything is sent: at this point PrevBounds still holds the old rectangle
    // of the changed part.
    const int32 oldH = Height(PrevBounds());
    // The needle is scaled only if the thumb is attached to the very part that changed, and an old
    // height of zero is refused because it is the divisor below.
    if (thumb && changed && H(heap, thumb)->masterPart == p && oldH > 0) {
      if (Backup(heap, obj)) return kMem;
      int32 &outer = kx::ObjRec<KnobRec>(heap, obj)->outerR;
      // Adding 0.5 before the floor rounds to the nearest pixel. A radius of 33 with a height
      // going from 80 to 100 gives 41.25, stored as 41.
      outer = static_cast<int32>(std::floor(outer * (double(Height(H(heap, changed)->bounds)) / oldH) + 0.5));
    }
  }
  return SlideSetBounds(heap, obj, r, part);
}

// A Boolean's button grows to hold its text (never shrinking for it); the
// two glyphs beside it stay 3 pixels right of it.
int32 BoolSetBounds(OHeap heap, int32 obj, ObjArg r, ObjArg part) {
  int32 p = part.Int();
  const int32 text = FindPart(heap, obj, kPartBoolTextId), button = FindPart(heap, obj, kPartButton);
  // Applies only when the text itself was changed and it sits centred on the button with
  // kPFlagNoMove set; in other cases the ordinary layout runs with the part id as given.
  if (!r.Ptr<const Rect>() && p == kPartBoolTextId && text && button && H(heap, text)->masterPart == kPartButton &&
      H(heap, text)->howGrow == kGrowCentre && (H(heap, text)->flags & kPFlagNoMove)) {
    const Rect t = H(heap, text)->bounds;
    Rect b = H(heap, button)->bounds;
    // How much the button lacks to hold the text with 8 pixels to spare in width and 4 in height.
    // Zero or less means it is large enough on that axis.
    const int32 shortW = Width(t) + 8 - Width(b), shortH = Height(t) + 4 - Height(b);
    if (shortW > 0 || shortH > 0) {
      const Rect was = b;
      if (shortW > 0) {
        // The growth is split over both sides so the centre stays, and the right side takes the
        // odd pixel: a lack of 17 moves left by 8 and right by 9.
        b.left = static_cast<int16>(b.left - shortW / 2);
        b.right = static_cast<int16>(b.right + (shortW - shortW / 2));
      }
      if (shortH > 0) {
        b.top = static_cast<int16>(b.top - shortH / 2);
        b.bottom = static_cast<int16>(b.bottom + (shortH - shortH / 2));
      }
      // Sent while the button still has its old rectangle, so that the old area is redrawn too.
      if (Understands(heap, button, kMsgInval)) ObjSendInval(heap, button, kInvalWhole);
      if (int32 err = SendSetBounds(heap, button, &b, 0)) return err;
      // From here on the change is treated as one of the button: with its old rectangle in
      // PrevBounds and its id in p, DDOSetBoundsOwn lays out the button's followers.
      PrevBounds() = was;
      p = kPartButton;
    }
  }
  if (int32 err = DDOSetBoundsOwn(heap, obj, r.Ptr<const Rect>(), p, 0)) return err;
  const int32 a1 = FindPart(heap, obj, kPartBoolAux1), a2 = FindPart(heap, obj, kPartBoolAux2);
  if (button && a1 && a2 && H(heap, a1)->howGrow == kGrowCentre && H(heap, a2)->howGrow == kGrowCentre) {
    const Rect b = H(heap, button)->bounds;
    // The glyphs are centred at one and three quarters of the button's height. In a button 40
    // high, at 10 and 30, a glyph 10 high starts 5 below the button's top, the other 25 below.
    const int32 quarter[2] = {Height(b) / 4, Height(b) * 3 / 4};
    const int32 aux[2] = {a1, a2};
    for (int i = 0; i < 2; ++i) {
      const Rect was = H(heap, aux[i])->bounds;
      const int32 left = b.right + 3, top = b.top + quarter[i] - Height(was) / 2;
      const Rect now = Moved(was, top - was.top, left - was.left);
      if (!SameRect(was, now))
        if (int32 err = ApplyPartRect(heap, aux[i], was, now)) return err;
    }
    Rect fit{};
    // DDOSetBoundsOwn took its union before the glyphs moved, so the bounds are fitted once more.
    if (FitPartsUnion(heap, obj, &fit)) H(heap, obj)->bounds = fit;
  }
  return 0;
}

// An array's element moves with the array's top-left corner.
int32 ArraySetBounds(OHeap heap, int32 obj, ObjArg r, ObjArg part) {
  const Rect old = H(heap, obj)->bounds;
  if (const Rect *nr = r.Ptr<const Rect>()) {
    // Only the shift of the top-left corner counts. From corner 10, 10 to 15, 30 the element moves
    // 5 down and 20 right; a resize that keeps the corner doesn't send it anything.
    const Point d{static_cast<int16>(nr->top - old.top), static_cast<int16>(nr->left - old.left)};
    if (d.v || d.h)
      if (int32 err = SendOffset(heap, Word(heap, obj, kArrayDdo), d)) return err;
  }
  const int32 err = DDOSetBoundsOwn(heap, obj, r.Ptr<const Rect>(), part.Int(), 0);
  if (!r.Ptr<const Rect>()) PrevBounds() = old;
  return err;
}

int32 PictSetBounds(OHeap heap, int32 obj, ObjArg r, ObjArg part) {
  return TransferThen(heap, obj, r.Ptr<const Rect>(), part.Int(), {kPartContent});
}

// A group: each member mapped into the new rectangle.
int32 GroupSetBounds(OHeap heap, int32 group, ObjArg r, ObjArg) {
  if (Backup(heap, group)) return kMem;
  const Rect old = H(heap, group)->bounds;
  if (const Rect *nr = r.Ptr<const Rect>()) {
    // The new rectangle is invalidated before the members are resized into it.
    if (Wind w = PanelWindow(heap)) WInvalRect(w, nr);
    for (int32 m : ListEntries(heap, Parts(heap, group))) {
      int32 member = m;
      // The list may hold a data controller in place of a display object; the display object has
      // the bounds to map, so it stands in for its controller here and in the union below.
      if (ClassOf(heap, m) == kClassFPDataController) member = Word(heap, m, offsetof(FrontPanelDataControllerRec, ddo));
      if (!HasHdr(heap, member)) continue;
      Rect mapped{};
      MapRectProportional(old, *nr, H(heap, member)->bounds, &mapped);
      if (int32 err = SendSetBounds(heap, member, &mapped, 0)) return err;
    }
  }
  // The group takes the union of its visible members, not the rectangle asked for, since a member
  // may settle on another size. A call with a null rectangle does just this refit.
  Rect fit{};
  bool any = false;
  for (int32 m : ListEntries(heap, Parts(heap, group))) {
    int32 member = m;
    if (ClassOf(heap, m) == kClassFPDataController) member = Word(heap, m, offsetof(FrontPanelDataControllerRec, ddo));
    if (!Visible(heap, member)) continue;
    if (!any) fit = H(heap, member)->bounds;
    else DUnionRect(&H(heap, member)->bounds, &fit);
    any = true;
  }
  if (any) H(heap, group)->bounds = fit;
  PrevBounds() = old;
  return 0;
}

int32 CosmSetBounds(OHeap heap, int32 obj, ObjArg r, ObjArg) {
  if (const Rect *nr = r.Ptr<const Rect>()) {
    if (Backup(heap, obj)) return kMem;
    const Rect old = H(heap, obj)->bounds;
    PrevBounds() = old;
    // The image gets both rectangles before the header is overwritten. With a null rectangle the
    // object is only marked for redraw.
    TellImageRect(Word(heap, obj, kCosmImage), *nr, old);
    H(heap, obj)->bounds = *nr;
  }
  H(heap, obj)->flags |= kFlagRedraw;
  return 0;
}

int32 BigMultiCosmSetBounds(OHeap heap, int32 obj, ObjArg r, ObjArg part) {
  // A body too short for the record has no entries to keep in step, so it is handled as a plain
  // cosmetic.
  if (!kx::ObjBodyFits(heap, obj, sizeof(MultiCosmeticRec))) return CosmSetBounds(heap, obj, r, part);
  const int32 n = kx::ObjRec<MultiCosmeticRec>(heap, obj)->count;
  const bool fits = n > 0 && kx::ObjBodyFits(heap, obj, kBigMultiEntries + n * kRingEntrySize);
  const int32 current = kx::ObjRec<MultiCosmeticRec>(heap, obj)->current;
  // Computes the address from the handle at each call, so no entry pointer is kept while messages
  // are sent.
  auto entry = [&](int32 i) { return reinterpret_cast<RingEntry *>(*heap + obj + kBigMultiEntries + i * kRingEntrySize); };
  const Rect *nr = r.Ptr<const Rect>();
  if (!nr) {
    // Without a new rectangle the flow is reversed: the object takes its bounds from the current
    // entry, provided the index lies within the count.
    if (fits && current >= 0 && current < n) {
      if (Backup(heap, obj)) return kMem;
      PrevBounds() = H(heap, obj)->bounds;
      H(heap, obj)->bounds = entry(current)->bounds;
    }
    H(heap, obj)->flags |= kFlagRedraw;
    return 0;
  }
  const Rect old = H(heap, obj)->bounds;
  if (int32 err = CosmSetBounds(heap, obj, r, part)) return err;
  if (!fits) return 0;
  if (H(heap, obj)->flags & kBigMultiCurrentOnly) {
    if (current >= 0 && current < n) entry(current)->bounds = *nr;
    H(heap, obj)->flags = (H(heap, obj)->flags & ~0x2) | 0x4;
    return 0;
  }
  for (int32 i = 0; i < n; ++i) {
    Rect &b = entry(i)->bounds;
    const Rect was = b;
    // Each edge moves by the distance of the object's same edge. Top and left are updated first
    // because the limits for bottom and right use the new values and keep at least one pixel: an
    // entry from 10 to 14 whose bottom should go up by 6 ends at 11, not 8.
    b.top = static_cast<int16>(b.top + nr->top - old.top);
    b.left = static_cast<int16>(b.left + nr->left - old.left);
    b.bottom = static_cast<int16>(std::max<int32>(b.bottom + nr->bottom - old.bottom, b.top + 1));
    b.right = static_cast<int16>(std::max<int32>(b.right + nr->right - old.right, b.left + 1));
    if (i != current) TellImageRect(entry(i)->image, b, was);
  }
  return 0;
}

int32 LabelSetBounds(OHeap heap, int32 label, ObjArg r, ObjArg) {
  if (int32 err = FitLabelText(heap, label, r.Ptr<const Rect>())) return err;
  const int32 id = H(heap, label)->partID;
  // FitLabelText has just left the label's old bounds in PrevBounds, which KeepLabelAnchored
  // reads, so nothing may be sent between the two. This is only for labels that sized themselves;
  // a given rectangle is taken as it is.
  if (!r.Ptr<const Rect>() && id && id != kPartScale && id != 18 && id != 19 && id != 68)
    KeepLabelAnchored(heap, H(heap, label)->owner, label);
  return 0;
}

int32 ScaleSetBounds(OHeap heap, int32 scale, ObjArg r, ObjArg) {
  // Only the rectangle is stored; no parts are laid out here, and a null rectangle changes
  // nothing.
  if (const Rect *nr = r.Ptr<const Rect>()) {
    if (Backup(heap, scale)) return kMem;
    PrevBounds() = H(heap, scale)->bounds;
    H(heap, scale)->bounds = *nr;
    H(heap, scale)->flags |= kFlagRedraw;
  }
  return 0;
}

}  // namespace

// ---- The follow rule ----

int16 ScaleCoord(int16 L, int16 N, int16 x) {
  if (x == 0) return 0;
  if (x == L) return N;
  if (L == N) return x;
  if (x == L / 2) return static_cast<int16>(N / 2);
  if (x == ((3 * L) >> 3)) return static_cast<int16>((N >> 3) + (N >> 2));
  if (x == L - ((3 * L) >> 3)) return static_cast<int16>(N - (N >> 2) - (N >> 3));
  // No proportion exists for a zero length, so the distance is kept; this also guards the division
  // below.
  if (L == 0) return x;
  const long double v = static_cast<long double>(N) * x / L;
  return static_cast<int16>(std::nearbyint(static_cast<double>(v)));
}

// Without the auto bit the rule is returned unchanged. With it, each axis that has no bits of its
// own yet gets one move bit, chosen by where the part lies relative to its old master.
int32 ResolveAutoGrow(int32 howGrow, const Rect &part, const Rect &oldMaster) {
  if (!(howGrow & kGrowAuto)) return howGrow;
  if (!(howGrow & 0xCC0)) {
    const int32 centre = (oldMaster.top + oldMaster.bottom) >> 1;
    // A part wholly in one half, or outside on that side, follows the nearer edge. One across the
    // centre follows the edge it is closer to, the top on a tie: in a master from 0 to 100, a part
    // from 30 to 80 is 20 from the bottom and 30 from the top, so it follows the bottom.
    if (part.bottom <= centre)
      howGrow |= kGrowMoveTop;
    else if (part.top >= centre)
      howGrow |= kGrowMoveBottom;
    else
      howGrow |= std::abs(part.bottom - oldMaster.bottom) >= std::abs(part.top - oldMaster.top) ? kGrowMoveTop
                                                                                                : kGrowMoveBottom;
  }
  // The same choice for the horizontal axis, made independently: bits already set for one axis
  // don't stop the automatic choice for the other.
  if (!(howGrow & 0x330)) {
    const int32 centre = (oldMaster.left + oldMaster.right) >> 1;
    if (part.right <= centre)
      howGrow |= kGrowMoveLeft;
    else if (part.left >= centre)
      howGrow |= kGrowMoveRight;
    else
      howGrow |= std::abs(part.right - oldMaster.right) >= std::abs(part.left - oldMaster.left) ? kGrowMoveLeft
                                                                                               : kGrowMoveRight;
  }
  return howGrow;
}

// Works out where a part goes when its master changes from om to nm. The result is 1 if the
// rectangle changes and 0 if not; out is filled either way, with the part's own rectangle in the
// latter case. The groups of bits are applied in the order edges, moves, proportions, so a
// proportional edge replaces what the earlier steps gave it.
int32 ComputePartGrowth(const Rect &om, const Rect &nm, const Rect &part, Rect *out, int32 howGrow) {
  *out = part;
  howGrow &= 0xFFFF;
  if (!howGrow || SameRect(om, nm)) return 0;
  const int32 dTop = nm.top - om.top, dLeft = nm.left - om.left, dBottom = nm.bottom - om.bottom,
              dRight = nm.right - om.right;
  // The master only moved, so the part moves along whatever its grow bits say, provided there are
  // some; this avoids rounding in the proportional rules.
  if (dLeft == dRight && dTop == dBottom) {
    *out = Moved(part, dTop, dLeft);
    return 1;
  }
  const int32 g = ResolveAutoGrow(howGrow, part, om);
  Rect r = part;
  if (g & kGrowEdgeTop) r.top = static_cast<int16>(r.top + dTop);
  if (g & kGrowEdgeLeft) r.left = static_cast<int16>(r.left + dLeft);
  if (g & kGrowEdgeBottom) r.bottom = static_cast<int16>(r.bottom + dBottom);
  if (g & kGrowEdgeRight) r.right = static_cast<int16>(r.right + dRight);
  // Moves along one axis: with one edge, or keeping the centre in its
  // proportional place with both.
  auto move = [](int16 &lo, int16 &hi, int32 bits, int32 lowBit, int32 highBit, int32 dLow, int32 dHigh, int16 oLow,
                 int16 oLen, int16 nLow, int16 nLen) {
    const bool a = bits & lowBit, b = bits & highBit;
    if (a && b) {
      // The master grew equally on both sides, so its centre stays; returning here spares the part
      // a pixel of rounding.
      if (dHigh == -dLow) return;
      const int32 size = hi - lo, half = size / 2;
      // The part's centre is scaled, not its edges, so its size stays. With a master going from
      // 0..100 to 0..200, a part at 40..60 has its centre at 50, which maps to 100, and it lands
      // at 90..110.
      lo = static_cast<int16>(nLow + ScaleCoord(oLen, nLen, static_cast<int16>(lo + half - oLow)) - half);
      hi = static_cast<int16>(lo + size);
    } else if (a || b) {
      const int32 d = a ? dLow : dHigh;
      lo = static_cast<int16>(lo + d);
      hi = static_cast<int16>(hi + d);
    }
  };
  move(r.top, r.bottom, g, kGrowMoveTop, kGrowMoveBottom, dTop, dBottom, om.top, Height(om), nm.top, Height(nm));
  move(r.left, r.right, g, kGrowMoveLeft, kGrowMoveRight, dLeft, dRight, om.left, Width(om), nm.left, Width(nm));
  auto prop = [](int16 edge, int16 oLow, int16 oLen, int16 nLow, int16 nLen) {
    return static_cast<int16>(nLow + ScaleCoord(oLen, nLen, static_cast<int16>(edge - oLow)));
  };
  // These start from the original part, not from r, and scale each edge separately, so the size
  // changes with the master: under a master doubled from 100, edges 25 and 75 become 50 and 150.
  if (g & kGrowPropTop) r.top = prop(part.top, om.top, Height(om), nm.top, Height(nm));
  if (g & kGrowPropBottom) r.bottom = prop(part.bottom, om.top, Height(om), nm.top, Height(nm));
  if (g & kGrowPropLeft) r.left = prop(part.left, om.left, Width(om), nm.left, Width(nm));
  if (g & kGrowPropRight) r.right = prop(part.right, om.left, Width(om), nm.left, Width(nm));
  *out = r;
  return SameRect(r, part) ? 0 : 1;
}

int32 ApplyPartRect(OHeap heap, int32 part, const Rect &oldRect, const Rect &newRect) {
  // A change of position alone goes out as an Offset, which carries parts, text and images along;
  // SetBounds would start a new fit. With no distance at all nothing is sent, and PrevBounds keeps
  // its value.
  if (Width(oldRect) == Width(newRect) && Height(oldRect) == Height(newRect)) {
    const Point d{static_cast<int16>(newRect.top - oldRect.top), static_cast<int16>(newRect.left - oldRect.left)};
    return d.v || d.h ? SendOffset(heap, part, d) : 0;
  }
  return SendSetBounds(heap, part, &newRect, 0);
}

// Turns a resize of a following part into one of the principal part. On entry the part has its new
// rectangle in the header and its old one in PrevBounds. The result is the id from which the
// layout should go on: the principal part's after a transfer, otherwise the id passed in.
int32 TransferPartResize(OHeap heap, int32 control, int32 partId) {
  const int32 p = FindPart(heap, control, partId), principal = PrincipalPart(heap, control);
  if (!p || !principal || p == principal) return partId;
  const ObjPartHeader h = *H(heap, p);
  // Only a part attached directly to the principal part, with at least one growing edge and no
  // centring bits, can hand its change on.
  if (h.masterPart != H(heap, principal)->partID || !(h.howGrow & kGrowAllEdges) || (h.howGrow & kGrowCentre))
    return partId;
  const Rect oldP = PrevBounds(), newP = h.bounds, was = H(heap, principal)->bounds;
  Rect now{};
  // The roles are swapped: the part acts as master and the principal part follows it under the
  // part's own rule.
  if (!ComputePartGrowth(oldP, newP, was, &now, h.howGrow)) return partId;
  if (Understands(heap, control, kMsgInval)) ObjSendInval(heap, control, kInvalWhole);
  // The part is put back to its old rectangle first, because the layout from the principal part
  // will grow it again. If a part's right edge was pulled by 30, the principal part's right edge
  // takes the 30 and the part gets them back as a follower; left as it was, it would grow twice.
  if (SendSetBounds(heap, p, &oldP, 0) || SendSetBounds(heap, principal, &now, 0)) {
    DBAssert(__FILE__, __LINE__, "a part's resize could not be handed to the principal part");
    return partId;
  }
  if (Understands(heap, control, kMsgInval)) ObjSendInval(heap, control, kInvalWhole);
  // The old rectangle of the principal part, ready for LayOutFollowers, which runs next with the
  // returned id.
  PrevBounds() = was;
  return H(heap, principal)->partID;
}

int32 KeepLabelAnchored(OHeap heap, int32 owner, int32 label) {
  if (!HasHdr(heap, owner) || !HasHdr(heap, label)) return 0;
  const ObjPartHeader h = *H(heap, label);
  const int32 master = (h.howGrow & kGrowAuto) ? FindPart(heap, owner, h.masterPart) : 0;
  const Rect oldLabel = PrevBounds();
  if (!master || master == label) return 0;
  // Only a change of size can disturb the distance to the master; a label that was just moved
  // stays where it was put.
  if (Width(oldLabel) == Width(h.bounds) && Height(oldLabel) == Height(h.bounds)) return 0;
  const Rect m = H(heap, master)->bounds;
  Rect followed{};
  int32 moved = 0;
  // Asks how the master would have moved had it followed the label, then moves the label back by
  // that much. With only the auto bit set, a label growing from 0..50 to 0..70 beside a master
  // starting at 60 would push it to 80, so the label moves 20 left to -20..50 and the gap of 10
  // remains.
  if (ComputePartGrowth(oldLabel, h.bounds, m, &followed, h.howGrow)) {
    const Point d{static_cast<int16>(m.top - followed.top), static_cast<int16>(m.left - followed.left)};
    if (d.v || d.h) moved = SendOffset(heap, label, d) == 0;
  }
  // SendOffset has replaced the old rectangle; it is restored so the caller still finds the one
  // from before the resize.
  PrevBounds() = oldLabel;
  return moved;
}

// The same union as in DDOSetBoundsOwn, for use after parts have moved once more. When no part is
// visible it returns 0 and leaves out untouched; otherwise out includes the 2 pixel margin if
// there is a range part.
int32 FitPartsUnion(OHeap heap, int32 control, Rect *out) {
  Rect fit{};
  bool any = false;
  for (int32 q : ListEntries(heap, Parts(heap, control))) {
    if (!Visible(heap, q) || H(heap, q)->partID == kPartRange) continue;
    if (!any) fit = H(heap, q)->bounds;
    else DUnionRect(&H(heap, q)->bounds, &fit);
    any = true;
  }
  if (!any) return 0;
  if (const int32 range = FindPart(heap, control, kPartRange)) {
    DInsetRect(&fit, -2, -2);
    SendSetBounds(heap, range, &fit, 0);
  }
  *out = fit;
  return 1;
}

void MapRectProportional(const Rect &o, const Rect &n, const Rect &r, Rect *out) {
  auto map = [](int16 x, int16 oLow, int16 oLen, int16 nLow, int16 nLen) {
    return static_cast<int16>(nLow + ScaleCoord(oLen, nLen, static_cast<int16>(x - oLow)));
  };
  // Each edge is mapped separately, so sizes scale along with positions: from a rectangle 0..100
  // to 0..200, edges 25 and 75 become 50 and 150. An old length of zero keeps the distances as
  // they are.
  out->top = map(r.top, o.top, Height(o), n.top, Height(n));
  out->bottom = map(r.bottom, o.top, Height(o), n.top, Height(n));
  out->left = map(r.left, o.left, Width(o), n.left, Width(n));
  out->right = map(r.right, o.left, Width(o), n.left, Width(n));
}

int32 FitLabelText(OHeap heap, int32 label, const Rect *newBounds) {
  if (Backup(heap, label)) return kMem;
  TRec te = LiveTextRecOf(heap, label);
  const Rect bounds = H(heap, label)->bounds;
  PrevBounds() = bounds;
  // Without a live text record there is nothing to measure: a given rectangle is stored, and
  // otherwise the bounds stay.
  if (!te) {
    if (newBounds) H(heap, label)->bounds = *newBounds;
    return 0;
  }
  Rect view{};
  TGetRect(te, &view, nullptr);
  // The margins between the bounds and the text's view, edge by edge.
  const int32 mTop = view.top - bounds.top, mLeft = view.left - bounds.left, mBottom = bounds.bottom - view.bottom,
              mRight = bounds.right - view.right;
  auto boundsOf = [&](const Rect &v) {
    return Rect{static_cast<int16>(v.top - mTop), static_cast<int16>(v.left - mLeft),
                static_cast<int16>(v.bottom + mBottom), static_cast<int16>(v.right + mRight)};
  };
  // A given rectangle is taken as it is, and the text's view is set inside it with the old
  // margins; the label doesn't measure itself in this case.
  if (newBounds) {
    H(heap, label)->bounds = *newBounds;
    const Rect v{static_cast<int16>(newBounds->top + mTop), static_cast<int16>(newBounds->left + mLeft),
                 static_cast<int16>(newBounds->bottom - mBottom), static_cast<int16>(newBounds->right - mRight)};
    TSetRect(te, &v);
    return 0;
  }
  int32 vh = 0, vw = 0;
  // The size of a "v" in the label's font is the smallest view allowed, so that at least one
  // character has room.
  kx::CharSize(TGetFont(te), 'v', &vh, &vw);
  const int32 mode = TGetMode(te);
  bool changed = false;
  if (vh > 0 && Height(view) < vh) {
    view.bottom = static_cast<int16>(view.top + vh);
    changed = true;
  }
  if (vw > 0 && Width(view) < vw) {
    // The justification decides which side stays when the view is widened. Right-justified text at
    // 10..12 with a minimum of 7 becomes 5..12; centred text grows to both sides, and other text
    // keeps its left edge.
    if ((mode & kTEJustMask) == kTEJustRight)
      view.left = static_cast<int16>(view.right - vw);
    else if ((mode & kTEJustMask) == kTEJustCentre)
      view.left = static_cast<int16>((view.left + view.right - vw) >> 1);
    view.right = static_cast<int16>(view.left + vw);
    changed = true;
  }
  if (changed) {
    TSetRect(te, &view);
    H(heap, label)->bounds = boundsOf(view);
  }
  const int32 flags = H(heap, label)->flags;
  // A label that sizes neither its width nor its height is done after the minimum check.
  if (!(flags & (kLabelSizesWidth | kLabelSizesHeight))) return 0;
  const ObjPartHeader h = *H(heap, label);
  // The two multi-label classes keep their centre by the grow bits alone; other labels must also
  // be attached to a master.
  const bool keepCentre = (ClassOf(heap, label) == kClassMultiLabel || ClassOf(heap, label) == kClassBigMultiLabel)
                              ? (h.howGrow & kGrowCentre) == kGrowCentre
                              : h.masterPart && (h.howGrow & kGrowCentre) == kGrowCentre;
  // The centre is kept on the same point whatever the width: (l + r) >> 1
  // moves by exactly d when both edges move by d.
  const Point centre{static_cast<int16>((view.top + view.bottom) >> 1), static_cast<int16>((view.left + view.right) >> 1)};
  LStrHandle text = TGetText(te);
  const bool empty = !text || !*text || (*text)->cnt == 0;
  // Empty text would give no useful size, so a "v" stands in while measuring. It is taken out
  // again at the end, after the view has been set.
  if (empty) TReplaceText(te, reinterpret_cast<const uInt8 *>("v"), 1);
  if ((mode & kTEKindMask) == kTEKindFit) DBAssert(__FILE__, __LINE__, "a label measured while it sizes itself");
  // The record is switched to fitting mode only for the measurement. If it was in that mode
  // already, it is put into the breaking mode afterwards, not back into fitting.
  TSetMode(te, (mode & ~kTEKindMask) | kTEKindFit, 0);
  TSetRect(te, &view);
  TRecalc(te);
  Rect measured{};
  TGetRect(te, &measured, nullptr);
  TSetMode(te, (mode & kTEKindMask) == kTEKindFit ? ((mode & ~kTEKindMask) | kTEKindBreaks) : mode, 0);
  // Only the axes the label is flagged to size take the measured values; the other axis keeps the
  // view from before.
  if (flags & kLabelSizesWidth) {
    view.left = measured.left;
    view.right = measured.right;
  }
  if (flags & kLabelSizesHeight) {
    view.top = measured.top;
    view.bottom = measured.bottom;
  }
  if (keepCentre) {
    // The shift that brings the centre back. A view 10..50 has its centre at 30; measured as
    // 10..71 the centre is 40, so it moves by -10 to 0..61, whose centre is 30 again.
    const int32 dv = centre.v - ((view.top + view.bottom) >> 1), dh = centre.h - ((view.left + view.right) >> 1);
    view = Moved(view, dv, dh);
  }
  TSetRect(te, &view);
  H(heap, label)->bounds = boundsOf(view);
  if (empty) TReplaceText(te, nullptr, 0);
  return 0;
}

int32 PanelOffsetObj(OHeap heap, int32 obj, Point offset) { return SendOffset(heap, obj, offset); }

// Runs the move with undo backups suppressed. Suppression is lifted only if this call turned it
// on, so a call nested in an already suppressed stretch doesn't end it early.
int32 OffsetObjNoBkup(OHeap heap, int32 obj, Point offset) {
  UHandle vi = kx::HeapVI(heap);
  const Bool32 set = kx::SuppressBackup(vi, 1);
  const int32 r = SendOffset(heap, obj, offset);
  if (set) kx::SuppressBackup(vi, 0);
  return r;
}

int32 SetObjBoundsNoBkup(OHeap heap, int32 obj, const Rect *bounds) {
  UHandle vi = kx::HeapVI(heap);
  const Bool32 set = kx::SuppressBackup(vi, 1);
  // A null rectangle is passed on and makes the object refit itself; an object without a header
  // gives 0. Suppression is lifted on this path as well.
  const int32 r = HasHdr(heap, obj) ? SendSetBounds(heap, obj, bounds, 0) : 0;
  if (set) kx::SuppressBackup(vi, 0);
  return r;
}

// Puts the methods above into the class tables that ObjSendOffset and ObjSendSetBounds go through
// and that Understands looks into. G1 wraps methods taking one argument after the object, G2 those
// taking two.
void RegisterSizeMethods() {
  using namespace kx::panel;
  ObjSetMethod<kMsgOffset>(kClassCosmetic, G1<CosmOffset>);
  ObjSetMethod<kMsgOffset>(kClassMultiCosmetic, G1<MultiCosmOffset>);
  ObjSetMethod<kMsgOffset>(kClassBigMultiCosmetic, G1<BigMultiCosmOffset>);
  for (int32 c : {kClassLabel, kClassMultiLabel, kClassSelLabel, kClassBigMultiLabel})
    ObjSetMethod<kMsgOffset>(c, G1<LabelOffset>);
  // The old scale classes carry no text record where a label's is.
  for (int32 c : {kClassLinearScale, kClassRotationalScale}) ObjSetMethod<kMsgOffset>(c, G1<CosmOffset>);
  ObjSetMethod<kMsgOffset>(kClassGrouperObject, G1<DDOOffset>);
  ObjSetMethod<kMsgOffset>(kClassDataDisplayObject, G1<DDOOffset>);
  for (int32 c : {kClassFrontPanel, kClassCluster, kClassVariant}) ObjSetMethod<kMsgOffset>(c, G1<ContainerOffset>);
  ObjSetMethod<kMsgOffset>(kClassArray, G1<ElementOffset<kArrayDdo>>);
  ObjSetMethod<kMsgOffset>(kClassRefNum, G1<ElementOffset<kRefNumDdo>>);
  for (int32 c : {kClassSlide, kClassKnob}) ObjSetMethod<kMsgOffset>(c, G1<SlideOffset>);
  ObjSetMethod<kMsgOffset>(kClassGraphChart, G1<GraphOffset>);
  ObjSetMethod<kMsgOffset>(kClassFPDataController, G1<DCOOffset>);
  ObjSetMethod<kMsgOffset>(kClassScale, G1<ScaleOffset>);

  ObjSetMethod<kMsgSetBounds>(kClassCosmetic, G2<CosmSetBounds>);
  // A multi-cosmetic shares the plain method because its images have no rectangles of their own;
  // only the big kind keeps one per entry and needs its own method.
  ObjSetMethod<kMsgSetBounds>(kClassMultiCosmetic, G2<CosmSetBounds>);
  ObjSetMethod<kMsgSetBounds>(kClassBigMultiCosmetic, G2<BigMultiCosmSetBounds>);
  for (int32 c : {kClassLabel, kClassMultiLabel, kClassSelLabel, kClassBigMultiLabel})
    ObjSetMethod<kMsgSetBounds>(c, G2<LabelSetBounds>);
  for (int32 c : {kClassLinearScale, kClassRotationalScale}) ObjSetMethod<kMsgSetBounds>(c, G2<CosmSetBounds>);
  ObjSetMethod<kMsgSetBounds>(kClassGrouperObject, G2<GroupSetBounds>);
  ObjSetMethod<kMsgSetBounds>(kClassDataDisplayObject, G2<DDOSetBounds>);
  for (int32 c : {kClassNumeric, kClassColorBox, kClassColorRamp}) ObjSetMethod<kMsgSetBounds>(c, G2<NumericSetBounds>);
  ObjSetMethod<kMsgSetBounds>(kClassRing, G2<RingSetBounds>);
  for (int32 c : {kClassString, kClassTag, kClassPath}) ObjSetMethod<kMsgSetBounds>(c, G2<TextCtlSetBounds>);
  ObjSetMethod<kMsgSetBounds>(kClassRefNum, G2<RefNumSetBounds>);
  ObjSetMethod<kMsgSetBounds>(kClassSlide, G2<SlideSetBounds>);
  ObjSetMethod<kMsgSetBounds>(kClassKnob, G2<KnobSetBounds>);
  ObjSetMethod<kMsgSetBounds>(kClassBoolean, G2<BoolSetBounds>);
  ObjSetMethod<kMsgSetBounds>(kClassArray, G2<ArraySetBounds>);
  ObjSetMethod<kMsgSetBounds>(kClassPicture, G2<PictSetBounds>);
  ObjSetMethod<kMsgSetBounds>(kClassScale, G2<ScaleSetBounds>);
}

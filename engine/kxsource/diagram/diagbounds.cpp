// Bounds, invalidation, drop shadows and overlap marks of the diagram
// classes (kxdiagbounds.h).
#include "kxdiagbounds.h"

#include <cstring>

#include "kxbreakpts.h"
#include "kxclasses.h"
#include "diagcheck.h"
#include "kxdiagrecs.h"
#include "kxheapinval.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxprim.h"
#include "kxsignal.h"
#include "kxwiretable.h"
#include "mgimage.h"
#include "mgrect.h"
#include "wport.h"

using namespace kx::bd;

namespace {

using namespace diagcheck;
// BoundsWalk is a tag with no definition in this file. Each Deeper guard below uses this one
// instantiation, whether the walk is for bounds, terminal spots, invalidation or overlap marks.
struct BoundsWalk;
using Deeper = diagcheck::WalkDepth<BoundsWalk>;

constexpr Rect kEmpty{0, 0, 0, 0};

// Unites r into acc; empty rectangles add nothing, so a diagram's bounds
// never reach out to the origin.
void Unite(const Rect &r, Rect *acc, bool *any) {
  if (DEmptyRect(&r)) return;
  if (!*any) *acc = r;
  else DUnionRect(&r, acc);
  *any = true;
}

// A label counts only if its record resolves, its hidden flag is clear and its class answers
// GetBounds. A null or stale label reference therefore adds nothing.
bool LabelShown(OHeap heap, int32 label) {
  const ObjPartHeader *h = Rec<ObjPartHeader>(heap, label);
  return h && !(h->flags & kObjFlagHidden) && Answers(heap, label, kMsgGetBounds);
}

// Extends r by the label, except in the three modes that ask for the object without it. Mode 0
// includes the label.
void AddLabel(OHeap heap, int32 label, int32 mode, Rect *r) {
  if (mode == kBoundsNoLabel || mode == kBoundsPicture || mode == kBoundsNoLabel5) return;
  if (!LabelShown(heap, label)) return;
  Rect lb = kEmpty;
  ObjSendGetBounds(heap, label, &lb, 0);
  // When the object's own rectangle is empty, the label's rectangle replaces it instead of being
  // united with it.
  bool any = !DEmptyRect(r);
  Unite(lb, r, &any);
}

// Asks the object through its class's GetBounds method, so overrides such as the primitive's icon
// outline apply. An object that does not answer the message yields the empty rectangle.
Rect Bounds(OHeap heap, int32 obj, int32 mode) {
  Rect r = kEmpty;
  if (Answers(heap, obj, kMsgGetBounds)) ObjSendGetBounds(heap, obj, &r, mode);
  return r;
}

// The class whose methods draw a pair's second terminal beside the first:
// -1 to the left, +1 to the right, 0 no pair.
int32 PairSide(int32 nodeClass) {
  switch (nodeClass) {
    case kClassBundle:
    case kClassUnbundleByName:
      return -1;
    case kClassCodeInterfaceNode:
    case kClassExternalFunctionNode:
    case kClassScanFromString:
      return 1;
    default:
      return 0;
  }
}

// The move of a pair's second terminal by its own width.
int32 PairShift(OHeap heap, int32 term, const Rect &r) {
  const TerminalRec *t = Rec<TerminalRec>(heap, term);
  if (!t || !(t->flags & kTermFlagSecond)) return 0;
  return PairSide(ClassOf(heap, t->owner)) * (r.right - r.left);
}

// Answers 0 for a terminal that names itself as its controller, which stops the forwarding methods
// below from sending a message straight back to the same object.
int32 ControllerOf(OHeap heap, int32 term) {
  const TerminalRec *t = Rec<TerminalRec>(heap, term);
  return t && t->dco != term ? t->dco : 0;
}

ImageID FunctionIcon(OHeap heap, int32 node) {
  const FunctionNodeRec *f = Rec<FunctionNodeRec>(heap, node);
  return f ? PrimIcon(f->index) : 0;
}

// ---- GetBounds ----

int32 DiagramGetBounds(OHeap heap, int32 d, ObjArg out, ObjArg modeArg) {
  Rect *r = out.Ptr<Rect>();
  if (!r) return 0;
  *r = kEmpty;
  const DiagramRec *rec = Rec<DiagramRec>(heap, d);
  if (!rec) return 0;
  if (modeArg.Int() == kBoundsContent) {
    // If an owner is set but its record does not resolve, the answer stays empty. The root's
    // rectangle is used only when there is no owner at all.
    if (const StructureNodeRec *s = rec->owner ? Rec<StructureNodeRec>(heap, rec->owner) : nullptr) {
      *r = s->contRect;
    } else if (!rec->owner) {
      const int32 root = OHeapRoot(heap);
      // The root body must hold the eight bytes of the rectangle after the word offset before
      // anything is copied. If it is shorter, the answer stays empty.
      if (kx::ObjBodyFits(heap, root, 4 * kRootViewWord + 8)) std::memcpy(r, *heap + root + 4 * kRootViewWord, sizeof *r);
    }
    return 0;
  }
  Deeper depth;
  if (depth.TooDeep()) return 0;
  bool any = false;
  const InstrRec *vi = nullptr;
  if (UHandle h = kx::HeapVI(heap); h && *h) vi = reinterpret_cast<const InstrRec *>(*h);
  // In a type hierarchy VI the signal list is replaced by 0, so wires do not contribute to the
  // bounds there.
  const int32 signals = vi && vi->viType == kVITypeHierarchy ? 0 : rec->signalList, z = rec->zPlaneList;
  // Each child is asked in mode 0, so its label counts whatever mode the diagram itself was asked
  // in.
  for (int32 list : {signals, z})
    for (int32 i = 0, n = Count(heap, list); i < n; ++i) Unite(Bounds(heap, Entry(heap, list, i), 0), r, &any);
  return 0;
}

int32 NodeGetBounds(OHeap heap, int32 node, ObjArg out, ObjArg mode) {
  Rect *r = out.Ptr<Rect>();
  if (!r) return 0;
  *r = kEmpty;
  const StandardNodeRec *n = Rec<StandardNodeRec>(heap, node);
  if (!n) return 0;
  *r = n->bounds;
  AddLabel(heap, n->label, mode.Int(), r);
  return 0;
}

// Prefers the box of the icon's mask to the stored bounds, so transparent margins do not count.
// Without an icon, or with a failed or empty mask, the stored bounds stand.
int32 FunctionGetBounds(OHeap heap, int32 node, ObjArg out, ObjArg mode) {
  Rect *r = out.Ptr<Rect>();
  if (!r) return 0;
  *r = kEmpty;
  const StandardNodeRec *n = Rec<StandardNodeRec>(heap, node);
  if (!n) return 0;
  *r = n->bounds;
  const ImageID icon = FunctionIcon(heap, node);
  Rect mask;
  if (icon && IGetMaskBounds(icon, &n->bounds, &mask) == mgNoErr && !DEmptyRect(&mask)) *r = mask;
  AddLabel(heap, Rec<StandardNodeRec>(heap, node)->label, mode.Int(), r);
  return 0;
}

int32 BDDCOGetBounds(OHeap heap, int32 dco, ObjArg out, ObjArg) {
  Rect *r = out.Ptr<Rect>();
  if (!r) return 0;
  const BDDataControllerRec *c = Rec<BDDataControllerRec>(heap, dco);
  *r = c ? c->termBounds : kEmpty;
  return 0;
}

// A constant has no rectangle of its own here; it passes the caller's mode on to its ddo. A ddo
// that refers back to the constant, or a walk that is too deep, gives the empty rectangle.
int32 ConstantGetBounds(OHeap heap, int32 k, ObjArg out, ObjArg mode) {
  Rect *r = out.Ptr<Rect>();
  if (!r) return 0;
  const BDConstantRec *c = Rec<BDConstantRec>(heap, k);
  Deeper depth;
  *r = c && c->ddo != k && !depth.TooDeep() ? Bounds(heap, c->ddo, mode.Int()) : kEmpty;
  return 0;
}

int32 FPTermGetBounds(OHeap heap, int32 t, ObjArg out, ObjArg mode) {
  Rect *r = out.Ptr<Rect>();
  if (!r) return 0;
  const FPTerminalRec *f = Rec<FPTerminalRec>(heap, t);
  *r = f ? f->bounds : kEmpty;
  if (f) AddLabel(heap, f->label, mode.Int(), r);
  return 0;
}

// The terminal takes its controller's rectangle, and the second of a pair is then moved sideways
// by its width. If the controller spans 100 to 116 under an External Function Node, the second
// terminal spans 116 to 132.
int32 TermGetBounds(OHeap heap, int32 t, ObjArg out, ObjArg mode) {
  Rect *r = out.Ptr<Rect>();
  if (!r) return 0;
  Deeper depth;
  const int32 dco = ControllerOf(heap, t);
  *r = depth.TooDeep() ? kEmpty : Bounds(heap, dco, mode.Int());
  const int32 dh = PairShift(heap, t, *r);
  DOffsetRect(r, dh, 0);
  return 0;
}

// ---- GetTermSpot ----

int32 BDDCOGetTermSpot(OHeap heap, int32 dco, ObjArg pt, ObjArg rect) {
  const BDDataControllerRec *c = Rec<BDDataControllerRec>(heap, dco);
  if (!c) return 0;
  if (Point *p = pt.Ptr<Point>()) *p = c->termHotPoint;
  if (Rect *r = rect.Ptr<Rect>()) *r = c->termBounds;
  return 0;
}

int32 FPTermGetTermSpot(OHeap heap, int32 t, ObjArg pt, ObjArg rect) {
  const FPTerminalRec *f = Rec<FPTerminalRec>(heap, t);
  if (!f) return 0;
  if (Point *p = pt.Ptr<Point>()) *p = f->hotPoint;
  if (Rect *r = rect.Ptr<Rect>()) *r = f->bounds;
  return 0;
}

int32 TermGetTermSpot(OHeap heap, int32 t, ObjArg pt, ObjArg rect) {
  const int32 dco = ControllerOf(heap, t);
  Deeper depth;
  if (depth.TooDeep() || !Answers(heap, dco, kMsgGetTermSpot)) return 0;
  // Both values are fetched into locals even if the caller wants only one, because the shift of
  // the hot point is computed from the rectangle's width.
  Point p{};
  Rect r = kEmpty;
  ObjSendGetTermSpot(heap, dco, &p, &r);
  const int32 dh = PairShift(heap, t, r);
  DOffsetRect(&r, dh, 0);
  p.h = static_cast<int16>(p.h + dh);
  if (Point *out = pt.Ptr<Point>()) *out = p;
  if (Rect *out = rect.Ptr<Rect>()) *out = r;
  return 0;
}

int32 ConstantGetTermSpot(OHeap heap, int32 k, ObjArg pt, ObjArg rect) {
  const BDConstantRec *c = Rec<BDConstantRec>(heap, k);
  if (!c) return 0;
  Point target{};
  int32 moving = 0;
  // While its wire ends move the constant answers the move's target, and
  // only the point means anything then.
  const bool moved = TermMoveTarget(heap, &moving, &target) &&
                     ((c->dco.flags & kBDFlagWireMove) || (moving && ControllerOf(heap, moving) == k &&
                                                           (Rec<TerminalRec>(heap, moving)->flags & kBDFlagWireMove)));
  // The rectangle output is left unwritten in this branch, so a caller must not read it while the
  // constant is moving.
  if (moved) {
    if (Point *p = pt.Ptr<Point>()) *p = target;
    return 0;
  }
  Deeper depth;
  const Rect b = c->ddo != k && !depth.TooDeep() ? Bounds(heap, c->ddo, 0) : kEmpty;
  // The hot point is the centre of the bounds, vertical part first. Top 10, bottom 30, left 40 and
  // right 60 give vertical 20 and horizontal 50.
  if (Point *p = pt.Ptr<Point>())
    *p = Point{static_cast<int16>((b.top + b.bottom) / 2), static_cast<int16>((b.left + b.right) / 2)};
  if (Rect *r = rect.Ptr<Rect>()) *r = b;
  return 0;
}

// ---- Inval ----

void InvalLabel(OHeap heap, int32 label, int32 mode) {
  if (mode != 0 && mode != kInvalSelectFrame) return;
  const ObjPartHeader *h = Rec<ObjPartHeader>(heap, label);
  if (h && !(h->flags & kObjFlagHidden) && Answers(heap, label, kMsgInval)) ObjSendInval(heap, label, 0);
}

// The rectangle is passed by value, so growing it by one on each side leaves the caller's copy
// alone. A span of 10 to 20 becomes 9 to 21.
void InvalFrameOf(OHeap heap, Rect r) {
  DInsetRect(&r, -1, -1);
  HeapInvalFrame(heap, &r, 1);
}

// The rectangle grows by the shadow once after one was painted.
void TakeShadow(int32 &flags, Rect *r) {
  if (!(flags & kBDFlagShadow)) return;
  flags &= ~kBDFlagShadow;
  r->right = static_cast<int16>(r->right + kShadowDepth);
  r->bottom = static_cast<int16>(r->bottom + kShadowDepth);
}

// Only the success of the query matters and the rectangle is dropped. The Inval methods that take
// a shadow test this first, so without a visible area the shadow flag survives for a later call.
bool HasWindow(OHeap heap) {
  Rect visible;
  return HeapVisibleRect(heap, &visible);
}

int32 NodeInval(OHeap heap, int32 node, ObjArg modeArg) {
  if (!HasWindow(heap)) return 0;
  StandardNodeRec *n = Rec<StandardNodeRec>(heap, node);
  if (!n) return 0;
  const int32 mode = modeArg.Int();
  if (mode == kInvalSelectFrame) {
    InvalFrameOf(heap, Bounds(heap, node, kBoundsPicture));
  } else {
    // The label is left out here because InvalLabel below invalidates it separately, and uniting
    // both would also redraw the space between them.
    Rect r = Bounds(heap, node, kBoundsNoLabel);
    // The record is looked up again because Bounds sends a message, and a pointer into the heap's
    // block would be stale if the block moved meanwhile.
    n = Rec<StandardNodeRec>(heap, node);
    // A breakpoint widens the area by two on each side. The shadow depth is added after that, to
    // the already widened rectangle.
    if (n->flags & kBDFlagBreakpoint) DInsetRect(&r, -2, -2);
    TakeShadow(n->flags, &r);
    HeapInvalRect(heap, &r);
  }
  InvalLabel(heap, Rec<StandardNodeRec>(heap, node)->label, mode);
  return 0;
}

int32 FPTermInval(OHeap heap, int32 t, ObjArg modeArg) {
  if (!HasWindow(heap)) return 0;
  FPTerminalRec *f = Rec<FPTerminalRec>(heap, t);
  if (!f) return 0;
  const int32 mode = modeArg.Int();
  if (mode == kInvalSelectFrame) {
    InvalFrameOf(heap, f->bounds);
  } else {
    Rect r = f->bounds;
    if (f->term.flags & kBDFlagBreakpoint) DInsetRect(&r, -2, -2);
    TakeShadow(f->term.flags, &r);
    HeapInvalRect(heap, &r);
  }
  InvalLabel(heap, f->label, mode);
  return 0;
}

// The area comes from the controller, but the shadow flag consumed is the terminal's own. That is
// why BDDCOInvalInRect and ConstantInvalInRect record a painted shadow on a terminal.
int32 TermInval(OHeap heap, int32 t, ObjArg) {
  if (!HasWindow(heap) || !Rec<TerminalRec>(heap, t)) return 0;
  Rect r = Bounds(heap, t, 0);
  TakeShadow(Rec<TerminalRec>(heap, t)->flags, &r);
  HeapInvalRect(heap, &r);
  return 0;
}

// Does not look at the shadow flag, because a controller's shadow is recorded on its first
// terminal and is accounted for by TermInval.
int32 BDDCOInval(OHeap heap, int32 dco, ObjArg mode) {
  const BDDataControllerRec *c = Rec<BDDataControllerRec>(heap, dco);
  if (!c || !HasWindow(heap)) return 0;
  if (mode.Int() == kInvalSelectFrame) InvalFrameOf(heap, c->termBounds);
  else HeapInvalRect(heap, &c->termBounds);
  return 0;
}

int32 ConstantInval(OHeap heap, int32 k, ObjArg mode) {
  const BDConstantRec *c = Rec<BDConstantRec>(heap, k);
  Deeper depth;
  if (c && c->ddo != k && !depth.TooDeep() && Answers(heap, c->ddo, kMsgInval)) ObjSendInval(heap, c->ddo, mode);
  return 0;
}

int32 SignalInval(OHeap heap, int32 s, ObjArg) {
  const SignalRec *sig = Rec<SignalRec>(heap, s);
  if (!sig || ClassOf(heap, sig->wireTable) != kClassWireTable) return 0;
  // The whole wire: a wire that changed is redrawn along all its segments,
  // not only those the wiring tool has selected.
  WTInvalSegments(heap, sig->wireTable, WireStyleWidth(sig->signalKind) + 2, kWTInvalAll, heap, kWTNoOffset);
  return 0;
}

// ---- InvalInRect ----

void PaintShadow(const Rect &o) {
  Rect strips[2];
  ShadowStrips(o, strips);
  for (const Rect &s : strips)
    if (WNeedsDraw(&s)) DPaintRect(&s);
}

void LabelInvalInRect(OHeap heap, int32 label, ObjArg rect) {
  const ObjPartHeader *h = Rec<ObjPartHeader>(heap, label);
  if (h && !(h->flags & kObjFlagHidden) && Answers(heap, label, kMsgInvalInRect)) ObjSendInvalInRect(heap, label, rect);
}

// Paints the shadow only if the object's own rectangle meets the one being redrawn. The flag is
// set even if WNeedsDraw then skips both strips. A missing input rectangle means no shadow and no
// flag.
int32 ShadowOf(int32 &flags, const Rect &o, const Rect *in) {
  Rect meet;
  if (!in || !DSectRect(&o, in, &meet)) return 0;
  flags |= kBDFlagShadow;
  PaintShadow(o);
  return 0;
}

int32 NodeInvalInRect(OHeap heap, int32 node, ObjArg rect) {
  StandardNodeRec *n = Rec<StandardNodeRec>(heap, node);
  if (!n) return 0;
  ShadowOf(n->flags, n->bounds, rect.Ptr<const Rect>());
  LabelInvalInRect(heap, n->label, rect);
  return 0;
}

int32 FPTermInvalInRect(OHeap heap, int32 t, ObjArg rect) {
  FPTerminalRec *f = Rec<FPTerminalRec>(heap, t);
  if (!f) return 0;
  ShadowOf(f->term.flags, f->bounds, rect.Ptr<const Rect>());
  LabelInvalInRect(heap, f->label, rect);
  return 0;
}

// A primitive's shadow has the outline of its icon.
int32 FunctionInvalInRect(OHeap heap, int32 node, ObjArg rect) {
  StandardNodeRec *n = Rec<StandardNodeRec>(heap, node);
  if (!n) return 0;
  const Rect *in = rect.Ptr<const Rect>();
  const ImageID icon = FunctionIcon(heap, node);
  Rect meet, mask;
  if (in && DSectRect(&n->bounds, in, &meet)) {
    // Without a usable mask the primitive falls back to the rectangular shadow of ordinary nodes.
    // Otherwise the mask's box, not the node's bounds, must meet the redrawn rectangle.
    if (!icon || IGetMaskBounds(icon, &n->bounds, &mask) != mgNoErr) {
      ShadowOf(n->flags, n->bounds, in);
    } else if (DSectRect(&mask, in, &meet)) {
      n->flags |= kBDFlagShadow;
      DOffsetRect(&mask, kShadowDepth, kShadowDepth);
      // The mask's box only decides whether drawing is needed. IPaintMask is given the node's full
      // bounds, moved by the shadow depth, so the icon keeps its placement relative to the node.
      Rect at = n->bounds;
      DOffsetRect(&at, kShadowDepth, kShadowDepth);
      if (WNeedsDraw(&mask)) IPaintMask(icon, &at, nullptr);
    }
  }
  LabelInvalInRect(heap, Rec<StandardNodeRec>(heap, node)->label, rect);
  return 0;
}

int32 BDDCOInvalInRect(OHeap heap, int32 dco, ObjArg rect) {
  const BDDataControllerRec *c = Rec<BDDataControllerRec>(heap, dco);
  if (!c) return 0;
  const int32 first = Count(heap, c->dco.termList) ? Entry(heap, c->dco.termList, 0) : 0;
  TerminalRec *t = Rec<TerminalRec>(heap, first);
  // If the controller has no terminal to hold the flag, this scratch word takes it, so the shadow
  // is painted all the same.
  int32 scratch = 0;
  ShadowOf(t ? t->flags : scratch, c->termBounds, rect.Ptr<const Rect>());
  return 0;
}

int32 TermInvalInRect(OHeap heap, int32 t, ObjArg rect) {
  const int32 dco = ControllerOf(heap, t);
  Deeper depth;
  if (!depth.TooDeep() && Answers(heap, dco, kMsgInvalInRect)) ObjSendInvalInRect(heap, dco, rect);
  return 0;
}

// The ddo paints its own shadow. If its shadow flag is set afterwards, the flag is copied to the
// constant's first terminal, so that TermInval also covers the shadow.
int32 ConstantInvalInRect(OHeap heap, int32 k, ObjArg rect) {
  const BDConstantRec *c = Rec<BDConstantRec>(heap, k);
  Deeper depth;
  if (!c || c->ddo == k || depth.TooDeep() || !Answers(heap, c->ddo, kMsgInvalInRect)) return 0;
  ObjSendInvalInRect(heap, c->ddo, rect);
  c = Rec<BDConstantRec>(heap, k);
  const ObjPartHeader *shown = Rec<ObjPartHeader>(heap, c->ddo);
  if (shown && (shown->flags & kBDFlagShadow))
    if (TerminalRec *t = Rec<TerminalRec>(heap, Count(heap, c->dco.termList) ? Entry(heap, c->dco.termList, 0) : 0))
      t->flags |= kBDFlagShadow;
  return 0;
}

// ---- MarkOverlap ----

DRgnHandle NewEmptyRgn() { return DRectRgn(&kEmpty); }

// Returns the overlap bit itself, not 0 or 1, so callers can OR the answers of many objects
// together.
int32 SetOverlap(int32 &flags, bool on) {
  if (on) flags |= kBDFlagOverlap;
  else flags &= ~kBDFlagOverlap;
  return flags & kBDFlagOverlap;
}

// With a region it recomputes the mark, and the call also adds the rectangle to that region for
// the objects that follow. With region 0 it only reports the mark already stored.
int32 RectMark(int32 &flags, const Rect &r, ObjArg rgn, ObjArg container) {
  const DRgnHandle region = static_cast<DRgnHandle>(rgn.Int());
  if (!region) return flags & kBDFlagOverlap;
  return SetOverlap(flags, RectOverlapsRgn(&r, container.Ptr<const Rect>(), region));
}

int32 NodeMarkOverlap(OHeap heap, int32 node, ObjArg rgn, ObjArg container, ObjArg) {
  if (!Rec<StandardNodeRec>(heap, node)) return 0;
  const Rect r = Bounds(heap, node, kBoundsPicture);
  return RectMark(Rec<StandardNodeRec>(heap, node)->flags, r, rgn, container);
}

// Serves both plain and front panel terminals, because Bounds reaches the right GetBounds for
// each. The second terminal of a pair is thus tested at its shifted place.
int32 TermMarkOverlap(OHeap heap, int32 t, ObjArg rgn, ObjArg container, ObjArg) {
  if (!Rec<TerminalRec>(heap, t)) return 0;
  const Rect r = Bounds(heap, t, kBoundsPicture);
  return RectMark(Rec<TerminalRec>(heap, t)->flags, r, rgn, container);
}

int32 BDDCOMarkOverlap(OHeap heap, int32 dco, ObjArg rgn, ObjArg container, ObjArg) {
  BDDataControllerRec *c = Rec<BDDataControllerRec>(heap, dco);
  return c ? RectMark(c->dco.flags, c->termBounds, rgn, container) : 0;
}

// Tests the icon's outline instead of its rectangle, so transparent corners neither hide other
// objects nor count as hidden. Without an icon or a non-empty mask region it falls back to the
// node's rectangle.
int32 FunctionMarkOverlap(OHeap heap, int32 node, ObjArg rgn, ObjArg container, ObjArg) {
  StandardNodeRec *n = Rec<StandardNodeRec>(heap, node);
  if (!n) return 0;
  const DRgnHandle region = static_cast<DRgnHandle>(rgn.Int());
  if (!region) return n->flags & kBDFlagOverlap;
  const ImageID icon = FunctionIcon(heap, node);
  DRgnHandle shape = icon ? NewEmptyRgn() : 0;
  if (!shape || IGetMaskRgn(icon, shape) != mgNoErr || DEmptyRgn(shape)) {
    if (shape) DDestroyRgn(shape);
    return RectMark(n->flags, n->bounds, rgn, container);
  }
  // The mask region is moved by the node's left and top so that it lies in the same coordinates as
  // the accumulated region.
  DOffsetRgn(shape, n->bounds.left, n->bounds.top);
  const bool over = RgnOverlapsRgn(shape, container.Ptr<const Rect>(), region);
  DDestroyRgn(shape);
  return SetOverlap(n->flags, over);
}

// Recomputes marks only while the diagram's stale flag is set; otherwise it collects the stored
// ones. Objects are tested in z plane list order, each against the region built up by those before
// it, so the order of the list affects the result.
int32 DiagramMarkOverlap(OHeap heap, int32 d, ObjArg rgn, ObjArg container, ObjArg) {
  DiagramRec *rec = Rec<DiagramRec>(heap, d);
  Deeper depth;
  if (!rec || depth.TooDeep()) return 0;
  const bool stale = rec->flags & kBDFlagMarksStale;
  // An empty argument takes the place of the region when the marks are current, which makes
  // RectMark and FunctionMarkOverlap report without changing anything.
  const ObjArg region = stale ? rgn : ObjArg{};
  int32 answer = 0;
  const int32 z = rec->zPlaneList;
  for (int32 i = 0, n = Count(heap, z); i < n; ++i) {
    const int32 obj = Entry(heap, z, i);
    const int32 cls = ClassOf(heap, obj);
    const ObjClassRec *c = cls >= 0 ? ObjClassRecByIndex(cls) : nullptr;
    // Only classes of kind NODE or TERM take part, so other objects in the list neither receive
    // marks nor cover anything.
    if (!c || (c->kindCode != kx::FourCC("NODE") && c->kindCode != kx::FourCC("TERM"))) continue;
    if (Answers(heap, obj, kMsgMarkOverlap)) answer |= ObjSendMarkOverlap(heap, obj, region, container, 0);
  }
  rec = Rec<DiagramRec>(heap, d);
  // Wires are asked only in a stale pass, after all the nodes and terminals. The stale flag is
  // cleared last, once every mark has been renewed.
  if (stale) {
    const int32 signals = rec->signalList;
    for (int32 i = 0, n = Count(heap, signals); i < n; ++i) {
      const int32 s = Entry(heap, signals, i);
      if (Answers(heap, s, kMsgMarkOverlap)) answer |= ObjSendMarkOverlap(heap, s, 0, 0, 0);
    }
    Rec<DiagramRec>(heap, d)->flags &= ~kBDFlagMarksStale;
  }
  return answer;
}

void AddRectToRgn(DRgnHandle region, const Rect &r) {
  if (DEmptyRect(&r)) return;
  if (DRgnHandle piece = DRectRgn(&r)) {
    DCombineRgn(region, region, piece, 3);
    DDestroyRgn(piece);
  }
}

// The region of a structure's inner terminals: its Sequence Locals, or its
// shift registers with their left ends on the opposite border.
void InnerTerminalRegion(OHeap heap, int32 s, DRgnHandle region) {
  const int32 cls = ClassOf(heap, s);
  if (cls == kClassSequence) {
    const SequenceRec *seq = Rec<SequenceRec>(heap, s);
    if (!seq) return;
    const int32 locals = seq->seqLocDCOList;
    for (int32 i = 0, n = Count(heap, locals); i < n; ++i) {
      const int32 local = Entry(heap, locals, i);
      // Each local marks itself against the locals before it and adds its own rectangle to the
      // region in the same call.
      if (Answers(heap, local, kMsgMarkOverlap)) ObjSendMarkOverlap(heap, local, static_cast<int32>(region), 0, 0);
    }
    return;
  }
  if (cls != kClassForLoop && cls != kClassWhileLoop) return;
  const LoopRec *loop = Rec<LoopRec>(heap, s);
  if (!loop) return;
  const int32 width = loop->bounds.right - loop->bounds.left;
  const int32 registers = loop->srDCOList;
  for (int32 i = 0, n = Count(heap, registers); i < n; ++i) {
    const ShiftRegRightRec *sr = Rec<ShiftRegRightRec>(heap, Entry(heap, registers, i));
    if (!sr) continue;
    const Rect t = sr->termBounds;
    AddRectToRgn(region, t);
    const int32 lefts = Count(heap, sr->lsrDCOList);
    if (!lefts) continue;
    Rect left = t;
    // Moves the right register's rectangle to the left border. In a loop spanning 112 to 312, a
    // register at 300 to 312 moves by 12 - 200 = -188 and lands at 112 to 124.
    DOffsetRect(&left, (t.right - t.left) - width, 0);
    // Several left ends are taken as one stack. With three of them and a height of 10, the bottom
    // grows by 20, so the rectangle covers 30.
    left.bottom = static_cast<int16>(left.bottom + (t.bottom - t.top) * (lefts - 1));
    AddRectToRgn(region, left);
  }
}

// Works in three stages: the structure's own mark against the outer region, then each inner
// diagram against the inner terminals, then the structure's terminals against one another. The
// answers of all three are ORed together.
int32 StructMarkOverlap(OHeap heap, int32 s, ObjArg rgn, ObjArg container, ObjArg) {
  Deeper depth;
  if (!Rec<StructureNodeRec>(heap, s) || depth.TooDeep()) return 0;
  int32 answer = NodeMarkOverlap(heap, s, rgn, container, 0);
  StructureNodeRec *rec = Rec<StructureNodeRec>(heap, s);
  bool stale = rec->flags & kBDFlagMarksStale;
  rec->flags &= ~kBDFlagMarksStale;
  const int32 diagrams = rec->diagramList;
  // The diagrams' flags must be read before the diagrams are sent MarkOverlap, since each clears
  // its own flag there. One stale diagram is enough to need the inner region; if none is stale,
  // they ignore the region they are given.
  for (int32 i = 0, n = Count(heap, diagrams); i < n; ++i)
    if (const DiagramRec *d = Rec<DiagramRec>(heap, Entry(heap, diagrams, i)); d && (d->flags & kBDFlagMarksStale))
      stale = true;
  DRgnHandle inner = NewEmptyRgn();
  if (!inner) return answer;
  if (stale) InnerTerminalRegion(heap, s, inner);
  for (int32 i = 0, n = Count(heap, Rec<StructureNodeRec>(heap, s)->diagramList); i < n; ++i) {
    rec = Rec<StructureNodeRec>(heap, s);
    const int32 d = Entry(heap, rec->diagramList, i);
    if (ClassOf(heap, d) != kClassDiagram) continue;
    // Each diagram gets a fresh copy of the inner region because its objects are added to it. With
    // a shared region, objects of one diagram would count as covered by those of a sibling.
    DRgnHandle copy = NewEmptyRgn();
    if (!copy) continue;
    DCombineRgn(copy, inner, inner, 1);
    // The content rectangle is copied out of the record, so the pointer sent along stays valid
    // even if the heap's block moves during the call.
    const Rect content = rec->contRect;
    answer |= ObjSendMarkOverlap(heap, d, static_cast<int32>(copy), &content, 0);
    DDestroyRgn(copy);
  }
  DDestroyRgn(inner);
  // The structure's terminals start from an empty region, so they are compared only with each
  // other and not with the diagrams' contents.
  DRgnHandle own = NewEmptyRgn();
  if (!own) return answer;
  const int32 terms = Rec<StructureNodeRec>(heap, s)->termList;
  for (int32 i = 0, n = Count(heap, terms); i < n; ++i) {
    const int32 t = Entry(heap, terms, i);
    if (Answers(heap, t, kMsgMarkOverlap)) answer |= ObjSendMarkOverlap(heap, t, static_cast<int32>(own), 0, 0);
  }
  DDestroyRgn(own);
  return answer;
}

int32 SignalMarkOverlap(OHeap heap, int32 s, ObjArg rgn, ObjArg container, ObjArg bit) {
  const SignalRec *sig = Rec<SignalRec>(heap, s);
  if (!sig || sig->wireTable == s || !Answers(heap, sig->wireTable, kMsgMarkOverlap)) return 0;
  return ObjSendMarkOverlap(heap, sig->wireTable, rgn, container, bit);
}

// The debugger's frame of a node: its picture without the label; every
// diagram object but a wire takes a border.
Rect DebugNodeFrame(OHeap heap, int32 node, Bool32 *border) {
  if (border) *border = ClassOf(heap, node) != kClassSignal;
  return Bounds(heap, node, kBoundsPicture);
}

// The ground of the heap's top diagram, which a flashed frame is painted
// over with.
uInt32 TopDiagramColour(OHeap heap) {
  const int32 root = heap && *heap ? OHeapRoot(heap) : 0;
  if (!kx::ObjBodyFits(heap, root, 4 * kRootTopWord + 4)) return kDColorWhite;
  const int32 top = kx::OHeapWord(heap, root + 4 * kRootTopWord);
  const DiagramRec *d = ClassOf(heap, top) == kClassDiagram ? Rec<DiagramRec>(heap, top) : nullptr;
  return d ? d->bkgndColor : uInt32(kDColorWhite);
}

}  // namespace

// Gives the parts of the shifted rectangle to the right of and below the object. For top 0, left
// 0, bottom 20, right 30 and an assumed depth of 2, they are {2, 30, 22, 32} and {20, 2, 22, 32};
// both include the lower right corner.
void ShadowStrips(const Rect &o, Rect out[2]) {
  const auto c = [](int32 v) { return static_cast<int16>(v); };
  const Rect s{c(o.top + kShadowDepth), c(o.left + kShadowDepth), c(o.bottom + kShadowDepth), c(o.right + kShadowDepth)};
  out[0] = Rect{s.top, o.right, s.bottom, s.right};
  out[1] = Rect{o.bottom, s.left, s.bottom, s.right};
}

// True if the object lies wholly outside the container or is completely covered by the region;
// partial cover does not count. An object spanning 0 to 10 is hidden by a region over 0 to 10, but
// not by one over 0 to 5, which leaves 5 to 10 visible.
Bool32 RgnOverlapsRgn(DRgnHandle objectRgn, const Rect *container, DRgnHandle region) {
  if (!objectRgn || !region) return 0;
  DRgnHandle part = NewEmptyRgn();
  if (!part) return 0;
  // Works on a copy, because clipping to the container must not alter the caller's object region.
  DCombineRgn(part, objectRgn, objectRgn, 1);
  bool outside = false;
  if (container) {
    DRgnHandle box = DRectRgn(container);
    if (box) {
      DCombineRgn(part, part, box, 0);
      DDestroyRgn(box);
    }
    outside = DEmptyRgn(part);
  }
  bool hidden = false;
  if (!outside && !DEmptyRgn(part)) {
    // Hidden: the part meets the region and nothing of it lies outside.
    DRgnHandle rest = NewEmptyRgn();
    if (rest) {
      DCombineRgn(rest, part, region, 2);
      hidden = DEmptyRgn(rest);
      DDestroyRgn(rest);
    }
  }
  // The clipped part joins the region whatever the result, so the next object is tested against it
  // too. This must come after the hidden test, or every object would be covered by itself.
  DCombineRgn(region, region, part, 3);
  DDestroyRgn(part);
  return outside || hidden;
}

Bool32 RectOverlapsRgn(const Rect *r, const Rect *container, DRgnHandle region) {
  if (!r || !region) return 0;
  Rect part = *r;
  // An object outside the container is reported at once and adds nothing to the region. Otherwise
  // only the clipped part goes on, which is why the call below passes no container.
  if (container && !DSectRect(r, container, &part)) return 1;
  if (DEmptyRect(&part)) return 0;
  DRgnHandle piece = DRectRgn(&part);
  if (!piece) return 0;
  const Bool32 over = RgnOverlapsRgn(piece, nullptr, region);
  DDestroyRgn(piece);
  return over;
}

// Entry point for the overlap warning of a whole block diagram. It runs only for a normal VI whose
// top diagram has no owner and is marked stale. DiagramMarkOverlap clears that flag, so a repeated
// call returns early until the marks go stale again.
void CheckDiagramOverlap(OHeap heap) {
  if (!heap || !*heap || OHeapKind(heap) != kOHeapKindBDHP) return;
  UHandle h = kx::HeapVI(heap);
  if (!h || !*h || reinterpret_cast<InstrRec *>(*h)->viType != kVITypeNormal) return;
  const int32 root = OHeapRoot(heap);
  if (!kx::ObjBodyFits(heap, root, 4 * kRootTopWord + 4)) return;
  const int32 top = kx::OHeapWord(heap, root + 4 * kRootTopWord);
  const DiagramRec *d = Rec<DiagramRec>(heap, top);
  if (!d || ClassOf(heap, top) != kClassDiagram || d->owner || !(d->flags & kBDFlagMarksStale)) return;
  DRgnHandle region = NewEmptyRgn();
  if (!region) return;
  const int32 found = ObjSendMarkOverlap(heap, top, static_cast<int32>(region), 0, 0);
  DDestroyRgn(region);
  // The handle is dereferenced again here, after the message to the diagram, instead of keeping a
  // pointer from before it.
  InstrRec *vi = reinterpret_cast<InstrRec *>(*h);
  const uInt32 before = vi->flags & (kVIFlagOverlapWarnings | kVIFlagTypePropWarnings);
  if (found) vi->flags |= kVIFlagOverlapWarnings;
  else vi->flags &= ~uInt32(kVIFlagOverlapWarnings);
  const uInt32 after = vi->flags & (kVIFlagOverlapWarnings | kVIFlagTypePropWarnings);
  auto &hooks = WireHooks();
  // The VI's flag is already updated at this point; only the refresh of the toolbar and the error
  // list depends on warnings being shown.
  if (!hooks.warningsShown || !hooks.warningsShown()) return;
  // Both warning flags are compared as one state. If the type propagation warning was already set
  // and an overlap is added, both sides are nonzero and the toolbars are left alone.
  if ((before != 0) != (after != 0))
    if (auto *inval = VIManagerHooks().invalToolbars) inval(reinterpret_cast<InstrHandle>(h));
  if (hooks.errListShowVI) hooks.errListShowVI(h);
}

void RegisterDiagBoundsMethods() {
  auto &debug = DebugHooks();
  // Both debug hooks are filled only while empty, so a function installed earlier stays in place.
  if (!debug.nodeFrameRect) debug.nodeFrameRect = DebugNodeFrame;
  if (!debug.diagramColour) debug.diagramColour = TopDiagramColour;
  ObjSetMethod<kMsgGetBounds>(kClassDiagram, DiagramGetBounds);
  ObjSetMethod<kMsgGetBounds>(kClassStandardNode, NodeGetBounds);
  ObjSetMethod<kMsgGetBounds>(kClassFunction, FunctionGetBounds);
  ObjSetMethod<kMsgGetBounds>(kClassBlockDiagDataController, BDDCOGetBounds);
  ObjSetMethod<kMsgGetBounds>(kClassBDConstant, ConstantGetBounds);
  ObjSetMethod<kMsgGetBounds>(kClassTerminal, TermGetBounds);
  ObjSetMethod<kMsgGetBounds>(kClassFPTerminal, FPTermGetBounds);

  ObjSetMethod<kMsgGetTermSpot>(kClassBlockDiagDataController, BDDCOGetTermSpot);
  ObjSetMethod<kMsgGetTermSpot>(kClassBDConstant, ConstantGetTermSpot);
  ObjSetMethod<kMsgGetTermSpot>(kClassTerminal, TermGetTermSpot);
  ObjSetMethod<kMsgGetTermSpot>(kClassFPTerminal, FPTermGetTermSpot);

  ObjSetMethod<kMsgInval>(kClassStandardNode, NodeInval);
  ObjSetMethod<kMsgInval>(kClassFPTerminal, FPTermInval);
  ObjSetMethod<kMsgInval>(kClassTerminal, TermInval);
  ObjSetMethod<kMsgInval>(kClassBlockDiagDataController, BDDCOInval);
  ObjSetMethod<kMsgInval>(kClassBDConstant, ConstantInval);
  ObjSetMethod<kMsgInval>(kClassSignal, SignalInval);

  ObjSetMethod<kMsgInvalInRect>(kClassStandardNode, NodeInvalInRect);
  ObjSetMethod<kMsgInvalInRect>(kClassFunction, FunctionInvalInRect);
  ObjSetMethod<kMsgInvalInRect>(kClassFPTerminal, FPTermInvalInRect);
  ObjSetMethod<kMsgInvalInRect>(kClassBlockDiagDataController, BDDCOInvalInRect);
  ObjSetMethod<kMsgInvalInRect>(kClassTerminal, TermInvalInRect);
  ObjSetMethod<kMsgInvalInRect>(kClassBDConstant, ConstantInvalInRect);

  ObjSetMethod<kMsgMarkOverlap>(kClassDiagram, DiagramMarkOverlap);
  ObjSetMethod<kMsgMarkOverlap>(kClassStandardNode, NodeMarkOverlap);
  ObjSetMethod<kMsgMarkOverlap>(kClassFunction, FunctionMarkOverlap);
  ObjSetMethod<kMsgMarkOverlap>(kClassStructureNode, StructMarkOverlap);
  ObjSetMethod<kMsgMarkOverlap>(kClassTerminal, TermMarkOverlap);
  ObjSetMethod<kMsgMarkOverlap>(kClassFPTerminal, TermMarkOverlap);
  // Of the controllers, only the Sequence Local gets an overlap method here. InnerTerminalRegion
  // relies on it to collect the locals' rectangles, whereas it reads shift registers directly from
  // their records.
  ObjSetMethod<kMsgMarkOverlap>(kClassSequenceLocal, BDDCOMarkOverlap);
  ObjSetMethod<kMsgMarkOverlap>(kClassSignal, SignalMarkOverlap);
}

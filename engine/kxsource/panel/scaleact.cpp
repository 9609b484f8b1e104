// The scale's hit test and action on a panel: which tick label or tick
// mark lies under the point (the one label part is moved to the tick hit
// before it is asked), the drags and item edits that start from them, the
// edits of tick labels committed into the mapping or the owner's item
// strings, and the scale itself dragged, resized or popped up.
#include <cmath>
#include <cstring>

#include "kxclasses.h"
#include "kximageref.h"
#include "kxinstrrec.h"
#include "kxctrlneighbours.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxscale.h"
#include "kxscaleact.h"
#include "kxselect.h"
#include "mgdebug.h"
#include "mgnumbers.h"
#include "winput.h"
#include "wport.h"

using namespace kx::panel;

namespace {

constexpr int32 kKindSCLE = kx::FourCC("SCLE");
constexpr int32 kActionPopup = 4, kActionGrow = 11, kActionOperate = 14, kActionKey = 15;
constexpr int32 kScaleFlagNoTrack = 0x1, kScaleFlagNoMove = 0x10, kScaleFlagLockedRot = 0x40000000;
// The kind of drag kept in gPending and handed to ScaleTrack. Track falls back to kTrackValue when
// the pending record belongs to another scale.
constexpr int32 kTrackTurn = 0, kTrackValue = 1, kTrackItem = 2;
constexpr float64 kPi = 3.14159265358979323846;
// Reply bits that steer ScaleODoitMethod: 0x1 leaves a label edit open, 0x40 makes PartAction
// commit the label's text, 0x80 lays the scale out again, and 0x100 sends the picked colours on to
// the part.
constexpr int32 kReplyKeepsEdit = 0x1, kReplyText = 0x40, kReplyBounds = 0x80, kReplyColor = 0x100;

ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }
// The right and bottom edges are outside: with left 10 and right 20, h = 19 is in and h = 20 is
// not.
bool PtIn(Point p, const Rect &r) { return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right; }

// The drag a hit test starts and the action carries out: tracking is modal,
// so one record serves.
struct PendingTrack {
  // A scale of 0 means nothing is pending. An index of -1 makes Track use the index from the path
  // instead.
  int32 scale = 0, kind = 0, index = -1;
  float64 snap = 0;
  int32 modifiers = 0;
} gPending;

// Overwrites whatever was pending and answers kHROperate, so the hit leads to an operate action on
// the tick part, where PartAction hands it to Track.
int32 StartTrack(int32 scale, int32 kind, int32 index, float64 snap, int32 modifiers) {
  gPending = PendingTrack{scale, kind, index, snap, modifiers};
  return kHROperate;
}

bool Rotational(OHeap heap, int32 scale) { return H(heap, scale)->flags & kScaleFlagRotational; }
// False for every linear scale too, so callers may use it alone to ask whether the scale can be
// turned.
bool Unlocked(OHeap heap, int32 scale) { return Rotational(heap, scale) && !(H(heap, scale)->flags & kScaleFlagLockedRot); }

int32 FocusWord(OHeap heap, int32 word) { return RootWord(heap, word); }
// Words are four bytes, so word 3 lies at offset 12 and needs a root body of 16 bytes. With a
// shorter root the write is silently skipped.
void SetRootWord(OHeap heap, int32 word, int32 value) {
  const int32 root = OHeapRoot(heap);
  if (kx::ObjBodyFits(heap, root, 4 * (word + 1))) kx::OHeapWord(heap, root + 4 * word) = value;
}

// A drag or resize of the scale itself, the reply filled as a control's.
int32 WholeScale(OHeap heap, int32 scale, const HitTestMsg *m, ObjPathStep *s, HitReply *r) {
  *s = ObjPathStep{scale, kKindSCLE, kSelf, 0};
  // The step after the scale's own is cleared so that nothing a part wrote there during the hit
  // test remains. The caller's path therefore needs room for at least two steps.
  s[1] = ObjPathStep{};
  // Copied by value, so the flags and bounds stay usable after the hooks below run, even if the
  // heap block moves.
  const ObjPartHeader hd = *H(heap, scale);
  if (m->kind == kHitPopup) {
    if (hd.flags & (kPFlagNoPopup | kScaleFlagNoTrack)) return kHRHit;
    r->popupKind = kKindSCLE;
    if (auto *popup = PanelHooks().runPopup) popup(heap, scale, kKindSCLE, r);
    return kHRPopupRun;
  }
  if (m->kind != kHitPosition) return kHRHit;
  // Without the hook, or with no handle under the point, handle stays -1 and the hit falls through
  // to a plain drag.
  int32 mode = 0, handle = -1;
  if (auto *f = PanelHooks().findResizeHandle) handle = f(heap, scale, &hd.bounds, m->where, &mode);
  if (handle >= 0) {
    r->obj = scale;
    r->handle = handle;
    r->track = hd.bounds;
    r->maxSize = 4096;
    if (Rotational(heap, scale)) {
      r->minSize = 50;
      mode |= 8;
    } else {
      const int32 label = ObjFindPart(heap, scale, kPartTickLabel, 0);
      const Rect lb = HasHdr(heap, label) ? H(heap, label)->bounds : Rect{};
      const int32 height = lb.bottom - lb.top, width = lb.right - lb.left;
      // A vertical scale must stay larger than one label: a label 12 high and 30 wide gives
      // max(13, 35) = 35, while a horizontal scale gives 30. With no label part the rectangle is
      // empty and the results are 5 and 0.
      r->minSize = (hd.flags & kScaleFlagHorizontal) ? width : std::max(height + 1, width + 5);
    }
    if (m->modifiers & kHitModControl) mode |= 4;
    r->resizeMode = mode;
    return kHRResize;
  }
  if (hd.flags & kScaleFlagNoMove) return kHRHit;
  r->obj = scale;
  r->modifiers = m->modifiers;
  r->dragFlags = (hd.flags & kPFlagConstrained) ? 2 : 0;
  return kHRDrag;
}

// The tick label hit: the label part is moved to that tick and asked.
int32 LabelHit(OHeap heap, int32 scale, int32 label, int32 index, UHandle items, const HitTestMsg *m, ObjPathStep *s,
               HitReply *r) {
  // Used without a null check: ScaleOHitTestMethod has already confirmed that the scale has a
  // record. It is fetched again after calls that may move the heap.
  ScaleRec *rec = ScaleObjRec(heap, scale);
  const int32 kind = m->kind;
  if (H(heap, scale)->flags & kScaleFlagNoTrack) return kHRHit;
  if ((kind == kHitOperate || kind == kHitLabeling) && FocusWord(heap, kRootFocusWord) == label &&
      index != rec->activeMarker) {
    // A click on another label ends the edit in progress.
    kx::HeapKillKbdFocus(heap);
    if ((rec = ScaleObjRec(heap, scale))) rec->activeMarker = -1;
    return kHRHit;
  }
  // The index is set before the label is placed and asked, so both work on the tick that was hit.
  // It is narrowed to 16 bits here.
  rec->activeMarker = static_cast<int16>(index);
  ScalePlaceLabel(heap, scale, index, items);
  int32 answer = ObjSendHitTest(heap, label, const_cast<HitTestMsg *>(m), s + 1, r);
  if (answer) s[1].index = index;
  // A click that does not land in the text leaves no label active. A hover keeps the index, which
  // is why EndEdit compares the focus before clearing it.
  if (!IsHover(kind) && answer != kHRText)
    if ((rec = ScaleObjRec(heap, scale))) rec->activeMarker = -1;
  // With item strings, a text hit by the operate tool picks an item rather than typing into the
  // label. The kind one above kHitOperate is its hover form and only sets the cursor.
  if (items) {
    if (kind == kHitOperate + 1) r->cursor = kCursorArrow;
    if (kind == kHitOperate && answer == kHRText) return StartTrack(scale, kTrackItem, index, 0, m->modifiers);
  }
  // A rotational scale that may not be moved but is not locked is turned by dragging its label.
  // Shift passes a snap of pi/4, which is 45 degrees; without it the snap is 0.
  if (Rotational(heap, scale) && (H(heap, scale)->flags & kScaleFlagNoMove) && Unlocked(heap, scale)) {
    if (kind == kHitPosition + 1) r->cursor = 25;
    if (kind == kHitPosition)
      return StartTrack(scale, kTrackTurn, index, (m->modifiers & kHitModShift) ? kPi / 4 : 0, m->modifiers);
  }
  return answer;
}

// A tick mark hit.
int32 MarkHit(OHeap heap, int32 scale, int32 mark, int32 index, UHandle items, const HitTestMsg *m, ObjPathStep *s,
              HitReply *r) {
  const int32 kind = m->kind;
  const int32 answer = ObjSendHitTest(heap, mark, const_cast<HitTestMsg *>(m), s + 1, r);
  if (answer) s[1].index = index;
  // Minor ticks never start a drag; their own answer goes back unchanged.
  if (H(heap, mark)->partID == kPartMinorTick) return answer;
  const int32 flags = H(heap, scale)->flags;
  switch (answer) {
    case kHRHit:
      DBPrintf("ignoring omouse");
      // Unlocked is false for a linear scale, so there a bare hit stays a bare hit.
      if (Unlocked(heap, scale) && kind == kHitPosition)
        return StartTrack(scale, kTrackTurn, index, (m->modifiers & kHitModShift) ? kPi / 4 : 0, m->modifiers);
      return answer;
    case kHRHover:
      if (kind == kHitOperate + 1 && !items && !(flags & kScaleFlagNoTrack))
        r->cursor = Rotational(heap, scale) ? 64 : (flags & kScaleFlagHorizontal) ? 46 : 47;
      if (kind == kHitPosition + 1 && Unlocked(heap, scale)) r->cursor = 25;
      return answer;
    case kHROperate:
      // A mark that would accept the drag is refused on a locked rotational scale, on one that
      // does not track, and for the operate tool when the scale shows item strings.
      if ((Rotational(heap, scale) && !Unlocked(heap, scale)) || (flags & kScaleFlagNoTrack) ||
          (kind == kHitOperate && items))
        return kHRHit;
      // On a linear scale dragging a mark changes the value with either tool. On a rotational one
      // the positioning tool turns the scale, and other kinds change the value with a Shift snap
      // of pi/8, or 22.5 degrees.
      if (!Rotational(heap, scale)) return StartTrack(scale, kTrackValue, index, 0, m->modifiers);
      if (kind == kHitPosition)
        return StartTrack(scale, kTrackTurn, index, (m->modifiers & kHitModShift) ? kPi / 4 : 0, m->modifiers);
      return StartTrack(scale, kTrackValue, index, (m->modifiers & kHitModShift) ? kPi / 8 : 0, m->modifiers);
    default:
      return answer;
  }
}

// A positioning hit or hover that found no resize handle. It does not stop the search, so a later
// part in the list can still give a stronger answer.
bool Weak(int32 kind, int32 answer, const HitReply &r) {
  if (kind == kHitPosition && answer == kHRHit && r.handle < 0) return true;
  if (kind == kHitPosition + 1 && answer == kHRHover && r.handle < 0) return true;
  return false;
}

}  // namespace

// Asks the parts in list order and takes the first answer that is not weak. With no answer, or
// only a weak one, the scale as a whole replies through WholeScale. The step's index is the part's
// place in the parts list, which ScaleODoitMethod later uses to find the same part.
int32 ScaleOHitTestMethod(OHeap heap, int32 scale, const HitTestMsg *m, ObjPathStep *s, HitReply *r) {
  ScaleRec *rec = ScaleObjRec(heap, scale);
  if (!rec || !m || !s || !r || (rec->hdr.flags & kPFlagHidden) || !PtIn(m->where, rec->hdr.bounds)) return kHRNone;
  *s = ObjPathStep{scale, kKindSCLE, kParts, 0};
  UHandle items = ScaleGetOwnerLabels(heap, scale);
  int32 tick = -1;
  // The tick is looked up once. In the loop only the part whose id equals tickPart is asked, so of
  // the label, major and minor marks at most one kind answers.
  const int32 tickPart = ScaleHitTick(heap, scale, m->where, items, &tick);
  const int32 parts = Parts(heap, scale);
  const int32 n = parts ? ObjListCount(heap, parts) : 0;
  HitReply saved{};
  int32 savedIndex = -1, answer = kHRNone, hitPart = 0;
  for (int32 i = 0; i < n; ++i) {
    const int32 part = ObjListEntry(heap, parts, i);
    if (!HasHdr(heap, part)) continue;
    const int32 id = H(heap, part)->partID;
    s->index = i;
    int32 a;
    if (id == kPartTickLabel) {
      if (tickPart != kPartTickLabel) continue;
      a = LabelHit(heap, scale, part, tick, items, m, s, r);
    } else if (id == kPartMajorTick || id == kPartMinorTick) {
      if (tickPart != id) continue;
      a = MarkHit(heap, scale, part, tick, items, m, s, r);
    } else {
      a = ObjSendHitTest(heap, part, const_cast<HitTestMsg *>(m), s + 1, r);
    }
    if (!a) continue;
    if (Weak(m->kind, a, *r)) {
      // Only the first weak reply is kept, since later parts write into the same reply record.
      if (savedIndex < 0) saved = *r, savedIndex = i;
      continue;
    }
    answer = a, hitPart = part;
    break;
  }
  // hitPart stays 0 here, so the test below always passes a weak answer on to WholeScale, with the
  // saved reply put back first.
  if (!answer && savedIndex >= 0) {
    *r = saved;
    s->index = savedIndex;
    answer = kHRHit;
  }
  if (!answer || (answer == kHRHit && !hitPart)) return WholeScale(heap, scale, m, s, r);
  r->partID = H(heap, hitPart)->partID;
  r->partOrder = H(heap, hitPart)->partOrder;
  const int32 id = r->partID;
  if (answer == kHRColorPick && (id == kPartColorStrip || id == kPartLoColorBox || id == kPartHiColorBox) &&
      !(r->colorMask & 0x8000))
    r->colorMask |= 0x100;
  // Once the scale is selected, dragging one of its parts drags or resizes the whole scale instead
  // of moving the part alone.
  if (answer == kHRDrag && kx::HeapIsObjSelected(heap, scale)) return WholeScale(heap, scale, m, s, r);
  return answer;
}

namespace {

// An edit of a tick label that the reply did not keep ends.
int32 EndEdit(OHeap heap, int32 scale, int32 reply) {
  ScaleRec *rec = ScaleObjRec(heap, scale);
  if (!rec || (reply & kReplyKeepsEdit) || rec->activeMarker == -1) return reply;
  // The backup comes before activeMarker changes, so undo restores the edit. If it fails, the
  // label stays active and the reply carries the memory error.
  if (kx::UndoBackupObj(heap, scale)) return reply | kDVMemFull;
  if ((rec = ScaleObjRec(heap, scale))) rec->activeMarker = -1;
  // The heap's text-edit fields are the scale's only while its label holds
  // them (a hover leaves the index set with another object's focus).
  if (FocusWord(heap, kRootFocusWord) == ObjFindPart(heap, scale, kPartTickLabel, 0)) {
    SetRootWord(heap, kRootFocusWord, 0);
    SetRootWord(heap, kRootFocusTextWord, 0);
  }
  return reply;
}

void Relayout(OHeap heap, int32 scale) {
  // Invalidated before and after, because the new layout can cover a different area: the first
  // call marks what is drawn now, the second what will be.
  ObjSendInval(heap, scale, kInvalWhole);
  ScaleRecalcBounds(heap, scale);
  ObjSendInval(heap, scale, kInvalWhole);
}

int32 Track(OHeap heap, int32 scale, int32 index, HitReply *p) {
  ScaleTrackRec t{};
  // Without a reply record the call counts as phase 2, the last one, so the pending drag is also
  // cleared below.
  t.phase = p ? p->phase : 2;
  t.where = p ? p->where : Point{};
  const bool pending = gPending.scale == scale;
  t.kind = pending ? gPending.kind : kTrackValue;
  t.index = pending && gPending.index >= 0 ? gPending.index : index;
  t.snap = pending ? gPending.snap : 0;
  t.modifiers = pending ? gPending.modifiers : 0;
  const int32 r = ScaleTrack(heap, scale, &t);
  // The item an item-string edit picked is the operate target the owner
  // reads.
  if (t.kind == kTrackItem && p) p->operateObj = t.item;
  // Earlier phases leave the record in place, so every step of one drag sees the same kind, index
  // and snap.
  if (t.phase == 2) gPending = PendingTrack{};
  return r;
}

// The action on one part of the scale.
int32 PartAction(OHeap heap, int32 scale, int32 part, ObjPathStep *next, int32 action, HitReply *p) {
  const int32 id = H(heap, part)->partID;
  if ((id == kPartTickLabel || id == kPartMajorTick || id == kPartMinorTick) && action == kActionOperate)
    return Track(heap, scale, next ? next->index : -1, p);
  if (id != kPartTickLabel) {
    int32 r = ObjSendDoit(heap, part, action, next, p);
    if (action == 6 && p && (p->colorMask & 0x10000) && (id == kPartLoColorBox || id == kPartHiColorBox)) r |= 0x200;
    return r;
  }
  UHandle items = ScaleGetOwnerLabels(heap, scale);
  ScaleRec *rec = ScaleObjRec(heap, scale);
  const bool key = action == kActionKey && p && p->event && (p->event->kind == weKey || p->event->kind == weKeyRepeat);
  if (key && !items && p->event->data[kEvWordKey] == vkAscii) {
    // A scale showing numbers takes the characters of a number only.
    const int32 ch = p->event->data[kEvWordChar];
    // Control characters and 127 pass through to the label. An 'x' is swallowed with a reply of 1,
    // the bit that keeps the edit open, so the text stays as it was and typing can go on.
    if (ch >= 32 && ch != 127 && !((ch >= '0' && ch <= '9') || std::strchr("+-.,eE", ch))) return 1;
  }
  // Read before the label acts, so the commit goes to the tick that was being edited even if the
  // action changes activeMarker.
  const int32 index = rec ? rec->activeMarker : -1;
  int32 r = ObjSendDoit(heap, part, action, next, p);
  // Without a text change the label's own bounds bit is dropped, so the scale is not laid out
  // again for it.
  if (!(r & kReplyText)) return r & ~kReplyBounds;
  TRec te = TextRecOf(heap, part);
  LStrHandle t = te ? TGetText(te) : nullptr;
  const int32 len = t && *t ? (*t)->cnt : 0;
  // The record of the text being typed into is set aside while the
  // mapping changes.
  const int32 focusText = FocusWord(heap, kRootFocusTextWord);
  SetRootWord(heap, kRootFocusTextWord, 0);
  // An empty text is committed as a null pointer with length 0, and with no active label the
  // commit goes to index 0.
  r |= ScaleCommitLabel(heap, scale, index >= 0 ? index : 0, len ? (*t)->str : nullptr, len);
  SetRootWord(heap, kRootFocusTextWord, focusText);
  return r;
}

}  // namespace

// Carries out what the hit test chose. A path through kParts goes to PartAction, and any other
// path is a popup or resize of the scale itself. Both replies pass through ScaleCheckReply, then
// EndEdit, and a bounds bit that survives triggers a new layout. The path must hold a further step
// when it goes through kParts.
int32 ScaleODoitMethod(OHeap heap, int32 scale, ObjPathStep *s, int32 action, HitReply *p) {
  if (!ScaleObjRec(heap, scale) || !s) return 0;
  // Taken before anything acts, so the area the scale leaves can still be invalidated at the end.
  const Rect oldBounds = H(heap, scale)->bounds;
  int32 r = 0;
  if (s->link == kParts) {
    const int32 parts = Parts(heap, scale);
    // The path may be older than the parts list, so an index outside it is ignored.
    if (s->index < 0 || s->index >= ObjListCount(heap, parts)) return 0;
    int32 part = ObjListEntry(heap, parts, s->index);
    if (!HasHdr(heap, part)) return 0;
    const int32 id = H(heap, part)->partID;
    r = PartAction(heap, scale, part, s + 1, action, p);
    if (p) {
      p->partID = id;
      p->partOrder = H(heap, part)->partOrder;
    }
    r = ScaleCheckReply(heap, scale, &part, id, r);
    // ScaleCheckReply receives the part by address, so it is tested again before its header is
    // read.
    if (part && HasHdr(heap, part) && (r & kReplyColor) && p) {
      ObjSendSetColor(heap, scale, id, H(heap, part)->partOrder, static_cast<int32>(p->colors[0]),
                      static_cast<int32>(p->colors[1]), p->colorMask);
      // One label part and one part per kind of mark stand for all ticks, so a new colour shows in
      // many places and the whole scale is redrawn.
      if (id == kPartTickLabel || id == kPartMajorTick || id == kPartMinorTick) ObjSendInval(heap, scale, kInvalWhole);
    }
  } else {
    switch (action) {
      case kActionPopup:
        if (auto *popup = PanelHooks().runPopup) popup(heap, scale, kKindSCLE, p);
        r = 1;
        break;
      case kActionGrow:
        if (!p) break;
        ObjSendInval(heap, scale, kInvalWhole);
        // Written directly first, so the bounds change even when the class has no method for
        // setting them. The send below is skipped in that case.
        H(heap, scale)->bounds = p->track;
        if (!ObjSlotIsErrorMethod(ClassOf(heap, scale), kMsgSetBounds)) ObjSendSetBounds(heap, scale, &p->track, 0);
        ObjSendInval(heap, scale, kInvalWhole);
        kx::VIDocMod(kx::HeapVI(heap), 0x80000040);
        r = kReplyBounds;
        break;
      default:
        break;
    }
    int32 self = 0;
    r = ScaleCheckReply(heap, scale, &self, 0, r);
  }
  r = EndEdit(heap, scale, r);
  if ((r & kReplyBounds) && ScaleObjRec(heap, scale)) {
    if (Wind w = PanelWindow(heap)) WInvalRect(w, &oldBounds);
    Relayout(heap, scale);
  }
  return r;
}

namespace {

constexpr int32 kScaleFlagLoaded = 0x4000, kOpAfterLoad = 30;
constexpr uInt32 kVersionLineGlyphs = 0x4006010;
constexpr int32 kOldMarkGlyphs[2] = {232, 233}, kMarkGlyphVertical = 367, kMarkGlyphHorizontal = 368;

}  // namespace

// Acts only on linear scales flagged as loaded, in VIs below the version limit, and returns how
// many marks changed, 0 to 2. Running it again does nothing, because the new glyphs are not among
// the old numbers.
int32 ScaleSwapOldMarkGlyphs(OHeap heap, int32 scale) {
  ScaleRec *rec = ScaleObjRec(heap, scale);
  UHandle vi = kx::HeapVI(heap);
  if (!rec || !vi || !*vi || !(rec->hdr.flags & kScaleFlagLoaded) || (rec->hdr.flags & kScaleFlagRotational) ||
      reinterpret_cast<InstrRec *>(*vi)->kxVers >= kVersionLineGlyphs)
    return 0;
  const int32 glyph = (rec->hdr.flags & kScaleFlagHorizontal) ? kMarkGlyphHorizontal : kMarkGlyphVertical;
  int32 swapped = 0;
  for (int32 id : {int32{kPartMajorTick}, int32{kPartMinorTick}}) {
    const int32 mark = ObjFindPart(heap, scale, id, 0);
    if (!HasHdr(heap, mark) || !kx::ObjBodyFits(heap, mark, kCosmImage + 4)) continue;
    const int32 field = kx::OHeapWord(heap, mark + kCosmImage);
    const int32 old = BuiltInImageOf(field);
    // A mark with any other image keeps it.
    if (old != kOldMarkGlyphs[0] && old != kOldMarkGlyphs[1]) continue;
    // The old reference is released before the field is overwritten; afterwards its number would
    // be lost. If the new image cannot be made, the field becomes 0.
    ReleaseImageRef(field);
    Rect r = H(heap, mark)->bounds;
    int32 made = 0;
    if (MakeTemplateImage(kTemplateImageBuiltIn, glyph, &made, &r)) made = 0;
    kx::OHeapWord(heap, mark + kCosmImage) = made;
    ++swapped;
  }
  return swapped;
}

namespace {

// The selection method the numeric had before its own was put in front of
// it (the panel's text-control method).
ObjMethodFor<kMsgTrackSelect> gNumNextTrackSelect = nullptr;

ObjMethodFor<kMsgTrackSelect> CurrentTrackSelect(int32 cls) {
  const ObjClassRec *r = ObjClassRecByIndex(cls);
  return r ? reinterpret_cast<ObjMethodFor<kMsgTrackSelect>>(r->methods[kMsgTrackSelect]) : nullptr;
}

// The scale's selection operations: after a load its old line glyphs are
// swapped, then the grouper's shared method acts.
int32 TrackSelectMethod(OHeap heap, int32 scale, ObjArg record, ObjArg op) {
  if (op.Int() == kOpAfterLoad) ScaleSwapOldMarkGlyphs(heap, scale);
  // Looked up on each call, so a method installed on the grouper later is the one used.
  const ObjMethodFor<kMsgTrackSelect> group = CurrentTrackSelect(kClassGrouperObject);
  return group ? group(heap, scale, record, op) : 0;
}

// A numeric of a VI saved before Scale objects converts its scale part
// after the load; then the method it had (the text controls') acts.
int32 NumTrackSelectMethod(OHeap heap, int32 num, ObjArg record, ObjArg op) {
  if (op.Int() == kOpAfterLoad) {
    // The conversion runs first, so the next method already finds the new scale. ConvertOldScale
    // returns 0 without changes when the part is not of a legacy scale class.
    UHandle vi = kx::HeapVI(heap);
    if (vi && *vi && reinterpret_cast<InstrRec *>(*vi)->kxVers < kVersionOldScales)
      ConvertOldScale(heap, num, kPartScale, 0, kOpAfterLoad, record.Ptr<void>());
  }
  return gNumNextTrackSelect ? gNumNextTrackSelect(heap, num, record, op) : 0;
}

int32 HitMethod(OHeap heap, int32 scale, ObjArg msg, ObjArg step, ObjArg reply) {
  return ScaleOHitTestMethod(heap, scale, msg.Ptr<const HitTestMsg>(), step.Ptr<ObjPathStep>(), reply.Ptr<HitReply>());
}
int32 DoitMethod(OHeap heap, int32 scale, ObjArg action, ObjArg step, ObjArg param) {
  // The message passes the action before the step, while ScaleODoitMethod takes the step first.
  return ScaleODoitMethod(heap, scale, step.Ptr<ObjPathStep>(), action.Int(), param.Ptr<HitReply>());
}
}  // namespace

void RegisterScaleActions() {
  ObjSetMethod<kMsgHitTest>(kClassScale, HitMethod);
  ObjSetMethod<kMsgDoit>(kClassScale, DoitMethod);
  ObjSetMethod<kMsgTrackSelect>(kClassScale, TrackSelectMethod);
  // Without this test a second registration would save NumTrackSelectMethod as its own successor,
  // and the next call would recurse without end. The numeric's earlier method must be installed
  // before this runs, or it is not the one chained.
  if (CurrentTrackSelect(kClassNumeric) != NumTrackSelectMethod) {
    gNumNextTrackSelect = CurrentTrackSelect(kClassNumeric);
    ObjSetMethod<kMsgTrackSelect>(kClassNumeric, NumTrackSelectMethod);
  }
  CtrlNeighbours &c = CtrlHooks();
  c.drawScaleColorStrip = DrawRampBar;
  c.scaleItemGreyed = [](OHeap heap, int32, int32 label) {
    if (!HasHdr(heap, label)) return;
    // A transparent panel colour cannot be used for greying, so white takes its place.
    const DColor back = PanelColour(heap);
    DGrayOutRect(&kx::PartHdr(heap, label)->bounds, back == kDColorTransparent ? kDColorWhite : back);
  };
}

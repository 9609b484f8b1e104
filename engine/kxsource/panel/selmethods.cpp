// The selection methods of the panel classes: SelectWhole, DragFrame and
// the align step of TrackSelect, and the wiring of the selection into the
// areas below.
#include <vector>

#include "execneighbours.h"
#include "kxclasses.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxpanel.h"
#include "kxparts.h"
#include "kxselect.h"
#include "kxdata.h"
#include "kxdataptr.h"
#include "kxrange.h"
#include "kxtypemgr.h"
#include "wservices.h"
#include "kxformatcode.h"
#include "kxsize.h"
#include "mgdebug.h"
#include "mgdraw.h"
#include "mgrect.h"
#include "wport.h"

using namespace kx::panel;

namespace {

// An object with the first flag is passed over as a target of its own when frames are drawn and
// when a rectangle selects. The second keeps an object from being deleted, and from being framed
// when the low three flag bits of the frame message are set. The third holds a group in place.
constexpr int32 kFlagDependent = 0x10, kFlagFixed = 0x100, kFlagLocked = 0x10000;
// Reply bits are ORed together as they climb from part to owner, so callers test them with a mask
// and one reply can carry several at once.
constexpr int32 kReplyBounds = 0x80, kReplyStop = 0x10000000;
constexpr int32 kReplyMem = kDVMemFull, kReplyDisposeMe = 0x8000, kActionAlign = 17, kActionDelete = 16, kActionDrop = 12, kActionReorder = 23;
constexpr DColor kLockedGroupColour = 0x7F7F7F, kGroupColour = 0xFFFF00;

// Answers 0 for an object without a header, so a flag test on a missing object reads as "not set"
// and does not touch memory.
int32 Flags(OHeap heap, int32 obj) { return HasHdr(heap, obj) ? kx::PartHdr(heap, obj)->flags : 0; }

int32 Control(OHeap heap, int32 dco) { return Word(heap, dco, offsetof(FrontPanelDataControllerRec, ddo)); }

// The answer is 0 for every class except arrays and refnums, which lets callers use it both as the
// test for a container with one element and as the element itself.
int32 Element(OHeap heap, int32 obj) {
  const int32 cls = ClassOf(heap, obj);
  return cls == kClassArray ? Word(heap, obj, kArrayDdo) : cls == kClassRefNum ? Word(heap, obj, kRefNumDdo) : 0;
}

// The guard used before the sends below: the object must have a header and its class must have a
// real method in the slot. It also covers offset 0 wherever HasHdr refuses it.
bool Sends(OHeap heap, int32 obj, int slot) {
  return HasHdr(heap, obj) && !ObjSlotIsErrorMethod(ClassOf(heap, obj), slot);
}

// ---- SelectWhole ----

int32 SelectWholeParts(OHeap heap, int32 obj) {
  // Replies are collected with OR, so one part's answer does not stop the others from getting the
  // message.
  int32 any = 0;
  for (int32 part : ListEntries(heap, Parts(heap, obj)))
    if (Sends(heap, part, kMsgSelectWhole)) any |= ObjSendSelectWhole(heap, part);
  return any;
}

// If the object itself was taken out of the selection, the answer is 1 at once and nothing inside
// it is visited. Otherwise the message goes down to its parts, its inner objects and its element,
// and their answers are reduced to 1 or 0.
int32 StdSelectWhole(OHeap heap, int32 obj) {
  HeapHideSelection(heap);
  if (HeapDeselectObj(heap, obj)) return 1;
  int32 any = SelectWholeParts(heap, obj);
  // Containers: their inner objects too.
  for (int32 inner : ListEntries(heap, ZPlane(heap, obj)))
    if (Sends(heap, inner, kMsgSelectWhole)) any |= ObjSendSelectWhole(heap, inner);
  if (int32 elt = Element(heap, obj); elt && Sends(heap, elt, kMsgSelectWhole)) any |= ObjSendSelectWhole(heap, elt);
  return any ? 1 : 0;
}

// Unlike the base method, this one goes on after deselecting: the control gets the message whether
// or not the controller itself was in the selection.
int32 DCOSelectWhole(OHeap heap, int32 dco) {
  int32 any = HeapDeselectObj(heap, dco);
  const int32 c = Control(heap, dco);
  if (c && Sends(heap, c, kMsgSelectWhole)) any |= ObjSendSelectWhole(heap, c);
  return any ? 1 : 0;
}

// ---- DragFrame ----

void InvalEdges(OHeap port, const Rect &r) {
  Wind w = PanelWindow(port);
  if (!w) return;
  // Four strips one pixel thick, so the inside of the rectangle is not repainted. For top 10, left
  // 20, bottom 50, right 80 they are rows 10 to 11 and 49 to 50, and columns 20 to 21 and 79 to
  // 80. The casts are needed because int16 arithmetic yields int, which a braced list will not
  // narrow.
  const Rect edges[4] = {{r.top, r.left, static_cast<int16>(r.top + 1), r.right},
                         {static_cast<int16>(r.bottom - 1), r.left, r.bottom, r.right},
                         {r.top, r.left, r.bottom, static_cast<int16>(r.left + 1)},
                         {r.top, static_cast<int16>(r.right - 1), r.bottom, r.right}};
  for (const Rect &e : edges) WInvalRect(w, &e);
}

// The rectangle is taken by value, so the bounds in the object's header stay untouched while a
// drag is shown. A null offset means no move.
Rect Shifted(Rect r, const Point *d) {
  if (d) {
    r.top += d->v; r.bottom += d->v;
    r.left += d->h; r.right += d->h;
  }
  return r;
}

// The port argument doubles as the heap whose window is to be invalidated; when it is null the
// object's own heap is used.
OHeap PortHeap(OHeap heap, ObjArg a) {
  OHeap p = a.Ptr<UPtr>();
  return p ? p : heap;
}

// Of the flags, only 0x20 reaches the parts: an owner called with 0x27 sends 0x20. The low three
// bits are dropped, so a fixed part is still framed along with an owner that passed the test
// itself.
void FrameParts(OHeap heap, int32 obj, ObjArg port, ObjArg offset, int32 flags) {
  for (int32 part : ListEntries(heap, Parts(heap, obj)))
    if (!(Flags(heap, part) & (int32{kPFlagHidden} | kFlagDependent)) && Sends(heap, part, kMsgDragFrame))
      ObjSendDragFrame(heap, part, port, offset, flags & 0x20);
}

// Flag 0x10 leaves out the parts, and 0x20 invalidates the edges where the frame would be instead
// of drawing it. The offset goes to the parts as well, so they must be framed with the same one
// for the outline to hold together.
int32 StdDragFrame(OHeap heap, int32 obj, ObjArg port, ObjArg offset, ObjArg flagArg) {
  const int32 flags = flagArg.Int();
  if ((flags & 7) && (Flags(heap, obj) & kFlagFixed)) return 0;
  const Rect r = Shifted(kx::PartHdr(heap, obj)->bounds, offset.Ptr<const Point>());
  if (!(flags & 0x10)) FrameParts(heap, obj, port, offset, flags);
  if (flags & 0x20)
    InvalEdges(PortHeap(heap, port), r);
  else
    DFrameRect(&r);
  return 0;
}

// The frame lies one pixel outside the bounds on each side: 10, 10, 20, 30 becomes 9, 9, 21, 31.
// With 0x20 the whole enlarged rectangle is invalidated, not just its edges, and it is the same
// rectangle that drawing uses, so a drawn frame is covered.
int32 CosmDragFrame(OHeap heap, int32 obj, ObjArg port, ObjArg offset, ObjArg flagArg) {
  const int32 flags = flagArg.Int();
  if ((flags & 7) && (Flags(heap, obj) & kFlagFixed)) return 0;
  Rect r = Shifted(kx::PartHdr(heap, obj)->bounds, offset.Ptr<const Point>());
  r.top -= 1; r.left -= 1; r.bottom += 1; r.right += 1;
  if (flags & 0x20) {
    if (Wind w = PanelWindow(PortHeap(heap, port))) WInvalRect(w, &r);
  } else {
    DFrameRect(&r);
  }
  return 0;
}

// The controller has no frame of its own. The flags go on unchanged, so the control makes its own
// test of the low three bits.
int32 DCODragFrame(OHeap heap, int32 dco, ObjArg port, ObjArg offset, ObjArg flags) {
  const int32 c = Control(heap, dco);
  return c && Sends(heap, c, kMsgDragFrame) ? ObjSendDragFrame(heap, c, port, offset, flags) : 0;
}

// A group outlined as locked makes its inner groups outline as locked and
// draw no frame of their own.
int32 gGroupDepth = 0;
// Both variables carry state through the recursion from GroupDragFrame into FrameParts and back
// into an inner group. Each call must put them back, or the next group outlined would take itself
// for an inner or a locked one.
bool gGroupLocked = false;

int32 GroupDragFrame(OHeap heap, int32 group, ObjArg port, ObjArg offset, ObjArg flagArg) {
  const int32 flags = flagArg.Int();
  if (flags & 0x10) {
    DBPrintf("grouper was asked to drawsel tabbed\n");
    return 0;
  }
  // Locking is inherited from the enclosing group or comes from the group's own flag. A locked
  // group is shown where it stands: its offset, and the one its parts receive, is replaced by a
  // zero point, which has to live until the sends below are done.
  const bool locked = gGroupLocked || (Flags(heap, group) & kFlagLocked);
  const Point none{0, 0};
  ObjArg off = locked ? ObjArg(&none) : offset;
  const bool erase = flags & 0x20;
  // Read before the depth is raised, so it is true just for the group at which the recursion
  // started.
  const bool outer = gGroupDepth == 0;
  const bool wasLocked = gGroupLocked;
  // The one early return comes before this save. An exit added further down has to restore the pen
  // first.
  DPenSave pen;
  DSavePen(&pen);
  if (!erase) SelectMarqueePen(heap, locked ? kLockedGroupColour : kGroupColour);
  // Raised around the parts alone, since inner groups read the depth and the lock while they are
  // called from here. The saved lock is put back, not cleared, because this group may itself lie
  // inside a locked one.
  ++gGroupDepth;
  gGroupLocked = locked;
  FrameParts(heap, group, port, off, flags);
  --gGroupDepth;
  gGroupLocked = wasLocked;
  if (outer) {
    Rect r = Shifted(kx::PartHdr(heap, group)->bounds, off.Ptr<const Point>());
    r.top -= 1; r.left -= 1; r.bottom += 1; r.right += 1;
    // Squares of three pixels at the corners of the enlarged frame. Bounds of 10, 10, 50, 90 grow
    // to 9, 9, 51, 91, so the first square is 9, 9, 12, 12 and the last is 48, 88, 51, 91.
    const Rect corners[4] = {{r.top, r.left, static_cast<int16>(r.top + 3), static_cast<int16>(r.left + 3)},
                             {r.top, static_cast<int16>(r.right - 3), static_cast<int16>(r.top + 3), r.right},
                             {static_cast<int16>(r.bottom - 3), r.left, r.bottom, static_cast<int16>(r.left + 3)},
                             {static_cast<int16>(r.bottom - 3), static_cast<int16>(r.right - 3), r.bottom, r.right}};
    // Erasing invalidates the corners whether or not the group is locked, although a locked group
    // draws none; the extra area costs a little repainting and leaves no marks behind.
    if (erase) {
      InvalEdges(PortHeap(heap, port), r);
      if (Wind w = PanelWindow(PortHeap(heap, port)))
        for (const Rect &c : corners) WInvalRect(w, &c);
    } else {
      DFrameRect(&r);
      // The corner squares are left off a locked group. The black pen is chosen after the outline
      // is drawn, so the outline keeps the group's colour.
      if (!locked) {
        DSelectNormPen(kDColorBlack, kDColorBlack);
        for (const Rect &c : corners) DPaintRect(&c);
      }
    }
  }
  DRestorePen(&pen);
  return 0;
}

// ---- TrackSelect ----

constexpr int32 kActionTextRefit = 21, kActionTextAttrs = 32, kActionNoPass = 60, kActionPasteData = 26,
                kActionCaptionMake = 58, kActionCaptionAsk = 61, kPartCaption = 82;
constexpr int32 kReplyRange = 0x20;
// The range mode is a field of two bits, so it has to be compared under the mask: testing bit
// 0x100 alone would also accept the value 0x300.
constexpr int32 kDswSuspendMode = 0x100, kDswActionMask = 0x300;
constexpr uInt32 kModRangeSettings = 0x22000000, kModMoved = 0x80001000, kModDisposed = 0x80000002,
                 kModPartChanged = 0x80000080, kModTextLayout = 0x80000400, kModPartLooks = 0x80000100;
constexpr int32 kPartTypeDefInner = 8010, kPartEditText = 11, kPartNumText = 10;

// The record of actions 21 and 32 while it is read and its answering part
// written; the other actions' records carry the part where their own
// layout has it.
TextAttrParam *AttrRecord(int32 action, ObjArg param) {
  // Null for every other action, so callers use the pointer itself as the test for a text action.
  return action == kActionTextRefit || action == kActionTextAttrs ? param.Ptr<TextAttrParam>() : nullptr;
}
// True only for action 32 with at least one flag set. This is the case in which a selected object
// does not keep the action to itself but lets it go down to its parts.
bool AttrsWithFlags(int32 action, ObjArg param) {
  const TextAttrParam *a = AttrRecord(action, param);
  return action == kActionTextAttrs && a && a->flags;
}

// The acting object writes its part id and order into the record.
void WriteAnswer(OHeap heap, int32 obj, int32 action, ObjArg param) {
  // With a null record or an object without a header nothing is written. Actions other than the
  // drop and the two text actions leave the record as it is.
  if (!param.Ptr<void>() || !HasHdr(heap, obj)) return;
  const ObjPartHeader h = *kx::PartHdr(heap, obj);
  if (action == kActionDrop) {
    param.Ptr<DropParam>()->partID = h.partID;
    param.Ptr<DropParam>()->partOrder = h.partOrder;
  } else if (TextAttrParam *a = AttrRecord(action, param)) {
    a->partID = h.partID;
    a->partOrder = h.partOrder;
  }
}
// For a drop or a text action the id comes from the record, where the object that acted, possibly
// several levels down, has written its own. For other actions the direct part stands for the
// reply.
int32 AnsweredPart(OHeap heap, int32 part, int32 action, ObjArg param) {
  if (action == kActionDrop && param.Ptr<DropParam>()) return param.Ptr<DropParam>()->partID;
  if (const TextAttrParam *a = AttrRecord(action, param)) return a->partID;
  return HasHdr(heap, part) ? kx::PartHdr(heap, part)->partID : 0;
}

// The kind and the size of the body are checked before the field is read. A dsw of 0x1105 gives
// 0x100 under the mask and counts; 0x1305 gives 0x300 and does not.
bool Suspends(OHeap heap, int32 obj) {
  return IsDDOKind(heap, obj) && kx::ObjBodyFits(heap, obj, sizeof(DataDisplayObjectRec)) &&
         (kx::ObjRec<DataDisplayObjectRec>(heap, obj)->dsw & kDswActionMask) == kDswSuspendMode;
}

// The text record being typed into is this part's.
bool IsEditedText(OHeap heap, int32 part) {
  // The root word holds the record's address cut to 32 bits, so the part's own record is cut in
  // the same way before the two are compared. A part of 0, or one without a text record, is not
  // being edited.
  TRec te = part ? TextRecOf(heap, part) : nullptr;
  return te && RootWord(heap, kRootFocusTextWord) == static_cast<int32>(reinterpret_cast<uintptr_t>(te));
}

// The table holds an offset for each selected object, looked up by the object itself. It is
// invalidated before the move for its old place and after it for the new one; leaving out either
// would leave part of the window stale. A failed move answers memory full and does not mark the
// VI.
int32 AlignSelf(OHeap heap, int32 obj, const void *table) {
  Point d{0, 0};
  if (!FindAlignDelta(table, obj, &d)) {
    DBAssert(__FILE__, __LINE__, "a selected object without an entry in the offset table");
    return 0;
  }
  if (Sends(heap, obj, kMsgInval)) ObjSendInval(heap, obj, kInvalWhole);
  if (PanelOffsetObj(heap, obj, d)) return kDVMemFull;
  if (Sends(heap, obj, kMsgInval)) ObjSendInval(heap, obj, kInvalWhole);
  kx::VIDocMod(kx::HeapVI(heap), kModMoved);
  return kReplyBounds;
}

// Delete of a selected object: a control whose wizard does not agree, or a
// fixed one, stays; a control whose range
// mode is "suspend" marks its VI's range settings changed; otherwise it is
// invalidated, told it goes, deselected and asks its owner to dispose it.
// Controls and decorations mark their VI by their own kinds.
int32 DeleteSelf(OHeap heap, int32 obj, uInt32 mod) {
  // A non-zero answer from the hook is returned as the memory reply, which makes the loops over
  // parts and inner objects stop, whereas a fixed object just answers 0 and the loops go on.
  if (auto *wizard = PanelHooks().wizardRelease; wizard && IsDDOKind(heap, obj))
    if (wizard(heap, obj)) return kReplyMem;
  if (Flags(heap, obj) & kFlagFixed) return 0;
  int32 r = 0;
  // The range mode is read while the object is still whole, before it is told to go.
  if (Suspends(heap, obj)) {
    kx::VIDocMod(kx::HeapVI(heap), kModRangeSettings);
    r |= kReplyRange;
  }
  // Invalidation comes first because it needs the bounds of an object that is still in place.
  // Deselecting waits until the object has agreed to go, so a refusal leaves the selection
  // unchanged.
  if (Sends(heap, obj, kMsgInval)) ObjSendInval(heap, obj, kInvalWhole);
  if (Sends(heap, obj, kMsgDispose) && ObjSendDispose(heap, obj)) return kReplyMem;
  HeapDeselectObj(heap, obj);
  kx::VIDocMod(kx::HeapVI(heap), mod);
  // The object is not freed here; the bit 0x8000 asks the owner to do it, as DCOTrackSelect does.
  // The reply is 0x8080, or 0x80A0 when the range settings changed too.
  return r | kReplyDisposeMe | kReplyBounds;
}

// The value of a control, or null.
UPtr ValueOf(OHeap heap, int32 obj) {
  if (!Sends(heap, obj, kMsgGetDataPtr)) return nullptr;
  // The message answers a signed 32-bit word. Going through the unsigned type first keeps an
  // address such as 0x90000000 from being sign-extended where pointers are wider.
  return reinterpret_cast<UPtr>(static_cast<uintptr_t>(static_cast<uInt32>(ObjSendGetDataPtr(heap, obj, 0, kDataPtrValue, nullptr))));
}
ConstTDPtr TypeOfControl(OHeap heap, int32 obj) {
  // Null for an object that is not a control, for a body too short to hold the record, and for a
  // type id of 0.
  if (!IsDDOKind(heap, obj) || !kx::ObjBodyFits(heap, obj, sizeof(DataDisplayObjectRec))) return nullptr;
  const TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, obj)->typeDesc;
  return id ? TMGetTypeDesc(heap, id) : nullptr;
}

// Paste Data onto a selected control: the clipboard's control of the same
// type (no difference in the compare bits 0x7FC0) gives its value,
// converted; 0x8, with 0x1000 when a control in "suspend" range mode is
// now out of range. Another type beeps (0).
int32 PasteDataSelf(OHeap heap, int32 obj) {
  OHeap clipHeap = nullptr;
  auto *clip = PanelHooks().clipboardControl;
  // The hook fills in the clipboard's heap and answers the control in it. Without a hook, a
  // control or a heap the type stays null and the paste ends in a beep.
  const int32 source = clip ? clip(&clipHeap) : 0;
  ConstTDPtr from = source && clipHeap ? TypeOfControl(clipHeap, source) : nullptr, to = TypeOfControl(heap, obj);
  // Differences outside the mask do not matter: a compare result of 0x20 is accepted, one of 0x40
  // is refused.
  if (!from || !to || (TDCompare(from, to) & 0x7FC0)) {
    WBeep();
    return 0;
  }
  const UPtr src = ValueOf(clipHeap, source);
  UPtr dst = ValueOf(heap, obj);
  if (!src || !dst) {
    WBeep();
    return 0;
  }
  // The old value is backed up before anything is written, so a failure here leaves the control as
  // it was.
  if (auto *backup = ObjDataHooks().undoBackupData)
    if (backup(heap, obj)) return kReplyMem;
  // The pointer is fetched again after the backup, so that the copy writes to where the value lies
  // now and not to where it lay before.
  dst = ValueOf(heap, obj);
  if (!dst || CopyConvertData(from, to, src, dst)) return kReplyMem;
  // The new value is already in place when its range is checked; being out of range adds 0x1000 to
  // the reply but does not undo the paste.
  return Suspends(heap, obj) && CheckObjRange(heap, obj, dst) ? 0x1008 : 0x8;
}

// What a selected object does with an action; false when the action is
// none of those a selected object acts on.
bool ActSelected(OHeap heap, int32 obj, ObjArg param, int32 action, bool decoration, int32 *result) {
  // The decoration argument chooses the drop routine and the kind of change marked on the VI, and
  // refuses pasted data, since a decoration holds no value. On false the result is left unset by
  // this method, and the callers answer 0 without writing into the record.
  switch (action) {
    case kActionAlign:
      *result = AlignSelf(heap, obj, param.Ptr<const void>());
      return true;
    case kActionDelete:
      *result = DeleteSelf(heap, obj, decoration ? kModPartChanged : kModDisposed);
      return true;
    case kActionDrop:
      *result = decoration ? DropDecoration(heap, obj, param.Ptr<DropParam>()) : DropSelf(heap, obj, param.Ptr<DropParam>());
      return true;
    case kActionPasteData:
      if (decoration) return false;
      *result = PasteDataSelf(heap, obj);
      return true;
    default:
      return false;
  }
}

// The parts of an object get the action, last to first over a copy of the
// list: the inner control of a Type Definition as the enclosing strict
// type definition, every other part as inside a control.
int32 PassToParts(OHeap heap, int32 obj, ObjArg param, int32 action) {
  if (action == kActionNoPass) return 0;
  int32 result = 0;
  // The copy matters because a part may be disposed or moved to another owner while it handles the
  // action, which changes the list being walked.
  const std::vector<int32> parts = ListEntries(heap, Parts(heap, obj));
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    int32 part = *it;
    if (!Sends(heap, part, kMsgTrackSelect)) continue;
    int32 r;
    if (kx::PartHdr(heap, part)->partID == kPartTypeDefInner) {
      if (ClassOf(heap, obj) != kClassTypeDefinition) {
        DBAssert(__FILE__, __LINE__, "part 8010 outside a Type Definition");
        continue;
      }
      const bool strict = Word(heap, obj, offsetof(TypeDefinitionRec, stamp)) != 0;
      const int32 was = gRelayTypeDef;
      // The outermost strict type definition is kept: an inner one does not replace a value
      // already set. CaptionFromLabel reads it to refuse making captions inside one, so it has to
      // be put back after the send.
      if (!gRelayTypeDef && strict) gRelayTypeDef = obj;
      r = ObjSendTrackSelect(heap, part, param, action);
      gRelayTypeDef = was;
    } else {
      // The old value is restored instead of 0 because this method can be running inside another
      // control's parts already.
      const int32 was = gInCtlPart;
      gInCtlPart = 1;
      r = ObjSendTrackSelect(heap, part, param, action);
      gInCtlPart = was;
    }
    // The send has finished by now, so AnsweredPart finds what the acting part wrote into the
    // record. The part goes by address, which is why it was copied out of the vector.
    result |= DDOCheckReply(heap, obj, &part, AnsweredPart(heap, part, action, param), r);
    // Running out of memory or a stop reply ends the walk; the remaining parts do not see the
    // action.
    if (result & (kReplyMem | kReplyStop)) break;
  }
  return result;
}

// Action 23 on an object's parts: the selected ones move in its parts list.
int32 ReorderParts(OHeap heap, int32 obj, ObjArg param) {
  const HitReply *r = param.Ptr<const HitReply>();
  int32 list = Parts(heap, obj);
  if (!r || !list) return 0;
  // The list is backed up before its order changes. The backup and the reordering both take the
  // address of the local handle, so whatever it ends up as is written back to the object below.
  if (kx::UndoBackupDataObj(heap, &list)) return kReplyMem;
  const int32 moved = ObjListReorderSelected(heap, &list, r->subCode);
  kx::OHeapWord(heap, obj + offsetof(GrouperObjectRec, partsList)) = list;
  return moved ? kReplyBounds : 0;
}

// Actions 61 and 58: whether a caption can be made from the label (the
// reply's answer word, `assign`, set to 1), and making it; not inside a
// strict type definition.
int32 CaptionFromLabel(OHeap heap, int32 obj, int32 action, ObjArg param) {
  // A control that already has a caption is left alone, so a repeated request does not make a
  // second one. A missing or hidden label also gives 0, which for action 61 leaves the answer word
  // untouched.
  if (gRelayTypeDef || ObjFindPart(heap, obj, kPartCaption, 0)) return 0;
  const int32 label = ObjFindPart(heap, obj, kPartLabel, 0);
  if (!label || (Flags(heap, label) & kPFlagHidden)) return 0;
  if (action == kActionCaptionAsk) {
    if (HitReply *r = param.Ptr<HitReply>()) r->assign = 1;
    return 0;
  }
  // The caption is made first and the label hidden afterwards, so a failed copy leaves the control
  // with its visible label. The label is backed up before its flag changes, which lets undo show
  // it again.
  if (!CreateCaptionFromLabel(heap, obj)) return kReplyMem;
  if (kx::UndoBackupObj(heap, label)) return kReplyMem;
  kx::PartHdr(heap, label)->flags |= kPFlagHidden;
  if (Sends(heap, label, kMsgInval)) ObjSendInval(heap, label, kInvalWhole);
  kx::VIDocMod(kx::HeapVI(heap), kModPartLooks);
  return 0x100;
}

// The base method of the controls: a selected control acts on the action,
// every control passes it to its parts.
int32 StdTrackSelect(OHeap heap, int32 obj, ObjArg param, ObjArg actionArg) {
  const int32 action = actionArg.Int();
  TextAttrParam *attrs = AttrRecord(action, param);
  const int32 savedFlags = attrs ? attrs->flags : 0;
  const bool selected = HeapIsObjSelected(heap, obj);
  // A selected control keeps the action: it acts or answers 0, and its parts are not told.
  // Deleting it therefore does not also send a delete to each part.
  if (selected && !AttrsWithFlags(action, param)) {
    int32 r = 0;
    if (!ActSelected(heap, obj, param, action, false, &r)) return 0;
    WriteAnswer(heap, obj, action, param);
    return r;
  }
  // The pointer cannot be null here, since a selected control gets this far only when
  // AttrsWithFlags has found a record.
  if (selected) attrs->flags |= kAttrOwnerSelected;
  int32 result = 0;
  if (action == kActionReorder) result |= ReorderParts(heap, obj, param);
  if (action == kActionCaptionAsk || action == kActionCaptionMake) result |= CaptionFromLabel(heap, obj, action, param);
  if (!(result & kReplyMem)) result |= PassToParts(heap, obj, param, action);
  // The record is shared by every object the action visits. Without the restore, later siblings
  // would take their own owner for selected.
  if (selected) attrs->flags = savedFlags;
  return result;
}

// A decoration acts only when selected: a drop, a delete or the align step.
int32 CosmTrackSelect(OHeap heap, int32 obj, ObjArg param, ObjArg actionArg) {
  // Nothing is passed on to parts, and an unselected decoration leaves the record untouched.
  const int32 action = actionArg.Int();
  if (!HeapIsObjSelected(heap, obj)) return 0;
  int32 r = 0;
  if (!ActSelected(heap, obj, param, action, true, &r)) return 0;
  WriteAnswer(heap, obj, action, param);
  return r;
}

// The label's text takes the attributes of action 32, then refits as for
// action 21: 0x80 in place of the attribute flags when its bounds changed.
int32 LabelTrackSelect(OHeap heap, int32 label, ObjArg param, ObjArg actionArg) {
  const int32 action = actionArg.Int();
  TextAttrParam *a = AttrRecord(action, param);
  // Drops, deletes and the other actions without a text record treat the label as a plain
  // decoration.
  if (!a) return CosmTrackSelect(heap, label, param, actionArg);
  const bool selected = HeapIsObjSelected(heap, label);
  int32 result = 0;
  if (action == kActionTextAttrs) {
    // Three ways for attributes to apply: the label is selected, its owner said so through the
    // record, or the caller aims at the text being typed into and it is this one. Action 21 skips
    // this test and refits any label it reaches.
    const bool applies = selected || (a->flags & kAttrOwnerSelected) ||
                         ((a->flags & kAttrEditedText) && IsEditedText(heap, label));
    if (!applies) return 0;
    if (Sends(heap, label, kMsgInval)) ObjSendInval(heap, label, kInvalWhole);
    if (kx::UndoBackupObj(heap, label)) return kReplyMem;
    TRec te = TextRecOf(heap, label);
    result = te ? LabelApplyTextAttrs(te, a) : 0;
  }
  if (Sends(heap, label, kMsgInval)) ObjSendInval(heap, label, kInvalWhole);
  // Taken as a copy because the bounds message changes the header. The later value can be a
  // reference, as it is read after that message.
  const Rect before = kx::PartHdr(heap, label)->bounds;
  if (Sends(heap, label, kMsgSetBounds) && ObjSendSetBounds(heap, label, nullptr, 0)) return kReplyMem;
  const Rect &after = kx::PartHdr(heap, label)->bounds;
  // With the same bounds the attribute reply stands: 0x40, 0x100, both, or 0 for action 21.
  // Otherwise the label's new place is invalidated as well and 0x80 is the whole reply.
  if (before.top == after.top && before.left == after.left && before.bottom == after.bottom &&
      before.right == after.right)
    return result;
  if (Sends(heap, label, kMsgInval)) ObjSendInval(heap, label, kInvalWhole);
  WriteAnswer(heap, label, action, param);
  kx::VIDocMod(kx::HeapVI(heap), kModTextLayout);
  return kReplyBounds;
}

// After text settings a numeric's digital display is one text line high
// (two for a date and time) and the numeric is laid out around it.
int32 NumericRefitText(OHeap heap, int32 obj, int32 text, int32 action, ObjArg param) {
  TRec te = text ? TextRecOf(heap, text) : nullptr;
  if (!te) return 0;
  int32 kind = 0, fields = 0;
  FormatCodeDecode(static_cast<int16>(Word(heap, obj, kNumFormat) & 0xFFFF), &kind, &fields);
  // Two lines are needed only when the format shows a time of day together with at least one of
  // the two date flags; either one alone fits on a single line.
  const bool dateAndTime = kind == 7 && (fields & kx::kTimeFlagTimeOfDay) &&
                           (fields & (kx::kTimeFlagDateA | kx::kTimeFlagDateB));
  int32 lineH = 0, charW = 0;
  kx::CharSize(TGetFont(te), 'v', &lineH, &charW);
  if (lineH <= 0) return 0;
  Rect view{};
  TGetRect(te, &view, nullptr);
  const Rect was = kx::PartHdr(heap, text)->bounds;
  const int32 want = (dateAndTime ? 2 : 1) * lineH;
  if (view.bottom - view.top == want) return 0;
  Rect now = was;
  // The bounds grow by the difference in text height, so the margin around the text is kept. With
  // a line of 16, a text view 12 high and a bottom of 40, the new bottom is 44; for a date and
  // time it is 60.
  now.bottom = static_cast<int16>(now.bottom + want - (view.bottom - view.top));
  if (Sends(heap, obj, kMsgInval)) ObjSendInval(heap, obj, kInvalWhole);
  if (!Sends(heap, text, kMsgSetBounds) || ObjSendSetBounds(heap, text, &now, 0)) return kReplyMem;
  // The old bounds of the text part are stored before the numeric gets its own bounds message,
  // which names that part as the one that changed.
  PrevBounds() = was;
  if (Sends(heap, obj, kMsgSetBounds) && ObjSendSetBounds(heap, obj, nullptr, kPartNumText)) return kReplyMem;
  if (Sends(heap, obj, kMsgInval)) ObjSendInval(heap, obj, kInvalWhole);
  WriteAnswer(heap, obj, action, param);
  return kReplyBounds;
}

// A numeric, string, path or tag whose text is being typed gives text
// settings to that text alone; a numeric then refits its text part.
template <int32 TextPart>
int32 TextCtlTrackSelect(OHeap heap, int32 obj, ObjArg param, ObjArg actionArg) {
  const int32 action = actionArg.Int();
  TextAttrParam *a = AttrRecord(action, param);
  int32 text = ObjFindPart(heap, obj, TextPart, 0);
  const bool edited = action == kActionTextAttrs && a && (a->flags & kAttrEditedText) && text && IsEditedText(heap, text);
  // Worked out before the action is sent, while the record still carries the flags the caller
  // gave. The comparison with the template argument keeps strings, paths and tags from ever
  // refitting.
  const bool refits = TextPart == kPartNumText && action == kActionTextAttrs && a && a->flags &&
                      (edited || (a->flags & kAttrOwnerSelected) || HeapIsObjSelected(heap, obj));
  int32 result;
  if (edited) {
    const int32 saved = a->flags;
    // The text part need not be selected itself, so the record tells it that its owner is;
    // otherwise a label method would have no reason but the edited-text flag to act.
    a->flags |= kAttrOwnerSelected;
    const int32 r = Sends(heap, text, kMsgTrackSelect) ? ObjSendTrackSelect(heap, text, param, actionArg) : 0;
    a->flags = saved;
    result = DDOCheckReply(heap, obj, &text, a->partID, r);
  } else {
    result = StdTrackSelect(heap, obj, param, actionArg);
  }
  // The text part is looked up again after the action instead of reusing the earlier offset. A
  // memory reply skips the refit.
  if (refits && !(result & kReplyMem)) result |= NumericRefitText(heap, obj, ObjFindPart(heap, obj, TextPart, 0), action, param);
  return result;
}

// Arrays and refnums: unless selected (and the action is not text
// settings), the base method on the control, then the element gets the
// action (told its owner is selected when it is); the reply refits the
// frame or the content area and goes through the owner's reply check.
int32 ElementTrackSelect(OHeap heap, int32 obj, ObjArg param, ObjArg actionArg) {
  const int32 action = actionArg.Int();
  const bool isArray = ClassOf(heap, obj) == kClassArray;
  const bool selected = HeapIsObjSelected(heap, obj);
  const bool withFlags = AttrsWithFlags(action, param);
  int32 elt = Element(heap, obj);
  // Decided before the base method runs, while the element is still in place and its selection can
  // be read.
  const DropParam *drop = action == kActionDrop ? param.Ptr<DropParam>() : nullptr;
  // The selected element dropped without a new owner is the element's own
  // move: the container lets it be.
  const bool eltDropped = drop && !drop->newOwner && elt && HeapIsObjSelected(heap, elt);
  int32 result = 0;
  if (!eltDropped) {
    result = StdTrackSelect(heap, obj, param, actionArg);
    // When the container is to be disposed, or the action has failed or been stopped, the element
    // is not sent anything.
    if (result & (kReplyMem | kReplyDisposeMe | kReplyStop)) return result;
    if (isArray && (result & kReplyBounds)) kx::VIDocMod(kx::HeapVI(heap), 0x80000040);
  }
  if ((selected && !withFlags) || !elt || !Sends(heap, elt, kMsgTrackSelect)) return result;
  TextAttrParam *a = AttrRecord(action, param);
  const int32 saved = a ? a->flags : 0;
  if (a && selected) a->flags |= kAttrOwnerSelected;
  // One flag for each kind of container, with its old value kept, because arrays and refnums can
  // be nested in one another.
  const int32 was = isArray ? gInArrayElt : gInRefNumElt;
  (isArray ? gInArrayElt : gInRefNumElt) = 1;
  int32 r = ObjSendTrackSelect(heap, elt, param, actionArg);
  (isArray ? gInArrayElt : gInRefNumElt) = was;
  if (a) a->flags = saved;
  if (isArray) {
    // A change of the element's bounds refits the array's frame. The mask 0x10140 joins 0x40 and
    // 0x100, the layout and colour replies of LabelApplyTextAttrs, with 0x10000, which a cluster
    // gives for a child whose bounds changed; for these, repainting the content area is enough.
    if (r & kReplyBounds) ArrayFitFrame(heap, obj);
    else if (r & 0x10140)
      if (const int32 content = ObjFindPart(heap, obj, kPartContent, 0); content && Sends(heap, content, kMsgInval))
        ObjSendInval(heap, content, kInvalWhole);
    return result | ArrayCheckReply(heap, obj, &elt, r);
  }
  return result | RefNumCheckReply(heap, obj, &elt, r);
}

int32 GroupTrackSelect(OHeap heap, int32 group, ObjArg param, ObjArg actionArg) {
  const int32 action = actionArg.Int();
  const bool selected = HeapIsObjSelected(heap, group);
  if (selected && !AttrsWithFlags(action, param)) {
    // A locked group that is selected refuses every action kept for itself, delete and align
    // included. Text attributes with flags do not come this way and still reach its parts.
    if (Flags(heap, group) & kFlagLocked) return 0;
    int32 r = 0;
    // A group goes only into a heap of its own kind.
    if (action == kActionDrop && param.Ptr<DropParam>() && param.Ptr<DropParam>()->destination &&
        IsPanelHeap(param.Ptr<DropParam>()->destination) != IsPanelHeap(heap))
      return 0;
    if (!ActSelected(heap, group, param, action, false, &r)) return 0;
    WriteAnswer(heap, group, action, param);
    return r;
  }
  TextAttrParam *a = AttrRecord(action, param);
  const int32 saved = a ? a->flags : 0;
  // The parts are not selected themselves, so this flag is how labels inside a selected group
  // learn that the attributes are meant for them. It is taken back after the loop.
  if (a && selected) a->flags |= kAttrOwnerSelected;
  int32 result = 0;
  for (int32 part : ListEntries(heap, Parts(heap, group))) {
    if (!Sends(heap, part, kMsgTrackSelect)) continue;
    int32 p = part;
    result |= DDOCheckReply(heap, group, &p, AnsweredPart(heap, part, action, param),
                            ObjSendTrackSelect(heap, part, param, actionArg));
    if (result & (kReplyMem | kReplyStop)) break;
  }
  if (a) a->flags = saved;
  return result;
}

// Action 23: the selected objects of the owner's zPlaneList move one place
// or to an end (the mode is the record's sub-code); 0x80 when any moved.
int32 ReorderZPlane(OHeap heap, int32 owner, ObjArg param) {
  // Shared by clusters and the Front Panel. An owner with an empty list answers 0 before any
  // backup is made, and the handle is written back because the calls below may replace it.
  const HitReply *r = param.Ptr<const HitReply>();
  if (!r || !ZPlane(heap, owner)) return 0;
  int32 list = ZPlane(heap, owner);
  if (kx::UndoBackupDataObj(heap, &list)) return kReplyMem;
  const int32 moved = ObjListReorderSelected(heap, &list, r->subCode);
  kx::OHeapWord(heap, owner + kClusterZPlaneList) = list;
  return moved ? kReplyBounds : 0;
}

int32 ClusterTrackSelect(OHeap heap, int32 cluster, ObjArg param, ObjArg actionArg) {
  const int32 action = actionArg.Int();
  // The cluster's own reaction and its parts come first. If it is to be disposed, or was itself
  // the selected target, its inner objects are left alone.
  int32 result = StdTrackSelect(heap, cluster, param, actionArg);
  const bool selected = HeapIsObjSelected(heap, cluster);
  if ((result & (kReplyMem | kReplyDisposeMe | kReplyStop)) || (selected && !AttrsWithFlags(action, param)))
    return result;
  TextAttrParam *a = AttrRecord(action, param);
  const int32 saved = a ? a->flags : 0;
  if (a && selected) a->flags |= kAttrOwnerSelected;
  // The order changes before the list is copied, so the walk below already follows the new one.
  if (action == kActionReorder) result |= ReorderZPlane(heap, cluster, param);
  bool elementGrew = false;
  const std::vector<int32> inner = ListEntries(heap, ZPlane(heap, cluster));
  for (auto it = inner.rbegin(); it != inner.rend(); ++it) {
    if (!Sends(heap, *it, kMsgTrackSelect)) continue;
    int32 child = *it;
    int32 reply = ObjSendTrackSelect(heap, *it, param, actionArg);
    // An element in "suspend" range mode moved to a new owner in this heap.
    const DropParam *d = action == kActionDrop ? param.Ptr<DropParam>() : nullptr;
    if (d && !d->destination && d->newOwner && d->newOwner != cluster && (reply & kReplyBounds) &&
        ClassOf(heap, child) != kClassGrouperObject && Suspends(heap, child)) {
      kx::VIDocMod(kx::HeapVI(heap), kModRangeSettings);
      // Added before the cluster checks the reply, so that the check sees the range bit too.
      reply |= kReplyRange;
    }
    const int32 r = ClusterCheckReply(heap, cluster, &child, reply);
    if (r & kReplyBounds) elementGrew = true;
    // A child's changed bounds are not yet the cluster's: 0xC0 becomes 0x10040, and the growth is
    // noted for later. This way the frame is fitted once after the walk and not once for each
    // child.
    result |= (r & kReplyBounds) ? (r & ~kReplyBounds) | 0x10000 : r;
    if (result & (kReplyMem | kReplyStop)) break;
  }
  if (a) a->flags = saved;
  // The bounds bit returns to the reply only if fitting really changed the frame; the record then
  // names the cluster as the part that changed.
  if (elementGrew && !(result & kReplyMem) && ClusterFitFrame(heap, cluster, 0)) {
    result |= kReplyBounds;
    WriteAnswer(heap, cluster, action, param);
  }
  return result;
}

// The controller passes the action to its control; a control that asks to
// be disposed is, and the controller left without one asks the same.
int32 DCOTrackSelect(OHeap heap, int32 dco, ObjArg param, ObjArg action) {
  int32 c = Control(heap, dco);
  if (!c || !Sends(heap, c, kMsgTrackSelect)) return 0;
  int32 r = ObjSendTrackSelect(heap, c, param, action);
  if (r & kReplyDisposeMe) {
    // The controller is backed up before its link is cleared, and the link is cleared before the
    // control is disposed, so the controller does not point at an object that is gone.
    if (kx::UndoBackupObj(heap, dco)) return kReplyMem;
    kx::OHeapWord(heap, dco + offsetof(FrontPanelDataControllerRec, ddo)) = 0;
    if (kx::UndoDisposeObj(heap, c)) return kReplyMem;
    c = 0;
  }
  // The control went to another owner (or away): the controller goes too.
  if (!Control(heap, dco)) return (r & ~kReplyDisposeMe) | kReplyDisposeMe;
  // Reached only while the controller still holds a control, so the offset passed here is that of
  // a live object.
  return FPDCOCheckReply(heap, dco, &c, r);
}

// The Front Panel passes the action to every object of a copy of its
// zPlaneList, last to first, and merges each reply; after text settings
// the VI is marked by what changed.
int32 FPTrackSelect(OHeap heap, int32 fp, ObjArg param, ObjArg actionArg) {
  const int32 action = actionArg.Int();
  auto *busy = PanelHooks().setBusyCursor;
  // The hook is optional. The matching call with 0 comes after the loop, and since the loop is
  // left by break and not by return, the cursor is reset on failure too.
  if (busy) busy(1);
  int32 result = 0;
  // Done before the list is copied, so the objects are visited in their new order.
  if (action == kActionReorder) result = PanelCheckReply(heap, fp, nullptr, ReorderZPlane(heap, fp, param));
  const std::vector<int32> z = ListEntries(heap, ZPlane(heap, fp));
  for (auto it = z.rbegin(); it != z.rend(); ++it) {
    if (!Sends(heap, *it, kMsgTrackSelect)) continue;
    int32 child = *it;
    result |= PanelCheckReply(heap, fp, &child, ObjSendTrackSelect(heap, *it, param, actionArg));
    if (result & (kReplyMem | kReplyStop)) break;
  }
  if (busy) busy(0);
  // The three tests are independent, so one action may mark the VI in several ways: a reply of
  // 0x140 gives both the colour mark 0x80000200 and the layout mark 0x80000400.
  if (action == kActionTextAttrs && !(result & kReplyMem)) {
    UHandle vi = kx::HeapVI(heap);
    if (result & 0x100) kx::VIDocMod(vi, 0x80000200);
    if (result & 0x40) kx::VIDocMod(vi, 0x80000400);
    if (result & kReplyBounds) kx::VIDocMod(vi, 0x80000040);
  }
  return result;
}

// ---- SelectInRect ----

constexpr int32 kSelectCode = -1, kFlagAsWhole = 0x100000, kPartIndexArea = 30, kPartFrameId = 9;

// The overlap itself is not needed, but DSectRect has to be given somewhere to write it.
bool Touches(const Rect &a, const Rect *b) {
  Rect out;
  return DSectRect(&a, b, &out) != 0;
}
const Rect &BoundsOf(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj)->bounds; }

// Make room: the object moves away from the corner by the rectangle's size.
int32 MakeRoom(OHeap heap, int32 obj, const Rect *r, int32 code) {
  const Point centre = RectCentroid(&BoundsOf(heap, obj));
  // The direction depends on where the object's centre lies relative to the corner named by the
  // code, so objects on different sides can move differently.
  const Point d = CornerOffsetForPoint(r, centre, code);
  if (Sends(heap, obj, kMsgInval)) ObjSendInval(heap, obj, kInvalWhole);
  if (PanelOffsetObj(heap, obj, d)) return kReplyMem;
  if (Sends(heap, obj, kMsgInval)) ObjSendInval(heap, obj, kInvalWhole);
  return 0;
}

// The part of the owner with the id (order 0), 0 when none.
int32 MasterOf(OHeap heap, int32 owner, int32 part) {
  // A master id of 0 means the part depends on no other, which ends the chain followed in
  // StdSelectInRect.
  const int32 id = kx::PartHdr(heap, part)->masterPart;
  return id ? ObjFindPart(heap, owner, id, 0) : 0;
}

int32 StdSelectInRect(OHeap heap, int32 obj, ObjArg rectArg, ObjArg codeArg, ObjArg) {
  const Rect *r = rectArg.Ptr<const Rect>();
  const int32 code = codeArg.Int();
  if (!r) return 0;
  // The code -1 asks for a selection; any other value names a corner and turns the message into a
  // move.
  if (code != kSelectCode) return MakeRoom(heap, obj, r, code);
  const int32 flags = Flags(heap, obj);
  if (flags & kPFlagHidden) return 0;
  // The object must lie wholly inside to be selected as such. Selection is toggled, so sweeping
  // over it a second time takes it out again. If it is only touched, its parts are looked at
  // instead.
  if (!(flags & kFlagDependent) && DRectInRect(&BoundsOf(heap, obj), r)) {
    HeapToggleSelectObj(heap, obj);
    return 0;
  }
  if (!Touches(BoundsOf(heap, obj), r)) return 0;
  int32 remembered = 0;
  for (int32 part : ListEntries(heap, Parts(heap, obj))) {
    if (!HasHdr(heap, part) || (Flags(heap, part) & kPFlagHidden)) continue;
    if (!(Flags(heap, part) & kFlagDependent)) {
      if (Sends(heap, part, kMsgSelectInRect)) remembered |= ObjSendSelectInRect(heap, part, r, code, 0);
      continue;
    }
    if (!Touches(BoundsOf(heap, part), r)) continue;
    int32 p = part;
    bool ends = false;
    // Follows a touched dependent part up through its masters. Reaching the top through dependent
    // parts alone means the touch counts for the object itself; an independent part on the way
    // ends the search, as it gets the message on its own. The depth limit ends the loop should
    // masters refer to each other in a circle.
    for (int32 depth = 0; depth < kMaxNesting; ++depth) {
      const int32 m = MasterOf(heap, obj, p);
      if (!m || m == p) {
        ends = true;
        break;
      }
      if (!(Flags(heap, m) & kFlagDependent)) break;
      p = m;
    }
    if (ends) {
      // Skipped if an earlier part gave a non-zero answer. The break that follows keeps a second
      // touched part from toggling the object back again.
      if (!remembered && !(flags & kFlagDependent)) HeapToggleSelectObj(heap, obj);
      break;
    }
  }
  return remembered;
}

int32 CosmSelectInRect(OHeap heap, int32 obj, ObjArg rectArg, ObjArg codeArg, ObjArg) {
  const Rect *r = rectArg.Ptr<const Rect>();
  if (!r) return 0;
  if (codeArg.Int() != kSelectCode) return MakeRoom(heap, obj, r, codeArg.Int());
  // Touching is enough for a decoration, while the base method wants the object wholly inside.
  if (!(Flags(heap, obj) & kPFlagHidden) && Touches(BoundsOf(heap, obj), r)) HeapToggleSelectObj(heap, obj);
  return 0;
}

int32 GroupSelectInRect(OHeap heap, int32 obj, ObjArg rectArg, ObjArg codeArg, ObjArg) {
  const Rect *r = rectArg.Ptr<const Rect>();
  if (!r) return 0;
  if (codeArg.Int() != kSelectCode) return MakeRoom(heap, obj, r, codeArg.Int());
  // A group is taken as one thing: a touch toggles it, and its parts are not asked.
  if (!(Flags(heap, obj) & (int32{kPFlagHidden} | kFlagDependent)) && Touches(BoundsOf(heap, obj), r))
    HeapToggleSelectObj(heap, obj);
  return 0;
}

// The panel passes the message to every object, stopping at the first
// non-zero answer.
int32 ListSelectInRect(OHeap heap, int32 list, const Rect *r, int32 code) {
  for (int32 o : ListEntries(heap, list))
    if (Sends(heap, o, kMsgSelectInRect))
      if (int32 res = ObjSendSelectInRect(heap, o, r, code, 0)) return res;
  return 0;
}

int32 FPSelectInRect(OHeap heap, int32 fp, ObjArg rectArg, ObjArg codeArg, ObjArg) {
  return rectArg.Ptr<const Rect>() ? ListSelectInRect(heap, ZPlane(heap, fp), rectArg.Ptr<const Rect>(), codeArg.Int())
                                   : 0;
}

int32 DCOSelectInRect(OHeap heap, int32 dco, ObjArg r, ObjArg code, ObjArg) {
  const int32 c = Control(heap, dco);
  return c && Sends(heap, c, kMsgSelectInRect) ? ObjSendSelectInRect(heap, c, r, code, 0) : 0;
}

// Clusters and arrays: the frame (or the array's index area) inside the
// rectangle selects the container; a rectangle touching only its content
// area selects inside it.
int32 ContainerSelectInRect(OHeap heap, int32 obj, ObjArg rectArg, ObjArg codeArg, ObjArg) {
  const Rect *r = rectArg.Ptr<const Rect>();
  if (!r) return 0;
  const int32 code = codeArg.Int();
  if (code != kSelectCode) return MakeRoom(heap, obj, r, code);
  const int32 flags = Flags(heap, obj);
  if (flags & kPFlagHidden) return 0;
  // Anything that is neither a cluster nor a variant counts here, so refnums take the same path as
  // arrays.
  const bool isArray = ClassOf(heap, obj) != kClassCluster && ClassOf(heap, obj) != kClassVariant;
  const int32 content = ObjFindPart(heap, obj, kPartContent, 0);
  int32 frame = ObjFindPart(heap, obj, kPartFrameId, 0);
  // The test falls back from the frame part to the content area, and then to the object's own
  // bounds.
  if (!frame) frame = content;
  if (!(flags & kFlagDependent)) {
    const Rect &fb = frame ? BoundsOf(heap, frame) : BoundsOf(heap, obj);
    const int32 index = isArray ? ObjFindPart(heap, obj, kPartIndexArea, 0) : 0;
    // With the flag 0x100000 a cluster or variant is selected by a mere touch of its frame;
    // otherwise the frame has to lie inside the rectangle.
    const bool whole = (flags & kFlagAsWhole) && !isArray ? Touches(fb, r) : DRectInRect(&fb, r);
    if (whole || (index && DRectInRect(&BoundsOf(heap, index), r))) {
      HeapToggleSelectObj(heap, obj);
      return 0;
    }
  }
  // A container with that flag does not let the rectangle select anything inside it.
  if ((flags & kFlagAsWhole) || !content || !Touches(BoundsOf(heap, content), r)) return 0;
  // The container leaves the selection before its contents are selected, so that it and its inner
  // objects are not acted on together.
  HeapDeselectObj(heap, obj);
  Rect clipped;
  // Clipping to the content area keeps inner objects that lie outside the visible part from being
  // picked.
  DSectRect(r, &BoundsOf(heap, content), &clipped);
  if (isArray) {
    const int32 elt = Element(heap, obj);
    return elt && Sends(heap, elt, kMsgSelectInRect) ? ObjSendSelectInRect(heap, elt, &clipped, code, 0) : 0;
  }
  return ListSelectInRect(heap, ZPlane(heap, obj), &clipped, code);
}

// ---- The seams ----

Bool32 SelectedHook(OHeap heap, int32 obj) { return HeapIsObjSelected(heap, obj); }

void ClearVISelection(UHandle vi) {
  // Both a null handle and an empty one are ignored. The two heaps are read from the record before
  // either is cleared, so the pointer into the handle is not used after a call.
  if (!vi || !*vi) return;
  const InstrRec *r = reinterpret_cast<const InstrRec *>(*vi);
  OHeap fp = r->fpHeap, bd = r->bdHeap;
  HeapClearSelection(fp);
  HeapClearSelection(bd);
}

}  // namespace

// The first loop gives five classes the base methods, and later lines set more special ones for
// some of the same classes. The order counts: with the loop moved to the end, decorations and
// groups would be back on the base methods.
void RegisterSelectMethods() {
  for (int32 c : {kClassDataDisplayObject, kClassScale, kClassCosmetic, kClassGrouperObject, kClassConnectorPane}) {
    ObjSetMethod<kMsgSelectWhole>(c, StdSelectWhole);
    ObjSetMethod<kMsgDragFrame>(c, StdDragFrame);
    ObjSetMethod<kMsgTrackSelect>(c, StdTrackSelect);
  }
  for (int32 c : {kClassDataDisplayObject, kClassScale, kClassConnectorPane})
    ObjSetMethod<kMsgSelectInRect>(c, StdSelectInRect);
  ObjSetMethod<kMsgSelectInRect>(kClassCosmetic, CosmSelectInRect);
  ObjSetMethod<kMsgSelectInRect>(kClassGrouperObject, GroupSelectInRect);
  ObjSetMethod<kMsgSelectInRect>(kClassFrontPanel, FPSelectInRect);
  ObjSetMethod<kMsgSelectInRect>(kClassFPDataController, DCOSelectInRect);
  for (int32 c : {kClassCluster, kClassVariant, kClassArray, kClassRefNum})
    ObjSetMethod<kMsgSelectInRect>(c, ContainerSelectInRect);
  ObjSetMethod<kMsgSelectWhole>(kClassFPDataController, DCOSelectWhole);
  ObjSetMethod<kMsgDragFrame>(kClassFPDataController, DCODragFrame);
  ObjSetMethod<kMsgTrackSelect>(kClassFPDataController, DCOTrackSelect);
  ObjSetMethod<kMsgDragFrame>(kClassCosmetic, CosmDragFrame);
  ObjSetMethod<kMsgDragFrame>(kClassGrouperObject, GroupDragFrame);
  for (int32 c : {kClassCosmetic, kClassMultiCosmetic, kClassBigMultiCosmetic})
    ObjSetMethod<kMsgTrackSelect>(c, CosmTrackSelect);
  for (int32 c : {kClassLabel, kClassSelLabel, kClassMultiLabel, kClassBigMultiLabel})
    ObjSetMethod<kMsgTrackSelect>(c, LabelTrackSelect);
  ObjSetMethod<kMsgTrackSelect>(kClassGrouperObject, GroupTrackSelect);
  ObjSetMethod<kMsgTrackSelect>(kClassCluster, ClusterTrackSelect);
  ObjSetMethod<kMsgTrackSelect>(kClassVariant, ClusterTrackSelect);
  for (int32 c : {kClassArray, kClassRefNum}) ObjSetMethod<kMsgTrackSelect>(c, ElementTrackSelect);
  // The template argument names the text part. These classes use the numeric's text and are
  // refitted after text settings; the string, path and tag classes use the edit text and are not.
  for (int32 c : {kClassNumeric, kClassColorBox, kClassRing, kClassSlide, kClassKnob, kClassColorRamp})
    ObjSetMethod<kMsgTrackSelect>(c, TextCtlTrackSelect<kPartNumText>);
  for (int32 c : {kClassString, kClassPath, kClassTag}) ObjSetMethod<kMsgTrackSelect>(c, TextCtlTrackSelect<kPartEditText>);
  ObjSetMethod<kMsgTrackSelect>(kClassFrontPanel, FPTrackSelect);
  RegisterCopyMethods();
}

// Answers the new caption's offset, or 0 if there is no label or a step fails. Hiding the label is
// left to the caller.
int32 CreateCaptionFromLabel(OHeap heap, int32 control) {
  const int32 label = ObjFindPart(heap, control, kPartLabel, 0);
  if (!label) return 0;
  // The copy's forwarding links are this call's own.
  const int32 claimed = BeginOHeapMarks(heap, 1);
  const int32 err = PanelCopyObj(heap, label, heap, nullptr, 0);
  // The copy's offset is left in the label's scratch word, so it has to be read before the marks
  // are ended. They are ended only if this call began them, which leaves an outer user's marks in
  // force.
  const int32 caption = err ? 0 : kx::ObjScratch(heap, label);
  if (claimed) EndOHeapMarks(heap);
  if (!caption || !HasHdr(heap, caption)) return 0;
  ObjPartHeader *h = kx::PartHdr(heap, caption);
  h->partID = kPartCaption;
  h->partOrder = 0;
  h->owner = control;
  // The copy takes over the label's flags, so the hidden bit is cleared to make sure the caption
  // shows.
  h->flags &= ~kPFlagHidden;
  int32 list = Parts(heap, control);
  // The position 0x7fffffff puts the caption at the end of the list. If the backup or the
  // insertion fails, the copy is disposed again and the control's list word is not rewritten.
  if (kx::UndoBackupObj(heap, control) || kx::UndoListInsert(heap, &list, caption, 0x7fffffff)) {
    kx::UndoDisposeObj(heap, caption);
    return 0;
  }
  kx::OHeapWord(heap, control + offsetof(GrouperObjectRec, partsList)) = list;
  if (Sends(heap, caption, kMsgInval)) ObjSendInval(heap, caption, kInvalWhole);
  return caption;
}

int32 LabelApplyTextAttrs(TRec te, const TextAttrParam *a) {
  if (!te || !a) return 0;
  int32 selStart = 0, selEnd = 0;
  // For the whole text, everything is selected while the setters run and the user's selection is
  // put back at the end. Without the flag the selection is left as it is.
  if (a->flags & kAttrWholeText) {
    TGetSelection(te, &selStart, &selEnd);
    TSelectText(te, 0, 0x7FFFFFFF);
  }
  // Font and justification both answer 0x40 and colours 0x100, so a change of font and colour
  // gives 0x140; FPTrackSelect later turns these bits into marks on the VI.
  int32 result = 0;
  if (a->flags & kAttrFont) {
    TSetFont(te, a->font, a->fontFlags, 0);
    result |= 0x40;
  }
  if (a->flags & kAttrJust) {
    // Just the justification bits of the mode are replaced, and bits outside the mask in the
    // record are ignored.
    TSetMode(te, (TGetMode(te) & ~kTEJustMask) | (a->just & kTEJustMask), 0);
    result |= 0x40;
  }
  if (a->flags & kAttrColours) {
    const TEColor text = a->colours[0], back = a->colours[1];
    TSetColors(te, &text, &back, 0);
    result |= 0x100;
  }
  if (a->flags & kAttrWholeText) TSelectText(te, selStart, selEnd);
  return result;
}

void InstallSelectionWiring() {
  // Other areas reach the selection through these two hooks, so this has to run before they ask
  // whether an object is selected or clear a VI's selection.
  ObjEditHooks().heapIsObjSelected = SelectedHook;
  ExecNeighboursOf().heapClearSelection = ClearVISelection;
}

// Mouse-downs and keys in the text parts of panel objects.
#include "kxtextpart.h"

#include "kxneighbours.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxpartdraw.h"
#include "mgdebug.h"
#include "wevent.h"
#include "wservices.h"
#include "kxparts.h"

// Handles mouse and key events for a text part and reports back through bits in a result word.
// TextPartKey serves the owning control: it finds the part, sees to focus and selection, and
// passes most keys on to TextPartDoit. That method decides whether the text may change and hands
// the key to the text record or the label layer. An edit sets the changed flag on the part, which
// TextPartKey later clears and turns into a result bit. The root object's words for the focus, its
// text record and a stashed record are shared with the rest of the engine.
TextPartNeighbours &TextPartHooks() {
  static TextPartNeighbours hooks;
  return hooks;
}

namespace {

constexpr int32 kHdr = static_cast<int32>(sizeof(ObjPartHeader));
// Engine key codes (the window layer's key table).
enum : int32 {
  kKeyEnter = 2, kKeyCut = 30, kKeyCopy = 31, kKeyPaste = 32, kKeyRestore = 33, kKeyEndUnconsumed = 34,
  kKeyReturn = 27, kKeySelectA = 38, kKeySelectB = 39, kKeyTabA = 42, kKeyTabB = 43,
};
constexpr int32 kCharLineFeed = 10;
constexpr uInt32 kGreyWhenTransparent = 0xB3B3B3, kTransparent = 0x1000000;
constexpr int32 kRingEditableNames = 0x400000, kObjFlagDisabled = 0x40;

const TextPartNeighbours &H() { return TextPartHooks(); }

void Activate(TRec te, Bool32 on) {
  if (!te) return;
  if (on)
    TActivate(te, 1);
  else
    TDeactivate(te, 1);
}

void Select(TRec te, int32 start, int32 end) {
  if (te) TSelectText(te, start, end);
}

// Without hooks the window counts as active and the panel as being in edit mode, while Running
// answers false.
bool WindowActive(OHeap heap) { return !H().windowActive || H().windowActive(heap); }
bool EditMode(OHeap heap) { return !H().editMode || H().editMode(heap); }
bool Running(OHeap heap) { return H().running && H().running(heap); }

// The key code is the low 16 bits of the event word.
int32 Key(const WEvent *e) { return e->data[kEvWordKey] & 0xFFFF; }

// Whether the part's text may be changed now.
bool MayEdit(OHeap heap, int32 part) {
  const ObjPartHeader *h = kx::PartHdr(heap, part);
  // Edit mode allows every part; otherwise the part's id decides, and the cases below add
  // exceptions for the ids refused there.
  if (EditMode(heap) || PartEditableInRunMode(h->partID)) return true;
  int32 owner = h->owner;
  // Ring names may be edited when the owner really is a ring and carries the flag for it. The
  // owner's body is checked before its header is read.
  if (h->partID == kPartRingNames && kx::ObjBodyFits(heap, owner, kHdr) && OHeapObjClass(heap, owner) == kClassRing &&
      (kx::PartHdr(heap, owner)->flags & kRingEditableNames))
    return true;
  return h->partID == kPartLabel && H().inNonStrictTypeDef && H().inNonStrictTypeDef(heap, part);
}

// A key that moves in or changes the text: to the record, or to the label
// layer for a digital display.
void SendKey(OHeap heap, int32 part, TRec te, const WEvent *e, int32 key) {
  // The label layer gets no text, only the key and modifiers; the character goes to the text
  // record alone.
  if (kx::PartHdr(heap, part)->flags & kTextFlagDigitalBound) {
    kx::LabelSetText(heap, part, nullptr, -1, key, e->data[kEvWordModifiers]);
  } else if (te) {
    TKey(te, key, e->data[kEvWordChar], e->data[kEvWordModifiers], 1);
  }
}

void MarkChanged(OHeap heap, int32 part) {
  // The backup comes first, so that it holds the part as it was before the change.
  kx::UndoBackupObj(heap, part);
  kx::PartHdr(heap, part)->flags |= kTextFlagChanged;
}

// The end of an edit (keys 2 and 34).
void EndEdit(OHeap heap, int32 part, TRec te, int32 *result) {
  // The text stays active only in an active window whose VI is not running.
  if (!WindowActive(heap) || Running(heap)) Activate(te, 0);
  // This call may dispose of the part, so the part is looked up again before its header is used,
  // and the new bits reach the caller in either case.
  int32 r = FixAutoDisposeLabels(heap, part, nullptr, *result);
  if (!kx::ObjLive(heap, part, kHdr)) {  // a top-level label was disposed
    *result = r;
    return;
  }
  if (r & kTextResultChanged) {
    int32 id = kx::PartHdr(heap, part)->partID;
    uInt32 code = (id == 0 || id == 25 || id == 82) ? 0x80000100u : 0x80000004u;
    kx::VIDocMod(kx::HeapVI(heap), code);
    if (kx::PartHdr(heap, part)->flags & kTextFlagDigitalBound) {
      Rect b = kx::PartHdr(heap, part)->bounds;
      ObjSendSetBounds(heap, part, &b, 0);
    }
  } else {
    // Without a change the document is not marked as modified; the part is merely invalidated.
    ObjSendInval(heap, part);
  }
  *result = r;
}

}  // namespace

// Ids are editable unless listed here: 8 gives true, 12 gives false. MayEdit can still allow some
// of the listed ones.
Bool32 PartEditableInRunMode(int32 partId) {
  return partId != 1 && partId != 12 && partId != 16 && partId != 22 && partId != 82;
}

// Mouse events are dealt with first, then keys; other kinds do no more than clear the tracking
// flag. result is both read and written, so the caller must set it before the call.
void TextPartDoit(OHeap heap, int32 part, WEvent *event, int32 *result) {
  if (!event || !result || !kx::ObjLive(heap, part, kHdr)) return;
  TRec te = kx::TextPartRecord(heap, part);
  bool mayEdit = MayEdit(heap, part);
  // A reference into the caller's event: clearing the tracking flag is seen by the caller too.
  int32 &objFlags = event->data[kEvWordObjFlags];
  if (event->kind == kEvKindMouseDown) {
    objFlags &= ~kEvFlagTracking;
    // A nonzero return means the focus was not taken. The event is then reported as not consumed
    // and the selection stays as it was.
    if (kx::HeapSetKbdFocus(heap, part, 0, reinterpret_cast<UHandle>(te))) {
      *result &= ~kTextResultConsumed;
      return;
    }
    Select(te, event->data[kEvWordTextStart], event->data[kEvWordTextEnd]);
    if (WindowActive(heap)) Activate(te, 1);
    return;
  }
  if (event->kind == kEvKindMouseMove) {
    // The selection follows the mouse only while the tracking flag is set, and a mouse-down
    // handled here clears it.
    if ((objFlags & kEvFlagTracking) && te) TTrackSelection(te, 0, event);
    return;
  }
  objFlags &= ~kEvFlagTracking;
  if (event->kind != kEvKindKey && event->kind != kEvKindKeyRepeat) return;
  int32 key = Key(event);
  // For parts with this flag, Return (27) with a line feed as its character becomes key 2 and ends
  // the edit instead of adding a line.
  if ((kx::PartHdr(heap, part)->flags & kTextFlagEnterIsReturn) && key == kKeyReturn &&
      event->data[kEvWordChar] == kCharLineFeed)
    key = kKeyEnter;
  switch (key) {
    case kKeyEnter:
      EndEdit(heap, part, te, result);
      return;
    case kKeyEndUnconsumed:
      // Ends the edit as Enter does, but clears the consumed bit afterwards so that the caller
      // sees the key as still open.
      EndEdit(heap, part, te, result);
      *result &= ~kTextResultConsumed;
      return;
    // Copying leaves the text as it is, so it needs no permission to edit.
    case kKeyCopy:
      if (H().copy && te) H().copy(te);
      return;
    case kKeyCut:
    case kKeyPaste:
      // Cut and paste change the text: refused like any other change of a
      // part that may not be edited.
      if (!mayEdit) {
        WBeep();
        return;
      }
      // Marked before the hooks run, so the backup still has the old text.
      MarkChanged(heap, part);
      if (key == kKeyCut && H().cut && te) H().cut(te);
      if (key == kKeyPaste && H().paste && te) H().paste(te, (*te)->current.font);
      return;
    case kKeyRestore: {
      int32 root = OHeapRoot(heap);
      // Word n of the root ends at byte 4 * (n + 1), so the root must be at least that long.
      if (!kx::ObjBodyFits(heap, root, 4 * (kRootStashWord + 1))) return;
      TRec stash = reinterpret_cast<TRec>(kx::OHeapWord(heap, root + 4 * kRootStashWord));
      if (!stash || !kx::ObjBodyFits(heap, part, kLabelText + 4)) return;
      kx::OHeapWord(heap, part + kLabelText) = reinterpret_cast<int32>(stash);
      // The stash word is cleared once the part holds the record, so that the record has one
      // owner.
      kx::OHeapWord(heap, root + 4 * kRootStashWord) = 0;
      // The replaced record is disposed of unless it is the stashed one, which the part now uses.
      if (te && te != stash) TDispose(te);
      const bool disabled = kx::PartHdr(heap, part)->flags & kObjFlagDisabled;
      const uInt32 colour = static_cast<uInt32>(kx::OHeapWord(heap, part + kCosmFgColor));
      // A transparent foreground would leave the text unseen, so grey stands in for it.
      ObjDrawTextRecord(stash, disabled, static_cast<DColor>(colour == kTransparent ? kGreyWhenTransparent : colour));
      return;
    }
    default:
      break;
  }
  // Keys 4 to 7 and 10 to 13 move within the text. They pass without permission to edit and
  // without marking the part as changed.
  bool navigation = (key >= 4 && key <= 7) || (key >= 10 && key <= 13);
  if (navigation) {
    SendKey(heap, part, te, event, key);
    return;
  }
  if (!mayEdit) {
    WBeep();
    return;
  }
  MarkChanged(heap, part);
  SendKey(heap, part, te, event, key);
}

// A part of 0 is looked up by partId in the control. The return value is the given flags with
// result bits added; a missing or hidden part returns them unchanged.
int32 TextPartKey(OHeap heap, int32 control, int32 part, int32 partId, WEvent *event, int32 flags) {
  if (!part) part = ObjFindPart(heap, control, partId, 0);
  if (!event || !kx::ObjLive(heap, part, kHdr) || (kx::PartHdr(heap, part)->flags & kObjFlagHidden)) return flags;
  TRec te = kx::TextPartRecord(heap, part);
  // A request to end the edit never looks at the event's kind. With the keep-active bit it returns
  // the flags as they came.
  if (flags & kTextKeyEndEdit) {
    if (!(flags & kTextKeyKeepActive)) {
      if (WindowActive(heap)) Activate(te, 0);
      if (kx::PartHdr(heap, part)->flags & kTextFlagChanged) {
        // Cleared as it is reported, so one change is reported once.
        kx::PartHdr(heap, part)->flags &= ~kTextFlagChanged;
        flags |= kTextResultChanged;
      }
    }
    return flags;
  }
  // The tab test below needs the consumed bit as the caller passed it, before it is set here.
  const int32 given = flags;
  flags |= kTextResultConsumed;
  if (event->kind == kEvKindKey || event->kind == kEvKindKeyRepeat) {
    int32 root = OHeapRoot(heap);
    if (kx::ObjBodyFits(heap, root, 4 * (kRootFocusWord + 1)) &&
        kx::OHeapWord(heap, root + 4 * kRootFocusWord) != control)
      DBAssert("textpart", __LINE__, "a key for a control without the keyboard focus");
    int32 key = Key(event);
    if (key == kKeySelectA || key == kKeySelectB || key == kKeyTabA || key == kKeyTabB) {
      // A tab key that came without the consumed bit selects nothing, yet returns with the bit
      // set.
      if ((key == kKeyTabA || key == kKeyTabB) && !(given & (int32{kTextResultConsumed} | int32{kTextKeyEndEdit})))
        return flags;
      Select(te, event->data[kEvWordTextStart], event->data[kEvWordTextEnd]);
      if (H().setRunButtonFlag) H().setRunButtonFlag(heap);
      Activate(te, 1);
      // The root must name the record that now takes the keys; it is written only if the root is
      // long enough.
      if (kx::ObjBodyFits(heap, root, 4 * (kRootFocusTextWord + 1)))
        kx::OHeapWord(heap, root + 4 * kRootFocusTextWord) = reinterpret_cast<int32>(te);
    } else {
      // Ending, moving, copying and restoring go through even when the control cannot be operated;
      // other keys ask the hook first.
      bool always = key == 2 || (key >= 4 && key <= 7) || (key >= 10 && key <= 13) || key == 31 || key == 33 ||
                    key == 34;
      if (always || !H().canOperate || H().canOperate(heap, control)) TextPartDoit(heap, part, event, &flags);
    }
  } else if (event->kind == kEvKindMouseDown) {
    // The focus goes to the control, not to the part, which is why a mouse-down is not passed on
    // to TextPartDoit.
    if (kx::HeapSetKbdFocus(heap, control, 0, reinterpret_cast<UHandle>(te))) {
      flags &= ~kTextResultConsumed;
    } else {
      Select(te, event->data[kEvWordTextStart], event->data[kEvWordTextEnd]);
      Activate(te, 1);
      if (WindowActive(heap)) ObjSendDragFrame(heap, control);
    }
  } else {
    TextPartDoit(heap, part, event, &flags);
  }
  // The part is checked again because ending an edit may have disposed of it.
  if (kx::ObjLive(heap, part, kHdr) && (kx::PartHdr(heap, part)->flags & kTextFlagReportChange) &&
      (kx::PartHdr(heap, part)->flags & kTextFlagChanged)) {
    kx::PartHdr(heap, part)->flags &= ~kTextFlagChanged;
    flags |= kTextResultChanged;
  }
  return flags;
}

void TextPartResetMode(OHeap heap, int32 part) {
  if (!kx::ObjLive(heap, part, kHdr)) return;
  int32 &flags = kx::PartHdr(heap, part)->flags;
  // Both flags must be set; a part with just one of them is left alone.
  if ((flags & (kTextFlagDigitalBound | kTextFlagModeReset)) != (kTextFlagDigitalBound | kTextFlagModeReset)) return;
  kx::UndoBackupObj(heap, part);
  // Fetched anew rather than through the reference above, which would be stale if the backup moved
  // the heap.
  kx::PartHdr(heap, part)->flags &= ~(kTextFlagDigitalBound | kTextFlagModeReset);
  TRec te = kx::TextPartRecord(heap, part);
  if (!te) return;
  int32 mode = TGetMode(te);
  // Replaces the low four bits and keeps the rest: 0x23 becomes 0x21 for centred text and 0x24
  // otherwise.
  mode = (mode & ~0xF) | ((kx::PartHdr(heap, part)->flags & kTextFlagCentred) ? 1 : 4);
  TSetMode(te, mode, 0);
  // Set again, the rectangle lays the text out anew.
  Rect outer;
  TGetRect(te, &outer, nullptr);
  TSetRect(te, &outer);
}

void TextPartPaste(TRec edit, TRec target, Bool32 redraw, Bool32 replaceOnly) {
  // Each handle and what it points to is tested, so an empty edit or target leaves everything
  // unchanged.
  if (!edit || !*edit || !target || !*target || !(*edit)->text || !*(*edit)->text) return;
  // An end of 0x7fffffff selects the whole text whatever its length, so the insertion replaces it.
  // Otherwise the target's own selection applies.
  if (replaceOnly) {
    (*target)->selStart = 0;
    (*target)->selEnd = 0x7fffffff;
  }
  LStrHandle text = (*edit)->text;
  // TInsert keeps the target's current style: the pasted text takes its font.
  TInsert(target, (*text)->str, (*text)->cnt);
  if (redraw) ObjDrawTextRecord(target, 0, 0);
}

// The hit tests and actions of slides, knobs and colour ramps: the arrows,
// the Up and Down keys and the housing step or drag the active thumb's
// value (one element of a multi-thumb slide), a picked tick label sets it,
// the thumbs follow range and layout changes, a thumb or display in use
// becomes the active one, text labels follow edits on the scale and on any
// thumb's ring display; the ramp's bar sets the value at the mouse.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kxclasses.h"
#include "kxctlaction.h"
#include "kxdataptr.h"
#include "kxdatatype.h"
#include "kxincdec.h"
#include "kxkeynav.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxparts.h"
#include "kxrange.h"
#include "kxscale.h"
#include "kxslide.h"
#include "kxslideact.h"
#include "kxtypemgr.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgrect.h"
#include "winput.h"

using namespace kx::panel;

namespace {

constexpr int32 kKindDDO = kx::FourCC("DDO "), kKindCOSM = kx::FourCC("COSM");
constexpr int32 kActionPopup = 4, kActionOperate = 14, kActionKey = 15;
constexpr int32 kPartArrowUp = 6, kPartArrowDown = 7, kPartThumbFill = 31, kPartRampBar = 41,
                kPartStrip = 69, kPartOffscreen = 44;
constexpr int32 kPhaseDown = 1, kPhaseUp = 2, kPhaseMoved = 3;
constexpr int32 kReplyKeep = 0x1, kReplyValue = 0x8, kReplyMem = 0x10, kReplyText = 0x40, kReplyBounds = 0x80,
                kReplyRange = 0x200, kReplyMoveOn = 0x800;
constexpr int32 kSlideFlagDragDisplay = 0x100, kSlideFlagArrowColours = 0x800000;
constexpr int32 kNavEnter = 43;
constexpr int32 kTextFlagRedraw = 0x80000;

ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }
// A repeat of a held key counts as a key just like the first press.
bool IsKey(const HitReply *p) { return p && p->event && (p->event->kind == weKey || p->event->kind == weKeyRepeat); }
// The key code is the low 16 bits of the event word. Without a record or event the answer is 0.
int32 KeyOf(const HitReply *p) { return p && p->event ? p->event->data[kEvWordKey] & 0xFFFF : 0; }

// The slide's value: its type, and the element of one thumb.
struct SlideValue {
  // A slide without a type descriptor leaves td null and count at 0, so Elem refuses every thumb
  // and callers need no separate check.
  ConstTDPtr td = nullptr;
  bool cluster = false;
  int32 count = 0, size = 0;
  explicit SlideValue(OHeap heap, int32 slide) {
    const TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, slide)->typeDesc;
    td = id ? TMGetTypeDesc(heap, id) : nullptr;
    if (!td) return;
    cluster = TDCode(td) == kTDCluster;
    // A plain number counts as one thumb, so a single-thumb slide and a cluster with one element
    // per thumb go through the same code.
    count = cluster ? TDCount(td) : 1;
    size = DataSize(td);
  }
  // The thumb's element and its numeric code; null when none.
  void *Elem(void *datum, int32 thumb, int32 *code) const {
    *code = 0;
    // The bounds test comes before any address is worked out. With three elements, thumbs 0 to 2
    // pass and 3 gives null.
    if (!datum || !td || thumb < 0 || thumb >= count) return nullptr;
    ConstTDPtr cursor = td;
    // TDClusterElemOffset gets the cursor by address. Afterwards the cursor is read as the
    // element's own type, not the cluster's.
    void *at = cluster ? TDClusterElemOffset(&cursor, static_cast<UPtr>(datum), thumb) : datum;
    if (!at || !cursor) return nullptr;
    // Codes 0x11 to 0x1E are folded onto the plain numeric ones by taking off 0x10, so 0x16
    // becomes 6. A result outside 1 to 11 is refused: 0x1C becomes 12 and the answer is null. The
    // code is still written then, so callers must test the pointer and not the code.
    const int32 c = TDCode(cursor);
    *code = c >= 21 && c <= 23 ? c & ~0x10 : c >= 0x11 && c <= 0x1E ? c - 0x10 : c;
    return *code >= 1 && *code <= 11 ? at : nullptr;
  }
};

bool Operable(OHeap heap, int32 obj) {
  // Edit mode overrides both flags, so a greyed or disabled control can still be stepped while the
  // panel is being edited.
  return EditMode(heap) || !(H(heap, obj)->flags & (kPFlagGreyed | kPFlagDisabled));
}

int32 ActiveThumb(OHeap heap, int32 slide) { return kx::ObjRec<SlideRec>(heap, slide)->activeThumb; }

// The ring display of a thumb refuses an item that is disabled, except in
// edit mode.
bool RingRefuses(OHeap heap, int32 slide, int32 thumb, float64 value) {
  // This refuses only on firm evidence. A missing display, one that is not a ring, edit mode, an
  // absent item table or an item outside the table lets the value through.
  const int32 display = ObjFindPart(heap, slide, kPartDigitalOf, thumb);
  if (!HasHdr(heap, display) || ClassOf(heap, display) != kClassRing || EditMode(heap)) return false;
  auto *itemsOf = ObjEditHooks().ringItemData;
  UHandle items = itemsOf ? itemsOf(heap, display) : nullptr;
  // The cast cuts off the fraction, so 2.7 is looked up as item 2.
  const int32 item = static_cast<int32>(value);
  // The table is one count word followed by one word per item. Item 3 sits in word 4, so five
  // words must exist, which is the 4 * (3 + 2) = 20 bytes tested here before anything is read.
  if (!items || !*items || item < 0 || AZGetHandleSize(items) < 4 * (item + 2)) return false;
  const int32 *words = reinterpret_cast<const int32 *>(*items);
  // Bit 0 of an item's word marks it as disabled. The count is tested as well as the handle size,
  // because the handle may be longer than the items in use.
  return item < words[0] && (words[1 + item] & 1);
}

// Stores a value into the thumb's element with an undo backup (only when
// it changes) and the range status; 0x8 when it changed, 0x10 on memory.
int32 StoreThumb(OHeap heap, int32 slide, int32 thumb, float64 value) {
  // The steps run from cheap to costly: find the element, convert, compare, ask the ring, back up,
  // write. The early returns give 0 and leave value and undo untouched.
  const SlideValue v(heap, slide);
  void *datum = CtlValuePtr(heap, slide);
  int32 code = 0;
  void *at = v.Elem(datum, thumb, &code);
  if (!at) return 0;
  alignas(8) uInt8 next[16] = {};
  // The value is converted to the element's own type first, so the comparison is between stored
  // bytes. A mouse move too small to change an integer element therefore counts as no change.
  ConvertNum(kNumF64, &value, code, next);
  const int32 size = NumSize(static_cast<NumType>(code));
  if (size <= 0 || std::memcmp(next, at, static_cast<size_t>(size)) == 0) return 0;
  // The ring is asked before the backup, so a refused item leaves no undo step behind.
  if (RingRefuses(heap, slide, thumb, value)) return 0;
  if (auto *backup = ObjDataHooks().undoBackupData)
    if (backup(heap, slide)) return kReplyMem;
  // The value pointer and the element are looked up again after the backup hook has run. The write
  // must not rely on an address taken before that call.
  datum = CtlValuePtr(heap, slide);
  at = v.Elem(datum, thumb, &code);
  if (!at) return 0;
  std::memcpy(at, next, static_cast<size_t>(size));
  // The range status is computed from the stored value, so this has to follow the copy.
  UpdatePartRangeStatus(heap, slide);
  return kReplyValue;
}

// The slide shown from the copy taken before the action.
int32 Redisplay(OHeap heap, int32 slide, const std::vector<uInt8> &copy) {
  // An empty copy is passed as a null old value. The reply bits of the display call go back to the
  // caller, which merges them into its own reply.
  const void *now = CtlValuePtr(heap, slide);
  if (!now) return 0;
  return kx::DisplayValNoBkup(heap, slide, copy.empty() ? nullptr : copy.data(), now);
}

// The thumbs moved to the values (SlideShowValue mode 5).
void PlaceThumbs(OHeap heap, int32 slide) {
  if (const void *now = CtlValuePtr(heap, slide)) SlideDisplayValues(heap, slide, nullptr, now, 5);
}

// One held arrow: the record of the press, kept while it lasts (tracking
// is modal).
struct ArrowPress {
  // The defaults match no real slide or thumb. Once the record is reset on release, the next step
  // is set up as a new press, even if it arrives marked as a repeat.
  int32 slide = 0, thumb = -1;
  IncDecRec rec{};
} gArrow;

// Steps the active thumb's element one increment of the slide's data range
// up (dir 1) or down (2); a held arrow repeats.
int32 StepThumb(OHeap heap, int32 slide, int32 dir, bool repeat) {
  // A greyed or disabled slide gives 0, which differs from the memory reply used below when the
  // thumb has no numeric element.
  if (!Operable(heap, slide)) return 0;
  const SlideValue v(heap, slide);
  // The stored active thumb may lie past the current element count. With three elements a stored 5
  // becomes 2. The inner max keeps the upper bound at 0 for a slide without elements, since clamp
  // needs ordered bounds.
  const int32 thumb = std::clamp<int32>(ActiveThumb(heap, slide), 0, std::max(0, v.count - 1));
  int32 code = 0;
  void *at = v.Elem(CtlValuePtr(heap, slide), thumb, &code);
  if (!at) return kReplyMem;
  // A repeat goes on with the old record only for the same slide and the same thumb. Otherwise it
  // starts over with a full setup.
  if (!repeat || gArrow.slide != slide || gArrow.thumb != thumb) {
    gArrow = ArrowPress{slide, thumb, IncDecRec{}};
    gArrow.rec.kind = ClassOf(heap, slide) == kClassSlide ? kIncDecSlide : kIncDecNumeric;
    gArrow.rec.action = static_cast<int16>(dir == 1 ? kIncDecUp : kIncDecDown);
    // The setup must succeed before the record is used. The element's code is put in afterwards,
    // so the step works on the element's type and not on that of the whole value.
    if (!IncDecSetupAt(heap, slide, &gArrow.rec, 0, at)) return 0;
    gArrow.rec.type = static_cast<int16>(code);
  } else {
    gArrow.rec.action = static_cast<int16>(dir == 1 ? kIncDecRepeatUp : kIncDecRepeatDown);
    // The element's address is renewed on every repeat, since the value may have moved since the
    // last step.
    gArrow.rec.destination = at;
  }
  // The step writes the element; the slide is shown by its caller.
  const int32 r = IncDecControl(heap, slide, &gArrow.rec, nullptr, code);
  // Just the value and memory bits pass through. Other bits of the step's reply would be read by
  // the slide's caller as its own.
  return r & (kReplyValue | kReplyMem);
}

}  // namespace

// ---- Text labels ----

int32 SlideSyncDisplays(OHeap heap, int32 control, int32 order) {
  // Thumb order's ring display is the source and the other displays with a ring text receive its
  // label. The result is the number of texts copied, 0 when the source has no text, or -1 on
  // failure. A failure part way leaves the displays already handled with the new text.
  const int32 from = ObjFindPart(heap, control, kPartDigitalOf, order);
  const int32 names = HasHdr(heap, from) ? ObjFindPart(heap, from, kPartRingNames, 0) : 0;
  if (!HasHdr(heap, names) || !kx::ObjBodyFits(heap, names, kMLabelBuf + 4)) return 0;
  const int32 parts = Parts(heap, control);
  int32 synced = 0;
  for (int32 i = 0; i < ObjListCount(heap, parts); ++i) {
    const int32 display = ObjListEntry(heap, parts, i);
    if (!HasHdr(heap, display) || H(heap, display)->partID != kPartDigitalOf) continue;
    const int32 text = ObjFindPart(heap, display, kPartRingNames, 0);
    if (!HasHdr(heap, text) || !kx::ObjBodyFits(heap, text, kMLabelBuf + 4)) continue;
    if (display != from) {
      // The label's handle is kept as a 32-bit word in the text part's body, which is why
      // ObjBodyFits is asked before the word is read.
      UHandle source = reinterpret_cast<UHandle>(static_cast<intptr_t>(kx::OHeapWord(heap, names + kMLabelBuf)));
      UHandle target = reinterpret_cast<UHandle>(static_cast<intptr_t>(kx::OHeapWord(heap, text + kMLabelBuf)));
      if (!source || !*source || !target) continue;
      const int32 size = AZGetHandleSize(source);
      // The backup comes before the resize, so undo holds the old text. The copy below needs the
      // target to have its new size already.
      if (kx::UndoBackupObj(heap, text) || AZSetHandleSize(target, size)) return -1;
      std::memcpy(*target, *source, static_cast<size_t>(size));
      ++synced;
    }
    // The source display skips the copy but is still flagged and redrawn. It is not counted in the
    // result.
    H(heap, text)->flags |= kTextFlagRedraw;
    ObjSendInval(heap, text, kInvalWhole);
  }
  return synced;
}

int32 DisplayStartEdit(OHeap heap, int32 control, ObjPathStep *path, const HitReply *record) {
  // A null record means the first thumb.
  const int32 order = record ? record->partOrder : 0;
  const int32 display = ObjFindPart(heap, control, kPartDigitalOf, order);
  const int32 text = HasHdr(heap, display) ? ObjFindPart(heap, display, kPartRingNames, 0) : 0;
  TRec te = HasHdr(heap, text) ? TextRecOf(heap, text) : nullptr;
  if (!te) return 0;
  if (path) {
    // The caller's array needs room for three steps: the display, its text and a zeroed step as
    // the end mark. They are filled before the focus is requested, so the path may be written even
    // when the answer is 0.
    path[0] = ObjPathStep{display, kKindDDO, kParts, ObjListFind(heap, Parts(heap, display), text)};
    path[1] = ObjPathStep{text, kKindCOSM, kSelf, 0};
    path[2] = ObjPathStep{};
  }
  if (kx::HeapSetKbdFocus(heap, text, 0, reinterpret_cast<UHandle>(te))) return 0;
  // The end lies past any real text, so the whole label is selected and typing replaces it.
  TSelectText(te, 0, 0x7FFFFFFF);
  TActivate(te, 1);
  return 1;
}

namespace {

// The keyboard focus given to a thumb's display: its text when it is a
// ring of item strings, else the display itself.
int32 FocusThumbDisplay(OHeap heap, int32 slide, int32 thumb) {
  const int32 display = ObjFindPart(heap, slide, kPartDigitalOf, thumb);
  // A hidden display is passed over with 0, which callers take as the focus not having moved.
  if (!HasHdr(heap, display) || (H(heap, display)->flags & kPFlagHidden)) return 0;
  // This record is a throwaway that carries the thumb number. DisplayStartEdit reads nothing else
  // from it.
  HitReply r{};
  r.partOrder = thumb;
  if (DisplayStartEdit(heap, slide, nullptr, &r)) return kReplyKeep;
  // Without a ring text, the digital part inside the display is preferred and the display itself
  // is the fallback.
  const int32 digital = ObjFindPart(heap, display, kPartDigital, 0);
  const int32 target = HasHdr(heap, digital) ? digital : display;
  return kx::HeapSetKbdFocus(heap, target, 0, reinterpret_cast<UHandle>(TextRecOf(heap, target))) ? 0 : kReplyKeep;
}

// Copies and refits after the text labels changed.
int32 LabelsChanged(OHeap heap, int32 slide, int32 order) {
  // All displays must hold the same labels before the scale is fitted to the items. A failed sync
  // stops here, so the scale is not refitted to a half-copied set.
  if (SlideSyncDisplays(heap, slide, order) < 0) return kReplyMem;
  const int32 r = SlideFitScaleToItems(heap, slide);
  ObjSendInval(heap, slide, kInvalWhole);
  return r;
}

}  // namespace

// ---- Dragging a thumb ----

MgErr SlideTrackValue(OHeap heap, int32 control, HitReply *record, int32 event, Bool32 *changed) {
  *changed = 0;
  // A release has nothing to store, since the last move has already written the value.
  if (event != kPhaseDown && event != kPhaseMoved && event != 4) return mgNoErr;
  const int32 scale = ObjFindPart(heap, control, kPartScale, 0);
  if (!HasHdr(heap, scale) || !record) return mgNoErr;
  // The active thumb moves, whatever thumb the record names. SlideODoitMethod therefore makes a
  // pressed thumb active before it calls this.
  const int32 thumbOrder = ActiveThumb(heap, control);
  float64 value = 0;
  if (ClassOf(heap, control) == kClassKnob) {
    // A knob works out its value from the mouse point in KnobTrackValue, so the part test and
    // pixel clamp of the other branch do not apply to it.
    KnobDrag drag{event, record->where, kPartThumb};
    Bool32 moved = 0;
    if (const MgErr err = KnobTrackValue(heap, control, drag, &value, &moved)) return err;
    if (!moved) return mgNoErr;
  } else {
    const int32 part = record->partID;
    if (part != kPartThumb && part != kPartHousing && part != kPartThumbFill) return mgNoErr;
    const int32 at = ScaleObjRec(heap, scale) ? ScaleObjRec(heap, scale)->dsOffset : 0;
    const ScaleData *d = ScaleDataOf(heap, scale);
    if (!d) return mgNoErr;
    // A horizontal scale reads the mouse's h, any other scale its v.
    int16 px = (H(heap, scale)->flags & kScaleFlagHorizontal) ? record->where.h : record->where.v;
    // rMin may be the larger pixel, so the two ends are sorted first. With rMin 200 and rMax 20, a
    // mouse at 230 gives 200, and dragging past the end holds the thumb at the end value.
    px = static_cast<int16>(std::clamp<int32>(px, std::min(d->rMin, d->rMax), std::max(d->rMin, d->rMax)));
    if (ScalePixelToValue(heap, at, kNumF64, &px, &value)) return mgNoErr;
    // The record is rewritten as a hit on the active thumb, so a press on the housing or the fill
    // counts as a thumb drag from here on.
    record->partID = kPartThumb;
    record->partOrder = thumbOrder;
  }
  // An unchanged or refused value is no error: changed stays 0 and the result is mgNoErr.
  const int32 r = StoreThumb(heap, control, thumbOrder, value);
  if (r & kReplyMem) return mFullErr;
  *changed = (r & kReplyValue) ? 1 : 0;
  return mgNoErr;
}

// ---- Hit tests ----

namespace {

int32 FrameHandle(OHeap heap, int32 obj, const HitTestMsg *m, HitReply *r) {
  const int32 frame = ObjFindPart(heap, obj, kPartFrame, 0);
  if (!HasHdr(heap, frame)) return -1;
  // The hook works on a local mode, so the reply keeps its old mode and handle when no handle is
  // found.
  int32 mode = r->resizeMode;
  const int32 handle = PanelHooks().findResizeHandle
                           ? PanelHooks().findResizeHandle(heap, frame, &H(heap, frame)->bounds, m->where, &mode)
                           : -1;
  if (handle >= 0) r->handle = handle, r->resizeMode = mode;
  return handle;
}

bool Customising(OHeap heap) { return RootWord(heap, kRootCtlEditWord) != 0; }

}  // namespace

int32 SlideOHitTestMethod(OHeap heap, int32 slide, ObjArg msgArg, ObjArg stepArg, ObjArg replyArg) {
  // The numeric class decides what was hit. The code below only fills in details of the reply and
  // leaves the answer as it is.
  int32 answer = ClassHitTest(kClassNumeric, heap, slide, msgArg, stepArg, replyArg);
  const HitTestMsg *m = msgArg.Ptr<const HitTestMsg>();
  HitReply *r = replyArg.Ptr<HitReply>();
  if (!answer || !m || !r) return answer;
  const int32 part = r->partID;
  switch (answer) {
    case kHRResize:
      if (part == kPartFrame) FrameHandle(heap, slide, m, r);
      break;
    case kHRDrag:
      if (part == kPartDigitalOf && (m->modifiers & kHitModControl)) {
        // A control-drag on a thumb's display is turned into a drag of the slide, so the reply
        // must name the slide as the object.
        r->obj = slide;
        r->dragFlags = (H(heap, slide)->flags & kSlideFlagDragDisplay) ? 2 : 0;
      }
      break;
    case kHRHover:
      if (part == kPartHousing || part == kPartThumb || part == kPartThumbFill)
        r->track = Rect{m->where.v, m->where.h, static_cast<int16>(m->where.v + 1), static_cast<int16>(m->where.h + 1)};
      break;
    case kHRColorPick:
      if (part == kPartThumbFill) r->colorMask = 0x8B00;
      if ((part == kPartArrowUp || part == kPartArrowDown) && (H(heap, slide)->flags & kSlideFlagArrowColours) &&
          !Customising(heap))
        r->colorMask = 0x8B00;
      break;
    default:
      break;
  }
  return answer;
}

int32 KnobOHitTestMethod(OHeap heap, int32 knob, ObjArg msgArg, ObjArg stepArg, ObjArg replyArg) {
  // The slide's test runs first, so a frame hit already has its handle and mode when the knob adds
  // its own bits.
  const int32 answer = SlideOHitTestMethod(heap, knob, msgArg, stepArg, replyArg);
  const HitTestMsg *m = msgArg.Ptr<const HitTestMsg>();
  HitReply *r = replyArg.Ptr<HitReply>();
  if (answer != kHRResize || !m || !r) return answer;
  // The control key adds bit 0x4 to the 0x8 that a resize of these parts gets anyway.
  const int32 bit = (m->modifiers & kHitModControl) ? 0xC : 0x8;
  if ((r->partID == kPartHousing || r->partID == kPartFrame) && !Customising(heap)) {
    // The bits are added with OR to keep the mode FrameHandle may have set.
    r->resizeMode |= bit;
    const int32 scale = ObjFindPart(heap, knob, kPartScale, 0);
    const int32 face = ObjFindPart(heap, knob, r->partID, 0);
    // The minimum size is set only when the scale and the part that was hit both exist and their
    // rectangles pass this test.
    if (HasHdr(heap, scale) && HasHdr(heap, face) && DRectInRect(&H(heap, scale)->bounds, &H(heap, face)->bounds))
      r->minSize = 50;
  }
  // The thumb gets the bit even while the control is being customised, unlike the housing and the
  // frame.
  if (r->partID == kPartThumb) r->resizeMode |= bit;
  return answer;
}

int32 ColorRampOHitTestMethod(OHeap heap, int32 ramp, ObjArg msgArg, ObjArg stepArg, ObjArg replyArg) {
  const int32 answer = ClassHitTest(kClassNumeric, heap, ramp, msgArg, stepArg, replyArg);
  const HitTestMsg *m = msgArg.Ptr<const HitTestMsg>();
  HitReply *r = replyArg.Ptr<HitReply>();
  if (!m || !r) return answer;
  if (answer == kHRResize && r->partID == kPartFrame) FrameHandle(heap, ramp, m, r);
  const int32 part = r->partID;
  if (answer == kHRColorPick &&
      (part == kPartRampBar || part == kPartStrip || part == kPartLoColorBox || part == kPartHiColorBox) &&
      !(r->colorMask & 0x8000))
    r->colorMask = 0x100;
  return answer;
}

// ---- Actions ----

namespace {

// The part an action is for, read from the path before the action runs:
// the scale or a ring display write their own inner part's id into the
// record, which must not decide what the slide does afterwards.
struct Acting {
  // Zeros mean that the action is not for a part. An id of 0 matches none of the part tests, so no
  // part branch is taken by accident.
  int32 part = 0, id = 0, order = 0;
};
Acting ActingPart(OHeap heap, int32 obj, const ObjPathStep *s) {
  Acting a;
  if (!s || s->link != kParts) return a;
  const int32 parts = Parts(heap, obj);
  if (s->index < 0 || s->index >= ObjListCount(heap, parts)) return a;
  a.part = ObjListEntry(heap, parts, s->index);
  // A fresh record is returned here because part has already been written and would otherwise hold
  // an object without a header.
  if (!HasHdr(heap, a.part)) return Acting{};
  a.id = H(heap, a.part)->partID;
  a.order = H(heap, a.part)->partOrder;
  return a;
}

// The value's bytes before the action (a cluster of thumbs is flat).
std::vector<uInt8> CopyValue(OHeap heap, int32 obj) {
  const SlideValue v(heap, obj);
  const auto *now = static_cast<const uInt8 *>(CtlValuePtr(heap, obj));
  // An empty result is valid and makes Redisplay pass no old value.
  if (!now || v.size <= 0) return {};
  return std::vector<uInt8>(now, now + v.size);
}

}  // namespace

int32 SlideODoitMethod(OHeap heap, int32 slide, ObjArg actionArg, ObjArg stepArg, ObjArg param) {
  if (!HasHdr(heap, slide)) return 0;
  const int32 action = actionArg.Int();
  const auto *s = stepArg.Ptr<const ObjPathStep>();
  HitReply *p = param.Ptr<HitReply>();
  const bool self = s && s->obj == slide && s->link == kSelf;
  // Both the acting part and the copy must be taken before ClassDoit or StepThumb runs, since
  // these may change the record and the value.
  const Acting acting = ActingPart(heap, slide, s);
  std::vector<uInt8> copy;
  if (action == kActionOperate || action == kActionKey) copy = CopyValue(heap, slide);

  // The arrows and the Up and Down keys step the active thumb alone.
  const int32 key = IsKey(p) ? KeyOf(p) : 0;
  // The part and the direction must agree, so an arrow part with the other direction goes to the
  // numeric class like any other action.
  const bool arrow = action == kActionOperate && p &&
                     ((acting.id == kPartArrowUp && p->arrowDir == 1) || (acting.id == kPartArrowDown && p->arrowDir == 2));
  if (arrow || (self && action == kActionKey && (key == vkUp || key == vkDown))) {
    int32 r = 0;
    // The release drops the record of the press and takes no further step.
    if (arrow && p->phase == kPhaseUp) {
      gArrow = ArrowPress{};
      return 0;
    }
    const int32 dir = arrow ? p->arrowDir : key == vkUp ? 1 : 2;
    // Only a held mouse arrow is marked as a repeat. Repeats of the Up and Down keys each count as
    // a new press.
    r = StepThumb(heap, slide, dir, arrow && p->phase == kPhaseMoved);
    if (r & kReplyMem) return r;
    if (r & kReplyValue) r |= Redisplay(heap, slide, copy);
    // The keep bit is returned even when the value did not move, for instance on a greyed slide.
    return r | kReplyKeep;
  }

  int32 r = ClassDoit(kClassNumeric, heap, slide, actionArg, stepArg, param);
  // A key that ends on a hidden digital display redraws the slide.
  if (action == kActionKey && acting.id == kPartDigitalOf && (H(heap, acting.part)->flags & kPFlagHidden) &&
      (key == vkFinish || (key == vkEnter && !(RootWord(heap, kRootDialogWord) && !EditMode(heap)))))
    ObjSendInval(heap, slide, kInvalValues);
  // Bit 0x10 is the memory reply. An empty reply also ends here, so the drag and focus code below
  // needs a non-zero answer from the numeric class.
  if ((r & 0x4010) || r == 0) return r;
  const bool labels = H(heap, slide)->flags & kSlideFlagItemLabels;

  if (acting.id == kPartScale) {
    if (action == kActionOperate && (r & kReplyValue) && p && !EditMode(heap)) {
      // The picked tick label's item becomes the active thumb's value.
      const int32 stored = StoreThumb(heap, slide, ActiveThumb(heap, slide), static_cast<float64>(p->operateObj));
      if (stored & kReplyMem) return stored;
      r &= ~kReplyValue;
      if (stored & kReplyValue) r |= kReplyValue | Redisplay(heap, slide, copy);
    } else if (action == kActionOperate) {
      // In edit mode, or without a stored pick, the scale's value bit must not be reported as a
      // change of the slide's value.
      r &= ~kReplyValue;
    }
    if (r & (kReplyRange | kReplyBounds)) {
      // New ends of the scale give the same values new pixels, so the thumbs are placed again
      // although no value changed.
      PlaceThumbs(heap, slide);
      r &= ~kReplyRange;
    }
    if (labels && action == kActionKey && (r & kReplyText)) {
      r |= LabelsChanged(heap, slide, ActiveThumb(heap, slide));
      kx::VIDocMod(kx::HeapVI(heap), 0x80000800);
    }
  } else {
    if (action == kActionKey && acting.id == kPartUnitLabel && (r & 0x10000)) r |= SlideFitScaleToItems(heap, slide);
    const SlideValue v(heap, slide);
    if (self && action == kActionKey && RootWord(heap, kRootFocusWord) == slide &&
        (key == kNavNext || key == kNavPrev || key == kNavBound || key == kNavEnter)) {
      // Going backwards enters at the last thumb's display, the other keys at the first. With
      // three thumbs that is 2 or 0.
      r |= FocusThumbDisplay(heap, slide, key == kNavPrev ? v.count - 1 : 0);
    } else if (action == kActionKey && acting.id == kPartDigitalOf && (r & kReplyMoveOn)) {
      // Tab from one thumb's display goes on to the next (previous) one;
      // past the last, the focus leaves the slide.
      const int32 next = acting.order + (key == kNavPrev ? -1 : 1);
      // With three thumbs, next from thumb 2 gives 3, which is out of range, so the move-on bit
      // stays and the focus leaves the slide.
      if (next >= 0 && next < v.count) {
        const int32 got = FocusThumbDisplay(heap, slide, next);
        // The bit is cleared only if the neighbour took the focus. A hidden display gives 0, and
        // the focus then moves on out of the slide.
        if (got) r = (r & ~kReplyMoveOn) | got;
      }
    }
    // This must come before the tracking below, which stores into the active thumb. Otherwise
    // pressing thumb 1 while thumb 0 is active would move thumb 0.
    const bool inUse = (action == kActionOperate && (r & kReplyKeep)) || (r & kReplyValue);
    if (inUse && (acting.id == kPartThumb || acting.id == kPartDigitalOf) && acting.order != ActiveThumb(heap, slide)) {
      kx::ObjRec<SlideRec>(heap, slide)->activeThumb = acting.order;
      ObjSendInval(heap, slide, kInvalValues);
    }
    // When the class has already changed the value, it just needs showing. Tracking the mouse is
    // the other case, so one action does not store twice.
    if (r & kReplyValue) {
      r |= Redisplay(heap, slide, copy);
    } else if (action == kActionOperate && p &&
               (acting.id == kPartThumb || acting.id == kPartHousing || acting.id == kPartThumbFill)) {
      Bool32 changed = 0;
      // The class call may have put an inner part's id into the record, and SlideTrackValue tests
      // that id, so the one read from the path is put back.
      p->partID = acting.id;
      if (SlideTrackValue(heap, slide, p, p->phase, &changed)) return kReplyMem;
      if (changed) r |= kReplyValue | Redisplay(heap, slide, copy);
    }
    // The thumb whose display was edited is the source of the labels. For the popup on the slide
    // itself it is the active thumb.
    if (labels && ((action == kActionPopup && self) || (acting.id == kPartDigitalOf && (r & (kReplyText | kReplyRange)))))
      r |= LabelsChanged(heap, slide, acting.id == kPartDigitalOf ? acting.order : ActiveThumb(heap, slide));
    if ((r & kReplyBounds) && (acting.id == kPartThumb || acting.id == kPartHousing)) PlaceThumbs(heap, slide);
  }
  // The mask 0x10380 includes the range and bounds bits. The flag is set only while pMap is held.
  if ((r & 0x10380) && (acting.id == kPartHousing || acting.id == kPartScale || acting.id == kPartOffscreen) &&
      kx::ObjRec<SlideRec>(heap, slide)->pMap)
    H(heap, slide)->flags |= kPFlagSlideRedraw;
  return r;
}

int32 ColorRampODoitMethod(OHeap heap, int32 ramp, ObjArg actionArg, ObjArg stepArg, ObjArg param) {
  if (!HasHdr(heap, ramp)) return 0;
  const int32 action = actionArg.Int();
  HitReply *p = param.Ptr<HitReply>();
  const Acting acting = ActingPart(heap, ramp, stepArg.Ptr<const ObjPathStep>());
  int32 r = ClassDoit(kClassNumeric, heap, ramp, actionArg, stepArg, param);
  // Stop at a memory failure before the scale or the value is touched.
  if (r & kReplyMem) return r;
  const int32 scale = ObjFindPart(heap, ramp, kPartScale, 0);
  if (action == kActionKey && (r & 0x90000) && HasHdr(heap, scale)) {
    // The scale's bounds are worked out before the redraw is requested, so the ramp is drawn with
    // the new ones.
    ScaleRecalcBounds(heap, scale);
    ObjSendInval(heap, ramp, kInvalWhole);
  }
  void *value = CtlValuePtr(heap, ramp);
  // A new range changes how the same value is shown, so it is displayed again with no old value to
  // compare.
  if (acting.id == kPartScale && (r & kReplyRange) && value) r |= 0x10000 | kx::DisplayValNoBkup(heap, ramp, nullptr, value);
  if (action == kActionOperate && p && (acting.id == kPartRampBar || acting.id == kPartStrip) && HasHdr(heap, scale)) {
    // A release stores nothing and gives up the keep bit, which ends the press on the bar.
    if (p->phase == kPhaseUp) return r & ~kReplyKeep;
    if (p->phase != kPhaseDown && p->phase != kPhaseMoved) return r;
    const ScaleData *d = ScaleDataOf(heap, scale);
    ConstTDPtr td = nullptr;
    if (const TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, ramp)->typeDesc) td = TMGetTypeDesc(heap, id);
    if (!d || !td || !value) return r;
    // The bar is read along v alone, and the two ends are sorted as in SlideTrackValue. A mouse
    // beyond the bar gives the value at its end.
    int16 px = static_cast<int16>(std::clamp<int32>(p->where.v, std::min(d->rMin, d->rMax), std::max(d->rMin, d->rMax)));
    float64 v = 0;
    if (ScalePixelToValue(heap, ScaleObjRec(heap, scale)->dsOffset, kNumF64, &px, &v)) return r;
    const int32 code = TDCode(td) >= 0x11 && TDCode(td) <= 0x1E ? TDCode(td) - 0x10 : TDCode(td);
    if (code < 1 || code > 11) return r;
    // The old bytes serve twice: for the test for a change and as the old value for the display.
    // Their length also sets how much is compared and copied.
    std::vector<uInt8> old(static_cast<const uInt8 *>(value), static_cast<const uInt8 *>(value) + NumSize(static_cast<NumType>(code)));
    alignas(8) uInt8 next[16] = {};
    ConvertNum(kNumF64, &v, code, next);
    // An equal value makes no undo step and no redraw, but the keep bit stays so that the drag
    // goes on.
    if (std::memcmp(next, old.data(), old.size()) == 0) return r | kReplyKeep;
    if (auto *backup = ObjDataHooks().undoBackupData)
      if (backup(heap, ramp)) return kReplyMem;
    // The pointer is fetched again after the backup hook, as in StoreThumb. The old bytes are a
    // copy and stay valid.
    if (!(value = CtlValuePtr(heap, ramp))) return r;
    std::memcpy(value, next, old.size());
    UpdatePartRangeStatus(heap, ramp);
    r |= kReplyValue | kReplyKeep | kx::DisplayValNoBkup(heap, ramp, old.data(), value);
  }
  return r;
}

// Slide and knob share one action method, and SlideTrackValue tells them apart by class when a
// thumb is dragged. A change in SlideODoitMethod therefore reaches knobs too.
void RegisterSlideActions() {
  ObjSetMethod<kMsgHitTest>(kClassSlide, SlideOHitTestMethod);
  ObjSetMethod<kMsgHitTest>(kClassKnob, KnobOHitTestMethod);
  ObjSetMethod<kMsgHitTest>(kClassColorRamp, ColorRampOHitTestMethod);
  ObjSetMethod<kMsgDoit>(kClassSlide, SlideODoitMethod);
  ObjSetMethod<kMsgDoit>(kClassKnob, SlideODoitMethod);
  ObjSetMethod<kMsgDoit>(kClassColorRamp, ColorRampODoitMethod);
}

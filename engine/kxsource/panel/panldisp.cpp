// Value display: the one road by which a value reaches the screen
// (DisplayCtrlValue), and the DisplayVal method of every front-panel class,
// which decides from the old and the new value whether anything visible
// changed and draws the changed parts or invalidates them.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kxdatatype.h"
#include "kxdevmgr.h"
#include "kxfpdata.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxblink.h"
#include "kxpanel.h"
#include "kxtaglist.h"
#include "kxpartdraw.h"
#include "kxscalemap.h"
#include "kxparts.h"
#include "kxcfgkeys.h"
#include "kxsettings.h"
#include "kxtextpart.h"
#include "kxslide.h"
#include "kxtypemgr.h"
#include "kxunitlabels.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgnumhelp.h"
#include "mgpath.h"
#include "mgrect.h"
#include "mgtextedit.h"
#include "sbar.h"
#include "wport.h"

using namespace kx::panel;

// One set of switches serves the whole engine and is built on first use. The DV wrapper copies it
// before a method and puts it back afterwards, so a display method may set a switch without
// undoing it, and the objects it sends to inherit the setting.
PanelDisplayFlags &DisplayFlags() {
  static PanelDisplayFlags flags;
  return flags;
}

namespace {

constexpr int32 kFlagShowAgain = 0x80000;    // redraw even though the index did not change
constexpr int32 kFlagSelfSizing = 0x20000;   // a text part sized to its text
constexpr int32 kFlagEscaped = 0x1000000;    // a label shows special characters as backslash codes
constexpr int32 kFlagBoolPressed = 0x40000;  // a Boolean shows its transition images while pressed
constexpr int32 kFlagMLabelOverride = 0x40000000;
constexpr int32 kFlagColorTransparent = 0x100000;  // a Color Box offers the transparent colour
constexpr int32 kFlagShowSelection = 0x20000;      // an array shows its selection
// The action is a two-bit field, so it is compared under its mask: 0x100 means suspend, but 0x300
// does not, although it contains the same bit. kDswOwnerShows tells a control that its owner deals
// with the range status. kDswStatus covers the two status bits.
constexpr int32 kDswSuspend = 0x100, kDswActionMask = 0x300, kDswOwnerShows = 0x2000, kDswStatus = 0xC;
constexpr int32 kHeapFlagAlwaysShow = 0x1000000, kHeapFlagClip = 0x200000;
constexpr uInt32 kVIStateShowClosed = 0x8000;
constexpr uInt32 kVIFlagTransaction = 0x4000000;
constexpr DColor kTransparentColour = 0x1000000;
// The text room of an LText. A longer number is cut to this length, and a longer path is replaced
// by an error code.
constexpr int32 kTextBuf = 1024;

ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }
PanelDisplayFlags &F() { return DisplayFlags(); }

// The displayHidden switch makes hidden objects count as visible for the methods below.
bool Hidden(OHeap heap, int32 obj) { return (H(heap, obj)->flags & kPFlagHidden) && !F().displayHidden; }
bool Greyed(OHeap heap, int32 obj) { return (H(heap, obj)->flags & kPFlagGreyed) != 0; }
bool Overlapped(OHeap heap, int32 obj) { return (H(heap, obj)->flags & kPFlagOverlap) != 0; }

// Returns the result bit along with sending the message, so that a method can return it or merge
// it into its own result in one step.
int32 Inval(OHeap heap, int32 obj, int32 kind) {
  ObjSendInval(heap, obj, kind);
  return kDVInvalidated;
}

// Without the hook the kind is 0, which IsChart rejects, so such a graph is displayed without the
// chart steps.
int32 KindOfGraph(OHeap heap, int32 graph) {
  auto *kindOf = ObjEditHooks().graphKind;
  return kindOf ? kindOf(heap, graph) : 0;
}

// The reference points into the heap block. Callers ask for it again after a send and do not keep
// it, since the heap may have moved. Test the object with IsDDO first.
int16 &Dsw(OHeap heap, int32 obj) { return kx::ObjRec<DataDisplayObjectRec>(heap, obj)->dsw; }
// This tests the size of the body and not the class: anything large enough to hold the record
// passes, which is what reading dsw and typeDesc needs.
bool IsDDO(OHeap heap, int32 obj) { return kx::ObjBodyFits(heap, obj, sizeof(DataDisplayObjectRec)); }

ConstTDPtr ControlTD(OHeap heap, int32 control) {
  if (!IsDDO(heap, control)) return nullptr;
  const TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, control)->typeDesc;
  return id ? TMGetTypeDesc(heap, id) : nullptr;
}

// The numeric code of a control's type (unit types as their plain type).
int32 NumCode(ConstTDPtr td) {
  if (!td) return kNumNone;
  int32 code = TDCode(td);
  // The unit codes lie 0x10 above their plain counterparts. Whatever is outside the plain numeric
  // range after this step becomes kNumNone, which callers take as no number at all.
  if (code >= kTDF32Unit && code <= kTDCExtUnit) code -= 0x10;
  return code >= kNumI8 && code <= kNumCExt ? code : kNumNone;
}

// The old value's bytes equal the new value's over the control's data size.
bool SameValue(OHeap heap, int32 obj, const void *oldV, const void *newV) {
  if (!oldV) return false;
  ConstTDPtr td = ControlTD(heap, obj);
  const int32 size = td ? DataSize(td) : 0;
  // A missing old value, a missing type or a size of 0 all count as different, so doubt leads to a
  // redraw. The comparison is by bytes: 0.0 and -0.0 differ, while two NaNs with the same bits are
  // equal.
  return size > 0 && std::memcmp(oldV, newV, static_cast<size_t>(size)) == 0;
}

// Prologue step 4: the range status shown by the control itself.
int32 RangeDisplay(OHeap heap, int32 obj, const void *value) {
  if (!IsDDO(heap, obj)) return 0;
  const int32 dsw = Dsw(heap, obj);
  // The control shows the range status itself only when its action is suspend and its owner has
  // not taken over the display by setting kDswOwnerShows.
  if ((dsw & kDswActionMask) != kDswSuspend || (dsw & kDswOwnerShows)) return 0;
  auto *f = PanelHooks().checkAndShowRange;
  return f ? f(heap, obj, value) : 0;
}
// The range display with a greyed control invalidating instead of drawing.
int32 RangeDisplayGreyed(OHeap heap, int32 obj, const void *value) {
  // The switch is put back here and not left to DV, because the calling method tests it again for
  // its own drawing after this returns.
  const bool keep = F().invalInsteadOfDraw;
  if (Greyed(heap, obj)) F().invalInsteadOfDraw = true;
  const int32 r = RangeDisplay(heap, obj, value);
  F().invalInsteadOfDraw = keep;
  return r;
}
// Used by the containers once their elements are done. The result so far passes through unchanged
// when the action is not suspend or no hook is installed.
int32 OwnerRangeStatus(OHeap heap, int32 obj, const void *value, int32 result) {
  if (!IsDDO(heap, obj) || (Dsw(heap, obj) & kDswActionMask) != kDswSuspend) return result;
  auto *f = PanelHooks().showRangeStatus;
  return f ? f(heap, obj, value, result) : result;
}


// A long string record (int32 count, then the bytes) built in a buffer.
struct LText {
  // The count stands directly before the bytes, the layout LabelDV reads, so the address of an
  // LText can be sent as a label's new value. The bytes start out unset, and only the first count
  // of them mean anything.
  int32 count = 0;
  char bytes[kTextBuf];
};

// A number formatted in the control's type and format.
void FormatNumber(OHeap heap, int32 control, const void *value, LText *out) {
  out->count = 0;
  const int32 code = NumCode(ControlTD(heap, control));
  if (code == kNumNone) return;
  // Only the low 16 bits of the word are the format.
  const int16 format = static_cast<int16>(Word(heap, control, kNumFormat) & 0xFFFF);
  const int32 n = NumToText(value, code, format, out->bytes, kTextBuf);
  // A negative length gives an empty text, and one over 1024 is cut to 1024, so count stays within
  // the buffer.
  out->count = n < 0 ? 0 : (n > kTextBuf ? kTextBuf : n);
}

// The second and the digital display of a ring or numeric: a part that
// sizes itself to its text makes its owner refit around it.
int32 RefitAround(OHeap heap, int32 owner, int32 part, int32 partId, int32 result) {
  if (!(H(heap, part)->flags & kFlagSelfSizing)) return result;
  // The bounds change between the two invalidations: the first covers the area the owner is
  // leaving, the second the area it now takes. With only one of them, either old pixels would stay
  // or new ones would be missing.
  Inval(heap, owner, kInvalWhole);
  ObjSendSetBounds(heap, owner, nullptr, partId);
  Inval(heap, owner, kInvalWhole);
  return result | kDVInvalidated | kDVBoundsChanged;
}

// ---- Decorations ----

int32 MultiCosmDV(OHeap heap, int32 obj, const void *, const void *value) {
  if (Hidden(heap, obj) || !kx::ObjBodyFits(heap, obj, sizeof(MultiCosmeticRec))) return 0;
  const bool big = ClassOf(heap, obj) == kClassBigMultiCosmetic;
  const int32 n = kx::ObjRec<MultiCosmeticRec>(heap, obj)->count;
  // The big class keeps a full RingEntry for each image, with its own bounds and colours. The
  // small one keeps only a 4-byte image word.
  const int32 entry = big ? kRingEntrySize : 4;
  // The whole table must lie inside the object's body before an entry is read by index.
  if (n <= 0 || !kx::ObjBodyFits(heap, obj, kBigMultiEntries + n * entry)) return 0;
  int32 index = *static_cast<const uInt16 *>(value);
  // An index past the end shows the last image: with 4 entries, 9 becomes 3. RingItemIndex relies
  // on such clamping when it answers 0xFFFF.
  if (index >= n) index = n - 1;
  const bool again = H(heap, obj)->flags & kFlagShowAgain;
  RingEntry e{};
  if (big)
    std::memcpy(&e, *heap + obj + kBigMultiEntries + index * kRingEntrySize, sizeof e);
  else
    e = RingEntry{H(heap, obj)->bounds, static_cast<uInt32>(Word(heap, obj, kCosmFgColor)),
                  static_cast<uInt32>(Word(heap, obj, kCosmBgColor)), Word(heap, obj, kBigMultiEntries + 4 * index)};
  const Rect shownBounds = H(heap, obj)->bounds;
  // For the small class the bounds and colours were just taken from the object itself, so only the
  // image can make a difference here.
  const bool sameLook = e.image == Word(heap, obj, kCosmImage) &&
                        e.fg == static_cast<uInt32>(Word(heap, obj, kCosmFgColor)) &&
                        e.bg == static_cast<uInt32>(Word(heap, obj, kCosmBgColor)) &&
                        std::memcmp(&e.bounds, &shownBounds, sizeof shownBounds) == 0;
  int16 &current = kx::ObjRec<MultiCosmeticRec>(heap, obj)->current;
  if (!F().forceDisplay && !again) {
    if (index == current) return 0;
    // Two entries may look alike. Then only the index is noted, and the screen is left alone.
    if (sameLook) {
      current = static_cast<int16>(index);
      return 0;
    }
  }
  H(heap, obj)->flags &= ~kFlagShowAgain;
  // The new look is stored before the drawing is decided, so that a later repaint of an
  // invalidated area finds the new image and colours.
  kx::OHeapWord(heap, obj + kCosmImage) = e.image;
  kx::OHeapWord(heap, obj + kCosmFgColor) = static_cast<int32>(e.fg);
  kx::OHeapWord(heap, obj + kCosmBgColor) = static_cast<int32>(e.bg);
  current = static_cast<int16>(index);
  if (big && std::memcmp(&e.bounds, &shownBounds, sizeof shownBounds) != 0) {
    // The old bounds are invalidated before they are overwritten and the new ones after, so that
    // both areas are repainted when the image moves or changes size.
    Inval(heap, obj, kInvalWhole);
    H(heap, obj)->bounds = e.bounds;
    return Inval(heap, obj, kInvalWhole);
  }
  if (Overlapped(heap, obj) || F().invalInsteadOfDraw) return Inval(heap, obj, kInvalWhole);
  // An image word of 0 stands for no image. The state above has been updated, but nothing is
  // drawn.
  if (e.image) IDraw(e.image, nullptr, &H(heap, obj)->bounds, e.fg, e.bg, kDColorBlack, kDColorWhite);
  return 0;
}

// editing: the heap's active edit text is this label's and was changed.
bool Editing(OHeap heap, int32 label) {
  // All three must hold: the label has a text, the heap's focus text is that same text, and the
  // user has changed it. A label that has the focus but is unchanged may still be overwritten.
  const int32 text = Word(heap, label, kLabelText);
  return text && RootWord(heap, kRootFocusTextWord) == text && (H(heap, label)->flags & kTextFlagChanged);
}

int32 LabelFinish(OHeap heap, int32 label, bool editing) {
  int32 blinking = 0;
  // Climbs the owners to find a blinking one, as the label must then be drawn in the blink's
  // current phase. The climb stops at the first blinking owner, at an owner with partID 0, at one
  // that is not a data display object, or at the depth limit.
  for (int32 owner = H(heap, label)->owner, depth = 0; owner && depth < kMaxNesting && IsDDOKind(heap, owner);
       owner = H(heap, owner)->owner, ++depth) {
    if (BlinkWhichList(heap, owner)) {
      blinking = owner;
      break;
    }
    if (H(heap, owner)->partID == 0) break;
  }
  TRec te = TextRecOf(heap, label);
  // In a dialog that is not in edit mode, text that was being edited is selected as a whole after
  // it is replaced. The large end position means up to the end of the text.
  if (editing && RootWord(heap, kRootDialogWord) && !EditMode(heap) && te) TSelectText(te, 0, 0x7FFFFFFF);
  if (Overlapped(heap, label) || F().invalInsteadOfDraw) return Inval(heap, label, kInvalWhole);
  if (blinking) {
    // The mode is resolved for the blinking owner and the label is drawn through its Draw message,
    // since drawing the text record directly would ignore the blink.
    const int32 mode = BlinkResolveKind(heap, blinking, kDrawNormal);
    ObjSendDraw(heap, label, nullptr, 0, NormalizeDrawMode(heap, mode));
  } else {
    ObjDrawTextRecord(te, 0, 0);
  }
  return 0;
}

// The escaped form: each byte as ExpandToBackslash writes it; the selection
// moved to where its bytes begin.
int32 ReplaceEscaped(TRec te, const uInt8 *bytes, int32 count) {
  int32 selStart = 0, selEnd = 0;
  TGetSelection(te, &selStart, &selEnd);
  // The selection is taken as positions in the raw bytes and moved to the escaped text. If the
  // second of three bytes takes two characters, a selection starting at 2 moves to 3. The value -1
  // marks a position not met in the loop.
  int32 size = 0, newStart = -1, newEnd = -1;
  for (int32 i = 0; i < count; ++i) {
    if (i == selStart) newStart = size;
    if (i == selEnd) newEnd = size;
    // With a null cursor the call only reports the length, so this pass measures and the later one
    // writes.
    size += ExpandToBackslash(nullptr, bytes[i]);
  }
  // A position at or past the last byte is not met in the loop and becomes the end of the escaped
  // text.
  if (newStart < 0) newStart = size;
  if (newEnd < 0) newEnd = size;
  // Asks for at least one byte, so that an empty text still gets a handle and null can be taken as
  // out of memory.
  UHandle out = AZNewHandle(size > 0 ? size : 1);
  if (!out) return kDVMemFull;
  uInt8 *cursor = reinterpret_cast<uInt8 *>(*out);
  for (int32 i = 0; i < count; ++i) ExpandToBackslash(&cursor, bytes[i]);
  const MgErr err = TReplaceText(te, reinterpret_cast<const uInt8 *>(*out), size);
  // Freed before the error is looked at, so that both ways out release the handle.
  AZDisposeHandle(out);
  if (err) return kDVMemFull;
  TSelectText(te, newStart > size ? size : newStart, newEnd > size ? size : newEnd);
  TRecalc(te);
  return 0;
}

int32 LabelDV(OHeap heap, int32 obj, const void *, const void *value) {
  if (Hidden(heap, obj)) return 0;
  TRec te = TextRecOf(heap, obj);
  if (!te) return 0;
  int32 count = 0;
  // The value is a long string record: a count, then the bytes. The count is copied out, so the
  // record need not be aligned, and a negative count is treated as empty.
  std::memcpy(&count, value, 4);
  if (count < 0) count = 0;
  const uInt8 *bytes = static_cast<const uInt8 *>(value) + 4;
  if (!F().forceDisplay) {
    LStrHandle now = TGetText(te);
    const int32 had = now && *now ? (*now)->cnt : 0;
    // The label compares the new bytes with the text it holds and not with an old value. That is
    // why the control methods can send it a null old value and still avoid needless drawing.
    if (had == count && (count == 0 || std::memcmp((*now)->str, bytes, static_cast<size_t>(count)) == 0)) return 0;
  }
  const bool editing = Editing(heap, obj);
  // Text the user is typing is left as it is unless displayIntoEditText asks for it to be
  // replaced. The new value is then dropped with a debug message, and the result is 0.
  if (editing && !F().displayIntoEditText) {
    DBPrintf("can't display val to heapTextObj");
    return 0;
  }
  if (H(heap, obj)->flags & kFlagEscaped) {
    if (const int32 r = ReplaceEscaped(te, bytes, count)) return r;
  } else if (TReplaceText(te, bytes, count)) {
    return kDVMemFull;
  }
  return LabelFinish(heap, obj, editing);
}

int32 MLabelDV(OHeap heap, int32 obj, const void *, const void *value) {
  const bool editing = Editing(heap, obj);
  if (editing && !F().displayIntoEditText) {
    DBPrintf("can't displayVal to HeapTextObj");
    return 0;
  }
  if (Hidden(heap, obj)) return 0;
  // The handle is kept in a 32-bit heap word. It is widened as an unsigned number, because sign
  // extension would spoil an address with the top bit set.
  UHandle strings = reinterpret_cast<UHandle>(static_cast<uintptr_t>(static_cast<uInt32>(Word(heap, obj, kMLabelBuf))));
  int32 count = 0;
  if (strings && *strings && AZGetHandleSize(strings) >= 4) std::memcpy(&count, *strings, 4);
  if (count <= 0) {
    DBAssert(__FILE__, __LINE__, "a multi-label without strings");
    return 0;
  }
  int32 index = *static_cast<const uInt16 *>(value);
  // An index past the end shows the last string, so the 0xFFFF that RingItemIndex gives for an
  // unusable value ends up there too.
  if (index >= count) index = count - 1;
  int32 &shown = kx::OHeapWord(heap, obj + kMLabelIndex);
  // kFlagShowAgain is a one-time request set by an owner such as RingDV. It gets past the
  // equal-index test once and is cleared below.
  if (!F().forceDisplay && index == shown && !(H(heap, obj)->flags & kFlagShowAgain)) return 0;
  shown = index;
  H(heap, obj)->flags &= ~kFlagShowAgain;
  // The override changes only the string on screen. The stored index stays that of the real value,
  // so the comparison above still works next time.
  MultiLabelShowString(heap, obj, (H(heap, obj)->flags & kFlagMLabelOverride) ? F().overrideIndex : index);
  return LabelFinish(heap, obj, editing);
}

// ---- Controls ----

int32 NumDV(OHeap heap, int32 obj, const void *oldV, const void *value) {
  if (Hidden(heap, obj)) return 0;
  // The switch is left on for the digital display's method, which then invalidates and does not
  // draw. DV resets it when this method returns.
  if (Greyed(heap, obj)) F().invalInsteadOfDraw = true;
  // The range status comes before the comparison, because it has to be dealt with even when the
  // value is unchanged.
  int32 r = RangeDisplay(heap, obj, value);
  if (oldV && SameValue(heap, obj, oldV, value)) return r;
  const int32 digital = ObjFindPart(heap, obj, kPartDigital, 0);
  if (!digital) return r;
  alignas(8) uInt8 converted[32];
  const void *shown = value;
  // Only the low 16 bits of the answer tell whether converted holds the number to show. Otherwise
  // the value is shown as it came.
  if (UnitConvertForDisplay(heap, obj, value, 0, converted) & 0xFFFF) shown = converted;
  LText text;
  FormatNumber(heap, obj, shown, &text);
  return r | ObjSendDisplayVal(heap, digital, nullptr, &text);
}

// The disabled bit of a ring's item (bit 0 of its entry in the item data).
bool RingItemDisabled(OHeap heap, int32 ring, int32 item) {
  auto *f = ObjEditHooks().ringItemData;
  UHandle data = f ? f(heap, ring) : nullptr;
  if (!data || !*data || item < 0) return false;
  const int32 size = AZGetHandleSize(data);
  int32 n = 0;
  if (size >= 4) std::memcpy(&n, *data, 4);
  // The data is a 4-byte count followed by 4-byte entries. Both the count and the real handle size
  // are checked: item 2 needs 4 + 4 * 3 = 16 bytes. An item that fails either check counts as
  // enabled.
  if (item >= n || 4 + 4 * (item + 1) > size) return false;
  int32 bits = 0;
  std::memcpy(&bits, *data + 4 + 4 * item, 4);
  return bits & 1;
}

void GreyIfDisabled(OHeap heap, int32 ring, int32 part, int32 item) {
  if (RingItemDisabled(heap, ring, item)) GrayOutRingItem(heap, ring, part);
}


int32 RingDV(OHeap heap, int32 obj, const void *oldV, const void *value) {
  if (Hidden(heap, obj)) return 0;
  int32 r = RangeDisplayGreyed(heap, obj, value);
  if (oldV && SameValue(heap, obj, oldV, value)) return r;
  if (Greyed(heap, obj) || F().invalInsteadOfDraw) return r | Inval(heap, obj, kInvalValues);
  // The value becomes an item index from 0 to 0xFFFF. The 16-bit copy below exists because the
  // multi-label and multi-cosmetic methods read a uInt16 through the value pointer.
  const int32 index = RingItemIndex(NumCode(ControlTD(heap, obj)), value);
  const uInt16 index16 = static_cast<uInt16>(index);
  const int32 items = ObjFindPart(heap, obj, kPartRingEntries, 0);
  const int32 content = ObjFindPart(heap, obj, kPartContent, 0);
  if (items && !content) {
    r |= Inval(heap, items, kInvalWhole);
  } else if (items) {
    auto *ctlEdit = PanelHooks().isCtlEditPart;
    // A part in control editing is drawn unclipped. Otherwise drawing is limited to the content
    // less one pixel on each side, which keeps the item off the content's edge. The restore below
    // depends on the same flag.
    const bool clip = !(ctlEdit && ctlEdit(heap, obj));
    WClipSave saved{};
    if (clip) {
      Rect area = H(heap, content)->bounds;
      DInsetRect(&area, 1, 1);
      WLimitClip(&area, &saved);
    }
    if (Overlapped(heap, items)) {
      if (Overlapped(heap, content)) {
        const Rect ib = H(heap, items)->bounds, cb = H(heap, content)->bounds;
        // When the items lie wholly within the content, invalidating their rectangle is enough.
        // When they stick out, or there is no window, the whole content is invalidated.
        const bool inside = ib.top >= cb.top && ib.left >= cb.left && ib.bottom <= cb.bottom && ib.right <= cb.right;
        if (inside && PanelWindow(heap))
          WInvalRect(PanelWindow(heap), &ib);
        else
          Inval(heap, content, kInvalWhole);
        r |= kDVInvalidated;
      } else {
        // The content is repainted first because the item lies on top of it.
        ObjSendDraw(heap, content, nullptr, 0, kDrawNormal);
        const int32 item = index;
        // The index sent next is at least 0, so a stored -1 cannot equal it, and MLabelDV has to
        // draw the item on the fresh content.
        kx::OHeapWord(heap, items + kMLabelIndex) = -1;
        ObjSendDisplayVal(heap, items, nullptr, const_cast<uInt16 *>(&index16));
        (void)item;
        GreyIfDisabled(heap, obj, items, index);
      }
    } else {
      const int32 shownItem = Word(heap, items, kMLabelIndex);
      // A disabled item is drawn greyed, so a change in that state needs a redraw even if MLabelDV
      // finds the same index. The flag gets it past that test.
      if (!F().forceDisplay && RingItemDisabled(heap, obj, shownItem) != RingItemDisabled(heap, obj, index))
        H(heap, items)->flags |= kFlagShowAgain;
      const int32 rr = ObjSendDisplayVal(heap, items, nullptr, const_cast<uInt16 *>(&index16));
      r |= rr;
      // An invalidated part is painted later by the window's update, so greying it now would be
      // painted over.
      if (!(rr & kDVInvalidated)) GreyIfDisabled(heap, obj, items, index);
    }
    if (clip) WRestoreClip(&saved);
  }
  if (const int32 names = ObjFindPart(heap, obj, kPartRingNames, 0)) {
    r |= ObjSendDisplayVal(heap, names, nullptr, const_cast<uInt16 *>(&index16));
    if (H(heap, names)->flags & kFlagSelfSizing)
      r = RefitAround(heap, obj, names, kPartRingNames, r);
    else
      GreyIfDisabled(heap, obj, names, index);
  }
  if (const int32 digital = ObjFindPart(heap, obj, kPartDigital, 0)) {
    LText text;
    // The digital display shows the raw value and not the item index, so a value outside the item
    // range can still be read there.
    FormatNumber(heap, obj, value, &text);
    r |= ObjSendDisplayVal(heap, digital, nullptr, &text);
    r = RefitAround(heap, obj, digital, kPartDigital, r);
  }
  return r;
}

// A numeric value as an unsigned 32-bit colour.
uInt32 ColourValue(OHeap heap, int32 obj, const void *value) {
  // A control without a numeric type gives colour 0.
  uInt32 c = 0;
  const int32 code = NumCode(ControlTD(heap, obj));
  if (code != kNumNone) ConvertNum(code, value, kNumU32, &c);
  return c;
}

// The T-shaped mark of the transparent colour.
void DrawTransparentMark(const Rect &r) {
  DSelectNormPen(kDColorBlack, kDColorBlack);
  const int16 w = static_cast<int16>(r.right - r.left), h = static_cast<int16>(r.bottom - r.top);
  // The strokes are a fifth of the box and at least one pixel. In a 20 by 20 box at the origin the
  // bar covers rows 4 to 8 and columns 4 to 16, and the stem rows 8 to 16 and columns 8 to 12.
  const int16 bar = static_cast<int16>(h / 5 > 1 ? h / 5 : 1), stem = static_cast<int16>(w / 5 > 1 ? w / 5 : 1);
  const Rect top{static_cast<int16>(r.top + h / 5), static_cast<int16>(r.left + w / 5), static_cast<int16>(r.top + h / 5 + bar),
                 static_cast<int16>(r.right - w / 5)};
  const int16 mid = static_cast<int16>(r.left + (w - stem) / 2);
  const Rect down{top.bottom, mid, static_cast<int16>(r.bottom - h / 5), static_cast<int16>(mid + stem)};
  DPaintRect(&top);
  DPaintRect(&down);
}

int32 ColorBoxDV(OHeap heap, int32 obj, const void *oldV, const void *value) {
  const bool allowT = H(heap, obj)->flags & kFlagColorTransparent;
  // Without the transparent option only the low 24 bits count, so 0x1000000 becomes 0. With it,
  // that one value is kept whole and any other is still cut to 24 bits.
  auto mask = [&](uInt32 c) { return allowT && c == kTransparentColour ? c : (c & 0xFFFFFF); };
  const uInt32 colour = mask(ColourValue(heap, obj, value));
  // Both values are compared after masking, so a difference in the top byte alone causes no
  // redraw.
  if (Hidden(heap, obj) || (oldV && mask(ColourValue(heap, obj, oldV)) == colour)) return 0;
  const int32 swatch = ObjFindPart(heap, obj, 41, 0);
  if (!swatch) return 0;
  // Both swatch colours are stored before the choice between drawing and invalidating, so a later
  // repaint uses the new colour as well.
  kx::OHeapWord(heap, swatch + kCosmFgColor) = static_cast<int32>(colour);
  kx::OHeapWord(heap, swatch + kCosmBgColor) = static_cast<int32>(colour);
  if (Overlapped(heap, swatch) || Greyed(heap, obj) || F().invalInsteadOfDraw) return Inval(heap, swatch, kInvalWhole);
  if (colour == kTransparentColour) {
    const Rect b = H(heap, swatch)->bounds;
    // The transparent colour cannot be seen, so a white box with the mark is painted in its place.
    // The pen is saved around this because both steps select their own.
    DPenSave pen{};
    DSavePen(&pen);
    DSelectNormPen(kDColorWhite, kDColorWhite);
    DPaintRect(&b);
    DrawTransparentMark(b);
    DRestorePen(&pen);
    return 0;
  }
  if (!Hidden(heap, swatch)) ObjSendDraw(heap, swatch, nullptr, 0, kDrawNormal);
  return 0;
}

int32 SlideDV(OHeap heap, int32 obj, const void *oldV, const void *value) {
  if (Hidden(heap, obj)) return 0;
  // Here equal values return before the range status is looked at, unlike in NumDV and RingDV.
  if (oldV && SameValue(heap, obj, oldV, value)) return 0;
  int32 r = RangeDisplayGreyed(heap, obj, value);
  if (Greyed(heap, obj) || F().invalInsteadOfDraw) return r | Inval(heap, obj, kInvalValues);
  return r | SlideDisplayValues(heap, obj, oldV, value, 7);
}

// The long string a string handle holds, as a pointer into the handle or
// to an empty record.
const void *LStrOf(const void *handleAt, const int32 *empty) {
  LStrHandle h = *static_cast<const LStrHandle *>(handleAt);
  // A null or emptied handle and a string of length 0 come out the same, so going from one to the
  // other is no change. The pointer leads into the handle's block and is good only until that
  // block moves.
  return h && *h ? static_cast<const void *>(*h) : empty;
}
bool SameLStr(const void *a, const void *b) {
  int32 na = 0, nb = 0;
  std::memcpy(&na, a, 4);
  std::memcpy(&nb, b, 4);
  // The counts are compared first, so the bytes are read only when both strings have the same
  // length. A negative count compares no bytes.
  return na == nb && std::memcmp(static_cast<const uInt8 *>(a) + 4, static_cast<const uInt8 *>(b) + 4,
                                 static_cast<size_t>(na < 0 ? 0 : na)) == 0;
}

int32 StrDV(OHeap heap, int32 obj, const void *oldV, const void *value) {
  static const int32 kEmpty = 0;
  const void *now = LStrOf(value, &kEmpty);
  if (Hidden(heap, obj) || (oldV && SameLStr(LStrOf(oldV, &kEmpty), now))) return 0;
  // The text part's LabelDV sees this switch and invalidates. DV puts it back after this method.
  if (Greyed(heap, obj)) F().invalInsteadOfDraw = true;
  const int32 text = ObjFindPart(heap, obj, kPartText, 0);
  return text ? ObjSendDisplayVal(heap, text, nullptr, const_cast<void *>(now)) : 0;
}

int32 TagDV(OHeap heap, int32 obj, const void *oldV, const void *value) {
  static const int32 kEmpty = 0;
  const int32 r = StrDV(heap, obj, oldV, value);
  // StrDV returns 0 both when it drew and when nothing changed, so its tests are repeated here to
  // keep unchanged text from being greyed a second time.
  if (Hidden(heap, obj) || (oldV && SameLStr(LStrOf(oldV, &kEmpty), LStrOf(value, &kEmpty)))) return r;
  const int32 text = ObjFindPart(heap, obj, kPartText, 0);
  TRec te = text ? TextRecOf(heap, text) : nullptr;
  if (!te) return r;
  LStrHandle t = TGetText(te);
  // The text is taken back from the text record, so what is judged is what the part really holds
  // after StrDV, including a label that kept the user's typing.
  if (IsValidTagText(t && *t ? (*t)->str : nullptr, t && *t ? (*t)->cnt : 0)) return r;
  Rect b = H(heap, text)->bounds;
  DInsetRect(&b, 1, 1);
  const DColor c = static_cast<DColor>(Word(heap, text, kCosmBgColor));
  // A transparent background offers no colour to grey with, so the general grey is used in that
  // case.
  DGrayOutRect(&b, c == kDColorTransparent ? kGreyPart : c);
  return r;
}

// PathShowText: the path's native text in the text part, or "?%ld" with the
// code when it cannot be converted.
int32 PathShowText(OHeap heap, int32 text, Path p) {
  LText t;
  // The first call, with a count of -1, asks for the length and the second fetches the text. In
  // between the length is checked against the buffer, so a path over 1024 bytes is shown as an
  // error code and is not written past the end.
  t.count = -1;
  MgErr err = FPathToText(p, reinterpret_cast<LStrPtr>(&t));
  if (!err && (t.count < 0 || t.count > kTextBuf)) err = mgArgErr;
  if (!err) {
    t.count = kTextBuf;
    err = FPathToText(p, reinterpret_cast<LStrPtr>(&t));
  }
  if (err) {
    char msg[32];
    // The message fits: a question mark, at most 20 characters for a 64-bit long and the closing
    // zero make 22 of the 32 bytes.
    const int n = std::snprintf(msg, sizeof msg, "?%ld", static_cast<long>(err));
    t.count = n < 0 ? 0 : n;
    std::memcpy(t.bytes, msg, static_cast<size_t>(t.count));
  }
  return ObjSendDisplayVal(heap, text, nullptr, &t);
}

int32 PathDV(OHeap heap, int32 obj, const void *oldV, const void *value) {
  if (Hidden(heap, obj)) return 0;
  const Path now = *static_cast<const Path *>(value);
  const Path was = oldV ? *static_cast<const Path *>(oldV) : nullptr;
  const bool isPath = FIsAPath(now);
  int32 r = 0;
  const int32 text = ObjFindPart(heap, obj, kPartText, 0);
  // Runs when there is no old value or when the value changes between a path and not a path. Only
  // then do the text's lock and the glyph have to follow.
  if (!oldV || (FIsAPath(was) != 0) != isPath) {
    if (text) {
      if (isPath)
        H(heap, text)->flags &= ~kPFlagTextLocked;
      else
        H(heap, text)->flags |= kPFlagTextLocked;
    }
    if (const int32 glyph = ObjFindPart(heap, obj, 43, 0)) r |= Inval(heap, glyph, kInvalWhole);
  }
  // The lock and the glyph are dealt with before this return, so a greyed control keeps the right
  // state for its later repaint.
  if (Greyed(heap, obj) || F().invalInsteadOfDraw) return r | Inval(heap, obj, kInvalValues);
  // The test for a missing old value comes first, so the null that then stands for the old path is
  // not compared.
  if ((!oldV || FPathCmp(was, now) != 0) && text) r |= PathShowText(heap, text, now);
  return r;
}

int32 TypeDefDV(OHeap heap, int32 obj, const void *oldV, const void *value) {
  if (Hidden(heap, obj)) return 0;
  const int32 inner = ObjFindPart(heap, obj, 8010, 0);
  if (!inner) {
    DBAssert(__FILE__, __LINE__, "a Type Definition without its control");
    return 0;
  }
  if (Greyed(heap, obj)) F().invalInsteadOfDraw = true;
  int32 r = 0;
  const int16 dsw = Dsw(heap, obj);
  if ((dsw & kDswActionMask) == kDswSuspend && IsDDO(heap, inner)) {
    const int16 keep = Dsw(heap, inner);
    // The inner control borrows the outer one's kDswOwnerShows bit for the length of the send, so
    // that its RangeDisplay stays silent when the outer control's owner has taken over the range
    // status.
    Dsw(heap, inner) = static_cast<int16>((keep & ~kDswOwnerShows) | (dsw & kDswOwnerShows));
    r = ObjSendDisplayVal(heap, inner, const_cast<void *>(oldV), const_cast<void *>(value));
    Dsw(heap, inner) = static_cast<int16>(Dsw(heap, inner) & ~kDswOwnerShows);
    // When no owner shows the status, the inner control has just dealt with it, so the definition
    // takes its status over from there.
    if (!(Dsw(heap, obj) & kDswOwnerShows))
      if (auto *copy = PanelHooks().copyRangeStatus) copy(heap, obj, inner);
  } else {
    r = ObjSendDisplayVal(heap, inner, const_cast<void *>(oldV), const_cast<void *>(value));
  }
  // The greying comes after the inner control has drawn, which would otherwise paint over it. An
  // overlapped object is invalidated as a whole instead.
  if (H(heap, obj)->flags & 0x10002) {
    if (Overlapped(heap, obj))
      r |= Inval(heap, obj, kInvalWhole);
    else
      DGrayOutRect(&H(heap, obj)->bounds, kGreyPart);
  }
  return r;
}

// Neither value is used: each call redraws or invalidates the content.
int32 UserItemDV(OHeap heap, int32 obj, const void *, const void *) {
  if (Hidden(heap, obj)) return 0;
  const int32 content = ObjFindPart(heap, obj, kPartContent, 0);
  if (!content) return 0;
  if (Overlapped(heap, content) || Greyed(heap, obj) || F().invalInsteadOfDraw)
    return Inval(heap, content, kInvalWhole);
  UserItemDraw(heap, obj, &H(heap, content)->bounds);
  return 0;
}

int32 ColorRampDV(OHeap heap, int32 obj, const void *oldV, const void *value) {
  if (Hidden(heap, obj)) return 0;
  if (oldV && SameValue(heap, obj, oldV, value)) return 0;
  int32 r = RangeDisplayGreyed(heap, obj, value);
  float64 x = 0;
  const int32 code = NumCode(ControlTD(heap, obj));
  if (code != kNumNone) ConvertNum(code, value, kNumF64, &x);
  const int32 swatch = ObjFindPart(heap, obj, 41, 0);
  if (swatch) {
    const int32 scale = ObjFindPart(heap, obj, kPartScale, 0);
    // Without a scale there is nothing to turn the number into a colour, so the swatch keeps its
    // present one and is redrawn only under forceDisplay.
    const DColor colour = scale ? ScaleValueToColor(heap, scale, x) : static_cast<DColor>(Word(heap, swatch, kCosmBgColor));
    if (F().forceDisplay || colour != static_cast<DColor>(Word(heap, swatch, kCosmBgColor))) {
      kx::OHeapWord(heap, swatch + kCosmFgColor) = static_cast<int32>(colour);
      kx::OHeapWord(heap, swatch + kCosmBgColor) = static_cast<int32>(colour);
      if (Overlapped(heap, swatch) || Greyed(heap, obj) || F().invalInsteadOfDraw)
        r |= Inval(heap, swatch, kInvalWhole);
      else
        ObjSendDraw(heap, swatch, nullptr, 0, kDrawNormal);
    }
  }
  if (const int32 digital = ObjFindPart(heap, obj, kPartDigital, 0)) {
    // Greying must affect only the digital display's send, so the switch is saved and put back
    // around it.
    const bool keep = F().invalInsteadOfDraw;
    if (Greyed(heap, obj)) F().invalInsteadOfDraw = true;
    LText text;
    FormatNumber(heap, obj, value, &text);
    r |= ObjSendDisplayVal(heap, digital, nullptr, &text);
    F().invalInsteadOfDraw = keep;
  }
  return r;
}

// A picture has no render cache yet: its area is repainted by the window's
// update.
int32 PictDV(OHeap heap, int32 obj, const void *, const void *) {
  if (Hidden(heap, obj)) return 0;
  if (Greyed(heap, obj) || F().invalInsteadOfDraw) return Inval(heap, obj, kInvalValues);
  const int32 area = ObjFindPart(heap, obj, kPartContent, 0);
  return area ? Inval(heap, area, kInvalWhole) : 0;
}

int32 BoolDV(OHeap heap, int32 obj, const void *oldV, const void *value) {
  if (Hidden(heap, obj)) return 0;
  OHeap trackedHeap = nullptr;
  int32 tracked = 0, trackValue = 0;
  // These two calls fetch the tracked object and its value. IndArrDV passes 1 as the last argument
  // when it replaces them.
  SetTrackingObj(nullptr, 0, &trackedHeap, &tracked, 0);
  SwapTrackingValue(0, &trackValue, 0);
  int32 r = RangeDisplayGreyed(heap, obj, value);
  // The transition images need the flag, this very object in this heap being tracked, and a
  // non-zero tracking value. In an array, IndArrDV removes the tracking while it shows the other
  // cells, so that only the tracked one looks pressed.
  const bool pressed = (H(heap, obj)->flags & kFlagBoolPressed) && trackedHeap == heap && tracked == obj && trackValue;
  auto image = [&](const void *v) {
    const bool on = *static_cast<const uInt8 *>(v) != 0;
    // The image index is 0 for off, 1 for on, 2 for on while pressed and 3 for off while pressed.
    return pressed ? (on ? 2 : 3) : (on ? 1 : 0);
  };
  const int32 shown = image(value);
  // Both values are mapped with the present pressed state, so a press alone is not seen as a
  // change. To have it shown, the caller must pass no old value.
  if (oldV && image(oldV) == shown) return r;
  if (Greyed(heap, obj) || F().invalInsteadOfDraw) return r | Inval(heap, obj, kInvalValues);
  const uInt16 index = static_cast<uInt16>(shown);
  if (const int32 button = ObjFindPart(heap, obj, 21, 0))
    r |= ObjSendDisplayVal(heap, button, nullptr, const_cast<uInt16 *>(&index));
  const int32 text = ObjFindPart(heap, obj, kPartBoolText, 0);
  if (text && !Hidden(heap, text)) {
    const int32 word = shown;
    BoolDrawText(heap, obj, text, &word, kDrawNormal);
  }
  return r;
}

// ---- Containers ----

int32 ClustDV(OHeap heap, int32 obj, const void *oldV, const void *value) {
  if (Hidden(heap, obj) || (oldV && SameValue(heap, obj, oldV, value))) return 0;
  const int32 content = ObjFindPart(heap, obj, kPartContent, 0);
  if (!content) return 0;
  WClipSave clip{};
  // Elements may reach beyond the content, so drawing is limited to it. The returns for a hidden
  // cluster or a missing content come before this line, which keeps the clip and its restore
  // paired.
  WLimitClip(&H(heap, content)->bounds, &clip);
  // Stays on for all the sends below, so the elements of a greyed cluster invalidate and do not
  // draw.
  if (Greyed(heap, obj)) F().invalInsteadOfDraw = true;
  int32 r = 0;
  bool bounds = false;
  const int32 list = Word(heap, obj, kClusterDdoList);
  const int32 n = ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0;
  for (int32 i = 0; i < n; ++i) {
    const int32 elem = ObjListEntry(heap, list, i);
    if (!IsDDO(heap, elem)) continue;
    UPtr now = ClusterElemDataPtr(heap, obj, elem, const_cast<UPtr>(static_cast<const uInt8 *>(value)), nullptr);
    if (!now) continue;
    UPtr was = oldV ? ClusterElemDataPtr(heap, obj, elem, const_cast<UPtr>(static_cast<const uInt8 *>(oldV)), nullptr)
                    : nullptr;
    const int16 ownerShows = static_cast<int16>(Dsw(heap, obj) & kDswOwnerShows);
    // The cluster passes its own kDswOwnerShows bit to the element for this one send and clears it
    // afterwards, so the element does not stay silent when it is later displayed by itself.
    Dsw(heap, elem) = static_cast<int16>((Dsw(heap, elem) & ~kDswOwnerShows) | ownerShows);
    const int32 rr = ObjSendDisplayVal(heap, elem, was, now);
    Dsw(heap, elem) = static_cast<int16>(Dsw(heap, elem) & ~kDswOwnerShows);
    // An element's change of bounds is not passed up directly. The cluster first refits its frame
    // below and reports a change only if ClusterFitFrame says so.
    if (rr & kDVBoundsChanged) bounds = true;
    r |= rr & ~kDVBoundsChanged;
  }
  WRestoreClip(&clip);
  if (bounds && ClusterFitFrame(heap, obj, 0)) r |= kDVBoundsChanged;
  return OwnerRangeStatus(heap, obj, value, r);
}

void CellRect(OHeap heap, int32 elem, bool framed, Rect *out) {
  *out = H(heap, elem)->bounds;
  // A framed cell has a border one pixel wide around its element, and that pixel belongs to the
  // cell.
  if (framed) DInsetRect(out, -1, -1);
}

void GreyCell(OHeap heap, int32 elem, bool framed, DColor colour) {
  Rect cell;
  CellRect(heap, elem, framed, &cell);
  DGrayOutRect(&cell, colour == kDColorTransparent ? kGreyPart : colour);
}

int32 IndArrDV(OHeap heap, int32 obj, const void *oldV, const void *value) {
  if (Hidden(heap, obj) || !kx::ObjBodyFits(heap, obj, sizeof(ArrayRec))) return 0;
  if (Greyed(heap, obj)) F().invalInsteadOfDraw = true;
  const int32 content = ObjFindPart(heap, obj, kPartContent, 0);
  if (!content) return 0;
  if (Overlapped(heap, content)) return Inval(heap, content, kInvalWhole);
  const int32 elem = Word(heap, obj, kArrayDdo);
  if (!HasHdr(heap, elem)) return 0;
  // One element object stands for each cell in turn, so what its parts last showed belongs to
  // another cell. Their own comparisons would wrongly skip drawing, and forcing turns those off.
  F().forceDisplay = true;
  const bool framed = H(heap, obj)->flags & kPFlagEltBorder;
  const Point origin{H(heap, content)->bounds.top, H(heap, content)->bounds.left};
  Rect cell;
  CellRect(heap, elem, framed, &cell);
  const int32 ch = cell.bottom - cell.top, cw = cell.right - cell.left;
  ArrayRec *a = kx::ObjRec<ArrayRec>(heap, obj);
  // nRC holds the last row and column and not the count, so a v of 2 means 3 rows.
  const int32 rows = a->nRC.v + 1, cols = a->nRC.h + 1;
  // An empty cell or an absurd grid ends the method here, before anything is moved. The 4096 limit
  // also keeps rows * cols within an int32.
  if (ch <= 0 || cw <= 0 || rows <= 0 || cols <= 0 || rows > 4096 || cols > 4096) return 0;
  if (IsDDO(heap, elem))
    Dsw(heap, elem) = static_cast<int16>((Dsw(heap, elem) & ~kDswOwnerShows) | (Dsw(heap, obj) & kDswOwnerShows));
  if (!Word(heap, FrontPanelOf(heap), kFPCurrentDS) && IsPanelHeap(heap)) {
    DBAssert(__FILE__, __LINE__, "an array displayed without its panel's data");
    return 0;
  }
  // Cells other than the tracked one are not drawn as tracked.
  OHeap trackedHeap = nullptr;
  int32 tracked = 0, trackValue = 0;
  // The tracked object and value are taken away for the loop and given back at its last cell.
  SetTrackingObj(nullptr, 0, &trackedHeap, &tracked, 1);
  SwapTrackingValue(0, &trackValue, 1);
  const DColor colour = static_cast<DColor>(Word(heap, content, kCosmBgColor));
  const bool showSel = H(heap, obj)->flags & kFlagShowSelection;
  const int32 stash = RootWord(heap, kRootStashWord);
  Point noted{};
  UHandle nowData = *static_cast<UHandle const *>(value);
  UHandle wasData = oldV ? *static_cast<UHandle const *>(oldV) : nullptr;
  // The default element lies after the three index handles.
  UPtr dflt = nullptr;
  auto *currentDS = ObjDataHooks().currentDataSpace;
  UPtr ds = currentDS ? currentDS(heap) : nullptr;
  if (ds && Word(heap, obj, kArrayDsOffset) > 0) {
    ConstTDPtr etd = ControlTD(heap, elem);
    // The offset is that of the first of three 4-byte index handles, so the default element starts
    // 12 bytes on, at the next place its type allows. An offset of 40 gives 52, which 8-byte
    // alignment would move to 56.
    const int32 at = Word(heap, obj, kArrayDsOffset) + 12;
    dflt = ds + (etd ? AlignDatum(etd, at) : at);
  }
  auto *eltPtr = ObjDataHooks().arrayEltPtr;
  int32 r = 0;
  const int32 cells = rows * cols;
  for (int32 c = 0; c < cells; ++c) {
    // The record is fetched again in each turn, as the sends may have moved the heap.
    a = kx::ObjRec<ArrayRec>(heap, obj);
    Point at = a->oRC;
    // The walk starts after the current cell and wraps round, so it ends on the cell where it
    // began and leaves the element in its old place. For 2 rows and 3 columns from (0,1) the order
    // is (0,2), (1,0), (1,1), (1,2), (0,0), (0,1).
    if (++at.h >= cols) {
      at.h = 0;
      if (++at.v >= rows) at.v = 0;
    }
    a->oRC = at;
    const Rect eb = H(heap, elem)->bounds;
    const int32 off = framed ? 1 : 0;
    // Moves the element by the distance from its present bounds to its place in the cell. With
    // cells 20 high, content top 10 and a frame, row 2 puts the top at 2 * 20 + 10 + 1 = 51.
    OffsetObj(heap, elem, at.v * ch + origin.v - eb.top + off, at.h * cw + origin.h - eb.left + off);
    // The last cell is the one the element stood in before, so tracking is given back in time for
    // this cell alone to be shown as pressed.
    if (c == cells - 1) {
      SetTrackingObj(trackedHeap, tracked, nullptr, nullptr, 1);
      SwapTrackingValue(trackValue, nullptr, 1);
    }
    UPtr now = eltPtr && nowData ? eltPtr(heap, obj, nowData, 0) : nullptr;
    UPtr was = eltPtr && wasData ? eltPtr(heap, obj, wasData, 0) : nullptr;
    // The cell gained or lost its data, as when the array changed length, so the whole cell is
    // renewed and not just its value.
    if (oldV && (now != nullptr) != (was != nullptr)) {
      // A transparent background cannot be wiped with a colour, so the window's update has to
      // repaint what lies behind.
      if (colour == kDColorTransparent || F().invalInsteadOfDraw) {
        r |= Inval(heap, elem, kInvalWhole);
      } else {
        Rect box;
        CellRect(heap, elem, framed, &box);
        DPenSave pen{};
        DSavePen(&pen);
        DSelectNormPen(colour, colour);
        DPaintRect(&box);
        DRestorePen(&pen);
        if (!Hidden(heap, elem)) ObjSendDraw(heap, elem, now ? now : dflt, 0, kDrawNormal);
        if (was && !now) GreyCell(heap, elem, framed, colour);
      }
    } else if (F().invalInsteadOfDraw) {
      r |= Inval(heap, elem, kInvalValues);
    } else if (!oldV || now) {
      const int32 edges = showSel ? ArrayCellSelectionEdges(heap, obj, ds) : 0;
      const bool selected = edges != 0;
      // A cell outside the selection may still carry the old selection edge. A coloured border is
      // simply redrawn, a transparent one has to be repainted by the window, and without a border
      // the whole element is drawn again.
      if (showSel && !selected) {
        Rect box;
        CellRect(heap, elem, framed, &box);
        if (framed && colour != kDColorTransparent) {
          DPenSave pen{};
          DSavePen(&pen);
          DSelectNormPen(colour, colour);
          DFrameRect(&box);
          DRestorePen(&pen);
        } else if (framed) {
          if (PanelWindow(heap)) WInvalRect(PanelWindow(heap), &box);
        } else if (!Hidden(heap, elem)) {
          ObjSendDraw(heap, elem, now ? now : dflt, 0, kDrawNormal);
        }
      }
      const void *shown = now ? now : dflt;
      if (shown) r |= ObjSendDisplayVal(heap, elem, was, const_cast<void *>(shown));
      // A cell beyond the array's data shows the default element with grey over it, so the greying
      // has to follow the send.
      if (!now) GreyCell(heap, elem, framed, colour);
      if (IsDDO(heap, elem)) Dsw(heap, elem) = static_cast<int16>(Dsw(heap, elem) & ~kDswOwnerShows);
      if (selected) {
        Rect box;
        CellRect(heap, elem, framed, &box);
        DPenSave pen{};
        DSavePen(&pen);
        DSelectNormPen(0x0000FF, 0x0000FF);
        // The selection edges are drawn last, or the value and the greying would cover them.
        DrawCellSelectionEdges(edges, &box);
        DRestorePen(&pen);
      }
    }
    if (c == 0 && stash) noted = at;
  }
  if (stash) {
    if (TRec te = reinterpret_cast<TRec>(static_cast<uintptr_t>(static_cast<uInt32>(stash)))) {
      a = kx::ObjRec<ArrayRec>(heap, obj);
      const Point d{static_cast<int16>((a->oRC.v - noted.v) * ch), static_cast<int16>((a->oRC.h - noted.h) * cw)};
      Rect outer, doc;
      TGetRect(te, &outer, &doc);
      DOffsetRect(&outer, d.h, d.v);
      Rect in;
      // The text record is moved only if its shifted rectangle would meet the element where the
      // walk left it. Otherwise it keeps its place.
      if (DSectRect(&outer, &H(heap, elem)->bounds, &in)) {
        TOffsetRect(te, d);
        const int32 text = RootWord(heap, kRootFocusWord);
        if (text) ObjCommitStashText(heap, text);
      }
    }
  }
  F().forceDisplay = false;
  return OwnerRangeStatus(heap, obj, value, r);
}

// ---- Graphs and charts ----

int32 ClampToInt32(float64 v) {
  // A NaN is not equal to itself and gives 0. The limits are tested before the cast, because
  // casting a float outside the int32 range is undefined in C++.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 0x7FFFFFFF;
  if (v <= -2147483648.0) return static_cast<int32>(0x80000000u);
  return static_cast<int32>(v);
}

// The scroll bar of a chart, when it is to be shown: 0 otherwise.
int32 ChartScrollBar(OHeap heap, int32 chart) {
  const int32 bar = ObjFindPart(heap, chart, kPartChartScrollBar, 0);
  return bar && HasHdr(heap, bar) && !Hidden(heap, bar) ? bar : 0;
}

int32 GraphDV(OHeap heap, int32 obj, const void *, const void *value) {
  if (Hidden(heap, obj)) return 0;
  if (Greyed(heap, obj) || F().invalInsteadOfDraw) return Inval(heap, obj, kInvalValues);
  UHandle vi = kx::HeapVI(heap);
  const bool inTransaction = vi && *vi && (reinterpret_cast<InstrRec *>(*vi)->flags & kVIFlagTransaction);
  // Backup is suppressed only outside a transaction, and it is turned on again below only when
  // this call answered non-zero, so an outer suppression is left standing.
  const Bool32 suppressed = !inTransaction && vi ? kx::SuppressBackup(vi, 1) : 0;
  const bool chart = IsChart(heap, obj);
  if (chart)
    if (auto *f = PanelHooks().readChartHistory) f(heap, obj, value);
  // Where the bar stood before the points were drawn.
  const int32 bar = chart ? ChartScrollBar(heap, obj) : 0;
  // The state is taken before the plots are drawn, because UpdateSBar needs the old position and
  // the new one to redraw the difference.
  ChartScrollState before{};
  const bool scrolls = bar && ObjFindPart(heap, obj, kPartChartXAxis, 0);
  if (scrolls && !ChartScrollStateOf(heap, obj, &before))
    DBAssert(__FILE__, __LINE__, "a chart's scroll bar without its history or x scale data");
  int32 r = 0;
  const int32 plots = ObjFindPart(heap, obj, kPartContent, 0);
  if (plots) {
    const bool sync = chart && (KindOfGraph(heap, obj) == 101 || KindOfGraph(heap, obj) == 102 ||
                                KindOfGraph(heap, obj) == 104 || KindOfGraph(heap, obj) == 105) &&
                      Overlapped(heap, plots);
    Wind w = PanelWindow(heap);
    if (sync && w) WUpdate(w);
    if (auto *draw = PanelHooks().drawGraphPlots) draw(heap, obj, value);
    if (sync && w) WUpdate(w);
  }
  if (suppressed) kx::SuppressBackup(vi, 0);
  if (!chart) return r;
  // Stands in as a zero datum for a digital display when the hook is missing or has no data for
  // it.
  static const uInt8 kZeros[10] = {};
  const int32 parts = Parts(heap, obj);
  for (int32 i = 0, n = ObjListCount(heap, parts); i < n; ++i) {
    const int32 part = ObjListEntry(heap, parts, i);
    if (!HasHdr(heap, part) || H(heap, part)->partID != kPartDigitalOf || Hidden(heap, part)) continue;
    UPtr datum = nullptr;
    if (auto *f = ObjDataHooks().graphPartDataPtr) datum = f(heap, obj, H(heap, part)->partOrder, 0);
    r |= ObjSendDisplayVal(heap, part, nullptr, datum ? static_cast<void *>(datum) : const_cast<uInt8 *>(kZeros));
  }
  // The scroll bar redrawn from the old state to the new one.
  if (bar) {
    ChartScrollState now{};
    if (Overlapped(heap, bar))
      r |= Inval(heap, bar, kInvalWhole);
    else if (scrolls && ChartScrollStateOf(heap, obj, &now))
      UpdateSBar(&H(heap, bar)->bounds, now.value, now.visible, now.total, before.value, before.visible, before.total,
                 nullptr, nullptr, 0);
  }
  return r;
}

// ---- Front panel ----

// A controller's datum in the panel's data block: its offset plus the
// 12-byte header, aligned for its type.
const uInt8 *ControllerDatum(OHeap heap, int32 dco, const uInt8 *block, int32 *headerAt) {
  const FrontPanelDataControllerRec rec = *kx::ObjRec<FrontPanelDataControllerRec>(heap, dco);
  // An offset of 0 or less means that the controller has no datum, and the callers skip it.
  if (rec.dsOffset <= 0) return nullptr;
  ConstTDPtr td = rec.dco.typeDesc ? TMGetTypeDesc(heap, rec.dco.typeDesc) : nullptr;
  if (headerAt) *headerAt = rec.dsOffset;
  // Behind the 12-byte header the datum is aligned for its type, or to 4 bytes when the type is
  // unknown: an offset of 100 gives 112, and 102 gives 114 rounded up to 116.
  return block + (td ? AlignDatum(td, rec.dsOffset + 12) : (rec.dsOffset + 12 + 3) & ~3);
}

UHandle PanelData(OHeap heap) {
  const int32 fp = FrontPanelOf(heap);
  return reinterpret_cast<UHandle>(static_cast<uintptr_t>(static_cast<uInt32>(Word(heap, fp, kFPCurrentDS))));
}

int32 FPDV(OHeap heap, int32 fp, const void *, const void *) {
  UHandle data = PanelData(heap);
  if (!data || !*data) {
    DBAssert(__FILE__, __LINE__, "a Front Panel displayed without its data");
    return 0;
  }
  const int32 list = Word(heap, fp, kClusterDdoList);
  const int32 n = ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0;
  int32 r = 0;
  for (int32 i = 0; i < n; ++i) {
    const int32 dco = ObjListEntry(heap, list, i);
    if (!kx::ObjBodyFits(heap, dco, sizeof(FrontPanelDataControllerRec))) continue;
    // The data block is looked up again in each turn, since displaying one control may have moved
    // it. A pointer kept from before the loop could then be stale.
    const uInt8 *datum = ControllerDatum(heap, dco, reinterpret_cast<const uInt8 *>(*PanelData(heap)), nullptr);
    // No old value is sent, so the controls cannot skip the display by comparing the two.
    if (datum) r |= ObjSendDisplayVal(heap, dco, nullptr, const_cast<uInt8 *>(datum));
  }
  return r;
}

int32 FPDCODV(OHeap heap, int32 dco, const void *oldV, const void *value) {
  if (!kx::ObjBodyFits(heap, dco, sizeof(FrontPanelDataControllerRec))) return 0;
  const int32 ctl = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->ddo;
  if (!IsDDO(heap, ctl)) return 0;
  Dsw(heap, ctl) = static_cast<int16>(Dsw(heap, ctl) & ~kDswOwnerShows);
  int16 &own = kx::ObjRec<DataControllerRec>(heap, dco)->dsw;
  if ((own & kDswActionMask) == kDswSuspend) {
    UHandle data = PanelData(heap);
    const int32 at = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->dsOffset;
    // The full 12-byte header must lie inside the data handle before the status is read from its
    // last 4 bytes.
    if (data && *data && at > 0 && at + 12 <= AZGetHandleSize(data)) {
      int32 header = 0;
      std::memcpy(&header, *data + at + 8, 4);
      const int32 was = own & kDswStatus, now = header & kDswStatus;
      // Only the two status bits are taken from the header, and the rest of the controller's dsw
      // stays as it was.
      own = static_cast<int16>((own & ~kDswStatus) | now);
      auto *change = PanelHooks().rangeStatusChange;
      // A status of 4 always counts as a change. Otherwise the hook decides, or plain inequality
      // without it: 8 after 8 is then no change, and the control is told not to show its range
      // status again.
      const bool changed = now == 4 || (change ? change(was, now) : was != now);
      if (!changed) Dsw(heap, ctl) = static_cast<int16>(Dsw(heap, ctl) | kDswOwnerShows);
    }
  }
  const int32 r = ObjSendDisplayVal(heap, ctl, const_cast<void *>(oldV), const_cast<void *>(value));
  // The control is tested again after the send before its dsw is touched. The bit must not stay
  // set, or the control would also be silent in a later display that does not come through here.
  if (IsDDO(heap, ctl)) Dsw(heap, ctl) = static_cast<int16>(Dsw(heap, ctl) & ~kDswOwnerShows);
  return r;
}

// Every method: a live object within the nesting limit, a new value (the
// Front Panel ignores it), and the engine-wide switches restored.
template <auto Fn, bool kNeedsValue = true>
int32 DV(OHeap heap, int32 obj, ObjArg oldArg, ObjArg newArg) {
  // Counts the depth of nested sends, so a heap whose objects own each other in a circle ends with
  // 0 instead of using up the stack.
  Nesting nesting;
  if (!nesting.Ok() || !HasHdr(heap, obj)) return 0;
  const void *value = newArg.Ptr<const void>();
  if (kNeedsValue && !value) {
    DBAssert(__FILE__, __LINE__, "DisplayVal without a new value");
    return 0;
  }
  // The switches are copied whole and put back after the method. Changes made inside reach the
  // objects it sends to but not its caller or the next sibling.
  const PanelDisplayFlags keep = DisplayFlags();
  const int32 r = Fn(heap, obj, oldArg.Ptr<const void>(), value);
  DisplayFlags() = keep;
  return r;
}

}  // namespace

int32 RingItemIndex(int32 code, const void *value) {
  int32 v = 0;
  if (code != kNumNone) ConvertNum(code, value, kNumI32, &v);
  // Types from kNumI8 to kNumI64 are clamped: -3 gives 0 and 70000 gives 65535. For the other
  // types anything outside the range, negative numbers included, gives 0xFFFF, which the item
  // parts then turn into their last entry.
  if (code >= kNumI8 && code <= kNumI64) return v < 0 ? 0 : (v > 0xFFFF ? 0xFFFF : v);
  return code != kNumNone && v >= 0 && v <= 0xFFFF ? v : 0xFFFF;
}

int32 PanelDisplayValNoBkup(OHeap heap, int32 obj, const void *oldValue, const void *newValue) {
  UHandle vi = kx::HeapVI(heap);
  const Bool32 set = vi ? kx::SuppressBackup(vi, 1) : 0;
  const int32 r = ObjSendDisplayVal(heap, obj, const_cast<void *>(oldValue), const_cast<void *>(newValue));
  // Lifted only if this call answered non-zero when setting it, so a nested display does not end
  // the suppression of an outer one.
  if (set) kx::SuppressBackup(vi, 0);
  return r;
}

namespace {

// Controls whose display compares the old and the new value first and does
// nothing else when they are equal (an array redraws every cell, a chart
// reads its history, a picture renders, whatever the old value).
bool ComparesFirst(int32 cls) {
  // Add a class here only if its method has no effect for equal bytes, because UnchangedForDisplay
  // then drops the send altogether.
  switch (cls) {
    case kClassNumeric: case kClassRing: case kClassColorBox: case kClassSlide: case kClassKnob:
    case kClassString: case kClassTag: case kClassPath: case kClassBoolean: case kClassCluster:
    case kClassColorRamp:
      return true;
    default:
      return false;
  }
}

// A controller's unchanged value that its control would not show: no
// range status to copy or show, no forced display. Such an update leaves
// the drawing port alone (the update of a running VI's indicators mostly
// brings unchanged values).
bool UnchangedForDisplay(OHeap heap, int32 dco, const void *oldValue, const void *newValue) {
  if (F().forceDisplay || ClassOf(heap, dco) != kClassFPDataController ||
      !kx::ObjBodyFits(heap, dco, sizeof(FrontPanelDataControllerRec)))
    return false;
  const FrontPanelDataControllerRec *c = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco);
  const int32 control = c->ddo;
  // With the suspend action the range status may have to be shown or copied although the value is
  // the same, so such a controller takes the full road. The next line applies the same rule to the
  // control.
  if ((c->dco.dsw & kDswActionMask) == kDswSuspend || !control || !IsDDO(heap, control)) return false;
  if (!ComparesFirst(ClassOf(heap, control)) || (Dsw(heap, control) & kDswActionMask) == kDswSuspend) return false;
  return SameValue(heap, control, oldValue, newValue);
}

}  // namespace

int32 DisplayCtrlValue(OHeap heap, int32 obj, const void *oldValue, const void *newValue) {
  if (!heap || !*heap || !newValue) return 0;
  Wind window = PanelWindow(heap);
  const int32 fp = FrontPanelOf(heap);
  const uInt32 heapFlags = fp ? static_cast<uInt32>(kx::PartHdr(heap, fp)->flags) : 0;
  // A panel without a window is skipped unless its heap flag or its VI state asks for display
  // while closed. Heaps that are not panels go on.
  if (!window && IsPanelHeap(heap) && !(heapFlags & kHeapFlagAlwaysShow) && !(VIState(heap) & kVIStateShowClosed))
    return 0;
  // Tested before the profiling hook and the port setup, so an unchanged value costs neither.
  if (oldValue && UnchangedForDisplay(heap, obj, oldValue, newValue)) return 0;
  PanelNeighbours &hooks = PanelHooks();
  if (hooks.profileDisplay) hooks.profileDisplay(heap, 1);
  Wind port = window ? window : (hooks.closedPanelWindow ? hooks.closedPanelWindow() : nullptr);
  Wind saved = nullptr;
  // WSetup answers 0 on success. Only then is there a saved port to go back to at the end.
  const bool setup = port && WSetup(port, &saved) == 0;
  WClipSave clip{};
  Rect limit{};
  const bool clipped = window && (heapFlags & kHeapFlagClip) && hooks.panelClipRect && hooks.panelClipRect(heap, &limit);
  if (clipped) WSetClipRect(&limit, &clip);
  // Without any port the shown state is kept up to date and nothing drawn.
  const bool keepInval = DisplayFlags().invalInsteadOfDraw;
  // With the switch on, the methods store the new state and invalidate, so they do not draw into
  // whatever port happens to be current.
  if (!setup) DisplayFlags().invalInsteadOfDraw = true;
  const int32 result = PanelDisplayValNoBkup(heap, obj, oldValue, newValue);
  DisplayFlags().invalInsteadOfDraw = keepInval;
  if (window) {
    if (result & kDVInvalidated) SetCDReg(0);
    // The clip is restored while the panel's port is still set, and the earlier port comes back
    // after that, in the reverse order of the setup.
    if (clipped) WRestoreClip(&clip);
    if (Settings().key[kCfgShowValueDisplay]) DFlush();
  }
  if (setup) WRestore(saved);
  int32 answer = 0;
  // Of the result bits only a lack of memory becomes an error for the caller. The others are used
  // up here, by the invalidation step above and the bounds hook below.
  if (result & kDVMemFull) {
    DBPrintf("!!! not enough memory for oDisplayVal to complete");
    ClearMemFull();
    answer = mFullErr;
  }
  if ((result & kDVBoundsChanged) && hooks.heapMarkBoundsDirty) hooks.heapMarkBoundsDirty(heap);
  // Closes the profiling begun with 1 above. A new early return between the two calls would leave
  // it open.
  if (hooks.profileDisplay) hooks.profileDisplay(heap, 0);
  return answer;
}

void RegisterDisplayMethods() {
  auto set = [](std::initializer_list<int32> classes, ObjMethodFor<kMsgDisplayVal> f) {
    for (int32 c : classes) ObjSetMethod<kMsgDisplayVal>(c, f);
  };
  // These classes have nothing to show for a value of their own, so the message is accepted and
  // does nothing.
  for (int32 c : {kClassCosmetic, kClassDataDisplayObject, kClassFixedConstant, kClassVariant, kClassRefNum,
                  kClassHandle, kClassOleVariant, kClassAnnex, kClassContainer, kClassBDConstant, kClassListbox,
                  kClassTable, kClassPixmap})
    ObjSetNullMethod(c, kMsgDisplayVal);
  // A value sent to one of these classes is a mistake in the caller, so it is reported as an error
  // and not passed over.
  for (int32 c : {kClassGrouperObject, kClassLinearScale, kClassRotationalScale, kClassScale, kClassDataController,
                  kClassBlockDiagDataController})
    ObjSetErrorMethod(c, kMsgDisplayVal);
  set({kClassFrontPanel}, DV<FPDV, false>);
  set({kClassFPDataController}, DV<FPDCODV>);
  set({kClassMultiCosmetic, kClassBigMultiCosmetic}, DV<MultiCosmDV>);
  set({kClassLabel, kClassSelLabel}, DV<LabelDV>);
  set({kClassMultiLabel, kClassBigMultiLabel}, DV<MLabelDV>);
  set({kClassCluster}, DV<ClustDV>);
  set({kClassArray}, DV<IndArrDV>);
  set({kClassNumeric}, DV<NumDV>);
  set({kClassRing}, DV<RingDV>);
  set({kClassColorBox}, DV<ColorBoxDV>);
  set({kClassSlide, kClassKnob}, DV<SlideDV>);
  set({kClassString}, DV<StrDV>);
  set({kClassTag}, DV<TagDV>);
  set({kClassGraphChart}, DV<GraphDV>);
  set({kClassPath}, DV<PathDV>);
  set({kClassTypeDefinition}, DV<TypeDefDV>);
  set({kClassUserItem}, DV<UserItemDV>);
  set({kClassColorRamp}, DV<ColorRampDV>);
  set({kClassPicture}, DV<PictDV>);
  set({kClassBoolean}, DV<BoolDV>);
}

bool IsChart(OHeap heap, int32 graph) {
  const int32 kind = KindOfGraph(heap, graph);
  // The kinds 101 to 199 are charts. The 0 that KindOfGraph gives without its hook is not among
  // them.
  return kind > 100 && kind < 200;
}

bool ChartScrollStateOf(OHeap heap, int32 chart, ChartScrollState *out) {
  const int32 scale = ObjFindPart(heap, chart, kPartChartXAxis, 0);
  const ScaleData *sd = scale ? ScaleDataOf(heap, scale) : nullptr;
  if (!sd) return false;
  const StripChartHistory *hist = ChartHistoryRecordOf(heap, chart);
  if (!hist) return false;
  int32 length = 0;
  // The buffer starts with its point count. A missing buffer or a negative count is treated as
  // length 0.
  if (hist->buffer && *hist->buffer) std::memcpy(&length, *hist->buffer, 4);
  if (length < 0) length = 0;
  // The number of points already dropped from the history. It is worked out in 64 bits so that the
  // subtraction cannot overflow.
  const int64_t left = int64_t(hist->total) - length;
  const float64 lo = std::nearbyint(sd->dMin);
  // The bar's position is relative to the oldest point still kept. With total 1000 and length 200,
  // 800 points are gone, so a scale from 850 to 949 gives value 50, visible 100 and total 200.
  out->value = ClampToInt32(lo - float64(left > 0 ? left : 0));
  // Both ends of the scale are shown, hence the 1 added to the distance. The absolute value lets a
  // reversed scale give the same width.
  out->visible = ClampToInt32(std::trunc(std::fabs(sd->dMax - sd->dMin)) + 1.0);
  out->total = length;
  return true;
}

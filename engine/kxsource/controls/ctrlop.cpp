// Attribute calls on controls: the groups of each class, the dispatch of an
// index to the group that owns it, and the attributes every control has.
#include <cstring>

#include "ctrlattr.h"
#include "kxclasses.h"
#include "kxctrlneighbours.h"
#include "kxctrlop.h"
#include "kxctrlrecs.h"
#include "kxdatatype.h"
#include "kxformatcode.h"
#include "kxlistbox.h"
#include "kxtable.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgtextedit.h"
#include "mgmemory.h"
#include "mgrect.h"

namespace {

// Routes attribute reads, writes, help requests and listings on a control to the group that owns
// the attribute index. A class's chain lays its groups end to end: CtrlOpRun subtracts the count
// of each group it passes until the index falls inside one, then gives the relative index to
// GroupAttr, which picks the routine. A handled index becomes -1, which stops later groups and the
// graph hooks from taking it too. The call record carries the datum both ways, and the routines'
// result bits are ORed together. RegisterCtrlOpMethodsOfClasses connects all this to the
// kMsgCtrlOp message.
constexpr AttrGroup kDdo{"ddoattr", 48, 702, 800, 12}, kBool{"boolattr", 49, 703, 801, 5},
    kString{"stringattr", 50, 704, 802, 12}, kPathTag{"pathTagAttr", 51, 705, 803, 10},
    kSNum{"snumattr", 52, 706, 804, 7}, kRing{"ringattr", 53, 707, 805, 14}, kSlide{"slideattr", 54, 708, 806, 19},
    kMoreSlide{"moreslideattr", 67, 709, 814, 2}, kArray{"arrayattr", 56, 710, 807, 6},
    kRamp{"sRampattr", 63, 714, 810, 27}, kColorNum{"colorNum", 97, 722, 821, 3}, kPict{"pictattr", 77, 719, 817, 13},
    kTableGroup{"TableAttrOp", 68, 718, 816, 30}, kListboxGroup{"ListboxAttr", 79, 721, 820, 11};

// The order of the groups fixes the numbering of a class's attributes, so reordering them or
// changing a count renumbers what follows. For a slide with groups of 12, 19 and 2, index 12 is
// slide attribute 0 and index 31 is attribute 0 of the third group.
struct ClassGroups {
  int32 cls;
  const AttrGroup *groups[3];
  int32 n;
};
constexpr ClassGroups kChains[] = {
    {kClassBoolean, {&kDdo, &kBool}, 2},        {kClassNumeric, {&kDdo, &kSNum}, 2},
    {kClassColorBox, {&kDdo, &kColorNum}, 2},   {kClassColorRamp, {&kDdo, &kRamp}, 2},
    {kClassPicture, {&kDdo, &kPict}, 2},        {kClassString, {&kDdo, &kString}, 2},
    {kClassPath, {&kDdo, &kPathTag}, 2},        {kClassTag, {&kDdo, &kPathTag}, 2},
    {kClassArray, {&kDdo, &kArray}, 2},         {kClassRing, {&kDdo, &kRing}, 2},
    {kClassKnob, {&kDdo, &kSlide}, 2},          {kClassSlide, {&kDdo, &kSlide, &kMoreSlide}, 3},
    {kClassTable, {&kDdo, &kTableGroup}, 2},    {kClassListbox, {&kDdo, &kListboxGroup}, 2},
};
// The classes with the ddoattr group alone.
constexpr int32 kDdoOnly[] = {kClassDataDisplayObject, kClassFrontPanel, kClassCluster, kClassVariant,
                              kClassRefNum, kClassHandle, kClassPixmap, kClassUserItem,
                              kClassTypeDefinition, kClassGraphChart};
// Gives the classes with one group the same array shape as a chain, so CtrlOpGroups can return
// either.
constexpr const AttrGroup *kDdoChain[] = {&kDdo};

constexpr int32 kStrictDdoTemplate = 116;
// Greying is stored as both 0x80 and 0x200, plain disabling as 0x200 alone.
constexpr int32 kFlagHidden = 0x8, kFlagGreyed = 0x80, kFlagDisabled = 0x200;
constexpr int32 kPartCaption = 82, kPosLimit = 16000, kExtentMin = 5, kExtentMax = 16000;

ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }
// Requires room for a whole part header, so H may be dereferenced once this returns true.
bool Live(OHeap heap, int32 obj) { return obj && kx::ObjLive(heap, obj, int32(sizeof(ObjPartHeader))); }
// A class whose Inval slot is still the error method is skipped instead of being sent the message.
void Inval(OHeap heap, int32 obj) {
  if (!ObjSlotIsErrorMethod(OHeapObjClass(heap, obj), kMsgInval)) ObjSendInval(heap, obj, 1);
}

// Moves an object by d: through its Offset method, or, for a class that
// has none yet, its bounds and those of its parts.
void MoveBy(OHeap heap, int32 obj, Point d, int32 depth = 0) {
  if (!ObjSlotIsErrorMethod(OHeapObjClass(heap, obj), kMsgOffset)) {
    ObjSendOffset(heap, obj, &d);
    return;
  }
  // The fallback edits the bounds in place and then visits the parts, each of which may again have
  // an Offset method of its own.
  Rect &b = H(heap, obj)->bounds;
  b.left = static_cast<int16>(b.left + d.h);
  b.right = static_cast<int16>(b.right + d.h);
  b.top = static_cast<int16>(b.top + d.v);
  b.bottom = static_cast<int16>(b.bottom + d.v);
  const int32 parts = kx::ObjPartsList(heap, obj);
  // The depth limit ends the recursion even if part lists refer back to each other; an object at
  // depth 17 still moves, but its parts do not.
  if (depth > 16 || !ObjListIsValid(heap, parts)) return;
  for (int32 i = 0; i < ObjListCount(heap, parts); ++i)
    if (const int32 p = ObjListEntry(heap, parts, i); Live(heap, p)) MoveBy(heap, p, d, depth + 1);
}

int32 Clamp(int32 v, int32 lo, int32 hi) { return v < lo ? lo : v > hi ? hi : v; }

// The datum: int32 words, one-byte booleans and uint8s.
int32 *Words(DDOAttrCallRec *r) { return static_cast<int32 *>(r->datum); }
uInt8 *Byte(DDOAttrCallRec *r) { return static_cast<uInt8 *>(r->datum); }

// Logs and asserts, then returns 0, so the caller sees a call that changed nothing.
int32 BadIndex(const AttrGroup &g, int32 i) {
  DBPrintf("bad index in %s %ld", g.name, static_cast<long>(i));
  DBAssert("ctrlop.cpp", __LINE__, "attribute index outside its group");
  return 0;
}

// ---- Shared helpers ----

// r: 0 the {width, height} cluster, 1 width, 2 height.
int32 AttrGetPartExtent(OHeap heap, int32 part, int32 r, DDOAttrCallRec *rec) {
  // A missing part leaves the datum as the caller filled it.
  if (!Live(heap, part)) return 0;
  const Rect &b = H(heap, part)->bounds;
  int32 *w = Words(rec);
  if (r == 0) {
    w[0] = b.right - b.left;
    w[1] = b.bottom - b.top;
  } else {
    w[0] = r == 1 ? b.right - b.left : b.bottom - b.top;
  }
  return 0;
}

int32 AttrSetPartExtent(OHeap heap, int32 obj, int32 part, int32 r, DDOAttrCallRec *rec) {
  if (!Live(heap, part)) return 0;
  Rect b = H(heap, part)->bounds;
  const int32 *w = Words(rec);
  // Both extents start at the current size, so writing one of them keeps the other.
  int32 width = b.right - b.left, height = b.bottom - b.top;
  if (r == 0 || r == 1) width = Clamp(w[0], kExtentMin, kExtentMax);
  if (r == 0) height = Clamp(w[1], kExtentMin, kExtentMax);
  if (r == 2) height = Clamp(w[0], kExtentMin, kExtentMax);
  // The comparison follows the clamping: writing width 2 to a part already 5 wide asks for 5 again
  // and causes no redraw.
  if (width == b.right - b.left && height == b.bottom - b.top) return 0;
  // Invalidating before and after the change covers both the old and the new area.
  Inval(heap, obj);
  // The top left corner stays fixed; with left at 10 and a clamped width of 5, right becomes 15.
  b.right = static_cast<int16>(b.left + width);
  b.bottom = static_cast<int16>(b.top + height);
  if (ObjSlotIsErrorMethod(OHeapObjClass(heap, part), kMsgSetBounds))
    H(heap, part)->bounds = b;
  else
    ObjSendSetBounds(heap, part, &b, 0);
  // Names the part that changed in the record, so the caller need not work it out from the index.
  rec->partID = H(heap, part)->partID;
  rec->partOrder = 0;
  Inval(heap, obj);
  return kAttrRedraw | kAttrChanged | kAttrBounds;
}

// Relative index r of a size block on the part of this id.
int32 PartExtent(OHeap heap, int32 obj, int32 partID, int32 r, DDOAttrCallRec *rec) {
  const int32 part = ObjFindPart(heap, obj, partID, 0);
  return rec->readFlag ? AttrGetPartExtent(heap, part, r, rec) : AttrSetPartExtent(heap, obj, part, r, rec);
}

// ---- ddoattr ----

int32 DisabledState(int32 flags) { return (flags & kFlagGreyed) ? 2 : (flags & kFlagDisabled) ? 1 : 0; }

int32 Position(OHeap heap, int32 obj, int32 i, DDOAttrCallRec *rec) {
  const Rect &b = H(heap, obj)->bounds;
  int32 *w = Words(rec);
  if (rec->readFlag) {
    // Read and written as int32 so that negative positions round-trip.
    if (i == 4) {
      w[0] = b.left;
      w[1] = b.top;
    } else {
      w[0] = i == 5 ? b.left : b.top;
    }
    return 0;
  }
  // A coordinate that index i does not address keeps its current value and gives a zero offset on
  // that axis.
  int32 left = b.left, top = b.top;
  if (i == 4 || i == 5) left = Clamp(w[0], -kPosLimit, kPosLimit);
  if (i == 4) top = Clamp(w[1], -kPosLimit, kPosLimit);
  if (i == 6) top = Clamp(w[0], -kPosLimit, kPosLimit);
  // Point takes the vertical part first. Between positions within the limit of 16000 the offset is
  // at most 32000, which still fits an int16.
  Point d{static_cast<int16>(top - b.top), static_cast<int16>(left - b.left)};
  if (!d.v && !d.h) return 0;
  if (!rec->hidden) Inval(heap, obj);
  MoveBy(heap, obj, d);
  if (!rec->hidden) Inval(heap, obj);
  return kAttrRedraw | kAttrChanged | kAttrBounds;
}

// The caption's text (part 82): a string handle in the datum. A read of a
// control without a caption gives the empty string; a write needs the
// caption to exist.
int32 MakeCaption(OHeap heap, int32 obj) {
  // Without the creation hook the result is 0, and the callers then drop the write.
  if (const int32 c = ObjFindPart(heap, obj, kPartCaption, 0)) return c;
  auto *make = CtrlHooks().createCaptionFromLabel;
  return make ? make(heap, obj) : 0;
}

int32 Caption(OHeap heap, int32 obj, DDOAttrCallRec *rec) {
  const int32 caption = rec->readFlag ? ObjFindPart(heap, obj, kPartCaption, 0) : MakeCaption(heap, obj);
  // The body must reach past the text record's word before that word is read; otherwise the
  // caption counts as having no text.
  TRec te = caption && kx::ObjBodyFits(heap, caption, kLabelText + 4)
                ? reinterpret_cast<TRec>(kx::OHeapWord(heap, caption + kLabelText))
                : nullptr;
  LStrHandle text = te ? TGetText(te) : nullptr;
  const int32 n = text && *text ? (*text)->cnt : 0;
  auto &datum = *static_cast<LStrHandle *>(rec->datum);
  if (rec->readFlag) {
    // The string needs 4 bytes for its count plus the characters, so "abc" takes 7. A null datum
    // gets a new handle, an existing one is resized.
    if (!datum) datum = reinterpret_cast<LStrHandle>(DSNewHandle(4 + n));
    else if (DSSetHandleSize(reinterpret_cast<UHandle>(datum), 4 + n) != mgNoErr) return kAttrMemFull;
    if (!datum) return kAttrMemFull;
    (*datum)->cnt = n;
    // Both handles are dereferenced only here, after the resize, because resizing may move a
    // block.
    if (n) std::memcpy((*datum)->str, (*text)->str, size_t(n));
    return 0;
  }
  if (!te) return 0;
  const int32 m = datum && *datum ? (*datum)->cnt : 0;
  // Writing the text that is already there returns early, without a redraw or a changed bit. Two
  // empty strings count as equal without a compare.
  if (m == n && (!m || std::memcmp((*datum)->str, (*text)->str, size_t(m)) == 0)) return 0;
  Inval(heap, caption);
  if (TReplaceText(te, m ? (*datum)->str : nullptr, m) != mgNoErr) return kAttrMemFull;
  if (!ObjSlotIsErrorMethod(OHeapObjClass(heap, caption), kMsgSetBounds)) ObjSendSetBounds(heap, caption, nullptr, 0);
  Inval(heap, caption);
  rec->partID = kPartCaption;
  rec->partOrder = 0;
  // A hidden control still reports the change and the new bounds, but asks for no redraw.
  return rec->hidden ? kAttrChanged | kAttrBounds : kAttrRedraw | kAttrChanged | kAttrBounds;
}

int32 DdoAttr(OHeap heap, int32 obj, int32 i, DDOAttrCallRec *rec) {
  if (i < 0 || i >= kDdo.count) return BadIndex(kDdo, i);
  // A control inside a type definition shows and greys the type definition.
  if (i == 0 || i == 1 || i == 10 || i == 11) {
    // The caption attributes 10 and 11 are redirected as well, while position, size, focus and
    // blinking stay with the control itself.
    const int32 owner = H(heap, obj)->owner;
    if (Live(heap, owner) && OHeapObjClass(heap, owner) == kClassTypeDefinition) obj = owner;
  }
  int32 &flags = H(heap, obj)->flags;
  const bool read = rec->readFlag != 0;
  switch (i) {
    case 0:
      if (read) {
        *Byte(rec) = !(flags & kFlagHidden);
        return 0;
      }
      // The datum is 1 for visible, whereas the flag means hidden. Past this test the two are
      // known to differ, so a toggle of the flag is enough.
      if (bool(*Byte(rec)) == !(flags & kFlagHidden)) return 0;
      // The keyboard focus is dropped before the control disappears.
      if (*Byte(rec) == 0) kx::HeapKillKbdFocus(heap);
      Inval(heap, obj);
      flags ^= kFlagHidden;
      Inval(heap, obj);
      return kAttrRedraw | kAttrChanged | kAttrBounds;
    case 1: {
      const int32 old = DisabledState(flags);
      if (read) {
        *Byte(rec) = static_cast<uInt8>(old);
        return 0;
      }
      const int32 v = *Byte(rec);
      // Values above 2 are ignored, as is the current state.
      if (v > 2 || v == old) return 0;
      if (v == 2) kx::HeapKillKbdFocus(heap);
      // Both bits are cleared first, so no old state survives: with flags at 0x208, writing 2
      // gives 0x288 and writing 0 gives 0x8.
      flags = (flags & ~(kFlagGreyed | kFlagDisabled)) | (v == 1 ? kFlagDisabled : v == 2 ? kFlagGreyed | kFlagDisabled : 0);
      // Only the greyed state is treated as a change of look, so going between 0 and 1 reports a
      // change but redraws nothing.
      if (old != 2 && v != 2) return kAttrChanged;
      Inval(heap, obj);
      return kAttrRedraw | kAttrChanged;
    }
    case 2: {
      const int32 focus = kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootFocusWord);
      const int32 cls = OHeapObjClass(heap, obj);
      // The focus may lie on an object that a slide or knob owns, and the control then counts as
      // focused too.
      const bool focused = focus == obj || ((cls == kClassSlide || cls == kClassKnob) && Live(heap, focus) &&
                                            H(heap, focus)->owner == obj);
      if (read) {
        *Byte(rec) = focused;
        return 0;
      }
      // Only a panel shown in a window takes or gives up the focus.
      if (!kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootWindowWord)) return 0;
      // The focus is dropped only if this control holds it, so writing false elsewhere does not
      // take it from another object.
      if (!*Byte(rec) && focused) kx::HeapKillKbdFocus(heap);
      if (*Byte(rec) && !focused)
        if (auto *give = ObjEditHooks().heapSetKbdFocus) give(heap, obj, 0, nullptr);
      return 0;
    }
    case 3:
      // The blink list's owner starts and stops the blinking.
      if (read) {
        // Without the blink hooks a read gives false and a write does nothing.
        auto *blinking = CtrlHooks().objIsBlinking;
        *Byte(rec) = blinking && blinking(heap, obj);
      } else if (auto *set = CtrlHooks().blinkSetOn) {
        set(heap, obj, *Byte(rec) != 0);
      }
      return 0;
    case 4: case 5: case 6:
      return Position(heap, obj, i, rec);
    case 7: case 8: case 9:
      // Indices 7 to 9 become 0 to 2, the whole size, width and height; writes are ignored here.
      return read ? AttrGetPartExtent(heap, obj, i - 7, rec) : 0;
    case 10:
      return Caption(heap, obj, rec);
    case 11: {
      // A write creates a missing caption if it can; a read never does, and reports it as not
      // shown.
      const int32 caption = read ? ObjFindPart(heap, obj, kPartCaption, 0) : MakeCaption(heap, obj);
      if (read) {
        *Byte(rec) = caption && !(H(heap, caption)->flags & kFlagHidden);
        return 0;
      }
      if (!caption || bool(*Byte(rec)) == !(H(heap, caption)->flags & kFlagHidden)) return 0;
      Inval(heap, caption);
      H(heap, caption)->flags ^= kFlagHidden;
      Inval(heap, caption);
      return rec->hidden ? kAttrChanged | kAttrBounds : kAttrRedraw | kAttrChanged | kAttrBounds;
    }
    default:
      return 0;
  }
}

// ---- Group routines of the classes ----

int32 FormatAttr(OHeap heap, int32 obj, int32 r, DDOAttrCallRec *rec) {
  // This is a reference into the control's record, so nothing may be assigned to it until the new
  // code has passed every check below.
  int16 &format = kx::ObjRec<NumericRec>(heap, obj)->format;
  int32 kind = 0, number = 0;
  FormatCodeDecode(format, &kind, &number);
  uInt8 *b = Byte(rec);
  if (rec->readFlag) {
    if (r == 0) {
      b[0] = static_cast<uInt8>(kind);
      b[1] = static_cast<uInt8>(number);
    } else {
      b[0] = static_cast<uInt8>(r == 1 ? kind : number);
    }
    return 0;
  }
  // The half that r does not address comes from the current format. With kind 2 and number 6,
  // writing 3 with r 2 gives kind 2 and number 3.
  int32 newKind = r == 0 || r == 1 ? b[0] : kind, newNumber = r == 0 ? b[1] : r == 2 ? b[0] : number;
  if (newKind == kind && newNumber == number) return 0;
  // Encoding works on a copy, so a rejected pair leaves the stored format alone.
  int16 code = format;
  if (!FormatCodeEncode(&code, newKind, newNumber) || code == format) return 0;
  const int32 td = kx::ObjRec<DataDisplayObjectRec>(heap, obj)->typeDesc;
  const uInt8 *t = td ? TMGetTypeDesc(heap, td) : nullptr;
  // The format must also suit the control's data type; a control without a type descriptor is
  // tested with code 0.
  if (!FormatFitsType(code, t ? TDCode(t) : 0)) return 0;
  format = code;
  Inval(heap, obj);
  return kAttrChanged | kAttrRedraw;
}

// A one-dimensional array of int32 in the datum: {count, values} in a
// handle; a read makes or resizes the handle.
bool PutIntArray(DDOAttrCallRec *rec, const int32 *values, int32 n) {
  UHandle &h = *static_cast<UHandle *>(rec->datum);
  // Three values need 16 bytes, the count word included.
  const int32 bytes = 4 + 4 * n;
  if (!h) h = DSNewHandle(bytes);
  else if (DSSetHandleSize(h, bytes) != mgNoErr) return false;
  if (!h) return false;
  int32 *w = reinterpret_cast<int32 *>(*h);
  w[0] = n;
  // With null values only the count is written, and the caller has to fill the n slots itself, as
  // RingDisabled does.
  for (int32 i = 0; values && i < n; ++i) w[1 + i] = values[i];
  return true;
}

// The ring's disabled items: bit 0 of each item's flag word.
int32 RingDisabled(OHeap heap, int32 ring, DDOAttrCallRec *rec) {
  UHandle items = ctrlattr::RingGetItemData(heap, ring);
  if (!items || !*items || DSGetHandleSize(items) < 4) {
    // A ring without item data reads as an empty array and ignores writes.
    if (rec->readFlag) return PutIntArray(rec, nullptr, 0) ? 0 : kAttrMemFull;
    return 0;
  }
  int32 count = reinterpret_cast<int32 *>(*items)[0];
  // The stored count is cut to the words the handle really holds: a 20-byte handle has room for 4
  // items, whatever its count says.
  count = Clamp(count, 0, (DSGetHandleSize(items) - 4) / 4);
  if (rec->readFlag) {
    int32 n = 0;
    // The first pass counts the disabled items to size the array, the second fills in their
    // indices. Flag words 1, 0, 1 give count 2 and the values 0 and 2.
    for (int32 i = 0; i < count; ++i) n += reinterpret_cast<int32 *>(*items)[1 + i] & 1;
    UHandle &h = *static_cast<UHandle *>(rec->datum);
    if (!PutIntArray(rec, nullptr, n)) return kAttrMemFull;
    for (int32 i = 0, k = 0; i < count; ++i)
      if (reinterpret_cast<int32 *>(*items)[1 + i] & 1) reinterpret_cast<int32 *>(*h)[1 + k++] = i;
    return 0;
  }
  UHandle in = *static_cast<UHandle *>(rec->datum);
  // A null or too short input counts as an empty list, which enables every item.
  const int32 n = in && *in && DSGetHandleSize(in) >= 4 ? Clamp(reinterpret_cast<int32 *>(*in)[0], 0, (DSGetHandleSize(in) - 4) / 4) : 0;
  bool changed = false;
  for (int32 i = 0; i < count; ++i) {
    int32 &w = reinterpret_cast<int32 *>(*items)[1 + i];
    bool off = false;
    // Looking up each item in the list makes order and duplicates irrelevant: for three items, the
    // list 2, 2, 9 disables only item 2.
    for (int32 k = 0; k < n && !off; ++k) off = reinterpret_cast<int32 *>(*in)[1 + k] == i;
    // Indices below 0 or at or beyond the count are ignored.
    if (bool(w & 1) != off) changed = true;
    // Only bit 0 changes; the other bits of the flag word are kept.
    w = off ? (w | 1) : (w & ~1);
  }
  if (!changed) return 0;
  Inval(heap, ring);
  return kAttrRedraw | kAttrChanged;
}

// A ring of an enumerated type (codes 21 to 23) explains its items with
// list 818.
constexpr int32 kEnumRingHelp = 818;
bool IsEnumRing(OHeap heap, int32 ring) {
  const int32 td = kx::ObjRec<DataDisplayObjectRec>(heap, ring)->typeDesc;
  const uInt8 *t = td ? TMGetTypeDesc(heap, td) : nullptr;
  // Names are stripped before the code is read. A ring without a type gets 0, which is outside the
  // range.
  const int32 code = t ? TDCode(TDStripNames(t)) : 0;
  return code >= 21 && code <= 23;
}

// Groups are recognised by address, so g must be one of the constants above and not a copy.
int32 GroupAttr(OHeap heap, int32 obj, const AttrGroup &g, int32 i, DDOAttrCallRec *rec) {
  using namespace ctrlattr;
  if (i < 0 || i >= g.count) return BadIndex(g, i);
  if (&g == &kDdo) return DdoAttr(heap, obj, i, rec);
  if (&g == &kListboxGroup) return ListboxAttr(heap, obj, i, rec);
  if (&g == &kTableGroup) return TableAttrOp(heap, obj, i, rec);
  // The members of the picture's mouse cluster are counted but are no
  // attributes.
  if (&g == &kPict && i > 4) return BadIndex(g, i);
  if (&g == &kArray) return ArrayAttr(heap, obj, i, rec);
  if (&g == &kMoreSlide) return MoreSlideAttr(heap, obj, i, rec);
  struct SizeOf {
    const AttrGroup *g;
    int32 partID;
  };
  // For these groups the first three indices are size, width and height of the part named here.
  // The numeric group is absent because it has a width only.
  static constexpr SizeOf kSized[] = {{&kBool, 21}, {&kString, 11}, {&kPathTag, 11}, {&kRing, 0},
                                      {&kSlide, 0}, {&kRamp, 41},   {&kColorNum, 41}, {&kPict, 28}};
  for (const SizeOf &s : kSized)
    if (s.g == &g && i < 3) return PartExtent(heap, obj, s.partID, i, rec);
  if (&g == &kBool) return BoolAttrRest(heap, obj, i, rec);
  // String indices 9 to 11 become colour selectors 0 to 2.
  if (&g == &kString) return i <= 8 ? StringAttrRest(heap, obj, i, rec) : TextColors(heap, obj, kPartText, i - 9, rec);
  if (&g == &kPathTag) return i <= 6 ? StringAttrRest(heap, obj, i, rec) : TextColors(heap, obj, kPartText, i - 7, rec);
  // Index 0 is the width of the digital part, 1 to 3 the format and 4 to 6 the text colours.
  if (&g == &kSNum) {
    if (i == 0) return PartExtent(heap, obj, kPartDigital, 1, rec);
    if (i <= 3) return FormatAttr(heap, obj, i - 1, rec);
    return TextColors(heap, obj, kPartDigital, i - 4, rec);
  }
  // Both groups share the layout 3 to 5 for the format and 6 to 8 for text colours, on different
  // parts; higher indices fall through to the tests below.
  if (&g == &kRing || &g == &kRamp) {
    if (i <= 5) return FormatAttr(heap, obj, i - 3, rec);
    if (i <= 8) return TextColors(heap, obj, &g == &kRing ? kPartRingNames : kPartDigital, i - 6, rec);
  }
  if (&g == &kRing) {
    if (i <= 11) return TextColors(heap, obj, kPartDigital, i - 9, rec);
    return i == 12 ? RingItemStrings(heap, obj, rec) : RingDisabled(heap, obj, rec);
  }
  if (&g == &kRamp) return RampAttrRest(heap, obj, i, rec);
  if (&g == &kSlide) return SlideAttrRest(heap, obj, i, rec);
  if (&g == &kPict) return PictAttrRest(heap, obj, i, rec);
  return 0;
}

}  // namespace

// The returned array has static storage and is not to be freed. A class in neither table gives
// null and a count of 0.
const AttrGroup *const *CtrlOpGroups(int32 cls, int32 *n) {
  for (const ClassGroups &c : kChains)
    if (c.cls == cls) {
      *n = c.n;
      return c.groups;
    }
  for (int32 c : kDdoOnly)
    if (c == cls) {
      *n = 1;
      return kDdoChain;
    }
  *n = 0;
  return nullptr;
}

// Each element counts once, and a nested cluster adds its own elements: a number beside a cluster
// of two gives 1 + 1 + 2 = 4.
int32 CountClusterEltsDeep(const uInt8 *td) {
  if (!td || TDCode(td) != kTDCluster) return 0;
  int32 n = 0;
  ConstTDPtr e = TDElem(td, 0);
  for (int32 k = 0; k < TDCount(td); ++k, e = TDNext(e)) n += 1 + CountClusterEltsDeep(TDStripNames(e));
  return n;
}

int32 CountNamedElts(const uInt8 *td) {
  if (!td || TDCode(td) != kTDCluster) return 0;
  int32 n = 0;
  ConstTDPtr e = TDElem(td, 0);
  for (int32 k = 0; k < TDCount(td); ++k, e = TDNext(e)) {
    // The name flag is read before the names are stripped. An unnamed cluster is not counted
    // itself, but its named elements are.
    if (TDFlags(e) & kTDFlagName) ++n;
    n += CountNamedElts(TDStripNames(e));
  }
  return n;
}

int32 CtrlOpRun(OHeap heap, int32 obj, DDOAttrCallRec *rec, int32 op) {
  // The object came through the class dispatch (or a path that checked it).
  if (!rec || !kx::ObjBodyFits(heap, obj, int32(sizeof(DataDisplayObjectRec)))) return 0;
  int32 n = 0;
  const AttrGroup *const *groups = CtrlOpGroups(OHeapObjClass(heap, obj), &n);
  if (op == kCtrlOpList) {
    // The list type's id and heap ride in the type offset and read flag.
    OHeap listHeap = reinterpret_cast<OHeap>(static_cast<intptr_t>(rec->readFlag));
    // Each append receives the id by address, so the groups build up one list type. A failure sets
    // the memory bit and the loop goes on.
    TypeID id = rec->typeOffset;
    int32 result = 0;
    for (int32 k = 0; k < n; ++k) {
      // A type definition with a nonzero stamp lists its first group from a different template;
      // the name list stays the same.
      int32 tmpl = groups[k]->templateIndex;
      if (groups[k] == &kDdo && OHeapObjClass(heap, obj) == kClassTypeDefinition &&
          kx::ObjRec<TypeDefinitionRec>(heap, obj)->stamp != 0)
        tmpl = kStrictDdoTemplate;
      if (AppendNamedTypeElts(listHeap, groups[k]->nameList, tmpl, &id)) result |= kAttrMemFull;
    }
    // A Graph/Chart's own group follows, from the graphs.
    if (auto *graph = CtrlHooks().graphAttrGroup) {
      if (const AttrGroup *g = graph(heap, obj)) {
        if (AppendNamedTypeElts(listHeap, g->nameList, g->templateIndex, &id)) result |= kAttrMemFull;
        if (auto *tail = CtrlHooks().graphAttrListTail)
          if (tail(listHeap, heap, obj, &id)) result |= kAttrMemFull;
      }
    }
    if (auto *cursors = CtrlHooks().graphCursorGroup)
      if (const AttrGroup *g = cursors(heap, obj))
        if (AppendNamedTypeElts(listHeap, g->nameList, g->templateIndex, &id)) result |= kAttrMemFull;
    return result;
  }
  int32 result = 0;
  for (int32 k = 0; k < n; ++k) {
    const int32 i = rec->index;
    // Slide index 20 is not below 12, so it becomes 8; that is below 19, and the second group
    // handles it as its attribute 8.
    if (i >= 0 && i < groups[k]->count) {
      if (op != kCtrlOpCall) {
        if (op != kCtrlOpHelp) {
          DBAssert("ctrlop.cpp", __LINE__, "a control operation of no known kind");
        } else {
          int32 help = groups[k]->helpList;
          // The enumerated ring replaces the help list only; template and index stay those of the
          // ring group.
          if (groups[k] == &kRing && IsEnumRing(heap, obj)) help = kEnumRingHelp;
          const ImageID pict =
              AttrHelpPicture(heap, obj, TDTableEntry(groups[k]->templateIndex), help, i, 1);
          rec->helpPicture = reinterpret_cast<void *>(static_cast<intptr_t>(pict));
        }
        // Help consumes the index just as a call does, so the remaining groups and the graph hooks
        // skip it.
        rec->index = -1;
        continue;
      }
      result |= GroupAttr(heap, obj, *groups[k], i, rec);
      rec->index = -1;
    } else if (i >= 0) {
      rec->index -= groups[k]->count;
    }
  }
  auto *group = CtrlHooks().graphAttrGroup;
  auto *attr = CtrlHooks().graphAttr;
  // Reached with an index beyond the class's own groups, by now relative to the end of the chain.
  // Both hooks are needed, one for the count and one for the work.
  if (rec->index >= 0 && group && attr) {
    if (const AttrGroup *g = group(heap, obj); g && rec->index < g->count) {
      if (op == kCtrlOpCall) result |= attr(heap, obj, rec);
      rec->index = -1;
    } else if (g) {
      // A graph group that does not own the index is still subtracted, so that the cursor group
      // sees an index relative to itself.
      rec->index -= g->count;
    }
  }
  // A graph's cursor group follows its own.
  auto *cursorGroup = CtrlHooks().graphCursorGroup;
  auto *cursorAttr = CtrlHooks().graphCursorAttr;
  // An index that the cursor group does not claim either stays non-negative in the record.
  if (rec->index >= 0 && group && cursorGroup && cursorAttr) {
    if (const AttrGroup *g = cursorGroup(heap, obj); g && rec->index < g->count) {
      if (op == kCtrlOpCall) result |= cursorAttr(heap, obj, rec);
      rec->index = -1;
    }
  }
  return result;
}

namespace {
// Unpacks the message arguments into the typed call; the fifth argument is unused.
int32 CtrlOpMethod(OHeap heap, int32 obj, ObjArg rec, ObjArg op, ObjArg) {
  return CtrlOpRun(heap, obj, rec.Ptr<DDOAttrCallRec>(), op.Int());
}
}  // namespace

void RegisterCtrlOpMethodsOfClasses() {
  // Registration walks the same tables as CtrlOpGroups, so a class added to either one gets both
  // its groups and the method.
  for (const ClassGroups &c : kChains) ObjSetMethod<kMsgCtrlOp>(c.cls, CtrlOpMethod);
  for (int32 c : kDdoOnly) ObjSetMethod<kMsgCtrlOp>(c, CtrlOpMethod);
}

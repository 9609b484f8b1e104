// Pop-up items of the control classes, on top of the base method: each
// method calls the base first, returns its reply when it is not 0, then
// counts its own handler. Items go to `popMenu` unless named otherwise.
#include <algorithm>
#include <array>

#include "kxadopt.h"
#include "kxarrays.h"
#include "kxboolact.h"
#include "kxclasses.h"
#include "kxctrlrecs.h"
#include "kxctlaction.h"
#include "kxdata.h"
#include "kxfpdata.h"
#include "kxneighbours.h"
#include "kxparts.h"
#include "kxringact.h"
#include "kxpopup.h"
#include "kxrange.h"
#include "kxrangedlg.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgnumbers.h"

namespace {

using kx::panel::ClassOf;
using kx::panel::HasHdr;
using kx::panel::IsPanelHeap;

constexpr int32 kPartUnitLabel = 65, kPartDigital = 15, kPartNumDisplay = 20;
constexpr int32 kItemDataRange = 15, kItemRepresentation = 16, kItemMechAction = 17;
constexpr int32 kItemUnitLabel = 173, kItemDigitalDisplay = 133, kItemTransparent = 209;
constexpr int32 kFlagTransparentOK = 0x100000;
// The three flag bits that together hold a Boolean's mechanical action; kMechFlags lists the
// combination for each action.
constexpr int32 kMechMask = 0x70000;
// One bit above the 24 bits of a colour, so no ordinary colour equals it.
constexpr DColor kTransparent = 0x1000000;

ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }
PopupRequest *Req(ObjArg a) { return a.Ptr<PopupRequest>(); }
bool Visible(OHeap heap, int32 part) { return part && !(H(heap, part)->flags & kPFlagHidden); }
// Looks through a type definition to the controller above. A control whose owner is not a
// controller, such as one inside a cluster, is not taken as an indicator.
bool Indicator(OHeap heap, int32 control) {
  const int32 owner = PopupOwner(heap, control);
  return owner && ObjIsA(heap, owner, kClassFPDataController) &&
         (kx::ObjRec<FrontPanelDataControllerRec>(heap, owner)->dco.flags & 1);
}

// The numeric type code of a control (a cluster's first element's); 0
// when it has none.
int32 NumericCode(OHeap heap, int32 control) {
  const TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, control)->typeDesc;
  ConstTDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
  // The element count is checked first, so an empty cluster keeps its own code and no element is
  // read from it.
  if (td && TDCode(td) == kTDCluster && TDCount(td) > 0) td = TDElem(td, 0);
  return td ? TDCode(td) : 0;
}

// Complex types (numeric class 3) have no data range.
bool IsComplexCode(int32 code) {
  // Codes from 16 up are compared without their 0x10 bit: 28 becomes 12 and is complex, 27 becomes
  // 11 and is not.
  const int32 c = code >= 16 ? code & ~0x10 : code;
  return c >= 12 && c <= 14;
}

// The item of a class's own list after the base: a separator in `popMenu`
// when the request is not from the terminal.
void Separate(PopupRequest *r) {
  if (!r->fromTerm) MenuAddSeparator(r->popMenu, -1);
}

// ---- Numeric ----

void AddRepresentationItems(OHeap heap, int32 control, PopupRequest *r, int32 h, int32 code) {
  Menu reps = PopupMenuOf(kMenuRepresentation);
  const int32 at = MenuAddItem(h, r->popMenu, kItemRepresentation, -1);
  MenuAttachSharedSubmenu(h, r->popMenu, at, reps);
  if (!reps) return;
  const int32 current = RepMenuItemOf(RangeRepIndex(code));
  for (int32 i = 1, n = MCountItems(reps); i <= n; ++i) {
    MCheckItem(reps, i, i == current);
    if (RepIndexOfMenuItem(i)) MEnableItem(reps, i);
    else MDisableItem(reps, i);
  }
}

int32 StdNumOPopupMethod(OHeap heap, int32 control, ObjArg request) {
  PopupRequest *r = Req(request);
  if (!r) return 0;
  // While a type definition relays the message the base is not called and no items are added, in
  // both passes alike, so the handler numbers still agree.
  if (!gRelayTypeDef)
    if (const int32 reply = StdDDOOPopup(heap, control, request)) return reply;
  const int32 h = ++r->handler;
  if (gRelayTypeDef) return 0;
  const int32 code = NumericCode(heap, control);
  if (PopupIsBuild(r->phase)) {
    if (r->phase != kPopupBuildEdit) return 0;
    Separate(r);
    AddRepresentationItems(heap, control, r, h, code);
    if (r->fromTerm) return 0;
    if (!gInCtlPart) {
      const NumericRec *n = kx::ObjBodyFits(heap, control, sizeof(NumericRec)) ? kx::ObjRec<NumericRec>(heap, control)
                                                                             : nullptr;
      // A record that is too short or has no data offset gets no Data Range item at all; a complex
      // number gets it disabled.
      if (n && n->dsOffset) {
        const int32 at = MenuAddItem(h, r->popMenu, kItemDataRange, -1);
        if (IsComplexCode(code) || gInRefNumElt) MDisableItem(r->popMenu, at);
      }
      const int32 at = MenuAddItem(h, r->showMenu, kItemUnitLabel, -1);
      MCheckItem(r->showMenu, at, Visible(heap, ObjFindPart(heap, control, kPartUnitLabel, 0)));
      // Units are offered for numeric codes 1 to 30; for other codes the item stays visible but
      // disabled.
      if (!(code >= 1 && code <= 30)) MDisableItem(r->showMenu, at);
    }
    if (const int32 digital = ObjFindPart(heap, control, kPartDigital, 0))
      MCheckItem(r->showMenu, MenuAddItem(h, r->showMenu, kItemDigitalDisplay, -1), Visible(heap, digital));
    return 0;
  }
  if (h != 0) return 0;
  // Choices from the shared menu are row positions and must be dealt with before the switch on
  // item values. A row without an index changes nothing.
  if (r->menuID == kMenuRepresentation) {
    const int32 index = RepIndexOfMenuItem(r->item);
    return index ? SetNumericRepresentation(heap, control, index) : 0;
  }
  switch (r->item) {
    case kItemDataRange:
      r->partID = kPartNumDisplay;
      return DataRangeCommand(heap, control);
    case kItemDigitalDisplay: {
      const int32 part = ObjFindPart(heap, control, kPartDigital, 0);
      // Two outcomes share this line: no such part means there is nothing to do and returns 0,
      // while a failed backup returns 16 before anything is changed.
      if (!part || kx::UndoBackupObj(heap, part)) return part ? 16 : 0;
      ObjSendInval(heap, part, kInvalWhole);
      H(heap, part)->flags ^= kPFlagHidden;
      ObjSendInval(heap, part, kInvalWhole);
      kx::VIDocMod(kx::HeapVI(heap), 0x80000100);
      r->partID = 0;
      return 0x10000;
    }
    case kItemUnitLabel: {
      const int32 part = ObjFindPart(heap, control, kPartUnitLabel, 0);
      if (!part || kx::UndoBackupObj(heap, part)) return part ? 16 : 0;
      ObjSendInval(heap, part, kInvalWhole);
      H(heap, part)->flags ^= kPFlagHidden;
      ObjSendInval(heap, part, kInvalWhole);
      kx::VIDocMod(kx::HeapVI(heap), 0x80000110);
      r->partID = r->partOrder = 0;
      return 0x80;
    }
    default:
      return 0;
  }
}

// ---- Colour box ----

int32 ColorBoxOPopupMethod(OHeap heap, int32 control, ObjArg request) {
  PopupRequest *r = Req(request);
  if (!r) return 0;
  if (const int32 reply = StdDDOOPopup(heap, control, request)) return reply;
  const int32 h = ++r->handler;
  if (r->fromTerm || gRelayTypeDef) return 0;
  const int32 flags = H(heap, control)->flags;
  if (PopupIsBuild(r->phase)) {
    if (r->phase != kPopupBuildEdit || !IsPanelHeap(heap)) return 0;
    Separate(r);
    const int32 at = MenuAddItem(h, r->popMenu, kItemTransparent, -1);
    MCheckItem(r->popMenu, at, (flags & kFlagTransparentOK) != 0);
    if (Indicator(heap, control)) MDisableItem(r->popMenu, at);
    return 0;
  }
  if (h != 0 || r->phase != kPopupDoEdit || r->menuID != kMenuPopup || r->item != kItemTransparent) return 0;
  if (kx::UndoBackupObj(heap, control)) return 16;
  H(heap, control)->flags ^= kFlagTransparentOK;
  uInt32 mod = 0x80000004;
  // The flag is read after the flip, so this branch runs when transparency has just been switched
  // off. Without it the box would keep a value it no longer allows.
  if (!(H(heap, control)->flags & kFlagTransparentOK)) {
    // A transparent value is not allowed any more: it becomes black.
    if (auto *value = static_cast<DColor *>(CtlValuePtr(heap, control)); value && *value == kTransparent) {
      // The value is overwritten in place, so the old colour is kept aside to be passed to the
      // display call.
      const DColor old = *value;
      *value = 0;
      kx::DisplayValNoBkup(heap, control, &old, value);
    }
  }
  kx::VIDocMod(kx::HeapVI(heap), mod);
  return 0;
}

// ---- Boolean ----

constexpr int32 kItemBoolText = 33, kItemAttach = 142, kItemDetach = 143;

// All three properties must hold. Detaching changes howGrow and the no-move flag but leaves
// masterPart, so testing masterPart alone would call a detached text attached.
bool BoolTextAttached(OHeap heap, int32 text) {
  const ObjPartHeader *t = H(heap, text);
  return t->masterPart == kPartBoolFace && t->howGrow == 15 && (t->flags & kPFlagNoMove);
}

int32 BoolOPopupMethod(OHeap heap, int32 control, ObjArg request) {
  PopupRequest *r = Req(request);
  if (!r || !IsPanelHeap(heap)) return 0;
  if (const int32 reply = StdDDOOPopup(heap, control, request)) return reply;
  const int32 h = ++r->handler;
  if (r->fromTerm || gRelayTypeDef) return 0;
  if (PopupIsBuild(r->phase)) {
    if (r->phase != kPopupBuildEdit) return 0;
    Separate(r);
    const int32 at = MenuAddItem(h, r->popMenu, kItemMechAction, -1);
    // An indicator, or a Boolean inside an array, shows the action item disabled, and the early
    // return also leaves out the text items below.
    if (Indicator(heap, control) || gInArrayElt) {
      MDisableItem(r->popMenu, at);
      return 0;
    }
    Menu mech = PopupMenuOf(kMenuMechAction);
    MenuAttachSharedSubmenu(h, r->popMenu, at, mech);
    const int32 current = BoolMechActionOf(H(heap, control)->flags);
    // The menu is shared between Booleans, so the ticks of the other five rows are cleared along
    // with setting the right one. Row numbers are the action numbers.
    for (int32 i = 1; i <= 6; ++i) MCheckItem(mech, i, i == current);
    // The text part: shown or hidden, attached to the button or free. A
    // Boolean without one is not given one here.
    const int32 text = ObjFindPart(heap, control, kPartBoolText, 0);
    const int32 show = MenuAddItem(h, r->showMenu, kItemBoolText, -1);
    MCheckItem(r->showMenu, show, Visible(heap, text));
    if (!text) MDisableItem(r->showMenu, show);
    if (Visible(heap, text)) MenuAddItem(h, r->popMenu, BoolTextAttached(heap, text) ? kItemDetach : kItemAttach, -1);
    return 0;
  }
  if (h != 0 || r->phase != kPopupDoEdit) return 0;
  if (r->menuID == kMenuMechAction) return BoolSetMechAction(heap, control, r->item);
  const int32 text = ObjFindPart(heap, control, kPartBoolText, 0);
  // From here on the item is one of three, which lets the default branch of the switch stand for
  // Detach.
  if (!text || (r->item != kItemBoolText && r->item != kItemAttach && r->item != kItemDetach)) return 0;
  if (kx::UndoBackupObj(heap, text)) return 16;
  ObjSendInval(heap, text, kInvalWhole);
  switch (r->item) {
    case kItemBoolText:
      H(heap, text)->flags ^= kPFlagHidden;
      r->partID = 0;
      break;
    case kItemAttach: {
      const int32 button = ObjFindPart(heap, control, kPartBoolFace, 0);
      H(heap, text)->flags |= kPFlagNoMove;
      H(heap, text)->masterPart = kPartBoolFace;
      H(heap, text)->howGrow = 15;
      if (button) {
        const Rect b = H(heap, button)->bounds, t = H(heap, text)->bounds;
        // Moves the text so that its centre falls on the button's. With a button from 10 to 50 and
        // a text from 0 to 20 the shift is (60 - 20) / 2 = 20, giving a text from 20 to 40, both
        // centred on 30.
        kx::panel::OffsetObj(heap, text, (b.top + b.bottom - t.top - t.bottom) / 2,
                             (b.left + b.right - t.left - t.right) / 2);
      }
      r->partID = kPartBoolText;
      break;
    }
    default:
      H(heap, text)->flags &= ~kPFlagNoMove;
      H(heap, text)->howGrow = 4096;
      break;
  }
  ObjSendInval(heap, text, kInvalWhole);
  kx::VIDocMod(kx::HeapVI(heap), 0x80000100);
  return 128;
}

// ---- Array ----

constexpr int32 kPartContentArea = 28, kPartIndexDisplay = 30, kPartIndexMore = 8002;
constexpr int32 kItemShowIndex = 163, kItemEltBorder = 161, kItemNoEltBorder = 162;
constexpr int32 kItemShowLast = 24, kItemEmptyArray = 25, kItemShowSel = 159, kItemSelStart = 128,
                kItemSelEnd = 129, kItemSelectAll = 223;
constexpr int32 kArrSelShown = 0x20000, kArrEltBorder = 0x40000;
constexpr uInt32 kVIStateNoDataEdit = 0x800;

// The three index records of an array control's private data: the first
// element shown, the selection start and end, each a count and one entry
// per dimension. False when missing or short.
bool ArrayIndexes(OHeap heap, int32 array, int32 d, int32 *rec[3]) {
  // Each record must hold its count word and `d` entries, 12 bytes for two dimensions, and the
  // count must reach `d`. The pointers handed out skip the count word and point into the handles,
  // so they are good only until those handles are resized.
  const int32 at = kx::panel::Word(heap, array, kArrayDsOffset);
  UPtr priv = at > 0 ? DSOfstToPtr(heap, at) : nullptr;
  if (!priv) return false;
  for (int32 i = 0; i < 3; ++i) {
    UHandle h = reinterpret_cast<UHandle *>(priv)[i];
    if (!h || !*h || DSGetHandleSize(h) < 4 + 4 * d || *reinterpret_cast<int32 *>(*h) < d) return false;
    rec[i] = reinterpret_cast<int32 *>(*h) + 1;
  }
  return true;
}

// A datum for the control's array handle and its dimension count.
UHandle *ArrayValue(OHeap heap, int32 array, int32 *d) {
  auto *value = static_cast<UHandle *>(CtlValuePtr(heap, array));
  const TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, array)->typeDesc;
  ConstTDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
  *d = td && TDCode(td) == kTDArray ? TDCount(td) : 0;
  // Null unless there is a handle with contents and the type is an array with at least one
  // dimension, so callers may read the dimension sizes without further tests.
  return value && *value && **value && *d > 0 ? value : nullptr;
}

// Runs one of the array's data menu items. Showing the last element and setting the selection
// write to the index records; emptying changes the value and returns 8 to report it.
int32 ArrayDataItem(OHeap heap, int32 array, int32 item) {
  int32 d = 0;
  UHandle *value = ArrayValue(heap, array, &d);
  int32 *rec[3] = {};
  if (!value || !ArrayIndexes(heap, array, d, rec)) {
    DBAssert(__FILE__, __LINE__, "an array without its value or private data");
    return 0;
  }
  const int32 *dims = ArrDims(*value);
  const bool shown = H(heap, array)->flags & kArrSelShown;
  switch (item) {
    case kItemShowLast:
      ArrayIndexOfLast(dims, d, kx::ObjRec<ArrayRec>(heap, array)->nRC, rec[0]);
      ObjSendInval(heap, array, kInvalWhole);
      return 0;
    case kItemEmptyArray: {
      // The value itself changes here, so it is the data that is backed up, not the object, and a
      // failed backup stops before anything is lost.
      if (auto *backup = ObjDataHooks().undoBackupData)
        if (backup(heap, array)) return 16;
      const TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, array)->typeDesc;
      // The datum is the array's handle word; the handles in it shrink to
      // an empty array of the same dimension count.
      ShrinkDataHandles(TMGetTypeDesc(heap, id), value, reinterpret_cast<uInt8 *>(value) + sizeof(UHandle));
      // The records are looked up again because shrinking may have touched the handles they point
      // into. Even if they are gone now the reply is 8, as the value has already changed.
      if (!ArrayIndexes(heap, array, d, rec)) return 8;
      for (int32 i = 0; i < d; ++i) rec[0][i] = 0;
      ObjSendInval(heap, array, kInvalWhole);
      return 8;
    }
    case kItemSelStart:
    case kItemSelEnd:
      // The first element shown becomes the start or the end of the selection, so the user scrolls
      // to an element and then marks it.
      for (int32 i = 0; i < d; ++i) rec[item == kItemSelStart ? 1 : 2][i] = rec[0][i];
      if (shown) ObjSendInval(heap, array, kInvalWhole);
      return 0;
    case kItemShowSel:
      if (kx::UndoBackupObj(heap, array)) return 16;
      H(heap, array)->flags ^= kArrSelShown;
      ObjSendInval(heap, array, kInvalWhole);
      return 0;
    case kItemSelectAll:
      // The start is zero and the end is the size in each dimension: a 3 by 5 array gets 0,0 and
      // 3,5. A size below 1 gives 0.
      for (int32 i = 0; i < d; ++i) {
        rec[1][i] = 0;
        rec[2][i] = dims[i] > 0 ? dims[i] : 0;
      }
      if (shown) ObjSendInval(heap, array, kInvalWhole);
      return 0;
    default:
      DBAssert(__FILE__, __LINE__, "an array data item it does not know");
      return 0;
  }
}

// Adds the array's items. Those that act on the value go to the data menu in both phases, because
// the data menu is what a running panel shows; index display and element border are for editing.
int32 IndArrOPopupMethod(OHeap heap, int32 array, ObjArg request) {
  PopupRequest *r = Req(request);
  if (!r) return 0;
  if (const int32 reply = StdDDOOPopup(heap, array, request)) return reply;
  // This return comes before the count in both the build and the execution pass, so the numbers of
  // the methods still match.
  if (r->partID == kPartContentArea) return 0;
  const int32 h = ++r->handler;
  if (PopupIsBuild(r->phase)) {
    if (r->fromTerm) return 0;
    if (r->phase == kPopupBuildEdit && !gInCtlPart) {
      const int32 index = ObjFindPart(heap, array, kPartIndexDisplay, 0);
      MCheckItem(r->showMenu, MenuAddItem(h, r->showMenu, kItemShowIndex, -1), Visible(heap, index));
      Separate(r);
      MenuAddItem(h, r->popMenu, (H(heap, array)->flags & kArrEltBorder) ? kItemNoEltBorder : kItemEltBorder, -1);
    }
    if (CtlValuePtr(heap, array)) {
      Menu m = r->dataMenu;
      MenuAddSeparator(m, -1);
      const int32 empty = MenuAddItem(h, m, kItemEmptyArray, -1);
      if (kx::panel::VIState(heap) & kVIStateNoDataEdit) MDisableItem(m, empty);
      MenuAddItem(h, m, kItemShowLast, -1);
      MCheckItem(m, MenuAddItem(h, m, kItemShowSel, -1), (H(heap, array)->flags & kArrSelShown) != 0);
      MenuAddItem(h, m, kItemSelStart, -1);
      MenuAddItem(h, m, kItemSelEnd, -1);
      MenuAddItem(h, m, kItemSelectAll, -1);
    }
    return 0;
  }
  if (h != 0) return 0;
  // The data menu's choices are split off here, which keeps ArrayDataItem's assertion on unknown
  // items meaningful.
  if (r->menuID == kMenuData) return ArrayDataItem(heap, array, r->item);
  switch (r->item) {
    case kItemEltBorder:
    case kItemNoEltBorder:
      if (kx::UndoBackupObj(heap, array)) return 16;
      ObjSendInval(heap, array, kInvalWhole);
      H(heap, array)->flags ^= kArrEltBorder;
      ObjSendInval(heap, array, kInvalWhole);
      kx::VIDocMod(kx::HeapVI(heap), 0x80000100);
      return 128;
    case kItemShowIndex: {
      const int32 index = ObjFindPart(heap, array, kPartIndexDisplay, 0);
      const int32 stack = ObjFindPart(heap, array, kPartIndexMore, 0);
      // The two parts are set to one common state instead of being flipped one by one. If either
      // is visible both are hidden, and if both are hidden both are shown; separate flips would
      // keep them apart once they differed. A missing part is skipped.
      const bool show = !Visible(heap, index) && !Visible(heap, stack);
      for (int32 part : {index, stack}) {
        if (!part) continue;
        if (kx::UndoBackupObj(heap, part)) return 16;
        ObjSendInval(heap, part, kInvalWhole);
        H(heap, part)->flags = show ? H(heap, part)->flags & ~kPFlagHidden : H(heap, part)->flags | kPFlagHidden;
        ObjSendInval(heap, part, kInvalWhole);
      }
      kx::VIDocMod(kx::HeapVI(heap), 0x80000100);
      return 128;
    }
    default:
      return 0;
  }
}

// ---- Ring ----

constexpr int32 kItemRingInsertAfter = 91, kItemRingInsertBefore = 90, kItemRingRemove = 92,
                kItemRingEnable = 19, kItemRingDisable = 20, kItemRingDigital = 28;
constexpr int32 kPartRingDigital = 10, kPartSliderDisplay = 8001;
constexpr int32 kRingFixedItems = 0x400000;

// Returns -1 for a ring without a text part and 0 for one whose list is empty. The difference
// matters to callers, which take any count from 0 up to mean a ring of texts and use the pictures
// otherwise.
int32 RingNameCount(OHeap heap, int32 ring) {
  const int32 names = ObjFindPart(heap, ring, kPartRingNames, 0);
  if (!names || !kx::ObjBodyFits(heap, names, kMLabelBuf + 4)) return -1;
  auto h = reinterpret_cast<CPStrHandle>(kx::OHeapWord(heap, names + kMLabelBuf));
  return h && *h ? (*h)->cnt : 0;
}

// The number type used to convert the ring's value. Enumerations 21 to 23 map to their plain
// integers 5 to 7 by dropping the 0x10 bit; 0 means the value cannot be converted, and the callers
// then leave it alone.
int32 RingCode(OHeap heap, int32 ring) {
  const int32 code = NumericCode(heap, ring);
  const int32 c = code >= 21 && code <= 23 ? code & ~0x10 : code;
  return c >= 1 && c <= 11 ? c : 0;
}

// The current item: the value pinned to the items; 0 without data.
int32 RingCurrent(OHeap heap, int32 ring, int32 count) {
  const void *v = CtlValuePtr(heap, ring);
  const int32 code = RingCode(heap, ring);
  int32 item = 0;
  if (v && code) ConvertNum(static_cast<NumType>(code), v, kNumI32, &item);
  // With three items a value of 7 is read as 2, and an empty ring gives 0. The ring's own value is
  // not changed by this.
  return std::clamp(item, 0, std::max(0, count - 1));
}

// Writes an item number in the ring's own number type and redraws. Returns 0 without data, 16 when
// the backup fails, otherwise 8 joined with the display's reply. The number is not limited to the
// items, so callers pass one that exists.
int32 RingStore(OHeap heap, int32 ring, int32 item) {
  void *v = CtlValuePtr(heap, ring);
  const int32 code = RingCode(heap, ring);
  if (!v || !code) return 0;
  if (auto *backup = ObjDataHooks().undoBackupData)
    if (backup(heap, ring)) return 16;
  ConvertNum(kNumI32, &item, static_cast<NumType>(code), v);
  return 0x8 | kx::DisplayValNoBkup(heap, ring, nullptr, v);
}

int32 *RingItemFlags(OHeap heap, int32 ring, int32 item) {
  auto *f = ObjEditHooks().ringItemData;
  UHandle h = f ? f(heap, ring) : nullptr;
  // The table is a count word followed by one flags word per item, so item 2 needs 4 + 3 * 4 = 16
  // bytes. Both the size of the handle and the stored count are checked before a pointer is given
  // out.
  if (!h || !*h || AZGetHandleSize(h) < 8 + 4 * item) return nullptr;
  int32 *t = reinterpret_cast<int32 *>(*h);
  return item < t[0] ? t + 1 + item : nullptr;
}

int32 StdRingOPopupMethod(OHeap heap, int32 ring, ObjArg request) {
  PopupRequest *r = Req(request);
  if (!r) return 0;
  // Goes through the numeric method and by way of it the base, so a ring has the items of all
  // three. Each counts its own handler on the way, and this method takes the next number.
  if (const int32 reply = StdNumOPopupMethod(heap, ring, request)) return reply;
  const int32 h = ++r->handler;
  if (r->fromTerm || gRelayTypeDef) return 0;
  const int32 texts = RingNameCount(heap, ring);
  const int32 pictures = RingEntryCount(heap, ObjFindPart(heap, ring, kPartRingEntries, 0));
  // The texts decide when there is a text part, even if it is empty; otherwise the pictures do,
  // with a negative count taken as 0.
  const int32 count = texts >= 0 ? texts : std::max(0, pictures);
  if (PopupIsBuild(r->phase)) {
    if (r->phase != kPopupBuildEdit) return 0;
    if (!(H(heap, ring)->flags & kRingFixedItems)) {
      const int32 code = NumericCode(heap, ring);
      // An enumeration inside a type definition that is not strict cannot gain or lose items here.
      // Enabling and disabling the current item is still offered.
      const bool enumInLooseTD = code >= 21 && code <= 23 && IsInNonStrictTypeDef(heap, ring);
      if (!enumInLooseTD) {
        MenuAddItem(h, r->popMenu, kItemRingInsertAfter, -1);
        MenuAddItem(h, r->popMenu, kItemRingInsertBefore, -1);
        const int32 at = MenuAddItem(h, r->popMenu, kItemRingRemove, -1);
        if (!RingRemoveAllowed(H(heap, ring)->partID, texts, pictures)) MDisableItem(r->popMenu, at);
      }
      // Bit 0 of an item's flags marks it disabled, so a set bit offers Enable. An item without
      // flags counts as enabled.
      const int32 *flags = RingItemFlags(heap, ring, RingCurrent(heap, ring, count));
      const int32 at =
          MenuAddItem(h, r->popMenu, flags && (*flags & 1) ? kItemRingEnable : kItemRingDisable, -1);
      if (!CtlValuePtr(heap, ring)) MDisableItem(r->popMenu, at);
    }
    const int32 at = MenuAddItem(h, r->showMenu, kItemRingDigital, -1);
    MCheckItem(r->showMenu, at, Visible(heap, ObjFindPart(heap, ring, kPartRingDigital, 0)));
    return 0;
  }
  if (h != 0) return 0;
  r->partOrder = 0;
  int32 v = RingCurrent(heap, ring, count);
  switch (r->item) {
    case kItemRingDigital: {
      const int32 part = ObjFindPart(heap, ring, kPartRingDigital, 0);
      if (!part || kx::UndoBackupObj(heap, part)) return part ? 16 : 0;
      ObjSendInval(heap, part, kInvalWhole);
      H(heap, part)->flags ^= kPFlagHidden;
      ObjSendInval(heap, part, kInvalWhole);
      int32 reply = 0x80;
      // A digital display that has just been shown is redrawn with the current value, as it may
      // have changed while the display was hidden.
      if (Visible(heap, part)) reply |= 8 | kx::DisplayValNoBkup(heap, ring, nullptr, CtlValuePtr(heap, ring));
      r->partID = 0;
      kx::VIDocMod(kx::HeapVI(heap), 0x80000100);
      return reply;
    }
    case kItemRingEnable:
    case kItemRingDisable: {
      int32 *flags = RingItemFlags(heap, ring, v);
      if (!flags) return 0;
      *flags ^= 1;
      kx::VIDocMod(kx::HeapVI(heap), 0x80000100);
      return 0x10200;
    }
    case kItemRingInsertAfter:
    case kItemRingInsertBefore: {
      int32 reply = 0;
      // Of three items with number 1 current, inserting after gives 2 and inserting before gives
      // 1. In an empty ring the number stays 0, since there is no item to come after.
      if (r->item == kItemRingInsertAfter && count > 0) ++v;
      if (ObjInsertRingItem(heap, ring, nullptr, nullptr, v, 0) != mgNoErr) return 16;
      // The item must exist before the value is moved to it, so that the new item becomes the
      // current one.
      if (const int32 stored = RingStore(heap, ring, v); stored & 16) return 16;
      else reply |= stored;
      r->partID = texts >= 0 ? kPartRingNames : kPartRingEntries;
      ObjSendInval(heap, ring, kInvalWhole);
      kx::VIDocMod(kx::HeapVI(heap), 0x80000100);
      return reply | 0x280;
    }
    case kItemRingRemove: {
      // Checked again on execution, since removing must keep to the same minimum that disabled the
      // item when the menu was built.
      if (!RingRemoveAllowed(H(heap, ring)->partID, texts, pictures)) return 0;
      // Worked out before the deletion, while `count` still includes the item. Removing number 2
      // of three moves the value to 1; removing number 0 leaves the value at 0, which now names
      // the item that followed.
      const bool last = v == count - 1;
      ObjDeleteRingItem(heap, ring, v);
      int32 reply = 0x10200;
      if (last && v > 0) reply |= RingStore(heap, ring, v - 1);
      r->partID = texts >= 0 ? kPartRingNames : kPartRingEntries;
      ObjSendInval(heap, ring, kInvalWhole);
      kx::VIDocMod(kx::HeapVI(heap), 0x80000100);
      return reply;
    }
    default:
      return 0;
  }
}

// ---- String and Path ----

constexpr int32 kItemNormal = 241, kItemCodes = 242, kItemPassword = 243, kItemHex = 244, kItemLimitLine = 232,
                kItemUpdateWhileTyping = 311, kItemScrollbar = 21;
constexpr int32 kStrNoDisplayItems = 0x10000, kTextCodes = 0x1000000, kTextLimitLine = 0x200000,
                kTextUpdateTyping = 0x400000, kTextBuiltFromData = 0x60000;
constexpr int32 kModeScrollbar = 0x1000;
constexpr int32 kScrollBarWidth = 16;

// Shared by strings and paths; `isString` adds the line limit. The display state is spread over
// the text part's flags and its text record's mode, so it is gathered into one StrDisplay, changed
// by StrNextDisplay and written back to both.
int32 StrOPopup(OHeap heap, int32 control, ObjArg request, bool isString) {
  PopupRequest *r = Req(request);
  if (!r) return 0;
  if (const int32 reply = StdDDOOPopup(heap, control, request)) return reply;
  const int32 h = ++r->handler;
  if (r->fromTerm || gRelayTypeDef) return 0;
  const int32 text = ObjFindPart(heap, control, kPartText, 0);
  TRec te = text ? kx::panel::LiveTextRecOf(heap, text) : nullptr;
  if (!te) {
    DBAssert(__FILE__, __LINE__, "a string without its text part");
    return 0;
  }
  const int32 tflags = H(heap, text)->flags, mode = TGetMode(te);
  // Bit 0x20000 of the mode is the password display and 0x40000 the hexadecimal one. With neither
  // of them and no codes the display is normal.
  const StrDisplay now{(tflags & kTextCodes) != 0, mode & 0x60000, (tflags & kTextUpdateTyping) != 0};
  const bool noDisplay = H(heap, control)->flags & kStrNoDisplayItems;
  if (PopupIsBuild(r->phase)) {
    if (r->phase != kPopupBuildEdit) return 0;
    Menu m = r->popMenu;
    Separate(r);
    if (!noDisplay) {
      MCheckItem(m, MenuAddItem(h, m, kItemNormal, -1), !now.codes && !now.modeBits);
      MCheckItem(m, MenuAddItem(h, m, kItemCodes, -1), now.codes);
      MCheckItem(m, MenuAddItem(h, m, kItemPassword, -1), (now.modeBits & 0x20000) != 0);
      MCheckItem(m, MenuAddItem(h, m, kItemHex, -1), (now.modeBits & 0x40000) != 0);
    }
    if (isString || !noDisplay) MenuAddSeparator(m, -1);
    if (isString) MCheckItem(m, MenuAddItem(h, m, kItemLimitLine, -1), (tflags & kTextLimitLine) != 0);
    if (!noDisplay) MCheckItem(m, MenuAddItem(h, m, kItemUpdateWhileTyping, -1), now.updateTyping);
    const int32 at = MenuAddItem(h, r->showMenu, kItemScrollbar, -1);
    // A scrollbar already there can be removed at any height. Adding one needs a text at least
    // twice the bar's width, 32 units high.
    if (mode & kModeScrollbar) MCheckItem(r->showMenu, at, 1);
    else if (H(heap, text)->bounds.bottom - H(heap, text)->bounds.top < 2 * kScrollBarWidth)
      MDisableItem(r->showMenu, at);
    return 0;
  }
  if (h != 0) return 0;
  switch (r->item) {
    case kItemScrollbar:
    case kItemLimitLine: {
      if (kx::UndoBackupObj(heap, text)) return 16;
      if (r->item == kItemScrollbar) TSetMode(te, mode ^ kModeScrollbar, 0);
      else H(heap, text)->flags ^= kTextLimitLine;
      ObjSendInval(heap, control, kInvalWhole);
      kx::VIDocMod(kx::HeapVI(heap), r->item == kItemScrollbar ? 0x80000100 : 0x80000800);
      return 0x10000;
    }
    case kItemNormal:
    case kItemCodes:
    case kItemPassword:
    case kItemHex:
    case kItemUpdateWhileTyping: {
      const StrDisplay next = StrNextDisplay(r->item, now);
      if (next.codes == now.codes && next.modeBits == now.modeBits && next.updateTyping == now.updateTyping)
        return r->item == kItemUpdateWhileTyping ? 0x10000 : 0;
      if (kx::UndoBackupObj(heap, text)) return 16;
      // The two display bits are replaced and the rest of the mode is kept. The low four bits
      // change only when the codes display is switched: a mode of 0x1004 becomes 0x1001 with codes
      // on and goes back to 0x1004 with codes off.
      int32 newMode = (mode & ~0x60000) | next.modeBits;
      if (next.codes != now.codes) newMode = (newMode & ~0xF) | (next.codes ? 1 : 4);
      TSetMode(te, newMode, 0);
      // Mode and flags describe the same display and have to change together, because the next
      // pop-up reads codes and updating from the flags and the other displays from the mode.
      int32 f = H(heap, text)->flags & ~(kTextCodes | kTextUpdateTyping);
      if (next.codes) f |= kTextCodes;
      if (next.updateTyping) f |= kTextUpdateTyping;
      H(heap, text)->flags = f;
      ObjSendInval(heap, control, kInvalWhole);
      if (f & kTextBuiltFromData) r->partID = kPartText;
      kx::VIDocMod(kx::HeapVI(heap), 0x80000800);
      return 0x10000;
    }
    default:
      return 0;
  }
}

int32 StdStrOPopupMethod(OHeap heap, int32 control, ObjArg request) { return StrOPopup(heap, control, request, true); }
// A path has the same display items as a string but no line limit.
int32 StdPathOPopupMethod(OHeap heap, int32 control, ObjArg request) {
  return StrOPopup(heap, control, request, false);
}

// ---- Cluster and Picture ----

constexpr int32 kItemClusterAutosize = 169, kItemSmoothUpdates = 158, kItemErasePicture = 160;
constexpr int32 kClusterAutosize = 0x200000, kClusterAutosizeBoth = 0x600000;

int32 ClustOPopupMethod(OHeap heap, int32 cluster, ObjArg request) {
  PopupRequest *r = Req(request);
  if (!r) return 0;
  if (const int32 reply = StdDDOOPopup(heap, cluster, request)) return reply;
  // A pop-up on the content area gets the base items alone. The return precedes the count in both
  // passes, which keeps the numbering equal.
  if (r->partID == kPartContentArea) return 0;
  const int32 h = ++r->handler;
  if (r->fromTerm || gRelayTypeDef) return 0;
  if (PopupIsBuild(r->phase)) {
    if (r->phase != kPopupBuildEdit || gInCtlPart) return 0;
    Separate(r);
    MCheckItem(r->popMenu, MenuAddItem(h, r->popMenu, kItemClusterAutosize, -1),
               (H(heap, cluster)->flags & kClusterAutosize) != 0);
    return 0;
  }
  if (h != 0 || r->item != kItemClusterAutosize) return 0;
  if (kx::UndoBackupObj(heap, cluster)) return 16;
  // Both bits flip at once while the tick reads just 0x200000: flags without either become
  // 0x600000 together, and the next choice clears both.
  H(heap, cluster)->flags ^= kClusterAutosizeBoth;
  kx::VIDocMod(kx::HeapVI(heap), 0x80000100);
  return 0;
}

// Smooth updates go to the data menu so that they can also be chosen while running; the erase
// option is for editing. Both are disabled while the content part's cache flag, bit 2, is clear.
int32 PictOPopupMethod(OHeap heap, int32 pict, ObjArg request) {
  PopupRequest *r = Req(request);
  if (!r) return 0;
  if (const int32 reply = StdDDOOPopup(heap, pict, request)) return reply;
  const int32 h = ++r->handler;
  if (r->fromTerm || gRelayTypeDef) return 0;
  const int32 content = ObjFindPart(heap, pict, kPartContentArea, 0);
  if (!content) {
    DBAssert(__FILE__, __LINE__, "a picture without its content part");
    return 0;
  }
  const bool cached = H(heap, content)->flags & 2;
  const int32 flags = H(heap, pict)->flags;
  if (PopupIsBuild(r->phase)) {
    MenuAddSeparator(r->dataMenu, -1);
    const int32 smooth = MenuAddItem(h, r->dataMenu, kItemSmoothUpdates, -1);
    MCheckItem(r->dataMenu, smooth, (flags & 0x10000) != 0);
    if (!cached) MDisableItem(r->dataMenu, smooth);
    if (r->phase != kPopupBuildEdit) return 0;
    Separate(r);
    const int32 erase = MenuAddItem(h, r->popMenu, kItemErasePicture, -1);
    // Without the cache flag the erase item is shown ticked whatever the picture's own flag says,
    // and disabled so that it cannot be changed.
    MCheckItem(r->popMenu, erase, !cached || (flags & 0x20000));
    if (!cached) MDisableItem(r->popMenu, erase);
    return 0;
  }
  if (h != 0 || (r->item != kItemSmoothUpdates && r->item != kItemErasePicture)) return 0;
  if (kx::UndoBackupObj(heap, pict)) return 16;
  H(heap, pict)->flags ^= r->item == kItemSmoothUpdates ? 0x10000 : 0x20000;
  // Switching erasing on redraws the picture; switching it off leaves what is drawn.
  if (r->item == kItemErasePicture && (H(heap, pict)->flags & 0x20000)) ObjSendInval(heap, pict, kInvalWhole);
  return 0;
}

// ---- Type Definition ----

constexpr int32 kPartInner = 8010;
constexpr int32 kItemTDUpdate = 200, kItemTDDisconnect = 201, kItemTDAutoUpdate = 202, kItemTDOpen = 250;
constexpr int32 kTDLinked = 2, kTDNoAutoUpdate = 0x20000, kTDLocked = 0x10000;

int32 TypeDefOPopupMethod(OHeap heap, int32 td, ObjArg request) {
  PopupRequest *r = Req(request);
  if (!r || !kx::ObjBodyFits(heap, td, sizeof(TypeDefinitionRec))) return 0;
  // The type definition counts itself before the inner control's methods do. Both passes keep that
  // order, so an inner item's number is reached only after this one.
  const int32 h = ++r->handler;
  const int32 inner = ObjFindPart(heap, td, kPartInner, 0);
  if (!inner) {
    DBAssert(__FILE__, __LINE__, "a type definition without its inner control");
    return 0;
  }
  // Copied out of the heap because `rec` is still read after the message has run through the inner
  // control, when a pointer into the heap might no longer hold.
  const TypeDefinitionRec rec = *kx::ObjRec<TypeDefinitionRec>(heap, td);
  // The inner control hears the message with this control as the relaying
  // type definition while it is strict and no other relays.
  auto relay = [&] {
    // The previous value is put back afterwards, so a nested type definition does not end the
    // relaying of the one around it.
    const int32 keep = gRelayTypeDef;
    if (rec.stamp && !keep) gRelayTypeDef = td;
    const int32 reply = ObjSendPopup(heap, inner, r);
    gRelayTypeDef = keep;
    return reply;
  };
  const int32 flags = H(heap, td)->flags;
  if (PopupIsBuild(r->phase)) {
    // The inner control builds first. Its base empties the data and Show menus, so anything added
    // before this call would be lost, and the searches by text below depend on its items being
    // there.
    const int32 reply = relay();
    if (reply & 0x10) return 16;
    Menu data = r->dataMenu;
    if (!MenuFindText(data, kItemDescription)) {
      // New items go ahead of the first separator to join the leading group: with the separator at
      // 5, position 4 is passed. Without a separator they go to the end.
      const int32 sep = MenuFindSeparator(data, 1);
      MDisableItem(data, MenuAddItem(h, data, kItemDescription, sep > 0 ? sep - 1 : -1));
    }
    if (!MenuFindText(data, kItemHelp)) MDisableItem(data, MenuAddItem(h, data, kItemHelp, -1));
    // While a type definition relays, the inner one stops here and leaves the remaining items to
    // the outer one.
    if (r->phase != kPopupBuildEdit || gRelayTypeDef) return reply;
    Menu m = r->popMenu;
    int32 sep = MenuFindSeparator(m, 1);
    AddReplaceAndShowItems(heap, td, r, m, h, sep > 0 ? sep - 1 : -1, true);
    // If a nested type definition has already put in the Update group, it is not added a second
    // time.
    if (r->fromTerm || MenuFindText(m, kItemTDUpdate)) return reply;
    sep = MenuFindSeparator(m, 1);
    int32 at = sep > 0 ? sep - 1 : -1;
    // Moves the insertion point along, so that items come out in the order they are added; with a
    // fixed point each would land before the last. At -1 everything is simply appended.
    auto add = [&](int32 item) {
      const int32 pos = MenuAddItem(h, m, item, at);
      if (at >= 0) at = pos;
      return pos;
    };
    // With the old separator at 4, `at` is 3: the new separator takes 4, Update 5 and the next
    // item 6, and the old separator moves down behind them.
    at = at >= 0 ? MenuAddSeparator(m, at) : (MenuAddSeparator(m, -1), -1);
    const int32 update = add(kItemTDUpdate);
    // Updating needs the linked VI's type definition flag, which the VI
    // layer does not keep yet: offered only for a linked, unlocked control.
    if (!(flags & kTDLinked) || (flags & kTDLocked) || !rec.linkedVI) MDisableItem(m, update);
    // A stamp of 0 marks a type definition that is not strict, and only such a one is offered
    // automatic updating.
    if (rec.stamp == 0) {
      const int32 autoUpdate = add(kItemTDAutoUpdate);
      MCheckItem(m, autoUpdate, !(flags & kTDNoAutoUpdate));
      if (flags & kTDLocked) MDisableItem(m, autoUpdate);
    }
    MDisableItem(m, add(kItemTDDisconnect));
    MDisableItem(m, add(kItemTDOpen));
    return reply;
  }
  if (h == 0) {
    switch (r->item) {
      case kItemShowLabel:
        return ToggleLabelPart(heap, td, r);
      case kItemShowCaption:
        return ToggleCaptionPart(heap, td, r);
      case kItemTDAutoUpdate:
        if (kx::UndoBackupObj(heap, td)) return 16;
        H(heap, td)->flags ^= kTDNoAutoUpdate;
        kx::VIDocMod(kx::HeapVI(heap), 0x80000004);
        return 0x10000;
      default:
        return 0;
    }
  }
  // The item was not this method's, so the inner control gets its turn with the count carried on,
  // under the same relaying state as during the build.
  return relay();
}

// Indexed by action number. Slot 0 is a filler, as actions run from 1 to 6, and BoolMechActionOf
// is the way back: 0x60000 reads as 5 and 0x30000 as 6.
constexpr std::array<int32, 7> kMechFlags = {0, 0, 0x40000, 0x10000, 0x20000, 0x60000, 0x30000};

}  // namespace

// Rows 1 to 12 stand for representation indexes 4 to 15, and RepMenuItemOf undoes this. On either
// side 0 means no counterpart, which disables or ignores a row.
int32 RepIndexOfMenuItem(int32 item) { return item >= 1 && item <= 12 ? item + 3 : 0; }
int32 RepMenuItemOf(int32 index) { return index >= 4 && index <= 15 ? index - 3 : 0; }

// Works out the next display without touching the control. Normal, codes, password and hexadecimal
// exclude one another, and updating while typing does not go with codes or hexadecimal. The latest
// choice wins: from hexadecimal, item 311 switches updating on and returns the display to normal.
StrDisplay StrNextDisplay(int32 item, StrDisplay s) {
  switch (item) {
    case 241:
      s.codes = false;
      s.modeBits = 0;
      break;
    case 242:
      s.codes = true;
      s.modeBits = 0;
      break;
    case 243:
    case 244:
      s.modeBits = item == 243 ? 0x20000 : 0x40000;
      s.codes = false;
      break;
    case 311:
      s.updateTyping = !s.updateTyping;
      if (s.updateTyping) {
        s.modeBits &= ~0x40000;
        s.codes = false;
      }
      break;
    default:
      return s;
  }
  // The other half of that rule: choosing codes or hexadecimal ends updating while typing, whereas
  // normal and password leave it as it was.
  if ((s.modeBits & 0x40000) || s.codes) s.updateTyping = false;
  return s;
}

// A negative count means the ring has no such list, so that list does not object. Texts must
// number at least two, or three for part 8001, and pictures at least two. Two texts with pictures
// at -1 allow removal, but not on part 8001.
bool RingRemoveAllowed(int32 partID, int32 texts, int32 pictures) {
  const bool off = (texts >= 0 && partID == kPartSliderDisplay && texts < 3) || (texts >= 0 && texts < 2) ||
                   (pictures >= 0 && pictures <= 1);
  return !off;
}

// Every dimension starts at its last index, and the last two are then moved back by the columns
// and rows in `nRC`, not below 0. Sizes 10 and 20 with v = 3 and h = 5 give 9 and 19, then 6 and
// 14. An empty dimension gives 0.
void ArrayIndexOfLast(const int32 *dims, int32 d, Point nRC, int32 *index) {
  for (int32 i = 0; i < d; ++i) index[i] = dims[i] > 0 ? dims[i] - 1 : 0;
  if (d >= 1) index[d - 1] = std::max(0, index[d - 1] - nRC.h);
  if (d >= 2) index[d - 2] = std::max(0, index[d - 2] - nRC.v);
}

// Reads any combination of the three bits, including those kMechFlags does not hold: 0x50000 gives
// 3 and 0x70000 gives 6, because 0x10000 is tested before 0x40000.
int32 BoolMechActionOf(int32 flags) {
  if (flags & 0x20000) return (flags & 0x10000) ? 6 : (flags & 0x40000) ? 5 : 4;
  if (flags & 0x10000) return 3;
  return (flags & 0x40000) ? 2 : 1;
}

// The failure value is -1 and not 0, since 0 is the valid flag pattern of action 1.
int32 BoolMechActionFlags(int32 action) { return action >= 1 && action <= 6 ? kMechFlags[action] : -1; }

int32 BoolSetMechAction(OHeap heap, int32 boolean, int32 action) {
  const int32 bits = BoolMechActionFlags(action);
  if (bits < 0 || !HasHdr(heap, boolean)) return 0;
  const int32 flags = H(heap, boolean)->flags;
  if ((flags & 0x50000) == 0x50000)
    DBAssert(__FILE__, __LINE__, "a Boolean that latches and switches when pressed");
  // Choosing the action already set returns early, so it neither makes an undo step nor marks the
  // VI as modified.
  if (BoolMechActionOf(flags) == action || (flags & kMechMask) == bits) return 0;
  if (kx::UndoBackupObj(heap, boolean)) return 16;
  H(heap, boolean)->flags = (flags & ~kMechMask) | bits;
  kx::VIDocMod(kx::HeapVI(heap), 0x80000004);
  return 0;
}

// Gives each control class its own method. StdPathOPopupMethod and StdStrOPopupMethod share one
// body, and the ring's method goes through the numeric one, so a change to either shared part
// affects both classes.
void RegisterPopupItemMethods() {
  ObjSetMethod<kMsgPopup>(kClassNumeric, kx::panel::G1<StdNumOPopupMethod>);
  ObjSetMethod<kMsgPopup>(kClassColorBox, kx::panel::G1<ColorBoxOPopupMethod>);
  ObjSetMethod<kMsgPopup>(kClassBoolean, kx::panel::G1<BoolOPopupMethod>);
  ObjSetMethod<kMsgPopup>(kClassArray, kx::panel::G1<IndArrOPopupMethod>);
  ObjSetMethod<kMsgPopup>(kClassRing, kx::panel::G1<StdRingOPopupMethod>);
  ObjSetMethod<kMsgPopup>(kClassString, kx::panel::G1<StdStrOPopupMethod>);
  ObjSetMethod<kMsgPopup>(kClassPath, kx::panel::G1<StdPathOPopupMethod>);
  ObjSetMethod<kMsgPopup>(kClassCluster, kx::panel::G1<ClustOPopupMethod>);
  ObjSetMethod<kMsgPopup>(kClassPicture, kx::panel::G1<PictOPopupMethod>);
  ObjSetMethod<kMsgPopup>(kClassTypeDefinition, kx::panel::G1<TypeDefOPopupMethod>);
}

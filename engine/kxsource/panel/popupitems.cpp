// Pop-up items of the control classes, on top of the base method: each
// method calls the base first, returns its reply when it is not 0, then
// counts its own handler. Items go to `popMenu` unless named otherwise.
#include <array>

#include "kxboolact.h"
#include "kxclasses.h"
#include "kxctrlrecs.h"
#include "kxctlaction.h"
#include "kxneighbours.h"
#include "kxpopup.h"
#include "kxrange.h"
#include "kxrangedlg.h"
#include "kxtypemgr.h"
#include "mgdebug.h"

namespace {

using kx::panel::ClassOf;
using kx::panel::HasHdr;
using kx::panel::IsPanelHeap;

constexpr int32 kPartUnitLabel = 65, kPartDigital = 15, kPartNumDisplay = 20;
constexpr int32 kItemDataRange = 15, kItemRepresentation = 16, kItemMechAction = 17;
constexpr int32 kItemUnitLabel = 173, kItemDigitalDisplay = 133, kItemTransparent = 209;
constexpr int32 kFlagNonStrictTD = 0x80000, kFlagTransparentOK = 0x100000;
constexpr int32 kMechMask = 0x70000;
constexpr DColor kTransparent = 0x1000000;

ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }
PopupRequest *Req(ObjArg a) { return a.Ptr<PopupRequest>(); }
bool Visible(OHeap heap, int32 part) { return part && !(H(heap, part)->flags & kPFlagHidden); }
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
  if (td && TDCode(td) == kTDCluster && TDCount(td) > 0) td = TDElem(td, 0);
  return td ? TDCode(td) : 0;
}

// Complex types (numeric class 3) have no data range.
bool IsComplexCode(int32 code) {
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
  const int32 current = RangeRepIndex(code);
  for (int32 i = 1, n = MCountItems(reps); i <= n; ++i) MCheckItem(reps, i, i == current);
  // A control whose representation follows its source is ticked on item 1.
  if (H(heap, control)->flags & 0x10000) MCheckItem(reps, 1, 1);
}

int32 StdNumOPopupMethod(OHeap heap, int32 control, ObjArg request) {
  PopupRequest *r = Req(request);
  if (!r) return 0;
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
      if (n && n->dsOffset) {
        const int32 at = MenuAddItem(h, r->popMenu, kItemDataRange, -1);
        if (IsComplexCode(code) || gInRefNumElt) MDisableItem(r->popMenu, at);
      }
      const int32 at = MenuAddItem(h, r->showMenu, kItemUnitLabel, -1);
      MCheckItem(r->showMenu, at, Visible(heap, ObjFindPart(heap, control, kPartUnitLabel, 0)));
      if (!(code >= 1 && code <= 30)) MDisableItem(r->showMenu, at);
    }
    if (const int32 digital = ObjFindPart(heap, control, kPartDigital, 0))
      MCheckItem(r->showMenu, MenuAddItem(h, r->showMenu, kItemDigitalDisplay, -1), Visible(heap, digital));
    return 0;
  }
  if (h != 0) return 0;
  if (r->menuID == kMenuRepresentation) return SetNumericRepresentation(heap, control, r->item);
  switch (r->item) {
    case kItemDataRange:
      r->partID = kPartNumDisplay;
      return DataRangeCommand(heap, control);
    case kItemDigitalDisplay: {
      const int32 part = ObjFindPart(heap, control, kPartDigital, 0);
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
  if (!(H(heap, control)->flags & kFlagTransparentOK)) {
    // A transparent value is not allowed any more: it becomes black.
    if (auto *value = static_cast<DColor *>(CtlValuePtr(heap, control)); value && *value == kTransparent) {
      const DColor old = *value;
      *value = 0;
      kx::DisplayValNoBkup(heap, control, &old, value);
    }
  }
  kx::VIDocMod(kx::HeapVI(heap), mod);
  return 0;
}

// ---- Boolean ----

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
    if (Indicator(heap, control) || gInArrayElt) {
      MDisableItem(r->popMenu, at);
      return 0;
    }
    Menu mech = PopupMenuOf(kMenuMechAction);
    MenuAttachSharedSubmenu(h, r->popMenu, at, mech);
    const int32 current = BoolMechActionOf(H(heap, control)->flags);
    for (int32 i = 1; i <= 6; ++i) MCheckItem(mech, i, i == current);
    return 0;
  }
  if (h != 0 || r->phase != kPopupDoEdit) return 0;
  if (r->menuID == kMenuMechAction) return BoolSetMechAction(heap, control, r->item);
  return 0;
}

constexpr std::array<int32, 7> kMechFlags = {0, 0, 0x40000, 0x10000, 0x20000, 0x60000, 0x30000};

}  // namespace

int32 BoolMechActionOf(int32 flags) {
  if (flags & 0x20000) return (flags & 0x10000) ? 6 : (flags & 0x40000) ? 5 : 4;
  if (flags & 0x10000) return 3;
  return (flags & 0x40000) ? 2 : 1;
}

int32 BoolMechActionFlags(int32 action) { return action >= 1 && action <= 6 ? kMechFlags[action] : -1; }

int32 BoolSetMechAction(OHeap heap, int32 boolean, int32 action) {
  const int32 bits = BoolMechActionFlags(action);
  if (bits < 0 || !HasHdr(heap, boolean)) return 0;
  const int32 flags = H(heap, boolean)->flags;
  if ((flags & 0x50000) == 0x50000)
    DBAssert(__FILE__, __LINE__, "a Boolean that latches and switches when pressed");
  if (BoolMechActionOf(flags) == action || (flags & kMechMask) == bits) return 0;
  if (kx::UndoBackupObj(heap, boolean)) return 16;
  H(heap, boolean)->flags = (flags & ~kMechMask) | bits;
  kx::VIDocMod(kx::HeapVI(heap), 0x80000004);
  return 0;
}

void RegisterPopupItemMethods() {
  ObjSetMethod<kMsgPopup>(kClassNumeric, kx::panel::G1<StdNumOPopupMethod>);
  ObjSetMethod<kMsgPopup>(kClassColorBox, kx::panel::G1<ColorBoxOPopupMethod>);
  ObjSetMethod<kMsgPopup>(kClassBoolean, kx::panel::G1<BoolOPopupMethod>);
}

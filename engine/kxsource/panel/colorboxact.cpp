// The Color Box's action.
#include "kxclasses.h"
#include "kxctlaction.h"
#include "kxcolorboxact.h"
#include "kxneighbours.h"
#include "kxtypemgr.h"
#include "mgnumbers.h"
#include "wservices.h"

namespace {

constexpr int32 kActionColorSet = 6, kMaskChosen = 0x10000, kMaskFg = 0x100, kMaskBg = 0x200;
constexpr uInt32 kTransparent = 0x1000000;

}  // namespace

// The numeric class handles the action first; only a hit on the swatch goes further and writes the
// picked colour into the control's value, answering 0x8. A full memory result is passed on
// unchanged.
int32 ColorBoxODoitMethod(OHeap heap, int32 obj, ObjArg actionArg, ObjArg stepArg, ObjArg param) {
  if (!kx::panel::HasHdr(heap, obj)) return 0;
  const int32 action = actionArg.Int();
  HitReply *p = param.Ptr<HitReply>();
  const bool swatch = p && p->partID == kPartColorSwatch;
  // A transparent colour is refused before the numeric class sees it, unless the control's flag
  // permits it. Only colours the mask selects are tested.
  if (action == kActionColorSet && swatch && kx::panel::IsPanelHeap(heap) && (p->colorMask & kMaskChosen) &&
      !(kx::PartHdr(heap, obj)->flags & kColorBoxTransparentOk) &&
      (((p->colorMask & kMaskFg) && p->colors[0] == kTransparent) ||
       ((p->colorMask & kMaskBg) && p->colors[1] == kTransparent))) {
    WBeep();
    return 0;
  }
  int32 r = ClassDoit(kClassNumeric, heap, obj, actionArg, stepArg, param);
  if (r == kDVMemFull || !p) return r;
  if (((r & 0x100) || action == kActionColorSet) && swatch) {
    void *value = CtlValuePtr(heap, obj);
    const TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, obj)->typeDesc;
    ConstTDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
    if (!value || !td) return r;
    // The undo copy has to be taken before the value is overwritten; if it fails, the value stays
    // untouched.
    if (auto *backup = ObjDataHooks().undoBackupData)
      if (backup(heap, obj)) return kDVMemFull;
    // The foreground wins when the mask selects both.
    const uInt32 colour = (p->colorMask & kMaskFg) ? p->colors[0] : p->colors[1];
    const uInt32 old = *static_cast<const uInt32 *>(value);
    // The colour is converted to whatever number type the control holds.
    ConvertNum(kNumU32, &colour, static_cast<NumType>(TDCode(td)), value);
    kx::DisplayValNoBkup(heap, obj, &old, value);
    return 0x8;
  }
  return r;
}

void RegisterColorBoxActions() { ObjSetMethod<kMsgDoit>(kClassColorBox, ColorBoxODoitMethod); }

// The Ring's action: Up and Down step the value within the ring's items
// whatever its range data says, and space, Control-Down or a click on its
// display open the item menu, whose choice becomes the value.
#include <algorithm>

#include "kxclasses.h"
#include "kxctlaction.h"
#include "kxneighbours.h"
#include "kxparts.h"
#include "kxringact.h"
#include "kxringmenus.h"
#include "kxtypemgr.h"
#include "mgnumbers.h"
#include "winput.h"

namespace {

constexpr int32 kActionOperate = 14, kActionKey = 15, kKeyMenuDown = 40;
constexpr int32 kPartRingContent = 28, kPartRingArrow = 47;

ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }

// The ring's numeric type (an enumeration as its unsigned type); 0 none.
int32 RingCode(OHeap heap, int32 ring) {
  const TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, ring)->typeDesc;
  ConstTDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
  if (!td) return 0;
  const int32 code = TDCode(td) >= 21 && TDCode(td) <= 23 ? TDCode(td) & ~0x10 : TDCode(td);
  return code >= 1 && code <= 11 ? code : 0;
}

bool ReadItem(OHeap heap, int32 ring, int32 *item) {
  const void *v = CtlValuePtr(heap, ring);
  const int32 code = RingCode(heap, ring);
  if (!v || !code) return false;
  ConvertNum(static_cast<NumType>(code), v, kNumI32, item);
  return true;
}

// The item stored as the value with an undo backup and shown: 0x8 and the
// display's flags, 0x10 when the backup fails.
int32 WriteItem(OHeap heap, int32 ring, int32 item) {
  void *v = CtlValuePtr(heap, ring);
  const int32 code = RingCode(heap, ring);
  if (!v || !code) return 0x10;
  if (auto *backup = ObjDataHooks().undoBackupData)
    if (backup(heap, ring)) return kDVMemFull;
  ConvertNum(kNumI32, &item, static_cast<NumType>(code), v);
  return 0x8 | kx::DisplayValNoBkup(heap, ring, nullptr, v);
}

int32 ItemMenu(OHeap heap, int32 ring, const HitReply *p, bool byKey) {
  int32 current = 0;
  if (!ReadItem(heap, ring, &current)) return 0x10;
  const int32 pictures = ObjFindPart(heap, ring, kPartRingEntries, 0);
  int32 chosen;
  if (pictures) {
    const Point where = byKey ? Point{H(heap, pictures)->bounds.top, H(heap, pictures)->bounds.left} : p->where;
    chosen = PictRingPopup(heap, ring, where, current);
  } else {
    chosen = RingPopupMenu(heap, ring, ObjFindPart(heap, ring, kPartRingNames, 0), current, 0);
  }
  if (chosen <= 0) return 0;
  if (!ReadItem(heap, ring, &current)) return 0x10;
  return chosen - 1 == current ? 0 : WriteItem(heap, ring, chosen - 1);
}

}  // namespace

int32 RingItemCount(OHeap heap, int32 ring) {
  const int32 entries = RingEntryCount(heap, ObjFindPart(heap, ring, kPartRingEntries, 0));
  int32 strings = 0;
  const int32 names = ObjFindPart(heap, ring, kPartRingNames, 0);
  if (names && ObjIsA(heap, names, kClassMultiLabel) && kx::ObjBodyFits(heap, names, kMLabelBuf + 4)) {
    auto h = reinterpret_cast<CPStrHandle>(kx::OHeapWord(heap, names + kMLabelBuf));
    strings = h && *h ? (*h)->cnt : 0;
  }
  return std::max(entries, strings);
}

int32 StdRingODoitMethod(OHeap heap, int32 obj, ObjArg actionArg, ObjArg stepArg, ObjArg param) {
  if (!kx::panel::HasHdr(heap, obj)) return 0;
  const int32 action = actionArg.Int();
  const auto *s = stepArg.Ptr<const ObjPathStep>();
  HitReply *p = param.Ptr<HitReply>();
  const bool self = s && s->obj == obj && s->link == kSelf;
  const bool key = action == kActionKey && self && p && p->event &&
                   (p->event->kind == weKey || p->event->kind == weKeyRepeat);
  const int32 code = key ? p->event->data[kEvWordKey] & 0xFFFF : 0;
  if (key && (code == vkUp || code == vkDown)) {
    // Up and Down stay within the items, whatever the range data says.
    if (!kx::panel::EditMode(heap) && (H(heap, obj)->flags & (kPFlagGreyed | kPFlagDisabled))) return 0;
    int32 item = 0;
    if (!ReadItem(heap, obj, &item)) return 0x10;
    const int32 last = std::max<int32>(RingItemCount(heap, obj) - 1, 0);
    const int32 next = std::clamp<int32>(item + (code == vkUp ? 1 : -1), 0, last);
    if (next == item) return 0x1;
    return WriteItem(heap, obj, next) | 0x1;
  }
  int32 r = ClassDoit(kClassNumeric, heap, obj, actionArg, stepArg, param);
  if (r == 0x10 || !p) return r;
  bool open = false;
  if (key && (code == 38 || code == 39 || code == 42 || code == 43)) {
    // In a running dialog the navigation keys move the focus on.
    const bool clickFocus = PanelHooks().dlgClickFocus && PanelHooks().dlgClickFocus();
    if (kx::panel::RootWord(heap, kRootDialogWord) && !kx::panel::EditMode(heap) && !clickFocus) r |= 0x800;
  } else if (key) {
    const bool space = code == vkAscii && p->event->data[kEvWordChar] == 32;
    open = !(r & 0x800) && kx::panel::RootWord(heap, kRootFocusWord) == obj && (space || code == kKeyMenuDown);
  } else if (action == kActionOperate && (r & 0x1)) {
    const int32 part = p->partID;
    open = part == kPartRingNames || part == kPartRingEntries || part == kPartRingContent || part == kPartRingArrow ||
           part == kPartPictRingText;
  }
  if (open) {
    r |= ItemMenu(heap, obj, p, key);
    r &= ~0x1;
  }
  return r;
}

void RegisterRingActions() { ObjSetMethod<kMsgDoit>(kClassRing, StdRingODoitMethod); }

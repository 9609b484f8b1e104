// The Listbox's action: the base action first; then a key (action 15) is
// handled by the listbox with its value, and a press on its content
// (action 14: down, moved, up) is tracked by it.
#include "kxlistboxact.h"

#include "kxclasses.h"
#include "kxctlaction.h"
#include "kxlistbox.h"
#include "kxneighbours.h"
#include "winput.h"

namespace {

constexpr int32 kActionOperate = 14, kActionKey = 15;
constexpr int32 kPhaseDown = 1, kPhaseUp = 2, kPhaseMoved = 3;

}  // namespace

int32 StdListboxODoitMethod(OHeap heap, int32 obj, ObjArg actionArg, ObjArg stepArg, ObjArg param) {
  if (!kx::panel::HasHdr(heap, obj)) return 0;
  const int32 action = actionArg.Int();
  const auto *s = stepArg.Ptr<const ObjPathStep>();
  HitReply *p = param.Ptr<HitReply>();
  int32 r = ClassDoit(kClassDataDisplayObject, heap, obj, actionArg, stepArg, param);
  if ((r & 0x4000) || r == 0x10 || !p) return r;
  const bool self = s && s->obj == obj && s->link == kSelf;
  if (action == kActionKey && self && p->event && (p->event->kind == weKey || p->event->kind == weKeyRepeat)) {
    if (r & 0x800) return r;
    const int32 code = p->event->data[kEvWordKey] & 0xFFFF, ch = p->event->data[kEvWordChar];
    return r | ListboxKey(heap, obj, CtlValuePtr(heap, obj), code, ch);
  }
  if (action == kActionOperate && (p->partID == kListboxContentID || p->partID == kListboxOldContentID)) {
    const int32 kind = p->phase == kPhaseDown ? 1 : p->phase == kPhaseUp ? 2 : p->phase == kPhaseMoved ? 3 : 0;
    if (!kind) return r;
    return (r & ~0x1) | ListboxMouse(heap, obj, CtlValuePtr(heap, obj), kind, p->where, p->modifiers);
  }
  return r;
}

void RegisterListboxActions() { ObjSetMethod<kMsgDoit>(kClassListbox, StdListboxODoitMethod); }

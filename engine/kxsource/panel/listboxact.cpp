// The Listbox's action: the base action first; then a key (action 15) is
// handled by the listbox with its value, a press on its content (action
// 14: down, moved, up) is tracked by it or by its scroll bar, and actions
// along a road that goes on to the edit label are the label's.
#include "kxlistboxact.h"

#include "kxclasses.h"
#include "kxctlaction.h"
#include "kxlistbox.h"
#include "kxneighbours.h"
#include "kxobjquery.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "winput.h"

namespace {

constexpr int32 kActionOperate = 14, kActionKey = 15;
constexpr int32 kPhaseDown = 1, kPhaseUp = 2, kPhaseMoved = 3;
// The text part's answers: changed, ended.
constexpr int32 kTextChanged = 0x40, kTextEnded = 0x80;

// The press under way is on the scroll bar (one press at a time).
bool gOnBar = false;

bool PtIn(Point p, const Rect &r) { return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right; }

}  // namespace

int32 ListboxEndLabelEdit(OHeap heap, int32 lb, int32 answer) {
  if (!ListboxRecOf(heap, lb) || !(kx::PartHdr(heap, lb)->flags & stdListEditLblMask)) return 0;
  const int32 r = ListboxSetItemsFromText(heap, lb);
  DBPrintf("Clearing stdListEditLblMask");
  kx::PartHdr(heap, lb)->flags &= ~stdListEditLblMask;
  if (r & 16) return 16;
  if ((r | answer) & kTextChanged) kx::VIDocMod(kx::HeapVI(heap), 0x80000800u);
  return r;
}

int32 StdListboxODoitMethod(OHeap heap, int32 obj, ObjArg actionArg, ObjArg stepArg, ObjArg param) {
  if (!kx::panel::HasHdr(heap, obj)) return 0;
  const int32 action = actionArg.Int();
  auto *s = stepArg.Ptr<ObjPathStep>();
  HitReply *p = param.Ptr<HitReply>();
  ListboxObjRec *rec = ListboxRecOf(heap, obj);
  // A road that goes on to the edit label: the label's.
  if (s && s->obj == obj && s->link == kPrivate && rec && kx::panel::HasHdr(heap, rec->label)) {
    const int32 label = rec->label;
    const int32 r = ObjSendDoit(heap, label, action, s + 1, p);
    if ((kx::PartHdr(heap, obj)->flags & stdListEditLblMask) && action == kActionKey && (r & kTextEnded))
      return (r & ~kTextEnded) | ListboxEndLabelEdit(heap, obj, r);
    return r;
  }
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
    if (kind == 1) {
      Rect bar{};
      gOnBar = ListboxContentRects(heap, obj, nullptr, &bar) && PtIn(p->where, bar);
      IntervalElapsed(MilliSecs(), 0);
    } else if (kind == 3 && !IntervalElapsed(0, kDragRepeatDelay)) {
      // Repeats are paced.
      return r & ~0x1;
    }
    int32 answer = 0;
    if (gOnBar) {
      answer = ListboxTrackScrollBar(heap, obj, kind, p->where) & ~0x1;
      if (kind == 2) gOnBar = false;
    } else {
      answer = ListboxMouse(heap, obj, CtlValuePtr(heap, obj), kind, p->where, p->modifiers);
    }
    if (kind == 2) {
      // The listbox takes the panel's keyboard focus; another holder's
      // outline goes in run mode.
      const int32 focus = kx::panel::RootWord(heap, kRootFocusWord);
      if (!kx::panel::EditMode(heap) && focus && focus != obj) InvalObjAndOutline(heap, obj);
      if (focus != obj) kx::HeapSetKbdFocus(heap, obj, 0, nullptr);
    }
    return (r & ~0x1) | answer;
  }
  return r;
}

void RegisterListboxActions() {
  ObjSetMethod<kMsgDoit>(kClassListbox, StdListboxODoitMethod);
  RegisterListboxUI();
}

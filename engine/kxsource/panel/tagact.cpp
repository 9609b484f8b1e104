// The Tag's action: a key selects the whole text and, while the Tag holds
// the keyboard focus, goes to its selection label (which completes it); the
// list button pops up the names; an ended completion that Undo would not
// revert puts the value's text back and fails.
#include "kxclasses.h"
#include "kxctlaction.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxsellabel.h"
#include "kxtagact.h"
#include "wevent.h"

namespace {

constexpr int32 kActionOperate = 14, kActionKey = 15, kPhaseDown = 1, kUndoTyping = 5;
constexpr int32 kKindDDO = kx::FourCC("DDO "), kKindCOSM = kx::FourCC("COSM");

// The Tag's value (a string handle) put back into its text part.
void TextFromValue(OHeap heap, int32 tag, int32 text) {
  auto *value = static_cast<LStrHandle *>(CtlValuePtr(heap, tag));
  const LStrHandle s = value ? *value : nullptr;
  kx::LabelSetText(heap, text, s && *s ? (*s)->str : nullptr, s && *s ? (*s)->cnt : 0, 0, 0);
}

}  // namespace

int32 TagODoitMethod(OHeap heap, int32 obj, ObjArg actionArg, ObjArg stepArg, ObjArg param) {
  if (!kx::panel::HasHdr(heap, obj)) return 0;
  const int32 action = actionArg.Int();
  const auto *s = stepArg.Ptr<const ObjPathStep>();
  HitReply *p = param.Ptr<HitReply>();
  const int32 parts = kx::ObjPartsList(heap, obj);
  const int32 text = ObjFindPart(heap, obj, kPartText, 0);
  const bool key = action == kActionKey && p && p->event && (p->event->kind == weKey || p->event->kind == weKeyRepeat);
  if (key) {
    p->selStart = 0;
    p->selEnd = 0x7fffffff;
  }
  const int32 focus = kx::panel::RootWord(heap, kRootFocusWord);
  int32 r;
  if (key && text && s && s->link == kSelf && (focus == obj || focus == text)) {
    ObjPathStep path[3] = {{obj, kKindDDO, kParts, ObjListFind(heap, parts, text)}, {text, kKindCOSM, kSelf, 0}, {}};
    r = ClassDoit(kClassString, heap, obj, action, path, param);
  } else if (action == kActionOperate && p && p->phase == kPhaseDown && s && s->link == kParts && text &&
             s->index >= 0 && s->index < ObjListCount(heap, parts) &&
             kx::PartHdr(heap, ObjListEntry(heap, parts, s->index))->partID == kPartTagListButton &&
             SelLabelNameCount(heap, text) > 0) {
    // The button shows its pressed look (its second image) while the list
    // is up.
    const int32 button = ObjListEntry(heap, parts, s->index);
    const uInt16 up = 0, down = 1;
    kx::DisplayValNoBkup(heap, button, &up, &down);
    r = SelLabelPopupList(heap, text, SelLabelBestIndex(heap, text), 1);
    kx::DisplayValNoBkup(heap, button, &down, &up);
    return r;
  } else {
    r = ClassDoit(kClassString, heap, obj, actionArg, stepArg, param);
  }
  if ((r & kSLReplyEnded) && text) {
    TextFromValue(heap, obj, text);
    if (kx::UndoGetUndoAction(kx::HeapVI(heap)) != kUndoTyping) return 0x10;
  }
  return r;
}

void RegisterTagActions() { ObjSetMethod<kMsgDoit>(kClassTag, TagODoitMethod); }

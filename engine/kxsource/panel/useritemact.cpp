// The UserItem's and the Picture's hit tests and the UserItem's action: on
// a dialog's panel the dialog's window is told of each answer and may
// change it; a Picture keeps the mouse it was hit or hovered with.
#include <cstring>

#include "kxclasses.h"
#include "kxctlaction.h"
#include "kxobjlist.h"
#include "kxuseritemact.h"
#include "wevent.h"

using namespace kx::panel;

namespace {

PictMouseRecord gPictMouse;

int32 Packed(Point p) { return static_cast<int32>((static_cast<uInt32>(static_cast<uInt16>(p.h)) << 16) | static_cast<uInt16>(p.v)); }
int32 Addr(const void *p) { return static_cast<int32>(reinterpret_cast<uintptr_t>(p)); }

// The item's number in its dialog: its controller's place in the panel's
// ddoList, from 1; 0 when it has no controller there.
int32 ItemNumber(OHeap heap, int32 item) {
  const int32 dco = kx::PartHdr(heap, item)->owner;
  const int32 fp = FrontPanelOf(heap);
  const int32 list = fp ? kx::panel::Word(heap, fp, kClusterDdoList) : 0;
  if (!dco || !list || !ObjListIsValid(heap, list)) return 0;
  const int32 at = ObjListFind(heap, list, dco);
  return at < 0 ? 0 : at + 1;
}

// The dialog's window told of an answer; the answer it leaves.
int32 Tell(OHeap heap, int32 item, int32 kind, const int32 (&words)[3], int32 answerWord, int32 answer) {
  Wind w = PanelWindow(heap);
  if (!RootWord(heap, kRootDialogWord) || !w) return answer;
  const Rect &b = kx::PartHdr(heap, item)->bounds;
  WEvent e{};
  e.kind = kind;
  e.window = w;
  e.data[0] = ItemNumber(heap, item);
  e.data[1] = Packed(Point{b.top, b.left});
  e.data[2] = Packed(Point{b.bottom, b.right});
  for (int32 i = 0; i < 3; ++i) e.data[3 + i] = words[i];
  e.data[answerWord] = answer;
  WSendEvent(&e);
  return e.data[answerWord];
}

}  // namespace

int32 UserItemOHitTestMethod(OHeap heap, int32 item, ObjArg msg, ObjArg step, ObjArg reply) {
  const int32 answer = ClassHitTest(kClassDataDisplayObject, heap, item, msg, step, reply);
  if (!HasHdr(heap, item)) return answer;
  const int32 words[3] = {Addr(msg.Ptr<const void>()), Addr(reply.Ptr<const void>()), 0};
  return Tell(heap, item, kEventUserItemHit, words, kUserItemHitAnswer, answer);
}

int32 UserItemODoitMethod(OHeap heap, int32 item, ObjArg action, ObjArg step, ObjArg param) {
  const int32 r = ClassDoit(kClassDataDisplayObject, heap, item, action, step, param);
  if (!HasHdr(heap, item)) return r;
  const int32 words[3] = {Addr(step.Ptr<const void>()), action.Int(), Addr(param.Ptr<const void>())};
  return Tell(heap, item, kEventUserItemDoit, words, kUserItemDoitAnswer, r);
}

const PictMouseRecord &PictMouse() { return gPictMouse; }

int32 PictOHitTestMethod(OHeap heap, int32 picture, ObjArg msg, ObjArg step, ObjArg reply) {
  const int32 answer = ClassHitTest(kClassDataDisplayObject, heap, picture, msg, step, reply);
  const HitTestMsg *m = msg.Ptr<const HitTestMsg>();
  HitReply *r = reply.Ptr<HitReply>();
  if ((answer != kHRHit && answer != kHRHover) || !m) return answer;
  gPictMouse = PictMouseRecord{true, m->where, m->modifiers, heap, picture};
  if (answer == kHRHover && r)
    r->track = Rect{m->where.v, m->where.h, static_cast<int16>(m->where.v + 1), static_cast<int16>(m->where.h + 1)};
  return answer;
}

void RegisterUserItemActions() {
  ObjSetMethod<kMsgHitTest>(kClassUserItem, UserItemOHitTestMethod);
  ObjSetMethod<kMsgDoit>(kClassUserItem, UserItemODoitMethod);
  ObjSetMethod<kMsgHitTest>(kClassPicture, PictOHitTestMethod);
}

// The Type Definition control's hit test and action: a strict type
// definition is moved, resized and customised as one object whatever part
// of its inner control is hit, and refuses colours and resizing inside;
// keys and range settings pass between it and its inner control.
#include "kxclasses.h"
#include "kxctlaction.h"
#include "kxkeynav.h"
#include "kxneighbours.h"
#include "kxrange.h"
#include "kxobjlist.h"
#include "kxselect.h"
#include "kxtypedefact.h"
#include "wservices.h"

using namespace kx::panel;

namespace {

constexpr int32 kPartInner = 8010;
constexpr int32 kKindDDO = kx::FourCC("DDO ");
// Each of these masks is tested with a plain &, so one of the two bits in kTypeDefShowsInner is
// enough.
constexpr int32 kTypeDefNoMove = 0x10, kTypeDefShowsInner = 0x10002;
constexpr int32 kReplyValue = 0x8, kReplyRange = 0x20, kReplyMoveOn = 0x800;

int32 Inner(OHeap heap, int32 td) { return ObjFindPart(heap, td, kPartInner, 0x7fffffff); }
// Reads the record without checking it, so the caller must first know that a TypeDefinitionRec
// fits the object. A nonzero stamp means strict.
bool Strict(OHeap heap, int32 td) { return kx::ObjRec<TypeDefinitionRec>(heap, td)->stamp != 0; }

// The type definition itself is the object of the reply.
int32 Whole(OHeap heap, int32 td, ObjPathStep *s, HitReply *r, const HitTestMsg *m, int32 answer) {
  *s = ObjPathStep{td, kKindDDO, kSelf, 0};
  // The path now ends at the type definition: the emptied second step cuts off whatever the class
  // hit test wrote deeper. The caller's array therefore needs room for two steps or more.
  s[1] = ObjPathStep{};
  r->obj = td;
  r->modifiers = m->modifiers;
  r->dragFlags = (kx::PartHdr(heap, td)->flags & kPFlagConstrained) ? 2 : 0;
  return answer;
}

}  // namespace

int32 TypeDefOHitTestMethod(OHeap heap, int32 td, ObjArg msgArg, ObjArg stepArg, ObjArg replyArg) {
  const HitTestMsg *m = msgArg.Ptr<const HitTestMsg>();
  ObjPathStep *s = stepArg.Ptr<ObjPathStep>();
  HitReply *r = replyArg.Ptr<HitReply>();
  if (!m || !s || !r || !HasHdr(heap, td) || !kx::ObjBodyFits(heap, td, sizeof(TypeDefinitionRec))) return kHRNone;
  // Taken before the class method fills the reply, so that the refusals below can put the caller's
  // reply back.
  const HitReply before = *r;
  const int32 answer = ClassHitTest(kClassDataDisplayObject, heap, td, msgArg, stepArg, replyArg);
  if (!answer) return answer;
  const bool strict = Strict(heap, td);
  const bool inner = r->partID == kPartInner;
  const bool fixed = kx::PartHdr(heap, td)->flags & kTypeDefNoMove;
  switch (answer) {
    case kHRResize:
      // Resizing by the type definition's own parts, or inside one that is not strict, stays as
      // the class answered. Inside a strict one it becomes a drag of the whole.
      if (!inner || !strict) return answer;
      if (fixed) return kHRHit;
      return Whole(heap, td, s, r, m, kHRDrag);
    case kHRDrag:
      // Without strictness an object inside can be dragged by itself; a strict type definition
      // takes the drag over whatever object was hit.
      if (!strict && r->obj != td) return answer;
      if (fixed) return kHRHit;
      return Whole(heap, td, s, r, m, kHRDrag);
    case kHRCustomize:
      // Strictness plays no part here: customising from the inner control goes to the type
      // definition either way.
      if (!inner) return answer;
      if (fixed) return kHRHit;
      if (auto *only = PanelHooks().selectOnly) only(heap, td);
      return Whole(heap, td, s, r, m, kHRCustomize);
    case kHRPopupRun:
      if (inner) {
        r->popupKind = kKindDDO;
        if (auto *popup = PanelHooks().runPopup) popup(heap, td, kKindDDO, r);
      }
      return answer;
    case kHRColorPick:
      if (!inner || !strict) return answer;
      // The refused colour pick still answers as a hit, but with the reply as it was before the
      // class method ran.
      WBeep();
      *r = before;
      return kHRHit;
    case kHRHover:
      if (!inner || !strict) return answer;
      // A hover inside keeps the tool's cursor.
      *r = before;
      return kHRHit;
    default:
      return answer;
  }
}

int32 TypeDefODoitMethod(OHeap heap, int32 td, ObjArg actionArg, ObjArg stepArg, ObjArg param) {
  if (!HasHdr(heap, td)) return 0;
  const int32 action = actionArg.Int();
  const auto *s = stepArg.Ptr<const ObjPathStep>();
  HitReply *p = param.Ptr<HitReply>();
  const int32 inner = Inner(heap, td);
  const bool self = s && s->obj == td && s->link == kSelf;
  const WEvent *e = p ? p->event : nullptr;
  // Stays 0 unless the action is 15 and an event came with it; only the low 16 bits of the event's
  // word count as the key.
  const int32 key = action == 15 && e ? e->data[kEvWordKey] & 0xFFFF : 0;
  if (self && (key == kNavNext || key == kNavPrev || key == kNavBound || key == 43)) {
    // Navigation goes on to the inner control when it may take keys.
    if (HasHdr(heap, inner) && CanPassKeyToContents(heap, inner, action)) {
      const int32 parts = Parts(heap, td);
      // The inner control gets the path from its second step on, so it finds itself first, while
      // the step of the type definition lies just before it.
      ObjPathStep path[3] = {{td, kKindDDO, kParts, ObjListFind(heap, parts, inner)}, {inner, kKindDDO, kSelf, 0}, {}};
      return ObjSendDoit(heap, inner, action, path + 1, p);
    }
    // When the inner control can't take the key, next and previous ask the caller to move on; the
    // other two keys answer 0.
    return key == kNavNext || key == kNavPrev ? kReplyMoveOn : 0;
  }
  if (!CanPassKeyToContents(heap, td, action)) return 0;
  int32 r = ClassDoit(kClassDataDisplayObject, heap, td, actionArg, stepArg, param);
  // The inner control was looked up before the class action ran, so it is tested again before use.
  if (!HasHdr(heap, inner)) return r;
  // The result is merged before the next test, so a kReplyValue bit returned here also starts the
  // value branch.
  if (r & kReplyRange) r |= CopyRangeSettings(heap, td, inner);
  if (r & kReplyValue) {
    if ((kx::ObjRec<DataDisplayObjectRec>(heap, td)->dsw & kDswActionBits) == kDswActive) CopyRangeStatus(heap, td, inner);
    if (kx::PartHdr(heap, td)->flags & kTypeDefShowsInner) ObjSendInval(heap, inner, kInvalWhole);
  }
  return r;
}

void RegisterTypeDefActions() {
  ObjSetMethod<kMsgHitTest>(kClassTypeDefinition, TypeDefOHitTestMethod);
  ObjSetMethod<kMsgDoit>(kClassTypeDefinition, TypeDefODoitMethod);
}

// The Boolean's action: keys that set, clear or toggle it, and the three
// mechanical actions of its button (switch when pressed, latch when
// released, and switch until released).
#include "kxboolact.h"
#include "kxclasses.h"
#include "kxctlaction.h"
#include "kxneighbours.h"
#include "kxobjquery.h"
#include "mgrect.h"
#include "mgdebug.h"
#include "winput.h"

namespace {

constexpr int32 kPartBoolText = 22, kPartTrueButton = 63, kPartFalseButton = 64;
constexpr int32 kActionOperate = 14, kActionKey = 15;
constexpr int32 kPhaseDown = 1, kPhaseUp = 2, kPhaseMoved = 3, kPhaseCancel = 5;

ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }

// The value written with an undo backup and shown; 0x8, or 0x10 when the
// backup fails, or 0 when nothing changes.
int32 Write(OHeap heap, int32 obj, uInt8 *value, bool on) {
  // An unchanged value ends here, before any undo backup or redraw. Comparing truth values means
  // that a stored 5 already counts as true.
  if (!value || (*value != 0) == on) return 0;
  // The backup has to be taken before the write, so that it holds the old value; if it fails, the
  // value stays as it was.
  if (auto *backup = ObjDataHooks().undoBackupData)
    if (backup(heap, obj)) return kDVMemFull;
  const uInt8 old = *value;
  *value = on ? 1 : 0;
  kx::DisplayValNoBkup(heap, obj, &old, value);
  return 0x8;
}

bool Operable(OHeap heap, int32 obj) {
  // Edit mode lets a greyed or disabled Boolean be operated, so its value can still be set there.
  return kx::panel::EditMode(heap) || !(H(heap, obj)->flags & (kPFlagGreyed | kPFlagDisabled));
}

// The point lies in the visible face or text of the Boolean.
bool OverButton(OHeap heap, int32 obj, Point where) {
  for (int32 id : {int32{kPartBoolFace}, kPartBoolText}) {
    const int32 part = ObjFindPart(heap, obj, id, 0x7fffffff);
    if (part && !(H(heap, part)->flags & kPFlagHidden) && DPtInRect(where, &H(heap, part)->bounds)) return true;
  }
  return false;
}

// -1: the key does not change the value; 0 false; 1 true; 2 toggle.
int32 KeyWish(const WEvent *e, OHeap heap, int32 obj) {
  const int32 key = e->data[kEvWordKey] & 0xFFFF;
  if (key == vkEnter) return (e->data[kEvWordModifiers] & kModExtended) ? -1 : 2;
  // This 42 is a key code, not a character. The flags are tested again because Operable lets
  // greyed and disabled controls through in edit mode and does not look at the hidden flag.
  if (key == 42) return (H(heap, obj)->flags & (kPFlagGreyed | kPFlagDisabled | kPFlagHidden)) ? -1 : 2;
  if (key != vkAscii) return -1;
  switch (e->data[kEvWordChar]) {
    case 10: case 13: case 32: return 2;
    case '+': case '1': case 'T': case 't': return 1;
    case '-': case '0': case 'F': case 'f': return 0;
    default: return -1;
  }
}

int32 Operate(OHeap heap, int32 obj, HitReply *p, uInt8 *value, int32 r) {
  const int32 part = p->partID;
  if (part != kPartBoolFace && part != kPartBoolText && part != kPartTrueButton && part != kPartFalseButton) return r;
  const bool on = value && *value;
  // The true and false buttons set a value rather than toggle it, so pressing the one that already
  // matches does nothing.
  if ((part == kPartTrueButton && on) || (part == kPartFalseButton && !on)) return r;
  const int32 flags = H(heap, obj)->flags;
  if ((flags & kBoolLatchWhenReleased) && (flags & kBoolSwitchWhenPressed))
    DBPrintf("BoolODoitMethod: latch and switch actions together\n");
  // If both action flags are set, this branch wins, because it is tested first and returns.
  if (flags & kBoolLatchWhenReleased) {
    OHeap th = nullptr;
    int32 tobj = 0, held = 0;
    SetTrackingObj(heap, obj, &th, &tobj, 1);
    // Each mouse phase arrives in a separate call, so the pressed state lives in the tracking
    // value and is fetched into held here.
    SwapTrackingValue(0, &held, 0);
    auto hold = [&](int32 now) {
      if (now == held) return;
      SwapTrackingValue(now, nullptr, 1);
      held = now;
      // Old and new value are the same on purpose: only the pressed look changes, and the
      // control's value waits for the release.
      if (value) kx::DisplayValNoBkup(heap, obj, value, value);
    };
    switch (p->phase) {
      case kPhaseDown: hold(1); break;
      case kPhaseMoved: hold(OverButton(heap, obj, p->where) ? 1 : 0); break;
      case kPhaseUp: {
        // The value changes only if the button was still held. Starting from false, press and
        // release over it writes true; press, drag off and release leaves false, since the move
        // had set held to 0.
        const bool was = held != 0;
        SwapTrackingValue(0, nullptr, 1);
        held = 0;
        if (was) r |= Write(heap, obj, value, !on);
        else if (value) kx::DisplayValNoBkup(heap, obj, value, value);
        break;
      }
      case kPhaseCancel: hold(0); break;
      default: break;
    }
    return r;
  }
  if (flags & kBoolSwitchWhenPressed) {
    if (p->phase == kPhaseDown) {
      SetTrackingObj(heap, obj, nullptr, nullptr, 1);
      return r | Write(heap, obj, value, !on);
    }
    if (p->phase == kPhaseUp || p->phase == kPhaseCancel) {
      SetTrackingObj(nullptr, 0, nullptr, nullptr, 1);
      // The value is read anew in each call, so negating it here undoes the press: false becomes
      // true on press and false again on release or cancel. With kBoolStaysOnRelease the pressed
      // value remains.
      if (!(flags & kBoolStaysOnRelease)) r |= Write(heap, obj, value, !on);
    }
    return r;
  }
  // With neither flag the value toggles on press and ignores the release.
  return p->phase == kPhaseDown ? r | Write(heap, obj, value, !on) : r;
}

}  // namespace

int32 BoolODoitMethod(OHeap heap, int32 obj, ObjArg actionArg, ObjArg stepArg, ObjArg param) {
  if (!kx::panel::HasHdr(heap, obj)) return 0;
  const int32 action = actionArg.Int();
  const auto *s = stepArg.Ptr<const ObjPathStep>();
  HitReply *p = param.Ptr<HitReply>();
  int32 r = ClassDoit(kClassDataDisplayObject, heap, obj, actionArg, stepArg, param);
  // These are the bits that checkreply.cpp calls kSwap and kMem: the object is to be replaced or
  // memory ran out, so working on it further makes no sense.
  if ((r & 0x4010) || !p) return r;
  auto *value = static_cast<uInt8 *>(CtlValuePtr(heap, obj));
  const bool self = s && s->obj == obj && s->link == kSelf;
  const bool dialog = kx::panel::RootWord(heap, kRootDialogWord) && !kx::panel::EditMode(heap);
  const bool clickFocus = PanelHooks().dlgClickFocus && PanelHooks().dlgClickFocus();
  if (action == kActionKey && self && p->event && Operable(heap, obj) && !(r & 0x800) &&
      (p->event->kind == weKey || p->event->kind == weKeyRepeat)) {
    const int32 wish = KeyWish(p->event, heap, obj);
    // For example, 't' gives wish 1 and writes true, and a space gives wish 2 and writes the
    // opposite. On a Boolean that is already true, 't' reports no change.
    if (wish >= 0 && value) r |= Write(heap, obj, value, wish == 2 ? *value == 0 : wish == 1);
    // In a running dialog the navigation keys move the focus on.
    const int32 key = p->event->data[kEvWordKey] & 0xFFFF;
    if (dialog && !clickFocus && (key == 38 || key == 39 || key == 42 || key == 43)) r |= 0x800;
    return r;
  }
  if (action == kActionOperate && !self) r = Operate(heap, obj, p, value, r);
  // With click focus a running dialog's Boolean takes the focus it was
  // not given.
  if (dialog && clickFocus && !(r & 0x1) && kx::panel::RootWord(heap, kRootFocusWord) != obj &&
      !kx::HeapSetKbdFocus(heap, obj, 0, nullptr))
    InvalObjAndOutline(heap, obj);
  return r;
}

void RegisterBoolActions() { ObjSetMethod<kMsgDoit>(kClassBoolean, BoolODoitMethod); }

// The Path control's action: a file dropped on it becomes its value, its
// typed text is taken as a path, the browse menu's "valid" and "not a path"
// items switch its value between the empty path and not-a-path, and its
// browse glyph follows every change.
#include "kxclasses.h"
#include "kxctlaction.h"
#include "kxkeynav.h"
#include "kxneighbours.h"
#include "kxpathact.h"
#include "kxtextpart.h"
#include "mgdebug.h"
#include "mgpath.h"
#include "winput.h"

using namespace kx::panel;

namespace {

constexpr int32 kActionDrop = 12, kActionOperate = 14, kActionKey = 15, kActionRadix = 22;
constexpr int32 kPhaseUp = 2;
constexpr int32 kReplyValue = 0x8, kReplyMem = 0x10, kReplyText = 0x40;
constexpr int32 kTextEntryFlag = 0x100000;

Path *ValueOf(OHeap heap, int32 path) { return static_cast<Path *>(CtlValuePtr(heap, path)); }

void InvalGlyph(OHeap heap, int32 path) {
  const int32 glyph = ObjFindPart(heap, path, kPartBrowse, 0);
  if (HasHdr(heap, glyph) && !ObjSlotIsErrorMethod(ClassOf(heap, glyph), kMsgInval)) ObjSendInval(heap, glyph, kInvalWhole);
}

// The value replaced by `from` (copied), with the undo backup and the
// display; the keyboard focus on the path's text is set aside meanwhile.
int32 SetValue(OHeap heap, int32 path, Path from) {
  Path *value = ValueOf(heap, path);
  if (!value || !*value || !from) return 0;
  if (FPathCmp(*value, from) == 0 && FIsAPath(*value) == FIsAPath(from)) return 0;
  if (auto *backup = ObjDataHooks().undoBackupData)
    if (backup(heap, path)) return kReplyMem;
  if (!(value = ValueOf(heap, path))) return 0;
  if (FPathCpy(*value, from)) return kReplyMem;
  const int32 root = OHeapRoot(heap);
  const int32 focus = RootWord(heap, kRootFocusWord);
  const int32 text = ObjFindPart(heap, path, kPartText, 0);
  const bool aside = focus && (focus == path || focus == text);
  if (aside) kx::OHeapWord(heap, root + 4 * kRootFocusWord) = 0;
  const int32 r = kx::DisplayValNoBkup(heap, path, nullptr, value);
  if (aside) kx::OHeapWord(heap, root + 4 * kRootFocusWord) = focus;
  return kReplyValue | r;
}

// The typed text of the path's text part taken as its value.
int32 TakeText(OHeap heap, int32 path, int32 r) {
  const int32 text = ObjFindPart(heap, path, kPartText, 0);
  TRec te = HasHdr(heap, text) ? TextRecOf(heap, text) : nullptr;
  LStrHandle t = te ? TGetText(te) : nullptr;
  Path parsed = nullptr;
  if (!t || FStringToPath(t, &parsed) || !parsed) return r & ~kReplyText;
  const int32 set = SetValue(heap, path, parsed);
  FDisposePath(parsed);
  return (r & ~kReplyText) | set | kReplyValue;
}

}  // namespace

int32 StdPathODoitMethod(OHeap heap, int32 path, ObjArg actionArg, ObjArg stepArg, ObjArg param) {
  if (!HasHdr(heap, path)) return 0;
  const int32 action = actionArg.Int();
  const auto *s = stepArg.Ptr<const ObjPathStep>();
  HitReply *p = param.Ptr<HitReply>();
  const bool self = s && s->obj == path && s->link == kSelf;
  int32 r = 0;
  if (self && action == kActionDrop && p) {
    // One dropped file becomes the value.
    Path file = nullptr;
    auto *single = PanelHooks().dragSingleFile;
    if (!single || !single(p->dragData, &file) || !file) return 0;
    r = SetValue(heap, path, file);
    FDisposePath(file);
  } else if (action == kActionRadix && p && p->subCode == kRadixPathSubCode) {
    // The browse menu: item 1 asks for a valid path, item 2 for none.
    Path *value = ValueOf(heap, path);
    if (!value || !*value) return 0;
    const bool valid = FIsAPath(*value), want = p->format == 1;
    if (valid == want) return 0;
    const int32 focus = RootWord(heap, kRootFocusWord);
    if (focus && (focus == path || focus == ObjFindPart(heap, path, kPartText, 0))) HeapCommitKbdFocus(heap);
    Path made = want ? FEmptyPath(nullptr) : FNotAPath(nullptr);
    if (!made) return kReplyMem;
    r = SetValue(heap, path, made);
    FDisposePath(made);
  } else {
    WEvent *e = p ? p->event : nullptr;
    const bool key = action == kActionKey && e && (e->kind == weKey || e->kind == weKeyRepeat);
    // A line feed commits as Enter does.
    if (key && (e->data[kEvWordKey] & 0xFFFF) == vkAscii && e->data[kEvWordChar] == 10)
      e->data[kEvWordKey] = (e->data[kEvWordKey] & ~0xFFFF) | vkEnter;
    const int32 text = ObjFindPart(heap, path, kPartText, 0);
    const int32 focus = RootWord(heap, kRootFocusWord);
    if (self && key && HasHdr(heap, text) && (focus == path || focus == text)) {
      // Keys on the path itself go to its text while it is typed into.
      if (!EditMode(heap) && (kx::PartHdr(heap, path)->flags & (kPFlagGreyed | kPFlagDisabled))) return 1;
      TextPartDoit(heap, text, e, &r);
    } else if (action == kActionKey && e && e->kind == weMouseDown && HasHdr(heap, text) &&
               (kx::PartHdr(heap, text)->flags & kTextEntryFlag)) {
      TextPartDoit(heap, text, e, &r);
    } else {
      r = ClassDoit(kClassDataDisplayObject, heap, path, actionArg, stepArg, param);
    }
    if (r & kReplyMem) return r;
    const bool onText = self || (s && s->link == kParts && p && p->partID == kPartText);
    if ((r & kReplyText) && onText) r = TakeText(heap, path, r);
    if (action == kActionOperate && p && p->phase == kPhaseUp && p->partID == kPartBrowse) {
      DBPrintf("StdPathODoitMethod: invalidate glyph");
      InvalGlyph(heap, path);
    }
  }
  if (r & kReplyValue) InvalGlyph(heap, path);
  return r;
}

void RegisterPathActions() { ObjSetMethod<kMsgDoit>(kClassPath, StdPathODoitMethod); }

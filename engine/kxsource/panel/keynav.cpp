// Key navigation and the keyboard focus: the key slots and the Key
// Navigation dialog, the key handler of heap windows, giving, committing
// and ending the focus, the arrow-key move of the selection, the default
// button's outline and the focus ports.
#include <cstring>

#include "execneighbours.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxkeynav.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxparts.h"
#include "kxselect.h"
#include "kxtextpart.h"
#include "mainchain.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgrsrc.h"
#include "toolbar.h"
#include "winput.h"
#include "wservices.h"

using namespace kx::panel;

namespace {

constexpr int32 kKindFPSC = kx::FourCC("FPSC"), kKindDIAG = kx::FourCC("DIAG");
// Masks for the event's modifiers word. Only TranslateNavKey tests the control bit; Shift also
// turns the scan start and the arrow step.
constexpr int32 kModShiftBit = 0x2, kModControlBit = 0x20;
constexpr uInt32 kStateDialogFocus = 0x800;
constexpr uInt32 kDocModMovedByKeys = 0x80001000u, kDocModDisposed = 0x80000002u;
constexpr int32 kActionKey = 15, kActionTextClip = 45, kActionMove = 12, kActionDelete = 16;
// kReplyBounds holds two bits, 0x400 and 0x80. It is tested with a plain AND, so either one alone
// marks the bounds dirty.
constexpr int32 kReplyMemFull = 0x10, kReplyCompile = 0x20, kReplyBounds = 0x480;

// The engine-wide flags of the focus code (user-interface thread only).
struct FocusFlags {
  bool lastWasBoolean = false;  // the default button's outline awaits a redraw
  bool report = false;          // the commit reports 1
  bool passOn = false;          // the key message goes on to the system
  // Borrowed, not owned: it points into the caller's path and is valid only while RunAction is on
  // the stack.
  ObjPathStep *actionPath = nullptr;  // the path of the action in progress
};
FocusFlags &Flags() {
  static FocusFlags flags;
  return flags;
}

// Returns 0 so that a caller can report and leave in one statement, as in "return Assert(...)".
int32 Assert(int32 line, const char *what) {
  DBAssert(__FILE__, line, what);
  return 0;
}

int32 KeyOf(const WEvent *e) { return e->data[kEvWordKey] & 0xFFFF; }
// Replaces only the low 16 bits, which KeyOf reads; the upper half of the word keeps its content.
void SetKeyOf(WEvent *e, int32 key) { e->data[kEvWordKey] = (e->data[kEvWordKey] & ~0xFFFF) | key; }
bool IsKeyDown(const WEvent *e) { return e && (e->kind == weKey || e->kind == weKeyRepeat); }
bool IsChar(const WEvent *e, int32 ch) { return KeyOf(e) == vkAscii && e->data[kEvWordChar] == ch; }

// Gives 0 for a class without a record. A step whose kind is 0 also marks the end of a path, so
// such an object cuts short any path it stands in.
int32 KindCodeOf(OHeap heap, int32 obj) {
  const ObjClassRec *rec = ObjClassRecByIndex(ClassOf(heap, obj));
  return rec ? rec->kindCode : 0;
}

// Runs an action along a path as a transaction (the editing layer's, when
// there is one), remembering the path for HeapSetKbdFocus.
int32 RunAction(OHeap heap, ObjPathStep *path, int32 action, HitReply *p, Bool32 noUndo) {
  // Actions nest: a key handler may give the focus away, which runs the old focus object's own key
  // action through here. Saving and restoring the path makes the outer action's path current again
  // once the inner one returns.
  FocusFlags &f = Flags();
  ObjPathStep *saved = f.actionPath;
  f.actionPath = path;
  int32 r = 0;
  // The hook takes precedence. Without it the action goes to the path's first object, or to the
  // heap's top object when the path is null or empty, and noUndo then has no effect.
  if (auto *t = PanelHooks().doTransaction)
    r = t(heap, path, action, p, noUndo);
  else if (path && path[0].kind)
    r = ObjSendDoit(heap, path[0].obj, action, path, p);
  else if (const int32 top = RootWord(heap, kRootTopWord))
    r = ObjSendDoit(heap, top, action, nullptr, p);
  f.actionPath = saved;
  return r;
}

// Whether the VI has a transaction open: an action run then is kept out of
// the undo record.
Bool32 TransactionOpen(OHeap heap) {
  auto *open = PanelHooks().undoOpenAction;
  return open && open(kx::HeapVI(heap)) != 0;
}

// The hooks behind this and the next helpers are optional; an unset one makes the call do nothing.
void SendItemHit(OHeap heap, ObjPathStep *path, int32 result, HitReply *p, int32 action) {
  if (auto *h = PanelHooks().dlgSendItemHit) h(heap, path, result, p, action);
}
void RunButton(OHeap heap, Bool32 on) {
  if (auto *h = PanelHooks().setRunButtonFlag) h(heap, on);
}
void FontRing(OHeap heap) {
  if (auto *h = PanelHooks().updateFontRing) h(heap);
}
// The word is an index, not a byte offset: word 3 lies at bytes 12 to 15, so the root must hold 16
// bytes. If it is smaller the write is dropped silently.
void SetRoot(OHeap heap, int32 word, int32 value) {
  const int32 root = OHeapRoot(heap);
  if (kx::ObjBodyFits(heap, root, 4 * (word + 1))) kx::OHeapWord(heap, root + 4 * word) = value;
}

// The steps from the heap's top object down to obj, ended; false when obj
// cannot be reached through its owners.
bool PathTo(OHeap heap, int32 obj, std::vector<ObjPathStep> *out) {
  // Climbs from the object to the top through the owners, collecting steps in reverse. Each
  // owner's step gets the link and index under which the child hangs in it; the object's own step
  // stays kSelf, 0.
  const int32 top = RootWord(heap, kRootTopWord);
  std::vector<ObjPathStep> rev{{obj, KindCodeOf(heap, obj), kSelf, 0}};
  int32 x = obj;
  for (int32 depth = 0; x != top; ++depth) {
    // Stops the climb if the owner links form a ring or nest too deeply.
    if (depth > kMaxNesting) return false;
    int32 owner = 0;
    const int32 cls = ClassOf(heap, x);
    // These two classes keep their owner in a record of their own instead of the part header. An
    // owner of 0 there means the heap's top object.
    if ((cls == kClassFPDataController || cls == kClassBDConstant) &&
        kx::ObjBodyFits(heap, x, sizeof(DataControllerRec)))
      owner = kx::ObjRec<DataControllerRec>(heap, x)->owner ? kx::ObjRec<DataControllerRec>(heap, x)->owner : top;
    else if (HasHdr(heap, x))
      owner = kx::PartHdr(heap, x)->owner;
    if (!owner || !kx::ObjBodyFits(heap, owner, 4)) return false;
    ObjPathStep s{owner, KindCodeOf(heap, owner), kSelf, 0};
    int32 at = -1;
    // The cases are tried in order and the first match decides the link: a data controller owner
    // takes index 0 without a search, then come the parts list, the cluster's list and the Z
    // plane. A child found nowhere makes the whole path fail, since a step without a position
    // could not be followed down.
    if (ClassOf(heap, owner) == kClassFPDataController) {
      at = 0;
    } else if ((at = ListFind(heap, Parts(heap, owner), x)) >= 0) {
      s.link = kParts;
    } else if (kx::ObjBodyFits(heap, owner, kClusterDdoList + 4) &&
               (at = ListFind(heap, Word(heap, owner, kClusterDdoList), x)) >= 0) {
      s.link = kHierarch;
    } else if ((at = ListFind(heap, ZPlane(heap, owner), x)) >= 0) {
      s.link = kZPlane;
    } else {
      return false;
    }
    s.index = at;
    rev.push_back(s);
    x = owner;
  }
  // The output is written only here, so a failed climb leaves the caller's vector untouched.
  out->assign(rev.rbegin(), rev.rend());
  out->push_back(ObjPathStep{});
  return true;
}

// The stored focus path, copied (ended); empty when there is none.
std::vector<ObjPathStep> FocusPath(OHeap heap) {
  // A copy is handed out because an action run along the path may store a new focus path, which
  // can resize or move the handle. The end step is added even when nothing is stored, so callers
  // can test path[0].kind without a size check.
  std::vector<ObjPathStep> steps;
  // The handle is kept in a 32-bit root word. Going through uInt32 first keeps a high address from
  // being sign-extended.
  UHandle h = reinterpret_cast<UHandle>(static_cast<uintptr_t>(static_cast<uInt32>(RootWord(heap, kRootPathWord))));
  if (h && *h) {
    const int32 n = AZGetHandleSize(h) / static_cast<int32>(sizeof(ObjPathStep));
    const ObjPathStep *s = reinterpret_cast<const ObjPathStep *>(*h);
    // Reading stops at the first zero kind or at the handle's size, whichever comes first.
    for (int32 i = 0; i < n && s[i].kind; ++i) steps.push_back(s[i]);
  }
  steps.push_back(ObjPathStep{});
  return steps;
}

// The count includes the end step. The handle is made once and then resized, and giving up the
// focus does not empty it, so the root's focus word, not a stored path, tells whether there is a
// focus.
bool StoreFocusPath(OHeap heap, const ObjPathStep *steps, int32 count) {
  UHandle h = reinterpret_cast<UHandle>(static_cast<uintptr_t>(static_cast<uInt32>(RootWord(heap, kRootPathWord))));
  const int32 bytes = count * static_cast<int32>(sizeof(ObjPathStep));
  if (!h) {
    h = AZNewHClr(bytes);
    if (!h) return false;
    SetRoot(heap, kRootPathWord, static_cast<int32>(reinterpret_cast<uintptr_t>(h)));
  } else if (AZGetHandleSize(h) != bytes && AZSetHandleSize(h, bytes)) {
    return false;
  }
  std::memcpy(*h, steps, static_cast<size_t>(bytes));
  return true;
}

// The focus object has given up the focus: the default button's outline
// (after a Boolean), the root's focus words, the run button, the font ring.
void GiveUpFocus(OHeap heap, bool onBoolean) {
  // The caller must work out onBoolean before running the action, because the handler may already
  // have changed the focus word that FocusOnBoolean looks at.
  if (onBoolean) InvalDefaultButton(heap);
  SetRoot(heap, kRootFocusWord, 0);
  SetRoot(heap, kRootFocusTextWord, 0);
  RunButton(heap, 0);
  FontRing(heap);
}

bool FocusOnBoolean(OHeap heap) { return ClassOf(heap, RootWord(heap, kRootFocusWord)) == kClassBoolean; }

// Ends the focus by sending the focus object a made-up key event: Enter with the commit modifier
// to commit, vkFinish to kill. Bit 1 of the reply means the object wants to keep the focus; a
// commit respects that, a kill takes the focus anyway. The result is 1 only if SetFocusReportFlag
// was called since the flag was last taken, not a sign of success.
int32 EndFocus(OHeap heap, bool commit) {
  const int32 focus = RootWord(heap, kRootFocusWord);
  const uInt32 state = VIState(heap);
  if (!focus) {
    // Ending: the toolbar's text being typed into loses its caret, the
    // record number of a VI retrieving its datalog first, else the panel
    // order's number.
    TRec te = nullptr;
    if (!commit && (state & kStateDialogFocus) && IsPanelHeap(heap))
      if (auto *retrieval = PanelHooks().retrievalText)
        if (TRec t = retrieval(heap))
          if (LStrHandle text = TGetText(t); text && *text && (*text)->cnt > 0) te = t;
    // Under panel order editing the focus text word is read as a text record, and only when the
    // retrieval text was not chosen.
    if (!te && !commit && (state & kVIStatePanelOrder))
      te = reinterpret_cast<TRec>(static_cast<uintptr_t>(static_cast<uInt32>(RootWord(heap, kRootFocusTextWord))));
    if (te) {
      Wind port = nullptr;
      WClipSave clip{};
      const bool set = SetupFocusPort(heap, kFocusAreaToolbar, &port, &clip);
      TDeactivate(te, set ? 1 : 0);
      RestoreFocusPort(port, &clip);
    }
    return 0;
  }
  if (!commit && (state & kVIStatePanelOrder)) Assert(__LINE__, "the focus ended while the panel order is edited");
  UHandle vi = kx::HeapVI(heap);
  // Backup suppression is lifted while the object handles the key, and put back below only if it
  // was on before.
  const Bool32 wasSuppressed = kx::SuppressBackup(vi, 0);
  Wind port = nullptr;
  WClipSave clip{};
  SetupFocusPort(heap, kFocusAreaDrawing, &port, &clip);
  WEvent e{};
  e.kind = weKey;
  e.data[kEvWordKey] = commit ? static_cast<int32>(vkEnter) : static_cast<int32>(vkFinish);
  e.data[kEvWordModifiers] = commit ? kModCommitEnter : 0;
  HitReply r{};
  HitReplyInit(&r, Point{0, 0});
  r.event = &e;
  std::vector<ObjPathStep> path = FocusPath(heap);
  // Taken before the action, which may clear or change the focus word.
  const bool onBoolean = FocusOnBoolean(heap);
  int32 reply = 0;
  // Without a stored path the object cannot be reached: it only loses the
  // focus.
  if (!path[0].kind)
    reply = 0;
  else if (state & kVIStateCustomize)
    reply = ObjSendDoit(heap, path[0].obj, kActionKey, path.data(), &r);
  else
    reply = RunAction(heap, path.data(), kActionKey, &r, TransactionOpen(heap));
  if (!commit && (reply & 1)) Assert(__LINE__, "an object refused to give up the keyboard focus");
  // Only a commit answered with bit 1 leaves the focus in place, for example when reply is 1 and
  // commit is true. With the same reply a kill still clears it.
  if (!(commit && (reply & 1))) GiveUpFocus(heap, onBoolean);
  SendItemHit(heap, path.data(), reply, &r, kActionKey);
  RestoreFocusPort(port, &clip);
  if (wasSuppressed) kx::SuppressBackup(vi, 1);
  // The flag is read and cleared together, so one request is reported once.
  const bool report = Flags().report;
  Flags().report = false;
  return report ? 1 : 0;
}

// Relies on the four arrow codes being contiguous, with vkUp lowest and vkRight highest. Copy is
// left out, as it does not alter the selection.
bool IsSelectionKey(const WEvent *e) {
  const int32 k = KeyOf(e);
  return IsChar(e, 8) || IsChar(e, 127) || k == vkClear || (k >= vkUp && k <= vkRight) || k == vkDelete ||
         k == vkCut || k == vkPaste;
}

std::string MainString(int32 list, int32 n) {
  uInt8 s[256] = {};
  // The resource string is a Pascal string: s[0] is the length and the text starts at s[1], so 256
  // bytes hold the longest one.
  if (GetMainResString(list, n, s)) return {};
  return std::string(reinterpret_cast<const char *>(s + 1), s[0]);
}

std::string LongString(int32 type, int32 id) {
  UHandle h = nullptr;
  if (RGet(MainResChain(), type, id, &h) || !h || !*h) return {};
  int32 size = 0;
  if (RSize(h, &size)) size = 0;
  // The bytes are copied before the release, after which the handle may no longer be used. A
  // failed size query gives an empty string.
  std::string s(reinterpret_cast<const char *>(*h), static_cast<size_t>(size > 0 ? size : 0));
  RRelease(h);
  return s;
}

}  // namespace

// ---- Key slots ----

int32 KeyMappingList(OHeap heap) {
  // Returns the panel's slot list, creating it or filling it up to kKeySlotCount entries, so
  // callers may index any slot. The result is 0 when there is no panel, the list is invalid or
  // memory runs out.
  const int32 fp = FrontPanelOf(heap);
  if (!fp || !kx::ObjBodyFits(heap, fp, kFPKeyMappingList + 4)) return 0;
  int32 list = Word(heap, fp, kFPKeyMappingList);
  if (list && !ObjListIsValid(heap, list)) return 0;
  if (!list) {
    // One count word followed by one word per slot. The count starts at 0 and the loop below
    // raises it as it appends empty entries.
    list = NewOHeapObj(heap, 4 + 4 * kKeySlotCount, kClassList);
    if (!list) return 0;
    kx::OHeapWord(heap, list) = 0;
    kx::OHeapWord(heap, fp + kFPKeyMappingList) = list;
  }
  while (ObjListCount(heap, list) < kKeySlotCount) {
    int32 at = list;
    // The insertion may move the list and then changes the local reference, so the panel's field
    // must be rewritten before the next use. If it fails, the entries added so far stay and a
    // later call carries on from them.
    if (ObjListInsert(heap, &at, 0, ObjListCount(heap, list))) return 0;
    if (at != list) kx::OHeapWord(heap, fp + kFPKeyMappingList) = list = at;
  }
  return list;
}

int32 KeySlotOfControl(OHeap heap, int32 control) {
  const int32 fp = FrontPanelOf(heap);
  const int32 list = fp ? Word(heap, fp, kFPKeyMappingList) : 0;
  // A control of 0 is turned away first because 0 marks an empty slot, and the search would
  // otherwise find one.
  if (!control || !list || !ObjListIsValid(heap, list)) return -1;
  const int32 at = ObjListFind(heap, list, control);
  return at < kKeySlotCount ? at : -1;
}

void KeySlotToDialog(int32 slot, int32 *ring, int32 *shift, int32 *control) {
  *ring = *shift = *control = 0;
  if (slot < 0 || slot >= kKeySlotCount) return;
  // Slots 0 to 6 are ring values 1 to 7 and take no modifiers. From slot 7 on, the same 12 keys
  // repeat for each modifier combination. Slot 22 gives 22 - 7 = 15, so mods is 1 and the ring
  // value 8 + 3 = 11, with Shift on and Control off.
  if (slot < 7) {
    *ring = slot + 1;
    return;
  }
  const int32 mods = (slot - 7) / 12;
  *ring = 8 + (slot - 7) % 12;
  *shift = mods & 1;
  *control = (mods >> 1) & 1;
}

int32 KeySlotFromDialog(int32 ring, int32 shift, int32 control) {
  // Inverse of KeySlotToDialog: ring 11 with Shift gives 10 + 12 = 22. Ring 0 gives -1, no key,
  // and below 8 the modifiers are ignored.
  if (ring <= 0 || ring > 19) return -1;
  if (ring < 8) return ring - 1;
  return ring - 1 + (shift ? 12 : 0) + (control ? 24 : 0);
}

// Keeps one control per slot and one slot per control. A slot of -1 only removes the binding.
// Returns 0 when done or already so, and 2 when the list or a backup cannot be had.
int32 KeySlotBind(OHeap heap, int32 control, int32 slot) {
  const int32 old = KeySlotOfControl(heap, control);
  if (old == slot) return 0;
  const int32 fp = FrontPanelOf(heap);
  int32 list = KeyMappingList(heap);
  if (!list) return 2;
  kx::VIDocMod(kx::HeapVI(heap), kDocModKeyNav);
  // The list is plain data: it is changed in a working copy, and the panel's
  // backup keeps the old one through its field.
  const int32 held = list;
  // Both backups must come before the first write, or the undo would hold the new binding. The
  // second may change the list reference, which is why the field is compared and updated next.
  if (kx::UndoBackupObj(heap, fp) || kx::UndoBackupDataObj(heap, &list)) return 2;
  if (list != held) kx::OHeapWord(heap, fp + kFPKeyMappingList) = list;
  // The control's old entry is cleared before the new one is set. Whatever control held the chosen
  // slot is simply overwritten and loses its key.
  for (int32 i = 0; i < kKeySlotCount; ++i)
    if (ObjListEntry(heap, list, i) == control) kx::OHeapWord(heap, list + 4 + 4 * i) = 0;
  if (slot >= 0 && slot < kKeySlotCount) kx::OHeapWord(heap, list + 4 + 4 * slot) = control;
  return 0;
}

// A key named F5 bound to a control labelled Stop gives F5 -->"Stop" and a newline. Line breaks
// and tabs in the label become spaces, so each binding stays on one line.
std::string KeyBindingLine(const uInt8 *keyName, int32 keyLength, const uInt8 *label, int32 labelLength) {
  std::string line(reinterpret_cast<const char *>(keyName), static_cast<size_t>(keyLength > 0 ? keyLength : 0));
  line += " -->\"";
  if (!label || labelLength <= 0) {
    line += "Not Named";
  } else {
    for (int32 i = 0; i < labelLength; ++i) line += label[i] == '\n' || label[i] == '\r' || label[i] == '\t' ? ' ' : char(label[i]);
  }
  line += "\"\n";
  return line;
}

MgErr KeyBindingText(OHeap heap, LStrHandle *out) {
  *out = nullptr;
  // Builds one line per bound slot. On success the caller owns the returned handle, which may hold
  // an empty text; on failure the output stays null.
  const int32 fp = FrontPanelOf(heap);
  const int32 list = fp ? Word(heap, fp, kFPKeyMappingList) : 0;
  std::string text;
  for (int32 i = 0; list && ObjListIsValid(heap, list) && i < kKeySlotCount && i < ObjListCount(heap, list); ++i) {
    int32 ctl = ObjListEntry(heap, list, i);
    if (!ctl) continue;
    // A control owned by a type definition is named by the type definition's label, not its own.
    if (HasHdr(heap, ctl) && ClassOf(heap, kx::PartHdr(heap, ctl)->owner) == kClassTypeDefinition)
      ctl = kx::PartHdr(heap, ctl)->owner;
    uInt8 label[256] = {};
    if (HasHdr(heap, ctl)) ObjGetTextPart(heap, ObjFindPart(heap, ctl, kPartLabel, 0), label);
    // The string list counts from 1, the slots from 0.
    const std::string name = MainString(kKeyNameListId, i + 1);
    text += KeyBindingLine(reinterpret_cast<const uInt8 *>(name.data()), static_cast<int32>(name.size()), label + 1,
                           label[0]);
  }
  // Four bytes for the length word, then the text without a terminator.
  UHandle h = AZNewHandle(4 + static_cast<int32>(text.size()));
  if (!h) return mFullErr;
  LStrHandle s = reinterpret_cast<LStrHandle>(h);
  (*s)->cnt = static_cast<int32>(text.size());
  if (!text.empty()) std::memcpy((*s)->str, text.data(), text.size());
  *out = s;
  return mgNoErr;
}

// ---- The dialog ----

void KeyNavItemHit(DlgRec *dlg, int32 item, void *) {
  switch (item) {
    case kKNRing: {
      // Ring values below 8 have no modifier variants, so the boxes are disabled and cleared. This
      // matches KeySlotFromDialog, which ignores them there.
      const bool fn = dlg->Item(kKNRing)->value >= 8;
      for (int32 box : {kKNShift, kKNControl}) {
        DlgItem *b = dlg->Item(box);
        b->enabled = fn;
        if (!fn) b->value = 0;
      }
      break;
    }
    case kKNOK: dlg->result = kKNOK; break;
    case kKNCancel: dlg->result = kKNCancel; break;
    default: break;
  }
}

// Returns 2 when memory or a backup fails and 0 otherwise, which covers cancelling as well as a
// change that went through.
int32 KeyNavDialog(OHeap heap, int32 control) {
  if (!IsPanelHeap(heap)) return Assert(__LINE__, "the key navigation of a heap that is no panel");
  DlgRec d;
  if (!DlgLoad(kKeyNavDialogId, &d) || d.items.size() < kKNHelp) {
    DBPrintf("KeyNavDialog: dialog %ld cannot be loaded", static_cast<long>(kKeyNavDialogId));
    return 0;
  }
  d.defaultItem = kKNOK;
  d.Item(kKNBindings)->skipWhenTabbing = d.Item(kKNHelp)->skipWhenTabbing = true;
  LStrHandle text = nullptr;
  if (KeyBindingText(heap, &text)) return 2;
  d.Item(kKNBindings)->text.assign(reinterpret_cast<const char *>((*text)->str), static_cast<size_t>((*text)->cnt));
  AZDisposeHandle(reinterpret_cast<UHandle>(text));
  d.Item(kKNHelp)->text = LongString(kx::FourCC("STRG"), kKeyNavHelpId);
  d.Item(kKNControl)->text = MainString(kKeyNavTextListId, 3);
  const int32 flags = HasHdr(heap, control) ? kx::PartHdr(heap, control)->flags : 0;
  d.Item(kKNSkip)->value = (flags & kFlagSkipWhenTabbing) ? 1 : 0;
  const int32 slot = KeySlotOfControl(heap, control);
  int32 ring = 0, shift = 0, ctrl = 0;
  KeySlotToDialog(slot, &ring, &shift, &ctrl);
  d.Item(kKNRing)->value = ring;
  d.Item(kKNShift)->value = shift;
  d.Item(kKNControl)->value = ctrl;
  // The same rule as in KeyNavItemHit, applied here because no ring hit has happened yet.
  d.Item(kKNShift)->enabled = d.Item(kKNControl)->enabled = ring >= 8;
  d.focusItem = kKNSkip;
  if (DlgBoxLoop(&d, kKNCancel, KeyNavItemHit, nullptr) != kKNOK) return 0;
  // Both sides are reduced to booleans, and the flag is toggled only when they differ, so the XOR
  // always lands on the dialog's value. The backup is made first so that the old flag can be
  // undone.
  if ((d.Item(kKNSkip)->value != 0) != ((flags & kFlagSkipWhenTabbing) != 0)) {
    if (kx::UndoBackupObj(heap, control)) return 2;
    kx::PartHdr(heap, control)->flags ^= kFlagSkipWhenTabbing;
    kx::VIDocMod(kx::HeapVI(heap), kDocModKeyNav);
  }
  const int32 chosen = KeySlotFromDialog(d.Item(kKNRing)->value, d.Item(kKNShift)->value, d.Item(kKNControl)->value);
  // An unbound control has slot -1 and ring 0, which also turns back into -1, so pressing OK
  // without a change does not touch the list.
  return chosen == slot ? 0 : KeySlotBind(heap, control, chosen);
}

// ---- The key handler ----

int32 TranslateNavKey(OHeap heap, WEvent *e) {
  // Rewrites the key in the event itself, so everything that looks at the event later sees the
  // navigation code instead of Tab or the arrow. Returns that code, or 0 when the event is left
  // alone.
  if (!IsKeyDown(e)) return 0;
  const int32 key = KeyOf(e), mods = e->data[kEvWordModifiers];
  // Control with the left or right arrow steps through objects only on a heap that is not a front
  // panel; on a panel those keys pass unchanged.
  const bool ctrl = mods & kModControlBit, diagram = heap && *heap && OHeapKind(heap) != kOHeapKindFPHP;
  int32 code = 0;
  if (IsChar(e, 9)) code = (mods & kModShiftBit) ? kNavPrev : kNavNext;
  else if (ctrl && key == vkDown) code = kNavInto;
  else if (ctrl && key == vkUp) code = kNavOut;
  else if (ctrl && diagram && key == vkRight) code = kNavNext;
  else if (ctrl && diagram && key == vkLeft) code = kNavPrev;
  if (code) SetKeyOf(e, code);
  return code;
}

// Routes a key to the first taker: a search highlight, panel order editing, a pending placement,
// the focus object, the selection, and last the heap's top object. Returns 1 when the key was
// used. The navigation translation must run before the bound control is looked up, as both work on
// the same event.
int32 HeapKeyEvent(WEvent *e, OHeap heap) {
  if (!e || !heap || !*heap) return 0;
  PanelNeighbours &h = PanelHooks();
  // Cleared for every key, so a request to pass the message on lasts for one event only.
  Flags().passOn = false;
  if (h.findClearHiliteSel && h.findClearHiliteSel(heap)) {
    WBeep();
    return 0;
  }
  if (h.endDiffHighlight) h.endDiffHighlight(heap);
  if (VIState(heap) & kVIStatePanelOrder) {
    if (h.panelOrderKeyEvent) h.panelOrderKeyEvent(e, heap);
    return 1;
  }
  const bool keyDown = IsKeyDown(e);
  if (keyDown) TranslateNavKey(heap, e);
  if (keyDown && IsChar(e, 27) && h.dropPendingPlacement && h.dropPendingPlacement(heap)) {
    // The placement is dropped: the window's cursor is set again as a move
    // of the mouse would set it.
    e->kind = weMouseMove;
    if (h.setWindowCursor) h.setWindowCursor(heap, e);
    return 1;
  }
  const int32 bound = FindKeyMappedCtl(heap, e);
  const int32 focus = RootWord(heap, kRootFocusWord);
  const bool edit = EditMode(heap), panel = IsPanelHeap(heap);
  int32 reply = 0;
  if (focus) {
    const int32 key = KeyOf(e);
    if (edit || (HasHdr(heap, focus) && PartEditableInRunMode(kx::PartHdr(heap, focus)->partID)))
      HeapClearSelection(heap);
    // Clipboard keys bypass the focus path: they run the text clip action with a null path and
    // subcode 4, 5 or 6 for cut, copy or paste.
    if (key == vkCut || key == vkCopy || key == vkPaste) {
      HitReply r{};
      r.event = e;
      r.subCode = key == static_cast<int32>(vkCut) ? 4 : key == static_cast<int32>(vkCopy) ? 5 : 6;
      RunAction(heap, nullptr, kActionTextClip, &r, TransactionOpen(heap));
      reply = 1;
    } else if (!panel && !edit) {
      WBeep();
      reply = 1;
    } else if (!(h.dlgFilterKey && h.dlgFilterKey(heap, e))) {
      // Remembered before the action runs, because GiveUpFocus clears both words and the dialog
      // case below may need to put them back.
      const int32 text = RootWord(heap, kRootFocusTextWord);
      const bool onBoolean = FocusOnBoolean(heap);
      std::vector<ObjPathStep> path = FocusPath(heap);
      HitReply r{};
      HitReplyInit(&r, Point{0, 0});
      r.event = e;
      reply = path[0].kind ? RunAction(heap, path.data(), kActionKey, &r, 0) : 0;
      // A reply without bit 1 means the object let go. The focus is cleared only if it is still
      // the same object, since the handler may have moved it elsewhere and that new focus must
      // survive.
      if (!(reply & 1) && RootWord(heap, kRootFocusWord) == focus) GiveUpFocus(heap, onBoolean);
      SendItemHit(heap, path.data(), reply, &r, kActionKey);
      // In a running dialog, a bound key that made the object let go puts the focus words back to
      // the former object. The stored path needs no repair, as giving up the focus does not touch
      // it.
      if (RootWord(heap, kRootDialogWord) && !edit && bound && KeyOf(e) == kNavBound && reply && !(reply & 1)) {
        SetRoot(heap, kRootFocusWord, focus);
        SetRoot(heap, kRootFocusTextWord, text);
      }
    }
  } else if (HeapSelCount(heap) > 0 && !edit && keyDown && IsSelectionKey(e) && !bound) {
    if (VIKind(heap) != 5) WBeep();
  } else if (HeapSelCount(heap) > 0 && edit && keyDown && IsSelectionKey(e) && KeyOf(e) != vkClear &&
             KeyOf(e) != vkCut && KeyOf(e) != vkPaste) {
    reply = HeapKeyMoveSelection(heap, e);
  } else if (const int32 top = RootWord(heap, kRootTopWord)) {
    // The step's index carries the starting position: -1 when something is selected, otherwise the
    // largest index with Shift and 0 without it.
    const int32 start = HeapSelCount(heap) > 0 ? -1 : (e->data[kEvWordModifiers] & kModShiftBit) ? 0x7FFFFFFF : 0;
    ObjPathStep path[2] = {{top, panel ? kKindFPSC : kKindDIAG, kSelf, start}, {}};
    HitReply r{};
    HitReplyInit(&r, Point{0, 0});
    r.event = e;
    r.selStart = 0;
    r.selEnd = 0x7FFFFFFF;
    if (!(h.dlgFilterKey && h.dlgFilterKey(heap, e))) {
      const int32 key = KeyOf(e);
      const bool arrow = key >= vkUp && key <= vkRight;
      // Arrow presses made while a transaction is open stay out of the undo record; other keys are
      // recorded as usual.
      reply = RunAction(heap, path, kActionKey, &r, arrow && TransactionOpen(heap));
      SendItemHit(heap, path, reply, &r, kActionKey);
    }
  }
  if ((reply & kReplyBounds) && h.heapMarkBoundsDirty) h.heapMarkBoundsDirty(heap);
  // Leaves before the message is swallowed and reports the key as unused.
  if (reply & kReplyMemFull) {
    ReportMemFull(7, 0);
    return 0;
  }
  if (reply & kReplyCompile) {
    if (auto *c = ExecNeighboursOf().compileAllVIs) c();
  } else if (h.sanityCheckHeap) {
    h.sanityCheckHeap(heap);
  }
  if (!Flags().passOn) WSwallowMessage();
  return reply != 0 ? 1 : 0;
}

// ---- The focus ----

int32 HeapSetKbdFocus(OHeap heap, int32 obj, int32 runButton, UHandle text) {
  if (!obj) return Assert(__LINE__, "the keyboard focus given to no object");
  const int32 focus = RootWord(heap, kRootFocusWord);
  // Giving the focus again to the same object does not end it first. In a dialog state without a
  // focus object the kill still runs, to take the caret out of the toolbar text. It must come
  // before the root words are written, because it clears them.
  if (((VIState(heap) & kStateDialogFocus) && !focus) || (focus && focus != obj)) HeapKillKbdFocus(heap);
  SetRoot(heap, kRootFocusWord, obj);
  SetRoot(heap, kRootFocusTextWord, static_cast<int32>(reinterpret_cast<uintptr_t>(text)));
  RunButton(heap, runButton);
  // The path of the action in progress when it ends at the object (an
  // array cell's step carries its index there), else the path through the
  // object's owners.
  std::vector<ObjPathStep> steps;
  // Read after the kill above: its nested action has by then restored the path of the action
  // around this call.
  const ObjPathStep *p = Flags().actionPath;
  int32 n = 0;
  while (p && n < kObjPathSteps && p[n].kind) ++n;
  if (n > 0 && p[n - 1].obj == obj) {
    steps.assign(p, p + n);
    steps.push_back(ObjPathStep{});
  } else if (!PathTo(heap, obj, &steps)) {
    // Last resort: the action's path, even though it ends at another object. With no action n is 0
    // and only the end step is stored, so EndFocus will drop the focus without sending a key.
    steps.assign(p, p + n);
    steps.push_back(ObjPathStep{});
  }
  // Without a stored path the focus is withdrawn again, so the root never names an object whose
  // path could not be saved.
  if (!StoreFocusPath(heap, steps.data(), static_cast<int32>(steps.size()))) {
    SetRoot(heap, kRootFocusWord, 0);
    SetRoot(heap, kRootFocusTextWord, 0);
    if (runButton) RunButton(heap, 0);
    return mFullErr;
  }
  if (IsPanelHeap(heap)) {
    FocusFlags &f = Flags();
    // The default button's outline is redrawn each time a Boolean gets the focus, and once more
    // when the next object of another class gets it. The flag is shared by all heaps, not kept per
    // panel.
    if (ClassOf(heap, obj) == kClassBoolean) {
      InvalDefaultButton(heap);
      f.lastWasBoolean = true;
    } else if (f.lastWasBoolean) {
      InvalDefaultButton(heap);
      f.lastWasBoolean = false;
    }
  }
  FontRing(heap);
  return 0;
}

int32 HeapCommitKbdFocus(OHeap heap) { return EndFocus(heap, true); }
int32 HeapKillKbdFocus(OHeap heap) { return EndFocus(heap, false); }

void SetFocusReportFlag() { Flags().report = true; }
// Has an effect only while HeapKeyEvent is handling a key, as the flag is cleared at the start of
// the next one.
void SetKeyPassOnFlag() { Flags().passOn = true; }

int32 HeapKeyMoveSelection(OHeap heap, WEvent *e) {
  if (!e || HeapSelCount(heap) == 0) return 0;
  PanelNeighbours &h = PanelHooks();
  if (h.clearResizeHandles) h.clearResizeHandles(heap);
  const int32 key = KeyOf(e);
  // Shift moves by 8 instead of 1: Shift with the left arrow gives h = -8, v = 0.
  const int32 step = (e->data[kEvWordModifiers] & kModShiftBit) ? 8 : 1;
  if (key >= vkUp && key <= vkRight) {
    Point d{0, 0};
    if (key == vkUp) d.v = static_cast<int16>(-step);
    if (key == vkDown) d.v = static_cast<int16>(step);
    if (key == vkLeft) d.h = static_cast<int16>(-step);
    if (key == vkRight) d.h = static_cast<int16>(step);
    // The offset is also left in the event's point word, overwriting what was there.
    std::memcpy(&e->data[kEvWordPoint], &d, sizeof d);
    const int32 r = HeapDropSelection(heap, nullptr, 0, d, 0, 0);
    if (Wind w = PanelWindow(heap)) WUpdate(w);
    kx::VIDocMod(kx::HeapVI(heap), kDocModMovedByKeys);
    SendItemHit(heap, nullptr, r, nullptr, kActionMove);
    return r;
  }
  if (key == vkDelete || IsChar(e, 8) || IsChar(e, 127)) {
    // The order matters: the hover object is reset and the selection hidden while the objects
    // still exist, then the top object deletes them, and only then is the selection cleared, since
    // the deletion works on it.
    if (h.helpSetHoverObject) h.helpSetHoverObject(heap, 0);
    HeapHideSelection(heap);
    const int32 top = RootWord(heap, kRootTopWord);
    const int32 r = top ? ObjSendTrackSelect(heap, top, nullptr, kActionDelete) : 0;
    HeapClearSelection(heap);
    kx::VIDocMod(kx::HeapVI(heap), kDocModDisposed);
    return r;
  }
  WBeep();
  return 0;
}

// The default button is the control in slot 0, the first key of the dialog's ring. Nothing is
// redrawn if that control is not a Boolean.
void InvalDefaultButton(OHeap heap) {
  if (!IsPanelHeap(heap)) return;
  const int32 fp = FrontPanelOf(heap);
  const int32 list = fp ? Word(heap, fp, kFPKeyMappingList) : 0;
  if (!list || !ObjListIsValid(heap, list) || ObjListCount(heap, list) < 1) return;
  const int32 button = ObjListEntry(heap, list, 0);
  if (ClassOf(heap, button) == kClassBoolean) InvalObjAndOutline(heap, button);
}

bool SetupFocusPort(OHeap heap, int32 area, Wind *portSave, WClipSave *clipSave) {
  *portSave = nullptr;
  *clipSave = WClipSave{};
  Rect r{};
  switch (area) {
    case kFocusAreaDrawing:
      r = HeapDrawingArea(heap);
      break;
    case kFocusAreaHScroll: case kFocusAreaVScroll: case kFocusAreaIcon: case kFocusAreaToolbar:
    case kFocusAreaMenuBar: {
      // Starts zeroed, so without the hook the area is empty and the function returns false.
      Rect frame[7] = {};
      if (auto *f = PanelHooks().windowFrameRects) f(heap, frame);
      const int32 at = area == kFocusAreaMenuBar ? 0 : area == kFocusAreaToolbar ? 1 : area == kFocusAreaHScroll ? 3
                       : area == kFocusAreaVScroll ? 4 : 6;
      r = frame[at];
      break;
    }
    default:
      Assert(__LINE__, "a focus port for no known area");
      return false;
  }
  Wind w = PanelWindow(heap);
  // Port and clip are saved and changed even when the area turns out empty, so RestoreFocusPort is
  // due after a false result too. A heap without a window uses the application window.
  WSetup(w ? w : kAppWind, portSave);
  WSetClipRect(&r, clipSave);
  return r.bottom > r.top && r.right > r.left;
}

void RestoreFocusPort(Wind portSave, WClipSave *clipSave) {
  // Undone in reverse order: the clip goes back while the port it belongs to is still current.
  WRestoreClip(clipSave);
  WRestore(portSave);
}

void InstallKeyNavWiring() {
  ObjEditHooks().heapSetKbdFocus = HeapSetKbdFocus;
  // The lambda drops the result, so code ending the focus through this hook does not learn of the
  // report flag, though it is cleared all the same.
  ObjEditHooks().heapKillKbdFocus = [](OHeap heap) { HeapKillKbdFocus(heap); };
}

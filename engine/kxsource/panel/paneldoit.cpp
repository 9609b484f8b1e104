// Panel object actions: the Doit message along an object path. Each object
// checks that the path's step names it, forwards the action to the object of
// the next step, and the object of the last step (link kind kSelf) carries it
// out; on the way back the containers look at their child's result.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kxdatatype.h"
#include "kxincdec.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxload.h"
#include "kxparts.h"
#include "kxvirecord.h"
#include "mgfile.h"
#include "mgrsrc.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxpanel.h"
#include "kxpanelord.h"
#include "kxtextpart.h"
#include "kxtypemgr.h"
#include "kxunitlabels.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgrect.h"
#include "winput.h"
#include "wport.h"
#include "wservices.h"

using namespace kx::panel;

namespace {

// The kind codes a path step carries. StepNames compares them with the code expected by the method
// that received the step.
constexpr int32 kKindFPSC = kx::FourCC("FPSC"), kKindDDO = kx::FourCC("DDO "), kKindDCO = kx::FourCC("DCO "),
                kKindCOSM = kx::FourCC("COSM");
constexpr int32 kFlagSkipTab = 0x2000;    // a control that Tab passes over
constexpr int32 kFlagAdapts = 0x10000;    // a numeric that adapts its representation to the entry
constexpr int32 kStateDialogOrder = 0x800;

ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }

// Reports a broken path or object and gives 0, so a method can leave with "return Broken(...)" and
// its sender sees no result bits. The line is passed in so that the report names the caller.
int32 Broken(int32 line, const char *what) {
  DBAssert(__FILE__, line, what);
  return 0;
}

// The step names this object with the kind code of its class.
bool StepNames(OHeap heap, int32 obj, const ObjPathStep *s, int32 kind) {
  // An object of 0 in the step stands for whichever object received it, but the kind code has to
  // match even then.
  if (s && (s->obj == obj || s->obj == 0) && s->kind == kind) return true;
  Broken(__LINE__, "a Doit step that does not name its object");
  (void)heap;
  return false;
}
// Steps lie next to each other in an array and a step of kind 0 ends the path. No length is kept,
// so a path built by hand needs that closing step.
const ObjPathStep *NextStep(const ObjPathStep *s) { return s + 1; }

// The key is the low 16 bits of its event word. Without a parameter block or an event it reads as
// 0, so callers can compare keys without testing for null first.
int32 KeyOf(const HitReply *p) { return p && p->event ? p->event->data[kEvWordKey] & 0xFFFF : 0; }
bool IsKeyEvent(const HitReply *p) { return p && p->event && (p->event->kind == weKey || p->event->kind == weKeyRepeat); }
// Only the low half is replaced: 0x00030028 with key 38 becomes 0x00030026, and the upper 16 bits
// stay as they were.
void SetKey(HitReply *p, int32 key) {
  if (p && p->event) p->event->data[kEvWordKey] = (p->event->data[kEvWordKey] & ~0xFFFF) | key;
}
// The end lies beyond any real text, so the range covers the whole text whatever its length.
void SelectAll(HitReply *p) {
  if (!p) return;
  p->selStart = 0;
  p->selEnd = 0x7FFFFFFF;
}

bool IsDialogPanel(OHeap heap) { return RootWord(heap, kRootDialogWord) != 0; }
// In edit mode every control counts as operable. Otherwise a greyed or disabled one does not.
bool Operable(OHeap heap, int32 obj) {
  return EditMode(heap) || !(H(heap, obj)->flags & (kPFlagGreyed | kPFlagDisabled));
}
bool HoldsFocus(OHeap heap, int32 obj) { return RootWord(heap, kRootFocusWord) == obj; }

// A one-step path to an object itself, ended.
struct SelfPath {
  // The second, all-zero step is the end mark. CosmStep looks for it, and a decoration would
  // reject the path without it.
  ObjPathStep steps[2];
  SelfPath(int32 obj, int32 kind) : steps{{obj, kind, kSelf, 0}, {0, 0, 0, 0}} {}
};

// ---- Controls ----

// New bounds from the parameter's rectangle (action 11).
int32 Grow(OHeap heap, int32 obj, const HitReply *p) {
  if (!p) return 0;
  // The area is invalidated once with the old bounds and once with the new, so that both the place
  // left and the place taken are redrawn.
  ObjSendInval(heap, obj, kInvalWhole);
  H(heap, obj)->bounds = p->track;
  ObjSendInval(heap, obj, kInvalWhole);
  kx::VIDocMod(kx::HeapVI(heap), 0x80000040);
  return kDVBoundsChanged;
}

// The key table of a control acting on itself.
int32 ControlKey(OHeap heap, int32 obj, HitReply *p) {
  const int32 key = KeyOf(p);
  // The result bits steer the containers: 0x800 means the focus should move on to the next object,
  // and 0x100000 beside it keeps the cluster and panel methods from walking on.
  int32 &flags = H(heap, obj)->flags;
  switch (key) {
    case vkEnter:
      // In a running dialog panel Enter leaves the control's focus frame alone. Elsewhere it does
      // the same as key 34 and takes the frame off.
      if (IsDialogPanel(heap) && !EditMode(heap)) return 1;
      [[fallthrough]];
    case 34:
      if (HoldsFocus(heap, obj)) {
        flags &= ~kPFlagFocusFrame;
        ObjSendInval(heap, obj, kInvalWhole);
      }
      return 0;
    case 38: case 39: case 42: case 43: {
      // Operable lets everything through in edit mode, so the flags are tested here as well: a
      // hidden, greyed or disabled control does not take the focus in either mode.
      const bool usable = Operable(heap, obj) && !(flags & (kPFlagHidden | kPFlagGreyed | kPFlagDisabled));
      // The skip flag concerns only keys 38 and 39. Keys 42 and 43 still reach such a control.
      const bool passOver = !usable || ((flags & kFlagSkipTab) && key != 42 && key != 43);
      if (!passOver) {
        if (!HoldsFocus(heap, obj)) {
          // If the focus cannot be set, the frame flag stays off and the result has no move-on
          // bit, so the containers stop here too.
          if (kx::HeapSetKbdFocus(heap, obj, 0, nullptr) != 0) return 0;
          H(heap, obj)->flags |= kPFlagFocusFrame;
          InvalObjAndOutline(heap, obj);
        }
        return 1;
      }
      // Keys 42 and 43 aim at this one control. When it cannot take the focus they do not ask for
      // the next one.
      if (key == 42 || key == 43) return HoldsFocus(heap, obj) ? 1 : 0;
      H(heap, obj)->flags &= ~kPFlagFocusFrame;
      return 0x800;
    }
    case 41:
      // This is 0x100000, 0x800 and 1 together: a move-on that the cluster and panel methods pass
      // up instead of walking their own lists.
      return 0x100801;
    default:
      return 1;
  }
}

// A control acting on itself (link kind kSelf).
int32 ControlSelf(OHeap heap, int32 obj, int32 action, HitReply *p) {
  // Hooks may be unset, so action 4 counts as taken even when no popup can be shown. Actions not
  // listed give 0.
  switch (action) {
    case 4:
      if (auto *popup = PanelHooks().runPopup) popup(heap, obj, 0, p);
      return 1;
    case 11:
      return Grow(heap, obj, p);
    case 15:
      return p && p->event ? ControlKey(heap, obj, p) : 1;
    default:
      return 0;
  }
}

// StdDDOODoitMethod: a part of the control, or the control itself.
int32 StdDDODoit(OHeap heap, int32 obj, const ObjPathStep *s, int32 action, HitReply *p) {
  if (!StepNames(heap, obj, s, kKindDDO)) return 0;
  if (s->link == kSelf) return ControlSelf(heap, obj, action, p);
  if (s->link != kParts) return Broken(__LINE__, "a control's Doit step of a kind it has no list for");
  const int32 parts = Parts(heap, obj);
  if (s->index < 0 || s->index >= ObjListCount(heap, parts)) return Broken(__LINE__, "a part index outside the list");
  const int32 part = ObjListEntry(heap, parts, s->index);
  if (!HasHdr(heap, part)) return Broken(__LINE__, "a part that is not an object");
  const int32 partId = H(heap, part)->partID;
  // A key for a part of a greyed or disabled control is swallowed with 1, except for a few keys
  // and for parts that take keys at all times.
  if (action == 15 && IsKeyEvent(p) && !Operable(heap, obj)) {
    const int32 key = KeyOf(p);
    if (key != vkEnter && key != 31 && key != 33 && key != 34 && !PartAcceptsKeysAlways(partId)) return 1;
  }
  // The old value is put back after the send rather than reset to 0, so a control nested inside
  // another control's part leaves the outer mark in place.
  const int32 keep = gInCtlPart;
  gInCtlPart = 1;
  int32 r = ObjSendDoit(heap, part, action, const_cast<ObjPathStep *>(NextStep(s)), p);
  gInCtlPart = keep;
  // The header is tested again because the action may have removed the part. The ids stored here
  // tell callers which part answered; StdNumDoit and StdStrDoit rely on them to spot an edited
  // text.
  if (p && HasHdr(heap, part)) {
    p->partID = H(heap, part)->partID;
    p->partOrder = H(heap, part)->partOrder;
    // A part that took new colours: the control keeps its related parts in
    // step.
    if (action == 6 && (r & 0x100) && !ObjSlotIsErrorMethod(ClassOf(heap, obj), kMsgSetColor))
      r |= ObjSendSetColor(heap, obj, p->partID, p->partOrder, static_cast<int32>(p->colors[0]),
                           static_cast<int32>(p->colors[1]), p->colorMask);
  }
  return r;
}

int32 StdDDOMethod(OHeap heap, int32 obj, ObjArg action, ObjArg step, ObjArg param) {
  return StdDDODoit(heap, obj, step.Ptr<const ObjPathStep>(), action.Int(), param.Ptr<HitReply>());
}

// ---- Clusters ----

int32 ElementCount(OHeap heap, int32 cluster) {
  const int32 list = Word(heap, cluster, kClusterDdoList);
  return ObjListIsValid(heap, list) ? ObjListCount(heap, list) : 0;
}

// Sends a key to element i of the cluster as the end of a rebuilt path.
int32 KeyToElement(OHeap heap, int32 cluster, int32 i, int32 action, HitReply *p) {
  const int32 elem = ObjListEntry(heap, Word(heap, cluster, kClusterDdoList), i);
  if (!HasHdr(heap, elem)) return 0;
  // The element gets a fresh one-step path addressed to itself, whatever path the key came in on.
  // The index must already lie inside the list.
  SelfPath path(elem, IsDDOKind(heap, elem) ? kKindDDO : kKindCOSM);
  return ObjSendDoit(heap, elem, action, path.steps, p);
}

// A move-on result walks the following elements (preceding for key 39)
// until one keeps the focus; 0x800 when none does.
int32 MoveOnInCluster(OHeap heap, int32 cluster, int32 from, int32 action, HitReply *p) {
  // The walk begins beside from and does not wrap. With four elements and from 2, key 39 tries 1
  // and then 0, while other keys try only 3.
  const int32 n = ElementCount(heap, cluster);
  const int32 step = KeyOf(p) == 39 ? -1 : 1;
  for (int32 i = from + step; i >= 0 && i < n; i += step) {
    const int32 r = KeyToElement(heap, cluster, i, action, p);
    if (!(r & 0x800)) return r;
  }
  return 0x800;
}

int32 ClustDoit(OHeap heap, int32 obj, ObjArg actionArg, ObjArg step, ObjArg param) {
  const ObjPathStep *s = step.Ptr<const ObjPathStep>();
  const int32 action = actionArg.Int();
  HitReply *p = param.Ptr<HitReply>();
  if (!StepNames(heap, obj, s, kKindDDO)) return 0;
  if (s->link == kParts) return StdDDODoit(heap, obj, s, action, p);
  if (s->link == kSelf) {
    // Key 40 enters the cluster: it is turned into key 38 with all text selected and offered to
    // the first element. If that one passes it on, the walk continues behind it.
    if (action == 15 && KeyOf(p) == 40) {
      if (ElementCount(heap, obj) == 0) return 0;
      SetKey(p, 38);
      SelectAll(p);
      const int32 r = KeyToElement(heap, obj, 0, action, p);
      return (r & 0x800) ? MoveOnInCluster(heap, obj, 0, action, p) : r;
    }
    if (action == kActionApplyOrder) return PanelOrderApply(heap, obj);
    return ControlSelf(heap, obj, action, p);
  }
  // Z plane steps and hierarchy steps index different lists. Any other link kind leaves list at 0
  // and is reported as broken.
  const int32 list = s->link == kZPlane ? ZPlane(heap, obj) : s->link == kHierarch ? Word(heap, obj, kClusterDdoList) : 0;
  if (!list || s->index < 0 || s->index >= ObjListCount(heap, list))
    return Broken(__LINE__, "a cluster's Doit step outside its lists");
  // When the contents may not receive this action, the cluster carries it out itself as if the
  // path ended here.
  if (!CanPassKeyToContents(heap, obj, action)) return ControlSelf(heap, obj, action, p);
  const int32 elem = ObjListEntry(heap, list, s->index);
  int32 r = ObjSendDoit(heap, elem, action, const_cast<ObjPathStep *>(NextStep(s)), p);
  if (action == 15 && (r & 0x800) && !(r & 0x100000)) {
    // The element is looked up again because the step's index may count in the Z plane, while the
    // focus moves along the order of the other list.
    const int32 order = ObjListFind(heap, Word(heap, obj, kClusterDdoList), elem);
    if (order >= 0) r = MoveOnInCluster(heap, obj, order, action, p);
  }
  return r;
}

// ---- Front panel ----

int32 PanelControllers(OHeap heap, int32 fp) {
  // An invalid list is answered as 0.
  const int32 list = Word(heap, fp, kClusterDdoList);
  return ObjListIsValid(heap, list) ? list : 0;
}

// The key goes to the control of data controller i through a rebuilt path
// {panel, kHierarch, i}{controller, 'DCO '}{control, 'DDO ', kSelf}.
int32 KeyToController(OHeap heap, int32 fp, int32 i, int32 action, HitReply *p) {
  // The path is written out from the panel down, but the controller receives it from its own step
  // on. The last, empty entry ends it.
  const int32 dco = ObjListEntry(heap, PanelControllers(heap, fp), i);
  if (!kx::ObjBodyFits(heap, dco, sizeof(FrontPanelDataControllerRec))) return 0;
  const int32 ctl = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->ddo;
  ObjPathStep path[4] = {{fp, kKindFPSC, kHierarch, i}, {dco, kKindDCO, kSelf, 0}, {ctl, kKindDDO, kSelf, 0}, {}};
  return ObjSendDoit(heap, dco, action, &path[1], p);
}

// Focus by panel order: from index on through the controllers (back for
// key 39), wrapping once round, until one keeps the focus.
int32 PanelOrderKey(OHeap heap, int32 fp, int32 index, int32 action, HitReply *p) {
  const int32 n = ObjListCount(heap, PanelControllers(heap, fp));
  if (n <= 0) return 0;
  const int32 key = KeyOf(p);
  const int32 step = key == 39 ? -1 : 1;
  // An index outside the list is brought to its nearest end: with five controllers, 7 starts at 4
  // and -2 starts at 0.
  int32 i = index < 0 ? 0 : (index >= n ? n - 1 : index);
  for (int32 tries = 0; tries < n; ++tries) {
    const int32 r = KeyToController(heap, fp, i, action, p);
    // The walk ends at the first result that does not ask to move on, or that carries 0x100000 and
    // so has to be handed up.
    if (!(r & 0x800) || (r & 0x100000)) return r;
    // Keys 42 and 43 name one target, so its answer stands and no neighbour is tried.
    if (key == 42 || key == 43) return r;
    // Adding n keeps the index from going negative: with n of 5, going back from 0 gives (0 - 1 +
    // 5) % 5, which is 4. The count of tries stops the walk after one full round.
    i = (i + step + n) % n;
  }
  return 0x800;
}

int32 PanelColour(OHeap heap, int32 fp, HitReply *p) {
  if (!p) return 0;
  const DColor c = p->colors[1];
  // The panel itself cannot be transparent, so that choice only beeps and changes nothing.
  if (c == kDColorTransparent) {
    WBeep();
    return 0;
  }
  int32 &word = kx::OHeapWord(heap, fp + kFPBgColor);
  // An unchanged colour gives 0, so there is no backup, no redraw and no modification mark.
  if (static_cast<DColor>(word) == c) return 0;
  // The backup has to come before the write, or undo would store the new colour as the old one.
  if (kx::UndoBackupObj(heap, fp)) return kDVMemFull;
  kx::OHeapWord(heap, fp + kFPBgColor) = static_cast<int32>(c);
  if (Wind w = PanelWindow(heap)) {
    const Rect area = HeapDrawingArea(heap);
    WInvalRect(w, &area);
  }
  // Containers whose content is transparent take the colour too.
  const int32 list = PanelControllers(heap, fp);
  for (int32 i = 0, n = ObjListCount(heap, list); i < n; ++i) {
    const int32 dco = ObjListEntry(heap, list, i);
    if (!kx::ObjBodyFits(heap, dco, sizeof(FrontPanelDataControllerRec))) continue;
    const int32 ctl = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->ddo;
    // Only container controls are looked into, and only a content part that is itself transparent
    // takes the colour. One with its own background keeps it.
    if (ClassOf(heap, ctl) != kClassContainer) continue;
    const int32 content = ObjFindPart(heap, ctl, kPartContent, 0);
    if (content && static_cast<DColor>(Word(heap, content, kCosmBgColor)) == kDColorTransparent)
      kx::OHeapWord(heap, content + kCosmBgColor) = static_cast<int32>(c);
  }
  return 0x100;
}

int32 PanelSelf(OHeap heap, int32 fp, const ObjPathStep *s, int32 action, HitReply *p) {
  switch (action) {
    case 5:
      if (p) {
        // Only the 0x200 bit is set, as a panel has a background colour alone. Decorations answer
        // with 0x300 for two colours.
        p->colorMask = 0x200;
        p->colors[0] = p->colors[1] = static_cast<DColor>(Word(heap, fp, kFPBgColor));
      }
      return 0;
    case 6:
      return PanelColour(heap, fp, p);
    case 10:
      if (!p || ObjSlotIsErrorMethod(ClassOf(heap, fp), kMsgSelectInRect)) return 0;
      return ObjSendSelectInRect(heap, fp, &p->track, -1, 0) ? kDVMemFull : 0;
    case 15: {
      if (!IsKeyEvent(p)) return 0;
      const int32 key = KeyOf(p);
      // A call without a path gives index -1, which the next test turns away, so the focus walk
      // needs a step that names a starting place.
      const int32 index = s ? s->index : -1;
      if ((key == 38 || key == 39 || key == 43) && index >= 0 &&
          !(VIState(heap) & (kVIStatePanelOrder | kStateDialogOrder)))
        return PanelOrderKey(heap, fp, index, action, p);
      return 0;
    }
    case 16: case 21: case 23: case 24: case 25: case 26: case 30: case 32: case 48: case 55: case 58: case 60:
    case 61:
      if (ObjSlotIsErrorMethod(ClassOf(heap, fp), kMsgTrackSelect)) return 0;
      return ObjSendTrackSelect(heap, fp, p, action);
    case 22:
      if (p && p->subCode == 14) {
        UHandle vi = kx::HeapVI(heap);
        if (!vi || !*vi) return 0;
        if (kx::UndoBackupObj(heap, fp)) return kDVMemFull;
        kx::VIDocMod(vi, 0x80000004);
        // The handle is dereferenced after the backup and the modification call, so r points at
        // the record as it stands after both.
        InstrRec *r = reinterpret_cast<InstrRec *>(*vi);
        // Only the two bits of 0x300000 are taken from format: flags 0x00300001 with format
        // 0x00100000 become 0x00100001.
        r->flags = (r->flags & ~0x300000u) | (static_cast<uInt32>(p->format) & 0x300000u);
        return 0x100;
      }
      return 0;
    case kActionApplyOrder:
      return PanelOrderApply(heap, fp);
    case 45:
      if (auto *edit = PanelHooks().editCommand) return edit(heap, p ? p->subCode : 0);
      return 0;
    case 51: {
      const int32 sub = p ? p->subCode : 0;
      // Sub-codes other than these four are refused before the hook is asked. A missing hook
      // counts as success.
      if (sub != 1 && sub != 2 && sub != 4 && sub != 5) return Broken(__LINE__, "a group action of no known kind");
      auto *group = PanelHooks().groupSelection;
      const int32 err = group ? group(heap, sub) : 0;
      if (err) DBPrintf("error: groupLock returned %ld", static_cast<long>(err));
      // The 0x100 bit makes FPDoit mark the document as changed, so a failed group action returns
      // 0 instead.
      return err ? 0 : 0x100;
    }
    default:
      DBPrintf("supcodoit action=%lx?", static_cast<unsigned long>(action));
      return 0;
  }
}

int32 FPDoit(OHeap heap, int32 fp, ObjArg actionArg, ObjArg step, ObjArg param) {
  const ObjPathStep *s = step.Ptr<const ObjPathStep>();
  const int32 action = actionArg.Int();
  HitReply *p = param.Ptr<HitReply>();
  // A call without a path (the loader's) acts on the panel itself.
  if (s && !StepNames(heap, fp, s, kKindFPSC)) return 0;
  // Mapped keys are looked at before the path, so they reach their control wherever the focus is.
  if (action == 15 && p && p->event) {
    if (const int32 ctl = FindKeyMappedCtl(heap, p->event)) {
      const int32 list = PanelControllers(heap, fp);
      const int32 owner = HasHdr(heap, ctl) ? H(heap, ctl)->owner : 0;
      // The panel's list holds data controllers, not controls, so the search is for the control's
      // owner.
      const int32 at = ObjListFind(heap, list, owner);
      if (at < 0) return Broken(__LINE__, "a key-mapped control that is not on its panel");
      // Key 42 takes the place of the mapped key. It reaches a control that Tab skips, and
      // PanelOrderKey's walk is not involved. The text is selected as a whole.
      SetKey(p, 42);
      SelectAll(p);
      const int32 r = KeyToController(heap, fp, at, action, p);
      // A control that answers 0 still used the key up, so the caller gets a nonzero result.
      return r ? r : 1;
    }
  }
  int32 r = 0;
  // PanelSelf may get a null step here, from a call without a path, and has to test s before
  // reading it.
  if (!s || s->link == kSelf) {
    r = PanelSelf(heap, fp, s, action, p);
    if (r & (0x400 | kDVBoundsChanged)) H(heap, fp)->flags |= kPFlagRemark;
  } else {
    int32 list = 0, target = 0;
    if (s->link == kZPlane) list = ZPlane(heap, fp);
    if (s->link == kHierarch) list = PanelControllers(heap, fp);
    // Link kind 4 leads to the connector pane. It is a single object, so the index has to be 1 and
    // no list is searched.
    if (s->link == 4) {
      target = Word(heap, fp, kFPConPane);
      if (s->index != 1 || !target) return Broken(__LINE__, "a connector pane step without the pane");
    } else {
      if (!list || s->index < 0 || s->index >= ObjListCount(heap, list))
        return Broken(__LINE__, "a panel's Doit step outside its lists");
      target = ObjListEntry(heap, list, s->index);
    }
    r = ObjSendDoit(heap, target, action, const_cast<ObjPathStep *>(NextStep(s)), p);
    // Only a step through the hierarchy goes on to the next controller, because a Z plane index
    // says nothing about panel order.
    if (action == 15 && (r & 0x800) && !(r & 0x100000) && s->link == kHierarch) {
      const int32 n = ObjListCount(heap, list);
      // The next index may be -1 or n, and the modulo below wraps it to the other end. With a
      // single controller there is nowhere to go and the move-on result is returned.
      const int32 next = KeyOf(p) == 39 ? s->index - 1 : s->index + 1;
      if (n > 1) r = PanelOrderKey(heap, fp, (next + n) % n, action, p);
    }
  }
  if (r & kDVMemFull) ClearMemFull();
  // Nested objects only report a change through the 0x100 bit; it is turned into a document
  // modification here, for every action but 27.
  if ((r & 0x100) && action != 27) kx::VIDocMod(kx::HeapVI(heap), 0x80000200);
  return r;
}

int32 FPDCODoit(OHeap heap, int32 dco, ObjArg actionArg, ObjArg step, ObjArg param) {
  const ObjPathStep *s = step.Ptr<const ObjPathStep>();
  if (!StepNames(heap, dco, s, kKindDCO)) return 0;
  // Action 13 stops at the controller and is not passed to its control.
  if (actionArg.Int() == 13) return 0;
  if (!kx::ObjBodyFits(heap, dco, sizeof(FrontPanelDataControllerRec))) return 0;
  const int32 ctl = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->ddo;
  if (!HasHdr(heap, ctl)) return Broken(__LINE__, "a data controller without its control");
  const int32 r = ObjSendDoit(heap, ctl, actionArg.Int(), const_cast<ObjPathStep *>(NextStep(s)), param.Ptr<HitReply>());
  // Bit 0x4 in the answer asks for a redraw, and the whole control is invalidated for it.
  if (r & 0x4) ObjSendInval(heap, ctl, kInvalWhole);
  return r;
}

// ---- Decorations and labels ----

int32 CosmDoitSelf(OHeap heap, int32 obj, int32 action, HitReply *p) {
  switch (action) {
    case 4:
      // The result is 1 even when the popup is suppressed by the flag or no hook is set, so the
      // action counts as taken either way.
      if (!(H(heap, obj)->flags & kPFlagNoPopup))
        if (auto *popup = PanelHooks().runPopup) popup(heap, obj, 0, p);
      return 1;
    case 5:
      if (p) {
        p->colorMask = 0x300;
        p->colors[0] = static_cast<DColor>(Word(heap, obj, kCosmFgColor));
        p->colors[1] = static_cast<DColor>(Word(heap, obj, kCosmBgColor));
      }
      return 0;
    case 6:
      // An empty mask means no colour was chosen. A class without a SetColor method is left alone.
      if (!p || !p->colorMask || ObjSlotIsErrorMethod(ClassOf(heap, obj), kMsgSetColor)) return 0;
      return ObjSendSetColor(heap, obj, H(heap, obj)->partID, H(heap, obj)->partOrder, static_cast<int32>(p->colors[0]),
                             static_cast<int32>(p->colors[1]), p->colorMask);
    case 11:
      return Grow(heap, obj, p);
    case 14:
      SetTrackingObj(heap, obj, nullptr, nullptr, 1);
      return 1;
    default:
      return 0;
  }
}

// Decorations are leaves: the step must act on the object itself, and the step after it must be
// the end mark.
bool CosmStep(OHeap heap, int32 obj, const ObjPathStep *s) {
  if (!StepNames(heap, obj, s, kKindCOSM)) return false;
  if (s->link != kSelf || NextStep(s)->kind != 0) {
    Broken(__LINE__, "a decoration's Doit step that does not end the path");
    return false;
  }
  return true;
}

int32 CosmDoit(OHeap heap, int32 obj, ObjArg action, ObjArg step, ObjArg param) {
  if (!CosmStep(heap, obj, step.Ptr<const ObjPathStep>())) return 0;
  return CosmDoitSelf(heap, obj, action.Int(), param.Ptr<HitReply>());
}

int32 LabelDoit(OHeap heap, int32 obj, ObjArg actionArg, ObjArg step, ObjArg param) {
  if (!CosmStep(heap, obj, step.Ptr<const ObjPathStep>())) return 0;
  HitReply *p = param.Ptr<HitReply>();
  // A key on a visible label goes to its text. On a hidden one it falls through to CosmDoitSelf,
  // which has no case for action 15 and gives 0.
  if (actionArg.Int() == 15 && p && p->event && !(H(heap, obj)->flags & kPFlagHidden)) {
    int32 r = 0;
    TextPartDoit(heap, obj, p->event, &r);
    return r;
  }
  return CosmDoitSelf(heap, obj, actionArg.Int(), p);
}

// A multi-label's strings: an int32 count, then length-byte strings.
std::vector<std::vector<uInt8>> Strings(UHandle h) {
  std::vector<std::vector<uInt8>> out;
  if (!h || !*h || AZGetHandleSize(h) < 4) return out;
  const int32 size = AZGetHandleSize(h);
  int32 n = 0;
  // The count is copied out in the machine's own byte order, unlike the big-endian data of files.
  std::memcpy(&n, *h, 4);
  int32 at = 4;
  // The stored count is not enough by itself; the handle's size also ends the loop. Strings "ON"
  // and "OFF" with count 2 take 4 + 3 + 4, 11 bytes, and at runs 4, 7, 11.
  for (int32 i = 0; i < n && at < size; ++i) {
    const int32 len = (*h)[at];
    // A string that would run past the end is dropped along with all after it.
    if (at + 1 + len > size) break;
    out.emplace_back(*h + at + 1, *h + at + 1 + len);
    at += 1 + len;
  }
  return out;
}
// The reverse of Strings. The size is summed first so that the handle is resized once, and if that
// fails nothing has been written. The length is one byte, so a string may not exceed 255 bytes;
// callers must clip longer text.
MgErr SetStrings(UHandle h, const std::vector<std::vector<uInt8>> &list) {
  int32 size = 4;
  for (const auto &s : list) size += 1 + static_cast<int32>(s.size());
  if (AZSetHandleSize(h, size)) return mFullErr;
  const int32 n = static_cast<int32>(list.size());
  std::memcpy(*h, &n, 4);
  int32 at = 4;
  for (const auto &s : list) {
    (*h)[at] = static_cast<uInt8>(s.size());
    if (!s.empty()) std::memcpy(*h + at + 1, s.data(), s.size());
    at += 1 + static_cast<int32>(s.size());
  }
  return mgNoErr;
}

int32 MLabelDoit(OHeap heap, int32 obj, ObjArg actionArg, ObjArg step, ObjArg param) {
  if (!CosmStep(heap, obj, step.Ptr<const ObjPathStep>())) return 0;
  HitReply *p = param.Ptr<HitReply>();
  if (actionArg.Int() != 15 || !p || !p->event) return CosmDoitSelf(heap, obj, actionArg.Int(), p);
  // The object keeps the handle as a 32-bit word. It goes through uInt32 so that widening it to a
  // pointer does not extend the sign.
  UHandle buf = reinterpret_cast<UHandle>(static_cast<uintptr_t>(static_cast<uInt32>(Word(heap, obj, kMLabelBuf))));
  TRec te = TextRecOf(heap, obj);
  auto list = Strings(buf);
  // The stored index is forced into the list: 7 with three strings becomes 2, and a negative one
  // becomes 0.
  const int32 n = list.empty() ? 0 : std::min<int32>(std::max<int32>(Word(heap, obj, kMLabelIndex), 0),
                                                     static_cast<int32>(list.size()) - 1);
  const bool enter = KeyOf(p) == vkEnter;
  // Shift-Enter in a ring's item names: a new empty item after this one.
  if (enter && (p->event->data[kEvWordModifiers] & 0x2) && H(heap, obj)->partID == kPartRingNames && buf) {
    // The backup comes before the insertion, and a failure leaves both the strings and the index
    // as they were.
    if (kx::UndoBackupObj(heap, obj)) return kDVMemFull;
    list.insert(list.begin() + (list.empty() ? 0 : n + 1), std::vector<uInt8>{});
    if (SetStrings(buf, list)) return kDVMemFull;
    kx::OHeapWord(heap, obj + kMLabelIndex) = list.size() == 1 ? 0 : n + 1;
    // The new item is empty, so the text being edited is emptied to match it.
    if (te) TReplaceText(te, nullptr, 0);
    return 0x249;
  }
  int32 r = 0;
  TextPartDoit(heap, obj, p->event, &r);
  // The strings are brought up to date when the text part reports a finished edit with 0x40, and
  // on Enter even without that bit.
  if (((r & 0x40) || enter) && te && buf) {
    if (list.empty()) return Broken(__LINE__, "a multi-label with a text and no strings");
    LStrHandle t = TGetText(te);
    // The text is clipped to 255 bytes because SetStrings stores the length in one byte.
    std::vector<uInt8> text(t && *t ? (*t)->str : nullptr, t && *t ? (*t)->str + std::min<int32>((*t)->cnt, 255) : nullptr);
    list[static_cast<size_t>(n)] = text;
    // For a boolean's text the string two places on gets the same text, if there is one: with four
    // strings, editing 1 also sets 3, while editing 2 changes only itself.
    if (H(heap, obj)->partID == kPartBoolText && static_cast<size_t>(n) + 2 < list.size())
      list[static_cast<size_t>(n) + 2] = text;
    if (SetStrings(buf, list)) return kDVMemFull;
  }
  return r;
}

// The pane only checks that the step names it and gives 0 for every action. Its step carries the
// class number as kind, not one of the four-character codes.
int32 ConPaneDoit(OHeap heap, int32 obj, ObjArg, ObjArg step, ObjArg) {
  const ObjPathStep *s = step.Ptr<const ObjPathStep>();
  if (!s || (s->obj != obj && s->obj != 0) || s->kind != kClassConnectorPane)
    return Broken(__LINE__, "a Doit step that does not name the connector pane");
  return 0;
}

int32 GrouperDoit(OHeap heap, int32 obj, ObjArg actionArg, ObjArg step, ObjArg param) {
  const ObjPathStep *s = step.Ptr<const ObjPathStep>();
  HitReply *p = param.Ptr<HitReply>();
  if (!StepNames(heap, obj, s, kKindCOSM)) return 0;
  // A step that ends here is handled like a control's own. Steps into parts must use the parts
  // link.
  if (s->link == kSelf) {
    if (actionArg.Int() == 11 && p) DBPrintf("Grouper received kGrow to self with R %R", &p->track);
    return ControlSelf(heap, obj, actionArg.Int(), p);
  }
  const int32 parts = Parts(heap, obj);
  if (s->link != kParts || s->index < 0 || s->index >= ObjListCount(heap, parts))
    return Broken(__LINE__, "a grouper's Doit step outside its parts");
  const int32 part = ObjListEntry(heap, parts, s->index);
  const int32 r = ObjSendDoit(heap, part, actionArg.Int(), const_cast<ObjPathStep *>(NextStep(s)), p);
  // The part may be gone after the action, so its header is tested before the ids are handed back
  // to the sender.
  if (p && HasHdr(heap, part)) {
    p->partID = H(heap, part)->partID;
    p->partOrder = H(heap, part)->partOrder;
  }
  return r;
}

// ---- Numerics ----

// The address of a control's value, asked from its owner; null when none.
void *ValueOf(OHeap heap, int32 ctl) {
  // The value is located by the owner, so a control without a proper owner, or whose owner has no
  // such method, has no value address and gives null.
  const int32 owner = HasHdr(heap, ctl) ? H(heap, ctl)->owner : 0;
  if (!HasHdr(heap, owner) || ObjSlotIsErrorMethod(ClassOf(heap, owner), kMsgGetDataPtr)) return nullptr;
  return reinterpret_cast<void *>(static_cast<uintptr_t>(static_cast<uInt32>(ObjSendGetDataPtr(heap, owner, ctl, 0, nullptr))));
}

// Null comes back for an object too small to hold a type id and for an id of 0, so callers need a
// default or must leave.
ConstTDPtr ControlType(OHeap heap, int32 ctl) {
  if (!kx::ObjBodyFits(heap, ctl, sizeof(DataDisplayObjectRec))) return nullptr;
  const TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, ctl)->typeDesc;
  return id ? TMGetTypeDesc(heap, id) : nullptr;
}

// The control (and its data controller) take a copy of its type with
// another numeric code.
bool Retype(OHeap heap, int32 ctl, ConstTDPtr td, int32 code) {
  // The descriptor is copied and added as a new type instead of being edited in place, because
  // other objects may share its id. Byte 2 holds the numeric code. Sizes outside 4 to 4096 are
  // refused before copying.
  const int32 size = TDSize(td);
  if (size < 4 || size > 4096) return false;
  std::vector<uInt8> copy(td, td + size);
  copy[2] = static_cast<uInt8>(code);
  const TypeID id = TMAddTypeDesc(heap, copy.data());
  if (!id) return false;
  kx::ObjRec<DataDisplayObjectRec>(heap, ctl)->typeDesc = id;
  const int32 owner = H(heap, ctl)->owner;
  // The controller's type id has to follow, or control and controller would disagree on the
  // representation of the same value.
  if (ClassOf(heap, owner) == kClassFPDataController) kx::ObjRec<DataControllerRec>(heap, owner)->typeDesc = id;
  return true;
}

// The typed text of a numeric's digital display committed as its value, or
// with adapt-to-entry as its representation and format.
int32 NumCommitText(OHeap heap, int32 num, int32 r) {
  const int32 digital = ObjFindPart(heap, num, kPartDigital, 0);
  TRec te = digital ? TextRecOf(heap, digital)
                    : nullptr;
  ConstTDPtr td = ControlType(heap, num);
  // The 0x40 bit reports a finished edit. It is taken off on every way out except the memory-full
  // ones, so outer objects do not commit the same text again.
  if (!te || !td) return r & ~0x40;
  LStrHandle t = TGetText(te);
  const std::vector<uInt8> text(t && *t ? (*t)->str : nullptr, t && *t ? (*t)->str + (*t)->cnt : nullptr);
  const int32 len = static_cast<int32>(text.size());
  const int32 code = TDCode(td);
  int16 &format = kx::ObjRec<NumericRec>(heap, num)->format;
  // An element inside an array does not adapt.
  if ((H(heap, num)->flags & kFlagAdapts) && !IsInArray(heap, num)) {
    EntryRepresentation e{};
    if (AdaptToEntry(text.data(), len, code, format, 1, &e)) {
      if (kx::UndoBackupObj(heap, num)) return kDVMemFull;
      // The type is replaced only when the code differs. The format is written in both cases.
      if (e.type != code) {
        if (!Retype(heap, num, td, e.type)) return kDVMemFull;
        kx::VIDocMod(kx::HeapVI(heap), 0x80000010);
      }
      kx::ObjRec<NumericRec>(heap, num)->format = static_cast<int16>(e.format);
    }
    return (r & ~0x40) | 0x8;
  }
  // Codes with a unit lie 0x10 above the plain float and complex codes, and the parser is given
  // the plain one.
  int32 plain = code >= kTDF32Unit && code <= kTDCExtUnit ? code - 0x10 : code;
  if (plain < kNumI8 || plain > kNumCExt) return r & ~0x40;
  alignas(8) uInt8 parsed[32] = {};
  bool ok = TextToNum(text.data(), len, plain, parsed, format, 0, nullptr);
  // Text that does not parse as an integer is tried as a float64 and then converted to the integer
  // type.
  if (!ok && plain <= kNumU64) {
    float64 d = 0;
    if ((ok = TextToNum(text.data(), len, kNumF64, &d, -2, 0, nullptr))) ConvertNum(kNumF64, &d, plain, parsed);
  }
  void *value = ValueOf(heap, num);
  int32 flags = (r & ~0x40) | 0x8;
  if (ok && value) {
    const int32 partId = H(heap, num)->partID;
    // The stacked part's value is not backed up. For others the backup must succeed before the
    // value is overwritten.
    if (partId != kPartStacked)
      if (auto *backup = ObjDataHooks().undoBackupData)
        if (backup(heap, num)) return kDVMemFull;
    alignas(8) uInt8 base[32] = {};
    const void *stored = parsed;
    // The typed number is in the displayed unit. When the conversion reports a change in its low
    // 16 bits, the converted number is stored in place of the parsed one.
    if (UnitConvertForDisplay(heap, num, parsed, 1, base) & 0xFFFF) stored = base;
    std::memcpy(value, stored, static_cast<size_t>(DataSize(td)));
  }
  // The display is updated from the stored value even when the text did not parse.
  if (value) flags |= ObjUpdateNumText(heap, num, value, value);
  return flags;
}

// The characters a numeric takes: digits of its radix for integer formats,
// else those of a decimal, exponent or complex number.
bool NumKeyAccepts(int32 type, int32 format, int32 ch) {
  // Control characters and delete pass in every format, as they edit the text instead of adding to
  // it.
  if (ch < 32 || ch == 127) return true;
  // Formats 66, 67 and 68 take the digits of base 16, 8 and 2 and nothing else, not even a sign.
  if (format == 66) return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
  if (format == 67) return ch >= '0' && ch <= '7';
  if (format == 68) return ch == '0' || ch == '1';
  const int32 plain = type >= kTDF32Unit && type <= kTDCExtUnit ? type - 0x10 : type;
  if (ch >= '0' && ch <= '9') return true;
  if (plain >= kNumI8 && plain <= kNumU64) return ch == '-' || ch == '+' || ch == ' ';
  // The letters allow an exponent, the imaginary unit and the spellings of infinity and
  // not-a-number. ch is at least 32 here, so strchr cannot match the string's closing zero.
  return std::strchr("+-.,eE iInNfFaA", ch) != nullptr;
}

}  // namespace

bool NumStep(int32 type, void *value, int32 dir, float64 increment) {
  if (!value || (dir != 1 && dir != 2)) return false;
  const int32 sign = dir == 1 ? 1 : -1;
  if (type >= kNumI8 && type <= kNumU64) {
    // The tables are indexed by type code, with an unused place at 0. The last type, U64, is
    // capped at INT64_MAX because the stepping is done in int64.
    static constexpr int64 kMin[] = {0, -128, -32768, INT32_MIN, INT64_MIN, 0, 0, 0, 0};
    static constexpr int64 kMax[] = {0, 127, 32767, INT32_MAX, INT64_MAX, 255, 65535, UINT32_MAX, INT64_MAX};
    int64 v = 0;
    ConvertNum(type, value, kNumI64, &v);
    // An integer moves by at least 1: an increment of 0.25 steps by 1, and 2.9 is cut to 2.
    const int64 step = std::max<int64>(1, static_cast<int64>(increment));
    int64 next;
    // The limit is compared before adding, so the sum cannot overflow. An I8 of 120 with step 10
    // exceeds 127 - 10 and so stops at 127.
    if (sign > 0) next = v > kMax[type] - step ? kMax[type] : v + step;
    else next = v < kMin[type] + step ? kMin[type] : v - step;
    // A value already at its limit is not rewritten, and false tells the caller that nothing
    // changed.
    if (next == v) return false;
    ConvertNum(kNumI64, &next, type, value);
    return true;
  }
  // Floats, and the real part of a complex value.
  const int32 real = type >= kNumCF32 && type <= kNumCExt ? type - 3 : type;
  // A complex code less 3 is the code of its parts. The real part comes first in memory, so
  // converting in place at value leaves the imaginary part alone.
  if (real < kNumF32 || real > kNumExt) return false;
  float64 d = 0;
  ConvertNum(real, value, kNumF64, &d);
  d += sign * increment;
  ConvertNum(kNumF64, &d, real, value);
  return true;
}

int32 NumIncDec(OHeap heap, int32 numeric, int32 dir, void *value, int32 type) {
  if (!value || (dir != 1 && dir != 2)) return 0;
  IncDecRec rec{};
  rec.action = static_cast<int16>(dir == 1 ? kIncDecUp : kIncDecDown);
  const int32 cls = OHeapObjClass(heap, numeric);
  // The class picks the kind of stepping; one that is neither ring nor slide steps as a plain
  // numeric.
  rec.kind = cls == kClassRing ? kIncDecRing : cls == kClassSlide ? kIncDecSlide : kIncDecNumeric;
  // The key steps the digit under the caret while the display is edited.
  const int32 digital = ObjFindPart(heap, numeric, kPartDigital, 0);
  TRec te = digital ? kx::TextPartRecord(heap, digital) : nullptr;
  // The text decides the step only while its record exists and is active. Otherwise the set-up is
  // told to go without it.
  const Bool32 fromText = te && *te && ((*te)->state & kTextStateActive);
  if (!IncDecSetupAt(heap, numeric, &rec, fromText, value)) return 0;
  return IncDecControl(heap, numeric, &rec, value, type);
}

namespace {

int32 StdNumDoit(OHeap heap, int32 obj, ObjArg actionArg, ObjArg step, ObjArg param) {
  const ObjPathStep *s = step.Ptr<const ObjPathStep>();
  const int32 action = actionArg.Int();
  HitReply *p = param.Ptr<HitReply>();
  if (!StepNames(heap, obj, s, kKindDDO)) return 0;
  const bool self = s->link == kSelf;
  // A typed line feed, character 10, is treated as the Enter key from here on.
  if (self && action == 15 && IsKeyEvent(p) && KeyOf(p) == vkAscii && p->event->data[kEvWordChar] == 10) SetKey(p, vkEnter);
  if (self && action == 15 && IsKeyEvent(p) && (KeyOf(p) == vkUp || KeyOf(p) == vkDown)) {
    // Up and Down step the value by its increment.
    if (!Operable(heap, obj)) return 0;
    p->arrowDir = KeyOf(p) == vkUp ? 1 : 2;
    ConstTDPtr td = ControlType(heap, obj);
    // Without a type the value is stepped as a float64. A missing value address makes NumIncDec
    // give 0.
    const int32 r = NumIncDec(heap, obj, p->arrowDir, ValueOf(heap, obj), td ? TDCode(td) : kNumF64);
    return r & kDVMemFull ? r : r | 0x1;
  }
  if (self && action == 15 && IsKeyEvent(p) && KeyOf(p) == vkAscii) {
    // A character: filtered, then typed into the digital display.
    if (!Operable(heap, obj)) return 1;
    const int32 format = kx::ObjRec<NumericRec>(heap, obj)->format;
    ConstTDPtr td = ControlType(heap, obj);
    // An adapting numeric takes any character a number may hold, by being tested as extended
    // complex. The three radix formats keep their own digits even then.
    const bool adapts = (H(heap, obj)->flags & kFlagAdapts) && format != 66 && format != 67 && format != 68;
    const int32 type = adapts ? kNumCExt : (td ? TDCode(td) : kNumF64);
    // A refused character gives 1, so it is used up here and does not go on to other objects.
    if (!NumKeyAccepts(type, adapts ? -2 : format, p->event->data[kEvWordChar])) return 1;
    const int32 digital = ObjFindPart(heap, obj, kPartDigital, 0);
    if (!digital) return 1;
    int32 r = 0;
    TextPartDoit(heap, digital, p->event, &r);
    return (r & 0x40) ? NumCommitText(heap, obj, r) : r | 1;
  }
  int32 r = StdDDODoit(heap, obj, s, action, p);
  if (r & kDVMemFull) return r;
  // An edit reached through the parts list commits just like typed characters do, but only when
  // the answering part is the digital display. StdDDODoit has stored its id in p.
  if (s->link == kParts && (r & 0x40) && p && p->partID == kPartDigital) r = NumCommitText(heap, obj, r);
  return r;
}

// ---- Strings ----

int32 StdStrDoit(OHeap heap, int32 obj, ObjArg actionArg, ObjArg step, ObjArg param) {
  const ObjPathStep *s = step.Ptr<const ObjPathStep>();
  HitReply *p = param.Ptr<HitReply>();
  if (!StepNames(heap, obj, s, kKindDDO)) return 0;
  int32 r = StdDDODoit(heap, obj, s, actionArg.Int(), p);
  if (r & kDVMemFull) return r;
  // The same pattern as for numerics: bit 0x40 from the text part means the edited text must be
  // taken over as the string's value.
  if (s->link == kParts && (r & 0x40) && p && p->partID == kPartText) {
    const int32 text = ObjFindPart(heap, obj, kPartText, 0);
    TRec te = text ? TextRecOf(heap, text)
                   : nullptr;
    r = StrTakeEditedText(heap, obj, text, te, r);
  }
  return r;
}

// ---- Arrays ----

int32 IndArrDoit(OHeap heap, int32 obj, ObjArg actionArg, ObjArg step, ObjArg param) {
  const ObjPathStep *s = step.Ptr<const ObjPathStep>();
  const int32 action = actionArg.Int();
  HitReply *p = param.Ptr<HitReply>();
  if (!StepNames(heap, obj, s, kKindDDO)) return 0;
  ObjPathStep *at = const_cast<ObjPathStep *>(s);
  // Key 40 enters the array from outside, so the walk over its cells is started rather than the
  // array acting on itself.
  if (s->link == kSelf && action == 15 && KeyOf(p) == 40) return ArrayTabNav(heap, obj, at, 0, p, action);
  if (s->link != kHierarch) {
    const int32 r = StdDDODoit(heap, obj, s, action, p);
    // A Tab out of an index display goes on along the array's walk.
    if (action == 15 && (r & 0x800) && s->link == kParts && p && p->partID == 8002)
      return ArrayTabNav(heap, obj, at, r & ~0x800, p, action);
    return r;
  }
  if (!CanPassKeyToContents(heap, obj, action)) return ControlSelf(heap, obj, action, p);
  // The cell is packed in one index, the low 16 bits first: 0x00020003 gives 3 and then 2.
  const Point cell{static_cast<int16>(s->index & 0xFFFF), static_cast<int16>(s->index >> 16)};
  const int32 r = ArrayCellAction(heap, obj, cell, NextStep(s), action, p);
  // The move-on bit is removed before the walk, which decides anew whether the focus leaves the
  // array.
  if (action == 15 && (r & 0x800) && !(r & 0x100000)) return ArrayTabNav(heap, obj, at, r & ~0x800, p, action);
  return r;
}

// ---- Refnums ----

int32 StdRefNumDoit(OHeap heap, int32 obj, ObjArg actionArg, ObjArg step, ObjArg param) {
  const ObjPathStep *s = step.Ptr<const ObjPathStep>();
  const int32 action = actionArg.Int();
  HitReply *p = param.Ptr<HitReply>();
  if (!StepNames(heap, obj, s, kKindDDO)) return 0;
  if (s->link == kSelf && action == 12 && p) {
    Path file = nullptr;
    auto *single = PanelHooks().dragSingleFile;
    // The hook has to accept the dragged data and also yield a path. Otherwise the drop gives 0.
    if (single && single(p->dragData, &file) && file) {
      const int32 r = RefNumDropVIFile(heap, obj, file);
      // The path received from the hook is released here, once the drop has been handled.
      FDisposePath(file);
      return r;
    }
    return 0;
  }
  int32 r = StdDDODoit(heap, obj, s, action, p);
  if (r & kDVMemFull) return r;
  if (s->link == kZPlane || s->link == kHierarch) {
    const int32 inner = Word(heap, obj, kRefNumDdo);
    if (!HasHdr(heap, inner)) return Broken(__LINE__, "a refnum step without its control");
    // Outside edit mode the inner control receives only action 31.
    if (!EditMode(heap) && action != 31) return r;
    const int32 ir = ObjSendDoit(heap, inner, action, const_cast<ObjPathStep *>(NextStep(s)), p);
    if (ir & kDVMemFull) return kDVMemFull;
    // Either bit of 0x6 makes the inner control redraw as a whole.
    if (ir & 0x6) ObjSendInval(heap, inner, kInvalWhole);
    r = ir;
  }
  // When the bounds have changed, the refnum's frame is fitted again around what it holds.
  if (r & kDVBoundsChanged) ObjFitFrameToPart(heap, obj);
  return r;
}

// Wraps each method with two checks: the nesting guard, which lives as long as the call, must
// allow another level, and the object must have a header. If either fails the message gives 0, so
// a damaged heap cannot send it round without end.
template <auto F>
int32 D(OHeap heap, int32 obj, ObjArg action, ObjArg step, ObjArg param) {
  Nesting nesting;
  return nesting.Ok() && HasHdr(heap, obj) ? F(heap, obj, action, step, param) : 0;
}

}  // namespace

void RegisterDoitMethods() {
  // Sets one method for a group of classes. The functions passed in are the D versions, so the
  // methods themselves can count on an object with a header.
  auto set = [](std::initializer_list<int32> classes, ObjMethodFor<kMsgDoit> f) {
    for (int32 c : classes) ObjSetMethod<kMsgDoit>(c, f);
  };
  set({kClassCosmetic, kClassMultiCosmetic, kClassBigMultiCosmetic}, D<CosmDoit>);
  set({kClassLabel}, D<LabelDoit>);
  set({kClassMultiLabel, kClassBigMultiLabel}, D<MLabelDoit>);
  set({kClassConnectorPane}, D<ConPaneDoit>);
  set({kClassFrontPanel}, D<FPDoit>);
  set({kClassFPDataController}, D<FPDCODoit>);
  set({kClassGrouperObject}, D<GrouperDoit>);
  set({kClassDataDisplayObject, kClassHandle, kClassPicture, kClassOleVariant}, D<StdDDOMethod>);
  set({kClassCluster, kClassVariant}, D<ClustDoit>);
  set({kClassNumeric}, D<StdNumDoit>);
  set({kClassString}, D<StdStrDoit>);
  set({kClassArray}, D<IndArrDoit>);
  set({kClassRefNum}, D<StdRefNumDoit>);
}

// ---- Outside the methods ----

int32 TypedPrecision(const uInt8 *text, int32 length) {
  // A positive result counts significant digits of an exponent form, a negative one counts
  // decimals. "1.25e3" gives 3, "0.05" gives -2, and "12.50" gives -1 because the closing zero is
  // not counted. "42" would give 0 and becomes -1.
  int32 i = 0, afterPoint = 0, lastNonZero = 0, mantissa = 0;
  bool point = false, leading = true, exponent = false;
  for (; i < length; ++i) {
    const uInt8 c = text[i];
    if (c == 'e' || c == 'E') {
      exponent = true;
      break;
    }
    if (c == '.' || c == ',') {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') continue;
    // Leading zeros are not significant, but those behind the point still move the decimal
    // position on.
    if (leading && c == '0') {
      if (point) ++afterPoint;
      continue;
    }
    leading = false;
    ++mantissa;
    if (point) {
      ++afterPoint;
      if (c != '0') lastNonZero = afterPoint;
    }
  }
  if (!point) lastNonZero = 0;
  const int32 precision = exponent ? mantissa : -lastNonZero;
  return precision == 0 ? -1 : precision;
}

bool AdaptToEntry(const uInt8 *text, int32 length, int32 type, int32 format, int32 floatSetting,
                  EntryRepresentation *out) {
  if (!text || length <= 0 || length > 4096) return false;
  const bool unit = type >= kTDF32Unit && type <= kTDCExtUnit;
  // Types with a unit skip the integer attempt, because they have no integer form.
  if (!unit) {
    int64 v = 0;
    // A whole number outside the int32 range is not cut down; it goes on to the float attempt.
    if (TextToNum(text, length, kNumI64, &v, kNumFmtDecimal, 0, nullptr) && v >= INT32_MIN && v <= INT32_MAX) {
      out->type = kNumI32;
      // A format of 64 or more is kept, so a radix display survives. Lower ones are replaced by
      // 64.
      out->format = format >= 64 ? format : 64;
      return true;
    }
  }
  // The setting picks one of three float sizes: 0, 1 and 2 lead to codes 9, 10 and 11, and to 12,
  // 13 and 14 for complex. Anything else counts as 1.
  const int32 setting = floatSetting < 0 || floatSetting > 2 ? 1 : floatSetting;
  const int32 shift = unit ? 0x10 : 0;
  alignas(8) uInt8 value[32];
  if (TextToNum(text, length, setting + 9, value, -2, 0, nullptr)) {
    out->type = setting + 9 + shift;
    out->format = TypedPrecision(text, length);
    return true;
  }
  if (TextToNum(text, length, setting + 12, value, -2, 0, nullptr)) {
    out->type = setting + 12 + shift;
    // Both parts: the real part up to the sign that starts the imaginary one.
    int32 split = length;
    for (int32 i = 1; i < length; ++i)
      if ((text[i] == '+' || text[i] == '-') && text[i - 1] != 'e' && text[i - 1] != 'E') {
        split = i;
        break;
      }
    // Each part is measured alone and the longer precision wins: "1.5+2.25i" splits at 3, gives -1
    // and -2, and the format becomes -2.
    const int32 a = TypedPrecision(text, split), b = TypedPrecision(text + split, length - split);
    const int32 ma = a < 0 ? -a : a, mb = b < 0 ? -b : b;
    out->format = ma >= mb ? a : b;
    return true;
  }
  return false;
}

int32 RefNumDropVIFile(OHeap heap, int32 refnum, Path file) {
  ConstTDPtr td = ControlType(heap, refnum);
  constexpr int32 kTDRefnumCode = 0x70, kRefKindVI = 8;
  // Only a refnum whose descriptor is long enough to hold a reference kind, and whose kind is the
  // VI one, accepts the file. Others give 0 without opening it.
  if (!td || TDCode(td) != kTDRefnumCode || TDSize(td) < 6 || kx::TDGet16(td + 4) != kRefKindVI) return 0;
  ResFileRefNum rf = 0;
  if (!FileHasVIType(file, kVIWildcardType) || ROpenFile(file, openReadOnly, &rf, nullptr, nullptr) != mgNoErr) {
    DBPrintf("error changing the objrefnumclass");
    return 0;
  }
  InstrRec header{};
  UHandle conn = nullptr;
  const int32 err = ReadVIFileConnector(rf, &header, &conn);
  RCloseFile(rf);
  // The connector comes from a file, so its descriptor is checked against the handle's real size
  // before the hook sees it.
  const bool sane = conn && *conn && (CheckTDSaneSized(*conn, DSGetHandleSize(conn)) & ~kTDSaneTolerated) == 0;
  int32 r = 0;
  if (err || !sane) {
    DBPrintf("error changing the objrefnumclass");
  } else if (auto *set = PanelHooks().refNumSetVIClass) {
    if (set(heap, refnum, *conn, header.name))
      DBPrintf("error changing the objrefnumclass");
    else
      r = 0x8;
  }
  // The connector handle belongs to this function and is released whether or not the class was
  // set.
  if (conn) DSDisposeHandle(conn);
  return r;
}

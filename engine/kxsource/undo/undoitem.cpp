// The action code of an edit: the Undo menu item that names it. The tables
// are the checked-in list in undoitemtable.h, shared with the tests.
#include <cstring>

#include "kxobjlist.h"
#include "mainchain.h"
#include "mgrsrc.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxpanel.h"
#include "undointernal.h"
#include "undoitemtable.h"

using namespace undo;

namespace {

int32 Lookup(const UndoItemRange *table, size_t n, int32 key, int32 otherwise) {
  // Both ends of a range are included and the first match wins, so the order of a table matters if
  // its ranges overlap.
  for (size_t i = 0; i < n; ++i)
    if (key >= table[i].first && key <= table[i].last) return table[i].code;
  return otherwise;
}

// The heap has a text object (the keyboard focus) or a non-empty selection.
bool TextOrSelection(OHeap heap) {
  // The root must be checked before any of its words is read.
  if (!RootOK(heap)) return false;
  if (RootW(heap, kRootFocusWord)) return true;
  const int32 sel = RootW(heap, 2);
  return sel && ObjListIsValid(heap, sel) && ObjListCount(heap, sel) > 0;
}

// Reads the parameter block as 32-bit words. A null block reads as 0, so a caller without
// parameters lands in the case for 0: UndoItemFromAlign then gives 15.
int32 Word(const void *p, int32 i) { return p ? static_cast<const int32 *>(p)[i] : 0; }

}  // namespace

int32 UndoItemFromVI(int32 kind, const void *) {
  switch (kind) {
    case kActKindImportStrings: return 55;
    case kActKindCtrlModeChg: return 52;
    case kActKindVISetup: return 56;
    case kActKindRunTimeMenu: return 58;
    default: return kUndoGeneric;
  }
}

int32 UndoItemFromPopupRootMenu(int32 item) {
  // Tested before the table, so items from 326 upwards get 59 whatever the table says.
  if (item >= 326) return 59;
  return Lookup(kUndoRootItems, std::size(kUndoRootItems), item, kUndoGeneric);
}

int32 UndoItemFromPopup(const void *param) {
  const auto *p = static_cast<const UndoPopupParam *>(param);
  if (!p) return kUndoGeneric;
  // A palette menu is decided by the object's kind alone; menu and item are not looked at.
  if (p->paletteMenu) {
    if (p->objKind == kx::FourCC("SGNL")) return (p->fileKinds & 4) ? 5 : 2;
    return 7;
  }
  // In these two menus the item names the action; for the others the menu number is enough.
  if (p->menu == 64 || p->menu == 72) return UndoItemFromPopupRootMenu(p->item);
  return Lookup(kUndoPopupMenus, std::size(kUndoPopupMenus), p->menu, kUndoGeneric);
}

int32 UndoItemFromAlign(const void *param) { return Word(param, 0) == 8 ? 12 : 15; }

int32 UndoItemFromTrack(const ObjPathStep *path, OHeap heap, const void *param) {
  const auto *p = static_cast<const UndoTrackParam *>(param);
  if (!p || !p->partID) return kUndoGeneric;
  int32 part = p->partID;
  const bool table = Live(heap, p->obj) && OHeapObjClass(heap, p->obj) == kClassTable;
  // Part 8010 does not name the action by itself. The path is searched for the step of p->obj, and
  // the step after it, if there is one, tells what was tracked. If the path ends at p->obj and
  // that is a table, the part becomes 28 and the switch below gives 11.
  if (part == 8010) {
    const ObjPathStep *s = path;
    int32 n = 0;
    while (s && s->kind && s->obj != p->obj && n < kObjPathSteps) ++s, ++n;
    // The walk can also stop at the end of the path or at the step limit, so the match is tested
    // again.
    if (!s || !s->kind || s->obj != p->obj) return kUndoGeneric;
    if (s[1].kind) {
      part = s[1].obj && Live(heap, s[1].obj) ? OHeapObjClass(heap, s[1].obj) == kClassTable ? 28 : 0 : 0;
      if (!part) return kUndoGeneric;
    } else if (table) {
      part = 28;
    } else {
      return kUndoGeneric;
    }
  }
  switch (part) {
    case 9: return table ? 2 : kUndoGeneric;
    case 28: {
      if (table) return 11;
      if (!Live(heap, p->obj)) return kUndoGeneric;
      const int32 cls = OHeapObjClass(heap, p->obj);
      if (cls == kClassRing) return 12;
      if (cls == kClassCosmetic && p->owner && Live(heap, p->owner) && OHeapObjClass(heap, p->owner) == kClassGraphChart)
        return 8;
      return kUndoGeneric;
    }
    default: return Lookup(kUndoTrackParts, std::size(kUndoTrackParts), part, kUndoGeneric);
  }
}

int32 UndoItemFromKey(OHeap heap, const void *param) {
  const auto *p = static_cast<const UndoKeyParam *>(param);
  if (!p) return kUndoGeneric;
  // With a text object in focus, keys belong to the text, and the selection rules below do not
  // apply.
  if (RootOK(heap) && RootW(heap, kRootFocusWord)) return p->event.kind == 1 ? kUndoNone : 11;
  const int32 key = p->event.data[kEvWordKey], ch = p->event.data[kEvWordChar];
  if (p->target != -1) return key == 32 ? 5 : kUndoNone;
  switch (key) {
    case 4: case 5: case 6: case 7: return 8;
    // Key 27 counts as a deletion only when its character is 8 or 127, the ASCII backspace and
    // delete.
    case 27: return ch == 8 || ch == 127 ? 6 : kUndoNone;
    case 1: case 9: case 30: return 6;  // vkClear, vkDelete, vkCut
    default: return kUndoNone;
  }
}

// DoTransaction calls this before it runs the action, so focus, selection and path are seen as
// they were before the edit. The answer also steers recording: for kUndoNone a recorded
// transaction runs with backups suppressed, while kUndoGeneric keeps them under a general name. An
// action that must be undoable therefore must not end up at kUndoNone.
int32 UndoItem(InstrHandle vi, const ObjPathStep *path, int32 kind, const void *param, OHeap heap) {
  if (!vi || !*vi) return kUndoNone;
  const int32 t = R(vi)->viType;
  if (t != 2 && t != 4 && t != 6) return kUndoNone;
  // Without a heap the action concerns the VI as a whole, and the kinds have their own list.
  if (!heap) return UndoItemFromVI(kind, param);
  switch (kind) {
    case 4: return UndoItemFromPopup(param);
    case 10: {
      const int32 flags = Word(param, 0);
      if (flags & 1) return 8;
      return (Word(param, 1) & 0xFFFF) ? 5 : kUndoNone;
    }
    case 12: {
      // The block starts with a heap handle that fills word 0, followed by the object in word 1
      // and flags in word 2.
      const OHeap other = param ? *reinterpret_cast<const OHeap *>(param) : nullptr;
      const int32 obj = Word(param, 1);
      if (other && Live(other, obj) && OHeapObjClass(other, obj) == kClassConnectorPane) return kUndoNone;
      // Within one heap the lowest flag bit picks 8 or 9: flags of 3 give 8 + 1 = 9. Another heap
      // gives 5.
      return other == heap ? 8 + (Word(param, 2) & 1) : 5;
    }
    case 14: return UndoItemFromTrack(path, heap, param);
    case 15: return UndoItemFromKey(heap, param);
    case 21: case 32: return TextOrSelection(heap) ? 11 : kUndoNone;
    case 22: return UndoItemFromAlign(param);
    case 45:
      switch (Word(param, 0)) {
        case 4: case 7: return 6;
        case 5: return kUndoNone;
        case 6: return TextOrSelection(heap) ? 7 : 5;
        default: return kUndoGeneric;
      }
    // A step of kind 0 ends the path, so this asks for at least two steps, and checks the first
    // before it looks at the second.
    case 49: return path && path[0].kind && path[1].kind ? 43 : 44;
    case 51:
      switch (Word(param, 0)) {
        case 1: return 45;
        case 2: return 46;
        case 4: return 47;
        case 5: return 48;
        default: Fail(__LINE__, "UndoItem: unknown sub-kind of action 51"); return 10;
      }
    default: return Lookup(kUndoActionKinds, std::size(kUndoActionKinds), kind, kUndoGeneric);
  }
}

// Builds a Pascal string: out[0] is the length and the text starts at out[1]. The buffer needs 256
// bytes, as 6 + 250 are used for the longest name. A result of 0 means there is no action to name,
// and the text is then just the verb.
Bool32 UndoMenuItemText(InstrHandle vi, Bool32 redo, uInt8 *out) {
  const int32 code = redo ? UndoGetRedoAction(vi) : UndoGetUndoAction(vi);
  const char *verb = redo ? "Redo" : "Undo";
  // Both verbs have four letters, which the fixed length and the offsets 5 and 6 below depend on.
  std::memcpy(out + 1, verb, 4);
  out[0] = 4;
  if (code < 3 || code > kUndoLastAction) return 0;
  uInt8 name[256] = {0};
  const ResFileRefNum chain = MainResChain();
  // The string index is the code plus one. If the name cannot be read, the bare verb stays and the
  // result is still 1.
  if (chain && RGetIndString(chain, name, 12300, code + 1) == mgNoErr && name[0]) {
    const int32 n = name[0] < 250 ? name[0] : 250;
    out[5] = ' ';
    std::memcpy(out + 6, name + 1, size_t(n));
    // The length counts the verb, the space and the name: a name of 6 letters gives 11.
    out[0] = uInt8(5 + n);
  }
  return 1;
}

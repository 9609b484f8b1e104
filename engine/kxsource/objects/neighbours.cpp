// The hooks through which the object system reaches later subsystems, and
// the neutral answers it uses while a hook is empty.
#include "kxneighbours.h"

#include <cstring>

#include "mainchain.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgstring.h"
#include "mgtextedit.h"

// Holds four tables of hook pointers, each a function-local static that comes into being on first
// use and is handed out by reference for subsystems to fill. The wrappers in kx read their hook at
// call time, so filling or emptying a table entry takes effect on the next call. With the hook
// set, the arguments pass straight through to it. With it empty, a wrapper either works directly
// on the object heap, without undo records, or returns a fixed neutral value. HeapVI and CharSize
// use no hook at all.
ObjNeighbours &ObjNeighbourHooks() {
  static ObjNeighbours hooks;
  return hooks;
}

ObjDataNeighbours &ObjDataHooks() {
  static ObjDataNeighbours hooks;
  return hooks;
}

// The fixed class table is asked first and answers 0 for an unknown name, so index 0 cannot be
// found that way. Only then does the linker hook get the name, and linkClass matters to it alone.
// Without a linker, *index stays unwritten on failure.
Bool32 ClassIndexByName(ConstPStr name, int32 linkClass, int32 *index) {
  int32 i = ObjClassIndexOfName(name);
  if (i) {
    *index = i;
    return 1;
  }
  auto *linker = ObjNeighbourHooks().linkerClassIndex;
  return linker ? linker(name, linkClass, index) : 0;
}

void ObjHeapVIName(OHeap heap, uInt8 *out) {
  int32 kind = OHeapKind(heap);
  int32 root = OHeapRoot(heap);
  auto *viName = ObjNeighbourHooks().viName;
  // The body must reach to the end of the VI word before it is read: word n ends at byte 4 * (n +
  // 1), so word 3 would need 16 bytes.
  if ((kind == kOHeapKindFPHP || kind == kOHeapKindBDHP) && root && viName &&
      GetOHeapObjSize(heap, root) >= 4 * (kRootVIWord + 1)) {
    UHandle vi = reinterpret_cast<UHandle>(kx::OHeapWord(heap, root + 4 * kRootVIWord));
    if (vi) {
      viName(vi, out);
      return;
    }
  }
  // The answer is a Pascal string, so the length 2 comes first and no terminator follows.
  out[0] = 2;
  out[1] = out[2] = '?';
}

ObjEditNeighbours &ObjEditHooks() {
  static ObjEditNeighbours hooks;
  return hooks;
}

ObjQueryNeighbours &ObjQueryHooks() {
  static ObjQueryNeighbours hooks;
  return hooks;
}

namespace kx {

// Object 0 counts as success and does not reach the hook.
MgErr UndoBackupObj(OHeap heap, int32 obj) {
  auto *h = ObjEditHooks().undoBackupObj;
  return h && obj ? h(heap, obj) : mgNoErr;
}

MgErr UndoBackupDataObj(OHeap heap, int32 *field) {
  auto *h = ObjEditHooks().undoBackupDataObj;
  return h ? h(heap, field) : mgNoErr;
}

int32 UndoNewObj(OHeap heap, int32 size, int32 classIndex) {
  auto *h = ObjEditHooks().undoNewObj;
  return h ? h(heap, size, classIndex) : NewOHeapObj(heap, size, classIndex);
}

MgErr UndoDisposeObj(OHeap heap, int32 obj) {
  if (auto *h = ObjEditHooks().undoDisposeObj) return h(heap, obj);
  if (obj) DisposeOHeapObj(heap, obj);
  return mgNoErr;
}

// The list is passed by the address of its field because growing the body may move it and must
// update the field. Deletion and replacement pass *field to the plain list calls, which leave the
// list where it is.
MgErr UndoListInsert(OHeap heap, int32 *field, int32 item, int32 index) {
  auto *h = ObjEditHooks().undoListInsert;
  return h ? h(heap, field, item, index) : ObjListInsert(heap, field, item, index);
}

int32 UndoListDeleteAt(OHeap heap, int32 *field, int32 index) {
  auto *h = ObjEditHooks().undoListDeleteAt;
  return h ? h(heap, field, index) : ObjListDeleteAt(heap, *field, index);
}

int32 UndoListReplace(OHeap heap, int32 *field, int32 oldItem, int32 newItem) {
  auto *h = ObjEditHooks().undoListReplace;
  return h ? h(heap, field, oldItem, newItem) : ObjListReplace(heap, *field, oldItem, newItem);
}

int32 UndoGetUndoAction(UHandle vi) {
  auto *h = ObjEditHooks().undoAction;
  return h ? h(vi) : 2;
}

Bool32 VIBackupsSuppressed(UHandle vi) {
  auto *h = ObjEditHooks().backupsSuppressed;
  return h ? h(vi) : 0;
}

void VIDocMod(UHandle vi, uInt32 code) {
  if (auto *h = ObjEditHooks().viDocMod) h(vi, code);
}

Bool32 HeapIsObjSelected(OHeap heap, int32 obj) {
  auto *h = ObjEditHooks().heapIsObjSelected;
  return h ? h(heap, obj) : 0;
}

// The root is asked for only when both the handle and its master pointer are non-null; otherwise
// root 0 goes to the size check.
UHandle HeapVI(OHeap heap) {
  int32 root = heap && *heap ? OHeapRoot(heap) : 0;
  if (!ObjBodyFits(heap, root, 4 * (kRootVIWord + 1))) return nullptr;
  return reinterpret_cast<UHandle>(OHeapWord(heap, root + 4 * kRootVIWord));
}

int32 HeapSetKbdFocus(OHeap heap, int32 obj, int32 keep, UHandle text) {
  if (auto *h = ObjEditHooks().heapSetKbdFocus) return h(heap, obj, keep, text);
  int32 root = OHeapRoot(heap);
  // Without room for the text word nothing is stored and 1 reports the failure; 0 means that both
  // focus words were written.
  if (!ObjBodyFits(heap, root, 4 * (kRootFocusTextWord + 1))) return 1;
  OHeapWord(heap, root + 4 * kRootFocusWord) = obj;
  OHeapWord(heap, root + 4 * kRootFocusTextWord) = reinterpret_cast<int32>(text);
  return 0;
}

void HeapKillKbdFocus(OHeap heap) {
  if (auto *h = ObjEditHooks().heapKillKbdFocus) {
    h(heap);
    return;
  }
  int32 root = OHeapRoot(heap);
  if (!ObjBodyFits(heap, root, 4 * (kRootFocusTextWord + 1))) return;
  OHeapWord(heap, root + 4 * kRootFocusWord) = 0;
  OHeapWord(heap, root + 4 * kRootFocusTextWord) = 0;
}

int32 LabelSetText(OHeap heap, int32 textPart, const uInt8 *text, int32 length, int32 key, int32 modifiers) {
  if (auto *h = ObjEditHooks().labelSetText) return h(heap, textPart, text, length, key, modifiers);
  if (length < 0 || !ObjIsA(heap, textPart, kClassLabel) || !ObjBodyFits(heap, textPart, kLabelText + 4)) return 0;
  TRec te = reinterpret_cast<TRec>(OHeapWord(heap, textPart + kLabelText));
  if (!te || !*te || !(*te)->text) return 0;
  (*te)->selStart = 0;
  (*te)->selEnd = 0x7fffffff;
  // The selection was set from 0 to the largest int32 just before, so it spans the text whatever
  // its length.
  TInsert(te, text, length);
  return 0;
}

void CharSize(int32 font, int32 ch, int32 *height, int32 *width) {
  // Only the low byte of ch is measured: 0x141 is treated as 0x41.
  const uInt8 c = static_cast<uInt8>(ch);
  Point size{};
  TTextSize(&c, 1, font, &size);
  *height = size.v;
  *width = size.h;
}

int32 DisplayValNoBkup(OHeap heap, int32 obj, const void *oldData, const void *newData) {
  if (auto *h = ObjEditHooks().displayValNoBkup) return h(heap, obj, oldData, newData);
  return ObjSendDisplayVal(heap, obj, const_cast<void *>(oldData), const_cast<void *>(newData));
}

Bool32 SuppressBackup(UHandle vi, Bool32 on) {
  auto *h = ObjEditHooks().suppressBackup;
  return h ? h(vi, on) : 0;
}

}  // namespace kx

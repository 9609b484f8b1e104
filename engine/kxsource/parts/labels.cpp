// Labels and text parts: reading a part's text, the label text of a control
// or node, renaming a control's type with its label, making labels, and the
// end of a label edit that may dispose an emptied label.
#include <cstring>

#include "bigendian.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgstring.h"
#include "mgtextedit.h"

namespace {

constexpr int32 kHdr = static_cast<int32>(sizeof(ObjPartHeader));

// The result is 0, so a caller can report a failure and return its empty result in one statement,
// as ObjPartLineHeight does.
int32 Assert(int32 line, const char *what) {
  DBAssert("labels", line, what);
  return 0;
}

bool IsSpace(uInt8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\b'; }

bool KindIs(OHeap heap, int32 obj, int32 kind) {
  const ObjClassRec *rec = ObjClassRecByIndex(OHeapObjClass(heap, obj));
  return rec && rec->kindCode == kind;
}
constexpr int32 kKindDDO = kx::FourCC("DDO ");

// Up to 255 bytes of a text record's text as a length-byte string.
void RecordText(TRec te, uInt8 *out) {
  out[0] = 0;
  if (!te || !*te) return;
  LStrHandle text = (*te)->text;
  if (!text || !*text) return;
  int32 n = (*text)->cnt;
  if (n < 0) n = 0;
  // The stored count is not relied on: it is cut to the bytes that follow the 4-byte count word in
  // the handle, then to 255. A count of 300 in a handle of 104 bytes copies 100.
  int32 room = AZGetHandleSize(reinterpret_cast<UHandle>(text)) - 4;
  if (n > room) n = room < 0 ? 0 : room;
  if (n > 255) n = 255;
  std::memcpy(out + 1, (*text)->str, static_cast<size_t>(n));
  out[0] = static_cast<uInt8>(n);
}

}  // namespace

namespace kx {

TRec TextPartRecord(OHeap heap, int32 part) {
  // Size and class are both checked before the record word is read, so offset 0 or an object of
  // another class gives null. The result can be dereferenced twice without a further test, but its
  // text handle may still be null.
  if (!ObjBodyFits(heap, part, kLabelText + 4) || !ObjIsA(heap, part, kClassLabel)) return nullptr;
  TRec te = reinterpret_cast<TRec>(OHeapWord(heap, part + kLabelText));
  return te && *te ? te : nullptr;
}

// The text travels through a 255-byte buffer, so a longer source text arrives cut. When either
// part lacks a record or a text handle, the target keeps what it had.
void CopyTextPartText(OHeap heap, int32 fromPart, int32 toPart) {
  TRec from = TextPartRecord(heap, fromPart), to = TextPartRecord(heap, toPart);
  if (!from || !to || !(*from)->text || !*(*from)->text || !(*to)->text) return;
  uInt8 s[256];
  RecordText(from, s);
  (*to)->selStart = 0;
  (*to)->selEnd = 0x7fffffff;
  // The selection set just above spans the whole text, so this insertion replaces the old text
  // instead of adding to it.
  TInsert(to, s + 1, s[0]);
}

}  // namespace kx

// The end is trimmed first, which bounds the scan from the front. For a length of 5 holding blank,
// a, b, blank, blank, n drops to 3 and start rises to 2, leaving length 2. A string of blanks ends
// with n 0 and start 1, hence length 0.
void PStrTrimSpace(PStr s) {
  if (!s) return;
  int32 n = s[0], start = 1;
  while (n > 0 && IsSpace(s[n])) --n;
  while (start <= n && IsSpace(s[start])) ++start;
  int32 len = n - start + 1;
  if (len < 0) len = 0;
  if (start > 1 && len > 0) std::memmove(s + 1, s + start, static_cast<size_t>(len));
  s[0] = static_cast<uInt8>(len);
}

UPtr ObjGetTextPart(OHeap heap, int32 part, PStr buffer) {
  buffer[0] = 0;
  TRec te = kx::TextPartRecord(heap, part);
  // Null means that there is no text to read; an existing but empty text still returns a pointer,
  // with length byte 0.
  if (!te || !(*te)->text || !*(*te)->text) return nullptr;
  RecordText(te, buffer);
  return buffer + 1;
}

int32 ObjPartLineHeight(OHeap heap, int32 obj, int32 partId) {
  int32 part = ObjFindPart(heap, obj, partId, 0);
  if (!part) return Assert(__LINE__, "no part to measure");
  TRec te = kx::TextPartRecord(heap, part);
  int32 h = 0, w = 0;
  kx::CharSize(te ? (*te)->current.font : -1, ' ', &h, &w);
  return h;
}

ConstPStr ObjGetLabelText(OHeap heap, int32 obj) {
  // Every call overwrites this buffer, so a caller that needs two labels must copy the first.
  // Failures return the empty string, not null.
  static uInt8 text[256];
  text[0] = 0;
  int32 cls = OHeapObjClass(heap, obj);
  // A controller or constant is swapped for its display object, whose parts list holds the label.
  // If its record is too short for that word, the object itself goes on to the kind test.
  if ((cls == kClassFPDataController || cls == kClassBDConstant) &&
      kx::ObjBodyFits(heap, obj, static_cast<int32>(sizeof(DataControllerRec)) + 4))
    obj = kx::ObjRec<FrontPanelDataControllerRec>(heap, obj)->ddo;
  if (!kx::ObjBodyFits(heap, obj, kHdr) || !KindIs(heap, obj, kKindDDO)) {
    Assert(__LINE__, "the label text of an object that is not a control");
    return text;
  }
  ObjGetTextPart(heap, ObjFindPart(heap, obj, kPartLabel, 0), text);
  PStrTrimSpace(text);
  return text;
}

ConstPStr ObjLabelOrName(OHeap heap, int32 node) {
  static uInt8 text[256];
  text[0] = 0;
  // A node keeps its label after its owner and terminal list.
  constexpr int32 kNodeLabel = 12;
  if (!kx::ObjBodyFits(heap, node, kNodeLabel + 4)) return text;
  int32 label = kx::OHeapWord(heap, node + kNodeLabel);
  // A label with a record decides the result even when its text is empty; the primitive code is
  // used only when there is no such label.
  if (label && kx::TextPartRecord(heap, label)) {
    ObjGetTextPart(heap, label, text);
  } else if (OHeapObjClass(heap, node) == kClassFunction) {
    auto *prim = ObjEditHooks().primID;
    int32 code = prim ? prim(heap, node) : 0;
    if (code) {
      text[0] = 4;
      // The code's high byte becomes the first character: 0x41424344 gives "ABCD". The trim below
      // then drops blanks that pad a shorter code.
      for (int i = 0; i < 4; ++i) text[1 + i] = static_cast<uInt8>(static_cast<uInt32>(code) >> (24 - 8 * i));
    }
  }
  PStrTrimSpace(text);
  return text;
}

int32 ObjCreateLabel(OHeap heap, int32 obj) {
  int32 label = ObjFindPart(heap, obj, kPartLabel, 0);
  if (label) return label;
  if (!kx::ObjLive(heap, obj, static_cast<int32>(sizeof(GrouperObjectRec)))) return 0;
  const ObjClassRec *rec = ObjClassRecByIndex(kClassLabel);
  label = kx::UndoNewObj(heap, rec->instanceSize, kClassLabel);
  if (!label) return 0;
  // The owner is backed up before its parts list changes, so that undo can restore the state
  // without the label.
  kx::UndoBackupObj(heap, obj);
  int32 mainPart = ObjFindPart(heap, obj, 0, 0);
  ObjPartHeader *h = kx::PartHdr(heap, label);
  h->partID = kPartLabel;
  h->owner = obj;
  // This field holds a part ID, not an offset; ObjMinResizeSize compares it with the ID of the
  // resized part.
  h->masterPart = mainPart ? kx::PartHdr(heap, mainPart)->partID : 0;
  int32 list = kx::ObjPartsListLive(heap, obj);
  if (!list && kx::ObjRec<GrouperObjectRec>(heap, obj)->partsList) return 0;  // a damaged list is refused
  if (!list) {
    list = kx::UndoNewObj(heap, 4, kClassList);
    if (!list) return 0;
  }
  MgErr err = kx::UndoListInsert(heap, &list, label, 0);
  // The insertion takes the list offset by address, so whatever it leaves there is stored back,
  // even after an error. This is also where a newly made list is first linked to its owner.
  kx::ObjRec<GrouperObjectRec>(heap, obj)->partsList = list;
  if (err) Assert(__LINE__, "the parts list did not take a label");
  return label;
}

MgErr ObjSetLabelText(OHeap heap, int32 obj, ConstPStr text, Bool32 force) {
  static const uInt8 kEmpty[1] = {0};
  if (!text) text = kEmpty;
  TypeID type = 0;
  if (KindIs(heap, obj, kKindDDO) && kx::ObjBodyFits(heap, obj, static_cast<int32>(sizeof(DataDisplayObjectRec))))
    type = kx::ObjRec<DataDisplayObjectRec>(heap, obj)->typeDesc;
  if (type) {
    ConstTDPtr td = TMGetTypeDesc(heap, type);
    ConstPStr name = td ? TDName(td) : nullptr;
    if (!name) name = kEmpty;
    // The type is renamed before the label is touched, so a refused name returns with the label
    // text unchanged. An unnamed type compares as the empty string.
    if (td && PStrCmp(name, text) != 0) {
      MgErr err = TMSetTypeName(heap, type, text);
      if (err) return err;
    }
  }
  int32 label = ObjFindPart(heap, obj, kPartLabel, 0);
  if (!label && (force || text[0])) label = ObjCreateLabel(heap, obj);
  if (!kx::ObjLive(heap, label, kHdr)) return mgNoErr;
  kx::UndoBackupObj(heap, label);
  kx::LabelSetText(heap, label, text + 1, text[0], 0, 0);
  // Setting an empty text without force hides an existing label instead of disposing of it, and a
  // missing one is not created.
  if (!text[0] && !force) kx::PartHdr(heap, label)->flags |= kObjFlagHidden;
  return mgNoErr;
}

int32 FixAutoDisposeLabels(OHeap heap, int32 label, ConstPStr text, int32 result) {
  (void)text;
  if (!kx::ObjLive(heap, label, kHdr)) return result;
  ObjPartHeader *h = kx::PartHdr(heap, label);
  // The flag is cleared as it is reported, so one change yields bit 64 only once.
  if (h->flags & kTextFlagChanged) {
    h->flags &= ~kTextFlagChanged;
    result |= 64;
  }
  uInt8 now[256];
  ObjGetTextPart(heap, label, now);
  if (!now[0] && (kx::PartHdr(heap, label)->flags & kTextFlagAutoDispose)) {
    if (TRec te = kx::TextPartRecord(heap, label)) (*te)->state &= ~kTextStateActive;
    ObjSendInval(heap, label);
    UHandle vi = kx::HeapVI(heap);
    int32 partId = kx::PartHdr(heap, label)->partID;
    // Only a free label, with part ID 0, is disposed of. One that belongs to an object is hidden
    // and stays in the parts list, where ObjFindPart can find it again.
    if (partId != 0) {
      kx::PartHdr(heap, label)->flags |= kObjFlagHidden;
      if (kx::UndoGetUndoAction(vi) == 13 && (partId == kPartLabel || partId == kPartUnitLabel)) result |= 16;
    } else if (kx::VIBackupsSuppressed(vi)) {
      DBPrintf("label not disposed: backups are suppressed\n");
    } else {
      // The label's offset is dead after this call, so what follows uses only the heap and the VI
      // handle.
      ObjSendDispose(heap, label);
      if (auto *fix = ObjEditHooks().fixObjPathAfterLabel) fix(heap);
      if (kx::UndoGetUndoAction(vi) == 5) result |= 16;
    }
  }
  // A result of 1 for a changed label becomes 65 and leaves here as 0xC0. The early return for a
  // dead label skips this and hands the caller's result back untouched.
  return (result & ~1) | 0x80;
}

// Data backups of the VI record itself (settings an edit changes outside
// any heap), of the text of a label edited while its VI runs and of a
// heap's bounds rectangle: made, exchanged by undo and redo, freed.
#include <cstring>

#include "kxinstr.h"
#include "kxobjparts.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgtextedit.h"
#include "undointernal.h"

using namespace undo;

// Saves values an edit is about to change and later exchanges them with the live ones, so one
// record serves undo and then redo. VI-level kinds go into a backup object in the undo heap, an
// 8-byte header followed by int32 slots; Fill writes it, UndoSwapVIData trades it and
// UndoDisposeVIData frees the handles and paths it then holds. Value text differs: the data record
// holds the text handle itself. InitUndoMasks has to run before backups are made, because with
// masks of zero the bit fields are saved as 0 and a swap leaves them as they are.
uInt32 viUndoableMasks[8] = {};

namespace {

// The bits each VI field's setting items govern (the VI Setup dialog's item
// table): run-time window options, hidden toolbar buttons, state word,
// flags word, flags2, window style, print options, history flags.
constexpr uInt32 kSetupItemBits[8] = {0x1FB, 0x1A1, 0x8200, 0x00D460, 0, 0x3D, 0x4E0000, 0x607};

// The 14 fields need 56 data bytes, so a fields backup is a 64-byte object with slot 0 at byte 8.
constexpr int32 kFields = 14, kBackupHeader = 8;
// The order matters: values 0 to 7 also index viUndoableMasks and are exchanged bit by bit, while
// those from 8 on are exchanged whole. Code tests this with f < 8.
enum : int32 {
  kFRunStyle = 0, kFButtHid = 1, kFState = 2, kFFlags = 3, kFFlags2 = 4, kFWinStyle = 5, kFPrint = 6,
  kFHistory = 7, kFExecSystem = 8, kFPriority = 9, kFHelpTag = 10, kFHelpPath = 11, kFRtMenu = 12, kFTitle = 13
};

// Data bytes of each VI-level kind's Data Backup.
int32 KindBytes(int32 kind) {
  // A kind without a VI-level backup answers -1, which UndoBackupVIData uses to refuse it.
  switch (kind) {
    case kUndoKindVIFields: return 4 * kFields;
    case kUndoKindDocMods:
    case kUndoKindDescription:
    case kUndoKindCtlStamp: return 4;
    case kUndoKindRunTimeMenu: return 8;
    default: return -1;
  }
}

// Worked out from *bh at each call, so that no pointer into the heap is held across an allocation
// that could move it.
UPtr Bytes(OHeap bh, int32 backup) { return *bh + backup + kBackupHeader; }
int32 Get(OHeap bh, int32 backup, int32 i) {
  int32 v = 0;
  std::memcpy(&v, Bytes(bh, backup) + 4 * i, 4);
  return v;
}
void Put(OHeap bh, int32 backup, int32 i, int32 v) { std::memcpy(Bytes(bh, backup) + 4 * i, &v, 4); }

// The live value of a VI field; fields 5 to 7 (the panel window's style,
// the print options and the history flags) are kept by parts of the editor
// that do not keep them in the VI record here: they read 0.
int32 FieldOf(const InstrRec *r, int32 f) {
  switch (f) {
    case kFRunStyle: return r->rtInstrStyle;
    case kFButtHid: return r->buttHid;
    case kFState: return int32(r->state);
    case kFFlags: return int32(r->flags);
    case kFFlags2: return int32(r->flags2);
    case kFExecSystem: return r->prefExecSystem;
    case kFPriority: return r->priority;
    // Handles and paths travel through the int32 slots as plain numbers, which relies on pointers
    // being 32 bits wide.
    case kFHelpTag: return reinterpret_cast<int32>(r->helpTag);
    case kFHelpPath: return reinterpret_cast<int32>(r->helpPath);
    case kFRtMenu: return int32(r->rtMenuMode);
    case kFTitle: return reinterpret_cast<int32>(r->title);
    default: return 0;
  }
}
// SetVISetupItem: the value applied as the VI Setup dialog applies it.
void SetField(InstrRec *r, int32 f, int32 v) {
  switch (f) {
    case kFRunStyle: r->rtInstrStyle = int16(v); break;
    case kFButtHid: r->buttHid = int16(v); break;
    case kFState: r->state = uInt32(v); break;
    case kFFlags: r->flags = uInt32(v); break;
    case kFFlags2: r->flags2 = uInt32(v); break;
    // A value of 6 goes into the record as -1; other values, including a saved -1, go in
    // unchanged.
    case kFExecSystem: r->prefExecSystem = v == 6 ? -1 : v; break;
    case kFPriority: r->priority = int16(v); break;
    case kFHelpTag: r->helpTag = reinterpret_cast<UHandle>(v); break;
    case kFHelpPath: r->helpPath = reinterpret_cast<Path>(v); break;
    case kFRtMenu: r->rtMenuMode = uInt32(v); break;
    case kFTitle: r->title = reinterpret_cast<UHandle>(v); break;
    default: break;
  }
}

// A null source counts as success with a null copy, so false means that copying failed.
bool DupHandle(UHandle h, UHandle *out) {
  *out = nullptr;
  if (!h) return true;
  // AZHandToHand replaces the handle it is given with the copy, so it works on a local variable
  // and the source stays with its owner.
  UHandle c = h;
  if (AZHandToHand(&c) != mgNoErr || !c) return false;
  *out = c;
  return true;
}
bool DupPath(Path p, Path *out) {
  *out = nullptr;
  if (!p) return true;
  Path c = p;
  if (FPathToPath(&c) != mgNoErr || !c) return false;
  *out = c;
  return true;
}
void FreeHandle(int32 h) {
  if (h) AZDisposeHandle(reinterpret_cast<UHandle>(h));
}
void FreePath(int32 p) {
  if (p) FDisposePath(reinterpret_cast<Path>(p));
}

// Fills a fresh backup with the VI's values of the kind; false when a copy
// could not be made (what was copied is freed).
bool Fill(OHeap bh, int32 b, InstrHandle vi, int32 kind) {
  // The VI is only read here. Handles and paths are duplicated, so the backup owns what it names
  // and the live ones can be changed or freed.
  const InstrRec *r = R(vi);
  switch (kind) {
    case kUndoKindVIFields: {
      UHandle tag = nullptr, title = nullptr;
      Path help = nullptr;
      // The tests stop at the first failure; copies not yet made are still null, and the free
      // functions skip those.
      if (!DupHandle(r->helpTag, &tag) || !DupPath(r->helpPath, &help) || !DupHandle(r->title, &title)) {
        FreeHandle(reinterpret_cast<int32>(tag));
        FreePath(reinterpret_cast<int32>(help));
        FreeHandle(reinterpret_cast<int32>(title));
        return false;
      }
      // Duplicating allocates memory, which can move the VI record, so the pointer is fetched
      // again before the fields are read.
      r = R(vi);
      for (int32 f = 0; f < kFields; ++f) {
        int32 v = FieldOf(r, f);
        if (f < 8) v &= int32(viUndoableMasks[f]);
        Put(bh, b, f, v);
      }
      // The loop above has put the live pointers into these three slots. They must be replaced by
      // the copies, or freeing the backup would free the VI's own data.
      Put(bh, b, kFHelpTag, reinterpret_cast<int32>(tag));
      Put(bh, b, kFHelpPath, reinterpret_cast<int32>(help));
      Put(bh, b, kFTitle, reinterpret_cast<int32>(title));
      return true;
    }
    case kUndoKindDocMods: Put(bh, b, 0, int32(r->docMods)); return true;
    case kUndoKindDescription: {
      UHandle d = nullptr;
      if (!DupHandle(r->desc, &d)) return false;
      Put(bh, b, 0, reinterpret_cast<int32>(d));
      return true;
    }
    // Nothing of the VI is saved for this kind: the slot stays 0 and the swap leaves it alone.
    case kUndoKindCtlStamp: Put(bh, b, 0, 0); return true;
    case kUndoKindRunTimeMenu: {
      Path p = nullptr;
      if (!DupPath(r->rtMenuPath, &p)) return false;
      Put(bh, b, 0, int32(R(vi)->rtMenuMode));
      Put(bh, b, 1, reinterpret_cast<int32>(p));
      return true;
    }
    default: return false;
  }
}

}  // namespace

// Assigning first and then adding bits makes a repeated call give the same masks. The flags mask
// becomes 0x00D460 | 0x322080 = 0x32F4E0 and the state mask 0x8220, while flags2 keeps 0, so a
// swap does not alter it.
void InitUndoMasks() {
  for (int32 f = 0; f < 8; ++f) viUndoableMasks[f] = kSetupItemBits[f];
  viUndoableMasks[kFFlags] |= 0x322080;
  viUndoableMasks[kFState] |= 0x20;
}

// Call this before the VI is changed. No backup heap, no open transaction or a refusal by
// UndoShouldRecord is not an error: nothing is saved and mgNoErr comes back.
MgErr UndoBackupVIData(InstrHandle vi, int32 kind) {
  if (KindBytes(kind) < 0 || kind == kUndoKindRecipe || kind == kUndoKindValueText || kind == kUndoKindBounds ||
      kind == kUndoKindSubVIFromSel) {
    Fail(__LINE__, "UndoBackupVIData: not a VI-level kind");
    return mgArgErr;
  }
  if (!vi || !*vi) return mgNoErr;
  OHeap bh = UndoGetBkupHeap(vi);
  const int32 open = bh ? UndoGetOpenEntry(bh) : -1;
  if (open < 0 || UndoShouldRecord(vi, nullptr, 0, 0) != 0) return mgNoErr;
  // Once per transaction and kind.
  DataRecord r{};
  // A second backup in the same transaction would hold an already changed value, so the first
  // stands. A null owner marks a record that belongs to the VI and not to a heap object.
  for (int32 i = 0; UndoDataRecordAt(bh, open, i, &r); ++i)
    if (!r.owner && r.object == reinterpret_cast<int32>(vi) && r.kind == kind) return mgNoErr;
  const int32 bytes = KindBytes(kind);
  const int32 b = NewOHeapObj(bh, kBackupHeader + bytes, kClassDataBackup);
  if (!b) return mFullErr;
  std::memset(*bh + b, 0, size_t(kBackupHeader + bytes));
  if (!Fill(bh, b, vi, kind)) {
    // Fill has freed its own copies by now, so just the heap object is left to dispose of.
    DisposeOHeapObj(bh, b);
    return mFullErr;
  }
  if (MgErr err = UndoAddDataRecord(bh, b, nullptr, reinterpret_cast<int32>(vi), kind, 0)) {
    // The handles must go before the object, since their values are stored in it.
    UndoDisposeVIData(bh, DataRecord{nullptr, reinterpret_cast<int32>(vi), b, kind, 0});
    DisposeOHeapObj(bh, b);
    return err;
  }
  int32 flags = 0;
  UndoGetOpenFlags(bh, &flags);
  // The flag is added to those already set, as other backups of this transaction may have set
  // theirs.
  UndoSetOpenFlags(bh, flags | kTrOther);
  return mgNoErr;
}

void UndoSwapVIData(OHeap bh, const DataRecord &rec) {
  InstrHandle vi = reinterpret_cast<InstrHandle>(rec.object);
  // The record must belong to the VI of this backup heap and its object must be large enough for
  // the slots read below.
  if (!vi || !*vi || vi != BkupVI(bh) || !Live(bh, rec.backup) ||
      GetOHeapObjSize(bh, rec.backup) < kBackupHeader + KindBytes(rec.kind)) {
    Fail(__LINE__, "UndoSwapVIData: the record names no backup of this VI");
    return;
  }
  const int32 b = rec.backup;
  InstrRec *r = R(vi);
  switch (rec.kind) {
    case kUndoKindVIFields:
      for (int32 f = 0; f < kFields; ++f) {
        const int32 live = FieldOf(r, f), saved = Get(bh, b, f);
        if (f < 8) {
          const int32 mask = int32(viUndoableMasks[f]);
          if (f >= kFWinStyle && f <= kFHistory) continue;  // not kept in the VI record
          // Bits outside the mask stay as they are now. With state mask 0x8220, live 0x8001 and
          // saved 0x0020, the VI gets 0x0021 and the backup 0x8000.
          SetField(r, f, (saved & mask) | (live & ~mask));
          Put(bh, b, f, live & mask);
        } else {
          // Nothing is copied: the VI takes over the saved handle or path and the backup takes
          // over the live one, so each still has one owner.
          SetField(r, f, saved);
          Put(bh, b, f, live);
        }
      }
      return;
    case kUndoKindDocMods: {
      const uInt32 live = r->docMods;
      r->docMods = uInt32(Get(bh, b, 0));
      Put(bh, b, 0, int32(live));
      return;
    }
    case kUndoKindDescription: {
      const int32 live = reinterpret_cast<int32>(r->desc);
      r->desc = reinterpret_cast<UHandle>(Get(bh, b, 0));
      Put(bh, b, 0, live);
      return;
    }
    case kUndoKindCtlStamp: return;
    case kUndoKindRunTimeMenu: {
      const int32 mode = int32(r->rtMenuMode), path = reinterpret_cast<int32>(r->rtMenuPath);
      r->rtMenuMode = uInt32(Get(bh, b, 0));
      r->rtMenuPath = reinterpret_cast<Path>(Get(bh, b, 1));
      Put(bh, b, 0, mode);
      Put(bh, b, 1, path);
      return;
    }
    default: Fail(__LINE__, "UndoSwapVIData: not a VI-level kind");
  }
}

// Frees what the slots own and leaves the backup object to the caller. After an undo these are the
// values the VI had before the swap.
void UndoDisposeVIData(OHeap bh, const DataRecord &rec) {
  if (!Live(bh, rec.backup) || GetOHeapObjSize(bh, rec.backup) < kBackupHeader + std::max(0, KindBytes(rec.kind)))
    return;
  switch (rec.kind) {
    case kUndoKindVIFields:
      FreeHandle(Get(bh, rec.backup, kFHelpTag));
      FreePath(Get(bh, rec.backup, kFHelpPath));
      FreeHandle(Get(bh, rec.backup, kFTitle));
      return;
    case kUndoKindDescription: FreeHandle(Get(bh, rec.backup, 0)); return;
    case kUndoKindRunTimeMenu: FreePath(Get(bh, rec.backup, 1)); return;
    default: return;
  }
}

// ---- Value text ----

namespace {
TRec TextOf(OHeap heap, int32 object) {
  // The size test ensures that the word at kLabelText lies within the object before it is read.
  if (!heap || !Live(heap, object) || GetOHeapObjSize(heap, object) < kLabelText + 4) return nullptr;
  TRec te = reinterpret_cast<TRec>(kx::OHeapWord(heap, object + kLabelText));
  return te && AZIsValidHandle(reinterpret_cast<UHandle>(te)) ? te : nullptr;
}
// A copy of a text record's text as an AZ handle of an LStr.
UHandle CopyText(TRec te) {
  // The copy is a 4-byte count followed by the characters: "abc" takes 7 bytes. Missing text gives
  // a count of 0, so a null result means that memory ran out.
  LStrHandle t = TGetText(te);
  const int32 len = t && *t ? (**t).cnt : 0;
  UHandle h = AZNewHandle(4 + len);
  if (!h) return nullptr;
  std::memcpy(*h, &len, 4);
  if (len) std::memcpy(*h + 4, (**t).str, size_t(len));
  return h;
}
}  // namespace

MgErr UndoBackupValueText(OHeap heap, int32 object) {
  InstrHandle vi = heap ? HeapVI(heap) : nullptr;
  OHeap bh = vi ? UndoGetBkupHeap(vi) : nullptr;
  if (!bh || UndoGetOpenEntry(bh) < 0) return mgNoErr;
  // The word at offset 4 names the owning object; text owned by a stacked part is not recorded.
  const int32 owner = GetOHeapObjSize(heap, object) >= 8 ? kx::OHeapWord(heap, object + 4) : 0;
  if (owner && Live(heap, owner) && GetOHeapObjSize(heap, owner) >= 24 &&
      kx::PartHdr(heap, owner)->partID == kPartStacked)
    return mgNoErr;
  if (UndoShouldRecord(vi, heap, object, 1) != 0 || UndoIsNewInOpenTransaction(heap, object) ||
      UndoFindDataRecord(heap, object, -1, kUndoKindValueText))
    return mgNoErr;
  TRec te = TextOf(heap, object);
  if (!te) return mgNoErr;
  UHandle saved = CopyText(te);
  if (!saved) return mFullErr;
  // On success the record owns the handle, which stands in its backup field in place of an offset
  // in the undo heap. On failure it is freed here.
  if (MgErr err = UndoAddDataRecord(bh, reinterpret_cast<int32>(saved), heap, object, kUndoKindValueText, -1)) {
    AZDisposeHandle(saved);
    return err;
  }
  int32 flags = 0;
  UndoGetOpenFlags(bh, &flags);
  UndoSetOpenFlags(bh, flags | kTrText | (OHeapKind(heap) == kOHeapKindBDHP ? kTrBDHP : kTrFPHP));
  return mgNoErr;
}

MgErr UndoSwapValueText(OHeap bh, int32 oit, int32 index) {
  // Records are 20 bytes each after an 8-byte start, so index 2 lies at oit + 48. The swap works
  // on the record in place because its backup field must change.
  auto *rec = reinterpret_cast<DataRecord *>(*bh + oit + 8 + 20 * index);
  OHeap heap = rec->owner;
  TRec te = TextOf(heap, rec->object);
  UHandle saved = reinterpret_cast<UHandle>(rec->backup);
  if (!te || !saved || !AZIsValidHandle(saved)) return mgNoErr;
  if (RootOK(heap) && RootW(heap, kRootFocusTextWord)) {
    // An edit in progress ends first.
    TDeactivate(reinterpret_cast<TRec>(RootW(heap, kRootFocusTextWord)), 0);
    // Both words are cleared so that the root no longer names a text under edit.
    RootW(heap, kRootFocusWord) = 0;
    RootW(heap, kRootFocusTextWord) = 0;
  }
  // The current text is copied before it is replaced; if that fails, text and record are still as
  // they were.
  UHandle current = CopyText(te);
  if (!current) return mFullErr;
  int32 len = 0;
  std::memcpy(&len, *saved, 4);
  const MgErr err = TReplaceText(te, *saved + 4, len);
  AZDisposeHandle(saved);
  // The calls above can move the undo heap, so the record's address is worked out again before it
  // is written.
  rec = reinterpret_cast<DataRecord *>(*bh + oit + 8 + 20 * index);
  rec->backup = reinterpret_cast<int32>(current);
  return err;
}

void UndoSwapBounds(OHeap bh, const DataRecord &rec) {
  OHeap heap = rec.owner;
  // This backup has no header: its first 8 bytes are the rectangle.
  if (!RootOK(heap) || GetOHeapObjSize(heap, OHeapRoot(heap)) < kRootBoundsByte + 8 || !Live(bh, rec.backup) ||
      GetOHeapObjSize(bh, rec.backup) < 8)
    return;
  uInt8 *live = *heap + OHeapRoot(heap) + kRootBoundsByte, *saved = *bh + rec.backup;
  // Exchanging the bytes makes a second call restore the first state.
  for (int32 i = 0; i < 8; ++i) std::swap(live[i], saved[i]);
}

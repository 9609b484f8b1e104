// Data backups: changes an edit makes outside the objects of a heap (a
// control's value or default value, a class's private data, VI settings)
// recorded in the open transaction's Object Info Table and exchanged with
// the live data by an undo step.
//
// The table (class 136) is {transaction, count} and then one 20-byte record
// per backup: owner heap, object, backup object, kind, variant. A Data
// Backup object (class 139) is {table, record number} and then the saved
// bytes. A record of variant kRecordCopy is a data-space record copied deep
// with its own descriptor (UndoBackupDataRecord): its Data Backup holds, at
// +8, the handle of that copy.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kxctrlop.h"
#include "kxdata.h"
#include "kxdataptr.h"
#include "kxdatatype.h"
#include "kxfpdata.h"
#include "kxfpexec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxinstr.h"
#include "kxselect.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "undointernal.h"

using namespace undo;

namespace {

// Record i starts at 8 + 20 * i, so record 3 lies at byte 68 of the table. kMaxRecord caps one
// saved datum at 16 MiB.
constexpr int32 kHeaderBytes = 8, kRecordBytes = 20, kBackupHeader = 8;
constexpr int32 kMaxRecord = 1 << 24;

// The reference points into the heap's block, so it must not be kept across a call that can grow
// or move that heap.
int32 &OW(OHeap bh, int32 obj, int32 word) { return kx::OHeapWord(bh, obj + 4 * word); }

// The stored count is limited to what the object can hold, so loops over it stay inside the table.
// A 48-byte table fits (48 - 8) / 20 = 2 records, so a count of 5 reads as 2 and a negative one as
// 0.
int32 Records(OHeap bh, int32 oit) {
  if (!Live(bh, oit) || GetOHeapObjSize(bh, oit) < kHeaderBytes) return 0;
  const int32 n = OW(bh, oit, 1), fit = (GetOHeapObjSize(bh, oit) - kHeaderBytes) / kRecordBytes;
  return n < 0 ? 0 : n > fit ? fit : n;
}
// Does no range check: i must be below Records, or be a slot just made by a resize. The pointer
// goes stale when the backup heap moves, so code that calls out with a record copies it first.
DataRecord *Rec(OHeap bh, int32 oit, int32 i) {
  return reinterpret_cast<DataRecord *>(*bh + oit + kHeaderBytes + kRecordBytes * i);
}
UPtr BackupData(OHeap bh, int32 backup) { return *bh + backup + kBackupHeader; }
int32 BackupDataSize(OHeap bh, int32 backup) {
  return Live(bh, backup) ? GetOHeapObjSize(bh, backup) - kBackupHeader : 0;
}

// ---- Record copies (UndoBackupDataRecord) ----

struct CopyHdr {
  OHeap heap;      // the heap whose data space holds the record
  int32 dsOffset;  // the record's offset in that data space
  int32 tdSize;    // bytes of the type descriptor after the header
  int32 dataSize;  // bytes of the datum after the descriptor (aligned 8)
  int32 pad;
};
constexpr int32 kHdr = int32(sizeof(CopyHdr));
// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16. CopyBytes and the allocation in
// UndoBackupDataRecord must use the same rounding, or the datum would be looked for in the wrong
// place.
int32 Align8(int32 n) { return (n + 7) & ~7; }
CopyHdr *Hdr(UHandle h) { return reinterpret_cast<CopyHdr *>(*h); }
ConstTDPtr CopyTD(UHandle h) { return *h + kHdr; }
UPtr CopyBytes(UHandle h) { return *h + kHdr + Align8(Hdr(h)->tdSize); }

UHandle CopyOf(OHeap bh, int32 backup) {
  if (!Live(bh, backup) || OHeapObjClass(bh, backup) != kClassDataBackup || BackupDataSize(bh, backup) < 4)
    return nullptr;
  UHandle h = nullptr;
  std::memcpy(&h, BackupData(bh, backup), sizeof h);
  return h && *h && DSGetHandleSize(h) >= kHdr ? h : nullptr;
}
void FreeCopy(UHandle h) {
  if (!h) return;
  // The datum can own handles of its own, and the descriptor needed to find them sits in the same
  // handle. So the contents are released first and the handle last.
  DeflateData(CopyTD(h), CopyBytes(h), CopyBytes(h) + Hdr(h)->dataSize);
  DSDisposeHandle(h);
}

// ---- The open transaction ----

struct Open {
  InstrHandle vi = nullptr;
  OHeap bh = nullptr;
  int32 entry = -1;
  // True implies that vi and bh are set too, because OpenOf asks for an entry only after it has
  // found both.
  explicit operator bool() const { return entry >= 0; }
};
Open OpenOf(OHeap heap) {
  Open o;
  o.vi = heap ? HeapVI(heap) : nullptr;
  o.bh = o.vi ? UndoGetBkupHeap(o.vi) : nullptr;
  o.entry = o.bh ? UndoGetOpenEntry(o.bh) : -1;
  return o;
}
void AddOpenFlags(OHeap bh, int32 add) {
  int32 flags = 0;
  if (!UndoGetOpenFlags(bh, &flags)) return;
  UndoSetOpenFlags(bh, flags | add);
  // Once a control's value or default is recorded in a plain value transaction, its action becomes
  // kUndoActionValueEdit. Other actions keep theirs.
  if ((add & (kTrOp | kTrDf)) && UndoEntryAt(bh, UndoGetOpenEntry(bh))->action == kUndoActionValue)
    UndoEntryAt(bh, UndoGetOpenEntry(bh))->action = kUndoActionValueEdit;
}
int32 HeapFlag(OHeap heap) { return heap && OHeapKind(heap) == kOHeapKindBDHP ? kTrBDHP : kTrFPHP; }

// Kinds are negative and the range runs downwards, from -10 to kUndoPrivLast. Positive kinds are
// type ids of control data.
bool IsPrivateKind(int32 kind) { return kind <= -10 && kind >= kUndoPrivLast; }
bool IsVIKind(int32 kind) { return kind == kUndoKindVIFields || (kind <= kUndoKindDocMods && kind >= kUndoKindRunTimeMenu); }

// A new Data Backup of `bytes` data bytes (cleared); 0 when memory ran out.
int32 NewBackup(OHeap bh, int32 bytes) {
  if (bytes < 0 || bytes > kMaxRecord) return 0;
  const int32 b = NewOHeapObj(bh, kBackupHeader + bytes, kClassDataBackup);
  // Clearing matters beyond the header: when a copy into the backup fails half way, the caller
  // runs DeflateData over it, and the parts not yet written must read as empty.
  if (b) std::memset(*bh + b, 0, size_t(kBackupHeader + bytes));
  return b;
}

// ---- Controls ----

constexpr int32 kPartDefaultOf = 8010, kPartStackedOf = 8002, kPartMoverOf = 8011, kPartCursorOf = 8012,
                kPartCursorOf2 = 8013;

// Offsets read from objects on an owner chain are checked to lie inside the
// heap's blocks, not walked to: the entry points check their own object
// with Live, and a walk per step made an undo of many controls quadratic.
bool Fits(OHeap heap, int32 obj) { return obj > 0 && !(obj & 3) && kx::ObjBodyFits(heap, obj, 8); }
bool IsDCO(OHeap heap, int32 obj) {
  const ObjClassRec *r = Fits(heap, obj) ? ObjClassRecByIndex(OHeapObjClass(heap, obj)) : nullptr;
  return r && r->kindCode == kx::FourCC("DCO ");
}
bool IsDDO(OHeap heap, int32 obj) {
  const ObjClassRec *r = Fits(heap, obj) ? ObjClassRecByIndex(OHeapObjClass(heap, obj)) : nullptr;
  return r && r->kindCode == kx::FourCC("DDO ") && kx::ObjBodyFits(heap, obj, int32(sizeof(DataDisplayObjectRec)));
}
int32 OwnerOf(OHeap heap, int32 obj) {
  // An object too small for a part header answers 0, which ends the owner walks.
  return kx::ObjBodyFits(heap, obj, int32(sizeof(ObjPartHeader))) ? kx::PartHdr(heap, obj)->owner : 0;
}
int32 PartIdOf(OHeap heap, int32 obj) {
  return kx::ObjBodyFits(heap, obj, int32(sizeof(ObjPartHeader))) ? kx::PartHdr(heap, obj)->partID : -1;
}
// The display object of a data controller (front panel or diagram constant).
int32 DDOOfDCO(OHeap heap, int32 dco) {
  const int32 cls = OHeapObjClass(heap, dco);
  if (cls == kClassFPDataController && kx::ObjBodyFits(heap, dco, int32(sizeof(FrontPanelDataControllerRec))))
    return kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->ddo;
  if (cls == kClassBDConstant && kx::ObjBodyFits(heap, dco, int32(sizeof(BDConstantRec))))
    return kx::ObjRec<BDConstantRec>(heap, dco)->ddo;
  return 0;
}

// Asks the data controller for the address of the display object's data. The 0 or 1 in which
// chooses the value or the default, and is the same number stored as the record's variant. The
// answer goes through uInt32 so that a high address is not sign-extended.
UPtr ControlData(OHeap heap, int32 dco, int32 ddo, int32 which) {
  if (!Answers(heap, dco, kMsgGetDataPtr)) return nullptr;
  return reinterpret_cast<UPtr>(
      static_cast<uintptr_t>(static_cast<uInt32>(ObjSendGetDataPtr(heap, dco, ddo, which, nullptr))));
}

// The outermost whole control above an object that a data controller owns:
// the control whose value holds the object's data.
int32 TopControl(OHeap heap, int32 obj, int32 *dco) {
  // The guard ends the walk after 256 steps, so a loop among damaged owner links cannot hang it.
  for (int32 o = obj, guard = 0; o && Fits(heap, o) && guard < 256; ++guard) {
    const int32 owner = OwnerOf(heap, o);
    // The link must agree both ways: the owner is a data controller and names o as its display
    // object. Another part owned by the same controller does not match, and the walk goes on.
    if (IsDCO(heap, owner) && DDOOfDCO(heap, owner) == o) {
      *dco = owner;
      return o;
    }
    o = owner;
  }
  return 0;
}

// Saves a deep copy of one control's data in a new Data Backup and adds a record whose kind is the
// type id and whose variant is which. mgNoErr also covers the cases with nothing to record, so it
// does not prove that a record was made.
MgErr BackUpControl(OHeap heap, int32 dco, int32 ddo, int32 which) {
  Open open = OpenOf(heap);
  if (!open || !IsDDO(heap, ddo)) return mgNoErr;
  if (UndoShouldRecord(open.vi, heap, ddo, 0) != 0) return mgNoErr;
  const TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, ddo)->typeDesc;
  // The id must be positive because swap and disposal recognise control data by kind >= 1. A match
  // in the open transaction ends the call, so the value from before the first change is the one
  // kept.
  if (id <= 0 || UndoFindDataRecord(heap, ddo, which, id)) return mgNoErr;
  ConstTDPtr td = UndoGetTypeDescAt(heap, id, open.entry);
  UPtr live = ControlData(heap, dco, ddo, which);
  if (!td || !live) return mgNoErr;
  const int32 size = DataSize(td);
  if (size <= 0 || size > kMaxRecord) return mgNoErr;
  const int32 b = NewBackup(open.bh, size);
  if (!b) return mFullErr;
  // The data pointer is read again: nothing here moves the data space, but
  // the backup heap may have moved.
  if (CopyData(td, live, BackupData(open.bh, b)) != mgNoErr) {
    // A copy that failed part way may already own handles, so it is deflated before the object
    // holding it goes away.
    DeflateData(td, BackupData(open.bh, b), BackupData(open.bh, b) + size);
    DisposeOHeapObj(open.bh, b);
    return mFullErr;
  }
  // Until the record exists the backup belongs to this method, so a failure here has to release
  // both the copied contents and the object.
  if (MgErr err = UndoAddDataRecord(open.bh, b, heap, ddo, id, which)) {
    DeflateData(td, BackupData(open.bh, b), BackupData(open.bh, b) + size);
    DisposeOHeapObj(open.bh, b);
    return err;
  }
  AddOpenFlags(open.bh, (which ? kTrDf : kTrOp) | HeapFlag(heap));
  return mgNoErr;
}

// ---- Exchanges ----

void SwapBytes(UPtr a, UPtr b, int32 n) {
  for (int32 i = 0; i < n; ++i) std::swap(a[i], b[i]);
}

// Exchanges instead of restoring: after an undo the backup holds the newer value, and the same
// call then serves the redo. The type id must still equal the recorded one, since it decides how
// many bytes change places and what they mean.
void SwapControl(OHeap bh, const DataRecord &r, int32 entry) {
  OHeap heap = r.owner;
  if (!heap || !Live(heap, r.object) || !IsDDO(heap, r.object) ||
      kx::ObjRec<DataDisplayObjectRec>(heap, r.object)->typeDesc != r.kind) {
    Fail(__LINE__, "UndoSwapDataBackups: the control's type changed");
    return;
  }
  int32 dco = 0;
  if (!TopControl(heap, r.object, &dco)) return;
  UPtr live = ControlData(heap, dco, r.object, r.variant);
  ConstTDPtr td = TMGetTypeDesc(heap, r.kind);
  if (!live || !td) return;
  const int32 size = DataSize(td);
  // A backup larger than the value is accepted, but a smaller one would make the exchange run past
  // its end.
  if (size > BackupDataSize(bh, r.backup)) {
    Fail(__LINE__, "UndoSwapDataBackups: the saved value is smaller than the control's");
    return;
  }
  // Handles inside the datum change sides with the bytes, so each still has one owner and nothing
  // is copied or freed.
  SwapBytes(live, BackupData(bh, r.backup), size);
  // A default value is not what the control displays, so it needs neither a redraw nor a transfer.
  if (r.variant != 0) return;
  // Shown again by the window's next update: the step runs outside any
  // drawing port, and a heap without a window draws nothing.
  if (RootOK(heap) && RootW(heap, kRootWindowWord) && Answers(heap, r.object, kMsgInval)) ObjSendInval(heap, r.object);
  if (OHeapKind(heap) == kOHeapKindFPHP && OHeapObjClass(heap, dco) == kClassFPDataController)
    FPWriteDCOTransfer(heap, dco);
  (void)entry;
}

void SwapRecordCopy(OHeap bh, const DataRecord &r) {
  UHandle c = CopyOf(bh, r.backup);
  if (!c) return;
  // The live address is worked out from the heap and offset at each exchange, so a data space that
  // has moved since the backup does no harm.
  UPtr live = DSOfstToPtr(Hdr(c)->heap, Hdr(c)->dsOffset);
  if (!live) return;
  SwapBytes(live, CopyBytes(c), Hdr(c)->dataSize);
}

// Class-private backups that the first undo may drop: the object was made
// in the transaction, or its backup copy has private data of its own.
bool PrivRedundant(OHeap bh, const DataRecord &r, int32 entry) {
  OHeap heap = r.owner;
  if (!heap || !Live(heap, r.object)) return false;
  // The number of edit entries up to this one gives its pair list: for the third edit the count is
  // 3 and the list index 2. A count of 0 means there is no list to look in.
  const int32 list = UndoCountFlagged(bh, entry, kTrEdit) - 1;
  if (list < 0) return false;
  const int32 copy = UndoFindInPairList(heap, list, r.object);
  // No backup copy alone does not prove that the object is new, so its own list must also be the
  // one of this transaction.
  if (copy == 0) return UndoPairListIndexOf(heap, r.object) == list;
  if (!Live(heap, copy) || !Answers(heap, r.object, kMsgGetBackUpData)) return false;
  // Differing answers mean that the copy has private data of its own, which the exchange of
  // objects brings back without this record.
  return ObjSendGetBackUpData(heap, r.object, r.kind) != ObjSendGetBackUpData(heap, copy, r.kind);
}

void DisposePriv(OHeap bh, int32 entry, const DataRecord &r) {
  // Only the object's class knows what its private bytes own, so the object is asked to free them.
  // This has to happen while the backup still exists.
  if (r.owner && Live(r.owner, r.object) && Answers(r.owner, r.object, kMsgDisposeBackUpData))
    ObjSendDisposeBackUpData(r.owner, r.object, entry, BackupData(bh, r.backup), r.kind);
}

// Frees what one record owns (the backup object too).
void DisposeRecord(OHeap bh, int32 entry, const DataRecord &r) {
  // The variant is tested before the kind, because a record copy may carry any kind and would
  // otherwise be handled as control data or private data.
  if (r.variant == kRecordCopy) {
    FreeCopy(CopyOf(bh, r.backup));
  } else if (r.kind >= 1) {
    ConstTDPtr td = r.owner ? UndoGetTypeDescAt(r.owner, r.kind, entry) : nullptr;
    if (td && Live(bh, r.backup)) {
      const int32 size = DataSize(td);
      // The saved bytes are deflated only if the whole datum fits in the backup, so a damaged size
      // cannot lead past its end.
      if (size <= BackupDataSize(bh, r.backup))
        DeflateData(td, BackupData(bh, r.backup), BackupData(bh, r.backup) + size);
    }
  } else if (IsPrivateKind(r.kind)) {
    DisposePriv(bh, entry, r);
  } else if (IsVIKind(r.kind)) {
    UndoDisposeVIData(bh, r);
  } else if (r.kind == kUndoKindSubVIFromSel) {
    if (Live(bh, r.backup) && GetOHeapObjSize(bh, r.backup) >= 8) {
      // Word 0 names the separate selection list in the backup heap. It is released first, since
      // the offset is lost with the object that holds it.
      const int32 sel = OW(bh, r.backup, 0);
      if (Live(bh, sel) && OHeapObjClass(bh, sel) == kClassSelListBackup) DisposeOHeapObj(bh, sel);
    }
    if (Live(bh, r.backup)) DisposeOHeapObj(bh, r.backup);
    return;
  } else if (r.kind == kUndoKindBounds || r.kind == kUndoKindRecipe) {
    if (Live(bh, r.backup)) DisposeOHeapObj(bh, r.backup);
    return;
  } else if (r.kind == kUndoKindValueText) {
    // For this kind the backup field is a handle and not a heap offset, so it must not reach the
    // Live test at the end.
    if (UHandle h = reinterpret_cast<UHandle>(r.backup)) AZDisposeHandle(h);
    return;
  } else {
    Fail(__LINE__, "UndoDisposeDataBackups: a record of an unknown kind");
    return;
  }
  // Reached by record copies, control data, private data and VI settings. Whatever the bytes own
  // has been dealt with above, so just the object is left to free.
  if (Live(bh, r.backup) && OHeapObjClass(bh, r.backup) == kClassDataBackup) DisposeOHeapObj(bh, r.backup);
}

}  // namespace

// ---- Records ----

MgErr UndoAddDataRecord(OHeap bh, int32 backup, OHeap owner, int32 object, int32 kind, int32 variant) {
  // Appends one record to the open transaction's table, making the table when there is none. On an
  // error the caller still owns the backup and must dispose of it.
  const int32 open = bh ? UndoGetOpenEntry(bh) : -1;
  if (open < 0) return kUndoErrNoTransaction;
  int32 oit = UndoEntryAt(bh, open)->oit;
  int32 n = 0;
  if (!Live(bh, oit) || OHeapObjClass(bh, oit) != kClassObjectInfoTable) {
    oit = NewOHeapObj(bh, kHeaderBytes + kRecordBytes, kClassObjectInfoTable);
    if (!oit) return mFullErr;
    std::memset(*bh + oit, 0, size_t(kHeaderBytes + kRecordBytes));
  } else {
    n = Records(bh, oit);
    // The table grows by one record at a time: from 2 records to 3 it goes from 48 to 68 bytes.
    // The resize may give it a new offset, which is why oit is passed by address and stored in the
    // entry again.
    if (ResizeOHeapObj(bh, &oit, kHeaderBytes + kRecordBytes * (n + 1)) != mgNoErr) return mFullErr;
  }
  UndoEntryAt(bh, open)->oit = oit;
  OW(bh, oit, 0) = open;
  OW(bh, oit, 1) = n + 1;
  *Rec(bh, oit, n) = DataRecord{owner, object, backup, kind, variant};
  // These kinds carry no link back to the table. A subVI backup uses its first two words for the
  // selection list and the node, and a value text has a handle in place of an offset, so writing a
  // link would destroy data.
  if (kind != kUndoKindSubVIFromSel && kind != kUndoKindBounds && kind != kUndoKindValueText) {
    // The table may have moved: every backup names it again.
    for (int32 i = 0; i <= n; ++i) {
      const DataRecord &r = *Rec(bh, oit, i);
      if (r.kind == kUndoKindSubVIFromSel || r.kind == kUndoKindBounds || r.kind == kUndoKindValueText) continue;
      if (Live(bh, r.backup)) OW(bh, r.backup, 0) = oit;
    }
    // The record number is the index before the append: the third record gets number 2.
    if (Live(bh, backup)) OW(bh, backup, 1) = n;
  }
  return mgNoErr;
}

// All four fields must match, so a control's value and its default count as separate records. With
// no open transaction the answer is 0.
Bool32 UndoFindDataRecord(OHeap heap, int32 object, int32 variant, int32 kind) {
  Open open = OpenOf(heap);
  if (!open) return 0;
  const int32 oit = UndoEntryAt(open.bh, open.entry)->oit;
  for (int32 i = Records(open.bh, oit) - 1; i >= 0; --i) {
    const DataRecord &r = *Rec(open.bh, oit, i);
    if (r.owner == heap && r.object == object && r.variant == variant && r.kind == kind) return 1;
  }
  return 0;
}

int32 UndoDataRecordCount(OHeap bh, int32 entry) {
  const TransEntry *e = bh ? UndoEntryAt(bh, entry) : nullptr;
  return e ? Records(bh, e->oit) : 0;
}
// Hands out a copy, which the caller may keep while the backup heap moves. When the answer is 0,
// out is left untouched.
Bool32 UndoDataRecordAt(OHeap bh, int32 entry, int32 index, DataRecord *out) {
  const TransEntry *e = bh ? UndoEntryAt(bh, entry) : nullptr;
  if (!e || index < 0 || index >= Records(bh, e->oit)) return 0;
  *out = *Rec(bh, e->oit, index);
  return 1;
}
UPtr UndoDataBackupBytes(OHeap bh, int32 backup) { return Live(bh, backup) ? BackupData(bh, backup) : nullptr; }

Bool32 UndoIsNewInOpenTransaction(OHeap heap, int32 object) {
  Open open = OpenOf(heap);
  int32 flags = 0;
  if (!open || !UndoGetOpenFlags(open.bh, &flags) || !(flags & kTrEdit)) return 0;
  if (!RootOK(heap) || !RootW(heap, kRootBkupListWord) || (R(open.vi)->flags2 & kVI2SuppressBackup)) return 0;
  // With an edit open and its pair list current, an object without a backup was made inside the
  // transaction. Undo takes such an object away whole, so callers skip saving its data.
  return UndoLookupBackup(heap, object) == 0 ? 1 : 0;
}

// ---- Control data ----

int32 DTCheckPartIDs(OHeap heap, int32 object, int32 *handled, int32 *dataController) {
  *handled = 1;
  *dataController = 0;
  bool nested = false;
  // Climbs the owners to find whose data a part shows. With handled at 1 the matter is settled and
  // the return value is final. With handled at 0 the caller saves the data itself, and a
  // dataController of 0 sends it to the outermost control.
  for (int32 o = object, guard = 0; o && guard < 256; ++guard) {
    if (IsDCO(heap, o)) {
      *handled = 0;
      *dataController = nested ? 0 : o;
      return mgNoErr;
    }
    if (!IsDDO(heap, o) && !(Fits(heap, o) && OHeapObjClass(heap, o) == kClassScale)) return mgNoErr;
    const int32 owner = OwnerOf(heap, o);
    switch (PartIdOf(heap, o)) {
      case 0:
        // A display object owned by another one sits inside a larger value, so the controller
        // found higher up is not its own.
        if (IsDDO(heap, owner)) nested = true;
        break;
      case kPartDigitalOf:
      case kPartDefaultOf:
        break;
      case kPartStackedOf:
      case kPartMoverOf:
        return mgNoErr;
      case kPartCursorOf:
      case kPartCursorOf2:
        // Cursor parts show private data of their owner, so the owner is asked to back that up
        // instead of a control value.
        return Answers(heap, owner, kMsgBackUpData) ? ObjSendBackUpData(heap, owner, kUndoPrivGeneral, 0) : 0;
      case kPartCursorDisplay:
        return Answers(heap, owner, kMsgBackUpData) ? ObjSendBackUpData(heap, owner, kUndoPrivCursors, 0) : 0;
      default:
        return mgNoErr;
    }
    o = owner;
  }
  return mgNoErr;
}

MgErr UndoBackupCtlData(OHeap heap, int32 object, int32 which) {
  if (!heap || !object || !Live(heap, object) || (which != 0 && which != 1)) return mgNoErr;
  if (!OpenOf(heap)) return mgNoErr;
  // Tested on the object passed in, and again below on the display object finally chosen, since
  // the two can differ.
  if (UndoIsNewInOpenTransaction(heap, object)) return mgNoErr;
  int32 dco = 0, ddo = 0;
  if (IsDCO(heap, object)) {
    dco = object;
    ddo = DDOOfDCO(heap, dco);
  } else if (which == 1) {
    int32 o = object;
    const int32 id = PartIdOf(heap, o);
    // For the default value just these two parts stand for their owner. Anything else not owned
    // directly by a data controller falls through to TopControl.
    if (id == kPartDigitalOf || id == kPartDefaultOf) o = OwnerOf(heap, o);
    if (PartIdOf(heap, o) == 0 && IsDCO(heap, OwnerOf(heap, o))) {
      ddo = o;
      dco = OwnerOf(heap, o);
    }
  } else {
    int32 handled = 0;
    const int32 r = DTCheckPartIDs(heap, object, &handled, &dco);
    if (handled) return r;
    if (dco) ddo = DDOOfDCO(heap, dco);
  }
  if (!dco || !ddo) {
    // A control inside an array or cluster: its data lives in the value of
    // the outermost control, which is saved whole.
    ddo = TopControl(heap, object, &dco);
    if (!ddo) return mgNoErr;
  }
  if (UndoIsNewInOpenTransaction(heap, ddo)) return mgNoErr;
  return BackUpControl(heap, dco, ddo, which);
}

MgErr UndoBackupCtlDataForResize(OHeap heap, int32 object) {
  if (!heap || !Live(heap, object) || UndoIsNewInOpenTransaction(heap, object)) return mgNoErr;
  if (IsDDO(heap, object)) {
    const TypeID id = kx::ObjRec<DataDisplayObjectRec>(heap, object)->typeDesc;
    ConstTDPtr td = id > 0 ? TMGetTypeDesc(heap, id) : nullptr;
    // A display object whose type has no data has nothing for a resize to change. Other objects
    // skip this test and go straight to UndoBackupCtlData.
    if (!td || !TDHasData(td)) return mgNoErr;
  }
  return UndoBackupCtlData(heap, object, 0);
}

// ---- Class-private data ----

Bool32 UndoSkipPrivBackup(OHeap heap, int32 object, int32 kind, int32 key) {
  // Answers 1 when no backup is needed, which includes having no open transaction. A caller that
  // gets 0 is expected to make one with UndoNewPrivBackup.
  Open open = OpenOf(heap);
  if (!open) return 1;
  if (UndoShouldRecord(open.vi, heap, object, 0) != 0) return 1;
  if (UndoIsNewInOpenTransaction(heap, object)) return 1;
  const TransEntry *e = UndoEntryAt(open.bh, open.entry);
  if (Answers(heap, object, kMsgGetBackUpData)) {
    const int32 at = ObjSendGetBackUpData(heap, object, kind);
    if (at >= e->dsWord && e->dsWord > 0) return 1;
  }
  // UndoNewPrivBackup sets one of these flags with its record, so while both are clear there is no
  // private record to search for.
  if (e->flags & (kTrFPHP | kTrBDHP)) {
    const int32 oit = e->oit;
    for (int32 i = Records(open.bh, oit) - 1; i >= 0; --i) {
      const DataRecord &r = *Rec(open.bh, oit, i);
      if (r.owner != heap || r.object != object || r.kind != kind || r.variant == kRecordCopy) continue;
      // With key -1 one earlier record of the kind is enough. Otherwise the first 4 bytes of the
      // saved data are compared: with key 7, a record starting with 7 means skip, and one starting
      // with 3 lets the search go on.
      if (key == -1 || BackupDataSize(open.bh, r.backup) < 4) return 1;
      int32 saved = 0;
      std::memcpy(&saved, BackupData(open.bh, r.backup), 4);
      if (saved == key) return 1;
    }
  }
  if (kind == kUndoPrivTableHeaderResize) AddOpenFlags(open.bh, kTrArray);
  return 0;
}

// Returns cleared bytes for the caller to fill, or null. The pointer leads into the backup heap,
// so it must be filled before anything else is allocated there.
void *UndoNewPrivBackup(OHeap heap, int32 object, int32 size, int32 kind) {
  Open open = OpenOf(heap);
  if (!open || size < 0 || size > kMaxRecord) return nullptr;
  const int32 b = NewBackup(open.bh, size);
  if (!b) return nullptr;
  if (UndoAddDataRecord(open.bh, b, heap, object, kind, 0) != mgNoErr) {
    DisposeOHeapObj(open.bh, b);
    return nullptr;
  }
  AddOpenFlags(open.bh, kTrPriv | HeapFlag(heap));
  // The address is taken only now, because adding the record can grow the table and move the heap.
  return BackupData(open.bh, b);
}

// ---- Data-space record copies ----

MgErr UndoBackupDataRecord(OHeap heap, int32 obj, int32 kind, UPtr record, ConstTDPtr td) {
  InstrHandle vi = heap ? HeapVI(heap) : nullptr;
  if (!vi || !record || !td) return mgNoErr;
  Open open = OpenOf(heap);
  if (!open || UndoShouldRecord(vi, heap, obj, 0) != 0) return mgNoErr;
  DataSpace *ds = HeapGetCurrentDS(heap);
  // The record is remembered by its distance from the start of the data space. A missing data
  // space gives 0, which the range test below rejects along with addresses before the start or too
  // far beyond it.
  const intptr_t delta = ds ? record - reinterpret_cast<UPtr>(ds) : 0;
  const int32 size = DataSize(td), tdSize = TDSize(td);
  if (delta <= 0 || delta > INT32_MAX || size <= 0 || size > kMaxRecord || tdSize < 4 || tdSize > kMaxRecord) {
    Fail(__LINE__, "UndoBackupDataRecord: not a record of the heap's data space");
    return mgArgErr;
  }
  const int32 dsOffset = int32(delta);
  const int32 oit = UndoEntryAt(open.bh, open.entry)->oit;
  for (int32 i = 0; i < Records(open.bh, oit); ++i) {
    const DataRecord &r = *Rec(open.bh, oit, i);
    if (r.variant != kRecordCopy) continue;
    UHandle c = CopyOf(open.bh, r.backup);
    if (c && Hdr(c)->heap == heap && Hdr(c)->dsOffset == dsOffset) return mgNoErr;  // once per transaction
  }
  // One handle holds header, descriptor and datum. A 12-byte descriptor takes 16 bytes, so the
  // datum starts at kHdr + 16. The memory comes cleared, which lets FreeCopy clean up after a deep
  // copy that failed part way.
  UHandle copy = DSNewHClr(kHdr + Align8(tdSize) + size);
  if (!copy) return mFullErr;
  *Hdr(copy) = CopyHdr{heap, dsOffset, tdSize, size, 0};
  std::memcpy(*copy + kHdr, td, size_t(tdSize));
  if (CopyDataOpt(CopyTD(copy), record, CopyBytes(copy), 0) != mgNoErr) {
    FreeCopy(copy);
    return mFullErr;
  }
  const int32 b = NewBackup(open.bh, 4);
  if (!b) return FreeCopy(copy), mFullErr;
  std::memcpy(BackupData(open.bh, b), &copy, sizeof copy);
  if (MgErr err = UndoAddDataRecord(open.bh, b, heap, obj, kind, kRecordCopy)) {
    // Disposing of the backup object frees only the place where the handle was stored, so the copy
    // needs its own release.
    DisposeOHeapObj(open.bh, b);
    FreeCopy(copy);
    return err;
  }
  AddOpenFlags(open.bh, (kind >= 1 ? kTrOp : kTrPriv) | HeapFlag(heap));
  return mgNoErr;
}

// ---- Walk support ----

void UndoDisposeDataBackups(OHeap bh, int32 entry) {
  TransEntry *e = bh ? UndoEntryAt(bh, entry) : nullptr;
  if (!e) return;
  const int32 oit = e->oit;
  if (!Live(bh, oit) || OHeapObjClass(bh, oit) != kClassObjectInfoTable) {
    e->oit = 0;
    return;
  }
  for (int32 i = 0; i < Records(bh, oit); ++i) {
    // Copied by value, because disposing of the backup changes the heap that the record lies in.
    const DataRecord r = *Rec(bh, oit, i);
    DisposeRecord(bh, entry, r);
  }
  DisposeOHeapObj(bh, oit);
  // The entry is looked up again, since the disposals above may have moved the table it sits in.
  if ((e = UndoEntryAt(bh, entry)) != nullptr) e->oit = 0;
}

MgErr UndoSwapDataBackups(InstrHandle vi, int32 entry, Bool32 undo) {
  OHeap bh = vi ? UndoGetBkupHeap(vi) : nullptr;
  TransEntry *e = bh ? UndoEntryAt(bh, entry) : nullptr;
  if (!e) return mgNoErr;
  // Pruning happens only while kTrNeverUndone is still set, on an edit with private backups. The
  // flag is cleared next, so later steps exchange every remaining record.
  const bool prune = (e->flags & (kTrNeverUndone | kTrEdit | kTrPriv)) == (kTrNeverUndone | kTrEdit | kTrPriv);
  e->flags &= ~kTrNeverUndone;
  int32 oit = e->oit;
  if (!Live(bh, oit)) return mgNoErr;
  const int32 n = Records(bh, oit);
  std::vector<uInt8> drop(size_t(n), 0);
  MgErr err = mgNoErr;
  for (int32 k = 0; k < n && !err; ++k) {
    // Undo runs from the newest record to the oldest and redo the other way: with 3 records, 2, 1,
    // 0 against 0, 1, 2. Records that touch the same data are thus unwound in reverse order of
    // their making.
    const int32 i = undo ? n - 1 - k : k;
    const DataRecord r = *Rec(bh, oit, i);
    if (r.variant == kRecordCopy) {
      SwapRecordCopy(bh, r);
    } else if (r.kind >= 1) {
      SwapControl(bh, r, entry);
    } else if (IsVIKind(r.kind)) {
      UndoSwapVIData(bh, r);
    } else if (r.kind == kUndoKindBounds) {
      UndoSwapBounds(bh, r);
    } else if (r.kind == kUndoKindValueText) {
      err = UndoSwapValueText(bh, oit, i);
    } else if (r.kind == kUndoKindSubVIFromSel || r.kind == kUndoKindRecipe) {
      // Redo of a subVI creation starts the step; recipe backups are not
      // made by this engine (a nested control saves its outer control).
    } else if (r.kind < 0 && r.kind >= kUndoPrivLast) {
      if (!r.owner || !Live(r.owner, r.object) || !Answers(r.owner, r.object, kMsgSwapBackUpData)) continue;
      err = ObjSendSwapBackUpData(r.owner, r.object, BackupData(bh, r.backup), r.kind);
      // Only marked here, as removing a record at once would shift the indexes this loop still
      // uses.
      if (!err && prune && PrivRedundant(bh, r, entry)) drop[size_t(i)] = 1;
    } else {
      Fail(__LINE__, "UndoSwapDataBackups: a record of an unknown kind");
    }
  }
  // Redundant class-private backups leave the table; the others close up.
  int32 kept = 0;
  // With 3 records and the middle one dropped, record 0 stays, record 2 moves to slot 1, and its
  // backup is renumbered to match. Since kept never passes i, no unread record is overwritten.
  for (int32 i = 0; i < n; ++i) {
    const DataRecord r = *Rec(bh, oit, i);
    if (drop[size_t(i)]) {
      DisposeRecord(bh, entry, r);
      continue;
    }
    *Rec(bh, oit, kept) = r;
    if (Live(bh, r.backup) && r.kind != kUndoKindValueText && r.kind != kUndoKindSubVIFromSel &&
        r.kind != kUndoKindBounds)
      OW(bh, r.backup, 1) = kept;
    ++kept;
  }
  if (kept != n) {
    e = UndoEntryAt(bh, entry);
    bool anyPriv = false;
    for (int32 i = 0; i < kept; ++i) anyPriv |= IsPrivateKind(Rec(bh, oit, i)->kind);
    // The flag tells whether private records exist, so it goes when the last of them has been
    // dropped.
    if (!anyPriv) e->flags &= ~kTrPriv;
    if (kept == 0) {
      DisposeOHeapObj(bh, oit);
      UndoEntryAt(bh, entry)->oit = 0;
    } else {
      // The count is lowered before the resize, so if the resize fails the table is still right
      // and merely has unused space at its end.
      OW(bh, oit, 1) = kept;
      if (ResizeOHeapObj(bh, &oit, kHeaderBytes + kRecordBytes * kept) == mgNoErr) {
        UndoEntryAt(bh, entry)->oit = oit;
        for (int32 i = 0; i < kept; ++i) {
          const DataRecord &r = *Rec(bh, oit, i);
          if (Live(bh, r.backup) && r.kind != kUndoKindValueText && r.kind != kUndoKindSubVIFromSel &&
              r.kind != kUndoKindBounds)
            OW(bh, r.backup, 0) = oit;
        }
      }
    }
  }
  return err;
}

// ---- A subVI made from the diagram selection ----

namespace {
// The open transaction's -5 record of a heap; -1 when none.
int32 SubVIRecord(const Open &open, OHeap heap) {
  const int32 oit = UndoEntryAt(open.bh, open.entry)->oit;
  for (int32 i = 0; i < Records(open.bh, oit); ++i) {
    const DataRecord &r = *Rec(open.bh, oit, i);
    // A null heap matches a record of either owner.
    if (r.kind == kUndoKindSubVIFromSel && (!heap || r.owner == heap)) return i;
  }
  return -1;
}
}  // namespace

MgErr UndoBackupSubVIFromSel(OHeap heap) {
  Open open = OpenOf(heap);
  if (!open || !RootOK(heap) || UndoShouldRecord(open.vi, heap, 0, 0) != 0) return mgNoErr;
  if (SubVIRecord(open, heap) >= 0) return mgNoErr;  // at most once per transaction
  const int32 list = RootW(heap, kRootSelListWord);
  const int32 n = list && Live(heap, list) ? ObjListCount(heap, list) : 0;
  // The list is a count followed by the offsets, so 3 selected objects take 16 bytes. An empty or
  // missing selection still makes a list, with a count of 0.
  const int32 sel = NewOHeapObj(open.bh, 4 + 4 * n, kClassSelListBackup);
  if (!sel) return mFullErr;
  OW(open.bh, sel, 0) = n;
  for (int32 i = 0; i < n; ++i) OW(open.bh, sel, 1 + i) = ObjListEntry(heap, RootW(heap, kRootSelListWord), i);
  const int32 b = NewOHeapObj(open.bh, 8, kClassSubVIFromSelBackup);
  if (!b) {
    DisposeOHeapObj(open.bh, sel);
    return mFullErr;
  }
  OW(open.bh, b, 0) = sel;
  // The node stays 0 until UndoSetSubVIFromSelNode stores it, and a redo refuses to run on 0.
  OW(open.bh, b, 1) = 0;
  if (UndoAddDataRecord(open.bh, b, heap, 0, kUndoKindSubVIFromSel, 0) != mgNoErr) {
    DisposeOHeapObj(open.bh, b);
    DisposeOHeapObj(open.bh, sel);
    return mFullErr;
  }
  AddOpenFlags(open.bh, kTrSubVIFromSel | HeapFlag(heap));
  return mgNoErr;
}

MgErr UndoSetSubVIFromSelNode(OHeap heap, int32 node) {
  Open open = OpenOf(heap);
  const int32 i = open ? SubVIRecord(open, heap) : -1;
  // The same error covers no open transaction and one without a subVI record, so
  // UndoBackupSubVIFromSel has to come first.
  if (i < 0) return kUndoErrNoTransaction;
  const int32 b = Rec(open.bh, UndoEntryAt(open.bh, open.entry)->oit, i)->backup;
  if (!Live(open.bh, b)) return kUndoErrNoTransaction;
  OW(open.bh, b, 1) = node;
  return mgNoErr;
}

MgErr UndoRedoSubVIFromSel(OHeap bh, int32 entry) {
  const TransEntry *e = bh ? UndoEntryAt(bh, entry) : nullptr;
  if (!e || !(e->flags & kTrSubVIFromSel)) return mgNoErr;
  DataRecord r{};
  int32 i = 0;
  while (UndoDataRecordAt(bh, entry, i, &r) && r.kind != kUndoKindSubVIFromSel) ++i;
  // The search also stops when it runs out of records, with r still holding the last one read or
  // zeros, so the kind is tested again.
  if (r.kind != kUndoKindSubVIFromSel || !Live(bh, r.backup)) return mgNoErr;
  OHeap heap = r.owner;
  const int32 sel = OW(bh, r.backup, 0), node = OW(bh, r.backup, 1);
  if (!RootOK(heap) || !Live(bh, sel)) return mgNoErr;
  if (!node) {
    Fail(__LINE__, "UndoRedoSubVIFromSel: no node was made");
    return mgNoErr;
  }
  // The selection is part of the step, not an edit of its own.
  InstrHandle vi = HeapVI(heap);
  const Bool32 was = vi ? SetVISuppressBackup(vi) : 0;
  HeapClearSelection(heap);
  for (int32 k = 0; k < OW(bh, sel, 0); ++k) {
    const int32 obj = OW(bh, sel, 1 + k);
    // The saved offsets date from when the backup was made, so each is tested before it is
    // selected.
    if (Live(heap, obj)) HeapSelectObj(heap, obj);
  }
  if (vi && was) ClearVISuppressBackup(vi);
  auto *create = UndoHooks().createSubVIFromSel;
  if (!create) return mgNoErr;
  // Whatever nonzero answer the hook gives is passed on as mFullErr, and a hook that is not
  // installed counts as success.
  return create(heap, node) ? mFullErr : mgNoErr;
}

// Data backups: records of the VI's data space copied deep into the open
// transaction, once per record, and exchanged with the live record by an
// undo step.
//
// The entry's Object Info Table (class 136) holds, per record, five words:
// the owner (0: the heap lives in the copy), the object, the Data Backup
// object (class 139), the backup kind and the record's data-space offset.
// A Data Backup object is {table, record index, copy handle}; the copy
// handle holds a CopyHdr, the record's type descriptor and the copied datum.
#include <cstdint>
#include <cstring>

#include "kxdata.h"
#include "kxdatatype.h"
#include "kxfpdata.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "undointernal.h"

using namespace undo;

namespace {

struct CopyHdr {
  OHeap heap;      // the heap whose data space holds the record
  int32 dsOffset;  // the record's offset in that data space
  int32 tdSize;    // bytes of the type descriptor after the header
  int32 dataSize;  // bytes of the datum after the descriptor (aligned 8)
  int32 pad;
};
constexpr int32 kHdr = int32(sizeof(CopyHdr));
constexpr int32 kRecWords = 5, kBkupObjSize = 16;
constexpr int32 kMaxRecord = 1 << 24;

int32 Align8(int32 n) { return (n + 7) & ~7; }
CopyHdr *Hdr(UHandle h) { return reinterpret_cast<CopyHdr *>(*h); }
ConstTDPtr CopyTD(UHandle h) { return *h + kHdr; }
UPtr CopyData(UHandle h) { return *h + kHdr + Align8(Hdr(h)->tdSize); }

int32 &OW(OHeap bh, int32 obj, int32 word) { return kx::OHeapWord(bh, obj + 4 * word); }
int32 Records(OHeap bh, int32 oit) {
  if (!Live(bh, oit) || GetOHeapObjSize(bh, oit) < 8) return 0;
  const int32 n = OW(bh, oit, 1), fit = (GetOHeapObjSize(bh, oit) - 8) / (4 * kRecWords);
  return n < 0 ? 0 : n > fit ? fit : n;
}
int32 RecWord(OHeap bh, int32 oit, int32 rec, int32 w) { return OW(bh, oit, 2 + kRecWords * rec + w); }

// The copy handle of a record's Data Backup object; null when it has none.
UHandle CopyOf(OHeap bh, int32 oit, int32 rec) {
  const int32 b = RecWord(bh, oit, rec, 2);
  if (!Live(bh, b) || OHeapObjClass(bh, b) != kClassDataBackup || GetOHeapObjSize(bh, b) < kBkupObjSize) return nullptr;
  UHandle h = nullptr;
  std::memcpy(&h, *bh + b + 8, sizeof h);
  return h && *h && DSGetHandleSize(h) >= kHdr ? h : nullptr;
}

void FreeCopy(UHandle h) {
  if (!h) return;
  DeflateData(CopyTD(h), CopyData(h), CopyData(h) + Hdr(h)->dataSize);
  DSDisposeHandle(h);
}

}  // namespace

MgErr UndoBackupDataRecord(OHeap heap, int32 obj, int32 kind, UPtr record, ConstTDPtr td) {
  InstrHandle vi = heap ? HeapVI(heap) : nullptr;
  if (!vi || !record || !td) return mgNoErr;
  OHeap bh = UndoGetBkupHeap(vi);
  const int32 open = bh ? UndoGetOpenEntry(bh) : -1;
  if (open < 0 || UndoShouldRecord(vi, heap, obj, 0) != 0) return mgNoErr;
  DataSpace *ds = HeapGetCurrentDS(heap);
  const intptr_t delta = ds ? record - reinterpret_cast<UPtr>(ds) : 0;
  const int32 size = DataSize(td), tdSize = TDSize(td);
  if (delta <= 0 || delta > INT32_MAX || size <= 0 || size > kMaxRecord || tdSize < 4 || tdSize > kMaxRecord) {
    Fail(__LINE__, "UndoBackupDataRecord: not a record of the heap's data space");
    return mgArgErr;
  }
  const int32 dsOffset = int32(delta);
  int32 oit = UndoEntryAt(bh, open)->oit;
  if (Live(bh, oit)) {
    for (int32 i = 0; i < Records(bh, oit); ++i) {
      UHandle c = CopyOf(bh, oit, i);
      if (c && Hdr(c)->heap == heap && Hdr(c)->dsOffset == dsOffset) return mgNoErr;  // once per transaction
    }
  }
  UHandle copy = DSNewHClr(kHdr + Align8(tdSize) + size);
  if (!copy) return mFullErr;
  *Hdr(copy) = CopyHdr{heap, dsOffset, tdSize, size, 0};
  std::memcpy(*copy + kHdr, td, size_t(tdSize));
  if (CopyDataOpt(CopyTD(copy), record, CopyData(copy), 0) != mgNoErr) {
    FreeCopy(copy);
    return mFullErr;
  }
  const int32 n = Live(bh, oit) ? Records(bh, oit) : 0;
  const int32 want = 8 + 4 * kRecWords * (n + 1);
  if (!Live(bh, oit)) {
    oit = NewOHeapObj(bh, want, kClassObjectInfoTable);
    if (!oit) return FreeCopy(copy), mFullErr;
    OW(bh, oit, 0) = open;
    OW(bh, oit, 1) = 0;
    UndoEntryAt(bh, open)->oit = oit;
  } else if (GetOHeapObjSize(bh, oit) < want) {
    if (ResizeOHeapObj(bh, &oit, want) != mgNoErr) return FreeCopy(copy), mFullErr;
    UndoEntryAt(bh, open)->oit = oit;
  }
  const int32 b = NewOHeapObj(bh, kBkupObjSize, kClassDataBackup);
  if (!b) return FreeCopy(copy), mFullErr;
  OW(bh, b, 0) = oit;
  OW(bh, b, 1) = n;
  std::memcpy(*bh + b + 8, &copy, sizeof copy);
  const int32 words[kRecWords] = {0, obj, b, kind, dsOffset};
  for (int32 w = 0; w < kRecWords; ++w) OW(bh, oit, 2 + kRecWords * n + w) = words[w];
  OW(bh, oit, 1) = n + 1;
  int32 flags = 0;
  UndoGetOpenFlags(bh, &flags);
  UndoSetOpenFlags(bh, flags | (kind >= 1 ? kTrOp : kTrPriv));
  return mgNoErr;
}

void UndoDisposeDataBackups(OHeap bh, int32 entry) {
  TransEntry *e = bh ? UndoEntryAt(bh, entry) : nullptr;
  if (!e) return;
  const int32 oit = e->oit;
  e->oit = 0;
  if (!Live(bh, oit) || OHeapObjClass(bh, oit) != kClassObjectInfoTable) return;
  for (int32 i = 0; i < Records(bh, oit); ++i) {
    FreeCopy(CopyOf(bh, oit, i));
    const int32 b = RecWord(bh, oit, i, 2);
    if (Live(bh, b) && OHeapObjClass(bh, b) == kClassDataBackup) DisposeOHeapObj(bh, b);
  }
  DisposeOHeapObj(bh, oit);
}

MgErr UndoSwapDataBackups(InstrHandle vi, int32 entry, Bool32 undo) {
  OHeap bh = vi ? UndoGetBkupHeap(vi) : nullptr;
  TransEntry *e = bh ? UndoEntryAt(bh, entry) : nullptr;
  if (!e || !Live(bh, e->oit)) return mgNoErr;
  const int32 oit = e->oit, n = Records(bh, oit);
  MgErr err = mgNoErr;
  // Undo exchanges the newest record first, redo the oldest.
  for (int32 k = 0; k < n; ++k) {
    UHandle c = CopyOf(bh, oit, undo ? n - 1 - k : k);
    if (!c) continue;
    UPtr live = DSOfstToPtr(Hdr(c)->heap, Hdr(c)->dsOffset);
    if (!live) {
      err = mgArgErr;
      continue;
    }
    const int32 size = Hdr(c)->dataSize;
    UPtr saved = CopyData(c);
    for (int32 i = 0; i < size; ++i) std::swap(live[i], saved[i]);
  }
  return err;
}

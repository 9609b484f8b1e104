// A control's value and default value backed up, changed, undone and
// redone, for data of any type: the type descriptor and both values come
// from the input, the values read through the data layer's reader.
//
// Input: a big-endian uint16 descriptor length, the descriptor (native
// order), a byte of which values change (bit 0 the value, bit 1 the default
// value, bit 2 twice in the transaction), then the flattened first value;
// the bytes after what it used are the flattened second value. The control
// is a panel data controller and its display object of the descriptor's
// type ID; its two data areas stand outside the data space (the
// controller's GetDataPtr answers them). After undo both areas flatten as
// before the edit, after redo as after it; dropping the history frees every
// copy (the address sanitizer sees a leak or a double free).
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "enginefuzz.h"
#include "failurelog.h"
#include "kxclasses.h"
#include "kxdata.h"
#include "kxdatatype.h"
#include "kxdataspace.h"
#include "kxinstrrec.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "kxundo.h"
#include "mgmemory.h"
#include "mgobjheap.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "ctldata_fuzz: check at line %d failed\n", line);
  abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

// Plain scalars, strings, arrays and clusters of them: the kinds a panel
// control holds and the data layer copies and frees.
bool Usable(ConstTDPtr td, int depth) {
  if (depth > 16) return false;
  const int32 code = TDCode(td);
  if (code == kTDString) {
    const int32 w = kx::TDGet32(td + 4);
    return w == -1;
  }
  if (code == kTDArray) {
    for (int32 i = 0; i < TDCount(td); ++i)
      if (kx::TDGet32(td + 6 + 4 * i) != -1) return false;
    ConstTDPtr e = TDArrayElem(td);
    return TDCode(e) != kTDArray && DataSize(e) <= 256 && Usable(e, depth + 1);
  }
  if (code == kTDCluster) {
    ConstTDPtr e = td + 6;
    for (int32 i = 0; i < TDCount(td); ++i, e += TDSize(e))
      if (!Usable(e, depth + 1)) return false;
    return TDCount(td) > 0;
  }
  return code >= 1 && code <= 0x1F;  // numbers and Booleans
}

std::vector<uInt8> gAreas[2];
int32 AreaPtr(OHeap, int32, ObjArg, ObjArg which, ObjArg) {
  return reinterpret_cast<int32>(gAreas[which.Int() & 1].data());
}

std::vector<uInt8> Flatten(ConstTDPtr td, const void *d) {
  std::vector<uInt8> out(FlatSizeOpt(td, d, 0));
  UPtr end = FlattenDataOpt(out.data(), td, d, 0);
  Check(end == out.data() + out.size());
  return out;
}

// Reads a flattened value into an area that holds the default data;
// the bytes used, or -1.
int32 Read(ConstTDPtr td, const uInt8 *flat, int32 avail, UPtr d) {
  UHandle in = DSNewHandle(avail);
  if (!in) return -1;
  if (avail) std::memcpy(*in, flat, size_t(avail));
  const int32 used = UnFlattenDataChecked(in, 0, td, d, avail, 0);
  DSDisposeHandle(in);
  return used >= 0 && used <= avail ? used : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing(1);
  static const bool ready = [] {
    InitObjClassTable();
    TMInit();
    InstallUndoWiring();
    UndoSetDepth(4);
    ObjSetMethod<kMsgGetDataPtr>(kClassFPDataController, AreaPtr);
    return true;
  }();
  (void)ready;
  if (size < 4 || size > 4096) return 0;
  kx::ClearRaisedFailures();
  const size_t tdLen = (size_t(data[0]) << 8) | data[1];
  if (tdLen < 4 || 2 + tdLen + 1 > size) return 0;
  std::vector<uInt8> tdBytes(data + 2, data + 2 + tdLen);
  ConstTDPtr td = tdBytes.data();
  if (CheckTDSaneSized(tdBytes.data(), int32(tdLen)) & ~kTDSaneTolerated) return 0;
  if (TDSize(td) != int32(tdLen) || !Usable(td, 0)) return 0;
  const int32 dsize = DataSize(td);
  if (dsize <= 0 || dsize > 0x1000) return 0;
  const uint8_t which = data[2 + tdLen];
  const uInt8 *flat = data + 3 + tdLen;
  const int32 avail = int32(size - 3 - tdLen);

  UHandle vi = AZNewHClr(sizeof(InstrRec));
  UHandle ds = DSNewHClr(kDataSpaceHeaderSize);
  OHeap fp = NewOHeap(2000, kOHeapKindFPHP, 132, kClassHdrExtension);
  OHeap bd = NewOHeap(512, kOHeapKindBDHP, 132, kClassHdrExtension);
  Check(vi && ds && fp && bd);
  auto *rec = reinterpret_cast<InstrRec *>(*vi);
  rec->viType = kVITypeNormal;
  rec->state = 0x80000;
  rec->ds = ds;
  rec->fpHeap = fp;
  rec->bdHeap = bd;
  DSOf(ds)->vi = vi;
  for (OHeap h : {fp, bd}) kx::OHeapWord(h, OHeapRoot(h) + 4) = reinterpret_cast<int32>(vi);
  const int32 panel = NewOHeapObj(fp, 76, kClassFrontPanel);
  kx::OHeapWord(fp, OHeapRoot(fp)) = panel;
  kx::OHeapWord(fp, panel + 56) = reinterpret_cast<int32>(ds);
  Check(TMNewVI(vi) == 0);
  const TypeID id = TMAddTypeDesc(fp, tdBytes.data());
  const int32 dco = NewOHeapObj(fp, ObjClassRecByIndex(kClassFPDataController)->instanceSize, kClassFPDataController);
  const int32 ctl = NewOHeapObj(fp, ObjClassRecByIndex(kClassNumeric)->instanceSize, kClassNumeric);
  Check(id > 0 && dco && ctl);
  kx::ObjRec<FrontPanelDataControllerRec>(fp, dco)->ddo = ctl;
  kx::ObjRec<DataControllerRec>(fp, dco)->typeDesc = id;
  kx::ObjRec<DataDisplayObjectRec>(fp, ctl)->typeDesc = id;
  kx::PartHdr(fp, ctl)->owner = dco;

  // Both areas start as the first value, which must read.
  for (auto &area : gAreas) area.assign(size_t(dsize) + 8, 0);
  bool ok = true;
  int32 used = 0;
  for (int k = 0; k < 2 && ok; ++k) ok = InflateDefData(td, gAreas[k].data()) == 0;
  for (int k = 0; k < 2 && ok; ++k) ok = (used = Read(td, flat, avail, gAreas[k].data())) >= 0;
  if (ok) {
    const std::vector<uInt8> before[2] = {Flatten(td, gAreas[0].data()), Flatten(td, gAreas[1].data())};
    Check(UndoOpenTransaction(vi, 11) == 0);
    bool changed = false;
    for (int round = 0; round < ((which & 4) ? 2 : 1); ++round) {
      for (int k = 0; k < 2; ++k) {
        if (!(which & (1 << k))) continue;
        if (UndoBackupCtlData(fp, k ? ctl : dco, k) != 0) continue;
        // The second value replaces the first (a fresh area for the read).
        std::vector<uInt8> next(size_t(dsize) + 8, 0);
        if (InflateDefData(td, next.data()) != 0) continue;
        if (Read(td, flat + used, avail - used, next.data()) < 0) {
          DeflateData(td, next.data(), next.data() + dsize);
          continue;
        }
        DeflateData(td, gAreas[k].data(), gAreas[k].data() + dsize);
        gAreas[k] = next;
        changed = true;
      }
    }
    UndoCloseTransaction(vi);
    const std::vector<uInt8> after[2] = {Flatten(td, gAreas[0].data()), Flatten(td, gAreas[1].data())};
    // A change made after its backup is on record.
    if (changed) Check(UndoDataRecordCount(UndoGetBkupHeap(vi), UndoGetUndoEntry(vi)) > 0);
    if (UndoGetUndoEntry(vi) >= 0) {
      Check(UndoStep(vi, 0) == 0);
      for (int k = 0; k < 2; ++k) Check(Flatten(td, gAreas[k].data()) == before[k]);
      Check(UndoStep(vi, 1) == 0);
      for (int k = 0; k < 2; ++k) Check(Flatten(td, gAreas[k].data()) == after[k]);
      Check(UndoCheckVI(vi) == 0);
    }
  }
  UndoPurgeVI(vi);
  for (int k = 0; k < 2; ++k)
    if (!gAreas[k].empty()) DeflateData(td, gAreas[k].data(), gAreas[k].data() + dsize);
  TMDisposeVI(vi);
  DisposeOHeap(fp);
  DisposeOHeap(bd);
  DSDisposeHandle(ds);
  AZDisposeHandle(vi);
  return 0;
}

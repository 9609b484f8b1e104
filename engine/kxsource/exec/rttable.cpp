// The run-time routine table and the code patcher.
#include <cstring>
#include <vector>

#include "kxcode.h"
#include "kxdataspace.h"
#include "kxdevmgr.h"
#include "kxbreakpts.h"
#include "kxerrclust.h"
#include "kxfpexec.h"
#include "kxkernel.h"
#include "kxrunctl.h"
#include "kxunitacc.h"
#include "mgdebug.h"

namespace {

const char kVersionText[] = "Kestrix execution engine 5.0";

KXRTTable MakeTable() {
  KXRTTable t{};
  for (void *&r : t.routine) r = reinterpret_cast<void *>(&NoSuchRoutine);
  return t;
}

struct RoutineRow {
  int32 index;
  void *routine;
};

// The routines of the scheduler, the kernel, run control, the panel
// transfer, the debugger, error clusters and unit access that compiled code
// calls.
const RoutineRow kExecRoutines[] = {
    {768, reinterpret_cast<void *>(&VIEntrance)},
    {769, reinterpret_cast<void *>(&EnQRunQ)},
    {770, reinterpret_cast<void *>(&CondSchedClmp)},
    {771, reinterpret_cast<void *>(&VIExit)},
    {773, reinterpret_cast<void *>(&Done)},
    {774, reinterpret_cast<void *>(&ExecCloseFP)},
    {775, reinterpret_cast<void *>(&ExecOpenFP)},
    {776, reinterpret_cast<void *>(&WriteDCOTransferData)},
    {777, reinterpret_cast<void *>(&PostReset)},
    {778, reinterpret_cast<void *>(&SingleNodeExec)},
    {779, reinterpret_cast<void *>(&StopStep)},
    {780, reinterpret_cast<void *>(&Suspend)},
    {782, reinterpret_cast<void *>(&OpenSubWindow)},
    {783, reinterpret_cast<void *>(&SubVIStartUp)},
    {784, reinterpret_cast<void *>(&SubVIFinish)},
    {893, reinterpret_cast<void *>(&VIErrorNotify)},
    {1037, reinterpret_cast<void *>(&Write2DStripChartHistoryData)},
    {1446, reinterpret_cast<void *>(&WriteVectStripChartHistoryData)},
    {1475, reinterpret_cast<void *>(&SetErrorIOClust)},
    {1476, reinterpret_cast<void *>(&SetErrorIOClustFromRsrc)},
    {1500, reinterpret_cast<void *>(&Rest)},
    {1501, reinterpret_cast<void *>(&WakeUpRest)},
    {1515, reinterpret_cast<void *>(&SetErrorIOClustWithArg)},
    {1553, reinterpret_cast<void *>(&PrimeDiagNodes)},
    {1583, reinterpret_cast<void *>(&GetCallChain)},
    {1585, reinterpret_cast<void *>(&CallChain)},
    {1595, reinterpret_cast<void *>(&EnqPrRunQ)},
    {1596, reinterpret_cast<void *>(&RemQEVIEntry)},
    {1597, reinterpret_cast<void *>(&UnitAccess)},
    {1598, reinterpret_cast<void *>(&AllocStdUnitAccessRec)},
    {1599, reinterpret_cast<void *>(&DisposeUnitAccessRec)},
    {1600, reinterpret_cast<void *>(&AttributeNodeTransfer)},
    {1627, reinterpret_cast<void *>(&InitDisposeDCOOpDataFlags)},
    {1628, reinterpret_cast<void *>(&SetDCOOpDataFlags)},
    {1629, reinterpret_cast<void *>(&ReadDCOTransferData)},
    {1630, reinterpret_cast<void *>(&LatchedBoolTxDataHasBeenRead)},
    {1631, reinterpret_cast<void *>(&InitDisposeProtectedStripChartRec)},
    {1649, reinterpret_cast<void *>(&GetSetKXInfo)},
    {1664, reinterpret_cast<void *>(&InitQETable)},
    {1665, reinterpret_cast<void *>(&QueueUpdate)},
    {1668, reinterpret_cast<void *>(&SubrVIEntrance)},
    {1669, reinterpret_cast<void *>(&SubrVIExit)},
    {1672, reinterpret_cast<void *>(&SetNodeTmpBreak)},
    {1692, reinterpret_cast<void *>(&RealWait)},
    {1698, reinterpret_cast<void *>(&ConfigExec)},
    {1700, reinterpret_cast<void *>(&WriteFlatTransferData)},
    {1701, reinterpret_cast<void *>(&WriteFlatHandleTransferData)},
    {1702, reinterpret_cast<void *>(&ReadFlatTransferData)},
    {1703, reinterpret_cast<void *>(&ReadFlatHandleTransferData)},
};

struct TableHolder {
  KXRTTable table = MakeTable();
  TableHolder() {
    table.self = &table;
    table.versionText = kVersionText;
    for (const RoutineRow &r : kExecRoutines) table.routine[r.index] = r.routine;
  }
};

TableHolder &Holder() {
  static TableHolder holder;
  return holder;
}

bool IsMovImm32(uInt8 opcode) { return (opcode & 0xF8) == 0xB8; }

}  // namespace

extern "C" void NoSuchRoutine() {
  DBPrintf("Call to non existant Kestrix routine!!!");
  DBAssert(__FILE__, __LINE__, "Call to non existant Kestrix routine!!!");
}

KXRTTable *KXRTTbl() { return &Holder().table; }

void *KXRTRoutine(int32 index) {
  if (index < 0 || index >= kKXRTNumRoutines) return reinterpret_cast<void *>(&NoSuchRoutine);
  return KXRTTbl()->routine[index];
}

void KXRTSetRoutine(int32 index, void *routine) {
  if (index < 0 || index >= kKXRTNumRoutines) {
    DBAssert(__FILE__, __LINE__, "KXRTSetRoutine: index outside the table");
    return;
  }
  KXRTTbl()->routine[index] = routine ? routine : reinterpret_cast<void *>(&NoSuchRoutine);
}

void FlushCaches(UPtr, int32) {}

namespace {

// Fills the field of one record; 1 when the record is refused.
int32 PatchOne(const KXRTPatch &rec, UPtr code, int32 codeSize) {
  // A field must lie wholly inside the block: the list comes from a file.
  if (rec.offset < 0 || codeSize < 4 || rec.offset > codeSize - 4) {
    DBPrintf("kxrt patch out of range: ofst=0x%lx", static_cast<unsigned long>(uInt32(rec.offset)));
    return 1;
  }
  UPtr field = code + rec.offset;
  uintptr_t value;
  if (rec.kxrtIndex == kKXRTEngineAnchor) {
    value = reinterpret_cast<uintptr_t>(ExecEngineAnchor());
  } else if (rec.kxrtIndex == kKXRTRoutineArray) {
    value = reinterpret_cast<uintptr_t>(KXRTTbl()->routine);
  } else if (rec.kxrtIndex == kKXRTOccurFlags) {
    value = reinterpret_cast<uintptr_t>(OccFlagBlock() + 1);
  } else if (rec.kxrtIndex >= 0 && rec.kxrtIndex < kKXRTNumRoutines) {
    uintptr_t routine = reinterpret_cast<uintptr_t>(KXRTTbl()->routine[rec.kxrtIndex]);
    // MOV r32, imm32 takes the address; a call takes the displacement from
    // the end of its field.
    if (rec.offset >= 1 && IsMovImm32(field[-1]))
      value = routine;
    else
      value = routine - reinterpret_cast<uintptr_t>(field + 4);
  } else {
    DBPrintf("kxrt index out of range: idx=%ld", static_cast<long>(rec.kxrtIndex));
    return 1;
  }
  uInt32 word = uInt32(value);
  std::memcpy(field, &word, 4);
  return 0;
}

}  // namespace

int32 PatchKXRTRefsBounded(const KXRTPatch *patches, int32 listBytes, UPtr code, int32 codeSize) {
  int32 failed = 0;
  const auto *bytes = reinterpret_cast<const uInt8 *>(patches);
  // The list is read whole before any field is written, so that a record
  // whose field lies on the list itself cannot change the records after it.
  std::vector<KXRTPatch> records;
  bool ended = false;
  // The end mark is one zero word, so a list may end 4 bytes before its
  // bound; every other record needs its 8.
  for (int32 at = 0; at + 4 <= listBytes; at += int32(sizeof(KXRTPatch))) {
    KXRTPatch rec{};
    std::memcpy(&rec.offset, bytes + at, 4);
    if (rec.offset == 0) {
      ended = true;
      break;
    }
    if (at + int32(sizeof(KXRTPatch)) > listBytes) break;
    std::memcpy(&rec.kxrtIndex, bytes + at + 4, 4);
    records.push_back(rec);
  }
  for (const KXRTPatch &rec : records) failed |= PatchOne(rec, code, codeSize);
  if (!ended) {
    DBPrintf("kxrt patch list does not end inside the code");
    failed = 1;
  }
  FlushCaches(code, codeSize);
  return failed;
}

int32 PatchKXRTRefs(const KXRTPatch *patches, UPtr code, int32 codeSize) {
  int32 failed = 0;
  for (const KXRTPatch *p = patches;; p++) {
    KXRTPatch rec{};
    std::memcpy(&rec.offset, p, 4);
    if (rec.offset == 0) break;
    std::memcpy(&rec.kxrtIndex, reinterpret_cast<const uInt8 *>(p) + 4, 4);
    failed |= PatchOne(rec, code, codeSize);
  }
  FlushCaches(code, codeSize);
  return failed;
}

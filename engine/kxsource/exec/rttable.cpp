// The run-time routine table and the code patcher.
#include <cstring>

#include "kxcode.h"
#include "kxdataspace.h"
#include "kxdevice.h"
#include "kxdevmgr.h"
#include "kxbreakpts.h"
#include "kxerrclust.h"
#include "kxfpexec.h"
#include "kxkernel.h"
#include "kxrunctl.h"
#include "kxrunprocs.h"
#include "kxunitacc.h"
#include "kxuserevents.h"
#include "kxdata.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mglowlevel.h"
#include "mgmath.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgnumhelp.h"
#include "mgoccur.h"
#include "mgpath.h"
#include "mgsort.h"
#include "mgstring.h"

namespace {

// Gives compiled code its way into the engine: one table of routine addresses, and a patcher that
// writes those addresses into fields of the code. The table is built on first use, with
// NoSuchRoutine in the slots that no row fills. A patch list pairs the offset of a 4-byte field
// with a routine index and ends at a zero offset; PatchOne turns each pair into an address or a
// call displacement. KXRTListUsesRetired and its bounded twin only read a list, to find indexes in
// the retired range.
const char kVersionText[] = "Kestrix execution engine 5.0";

// A slot that no row fills must still hold something callable, so that a call through it reports
// itself instead of jumping to address zero.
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
// transfer, the debugger, error clusters, unit access, the device tick and
// posted events that compiled code calls.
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
    {1090, reinterpret_cast<void *>(&GetCDReg)},
    {1446, reinterpret_cast<void *>(&WriteVectStripChartHistoryData)},
    {1475, reinterpret_cast<void *>(&SetErrorIOClust)},
    {1476, reinterpret_cast<void *>(&SetErrorIOClustFromRsrc)},
    {1500, reinterpret_cast<void *>(&Rest)},
    {1501, reinterpret_cast<void *>(&WakeUpRest)},
    {1512, reinterpret_cast<void *>(&ProfileStopStartAccum)},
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
    {1648, reinterpret_cast<void *>(&PostUserEvent)},
    {1649, reinterpret_cast<void *>(&GetSetKXInfo)},
    {1664, reinterpret_cast<void *>(&InitQETable)},
    {1665, reinterpret_cast<void *>(&QueueUpdate)},
    {1668, reinterpret_cast<void *>(&SubrVIEntrance)},
    {1669, reinterpret_cast<void *>(&SubrVIExit)},
    {1672, reinterpret_cast<void *>(&SetNodeTmpBreak)},
    {1692, reinterpret_cast<void *>(&RealWait)},
    {1697, reinterpret_cast<void *>(&VINormalInitCProcsHelper)},
    {1698, reinterpret_cast<void *>(&ConfigExec)},
    {1700, reinterpret_cast<void *>(&WriteFlatTransferData)},
    {1701, reinterpret_cast<void *>(&WriteFlatHandleTransferData)},
    {1702, reinterpret_cast<void *>(&ReadFlatTransferData)},
    {1703, reinterpret_cast<void *>(&ReadFlatHandleTransferData)},
};

// The routines of the managers and of the data operations that compiled
// code calls: memory, block moves, sorting, numbers from text, time,
// strings, paths, occurrences, the x87 register entries (operands and
// results on the register stack), data copies and run-time failures.
const RoutineRow kManagerRoutines[] = {
    {37, reinterpret_cast<void *>(&QSort)},
    {56, reinterpret_cast<void *>(&DecStrToNum)},
    {57, reinterpret_cast<void *>(&UDecStrToNum)},
    {58, reinterpret_cast<void *>(&HexStrToNum)},
    {59, reinterpret_cast<void *>(&OctStrToNum)},
    {94, reinterpret_cast<void *>(&RandomGen)},
    {96, reinterpret_cast<void *>(&MilliSecs)},
    {97, reinterpret_cast<void *>(&TimeInSecs)},
    {101, reinterpret_cast<void *>(&SecsToDate)},
    {102, reinterpret_cast<void *>(&DateToSecs)},
    {103, reinterpret_cast<void *>(&LStrCmp)},
    {286, reinterpret_cast<void *>(&AZSetHandleSize)},
    {303, reinterpret_cast<void *>(&DSSetHSzClr)},
    {313, reinterpret_cast<void *>(&DSSetHandleSize)},
    {317, reinterpret_cast<void *>(&ClearMem)},
    {318, reinterpret_cast<void *>(&SwapBlock)},
    {319, reinterpret_cast<void *>(&MoveBlock)},
    {347, reinterpret_cast<void *>(&FEmptyPath)},
    {451, reinterpret_cast<void *>(&DevOpen)},
    {452, reinterpret_cast<void *>(&DevWrtRd)},
    {453, reinterpret_cast<void *>(&DevCtrlStat)},
    {454, reinterpret_cast<void *>(&DevAbort)},
    {455, reinterpret_cast<void *>(&DevClose)},
    {456, reinterpret_cast<void *>(&Occur)},
    {457, reinterpret_cast<void *>(&AllocOccur)},
    {458, reinterpret_cast<void *>(&DeallocOccur)},
    {459, reinterpret_cast<void *>(&AllocOccurHdlr)},
    {460, reinterpret_cast<void *>(&DeallocOccurHdlr)},
    {461, reinterpret_cast<void *>(&OnOccurrence)},
    {462, reinterpret_cast<void *>(&CancelOnOccur)},
    {463, reinterpret_cast<void *>(&OccurAtTime)},
    {465, reinterpret_cast<void *>(&FireOccurHdlr)},
    {514, reinterpret_cast<void *>(&ComplexAcos)},
    {515, reinterpret_cast<void *>(&ComplexAcosh)},
    {516, reinterpret_cast<void *>(&ComplexAsin)},
    {517, reinterpret_cast<void *>(&ComplexAsinh)},
    {518, reinterpret_cast<void *>(&ComplexAtan)},
    {519, reinterpret_cast<void *>(&ComplexAtanh)},
    {520, reinterpret_cast<void *>(&ComplexPToR)},
    {521, reinterpret_cast<void *>(&ComplexRToP)},
    {522, reinterpret_cast<void *>(&ComplexRecip)},
    {523, reinterpret_cast<void *>(&ComplexSinc)},
    {617, reinterpret_cast<void *>(&Sinh)},
    {618, reinterpret_cast<void *>(&Cosh)},
    {619, reinterpret_cast<void *>(&Tanh)},
    {620, reinterpret_cast<void *>(&Asinh)},
    {621, reinterpret_cast<void *>(&Acosh)},
    {622, reinterpret_cast<void *>(&Atanh)},
    {623, reinterpret_cast<void *>(&Lognp1)},
    {624, reinterpret_cast<void *>(&PowerX)},
    {698, reinterpret_cast<void *>(&FlattenInKXStr_Old)},
    {723, reinterpret_cast<void *>(&CopyHandle)},
    {794, reinterpret_cast<void *>(&CopyString)},
    {809, reinterpret_cast<void *>(&RTSciStrToNum)},
    {855, reinterpret_cast<void *>(&FPathToDSString)},
    {856, reinterpret_cast<void *>(&FStringToPath)},
    {859, reinterpret_cast<void *>(&ProdDriver)},
    {861, reinterpret_cast<void *>(&MillisecCmp)},
    {863, reinterpret_cast<void *>(&CopyPath)},
    {883, reinterpret_cast<void *>(&RTToUpper)},
    {884, reinterpret_cast<void *>(&RTToLower)},
    {885, reinterpret_cast<void *>(&FIsAPath)},
    {895, reinterpret_cast<void *>(&FIsEmptyPath)},
    {1035, reinterpret_cast<void *>(&ToUpper)},
    {1036, reinterpret_cast<void *>(&ToLower)},
    {1039, reinterpret_cast<void *>(&BindOccurHdlr)},
    {1041, reinterpret_cast<void *>(&DBFail)},
    {1050, reinterpret_cast<void *>(&OnOccurrenceWithTimeout)},
    {1051, reinterpret_cast<void *>(&HandlerTimedOut)},
    {1056, reinterpret_cast<void *>(&GetKXAppWindHandle)},
    {1072, reinterpret_cast<void *>(&DeflateSubData_Old)},
    {1083, reinterpret_cast<void *>(&UnFlattenKXStrConvert_Old)},
    {1502, reinterpret_cast<void *>(&ComplexCot)},
    {1503, reinterpret_cast<void *>(&ComplexTan)},
    {1504, reinterpret_cast<void *>(&ComplexTanh)},
    {1505, reinterpret_cast<void *>(&ComplexCos)},
    {1506, reinterpret_cast<void *>(&ComplexCosh)},
    {1507, reinterpret_cast<void *>(&ComplexDivide)},
    {1509, reinterpret_cast<void *>(&ComplexSin)},
    {1510, reinterpret_cast<void *>(&ComplexSincos)},
    {1511, reinterpret_cast<void *>(&ComplexSinh)},
    {1565, reinterpret_cast<void *>(&GetFloat64Time)},
    {1603, reinterpret_cast<void *>(&CopyData2HO)},
    {1611, reinterpret_cast<void *>(&LStrCaseCmp)},
    {1626, reinterpret_cast<void *>(&CopyBndFixString)},
    {1662, reinterpret_cast<void *>(&FormatDateTimeString)},
    {1666, reinterpret_cast<void *>(&CopySString)},
    {1677, reinterpret_cast<void *>(&CopyFlatArray)},
    {kKXRTFPathCmpLexical, reinterpret_cast<void *>(&FPathCmpLexical)},
};

// The table stores its own address in self, so a holder must stay where it was built; a copy would
// still point at the first one. Row indexes are not checked here, so a new row must lie below
// kKXRTNumRoutines. The scheduler's rows are written last and would win over a manager row with
// the same index.
struct TableHolder {
  KXRTTable table = MakeTable();
  TableHolder() {
    table.self = &table;
    table.versionText = kVersionText;
    for (const RoutineRow &r : kManagerRoutines) table.routine[r.index] = r.routine;
    for (const RoutineRow &r : kExecRoutines) table.routine[r.index] = r.routine;
  }
};

// A function-local static is built once, by the first caller, even when several threads arrive
// together, and is ready for static initializers elsewhere that ask for the table early.
TableHolder &Holder() {
  static TableHolder holder;
  return holder;
}

// The x86 opcodes B8 to BF load a 32-bit constant, with the register in the low three bits. The
// mask drops those bits: 0xBA & 0xF8 gives 0xB8, while a call's 0xE8 stays 0xE8 and fails.
bool IsMovImm32(uInt8 opcode) { return (opcode & 0xF8) == 0xB8; }

}  // namespace

extern "C" void NoSuchRoutine() {
  DBPrintf("Call to non existant Kestrix routine!!!");
  DBAssert(__FILE__, __LINE__, "Call to non existant Kestrix routine!!!");
}

KXRTTable *KXRTTbl() { return &Holder().table; }

// An index outside the table gives the reporting stub, not null, so the result can be called
// without a test.
void *KXRTRoutine(int32 index) {
  if (index < 0 || index >= kKXRTNumRoutines) return reinterpret_cast<void *>(&NoSuchRoutine);
  return KXRTTbl()->routine[index];
}

void KXRTSetRoutine(int32 index, void *routine) {
  if (index < 0 || index >= kKXRTNumRoutines) {
    DBAssert(__FILE__, __LINE__, "KXRTSetRoutine: index outside the table");
    return;
  }
  // Null puts the stub back, which keeps the slot callable. Code that PatchOne has already given
  // the old address or displacement goes on calling the old routine; later patches and calls made
  // through the routine array see the new one.
  KXRTTbl()->routine[index] = routine ? routine : reinterpret_cast<void *>(&NoSuchRoutine);
}

// x86 keeps instruction fetch in step with writes to memory, so there is nothing to do. Both
// patchers still call this after their last write.
void FlushCaches(UPtr, int32) {}

namespace {

// Fills the field of one record; 1 when the record is refused.
// The bytes of the block a list occupies, [lo, hi): no field may lie there.
struct ListSpan {
  // The default, empty span refuses no field, because an offset below hi = 0 has been refused
  // already. For a list at [40, 56) a field at 36 is accepted, as it ends at 40, while one at 37
  // would cover byte 40 and is refused.
  int32 lo = 0, hi = 0;
};

// Returns 0 when the field was written and 1 when the record was refused, in which case the code
// is left untouched. The three special indexes are tested before the table's range. Comparing the
// offset with codeSize - 4 avoids an overflow that offset + 4 could give: in a block of 100 bytes
// the last usable offset is 96.
int32 PatchOne(const KXRTPatch &rec, UPtr code, int32 codeSize, ListSpan list = {}) {
  // A field must lie wholly inside the block (the list comes from a file),
  // and off the list, so that patching cannot change the records to come.
  if (rec.offset < 0 || codeSize < 4 || rec.offset > codeSize - 4 || (rec.offset < list.hi && rec.offset + 4 > list.lo)) {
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
    // The byte before the field tells the two forms apart, and the test for offset 1 or more keeps
    // that read inside the block. For a call with its field at 0x1000 and the routine at 0x3000
    // the value is 0x3000 - 0x1004 = 0x1FFC.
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
  // A routine below the code gives a negative displacement, which the cut to 32 bits keeps in
  // two's complement: 0x1000 - 0x3004 becomes 0xFFFFDFFC. An absolute address fits the field only
  // if it lies below 4 GB.
  uInt32 word = uInt32(value);
  // The field may start at any byte of the code, so it is copied and not stored through a uInt32
  // pointer.
  std::memcpy(field, &word, 4);
  return 0;
}

}  // namespace

// Patches from a list whose length is known. A refused record does not stop the others, so a
// result of 1 can leave the code partly patched and the caller must treat the whole block as
// failed.
int32 PatchKXRTRefsBounded(const KXRTPatch *patches, int32 listBytes, UPtr code, int32 codeSize) {
  int32 failed = 0;
  const auto *bytes = reinterpret_cast<const uInt8 *>(patches);
  // A list inside the block: its bytes take no field, so one pass reads
  // each record before any field it could reach is written.
  ListSpan span;
  // This is the list's place relative to the code, and it may be negative. The span is the part
  // inside the block: with codeSize 1000 and 200 bytes of list, a start of 900 gives [900, 1000)
  // and a start of -50 gives [0, 150).
  const intptr_t at0 = reinterpret_cast<intptr_t>(bytes) - reinterpret_cast<intptr_t>(code);
  if (listBytes > 0 && at0 > -intptr_t(listBytes) && at0 < intptr_t(codeSize)) {
    span.lo = int32(at0 < 0 ? 0 : at0);
    span.hi = int32(at0 + listBytes > codeSize ? codeSize : at0 + listBytes);
  }
  // Tells a list that reached its end mark from one that ran out of bytes. With listBytes 20,
  // records at 0 and 8 are followed by an end mark at 16, which needs just the last 4 bytes;
  // without that mark the result is a failure.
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
    // A record cut off by the bound is not applied, and ended stays false, so the list is reported
    // below.
    if (at + int32(sizeof(KXRTPatch)) > listBytes) break;
    std::memcpy(&rec.kxrtIndex, bytes + at + 4, 4);
    failed |= PatchOne(rec, code, codeSize, span);
  }
  if (!ended) {
    DBPrintf("kxrt patch list does not end inside the code");
    failed = 1;
  }
  // Done even after a failure, because earlier records may have been written.
  FlushCaches(code, codeSize);
  return failed;
}

// Has no bound, so the list must carry its zero offset, and it passes no span, so the list must
// not lie where its own fields are written. Since a zero offset ends the list, a field at the very
// start of the code cannot be patched.
int32 PatchKXRTRefs(const KXRTPatch *patches, UPtr code, int32 codeSize) {
  int32 failed = 0;
  for (const KXRTPatch *p = patches;; p++) {
    KXRTPatch rec{};
    // The offset is read alone first, because the end mark may be a single word with nothing
    // readable after it.
    std::memcpy(&rec.offset, p, 4);
    if (rec.offset == 0) break;
    std::memcpy(&rec.kxrtIndex, reinterpret_cast<const uInt8 *>(p) + 4, 4);
    failed |= PatchOne(rec, code, codeSize);
  }
  FlushCaches(code, codeSize);
  return failed;
}

// Answers 1 at the first index in the retired range, both ends included. A list that runs out
// without an end mark gives 0 here; PatchKXRTRefsBounded is the one that reports it.
int32 KXRTListUsesRetiredBounded(const KXRTPatch *patches, int32 listBytes) {
  const auto *bytes = reinterpret_cast<const uInt8 *>(patches);
  for (int32 at = 0; at + 4 <= listBytes; at += int32(sizeof(KXRTPatch))) {
    int32 offset = 0, index = 0;
    std::memcpy(&offset, bytes + at, 4);
    if (offset == 0 || at + int32(sizeof(KXRTPatch)) > listBytes) return 0;
    std::memcpy(&index, bytes + at + 4, 4);
    if (index >= kKXRTFirstRetired && index <= kKXRTLastRetired) return 1;
  }
  return 0;
}

int32 KXRTListUsesRetired(const KXRTPatch *patches) {
  for (const KXRTPatch *p = patches;; ++p) {
    KXRTPatch rec{};
    std::memcpy(&rec, p, sizeof rec);
    if (rec.offset == 0) return 0;
    if (rec.kxrtIndex >= kKXRTFirstRetired && rec.kxrtIndex <= kKXRTLastRetired) return 1;
  }
}

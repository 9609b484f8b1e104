// A VI's run-time data space: the header that compiled code addresses at
// fixed offsets (procedure slots, queue elements, priority, execution
// system, flags of the current call), then the VI's data from offset 528.
#pragma once

#include <cstddef>

#include "kxexec.h"
#include "mgtypes.h"

// The entry record that serialises the callers of a non-reentrant subVI.
struct VIEntryRec {
  MgMutex *entryLock;    // "dsRights"; multi-threaded mode only
  MgMutex *messageLock;  // left null
  // An ExeQueue keeps its elements by priority, so a caller of higher priority stands ahead of one
  // that has waited longer, and callers of equal priority stay in order of arrival. The queue
  // operations take no lock themselves; whoever calls them must hold the owner's.
  ExeQueue *waitQ;       // callers waiting to enter
  QElement *curElem;     // the caller that holds the VI
  int32 *busyWord;       // subroutine VIs only
  // Compare with kVIEntryTag: ExecTag swaps the bytes so that the characters read in order in
  // memory, which an ordinary four-character integer constant would not match.
  uInt32 verifier;       // 'VENT'
  QElement topElement;
};
// Six 4-byte words make 24 bytes and the embedded QElement adds 96. The sum holds only where
// pointers are 32 bits wide.
static_assert(sizeof(VIEntryRec) == 120, "the entry record is 120 bytes");
static_assert(offsetof(VIEntryRec, waitQ) == 8 && offsetof(VIEntryRec, verifier) == 20 &&
                  offsetof(VIEntryRec, topElement) == 24,
              "compiled code reads the entry record at fixed offsets");

// The 21 code procedures, in slot order.
enum ExecProcSlot : int32 {
  viCodeGoProc,
  viCodeRetryProc,
  viCodeResumeProc,
  viCodeResetProc,
  viCodeDisposeProc,
  viCodeInitProc,
  viCodeLoadProc,
  viCodeSaveProc,
  viCodeErrorStopProc,
  viCodeConstantProc,
  viCodeRngChkProc,
  viCodeDCODfltProc,
  viCodeSetAllDfltsProc,
  viCodeDCOCopyProc,
  viCodeDCOCopyToOpProc,
  viCodeDCOCopyFrOpProc,
  viCodeRunCode,
  viCodeInitCodePtrsProc,
  viCodePrxyCallerInitCPProc,
  viCodeReInitProc,
  viCodeCRoutine,
  // Sizes DataSpace::procs, so one more slot would move dsTMap and every field after it by 4 bytes
  // and trip the offset checks below.
  kNumCodeProcs
};

struct DataSpace {
  int16 hdr0;             // cleared at set-up
  // As an int16, 0x8000 is the sign bit and promotes to -32768, so test it with a mask; comparing
  // the field with 0x8000 would never be true. Both bits may be set together.
  int16 windowFlag;       // 0x8000 open the panel when called, 0x40 close it afterwards
  int16 suspendFlag;
  int16 updateFlag;
  int16 loggingFlag;      // 1 log, 2 print the panel at completion
  int16 shrunkFlag;
  int16 runningFlag;
  int16 disposedFlag;
  UHandle vi;
  // Slot n lies at offset 20 + 4 * n: viCodeRunCode is slot 16 and so lies at 84, and the last
  // slot, 20, ends at 104, where dsTMap begins.
  CodeAddr procs[kNumCodeProcs];
  UHandle dsTMap;
  UHandle dsHandle;
  UHandle fpHeap;
  void *kxrtTbl;
  int32 dsSize;
  int16 recordingDSFlag;
  int16 viRecordingDSFlag;
  int16 panelOptions;
  int16 suspendOption;
  int16 shrinkOption;
  int16 doNotPatch;
  int16 debugFlags;
  int16 spare138;
  int32 spare140[2];
  void *profileList;
  int32 breakObj;
  int16 resetWithoutCaller;
  int16 suspendSeen;
  int32 panelShown;
  uInt32 verifier;        // 'DATA'
  UPtr pxPTabPtr;         // parameter table of the go element
  void *proxyCallRec;
  UHandle proxyTarget;
  int32 spare180[2];
  ExeQueue *ssQ;
  VIEntryRec entry;
  // Held by value, like entry.topElement: a queue link to either points into the data space
  // itself, so the block must neither move nor be freed while one of them is queued.
  QElement goElement;
  int16 viPriority;
  // A queue element carries its own copy, taken when it was last queued, so a change here does not
  // reorder an element that is already waiting.
  int16 priority;
  int32 spare412;
  int32 saveFile;
  int32 saveId;
  UHandle nextDS;
  int32 spare428;
  // Chained through QElement::hiliteLink, not `next`, so an element can be on this list and in a
  // run queue at once.
  QElement *hiliteList;
  void *probeList;
  int32 wireValueCount;
  void *wireValueTable;
  int32 debugTableSize;
  void *debugTable;
  int32 nQElements;
  QElement *allQEs;
  int32 dsPrefEClass;
  int32 dsExecSystemIndex;
  const int32 *dsESysIdxs;
  void *backupHeap;
  int32 spare480[2];
  int32 nDCOs;
  // Place of the table of nDCOs DCOEntry records, 36 bytes each: entry 3 starts 108 bytes after
  // entry 0.
  int32 fpdcoTableOfst;
  int32 runCount;
  UHandle owner;
  void *updateTable;
  CodeAddr entryPc;
  int32 threaded;
  // Fills bytes 516 to 527, so that the header ends exactly where the VI's data begins.
  int32 spare516[3];
};
constexpr int32 kDataSpaceHeaderSize = 528;
static_assert(sizeof(DataSpace) == kDataSpaceHeaderSize, "the VI's data begins at offset 528");
// The eight 16-bit words before vi are pinned only as a group, by vi at 16; swapping two of them
// would still compile, so keep their order by hand.
static_assert(offsetof(DataSpace, vi) == 16 && offsetof(DataSpace, procs) == 20 &&
                  offsetof(DataSpace, dsTMap) == 104 && offsetof(DataSpace, dsHandle) == 108 &&
                  offsetof(DataSpace, fpHeap) == 112 && offsetof(DataSpace, kxrtTbl) == 116 &&
                  offsetof(DataSpace, dsSize) == 120 && offsetof(DataSpace, recordingDSFlag) == 124 &&
                  offsetof(DataSpace, panelOptions) == 128 && offsetof(DataSpace, doNotPatch) == 134 &&
                  offsetof(DataSpace, debugFlags) == 136 && offsetof(DataSpace, profileList) == 148 &&
                  offsetof(DataSpace, breakObj) == 152 && offsetof(DataSpace, resetWithoutCaller) == 156 &&
                  offsetof(DataSpace, suspendSeen) == 158 && offsetof(DataSpace, panelShown) == 160 &&
                  offsetof(DataSpace, verifier) == 164 && offsetof(DataSpace, pxPTabPtr) == 168 &&
                  offsetof(DataSpace, proxyCallRec) == 172 && offsetof(DataSpace, proxyTarget) == 176 &&
                  offsetof(DataSpace, ssQ) == 188 && offsetof(DataSpace, entry) == 192 &&
                  offsetof(DataSpace, goElement) == 312 && offsetof(DataSpace, viPriority) == 408 &&
                  offsetof(DataSpace, priority) == 410 && offsetof(DataSpace, saveFile) == 416 &&
                  offsetof(DataSpace, saveId) == 420 && offsetof(DataSpace, nextDS) == 424 &&
                  offsetof(DataSpace, hiliteList) == 432 && offsetof(DataSpace, probeList) == 436 &&
                  offsetof(DataSpace, wireValueCount) == 440 && offsetof(DataSpace, wireValueTable) == 444 &&
                  offsetof(DataSpace, debugTableSize) == 448 && offsetof(DataSpace, debugTable) == 452 &&
                  offsetof(DataSpace, nQElements) == 456 && offsetof(DataSpace, allQEs) == 460 &&
                  offsetof(DataSpace, dsPrefEClass) == 464 && offsetof(DataSpace, dsExecSystemIndex) == 468 &&
                  offsetof(DataSpace, dsESysIdxs) == 472 && offsetof(DataSpace, backupHeap) == 476 &&
                  offsetof(DataSpace, nDCOs) == 488 && offsetof(DataSpace, fpdcoTableOfst) == 492 &&
                  offsetof(DataSpace, runCount) == 496 && offsetof(DataSpace, owner) == 500 &&
                  offsetof(DataSpace, updateTable) == 504 && offsetof(DataSpace, entryPc) == 508 &&
                  offsetof(DataSpace, threaded) == 512,
              "compiled code addresses the data-space header at fixed offsets");

// The result is the block's address at this moment. Fetch it again after anything that may resize
// or move the handle's block. Both a null handle and a handle whose block pointer is null give
// null.
inline DataSpace *DSOf(UHandle dsh) { return dsh ? reinterpret_cast<DataSpace *>(*dsh) : nullptr; }
// `ds` must not be null: the offset is added without a test, so null would yield the non-null
// address 528. Check the result of DSOf first.
inline UPtr DSData(DataSpace *ds) { return reinterpret_cast<UPtr>(ds) + kDataSpaceHeaderSize; }

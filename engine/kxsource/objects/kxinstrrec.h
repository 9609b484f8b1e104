// The VI record: the 452-byte `InstrRec` that names a loaded VI, with its
// flag words, run states and kinds. Every subsystem from the object heaps up
// reads it; the VI area stores and loads it (kxvirecord.h).
#pragma once

#include <cstddef>

#include "mgpath.h"
#include "mgtypes.h"

typedef UHandle InstrHandle;

// ---- The record ----

// In memory order; the comments say what a field means in the stored header
// ("run-time": written as it stands, cleared or set afresh by the loader).
struct InstrRec {
  uInt32 flags;             // VI flag bits (kVIFlag...)
  UHandle nextInstr;        // run-time: next VI in the loaded-VI list
  UHandle fpHeap;           // run-time: front-panel heap
  UHandle bdHeap;           // run-time: block-diagram heap
  UHandle cs;               // run-time: compiled code (the loader notes non-zero)
  UHandle ds;               // run-time: data space
  UHandle connTM;           // run-time: connector-pane type map
  UHandle dsTM;             // run-time: data-space type map (the loader notes non-zero)
  UHandle desc;             // run-time: description
  Path viPath;              // run-time: file the VI came from
  int32 resID;              // the VI's resource id (from 'RSID' on load)
  int32 lastID;             // an id kept with the VI
  uInt32 icon;              // run-time: the icon image
  uInt32 state;             // VI manager and execution state bits
  uInt32 docMods;           // unsaved-change bits; zero when stored
  int16 rsrvCnt;            // run-time
  int16 runCnt;             // run-time
  UHandle callers;          // run-time
  UHandle callees;          // run-time
  int32 hierObj;            // run-time: node in the hierarchy window
  UHandle dataLog;          // run-time: datalog record
  UHandle retrieve;         // run-time
  int16 buttHid;            // hidden-button bits of the run-time window
  int16 rtInstrStyle;       // run-time window style
  int16 priority;           // 0..4, 5 subroutine
  int16 viType;             // VI kind 0..9 (kVIType...)
  UHandle prDflts;          // run-time: print record
  uInt32 kxVers;            // VIVersionCode of the saving engine
  int32 nextQVI;            // run-time
  UHandle errRec;           // run-time
  uInt32 rf;                // run-time: open resource file while loading or saving
  uInt8 kindData[12];       // run-time: by VI kind
  uInt8 name[256];          // Str255
  UHandle historyInfo;      // run-time: 'HIST'
  uInt32 viRsrcModDate;     // run-time: modification time of the file or member
  Path helpPath;            // run-time: 'HLPP'
  UHandle helpTag;          // run-time: 'HLPT'
  int32 typeHeapIndex;      // run-time
  uInt32 flags2;            // second flag word (kVI2...)
  int32 prefExecSystem;     // -1 same as caller, 0..5
  UHandle checkout;         // run-time: 'COUT'; stored as zero
  uInt32 execState;         // low 4 bits: the run state (kVI... states)
  UHandle passwordRec;      // run-time: 'BDPW'
  UHandle viRefList;        // run-time
  uInt32 rtMenuMode;        // run-time menu options
  Path rtMenuPath;          // run-time: 'RTMP'
  UPtr rtMenuBar;           // run-time
  UHandle retrievers;       // run-time
  UHandle title;            // run-time: 'TITL'
  UHandle connCaptTM;       // run-time: 'CPCT'
  uInt32 viServerRef;       // run-time: cleared on load
};

constexpr int32 kInstrRecSizeBytes = 452;
static_assert(sizeof(InstrRec) == kInstrRecSizeBytes, "the VI record is 452 bytes");
// The record of a VI.
inline InstrRec *Rec(InstrHandle vi) { return reinterpret_cast<InstrRec *>(*vi); }

static_assert(offsetof(InstrRec, flags) == 0 && offsetof(InstrRec, nextInstr) == 4 &&
              offsetof(InstrRec, fpHeap) == 8 && offsetof(InstrRec, bdHeap) == 12 && offsetof(InstrRec, cs) == 16 &&
              offsetof(InstrRec, ds) == 20 && offsetof(InstrRec, connTM) == 24 && offsetof(InstrRec, dsTM) == 28 &&
              offsetof(InstrRec, desc) == 32 && offsetof(InstrRec, viPath) == 36 && offsetof(InstrRec, resID) == 40 &&
              offsetof(InstrRec, lastID) == 44 && offsetof(InstrRec, icon) == 48 && offsetof(InstrRec, state) == 52 &&
              offsetof(InstrRec, docMods) == 56 && offsetof(InstrRec, rsrvCnt) == 60 &&
              offsetof(InstrRec, runCnt) == 62 && offsetof(InstrRec, callers) == 64 &&
              offsetof(InstrRec, callees) == 68 && offsetof(InstrRec, hierObj) == 72 &&
              offsetof(InstrRec, dataLog) == 76 && offsetof(InstrRec, retrieve) == 80 &&
              offsetof(InstrRec, buttHid) == 84 && offsetof(InstrRec, rtInstrStyle) == 86 &&
              offsetof(InstrRec, priority) == 88 && offsetof(InstrRec, viType) == 90 &&
              offsetof(InstrRec, prDflts) == 92 && offsetof(InstrRec, kxVers) == 96 &&
              offsetof(InstrRec, nextQVI) == 100 && offsetof(InstrRec, errRec) == 104 &&
              offsetof(InstrRec, rf) == 108 && offsetof(InstrRec, kindData) == 112 &&
              offsetof(InstrRec, name) == 124 && offsetof(InstrRec, historyInfo) == 380 &&
              offsetof(InstrRec, viRsrcModDate) == 384 && offsetof(InstrRec, helpPath) == 388 &&
              offsetof(InstrRec, helpTag) == 392 && offsetof(InstrRec, typeHeapIndex) == 396 &&
              offsetof(InstrRec, flags2) == 400 && offsetof(InstrRec, prefExecSystem) == 404 &&
              offsetof(InstrRec, checkout) == 408 && offsetof(InstrRec, execState) == 412 &&
              offsetof(InstrRec, passwordRec) == 416 && offsetof(InstrRec, viRefList) == 420 &&
              offsetof(InstrRec, rtMenuMode) == 424 && offsetof(InstrRec, rtMenuPath) == 428 &&
              offsetof(InstrRec, rtMenuBar) == 432 && offsetof(InstrRec, retrievers) == 436 &&
              offsetof(InstrRec, title) == 440 && offsetof(InstrRec, connCaptTM) == 444 &&
              offsetof(InstrRec, viServerRef) == 448,
              "the VI record's field offsets are a file format");

// `flags` bits.
enum : uInt32 {
  kVIFlagBadSignal = 0x1,
  kVIFlagBadNode = 0x2,
  kVIFlagBadSubVILink = 0x4,
  kVIFlagBadSubVI = 0x8,
  kVIFlagNotReservable = 0x10,
  kVIFlagParallel = 0x20,
  kVIFlagAutoReclose = 0x40,
  kVIFlagShowConPane = 0x80,
  kVIFlagLoadFP = 0x100,
  kVIFlagNoDiagram = 0x200,
  kVIFlagOpenFP = 0x400,
  kVIFlagReinit = 0x800,
  kVIFlagBreakpoint = 0x1000,
  kVIFlagLocked = 0x2000,
  kVIFlagLoadAndGo = 0x4000,
  kVIFlagAutoWindow = 0x8000,
  kVIFlagCompileBad = 0x10000,
  kVIFlagSubroutine = 0x20000,
  kVIFlagRecordDS = 0x40000,
  kVIFlagCompilerBug = 0x80000,
  kVIFlagTypedef = 0x100000,
  kVIFlagStrictTypedef = 0x200000,
  kVIFlagBadDDO = 0x400000,
  kVIFlagCtlEditChanged = 0x800000,
  kVIFlagSaveParallel = 0x1000000,
  kVIFlagAllowDocMods = 0x2000000,
  kVIFlagInTransaction = 0x4000000,
  kVIFlagNoCompaction = 0x8000000,
  kVIFlagOverlapWarnings = 0x20000000,
  kVIFlagTypePropWarnings = 0x40000000,
  // A VI with none of these bits is runnable.
  kVIBrokenMask = 0x41001F
};

// `flags2` bits.
enum : uInt32 {
  kVI2SuppressBackup = 0x1,
  kVI2FromArchive = 0x2,
  kVI2SystemVI = 0x4,
  kVI2VisibleVI = 0x8,
  kVI2DisposingVI = 0x10,
  kVI2TemplateMask = 0x20,
  kVI2SuppressXaction = 0x40,
  kVI2IsSanityChecking = 0x80,
  kVI2UndoRedoChangedNoTypes = 0x100,
  kVI2ObjIDChgOK = 0x200,
  kVI2VIRefMayNeedHeaps = 0x400,
  kVI2SuppressDocMods = 0x800,
  kVI2ReadOnlyFile = 0x2000,
  kVI2ChangePassword = 0x80000000
};

// The run state: the low 4 bits of `execState`.
enum : uInt32 {
  kVIStateMask = 0xF,
  viBad = 0,
  viIdle = 1,
  viActive = 2,
  viReserved = 4,
  viIdleReserved = 5,
  viActiveReserved = 6,
  viSuspend = 7,
  viRunning = 8,
  viRetrying = 9,
  viIdleRunningReserved = 0xD,
  viActiveRunningReserved = 0xE
};
// The printed name of a run state ("viIdle"); null for a value without one.
const char *VIExecStateName(uInt32 execState);

// VI kinds (`viType`).
enum : int16 {
  kVITypeDialog = 0,
  kVITypeProbe = 1,
  kVITypeNormal = 2,
  kVITypeHolder = 3,
  kVITypeInDiagram = 4,
  kVITypeHierarchy = 5,
  kVITypeControl = 6,
  kVITypeDocument = 7,
  kVITypeProxyCaller = 8,
  kVITypeProxy = 9
};
// What storage does with each kind.
bool VITypeIsValid(int32 viType);
bool VITypeHasPassword(int32 viType);  // also the only kind with a datalog record
bool VITypeHasHistory(int32 viType);
// 'KXCC' for a custom control, 'KXIN' for every other kind.
int32 VITypeFileType(int32 viType);

// The packed word of a version (see MakeVIVersion in kxvirecord.h).
typedef uInt32 VIVersionCode;
// The engine's own version ('vers' 1 of the main resource file, which
// start-up requires to be this value).
constexpr VIVersionCode kEngineVersion = 0x05098099;

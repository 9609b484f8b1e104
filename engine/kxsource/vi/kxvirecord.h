// The VI record and the VI file format: the 452-byte `InstrRec` that names a
// loaded VI and is stored as the header resource 'KXIN', the packed version
// word, the resources a VI file holds and the order they are written in, the
// identity of a VI inside a resource file, and the small sub-records whose
// words are converted between the file's and the processor's byte order.
#pragma once

#include <cstddef>

#include "mgbyteorder.h"
#include "mgpath.h"
#include "mgrsrc.h"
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

// ---- Stored header ----

// Converts the 14 stored numeric fields between the file's and the
// processor's byte order in place. The same routine serves both
// directions: doing it twice gives the record back.
void InstrHdrToStandard(InstrRec *rec);
void InstrHdrFromStandard(InstrRec *rec);
// The handle forms of the two conversions.
void InstrHandleToStandard(InstrHandle vi);
void InstrHandleFromStandard(InstrHandle vi);

// Reads a stored 'KXIN' of any size: cut or zero-extended to 452 bytes and
// converted to the processor's order. Every field is as stored; the loader
// clears and sets the run-time fields itself.
void ReadStoredInstrHdr(const void *bytes, int32 size, InstrRec *rec);
// The header as the saver writes it: the engine's version in `kxVers`, no
// checkout handle, no change bits, the locked bit set when the VI has a
// password, `resID` and `lastID` as given, in standard byte order.
void MakeStoredInstrHdr(const InstrRec &rec, Bool32 hasPassword, int32 resID, int32 lastID,
                        uInt8 out[kInstrRecSizeBytes]);

// Whether the VI can be saved: it is not bad, or it is asked about loaded
// and its diagram is still there.
Bool32 VIIsSavable(InstrHandle vi, Bool32 askLoaded);

// ---- Version words ----

typedef uInt32 VIVersionCode;
// The engine's own version ('vers' 1 of the main resource file, which
// start-up requires to be this value).
constexpr VIVersionCode kEngineVersion = 0x05098099;
enum : uInt32 { kVersStageDevelopment = 0x20, kVersStageAlpha = 0x40, kVersStageBeta = 0x60, kVersStageRelease = 0x80 };
// The packed word of a version: major 0..99, minor, fix 0..9, stage, build 0..99.
VIVersionCode MakeVIVersion(int32 major, int32 minor, int32 fix, int32 stage, int32 build);
// Versions order as unsigned numbers: -1, 0 or 1.
int32 VIVersionCompare(VIVersionCode a, VIVersionCode b);
// "4.5d42", "4.0.2d1", "5.0". Returns out.
PStr VIVersionText(VIVersionCode v, PStr out);
// The version word at the start of a 'vers' resource; 0 or the resource
// error (13 for a resource shorter than the word).
MgErr ReadVersResource(ResFileRefNum rf, int32 id, VIVersionCode *out);

// ---- Identity inside a file ----

// The id of the VI named `name`: the data of the 'RSID' resource of that
// name (compared without case), or 0 when there is none or it is damaged.
int32 VIResIDOfName(ResFileRefNum rf, ConstPStr name);
// Adds the 'RSID' resource of a VI.
MgErr AddVIResID(ResFileRefNum rf, ConstPStr name, int32 id);

// ---- Resource order ----

// How a resource of a VI file is numbered and named.
enum VIResId : int32 { kVIResIdOfVI, kVIResIdFixed, kVIResIdCounter };
enum VIResName : int32 { kVIResNameOfVI, kVIResNameNone, kVIResNameModule };
struct VIResourceRow {
  int32 order;        // 1.. in the order the saver adds them
  int32 type;         // resource type
  VIResId idKind;
  int32 fixedId;      // with kVIResIdFixed
  VIResName nameKind;
  int32 step;         // the save step under which a failure is reported; -1 none
  const char *when;   // when the resource is written
};
// The rows in saving order; *count receives their number.
const VIResourceRow *VIResourceOrder(int32 *count);
// The row of a resource type, or null.
const VIResourceRow *VIResourceRowOf(int32 type);

// ---- Sub-records ----

// 'COUT': three int32 words. The first is written as 1 when the VI is not
// locked and 0 when it is; the other two as they stand.
constexpr int32 kCheckoutSize = 12;
void MakeStoredCheckout(const int32 words[3], Bool32 locked, uInt8 out[kCheckoutSize]);
// 13 when the record is shorter than 12 bytes.
MgErr ReadStoredCheckout(const void *bytes, int32 size, int32 words[3]);

// 'DLDR': seven int32 words of which the sixth is not converted; only the
// first (a log path is present) means anything in a file.
constexpr int32 kDatalogRecSize = 28;
void DatalogRecToStandard(uInt8 rec[kDatalogRecSize]);
void DatalogRecFromStandard(uInt8 rec[kDatalogRecSize]);

// 'CPMp': int16 count, then count int16 entries. Converted in place within
// `size` bytes; 13 when the count does not fit (nothing is converted).
MgErr ConPaneMapStandardize(uInt8 *bytes, int32 size, int32 direction);

// 'HIST': the 40-byte history record; its last word is converted only when
// its version (the first word) is 2 or more.
constexpr int32 kHistoryRecSize = 40;
// 13 when fewer than 40 bytes lie at `bytes`.
MgErr HistoryRecStandardize(uInt8 *bytes, int32 size, int32 direction);

// 'VICD': whether the code is for this processor. The newer header has
// 'code' at offset 20 and the platform tag at 4; the older one has the tag
// at 16. False for a header too short to tell.
Bool32 VICodeIsForThisPlatform(const void *code, int32 size);

// ---- Resource counter ----

// The engine-wide counter that numbers the resources objects write beside
// their heaps. Set to the VI's id + 1 before a VI is written; every request
// increments it and answers the new value.
int32 SetRsrcCounter(int32 value);
int32 GetRsrcCounter();
int32 PeekRsrcCounter();
// Before an object's Save method: the counter goes into its scratch word;
// before its Load method: the counter is set back from that word, so the
// Load method asks for the ids its Save method used.
void ObjNoteRsrcCounter(UHandle heap, int32 obj);
void ObjRestoreRsrcCounter(UHandle heap, int32 obj);

// ---- File types ----

// The code of a file type in the file lists of a save with options; an
// unknown type is reported and answers 0.
int32 FileTypeToTypeEnum(int32 fileType, int32 referrerType);
// The wildcard type of a name search: a VI or a custom control.
constexpr int32 kVIWildcardType = kx::FourCC("VI* ");
// 1 when the file exists and has the type (for the wildcard, 'KXIN' or
// 'KXCC'); a path whose folder is a VI library is looked up as a member.
Bool32 FileHasVIType(Path path, int32 type);

// The resource types of a VI file.
namespace virsrc {
constexpr int32 kBDHP = kx::FourCC("BDHP"), kBDPW = kx::FourCC("BDPW"), kCOUT = kx::FourCC("COUT"),
                kCPCT = kx::FourCC("CPCT"), kCPMp = kx::FourCC("CPMp"), kCPST = kx::FourCC("CPST"),
                kCPTM = kx::FourCC("CPTM"), kDFDS = kx::FourCC("DFDS"), kDLDR = kx::FourCC("DLDR"),
                kDLLP = kx::FourCC("DLLP"), kDSTM = kx::FourCC("DSTM"), kDTHP = kx::FourCC("DTHP"),
                kFPHP = kx::FourCC("FPHP"), kFPTD = kx::FourCC("FPTD"), kFTAB = kx::FourCC("FTAB"),
                kHBIN = kx::FourCC("HBIN"), kHBUF = kx::FourCC("HBUF"), kHIST = kx::FourCC("HIST"),
                kHLPP = kx::FourCC("HLPP"), kHLPT = kx::FourCC("HLPT"), kICON = kx::FourCC("ICON"),
                kKSTX = kx::FourCC("KSTX"), kKXCC = kx::FourCC("KXCC"), kKXIN = kx::FourCC("KXIN"),
                kKXSB = kx::FourCC("KXSB"), kLIbd = kx::FourCC("LIbd"), kLIds = kx::FourCC("LIds"),
                kLIfp = kx::FourCC("LIfp"), kLIsb = kx::FourCC("LIsb"), kLIvi = kx::FourCC("LIvi"),
                kPLAT = kx::FourCC("PLAT"), kPTH0 = kx::FourCC("PTH0"), kRSID = kx::FourCC("RSID"),
                kRTMP = kx::FourCC("RTMP"), kSTRG = kx::FourCC("STRG"), kTITL = kx::FourCC("TITL"),
                kTRec = kx::FourCC("TRec"), kVICD = kx::FourCC("VICD"), kVers = kx::FourCC("vers"),
                kicl4 = kx::FourCC("icl4"), kicl8 = kx::FourCC("icl8");
}  // namespace virsrc

// The file routines of the run-time library: file refnums handed to VIs,
// typed and line reads, writes with end-of-line conversion, positioning,
// end of file, range locks, file and folder information, move, copy and
// delete of trees, folder listing, the path routines, the date and time
// texts, the refnum calls for external code and the posted dialog requests.
// Datalog refnums share the jar and go to the datalog routines.
//
// Position modes: 0 from the start, 1 from the end, 2 from the current
// position. Open modes 0 read/write, 1 read-only, 2 write-only, 3 write-only
// truncate; deny modes 0 deny read/write, 1 deny write-only, 2 deny none.
#pragma once

#include "kxdatalog.h"
#include "kxdatatype.h"
#include "mgfile.h"
#include "mgoccur.h"
#include "mgpath.h"
#include "mgtypes.h"

struct DataSpace;
struct DeferredCallRec;
typedef DeferredCallRec **DeferredCallHandle;

// Run-time routine indexes.
enum : int32 {
  kFPAccessRightsIndex = 812,
  kFPArrToPathIndex = 813,
  kFPBuildPathIndex = 814,
  kRTFPCloseIndex = 815,
  kFPCopyIndex = 816,
  kFPDeleteIndex = 817,
  kFPEOFIndex = 818,
  kFPFileOrFolderInfoIndex = 819,
  kFPFlushIndex = 820,
  kFPDefaultFolderIndex = 821,
  kFPListFolderIndex = 822,
  kFPLockRangeIndex = 823,
  kFPMoveIndex = 824,
  kRTFPNewFileIndex = 825,
  kFPNewFolderIndex = 826,
  kRTFPOpenIndex = 827,
  kFPPathToArrIndex = 828,
  kFPPathTypeIndex = 829,
  kFPReadIndex = 830,
  kFPRefnumToPathIndex = 831,
  kFPNothingIndex = 832,
  kFPSeekIndex = 833,
  kFPStripPathIndex = 834,
  kFPVIPathIndex = 835,
  kFPVILibIndex = 836,
  kFPVolumeInfoIndex = 837,
  kFPWriteIndex = 838,
  kDateLStrIndex = 839,
  kTimeLStrIndex = 840,
  kNewPostedEvtHandleIndex = 845,
  kRTSetCleanupProcIndex = 860,
  kFPIsARefnumIndex = 886,
  kFIsARefNumIndex = 1057,
  kFNewRefNumIndex = 1058,
  kFDisposeRefNumIndex = 1059,
  kFRefNumToFDIndex = 1060,
  kFRefNumToPathIndex = 1061,
  kFArrToPathIndex = 1062,
  kFPathToArrIndex = 1063,
  kFPTypeAndCreatorIndex = 1070,
  kFPReadConvertIndex = 1086,
  kFPTmpDirIndex = 1093,
};

// FPWrite option bits: 0 the older flattened form, 1 end-of-line conversion
// of strings, 2 keep the leading length or dimension words.
enum : int32 { kFPWriteOldForm = 1, kFPWriteConvertEOL = 2, kFPWriteKeepSizes = 4 };

// Read and write at most this many bytes of an untyped read at once; a
// larger count is first cut to what remains of the file.
constexpr int32 kFPReadBigCount = 0x100000;
// Line reads look for the line end in chunks of this size.
constexpr int32 kFPLineChunk = 1024;

extern "C" {
// ---- Refnums ----
MgErr RTFPOpen(Path path, int32 openMode, int32 denyMode, const int32 *typePlace, const void *typeBase,
               LVRefNum *refnum, Bool32 convert);
MgErr RTFPNewFile(Path path, int32 denyMode, LStrHandle group, const int32 *permissions, UHandle typeBlock,
                  int32 typeOffset, LVRefNum *refnum, Bool32 replace);
MgErr RTFPClose(LVRefNum refnum);
MgErr FPFlush(LVRefNum refnum);
MgErr FPRead(LVRefNum refnum, ConstTDPtr refTD, int32 mode, int32 offset, ConstTDPtr streamTD, Bool32 convertEOL,
             const void *count, Bool32 lineMode, int32 *position, void *data, ConstTDPtr dataTD, ConstTDPtr countTD,
             Bool32 oldForm);
MgErr FPReadConvert(const void *block, const void *count, Bool32 lineMode, int32 *position, void *data,
                    ConstTDPtr dataTD, ConstTDPtr countTD, uInt32 nodeFlags);
MgErr FPWrite(LVRefNum refnum, ConstTDPtr refTD, int32 mode, int32 offset, ConstTDPtr dataTD, const void *data,
              int32 *position, int32 options);
MgErr FPSeek(LVRefNum refnum, const int32 *typePlace, const void *typeBase, int32 mode, int32 offset,
             int32 *position);
MgErr FPEOF(LVRefNum refnum, const void *typeBase, int32 typeOffset, int32 mode, int32 offset, int32 *end);
MgErr FPLockRange(LVRefNum refnum, int32 mode, int32 offset, int32 count, Bool32 lock);
Bool32 FPIsARefnum(LVRefNum refnum, int32 kind, int32 subkind);
MgErr FPRefnumToPath(LVRefNum refnum, Path *path);
void FPNothing();

// ---- Files and folders ----
MgErr FPAccessRights(Path path, LStrHandle owner, LStrHandle group, const int32 *permissions, LStrHandle *ownerOut,
                     LStrHandle *groupOut, int32 *permissionsOut);
MgErr FPTypeAndCreator(Path path, LStrHandle type, LStrHandle creator, LStrHandle *typeOut, LStrHandle *creatorOut);
MgErr FPFileOrFolderInfo(Path path, Bool32 *folder, int32 *size, uInt32 *modified);
MgErr FPVolumeInfo(Path *path, float64 *total, float64 *used, float64 *freeBytes);
MgErr FPMove(Path source, Path target, Path *final);
MgErr FPCopy(Path source, Path target, Path *final);
MgErr FPDelete(Path path);
MgErr FPNewFolder(Path path, LStrHandle group, const int32 *permissions);
MgErr FPListFolder(Path folder, LStrHandle pattern, const int32 *typePlace, const void *typeBase, UHandle *files,
                   UHandle *folders);

// ---- Paths ----
MgErr FPBuildPath(Path base, const void *name, ConstTDPtr nameTD, Path *result);
MgErr FPStripPath(Path path, Path *parent, LStrHandle *name);
MgErr FPPathType(Path path, int32 *type);
MgErr FPArrToPath(UHandle strings, Bool32 relative, Path *path);
MgErr FPPathToArr(Path path, Bool32 *relative, UHandle *strings);
MgErr FArrToPath(UHandle strings, int32 relative, Path *path);
MgErr FPathToArr(Path path, int32 *relative, UHandle *strings);
MgErr FPVILib(Path *path);
MgErr FPTmpDir(Path *path);
MgErr FPDefaultFolder(Path *path);
MgErr FPVIPath(Path viPath, Path *path);

// ---- Date and time texts ----
MgErr DateLStr(LStrHandle *text, uInt32 secs, int32 format);
MgErr TimeLStr(LStrHandle *text, uInt32 secs, int32 format);

// ---- The file refnum jar for external code ----
Bool32 FIsARefNum(LVRefNum refnum);
MgErr FNewRefNum(Path path, FileDesc fd, LVRefNum *refnum);
MgErr FDisposeRefNum(LVRefNum refnum);
MgErr FRefNumToFD(LVRefNum refnum, FileDesc *fd);
MgErr FRefNumToPath(LVRefNum refnum, Path path);

// ---- Posted dialog requests ----
// The record posted for a dialog request (kinds: 0 file dialog, 1 one-button
// and 2 two-button dialog, 3 to 7 the call-by-reference node's requests, 8
// the datalog conversion question); null for another kind or no memory.
DeferredCallHandle NewPostedEvtHandle(void *request, int32 kind, Occurrence occurrence, const int32 *liveGeneration,
                                      int32 generation, DataSpace *dataSpace);
}

// Request procedures of the posted dialogs (the kind's procedure, given the
// request block); each answers 0 so that the occurrence fires.
int32 PostedFileDialog(int32 request);
int32 PostedOneButton(int32 request);
int32 PostedTwoButton(int32 request);
int32 PostedDatalogQuestion(int32 request);

// The file-refnum clean-up of a VI: a refnum handed to a VI is closed when
// that VI stops (RTSetCleanupProc, mode 2 registers, 0 removes).
typedef MgErr (*RTCleanupProc)(LVRefNum value);
MgErr RTSetCleanupProc(RTCleanupProc proc, LVRefNum value, int32 mode);
// Runs and forgets every clean-up item registered while `key` (a data
// space, or null outside any VI) was running.
void RTRunCleanupProcs(const void *key);

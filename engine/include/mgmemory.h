/* Memory zones: relocatable handles and fixed pointers in the DS zone (data
   that VIs and external code see) and the AZ zone (the application's own
   records). Both zones draw on one pool, so a pointer of one zone is a
   pointer of the other.

   A failed allocation answers null (new handles and pointers) or 2 (size
   changes, copies, more master pointers) and leaves a pending memory-full
   condition, reported later with ReportMemFull. Negative sizes and counts are
   refused without that condition: null from the new forms, 1 from the others.
   Functions given an invalid handle report error 3 through DBMgErr, except
   the check functions and AZHLock/AZHUnlock, which only answer 3. */
#ifndef MGMEMORY_H
#define MGMEMORY_H

#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int32 totFreeSize, maxFreeSize, nFreeBlocks;
  int32 totAllocSize, maxAllocSize;
  int32 nPointers, nUnlockedHdls, nLockedHdls;
  int32 reserved; /* always -1 */
  int32 zone;     /* the zone the record describes */
} MemStatRec;

typedef void (*MemFullProc)(void);

MgErr InitMemoryZones(void);
void ExitMemoryZones(void);

/* DS zone */
UHandle DSNewHandle(int32 size);
UHandle DSNewHClr(int32 size);
UPtr DSNewPtr(int32 size);
UPtr DSNewPClr(int32 size);
MgErr DSDisposeHandle(UHandle h);
MgErr DSDisposePtr(UPtr p);
int32 DSGetHandleSize(UHandle h);
MgErr DSSetHandleSize(UHandle h, int32 size);
MgErr DSSetHSzClr(UHandle h, int32 size);
MgErr DSHandToHand(UHandle *hp);
MgErr DSHandAndHand(UHandle src, UHandle dst);
MgErr DSPtrAndHand(UPtr p, UHandle h, int32 n);
MgErr DSPtrToHand(UPtr p, UHandle *hp, int32 n);
MgErr DSPtrToXHand(UPtr p, UHandle h, int32 n);
UHandle DSRecoverHandle(UPtr p);
MgErr DSMoreMasters(void);
MgErr DSCheckHandle(UHandle h);
MgErr DSCheckPtr(UPtr p);
int32 DSMaxMem(void);
MgErr DSMemStats(MemStatRec *msr);
MgErr DSHeapCheck(Bool32 print);
MemFullProc DSSetMemFullProc(MemFullProc proc);
Bool32 DSIsValidHandle(UHandle h);

/* AZ zone */
UHandle AZNewHandle(int32 size);
UHandle AZNewHClr(int32 size);
UPtr AZNewPtr(int32 size);
UPtr AZNewPClr(int32 size);
MgErr AZDisposeHandle(UHandle h);
MgErr AZDisposePtr(UPtr p);
int32 AZGetHandleSize(UHandle h);
MgErr AZSetHandleSize(UHandle h, int32 size);
MgErr AZSetHSzClr(UHandle h, int32 size);
MgErr AZHandToHand(UHandle *hp);
MgErr AZHandAndHand(UHandle src, UHandle dst);
MgErr AZPtrAndHand(UPtr p, UHandle h, int32 n);
MgErr AZPtrToHand(UPtr p, UHandle *hp, int32 n);
MgErr AZPtrToXHand(UPtr p, UHandle h, int32 n);
UHandle AZRecoverHandle(UPtr p);
MgErr AZMoreMasters(void);
MgErr AZCheckHandle(UHandle h);
MgErr AZCheckPtr(UPtr p);
int32 AZMaxMem(void);
MgErr AZMemStats(MemStatRec *msr);
MgErr AZHeapCheck(Bool32 print);
MemFullProc AZSetMemFullProc(MemFullProc proc);
Bool32 AZIsValidHandle(UHandle h);
MgErr AZHLock(UHandle h);
MgErr AZHUnlock(UHandle h);
int32 AZHGetState(UHandle h);
void AZHSetState(UHandle h, int32 state);
MgErr AZHPurge(UHandle h);
MgErr AZHNoPurge(UHandle h);
MgErr AZCompact(void);
void AZScheduleCompact(void);
MgErr AZHandToDSHand(UHandle *hp);

/* Memory-full condition */
typedef struct {
  int32 value;      /* the value noted with the failure */
  int32 failedSize; /* the size that could not be had */
  int32 zero1, zero2;
} MemFullRec;
Bool32 MemFullPending(MemFullRec *rec);
void ClearMemFull(void);
void SetMemFullStrings(CPStrHandle list);
void ReportMemFull(int32 index, int32 flags);
void ToggleMemChecking(void);

void SwapBlock(UPtr a, UPtr b, int32 n);

#ifdef __cplusplus
}
#endif

#endif

// The progress slot: one procedure, installed by the current long
// operation (a mass compile, the loading dialog), to which the loader,
// linker, compiler and saver report what they are doing. Reports made
// while no procedure is installed answer 1 (go on).
#pragma once

#include "kxvirecord.h"
#include "mgpath.h"
#include "mgtypes.h"

// Report kinds.
enum : int32 {
  kProgressLoading = 1,
  kProgressCannotFind = 2,
  kProgressCompiling = 3,
  kProgressCheck = 4,
  kProgressSaving = 5
};
// Answers: 1 go on, 3 and 4 the choices offered when a file is not found,
// 5 cancel.
enum : int32 { kProgressGoOn = 1, kProgressChoice3 = 3, kProgressChoice4 = 4, kProgressCancel = 5 };

typedef int32 (*ProgressProc)(void *context, int32 kind, ConstPStr name, Path path, int32 current, int32 total,
                              int32 fileType);

// Installs the procedure; 1, or 0 when one is installed already (the first
// claimant keeps it).
Bool32 ClaimProgressSlot(ProgressProc proc, void *context);
// Removes the procedure and answers its context; releasing an empty slot
// is a consistency failure (null).
void *ReleaseProgressSlot();
Bool32 ProgressSlotClaimed();

int32 ProgressLoading(ConstPStr name, Path path, int32 fileType);
int32 ProgressCannotFind(ConstPStr name, Path path, int32 fileType);
int32 ProgressCompiling(InstrHandle vi, Path path, int32 current, int32 total);
int32 ProgressCheck(Path path);
// With no path, the VI's own path is reported.
int32 ProgressSaving(InstrHandle vi, Path path, int32 current, int32 total);

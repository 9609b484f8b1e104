// VI run control: starting, ending, suspending, resuming, aborting and
// resetting top-level runs, run-time error reports, priority inheritance,
// panel attachment, and the calls into a VI's compiled procedures.
#pragma once

#include "kxdataspace.h"
#include "kxinstrrec.h"
#include "mgtypes.h"

// Refusals of a run.
enum : MgErr {
  kRunErrState = 1000,     // the state forbids a run
  kRunErrNoPanel = 1001,   // the front-panel heap is not loaded
  kRunErrCtlError = 1002,  // a front-panel control is in error
  kRunErrBroken = 1003     // the VI is broken
};

// `state` bits of the VI record used by run control.
enum : uInt32 {
  kVIStateSingleStep = 0x80,
  kVIStateHighlight = 0x100,
  kVIStateStartStepping = 0x200,
  kVIStateRunContinuously = 0x400,
  kVIStateRunMode = 0x80000
};
enum : uInt32 { kVIStateUndoneSuspend = 12 };

// User events this part posts to the application window (-2).
enum : int32 {
  kExecUEOpenFP = 1,
  kExecUECloseFP = 2,
  kExecUEDone = 6,
  kExecUESuspend = 7,
  kExecUEReset = 8,
  kExecUERunState = 9
};

// ---- Starting and stopping ----
MgErr DoRunCommand(UHandle vi, Bool32 forced);
void ExecRunContinuously(UHandle vi);
MgErr ExecGo(DataSpace *ds);
MgErr LocalGoRights(UHandle vi, DataSpace *ds);
void ExecQueueGo(DataSpace *ds, int32 priority);
extern "C" void Done(DataSpace *ds);
void ExecDoneEvent(DataSpace *ds);
MgErr AbortVI(UHandle vi);
MgErr ExecAbortDS(DataSpace *ds);
void ExecResetVI(DataSpace *ds);
void ExecResetWait(UHandle vi);

// ---- Elements that wait for the user-interface thread ----
extern "C" int32 ExecOpenFP(UHandle vi, QElement *qe);
extern "C" int32 ExecCloseFP(UHandle vi, QElement *qe);
extern "C" void Suspend(DataSpace *ds);
void ExecSuspendEvent(DataSpace *ds);
extern "C" void PostReset(DataSpace *ds, UHandle errorVI, int32 object, int32 errorCode);
void ExecResetEvent(UHandle dsh, UHandle errorVI, int32 object, int32 errorCode, int32 runCount);

// ---- Resuming ----
void ExecResumeSuspended(UHandle vi);
void ExecResumeVI(UHandle vi);
void ExecRetry(DataSpace *ds);
void ExecResume(DataSpace *ds);

// ---- Other operations ----
void PropagatePriorities(UHandle vi);
void ExecReserveCallees(UHandle vi);
void ExecReleaseCallees(UHandle vi);
void ExecRefreshRunState(UHandle vi);
void ExecPostRunState(ExecContext *context, UHandle vi);
void ExecAttachFPHeap(DataSpace *ds, UHandle fpHeap, Bool32 recording);
void ExecSetPanelShown(UHandle fpHeap, Bool32 shown);
void ExecSwitchPanelDS(UHandle fpHeap, DataSpace *fromDS, DataSpace *toDS);
// The data space a panel heap is attached to, or null.
DataSpace *ExecPanelDS(UHandle fpHeap);
extern "C" void OpenSubWindow(UHandle vi);
extern "C" void VIErrorNotify(UHandle vi, DataSpace *ds, UHandle errorVI, int32 object, int32 errorCode);

// ---- Compiled procedures ----
MgErr ExecInitDSCodePtrs(DataSpace *ds);
MgErr ExecInitDS(DataSpace *ds);
// Attaches a code segment (a handle of NewCodeSegment) to a data space:
// stores its slot-filling procedure and relocates it. A segment whose
// header or relocation list does not fit the block, or whose relocation
// fails, marks the VI's code bad ("Compile bad" and "Compiler Bug").
void ExecAttachCode(UHandle codeBlock, DataSpace *ds);
MgErr ExecGoProc(DataSpace *ds);
QElement *ExecRetryProc(DataSpace *ds);
QElement *ExecResumeProc(DataSpace *ds);
MgErr ExecResetProc(DataSpace *ds, QElement *qe);
MgErr ExecDisposeDS(DataSpace *ds);
MgErr ExecLoadProc(DataSpace *ds);
MgErr ExecSaveProc(DataSpace *ds);
MgErr ExecErrorStop(DataSpace *ds, intptr_t a, intptr_t b, intptr_t c);
MgErr ExecConstantProc(DataSpace *ds);
MgErr ExecRngChkProc(DataSpace *ds, intptr_t a, intptr_t b, intptr_t c);
MgErr ExecSetAllDefaults(DataSpace *ds, intptr_t a);
MgErr ExecDCOCopyProc(DataSpace *ds, intptr_t a, intptr_t b, intptr_t c);
MgErr ExecDCOCopyToOpProc(DataSpace *ds, intptr_t a, intptr_t b);
MgErr ExecDCOCopyFrOpProc(DataSpace *ds, intptr_t a, intptr_t q);

// ---- VI states (the VI windows' setters; they redraw through a hook) ----
uInt32 VIExecState(UHandle vi);
void SetVIActive(UHandle vi);
void SetVIIdle(UHandle vi);
void SetVIReserved(UHandle vi);
void SetVIUnreserved(UHandle vi);
void SetVIRunningState(UHandle vi);
void SetVISuspended(UHandle vi);
void SetVIRetrying(UHandle vi);
void SetVISuspendUndone(UHandle vi);
// Whether a top-level run has made the engine busy (for WBackground).
Bool32 ExecEngineBusy();
// The execution systems stopped: no run is under way any more, and a later
// start begins with the engine idle.
void ExecClearEngineBusy();
void MarkCallersNotReservable(UHandle vi);
void UnmarkCallersNotReservable(UHandle vi);

// ---- The VI's callers and subVIs ----
// `callers` and `callees` hold an int16 count, then the handles packed.
int32 VIListCount(UHandle list);
UHandle VIListAt(UHandle list, int32 index);
MgErr VIListAdd(UHandle *list, UHandle vi);

// ---- User events ----
// The words that follow the sub-kind in a user event (words 3 to 7).
enum : int32 { kExecUserEventWords = 5 };
// Posts to the application window's queue (up to five words); with
// `replace` an equal event still queued (same code and words) stands for
// this one.
MgErr ExecPostUserEvent(int32 code, const int32 *words, int32 count, Bool32 replace);
// Whether the engine serves user events of this sub-kind (the codes above).
Bool32 ExecServesUserEvent(int32 code);
// The application event handler's part for the codes above.
void ExecHandleUserEvent(int32 code, const int32 *words, int32 count);
// Takes the engine's events out of the application window's queue and
// hands them to the handler, in order, until none is left (where no main
// loop runs); the number handled.
int32 ExecDispatchUserEvents();
// The engine's events in the application window's queue.
int32 ExecPendingUserEvents();

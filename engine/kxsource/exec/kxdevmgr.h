// The device manager's tick: a thread that wakes every "CDIntervalTicks"
// milliseconds of the platform clock, counts the count-down register and the
// shared slice word down and calls the execution engine's tick hook; and the
// main loop's wake-up event with the asynchronous device thread, which are
// the window manager's waker (started here when the window manager has not
// started it).
#pragma once

#include "mgthread.h"
#include "mgtypes.h"

typedef void (*DevTickHook)();

// The interval: 1 ms when the execution engine runs single-threaded, else
// "CDIntervalTicks" (default 55; negative means 55). Sets the system
// timer's period to its finest unless "useDefaultTimer", hands
// "useAsyncDeviceCalls" to the device list and makes sure the main loop's
// wake-up event and the asynchronous device thread exist; 0 or an error. A
// second start without a finish is a consistency failure (and changes
// nothing). The tick thread is started later, by the first slice that runs
// code (DevMgrStartTicks). DevMgrFinish stops the tick thread when it was
// started, and the other two when DevMgrInit started them, and gives the
// timer's period back.
MgErr DevMgrInit(Bool32 singleThreaded = 0);
void DevMgrFinish();
inline void DevMgrShutdown() { DevMgrFinish(); }
Bool32 DevMgrRunning();
// Starts the tick thread the first time (any thread; cheap once it runs).
// True while it runs; false when the device manager is not running or the
// thread could not start, which is not tried again until the next
// DevMgrInit: the caller then runs its slices without a quantum, as when
// DevMgrInit failed.
bool DevMgrStartTicks();
// Whether the tick thread has been started since DevMgrInit.
Bool32 DevMgrTicking();
// One tick's work, as the tick thread does it: the count-down register by
// 1 (not below 0), the shared slice word by 1 when above 0, then the hook.
void DevMgrTick();
int32 DevMgrIntervalMs();
Bool32 DevMgrUseAsyncDeviceCalls();

void SetCDReg(int32 n);
int32 GetCDReg();
void SetTickHook(DevTickHook hook);
inline void SetDevTickProc(DevTickHook hook) { SetTickHook(hook); }
// The main loop's wake-up event while the device manager runs, else null.
MgEvent *DevMgrMainLoopEvent();

// The occurrence manager's flag block: four words, the second the slice
// word shared by every context in single-threaded mode.
int32 *OccFlagBlock();
inline int32 *SharedSliceWord() { return OccFlagBlock() + 1; }

// A context's slice address: the shared word in single-threaded mode, its
// own word otherwise; the selector is the process's data-segment selector.
void InitSlicePointer(int32 **address, int32 *selector, int32 *own, Bool32 singleThreaded);
inline void DevTickWord(int32 **address, int32 *selector, int32 *own, Bool32 useShared) {
  InitSlicePointer(address, selector, own, useShared);
}

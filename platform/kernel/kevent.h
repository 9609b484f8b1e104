// Events and the wait on them. An event lives in the caller's memory (a
// device extension, a stack frame) and is made ready by KeInitializeEvent.
// All waiters share one dispatcher lock, as in the kernel, so an event is a
// plain record that can be copied into zeroed memory.
#pragma once

#include "kirql.h"
#include "ktypes.h"

enum EVENT_TYPE { NotificationEvent, SynchronizationEvent };

struct KEVENT {
  LONG Type;                  // EVENT_TYPE
  volatile LONG SignalState;  // 1 while set
};
using PKEVENT = KEVENT *;

enum KWAIT_REASON { Executive, UserRequest };

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
// Sets the event and wakes its waiters (a synchronization event releases
// one and clears itself); returns the previous state.
LONG KeSetEvent(PKEVENT event, KPRIORITY increment, BOOLEAN wait);
void KeClearEvent(PKEVENT event);
LONG KeResetEvent(PKEVENT event);
LONG KeReadStateEvent(PKEVENT event);

// Waits for the event: without a time-out (null) for good, else for the
// relative time given as a negative count of 100 ns units (a zero time-out
// only tests the event). STATUS_SUCCESS or STATUS_TIMEOUT. Waiting with a
// time-out other than zero above APC level is a fault.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);

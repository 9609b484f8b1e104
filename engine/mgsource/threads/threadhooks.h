// Test hooks of the thread manager.
#pragma once

#include "mgthread.h"
#include "mgtypes.h"

namespace kx {

// How long closing a thread waits for it to end (10,000 ms normally), so
// that a test can see a thread left running without waiting ten seconds.
void SetThreadEndWaitMs(int32 ms);

// True when a wait on the event would block at once: no signal in its word
// and none left in its system event, so the wait sleeps until the next
// ThEventSignal.
bool ThEventWaitWouldBlock(MgEvent *event);

// Waits until a thread is blocked in ThEventWait on the event and the
// event's system event is not set.
void ThEventWaitIdle(MgEvent *event);

// Waits until a thread sleeps in ThDeadlineEventWait on the event with
// nothing left to do at the clock's present time: no change of the deadline
// waiting for it, and the deadline not come (or none). Tests of timers check
// "not fired yet" after it instead of sleeping.
void ThDeadlineEventWaitIdle(MgDeadlineEvent *event);

}  // namespace kx

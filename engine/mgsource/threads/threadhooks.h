// Test hooks of the thread manager.
#pragma once

#include "mgthread.h"
#include "mgtypes.h"

namespace kx {

// How long closing a thread waits for it to end (10,000 ms normally), so
// that a test can see a thread left running without waiting ten seconds.
void SetThreadEndWaitMs(int32 ms);

// Waits until a thread sleeps in ThDeadlineEventWait on the event with
// nothing left to do at the clock's present time: no change of the deadline
// waiting for it, and the deadline not come (or none). Tests of timers check
// "not fired yet" after it instead of sleeping.
void ThDeadlineEventWaitIdle(MgDeadlineEvent *event);

}  // namespace kx

// System time for kernel code, from the platform clock. Drivers wait for
// hardware by polling the system time; under the platform's test clock each
// reading moves the clock on by a small step (10 us unless a test sets
// another), so that a bounded poll ends after a known number of readings
// and a test never sleeps.
#pragma once

#include "ktypes.h"

// 100 ns units since 1601-01-01.
void KeQuerySystemTime(PLARGE_INTEGER time);
// Waits the given microseconds (moves the test clock on by as much).
void KeStallExecutionProcessor(ULONG microseconds);

namespace kxkernel {

// The step each reading of the system time adds under the test clock.
void SetTimeReadingStepUs(LONG microseconds);

}  // namespace kxkernel

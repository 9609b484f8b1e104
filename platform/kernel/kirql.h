// Interrupt levels and spin locks. Each thread is one processor here: its
// level is a per-thread value, raised by spin locks and by interrupt
// delivery. Interrupts pending for a line above the thread's level are
// delivered when the level falls below it (kinterrupt.h).
#pragma once

#include "ktypes.h"

using KIRQL = UCHAR;
using PKIRQL = KIRQL *;

constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;
constexpr KIRQL HIGH_LEVEL = 31;

KIRQL KeGetCurrentIrql();
// Raising to a lower level, or lowering to a higher one, is a fault.
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);

// A spin lock: 0 while free, else the holding thread's number. Zeroed
// memory is a free lock, as KeInitializeSpinLock leaves it.
using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK *;

void KeInitializeSpinLock(PKSPIN_LOCK lock);
// Raises to dispatch level and takes the lock. Taking a lock the thread
// already holds (which would hang a processor for good) is a fault.
void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql);
// The same at dispatch level or above, without changing the level.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);

namespace kxkernel {

// A fault when the thread's level is above `maximum`; `what` names the
// call in the report.
void CheckIrqlAtMost(KIRQL maximum, const char *what);

// Spin lock primitives without a level change, for the layer's own locks
// (interrupt objects).
void SpinLockTake(PKSPIN_LOCK lock, const char *what);
void SpinLockGive(PKSPIN_LOCK lock, const char *what);

// Sets the calling thread's level without delivering anything; for the
// interrupt dispatcher only.
void SetThreadIrql(KIRQL irql);

}  // namespace kxkernel

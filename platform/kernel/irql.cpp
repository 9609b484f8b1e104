/*
 * Keeps a simulated interrupt level for each thread and builds spin locks on top of it. A lock
 * word is 0 when free and otherwise holds the owner's thread mark, which is how a repeated take or
 * a foreign release is noticed. Lowering the level through KeLowerIrql also delivers the
 * interrupts held off meanwhile.
 */
#include <sched.h>

#include "kinterrupt.h"
#include "kirql.h"
#include "kviolation.h"
#include "thread.h"

namespace {

thread_local KIRQL tIrql = PASSIVE_LEVEL;

ULONG_PTR ThreadMark() { return static_cast<ULONG_PTR>(kxplat::CurrentThreadId()); }

}  // namespace

namespace kxkernel {

void CheckIrqlAtMost(KIRQL maximum, const char *what) {
  if (tIrql > maximum)
    ReportFault(Fault::Irql, "%s called at interrupt level %u (at most %u allowed)", what, tIrql, maximum);
}

// Sets the level with no direction check and no interrupt delivery, unlike KeLowerIrql.
void SetThreadIrql(KIRQL irql) { tIrql = irql; }

void SpinLockTake(PKSPIN_LOCK lock, const char *what) {
  const ULONG_PTR me = ThreadMark();
  // A relaxed load is enough: only this thread stores its own mark, so no other thread can make
  // the comparison true.
  if (__atomic_load_n(lock, __ATOMIC_RELAXED) == me) {
    ReportFault(Fault::SpinLock, "%s: spin lock %p taken again by the thread that holds it", what,
                static_cast<void *>(lock));
    return;  // taking it would hang this processor for good
  }
  for (;;) {
    // Reset on every pass, because a failed exchange overwrites it with the holder's mark;
    // comparing against that next time would take the lock from its holder.
    ULONG_PTR expected = 0;
    if (__atomic_compare_exchange_n(lock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
    sched_yield();
  }
}

// A mismatch is reported and leaves the lock word unchanged.
void SpinLockGive(PKSPIN_LOCK lock, const char *what) {
  const ULONG_PTR me = ThreadMark();
  ULONG_PTR expected = me;
  if (!__atomic_compare_exchange_n(lock, &expected, 0, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED))
    ReportFault(Fault::SpinLock, "%s: spin lock %p released by a thread that does not hold it", what,
                static_cast<void *>(lock));
}

}  // namespace kxkernel

KIRQL KeGetCurrentIrql() { return tIrql; }

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
  if (newIrql < tIrql)
    kxkernel::ReportFault(kxkernel::Fault::Irql, "KeRaiseIrql to %u below the current level %u", newIrql, tIrql);
  *oldIrql = tIrql;
  tIrql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
  if (newIrql > tIrql)
    kxkernel::ReportFault(kxkernel::Fault::Irql, "KeLowerIrql to %u above the current level %u", newIrql, tIrql);
  tIrql = newIrql;
  // Lines that were held off while this processor ran above them.
  kxkernel::DeliverPendingInterrupts();
}

void KeInitializeSpinLock(PKSPIN_LOCK lock) { *lock = 0; }

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
  kxkernel::CheckIrqlAtMost(DISPATCH_LEVEL, "KeAcquireSpinLock");
  *oldIrql = tIrql;
  // Raised before the lock is taken, so the lock is not held below DISPATCH_LEVEL.
  if (tIrql < DISPATCH_LEVEL) tIrql = DISPATCH_LEVEL;
  kxkernel::SpinLockTake(lock, "KeAcquireSpinLock");
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) {
  // Released before lowering, since KeLowerIrql delivers interrupts and a routine run there on
  // this thread may want the same lock.
  kxkernel::SpinLockGive(lock, "KeReleaseSpinLock");
  KeLowerIrql(newIrql);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
  if (tIrql < DISPATCH_LEVEL)
    kxkernel::ReportFault(kxkernel::Fault::Irql, "KeAcquireSpinLockAtDpcLevel called at interrupt level %u", tIrql);
  kxkernel::SpinLockTake(lock, "KeAcquireSpinLockAtDpcLevel");
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) { kxkernel::SpinLockGive(lock, "KeReleaseSpinLockFromDpcLevel"); }

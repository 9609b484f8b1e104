#include <condition_variable>
#include <mutex>

#include "clock.h"
#include "kevent.h"
#include "kviolation.h"
#include "sync.h"

namespace {

// The dispatcher lock: every event change and every wait goes through it,
// so a waiter never misses a set.
struct Dispatcher {
  kxplat::PlainMutex lock;
  std::condition_variable changed;
};

Dispatcher &D() {
  static Dispatcher *d = new Dispatcher;  // lives until the process ends
  return *d;
}

}  // namespace

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  kxplat::PlainLock g(D().lock);
  event->Type = type;
  event->SignalState = state ? 1 : 0;
}

LONG KeSetEvent(PKEVENT event, KPRIORITY increment, BOOLEAN wait) {
  LONG old;
  {
    kxplat::PlainLock g(D().lock);
    old = event->SignalState;
    event->SignalState = 1;
  }
  D().changed.notify_all();
  return old;
}

void KeClearEvent(PKEVENT event) {
  kxplat::PlainLock g(D().lock);
  event->SignalState = 0;
}

LONG KeResetEvent(PKEVENT event) {
  kxplat::PlainLock g(D().lock);
  const LONG old = event->SignalState;
  event->SignalState = 0;
  return old;
}

LONG KeReadStateEvent(PKEVENT event) {
  kxplat::PlainLock g(D().lock);
  return event->SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout) {
  auto *event = static_cast<PKEVENT>(object);
  if (!timeout || timeout->QuadPart != 0) kxkernel::CheckIrqlAtMost(APC_LEVEL, "KeWaitForSingleObject");
  kxplat::WaitDeadline deadline;  // forever without a time-out
  if (timeout) {
    // Relative time-outs only: the layer has no use for absolute ones.
    if (timeout->QuadPart > 0)
      kxkernel::ReportFault(kxkernel::Fault::Object, "KeWaitForSingleObject with an absolute time-out is not supported");
    const LONGLONG units = timeout->QuadPart < 0 ? -timeout->QuadPart : 0;
    deadline = kxplat::DeadlineAfterUs(units / 10);
  }
  // Timed waits run on the platform clock, so a test's fake clock decides
  // when they end. A synchronization event is taken by the waiter that sees it.
  kxplat::PlainLock g(D().lock);
  const bool got = kxplat::WaitOnClock(D().changed, g, deadline, [event] {
    if (event->SignalState == 0) return false;
    if (event->Type == SynchronizationEvent) event->SignalState = 0;
    return true;
  });
  return got ? STATUS_SUCCESS : STATUS_TIMEOUT;
}

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kevent.h"
#include "kviolation.h"

namespace {

// The dispatcher lock: every event change and every wait goes through it,
// so a waiter never misses a set.
struct Dispatcher {
  std::mutex lock;
  std::condition_variable changed;
};

Dispatcher &D() {
  static Dispatcher *d = new Dispatcher;  // lives until the process ends
  return *d;
}

}  // namespace

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  std::lock_guard<std::mutex> g(D().lock);
  event->Type = type;
  event->SignalState = state ? 1 : 0;
}

LONG KeSetEvent(PKEVENT event, KPRIORITY increment, BOOLEAN wait) {
  LONG old;
  {
    std::lock_guard<std::mutex> g(D().lock);
    old = event->SignalState;
    event->SignalState = 1;
  }
  D().changed.notify_all();
  return old;
}

void KeClearEvent(PKEVENT event) {
  std::lock_guard<std::mutex> g(D().lock);
  event->SignalState = 0;
}

LONG KeResetEvent(PKEVENT event) {
  std::lock_guard<std::mutex> g(D().lock);
  const LONG old = event->SignalState;
  event->SignalState = 0;
  return old;
}

LONG KeReadStateEvent(PKEVENT event) {
  std::lock_guard<std::mutex> g(D().lock);
  return event->SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout) {
  auto *event = static_cast<PKEVENT>(object);
  if (!timeout || timeout->QuadPart != 0) kxkernel::CheckIrqlAtMost(APC_LEVEL, "KeWaitForSingleObject");
  std::unique_lock<std::mutex> g(D().lock);
  auto ready = [event] { return event->SignalState != 0; };
  bool got;
  if (!timeout) {
    D().changed.wait(g, ready);
    got = true;
  } else {
    // Relative time-outs only: the layer has no use for absolute ones.
    if (timeout->QuadPart > 0)
      kxkernel::ReportFault(kxkernel::Fault::Object, "KeWaitForSingleObject with an absolute time-out is not supported");
    const LONGLONG units = timeout->QuadPart < 0 ? -timeout->QuadPart : 0;
    got = D().changed.wait_for(g, std::chrono::microseconds(units / 10), ready);
  }
  if (!got) return STATUS_TIMEOUT;
  if (event->Type == SynchronizationEvent) event->SignalState = 0;
  return STATUS_SUCCESS;
}

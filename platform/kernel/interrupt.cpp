/*
 * Models interrupt lines that stay asserted until the devices behind them let go. Devices count
 * themselves in and out through LineAssert; DeliverPendingInterrupts then runs the connected
 * service routines at the line's level until the line drops, storms or has no routine left. The
 * line's deliver lock keeps delivery, connecting and disconnecting apart. The counters are atomic
 * and need no lock, so a service routine can change its device's level while its line is being
 * served.
 */
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "kinterrupt.h"
#include "kiospace.h"
#include "kviolation.h"
#include "sync.h"

struct KINTERRUPT {
  PKSERVICE_ROUTINE routine;
  PVOID context;
  // Points at ownLock inside this same object when the caller gave none, so the object must not be
  // moved or copied.
  PKSPIN_LOCK lock;  // the caller's, or own
  KSPIN_LOCK ownLock;
  KIRQL irql;
  KIRQL synchronizeIrql;
  ULONG line;
  BOOLEAN shared;
};

namespace kxkernel {

class InterruptLine {
 public:
  kxplat::PlainMutex deliver;  // one delivery at a time; connect and disconnect too
  // The line's own until disconnected.
  std::vector<std::unique_ptr<KINTERRUPT>> connected KX_GUARDED_BY(deliver);
  std::atomic<LONG> asserters{0};
  // Set by a storm and cleared when the last asserter lets go.
  std::atomic<bool> masked{false};
  std::atomic<ULONG> deliveries{0};
  std::atomic<ULONG> unclaimed{0};
  ULONG number = 0;
};

namespace {

// Number of lines with at least one asserter, so that a delivery check with nothing asserted costs
// one atomic read.
std::atomic<LONG> gAssertedLines{0};
std::atomic<NTSTATUS> gFailNext{0};

InterruptLine *Lines() {
  static InterruptLine *lines = [] {
    auto *l = new InterruptLine[kInterruptLines];  // lives until the process ends
    for (ULONG i = 0; i < kInterruptLines; ++i) l[i].number = i;
    return l;
  }();
  return lines;
}

// Runs the line's routines while it stays asserted. Called with the line's
// delivery lock held.
void Serve(InterruptLine &line) KX_REQUIRES(line.deliver) {
  const KIRQL level = LineIrql(line.number);
  ULONG rounds = 0, unclaimed = 0;
  // The conditions are read afresh for each round, since a service routine may quiet its device
  // and so drop the line.
  while (line.asserters.load() > 0 && !line.masked.load() && !line.connected.empty()) {
    if (rounds == kStormDeliveries) {
      line.masked = true;
      ReportFault(Fault::Interrupt,
                  "interrupt storm on line %u: still asserted after %u deliveries in a row (%u of them unclaimed)",
                  line.number, rounds, unclaimed);
      break;
    }
    const KIRQL old = KeGetCurrentIrql();
    SetThreadIrql(level);
    bool claimed = false;
    for (const auto &connection : line.connected) {
      PKINTERRUPT i = connection.get();
      SpinLockTake(i->lock, "interrupt delivery");
      const BOOLEAN mine = i->routine(i, i->context);
      SpinLockGive(i->lock, "interrupt delivery");
      if (mine) {
        claimed = true;
        // One claim ends the round. If another device still holds a shared line up, the next round
        // starts again from the first routine.
        break;
      }
    }
    SetThreadIrql(old);
    ++rounds;
    line.deliveries += 1;
    if (!claimed) {
      ++unclaimed;
      line.unclaimed += 1;
    }
  }
}

}  // namespace

ULONG LineVector(ULONG line) { return 0x30 + line; }
KIRQL LineIrql(ULONG line) { return static_cast<KIRQL>(12 + line % 12); }

InterruptLine *Line(ULONG line) { return line < kInterruptLines ? &Lines()[line] : nullptr; }

void LineAssert(InterruptLine *line, bool asserted) {
  // The count before the change shows the edges: 0 on the way up asserts the line, 1 on the way
  // down drops it. With two devices on it, the first to let go sees 2 and the line stays up.
  const LONG before = asserted ? line->asserters.fetch_add(1) : line->asserters.fetch_sub(1);
  if (asserted && before == 0) gAssertedLines += 1;
  if (!asserted && before == 1) {
    gAssertedLines -= 1;
    line->masked = false;  // every function let go: a storm is over
  }
}

void DeliverPendingInterrupts() {
  if (gAssertedLines.load() == 0) return;
  const KIRQL current = KeGetCurrentIrql();
  for (ULONG n = 0; n < kInterruptLines; ++n) {
    InterruptLine &line = Lines()[n];
    // A line at or below the current level has to wait. It stays asserted, so a later call at a
    // lower level finds it.
    if (line.asserters.load() == 0 || line.masked.load() || LineIrql(n) <= current) continue;
    // A line another processor is serving is masked at the controller
    // until that one is done; it goes on serving while the line stays up.
    kxplat::PlainLock g(line.deliver, std::defer_lock);
    if (!g.TryLock()) continue;
    Serve(line);
  }
}

LONG ConnectedInterrupts(ULONG line) {
  InterruptLine *l = Line(line);
  if (!l) return 0;
  kxplat::PlainLock g(l->deliver);
  return static_cast<LONG>(l->connected.size());
}

LONG ConnectedInterruptsTotal() {
  LONG n = 0;
  for (ULONG i = 0; i < kInterruptLines; ++i) n += ConnectedInterrupts(i);
  return n;
}

ULONG DeliveriesOn(ULONG line) { return Line(line) ? Line(line)->deliveries.load() : 0; }
ULONG UnclaimedDeliveriesOn(ULONG line) { return Line(line) ? Line(line)->unclaimed.load() : 0; }

void FailNextInterruptConnect(NTSTATUS status) { gFailNext = status; }

void PciFunction::SetInterruptLevel(bool asserted) {
  // Repeated levels are dropped, so a function counts at most once among its line's asserters.
  if (asserted == asserted_) return;
  asserted_ = asserted;
  if (line_) LineAssert(line_, asserted);
}

void PciFunction::WireInterrupt(InterruptLine *line) {
  // An asserted level moves with the wire. Without this step the old line would keep a count that
  // no later call takes back.
  if (line_ && asserted_) LineAssert(line_, false);
  line_ = line;
  if (line_ && asserted_) LineAssert(line_, true);
}

}  // namespace kxkernel

using namespace kxkernel;

NTSTATUS IoConnectInterrupt(PKINTERRUPT *interruptObject, PKSERVICE_ROUTINE serviceRoutine, PVOID serviceContext,
                            PKSPIN_LOCK spinLock, ULONG vector, KIRQL irql, KIRQL synchronizeIrql,
                            KINTERRUPT_MODE interruptMode, BOOLEAN shareVector, KAFFINITY processorEnableMask,
                            BOOLEAN floatingSave) {
  *interruptObject = nullptr;
  CheckIrqlAtMost(PASSIVE_LEVEL, "IoConnectInterrupt");
  // Works once: the exchange takes the planned status and puts back 0, which means that no failure
  // is planned.
  if (const NTSTATUS fail = gFailNext.exchange(0)) return fail;
  if (vector < LineVector(0) || vector >= LineVector(kInterruptLines)) return STATUS_INVALID_PARAMETER;
  const ULONG n = vector - LineVector(0);
  if (irql != LineIrql(n) || synchronizeIrql < irql || interruptMode != LevelSensitive || !serviceRoutine ||
      processorEnableMask == 0)
    return STATUS_INVALID_PARAMETER;
  InterruptLine &line = *Line(n);
  kxplat::PlainLock g(line.deliver);
  // Sharing needs the consent of both sides, those already connected and the newcomer. An empty
  // line takes either kind.
  for (const auto &other : line.connected)
    if (!other->shared || !shareVector) return STATUS_INVALID_PARAMETER;
  auto made = std::make_unique<KINTERRUPT>();
  PKINTERRUPT i = made.get();
  i->routine = serviceRoutine;
  i->context = serviceContext;
  i->ownLock = 0;
  i->lock = spinLock ? spinLock : &i->ownLock;
  i->irql = irql;
  i->synchronizeIrql = synchronizeIrql;
  i->line = n;
  i->shared = shareVector;
  line.connected.push_back(std::move(made));
  *interruptObject = i;
  return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(PKINTERRUPT interruptObject) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "IoDisconnectInterrupt");
  InterruptLine &line = *Line(interruptObject->line);
  // Declared outside the lock's scope, so the object outlives its place in the list and is freed
  // after the deliver lock is let go.
  std::unique_ptr<KINTERRUPT> gone;
  {
    kxplat::PlainLock g(line.deliver);
    auto it = std::find_if(line.connected.begin(), line.connected.end(),
                           [&](const auto &c) { return c.get() == interruptObject; });
    if (it == line.connected.end()) {
      ReportFault(Fault::Interrupt, "IoDisconnectInterrupt of %p, which is not connected",
                  static_cast<void *>(interruptObject));
      return;
    }
    gone = std::move(*it);
    line.connected.erase(it);
  }
  // A synchronised routine may still hold the object's lock; the object
  // goes after that.
  SpinLockTake(gone->lock, "IoDisconnectInterrupt");
  SpinLockGive(gone->lock, "IoDisconnectInterrupt");
}

BOOLEAN KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE routine, PVOID context) {
  KIRQL old;
  // Raises to synchronizeIrql, or stays at the current level when that is higher. Taking the lock
  // that delivery takes keeps this routine and the service routine from overlapping.
  KeRaiseIrql(interrupt->synchronizeIrql > KeGetCurrentIrql() ? interrupt->synchronizeIrql : KeGetCurrentIrql(), &old);
  SpinLockTake(interrupt->lock, "KeSynchronizeExecution");
  const BOOLEAN result = routine(context);
  SpinLockGive(interrupt->lock, "KeSynchronizeExecution");
  KeLowerIrql(old);
  return result;
}

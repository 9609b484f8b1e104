// Interrupt objects and level-triggered, shareable interrupt lines. A line
// is asserted while any function wired to it holds its pin; the routines
// connected to it run, in the order they were connected and each under its
// interrupt object's spin lock at the line's level, until one claims the
// interrupt; then again while the line stays asserted. Delivery happens on
// the thread whose action raised the line (after the register access that
// did it), or when a thread's level falls below the line's. A line that
// stays asserted for 1000 deliveries in a row is an interrupt storm (a
// fault); the line is then masked until every function lets go of it.
#pragma once

#include "kirql.h"
#include "ktypes.h"

struct KINTERRUPT;
using PKINTERRUPT = KINTERRUPT *;
using PKSERVICE_ROUTINE = BOOLEAN (*)(PKINTERRUPT, PVOID);
using PKSYNCHRONIZE_ROUTINE = BOOLEAN (*)(PVOID);

enum KINTERRUPT_MODE { LevelSensitive, Latched };

// STATUS_INVALID_PARAMETER for a vector or level that is no line's, a mode
// other than level-sensitive, or a share that the connected objects refuse.
NTSTATUS IoConnectInterrupt(PKINTERRUPT *interruptObject, PKSERVICE_ROUTINE serviceRoutine, PVOID serviceContext,
                            PKSPIN_LOCK spinLock, ULONG vector, KIRQL irql, KIRQL synchronizeIrql,
                            KINTERRUPT_MODE interruptMode, BOOLEAN shareVector, KAFFINITY processorEnableMask,
                            BOOLEAN floatingSave);
// Waits for a routine of the object that is running on another thread.
void IoDisconnectInterrupt(PKINTERRUPT interruptObject);
// Runs the routine at the object's level under its spin lock.
BOOLEAN KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE routine, PVOID context);

namespace kxkernel {

constexpr ULONG kInterruptLines = 64;
constexpr ULONG kStormDeliveries = 1000;

// The system vector and level of a line (the translated resource).
ULONG LineVector(ULONG line);
KIRQL LineIrql(ULONG line);

class InterruptLine;
InterruptLine *Line(ULONG line);
// A function's pin changed (kiospace.h).
void LineAssert(InterruptLine *line, bool asserted);

// Delivers what is pending on lines above the calling thread's level.
void DeliverPendingInterrupts();

// Objects connected to a line, and to every line.
LONG ConnectedInterrupts(ULONG line);
LONG ConnectedInterruptsTotal();
// Deliveries made on a line so far, and those no routine claimed.
ULONG DeliveriesOn(ULONG line);
ULONG UnclaimedDeliveriesOn(ULONG line);

// Test hook: the next connection fails with this status (0: none).
void FailNextInterruptConnect(NTSTATUS status);

}  // namespace kxkernel

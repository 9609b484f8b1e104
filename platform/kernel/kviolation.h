// Kernel faults: what a real system would answer with a crash screen or a
// verifier break (a lock taken twice, user memory touched at raised
// interrupt level, DMA into memory nobody owns, an interrupt nobody
// serves, a failed assertion). Every check of the kernel layer and of the
// simulated boards reports here.
//
// Without a handler the text goes to the error stream and the process
// ends. A test installs a handler that records the fault (and fails the
// test); when the handler returns, the layer goes on as sensibly as it can,
// so one run can show more than one fault.
#pragma once

#include <cstdint>
#include <string>

#include "ktypes.h"

namespace kxkernel {

enum class Fault {
  Assertion,        // RtlAssert
  BugCheck,         // KeBugCheckEx
  Irql,             // a call made at an interrupt level it does not allow
  SpinLock,         // a spin lock taken twice, or released by another thread
  Pool,             // a freed block freed again, an overrun, a bad pointer
  UserMemory,       // user memory touched where it must not be
  LockedPages,      // pages locked or unlocked wrongly, locked at process end
  PhysicalMemory,   // DMA or a physical access to a frame nobody owns
  IoSpace,          // a register access outside a mapped window
  Interrupt,        // an interrupt storm, a bad connect or disconnect
  Request,          // a request completed twice, lost, or left behind
  Object,           // device objects, links, handles used wrongly
};

const char *FaultName(Fault fault);

using FaultHandler = void (*)(Fault fault, const std::string &text, void *context);

// Installs the handler (null restores the default, which ends the
// process). Returns the handler it replaces.
FaultHandler SetFaultHandler(FaultHandler handler, void *context);

// Reports a fault with a printf-style text.
void ReportFault(Fault fault, const char *format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kxkernel

// The kernel's crash with a code and four parameters; never returns unless
// a test handler lets it (the caller then goes on).
void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4);

/*
 * Formats a fault as text and gives it to the installed handler, or prints it and aborts the
 * process when none is installed. KeBugCheckEx and RtlAssert end in the same ReportFault call, so
 * they return to their caller only when a handler returns.
 */
#include "kviolation.h"
#include "sync.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kxkernel {
namespace {

// Both fields change under one lock, so a fault never meets one handler with another's context.
struct HandlerState {
  kxplat::PlainMutex lock;
  FaultHandler handler KX_GUARDED_BY(lock) = nullptr;
  void *context KX_GUARDED_BY(lock) = nullptr;
};

HandlerState &State() {
  static HandlerState *state = new HandlerState;  // lives until the process ends
  return *state;
}

}  // namespace

const char *FaultName(Fault fault) {
  // Indexed by the enumerator's value, so the order must follow Fault's; a value past the end
  // gives "fault".
  static const char *const kNames[] = {"assertion",      "bug check",       "interrupt level", "spin lock",
                                       "pool",           "user memory",     "locked pages",    "physical memory",
                                       "I/O space",      "interrupt",       "request",         "object"};
  const auto i = static_cast<unsigned>(fault);
  return i < sizeof kNames / sizeof kNames[0] ? kNames[i] : "fault";
}

FaultHandler SetFaultHandler(FaultHandler handler, void *context) {
  kxplat::PlainLock g(State().lock);
  FaultHandler old = State().handler;
  State().handler = handler;
  State().context = context;
  return old;
}

void ReportFault(Fault fault, const char *format, ...) {
  // Longer text is cut to 511 characters and a terminating zero.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  FaultHandler handler;
  void *context;
  {
    // The pair is copied out and the lock released before the call, so a handler may itself report
    // a fault or call SetFaultHandler.
    kxplat::PlainLock g(State().lock);
    handler = State().handler;
    context = State().context;
  }
  if (handler) {
    handler(fault, text, context);
    return;
  }
  std::fprintf(stderr, "kernel fault (%s): %s\n", FaultName(fault), text);
  std::abort();
}

}  // namespace kxkernel

void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4) {
  kxkernel::ReportFault(kxkernel::Fault::BugCheck, "bug check 0x%08X (0x%lX, 0x%lX, 0x%lX, 0x%lX)",
                        static_cast<unsigned>(code), static_cast<unsigned long>(p1), static_cast<unsigned long>(p2),
                        static_cast<unsigned long>(p3), static_cast<unsigned long>(p4));
}

void RtlAssert(PVOID failedAssertion, PVOID fileName, ULONG lineNumber, PCSTR message) {
  // A null message adds neither text nor a stray space before the expression.
  kxkernel::ReportFault(kxkernel::Fault::Assertion, "*** Assertion failed: %s%s%s (%s line %u)",
                        message ? message : "", message ? " " : "", static_cast<const char *>(failedAssertion),
                        static_cast<const char *>(fileName), static_cast<unsigned>(lineNumber));
}

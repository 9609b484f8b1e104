// Simulated user processes. A test thread acts "as" a process for a scope:
// kernel code it calls then sees that process as the current one. Each
// process owns ranges of user memory (addresses are real addresses of this
// program, handed out page-aligned between guard pages) and a table of
// handles on devices.
//
// A process's exit does what the system does when a process ends: it
// cancels every request of the process still pending, sends clean-up and
// close for every handle, then revokes its memory. Revoked memory is made
// inaccessible and kept out of reuse, so a driver or a DMA engine that
// still touches it fails loudly (a crash, or a physical-memory fault).
// Pages still locked when the process ends are a locked-pages fault.
//
// Kernel code reaches user memory only after a probe (ProbeForRead,
// ProbeForWrite, MmProbeAndLockPages), which raises STATUS_ACCESS_VIOLATION
// as a C++ exception (SehException) when the range is not the current
// process's, or lacks the access; touching user memory above APC level is a
// user-memory fault.
#pragma once

#include <memory>
#include <string>

#include "kio.h"
#include "ktypes.h"

// The structured exception of kernel code, as the probes raise it.
class SehException {
 public:
  explicit SehException(NTSTATUS code) : code_(code) {}
  NTSTATUS Code() const { return code_; }

 private:
  NTSTATUS code_;
};

[[noreturn]] void ExRaiseStatus(NTSTATUS status);

void ProbeForRead(const volatile void *address, SIZE_T length, ULONG alignment);
void ProbeForWrite(volatile void *address, SIZE_T length, ULONG alignment);

namespace kxkernel {

enum class Access { None, Read, ReadWrite };

// The outcome of a request sent without waiting for it.
struct AsyncIo {
  KEVENT done;  // set when the request completes
  NTSTATUS status = STATUS_PENDING;
  ULONG information = 0;
  AsyncIo() { KeInitializeEvent(&done, NotificationEvent, FALSE); }
  bool Completed() { return KeReadStateEvent(&done) != 0; }
};

class Process {
 public:
  explicit Process(const std::string &name = "process");
  ~Process();  // exits first when the test did not
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  ULONG Id() const;
  const std::string &Name() const;

  // While a Scope lives, the constructing thread acts as the process.
  class Scope {
   public:
    explicit Scope(Process &p);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

   private:
    Process *previous_;
  };

  // --- user memory (what the process's own code does with it) ---
  // A fresh page-aligned range of the given access, zero-filled; 0 when
  // the process has exited or the host refuses.
  ULONG Allocate(ULONG length, Access access = Access::ReadWrite);
  // Changes the access of whole pages of one range.
  bool Protect(ULONG address, ULONG length, Access access);
  // Gives a range back; its pages are revoked like those of an exit.
  bool Free(ULONG address);
  // Copies into or out of the process's memory, as the process would; false
  // when the range is not all the process's live memory (no access needed:
  // the process may change its own page protections).
  bool Write(ULONG address, const void *data, ULONG length);
  bool Read(ULONG address, void *data, ULONG length) const;
  // The access of every byte of the range, or None.
  Access AccessOf(ULONG address, ULONG length) const;

  // --- requests (what the process does through the system) ---
  // Opens "\\.\name" (a link in "\DosDevices") or a "\Device\..." name.
  NTSTATUS Open(const std::u16string &name, ULONG *handle);
  // A device-control request on a handle. The buffers are user addresses of
  // this process. Without `async` the call waits for completion; with it a
  // request the driver leaves pending returns STATUS_PENDING and `async`
  // gets the outcome later. `returned` (may be null) gets the information.
  NTSTATUS DeviceIoControl(ULONG handle, ULONG code, ULONG input, ULONG inputLength, ULONG output,
                           ULONG outputLength, ULONG *returned, AsyncIo *async = nullptr);
  // Cancels this process's pending requests on the handle.
  NTSTATUS CancelIo(ULONG handle);
  NTSTATUS Close(ULONG handle);
  LONG OpenHandles() const;
  LONG PendingRequests() const;

  // Ends the process (see above). Idempotent.
  void Exit();
  bool Exited() const;

  struct State;
  State &Internal() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// The process the calling thread acts as; null for the system.
Process *CurrentProcess();
// The id kernel code sees for the system process.
constexpr ULONG kSystemProcessId = 4;

// How many bytes of revoked memory stay reserved (inaccessible) before the
// oldest is given back to the host: 64 MB unless set otherwise (a long
// fuzzing run keeps it small, since a host with many mappings slows down).
void SetRevokedQuarantineBytes(SIZE_T bytes);

}  // namespace kxkernel

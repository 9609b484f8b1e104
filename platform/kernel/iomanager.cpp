/*
 * Carries requests from simulated processes to drivers and back, and keeps the drivers, devices,
 * names, files and packets this needs. A process call builds a packet, IoCallDriver walks it down
 * the device stack, and IoCompleteRequest walks it back up to FinishRequest, which copies results
 * out, wakes the waiters and drops the manager's reference. Shared tables and counts sit behind
 * the one IoState lock, which is let go before a driver's routine is called. A file ends with a
 * clean-up request and then a close, which is held back until its counted requests are finished.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "kio.h"
#include "kmdl.h"
#include "kpool.h"
#include "kprocess.h"
#include "kio_internal.h"
#include "kprocess_internal.h"
#include "kviolation.h"
#include "sync.h"

namespace kxkernel {
namespace {

constexpr ULONG kSystemBufferTag = PoolTag("IoSb");
// How long a synchronous request, or one cancelled at process exit, may
// take before the layer calls it lost (real time: drivers complete
// requests without waiting on the test clock).
std::atomic<LONG> gPatienceMs{30000};

// The counted strings of the driver object point into name and registryPath, so these must not
// change while the driver is loaded.
struct DriverPart {
  std::u16string service;
  std::u16string name;
  std::u16string registryPath;
  UNICODE_STRING registryPathString;
  DRIVER_EXTENSION extension;
  std::vector<std::pair<PVOID, std::unique_ptr<std::byte[]>>> extensions;  // id -> memory
};

// A deleted device lives on while files refer to it: its record goes once deleted is true and
// references is 0, whichever comes last.
struct DevicePart {
  std::u16string name;
  bool deleted = false;
  LONG references = 0;  // file objects open on it
  PDEVICE_OBJECT lower = nullptr;
};

// pendingRequests counts device-control requests. closeWanted notes that the last handle went
// while some were still out, so the last of them to finish sets off the close.
struct FilePart {
  Process *owner = nullptr;
  LONG handles = 0;
  LONG pendingRequests = 0;
  bool closeWanted = false;
};

// Whoever looks at a packet after sending it needs a reference of their own, since completion
// drops the manager's and may free the packet at once.
struct IrpPart {
  int references = 1;  // the I/O manager's own, dropped at completion
  bool finished = false;
  bool managerOwned = false;  // sent by the I/O manager, completed back to it
  KEVENT finishedEvent;
  NTSTATUS status = STATUS_PENDING;
  ULONG_PTR information = 0;
  Process *requester = nullptr;
  PFILE_OBJECT file = nullptr;
  AsyncIo *async = nullptr;
  ULONG method = METHOD_BUFFERED;
  ULONG userOutput = 0;
  ULONG outputLength = 0;
};

// Each I/O object is one record with the manager's part of it, its
// KernelPart. The record is made owned, handed to the driver or the caller
// as a plain pointer (release()), and owned again, so freed, by the
// function that frees the object.
struct DriverRecord {
  DRIVER_OBJECT object{};
  DriverPart part;
};
// The driver's pointer is the start of memory, not of this record; KernelPart leads back from one
// to the other.
struct DeviceRecord {
  std::unique_ptr<std::byte[]> memory;  // the device object, then its extension
  DevicePart part;
};
struct FileRecord {
  FILE_OBJECT object{};
  FilePart part;
};
struct IrpRecord {
  IRP irp{};
  std::unique_ptr<IO_STACK_LOCATION[]> stack;
  IrpPart part;
};

// Either a device or a link: linkTarget counts when device is null.
struct NameEntry {
  PDEVICE_OBJECT device = nullptr;
  std::u16string linkTarget;
};

struct IoState {
  kxplat::Mutex lock;
  std::map<std::u16string, NameEntry> names KX_GUARDED_BY(lock);  // keys in upper case
  std::set<std::u16string> services KX_GUARDED_BY(lock);
  LONG inFlight KX_GUARDED_BY(lock) = 0;
  std::vector<PFILE_OBJECT> deferredCloses KX_GUARDED_BY(lock);
};

IoState &G() {
  static IoState *g = new IoState;  // lives until the process ends
  return *g;
}

KSPIN_LOCK gCancelLock = 0;

// Folds a to z and leaves other characters as they are, so names that differ in the case of an
// accented letter stay different.
std::u16string Upper(const std::u16string &s) {
  std::u16string u = s;
  for (auto &c : u)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - (u'a' - u'A'));
  return u;
}

// Length is in bytes: 8 gives four characters. A null string or buffer gives an empty name, which
// IoCreateDevice takes as an unnamed device.
std::u16string FromCounted(PCUNICODE_STRING s) {
  if (!s || !s->Buffer) return {};
  return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

std::string Narrow(const std::u16string &s) {
  std::string n;
  for (char16_t c : s) n += c < 128 ? static_cast<char>(c) : '?';
  return n;
}

// KernelPart is set where this code makes the object, so these casts hold for objects made here
// and not for ones a driver builds itself.
DriverRecord *RecordOf(PDRIVER_OBJECT d) { return static_cast<DriverRecord *>(d->KernelPart); }
DeviceRecord *RecordOf(PDEVICE_OBJECT d) { return static_cast<DeviceRecord *>(d->KernelPart); }
FileRecord *RecordOf(PFILE_OBJECT f) { return static_cast<FileRecord *>(f->KernelPart); }
IrpRecord *RecordOf(PIRP irp) { return static_cast<IrpRecord *>(irp->KernelPart); }
DriverPart *PartOf(PDRIVER_OBJECT d) { return &RecordOf(d)->part; }
DevicePart *PartOf(PDEVICE_OBJECT d) { return &RecordOf(d)->part; }
FilePart *PartOf(PFILE_OBJECT f) { return &RecordOf(f)->part; }
IrpPart *PartOf(PIRP irp) { return &RecordOf(irp)->part; }

// Stands in for major functions a driver leaves unset. It completes the request as well as
// returning the status, so the sender's wait ends.
NTSTATUS InvalidRequest(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

// Unlinks by walking the links themselves, which makes the head of the list no special case. Until
// this runs, a deleted device stays on its driver's list and so keeps UnloadDriver from
// succeeding.
void FreeDeviceMemory(PDEVICE_OBJECT device) {
  PDRIVER_OBJECT driver = device->DriverObject;
  for (PDEVICE_OBJECT *p = &driver->DeviceObject; *p; p = &(*p)->NextDevice)
    if (*p == device) {
      *p = device->NextDevice;
      break;
    }
  std::unique_ptr<DeviceRecord> gone(RecordOf(device));
}

// Drops a file object's reference on its device; frees a deleted device
// that nobody references any more. Called with the state lock held.
void DereferenceDevice(PDEVICE_OBJECT device) {
  DevicePart *part = PartOf(device);
  part->references -= 1;
  if (part->deleted && part->references == 0) FreeDeviceMemory(device);
}

// The count is changed and read under the lock, so one caller sees it reach 0 and frees the
// packet.
void IrpUnref(PIRP irp) {
  IrpPart *part = PartOf(irp);
  int left;
  {
    kxplat::MutexLock g(&G().lock);
    left = --part->references;
  }
  if (left == 0) IoFreeIrp(irp);
}

void IrpRef(PIRP irp) {
  kxplat::MutexLock g(&G().lock);
  PartOf(irp)->references += 1;
}

// The major function goes into the next location, which IoCallDriver makes the current one. The
// in-flight count rises here and falls in FinishRequest, so a packet made here has to be
// completed, not just freed.
PIRP NewRequest(PDEVICE_OBJECT top, UCHAR major) {
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  if (!irp) return nullptr;
  IrpPart *part = PartOf(irp);
  part->managerOwned = true;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = major;
  {
    kxplat::MutexLock g(&G().lock);
    G().inFlight += 1;
  }
  return irp;
}

// Waits until the request has come back to the I/O manager; false when it
// stays out longer than a request can be expected to.
bool WaitFinished(PIRP irp) {
  LARGE_INTEGER timeout;
  // Negative means relative, in units of 100 ns: 30000 ms becomes -300000000.
  timeout.QuadPart = -static_cast<LONGLONG>(gPatienceMs.load()) * 10000;
  return KeWaitForSingleObject(&PartOf(irp)->finishedEvent, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS;
}

// Sends a request and waits for it; its final status. The request is freed.
NTSTATUS SendAndWait(PDEVICE_OBJECT top, PIRP irp, const char *what) {
  // The request may complete before IoCallDriver returns; the extra reference keeps the packet so
  // that its status can still be read.
  IrpRef(irp);
  const NTSTATUS status = IoCallDriver(top, irp);
  IrpPart *part = PartOf(irp);
  if (status != STATUS_PENDING && !part->finished)
    ReportFault(Fault::Request, "%s: the driver returned 0x%08X without completing the request", what,
                static_cast<unsigned>(status));
  if (!WaitFinished(irp)) {
    ReportFault(Fault::Request, "%s: the request is still pending after %d ms", what, static_cast<int>(gPatienceMs.load()));
    // The driver still has the packet, so just this call's reference goes. A late completion finds
    // the packet alive and drops the last one.
    IrpUnref(irp);
    return STATUS_PENDING;
  }
  const NTSTATUS final = part->status;
  IrpUnref(irp);
  return final;
}

void SendClose(PFILE_OBJECT file);

// Closes waiting for requests that finished at a raised level go out at
// the next passive point.
void RunDeferredCloses() {
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) return;
  for (;;) {
    PFILE_OBJECT file;
    {
      kxplat::MutexLock g(&G().lock);
      if (G().deferredCloses.empty()) return;
      file = G().deferredCloses.back();
      // Taken off the list before it is sent, so a nested or parallel call cannot send the same
      // close again.
      G().deferredCloses.pop_back();
    }
    SendClose(file);
  }
}

// Ends a file object: sends the close if a packet can be had, and in either case drops the device
// reference and frees the record. The file must have no counted request out, and the caller must
// not use it afterwards.
void SendClose(PFILE_OBJECT file) {
  FilePart *fp = PartOf(file);
  PDEVICE_OBJECT device = file->DeviceObject;
  PDEVICE_OBJECT top = AttachedDevice(device);
  PIRP irp = NewRequest(top, IRP_MJ_CLOSE);
  if (irp) {
    IoGetNextIrpStackLocation(irp)->FileObject = file;
    PartOf(irp)->file = nullptr;  // the close is not counted against the file
    // The close runs in its owner's context while the owner lives. RunDownProcessIo clears the
    // owner of a file whose request outlasted the process.
    if (fp->owner && !fp->owner->Exited()) {
      Process::Scope acting(*fp->owner);
      SendAndWait(top, irp, "close");
    } else {
      SendAndWait(top, irp, "close");
    }
  }
  kxplat::MutexLock g(&G().lock);
  DereferenceDevice(device);
  std::unique_ptr<FileRecord> gone(RecordOf(file));
}

}  // namespace

// ---- the I/O manager's part of a process ----

namespace {

// Slot 0 at generation 0 gives 4; after one close the same slot gives 0x10004, so the stale handle
// no longer matches. Counting slots from 1 keeps 0 from standing for the first slot.
ULONG HandleOf(ULONG slot, ULONG generation) { return (generation & 0xFFFF) << 16 | (slot + 1) << 2; }

// The file object behind a handle of the process, or null. State lock held.
PFILE_OBJECT FileOfHandle(ProcessIo &io, ULONG handle) {
  // For handle 0 the subtraction wraps to the largest ULONG, which the range test below turns
  // away.
  const ULONG slot = ((handle & 0xFFFF) >> 2) - 1;
  if ((handle & 3) || slot >= io.slots.size()) return nullptr;
  const ProcessIo::Slot &s = io.slots[slot];
  if (!s.file || HandleOf(slot, s.generation) != handle) return nullptr;
  return s.file;
}

// The request has come back: hand its outcome to the requester.
void FinishRequest(PIRP irp) {
  IrpPart *part = PartOf(irp);
  part->status = irp->IoStatus.Status;
  part->information = irp->IoStatus.Information;
  // A requester that ended without this request was set to null, so nothing is written to it.
  // Warnings still deliver their data, because NT_ERROR holds for error statuses alone.
  if (part->requester && part->outputLength && !NT_ERROR(part->status)) {
    if (part->method == METHOD_BUFFERED && irp->AssociatedIrp.SystemBuffer && part->information) {
      // Information is the driver's claim and may exceed the caller's room: with 100 claimed and
      // outputLength 40, 40 bytes are copied.
      const ULONG n = static_cast<ULONG>(std::min<ULONG_PTR>(part->information, part->outputLength));
      part->requester->Write(part->userOutput, irp->AssociatedIrp.SystemBuffer, n);
    }
  }
  if (part->method == METHOD_BUFFERED || part->method == METHOD_IN_DIRECT || part->method == METHOD_OUT_DIRECT) {
    if (irp->AssociatedIrp.SystemBuffer) ExFreePoolWithTag(irp->AssociatedIrp.SystemBuffer, kSystemBufferTag);
    irp->AssociatedIrp.SystemBuffer = nullptr;
  }
  if (irp->MdlAddress) {
    // Locking may have failed in DeviceIoControl; such an MDL has no locked pages and is just
    // freed.
    if (irp->MdlAddress->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(irp->MdlAddress);
    IoFreeMdl(irp->MdlAddress);
    irp->MdlAddress = nullptr;
  }
  bool close = false;
  PFILE_OBJECT file = part->file;
  {
    kxplat::MutexLock g(&G().lock);
    G().inFlight -= 1;
    if (part->requester) IoOf(*part->requester).pending.erase(irp);
    if (file) {
      FilePart *fp = PartOf(file);
      fp->pendingRequests -= 1;
      if (fp->pendingRequests == 0 && fp->closeWanted) {
        fp->closeWanted = false;
        close = true;
      }
    }
    // Set before the events below, as senders test it as soon as IoCallDriver returns.
    part->finished = true;
  }
  // The block is filled before its event is set, since a waiter may read it as soon as it wakes.
  if (part->async) {
    part->async->status = part->status;
    part->async->information = static_cast<ULONG>(part->information);
    KeSetEvent(&part->async->done, 0, FALSE);
  }
  KeSetEvent(&part->finishedEvent, 0, FALSE);
  if (close) {
    {
      kxplat::MutexLock g(&G().lock);
      // Queued rather than sent from here, because a driver may complete at a raised level. At
      // passive level the next call sends it at once.
      G().deferredCloses.push_back(file);
    }
    RunDeferredCloses();
  }
  // This comes last, as it may free the packet and part with it.
  IrpUnref(irp);
}

}  // namespace

void RunDownProcessIo(Process &process) {
  ProcessIo &io = IoOf(process);
  // Every request of the process still out is cancelled, and waited for.
  std::vector<PIRP> pending;
  {
    kxplat::MutexLock g(&G().lock);
    // From here on DeviceIoControl turns new calls away.
    io.runningDown = true;
    for (PIRP irp : io.pending) {
      // Completion takes the packet off io.pending and drops the manager's reference; this one
      // keeps it alive through the cancel and the wait.
      PartOf(irp)->references += 1;
      pending.push_back(irp);
    }
  }
  // Runs without the lock, because a completion on another thread needs the lock before it can end
  // the wait.
  for (PIRP irp : pending) {
    IoCancelIrp(irp);
    if (!WaitFinished(irp)) {
      ReportFault(Fault::Request, "process %s (%u) ends with a request that its cancellation did not complete",
                  process.Name().c_str(), process.Id());
      // It may complete after the process is gone: it no longer names it.
      kxplat::MutexLock g(&G().lock);
      if (PFILE_OBJECT f = PartOf(irp)->file) PartOf(f)->owner = nullptr;
      io.pending.erase(irp);
      PartOf(irp)->requester = nullptr;
    }
    IrpUnref(irp);
  }
  // Then every handle is closed.
  std::vector<ULONG> handles;
  {
    kxplat::MutexLock g(&G().lock);
    for (ULONG i = 0; i < io.slots.size(); ++i)
      if (io.slots[i].file) handles.push_back(HandleOf(i, io.slots[i].generation));
  }
  // The handles were gathered first, since Close empties slots and sends requests to drivers.
  for (ULONG h : handles) process.Close(h);
  RunDeferredCloses();
}

// Sends a create request and gives out a handle if it succeeds. The file's reference on the device
// is taken before sending, so a device deleted during the create stays in memory. A failure gives
// that reference back and drops the file record, with no clean-up or close sent.
NTSTATUS Process::Open(const std::u16string &name, ULONG *handle) {
  *handle = 0;
  if (Exited()) return STATUS_INVALID_HANDLE;
  PDEVICE_OBJECT device = LookUpDevice(name);
  if (!device) return STATUS_OBJECT_NAME_NOT_FOUND;
  auto record = std::make_unique<FileRecord>();
  PFILE_OBJECT file = &record->object;
  FilePart *fp = &record->part;
  file->Type = kIoTypeFile;
  file->KernelPart = record.get();
  file->DeviceObject = device;
  fp->owner = this;
  fp->handles = 1;
  PDEVICE_OBJECT top;
  {
    kxplat::MutexLock g(&G().lock);
    PartOf(device)->references += 1;
    top = AttachedDevice(device);
  }
  Scope acting(*this);
  PIRP irp = NewRequest(top, IRP_MJ_CREATE);
  NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
  if (irp) {
    IoGetNextIrpStackLocation(irp)->FileObject = file;
    PartOf(irp)->requester = this;
    irp->RequestorMode = UserMode;
    status = SendAndWait(top, irp, "create");
  }
  kxplat::MutexLock g(&G().lock);
  // STATUS_PENDING passes NT_SUCCESS, so it needs its own test; the caller gets
  // STATUS_UNSUCCESSFUL for it.
  if (!NT_SUCCESS(status) || status == STATUS_PENDING) {
    DereferenceDevice(device);
    return status == STATUS_PENDING ? STATUS_UNSUCCESSFUL : status;
  }
  ProcessIo &io = IoOf(*this);
  ULONG slot = 0;
  while (slot < io.slots.size() && io.slots[slot].file) ++slot;
  // The first empty slot is used again, with the generation Close left in it; the list grows when
  // none is empty.
  if (slot == io.slots.size()) io.slots.emplace_back();
  io.slots[slot].file = file;
  record.release();  // the handle's until its close is sent
  *handle = HandleOf(slot, io.slots[slot].generation);
  return status;
}

NTSTATUS Process::Close(ULONG handle) {
  PFILE_OBJECT file;
  {
    kxplat::MutexLock g(&G().lock);
    ProcessIo &io = IoOf(*this);
    file = FileOfHandle(io, handle);
    if (!file) return STATUS_INVALID_HANDLE;
    const ULONG slot = ((handle & 0xFFFF) >> 2) - 1;
    // The slot is emptied and its generation raised before the clean-up goes out, so the handle
    // value is dead to other threads from here.
    io.slots[slot].file = nullptr;
    io.slots[slot].generation += 1;
    PartOf(file)->handles -= 1;
    if (PartOf(file)->handles > 0) return STATUS_SUCCESS;
  }
  // The last handle: clean-up now, close once no request is out on it.
  Scope acting(*this);
  PDEVICE_OBJECT top = AttachedDevice(file->DeviceObject);
  PIRP irp = NewRequest(top, IRP_MJ_CLEANUP);
  if (irp) {
    IoGetNextIrpStackLocation(irp)->FileObject = file;
    PartOf(irp)->requester = this;
    SendAndWait(top, irp, "clean-up");
  }
  {
    kxplat::MutexLock g(&G().lock);
    // Decided under the lock that FinishRequest counts down under, so exactly one side sends the
    // close: this call if nothing is out, otherwise the last request to finish.
    if (PartOf(file)->pendingRequests > 0) {
      PartOf(file)->closeWanted = true;
      return STATUS_SUCCESS;
    }
  }
  SendClose(file);
  return STATUS_SUCCESS;
}

// Builds a packet according to the code's transfer method, enters it in the pending list and sends
// it. Without async the call waits and returns the final status. With async it returns what the
// driver returned and leaves returned at 0; the outcome arrives in the async block, perhaps before
// this call is back.
NTSTATUS Process::DeviceIoControl(ULONG handle, ULONG code, ULONG input, ULONG inputLength, ULONG output,
                                  ULONG outputLength, ULONG *returned, AsyncIo *async) {
  if (returned) *returned = 0;
  PFILE_OBJECT file;
  PDEVICE_OBJECT top;
  {
    kxplat::MutexLock g(&G().lock);
    ProcessIo &io = IoOf(*this);
    if (io.runningDown) return STATUS_INVALID_HANDLE;
    file = FileOfHandle(io, handle);
    if (!file) return STATUS_INVALID_HANDLE;
    top = AttachedDevice(file->DeviceObject);
  }
  // The low two bits of a control code hold the method: 0 is buffered, 1 and 2 are direct, 3 is
  // neither.
  const ULONG method = code & 3;
  // The buffers are probed as the system does before the request exists.
  if (!UserRangeAllows(*this, input, inputLength, Access::Read)) return STATUS_ACCESS_VIOLATION;
  // With METHOD_IN_DIRECT the driver reads from the output buffer, so read access is enough there.
  if (!UserRangeAllows(*this, output, outputLength, method == METHOD_IN_DIRECT ? Access::Read : Access::ReadWrite))
    return STATUS_ACCESS_VIOLATION;
  Scope acting(*this);
  PIRP irp = NewRequest(top, IRP_MJ_DEVICE_CONTROL);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  IrpPart *part = PartOf(irp);
  part->requester = this;
  part->file = file;
  part->async = async;
  part->method = method;
  part->userOutput = output;
  part->outputLength = outputLength;
  irp->RequestorMode = UserMode;
  irp->UserBuffer = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(output));
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->FileObject = file;
  stack->Parameters.DeviceIoControl.IoControlCode = code;
  stack->Parameters.DeviceIoControl.InputBufferLength = inputLength;
  stack->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
  const auto *in = reinterpret_cast<const void *>(static_cast<ULONG_PTR>(input));
  NTSTATUS setup = STATUS_SUCCESS;
  if (method == METHOD_NEITHER) {
    // The driver gets the user addresses as they are, with no system buffer and no MDL.
    stack->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void *>(in);
  } else {
    // A buffered request uses one system buffer both ways: 16 bytes in and 64 out need 64. The
    // direct methods bring just the input through it and reach the output through an MDL.
    const ULONG size = method == METHOD_BUFFERED ? std::max(inputLength, outputLength) : inputLength;
    if (size) {
      irp->AssociatedIrp.SystemBuffer = ExAllocatePoolWithTag(NonPagedPool, size, kSystemBufferTag);
      if (!irp->AssociatedIrp.SystemBuffer) setup = STATUS_INSUFFICIENT_RESOURCES;
      else if (!Read(input, irp->AssociatedIrp.SystemBuffer, inputLength)) setup = STATUS_ACCESS_VIOLATION;
    }
    if (setup == STATUS_SUCCESS && method != METHOD_BUFFERED && outputLength) {
      // Passing the packet ties the MDL to it, so FinishRequest finds and frees it even when
      // locking fails.
      PMDL mdl = IoAllocateMdl(irp->UserBuffer, outputLength, FALSE, FALSE, irp);
      if (!mdl) {
        setup = STATUS_INSUFFICIENT_RESOURCES;
      } else {
        // MmProbeAndLockPages reports a bad range by raising, which becomes the setup status here.
        try {
          MmProbeAndLockPages(mdl, UserMode, method == METHOD_IN_DIRECT ? IoReadAccess : IoWriteAccess);
        } catch (const SehException &e) {
          setup = e.Code();
        }
      }
    }
  }
  {
    kxplat::MutexLock g(&G().lock);
    // Entered even when the setup failed, because FinishRequest takes both the list entry and the
    // file's count back.
    IoOf(*this).pending.insert(irp);
    PartOf(file)->pendingRequests += 1;
  }
  if (setup != STATUS_SUCCESS) {
    // Never reaches the driver: completed by the I/O manager itself.
    irp->CurrentLocation = static_cast<CCHAR>(irp->StackCount + 1);
    irp->IoStatus.Status = setup;
    // A length of 0 keeps FinishRequest from copying the buffer out. That call also drops the
    // packet's one reference, so the result comes from setup and not from the packet.
    part->outputLength = 0;
    FinishRequest(irp);
    return setup;
  }
  // Held while the call looks at the request: it may finish meanwhile.
  IrpRef(irp);
  const NTSTATUS status = IoCallDriver(top, irp);
  if (status != STATUS_PENDING && !part->finished)
    ReportFault(Fault::Request, "device control 0x%08X: the driver returned 0x%08X without completing the request",
                static_cast<unsigned>(code), static_cast<unsigned>(status));
  if (async) {
    IrpUnref(irp);
    return status;
  }
  if (!WaitFinished(irp)) {
    ReportFault(Fault::Request, "device control 0x%08X: the request is still pending", static_cast<unsigned>(code));
    IrpUnref(irp);
    return STATUS_PENDING;
  }
  const NTSTATUS final = part->status;
  if (returned) *returned = static_cast<ULONG>(part->information);
  IrpUnref(irp);
  return final;
}

// Asks for cancellation of the process's requests on this one file and does not wait for them. A
// request without a cancel routine is just marked and goes on until its driver completes it.
NTSTATUS Process::CancelIo(ULONG handle) {
  std::vector<PIRP> mine;
  {
    kxplat::MutexLock g(&G().lock);
    ProcessIo &io = IoOf(*this);
    PFILE_OBJECT file = FileOfHandle(io, handle);
    if (!file) return STATUS_INVALID_HANDLE;
    for (PIRP irp : io.pending)
      if (PartOf(irp)->file == file) {
        PartOf(irp)->references += 1;
        mine.push_back(irp);
      }
  }
  Scope acting(*this);
  for (PIRP irp : mine) {
    IoCancelIrp(irp);
    IrpUnref(irp);
  }
  return STATUS_SUCCESS;
}

LONG Process::OpenHandles() const {
  kxplat::MutexLock g(&G().lock);
  const ProcessIo &io = IoOf(const_cast<Process &>(*this));
  return static_cast<LONG>(std::count_if(io.slots.begin(), io.slots.end(), [](auto &s) { return s.file; }));
}

LONG Process::PendingRequests() const {
  kxplat::MutexLock g(&G().lock);
  return static_cast<LONG>(IoOf(const_cast<Process &>(*this)).pending.size());
}

// ---- names ----

PDEVICE_OBJECT LookUpDevice(const std::u16string &name) {
  std::u16string n = name;
  if (n.rfind(u"\\\\.\\", 0) == 0) n = u"\\DosDevices\\" + n.substr(4);
  else if (n.rfind(u"\\??\\", 0) == 0) n = u"\\DosDevices\\" + n.substr(4);
  kxplat::MutexLock g(&G().lock);
  // Eight look-ups at most, so links that point at each other end in null. A name linked straight
  // to a device takes two.
  for (int depth = 0; depth < 8; ++depth) {
    auto it = G().names.find(Upper(n));
    if (it == G().names.end()) return nullptr;
    if (it->second.device) return it->second.device;
    n = it->second.linkTarget;
  }
  return nullptr;
}

std::u16string LinkTarget(const std::u16string &link) {
  kxplat::MutexLock g(&G().lock);
  auto it = G().names.find(Upper(link));
  // An unknown name and the name of a device both give an empty string.
  return it == G().names.end() || it->second.device ? std::u16string() : it->second.linkTarget;
}

size_t NamedObjectCount() {
  kxplat::MutexLock g(&G().lock);
  return G().names.size();
}

PDEVICE_OBJECT AttachedDevice(PDEVICE_OBJECT device) {
  kxplat::MutexLock g(&G().lock);
  while (device->AttachedDevice) device = device->AttachedDevice;
  return device;
}

// Kept at 1 or more, since 0 would turn the wait into a poll that fails at once.
void SetRequestPatienceMs(LONG milliseconds) { gPatienceMs = milliseconds > 0 ? milliseconds : 1; }

LONG RequestsInFlight() {
  kxplat::MutexLock g(&G().lock);
  return G().inFlight;
}

// ---- drivers ----

NTSTATUS LoadDriver(const std::u16string &service, PDRIVER_INITIALIZE entry, PDRIVER_OBJECT *out) {
  *out = nullptr;
  {
    kxplat::MutexLock g(&G().lock);
    // The name is taken before the driver's entry runs, so a second load meanwhile fails, also in
    // another letter case. A failed entry gives it back.
    if (!G().services.insert(Upper(service)).second) return STATUS_OBJECT_NAME_COLLISION;
  }
  auto record = std::make_unique<DriverRecord>();
  PDRIVER_OBJECT driver = &record->object;
  DriverPart *part = &record->part;
  driver->KernelPart = record.get();
  driver->Type = kIoTypeDriver;
  driver->Size = sizeof(DRIVER_OBJECT);
  part->service = service;
  part->name = u"\\Driver\\" + service;
  part->registryPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + service;
  part->registryPathString.Buffer = part->registryPath.data();
  // Lengths count bytes and leave the terminator out.
  part->registryPathString.Length = static_cast<USHORT>(part->registryPath.size() * sizeof(WCHAR));
  part->registryPathString.MaximumLength = part->registryPathString.Length;
  part->extension.DriverObject = driver;
  driver->DriverExtension = &part->extension;
  driver->DriverName.Buffer = part->name.data();
  driver->DriverName.Length = static_cast<USHORT>(part->name.size() * sizeof(WCHAR));
  driver->DriverName.MaximumLength = driver->DriverName.Length;
  // Filled in before the entry routine, which then overwrites the functions the driver supports.
  for (auto &f : driver->MajorFunction) f = InvalidRequest;
  const NTSTATUS status = entry(driver, &part->registryPathString);
  if (!NT_SUCCESS(status)) {
    if (driver->DeviceObject)
      ReportFault(Fault::Object, "driver %s failed to load (0x%08X) and left device objects behind",
                  Narrow(service).c_str(), static_cast<unsigned>(status));
    kxplat::MutexLock g(&G().lock);
    G().services.erase(Upper(service));
    return status;
  }
  *out = driver;
  record.release();  // the caller's until UnloadDriver
  return status;
}

NTSTATUS UnloadDriver(PDRIVER_OBJECT driver) {
  DriverPart *part = PartOf(driver);
  {
    kxplat::MutexLock g(&G().lock);
    // The devices have to be gone before DriverUnload is called. A deleted device that an open
    // file still refers to counts as remaining.
    if (driver->DeviceObject) {
      ReportFault(Fault::Object, "driver %s cannot unload: device objects of it remain",
                  Narrow(part->service).c_str());
      return STATUS_INVALID_DEVICE_STATE;
    }
  }
  if (driver->DriverUnload) driver->DriverUnload(driver);
  kxplat::MutexLock g(&G().lock);
  // The record is freed when the function ends, so part can still be read in the next statement.
  std::unique_ptr<DriverRecord> gone(RecordOf(driver));
  G().services.erase(Upper(part->service));
  return STATUS_SUCCESS;
}

std::u16string DriverService(PDRIVER_OBJECT driver) { return PartOf(driver)->service; }

bool DeviceDeleted(PDEVICE_OBJECT device) {
  kxplat::MutexLock g(&G().lock);
  return PartOf(device)->deleted;
}

PIRP NewManagerRequest(PDEVICE_OBJECT top, UCHAR major) { return NewRequest(top, major); }

NTSTATUS SendManagerRequest(PDEVICE_OBJECT top, PIRP irp, const char *what) { return SendAndWait(top, irp, what); }

}  // namespace kxkernel

using namespace kxkernel;

// ---- request packets ----

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota) {
  if (stackSize < 1) return nullptr;
  auto record = TryMakeUnique<IrpRecord>();
  if (!record) return nullptr;
  record->stack = TryMakeUnique<IO_STACK_LOCATION[]>(SIZE_T(stackSize));
  if (!record->stack) return nullptr;
  PIRP irp = &record->irp;
  irp->Stack = record->stack.get();
  irp->StackCount = stackSize;
  // The packet starts one place above its top location: with stackSize 2 this is 3, and two
  // IoCallDriver steps lead to 2 and then 1. The pointer set below moves in step with the number,
  // from one past the array's end.
  irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
  irp->Tail.Overlay.CurrentStackLocation = irp->Stack + stackSize;
  KeInitializeEvent(&record->part.finishedEvent, NotificationEvent, FALSE);
  irp->KernelPart = record.get();
  irp->IoStatus.Status = STATUS_SUCCESS;
  record.release();  // the caller's until IoFreeIrp
  return irp;
}

// Frees at once, whatever the reference count says. Drivers call it for packets of their own; for
// the manager's packets IrpUnref calls it at 0.
void IoFreeIrp(PIRP irp) {
  if (irp->CancelRoutine)
    ReportFault(Fault::Request, "request %p freed with a cancel routine still set", static_cast<void *>(irp));
  std::unique_ptr<IrpRecord> gone(RecordOf(irp));
}

void IoSkipCurrentIrpStackLocation(PIRP irp) {
  // Makes up in advance for the step IoCallDriver takes, so the next driver gets this same
  // location, with the completion routine already in it.
  irp->CurrentLocation += 1;
  irp->Tail.Overlay.CurrentStackLocation += 1;
}

void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
  PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  *next = *current;
  // The copied routine belongs to the driver above. Left in place, it would run once for each of
  // the two locations.
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
  next->Control = 0;
}

void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN onSuccess,
                            BOOLEAN onError, BOOLEAN onCancel) {
  // Stored in the location of the driver below, because that is the one IoCompleteRequest reads
  // when that driver is done. It must therefore be set before IoCallDriver, and after a copy,
  // which clears it.
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = 0;
  if (onSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (onError) next->Control |= SL_INVOKE_ON_ERROR;
  if (onCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
  irp->CurrentLocation -= 1;
  irp->Tail.Overlay.CurrentStackLocation -= 1;
  // A packet with one location goes from 2 to 1 on its first send; a second send without a skip
  // reaches 0 and stops here.
  if (irp->CurrentLocation <= 0) {
    KeBugCheckEx(0x35, reinterpret_cast<ULONG_PTR>(irp), 0, 0, 0);  // no more stack locations
    return STATUS_INVALID_PARAMETER;
  }
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  stack->DeviceObject = device;
  const UCHAR major = stack->MajorFunction;
  // Keeps the index within the driver's MajorFunction table.
  if (major > IRP_MJ_MAXIMUM_FUNCTION) return InvalidRequest(device, irp);
  return device->DriverObject->MajorFunction[major](device, irp);
}

void IoCompleteRequest(PIRP irp, CCHAR priorityBoost) {
  IrpPart *part = PartOf(irp);
  if (part->finished) {
    ReportFault(Fault::Request, "request %p completed twice", static_cast<void *>(irp));
    return;
  }
  if (irp->IoStatus.Status == STATUS_PENDING) {
    ReportFault(Fault::Request, "request %p completed with status STATUS_PENDING", static_cast<void *>(irp));
  }
  if (irp->CancelRoutine) {
    ReportFault(Fault::Request, "request %p completed with its cancel routine still set", static_cast<void *>(irp));
    irp->CancelRoutine = nullptr;
  }
  // Up the stack: each location's completion routine, set by the driver
  // above it, runs with that driver's device.
  while (irp->CurrentLocation <= irp->StackCount) {
    // With two locations, a completion by the lower driver starts at 1. The step makes 2 current,
    // and the routine found in location 1 runs with the device of location 2, whose driver set it.
    // The next step makes 3 current, past the top, so a routine in location 2 belongs to the
    // sender and gets a null device.
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    irp->CurrentLocation += 1;
    irp->Tail.Overlay.CurrentStackLocation += 1;
    irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
    const NTSTATUS status = irp->IoStatus.Status;
    const bool invoke = stack->CompletionRoutine &&
                        ((NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_SUCCESS)) ||
                         (!NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_ERROR)) ||
                         (irp->Cancel && (stack->Control & SL_INVOKE_ON_CANCEL)));
    // Read out and cleared before the call, because the routine may send the packet again or free
    // it.
    PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
    PVOID context = stack->Context;
    stack->CompletionRoutine = nullptr;
    stack->Context = nullptr;
    stack->Control = 0;
    if (invoke) {
      PDEVICE_OBJECT device =
          irp->CurrentLocation == irp->StackCount + 1 ? nullptr : IoGetCurrentIrpStackLocation(irp)->DeviceObject;
      // The routine has kept the packet and may already have freed it, so it is not touched again.
      // Another IoCompleteRequest goes on from the location reached.
      if (routine(device, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
    } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
      // With no routine run for this location, the pending mark is passed up here. A routine that
      // does run has to pass it on itself.
      IoMarkIrpPending(irp);
    }
  }
  // A driver's own packet has to be stopped by a completion routine that returns
  // STATUS_MORE_PROCESSING_REQUIRED. One that gets this far is reported and left as it is, neither
  // finished nor freed.
  if (!part->managerOwned) {
    ReportFault(Fault::Request, "request %p, allocated by a driver, was completed to the I/O manager",
                static_cast<void *>(irp));
    return;
  }
  FinishRequest(irp);
}

void IoAcquireCancelSpinLock(PKIRQL irql) { KeAcquireSpinLock(&gCancelLock, irql); }

void IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&gCancelLock, irql); }

PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine) {
  // The exchange is atomic, so a routine is handed back to one caller alone. A driver that swaps
  // in null and gets null back knows that cancellation has already taken its routine.
  return reinterpret_cast<PDRIVER_CANCEL>(
      InterlockedExchangePointer(reinterpret_cast<PVOID volatile *>(&irp->CancelRoutine), reinterpret_cast<PVOID>(routine)));
}

BOOLEAN IoCancelIrp(PIRP irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  // Set before the routine is taken: a driver that sets its routine and then looks at Cancel
  // cannot miss a cancellation.
  irp->Cancel = TRUE;
  PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
  if (!routine) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  irp->CancelIrql = irql;
  // The cancel lock is still held here, and the routine must release it with CancelIrql. It may
  // also complete the packet, so nothing reads the packet afterwards.
  routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
  return TRUE;
}

// ---- device objects ----

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name, DEVICE_TYPE type,
                        ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT *out) {
  *out = nullptr;
  CheckIrqlAtMost(PASSIVE_LEVEL, "IoCreateDevice");
  const std::u16string n = FromCounted(name);
  kxplat::MutexLock g(&G().lock);
  if (!n.empty() && G().names.count(Upper(n))) return STATUS_OBJECT_NAME_COLLISION;
  // Rounded up to a multiple of 16 so that the extension starts aligned: an object of 200 bytes
  // would put it at 208.
  const SIZE_T head = (sizeof(DEVICE_OBJECT) + 15) & ~static_cast<SIZE_T>(15);
  auto memory = TryMakeUnique<std::byte[]>(head + extensionSize);
  if (!memory) return STATUS_INSUFFICIENT_RESOURCES;
  auto record = std::make_unique<DeviceRecord>();
  record->memory = std::move(memory);
  auto *device = reinterpret_cast<PDEVICE_OBJECT>(record->memory.get());
  DevicePart *part = &record->part;
  part->name = n;
  device->KernelPart = record.get();
  device->Type = kIoTypeDevice;
  device->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT));
  device->DriverObject = driver;
  device->DeviceExtension = extensionSize ? reinterpret_cast<UCHAR *>(record->memory.get()) + head : nullptr;
  device->DeviceType = type;
  device->Characteristics = characteristics;
  device->Flags = DO_DEVICE_INITIALIZING;
  // One location for the device itself; attaching it above another raises this.
  device->StackSize = 1;
  device->NextDevice = driver->DeviceObject;
  driver->DeviceObject = device;
  if (!n.empty()) G().names[Upper(n)].device = device;
  *out = device;
  record.release();  // the driver's until IoDeleteDevice
  return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT device) {
  kxplat::MutexLock g(&G().lock);
  DevicePart *part = PartOf(device);
  if (part->deleted) {
    ReportFault(Fault::Object, "device object %p deleted twice", static_cast<void *>(device));
    return;
  }
  // This and the next check report, and the deletion still goes ahead.
  if (device->AttachedDevice)
    ReportFault(Fault::Object, "device object %p deleted while another device is attached to it",
                static_cast<void *>(device));
  if (part->lower)
    ReportFault(Fault::Object, "device object %p deleted while still attached to a lower device",
                static_cast<void *>(device));
  // The name is free for a new device from here, even if open files keep the old one in memory.
  if (!part->name.empty()) G().names.erase(Upper(part->name));
  part->deleted = true;
  if (part->references == 0) FreeDeviceMemory(device);
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
  kxplat::MutexLock g(&G().lock);
  PDEVICE_OBJECT top = target;
  while (top->AttachedDevice) top = top->AttachedDevice;
  if (PartOf(top)->deleted) return nullptr;
  top->AttachedDevice = source;
  // Each level adds one, giving 1, 2, 3 from the bottom up. A packet allocated with the top's size
  // then has a location for each driver on the way down.
  source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  PartOf(source)->lower = top;
  // The device just below source, which is not target when something was attached there before.
  // Requests passed down go to this one.
  return top;
}

void IoDetachDevice(PDEVICE_OBJECT target) {
  kxplat::MutexLock g(&G().lock);
  // The argument is the lower device, the one IoAttachDeviceToDeviceStack returned, and not the
  // one being taken off.
  PDEVICE_OBJECT above = target->AttachedDevice;
  if (!above) {
    ReportFault(Fault::Object, "IoDetachDevice of %p, which has nothing attached", static_cast<void *>(target));
    return;
  }
  PartOf(above)->lower = nullptr;
  target->AttachedDevice = nullptr;
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING link, PUNICODE_STRING target) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "IoCreateSymbolicLink");
  const std::u16string l = FromCounted(link);
  if (l.empty()) return STATUS_OBJECT_NAME_INVALID;
  kxplat::MutexLock g(&G().lock);
  if (G().names.count(Upper(l))) return STATUS_OBJECT_NAME_COLLISION;
  // The target is not looked up here, so a link can be made before its device exists.
  G().names[Upper(l)].linkTarget = FromCounted(target);
  return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING link) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "IoDeleteSymbolicLink");
  kxplat::MutexLock g(&G().lock);
  auto it = G().names.find(Upper(FromCounted(link)));
  // Devices and links share one table, so a device's name is turned away here and goes with
  // IoDeleteDevice.
  if (it == G().names.end() || it->second.device) return STATUS_OBJECT_NAME_NOT_FOUND;
  G().names.erase(it);
  return STATUS_SUCCESS;
}

NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT driver, PVOID id, ULONG size, PVOID *extension) {
  *extension = nullptr;
  DriverPart *part = PartOf(driver);
  kxplat::MutexLock g(&G().lock);
  // An id is unique within its driver; another driver may use the same one.
  for (auto &e : part->extensions)
    if (e.first == id) return STATUS_OBJECT_NAME_COLLISION;
  auto memory = TryMakeUnique<std::byte[]>(size);
  if (!memory) return STATUS_INSUFFICIENT_RESOURCES;
  *extension = memory.get();
  part->extensions.emplace_back(id, std::move(memory));  // freed with the driver object
  return STATUS_SUCCESS;
}

PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT driver, PVOID id) {
  kxplat::MutexLock g(&G().lock);
  for (auto &e : PartOf(driver)->extensions)
    if (e.first == id) return e.second.get();
  return nullptr;
}

void PoStartNextPowerIrp(PIRP irp) {}

// Power requests take the same path as others.
NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp) { return IoCallDriver(device, irp); }

HANDLE PsGetCurrentProcessId() {
  Process *p = CurrentProcess();
  // Code that runs outside a simulated process counts as the system process.
  return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(p ? p->Id() : kSystemProcessId));
}

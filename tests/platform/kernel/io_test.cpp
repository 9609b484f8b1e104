// The I/O manager, Plug and Play, register windows and interrupts, driven
// by a small driver of the test's own on a small simulated device.
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "kernelfixture.h"

namespace kerneltest {
namespace {

using kxkernel::Fault;
using kxkernel::Process;

// The device: window 0 of 256 bytes; register 0 raises the interrupt pin
// while non-zero, register 4 counts reads of itself.
class TestFunction : public kxkernel::PciFunction {
 public:
  // The 256 here must agree with the length given to MmUnmapIoSpace in Pnp's remove branch.
  ULONG BarLength(int bar) const override { return bar == 0 ? 256 : 0; }
  ULONG MmioRead(int bar, ULONG offset, int width) override {
    // Counts before returning, so the first read gives 1 and the second 2. Other offsets read back
    // as 0 and change nothing.
    if (offset == 4) return ++reads;
    return offset == 0 ? pending.load() : 0;
  }
  void MmioWrite(int bar, ULONG offset, int width, ULONG value) override {
    // A write to any other offset leaves the pin as it is; the storm test writes at offset 8 for
    // that reason.
    if (offset == 0) {
      // Stored before the pin moves, so the register already holds the new value when the
      // interrupt level changes.
      pending = value;
      SetInterruptLevel(value != 0);
    }
  }
  std::atomic<ULONG> pending{0};
  ULONG reads = 0;
};

// The driver: one device per function, a requests log, a few behaviours
// chosen by control code.
struct TestDriverState {
  // One line per driver entry, dispatch call, cancel or unload, in the order they happened. Tests
  // clear it and then compare the whole list, so an extra line breaks them.
  std::vector<std::string> log;
  PIRP parked = nullptr;           // a pended request
  // Kept so that the test can complete it late; without that it would still be in flight at
  // TearDown.
  PIRP lost = nullptr;             // a request returned without completion
  PKINTERRUPT interrupt = nullptr;
  // Set when the device starts and nulled when it is removed. While it is null the remove branch
  // skips the unmapping, which the register test relies on.
  PUCHAR window = nullptr;
  // Counts claimed calls only, because Isr returns before the increment when claim is false.
  int serviced = 0;
  bool claim = true;               // the routine claims (and clears) the interrupt
  // When false, Isr claims the interrupt but leaves register 0 set, so the line stays asserted.
  bool clears = true;
} g;

struct TestExtension {
  // The device that IoAttachDeviceToDeviceStack returned. Pnp forwards requests to it and detaches
  // from it on removal.
  PDEVICE_OBJECT lower;
};

constexpr ULONG kEcho = CTL_CODE(0x8000, 1, METHOD_BUFFERED, 0);     // output = input reversed
constexpr ULONG kPark = CTL_CODE(0x8000, 2, METHOD_BUFFERED, 0);     // pended, cancellable
constexpr ULONG kLose = CTL_CODE(0x8000, 3, METHOD_BUFFERED, 0);     // returns without completing
constexpr ULONG kTwice = CTL_CODE(0x8000, 4, METHOD_BUFFERED, 0);    // completes twice
constexpr ULONG kDirect = CTL_CODE(0x8000, 5, METHOD_OUT_DIRECT, 0);  // fills the locked output

BOOLEAN Isr(PKINTERRUPT, PVOID) {
  if (!g.claim) return FALSE;
  g.serviced += 1;
  // Writing 0 to register 0 drops the pin through MmioWrite. The line is level sensitive, so
  // returning with the pin still up would bring the routine straight back.
  if (g.clears) WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG *>(g.window), 0);
  return TRUE;
}

void ParkedCancel(PDEVICE_OBJECT, PIRP irp) {
  // A cancel routine is entered with the cancel spin lock held, and must release it at the level
  // saved in the request before completing the request.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  g.log.push_back("cancel");
  g.parked = nullptr;
  irp->IoStatus.Status = STATUS_CANCELLED;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Completes the request and returns the status from the parameter, since the request may no longer
// be touched after IoCompleteRequest. For a buffered request, info is the number of bytes copied
// back to the caller.
NTSTATUS Done(PIRP irp, NTSTATUS status, ULONG_PTR info = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = info;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS Create(PDEVICE_OBJECT, PIRP irp) {
  // Create runs in the context of the process that opens the device, so the id logged is the
  // client's.
  g.log.push_back("create " + std::to_string(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId())));
  return Done(irp, STATUS_SUCCESS);
}
// Sent when the handle is closed, while requests made through it may still be outstanding; Close
// follows once those are done.
NTSTATUS Cleanup(PDEVICE_OBJECT, PIRP irp) {
  g.log.push_back("cleanup");
  return Done(irp, STATUS_SUCCESS);
}
NTSTATUS Close(PDEVICE_OBJECT, PIRP irp) {
  g.log.push_back("close");
  return Done(irp, STATUS_SUCCESS);
}

NTSTATUS Control(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
  const ULONG in = s->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG out = s->Parameters.DeviceIoControl.OutputBufferLength;
  auto *buffer = static_cast<UCHAR *>(irp->AssociatedIrp.SystemBuffer);
  switch (s->Parameters.DeviceIoControl.IoControlCode) {
    case kEcho: {
      // A buffered request uses one system buffer for both input and output, so the input is
      // copied first. Reversing "abcd" in place would overwrite the 'a' with 'd' before it was
      // needed at the end.
      std::vector<UCHAR> copy(buffer, buffer + in);
      // Stops at the shorter length. With in 4 and out 8 it writes copy[3] down to copy[0],
      // "dcba"; with out 2 it would write just "dc".
      for (ULONG i = 0; i < in && i < out; ++i) buffer[i] = copy[in - 1 - i];
      // Reports the bytes really produced: for in 4 and out 8 that is 4, so the caller's last four
      // bytes stay as they were.
      return Done(irp, STATUS_SUCCESS, in < out ? in : out);
    }
    case kPark: {
      KIRQL irql;
      IoAcquireCancelSpinLock(&irql);
      IoSetCancelRoutine(irp, ParkedCancel);
      g.parked = irp;
      IoReleaseCancelSpinLock(irql);
      IoMarkIrpPending(irp);
      return STATUS_PENDING;
    }
    case kLose:
      // Deliberately breaks the rule that a dispatch routine either completes a request or marks
      // it pending. The fault test expects this to be reported.
      g.lost = irp;
      return STATUS_SUCCESS;
    case kTwice:
      // Done already completes the request; the second completion below is the deliberate error
      // that must raise a Request fault.
      Done(irp, STATUS_SUCCESS);
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return STATUS_SUCCESS;
    case kDirect: {
      // With METHOD_OUT_DIRECT the output arrives as a locked page list, so writing through this
      // mapping reaches the caller's pages with no copy back. The byte 0x77 is 'w', which the test
      // reads as "wwwwwwww".
      auto *target = static_cast<UCHAR *>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
      std::memset(target, 0x77, out);
      return Done(irp, STATUS_SUCCESS, out);
    }
  }
  // Reached by control codes with no case above. Information stays 0.
  return Done(irp, STATUS_INVALID_DEVICE_REQUEST);
}

// Stops the completion on its way up, which hands the request back to Pnp. Pnp can then read its
// status, do its own start work and complete it again through Done.
NTSTATUS PnpDone(PDEVICE_OBJECT, PIRP irp, PVOID event) {
  KeSetEvent(static_cast<PKEVENT>(event), 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Start goes down the stack first and the driver's own work follows; removal undoes the driver's
// work first and then goes down. A stop query is refused here, and the rest is passed on
// untouched.
NTSTATUS Pnp(PDEVICE_OBJECT device, PIRP irp) {
  auto *ext = static_cast<TestExtension *>(device->DeviceExtension);
  PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
  g.log.push_back("pnp " + std::to_string(s->MinorFunction));
  if (s->MinorFunction == IRP_MN_START_DEVICE) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // Copied rather than skipped, because the completion routine set next is stored in the lower
    // driver's stack location.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, PnpDone, &event, TRUE, TRUE, TRUE);
    // If the lower driver finished at once, PnpDone has already run and there is nothing to wait
    // for. The event lives on this stack frame, so the function must not leave before it is
    // signalled.
    if (IoCallDriver(ext->lower, irp) == STATUS_PENDING)
      KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = irp->IoStatus.Status;
    if (NT_SUCCESS(status)) {
      // The translated list is used because MmMapIoSpace and IoConnectInterrupt take translated
      // addresses, vectors and levels.
      CM_PARTIAL_RESOURCE_LIST &t = s->Parameters.StartDevice.AllocatedResourcesTranslated->List[0].PartialResourceList;
      for (ULONG i = 0; i < t.Count; ++i) {
        CM_PARTIAL_RESOURCE_DESCRIPTOR &d = t.PartialDescriptors[i];
        if (d.Type == CmResourceTypeMemory)
          g.window = static_cast<PUCHAR>(MmMapIoSpace(d.u.Memory.Start, d.u.Memory.Length, MmNonCached));
        if (d.Type == CmResourceTypeInterrupt)
          status = IoConnectInterrupt(&g.interrupt, Isr, nullptr, nullptr, d.u.Interrupt.Vector,
                                      static_cast<KIRQL>(d.u.Interrupt.Level), static_cast<KIRQL>(d.u.Interrupt.Level),
                                      LevelSensitive, TRUE, d.u.Interrupt.Affinity, FALSE);
      }
    }
    return Done(irp, status);
  }
  if (s->MinorFunction == IRP_MN_REMOVE_DEVICE) {
    // The interrupt goes before the window, because Isr writes through g.window and must not run
    // once that is unmapped.
    if (g.interrupt) IoDisconnectInterrupt(g.interrupt);
    if (g.window) MmUnmapIoSpace(g.window, 256);
    g.interrupt = nullptr;
    g.window = nullptr;
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoSkipCurrentIrpStackLocation(irp);
    // The status is kept in a local because the request may be gone after this call. The lower
    // device is read from the extension before IoDeleteDevice, which frees the extension with the
    // device.
    const NTSTATUS status = IoCallDriver(ext->lower, irp);
    IoDetachDevice(ext->lower);
    IoDeleteDevice(device);
    return status;
  }
  // Refused without going down the stack. The matching cancel request then takes the pass-through
  // path below.
  if (s->MinorFunction == IRP_MN_QUERY_STOP_DEVICE) return Done(irp, STATUS_UNSUCCESSFUL);
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(ext->lower, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, u"\\Device\\Test0");
  RtlInitUnicodeString(&link, u"\\DosDevices\\Test");
  PDEVICE_OBJECT device;
  NTSTATUS status = IoCreateDevice(driver, sizeof(TestExtension), &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  IoCreateSymbolicLink(&link, &name);
  static_cast<TestExtension *>(device->DeviceExtension)->lower = IoAttachDeviceToDeviceStack(device, pdo);
  // IoCreateDevice sets this flag, and a device made in AddDevice must clear it itself once it is
  // attached and ready for opens.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
  // Length counts bytes and each character takes two, hence the division. The range constructor
  // avoids relying on a terminator.
  g.log.push_back("entry " + std::string(path->Buffer, path->Buffer + path->Length / 2));
  driver->DriverExtension->AddDevice = AddDevice;
  driver->MajorFunction[IRP_MJ_CREATE] = Create;
  driver->MajorFunction[IRP_MJ_CLEANUP] = Cleanup;
  driver->MajorFunction[IRP_MJ_CLOSE] = Close;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
  driver->MajorFunction[IRP_MJ_PNP] = Pnp;
  driver->DriverUnload = [](PDRIVER_OBJECT) { g.log.push_back("unload"); };
  return STATUS_SUCCESS;
}

// Gives each test a loaded driver, a started device and an empty log. Teardown runs the other way:
// the client process, then the device, then the driver, since an open handle or a live device
// makes the unload fail.
class IoTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    // The state is global, so it is reset for each test, and before LoadDriver because Entry
    // already writes to the log.
    g = TestDriverState{};
    ASSERT_EQ(kxkernel::LoadDriver(u"kxtest", Entry, &driver_), STATUS_SUCCESS);
    node_ = kxkernel::PlugDevice(driver_, &function_);
    ASSERT_EQ(node_->StartStatus(), STATUS_SUCCESS);
    // Drops the entry and start lines, so that tests see just what they caused.
    g.log.clear();
  }
  void TearDown() override {
    process_.reset();
    // AddDevice makes the link and Pnp's remove branch leaves it, so it is deleted here while the
    // device is still plugged in.
    if (node_ && !node_->Removed()) {
      UNICODE_STRING link;
      RtlInitUnicodeString(&link, u"\\DosDevices\\Test");
      IoDeleteSymbolicLink(&link);
    }
    node_.reset();
    // Null when a test has already unloaded the driver itself.
    if (driver_) {
      EXPECT_EQ(kxkernel::UnloadDriver(driver_), STATUS_SUCCESS);
    }
    EXPECT_EQ(kxkernel::RequestsInFlight(), 0);
    KernelTest::TearDown();
  }
  // The process stays owned by the fixture, which ends it in TearDown. EXPECT is used because
  // ASSERT cannot return from a function with a result.
  Process &Opened(ULONG *h) {
    process_ = std::make_unique<Process>("client");
    EXPECT_EQ(process_->Open(u"\\\\.\\Test", h), STATUS_SUCCESS);
    return *process_;
  }

  PDRIVER_OBJECT driver_ = nullptr;
  // Declared before node_, which is given its address, so it is destroyed after it.
  TestFunction function_;
  std::unique_ptr<kxkernel::DeviceNode> node_;
  std::unique_ptr<Process> process_;
};

TEST_F(IoTest, BufferedRequestsCopyTheInputInAndTheOutputBack) {
  ULONG h;
  Process &p = Opened(&h);
  EXPECT_EQ(g.log, std::vector<std::string>{"create " + std::to_string(p.Id())});
  const ULONG in = p.Allocate(4), out = p.Allocate(8);
  p.Write(in, "abcd", 4);
  // The dashes show which output bytes the request left alone.
  p.Write(out, "--------", 8);
  ULONG returned = 0;
  EXPECT_EQ(p.DeviceIoControl(h, kEcho, in, 4, out, 8, &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 4u);
  char back[9] = {};
  p.Read(out, back, 8);
  EXPECT_STREQ(back, "dcba----");
  // A failed request leaves the output alone.
  EXPECT_EQ(p.DeviceIoControl(h, CTL_CODE(0x8000, 99, 0, 0), in, 4, out, 8, &returned),
            STATUS_INVALID_DEVICE_REQUEST);
  p.Read(out, back, 8);
  EXPECT_STREQ(back, "dcba----");
  // Direct output: the device writes the locked pages themselves.
  EXPECT_EQ(p.DeviceIoControl(h, kDirect, in, 4, out, 8, &returned), STATUS_SUCCESS);
  p.Read(out, back, 8);
  EXPECT_STREQ(back, "wwwwwwww");
  EXPECT_EQ(p.Close(h), STATUS_SUCCESS);
  EXPECT_EQ(p.Close(h), STATUS_INVALID_HANDLE);
  EXPECT_EQ(g.log.back(), "close");
  EXPECT_EQ(g.log[g.log.size() - 2], "cleanup");
}

TEST_F(IoTest, APendingRequestIsCancelledWhenItsProcessEnds) {
  ULONG h;
  Process &p = Opened(&h);
  kxkernel::AsyncIo async;
  EXPECT_EQ(p.DeviceIoControl(h, kPark, 0, 0, 0, 0, nullptr, &async), STATUS_PENDING);
  EXPECT_EQ(p.PendingRequests(), 1);
  EXPECT_FALSE(async.Completed());
  g.log.clear();
  p.Exit();
  EXPECT_TRUE(async.Completed());
  EXPECT_EQ(async.status, STATUS_CANCELLED);
  // The parked request is cancelled before the handle's cleanup, and close comes last.
  EXPECT_EQ(g.log, (std::vector<std::string>{"cancel", "cleanup", "close"}));
  EXPECT_EQ(p.Open(u"\\\\.\\Test", &h), STATUS_INVALID_HANDLE);
}

TEST_F(IoTest, ACloseWaitsForTheRequestsOfItsHandle) {
  ULONG h;
  Process &p = Opened(&h);
  kxkernel::AsyncIo async;
  p.DeviceIoControl(h, kPark, 0, 0, 0, 0, nullptr, &async);
  g.log.clear();
  EXPECT_EQ(p.Close(h), STATUS_SUCCESS);
  EXPECT_EQ(g.log, std::vector<std::string>{"cleanup"});
  // The driver completes it later, on its own.
  PIRP parked = g.parked;
  ASSERT_NE(parked, nullptr);
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  // Cleared under the cancel lock so that ParkedCancel cannot run as well and complete the request
  // a second time.
  IoSetCancelRoutine(parked, nullptr);
  IoReleaseCancelSpinLock(irql);
  Done(parked, STATUS_SUCCESS);
  EXPECT_EQ(async.status, STATUS_SUCCESS);
  EXPECT_EQ(g.log, (std::vector<std::string>{"cleanup", "close"}));
}

TEST_F(IoTest, LostAndTwiceCompletedRequestsAreFaults) {
  ULONG h;
  Process &p = Opened(&h);
  EXPECT_EQ(p.DeviceIoControl(h, kTwice, 0, 0, 0, 0, nullptr), STATUS_SUCCESS);
  // Taking the faults also removes them; one left in the fixture would fail the test at TearDown.
  EXPECT_EQ(FaultKinds(), std::vector<Fault>{Fault::Request});
  kxkernel::AsyncIo async;
  p.DeviceIoControl(h, kLose, 0, 0, 0, 0, nullptr, &async);
  const auto faults = TakeFaults();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].second.find("without completing"), std::string::npos);
  // The lost request is still out; nothing cancels it, so the process's
  // end gives up on it after a while and says so.
  EXPECT_EQ(p.PendingRequests(), 1);
  kxkernel::SetRequestPatienceMs(50);
  {
    // The patience runs on the test clock: move it on until the end gives up.
    std::atomic<bool> ended{false};
    // Exit blocks this thread while it waits on the fake clock, so another thread has to move that
    // clock.
    std::thread clockMover([&] {
      while (!ended.load()) {
        kxplat::AdvanceFakeClock(10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    p.Exit();
    ended = true;
    // Joined inside the block, because the thread refers to the local flag by reference.
    clockMover.join();
  }
  // Raised again so that later tests do not run with the 50 set above.
  kxkernel::SetRequestPatienceMs(30000);
  EXPECT_EQ(FaultKinds(), std::vector<Fault>{Fault::Request});
  EXPECT_FALSE(async.Completed());
  // Completed late, it still reaches its requester, and the file closes.
  Done(g.lost, STATUS_SUCCESS);
  EXPECT_TRUE(async.Completed());
  EXPECT_EQ(g.log.back(), "close");
}

TEST_F(IoTest, NamesAndLinksResolveToTheDevice) {
  PDEVICE_OBJECT d = kxkernel::LookUpDevice(u"\\Device\\Test0");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(kxkernel::LookUpDevice(u"\\\\.\\test"), d);  // through the link, any case
  EXPECT_EQ(kxkernel::LookUpDevice(u"\\??\\Test"), d);
  EXPECT_EQ(kxkernel::LinkTarget(u"\\DosDevices\\Test"), u"\\Device\\Test0");
  EXPECT_EQ(kxkernel::LookUpDevice(u"\\Device\\Test1"), nullptr);
  UNICODE_STRING link, target;
  RtlInitUnicodeString(&link, u"\\DosDevices\\Test");
  RtlInitUnicodeString(&target, u"\\Device\\Other");
  EXPECT_EQ(IoCreateSymbolicLink(&link, &target), STATUS_OBJECT_NAME_COLLISION);
  // A device's name goes with it; a handle open on it keeps it until closed.
  ULONG h;
  Process &p = Opened(&h);
  EXPECT_EQ(kxkernel::UnloadDriver(driver_), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(FaultKinds(), std::vector<Fault>{Fault::Object});
  ASSERT_EQ(node_->Remove(), STATUS_SUCCESS);
  EXPECT_EQ(kxkernel::LookUpDevice(u"\\Device\\Test0"), nullptr);
  // The device is removed, but the handle still holds it, so the unload is refused a second time.
  // It succeeds after the close below.
  EXPECT_EQ(kxkernel::UnloadDriver(driver_), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(FaultKinds(), std::vector<Fault>{Fault::Object});
  IoDeleteSymbolicLink(&link);
  EXPECT_EQ(p.Close(h), STATUS_SUCCESS);
  EXPECT_EQ(kxkernel::UnloadDriver(driver_), STATUS_SUCCESS);
  // Keeps TearDown from unloading the driver twice.
  driver_ = nullptr;
  EXPECT_EQ(g.log.back(), "unload");
}

TEST_F(IoTest, RegistersAreReachedOnlyThroughAMappedWindow) {
  ASSERT_NE(g.window, nullptr);
  EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG *>(g.window + 4)), 1u);
  EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG *>(g.window + 4)), 2u);
  EXPECT_EQ(kxkernel::MappedWindowCount(&function_), 1);
  // Outside the window, and in an unmapped one.
  EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG *>(g.window + 254)), 0xFFFFFFFFu);
  PHYSICAL_ADDRESS nowhere;
  nowhere.QuadPart = 0x1000;
  EXPECT_EQ(MmMapIoSpace(nowhere, 16, MmNonCached), nullptr);
  // One fault is for the read: four bytes from offset 254 end at 258, past the 256-byte window.
  // The other is for mapping an address that belongs to no device.
  EXPECT_EQ(FaultKinds(), (std::vector<Fault>{Fault::IoSpace, Fault::IoSpace}));
  // Removing the device with its window still mapped is a fault too.
  PUCHAR kept = g.window;
  // Hides the window from Pnp's remove branch, which then skips the unmapping and leaves the
  // mapping behind.
  g.window = nullptr;
  node_->Remove();
  EXPECT_EQ(FaultKinds(), std::vector<Fault>{Fault::IoSpace});
  MmUnmapIoSpace(kept, 256);
}

TEST_F(IoTest, AnAssertedLineRunsTheRoutineAfterTheAccessThatRaisedIt) {
  auto *reg = reinterpret_cast<volatile ULONG *>(g.window);
  WRITE_REGISTER_ULONG(reg, 1);
  EXPECT_EQ(g.serviced, 1);
  // Zero shows that the routine ran and cleared the register after the write of 1.
  EXPECT_EQ(function_.pending, 0u);
  // Held off above the line's level, delivered when the level falls.
  KIRQL old;
  KeRaiseIrql(HIGH_LEVEL, &old);
  WRITE_REGISTER_ULONG(reg, 1);
  EXPECT_EQ(g.serviced, 1);
  KeLowerIrql(old);
  EXPECT_EQ(g.serviced, 2);
  // In a synchronised routine the device's interrupt cannot come in.
  struct Sync {
    static BOOLEAN Run(PVOID context) {
      WRITE_REGISTER_ULONG(static_cast<volatile ULONG *>(context), 1);
      // Still 2 means the interrupt raised one line earlier has not been delivered. The count
      // reaches 3 once the synchronised routine has returned.
      return static_cast<BOOLEAN>(g.serviced == 2);
    }
  };
  EXPECT_TRUE(KeSynchronizeExecution(g.interrupt, Sync::Run, const_cast<ULONG *>(reg)));
  EXPECT_EQ(g.serviced, 3);
  // Three writes of 1, three deliveries: the two that were held off came in once each.
  EXPECT_EQ(kxkernel::DeliveriesOn(node_->InterruptLineNumber()), 3u);
}

TEST_F(IoTest, ALineNobodyQuietsIsAStorm) {
  g.clears = false;
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG *>(g.window), 1);
  const auto faults = TakeFaults();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].first, Fault::Interrupt);
  // Each delivery was claimed but the pin stayed up, so the count stops exactly at the storm
  // limit.
  EXPECT_EQ(g.serviced, static_cast<int>(kxkernel::kStormDeliveries));
  // The line is masked until the device lets go of it.
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG *>(g.window + 8), 0);
  EXPECT_EQ(g.serviced, static_cast<int>(kxkernel::kStormDeliveries));
  g.clears = true;
  // Lowering the pin ends the masking, so the next write of 1 is delivered once and cleared
  // normally.
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG *>(g.window), 0);
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG *>(g.window), 1);
  EXPECT_EQ(g.serviced, static_cast<int>(kxkernel::kStormDeliveries) + 1);
  // Unclaimed deliveries are a storm too.
  g.claim = false;
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG *>(g.window), 1);
  EXPECT_EQ(FaultKinds(), std::vector<Fault>{Fault::Interrupt});
  EXPECT_GE(kxkernel::UnclaimedDeliveriesOn(node_->InterruptLineNumber()), kxkernel::kStormDeliveries);
  g.claim = true;
  // Leaves the pin low before the device is removed.
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG *>(g.window), 0);
}

TEST_F(IoTest, ASharedLineGoesToEachConnectedRoutine) {
  // A second function on the same line, served by a routine of its own
  // that claims nothing: the first routine still gets the interrupt.
  PKINTERRUPT other;
  const ULONG line = node_->InterruptLineNumber();
  ASSERT_EQ(IoConnectInterrupt(&other, [](PKINTERRUPT, PVOID) -> BOOLEAN { return FALSE; }, nullptr, nullptr,
                               kxkernel::LineVector(line), kxkernel::LineIrql(line), kxkernel::LineIrql(line),
                               LevelSensitive, TRUE, 1, FALSE),
            STATUS_SUCCESS);
  EXPECT_EQ(kxkernel::ConnectedInterrupts(line), 2);
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG *>(g.window), 1);
  EXPECT_EQ(g.serviced, 1);
  // A routine that will not share cannot join, nor a wrong level.
  PKINTERRUPT refused;
  // Differs from the accepted connection in its share argument, FALSE in place of TRUE.
  EXPECT_EQ(IoConnectInterrupt(&refused, Isr, nullptr, nullptr, kxkernel::LineVector(line), kxkernel::LineIrql(line),
                               kxkernel::LineIrql(line), LevelSensitive, FALSE, 1, FALSE),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(IoConnectInterrupt(&refused, Isr, nullptr, nullptr, kxkernel::LineVector(line),
                               static_cast<KIRQL>(kxkernel::LineIrql(line) + 1), kxkernel::LineIrql(line),
                               LevelSensitive, TRUE, 1, FALSE),
            STATUS_INVALID_PARAMETER);
  // Disconnected here because Pnp's remove branch knows about g.interrupt alone.
  IoDisconnectInterrupt(other);
  EXPECT_EQ(kxkernel::ConnectedInterrupts(line), 1);
}

TEST_F(IoTest, PlugAndPlayRequestsReachTheStackAndARefusedQueryIsCancelled) {
  EXPECT_EQ(node_->Stop(), STATUS_UNSUCCESSFUL);
  // Minor code 5 is the stop query that Pnp refuses, and 6 is the cancel that follows it.
  EXPECT_EQ(g.log, (std::vector<std::string>{"pnp 5", "pnp 6"}));
  g.log.clear();
  EXPECT_EQ(node_->SendPnp(IRP_MN_QUERY_CAPABILITIES), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(node_->Remove(), STATUS_SUCCESS);
  EXPECT_TRUE(node_->Removed());
  EXPECT_EQ(node_->Top(), nullptr);
  EXPECT_EQ(node_->SendPnp(IRP_MN_QUERY_CAPABILITIES), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(kxkernel::MappedWindowCount(&function_), 0);
  // TearDown skips the link once the node is removed, so this test deletes it.
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, u"\\DosDevices\\Test");
  IoDeleteSymbolicLink(&link);
}

TEST_F(IoTest, TheDriverSeesItsServiceKeyAtEntry) {
  PDRIVER_OBJECT second;
  // SetUp has already loaded a driver under this name.
  EXPECT_EQ(kxkernel::LoadDriver(u"kxtest", Entry, &second), STATUS_OBJECT_NAME_COLLISION);
  g.log.clear();
  PDRIVER_OBJECT other;
  ASSERT_EQ(kxkernel::LoadDriver(u"kxother", Entry, &other), STATUS_SUCCESS);
  EXPECT_EQ(g.log, std::vector<std::string>{"entry \\Registry\\Machine\\System\\CurrentControlSet\\Services\\kxother"});
  // No device was plugged into this driver, so it can be unloaded without a removal first.
  EXPECT_EQ(kxkernel::UnloadDriver(other), STATUS_SUCCESS);
}

}  // namespace
}  // namespace kerneltest

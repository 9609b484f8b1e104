/*
 * Plays both the bus and the Plug and Play manager for a driver stack. PlugDevice claims a slot,
 * places the function's memory windows, wires its interrupt, creates the bus's own device object
 * and lets the driver's add-device routine attach on top. Start, stop, removal and power requests
 * are then sent to the top of that stack, and those passed down end in BusPnp or BusPower. A
 * removal that succeeds leads to TakeDown, which gives back what PlugDevice claimed. The slot
 * table, the plugged count and the bus driver are shared by all nodes under one lock.
 */
#include <atomic>
#include <mutex>

#include "kinterrupt.h"
#include "kio_internal.h"
#include "kpnp.h"
#include "kprocess_internal.h"
#include "kviolation.h"
#include "sync.h"

namespace kxkernel {
namespace {

// Device windows live far above every memory frame (kphysmem.h).
constexpr ULONGLONG kWindowBase = 0xC0000000ull;
// Slot 127 starts at 0xC0000000 + 127 * 0x800000 = 0xFF800000, so the last slot ends exactly at 4
// GB; more slots or a wider span would cross it. Six windows of 1 MB fit inside the 8 MB.
constexpr ULONGLONG kSlotSpan = 0x800000;  // 8 MB of windows per function
constexpr ULONGLONG kBarSpan = 0x100000;   // each window at most 1 MB
constexpr ULONG kSlots = 128;

struct PdoExtension {
  bool failStart;
};

struct Bus {
  // The same thread takes this again while holding it: PlugDevice keeps it through Start and
  // SendPnp, and SendPnp through TakeDown. It must therefore allow re-entry.
  kxplat::Mutex lock;  // the Plug and Play manager does one thing at a time
  PDRIVER_OBJECT driver KX_GUARDED_BY(lock) = nullptr;
  bool slots[kSlots] KX_GUARDED_BY(lock) = {};
  LONG plugged KX_GUARDED_BY(lock) = 0;
};

Bus &B() {
  static Bus *b = new Bus;  // lives until the process ends
  return *b;
}

// The bus sits at the bottom of the stack, so it completes each request instead of passing it on.
// The status is copied out first because the request must not be touched after completion.
NTSTATUS BusPnp(PDEVICE_OBJECT device, PIRP irp) {
  auto *ext = static_cast<PdoExtension *>(device->DeviceExtension);
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
      irp->IoStatus.Status = ext->failStart ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
      break;
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    default:
      break;  // not the bus's business: the status stays as it came
  }
  const NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS BusPower(PDEVICE_OBJECT device, PIRP irp) {
  PoStartNextPowerIrp(irp);
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

NTSTATUS BusEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_PNP] = BusPnp;
  driver->MajorFunction[IRP_MJ_POWER] = BusPower;
  return STATUS_SUCCESS;
}

// The bus driver is loaded at the first plug and shared by the later ones.
PDRIVER_OBJECT BusDriver() KX_REQUIRES(B().lock) {
  if (!B().driver) {
    SystemContext system;
    LoadDriver(u"pci", BusEntry, &B().driver);
  }
  return B().driver;
}

// Writes one memory descriptor per window with a nonzero length, then one interrupt descriptor.
// Unused windows leave no gap: with only windows 0 and 2 in use, the interrupt is descriptor 2.
// The array must hold up to seven.
void FillList(CM_RESOURCE_LIST &list, const ULONGLONG windows[6], const PciFunction *f, ULONG level, ULONG vector,
              KAFFINITY affinity) {
  list = CM_RESOURCE_LIST{};
  list.Count = 1;
  CM_PARTIAL_RESOURCE_LIST &p = list.List[0].PartialResourceList;
  p.Version = p.Revision = 1;
  for (int bar = 0; bar < 6; ++bar) {
    if (!f->BarLength(bar)) continue;
    CM_PARTIAL_RESOURCE_DESCRIPTOR &d = p.PartialDescriptors[p.Count++];
    d.Type = CmResourceTypeMemory;
    d.u.Memory.Start.QuadPart = static_cast<LONGLONG>(windows[bar]);
    d.u.Memory.Length = f->BarLength(bar);
  }
  CM_PARTIAL_RESOURCE_DESCRIPTOR &d = p.PartialDescriptors[p.Count++];
  d.Type = CmResourceTypeInterrupt;
  d.ShareDisposition = CmResourceShareShared;
  d.Flags = CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
  d.u.Interrupt.Level = level;
  d.u.Interrupt.Vector = vector;
  d.u.Interrupt.Affinity = affinity;
}

}  // namespace

std::unique_ptr<DeviceNode> PlugDevice(PDRIVER_OBJECT driver, PciFunction *function, const PlugOptions &options) {
  kxplat::MutexLock g(&B().lock);
  SystemContext system;
  std::unique_ptr<DeviceNode> node(new DeviceNode);
  node->function_ = function;
  node->driver_ = driver;
  node->options_ = options;
  ULONG slot = 0;
  while (slot < kSlots && B().slots[slot]) ++slot;
  // With no slot left nothing has been claimed yet, so the node is marked removed and its
  // destructor and requests return early.
  if (slot == kSlots) {
    ReportFault(Fault::Object, "no bus slot is free for another device");
    node->removed_ = true;
    return node;
  }
  B().slots[slot] = true;
  B().plugged += 1;
  node->slot_ = slot;
  for (int bar = 0; bar < 6; ++bar) {
    const ULONG length = function->BarLength(bar);
    if (!length) continue;
    if (length > kBarSpan)
      ReportFault(Fault::Object, "window %d of %u bytes is larger than the bus places", bar, length);
    node->windows_[bar] = kWindowBase + slot * kSlotSpan + static_cast<ULONGLONG>(bar) * kBarSpan;
    PlaceWindow(function, bar, node->windows_[bar], length);
  }
  node->line_ = options.interruptLine >= 0 ? static_cast<ULONG>(options.interruptLine) % kInterruptLines
                                           : 16 + slot % (kInterruptLines - 16);
  function->WireInterrupt(Line(node->line_));
  // The raw list carries the bare line number as level and vector, the translated one the
  // interrupt level and vector the kernel uses for that line.
  FillList(node->raw_, node->windows_, function, node->line_, node->line_, 1);
  FillList(node->translated_, node->windows_, function, LineIrql(node->line_), LineVector(node->line_), 1);

  PDEVICE_OBJECT pdo = nullptr;
  IoCreateDevice(BusDriver(), sizeof(PdoExtension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pdo);
  static_cast<PdoExtension *>(pdo->DeviceExtension)->failStart = options.busFailsStart;
  // Must come before AddDevice, since attaching to a device that is still initializing fails.
  pdo->Flags &= ~DO_DEVICE_INITIALIZING;
  node->pdo_ = pdo;

  node->addStatus_ = driver->DriverExtension->AddDevice ? driver->DriverExtension->AddDevice(driver, pdo)
                                                        : STATUS_NOT_SUPPORTED;
  if (!NT_SUCCESS(node->addStatus_)) {
    if (pdo->AttachedDevice)
      ReportFault(Fault::Object, "the add-device routine failed (0x%08X) but left a device attached",
                  static_cast<unsigned>(node->addStatus_));
    // The driver never joined the stack, so there is nobody to send a remove request to.
    node->TakeDown();
    return node;
  }
  node->Start();
  return node;
}

LONG PluggedDevices() {
  kxplat::MutexLock g(&B().lock);
  return B().plugged;
}

// Tries the orderly removal first. If a driver refuses it, the surprise removal follows, which
// asks no permission; if that fails too, the node is torn down by force so its slot and windows
// don't outlive it.
DeviceNode::~DeviceNode() {
  if (removed_) return;
  if (!NT_SUCCESS(Remove()) || !removed_) SurpriseRemove();
  if (!removed_) {
    ReportFault(Fault::Object, "a device stack did not go on removal");
    TakeDown();
  }
}

PDEVICE_OBJECT DeviceNode::Top() const { return removed_ ? nullptr : AttachedDevice(pdo_); }

// The request starts as STATUS_NOT_SUPPORTED, and BusPnp leaves the status of minors it doesn't
// know, so one that no driver handles comes back that way. A successful remove request tears the
// node down before the lock is released.
NTSTATUS DeviceNode::SendPnp(UCHAR minor) {
  kxplat::MutexLock g(&B().lock);
  if (removed_) return STATUS_NO_SUCH_DEVICE;
  SystemContext system;
  PDEVICE_OBJECT top = AttachedDevice(pdo_);
  PIRP irp = NewManagerRequest(top, IRP_MJ_PNP);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MinorFunction = minor;
  if (minor == IRP_MN_START_DEVICE && !options_.withoutResources) {
    stack->Parameters.StartDevice.AllocatedResources = &raw_;
    stack->Parameters.StartDevice.AllocatedResourcesTranslated = &translated_;
  }
  const NTSTATUS status = SendManagerRequest(top, irp, "Plug and Play request");
  if (minor == IRP_MN_REMOVE_DEVICE && NT_SUCCESS(status)) TakeDown();
  return status;
}

NTSTATUS DeviceNode::SendPower(UCHAR minor, POWER_STATE_TYPE type, DEVICE_POWER_STATE state) {
  kxplat::MutexLock g(&B().lock);
  if (removed_) return STATUS_NO_SUCH_DEVICE;
  SystemContext system;
  PDEVICE_OBJECT top = AttachedDevice(pdo_);
  PIRP irp = NewManagerRequest(top, IRP_MJ_POWER);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MinorFunction = minor;
  stack->Parameters.Power.Type = type;
  // The state is a union: a device request carries the caller's state, while a system request
  // reports the working state and ignores the argument.
  if (type == DevicePowerState) stack->Parameters.Power.State.DeviceState = state;
  else stack->Parameters.Power.State.SystemState = PowerSystemWorking;
  return SendManagerRequest(top, irp, "power request");
}

NTSTATUS DeviceNode::Start() {
  startStatus_ = SendPnp(IRP_MN_START_DEVICE);
  return startStatus_;
}

// After a refused query the cancel tells drivers that had already agreed to carry on. The caller
// gets the query's status, not the cancel's.
NTSTATUS DeviceNode::Stop() {
  const NTSTATUS query = SendPnp(IRP_MN_QUERY_STOP_DEVICE);
  if (!NT_SUCCESS(query)) {
    SendPnp(IRP_MN_CANCEL_STOP_DEVICE);
    return query;
  }
  return SendPnp(IRP_MN_STOP_DEVICE);
}

NTSTATUS DeviceNode::Remove() {
  const NTSTATUS query = SendPnp(IRP_MN_QUERY_REMOVE_DEVICE);
  if (!NT_SUCCESS(query)) {
    SendPnp(IRP_MN_CANCEL_REMOVE_DEVICE);
    return query;
  }
  return SendPnp(IRP_MN_REMOVE_DEVICE);
}

NTSTATUS DeviceNode::SurpriseRemove() {
  SendPnp(IRP_MN_SURPRISE_REMOVAL);
  return SendPnp(IRP_MN_REMOVE_DEVICE);
}

// Safe to repeat, as a removed node returns at once. Mapped windows are counted before
// RemoveWindows takes them away, and the slot is freed last, when its addresses are no longer in
// use.
void DeviceNode::TakeDown() {
  kxplat::MutexLock g(&B().lock);
  if (removed_) return;
  if (pdo_->AttachedDevice) {
    ReportFault(Fault::Object, "a device is still attached to the bus's device after its removal");
    pdo_->AttachedDevice = nullptr;
  }
  if (const LONG mapped = MappedWindowCount(function_))
    ReportFault(Fault::IoSpace, "the device went with %d of its windows still mapped", mapped);
  IoDeleteDevice(pdo_);
  RemoveWindows(function_);
  function_->WireInterrupt(nullptr);
  B().slots[slot_] = false;
  B().plugged -= 1;
  removed_ = true;
}

}  // namespace kxkernel

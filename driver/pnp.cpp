// Plug and Play and power: the device's life from start to removal.
#include "pcivyra.h"

namespace {

// Walks the device through its states as PnP requests arrive and ties that state to a count of
// requests in progress. VYRAPnp counts itself in, picks a step from state and minor code together,
// then completes the request or sends it to the lower driver. State, OutstandingIo, IoLock and
// RemoveEvent in the device extension are shared by the paths: the count decides when RemoveEvent
// is set, and teardown waits on that event. Before a stop or removal releases the board, the state
// must change, the handler's own count must be given back, and the wait must end, in that order.
struct StateName {
  ULONG state;
  const char *name;
};

const StateName kStateNames[] = {
    {STATE_REMOVED, "STATE_REMOVED"},
    {STATE_SURPRISE_REMOVED, "STATE_SURPRISE_REMOVED"},
    {STATE_NEVER_STARTED, "STATE_NEVER_STARTED"},
    {STATE_REMOVE_PENDING, "STATE_REMOVE_PENDING"},
    {STATE_STARTED, "STATE_STARTED"},
    {STATE_STOP_PENDING, "STATE_STOP_PENDING"},
    {STATE_STOPPED, "STATE_STOPPED"},
};

// Indexed by minor code, so position matters: the placeholder at 0x0e keeps IRP_MN_READ_CONFIG at
// 0x0f and everything after it in step.
const char *const kMinorNames[] = {
    "IRP_MN_START_DEVICE",
    "IRP_MN_QUERY_REMOVE_DEVICE",
    "IRP_MN_REMOVE_DEVICE",
    "IRP_MN_CANCEL_REMOVE_DEVICE",
    "IRP_MN_STOP_DEVICE",
    "IRP_MN_QUERY_STOP_DEVICE",
    "IRP_MN_CANCEL_STOP_DEVICE",
    "IRP_MN_QUERY_DEVICE_RELATIONS",
    "IRP_MN_QUERY_INTERFACE",
    "IRP_MN_QUERY_CAPABILITIES",
    "IRP_MN_QUERY_RESOURCES",
    "IRP_MN_QUERY_RESOURCE_REQUIREMENTS",
    "IRP_MN_QUERY_DEVICE_TEXT",
    "IRP_MN_FILTER_RESOURCE_REQUIREMENTS",
    "***** FUNCTION 0x0e",
    "IRP_MN_READ_CONFIG",
    "IRP_MN_WRITE_CONFIG",
    "IRP_MN_EJECT",
    "IRP_MN_SET_LOCK",
    "IRP_MN_QUERY_ID",
    "IRP_MN_QUERY_PNP_DEVICE_STATE",
    "IRP_MN_QUERY_BUS_INFORMATION",
    "IRP_MN_DEVICE_USAGE_NOTIFICATION",
    "IRP_MN_SURPRISE_REMOVAL",
    "IRP_MN_QUERY_LEGACY_BUS_INFORMATION",
};

const char *MinorName(UCHAR minor) {
  // The table has 25 entries, so 0x18 is the last code with a name and 0x19 gets the fallback
  // text.
  return minor < sizeof kMinorNames / sizeof kMinorNames[0] ? kMinorNames[minor] : "IRP_MN_UNKNOWN (not a known function)";
}

VYRA_DEVICE_EXTENSION *ExtensionOf(PDEVICE_OBJECT device) {
  return static_cast<VYRA_DEVICE_EXTENSION *>(device->DeviceExtension);
}

// Passing down: the lower driver gets this driver's stack location and the
// request is not touched again.
NTSTATUS PassDown(VYRA_DEVICE_EXTENSION *ext, PIRP irp) {
  // No completion routine is set here, so this driver's stack location can be reused by the lower
  // driver. The request may already be complete when IoCallDriver returns, so callers set IoStatus
  // beforehand and do not read the request afterwards.
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(ext->LowerDeviceObject, irp);
}

// Forwarding synchronously: the lower drivers finish first, then this
// driver has the request back.
NTSTATUS ForwardAndWait(VYRA_DEVICE_EXTENSION *ext, PIRP irp) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  // A copy, not a skip: the completion routine is stored in the next stack location, and this
  // driver's own location must survive for use after the wait.
  IoCopyCurrentIrpStackLocationToNext(irp);
  // The three TRUE values run the routine on success, error and cancel alike, so the wait below
  // ends however the lower drivers finish.
  IoSetCompletionRoutine(irp, VYRAPnpComplete, &event, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(ext->LowerDeviceObject, irp);
  if (status == STATUS_PENDING) {
    // The event lives on this stack, so the wait has no timeout and cannot be left before the
    // routine has signalled it. KernelMode also keeps the stack resident meanwhile.
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = irp->IoStatus.Status;
  }
  return status;
}

// The status is returned separately because the request must not be read once IoCompleteRequest
// has been called.
NTSTATUS Complete(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

}  // namespace

void PrintDeviceState(VYRA_DEVICE_EXTENSION *ext) {
  for (const StateName &s : kStateNames)
    if (s.state == ext->State) {
      DbgPrint("%s\n", s.name);
      return;
    }
  DbgPrint("*********UNKNOWN STATE Value 0x%0x\n", ext->State);
}

// Counts a request in whatever the state, as PnP handling needs. RemoveEvent is cleared only on
// the step from 0 to 1, and each call needs one matching ReleaseIo.
void AcquireIo(VYRA_DEVICE_EXTENSION *ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->IoLock, &old);
  if (++ext->OutstandingIo == 1) KeClearEvent(&ext->RemoveEvent);
  KeReleaseSpinLock(&ext->IoLock, old);
}

// Tests the state and raises the count under one lock hold. A stop or removal changes the state
// and then takes the same lock in ReleaseIo, so a request is either counted before that and waited
// for, or sees the new state and is refused. Call ReleaseIo only after a true result.
bool AcquireIoIfStarted(VYRA_DEVICE_EXTENSION *ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->IoLock, &old);
  const bool started = ext->State == STATE_STARTED;
  if (started && ++ext->OutstandingIo == 1) KeClearEvent(&ext->RemoveEvent);
  KeReleaseSpinLock(&ext->IoLock, old);
  return started;
}

// Like AcquireIoIfStarted, but it also admits the pending states and surprise removal, in which
// the board has not yet been released. Never started, stopped and removed are refused. Only a true
// result has taken a count.
bool AcquireIoIfBoardStands(VYRA_DEVICE_EXTENSION *ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->IoLock, &old);
  const ULONG state = ext->State;
  const bool stands = state == STATE_STARTED || state == STATE_STOP_PENDING || state == STATE_REMOVE_PENDING ||
                      state == STATE_SURPRISE_REMOVED;
  if (stands && ++ext->OutstandingIo == 1) KeClearEvent(&ext->RemoveEvent);
  KeReleaseSpinLock(&ext->IoLock, old);
  return stands;
}

void ReleaseIo(VYRA_DEVICE_EXTENSION *ext) {
  KIRQL old;
  KeAcquireSpinLock(&ext->IoLock, &old);
  const LONG result = --ext->OutstandingIo;
  ASSERT(result >= 0);
  // Setting the event inside the lock keeps it in step with the count; outside, a new request
  // could clear it first and then have it set while that request is still running.
  if (result == 0) KeSetEvent(&ext->RemoveEvent, 0, FALSE);
  KeReleaseSpinLock(&ext->IoLock, old);
}

// Waits without limit until the count is zero. A caller that holds a count itself must release it
// first, or it waits for itself.
void WaitForIdle(VYRA_DEVICE_EXTENSION *ext) {
  KeWaitForSingleObject(&ext->RemoveEvent, Executive, KernelMode, FALSE, nullptr);
}

// Idle here means that no acquisition is running on the board; it says nothing about
// OutstandingIo.
NTSTATUS CheckBoardIdle(VYRA_DEVICE_EXTENSION *ext) {
  return VyraData.boards[ext->BoardIndex].acqRunning ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

NTSTATUS VYRAPnpComplete(PDEVICE_OBJECT device, PIRP irp, PVOID event) {
  const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
  if (major != IRP_MJ_PNP && major != IRP_MJ_POWER) {
    DbgPrint("VYRAPnpComplete: NOT MJ_PNP or MJ_POWER IRP??\n");
    return STATUS_SUCCESS;
  }
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  KeSetEvent(static_cast<PKEVENT>(event), 0, FALSE);
  // Stops completion at this driver, which gives the request back to ForwardAndWait. Its caller
  // must then complete it, as the start and cancel cases do.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS StartDevice(VYRA_DEVICE_EXTENSION *ext, PIO_STACK_LOCATION stack) {
  ext->Started = 1;
  PCM_RESOURCE_LIST raw = stack->Parameters.StartDevice.AllocatedResources;
  PCM_RESOURCE_LIST translated = stack->Parameters.StartDevice.AllocatedResourcesTranslated;
  // Both lists are needed: StartBoard takes the raw and the translated resources side by side, and
  // only the first entry of each is used.
  if (!raw || !translated) {
    DbgPrint("SHOW STOPPER ... resource lists are NULL ... driver should fail to load.\n");
    return STATUS_UNSUCCESSFUL;
  }
  VYRA_BOARD *board = &VyraData.boards[ext->BoardIndex];
  if (!StartBoard(ext, &raw->List[0].PartialResourceList, &translated->List[0].PartialResourceList, board,
                  ext->BoardIndex)) {
    // A board that did not start leaves nothing mapped or connected, and
    // its record free, so no request can reach it.
    ReleaseBoard(ext);
    return STATUS_UNSUCCESSFUL;
  }
  const SIZE_T slots = VyraData.bufferSlotCount * sizeof(ULONG);
  const SIZE_T history = kVyraHistory * sizeof(ULONG);
  // One record more than there are slots: with 4 slots the work arrays hold 4 ULONGs each and the
  // chain holds 5 records.
  const SIZE_T chainRecords = (VyraData.bufferSlotCount + 1) * sizeof(VYRA_CHAIN_BUFFER);
  board->acqWorkA = static_cast<PULONG>(ExAllocatePoolWithTag(NonPagedPool, slots, VYRA_POOL_TAG));
  board->acqWorkB = static_cast<PULONG>(ExAllocatePoolWithTag(NonPagedPool, slots, VYRA_POOL_TAG));
  board->acqWork4000 = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, history, VYRA_POOL_TAG));
  board->chainBuffers =
      static_cast<VYRA_CHAIN_BUFFER *>(ExAllocatePoolWithTag(NonPagedPool, chainRecords, VYRA_POOL_TAG));
  // The four allocations are checked together, so one failure gives up the whole board and the
  // start fails.
  if (!board->acqWorkA || !board->acqWorkB || !board->acqWork4000 || !board->chainBuffers) {
    ReleaseBoard(ext);
    return STATUS_UNSUCCESSFUL;
  }
  // Requests read these before any acquisition has written them (the frame
  // history of function 10 most of all): they start as zeros, never as
  // whatever the pool held.
  RtlZeroMemory(board->acqWorkA, slots);
  RtlZeroMemory(board->acqWorkB, slots);
  RtlZeroMemory(board->acqWork4000, history);
  RtlZeroMemory(board->chainBuffers, chainRecords);
  return STATUS_SUCCESS;
}

NTSTATUS VYRAPnp(PDEVICE_OBJECT device, PIRP irp) {
  VYRA_DEVICE_EXTENSION *ext = ExtensionOf(device);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const UCHAR minor = stack->MinorFunction;
  DbgPrint("VYRAPnp: called\n");
  AcquireIo(ext);
  DbgPrint("VYRAPnp: Current state: ");
  PrintDeviceState(ext);
  DbgPrint("VYRAPnp: *** PNP Minor Function is %s (0x%x)\n", MinorName(minor), minor);

  NTSTATUS status;
  if (minor == IRP_MN_REMOVE_DEVICE) {
    // A removal in any state takes the device down: a device that was never
    // started or was stopped must not stay behind with its instance slot.
    DbgPrint("VYRAPnp: REMOVE_DEVICE\n");
    // Requests are refused from here on; those in progress finish before
    // the board's windows and interrupt go.
    ext->State = STATE_REMOVED;
    // Gives back the count taken on entry. With one other request running the count goes from 2 to
    // 1, and the wait ends when that request brings it to 0. This branch returns by itself, so the
    // release at the end of the function is not reached.
    ReleaseIo(ext);
    DbgPrint("VYRAPnp: Waiting for in-progress requests to complete\n");
    WaitForIdle(ext);
    ReleaseBoard(ext);
    ReleaseDeviceIndex(ext->InstanceIndex);
    ReleaseLink(ext);
    DbgPrint("VYRAPnp: Leaving with state: ");
    PrintDeviceState(ext);
    irp->IoStatus.Status = STATUS_SUCCESS;
    status = PassDown(ext, irp);
    ASSERT(status != STATUS_PENDING);
    // The order matters: the lower device must still be attached while the request goes down, and
    // the extension that holds its pointer goes with the device in IoDeleteDevice.
    IoDetachDevice(ext->LowerDeviceObject);
    IoDeleteDevice(device);
    return status;
  }

  // State and minor code are added to form one key, so the state values must be spaced widely
  // enough that no two pairs give the same sum. Pairs without a case go to the default.
  switch (ext->State + minor) {
    case STATE_NEVER_STARTED + IRP_MN_START_DEVICE:
    case STATE_STOPPED + IRP_MN_START_DEVICE:
      DbgPrint("VYRAPnp: PROCESSING START_DEVICE\n");
      status = ForwardAndWait(ext, irp);
      if (NT_SUCCESS(status)) {
        // Runs only after the lower drivers have started, since the hardware cannot be reached
        // before that. The stack pointer is still good because only a copy of that location was
        // sent down.
        status = StartDevice(ext, stack);
        if (NT_SUCCESS(status)) ext->State = STATE_STARTED;
      } else {
        DbgPrint("VYRAPnp: IoCallDriver() for START fails! 0x%0x \n", static_cast<unsigned>(status));
      }
      Complete(irp, status);
      break;

    case STATE_STARTED + IRP_MN_QUERY_STOP_DEVICE:
      DbgPrint("VYRAPnp: PROCESSING QUERY_STOP_DEVICE\n");
      // A running acquisition vetoes the stop: the request is completed here with a failure, is
      // not passed down, and the state stays started.
      if (!NT_SUCCESS(CheckBoardIdle(ext))) {
        status = Complete(irp, STATUS_UNSUCCESSFUL);
        break;
      }
      DbgPrint("VYRAPnp: Agreeing to stop device.\n");
      ext->State = STATE_STOP_PENDING;
      irp->IoStatus.Status = STATUS_SUCCESS;
      status = PassDown(ext, irp);
      break;

    case STATE_STOP_PENDING + IRP_MN_STOP_DEVICE:
      DbgPrint("VYRAPnp: PROCESSING STOP_DEVICE\n");
      DbgPrint("VYRAPnp: Waiting for in-progress requests to complete\n");
      // Stopped before the wait: a clean-up that still finds the board
      // standing is waited for, and none starts after the wait.
      ext->State = STATE_STOPPED;
      ReleaseIo(ext);
      WaitForIdle(ext);
      // Takes the count again so that the common release at the end balances. The handler's count
      // goes 1, 0, 1, 0; without this line it would end at -1 and trip the assertion.
      AcquireIo(ext);
      ReleaseBoard(ext);
      DbgPrint("VYRAPnp: Passing along request\n");
      irp->IoStatus.Status = STATUS_SUCCESS;
      status = PassDown(ext, irp);
      break;

    case STATE_STOP_PENDING + IRP_MN_CANCEL_STOP_DEVICE:
      DbgPrint("VYRAPnp: PROCESSING CANCEL_STOP\n");
      // Lower drivers resume first, so the state returns to started only once they are done.
      ForwardAndWait(ext, irp);
      ext->State = STATE_STARTED;
      status = Complete(irp, STATUS_SUCCESS);
      break;

    case STATE_STARTED + IRP_MN_QUERY_REMOVE_DEVICE:
      DbgPrint("VYRAPnp: PROCESSING QUERY_REMOVE_DEVICE\n");
      if (!NT_SUCCESS(CheckBoardIdle(ext))) {
        status = Complete(irp, STATUS_UNSUCCESSFUL);
        break;
      }
      ext->State = STATE_REMOVE_PENDING;
      irp->IoStatus.Status = STATUS_SUCCESS;
      status = PassDown(ext, irp);
      break;

    case STATE_REMOVE_PENDING + IRP_MN_CANCEL_REMOVE_DEVICE:
      DbgPrint("VYRAPnp: PROCESSING CANCEL_REMOVE\n");
      ForwardAndWait(ext, irp);
      ext->State = STATE_STARTED;
      status = Complete(irp, STATUS_SUCCESS);
      break;

    // Nothing is released or waited for here; the board's resources stay until the REMOVE_DEVICE
    // branch takes them down.
    case STATE_STARTED + IRP_MN_SURPRISE_REMOVAL:
      // Device-control requests are refused from now on.
      ext->State = STATE_SURPRISE_REMOVED;
      irp->IoStatus.Status = STATUS_SUCCESS;
      status = PassDown(ext, irp);
      break;

    default:
      DbgPrint("VYRAPnp: Default case: Just pass it along...\n");
      // IoStatus is left as it came, which is how PnP expects a driver to treat a request it does
      // not handle.
      status = PassDown(ext, irp);
      break;
  }

  ReleaseIo(ext);
  DbgPrint("VYRAPnp: Leaving with new state ");
  PrintDeviceState(ext);
  DbgPrint("VYRAPnp: exit (%d.).\n", ext->OutstandingIo);
  return status;
}

NTSTATUS VYRAPower(PDEVICE_OBJECT device, PIRP irp) {
  VYRA_DEVICE_EXTENSION *ext = ExtensionOf(device);
  DbgPrint("VYRAPower ... top of function\n");
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_QUERY_POWER:
      DbgPrint("VYRAPower ... IRP_MN_QUERY_POWER case.\n");
      if (!NT_SUCCESS(CheckBoardIdle(ext))) {
        // The power manager must be told to go on to the next power request even when this one is
        // refused, and before it is completed.
        PoStartNextPowerIrp(irp);
        return Complete(irp, STATUS_UNSUCCESSFUL);
      }
      WaitForIdle(ext);
      break;
    case IRP_MN_SET_POWER:
      DbgPrint("VYRAPower ... IRP_MN_SET_POWER case.\n");
      break;
    default:
      break;
  }
  DbgPrint("VYRAPower ... PoStartNextPowerIrp.\n");
  // Must come before the stack location is skipped, while the request still points at this
  // driver's own location.
  PoStartNextPowerIrp(irp);
  DbgPrint("VYRAPower ... IoSkipCurrentIrpStackLocation.\n");
  IoSkipCurrentIrpStackLocation(irp);
  DbgPrint("VYRAPower ... PoCallDriver.\n");
  const NTSTATUS status = PoCallDriver(ext->LowerDeviceObject, irp);
  DbgPrint("VYRAPower ... ready to exit.\n");
  return status;
}

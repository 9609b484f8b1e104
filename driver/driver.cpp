// The driver's entry, its devices and their names, open and close.
#include "pcivyra.h"

// Sets the driver up, gives each added device an instance number, a name and a place in its stack,
// and answers open, close and cleanup requests. DriverEntry fills VyraData and the dispatch table;
// VYRAAddDevice then claims an instance, creates and attaches the device, and enters its extension
// in instanceDevices last. That table drives the single user-visible link, which belongs to one
// extension at a time and passes on through ReleaseLink. Opens are refused until the extension's
// Started flag is set, and both cleanup and close release what the calling process holds.
VYRA_DRIVER_DATA VyraData;

namespace {

// VyraData.linkName points at this array rather than holding a copy, so the array must live as
// long as the driver.
WCHAR gLinkNameText[] = u"\\DosDevices\\pcivyra0";
const WCHAR kDeviceNamePrefix[] = u"\\Device\\pcivyra";

// Makes the link name this device's; the device owns it from then on.
void TakeLink(VYRA_DEVICE_EXTENSION *ext) {
  // Ownership is recorded only on success, so after a failed attempt the next added device still
  // finds the link free and tries again.
  if (NT_SUCCESS(IoCreateSymbolicLink(&VyraData.linkName, &ext->DeviceName))) ext->OwnsLink = 1;
}

}  // namespace

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  // A driver image's data are zero when it loads; the data are cleared
  // here, as a fresh image would have them, since one process here may
  // load the driver more than once.
  RtlZeroMemory(&VyraData, sizeof VyraData);
  // LogEvent allocates its entry through this pointer, so it must be set before the first failure
  // that is logged.
  VyraData.driverObject = driver;
  KeInitializeSpinLock(&VyraData.globalLock);
  VyraData.boardCount = 0;
  VyraData.bufferSlotCount = 0;
  RtlInitUnicodeString(&VyraData.linkName, gLinkNameText);

  driver->DriverExtension->AddDevice = VYRAAddDevice;
  // The count must be known before AllocateBufferTables runs.
  VyraData.bufferSlotCount = ReadBufferCount(registryPath);

  if (!AllocateBufferTables()) {
    LogEvent(u"Memory allocation error", STATUS_UNSUCCESSFUL, static_cast<NTSTATUS>(0xC004000B));
    FreeBufferTables();
    return STATUS_UNSUCCESSFUL;
  }

  driver->MajorFunction[IRP_MJ_CREATE] = VYRACreate;
  driver->MajorFunction[IRP_MJ_CLOSE] = VYRAClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = VYRACleanup;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = VYRADeviceIoControl;
  driver->MajorFunction[IRP_MJ_PNP] = VYRAPnp;
  driver->MajorFunction[IRP_MJ_POWER] = VYRAPower;
  driver->DriverUnload = VYRA_Unload;

  InitWatchList(driver);

  VYRA_TRACE(DBG_TRACE, "DriverEntry(L)\n");
  return STATUS_SUCCESS;
}

// Only a 32-bit value of 1 to 32767 is taken: the count sizes tables that
// are allocated at once, so a wrong type, a short value or a huge count
// must not reach them.
ULONG ReadBufferCount(PUNICODE_STRING registryPath) {
  constexpr ULONG kBlock = 2048;
  // The result whenever the value is absent, unreadable or refused below.
  ULONG count = 50;
  auto *block = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kBlock, VYRA_POOL_TAG));
  if (!block) return count;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, registryPath, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE key;
  if (NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes))) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"QVVYRABUFS");
    ULONG length = 0;
    if (NT_SUCCESS(ZwQueryValueKey(key, &name, KeyValueFullInformation, block, kBlock, &length))) {
      const auto *info = reinterpret_cast<const KEY_VALUE_FULL_INFORMATION *>(block);
      // The offset comes from the returned record; the bound of 2048 - 4 = 2044 keeps the
      // four-byte copy inside the block.
      if (info->Type == REG_DWORD && info->DataLength == sizeof(ULONG) && info->DataOffset <= kBlock - sizeof(ULONG)) {
        ULONG value;
        RtlCopyMemory(&value, block + info->DataOffset, sizeof value);
        if (value >= 1 && value <= 32767) count = value;
      }
    }
    ZwClose(key);
  }
  ExFreePoolWithTag(block, VYRA_POOL_TAG);
  return count;
}

void VYRA_Unload(PDRIVER_OBJECT driver) {
  VYRA_TRACE(DBG_TRACE, "VYRA_Unload(E1)\n");
  VYRA_TRACE(DBG_TRACE, "VYRA_Unload(E2)\n");
  FreeBufferTables();
  VYRA_TRACE(DBG_TRACE, "VYRA_Unload(E3)\n");
  DeleteWatchList(driver);
  VYRA_TRACE(DBG_TRACE, "VYRA_Unload(L)\n");
}

// Claims a free instance in two steps, first a place in the total, then a slot; kVyraInstances is
// the answer when there is none.
ULONG GetDeviceIndex() {
  // Counting before testing keeps two concurrent callers from both taking the last place; the one
  // that goes over the limit takes its increment back.
  if (InterlockedIncrement(&VyraData.instancesInUse) > static_cast<LONG>(kVyraInstances)) {
    DbgPrint("GetDeviceIndex: No interface instances available for use. ERROR!\n");
    InterlockedDecrement(&VyraData.instancesInUse);
    return kVyraInstances;
  }
  for (ULONG i = 0; i < kVyraInstances; ++i) {
    if (VyraData.instanceSlots[i] != 0) continue;
    // Only the caller that moves the slot from 0 to 1 owns it. If two race, one sees 1 and
    // returns, while the other sees 2, backs out below and tries the next slot.
    if (InterlockedIncrement(&VyraData.instanceSlots[i]) == 1) {
      DbgPrint("GetDeviceIndex: returning index %x\n", i);
      return i;
    }
    InterlockedDecrement(&VyraData.instanceSlots[i]);
  }
  DbgPrint("GetDeviceIndex: Unable to find an available interface instance. ERROR!\n");
  InterlockedDecrement(&VyraData.instancesInUse);
  return kVyraInstances;
}

void ReleaseDeviceIndex(ULONG index) {
  // The range test comes first so that kVyraInstances, the "none" answer of GetDeviceIndex, never
  // indexes the array.
  if (index >= kVyraInstances || VyraData.instanceSlots[index] == 0) {
    DbgPrint("ReleaseDeviceIndex: SURPRISE!! Releasing an index that isn't in use. Very bad.\n");
    return;
  }
  // The slot is cleared before the total drops, so the total does not admit a new caller while
  // this slot still looks taken.
  InterlockedDecrement(&VyraData.instanceSlots[index]);
  InterlockedDecrement(&VyraData.instancesInUse);
}

NTSTATUS VYRAAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  DbgPrint("VYRAAddDevice: PDO = 0x%0x\n", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(pdo)));
  // Each added device uses up one board record for the life of the driver.
  if (VyraData.boardCount >= static_cast<LONG>(kVyraBoards)) return STATUS_UNSUCCESSFUL;

  const ULONG instance = GetDeviceIndex();
  if (instance == kVyraInstances) {
    DbgPrint("VYRAAddDevice: No interface instances available for use. ERROR!\n");
    return STATUS_UNSUCCESSFUL;
  }
  DbgPrint("VYRAAddDevice: Got interface index 0x%x\n", instance);

  // The prefix has 15 characters and a ULONG at most 10 digits, so the longest name takes 26 of
  // the 60 places with its zero.
  WCHAR nameBuffer[60];  // 120 bytes
  UNICODE_STRING name{0, sizeof nameBuffer, nameBuffer};
  RtlAppendUnicodeToString(&name, kDeviceNamePrefix);
  WCHAR digitsBuffer[12];
  UNICODE_STRING digits{0, sizeof digitsBuffer, digitsBuffer};
  RtlIntegerToUnicodeString(instance, 10, &digits);
  RtlAppendUnicodeStringToString(&name, &digits);
  // Length counts bytes without a terminator: for instance 3 it is 32, so the zero goes to index
  // 16. The %ws print below needs it.
  nameBuffer[name.Length / sizeof(WCHAR)] = 0;
  DbgPrint("IoCreateDevice Device name: %ws.\n", nameBuffer);

  PDEVICE_OBJECT device = nullptr;
  const NTSTATUS status = IoCreateDevice(driver, sizeof(VYRA_DEVICE_EXTENSION), &name, kVyraDeviceType, 0, FALSE,
                                         &device);
  if (!NT_SUCCESS(status)) {
    DbgPrint("IoCreateDevice failed.  Status = 0x%0x\n", static_cast<unsigned>(status));
    ReleaseDeviceIndex(instance);
    return STATUS_UNSUCCESSFUL;
  }

  auto *ext = static_cast<VYRA_DEVICE_EXTENSION *>(device->DeviceExtension);
  // OwnsLink and Started must begin at zero, or the device would seem to hold the link or accept
  // opens too early.
  RtlZeroMemory(ext, sizeof *ext);
  VyraData.debugMask = 0xFF;
  DbgPrint("PCIVYRA: DriverEntry(E)\n");
  VYRA_TRACE(DBG_TRACE, "DriverObject = 0x%x\n", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(driver)));
  VYRA_TRACE(DBG_TRACE, "DeviceObject = 0x%x\n", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(device)));

  // The increment returns the new count, so the first device gets board 0. Unlike the instance
  // number, ReleaseDeviceIndex does not give this one back.
  ext->BoardIndex = static_cast<ULONG>(InterlockedIncrement(&VyraData.boardCount) - 1);
  // The name was built on the stack, but TakeLink may need it long after this call, so the
  // extension keeps its own copy.
  RtlCopyMemory(ext->DeviceNameBuffer, nameBuffer, sizeof nameBuffer);
  ext->DeviceName.Buffer = ext->DeviceNameBuffer;
  ext->DeviceName.Length = name.Length;
  ext->DeviceName.MaximumLength = sizeof ext->DeviceNameBuffer;

  // The link names a device while any exists: the first device takes it,
  // and a device that goes hands it to one that stays (ReleaseLink).
  bool linkFree = true;
  // This device is not in the table yet, so the scan sees only earlier ones.
  for (ULONG i = 0; i < kVyraInstances; ++i)
    if (VyraData.instanceDevices[i] && VyraData.instanceDevices[i]->OwnsLink) linkFree = false;
  if (linkFree) TakeLink(ext);

  ext->InstanceIndex = instance;
  ext->PhysicalDeviceObject = pdo;
  ext->DeviceObject = device;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  device->Flags |= DO_DIRECT_IO;
  // Starts signalled to match OutstandingIo of zero: with nothing in flight, a wait on it returns
  // at once.
  KeInitializeEvent(&ext->RemoveEvent, NotificationEvent, TRUE);
  KeInitializeSpinLock(&ext->IoLock);
  ext->OutstandingIo = 0;
  ext->State = STATE_NEVER_STARTED;

  ext->LowerDeviceObject = IoAttachDeviceToDeviceStack(device, pdo);
  if (!ext->LowerDeviceObject) {
    DbgPrint("IoAttachDeviceToDeviceStack failed to attach to Target Device");
    // The device is not in instanceDevices yet, so its link is removed directly instead of through
    // ReleaseLink.
    if (ext->OwnsLink) IoDeleteSymbolicLink(&VyraData.linkName);
    IoDeleteDevice(device);
    ReleaseDeviceIndex(instance);
    return STATUS_UNSUCCESSFUL;
  }
  VyraData.instanceDevices[instance] = ext;
  DbgPrint("VYRAAddDevice: done\n");
  return status;
}

void ReleaseLink(VYRA_DEVICE_EXTENSION *ext) {
  // Cleared first so that the search below cannot hand the link back to the departing device.
  VyraData.instanceDevices[ext->InstanceIndex] = nullptr;
  if (!ext->OwnsLink) return;
  // The old link must go before TakeLink can create one of the same name.
  IoDeleteSymbolicLink(&VyraData.linkName);
  ext->OwnsLink = 0;
  // User mode opens the first board's link and picks boards by index, so
  // the link must keep naming a device while one remains.
  for (ULONG i = 0; i < kVyraInstances; ++i) {
    VYRA_DEVICE_EXTENSION *other = VyraData.instanceDevices[i];
    if (other && other->State != STATE_REMOVED) {
      TakeLink(other);
      return;
    }
  }
}

NTSTATUS VYRACreate(PDEVICE_OBJECT device, PIRP irp) {
  auto *ext = static_cast<VYRA_DEVICE_EXTENSION *>(device->DeviceExtension);
  if (!ext->Started) {
    irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // The status is returned as a constant because the IRP must not be touched once it is
    // completed.
    return STATUS_UNSUCCESSFUL;
  }
  // Only successful opens are counted; a refused one gets no close, so the decrement in VYRAClose
  // stays balanced.
  InterlockedIncrement(&ext->OpenCount);
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

NTSTATUS VYRAClose(PDEVICE_OBJECT device, PIRP irp) {
  auto *ext = static_cast<VYRA_DEVICE_EXTENSION *>(device->DeviceExtension);
  InterlockedDecrement(&ext->OpenCount);
  // VYRACleanup has normally made this call already, so CleanupProcess must cope with a process
  // that has nothing left to release.
  CleanupProcess(CurrentProcessId());
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

// Runs when the last handle to the file object goes, ahead of the close; OpenCount is left for
// VYRAClose to lower.
NTSTATUS VYRACleanup(PDEVICE_OBJECT device, PIRP irp) {
  CleanupProcess(CurrentProcessId());
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

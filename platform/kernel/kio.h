// The I/O manager: driver and device objects, request packets with their
// stack locations, dispatch, completion, cancellation, names and symbolic
// links, the driver-object extension, driver load and unload. The layouts
// are ours; the field and call names are those kernel code uses, with the
// semantics drivers rely on:
// - IoCallDriver moves to the next stack location and calls the major
//   function of the device's driver; IoCompleteRequest runs the completion
//   routines from the bottom up, stops at one that answers
//   STATUS_MORE_PROCESSING_REQUIRED, and finally hands the result to the
//   requester (buffered output copied back, waiter woken).
// - Completing a request twice, calling with no stack location left, or a
//   cancel routine left set at completion are request faults.
// - A device object that is deleted keeps its memory while handles on it
//   are open; its name goes at once.
#pragma once

#include <string>

#include "kevent.h"
#include "kirql.h"
#include "ktypes.h"

struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct IRP;
struct IO_STACK_LOCATION;
struct FILE_OBJECT;
struct CM_RESOURCE_LIST;
struct MDL;
using PDRIVER_OBJECT = DRIVER_OBJECT *;
using PDEVICE_OBJECT = DEVICE_OBJECT *;
using PIRP = IRP *;
using PIO_STACK_LOCATION = IO_STACK_LOCATION *;
using PFILE_OBJECT = FILE_OBJECT *;
using PCM_RESOURCE_LIST = CM_RESOURCE_LIST *;

using PDRIVER_INITIALIZE = NTSTATUS (*)(PDRIVER_OBJECT, PUNICODE_STRING);
using PDRIVER_ADD_DEVICE = NTSTATUS (*)(PDRIVER_OBJECT, PDEVICE_OBJECT);
using PDRIVER_UNLOAD = void (*)(PDRIVER_OBJECT);
using PDRIVER_DISPATCH = NTSTATUS (*)(PDEVICE_OBJECT, PIRP);
using PDRIVER_CANCEL = void (*)(PDEVICE_OBJECT, PIRP);
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(PDEVICE_OBJECT, PIRP, PVOID);

constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_CLOSE = 0x02;
constexpr UCHAR IRP_MJ_READ = 0x03;
constexpr UCHAR IRP_MJ_WRITE = 0x04;
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
constexpr UCHAR IRP_MJ_POWER = 0x16;
constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
constexpr UCHAR IRP_MJ_PNP = 0x1B;
constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

// Plug and Play minor functions.
constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
constexpr UCHAR IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
constexpr UCHAR IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
constexpr UCHAR IRP_MN_QUERY_STOP_DEVICE = 0x05;
constexpr UCHAR IRP_MN_CANCEL_STOP_DEVICE = 0x06;
constexpr UCHAR IRP_MN_QUERY_DEVICE_RELATIONS = 0x07;
constexpr UCHAR IRP_MN_QUERY_CAPABILITIES = 0x09;
constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;
constexpr UCHAR IRP_MN_QUERY_LEGACY_BUS_INFORMATION = 0x18;
// Power minor functions.
constexpr UCHAR IRP_MN_WAIT_WAKE = 0x00;
constexpr UCHAR IRP_MN_POWER_SEQUENCE = 0x01;
constexpr UCHAR IRP_MN_SET_POWER = 0x02;
constexpr UCHAR IRP_MN_QUERY_POWER = 0x03;

// Device object flags.
constexpr ULONG DO_BUFFERED_IO = 0x00000004;
constexpr ULONG DO_DIRECT_IO = 0x00000010;
constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;
constexpr ULONG DO_POWER_PAGABLE = 0x00002000;

using DEVICE_TYPE = ULONG;
constexpr DEVICE_TYPE FILE_DEVICE_UNKNOWN = 0x22;

// Control codes: device type, function, transfer method and access.
constexpr ULONG METHOD_BUFFERED = 0;
constexpr ULONG METHOD_IN_DIRECT = 1;
constexpr ULONG METHOD_OUT_DIRECT = 2;
constexpr ULONG METHOD_NEITHER = 3;
constexpr ULONG FILE_ANY_ACCESS = 0;
constexpr ULONG CTL_CODE(ULONG type, ULONG function, ULONG method, ULONG access) {
  return type << 16 | access << 14 | function << 2 | method;
}

// Stack location control bits.
constexpr UCHAR SL_PENDING_RETURNED = 0x01;
constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

constexpr CCHAR IO_NO_INCREMENT = 0;

struct DRIVER_EXTENSION {
  PDRIVER_OBJECT DriverObject;
  PDRIVER_ADD_DEVICE AddDevice;
};

struct DRIVER_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;  // the driver's device objects, newest first
  ULONG Flags;
  DRIVER_EXTENSION *DriverExtension;
  UNICODE_STRING DriverName;
  PDRIVER_UNLOAD DriverUnload;
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
  void *KernelPart;  // the layer's own bookkeeping
};

struct DEVICE_OBJECT {
  CSHORT Type;
  USHORT Size;
  LONG ReferenceCount;
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT NextDevice;
  PDEVICE_OBJECT AttachedDevice;  // the device attached on top of this one
  ULONG Flags;
  ULONG Characteristics;
  PVOID DeviceExtension;
  DEVICE_TYPE DeviceType;
  CCHAR StackSize;
  void *KernelPart;
};

struct FILE_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;
  PVOID FsContext;
  PVOID FsContext2;
  void *KernelPart;
};

struct IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
};

enum SYSTEM_POWER_STATE { PowerSystemUnspecified, PowerSystemWorking, PowerSystemSleeping1, PowerSystemHibernate = 5,
                          PowerSystemShutdown = 6 };
enum DEVICE_POWER_STATE { PowerDeviceUnspecified, PowerDeviceD0, PowerDeviceD1, PowerDeviceD2, PowerDeviceD3 };
enum POWER_STATE_TYPE { SystemPowerState, DevicePowerState };
union POWER_STATE {
  SYSTEM_POWER_STATE SystemState;
  DEVICE_POWER_STATE DeviceState;
};

struct IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  union {
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      PCM_RESOURCE_LIST AllocatedResources;
      PCM_RESOURCE_LIST AllocatedResourcesTranslated;
    } StartDevice;
    struct {
      ULONG SystemContext;
      POWER_STATE_TYPE Type;
      POWER_STATE State;
      ULONG ShutdownType;
    } Power;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
};

struct IRP {
  CSHORT Type;
  USHORT Size;
  MDL *MdlAddress;
  ULONG Flags;
  union {
    PIRP MasterIrp;
    PVOID SystemBuffer;
  } AssociatedIrp;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  BOOLEAN PendingReturned;
  CCHAR StackCount;
  CCHAR CurrentLocation;  // StackCount + 1 before the first call, 1 at the bottom
  BOOLEAN Cancel;
  KIRQL CancelIrql;
  PDRIVER_CANCEL CancelRoutine;
  PVOID UserBuffer;
  struct {
    struct {
      PVOID DriverContext[4];
      IO_STACK_LOCATION *CurrentStackLocation;
    } Overlay;
  } Tail;
  IO_STACK_LOCATION *Stack;  // StackCount locations, bottom (index 0) first
  void *KernelPart;
};

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation; }
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation - 1; }
// The next driver sees this driver's stack location as its own.
void IoSkipCurrentIrpStackLocation(PIRP irp);
// Copies this location to the next one, without the completion routine.
void IoCopyCurrentIrpStackLocationToNext(PIRP irp);
void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN onSuccess,
                            BOOLEAN onError, BOOLEAN onCancel);
inline void IoMarkIrpPending(PIRP irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }

NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp);
void IoCompleteRequest(PIRP irp, CCHAR priorityBoost);

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
void IoFreeIrp(PIRP irp);

// Cancellation.
void IoAcquireCancelSpinLock(PKIRQL irql);
void IoReleaseCancelSpinLock(KIRQL irql);
PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine);
// Marks the request cancelled and calls its cancel routine (with the
// cancel spin lock held, which the routine releases) when it has one.
BOOLEAN IoCancelIrp(PIRP irp);

// Device objects. Names are in the object name space ("\Device\...").
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name, DEVICE_TYPE type,
                        ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT *device);
void IoDeleteDevice(PDEVICE_OBJECT device);
// Attaches on top of the stack that holds `target`; the device it lands on
// (or null when the target is being deleted).
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target);
void IoDetachDevice(PDEVICE_OBJECT target);

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING link, PUNICODE_STRING target);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING link);

NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT driver, PVOID id, ULONG size, PVOID *extension);
PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT driver, PVOID id);

// Power requests go through the power manager's own calls.
void PoStartNextPowerIrp(PIRP irp);
NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp);

HANDLE PsGetCurrentProcessId();

namespace kxkernel {

// Loads a driver: a driver object named "\Driver\<service>", the registry
// path "\Registry\Machine\System\CurrentControlSet\Services\<service>",
// and the entry called at passive level. On failure nothing stays behind.
NTSTATUS LoadDriver(const std::u16string &service, PDRIVER_INITIALIZE entry, PDRIVER_OBJECT *driver);
// Calls the unload routine and frees the driver object. Refused (an object
// fault, STATUS_INVALID_DEVICE_STATE) while device objects of the driver
// exist, including deleted ones that open handles still hold.
NTSTATUS UnloadDriver(PDRIVER_OBJECT driver);

// The object behind a name, following symbolic links; null when none.
PDEVICE_OBJECT LookUpDevice(const std::u16string &name);
// The target of a symbolic link, "" when there is no such link.
std::u16string LinkTarget(const std::u16string &link);
// Every name in the name space (devices and links), for tests.
size_t NamedObjectCount();

// The top of the stack that holds the device.
PDEVICE_OBJECT AttachedDevice(PDEVICE_OBJECT device);

// Requests sent and not yet completed, over all requesters.
LONG RequestsInFlight();

// How long a synchronous request, or a request cancelled at its process's
// end, may stay out before the layer reports it lost (30 s unless a test
// sets another).
void SetRequestPatienceMs(LONG milliseconds);

}  // namespace kxkernel

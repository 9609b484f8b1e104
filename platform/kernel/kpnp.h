// Plug and Play: a simulated PCI bus and the Plug and Play manager. Plugging
// a PciFunction gives it a physical device object of the bus, places its
// windows on the physical bus and wires its interrupt pin to a line; the
// manager then calls the function driver's add-device routine and sends the
// start request with the resource lists (raw and translated). A DeviceNode
// then sends the requests the system would (stop, removal, surprise
// removal, power) and answers with their status. After a removal the bus
// deletes its device object; windows still mapped or an interrupt still
// connected at that point are faults.
#pragma once

#include <memory>

#include "kio.h"
#include "kiospace.h"
#include "ktypes.h"

// Resource lists, as the start request carries them.
constexpr UCHAR CmResourceTypeNull = 0;
constexpr UCHAR CmResourceTypePort = 1;
constexpr UCHAR CmResourceTypeInterrupt = 2;
constexpr UCHAR CmResourceTypeMemory = 3;
constexpr UCHAR CmResourceTypeDma = 4;
constexpr USHORT CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE = 0;
constexpr USHORT CM_RESOURCE_INTERRUPT_LATCHED = 1;
constexpr UCHAR CmResourceShareShared = 3;

struct CM_PARTIAL_RESOURCE_DESCRIPTOR {
  UCHAR Type;
  UCHAR ShareDisposition;
  USHORT Flags;
  union {
    struct {
      PHYSICAL_ADDRESS Start;
      ULONG Length;
    } Memory;
    struct {
      ULONG Level;
      ULONG Vector;
      KAFFINITY Affinity;
    } Interrupt;
    struct {
      ULONG Data[3];
    } Generic;
  } u;
};
using PCM_PARTIAL_RESOURCE_DESCRIPTOR = CM_PARTIAL_RESOURCE_DESCRIPTOR *;

constexpr ULONG kMaxPartialResources = 8;

struct CM_PARTIAL_RESOURCE_LIST {
  USHORT Version;
  USHORT Revision;
  ULONG Count;
  CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[kMaxPartialResources];
};

using PCM_PARTIAL_RESOURCE_LIST = CM_PARTIAL_RESOURCE_LIST *;

struct CM_FULL_RESOURCE_DESCRIPTOR {
  ULONG InterfaceType;
  ULONG BusNumber;
  CM_PARTIAL_RESOURCE_LIST PartialResourceList;
};

struct CM_RESOURCE_LIST {
  ULONG Count;
  CM_FULL_RESOURCE_DESCRIPTOR List[1];
};

namespace kxkernel {

struct PlugOptions {
  // The interrupt line; -1 gives the function a line of its own. Two
  // functions given the same line share it.
  LONG interruptLine = -1;
  // The start request carries no resource lists.
  bool withoutResources = false;
  // The bus driver fails the start request.
  bool busFailsStart = false;
};

class DeviceNode {
 public:
  ~DeviceNode();  // removes the stack when it is still there
  DeviceNode(const DeviceNode &) = delete;
  DeviceNode &operator=(const DeviceNode &) = delete;

  NTSTATUS AddStatus() const { return addStatus_; }
  NTSTATUS StartStatus() const { return startStatus_; }
  PDEVICE_OBJECT Pdo() const { return pdo_; }
  // The top of the device stack (the function driver's device after add).
  PDEVICE_OBJECT Top() const;
  ULONG InterruptLineNumber() const { return line_; }
  const CM_RESOURCE_LIST &RawResources() const { return raw_; }
  const CM_RESOURCE_LIST &TranslatedResources() const { return translated_; }
  // The windows' physical addresses.
  ULONGLONG WindowAddress(int bar) const { return windows_[bar]; }

  // One Plug and Play request to the top of the stack; its status. A
  // successful removal takes the stack down (Removed() then holds).
  NTSTATUS SendPnp(UCHAR minor);
  // One power request to the top of the stack.
  NTSTATUS SendPower(UCHAR minor, POWER_STATE_TYPE type = DevicePowerState, DEVICE_POWER_STATE state = PowerDeviceD0);

  // What the system sends for each change: stop is query stop then stop
  // (the query's status when refused); restart is a start; removal is query
  // remove then remove; a surprise removal is surprise removal then remove.
  NTSTATUS Start();
  NTSTATUS Stop();
  NTSTATUS Remove();
  NTSTATUS SurpriseRemove();
  bool Removed() const { return removed_; }

 private:
  friend std::unique_ptr<DeviceNode> PlugDevice(PDRIVER_OBJECT, PciFunction *, const PlugOptions &);
  DeviceNode() = default;
  void TakeDown();

  PciFunction *function_ = nullptr;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
  PlugOptions options_;
  ULONG slot_ = 0;
  ULONG line_ = 0;
  ULONGLONG windows_[6] = {};
  CM_RESOURCE_LIST raw_{};
  CM_RESOURCE_LIST translated_{};
  NTSTATUS addStatus_ = STATUS_UNSUCCESSFUL;
  NTSTATUS startStatus_ = STATUS_UNSUCCESSFUL;
  bool removed_ = false;
};

// Plugs the function in and starts it under `driver` (see above). The node
// is returned also when adding or starting failed (see its statuses).
std::unique_ptr<DeviceNode> PlugDevice(PDRIVER_OBJECT driver, PciFunction *function, const PlugOptions &options = {});

// Plugged functions whose stacks still stand.
LONG PluggedDevices();

}  // namespace kxkernel

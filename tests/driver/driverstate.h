// What the driver's white-box tests look at beyond its interface: the
// driver's own headers, and the device extension of a plugged board.
#pragma once

#include "driverharness.h"
#include "pcivyra.h"

namespace drivertest {

// The extension of the node's device; null once the device is gone.
inline VYRA_DEVICE_EXTENSION *Extension(kxkernel::DeviceNode &node) {
  PDEVICE_OBJECT top = node.Top();
  return top ? static_cast<VYRA_DEVICE_EXTENSION *>(top->DeviceExtension) : nullptr;
}

}  // namespace drivertest

// What the parts of the kernel layer share about the I/O manager.
#pragma once

#include <string>

#include "kio.h"

namespace kxkernel {

// The Type word at the start of each kind of I/O object.
constexpr CSHORT kIoTypeDevice = 3;
constexpr CSHORT kIoTypeDriver = 4;
constexpr CSHORT kIoTypeFile = 5;

// The service name a driver was loaded under.
std::u16string DriverService(PDRIVER_OBJECT driver);
bool DeviceDeleted(PDEVICE_OBJECT device);

// A request of the I/O manager's own (the Plug and Play manager's) for the
// stack whose top is `top`, its next stack location set to `major`.
PIRP NewManagerRequest(PDEVICE_OBJECT top, UCHAR major);
// Sends it, waits for its completion and frees it; its final status.
NTSTATUS SendManagerRequest(PDEVICE_OBJECT top, PIRP irp, const char *what);

}  // namespace kxkernel

// The frame-grabber driver as a loader sees it: the name it is loaded
// under and its entry point. Its clients speak to it through the device
// interface (vyraioctl.h); everything else of the driver is its own.
#pragma once

#include "kernel.h"

// The driver's service: the kernel loads it under this name, and its
// registry key (the buffer count, QVVYRABUFS) is the service's.
inline constexpr WCHAR kVyraDriverName[] = u"pcivyra";

// Sets up the driver object: its dispatch routines, the driver-wide data
// and the buffer tables.
NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

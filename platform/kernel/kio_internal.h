// What the parts of the kernel layer share about the I/O manager.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "kio.h"

namespace kxkernel {

// As std::make_unique, value-initialised, but null when the host has no
// memory: the layer answers a shortage with a status, never with an
// exception. What is handed to a driver is released from its owner and
// owned again by the function that frees it.
template <typename T>
std::unique_ptr<T> TryMakeUnique() {
  static_assert(!std::is_array_v<T>);
  return std::unique_ptr<T>(new (std::nothrow) T());
}
// n elements, at least one.
template <typename T>
std::unique_ptr<T> TryMakeUnique(SIZE_T n) {
  static_assert(std::is_unbounded_array_v<T>);
  return std::unique_ptr<T>(new (std::nothrow) std::remove_extent_t<T>[n ? n : 1]());
}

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

// The system event log as drivers write it: an entry is allocated for a
// driver or device object, filled, and written; the log keeps it for
// tests to read.
#pragma once

#include <string>
#include <vector>

#include "ktypes.h"

// The entry's fixed part is 48 bytes; insertion strings and dump data
// follow within the size asked for at allocation.
struct IO_ERROR_LOG_PACKET {
  UCHAR MajorFunctionCode;
  UCHAR RetryCount;
  USHORT DumpDataSize;
  USHORT NumberOfStrings;
  USHORT StringOffset;
  USHORT EventCategory;
  NTSTATUS ErrorCode;
  ULONG UniqueErrorValue;
  NTSTATUS FinalStatus;
  ULONG SequenceNumber;
  ULONG IoControlCode;
  alignas(8) LARGE_INTEGER DeviceOffset;
  ULONG DumpData[1];
};
using PIO_ERROR_LOG_PACKET = IO_ERROR_LOG_PACKET *;
static_assert(sizeof(IO_ERROR_LOG_PACKET) == 48, "the fixed part of an event-log entry is 48 bytes");

// The largest entry the system grants.
constexpr UCHAR ERROR_LOG_MAXIMUM_SIZE = 240;

// A zeroed entry of `entrySize` bytes for the driver or device object;
// null when the size is below the fixed part or above the maximum.
PVOID IoAllocateErrorLogEntry(PVOID ioObject, UCHAR entrySize);
void IoWriteErrorLogEntry(PVOID entry);
void IoFreeErrorLogEntry(PVOID entry);

namespace kxkernel {

struct EventLogEntry {
  std::u16string source;  // the writing driver's service name
  NTSTATUS errorCode;
  NTSTATUS finalStatus;
  ULONG uniqueErrorValue;
  std::vector<std::u16string> strings;
};

std::vector<EventLogEntry> EventLog();
void ClearEventLog();

}  // namespace kxkernel

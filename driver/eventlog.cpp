// Entries in the system event log.
#include <cstdarg>
#include <cstdio>

#include "pcivyra.h"

namespace {

// The entry size is one byte: 48 bytes of fixed part, the text and its
// terminating zero must stay within 255 bytes.
constexpr ULONG kFixedPart = sizeof(IO_ERROR_LOG_PACKET);
constexpr ULONG kLargestEntry = 255;
constexpr ULONG kLongestText = (kLargestEntry - kFixedPart - sizeof(WCHAR)) / sizeof(WCHAR);

}  // namespace

void LogEvent(PCWSTR text, NTSTATUS finalStatus, NTSTATUS errorCode) {
  ULONG chars = 0;
  while (text[chars]) ++chars;
  const ULONG size = kFixedPart + sizeof(WCHAR) + chars * sizeof(WCHAR);
  if (size > kLargestEntry) return;
  auto *entry = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(VyraData.driverObject, static_cast<UCHAR>(size)));
  if (!entry) return;
  entry->MajorFunctionCode = 0;
  entry->RetryCount = 0;
  entry->DumpDataSize = 0;
  entry->NumberOfStrings = 1;
  entry->StringOffset = static_cast<USHORT>(kFixedPart);
  entry->UniqueErrorValue = 0;
  entry->SequenceNumber = 0;
  entry->ErrorCode = errorCode;
  entry->FinalStatus = finalStatus;
  auto *strings = reinterpret_cast<WCHAR *>(reinterpret_cast<PUCHAR>(entry) + kFixedPart);
  RtlCopyMemory(strings, text, chars * sizeof(WCHAR));
  strings[chars] = 0;
  IoWriteErrorLogEntry(entry);
}

// A longer text is cut to what one entry holds.
void LogMessage(PCSTR format, ...) {
  if (!format) return;
  char narrow[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(narrow, sizeof narrow, format, args);
  va_end(args);
  WCHAR wide[kLongestText + 1];
  ULONG n = 0;
  while (narrow[n] && n < kLongestText) {
    wide[n] = static_cast<WCHAR>(static_cast<UCHAR>(narrow[n]));
    ++n;
  }
  wide[n] = 0;
  LogEvent(wide, STATUS_UNSUCCESSFUL, static_cast<NTSTATUS>(0xC004000B));
}

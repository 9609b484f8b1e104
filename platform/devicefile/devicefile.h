// Device files: the platform's file-open call for device names
// ("\\.\name"), as the acquisition side's programs use it to see whether a
// driver answers. The opens are the program's own process's on the kernel
// layer (SetDeviceProcess; the simulated machine sets it). Without such a
// process no driver runs, so no device exists.
//
// Errors are the platform's numbers, kept per thread (GetLastError):
//   2    the device does not exist
//   6    a bad handle
//   31   the device exists but does not work (its driver refused the open)
//   87   a bad argument
//   123  a name that is no device name (only devices are offered here)
//   1450 the system is short of resources
#pragma once

#include <cstdint>

namespace kxkernel {
class Process;
}

namespace kxplat {

using DWORD = std::uint32_t;
using BOOL = std::int32_t;
using HANDLE = std::uint32_t;

constexpr HANDLE INVALID_HANDLE_VALUE = 0xFFFFFFFFu;
constexpr DWORD GENERIC_READ = 0x80000000u, GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 1, FILE_SHARE_WRITE = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80, FILE_FLAG_OVERLAPPED = 0x40000000u;

constexpr DWORD ERROR_FILE_NOT_FOUND = 2, ERROR_INVALID_HANDLE = 6,
                ERROR_GEN_FAILURE = 31, ERROR_INVALID_PARAMETER = 87, ERROR_INVALID_NAME = 123,
                ERROR_NO_SYSTEM_RESOURCES = 1450;

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void *lpSecurityDescriptor;
  BOOL bInheritHandle;
};

// Opens a device by its name "\\.\name" with OPEN_EXISTING; the access,
// sharing, security record and flags are accepted (the driver's device is
// opened for reading and writing). INVALID_HANDLE_VALUE on failure, with
// the error set.
HANDLE CreateFileA(const char *name, DWORD access, DWORD share, const SECURITY_ATTRIBUTES *security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);
// Devices still open through CreateFileA.
int OpenDeviceFiles();

DWORD GetLastError();
void SetLastError(DWORD error);

constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x200, FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
// The system's text of an error number (FORMAT_MESSAGE_FROM_SYSTEM), cut to
// size - 1 characters and zero-terminated: its length, or 0 (error set to
// 87) for other sources or a buffer of no size.
DWORD FormatMessageA(DWORD flags, const void *source, DWORD messageId, DWORD languageId, char *buffer, DWORD size,
                     void *arguments);

// The process whose device opens these are (null: none, no driver runs).
void SetDeviceProcess(kxkernel::Process *process);

}  // namespace kxplat

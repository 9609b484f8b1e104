/*
 * Opens and closes devices through a kernel-layer process and gives callers handle numbers of its
 * own. SetDeviceProcess has to supply the process first; CreateFileA then passes the name to its
 * Open and records the returned handle in a table, where CloseHandle finds it again. One lock
 * guards the process pointer and the table but is not held during Open or Close. Failures end as
 * error numbers kept for each thread, which FormatMessageA can turn into text.
 */
#include "devicefile.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "kernel.h"
#include "sync.h"

namespace kxplat {

namespace {

thread_local DWORD tLastError = 0;

struct DeviceFiles {
  kxplat::PlainMutex lock;
  kxkernel::Process *process KX_GUARDED_BY(lock) = nullptr;
  std::map<HANDLE, ULONG> open KX_GUARDED_BY(lock);  // our handle -> the process's handle
  HANDLE next KX_GUARDED_BY(lock) = 0x100;
};

DeviceFiles &D() {
  static DeviceFiles *d = new DeviceFiles;  // used until the process ends
  return *d;
}

// Translates a kernel status into the platform's error number. A status without a row becomes
// ERROR_GEN_FAILURE, so a driver's own failure code reads as a device that is present but does not
// work.
DWORD ErrorOf(NTSTATUS status) {
  struct Row {
    NTSTATUS status;
    DWORD error;
  };
  static constexpr Row kRows[] = {
      {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {STATUS_OBJECT_NAME_INVALID, ERROR_INVALID_NAME},
      {STATUS_NO_SUCH_DEVICE, ERROR_FILE_NOT_FOUND},
      {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
      {STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
      {STATUS_NO_MEMORY, ERROR_NO_SYSTEM_RESOURCES},
      {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
  };
  for (const Row &r : kRows)
    if (r.status == status) return r.error;
  return ERROR_GEN_FAILURE;
}

// The texts of the errors this layer gives, in the platform's own words.
const char *TextOf(DWORD error) {
  switch (error) {
    case 0: return "The operation completed.";
    case ERROR_FILE_NOT_FOUND: return "The file or device named does not exist.";
    case ERROR_INVALID_HANDLE: return "The handle is not valid.";
    case ERROR_GEN_FAILURE: return "The device is present but does not work.";
    case ERROR_INVALID_PARAMETER: return "An argument is not valid.";
    case ERROR_INVALID_NAME: return "The name is not the name of a device.";
    case ERROR_NO_SYSTEM_RESOURCES: return "The system has not enough resources for the request.";
    default: return nullptr;
  }
}

}  // namespace

DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD error) { tLastError = error; }

void SetDeviceProcess(kxkernel::Process *process) {
  kxplat::PlainLock g(D().lock);
  D().process = process;
  // Handles given out under the former process are forgotten, so closing one later reports
  // ERROR_INVALID_HANDLE.
  D().open.clear();
}

HANDLE CreateFileA(const char *name, DWORD, DWORD, const SECURITY_ATTRIBUTES *, DWORD disposition, DWORD, HANDLE) {
  if (!name || disposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (std::strncmp(name, "\\\\.\\", 4) != 0 || !name[4]) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  kxkernel::Process *process;
  {
    kxplat::PlainLock g(D().lock);
    process = D().process;
  }
  if (!process) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string wide;
  // Each byte becomes one 16-bit unit. Going through unsigned char keeps bytes above 0x7F from
  // being sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9.
  for (const char *p = name; *p; ++p) wide += static_cast<char16_t>(static_cast<unsigned char>(*p));
  ULONG device = 0;
  const NTSTATUS status = process->Open(wide, &device);
  if (!NT_SUCCESS(status)) {
    SetLastError(ErrorOf(status));
    return INVALID_HANDLE_VALUE;
  }
  kxplat::PlainLock g(D().lock);
  const HANDLE handle = D().next++;
  D().open[handle] = device;
  SetLastError(0);
  return handle;
}

BOOL CloseHandle(HANDLE handle) {
  kxkernel::Process *process;
  ULONG device;
  {
    kxplat::PlainLock g(D().lock);
    auto it = D().open.find(handle);
    if (it == D().open.end() || !D().process) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    process = D().process;
    device = it->second;
    // The entry goes before the device is closed, so of two calls with the same handle only one
    // reaches Close and the other reports a bad handle.
    D().open.erase(it);
  }
  process->Close(device);
  return 1;
}

int OpenDeviceFiles() {
  kxplat::PlainLock g(D().lock);
  return static_cast<int>(D().open.size());
}

DWORD FormatMessageA(DWORD flags, const void *, DWORD messageId, DWORD, char *buffer, DWORD size, void *) {
  const char *text = (flags & FORMAT_MESSAGE_FROM_SYSTEM) ? TextOf(messageId) : nullptr;
  if (!buffer || size == 0 || !(flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string message = text ? text : "Unknown error " + std::to_string(messageId) + ".";
  // Leaves room for the terminating zero. With size 11, "The handle is not valid." is cut to "The
  // handle" and the result is 10.
  if (message.size() > size - 1) message.resize(size - 1);
  std::memcpy(buffer, message.c_str(), message.size() + 1);
  return static_cast<DWORD>(message.size());
}

}  // namespace kxplat

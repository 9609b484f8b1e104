// Registration of the explorer's spy plug-in: its program registers itself
// when started with "/register" in its own folder.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "hostpath.h"
#include "hostsys.h"
#include "qvinstkit.h"
#include "spawn.h"

namespace {

// The start's results as the installer knows them from the platform's shell.
constexpr std::int32_t kStarted = 33;
constexpr std::int32_t kOtherFailure = 0;
constexpr std::int32_t kFileNotFound = 2;
constexpr std::int32_t kPathNotFound = 3;
constexpr std::int32_t kAccessDenied = 5;
constexpr std::int32_t kOutOfMemory = 8;
constexpr std::int32_t kBadFormat = 11;

bool IsFolder(const std::string &hostPath) {
  struct stat st;
  return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

extern "C" {

QVINST_STDCALL std::int32_t RegisterQvSpy_WPL(std::uint32_t window, const char *folder) {
  // The window would own the started program's window; programs here have
  // none, and none is shown minimised.
  (void)window;
  if (!folder) return kFileNotFound;
  std::string hostFolder, hostProgram;
  if (!kxplat::HostPathOf(folder, &hostFolder) || !kxplat::HostPathOf(std::string(folder) + "\\qvSpy.exe", &hostProgram))
    return kPathNotFound;
  // The program is started by its full path, with "/register" as its only
  // argument, whatever the folder's name holds: no shell reads it.
  hostFolder = kxplat::CleanHostPath(hostFolder);
  hostProgram = kxplat::CleanHostPath(hostProgram);
  switch (kxplat::SpawnDetached(hostProgram, {"/register"}, hostFolder)) {
    case 0: return kStarted;
    case ENOENT: case ENOTDIR: return IsFolder(hostFolder) ? kFileNotFound : kPathNotFound;
    case EACCES: case EPERM: return kAccessDenied;
    case ENOMEM: return kOutOfMemory;
    case ENOEXEC: return kBadFormat;
    default: return kOtherFailure;
  }
}

QVINST_STDCALL std::int32_t RegisterQvSpy(InstallerCallRecord *record) {
  if (!record || !record->parameter) return 1;
  return RegisterQvSpy_WPL(record->window, record->parameter);
}

}  // extern "C"

#include "uninst.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "hostpath.h"
#include "hostsys.h"
#include "msgbox.h"
#include "spawn.h"
#include "sysfolder.h"

namespace {

// The host path of a file of the system folder.
bool SystemFile(const std::string &systemFolder, const char *name, std::string *hostPath) {
  if (!kxplat::HostPathOf(systemFolder + "\\" + name, hostPath)) return false;
  *hostPath = kxplat::CleanHostPath(*hostPath);
  return true;
}

bool Readable(const std::string &hostPath) {
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

extern "C" {

ONDEX_STDCALL std::int32_t UninstInitialize(std::uint32_t owner) {
  using namespace kxplat;
  if (ShowMessageBox(owner, ondex::kWarningText, ondex::kCaption, kMbYesNo | kMbDefButton2 | kMbIconWarning) !=
      kIdYes)
    return -1;
  const std::string systemFolder = SystemFolderText();
  std::string root, tool, folder;
  if (!SystemFile(systemFolder, "qvRoot.oxt", &root) || !Readable(root)) {
    ShowMessageBox(owner, ondex::kRootMissingText, ondex::kCaption, kMbOk | kMbIconWarning);
    return -1;
  }
  if (!SystemFile(systemFolder, "QVRegTool.exe", &tool) || !Readable(tool) ||
      !HostPathOf(systemFolder, &folder)) {
    ShowMessageBox(owner, ondex::kUnregisterFailedText, ondex::kCaption, kMbOk | kMbIconWarning);
    return -1;
  }
  // The tool is started by its full path in the system folder, never found
  // through a search path, and waited for: the uninstaller removes the files
  // once this returns, so they must be unregistered by then, and a tool that
  // failed leaves them registered for the next attempt.
  int exitCode = -1;
  const int err = SpawnAndWait(tool, SplitArgumentsAtBlanks(ondex::kToolArguments), CleanHostPath(folder), &exitCode);
  if (err != 0 || exitCode != 0) {
    ShowMessageBox(owner, ondex::kUnregisterFailedText, ondex::kCaption, kMbOk | kMbIconWarning);
    return -1;
  }
  return 0;
}

ONDEX_STDCALL std::int32_t UninstUnInitialize(std::uint32_t owner) {
  using namespace kxplat;
  if (ShowMessageBox(owner, ondex::kRestartText, ondex::kCaption, kMbYesNo | kMbIconQuestion) == kIdYes)
    RequestSystemRestart();
  return 0;
}

}  // extern "C"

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

// A box of the hook's own text followed by the line that says where the
// file was looked for (or what the tool did), so that whoever runs the
// uninstall again knows what to put back where.
void Refuse(std::uint32_t owner, const char *text, const std::string &where) {
  const std::string full = std::string(text) + "\n" + where;
  kxplat::ShowMessageBox(owner, full.c_str(), ondex::kCaption, kxplat::kMbOk | kxplat::kMbIconWarning);
}

std::string LookedFor(const std::string &systemFolder, const char *name, const std::string &hostPath) {
  return "(looked for \"" + (hostPath.empty() ? systemFolder + "\\" + name : hostPath) + "\")";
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
    Refuse(owner, ondex::kRootMissingText, LookedFor(systemFolder, "qvRoot.oxt", root));
    return -1;
  }
  if (!SystemFile(systemFolder, "QVRegTool.exe", &tool) || !Readable(tool) ||
      !HostPathOf(systemFolder, &folder)) {
    Refuse(owner, ondex::kUnregisterFailedText, LookedFor(systemFolder, "QVRegTool.exe", tool));
    return -1;
  }
  // The tool is started by its full path in the system folder, never found
  // through a search path, and waited for: the uninstaller removes the files
  // once this returns, so they must be unregistered by then, and a tool that
  // failed leaves them registered for the next attempt.
  int exitCode = -1;
  const int err = SpawnAndWait(tool, SplitArgumentsAtBlanks(ondex::kToolArguments), CleanHostPath(folder), &exitCode);
  if (err != 0 || exitCode != 0) {
    Refuse(owner, ondex::kUnregisterFailedText,
           "(\"" + tool + "\" " + (err != 0 ? "did not start: error " + std::to_string(err)
                                           : "ended with " + std::to_string(exitCode) + ": a file failed") +
               ")");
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

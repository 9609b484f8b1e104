/*
 * Looks up both folder texts afresh on each call, so a changed environment variable shows at once,
 * and hands them through one shared copy step to the two buffer functions; restart requests raise
 * an atomic counter and write one line.
 */
#include "sysfolder.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace kxplat {

namespace {
std::atomic<int> gRestartRequests{0};
}  // namespace

std::string SystemFolderText() {
  if (const char *folder = std::getenv("KX_SYSTEM_DIR"); folder && *folder) return folder;
  return "C:\\WINDOWS\\SYSTEM32";
}

std::string WindowsFolderText() {
  if (const char *folder = std::getenv("KX_WINDOWS_DIR"); folder && *folder) return folder;
  return "C:\\WINDOWS";
}

namespace {
std::uint32_t CopyFolderText(const std::string &text, char *buffer, std::uint32_t size) {
  // The size check comes before the null check, so a null buffer with size 0 answers the size
  // needed: 20 for the 19 characters of the default system folder.
  if (text.size() + 1 > size) return static_cast<std::uint32_t>(text.size() + 1);
  if (!buffer) return 0;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<std::uint32_t>(text.size());
}
}  // namespace

std::uint32_t GetSystemDirectoryA(char *buffer, std::uint32_t size) {
  return CopyFolderText(SystemFolderText(), buffer, size);
}

std::uint32_t GetWindowsDirectoryA(char *buffer, std::uint32_t size) {
  return CopyFolderText(WindowsFolderText(), buffer, size);
}

bool RequestSystemRestart() {
  ++gRestartRequests;
  static const char line[] = "A restart of the system was requested; restart it to complete the change.\n";
  (void)!::write(STDERR_FILENO, line, sizeof line - 1);
  return true;
}

int SystemRestartRequests() { return gRestartRequests.load(); }

}  // namespace kxplat

/*
 * Finds the folders that hold the installation's files and keeps them for the process. The first
 * request reads the root from the registry, builds the three folders and stores them under a
 * mutex. Later requests get copies until a reset, after which the next request looks the root up
 * again.
 */
#include "datapath.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "imgrstate.h"
#include "registry.h"

namespace {

const char kProductKey[] = "SOFTWARE\\Quorvan\\QV-VYRA for Windows 95/NT";
const char kRootValue[] = "QVVYRAPATH";
const char kDefaultRoot[] = "C:\\QVVYRA";

std::mutex gFoldersMutex;
std::optional<CameraFolders> gFolders;

// The installation root from the registry; empty when it cannot be read.
std::string RegistryRoot() {
  kxplat::RegKey key;
  if (kxplat::RegOpenKeyEx(kxplat::kRegLocalMachine, kProductKey, 0, kxplat::kRegRead, &key) != kxplat::kRegSuccess)
    return {};
  char buffer[kImgrMaxPath] = {};
  std::uint32_t size = sizeof buffer, type = 0;
  const std::int32_t result =
      kxplat::RegQueryValueEx(key, kRootValue, &type, reinterpret_cast<std::uint8_t *>(buffer), &size);
  kxplat::RegCloseKey(key);
  if (result != kxplat::kRegSuccess || (type != kxplat::kRegSz && type != kxplat::kRegExpandSz)) return {};
  // Registry text need not end in a zero, so the length is bounded by the buffer.
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

// The root is used as found (a trailing backslash gives a doubled one).
std::string Folder(const std::string &registryRoot, const char *suffix) {
  // One byte is kept for the terminating zero. With a limit of 260, "\DATA\" (6 characters) leaves
  // 253 for the root.
  const std::size_t room = kImgrMaxPath - 1 - std::strlen(suffix);
  std::string root = registryRoot;
  if (root.empty() || root.size() > room) {
    const char *env = std::getenv(kRootValue);
    root = env ? env : "";
    if (root.empty() || root.size() > room) root = kDefaultRoot;
  }
  return root + suffix;
}

}  // namespace

CameraFolders FixedCameraFolders() {
  // Held during the lookup too, so two first callers cannot fix different folders.
  std::lock_guard<std::mutex> guard(gFoldersMutex);
  if (!gFolders) {
    const std::string root = RegistryRoot();
    gFolders = CameraFolders{Folder(root, "\\DATA\\"), Folder(root, "\\Camera Info\\"), Folder(root, "\\BIN\\")};
  }
  return *gFolders;
}

void ForgetCameraFolders() {
  std::lock_guard<std::mutex> guard(gFoldersMutex);
  gFolders.reset();
}

std::string CameraDataFolder() { return FixedCameraFolders().data; }

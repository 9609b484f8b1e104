// Process attach and detach of the file-registry interface, and the three
// installation folders.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "imgr.h"
#include "imgrstate.h"
#include "registry.h"

namespace {

std::mutex gStateMutex;
ImgrState *gState = nullptr;

const char kProductKey[] = "SOFTWARE\\Quorvan\\QV-VYRA for Windows 95/NT";
const char kRootValue[] = "QVVYRAPATH";
const char kDefaultRoot[] = "C:\\QVVYRA";
const char kLockMutexName[] = "QVIMGR32InterfaceLock";
const char kLockTableName[] = "QVIMGR32InterfaceLockTable";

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
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

// The root is used as found (a trailing backslash gives a doubled one). A
// root too long for the folder to fit a 260-byte path counts as not set.
std::string Folder(const char *suffix) {
  const std::size_t room = kImgrMaxPath - 1 - std::strlen(suffix);
  std::string root = RegistryRoot();
  if (root.empty() || root.size() > room) {
    const char *env = std::getenv(kRootValue);
    root = env ? env : "";
    if (root.empty() || root.size() > room) root = kDefaultRoot;
  }
  return root + suffix;
}

void Free(ImgrState *state) {
  if (!state) return;
  delete state->mutex;
  delete state->locks;
  delete state;
}

}  // namespace

// Matches the layout in imgrlock.cpp.
std::size_t ImgrLockTableSize();

bool ImgrProcessAttach() {
  std::lock_guard<std::mutex> guard(gStateMutex);
  if (gState) return true;  // a second attach does nothing
  auto *state = new (std::nothrow) ImgrState;
  if (!state) return false;
  state->dataFolder = Folder("\\DATA\\");
  state->cameraInfoFolder = Folder("\\Camera Info\\");
  state->binFolder = Folder("\\BIN\\");
  state->mutex = new (std::nothrow) kxplat::NamedMutex(kLockMutexName);
  state->locks = new (std::nothrow) kxplat::SharedBlock(kLockTableName, ImgrLockTableSize());
  if (!state->mutex || !state->mutex->Valid() || !state->locks || !state->locks->Data()) {
    Free(state);
    return false;
  }
  gState = state;
  return true;
}

void ImgrProcessDetach() {
  std::lock_guard<std::mutex> guard(gStateMutex);
  Free(gState);
  gState = nullptr;
}

ImgrState *ImgrAttached() {
  {
    std::lock_guard<std::mutex> guard(gStateMutex);
    if (gState) return gState;
  }
  if (!ImgrProcessAttach()) return nullptr;
  std::lock_guard<std::mutex> guard(gStateMutex);
  return gState;
}

std::string ImgrDataFolder() {
  ImgrState *state = ImgrAttached();
  return state ? state->dataFolder : std::string("C:\\QVVYRA\\DATA\\");
}

namespace {
std::int32_t CopyFolder(char *buffer, std::string ImgrState::*folder) {
  if (!buffer) return -1;
  ImgrState *state = ImgrAttached();
  if (!state) return -1;
  const std::string &text = state->*folder;
  std::memcpy(buffer, text.c_str(), text.size() + 1);  // fits: checked at attach
  return 0;
}
}  // namespace

extern "C" {
std::int32_t VYRA_STDCALL imgrGetDataPath(char *buffer) { return CopyFolder(buffer, &ImgrState::dataFolder); }
std::int32_t VYRA_STDCALL imgrGetCameraInfoPath(char *buffer) {
  return CopyFolder(buffer, &ImgrState::cameraInfoFolder);
}
std::int32_t VYRA_STDCALL imgrGetImagesPath(char *buffer) { return CopyFolder(buffer, &ImgrState::binFolder); }
}

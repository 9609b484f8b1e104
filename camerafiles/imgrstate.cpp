// Process attach and detach of the file-registry interface: the installation
// folders and the interface-lock objects.
#include <cstring>
#include <mutex>
#include <new>

#include "datapath.h"
#include "debugger.h"
#include "imgr.h"
#include "imgrstate.h"

namespace {

std::mutex gStateMutex;
std::unique_ptr<ImgrState> gState;
std::string gProblem;  // why the last attach failed; guarded by gStateMutex

const char kLockMutexName[] = "QVIMGR32InterfaceLock";
const char kLockTableName[] = "QVIMGR32InterfaceLockTable";

}  // namespace

// Matches the layout in imgrlock.cpp.
std::size_t ImgrLockTableSize();

bool ImgrProcessAttach() {
  std::lock_guard<std::mutex> guard(gStateMutex);
  if (gState) return true;  // a second attach does nothing
  std::unique_ptr<ImgrState> state(new (std::nothrow) ImgrState);
  if (!state) return false;
  FixedCameraFolders();
  state->mutex.reset(new (std::nothrow) kxplat::NamedMutex(kLockMutexName));
  state->locks.reset(new (std::nothrow) kxplat::SharedBlock(kLockTableName, ImgrLockTableSize()));
  std::string problem;
  if (!state->mutex || !state->locks) problem = "no memory for the interface locks";
  else if (!state->mutex->Valid()) problem = state->mutex->Error();
  else if (!state->locks->Data()) problem = state->locks->Error();
  if (!problem.empty()) {
    // Every call retries the attach; the user hears of a reason once.
    if (problem != gProblem) {
      gProblem = problem;
      OutputDebugStringA(("vyracam: the interface locks are not available: " + problem + "\n").c_str());
    }
    return false;
  }
  gProblem.clear();
  gState = std::move(state);
  return true;
}

std::string ImgrAttachProblem() {
  std::lock_guard<std::mutex> guard(gStateMutex);
  return gProblem;
}

void ImgrProcessDetach() {
  std::lock_guard<std::mutex> guard(gStateMutex);
  gState.reset();
  gProblem.clear();
  ForgetCameraFolders();
}

ImgrState *ImgrAttached() {
  {
    std::lock_guard<std::mutex> guard(gStateMutex);
    if (gState) return gState.get();
  }
  if (!ImgrProcessAttach()) return nullptr;
  std::lock_guard<std::mutex> guard(gStateMutex);
  return gState.get();
}

namespace {
std::int32_t CopyFolder(char *buffer, std::string CameraFolders::*folder) {
  if (!buffer) return -1;
  if (!ImgrAttached()) return -1;
  const std::string text = FixedCameraFolders().*folder;
  std::memcpy(buffer, text.c_str(), text.size() + 1);  // fits: a longer root is not taken
  return 0;
}
}  // namespace

extern "C" {
std::int32_t VYRA_STDCALL imgrGetDataPath(char *buffer) { return CopyFolder(buffer, &CameraFolders::data); }
std::int32_t VYRA_STDCALL imgrGetCameraInfoPath(char *buffer) {
  return CopyFolder(buffer, &CameraFolders::cameraInfo);
}
std::int32_t VYRA_STDCALL imgrGetImagesPath(char *buffer) { return CopyFolder(buffer, &CameraFolders::bin); }
}

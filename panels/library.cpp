// The library's start and end: its module, its resources and its place in
// the programs' resource search.
#include <memory>
#include <mutex>

#include "resources.h"
#include "vyradialogs.h"
#include "vyrapanels.h"

namespace vyrapanels {

void DestroyMutexWaiterTable();

namespace {

constexpr char kModuleName[] = "VyraPanels.dll";

std::mutex lock;
kxmfc::AFX_EXTENSION_MODULE extension;                // guarded by lock
std::unique_ptr<kxmfc::CDynLinkLibrary> searchEntry;  // guarded by lock

}  // namespace

bool AttachVyraPanels() {
  std::lock_guard<std::mutex> g(lock);
  if (extension.bInitialized) return true;
  const kxmfc::HINSTANCE module = kxmfc::AfxRegisterModule(kModuleName);
  if (!module || !RegisterPanelResources(module)) return false;
  if (!RegisterUtilityResources(module)) return false;
  return kxmfc::AfxInitExtensionModule(extension, module) != 0;
}

void DetachVyraPanels() {
  std::lock_guard<std::mutex> g(lock);
  searchEntry.reset();
  if (extension.bInitialized) {
    const kxmfc::HINSTANCE module = extension.hModule;
    kxmfc::AfxTermExtensionModule(extension);
    kxmfc::AfxUnregisterModule(module);
  }
  DestroyMutexWaiterTable();
}

kxmfc::HINSTANCE VyraPanelsModule() {
  std::lock_guard<std::mutex> g(lock);
  return extension.bInitialized ? extension.hModule : 0;
}

extern "C" void initVyraPanelsDll() {
  // A program that links the library statically starts it here; the shared
  // object started it when it was loaded.
  if (!VyraPanelsModule()) AttachVyraPanels();
  std::lock_guard<std::mutex> g(lock);
  if (extension.bInitialized && !searchEntry) searchEntry = std::make_unique<kxmfc::CDynLinkLibrary>(extension);
}

}  // namespace vyrapanels

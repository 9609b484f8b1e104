// The engine started as kxrun starts it, headless, for the benchmarks and
// fuzz targets that run compiled VIs: a temporary folder of its own holds
// the runtime folder, the registry and the temporary files; the main
// resource file is the built one; execution runs on the calling thread.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "hostpath.h"
#include "kxappinit.h"
#include "kxenginewiring.h"
#include "kxmain.h"
#include "loopstate.h"
#include "managers.h"
#include "shellneighbours.h"
#include "wevent.h"
#include "winmain.h"
#include "winserver.h"

namespace kxtest {

inline bool &HeadlessEngineStartedFlag() {
  static bool started = false;
  return started;
}

// Whether StartHeadlessEngine has started the engine (for the clean-up).
inline bool HeadlessEngineStarted() { return HeadlessEngineStartedFlag(); }

// Starts the engine once for the process, its folder named after `prefix`;
// false when a step fails. With `privateRuntime` the runtime folder is the
// user's own (mode 0700), as a user's session gives it: the engine then
// starts its device manager's tick thread, which a caller must end with
// AppCleanup before the process exits.
inline bool StartHeadlessEngine(const char *prefix, bool privateRuntime = false) {
  bool &started = HeadlessEngineStartedFlag();
  if (started) return true;
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) return false;
  const std::string dir = tmpl;
  std::filesystem::create_directories(dir + "/run");
  if (privateRuntime) std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir + "/tmp");
  setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
  setenv("KX_REGISTRY_ROOT", (dir + "/reg").c_str(), 1);
  setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
  kxplat::ResetWindowServer();
  kx::gLoop.quit = false;
  kx::gLoop.eventsOpen = false;
  if (!WRegisterWindowClasses(0)) return false;
  std::string engine;
  if (kxplat::HostToEngineText(KX_MAIN_RSC, &engine) != kxplat::HostPathStatus::ok) return false;
  const std::string ini = dir + "/kx.ini";
  std::ofstream(ini, std::ios::trunc) << "[Kestrix]\nappResFilePath=" << engine << "\nESys.threads=0\n";
  ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
  InstallManagerWiring();
  std::string pref = "-pref", iniArg = ini;
  char *argv[] = {pref.data(), iniArg.data()};
  if (InitManagers(2, argv) != mgNoErr) return false;
  InstallSubsystemWiring();
  if (AppInit() != mgNoErr) return false;
  WSetEventProc(gAppWind, AppEventHandler);
  WOpenEvents(true);
  started = true;
  return true;
}

}  // namespace kxtest

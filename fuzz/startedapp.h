// The start that the fuzz targets working controls in a started engine
// share: the managers and the application started once per process from
// the built main resource file, in a temporary folder of the target's own,
// with consistency failures returning to the caller and message boxes kept
// quiet. The argument list stays alive for the managers.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "failurelog.h"
#include "fuzztemp.h"
#include "hostpath.h"
#include "kxappinit.h"
#include "kxclassmethods.h"
#include "kxenginewiring.h"
#include "managers.h"
#include "shellneighbours.h"
#include "winmain.h"
#include "winserver.h"

// Starts the engine; false when a step fails (the caller aborts). Lines of
// configuration of the target's own may be given.
inline bool StartAppForFuzzing(const char *extraConfig = "") {
  kx::SetContinueAfterFailure(true);
  InstallManagerHooks();
  InstallClassMethods();
  const std::string root = kxfuzz::TempFolder();
  if (mkdir((root + "/run").c_str(), 0700) != 0) return false;
  setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  setenv("KX_REGISTRY_ROOT", (root + "/registry").c_str(), 1);
  kxplat::SetMessageBoxEcho(false);
  if (!WRegisterWindowClasses(0)) return false;
  std::string rsc;
  if (kxplat::HostToEngineText(KX_MAIN_RSC, &rsc) != kxplat::HostPathStatus::ok) return false;
  static std::string ini;
  ini = root + "/kx.ini";
  std::ofstream(ini, std::ios::trunc) << "[Kestrix]\nappResFilePath=" << rsc << "\n" << extraConfig;
  ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
  InstallManagerWiring();
  static std::string pref = "-pref";
  static char *argv[] = {pref.data(), ini.data(), nullptr};
  if (InitManagers(2, argv) != 0) return false;
  InstallSubsystemWiring();
  return AppInit() == 0;
}

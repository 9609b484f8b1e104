// The process entry: the arguments, the single running copy, the system's
// version and window classes, then the managers and the application.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostpath.h"
#include "instance.h"
#include "managers.h"
#include "wevent.h"
#include "mgconfig.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "winmain.h"
#include "shellneighbours.h"
#include "winserver.h"

using namespace kxplat;
using kx::window::Report;
using kx::window::ToPStr;

namespace {

// A second start ends at once; without this line the person who started it
// would not know that the running copy took the documents.
void SayHandedOver(int32 count, CStr *vector) {
  int32 documents = 0;
  for (int32 i = 0; i < count; ++i)
    if (!IsLaunchOption(vector[i], &i)) ++documents;
  const std::uint32_t pid = InstanceLock::HolderPid(gAppName);
  const std::string running =
      std::string(gAppName) + " is already running" + (pid ? " (process " + std::to_string(pid) + ")" : "");
  if (documents == 0)
    Report(running + ": brought it to the front");
  else
    Report(running + ": handed it " + std::to_string(documents) + (documents == 1 ? " document" : " documents"));
}

}  // namespace

int32 WinMain(HINSTANCE instance, HINSTANCE, CStr commandLine, int32) {
  InstallManagerHooks();
  // 1. The arguments, split in a copy of the command line.
  std::vector<char> text(commandLine ? commandLine : "", (commandLine ? commandLine : "") +
                                                            std::strlen(commandLine ? commandLine : "") + 1);
  const int32 count = SplitCommandLine(text.data(), nullptr);
  std::vector<CStr> vector(std::size_t(count) + 1, nullptr);
  SplitCommandLine(text.data(), vector.data());
  // 2. The program's own name.
  std::string module;
  ApplicationFileText(&module);
  if (module.size() <= 6) DBAssert(__FILE__, __LINE__, "the program's path is too short");
  const std::string name = ProgramFileName(module);
  std::snprintf(gProgramName, sizeof gProgramName, "%s", name.c_str());
  gInstance = instance;
  // 3. The application's name.
  if (auto init = ShellNeighbourHooks().initAppNames) init(gProgramName, gAppName, sizeof gAppName);
  CfgSetSectionName(gAppName);
  // 4. One running copy: hand the documents to it, trying six times.
  for (int32 waits = 0; OtherInstanceRunning(); ++waits) {
    std::string what;
    const HandOver outcome = HandArgsToFirstInstance(count, vector.data(), &what);
    if (outcome == HandOver::Done) {
      SayHandedOver(count, vector.data());
      return kExitOk;
    }
    if (outcome == HandOver::Refused) {
      Report(what);
      return kExitHandOverFailed;
    }
    if (waits == 5) {
      const std::uint32_t pid = InstanceLock::HolderPid(gAppName);
      Report("another " + std::string(gAppName) + " is running" + (pid ? " (process " + std::to_string(pid) + ")" : "") +
             " but did not take the documents after 6 attempts over 5 seconds");
      return kExitHandOverFailed;
    }
    Sleep(1000);
  }
  // 5.
  gLaunchMode = GetLaunchMode(count, vector.data());
  // 6.
  ReadSystemVersion();
  SetMessageQueue(96);
  if (!SystemVersionAllowed(gIsNT, gMajorVersion, gMinorVersion)) {
    uInt8 alert[256];
    ToPStr("This version of Kestrix runs only under Windows NT 3.51 or later or Windows 95.", alert);
    WAlert(alert);
    ReleaseInstanceLock();
    return kExitSystemRefused;
  }
  // 7, 8.
  if (!WRegisterWindowClasses(instance)) {
    ReleaseInstanceLock();
    return kExitSystemRefused;
  }
  if (!gIsNT) {
    gWheelMessage = RegisterWindowMessageA("MSWHEEL_ROLLMSG");
    if (!gWheelMessage) DBAssert(__FILE__, __LINE__, "the wheel message could not be registered");
  }
  // Before any thread starts: the threads inherit the blocked signals.
  EndSessionOnSignals();
  StartPresenter();
  // 9, 10.
  const MgErr err = InitManagers(count, vector.data());
  MgErr appErr = mgNoErr;
  if (!err) {
    auto &hooks = ShellNeighbourHooks();
    if (gLaunchMode == kLaunchUnregister) {
      if (hooks.unregisterAutomationServer) hooks.unregisterAutomationServer();
    } else if (hooks.wMain) {
      appErr = hooks.wMain();
    } else {
      WOpenEvents(true);
      WMainLoop(1, nullptr);
    }
  }
  ExitManagers();
  StopPresenter();
  // 11.
  ReleaseInstanceLock();
  return err ? kExitManagersFailed : (appErr ? kExitStartFailed : kExitOk);
}

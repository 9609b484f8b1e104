// The order in which the managers start and stop. The managers of the
// window platform that the application chooses join through the window
// layer's hooks (winneighbours.h), the subsystems above the manager layer
// through the shell's (shellneighbours.h); an empty hook is a step with
// nothing to do.
#include "managers.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "confighooks.h"
#include "connect.h"
#include "dde.h"
#include "devpump.h"
#include "hostfile.h"
#include "hostpath.h"
#include "kxdevice.h"
#include "loopstate.h"
#include "memzone.h"
#include "mgconfig.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgrsrc.h"
#include "mgsupport.h"
#include "mgtextedit.h"
#include "mgthread.h"
#include "shellneighbours.h"
#include "windrec.h"
#include "winmain.h"
#include "winneighbours.h"
#include "winput.h"
#include "wport.h"
#include "wtimer.h"

using namespace kxplat;

namespace {

// What the start and stop keep: the steps run so far (for tests and
// reports) and the command line the configuration reads.
struct StartState {
  std::vector<std::string> log;
  int32 argc = 0;
  char **argv = nullptr;
};
constinit StartState g;

Bool32 ReadBool(const char *key, Bool32 fallback) {
  uInt8 name[256];
  name[0] = static_cast<uInt8>(std::strlen(key));
  std::memcpy(name + 1, key, name[0]);
  int32 v = fallback;
  CfgGetDefault(kCfgBoolean, name, &v);
  return v != 0;
}

// A configuration file named with "-pref" that is not there leaves the
// engine on its built-in settings, which the person who named it would not
// expect: the start says so and goes on. The program's own file beside it
// is optional and goes unmentioned.
void WarnOfMissingPreferenceFile() {
  bool named = false;
  for (int32 i = 0; i < g.argc; ++i) named = named || (g.argv[i] && std::strcmp(g.argv[i], "-pref") == 0);
  if (!named) return;
  const std::string engine = CfgPath();
  std::string host;
  kxplat::HostStat stat;
  if (kxplat::EngineTextToHost(engine, &host) == kxplat::HostPathStatus::ok &&
      kxplat::StatHost(host, &stat) == 0 && stat.exists && !stat.isFolder)
    return;
  DumpToScreen(("kxrun: warning: the configuration file \"" + engine + "\" named by -pref" +
                (host.empty() ? std::string() : " (host path \"" + host + "\")") +
                " does not exist; the built-in settings are used")
                   .c_str());
}

template <class F>
void Hook(F f) {
  if (f) f();
}

MgErr StartFrameWindow() {
  const Bool32 useTaskBar = ReadBool("useTaskBar", true);
  const Bool32 hideRoot = useTaskBar ? ReadBool("hideRootWindow", false) : false;
  kx::gWM.useTaskBar = useTaskBar != 0;
  const DWORD style = WS_VISIBLE | WS_DLGFRAME | (useTaskBar ? 0 : WS_SYSMENU);
  const DWORD ex = hideRoot ? WS_EX_TOOLWINDOW : 0;
  gFrameWindow = CreateWindowExA(ex, "KXFrame", gAppName, style, -10000, -10000, 10, 10, 0, 0, gInstance, nullptr);
  return gFrameWindow ? mgNoErr : mgGenericErr;
}

struct Step {
  const char *name;
  MgErr (*start)();
  bool endsOnError;
};

// The start, in order. A step that reports an error ends the start only
// where it is marked so; the others report and go on.
const Step kStart[] = {
    {"preference defaults", []() -> MgErr { std::memcpy(gPrefs, kPrefDefaults, sizeof gPrefs); return mgNoErr; }, false},
    {"configuration file",
     []() -> MgErr {
       CfgInit(g.argc, g.argv);
       WarnOfMissingPreferenceFile();
       CfgReadStartupSettings();
       return mgNoErr;
     },
     false},
    {"memory zones", InitMemoryZones, true},
    {"debug tools", InitDebugging, false},
    {"thread manager", InitThreads, false},
    {"OLE", []() -> MgErr { return WinNeighbourHooks().embInit ? WinNeighbourHooks().embInit() : mgNoErr; }, false},
    {"support library", SupportInit, true},
    {"event queue", []() -> MgErr { return WEventQueueCreate(1); }, true},
    {"resource manager", InitResourceManager, false},
    {"file manager", InitFileManager, false},
    {"occurrences", InitOccurrences, false},
    {"file types and DDE server", RegisterFileTypes, false},
    {"main loop settings",
     []() -> MgErr {
       kx::gLoop.checkQueueMsgTime = ReadBool("CheckWindowsQueueMsgTime", true);
       return mgNoErr;
     },
     false},
    {"device manager",
     []() -> MgErr {
       // Without its list the engine runs on; every device call then
       // answers that no device is open.
       if (const MgErr err = DevListInit()) DBPrintf("the device list cannot be made (%ld)", long(err));
       return kx::StartMainLoopWaker();
     },
     true},
    {"scratch region", []() -> MgErr { Hook(WinNeighbourHooks().makeScratchRegion); return mgNoErr; }, false},
    {"frame window", StartFrameWindow, true},
    {"clipboard viewer", []() -> MgErr { gNextClipboardViewer = SetClipboardViewer(gFrameWindow); return mgNoErr; }, false},
    {"key table", []() -> MgErr { WInitKeyTable(); return mgNoErr; }, false},
    {"application and window-manager windows",
     []() -> MgErr {
       if (const MgErr err = WInitPorts()) return err;
       const Rect empty{};
       gAppWind = WCreate(kWEventHandler, reinterpret_cast<ConstPStr>(""), nullptr, &empty, 0, false, 0);
       gWindowManager = WCreate(kWEventHandler, reinterpret_cast<ConstPStr>(""), WManagerEventProc, &empty, 0, false,
                                static_cast<int32>(reinterpret_cast<std::intptr_t>(WFocusVariable())));
       return gAppWind && gWindowManager ? mgNoErr : mFullErr;
     },
     true},
    {"drawing manager",
     []() -> MgErr { return WinNeighbourHooks().initDrawingManager ? WinNeighbourHooks().initDrawingManager() : mgNoErr; },
     false},
    {"image manager",
     []() -> MgErr { return WinNeighbourHooks().initImageManager ? WinNeighbourHooks().initImageManager() : mgNoErr; }, true},
    {"TCP connection manager", []() -> MgErr { return NCCreateMutexes(); }, false},
    {"window monitor", []() -> MgErr { Hook(WinNeighbourHooks().createWindowMonitor); return mgNoErr; }, false},
    {"timer list",
     []() -> MgErr {
       if (WInitTimerList() != mgNoErr) DBAssert(__FILE__, __LINE__, "the timer list could not be made");
       return mgNoErr;
     },
     false},
    {"launch arguments", []() -> MgErr { return GetLaunchArgs(g.argc, g.argv); }, false},
};

void Report(const char *name, MgErr err) {
  char line[256];
  std::snprintf(line, sizeof line, "kxrun: the %s could not start: error %ld (%s)", name, static_cast<long>(err),
                MgErrMeaning(err));
  DumpToScreen(line);
}

// Destroys windows from the head of the window list; with `all` the
// pseudo-windows too, otherwise up to the first of them.
void DestroyWindows(bool all) {
  for (Wind w = WWindowListHead(); w; w = WWindowListHead()) {
    if (!all && ((**w).style & (kWEventHandler | kWRoot))) break;
    (**w).setupCount = 0;
    WDestroy(w);
  }
}

// Every queued event is taken off; the ends of destroyed windows are
// completed, everything else dropped.
void DrainEvents() {
  WEvent e;
  while (WTakeAnyQueuedEvent(&e))
    if (e.kind == weFinishDestroy && e.window == gWindowManager) WManagerEventProc(&e, 0);
}

}  // namespace

const char *MgErrMeaning(MgErr err) {
  static const struct {
    MgErr code;
    const char *text;
  } kTable[] = {
      {mgNoErr, "no error"},
      {mgArgErr, "bad argument"},
      {mFullErr, "memory full"},
      {mZoneErr, "invalid handle"},
      {fEOF, "end of file"},
      {fIOErr, "input/output failure"},
      {fNotFound, "file not found"},
      {fNoPerm, "permission denied"},
      {fDiskFull, "disk full"},
      {fDupPath, "already exists"},
      {fTMFOpen, "too many files open"},
      {fNotEnabled, "not a loadable code file"},
      {rFNotFound, "not a resource file"},
      {rAddFailed, "resource already present"},
      {rNotFound, "resource not found"},
      {cfgBadType, "bad configuration value kind"},
      {cfgTokenNotFound, "configuration key missing"},
      {cfgParseError, "configuration value malformed"},
      {mgBadWindErr, "invalid window"},
      {mgWindBusyErr, "the window is drawing"},
      {mgGenericErr, "system error"},
      {mgNotSupported, "not supported"},
      {mCorruptErr, "corrupt data"},
  };
  for (const auto &e : kTable)
    if (e.code == err) return e.text;
  return "unknown error";
}

namespace kx {
const std::vector<std::string> &ManagerStepLog() { return g.log; }
void ClearManagerStepLog() { g.log.clear(); }
}  // namespace kx

extern "C" MgErr InitManagers(int32 argc, char **argv) {
  g.argc = argc;
  g.argv = argv;
  InstallManagerHooks();
  // The managers' settings come from one reading of the configuration file,
  // made at the first read once the file is located; nothing here waits for
  // the user but an alert of a report, after which the file is read again.
  kx::CfgReadBatch batch;
  for (const Step &step : kStart) {
    g.log.push_back(step.name);
    const MgErr err = step.start();
    if (!err) continue;
    Report(step.name, err);
    if (step.endsOnError) return err;
  }
  return mgNoErr;
}

extern "C" void ExitManagers(void) {
  // Nothing was started when the memory zones never were.
  if (!MemZonesStarted()) return;
  auto &h = WinNeighbourHooks();
  auto &shell = ShellNeighbourHooks();
  auto step = [](const char *name) { g.log.push_back(std::string("exit ") + name); };
  step("window monitor");
  Hook(h.destroyWindowMonitor);
  step("port window");
  WForgetPortWindow();
  WExitInput();
  step("ordinary windows");
  DestroyWindows(false);
  step("event drain");
  DrainEvents();
  step("printing");
  Hook(shell.printingCleanup);
  step("image manager");
  Hook(h.exitImageManager);
  step("text manager");
  TXFinishText();
  step("drawing manager");
  Hook(h.exitDrawingManager);
  step("device drivers");
  DevListShutdown();
  step("TCP connection manager");
  NCShutdown();
  step("DDE server");
  ExitDDE();
  step("resource manager");
  ExitResourceManager();
  step("device manager threads");
  kx::StopMainLoopWaker();
  step("timer occurrence");
  WDisposeTimerOccurrence();
  step("occurrences");
  ExitOccurrences();
  step("file manager");
  ExitFileManager();
  step("support library");
  SupportExit();
  step("debug tools");
  ExitDebugging();
  step("drag and drop");
  Hook(h.embExit);
  step("all windows");
  DestroyWindows(true);
  DrainEvents();
  step("frame window");
  gAppWind = nullptr;
  gWindowManager = nullptr;
  Hook(h.disposeScratchRegion);
  WExitPorts();
  if (gFrameWindow) DestroyWindow(gFrameWindow);
  gFrameWindow = 0;
  Hook(h.deleteDrawingPalette);
  UnregisterWindowClasses();
  step("event queue");
  WEventQueueCreate(0);
  step("memory zones");
  ExitMemoryZones();
}

// The hook tables of the managers below the shell, filled with the services
// of the managers above them, and the check that nothing required is left
// empty.
#include <string>
#include <vector>

#include "configneighbours.h"
#include "connect.h"
#include "debugneighbours.h"
#include "drawport.h"
#include "extcodeneighbours.h"
#include "fileneighbours.h"
#include "kxdevice.h"
#include "lowlevelneighbours.h"
#include "managers.h"
#include "memneighbours.h"
#include "menu.h"
#include "mgconfig.h"
#include "mgdebug.h"
#include "mgfile.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgtextedit.h"
#include "mgprintf.h"
#include "shellneighbours.h"
#include "threadneighbours.h"
#include "winneighbours.h"

namespace {

// Fixes the kind to kCfgBoolean so that CfgGetDefault fits the two-argument slot shared by the
// debug and thread tables. The key is a Pascal string, its length in the first byte.
MgErr ConfigBoolean(ConstPStr key, int32 *value) { return CfgGetDefault(kCfgBoolean, key, value); }

}  // namespace

// InitManagers calls this ahead of its first step, so the slots are set before the configuration
// is read or the memory zones start. Each table is bound by reference; a copy would leave the real
// table unfilled.
void InstallManagerHooks() {
  DebugNeighbours &debug = DebugNeighbourHooks();
  debug.format = SPrintfv;
  debug.alert = WAlert;
  // The slot takes no arguments, so the lambda supplies both of ReportMemFull's.
  debug.showPendingMemFull = [] { ReportMemFull(0, 7); };
  debug.configBoolean = ConfigBoolean;
  debug.createFile = CreateAppFolderFile;
  debug.writeFile = FMWrite;
  debug.flushFile = FFlush;
  debug.closeFile = FMClose;
  MemNeighbourHooks().alert = WAlert;
  ThreadNeighbourHooks().configBoolean = ConfigBoolean;
  ConfigNeighbours &config = ConfigNeighbourHooks();
  config.newFont = TNewFont;
  config.fontInfo = TGetFontInfo;
  TXInstallTextDrawing();
  WinNeighbours &win = WinNeighbourHooks();
  // The slot carries the device handle as an int32; going through intptr_t gives the integer
  // pointer width before it becomes a DevHandle.
  win.prodDriver = [](int32 device) { ProdDriver(reinterpret_cast<DevHandle>(static_cast<intptr_t>(device))); };
  win.devFindById = [](int16 id) { return int32(reinterpret_cast<intptr_t>(DevFindById(id))); };
  // The connection manager hears its sockets' events through the frame
  // window, and GetManagerLong's kind 5 asks it for a connection's socket.
  win.socketMessage = [](kxplat::WPARAM socket, kxplat::LPARAM event) { NCSocketNotify(socket, event); };
  // One int32 serves both ways: NCGetSocket is given the connection from it and the same address
  // for its answer, so a caller that still needs the connection keeps its own copy.
  win.connectionValue = [](int32 *inOut) -> MgErr { return NCGetSocket(*inOut, inOut); };
}

// Run this after InstallManagerHooks, or slots filled there, such as debug.format, are still
// empty. The tables share one list, which must not be null.
void AddMissingManagerHooks(std::vector<std::string> *missing) {
  kxplat::AddMissingHooks("debug", DebugNeighbourHooks(), *missing);
  kxplat::AddMissingHooks("lowlevel", LowLevelNeighbourHooks(), *missing);
  kxplat::AddMissingHooks("memory", MemNeighbourHooks(), *missing);
  kxplat::AddMissingHooks("threads", ThreadNeighbourHooks(), *missing);
  kxplat::AddMissingHooks("files", FileNeighbourHooks(), *missing);
  kxplat::AddMissingHooks("config", ConfigNeighbourHooks(), *missing);
  kxplat::AddMissingHooks("extcode", ExtcodeNeighbourHooks(), *missing);
  kxplat::AddMissingHooks("window", WinNeighbourHooks(), *missing);
  kxplat::AddMissingHooks("draw", DrawNeighbourHooks(), *missing);
  kxplat::AddMissingHooks("menu", MenuNeighbourHooks(), *missing);
  // InitManagers does not run this check, and it passes over an empty embInit without a report.
  kxplat::AddMissingHooks("shell", ShellNeighbourHooks(), *missing);
}

// What the debug output needs from the managers above it: the formatter,
// the alert, the memory manager's pending report, the configuration and the
// debug file. The manager layer's start-up installs every slot
// (InstallManagerHooks); an empty slot does the neutral thing named beside
// it, so that failures can be reported before anything else is there.
#pragma once

#include <cstdarg>

#include "hooktable.h"
#include "mgtypes.h"

struct DebugNeighbours {
  // The engine's formatter (SPrintfv). Empty: the format's text as it is.
  int32 (*format)(CStr out, int32 size, ConstCStr format, int32 formatLength, va_list args) = nullptr;
  // The modal alert of a failure report (WAlert). Empty: nothing shown.
  void (*alert)(ConstPStr message) = nullptr;
  // Shows a pending memory-full condition before a failure report
  // (ReportMemFull). Empty: nothing pending.
  void (*showPendingMemFull)() = nullptr;
  // A boolean setting of the configuration file (CfgGetDefault). Empty:
  // the setting keeps its value.
  MgErr (*configBoolean)(ConstPStr key, int32 *value) = nullptr;
  // The debug file "dprintf.txt" in the application folder: made (or
  // emptied), written, flushed and closed. Empty: it cannot be made, and
  // file copying is switched off.
  MgErr (*createFile)(ConstCStr name, FileDesc *fd) = nullptr;
  MgErr (*writeFile)(FileDesc fd, int32 count, int32 *written, const void *buffer) = nullptr;
  MgErr (*flushFile)(FileDesc fd) = nullptr;
  MgErr (*closeFile)(FileDesc fd) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("format", kxplat::kHookRequired, format);
    v("alert", kxplat::kHookRequired, alert);
    v("showPendingMemFull", kxplat::kHookRequired, showPendingMemFull);
    v("configBoolean", kxplat::kHookRequired, configBoolean);
    v("createFile", kxplat::kHookRequired, createFile);
    v("writeFile", kxplat::kHookRequired, writeFile);
    v("flushFile", kxplat::kHookRequired, flushFile);
    v("closeFile", kxplat::kHookRequired, closeFile);
  }
};
KX_HOOK_TABLE_LISTED(DebugNeighbours);

DebugNeighbours &DebugNeighbourHooks();

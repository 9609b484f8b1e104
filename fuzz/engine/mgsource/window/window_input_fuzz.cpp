// Keyboard and mouse input from the system, as scripts of key presses,
// characters, moves, clicks, wheel turns and activations against a document
// window and a floating palette, run through the main loop. Whatever comes,
// the loop settles, no consistency check fails, the focus is a live window
// or none, and the windows keep their records.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "devpump.h"
#include "failurelog.h"
#include "loopstate.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "windrec.h"
#include "winmain.h"
#include "winput.h"
#include "winserver.h"
#include "wport.h"
#include "wtimer.h"

using namespace kxplat;

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

void Start() {
  kx::SetContinueAfterFailure(true);
  Check(InitMemoryZones() == 0 && InitThreads() == 0 && InitOccurrences() == 0);
  SetMessageBoxEcho(false);
  Check(WEventQueueCreate(1) == 0 && kx::StartMainLoopWaker() == 0);
  Check(WRegisterWindowClasses(0));
  gFrameWindow = CreateWindowExA(0, "KXFrame", "Kestrix", WS_VISIBLE | WS_DLGFRAME, -10000, -10000, 10, 10, 0, 0, 0,
                                 nullptr);
  gNextClipboardViewer = SetClipboardViewer(gFrameWindow);
  Check(WInitPorts() == 0 && WInitTimerList() == 0);
  WInitKeyTable();
  const Rect empty{};
  gAppWind = WCreate(kWEventHandler, nullptr, nullptr, &empty, 0, false, 0);
  gWindowManager = WCreate(kWEventHandler, nullptr, WManagerEventProc, &empty, 0, false, 0);
  WOpenEvents(true);
}

int32 Ignore(WEvent *, int32) { return 0; }

// Quiet: no message, no input, no deliverable event. A tick of the pump
// thread that comes after the pump was switched off carries no work (it is
// answered, as the main loop answers it); the pump itself must be off.
bool Quiet() {
  MSG m;
  while (PeekMessageA(&m, 0, 0, 0, PM_NOREMOVE)) {
    if (m.message != kMsgPump || m.hwnd != gFrameWindow) return false;
    PeekMessageA(&m, gFrameWindow, kMsgPump, kMsgPump, PM_REMOVE);
    kx::PumpTickTaken();
  }
  return PendingInputCount() == 0 && !WEventsPending();
}

void Settle() {
  int turns = 0;
  for (; turns < 20000 && !Quiet(); ++turns) WMainLoop(0, nullptr);
  const bool quiet = Quiet();
  if (!quiet || WPumpOn()) {
    MSG m{};
    const BOOL any = PeekMessageA(&m, 0, 0, 0, PM_NOREMOVE);
    fprintf(stderr, "not settled after %d turns: message %d (%x to %x), input %u, events %d, pump %d\n", turns,
            int(any), unsigned(m.message), unsigned(m.hwnd), unsigned(PendingInputCount()), int(WEventsPending()),
            int(WPumpOn()));
  }
  Check(quiet && !WPumpOn());
}

bool Live(Wind w, const std::vector<Wind> &windows) {
  for (Wind x : windows)
    if (x == w) return true;
  return w == gAppWind || w == gWindowManager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = (Start(), true);
  Check(started);
  if (size > 4 * 512) return 0;
  kx::ClearRaisedFailures();
  const Rect docBounds{100, 100, 300, 400}, paletteBounds{100, 450, 160, 520};
  Wind doc = WCreate(kWDocFrame | kWResizable | kWMinimisable, nullptr, Ignore, &docBounds, 0, true, 0);
  Wind palette = WCreate(kWFloating, nullptr, Ignore, &paletteBounds, 0, true, 0);
  const std::vector<Wind> windows{doc, palette};
  Settle();

  std::vector<InputEvent> script;
  for (size_t i = 0; i + 4 <= size; i += 4) {
    const uint8_t kind = data[i] % 8, a = data[i + 1], b = data[i + 2], c = data[i + 3];
    switch (kind) {
      case 0: script.push_back(KeyDownAt(0, a ? a : 1, b & 1)); break;
      case 1: script.push_back(KeyUpAt(0, a ? a : 1, b & 1)); break;
      case 2: script.push_back(CharAt(0, static_cast<char>(a))); break;
      case 3: script.push_back(MoveAt(0, 60 + a * 2, 60 + b * 2)); break;
      case 4: script.push_back(ButtonAt(0, 1 + c % 3, true, 60 + a * 2, 60 + b * 2)); break;
      case 5: script.push_back(ButtonAt(0, 1 + c % 3, false, 60 + a * 2, 60 + b * 2)); break;
      case 6: script.push_back(WheelAt(0, static_cast<int8_t>(c) * 8, 60 + a * 2, 60 + b * 2)); break;
      case 7: {
        InputEvent e;
        e.kind = (a & 1) ? InputKind::AppActivate : InputKind::AppDeactivate;
        script.push_back(e);
        break;
      }
    }
  }
  // Everything pressed is let go again and the application comes back, so
  // that a move or size loop the input began ends.
  for (int vk = 1; vk < 256; ++vk) script.push_back(KeyUpAt(0, vk));
  for (int button = 1; button <= 3; ++button) script.push_back(ButtonAt(0, button, false, 200, 200));
  InputEvent back;
  back.kind = InputKind::AppActivate;
  script.push_back(back);
  QueueInput(script);
  Settle();

  Check(kx::CountRaised(kx::RaisedFailure::Assertion) == 0);
  Check(!WGetFocus() || Live(WGetFocus(), windows));
  Check(WPortWindow() == nullptr && !WTracking());
  for (Wind w : windows) {
    Check(WOfSystemWindow(WGetSystemWindow(w)) == w);
    WDestroy(w);
  }
  Settle();
  Check(WGetFirstWindow(0) == gWindowManager || WGetFirstWindow(0) == gAppWind);
  return 0;
}

// The window manager on the window server: the engine's window classes, a
// frame window, the drawing mutex, the key table and the timer list, with a
// recording event procedure for the windows a test makes.
#pragma once

#include <cstring>
#include <vector>

#include "mgrect.h"
#include "windrec.h"
#include "winfixture.h"
#include "winmain.h"
#include "winput.h"
#include "wport.h"
#include "wtimer.h"

namespace winfix {

// One delivered event with the words tests look at.
struct Seen {
  Wind window;
  int32 kind;
  int32 data[8];
};
inline std::vector<Seen> &SeenEvents() {
  static std::vector<Seen> s;
  return s;
}
inline int32 Keep(WEvent *e, int32) {
  Seen s{e->window, e->kind, {}};
  std::memcpy(s.data, e->data, sizeof s.data);
  SeenEvents().push_back(s);
  return 0;
}
// The kinds delivered to one window, in order.
inline std::vector<int32> KindsOf(Wind w) {
  std::vector<int32> out;
  for (const Seen &s : SeenEvents())
    if (s.window == w) out.push_back(s.kind);
  return out;
}

inline ConstPStr P(const char *text) {
  static uInt8 buffer[8][256];
  static int next = 0;
  uInt8 *b = buffer[next++ % 8];
  b[0] = static_cast<uInt8>(std::strlen(text));
  std::memcpy(b + 1, text, b[0]);
  return b;
}

class WindowManagerTest : public WindowLayerTest {
 protected:
  void SetUp() override {
    WindowLayerTest::SetUp();
    kx::gWM = kx::WindowManagerState{};
    gAppInactive = 0;
    ASSERT_TRUE(WRegisterWindowClasses(0));
    gFrameWindow = kxplat::CreateWindowExA(0, "KXFrame", "Kestrix", kxplat::WS_VISIBLE | kxplat::WS_DLGFRAME, -10000,
                                           -10000, 10, 10, 0, 0, 0, nullptr);
    ASSERT_NE(gFrameWindow, 0u);
    gNextClipboardViewer = kxplat::SetClipboardViewer(gFrameWindow);
    ASSERT_EQ(WInitPorts(), 0);
    WInitKeyTable();
    ASSERT_EQ(WInitTimerList(), 0);
    kx::SetContinueAfterFailure(true);
    kx::ClearRaisedFailures();
    SeenEvents().clear();
  }
  void TearDown() override {
    WEndTrack();
    WForgetPortWindow();
    WindowLayerTest::TearDown();
    WDisposeTimerOccurrence();
    WExitPorts();
    WExitInput();
    gFrameWindow = 0;
    gNextClipboardViewer = 0;
    kx::gWM = kx::WindowManagerState{};
  }
  // A window with the recording procedure.
  static Wind Make(int32 style, Rect bounds, bool show = true) {
    return WCreate(style, P("test"), Keep, &bounds, 0, show, 0);
  }
  // Every system message and queued event there is, through the main loop.
  static void Pump(int turns = 200) {
    for (int i = 0; i < turns; ++i) {
      kxplat::MSG m;
      if (!kxplat::PeekMessageA(&m, 0, 0, 0, kxplat::PM_NOREMOVE) && kxplat::PendingInputCount() == 0 &&
          !WEventsPending())
        return;
      WMainLoop(0, nullptr);
    }
  }
  static kxplat::HWND Sys(Wind w) { return WGetSystemWindow(w); }
};

}  // namespace winfix

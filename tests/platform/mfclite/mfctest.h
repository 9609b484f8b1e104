// Shared pieces of the class layer's tests: a fresh window server on the
// test clock, the gallery registered, and helpers that pump messages and
// click or type at controls through the input path.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afxdlgs.h"
#include "gallery.h"
#include "msgbox.h"
#include "winserver.h"

namespace mfctest {

using namespace kxmfc;

class MfcTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetWindowServer();
    SetMessageBoxEcho(false);
    StartTestClock(1000);
    RegisterGallery();
  }
  void TearDown() override { ResetWindowServer(); }

  // Dispatches everything the calling thread's queue holds now.
  static void Pump() {
    MSG m;
    while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }
  static POINT CentreOf(HWND hwnd) {
    RECT r;
    GetWindowRect(hwnd, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // A click (down and up) at a point of a window, in its client coordinates
  // (the centre when none is given).
  static void Click(HWND hwnd, int x = -1, int y = -1, bool twice = false) {
    POINT p = CentreOf(hwnd);
    if (x >= 0) {
      p = POINT{x, y};
      ClientToScreen(hwnd, &p);
    }
    std::vector<InputEvent> script{MoveAt(0, p.x, p.y), ButtonAt(0, 1, true, p.x, p.y), ButtonAt(0, 1, false, p.x, p.y)};
    if (twice) {
      script.push_back(ButtonAt(0, 1, true, p.x, p.y));
      script.push_back(ButtonAt(0, 1, false, p.x, p.y));
    }
    QueueInput(script);
    Pump();
  }
  static void Key(int vk) {
    QueueInput({KeyDownAt(0, vk), KeyUpAt(0, vk)});
    Pump();
  }
};

}  // namespace mfctest

// Shared pieces of the window-server tests: a fresh server per test, and a
// window procedure that records the messages it gets.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "winapi.h"
#include "winserver.h"

namespace wintest {

using namespace kxplat;

// Test expectations have to spell messages as this table does: without the WM_ prefix, and with
// WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED shortened to POSCHANGING and POSCHANGED.
inline std::string MessageName(UINT m) {
  static const std::map<UINT, const char *> names = {
      {WM_CREATE, "CREATE"}, {WM_DESTROY, "DESTROY"}, {WM_MOVE, "MOVE"}, {WM_SIZE, "SIZE"},
      {WM_ACTIVATE, "ACTIVATE"}, {WM_SETFOCUS, "SETFOCUS"}, {WM_KILLFOCUS, "KILLFOCUS"}, {WM_ENABLE, "ENABLE"},
      {WM_SETTEXT, "SETTEXT"}, {WM_PAINT, "PAINT"}, {WM_CLOSE, "CLOSE"}, {WM_QUERYENDSESSION, "QUERYENDSESSION"},
      {WM_ERASEBKGND, "ERASEBKGND"}, {WM_ENDSESSION, "ENDSESSION"}, {WM_SHOWWINDOW, "SHOWWINDOW"},
      {WM_ACTIVATEAPP, "ACTIVATEAPP"}, {WM_SETCURSOR, "SETCURSOR"}, {WM_MOUSEACTIVATE, "MOUSEACTIVATE"},
      {WM_GETMINMAXINFO, "GETMINMAXINFO"}, {WM_WINDOWPOSCHANGING, "POSCHANGING"}, {WM_WINDOWPOSCHANGED, "POSCHANGED"},
      {WM_NCCREATE, "NCCREATE"}, {WM_NCDESTROY, "NCDESTROY"}, {WM_NCCALCSIZE, "NCCALCSIZE"},
      {WM_NCHITTEST, "NCHITTEST"}, {WM_NCACTIVATE, "NCACTIVATE"}, {WM_KEYDOWN, "KEYDOWN"}, {WM_KEYUP, "KEYUP"},
      {WM_CHAR, "CHAR"}, {WM_SYSKEYDOWN, "SYSKEYDOWN"}, {WM_SYSKEYUP, "SYSKEYUP"}, {WM_SYSCHAR, "SYSCHAR"},
      {WM_MOUSEMOVE, "MOUSEMOVE"}, {WM_LBUTTONDOWN, "LBUTTONDOWN"}, {WM_LBUTTONUP, "LBUTTONUP"},
      {WM_LBUTTONDBLCLK, "LBUTTONDBLCLK"}, {WM_RBUTTONDOWN, "RBUTTONDOWN"}, {WM_MOUSEWHEEL, "MOUSEWHEEL"},
      {WM_CAPTURECHANGED, "CAPTURECHANGED"}, {WM_DROPFILES, "DROPFILES"}, {WM_NCLBUTTONDOWN, "NCLBUTTONDOWN"},
      {WM_NCMOUSEMOVE, "NCMOUSEMOVE"}, {WM_ENTERSIZEMOVE, "ENTERSIZEMOVE"}, {WM_EXITSIZEMOVE, "EXITSIZEMOVE"},
      {WM_SYSCOMMAND, "SYSCOMMAND"}, {WM_GETTEXT, "GETTEXT"}, {WM_QUERYOPEN, "QUERYOPEN"},
      {WM_CHANGECBCHAIN, "CHANGECBCHAIN"}, {WM_USER, "USER"}};
  auto it = names.find(m);
  return it != names.end() ? it->second : "0x" + std::to_string(m);
}

// Messages recorded as "<tag>:<name>", where the tag is the name a test gave
// the window. Only the messages a test asks about are kept.
struct Recorder {
  // Guards the log and the tags while a window procedure writes them. It is not recursive, so it
  // must not be held across a call that can send a message to a recorded window.
  std::mutex m;
  std::vector<std::string> log;
  std::map<HWND, std::string> tags;
  // Empty means that every message is recorded.
  std::vector<UINT> kept;
  // CreateWindowExA sends messages before it returns the handle, so the procedure needs the name
  // from here to label them.
  std::string pendingTag;  // the tag of the window being created

  void Clear() {
    std::lock_guard<std::mutex> g(m);
    log.clear();
  }
  // Copies and empties the log under one lock, so a message recorded by another thread lands
  // either in this result or in the next one.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(m);
    auto out = log;
    log.clear();
    return out;
  }
};

inline Recorder &Rec() {
  static Recorder r;
  return r;
}

// What a recorded window answers, per message (unset: the default).
inline std::map<UINT, LRESULT> &Answers() {
  static std::map<UINT, LRESULT> a;
  return a;
}

// Records the message first, then answers it, so a message with a fixed answer still shows up in
// the log.
inline LRESULT CALLBACK_Record(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    Recorder &r = Rec();
    std::lock_guard<std::mutex> g(r.m);
    bool keep = r.kept.empty();
    for (UINT k : r.kept) keep = keep || k == message;
    if (keep) {
      auto t = r.tags.find(hwnd);
      // The first kept message from an unknown handle claims the pending tag. With Make("A", ...)
      // and no filter, the creation messages are therefore logged as "A:NCCREATE" and so on, not
      // under "?".
      if (t == r.tags.end() && !r.pendingTag.empty()) t = r.tags.emplace(hwnd, r.pendingTag).first;
      r.log.push_back((t != r.tags.end() ? t->second : std::string("?")) + ":" + MessageName(message));
    }
  }
  // The lock is released by now: DefWindowProcA can send further messages to this same procedure,
  // which would then lock the mutex a second time.
  auto a = Answers().find(message);
  if (a != Answers().end()) return a->second;
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

class WindowServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Comes before the recorder is cleared, so anything logged during the reset is dropped too.
    // The recorder and the answers live as long as the process and would otherwise carry over from
    // the previous test.
    ResetWindowServer();
    SetMessageBoxEcho(false);
    Rec().Clear();
    Rec().tags.clear();
    Rec().kept.clear();
    Answers().clear();
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = CALLBACK_Record;
    wc.cbWndExtra = 4;
    wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    wc.lpszClassName = "Recorded";
    ASSERT_NE(RegisterClassExA(&wc), 0);
    // The second class differs only in style and name: its windows get WM_LBUTTONDBLCLK for the
    // second press of a double click.
    wc.style = CS_DBLCLKS;
    wc.lpszClassName = "RecordedDbl";
    ASSERT_NE(RegisterClassExA(&wc), 0);
  }
  void TearDown() override { ResetWindowServer(); }

  // Creates a recorded window whose title is also its tag. Pass "RecordedDbl" as the class for
  // double clicks.
  HWND Make(const std::string &tag, DWORD style, int x, int y, int w, int h, HWND parent = 0, DWORD ex = 0,
            const char *cls = "Recorded") {
    {
      std::lock_guard<std::mutex> g(Rec().m);
      Rec().pendingTag = tag;
    }
    HWND hwnd = CreateWindowExA(ex, cls, tag.c_str(), style, x, y, w, h, parent, 0, 0, nullptr);
    std::lock_guard<std::mutex> g(Rec().m);
    Rec().pendingTag.clear();
    // Set here as well, because a filter may have dropped all the creation messages, and then the
    // procedure never stored the tag.
    Rec().tags[hwnd] = tag;
    return hwnd;
  }
  // Keeps only these messages in the log from now on, and empties it.
  void Keep(std::vector<UINT> messages) {
    // Messages still waiting in the queue are judged by the new filter when they are dispatched,
    // whenever they were posted.
    Rec().kept = std::move(messages);
    Rec().Clear();
  }
  // Dispatches everything the queue holds now.
  static int Pump() {
    int n = 0;
    MSG m;
    // Runs until the queue is empty, so messages posted by the handlers, and the WM_CHAR that
    // TranslateMessage posts for a key press, are dispatched and counted as well.
    while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
      ++n;
    }
    return n;
  }
};

}  // namespace wintest

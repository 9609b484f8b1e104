// The input path: held and released input events, their targets, and their
// turning into messages on the thread that owns the target; key and mouse
// state; dropped files.
#include <algorithm>
#include <cstring>
#include <thread>

#include "clock.h"
#include "ole.h"
#include "server.h"
#include "thread.h"

namespace kxplat {
namespace win {

// Turns scripted or synthetic input events into window messages. QueueInput files events by time
// in the server's held list, ReleaseDueInputLocked moves those that are due to the released list
// and wakes the thread owning the head's target, and that thread's ProcessInputForThisThread
// updates the shared key and cursor state and puts a message into its own queue. Both lists, the
// key state and the cursor are guarded by the server lock, which is let go around SendMessageA,
// since a window procedure may call functions here that take it. The rest builds events, answers
// key and cursor queries and reads dropped file lists.
HWND WindowFromPointLocked(POINT p);

namespace {

// Bit 0x80 of a key's byte means held and bit 1 is the toggle. The mask keeps every index inside
// the 256 entries, whatever code is passed.
bool Down(const std::array<BYTE, 256> &keys, int vk) { return (keys[std::size_t(vk & 0xFF)] & 0x80) != 0; }

// Applies one press or release to a key table. The toggle must be worked out before the held bit
// is written, because only a press from the released state flips it: a Caps Lock press repeated
// while held leaves the toggle as it was.
void SetKey(std::array<BYTE, 256> &keys, int vk, bool down) {
  BYTE &k = keys[std::size_t(vk & 0xFF)];
  if (down && !(k & 0x80) && (vk == VK_CAPITAL || vk == VK_NUMLOCK)) k ^= 1;  // toggles on the press
  k = static_cast<BYTE>(down ? (k | 0x80) : (k & ~0x80));
  // The sided keys also set the plain ones, and the plain ones stand for both.
  auto plain = [&](int l, int r, int p) {
    // The plain key is recomputed from both sides, so letting go of left Shift while right Shift
    // is down leaves VK_SHIFT held. An event that names VK_SHIFT itself changes only the plain
    // entry.
    if (vk == l || vk == r) keys[std::size_t(p)] = static_cast<BYTE>((Down(keys, l) || Down(keys, r)) ? 0x80 : 0);
  };
  plain(VK_LSHIFT, VK_RSHIFT, VK_SHIFT);
  plain(VK_LCONTROL, VK_RCONTROL, VK_CONTROL);
  plain(VK_LMENU, VK_RMENU, VK_MENU);
}

// The button and modifier flags that mouse messages carry in wParam. It reads the plain Shift and
// Control entries, which SetKey keeps in step with the sided ones.
WPARAM MouseKeys(const std::array<BYTE, 256> &keys) {
  WPARAM w = 0;
  if (Down(keys, VK_LBUTTON)) w |= MK_LBUTTON;
  if (Down(keys, VK_RBUTTON)) w |= MK_RBUTTON;
  if (Down(keys, VK_MBUTTON)) w |= MK_MBUTTON;
  if (Down(keys, VK_SHIFT)) w |= MK_SHIFT;
  if (Down(keys, VK_CONTROL)) w |= MK_CONTROL;
  return w;
}

// The kinds whose target is found by position. The wheel is left out because it goes to the
// keyboard's target, although it also carries a position and moves the cursor.
bool IsMouse(InputKind k) {
  return k == InputKind::MouseMove || k == InputKind::ButtonDown || k == InputKind::ButtonUp ||
         k == InputKind::DropFiles || k == InputKind::OleDrag;
}

// Keys go to the focus window, or to the active one when nothing has the focus; the result is 0
// when there is neither.
HWND KeyTargetLocked() { return S().focus ? S().focus : S().active; }

// A disabled window, or one inside a disabled top-level window, takes no
// mouse input.
bool AcceptsMouseLocked(HWND hwnd) {
  // Walks up from the window to its top-level window; a disabled window on the way refuses the
  // input. A chain that breaks off before a top-level window also counts as refusing.
  Window *w = WindowLocked(hwnd);
  while (w) {
    if (w->style & WS_DISABLED) return false;
    if (IsTopLevel(*w)) return true;
    w = WindowLocked(w->parent);
  }
  return false;
}

// A captured mouse goes to the capturing window wherever the pointer is, with no test for disabled
// windows. Otherwise the result is 0 when no window is there or it refuses the mouse.
HWND MouseTargetLocked(POINT p) {
  if (S().capture) return S().capture;
  const HWND h = WindowFromPointLocked(p);
  return (h && AcceptsMouseLocked(h)) ? h : 0;
}

// Stamps the message with the shared cursor position, so the cursor must already have been moved
// to the event's place. The server lock is held by the caller.
void PushInput(ThreadQueue &q, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD time) {
  q.input.push_back(MSG{hwnd, message, wParam, lParam, time, S().cursor});
}

// A timer thread for scripts that run on the real clock: it releases held
// events when they fall due. (With the test clock, moving the clock does.)
struct RealClockReleaser {
  // Taken after the server lock, never before it: both the starter and the thread keep that order,
  // and the reverse could deadlock.
  kxplat::PlainMutex m;
  bool running KX_GUARDED_BY(m) = false;
};
RealClockReleaser &Releaser() {
  // Allocated once and never freed, so that the detached thread can still use it while the process
  // is shutting down.
  static auto *r = new RealClockReleaser;
  return *r;
}

// Called with the server lock held. At most one releaser thread runs at a time, and it ends by
// itself once nothing is held or a test clock is set.
void StartReleaserIfNeededLocked() {
  if (FakeClockSet() || S().held.empty()) return;
  kxplat::PlainLock g(Releaser().m);
  if (Releaser().running) return;
  Releaser().running = true;
  std::thread([] {
    for (;;) {
      std::int64_t next = -1;
      {
        kxplat::PlainLock g(S().lock);
        ReleaseDueInputLocked();
        if (!S().held.empty() && !FakeClockSet()) next = S().held.front().timeMs;
        // The flag is cleared while the server lock is still held. An event queued at this moment
        // is therefore either seen by the check above or finds `running` false and starts a new
        // thread; releasing the lock first could leave an event with no thread to release it.
        if (next < 0) {
          kxplat::PlainLock r(Releaser().m);
          Releaser().running = false;
          return;
        }
      }
      // At least 1 ms, so an event just falling due causes no busy loop, and at most a second, so
      // that an earlier event queued during the sleep or a change of clock is noticed. An event
      // 5000 ms away takes several rounds.
      SleepMs(static_cast<std::int32_t>(std::clamp<std::int64_t>(next - NowMs(), 1, 1000)));
    }
  }).detach();
}

}  // namespace

// The thread that must handle an event, or 0 when it has no target window. The answer depends on
// the focus, capture and window layout of the moment, so it is worked out again each time the head
// is looked at.
std::int32_t InputTargetThreadLocked(const InputEvent &e) {
  HWND target = 0;
  switch (e.kind) {
    case InputKind::KeyDown:
    case InputKind::KeyUp:
    case InputKind::Char:
    case InputKind::Wheel:
      target = KeyTargetLocked();
      break;
    case InputKind::MouseMove:
    case InputKind::ButtonDown:
    case InputKind::ButtonUp:
    case InputKind::DropFiles:
    case InputKind::OleDrag:
      target = MouseTargetLocked(POINT{e.x, e.y});
      break;
    case InputKind::AppDeactivate:
    case InputKind::AppActivate:
    case InputKind::SessionEnd:
      // Events for the whole application need some thread to run them: that of the active window,
      // or else that of the last entry in the top-level list.
      target = S().active ? S().active : (S().topLevels.empty() ? 0 : S().topLevels.back());
      break;
  }
  Window *w = WindowLocked(target);
  return w ? w->thread : 0;
}

void ReleaseDueInputLocked() KX_REQUIRES(S().lock) {
  Server &s = S();
  const std::int64_t now = NowMs();
  bool any = false;
  // The held list is sorted by time, so the first event not yet due ends the search. Released
  // events keep that order behind those already waiting.
  while (!s.held.empty() && s.held.front().timeMs <= now) {
    s.released.push_back(s.held.front());
    s.held.pop_front();
    any = true;
  }
  if (!any && s.released.empty()) return;
  // The thread that owns the head's target turns it into messages; if it
  // belongs to nobody, any thread that looks drops it.
  const std::int32_t t = s.released.empty() ? 0 : InputTargetThreadLocked(s.released.front());
  if (ThreadQueue *q = QueueOfLocked(t)) {
    PokeLocked(*q, QS_INPUT);
  } else {
    for (auto &[id, q] : S().queues) PokeLocked(*q, QS_INPUT);
  }
}

// Handles released events for the calling thread until one has put a message into its queue, none
// is left, or the next belongs to another thread. Events that queue nothing, such as a press the
// window eats or an activation, let the loop go on to the next. Call it without the server lock.
void ProcessInputForThisThread() {
  const std::int32_t me = CurrentThreadId();
  for (;;) {
    InputEvent e;
    HWND target = 0;
    {
      kxplat::PlainLock g(S().lock);
      Server &s = S();
      ReleaseDueInputLocked();
      // One event at a time: the next is turned into messages only when the
      // thread has taken those of the last, so that the key state and the
      // cursor a message sees are those of its own moment.
      if (s.released.empty() || !MyQueueLocked().input.empty()) return;
      const std::int32_t t = InputTargetThreadLocked(s.released.front());
      if (t != 0 && t != me) {
        // The event stays at the head and its owner is woken. Later events wait behind it even if
        // they are for this thread, which keeps input in order across threads.
        if (ThreadQueue *q = QueueOfLocked(t)) PokeLocked(*q, QS_INPUT);
        return;
      }
      e = s.released.front();
      s.released.pop_front();
      // Time 0 stands for "now": such an event is due at once and gets its real time only here.
      if (e.timeMs == 0) e.timeMs = NowMs();
      // The state of the input path changes as the event passes, whether
      // or not a window takes it.
      if (e.kind == InputKind::KeyDown || e.kind == InputKind::KeyUp) {
        // Read before SetKey changes the table, or every press would look like a repeat.
        const bool wasDown = Down(s.asyncKeys, e.vk);
        s.repeat[std::size_t(e.vk & 0xFF)] = (e.kind == InputKind::KeyDown && wasDown) ? 1 : 0;
        SetKey(s.asyncKeys, e.vk, e.kind == InputKind::KeyDown);
      }
      if (IsMouse(e.kind) || e.kind == InputKind::Wheel) s.cursor = POINT{e.x, e.y};
      if (e.kind == InputKind::ButtonDown || e.kind == InputKind::ButtonUp) {
        const int vk = e.button == 2 ? VK_RBUTTON : (e.button == 3 ? VK_MBUTTON : VK_LBUTTON);
        SetKey(s.asyncKeys, vk, e.kind == InputKind::ButtonDown);
      }
      // The application events pass even without a window, since they change state beyond any one
      // window.
      if (t == 0 && e.kind != InputKind::AppActivate && e.kind != InputKind::AppDeactivate &&
          e.kind != InputKind::SessionEnd)
        continue;  // nobody's
      if (e.kind == InputKind::KeyDown || e.kind == InputKind::KeyUp || e.kind == InputKind::Char ||
          e.kind == InputKind::Wheel)
        target = KeyTargetLocked();
      else if (IsMouse(e.kind))
        target = MouseTargetLocked(POINT{e.x, e.y});
      // The thread's own key state is a copy taken as the event passes. GetKeyState reads this
      // copy, while GetAsyncKeyState reads the shared table, which may already have moved on for
      // another thread.
      MyQueueLocked().keyState = s.asyncKeys;
      ScreenChangedLocked();
    }
    // Message times are 32 bits wide, so the millisecond count wraps after about 49.7 days.
    const DWORD time = static_cast<DWORD>(e.timeMs);
    switch (e.kind) {
      case InputKind::KeyDown:
      case InputKind::KeyUp: {
        kxplat::PlainLock g(S().lock);
        Server &s = S();
        const bool alt = Down(s.asyncKeys, VK_MENU);
        const bool control = Down(s.asyncKeys, VK_CONTROL);
        const bool down = e.kind == InputKind::KeyDown;
        // Alt without Control, F10, and keys while no window has the focus
        // are system keys.
        const bool system = (alt && !control) || e.vk == VK_F10 || (e.vk == VK_MENU && !control) || !s.focus;
        const UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
        const bool previous = down ? s.repeat[std::size_t(e.vk & 0xFF)] != 0 : true;
        // Packs the Win32 key fields: repeat count 1, the virtual key code in the scan code's bits
        // 16 to 23, extended in 24, Alt in 29, previously down in 30 and release in 31. For key
        // 0x41 without Alt, the first press gives 0x00410001, a repeat 0x40410001 and the release
        // 0xC0410001.
        const LPARAM l = static_cast<LPARAM>(1u | (std::uint32_t(e.vk & 0xFF) << 16) | (e.extended ? 1u << 24 : 0) |
                                             (alt ? 1u << 29 : 0) | (previous ? 1u << 30 : 0) |
                                             (down ? 0 : 1u << 31));
        PushInput(MyQueueLocked(), target, message, static_cast<WPARAM>(e.vk & 0xFF), l, time);
        break;
      }
      case InputKind::Char: {
        kxplat::PlainLock g(S().lock);
        // The cast to unsigned keeps characters above 127 from being sign-extended: 0xE9 arrives
        // as 0xE9, not as a negative number.
        PushInput(MyQueueLocked(), target, WM_CHAR, static_cast<unsigned char>(e.ch), 1, time);
        break;
      }
      case InputKind::Wheel: {
        kxplat::PlainLock g(S().lock);
        // The wheel message carries screen coordinates, unlike the client mouse messages below.
        PushInput(MyQueueLocked(), target, WM_MOUSEWHEEL, MakeWParam(int(MouseKeys(S().asyncKeys)), e.delta),
                  MakeLParam(e.x, e.y), time);
        break;
      }
      case InputKind::MouseMove:
      case InputKind::ButtonDown:
      case InputKind::ButtonUp: {
        const POINT screen{e.x, e.y};
        bool captured;
        {
          kxplat::PlainLock g(S().lock);
          // Read once and used for the whole event, so that a handler which takes or drops the
          // capture during the sends below does not change the path halfway.
          captured = S().capture != 0;
        }
        LRESULT hit = HTCLIENT;
        // Hit testing takes screen coordinates. With the mouse captured the question is skipped
        // and the hit counts as client area.
        if (!captured) hit = SendMessageA(target, WM_NCHITTEST, 0, MakeLParam(screen.x, screen.y));
        // Index into the three tables: button 2 is right, 3 is middle and any other value is left,
        // matching the choice of key code above.
        const int b = e.button == 2 ? 1 : (e.button == 3 ? 2 : 0);
        static const UINT kDown[] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
        static const UINT kUp[] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
        static const UINT kDbl[] = {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK};
        UINT clientMessage = WM_MOUSEMOVE;
        if (e.kind == InputKind::ButtonDown) clientMessage = kDown[b];
        if (e.kind == InputKind::ButtonUp) clientMessage = kUp[b];
        if (e.kind == InputKind::ButtonDown && !captured) {
          HWND top;
          bool activeAlready;
          {
            kxplat::PlainLock g(S().lock);
            top = RootOfLocked(target);
            // The top-level window must be active and the application in the foreground; if either
            // is missing, the window is asked whether the press should activate it.
            activeAlready = S().active == top && S().appForeground;
          }
          if (!activeAlready) {
            const LRESULT answer =
                SendMessageA(target, WM_MOUSEACTIVATE, top, MakeLParam(static_cast<int>(hit), int(clientMessage)));
            if (answer == MA_ACTIVATE || answer == MA_ACTIVATEANDEAT) {
              AppForeground(true);
              ActivateWindow(top, WA_CLICKACTIVE, true);
            }
            // An eaten press ends here: no cursor message, no button message and no entry in the
            // click memory, so it cannot become the first half of a double click.
            if (answer == MA_ACTIVATEANDEAT || answer == MA_NOACTIVATEANDEAT) break;
          }
        }
        if (!captured) SendMessageA(target, WM_SETCURSOR, target, MakeLParam(static_cast<int>(hit), int(clientMessage)));
        kxplat::PlainLock g(S().lock);
        Server &s = S();
        // Looked up again because the handlers of the messages sent above may have destroyed the
        // window.
        Window *w = WindowLocked(target);
        if (!w) break;
        if (e.kind == InputKind::ButtonDown) {
          // A second press of the same button on the same window, soon
          // enough and near enough, is a double click where the class asks.
          const ClickMemory &c = s.lastClick;
          // The subtraction is unsigned, so it stays right when the 32-bit time wraps between the
          // presses. The limits are 500 ms and 2 pixels in each direction, both inclusive.
          const bool dbl = c.valid && c.hwnd == target && c.button == e.button && time - c.time <= 500 &&
                           std::abs(c.pt.x - e.x) <= 2 && std::abs(c.pt.y - e.y) <= 2 && w->cls &&
                           (w->cls->style & CS_DBLCLKS);
          if (dbl) {
            clientMessage = kDbl[b];
            // Forgetting the click makes a third press a plain one: presses at 1000, 1200 and 1400
            // ms give down, double click, down.
            s.lastClick.valid = false;
          } else {
            s.lastClick = ClickMemory{target, e.button, time, screen, true};
          }
        }
        if (hit == HTCLIENT || captured) {
          // Client messages carry positions relative to the client area. With the mouse captured
          // these can be negative or beyond its size.
          const POINT o = ClientOriginLocked(*w);
          PushInput(MyQueueLocked(), target, clientMessage, MouseKeys(s.asyncKeys),
                    MakeLParam(e.x - o.x, e.y - o.y), time);
        } else if (hit != HTNOWHERE && hit != HTERROR && hit != HTTRANSPARENT) {
          // Outside the client area the hit code travels in wParam and the position stays in
          // screen coordinates. A right double click is passed on as a plain press, and the middle
          // button has no message here.
          UINT nc = WM_NCMOUSEMOVE;
          if (clientMessage == WM_LBUTTONDOWN) nc = WM_NCLBUTTONDOWN;
          else if (clientMessage == WM_LBUTTONUP) nc = WM_NCLBUTTONUP;
          else if (clientMessage == WM_LBUTTONDBLCLK) nc = WM_NCLBUTTONDBLCLK;
          else if (clientMessage == WM_RBUTTONDOWN || clientMessage == WM_RBUTTONDBLCLK) nc = WM_NCRBUTTONDOWN;
          else if (clientMessage == WM_RBUTTONUP) nc = WM_NCRBUTTONUP;
          else if (clientMessage != WM_MOUSEMOVE) break;
          PushInput(MyQueueLocked(), target, nc, static_cast<WPARAM>(hit), MakeLParam(e.x, e.y), time);
        }
        break;
      }
      case InputKind::DropFiles: {
        kxplat::PlainLock g(S().lock);
        // The drop goes to the window there that takes files, or its nearest
        // parent that does.
        Window *w = WindowLocked(target);
        while (w && !(w->exStyle & WS_EX_ACCEPTFILES)) w = IsTopLevel(*w) ? nullptr : WindowLocked(w->parent);
        if (!w) break;
        auto d = std::make_unique<DropRecord>();
        d->files = e.files;
        const POINT o = ClientOriginLocked(*w);
        // Relative to the window that takes the files, which may be a parent of the one under the
        // pointer.
        d->point = POINT{e.x - o.x, e.y - o.y};
        const HDROP drop = S().drops.Add(std::move(d));
        // The record stays in the table under this handle until DragFinish removes it.
        if (drop) PushInput(MyQueueLocked(), w->hwnd, WM_DROPFILES, drop, 0, time);
        break;
      }
      case InputKind::OleDrag:
        // Called without the server lock, with the target found above, which is not 0 here.
        PlayOleDragStep(e, target);
        break;
      case InputKind::AppDeactivate:
        AppForeground(false);
        break;
      case InputKind::AppActivate:
        AppForeground(true);
        break;
      case InputKind::SessionEnd: {
        // A copy, because the handlers may open or close windows while the list is walked;
        // IsWindow then skips those already gone.
        std::vector<HWND> tops;
        {
          kxplat::PlainLock g(S().lock);
          tops = S().topLevels;
        }
        // Every window is asked, even after one has refused, and only then are all told the joint
        // answer.
        bool all = true;
        for (HWND h : tops)
          if (IsWindow(h) && !SendMessageA(h, WM_QUERYENDSESSION, 0, 0)) all = false;
        for (HWND h : tops)
          if (IsWindow(h)) SendMessageA(h, WM_ENDSESSION, all ? TRUE : FALSE, 0);
        break;
      }
    }
  }
}

}  // namespace win

using namespace win;

void QueueInput(const InputEvent &event) { QueueInput(std::vector<InputEvent>{event}); }

// Files the whole script under one lock, so that no other thread's events fall between its entries
// as they are inserted. Events already due are released before returning; the rest wait for the
// clock.
void QueueInput(const std::vector<InputEvent> &script) {
  kxplat::PlainLock g(S().lock);
  Server &s = S();
  for (const InputEvent &e : script) {
    // Stable by time: events of the same time keep their order.
    auto at = std::upper_bound(s.held.begin(), s.held.end(), e.timeMs,
                               [](std::int64_t t, const InputEvent &h) { return t < h.timeMs; });
    s.held.insert(at, e);
  }
  ReleaseDueInputLocked();
  StartReleaserIfNeededLocked();
}

// Counts events not yet taken by a thread; messages already made from them and waiting in a
// thread's queue are not included.
std::size_t PendingInputCount() {
  kxplat::PlainLock g(S().lock);
  return S().held.size() + S().released.size();
}

InputEvent KeyDownAt(std::int64_t t, int vk, bool extended) {
  InputEvent e;
  e.timeMs = t, e.kind = InputKind::KeyDown, e.vk = vk, e.extended = extended;
  return e;
}
InputEvent KeyUpAt(std::int64_t t, int vk, bool extended) {
  InputEvent e = KeyDownAt(t, vk, extended);
  e.kind = InputKind::KeyUp;
  return e;
}
InputEvent CharAt(std::int64_t t, char c) {
  InputEvent e;
  e.timeMs = t, e.kind = InputKind::Char, e.ch = c;
  return e;
}
InputEvent MoveAt(std::int64_t t, int x, int y) {
  InputEvent e;
  e.timeMs = t, e.kind = InputKind::MouseMove, e.x = x, e.y = y;
  return e;
}
InputEvent ButtonAt(std::int64_t t, int button, bool down, int x, int y) {
  InputEvent e;
  e.timeMs = t, e.kind = down ? InputKind::ButtonDown : InputKind::ButtonUp, e.button = button, e.x = x, e.y = y;
  return e;
}
InputEvent WheelAt(std::int64_t t, int delta, int x, int y) {
  InputEvent e;
  e.timeMs = t, e.kind = InputKind::Wheel, e.delta = delta, e.x = x, e.y = y;
  return e;
}
InputEvent OleDragAt(std::int64_t t, DragStep step, int x, int y, IDataObject *data) {
  InputEvent e;
  e.timeMs = t, e.kind = InputKind::OleDrag, e.x = x, e.y = y, e.dragStep = step, e.data = data;
  return e;
}

InputEvent DropAt(std::int64_t t, int x, int y, std::vector<std::string> files) {
  InputEvent e;
  e.timeMs = t, e.kind = InputKind::DropFiles, e.x = x, e.y = y, e.files = std::move(files);
  return e;
}

// All events share one time and rely on QueueInput keeping equal times in order. "A" gives Shift
// down, 0x41 down, 0x41 up, Shift up; a character with no key becomes a single Char event.
std::vector<InputEvent> TypeTextAt(std::int64_t t, const std::string &text) {
  std::vector<InputEvent> out;
  for (char c : text) {
    const short scan = VkKeyScanA(c);
    if (scan == -1) {
      out.push_back(CharAt(t, c));
      continue;
    }
    const int vk = scan & 0xFF;
    const bool shift = (scan >> 8) & 1;
    if (shift) out.push_back(KeyDownAt(t, VK_SHIFT));
    out.push_back(KeyDownAt(t, vk));
    out.push_back(KeyUpAt(t, vk));
    if (shift) out.push_back(KeyUpAt(t, VK_SHIFT));
  }
  return out;
}

// The key as of the last input event this thread handled. The held state is the sign bit, so a
// held key reads as negative, and bit 0 is the toggle.
short GetKeyState(int vk) {
  kxplat::PlainLock g(S().lock);
  const BYTE k = MyQueueLocked().keyState[std::size_t(vk & 0xFF)];
  return static_cast<short>(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

// The newest state over all threads, with the held bit alone: the toggle is not reported.
short GetAsyncKeyState(int vk) {
  kxplat::PlainLock g(S().lock);
  const BYTE k = S().asyncKeys[std::size_t(vk & 0xFF)];
  return static_cast<short>((k & 0x80) ? 0x8000 : 0);
}

// Maps a character to a key of the US layout: the key code in the low byte, 0x100 for Shift, 0x200
// for Control, and -1 when no key gives it. 'a' gives 0x41, 'A' gives 0x141.
short VkKeyScanA(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return static_cast<short>(u - 32);
  if (u >= 'A' && u <= 'Z') return static_cast<short>(0x100 | u);
  if (u >= '0' && u <= '9') return static_cast<short>(u);
  // A character's place in the string is the digit on its key: '!' is at 1 and gives 0x131.
  static const char kDigitsShifted[] = ")!@#$%^&*(";
  for (int i = 0; i < 10; ++i)
    if (c == kDigitsShifted[i]) return static_cast<short>(0x100 | ('0' + i));
  static const struct {
    char plain, shifted;
    int vk;
  } kKeys[] = {{';', ':', VK_OEM_1}, {'=', '+', VK_OEM_PLUS}, {',', '<', VK_OEM_COMMA}, {'-', '_', VK_OEM_MINUS},
               {'.', '>', VK_OEM_PERIOD}, {'/', '?', VK_OEM_2}, {'`', '~', VK_OEM_3}, {'[', '{', VK_OEM_4},
               {'\\', '|', VK_OEM_5}, {']', '}', VK_OEM_6}, {'\'', '"', VK_OEM_7}};
  for (const auto &k : kKeys) {
    if (c == k.plain) return static_cast<short>(k.vk);
    if (c == k.shifted) return static_cast<short>(0x100 | k.vk);
  }
  // Must come before the Control range below, since backspace (8), tab (9) and return (13) also
  // lie between 1 and 26. A line feed (10) is not listed here and becomes Control with J, 0x24A.
  switch (u) {
    case ' ': return VK_SPACE;
    case '\t': return VK_TAB;
    case '\r': return VK_RETURN;
    case 8: return VK_BACK;
    case 27: return VK_ESCAPE;
  }
  if (u >= 1 && u <= 26) return static_cast<short>(0x200 | (u + 'A' - 1));  // Control and the letter
  return -1;
}

BOOL GetCursorPos(POINT *p) {
  if (!p) return FALSE;
  kxplat::PlainLock g(S().lock);
  *p = S().cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  // The move goes through the input path like any other, so GetCursorPos shows the new place only
  // once a thread has handled the event.
  QueueInput(MoveAt(0, x, y));
  return TRUE;
}

// Reads the single-byte names of a DROPFILES block. The result is empty for a null or short block,
// for wide names, and for a list offset that points into the header or past the end.
std::vector<std::string> FilesOfDropList(const BYTE *bytes, std::size_t size) {
  std::vector<std::string> files;
  DROPFILES header;
  if (!bytes || size < sizeof header) return files;
  std::memcpy(&header, bytes, sizeof header);
  if (header.fWide || header.pFiles < sizeof header || header.pFiles >= size) return files;
  // Names up to the empty one; a list without its final zero ends at the
  // block's end.
  std::size_t at = header.pFiles;
  while (at < size && bytes[at]) {
    const auto *start = reinterpret_cast<const char *>(bytes + at);
    const std::size_t n = strnlen(start, size - at);
    files.emplace_back(start, n);
    // Steps over the name and its zero. A last name without a zero puts `at` one past `size`,
    // which ends the loop.
    at += n + 1;
  }
  return files;
}

// Index 0xFFFFFFFF asks for the number of files and a null `out` for a name's length without its
// zero. A name too long is cut to fit: 10 characters into a buffer of 4 copies 3 and a zero, and
// returns 3.
UINT DragQueryFileA(HDROP drop, UINT index, char *out, UINT size) {
  kxplat::PlainLock g(S().lock);
  DropRecord *d = S().drops.Get(drop);
  std::vector<std::string> listed;
  if (!d) {
    // A file list in a memory block, as a drag source's data object gives.
    MemoryBlock *b = S().blocks.Get(drop);
    if (!b) return 0;
    listed = FilesOfDropList(b->bytes.data(), b->bytes.size());
  }
  const std::vector<std::string> &files = d ? d->files : listed;
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(files.size());
  if (index >= files.size()) return 0;
  const std::string &name = files[index];
  if (!out) return static_cast<UINT>(name.size());
  if (size == 0) return 0;
  const std::size_t n = std::min<std::size_t>(size - 1, name.size());
  std::memcpy(out, name.data(), n);
  out[n] = 0;
  return static_cast<UINT>(n);
}

// Knows only records made by a DropFiles event; a file list in a memory block has no point and
// gives FALSE.
BOOL DragQueryPoint(HDROP drop, POINT *clientPoint) {
  kxplat::PlainLock g(S().lock);
  DropRecord *d = S().drops.Get(drop);
  if (!d || !clientPoint) return FALSE;
  *clientPoint = d->point;
  return TRUE;
}

void DragFinish(HDROP drop) {
  kxplat::PlainLock g(S().lock);
  S().drops.Remove(drop);
}

// Sets or clears the style bit that a DropFiles event looks for when it climbs from the window
// under the pointer.
void DragAcceptFiles(HWND hwnd, BOOL accept) {
  kxplat::PlainLock g(S().lock);
  if (Window *w = WindowLocked(hwnd)) {
    if (accept) w->exStyle |= WS_EX_ACCEPTFILES;
    else w->exStyle &= ~WS_EX_ACCEPTFILES;
  }
}

}  // namespace kxplat

// Input: the system's key, character, mouse, wheel and drop messages become
// the engine's input events, delivered at once to their window; the
// keyboard focus, click counts, cursors and mouse tracking.
#include <cstdlib>
#include <cstring>

#include "devpump.h"
#include "loopstate.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgoccur.h"
#include "mgrect.h"
#include "mgthread.h"
#include "windrec.h"
#include "winmain.h"
#include "winneighbours.h"
#include "winput.h"
#include "wport.h"

using namespace kxplat;
using kx::gLoop;

namespace {

// Turns the system's key, character, mouse, wheel and drop messages into engine events and
// delivers them at once. WInputMessage does this for messages the system sends to a window;
// WGetTrackEvent takes messages off the queue itself while a mouse track runs and hands the event
// to its caller. Both build events with the same helpers and share the state in g, above all the
// flag by which a key press drops the character that follows it. WInitKeyTable must have run
// before key presses are recognised, and WStartTrack before WGetTrackEvent is of use.
struct Press {
  uInt32 time = 0;
  Point where{};
};

struct InputState {
  // Two rows of 256 virtual keys: without Shift at 0 to 255, with Shift at 256 to 511. A code of 0
  // means the key has no entry.
  WKeyEntry table[512]{};
  Point lastInput{};  // screen position of the last input event
  bool haveLastInput = false;
  int32 lastButton = 0;
  Press presses[3];  // newest first
  int32 pressCount = 0;
  Wind focus = nullptr;
  bool focusChanging = false;
  bool suppressChar = false;
  int32 cursor = 0;  // the engine cursor set now (0: none known)
  int32 forced = 0;
  int32 trackState = 0;  // 0 running, 1 ended (reported), 2 cancelled
};
InputState g;

Point ScreenOf(LPARAM lParam) { return Point{static_cast<int16>(lParam >> 16), static_cast<int16>(lParam & 0xFFFF)}; }
int32 Word(Point p) {
  int32 w;
  std::memcpy(&w, &p, 4);
  return w;
}

// An input event: local and screen positions, modifiers.
WEvent InputEvent(Wind w, int32 kind, Point screen, int32 modifiers) {
  WEvent e{};
  e.kind = kind;
  e.window = w;
  Point local = screen;
  if (w) WGlobalToLocal(w, &local);
  e.data[0] = Word(local);
  e.data[1] = Word(screen);
  e.data[2] = modifiers;
  return e;
}

Point MouseNow() {
  POINT p;
  GetCursorPos(&p);
  return Point{static_cast<int16>(p.y), static_cast<int16>(p.x)};
}

// A repeat: more than one press in the message, or a press of a key that
// was down already (a release always had the key down before).
bool Repeat(LPARAM lParam) { return (lParam & 0xFFFF) != 1 || ((lParam & (1 << 30)) && !(lParam & (1u << 31))); }
bool Extended(LPARAM lParam) { return (lParam & (1 << 24)) != 0; }
bool AltContext(LPARAM lParam) { return (lParam & (1 << 29)) != 0; }
bool Down(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

bool IsModifierKey(WPARAM vk) {
  return vk == WPARAM(VK_SHIFT) || vk == WPARAM(VK_CONTROL) || vk == WPARAM(VK_MENU) || vk == WPARAM(VK_CAPITAL) ||
         (vk >= WPARAM(VK_LSHIFT) && vk <= WPARAM(VK_RMENU));
}

// A key press or release: the event it makes, if any.
bool KeyEvent(WPARAM wParam, LPARAM lParam, bool up, Wind target, WEvent *out) {
  // The flag speaks for this press's character only: a key that types none
  // (Delete, an arrow) must not take the next key's.
  if (!up) g.suppressChar = false;
  const int32 shift = Down(VK_SHIFT) ? 1 : 0;
  const WKeyEntry k = WKeyTableEntry(shift, static_cast<int32>(wParam & 0xFF));
  const bool control = Down(VK_CONTROL);
  // Plain characters wait for the WM_CHAR that follows, since the system knows the keyboard
  // layout. Made here are the keys with a code of their own, such as the arrows, and characters of
  // the table pressed with Control. Letters have no entry, so Control with a letter is left to
  // CharEvent.
  if (!up && k.code != 0 && (control || k.code != vkAscii)) {
    if (AltContext(lParam)) {
      g.suppressChar = false;
      return false;
    }
    int32 mods = WGetModifiers();
    // The table row has already applied Shift to the character: on a US keyboard Control, Shift
    // and 1 give '!', with no Shift bit beside it.
    if (k.code == vkAscii && control) mods &= ~kModShift;
    if (Repeat(lParam)) mods |= kModRepeat;
    if (Extended(lParam)) mods |= kModExtended;
    *out = InputEvent(target, weKey, MouseNow(), mods);
    out->data[3] = k.ch;
    out->data[4] = k.code;
    // The system may still send this press's character, and CharEvent must drop it or the key
    // would arrive twice.
    g.suppressChar = true;
    return true;
  }
  // A modifier going down or up sends an idle mouse event, so a window learns the new modifiers
  // without a mouse move. Repeats from a held key make none.
  if (IsModifierKey(wParam) && !Repeat(lParam)) {
    *out = InputEvent(target, weMouseIdle, MouseNow(), WGetModifiers());
    return true;
  }
  return false;
}

bool CharEvent(WPARAM wParam, LPARAM lParam, Wind target, WEvent *out) {
  if (g.suppressChar) {
    g.suppressChar = false;
    return false;
  }
  int32 mods = WGetModifiers();
  if (Repeat(lParam)) mods |= kModRepeat;
  int32 ch = static_cast<int32>(wParam & 0xFF), code = vkAscii;
  if (ch == 13 && Extended(lParam)) {
    ch = 0;
    code = vkEnter;
  } else if (Down(VK_CONTROL) && ch >= 1 && ch <= 26) {
    // Control turns A to Z into 1 to 26; this turns it back, so 1 becomes 97 ('a'), or 65 ('A')
    // with Shift.
    ch += (mods & kModShift) ? 64 : 96;
  }
  *out = InputEvent(target, weKey, MouseNow(), mods);
  out->data[3] = ch;
  out->data[4] = code;
  return true;
}

// Click counting for left (1) and right (2) presses.
int32 ClickBits(int32 button, Point where, uInt32 time) {
  auto pairs = [](const Press &later, const Press &earlier) {
    return later.time - earlier.time <= GetDoubleClickTime() && std::abs(later.where.h - earlier.where.h) <= 2 &&
           std::abs(later.where.v - earlier.where.v) <= 2;
  };
  if (button != g.lastButton) g.pressCount = 0;
  g.lastButton = button;
  g.presses[2] = g.presses[1];
  g.presses[1] = g.presses[0];
  g.presses[0] = Press{time, where};
  if (g.pressCount < 3) ++g.pressCount;
  if (g.pressCount >= 2 && pairs(g.presses[0], g.presses[1])) {
    // Only the last three presses count: a fourth quick one pairs with the
    // two before it and is a triple again.
    if (g.pressCount >= 3 && pairs(g.presses[1], g.presses[2])) return kClickTriple;
    return kClickDouble;
  }
  // A press that pairs with nothing starts the count again. With a limit of 500 ms, presses at 0,
  // 800 and 1100 on one spot give single, single, double; at 0, 300 and 700 they give single,
  // double, triple.
  g.pressCount = 1;
  return kClickSingle;
}

// A mouse message: its event kind and the event.
bool MouseEvent(Wind w, UINT message, LPARAM clientPos, HWND hwnd, WEvent *out) {
  int32 kind;
  switch (message) {
    case WM_MOUSEMOVE: kind = weMouseMove; break;
    case WM_LBUTTONDOWN: kind = weMouseDown; break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: kind = weMouseUp; break;
    case WM_RBUTTONDOWN: kind = wePopupClick; break;
    default: return false;
  }
  POINT p{static_cast<int16>(clientPos & 0xFFFF), static_cast<int16>(clientPos >> 16)};
  ClientToScreen(hwnd, &p);
  const Point screen{static_cast<int16>(p.y), static_cast<int16>(p.x)};
  int32 mods = WGetModifiers();
  if (kind == weMouseDown || kind == wePopupClick)
    mods |= ClickBits(kind == weMouseDown ? 1 : 2, screen, GetMessageTime());
  // Windows also sends WM_MOUSEMOVE when the mouse has not moved; such a message becomes an idle
  // event. The test must come before lastInput is overwritten, and presses and releases count as
  // last positions too.
  if (kind == weMouseMove && g.haveLastInput && g.lastInput.h == screen.h && g.lastInput.v == screen.v)
    kind = weMouseIdle;
  g.lastInput = screen;
  g.haveLastInput = true;
  *out = InputEvent(w, kind, screen, mods);
  return true;
}

float WheelNotches(UINT message, WPARAM wParam) {
  // WM_MOUSEWHEEL carries the turn in the high word, the other message in the low word. A notch is
  // 120, so a high word of 0xFF88 is -120 and gives -1.0.
  const int16 delta = (message == gWheelMessage && gWheelMessage) ? static_cast<int16>(wParam & 0xFFFF)
                                                                   : static_cast<int16>(wParam >> 16);
  return static_cast<float>(delta) / 120.0f;
}

bool WheelEvent(Wind w, UINT message, WPARAM wParam, LPARAM lParam, WEvent *out) {
  *out = InputEvent(w, weWheel, ScreenOf(lParam), WGetModifiers());
  const float notches = WheelNotches(message, wParam);
  std::memcpy(&out->data[3], &notches, 4);
  return true;
}

bool IsWheel(UINT message) { return message == WM_MOUSEWHEEL || (gWheelMessage && message == gWheelMessage); }

void DeliverTo(Wind w, WEvent &e) {
  if (!w) return;
  e.window = w;
  WDeliverEvent(&e);
}

// The square at the bottom-right corner of a resizable window's content.
bool InSizeBox(Wind w, HWND hwnd, LPARAM clientPos) {
  if (!((**w).style & kWResizable)) return false;
  RECT client;
  GetClientRect(hwnd, &client);
  // With a 17-pixel scroll bar and a content of 400 by 300, the square covers x 383 to 399 and y
  // 283 to 299.
  const int32 side = std::max(8, GetSystemMetrics(SM_CXVSCROLL));
  const int32 x = static_cast<int16>(clientPos & 0xFFFF), y = static_cast<int16>(clientPos >> 16);
  return x >= client.right - side && y >= client.bottom - side && x < client.right && y < client.bottom;
}

HCURSOR SystemCursorFor(int32 id) {
  if (auto f = WinNeighbourHooks().cursorImage)
    if (HCURSOR c = f(id)) return c;
  const std::uintptr_t which = id == -2 ? IDC_WAIT : (id == -3 ? IDC_IBEAM : (id == -4 ? IDC_CROSS : IDC_ARROW));
  return LoadCursorA(0, reinterpret_cast<const char *>(which));
}

}  // namespace

// --- Key table ------------------------------------------------------------------------

void WInitKeyTable() {
  std::memset(g.table, 0, sizeof g.table);
  static const char kCharacters[] = "!\"#$%&'()*+,-./0123456789:;<=>?@[\\]^_`{|}~";
  for (const char *c = kCharacters; *c; ++c) {
    // VkKeyScanA puts the key in the low byte and the modifiers in the high byte, 1 for Shift. On
    // a US keyboard '!' gives 0x131 and lands in the Shift row. The range keeps out -1, a
    // character with no key, and characters that need Control or Alt.
    const short scan = VkKeyScanA(*c);
    if (scan >= 0 && scan <= 511) g.table[scan] = WKeyEntry{static_cast<uInt8>(*c), vkAscii};
  }
  static const struct {
    int vk;
    uInt8 ch, code;
  } kBoth[] = {
      {VK_RETURN, 0, vkEnter},  {VK_CANCEL, 0, vkBreak},  {VK_CLEAR, 0, vkClear},     {VK_INSERT, 0, vkInsert},
      {VK_HOME, 0, vkHome},     {VK_END, 0, vkEnd},       {VK_PRIOR, 0, vkPageUp},    {VK_NEXT, 0, vkPageDown},
      {VK_DELETE, 0, vkDelete}, {VK_LEFT, 0, vkLeft},     {VK_UP, 0, vkUp},           {VK_RIGHT, 0, vkRight},
      {VK_DOWN, 0, vkDown},     {VK_TAB, 9, vkAscii},     {VK_BACK, 8, vkAscii},      {VK_ESCAPE, 27, vkAscii},
      {VK_SPACE, 32, vkAscii},  {VK_MULTIPLY, '*', vkAscii}, {VK_ADD, '+', vkAscii}, {VK_SUBTRACT, '-', vkAscii},
      {VK_DECIMAL, '.', vkAscii}, {VK_DIVIDE, '/', vkAscii},
  };
  for (int shift = 0; shift < 2; ++shift) {
    for (const auto &k : kBoth) g.table[shift * 256 + k.vk] = WKeyEntry{k.ch, k.code};
    for (int i = 0; i < 12; ++i) g.table[shift * 256 + VK_F1 + i] = WKeyEntry{0, static_cast<uInt8>(vkF1 + i)};
    for (int i = 0; i < 10; ++i)
      g.table[shift * 256 + VK_NUMPAD0 + i] = WKeyEntry{static_cast<uInt8>('0' + i), vkAscii};
  }
}

void WExitInput() {
  InputState fresh;
  std::memcpy(fresh.table, g.table, sizeof g.table);  // the table stays built
  g = fresh;
}

WKeyEntry WKeyTableEntry(int32 shift, int32 vk) {
  if (shift < 0 || shift > 1 || vk < 0 || vk > 255) return WKeyEntry{};
  return g.table[shift * 256 + vk];
}

int32 WGetModifiers() {
  int32 m = 0;
  if (Down(VK_SHIFT)) m |= kModShift;
  if (GetKeyState(VK_CAPITAL) & 1) m |= kModCapsLock;
  if (Down(VK_CONTROL)) m |= kModControl;
  if (Down(VK_LBUTTON) || Down(VK_MENU)) m |= kModLeftButton;
  if (Down(VK_MBUTTON)) m |= kModMiddleButton;
  if (Down(VK_RBUTTON)) m |= kModRightButton;
  return m;
}

// --- Focus --------------------------------------------------------------------------------

void WSetFocus(Wind window) {
  Wind w = WResolve(window);
  // A handler of the events below that calls WSetFocus again is turned away here, so one change
  // ends before another begins. Throughout those events g.focus still names the old window.
  if (w == g.focus || g.focusChanging) return;
  g.focusChanging = true;
  const Wind old = g.focus;
  if (old && !WIsDestroyed(old)) {
    WEvent e{};
    e.kind = weKillFocus;
    e.window = old;
    e.data[0] = static_cast<int32>(reinterpret_cast<std::intptr_t>(w));
    WSendEvent(&e);
  }
  if (w && !WIsDestroyed(w)) {
    WEvent e{};
    e.kind = weSetFocus;
    e.window = w;
    e.data[0] = static_cast<int32>(reinterpret_cast<std::intptr_t>(old));
    WSendEvent(&e);
  }
  WMonitorChanged();
  g.focus = w;
  g.focusChanging = false;
}

Wind WGetFocus() { return g.focus; }
Wind *WFocusVariable() { return &g.focus; }

void WForgetFocus(Wind window) {
  if (g.focus == window) g.focus = nullptr;
}

void WSetIdleRgn(Wind window, UHandle region, int32 flag) {
  Wind w = WResolve(window);
  if (!w) return;
  const Rect r = WRgnRect(region);
  if (!(**w).idleRgn) (**w).idleRgn = WRgnNew(&r);
  else WRgnSet((**w).idleRgn, &r);
  (**w).idleFlag = flag;
}

Bool32 WIdleRegionPasses(Wind window, Point local) {
  Wind w = WResolve(window);
  if (!w) return 1;
  const Rect r = WRgnRect((**w).idleRgn);
  const int32 inside = DPtInRect(local, &r) ? 1 : 0;
  // The flag chooses the side: set, points inside the rectangle pass; clear, points outside. A
  // point inside with a clear flag compares 1 with 0 and is held back.
  return inside == ((**w).idleFlag ? 1 : 0);
}

void WGetLastMousePt(Point *out) {
  if (out) *out = g.lastInput;
}

// --- Cursors ------------------------------------------------------------------------------

void WSetCursor(int32 id) {
  if (id == g.cursor) return;
  g.cursor = id;
  SetCursor(SystemCursorFor(id));
}

int32 WCurrentCursor() { return g.cursor; }
void WClearCurrentCursor() { g.cursor = 0; }

// Returns the id forced before, so a caller can pass it back to undo its own forcing; 0 ends the
// forcing and brings back the active document window's cursor, or cursor -1 when there is no such
// window. WSetCursor does not look at the forcing: code that must respect it has to ask
// WCursorForced first.
int32 WForceCursor(int32 id) {
  const int32 previous = g.forced;
  if (id != 0) {
    const int32 cursor = (id == -1 || id == -2) ? id : static_cast<int16>(id);
    WSetCursor(cursor);
    g.forced = cursor;
  } else {
    Wind active = WActiveDocWind();
    WSetCursor(active ? (**active).cursorId : -1);
    g.forced = 0;
  }
  return previous;
}

Bool32 WCursorForced() { return g.forced != 0; }

// --- The document window's input messages -----------------------------------------------

bool WInputMessage(Wind w, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT *result) {
  *result = 0;
  WEvent e;
  switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
      if (KeyEvent(wParam, lParam, message == WM_KEYUP, WGetFocus(), &e) && (message == WM_KEYDOWN || e.kind == weMouseIdle))
        DeliverTo(WGetFocus(), e);
      WSetMessageConsumed();
      return true;
    case WM_CHAR:
      if (CharEvent(wParam, lParam, WGetFocus(), &e)) DeliverTo(WGetFocus(), e);
      WSetMessageConsumed();
      return true;
    case WM_SYSKEYDOWN:
      if (wParam == WPARAM(VK_F10) && kx::gWM.f10AsKey) {
        e = InputEvent(w, weKey, MouseNow(), WGetModifiers());
        e.data[3] = 0;
        e.data[4] = vkF10;
        DeliverTo(w, e);
        WSetMessageConsumed();
        return true;
      }
      *result = DefWindowProcA(hwnd, message, wParam, lParam);
      return true;
    case WM_SYSCHAR:
      if (wParam == ' ') {
        *result = DefWindowProcA(hwnd, message, wParam, lParam);
        return true;
      }
      e = InputEvent(WGetFocus(), weKey, MouseNow(), WGetModifiers());
      e.data[3] = static_cast<int32>(wParam & 0xFF);
      e.data[4] = vkPopupMenuBar;
      DeliverTo(WGetFocus(), e);
      WSetMessageConsumed();
      return true;
    case WM_SYSCOMMAND:  // the menu key without a space
      if (WTracking()) return true;
      // Set before the delivery so that a handler can clear it; if it is still set afterwards, the
      // system's own menu handling runs.
      kx::gWM.menuBarNotHandled = true;
      e = InputEvent(WGetFocus() ? WGetFocus() : w, weKey, MouseNow(), WGetModifiers());
      e.data[3] = 0;
      e.data[4] = vkPopupMenuBar;
      DeliverTo(WGetFocus() ? WGetFocus() : w, e);
      if (kx::gWM.menuBarNotHandled) *result = DefWindowProcA(hwnd, message, wParam, lParam);
      return true;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
      WSetMessageConsumed();
      return true;  // click counting is the engine's own
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      if (!(**w).active) return false;  // the default handling activates it
      if (message == WM_LBUTTONDOWN && InSizeBox(w, hwnd, lParam)) {
        SetCursor(LoadCursorA(0, reinterpret_cast<const char *>(IDC_SIZENWSE)));
        // A press in the size box is passed on as a press on the bottom-right border, which takes
        // screen coordinates. DefWindowProcA then runs the system's sizing loop and returns when
        // the sizing ends, so WSetPump has to come first.
        POINT p{static_cast<int16>(lParam & 0xFFFF), static_cast<int16>(lParam >> 16)};
        ClientToScreen(hwnd, &p);
        WSetPump(true);
        WSetMessageConsumed();
        *result = DefWindowProcA(hwnd, WM_NCLBUTTONDOWN, HTBOTTOMRIGHT, (p.y << 16) | (p.x & 0xFFFF));
        return true;
      }
      if (MouseEvent(w, message, lParam, hwnd, &e)) DeliverTo(w, e);
      WSetMessageConsumed();
      return true;
    case WM_DROPFILES: {
      const HDROP drop = static_cast<HDROP>(wParam);
      if (!gIsNT) return true;
      auto &hooks = WinNeighbourHooks();
      WBringToFront(w);
      POINT at{};
      DragQueryPoint(drop, &at);
      ClientToScreen(hwnd, &at);
      e = InputEvent(w, weDrop, Point{static_cast<int16>(at.y), static_cast<int16>(at.x)}, WGetModifiers());
      void *info = hooks.newDropInfo ? hooks.newDropInfo(drop) : nullptr;
      if (info) {
        e.data[2] = static_cast<int32>(reinterpret_cast<std::intptr_t>(info));
        e.data[3] = 1;
        if ((**w).fileDropProc) {
          // The callback runs with w as the current port, and the earlier port is put back after
          // it. The drop information is disposed of right after that, so the callback must not
          // keep the pointer.
          Wind saved = nullptr;
          WSetup(w, &saved);
          (**w).fileDropProc(&e, (**w).refCon);
          WRestore(saved);
        }
        if (hooks.disposeDropInfo) hooks.disposeDropInfo(info);
      }
      // Frees the system's drop data, so it must follow the last use of drop, whether or not a
      // callback ran.
      DragFinish(drop);
      WSetMessageConsumed();
      return true;
    }
  }
  if (IsWheel(message)) {
    WheelEvent(w, message, wParam, lParam, &e);
    DeliverTo(w, e);
    WSetMessageConsumed();
    return true;
  }
  return false;
}

// --- Tracking -------------------------------------------------------------------------------

void WStartTrack() {
  if (WTracking()) {
    DBAssert(__FILE__, __LINE__, "WStartTrack while tracking");
    return;
  }
  WSetTracking(true);
  g.trackState = 0;
  // The capture goes to the port window of this moment, so moves outside it still arrive; without
  // one, tracking runs uncaptured.
  Wind w = WPortWindow();
  if (w && (**w).sysWindow) SetCapture((**w).sysWindow);
}

void WEndTrack() {
  if (!WTracking()) return;
  ReleaseCapture();
  WSetTracking(false);
}

// Only leaves a mark: WGetTrackEvent reports the end at its next check, and releasing the capture
// is left to WEndTrack.
void WCancelTrack() {
  if (WTracking()) g.trackState = 2;
}

// Every path returns 0; the event's kind tells what happened. A timeout of -1 waits without limit,
// 0 only looks, and a positive value is in milliseconds. The end comes once as weTrackEnded; a
// further call before a new WStartTrack asserts and leaves the event untouched, so callers must
// stop their loop on it.
int32 WGetTrackEvent(WEvent *event, int32 timeoutMs) {
  if (!event) return 0;
  Wind w = WPortWindow();
  auto ended = [&]() {
    *event = WEvent{};
    event->kind = weTrackEnded;
    event->window = w;
    g.trackState = 1;
    return 0;
  };
  auto idle = [&]() {
    *event = InputEvent(w, weMouseIdle, MouseNow(), WGetModifiers());
    return 0;
  };
  if (g.trackState == 1) {
    DBAssert(__FILE__, __LINE__, "WGetTrackEvent after the end was reported");
    return 0;
  }
  if (!WTracking() || gAppInactive || g.trackState == 2) return ended();
  const HWND tracked = w ? (**w).sysWindow : 0;
  const uInt32 deadline = MilliSecs() + static_cast<uInt32>(timeoutMs);
  // The wrapping millisecond clock: compare by the signed difference.
  auto before = [&](uInt32 t) { return timeoutMs == -1 || static_cast<int32>(deadline - t) > 0; };
  // Starts true, so a call that gets this far runs one background slice before it looks at the
  // message queue. Later passes run one after an empty queue or, with checkQueueMsgTime set, when
  // the last message was stamped after the last slice.
  bool emptyPeek = true;
  uInt32 lastMessageTime = 0;
  for (;;) {
    // a.
    if (emptyPeek || (gLoop.checkQueueMsgTime && static_cast<int32>(lastMessageTime - gLoop.lastSliceTime) > 0)) {
      WBackgroundSlice(1);
      gLoop.lastSliceTime = MilliSecs();
    }
    // b.
    WEvent queued;
    if (WGetQueuedEvent(&queued) && queued.kind != weEndNestedLoop) WDeliverEvent(&queued);
    if (!WTracking() || gAppInactive || g.trackState == 2) return ended();
    // c.
    MSG m;
    BOOL got = PeekMessageA(&m, 0, 0, 0, PM_REMOVE);
    // Sleeps only when there is nothing to do: no message, no running work, no engine event, and a
    // caller willing to wait. Otherwise the loop keeps polling.
    if (!got && timeoutMs != 0 && WExecWorkState() != 2 && !WEventsPending()) {
      // Here -1 stands for no limit, so a deadline just reached must not produce it: 0 ms left
      // would give -1 and becomes 1, while 50 ms left gives 49.
      const int32 left = timeoutMs == -1 ? -1 : std::max<int32>(1, static_cast<int32>(deadline - MilliSecs()) - 1);
      ThEventWaitMsg(kx::MainLoopWakeEvent(), left);
      got = PeekMessageA(&m, 0, 0, 0, PM_REMOVE);
    }
    emptyPeek = !got;
    if (!got) {
      if (before(MilliSecs())) {
        if (timeoutMs == 0) return idle();
        continue;
      }
      return idle();
    }
    lastMessageTime = m.time;
    // d.
    if (m.message == kMsgPump && m.hwnd == gFrameWindow) {
      kx::PumpTickTaken();
      continue;
    }
    if (m.message == WM_QUIT) {
      // PeekMessageA took the quit message off the queue; it is posted again so that the outer
      // loop finds it too.
      PostQuitMessage(static_cast<int>(m.wParam));
      return ended();
    }
    // e. Keys and the wheel belong to the tracking whichever window has the focus.
    const bool keyMessage = m.message == WM_KEYDOWN || m.message == WM_KEYUP || m.message == WM_CHAR ||
                            m.message == WM_SYSKEYDOWN || m.message == WM_SYSKEYUP || m.message == WM_SYSCHAR ||
                            m.message == WM_DEADCHAR || m.message == WM_SYSDEADCHAR || IsWheel(m.message);
    if (tracked && (m.hwnd == tracked || keyMessage)) {
      switch (m.message) {
        // These make no event. WM_CANCELMODE is held back because its default handling would
        // release the capture.
        case WM_KEYUP:
        case WM_SYSKEYUP:
        case WM_DEADCHAR:
        case WM_SYSDEADCHAR:
        case WM_CANCELMODE:
          continue;
        case WM_KEYDOWN:
          // Queues the key's character before the press is used up, since no path of this case
          // reaches the TranslateMessage below. A letter makes no event here and comes back as
          // WM_CHAR in a later pass.
          TranslateMessage(&m);
          if (KeyEvent(m.wParam, m.lParam, false, w, event)) return 0;
          continue;
        case WM_SYSKEYDOWN:
          if (IsModifierKey(m.wParam) && KeyEvent(m.wParam, m.lParam, false, w, event)) {
            event->kind = weKey;
            event->data[3] = 0;
            event->data[4] = vkPopupMenuBar;
            return 0;
          }
          continue;
        case WM_CHAR:
          if (CharEvent(m.wParam, m.lParam, w, event)) return 0;
          continue;
        case WM_SYSCHAR:
          if (CharEvent(m.wParam, m.lParam, w, event)) {
            event->data[4] = vkPopupMenuBar;
            return 0;
          }
          continue;
        default:
          break;
      }
      if (IsWheel(m.message)) {
        WheelEvent(w, m.message, m.wParam, m.lParam, event);
        return 0;
      }
      // Messages that are not of the mouse, such as WM_PAINT, fall through to the normal dispatch,
      // so windows keep drawing during a track.
      if (MouseEvent(w, m.message, m.lParam, tracked, event)) return 0;
    }
    // f.
    TranslateMessage(&m);
    DispatchMessageA(&m);
    WSetPump(false);
    // Messages that keep coming would leave the queue without an empty moment, so the timeout is
    // checked here as well, against the time of the message.
    if (timeoutMs != -1 && !before(m.time)) return idle();
  }
}

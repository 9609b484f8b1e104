// The server's state, queues, geometry helpers, classes, registered
// messages, monitors, the clock and the reset.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "clock.h"
#include "msgbox.h"
#include "rect.h"
#include "server.h"
#include "thread.h"

namespace kxplat {
namespace win {

// Keeps the one Server record of the process and the helpers other window code builds on: queues
// and wake-ups, window geometry, frame sizes, classes, message numbers, monitors and a test clock.
// Public calls take Server::lock themselves, then use the ...Locked helpers, which reach the
// shared state through S(). Monitor queries go through MonitorsLocked, which fills the list on
// first use. The test clock releases held input as it moves and wakes the waiting threads.
// ResetWindowServer empties the records but keeps the queue objects.
Server &S() {
  // C++ makes this first construction thread-safe. As the object is never deleted, code running
  // late at exit still finds it.
  static Server *server = new Server;  // lives until the process ends
  return *server;
}

std::int64_t NowMs() { return MonotonicUs() / 1000; }

ThreadQueue &MyQueueLocked() {
  const std::int32_t id = CurrentThreadId();
  // operator[] leaves a null pointer for a thread seen for the first time, and the block below
  // fills it before the lock is let go.
  auto &slot = S().queues[id];
  if (!slot) {
    slot = std::make_unique<ThreadQueue>();
    slot->thread = id;
  }
  return *slot;
}

ThreadQueue *QueueOfLocked(std::int32_t thread) {
  // Uses find, not operator[]: a lookup that inserted a null entry would break PokeAllLocked,
  // which dereferences each queue unchecked.
  auto it = S().queues.find(thread);
  return it == S().queues.end() ? nullptr : it->second.get();
}

void PokeLocked(ThreadQueue &q, UINT bits) {
  // Bits add up until the thread looks, so two pokes in a row lose nothing.
  q.newBits |= bits;
  q.waker.Poke();
  // The engine's own message-aware wait watches the platform thread queue:
  // one null message there wakes it; more would only pile up.
  if (!q.basePokePending) {
    q.basePokePending = true;
    PostThreadMessageTo(q.thread, ThreadMessage{nullptr, 0, 0, 0});
  }
}

void PokeAllLocked() {
  // Only the server's own waits are woken. No news bits are set and no null message is posted, so
  // a thread merely checks its condition again.
  for (auto &[id, q] : S().queues) q->waker.Poke();
}

Window *WindowLocked(HWND hwnd) {
  Window *w = S().windows.Get(hwnd);
  return w;
}

// The style bit decides, not the parent field. It also tells which coordinates rect is in.
bool IsTopLevel(const Window &w) { return (w.style & WS_CHILD) == 0; }

HWND RootOfLocked(HWND hwnd) {
  Window *w = WindowLocked(hwnd);
  while (w && !IsTopLevel(*w)) {
    Window *p = WindowLocked(w->parent);
    // With a stale parent handle the walk ends at the last window found. The result is 0 only when
    // hwnd itself is stale.
    if (!p) break;
    w = p;
  }
  return w ? w->hwnd : 0;
}

RECT WindowRectScreenLocked(const Window &w) {
  if (IsTopLevel(w)) return w.rect;
  const Window *p = WindowLocked(w.parent);
  if (!p) return w.rect;
  // Recurses through ClientOriginLocked up to the top-level window. A child at left 10, in a
  // top-level window at left 100 with a left inset of 4, lands at 100 + 4 + 10 = 114.
  const POINT o = ClientOriginLocked(*p);
  return RECT{w.rect.left + o.x, w.rect.top + o.y, w.rect.right + o.x, w.rect.bottom + o.y};
}

POINT ClientOriginLocked(const Window &w) {
  const RECT r = WindowRectScreenLocked(w);
  return POINT{r.left + w.insets.left, r.top + w.insets.top};
}

int ClientWidth(const Window &w) {
  // A window narrower than its frame gives 0, not a negative width: 5 wide with insets of 4 and 4
  // would be -3.
  return std::max<LONG>(0, (w.rect.right - w.rect.left) - w.insets.left - w.insets.right);
}
int ClientHeight(const Window &w) {
  return std::max<LONG>(0, (w.rect.bottom - w.rect.top) - w.insets.top - w.insets.bottom);
}

bool VisibleLocked(const Window &w) {
  const Window *p = &w;
  while (p) {
    if (!(p->style & WS_VISIBLE)) return false;
    if (IsTopLevel(*p)) return true;
    // A child whose parent handle no longer resolves ends the loop and counts as hidden.
    p = WindowLocked(p->parent);
  }
  return false;
}

// The one table of frame metrics: every frame size comes from here.
namespace {
struct FrameMetrics {
  int border = 1;       // WS_BORDER
  int dialogFrame = 3;  // WS_DLGFRAME, WS_EX_DLGMODALFRAME
  int sizingFrame = 4;  // WS_THICKFRAME
  int clientEdge = 2;   // WS_EX_CLIENTEDGE
  int staticEdge = 1;   // WS_EX_STATICEDGE
  int caption = 19;     // caption bar with its line below
  int smallCaption = 15;
} constexpr kFrame;
}  // namespace

RECT FrameInsets(DWORD style, DWORD exStyle) {
  int side = 0;
  // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits must be set; a test for
  // non-zero would take a plain border for a caption.
  const bool caption = (style & WS_CAPTION) == WS_CAPTION;
  // Only the strongest frame style counts, while the edges below add to it. WS_THICKFRAME with a
  // caption and WS_EX_CLIENTEDGE gives sides of 4 + 2 = 6 and a top of 6 + 19 = 25.
  if (style & WS_THICKFRAME) side = kFrame.sizingFrame;
  else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) side = kFrame.dialogFrame;
  else if (style & WS_BORDER) side = kFrame.border;
  if (exStyle & WS_EX_CLIENTEDGE) side += kFrame.clientEdge;
  if (exStyle & WS_EX_STATICEDGE) side += kFrame.staticEdge;
  int top = side;
  if (caption) top += (exStyle & WS_EX_TOOLWINDOW) ? kFrame.smallCaption : kFrame.caption;
  return RECT{side, top, side, side};
}

const std::vector<MonitorDesc> &MonitorsLocked() {
  Server &s = S();
  // The environment is read once, until a reset clears the flag. A missing, empty or malformed
  // setting falls back to one 1024 x 768 monitor, so the list is never empty and callers may index
  // [0]. The reference points at shared state: use it under the lock.
  if (!s.monitorsSet) {
    s.monitorsSet = true;
    s.monitors.clear();
    const char *env = std::getenv("KX_MONITORS");
    if (!env || !*env || !ParseMonitorSetting(env, &s.monitors))
      s.monitors = {MonitorDesc{RECT{0, 0, 1024, 768}, 32}};
  }
  return s.monitors;
}

RECT WorkAreaLocked(std::size_t monitor) {
  const auto &m = MonitorsLocked();
  if (monitor >= m.size()) return RECT{};
  RECT r = m[monitor].rect;
  // Only the first monitor gives up room for the task bar.
  if (monitor == 0) r.bottom -= kTaskBarHeight;
  return r;
}

RECT VirtualScreenLocked() {
  // Starts from a real monitor instead of an empty rectangle, which would wrongly pull the origin
  // in. The box may cover areas that no monitor shows.
  RECT v = MonitorsLocked()[0].rect;
  for (const MonitorDesc &m : MonitorsLocked()) {
    v.left = std::min(v.left, m.rect.left);
    v.top = std::min(v.top, m.rect.top);
    v.right = std::max(v.right, m.rect.right);
    v.bottom = std::max(v.bottom, m.rect.bottom);
  }
  return v;
}

namespace {
std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower is undefined for negative values, which bytes above 127 are where
  // char is signed.
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

WindowClass *FindClassLocked(const char *name) {
  if (!name) return nullptr;
  const std::string key = Lower(name);
  for (auto &[atom, c] : S().classes)
    if (Lower(c->name) == key) return c.get();
  return nullptr;
}
}  // namespace

WindowClass *FindClass(const char *name) { return FindClassLocked(name); }

}  // namespace win

using namespace win;

// --- Classes ----------------------------------------------------------------------

ATOM RegisterClassExA(const WNDCLASSEXA *wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !wc->lpfnWndProc || !wc->lpszClassName ||
      !*wc->lpszClassName || wc->cbClsExtra < 0 || wc->cbWndExtra < 0 || wc->cbClsExtra > 40 ||
      wc->cbWndExtra > 40)
    return 0;
  kxplat::PlainLock g(S().lock);
  // Names are unique whatever their case, and the instance plays no part.
  if (FindClass(wc->lpszClassName)) return 0;
  auto c = std::make_unique<WindowClass>();
  c->atom = S().nextAtom++;
  c->name = wc->lpszClassName;
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->classExtra = wc->cbClsExtra;
  c->windowExtra = wc->cbWndExtra;
  c->instance = wc->hInstance;
  c->icon = wc->hIcon;
  c->smallIcon = wc->hIconSm;
  c->cursor = wc->hCursor;
  c->background = wc->hbrBackground;
  // Read out before the move below, which leaves c null.
  const ATOM atom = c->atom;
  S().classes[atom] = std::move(c);
  return atom;
}

ATOM RegisterClassA(const WNDCLASSA *wc) {
  if (!wc) return 0;
  // The older structure has no small icon, hence the final 0. The checks are left to
  // RegisterClassExA.
  WNDCLASSEXA ex{sizeof(WNDCLASSEXA), wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance,
                 wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, 0};
  return RegisterClassExA(&ex);
}

BOOL UnregisterClassA(const char *className, HINSTANCE) {
  kxplat::PlainLock g(S().lock);
  WindowClass *c = FindClass(className);
  // Windows hold a plain pointer to their class, so erasing one still in use would leave them
  // dangling.
  if (!c || c->windows > 0) return FALSE;
  S().classes.erase(c->atom);
  return TRUE;
}

BOOL GetClassInfoExA(HINSTANCE, const char *className, WNDCLASSEXA *out) {
  kxplat::PlainLock g(S().lock);
  WindowClass *c = FindClass(className);
  if (!c || !out) return FALSE;
  *out = WNDCLASSEXA{sizeof(WNDCLASSEXA), c->style, c->proc,   c->classExtra, c->windowExtra, c->instance,
                     c->icon,             c->cursor, c->background, nullptr,   nullptr,        c->smallIcon};
  // The caller gets its own string back, so no pointer into the server's record outlives the lock.
  out->lpszClassName = className;
  return TRUE;
}

UINT RegisterWindowMessageA(const char *name) {
  if (!name || !*name) return 0;
  kxplat::PlainLock g(S().lock);
  const std::string key = Lower(name);
  auto it = S().registeredMessages.find(key);
  // The same name in any case gets the same number, which is how separate callers agree on a
  // message.
  if (it != S().registeredMessages.end()) return it->second;
  // The last number handed out is 0xFFFE; after that new names fail with 0, while known names
  // still resolve above.
  if (S().nextMessage == 0xFFFF) return 0;
  const UINT m = S().nextMessage++;
  S().registeredMessages[key] = m;
  return m;
}

// --- Monitors ------------------------------------------------------------------------

bool ParseMonitorSetting(const std::string &text, std::vector<MonitorDesc> *out) {
  std::vector<MonitorDesc> result;
  std::size_t at = 0;
  // The <= lets a trailing semicolon produce an empty item, which fails the whole setting. After
  // the last item, at is size + 1 and the loop ends.
  while (at <= text.size()) {
    std::size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    long w = 0, h = 0, x = 0, y = 0;
    char tail = 0;
    // The extra %c catches what follows the size: two conversions mean a bare size, three with '+'
    // mean that a position follows. "800x600+1024+0" takes the second scan and gives left 1024,
    // right 1824.
    int n = std::sscanf(item.c_str(), "%ldx%ld%c", &w, &h, &tail);
    if (n == 3 && tail == '+') {
      // Exactly four conversions are accepted, as a fifth means trailing text. %ld reads a sign,
      // so "+-800+0" places a monitor to the left of the primary.
      if (std::sscanf(item.c_str(), "%ldx%ld+%ld+%ld%c", &w, &h, &x, &y, &tail) != 4) return false;
    } else if (n != 2) {
      return false;
    }
    if (w < 64 || h < 64 || w > 16384 || h > 16384 || x < -16384 || y < -16384 || x > 16384 || y > 16384)
      return false;
    if (result.empty() && (x != 0 || y != 0)) return false;  // the primary monitor holds the origin
    result.push_back(MonitorDesc{RECT{LONG(x), LONG(y), LONG(x + w), LONG(y + h)}, 32});
    at = end + 1;
  }
  if (result.empty()) return false;
  *out = std::move(result);
  return true;
}

void SetMonitors(const std::vector<MonitorDesc> &monitors) {
  kxplat::PlainLock g(S().lock);
  // Marks the list as set, so that MonitorsLocked does not replace it from the environment.
  S().monitorsSet = true;
  S().monitors = monitors.empty() ? std::vector<MonitorDesc>{MonitorDesc{RECT{0, 0, 1024, 768}, 32}} : monitors;
  ScreenChangedLocked();
}

std::vector<MonitorDesc> Monitors() {
  kxplat::PlainLock g(S().lock);
  // Returns a copy, which the caller can walk without the lock.
  return MonitorsLocked();
}

// Monitor handles are the monitor's index plus one.
HMONITOR MonitorFromPoint(POINT p, DWORD flags) {
  kxplat::PlainLock g(S().lock);
  const auto &m = MonitorsLocked();
  std::size_t best = 0;
  long bestDistance = -1;
  for (std::size_t i = 0; i < m.size(); ++i) {
    const RECT &r = m[i].rect;
    // Right and bottom edges lie outside the rectangle, hence the + 1: with right at 1024, x =
    // 1023 is inside and x = 1024 is at distance 1.
    const long dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
    const long dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
    const long d = dx + dy;
    if (d == 0) return HMONITOR(i + 1);
    // The distance is horizontal plus vertical. The strict comparison lets the lower index win a
    // tie.
    if (bestDistance < 0 || d < bestDistance) best = i, bestDistance = d;
  }
  // The flags matter only when no monitor holds the point; values other than these two give the
  // nearest.
  if (flags == MONITOR_DEFAULTTONULL) return 0;
  if (flags == MONITOR_DEFAULTTOPRIMARY) return 1;
  return HMONITOR(best + 1);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  POINT centre{};
  {
    kxplat::PlainLock g(S().lock);
    Window *w = WindowLocked(hwnd);
    // A stale window handle gets the primary monitor, even when the nearest was asked for.
    if (!w) return flags == MONITOR_DEFAULTTONULL ? 0 : 1;
    const RECT r = WindowRectScreenLocked(*w);
    centre = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // Called after the block has let go of the lock, since MonitorFromPoint takes it itself. Only
  // the window's centre counts, not how much of it lies on each monitor.
  return MonitorFromPoint(centre, flags);
}

BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO *info) {
  if (!info || info->cbSize < sizeof(MONITORINFO)) return FALSE;
  kxplat::PlainLock g(S().lock);
  const auto &m = MonitorsLocked();
  if (monitor == 0 || monitor > m.size()) return FALSE;
  info->rcMonitor = m[monitor - 1].rect;
  info->rcWork = WorkAreaLocked(monitor - 1);
  info->dwFlags = monitor == 1 ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

BOOL EnumDisplayMonitors(HDC dc, const RECT *clip, MONITORENUMPROC proc, LPARAM data) {
  if (!proc) return FALSE;
  bool screen = false;
  {
    kxplat::PlainLock g(S().lock);
    DeviceContext *d = dc ? S().dcs.Get(dc) : nullptr;
    if (dc && !d) return FALSE;
    // Only a context that belongs to no window gets a context per monitor below; otherwise the
    // callback receives 0.
    screen = d && d->hwnd == 0;
  }
  // Works on a copy so that the callback runs without the lock and may call back into the server,
  // even to change the monitors.
  const std::vector<MonitorDesc> m = Monitors();
  for (std::size_t i = 0; i < m.size(); ++i) {
    RECT r = m[i].rect;
    if (clip) {
      r = RectIntersection(r, *clip);
      if (RectEmpty(r)) continue;
    }
    HDC each = 0;
    if (screen) {
      kxplat::PlainLock g(S().lock);
      auto d = std::make_unique<DeviceContext>();
      d->kind = DcKind::Screen;
      d->monitor = i;
      d->base = r;
      each = S().dcs.Add(std::move(d));
    }
    const BOOL more = proc(HMONITOR(i + 1), each, &r, data);
    if (each) {
      kxplat::PlainLock g(S().lock);
      // The context lives just for the one callback; its handle is stale afterwards.
      S().dcs.Remove(each);
    }
    if (!more) break;
  }
  return TRUE;
}

BOOL SystemParametersInfoA(UINT action, UINT, void *pvParam, UINT) {
  if (action != SPI_GETWORKAREA || !pvParam) return FALSE;
  kxplat::PlainLock g(S().lock);
  *static_cast<RECT *>(pvParam) = WorkAreaLocked(0);
  return TRUE;
}

int GetSystemMetrics(int index) {
  kxplat::PlainLock g(S().lock);
  const RECT primary = MonitorsLocked()[0].rect;
  switch (index) {
    case SM_CXSCREEN: return primary.right - primary.left;
    case SM_CYSCREEN: return primary.bottom - primary.top;
    case SM_CXVSCROLL: case SM_CYHSCROLL: case SM_CYVSCROLL: case SM_CXHSCROLL: return 16;
    case SM_CYCAPTION: return FrameInsets(WS_CAPTION, 0).top - 1;
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    // Asked of FrameInsets so the metric stays in step with real frames: 3 here, and 4 for the
    // sizing frame below.
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return FrameInsets(WS_DLGFRAME, 0).left;
    case SM_CXFRAME: case SM_CYFRAME: return FrameInsets(WS_THICKFRAME, 0).left;
    case SM_CXEDGE: case SM_CYEDGE: return 2;
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_CYSMCAPTION: return FrameInsets(WS_CAPTION, WS_EX_TOOLWINDOW).top - 1;
    case SM_CXMIN: return 112;
    case SM_CYMIN: return 27;
    case SM_CXDOUBLECLK: case SM_CYDOUBLECLK: return 4;
    case SM_CMONITORS: return static_cast<int>(MonitorsLocked().size());
  }
  return 0;
}

UINT GetDoubleClickTime() { return 500; }

DWORD GetTickCount() { return TickCountMs(); }

// --- Clock -----------------------------------------------------------------------------

void StartTestClock(std::int64_t startMs) { SetFakeClock(startMs * 1000, WallClockUs()); }

void AdvanceTestClock(std::int64_t ms) {
  // A step of zero or less leaves the clock alone but still releases due input and wakes the
  // waits.
  if (ms > 0) AdvanceFakeClock(ms * 1000);
  kxplat::PlainLock g(S().lock);
  ReleaseDueInputLocked();
  PokeAllLocked();  // waits that end on the clock look again
}

void StopTestClock() {
  // The hook goes first, as it moves the clock that is cleared next.
  SetFakeClockIdleHook({});
  ClearFakeClock();
}
bool TestClockRunning() { return FakeClockSet(); }

void RunTestClockWhenIdle(bool on) {
  if (!on) {
    SetFakeClockIdleHook({});
    return;
  }
  // Returning true means something changed and the wait should look again; false means there is
  // nothing to move to. A negative endUs is a wait without a limit.
  SetFakeClockIdleHook([](std::int64_t endUs) {
    std::int64_t nextUs = -1;
    {
      kxplat::PlainLock g(S().lock);
      const std::size_t before = S().held.size();
      ReleaseDueInputLocked();
      if (S().held.size() < before) return true;  // input fell due: look at it first
      // held is sorted by time, so its front is the next event due.
      if (!S().held.empty()) nextUs = S().held.front().timeMs * 1000;
    }
    std::int64_t targetUs = endUs;
    // Stops at whichever comes first. With the clock at 1,000 us, a wait ending at 50,000 and
    // input held for 20 ms, the target is 20,000 and the clock moves by 19,000.
    if (nextUs >= 0 && (targetUs < 0 || nextUs < targetUs)) targetUs = nextUs;
    const std::int64_t nowUs = MonotonicUs();
    if (targetUs < 0 || targetUs <= nowUs) return false;
    AdvanceFakeClock(targetUs - nowUs);
    // The lock was not held while the clock moved, so it is taken afresh to release what has now
    // fallen due.
    kxplat::PlainLock g(S().lock);
    ReleaseDueInputLocked();
    PokeAllLocked();
    return true;
  });
}

void Sleep(DWORD milliseconds) {
  if (FakeClockSet()) {
    // Under the test clock no real time passes: the clock jumps by the whole amount and the call
    // returns.
    AdvanceTestClock(milliseconds);
    return;
  }
  SleepMs(static_cast<std::int32_t>(milliseconds));
}

// --- Reset -----------------------------------------------------------------------------

void ResetWindowServer() {
  StopPresenter();
  Server &s = S();
  kxplat::PlainLock g(S().lock);
  // Senders still waiting are answered, so no thread stays blocked.
  for (auto &[id, q] : S().queues)
    for (auto &sent : q->sends) sent->done = true;
  // The answered senders go on once the lock is free. Their result is left as it was, 0 unless
  // something set it.
  PokeAllLocked();
  // Windows go before the classes cleared further down, because each window points at its class.
  s.windows.Clear();
  s.menus.Clear();
  s.dcs.Clear();
  s.brushes.Clear();
  s.pens.Clear();
  s.bitmaps.Clear();
  s.regions.Clear();
  s.palettes.Clear();
  s.metafiles.Clear();
  s.stock = {};
  s.printed.clear();
  s.printerWidth = 2550, s.printerHeight = 3300;
  s.nextPrintJob = 1;
  s.drops.Clear();
  s.blocks.Clear();
  s.clipboard = Clipboard{};
  s.classes.clear();
  s.nextAtom = 0xC000;
  s.registeredMessages.clear();
  s.nextMessage = kFirstRegisteredMessage;
  s.topLevels.clear();
  // Queues are emptied, not erased, so references to them stay valid. basePokePending is kept,
  // since its null message may still be waiting in the platform queue.
  for (auto &[id, q] : S().queues) {
    q->posted.clear();
    q->input.clear();
    q->sends.clear();
    q->quit = false;
    q->newBits = 0;
    q->inSend = 0;
    q->keyState.fill(0);
  }
  s.active = s.focus = s.capture = 0;
  s.appForeground = true;
  s.activating = false;
  s.asyncKeys.fill(0);
  s.repeat.fill(0);
  s.cursor = POINT{512, 384};
  s.currentCursor = 0;
  s.lastClick = ClickMemory{};
  s.held.clear();
  s.released.clear();
  s.sessionEndPending = false;
  s.boxes.clear();
  s.boxAnswer = nullptr;
  kxplat::SetMessageBoxEcho(true);
  s.beeps = 0;
  s.helpRequests.clear();
  s.openHelpFiles.clear();
  s.monitors.clear();
  // The next monitor query reads KX_MONITORS again.
  s.monitorsSet = false;
  s.clipboardViewers.clear();
  // Counted up, not zeroed, so that a comparison with an earlier version shows a change.
  ++s.screenVersion;
  ClearFakeClock();
  SetReportedVersion(true, 5, 0);
}

}  // namespace kxplat

// Message queues: sends, posts, the retrieval order, translation of keys,
// dispatch and the message-aware wait.
#include <algorithm>

#include "clock.h"
#include "server.h"
#include "thread.h"

namespace kxplat {
namespace win {

namespace {

// Moves messages between threads through one queue per thread, held under the server's lock. Posts
// and sends are appended to the receiving queue and its thread is poked; PeekMessageA answers
// waiting sends first, then looks at posted messages, input, quit and painting in that order.
// MsgWaitForMultipleObjects sleeps on the queue's waker, and GetMessageA alternates between the
// two. Window procedures are looked up under the lock but called after it is released, since they
// may call back into these functions.
WNDPROC ProcOfLocked(HWND hwnd) {
  Window *w = WindowLocked(hwnd);
  return w ? w->proc : nullptr;
}

bool InRange(UINT message, UINT first, UINT last) {
  // A range of 0 to 0 means no filter, so it cannot be used to ask for message 0 alone.
  return (first == 0 && last == 0) || (message >= first && message <= last);
}

// Whether a message for `target` passes the window filter: null takes all,
// (HWND)-1 only thread messages, any other the window and its children.
bool WindowMatchesLocked(HWND filter, HWND target) {
  if (filter == 0) return true;
  if (filter == 0xFFFFFFFFu) return target == 0;
  if (target == filter) return true;
  Window *w = WindowLocked(target);
  while (w && !IsTopLevel(*w)) {
    if (w->parent == filter) return true;
    w = WindowLocked(w->parent);
  }
  return false;
}

// The platform thread queue holds only the null wake-ups the server posts;
// they are taken when the thread looks at its messages.
void DrainBasePokes(ThreadQueue &q) {
  ThreadMessage m;
  while (PeekThreadMessage(&m, false) && m.target == nullptr && m.message == 0) PeekThreadMessage(nullptr, true);
  q.basePokePending = false;
}

UINT BitsOf(UINT message) {
  // Character messages lie within this range too, so what TranslateMessage adds also counts as key
  // input.
  if (message >= WM_KEYDOWN && message <= WM_KEYLAST) return QS_KEY;
  if (message == WM_MOUSEMOVE || message == WM_NCMOUSEMOVE) return QS_MOUSEMOVE;
  if ((message >= WM_LBUTTONDOWN && message <= WM_MOUSEWHEEL) ||
      (message >= WM_NCLBUTTONDOWN && message <= WM_NCRBUTTONUP))
    return QS_MOUSEBUTTON;
  return QS_POSTMESSAGE;
}

// The first window of this thread, parents before children and in z-order,
// that needs painting and passes the filter.
HWND FindPaintLocked(std::int32_t thread, HWND filter, std::vector<HWND> &list) {
  for (HWND h : list) {
    Window *w = WindowLocked(h);
    // Skips the children along with the window: nothing inside a hidden or minimized parent is
    // painted.
    if (!w || !(w->style & WS_VISIBLE) || w->minimized) continue;
    if (w->thread == thread && w->hasUpdate && WindowMatchesLocked(filter, h)) return h;
    // Descends even when the parent belongs to another thread, as a child may belong to this one.
    if (HWND c = FindPaintLocked(thread, filter, w->children)) return c;
  }
  return 0;
}

}  // namespace

LRESULT CallProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageA(hwnd, message, wParam, lParam);
}

// Answers the sends waiting for this thread until none is left, and tells whether there were any.
// A send whose window has gone is still completed, with result 0, so that its sender does not wait
// on.
bool ServeSends() {
  bool any = false;
  for (;;) {
    std::shared_ptr<SentMessage> sent;
    WNDPROC proc = nullptr;
    {
      kxplat::PlainLock g(S().lock);
      ThreadQueue &q = MyQueueLocked();
      if (q.sends.empty()) return any;
      sent = q.sends.front();
      q.sends.pop_front();
      // From here the sender can no longer withdraw the message and has to wait for the answer,
      // even past its time limit.
      sent->taken = true;
      proc = ProcOfLocked(sent->hwnd);
      // A count and not a flag, because the procedure may itself serve further sends before it
      // returns.
      ++q.inSend;
    }
    const LRESULT r = proc ? proc(sent->hwnd, sent->message, sent->wParam, sent->lParam) : 0;
    kxplat::PlainLock g(S().lock);
    --MyQueueLocked().inSend;
    sent->result = r;
    sent->done = true;
    // The sender sleeps on its own queue's waker, so that is the one to poke. Its queue may be
    // gone if the thread has ended.
    if (ThreadQueue *sender = QueueOfLocked(sent->sender)) sender->waker.Poke();
    any = true;
  }
}

namespace {

// A send to another thread's window: queued there, answered there; the
// caller serves its own sends meanwhile. A limit (ms on the platform clock)
// of -1 waits for the answer.
bool SendAcross(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, std::int64_t limitMs, LRESULT *result) {
  auto sent = std::make_shared<SentMessage>();
  *sent = SentMessage{hwnd, message, wParam, lParam, 0, false, CurrentThreadId()};
  ThreadQueue *me;
  {
    kxplat::PlainLock g(S().lock);
    Window *w = WindowLocked(hwnd);
    if (!w) return false;
    me = &MyQueueLocked();
    ThreadQueue *target = QueueOfLocked(w->thread);
    if (!target) return false;
    target->sends.push_back(sent);
    PokeLocked(*target, QS_SENDMESSAGE);
  }
  const std::int64_t deadline = limitMs < 0 ? -1 : NowMs() + limitMs;
  // The wait's end on the platform clock: a test clock ends it only when
  // the clock is moved past it.
  const WaitDeadline wait =
      DeadlineAfterMs(limitMs < 0 ? -1 : static_cast<std::int32_t>(std::min<std::int64_t>(limitMs, 0x7FFFFFFF)));
  const WaitDeadline forever = DeadlineAfterMs(-1);
  for (;;) {
    // Without this, two threads sending to each other would each wait for an answer the other
    // never gets round to giving.
    ServeSends();
    bool taken;
    {
      kxplat::PlainLock g(S().lock);
      taken = sent->taken;
      // Looked at before the deadline, so an answer that is already there counts even if the time
      // has just run out.
      if (sent->done) {
        *result = sent->result;
        return true;
      }
      if (deadline >= 0 && NowMs() >= deadline && !sent->taken) {
        // Withdrawn: the receiver will not serve it any more. One it is
        // serving is waited for.
        for (auto &[id, q] : S().queues) {
          // The pointer is compared, so only this very send is removed and not another with the
          // same contents.
          auto it = std::find(q->sends.begin(), q->sends.end(), sent);
          if (it != q->sends.end()) q->sends.erase(it);
        }
        return false;
      }
    }
    kxplat::PlainLock wg(me->waker.m);
    // A poke made since the check above has left the flag set, so the wait returns at once and the
    // change is not missed.
    WaitOnClock(me->waker.cv, wg, taken ? forever : wait, [&]() KX_REQUIRES(me->waker.m) { return me->waker.poked; });
    me->waker.poked = false;
  }
}

}  // namespace
}  // namespace win

using namespace win;

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  bool across = false;
  {
    kxplat::PlainLock g(S().lock);
    Window *w = WindowLocked(hwnd);
    if (!w) return 0;
    across = w->thread != CurrentThreadId();
    proc = w->proc;
  }
  // On the window's own thread the procedure is called directly, without passing through a queue.
  if (!across) return proc ? proc(hwnd, message, wParam, lParam) : 0;
  LRESULT r = 0;
  SendAcross(hwnd, message, wParam, lParam, -1, &r);
  return r;
}

LRESULT SendMessageTimeoutA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT, UINT timeoutMs,
                            DWORD *result) {
  WNDPROC proc = nullptr;
  bool across = false;
  {
    kxplat::PlainLock g(S().lock);
    Window *w = WindowLocked(hwnd);
    if (!w) return 0;
    across = w->thread != CurrentThreadId();
    proc = w->proc;
  }
  LRESULT r = 0;
  if (!across) {
    // The time limit has no effect here: the procedure runs on the caller's own stack until it
    // returns.
    r = proc ? proc(hwnd, message, wParam, lParam) : 0;
  } else if (!SendAcross(hwnd, message, wParam, lParam, timeoutMs, &r)) {
    return 0;
  }
  if (result) *result = static_cast<DWORD>(r);
  return 1;
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  kxplat::PlainLock g(S().lock);
  ThreadQueue *q;
  if (hwnd == 0) {
    // A null window means a message to the calling thread itself, not to all windows.
    q = &MyQueueLocked();
  } else {
    Window *w = WindowLocked(hwnd);
    if (!w) return FALSE;
    q = QueueOfLocked(w->thread);
    if (!q) return FALSE;
  }
  // Time and cursor position are recorded now, so GetMessageTime and GetMessagePos later tell of
  // the moment of posting and not of retrieval.
  q->posted.push_back(MSG{hwnd, message, wParam, lParam, TickCountMs(), POINT{S().cursor.x, S().cursor.y}});
  PokeLocked(*q, QS_POSTMESSAGE);
  return TRUE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  kxplat::PlainLock g(S().lock);
  ThreadQueue *q = QueueOfLocked(static_cast<std::int32_t>(threadId));
  if (!q) return FALSE;
  q->posted.push_back(MSG{0, message, wParam, lParam, TickCountMs(), S().cursor});
  PokeLocked(*q, QS_POSTMESSAGE);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  kxplat::PlainLock g(S().lock);
  ThreadQueue &q = MyQueueLocked();
  // A flag and not a queued message, so WM_QUIT is reported only after matching posted messages
  // and input have been taken.
  q.quit = true;
  q.quitCode = exitCode;
  PokeLocked(q, QS_POSTMESSAGE);
}

BOOL PeekMessageA(MSG *msg, HWND hwnd, UINT first, UINT last, UINT removeFlags) {
  const bool remove = (removeFlags & PM_REMOVE) != 0;
  for (;;) {
    ServeSends();
    ProcessInputForThisThread();
    kxplat::PlainLock g(S().lock);
    ThreadQueue &q = MyQueueLocked();
    // The lock was free between serving sends and this point. Starting over keeps sends ahead of
    // everything else; the guard is released by the continue.
    if (!q.sends.empty()) continue;  // a send arrived meanwhile: serve it first
    DrainBasePokes(q);
    // Marks what is in the queue as seen. MsgWaitForMultipleObjects looks only at these bits, so a
    // message left behind by a filter or by peeking without removal does not end a later wait by
    // itself.
    q.newBits = 0;
    auto take = [&](std::deque<MSG> &from) -> bool {
      for (auto it = from.begin(); it != from.end(); ++it) {
        // A message that does not match stays in its place, so the order is kept for a later call
        // with another filter.
        if (!InRange(it->message, first, last) || !WindowMatchesLocked(hwnd, it->hwnd)) continue;
        if (msg) *msg = *it;
        q.messageTime = it->time;
        q.messagePos = static_cast<DWORD>(MakeLParam(it->pt.x, it->pt.y));
        if (remove) from.erase(it);
        return true;
      }
      return false;
    };
    if (take(q.posted)) return TRUE;
    if (take(q.input)) return TRUE;
    // Any window filter lets the quit through except -1, though the message range must include
    // WM_QUIT.
    if (q.quit && InRange(WM_QUIT, first, last) && hwnd != 0xFFFFFFFFu) {
      if (msg) *msg = MSG{0, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, TickCountMs(), S().cursor};
      if (remove) q.quit = false;
      return TRUE;
    }
    if (InRange(WM_PAINT, first, last) && hwnd != 0xFFFFFFFFu) {
      // Made up on request and not stored, so removal has nothing to take out: while the window
      // keeps its update flag, the next call reports it again.
      if (HWND p = FindPaintLocked(q.thread, hwnd, S().topLevels)) {
        if (msg) *msg = MSG{p, WM_PAINT, 0, 0, TickCountMs(), S().cursor};
        return TRUE;
      }
    }
    return FALSE;
  }
}

BOOL GetMessageA(MSG *msg, HWND hwnd, UINT first, UINT last) {
  if (hwnd && hwnd != 0xFFFFFFFFu && !IsWindow(hwnd)) return -1;
  for (;;) {
    if (PeekMessageA(msg, hwnd, first, last, PM_REMOVE)) return msg->message == WM_QUIT ? FALSE : TRUE;
    // Being woken does not mean that a message passes the filter, so the loop peeks again instead
    // of returning.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
  }
}

BOOL TranslateMessage(const MSG *msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  const int vk = static_cast<int>(msg->wParam & 0xFF);
  const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  const bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  const bool caps = (GetKeyState(VK_CAPITAL) & 1) != 0;
  int ch = -1;
  // The US layout: letters, digits and the punctuation keys, then the keys
  // that type control characters.
  static const char kUnshifted[] = ";=,-./`";
  static const char kShifted[] = ":+<_>?~";
  static const char kDigitsShifted[] = ")!@#$%^&*(";
  if (vk >= 'A' && vk <= 'Z') {
    // Shift and caps lock cancel each other: either alone gives a capital, both give the small
    // letter, 32 higher in ASCII.
    ch = (shift != caps) ? vk : vk + 32;
    // Control with a letter gives its place in the alphabet, so C types 3, whatever shift and caps
    // lock say.
    if (control) ch = vk - 'A' + 1;
  } else if (vk >= '0' && vk <= '9') {
    ch = shift ? kDigitsShifted[vk - '0'] : vk;
    // Control leaves the digit keys without a character, except that with shift the 6 key, a
    // caret, gives 30.
    if (control) ch = (shift && vk == '6') ? 30 : -1;
  } else if (vk >= VK_OEM_1 && vk <= VK_OEM_3) {
    ch = shift ? kShifted[vk - VK_OEM_1] : kUnshifted[vk - VK_OEM_1];
    if (control) ch = (shift && vk == VK_OEM_MINUS) ? 31 : -1;
  } else if (vk >= VK_OEM_4 && vk <= VK_OEM_7) {
    static const char kU[] = "[\\]'", kS[] = "{|}\"";
    ch = shift ? kS[vk - VK_OEM_4] : kU[vk - VK_OEM_4];
    // The opening bracket, backslash and closing bracket follow each other, giving 27, 28 and 29
    // with control; the quote key gives nothing.
    if (control) ch = vk == VK_OEM_7 ? -1 : 27 + (vk - VK_OEM_4);
  } else if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) {
    ch = '0' + (vk - VK_NUMPAD0);
  } else {
    switch (vk) {
      case VK_MULTIPLY: ch = '*'; break;
      case VK_ADD: ch = '+'; break;
      case VK_SUBTRACT: ch = '-'; break;
      case VK_DECIMAL: ch = '.'; break;
      case VK_DIVIDE: ch = '/'; break;
      case VK_SPACE: ch = ' '; break;
      case VK_TAB: ch = control ? -1 : '\t'; break;
      case VK_BACK: ch = control ? 127 : 8; break;
      case VK_ESCAPE: ch = 27; break;
      case VK_RETURN: ch = control ? 10 : 13; break;
      case VK_CANCEL: ch = control ? 3 : -1; break;
    }
  }
  if (ch < 0) return FALSE;
  const UINT charMessage = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
  kxplat::PlainLock g(S().lock);
  ThreadQueue &q = MyQueueLocked();
  // Right after the key: in front of any input that follows it.
  q.input.push_front(MSG{msg->hwnd, charMessage, static_cast<WPARAM>(ch & 0xFF), msg->lParam, msg->time, msg->pt});
  PokeLocked(q, QS_KEY);
  return TRUE;
}

LRESULT DispatchMessageA(const MSG *msg) {
  if (!msg || !msg->hwnd) return 0;
  WNDPROC proc = nullptr;
  {
    kxplat::PlainLock g(S().lock);
    Window *w = WindowLocked(msg->hwnd);
    // The window may have been destroyed since the message was retrieved, and its procedure is
    // only run on the thread that owns it.
    if (!w || w->thread != CurrentThreadId()) return 0;
    proc = w->proc;
  }
  return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

DWORD GetQueueStatus(UINT flags) {
  ProcessInputForThisThread();
  kxplat::PlainLock g(S().lock);
  ThreadQueue &q = MyQueueLocked();
  UINT now = 0;
  if (!q.posted.empty()) now |= QS_POSTMESSAGE;
  for (const MSG &m : q.input) now |= BitsOf(m.message);
  if (!q.sends.empty()) now |= QS_SENDMESSAGE;
  if (q.quit) now |= QS_POSTMESSAGE;
  if (FindPaintLocked(q.thread, 0, S().topLevels)) now |= QS_PAINT;
  // The high word holds what is new since the bits were last cleared, the low word what is there
  // now. With one fresh posted message and QS_POSTMESSAGE, which is 8, the first call gives
  // 0x00080008 and the next 0x00000008.
  const UINT fresh = q.newBits & flags;
  q.newBits &= ~flags;
  return (fresh << 16) | (now & flags);
}

// The size is only checked for being positive; the queues grow as needed.
BOOL SetMessageQueue(int size) { return size > 0 ? TRUE : FALSE; }

DWORD GetMessageTime() {
  kxplat::PlainLock g(S().lock);
  return MyQueueLocked().messageTime;
}

DWORD GetMessagePos() {
  kxplat::PlainLock g(S().lock);
  return MyQueueLocked().messagePos;
}

BOOL InSendMessage() {
  kxplat::PlainLock g(S().lock);
  return MyQueueLocked().inSend > 0;
}

DWORD MsgWaitForMultipleObjects(DWORD count, Event *const *events, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
  if (waitAll || (count > 0 && !events)) return WAIT_FAILED;
  ThreadQueue *q;
  {
    kxplat::PlainLock g(S().lock);
    q = &MyQueueLocked();
  }
  const bool forever = milliseconds == INFINITE;
  const std::int64_t deadline = forever ? 0 : NowMs() + milliseconds;
  // Registered before the first check, so an event set between that check and the sleep still
  // pokes this thread.
  for (DWORD i = 0; i < count; ++i) events[i]->Watch(&q->waker);
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    {
      kxplat::PlainLock g(q->waker.m);
      // Cleared before anything is examined. A poke that comes during the checks sets it again and
      // is noticed before sleeping; clearing it later could lose that poke.
      q->waker.poked = false;
    }
    bool signalled = false;
    // Events come before messages, and the lowest index wins. The search stops at the first
    // success, so no second event is used up.
    for (DWORD i = 0; i < count && !signalled; ++i)
      if (events[i]->TryTake()) result = WAIT_OBJECT_0 + i, signalled = true;
    if (signalled) break;
    std::int64_t nextInput = -1;
    {
      kxplat::PlainLock g(S().lock);
      ReleaseDueInputLocked();
      // Sends are served whatever the mask: the sender waits for them.
      if ((q->newBits & (wakeMask | QS_SENDMESSAGE)) != 0) {
        // The value just past the last event's index stands for a message; with two events that is
        // WAIT_OBJECT_0 + 2.
        result = WAIT_OBJECT_0 + count;
        break;
      }
      if (!S().held.empty() && !FakeClockSet()) nextInput = S().held.front().timeMs;
    }
    const std::int64_t now = NowMs();
    // Tested after events and messages, so a time-out of zero still checks both once.
    if (!forever && now >= deadline) {
      result = WAIT_TIMEOUT;
      break;
    }
    kxplat::PlainLock wg(q->waker.m);
    if (q->waker.poked) continue;
    // Until the time-out or the next held input falls due, on the platform
    // clock (a test clock ends the wait when it is moved past that time;
    // moving it also releases held input and pokes every waiter).
    std::int64_t until = forever ? -1 : deadline;
    // The earlier of the two times wins: at 300, with the deadline at 500 and held input due at
    // 320, the sleep lasts 20 ms and the loop then releases the input.
    if (nextInput >= 0 && (until < 0 || nextInput < until)) until = nextInput;
    const WaitDeadline wait = DeadlineAfterMs(
        until < 0 ? -1 : static_cast<std::int32_t>(std::clamp<std::int64_t>(until - now, 0, 0x7FFFFFFF)));
    WaitOnClock(q->waker.cv, wg, wait, [&]() KX_REQUIRES(q->waker.m) { return q->waker.poked; });
  }
  // The loop is left by break and not by return, so that this is reached however the wait ends and
  // no event keeps a pointer to the waker.
  for (DWORD i = 0; i < count; ++i) events[i]->Unwatch(&q->waker);
  return result;
}

}  // namespace kxplat

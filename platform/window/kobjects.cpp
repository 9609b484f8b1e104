// Kernel objects: mutexes, events and threads behind numbered handles, and
// the one wait that serves them all.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "clock.h"
#include "thread.h"
#include "winapi.h"

namespace kxplat {

namespace {

// Keeps mutexes, events and threads as shared records in one table under one lock, reached through
// numbered handles or, for named ones, a second map of weak references. CreateNamed and
// CreateThreadHandle add records; the release, set and resume calls change them and notify the
// shared condition; WaitForSingleObject retries TakeLocked until it succeeds or time runs out.
// Helpers ending in Locked expect the table's lock to be held. ThreadMain reports a new thread's
// id, waits out a suspended start and finally publishes the exit code. CenterWindow stands apart
// and only places a window.
enum class Kind { Mutex, Event, Thread };

struct Object {
  Kind kind;
  std::string name;
  // Mutex
  std::int32_t owner = 0;
  // Takes by the owner not yet matched by a release; the mutex becomes free again when this
  // reaches zero.
  int recursion = 0;
  // Set when the owning thread ends without releasing, and cleared by the next take, so a single
  // waiter is told WAIT_ABANDONED.
  bool abandoned = false;
  // Event
  bool manual = false;
  bool signalled = false;
  // Thread
  std::int32_t threadId = 0;
  bool started = false;  // its id is known
  bool suspended = false;
  bool done = false;
  DWORD exitCode = STILL_ACTIVE;
  Thread *thread = nullptr;
  // Counts open handles, not references: a wait in progress or a running ThreadMain keeps the
  // record alive through its shared_ptr without being counted here.
  int handles = 0;
};

// One lock and one condition for every object: waits are short and rare
// next to the window server's traffic, and a single condition lets a wait
// see any change without per-object bookkeeping.
struct Table {
  std::mutex m;
  std::condition_variable cv;
  std::map<HANDLE, std::shared_ptr<Object>> handles;
  // Weak, so a name alone does not keep an object alive; a lookup has to lock the pointer and
  // treat an expired one as absent.
  std::map<std::string, std::weak_ptr<Object>> names;
  HANDLE next = 0x1000;
};

Table &T() {
  static Table *t = new Table;  // lives to the end: threads may still end late
  return *t;
}

HANDLE NewHandleLocked(Table &t, const std::shared_ptr<Object> &o) {
  const HANDLE h = t.next;
  // Values run 0x1000, 0x1004, 0x1008 and so on; closing a handle does not give its number to the
  // next object. Zero is left to mean failure.
  t.next += 4;
  t.handles.emplace(h, o);
  ++o->handles;
  return h;
}

std::shared_ptr<Object> FindLocked(Table &t, HANDLE h, Kind kind) {
  auto it = t.handles.find(h);
  if (it == t.handles.end() || it->second->kind != kind) return nullptr;
  return it->second;
}

// Finds or makes a named object. The init callback runs only for a new record, under the lock, so
// opening an existing mutex or event ignores the caller's initial state. A null or empty name
// always makes a new, unnamed object.
HANDLE CreateNamed(Kind kind, const char *name, const std::function<void(Object &)> &init, bool *existed) {
  Table &t = T();
  std::lock_guard<std::mutex> g(t.m);
  if (existed) *existed = false;
  if (name && *name) {
    auto it = t.names.find(name);
    if (it != t.names.end()) {
      if (auto o = it->second.lock()) {
        // Names are shared by the kinds: asking for an event under the name of a live mutex fails
        // instead of making a second object.
        if (o->kind != kind) return 0;
        if (existed) *existed = true;
        return NewHandleLocked(t, o);
      }
    }
  }
  auto o = std::make_shared<Object>();
  o->kind = kind;
  if (name) o->name = name;
  init(*o);
  if (!o->name.empty()) t.names[o->name] = o;
  return NewHandleLocked(t, o);
}

struct StartBlock {
  std::shared_ptr<Object> object;
  THREAD_START_ROUTINE routine;
  void *param;
};

void ThreadMain(void *arg) {
  std::unique_ptr<StartBlock> block(static_cast<StartBlock *>(arg));
  Table &t = T();
  Object &o = *block->object;
  {
    std::unique_lock<std::mutex> g(t.m);
    o.threadId = CurrentThreadId();
    // Must come before the wait below. CreateThreadHandle blocks until this is set, so with the
    // order reversed a thread created suspended would keep its creator from ever getting the
    // handle needed to resume it.
    o.started = true;
    t.cv.notify_all();
    t.cv.wait(g, [&] { return !o.suspended; });
  }
  // Called without the lock, since the routine may itself use functions here that take the same
  // non-recursive mutex.
  const DWORD code = block->routine(block->param);
  std::lock_guard<std::mutex> g(t.m);
  o.exitCode = code;
  o.done = true;
  // Two handles to one mutex lead to the same record; the second visit finds the owner already
  // zero and does nothing.
  for (auto &entry : t.handles) {
    Object &m = *entry.second;
    if (m.kind == Kind::Mutex && m.owner == o.threadId) {
      m.owner = 0;
      m.recursion = 0;
      m.abandoned = true;
    }
  }
  t.cv.notify_all();
}

// Whether the caller may take the object now; takes it when so.
bool TakeLocked(Object &o, std::int32_t me, DWORD *result) {
  switch (o.kind) {
    case Kind::Mutex:
      if (o.owner != 0 && o.owner != me) return false;
      o.owner = me;
      ++o.recursion;
      *result = o.abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
      o.abandoned = false;
      return true;
    case Kind::Event:
      if (!o.signalled) return false;
      // Notifying wakes every waiter, but the first to get here clears an auto-reset event and the
      // others go back to waiting. A manual event stays set for them all.
      if (!o.manual) o.signalled = false;
      *result = WAIT_OBJECT_0;
      return true;
    case Kind::Thread:
      if (!o.done) return false;
      *result = WAIT_OBJECT_0;
      return true;
  }
  return false;
}

}  // namespace

HANDLE CreateMutexA(const void *, BOOL initialOwner, const char *name) {
  const std::int32_t me = CurrentThreadId();
  return CreateNamed(
      Kind::Mutex, name,
      [&](Object &o) {
        if (initialOwner) o.owner = me, o.recursion = 1;
      },
      nullptr);
}

HANDLE OpenMutexA(DWORD, BOOL, const char *name) {
  if (!name || !*name) return 0;
  Table &t = T();
  std::lock_guard<std::mutex> g(t.m);
  auto it = t.names.find(name);
  if (it == t.names.end()) return 0;
  auto o = it->second.lock();
  if (!o || o->kind != Kind::Mutex) return 0;
  return NewHandleLocked(t, o);
}

BOOL ReleaseMutex(HANDLE mutex) {
  Table &t = T();
  std::lock_guard<std::mutex> g(t.m);
  auto o = FindLocked(t, mutex, Kind::Mutex);
  if (!o || o->owner != CurrentThreadId()) return FALSE;
  // Three takes need three releases; waiters are woken only by the last.
  if (--o->recursion == 0) {
    o->owner = 0;
    t.cv.notify_all();
  }
  return TRUE;
}

HANDLE CreateEventA(const void *, BOOL manualReset, BOOL initialState, const char *name) {
  return CreateNamed(
      Kind::Event, name,
      [&](Object &o) {
        o.manual = manualReset != 0;
        o.signalled = initialState != 0;
      },
      nullptr);
}

BOOL SetEvent(HANDLE event) {
  Table &t = T();
  std::lock_guard<std::mutex> g(t.m);
  auto o = FindLocked(t, event, Kind::Event);
  if (!o) return FALSE;
  o->signalled = true;
  t.cv.notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  Table &t = T();
  std::lock_guard<std::mutex> g(t.m);
  auto o = FindLocked(t, event, Kind::Event);
  if (!o) return FALSE;
  o->signalled = false;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  Table &t = T();
  std::unique_lock<std::mutex> g(t.m);
  auto it = t.handles.find(handle);
  if (it == t.handles.end()) return WAIT_FAILED;
  std::shared_ptr<Object> o = it->second;
  const std::int32_t me = CurrentThreadId();
  DWORD result = WAIT_TIMEOUT;
  // INFINITE becomes -1, for no limit. Other values are capped at 0x7FFFFFFF, since 0xFFFFFFFE
  // cast to a signed number would turn negative.
  const WaitDeadline deadline =
      DeadlineAfterMs(milliseconds == INFINITE ? -1 : static_cast<std::int32_t>(milliseconds > 0x7FFFFFFF ? 0x7FFFFFFF : milliseconds));
  const bool taken = WaitOnClock(t.cv, g, deadline, [&] {
    // A handle closed while waited on leaves the object alive through `o`.
    return TakeLocked(*o, me, &result);
  });
  return taken ? result : WAIT_TIMEOUT;
}

HANDLE CreateThreadHandle(THREAD_START_ROUTINE routine, void *param, DWORD flags, DWORD *threadId) {
  if (!routine) return 0;
  auto o = std::make_shared<Object>();
  o->kind = Kind::Thread;
  o->suspended = (flags & CREATE_SUSPENDED) != 0;
  auto *block = new StartBlock{o, routine, param};
  Thread *thread = ThreadStart(ThreadMain, block);
  if (!thread) {
    delete block;
    return 0;
  }
  Table &t = T();
  std::unique_lock<std::mutex> g(t.m);
  o->thread = thread;
  // The id is known only once the new thread has run, so creation waits for it even when the
  // thread starts suspended.
  t.cv.wait(g, [&] { return o->started; });
  if (threadId) *threadId = static_cast<DWORD>(o->threadId);
  return NewHandleLocked(t, o);
}

DWORD ResumeThread(HANDLE thread) {
  Table &t = T();
  std::lock_guard<std::mutex> g(t.m);
  auto o = FindLocked(t, thread, Kind::Thread);
  if (!o) return 0xFFFFFFFFu;
  // There is one suspended flag and no count, so the earlier count returned is 1 or 0 and one
  // resume is enough.
  const DWORD was = o->suspended ? 1 : 0;
  o->suspended = false;
  t.cv.notify_all();
  return was;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD *exitCode) {
  Table &t = T();
  std::lock_guard<std::mutex> g(t.m);
  auto o = FindLocked(t, thread, Kind::Thread);
  if (!o || !exitCode) return FALSE;
  *exitCode = o->done ? o->exitCode : STILL_ACTIVE;
  return TRUE;
}

BOOL CloseObjectHandle(HANDLE handle) {
  Thread *finished = nullptr;
  bool ended = false;
  {
    Table &t = T();
    std::lock_guard<std::mutex> g(t.m);
    auto it = t.handles.find(handle);
    if (it == t.handles.end()) return FALSE;
    // This copy keeps the record alive after its map entry is erased, for the lines that follow.
    std::shared_ptr<Object> o = it->second;
    t.handles.erase(it);
    if (--o->handles == 0) {
      if (!o->name.empty()) t.names.erase(o->name);
      if (o->kind == Kind::Thread) {
        finished = o->thread;
        // Read under the lock but acted on after it is released, because a join made while holding
        // the lock would stall every other user of the table.
        ended = o->done;
        o->thread = nullptr;
      }
    }
  }
  if (finished) {
    // A routine that returned is past every use of its object; joining it
    // keeps the process's thread count honest. One still running goes on,
    // detached, as closing a thread's handle never stops it.
    if (ended) ThreadWaitEnd(finished, -1);
    ThreadClose(finished);
  }
  return TRUE;
}

int OpenObjectHandles() {
  Table &t = T();
  std::lock_guard<std::mutex> g(t.m);
  return static_cast<int>(t.handles.size());
}

BOOL CenterWindow(HWND hwnd, HWND over) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) return FALSE;
  const int width = r.right - r.left, height = r.bottom - r.top;
  const bool child = (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) != 0;
  if (child) {
    const HWND parent = GetParent(hwnd);
    RECT pc;
    if (!GetClientRect(parent, &pc)) return FALSE;
    // A client rectangle starts at 0,0, so its right and bottom are the parent's size, and the
    // position is relative to the parent.
    return SetWindowPos(hwnd, 0, (pc.right - width) / 2, (pc.bottom - height) / 2, 0, 0,
                        SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (!over) over = GetWindow(hwnd, GW_OWNER);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoA(MonitorFromWindow(over ? over : hwnd, MONITOR_DEFAULTTONEAREST), &info);
  RECT around = info.rcWork;
  // A hidden or minimized window gives no useful place to centre on; the monitor's work area is
  // kept then.
  if (over && IsWindowVisible(over) && !IsIconic(over)) GetWindowRect(over, &around);
  int x = around.left + (around.right - around.left - width) / 2;
  int y = around.top + (around.bottom - around.top - height) / 2;
  // Kept on the work area, its top left corner first, so a window larger than
  // the work area still shows its caption.
  if (x + width > info.rcWork.right) x = info.rcWork.right - width;
  if (y + height > info.rcWork.bottom) y = info.rcWork.bottom - height;
  // Left and top are corrected last, so they win. A window 1200 wide on a work area from 0 to 1024
  // centres at -88, is moved to -176 by the right edge and ends at 0.
  if (x < info.rcWork.left) x = info.rcWork.left;
  if (y < info.rcWork.top) y = info.rcWork.top;
  return SetWindowPos(hwnd, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace kxplat

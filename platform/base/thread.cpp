#include "thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <thread>
#include <unordered_map>

namespace kxplat {
namespace {

// What the platform knows of one thread. It outlives the thread while any
// handle refers to it.
struct ThreadState {
  std::int32_t id = 0;
  std::atomic<bool> ended{false};
  Event endedEvent{true, false};

  // Guards the kernel id and the priority, so that a priority set before the
  // thread runs is applied when it starts.
  PlainMutex prioLock;
  pid_t tid KX_GUARDED_BY(prioLock) = 0;
  std::int32_t priority KX_GUARDED_BY(prioLock) = 0;

  Waker waker;  // its lock also guards the queue
  std::deque<ThreadMessage> queue KX_GUARDED_BY(waker.m);
};

struct Registry {
  PlainMutex lock;
  std::unordered_map<std::int32_t, std::shared_ptr<ThreadState>> live KX_GUARDED_BY(lock);
  std::atomic<std::int32_t> nextId{1};
  std::atomic<bool> failStarts{false};
};

Registry &Reg() {
  static Registry *reg = new Registry;  // lives until the process ends
  return *reg;
}

pid_t KernelThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

std::shared_ptr<ThreadState> NewState() {
  auto s = std::make_shared<ThreadState>();
  s->id = Reg().nextId.fetch_add(1);
  PlainLock g(Reg().lock);
  Reg().live[s->id] = s;
  return s;
}

void MarkEnded(ThreadState &s) {
  if (s.ended.exchange(true)) return;
  {
    PlainLock g(Reg().lock);
    Reg().live.erase(s.id);
  }
  s.endedEvent.Set();
}

// The calling thread's state, made on first use for threads that the
// platform did not start (the main thread); it ends with the thread.
struct CurrentHolder {
  std::shared_ptr<ThreadState> state;
  ~CurrentHolder() {
    if (state) MarkEnded(*state);
  }
};
thread_local CurrentHolder tCurrent;

// The host's "nice" value for a priority; the scale runs the other way.
int NiceOf(std::int32_t priority) {
  switch (priority) {
    case -15: return 19;
    case -2: return 10;
    case -1: return 5;
    case 0: return 0;
    case 1: return -5;
    case 2: return -10;
    case 15: return -20;
  }
  return 0;
}

// Applies where the host allows; lowering the nice value needs a privilege
// that this process may lack, and then the priority stays recorded only.
void ApplyPriority(pid_t tid, std::int32_t priority) {
  if (tid) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceOf(priority));
}

ThreadState &Current() {
  if (!tCurrent.state) {
    auto s = NewState();
    PlainLock g(s->prioLock);
    s->tid = KernelThreadId();
    tCurrent.state = s;
  }
  return *tCurrent.state;
}

struct StartBlock {
  ThreadProc proc;
  void *arg;
  std::shared_ptr<ThreadState> state;
};

void *Trampoline(void *p) {
  std::unique_ptr<StartBlock> block(static_cast<StartBlock *>(p));
  tCurrent.state = block->state;
  {
    ThreadState &s = *block->state;
    PlainLock g(s.prioLock);
    s.tid = KernelThreadId();
    if (s.priority != 0) ApplyPriority(s.tid, s.priority);
  }
  block->proc(block->arg);
  MarkEnded(*block->state);
  return nullptr;
}

}  // namespace

struct Thread {
  std::shared_ptr<ThreadState> state;
  pthread_t pt{};
  bool joinable = false;
};

std::int32_t CurrentThreadId() { return Current().id; }

Thread *ThreadStart(ThreadProc proc, void *arg) {
  if (!proc || Reg().failStarts) return nullptr;
  auto t = std::make_unique<Thread>();
  t->state = NewState();
  auto *block = new StartBlock{proc, arg, t->state};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  int rc = pthread_create(&t->pt, &attr, Trampoline, block);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete block;
    MarkEnded(*t->state);
    return nullptr;
  }
  t->joinable = true;
  return t.release();
}

Thread *ThreadOpenCurrent() {
  auto *t = new Thread;
  Current();
  t->state = tCurrent.state;
  return t;
}

std::int32_t ThreadId(const Thread *t) { return t ? t->state->id : 0; }

bool ThreadEnded(const Thread *t) { return t && t->state->ended.load(); }

bool ThreadWaitEnd(Thread *t, std::int32_t timeoutMs) {
  if (!t) return false;
  return t->state->endedEvent.Wait(timeoutMs);
}

int ThreadClose(Thread *t) {
  if (!t) return EINVAL;
  int rc = 0;
  if (t->joinable) {
    if (t->state->ended && !pthread_equal(t->pt, pthread_self()))
      rc = pthread_join(t->pt, nullptr);
    else
      rc = pthread_detach(t->pt);
  }
  delete t;
  return rc;
}

bool ThreadSetPriority(Thread *t, std::int32_t priority) {
  if (!t) return false;
  switch (priority) {
    case -15: case -2: case -1: case 0: case 1: case 2: case 15: break;
    default: return false;
  }
  ThreadState &s = *t->state;
  PlainLock g(s.prioLock);
  s.priority = priority;
  if (!s.ended) ApplyPriority(s.tid, priority);
  return true;
}

std::int32_t ThreadGetPriority(const Thread *t) {
  if (!t) return 0;
  PlainLock g(t->state->prioLock);
  return t->state->priority;
}

int ProcessorCount() {
  unsigned n = std::thread::hardware_concurrency();
  return n ? static_cast<int>(n) : 1;
}

bool PostThreadMessageTo(std::int32_t threadId, const ThreadMessage &msg) {
  std::shared_ptr<ThreadState> s;
  {
    PlainLock g(Reg().lock);
    auto it = Reg().live.find(threadId);
    if (it == Reg().live.end()) return false;
    s = it->second;
  }
  {
    PlainLock g(s->waker.m);
    s->queue.push_back(msg);
    s->waker.poked = true;
  }
  s->waker.cv.notify_all();
  return true;
}

bool PeekThreadMessage(ThreadMessage *out, bool remove) {
  ThreadState &s = Current();
  PlainLock g(s.waker.m);
  if (s.queue.empty()) return false;
  if (out) *out = s.queue.front();
  if (remove) s.queue.pop_front();
  return true;
}

WaitResult WaitForEventOrMessage(Event *event, std::int32_t timeoutMs) {
  ThreadState &s = Current();
  Waker &w = s.waker;
  const WaitDeadline deadline = DeadlineAfterMs(timeoutMs);
  if (event) event->Watch(&w);
  WaitResult result;
  for (;;) {
    // The poke flag is cleared before looking, so news that arrives after
    // the look has poked again by the time the wait below starts.
    {
      PlainLock g(w.m);
      w.poked = false;
    }
    if (event && event->TryTake()) {
      result = WaitResult::Signalled;
      break;
    }
    PlainLock g(s.waker.m);
    if (!s.queue.empty()) {
      result = WaitResult::Message;
      break;
    }
    if (!WaitOnClock(w.cv, g, deadline, [&]() KX_REQUIRES(s.waker.m) { return s.waker.poked; })) {
      result = WaitResult::TimedOut;
      break;
    }
  }
  if (event) event->Unwatch(&w);
  return result;
}

void ThreadFailStarts(bool on) { Reg().failStarts = on; }

}  // namespace kxplat

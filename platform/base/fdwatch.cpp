#include "fdwatch.h"
#include "sync.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <new>
#include <mutex>
#include <thread>
#include <vector>

namespace kxplat {
namespace {

struct Watch {
  int fd;
  std::function<void()> onReadable;
};

struct Watcher {
  PlainMutex m;
  std::condition_variable idle;  // a callback has returned
  bool started KX_GUARDED_BY(m) = false;
  std::thread::id thread KX_GUARDED_BY(m);
  // Written to make the thread look at the watches again.
  int wake[2] KX_GUARDED_BY(m) = {-1, -1};
  std::map<std::uint32_t, Watch> watches KX_GUARDED_BY(m);
  std::uint32_t next KX_GUARDED_BY(m) = 1;
  std::uint32_t running KX_GUARDED_BY(m) = 0;  // the watch whose callback runs now
  int signalFd KX_GUARDED_BY(m) = -1;
  std::function<void(int)> onSignal KX_GUARDED_BY(m);
};

void ForkPrepare();
void ForkParent();
void ForkChild();

Watcher &W() {
  static Watcher *w = [] {
    // A forked child has none of its parent's threads: the watcher's lock
    // is held across the fork, so that the child gets it free and
    // consistent, and the child starts a thread of its own when it first
    // watches something.
    pthread_atfork(ForkPrepare, ForkParent, ForkChild);
    return new Watcher;  // lives as long as its thread: never destroyed
  }();
  return *w;
}

void ForkPrepare() KX_ACQUIRE(W().m) { W().m.Lock(); }
void ForkParent() KX_RELEASE(W().m) { W().m.Unlock(); }
// The child has the lock that ForkPrepare took in the parent.
void ForkChild() {
  Watcher &w = W();
  w.m.AssertHeld();
  if (w.started) {
    close(w.wake[0]);
    close(w.wake[1]);
    w.wake[0] = w.wake[1] = -1;
    w.started = false;
    w.thread = std::thread::id();
  }
  // The parent's watches were the parent's services, and no thread of the
  // parent waits here; the signals stay blocked and waiting on their
  // descriptor for the child's thread, once it has one.
  w.watches.clear();
  w.running = 0;
  new (&w.idle) std::condition_variable();
  w.m.Unlock();
}

void Wake(Watcher &w) KX_REQUIRES(w.m) {
  const char c = 0;
  (void)!write(w.wake[1], &c, 1);
}

void Loop() {
  Watcher &w = W();
  std::vector<pollfd> fds;
  std::vector<std::uint32_t> ids;
  for (;;) {
    fds.clear();
    ids.clear();
    {
      PlainLock g(w.m);
      fds.push_back({w.wake[0], POLLIN, 0});
      ids.push_back(0);
      if (w.signalFd >= 0) {
        fds.push_back({w.signalFd, POLLIN, 0});
        ids.push_back(0);
      }
      for (const auto &[id, watch] : w.watches) {
        fds.push_back({watch.fd, POLLIN, 0});
        ids.push_back(id);
      }
    }
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) {
      char drain[64];
      while (read(fds[0].fd, drain, sizeof drain) > 0) {
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      if (!ids[i]) {
        signalfd_siginfo si{};
        if (read(fds[i].fd, &si, sizeof si) != ssize_t(sizeof si)) continue;
        std::function<void(int)> onSignal;
        {
          PlainLock g(w.m);
          onSignal = w.onSignal;
        }
        if (onSignal) onSignal(int(si.ssi_signo));
        continue;
      }
      std::function<void()> callback;
      {
        PlainLock g(w.m);
        auto it = w.watches.find(ids[i]);
        if (it == w.watches.end()) continue;  // ended since the poll began
        w.running = ids[i];
        callback = it->second.onReadable;
      }
      callback();
      {
        PlainLock g(w.m);
        w.running = 0;
      }
      w.idle.notify_all();
    }
  }
}

// Starts the thread once; under the watcher's lock.
bool StartLocked(Watcher &w) KX_REQUIRES(w.m) {
  if (w.started) return true;
  if (pipe2(w.wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // The thread is born with signals blocked (a thread inherits its maker's
  // mask): they are taken by their descriptor, never delivered to it, not
  // even before it first runs; the faults a thread causes itself stay
  // deliverable.
  sigset_t all, old;
  sigfillset(&all);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&all, s);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  try {
    std::thread t(Loop);
    w.thread = t.get_id();
    t.detach();
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(w.wake[0]);
    close(w.wake[1]);
    w.wake[0] = w.wake[1] = -1;
    return false;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  w.started = true;
  return true;
}

}  // namespace

std::uint32_t WatchFd(int fd, std::function<void()> onReadable) {
  if (fd < 0 || !onReadable) return 0;
  Watcher &w = W();
  PlainLock g(w.m);
  if (!StartLocked(w)) return 0;
  const std::uint32_t id = w.next++;
  if (!w.next) w.next = 1;  // 0 is no watch
  w.watches[id] = Watch{fd, std::move(onReadable)};
  Wake(w);
  return id;
}

void UnwatchFd(std::uint32_t id) {
  if (!id) return;
  Watcher &w = W();
  PlainLock g(w.m);
  if (!w.watches.erase(id)) return;
  Wake(w);
  if (std::this_thread::get_id() == w.thread) return;
  w.idle.wait(g, [&]() KX_REQUIRES(w.m) { return w.running != id; });
}

bool WatchSignals(std::initializer_list<int> signals, std::function<void(int)> onSignal) {
  Watcher &w = W();
  PlainLock g(w.m);
  if (w.signalFd >= 0 || !onSignal) return false;
  sigset_t set;
  sigemptyset(&set);
  for (int s : signals) sigaddset(&set, s);
  // Blocked before the thread starts, so that it inherits the mask too and
  // the signals wait in the process for the descriptor to take them.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  const int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) return false;
  if (!StartLocked(w)) {
    close(fd);
    return false;
  }
  w.signalFd = fd;
  w.onSignal = std::move(onSignal);
  Wake(w);
  return true;
}

}  // namespace kxplat

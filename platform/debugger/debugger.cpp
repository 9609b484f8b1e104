/*
 * Hands each debug text to the installed sink or, without one, to standard error, with one lock
 * held during delivery so that texts of different threads stay whole.
 */
#include "debugger.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "sync.h"

namespace {

struct SinkState {
  kxplat::Mutex lock;
  kxplat::DebugOutputSink sink KX_GUARDED_BY(lock) = nullptr;
  void *context KX_GUARDED_BY(lock) = nullptr;
};

SinkState &State() {
  static SinkState *state = new SinkState;  // lives until the process ends
  return *state;
}

void WriteAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    // A write may take only part of the text; the loop sends the rest.
    const ssize_t done = ::write(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;  // nothing to report to: the output is best effort
    p += done;
    n -= static_cast<size_t>(done);
  }
}

}  // namespace

extern "C" void OutputDebugStringA(const char *text) {
  if (!text) return;
  const std::string_view s(text, std::strlen(text));
  kxplat::MutexLock g(&State().lock);
  if (State().sink) {
    // The view points into the caller's text, so a sink must copy what it keeps.
    State().sink(s, State().context);
    return;
  }
  WriteAll(STDERR_FILENO, s.data(), s.size());
}

namespace kxplat {

void SetDebugOutputSink(DebugOutputSink sink, void *context) {
  // Waits for a delivery on another thread to finish, so the old context is no longer in use there
  // afterwards.
  MutexLock g(&State().lock);
  State().sink = sink;
  State().context = context;
}

}  // namespace kxplat

// The application's neighbour hooks and the log of the calls made through
// them.
#include <atomic>
#include <mutex>

#include "kxappneighbours.h"
#include "sync.h"

namespace {

// Keeps one process-wide table of hooks and one log of call names, each built on first use as a
// function-local static. Logging starts switched off, and while it is off LogAppCall returns
// before taking the lock and records nothing. Clearing the log empties the names but leaves the
// switch as it was.
struct CallLog {
  std::atomic<bool> on{false};
  kxplat::PlainMutex lock;
  std::vector<std::string> names KX_GUARDED_BY(lock);
};
CallLog &Log() {
  static CallLog log;
  return log;
}

}  // namespace

AppNeighbours &AppNeighbourHooks() {
  static AppNeighbours hooks;
  return hooks;
}

namespace kx {

const std::vector<std::string> &AppCallLog() { return Log().names; }

void ClearAppCallLog() {
  kxplat::PlainLock g(Log().lock);
  Log().names.clear();
}

void SetAppCallLogging(bool on) { Log().on = on; }
bool AppCallLogging() { return Log().on; }

void LogAppCall(const char *name) {
  if (!Log().on) return;
  kxplat::PlainLock g(Log().lock);
  Log().names.emplace_back(name);
}

void LogAppCall(const char *prefix, const char *name) {
  if (!Log().on) return;
  kxplat::PlainLock g(Log().lock);
  Log().names.push_back(std::string(prefix) + " " + name);
}

void LogAppCall(const std::string &name) { LogAppCall(name.c_str()); }

}  // namespace kx

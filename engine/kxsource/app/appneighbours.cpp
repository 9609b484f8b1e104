// The application's neighbour hooks and the log of the calls made through
// them.
#include <mutex>

#include "kxappneighbours.h"

namespace {

struct CallLog {
  std::mutex lock;
  std::vector<std::string> names;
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
  std::lock_guard<std::mutex> g(Log().lock);
  Log().names.clear();
}

void LogAppCall(const std::string &name) {
  std::lock_guard<std::mutex> g(Log().lock);
  Log().names.push_back(name);
}

}  // namespace kx

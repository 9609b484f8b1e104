// WaitForMutex and the process's MutexWaiterTable: which code waited last on
// each lock, for a developer looking at a hung sheet.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "vyrapanels.h"

namespace vyrapanels {

namespace {

// A wait of INFINITE is cut to this: the callers that must own the lock
// wait again (see the sheet threads).
constexpr DWORD kLongestWaitMs = 5000;

struct MutexWaiterTable {
  std::mutex lock;
  std::map<HANDLE, std::string> latest;  // guarded by lock
};

std::mutex tableLock;
std::unique_ptr<MutexWaiterTable> table;  // guarded by tableLock; made on first use
std::atomic<std::uint64_t> waitsBegun{0};

MutexWaiterTable &Table() {
  std::lock_guard<std::mutex> g(tableLock);
  if (!table) table = std::make_unique<MutexWaiterTable>();
  return *table;
}

}  // namespace

DWORD WaitForMutex(HANDLE mutex, DWORD timeout, std::string name) {
  MutexWaiterTable &t = Table();
  {
    std::lock_guard<std::mutex> g(t.lock);
    t.latest.emplace(mutex, name);
  }
  waitsBegun.fetch_add(1);
  const DWORD result = kxplat::WaitForSingleObject(mutex, timeout == kxplat::INFINITE ? kLongestWaitMs : timeout);
  {
    std::lock_guard<std::mutex> g(t.lock);
    t.latest[mutex] = std::move(name);
  }
  return result;
}

std::string LatestMutexWaiter(HANDLE mutex) {
  MutexWaiterTable &t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  const auto it = t.latest.find(mutex);
  return it == t.latest.end() ? std::string() : it->second;
}

std::uint64_t MutexWaitsBegun() { return waitsBegun.load(); }

// The table goes with the library.
void DestroyMutexWaiterTable() {
  std::lock_guard<std::mutex> g(tableLock);
  table.reset();
}

}  // namespace vyrapanels

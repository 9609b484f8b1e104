#include "sync.h"

#include <chrono>

namespace kxplat {

void Event::Set() {
  {
    std::lock_guard<std::mutex> g(m_);
    set_ = true;
  }
  if (manual_) cv_.notify_all();
  else cv_.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> g(m_);
  set_ = false;
}

bool Event::IsSet() {
  std::lock_guard<std::mutex> g(m_);
  return set_;
}

bool Event::Wait(std::int32_t timeoutMs) {
  std::unique_lock<std::mutex> g(m_);
  auto ready = [this] { return set_; };
  bool got;
  if (timeoutMs < 0) {
    cv_.wait(g, ready);
    got = true;
  } else {
    got = cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), ready);
  }
  if (got && !manual_) set_ = false;
  return got;
}

}  // namespace kxplat

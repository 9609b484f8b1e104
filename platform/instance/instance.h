// One running copy of a program per user: a lock file in the private
// runtime folder "instance" (runtimedir.h), held with flock. The host drops the lock
// when the holding process ends, however it ends, so a first copy that
// crashed never blocks a later start. The file holds the holder's process
// id, for messages only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kxplat {

enum class InstanceLockResult { Acquired, HeldByOther, Failed };

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock() { Release(); }
  InstanceLock(const InstanceLock &) = delete;
  InstanceLock &operator=(const InstanceLock &) = delete;

  // One attempt, without waiting. The name becomes "<name>.lock" (escaped)
  // in the folder. Failed: the runtime folder was refused or the
  // file could not be made, with the reason in *why.
  InstanceLockResult TryAcquire(std::string_view name, std::string *why);
  void Release();
  bool Held() const { return fd_ >= 0; }

  // The process id written by the holder of the named lock, 0 when none can
  // be read.
  static std::uint32_t HolderPid(std::string_view name);

 private:
  int fd_ = -1;
};

// The path of the named lock file (empty when the runtime folder is refused).
std::string InstanceLockPath(std::string_view name);

}  // namespace kxplat

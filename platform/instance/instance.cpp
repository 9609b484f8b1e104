/*
 * Lets one process at a time hold a named lock, through flock on a file in the user's private
 * runtime folder. TryAcquire opens the file, takes the lock without waiting, writes its process id
 * and keeps the descriptor, which carries the lock until Release or the destructor closes it.
 * HolderPid reads that id from any process without testing the lock.
 */
#include "instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "nameescape.h"
#include "runtimedir.h"

namespace kxplat {

std::string InstanceLockPath(std::string_view name) {
  const RuntimeFolder folder = PrivateRuntimeFolder("instance");
  if (folder.status != RuntimeFolderStatus::ok) return {};
  return folder.path + "/" +
         EscapeAsFileName(name, [](unsigned char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
         }) +
         ".lock";
}

InstanceLockResult InstanceLock::TryAcquire(std::string_view name, std::string *why) {
  // A second open of the file would conflict with this object's own flock, so a repeated call must
  // end here.
  if (fd_ >= 0) return InstanceLockResult::Acquired;
  const RuntimeFolder folder = PrivateRuntimeFolder("instance");
  if (folder.status != RuntimeFolderStatus::ok) {
    if (why) *why = "the per-user runtime folder is not usable: " + folder.Explanation();
    return InstanceLockResult::Failed;
  }
  const std::string path = InstanceLockPath(name);
  // O_NOFOLLOW: the folder is private, but a link is never followed anyway.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (why) *why = "cannot open " + path + ": " + std::strerror(errno);
    return InstanceLockResult::Failed;
  }
  int rc;
  while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return InstanceLockResult::HeldByOther;
    if (why) *why = "cannot lock " + path + ": " + std::strerror(err);
    return InstanceLockResult::Failed;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, pid.data(), pid.size(), 0);
  fd_ = fd;
  return InstanceLockResult::Acquired;
}

// The id is cleared while the lock is still held; after unlocking, this could wipe the next
// holder's id. The file stays, since removing it could let two processes lock different files
// under one name.
void InstanceLock::Release() {
  if (fd_ < 0) return;
  (void)!ftruncate(fd_, 0);
  flock(fd_, LOCK_UN);
  close(fd_);
  fd_ = -1;
}

std::uint32_t InstanceLock::HolderPid(std::string_view name) {
  const std::string path = InstanceLockPath(name);
  if (path.empty()) return 0;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  char buffer[16] = {};
  const ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  return n > 0 ? static_cast<std::uint32_t>(std::strtoul(buffer, nullptr, 10)) : 0;
}

}  // namespace kxplat

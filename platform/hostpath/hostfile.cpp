// The host file layer (see hostfile.h for the rules it keeps).
#define _FILE_OFFSET_BITS 64
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "hostfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "clock.h"
#include "sync.h"

namespace kxplat {

namespace {

// The marker bytes of sharing, far beyond any data a 32-bit engine writes.
constexpr int64_t kMarkerBase = int64_t(1) << 62;
enum Marker { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

// A lock request of `type` on the bytes [start, start + len).
struct flock LockRange(short type, int64_t start, int64_t len) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return fl;
}

int SetLock(int fd, short type, int64_t start, int64_t len) {
  struct flock fl = LockRange(type, start, len);
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// True when another open file description holds a lock on the byte that a
// lock of the given type would conflict with.
bool OtherHolds(int fd, short type, int64_t start, int64_t len) {
  struct flock fl = LockRange(type, start, len);
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Calls fn(first, count) for each run of set flags among the four markers,
// until one call gives a non-zero answer, which is then returned.
template <typename Fn>
int ForEachRun(const bool (&set)[4], Fn fn) {
  for (int m = 0; m < 4;) {
    if (!set[m]) {
      ++m;
      continue;
    }
    int end = m + 1;
    while (end < 4 && set[end]) ++end;
    if (int answer = fn(m, end - m)) return answer;
    m = end;
  }
  return 0;
}

int OpenRetrying(const char *path, int flags, mode_t mode) {
  for (;;) {
    int fd = ::open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

bool ReadOnlyMode(mode_t mode) { return !S_ISDIR(mode) && !(mode & S_IWUSR); }

}  // namespace

// A memory file: its bytes, current position and time of last change,
// guarded by one mutex (the file manager lets several threads call on one
// file).
struct HostFile::Memory {
  static constexpr int64_t kLimit = INT32_MAX;
  kxplat::PlainMutex mutex;
  std::vector<char> bytes;
  int64_t position = 0;
  int64_t changedUs = 0;

  // Copies up to n bytes from `at` on; 0 at or past the end.
  ssize_t ReadAt(int64_t at, char *p, std::size_t n) const {
    const int64_t size = int64_t(bytes.size());
    if (at >= size) return 0;
    const std::size_t got = std::min<std::size_t>(n, std::size_t(size - at));
    std::memcpy(p, bytes.data() + at, got);
    return ssize_t(got);
  }
  // Writes n bytes at `at`, a gap before them reading as zero bytes.
  ssize_t WriteAt(int64_t at, const char *p, std::size_t n) {
    if (at > kLimit || int64_t(n) > kLimit - at) {
      errno = EFBIG;
      return -1;
    }
    if (std::size_t end = std::size_t(at) + n; end > bytes.size() && !Resize(end)) return -1;
    if (n) std::memcpy(bytes.data() + at, p, n);
    changedUs = WallClockUs();
    return ssize_t(n);
  }
  bool Resize(std::size_t n) {
    try {
      bytes.resize(n);
      return true;
    } catch (const std::bad_alloc &) {
      errno = ENOMEM;
      return false;
    }
  }
};

HostFile::~HostFile() {
  if (lockFd_ >= 0 && lockFd_ != fd_) ::close(lockFd_);
  if (fd_ >= 0 && ownsFd_) ::close(fd_);
}

std::unique_ptr<HostFile> HostFile::Adopt(int fd) {
  std::unique_ptr<HostFile> f(new HostFile);
  f->fd_ = fd;
  f->ownsFd_ = false;
  f->lockFd_ = fd;
  int fl = fcntl(fd, F_GETFL);
  f->lockExclusive_ = fl >= 0 && (fl & O_ACCMODE) != O_RDONLY;
  return f;
}

std::unique_ptr<HostFile> HostFile::InMemory() {
  std::unique_ptr<HostFile> f(new HostFile);
  f->memory_ = std::make_unique<Memory>();
  f->memory_->changedUs = WallClockUs();
  return f;
}

int HostFile::Open(const std::string &hostPath, HostOpenMode mode, HostCreate create,
                   std::unique_ptr<HostFile> *out) {
  out->reset();
  if (!mode.read && !mode.write) return EINVAL;
  const char *path = hostPath.c_str();
  int flags = mode.read && mode.write ? O_RDWR : mode.write ? O_WRONLY : O_RDONLY;
  bool creates = false;
  if (create == HostCreate::createNew) {
    flags |= O_CREAT | O_EXCL;
    creates = true;
  } else if (create == HostCreate::createAlways) {
    struct stat st;
    if (::stat(path, &st) != 0) {
      if (errno != ENOENT) return errno;
      // Exclusive, so that a file another creator makes meanwhile is never
      // taken for our own (and removed again on a sharing conflict).
      flags |= O_CREAT | O_EXCL;
      creates = true;
    }
  }
  // The read-only attribute and folders, checked before the host's own
  // permission rules, which root passes.
  if (!creates) {
    struct stat st;
    if (::stat(path, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EACCES;
    const bool writes = mode.write || create != HostCreate::openExisting;
    if (writes && ReadOnlyMode(st.st_mode)) return EACCES;
  }
  std::unique_ptr<HostFile> f(new HostFile);
  f->fd_ = OpenRetrying(path, flags, 0666);
  if (f->fd_ < 0) {
    // Another creator won the race for createAlways: open what it made.
    if (errno == EEXIST && create == HostCreate::createAlways)
      return Open(hostPath, mode, HostCreate::truncateExisting, out);
    return errno;
  }
  struct stat st;
  if (fstat(f->fd_, &st) == 0 && S_ISDIR(st.st_mode)) return EACCES;

  // The descriptor for markers and locks: readable for the shared markers,
  // writable for exclusive range locks where the host allows it. lmode is
  // the access it was opened with.
  int lmode = flags & O_ACCMODE;
  if (lmode == O_RDWR) {
    f->lockFd_ = f->fd_;
  } else {
    f->lockFd_ = OpenRetrying(path, O_RDWR, 0);
    lmode = O_RDWR;
    if (f->lockFd_ < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
      f->lockFd_ = OpenRetrying(path, O_RDONLY, 0);
      lmode = O_RDONLY;
    }
    if (f->lockFd_ < 0) {
      // Only a file this process may not read takes no markers; running out
      // of descriptors is the caller's failure.
      if (errno != EACCES && errno != EPERM) return errno;
      f->lockFd_ = f->fd_;
      lmode = flags & O_ACCMODE;
    }
  }
  f->lockExclusive_ = lmode != O_RDONLY;
  if (lmode != O_WRONLY) {
    // Publish first, then look: of two racing openers at least one sees the
    // other. Neighbouring marker bytes go in one request (a lock on a run of
    // bytes is a lock on each of them).
    bool mine[4] = {};
    mine[kHasRead] = mode.read;
    mine[kHasWrite] = mode.write;
    mine[kDeniesRead] = mode.denyRead;
    mine[kDeniesWrite] = mode.denyWrite;
    const int sharing = ForEachRun(mine, [&](int first, int count) {
      const int err = SetLock(f->lockFd_, F_RDLCK, kMarkerBase + first, count);
      return err == EAGAIN || err == EACCES ? kHostSharingViolation : err;
    });
    if (sharing) return sharing;
    // The markers that conflict with this open: another opener's denial of
    // what this one does, or its access where this one denies it.
    bool theirs[4] = {};
    theirs[kDeniesRead] = mode.read;
    theirs[kDeniesWrite] = mode.write;
    theirs[kHasRead] = mode.denyRead;
    theirs[kHasWrite] = mode.denyWrite;
    const bool conflict = ForEachRun(theirs, [&](int first, int count) {
      return OtherHolds(f->lockFd_, F_WRLCK, kMarkerBase + first, count) ? 1 : 0;
    }) != 0;
    if (conflict) {
      // The file was made by this call: it goes again.
      if (creates) ::unlink(path);
      return kHostSharingViolation;
    }
  }
  if (create == HostCreate::truncateExisting || (create == HostCreate::createAlways && !creates)) {
    if (ftruncate(f->fd_, 0) != 0) return errno;
  }
  f->keepsPosition_ = true;
  {
    kxplat::PlainLock g(f->positionMutex_);
    f->position_ = 0;
  }
  *out = std::move(f);
  return 0;
}

namespace {

// Reads until `count` bytes came or the file ended; `transfer` reads the
// next piece (a plain read or one at a position). Reading a file opened for
// writing only is a matter of access.
template <class Transfer>
int ReadAll(char *p, std::size_t count, std::size_t *done, Transfer transfer) {
  *done = 0;
  while (*done < count) {
    ssize_t n = transfer(p + *done, count - *done, *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EBADF ? EACCES : errno;
    }
    if (n == 0) break;
    *done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Writes all `count` bytes. The file-size limit and a full quota are a full
// disk to the caller; writing a file opened for reading only is a matter of
// access.
template <class Transfer>
int WriteAll(const char *p, std::size_t count, std::size_t *done, Transfer transfer) {
  *done = 0;
  while (*done < count) {
    ssize_t n = transfer(p + *done, count - *done, *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EFBIG || errno == EDQUOT) return ENOSPC;
      return errno == EBADF ? EACCES : errno;
    }
    if (n == 0) return ENOSPC;
    *done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

int HostFile::Read(void *buffer, std::size_t count, std::size_t *done) {
  if (memory_) {
    kxplat::PlainLock g(memory_->mutex);
    const int err = ReadAll(static_cast<char *>(buffer), count, done, [this](char *p, std::size_t n, std::size_t at) {
      return memory_->ReadAt(memory_->position + int64_t(at), p, n);
    });
    memory_->position += int64_t(*done);
    return err;
  }
  auto transfer = [this](char *p, std::size_t n, std::size_t) { return ::read(fd_, p, n); };
  if (!keepsPosition_) return ReadAll(static_cast<char *>(buffer), count, done, transfer);
  // The offset moves by what was read, also when an error stopped it.
  kxplat::PlainLock g(positionMutex_);
  const int err = ReadAll(static_cast<char *>(buffer), count, done, transfer);
  if (position_ >= 0) position_ += int64_t(*done);
  return err;
}

int HostFile::Write(const void *buffer, std::size_t count, std::size_t *done) {
  if (memory_) {
    kxplat::PlainLock g(memory_->mutex);
    const int err = WriteAll(static_cast<const char *>(buffer), count, done,
                             [this](const char *p, std::size_t n, std::size_t at) {
                               return memory_->WriteAt(memory_->position + int64_t(at), p, n);
                             });
    memory_->position += int64_t(*done);
    return err;
  }
  auto transfer = [this](const char *p, std::size_t n, std::size_t) { return ::write(fd_, p, n); };
  if (!keepsPosition_) return WriteAll(static_cast<const char *>(buffer), count, done, transfer);
  kxplat::PlainLock g(positionMutex_);
  const int err = WriteAll(static_cast<const char *>(buffer), count, done, transfer);
  if (position_ >= 0) position_ += int64_t(*done);
  return err;
}

int HostFile::ReadAt(int64_t position, void *buffer, std::size_t count, std::size_t *done) {
  *done = 0;
  if (position < 0) return EINVAL;
  if (memory_) {
    kxplat::PlainLock g(memory_->mutex);
    return ReadAll(static_cast<char *>(buffer), count, done, [this, position](char *p, std::size_t n, std::size_t at) {
      return memory_->ReadAt(position + int64_t(at), p, n);
    });
  }
  return ReadAll(static_cast<char *>(buffer), count, done, [this, position](char *p, std::size_t n, std::size_t at) {
    return ::pread(fd_, p, n, static_cast<off_t>(position + int64_t(at)));
  });
}

int HostFile::WriteAt(int64_t position, const void *buffer, std::size_t count, std::size_t *done) {
  *done = 0;
  if (position < 0) return EINVAL;
  if (memory_) {
    kxplat::PlainLock g(memory_->mutex);
    return WriteAll(static_cast<const char *>(buffer), count, done,
                    [this, position](const char *p, std::size_t n, std::size_t at) {
                      return memory_->WriteAt(position + int64_t(at), p, n);
                    });
  }
  return WriteAll(static_cast<const char *>(buffer), count, done,
                  [this, position](const char *p, std::size_t n, std::size_t at) {
                    return ::pwrite(fd_, p, n, static_cast<off_t>(position + int64_t(at)));
                  });
}

int HostFile::Tell(int64_t *position) {
  if (memory_) {
    kxplat::PlainLock g(memory_->mutex);
    *position = memory_->position;
    return 0;
  }
  if (keepsPosition_) {
    kxplat::PlainLock g(positionMutex_);
    if (position_ < 0) {
      const off_t at = ::lseek(fd_, 0, SEEK_CUR);
      if (at < 0) return errno;
      position_ = at;
    }
    *position = position_;
    return 0;
  }
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return errno;
  *position = at;
  return 0;
}

int HostFile::Seek(int64_t position) {
  if (memory_) {
    if (position < 0) return EINVAL;
    kxplat::PlainLock g(memory_->mutex);
    memory_->position = position;
    return 0;
  }
  if (keepsPosition_) {
    kxplat::PlainLock g(positionMutex_);
    const off_t at = ::lseek(fd_, static_cast<off_t>(position), SEEK_SET);
    position_ = at < 0 ? -1 : int64_t(at);
    return at < 0 ? errno : 0;
  }
  return ::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0 ? errno : 0;
}

int HostFile::Size(int64_t *size) {
  if (memory_) {
    kxplat::PlainLock g(memory_->mutex);
    *size = int64_t(memory_->bytes.size());
    return 0;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) return errno;
  *size = st.st_size;
  return 0;
}

int HostFile::Truncate(int64_t size) {
  if (memory_) {
    if (size < 0) return EINVAL;
    if (size > Memory::kLimit) return ENOSPC;
    kxplat::PlainLock g(memory_->mutex);
    if (!memory_->Resize(std::size_t(size))) return errno;
    memory_->changedUs = WallClockUs();
    return 0;
  }
  for (;;) {
    if (ftruncate(fd_, static_cast<off_t>(size)) == 0) return 0;
    if (errno != EINTR) return errno == EFBIG ? ENOSPC : errno;
  }
}

namespace {
std::atomic<uint64_t> gFlushes{0};
}  // namespace

uint64_t HostFile::FlushCount() { return gFlushes.load(); }

int HostFile::Flush() {
  gFlushes.fetch_add(1);
  if (memory_) return 0;
  if (fsync(fd_) == 0) return 0;
  // Descriptors that cannot be synchronised (pipes, terminals) have nothing
  // buffered in the system to flush.
  return errno == EINVAL || errno == EROFS ? 0 : errno;
}

int HostFile::LockRange(int64_t offset, int64_t count) {
  if (offset < 0 || count < 0) return EINVAL;
  kxplat::PlainLock g(locksMutex_);
  for (const auto &r : locks_)
    if (count > 0 && r.second > 0 && offset < r.first + r.second && r.first < offset + count)
      return kHostLockViolation;
  if (count > 0 && !memory_) {
    int err = SetLock(lockFd_, lockExclusive_ ? F_WRLCK : F_RDLCK, offset, count);
    if (err == EAGAIN || err == EACCES) return kHostLockViolation;
    if (err) return err;
  }
  locks_.emplace_back(offset, count);
  return 0;
}

int HostFile::UnlockRange(int64_t offset, int64_t count) {
  kxplat::PlainLock g(locksMutex_);
  for (auto it = locks_.begin(); it != locks_.end(); ++it) {
    if (it->first != offset || it->second != count) continue;
    if (count > 0 && !memory_) {
      if (int err = SetLock(lockFd_, F_UNLCK, offset, count)) return err;
    }
    locks_.erase(it);
    return 0;
  }
  return kHostNotLocked;
}

int HostFile::Times(int64_t *mtimeSec, int32_t *mtimeNsec, bool *readOnly) {
  if (memory_) {
    kxplat::PlainLock g(memory_->mutex);
    const int64_t us = memory_->changedUs;
    *mtimeSec = us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
    *mtimeNsec = static_cast<int32_t>((us - *mtimeSec * 1000000) * 1000);
    *readOnly = false;
    return 0;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) return errno;
  *mtimeSec = st.st_mtim.tv_sec;
  *mtimeNsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
  *readOnly = ReadOnlyMode(st.st_mode);
  return 0;
}

int StatHost(const std::string &hostPath, HostStat *out) {
  *out = HostStat();
  struct stat st;
  if (::stat(hostPath.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  out->exists = true;
  out->isFolder = S_ISDIR(st.st_mode);
  out->readOnly = ReadOnlyMode(st.st_mode);
  out->size = st.st_size;
  out->mtimeSec = st.st_mtim.tv_sec;
  out->mtimeNsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
  return 0;
}

int ListHostFolder(const std::string &hostPath, std::vector<std::string> *names) {
  names->clear();
  DIR *dir = opendir(hostPath.c_str());
  if (!dir) return errno;
  errno = 0;
  while (dirent *e = readdir(dir)) {
    std::string name(e->d_name);
    if (name != "." && name != "..") names->push_back(std::move(name));
    errno = 0;
  }
  int err = errno;
  closedir(dir);
  return err;
}

int CopyHostFile(const std::string &from, const std::string &to) {
  int in = OpenRetrying(from.c_str(), O_RDONLY, 0);
  if (in < 0) return errno;
  struct stat st;
  if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EACCES : errno;
    ::close(in);
    return err;
  }
  int out = OpenRetrying(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return err;
  }
  std::vector<char> buf(64 * 1024);
  int err = 0;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    ssize_t put = 0;
    while (put < n) {
      ssize_t w = ::write(out, buf.data() + put, static_cast<std::size_t>(n - put));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        err = w == 0 || errno == EFBIG || errno == EDQUOT ? ENOSPC : errno;
        break;
      }
      put += w;
    }
    if (err) break;
  }
  if (!err) {
    (void)fchmod(out, st.st_mode & 07777);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)futimens(out, times);
  }
  if (::close(out) != 0 && !err) err = errno;
  ::close(in);
  if (err) ::unlink(to.c_str());
  return err;
}

int MoveHost(const std::string &from, const std::string &to) {
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (::lstat(from.c_str(), &st) != 0) return errno;
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  if (errno != EXDEV || S_ISDIR(st.st_mode)) return errno;
  if (int err = CopyHostFile(from, to)) return err;
  if (::unlink(from.c_str()) != 0) {
    int err = errno;
    ::unlink(to.c_str());
    return err;
  }
  return 0;
}

int CreateUniqueHostFile(const std::string &folder, const std::string &prefix, std::string *hostPath,
                         std::unique_ptr<HostFile> *out) {
  std::string name = folder + "/" + prefix + "XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return errno;
  const int modeErr = fchmod(fd, 0600) == 0 ? 0 : errno;
  close(fd);
  int err = modeErr ? modeErr : HostFile::Open(name, HostOpenMode{true, true}, HostCreate::openExisting, out);
  if (err) {
    unlink(name.c_str());
    return err;
  }
  *hostPath = name;
  return 0;
}

int RemoveHost(const std::string &hostPath) {
  struct stat st;
  if (::lstat(hostPath.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return ::rmdir(hostPath.c_str()) == 0 ? 0 : errno;
  if (ReadOnlyMode(st.st_mode) && !S_ISLNK(st.st_mode)) return EACCES;
  return ::unlink(hostPath.c_str()) == 0 ? 0 : errno;
}

int MakeHostFolder(const std::string &hostPath, unsigned mode) {
  return ::mkdir(hostPath.c_str(), static_cast<mode_t>(mode & 0777)) == 0 ? 0 : errno;
}

int SetHostReadOnly(const std::string &hostPath, bool readOnly) {
  struct stat st;
  if (::stat(hostPath.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return 0;
  mode_t mode = st.st_mode & 07777;
  mode = readOnly ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
  return ::chmod(hostPath.c_str(), mode) == 0 ? 0 : errno;
}

int SetHostTimes(const std::string &hostPath, int64_t secs) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(secs);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return utimensat(AT_FDCWD, hostPath.c_str(), times, 0) == 0 ? 0 : errno;
}

namespace {
struct VolumeSpaceForTest {
  std::atomic<bool> on{false};
  std::atomic<uint64_t> freeBytes{0};
  std::atomic<int> error{0};
};
VolumeSpaceForTest gVolumeTest;
}  // namespace

void SetHostVolumeSpaceForTest(uint64_t freeBytes, int error) {
  gVolumeTest.freeBytes = freeBytes;
  gVolumeTest.error = error;
  gVolumeTest.on = true;
}

void ClearHostVolumeSpaceForTest() { gVolumeTest.on = false; }

int HostVolumeSpace(const std::string &hostPath, uint64_t *freeBytes, uint64_t *totalBytes) {
  if (gVolumeTest.on) {
    if (gVolumeTest.error) return gVolumeTest.error;
    *freeBytes = *totalBytes = gVolumeTest.freeBytes;
    return 0;
  }
  struct statvfs vs;
  if (statvfs(hostPath.c_str(), &vs) != 0) return errno;
  *freeBytes = static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize;
  *totalBytes = static_cast<uint64_t>(vs.f_blocks) * vs.f_frsize;
  return 0;
}

}  // namespace kxplat

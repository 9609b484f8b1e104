#define _FILE_OFFSET_BITS 64

#include "replacefile.h"
#include "sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace kxplat {

namespace {

constexpr char kMarker[] = ".kxnew-";

std::pair<std::string, std::string> SplitFolder(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  if (slash == 0) return {"/", path.substr(1)};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// The prefix every temporary of `name` starts with: hidden, and marked so
// that a sweep never touches a file of anyone else's naming.
std::string TempPrefix(const std::string &name) { return "." + name + kMarker; }

bool ProcessGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// The writer of a temporary named ".<name>.kxnew-<pid>-<n>": its pid, or 0
// for a name of any other form.
pid_t TemporaryWriter(const std::string &entry) {
  if (entry.size() < 2 || entry[0] != '.') return 0;
  // The last marker: a name of the file's own may hold one too.
  const size_t at = entry.rfind(kMarker);
  if (at == std::string::npos || at < 2) return 0;
  const char *p = entry.c_str() + at + sizeof kMarker - 1;
  char *end = nullptr;
  const long pid = std::strtol(p, &end, 10);
  if (end == p || *end != '-' || pid <= 0) return 0;
  p = end + 1;
  if (*p < '0' || *p > '9') return 0;
  while (*p >= '0' && *p <= '9') ++p;
  return *p == 0 ? pid_t(pid) : 0;
}

// Removes the temporaries in `folder` whose writing process has ended and
// that belong to this user.
void SweepFolder(const std::string &folder) {
  DIR *dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent *e = ::readdir(dir)) {
    const std::string entry = e->d_name;
    if (!ProcessGone(TemporaryWriter(entry))) continue;
    struct stat st;
    const std::string full = folder + "/" + entry;
    if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
      ::unlink(full.c_str());
  }
  ::closedir(dir);
}

// What a folder looked like after this process's last replacement in it:
// its identity and modification time. A folder that still looks so has had
// no entry made, renamed or removed by anyone else since, so no writer can
// have left a temporary there meanwhile, and it need not be listed again.
// Listing it at every replacement would read a large folder once per file
// when a program saves every file in it. A change within the same tick of
// the file system's clock as our own last one does not show in the time;
// so every kSweepEvery-th replacement in a folder lists it all the same.
constexpr unsigned kSweepEvery = 64;

struct FolderState {
  dev_t dev = 0;
  ino_t ino = 0;
  time_t sec = 0;
  long nsec = 0;
  bool operator==(const FolderState &) const = default;
};

FolderState StateOf(const struct stat &st) {
  return FolderState{st.st_dev, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

struct KnownFolder {
  FolderState after;       // as the last replacement left it
  unsigned unswept = 0;    // replacements begun since the last sweep
};

struct SweptFolders {
  kxplat::PlainMutex mutex;
  // Bounded: cleared when full.
  std::unordered_map<std::string, KnownFolder> folders KX_GUARDED_BY(mutex);
};

SweptFolders &Swept() {
  static SweptFolders s;
  return s;
}

// Sweeps the folder unless it is as this process's last replacement there
// left it.
void SweepIfChanged(const std::string &folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) {
    SweptFolders &s = Swept();
    kxplat::PlainLock lock(s.mutex);
    const auto it = s.folders.find(folder);
    if (it != s.folders.end() && it->second.after == StateOf(st) && ++it->second.unswept < kSweepEvery) return;
    if (it != s.folders.end()) it->second.unswept = 0;
  }
  SweepFolder(folder);
}

void RememberFolder(const std::string &folder, const struct stat &st) {
  SweptFolders &s = Swept();
  kxplat::PlainLock lock(s.mutex);
  if (s.folders.size() >= 4096 && !s.folders.count(folder)) s.folders.clear();
  s.folders[folder].after = StateOf(st);
}

// Flushes the folder, and notes how this replacement left it.
void SyncFolder(const std::string &folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  struct stat st;
  if (::fstat(fd, &st) == 0) RememberFolder(folder, st);
  ::close(fd);
}

}  // namespace

namespace {

// As ResolveLinkTarget; *found tells whether the last look-up found a file
// that is not a link, *st then being what it found (what a stat of the
// result gives), and *err is its errno when it found nothing.
std::string ResolveLinkTargetStat(std::string_view hostPath, struct stat *st, bool *found, int *err) {
  std::string path(hostPath);
  *found = false;
  *err = 0;
  for (int step = 0; step < 40; ++step) {
    if (::lstat(path.c_str(), st) != 0) {
      *err = errno;
      return path;
    }
    if (!S_ISLNK(st->st_mode)) {
      *found = true;
      return path;
    }
    std::string text(size_t(st->st_size > 0 ? st->st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    if (n < 0) return path;
    text.resize(size_t(n));
    if (!text.empty() && text[0] == '/') {
      path = text;
    } else {
      path = SplitFolder(path).first + "/" + text;
    }
  }
  return path;
}

}  // namespace

std::string ResolveLinkTarget(std::string_view hostPath) {
  struct stat st;
  bool found = false;
  int err = 0;
  return ResolveLinkTargetStat(hostPath, &st, &found, &err);
}

FileReplacement::~FileReplacement() { Abandon(); }

int FileReplacement::Begin(std::string_view hostPath, mode_t createMode) {
  Abandon();
  struct stat st;
  bool found = false;
  int lookErr = 0;
  target_ = ResolveLinkTargetStat(hostPath, &st, &found, &lookErr);
  const auto [folder, name] = SplitFolder(target_);
  if (name.empty()) return EISDIR;
  // The last look-up of the links' walk tells what a stat of the target
  // would: a file that is no link, or why nothing is there. Only a walk cut
  // short (an unreadable link, a chain too long) looks at the target again.
  int missing = lookErr;
  if (found) {
    targetExisted_ = true;
  } else if (missing) {
    targetExisted_ = false;
  } else {
    targetExisted_ = ::stat(target_.c_str(), &st) == 0;
    if (!targetExisted_) missing = errno;
  }
  if (targetExisted_) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    mode_ = st.st_mode & 07777;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
  } else if (missing != ENOENT) {
    return missing;
  }
  SweepIfChanged(folder);
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "%ld-%u", long(::getpid()), counter.fetch_add(1));
    std::string candidate = folder + "/" + TempPrefix(name) + suffix;
    // Exclusive and without following links: a name planted by someone else
    // (a link to a victim's file) fails here instead of being written through.
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          targetExisted_ ? 0600 : createMode);
    if (fd >= 0) {
      fd_ = fd;
      temp_ = std::move(candidate);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int FileReplacement::Write(const void *data, std::size_t size) {
  if (fd_ < 0) return EBADF;
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;
    p += n;
    size -= size_t(n);
  }
  return 0;
}

int FileReplacement::Commit() {
  if (fd_ < 0) return EBADF;
  int err = 0;
  if (targetExisted_) {
    if (::fchmod(fd_, mode_) != 0) err = errno;
    // The owner can only be kept where the host allows it (a privileged
    // writer, or the same owner); otherwise the file becomes the writer's.
    if (!err && (uid_ != ::geteuid() || gid_ != ::getegid())) (void)!::fchown(fd_, uid_, gid_);
  }
  if (!err && ::fsync(fd_) != 0) err = errno;
  // The rename changes neither the time nor the mode.
  struct stat st;
  if (!err && ::fstat(fd_, &st) != 0) err = errno;
  if (!err) replaced_ = ReplacedFile{st.st_mtim.tv_sec, int32_t(st.st_mtim.tv_nsec), st.st_mode, !(st.st_mode & S_IWUSR)};
  if (::close(fd_) != 0 && !err) err = errno;
  fd_ = -1;
  if (!err && ::rename(temp_.c_str(), target_.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp_.c_str());
    temp_.clear();
    return err;
  }
  temp_.clear();
  // The rename is done; a folder that cannot be flushed (some file systems
  // refuse) does not undo it.
  SyncFolder(SplitFolder(target_).first);
  return 0;
}

void FileReplacement::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

int ReplaceFileContents(std::string_view hostPath, const void *data, std::size_t size, mode_t createMode,
                        ReplacedFile *replaced) {
  FileReplacement r;
  if (int err = r.Begin(hostPath, createMode)) return err;
  if (int err = r.Write(data, size)) return err;
  if (int err = r.Commit()) return err;
  if (replaced) *replaced = r.Replaced();
  return 0;
}

}  // namespace kxplat

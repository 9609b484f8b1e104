#define _FILE_OFFSET_BITS 64

#include "replacefile.h"
#include "sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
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

constexpr WriterName kTemporaryName{".kxnew-", "-#"};

std::pair<std::string, std::string> SplitFolder(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  if (slash == 0) return {"/", path.substr(1)};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

bool ProcessGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

bool IsNameChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

// Removes a folder with everything in it; links inside are removed, never
// followed.
void RemoveTree(int parentFd, const char *name, int depth) {
  const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (DIR *dir = ::fdopendir(fd)) {
    while (dirent *e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      struct stat st;
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode) && depth < 16) RemoveTree(fd, e->d_name, depth + 1);
      else ::unlinkat(fd, e->d_name, 0);
    }
    ::closedir(dir);  // closes fd
  } else {
    ::close(fd);
  }
  ::unlinkat(parentFd, name, AT_REMOVEDIR);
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
  SweepDeadWriters(folder, kTemporaryName, LeftoverKind::files);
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

// Whether the host's protection of links lets this user follow the link at
// `path`, owned by `linkOwner`: not in a sticky folder that everyone may
// write to, unless this user or the folder's owner owns the link.
bool MayFollowLink(const std::string &path, uid_t linkOwner, std::string *why) {
  const std::string folder = SplitFolder(path).first;
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return true;  // the look-up of the link itself decides
  constexpr mode_t kShared = S_ISVTX | S_IWOTH;
  if ((st.st_mode & kShared) != kShared || linkOwner == ::geteuid() || linkOwner == st.st_uid) return true;
  *why = "refusing " + path + ": it is a link that another user made in the shared folder " + folder +
         ", and links there are followed only when they are this user's or the folder owner's";
  return false;
}

// The outcome of following a path's links.
struct LinkWalk {
  std::string path;      // the final file, or the link not followed
  struct stat st {};     // of the final file, when found
  bool found = false;    // a file that is not a link is there
  int err = 0;           // why nothing was found (errno)
  std::string refused;   // a link that may not be followed: why
};

// Follows the links of a path, at most 40 steps, relative link texts taken
// from the link's folder.
LinkWalk WalkLinks(std::string_view hostPath) {
  LinkWalk w;
  w.path = std::string(hostPath);
  for (int step = 0; step < 40; ++step) {
    if (::lstat(w.path.c_str(), &w.st) != 0) {
      w.err = errno;
      return w;
    }
    if (!S_ISLNK(w.st.st_mode)) {
      w.found = true;
      return w;
    }
    if (!MayFollowLink(w.path, w.st.st_uid, &w.refused)) return w;
    std::string text(size_t(w.st.st_size > 0 ? w.st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(w.path.c_str(), text.data(), text.size());
    if (n < 0) return w;
    text.resize(size_t(n));
    if (!text.empty() && text[0] == '/') {
      w.path = text;
    } else {
      w.path = SplitFolder(w.path).first + "/" + text;
    }
  }
  return w;
}

// Whether this user could open the existing target for writing (see the
// header); 0, or the errno an open for writing would give.
int WriteAccess(const std::string &path, const struct stat &st) {
  if (::geteuid() == 0) return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) ? 0 : EACCES;
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// A part of a temporary's name that no one can foresee: 16 letters and
// digits from the host's random source, else from the clock and a count.
std::string RandomPart() {
  static std::atomic<uint64_t> counter{0};
  uint64_t bits[2] = {0, 0};
  if (::getrandom(bits, sizeof bits, GRND_NONBLOCK) != ssize_t(sizeof bits)) {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    bits[0] = uint64_t(ts.tv_nsec) * 0x9E3779B97F4A7C15ull ^ counter.fetch_add(1) ^ uint64_t(ts.tv_sec);
    bits[1] = bits[0] * 0xBF58476D1CE4E5B9ull;
  }
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    uint64_t &b = bits[i & 1];
    out += kDigits[b % 36];
    b /= 36;
  }
  return out;
}

}  // namespace

pid_t WriterOfName(std::string_view name, WriterName form) {
  if (name.size() <= form.prefix.size() || name.substr(0, form.prefix.size()) != form.prefix) return 0;
  size_t at = form.prefix.size();
  long pid = 0;
  const size_t digits = at;
  while (at < name.size() && name[at] >= '0' && name[at] <= '9' && pid < 100000000) pid = pid * 10 + (name[at++] - '0');
  if (at == digits || name[digits] == '0' || pid <= 0) return 0;
  if (at < name.size() && name[at] >= '0' && name[at] <= '9') return 0;  // too long for a process id
  for (const char c : form.suffix) {
    if (c != '#') {
      if (at >= name.size() || name[at] != c) return 0;
      ++at;
      continue;
    }
    const size_t run = at;
    while (at < name.size() && IsNameChar(name[at])) ++at;
    if (at == run) return 0;
  }
  return at == name.size() ? pid_t(pid) : 0;
}

std::string NameOfThisWriter(WriterName form, std::string_view fill) {
  std::string name = std::string(form.prefix) + std::to_string(::getpid());
  for (const char c : form.suffix) {
    if (c == '#') name += fill;
    else name += c;
  }
  return name;
}

void SweepDeadWriters(const std::string &folder, WriterName form, LeftoverKind kind) {
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR *dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return;
  }
  while (dirent *e = ::readdir(dir)) {
    if (!ProcessGone(WriterOfName(e->d_name, form))) continue;
    struct stat st;
    if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) continue;
    if (kind == LeftoverKind::files && S_ISREG(st.st_mode)) {
      ::unlinkat(dirFd, e->d_name, 0);
    } else if (kind == LeftoverKind::privateFolders && S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0) {
      // No one but this user can have put anything into it.
      RemoveTree(dirFd, e->d_name, 0);
    }
  }
  ::closedir(dir);
}

std::string ResolveLinkTarget(std::string_view hostPath) { return WalkLinks(hostPath).path; }

FileReplacement::~FileReplacement() { Abandon(); }

int FileReplacement::Begin(std::string_view hostPath, mode_t createMode) {
  Abandon();
  refusal_ = ReplaceRefusal::none;
  refusalText_.clear();
  LinkWalk walk = WalkLinks(hostPath);
  target_ = walk.path;
  if (!walk.refused.empty()) {
    refusal_ = ReplaceRefusal::sharedFolderLink;
    refusalText_ = std::move(walk.refused);
    return EACCES;
  }
  struct stat &st = walk.st;
  const auto [folder, name] = SplitFolder(target_);
  if (name.empty()) return EISDIR;
  // The last look-up of the links' walk tells what a stat of the target
  // would: a file that is no link, or why nothing is there. Only a walk cut
  // short (an unreadable link, a chain too long) looks at the target again.
  int missing = walk.err;
  if (walk.found) {
    targetExisted_ = true;
  } else if (missing) {
    targetExisted_ = false;
  } else {
    targetExisted_ = ::stat(target_.c_str(), &st) == 0;
    if (!targetExisted_) missing = errno;
  }
  if (targetExisted_) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (const int denied = WriteAccess(target_, st)) {
      if (denied == EACCES || denied == EPERM) {
        refusal_ = ReplaceRefusal::readOnlyTarget;
        refusalText_ = "refusing " + target_ + ": the file is read-only for this user";
      }
      return denied;
    }
    mode_ = st.st_mode & 07777;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
  } else if (missing != ENOENT) {
    return missing;
  }
  SweepIfChanged(folder);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = folder + "/" + NameOfThisWriter(kTemporaryName, RandomPart());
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

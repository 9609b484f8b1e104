// 64-bit file offsets and inode numbers: stat fails on large file systems otherwise.
#define _FILE_OFFSET_BITS 64

#include "hostsys.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "hostfile.h"
#include "hostpath.h"
#include "nameescape.h"
#include "sync.h"

namespace kxplat {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// A file name for an object name: letters, digits, '-', '_' and '.' stand for
// themselves, every other byte is "%xx", so that names with separators stay
// one file.
std::string ObjectFileName(std::string_view name) {
  return kxplat::EscapeAsFileName(name, [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

}  // namespace

bool MatchFilePattern(std::string_view pattern, std::string_view name) {
  // Iterative wildcard match with one back-track point for the last '*'.
  std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

int FindFiles(std::string_view folder, std::string_view pattern, std::vector<std::string> *names) {
  names->clear();
  std::string host;
  if (!HostPathOf(folder, &host)) return ENOENT;
  if (host.empty()) host = ".";
  DIR *dir = opendir(host.c_str());
  if (!dir) return errno;
  while (dirent *e = readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == ".." || !MatchFilePattern(pattern, name)) continue;
    // The entry's type where the file system gives it; a look otherwise.
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      HostStat st;
      if (StatHost(host + "/" + std::string(name), &st) != 0 || !st.exists) continue;
      folder = st.isFolder;
    }
    if (!folder) names->emplace_back(name);
  }
  closedir(dir);
  return 0;
}

int GetCurrentFolder(std::string *hostPath) {
  std::vector<char> buffer(4096);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return errno;
    buffer.resize(buffer.size() * 2);
  }
  *hostPath = buffer.data();
  return 0;
}

int SetCurrentFolder(std::string_view folder) {
  std::string host;
  if (!HostPathOf(folder, &host)) return ENOENT;
  if (host.empty()) return ENOENT;
  return chdir(host.c_str()) == 0 ? 0 : errno;
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

bool ProcessAlive(std::uint32_t pid) {
  if (pid == 0) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

RuntimeFolder IpcFolder() {
  if (const char *dir = std::getenv("KX_IPC_DIR"); dir && *dir) return CheckPrivateFolder(dir, true);
  return PrivateRuntimeFolder("kx-ipc");
}

namespace {

// Opens (creating when missing) an object file of the private folder: never
// through a link, and only a regular file of this user with one name, so
// that neither a planted file nor a link to someone's file is ever locked,
// grown or mapped. The descriptor, or -1 with the reason in *why.
int OpenObjectFile(const std::string &path, std::string *why) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = errno == ELOOP ? "refusing " + path + ": it is a link"
                          : "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *why = "cannot examine " + path + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *why = "refusing " + path + ": it is not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    *why = "refusing " + path + ": another user owns it";
  } else if (st.st_nlink != 1) {
    *why = "refusing " + path + ": it has more than one name";
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

// The file of an object, or "" with the folder's refusal in *why.
std::string ObjectPath(const char *kind, std::string_view name, std::string *why) {
  const RuntimeFolder folder = IpcFolder();
  if (folder.status != RuntimeFolderStatus::ok) {
    *why = folder.Explanation();
    return std::string();
  }
  return folder.path + "/" + kind + ObjectFileName(name);
}

}  // namespace

// --- Named mutexes ---------------------------------------------------------

// One per name and process: threads of the process queue on the recursive
// mutex, and the thread that holds it takes the file lock for the process.
struct NamedMutex::Entry {
  Entry(const std::string &p, int f) : path(p), pid(getpid()), fd(f) {}
  // The last user is gone: no thread holds the lock.
  ~Entry() { close(fd); }
  kxplat::Mutex threads;
  std::string path;
  // The process that opened fd: a forked child opens its own.
  pid_t pid KX_GUARDED_BY(threads) = 0;
  int fd KX_GUARDED_BY(threads) = -1;
  int depth KX_GUARDED_BY(threads) = 0;
  int users = 0;  // under gEntriesMutex
};

namespace {
kxplat::PlainMutex gEntriesMutex;
std::map<std::string, NamedMutex::Entry *> &Entries() KX_REQUIRES(gEntriesMutex) {
  static auto *entries = new std::map<std::string, NamedMutex::Entry *>;
  return *entries;
}
}  // namespace

NamedMutex::NamedMutex(std::string_view name) {
  const std::string path = ObjectPath("mutex.", name, &error_);
  if (path.empty()) return;
  kxplat::PlainLock guard(gEntriesMutex);
  Entry *&entry = Entries()[path];
  if (!entry) {
    const int fd = OpenObjectFile(path, &error_);
    if (fd < 0) {
      Entries().erase(path);
      return;
    }
    entry = new Entry(path, fd);
  }
  ++entry->users;
  entry_ = entry;
}

NamedMutex::~NamedMutex() {
  if (!entry_) return;
  kxplat::PlainLock guard(gEntriesMutex);
  if (--entry_->users > 0) return;
  for (auto it = Entries().begin(); it != Entries().end(); ++it) {
    if (it->second == entry_) {
      Entries().erase(it);
      break;
    }
  }
  delete entry_;
}

// The thread lock is held from a Lock that answers true to the matching
// Unlock: the named mutex is itself a lock, held across calls.
bool NamedMutex::Lock() KX_NO_THREAD_SAFETY_ANALYSIS {
  if (!entry_) return false;
  entry_->threads.Lock();
  if (entry_->pid != getpid()) {
    // A lock on the parent's open file would be shared with the parent.
    std::string why;
    const int fd = OpenObjectFile(entry_->path, &why);
    if (fd < 0) {
      entry_->threads.Unlock();
      return false;
    }
    close(entry_->fd);
    entry_->fd = fd;
    entry_->pid = getpid();
    entry_->depth = 0;
  }
  if (entry_->depth++ == 0) {
    while (flock(entry_->fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  return true;
}

void NamedMutex::Unlock() KX_NO_THREAD_SAFETY_ANALYSIS {
  if (!entry_) return;
  if (--entry_->depth == 0) flock(entry_->fd, LOCK_UN);
  entry_->threads.Unlock();
}

// --- Shared blocks ---------------------------------------------------------

SharedBlock::SharedBlock(std::string_view name, std::size_t size) {
  const std::string path = ObjectPath("block.", name, &error_);
  if (path.empty()) return;
  const int fd = OpenObjectFile(path, &error_);
  if (fd < 0) return;
  // Growing a file fills it with zeros; a file already as large keeps its
  // contents (another process's state).
  struct stat st;
  if (fstat(fd, &st) != 0 || (static_cast<std::size_t>(st.st_size) < size && ftruncate(fd, size) != 0)) {
    error_ = "cannot size " + path + ": " + std::strerror(errno);
    close(fd);
    return;
  }
  void *data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (data == MAP_FAILED) {
    error_ = "cannot map " + path + ": " + std::strerror(errno);
    return;
  }
  data_ = data;
  size_ = size;
}

SharedBlock::~SharedBlock() {
  if (data_) munmap(data_, size_);
}

}  // namespace kxplat

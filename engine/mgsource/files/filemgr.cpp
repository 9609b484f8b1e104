// The file manager: native names, error mapping, and open files (open,
// create, read, write, seek, size, flush, range locks).
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "file_standin.h"
#include "fileimpl.h"
#include "hostfile.h"
#include "hostpath.h"
#include "mgdate.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgthread.h"
#include "sync.h"

namespace kx::file {

namespace {

// ---- Open files ----------------------------------------------------------
//
// A FileDesc is an id, not an address: the low 16 bits are a slot of the
// table plus one, the bits above the slot's generation, so that a closed or
// made-up FileDesc is refused (1) instead of reaching freed memory. Calls on
// one file from several threads hold the open file alive while they run.

struct Slot {
  uint32_t generation = 1;
  std::shared_ptr<kxplat::HostFile> file;
};

class FileTable {
 public:
  FileDesc Add(std::unique_ptr<kxplat::HostFile> file) {
    kxplat::PlainLock g(mutex_);
    size_t index = 0;
    while (index < slots_.size() && slots_[index].file) ++index;
    if (index == slots_.size()) {
      if (slots_.size() >= 0xFFFF) return nullptr;
      slots_.emplace_back();
    }
    Slot &s = slots_[index];
    s.file = std::move(file);
    const uintptr_t id = (uintptr_t(s.generation) << 16) | (index + 1);
    return reinterpret_cast<FileDesc>(id);
  }

  std::shared_ptr<kxplat::HostFile> Find(FileDesc fd) {
    kxplat::PlainLock g(mutex_);
    Slot *s = SlotOf(fd);
    return s ? s->file : nullptr;
  }

  bool Remove(FileDesc fd) {
    std::shared_ptr<kxplat::HostFile> gone;
    {
      kxplat::PlainLock g(mutex_);
      Slot *s = SlotOf(fd);
      if (!s) return false;
      gone = std::move(s->file);
      s->file.reset();
      s->generation = s->generation >= 0x7FFF ? 1 : s->generation + 1;
    }
    return true;  // the host file closes when its last user lets go
  }

 private:
  Slot *SlotOf(FileDesc fd) {
    const uintptr_t id = reinterpret_cast<uintptr_t>(fd);
    const size_t index = id & 0xFFFF;
    if (index == 0 || index > slots_.size()) return nullptr;
    Slot &s = slots_[index - 1];
    if (!s.file || s.generation != (id >> 16)) return nullptr;
    return &s;
  }

  kxplat::PlainMutex mutex_;
  std::vector<Slot> slots_;
};

// ---- The file manager's state ---------------------------------------------

// The open files and the file manager mutex, made by InitFileManager and
// dropped by ExitFileManager. It is constant-initialised, so a file opened by
// another file's static initialiser finds it ready, and it outlives every
// object constructed at run time.
struct FileManager {
  FileTable files;
  std::atomic<MgMutex *> mutex{nullptr};
  kxplat::PlainMutex earlyMutex;  // used before InitFileManager and after ExitFileManager
};
constinit FileManager g;

FileTable &Files() { return g.files; }

bool ValidOpenMode(int32 mode, bool truncateAllowed) {
  return mode >= openReadWrite && mode <= (truncateAllowed ? openWriteOnlyTruncate : openWriteOnly);
}

bool ValidDenyMode(int32 mode) { return mode >= denyReadWrite && mode <= denyNeither; }

kxplat::HostOpenMode HostMode(int32 openMode, int32 denyMode) {
  kxplat::HostOpenMode m;
  m.read = openMode == openReadWrite || openMode == openReadOnly;
  m.write = openMode != openReadOnly;
  m.denyRead = denyMode == denyReadWrite;
  m.denyWrite = denyMode != denyNeither;
  return m;
}

MgErr OpenOrCreate(FileDesc *out, Path path, int32 openMode, int32 denyMode,
                   kxplat::HostCreate create) {
  std::string text, host;
  if (MgErr err = NativeName(path, &text, &host)) return err;
  std::unique_ptr<kxplat::HostFile> file;
  int err = 0;
  // A file another opener holds against us may be let go in a moment: two
  // more tries, 50 ms apart.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) WSleep(50);
    err = kxplat::HostFile::Open(host, HostMode(openMode, denyMode), create, &file);
    if (err != kxplat::kHostSharingViolation) break;
  }
  if (err) return MapHostErr(err);
  FileDesc fd = Files().Add(std::move(file));
  if (!fd) return fTMFOpen;
  *out = fd;
  return mgNoErr;
}

}  // namespace

MgErr MapHostErr(int err) {
  switch (err) {
    case 0: return mgNoErr;
    case kxplat::kHostSharingViolation:
    case kxplat::kHostLockViolation: return fNoPerm;
    case kxplat::kHostNotLocked: return mgArgErr;
    case ENOENT: case ENOTDIR: return fNotFound;
    case EACCES: case EPERM: case EROFS: case EISDIR: case ETXTBSY: return fNoPerm;
    case ENOSPC: case EFBIG: case EDQUOT: return fDiskFull;
    case EEXIST: return fDupPath;
    case EMFILE: case ENFILE: return fTMFOpen;
    case EBADF: case EINVAL: case ENAMETOOLONG: return mgArgErr;
    case ENOMEM: return mFullErr;
    case ESPIPE: return fEOF;
    default: return fIOErr;
  }
}

bool IsVolumeOnly(Path path) { return FIsAbsPath(path) && FDepth(path) == 1; }

MgErr NativeName(Path path, std::string *text, std::string *host) {
  int32 type = 0;
  if (!FIsAbsPath(path) || FGetPathType(path, &type) || FDepth(path) < 1) return mgArgErr;
  const int32 depth = FDepth(path);
  uInt8 comp[256];
  if (FGetComponent(path, 0, comp)) return mgArgErr;
  std::string t(reinterpret_cast<const char *>(comp + 1), comp[0]);
  if (type == kAbsPath) {
    const char c = t.size() == 1 ? t[0] : 0;
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return mgArgErr;
    t += ':';
  }
  if (depth == 1) t += '\\';
  for (int32 i = 1; i < depth; ++i) {
    if (FGetComponent(path, i, comp)) return mgArgErr;
    if (FValidateName(comp, path, false, nullptr, nullptr)) return mgArgErr;
    t += '\\';
    t.append(reinterpret_cast<const char *>(comp + 1), comp[0]);
  }
  if (t.size() > kMaxNativeName) return mgArgErr;
  // Shortcuts in any folder of the path, or the path itself, lead on to
  // their targets.
  if (t.size() < kMaxNativeName) {
    char buffer[kMaxNativeName + 1];
    std::memcpy(buffer, t.data(), t.size() + 1);
    if (ResolvePathShortcuts(buffer)) t = buffer;
  }
  switch (kxplat::EngineTextToHost(t, host)) {
    case kxplat::HostPathStatus::ok: break;
    case kxplat::HostPathStatus::notMapped: return fNotFound;
    default: return mgArgErr;
  }
  *text = std::move(t);
  return mgNoErr;
}

uInt32 SecsSince1904(int64_t unixSecs, int32_t nsecs) {
  // Through the system's file time, as the platform reports it: 100-ns units
  // since 1601.
  constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;
  if (unixSecs < -11644473600ll) return 0;
  const uint64_t ft = kUnixEpochFileTime + uint64_t(unixSecs * 10000000ll) + uint64_t(nsecs / 100);
  FileTime f;
  f.low = static_cast<uInt32>(ft);
  f.high = static_cast<uInt32>(ft >> 32);
  uInt32 secs = 0;
  FileTimeToSecsRounded(&f, &secs);
  return secs;
}

int64_t UnixSecs(uInt32 secs1904) { return int64_t(secs1904) - 2082844800ll; }

MgErr OpenFileTimes(FileDesc fd, int64_t *secs, int32_t *nsecs, bool *readOnly) {
  auto file = Files().Find(fd);
  if (!file) return mgArgErr;
  return MapHostErr(file->Times(secs, nsecs, readOnly));
}

MgErr ReadAt(FileDesc fd, int64_t position, int32 count, int32 *got, void *buffer) {
  if (got) *got = 0;
  auto file = Files().Find(fd);
  if (!file || count < 0 || position < 0 || (!buffer && count > 0)) return mgArgErr;
  std::size_t done = 0;
  const int err = file->ReadAt(position, buffer, static_cast<std::size_t>(count), &done);
  if (got) *got = static_cast<int32>(done);
  if (err) return MapHostErr(err);
  return done < static_cast<std::size_t>(count) ? fEOF : mgNoErr;
}

MgErr WriteAt(FileDesc fd, int64_t position, int32 count, const void *buffer) {
  auto file = Files().Find(fd);
  if (!file || count < 0 || position < 0 || (!buffer && count > 0)) return mgArgErr;
  std::size_t done = 0;
  if (const int err = file->WriteAt(position, buffer, static_cast<std::size_t>(count), &done)) return MapHostErr(err);
  return done == static_cast<std::size_t>(count) ? mgNoErr : fDiskFull;
}

// The lock taken here is given back by UnlockFileManager, the caller's
// next call, and which of the two locks it is depends on the time of the
// call: a pairing the analysis cannot follow.
MgMutex *LockFileManager() KX_NO_THREAD_SAFETY_ANALYSIS {
  MgMutex *m = g.mutex.load();
  if (m)
    ThMutexAcquire(m);
  else
    g.earlyMutex.Lock();
  return m;
}

void UnlockFileManager(MgMutex *held) KX_NO_THREAD_SAFETY_ANALYSIS {
  if (held)
    ThMutexRelease(held);
  else
    g.earlyMutex.Unlock();
}

}  // namespace kx::file

namespace kx {

FileDesc AdoptHostFile(int hostFd) {
  if (hostFd < 0) return nullptr;
  return file::Files().Add(kxplat::HostFile::Adopt(hostFd));
}

void ReleaseHostFile(FileDesc fd) { (void)file::Files().Remove(fd); }

FileDesc NewMemoryFile() { return file::Files().Add(kxplat::HostFile::InMemory()); }

MgErr FileReplacer::Begin(Path path, int32 createMode) {
  Abandon();
  std::string text, host;
  if (MgErr err = file::NativeName(path, &text, &host)) return err;
  if (file::IsVolumeOnly(path)) return mgArgErr;
  if (int err = replacement_.Begin(host, static_cast<mode_t>(createMode & 07777))) return file::MapHostErr(err);
  fd_ = AdoptHostFile(replacement_.Descriptor());
  if (!fd_) {
    replacement_.Abandon();
    return fTMFOpen;
  }
  return mgNoErr;
}

MgErr FileReplacer::Commit() {
  if (!fd_) return mgArgErr;
  // The file manager lets go of the descriptor first; the helper closes it.
  ReleaseHostFile(fd_);
  fd_ = nullptr;
  return file::MapHostErr(replacement_.Commit());
}

void FileReplacer::Abandon() {
  if (fd_) ReleaseHostFile(fd_);
  fd_ = nullptr;
  replacement_.Abandon();
}

}  // namespace kx

using kx::file::Files;
using kx::file::MapHostErr;

extern "C" {

MgErr InitFileManager(void) {
  // The host shows no dialogs for missing media, so there is nothing to
  // turn off; only the mutex is made.
  if (kx::file::g.mutex.load()) return mgNoErr;
  MgMutex *m = nullptr;
  if (MgErr err = ThMutexCreate(&m, nullptr)) return err;
  kx::file::g.mutex.store(m);
  return mgNoErr;
}

void ExitFileManager(void) {
  MgMutex *m = kx::file::g.mutex.exchange(nullptr);
  if (m) ThMutexDestroy(m);
}

MgErr FMOpen(FileDesc *out, Path path, int32 openMode, int32 denyMode) {
  if (!out) return mgArgErr;
  *out = nullptr;
  if (!kx::file::ValidOpenMode(openMode, true) || !kx::file::ValidDenyMode(denyMode)) return mgArgErr;
  if (kx::file::IsVolumeOnly(path)) return mgArgErr;
  const kxplat::HostCreate create =
      openMode == openWriteOnlyTruncate ? kxplat::HostCreate::truncateExisting : kxplat::HostCreate::openExisting;
  return kx::file::OpenOrCreate(out, path, openMode, denyMode, create);
}

MgErr FCreate(FileDesc *out, Path path, int32 /*permissions*/, int32 openMode, int32 denyMode,
              PStr /*group*/) {
  if (!out) return mgArgErr;
  *out = nullptr;
  if (!kx::file::ValidOpenMode(openMode, false) || !kx::file::ValidDenyMode(denyMode)) return mgArgErr;
  if (kx::file::IsVolumeOnly(path)) return mgArgErr;
  return kx::file::OpenOrCreate(out, path, openMode, denyMode, kxplat::HostCreate::createNew);
}

MgErr FCreateAlways(FileDesc *out, Path path, int32 /*permissions*/, int32 openMode, int32 denyMode,
                    PStr /*group*/) {
  if (!out) return mgArgErr;
  *out = nullptr;
  if (!kx::file::ValidOpenMode(openMode, false) || !kx::file::ValidDenyMode(denyMode)) return mgArgErr;
  if (kx::file::IsVolumeOnly(path)) return mgArgErr;
  return kx::file::OpenOrCreate(out, path, openMode, denyMode, kxplat::HostCreate::createAlways);
}

MgErr FMClose(FileDesc fd) { return Files().Remove(fd) ? mgNoErr : mgArgErr; }

MgErr FMRead(FileDesc fd, int32 count, int32 *got, void *buffer) {
  if (got) *got = 0;
  auto file = Files().Find(fd);
  if (!file || count < 0 || (!buffer && count > 0)) return mgArgErr;
  std::size_t done = 0;
  const int err = file->Read(buffer, static_cast<std::size_t>(count), &done);
  if (got) *got = static_cast<int32>(done);
  if (err) return MapHostErr(err);
  return done < static_cast<std::size_t>(count) ? fEOF : mgNoErr;
}

MgErr FMWrite(FileDesc fd, int32 count, int32 *written, const void *buffer) {
  if (written) *written = 0;
  auto file = Files().Find(fd);
  if (!file || count < 0 || (!buffer && count > 0)) return mgArgErr;
  std::size_t done = 0;
  // A write cut short comes back as ENOSPC: the caller learns that its data
  // did not all reach the file.
  const int err = file->Write(buffer, static_cast<std::size_t>(count), &done);
  if (written) *written = static_cast<int32>(done);
  return MapHostErr(err);
}

MgErr FMSeek(FileDesc fd, int32 offset, int32 mode) {
  auto file = Files().Find(fd);
  if (!file) return mgArgErr;
  if (mode == fCurrent && offset == 0) return mgNoErr;
  // The start of a file is always inside it: no size to ask for.
  if (mode == fStart && offset == 0) return MapHostErr(file->Seek(0));
  int64_t size = 0, here = 0;
  if (int err = file->Size(&size)) return MapHostErr(err);
  if (mode == fCurrent) {
    if (int err = file->Tell(&here)) return MapHostErr(err);
  }
  int64_t target = (mode == fStart ? 0 : mode == fCurrent ? here : size) + int64_t(offset);
  MgErr result = mgNoErr;
  if (target > size) {
    target = size;
    result = fEOF;
  } else if (target < 0) {
    target = 0;
    result = fEOF;
  }
  if (int err = file->Seek(target)) return MapHostErr(err);
  return result;
}

MgErr FMTell(FileDesc fd, int32 *position) {
  auto file = Files().Find(fd);
  if (!file || !position) return mgArgErr;
  int64_t here = 0;
  if (int err = file->Tell(&here)) return MapHostErr(err);
  *position = static_cast<int32>(static_cast<uint32_t>(here));
  return mgNoErr;
}

MgErr FGetEOF(FileDesc fd, int32 *size) {
  auto file = Files().Find(fd);
  if (!file || !size) return mgArgErr;
  int64_t s = 0;
  if (int err = file->Size(&s)) return MapHostErr(err);
  *size = static_cast<int32>(static_cast<uint32_t>(s));
  return mgNoErr;
}

MgErr FSetEOF(FileDesc fd, int32 size) {
  auto file = Files().Find(fd);
  if (!file || size < 0) return mgArgErr;
  int64_t here = 0;
  if (int err = file->Tell(&here)) return MapHostErr(err);
  if (int err = file->Truncate(size)) return MapHostErr(err);
  return MapHostErr(file->Seek(here < size ? here : int64_t(size)));
}

MgErr FFlush(FileDesc fd) {
  auto file = Files().Find(fd);
  if (!file) return mgArgErr;
  return MapHostErr(file->Flush());
}

MgErr FLockOrUnlockRange(FileDesc fd, int32 mode, int32 offset, int32 count, Bool32 lock) {
  auto file = Files().Find(fd);
  if (!file || count < 0) return mgArgErr;
  int64_t base = 0;
  if (mode == fEnd) {
    if (int err = file->Size(&base)) return MapHostErr(err);
  } else if (mode == fCurrent) {
    if (int err = file->Tell(&base)) return MapHostErr(err);
  } else if (mode != fStart) {
    return mgArgErr;
  }
  const int64_t start = base + offset;
  if (start < 0) return mgArgErr;
  return MapHostErr(lock ? file->LockRange(start, count) : file->UnlockRange(start, count));
}

}  // extern "C"

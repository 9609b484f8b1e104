// The host file layer: the file operations the engine's file manager needs,
// over POSIX, with the rules of the platform the engine was made for where
// the host's own rules differ.
//
//   * Sharing. An open file has an access (read, write or both) and a deny
//     mode (what other openers may do meanwhile). Every open of a file, in
//     this process or any other, publishes its access and its deny mode as
//     shared advisory locks (open-file-description locks) on four marker
//     bytes far beyond any data (offset 2^62 and up); a new open first
//     publishes its own, then looks for a conflicting marker of another
//     opener and gives up with kHostSharingViolation when it finds one. Two
//     openers racing each other may both give up, never both succeed.
//   * Range locks are advisory locks on the same open file description, so
//     a second handle, or a second process, sees them. As on the engine's
//     platform a handle may not lock a range twice (kHostLockViolation) and
//     unlocks only a range it locked exactly so (kHostNotLocked). Locks are
//     exclusive; only on a file the process cannot open for writing at all
//     are they shared (a reader's lock then keeps out writers' locks only).
//   * The read-only attribute is the owner's write permission bit (0200).
//     A file without it cannot be opened for writing nor deleted (EACCES),
//     also not by a process that the host itself would let (root).
//   * Opening a folder as a file is refused with EACCES.
//
// Results are 0 or a positive host errno, or one of the negative codes
// below. Paths are host paths (see hostpath.h for the mapping).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sync.h"

namespace kxplat {

constexpr int kHostSharingViolation = -32;  // another opener's deny mode or access conflicts
constexpr int kHostLockViolation = -33;     // the range overlaps a lock
constexpr int kHostNotLocked = -158;        // unlocking a range that is not locked so

enum class HostCreate {
  openExisting,      // fails with ENOENT when nothing is there
  truncateExisting,  // open an existing file and empty it
  createNew,         // fails with EEXIST when something is there
  createAlways,      // create, or empty an existing file
};

struct HostOpenMode {
  bool read = true, write = false;        // access
  bool denyRead = false, denyWrite = false;
};

class HostFile {
 public:
  ~HostFile();
  HostFile(const HostFile &) = delete;
  HostFile &operator=(const HostFile &) = delete;

  // Opens or creates the file at the host path.
  static int Open(const std::string &hostPath, HostOpenMode mode, HostCreate create,
                  std::unique_ptr<HostFile> *out);
  // A HostFile over a descriptor that stays its owner's (not closed here).
  static std::unique_ptr<HostFile> Adopt(int fd);
  // A file held only in this process's memory, empty, open for reading and
  // writing: nothing is on disk and no other opener can see it. Every
  // operation below works on it as on a host file; a flush has nothing to
  // put on disk (it is still counted), range locks only keep this handle's
  // own rules, and its time is that of its last change on the platform
  // clock. It grows to at most 2^31 - 1 bytes (ENOSPC past that).
  static std::unique_ptr<HostFile> InMemory();

  // Reads or writes at the current position until count bytes are done, the
  // end of the file is met (read) or the host refuses (write): *done is the
  // count moved, the result 0 or the errno that stopped it. A write the host
  // cuts short without an error (file-size limit, full disk) is ENOSPC.
  int Read(void *buffer, std::size_t count, std::size_t *done);
  int Write(const void *buffer, std::size_t count, std::size_t *done);
  // The same at a given position, which the current one neither moves nor
  // limits: a write past the end grows the file, the gap reading as zero
  // bytes.
  int ReadAt(int64_t position, void *buffer, std::size_t count, std::size_t *done);
  int WriteAt(int64_t position, const void *buffer, std::size_t count, std::size_t *done);
  // Position and size; 64-bit so that the caller decides how to cut them.
  int Tell(int64_t *position);
  int Seek(int64_t position);
  int Size(int64_t *size);
  int Truncate(int64_t size);
  // Asks the host to put the file's data on disk; every call is counted
  // (FlushCount), so that a writer's flushes can be checked.
  int Flush();
  static uint64_t FlushCount();
  int LockRange(int64_t offset, int64_t count);
  int UnlockRange(int64_t offset, int64_t count);
  // Modification time (seconds and nanoseconds since 1970) and whether the
  // file is read-only.
  int Times(int64_t *mtimeSec, int32_t *mtimeNsec, bool *readOnly);

 private:
  HostFile() = default;
  struct Memory;
  int fd_ = -1;
  std::unique_ptr<Memory> memory_;  // a memory file's contents, else null
  int lockFd_ = -1;      // the descriptor that holds markers and range locks
  bool ownsFd_ = true;
  bool lockExclusive_ = true;
  // The descriptor's offset, kept for a descriptor opened here, which only
  // this handle moves: a Tell asks the host nothing. -1 when not known (a
  // failed seek), asked again then. Adopted descriptors are asked always.
  bool keepsPosition_ = false;
  kxplat::PlainMutex positionMutex_;
  int64_t position_ KX_GUARDED_BY(positionMutex_) = -1;
  kxplat::PlainMutex locksMutex_;
  std::vector<std::pair<int64_t, int64_t>> locks_ KX_GUARDED_BY(locksMutex_);  // ranges this handle locked
};

// What is at a host path.
struct HostStat {
  bool exists = false, isFolder = false, readOnly = false;
  int64_t size = 0;
  int64_t mtimeSec = 0;
  int32_t mtimeNsec = 0;
};
// 0 (with exists false when nothing is there) or the errno of a failure
// other than "not found".
int StatHost(const std::string &hostPath, HostStat *out);

// The names in a folder, in the host's order, without "." and "..".
int ListHostFolder(const std::string &hostPath, std::vector<std::string> *names);

// Renames; EEXIST when the target exists. A file moved to another host file
// system is copied and its source removed.
int MoveHost(const std::string &from, const std::string &to);
// Copies a file with its permissions and modification time; EEXIST when the
// target exists. A copy that fails part-way is removed.
int CopyHostFile(const std::string &from, const std::string &to);
// Removes a file (EACCES when it is read-only) or an empty folder.
int RemoveHost(const std::string &hostPath);
// A new empty file in the folder under a name no one else has (prefix plus
// six characters), for the owner only (0600), opened for reading and
// writing: 0 with its host path, or the errno of the failure (nothing left
// behind).
int CreateUniqueHostFile(const std::string &folder, const std::string &prefix, std::string *hostPath,
                         std::unique_ptr<HostFile> *out);
// A new folder with the mode's access bits (less the process's mask).
int MakeHostFolder(const std::string &hostPath, unsigned mode = 0777);
// Sets or clears the write bits of a file (folders are left alone).
int SetHostReadOnly(const std::string &hostPath, bool readOnly);
// Sets access and modification times (seconds since 1970).
int SetHostTimes(const std::string &hostPath, int64_t secs);
// Free and total bytes of the file system holding the path.
int HostVolumeSpace(const std::string &hostPath, uint64_t *freeBytes, uint64_t *totalBytes);
// Tests: every volume reports these free bytes (total bytes the same), or
// fails with error when it is not 0; Clear restores the real query.
void SetHostVolumeSpaceForTest(uint64_t freeBytes, int error);
void ClearHostVolumeSpaceForTest();

}  // namespace kxplat

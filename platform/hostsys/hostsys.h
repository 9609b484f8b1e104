// Host services that the image-acquisition files expect of their platform:
// folder search with wildcard patterns, the current folder, the process id,
// named mutexes that every process of the user shares, and named blocks of
// memory that every process of the user shares. Path text in the platform's
// forms reaches the host through the host path layer's HostPathOf
// (hostpath.h, included here for the callers).
//
// Cross-process objects live as files in one private folder: $KX_IPC_DIR
// when it is set, else "kx-ipc" in the user's runtime folder (runtimedir.h).
// Either is created with mode 0700 when missing and is used only when it is
// a real folder of this user with no access for group or others; otherwise
// every object is refused with the folder check's explanation. Each object
// file is opened without following links and used only when it is a regular
// file of this user with one name: a link or a file that another user
// planted can neither block a lock nor forge a shared block, nor make the
// objects write into anyone's files.
//
// A named mutex is an exclusive advisory lock (flock) on its file, recursive
// for the thread that holds it; the host drops the lock when its process
// ends, so a process that dies holding the mutex never blocks the others. A
// shared block is the file mapped into every process that opens it,
// zero-filled when created.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hostpath.h"
#include "runtimedir.h"

namespace kxplat {

// Names of the entries of a folder that match a pattern of "*" (any run of
// characters) and "?" (one character), compared without regard to ASCII case,
// as the platform's folder search does; folders are not listed. The order is
// the host's. Returns 0 or the host's errno.
int FindFiles(std::string_view folder, std::string_view pattern, std::vector<std::string> *names);
// True when name matches pattern by the rules above.
bool MatchFilePattern(std::string_view pattern, std::string_view name);

// The current folder as the host gives it, and a change of it; the new
// folder goes through HostPathOf. 0 or the host's errno.
int GetCurrentFolder(std::string *hostPath);
int SetCurrentFolder(std::string_view folder);

std::uint32_t CurrentProcessId();
// False when no process of this id runs (a lock owner that has died).
bool ProcessAlive(std::uint32_t pid);

// The folder of the cross-process objects, created and checked (see above);
// its status says why a refused folder was refused.
RuntimeFolder IpcFolder();

// A mutex shared by every process that opens the same name.
class NamedMutex {
 public:
  // Creates or opens the mutex; Valid() is false when the host refuses.
  explicit NamedMutex(std::string_view name);
  ~NamedMutex();
  NamedMutex(const NamedMutex &) = delete;
  NamedMutex &operator=(const NamedMutex &) = delete;

  bool Valid() const { return entry_ != nullptr; }
  // Why the mutex is not valid, for a person; empty when it is.
  const std::string &Error() const { return error_; }
  // Waits without a limit; false for an invalid mutex, or when a forked
  // process finds the file no longer its own.
  bool Lock();
  void Unlock();

  struct Entry;

 private:
  Entry *entry_ = nullptr;
  std::string error_;
};

// A block of memory shared by every process that opens the same name.
class SharedBlock {
 public:
  // Creates (zero-filled) or opens a block of the given size.
  SharedBlock(std::string_view name, std::size_t size);
  ~SharedBlock();
  SharedBlock(const SharedBlock &) = delete;
  SharedBlock &operator=(const SharedBlock &) = delete;

  void *Data() const { return data_; }
  std::size_t Size() const { return size_; }
  // Why there is no block, for a person; empty when there is one.
  const std::string &Error() const { return error_; }

 private:
  void *data_ = nullptr;
  std::size_t size_ = 0;
  std::string error_;
};

}  // namespace kxplat

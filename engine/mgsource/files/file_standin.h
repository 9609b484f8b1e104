// Open files made from host descriptors: a FileDesc for a descriptor that
// the caller opened itself (the debug file, a test's pipe), so that FMWrite,
// FMRead and the rest of the file manager work on it; files held only in
// memory, for contents that go to disk only if and where their writer
// decides; and the one way a writer of the engine replaces a whole file
// through the file manager.
#pragma once

#include "mgfile.h"
#include "mgpath.h"
#include "replacefile.h"

namespace kx {

// A FileDesc over the host descriptor, which stays the caller's (FMClose
// and ReleaseHostFile never close it). Null for a negative descriptor.
FileDesc AdoptHostFile(int hostFd);
// Forgets the FileDesc (the host descriptor is not closed).
void ReleaseHostFile(FileDesc fd);
// A new empty file held only in memory, open for reading and writing, that
// the file manager's calls work on as on a file on disk; FMClose drops its
// contents. Null when the table of open files is full.
FileDesc NewMemoryFile();

// Replaces the whole contents of the file a path names, by the platform's
// replace helper (replacefile.h): Begin gives a FileDesc, open for reading
// and writing, on a new temporary beside the file (beside a link's target,
// for a link); the writer fills it with the file manager's calls; Commit
// puts it in the file's place in one step, keeping the file's mode. Until
// Commit, and after any failure, the file is as it was. Dropping the
// replacer without a commit removes the temporary.
class FileReplacer {
 public:
  FileReplacer() = default;
  ~FileReplacer() { Abandon(); }
  FileReplacer(const FileReplacer &) = delete;
  FileReplacer &operator=(const FileReplacer &) = delete;

  // 0, or the file manager's error for the path (1 for a path that is not
  // a file's, 7 for a missing folder, 8 for no right to create files there).
  // A new file is made with `createMode` less the process's mask.
  MgErr Begin(Path path, int32 createMode = 0666);
  // Null before Begin and after Commit or Abandon. The writer may close it
  // with FMClose; the temporary stays open for the commit.
  FileDesc Desc() const { return fd_; }
  // 0, or the error (6 for a full disk) with the file untouched.
  MgErr Commit();
  void Abandon();

 private:
  kxplat::FileReplacement replacement_;
  FileDesc fd_ = nullptr;
};

}  // namespace kx

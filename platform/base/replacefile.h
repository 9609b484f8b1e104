// The one way a file's whole contents are replaced.
//
// The new contents go to a temporary beside the target, created exclusively
// and without following links under a name of this helper's own
// (".<name>.kxnew-<pid>-<n>"), so a planted link or a second writer can never
// be written through. Commit flushes the data to disk, gives the temporary
// the original's mode (and owner, where the host allows), renames it over the
// target in one step and flushes the folder. The target is never removed
// first: at every moment the target holds either all of the old contents or
// all of the new. On any failure, or when the replacement is dropped without
// a commit, the temporary is removed and the original stays as it was.
//
// A target that is a symbolic link is resolved to the file it names, and
// that file is replaced, so the link keeps pointing at the new contents.
//
// Temporaries of this naming left by a process that was killed are swept
// when the next replacement in their folder begins. The folder is listed
// only when it changed since this process's last replacement there (so that
// replacing every file of a large folder does not list the folder for each
// file); since every name is unique, a writer never fails because old ones
// pile up.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kxplat {

// The file that took the target's place: its modification time and mode,
// as a look at the target would now find them, and whether it is read-only
// (without the owner's write permission, the host file layer's rule).
struct ReplacedFile {
  int64_t mtimeSec = 0;
  int32_t mtimeNsec = 0;
  mode_t mode = 0;
  bool readOnly = false;
};

class FileReplacement {
 public:
  FileReplacement() = default;
  ~FileReplacement();
  FileReplacement(const FileReplacement &) = delete;
  FileReplacement &operator=(const FileReplacement &) = delete;

  // Starts replacing `hostPath`. A new file (no target yet) is created with
  // `createMode` less the process's umask; an existing one keeps its mode.
  // 0, or the host's errno (the target's folder missing, a target that is a
  // folder, no right to create files in the folder, ...).
  int Begin(std::string_view hostPath, mode_t createMode = 0666);

  // The temporary's descriptor, open for reading and writing at offset 0;
  // -1 before Begin or after Commit/Abandon.
  int Descriptor() const { return fd_; }
  const std::string &TemporaryPath() const { return temp_; }
  // The file that Commit replaces (the link's final target for a link).
  const std::string &TargetPath() const { return target_; }

  // Writes all of `size` bytes at the current offset; 0 or errno
  // (EFBIG/ENOSPC from a full disk or a file-size limit).
  int Write(const void *data, std::size_t size);

  // Puts the new contents in the target's place. 0 or errno; after a
  // failure the temporary is gone and the target is untouched. After
  // success, Replaced() tells what the target now is (read from the new
  // file itself, so that a caller need not look at the target again).
  int Commit();
  const ReplacedFile &Replaced() const { return replaced_; }
  // Removes the temporary; the target is untouched.
  void Abandon();

 private:
  int fd_ = -1;
  std::string temp_;
  std::string target_;
  bool targetExisted_ = false;
  mode_t mode_ = 0;
  ReplacedFile replaced_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// Replaces the whole contents of `hostPath` with `size` bytes, as above;
// `replaced` (may be null) gets what the target now is.
int ReplaceFileContents(std::string_view hostPath, const void *data, std::size_t size,
                        mode_t createMode = 0666, ReplacedFile *replaced = nullptr);

// The final file a path names: links followed (at most 40 steps), relative
// link texts taken from the link's folder. A path that is not a link comes
// back as it is; a dangling link gives the path it points at.
std::string ResolveLinkTarget(std::string_view hostPath);

}  // namespace kxplat

// The one way a file's whole contents are replaced.
//
// The new contents go to a temporary beside the target, created exclusively
// and without following links under a name of this helper's own
// (".kxnew-<pid>-<random>", of a bounded length whatever the target's name,
// so that a target named with the 255 bytes a folder allows can still be
// replaced), so a planted link or a second writer can never be written
// through. Commit flushes the data to disk, gives the temporary
// the original's mode (and owner, where the host allows), renames it over the
// target in one step and flushes the folder. The target is never removed
// first: at every moment the target holds either all of the old contents or
// all of the new. On any failure, or when the replacement is dropped without
// a commit, the temporary is removed and the original stays as it was.
//
// A target that is a symbolic link is resolved to the file it names, and
// that file is replaced, so the link keeps pointing at the new contents.
// A link is followed only where the host's own protection of links would
// let this user follow it: a link in a folder that everyone may write to
// and whose sticky bit is set (a shared temporary folder) is followed only
// when this user or the folder's owner owns the link. Otherwise another
// user's link there could send the save into this user's own files; the
// replacement is refused (EACCES, Refusal() says why).
//
// A target that this user could not open for writing is refused (EACCES),
// as a write in place would be, although the folder would let a new file
// take its place: the host's access check decides, and a privileged user,
// whom that check lets write anything, is held to the mode: a file without
// any write permission (a file made read-only) is refused to it too.
//
// Temporaries of this naming left by a process that was killed are swept
// when the next replacement in their folder begins (SweepDeadWriters, which
// other writers of temporaries that carry their process id use too). The folder is listed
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

// Why Begin refused a target that the host would have let it replace.
enum class ReplaceRefusal {
  none,
  sharedFolderLink,  // another user's link in a sticky folder open to all
  readOnlyTarget,    // this user could not open the target for writing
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

  // After Begin: why the target was refused, and a sentence for a person
  // naming the file and what is wrong with it (empty when not refused).
  ReplaceRefusal Refusal() const { return refusal_; }
  const std::string &RefusalText() const { return refusalText_; }

 private:
  int fd_ = -1;
  std::string temp_;
  std::string target_;
  bool targetExisted_ = false;
  mode_t mode_ = 0;
  ReplacedFile replaced_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  ReplaceRefusal refusal_ = ReplaceRefusal::none;
  std::string refusalText_;
};

// Replaces the whole contents of `hostPath` with `size` bytes, as above;
// `replaced` (may be null) gets what the target now is.
int ReplaceFileContents(std::string_view hostPath, const void *data, std::size_t size,
                        mode_t createMode = 0666, ReplacedFile *replaced = nullptr);

// The final file a path names: links followed (at most 40 steps), relative
// link texts taken from the link's folder. A path that is not a link comes
// back as it is; a dangling link gives the path it points at. A link that
// the rule above forbids to follow is not followed: the path of that link
// comes back.
std::string ResolveLinkTarget(std::string_view hostPath);

// Names that carry their writer's process id: `prefix`, the id in decimal,
// then `suffix`, in which '#' stands for a run of one or more digits or
// lower-case letters (".kxnew-" and "-#" name the temporaries above;
// "kxtemp" and "-#" the VI storage's process folders, "kxtemp1234-0").
struct WriterName {
  std::string_view prefix;
  std::string_view suffix;
};
// The writer's process id a name carries, 0 for a name of another form.
pid_t WriterOfName(std::string_view name, WriterName form);
// The name of the form for this process, `fill` (digits or lower-case
// letters) standing for each '#'.
std::string NameOfThisWriter(WriterName form, std::string_view fill);

enum class LeftoverKind {
  files,           // plain files
  privateFolders,  // folders that only their owner may enter, with all inside
};
// Removes the entries of `folder` named by `form` whose writer has ended,
// that belong to this user and are of the kind given (links and anything
// else are left). A writer that was killed leaves what it was writing; the
// next writer in the folder removes it so.
void SweepDeadWriters(const std::string &folder, WriterName form, LeftoverKind kind);

}  // namespace kxplat

// The private folder of this user's runtime objects: locks, shared blocks and
// sockets that the user's processes share with each other and with no one
// else.
//
// The folder is <base>/<name>, where <base> is $XDG_RUNTIME_DIR when it is set
// to an absolute path, else "kx-runtime-<uid>" in the host's temporary folder
// ($TMPDIR, else /tmp). Both levels are created with mode 0700 when missing
// and then checked, without following links: each must be a real folder,
// owned by this user, with no access for group or others. A folder that
// fails the check (made by another user first, a link planted in its place,
// opened up to others) is refused, never used.
#pragma once

#include <string>
#include <string_view>

namespace kxplat {

enum class RuntimeFolderStatus {
  ok,
  notAFolder,     // a file or a link stands where the folder should be
  notOwned,       // another user owns it
  openToOthers,   // group or others have some access
  hostError,      // the host refused to create or examine it (errno kept)
};

struct RuntimeFolder {
  RuntimeFolderStatus status = RuntimeFolderStatus::hostError;
  std::string path;   // the folder; on refusal, the one that failed
  int hostErrno = 0;  // for hostError
  // A sentence for a person: what was refused and why.
  std::string Explanation() const;
};

// The private folder `name` (one plain name) under the user's runtime base.
RuntimeFolder PrivateRuntimeFolder(std::string_view name);

// Checks (and with `create`, first makes) one folder by the rules above.
RuntimeFolder CheckPrivateFolder(const std::string &path, bool create);

}  // namespace kxplat

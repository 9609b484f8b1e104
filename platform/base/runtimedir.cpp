// Finds or creates a folder that only the effective user may enter, and reports the outcome as a
// status with the path and errno. The base folder comes from the environment or a per-user
// fallback, and must pass the check before the named folder inside it is created and checked the
// same way.
#define _FILE_OFFSET_BITS 64

#include "runtimedir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kxplat {

std::string RuntimeFolder::Explanation() const {
  switch (status) {
    case RuntimeFolderStatus::ok:
      return "private folder " + path;
    case RuntimeFolderStatus::notAFolder:
      return "refusing " + path + ": it is not a folder (a file or a link stands in its place)";
    case RuntimeFolderStatus::notOwned:
      return "refusing " + path + ": another user owns it";
    case RuntimeFolderStatus::openToOthers:
      return "refusing " + path + ": group or other users have access to it (it must be mode 0700)";
    case RuntimeFolderStatus::hostError:
      break;
  }
  return "cannot use " + path + ": " + std::strerror(hostErrno);
}

RuntimeFolder CheckPrivateFolder(const std::string &path, bool create) {
  RuntimeFolder r;
  r.path = path;
  // A folder that already exists goes through the same checks below; a missing parent is not
  // created and ends here.
  if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    r.hostErrno = errno;
    return r;
  }
  struct stat st;
  // lstat does not follow a link, so even a link to a good folder is refused.
  if (::lstat(path.c_str(), &st) != 0) {
    r.hostErrno = errno;
    return r;
  }
  if (!S_ISDIR(st.st_mode)) {
    r.status = RuntimeFolderStatus::notAFolder;
  } else if (st.st_uid != ::geteuid()) {
    r.status = RuntimeFolderStatus::notOwned;
  } else if (st.st_mode & 077) {
    // Mode 0750 leaves 050 under the mask and is refused; 0700 leaves 0.
    r.status = RuntimeFolderStatus::openToOthers;
  } else {
    r.status = RuntimeFolderStatus::ok;
  }
  return r;
}

RuntimeFolder PrivateRuntimeFolder(std::string_view name) {
  std::string base;
  const char *xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char *tmp = std::getenv("TMPDIR");
    base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // The user id keeps users apart in a shared folder: TMPDIR "/var/tmp/" and id 1000 give
    // "/var/tmp/kx-runtime-1000".
    base += "/kx-runtime-" + std::to_string(::geteuid());
  }
  RuntimeFolder r = CheckPrivateFolder(base, true);
  if (r.status != RuntimeFolderStatus::ok) return r;
  // The name must be a single path component, or the result could lie outside the checked base.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
    r.status = RuntimeFolderStatus::hostError;
    r.hostErrno = EINVAL;
    r.path = base + "/" + std::string(name);
    return r;
  }
  return CheckPrivateFolder(base + "/" + std::string(name), true);
}

}  // namespace kxplat

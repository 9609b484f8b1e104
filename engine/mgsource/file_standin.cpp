// Stand-in for the file manager's FMWrite over a host file descriptor, until
// the file manager exists.
#include <cerrno>
#include <unistd.h>

#include "file_standin.h"
#include "mgerrors.h"

struct FileDescRec {
  int hostFd;
};

namespace kx {

FileDesc AdoptHostFile(int hostFd) { return new FileDescRec{hostFd}; }

void ReleaseHostFile(FileDesc fd) { delete fd; }

}  // namespace kx

extern "C" MgErr FMWrite(FileDesc fd, int32 count, int32 *written, const void *buffer) {
  if (written) *written = 0;
  if (!fd || count < 0 || (!buffer && count > 0)) return mgArgErr;
  int32 done = 0;
  const char *p = static_cast<const char *>(buffer);
  while (done < count) {
    const ssize_t n = ::write(fd->hostFd, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (written) *written = done;
      return errno == ENOSPC ? fDiskFull : errno == EBADF || errno == EACCES ? fNoPerm : fIOErr;
    }
    if (n == 0) break;  // a short write is not an error
    done += static_cast<int32>(n);
  }
  if (written) *written = done;
  return mgNoErr;
}

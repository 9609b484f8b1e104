// Stand-in for the file manager's open files until the file manager exists:
// a FileDesc made from a host file descriptor, so that callers of FMWrite can
// be run and tested. The file manager replaces this with its own open calls.
#pragma once

#include "mgfile.h"

namespace kx {

// A FileDesc that writes to the host descriptor (which stays the caller's).
FileDesc AdoptHostFile(int hostFd);
// Forgets the FileDesc (the host descriptor is not closed).
void ReleaseHostFile(FileDesc fd);

}  // namespace kx

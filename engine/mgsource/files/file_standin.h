// Open files made from host descriptors: a FileDesc for a descriptor that
// the caller opened itself (the debug file, a test's pipe), so that FMWrite,
// FMRead and the rest of the file manager work on it.
#pragma once

#include "mgfile.h"

namespace kx {

// A FileDesc over the host descriptor, which stays the caller's (FMClose
// and ReleaseHostFile never close it). Null for a negative descriptor.
FileDesc AdoptHostFile(int hostFd);
// Forgets the FileDesc (the host descriptor is not closed).
void ReleaseHostFile(FileDesc fd);

}  // namespace kx

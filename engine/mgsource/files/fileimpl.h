// Inside view of the file manager, shared by its sources: native names,
// the mapping of host errors to manager codes, and file types.
#pragma once

#include <cstdint>
#include <string>

#include "mgfile.h"
#include "mgthread.h"

namespace kx::file {

// The longest native name, without its terminator.
constexpr size_t kMaxNativeName = 260;

// Maps a host error (a positive errno or one of the host file layer's
// negative codes) to a manager code; 0 stays 0.
MgErr MapHostErr(int err);

// A path's native name: the engine text, with shortcuts followed, and the
// host path it stands for. 1 for a path that is not absolute with a
// component, a bad volume, a bad name component or a name longer than 260
// characters; 7 when the volume has no host folder.
MgErr NativeName(Path path, std::string *text, std::string *host);
// True for a path of only a volume (or share prefix).
bool IsVolumeOnly(Path path);

// The type registered for a name's extension in the active tables, or 0.
int32 ExtensionType(const uint8 *name, size_t length);
// Type and creator from a resource-file header: false when the file is not
// a resource file or cannot be read.
bool ReadResourceTypes(const std::string &host, int32 *type, int32 *creator);
// Rewrites type and creator in a resource file's header: 0, 13 when the
// file is not a resource file, or the mapped error.
MgErr WriteResourceTypes(const std::string &host, int32 type, int32 creator);

// Seconds since 1904 of a host time (seconds and nanoseconds since 1970),
// rounded to whole seconds.
uInt32 SecsSince1904(int64_t unixSecs, int32_t nsecs);
// Seconds since 1970 of seconds since 1904.
int64_t UnixSecs(uInt32 secs1904);

// Modification time and read-only flag of an open file; 1 for a bad
// FileDesc.
MgErr OpenFileTimes(FileDesc fd, int64_t *secs, int32_t *nsecs, bool *readOnly);

// Reads or writes count bytes at a position of an open file without going
// through (or moving) its current position: one host call where a seek, a
// size check and the transfer would take three. ReadAt gives fEOF when the
// file ends first (*got says how many bytes came); WriteAt past the end grows
// the file, the gap reading as zero bytes, and gives fDiskFull when the host
// takes fewer bytes than given.
MgErr ReadAt(FileDesc fd, int64_t position, int32 count, int32 *got, void *buffer);
MgErr WriteAt(FileDesc fd, int64_t position, int32 count, const void *buffer);
// The file manager mutex, which guards reading the file-creation mask.
// Before InitFileManager (and after ExitFileManager) a mutex of its own
// stands in; Unlock takes what Lock returned.
MgMutex *LockFileManager();
void UnlockFileManager(MgMutex *held);

}  // namespace kx::file

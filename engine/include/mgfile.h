/* The file manager: the engine's only door to the file system.

   Files and folders are named by Path values (mgpath.h); a path becomes the
   platform's native name only at the moment of a system call. Every failure
   is an MgErr: 1 bad argument (null FileDesc, bad mode, a path that is not
   absolute, a bad name component), 4 end of file, 6 input/output failure,
   7 not found, 8 permission denied (also a sharing or lock conflict), 9 disk
   full, 10 already exists, 11 too many files open.

   Native names: an absolute path of type 0 whose first component is one
   letter ("C:\a\b"), or a network path ("\\srv\share\a"); every further
   component must pass FValidateName; at most 260 characters. Shortcut files
   in the path are followed. */
#ifndef MGFILE_H
#define MGFILE_H

#include "mgpath.h"
#include "mgtypes.h"

#ifdef __cplusplus
#include <cstddef>
extern "C" {
#endif

/* FileDesc, an open file (a null one given to any operation gives 1):
   mgtypes.h. */

/* Open modes. Mode 3 only for FMOpen. */
enum { openReadWrite = 0, openReadOnly = 1, openWriteOnly = 2, openWriteOnlyTruncate = 3 };
/* Deny modes: what other openers of the same file may do meanwhile. */
enum { denyReadWrite = 0, denyWriteOnly = 1, denyNeither = 2 };
/* Seek and lock origins; any other seek mode counts from the end. */
enum { fStart = 1, fEnd = 2, fCurrent = 3 };

/* Information about a file, folder or volume (FGetInfo, FSetInfo). */
typedef struct {
  int32 type;        /* 4CC: registered type of the extension, else '????' */
  int32 creator;     /* 'KSTX' when the type came from the extension table */
  int32 permissions; /* 0777 folder, 0444 read-only file, 0666 other file */
  int32 size;        /* bytes (0x7FFFFFFF from 4 GB on); entries of a folder */
  int32 reserved;
  uInt32 cdate;      /* seconds since 1904 */
  uInt32 mdate;
  int32 folder;      /* 1 for a folder, a volume or the empty path */
  int32 isInvisible; /* always 0 */
  struct {
    int16 v, h;
  } location;        /* always 0 */
  uInt8 owner[256];  /* PStr, always empty */
  uInt8 group[256];  /* PStr, always empty */
} FileInfo;

/* One element of the type list of a folder listing. */
typedef struct {
  int32 flags; /* kDirEntry... bits */
  int32 type;  /* 4CC, meaningful with kDirEntryTyped */
} DirEntryType;
enum {
  kDirEntryFile = 1,
  kDirEntryTyped = 2,
  kDirEntryShortcut = 4,
  kDirEntryUnreadable = 0x20
};

/* A resource-file extension table: an int32 count, then count entries. */
typedef struct {
  int32 type;       /* file type 4CC */
  uInt8 ext[4];     /* up to 4 characters, zero-filled */
} RezExtEntry;
typedef struct {
  int32 count;
  RezExtEntry entries[1];
} RezExtTable, **RezExtTableHandle;

/* FGetVolInfo's record: bytes, each 0xFFFFFFFF when above 4,294,967,295. */
typedef struct {
  uInt32 total, used, free;
} VolInfoRec;

/* ---- Open files ---- */

/* Opens an existing file. Mode 3 empties it. A path of only a volume gives
   1; a sharing conflict is retried twice after 50 ms and then gives 8.
   *out is null on failure. */
MgErr FMOpen(FileDesc *out, Path path, int32 openMode, int32 denyMode);
/* Creates a new file (10 when it exists) and opens it; permissions and
   group are not used. FCreateAlways also empties an existing file. */
MgErr FCreate(FileDesc *out, Path path, int32 permissions, int32 openMode, int32 denyMode,
              PStr group);
MgErr FCreateAlways(FileDesc *out, Path path, int32 permissions, int32 openMode, int32 denyMode,
                    PStr group);
MgErr FMClose(FileDesc fd);
/* Reads count bytes; *got (may be null) gets the count read; 4 when fewer
   bytes than asked were read (end of file). */
MgErr FMRead(FileDesc fd, int32 count, int32 *got, void *buffer);
/* Writes count bytes; *written (may be null) gets the count written. A
   write that stops short (the disk or the file-size limit is full) gives 9
   with the count written so far. */
MgErr FMWrite(FileDesc fd, int32 count, int32 *written, const void *buffer);
/* Moves the position: mode 1 from the start, 3 from the current position,
   any other from the end. A target beyond the end moves to the end and a
   target before the start to the start, both giving 4. */
MgErr FMSeek(FileDesc fd, int32 offset, int32 mode);
MgErr FMTell(FileDesc fd, int32 *position);
/* The file's size (low 32 bits). */
MgErr FGetEOF(FileDesc fd, int32 *size);
/* Sets the size (1 for a negative size); the position is kept when it lay
   below the new size, else it is the new end. */
MgErr FSetEOF(FileDesc fd, int32 size);
MgErr FFlush(FileDesc fd);
/* Locks (lock set) or unlocks a byte range counted from the start (mode 1),
   the end (2) or the current position (3). Locks are seen by every other
   opener of the file, in this process or another: an overlapping lock gives
   8; unlocking a range that is not locked exactly so gives 1. */
MgErr FLockOrUnlockRange(FileDesc fd, int32 mode, int32 offset, int32 count, Bool32 lock);

/* ---- Files and folders by path ---- */

/* Not an MgErr: 0 nothing (or not absolute, or an illegal name), 1 a file,
   2 a folder; the empty path gives 2. */
int32 FExists(Path path);
MgErr FGetInfo(Path path, FileInfo *info);
MgErr FSetInfo(Path path, const FileInfo *info);
MgErr FGetAccessRights(Path path, PStr owner, PStr group, int32 *permissions);
MgErr FSetAccessRights(Path path, ConstPStr owner, ConstPStr group, const int32 *permissions);
/* Moves or renames; from needs two components, to one; 10 when to exists. */
MgErr FMove(Path from, Path to);
/* Copies a file; 10 when to exists; a volume as source gives 1. */
MgErr FCopy(Path from, Path to);
/* Deletes a file, or an empty folder. */
MgErr FRemove(Path path);
/* Creates a folder; a bad last name gives 1. Permissions 0700 make it the
   owner's alone from the start; other permissions are not used. */
MgErr FNewDir(Path path, int32 permissions);
/* Lists a folder: names (a CPStr handle, resized) and, when types is not
   null, one DirEntryType per name (an AZ handle, resized), sorted ignoring
   case. The empty path lists the volumes. Option bit 0: take file types
   from resource-file headers first. */
MgErr FListDir(Path folder, CPStrHandle names, UHandle types);
MgErr FListDirOpt(Path folder, CPStrHandle names, UHandle types, int32 options);
/* Sorts names ignoring case, types (may be null) in step. */
void SortDirList(CPStrHandle names, UHandle types);
/* Modification date (seconds since 1904) and read-only flag, from the open
   file when one is given, else from the path; a volume or the empty path
   gives 0 for both. */
MgErr FGetModDate(Path path, FileDesc fd, uInt32 *date, Bool32 *readOnly);
/* The source with every shortcut in it resolved, in dst (or a new path when
   dst is null); null on failure. */
Path FResolvePath(Path dst, Path src);
/* Replaces the last component by the name as the file system spells it;
   7 when nothing is there. */
MgErr FFixNameCase(Path path);

/* ---- Folders and volumes ---- */

MgErr FAppPath(Path path);
MgErr FAppFilePath(Path path);
MgErr FCurrentDirPath(Path *path);
MgErr FSysTempPath(Path *path);
/* 0 an existing folder, 1 a file, 7 nothing. */
MgErr FCheckFolder(Path path);
/* CfgGetFolderPath: mgconfig.h. */
/* The system folders are not offered: always 7. */
MgErr FGetOSFolderPath(int32 which, Path path);
MgErr FMGetVolPath(Path path, Path *volume);
MgErr FMGetVolInfo(Path path, float64 *freeBytes, float64 *totalBytes);
MgErr FGetVolInfo(Path path, VolInfoRec *info);
MgErr FListVolumes(CPStrHandle names, UHandle types);

/* ---- Names, patterns and resource-file extensions ---- */

/* Checks one name component: 2 empty, 0 with skip set, else the OR of
   0x40 (ends with a period), 8 (forbidden character; each one found is
   appended to badChars, a PStr, when it is not null) and 0x10 (a reserved
   device name). *badCount (may be null) gets the number of forbidden
   characters found. path is not used. */
int32 FValidateName(ConstPStr name, Path path, Bool32 skip, PStr badChars, int32 *badCount);
enum { kNameEndsWithPeriod = 0x40, kNameBadChar = 8, kNameReserved = 0x10, kNameEmpty = 2 };
/* 1 when the name matches the wildcard pattern (case ignored; "*" also
   matches names without an extension). */
Bool32 FStrFitsPat(const uInt8 *pattern, const uInt8 *name, int32 patternLength, int32 nameLength);
/* The position of the next wildcard character, with the back-quote as
   escape (FindWildcard). */
Bool32 FFindMatchCh(const uInt8 *text, int32 *position, int32 length);
int32 FGetDefPerm(int32 permissions);
LStrHandle FGetDefGroup(LStrHandle group);
int32 FNameRoomLeft(int32 length);
void FSetResExt(RezExtTableHandle first, RezExtTableHandle second);
int32 HasRezExt(Path path);
int32 PStrHasRezExt(ConstPStr name);
MgErr PStrAppendRezExt(PStr name, int32 type);
int32 PStrStripRezExt(PStr name, int32 type);

MgErr InitFileManager(void);
void ExitFileManager(void);

/* Shortcuts in paths. */
/* path: a zero-terminated text in a 260-byte buffer. When it ends with
   ".LNK" (any case) and names a shortcut whose target exists, the text is
   replaced by the target and the answer is true; otherwise the text stays
   and the answer is false. */
Bool32 ResolveShortcut(CStr path);
/* Follows shortcuts in every folder of the path (at most 259 characters, in
   a 260-byte buffer) and in the path itself; true when anything was replaced.
   A result of 260 characters or more is dropped (false, path unchanged). */
Bool32 ResolvePathShortcuts(CStr path);

/* Creates (or empties) the named file in the application folder for reading
   and writing. 0, 2 when the path cannot be made, or the file error. */
MgErr CreateAppFolderFile(ConstCStr name, FileDesc *fd);

#ifdef __cplusplus
}
static_assert(sizeof(FileInfo) == 552 && offsetof(FileInfo, owner) == 40, "FileInfo layout");
static_assert(sizeof(DirEntryType) == 8, "a type-list element is 8 bytes");
static_assert(sizeof(RezExtEntry) == 8 && offsetof(RezExtTable, entries) == 4, "extension table");
#endif

#endif

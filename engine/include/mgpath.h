/* Paths. A file or folder is named by a Path: an AZ handle holding a kind and
   a list of name components. The engine turns a path into the platform's
   text only at the moment a system call needs it.

   Record, in the handle (native byte order):
     int16 type    0 absolute, 1 relative, 2 not a path, 3 absolute network path
     int16 count   number of components, 0 or more
     count components, each a PStr, back to back
   The handle's size is exactly 4 plus the sizes of its components.

   An absolute path's first component is the volume: a drive letter without
   the colon ("C"). The absolute path with no components is the empty path,
   the root above all volumes. A network path's first component is the whole
   "\\server\share" prefix as written. An empty component is a parent step
   (".." in text). The not-a-path value (type 2, count 0) stands for the
   absence of a path.

   Flattened form (all numbers big-endian): "PTH0", int32 body length L, then
   the L bytes of the handle with type and count big-endian. A null path
   flattens to "PTH0", 0 and four zero bytes. An older form without the tag
   is still read (never written). */
#ifndef MGPATH_H
#define MGPATH_H

#include "mgtypes.h"

#ifdef __cplusplus
#include <cstddef>
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum { kAbsPath = 0, kRelPath = 1, kNotAPath = 2, kNetPath = 3 };

typedef struct {
  int16 type;
  int16 count;
  uint8 comps[1]; /* count PStr components, back to back */
} PathRec;
typedef PathRec **Path;

/* ---- Making and disposing ---- */

/* The handle (or a new zero-filled one) set to the empty absolute path, or
   to the not-a-path value; null when no handle can be had. */
Path FEmptyPath(Path p);
Path FNotAPath(Path p);
/* A path of the type from the PStr components that follow, ending with a
   null; reuses p (resized) or makes a new handle. Null when p is neither a
   path nor not a path, the type is outside 0..3 or memory fails; an absolute
   (type 0) result whose first component is empty is refused, and the handle,
   a given one too, is disposed. */
Path FMakePath(Path p, int32 type, ...);
MgErr FDisposePath(Path p);
/* *pp replaced by a new copy of itself. */
MgErr FPathToPath(Path *pp);
/* dst becomes a copy of src (a path or the not-a-path value). */
MgErr FPathCpy(Path dst, Path src);

/* ---- Queries ---- */

Bool32 FIsAPath(Path p);
Bool32 FIsAPathOfType(Path p, int32 type);
Bool32 FIsAPathOrNotAPath(Path p);
/* A path (of any path type) with no components. */
Bool32 FIsEmptyPath(Path p);
/* The type of a path or not a path, 0; for anything else 2 is stored and 1
   returned. */
MgErr FGetPathType(Path p, int32 *type);
/* Sets the type of a path to 0 or 1. */
MgErr FSetPathType(Path p, int32 type);
/* The component count, -1 for anything that is not a path. */
int32 FDepth(Path p);
/* The last component, in an AZ handle (resized) or a 256-byte buffer. */
MgErr FName(Path p, UHandle name);
MgErr FNamePtr(Path p, PStr name);
/* out becomes a path of the same type holding only the first component. */
MgErr FVolName(Path p, Path out);
/* out (may be p) becomes p without its last component; 1 for no component
   or a network path of only its prefix, 2 when out cannot be resized. */
MgErr FDirName(Path p, Path out);

/* ---- Building ---- */

/* Appends a component; an empty name appends a parent step to a relative
   path and is refused (1) for an absolute one. */
MgErr FAppendName(Path p, ConstPStr name);
/* out (may be base) = base followed by the relative path, normalised. */
MgErr FAddPath(Path base, Path relative, Path out);
/* out becomes the relative path from one absolute path to another on the
   same volume or share. */
MgErr FRelPath(Path from, Path to, Path out);

/* ---- Text ---- */

/* Parses the platform's text into *pp (reused when not null, else a new
   handle). 0, 1 for bad arguments, 2 when memory fails. */
MgErr FTextToPath(const uint8 *text, int32 length, Path *pp);
MgErr FStringToPath(LStrHandle text, Path *pp);
/* Writes the path's text into the buffer and sets its count; with a
   negative count on entry only the needed count is stored. */
MgErr FPathToText(Path p, LStrPtr buffer);
/* The text as an LStr in an AZ or DS handle, created or resized. */
MgErr FPathToAZString(Path p, LStrHandle *h);
MgErr FPathToDSString(Path p, LStrHandle *h);

/* ---- Flattening ---- */

/* Writes the 'PTH0' form into the buffer when it is not null; returns the
   flattened size. */
int32 FFlattenPath(Path p, UPtr buffer);
/* Reads a flattened path of either form into *pp (reused or made); the
   number of bytes used, or more than the available size for corrupt or
   short data or a memory failure. */
int32 FUnFlattenPath(const uint8 *bytes, Path *pp);

/* ---- Comparing ---- */

/* -1 when either is null or the types differ; else the 1-based index of the
   first component that differs ignoring case, 0 when all are equal, or the
   smaller count + 1 when one is longer. */
int32 FPathCmp(Path a, Path b);
/* An order for sorting paths. */
int32 FPathCmpLexical(Path a, Path b);

/* ---- Used inside the engine only (not in the export table). ---- */

Bool32 FIsAbsPath(Path p);
/* The exact byte size of a path or not a path. */
int32 FPathSize(Path p);
/* Component index (0-based) into a 256-byte buffer. */
MgErr FGetComponent(Path p, int32 index, PStr name);
/* A new AZ handle holding the text as a CStr; null on failure. */
UHandle FPathToCStrHandle(Path p);
/* A new 264-byte AZ pointer holding the text as a CStr; 2 when the text
   would need 261 bytes or more. */
MgErr FPathToCStrPtr(Path p, CStr *out);
/* The text with forward slashes, for links in exported documents. */
MgErr FPathToSlashText(Path p, LStrPtr buffer);
MgErr FPathToSlashAZString(Path p, LStrHandle *h);
int32 FUnFlattenPathMax(const uint8 *bytes, Path *pp, int32 available);

#ifdef __cplusplus
}
static_assert(sizeof(PathRec) == 6 && offsetof(PathRec, comps) == 4, "a path record has a 4-byte head");
#endif

#endif

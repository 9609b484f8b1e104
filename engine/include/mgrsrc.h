/* The resource manager: resource files opened as refnums, their resources
   handed out as AZ handles, and changes written back.

   Results: 0, 1 bad argument (or a chain where a file is needed), 2 memory,
   4 data beyond the data area, 8 the file is read-only, 13 not a resource
   file or not a valid refnum, 14 resource already present or null handle,
   15 resource not found. Resource types are four-character codes as int32
   ('STR#' is 0x53545223). */
#ifndef MGRSRC_H
#define MGRSRC_H

#include "mgcookie.h"
#include "mgpath.h"
#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A file or a chain of files searched in order. */
typedef MagicCookie ResFileRefNum;

/* Resource attributes, and the file attributes of the map. */
enum { resChanged = 0x02, resProtected = 0x08 };
enum { mapChanged = 0x20, mapReadOnly = 0x80 };

/* The info of a refnum: a file's (kind 1) or a chain's (kind 0). */
typedef struct {
  int32 kind;       /* 1 */
  void *fd;         /* FileDesc; null for a file opened from a memory image */
  UHandle map;      /* the map, in the processor's byte order */
  UPtr mapPtr;      /* the map's address */
  UPtr viewBase;    /* the mapped view, or the image handle */
  UPtr data;        /* the data area in memory; null when read from the file */
  int32 mappedLen;  /* bytes of the view */
} ResFileInfo;
typedef struct {
  int32 kind;                 /* 0 */
  int32 count;
  ResFileRefNum *members;     /* pointer block, in search order */
  int32 unused[4];
} ResChainInfo;

MgErr InitResourceManager(void);
void ExitResourceManager(void);

/* Opening, closing, writing. */
MgErr RCreateFile(Path path, Bool32 createAlways, int32 creator, int32 type, int32 permissions);
/* ROpenFile's modes: 0 read and write (an update replaces the file whole
   through a new file beside it, so that it is never half written), 1 read
   only, or rOpenNewWhole: read and write for a new file (a temporary) whose
   writer puts it in the real file's place itself afterwards; an update
   rewrites it where it is, without a replacement of its own and without a
   flush: the writer flushes what it keeps (the replacement of the real file
   flushes its own copy). */
enum { rOpenNewWhole = 2 };
MgErr ROpenFile(Path path, int32 mode, ResFileRefNum *rfn, int32 *type, int32 *creator);
/* RCreateFile(path, 0, ...) and ROpenFile(path, mode, ...) in one step, for
   mode 0 or rOpenNewWhole (mgArgErr for any other): the file made new
   (fDupPath when something is there already) is the one opened, without
   being looked up and read again. After a failure past the creation the
   new file stays, holding its header. */
MgErr RCreateOpenFile(Path path, int32 creator, int32 type, int32 permissions, int32 mode, ResFileRefNum *rfn);
MgErr ROpenImage(UHandle image, ResFileRefNum *rfn, int32 *type, int32 *creator);
MgErr RNewChain(ResFileRefNum *rfn, int32 count, const ResFileRefNum *members);
MgErr RDisposeChain(ResFileRefNum chain);
MgErr RCloseFile(ResFileRefNum rfn);
/* A new resource file of `creator` and `type` held only in memory, opened
   as rOpenNewWhole opens a file but with nothing on disk at any time:
   RCloseFileImage gives its contents, RCloseFile drops them. For a writer
   that decides only at the end where (and whether) its bytes go. */
MgErr RCreateMemoryFile(int32 creator, int32 type, ResFileRefNum *rfn);
/* RCloseFile of a file opened with rOpenNewWhole (or made in memory) that
   also gives back, in *image (a new AZ handle, the caller's), its whole
   contents as the close left them. A failure to write them leaves the
   file open, as RCloseFile does; one past that (mFullErr when there is no
   memory for the copy) closes it all the same. *image stays null after a
   failure, and for any other file (closed as RCloseFile closes it). */
MgErr RCloseFileImage(ResFileRefNum rfn, UHandle *image);
MgErr RUpdateFile(ResFileRefNum rfn);
MgErr RWrite(UHandle h);
MgErr RPreAllocFile(ResFileRefNum rfn, int32 count);

/* Finding and reading. */
MgErr RGet(ResFileRefNum rfn, int32 type, int32 id, UHandle *h);
MgErr RGetString(ResFileRefNum rfn, int32 id, UHandle *h);
MgErr RGetNamed(ResFileRefNum rfn, int32 type, ConstPStr name, UHandle *h);
MgErr RGetInd(ResFileRefNum rfn, int32 type, int32 n, UHandle *h);
MgErr RGetIndType(ResFileRefNum rfn, int32 *type, int32 n);
MgErr RCount(ResFileRefNum rfn, int32 type, int32 *count);
MgErr RCountTypes(ResFileRefNum rfn, int32 *count);
/* An id the type does not use yet (not an MgErr). */
int32 RUniqueID(ResFileRefNum rfn, int32 type);
MgErr RHasResource(ResFileRefNum rfn, int32 type, int32 id, Bool32 *present);
MgErr RGetIndString(ResFileRefNum rfn, PStr out, int32 listId, int32 n);
MgErr RGetIndListEntry(ResFileRefNum rfn, UHandle *out, int32 listId, int32 n);
MgErr RGetPath(ResFileRefNum rfn, int32 type, int32 id, Path *out);
MgErr RGetIndPath(ResFileRefNum rfn, Path *out, int32 listId, int32 n);

/* Working with a loaded resource, found by its data handle. */
MgErr RGetInfo(UHandle h, int32 *id, int32 *type, PStr name);
MgErr RGetAttrs(UHandle h, int32 *attrs);
MgErr RSetAttrs(UHandle h, int32 attrs);
MgErr RSize(UHandle h, int32 *size);
MgErr RLoad(UHandle h);
MgErr RChanged(UHandle h);
MgErr RRelease(UHandle h);
MgErr RDetach(UHandle h);
MgErr RAdd(UHandle h, ResFileRefNum rfn, int32 type, int32 id, ConstPStr name);
MgErr RRemove(UHandle h, ResFileRefNum rfn);

/* File-level helpers. */
MgErr RGetFileAttrs(ResFileRefNum rfn, int32 *attrs);
MgErr RSetFileAttrs(ResFileRefNum rfn, int32 attrs);
MgErr RGetModDate(Path path, ResFileRefNum rfn, uInt32 *date, Bool32 *readOnly);
MgErr RGetFileTypeCreator(Path path, int32 *type, int32 *creator);
MgErr RSetFileTypeCreator(Path path, int32 type, int32 creator);

#ifdef __cplusplus
}
static_assert(sizeof(ResFileInfo) == 28 && sizeof(ResChainInfo) == 28,
              "a resource refnum's info is 28 bytes");
#endif

#endif

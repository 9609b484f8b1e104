/* The file manager: the engine's door to the file system.

   Stand-in: only the open-file type and FMWrite exist so far, enough for
   formatted printing into a file; the file manager completes this header. */
#ifndef MGFILE_H
#define MGFILE_H

#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An open file; a null FileDesc given to any operation gives 1. */
typedef struct FileDescRec *FileDesc;

/* Writes count bytes from buffer; *written (when not null) gets the count
   written. A short write is not an error; system failures give their
   code. */
MgErr FMWrite(FileDesc fd, int32 count, int32 *written, const void *buffer);

#ifdef __cplusplus
}
#endif

#endif

/* Cookie jars: the refnums handed to VIs and external code. A cookie is
   generation << 16 | slot; it names one record ("info") of its jar and is
   checked against the jar on every use, so that a disposed cookie, a cookie
   of another jar or a made-up number is refused even after its slot has
   been given out again. The jar functions take no lock: callers that share
   a jar between threads serialise its use with locks of their own. */
#ifndef MGCOOKIE_H
#define MGCOOKIE_H

#include "mgthread.h"
#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32 MagicCookie;

/* The jar: a DS handle of 26 bytes, fields packed. Pages of 64 entries
   never move, so a pointer to a cookie's info stays valid while the jar
   lives. */
#pragma pack(push, 1)
typedef struct {
  MgMutex *mutex;     /* "JarRights", made and destroyed with the jar */
  int16 generation;   /* the generation of the next cookie; never 0 */
  int32 pageCount;
  int32 infoSize;     /* bytes of caller data per cookie */
  int32 entrySize;    /* infoSize + 6, rounded up to a multiple of 4 */
  int32 freeHead;     /* first free slot; 65536 or more when full */
  UPtr *pageTable;    /* pageCount pointers, one per page */
} MagicCookieJarRec;
#pragma pack(pop)
typedef MagicCookieJarRec **MagicCookieJar;

/* Null when memory is short or infoSize is negative or too large for a page. */
MagicCookieJar MCNewBigJar(int32 infoSize);
MagicCookieJar MCNewJar(void);
MgErr MCDisposeJar(MagicCookieJar jar);
/* The new cookie, or 0 when the jar is null or full or memory is short (the
   jar is then unchanged). A null info leaves the new record zero. */
MagicCookie MCNewCookie(MagicCookieJar jar, const void *info);
/* These answer 1 for a cookie that is not valid in the jar. */
MgErr MCDisposeCookie(MagicCookieJar jar, MagicCookie cookie, void *infoOut);
MgErr MCSetCookieInfo(MagicCookieJar jar, MagicCookie cookie, const void *info);
MgErr MCGetCookieInfo(MagicCookieJar jar, MagicCookie cookie, void *infoOut);
MgErr MCGetCookieInfoPtr(MagicCookieJar jar, MagicCookie cookie, UPtr *infoPtr);
Bool32 MCIsACookie(MagicCookieJar jar, MagicCookie cookie);
/* Adds the number of cookies in use to *count (the caller zeroes it). */
MgErr MCJarSize(MagicCookieJar jar, int32 *count);
/* An AZ handle (made when *list is null, else resized) holding the int32
   count and then every cookie in use, by ascending slot. */
MgErr MCGetCookieList(MagicCookieJar jar, UHandle *list);

#ifdef __cplusplus
}
static_assert(sizeof(MagicCookieJarRec) == 26, "the jar record is 26 bytes");
#endif

#endif

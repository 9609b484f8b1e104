/* Consistency checks, manager-error reports and debug output. */
#ifndef MGDEBUG_H
#define MGDEBUG_H

#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A failed consistency check: shows the report and ends the process unless
   continuing after failures is allowed; then returns 0. */
int32 DBAssert(ConstCStr file, int32 line, ConstCStr message);
int32 DBFail(ConstCStr file, int32 line);
/* A manager code the caller did not expect: 0 returns 0 at once; any other
   code is reported like a failed check and 1 is returned. */
int32 DBMgErr(ConstCStr file, int32 line, MgErr err, ConstCStr message);
/* One debug line, when debugging is on; returns the line counter. */
int32 DBPrintf(ConstCStr format, ...);

/* Shows a text in the modal alert. */
void WAlert(ConstPStr message);

#ifdef __cplusplus
}
#endif

/* Checks `cond` and reports the failed check with this file and line. */
#define DBASSERT(cond) ((cond) ? (void)0 : (void)DBAssert(__FILE__, __LINE__, #cond))
/* Reports a manager error with this file and line. */
#define DBMGERR(err) DBMgErr(__FILE__, __LINE__, (err), NULL)

#endif

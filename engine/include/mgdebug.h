/* Consistency checks, manager-error reports and debug output.

   A failed consistency check (DBAssert) or an unexpected manager code
   (DBMgErr) is shown in a modal alert; then the process ends with exit
   code 1 unless continuing after failures is allowed.

   Debug lines (DBPrintf and its relatives) are printed only while the
   "debugging" setting is on. Each line goes to the system debugger output
   and, in file-debugging modes 1 and 2, to "dprintf.txt" in the application
   folder (mode 2 flushes after every line). DbgPrintf shows lines in the
   engine's own "Debugging window". */
#ifndef MGDEBUG_H
#define MGDEBUG_H

#include <stdarg.h>

#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A failed consistency check: shows the report and ends the process unless
   continuing after failures is allowed; then returns 0. A null message is
   shown as an empty text. */
int32 DBAssert(ConstCStr file, int32 line, ConstCStr message);
/* DBAssert without a message. */
int32 DBFail(ConstCStr file, int32 line);
/* A manager code the caller did not expect: 0 returns 0 at once; any other
   code is reported like a failed check and 1 is returned. */
int32 DBMgErr(ConstCStr file, int32 line, MgErr err, ConstCStr message);

/* One debug line (at most 512 bytes of text), when debugging is on; returns
   the number of lines printed so far (0 when debugging is off). A print
   issued while this thread is already printing prints nothing. */
int32 DBPrintf(ConstCStr format, ...);
/* Formats into the calling thread's own 512-byte buffer and returns it; an
   empty text when debugging is off or while this thread is inside DBPrintf.
   The text stays valid until the same thread's next DBSPrintf. */
CStr DBSPrintf(ConstCStr format, ...);
/* The text as it is, as one debug line when debugging is on; the file and
   line are not used. Each returns 0. */
int32 DBError(ConstCStr file, int32 line, ConstCStr text);
int32 DBWarn(ConstCStr file, int32 line, ConstCStr text);
int32 DBTrace(ConstCStr file, int32 line, ConstCStr text);
/* The text and a line feed to the debugger output; a copy, ending in
   carriage return and line feed, to the debug file in modes 1 and 2. */
void DumpToScreen(ConstCStr text);
/* Prints "StopHere: " and the text; the place for a debugger break point.
   Returns 0. */
int32 StopHere(ConstCStr text);
/* Opens "dprintf.txt" (emptied) when debugging is on and it is not open.
   When it cannot be made, file copying is switched off for the run. */
void StartDBGToFile(void);

/* Lines in the "Debugging window", each prefixed with a four-digit message
   number; a null format closes the window. Return 0. */
int32 DbgPrintf(ConstCStr format, ...);
int32 DbgPrintfv(ConstCStr format, va_list args);

/* Start and stop of the debug tools in the manager layer: the "debugging"
   setting is read and the debug mutex made; the stop closes the debug file
   and the mutex. */
MgErr InitDebugging(void);
void ExitDebugging(void);

/* The formats of the failure reports: a counted list of two strings, the
   DBMgErr format first, the DBAssert format second. They are copied; null
   brings back the built-in formats. An empty (or missing) entry leaves the
   built-in format of its report in use. */
void SetFailureStrings(CPStrHandle formats);

/* CreateAppFolderFile: mgfile.h. */

/* Shows a text in the modal alert. */
void WAlert(ConstPStr message);

/* ---- Used inside the engine only (not in the export table). ---- */

/* The short version text a registered failure format may show; null clears
   it. Set at application start-up. */
void SetDebugVersionText(ConstPStr version);
/* File-debugging mode: 0 no copy, 1 copy each line, 2 copy and flush. */
void SetFileDebuggingMode(int16 mode);
int16 GetFileDebuggingMode(void);
/* Whether the debug file is open. */
Bool32 DebugFileIsOpen(void);

#ifdef __cplusplus
}
#endif

/* Checks `cond` and reports the failed check with this file and line. */
#define DBASSERT(cond) ((cond) ? (void)0 : (void)DBAssert(__FILE__, __LINE__, #cond))
/* Reports a manager error with this file and line. */
#define DBMGERR(err) DBMgErr(__FILE__, __LINE__, (err), NULL)

#endif

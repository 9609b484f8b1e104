/* External code: code modules carried as 'KXSB' resources, and shared
   libraries loaded by name whose functions are bound by name or ordinal.
   Every loaded piece of code receives the address of the engine's run-time
   routine table, through which it calls back into the engine. */
#ifndef MGEXTCODE_H
#define MGEXTCODE_H

#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The header of a prepared code module: the first bytes of a relocatable
   image, or wherever a library module's "GetKXSBHeader" says. */
typedef struct {
  int32 moduleWords[2]; /* cleared for image versions 2 and 3 */
  uInt32 magic;         /* 'CIN ' or 'DRVR'; the callers check it */
  int32 version;        /* 2 to 4 */
  void *mainEntry;      /* the module's main entry */
  int32 callerNumber;   /* kept by the caller */
  int32 cleared;        /* cleared by the loader */
  void *moduleHandle;   /* a library module's handle; null for an image */
  int32 callerWord1;    /* the caller's first word (the engine passes 0) */
  void *callerWord2;    /* the caller's second word: the run-time table */
  void *entryAddress;   /* image: its address plus the entry offset;
                           library: the header's own address */
  int32 driverWord;     /* kept by the device manager for a driver */
} KXSBHeader;

/* Turns a 'KXSB' resource (an AZ handle, left as it was) into a callable
   module: 0 and the header, or 2, 23, 24, 75, 76, 86. */
MgErr PrepExternalCode(UHandle code, KXSBHeader **header, ConstPStr name, int32 callerWord1,
                       void *callerWord2);
/* Releases a module made by PrepExternalCode. */
void UnloadExtCode(KXSBHeader *header);

/* Loads a library by name or native path: 0 and the handle, or 7, 12, 13,
   42, 53 with the handle null. The explanation (a PStr, may be null) is
   emptied first. "Kestrix" is the program itself. */
MgErr LoadExternalLib(ConstCStr name, void **library, PStr explanation);
/* Binds a function by name or decimal ordinal: 0 and the address, or 15
   with the address null. A null library handle gives 1 and a null address. */
MgErr LoadExternalFunc(ConstCStr name, void **library, void **address);
/* Both of the above; on failure the library is unloaded, both outputs null. */
MgErr LoadExternalLibFunc(ConstCStr libraryName, ConstCStr functionName, void **library,
                          void **address, PStr explanation);
/* Frees the library unless it is null or the program's own handle. */
void UnloadExternalLib(void *library);
/* Loads a library from the engine's "resource" folder. */
MgErr LoadResourceLib(ConstCStr fileName, void **library);

#ifdef __cplusplus
}
static_assert(sizeof(KXSBHeader) == 48, "the module header is twelve words");
static_assert(offsetof(KXSBHeader, version) == 12 && offsetof(KXSBHeader, moduleHandle) == 28 &&
                  offsetof(KXSBHeader, entryAddress) == 40,
              "module header fields");
#endif

#endif

// The VISA manager's inner parts shared by its two files: the bound
// library, the jar and the mutex, and the resolution of refnums.
#pragma once

#include "kxvisa.h"
#include "mgthread.h"

#define KX_VISA_STD __attribute__((stdcall))

// The names bound from the library, in their order.
#define KX_VISA_FUNCTIONS(X)                                                                                   \
  X(viAssertTrigger) X(viClose) X(viClear) X(viDisableEvent) X(viDiscardEvents) X(viEnableEvent) X(viFindNext) \
  X(viFindRsrc) X(viGetAttribute) X(viMapAddress) X(viOpen) X(viOpenDefaultRM) X(viIn8) X(viIn16) X(viIn32)   \
  X(viOut8) X(viOut16) X(viOut32) X(viPeek8) X(viPeek16) X(viPeek32) X(viPoke8) X(viPoke16) X(viPoke32)       \
  X(viRead) X(viReadAsync) X(viReadSTB) X(viSetAttribute) X(viStatusDesc) X(viUnmapAddress) X(viWaitOnEvent)  \
  X(viWrite) X(viWriteAsync) X(viMoveIn8) X(viMoveIn16) X(viMoveIn32) X(viMoveOut8) X(viMoveOut16)            \
  X(viMoveOut32) X(viLock) X(viUnlock) X(viMemAlloc) X(viMemFree) X(viTerminate) X(viSetBuf) X(viFlush)       \
  X(viMove)

namespace visa {

typedef int32 ViStatus;

// The signatures of the bound functions (the VISA standard's C interface).
struct Fn {
  ViStatus(KX_VISA_STD *viAssertTrigger)(uInt32, uInt16);
  ViStatus(KX_VISA_STD *viClose)(uInt32);
  ViStatus(KX_VISA_STD *viClear)(uInt32);
  ViStatus(KX_VISA_STD *viDisableEvent)(uInt32, uInt32, uInt16);
  ViStatus(KX_VISA_STD *viDiscardEvents)(uInt32, uInt32, uInt16);
  ViStatus(KX_VISA_STD *viEnableEvent)(uInt32, uInt32, uInt16, uInt32);
  ViStatus(KX_VISA_STD *viFindNext)(uInt32, char *);
  ViStatus(KX_VISA_STD *viFindRsrc)(uInt32, const char *, uInt32 *, uInt32 *, char *);
  ViStatus(KX_VISA_STD *viGetAttribute)(uInt32, uInt32, void *);
  ViStatus(KX_VISA_STD *viMapAddress)(uInt32, uInt16, uInt32, uInt32, uInt16, void *, void **);
  ViStatus(KX_VISA_STD *viOpen)(uInt32, const char *, uInt32, uInt32, uInt32 *);
  ViStatus(KX_VISA_STD *viOpenDefaultRM)(uInt32 *);
  ViStatus(KX_VISA_STD *viIn8)(uInt32, uInt16, uInt32, uInt8 *);
  ViStatus(KX_VISA_STD *viIn16)(uInt32, uInt16, uInt32, uInt16 *);
  ViStatus(KX_VISA_STD *viIn32)(uInt32, uInt16, uInt32, uInt32 *);
  ViStatus(KX_VISA_STD *viOut8)(uInt32, uInt16, uInt32, uInt8);
  ViStatus(KX_VISA_STD *viOut16)(uInt32, uInt16, uInt32, uInt16);
  ViStatus(KX_VISA_STD *viOut32)(uInt32, uInt16, uInt32, uInt32);
  void(KX_VISA_STD *viPeek8)(uInt32, void *, uInt8 *);
  void(KX_VISA_STD *viPeek16)(uInt32, void *, uInt16 *);
  void(KX_VISA_STD *viPeek32)(uInt32, void *, uInt32 *);
  void(KX_VISA_STD *viPoke8)(uInt32, void *, uInt8);
  void(KX_VISA_STD *viPoke16)(uInt32, void *, uInt16);
  void(KX_VISA_STD *viPoke32)(uInt32, void *, uInt32);
  ViStatus(KX_VISA_STD *viRead)(uInt32, uInt8 *, uInt32, uInt32 *);
  ViStatus(KX_VISA_STD *viReadAsync)(uInt32, uInt8 *, uInt32, uInt32 *);
  ViStatus(KX_VISA_STD *viReadSTB)(uInt32, uInt16 *);
  ViStatus(KX_VISA_STD *viSetAttribute)(uInt32, uInt32, uInt32);
  ViStatus(KX_VISA_STD *viStatusDesc)(uInt32, ViStatus, char *);
  ViStatus(KX_VISA_STD *viUnmapAddress)(uInt32);
  ViStatus(KX_VISA_STD *viWaitOnEvent)(uInt32, uInt32, uInt32, uInt32 *, uInt32 *);
  ViStatus(KX_VISA_STD *viWrite)(uInt32, const uInt8 *, uInt32, uInt32 *);
  ViStatus(KX_VISA_STD *viWriteAsync)(uInt32, const uInt8 *, uInt32, uInt32 *);
  ViStatus(KX_VISA_STD *viMoveIn8)(uInt32, uInt16, uInt32, uInt32, uInt8 *);
  ViStatus(KX_VISA_STD *viMoveIn16)(uInt32, uInt16, uInt32, uInt32, uInt16 *);
  ViStatus(KX_VISA_STD *viMoveIn32)(uInt32, uInt16, uInt32, uInt32, uInt32 *);
  ViStatus(KX_VISA_STD *viMoveOut8)(uInt32, uInt16, uInt32, uInt32, const uInt8 *);
  ViStatus(KX_VISA_STD *viMoveOut16)(uInt32, uInt16, uInt32, uInt32, const uInt16 *);
  ViStatus(KX_VISA_STD *viMoveOut32)(uInt32, uInt16, uInt32, uInt32, const uInt32 *);
  ViStatus(KX_VISA_STD *viLock)(uInt32, uInt32, uInt32, const char *, char *);
  ViStatus(KX_VISA_STD *viUnlock)(uInt32);
  ViStatus(KX_VISA_STD *viMemAlloc)(uInt32, uInt32, uInt32 *);
  ViStatus(KX_VISA_STD *viMemFree)(uInt32, uInt32);
  ViStatus(KX_VISA_STD *viTerminate)(uInt32, uInt16, uInt32);
  ViStatus(KX_VISA_STD *viSetBuf)(uInt32, uInt16, uInt32);
  ViStatus(KX_VISA_STD *viFlush)(uInt32, uInt16);
  ViStatus(KX_VISA_STD *viMove)(uInt32, uInt16, uInt32, uInt16, uInt16, uInt32, uInt16, uInt32);
};

// The bound functions; valid once VLoadVisaLib answered 0 (a loaded library
// stays loaded until shut-down).
const Fn &F();
// The VISA mutex: library loading, unit records, mapped windows.
MgMutex *Mutex();
Bool32 SyncVisa();
// The record of a live refnum, or null. Records live until VisaClose or
// VDisposeSesn of their refnum; a routine's own refnum stays live while it
// runs.
VisaSesnRec *Record(int32 refnum);
// A PStr as a C string of at most 255 bytes into `out` (256 bytes).
void ToCString(const uInt8 *bytes, int32 length, char *out);
// For fuzzing: the manager uses these functions as the loaded library's
// (resource manager session 1; synchronous when an asynchronous transfer
// is missing). VisaMgrShutdown forgets them.
void UseFunctionsForTest(const Fn &fn);

}  // namespace visa

// Loads the library and resolves a refnum: 0 and the record, or the load's
// error, or 0xBFFF000E.
#define KX_VISA_RESOLVE(refnum, rec)                                       \
  VisaSesnRec *rec = nullptr;                                              \
  if (MgErr loadErr_ = VLoadVisaLib()) return loadErr_;                    \
  if (!(rec = visa::Record(refnum))) return MgErr(kViErrorInvObject)
// The bound function, or 15 when the library lacks it.
#define KX_VISA_NEED(name) \
  if (!visa::F().name) return 15

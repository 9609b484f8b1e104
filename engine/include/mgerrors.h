/* Manager error codes: the 32-bit result of every manager function. */
#ifndef MGERRORS_H
#define MGERRORS_H

#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  mgNoErr = 0,
  mgArgErr = 1,         /* bad argument */
  mFullErr = 2,         /* memory full */
  mZoneErr = 3,         /* invalid handle */
  fEOF = 4,             /* end of file */
  fIOErr = 6,           /* generic input/output failure */
  fNotFound = 7,        /* file, folder, volume or library not found */
  fNoPerm = 8,          /* permission denied */
  fDiskFull = 9,
  fDupPath = 10,        /* already exists */
  fTMFOpen = 11,        /* too many files open */
  fNotEnabled = 12,     /* not a loadable code file */
  rFNotFound = 13,      /* not a resource file, or bad resource refnum */
  rAddFailed = 14,      /* resource already present */
  rNotFound = 15,       /* resource not found */
  iNotFound = 16,       /* invalid font */
  iUnableToLoad = 17,   /* image error */
  penErr = 18,          /* invalid pen */
  cfgBadType = 19,      /* configuration: value kind outside 0..9 */
  cfgTokenNotFound = 20,/* configuration: key missing or empty */
  cfgParseError = 21,   /* configuration: value text malformed */
  cfgAllocError = 22,   /* configuration: memory full while reading */
  ecLoadErr = 23,       /* external code module cannot be loaded */
  ecRelocErr = 24,      /* external code: relocation outside the module */
  mgBadWindErr = 26,    /* invalid (null) window */
  mgWindBusyErr = 27,   /* destroying a window that is drawing */
  prNoRecErr = 30,
  prDriverErr = 31,
  prWindErr = 33,
  prSetupErr = 34,
  prPageErr = 35,
  devNotOpenErr = 36,
  devDriverErr = 37,
  devNoParamErr = 38,
  mgGenericErr = 42,   /* a system error with no code of its own */
  cancelError = 43,
  objOffsetBeforeErr = 44,
  objOffsetBeyondErr = 45,
  objOffsetBadErr = 46,
  objHeapNotListedErr = 47,
  mgNotSupported = 53,
  ncBadAddressErr = 54,
  ncInProgress = 55,
  ncTimeOutErr = 56,
  ncBusyErr = 57,
  ncNotSupportedErr = 58,
  ncNetErr = 59,
  ncAddrInUseErr = 60,
  ncSysOutOfMem = 61,
  ncSysConnAbortedErr = 62,
  ncConnRefusedErr = 63,
  ncNotConnectedErr = 64,
  ncAlreadyConnectedErr = 65,
  ncConnClosedErr = 66,
  occAlreadyHappened = 69,
  occTableFull = 70,
  mCorruptErr = 74,     /* corrupt data: zone bookkeeping, a bad flattened path */
  ecTempFileErr = 75,
  ecTooOldErr = 76,
  fmtTypeMismatch = 81,
  fmtUnknownCode = 82,
  fmtTooFewCodes = 83,
  fmtTooManyCodes = 84,
  fmtMeasureErr = 85,
  ecTooNewErr = 86
};

#ifdef __cplusplus
}
#endif

#endif

// The VISA manager and the VISA I/O operations of VIs.
//
// Every instrument session a VI holds is a refnum of the VISA jar, whose
// entries point to a VisaSesnRec. The VISA library "VISA32.DLL" is not
// linked: the first routine that needs it loads it by name through the
// external-code loader and binds the 47 functions of VisaFunctionTable by
// name (a missing one stays null and its routine answers 15). A load that
// fails is tried again by the next call.
//
// Results are VISA statuses (negative error, positive warning) or engine
// codes, passed through unchanged. Reads and writes follow the polling
// protocol of the generated code (VisaAsyncState): a routine never blocks
// while an asynchronous transfer is pending.
#pragma once

#include <cstddef>

#include "kxdatatype.h"
#include "kxerrclust.h"
#include "kxexec.h"
#include "kxtypemgr.h"
#include "kxunitacc.h"
#include "menu.h"
#include "mgtypes.h"

typedef uInt32 ViSessionId;

// VISA statuses, attributes and events the engine names.
enum : uInt32 {
  kViErrorInvObject = 0xBFFF000E,
  kViErrorRsrcNFound = 0xBFFF0011,
  kViErrorTmo = 0xBFFF0015,
  kViErrorInvEvent = 0xBFFF0026,
  kViErrorInvMask = 0xBFFF003D,
  kViErrorInvOffset = 0xBFFF0051,
  kViErrorInvLockKey = 0xBFFF0021,
  kViErrorAsyncPending = 0xBFFF003B,
  kViErrorLibraryNFound = 0xBFFF009E,
  kViAttrTmoValue = 0x3FFF001A,
  kViAttrIntfType = 0x3FFF0171,
  kViAttrIntfNum = 0x3FFF0176,
  kViAttrParentNum = 0x3FFF0101,
  kViAttrWinAccess = 0x3FFF00C3,
  kViAttrRetCount = 0x3FFF4026,
  kViAttrStatus = 0x3FFF4025,
  kViAttrJobId = 0x3FFF4006,
  kViEventIoCompletion = 0x3FFF2009,
  kViEventTrig = 0xBFFF200A,
  kViEventSrq = 0x3FFF200B,
  kViEventVxiSignal = 0x3FFF2020,
  kViEventAll = 0x3FFF7FFF,
  kViTmoInfinite = 0xFFFFFFFF,
};
// The pseudo-attribute that answers the GPIB board of a session.
constexpr uInt32 kVisaAttrGPIBBoard = 6900;
// Value kinds of VisaGetAttribute and the IVI routines.
enum : int32 { kVisaKindDouble = 10, kVisaKindBoolean = 0x21, kVisaKindString = 0x30 };

// Session flags.
enum : uInt32 { kVisaDirectWindow = 1, kVisaGPIB = 2 };

struct VisaSesnRec {
  PStr name;             // the resource name (owned)
  void *classId;         // OMId of the session's class (owned)
  int32 refnum;          // the cookie naming this record
  ViSessionId session;   // the library's session
  void *mappedAddress;   // the window mapped by VisaMapAddress
  uInt32 mappedSize;     // its size: peeks and pokes stay inside it
  uInt32 jobId;          // the pending asynchronous transfer, 0 none
  uInt32 flags;          // kVisaDirectWindow, kVisaGPIB; GPIB board in bits 24 to 31
  UnitAccessRec *unit;   // made on first use (non-GPIB sessions)
  void *iviGet, *iviSet, *iviGetString;
  void *iviLibrary;      // the IVI driver library bound for this session
};

// One per read or write node instance in the VI's data space; the code
// generator lays it out and polls it.
struct VisaAsyncState {
  int32 status;
  int32 phase;      // set by the caller: 0 or 1 start, 2 poll, 3 abort
  int32 pending;    // 1: call again
  uInt32 deadline;  // millisecond tick; see deadlineSet
  int32 deadlineSet;  // 0: the transfer has no deadline
};
static_assert(offsetof(VisaAsyncState, phase) == 4 && offsetof(VisaAsyncState, pending) == 8 &&
                  offsetof(VisaAsyncState, deadline) == 12,
              "the VISA node state is shared with the code generator");
enum : int32 { kVisaPhaseStart = 0, kVisaPhaseAsync = 1, kVisaPhasePoll = 2, kVisaPhaseAbort = 3 };

// Routine-table indices.
enum : int32 {
  kVisaOpenIndex = 1516,
  kVisaFindRsrcIndex = 1517,
  kVisaFindNextIndex = 1518,
  kVisaCloseIndex = 1519,
  kVisaSetAttributeIndex = 1520,
  kVisaGetAttributeIndex = 1521,
  kVisaStatusDescIndex = 1522,
  kVisaEnableEventIndex = 1523,
  kVisaDisableEventIndex = 1524,
  kVisaDiscardEventsIndex = 1525,
  kVisaWaitOnEventIndex = 1526,
  kVisaInstallHandlerIndex = 1527,
  kVisaUninstallHandlerIndex = 1528,
  kVisaReadIndex = 1529,
  kVisaWriteIndex = 1530,
  kVisaAssertTriggerIndex = 1531,
  kVisaReadSTBIndex = 1532,
  kVisaClearIndex = 1533,
  kVisaIn8Index = 1534,
  kVisaOut8Index = 1535,
  kVisaIn16Index = 1536,
  kVisaOut16Index = 1537,
  kVisaMapAddressIndex = 1538,
  kVisaUnmapAddressIndex = 1539,
  kVisaPeek8Index = 1540,
  kVisaPoke8Index = 1541,
  kVisaPeek16Index = 1542,
  kVisaPoke16Index = 1543,
  kVisaAccessIndex = 1562,
  kVisaIn32Index = 1569,
  kVisaOut32Index = 1570,
  kVisaMIn8Index = 1571,
  kVisaMOut8Index = 1572,
  kVisaMIn16Index = 1573,
  kVisaMOut16Index = 1574,
  kVisaMIn32Index = 1575,
  kVisaMOut32Index = 1576,
  kVisaLockIndex = 1577,
  kVisaUnlockIndex = 1578,
  kVisaPeek32Index = 1579,
  kVisaPoke32Index = 1580,
  kVisaMemAllocIndex = 1581,
  kVisaMemFreeIndex = 1582,
  kVGetAllOpenSessionsIndex = 1588,
  kVNewSesnIndex = 1616,
  kVDisposeSesnIndex = 1617,
  kVCookieToSesnIndex = 1618,
  kVNewRMSesnIndex = 1619,
  kVisaSetBufIndex = 1673,
  kVisaFlushIndex = 1674,
  kVisaMoveIndex = 1675,
  kIVIGetAttributeIndex = 1693,
  kIVISetAttributeIndex = 1694,
};

// ---- The manager (the engine's own use) ----
// Start-up: reads "syncVisa" and the automatic-close switch, makes the jar
// and the mutex; 0, or 2 when the jar cannot be made.
MgErr VisaMgrInit();
// Shut-down: closes every session and the default resource manager,
// unloads the library, disposes the jar.
MgErr VisaMgrShutdown();
// Loads the library when it is not loaded: 0, 0xBFFF009E without the file,
// or the loader's or the library's error.
MgErr VLoadVisaLib();
// Whether a value is 0 or a live refnum of the VISA jar.
Bool32 VIsASesn(uInt32 value);
MgErr VSesnGPIBBoard(int32 refnum, int32 *board);
// Whether the library's asynchronous transfers are in use.
Bool32 VisaIsSynchronous();
// For tests: the jar's live sessions.
int32 VisaSessionCount();

// ---- Edit-time helpers ----
// Type propagation of an instrument-session terminal (the compiler's
// session and driver-session checks): when the source type is a refnum of
// kind 6 (VisaRefnum...) or of kind 6 or 10 (VisaOrIvi...), the destination
// takes the source's descriptor: 0, or 0x80000000 when it cannot be set.
// Any other source: 0x100.
int32 VisaRefnumTypeProp(OHeap heap, TypeID type, OHeap sourceHeap, TypeID sourceType);
int32 VisaOrIviRefnumTypeProp(OHeap heap, TypeID type, OHeap sourceHeap, TypeID sourceType);
// Whether a session of this type may be wired to an instrument primitive
// (its table index): any instrument session refnum (kind 6); the class
// of the session is the manager's to check when the operation runs.
Bool32 VisaSessionTypeOK(int32 index, ConstTDPtr td);
// Whether the class of an instrument refnum type offers the operation named
// by text 1 of string list `listId` of the main resource file; 0 when the
// type carries no class, the text cannot be read or no class offers it.
Bool32 VisaClassHasOperation(OHeap heap, TypeID type, int32 listId);
// Appends to `menu` one item "name(class)" per live session in slot order,
// its data the refnum and its command `handler`; the current refnum's item
// is checked and an item of a class other than `className` disabled. 0.
MgErr VBuildSessionMenu(int32 handler, Menu menu, int32 current, ConstPStr className);

// ---- Routines of the run-time routine table ----
extern "C" {
MgErr VisaOpen(LStrHandle name, uInt32 accessMode, uInt32 timeout, ConstTDPtr refnumType, int32 *refnum);
MgErr VisaClose(int32 refnum);
MgErr VisaFindRsrc(LStrHandle expression, UHandle *names, uInt32 *count);
MgErr VisaFindNext(uInt32 findList, LStrHandle description);
MgErr VisaSetAttribute(int32 refnum, uInt32 attribute, uInt32 value);
MgErr VisaGetAttribute(int32 refnum, uInt32 attribute, void *value, int32 kind);
MgErr VisaStatusDesc(int32 refnum, ErrorIOClust *error, LStrHandle text);
MgErr VisaEnableEvent(int32 refnum, uInt32 type);
MgErr VisaDisableEvent(int32 refnum, uInt32 type);
MgErr VisaDiscardEvents(int32 refnum, uInt32 type);
MgErr VisaWaitOnEvent(int32 refnum, uInt32 type, uInt32 timeout, ConstTDPtr contextType, uInt32 *typeOut,
                      int32 *contextRefnum);
MgErr VisaInstallHandler();
MgErr VisaUninstallHandler();
MgErr VisaAccess(int32 refnum, int32 *accessResult, QElement *qe, int32 operation);
MgErr VNewSesn(ConstPStr name, const void *classId, uInt32 session, int32 *refnum);
MgErr VDisposeSesn(int32 refnum);
MgErr VCookieToSesn(int32 refnum, uInt32 *session);
MgErr VNewRMSesn(int32 *refnum);
MgErr VGetAllOpenSessions(UHandle list);

MgErr VisaRead(int32 refnum, LStrHandle buffer, uInt32 count, uInt32 *returnCount, VisaAsyncState *state);
MgErr VisaWrite(int32 refnum, LStrHandle buffer, uInt32 *returnCount, VisaAsyncState *state);
MgErr VisaAssertTrigger(int32 refnum, uInt16 protocol);
MgErr VisaReadSTB(int32 refnum, uInt16 *statusByte);
MgErr VisaClear(int32 refnum);
MgErr VisaIn8(int32 refnum, uInt16 space, uInt32 offset, uInt8 *value);
MgErr VisaIn16(int32 refnum, uInt16 space, uInt32 offset, uInt16 *value);
MgErr VisaIn32(int32 refnum, uInt16 space, uInt32 offset, uInt32 *value);
MgErr VisaOut8(int32 refnum, uInt16 space, uInt32 offset, uInt8 value);
MgErr VisaOut16(int32 refnum, uInt16 space, uInt32 offset, uInt16 value);
MgErr VisaOut32(int32 refnum, uInt16 space, uInt32 offset, uInt32 value);
MgErr VisaMIn8(int32 refnum, uInt16 space, uInt32 offset, uInt32 count, UHandle *array);
MgErr VisaMIn16(int32 refnum, uInt16 space, uInt32 offset, uInt32 count, UHandle *array);
MgErr VisaMIn32(int32 refnum, uInt16 space, uInt32 offset, uInt32 count, UHandle *array);
MgErr VisaMOut8(int32 refnum, uInt16 space, uInt32 offset, UHandle *array);
MgErr VisaMOut16(int32 refnum, uInt16 space, uInt32 offset, UHandle *array);
MgErr VisaMOut32(int32 refnum, uInt16 space, uInt32 offset, UHandle *array);
MgErr VisaMapAddress(int32 refnum, uInt16 space, uInt32 base, uInt32 size, uInt16 accessMode, void *suggested);
MgErr VisaUnmapAddress(int32 refnum);
MgErr VisaPeek8(int32 refnum, uInt32 offset, uInt8 *value);
MgErr VisaPeek16(int32 refnum, uInt32 offset, uInt16 *value);
MgErr VisaPeek32(int32 refnum, uInt32 offset, uInt32 *value);
MgErr VisaPoke8(int32 refnum, uInt32 offset, uInt8 value);
MgErr VisaPoke16(int32 refnum, uInt32 offset, uInt16 value);
MgErr VisaPoke32(int32 refnum, uInt32 offset, uInt32 value);
MgErr VisaLock(int32 refnum, uInt32 lockType, uInt32 timeout, LStrHandle requestedKey, LStrHandle *accessKey);
MgErr VisaUnlock(int32 refnum);
MgErr VisaMemAlloc(int32 refnum, uInt32 size, uInt32 *offset);
MgErr VisaMemFree(int32 refnum, uInt32 offset);
MgErr VisaSetBuf(int32 refnum, uInt16 mask, uInt32 size);
MgErr VisaFlush(int32 refnum, uInt16 mask);
MgErr VisaMove(int32 refnum, uInt16 sourceSpace, uInt32 sourceOffset, uInt16 sourceWidth, uInt16 destSpace,
               uInt32 destOffset, uInt16 destWidth, uInt32 length);
// IVI attributes of a session (no VISA library needed). The binding text is
// four zero-terminated strings: unused, the driver library's plain file
// name, its get and its set function. The library is bound on first use and
// kept with the session until it is closed.
MgErr IVIGetAttribute(int32 refnum, LStrHandle channel, const char *binding, uInt32 attribute, void *value,
                      int32 kind);
MgErr IVISetAttribute(int32 refnum, LStrHandle channel, const char *binding, uInt32 attribute, const void *value,
                      int32 kind);
}

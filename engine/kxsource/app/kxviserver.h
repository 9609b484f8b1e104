// The VI server's references: VI references (cookies of gVIRefJar) and
// application references (cookies of AppRefJar, or -1 for this engine,
// ThisApp), the operation table through which an application is driven,
// reservations for editing and running, native and proxied calls through a
// reference, asynchronous operations and their abort, the access gate for
// callers from outside the engine, and the VI properties that ThisApp
// serves.
//
// Everything runs on the user-interface thread except the native-call
// pair (VIRefBeginNativeCall, VIRefFinishNativeCall) and VIRefRelease,
// which execution threads may call: gVIRefMutex guards a reference's
// released bit, call count and run reservation. A reference released while
// native calls run through it is disposed by user event 22 once the last
// call has ended; user event 25 closes a VI that the server loaded or kept
// only for a reference.
#pragma once

#include "hooktable.h"

#include <string>

#include "kxdatatype.h"
#include "kxinstrrec.h"
#include "kxserver.h"
#include "mgcookie.h"
#include "mgpath.h"
#include "mgthread.h"
#include "mgtypes.h"

typedef uInt32 VIRefNum;

// ServerCallFlags: given with every call and kept (low 16 bits) in a
// reference opened with them.
enum : uInt32 {
  kSrvRecordMods = 0x1,      // changes through the reference mark the VI modified
  kSrvLoadQuiet = 0x2,       // a load for the reference shows no alerts
  kSrvNativeCall = 0x100,    // compiled code of this engine calls the data space directly
  kSrvLocalCaller = 0x200,   // a VI or the engine itself: the access gate does not apply
  kSrvNetworkCaller = 0x400, // served for a TCP client (the TCP server sets it)
};
// Bits of a reference's flags above the call flags.
enum : uInt32 {
  kVIRefReleased = 0x10000,
  kVIRefStrict = 0x20000,
  kVIRefPasswordGiven = 0x40000,
  kVIRefHeapsLoaded = 0x80000,
};
// Reservations.
enum : int32 { kVIRefNoReservation = 0, kVIRefEditReservation = 1, kVIRefRunReservation = 2 };
// Asynchronous operations and the stages of a proxied call.
enum : int32 {
  kAsyncGetAppRefOp = 0,
  kAsyncGetVIRefOp = 1,
  kAsyncAppAttrVectOp = 2,
  kAsyncVIAttrVectOp = 3,
  kAsyncNonNativeCallVIOp = 4,
  kAsyncAppDoMethodOp = 5,
  kAsyncVIDoMethodOp = 6,
  kAsyncCallVIPxCalleeOp = 7,
};
enum : int32 {
  kVIRefIdle = 0,
  kVIRefRunning = 1,
  kVIRefDoneSuccessful = 2,
  kVIRefDoneErrorStop = 3,
  kVIRefDoneReset = 4,
};
// The refnum of this engine.
constexpr int32 kThisAppRef = -1;
// The proxy caller's parameter table: a header, then 8 bytes per terminal.
constexpr int32 kPxParamHeaderSize = 136, kPxParamBytesPerTerm = 8;
// The VI server's run-time routines (indices of the routine table).
enum : int32 {
  kRTKillKXObjAsyncRef = 781,
  kRTVIRefRelease = 1651,
  kRTKXAppRefRelease = 1667,
  kRTVIRefFinishNativeCall = 1670
};

struct AppRefProcs;
struct AsyncRef;
typedef void (*AsyncCompletion)(AsyncRef *ref);

struct VIRefObj {
  AppRefProcs *apro;
  int32 appRef;
  VIRefNum selfRef;
  uInt32 flags;
  int32 res;
  int32 callCount;
  InstrHandle targetVI;
  UHandle targetDS;
  InstrHandle pxVI;  // the proxy caller while run-reserved for proxied calls
  UHandle pxDS;
};

struct AsyncRef {
  int32 op;
  int32 userData, userData2;
  MgErr error;
  uInt8 errorText[256];
  AsyncCompletion completion;
  VIRefNum viRef;
  // ops 0 and 1: the refnum made
  int32 resultRef;
  // ops 2 and 3
  int32 nEntries;
  AttrVectorEntry *vect;
  int32 errIdx;
  MgErr idxSpecificErr;
  // op 4
  int32 busy;
  UPtr paramTable;
  int32 nParms;
  UPtr savedParms;  // nParms * 8 bytes, freed with the record
  int32 clientRef;
  int32 stage;
  // ops 5 and 6
  int32 sel;
  int32 nParams;
  MethodArgSlot *parms;
  AppRefProcs *apro;
  AsyncRef *next;
};

// An application's operation table, in slot order, with its name and its
// operations in progress. Local operations complete at once; a remote one
// may answer 55 and report through the completion.
struct AppRefProcs {
  MgErr (*getRefByName)(int32 appRef, ConstPStr name, ConstTDPtr type, uInt32 flags, UHandle passwords,
                        VIRefObj **out, PStr errText, AsyncCompletion completion, AsyncRef **asyncOut);
  MgErr (*getRefByPath)(int32 appRef, Path path, ConstTDPtr type, uInt32 flags, UHandle passwords, VIRefObj **out,
                        PStr errText, AsyncCompletion completion, AsyncRef **asyncOut);
  MgErr (*release)(VIRefObj *ref);
  MgErr (*reserved)();
  MgErr (*viAttrVector)(VIRefObj *ref, int32 count, AttrVectorEntry *vector, uInt32 flags, MgErr *entryErr,
                        int32 *entryIndex, PStr errText, AsyncCompletion completion, AsyncRef **asyncOut);
  MgErr (*appAttrVector)(int32 appRef, int32 count, AttrVectorEntry *vector, uInt32 flags, MgErr *entryErr,
                         int32 *entryIndex, PStr errText, AsyncCompletion completion, AsyncRef **asyncOut);
  MgErr (*viDoMethod)(VIRefObj *ref, int32 selector, int32 argCount, MethodArgSlot *args, PStr errText,
                      AsyncCompletion completion, AsyncRef **asyncOut);
  MgErr (*killAsyncRef)(AppRefProcs *apro, AsyncRef *ref);
  MgErr (*releaseAppRef)(AppRefProcs *apro, int32 appRef);
  MgErr (*appDoMethod)(AppRefProcs *apro, int32 selector, int32 argCount, MethodArgSlot *args, PStr errText,
                       AsyncCompletion completion, AsyncRef **asyncOut);
  ConstPStr name;
  AsyncRef *asyncList;
};

// ---- Entry operations ----
// Each empties its error text first (null is allowed) and clears its
// refnum out.
MgErr OpenVIRefByName(int32 appRef, ConstPStr name, ConstTDPtr type, uInt32 flags, UHandle passwords,
                      VIRefNum *refOut, PStr errText, AsyncCompletion completion, AsyncRef **asyncOut);
MgErr OpenVIRefByPath(int32 appRef, Path path, ConstTDPtr type, uInt32 flags, UHandle passwords, VIRefNum *refOut,
                      PStr errText, AsyncCompletion completion, AsyncRef **asyncOut);
extern "C" MgErr VIRefRelease(VIRefNum ref);
extern "C" MgErr KXAppRefRelease(int32 appRef);
MgErr VIRefGetAttribute(VIRefNum ref, int32 selector, void *value, uInt32 flags, PStr errText);
MgErr VIRefSetAttribute(VIRefNum ref, int32 selector, void *value, uInt32 flags, PStr errText);
MgErr VIRefAttrVector(VIRefNum ref, int32 count, AttrVectorEntry *vector, uInt32 flags, MgErr *entryErr,
                      int32 *entryIndex, PStr errText, AsyncCompletion completion, AsyncRef **asyncOut);
MgErr AppRefGetAttribute(int32 appRef, int32 selector, void *value, uInt32 flags, PStr errText);
MgErr AppRefSetAttribute(int32 appRef, int32 selector, void *value, uInt32 flags, PStr errText);
MgErr AppRefAttrVector(int32 appRef, int32 count, AttrVectorEntry *vector, uInt32 flags, MgErr *entryErr,
                       int32 *entryIndex, PStr errText, AsyncCompletion completion, AsyncRef **asyncOut);
MgErr VIRefDoMethod(VIRefNum ref, int32 selector, int32 argCount, MethodArgSlot *args, uInt32 flags, PStr errText,
                    AsyncCompletion completion, AsyncRef **asyncOut);
MgErr AppRefDoMethod(int32 appRef, int32 selector, int32 argCount, MethodArgSlot *args, uInt32 flags,
                     PStr errText, AsyncCompletion completion, AsyncRef **asyncOut);
extern "C" MgErr KillKXObjAsyncRef(AsyncRef *ref);

// ---- Services of the server ----
VIRefObj *ResolveVIRef(VIRefNum ref);
AppRefProcs *ResolveKXAppRef(int32 appRef);
Bool32 IsVIRefCookie(uInt32 value);
Bool32 IsAppRefCookie(uInt32 value);
Bool32 VIRefHasBDAccess(uInt32 ref);
// The VI of a live, unreleased reference; null otherwise.
InstrHandle VIRefVI(VIRefNum ref);
MgErr NewVIRefObj(InstrHandle vi, int32 appRef, VIRefObj **out);
// Frees a reference: off its VI's list, out of the jar, the record freed.
void ThisApp_ReleaseRef(VIRefObj *ref);
MgErr VIRefSetReservation(VIRefObj *ref, int32 reservation);
MgErr VIRefUnreserve(VIRefObj *ref);
Bool32 VIRefHasOtherReservation(InstrHandle vi, int32 reservation);
MgErr VIRefBeginNativeCall(VIRefNum ref, UHandle *dsOut);
extern "C" MgErr VIRefFinishNativeCall(VIRefNum ref);
MgErr VIRefDisposeReleased(VIRefNum ref);
MgErr VIRefGetPxParamTable(VIRefNum ref, UPtr *tableOut);
MgErr VIRefStartPxCall(VIRefNum ref, AsyncCompletion completion, AsyncRef **out);
MgErr VIRefNotifyCallDone(AsyncRef *ref, int32 stage);
AsyncRef *NewAsyncRef(AsyncCompletion completion, int32 op, AppRefProcs *apro, VIRefObj *ref);
void DisposeAsyncRef(AsyncRef *ref);
void AppendAsyncRef(AsyncRef **head, AsyncRef *ref);
MgErr UnlinkAsyncRef(AsyncRef **head, AsyncRef *ref);
Bool32 VIHasVIRefs(InstrHandle vi, int32 *count);
void MoveVIRefsToVI(InstrHandle vi);
MgErr DisposeVIRefList(InstrHandle vi);
void ClearVIRefHeapMarks(InstrHandle vi);
// Whether the VI server lets the VI start now: not while a reference holds
// it reserved for editing.
Bool32 VIServerMayRun(InstrHandle vi);
MgErr VIServerInit();
void VIServerReleaseAll();
AppRefProcs *GetThisApp();
// The jar and its mutex (null before VIServerInit).
MagicCookieJar VIRefJar();
MagicCookieJar AppRefJar();

// The access gate: 0, or 1032 for a caller from outside (no 0x200) that
// the switches or the descriptors refuse. `what`: 0 VI property read, 1
// VI property write, 2 VI property vector, 3 VI method, 4 application
// property read, 5 write, 6 vector, 7 application method.
enum : int32 {
  kGateVIGet = 0,
  kGateVISet = 1,
  kGateVIVector = 2,
  kGateVIMethod = 3,
  kGateAppGet = 4,
  kGateAppSet = 5,
  kGateAppVector = 6,
  kGateAppMethod = 7
};
MgErr VIServerGate(AppRefProcs *apro, int32 what, int32 selector, uInt32 flags);
// The part of the gate for a network caller (0x400): the catalogue's
// opt-in entries, method 2012, reads of 546 and 547 and writes of 504.
MgErr VIServerNetworkCheck(int32 classIndex, int32 selector, Bool32 write, uInt32 flags);

// ---- ThisApp's VI properties ----
MgErr ThisApp_VIAttrVector(VIRefObj *ref, int32 count, AttrVectorEntry *vector, uInt32 flags, MgErr *entryErr,
                           int32 *entryIndex, PStr errText, AsyncCompletion completion, AsyncRef **asyncOut);
MgErr ThisApp_GetAttribute(VIRefObj *ref, int32 selector, void *value, PStr errText);
MgErr ThisApp_SetAttribute(VIRefObj *ref, int32 selector, void *value, PStr errText);
// Disposes the values of the read entries from `from` on.
void DisposeAttrResults(int32 count, AttrVectorEntry *vector, int32 from);

// ---- Debug ----
const char *AsyncOpName(int32 op);
const char *ReservationName(int32 res);
const char *MethodSelectorName(int32 selector);
// The texts the dumps print (also written to debug output).
std::string PrintVIRefObj(const VIRefObj *ref, const char *title);
std::string PrintAsyncRef(const AsyncRef *ref, const char *title);
std::string PrintVIServerInfo();

// ---- What the server needs from subsystems built later ----
struct VIServerNeighbours {
  // KXSViAccessAllowed: the exported-VI list admits the VI (name, path).
  // Empty: the list's default "+*" admits every VI.
  Bool32 (*viAccessAllowed)(ConstPStr name, Path path) = nullptr;
  // TCPServerStop at shut-down. Empty: no server runs.
  void (*tcpServerStop)() = nullptr;
  // TSLog: a line of the VI server log. Empty: not logged.
  void (*tsLog)(const char *line) = nullptr;
  // PrintTCPServerInfo: the TCP server's own dump. Empty: nothing.
  std::string (*tcpServerInfo)() = nullptr;
  // PxCallerNew (target VI, proxy caller out, its data space out) and
  // PxCallerDispose; PxCallerStart starts the proxy caller's data space.
  // Empty: no proxied calls (a reservation for them answers 1000).
  MgErr (*pxCallerNew)(InstrHandle vi, InstrHandle *pxVI, UHandle *pxDS) = nullptr;
  void (*pxCallerDispose)(InstrHandle pxVI, UHandle pxDS) = nullptr;
  MgErr (*pxCallerStart)(UHandle pxDS) = nullptr;
  // The data-space clone of a reentrant VI for native calls and its
  // disposal. Empty: a reentrant VI cannot be run-reserved natively (1000).
  MgErr (*newCloneDS)(InstrHandle vi, UHandle *ds) = nullptr;
  void (*disposeCloneDS)(InstrHandle vi, UHandle ds) = nullptr;
  // Resets a running data space (ExecResetVI). Empty: the execution
  // engine's ExecResetVI.
  void (*resetDS)(UHandle ds) = nullptr;
  // The application's properties and methods. Empty: 1028 and 1036.
  MgErr (*appAttrVector)(int32 appRef, int32 count, AttrVectorEntry *vector, uInt32 flags, MgErr *entryErr,
                         int32 *entryIndex, PStr errText) = nullptr;
  MgErr (*appDoMethod)(int32 selector, int32 argCount, MethodArgSlot *args, PStr errText) = nullptr;
  // SetVISetupItem (selector named) and BuildHistoryString. Empty:
  // nothing, and an empty history text.
  void (*setVISetupItem)(InstrHandle vi, int32 item) = nullptr;
  MgErr (*buildHistoryString)(InstrHandle vi, LStrHandle *text) = nullptr;
  // SetVIRunMode and the refresh of toolbars and history window. Empty:
  // the VI manager's run-mode switch.
  void (*setVIRunMode)(InstrHandle vi) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("viAccessAllowed", kxplat::kHookOptional, viAccessAllowed);
    v("tcpServerStop", kxplat::kHookOptional, tcpServerStop);
    v("tsLog", kxplat::kHookOptional, tsLog);
    v("tcpServerInfo", kxplat::kHookOptional, tcpServerInfo);
    v("pxCallerNew", kxplat::kHookOptional, pxCallerNew);
    v("pxCallerDispose", kxplat::kHookOptional, pxCallerDispose);
    v("pxCallerStart", kxplat::kHookOptional, pxCallerStart);
    v("newCloneDS", kxplat::kHookOptional, newCloneDS);
    v("disposeCloneDS", kxplat::kHookOptional, disposeCloneDS);
    v("resetDS", kxplat::kHookOptional, resetDS);
    v("appAttrVector", kxplat::kHookOptional, appAttrVector);
    v("appDoMethod", kxplat::kHookOptional, appDoMethod);
    v("setVISetupItem", kxplat::kHookOptional, setVISetupItem);
    v("buildHistoryString", kxplat::kHookOptional, buildHistoryString);
    v("setVIRunMode", kxplat::kHookOptional, setVIRunMode);
  }
};
KX_HOOK_TABLE_LISTED(VIServerNeighbours);
VIServerNeighbours &VIServerHooks();

// Installs the server: start-up's reference tables, the user events 22
// and 25, the refnum check of kind 8, the VI manager's run and diagram
// checks and the closing code's reference hooks.
void InstallVIServerWiring();
// The user-interface side of the VI-reference nodes' posted requests
// (open a VI reference, close a reference, open this application's
// reference) behind the run-time library's callByRefProc, unless one is
// there (virefrequests.cpp).
void InstallVIRefRequests();
// The procedure of a request kind (3 to 7; null for another).
int32 (*VIRefRequestProc(int32 kind))(int32 request);
// The application event handler's part: events 22 and 25.
void VIServerUserEvent(int32 subKind, int32 word);
// Tests: drops every reference and the jars, as before VIServerInit.
void VIServerShutDownForTest();

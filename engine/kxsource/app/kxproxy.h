// Proxy callers: small VIs of kind 8 ("<target>.ProxyCaller") through
// which callers that are not compiled code of this engine (the TCP server,
// the automation server, the call-instrument routine) call a VI through a
// reference reserved for proxied calls. Each reservation owns a data space
// of the proxy caller (its first data space, or a clone) that holds the
// call's parameter table; the call runs the target and reports to the
// reference's op-4 AsyncRef (stages 2 successful, 3 error stop, 4 reset).
#pragma once

#include "hooktable.h"

#include "kxdataspace.h"
#include "kxviserver.h"
#include "mgtypes.h"

// The parameter table's tag and header words; each terminal's entry is
// its data pointer and a word whose bit kPxParamSet marks it set.
constexpr uInt32 kPTABTag = 0x50544142;  // 'PTAB'
constexpr int32 kPxParamTagAt = 128, kPxParamFlagsAt = 120, kPxParamStatusAt = 132;
constexpr int32 kPxParamSet = 0x1;

// PxCallerNew: the proxy caller of the target (found among loaded VIs or
// made) and a data space of it for the caller: 0, 1 (the target must be
// recompiled, or no VI could be made) or 2 (memory).
MgErr PxCallerNew(InstrHandle target, InstrHandle *pxVI, UHandle *pxDS);
// Disposes a data space of the proxy caller; the proxy caller goes with
// its last one.
void PxCallerDispose(InstrHandle pxVI, UHandle pxDS);
// Starts the call of a data space: the set inputs go into the target, the
// target runs; 0, 1000 while the target runs for another call, or the
// start's error.
MgErr PxCallerStart(UHandle pxDS);
// The execution engine's reports of a proxy caller's data space: finished
// (normally or after a reset), stopped on an error, aborted.
void PxCallerDone(UHandle pxDS, Bool32 reset);
void PxCallerErrorStop(UHandle pxDS, MgErr error, const char *text);
void PxCallerAbort(UHandle pxDS);
// The parameter table of a proxy caller's data space (null for another
// handle).
UPtr PxParamTable(UHandle pxDS);

// The target's run reports, from the VI calls' wiring: a target that is
// idle again has finished its call; one whose run was reset finishes as
// reset.
void PxCallerTargetStateChanged(InstrHandle vi);
void PxCallerTargetReset(InstrHandle vi);

// Installs the proxy callers in the VI server and the execution engine.
void InstallProxyWiring();

// ---- Proxy callees ----
// A proxy callee (kind 9, named "<remote VI>@<machine>") stands for a VI of
// a remote engine: the remote VI's connector type, no diagram, and as code
// one 32-byte record shared by all proxy callees (the offset to its
// procedure-table builder, 'i386' at byte 4, 'code' at byte 20) whose run
// procedure hands the call to the TCP client.
constexpr int32 kPxCodeRecordSize = 32;

// Finds or makes the proxy callee: 0, 1 (a connector type that is not a
// sane function type, or a loaded VI of that name of another kind), 1031
// (its connector type would change while another reference holds it
// run-reserved) or 2.
MgErr PxCalleeNew(ConstPStr name, ConstTDPtr connType, InstrHandle *vi, UHandle *ds);
// Installs a VI of kind 9: the shared code record and its data space. 0,
// 1 for another kind, 2 on memory failure (the code word cleared).
MgErr PxCalleeInstall(InstrHandle vi);
// A data space of a reentrant proxy callee (1 when it is not reentrant);
// a clone's disposal; the reentrant mark; the proxy callee's disposal.
MgErr PxCalleeNewDS(InstrHandle vi, UHandle *ds);
void PxCalleeCloneCheck(InstrHandle vi, UHandle clone);
void PxMarkReentrant(InstrHandle vi);
void PxDisposeVI(InstrHandle vi);
// The shared code record (null before the first proxy callee).
UHandle PxCalleeCodeRecord();

// The code procedures of a proxy callee's data space (the table order of
// the engine), and the procedures it holds.
extern "C" DataSpace *PxCalleeProcs(DataSpace *ds);
extern "C" intptr_t PxCalleeInitDS(DataSpace *ds);
extern "C" intptr_t PxCalleeRunProc(DataSpace *ds, QElement *qe);
extern "C" intptr_t PxCalleeResetProc(DataSpace *ds, QElement *qe);
extern "C" intptr_t PxErrorStop(DataSpace *ds, intptr_t code, intptr_t b, intptr_t c);

// ---- What the proxy callees need from the TCP client ----
struct ProxyNeighbours {
  // TSCallRemoteVI (client refnum, the caller's parameter table): starts
  // the remote call; its reply resumes the proxy callee. Empty: 1.
  MgErr (*tsCallRemoteVI)(int32 clientRef, UPtr paramTable) = nullptr;
  // TSSendResetDown: the remote call of the proxy callee is reset. Empty:
  // nothing is sent.
  void (*tsSendResetDown)(InstrHandle proxyCallee) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("tsCallRemoteVI", kxplat::kHookOptional, tsCallRemoteVI);
    v("tsSendResetDown", kxplat::kHookOptional, tsSendResetDown);
  }
};
KX_HOOK_TABLE_LISTED(ProxyNeighbours);
ProxyNeighbours &ProxyHooks();

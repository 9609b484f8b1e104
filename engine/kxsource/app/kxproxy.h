// Proxy callers: small VIs of kind 8 ("<target>.ProxyCaller") through
// which callers that are not compiled code of this engine (the TCP server,
// the automation server, the call-instrument routine) call a VI through a
// reference reserved for proxied calls. Each reservation owns a data space
// of the proxy caller (its first data space, or a clone) that holds the
// call's parameter table; the call runs the target and reports to the
// reference's op-4 AsyncRef (stages 2 successful, 3 error stop, 4 reset).
#pragma once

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

// Dynamic data exchange between programs of one user, offered under the
// platform's names: instances, string handles, a server's name service,
// conversations and execute transactions.
//
// The channel: a server that registers a service name listens on a Unix
// socket named after the service (in lower case) in the private runtime
// folder "dde" (runtimedir.h). Every
// connection is checked: the peer's user id (SO_PEERCRED) must be the
// server's own, else it is closed unheard. A client checks the server the
// same way. The server's callback runs on the thread that made the instance,
// while that thread looks at its messages (a hidden window of the window
// server receives each transaction as a sent message), as the platform runs
// it. Only what the engine uses is offered: connect, execute, disconnect;
// other transaction types are refused with DMLERR_INVALIDPARAMETER.
//
// Frames on the socket: a 4-byte big-endian length, a kind byte, the data.
// Requests and answers are at most 64 KiB; a larger frame ends the
// conversation.
#pragma once

#include <cstdint>
#include <string>

#include "winapi.h"

namespace kxplat {

using HCONV = std::uint32_t;
using HSZ = std::uint32_t;
using HDDEDATA = std::uint32_t;
using PFNCALLBACK = HDDEDATA (*)(UINT type, UINT format, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data,
                                 DWORD data1, DWORD data2);

constexpr UINT XTYP_ERROR = 0x8002, XTYP_ADVDATA = 0x4010, XTYP_ADVREQ = 0x2022, XTYP_ADVSTART = 0x1030,
               XTYP_ADVSTOP = 0x8040, XTYP_EXECUTE = 0x4050, XTYP_CONNECT = 0x1062, XTYP_CONNECT_CONFIRM = 0x8072,
               XTYP_XACT_COMPLETE = 0x8080, XTYP_POKE = 0x4090, XTYP_REGISTER = 0x80A2, XTYP_REQUEST = 0x20B0,
               XTYP_DISCONNECT = 0x80C2, XTYP_UNREGISTER = 0x80D2, XTYP_WILDCONNECT = 0x20E2;
constexpr DWORD APPCLASS_STANDARD = 0, APPCMD_CLIENTONLY = 0x10, CBF_FAIL_ADVISES = 0x4000,
                CBF_FAIL_EXECUTES = 0x8000, CBF_SKIP_REGISTRATIONS = 0x80000, CBF_SKIP_UNREGISTRATIONS = 0x100000;
constexpr UINT DNS_REGISTER = 1, DNS_UNREGISTER = 2;
constexpr HDDEDATA DDE_FACK = 0x8000, DDE_FBUSY = 0x4000, DDE_FNOTPROCESSED = 0;
constexpr UINT DMLERR_NO_ERROR = 0, DMLERR_DLL_NOT_INITIALIZED = 0x4003, DMLERR_EXECACKTIMEOUT = 0x4005,
               DMLERR_INVALIDPARAMETER = 0x4006, DMLERR_NOTPROCESSED = 0x4009, DMLERR_NO_CONV_ESTABLISHED = 0x400A,
               DMLERR_SYS_ERROR = 0x400F;
constexpr int CP_WINANSI = 1004;

// 0 with a new instance id in *instance (0 on entry), or an error.
UINT DdeInitializeA(DWORD *instance, PFNCALLBACK callback, DWORD commands, DWORD reserved);
// Ends the instance: its service stops listening, its conversations close.
BOOL DdeUninitialize(DWORD instance);
UINT DdeGetLastError(DWORD instance);

HSZ DdeCreateStringHandleA(DWORD instance, const char *text, int codePage);
BOOL DdeFreeStringHandle(DWORD instance, HSZ hsz);
// The text's length; copied (zero-terminated, cut to fit) when out is given.
DWORD DdeQueryStringA(DWORD instance, HSZ hsz, char *out, DWORD max, int codePage);
// 0 when the texts are equal without regard to case, -1 or 1 by order.
int DdeCmpStringHandles(HSZ a, HSZ b);

// Registers (starts listening) or unregisters the service; non-zero on
// success.
HDDEDATA DdeNameService(DWORD instance, HSZ service, HSZ reserved, UINT command);

// A conversation with the service on the topic; 0 when no server answers or
// it refuses (DMLERR_NO_CONV_ESTABLISHED).
HCONV DdeConnect(DWORD instance, HSZ service, HSZ topic, void *context);
BOOL DdeDisconnect(HCONV conv);
// XTYP_EXECUTE only: the data go to the server, whose answer comes back in
// *result; non-zero when it acknowledged (DDE_FACK). 0 otherwise, with
// DMLERR_NOTPROCESSED when it answered without acknowledging and
// DMLERR_EXECACKTIMEOUT when no answer came within the time (the
// conversation is then closed).
HDDEDATA DdeClientTransaction(const BYTE *data, DWORD length, HCONV conv, HSZ item, UINT format, UINT type,
                              DWORD timeoutMs, DWORD *result);
// Copies up to max bytes of the data from the offset; with a null buffer the
// size of the data.
DWORD DdeGetData(HDDEDATA data, BYTE *out, DWORD max, DWORD offset);

// Connections the servers of this process closed because the peer was
// another user (tests read it).
int DdeRefusedPeers();

}  // namespace kxplat

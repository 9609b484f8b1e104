// The VI server over TCP, server side: a listener on the configured port,
// clients admitted by the TCP access list, and one connection record per
// client that reads headers and data, answers hello, bye and the requests
// of the VI server's messages against this engine (ThisApp), and queues
// its replies. Everything runs on the thread that delivers the connection
// manager's completions and user event 24 (the user-interface thread).
#pragma once

#include <cstdint>
#include <string>

#include "mgpath.h"
#include "mgtypes.h"
#include "wevent.h"

// Connection states.
enum : int32 {
  kConnConnecting = 0,
  kConnIdle = 1,
  kConnClosing = 2,
  kConnNew = 3,
  kConnReading = 4,
  kConnWriting = 5,
  kConnReadWrite = 6
};
// Connection flags.
enum : int32 { kConnServerSide = 0x1, kConnGreeted = 0x2 };

// User event 24 selectors.
enum : int32 {
  kTSListenAgain = 0,
  kTSGetVIRef = 1,
  kTSResetDown = 2,
  kTSAppMethod = 3,
  kTSVIMethod = 4
};

MgErr TCPServerInit();
void TCPServerStop();
// Starts (1) or stops (0) the listener; 0 or the start error.
MgErr TCPServerSetState(Bool32 on);
// Whether the listener runs; with a text, also the status line.
Bool32 TCPServerStatus(PStr text);
// Closes every server-side connection.
void TCPServerShutDown();
// The number of connections (0 before the table exists).
int32 TSConnTableSize();
// The port the listener runs on (0 when stopped).
int32 TSListenPort();
// The handler of user event 24.
void TSHandlePostedEvent(const WEvent *event);
// A line of the log: side 0 client, 1 server, 2 client sending, 3 server
// sending.
void TSLog(int32 side, const char *title, const char *format, ...);
std::string PrintTCPServerInfo();
// The log file: on (created at the log path, replacing one there) or off;
// the path (the log reopens there when it is on); the path and whether
// the log is on.
MgErr TSSetLogging(Bool32 on, const char *title);
MgErr TSSetLogPath(Path path, const char *title);
void TSGetLogPath(Path out, Bool32 *logging);

// ---- The client side: a remote engine as an application ----
struct AsyncRef;
typedef void (*AsyncCompletion)(AsyncRef *ref);
// Opens an application refnum of the engine serving at machine:port. The
// empty name gives -1 (this engine) and 0; otherwise 0 with a refnum ready,
// 55 with the refnum and an AsyncRef (op kAsyncGetAppRefOp) that completes
// once the connection is greeted, 1 when such an open has no completion
// or out argument (it is abandoned), or the error (54 for a name that does
// not resolve; nothing is left behind).
MgErr TSOpenAppRef(ConstPStr machine, int32 port, int32 *refOut, AsyncCompletion completion, AsyncRef **asyncOut);
MgErr NewAppRefObjByTCP(ConstPStr machine, int32 port, int32 *refOut, AsyncCompletion completion,
                        AsyncRef **asyncOut);
// The number of remote application objects alive.
int32 TSClientCount();

// Fills the application's and the VI server's hooks.
void InstallTCPServerWiring();

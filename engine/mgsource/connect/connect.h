/* The network connection manager: TCP connections and listeners that never
   block a thread. Every connection and listener is a cookie of one jar;
   every socket is non-blocking and reports its events to the frame window
   as message 1024 (NCSocketNotify). An operation is tried at once; when it
   cannot finish now it answers 55 (pending) and later calls its callback
   exactly once, never while a lock of the manager is held. Any other
   answer means the operation has finished and no callback follows.

   Time limits are milliseconds: -1 waits forever, 0 does not wait, a
   positive limit ends the operation with 56 when it is reached. Addresses
   and ports of an NCAddress are in network byte order. */
#ifndef CONNECT_H
#define CONNECT_H
#include "mgcookie.h"
#include "mgerrors.h"
#include "mgtypes.h"
#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int32 reserved; /* 0 */
  uInt32 address; /* IPv4, network byte order; 0 = any */
  uInt16 port;    /* network byte order */
} NCAddress;

/* What a callback is handed: for kind 2 w3 is the new connection and w4 to
   w6 the peer's NCAddress words; for kinds 3 and 4 w3 is the requested
   count, w4 the count done and w5 the buffer. */
typedef struct {
  int32 kind, error, arg, w3, w4, w5, w6;
} NCCompletion;

enum {
  ncNonEvent = 0,
  ncConnectCompleted = 1,
  ncNewConnection = 2,
  ncReadCompleted = 3,
  ncWriteCompleted = 4,
  ncDataAvailable = 5 /* named, never produced */
};

/* Read modes: standard (the whole count), buffered (the whole count or
   nothing), CR LF (up to and including the first CR LF), immediate (as
   soon as any byte is there). */
enum { ncStandardRead = 0, ncBufferedRead = 1, ncCRLFRead = 2, ncImmediateRead = 3 };

/* The network errors are those of mgerrors.h, 53 to 66. */

/* The callback's result is ignored. */
typedef int32 (*NCCallback)(NCCompletion *completion, MagicCookie connection);

/* Called by the window manager at start and exit. */
MgErr NCCreateMutexes(void);
void NCShutdown(void);

MgErr NCCreateListener2(const NCAddress *address, MagicCookie *listener);
MgErr NCWaitOnListen(MagicCookie listener, int32 timeLimit, NCCallback callback, int32 arg, MagicCookie *connection,
                     NCAddress *peer);
MgErr NCConnect2(const NCAddress *local, const NCAddress *remote, NCCallback callback, int32 arg, int32 timeLimit,
                 MagicCookie *connection);
/* `count` holds the number wanted on entry and the number delivered on
   return (0 while pending). */
MgErr NCRead2(MagicCookie connection, UPtr buffer, int32 *count, int32 timeLimit, NCCallback callback, int32 arg,
              int32 mode);
MgErr NCWrite2(MagicCookie connection, const void *buffer, int32 *count, int32 timeLimit, NCCallback callback,
               int32 arg);
MgErr NCClose(MagicCookie connection);
/* Detaches every pending operation of `callback` with argument `arg`: its
   callback is never called and its buffer never touched again. A pending
   read or write ends (bytes it moved so far are lost), a pending connect
   closes its connection, a wait on a listener ends and leaves the listener
   open. A completion already being delivered on another thread is waited
   for. For a caller whose waiting party goes away (a VI reset or stopped). */
void NCCancel(NCCallback callback, int32 arg);

/* A host name (a length-byte string; empty or null: this machine) to its
   address; a name of digits and points only converts without a look-up;
   54 and 0 when it cannot be resolved. */
MgErr NCStrToIP2(ConstPStr name, uInt32 *address);
/* The address's host name (or its dotted form when numbersOnly is set or
   the look-up fails), as a length-byte string of at most 255 characters. */
MgErr NCIPToStr2(uInt32 address, PStr name, Bool32 numbersOnly);
/* This machine's host name; false when it cannot be had. */
Bool32 NCHostName(PStr name);

MgErr NCGetSocket(MagicCookie connection, int32 *socket);
Bool32 NCIsConnection(int32 value);
/* Message 1024 of the frame window: the socket and the event word. */
void NCSocketNotify(uInt32 socket, int32 event);
/* Every connection and the free parameter blocks, on debug output. */
void NCWalkTable(void);

/* Old entries: a debug line and 53. */
MgErr NCCreateListener(void);
MgErr NCAbortListener(void);
MgErr NCConnect(int32 a, int32 b, int32 c, int32 d, int32 e, int32 f);
MgErr NCConnectTo(int32 a, int32 b, int32 c, int32 d, int32 e);
MgErr NCRead(void);
MgErr NCWrite(void);
MgErr NCStrToIP(void);
MgErr NCIPToStr(void);

/* The manager's code for a socket error. */
MgErr SockToMgErr(int32 socketError);

#ifdef __cplusplus
}
#endif
#endif

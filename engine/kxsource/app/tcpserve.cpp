/*
 * Runs both ends of a TCP message link between engines: it listens for client machines and serves
 * their property, method and VI reference requests, and it lets this engine open a remote one as
 * an application reference. Both kinds of connection live in one table under integer ids and share
 * the queueing and reading code, which branches on the server-side flag. PumpRead and PumpWrite
 * start transfers, callbacks resume them, and the header and data handlers decide what is read
 * next. Sending or handling a message may destroy its connection, so it is looked up again by id.
 */
#include "kxtcpserve.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "connect.h"
#include "kxappmenus.h"
#include "kxappneighbours.h"
#include "kxcfgkeys.h"
#include "kxsettings.h"
#include "kxsrvraccs.h"
#include "kxinstr.h"
#include "kxproxy.h"
#include "kxtcpmsg.h"
#include "kxuserevents.h"
#include "kxviserver.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgerrors.h"
#include "mainchain.h"
#include "mgprintf.h"
#include "mgrsrc.h"
#include "mgstring.h"

namespace {

constexpr MgErr kErrAccessDenied = 1032;   // the access list or a switch refuses
constexpr MgErr kErrBadRefnum = 1026;      // not a reference of this client
constexpr MgErr kErrBadProtocol = 1037;    // a hello of another protocol level
constexpr MgErr kErrPasswordInClear = 1040;
// Unwanted message data is read in pieces of at most this size into the connection's scratch
// buffer, so its length never decides an allocation.
constexpr int32 kSkipChunk = 512;
constexpr int32 kTCPStatusList = 30060;  // 'STR#' of the status line
// The most connections one client machine may hold at once.
constexpr int32 kMaxConnPerHost = 16;
// A client says hello within this time of connecting, and the data of a
// message follow its header within this time (milliseconds); a greeted
// connection may stay idle.
constexpr int32 kHelloTimeLimit = 10000;
constexpr int32 kDataTimeLimit = 60000;
// The most connections in all.
constexpr int32 kMaxConnections = 64;

// Says which buffer the current read fills (hdrBuf, data or scratch) and so which handler ReadDone
// calls when the read completes.
enum ReadKind : int32 { kReadHeader, kReadData, kReadSkip };

// A message stays at the front of its queue until its write has completed, because the network
// call is given a pointer into these bytes. Appending further messages to the deque does not move
// it.
struct OutMsg {
  std::vector<uInt8> bytes;  // header (wire form) and data
  bool closeAfter = false;   // the bye: the connection closes once it has gone
};

// One connection of either direction; the kConnServerSide flag tells them apart. The object sits
// behind a unique_ptr because readBuf points into the object itself, so it must not be moved or
// copied while a read is set up.
struct ConnInfo {
  int32 cookie = 0;
  MagicCookie nc = 0;
  uInt32 address = 0;
  uInt8 name[256] = {0};
  int32 flags = 0;
  int32 state = kConnNew;
  SrvMsgHeader hdr{};
  uInt8 hdrBuf[kSrvHeaderSize] = {0};
  std::vector<uInt8> data;
  uInt8 scratch[kSkipChunk] = {0};
  int32 readKind = kReadHeader;
  // Bytes of the current message still to be thrown away; counted down by ReadDone.
  int32 skipLeft = 0;
  UPtr readBuf = nullptr;
  // The exact number of bytes the read must deliver; ReadDone takes any other count as a closed
  // connection.
  int32 readWant = 0;
  bool readNext = false;  // a read is set up and not yet started
  std::deque<OutMsg> queue;
  // Set while a write waits for its callback. PumpWrite returns at once when it is set, which
  // keeps messages whole and in queue order.
  bool writing = false;
  // References opened on behalf of this client. The list is both the permission check for later
  // requests (OwnsRef) and the list of what CloseNow must release.
  std::vector<VIRefNum> serverRefList;
  // The client side: the application object it serves, the server's port
  // and the remote VI references {local refnum, server refnum}.
  struct TSAppRefObj *owner = nullptr;
  uInt16 port = 0;
  std::vector<std::pair<VIRefNum, int32>> clientPairList;
};

// A request handed to user event 24.
struct Posted {
  // The connection's id and not a pointer, since the connection may be closed before the event is
  // handled.
  int32 conn;
  int32 code;
  int32 uniqueId;
  std::vector<uInt8> data;
};

// The state shared by both directions. Connection ids and tickets are separate counters, so the
// same number may name a connection in one map and a waiting request in the other.
struct ServerState {
  MagicCookie listener = 0;
  int32 port = 0;
  // Result of the last attempt to turn the server on; TCPServerStatus shows it when no listener is
  // running.
  MgErr lastErr = 0;
  // Set around our own closing of the listener, so that a callback arriving meanwhile does not
  // close it a second time.
  bool closing = false;
  bool tableMade = false;
  bool logging = false, details = false;
  std::map<int32, std::unique_ptr<ConnInfo>> connTable;
  // Starts at 1 because 0 in TSAppRefObj::conn means that there is no connection.
  int32 nextId = 1;
  std::map<int32, Posted> posted;
  int32 nextTicket = 1;
  FileDesc logFile = nullptr;
  Path logPath = nullptr;
} gTS;

// Gives null once a connection has been erased. Callers use this after a send or a completion to
// learn whether their pointer still holds.
ConnInfo *Find(int32 id) {
  auto it = gTS.connTable.find(id);
  if (it == gTS.connTable.end()) return nullptr;
  return it->second.get();
}

// Used by the transfer callbacks, whose connection may have gone before the completion arrives;
// that case is logged and otherwise ignored.
ConnInfo *ResolveConnID(int32 id) {
  ConnInfo *c = Find(id);
  if (!c) DBPrintf("ResolveConnID: could not resolve 0x%08lx", static_cast<unsigned long>(id));
  return c;
}

// Control characters of a peer's or a VI's name are shown as "?" in the log.
std::string Printable(const uInt8 *p, int32 n) {
  std::string s(reinterpret_cast<const char *>(p), std::size_t(std::max<int32>(n, 0)));
  for (char &ch : s)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
  return s;
}
// Names are Pascal strings: byte 0 is the length and the text starts at byte 1.
std::string PeerName(const ConnInfo *c) { return Printable(c->name + 1, c->name[0]); }

void Dotted(uInt32 address, char out[16]) {
  const auto *b = reinterpret_cast<const uInt8 *>(&address);
  std::snprintf(out, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

int32 NCCallbackRead(NCCompletion *completion, MagicCookie connection);
int32 NCCallbackWrite(NCCompletion *completion, MagicCookie connection);
void CloseNow(ConnInfo *c, MgErr err);
void PumpRead(int32 id);
void PumpWrite(int32 id);
// The client side (below).
void ClientHeaderRead(ConnInfo *c);
void ClientDataRead(ConnInfo *c);
void ClientCloseNow(ConnInfo *c, MgErr err);

void LogHeader(int32 side, const char *title, const ConnInfo *c, const SrvMsgHeader &h) {
  TSLog(side, title, "hdr={err=%2ld; uID=0x%08lx; len=%3ld; msg=\"%s\"}\n\t\tconn @0x%lx; cookie=0x%08lx; \"%s\"",
        static_cast<long>(h.error), static_cast<unsigned long>(h.uniqueId), static_cast<long>(h.dataLength),
        SrvMessageName(h.code), static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(c)),
        static_cast<unsigned long>(c->cookie), PeerName(c).c_str());
}

// ---- Sending ----

MgErr Queue(ConnInfo *c, int32 code, MgErr error, int32 uniqueId, const std::vector<uInt8> &data,
            bool closeAfter = false) {
  // A connection that has not begun to connect, or that is already closing, takes no messages. The
  // test for closing also stops a release or a completion run during the close from queueing more.
  if (c->state == kConnNew || c->state == kConnClosing) return ncConnClosedErr;
  OutMsg m;
  // The whole message is built before it joins the queue, so running out of memory here leaves the
  // queue untouched and the caller can report mFullErr.
  try {
    m.bytes.resize(kSrvHeaderSize + data.size());
  } catch (const std::bad_alloc &) {
    return mFullErr;
  }
  const SrvMsgHeader h{error, code, uniqueId, int32(data.size())};
  SrvHeaderToWire(h, m.bytes.data());
  if (!data.empty()) std::memcpy(m.bytes.data() + kSrvHeaderSize, data.data(), data.size());
  m.closeAfter = closeAfter;
  LogHeader((c->flags & kConnServerSide) ? 3 : 2, "Sending message", c, h);
  c->queue.push_back(std::move(m));
  // This may write at once, fail and close the connection, which destroys c. A result of mgNoErr
  // therefore means that the message was queued, not that it was sent or that c still exists.
  PumpWrite(c->cookie);
  return mgNoErr;
}

// The error goes in the header and the text travels as the message's data, which is why receivers
// read data for a header with an error even when its code normally has none.
void ReplyError(ConnInfo *c, int32 code, MgErr error, int32 uniqueId, const char *text) {
  Queue(c, code, error, uniqueId, SrvErrorData(text));
}

// These four helpers keep in one state value whether a read, a write or both are under way. For
// example, a write starting during a read turns Reading into ReadWrite; when the read ends first
// the state is Writing, and after the write it is Idle.
void WriteStarted(ConnInfo *c) { c->state = c->state == kConnReading ? kConnReadWrite : kConnWriting; }
void WriteEnded(ConnInfo *c) { c->state = c->state == kConnReadWrite ? kConnReading : kConnIdle; }
void ReadStarted(ConnInfo *c) { c->state = c->state == kConnWriting ? kConnReadWrite : kConnReading; }
void ReadEnded(ConnInfo *c) { c->state = c->state == kConnReadWrite ? kConnWriting : kConnIdle; }

// The message at the head of the queue has gone.
void MessageSent(ConnInfo *c) {
  // Taken before the pop, which destroys the message that holds the flag.
  const bool close = c->queue.front().closeAfter;
  c->queue.pop_front();
  if (close) CloseNow(c, 1);
}

// Writes queued messages until one has to wait, the queue is empty or the connection is gone. The
// connection is looked up on each turn because both MessageSent and CloseNow may have erased it.
void PumpWrite(int32 id) {
  for (;;) {
    ConnInfo *c = Find(id);
    if (!c || c->writing || c->queue.empty() || c->state == kConnClosing) return;
    OutMsg &m = c->queue.front();
    int32 n = int32(m.bytes.size());
    WriteStarted(c);
    const MgErr err = NCWrite2(c->nc, m.bytes.data(), &n, -1, NCCallbackWrite, id);
    // The message stays at the front with its bytes in place; NCCallbackWrite removes it and calls
    // PumpWrite again.
    if (err == ncInProgress) {
      c->writing = true;
      return;
    }
    // The write finished or failed at once, so the state is put back here instead of in the
    // callback.
    WriteEnded(c);
    if (err) {
      CloseNow(c, err);
      return;
    }
    MessageSent(c);
  }
}

int32 NCCallbackWrite(NCCompletion *completion, MagicCookie connection) {
  DBPrintf("TSWriteCallback: connID=0x%08lx, nc=0x%08lx, err=%ld", static_cast<unsigned long>(completion->arg),
           static_cast<unsigned long>(connection), static_cast<long>(completion->error));
  ConnInfo *c = ResolveConnID(completion->arg);
  if (!c) return 0;
  // Must be cleared before PumpWrite is called below, which would otherwise return without sending
  // the next message.
  c->writing = false;
  WriteEnded(c);
  if (completion->error) {
    CloseNow(c, completion->error);
    return 0;
  }
  // Kept aside because MessageSent closes the connection after a bye, and c is then gone.
  const int32 id = c->cookie;
  if (!c->queue.empty()) MessageSent(c);
  PumpWrite(id);
  return 0;
}

// ---- Closing ----

void CloseNow(ConnInfo *c, MgErr err) {
  // The state doubles as a guard: releasing references or ending operations below can lead back
  // here, and the second call must do nothing.
  if (c->state == kConnClosing) return;
  c->state = kConnClosing;
  if (!(c->flags & kConnServerSide)) {
    ClientCloseNow(c, err);
    return;
  }
  const int32 id = c->cookie;
  TSLog(1, "Closing connection", "SERVER closing ref=0x%08lx; \"%s\"; err=%ld", static_cast<unsigned long>(id),
        PeerName(c).c_str(), static_cast<long>(err));
  // Both transfers are cancelled before the table entry is erased, since their buffers belong to
  // the connection and are freed with it.
  NCCancel(NCCallbackRead, id);
  NCCancel(NCCallbackWrite, id);
  for (VIRefNum ref : c->serverRefList) {
    if (gTS.details) DBPrintf("TSCloseConnection: releasing leftover server ref 0x%08lx", static_cast<unsigned long>(ref));
    VIRefRelease(ref);
  }
  c->serverRefList.clear();
  // Requests still waiting for user event 24 go with the connection.
  for (auto it = gTS.posted.begin(); it != gTS.posted.end();)
    it = it->second.conn == id ? gTS.posted.erase(it) : std::next(it);
  if (c->nc) NCClose(c->nc);
  // Destroys c. A caller must not touch its pointer after CloseNow and has to use an id saved
  // earlier.
  gTS.connTable.erase(id);
}

// 1 for a connection that never started, else 0. With error 0 the bye goes
// first and the connection closes once it has gone.
int32 TSCloseConnection(ConnInfo *c, MgErr err) {
  if (c->state == kConnNew) return 1;
  if (c->state == kConnClosing) return 0;
  const int32 bye = (c->flags & kConnServerSide) ? kSrvServerBye : kSrvClientBye;
  // A connection still being made cannot carry a bye and is closed directly, as is one whose bye
  // cannot be queued. After a successful Queue the bye may already have gone and the connection
  // with it, so c is not used again.
  if (err == 0 && c->state != kConnConnecting && Queue(c, bye, 0, 0, {}, true) == mgNoErr) return 0;
  CloseNow(c, err);
  return 0;
}

// ---- Receiving ----

void StartHeaderRead(ConnInfo *c) {
  // Only describes the next read; PumpRead starts it. Handlers can thus prepare a read from inside
  // a completion without nesting network calls.
  c->readKind = kReadHeader;
  c->readBuf = c->hdrBuf;
  c->readWant = kSrvHeaderSize;
  c->readNext = true;
}

void StartSkip(ConnInfo *c, int32 length) {
  // Discards the given number of bytes and then goes on to the next header. With 1300 bytes the
  // reads are 512, 512 and 276; a length of 0 sets up the header read at once.
  c->skipLeft = length;
  if (length <= 0) {
    StartHeaderRead(c);
    return;
  }
  c->readKind = kReadSkip;
  c->readBuf = c->scratch;
  c->readWant = std::min(length, kSkipChunk);
  c->readNext = true;
}

// Prepares the buffer for the message's data. When it cannot be allocated the data is skipped
// instead, so the stream stays in step and the connection goes on; the caller still gets the error
// and can answer the request.
MgErr StartDataRead(ConnInfo *c) {
  try {
    c->data.assign(std::size_t(c->hdr.dataLength), 0);
  } catch (const std::bad_alloc &) {
    TSLog(1, "Starting data read", "could not allocate %ld byte read buffer for msg=\"%s\"",
          static_cast<long>(c->hdr.dataLength), SrvMessageName(c->hdr.code));
    StartSkip(c, c->hdr.dataLength);
    return mFullErr;
  }
  // A read of 0 bytes is still set up, so that an empty message reaches HandleDataRead by the
  // usual path; PumpRead completes it without a network call.
  if (c->hdr.dataLength == 0) {
    c->readKind = kReadData;
    c->readWant = 0;
    c->readNext = true;
    return mgNoErr;
  }
  c->readKind = kReadData;
  c->readBuf = c->data.data();
  c->readWant = c->hdr.dataLength;
  c->readNext = true;
  return mgNoErr;
}

// The reply code of a request that has one.
int32 ReplyOf(int32 code) {
  // Gives -1 for messages that are not answered, which HandleHeaderRead tests before it sends an
  // error reply.
  switch (code) {
    case kSrvAppPropertyRequest: return kSrvAppPropertyReply;
    case kSrvVIPropertyRequest: return kSrvVIPropertyReply;
    case kSrvGetVIRefRequest: return kSrvGetVIRefReply;
    case kSrvCallVIRequest: return kSrvCallVIReply;
    case kSrvAppMethodRequest: return kSrvAppMethodReply;
    case kSrvVIMethodRequest: return kSrvVIMethodReply;
    default: return -1;
  }
}

// A refnum sent by a client counts only when it was opened over that same connection; one that is
// valid in this engine but was opened by another client is refused.
bool OwnsRef(const ConnInfo *c, VIRefNum ref) {
  return std::find(c->serverRefList.begin(), c->serverRefList.end(), ref) != c->serverRefList.end();
}

void PostRequest(ConnInfo *c, int32 selector) {
  // Defers a request to a user event. The event carries just the ticket, and the request itself
  // waits in the posted map.
  const int32 ticket = gTS.nextTicket++;
  // Code and unique id are copied because c->hdr is overwritten by the next header, which may be
  // read before the event is handled. The data is moved out, not copied.
  gTS.posted[ticket] = Posted{c->cookie, c->hdr.code, c->hdr.uniqueId, std::move(c->data)};
  c->data.clear();
  if (PostUserEvent(-2, kUETCPServer, selector, ticket, 0, 0, 0, 0, 0) != mgNoErr) {
    // Without an event nobody would pick the entry up, so it is taken back and the client hears of
    // the failure at once.
    gTS.posted.erase(ticket);
    ReplyError(c, ReplyOf(c->hdr.code), mFullErr, c->hdr.uniqueId, "Error");
  }
}

// Served directly in the read completion, without a posted event, so its reply can overtake that
// of an earlier method or open request. The client matches replies by unique id and not by order.
void ServePropertyRequest(ConnInfo *c) {
  const int32 code = c->hdr.code, reply = ReplyOf(code);
  SrvParamVector v;
  MgErr err = SrvReadParamVector(code, c->data.data(), int32(c->data.size()), &v, nullptr);
  MgErr entryErr = 0;
  int32 entryIndex = 0;
  uInt8 errText[256] = {0};
  if (!err) {
    // The items are handed over in place as AttrVectorEntry, so the two layouts must stay the
    // same. Values are read into and written out of this one vector, which then becomes the reply.
    auto *vector = reinterpret_cast<AttrVectorEntry *>(v.items.data());
    const int32 n = int32(v.items.size());
    if (code == kSrvAppPropertyRequest) {
      TSLog(1, SrvMessageName(code), "nAttrs=%ld", static_cast<long>(n));
      // The calls are marked with kSrvNetworkCaller, so that the operation knows that the request
      // came over the network.
      err = AppRefAttrVector(kThisAppRef, n, vector, kSrvNetworkCaller, &entryErr, &entryIndex, errText, nullptr,
                             nullptr);
    } else if (!OwnsRef(c, VIRefNum(v.viRefnum))) {
      err = kErrBadRefnum;
    } else {
      TSLog(1, SrvMessageName(code), "viRef=0x%08lx; nAttrs=%ld", static_cast<unsigned long>(v.viRefnum),
            static_cast<long>(n));
      err = VIRefAttrVector(VIRefNum(v.viRefnum), n, vector, kSrvNetworkCaller, &entryErr, &entryIndex, errText,
                            nullptr, nullptr);
    }
  }
  std::vector<uInt8> out;
  if (!err) {
    // The wire names the failing item only (0 when none): the vector
    // operation's index points past the last item when all went well.
    v.failIndex = entryErr ? entryIndex : 0;
    v.failError = entryErr;
    err = SrvWriteParamVector(reply, v, &out);
  }
  // Freed after the reply has been written to out, and on the error paths too, since reading may
  // have filled part of it.
  SrvFreeParamVector(&v);
  if (err)
    ReplyError(c, reply, err, c->hdr.uniqueId, "Error");
  else
    Queue(c, reply, 0, c->hdr.uniqueId, out);
}

// Acts on a message whose data has fully arrived. On the server side, property requests are
// answered here and method and open requests are posted; afterwards the next header read is set up
// unless the connection has gone.
void HandleDataRead(ConnInfo *c) {
  if (!(c->flags & kConnServerSide)) {
    ClientDataRead(c);
    return;
  }
  LogHeader(1, "Receiving message (with data)", c, c->hdr);
  // Saved now, because the replies sent below may close the connection.
  const int32 id = c->cookie;
  if (c->hdr.error != 0) {
    // A request carrying an error is ignored; a hello or bye with one ends
    // the connection.
    if (c->hdr.code == kSrvClientHello || c->hdr.code == kSrvClientBye) {
      CloseNow(c, c->hdr.error);
      return;
    }
  } else {
    switch (c->hdr.code) {
      case kSrvAppPropertyRequest:
      case kSrvVIPropertyRequest: ServePropertyRequest(c); break;
      case kSrvGetVIRefRequest: PostRequest(c, kTSGetVIRef); break;
      case kSrvAppMethodRequest: PostRequest(c, kTSAppMethod); break;
      case kSrvVIMethodRequest: PostRequest(c, kTSVIMethod); break;
      case kSrvCallVIRequest:
        if (!Settings().key[kCfgServerViCallsEnabled])
          ReplyError(c, kSrvCallVIReply, kErrAccessDenied, c->hdr.uniqueId, "Error");
        else
          ReplyError(c, kSrvCallVIReply, mgNotSupported, c->hdr.uniqueId, "Error");
        break;
      default: break;
    }
  }
  if ((c = Find(id)) == nullptr || c->state == kConnClosing) return;
  // The buffer is emptied and asked to shrink, so that an idle connection need not hold on to the
  // memory of its last large message.
  c->data.clear();
  c->data.shrink_to_fit();
  StartHeaderRead(c);
}

// Decides from the header alone what happens to the rest of the message: the connection is closed,
// the data is read, or the message is handled now and leftover data is skipped.
void HandleHeaderRead(ConnInfo *c) {
  if (!(c->flags & kConnServerSide)) {
    ClientHeaderRead(c);
    return;
  }
  c->hdr = SrvHeaderFromWire(c->hdrBuf);
  const SrvMsgHeader &h = c->hdr;
  // Checked before anything else uses the header, since dataLength decides how much is allocated
  // and read next.
  if (!SrvHeaderAcceptable(h)) {
    LogHeader(1, "Bad header", c, h);
    CloseNow(c, kSrvMsgMismatch);
    return;
  }
  // Nothing before the hello.
  if (!(c->flags & kConnGreeted) && h.code != kSrvClientHello) {
    LogHeader(1, "Message before hello", c, h);
    CloseNow(c, kErrBadProtocol);
    return;
  }
  const int32 flags = SrvMessageFlags(h.code);
  // The data is skipped and no answer is sent. Unlike a bad header, this does not end the
  // connection on the server side; ClientHeaderRead is stricter.
  if (!(flags & kSrvMsgFromClient)) {
    DBPrintf("TSHandleHeaderRead: message %ld of the wrong direction", static_cast<long>(h.code));
    StartSkip(c, h.dataLength);
    return;
  }
  // A message with an error carries error text, so its data is read whatever its code.
  if (h.error != 0 || (flags & kSrvMsgHasData)) {
    if (const MgErr err = StartDataRead(c)) {
      DBPrintf("TSHandleHeaderRead: error %ld from TSStartDataRead on conn 0x%08lx", static_cast<long>(err),
               static_cast<unsigned long>(c->cookie));
      // Only requests that have a reply code get one, and a message that itself carried an error
      // is not answered. The skip set up by StartDataRead then clears the unread data.
      if (ReplyOf(h.code) >= 0 && h.error == 0) ReplyError(c, ReplyOf(h.code), err, h.uniqueId, "reading data");
    }
    return;
  }
  LogHeader(1, "Receiving message (no data)", c, h);
  const int32 id = c->cookie;
  switch (h.code) {
    case kSrvClientHello:
      // In a hello the unique id field carries the protocol level, in both directions.
      if (h.uniqueId == kSrvProtocolLevel) {
        c->flags |= kConnGreeted;
        Queue(c, kSrvServerHello, 0, kSrvProtocolLevel, {});
      } else {
        Queue(c, kSrvServerHello, kErrBadProtocol, kSrvProtocolLevel, SrvErrorData("Bad protocol level"), true);
        // The connection closes once the refusal has gone; nothing more is read.
        return;
      }
      break;
    case kSrvReleaseVIRef: {
      const VIRefNum ref = VIRefNum(h.uniqueId);
      auto it = std::find(c->serverRefList.begin(), c->serverRefList.end(), ref);
      if (it == c->serverRefList.end()) {
        DBPrintf("TSHandleHeaderRead: kTSReleaseRef: couldn't find viRef 0x%08lx in serverRefList",
                 static_cast<unsigned long>(ref));
      } else {
        // Taken off the list before the release, so that a close caused by it cannot release the
        // reference a second time.
        c->serverRefList.erase(it);
        VIRefRelease(ref);
      }
      break;
    }
    case kSrvClientBye: CloseNow(c, 0); return;
    // Needs no ticket: the connection id and the refnum fit into the event itself.
    case kSrvResetDownRequest:
      if (PostUserEvent(-2, kUETCPServer, kTSResetDown, c->cookie, h.uniqueId, 0, 0, 0, 0) != mgNoErr)
        DBPrintf("TSHandleHeaderRead: reset down cannot be posted");
      break;
    default:
      DBPrintf("TSHandleHeaderRead: unexpected message %ld", static_cast<long>(h.code));
      break;
  }
  // The hello's reply may have failed and closed the connection, so c is fetched again before the
  // next read is set up.
  if ((c = Find(id)) == nullptr || c->state == kConnClosing) return;
  // A message that should have no data may still announce some; those bytes must be consumed, or
  // they would be taken for the next header.
  StartSkip(c, h.dataLength);
}

// A read has completed with `count` bytes.
void ReadDone(ConnInfo *c, MgErr err, int32 count) {
  // The read asks for an exact count, so a smaller one without an error means that the other side
  // closed in mid-message.
  if (!err && count != c->readWant) err = ncConnClosedErr;
  if (err) {
    CloseNow(c, err);
    return;
  }
  switch (c->readKind) {
    case kReadHeader: HandleHeaderRead(c); break;
    case kReadData: HandleDataRead(c); break;
    case kReadSkip:
      c->skipLeft -= count;
      // Called with what is left: the next piece, or the next header once nothing remains.
      StartSkip(c, c->skipLeft);
      break;
    default: break;
  }
}

// Starts the read that was set up and handles it when it completes at once. Being a loop, it does
// not deepen the stack when many messages are already waiting.
void PumpRead(int32 id) {
  for (;;) {
    ConnInfo *c = Find(id);
    if (!c || !c->readNext || c->state == kConnClosing) return;
    // Cleared before the handler runs, which sets it again for a further read. A handler that
    // leaves it cleared ends the reading, as after a refused hello.
    c->readNext = false;
    int32 n = c->readWant;
    if (n == 0) {
      ReadDone(c, 0, 0);
      continue;
    }
    ReadStarted(c);
    // Data and skipped bytes get 60 seconds a read. A header has no limit on a greeted connection
    // and 10 seconds before that, which also bounds the client's wait for the server's hello.
    const int32 limit = c->readKind != kReadHeader ? kDataTimeLimit : (c->flags & kConnGreeted) ? -1 : kHelloTimeLimit;
    const MgErr err = NCRead2(c->nc, c->readBuf, &n, limit, NCCallbackRead, id, ncStandardRead);
    // The state stays at reading until NCCallbackRead resets it and goes on from there.
    if (err == ncInProgress) return;
    ReadEnded(c);
    ReadDone(c, err, n);
  }
}

int32 NCCallbackRead(NCCompletion *completion, MagicCookie connection) {
  DBPrintf("TSReadCallback: connID=0x%08lx, nc=0x%08lx, err=%ld", static_cast<unsigned long>(completion->arg),
           static_cast<unsigned long>(connection), static_cast<long>(completion->error));
  ConnInfo *c = ResolveConnID(completion->arg);
  if (!c) return 0;
  ReadEnded(c);
  // ReadDone may destroy c, so PumpRead is given the id saved here.
  const int32 id = c->cookie;
  ReadDone(c, completion->error, completion->w4);
  PumpRead(id);
  return 0;
}

// ---- Admission ----

int32 ConnectionsOf(uInt32 address) {
  // Counts the table's entries for the address, outgoing connections to that machine included.
  int32 n = 0;
  for (const auto &e : gTS.connTable) n += e.second->address == address;
  return n;
}

// Takes over the accepted connection: it ends up in the table or is closed at the end.
void TSNewServerConn(uInt32 address, MagicCookie nc) {
  uInt8 name[256] = {0};
  // Without a name the client is still judged by its address; the log then shows an empty name
  // beside the dotted form.
  if (NCIPToStr2(address, name, false) != mgNoErr) name[0] = 0;
  char dotted[16];
  Dotted(address, dotted);
  const std::string shown = Printable(name + 1, name[0]);
  MgErr err = 0;
  // Three tests must pass: the access list, fewer than 16 connections with this address and fewer
  // than 64 in the table. A seventeenth connection from one machine is thus refused.
  if (!KXSTcpAccessAllowed(address, Settings().key[kCfgServerTcpServiceName] != 0) ||
      ConnectionsOf(address) >= kMaxConnPerHost || int32(gTS.connTable.size()) >= kMaxConnections)
    err = kErrAccessDenied;
  if (!err) {
    auto c = std::make_unique<ConnInfo>();
    const int32 id = gTS.nextId++;
    c->cookie = id;
    c->nc = nc;
    c->address = address;
    std::memcpy(c->name, name, name[0] + 1u);
    c->flags = kConnServerSide;
    c->state = kConnIdle;
    // Safe to set up before the insertion below: moving the unique_ptr leaves the object, and the
    // readBuf that points into it, where they are.
    StartHeaderRead(c.get());
    gTS.connTable[id] = std::move(c);
    TSLog(1, "New incoming connection", "CONNECTION ACCEPTED; client=\"%s\" (%s)", shown.c_str(), dotted);
    // Comes after the insertion because PumpRead finds the connection by its id.
    PumpRead(id);
    return;
  }
  TSLog(1, "New incoming connection", "CONNECTION FAILED; err=%ld; client=\"%s\" (%s)", static_cast<long>(err),
        shown.c_str(), dotted);
  NCClose(nc);
}

int32 TSListenCallback(NCCompletion *completion, MagicCookie);

// Waits again and admits every connection already queued.
void ListenAgain() {
  // A wait may deliver a connection at once, so the loop goes on until a wait is pending, an error
  // comes or the listener has been closed.
  while (gTS.listener) {
    MagicCookie conn = 0;
    NCAddress peer{};
    const MgErr err = NCWaitOnListen(gTS.listener, -1, TSListenCallback, 0, &conn, &peer);
    if (err == ncInProgress) return;
    if (err) {
      DBPrintf("Unexpected error %ld from NCWaitOnListen", static_cast<long>(err));
      return;
    }
    TSNewServerConn(peer.address, conn);
  }
}

// One wait delivers one connection. The next wait is started by a posted event and not from inside
// this callback.
int32 TSListenCallback(NCCompletion *completion, MagicCookie) {
  if (completion->kind != ncNewConnection) {
    DBPrintf("TSListenCallback: unexpected event %ld", static_cast<long>(completion->kind));
    return 0;
  }
  if (completion->error == 0) {
    TSNewServerConn(uInt32(completion->w5), MagicCookie(completion->w3));
    PostUserEvent(-2, kUETCPServer, kTSListenAgain, int32(gTS.listener), 0, 0, 0, 0, 0);
    return 0;
  }
  // An error that arrives while we close the listener ourselves is expected and ignored; otherwise
  // the listener is closed here and marked as gone.
  if (!gTS.closing && gTS.listener) {
    DBPrintf("TCP VI Server listener has closed with err %ld.", static_cast<long>(completion->error));
    gTS.closing = true;
    NCClose(gTS.listener);
    gTS.closing = false;
    gTS.listener = 0;
  }
  return 0;
}

// ---- Posted requests ----

void ServeGetVIRef(ConnInfo *c, Posted &p) {
  // Opens the VI for a client and puts the reference on that client's list. The reply carries the
  // refnum and whether the VI is reentrant.
  SrvOpenRequest req;
  MgErr err = SrvReadOpenRequest(p.data.data(), int32(p.data.size()), &req);
  VIRefNum ref = 0;
  uInt8 errText[256] = {0};
  if (!err && !req.password.empty()) err = kErrPasswordInClear;  // passwords never cross in clear
  if (!err) {
    const ConstTDPtr type = req.type.empty() ? nullptr : reinterpret_cast<ConstTDPtr>(req.type.data());
    // Only the two lowest option bits are taken from the client, so 7 on the wire becomes 3, and
    // the network caller mark is added here.
    const uInt32 flags = uInt32(req.options & 3) | kSrvNetworkCaller;
    if (req.path) {
      err = OpenVIRefByPath(kThisAppRef, req.path, type, flags, nullptr, &ref, errText, nullptr, nullptr);
    } else {
      err = OpenVIRefByName(kThisAppRef, req.name.data(), type, flags, nullptr, &ref, errText, nullptr, nullptr);
      TSLog(1, SrvMessageName(p.code), "name=\"%s\"", Printable(req.name.data() + 1, req.name[0]).c_str());
    }
  }
  Bool32 reentrant = 0;
  if (!err) {
    try {
      // Listed before the reply is sent, so that a close during the send still releases the
      // reference. If it cannot be listed it is released at once, as nothing else would do so.
      c->serverRefList.push_back(ref);
    } catch (const std::bad_alloc &) {
      VIRefRelease(ref);
      err = mFullErr;
    }
  }
  if (!err) {
    // The flag comes from the opened VI; the client uses it to decide whether a strict reference
    // needs a data space of its own.
    if (VIRefObj *obj = ResolveVIRef(ref); obj && obj->targetVI) 
      reentrant = (Rec(obj->targetVI)->flags & kVIFlagParallel) != 0;
  }
  TSLog(1, SrvMessageName(p.code), "err=%ld; viRef=0x%08lx", static_cast<long>(err), static_cast<unsigned long>(ref));
  SrvFreeOpenRequest(&req);
  if (err)
    ReplyError(c, kSrvGetVIRefReply, err, p.uniqueId, "Error");
  else
    Queue(c, kSrvGetVIRefReply, 0, p.uniqueId, SrvOpenReplyData(int32(ref), reentrant));
}

// Runs an application or VI method for a client. As with properties, the argument slots are the
// vector's own items, so the results are already in place when the reply is written from it.
void ServeMethod(ConnInfo *c, Posted &p) {
  const int32 reply = ReplyOf(p.code);
  SrvParamVector v;
  MgErr err = SrvReadParamVector(p.code, p.data.data(), int32(p.data.size()), &v, nullptr);
  uInt8 errText[256] = {0};
  if (!err) {
    auto *args = reinterpret_cast<MethodArgSlot *>(v.items.data());
    const int32 n = int32(v.items.size());
    TSLog(1, SrvMessageName(p.code), "meth= %s", MethodSelectorName(v.methodSelector));
    if (p.code == kSrvAppMethodRequest) {
      err = AppRefDoMethod(kThisAppRef, v.methodSelector, n, args, kSrvNetworkCaller, errText, nullptr, nullptr);
    } else if (!OwnsRef(c, VIRefNum(v.viRefnum))) {
      err = kErrBadRefnum;
    } else {
      AsyncRef *async = nullptr;
      err = VIRefDoMethod(VIRefNum(v.viRefnum), v.methodSelector, n, args, kSrvNetworkCaller, errText, nullptr,
                          &async);
      // A method that would finish later is not waited for here.
      if (err == ncInProgress && async) {
        // The operation is dropped before its arguments are freed below, and the client is told
        // that such a method is not supported.
        KillKXObjAsyncRef(async);
        err = mgNotSupported;
      }
    }
  }
  std::vector<uInt8> out;
  if (!err) err = SrvWriteParamVector(reply, v, &out);
  SrvFreeParamVector(&v);
  if (err)
    ReplyError(c, reply, err, p.uniqueId, "Error");
  else
    Queue(c, reply, 0, p.uniqueId, out);
}

// The handler that was installed before this one, or null; events of other kinds are passed on to
// it.
void (*gOtherUserEvent)(const WEvent *event) = nullptr;

void TCPUserEvent(const WEvent *event) {
  if (event && event->data[0] == kUETCPServer) {
    TSHandlePostedEvent(event);
    return;
  }
  // Installed twice around another chained handler, the chain would come
  // back here: an event passed on once is not passed on again.
  static thread_local bool forwarding = false;
  if (forwarding || !gOtherUserEvent) return;
  forwarding = true;
  gOtherUserEvent(event);
  forwarding = false;
}

}  // namespace

// ---- The server ----

void TSHandlePostedEvent(const WEvent *event) {
  // data[2] depends on the selector: the connection id for a reset, and otherwise the ticket of a
  // waiting request. ListenAgain uses just the current listener.
  const int32 selector = event->data[1];
  if (selector == kTSListenAgain) {
    ListenAgain();
    return;
  }
  if (selector == kTSResetDown) {
    ConnInfo *c = Find(event->data[2]);
    if (!c) {
      DBPrintf("TSHandlePostedEvent:%ld: couldn't find conn 0x%08lx", static_cast<long>(selector),
               static_cast<unsigned long>(event->data[2]));
      return;
    }
    const VIRefNum ref = VIRefNum(event->data[3]);
    if (!OwnsRef(c, ref) || !ResolveVIRef(ref)) {
      DBPrintf("SrvrRcvResetDownRequest: Could not resolve viref 0x%lx", static_cast<unsigned long>(ref));
      TSLog(1, "Reset Down Request", "FAILURE: Could not resolve viRef=0x%lx", static_cast<unsigned long>(ref));
    }
    return;
  }
  auto it = gTS.posted.find(event->data[2]);
  if (it == gTS.posted.end()) {
    DBPrintf("TSHandlePostedEvent:%ld: couldn't find conn 0x%08lx", static_cast<long>(selector),
             static_cast<unsigned long>(event->data[2]));
    return;
  }
  // Moved out and erased before it is served, because serving may close the connection and
  // CloseNow then erases that connection's entries from this same map.
  Posted p = std::move(it->second);
  gTS.posted.erase(it);
  ConnInfo *c = Find(p.conn);
  // The client has gone since the request was posted, so there is nobody to answer.
  if (!c || c->state == kConnClosing) return;
  switch (selector) {
    case kTSGetVIRef: ServeGetVIRef(c, p); break;
    case kTSAppMethod:
    case kTSVIMethod: ServeMethod(c, p); break;
    default: DBPrintf("TSHandlePostedEvent: %ld: unrecognized event code", static_cast<long>(selector)); break;
  }
}

MgErr TCPServerSetState(Bool32 on) {
  if (on) {
    // Turning on a running server changes nothing, not even the port; a new port setting takes
    // effect after turning it off first.
    if (gTS.listener) return mgNoErr;
    const int32 port = Settings().key[kCfgServerTcpPort];
    // The two low bytes are swapped into network order for a little-endian machine: port 0x0D23
    // becomes 0x230D.
    const NCAddress any{0, 0, uInt16(((port & 0xFF) << 8) | ((port >> 8) & 0xFF))};
    // The access list is in place before the first client can come.
    KXSSpecifyTcpAccess(Settings().tcpAccess);
    MagicCookie l = 0;
    MgErr err = NCCreateListener2(&any, &l);
    if (!err) {
      DBPrintf("Listener Created on Port %ld", static_cast<long>(port));
      // Stored before the wait starts, because the listen callback reads it.
      gTS.listener = l;
      gTS.port = port;
      MagicCookie conn = 0;
      NCAddress peer{};
      err = NCWaitOnListen(l, -1, TSListenCallback, 0, &conn, &peer);
      if (err == ncInProgress) err = mgNoErr;
      else if (!err) TSNewServerConn(peer.address, conn);
    }
    gTS.lastErr = err;
    if (err) {
      if (gTS.listener) {
        // A listener whose first wait failed is closed again, so that a nonzero listener means a
        // server that is running.
        gTS.closing = true;
        NCClose(gTS.listener);
        gTS.closing = false;
      }
      gTS.listener = 0;
      gTS.port = 0;
    }
    TSLog(1, "Setting server status", "Turning on server. err=%ld", static_cast<long>(err));
    return err;
  }
  if (!gTS.listener) return mgNoErr;
  TSLog(1, "Setting server status", "Turning off server.");
  gTS.closing = true;
  // The pending wait is cancelled before the listener closes, so that the closing is not reported
  // as an error.
  NCCancel(TSListenCallback, 0);
  NCClose(gTS.listener);
  gTS.closing = false;
  gTS.listener = 0;
  gTS.port = 0;
  // Done once the listener is gone, so that no new client can join. Byes are queued here, and the
  // connections may close later, when these have been written.
  TCPServerShutDown();
  return mgNoErr;
}

namespace {

// Item n of the status list, or the built-in text when the resource is
// missing or holds another conversion than one "%ld".
std::string StatusFormat(int32 n, const char *builtIn) {
  // The text is used as a printf format with one long argument, so a resource holding a different
  // conversion would misread that argument.
  uInt8 item[256] = {0};
  if (ResFileRefNum chain = MainResChain()) RGetIndString(chain, item, kTCPStatusList, n);
  const std::string text(reinterpret_cast<const char *>(item + 1), item[0]);
  std::size_t at = text.find('%'), count = 0;
  // Counts percent signs, not conversions: "port %ld" has one and is taken, while "100%% on %ld"
  // has three and gives way to the built-in text.
  for (std::size_t i = at; i != std::string::npos; i = text.find('%', i + 1)) ++count;
  const bool plain = count == 0 || (count == 1 && text.compare(at, 3, "%ld") == 0);
  return !text.empty() && plain ? text : builtIn;
}

}  // namespace

// With a null text just the running state is returned.
Bool32 TCPServerStatus(PStr text) {
  const Bool32 running = gTS.listener != 0;
  if (text) {
    if (running)
      PPrintf(text, StatusFormat(1, "TCP VI server: running on port %ld").c_str(), static_cast<long>(gTS.port));
    else if (gTS.lastErr)
      PPrintf(text, StatusFormat(2, "TCP VI server: stopped (error %ld)").c_str(), static_cast<long>(gTS.lastErr));
    else
      PPrintf(text, StatusFormat(3, "TCP VI server: stopped").c_str(), 0L);
  }
  return running;
}

void TCPServerShutDown() {
  // The ids are collected first, because closing erases entries from the table that is being
  // walked.
  std::vector<int32> ids;
  for (const auto &e : gTS.connTable)
    if (e.second->flags & kConnServerSide) ids.push_back(e.first);
  for (int32 id : ids)
    if (ConnInfo *c = Find(id)) TSCloseConnection(c, 0);
}

// Sets up the log and then starts the listener if the settings enable the server. The log is
// prepared even when the server stays off.
MgErr TCPServerInit() {
  StartupSettings &s = Settings();
  int32 details = 0, logging = 0;
  CfgReadNumber(kCfgServerLogDetails, &details);
  CfgReadNumber(kCfgServerLogEnabled, &logging);
  gTS.details = details != 0;
  Path logPath = nullptr;
  if (CfgGetKey(kCfgPath, kCfgServerLogPath, &logPath) != mgNoErr || !logPath) {
    if (logPath) FDisposePath(logPath);
    logPath = nullptr;
    // The default: "servrlog.txt" in the temporary folder.
    if (Path folder = s.folder[kSetTemp]) {
      logPath = folder;
      // FPathToPath replaces the variable with a copy. Until then logPath is the settings' own
      // folder, which must not be disposed; hence the comparison with folder when a step fails.
      // The name's length byte 0x0c is 12.
      if (FPathToPath(&logPath) != mgNoErr || FAppendName(logPath, reinterpret_cast<ConstPStr>("\x0cservrlog.txt")) != mgNoErr) {
        if (logPath && logPath != folder) FDisposePath(logPath);
        logPath = nullptr;
      }
    }
  }
  if (logPath) {
    TSSetLogPath(logPath, "Initializing TCP Server");
    // TSSetLogPath keeps a copy of its own, so this one is released here.
    FDisposePath(logPath);
  }
  // Asking for details opens the log file too, even when plain logging is off in the settings.
  if (logging || details) TSSetLogging(1, "Initializing TCP Server");
  gTS.tableMade = true;
  if (!s.key[kCfgServerTcpEnabled]) return mgNoErr;
  const MgErr err = TCPServerSetState(1);
  if (err) DBPrintf("TCP VI Server: can't start listener; err=%ld", static_cast<long>(err));
  return err;
}

void TSReleaseAllClients();

// The order matters: first the listener, so that nothing new arrives, then the remote
// applications, then the remaining connections, and the log last so that their closings are still
// written.
void TCPServerStop() {
  TCPServerSetState(0);
  TSReleaseAllClients();
  // Connections left after the byes were queued close at once: nothing
  // turns the event loop any more.
  std::vector<int32> ids;
  for (const auto &e : gTS.connTable) ids.push_back(e.first);
  for (int32 id : ids)
    if (ConnInfo *c = Find(id)) CloseNow(c, 1);
  gTS.posted.clear();
  TSSetLogging(0, "Shutting down server");
  if (gTS.logPath) FDisposePath(gTS.logPath);
  gTS.logPath = nullptr;
  gTS.details = false;
}

int32 TSConnTableSize() { return gTS.tableMade ? int32(gTS.connTable.size()) : 0; }
int32 TSListenPort() { return gTS.listener ? gTS.port : 0; }

// Side 1 is written when logging or details are on, and the other sides with details only. The tag
// is chosen by side, and it too appears only with details.
void TSLog(int32 side, const char *title, const char *format, ...) {
  if (!(gTS.details || (gTS.logging && side == 1))) return;
  char message[512];
  va_list args;
  va_start(args, format);
  // Longer messages are cut at 511 characters.
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  static const char *const kTags[] = {"CLIENT:", "SERVER:", "client:", "server:"};
  const char *tag = gTS.details && side >= 0 && side < 4 ? kTags[side] : "";
  DateRec d{};
  SecsToDate(TimeInSecs(), &d);
  char when[32];
  std::snprintf(when, sizeof when, "%04ld.%02ld.%02ld - %02ld:%02ld:%02ld", static_cast<long>(d.year),
                static_cast<long>(d.mon), static_cast<long>(d.mday), static_cast<long>(d.hour),
                static_cast<long>(d.min), static_cast<long>(d.sec));
  std::string line = std::string(when) + "; " + tag + " ## " + (title ? title : "") + "\n\t\t" + message + "\n";
  DBPrintf("%s", line.c_str());
  // The debug output gets the line whether or not a log file is open.
  if (gTS.logFile) FMWrite(gTS.logFile, int32(line.size()), nullptr, line.data());
}

// Turning on needs a path set before, and does nothing when a file is already open.
MgErr TSSetLogging(Bool32 on, const char *title) {
  if (on) {
    if (gTS.logFile) return mgNoErr;
    if (!gTS.logPath) {
      DBPrintf("Could not create log file: NULL logPath");
      return mgArgErr;
    }
    FileDesc fd = nullptr;
    if (const MgErr err = FCreateAlways(&fd, gTS.logPath, 0, openWriteOnly, denyNeither, nullptr)) {
      DBPrintf("Could not create log file (err %ld)", static_cast<long>(err));
      return err;
    }
    gTS.logFile = fd;
    // Set after the file is open, so that the line that follows is also the first one in the file.
    gTS.logging = true;
    TSLog(1, title, "Turning on logging.");
    return mgNoErr;
  }
  // The farewell line must be written before the flag is cleared and the file closed.
  if (gTS.logging) TSLog(1, title, "Turning off logging.");
  gTS.logging = false;
  if (gTS.logFile) FMClose(gTS.logFile);
  gTS.logFile = nullptr;
  return mgNoErr;
}

// Keeps a copy, so the path stays the caller's. An open log is closed under the old path and
// opened again under the new one; if copying fails, the old path remains with the log closed.
MgErr TSSetLogPath(Path path, const char *title) {
  if (!path) return mgArgErr;
  const bool open = gTS.logFile != nullptr;
  if (open) TSSetLogging(0, "\tChanging log file path.");
  Path copy = path;
  if (const MgErr err = FPathToPath(&copy)) return err;
  if (gTS.logPath) FDisposePath(gTS.logPath);
  gTS.logPath = copy;
  return open ? TSSetLogging(1, title) : mgNoErr;
}

void TSGetLogPath(Path out, Bool32 *logging) {
  // Copies into the caller's existing path, which is left alone when no log path is set.
  if (out && gTS.logPath) FPathCpy(out, gTS.logPath);
  if (logging) *logging = gTS.logFile != nullptr;
}

// Each call flips detailed logging as a side effect and then lists the connections. A capital
// letter shows a set flag: "Sg" is a server-side connection that has not been greeted.
std::string PrintTCPServerInfo() {
  gTS.details = !gTS.details;
  std::string out = std::string("Toggling server details logging to ") + (gTS.details ? "TRUE" : "FALSE");
  char line[160];
  std::snprintf(line, sizeof line, "\n\tlistener=0x%08lx; port=%ld; connections=%ld",
                static_cast<unsigned long>(gTS.listener), static_cast<long>(gTS.port),
                static_cast<long>(gTS.connTable.size()));
  out += line;
  for (const auto &e : gTS.connTable) {
    std::snprintf(line, sizeof line, "\n\tconn 0x%08lx: state=%ld flags=%c%c refs=%ld", static_cast<unsigned long>(e.first),
                  static_cast<long>(e.second->state), (e.second->flags & kConnServerSide) ? 'S' : 's',
                  (e.second->flags & kConnGreeted) ? 'G' : 'g', static_cast<long>(e.second->serverRefList.size()));
    out += line;
  }
  return out;
}

// ---- The client side ----
//
// A remote engine is an application like any other: its TSAppRefObj
// begins with the operation table that VI references and application
// refnums point at, and sends the requests over the one connection it
// owns. The unique id of a request is its AsyncRef's address; a reply is
// taken only when that AsyncRef is still on the object's list with the
// operation the reply answers.

namespace {

// Lives as long as an application refnum, a VI reference or a running call needs it. The first two
// are counted by cookieCount and viRefCount, and the last by busy.
struct TSAppRefObj {
  AppRefProcs procs;  // first: a VIRefObj's apro and the jar's info point here
  // Marks an application whose last refnum has been released while VI references remain;
  // TSApp_Release finishes the job.
  int32 flags = 0;    // kReleasePending
  int32 cookieCount = 0;
  int32 viRefCount = 0;
  int32 conn = 0;      // the connection's id; 0 once it is gone
  uInt32 address = 0;  // network byte order
  uInt16 port = 0;
  int32 busy = 0;         // calls in progress that use the object
  bool freeLater = false;  // freed when the last of them ends
  uInt8 name[256] = {0};
};

constexpr int32 kReleasePending = 0x1;
// An operation aborted by its caller: nobody waits for its results, but
// its completion still runs once (to free what the caller posted).
constexpr int32 kAsyncKilled = -1;

// Tells whether results may be written to the caller's places. After a kill these may no longer
// exist.
bool Waited(const AsyncRef *a) { return a->completion && a->busy != kAsyncKilled; }
constexpr MgErr kErrNoConnection = ncConnClosedErr;  // 66

// Owns the objects. An operation table belongs to a live remote application exactly when it is
// found through this list.
std::vector<TSAppRefObj *> gClients;

// Compares addresses without reading through apro, so null or the table of another kind of
// application simply gives null.
TSAppRefObj *ObjOf(AppRefProcs *apro) {
  for (TSAppRefObj *o : gClients)
    if (&o->procs == apro) return o;
  return nullptr;
}

ConnInfo *ConnOf(const TSAppRefObj *o) { return o && o->conn ? Find(o->conn) : nullptr; }


// A busy object is only marked; the outermost Holding frees it.
void FreeObj(TSAppRefObj *o) {
  if (o->busy) {
    o->freeLater = true;
    return;
  }
  gClients.erase(std::remove(gClients.begin(), gClients.end(), o), gClients.end());
  delete o;
}

// Runs work that may free the object; frees it afterwards when it asked to.
template <class F>
void Holding(TSAppRefObj *o, F &&work) {
  // Calls may nest, and only the one that brings busy back to 0 frees the object. After Holding
  // returns, the caller must not assume that o still exists.
  o->busy++;
  work();
  if (--o->busy == 0 && o->freeLater) {
    o->freeLater = false;
    FreeObj(o);
  }
}

// The id from the network is compared with the listed addresses and is never turned into a
// pointer. The operation must match as well, so a reply of the wrong kind finds nothing.
AsyncRef *FindAsync(TSAppRefObj *o, int32 uniqueId, int32 op) {
  for (AsyncRef *a = o ? o->procs.asyncList : nullptr; a; a = a->next)
    if (int32(reinterpret_cast<std::intptr_t>(a)) == uniqueId && a->op == op) return a;
  return nullptr;
}

// Keeps the low 32 bits of the address where pointers are wider. FindAsync makes the same
// conversion, and the two must stay alike.
int32 UniqueIdOf(const AsyncRef *a) { return int32(reinterpret_cast<std::intptr_t>(a)); }

// The refnum may have been released in the meantime, so it is checked first; 0 is accepted and
// ignored.
void LocalRelease(VIRefNum ref) {
  if (ref && IsVIRefCookie(ref)) VIRefRelease(ref);
}

// Ends an operation (already off the list) with the error.
void EndAsync(AsyncRef *a, MgErr err) {
  // Whoever killed the operation gets the lost connection error, whatever the reply said.
  a->error = a->busy == kAsyncKilled ? MgErr(kErrNoConnection) : err;
  // A failed open takes its local reference with it. For a killed one this has been done already
  // or is under way.
  if (err && a->op == kAsyncGetVIRefOp && a->busy != kAsyncKilled) {
    LocalRelease(a->viRef);
    a->resultRef = 0;
  }
  if (a->completion) a->completion(a);
  // Read before the operation is disposed. A failed application open gives up its refnum after the
  // completion has run, which may free the object, so callers wrap this in Holding or take the
  // object off first.
  const int32 appRef = a->op == kAsyncGetAppRefOp && err ? a->resultRef : 0;
  DisposeAsyncRef(a);
  if (appRef) KXAppRefRelease(appRef);
}

// The end of a remote call named by its local refnum. Remote calls are
// not started from this engine (the proxy callees' call hook stays
// empty), so no call waits: the reply is dropped with its debug line.
void FinishPxCallee(VIRefNum local) {
  DBPrintf("FinishPxCallee: Bad uniqueID (viref=0x%08lx)", static_cast<unsigned long>(local));
}

// Ends the object's operations with the error; with 0 only the opens of
// application refnums (the greeting), since the others wait for replies.
void TSFailAsyncRefs(TSAppRefObj *o, MgErr err) {
  // Works in three steps, collecting, unlinking and then ending, because completions may start or
  // kill operations and so change the list while it is walked.
  std::vector<AsyncRef *> ended;
  for (AsyncRef *a = o->procs.asyncList; a; a = a->next)
    if (err || a->op == kAsyncGetAppRefOp) ended.push_back(a);
  for (AsyncRef *a : ended) UnlinkAsyncRef(&o->procs.asyncList, a);
  Holding(o, [&] {
    for (AsyncRef *a : ended) EndAsync(a, err);
  });
}

// Gives 0 for a reference whose open has not been answered, or whose connection has gone.
int32 ServerRefOf(const ConnInfo *c, VIRefNum local) {
  if (c)
    for (const auto &p : c->clientPairList)
      if (p.first == local) return p.second;
  return 0;
}

// 42 for no object, 66 when its connection is gone.
MgErr TSCheckAppRefObj(TSAppRefObj *o) {
  if (!o) return kSrvMsgMismatch;
  return ConnOf(o) ? mgNoErr : kErrNoConnection;
}

// Queues a request whose reply completes `a`: on the list first, so that
// a reply is matched; off it again when it cannot be queued.
MgErr SendRequest(TSAppRefObj *o, AsyncRef *a, int32 code, int32 uniqueId, const std::vector<uInt8> &data) {
  // On an error the operation is off the list and still belongs to the caller, who disposes it.
  ConnInfo *c = ConnOf(o);
  if (!c) return kErrNoConnection;
  // Only a reply ends a remote operation: one nobody would hear of is not
  // sent.
  if (!a->completion) return 1;
  AppendAsyncRef(&o->procs.asyncList, a);
  const MgErr err = Queue(c, code, 0, uniqueId, data);
  if (err) UnlinkAsyncRef(&o->procs.asyncList, a);
  return err;
}

// ---- Connecting ----

void TSConnected(ConnInfo *c, MagicCookie nc) {
  // The hello is queued before the first read is set up. Application opens stay on the list until
  // the server's hello comes back in ClientHeaderRead.
  c->nc = nc;
  c->state = kConnIdle;
  const int32 id = c->cookie;
  if (const MgErr err = Queue(c, kSrvClientHello, 0, kSrvProtocolLevel, {})) {
    if (ConnInfo *again = Find(id)) CloseNow(again, err);
    return;
  }
  if (ConnInfo *again = Find(id); again && again->state != kConnClosing) {
    StartHeaderRead(again);
    PumpRead(id);
  }
}

int32 TSConnectCallback(NCCompletion *completion, MagicCookie nc) {
  ConnInfo *c = Find(completion->arg);
  if (!c) {
    // The application was released while its connect was pending, so nobody else owns the new
    // connection and it is closed here.
    if (nc) NCClose(nc);
    return 0;
  }
  if (completion->kind != ncConnectCompleted) {
    DBPrintf("TSConnectCallback: unexpected event %ld", static_cast<long>(completion->kind));
    return 0;
  }
  if (completion->error) {
    DBPrintf("TSConnectCallback: callback reports error %ld", static_cast<long>(completion->error));
    // Closing also ends the operations that wait on this connection, with the connect's error.
    CloseNow(c, completion->error);
    return 0;
  }
  TSConnected(c, nc);
  return 0;
}

// 55 while the connection is made and greeted, or the connect's error.
MgErr TSEstablishConnection(TSAppRefObj *o) {
  // A connect that succeeds at once still gives ncInProgress, since the greeting is outstanding.
  // On an error the table entry stays, and NewAppRefObjByTCP removes it by releasing the
  // application.
  ConnInfo *c = ConnOf(o);
  if (!c) return kErrNoConnection;
  c->state = kConnConnecting;
  const NCAddress remote{0, o->address, uInt16((o->port >> 8) | (o->port << 8))};
  MagicCookie nc = 0;
  const MgErr err = NCConnect2(nullptr, &remote, TSConnectCallback, c->cookie, -1, &nc);
  if (err == mgNoErr) {
    TSConnected(c, nc);
    return ncInProgress;
  }
  if (err == ncInProgress) return err;
  DBPrintf("TSEstablishConnection: connect failed, err %ld", static_cast<long>(err));
  return err;
}

// ---- Receiving ----

void ReadVectorReply(TSAppRefObj *o, ConnInfo *c) {
  const int32 code = c->hdr.code;
  const bool vi = code == kSrvVIPropertyReply || code == kSrvVIMethodReply;
  const bool props = code == kSrvAppPropertyReply || code == kSrvVIPropertyReply;
  const int32 op = props ? (vi ? kAsyncVIAttrVectOp : kAsyncAppAttrVectOp)
                         : (vi ? kAsyncVIDoMethodOp : kAsyncAppDoMethodOp);
  AsyncRef *a = FindAsync(o, c->hdr.uniqueId, op);
  if (!a) {
    static const char *const kLines[] = {"CliRcvAppAttrVectReply: Bad uniqueID (asyncRef=0x%lx)",
                                         "CliRcvVIAttrVectReply:Bad uniqueID (asyncRef=0x%lx)",
                                         "CliRcvAppDoMethReply:Bad uniqueID (asyncRef=0x%lx)",
                                         "CliRcvVIDoMethReply:Bad uniqueID (asyncRef=0x%lx)"};
    DBPrintf(kLines[(props ? 0 : 2) + (vi ? 1 : 0)], static_cast<unsigned long>(uInt32(c->hdr.uniqueId)));
    return;
  }
  UnlinkAsyncRef(&o->procs.asyncList, a);
  MgErr err = mgNoErr;
  // A killed operation skips the reading, so nothing is written to places its caller may have
  // given up.
  if (Waited(a)) {
    // The reply's values go into the caller's own places, checked against
    // the request item by item first.
    SrvParamVector expected, got;
    // Describes the request again, with the type and destination of each item, so that the reader
    // can compare the reply with it.
    expected.code = code;
    if (props) {
      for (int32 i = 0; i < a->nEntries; ++i)
        expected.items.push_back({a->vect[i].get, a->vect[i].selector, a->vect[i].value});
    } else {
      expected.methodSelector = a->sel;
      for (int32 i = 0; i < a->nParams; ++i)
        expected.items.push_back({a->parms[i].reserved[0], 0, a->parms[i].data});
    }
    err = SrvReadParamVector(code, c->data.data(), int32(c->data.size()), &got, &expected);
    if (!err && props) {
      a->errIdx = got.failIndex;
      a->idxSpecificErr = got.failError;
    }
    // Only got is freed: the pointers in expected are the caller's.
    SrvFreeParamVector(&got);
  }
  Holding(o, [&] { EndAsync(a, err); });
}

// Completes an open by binding the local reference to the server's. On failure both sides must be
// undone: the server's by a release message, the local one by EndAsync.
void ReadGetVIRefReply(TSAppRefObj *o, ConnInfo *c) {
  AsyncRef *a = FindAsync(o, c->hdr.uniqueId, kAsyncGetVIRefOp);
  if (!a) {
    DBPrintf("CliRcvGetVIRefReply: Bad uniqueID (asyncRef=0x%lx)", static_cast<unsigned long>(uInt32(c->hdr.uniqueId)));
    return;
  }
  UnlinkAsyncRef(&o->procs.asyncList, a);
  int32 serverRef = 0;
  Bool32 reentrant = 0;
  MgErr err = SrvReadOpenReply(c->data.data(), int32(c->data.size()), &serverRef, &reentrant);
  VIRefObj *ref = err ? nullptr : ResolveVIRef(a->viRef);
  if (!err && (!Waited(a) || !ref || (ref->flags & kVIRefReleased))) {
    // Nobody waits for the reference any more: the server's goes too.
    Queue(c, kSrvReleaseVIRef, 0, serverRef, {});
    if (Waited(a)) err = kSrvBadVIRefnum;
    ref = nullptr;
  }
  if (ref) {
    InstrHandle vi = ref->targetVI;
    if (reentrant && vi) {
      PxMarkReentrant(vi);
      UHandle ds = nullptr;
      // A strict reference on a reentrant VI gets a data space of its own; other references share
      // that of the VI.
      if (ref->res == kVIRefRunReservation) err = PxCalleeNewDS(vi, &ds);
      ref->targetDS = ds ? ds : Rec(vi)->ds;
    } else {
      ref->targetDS = vi ? Rec(vi)->ds : nullptr;
    }
    if (!err) {
      try {
        // From here on, property and method calls can translate the local refnum into the
        // server's. Before this pair exists they fail with kSrvBadVIRefnum.
        c->clientPairList.emplace_back(ref->selfRef, serverRef);
      } catch (const std::bad_alloc &) {
        err = mFullErr;
      }
    }
    if (err) Queue(c, kSrvReleaseVIRef, 0, serverRef, {});
  }
  Holding(o, [&] { EndAsync(a, err); });
}

void TSHandleDataReadWithError(TSAppRefObj *o, ConnInfo *c) {
  const SrvMsgHeader &h = c->hdr;
  // Indexed by message code minus 10, so code 13 gives index 3, the open of a VI reference. A -1
  // entry matches no operation.
  static const int32 kOps[] = {-1, kAsyncAppAttrVectOp, kAsyncVIAttrVectOp, kAsyncGetVIRefOp, -1,
                               kAsyncAppDoMethodOp, kAsyncVIDoMethodOp};
  switch (h.code) {
    case kSrvServerHello:
    case kSrvServerBye:
      // A refused greeting (a protocol of another level): every pending
      // operation ends with the server's error.
      CloseNow(c, h.error);
      return;
    case kSrvAppPropertyReply:
    case kSrvVIPropertyReply:
    case kSrvGetVIRefReply:
    case kSrvAppMethodReply:
    case kSrvVIMethodReply: {
      AsyncRef *a = FindAsync(o, h.uniqueId, kOps[h.code - 10]);
      if (!a) {
        DBPrintf("TSHandleDataReadWithError: %s: Bad uniqueID (0x%lx) return", SrvMessageName(h.code),
                 static_cast<unsigned long>(uInt32(h.uniqueId)));
        return;
      }
      UnlinkAsyncRef(&o->procs.asyncList, a);
      SrvErrorText(c->data.data(), int32(c->data.size())).copy(reinterpret_cast<char *>(a->errorText + 1), 255);
      Holding(o, [&] { EndAsync(a, h.error); });
      return;
    }
    case kSrvCallVIReply: FinishPxCallee(VIRefNum(h.uniqueId)); return;
    case kSrvErrorStopNotify: {
      // Here the unique id names a local reference and not an operation. It must be bound to a
      // data space and belong to this very application before the error is applied.
      const VIRefNum local = VIRefNum(h.uniqueId);
      VIRefObj *ref = IsVIRefCookie(local) ? ResolveVIRef(local) : nullptr;
      if (!ref || !ref->targetDS || ref->apro != &o->procs) {
        DBPrintf("TSHandleDataReadWithError:kTSErrorStopSend:Bad uniqueID (viRef=0x%08lx)",
                 static_cast<unsigned long>(local));
        return;
      }
      PxErrorStop(DSOf(ref->targetDS), h.error, 0, 0);
      return;
    }
    default: return;
  }
}

// A reply that cannot be read ends its operation with the reading's error.
void EndNamed(TSAppRefObj *o, const SrvMsgHeader &h, MgErr err) {
  if (h.code == kSrvCallVIReply) {
    FinishPxCallee(VIRefNum(h.uniqueId));
    return;
  }
  static const int32 kOps[] = {-1, kAsyncAppAttrVectOp, kAsyncVIAttrVectOp, kAsyncGetVIRefOp, -1,
                               kAsyncAppDoMethodOp, kAsyncVIDoMethodOp};
  // The range check keeps the index between 1 and 6, inside the table.
  AsyncRef *a = h.code >= 11 && h.code <= 16 ? FindAsync(o, h.uniqueId, kOps[h.code - 10]) : nullptr;
  if (!a) {
    DBPrintf("TSHandleHeaderRead: Bad uniqueID (asyncRef=0x%lx)", static_cast<unsigned long>(uInt32(h.uniqueId)));
    return;
  }
  UnlinkAsyncRef(&o->procs.asyncList, a);
  Holding(o, [&] { EndAsync(a, err); });
}

// Mirrors the server's header handling but is stricter: a message of the wrong direction, or one
// before the server's hello, ends the connection.
void ClientHeaderRead(ConnInfo *c) {
  c->hdr = SrvHeaderFromWire(c->hdrBuf);
  const SrvMsgHeader &h = c->hdr;
  if (!SrvHeaderAcceptable(h)) {
    LogHeader(0, "Bad header", c, h);
    CloseNow(c, kSrvMsgMismatch);
    return;
  }
  const int32 flags = SrvMessageFlags(h.code);
  if ((flags & kSrvMsgFromClient) || (!(c->flags & kConnGreeted) && h.code != kSrvServerHello)) {
    LogHeader(0, "Unexpected message", c, h);
    CloseNow(c, kSrvMsgMismatch);
    return;
  }
  if (h.error != 0 || (flags & kSrvMsgHasData)) {
    if (const MgErr err = StartDataRead(c)) {
      DBPrintf("TSHandleHeaderRead: error %ld from TSStartDataRead on conn 0x%08lx", static_cast<long>(err),
               static_cast<unsigned long>(c->cookie));
      // The reply's data will be skipped, so its operation is ended now; otherwise it would wait
      // for an answer that has already come.
      if (TSAppRefObj *o = c->owner; o && h.error == 0) EndNamed(o, h, err);
    }
    return;
  }
  LogHeader(0, "Receiving message (no data)", c, h);
  const int32 id = c->cookie;
  TSAppRefObj *o = c->owner;
  switch (h.code) {
    case kSrvServerHello:
      c->flags |= kConnGreeted;
      // Error 0 completes the waiting application opens with success and leaves other operations
      // on the list.
      if (o) TSFailAsyncRefs(o, 0);
      break;
    case kSrvServerBye: CloseNow(c, kErrNoConnection); return;
    case kSrvResetDownReply: FinishPxCallee(VIRefNum(h.uniqueId)); break;
    default: DBPrintf("TSHandleHeaderRead: unexpected message %ld", static_cast<long>(h.code)); break;
  }
  if ((c = Find(id)) == nullptr || c->state == kConnClosing) return;
  StartSkip(c, h.dataLength);
}

void ClientDataRead(ConnInfo *c) {
  LogHeader(0, "Receiving message (with data)", c, c->hdr);
  const int32 id = c->cookie;
  TSAppRefObj *o = c->owner;
  // The owner is null once the application has been released. The message is then dropped, but
  // reading goes on until the bye has gone.
  if (o) {
    Holding(o, [&] {
      if (c->hdr.error != 0) {
        TSHandleDataReadWithError(o, c);
        return;
      }
      switch (c->hdr.code) {
        case kSrvAppPropertyReply:
        case kSrvVIPropertyReply:
        case kSrvAppMethodReply:
        case kSrvVIMethodReply: ReadVectorReply(o, c); break;
        case kSrvGetVIRefReply: ReadGetVIRefReply(o, c); break;
        case kSrvCallVIReply: FinishPxCallee(VIRefNum(c->hdr.uniqueId)); break;
        default: break;
      }
    });
  }
  if ((c = Find(id)) == nullptr || c->state == kConnClosing) return;
  c->data.clear();
  c->data.shrink_to_fit();
  StartHeaderRead(c);
}

void ClientCloseNow(ConnInfo *c, MgErr err) {
  const int32 id = c->cookie;
  TSAppRefObj *o = c->owner;
  // Cleared first, so that nothing run during the close reaches the application through this
  // connection.
  c->owner = nullptr;
  TSLog(0, "Closing connection", "CLIENT closing ref=0x%08lx; \"%s\"", static_cast<unsigned long>(id),
        PeerName(c).c_str());
  NCCancel(NCCallbackRead, id);
  NCCancel(NCCallbackWrite, id);
  NCCancel(TSConnectCallback, id);
  // Moved out because the erase below destroys c, while the local references are released after
  // it.
  auto pairs = std::move(c->clientPairList);
  if (c->nc) NCClose(c->nc);
  gTS.connTable.erase(id);
  if (!o) return;
  // Set before the operations end, so that their completions and the releases below see no
  // connection and send nothing.
  o->conn = 0;
  Holding(o, [&] {
    // Operations end with the close's error; a close of our own (0) that
    // still finds some reports the lost connection, never success.
    TSFailAsyncRefs(o, err ? err : kErrNoConnection);
    for (const auto &p : pairs) {
      if (gTS.details)
        DBPrintf("TSCloseConnection: releasing leftover client ref 0x%08lx", static_cast<unsigned long>(p.first));
      LocalRelease(p.first);
    }
  });
}

}  // namespace

// ---- The operations of a remote application ----

namespace {

MgErr TSApp_ReleaseAppRef(AppRefProcs *apro, int32 appRef);

// The proxy callee "<VI>@<machine>" and a local reference on it.
MgErr TSNewRemoteVIRef(TSAppRefObj *o, int32 appRef, ConstPStr viName, ConstTDPtr type, uInt32 flags,
                       VIRefObj **out) {
  // The joined name is cut to the 255 characters a Pascal string can hold: "Add.vi" on "lab1"
  // gives n = 6 + 1 + 4 = 11 for "Add.vi@lab1".
  uInt8 name[256] = {0};
  const int32 n = std::min<int32>(viName[0] + 1 + o->name[0], 255);
  std::string joined(reinterpret_cast<const char *>(viName + 1), viName[0]);
  joined += '@';
  joined.append(reinterpret_cast<const char *>(o->name + 1), o->name[0]);
  name[0] = uInt8(n);
  std::memcpy(name + 1, joined.data(), std::size_t(n));
  InstrHandle vi = nullptr;
  UHandle ds = nullptr;
  if (MgErr err = PxCalleeNew(name, type, &vi, &ds)) return err;
  VIRefObj *ref = nullptr;
  if (MgErr err = NewVIRefObj(vi, appRef, &ref)) {
    // The callee is disposed only when no other reference uses it.
    if (!VIHasVIRefs(vi, nullptr)) PxDisposeVI(vi);
    return err;
  }
  ref->flags |= (flags & 0xFFFF) | kSrvNativeCall;
  if (type) {
    ref->flags |= kVIRefStrict;
    ref->res = kVIRefRunReservation;
  }
  // Balanced by TSApp_Release; while it is above 0 the application object is kept.
  o->viRefCount++;
  *out = ref;
  return mgNoErr;
}

// The handle begins with a four-byte count. A null, empty or shorter handle counts as having no
// passwords.
bool HasPasswords(UHandle passwords) {
  int32 count = 0;
  if (passwords && *passwords && DSGetHandleSize(passwords) >= 4) std::memcpy(&count, *passwords, 4);
  return count > 0;
}

MgErr OpenRemote(int32 appRef, ConstPStr name, Path path, ConstTDPtr type, uInt32 flags, UHandle passwords,
                 VIRefObj **out, AsyncCompletion completion, AsyncRef **asyncOut) {
  *out = nullptr;
  // Checks everything that can fail locally, then makes the local reference, and sends last.
  // Success is reported as ncInProgress, and the reference becomes usable for calls when the reply
  // has been read.
  TSAppRefObj *o = ObjOf(ResolveKXAppRef(appRef));
  if (!o) return kSrvBadAppRefnum;
  if (MgErr err = TSCheckAppRefObj(o)) return err;
  // A password would cross the network in the clear: refused before
  // anything is sent.
  if (HasPasswords(passwords)) return kErrPasswordInClear;
  SrvOpenRequest req;
  req.options = int32(flags & 3);
  uInt8 last[256] = {0};
  if (path) {
    // The path goes to the server whole; just its last part is used here, to name the local
    // callee.
    if (FNamePtr(path, last) != mgNoErr || !last[0]) return mgArgErr;
    req.path = path;
  } else {
    if (!name || !name[0]) return mgArgErr;
    std::memcpy(last, name, name[0] + 1u);
    req.name.assign(name, name + name[0] + 1);
  }
  if (type) req.type.assign(type, type + TDSize(type));
  std::vector<uInt8> data;
  MgErr err = SrvWriteOpenRequest(req, &data);
  req.path = nullptr;  // the caller's
  if (err) return err;
  VIRefObj *ref = nullptr;
  if ((err = TSNewRemoteVIRef(o, appRef, last, type, flags, &ref)) != mgNoErr) return err;
  if (gTS.details) {
    if (path)
      DBPrintf("TSApp_GetRefByPath: local ref for \"%z\"", path);
    else
      DBPrintf("TSApp_GetRefByName: local ref for \"%p\"", name);
  }
  AsyncRef *a = NewAsyncRef(completion, kAsyncGetVIRefOp, &o->procs, ref);
  if (!a) err = mFullErr;
  if (!err) {
    // The completion finds the new refnum here; EndAsync clears it when the open fails.
    a->resultRef = int32(ref->selfRef);
    err = SendRequest(o, a, kSrvGetVIRefRequest, UniqueIdOf(a), data);
    if (err) DisposeAsyncRef(a);
  }
  if (err) {
    // Undoes TSNewRemoteVIRef, as no reply will come to settle this reference.
    VIRefRelease(ref->selfRef);
    return err;
  }
  *out = ref;
  if (asyncOut) *asyncOut = a;
  return ncInProgress;
}

MgErr TSApp_GetRefByName(int32 appRef, ConstPStr name, ConstTDPtr type, uInt32 flags, UHandle passwords,
                         VIRefObj **out, PStr, AsyncCompletion completion, AsyncRef **asyncOut) {
  return OpenRemote(appRef, name, nullptr, type, flags, passwords, out, completion, asyncOut);
}

MgErr TSApp_GetRefByPath(int32 appRef, Path path, ConstTDPtr type, uInt32 flags, UHandle passwords, VIRefObj **out,
                         PStr, AsyncCompletion completion, AsyncRef **asyncOut) {
  if (!path) return mgArgErr;
  return OpenRemote(appRef, nullptr, path, type, flags, passwords, out, completion, asyncOut);
}

MgErr TSApp_Release(VIRefObj *ref) {
  TSAppRefObj *o = ObjOf(ref->apro);
  if (!o) return kSrvBadVIRefnum;
  if (gTS.details)
    DBPrintf("TSApp_Release: ref=0x%08lx", static_cast<unsigned long>(ref->selfRef));
  Holding(o, [&] {
    // Operations of the reference still waiting end unanswered.
    for (AsyncRef *a = o->procs.asyncList; a; a = a->next)
      if (a->viRef == ref->selfRef) a->busy = kAsyncKilled;
    if (ConnInfo *c = ConnOf(o)) {
      auto &pairs = c->clientPairList;
      for (auto it = pairs.begin(); it != pairs.end(); ++it)
        if (it->first == ref->selfRef) {
          const int32 serverRef = it->second;
          // The pair is removed before sending, since a failing send closes the connection and
          // takes the list with it. For the same reason the loop ends right after the send and the
          // iterator is not used again.
          pairs.erase(it);
          Queue(c, kSrvReleaseVIRef, 0, serverRef, {});
          break;
        }
    }
    o->viRefCount--;
    InstrHandle vi = ref->targetVI;
    if (vi && ref->targetDS && ref->targetDS != Rec(vi)->ds) PxCalleeCloneCheck(vi, ref->targetDS);
    ref->targetDS = nullptr;
    ref->res = kVIRefNoReservation;
    // Saved before ThisApp_ReleaseRef, after which ref is not used.
    const int32 appRef = ref->appRef;
    ThisApp_ReleaseRef(ref);
    // The local callee goes with its last reference. That it is still listed is checked first,
    // before it is asked for references.
    if (vi && IsVIInList(vi) && !VIHasVIRefs(vi, nullptr)) PxDisposeVI(vi);
    // Finishes an application release that had to wait for VI references; it may free o, which
    // Holding delays until this block has ended.
    if (o->flags & kReleasePending) TSApp_ReleaseAppRef(&o->procs, appRef);
  });
  return mgNoErr;
}

MgErr TSApp_Nothing() { return mgNoErr; }

MgErr SendVector(TSAppRefObj *o, int32 code, int32 op, int32 serverRef, int32 count, AttrVectorEntry *vector,
                 VIRefObj *ref, AsyncCompletion completion, AsyncRef **asyncOut) {
  // Turns the caller's property entries into a request. The result is ncInProgress or an error; in
  // the error case nothing stays listed.
  SrvParamVector v;
  v.viRefnum = serverRef;
  for (int32 i = 0; i < count; ++i) v.items.push_back({vector[i].get, vector[i].selector, vector[i].value});
  std::vector<uInt8> data;
  if (MgErr err = SrvWriteParamVector(code, v, &data)) return err;
  AsyncRef *a = NewAsyncRef(completion, op, &o->procs, ref);
  if (!a) return mFullErr;
  a->nEntries = count;
  // The array is not copied: ReadVectorReply writes the values into it, so it must stay valid
  // until the operation completes or is killed.
  a->vect = vector;
  if (MgErr err = SendRequest(o, a, code, UniqueIdOf(a), data)) {
    DisposeAsyncRef(a);
    return err;
  }
  if (asyncOut) *asyncOut = a;
  return ncInProgress;
}

MgErr SendMethod(TSAppRefObj *o, int32 code, int32 op, int32 serverRef, int32 selector, int32 count,
                 MethodArgSlot *args, VIRefObj *ref, AsyncCompletion completion, AsyncRef **asyncOut) {
  // The counterpart of SendVector for methods; the argument slots serve both as input and as the
  // places for the reply's values.
  SrvParamVector v;
  v.viRefnum = serverRef;
  v.methodSelector = selector;
  for (int32 i = 0; i < count; ++i) v.items.push_back({args[i].reserved[0], 0, args[i].data});
  std::vector<uInt8> data;
  if (MgErr err = SrvWriteParamVector(code, v, &data)) return err;
  AsyncRef *a = NewAsyncRef(completion, op, &o->procs, ref);
  if (!a) return mFullErr;
  a->sel = selector;
  a->nParams = count;
  a->parms = args;
  if (MgErr err = SendRequest(o, a, code, UniqueIdOf(a), data)) {
    DisposeAsyncRef(a);
    return err;
  }
  if (asyncOut) *asyncOut = a;
  return ncInProgress;
}

MgErr TSApp_VIAttrVector(VIRefObj *ref, int32 count, AttrVectorEntry *vector, uInt32, MgErr *, int32 *, PStr,
                         AsyncCompletion completion, AsyncRef **asyncOut) {
  TSAppRefObj *o = ObjOf(ref->apro);
  if (MgErr err = TSCheckAppRefObj(o)) return err;
  // The server knows just its own refnum, so the local one is translated first; 0 means that the
  // open has not completed.
  const int32 serverRef = ServerRefOf(ConnOf(o), ref->selfRef);
  if (!serverRef) return kSrvBadVIRefnum;
  return SendVector(o, kSrvVIPropertyRequest, kAsyncVIAttrVectOp, serverRef, count, vector, ref, completion,
                    asyncOut);
}

MgErr TSApp_AppAttrVector(int32 appRef, int32 count, AttrVectorEntry *vector, uInt32, MgErr *, int32 *, PStr,
                          AsyncCompletion completion, AsyncRef **asyncOut) {
  TSAppRefObj *o = ObjOf(ResolveKXAppRef(appRef));
  // This check also catches a null object, for a refnum that is not a remote application.
  if (MgErr err = TSCheckAppRefObj(o)) return err;
  return SendVector(o, kSrvAppPropertyRequest, kAsyncAppAttrVectOp, 0, count, vector, nullptr, completion, asyncOut);
}

MgErr TSApp_VIDoMethod(VIRefObj *ref, int32 selector, int32 argCount, MethodArgSlot *args, PStr,
                       AsyncCompletion completion, AsyncRef **asyncOut) {
  TSAppRefObj *o = ObjOf(ref->apro);
  if (MgErr err = TSCheckAppRefObj(o)) return err;
  const int32 serverRef = ServerRefOf(ConnOf(o), ref->selfRef);
  if (!serverRef) return kSrvBadVIRefnum;
  return SendMethod(o, kSrvVIMethodRequest, kAsyncVIDoMethodOp, serverRef, selector, argCount, args, ref,
                    completion, asyncOut);
}

MgErr TSApp_AppDoMethod(AppRefProcs *apro, int32 selector, int32 argCount, MethodArgSlot *args, PStr,
                        AsyncCompletion completion, AsyncRef **asyncOut) {
  TSAppRefObj *o = ObjOf(apro);
  if (MgErr err = TSCheckAppRefObj(o)) return err;
  return SendMethod(o, kSrvAppMethodRequest, kAsyncAppDoMethodOp, 0, selector, argCount, args, nullptr, completion,
                    asyncOut);
}

MgErr TSApp_KillAsyncRef(AppRefProcs *apro, AsyncRef *a) {
  TSAppRefObj *o = ObjOf(apro);
  if (!o || !a) return mgArgErr;
  DBPrintf("TSApp_KillAsyncRef: %s:", AsyncOpName(a->op));
  // Marked before anything else, so that EndAsync reports the loss of the connection. An
  // application open ends at once, while other operations stay listed until their reply or the
  // close, which then frees them without storing results.
  a->busy = kAsyncKilled;
  Holding(o, [&] {
    if (a->op == kAsyncGetAppRefOp) {
      UnlinkAsyncRef(&o->procs.asyncList, a);
      EndAsync(a, kErrNoConnection);
    } else if (a->op == kAsyncGetVIRefOp) {
      // The reply still comes: it releases the server's reference.
      LocalRelease(a->viRef);
    }
  });
  return mgNoErr;
}

// Gives up one refnum and, when nothing else holds the application, its connection and the object
// itself. A refnum of 0 releases none and just tries to tear down.
MgErr TSApp_ReleaseAppRef(AppRefProcs *apro, int32 appRef) {
  TSAppRefObj *o = ObjOf(apro);
  if (!o) return kSrvBadAppRefnum;
  if (gTS.details) DBPrintf("TSApp_ReleaseAppRef: ref=0x%08lx", static_cast<unsigned long>(uInt32(appRef)));
  if (AppRefJar() && MCIsACookie(AppRefJar(), appRef)) {
    AppRefProcs *info = nullptr;
    // The count goes down only when the refnum is live and belongs to this application, so a
    // repeated call does not count twice.
    if (MCGetCookieInfo(AppRefJar(), appRef, &info) == mgNoErr && info == apro) {
      MCDisposeCookie(AppRefJar(), appRef, nullptr);
      o->cookieCount--;
    }
  }
  if (o->cookieCount > 0 || o->viRefCount > 0) {
    o->flags |= kReleasePending;
    return mgNoErr;
  }
  if (ConnInfo *c = ConnOf(o)) {
    // The two are parted before the bye is queued. When the connection closes later it finds no
    // owner and leaves the object alone.
    c->owner = nullptr;
    o->conn = 0;
    TSCloseConnection(c, 0);
  }
  // Operations still listed (killed ones whose reply never came, or those
  // of the application itself) end with the lost connection.
  while (AsyncRef *a = o->procs.asyncList) {
    UnlinkAsyncRef(&o->procs.asyncList, a);
    // Keeps EndAsync from releasing the application refnum, which would lead back into this
    // function.
    a->resultRef = 0;
    EndAsync(a, kErrNoConnection);
  }
  FreeObj(o);
  return mgNoErr;
}

// Makes the application and its connection entry together, without connecting yet. Null means that
// neither was kept.
TSAppRefObj *TSNewAppRefObj(ConstPStr name, uInt32 address, uInt16 port) {
  auto *o = new (std::nothrow) TSAppRefObj;
  if (!o) return nullptr;
  std::unique_ptr<ConnInfo> c(new (std::nothrow) ConnInfo);
  if (!c) {
    delete o;
    return nullptr;
  }
  // Filled by position, so the order must follow that of AppRefProcs. The name points into the
  // object itself, which therefore must not move.
  o->procs = AppRefProcs{TSApp_GetRefByName, TSApp_GetRefByPath, TSApp_Release, TSApp_Nothing,
                         TSApp_VIAttrVector, TSApp_AppAttrVector, TSApp_VIDoMethod, TSApp_KillAsyncRef,
                         TSApp_ReleaseAppRef, TSApp_AppDoMethod, o->name, nullptr};
  std::memcpy(o->name, name, name[0] + 1u);
  o->address = address;
  o->port = port;
  const int32 id = gTS.nextId++;
  c->cookie = id;
  c->address = address;
  c->port = port;
  std::memcpy(c->name, name, name[0] + 1u);
  c->state = kConnNew;
  c->owner = o;
  try {
    gClients.push_back(o);
    gTS.connTable[id] = std::move(c);
  } catch (const std::bad_alloc &) {
    gClients.erase(std::remove(gClients.begin(), gClients.end(), o), gClients.end());
    delete o;
    return nullptr;
  }
  gTS.tableMade = true;
  o->conn = id;
  return o;
}

}  // namespace

MgErr NewAppRefObjByTCP(ConstPStr machine, int32 port, int32 *refOut, AsyncCompletion completion,
                        AsyncRef **asyncOut) {
  *refOut = 0;
  if (asyncOut) *asyncOut = nullptr;
  uInt32 address = 0;
  if (MgErr err = NCStrToIP2(machine, &address)) {
    DBPrintf("NewAppRefObjByTCP: bad machine name (\"%p\"), err=%ld", machine, static_cast<long>(err));
    return err;
  }
  // The resolved name is used in preference to the one given; without it the caller's spelling is
  // kept.
  uInt8 full[256] = {0};
  if (MgErr err = NCIPToStr2(address, full, false); err || !full[0]) {
    DBPrintf("NewAppRefObjByTCP: couldn't get fully resolved name (\"%p\"), err=%ld", machine, static_cast<long>(err));
    std::memcpy(full, machine, machine[0] + 1u);
  }
  if (!AppRefJar()) return mFullErr;
  const uInt16 p = uInt16(port);
  TSAppRefObj *o = nullptr;
  // Opens of the same address and port share one connection as long as it is alive; an object
  // whose connection has gone is passed over and a new one is made.
  for (TSAppRefObj *x : gClients)
    if (x->address == address && x->port == p && ConnOf(x)) o = x;
  const bool created = o == nullptr;
  if (created && (o = TSNewAppRefObj(full, address, p)) == nullptr) return mFullErr;
  AppRefProcs *info = &o->procs;
  // Each open gets a refnum of its own, even for a shared application, so the callers can release
  // independently.
  const MagicCookie cookie = MCNewCookie(AppRefJar(), &info);
  if (!cookie) {
    if (created) TSApp_ReleaseAppRef(&o->procs, 0);
    return mFullErr;
  }
  const int32 appRef = int32(cookie);
  o->cookieCount++;
  // The application may have been waiting for its last VI references to go; the new refnum keeps
  // it alive after that.
  o->flags &= ~kReleasePending;
  if (gTS.details)
    DBPrintf("NewAppRefObjByTCP: ref=0x%08lx; %s:", static_cast<unsigned long>(uInt32(appRef)),
             created ? "created" : "found");
  MgErr err = mgNoErr;
  if (created) {
    err = TSEstablishConnection(o);
  } else {
    const ConnInfo *c = ConnOf(o);
    // On a shared connection that has been greeted the open is finished at once; otherwise it
    // waits for the same hello as the first one.
    err = c && c->state != kConnConnecting && (c->flags & kConnGreeted) ? mgNoErr : ncInProgress;
  }
  // The connect may have failed already (its callback closed it).
  if (err == ncInProgress && !ConnOf(o)) err = kErrNoConnection;
  if (err == ncInProgress && completion && asyncOut) {
    AsyncRef *a = NewAsyncRef(completion, kAsyncGetAppRefOp, &o->procs, nullptr);
    if (!a) {
      err = mFullErr;
    } else {
      a->resultRef = appRef;
      // The server's hello completes this operation through TSFailAsyncRefs with 0, and a close
      // ends it with an error.
      AppendAsyncRef(&o->procs.asyncList, a);
      *asyncOut = a;
    }
  }
  if (err && err != ncInProgress) {
    TSApp_ReleaseAppRef(&o->procs, appRef);
    return err;
  }
  *refOut = appRef;
  return err;
}

MgErr TSOpenAppRef(ConstPStr machine, int32 port, int32 *refOut, AsyncCompletion completion, AsyncRef **asyncOut) {
  if (refOut) *refOut = 0;
  if (asyncOut) *asyncOut = nullptr;
  if (!refOut) return mgArgErr;
  // An empty machine name means this engine: its fixed refnum is given back without a connection.
  if (!machine || !machine[0]) {
    *refOut = kThisAppRef;
    return mgNoErr;
  }
  const MgErr err = NewAppRefObjByTCP(machine, port, refOut, completion, asyncOut);
  if (err == ncInProgress && (!completion || !asyncOut)) {
    // Nobody would hear of the open's end: it is abandoned.
    KXAppRefRelease(*refOut);
    *refOut = 0;
    return 1;
  }
  return err;
}

int32 TSClientCount() { return int32(gClients.size()); }

// At shut-down: every application refnum of a remote engine is released,
// and objects that VI references still hold go with their connections.
void TSReleaseAllClients() {
  // The refnums are gathered first, because releasing them changes the jar that is being listed.
  if (gClients.empty()) return;
  std::vector<int32> refs;
  UHandle list = nullptr;
  if (AppRefJar() && MCGetCookieList(AppRefJar(), &list) == mgNoErr && list) {
    int32 count = 0;
    std::memcpy(&count, *list, 4);
    for (int32 i = 0; i < count; ++i) {
      int32 cookie = 0;
      // The list is a four-byte count followed by four-byte refnums, so entry 2 starts at byte 4 +
      // 4 * 2 = 12.
      std::memcpy(&cookie, *list + 4 + 4 * i, 4);
      AppRefProcs *info = nullptr;
      if (MCGetCookieInfo(AppRefJar(), cookie, &info) == mgNoErr && ObjOf(info)) refs.push_back(cookie);
    }
  }
  if (list) AZDisposeHandle(list);
  for (int32 r : refs) KXAppRefRelease(r);
  while (!gClients.empty()) {
    TSAppRefObj *o = gClients.back();
    // The counts are cleared so that the release does not wait for VI references. Each turn must
    // remove its object from the list, so this must not run from inside Holding.
    o->cookieCount = o->viRefCount = 0;
    TSApp_ReleaseAppRef(&o->procs, 0);
  }
}

void InstallTCPServerWiring() {
  AppNeighbours &app = AppNeighbourHooks();
  // The result is dropped here; a failed start is kept in gTS.lastErr and appears in the status
  // text.
  app.startTCPServer = [] { TCPServerInit(); };
  app.tcpServerStatus = TCPServerStatus;
  // When installed again directly over itself, the saved handler is kept; overwriting it would
  // lose the one that came before.
  if (app.userEvent != TCPUserEvent) {
    gOtherUserEvent = app.userEvent;
    app.userEvent = TCPUserEvent;
  }
  VIServerHooks().tcpServerStop = TCPServerStop;
  VIServerHooks().tcpServerInfo = PrintTCPServerInfo;
  VIServerHooks().tsLog = [](const char *line) { TSLog(1, "VI server", "%s", line ? line : ""); };
  AppMenuHooks().stopTCPServer = TCPServerStop;
}

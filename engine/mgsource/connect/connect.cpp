// The network connection manager (see connect.h).
//
// Three locks: the connection lock guards the records, the jar, the socket
// index and the list of records with new indications; the block lock the
// free list of parameter blocks; the completion lock the completion queue.
// They are taken in that order, and none is held while a callback runs.
#include "connect.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

#include "mgconfig.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "sync.h"
#include "threadsafety.h"
#include "wevent.h"
#include "winsock.h"

namespace {

namespace ws = kxplat;

// Record states and indications.
enum : uInt16 { kConnecting = 1, kListening = 2, kReadPending = 4, kWritePending = 8 };
// The low bits record events the socket reported and the bits from 0x100 up record time limits
// that ran out. Each limit is its event shifted left by eight, so kReadable 0x01 pairs with
// kReadLimit 0x100. Several bits can be set at once, and the checks below decide which one wins.
enum : uInt16 {
  kReadable = 0x01,
  kWritable = 0x02,
  kAcceptable = 0x04,
  kConnected = 0x08,
  kExceptional = 0x10,
  kSocketError = 0x20,
  kReadLimit = 0x100,
  kWriteLimit = 0x200,
  kAcceptLimit = 0x400,
  kConnectLimit = 0x800,
};
// The first attempt counts, so Retrying repeats a call at most 24 times.
constexpr int kRetries = 25;  // attempts of a call that the system interrupted
constexpr int kBacklog = 5;
constexpr long kEvents = ws::FD_READ | ws::FD_WRITE | ws::FD_ACCEPT | ws::FD_CONNECT | ws::FD_CLOSE | ws::FD_OOB;

// Indexed by completion kind, so the order must follow the kind constants. QueueCompletion tests
// the range before it looks a name up.
const char *const kKindNames[] = {"NON-EVENT!!!",     "ncConnectCompleted", "ncNewConnection",
                                  "ncReadCompleted", "ncWriteCompleted",   "ncDataAvailable"};

struct NetConnRec;

// A connection a listener accepted and has not handed out yet.
struct Accepted {
  // A cookie and not a pointer, because the connection can be closed while it waits here; the
  // look-up in CloseLow then finds nothing and skips it.
  MagicCookie connection;
  // Address and port are copied from the socket address as they are, so both stay in network byte
  // order.
  uInt32 address;
  uInt16 port;
};

// The state of one operation: a read, a write, a connect or a listener's wait. Blocks are pooled,
// and next links both the free list and the completion queue, so a block must never be in both.
struct NCParamBlock {
  NCParamBlock *next = nullptr;
  NetConnRec *conn = nullptr;
  // The caller's own memory, not a copy. It has to stay valid until the completion has been
  // delivered or NCCancel has returned.
  UPtr buffer = nullptr;
  int32 count = 0;
  int32 done = 0;
  uInt16 flags = 0;          // bit 0: the operation has a time limit
  uInt16 limitIndication = 0;
  NCCallback callback = nullptr;
  int32 arg = 0;
  NCAddress address{};
  NCAddress local{};
  Occurrence occ = 0;
  OccurrenceHandler handler = 0;
  int32 timeLimit = -1;
  uInt32 deadline = 0;       // MilliSecs at which the limit is reached
  bool armed = false;
  // QueueCompletion overwrites the read mode with the completion kind, so the mode has to be
  // examined before the block is queued.
  int32 mode = 0;            // read mode in flight, completion kind once queued
  std::vector<Accepted> queue;  // a listener's accepted connections
  const char *finisher = "";
  MgErr error = mgNoErr;
  MagicCookie connCookie = 0;
  MagicCookie newConn = 0;
  // Handed to the time limit handler in place of a pointer. It must match the block's position in
  // allBlocks for as long as the block exists.
  int32 index = 0;           // in the table of every block
};

// One connection or listener. Records are pooled and reused, so code that gives up the connection
// lock must keep the cookie and look the record up again instead of holding a pointer.
struct NetConnRec {
  NetConnRec *next = nullptr;
  uInt16 state = 0;
  uInt16 indications = 0;
  // Zero marks a record on the free list; NCCancel relies on this when it walks the whole table.
  MagicCookie cookie = 0;
  ws::SOCKET socket = ws::INVALID_SOCKET;
  // Bytes taken from the socket that no read has consumed. They precede anything still in the
  // socket, so a read must drain them before it calls recv.
  std::vector<uInt8> residual;
  // For a listener this is its permanent block, present even while nobody waits; a wait is in
  // force exactly while the block's callback is set.
  NCParamBlock *readBlock = nullptr;
  // Serves a connect while kConnecting is set and a write while kWritePending is set. Writes are
  // refused on a connecting record, so the two uses do not meet.
  NCParamBlock *writeBlock = nullptr;
  uInt16 type = 1;
  bool closing = false;
  bool userClosed = false;
  bool marked = false;       // in the list of records with new indications
  int32 lastSocketError = 0;
};

struct Manager {
  kxplat::Mutex conn;
  kxplat::Mutex blocks;
  kxplat::Mutex completions;
  // 0 means not started, 1 running and -1 failed. After a failure NCInit returns initError without
  // another attempt until the state is put back to 0.
  int32 initState KX_GUARDED_BY(conn) = 0;
  MgErr initError KX_GUARDED_BY(conn) = mgNoErr;
  bool socketsStarted KX_GUARDED_BY(conn) = false;
  MagicCookieJar jar KX_GUARDED_BY(conn) = nullptr;
  Occurrence poll KX_GUARDED_BY(conn) = 0;
  OccurrenceHandler pollHandler KX_GUARDED_BY(conn) = 0;
  // The thread that started the manager, where the poll handler runs.
  std::thread::id pollThread KX_GUARDED_BY(conn);
  // Owns the records, while the free list, the socket index and the jar hold plain pointers to
  // them. Each record is allocated separately, so growth of this vector does not move it.
  std::vector<std::unique_ptr<NetConnRec>> records KX_GUARDED_BY(conn);
  NetConnRec *freeRecords KX_GUARDED_BY(conn) = nullptr;
  // Records are found by socket, so that a notification costs the same
  // however many connections are open.
  std::unordered_map<ws::SOCKET, NetConnRec *> bySocket KX_GUARDED_BY(conn);
  std::vector<MagicCookie> marked KX_GUARDED_BY(conn);
  std::vector<MagicCookie> checking KX_GUARDED_BY(conn);  // kept for its capacity
  std::vector<std::unique_ptr<NCParamBlock>> allBlocks KX_GUARDED_BY(blocks);
  NCParamBlock *freeBlocks KX_GUARDED_BY(blocks) = nullptr;
  NCParamBlock *queueHead KX_GUARDED_BY(completions) = nullptr;
  NCParamBlock *queueTail KX_GUARDED_BY(completions) = nullptr;
  // Completions taken off the queue whose callbacks are running now.
  struct InFlight {
    // Callback, argument and thread together identify a running delivery. NCCancel compares the
    // first two to find it and the thread to leave out its own.
    NCCallback callback;
    int32 arg;
    std::thread::id thread;
  };
  std::vector<InFlight> delivering KX_GUARDED_BY(completions);
};
// The one manager of the process.
Manager gM;

int32 NCPollHandler(int32);
int32 NCTimeLimitHandler(int32 index);

// Repeats a socket call that the system interrupted. The error value is converted to the call's
// own result type, so one test serves both calls that return an int and accept, whose failure
// value is a socket with all bits set.
template <class F>
auto Retrying(F &&f) {
  auto r = f();
  for (int n = 1; n < kRetries && ws::WSAGetLastError() == ws::WSAEINTR && r == decltype(r)(ws::SOCKET_ERROR); ++n)
    r = f();
  return r;
}

MgErr LastSocketErr() { return SockToMgErr(ws::WSAGetLastError()); }

// ---- Records and blocks ----

NetConnRec *RecordOf(MagicCookie cookie) KX_REQUIRES(gM.conn) {
  // The jar stores a record pointer under each cookie. A cookie that is unknown or already
  // disposed gives null, and so does a jar that does not exist yet, so callers test the result and
  // nothing else.
  NetConnRec *rec = nullptr;
  if (!gM.jar || MCGetCookieInfo(gM.jar, cookie, &rec) != mgNoErr) return nullptr;
  return rec;
}

// Takes a record from the free list or grows the table, resets it and gives it a cookie. The jar
// must exist already. On failure the output is left untouched and mFullErr is returned.
MgErr NewRecord(NetConnRec **out) KX_REQUIRES(gM.conn) {
  NetConnRec *rec = gM.freeRecords;
  if (rec) {
    gM.freeRecords = rec->next;
  } else {
    try {
      gM.records.push_back(std::make_unique<NetConnRec>());
    } catch (const std::bad_alloc &) {
      return mFullErr;
    }
    rec = gM.records.back().get();
  }
  // The residual buffer is moved aside during the reset and put back empty, so a reused record
  // keeps the capacity it had grown to.
  std::vector<uInt8> keep;
  keep.swap(rec->residual);
  *rec = NetConnRec{};
  keep.clear();
  rec->residual.swap(keep);
  rec->cookie = MCNewCookie(gM.jar, &rec);
  if (!rec->cookie) {
    // Without a cookie the record cannot be found, so it goes back to the free list with its
    // cookie still zero.
    rec->next = gM.freeRecords;
    gM.freeRecords = rec;
    return mFullErr;
  }
  *out = rec;
  return mgNoErr;
}

// Disposing of the cookie is what invalidates the caller's handle. The socket must be closed and
// the blocks detached by now, since nothing here looks at them.
void FreeRecord(NetConnRec *rec) KX_REQUIRES(gM.conn) {
  if (rec->cookie) MCDisposeCookie(gM.jar, rec->cookie, nullptr);
  rec->cookie = 0;
  rec->residual.clear();
  rec->next = gM.freeRecords;
  gM.freeRecords = rec;
}

// Takes the block lock itself, so the caller may hold the connection lock but not the block lock.
// Null means that memory, the occurrence or its handler could not be had.
NCParamBlock *NewBlock(NetConnRec *rec, uInt16 limitIndication) {
  kxplat::MutexLock g(&gM.blocks);
  NCParamBlock *b = gM.freeBlocks;
  if (b) {
    gM.freeBlocks = b->next;
  } else {
    try {
      gM.allBlocks.push_back(std::make_unique<NCParamBlock>());
    } catch (const std::bad_alloc &) {
      return nullptr;
    }
    b = gM.allBlocks.back().get();
    b->index = int32(gM.allBlocks.size() - 1);
    b->occ = AllocOccur();
    b->handler = b->occ ? AllocOccurHdlr(b->occ, NCTimeLimitHandler, b->index) : 0;
    if (!b->handler) {
      if (b->occ) DeallocOccur(b->occ);
      // The new block is the last element, so removing it leaves the index of every other block
      // right.
      gM.allBlocks.pop_back();
      return nullptr;
    }
  }
  // The occurrence, its handler and the index belong to the block for its whole life. They are
  // carried across the reset, because the handler was created with this index as its argument.
  const Occurrence occ = b->occ;
  const OccurrenceHandler handler = b->handler;
  const int32 index = b->index;
  std::vector<Accepted> queue;
  queue.swap(b->queue);
  *b = NCParamBlock{};
  queue.clear();
  b->queue.swap(queue);
  b->occ = occ;
  b->handler = handler;
  b->index = index;
  b->conn = rec;
  b->limitIndication = limitIndication;
  return b;
}

void Disarm(NCParamBlock *b) {
  if (b->armed) CancelOnOccur(b->handler);
  b->armed = false;
}

// Clearing the record pointer makes a time limit handler that was already queued for this block do
// nothing when it runs.
void FreeBlock(NCParamBlock *b) {
  Disarm(b);
  kxplat::MutexLock g(&gM.blocks);
  b->conn = nullptr;
  b->callback = nullptr;
  b->next = gM.freeBlocks;
  gM.freeBlocks = b;
}

// Stores the time limit; a positive one is armed on the calling thread.
void ArmLimit(NCParamBlock *b, int32 limit) {
  b->timeLimit = limit;
  // A limit of -1 means wait without end. 0 sets the flag but arms nothing, since such operations
  // end within the call that starts them.
  if (limit == -1) return;
  b->flags |= 1;
  if (limit > 0) {
    // The sum may wrap round the 32-bit clock. At 4294967290 with a limit of 100 the deadline is
    // 94; at 4294967295 the signed difference is -95, so the limit has not come, and at 94 it is 0
    // and has.
    b->deadline = MilliSecs() + uInt32(limit);
    b->armed = OnOccurrenceWithTimeout(b->handler, true, limit) == mgNoErr;
  }
}

// ---- Completions ----

void QueueCompletion(NCParamBlock *b, int32 kind, MgErr err, const char *finisher) KX_REQUIRES(gM.conn) {
  Disarm(b);
  NetConnRec *rec = b->conn;
  // A block without a callback is freed here. For that reason those who complete a listener's wait
  // test the callback first; otherwise the listener would lose its permanent block.
  if (!b->callback) {
    if (kind >= 0 && kind <= ncDataAvailable)
      DBPrintf("NCQueueCompletion: %s from %s has no callback", kKindNames[kind], finisher);
    FreeBlock(b);
    return;
  }
  // Reads, writes and connects queue their own block, which the caller has already detached from
  // the record.
  NCParamBlock *q = b;
  if (rec && (rec->state & kListening) && rec->readBlock == b) {
    // The listener's own block stays in place; the completion travels in a
    // fresh one.
    q = NewBlock(rec, 0);
    if (!q) {
      DBPrintf("NCQueueCompletion: no block for a listener's completion");
      b->callback = nullptr;
      return;
    }
    q->callback = b->callback;
    q->arg = b->arg;
    q->address = b->address;
    q->newConn = b->newConn;
    // Clearing the callback ends the wait, so the callback that receives this connection may call
    // NCWaitOnListen again straight away.
    b->callback = nullptr;
    b->newConn = 0;
  }
  q->mode = kind;
  q->error = err;
  q->finisher = finisher;
  // The cookie is copied now because the record may be freed before delivery, as FinishConnect
  // does after a failed connect.
  q->connCookie = rec ? rec->cookie : 0;
  q->next = nullptr;
  kxplat::MutexLock g(&gM.completions);
  if (gM.queueTail)
    gM.queueTail->next = q;
  else
    gM.queueHead = q;
  gM.queueTail = q;
}

// One completion at a time, so that NCCancel can reach every one that has
// not started yet and wait for one that has.
void NCDeliverCompletions() {
  // The caller must hold none of the manager's locks, because callbacks run from here and may
  // start, close or cancel operations. Completions leave the queue in the order in which they were
  // queued.
  for (;;) {
    NCParamBlock *b;
    NCCompletion c{};
    NCCallback callback;
    MagicCookie cookie;
    {
      kxplat::MutexLock g(&gM.completions);
      b = gM.queueHead;
      if (!b) return;
      gM.queueHead = b->next;
      if (!gM.queueHead) gM.queueTail = nullptr;
      // Everything the callback needs is copied out under the lock, so that the block can be given
      // back before the callback runs.
      c = NCCompletion{b->mode, b->error, b->arg, 0, 0, 0, 0};
      if (b->mode == ncNewConnection) {
        c.w3 = b->newConn;
        c.w4 = b->address.reserved;
        c.w5 = int32(b->address.address);
        c.w6 = int32(b->address.port);
      } else if (b->mode == ncReadCompleted || b->mode == ncWriteCompleted) {
        c.w3 = b->count;
        c.w4 = b->done;
        c.w5 = int32(reinterpret_cast<std::uintptr_t>(b->buffer));
      }
      callback = b->callback;
      cookie = b->connCookie;
      // Registered under the same lock that took the block off the queue. NCCancel therefore finds
      // a completion either in the queue or in this list, with no gap between them.
      if (callback) gM.delivering.push_back({callback, c.arg, std::this_thread::get_id()});
    }
    FreeBlock(b);
    // NCCancel clears the callback of a queued block instead of unlinking it; such a block is
    // freed and skipped here.
    if (!callback) continue;
    callback(&c, cookie);
    kxplat::MutexLock g(&gM.completions);
    // One entry is removed per call. A callback that gets delivered again from within itself has
    // several equal entries, and it does not matter which of them goes first.
    for (auto it = gM.delivering.begin(); it != gM.delivering.end(); ++it)
      if (it->callback == callback && it->arg == c.arg && it->thread == std::this_thread::get_id()) {
        gM.delivering.erase(it);
        break;
      }
  }
}

// ---- Sockets of records ----

void Mark(NetConnRec *rec) KX_REQUIRES(gM.conn) {
  // A record enters the list once however many notifications arrive before the next check. The
  // cookie is stored so that a record closed in the meantime is passed over.
  if (rec->marked) return;
  rec->marked = true;
  gM.marked.push_back(rec->cookie);
}

// Takes over the socket: on failure it is closed here and the record's own field stays invalid, so
// callers must not close it again. On success the record can be found from the socket's
// notifications.
MgErr SetUpSocket(NetConnRec *rec, ws::SOCKET s, const char *who) KX_REQUIRES(gM.conn) {
  std::uint32_t on = 1;
  if (ws::ioctlsocket(s, ws::FIONBIO_W, &on) == ws::SOCKET_ERROR) {
    // Saved before the log call and closesocket, either of which could replace the thread's last
    // error.
    const int e = ws::WSAGetLastError();
    DBPrintf("%s: SetNonBlock failed: err=%ld", who, long(e));
    ws::closesocket(s);
    return SockToMgErr(e);
  }
  if (ws::WSAAsyncSelect(s, gFrameWindow, kMsgSocket, kEvents) == ws::SOCKET_ERROR) {
    const int e = ws::WSAGetLastError();
    DBPrintf("%s: SetAsync failed: err=%d", who, e);
    ws::closesocket(s);
    return SockToMgErr(e);
  }
  rec->socket = s;
  gM.bySocket[s] = rec;
  return mgNoErr;
}

MgErr NewNetObject(NetConnRec *rec) KX_REQUIRES(gM.conn) {
  const ws::SOCKET s = ws::socket(ws::AF_INET_W, ws::SOCK_STREAM_W, 0);
  if (s == ws::INVALID_SOCKET) return LastSocketErr();
  return SetUpSocket(rec, s, "NewNetObject");
}

// No byte order conversion takes place, so address and port must come in network order. An address
// of 0 means any local address, which is what the bind calls pass.
ws::sockaddr_in_w SockAddr(uInt32 address, uInt16 port) {
  ws::sockaddr_in_w a{};
  a.sin_family = ws::AF_INET_W;
  a.sin_port = port;
  a.sin_addr.s_addr = address;
  return a;
}

void CloseLow(NetConnRec *rec) KX_REQUIRES(gM.conn);

// ---- Reading and writing ----

// Gives bytes back to the front of the residual buffer.
MgErr GiveBack(NetConnRec *rec, const uInt8 *bytes, int32 n) {
  // Inserting at the front keeps the stream in order: these bytes were received before whatever
  // the residual buffer still holds. With "cd" left there, giving back "ab" makes the next read
  // start with "abcd".
  if (n <= 0) return mgNoErr;
  try {
    rec->residual.insert(rec->residual.begin(), bytes, bytes + n);
  } catch (const std::bad_alloc &) {
    return mFullErr;
  }
  return mgNoErr;
}

bool EndsWithCRLF(const NCParamBlock *b) {
  return b->done >= 2 && b->buffer[b->done - 2] == '\r' && b->buffer[b->done - 1] == '\n';
}

// Fills the block from the residual buffer and then from the socket. ncInProgress means the
// operation has to wait for a notification; the call can then be repeated, because done keeps the
// position reached. Other results end the read.
MgErr NCReadLow(NetConnRec *rec, NCParamBlock *b) KX_REQUIRES(gM.conn) {
  // Bytes read ahead or given back come first.
  if (!rec->residual.empty()) {
    if (b->mode != ncCRLFRead) {
      // With a count of 10 and 4 residual bytes, all 4 are copied and recv is then asked for the
      // remaining 6.
      const int32 n = std::min<int32>(b->count - b->done, int32(rec->residual.size()));
      std::memcpy(b->buffer + b->done, rec->residual.data(), std::size_t(n));
      rec->residual.erase(rec->residual.begin(), rec->residual.begin() + n);
      b->done += n;
    } else {
      // Copied byte by byte so that the read stops right behind the first CR LF. What follows the
      // pair stays in the residual buffer for the next read.
      std::size_t used = 0;
      bool found = false;
      while (b->done < b->count && used < rec->residual.size()) {
        b->buffer[b->done++] = rec->residual[used++];
        if (EndsWithCRLF(b)) {
          found = true;
          break;
        }
      }
      rec->residual.erase(rec->residual.begin(), rec->residual.begin() + std::ptrdiff_t(used));
      if (found) return mgNoErr;
    }
    // A full buffer ends the read here, without touching the socket.
    if (b->done == b->count) return mgNoErr;
  }
  // Marks where bytes from the socket begin; the search for CR LF further down needs it.
  const int32 start = b->done;
  MgErr err = mgNoErr;
  bool wouldBlock = false;
  while (b->done < b->count) {
    const int n = Retrying(
        [&] { return ws::recv(rec->socket, reinterpret_cast<char *>(b->buffer + b->done), b->count - b->done, 0); });
    if (n > 0) {
      b->done += n;
      continue;
    }
    // Zero bytes mean the peer has closed its side. Bytes received before that stay in the buffer
    // and are counted in done.
    if (n == 0) {
      err = ncConnClosedErr;
      break;
    }
    const int e = ws::WSAGetLastError();
    err = SockToMgErr(e);
    if (err == ncInProgress) {
      // Kept apart from err, which a limit of 0 turns into a time-out on the next line; the
      // immediate mode still has to know that the socket had merely run dry.
      wouldBlock = true;
      if (b->timeLimit == 0) err = ncTimeOutErr;
    } else {
      DBPrintf("NCReadLow socket (%ld) returned err=%ld", long(rec->socket), long(e));
    }
    break;
  }
  switch (b->mode) {
    case ncBufferedRead:
      // A buffered read gives all the bytes or none. If it may not wait, the part already
      // collected goes back to the residual buffer and done returns to 0.
      if (b->done < b->count && b->timeLimit == 0 && err == ncTimeOutErr) {
        if (MgErr e = GiveBack(rec, b->buffer, b->done)) return e;
        b->done = 0;
      }
      break;
    case ncCRLFRead: {
      // Begins one byte before the new data, since a pair may be split. If "ab\r" came from the
      // residual buffer and "\ncd" from the socket, start is 3 and the search begins at 2. It
      // finds the pair there, gives "cd" back and sets done to 4.
      for (int32 i = std::max<int32>(start - 1, 0); i + 1 < b->done; ++i) {
        if (b->buffer[i] == '\r' && b->buffer[i + 1] == '\n') {
          if (MgErr e = GiveBack(rec, b->buffer + i + 2, b->done - (i + 2))) return e;
          b->done = i + 2;
          return mgNoErr;
        }
      }
      if (err == ncTimeOutErr && b->timeLimit == 0) {
        if (MgErr e = GiveBack(rec, b->buffer, b->done)) return e;
        b->done = 0;
      }
      break;
    }
    case ncImmediateRead:
      // Whatever is there is enough, with or without a time limit.
      if (wouldBlock && b->done > 0) err = mgNoErr;
      break;
    // A standard read keeps what it has: on a time-out the partial bytes stay in the caller's
    // buffer and done tells how many there are.
    default:
      break;
  }
  return err;
}

// Sends until the whole buffer has been taken. After a partial send done holds the position, so
// the next call, made when the socket becomes writable, goes on from there and sends no byte
// twice.
MgErr NCWriteLow(NetConnRec *rec, NCParamBlock *b) KX_REQUIRES(gM.conn) {
  while (b->done < b->count) {
    const int n = Retrying(
        [&] { return ws::send(rec->socket, reinterpret_cast<const char *>(b->buffer + b->done), b->count - b->done, 0); });
    if (n >= 0) {
      b->done += n;
      continue;
    }
    const int e = ws::WSAGetLastError();
    MgErr err = SockToMgErr(e);
    if (err == ncInProgress) {
      if (b->timeLimit == 0) err = ncTimeOutErr;
    } else {
      DBPrintf("NCWriteLow socket (%ld) returned err=%ld [syserr = %d]", long(rec->socket), long(e), e);
    }
    return err;
  }
  return mgNoErr;
}

// The block is detached before it is queued, because queueing may free it. The limit bit is
// cleared with the readable bit, or an old limit would end the next read at once.
void FinishRead(NetConnRec *rec, MgErr err) KX_REQUIRES(gM.conn) {
  NCParamBlock *b = rec->readBlock;
  rec->readBlock = nullptr;
  rec->state &= uInt16(~kReadPending);
  rec->indications &= uInt16(~(kReadable | kReadLimit));
  QueueCompletion(b, ncReadCompleted, err, "FinishRead");
}

void FinishWrite(NetConnRec *rec, MgErr err) KX_REQUIRES(gM.conn) {
  NCParamBlock *b = rec->writeBlock;
  rec->writeBlock = nullptr;
  rec->state &= uInt16(~kWritePending);
  rec->indications &= uInt16(~(kWritable | kWriteLimit));
  QueueCompletion(b, ncWriteCompleted, err, "FinishWrite");
}

// ---- Listeners ----

// Accepts one waiting connection into the listener's queue. A failed
// accept is reported and dropped: the listener and its wait go on.
void NCAcceptConn(NetConnRec *listener) KX_REQUIRES(gM.conn) {
  ws::sockaddr_in_w from{};
  int len = sizeof from;
  const ws::SOCKET s =
      Retrying([&] { return ws::accept(listener->socket, reinterpret_cast<ws::sockaddr_w *>(&from), &len); });
  if (s == ws::INVALID_SOCKET) {
    const int e = ws::WSAGetLastError();
    if (e != ws::WSAEWOULDBLOCK) DBPrintf("NCAcceptConn: accept failed, err=%d", e);
    return;
  }
  NetConnRec *rec = nullptr;
  // With no record to own it, the accepted socket has to be closed directly.
  if (NewRecord(&rec) != mgNoErr) {
    DBPrintf("NCAcceptConn: no record for the new connection");
    ws::closesocket(s);
    return;
  }
  // SetUpSocket has closed the socket when it fails, so only the record remains to be released.
  if (SetUpSocket(rec, s, "NCAcceptConn") != mgNoErr) {
    FreeRecord(rec);
    return;
  }
  try {
    listener->readBlock->queue.push_back({rec->cookie, from.sin_addr.s_addr, from.sin_port});
  } catch (const std::bad_alloc &) {
    // By now the record has a socket and an index entry, so it needs the full close and not just
    // FreeRecord.
    CloseLow(rec);
  }
}

// The queue must not be empty. Connections leave it in the order in which they were accepted, and
// either output may be null.
void HandOut(NCParamBlock *b, MagicCookie *connection, NCAddress *peer) {
  const Accepted a = b->queue.front();
  b->queue.erase(b->queue.begin());
  if (connection) *connection = a.connection;
  if (peer) *peer = NCAddress{0, a.address, a.port};
}

// Handles an arrival or an expired wait on a listener. When both bits are set, the arrival is
// handled and the time-out is not reported.
void CompleteAccept(NetConnRec *rec) KX_REQUIRES(gM.conn) {
  NCParamBlock *b = rec->readBlock;
  const uInt16 ind = rec->indications;
  rec->indications &= uInt16(~(kAcceptable | kAcceptLimit));
  if (!(ind & kAcceptable)) {
    if (b->callback && b->queue.empty()) QueueCompletion(b, ncNewConnection, ncTimeOutErr, "CompleteAccept");
    return;
  }
  // Accepted even when nobody waits. The connection then stays in the queue, and the next
  // NCWaitOnListen hands it out at once.
  NCAcceptConn(rec);
  if (b->callback && !b->queue.empty()) {
    NCAddress peer{};
    HandOut(b, &b->newConn, &peer);
    b->address = peer;
    QueueCompletion(b, ncNewConnection, mgNoErr, "CompleteAccept");
  }
}

// ---- The check of a record ----

void FinishConnect(NetConnRec *rec) KX_REQUIRES(gM.conn) {
  // A reported socket error outranks the rest. Without one, a missing kConnected means that it was
  // the time limit that brought the check here.
  MgErr err = mgNoErr;
  if (rec->indications & kSocketError) {
    err = SockToMgErr(rec->lastSocketError);
    DBPrintf("FinishConnect: error on connect, wsaerr = %ld", long(rec->lastSocketError));
  } else if (!(rec->indications & kConnected)) {
    err = ncTimeOutErr;
  }
  rec->indications &= uInt16(~(kConnected | kConnectLimit | kSocketError));
  rec->state &= uInt16(~kConnecting);
  NCParamBlock *b = rec->writeBlock;
  rec->writeBlock = nullptr;
  QueueCompletion(b, ncConnectCompleted, err, "FinishConnect");
  // The record is gone after this, which is why CheckNC returns directly after the call. The
  // completion was queued first and has its own copy of the cookie; writeBlock is already null, so
  // closing queues no second one.
  if (err) CloseLow(rec);
}

// Turns the indications of one record into progress on its pending operations. It may free the
// record, so callers must not use it afterwards. Completions are merely queued here, and the
// caller delivers them once the lock is released.
void CheckNC(NetConnRec *rec) KX_REQUIRES(gM.conn) {
  if (rec->indications & kExceptional) {
    rec->indications &= uInt16(~kExceptional);
    DBPrintf("CheckNC: exceptional event on ncp=0x%x !!!", rec->cookie);
  }
  if ((rec->state & kConnecting) && (rec->indications & (kConnected | kConnectLimit))) {
    FinishConnect(rec);
    return;
  }
  if (rec->state & kListening) {
    if (rec->indications & (kAcceptable | kAcceptLimit)) CompleteAccept(rec);
    return;
  }
  if ((rec->state & kReadPending) && (rec->indications & (kReadable | kReadLimit))) {
    rec->indications &= uInt16(~kReadable);
    NCParamBlock *b = rec->readBlock;
    MgErr err = NCReadLow(rec, b);
    // The socket got one last try. Only if it still has nothing more to give does the expired
    // limit become a time-out, so data that arrived together with the limit is not passed over.
    if (err == ncInProgress && (rec->indications & kReadLimit)) err = ncTimeOutErr;
    if (err != ncInProgress) {
      bool failed = false;
      // Partial data of a buffered or CR LF read returns to the residual buffer and the completion
      // reports 0 bytes, so that the next read sees the stream without a gap. Standard and
      // immediate reads keep their bytes.
      if (err == ncTimeOutErr && (b->mode == ncBufferedRead || b->mode == ncCRLFRead) &&
          (b->mode == ncCRLFRead || b->done < b->count)) {
        if (GiveBack(rec, b->buffer, b->done) != mgNoErr) {
          err = mFullErr;
          failed = true;
        } else {
          b->done = 0;
        }
      }
      FinishRead(rec, err);
      // The bytes could not be put back, so a later read would miss part of the stream; the
      // connection is closed instead.
      if (failed) {
        CloseLow(rec);
        return;
      }
    }
  }
  // Tested apart from the read, so one check can finish both a read and a write on the same
  // connection.
  if ((rec->state & kWritePending) && (rec->indications & (kWritable | kWriteLimit))) {
    rec->indications &= uInt16(~kWritable);
    MgErr err = NCWriteLow(rec, rec->writeBlock);
    if (err == ncInProgress && (rec->indications & kWriteLimit)) err = ncTimeOutErr;
    if (err != ncInProgress) FinishWrite(rec, err);
  }
}

// ---- Closing ----

void CloseLow(NetConnRec *rec) KX_REQUIRES(gM.conn) {
  // Ends everything pending on the record with ncConnClosedErr and then frees the record. The
  // completions are queued and not run, so the caller has to deliver them after it has released
  // the connection lock.
  rec->closing = true;
  if (rec->socket != ws::INVALID_SOCKET) {
    // The index entry goes before the socket does, because the system may give the same number to
    // the next socket.
    gM.bySocket.erase(rec->socket);
    ws::closesocket(rec->socket);
    rec->socket = ws::INVALID_SOCKET;
  }
  if (NCParamBlock *b = rec->readBlock) {
    if (rec->state & kListening) {
      // Connections accepted but not handed out have no owner besides the listener, so they are
      // closed with it. The queue is emptied first, which leaves the block with nothing that
      // refers to them.
      std::vector<Accepted> queued;
      queued.swap(b->queue);
      for (const Accepted &a : queued)
        if (NetConnRec *q = RecordOf(a.connection)) CloseLow(q);
      // A waiting caller's completion travels in a separate block, so the listener's own block can
      // be freed just below.
      if (b->callback) QueueCompletion(b, ncNewConnection, ncConnClosedErr, "NCCloseLow");
      rec->readBlock = nullptr;
      FreeBlock(b);
    } else {
      FinishRead(rec, ncConnClosedErr);
    }
  }
  if (rec->writeBlock) {
    if (rec->state & kConnecting) {
      NCParamBlock *b = rec->writeBlock;
      rec->writeBlock = nullptr;
      QueueCompletion(b, ncConnectCompleted, ncConnClosedErr, "NCCloseLow");
    } else {
      FinishWrite(rec, ncConnClosedErr);
    }
  }
  rec->state = 0;
  rec->closing = false;
  FreeRecord(rec);
}

// ---- Start ----

MgErr NCInit() {
  // Called at the head of the operations that need the manager running. The first call does the
  // work under the lock; later ones return the stored outcome.
  kxplat::MutexLock g(&gM.conn);
  if (gM.initState == 1) return mgNoErr;
  if (gM.initState == -1) return gM.initError;
  MgErr err = mgNoErr;
  // Each step is skipped if its object exists already. After a failed start, a new attempt creates
  // just what is still missing and leaks nothing.
  if (!gM.jar && !(gM.jar = MCNewBigJar(int32(sizeof(NetConnRec *))))) {
    DBPrintf("NCInit: Couldn't alloc new cookie jar");
    err = mFullErr;
  } else if (!gM.poll && !(gM.poll = AllocOccur())) {
    DBPrintf("NCInit: Couldn't alloc gPoll occurrence");
    err = mFullErr;
  } else if (!gM.pollHandler && !(gM.pollHandler = AllocOccurHdlr(gM.poll, NCPollHandler, 0))) {
    DBPrintf("NCInit: Couldn't alloc gPoll oHdlr");
    err = mFullErr;
  }
  if (!err) {
    OnOccurrence(gM.pollHandler, true);
    gM.pollThread = std::this_thread::get_id();
    int32 enabled = 1;
    CfgGetDefault(kCfgBoolean, reinterpret_cast<ConstPStr>("\x07netconn"), &enabled);
    if (!enabled) err = mgNotSupported;
  }
  if (!err) {
    ws::WSADATA data{};
    const int r = ws::WSAStartup(0x0101, &data);
    // Only version 1.1 is accepted, written 0x0101. If the start succeeded with another version,
    // it still has to be balanced by WSACleanup.
    if (r != 0 || data.wVersion != 0x0101) {
      DBPrintf("WSAStartup failed. err=%d, vers=%d", r, int(data.wVersion));
      if (r == 0) ws::WSACleanup();
      err = mgNotSupported;
    } else {
      // NCShutdown looks at this flag, so that WSACleanup is called only for a start that
      // succeeded.
      gM.socketsStarted = true;
      DBPrintf("WSAStartup: version %d.%d (high %d.%d), \"%s\", status \"%s\", sockets %d", data.wVersion & 0xFF,
               data.wVersion >> 8, data.wHighVersion & 0xFF, data.wHighVersion >> 8, data.szDescription,
               data.szSystemStatus, int(data.iMaxSockets));
    }
  }
  gM.initState = err ? -1 : 1;
  gM.initError = err;
  return err;
}

// Checks a connection for a read or write: 1 invalid, 66 closing or
// without socket, 57 busy with `busy`.
MgErr CheckConnection(MagicCookie connection, uInt16 busy, NetConnRec **out) KX_REQUIRES(gM.conn) {
  NetConnRec *rec = RecordOf(connection);
  if (!rec) return mgArgErr;
  if (rec->closing || rec->socket == ws::INVALID_SOCKET) return ncConnClosedErr;
  // The caller passes the states that rule its operation out. A read names kReadPending but not
  // kWritePending, so one read and one write can be pending on a connection together.
  if (rec->state & busy) return ncBusyErr;
  *out = rec;
  return mgNoErr;
}

// Checks the records that notifications marked, then delivers.
void CheckMarked() {
  {
    kxplat::MutexLock g(&gM.conn);
    if (gM.initState != 1) return;
    std::vector<MagicCookie> &marked = gM.checking;
    // The two vectors trade places, so both keep their capacity and a check normally allocates
    // nothing for the list.
    marked.swap(gM.marked);
    for (MagicCookie c : marked) {
      NetConnRec *rec = RecordOf(c);
      if (!rec) continue;
      // Cleared before the check, since CheckNC may free the record.
      rec->marked = false;
      CheckNC(rec);
    }
    marked.clear();
  }
  // Runs after the block above has released the connection lock, as callbacks may call back into
  // the manager.
  NCDeliverCompletions();
}

int32 NCPollHandler(int32) {
  {
    kxplat::MutexLock g(&gM.conn);
    if (gM.initState != 1) return 0;
    // Re-armed before the records are looked at: a notification that comes
    // later fires it again, one that came before is in the list.
    OnOccurrence(gM.pollHandler, true);
  }
  CheckMarked();
  return 0;
}

int32 NCTimeLimitHandler(int32 index) {
  {
    kxplat::MutexLock g(&gM.conn);
    // Going through the index means that a handler which runs after the blocks were destroyed
    // finds no entry and does nothing.
    NCParamBlock *b = nullptr;
    {
      kxplat::MutexLock gb(&gM.blocks);
      if (index >= 0 && index < int32(gM.allBlocks.size())) b = gM.allBlocks[std::size_t(index)].get();
    }
    NetConnRec *rec = b ? b->conn : nullptr;
    // Only a block still in flight, whose limit has come, counts (the
    // handler may have been queued before its block finished).
    if (rec && b->armed && (rec->readBlock == b || rec->writeBlock == b) && int32(MilliSecs() - b->deadline) >= 0) {
      b->armed = false;
      // The bit was chosen when the block was created, so this one handler serves reads, writes,
      // connects and listeners, and CheckNC picks the right ending.
      rec->indications |= b->limitIndication;
      CheckNC(rec);
    }
  }
  NCDeliverCompletions();
  return 0;
}

void Dotted(uInt32 address, PStr out) {
  // The bytes are read in memory order, which is network order, so the first part of the address
  // prints first on any machine. The output needs room for 16 bytes: a length byte and at most 15
  // characters, as in 255.255.255.255.
  const uInt8 *b = reinterpret_cast<const uInt8 *>(&address);
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  out[0] = uInt8(n);
  std::memcpy(out + 1, text, std::size_t(n));
}

}  // namespace

// ---- Errors ----

extern "C" MgErr SockToMgErr(int32 e) {
  // Maps a range of socket errors to one manager error; 10035 and 10036, for instance, both give
  // 55. The ranges do not overlap, so the order of the rows has no effect. A code in no row is
  // logged and becomes mgGenericErr.
  struct Row {
    int32 first, last;
    MgErr err;
  };
  static const Row kTable[] = {
      {0, 0, mgNoErr},          {10038, 10044, mgArgErr},   {10024, 10024, 11},        {10013, 10013, 54},
      {10049, 10049, 54},       {10035, 10036, 55},         {10060, 10060, 56},        {10037, 10037, 57},
      {10045, 10047, 58},       {10050, 10052, 59},         {10048, 10048, 60},        {10055, 10055, 61},
      {10053, 10053, 62},       {10061, 10061, 63},         {10057, 10057, 64},        {10056, 10056, 65},
      {10054, 10054, 66},
  };
  for (const Row &r : kTable)
    if (e >= r.first && e <= r.last) return r.err;
  DBPrintf("SockToMgErr: bogus? sErr=%ld: \"%s\"", long(e), ws::WSAErrorText(e));
  return mgGenericErr;
}

// ---- Start and end ----

extern "C" MgErr NCCreateMutexes(void) {
  // The locks live as long as the process; starting marks the manager as
  // not yet initialised, so the first operation initialises it.
  kxplat::MutexLock g(&gM.conn);
  // Only a failed start is reset, which lets the next operation try again. A running manager is
  // left as it is.
  if (gM.initState == -1) gM.initState = 0;
  return mgNoErr;
}

// Closes every connection, delivers the resulting completions and only then frees the tables.
// Delivery must come before the blocks are destroyed, because the queue points into them, and it
// must run with the locks released.
extern "C" void NCShutdown(void) {
  {
    kxplat::MutexLock g(&gM.conn);
    if (gM.jar) {
      UHandle list = nullptr;
      if (MCGetCookieList(gM.jar, &list) == mgNoErr && list) {
        // The list starts with a 32-bit count, followed by the cookies at 4 bytes each. They are
        // copied out so that the handle can be disposed of before closing changes the jar.
        const int32 n = *reinterpret_cast<int32 *>(*list);
        std::vector<MagicCookie> cookies(std::size_t(std::max<int32>(n, 0)));
        if (n > 0) std::memcpy(cookies.data(), *list + 4, std::size_t(n) * 4);
        AZDisposeHandle(list);
        // Each cookie is looked up afresh, because closing a listener also closes its queued
        // connections, whose cookies may come later in this same list.
        for (MagicCookie c : cookies)
          if (NetConnRec *rec = RecordOf(c)) CloseLow(rec);
      } else if (list) {
        AZDisposeHandle(list);
      }
    }
  }
  NCDeliverCompletions();
  kxplat::MutexLock g(&gM.conn);
  if (gM.socketsStarted) ws::WSACleanup();
  gM.socketsStarted = false;
  if (gM.jar) MCDisposeJar(gM.jar);
  gM.jar = nullptr;
  gM.bySocket.clear();
  gM.marked.clear();
  gM.freeRecords = nullptr;
  gM.records.clear();
  {
    kxplat::MutexLock gb(&gM.blocks);
    for (auto &b : gM.allBlocks) {
      // A handler refers to its occurrence, so it is released first; the poll pair below follows
      // the same order.
      if (b->handler) DeallocOccurHdlr(b->handler);
      if (b->occ) DeallocOccur(b->occ);
    }
    gM.allBlocks.clear();
    gM.freeBlocks = nullptr;
  }
  if (gM.pollHandler) DeallocOccurHdlr(gM.pollHandler);
  if (gM.poll) DeallocOccur(gM.poll);
  gM.pollHandler = 0;
  gM.poll = 0;
  // Back to not started, so a later operation can start the manager again from nothing.
  gM.initState = 0;
  gM.initError = mgNoErr;
}

// ---- Operations ----

extern "C" MgErr NCCreateListener2(const NCAddress *address, MagicCookie *listener) {
  if (listener) *listener = 0;
  if (!address || !listener) return mgArgErr;
  if (MgErr err = NCInit()) return err;
  MgErr err = mgNoErr;
  {
    kxplat::MutexLock g(&gM.conn);
    NetConnRec *rec = nullptr;
    if ((err = NewRecord(&rec))) return err;
    NCParamBlock *b = NewBlock(rec, kAcceptLimit);
    if (!b) {
      // The record has no socket yet, so FreeRecord is enough.
      FreeRecord(rec);
      return mFullErr;
    }
    err = NewNetObject(rec);
    if (!err) {
      // Only the port of the given address is used for the bind; the listener takes connections on
      // every local address.
      ws::sockaddr_in_w a = SockAddr(0, address->port);
      if (Retrying([&] { return ws::bind(rec->socket, reinterpret_cast<ws::sockaddr_w *>(&a), sizeof a); }) ==
              ws::SOCKET_ERROR ||
          Retrying([&] { return ws::listen(rec->socket, kBacklog); }) == ws::SOCKET_ERROR)
        err = LastSocketErr();
    }
    if (err) {
      // The block is not attached to the record yet, so CloseLow would not find it and it is
      // released separately.
      FreeBlock(b);
      CloseLow(rec);
    } else {
      b->address = *address;
      rec->readBlock = b;
      // From here the block stays with the listener without a callback, and arriving connections
      // collect in its queue until somebody waits.
      rec->state = kListening;
      *listener = rec->cookie;
    }
  }
  NCDeliverCompletions();
  return err;
}

extern "C" MgErr NCWaitOnListen(MagicCookie listener, int32 timeLimit, NCCallback callback, int32 arg,
                                MagicCookie *connection, NCAddress *peer) {
  if (connection) *connection = 0;
  if (timeLimit < -1 || !callback) return mgArgErr;
  if (MgErr err = NCInit()) return err;
  kxplat::MutexLock g(&gM.conn);
  NetConnRec *rec = RecordOf(listener);
  if (!rec || !(rec->state & kListening) || !rec->readBlock) return mgArgErr;
  NCParamBlock *b = rec->readBlock;
  // Tried at once: a connection already waiting is accepted now.
  if (b->queue.empty() && !b->callback) NCAcceptConn(rec);
  if (!b->queue.empty() && !b->callback) {
    // The result is returned directly and the callback is not called. It runs only after a return
    // of ncInProgress.
    HandOut(b, connection, peer);
    return mgNoErr;
  }
  // A listener has room for one waiting caller at a time.
  if (b->callback) return ncAddrInUseErr;
  if (timeLimit == 0) return ncTimeOutErr;
  b->callback = callback;
  b->arg = arg;
  b->flags = 0;
  ArmLimit(b, timeLimit);
  return ncInProgress;
}

extern "C" MgErr NCConnect2(const NCAddress *local, const NCAddress *remote, NCCallback callback, int32 arg,
                            int32 timeLimit, MagicCookie *connection) {
  if (connection) *connection = 0;
  // The callback may be missing only with a limit of 0, because such a call finishes before it
  // returns.
  if (!remote || !connection || timeLimit < -1 || (!callback && timeLimit != 0)) return mgArgErr;
  if (MgErr err = NCInit()) return err;
  MgErr err = mgNoErr;
  {
    kxplat::MutexLock g(&gM.conn);
    NetConnRec *rec = nullptr;
    if ((err = NewRecord(&rec))) return err;
    NCParamBlock *b = NewBlock(rec, kConnectLimit);
    if (!b) {
      FreeRecord(rec);
      return mFullErr;
    }
    b->callback = callback;
    b->arg = arg;
    err = NewNetObject(rec);
    if (!err) {
      b->address = *remote;
      if (local) b->local = *local;
      rec->state = kConnecting;
      rec->writeBlock = b;
      *connection = rec->cookie;
      // NCConnectLow: the local port first, then the connect.
      if (b->local.port) {
        ws::sockaddr_in_w a = SockAddr(0, b->local.port);
        if (Retrying([&] { return ws::bind(rec->socket, reinterpret_cast<ws::sockaddr_w *>(&a), sizeof a); }) ==
            ws::SOCKET_ERROR)
          err = LastSocketErr();
      }
      if (!err) {
        ws::sockaddr_in_w a = SockAddr(remote->address, remote->port);
        if (Retrying([&] { return ws::connect(rec->socket, reinterpret_cast<ws::sockaddr_w *>(&a), sizeof a); }) ==
            ws::SOCKET_ERROR) {
          const int e = ws::WSAGetLastError();
          err = SockToMgErr(e);
          // A connect that may not wait counts as timed out as soon as the system reports it in
          // progress, and the connection is closed below.
          if (err == ncInProgress && timeLimit == 0) err = ncTimeOutErr;
          if (err != ncInProgress && err != ncTimeOutErr) DBPrintf("NCConnectLow: connect returned err =%ld", long(e));
        }
      }
      if (err == ncInProgress) {
        ArmLimit(b, timeLimit);
      } else {
        // The outcome is already known and goes back as the return value. Detaching and freeing
        // the block first keeps CloseLow from queueing a completion as well.
        rec->writeBlock = nullptr;
        rec->state &= uInt16(~kConnecting);
        FreeBlock(b);
        if (err) {
          CloseLow(rec);
          *connection = 0;
        }
      }
    } else {
      FreeBlock(b);
      CloseLow(rec);
    }
  }
  NCDeliverCompletions();
  return err;
}

extern "C" MgErr NCRead2(MagicCookie connection, UPtr buffer, int32 *count, int32 timeLimit, NCCallback callback,
                         int32 arg, int32 mode) {
  if (!count) return mgArgErr;
  // The count is both input and output. It is zeroed before the checks, so that a refused call
  // reports no bytes.
  const int32 wanted = *count;
  *count = 0;
  if (wanted < 0 || (!buffer && wanted > 0) || timeLimit < -1 || mode < ncStandardRead || mode > ncImmediateRead ||
      (!callback && timeLimit != 0))
    return mgArgErr;
  if (MgErr err = NCInit()) return err;
  kxplat::MutexLock g(&gM.conn);
  NetConnRec *rec = nullptr;
  if (MgErr err = CheckConnection(connection, kConnecting | kListening | kReadPending, &rec)) return err;
  // A read of nothing still verifies the connection, but creates no block and leaves the state
  // alone.
  if (wanted == 0) return mgNoErr;
  NCParamBlock *b = NewBlock(rec, kReadLimit);
  if (!b) return mFullErr;
  b->buffer = buffer;
  b->count = wanted;
  b->callback = callback;
  b->arg = arg;
  b->mode = mode;
  // Must be set before the first attempt, because NCReadLow uses it to decide whether an empty
  // socket means waiting or a time-out.
  b->timeLimit = timeLimit;
  rec->readBlock = b;
  rec->state |= kReadPending;
  // The first attempt runs under the connection lock with the block already attached, so a
  // notification that arrives meanwhile is handled only when the pending read is fully set up.
  const MgErr err = NCReadLow(rec, b);
  // Finished at once, well or badly: the result and the byte count go back to the caller directly
  // and no callback follows.
  if (err != ncInProgress) {
    rec->state &= uInt16(~kReadPending);
    rec->readBlock = nullptr;
    *count = b->done;
    FreeBlock(b);
    return err;
  }
  ArmLimit(b, timeLimit);
  return err;
}

extern "C" MgErr NCWrite2(MagicCookie connection, const void *buffer, int32 *count, int32 timeLimit,
                          NCCallback callback, int32 arg) {
  if (!count) return mgArgErr;
  const int32 wanted = *count;
  *count = 0;
  if (wanted < 0 || (!buffer && wanted > 0) || timeLimit < -1 || (!callback && timeLimit != 0)) return mgArgErr;
  if (MgErr err = NCInit()) return err;
  kxplat::MutexLock g(&gM.conn);
  NetConnRec *rec = nullptr;
  if (MgErr err = CheckConnection(connection, kConnecting | kListening | kWritePending, &rec)) return err;
  if (wanted == 0) return mgNoErr;
  NCParamBlock *b = NewBlock(rec, kWriteLimit);
  if (!b) return mFullErr;
  // The const is dropped because reads and writes share the field; NCWriteLow does nothing but
  // read from it.
  b->buffer = static_cast<UPtr>(const_cast<void *>(buffer));
  b->count = wanted;
  b->callback = callback;
  b->arg = arg;
  b->timeLimit = timeLimit;
  rec->writeBlock = b;
  rec->state |= kWritePending;
  const MgErr err = NCWriteLow(rec, b);
  if (err != ncInProgress) {
    rec->state &= uInt16(~kWritePending);
    rec->writeBlock = nullptr;
    *count = b->done;
    FreeBlock(b);
    return err;
  }
  ArmLimit(b, timeLimit);
  return err;
}

extern "C" MgErr NCClose(MagicCookie connection) {
  {
    kxplat::MutexLock g(&gM.conn);
    // Closing does not start the manager: with none running there can be no connection to close.
    if (gM.initState != 1) return mgArgErr;
    NetConnRec *rec = RecordOf(connection);
    if (!rec) return mgArgErr;
    rec->userClosed = true;
    if (rec->closing) return mgNoErr;
    CloseLow(rec);
  }
  // Operations cut off by the close have their callbacks run here, unless another thread has
  // already taken them from the queue.
  NCDeliverCompletions();
  return mgNoErr;
}

// Withdraws the operations started with this callback and argument in three places: those pending
// on records, those in the completion queue and those whose callback is running now. When it
// returns, no other thread is still inside that callback on their behalf.
extern "C" void NCCancel(NCCallback callback, int32 arg) {
  if (!callback) return;
  const auto mine = [&](const NCParamBlock *b) { return b && b->callback == callback && b->arg == arg; };
  {
    kxplat::MutexLock g(&gM.conn);
    std::vector<NetConnRec *> connecting;
    for (const auto &r : gM.records) {
      NetConnRec *rec = r.get();
      if (!rec->cookie) continue;
      if (NCParamBlock *b = rec->readBlock; mine(b)) {
        if (rec->state & kListening) {
          // The listener stays; what it accepts waits for the next wait.
          Disarm(b);
          b->callback = nullptr;
          b->arg = 0;
        } else {
          // The read is dropped without a completion and the connection stays open.
          rec->readBlock = nullptr;
          rec->state &= uInt16(~kReadPending);
          FreeBlock(b);
        }
      }
      if (NCParamBlock *b = rec->writeBlock; mine(b)) {
        rec->writeBlock = nullptr;
        if (rec->state & kConnecting) connecting.push_back(rec);
        rec->state &= uInt16(~(kWritePending | kConnecting));
        FreeBlock(b);
      }
    }
    std::vector<MagicCookie> unowned;
    {
      kxplat::MutexLock q(&gM.completions);
      for (NCParamBlock *b = gM.queueHead; b; b = b->next)
        if (mine(b)) {
          // A new connection nobody will be handed has no owner.
          if (b->mode == ncNewConnection && b->newConn) unowned.push_back(b->newConn);
          // The connect succeeded but its caller will not be told, so the connection would remain
          // open with nobody to close it.
          if (b->mode == ncConnectCompleted && !b->error && b->connCookie) unowned.push_back(b->connCookie);
          // The block stays linked; the delivery loop frees it without a call.
          b->callback = nullptr;
        }
    }
    // Nor has a connection whose connect nobody waits for any more.
    for (NetConnRec *rec : connecting) CloseLow(rec);
    for (MagicCookie c : unowned)
      if (NetConnRec *rec = RecordOf(c)) CloseLow(rec);
  }
  NCDeliverCompletions();
  // A callback running on another thread finishes before the caller goes
  // on to reset or free what it writes.
  for (;;) {
    {
      kxplat::MutexLock g(&gM.completions);
      // Deliveries on the calling thread are left out, since a callback that cancels itself would
      // otherwise wait for its own end. The caller must not hold a lock that the callback needs,
      // or this wait does not finish.
      const bool running = std::any_of(gM.delivering.begin(), gM.delivering.end(), [&](const Manager::InFlight &d) {
        return d.callback == callback && d.arg == arg && d.thread != std::this_thread::get_id();
      });
      if (!running) break;
    }
    std::this_thread::yield();
  }
}

// ---- Names ----

extern "C" Bool32 NCHostName(PStr name) {
  if (!name) return false;
  char host[256] = {};
  if (ws::gethostname(host, sizeof host) != 0) return false;
  // The length byte can express at most 255, so the name buffer needs up to 256 bytes in all.
  const std::size_t n = std::min<std::size_t>(std::strlen(host), 255);
  name[0] = uInt8(n);
  std::memcpy(name + 1, host, n);
  return true;
}

extern "C" MgErr NCStrToIP2(ConstPStr name, uInt32 *address) {
  if (!address) return mgArgErr;
  *address = 0;
  if (MgErr err = NCInit()) return err;
  char text[256] = {};
  const std::size_t n = name ? name[0] : 0;  // a length byte: never more than 255
  if (n) std::memcpy(text, name + 1, n);
  // An empty or null name stands for this machine, whose own host name is looked up instead.
  if (!n && ws::gethostname(text, sizeof text) != 0) return ncBadAddressErr;
  // Text made up of digits and dots is converted directly, with no call to the name server.
  bool numeric = text[0] != 0;
  for (const char *p = text; *p; ++p)
    if (!((*p >= '0' && *p <= '9') || *p == '.')) numeric = false;
  if (numeric) {
    const uInt32 a = ws::inet_addr(text);
    if (a != ws::INADDR_NONE_W) {
      *address = a;
      return mgNoErr;
    }
  }
  // The look-up runs outside every lock of the manager: a slow name server
  // holds up only its caller. The sockets layer's answer is per thread.
  const ws::hostent_w *h = ws::gethostbyname(text);
  // Only a 4-byte address fits the result, so other lengths count as not found. The first address
  // in the list is used.
  if (!h || h->h_length != 4 || !h->h_addr_list || !h->h_addr_list[0]) return ncBadAddressErr;
  std::memcpy(address, h->h_addr_list[0], 4);
  return mgNoErr;
}

extern "C" MgErr NCIPToStr2(uInt32 address, PStr name, Bool32 numbersOnly) {
  if (!name) return mgArgErr;
  // If the reverse look-up fails or gives an empty name, the dotted form is used, so a missing
  // name is not an error.
  if (!numbersOnly) {
    if (const ws::hostent_w *h = ws::gethostbyaddr(reinterpret_cast<const char *>(&address), 4, ws::AF_INET_W)) {
      if (h->h_name && h->h_name[0]) {
        const std::size_t n = std::min<std::size_t>(std::strlen(h->h_name), 255);
        name[0] = uInt8(n);
        std::memcpy(name + 1, h->h_name, n);
        return mgNoErr;
      }
    }
  }
  Dotted(address, name);
  return mgNoErr;
}

// ---- Queries ----

extern "C" MgErr NCGetSocket(MagicCookie connection, int32 *socket) {
  if (!socket) return mgArgErr;
  *socket = -1;
  kxplat::MutexLock g(&gM.conn);
  if (gM.initState != 1) return mgArgErr;
  NetConnRec *rec = RecordOf(connection);
  if (!rec) return mgArgErr;
  *socket = rec->socket == ws::INVALID_SOCKET ? -1 : int32(rec->socket);
  return mgNoErr;
}

extern "C" Bool32 NCIsConnection(int32 value) {
  kxplat::MutexLock g(&gM.conn);
  // Listeners have cookies from the same jar, so their values give true as well.
  return gM.initState == 1 && gM.jar && MCIsACookie(gM.jar, value);
}

extern "C" void NCSocketNotify(uInt32 socket, int32 event) {
  Occurrence poll = 0;
  {
    kxplat::MutexLock g(&gM.conn);
    if (gM.initState != 1) return;
    auto it = gM.bySocket.find(socket);
    // A notification can still be on its way when its socket is closed; it finds no entry and is
    // dropped.
    if (it == gM.bySocket.end()) return;
    NetConnRec *rec = it->second;
    // The event word carries the error in its upper half and the event in its lower half.
    // 0x274D0010 is error 10061 with FD_CONNECT, so both kSocketError and kConnected are set, and
    // FinishConnect reports 63.
    rec->lastSocketError = int32(uInt32(event) >> 16);
    if (rec->lastSocketError) rec->indications |= kSocketError;
    const uInt32 what = uInt32(event) & 0xFFFF;
    if (what & ws::FD_READ) rec->indications |= kReadable;
    if (what & ws::FD_WRITE) rec->indications |= kWritable;
    if (what & ws::FD_OOB) rec->indications |= kExceptional;
    if (what & ws::FD_ACCEPT) rec->indications |= kAcceptable;
    if (what & ws::FD_CONNECT) rec->indications |= kConnected;
    // A close counts as readable for a pending read, which then collects the remaining bytes and
    // meets the end of the stream by itself.
    if ((what & ws::FD_CLOSE) && (rec->state & kReadPending)) rec->indications |= kReadable;
    Mark(rec);
    // Copied under the lock so that the occurrence can be fired after the lock is released.
    poll = gM.poll;
    // On the poll handler's own thread the records are checked at once:
    // the handler would run on this thread anyway, at its next turn.
    if (gM.pollThread == std::this_thread::get_id()) poll = 0;
  }
  if (poll)
    Occur(poll);
  else
    CheckMarked();
}

extern "C" void NCWalkTable(void) {
  kxplat::MutexLock g(&gM.conn);
  if (!gM.jar) {
    DBPrintf("NCWalkTable: the manager has not started");
    return;
  }
  UHandle list = nullptr;
  if (MCGetCookieList(gM.jar, &list) == mgNoErr && list) {
    const int32 n = *reinterpret_cast<int32 *>(*list);
    for (int32 i = 0; i < n; ++i) {
      MagicCookie c;
      std::memcpy(&c, *list + 4 + 4 * i, 4);
      const NetConnRec *rec = RecordOf(c);
      if (!rec) continue;
      // Each set bit shows its letter and each clear bit a dash, so a connection with a read and a
      // write pending prints as "--RW".
      char states[5] = "----", inds[16] = "";
      const char kStates[] = "CLRW";
      for (int s = 0; s < 4; ++s)
        if (rec->state & (1 << s)) states[s] = kStates[s];
      const char kInds[] = "rwacxe......RWAC";
      for (int s = 0; s < 14; ++s) inds[s] = (rec->indications & (1 << s)) ? kInds[s] : '-';
      inds[14] = 0;
      DBPrintf("NC 0x%x: socket %ld state %s ind %s residual %ld", c, long(rec->socket), states, inds,
               long(rec->residual.size()));
    }
  }
  if (list) AZDisposeHandle(list);
  // Taken while the connection lock is held, which agrees with the order given at the top.
  kxplat::MutexLock gb(&gM.blocks);
  int32 free = 0;
  for (const NCParamBlock *b = gM.freeBlocks; b; b = b->next) ++free;
  DBPrintf("NC free parameter blocks: %ld of %ld", long(free), long(gM.allBlocks.size()));
}

// ---- Old entries ----

extern "C" MgErr NCCreateListener(void) {
  // This entry and those below take no part in the manager: they log the call and refuse it
  // without touching any state.
  DBPrintf("Illegal entry into NCCreateListener");
  return mgNotSupported;
}
extern "C" MgErr NCAbortListener(void) {
  DBPrintf("Illegal entry in NCAbortListener");
  return mgNotSupported;
}
extern "C" MgErr NCConnect(int32, int32, int32, int32, int32, int32) {
  DBPrintf("Illegal entry attempt in NCConnect");
  return mgNotSupported;
}
// Forwards to NCConnect with a leading 0, so the log shows that name and the caller gets the same
// refusal.
extern "C" MgErr NCConnectTo(int32 a, int32 b, int32 c, int32 d, int32 e) { return NCConnect(0, a, b, c, d, e); }
extern "C" MgErr NCRead(void) {
  DBPrintf("Illegal entry attempt in NCRead");
  return mgNotSupported;
}
extern "C" MgErr NCWrite(void) {
  DBPrintf("Illegal entry attempt in NCWrite");
  return mgNotSupported;
}
extern "C" MgErr NCStrToIP(void) {
  DBPrintf("Illegal entry attempt in NCStrToIP");
  return mgNotSupported;
}
extern "C" MgErr NCIPToStr(void) {
  DBPrintf("Illegal entry attempt in NCIPToStr");
  return mgNotSupported;
}

// The TCP covers (see kxtcp.h).
#include "kxtcp.h"

#include <cstring>

#include "connect.h"
#include "execneighbours.h"
#include "kxexec.h"
#include "kxfileio.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"

namespace {

// The wait record travels to the callback as the completion's argument.
int32 ArgOf(TCPWaitRec *wait) { return static_cast<int32>(reinterpret_cast<std::uintptr_t>(wait)); }
// Going through uInt32 keeps an address with its top bit set from being sign-extended.
TCPWaitRec *WaitOf(int32 arg) { return reinterpret_cast<TCPWaitRec *>(static_cast<std::uintptr_t>(uInt32(arg))); }

MgErr CloseCleanup(LVRefNum connection) { return NCClose(connection); }
// The procedure and the connection together identify the registration; TCPCloseConCover repeats
// the same pair to remove it.
void RegisterClose(LVRefNum connection) { RTSetCleanupProc(CloseCleanup, connection, 2); }

// The caller's profile does not count the time a cover waits.
void ProfileStop(TCPWaitRec *wait) {
  // The profiler hooks are optional pointers, so each is tested before it is called, and a record
  // without a queue element has nothing to stop.
  ExecNeighbours &n = ExecNeighboursOf();
  if (wait && wait->qe && n.profilerOn && n.profilerOn() && n.profileStop) n.profileStop(wait->qe);
}
void ProfileRestart(TCPWaitRec *wait) {
  ExecNeighbours &n = ExecNeighboursOf();
  if (wait && wait->qe && n.profilerOn && n.profilerOn() && n.profileStart) n.profileStart(wait->qe);
}

int32 ConnectDone(NCCompletion *c, MagicCookie connection);
int32 WaitDone(NCCompletion *c, MagicCookie);
int32 ReadDone(NCCompletion *c, MagicCookie);
int32 WriteDone(NCCompletion *c, MagicCookie);

// A cover that waits registers the cancel of its wait for the end of the
// VI's run, so that a VI reset or stopped while it waits gets no late
// completion: the manager forgets the operation, nothing re-queues the
// element and nothing writes the wait record or the read's string. The
// completion removes the registration before it touches anything.
template <NCCallback Done>
MgErr CancelWait(LVRefNum arg) {
  // Done and the record's address name the operation, the same pair the covers pass when they
  // start it. The template gives every callback its own cleanup function, since the cleanup
  // receives only the one argument.
  NCCancel(Done, arg);
  return mgNoErr;
}
template <NCCallback Done>
void WatchWait(TCPWaitRec *wait) {
  RTSetCleanupProc(CancelWait<Done>, ArgOf(wait), 2);
}
template <NCCallback Done>
void UnwatchWait(int32 arg) {
  RTSetCleanupProc(CancelWait<Done>, arg, 0);
}

// Hands the element back to its run queue, once.
void Resume(TCPWaitRec *wait) {
  QElement *qe = wait->qe;
  // Cleared before the element is queued, because once queued it may run and use the record again.
  // For the same reason the completions call Resume as their last act on the record.
  wait->qe = nullptr;
  if (qe) EnQRunQ(qe);
}

bool Expect(const NCCompletion *c, int32 kind) {
  if (c->kind == kind) return true;
  DBAssert(__FILE__, __LINE__, "TCP cover: a completion of an unexpected kind");
  return false;
}

// Cuts a long string to `n` bytes.
void CutString(LStrHandle h, int32 n) {
  if (!h || (*h)->cnt == n) return;
  // If the resize fails the count is left alone, so the string keeps its former length and the
  // failure is only logged.
  if (const MgErr err = DSSetHandleSize(reinterpret_cast<UHandle>(h), 4 + n)) {
    DBPrintf("TCPReadCover:error (%d) on resizing handle!!!", int(err));
    return;
  }
  (*h)->cnt = n;
}

MgErr SetString(LStrHandle h, const uInt8 *bytes, int32 n) {
  // A null handle means the caller does not want this output, which is not an error.
  if (!h) return mgNoErr;
  if (const MgErr err = DSSetHandleSize(reinterpret_cast<UHandle>(h), 4 + n)) return err;
  (*h)->cnt = n;
  if (n) std::memcpy((*h)->str, bytes, std::size_t(n));
  return mgNoErr;
}

// The outputs of a wait: the connection, the peer's port in host order and
// its name or dotted address (empty when that fails); all empty on error.
void FillWaitOutputs(TCPWaitRec *wait, MgErr err, MagicCookie connection, const NCAddress &peer) {
  if (auto *out = static_cast<LVRefNum *>(wait->out)) *out = err ? 0 : connection;
  wait->connection = err ? 0 : connection;
  if (wait->remotePort) {
    // The port is read byte by byte, high byte first, so the result does not depend on the
    // machine's byte order: bytes 0x1F 0x90 give 8080.
    const uInt8 *p = reinterpret_cast<const uInt8 *>(&peer.port);
    *wait->remotePort = err ? 0 : uInt16(p[0] << 8 | p[1]);
  }
  // The name is a length byte followed by text, so name[0] = 0 empties it and name + 1 is where
  // the characters begin.
  uInt8 name[256] = {};
  if (!err && NCIPToStr2(peer.address, name, !wait->resolveNames) != mgNoErr) name[0] = 0;
  // If the name cannot be stored, the address is set to empty instead of keeping an older peer's
  // text.
  if (SetString(wait->remoteAddress, name + 1, err ? 0 : name[0]) != mgNoErr) SetString(wait->remoteAddress, name, 0);
}

// Records only the outcome. The connection was stored by TCPOpenConCover when its call returned,
// and TCPFinishWait registers its closing.
int32 ConnectDone(NCCompletion *c, MagicCookie connection) {
  UnwatchWait<ConnectDone>(c->arg);
  TCPWaitRec *wait = WaitOf(c->arg);
  if (Expect(c, ncConnectCompleted)) wait->err = c->error;
  else wait->err = mgGenericErr;
  Resume(wait);
  return 0;
}

int32 WaitDone(NCCompletion *c, MagicCookie) {
  UnwatchWait<WaitDone>(c->arg);
  TCPWaitRec *wait = WaitOf(c->arg);
  // A completion of the wrong kind is turned into an error here, which makes FillWaitOutputs empty
  // the outputs instead of using its words.
  MgErr err = Expect(c, ncNewConnection) ? c->error : mgGenericErr;
  // w3 carries the new connection, and w4 to w6 the peer, with the port last and still in network
  // order.
  const NCAddress peer{c->w4, uInt32(c->w5), uInt16(c->w6)};
  wait->err = err;
  FillWaitOutputs(wait, err, err ? 0 : c->w3, peer);
  Resume(wait);
  return 0;
}

int32 ReadDone(NCCompletion *c, MagicCookie) {
  UnwatchWait<ReadDone>(c->arg);
  TCPWaitRec *wait = WaitOf(c->arg);
  wait->err = Expect(c, ncReadCompleted) ? c->error : mgGenericErr;
  // TCPReadCover sized the string for the full request, so it is cut to what arrived: 100 asked
  // for and 37 received leaves a count of 37.
  CutString(static_cast<LStrHandle>(wait->out), c->w4);
  Resume(wait);
  return 0;
}

int32 WriteDone(NCCompletion *c, MagicCookie) {
  UnwatchWait<WriteDone>(c->arg);
  TCPWaitRec *wait = WaitOf(c->arg);
  wait->err = Expect(c, ncWriteCompleted) ? c->error : mgGenericErr;
  if (auto *count = static_cast<int32 *>(wait->out)) *count = c->w4;
  Resume(wait);
  return 0;
}

}  // namespace

extern "C" MgErr TCPOpenConCover(TCPWaitRec *wait, int32 timeLimit, const uInt16 *localPort, const uInt16 *remotePort,
                                 LVRefNum *connection, LStrHandle address) {
  if (!wait || !remotePort || !connection) return mgArgErr;
  ProfileStop(wait);
  *connection = 0;
  wait->connection = 0;
  NCAddress remote{0, 0, 0};
  uInt8 name[256] = {};
  if (address && *address) {
    // The name buffer has one length byte and room for 255 characters, so a longer address is cut
    // there and a negative count is taken as empty.
    const int32 n = (*address)->cnt < 0 ? 0 : ((*address)->cnt > 255 ? 255 : (*address)->cnt);
    name[0] = uInt8(n);
    std::memcpy(name + 1, (*address)->str, std::size_t(n));
  }
  MgErr err = NCStrToIP2(name, &remote.address);
  if (err) {
    // No operation has been started at this point, so no completion will come and the element must
    // not stay marked as waiting.
    wait->qe = nullptr;
    ProfileRestart(wait);
    return err;
  }
  const uInt16 rp = *remotePort, lp = localPort ? *localPort : 0;
  // Swaps the two bytes, as the manager takes ports in network order: 80, 0x0050, becomes 0x5000.
  remote.port = uInt16((rp >> 8) | (rp << 8));
  const NCAddress local{0, 0, uInt16((lp >> 8) | (lp << 8))};
  MagicCookie c = 0;
  // Registered before the call. Were it done afterwards, a completion that ran first would find
  // nothing to remove, and the late registration would outlive the wait.
  WatchWait<ConnectDone>(wait);
  err = NCConnect2(&local, &remote, ConnectDone, ArgOf(wait), timeLimit, &c);
  *connection = c;
  wait->connection = c;
  // From here the completion owns the wait: the queue element and the cancel registration must
  // both stay in place for ConnectDone. Any other result means the operation ended within the call
  // and is finished off below.
  if (err == ncInProgress) return err;
  UnwatchWait<ConnectDone>(ArgOf(wait));
  wait->err = err;
  wait->qe = nullptr;
  if (!err) RegisterClose(c);
  ProfileRestart(wait);
  return err;
}

extern "C" MgErr TCPCreateListenCover(const uInt16 *port, LVRefNum *listener) {
  if (!port || !listener) return mgArgErr;
  *listener = 0;
  const NCAddress address{0, 0, uInt16((*port >> 8) | (*port << 8))};
  MagicCookie l = 0;
  const MgErr err = NCCreateListener2(&address, &l);
  if (err) return err;
  *listener = l;
  // Ties the listener to the end of the VI's run; on failure *listener is still 0 and nothing is
  // registered.
  RegisterClose(l);
  return mgNoErr;
}

extern "C" MgErr TCPWaitListenCover(TCPWaitRec *wait) {
  if (!wait) return mgArgErr;
  ProfileStop(wait);
  const int32 limit = wait->timeLimit ? *wait->timeLimit : -1;
  MagicCookie c = 0;
  NCAddress peer{};
  WatchWait<WaitDone>(wait);
  const MgErr err = NCWaitOnListen(wait->listener, limit, WaitDone, ArgOf(wait), &c, &peer);
  if (err == ncInProgress) return err;
  UnwatchWait<WaitDone>(ArgOf(wait));
  wait->err = err;
  // Uses the same routine as WaitDone, so the outputs look alike whether the listen ended at once
  // or later.
  FillWaitOutputs(wait, err, c, peer);
  wait->qe = nullptr;
  if (!err) RegisterClose(c);
  ProfileRestart(wait);
  return err;
}

extern "C" MgErr TCPFinishWait(TCPWaitRec *wait) {
  if (!wait) return mgArgErr;
  // Finishes a wait that ended in a callback. ConnectDone and WaitDone register no close, so it
  // happens here, and only for a success with a connection that is not 0.
  if (wait->err == mgNoErr && wait->connection) RegisterClose(wait->connection);
  return wait->err;
}

extern "C" MgErr TCPReadCover(LVRefNum connection, int32 count, int32 timeLimit, TCPWaitRec *wait, int32 mode) {
  if (!wait) return mgArgErr;
  if (count < 0) {
    wait->qe = nullptr;
    return mgArgErr;
  }
  if (count == 0) {
    // Nothing is read and the string keeps its contents. Each early return clears the element,
    // since no completion will follow to queue it.
    wait->qe = nullptr;
    return mgNoErr;
  }
  auto h = static_cast<LStrHandle>(wait->out);
  if (!h) {
    wait->qe = nullptr;
    return mgArgErr;
  }
  // The string is given its full size first because the manager gets the raw address of its bytes.
  // Until the read completes, the handle must not be resized or disposed of.
  if (const MgErr err = DSSetHandleSize(reinterpret_cast<UHandle>(h), 4 + count)) {
    wait->qe = nullptr;
    return err;
  }
  (*h)->cnt = count;
  ProfileStop(wait);
  wait->connection = connection;
  int32 n = count;
  WatchWait<ReadDone>(wait);
  const MgErr err = NCRead2(connection, (*h)->str, &n, timeLimit, ReadDone, ArgOf(wait), mode);
  if (err == ncInProgress) return err;
  UnwatchWait<ReadDone>(ArgOf(wait));
  wait->err = err;
  // n went in as the bytes wanted and comes back as the bytes read; the cut is made on an error
  // too, so the string has no unread tail.
  CutString(h, n);
  wait->qe = nullptr;
  ProfileRestart(wait);
  return err;
}

extern "C" MgErr TCPWriteCover(LVRefNum connection, LStrHandle string, int32 timeLimit, TCPWaitRec *wait, int32 mode) {
  if (!wait) return mgArgErr;
  auto *count = static_cast<int32 *>(wait->out);
  if (count) *count = 0;
  // Mode 1 sends the long string as it is stored: its length word first.
  const uInt8 *bytes = nullptr;
  int32 n = 0;
  if (string) {
    // A length word beyond the handle's bytes is refused: nothing past the
    // string is ever sent.
    const int32 len = (*string)->cnt < 0 ? 0 : (*string)->cnt;
    if (len > DSGetHandleSize(reinterpret_cast<UHandle>(string)) - 4) {
      wait->qe = nullptr;
      return mgArgErr;
    }
    // In mode 1 the block is sent from its start, so "abc" goes out as 7 bytes: the 4-byte count
    // in memory order, then the 3 characters.
    bytes = mode == 1 ? reinterpret_cast<const uInt8 *>(*string) : (*string)->str;
    n = mode == 1 ? 4 + len : len;
  }
  ProfileStop(wait);
  wait->connection = connection;
  int32 done = n;
  WatchWait<WriteDone>(wait);
  const MgErr err = NCWrite2(connection, bytes, &done, timeLimit, WriteDone, ArgOf(wait));
  if (err == ncInProgress) return err;
  UnwatchWait<WriteDone>(ArgOf(wait));
  wait->err = err;
  // In mode 1 this number includes the 4 bytes of the length word.
  if (count) *count = done;
  wait->qe = nullptr;
  ProfileRestart(wait);
  return err;
}

extern "C" MgErr TCPCloseConCover(LVRefNum connection) {
  // The registration goes first, so that the end of the run does not close the same connection a
  // second time.
  RTSetCleanupProc(CloseCleanup, connection, 0);
  return NCClose(connection);
}

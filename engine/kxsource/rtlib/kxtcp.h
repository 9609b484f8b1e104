// The TCP covers: the run-time routines behind the TCP primitives of VIs
// (open, listen, wait on a listener, read, write, close), over the network
// connection manager. A cover whose operation cannot finish now answers 55
// and the compiled code suspends the VI's queue element; the completion
// fills the wait record and puts the element back on its run queue.
// Connections and listeners handed to a VI are the manager's cookies
// (network refnums), closed when the VI's top-level call goes idle unless
// the VI closes them first.
#pragma once

#include <cstddef>

#include "kxdatalog.h"
#include "mgtypes.h"

struct QElement;

// Filled by the compiled code and passed to the covers that may wait; every
// word is 32 bits.
struct TCPWaitRec {
  QElement *qe;  // the element to resume; cleared when the cover finished at once
  int32 err;
  int32 connection;
  // A write: the cell that receives the count written; a read: the string
  // handle that receives the data; a wait: the connection output.
  void *out;
  // A wait only.
  uInt16 *remotePort;
  LStrHandle remoteAddress;
  int32 listener;
  int32 *timeLimit;  // null: no limit
  int32 resolveNames;
};
static_assert(offsetof(TCPWaitRec, err) == 4 && offsetof(TCPWaitRec, connection) == 8 &&
                  offsetof(TCPWaitRec, out) == 12 && offsetof(TCPWaitRec, remotePort) == 16 &&
                  offsetof(TCPWaitRec, remoteAddress) == 20 && offsetof(TCPWaitRec, listener) == 24 &&
                  offsetof(TCPWaitRec, timeLimit) == 28 && offsetof(TCPWaitRec, resolveNames) == 32 &&
                  sizeof(TCPWaitRec) == 36,
              "the wait record's words are where compiled code puts them");

enum : int32 {
  kTCPWaitListenCoverIndex = 1634,
  kTCPCloseConCoverIndex = 1635,
  kTCPWriteCoverIndex = 1636,
  kTCPOpenConCoverIndex = 1637,
  kTCPReadCoverIndex = 1638,
  kTCPCreateListenCoverIndex = 1639,
  kTCPFinishWaitIndex = 1640,
  // The connection manager's routines that compiled TCP nodes call.
  kNCCloseIndex = 958,
  kNCStrToIP2Index = 1642,
  kNCIPToStr2Index = 1643,
};

extern "C" {
MgErr TCPOpenConCover(TCPWaitRec *wait, int32 timeLimit, const uInt16 *localPort, const uInt16 *remotePort,
                      LVRefNum *connection, LStrHandle address);
MgErr TCPCreateListenCover(const uInt16 *port, LVRefNum *listener);
MgErr TCPWaitListenCover(TCPWaitRec *wait);
MgErr TCPFinishWait(TCPWaitRec *wait);
MgErr TCPReadCover(LVRefNum connection, int32 count, int32 timeLimit, TCPWaitRec *wait, int32 mode);
MgErr TCPWriteCover(LVRefNum connection, LStrHandle string, int32 timeLimit, TCPWaitRec *wait, int32 mode);
MgErr TCPCloseConCover(LVRefNum connection);
}

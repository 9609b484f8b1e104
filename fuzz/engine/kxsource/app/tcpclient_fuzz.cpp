// A remote server's whole byte stream to the engine as a client: the engine
// is started once; for each input it opens an application refnum to a host
// socket listening on loopback and queues an open of a remote VI, an
// application property read and an application method, then the socket
// sends the input (the words 0x55AA0000 to 0x55AA0003 become the unique
// ids of these operations, so that replies reach them) and closes. Every
// operation must end through its completion, nothing may crash or leak,
// and no connection or remote application may be left.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "kxmain.h"
#include "kxtcpserve.h"
#include "kxviserver.h"
#include "mgerrors.h"
#include "mgoccur.h"
#include "startedapp.h"
#include "wevent.h"
#include "winsock.h"
#include "wservices.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

int gListener = -1;
int gPort = 0;
int gEnded = 0;
VIRefNum gViRef = 0;

void Turn() {
  kxplat::MSG m;
  while (kxplat::PeekMessageA(&m, 0, 0, 0, kxplat::PM_REMOVE)) kxplat::DispatchMessageA(&m);
  ChkOccurrences();
  WEvent e;
  while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
}

void Ended(AsyncRef *a) {
  ++gEnded;
  if (a->op == kAsyncGetVIRefOp && a->error == 0) gViRef = a->viRef;
}

void Start() {
  static const bool started = [] {
    Check(StartAppForFuzzing());
    WSetEventProc(gAppWind, AppEventHandler);
    WOpenEvents(true);
    gListener = ::socket(AF_INET, SOCK_STREAM, 0);
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Check(::bind(gListener, reinterpret_cast<::sockaddr *>(&a), sizeof a) == 0);
    socklen_t len = sizeof a;
    ::getsockname(gListener, reinterpret_cast<::sockaddr *>(&a), &len);
    gPort = ntohs(a.sin_port);
    Check(::listen(gListener, 4) == 0);
    ::fcntl(gListener, F_SETFL, ::fcntl(gListener, F_GETFL) | O_NONBLOCK);
    return true;
  }();
  (void)started;
}

template <class F>
void TurnUntil(F &&done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    Turn();
    Check(std::chrono::steady_clock::now() < end);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Start();
  gEnded = 0;
  gViRef = 0;
  int32 appRef = 0;
  AsyncRef *asyncs[4] = {nullptr, nullptr, nullptr, nullptr};
  Check(TSOpenAppRef(reinterpret_cast<ConstPStr>("\x09" "127.0.0.1"), gPort, &appRef, Ended, &asyncs[0]) ==
        ncInProgress);
  int fd = -1;
  TurnUntil([&] { return (fd = ::accept(gListener, nullptr, nullptr)) >= 0; });
  int expected = 1;
  VIRefNum local = 0;
  if (OpenVIRefByName(appRef, reinterpret_cast<ConstPStr>("\x01x"), nullptr, 0, nullptr, &local, nullptr, Ended,
                      &asyncs[1]) == ncInProgress)
    ++expected;
  uInt32 wrap = 0;
  AttrVectorEntry v[1] = {{1, 9, &wrap}};
  MgErr entryErr = 0;
  int32 entryIndex = 0;
  if (AppRefAttrVector(appRef, 1, v, kSrvLocalCaller, &entryErr, &entryIndex, nullptr, Ended, &asyncs[2]) ==
      ncInProgress)
    ++expected;
  if (AppRefDoMethod(appRef, 0, 0, nullptr, kSrvLocalCaller, nullptr, Ended, &asyncs[3]) == ncInProgress) ++expected;
  std::vector<uint8_t> stream(data, data + size);
  for (size_t i = 0; i + 4 <= stream.size(); ++i)
    if (stream[i] == 0x55 && stream[i + 1] == 0xAA && stream[i + 2] == 0 && stream[i + 3] < 4) {
      const uint32_t id = uint32_t(reinterpret_cast<uintptr_t>(asyncs[stream[i + 3]]));
      for (int k = 0; k < 4; ++k) stream[i + size_t(k)] = uint8_t(id >> (24 - 8 * k));
    }
  size_t sent = 0;
  bool shut = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (gEnded < expected) {
    if (sent < stream.size()) {
      const ssize_t n = ::send(fd, stream.data() + sent, stream.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent += size_t(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) sent = stream.size();
    } else if (!shut) {
      ::shutdown(fd, SHUT_RDWR);
      shut = true;
    }
    Turn();
    uint8_t buf[4096];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    Check(std::chrono::steady_clock::now() < end);
  }
  ::close(fd);
  if (gViRef) VIRefRelease(gViRef);
  KXAppRefRelease(appRef);
  for (int i = 0; i < 100 && (TSConnTableSize() != 0 || TSClientCount() != 0); ++i) Turn();
  Check(TSConnTableSize() == 0 && TSClientCount() == 0);
  return 0;
}

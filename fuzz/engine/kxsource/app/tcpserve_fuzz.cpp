// One client's whole byte stream into the VI server over TCP: the engine
// is started once with its listener on a free loopback port; each input is
// sent by a host socket, which then ends its side, and the engine is turned
// until the server has closed the connection. Nothing may crash or leak,
// and every connection must be gone afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "kxcfgkeys.h"
#include "kxmain.h"
#include "kxsettings.h"
#include "kxsrvraccs.h"
#include "kxtcpserve.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgstring.h"
#include "startedapp.h"
#include "wevent.h"
#include "winsock.h"
#include "wservices.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

int gPort = 0;

void Turn() {
  kxplat::MSG m;
  while (kxplat::PeekMessageA(&m, 0, 0, 0, kxplat::PM_REMOVE)) kxplat::DispatchMessageA(&m);
  ChkOccurrences();
  WEvent e;
  while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
}

void Start() {
  static const bool started = [] {
    Check(StartAppForFuzzing());
    WSetEventProc(gAppWind, AppEventHandler);
    WOpenEvents(true);
    // A free port and an access list admitting loopback clients.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Check(::bind(fd, reinterpret_cast<::sockaddr *>(&a), sizeof a) == 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<::sockaddr *>(&a), &len);
    ::close(fd);
    gPort = ntohs(a.sin_port);
    StartupSettings &s = Settings();
    s.key[kCfgServerTcpPort] = gPort;
    auto list = reinterpret_cast<CPStrHandle>(AZNewHClr(sizeof(int32)));
    Check(list && CPStrInsert(list, reinterpret_cast<ConstPStr>("\x0a+127.0.0.1"), 0) == 0);
    if (s.tcpAccess) AZDisposeHandle(reinterpret_cast<UHandle>(s.tcpAccess));
    s.tcpAccess = list;
    Check(TCPServerSetState(1) == 0);
    return true;
  }();
  (void)started;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Start();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  Check(fd >= 0);
  timeval tv{0, 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(gPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Check(::connect(fd, reinterpret_cast<::sockaddr *>(&a), sizeof a) == 0);
  // Sent while the engine turns, so that its replies never fill the pipe.
  size_t sent = 0;
  bool shut = false, ended = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ended) {
    if (sent < size) {
      const ssize_t n = ::send(fd, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent += size_t(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) sent = size;  // the server closed first
    } else if (!shut) {
      ::shutdown(fd, SHUT_WR);
      shut = true;
    }
    Turn();
    uint8_t buf[4096];
    const ssize_t r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ended = true;
    Check(std::chrono::steady_clock::now() < end);
  }
  ::close(fd);
  for (int i = 0; i < 100 && TSConnTableSize() != 0; ++i) Turn();
  Check(TSConnTableSize() == 0);
  return 0;
}

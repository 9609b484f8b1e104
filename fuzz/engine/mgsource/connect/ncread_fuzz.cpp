// Reads of the connection manager in each mode over byte streams cut at
// arbitrary points: the bytes a peer sends reach the manager's socket in
// the script's chunks, reads of the script's counts and modes take them
// without waiting, and at the end a plain read takes what is left. Every
// byte sent is delivered exactly once, in order; no read delivers more
// than it asked for; a CR LF read that stops short ends with CR LF.
//
// Script: per step a byte whose low bit chooses a chunk (length in the
// next byte, then the bytes) or a read (mode in bits 1-2, count in the
// next byte).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connect.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "wevent.h"
#include "winserver.h"
#include "winsock.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

int32 Ignore(NCCompletion *, MagicCookie) { return 0; }

struct Pair {
  int peer = -1;
  MagicCookie conn = 0;
};

// One connection for the whole run: a listener of the manager and a peer
// that is a host socket of this process.
Pair &Connection() {
  static Pair p = [] {
    Pair made;
    Check(InitMemoryZones() == 0 && InitThreads() == 0 && InitOccurrences() == 0);
    kxplat::WNDCLASSA wc{};
    wc.lpfnWndProc = kxplat::DefWindowProcA;
    wc.lpszClassName = "NCFuzzFrame";
    kxplat::RegisterClassA(&wc);
    gFrameWindow = kxplat::CreateWindowExA(0, "NCFuzzFrame", "", 0, 0, 0, 10, 10, 0, 0, 0, nullptr);
    NCCreateMutexes();
    NCAddress any{0, 0, 0};
    MagicCookie listener = 0;
    Check(NCCreateListener2(&any, &listener) == 0);
    int32 s = -1;
    Check(NCGetSocket(listener, &s) == 0);
    kxplat::sockaddr_in_w a{};
    int len = sizeof a;
    Check(kxplat::getsockname(kxplat::SOCKET(s), reinterpret_cast<kxplat::sockaddr_w *>(&a), &len) == 0);
    made.peer = ::socket(AF_INET, SOCK_STREAM, 0);
    ::sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = a.sin_port;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Check(::connect(made.peer, reinterpret_cast<::sockaddr *>(&to), sizeof to) == 0);
    NCAddress from{};
    Check(NCWaitOnListen(listener, 0, Ignore, 0, &made.conn, &from) == 0);
    return made;
  }();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Pair &p = Connection();
  std::string sent, got;
  const uint8_t *end = data + size;
  while (data < end) {
    const uint8_t op = *data++;
    const uint8_t n = data < end ? *data++ : 0;
    if (!(op & 1)) {
      const size_t len = std::min<size_t>(n, size_t(end - data));
      if (len) Check(::send(p.peer, data, len, 0) == ssize_t(len));
      sent.append(reinterpret_cast<const char *>(data), len);
      data += len;
      continue;
    }
    const int32 mode = (op >> 1) & 3;
    uint8_t buf[256];
    int32 count = n;
    const MgErr err = NCRead2(p.conn, buf, &count, 0, Ignore, 0, mode);
    Check(err == 0 || err == ncTimeOutErr);
    Check(count >= 0 && count <= n);
    if (mode == ncCRLFRead && err == 0 && count < n) Check(count >= 2 && buf[count - 2] == '\r' && buf[count - 1] == '\n');
    if ((mode == ncBufferedRead || mode == ncCRLFRead) && err) Check(count == 0);
    got.append(reinterpret_cast<const char *>(buf), size_t(count));
  }
  // What is left, in plain reads.
  for (;;) {
    uint8_t buf[4096];
    int32 count = sizeof buf;
    const MgErr err = NCRead2(p.conn, buf, &count, 0, Ignore, 0, ncStandardRead);
    got.append(reinterpret_cast<const char *>(buf), size_t(count));
    if (err) break;
  }
  Check(got == sent);
  return 0;
}

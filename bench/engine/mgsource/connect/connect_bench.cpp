// The connection manager against blocking host sockets, both talking to
// one echo peer on loopback in this run: 64 KB messages written with
// NCWrite2 and read back with NCRead2, and 10,000 round trips of 100 bytes,
// each against the same done with blocking send and recv. And the cost of
// one socket notification with 10 and with 1,000 idle connections open
// (records are found by socket, so it should not grow).
// Goals: throughput within 1.5x, round trips within 3x, flat in the
// connection count.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "connect.h"
#include "ratioreporter.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "wevent.h"
#include "winserver.h"
#include "winsock.h"

namespace {

kxplat::LRESULT FrameProc(kxplat::HWND h, kxplat::UINT m, kxplat::WPARAM w, kxplat::LPARAM l) {
  if (m == kMsgSocket) {
    NCSocketNotify(w, l);
    return 0;
  }
  return kxplat::DefWindowProcA(h, m, w, l);
}

void Turn() {
  kxplat::MSG m;
  while (kxplat::PeekMessageA(&m, 0, 0, 0, kxplat::PM_REMOVE)) kxplat::DispatchMessageA(&m);
  ChkOccurrences();
}

int gDone = 0;
int32 Count(NCCompletion *c, MagicCookie) {
  if (c->error) std::fprintf(stderr, "completion error %d\n", int(c->error));
  ++gDone;
  return 0;
}

void NoDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A blocking echo peer: every connection it accepts gets a thread that
// sends back what it reads.
class EchoPeer {
 public:
  EchoPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<::sockaddr *>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<::sockaddr *>(&a), &len);
    port_ = a.sin_port;
    std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        NoDelay(c);
        std::thread([c] {
          std::vector<char> buf(1 << 16);
          for (;;) {
            const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            for (ssize_t off = 0; off < n;) {
              const ssize_t w = ::send(c, buf.data() + off, size_t(n - off), MSG_NOSIGNAL);
              if (w <= 0) return;
              off += w;
            }
          }
          ::close(c);
        }).detach();
      }
    }).detach();
  }
  uInt16 port() const { return port_; }  // network order

 private:
  int fd_;
  uInt16 port_;
};

EchoPeer &Echo() {
  static EchoPeer e;
  return e;
}

MagicCookie NCClient() {
  static MagicCookie c = [] {
    NCAddress to{0, htonl(INADDR_LOOPBACK), Echo().port()};
    MagicCookie made = 0;
    gDone = 0;
    const MgErr err = NCConnect2(nullptr, &to, Count, 0, -1, &made);
    if (err == ncInProgress)
      while (gDone == 0) Turn();
    int32 s = -1;
    NCGetSocket(made, &s);
    return made;
  }();
  return c;
}

int PosixClient() {
  static int fd = [] {
    const int f = ::socket(AF_INET, SOCK_STREAM, 0);
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = Echo().port();
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(f, reinterpret_cast<::sockaddr *>(&a), sizeof a);
    NoDelay(f);
    return f;
  }();
  return fd;
}

void NCEcho(benchmark::State &state, int32 size) {
  MagicCookie c = NCClient();
  std::vector<uInt8> out(static_cast<size_t>(size), 'x'), in(static_cast<size_t>(size));
  for (auto _ : state) {
    gDone = 0;
    int expected = 0;
    int32 n = size;
    if (NCWrite2(c, out.data(), &n, -1, Count, 0) == ncInProgress) ++expected;
    int32 r = size;
    if (NCRead2(c, in.data(), &r, -1, Count, 0, ncStandardRead) == ncInProgress) ++expected;
    // The user-interface thread's wait: for the next message, as the main
    // loop waits.
    while (gDone < expected) {
      kxplat::MSG m;
      if (kxplat::GetMessageA(&m, 0, 0, 0)) kxplat::DispatchMessageA(&m);
      ChkOccurrences();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size * 2);
}

void PosixEcho(benchmark::State &state, int32 size) {
  const int fd = PosixClient();
  std::vector<char> out(static_cast<size_t>(size), 'x'), in(static_cast<size_t>(size));
  for (auto _ : state) {
    // The echo peer answers as it reads, so the writer also reads as it
    // goes, as the manager does.
    size_t sent = 0, got = 0;
    while (got < size_t(size)) {
      if (sent < size_t(size)) {
        const ssize_t w = ::send(fd, out.data() + sent, std::min<size_t>(size_t(size) - sent, 16384), MSG_NOSIGNAL);
        if (w > 0) sent += size_t(w);
      }
      const ssize_t n = ::recv(fd, in.data() + got, size_t(size) - got, sent < size_t(size) ? MSG_DONTWAIT : 0);
      if (n > 0) got += size_t(n);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size * 2);
}

void BM_NC_Echo64K(benchmark::State &state) { NCEcho(state, 65536); }
void BM_Posix_Echo64K(benchmark::State &state) { PosixEcho(state, 65536); }
void BM_NC_RoundTrip100(benchmark::State &state) { NCEcho(state, 100); }
void BM_Posix_RoundTrip100(benchmark::State &state) { PosixEcho(state, 100); }

// One notification and the poll turn it causes, with `range(0)` idle
// connections open.
void Notify(benchmark::State &state, int n) {
  NCAddress any{0, 0, 0};
  MagicCookie listener = 0;
  NCCreateListener2(&any, &listener);
  int32 ls = -1;
  NCGetSocket(listener, &ls);
  kxplat::sockaddr_in_w a{};
  int len = sizeof a;
  kxplat::getsockname(kxplat::SOCKET(ls), reinterpret_cast<kxplat::sockaddr_w *>(&a), &len);
  std::vector<int> peers;
  std::vector<MagicCookie> conns;
  for (int i = 0; i < n; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = a.sin_port;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<::sockaddr *>(&to), sizeof to);
    peers.push_back(fd);
    MagicCookie c = 0;
    NCAddress from{};
    if (NCWaitOnListen(listener, 0, Count, 0, &c, &from) == 0) conns.push_back(c);
  }
  Turn();
  int32 s = -1;
  NCGetSocket(conns.empty() ? listener : conns[conns.size() / 2], &s);
  for (auto _ : state) {
    NCSocketNotify(uInt32(s), kxplat::FD_WRITE);
    Turn();
  }
  state.counters["connections"] = double(conns.size());
  for (MagicCookie c : conns) NCClose(c);
  NCClose(listener);
  for (int fd : peers) ::close(fd);
}

// Rounds interleaved at random, the median kept, so that a busy spell of
// the shared machine falls on both sides of a ratio alike.
void BM_Notify10(benchmark::State &state) { Notify(state, 10); }
void BM_Notify1000(benchmark::State &state) { Notify(state, 1000); }

BENCHMARK(BM_NC_Echo64K)->UseRealTime()->Iterations(2000)->Repetitions(5);
BENCHMARK(BM_Posix_Echo64K)->UseRealTime()->Iterations(2000)->Repetitions(5);
BENCHMARK(BM_NC_RoundTrip100)->UseRealTime()->Iterations(10000)->Repetitions(5);
BENCHMARK(BM_Posix_RoundTrip100)->UseRealTime()->Iterations(10000)->Repetitions(5);
BENCHMARK(BM_Notify10)->UseRealTime()->Iterations(200000)->Repetitions(5);
BENCHMARK(BM_Notify1000)->UseRealTime()->Iterations(200000)->Repetitions(5);

}  // namespace

int main(int argc, char **argv) {
  if (InitMemoryZones() != 0 || InitThreads() != 0 || InitOccurrences() != 0) return 1;
  kxplat::WNDCLASSA wc{};
  wc.lpfnWndProc = FrameProc;
  wc.lpszClassName = "NCBenchFrame";
  kxplat::RegisterClassA(&wc);
  gFrameWindow = kxplat::CreateWindowExA(0, "NCBenchFrame", "", 0, 0, 0, 10, 10, 0, 0, 0, nullptr);
  NCCreateMutexes();
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kReal, kx::bench::RatioReporter::Keep::kMedian);
  const int rc = kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("\nThe connection manager against blocking sockets (goal in brackets):\n");
    r.PrintRatio("64 KB echo, NCWrite2/NCRead2 vs send/recv [<= 1.5]", "BM_NC_Echo64K", "BM_Posix_Echo64K");
    r.PrintRatio("100-byte round trip, 10,000 [<= 3]", "BM_NC_RoundTrip100", "BM_Posix_RoundTrip100");
    r.PrintRatio("one notification, 1,000 vs 10 idle connections [flat: ~1]", "BM_Notify1000", "BM_Notify10");
  });
  NCShutdown();
  return rc;
}

// Round trips of the VI server's client side: an application property read
// through a remote application refnum (the request written by the message
// layer, queued on the client connection, the reply read, checked against
// the request and stored into the caller's place, the completion run),
// answered by a peer thread on loopback, against a raw POSIX request and
// reply of the same sizes between two blocking sockets. Goal: within 3x
// of the raw round trip.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "kxmain.h"
#include "kxtcpmsg.h"
#include "kxtcpserve.h"
#include "kxviserver.h"
#include "mgoccur.h"
#include "ratioreporter.h"
#include "startedapp.h"
#include "wevent.h"
#include "winsock.h"
#include "wservices.h"

namespace {

constexpr int kTrips = 1000;
constexpr int32 kWrapLength = 9;  // an unsigned 32-bit property of the application

// A stream socket may hand over fewer bytes than asked, so the loop runs until all n have come.
// Both an error and an orderly close by the other end give false, and the peers' loops stop on
// that. With n of 0 it returns true without touching the socket.
bool ReadAll(int fd, void *p, size_t n) {
  auto *b = static_cast<uint8_t *>(p);
  while (n) {
    const ssize_t r = ::recv(fd, b, n, 0);
    if (r <= 0) return false;
    b += r;
    n -= size_t(r);
  }
  return true;
}
// MSG_NOSIGNAL turns a write to a closed connection into a false result; otherwise SIGPIPE would
// end the process.
bool WriteAll(int fd, const void *p, size_t n) {
  auto *b = static_cast<const uint8_t *>(p);
  while (n) {
    const ssize_t r = ::send(fd, b, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    b += r;
    n -= size_t(r);
  }
  return true;
}

// The address is zeroed, so bind gets port 0 and the kernel picks a free one. getsockname then
// overwrites the address with the real port, which is in network order, hence ntohs. The caller
// owns the returned socket.
int Listen(int *port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ::sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<::sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<::sockaddr *>(&a), &len);
  ::listen(fd, 4);
  *port = ntohs(a.sin_port);
  return fd;
}

// Without this, Nagle's algorithm could hold back a small message until the previous one is
// acknowledged, and the trips would measure that wait.
void NoDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One pass of the main loop by hand: window messages, then occurrences, then queued events until
// none is left. The benchmark spins on it while it waits for Completed, because nothing else
// dispatches on this thread.
void Turn() {
  kxplat::MSG m;
  while (kxplat::PeekMessageA(&m, 0, 0, 0, kxplat::PM_REMOVE)) kxplat::DispatchMessageA(&m);
  ChkOccurrences();
  WEvent e;
  while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
}

std::atomic<int> gDone{0};
// Serves both the opening of the connection and each property request. Only a completion without
// error raises the count.
void Completed(AsyncRef *a) {
  if (a->error == 0) gDone.fetch_add(1, std::memory_order_relaxed);
}

// The reply the peer sends: its unique id is taken from each request.
std::vector<uint8_t> ReplyBytes() {
  uInt32 value = 1234;
  SrvParamVector v;
  v.items = {{1, kWrapLength, &value}};
  std::vector<uInt8> data;
  SrvWriteParamVector(kSrvAppPropertyReply, v, &data);
  std::vector<uint8_t> out(16 + data.size());
  // The unique id is written as 0 here; Peer fills it in for each request, so the rest is encoded
  // just once.
  SrvHeaderToWire(SrvMsgHeader{0, kSrvAppPropertyReply, 0, int32(data.size())}, out.data());
  std::memcpy(out.data() + 16, data.data(), data.size());
  return out;
}

// The peer: greets, then answers every request until the connection ends.
void Peer(int listener) {
  const int fd = ::accept(listener, nullptr, nullptr);
  NoDelay(fd);
  uint8_t h[16];
  // The client speaks first: its 16-byte greeting is read whole before the hello goes back.
  if (!ReadAll(fd, h, 16)) return;
  uint8_t hello[16];
  SrvHeaderToWire(SrvMsgHeader{0, kSrvServerHello, kSrvProtocolLevel, 0}, hello);
  WriteAll(fd, hello, 16);
  std::vector<uint8_t> reply = ReplyBytes(), data;
  while (ReadAll(fd, h, 16)) {
    const SrvMsgHeader hdr = SrvHeaderFromWire(h);
    if (hdr.code == kSrvClientBye) break;
    // The body's content is not used, but it must be taken off the stream, or the next header read
    // would start in the middle of it.
    data.resize(size_t(hdr.dataLength));
    if (!data.empty() && !ReadAll(fd, data.data(), data.size())) break;
    // Bytes 8 to 11 of the header hold the unique id. They are copied in wire form, so no byte
    // order conversion is needed.
    std::memcpy(reply.data() + 8, h + 8, 4);
    WriteAll(fd, reply.data(), reply.size());
  }
  ::close(fd);
}

void BM_ClientPropertyRoundTrip(benchmark::State &state) {
  // Being static, the engine starts once per process however often the library calls this
  // function.
  static const bool started = StartAppForFuzzing();
  if (!started) {
    state.SkipWithError("the engine did not start");
    return;
  }
  WSetEventProc(gAppWind, AppEventHandler);
  WOpenEvents(true);
  int port = 0;
  const int listener = Listen(&port);
  std::thread peer(Peer, listener);
  int32 appRef = 0;
  AsyncRef *a = nullptr;
  gDone = 0;
  // The address is a length-prefixed string: \x09 counts the 9 characters of 127.0.0.1. The
  // literal is split because a hex escape would otherwise swallow the digits that follow.
  const MgErr err = TSOpenAppRef(reinterpret_cast<ConstPStr>("\x09" "127.0.0.1"), port, &appRef, Completed, &a);
  while (err == ncInProgress && gDone == 0) Turn();
  uInt32 value = 0;
  AttrVectorEntry v[1] = {{1, kWrapLength, &value}};
  for (auto _ : state) {
    for (int i = 0; i < kTrips; ++i) {
      // Read before the request is sent; taken afterwards, it might already include this request's
      // completion, and the wait below would not end.
      const int before = gDone;
      MgErr entryErr = 0;
      int32 entryIndex = 0;
      AsyncRef *op = nullptr;
      if (AppRefAttrVector(appRef, 1, v, kSrvLocalCaller, &entryErr, &entryIndex, nullptr, Completed, &op) !=
          ncInProgress) {
        state.SkipWithError("the request was not sent");
        break;
      }
      while (gDone == before) Turn();
    }
  }
  // The variable starts at 0 and the peer sends 1234, so this shows that a reply really reached
  // the caller's place.
  if (value != 1234) state.SkipWithError("the reply's value was not stored");
  // The release comes before the join because Peer leaves its loop only on a goodbye or a closed
  // connection. The turns that follow let the connection leave the table, at most 1,000 of them.
  KXAppRefRelease(appRef);
  for (int i = 0; i < 1000 && TSConnTableSize() != 0; ++i) Turn();
  peer.join();
  ::close(listener);
  state.SetItemsProcessed(state.iterations() * kTrips);
}

// The same byte counts between two plain blocking sockets.
void BM_RawEcho(benchmark::State &state) {
  int port = 0;
  const int listener = Listen(&port);
  uInt32 place = 0;
  SrvParamVector request;
  request.items = {{1, kWrapLength, &place}};
  std::vector<uInt8> req;
  SrvWriteParamVector(kSrvAppPropertyRequest, request, &req);
  // Both sizes come from the same writers the client path uses, plus the 16 header bytes, so they
  // follow any change in the encoding.
  const size_t reqSize = 16 + req.size(), replySize = ReplyBytes().size();
  std::thread peer([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    NoDelay(fd);
    std::vector<uint8_t> in(reqSize), out(replySize);
    while (ReadAll(fd, in.data(), in.size())) WriteAll(fd, out.data(), out.size());
    ::close(fd);
  });
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ::sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<::sockaddr *>(&a), sizeof a);
  NoDelay(fd);
  std::vector<uint8_t> out(reqSize), in(replySize);
  for (auto _ : state)
    for (int i = 0; i < kTrips; ++i) {
      WriteAll(fd, out.data(), out.size());
      ReadAll(fd, in.data(), in.size());
    }
  ::close(fd);
  // Closing the client socket first makes the peer's ReadAll return false, which ends its thread;
  // joining before that would wait forever.
  peer.join();
  ::close(listener);
  state.SetItemsProcessed(state.iterations() * kTrips);
}

// Real time is used because part of each trip is spent in the peer thread, which the calling
// thread's CPU time leaves out. The fixed count and the clock become part of the reported name,
// which main must spell exactly.
BENCHMARK(BM_RawEcho)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_ClientPropertyRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kReal);
  // Done before Initialize, which removes the flags it recognises from argv.
  reporter.UseOptionsOf(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("property round trip through the client / raw echo (goal: at most 3)",
                      "BM_ClientPropertyRoundTrip/iterations:20/real_time", "BM_RawEcho/iterations:20/real_time");
  benchmark::Shutdown();
  return 0;
}

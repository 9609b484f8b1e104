// The VI server over TCP in the started engine: a host socket as the
// client speaks the wire bytes to the listener that start-up opened
// (hello, refusals, bad headers, property requests, byes, the server's
// stop) while the test turns the engine's message, occurrence and event
// handling.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "appenv.h"
#include "clock.h"
#include "connect.h"
#include "kxappinit.h"
#include "kxenginewiring.h"
#include "kxmain.h"
#include "kxtcpmsg.h"
#include "kxtcpserve.h"
#include "kxvimaker.h"
#include "kxviserver.h"
#include "mgoccur.h"
#include "shellneighbours.h"
#include "wevent.h"
#include "winsock.h"
#include "wservices.h"

namespace {

using Bytes = std::vector<uInt8>;

Bytes W(uInt32 v) { return {uInt8(v >> 24), uInt8(v >> 16), uInt8(v >> 8), uInt8(v)}; }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Hdr(int32 err, int32 code, int32 uid, int32 len) { return Cat({W(err), W(code), W(uid), W(len)}); }

// A port nobody listens on now.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ::sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<::sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<::sockaddr *>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

constexpr int32 kWrapLength = 9;  // an unsigned 32-bit property of the application

class TCPServe : public apptest::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    port_ = FreePort();
    Config(KX_MAIN_RSC, "ESys.threads=0\nserver.tcp.enabled=True\nserver.tcp.port=" + std::to_string(port_) +
                            "\nserver.tcp.access=\"+127.0.0.1\"\n");
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    WSetEventProc(gAppWind, AppEventHandler);
    WOpenEvents(true);
    ASSERT_TRUE(TCPServerStatus(nullptr));
    ASSERT_EQ(TSListenPort(), port_);
    uInt8 line[256];
    TCPServerStatus(line);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(line + 1), line[0]),
              "TCP VI server: running on port " + std::to_string(port_));
  }
  void TearDown() override {
    for (int fd : peers_) ::close(fd);
    AppCleanup();
    EXPECT_EQ(TSConnTableSize(), 0);
    AppEnvTest::TearDown();
  }
  // One turn of the engine's messages, occurrences and events.
  static void Turn() {
    kxplat::MSG m;
    while (kxplat::PeekMessageA(&m, 0, 0, 0, kxplat::PM_REMOVE)) kxplat::DispatchMessageA(&m);
    ChkOccurrences();
    WEvent e;
    while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
  }
  template <class F>
  static bool TurnUntil(F &&done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      Turn();
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // A client connected from `from` (a loopback address), not blocking.
  int Client(const char *from = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = inet_addr(from);
    EXPECT_EQ(::bind(fd, reinterpret_cast<::sockaddr *>(&local), sizeof local), 0);
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<::sockaddr *>(&a), sizeof a), 0);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    peers_.push_back(fd);
    return fd;
  }
  static void Send(int fd, const Bytes &b) { ASSERT_EQ(::send(fd, b.data(), b.size(), 0), ssize_t(b.size())); }
  // Up to n bytes, turning the engine while they come; *ended is set when
  // the stream ends.
  static Bytes Receive(int fd, std::size_t n, bool *ended = nullptr) {
    Bytes out;
    bool eof = false;
    TurnUntil([&] {
      uInt8 buf[4096];
      const ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
      if (r > 0) out.insert(out.end(), buf, buf + r);
      if (r == 0) eof = true;
      return eof || out.size() >= n;
    });
    if (ended) *ended = eof;
    return out;
  }
  // Whether the stream ends with nothing more in it.
  static bool EndsEmpty(int fd) {
    bool ended = false;
    const Bytes rest = Receive(fd, 1 << 20, &ended);
    return ended && rest.empty();
  }
  void Greet(int fd) {
    Send(fd, Hdr(0, kSrvClientHello, 5, 0));
    EXPECT_EQ(Receive(fd, 16), Hdr(0, kSrvServerHello, 5, 0));
  }
  int port_ = 0;
  std::vector<int> peers_;
};

TEST_F(TCPServe, HelloThenByeEndsTheConnection) {
  const int fd = Client();
  Greet(fd);
  EXPECT_EQ(TSConnTableSize(), 1);
  Send(fd, Hdr(0, kSrvClientBye, 0, 0));
  EXPECT_TRUE(EndsEmpty(fd));
  EXPECT_TRUE(TurnUntil([] { return TSConnTableSize() == 0; }));
}

// Clients the server ends without serving: the stream ends, with the
// refusal's bytes only for a hello of another level.
TEST_F(TCPServe, RefusedClientsAreClosed) {
  const Bytes refusal = Cat({Hdr(1037, kSrvServerHello, 5, 19), SrvErrorData("Bad protocol level")});
  const struct {
    const char *name;
    const char *from;
    Bytes sent;
    Bytes answer;
  } cases[] = {
      {"a hello of level 4", "127.0.0.1", Hdr(0, kSrvClientHello, 4, 0), refusal},
      {"a request before the hello", "127.0.0.1", Hdr(0, kSrvAppPropertyRequest, 1, 4), {}},
      {"a client the access list refuses", "127.0.0.2", Hdr(0, kSrvClientHello, 5, 0), {}},
      {"a negative data length", "127.0.0.1", Hdr(0, kSrvClientHello, 5, -1), {}},
      {"an unknown code", "127.0.0.1", Hdr(0, 20, 5, 0), {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = Client(c.from);
    Send(fd, c.sent);
    bool ended = false;
    EXPECT_EQ(Receive(fd, 1 << 20, &ended), c.answer);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(TurnUntil([] { return TSConnTableSize() == 0; }));
  }
  // A fresh client is still served.
  Greet(Client());
}

TEST_F(TCPServe, BadHeaderAfterHelloClosesTheConnection) {
  for (const Bytes &bad : {Hdr(0, kSrvAppPropertyRequest, 1, kSrvMaxDataLength + 1), Hdr(0, -3, 0, 0),
                           Hdr(0, kSrvCallVIRequest, 1, -8)}) {
    const int fd = Client();
    Greet(fd);
    Send(fd, bad);
    EXPECT_TRUE(EndsEmpty(fd));
  }
  EXPECT_TRUE(TurnUntil([] { return TSConnTableSize() == 0; }));
}

// The application's properties answer through the VI server's table; here
// one that reads the wrap length as 42.
MgErr FakeAppAttrs(int32, int32 count, AttrVectorEntry *vector, uInt32, MgErr *entryErr, int32 *entryIndex, PStr) {
  for (int32 i = 0; i < count; ++i)
    if (vector[i].get && vector[i].selector == kWrapLength) *static_cast<uInt32 *>(vector[i].value) = 42;
  *entryErr = 0;
  *entryIndex = 0;
  return mgNoErr;
}

TEST_F(TCPServe, PropertyRequestsAreAnswered) {
  const int fd = Client();
  Greet(fd);
  // A request for the wrap length, built by the message layer.
  uInt32 wrap = 0;
  SrvParamVector request;
  request.items = {{1, kWrapLength, &wrap}};
  Bytes data;
  ASSERT_EQ(SrvWriteParamVector(kSrvAppPropertyRequest, request, &data), 0);
  const Bytes req = Cat({Hdr(0, kSrvAppPropertyRequest, 0x1234, int32(data.size())), data});

  const Bytes err = SrvErrorData("Error");
  auto saved = VIServerHooks().appAttrVector;
  // The value and the result words; two requests in one write,
  // the second header sent byte by byte.
  VIServerHooks().appAttrVector = FakeAppAttrs;
  Send(fd, Cat({req, Bytes(req.begin(), req.begin() + 3)}));
  for (std::size_t i = 3; i < req.size(); ++i) {
    Send(fd, Bytes{req[i]});
    Turn();
  }
  const Bytes got = Receive(fd, 2 * (16 + 8 + 12 + 4 + 4) + 64);
  ASSERT_GE(got.size(), 32u);
  const SrvMsgHeader h = SrvHeaderFromWire(got.data());
  EXPECT_EQ(h.code, kSrvAppPropertyReply);
  EXPECT_EQ(h.error, 0);
  EXPECT_EQ(h.uniqueId, 0x1234);
  ASSERT_EQ(got.size(), 2 * (16u + uInt32(h.dataLength)));
  // Read by hand: one item, no failing item, then the item's flag and
  // selector, its length, its type and the value 42 last.
  const Bytes body(got.begin() + 16, got.begin() + 16 + h.dataLength);
  ASSERT_GE(body.size(), 28u);
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 20), Cat({W(1), W(0), W(0), W(1), W(kWrapLength)}));
  EXPECT_EQ(Bytes(body.begin() + 20, body.begin() + 24), W(uInt32(body.size() - 24)));
  EXPECT_EQ(Bytes(body.end() - 4, body.end()), W(42));
  EXPECT_EQ(Bytes(got.begin(), got.begin() + got.size() / 2), Bytes(got.begin() + got.size() / 2, got.end()));

  // A VI refnum this client never opened: 1026, and its release changes
  // nothing.
  SrvParamVector viReq;
  viReq.viRefnum = 0x1000;
  Bytes viData;
  ASSERT_EQ(SrvWriteParamVector(kSrvVIPropertyRequest, viReq, &viData), 0);
  Send(fd, Cat({Hdr(0, kSrvReleaseVIRef, 0x1000, 0), Hdr(0, kSrvVIPropertyRequest, 7, int32(viData.size())), viData}));
  EXPECT_EQ(Receive(fd, 16 + err.size()), Cat({Hdr(1026, kSrvVIPropertyReply, 7, int32(err.size())), err}));
  VIServerHooks().appAttrVector = saved;
}

TEST_F(TCPServe, StoppingTheServerSaysByeToEveryClient) {
  const int a = Client(), b = Client();
  Greet(a);
  Greet(b);
  EXPECT_EQ(TCPServerSetState(0), 0);
  EXPECT_FALSE(TCPServerStatus(nullptr));
  for (int fd : {a, b}) {
    bool ended = false;
    EXPECT_EQ(Receive(fd, 1 << 20, &ended), Hdr(0, kSrvServerBye, 0, 0));
    EXPECT_TRUE(ended);
  }
  EXPECT_TRUE(TurnUntil([] { return TSConnTableSize() == 0; }));
  uInt8 line[256];
  TCPServerStatus(line);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(line + 1), line[0]), "TCP VI server: stopped");
  // Started again on the same port.
  EXPECT_EQ(TCPServerSetState(1), 0);
  Greet(Client());
}

// Hostile and failing requests get an error reply and the connection stays
// served; the open requests go through user event 24.
TEST_F(TCPServe, FailingRequestsAreAnsweredWithTheirError) {
  const int fd = Client();
  Greet(fd);
  const Bytes err = SrvErrorData("Error");
  const Bytes name = {4, 'x', '.', 'v', 'i', 0};  // length-byte name, padded to even
  const struct {
    const char *what;
    int32 code;
    Bytes data;
    int32 replyCode;
    MgErr error;  // 0: any error
  } cases[] = {
      {"a count past the data", kSrvAppPropertyRequest, W(1000), kSrvAppPropertyReply, kSrvMsgMismatch},
      {"an item length past the data", kSrvAppPropertyRequest, Cat({W(1), W(1), W(kWrapLength), W(64)}),
       kSrvAppPropertyReply, kSrvMsgMismatch},
      {"an empty method request", kSrvAppMethodRequest, {}, kSrvAppMethodReply, 0},
      {"a VI method on a refnum of nobody", kSrvVIMethodRequest, Cat({W(0x2000), W(0), W(0)}), kSrvVIMethodReply, 0},
      {"an open of a VI not in memory", kSrvGetVIRefRequest, Cat({W(0), W(0), name, Bytes{0, 0}, W(0)}),
       kSrvGetVIRefReply, 0},
      {"an open with a password", kSrvGetVIRefRequest, Cat({W(0), W(0), name, Bytes{0, 0}, W(2), Bytes{'p', 'w'}}),
       kSrvGetVIRefReply, 1040},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Send(fd, Cat({Hdr(0, c.code, 77, int32(c.data.size())), c.data}));
    const Bytes got = Receive(fd, 16 + err.size());
    ASSERT_EQ(got.size(), 16 + err.size());
    const SrvMsgHeader h = SrvHeaderFromWire(got.data());
    EXPECT_EQ(h.code, c.replyCode);
    EXPECT_EQ(h.uniqueId, 77);
    if (c.error) {
      EXPECT_EQ(h.error, c.error);
    }
    EXPECT_NE(h.error, 0);
    EXPECT_EQ(Bytes(got.begin() + 16, got.end()), err);
  }
  // Truncated data: the peer ends the stream, the server closes.
  Send(fd, Cat({Hdr(0, kSrvAppPropertyRequest, 1, 100), W(1)}));
  ::shutdown(fd, SHUT_WR);
  EXPECT_TRUE(EndsEmpty(fd));
  EXPECT_TRUE(TurnUntil([] { return TSConnTableSize() == 0; }));
}

// A client that does not say hello in time, or whose data do not follow
// their header, is closed; a greeted client may stay idle.
TEST_F(TCPServe, SilentClientsAreClosedInTime) {
  kxplat::SetFakeClock(kxplat::MonotonicUs(), kxplat::WallClockUs());
  const int silent = Client(), idle = Client(), stalled = Client();
  Greet(idle);
  Greet(stalled);
  Send(stalled, Hdr(0, kSrvAppPropertyRequest, 1, 100));
  EXPECT_TRUE(TurnUntil([] { return TSConnTableSize() == 3; }));
  for (int i = 0; i < 20; ++i) Turn();
  kxplat::AdvanceFakeClock(11 * 1000 * 1000);
  EXPECT_TRUE(EndsEmpty(silent));
  EXPECT_EQ(TSConnTableSize(), 2);
  for (int i = 0; i < 20; ++i) Turn();
  kxplat::AdvanceFakeClock(61 * 1000 * 1000);
  EXPECT_TRUE(EndsEmpty(stalled));
  EXPECT_EQ(TSConnTableSize(), 1);
  kxplat::ClearFakeClock();
  Send(idle, Hdr(0, kSrvClientBye, 0, 0));
  EXPECT_TRUE(EndsEmpty(idle));
}

// A reference opened by name belongs to its client: it serves that
// client's VI property requests until released, and no other client's.
TEST_F(TCPServe, OpenedReferencesBelongToTheirClient) {
  VIMaker maker("remote adder.vi");
  ASSERT_TRUE(maker.ok());
  const int a = Client(), b = Client();
  Greet(a);
  Greet(b);
  const std::string name = "remote adder.vi";
  Bytes open = Cat({W(0), W(0), Bytes{uInt8(name.size())}, Bytes(name.begin(), name.end())});
  if (open.size() & 1) open.push_back(0);
  open = Cat({open, Bytes{0, 0}, W(0)});
  Send(a, Cat({Hdr(0, kSrvGetVIRefRequest, 3, int32(open.size())), open}));
  const Bytes reply = Receive(a, 24);
  ASSERT_EQ(reply.size(), 24u);
  ASSERT_EQ(Bytes(reply.begin(), reply.begin() + 16), Hdr(0, kSrvGetVIRefReply, 3, 8));
  const uInt32 ref = uInt32(reply[16]) << 24 | uInt32(reply[17]) << 16 | uInt32(reply[18]) << 8 | reply[19];
  EXPECT_NE(ref, 0u);
  EXPECT_EQ(Bytes(reply.begin() + 20, reply.end()), W(0)) << "not reentrant";

  // A VI property request on it: read the reentrant switch (525).
  int32 reentrant = 0;
  SrvParamVector request;
  request.viRefnum = int32(ref);
  request.items = {{1, 525, &reentrant}};
  Bytes data;
  ASSERT_EQ(SrvWriteParamVector(kSrvVIPropertyRequest, request, &data), 0);
  const Bytes req = Cat({Hdr(0, kSrvVIPropertyRequest, 9, int32(data.size())), data});
  Send(a, req);
  Bytes got = Receive(a, 16 + 12);
  ASSERT_EQ(got.size(), 28u);
  const SrvMsgHeader h = SrvHeaderFromWire(got.data());
  EXPECT_EQ(h.code, kSrvVIPropertyReply);
  EXPECT_EQ(h.error, 0);
  EXPECT_EQ(Bytes(got.begin() + 16, got.end()), Cat({W(1), W(0), W(0)}));
  Receive(a, std::size_t(h.dataLength - 12));

  // The other client may not use it; after its release neither may the first.
  const Bytes err = SrvErrorData("Error");
  const Bytes refused = Cat({Hdr(1026, kSrvVIPropertyReply, 9, int32(err.size())), err});
  Send(b, req);
  EXPECT_EQ(Receive(b, refused.size()), refused);
  Send(a, Cat({Hdr(0, kSrvReleaseVIRef, int32(ref), 0), req}));
  EXPECT_EQ(Receive(a, refused.size()), refused);
  Send(a, Hdr(0, kSrvClientBye, 0, 0));
  Send(b, Hdr(0, kSrvClientBye, 0, 0));
  EXPECT_TRUE(EndsEmpty(a));
  EXPECT_TRUE(EndsEmpty(b));
}

// With logging on and details off the log file holds the server's lines,
// without side tags, with control characters of names escaped.
TEST_F(TCPServe, TheLogHoldsServerLines) {
  const std::string host = dir_ + "/tmp/server.log";
  Path p = apptest::EnginePath(host);
  ASSERT_EQ(TSSetLogPath(p, "test"), 0);
  ASSERT_EQ(TSSetLogging(1, "test"), 0);
  Bool32 on = 0;
  TSGetLogPath(nullptr, &on);
  EXPECT_TRUE(on);
  const int fd = Client();
  Greet(fd);
  Send(fd, Hdr(0, kSrvClientBye, 0, 0));
  EXPECT_TRUE(EndsEmpty(fd));
  EXPECT_TRUE(TurnUntil([] { return TSConnTableSize() == 0; }));
  ASSERT_EQ(TSSetLogging(0, "test"), 0);
  FDisposePath(p);
  std::stringstream text;
  text << std::ifstream(host).rdbuf();
  const std::string log = text.str();
  EXPECT_NE(log.find(";  ## test\n\t\tTurning on logging.\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" ## New incoming connection\n\t\tCONNECTION ACCEPTED; client=\""), std::string::npos) << log;
  EXPECT_NE(log.find("(127.0.0.1)\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Sending message"), std::string::npos) << "a sending line without details";
  EXPECT_EQ(log.find("SERVER:"), std::string::npos);
  EXPECT_NE(log.find("Turning off logging."), std::string::npos);
  // Each line starts with the time "YYYY.MM.DD - HH:MM:SS; ".
  ASSERT_GE(log.size(), 23u);
  EXPECT_EQ(log[4], '.');
  EXPECT_EQ(log.substr(10, 3), " - ");
  EXPECT_EQ(log.substr(21, 2), "; ");
}

}  // namespace

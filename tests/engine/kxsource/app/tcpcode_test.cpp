// The TCP primitives compiled and run in the started engine over loopback
// on the test clock: VIs listen, wait on their listener, open, write, read
// in every mode and close; a read with no time-out wired gives up after
// 25000 ms; an aborted VI's pending read ends with its connection; an open
// of a name that does not resolve; String To IP and IP To String; the
// nodes not built fail the compile with their texts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "asynccode.h"
#include "connect.h"
#include "kxfileio.h"
#include "kxtcp.h"
#include "winsock.h"
#include "wservices.h"

namespace {

using asynctest::AsyncCode;

constexpr const char *kErrT = "{b,i32,s}";
constexpr const char *kModeT = "e16(\"Standard\",\"Buffered\",\"CRLF\",\"Immediate\")";

class TCPCode : public AsyncCode {
 protected:
  void TearDown() override {
    for (int fd : peers_) ::close(fd);
    RTRunCleanupProcs(nullptr);
    AsyncCode::TearDown();
  }
  static int32 ErrorCode(InstrHandle vi, int32 k) {
    int32 code = 0;
    if (UPtr p = Shown(vi, k)) std::memcpy(&code, p + 1, 4);
    return code;
  }
  // The local port of a listener or connection of the manager.
  static uInt16 PortOf(LVRefNum ref) {
    int32 socket = ref;
    EXPECT_EQ(GetManagerLong(&socket, 5), 0);
    kxplat::sockaddr_in_w a{};
    int len = sizeof a;
    EXPECT_EQ(kxplat::getsockname(kxplat::SOCKET(socket), reinterpret_cast<kxplat::sockaddr_w *>(&a), &len), 0);
    return ntohs(a.sin_port);
  }
  // A host socket connected to the port (its reads time out after five
  // seconds of real time).
  int Peer(uInt16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<::sockaddr *>(&a), sizeof a), 0);
    peers_.push_back(fd);
    return fd;
  }
  // A host listener on a free loopback port.
  int HostListener(uInt16 *port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<::sockaddr *>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<::sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    peers_.push_back(fd);
    return fd;
  }
  static std::string Receive(int fd, size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
      if (r <= 0) break;
      got += size_t(r);
    }
    out.resize(got);
    return out;
  }
  std::vector<int> peers_;
};

// A free loopback port (bound once by the host and let go).
uInt16 FreePort() {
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

// A server in one VI (what a VI opens is closed when its run ends): it
// listens on a port (control 0), waits for a peer, reads (bytes 1, mode 2,
// time-out 3), writes what it read back, and closes. Indicators: the
// remote address (4), the remote port (5), the data (6), the read's error
// out (7), the bytes written (8).
struct EchoVI {
  VIMaker m{"Echo.vi"};
  EchoVI() {
    const int32 port = m.Control("i32", "port", false, {40, 40});
    const int32 bytes = m.Control("i32", "bytes", false, {40, 100});
    const int32 mode = m.Control(kModeT, "mode", false, {40, 160});
    const int32 ms = m.Control("i32", "timeout", false, {40, 220});
    const int32 remote = m.Control("u32", "remote address", true, {300, 40});
    const int32 remotePort = m.Control("i32", "remote port", true, {300, 100});
    const int32 data = m.Control("s", "data", true, {300, 160});
    const int32 readErr = m.Control(kErrT, "read error", true, {300, 220});
    const int32 written = m.Control("i32", "written", true, {300, 280});
    const int32 listen = m.Prim("TCCL"), wait = m.Prim("TCWL"), read = m.Prim("TCRD"), write = m.Prim("TCWT"),
                close = m.Prim("TCCN");
    m.Wire(port, {m.Term(listen, 2)});
    m.Wire(m.Term(listen, 1), {m.Term(wait, 4)});
    m.Wire(m.Term(wait, 2), {remote});
    m.Wire(m.Term(wait, 3), {remotePort});
    // Read's terminals by place (its row's empty slots have none): 0
    // error out, 1 data, 2 connection out, 3 mode, 5 bytes, 6 time-out, 7
    // connection.
    m.Wire(m.Term(wait, 1), {m.Term(read, 7)});
    m.Wire(bytes, {m.Term(read, 5)});
    m.Wire(mode, {m.Term(read, 3)});
    m.Wire(ms, {m.Term(read, 6)});
    m.Wire(m.Term(read, 1), {data, m.Term(write, 4)});
    m.Wire(m.Term(read, 0), {readErr});
    m.Wire(m.Term(read, 2), {m.Term(write, 3)});
    m.Wire(m.Term(write, 1), {written});
    m.Wire(m.Term(write, 2), {m.Term(close, 2)});
  }
};

// A client in one VI: opens a connection to an address (control 0) and
// port (1) with a time-out (2, when wired), then reads 10 bytes with no
// time-out wired. Indicators: the open's error out (3), the read's (4),
// the data (5).
struct ClientVI {
  VIMaker m{"Client.vi"};
  explicit ClientVI(bool openTimeout) {
    const int32 address = m.Control("s", "address", false, {40, 40});
    const int32 port = m.Control("i32", "port", false, {40, 100});
    const int32 ms = m.Control("i32", "timeout", false, {40, 160});
    const int32 openErr = m.Control(kErrT, "open error", true, {300, 40});
    const int32 readErr = m.Control(kErrT, "read error", true, {300, 100});
    const int32 data = m.Control("s", "data", true, {300, 160});
    const int32 bytes = m.ConstI32(10);
    const int32 open = m.Prim("TCOC"), read = m.Prim("TCRD");
    m.Wire(address, {m.Term(open, 2)});
    m.Wire(port, {m.Term(open, 3)});
    if (openTimeout) m.Wire(ms, {m.Term(open, 4)});
    m.Wire(m.Term(open, 0), {openErr, m.Term(read, 4)});
    m.Wire(m.Term(open, 1), {m.Term(read, 7)});
    m.Wire(bytes, {m.Term(read, 5)});
    m.Wire(m.Term(read, 0), {readErr});
    m.Wire(m.Term(read, 1), {data});
  }
};

TEST_F(TCPCode, AServerVIListensAcceptsReadsInEveryModeWritesAndCloses) {
  struct Case {
    int16 mode;
    const char *sent;
    int32 bytes;
    const char *got;
  } cases[] = {
      {0, "abcdef", 4, "abcd"},              // standard: the count asked
      {1, "xyz", 3, "xyz"},                  // buffered: the count asked
      {2, "line\r\nrest", 100, "line\r\n"},  // CRLF: up to the line end
      {3, "abc", 100, "abc"},                // immediate: what there is
  };
  EchoVI v;
  ASSERT_EQ(v.m.Compile(), mgNoErr) << Failures();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    const uInt16 port = FreePort();
    Set<int32>(v.m, 0, port);
    Set<int32>(v.m, 1, c.bytes);
    Set<int16>(v.m, 2, c.mode);
    Set<int32>(v.m, 3, 5000);
    Run(v.m.vi());
    Turns();
    EXPECT_FALSE(Idle(v.m.vi())) << "waiting for a peer";
    const int peer = Peer(port);
    Turns();
    EXPECT_FALSE(Idle(v.m.vi())) << "waiting for bytes";
    ASSERT_EQ(::send(peer, c.sent, strlen(c.sent), 0), ssize_t(strlen(c.sent)));
    ASSERT_TRUE(TurnToIdle(v.m.vi())) << ShownAs<int32>(v.m.vi(), 5) << " " << ShownText(v.m.vi(), 6) << " "
                                      << ErrorCode(v.m.vi(), 7) << " " << ShownAs<int32>(v.m.vi(), 8);
    EXPECT_EQ(ErrorCode(v.m.vi(), 7), 0);
    EXPECT_EQ(ShownText(v.m.vi(), 6), c.got);
    EXPECT_EQ(ShownAs<int32>(v.m.vi(), 8), int32(strlen(c.got)));
    EXPECT_EQ(Receive(peer, strlen(c.got)), c.got) << "echoed";
    EXPECT_EQ(ShownAs<uInt32>(v.m.vi(), 4), uInt32(INADDR_LOOPBACK));
    ::sockaddr_in mine{};
    socklen_t mineLen = sizeof mine;
    ::getsockname(peer, reinterpret_cast<::sockaddr *>(&mine), &mineLen);
    EXPECT_EQ(ShownAs<int32>(v.m.vi(), 5), int32(ntohs(mine.sin_port)));
    // Closed by the VI (reset when bytes were left unread).
    char rest[16];
    EXPECT_LE(::recv(peer, rest, sizeof rest, 0), 0);
  }
  DisposeVI(v.m.vi(), 1);
  ExpectNoAssertions();
}

// Read: connection (control 0), 10 bytes, no time-out wired -> error out
// (1), data (2).
struct ReadVI {
  VIMaker m{"Read.vi"};
  ReadVI() {
    const int32 c = m.Control("r5", "connection", false, {40, 40});
    const int32 e = m.Control(kErrT, "read error", true, {300, 40});
    const int32 d = m.Control("s", "data", true, {300, 100});
    const int32 bytes = m.ConstI32(10);
    const int32 read = m.Prim("TCRD");
    m.Wire(c, {m.Term(read, 7)});
    m.Wire(bytes, {m.Term(read, 5)});
    m.Wire(m.Term(read, 0), {e});
    m.Wire(m.Term(read, 1), {d});
  }
};

TEST_F(TCPCode, AReadWithNoTimeOutWiredGivesUpAfter25000ms) {
  // A connection of the test's own (a VI's would close with its run): the
  // manager's listener accepts a host peer.
  uInt16 any = 0;
  LVRefNum listener = 0;
  ASSERT_EQ(TCPCreateListenCover(&any, &listener), 0);
  LVRefNum conn = 0;
  TCPWaitRec w{};
  w.out = &conn;
  w.listener = listener;
  const MgErr err = TCPWaitListenCover(&w);
  ASSERT_TRUE(err == 0 || err == ncInProgress) << err;
  Peer(PortOf(listener));
  ASSERT_TRUE(TurnUntil([&] { return conn != 0; }));
  ReadVI v;
  ASSERT_EQ(v.m.Compile(), mgNoErr) << Failures();
  Set<LVRefNum>(v.m, 0, conn);
  Run(v.m.vi());
  Turns();
  ASSERT_FALSE(Idle(v.m.vi()));
  Advance(24'999);
  Turns();
  EXPECT_FALSE(Idle(v.m.vi()));
  Advance(1);
  ASSERT_TRUE(TurnToIdle(v.m.vi()));
  EXPECT_EQ(ErrorCode(v.m.vi(), 1), ncTimeOutErr);
  EXPECT_EQ(ShownText(v.m.vi(), 2), "");
  DisposeVI(v.m.vi(), 1);
  NCClose(conn);
  NCClose(listener);
  ExpectNoAssertions();
}

TEST_F(TCPCode, AnAbortedVIsPendingReadEndsWithItsConnection) {
  uInt16 port = 0;
  const int host = HostListener(&port);
  ClientVI v(true);
  ASSERT_EQ(v.m.Compile(), mgNoErr) << Failures();
  SetText(v.m, 0, "localhost");
  Set<int32>(v.m, 1, port);
  Set<int32>(v.m, 2, 1000);
  Run(v.m.vi());
  Turns();
  const int peer = ::accept(host, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  peers_.push_back(peer);
  Turns(2000);
  ASSERT_FALSE(Idle(v.m.vi())) << "waiting in the read";
  ASSERT_EQ(AbortVI(reinterpret_cast<UHandle>(v.m.vi())), 0);
  ASSERT_TRUE(TurnToIdle(v.m.vi()));
  char rest[16];
  EXPECT_EQ(::recv(peer, rest, sizeof rest, 0), 0) << "the connection was closed";
  DisposeVI(v.m.vi(), 1);
  kx::ClearRaisedFailures();
}

TEST_F(TCPCode, AnOpenThatCannotResolveFailsAndGivesNoConnection) {
  ClientVI v(true);
  ASSERT_EQ(v.m.Compile(), mgNoErr) << Failures();
  SetText(v.m, 0, "no-such-host.invalid");
  Set<int32>(v.m, 1, 1);
  Set<int32>(v.m, 2, 1000);
  Run(v.m.vi());
  ASSERT_TRUE(TurnToIdle(v.m.vi()));
  EXPECT_EQ(ErrorCode(v.m.vi(), 3), ncBadAddressErr);
  EXPECT_EQ(ErrorCode(v.m.vi(), 4), ncBadAddressErr) << "the read skipped: the open's error passed on";
  DisposeVI(v.m.vi(), 1);
  ExpectNoAssertions();
}

TEST_F(TCPCode, AddressesConvertBothWays) {
  // String To IP: name (0) -> address (1); IP To String: address (2),
  // dotted (3) -> name (4).
  VIMaker m{"IP.vi"};
  const int32 name = m.Control("s", "name", false, {40, 40});
  const int32 addr = m.Control("u32", "address", true, {300, 40});
  const int32 in = m.Control("u32", "address in", false, {40, 100});
  const int32 dotted = m.Control("b", "dotted", false, {40, 160});
  const int32 out = m.Control("s", "name out", true, {300, 100});
  const int32 toIP = m.Prim("TSIP"), toStr = m.Prim("TIPS");
  m.Wire(name, {m.Term(toIP, 1)});
  m.Wire(m.Term(toIP, 0), {addr});
  m.Wire(in, {m.Term(toStr, 1)});
  m.Wire(dotted, {m.Term(toStr, 2)});
  m.Wire(m.Term(toStr, 0), {out});
  ASSERT_EQ(m.Compile(), mgNoErr) << Failures();
  struct Case {
    std::string name;
    uInt32 address;
    bool dotted;
    const char *back;
  } cases[] = {
      {"127.0.0.1", 0x7F000001, true, "127.0.0.1"},
      {"10.1.2.3", 0x0A010203, true, "10.1.2.3"},
      {"no-such-host.invalid", 0, true, "0.0.0.0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetText(m, 0, c.name);
    Set<uInt32>(m, 2, c.address);
    Set<uInt8>(m, 3, c.dotted);
    Run(m.vi());
    ASSERT_TRUE(TurnToIdle(m.vi()));
    EXPECT_EQ(ShownAs<uInt32>(m.vi(), 1), c.address);
    EXPECT_EQ(ShownText(m.vi(), 4), c.back);
  }
  // A name longer than a length byte holds is refused: the VI stops with
  // its error and the output is not written (it keeps the last run's).
  SetText(m, 0, "10.1.2.3");
  Run(m.vi());
  ASSERT_TRUE(TurnToIdle(m.vi()));
  ASSERT_EQ(ShownAs<uInt32>(m.vi(), 1), 0x0A010203u);
  SetText(m, 0, std::string(300, 'a'));
  Run(m.vi());
  ASSERT_TRUE(TurnToIdle(m.vi()));
  EXPECT_EQ(ShownAs<uInt32>(m.vi(), 1), 0x0A010203u);
  DisposeVI(m.vi(), 1);
  kx::ClearRaisedFailures();
}

TEST_F(TCPCode, TheNodesNotBuiltFailTheCompileWithTheirTexts) {
  struct Case {
    const char *code;
    const char *text;
  } cases[] = {{"TCFR", "GenTCPFlatRead: not implemented"},
               {"TCFW", "GenTCPFlatWrite: not implemented"},
               {"TFLR", "GenTCPFlexRead: not implemented"},
               {"TFLW", "GenTCPFlexWrite: not implemented"},
               {"TWAC", "GenTCPWaitActivity: not implemented"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    VIMaker m{"Not built.vi"};
    const int32 conn = m.Control("r5", "connection", false, {40, 40});
    const int32 e = m.Control(kErrT, "error out", true, {300, 40});
    const int32 p = m.Prim(c.code);
    m.Wire(m.Term(p, 0), {e});
    m.Wire(conn, {m.Term(p, std::string(c.code) == "TWAC" ? 4 : 2)});
    kx::ClearRaisedFailures();
    EXPECT_NE(m.Compile(), mgNoErr);
    EXPECT_NE(Failures().find(c.text), std::string::npos) << Failures();
    DisposeVI(m.vi(), 1);
  }
  kx::ClearRaisedFailures();
}

}  // namespace

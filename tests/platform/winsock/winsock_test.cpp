// The sockets layer on loopback: start-up, errors, the events posted to a
// window with Winsock's re-enabling rules, and the hosts table.
#include "winsock.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testenv.h"
#include "winserver.h"

using kxplat::HWND, kxplat::UINT, kxplat::WPARAM, kxplat::LPARAM, kxplat::LRESULT, kxplat::MSG, kxplat::SOCKET;
using kxplat::sockaddr_in_w, kxplat::sockaddr_w, kxplat::hostent_w, kxplat::WSADATA;
using kxplat::AF_INET_W, kxplat::SOCK_STREAM_W, kxplat::INVALID_SOCKET, kxplat::SOCKET_ERROR;
using kxplat::FD_ACCEPT, kxplat::FD_READ, kxplat::FD_WRITE, kxplat::FD_CLOSE, kxplat::FD_CONNECT;
using kxplat::WSAEWOULDBLOCK, kxplat::WSAECONNREFUSED, kxplat::WSAENOTSOCK, kxplat::WSAEAFNOSUPPORT;
using kxplat::WSAVERNOTSUPPORTED, kxplat::WSASYSNOTREADY;
using kxplat::htons_w, kxplat::ntohs_w, kxplat::htonl_w, kxplat::ntohl_w, kxplat::WSAGetLastError;
using kxplat::WSAStartup, kxplat::WSACleanup, kxplat::WSAAsyncSelect, kxplat::closesocket;
using kxplat::OpenSocketCount, kxplat::SetWSAStartupFailure, kxplat::SetHostsTable, kxplat::SetResolverDelay;
using kxplat::ResetWindowServer, kxplat::DefWindowProcA, kxplat::PeekMessageA, kxplat::DispatchMessageA;
using kxplat::WNDCLASSA, kxplat::RegisterClassA, kxplat::CreateWindowExA, kxplat::PM_REMOVE;

namespace {

// Equal to WM_USER, the start of the range that window classes may use for their own messages.
constexpr UINT kMsg = 1024;
// One entry per socket message: the socket in the first part; in the second, the event in the low
// 16 bits and its error code in the high 16.
std::vector<std::pair<WPARAM, LPARAM>> gSeen;

LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == kMsg) {
    gSeen.push_back({w, l});
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

// Gives each test a clean window server, a window to receive socket events and a started sockets
// layer. Tests close their own sockets.
class WinsockTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetWindowServer();
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "SockTest";
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, "SockTest", "", 0, 0, 0, 10, 10, 0, 0, 0, nullptr);
    ASSERT_NE(window_, 0u);
    WSADATA d;
    // A test that calls WSAStartup again with success must pair it with its own WSACleanup, since
    // TearDown calls that just once, for this start.
    ASSERT_EQ(WSAStartup(0x0101, &d), 0);
    gSeen.clear();
  }
  void TearDown() override {
    WSACleanup();
    // Read after the clean-up, so a socket that outlives both the test and WSACleanup fails the
    // test.
    EXPECT_EQ(OpenSocketCount(), 0);
    ResetWindowServer();
  }
  // Dispatches messages until `n` socket messages came (a hang fails after
  // five seconds of real time).
  void PumpUntil(std::size_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // `n` is the total since gSeen was last cleared, not a number of further messages: after three
    // have come, PumpUntil(4) waits for one more.
    while (gSeen.size() < n) {
      MSG m;
      // PeekMessageA returns at once on an empty queue, so the loop polls and can keep checking
      // the time.
      if (PeekMessageA(&m, 0, 0, 0, PM_REMOVE))
        DispatchMessageA(&m);
      else
        std::this_thread::yield();
      // A failed ASSERT returns from this helper only; the calling test goes on with its next
      // line.
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "waiting for " << n << " messages";
    }
  }
  // Dispatches what is queued now.
  void Drain() {
    // Used to show that nothing more was posted. It does not wait, so an event that arrives later
    // is not seen.
    MSG m;
    while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  static sockaddr_in_w Loopback(std::uint16_t port) {
    sockaddr_in_w a{};
    a.sin_family = AF_INET_W;
    a.sin_port = htons_w(port);
    a.sin_addr.s_addr = htonl_w(0x7F000001);
    return a;
  }
  static std::uint16_t PortOf(SOCKET s) {
    sockaddr_in_w a{};
    int len = sizeof a;
    // A socket bound to port 0 gets a free port from the system; asking for its name is how the
    // test learns which.
    EXPECT_EQ(kxplat::getsockname(s, reinterpret_cast<sockaddr_w *>(&a), &len), 0);
    return ntohs_w(a.sin_port);
  }
  // A listener of the layer on an ephemeral loopback port.
  SOCKET Listener() {
    SOCKET l = kxplat::socket(AF_INET_W, SOCK_STREAM_W, 0);
    // Port 0 keeps tests from colliding on a fixed number. The caller closes the listener.
    sockaddr_in_w a = Loopback(0);
    EXPECT_EQ(kxplat::bind(l, reinterpret_cast<sockaddr_w *>(&a), sizeof a), 0);
    EXPECT_EQ(kxplat::listen(l, 5), 0);
    return l;
  }
  // A blocking host peer connected to a port, with a receive time-out.
  static int Peer(std::uint16_t port) {
    // Uses the host's own socket calls, so the layer under test is only at one end of the
    // connection. The descriptor belongs to the caller and is closed with ::close, not
    // closesocket.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Returns before anyone calls accept: the system completes the connection in the listener's
    // backlog.
    EXPECT_EQ(::connect(fd, reinterpret_cast<::sockaddr *>(&a), sizeof a), 0);
    return fd;
  }
  HWND window_ = 0;
};

TEST_F(WinsockTest, StartsOnlyAsVersionOneOne) {
  WSADATA d;
  // Asking for 2.2 succeeds, but the version granted in wVersion is 1.1.
  EXPECT_EQ(WSAStartup(0x0202, &d), 0);
  EXPECT_EQ(d.wVersion, 0x0101);
  WSACleanup();
  // The low byte is the major version and the high byte the minor one, so 0x0001 asks for 1.0,
  // which is below the one offered.
  EXPECT_EQ(WSAStartup(0x0001, &d), WSAVERNOTSUPPORTED);
  SetWSAStartupFailure(true);
  EXPECT_EQ(WSAStartup(0x0101, &d), WSASYSNOTREADY);
  // The failure switch must be turned off again, or WSAStartup in the next SetUp would fail.
  SetWSAStartupFailure(false);
}

TEST_F(WinsockTest, ClosedSocketIdsAreRefused) {
  SOCKET s = kxplat::socket(AF_INET_W, SOCK_STREAM_W, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(closesocket(s), 0);
  SOCKET again = kxplat::socket(AF_INET_W, SOCK_STREAM_W, 0);
  // A closed id is not handed out again straight away, so a stale copy cannot reach the new
  // socket. The calls below use the old id while the new socket is open.
  EXPECT_NE(again, s);
  char c;
  EXPECT_EQ(kxplat::recv(s, &c, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(closesocket(s), SOCKET_ERROR);
  closesocket(again);
  // An address family other than AF_INET_W is turned down when the socket is made.
  EXPECT_EQ(kxplat::socket(AF_INET_W + 21, SOCK_STREAM_W, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
}

TEST_F(WinsockTest, AcceptReadWriteAndCloseArePostedAsWinsockPostsThem) {
  SOCKET l = Listener();
  ASSERT_EQ(WSAAsyncSelect(l, window_, kMsg, FD_ACCEPT), 0);
  const int peer = Peer(PortOf(l));
  PumpUntil(1);
  EXPECT_EQ(gSeen[0].first, l);
  // Comparing the whole value also shows that the error half is zero.
  EXPECT_EQ(gSeen[0].second, FD_ACCEPT);
  sockaddr_in_w from{};
  int len = sizeof from;
  SOCKET c = kxplat::accept(l, reinterpret_cast<sockaddr_w *>(&from), &len);
  ASSERT_NE(c, INVALID_SOCKET);
  EXPECT_EQ(ntohl_w(from.sin_addr.s_addr), 0x7F000001u);
  // The accepted socket asks for its own events; the listener was registered for FD_ACCEPT alone.
  ASSERT_EQ(WSAAsyncSelect(c, window_, kMsg, FD_READ | FD_WRITE | FD_CLOSE), 0);
  PumpUntil(2);
  EXPECT_EQ(gSeen[1].second, FD_WRITE);  // room to write, once
  ASSERT_EQ(::send(peer, "abc", 3, 0), 3);
  PumpUntil(3);
  EXPECT_EQ(gSeen[2].second, FD_READ);
  // Not posted again until a recv; then again while data remain.
  Drain();
  // "abc" is still unread here, yet no second FD_READ has come.
  EXPECT_EQ(gSeen.size(), 3u);
  char buf[8];
  // Takes "a" and leaves two bytes, so this recv causes the next FD_READ. The following recv asks
  // for 8 and gets just "bc".
  EXPECT_EQ(kxplat::recv(c, buf, 1, 0), 1);
  PumpUntil(4);
  EXPECT_EQ(gSeen[3].second, FD_READ);
  EXPECT_EQ(kxplat::recv(c, buf, 8, 0), 2);
  // Nothing is left but the peer is still open, so the call reports that it would block, unlike
  // the 0 that recv returns after the peer closes.
  EXPECT_EQ(kxplat::recv(c, buf, 8, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ::close(peer);
  // A read report may come first (Winsock's callers take a read that
  // would block in their stride); the close comes once.
  const auto closes = [] {
    std::size_t n = 0;
    // The mask drops the error half, so a close counts whether or not it carries an error.
    for (const auto &m : gSeen) n += (m.second & 0xFFFF) == FD_CLOSE ? 1 : 0;
    return n;
  };
  // Four messages have come so far. If the fifth is a read report, closes() is still 0 and the
  // loop waits for a sixth.
  for (std::size_t n = 5; closes() == 0; ++n) PumpUntil(n);
  Drain();
  EXPECT_EQ(closes(), 1u);
  EXPECT_EQ(kxplat::recv(c, buf, 8, 0), 0);
  closesocket(c);
  closesocket(l);
}

TEST_F(WinsockTest, ConnectIsPostedOnceWithItsError) {
  SOCKET l = Listener();
  const std::uint16_t port = PortOf(l);
  SOCKET c = kxplat::socket(AF_INET_W, SOCK_STREAM_W, 0);
  ASSERT_EQ(WSAAsyncSelect(c, window_, kMsg, FD_CONNECT | FD_WRITE | FD_READ | FD_CLOSE), 0);
  sockaddr_in_w a = Loopback(port);
  // Selecting events made the socket non-blocking, so the connect may finish at once or be left
  // pending; both are accepted, and FD_CONNECT must follow either way.
  const int r = kxplat::connect(c, reinterpret_cast<sockaddr_w *>(&a), sizeof a);
  if (r == SOCKET_ERROR) {
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  }
  PumpUntil(1);
  // FD_CONNECT has to come before FD_WRITE, and with no error in the high half.
  EXPECT_EQ(gSeen[0], (std::pair<WPARAM, LPARAM>{c, FD_CONNECT}));
  closesocket(c);
  closesocket(l);
  // A port nobody listens on: refused, now or as the connect's error.
  PumpUntil(2);  // the first connection's room to write
  // The first connection's last message must be in before this clear, or it would be taken for the
  // second connect's result.
  gSeen.clear();
  c = kxplat::socket(AF_INET_W, SOCK_STREAM_W, 0);
  ASSERT_EQ(WSAAsyncSelect(c, window_, kMsg, FD_CONNECT), 0);
  // The listener on this port was closed above, so the same number now serves as one that refuses.
  a = Loopback(port);
  const int refused = kxplat::connect(c, reinterpret_cast<sockaddr_w *>(&a), sizeof a);
  if (refused == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
    PumpUntil(1);
    // With Winsock's values, 10061 (0x274D) in the high half and 0x10 in the low half make
    // 0x274D0010.
    EXPECT_EQ(gSeen[0].second, LPARAM(FD_CONNECT | (WSAECONNREFUSED << 16)));
  } else {
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  }
  closesocket(c);
}

TEST_F(WinsockTest, NamesComeFromTheHostsTableFirst) {
  kxtest::TempFolder folder("winsock");
  const std::string path = folder.File("hosts");
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is passed on. It covers a comment, two names for one address and a line that is not an
  // entry.
  std::ofstream(path) << "# test hosts\n127.0.0.2 otherbox other.example\n10.1.2.3 farhost\nbogus line\n";
  SetHostsTable(path);
  // "OTHER.example" checks that case is ignored and that a second name on a line counts. The
  // .invalid domain is reserved and never resolves, so a look-up beyond the table finds nothing
  // either.
  struct Case {
    const char *name;
    std::uint32_t address;  // host order; 0: not found
  } cases[] = {{"otherbox", 0x7F000002}, {"OTHER.example", 0x7F000002}, {"farhost", 0x0A010203},
               {"no-such-host.invalid", 0}};
  for (const Case &c : cases) {
    hostent_w *h = kxplat::gethostbyname(c.name);
    if (!c.address) {
      EXPECT_EQ(h, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(h, nullptr) << c.name;
    std::uint32_t a;
    // The entry holds four raw bytes in network order; they are copied out and converted before
    // comparing.
    std::memcpy(&a, h->h_addr_list[0], 4);
    EXPECT_EQ(ntohl_w(a), c.address) << c.name;
  }
  const std::uint32_t far = htonl_w(0x0A010203);
  hostent_w *h = kxplat::gethostbyaddr(reinterpret_cast<const char *>(&far), 4, AF_INET_W);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->h_name, "farhost");
  int asked = 0;
  // The hook runs once per look-up, even for a name that the table answers. It refers to the local
  // `asked`, so it has to be removed before the test returns.
  SetResolverDelay([&](const char *) { ++asked; });
  kxplat::gethostbyname("farhost");
  EXPECT_EQ(asked, 1);
  SetResolverDelay(nullptr);
  SetHostsTable("");
}

TEST_F(WinsockTest, DottedAddressesConvertWithoutLookUp) {
  struct Case {
    const char *text;
    // Host order. In "127.1" the last part fills the remaining three bytes, giving 127.0.0.1. Five
    // parts, a part above 255 and letters all give 0xFFFFFFFF, the error value, which reads the
    // same in either byte order.
    std::uint32_t address;
  } cases[] = {{"10.0.0.1", 0x0A000001}, {"127.1", 0x7F000001}, {"1.2.3.4.5", 0xFFFFFFFF}, {"", 0xFFFFFFFF},
               {"300.1.1.1", 0xFFFFFFFF}, {"abc", 0xFFFFFFFF}};
  for (const Case &c : cases) EXPECT_EQ(ntohl_w(kxplat::inet_addr(c.text)), c.address) << c.text;
}

}  // namespace

// The connection manager on loopback: memory, threads and occurrences once
// per program; per test a window server with a frame window that hands
// message 1024 to the manager, a configuration file of the test's own, and
// peers that are blocking host sockets with receive time-outs (a hang
// fails).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "connect.h"
#include "mgconfig.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "testenv.h"
#include "wevent.h"
#include "winserver.h"
#include "winsock.h"

namespace ncfix {

class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitOccurrences(), 0);
  }
};

// One completion as the callback saw it.
struct Done {
  NCCompletion c;
  MagicCookie connection;
};
inline std::vector<Done> &Completions() {
  static std::vector<Done> d;
  return d;
}
inline int32 Record(NCCompletion *c, MagicCookie connection) {
  Completions().push_back({*c, connection});
  return 0;
}

inline kxplat::LRESULT FrameProc(kxplat::HWND h, kxplat::UINT m, kxplat::WPARAM w, kxplat::LPARAM l) {
  if (m == kMsgSocket) {
    NCSocketNotify(w, l);
    return 0;
  }
  return kxplat::DefWindowProcA(h, m, w, l);
}

inline ConstPStr P(const std::string &s) {
  static uInt8 b[8][256];
  static int next = 0;
  uInt8 *p = b[next++ % 8];
  p[0] = uInt8(s.size());
  std::memcpy(p + 1, s.data(), s.size());
  return p;
}

class NCTest : public testing::Test {
 protected:
  void SetUp() override {
    kxplat::ResetWindowServer();
    kxplat::WNDCLASSA wc{};
    wc.lpfnWndProc = FrameProc;
    wc.lpszClassName = "NCTestFrame";
    kxplat::RegisterClassA(&wc);
    gFrameWindow = kxplat::CreateWindowExA(0, "NCTestFrame", "", 0, 0, 0, 10, 10, 0, 0, 0, nullptr);
    ASSERT_NE(gFrameWindow, 0u);
    std::string cfg = folder_.File("kxrun.ini");
    std::ofstream(cfg) << "[Kestrix]\n";
    char pref[] = "-pref";
    char *argv[] = {pref, cfg.data()};
    CfgInit(2, argv);
    Completions().clear();
    ASSERT_EQ(NCCreateMutexes(), 0);
  }
  void TearDown() override {
    NCShutdown();
    EXPECT_EQ(kxplat::OpenSocketCount(), 0) << "a socket was left open";
    for (int fd : peers_) ::close(fd);
    if (kxplat::FakeClockSet()) kxplat::ClearFakeClock();
    kxplat::SetResolverDelay(nullptr);
    kxplat::SetHostsTable("");
    gFrameWindow = 0;
    kxplat::ResetWindowServer();
  }

  // One turn of the user-interface thread: the socket messages, then the
  // occurrence handlers.
  static void Pump() {
    kxplat::MSG m;
    while (kxplat::PeekMessageA(&m, 0, 0, 0, kxplat::PM_REMOVE)) kxplat::DispatchMessageA(&m);
    ChkOccurrences();
  }
  // Turns until `done` holds; five seconds of real time fail the test.
  static void PumpUntil(const std::function<bool()> &done, const char *what = "") {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      Pump();
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "waiting for " << what;
        return;
      }
      std::this_thread::yield();
    }
  }
  static void PumpUntilCompletions(std::size_t n) {
    PumpUntil([n] { return Completions().size() >= n; }, "completions");
  }
  // Sends bytes to a connection with a read pending and turns until the
  // manager has taken them from its socket.
  static void SendAndTurn(int fd, MagicCookie conn, const std::string &bytes) {
    Send(fd, bytes);
    int32 s = -1;
    ASSERT_EQ(NCGetSocket(conn, &s), 0);
    PumpUntil(
        [s] {
          std::uint32_t avail = 0;
          return kxplat::ioctlsocket(kxplat::SOCKET(s), kxplat::FIONREAD_W, &avail) == 0 && avail == 0;
        },
        "the bytes to be taken");
  }

  static std::uint16_t PortOf(MagicCookie c) {
    int32 s = -1;
    EXPECT_EQ(NCGetSocket(c, &s), 0);
    kxplat::sockaddr_in_w a{};
    int len = sizeof a;
    EXPECT_EQ(kxplat::getsockname(kxplat::SOCKET(s), reinterpret_cast<kxplat::sockaddr_w *>(&a), &len), 0);
    return ntohs(a.sin_port);
  }
  MagicCookie Listener() {
    NCAddress any{0, 0, 0};
    MagicCookie l = 0;
    EXPECT_EQ(NCCreateListener2(&any, &l), 0);
    return l;
  }
  // A blocking host peer connected to the port, with a receive time-out.
  int Peer(std::uint16_t port) {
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
  // A connection of the manager to a host peer: the peer's descriptor and
  // the connection.
  std::pair<int, MagicCookie> Pair() {
    if (!listener_) listener_ = Listener();
    const int fd = Peer(PortOf(listener_));
    MagicCookie c = 0;
    NCAddress peer{};
    EXPECT_EQ(NCWaitOnListen(listener_, 0, Record, 0, &c, &peer), 0);
    return {fd, c};
  }
  static void Send(int fd, const std::string &bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  }
  static std::string Receive(int fd, std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
      if (r <= 0) break;
      got += std::size_t(r);
    }
    out.resize(got);
    return out;
  }
  void CloseSoon(int fd) {
    ::shutdown(fd, SHUT_RDWR);
  }

  kxtest::TempFolder folder_{"nctest"};
  std::vector<int> peers_;
  MagicCookie listener_ = 0;
};

}  // namespace ncfix

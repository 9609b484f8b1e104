// The connection manager against blocking host peers on loopback.
#include "connect.h"

#include <atomic>
#include <map>
#include <memory>

#include "ncfixture.h"

namespace {

using ncfix::Completions;
using ncfix::Done;
using ncfix::NCTest;
using ncfix::P;
using ncfix::Record;

// Registration runs during static initialization, ahead of the test run. googletest takes
// ownership of the environment, so nothing here may delete it; the variable only gives the call a
// place at namespace scope.
const auto *gEnv = testing::AddGlobalTestEnvironment(new ncfix::Env);

// The length is explicit because read buffers are not zero-terminated. A negative n would turn
// into a huge size_t, so pass only a count that the manager has reported.
std::string Text(const uInt8 *b, int32 n) { return std::string(reinterpret_cast<const char *>(b), std::size_t(n)); }

// Reads that finish at once: what the peer sent, the read, and a second
// read that shows what was left.
TEST_F(NCTest, ReadModesFinishAtOnceAsTheirRulesSay) {
  // One read and what it must return. The count goes in as the number of bytes wanted; the length
  // of delivered is what must come back.
  struct Step {
    int32 mode, count, limit;
    MgErr err;
    const char *delivered;
  };
  struct Case {
    const char *name;
    std::string sent;
    Step first, second;
  } cases[] = {
      {"buffered short gives all back", "abcd", {ncBufferedRead, 10, 0, ncTimeOutErr, ""},
       {ncBufferedRead, 4, 0, 0, "abcd"}},
      {"buffered whole", "abcdef", {ncBufferedRead, 4, 0, 0, "abcd"}, {ncBufferedRead, 2, 0, 0, "ef"}},
      {"CR LF stops after the pair", std::string("ab\r\ncd"), {ncCRLFRead, 100, 0, 0, "ab\r\n"},
       {ncStandardRead, 2, 0, 0, "cd"}},
      {"CR LF from the residual", std::string("x\r\ny\r\nz"), {ncCRLFRead, 100, 0, 0, "x\r\n"},
       {ncCRLFRead, 100, 0, 0, "y\r\n"}},
      {"CR LF without the pair gives all back", "abc", {ncCRLFRead, 100, 0, ncTimeOutErr, ""},
       {ncStandardRead, 3, 0, 0, "abc"}},
      {"CR LF at the count", "abcdef", {ncCRLFRead, 4, 0, 0, "abcd"}, {ncStandardRead, 2, 0, 0, "ef"}},
      {"immediate takes what is there", "a", {ncImmediateRead, 10, 0, 0, "a"}, {ncStandardRead, 1, 0, ncTimeOutErr, ""}},
      {"immediate of 100 receiving 7", "1234567", {ncImmediateRead, 100, -1, 0, "1234567"},
       {ncStandardRead, 1, 0, ncTimeOutErr, ""}},
      {"standard partial at its limit", "abcd", {ncStandardRead, 10, 0, ncTimeOutErr, "abcd"},
       {ncStandardRead, 1, 0, ncTimeOutErr, ""}},
      {"standard with nothing queued", "", {ncStandardRead, 4, 0, ncTimeOutErr, ""}, {ncBufferedRead, 1, 0, ncTimeOutErr, ""}},
  };
  // Each case gets a new pair, so bytes left by one case cannot reach the next. Within a case both
  // reads share the connection: in the first row ten bytes are wanted and four are there, so the
  // first read reports 0 bytes and the second still finds "abcd".
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto [fd, conn] = Pair();
    if (!c.sent.empty()) Send(fd, c.sent);
    for (const Step &s : {c.first, c.second}) {
      uInt8 buf[128] = {};
      // The count is both input and output: NCRead2 replaces the wanted number with the delivered
      // one, and Text below relies on that.
      int32 n = s.count;
      EXPECT_EQ(NCRead2(conn, buf, &n, s.limit, Record, 0, s.mode), s.err);
      EXPECT_EQ(Text(buf, n), s.delivered);
    }
    EXPECT_EQ(NCClose(conn), 0);
  }
  // A read that finishes at once answers through its return value, time-outs included, so Record
  // must not have been called for any case.
  EXPECT_TRUE(Completions().empty());
}

// A cancelled operation never completes and never touches its buffer; the
// connection or listener stays usable, and an operation of another
// argument or callback is not touched.
TEST_F(NCTest, CancelledOperationsNeverCompleteAndLeaveTheirConnection) {
  auto [fd, conn] = Pair();
  // The buffer is on the heap so that it can be freed while the connection lives on.
  auto buf = std::make_unique<uInt8[]>(16);
  int32 n = 16;
  ASSERT_EQ(NCRead2(conn, buf.get(), &n, -1, Record, 7, ncImmediateRead), ncInProgress);
  // A cancel must match both callback and argument. The first call has the right callback with
  // argument 8, the second has argument 7 with another callback, and only the third names the
  // pending read.
  NCCancel(Record, 8);
  NCCancel([](NCCompletion *, MagicCookie) -> int32 { return 0; }, 7);
  NCCancel(Record, 7);
  buf.reset();  // under ASan a write into it would be caught
  Send(fd, "late");
  // Absence cannot be waited for, so a fixed number of turns gives a stray completion the chance
  // to show itself.
  for (int i = 0; i < 20; ++i) Pump();
  EXPECT_TRUE(Completions().empty());
  uInt8 again[8] = {};
  n = 4;
  // The four bytes may or may not have been taken in by now, so the read can finish at once or
  // pend. Both routes are folded into err and n; for a pending read the count comes from w4 of the
  // completion.
  MgErr err = NCRead2(conn, again, &n, -1, Record, 9, ncStandardRead);
  if (err == ncInProgress) {
    PumpUntilCompletions(1);
    err = Completions()[0].c.error;
    n = Completions()[0].c.w4;
  }
  EXPECT_EQ(err, 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(again), 4), "late");

  // A listener's wait: the connection that comes waits for the next wait.
  Completions().clear();
  MagicCookie l = Listener();
  MagicCookie c = 0;
  NCAddress peer{};
  ASSERT_EQ(NCWaitOnListen(l, -1, Record, 3, &c, &peer), ncInProgress);
  NCCancel(Record, 3);
  Peer(PortOf(l));
  for (int i = 0; i < 20; ++i) Pump();
  EXPECT_TRUE(Completions().empty());
  Completions().clear();
  // With limit 0 each wait is a poll that leaves nothing pending, so it can be repeated between
  // turns until the accepted connection is handed out.
  PumpUntil([&] { return NCWaitOnListen(l, 0, Record, 4, &c, &peer) == 0; }, "the accepted connection");
  EXPECT_TRUE(NCIsConnection(c));
  EXPECT_EQ(NCClose(c), 0);
  EXPECT_EQ(NCClose(l), 0);
  EXPECT_EQ(NCClose(conn), 0);
}

TEST_F(NCTest, PendingReadsCompleteOnceWhenTheirBytesCome) {
  struct Case {
    const char *name;
    int32 mode, count;
    // Chunks are sent one by one to cross the interesting boundary. For CR LF the pair is split:
    // "ab\r" must not end the read, and "\nrest" ends it after four bytes, with "rest" not
    // delivered.
    std::vector<std::string> chunks;
    const char *delivered;
  } cases[] = {
      {"standard", ncStandardRead, 6, {"abc", "def"}, "abcdef"},
      {"immediate", ncImmediateRead, 100, {"x"}, "x"},
      {"buffered", ncBufferedRead, 5, {"ab", "cde"}, "abcde"},
      {"CR LF", ncCRLFRead, 100, {"ab\r", "\nrest"}, "ab\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Completions().clear();
    auto [fd, conn] = Pair();
    uInt8 buf[128] = {};
    int32 n = c.count;
    ASSERT_EQ(NCRead2(conn, buf, &n, -1, Record, 7, c.mode), ncInProgress);
    // A read in progress reports zero in its count; the delivered number arrives later in w4.
    EXPECT_EQ(n, 0);
    for (const std::string &chunk : c.chunks) SendAndTurn(fd, conn, chunk);
    PumpUntilCompletions(1);
    ASSERT_EQ(Completions().size(), 1u);
    const Done d = Completions()[0];
    EXPECT_EQ(d.c.kind, ncReadCompleted);
    EXPECT_EQ(d.c.error, 0);
    EXPECT_EQ(d.c.arg, 7);
    // w3 repeats the count asked for, while w4 holds the count delivered: for the immediate case
    // they are 100 and 1.
    EXPECT_EQ(d.c.w3, c.count);
    EXPECT_EQ(d.connection, conn);
    EXPECT_EQ(Text(buf, d.c.w4), c.delivered);
    EXPECT_EQ(NCClose(conn), 0);
  }
}

// A peer that trickles one byte at a time: each byte is a short turn of
// the user-interface thread, never a wait for the rest.
TEST_F(NCTest, TricklingPeerNeverHoldsTheThread) {
  auto [fd, conn] = Pair();
  uInt8 buf[64] = {};
  int32 n = 32;
  ASSERT_EQ(NCRead2(conn, buf, &n, -1, Record, 0, ncStandardRead), ncInProgress);
  for (int i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    // The letters wrap after z, so byte 26 is 'a' again.
    SendAndTurn(fd, conn, std::string(1, char('a' + i % 26)));
    // The first 31 bytes must leave the read pending. The last one is left out of the check
    // because its own turn may already complete the read.
    if (i < 31) {
      EXPECT_TRUE(Completions().empty());
    }
  }
  PumpUntilCompletions(1);
  EXPECT_EQ(Completions()[0].c.w4, 32);
}

// The same three bytes arrive in each case and the limit then expires. A standard read hands them
// over with the error, while buffered and CR LF reads report zero bytes and keep them for the next
// read.
TEST_F(NCTest, TimeLimitsEndPendingReadsByTheirMode) {
  struct Case {
    const char *name;
    int32 mode;
    const char *delivered;  // by the timed-out read
    const char *left;       // for the next read
  } cases[] = {
      {"standard keeps the partial count", ncStandardRead, "abc", ""},
      {"buffered gives it back", ncBufferedRead, "", "abc"},
      {"CR LF gives it back", ncCRLFRead, "", "abc"},
  };
  // The fake clocks start at the present readings, so neither jumps at the switch.
  kxplat::SetFakeClock(kxplat::MonotonicUs(), kxplat::WallClockUs());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Completions().clear();
    auto [fd, conn] = Pair();
    uInt8 buf[16] = {};
    int32 n = 10;
    ASSERT_EQ(NCRead2(conn, buf, &n, 1000, Record, 0, c.mode), ncInProgress);
    SendAndTurn(fd, conn, "abc");
    EXPECT_TRUE(Completions().empty());
    // Limits are in milliseconds and the clock is in microseconds. 999 * 1000 stops one
    // millisecond short of the limit of 1000, and the next step of 1000 reaches it exactly.
    kxplat::AdvanceFakeClock(999 * 1000);
    Pump();
    EXPECT_TRUE(Completions().empty());
    kxplat::AdvanceFakeClock(1000);
    PumpUntilCompletions(1);
    ASSERT_EQ(Completions().size(), 1u);
    EXPECT_EQ(Completions()[0].c.error, ncTimeOutErr);
    EXPECT_EQ(Text(buf, Completions()[0].c.w4), c.delivered);
    uInt8 rest[16] = {};
    int32 m = 3;
    // The follow-up read polls for three bytes. Where "abc" was given back it succeeds; where the
    // timed-out read consumed them it finds nothing and times out.
    EXPECT_EQ(NCRead2(conn, rest, &m, 0, Record, 0, ncStandardRead), *c.left ? 0 : ncTimeOutErr);
    EXPECT_EQ(Text(rest, m), c.left);
    EXPECT_EQ(NCClose(conn), 0);
  }
}

TEST_F(NCTest, ListenersHandOutConnectionsAndRefuseASecondWait) {
  MagicCookie l = Listener();
  MagicCookie c = 0;
  NCAddress peer{};
  // Limit 0 with no connection queued answers at once. The next three calls each spoil one
  // argument: a limit below -1, no callback for a wait that would pend, and a cookie that is no
  // listener.
  EXPECT_EQ(NCWaitOnListen(l, 0, Record, 1, &c, &peer), ncTimeOutErr);
  EXPECT_EQ(NCWaitOnListen(l, -2, Record, 1, &c, &peer), mgArgErr);
  EXPECT_EQ(NCWaitOnListen(l, -1, nullptr, 1, &c, &peer), mgArgErr);
  EXPECT_EQ(NCWaitOnListen(l + 1, -1, Record, 1, &c, &peer), mgArgErr);
  ASSERT_EQ(NCWaitOnListen(l, -1, Record, 1, &c, &peer), ncInProgress);
  // A listener holds one wait at a time, even for another argument. The refused call must not
  // disturb the first, whose argument 1 is checked when the completion comes.
  EXPECT_EQ(NCWaitOnListen(l, -1, Record, 2, &c, &peer), ncAddrInUseErr);
  // An accept notification that carries an error does not end the wait.
  int32 s = -1;
  ASSERT_EQ(NCGetSocket(l, &s), 0);
  // The notification is packed as Winsock does it, with the event in the low word and the error
  // code in the high word.
  NCSocketNotify(uInt32(s), kxplat::FD_ACCEPT | (kxplat::WSAECONNABORTED << 16));
  Pump();
  EXPECT_TRUE(Completions().empty());
  const int fd = Peer(PortOf(l));
  PumpUntilCompletions(1);
  ASSERT_EQ(Completions().size(), 1u);
  // The completion is copied because the list is cleared further down.
  const NCCompletion got = Completions()[0].c;
  EXPECT_EQ(got.kind, ncNewConnection);
  EXPECT_EQ(got.error, 0);
  EXPECT_EQ(got.arg, 1);
  // The callback's connection argument is the listener that waited; the cookie of the new
  // connection travels in w3 and the peer's address, in network order, in w5.
  EXPECT_EQ(Completions()[0].connection, l);
  EXPECT_TRUE(NCIsConnection(got.w3));
  EXPECT_EQ(uInt32(got.w5), htonl(INADDR_LOOPBACK));
  // The new connection carries data both ways.
  Send(fd, "ping");
  uInt8 buf[8];
  int32 n = 4;
  // Any result but immediate success counts as 1, so a read left pending fails here as well.
  EXPECT_EQ(NCRead2(got.w3, buf, &n, -1, Record, 0, ncStandardRead) == 0 ? 0 : 1, 0) << "read";
  int32 w = 4;
  EXPECT_EQ(NCWrite2(got.w3, "pong", &w, -1, Record, 0), 0);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(Receive(fd, 4), "pong");
  // Closing the listener ends its pending wait with 66.
  Completions().clear();
  ASSERT_EQ(NCWaitOnListen(l, -1, Record, 3, &c, &peer), ncInProgress);
  // There is no Pump between the close and the checks: NCClose itself must deliver the completion
  // of the pending wait before it returns.
  EXPECT_EQ(NCClose(l), 0);
  ASSERT_EQ(Completions().size(), 1u);
  EXPECT_EQ(Completions()[0].c.kind, ncNewConnection);
  EXPECT_EQ(Completions()[0].c.error, ncConnClosedErr);
  EXPECT_FALSE(NCIsConnection(l));
  EXPECT_EQ(NCClose(l), mgArgErr);
}

TEST_F(NCTest, ListenerWaitTimesOut) {
  kxplat::SetFakeClock(kxplat::MonotonicUs(), kxplat::WallClockUs());
  MagicCookie l = Listener();
  MagicCookie c = 0;
  NCAddress peer{};
  ASSERT_EQ(NCWaitOnListen(l, 500, Record, 0, &c, &peer), ncInProgress);
  kxplat::AdvanceFakeClock(500 * 1000);
  PumpUntilCompletions(1);
  EXPECT_EQ(Completions()[0].c.kind, ncNewConnection);
  EXPECT_EQ(Completions()[0].c.error, ncTimeOutErr);
  // The listener goes on.
  Completions().clear();
  // This would answer ncAddrInUseErr if the timed-out wait still occupied the listener.
  ASSERT_EQ(NCWaitOnListen(l, -1, Record, 0, &c, &peer), ncInProgress);
  Peer(PortOf(l));
  PumpUntilCompletions(1);
  EXPECT_EQ(Completions()[0].c.error, 0);
}

TEST_F(NCTest, ConnectsFinishOrAreRefused) {
  MagicCookie l = Listener();
  // PortOf answers in host order, while the port and address in NCAddress are in network order.
  const uInt16 port = htons(PortOf(l));
  NCAddress to{0, htonl(INADDR_LOOPBACK), port};
  MagicCookie c = 0;
  const MgErr err = NCConnect2(nullptr, &to, Record, 5, -1, &c);
  ASSERT_TRUE(err == 0 || err == ncInProgress) << err;
  // The cookie is handed out even while the connect is still in progress, so the caller can name
  // the connection before it completes.
  EXPECT_NE(c, 0);
  if (err == ncInProgress) {
    PumpUntilCompletions(1);
    EXPECT_EQ(Completions()[0].c.kind, ncConnectCompleted);
    EXPECT_EQ(Completions()[0].c.error, 0);
    EXPECT_EQ(Completions()[0].c.arg, 5);
  }
  MagicCookie server = 0;
  NCAddress peer{};
  ASSERT_EQ(NCWaitOnListen(l, 0, Record, 0, &server, &peer), 0);
  int32 n = 5;
  ASSERT_EQ(NCWrite2(c, "hello", &n, -1, Record, 0), 0);
  uInt8 buf[8] = {};
  n = 5;
  const MgErr r = NCRead2(server, buf, &n, -1, Record, 9, ncStandardRead);
  // The list may still hold the connect's completion with argument 5, so the read is recognised by
  // its own argument 9 at the end of the list.
  if (r == ncInProgress) PumpUntil([] { return !Completions().empty() && Completions().back().c.arg == 9; });
  EXPECT_EQ(Text(buf, 5), "hello");
  EXPECT_EQ(NCClose(c), 0);
  EXPECT_EQ(NCClose(server), 0);
  EXPECT_EQ(NCClose(l), 0);
  // A port that is bound but not listening refuses (a port merely closed
  // could be handed to the connecting socket itself).
  const int bound = ::socket(AF_INET, SOCK_STREAM, 0);
  ::sockaddr_in ba{};
  ba.sin_family = AF_INET;
  ba.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(bound, reinterpret_cast<::sockaddr *>(&ba), sizeof ba), 0);
  // The bind asked for port 0, so the system chose one; getsockname reads it back, already in
  // network order.
  socklen_t blen = sizeof ba;
  ::getsockname(bound, reinterpret_cast<::sockaddr *>(&ba), &blen);
  // The socket stays open past this point, because the port must remain taken until the connect
  // has been refused.
  peers_.push_back(bound);
  to.port = ba.sin_port;
  Completions().clear();
  MagicCookie refused = 0;
  const MgErr e2 = NCConnect2(nullptr, &to, Record, 6, -1, &refused);
  // A refusal may arrive either way. Through a completion, the cookie given out earlier must no
  // longer name a connection; as a direct result, the cookie must be 0.
  if (e2 == ncInProgress) {
    PumpUntilCompletions(1);
    EXPECT_EQ(Completions()[0].c.error, ncConnRefusedErr);
    EXPECT_FALSE(NCIsConnection(refused));
  } else {
    EXPECT_EQ(e2, ncConnRefusedErr);
    EXPECT_EQ(refused, 0);
  }
}

// A connect from a chosen local port: the listener sees that port.
TEST_F(NCTest, ConnectsFromTheLocalPortAsked) {
  MagicCookie l = Listener();
  // The probe only finds a free port: bind to port 0, read the choice back, then close the socket
  // so that the connect can bind the same port.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  ::sockaddr_in pa{};
  pa.sin_family = AF_INET;
  pa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<::sockaddr *>(&pa), sizeof pa), 0);
  socklen_t plen = sizeof pa;
  ::getsockname(probe, reinterpret_cast<::sockaddr *>(&pa), &plen);
  ::close(probe);
  // Only the port is asked for; the zero address leaves the choice of local address open.
  const NCAddress local{0, 0, pa.sin_port};
  const NCAddress to{0, htonl(INADDR_LOOPBACK), htons(PortOf(l))};
  MagicCookie c = 0;
  const MgErr err = NCConnect2(&local, &to, Record, 0, -1, &c);
  ASSERT_TRUE(err == 0 || err == ncInProgress) << err;
  if (err == ncInProgress) PumpUntilCompletions(1);
  MagicCookie server = 0;
  NCAddress peer{};
  PumpUntil([&] { return NCWaitOnListen(l, 0, Record, 0, &server, &peer) == 0; }, "the connection");
  EXPECT_EQ(peer.port, pa.sin_port);
  EXPECT_EQ(peer.address, htonl(INADDR_LOOPBACK));
}

TEST_F(NCTest, PeerCloseAndLocalCloseEndReadsWith66) {
  {
    auto [fd, conn] = Pair();
    CloseSoon(fd);
    uInt8 buf[4];
    int32 n = 4;
    MgErr err = NCRead2(conn, buf, &n, -1, Record, 0, ncStandardRead);
    if (err == ncInProgress) {
      PumpUntilCompletions(1);
      err = Completions()[0].c.error;
    }
    EXPECT_EQ(err, ncConnClosedErr);
    EXPECT_EQ(NCClose(conn), 0);
  }
  Completions().clear();
  {
    auto [fd, conn] = Pair();
    uInt8 buf[10];
    int32 n = 10;
    // Ten bytes are wanted and three come, so the read is still pending when the connection is
    // closed.
    ASSERT_EQ(NCRead2(conn, buf, &n, -1, Record, 4, ncStandardRead), ncInProgress);
    SendAndTurn(fd, conn, "xyz");
    int32 again = 1;
    // A connection takes one pending read at a time, so even a one-byte read is refused and the
    // first keeps its place.
    EXPECT_EQ(NCRead2(conn, buf, &again, -1, Record, 0, ncStandardRead), ncBusyErr);
    EXPECT_EQ(NCClose(conn), 0);
    ASSERT_EQ(Completions().size(), 1u);
    EXPECT_EQ(Completions()[0].c.kind, ncReadCompleted);
    EXPECT_EQ(Completions()[0].c.error, ncConnClosedErr);
    // Closing ends a standard read with the bytes it already had: w4 is 3 and the buffer holds
    // "xyz".
    EXPECT_EQ(Completions()[0].c.w4, 3);
    EXPECT_EQ(Text(buf, 3), "xyz");
    int32 after = 1;
    EXPECT_EQ(NCRead2(conn, buf, &after, 0, Record, 0, ncStandardRead), mgArgErr);
  }
}

// A callback may call the manager, from its own thread or another: no lock
// of the manager is held while it runs.
TEST_F(NCTest, CallbacksRunOutsideEveryLock) {
  auto [fd, conn] = Pair();
  // The callback is converted to a plain function pointer and so cannot capture; what it finds out
  // must leave through statics. They are set again on each run because they outlive the test.
  static MagicCookie sConn;
  static std::atomic<int> sOtherThread;
  sConn = conn;
  sOtherThread = 0;
  auto callback = [](NCCompletion *c, MagicCookie connection) -> int32 {
    // Joining a second thread is the real test. If the manager held a lock during the callback,
    // that thread would wait for it and the join would never return; a call from the same thread
    // could pass if the lock were recursive.
    std::thread other([connection] { sOtherThread = NCIsConnection(connection) ? 1 : 2; });
    other.join();
    int32 s = -1;
    NCGetSocket(connection, &s);
    // The callback closes the very connection it is called for, so the manager must cope with the
    // record going away before the callback returns.
    NCClose(connection);
    return Record(c, connection);
  };
  uInt8 buf[4];
  int32 n = 2;
  ASSERT_EQ(NCRead2(conn, buf, &n, -1, callback, 0, ncStandardRead), ncInProgress);
  Send(fd, "hi");
  PumpUntilCompletions(1);
  EXPECT_EQ(sOtherThread.load(), 1);
  EXPECT_FALSE(NCIsConnection(sConn));
}

TEST_F(NCTest, ShutdownEndsEveryPendingOperationAndClosesEverySocket) {
  MagicCookie l = Listener();
  MagicCookie c = 0;
  NCAddress peer{};
  auto [fd, conn] = Pair();
  ASSERT_EQ(NCWaitOnListen(listener_, -1, Record, 1, &c, &peer), ncInProgress);
  uInt8 buf[4];
  int32 n = 4;
  ASSERT_EQ(NCRead2(conn, buf, &n, -1, Record, 2, ncStandardRead), ncInProgress);
  // A write that fills the peer's buffers waits.
  std::vector<uInt8> big(8 << 20, 'w');
  // Nobody reads at the other end, so 8 MiB cannot all be taken and the write stays pending beside
  // the read on the same connection.
  int32 w = int32(big.size());
  ASSERT_EQ(NCWrite2(conn, big.data(), &w, -1, Record, 3), ncInProgress);
  NCShutdown();
  // Errors are keyed by argument because the order of the completions does not matter. The map
  // would fold a repeated completion into one entry, so the count of 3 is checked separately.
  std::map<int32, int32> errors;
  for (const Done &d : Completions()) errors[d.c.arg] = d.c.error;
  EXPECT_EQ(Completions().size(), 3u);
  EXPECT_EQ(errors, (std::map<int32, int32>{{1, ncConnClosedErr}, {2, ncConnClosedErr}, {3, ncConnClosedErr}}));
  EXPECT_EQ(kxplat::OpenSocketCount(), 0);
  EXPECT_FALSE(NCIsConnection(l));
}

TEST_F(NCTest, WritesThatWaitFinishWhenThePeerReads) {
  auto [fd, conn] = Pair();
  std::vector<uInt8> big(4 << 20);
  // The values repeat only every 256 bytes, since 7 and 256 share no factor; most lost or swapped
  // stretches therefore show in the comparison. Byte 37, for example, is 259 cut to 3.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = uInt8(i * 7);
  int32 w = int32(big.size());
  ASSERT_EQ(NCWrite2(conn, big.data(), &w, -1, Record, 8), ncInProgress);
  std::vector<uInt8> got;
  got.reserve(big.size());
  while (got.size() < big.size()) {
    uInt8 chunk[65536];
    // This thread both drains the peer and drives the manager. A blocking recv could wait for
    // bytes that only the next Pump would send.
    const ssize_t r = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (r > 0) got.insert(got.end(), chunk, chunk + r);
    Pump();
  }
  PumpUntilCompletions(1);
  EXPECT_EQ(Completions()[0].c.kind, ncWriteCompleted);
  EXPECT_EQ(Completions()[0].c.error, 0);
  EXPECT_EQ(Completions()[0].c.w4, int32(big.size()));
  // Compared as a plain truth value, so that a mismatch does not print megabytes of data.
  EXPECT_TRUE(got == big);
}

TEST_F(NCTest, NamesAndAddresses) {
  char host[256] = {};
  // One byte is held back so that the name stays terminated even if it is cut off.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  // The temporary stream is closed at the end of the statement, so the table is complete on disk
  // before SetHostsTable names it.
  std::ofstream(folder_.File("hosts")) << "127.0.0.7 otherbox\n127.0.0.9 " << host << "\n";
  kxplat::SetHostsTable(folder_.File("hosts"));
  struct Case {
    std::string name;
    MgErr err;
    uInt32 address;  // host order
  } cases[] = {
      {"10.0.0.1", 0, 0x0A000001},
      {"otherbox", 0, 0x7F000007},
      {"", 0, 0x7F000009},  // this machine
      {"no-such-host.invalid", ncBadAddressErr, 0},
      {"1.2.3.4.5", ncBadAddressErr, 0},
      {std::string(255, 'x'), ncBadAddressErr, 0},
  };
  int lookups = 0;
  kxplat::SetResolverDelay([&](const char *) { ++lookups; });
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    // Starting from 1 shows that a failed conversion writes 0 instead of leaving the caller's
    // value.
    uInt32 a = 1;
    EXPECT_EQ(NCStrToIP2(P(c.name), &a), c.err);
    EXPECT_EQ(ntohl(a), c.address);
  }
  EXPECT_EQ(lookups, 5) << "dotted addresses are converted without a look-up";
  uInt32 a = 1;
  // A null name means this machine, just as the empty name does.
  EXPECT_EQ(NCStrToIP2(nullptr, &a), 0);
  EXPECT_EQ(ntohl(a), 0x7F000009u);
  uInt8 name[256];
  EXPECT_EQ(NCIPToStr2(htonl(0x7F000007), name, false), 0);
  // The result is a Pascal string: the first byte is the length and the text follows. 256 bytes
  // hold the longest one possible.
  EXPECT_EQ(Text(name + 1, name[0]), "otherbox");
  // With the last argument true the dotted form is returned even though the hosts table has a name
  // for the address.
  EXPECT_EQ(NCIPToStr2(htonl(0x7F000007), name, true), 0);
  EXPECT_EQ(Text(name + 1, name[0]), "127.0.0.7");
  EXPECT_EQ(NCIPToStr2(htonl(0x0A0B0C0D), name, false), 0);  // no name: dotted
  EXPECT_EQ(Text(name + 1, name[0]), "10.11.12.13");
}

// A slow look-up holds up only its caller: the manager's lock is free
// while the name server is asked.
TEST_F(NCTest, SlowLookUpsDoNotHoldTheManager) {
  MagicCookie l = Listener();
  std::atomic<int> others{0};
  // The hook runs in the middle of the look-up and joins a thread that calls the manager. Were the
  // manager's lock held there, the join would never end.
  kxplat::SetResolverDelay([&](const char *) {
    std::thread other([&] { others += NCIsConnection(l) ? 1 : 0; });
    other.join();
  });
  uInt32 a = 0;
  std::thread caller([&] { NCStrToIP2(P("localhost"), &a); });
  caller.join();
  EXPECT_EQ(others.load(), 1);
}

TEST_F(NCTest, DisabledOrFailedStartAnswers53) {
  uInt8 zero[4] = {};
  const int32 off = 0;
  ASSERT_EQ(CfgWrite(kCfgBoolean, P("netconn"), &off), 0);
  NCAddress any{};
  // A value other than 0 shows that the failed call clears the cookie.
  MagicCookie l = 5;
  EXPECT_EQ(NCCreateListener2(&any, &l), mgNotSupported);
  EXPECT_EQ(l, 0);
  uInt32 a;
  // Even a dotted address, which needs no name server, is refused while the manager is disabled.
  EXPECT_EQ(NCStrToIP2(P("10.0.0.1"), &a), mgNotSupported);
  int32 n = 1;
  EXPECT_EQ(NCRead2(1, zero, &n, 0, Record, 0, 0), mgNotSupported);
  // NCShutdown comes between the stages so that the next call starts the manager afresh; the last
  // stage shows that neither refusal is permanent.
  NCShutdown();
  const int32 on = 1;
  ASSERT_EQ(CfgWrite(kCfgBoolean, P("netconn"), &on), 0);
  kxplat::SetWSAStartupFailure(true);
  EXPECT_EQ(NCCreateListener2(&any, &l), mgNotSupported);
  kxplat::SetWSAStartupFailure(false);
  NCShutdown();
  EXPECT_EQ(NCCreateListener2(&any, &l), 0);
  // The old entries answer 53 whatever the state.
  EXPECT_EQ(NCCreateListener(), mgNotSupported);
  EXPECT_EQ(NCAbortListener(), mgNotSupported);
  EXPECT_EQ(NCConnect(0, 0, 0, 0, 0, 0), mgNotSupported);
  EXPECT_EQ(NCConnectTo(0, 0, 0, 0, 0), mgNotSupported);
  EXPECT_EQ(NCRead(), mgNotSupported);
  EXPECT_EQ(NCWrite(), mgNotSupported);
  EXPECT_EQ(NCStrToIP(), mgNotSupported);
  EXPECT_EQ(NCIPToStr(), mgNotSupported);
}

TEST_F(NCTest, BadArgumentsAndStrangeNotifications) {
  auto [fd, conn] = Pair();
  uInt8 buf[4];
  // Each row spoils one thing: a wrong cookie, a negative count, a limit below -1, a mode past the
  // last one, or no callback for an unlimited wait. A count of 0 succeeds without waiting, and a
  // listener's cookie answers busy, not a bad argument.
  struct Case {
    MagicCookie c;
    int32 count, limit, mode;
    NCCallback cb;
    MgErr err;
  } cases[] = {
      {conn + 1, 1, 0, 0, Record, mgArgErr},  {conn, -1, 0, 0, Record, mgArgErr},
      {conn, 1, -2, 0, Record, mgArgErr},     {conn, 1, 0, 4, Record, mgArgErr},
      {conn, 1, -1, 0, nullptr, mgArgErr},    {conn, 0, -1, 0, Record, 0},
      {listener_, 1, 0, 0, Record, ncBusyErr},
  };
  for (const Case &c : cases) {
    int32 n = c.count;
    EXPECT_EQ(NCRead2(c.c, buf, &n, c.limit, c.cb, 0, c.mode), c.err);
  }
  int32 w = 0;
  // With nothing to write, a null buffer is accepted.
  EXPECT_EQ(NCWrite2(conn, nullptr, &w, 0, Record, 0), 0);
  int32 s = 0;
  EXPECT_EQ(NCGetSocket(12345, &s), mgArgErr);
  // A failed query overwrites the caller's socket with -1, so an old value cannot be mistaken for
  // an answer.
  EXPECT_EQ(s, -1);
  EXPECT_FALSE(NCIsConnection(0));
  NCSocketNotify(0xDEAD, kxplat::FD_READ);  // no record holds it: dropped
  Pump();
  // Several socket errors share one manager code; 10035 and 10036 both give 55, for example. at()
  // throws for a code that the map lacks, so the list and the map must be extended together.
  for (MgErr e : {0, 10038, 10044, 10024, 10013, 10049, 10035, 10036, 10060, 10037, 10045, 10047, 10050, 10052, 10048,
                  10055, 10053, 10061, 10057, 10056, 10054, 10058})
    EXPECT_EQ(SockToMgErr(e), (std::map<int32, MgErr>{{0, 0},      {10038, 1},  {10044, 1},  {10024, 11}, {10013, 54},
                                                       {10049, 54},  {10035, 55}, {10036, 55}, {10060, 56}, {10037, 57},
                                                       {10045, 58},  {10047, 58}, {10050, 59}, {10052, 59}, {10048, 60},
                                                       {10055, 61},  {10053, 62}, {10061, 63}, {10057, 64}, {10056, 65},
                                                       {10054, 66},  {10058, 42}})
                                  .at(e))
        << e;
  // Nothing is checked about the result; the walk only has to get through a table that still holds
  // a live connection and listener.
  NCWalkTable();
}

}  // namespace

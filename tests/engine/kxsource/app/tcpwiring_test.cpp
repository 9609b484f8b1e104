// The TCP covers in the started engine: reached through the run-time
// routine table, their connections are network refnums, their sockets'
// events come through the frame window and the main loop's occurrence
// turn, and a connection left open closes with its VI's clean-up.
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

#include "appenv.h"
#include "handvi.h"
#include "ia32asm.h"
#include "kxdataspace.h"
#include "execneighbours.h"
#include "kxexec.h"
#include "kxinstrrec.h"
#include "kxkernel.h"
#include "kxrunctl.h"
#include "mgobjheap.h"
#include "settingsneighbours.h"
#include "connect.h"
#include "kxappinit.h"
#include "kxcode.h"
#include "kxdatatype.h"
#include "kxenginewiring.h"
#include "kxfileio.h"
#include "kxmain.h"
#include "kxtcp.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "shellneighbours.h"
#include "testenv.h"
#include "wevent.h"
#include "winsock.h"
#include "wservices.h"

namespace {

class TCPWiring : public apptest::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    Config(KX_MAIN_RSC, "ESys.threads=0\n");
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    WSetEventProc(gAppWind, AppEventHandler);
    WOpenEvents(true);
  }
  void TearDown() override {
    RTRunCleanupProcs(nullptr);
    for (int fd : peers_) ::close(fd);
    AppCleanup();
    AppEnvTest::TearDown();
  }
  // One turn of the engine's own message and occurrence handling, until
  // `done` (five seconds of real time fail).
  template <class F>
  static void TurnUntil(F &&done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      kxplat::MSG m;
      while (kxplat::PeekMessageA(&m, 0, 0, 0, kxplat::PM_REMOVE)) kxplat::DispatchMessageA(&m);
      ChkOccurrences();
      ASSERT_LT(std::chrono::steady_clock::now(), end);
      std::this_thread::yield();
    }
  }
  // A listener of the manager on a free port, and the port.
  static void Listen(LVRefNum *listener, uInt16 *port) {
    uInt16 any = 0;
    ASSERT_EQ(TCPCreateListenCover(&any, listener), 0);
    int32 socket = *listener;
    ASSERT_EQ(GetManagerLong(&socket, 5), 0);
    kxplat::sockaddr_in_w a{};
    int len = sizeof a;
    ASSERT_EQ(kxplat::getsockname(kxplat::SOCKET(socket), reinterpret_cast<kxplat::sockaddr_w *>(&a), &len), 0);
    *port = ntohs(a.sin_port);
  }
  // A connection of the manager to a host peer: its listener, the
  // connection and the peer's socket.
  void ConnectToPeer(LVRefNum *listener, MagicCookie *conn, int *peer) {
    uInt16 port = 0;
    ASSERT_NO_FATAL_FAILURE(Listen(listener, &port));
    *peer = Peer(port);
    NCAddress from{};
    ASSERT_EQ(NCWaitOnListen(*listener, 0, [](NCCompletion *, MagicCookie) -> int32 { return 0; }, 0, conn, &from), 0);
  }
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
  static LStrHandle Str(const std::string &s) {
    auto h = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + s.size())));
    (*h)->cnt = int32(s.size());
    std::memcpy((*h)->str, s.data(), s.size());
    return h;
  }
  static std::string Text(LStrHandle h) { return std::string(reinterpret_cast<char *>((*h)->str), std::size_t((*h)->cnt)); }
  std::vector<int> peers_;
};

// A VI whose hand-assembled code writes a string in mode 1 on a
// connection, reads up to 100 bytes from it in immediate mode (its element
// waiting while the read is pending), makes a listener it never closes,
// and finishes.
using kxtest::Ia32Asm;
using handvi::kGo;
using handvi::kGoPc;
constexpr int32_t kData = 528;        // data word 0
constexpr int32_t kConn = kData + 0;
constexpr int32_t kString = kData + 4;
constexpr int32_t kPort = kData + 8;
constexpr int32_t kListener = kData + 12;
constexpr int32_t kWriteErr = kData + 16;
constexpr int32_t kReadErr = kData + 20;
constexpr int32_t kReadWait = kData + 24;   // a wait record, 36 bytes
constexpr int32_t kWriteWait = kData + 60;  // another
constexpr int32_t kWritten = kData + 96;
using handvi::kProc;

std::vector<uint8_t> TCPCode() {
  Ia32Asm a;
  auto init = a.NewLabel(), run = a.NewLabel(), resume = a.NewLabel(),
       finish = a.NewLabel();
  handvi::EmitProcedures(a, init, run);
  a.Bind(run);
  // Each call keeps the stack 16-byte aligned at the call, as compiled
  // C++ expects: the code is entered 4 bytes past a boundary.
  const auto call = [&a](int32_t index, int args, const std::function<void()> &push) {
    const int pad = (12 - 4 * args + 32) % 16;
    if (pad) a.Bytes({0x83, 0xEC, uint8_t(pad)});  // sub esp, pad
    push();
    a.CallKXRT(index);
    a.AddEspImm8(int8_t(4 * args + pad));
  };
  // TCPCreateListenCover(&port, &listener)
  call(kTCPCreateListenCoverIndex, 2, [&] {
    a.LeaRegDs(Ia32Asm::EAX, kListener);
    a.PushReg(Ia32Asm::EAX);
    a.LeaRegDs(Ia32Asm::EAX, kPort);
    a.PushReg(Ia32Asm::EAX);
  });
  // TCPWriteCover(conn, string, -1, &writeWait, 1)
  call(kTCPWriteCoverIndex, 5, [&] {
    a.PushImm(1);
    a.LeaRegDs(Ia32Asm::EAX, kWriteWait);
    a.PushReg(Ia32Asm::EAX);
    a.PushImm(-1);
    a.PushDs(kString);
    a.PushDs(kConn);
  });
  a.MovDsFromReg(kWriteErr, Ia32Asm::EAX);
  // readWait.qe = the go element; TCPReadCover(conn, 100, -1, &readWait, 3)
  a.LeaRegDs(Ia32Asm::EAX, kGo);
  a.MovDsFromReg(kReadWait, Ia32Asm::EAX);
  call(kTCPReadCoverIndex, 5, [&] {
    a.PushImm(3);
    a.LeaRegDs(Ia32Asm::EAX, kReadWait);
    a.PushReg(Ia32Asm::EAX);
    a.PushImm(-1);
    a.PushImm(100);
    a.PushDs(kConn);
  });
  a.MovDsFromReg(kReadErr, Ia32Asm::EAX);
  a.CmpEaxImm8(55);
  a.Jne(finish);
  // Pending: the element waits until the completion puts it back.
  a.LeaEaxLabel(resume);
  a.MovDsFromReg(kGoPc, Ia32Asm::EAX);
  a.XorEaxEax();
  a.Ret();
  a.Bind(resume);
  a.MovRegFromDs(Ia32Asm::EAX, kReadWait + 4);
  a.MovDsFromReg(kReadErr, Ia32Asm::EAX);
  a.Bind(finish);
  call(773, 1, [&] { a.PushReg(Ia32Asm::EBP); });  // Done
  a.XorEaxEax();
  a.Ret();
  return a.Finish(init);
}

struct TCPVI : handvi::VI {
  TCPVI() : handvi::VI("\x03tcp", TCPCode(), 256, kEClassNormal) {}
};

static_assert(kGo == int32_t(offsetof(DataSpace, goElement)), "the go element's place");

// Starts the hand-made VI on a connection: it writes "abc" (`abc`) and
// then reads into `got`.
void StartWriteAndRead(TCPVI &v, MagicCookie conn, LStrHandle abc, LStrHandle got) {
  v.word(kConn) = conn;
  std::memcpy(v.at(kString), &abc, 4);
  reinterpret_cast<TCPWaitRec *>(v.at(kReadWait))->out = got;
  reinterpret_cast<TCPWaitRec *>(v.at(kWriteWait))->out = v.at(kWritten);
  ASSERT_EQ(DoRunCommand(v.vi, 0), 0);
}

template <class F>
F *Routine(int32 index) {
  return reinterpret_cast<F *>(KXRTRoutine(index));
}

TEST_F(TCPWiring, ACoverListensAcceptsReadsWritesAndClosesOnTheStartedEngine) {
  ASSERT_EQ(KXRTRoutine(kTCPFinishWaitIndex), reinterpret_cast<void *>(&TCPFinishWait));
  auto *listen = Routine<decltype(TCPCreateListenCover)>(kTCPCreateListenCoverIndex);
  auto *waitOn = Routine<decltype(TCPWaitListenCover)>(kTCPWaitListenCoverIndex);
  auto *read = Routine<decltype(TCPReadCover)>(kTCPReadCoverIndex);
  auto *write = Routine<decltype(TCPWriteCover)>(kTCPWriteCoverIndex);
  auto *close = Routine<decltype(TCPCloseConCover)>(kTCPCloseConCoverIndex);

  uInt16 any = 0;
  LVRefNum listener = 0;
  ASSERT_EQ(listen(&any, &listener), 0);
  EXPECT_TRUE(FPIsARefnum(listener, kRefNetConn, 0));
  // GetManagerLong's kind 5 gives the listener's socket.
  int32 socket = listener;
  ASSERT_EQ(GetManagerLong(&socket, 5), 0);
  kxplat::sockaddr_in_w a{};
  int len = sizeof a;
  ASSERT_EQ(kxplat::getsockname(kxplat::SOCKET(socket), reinterpret_cast<kxplat::sockaddr_w *>(&a), &len), 0);
  const uInt16 port = ntohs(a.sin_port);

  // A wait that has to wait: the client comes later, through the frame
  // window's socket message and the poll occurrence.
  // The peer's name comes from a reverse look-up (the hosts table here).
  kxtest::TempFolder folder("tcpwiring");
  std::ofstream(folder.File("hosts")) << "127.0.0.1 here.example\n";
  kxplat::SetHostsTable(folder.File("hosts"));
  LVRefNum conn = 0;
  uInt16 remotePort = 0;
  LStrHandle remote = Str("");
  TCPWaitRec w{};
  w.out = &conn;
  w.remotePort = &remotePort;
  w.remoteAddress = remote;
  w.listener = listener;
  w.resolveNames = 1;
  ASSERT_EQ(waitOn(&w), ncInProgress);
  const int peer = Peer(port);
  TurnUntil([&] { return conn != 0; });
  EXPECT_EQ(w.err, 0);
  EXPECT_EQ(TCPFinishWait(&w), 0);
  EXPECT_TRUE(FPIsARefnum(conn, kRefNetConn, 0));
  EXPECT_EQ(Text(remote), "here.example");
  kxplat::SetHostsTable("");
  ::sockaddr_in mine{};
  socklen_t mineLen = sizeof mine;
  ::getsockname(peer, reinterpret_cast<::sockaddr *>(&mine), &mineLen);
  EXPECT_EQ(remotePort, ntohs(mine.sin_port));

  // An immediate read of 100 that receives 7 gives a string of 7.
  ASSERT_EQ(::send(peer, "1234567", 7, 0), 7);
  LStrHandle got = Str("");
  TCPWaitRec r{};
  r.out = got;
  MgErr err = read(conn, 100, -1, &r, ncImmediateRead);
  if (err == ncInProgress) {
    TurnUntil([&] { return (*got)->cnt != 100; });
    err = r.err;
  }
  EXPECT_EQ(err, 0);
  EXPECT_EQ(Text(got), "1234567");

  // Mode 1 writes the length word in memory order, then the bytes.
  LStrHandle abc = Str("abc");
  int32 written = 0;
  TCPWaitRec wr{};
  wr.out = &written;
  EXPECT_EQ(write(conn, abc, -1, &wr, 1), 0);
  EXPECT_EQ(written, 7);
  EXPECT_EQ(Receive(peer, 7), std::string("\x03\x00\x00\x00" "abc", 7));
  EXPECT_EQ(write(conn, abc, -1, &wr, 0), 0);
  EXPECT_EQ(written, 3);
  EXPECT_EQ(Receive(peer, 3), "abc");
  // A length word that claims more than the handle holds sends nothing.
  (*abc)->cnt = 1000;
  EXPECT_EQ(write(conn, abc, -1, &wr, 0), mgArgErr);
  EXPECT_EQ(written, 0);
  (*abc)->cnt = 3;

  // Closing removes the clean-up; the refnum is no longer one.
  EXPECT_EQ(close(conn), 0);
  EXPECT_FALSE(FPIsARefnum(conn, kRefNetConn, 0));
  EXPECT_EQ(close(conn), mgArgErr);
  EXPECT_EQ(close(listener), 0);
  for (LStrHandle h : {remote, got, abc}) DSDisposeHandle(reinterpret_cast<UHandle>(h));
}

TEST_F(TCPWiring, HandAssembledVICodeWritesReadsAndLeavesItsListenerToTheCleanUp) {
  // The default access list's name of this machine is its dotted address
  // as the connection manager resolves it.
  {
    uInt8 name[256] = {0}, empty[1] = {0}, dotted[256] = {0};
    uInt32 own = 0;
    ASSERT_TRUE(SettingsNeighbourHooks().hostName && SettingsNeighbourHooks().hostName(name));
    ASSERT_EQ(NCStrToIP2(empty, &own), 0);
    ASSERT_EQ(NCIPToStr2(own, dotted, true), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(name + 1), name[0]),
              std::string(reinterpret_cast<char *>(dotted + 1), dotted[0]));
  }
  // A connection of the manager to a host peer.
  LVRefNum listener = 0;
  MagicCookie conn = 0;
  int peer = -1;
  ASSERT_NO_FATAL_FAILURE(ConnectToPeer(&listener, &conn, &peer));
  TCPVI v;
  LStrHandle abc = Str("abc"), got = Str("");
  auto *rw = reinterpret_cast<TCPWaitRec *>(v.at(kReadWait));
  ASSERT_NO_FATAL_FAILURE(StartWriteAndRead(v, conn, abc, got));
  // The VI writes, then waits in its read: nothing has come yet.
  TurnUntil([&] {
    WBackgroundSlice(0);
    return v.word(kReadErr) != 0;
  });
  EXPECT_EQ(v.word(kReadErr), ncInProgress);
  EXPECT_EQ(Receive(peer, 7), std::string("\x03\x00\x00\x00" "abc", 7));
  EXPECT_NE(VIExecState(v.vi), uInt32(viIdle));
  ASSERT_EQ(::send(peer, "1234567", 7, 0), 7);
  TurnUntil([&] {
    WBackgroundSlice(0);
    WEvent e;
    while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
    return VIExecState(v.vi) == uInt32(viIdle);
  });
  EXPECT_EQ(v.word(kWriteErr), 0);
  EXPECT_EQ(v.word(kWritten), 7);
  EXPECT_EQ(v.word(kReadErr), 0);
  EXPECT_EQ(Text(got), "1234567");
  EXPECT_EQ(rw->qe, nullptr);
  // The listener the VI made and never closed went with the VI's run.
  const LVRefNum itsListener = v.word(kListener);
  EXPECT_NE(itsListener, 0);
  EXPECT_FALSE(FPIsARefnum(itsListener, kRefNetConn, 0));
  EXPECT_TRUE(FPIsARefnum(conn, kRefNetConn, 0)) << "the test's own connection stays";
  NCClose(conn);
  NCClose(listener);
  for (LStrHandle h : {abc, got}) DSDisposeHandle(reinterpret_cast<UHandle>(h));
}

TEST_F(TCPWiring, AConnectionLeftOpenClosesWhenItsVIGoesIdle) {
  LVRefNum listener = 0;
  uInt16 port = 0;
  ASSERT_NO_FATAL_FAILURE(Listen(&listener, &port));
  TCPWaitRec w{};
  LVRefNum conn = 0;
  LStrHandle host = Str("localhost");
  int32 limit = -1;
  MgErr err = TCPOpenConCover(&w, limit, nullptr, &port, &conn, host);
  ASSERT_TRUE(err == 0 || err == ncInProgress) << err;
  EXPECT_NE(conn, 0);
  if (err == ncInProgress) {
    TurnUntil([&] { return w.err != 0 || FPIsARefnum(conn, kRefNetConn, 0); });
    EXPECT_EQ(TCPFinishWait(&w), 0);
  }
  EXPECT_TRUE(FPIsARefnum(conn, kRefNetConn, 0));
  // A name that cannot be resolved, and the read's argument checks.
  LStrHandle nowhere = Str("no-such-host.invalid");
  LVRefNum none = 7;
  TCPWaitRec w2{};
  EXPECT_EQ(TCPOpenConCover(&w2, -1, nullptr, &port, &none, nowhere), ncBadAddressErr);
  EXPECT_EQ(none, 0);
  TCPWaitRec r{};
  r.out = host;
  EXPECT_EQ(TCPReadCover(conn, -1, 0, &r, 0), mgArgErr);
  EXPECT_EQ(TCPReadCover(conn, 0, 0, &r, 0), 0);
  EXPECT_EQ(Text(host), "localhost");
  // The VI's top-level call goes idle: what it left open is closed.
  RTRunCleanupProcs(nullptr);
  EXPECT_FALSE(FPIsARefnum(conn, kRefNetConn, 0));
  EXPECT_FALSE(FPIsARefnum(listener, kRefNetConn, 0));
  for (LStrHandle h : {host, nowhere}) DSDisposeHandle(reinterpret_cast<UHandle>(h));
}

// A VI whose run ends (reset or aborted) while it waits in a read leaves
// nothing pending: data that
// comes later neither puts its element back on a run queue nor lands in its
// wait record or in the read's string, which may be gone by then; the
// connection itself stays usable.
TEST_F(TCPWiring, AVIStoppedWhileItWaitsInAReadGetsNoLateCompletion) {
  LVRefNum listener = 0;
  MagicCookie conn = 0;
  int peer = -1;
  ASSERT_NO_FATAL_FAILURE(ConnectToPeer(&listener, &conn, &peer));
  TCPVI v;
  LStrHandle abc = Str("abc"), got = Str("");
  auto *rw = reinterpret_cast<TCPWaitRec *>(v.at(kReadWait));
  ASSERT_NO_FATAL_FAILURE(StartWriteAndRead(v, conn, abc, got));
  TurnUntil([&] {
    WBackgroundSlice(0);
    return v.word(kReadErr) != 0;
  });
  ASSERT_EQ(v.word(kReadErr), ncInProgress);
  EXPECT_EQ(Receive(peer, 7), std::string("\x03\x00\x00\x00" "abc", 7));

  // The run ends as a reset ends it: the execution system runs the
  // clean-ups of the VI's top-level data space.
  ExecNeighboursOf().runIdleCleanupProcs(v.ds());
  // The read's string goes (under ASan a write into it would be caught) and
  // the wait record is marked: a late completion would change it.
  DSDisposeHandle(reinterpret_cast<UHandle>(got));
  std::memset(rw, 0xA5, sizeof *rw);
  const std::vector<uint8_t> marked(v.at(kReadWait), v.at(kReadWait) + sizeof(TCPWaitRec));
  ASSERT_EQ(::send(peer, "1234567", 7, 0), 7);
  for (int turn = 0; turn < 50; ++turn) {
    kxplat::MSG m;
    while (kxplat::PeekMessageA(&m, 0, 0, 0, kxplat::PM_REMOVE)) kxplat::DispatchMessageA(&m);
    ChkOccurrences();
    WBackgroundSlice(0);
    WEvent e;
    while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
  }
  EXPECT_EQ(v.word(kReadErr), ncInProgress) << "nothing put the element back: the code after the wait never ran";
  EXPECT_EQ(std::vector<uint8_t>(v.at(kReadWait), v.at(kReadWait) + sizeof(TCPWaitRec)), marked);

  // The bytes wait for the connection's next reader.
  uInt8 buf[8] = {};
  int32 n = 7;
  MgErr err = NCRead2(conn, buf, &n, 0, nullptr, 0, ncStandardRead);
  for (int turn = 0; turn < 1000 && err == ncTimeOutErr; ++turn) {
    kxplat::MSG m;
    while (kxplat::PeekMessageA(&m, 0, 0, 0, kxplat::PM_REMOVE)) kxplat::DispatchMessageA(&m);
    n = 7;
    err = NCRead2(conn, buf, &n, 0, nullptr, 0, ncStandardRead);
  }
  EXPECT_EQ(err, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), std::size_t(n)), "1234567");
  NCClose(conn);
  NCClose(listener);
  DSDisposeHandle(reinterpret_cast<UHandle>(abc));
}

}  // namespace

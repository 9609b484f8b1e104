// The VI server's client side in the started engine against a server
// written here from the wire format alone: a host socket listens on
// loopback, the engine connects to it as a remote application, and the
// test reads the engine's requests and answers them byte by byte, well or
// badly, while it turns the engine's message, occurrence and event
// handling.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "appenv.h"
#include "kxappinit.h"
#include "kxdeferred.h"
#include "kxenginewiring.h"
#include "kxmain.h"
#include "kxtcpmsg.h"
#include "kxtcpserve.h"
#include "kxvimaker.h"
#include "kxviserver.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgfile.h"
#include "mgpath.h"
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
int32 Get(const Bytes &b, std::size_t at) {
  return int32(uInt32(b[at]) << 24 | uInt32(b[at + 1]) << 16 | uInt32(b[at + 2]) << 8 | uInt32(b[at + 3]));
}

// What completions were told.
struct Heard {
  int count = 0;
  MgErr error = -1;
  int32 resultRef = 0;
  VIRefNum viRef = 0;
  int32 errIdx = 0;
};
Heard gHeard;
void Complete(AsyncRef *a) {
  gHeard.count++;
  gHeard.error = a->error;
  gHeard.resultRef = a->resultRef;
  gHeard.viRef = a->viRef;
  gHeard.errIdx = a->errIdx;
}

int gFired = 0;
int32 CountFiring(int32) { return ++gFired; }

const ConstPStr kLoopback = reinterpret_cast<ConstPStr>("\x09" "127.0.0.1");

class TCPClient : public apptest::AppEnvTest {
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
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<::sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<::sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    ASSERT_EQ(::listen(listener_, 8), 0);
    ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
    gHeard = Heard{};
  }
  void TearDown() override {
    for (int fd : peers_) ::close(fd);
    ::close(listener_);
    AppCleanup();
    AppEnvTest::TearDown();
  }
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
  // The engine's connection, accepted by the test's server.
  int Accept() {
    int fd = -1;
    TurnUntil([&] { return (fd = ::accept(listener_, nullptr, nullptr)) >= 0; });
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      peers_.push_back(fd);
    }
    return fd;
  }
  // No further connection is waiting.
  bool NoOtherConnection() {
    Turn();
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd >= 0) ::close(fd);
    return fd < 0;
  }
  static void Send(int fd, const Bytes &b) { ASSERT_EQ(::send(fd, b.data(), b.size(), 0), ssize_t(b.size())); }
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
  static bool EndsEmpty(int fd) {
    bool ended = false;
    const Bytes rest = Receive(fd, 1 << 20, &ended);
    return ended && rest.empty();
  }
  // An application refnum opened and greeted; the server's socket.
  int OpenGreeted(int32 *appRef) {
    AsyncRef *a = nullptr;
    EXPECT_EQ(TSOpenAppRef(kLoopback, port_, appRef, Complete, &a), ncInProgress);
    EXPECT_NE(a, nullptr);
    const int fd = Accept();
    EXPECT_EQ(Receive(fd, 16), Hdr(0, kSrvClientHello, 5, 0));
    Send(fd, Hdr(0, kSrvServerHello, 5, 0));
    EXPECT_TRUE(TurnUntil([] { return gHeard.count == 1; }));
    EXPECT_EQ(gHeard.error, 0);
    EXPECT_EQ(gHeard.resultRef, *appRef);
    gHeard = Heard{};
    return fd;
  }
  // A pending open of the remote VI "x"; its request's unique id.
  int32 OpenX(int fd, int32 appRef, VIRefNum *ref) {
    AsyncRef *a = nullptr;
    EXPECT_EQ(OpenVIRefByName(appRef, reinterpret_cast<ConstPStr>("\x01x"), nullptr, 0, nullptr, ref, nullptr,
                              Complete, &a),
              ncInProgress);
    // A pending open names its reference in its AsyncRef.
    *ref = a ? a->viRef : 0;
    const Bytes got = Receive(fd, 32);
    EXPECT_EQ(got.size(), 32u);
    if (got.size() < 32) return 0;
    const int32 uid = Get(got, 8);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 16), Hdr(0, kSrvGetVIRefRequest, uid, 16));
    EXPECT_EQ(Bytes(got.begin() + 16, got.end()), Cat({W(0), W(0), {1, 'x', 0, 0}, W(0)}));
    return uid;
  }
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> peers_;
};

TEST_F(TCPClient, OpensARemoteVIAndSaysByeAfterItsLastReference) {
  int32 appRef = 0;
  const int fd = OpenGreeted(&appRef);
  EXPECT_TRUE(IsAppRefCookie(uInt32(appRef)));
  VIRefNum ref = 0;
  const int32 uid = OpenX(fd, appRef, &ref);
  ASSERT_NE(ref, 0u);
  EXPECT_EQ(gHeard.count, 0);
  Send(fd, Cat({Hdr(0, kSrvGetVIRefReply, uid, 8), W(0x4711), W(0)}));
  ASSERT_TRUE(TurnUntil([] { return gHeard.count == 1; }));
  EXPECT_EQ(gHeard.error, 0);
  EXPECT_EQ(gHeard.viRef, ref);
  // The local reference's target is the proxy callee "x@<machine>".
  InstrHandle vi = VIRefVI(ref);
  ASSERT_NE(vi, nullptr);
  const std::string name(reinterpret_cast<const char *>(Rec(vi)->name + 1), Rec(vi)->name[0]);
  EXPECT_EQ(name.rfind("x@", 0), 0u) << name;
  // The application refnum goes first: the connection stays for the VI.
  EXPECT_EQ(KXAppRefRelease(appRef), 0);
  EXPECT_FALSE(IsAppRefCookie(uInt32(appRef)));
  EXPECT_EQ(TSClientCount(), 1);
  EXPECT_EQ(VIRefRelease(ref), 0);
  EXPECT_EQ(Receive(fd, 32), Cat({Hdr(0, kSrvReleaseVIRef, 0x4711, 0), Hdr(0, kSrvClientBye, 0, 0)}));
  EXPECT_TRUE(EndsEmpty(fd));
  EXPECT_TRUE(TurnUntil([] { return TSClientCount() == 0 && TSConnTableSize() == 0; }));
}

TEST_F(TCPClient, TwoOpensOfOneMachineShareTheConnection) {
  int32 first = 0, second = 0, third = 0;
  AsyncRef *a1 = nullptr, *a2 = nullptr, *a3 = nullptr;
  ASSERT_EQ(TSOpenAppRef(kLoopback, port_, &first, Complete, &a1), ncInProgress);
  ASSERT_EQ(TSOpenAppRef(kLoopback, port_, &second, Complete, &a2), ncInProgress);
  EXPECT_NE(first, second);
  const int fd = Accept();
  EXPECT_EQ(Receive(fd, 16), Hdr(0, kSrvClientHello, 5, 0));
  Send(fd, Hdr(0, kSrvServerHello, 5, 0));
  ASSERT_TRUE(TurnUntil([] { return gHeard.count == 2; }));
  EXPECT_EQ(gHeard.error, 0);
  // Once greeted, an open completes at once.
  EXPECT_EQ(TSOpenAppRef(kLoopback, port_, &third, Complete, &a3), 0);
  EXPECT_EQ(a3, nullptr);
  EXPECT_TRUE(NoOtherConnection());
  EXPECT_EQ(TSClientCount(), 1);
  for (int32 r : {first, second, third}) EXPECT_EQ(KXAppRefRelease(r), 0);
  EXPECT_EQ(Receive(fd, 16), Hdr(0, kSrvClientBye, 0, 0));
  EXPECT_TRUE(EndsEmpty(fd));
  EXPECT_EQ(TSClientCount(), 0);
}

TEST_F(TCPClient, OpensThatMakeNoConnection) {
  int32 ref = 7;
  AsyncRef *a = nullptr;
  // The empty name is this engine.
  EXPECT_EQ(TSOpenAppRef(reinterpret_cast<ConstPStr>("\x00"), port_, &ref, Complete, &a), 0);
  EXPECT_EQ(ref, kThisAppRef);
  // A name that does not resolve: 54 and nothing made.
  EXPECT_EQ(TSOpenAppRef(reinterpret_cast<ConstPStr>("\x09" "256.1.1.1"), port_, &ref, Complete, &a), 54);
  EXPECT_EQ(ref, 0);
  EXPECT_EQ(TSClientCount(), 0);
  EXPECT_EQ(TSConnTableSize(), 0);
  // A pending open nobody would hear of is abandoned.
  EXPECT_EQ(TSOpenAppRef(kLoopback, port_, &ref, nullptr, nullptr), 1);
  EXPECT_EQ(ref, 0);
  EXPECT_TRUE(TurnUntil([] { return TSClientCount() == 0; }));
  EXPECT_EQ(gHeard.count, 0);
}

TEST_F(TCPClient, PasswordsAreRefusedBeforeAnythingIsSent) {
  int32 appRef = 0;
  const int fd = OpenGreeted(&appRef);
  UHandle passwords = DSNewHClr(8);
  ASSERT_NE(passwords, nullptr);
  const int32 one = 1;
  std::memcpy(*passwords, &one, 4);
  VIRefNum ref = 0;
  AsyncRef *a = nullptr;
  EXPECT_EQ(OpenVIRefByName(appRef, reinterpret_cast<ConstPStr>("\x01x"), nullptr, 0, passwords, &ref, nullptr,
                            Complete, &a),
            1040);
  DSDisposeHandle(passwords);
  EXPECT_EQ(ref, 0u);
  EXPECT_EQ(KXAppRefRelease(appRef), 0);
  // Only the bye follows the hello.
  EXPECT_EQ(Receive(fd, 16), Hdr(0, kSrvClientBye, 0, 0));
  EXPECT_TRUE(EndsEmpty(fd));
}

// A refused greeting ends the pending opens with the server's error and
// releases their refnums.
TEST_F(TCPClient, ARefusedHelloEndsThePendingOpens) {
  int32 appRef = 0;
  AsyncRef *a = nullptr;
  ASSERT_EQ(TSOpenAppRef(kLoopback, port_, &appRef, Complete, &a), ncInProgress);
  const int fd = Accept();
  EXPECT_EQ(Receive(fd, 16), Hdr(0, kSrvClientHello, 5, 0));
  Send(fd, Cat({Hdr(1037, kSrvServerHello, 5, 19), SrvErrorData("Bad protocol level")}));
  ASSERT_TRUE(TurnUntil([] { return gHeard.count == 1; }));
  EXPECT_EQ(gHeard.error, 1037);
  EXPECT_FALSE(IsAppRefCookie(uInt32(appRef)));
  EXPECT_TRUE(TurnUntil([] { return TSClientCount() == 0 && TSConnTableSize() == 0; }));
  EXPECT_TRUE(EndsEmpty(fd));
}

// Hostile or broken replies to a pending open of a remote VI: the
// operation ends with the error, the local reference goes, and the engine
// reads nothing the server merely announces.
TEST_F(TCPClient, HostileRepliesEndThePendingOperation) {
  const struct {
    const char *name;
    std::function<Bytes(int32 uid)> reply;
    bool close;  // the server closes after sending
    MgErr error;
    bool gone;  // the connection is gone afterwards
  } cases[] = {
      {"a reply of the wrong size", [](int32 uid) { return Cat({Hdr(0, kSrvGetVIRefReply, uid, 4), W(1)}); },
       false, 42, false},
      {"a reply carrying an error",
       [](int32 uid) { return Cat({Hdr(1004, kSrvGetVIRefReply, uid, 6), SrvErrorData("Error")}); }, false, 1004,
       false},
      {"a data length past the most allowed",
       [](int32 uid) { return Hdr(0, kSrvGetVIRefReply, uid, kSrvMaxDataLength + 1); }, false, 42, true},
      {"a request code from the server", [](int32 uid) { return Hdr(0, kSrvGetVIRefRequest, uid, 0); }, false, 42,
       true},
      {"a close in the middle of a reply",
       [](int32 uid) { return Cat({Hdr(0, kSrvGetVIRefReply, uid, 8), W(0x4711)}); }, true, 66, true},
      {"Server Says Bye", [](int32) { return Hdr(0, kSrvServerBye, 0, 0); }, false, 66, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    gHeard = Heard{};
    int32 appRef = 0;
    const int fd = OpenGreeted(&appRef);
    VIRefNum ref = 0;
    const int32 uid = OpenX(fd, appRef, &ref);
    Send(fd, c.reply(uid));
    if (c.close) ::shutdown(fd, SHUT_RDWR);
    ASSERT_TRUE(TurnUntil([] { return gHeard.count == 1; }));
    EXPECT_EQ(gHeard.error, c.error);
    EXPECT_FALSE(IsVIRefCookie(ref)) << "the local reference is released";
    // A connection that is gone answers 66 from then on.
    if (c.gone) {
      VIRefNum again = 0;
      AsyncRef *a = nullptr;
      EXPECT_EQ(OpenVIRefByName(appRef, reinterpret_cast<ConstPStr>("\x01y"), nullptr, 0, nullptr, &again, nullptr,
                                Complete, &a),
                66);
    }
    EXPECT_EQ(KXAppRefRelease(appRef), 0);
    EXPECT_TRUE(TurnUntil([] { return TSClientCount() == 0 && TSConnTableSize() == 0; }));
  }
}

// Replies whose unique id names no waiting operation of their kind are
// dropped; the real reply still completes the open.
TEST_F(TCPClient, AStaleUniqueIdIsDropped) {
  int32 appRef = 0;
  const int fd = OpenGreeted(&appRef);
  VIRefNum ref = 0;
  const int32 uid = OpenX(fd, appRef, &ref);
  Send(fd, Cat({Hdr(0, kSrvGetVIRefReply, uid ^ 0x40, 8), W(1), W(0)}));
  Send(fd, Cat({Hdr(0, kSrvAppPropertyReply, uid, 12), W(0), W(0), W(0)}));
  Send(fd, Cat({Hdr(0, kSrvGetVIRefReply, uid, 8), W(9), W(0)}));
  ASSERT_TRUE(TurnUntil([] { return gHeard.count == 1; }));
  EXPECT_EQ(gHeard.error, 0);
  // Only the reply with the right id was taken: its server refnum (9) is
  // the one released.
  EXPECT_EQ(VIRefRelease(ref), 0);
  EXPECT_EQ(KXAppRefRelease(appRef), 0);
  EXPECT_EQ(Receive(fd, 32), Cat({Hdr(0, kSrvReleaseVIRef, 9, 0), Hdr(0, kSrvClientBye, 0, 0)}));
}

// Application properties: the reply's values go into the caller's own
// vector; a reply naming another selector stores nothing and ends with 42.
TEST_F(TCPClient, PropertyRepliesFillTheCallersVector) {
  int32 appRef = 0;
  const int fd = OpenGreeted(&appRef);
  constexpr int32 kWrapLength = 9;  // an unsigned 32-bit property of the application
  for (const bool sameSelector : {true, false}) {
    SCOPED_TRACE(sameSelector);
    gHeard = Heard{};
    uInt32 value = 0xAAAA;
    AttrVectorEntry v[1] = {{1, kWrapLength, &value}};
    MgErr entryErr = 0;
    int32 entryIndex = 0;
    AsyncRef *a = nullptr;
    ASSERT_EQ(AppRefAttrVector(appRef, 1, v, kSrvLocalCaller, &entryErr, &entryIndex, nullptr, Complete, &a),
              ncInProgress);
    uInt32 place = 0;
    SrvParamVector request;
    request.items = {{1, kWrapLength, &place}};
    Bytes data;
    ASSERT_EQ(SrvWriteParamVector(kSrvAppPropertyRequest, request, &data), 0);
    const Bytes got = Receive(fd, 16 + data.size());
    ASSERT_EQ(got.size(), 16 + data.size());
    const int32 uid = Get(got, 8);
    EXPECT_EQ(got, Cat({Hdr(0, kSrvAppPropertyRequest, uid, int32(data.size())), data}));
    place = 1234;
    Bytes reply;
    ASSERT_EQ(SrvWriteParamVector(kSrvAppPropertyReply, request, &reply), 0);
    if (!sameSelector) reply[19] ^= 1;  // the item's selector word
    Send(fd, Cat({Hdr(0, kSrvAppPropertyReply, uid, int32(reply.size())), reply}));
    ASSERT_TRUE(TurnUntil([] { return gHeard.count == 1; }));
    EXPECT_EQ(gHeard.error, sameSelector ? 0 : 42);
    EXPECT_EQ(value, sameSelector ? 1234u : 0xAAAAu);
  }
  EXPECT_EQ(KXAppRefRelease(appRef), 0);
}

// The posted Open Application Reference (kind 7): a pending open finishes
// through the posting while it is valid; a posting whose VI went away is
// freed without its record being written.
TEST_F(TCPClient, PostedOpenAppRefCompletesOnlyAValidPosting) {
  for (const bool valid : {true, false}) {
    SCOPED_TRACE(valid);
    int32 record[10] = {0};
    LStrHandle name = reinterpret_cast<LStrHandle>(DSNewHClr(4 + 9));
    ASSERT_NE(name, nullptr);
    (*name)->cnt = 9;
    std::memcpy((*name)->str, "127.0.0.1", 9);
    int32 live = 1;
    gFired = 0;
    const Occurrence occ = AllocOccur();
    const OccurrenceHandler handler = AllocOccurHdlr(occ, CountFiring, 0);
    ASSERT_EQ(OnOccurrence(handler, 1), 0);
    const int32 request = int32(reinterpret_cast<std::intptr_t>(record));
    DeferredCallHandle h = NewDeferredCall(VIRefRequestProc(7), request, occ, nullptr, nullptr, &live);
    ASSERT_NE(h, nullptr);
    record[3] = int32(reinterpret_cast<std::intptr_t>(h));
    record[6] = int32(reinterpret_cast<std::intptr_t>(name));
    record[7] = port_;
    record[8] = record[9] = -5;
    ASSERT_EQ(VIRefRequestProc(7)(request), 1) << "pending";
    EXPECT_NE(record[4], 0) << "the AsyncRef is recorded";
    const int fd = Accept();
    EXPECT_EQ(Receive(fd, 16), Hdr(0, kSrvClientHello, 5, 0));
    if (!valid) live = 2;  // the VI ran again meanwhile
    Send(fd, Hdr(0, kSrvServerHello, 5, 0));
    if (valid) {
      ASSERT_TRUE(TurnUntil([&] { return record[9] != -5 && gFired == 1; }));
      EXPECT_EQ(record[9], 0);
      EXPECT_TRUE(IsAppRefCookie(uInt32(record[8])));
      EXPECT_EQ(record[4], 0);
      EXPECT_EQ(KXAppRefRelease(record[8]), 0);
    } else {
      // The refnum nobody takes is released: the connection says bye.
      EXPECT_EQ(Receive(fd, 16), Hdr(0, kSrvClientBye, 0, 0));
      EXPECT_EQ(record[8], -5);
      EXPECT_EQ(record[9], -5);
      EXPECT_NE(record[4], 0) << "the record is not touched";
    }
    EXPECT_TRUE(TurnUntil([] { return TSClientCount() == 0; }));
    EXPECT_EQ(gFired, valid ? 1 : 0);
    DeallocOccurHdlr(handler);
    DeallocOccur(occ);
    DSDisposeHandle(reinterpret_cast<UHandle>(name));
  }
}

// The posted Open VI Reference (kind 3) of a VI never saved, by a relative
// path, on a remote application: the path goes out made absolute against
// the program's folder, only option bits 0x1 and 0x2 travel, and the
// reply finishes the request through its occurrence.
TEST_F(TCPClient, PostedOpenByRelativePathResolvesAgainstTheProgramFolder) {
  int32 appRef = 0;
  const int fd = OpenGreeted(&appRef);
  Path relative = FMakePath(nullptr, 1, reinterpret_cast<ConstPStr>("\x03sub"), reinterpret_cast<ConstPStr>("\x04x.vi"),
                            nullptr);
  ASSERT_NE(relative, nullptr);
  Path expected = FEmptyPath(nullptr);
  ASSERT_EQ(FAppPath(expected), 0);
  ASSERT_EQ(FAddPath(expected, relative, expected), 0);
  int32 record[15] = {0};
  record[7] = int32(reinterpret_cast<std::intptr_t>(relative));
  record[9] = 0x13;
  record[11] = appRef;
  record[13] = record[14] = -5;
  gFired = 0;
  const Occurrence occ = AllocOccur();
  const OccurrenceHandler handler = AllocOccurHdlr(occ, CountFiring, 0);
  ASSERT_EQ(OnOccurrence(handler, 1), 0);
  const int32 request = int32(reinterpret_cast<std::intptr_t>(record));
  DeferredCallHandle h = NewDeferredCall(VIRefRequestProc(3), request, occ, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  record[3] = int32(reinterpret_cast<std::intptr_t>(h));
  ASSERT_EQ(VIRefRequestProc(3)(request), 1);
  const Bytes head = Receive(fd, 16);
  ASSERT_EQ(head.size(), 16u);
  EXPECT_EQ(Get(head, 4), kSrvGetVIRefRequest);
  const Bytes data = Receive(fd, std::size_t(Get(head, 12)));
  SrvOpenRequest got;
  ASSERT_EQ(SrvReadOpenRequest(data.data(), int32(data.size()), &got), 0);
  EXPECT_EQ(Get(data, 0), 3) << "only the bits 0x1 and 0x2";
  ASSERT_NE(got.path, nullptr);
  EXPECT_EQ(FPathCmp(got.path, expected), 0);
  SrvFreeOpenRequest(&got);
  Send(fd, Cat({Hdr(0, kSrvGetVIRefReply, Get(head, 8), 8), W(77), W(0)}));
  ASSERT_TRUE(TurnUntil([&] { return record[14] != -5 && gFired == 1; }));
  EXPECT_EQ(record[14], 0);
  EXPECT_TRUE(IsVIRefCookie(uInt32(record[13])));
  EXPECT_EQ(record[4], 0) << "no AsyncRef is pending any more";
  EXPECT_EQ(VIRefRelease(VIRefNum(record[13])), 0);
  EXPECT_EQ(KXAppRefRelease(appRef), 0);
  EXPECT_EQ(Receive(fd, 32), Cat({Hdr(0, kSrvReleaseVIRef, 77, 0), Hdr(0, kSrvClientBye, 0, 0)}));
  DeallocOccurHdlr(handler);
  DeallocOccur(occ);
  FDisposePath(relative);
  FDisposePath(expected);
}

// The posted property vector (kind 4) and invoke (kind 6) on a remote
// application: pending until the reply, which the completion copies into
// the record (the vector's value into the caller's place) before it fires
// the posting's occurrence.
TEST_F(TCPClient, PostedPropertyAndMethodRequestsFinishThroughTheReply) {
  int32 appRef = 0;
  const int fd = OpenGreeted(&appRef);
  constexpr int32 kWrapLength = 9, kAppMethod = 2012;
  const struct {
    int32 kind, request, reply, errorAt;
  } cases[] = {{4, kSrvAppPropertyRequest, kSrvAppPropertyReply, 10}, {6, kSrvAppMethodRequest, kSrvAppMethodReply, 11}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    uInt32 value = 0;
    AttrVectorEntry v[1] = {{1, kWrapLength, &value}};
    int32 record[13] = {0};
    record[7] = appRef;
    if (c.kind == 4) {
      record[8] = 1;
      record[9] = int32(reinterpret_cast<std::intptr_t>(v));
    } else {
      record[8] = kAppMethod;  // no arguments
    }
    record[10] = record[11] = record[12] = -5;
    gFired = 0;
    const Occurrence occ = AllocOccur();
    const OccurrenceHandler handler = AllocOccurHdlr(occ, CountFiring, 0);
    ASSERT_EQ(OnOccurrence(handler, 1), 0);
    const int32 request = int32(reinterpret_cast<std::intptr_t>(record));
    DeferredCallHandle h = NewDeferredCall(VIRefRequestProc(c.kind), request, occ, nullptr, nullptr, nullptr);
    record[3] = int32(reinterpret_cast<std::intptr_t>(h));
    ASSERT_EQ(VIRefRequestProc(c.kind)(request), 1);
    EXPECT_NE(record[4], 0);
    const Bytes head = Receive(fd, 16);
    ASSERT_EQ(head.size(), 16u);
    EXPECT_EQ(Get(head, 4), c.request);
    Receive(fd, std::size_t(Get(head, 12)));
    uInt32 place = 77;
    SrvParamVector answer;
    answer.methodSelector = kAppMethod;
    if (c.kind == 4) answer.items = {{1, kWrapLength, &place}};
    Bytes data;
    ASSERT_EQ(SrvWriteParamVector(c.reply, answer, &data), 0);
    Send(fd, Cat({Hdr(0, c.reply, Get(head, 8), int32(data.size())), data}));
    ASSERT_TRUE(TurnUntil([&] { return record[c.errorAt] != -5 && gFired == 1; }));
    EXPECT_EQ(record[c.errorAt], 0);
    EXPECT_EQ(record[4], 0);
    EXPECT_EQ(value, c.kind == 4 ? 77u : 0u);
    DeallocOccurHdlr(handler);
    DeallocOccur(occ);
  }
  EXPECT_EQ(KXAppRefRelease(appRef), 0);
}

// ---- End to end: this test program started again as a second engine ----

// The second engine: serves on the port of KX_PEER_PORT with a loaded VI,
// says so on the descriptor KX_PEER_READY and serves until the descriptor
// KX_PEER_DONE ends. Run only when the first engine starts it.
class TCPPeerEngine : public apptest::AppEnvTest {};

TEST_F(TCPPeerEngine, DISABLED_ServeUntilTold) {
  const char *port = std::getenv("KX_PEER_PORT");
  const char *ready = std::getenv("KX_PEER_READY");
  const char *done = std::getenv("KX_PEER_DONE");
  ASSERT_TRUE(port && ready && done);
  Config(KX_MAIN_RSC, std::string("ESys.threads=0\nserver.tcp.enabled=True\nserver.tcp.port=") + port +
                          "\nserver.tcp.access=\"+127.0.0.1\"\n");
  ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
  InstallManagerWiring();
  Start();
  InstallSubsystemWiring();
  ASSERT_EQ(AppInit(), 0);
  WSetEventProc(gAppWind, AppEventHandler);
  WOpenEvents(true);
  ASSERT_TRUE(TCPServerStatus(nullptr));
  {
    VIMaker maker("remote adder.vi");
    ASSERT_TRUE(maker.ok());
    const int readyFd = std::atoi(ready), doneFd = std::atoi(done);
    ASSERT_EQ(::write(readyFd, "r", 1), 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      kxplat::MSG m;
      while (kxplat::PeekMessageA(&m, 0, 0, 0, kxplat::PM_REMOVE)) kxplat::DispatchMessageA(&m);
      ChkOccurrences();
      WEvent e;
      while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
      pollfd p{doneFd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) break;  // the first engine closed its end
      ASSERT_LT(std::chrono::steady_clock::now(), end);
      std::this_thread::yield();
    }
  }
  AppCleanup();
}

// The first engine opens an application reference by "localhost" and the
// port, a reference to the second engine's VI (a proxy callee named
// "<vi>@<machine>"), reads a property of it through the second engine,
// and releases both: the second engine's connection ends with the bye.
TEST_F(TCPClient, ASecondEngineServesItsVIOnLoopback) {
  int readyPipe[2], donePipe[2];
  ASSERT_EQ(::pipe(readyPipe), 0);
  ASSERT_EQ(::pipe(donePipe), 0);
  // The port: one nobody listens on now.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  ::sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<::sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(probe, reinterpret_cast<::sockaddr *>(&a), &len);
  ::close(probe);
  const int port = ntohs(a.sin_port);
  // Everything the child needs is made before the fork: it only execs.
  std::vector<std::string> env = {"KX_PEER_PORT=" + std::to_string(port),
                                  "KX_PEER_READY=" + std::to_string(readyPipe[1]),
                                  "KX_PEER_DONE=" + std::to_string(donePipe[0])};
  for (char **e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char *> envp;
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char filter[] = "--gtest_filter=TCPPeerEngine.DISABLED_ServeUntilTold";
  char disabled[] = "--gtest_also_run_disabled_tests";
  // This program again, through the emulator it runs under when there is
  // one.
  char self[4096] = {0};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  char emulator[] = "/usr/bin/qemu-i386-static";
  const bool emulated = ::access(emulator, X_OK) == 0;
  char *argv[] = {emulated ? emulator : self, emulated ? self : filter, emulated ? filter : disabled,
                  emulated ? disabled : nullptr, nullptr};
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(readyPipe[0]);
    ::close(donePipe[1]);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(readyPipe[1]);
  ::close(donePipe[0]);
  char byte = 0;
  pollfd p{readyPipe[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 60000), 1) << "the second engine did not start";
  ASSERT_EQ(::read(readyPipe[0], &byte, 1), 1);

  int32 appRef = 0;
  AsyncRef *async = nullptr;
  ASSERT_EQ(TSOpenAppRef(reinterpret_cast<ConstPStr>("\x09localhost"), port, &appRef, Complete, &async),
            ncInProgress);
  ASSERT_TRUE(TurnUntil([] { return gHeard.count == 1; }));
  ASSERT_EQ(gHeard.error, 0);
  gHeard = Heard{};
  VIRefNum ref = 0;
  ASSERT_EQ(OpenVIRefByName(appRef, reinterpret_cast<ConstPStr>("\x0fremote adder.vi"), nullptr, 0, nullptr, &ref,
                            nullptr, Complete, &async),
            ncInProgress);
  ASSERT_TRUE(TurnUntil([] { return gHeard.count == 1; }));
  ASSERT_EQ(gHeard.error, 0);
  ref = gHeard.viRef;
  InstrHandle proxy = VIRefVI(ref);
  ASSERT_NE(proxy, nullptr);
  const std::string name(reinterpret_cast<const char *>(Rec(proxy)->name + 1), Rec(proxy)->name[0]);
  EXPECT_EQ(name.rfind("remote adder.vi@", 0), 0u) << name;
  // The reentrant switch (525) read by the second engine.
  gHeard = Heard{};
  int32 reentrant = 7;
  AttrVectorEntry v[1] = {{1, 525, &reentrant}};
  MgErr entryErr = 0;
  int32 entryIndex = 0;
  ASSERT_EQ(VIRefAttrVector(ref, 1, v, kSrvLocalCaller, &entryErr, &entryIndex, nullptr, Complete, &async),
            ncInProgress);
  ASSERT_TRUE(TurnUntil([] { return gHeard.count == 1; }));
  EXPECT_EQ(gHeard.error, 0);
  EXPECT_EQ(reentrant, 0);
  EXPECT_EQ(KXAppRefRelease(appRef), 0);
  EXPECT_EQ(VIRefRelease(ref), 0);
  EXPECT_TRUE(TurnUntil([] { return TSClientCount() == 0 && TSConnTableSize() == 0; }));
  ::close(donePipe[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(readyPipe[0]);
}

}  // namespace

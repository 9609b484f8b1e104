// A server and a client in one process: the client on a thread of its own,
// the server's callback on the thread that made it, while it looks at its
// messages.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "ddeml.h"
#include "ddefixture.h"
#include "thread.h"

using namespace kxplat;

namespace {

// Filled by the Server callback under the mutex and compared with the expected sequence by the
// round-trip test. It is one object for the whole process, so a test that reads the log has to
// clear it first.
struct Seen {
  std::mutex m;
  std::vector<std::string> log;
  // Overwritten at each callback, so the check at the end of the round trip speaks for the last
  // callback served.
  std::int32_t thread = 0;
};
Seen gSeen;
// The callback is not told which instance it runs for, yet DdeQueryStringA needs one to read the
// string handles; this global supplies it.
DWORD gServer = 0;

// Turns each callback into one log line and picks the answer by its type. For a connect, hsz1 is
// the topic and hsz2 the service, which is why the log reads "connect System Kestrix". The names
// are cut to fit 64 bytes.
HDDEDATA Server(UINT type, UINT, HCONV, HSZ hsz1, HSZ hsz2, HDDEDATA data, DWORD, DWORD) {
  char a[64] = {}, b[64] = {};
  DdeQueryStringA(gServer, hsz1, a, sizeof a, CP_WINANSI);
  DdeQueryStringA(gServer, hsz2, b, sizeof b, CP_WINANSI);
  std::string entry;
  HDDEDATA answer = 0;
  switch (type) {
    case XTYP_CONNECT:
      entry = std::string("connect ") + a + " " + b;
      // Only the topic System is accepted. FALSE for another topic makes the client's DdeConnect
      // return 0.
      answer = std::string(a) == "System" ? TRUE : FALSE;
      break;
    case XTYP_CONNECT_CONFIRM: entry = "confirm"; break;
    case XTYP_EXECUTE: {
      // The first call, with no buffer, only asks for the size; the second copies. The size counts
      // the terminating NUL the client sent, so the logged text ends in '\0' too.
      std::string text(DdeGetData(data, nullptr, 0, 0), '\0');
      DdeGetData(data, reinterpret_cast<BYTE *>(text.data()), DWORD(text.size()), 0);
      entry = "execute " + text;
      // rfind with position 0 can match only at the start, so this is a prefix test: "open(C:\\a
      // b\\x.vi)" is acknowledged, "activate" is answered as not processed.
      answer = text.rfind("open(", 0) == 0 ? DDE_FACK : DDE_FNOTPROCESSED;
      break;
    }
    case XTYP_DISCONNECT: entry = "disconnect"; break;
    default: entry = "other"; break;
  }
  std::lock_guard<std::mutex> g(gSeen.m);
  gSeen.log.push_back(entry);
  gSeen.thread = CurrentThreadId();
  return answer;
}

// The client side has nothing to answer here: the tests take its results from return values and
// DdeGetLastError.
HDDEDATA Client(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, DWORD, DWORD) { return 0; }

class Dde : public DdeTest {};

// Runs the client's work on a thread while this thread serves messages.
template <class F>
void WithClient(F work) {
  // Set on the client's thread and polled on this one, hence atomic.
  std::atomic<bool> done{false};
  std::thread t([&] {
    // An ASSERT that fails inside the work returns from that lambda only, so done is still set and
    // the loop below ends.
    work();
    done = true;
  });
  while (!done) {
    MSG m;
    while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    // The wait is limited to 20 ms because setting done posts no message: without the limit the
    // loop could sleep on after the client has finished.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  // After the join the queue is emptied once more, for messages that came between the last look
  // and done being seen.
  t.join();
  MSG m;
  while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

// The client makes its calls in a fixed order on its own thread and stores the results in out;
// they are checked here after the join, and then the server's log is compared with that same
// order.
TEST_F(Dde, ExecuteRoundTripOnTheServersThread) {
  gSeen.log.clear();
  // In DDEML a nonzero id asks to reinitialize an existing instance, so the id is zeroed before
  // each DdeInitializeA.
  gServer = 0;
  // CBF_SKIP_REGISTRATIONS keeps the register and unregister notices away from Server, which would
  // log them as "other".
  ASSERT_EQ(DdeInitializeA(&gServer, Server, APPCLASS_STANDARD | CBF_FAIL_ADVISES | CBF_SKIP_REGISTRATIONS, 0), 0u);
  HSZ service = DdeCreateStringHandleA(gServer, "Kestrix", CP_WINANSI);
  ASSERT_NE(DdeNameService(gServer, service, 0, DNS_REGISTER), 0u);
  // The socket file carries the service name in lower case, although it was registered as
  // "Kestrix".
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/dde/kestrix"));

  // The starting values are ones the checks below reject (refused is 1 where 0 is expected, conv
  // is 0 where nonzero is), so a call that was never reached cannot pass.
  struct Outcome {
    HCONV refused = 1, conv = 0;
    HDDEDATA open = 0, other = 1;
    DWORD openResult = 0, otherResult = 99;
    UINT otherError = 0, refusedError = 0, missingError = 0;
  } out;
  WithClient([&] {
    DWORD client = 0;
    ASSERT_EQ(DdeInitializeA(&client, Client, APPCMD_CLIENTONLY, 0), 0u);
    HSZ svc = DdeCreateStringHandleA(client, "KESTRIX", CP_WINANSI);  // any case
    HSZ other = DdeCreateStringHandleA(client, "Other", CP_WINANSI);
    HSZ system = DdeCreateStringHandleA(client, "System", CP_WINANSI);
    // The service exists and its callback turns the topic down, which leaves "connect Other
    // Kestrix" in the log.
    out.refused = DdeConnect(client, svc, other, nullptr);
    out.refusedError = DdeGetLastError(client);
    // Here "Other" stands as the service. No server has that name, so the error is the same as
    // above but nothing is logged.
    HCONV none = DdeConnect(client, other, system, nullptr);
    out.missingError = DdeGetLastError(client);
    EXPECT_EQ(none, 0u);
    out.conv = DdeConnect(client, svc, system, nullptr);
    const std::string open = "open(C:\\a b\\x.vi)";
    // The length is one more than the text, so that the NUL travels with it.
    out.open = DdeClientTransaction(reinterpret_cast<const BYTE *>(open.c_str()), DWORD(open.size() + 1), out.conv,
                                    0, 0, XTYP_EXECUTE, 5000, &out.openResult);
    // Nine bytes are the eight letters of "activate" and the NUL.
    out.other = DdeClientTransaction(reinterpret_cast<const BYTE *>("activate"), 9, out.conv, 0, 0, XTYP_EXECUTE,
                                     5000, &out.otherResult);
    out.otherError = DdeGetLastError(client);
    // Turned down on the client's side: the expected log has no "other" entry for it.
    EXPECT_EQ(DdeClientTransaction(nullptr, 0, out.conv, 0, 0, XTYP_REQUEST, 5000, nullptr), 0u);
    EXPECT_EQ(DdeGetLastError(client), DMLERR_INVALIDPARAMETER);
    DdeDisconnect(out.conv);
    DdeFreeStringHandle(client, svc);
    DdeFreeStringHandle(client, other);
    DdeFreeStringHandle(client, system);
    DdeUninitialize(client);
  });
  EXPECT_EQ(out.refused, 0u);
  EXPECT_EQ(out.refusedError, DMLERR_NO_CONV_ESTABLISHED);
  EXPECT_EQ(out.missingError, DMLERR_NO_CONV_ESTABLISHED);
  ASSERT_NE(out.conv, 0u);
  EXPECT_NE(out.open, 0u);
  EXPECT_EQ(out.openResult, DDE_FACK);
  EXPECT_EQ(out.other, 0u);
  EXPECT_EQ(out.otherResult, DDE_FNOTPROCESSED);
  EXPECT_EQ(out.otherError, DMLERR_NOTPROCESSED) << "answered, not acknowledged";
  // Wait for the disconnect to be served.
  for (int i = 0; i < 200; ++i) {
    {
      // The inner block releases the lock before messages are dispatched. Dispatching may run
      // Server on this same thread, and Server locks the same mutex.
      std::lock_guard<std::mutex> g(gSeen.m);
      if (!gSeen.log.empty() && gSeen.log.back() == "disconnect") break;
    }
    MSG m;
    while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    // 200 rounds of at most 10 ms bound the wait to about two seconds; after that the log
    // comparison fails instead of the test hanging.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  // Two connects but one confirm, as the first was refused. The service appears as registered, not
  // as the client's "KESTRIX".
  const std::vector<std::string> expected = {"connect Other Kestrix", "connect System Kestrix", "confirm",
                                             std::string("execute open(C:\\a b\\x.vi)") + '\0', std::string("execute activate") + '\0',
                                             "disconnect"};
  std::lock_guard<std::mutex> g(gSeen.m);
  EXPECT_EQ(gSeen.log, expected);
  EXPECT_EQ(gSeen.thread, CurrentThreadId());
  DdeFreeStringHandle(gServer, service);
  EXPECT_TRUE(DdeUninitialize(gServer));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/dde/kestrix")) << "the socket goes with the service";
}

TEST_F(Dde, NoAnswerIsATimeOutAndEndsTheConversation) {
  // A server whose thread never looks at its messages.
  gServer = 0;
  ASSERT_EQ(DdeInitializeA(&gServer, Server, APPCLASS_STANDARD, 0), 0u);
  HSZ service = DdeCreateStringHandleA(gServer, "Busy", CP_WINANSI);
  ASSERT_NE(DdeNameService(gServer, service, 0, DNS_REGISTER), 0u);
  UINT error = 0;
  // The connection is served; then the server's thread stops looking at its
  // messages and the execute waits in vain.
  DWORD client = 0;
  DdeInitializeA(&client, Client, APPCMD_CLIENTONLY, 0);
  HSZ svc = DdeCreateStringHandleA(client, "Busy", CP_WINANSI);
  HSZ sys = DdeCreateStringHandleA(client, "System", CP_WINANSI);
  std::atomic<HCONV> c{0};
  // Connecting needs an answer from Server, which runs on this thread, so the call is made on
  // another thread while this one serves messages.
  WithClient([&] { c = DdeConnect(client, svc, sys, nullptr); });
  ASSERT_NE(c.load(), 0u);
  DWORD result = 0;
  // This call holds up the very thread that would run Server, so no acknowledgement can come
  // within the 100 ms. The 8 bytes are "open(x)" and its NUL.
  EXPECT_EQ(DdeClientTransaction(reinterpret_cast<const BYTE *>("open(x)"), 8, c, 0, 0, XTYP_EXECUTE, 100, &result),
            0u);
  error = DdeGetLastError(client);
  EXPECT_EQ(error, DMLERR_EXECACKTIMEOUT);
  EXPECT_FALSE(DdeDisconnect(c)) << "already closed";
  DdeUninitialize(client);
  DdeUninitialize(gServer);
}

TEST_F(Dde, ALeftoverSocketIsTakenOverAndALiveOneIsNot) {
  gServer = 0;
  ASSERT_EQ(DdeInitializeA(&gServer, Server, APPCLASS_STANDARD, 0), 0u);
  HSZ service = DdeCreateStringHandleA(gServer, "Kestrix", CP_WINANSI);
  ASSERT_NE(DdeNameService(gServer, service, 0, DNS_REGISTER), 0u);
  DWORD second = 0;
  // The second server gets a thread of its own and is joined before the first is ended, so the
  // first is still registered when the name is asked for again. Its lower-case spelling counts as
  // the same name.
  std::thread t([&] {
    ASSERT_EQ(DdeInitializeA(&second, Server, APPCLASS_STANDARD, 0), 0u);
    HSZ s2 = DdeCreateStringHandleA(second, "kestrix", CP_WINANSI);
    EXPECT_EQ(DdeNameService(second, s2, 0, DNS_REGISTER), 0u) << "a live server keeps its name";
    DdeUninitialize(second);
  });
  t.join();
  // The socket goes with its server, so the fopen below makes an ordinary file in its place, one
  // that nobody listens on.
  DdeUninitialize(gServer);
  // A socket file whose server is gone.
  FILE *f = std::fopen((dir_ + "/dde/kestrix").c_str(), "w");
  std::fclose(f);
  gServer = 0;
  ASSERT_EQ(DdeInitializeA(&gServer, Server, APPCLASS_STANDARD, 0), 0u);
  service = DdeCreateStringHandleA(gServer, "Kestrix", CP_WINANSI);
  EXPECT_NE(DdeNameService(gServer, service, 0, DNS_REGISTER), 0u);
  DdeUninitialize(gServer);
}

}  // namespace

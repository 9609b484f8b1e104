// The peer check: a server refuses a process of another user, whatever it
// sends. The server runs as an unprivileged user in a child process; this
// process (of another user) connects to it. Needs to start as root to change
// user; skipped with a message otherwise.
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ddeml.h"
#include "ddefixture.h"
#include "testenv.h"

using namespace kxplat;

namespace {

bool gHeard = false;
HDDEDATA Callback(UINT type, UINT, HCONV, HSZ, HSZ, HDDEDATA, DWORD, DWORD) {
  gHeard = true;
  return type == XTYP_CONNECT ? TRUE : DDE_FACK;
}

class DdePeer : public DdeTest {};

TEST_F(DdePeer, AnotherUsersConnectionIsClosedUnheard) {
  if (geteuid() != 0) GTEST_SKIP() << "changing user needs root; the check cannot be driven from here";
  constexpr uid_t kNobody = 65534;
  const std::string folder = dir_ + "/nobody";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
  // The other user reaches the folder through the test program's own
  // temporary folder.
  if (std::getenv("KX_TEST_TMPDIR_OWNER")) {
    ASSERT_EQ(chmod(kxtest::TempRoot().c_str(), 0711), 0);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(10);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    DWORD inst = 0;
    if (DdeInitializeA(&inst, Callback, APPCLASS_STANDARD, 0) != 0) _exit(11);
    HSZ service = DdeCreateStringHandleA(inst, "Kestrix", CP_WINANSI);
    if (!DdeNameService(inst, service, 0, DNS_REGISTER)) _exit(12);
    for (int i = 0; i < 1000 && DdeRefusedPeers() == 0; ++i) {
      MSG m;
      while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    MSG m;
    while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    const int code = DdeRefusedPeers() == 1 && !gHeard ? 0 : 13;
    DdeUninitialize(inst);
    _exit(code);
  }
  const std::string path = folder + "/dde/kestrix";
  struct stat st;
  for (int i = 0; i < 1000 && stat(path.c_str(), &st) != 0; ++i) usleep(10000);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size());
  // The socket's file appears when it is bound, a moment before it
  // listens: a refused connect is tried again.
  int connected = -1;
  for (int i = 0; i < 1000 && (connected = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a)) != 0 &&
                  errno == ECONNREFUSED;
       ++i)
    usleep(10000);
  ASSERT_EQ(connected, 0);
  const char request[] = "\0\0\0\x0f\x01Kestrix\0System";
  (void)!send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
  char reply[8];
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  EXPECT_LE(recv(fd, reply, sizeof reply, 0), 0) << "closed (or reset) without an answer";
  close(fd);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the server counted one refusal and its callback heard nothing";
}

}  // namespace

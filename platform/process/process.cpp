/*
 * Turns a command line into arguments, finds the executable, starts it and waits for its end.
 * WinExec chains these steps: it splits the text, has StartProgram resolve and spawn the first
 * argument, and maps errno values to its own return codes. Waiting polls against the platform
 * clock, or blocks when no limit is given.
 */
#include "process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "clock.h"
#include "hostsys.h"
#include "spawn.h"

namespace kxplat {

// Blanks and tabs separate arguments only outside quotes; an unclosed quote runs to the end of the
// text, and "" alone yields an empty argument.
std::vector<std::string> SplitProgramCommandLine(std::string_view text) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const std::size_t n = text.size();
  for (;;) {
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || (text[i] != ' ' && text[i] != '\t'))) {
      if (text[i] == '\\') {
        std::size_t slashes = 0;
        while (i < n && text[i] == '\\') ++slashes, ++i;
        if (i < n && text[i] == '"') {
          // Backslashes are halved only before a quote: three and a quote give one backslash and a
          // literal quote, while two give one backslash and leave the quote to open or close
          // quoting.
          arg.append(slashes / 2, '\\');
          if (slashes % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
      } else if (text[i] == '"') {
        // A doubled quote inside quotes is one literal quote and quoting goes on, so "a""b"
        // becomes a"b.
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += text[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

namespace {

bool HasSeparator(const std::string &s) { return s.find('/') != std::string::npos || s.find('\\') != std::string::npos; }

// The file to start: engine path forms through the host path layer, bare
// names from PATH.
int Resolve(const std::string &name, std::string *file) {
  if (name.empty()) return ENOENT;
  if (HasSeparator(name) || (name.size() > 1 && name[1] == ':')) {
    if (!HostPathOf(name, file)) return ENOENT;
    return 0;
  }
  const char *path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  // With <= a trailing colon still yields its last empty entry, which like other empty entries
  // stands for the current directory.
  while (at <= dirs.size()) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(at, end - at);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      *file = candidate;
      return 0;
    }
    at = end + 1;
  }
  return ENOENT;
}

}  // namespace

// Returns 0 or an errno value; argv[0] reaches the program as typed, not as the resolved path.
int StartProgram(const std::vector<std::string> &argv, int *pid) {
  if (argv.empty()) return EINVAL;
  std::string file;
  if (int err = Resolve(argv[0], &file)) return err;
  return SpawnFile(file, argv, "", false, pid);
}

// A negative timeout blocks until the child ends, and zero looks once. False means the time ran
// out or waitpid failed; an interrupted wait is retried.
bool WaitProgram(int pid, int timeoutMs, int *exitCode) {
  // The time limit is on the platform clock; under a test's fake clock each
  // sleep between looks moves that clock on.
  const std::int64_t deadline = kxplat::MonotonicUs() + std::int64_t(timeoutMs < 0 ? 0 : timeoutMs) * 1000;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
    if (r == pid) {
      // A child ended by a signal reports 128 plus its number, so signal 9 gives 137.
      if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    if (r < 0 && errno != EINTR) return false;
    if (timeoutMs >= 0 && kxplat::MonotonicUs() >= deadline) return false;
    if (r == 0) kxplat::SleepMs(2);
  }
}

UINT WinExec(const char *commandLine, UINT) {
  const std::vector<std::string> argv = SplitProgramCommandLine(commandLine ? commandLine : "");
  if (argv.empty()) return 0;
  int pid = 0;
  switch (StartProgram(argv, &pid)) {
    case 0: break;
    case ENOENT: {
      // 3 when the folder named is not there, 2 when only the file is not.
      std::string host;
      if (!HasSeparator(argv[0]) || !HostPathOf(argv[0], &host)) return 2;
      const std::size_t slash = host.find_last_of('/');
      struct stat st;
      // For a file directly under the root, slash is 0, so one character is kept to test "/"
      // rather than an empty path.
      return (slash == std::string::npos || stat(host.substr(0, slash ? slash : 1).c_str(), &st) == 0) ? 2 : 3;
    }
    case EACCES: case EPERM: return 5;
    case ENOEXEC: return 11;
    default: return 0;
  }
  // The child must be waited for or it stays a zombie; a detached thread does so without holding
  // up the caller.
  std::thread([pid] { WaitProgram(pid, -1, nullptr); }).detach();
  // Callers of WinExec take a value above 31 as success.
  return 33;
}

}  // namespace kxplat

/*
 * Splits argument text and starts programs by fork and execve. SpawnAndWait and SpawnDetached go
 * through Start, which puts the program's path in front of the arguments, and then SpawnFile,
 * which forks and learns from a pipe whether the exec worked. End of file on that pipe means the
 * program runs; an errno value read from it means it does not. Only SpawnAndWait then waits for
 * the program's end.
 */
#include "spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char **environ;

namespace kxplat {

std::vector<std::string> SplitArgumentsAtBlanks(std::string_view text) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    // Trailing blanks leave an empty run, which is dropped: "a  b " gives "a" and "b".
    if (i > start) args.emplace_back(text.substr(start, i - start));
  }
  return args;
}

namespace {

// What the child runs between fork and exec: only calls that are safe there
// (no allocation, no locks). A failure is written to the report pipe, whose
// close-on-exec end tells the parent that the exec went through.
[[noreturn]] void RunChild(const char *program, char *const *argv, const char *workFolder, int report) {
  sigset_t none;
  sigemptyset(&none);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  // Ignored signals would stay ignored across the exec, so each is reset. This comes before the
  // unblocking below, so that a signal held back until then cannot run a handler of the parent.
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int err = 0;
  if (workFolder && chdir(workFolder) != 0) {
    err = errno;
  } else {
    execve(program, argv, environ);
    err = errno;
  }
  (void)!write(report, &err, sizeof err);
  _exit(127);
}

}  // namespace

int SpawnFile(const std::string &file, const std::vector<std::string> &argv, const std::string &workFolder,
              bool detach, int *pid) {
  if (file.empty() || argv.empty()) return EINVAL;
  // Everything the child needs is made before the fork.
  std::vector<std::string> argvText = argv;
  std::vector<char *> raw;
  // The pointers lead into argvText, which must stay unchanged until the exec.
  for (std::string &a : argvText) raw.push_back(a.data());
  raw.push_back(nullptr);
  const char *folder = workFolder.empty() ? nullptr : workFolder.c_str();

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t child = fork();
  if (child < 0) {
    const int err = errno;
    close(report[0]);
    close(report[1]);
    return err;
  }
  if (child == 0) {
    close(report[0]);
    if (!detach) RunChild(file.c_str(), raw.data(), folder, report[1]);
    const pid_t grandchild = fork();
    if (grandchild == 0) RunChild(file.c_str(), raw.data(), folder, report[1]);
    if (grandchild < 0) {
      const int err = errno;
      (void)!write(report[1], &err, sizeof err);
    }
    // _exit skips the exit handlers and stream buffers copied from the parent.
    _exit(0);
  }
  // With this end left open, the read below would never see the end of file.
  close(report[1]);
  int err = 0;
  ssize_t n;
  // When detached, the grandchild also holds the write end, so this waits for its exec even after
  // the intermediate has ended.
  while ((n = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (detach || n == sizeof err) {
    // The intermediate, or a child whose exec failed, is reaped here.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (n == sizeof err) return err ? err : ENOEXEC;
  // When detached, this process has already been reaped, so its id must not be waited for.
  if (pid) *pid = child;
  return 0;
}

namespace {

// The program by absolute path, with argv[0] its path.
int Start(const std::string &program, const std::vector<std::string> &args, const std::string &workFolder,
          bool detach, pid_t *pid) {
  if (program.empty() || program[0] != '/') return EINVAL;
  std::vector<std::string> argv;
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  int started = 0;
  const int err = SpawnFile(program, argv, workFolder, detach, &started);
  *pid = started;
  return err;
}

}  // namespace

int SpawnAndWait(const std::string &program, const std::vector<std::string> &args, const std::string &workFolder,
                 int *exitCode) {
  pid_t pid = 0;
  if (const int err = Start(program, args, workFolder, false, &pid)) return err;
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0) return errno;
  // Exit code 3 gives 3; an end by signal 9 gives 137.
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return 0;
}

int SpawnDetached(const std::string &program, const std::vector<std::string> &args,
                  const std::string &workFolder) {
  pid_t pid = 0;
  return Start(program, args, workFolder, true, &pid);
}

}  // namespace kxplat

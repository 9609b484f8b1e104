// A private X server for tests: Xvfb on a display of its own, started and
// stopped by the test; absent or failing, the test skips with the reason.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace xvfb {

class Server {
 public:
  // Empty on success, else why no server runs.
  std::string Start() {
    const char *candidates[] = {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"};
    std::string program;
    for (const char *c : candidates)
      if (access(c, X_OK) == 0) program = c;
    if (program.empty()) return "Xvfb is not installed (tools/install-deps.sh installs it)";
    for (int attempt = 0; attempt < 5; ++attempt) {
      display_ = 60 + static_cast<int>((getpid() + attempt * 7) % 300);
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display_);
      if (access(socket.c_str(), F_OK) == 0) continue;  // taken
      pid_ = fork();
      if (pid_ < 0) return "fork failed";
      if (pid_ == 0) {
        const std::string name = ":" + std::to_string(display_);
        // Quiet: its own messages are not the test's.
        freopen("/dev/null", "w", stderr);
        execl(program.c_str(), program.c_str(), name.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
              static_cast<char *>(nullptr));
        _exit(127);
      }
      for (int i = 0; i < 200; ++i) {
        if (access(socket.c_str(), F_OK) == 0) return {};
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      Stop();
    }
    return "Xvfb did not start";
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  ~Server() { Stop(); }
  std::string Display() const { return ":" + std::to_string(display_); }

 private:
  pid_t pid_ = -1;
  int display_ = 0;
};

// A private server whose display is this process's DISPLAY until Restore()
// or the end of the scope, when the previous DISPLAY (or none) comes back.
class DisplayScope {
 public:
  // Empty on success, else why no server runs (DISPLAY is left alone).
  std::string Start() {
    std::string why = server_.Start();
    if (!why.empty()) return why;
    const char *old = std::getenv("DISPLAY");
    had_ = old != nullptr;
    saved_ = old ? old : "";
    setenv("DISPLAY", server_.Display().c_str(), 1);
    set_ = true;
    return {};
  }
  void Restore() {
    if (!set_) return;
    if (had_) setenv("DISPLAY", saved_.c_str(), 1);
    else unsetenv("DISPLAY");
    set_ = false;
  }
  ~DisplayScope() { Restore(); }
  std::string Display() const { return server_.Display(); }

 private:
  Server server_;
  bool set_ = false, had_ = false;
  std::string saved_;
};

}  // namespace xvfb

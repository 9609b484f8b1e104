/*
 * Gives test programs their temporary folders, scoped environment variables, comma locale, stress
 * scale and second processes, and runs their cases. State passes mostly through the environment:
 * RunTests points TMPDIR at a folder it makes, so later TempRoot and MakeTempFolder calls land
 * inside it, and so do those of processes started from here. Child functions must be registered
 * before RunTests looks them up. UseDecimalCommaLocale saves the locale and LOCPATH in file-level
 * variables that LeaveDecimalCommaLocale reads back.
 */
#include "testenv.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace kxtest {

std::string TempRoot() {
  const char *dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

std::string MakeTempFolder(const std::string &stem) {
  std::string pattern = TempRoot() + "/" + stem + "XXXXXX";
  // mkdtemp overwrites the six X's in place, so `pattern` then holds the real path.
  return mkdtemp(pattern.data()) ? pattern : "";
}

TempFolder::TempFolder(const std::string &stem) : path_(MakeTempFolder(stem)) {}

TempFolder::~TempFolder() {
  std::error_code ec;
  // An empty path means the folder was never made. The error_code overload keeps a failed removal
  // from throwing out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::string &value) : name_(std::move(name)) {
  if (const char *old = std::getenv(name_.c_str())) {
    // Tells a variable that was set but empty from one that was unset; old_ is "" for both.
    had_ = true;
    // Copied before setenv below, which may invalidate the pointer getenv returned.
    old_ = old;
  }
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

namespace {

std::string gSavedLocale;
std::string gSavedLocPath;
bool gHadLocPath = false;

// Writes each skipped case, with the reason it gave, to the skip log, so the
// test command can count and list them after the run.
class SkipRecorder : public testing::EmptyTestEventListener {
 public:
  explicit SkipRecorder(std::string program) : program_(std::move(program)) {}
  // One recorder serves all cases, so a reason must not carry over to the next.
  void OnTestStart(const testing::TestInfo &) override { reason_.clear(); }
  void OnTestPartResult(const testing::TestPartResult &part) override {
    if (part.skipped() && part.message()) reason_ = part.message();
  }
  void OnTestEnd(const testing::TestInfo &info) override {
    if (!info.result()->Skipped()) return;
    const std::string line = program_ + ": " + info.test_suite_name() + "." + info.name() + ": " +
                             (reason_.empty() ? "(no reason given)" : reason_);
    std::printf("[  SKIPPED ] %s\n", line.c_str());
    // Opened for appending, so several test programs can share one log.
    if (const char *log = std::getenv("KX_SKIP_LOG"); log && *log) std::ofstream(log, std::ios::app) << line << "\n";
  }

 private:
  std::string program_;
  std::string reason_;
};

}  // namespace

bool UseDecimalCommaLocale(std::string *why) {
  const char *dir = std::getenv("KX_COMMA_LOCALE_DIR");
  if (!dir || !*dir) {
    *why = "KX_COMMA_LOCALE_DIR is not set: ctest builds the decimal-comma locale for this test";
    return false;
  }
  const char *current = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because a later setlocale call may overwrite the string.
  gSavedLocale = current ? current : "C";
  const char *locpath = std::getenv("LOCPATH");
  gHadLocPath = locpath != nullptr;
  gSavedLocPath = locpath ? locpath : "";
  setenv("LOCPATH", dir, 1);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
    // LOCPATH has already changed here, so a failed switch must undo it too.
    LeaveDecimalCommaLocale();
    *why = std::string("the locale de_DE.UTF-8 built in ") + dir + " cannot be used";
    return false;
  }
  if (std::localeconv()->decimal_point[0] != ',') {
    LeaveDecimalCommaLocale();
    *why = std::string("the locale de_DE.UTF-8 built in ") + dir + " has no decimal comma";
    return false;
  }
  return true;
}

void LeaveDecimalCommaLocale() {
  std::setlocale(LC_ALL, gSavedLocale.empty() ? "C" : gSavedLocale.c_str());
  if (gHadLocPath)
    setenv("LOCPATH", gSavedLocPath.c_str(), 1);
  else
    unsetenv("LOCPATH");
}

int StressScale(int full, int scaled) {
  const char *set = std::getenv("KX_FULL_STRESS");
  // Unset, "" and "0" give `scaled`; any other value, such as "1", gives `full`.
  return set && *set && std::strcmp(set, "0") != 0 ? full : scaled;
}

namespace {
std::map<std::string, int (*)()> &Children() {
  // Built on first use, so static initialisers in other source files can register whatever order
  // they run in.
  static std::map<std::string, int (*)()> children;
  return children;
}
}  // namespace

// emplace keeps the first function under a name; a duplicate returns false.
bool RegisterChild(const std::string &name, int (*child)()) { return Children().emplace(name, child).second; }

int RunTests(int argc, char **argv, const std::function<int(const std::function<int()> &)> &around) {
  testing::InitGoogleTest(&argc, argv);
  // Checked before any folder is made, so a second process keeps the environment it inherited and
  // skips the clean-up below.
  if (const char *child = std::getenv("KX_TEST_CHILD"); child && *child) {
    const auto found = Children().find(child);
    if (found == Children().end()) {
      std::fprintf(stderr, "no second process named %s in this program\n", child);
      return 1;
    }
    return found->second();
  }
  const std::string program = std::filesystem::path(argv[0]).filename().string();
  // The listener list takes ownership of the recorder.
  testing::UnitTest::GetInstance()->listeners().Append(new SkipRecorder(program));
  // The program's own temporary folder; a process it starts again (a death
  // test, a second process of a test) inherits it rather than making one.
  std::string own;
  if (!std::getenv("KX_TEST_TMPDIR_OWNER")) {
    own = MakeTempFolder(program + "-");
    if (own.empty()) {
      std::fprintf(stderr, "cannot make a temporary folder in %s\n", TempRoot().c_str());
      return 1;
    }
    setenv("TMPDIR", own.c_str(), 1);
    setenv("KX_TEST_TMPDIR_OWNER", std::to_string(getpid()).c_str(), 1);
    // A runtime folder of the program's own too, so that no lock, socket or
    // named block of a test lands in the user's real one.
    const std::string run = own + "/run";
    if (mkdir(run.c_str(), 0700) == 0) setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  }
  const auto run = [] { return RUN_ALL_TESTS(); };
  // With `around`, the cases run only if it calls `run`, and its return value becomes the result.
  int result = around ? around(run) : run();
  if (!own.empty()) {
    // Whatever a test made in the temporary folder it must remove again.
    std::error_code ec;
    // Made above rather than by a test, so it goes before the leftovers are listed.
    std::filesystem::remove_all(own + "/run", ec);
    std::string left;
    for (const auto &entry : std::filesystem::directory_iterator(own, ec))
      left += (left.empty() ? "" : ", ") + entry.path().filename().string();
    if (!left.empty()) {
      std::fprintf(stderr, "error: the tests left behind in the temporary folder: %s\n", left.c_str());
      // Leftovers fail the program even when every case passed.
      result = 1;
    }
    std::filesystem::remove_all(own, ec);
  }
  return result;
}

}  // namespace kxtest

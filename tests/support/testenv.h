// What every test program shares: its own temporary folder, a record of the
// cases that skipped, and the locale with a decimal comma.
#pragma once

#include <functional>
#include <string>

namespace kxtest {

// The folder for temporary files: TMPDIR (the test program's own folder,
// which the test main makes and removes), else "/tmp".
std::string TempRoot();

// A new, empty folder "<TempRoot>/<stem>XXXXXX" (mode 0700); "" when it cannot
// be made.
std::string MakeTempFolder(const std::string &stem);

// A folder made by MakeTempFolder, removed with all it holds at the end of
// its scope.
class TempFolder {
 public:
  explicit TempFolder(const std::string &stem = "kxtest");
  ~TempFolder();
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;
  const std::string &Path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets an environment variable for the object's life; then gives it back its
// old value, or removes it when it had none.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string &value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

// A temporary folder that an environment variable names for the object's
// life: a runtime folder of the test's own (XDG_RUNTIME_DIR) for locks,
// sockets and named blocks, a registry root (KX_REGISTRY_ROOT), ...
class EnvFolder {
 public:
  explicit EnvFolder(const std::string &variable) : folder_("kxenv"), env_(variable, folder_.Path()) {}
  const std::string &Path() const { return folder_.Path(); }

 private:
  TempFolder folder_;
  ScopedEnv env_;
};

// Switches the process to a locale whose decimal separator is a comma
// (German), built once for the whole test run by the CTest fixture
// "decimal_comma_locale" into the folder KX_COMMA_LOCALE_DIR names. False,
// with the reason, when it cannot be used.
bool UseDecimalCommaLocale(std::string *why);
// Back to the locale the process had before UseDecimalCommaLocale.
void LeaveDecimalCommaLocale();

// Stress tests run scaled down by default and in full when KX_FULL_STRESS is
// set (the CTest entries labelled "stress", which CI runs too): the scale to
// use is `full` then, else `scaled`.
int StressScale(int full, int scaled);

// A second process that a test starts from its own program: registered at
// static-initialisation time (const bool x = RegisterChild(...)); when the
// environment variable KX_TEST_CHILD names it, the test main runs it instead
// of the cases and ends with its result.
bool RegisterChild(const std::string &name, int (*child)());

// The test main of every program: runs the cases with the program's own
// temporary folder (TMPDIR) that must be empty again at the end, records
// skipped cases in the file KX_SKIP_LOG names, and calls `around` (if given)
// with the run of the cases, so a main can prepare and tidy up around them.
int RunTests(int argc, char **argv, const std::function<int(const std::function<int()> &)> &around = nullptr);

}  // namespace kxtest

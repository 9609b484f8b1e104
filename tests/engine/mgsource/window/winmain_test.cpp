// The process entry: the command line, launch options, launch arguments,
// version texts and the single-instance rule with its attempts.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "clock.h"
#include "instance.h"
#include "mgpath.h"
#include "testenv.h"
#include "winfixture.h"
#include "managers.h"
#include "winmain.h"

using namespace winfix;

namespace {

// Checks program start-up from plain text parsing up to a whole WinMain run. The table tests call
// the parsing and version functions directly and need no window. LaunchArgs and SingleInstance
// stand on the window fixture, because launch documents come out as events queued for gAppWind and
// WinMain is run in this very process. Failures are read back from the recorded list, which a test
// clears before the call it judges.
const auto *gEnv = testing::AddGlobalTestEnvironment(new Env);

// Parses in two passes over one writable copy: a null array asks for the count alone, then the
// second call fills the array and must find the same count. The extra slot keeps v.data() non-null
// when there are no arguments, so the second call does not turn into another count. The results
// become std::string before the buffer goes out of scope.
std::vector<std::string> Split(const char *text) {
  std::vector<char> buffer(text, text + std::strlen(text) + 1);
  const int32 n = SplitCommandLine(buffer.data(), nullptr);
  std::vector<CStr> v(std::size_t(n) + 1, nullptr);
  EXPECT_EQ(SplitCommandLine(buffer.data(), v.data()), n);
  std::vector<std::string> out;
  for (int32 i = 0; i < n; ++i) out.emplace_back(v[std::size_t(i)]);
  return out;
}

// A quote groups words just where it starts an argument: x"y z" splits at the blank and keeps both
// quote characters. A closing quote ends the argument even without a blank after it, so "a"b gives
// a and b. An empty pair of quotes still counts as an argument.
TEST(SplitCommandLine, Cases) {
  struct Case {
    const char *text;
    std::vector<std::string> args;
  } cases[] = {
      {"a \"b c\"  d", {"a", "b c", "d"}},
      {"a\t\"b\tc\"\t\td", {"a", "b c", "d"}},
      {"", {}},
      {"   ", {}},
      {"a   ", {"a"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"\"last quoted\"", {"last quoted"}},
      {"\"unterminated", {"unterminated"}},
      {"x\"y z\"", {"x\"y", "z\""}},
      {"\"a\"b", {"a", "b"}},
      {"-pref c.ini doc", {"-pref", "c.ini", "doc"}},
  };
  for (const Case &c : cases) EXPECT_EQ(Split(c.text), c.args) << "[" << c.text << "]";
  EXPECT_EQ(SplitCommandLine(nullptr, nullptr), 0);
}

// Both kinds of slash end a folder name, and a path that ends in a slash has an empty file name.
TEST(ProgramFileName, BoundedSearch) {
  struct Case {
    const char *path, *name;
  } cases[] = {{"C:\\Program Files\\Kestrix\\kxrun.exe", "kxrun.exe"},
               {"/usr/lib/kestrix/kxrun", "kxrun"},
               {"kxrun", "kxrun"},
               {"\\a", "a"},
               {"", ""},
               {"C:\\dir\\", ""}};
  for (const Case &c : cases) EXPECT_EQ(ProgramFileName(c.path), c.name) << c.path;
}

TEST(LaunchMode, FirstOptionDecides) {
  struct Case {
    std::vector<const char *> args;
    int32 mode;
  } cases[] = {
      {{}, kLaunchNormal},
      {{"a.vi"}, kLaunchNormal},
      {{"/Automation"}, kLaunchAutomation},
      {{"/Unregister", "/Automation"}, kLaunchUnregister},
      {{"x", "/Automation", "/Unregister"}, kLaunchAutomation},
      {{"/automation"}, kLaunchNormal},  // the comparison is exact
  };
  for (const Case &c : cases) {
    std::vector<CStr> v;
    for (const char *a : c.args) v.push_back(const_cast<CStr>(a));
    EXPECT_EQ(GetLaunchMode(static_cast<int32>(v.size()), v.data()), c.mode);
  }
  // The index lets an option take its value along: -pref moves i from 0 to 1, so a caller's loop
  // steps over the file name that follows. An empty argument counts as an option too, which keeps
  // it from being opened as a document.
  int32 i = 0;
  EXPECT_EQ(IsLaunchOption("-pref", &i), 1);
  EXPECT_EQ(i, 1) << "past the file name";
  EXPECT_EQ(IsLaunchOption("", &i), 1);
  EXPECT_EQ(IsLaunchOption("a.vi", &i), 0);
}

TEST(SystemVersion, TableAndTexts) {
  struct Case {
    bool nt;
    int32 major, minor;
    bool allowed;
    const char *name;
  } cases[] = {{true, 3, 50, false, "Windows NT"}, {true, 3, 51, true, "Windows NT"}, {true, 4, 0, true, "Windows NT"},
               {false, 3, 95, false, "Windows 98"}, {false, 4, 0, true, "Windows 95"}, {false, 4, 10, true, "Windows 98"}};
  for (const Case &c : cases) {
    EXPECT_EQ(SystemVersionAllowed(c.nt, c.major, c.minor), c.allowed) << c.major << "." << c.minor;
    // The reported version has to be set before ReadSystemVersion, and the texts are asked for
    // after it.
    kxplat::SetReportedVersion(c.nt, c.major, c.minor);
    ReadSystemVersion();
    uInt8 text[256];
    GetOSNameText(text);
    // The texts are length-prefixed: byte 0 holds the length and the characters start at byte 1,
    // so the string is built from both.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text + 1), text[0]), c.name);
  }
  // The last row of the table, 4.10, is still the version in force here.
  uInt8 text[256];
  GetOSVersionText(text);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(text + 1), text[0]), "4.10");
  EXPECT_EQ(GetOSNameText(nullptr), nullptr);
  // Leaves NT 5.0 reported and read, so later tests do not run under the table's last row.
  kxplat::SetReportedVersion(true, 5, 0);
  ReadSystemVersion();
}

class LaunchArgs : public WindowLayerTest {};

TEST_F(LaunchArgs, DocumentsArePostedInOrderAndBadOnesSkipped) {
  kx::SetDebugging(true);
  SetFileDebuggingMode(0);
  kx::ClearRaisedFailures();
  // More names than a path can hold is not a path.
  std::string tooLong = "C:";
  for (int i = 0; i < 33000; ++i) tooLong += "\\a";
  // Six arguments give two documents: -pref takes conf.ini with it, the empty one is passed over,
  // and the overlong one fails to convert. The failure must not stop the loop, as two.vi comes
  // after it.
  const char *args[] = {"-pref", "conf.ini", "C:\\a\\one.vi", "", tooLong.c_str(), "/tmp/two.vi"};
  std::vector<CStr> v;
  for (const char *a : args) v.push_back(const_cast<CStr>(a));
  EXPECT_EQ(GetLaunchArgs(static_cast<int32>(v.size()), v.data()), 0);
  std::vector<std::string> paths;
  WEvent e;
  int32 ends = 0;
  while (WGetQueuedEvent(&e)) {
    if (e.kind == weEndLaunchArgs) {
      ++ends;
      continue;
    }
    ASSERT_EQ(e.kind, weOpenDocument);
    EXPECT_EQ(e.window, gAppWind);
    Path p = nullptr;
    int16 zero = 1;
    int32 window = 0;
    // The event data is packed: the path in bytes 0 to 3, a 16-bit zero in bytes 4 and 5, the
    // window number from byte 6. That last offset is not a multiple of four, hence memcpy instead
    // of a cast.
    std::memcpy(&p, e.data, 4);
    std::memcpy(&zero, reinterpret_cast<uint8 *>(e.data) + 4, 2);
    std::memcpy(&window, reinterpret_cast<uint8 *>(e.data) + 6, 4);
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(window, -2);
    LStrHandle h = nullptr;
    FPathToAZString(p, &h);
    paths.emplace_back(reinterpret_cast<char *>((*h)->str), std::size_t((*h)->cnt));
    // Whoever takes the event disposes of its path; the text handle made here is separate and goes
    // too.
    AZDisposeHandle(reinterpret_cast<UHandle>(h));
    FDisposePath(p);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"C:\\a\\one.vi", "C:\\tmp\\two.vi"}));
  EXPECT_EQ(ends, 1) << "one end-of-arguments event, last";
  bool reported = false;
  // rfind with position 0 matches at the start of the text only.
  for (const auto &f : kx::RaisedFailures())
    reported = reported || f.text.rfind("couldn't convert arg \"C:\\a\\a", 0) == 0;
  EXPECT_TRUE(reported);
  kx::SetDebugging(false);
}

// A copy that finds another running but gets no answer makes six attempts
// with five waits of a second (on the test clock), then ends saying so.
class SingleInstance : public WindowLayerTest {
 protected:
  void SetUp() override {
    WindowLayerTest::SetUp();
    runtime_ = std::make_unique<kxtest::EnvFolder>("XDG_RUNTIME_DIR");
    ASSERT_FALSE(runtime_->Path().empty());
  }
  // Undoes SetUp in reverse: the instance lock is let go while the runtime folder is still in
  // place, and the window layer goes last.
  void TearDown() override {
    ReleaseInstanceLock();
    runtime_.reset();
    WindowLayerTest::TearDown();
  }
  std::unique_ptr<kxtest::EnvFolder> runtime_;
};

TEST_F(SingleInstance, SixAttemptsThenANonZeroEndWithAMessage) {
  kxplat::InstanceLock first;  // a first copy that never answers
  std::string why;
  ASSERT_EQ(first.TryAcquire("Kestrix", &why), kxplat::InstanceLockResult::Acquired);
  kx::ClearRaisedFailures();
  kxplat::StartTestClock(1000);
  const std::uint32_t before = kxplat::TickCountMs();
  // WinMain gets a writable array, not a literal, as its command line.
  char line[] = "doc.vi";
  EXPECT_EQ(WinMain(1, 0, line, 1), kExitHandOverFailed);
  EXPECT_EQ(kxplat::TickCountMs() - before, 5000u) << "five waits of a second";
  bool said = false;
  for (const auto &f : kx::RaisedFailures())
    said = said || f.text.find("did not take the documents after 6 attempts") != std::string::npos;
  EXPECT_TRUE(said);
  kxplat::StopTestClock();
  // With the first copy gone the lock is free again.
  first.Release();
  EXPECT_EQ(OtherInstanceRunning(), 0);
}

}  // namespace

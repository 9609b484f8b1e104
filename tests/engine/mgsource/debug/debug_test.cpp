/*
 * Checks the debugging layer through what it leaves behind: the log of raised failures, the text
 * sent to the debugger output, the debug file on disk and the rows of the debugging window. The
 * switches behind these, such as the debugging flag, file mode, sink, app folder and window host,
 * belong to the process, so fixtures and tests that change them put them back. Zones are set up
 * once before the first test, since the list helper and the file tests work on managed memory. The
 * window tests replace the platform with a recording host whose fixed font sizes make the expected
 * layouts computable.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dbgwindow.h"
#include "debugger.h"
#include "appfolder.h"
#include "debugtools.h"
#include "failurelog.h"
#include "mgconfig.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "pool.h"
#include "testenv.h"

using kx::RaisedFailure;
namespace fs = std::filesystem;

namespace {

class ZonesEnvironment : public testing::Environment {
  void SetUp() override { ASSERT_EQ(InitMemoryZones(), mgNoErr); }
};
// Registration has to happen before the tests start, hence a static initializer; gtest owns the
// environment and deletes it, so nothing here may.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

// The context is the fixture's vector. The text is copied into a string of its own, so the view
// need not outlive the call.
void CaptureText(std::string_view text, void *context) {
  static_cast<std::vector<std::string> *>(context)->emplace_back(text);
}

// Captures what reaches the debugger output, with debugging on, and puts the
// switches back afterwards.
class DebugOutput : public testing::Test {
 protected:
  // File mode 0 keeps printed lines off the disk unless a test asks for a copy.
  void SetUp() override {
    kxplat::SetDebugOutputSink(CaptureText, &debugger_);
    kx::SetDebugging(true);
    SetFileDebuggingMode(0);
  }
  void TearDown() override {
    ExitDebugging();  // closes the debug file
    kx::SetDebugging(false);
    SetFileDebuggingMode(1);
    SetFailureStrings(nullptr);
    SetDebugVersionText(nullptr);
    kx::SetAppFolderOverride("");
    // The sink holds a pointer into this fixture, so it must be gone before the fixture is
    // destroyed.
    kxplat::SetDebugOutputSink(nullptr, nullptr);
  }
  // One element for each call of the sink, so a test can check how lines were divided as well as
  // their text.
  std::vector<std::string> debugger_;
};

std::vector<std::string> Texts(RaisedFailure::Kind kind) {
  std::vector<std::string> out;
  for (const auto &r : kx::RaisedFailures())
    if (r.kind == kind) out.push_back(r.text);
  return out;
}

// Builds the packed form: a four-byte count, then each string as a length byte and its bytes
// without a terminator. {"", "A %y"} takes 4 + 1 + 5 = 10 bytes. One length byte limits a string
// to 255 bytes, and the caller disposes of the handle.
CPStrHandle MakeList(const std::vector<std::string> &strings) {
  int32 size = 4;
  for (const auto &s : strings) size += 1 + static_cast<int32>(s.size());
  auto h = reinterpret_cast<CPStrHandle>(AZNewHandle(size));
  (*h)->cnt = static_cast<int32>(strings.size());
  uInt8 *p = (*h)->str;
  for (const auto &s : strings) {
    *p = static_cast<uInt8>(s.size());
    std::memcpy(p + 1, s.data(), s.size());
    p += 1 + s.size();
  }
  return h;
}

// Binary mode keeps carriage returns visible to the comparison. A file that cannot be opened reads
// as an empty string.
std::string ReadFile(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// mkdtemp replaces the X characters in place, so it needs a writable buffer and not a literal. The
// caller removes the folder.
fs::path MakeTempFolder() {
  std::string templ_text = kxtest::TempRoot() + "/kxdebugXXXXXX";
  char *templ = templ_text.data();
  return fs::path(mkdtemp(templ));
}

// ---- Failure reports ---------------------------------------------------------

TEST(FailureReport, ReportsAreRecordedShownAndReturnWhenContinuing) {
  // Code 0 means no error: even with a message given, nothing is recorded and the result is 0.
  EXPECT_EQ(DBMgErr("x/y/memory.cpp", 12, 0, "nothing"), 0);
  EXPECT_TRUE(kx::RaisedFailures().empty());

  EXPECT_EQ(DBMgErr("x/y/memory.cpp", 12, 3, nullptr), 1);
  EXPECT_EQ(DBAssert("a\\b\\heap.cpp", 40, "size > 0"), 0);
  EXPECT_EQ(DBFail("f.cpp", 7), 0);
  auto raised = kx::RaisedFailures();
  // Reports sit at indexes 0, 2 and 4, each followed by its alert at 1, 3 and 5.
  ASSERT_EQ(raised.size(), 6u);  // each report and its alert
  EXPECT_EQ(raised[0].kind, RaisedFailure::ManagerError);
  // The record keeps only the name after the last slash or backslash, while the alert text below
  // shows the whole path.
  EXPECT_EQ(raised[0].file, "memory.cpp");
  EXPECT_EQ(raised[0].line, 12);
  EXPECT_EQ(raised[0].code, 3);
  EXPECT_EQ(raised[1].kind, RaisedFailure::Alert);
  const std::string tail =
      "\r\n\r\nRecord this information and contact Quorvan for Technical Support.";
  // A null message leaves nothing between its two blanks, hence the double space after the colon.
  EXPECT_EQ(raised[1].text, "Error #3:  \"x/y/memory.cpp\" line 12" + tail);
  EXPECT_EQ(raised[2].file, "heap.cpp");
  EXPECT_EQ(raised[3].text, "Failure size > 0: \"a\\b\\heap.cpp\" line 40" + tail);
  // A missing message leaves the word, a blank and the colon.
  EXPECT_EQ(raised[5].text, "Failure : \"f.cpp\" line 7" + tail);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::ManagerError, 3), 1);
  // DBAssert and DBFail both count as assertions.
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 2);
}

TEST(FailureReport, EndsTheProcessWithCode1UnlessContinuing) {
  // The statement runs in a child process, so turning continuation off there does not reach the
  // other tests. The pattern is matched against the child's standard error.
  EXPECT_EXIT(
      {
        kx::SetContinueAfterFailure(false);
        DBFail("f.cpp", 1);
      },
      testing::ExitedWithCode(1), "Failure : \"f.cpp\" line 1");
  EXPECT_EXIT(
      {
        kx::SetContinueAfterFailure(false);
        DBMgErr("g.cpp", 2, 74, "zone");
      },
      testing::ExitedWithCode(1), "Error #74: zone \"g.cpp\" line 2");
}

TEST(FailureReport, ThePendingMemoryFullConditionIsShownFirst) {
  // The 16 MB request is made to fail, which leaves the memory-full condition pending. The pool is
  // put back before the report is made.
  kxplat::PoolFailAfter(kxplat::PoolDefault(), 0);
  EXPECT_EQ(AZNewPtr(1 << 24), nullptr);
  kxplat::PoolFailAfter(kxplat::PoolDefault(), -1);
  // Empties the log so that the alerts counted below come from the assertion call alone; the
  // pending condition survives this.
  kx::ClearRaisedFailures();
  DBAssert("m.cpp", 3, "after");
  const auto alerts = Texts(RaisedFailure::Alert);
  // The first alert is the memory-full one, the second the assertion's own. Showing the condition
  // also uses it up, as the last check proves.
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[1].rfind("Failure after:", 0), 0u);
  EXPECT_FALSE(MemFullPending(nullptr));
}

TEST_F(DebugOutput, RegisteredFormatsReplaceTheBuiltInOnes) {
  // The literal is split because \x would otherwise take the 5 as another hex digit; 3 is the
  // length byte.
  const uInt8 version[] = "\x03" "5.1";
  SetDebugVersionText(version);
  // The first entry serves manager errors and the second assertions. Arguments arrive as code,
  // message, file, line and version, with no code for an assertion; %p takes a length-prefixed
  // string.
  CPStrHandle formats = MakeList({"E%ld [%s] %s:%ld v%p", "A [%s] %s:%ld v%p"});
  SetFailureStrings(formats);
  AZDisposeHandle(reinterpret_cast<UHandle>(formats));  // the formats were copied
  DBMgErr("m.cpp", 5, 42, "why");
  DBAssert("n.cpp", 6, "what");

  // An empty entry keeps the built-in format of its report; a format that
  // the formatter refuses falls back to it too, without a second alert.
  formats = MakeList({"", "A %y"});
  SetFailureStrings(formats);
  AZDisposeHandle(reinterpret_cast<UHandle>(formats));
  DBMgErr("m.cpp", 7, 2, nullptr);
  DBAssert("n.cpp", 8, "x");

  SetFailureStrings(nullptr);
  DBAssert("n.cpp", 9, "y");

  const auto alerts = Texts(RaisedFailure::Alert);
  // Two alerts from the first list, two from the second and one after the formats were removed.
  ASSERT_EQ(alerts.size(), 5u);
  EXPECT_EQ(alerts[0], "E42 [why] m.cpp:5 v5.1");
  EXPECT_EQ(alerts[1], "A [what] n.cpp:6 v5.1");
  EXPECT_EQ(alerts[2].rfind("Error #2:  \"m.cpp\" line 7\r\n", 0), 0u);
  EXPECT_EQ(alerts[3].rfind("Failure x: \"n.cpp\" line 8\r\n", 0), 0u);
  EXPECT_EQ(alerts[4].rfind("Failure y: \"n.cpp\" line 9\r\n", 0), 0u);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 4);  // three reports and the formatter's
  // Each report ends at the debugger's break point.
  EXPECT_EQ(Texts(RaisedFailure::DebugLine).size(), 5u);
  EXPECT_EQ(Texts(RaisedFailure::DebugLine)[0], "StopHere: From DebugStr");
}

// ---- Debug lines -------------------------------------------------------------

TEST_F(DebugOutput, NothingIsPrintedWhileDebuggingIsOff) {
  // The fixture switched debugging on, so this test has to undo that first.
  kx::SetDebugging(false);
  EXPECT_EQ(DBPrintf("x %ld", 1), 0);
  EXPECT_STREQ(DBSPrintf("y"), "");
  EXPECT_EQ(DBError("f.cpp", 1, "e"), 0);
  EXPECT_EQ(StopHere("s"), 0);
  EXPECT_TRUE(debugger_.empty());
  EXPECT_TRUE(kx::RaisedFailures().empty());
}

TEST_F(DebugOutput, LinesReachTheDebuggerWithALineFeedAndAreCounted) {
  const uInt8 name[] = {3, 'a', 'b', 'c'};
  // The result is a running count of lines that may have started in earlier tests, so later values
  // are compared relative to it.
  const int32 first = DBPrintf("%p=%ld %s", name, 42, "ok");
  EXPECT_GT(first, 0);
  EXPECT_EQ(DBWarn("w.cpp", 3, "raw %d text"), 0);  // passed on unformatted
  EXPECT_EQ(StopHere(nullptr), 0);
  EXPECT_EQ(StopHere("here"), 0);
  // DBWarn and the two StopHere calls each counted one line although they return 0; this empty
  // line is the fourth after the first.
  EXPECT_EQ(DBPrintf(""), first + 4);
  EXPECT_EQ(debugger_, (std::vector<std::string>{"abc=42 ok\n", "raw %d text\n", "StopHere: \n",
                                                 "StopHere: here\n", "\n"}));
  EXPECT_STREQ(DBSPrintf("%ld-%s", 7, "x"), "7-x");
}

TEST_F(DebugOutput, ALongLineIsCutAt512Bytes) {
  const std::string longText(700, 'q');
  DBPrintf("%s", longText.c_str());
  ASSERT_EQ(debugger_.size(), 1u);
  // The limit applies to the text; the line feed comes on top, making 513 bytes.
  EXPECT_EQ(debugger_[0], std::string(512, 'q') + "\n");
  EXPECT_EQ(std::strlen(DBSPrintf("%s", longText.c_str())), 512u);
}

TEST_F(DebugOutput, APrintFromInsidePrintingPrintsNothing) {
  // The formatter reports the bad conversion; the report's own debug line
  // would be a print inside this one.
  DBPrintf("before %y after");
  // The report is still recorded even though its debug line is suppressed.
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 1);
  ASSERT_EQ(debugger_.size(), 1u);
  EXPECT_EQ(debugger_[0].rfind("before ", 0), 0u);
}

TEST_F(DebugOutput, EachThreadFormatsIntoItsOwnBuffer) {
  // Each round meets twice. After the first meeting both threads have formatted, so a shared
  // buffer would hold the wrong text for one of them; the second keeps either from formatting
  // again while the other still compares.
  std::barrier both(2);
  std::string seen[2];
  auto run = [&](int who) {
    for (int i = 0; i < 200; ++i) {
      const CStr text = DBSPrintf("%s %ld", who ? "second" : "first", i);
      both.arrive_and_wait();  // the other thread has formatted too
      // Keeps only the first mismatch. Each thread writes its own element, and the main thread
      // reads both after the join, so an empty string means no mismatch.
      if (seen[who].empty() && text != std::string(who ? "second " : "first ") + std::to_string(i))
        seen[who] = text;
      both.arrive_and_wait();
    }
  };
  std::thread other(run, 1);
  run(0);
  other.join();
  EXPECT_EQ(seen[0], "");
  EXPECT_EQ(seen[1], "");
}

// ---- The debug file ----------------------------------------------------------

TEST_F(DebugOutput, LinesAreCopiedToTheDebugFileWithCarriageReturns) {
  const fs::path folder = MakeTempFolder();
  kx::SetAppFolderOverride(folder.string());
  {
    // Old content that must vanish when the debug file is opened.
    std::ofstream old(folder / "dprintf.txt");
    old << "left over from an earlier run\n";
  }
  // Mode 2 flushes after every line, which lets the file be read while still open. The line
  // written in mode 1 is checked only after ExitDebugging has closed the file.
  SetFileDebuggingMode(2);
  DBPrintf("one %ld", 1);
  EXPECT_TRUE(DebugFileIsOpen());
  EXPECT_EQ(ReadFile(folder / "dprintf.txt"), "one 1\r\n");  // flushed at once
  SetFileDebuggingMode(1);
  DBTrace("t.cpp", 9, "two");
  SetFileDebuggingMode(0);
  DBPrintf("not copied");
  ExitDebugging();
  EXPECT_FALSE(DebugFileIsOpen());
  EXPECT_EQ(ReadFile(folder / "dprintf.txt"), "one 1\r\ntwo\r\n");
  EXPECT_EQ(debugger_.back(), "not copied\n");
  fs::remove_all(folder);
}

TEST_F(DebugOutput, ADebugFileThatCannotBeMadeSwitchesCopyingOff) {
  kx::SetAppFolderOverride("/nonexistent/kx/folder");
  SetFileDebuggingMode(1);
  DBPrintf("first");
  // The failed creation resets the mode, so the second line does not try again.
  EXPECT_EQ(GetFileDebuggingMode(), 0);
  EXPECT_FALSE(DebugFileIsOpen());
  DBPrintf("second");
  // The complaint was a print inside a print: only the two lines show.
  EXPECT_EQ(debugger_, (std::vector<std::string>{"first\n", "second\n"}));

  // Outside a print the complaint itself is printed, once.
  debugger_.clear();
  SetFileDebuggingMode(1);
  DBError("e.cpp", 1, "third");
  // The line itself goes out first and the complaint follows it.
  EXPECT_EQ(debugger_, (std::vector<std::string>{"third\n", " Can't create dprintf.txt\n"}));
  EXPECT_EQ(GetFileDebuggingMode(), 0);
}

TEST(AppFolderFile, CreatesOrEmptiesTheFile) {
  const fs::path folder = MakeTempFolder();
  kx::SetAppFolderOverride(folder.string());
  FileDesc fd = nullptr;
  // Either pointer being null is refused before any file is touched.
  EXPECT_EQ(CreateAppFolderFile(nullptr, &fd), mgArgErr);
  EXPECT_EQ(CreateAppFolderFile("x.txt", nullptr), mgArgErr);
  {
    std::ofstream old(folder / "x.txt");
    old << "an earlier text";
  }
  ASSERT_EQ(CreateAppFolderFile("x.txt", &fd), mgNoErr);
  int32 written = 0;
  EXPECT_EQ(FMWrite(fd, 3, &written, "abc"), mgNoErr);
  EXPECT_EQ(FMClose(fd), mgNoErr);
  EXPECT_EQ(ReadFile(folder / "x.txt"), "abc");  // emptied, then written
  // The file manager's own errors come back unchanged.
  kx::SetAppFolderOverride((folder / "missing").string());
  EXPECT_EQ(CreateAppFolderFile("x.txt", &fd), fNotFound);
  // The descriptor still held the closed file's value, so null here shows that a failure clears
  // it.
  EXPECT_EQ(fd, nullptr);
  kx::SetAppFolderOverride("");
  fs::remove_all(folder);
}

TEST_F(DebugOutput, StartReadsTheDebuggingSetting) {
  const fs::path folder = MakeTempFolder();
  const std::string ini = (folder / "kx.ini").string();
  {
    std::ofstream out(ini);
    out << "[Kestrix]\ndebugging = yes\n";
  }
  // Copied before CfgInit replaces the path, so that the original settings can be loaded again at
  // the end.
  const std::string savedPath = CfgPath();
  char pref[] = "-pref";
  // argv needs writable, terminated characters, hence a copy with a zero appended.
  std::vector<char> name(ini.begin(), ini.end());
  name.push_back(0);
  char *argv[] = {pref, name.data()};
  CfgInit(2, argv);
  // The fixture left the flag on; clearing it makes sure that the value seen next comes from the
  // file.
  kx::SetDebugging(false);
  EXPECT_EQ(InitDebugging(), mgNoErr);
  EXPECT_TRUE(kx::Debugging());
  {
    // Opening for output empties the file, so the debugging key is gone and only the section
    // remains.
    std::ofstream out(ini);
    out << "[Kestrix]\r\n";  // missing: the flag keeps its value
  }
  EXPECT_EQ(InitDebugging(), mgNoErr);
  EXPECT_TRUE(kx::Debugging());
  const int32 count = DBPrintf("under the debug mutex");
  EXPECT_EQ(DBPrintf("again"), count + 1);
  ExitDebugging();
  char *restore[] = {pref, const_cast<char *>(savedPath.c_str())};
  CfgInit(2, restore);
  fs::remove_all(folder);
}

// ---- The debugging window ------------------------------------------------------

// A window platform that records what the debugging window asks of it.
class FakeHost : public kx::DebugWindowHost {
 public:
  void FontMetrics(int16 *lineHeight, int16 widths[256]) override {
    *lineHeight = 10;
    for (int i = 0; i < 256; ++i) widths[i] = 5;
    widths[static_cast<unsigned char>('W')] = 20;
  }
  bool Create(ConstCStr title, const Rect &b, int32 style) override {
    // Counted even when the window is refused, so a test can tell a retry from a single attempt.
    ++creates;
    this->title = title;
    bounds = b;
    this->style = style;
    return !refuse;
  }
  void Destroy() override { ++destroys; }
  // A nesting depth, not a total: drawing finds exactly 1 only inside one begin and end pair.
  void BeginDrawing() override { ++setups; }
  void EndDrawing() override { --setups; }
  void DrawTextBox(const Rect &box, const uInt8 *text, int32 n, uInt32 fg, uInt32 bg) override {
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(fg, 0u);
    EXPECT_EQ(bg, 0xFFFFFFu);
    drawn.push_back({box, std::string(reinterpret_cast<const char *>(text), n)});
  }
  struct Drawn {
    Rect box;
    std::string text;
  };
  std::vector<Drawn> drawn;
  std::string title;
  Rect bounds{};
  int32 style = 0;
  int creates = 0, destroys = 0, setups = 0;
  bool refuse = false;
};

class DebugWindow : public testing::Test {
 protected:
  void SetUp() override { kx::SetDebugWindowHost(&host_); }
  // The host is a member of the fixture, so the window code must let go of it before it is
  // destroyed.
  void TearDown() override { kx::SetDebugWindowHost(nullptr); }
  static std::vector<std::string> RowTexts() {
    std::vector<std::string> out;
    for (const auto &r : kx::DebugWindowRows()) out.push_back(r.text);
    return out;
  }
  FakeHost host_;
};

TEST(DebugWindowWithoutPlatform, MessagesAreDropped) {
  kx::SetDebugWindowHost(nullptr);
  EXPECT_EQ(DbgPrintf("nowhere"), 0);
  EXPECT_FALSE(kx::DebugWindowIsOpen());
}

TEST_F(DebugWindow, OpensOnTheFirstMessageAndNumbersEachOne) {
  EXPECT_EQ(DbgPrintf("hello %ld", 5), 0);
  ASSERT_TRUE(kx::DebugWindowIsOpen());
  EXPECT_EQ(host_.title, "Debugging window");
  EXPECT_EQ(host_.style, 12);
  EXPECT_EQ(host_.bounds.top, 40);
  EXPECT_EQ(host_.bounds.left, 40);
  // 24 rows of 10 below the top edge at 40 give 280; the width is 540 - 40 = 500.
  EXPECT_EQ(host_.bounds.bottom, 40 + 24 * 10);
  EXPECT_EQ(host_.bounds.right, 540);
  DbgPrintf("second");
  EXPECT_EQ(RowTexts(), (std::vector<std::string>{"0000: hello 5", "0001: second"}));
  // Each message drew just its own row; a full redraw on the second would have made three entries.
  ASSERT_EQ(host_.drawn.size(), 2u);  // only the new rows
  EXPECT_EQ(host_.drawn[1].box.top, 10);
  EXPECT_EQ(host_.drawn[1].box.bottom, 20);
  EXPECT_EQ(host_.drawn[1].box.left, 0);
  EXPECT_EQ(host_.drawn[1].box.right, 480);  // 500 - 2 line heights
}

TEST_F(DebugWindow, LongMessagesBreakAtTheWidthIntoAtMostEightLines) {
  // Room: 480 - 10 (template left) - 30 (the prefix) = 440, 88 bytes of 5.
  DbgPrintf("%s", std::string(200, 'a').c_str());
  auto rows = kx::DebugWindowRows();
  // 200 bytes break into 88 + 88 + 24. Continuation rows are indented by 30, the six prefix bytes
  // at 5 each, so they line up with the first row's text.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].text, "0000: " + std::string(88, 'a'));
  EXPECT_EQ(rows[0].indent, 0);
  EXPECT_EQ(rows[1].text, std::string(88, 'a'));
  EXPECT_EQ(rows[1].indent, 30);
  EXPECT_EQ(rows[2].text, std::string(24, 'a'));
  // Wide bytes: 22 a line; 500 of them would need 23 lines.
  DbgPrintf("%s", std::string(500, 'W').c_str());
  rows = kx::DebugWindowRows();
  // 440 / 20 gives 22 bytes a row, so eight rows hold 176 of the 500 and the rest is dropped.
  ASSERT_EQ(rows.size(), 3u + 8u);
  EXPECT_EQ(rows[3].text, "0001: " + std::string(22, 'W'));
  for (size_t r = 4; r < rows.size(); ++r) EXPECT_EQ(rows[r].text, std::string(22, 'W'));
}

TEST_F(DebugWindow, The25thLineScrollsTheOldestOut) {
  // Fills the window exactly, numbers 0000 to 0023, without scrolling.
  for (int i = 0; i < 24; ++i) DbgPrintf("m");
  EXPECT_EQ(RowTexts().front(), "0000: m");
  host_.drawn.clear();
  DbgPrintf("m");
  const auto rows = RowTexts();
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_EQ(rows.front(), "0001: m");
  EXPECT_EQ(rows.back(), "0024: m");
  // Scrolling moves every row, so all 24 are drawn again, the last at 23 * 10 = 230.
  ASSERT_EQ(host_.drawn.size(), 24u);  // all rows redrawn
  EXPECT_EQ(host_.drawn[0].text, "0001: m");
  EXPECT_EQ(host_.drawn[23].box.top, 230);
}

TEST_F(DebugWindow, EventsRedrawAndCloseAndANewWindowStartsAtZero) {
  DbgPrintf("a");
  DbgPrintf("b");
  host_.drawn.clear();
  // Event 14 redraws all rows from the stored text, and 15 further down closes the window.
  kx::DebugWindowEvent(14);
  ASSERT_EQ(host_.drawn.size(), 2u);
  EXPECT_EQ(host_.drawn[0].text, "0000: a");
  kx::DebugWindowEvent(3);  // ignored
  EXPECT_TRUE(kx::DebugWindowIsOpen());
  kx::DebugWindowEvent(15);
  EXPECT_FALSE(kx::DebugWindowIsOpen());
  EXPECT_EQ(host_.destroys, 1);
  DbgPrintf("c");
  EXPECT_EQ(RowTexts(), (std::vector<std::string>{"0000: c"}));
  DbgPrintf(nullptr);  // closes too
  EXPECT_FALSE(kx::DebugWindowIsOpen());
  EXPECT_EQ(host_.destroys, 2);
}

TEST_F(DebugWindow, AWindowThatCannotBeMadeIsTriedAgainNextTime) {
  // The refused message is lost, not queued, and uses up no number: the next one to be shown is
  // still 0000.
  host_.refuse = true;
  DbgPrintf("lost");
  EXPECT_FALSE(kx::DebugWindowIsOpen());
  host_.refuse = false;
  DbgPrintf("shown");
  EXPECT_EQ(host_.creates, 2);
  EXPECT_EQ(RowTexts(), (std::vector<std::string>{"0000: shown"}));
}

}  // namespace

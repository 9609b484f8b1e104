// Window timers, the clipboard, the alert and the small services.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "clock.h"
#include "hostpath.h"
#include "mgpath.h"
#include "testenv.h"
#include "memzone.h"
#include "mgerrors.h"
#include "mgstring.h"
#include "wmfixture.h"
#include "wservices.h"

using namespace kxplat;
using namespace winfix;

namespace {

// Exercises timers, the clipboard, the alert, program starts, the help viewer and small manager
// queries through the engine's own calls, then checks what the system side recorded. Each test
// starts with one visible window, w, whose earlier events have been pumped and cleared. Most timer
// tests run on a test clock: they advance it, call WCheckTimers to queue what is due, and read the
// queue. Clipboard tests put text in on one side and read it on the other, since the engine's line
// breaks and the system's differ.
const auto *gEnv = testing::AddGlobalTestEnvironment(new Env);

class ServicesTest : public WindowManagerTest {
 protected:
  void SetUp() override {
    WindowManagerTest::SetUp();
    w = Make(kWDocFrame, Rect{100, 100, 200, 200});
    Pump();
    // Making and showing the window delivers events of its own; dropping them leaves just what the
    // test causes.
    SeenEvents().clear();
  }
  void TearDown() override {
    // Tests that did not start the test clock pass through here too. It stops before the base
    // teardown, which disposes of the timer occurrence.
    StopTestClock();
    WindowManagerTest::TearDown();
  }
  // The ids of the queued timer events, in queue order (taken off).
  static std::vector<int32> QueuedTimerIds() {
    std::vector<int32> ids;
    WEvent e;
    // Events of other kinds are taken off and dropped, so the queue is empty afterwards.
    while (WTakeAnyQueuedEvent(&e))
      if (e.kind == weTimer) ids.push_back(e.data[0]);
    return ids;
  }
  Wind w = nullptr;
};

// The block is a four-byte count followed by the characters, with no terminator: "x" takes 5
// bytes. The caller disposes of the handle.
LStrHandle Text(const std::string &s) {
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(static_cast<int32>(4 + s.size())));
  (**h).cnt = static_cast<int32>(s.size());
  std::memcpy((**h).str, s.data(), s.size());
  return h;
}
std::string Str(LStrHandle h) { return std::string(reinterpret_cast<const char *>((**h).str), (**h).cnt); }
void Dispose(LStrHandle h) { DSDisposeHandle(reinterpret_cast<UHandle>(h)); }

// What another program puts on the clipboard.
// Another program's clipboard: text as a memory block, a picture as a
// bitmap (the clipboard takes only bitmaps under CF_BITMAP).
void PutForeign(UINT format, const std::string &bytes) {
  ASSERT_TRUE(OpenClipboard(0));
  // For a bitmap the bytes argument is ignored and a small bitmap is put there instead.
  EmptyClipboard();
  if (format == CF_BITMAP) {
    SetClipboardData(format, CreateBitmap(8, 8, 1, 1, nullptr));
    CloseClipboard();
    return;
  }
  // One byte more than the text, for the terminator. The size comes from the string, so zero bytes
  // inside it are copied as well.
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<DWORD>(bytes.size() + 1));
  char *p = static_cast<char *>(GlobalLock(block));
  std::memcpy(p, bytes.c_str(), bytes.size() + 1);
  GlobalUnlock(block);
  // The clipboard owns the block from here on, so it is not freed.
  SetClipboardData(format, block);
  CloseClipboard();
}

// Returns the whole block, terminator included, so a test can check the exact size. An empty
// result means no text is there, which differs from a clipboard that could not be opened.
std::string ClipboardBytes() {
  std::string out;
  if (!OpenClipboard(0)) return "(not open)";
  if (const HANDLE h = GetClipboardData(CF_TEXT)) {
    out.assign(static_cast<const char *>(GlobalLock(h)), GlobalSize(h));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return out;
}

TEST_F(ServicesTest, TimersFireByDueTimeAndTimersDueTogetherInStartOrder) {
  StartTestClock(1000);
  EXPECT_EQ(WStartTimer(w, 100, 1), 1);
  EXPECT_EQ(WStartTimer(w, 100, 2), 1);
  EXPECT_EQ(WStartTimer(w, 50, 3), 1);
  EXPECT_EQ(WStartTimer(w, 100, 4), 1);
  EXPECT_EQ(WStartTimer(gAppWind, 100, 1), 1);  // the same id on another window
  EXPECT_EQ(WCheckTimers(), 0);
  AdvanceTestClock(49);
  // 49 ms after the start is one short of the earliest due time; the next millisecond reaches it
  // exactly, and that is enough to fire.
  EXPECT_EQ(WCheckTimers(), 0);
  AdvanceTestClock(1);
  EXPECT_EQ(WCheckTimers(), 1);
  AdvanceTestClock(50);
  EXPECT_EQ(WCheckTimers(), 4);
  // Id 3 is due at 50 and comes first although it was started third. The others share 100 and keep
  // their start order; the last 1 belongs to gAppWind.
  EXPECT_EQ(QueuedTimerIds(), (std::vector<int32>{3, 1, 2, 4, 1}));
  uInt32 due;
  // Fired timers leave the list, and an empty list has no occurrence set.
  EXPECT_FALSE(WTimerOccurrenceTime(&due));
}

// Restarting a pending id returns 0 and changes nothing. At 50 ms the second start would have made
// it due at 60 and the third at 550; it stays silent at 70 and fires at 100, as first asked.
TEST_F(ServicesTest, ADuplicateIdKeepsItsDueTime) {
  StartTestClock(1000);
  EXPECT_EQ(WStartTimer(w, 100, 7), 1);
  AdvanceTestClock(50);
  EXPECT_EQ(WStartTimer(w, 10, 7), 0);
  EXPECT_EQ(WStartTimer(w, 500, 7), 0);
  AdvanceTestClock(20);
  EXPECT_EQ(WCheckTimers(), 0);
  AdvanceTestClock(30);
  EXPECT_EQ(WCheckTimers(), 1);
  EXPECT_EQ(WStartTimer(w, 10, 7), 1);  // gone once fired: a new one
}

TEST_F(ServicesTest, KillingTheEarliestMovesTheOccurrence) {
  StartTestClock(1000);
  const uInt32 now = TickCountMs();
  // The later timer is started first, so the occurrence has to follow the earliest due time and
  // not the order of starting.
  WStartTimer(w, 200, 2);
  WStartTimer(w, 100, 1);
  uInt32 due = 0;
  ASSERT_TRUE(WTimerOccurrenceTime(&due));
  EXPECT_EQ(due, now + 100);
  EXPECT_EQ(WKillTimer(w, 1), 1);
  ASSERT_TRUE(WTimerOccurrenceTime(&due));
  EXPECT_EQ(due, now + 200);
  EXPECT_EQ(WKillTimer(w, 1), 0);
  EXPECT_EQ(WKillTimer(w, 2), 1);
  EXPECT_FALSE(WTimerOccurrenceTime(&due));
  // A window's end takes its timers along.
  WStartTimer(w, 10, 3);
  WStartTimer(gAppWind, 20, 4);
  // Had id 3 stayed, the occurrence would be at 10; it moves to the other window's timer at 20.
  WKillWindowTimers(w);
  ASSERT_TRUE(WTimerOccurrenceTime(&due));
  EXPECT_EQ(due, now + 20);
}

TEST_F(ServicesTest, DueTimesHoldAcrossTheWrapOfTheTickCount) {
  // The clock starts 30 ms before the largest 32-bit count. The second due time, 60 ms on, wraps
  // to 29, so a plain comparison would take it for long past and fire it in the first check. It
  // must hold at 55 ms and fire at 65.
  StartTestClock(0xFFFFFFFFll - 30);
  WStartTimer(w, 20, 1);  // due before the count wraps
  WStartTimer(w, 60, 2);  // due after it
  AdvanceTestClock(25);
  EXPECT_EQ(WCheckTimers(), 1);
  AdvanceTestClock(30);
  EXPECT_EQ(WCheckTimers(), 0);
  AdvanceTestClock(10);
  EXPECT_EQ(WCheckTimers(), 1);
  EXPECT_EQ(QueuedTimerIds(), (std::vector<int32>{1, 2}));
}

TEST_F(ServicesTest, ATimerArrivesThroughTheMainLoop) {
  StartTestClock(1000);
  WStartTimer(w, 100, 9);
  AdvanceTestClock(100);
  // The occurrence's timer thread fires it; the loop's occurrence check
  // posts the event and the next turns deliver it.
  for (int i = 0; i < 2000 && KindsOf(w).empty(); ++i) {
    WMainLoop(0, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(KindsOf(w), std::vector<int32>{weTimer});
  EXPECT_EQ(SeenEvents()[0].data[0], 9);
}

TEST_F(ServicesTest, AListThatCannotGrowAddsNoTimerAndSaysSo) {
  // Four timers fit without an allocation that fails below; the fifth is the one that must grow
  // the list.
  for (int32 id = 1; id <= 4; ++id) ASSERT_EQ(WStartTimer(w, 100, id), 1);
  // A count of 0 makes the next allocation from the pool fail, and -1 turns that off again. It is
  // turned off before the checks so that nothing else runs into it.
  kxplat::PoolFailAfter(MemZoneRecord(kAZZone)->pool, 0);
  const int32 result = WStartTimer(w, 100, 5);
  kxplat::PoolFailAfter(MemZoneRecord(kAZZone)->pool, -1);
  EXPECT_EQ(result, mFullErr);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::ManagerError, mFullErr), 1);
  // The failed start must leave no half-added entry: there is nothing to kill, and the same id can
  // be started once memory is back.
  EXPECT_EQ(WKillTimer(w, 5), 0);
  EXPECT_EQ(WStartTimer(w, 100, 5), 1);
}

TEST_F(ServicesTest, ClipboardTextKeepsItsLineBreaksBothWays) {
  LStrHandle text = Text("one\ntwo\n\nthree");
  ASSERT_EQ(TSetClipboard(text), 0);
  EXPECT_EQ(Str(text), "one\ntwo\n\nthree");  // the caller's text is left alone
  // Each line break becomes two characters: 5 + 5 + 2 + 5 = 17 bytes, and the terminator makes 18.
  // The length is given because a plain literal would end at the zero.
  EXPECT_EQ(ClipboardBytes(), std::string("one\r\ntwo\r\n\r\nthree\0", 18));
  EXPECT_EQ(GetClipboardOwner(), gFrameWindow);
  // The handle starts with a shorter text, so the read has to replace the contents and grow it.
  LStrHandle back = Text("old");
  ASSERT_EQ(TGetClipboard(back), 0);
  EXPECT_EQ(Str(back), "one\ntwo\n\nthree");
  Dispose(text);

  // An empty text puts nothing there.
  LStrHandle empty = Text("");
  EXPECT_EQ(TSetClipboard(empty), 0);
  ASSERT_EQ(TGetClipboard(back), 0);
  EXPECT_EQ(Str(back), "one\ntwo\n\nthree");
  Dispose(empty);

  // Another program's text ends at its first zero byte.
  PutForeign(CF_TEXT, std::string("a\r\nb\0c", 6));
  ASSERT_EQ(TGetClipboard(back), 0);
  EXPECT_EQ(Str(back), "a\nb");
  Dispose(back);
}

TEST_F(ServicesTest, ClipboardRefusals) {
  LStrHandle text = Text("stale");
  PutForeign(CF_BITMAP, "picture");
  EXPECT_EQ(TGetClipboard(text), mgGenericErr);
  // A failed read empties the caller's text, so an old value cannot be mistaken for the
  // clipboard's.
  EXPECT_EQ((**text).cnt, 0);

  // Two failures, one for the write and one for the read that follow; each call reports its own
  // error code.
  FailClipboardOpens(2);
  LStrHandle put = Text("x");
  EXPECT_EQ(TSetClipboard(put), mFullErr);
  EXPECT_EQ(TGetClipboard(text), mgGenericErr);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));  // unchanged
  Dispose(put);
  Dispose(text);
}

TEST_F(ServicesTest, AnotherProgramsClipboardIsNoticedAndRead) {
  Delivered().clear();
  PutForeign(CF_TEXT, "from\r\nelsewhere");
  EXPECT_EQ(std::count(Delivered().begin(), Delivered().end(), weClipboardChanged), 1);
  // 1 stands for text from another program, 2 for a picture, and 0 for nothing foreign.
  EXPECT_EQ(kx::gWM.externalClipboard, 1);
  LStrHandle text = nullptr;
  void *image = nullptr;
  // Given a null handle, the call makes a new one, which the test disposes of. Reading also clears
  // the changed flag.
  EXPECT_EQ(WGetExternalClipboard(&image, &text), 1);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(Str(text), "from\nelsewhere");
  Dispose(text);
  EXPECT_FALSE(kx::gWM.clipboardChanged);

  // Our own text is not another program's.
  LStrHandle mine = Text("mine");
  TSetClipboard(mine);
  EXPECT_EQ(kx::gWM.externalClipboard, 0);
  EXPECT_EQ(WGetExternalClipboard(&image, &text), 0);
  Dispose(mine);

  PutForeign(CF_BITMAP, "picture");
  EXPECT_EQ(kx::gWM.externalClipboard, 2);
}

// A viewer of another program: counts the changes and passes them on.
HWND gViewerNext[2];
HWND gViewers[2];
int gViewerSeen[2];
LRESULT ViewerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // A window not yet stored in gViewers counts as viewer 1; this happens for messages sent while
  // it is being created.
  const int i = hwnd == gViewers[0] ? 0 : 1;
  if (message == WM_DRAWCLIPBOARD) {
    ++gViewerSeen[i];
    if (gViewerNext[i]) SendMessageA(gViewerNext[i], message, wParam, lParam);
    return 0;
  }
  if (message == WM_CHANGECBCHAIN) {
    // wParam is the window leaving and lParam the one after it. If the leaver is our neighbour we
    // link past it; otherwise the message goes on to whoever is its neighbour.
    if (static_cast<HWND>(wParam) == gViewerNext[i]) gViewerNext[i] = static_cast<HWND>(lParam);
    else if (gViewerNext[i]) SendMessageA(gViewerNext[i], message, wParam, lParam);
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

TEST_F(ServicesTest, AViewerLeavingNextToTheEngineDoesNotCutTheChain) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = ViewerProc;
  wc.lpszClassName = "OtherViewer";
  ASSERT_TRUE(RegisterClassA(&wc));
  // The engine steps out and joins again last, because SetClipboardViewer puts the newest viewer
  // at the head and returns the former head. Counting i down puts viewer 0 ahead of viewer 1.
  ChangeClipboardChain(gFrameWindow, gNextClipboardViewer);
  for (int i = 1; i >= 0; --i) {
    gViewers[i] = CreateWindowExA(0, "OtherViewer", "", WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr);
    gViewerNext[i] = SetClipboardViewer(gViewers[i]);
    // Zeroed after joining, which drops a change counted while the viewer joined.
    gViewerSeen[i] = 0;
  }
  gNextClipboardViewer = SetClipboardViewer(gFrameWindow);  // the engine, then viewer 0, then 1
  ASSERT_EQ(gNextClipboardViewer, gViewers[0]);
  ChangeClipboardChain(gViewers[0], gViewerNext[0]);  // viewer 0 leaves
  EXPECT_EQ(gNextClipboardViewer, gViewers[1]);
  PutForeign(CF_TEXT, "x");
  EXPECT_EQ(gViewerSeen[1], 1);
  // Viewer 0's window still exists and would still pass changes on to viewer 1, so only its own
  // count of 0 proves that the engine skipped it.
  EXPECT_EQ(gViewerSeen[0], 0);
}

TEST_F(ServicesTest, TheAlertIsModalAndEveryWindowIsRedrawnAfterIt) {
  Wind palette = Make(kWFloating, Rect{10, 10, 50, 50});
  Pump();
  static Wind doc;
  static LRESULT answerDuringAlert;
  static int32 modalDuringAlert;
  doc = w;
  // The answer function runs while the box is up, the one moment when the modal state can be seen.
  // It captures nothing, so it works through the statics.
  SetMessageBoxAnswer([](const MessageBoxRecord &) {
    answerDuringAlert = SendMessageA(WGetSystemWindow(doc), WM_MOUSEACTIVATE, WGetSystemWindow(doc), HTCLIENT);
    modalDuringAlert = WModalActive(nullptr);
    return IDOK;
  });
  WAlert(P("Careful"));
  const auto boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Careful");
  EXPECT_EQ(boxes[0].caption, "");
  EXPECT_EQ(boxes[0].owner, gFrameWindow);
  EXPECT_EQ(boxes[0].type, UINT(MB_OK | MB_ICONEXCLAMATION | MB_TOPMOST));
  // The window must not come to the front, and the click itself is thrown away.
  EXPECT_EQ(answerDuringAlert, MA_NOACTIVATEANDEAT);
  EXPECT_EQ(modalDuringAlert, 1);
  EXPECT_EQ(WModalActive(nullptr), 0);
  RECT r;
  // There is no pump after the alert, so the areas waiting for a redraw can still be read here.
  EXPECT_TRUE(GetUpdateRect(WGetSystemWindow(w), &r, FALSE));
  EXPECT_TRUE(GetUpdateRect(WGetSystemWindow(palette), &r, FALSE));
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Alert), 1);
}

int32 AlertingPainter(WEvent *e, int32 refCon) {
  Keep(e, refCon);
  if (e->kind == weWindDraw) WAlert(P("in a paint"));
  return 0;
}

TEST_F(ServicesTest, AnAlertInsideAPaintPutsThePaintingWindowAway) {
  Rect bounds{100, 300, 200, 400};
  Wind painter = WCreate(kWDocFrame | kWMinimisable, P("p"), AlertingPainter, &bounds, 0, true, 0);
  Pump();
  // An alert makes the windows redraw, and this painter would then raise another. Putting the
  // window away stops that after one box.
  EXPECT_EQ(MessageBoxes().size(), 1u);
  EXPECT_TRUE(IsIconic(WGetSystemWindow(painter)));
  EXPECT_FALSE(WIsVisible(painter));
  EXPECT_FALSE(WIsActive(painter));
}

TEST_F(ServicesTest, ProgramsStartWithoutAShell) {
  char folder[] = "/tmp/kxexecXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  // Split at the spaces, touch gets two arguments: the file "a;touch" and the file b. A shell
  // would have made a and b instead.
  EXPECT_EQ(WExecute(P(("touch " + dir + "/a;touch " + dir + "/b").c_str()), false), 0);
  struct stat st;
  // The call does not wait for the program. touch makes its files in order, so once b is there the
  // checks on the first name are settled.
  for (int i = 0; i < 5000 && stat((dir + "/b").c_str(), &st) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(stat((dir + "/b").c_str(), &st), 0);
  EXPECT_EQ(stat((dir + "/a;touch").c_str(), &st), 0);  // one argument, as written
  EXPECT_NE(stat((dir + "/a").c_str(), &st), 0);         // no shell ran the second command
  EXPECT_EQ(WExecute(P("no-such-program-of-kestrix"), true), mgGenericErr);
  EXPECT_EQ(WExecute(P(""), false), mgGenericErr);
  std::system(("rm -rf " + dir).c_str());
}

// The help viewer gets the file in the system's form, owned by the window's
// system window or the frame window; a file it cannot show is a failure and
// a path with no system form is refused before the viewer is asked.
TEST_F(ServicesTest, HelpFilesGoToTheSystemViewer) {
  kxtest::TempFolder folder("kxhelp");
  std::ofstream(folder.File("engine.hlp")) << "help";
  std::string text;
  ASSERT_EQ(HostToEngineText(folder.File("engine.hlp"), &text), HostPathStatus::ok);
  auto pathOf = [](const std::string &t) {
    // The path belongs to the caller; the three made here are disposed of at the end of the test.
    Path p = nullptr;
    EXPECT_EQ(FTextToPath(reinterpret_cast<const uint8 *>(t.data()), static_cast<int32>(t.size()), &p), mgNoErr);
    return p;
  };
  Path help = pathOf(text), missing = pathOf(text + "x"), relative = pathOf("engine.hlp");
  const char keyword[] = "wires";

  EXPECT_EQ(WShowHelpFile(w, help, HELP_KEY, keyword), 0);
  // For HELP_CONTEXT the pointer argument carries a number, not an address, and the viewer must
  // receive 42 unchanged.
  EXPECT_EQ(WShowHelpFile(nullptr, help, HELP_CONTEXT, reinterpret_cast<const void *>(std::uintptr_t{42})), 0);
  EXPECT_EQ(OpenHelpFiles(), std::vector<std::string>{text});
  EXPECT_EQ(WShowHelpFile(nullptr, help, HELP_QUIT, nullptr), 0);
  EXPECT_TRUE(OpenHelpFiles().empty());
  EXPECT_EQ(WShowHelpFile(w, missing, HELP_INDEX, nullptr), 1);
  // 1 means the viewer was asked and refused, here for a command it does not know; 2 means the
  // path was turned down before asking.
  EXPECT_EQ(WShowHelpFile(w, help, 77, nullptr), 1);
  const std::size_t asked = HelpRequests().size();
  EXPECT_EQ(WShowHelpFile(w, relative, HELP_INDEX, nullptr), 2);
  EXPECT_EQ(WShowHelpFile(w, nullptr, HELP_INDEX, nullptr), 2);
  EXPECT_EQ(HelpRequests().size(), asked);  // never reached the viewer

  const auto requests = HelpRequests();
  // Five calls reached the viewer: keyword, context, quit, the missing file and the unknown
  // command.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].owner, WGetSystemWindow(w));
  EXPECT_EQ(requests[0].file, text);
  EXPECT_EQ(requests[0].keyword, "wires");
  EXPECT_EQ(requests[1].owner, gFrameWindow);
  EXPECT_EQ(requests[1].data, 42u);
  for (Path p : {help, missing, relative}) FDisposePath(p);
}

TEST_F(ServicesTest, ManagerValues) {
  int32 value = -1;
  EXPECT_EQ(GetManagerLong(&value, 6), 0);
  EXPECT_EQ(value, 0);  // the main thread's slot
  EXPECT_EQ(GetManagerLong(&value, 1), 0);
  EXPECT_EQ(value, static_cast<int32>(gInstance));
  EXPECT_EQ(GetManagerLong(&value, 99), 1);
  EXPECT_EQ(GetManagerLong(&value, 5), mgNotSupported);
  MgErr foreign = 0;
  // Set to -1 again so the 0 seen after the thread proves that the refused call still wrote the
  // value. That call also raises the one assertion counted below.
  value = -1;
  std::thread([&] { foreign = GetManagerLong(&value, 6); }).join();
  EXPECT_EQ(foreign, mgNotSupported);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  EXPECT_EQ(BeepCount(), 0);
  WBeep();
  EXPECT_EQ(BeepCount(), 1);
  EXPECT_EQ(IdChk(reinterpret_cast<void *>(&WBeep)), reinterpret_cast<void *>(&WBeep));
  EXPECT_EQ(WReturnOne(), 1);
}

}  // namespace

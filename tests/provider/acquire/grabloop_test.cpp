// The grab worker on the test clock against a scripted library. Most tests
// run the worker's procedure on the test's own thread: with the clock fixed,
// each of its 1 ms sleeps moves the clock on by exactly that, so the whole
// run is determined by the script. One test runs it on a thread of its own
// and only waits, within a limit, for what the script makes it do.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "clock.h"
#include "grabloop.h"
#include "scriptedlibrary.h"
#include "winserver.h"

using namespace vyraacquire;
using namespace kxplat;
using grabtest::ScriptedLibrary;

namespace {

// The node: it records each frame it is asked to show (and the title then
// current, when it changed), signals the paint event as the view's paint
// would, and clears run after a given number of frames or titles.
class RecordingOwner : public AcquisitionOwner {
 public:
  explicit RecordingOwner(GrabThreadBlock &block) : block_(block) {}
  HWND ViewWindow() override { return view; }
  void ShowFrame(std::uint32_t, std::uint32_t) override {
    std::lock_guard<std::mutex> g(lock);
    frames.push_back(block_.currentFrame.load());
    if (block_.TitleCount() != titlesSeen) {
      titlesSeen = block_.TitleCount();
      titles.push_back({TickCountMs(), block_.Title()});
    }
    SetEvent(block_.paintEvent);
    if ((stopAfterFrames && frames.size() >= stopAfterFrames) || (stopAfterTitles && titles.size() >= stopAfterTitles))
      block_.run = 0;
    changed.notify_all();
  }
  HWND HistogramWindow() override { return histogram; }
  HANDLE HistogramMutex() override { return histogramMutex; }
  void RunStateChanged(int) override {}

  struct Title {
    std::uint32_t at;
    std::string text;
  };
  HWND view = 0, histogram = 0;
  HANDLE histogramMutex = 0;
  std::size_t stopAfterFrames = 0, stopAfterTitles = 0;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<const void *> frames;
  std::vector<Title> titles;
  std::uint32_t titlesSeen = 0;

 private:
  GrabThreadBlock &block_;
};

std::vector<HistogramUpdate> histogramUpdates;

LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kHistogramUpdateMessage && wParam == 2)
    histogramUpdates.push_back(*reinterpret_cast<const HistogramUpdate *>(lParam));
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

class GrabLoopTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetWindowServer();
    StartTestClock(1000);
    ASSERT_TRUE(vyradll::Attach(&library_));
    WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "GrabTestWindow";
    RegisterClassA(&wc);
    histogramUpdates.clear();
    block_.run = 1;
    block_.interfaceName = "img0";
    block_.channel = 1;
    block_.nominalRate = 30;
    block_.width = 4;
    block_.height = 2;
    block_.imageSize = 8;
    for (std::uint32_t i = 0; i < kRingCount; ++i) block_.ring[i] = ring_[i];
    block_.grabMutex = CreateMutexA(nullptr, FALSE, nullptr);
    block_.paintEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    block_.owner = &owner_;
    block_.session = 7;
    block_.interfaceId = 3;
  }
  void TearDown() override {
    vyradll::Detach();
    ResetWindowServer();
  }
  HWND Window() { return CreateWindowExA(0, "GrabTestWindow", "", WS_POPUP, 0, 0, 1, 1, 0, 0, 0, nullptr); }
  // The 1034 notifications the window was posted, by their wparam.
  static std::vector<WPARAM> Notifications(HWND view) {
    std::vector<WPARAM> out;
    MSG m;
    while (PeekMessageA(&m, view, kFrameNotifyCode, kFrameNotifyCode, PM_REMOVE)) out.push_back(m.wParam);
    return out;
  }

  ScriptedLibrary library_;
  GrabThreadBlock block_;
  RecordingOwner owner_{block_};
  std::uint8_t ring_[kRingCount][8] = {};
};

}  // namespace

TEST(GrabRates, RatesAndTitles) {
  struct Row {
    std::uint32_t frames, elapsed, nominal, rate;
  };
  const Row rows[] = {
      {60, 1000, 30, 30},  // capped at the nominal rate
      {60, 1000, 45, 60},  // 45: shown as measured
      {29, 1001, 30, 29},  {30, 1001, 25, 25}, {0, 1500, 30, 0}, {1, 1499, 30, 1}, {1, 1501, 30, 0}, {5, 0, 30, 0},
  };
  for (const Row &r : rows) EXPECT_EQ(FrameRate(r.frames, r.elapsed, r.nominal), r.rate) << r.frames << "/" << r.elapsed;
  EXPECT_EQ(GrabTitle("img0", 2, 30, 29, 0), "img0 [channel:2 fps:30 (displayed), 29 (acquired)]");
  EXPECT_EQ(GrabTitle("img0", 0, 12, 30, 4), "img0 [channel:0 fps:12 (displayed), 30 (acquired)][4]");
  EXPECT_LT(GrabTitle(std::string(300, 'x'), 3, 1, 1, 1).size(), 128u);
}

TEST_F(GrabLoopTest, TitlesEverySecond) {
  // A frame every 20 polls (about 50 a second, the acquired count twice
  // that): the title comes each time more than a second has passed and
  // shows both rates capped at 30; with a lost count, in brackets.
  owner_.view = Window();
  library_.lastBuffer = grabtest::EveryNthRead(library_, 20, 1000);
  library_.lostCount = 3;
  owner_.stopAfterTitles = 3;
  EXPECT_EQ(GrabThreadProc(block_), kGrabStopped);
  ASSERT_EQ(owner_.titles.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(owner_.titles[i].text, "img0 [channel:1 fps:30 (displayed), 30 (acquired)][3]");
    if (i) {
      EXPECT_GT(owner_.titles[i].at - owner_.titles[i - 1].at, 1000u);
      EXPECT_LT(owner_.titles[i].at - owner_.titles[i - 1].at, 1100u);
    }
  }
  EXPECT_EQ(Notifications(owner_.view), (std::vector<WPARAM>(3, kNotifyShowTitle)));
  EXPECT_EQ(block_.currentFrame.load(), nullptr) << "no frame shown after the end";
  EXPECT_EQ(WaitForSingleObject(block_.grabMutex, 0), WAIT_OBJECT_0) << "the grab mutex was given back";
  ReleaseMutex(block_.grabMutex);

  // Nominal 45: the measured rates, near 53 (a frame every 19 ms) and
  // twice that, uncapped.
  GrabThreadBlock &b = block_;
  b.run = 1;
  b.nominalRate = 45;
  b.channel = 0;
  library_.lostCount = 0;
  library_.reads = 0;
  owner_.titles.clear();
  owner_.frames.clear();
  owner_.stopAfterTitles = 1;
  EXPECT_EQ(GrabThreadProc(block_), kGrabStopped);
  ASSERT_EQ(owner_.titles.size(), 1u);
  unsigned displayed = 0, acquired = 0;
  ASSERT_EQ(std::sscanf(owner_.titles[0].text.c_str(), "img0 [channel:0 fps:%u (displayed), %u (acquired)]", &displayed,
                        &acquired),
            2)
      << owner_.titles[0].text;
  EXPECT_GE(displayed, 50u);
  EXPECT_LE(displayed, 55u);
  EXPECT_GE(acquired, 2 * displayed - 2);
}

TEST_F(GrabLoopTest, FramesAndThePaintHandshake) {
  // Each new index shows its ring buffer, the newest only: an index seen
  // already, -1, one outside the ring and a failed read show nothing.
  const std::vector<std::pair<std::int32_t, vyradll::Status>> script = {
      {-1, 0}, {0, 0}, {0, 0}, {2, 0}, {7, 0}, {-5, 0}, {3, 0}, {1, vyradll::kDriverRefused}, {1, 0}, {0, 0}};
  library_.lastBuffer = [&](std::uint32_t read) -> std::pair<std::int32_t, vyradll::Status> {
    if (read > script.size()) {
      block_.run = 0;
      return {-1, 0};
    }
    return script[read - 1];
  };
  EXPECT_EQ(GrabThreadProc(block_), kGrabStopped);
  EXPECT_EQ(owner_.frames, (std::vector<const void *>{ring_[0], ring_[2], ring_[1], ring_[0]}));
  EXPECT_EQ(WaitForSingleObject(block_.paintEvent, 0), WAIT_TIMEOUT) << "every paint signal was taken";

  // With on-board memory the frame is first copied out.
  block_.run = 1;
  block_.onBoardCopy = 1;
  block_.copyBuffer.assign(8, 0);
  owner_.frames.clear();
  owner_.stopAfterFrames = 1;
  library_.reads = 0;
  EXPECT_EQ(GrabThreadProc(block_), kGrabStopped);
  ASSERT_EQ(owner_.frames, std::vector<const void *>{block_.copyBuffer.data()});
  EXPECT_EQ(block_.copyBuffer[0], 0xC0u);
}

TEST_F(GrabLoopTest, ABoardThatStopsIsResetAfterTheTimeOut) {
  // Five frames, then none: 4000 ms after the wait began the board is
  // reset once and the view told to stop everything.
  owner_.view = Window();
  library_.lastBuffer = grabtest::EveryNthRead(library_, 10, 5);
  const std::uint32_t start = TickCountMs();
  EXPECT_EQ(GrabThreadProc(block_), kGrabTimedOut);
  EXPECT_EQ(owner_.frames.size(), 5u);
  EXPECT_EQ(library_.resets.load(), 1u);
  const std::uint32_t took = TickCountMs() - start;
  EXPECT_GT(took, 4000u + 45);
  EXPECT_LT(took, 4000u + 60);
  EXPECT_EQ(Notifications(owner_.view), (std::vector<WPARAM>{kNotifyStopAll}))
      << "no title: rates are measured between frames only";
  EXPECT_EQ(WaitForSingleObject(block_.grabMutex, 0), WAIT_OBJECT_0);
  ReleaseMutex(block_.grabMutex);

  // Stopped before the first frame: nothing shown, nothing reset.
  block_.run = 0;
  library_.resets = 0;
  owner_.frames.clear();
  EXPECT_EQ(GrabThreadProc(block_), kGrabStopped);
  EXPECT_TRUE(owner_.frames.empty());
  EXPECT_EQ(library_.resets.load(), 0u);
}

TEST_F(GrabLoopTest, HistogramEveryFifthFrame) {
  owner_.histogram = Window();
  owner_.histogramMutex = CreateMutexA(nullptr, FALSE, nullptr);
  block_.colour = 1;
  block_.bytesPerPixel = 4;
  block_.bitsPerPixel = 32;
  library_.lastBuffer = grabtest::EveryNthRead(library_, 3, 1000);
  owner_.stopAfterFrames = 22;
  EXPECT_EQ(GrabThreadProc(block_), kGrabStopped);
  // Frames 6, 11, 16 and 21 (after five each); the 22nd, shown when the
  // stop was asked for, feeds nothing.
  ASSERT_EQ(histogramUpdates.size(), 4u);
  EXPECT_EQ(histogramUpdates[0].pixels, owner_.frames[5]);
  EXPECT_EQ(histogramUpdates[1].pixels, owner_.frames[10]);
  EXPECT_EQ(histogramUpdates[0].colour, 1);
  EXPECT_EQ(histogramUpdates[0].imageSize, 8u);
  EXPECT_EQ(histogramUpdates[0].bytesPerPixel, 4u);
  EXPECT_EQ(histogramUpdates[0].bitsPerPixel, 32u);
  EXPECT_EQ(WaitForSingleObject(owner_.histogramMutex, 0), WAIT_OBJECT_0) << "the histogram mutex was given back";
  ReleaseMutex(owner_.histogramMutex);
}

TEST_F(GrabLoopTest, OnAThreadOfItsOwn) {
  // The worker on its own thread: the script alone decides what it sees,
  // so the test only waits (within a limit) for the third title and then
  // stops it the way the controller does.
  library_.lastBuffer = grabtest::EveryNthRead(library_, 20, 1000000);
  std::atomic<DWORD> exitCode{0xFFFF};
  std::thread worker([&] { exitCode = GrabThreadProc(block_); });
  {
    std::unique_lock<std::mutex> g(owner_.lock);
    const bool seen = owner_.changed.wait_for(g, std::chrono::seconds(60), [&] { return owner_.titles.size() >= 3; });
    EXPECT_TRUE(seen) << "no third title within 60 s of real time (" << owner_.titles.size() << " titles, "
                      << owner_.frames.size() << " frames)";
  }
  block_.run = 0;
  SetEvent(block_.paintEvent);
  worker.join();
  EXPECT_EQ(exitCode.load(), kGrabStopped);
  std::lock_guard<std::mutex> g(owner_.lock);
  ASSERT_GE(owner_.titles.size(), 3u);
  EXPECT_EQ(owner_.titles[0].text, "img0 [channel:1 fps:30 (displayed), 30 (acquired)]");
}

TEST_F(GrabLoopTest, AStopWhileTheLibraryHoldsTheWorkerIsAnsweredFirst) {
  // The worker's read of the newest buffer is held inside the library for
  // longer than the board's time-out, and a stop is asked for meanwhile;
  // the library then answers a new frame, or none. Whatever it answered,
  // the worker ends: nothing shown, the board not reset, the view not told.
  owner_.view = Window();
  for (const std::int32_t answer : {0, -1}) {
    SCOPED_TRACE(answer);
    std::mutex gate;
    std::condition_variable changed;
    bool held = false, open = false;
    library_.reads = 0;
    library_.lastBuffer = [&](std::uint32_t read) -> std::pair<std::int32_t, vyradll::Status> {
      if (read < 3) return {-1, 0};
      std::unique_lock<std::mutex> g(gate);
      held = true;
      changed.notify_all();
      changed.wait(g, [&] { return open; });
      return {answer, 0};
    };
    block_.run = 1;
    std::atomic<DWORD> exitCode{0xFFFF};
    std::thread worker([&] { exitCode = GrabThreadProc(block_); });
    {
      std::unique_lock<std::mutex> g(gate);
      ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(60), [&] { return held; }));
    }
    AdvanceFakeClock(std::int64_t(kGrabTimeoutMs + 1000) * 1000);
    block_.run = 0;
    {
      std::lock_guard<std::mutex> g(gate);
      open = true;
      changed.notify_all();
    }
    worker.join();
    EXPECT_EQ(exitCode.load(), kGrabStopped);
    EXPECT_TRUE(owner_.frames.empty());
    EXPECT_EQ(library_.resets.load(), 0u);
    EXPECT_TRUE(Notifications(owner_.view).empty());
    EXPECT_EQ(block_.currentFrame.load(), nullptr);
    EXPECT_EQ(WaitForSingleObject(block_.grabMutex, 0), WAIT_OBJECT_0) << "the grab mutex was given back";
    ReleaseMutex(block_.grabMutex);
  }
}

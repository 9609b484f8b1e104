// The acquisition controller on a simulated 2852 through the driver client.
// Its workers are stepped by the tests (SteppedWorkers): a grab shows a
// frame when the test has run one on the board and polled the worker's
// loop, so nothing depends on how threads are scheduled.
#include <cstring>

#include "acquisition.h"
#include "clientsession.h"
#include "clock.h"
#include "msgbox.h"
#include "winserver.h"
#include "pcivyra.h"

namespace {

using namespace vyraacquire;
using vyraboard::BoardFor;
using kxplat::DWORD;
using kxplat::THREAD_START_ROUTINE;
using XHandle = kxplat::HANDLE;
using kxplat::HWND;

constexpr std::uint32_t kSerial2852 = 0x2852B3;
constexpr std::uint32_t kWidth = 64, kHeight = 16;

// Workers that never run on a thread: a worker runs (to its end) when the
// test says so, or when the controller waits for it after telling it to
// end.
class SteppedWorkers : public WorkerStarter {
 public:
  XHandle Start(THREAD_START_ROUTINE r, void *p) override {
    ++starts;
    if (refuse) return 0;
    routine = r;
    param = p;
    ran = false;
    return 77;
  }
  bool Wait(XHandle, DWORD, DWORD *exitCode) override {
    if (!ran) RunNow();
    *exitCode = exit;
    return true;
  }
  void Close(XHandle) override { ++closes; }
  DWORD RunNow() {
    exit = routine(param);
    ran = true;
    return exit;
  }
  bool refuse = false, ran = false;
  int starts = 0, closes = 0;
  THREAD_START_ROUTINE routine = nullptr;
  void *param = nullptr;
  DWORD exit = 0;
};

class RecordingNode : public AcquisitionOwner {
 public:
  explicit RecordingNode(GrabThreadBlock *grab = nullptr) : grab_(grab) {}
  HWND ViewWindow() override { return 0; }
  void ShowFrame(std::uint32_t, std::uint32_t) override {
    ++shown;
    if (grab_) {
      frame = static_cast<const std::uint8_t *>(grab_->currentFrame.load());
      kxplat::SetEvent(grab_->paintEvent);
    }
  }
  HWND HistogramWindow() override { return 0; }
  XHandle HistogramMutex() override { return 0; }
  void RunStateChanged(int state) override { states.push_back(state); }
  void Watch(GrabThreadBlock *grab) { grab_ = grab; }

  int shown = 0;
  const std::uint8_t *frame = nullptr;
  std::vector<int> states;

 private:
  GrabThreadBlock *grab_;
};

class ControllerTest : public clienttest::ClientSessionTest {
 protected:
  void SetUp() override {
    ClientSessionTest::SetUp();
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    kxplat::ClearFakeClock();
    kxplat::SetMessageBoxEcho(false);
    kxplat::ClearMessageBoxes();
    Plug(BoardFor(0x2852, 2, kSerial2852));
    ASSERT_NO_FATAL_FAILURE(MakeCamera("cam.icd", kWidth, kHeight));
    ASSERT_NO_FATAL_FAILURE(MakeInterface("img0", 1, kSerial2852, "cam.icd"));
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(imgrOpenInterfaceName(&record_, "img0"), 0u);
    controller_ = std::make_unique<CVYRAAcquisition>(&node_, workers_);
    node_.Watch(&controller_->GrabBlock());
  }
  void TearDown() override {
    controller_.reset();
    if (record_) imgrDispose(record_);
    ClientSessionTest::TearDown();
  }
  static void MakeCamera(const char *name, std::uint32_t width, std::uint32_t height) {
    IMGR_OBJECT *camera = nullptr;
    ASSERT_EQ(imgrNewCamera(&camera, 1, VyraCameraRS170), 0u);
    auto *c = static_cast<PCI_VYRA_ANALOG_CAMERA *>(camera->Data);
    c->ACQWinWidth = width;
    c->ACQWinHeight = height;
    c->Mode = 0;  // progressive
    ASSERT_EQ(imgrSaveCamera(camera, name), 0u);
    ASSERT_EQ(imgrDispose(camera), 0u);
  }
  PCI_VYRA_INTERFACE &Record() { return *static_cast<PCI_VYRA_INTERFACE *>(record_->Data); }
  // Runs one frame on the board and polls the grab loop until it shows it.
  void NextFrame(GrabLoop &loop) {
    Board(0).RunFrames(1);
    for (int i = 0; i < 1000; ++i)
      if (loop.Step() == GrabLoop::Poll::frame) return;
    FAIL() << "the frame run on the board was not shown";
  }
  std::vector<std::string> Boxes() {
    std::vector<std::string> out;
    for (const auto &b : kxplat::MessageBoxes()) out.push_back(b.text);
    kxplat::ClearMessageBoxes();
    return out;
  }

  IMGR_OBJECT *record_ = nullptr;
  SteppedWorkers workers_;
  RecordingNode node_;
  std::unique_ptr<CVYRAAcquisition> controller_;
};

}  // namespace

TEST(AcquisitionTables, NominalRatesAndColourFormats) {
  struct Rate {
    bool digital;
    std::uint32_t type, mode, rate;
  };
  const Rate rates[] = {{true, 0, 0, 45},  {true, 2, 1, 45},  {false, 0, 1, 30},  {false, 0, 0, 60},
                        {false, 2, 1, 25}, {false, 3, 0, 50}, {false, 7, 1, 25},  {false, 4, 1, 45},
                        {false, 5, 0, 90}, {false, 6, 0, 33}, {false, 8, 1, 30}};
  for (const Rate &r : rates)
    EXPECT_EQ(NominalFrameRate(r.digital, r.type, r.mode, 33), r.rate) << r.digital << " " << r.type << " " << r.mode;
  struct Format {
    std::uint32_t function, bits, bytes, mode;
    bool colour;
  };
  const Format formats[] = {{1, 8, 1, 1, false},  {3, 8, 1, 3, false},  {4, 8, 1, 4, false},   {8, 8, 1, 4, false},
                            {9, 8, 1, 5, false},  {10, 8, 1, 6, false}, {11, 8, 1, 7, false},  {0, 24, 4, 0, true},
                            {12, 24, 4, 0, true}, {14, 24, 4, 0, true}, {15, 32, 4, 15, true}, {16, 32, 4, 16, true}};
  for (const Format &f : formats) {
    ColourFormat got{};
    ASSERT_TRUE(ColourFormatOf(f.function, &got)) << f.function;
    EXPECT_EQ(got.bitsPerPixel, f.bits) << f.function;
    EXPECT_EQ(got.bytesPerPixel, f.bytes) << f.function;
    EXPECT_EQ(got.colourMode, f.mode) << f.function;
    EXPECT_EQ(got.colour, f.colour) << f.function;
  }
  ColourFormat kept{};
  EXPECT_FALSE(ColourFormatOf(17, &kept));
}

TEST_F(ControllerTest, ASnapHoldsTheTestPattern) {
  StartFeeding();
  const void *pixels = nullptr;
  std::uint32_t size = 0;
  ASSERT_EQ(controller_->Snap(Record(), 0, &pixels, &size), 0);
  StopFeeding();
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(size, kWidth * kHeight);
  std::uint32_t frame = 0;
  ExpectPattern(static_cast<const std::uint8_t *>(pixels), kWidth, kHeight, &frame);
  std::uint32_t w = 0, h = 0;
  const void *current = controller_->GetCurrentImage(&size, &w, &h);
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(std::memcmp(current, pixels, kWidth * kHeight), 0) << "the copy holds the snap";
  EXPECT_EQ(w, kWidth);
  EXPECT_EQ(h, kHeight);
  EXPECT_TRUE(Boxes().empty());
  // Refused: nothing is opened.
  controller_->SetRefused(true);
  EXPECT_EQ(controller_->Snap(Record(), 0, &pixels, &size), kRefused);
  EXPECT_EQ(controller_->StartGrab(Record(), 0), kRefused);
}

TEST_F(ControllerTest, AGrabShowsEachFrameAndStopKeepsTheNewest) {
  ASSERT_EQ(controller_->StartGrab(Record(), 0), 0);
  EXPECT_EQ(controller_->RunState(), 1);
  EXPECT_EQ(CVYRAAcquisition::ProcessRunState(), 1);
  EXPECT_EQ(workers_.starts, 1);
  EXPECT_EQ(client_->BufferLists(), 1u);
  GrabLoop loop(controller_->GrabBlock());
  std::uint32_t last = 0;
  for (int i = 0; i < 4; ++i) {
    ASSERT_NO_FATAL_FAILURE(NextFrame(loop));
    ASSERT_NE(node_.frame, nullptr);
    std::uint32_t frame = 0;
    ExpectPattern(node_.frame, kWidth, kHeight, &frame);
    if (i) {
      EXPECT_EQ(frame, (last + 1) & 0xFF) << "every frame shown";
    }
    last = frame;
  }
  EXPECT_EQ(controller_->GrabBlock().nominalRate, 60u) << "RS-170 in frame mode 0";
  // Stop: the worker is told and waited for, the newest frame kept.
  controller_->StopGrab(0);
  EXPECT_EQ(controller_->RunState(), 0);
  EXPECT_EQ(workers_.closes, 1);
  EXPECT_EQ(workers_.exit, kGrabStopped);
  std::uint32_t kept = 0;
  ExpectPattern(controller_->CopyBuffer(), kWidth, kHeight, &kept);
  EXPECT_EQ(kept, last);
  EXPECT_EQ(client_->BufferLists(), 0u);
  EXPECT_EQ(VyraData.boards[0].acqRunning, 0u);
  EXPECT_EQ(node_.states, (std::vector<int>{1, 0}));
  EXPECT_TRUE(Boxes().empty());
  // After StopAll nothing is left: no worker, lock, list or slot.
  controller_->StopAll();
  EXPECT_EQ(kxplat::WaitForSingleObject(controller_->GrabBlock().grabMutex, 0), kxplat::WAIT_OBJECT_0);
  kxplat::ReleaseMutex(controller_->GrabBlock().grabMutex);
  controller_.reset();
  EXPECT_EQ(client_->OpenSessions(), 0u);
  EXPECT_EQ(client_->OpenInterfaces(), 0u);
}

TEST_F(ControllerTest, StopBeforeTheFirstFrameKeepsTheCopy) {
  StartFeeding();
  ASSERT_EQ(controller_->Snap(Record(), 0, nullptr, nullptr), 0);
  StopFeeding();
  const std::vector<std::uint8_t> before(controller_->CopyBuffer(), controller_->CopyBuffer() + kWidth * kHeight);
  ASSERT_EQ(controller_->StartGrab(Record(), 0), 0);
  controller_->StopGrab(0);
  EXPECT_EQ(std::vector<std::uint8_t>(controller_->CopyBuffer(), controller_->CopyBuffer() + kWidth * kHeight), before);
}

TEST_F(ControllerTest, ABoardThatStopsIsResetAndTheBoxShownOnce) {
  // On the test clock: no frame comes, the worker's sleeps move the clock,
  // and after 4000 ms it resets the board and ends.
  ASSERT_EQ(controller_->StartGrab(Record(), 0), 0);
  kxplat::SetFakeClock(5000000, 5000000);
  EXPECT_EQ(workers_.RunNow(), kGrabTimedOut);
  kxplat::ClearFakeClock();
  EXPECT_EQ(VyraData.boards[0].acqRunning, 0u) << "the reset ended the acquisition";
  controller_->StopAll();  // as the view does when told to stop
  EXPECT_EQ(Boxes(), std::vector<std::string>{kDmaTimeoutText});
  EXPECT_EQ(kxplat::MessageBoxes().size(), 0u);
  controller_->StopAll();
  EXPECT_TRUE(Boxes().empty()) << "once";
  EXPECT_EQ(client_->BufferLists(), 0u);
}

TEST_F(ControllerTest, AnEmptyWindowLeavesNoBuffers) {
  // The caller's edited camera record is what the session is set from.
  static_cast<PCI_VYRA_ANALOG_CAMERA *>(Record().CameraHandle[0]->Data)->ACQWinWidth = 0;
  EXPECT_EQ(controller_->Snap(Record(), 0, nullptr, nullptr), kEmptyWindow);
  EXPECT_EQ(controller_->StartGrab(Record(), 0), kEmptyWindow);
  EXPECT_EQ(client_->BufferLists(), 0u);
  EXPECT_EQ(controller_->RunState(), 0);
  EXPECT_FALSE(controller_->Grabbing());
  EXPECT_EQ(Boxes().size(), 2u) << "each failure shown";
  EXPECT_EQ(workers_.starts, 0);
}

TEST_F(ControllerTest, AWorkerThatCannotStartUndoesTheGrab) {
  workers_.refuse = true;
  EXPECT_EQ(controller_->StartGrab(Record(), 0), kNoWorker);
  EXPECT_EQ(controller_->RunState(), 0);
  EXPECT_FALSE(controller_->Grabbing());
  EXPECT_EQ(client_->BufferLists(), 0u);
  EXPECT_EQ(VyraData.boards[0].acqRunning, 0u);
  EXPECT_EQ(Boxes().size(), 1u);
}

// The utility's video window: its sizes and pixel rules as tables, and a
// snap and a grab of a simulated 2852 drawn into a headless window whose
// pixels are read back (and saved as PNG pictures beside the test).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "boardmodels.h"
#include "clock.h"
#include "machine.h"
#include "mainframe.h"
#include "utilityfixture.h"
#include "vidwin.h"
#include "vyraboard.h"
#include "vyradll.h"

namespace {

using namespace vyraconfig;

// Checks the video window from its size arithmetic up to live images. Tables first cover the ring
// count, the image geometry and the conversion of deep pixels. The fixture then writes camera and
// interface files, opens them in a frame and creates the window. A snap needs video while it runs,
// so a second thread feeds frames; most grabs are stepped by hand, with the test running board
// frames and calling Step itself. Images are compared with the board's test pattern, both in the
// buffer and as pixels on the window.
constexpr std::uint32_t kSerial2852 = 0x2852C1, kSerial2874 = 0x2874C2;

// A digital camera file of the 2874 with a window `width` x 16 at `depth`
// bits.
std::string DigitalCamera(int depth, int width) {
  return "CameraFile (4.20) {\n   Type (Digital)\n   Manufacturer (Maker)\n   Model (M1)\n"
         "   InterfaceInfo (2874) {\n      BitDepth (" +
         std::to_string(depth) + ") AcquisitionWindow (0, 0, " + std::to_string(width) + ", 16)\n   }\n}\n";
}

TEST(VideoSizes, RingCountsWidthsAndDeepPixels) {
  // 32 is still accepted, while 0, 33 and -1 fall back to two buffers.
  for (auto [setting, count] : {std::pair{5, 5u}, std::pair{1, 1u}, std::pair{32, 32u}, std::pair{0, 2u},
                                std::pair{33, 2u}, std::pair{-1, 2u}})
    EXPECT_EQ(RingCountOf(setting), count) << setting;

  // The limit is on bytes per row, not pixels: 643 pixels of 2 bytes are 1286 bytes, cut to 1284,
  // which is 642 pixels. A scale of 2 halves both sides and 0 leaves them.
  struct Analog {
    std::uint32_t width, height, scale, bytes;
    bool interlaced;
    std::uint32_t mode, outWidth, outHeight;
  } analog[] = {
      {642, 480, 0, 1, false, 1, 640, 480},  // the row rounded down to 4 bytes
      {642, 481, 0, 1, true, 1, 640, 480},   // interlaced frame mode: even height
      {642, 481, 0, 1, true, 0, 640, 481},   // field mode keeps it
      {641, 480, 0, 4, false, 1, 641, 480},  // 4-byte pixels are always whole rows
      {640, 480, 2, 1, false, 1, 320, 240},  // scale
      {643, 480, 0, 2, false, 1, 642, 480},
  };
  for (const Analog &a : analog) {
    const ImageGeometry g = AnalogGeometry(a.width, a.height, a.scale, a.bytes, a.interlaced, a.mode);
    EXPECT_EQ(std::make_pair(g.width, g.height), std::make_pair(a.outWidth, a.outHeight)) << a.width;
  }
  // Digital widths go down to a multiple of 8: 1021 gives 1016. With scaling 2 the half is 510,
  // which gives 504, and the height 1001 becomes 500. A width below 8 ends at 0.
  struct Digital {
    std::uint32_t width, height, scaling;
    bool interlaced;
    std::uint32_t outWidth, outHeight;
  } digital[] = {{1021, 1000, 0, false, 1016, 1000}, {1024, 1001, 0, true, 1024, 1000},
                 {1021, 1001, 2, false, 504, 500}, {7, 4, 0, false, 0, 4}};
  for (const Digital &d : digital) {
    const ImageGeometry g = DigitalGeometry(d.width, d.height, d.scaling, d.interlaced);
    EXPECT_EQ(std::make_pair(g.width, g.height), std::make_pair(d.outWidth, d.outHeight)) << d.width;
  }

  // Each sample is shifted right by its depth less 8 and the low byte is kept, without clamping.
  // At 10 bits 0x0ABC >> 2 is 0x2AF, so 0xAF comes out; at 12 bits 0x0ABC >> 4 gives 0xAB.
  const std::uint16_t deep[] = {0x0FFF, 0x0ABC, 0x0010};
  struct Deep {
    std::uint32_t bits;
    std::uint8_t out[3];
  } deeps[] = {{10, {0xFF, 0xAF, 0x04}}, {12, {0xFF, 0xAB, 0x01}}, {14, {0x3F, 0x2A, 0x00}}, {16, {0x0F, 0x0A, 0x00}}};
  for (const Deep &d : deeps) {
    std::uint8_t out[3] = {};
    DeepToDisplay(deep, 3, d.bits, out);
    EXPECT_EQ(std::vector<int>(out, out + 3), std::vector<int>(d.out, d.out + 3)) << d.bits;
  }
  // Four-byte samples follow the same rule with a shift of 24, which leaves the top byte.
  const std::uint32_t wide[] = {0xAB000000, 0x12345678};
  std::uint8_t top[2] = {};
  DeepToDisplay(wide, 2, 32, top);
  EXPECT_EQ(std::vector<int>(top, top + 2), (std::vector<int>{0xAB, 0x12}));
}

// Workers run on the test's thread when it says so.
class SteppedWorkers : public vyraacquire::WorkerStarter {
 public:
  // The routine is never run; a test calls Step in its place. The handle only has to be non-zero,
  // as nothing stands behind it.
  kxplat::HANDLE Start(kxplat::THREAD_START_ROUTINE, void *) override { return 77; }
  // Reports the worker as ended with code 0 at once, so a stop does not wait for a thread that was
  // never started.
  bool Wait(kxplat::HANDLE, kxplat::DWORD, kxplat::DWORD *exitCode) override {
    *exitCode = 0;
    return true;
  }
  void Close(kxplat::HANDLE) override {}
};

// Fixture with a frame and one video window on a machine of two boards: index 0 is the analog 2852
// and index 1 the digital 2874. Those indexes are what StartFeeding and Board take.
class VideoWindowTest : public utilitytest::UtilityMachineTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetUpMachine({{0x2852, 2, kSerial2852}, {0x2874, 4, kSerial2874}}));
    frame_ = std::make_unique<CMainFrame>();
    // The whole program is not started here, so the fixture fills the frame's board table itself.
    FillBoardTable(&frame_->MutableBoards());
  }
  // The order matters: the feeder thread uses the machine and the window holds a pointer to the
  // frame, so the thread is joined first, then the window goes, then the frame, and the base class
  // removes the machine last.
  void TearDown() override {
    StopFeeding();
    if (video_) video_->DestroyWindow();
    frame_.reset();
    UtilityMachineTest::TearDown();
  }
  // Writes the camera before the interface file that names it, and both before the window opens
  // them.
  void Open(std::uint32_t width, std::uint32_t height) {
    MakeAnalogCamera("cam.icd", width, height);
    MakeInterface("img0.iid", 1, kSerial2852, "cam.icd");
    ASSERT_NO_FATAL_FAILURE(OpenWindow("img0.iid", 1));
  }
  void OpenDigital(int depth, int width) {
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is loaded.
    std::ofstream(DataPath("m1.txt"), std::ios::binary) << DigitalCamera(depth, width);
    MakeInterface("img1.iid", 64, kSerial2874, "m1.txt");
    ASSERT_NO_FATAL_FAILURE(OpenWindow("img1.iid", 2));
    // Asked here so that a camera text the parser rejects shows its own message and not a failed
    // snap later.
    ASSERT_TRUE(frame_->CurrentCamera().IsValid()) << frame_->CurrentCamera().GetErrorMessage();
  }
  void OpenWindow(const char *file, std::uint32_t kind) {
    frame_->OpenInterfaceFile(file, kind);
    ASSERT_NE(frame_->GetInterfaceRecord(), nullptr) << ::testing::PrintToString(Boxes());
    video_ = new CVidWin(frame_.get());
    // The workers are chosen before any grab can start, so a test that wants real threads clears
    // stepped_ before it calls Open.
    if (stepped_) video_->SetWorkers(&workers_);
    // The window is 200 x 200, which limits the pixels a test can read back from a larger image.
    ASSERT_TRUE(video_->Create(kxplat::RECT{0, 0, 200, 200}, frame_.get()));
    frame_->SetVideoWindow(video_);
  }
  // The window's pixel at (x, y) of its client area as a grey level; -1
  // when it is not grey.
  int GreyAt(int x, int y) {
    const kxplat::HDC dc = kxplat::GetDC(video_->m_hWnd);
    const kxplat::COLORREF c = kxplat::GetPixel(dc, x, y);
    kxplat::ReleaseDC(video_->m_hWnd, dc);
    // A COLORREF holds red in the low byte, then green, then blue.
    const int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    return r == g && g == b ? r : -1;
  }

  // The board's video source runs a frame at a time until stopped.
  void StartFeeding(std::size_t board = 0) {
    // Set before the thread starts, or its loop could end before the first frame.
    feeding_ = true;
    // The board index is captured by value, because the thread outlives this call.
    feeder_ = std::thread([this, board] {
      while (feeding_) {
        machine_->Board(board).RunFrames(1);
        std::this_thread::yield();
      }
    });
  }
  void StopFeeding() {
    feeding_ = false;
    // A second call does nothing, so TearDown can call it after a test already has.
    if (feeder_.joinable()) feeder_.join();
  }

  // Whether the test steps the workers itself (else they are threads).
  bool stepped_ = true;
  // Atomic because the test's thread clears it while the feeder reads it.
  std::atomic<bool> feeding_{false};
  std::thread feeder_;
  SteppedWorkers workers_;
  std::unique_ptr<CMainFrame> frame_;
  CVidWin *video_ = nullptr;
};

TEST_F(VideoWindowTest, ASnapOfA642WideCameraShows640PixelsOfThePattern) {
  ASSERT_NO_FATAL_FAILURE(Open(642, 24));
  PCI_VYRA_INTERFACE &record = *frame_->GetInterfaceRecord();
  // Snap is called on the test's thread, so the frames have to come from another one.
  StartFeeding();
  const std::int32_t snapped = video_->Snap(record, nullptr);
  // Stops before the result is checked, so a failed snap does not leave the feeder running past
  // the assertion.
  StopFeeding();
  ASSERT_EQ(snapped, 0) << ::testing::PrintToString(Boxes());
  EXPECT_EQ(std::make_pair(video_->Width(), video_->Height()), std::make_pair(640u, 24u));
  std::uint32_t size = 0;
  const auto *pixels = static_cast<const std::uint8_t *>(video_->GetCurrentImage(&size));
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(size, 640u * 24u);
  // How many frames the feeder ran is not known, so the frame number is taken from the image: the
  // pattern carries it in byte 2 of the first row. The loop then checks every pixel against that
  // number.
  const std::uint32_t frame = pixels[2];
  for (std::uint32_t row = 0; row < 24; ++row)
    for (std::uint32_t x = 0; x < 640; ++x)
      ASSERT_EQ(pixels[row * 640 + x], vyraboard::TestPatternByte(frame, row, x)) << row << "," << x;
  kxmfc::CString title;
  video_->GetWindowText(title);
  EXPECT_EQ(std::string(title), "img0 [channel:0]");
  // The points stay inside both the 200-pixel window and the 24 rows of the image.
  for (auto [x, y] : {std::pair{0, 0}, std::pair{5, 3}, std::pair{100, 20}, std::pair{199, 10}})
    EXPECT_EQ(GreyAt(x, y), pixels[y * 640 + x]) << x << "," << y;
  EXPECT_TRUE(kxplat::SaveWindowPng(video_->m_hWnd, "vidwin_snap8.png"));
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(VideoWindowTest, AGrabUsesTheRingCountOfTheSettingsAndDrawsEachFrame) {
  Settings().nbRingBuffers = 5;
  ASSERT_NO_FATAL_FAILURE(Open(64, 16));
  PCI_VYRA_INTERFACE &record = *frame_->GetInterfaceRecord();
  ASSERT_EQ(video_->RingCount(), 5u);
  ASSERT_EQ(video_->StartGrab(record, nullptr), 0) << ::testing::PrintToString(Boxes());
  // The run state is 1 during a grab, 2 during a multi-snap and 0 when stopped.
  EXPECT_EQ(video_->RunState(), 1);
  EXPECT_EQ(video_->BuffersMade(), 5u);
  EXPECT_TRUE(frame_->Acquiring());
  for (int n = 0; n < 3; ++n) {
    machine_->Board(0).RunFrames(1);
    bool shown = false;
    // A look may find nothing yet, so it is repeated up to 100 times for each board frame.
    for (int i = 0; i < 100 && !shown; ++i) shown = video_->Grab()->Step() == CVidWin::GrabState::Poll::frame;
    ASSERT_TRUE(shown) << "frame " << n;
  }
  video_->StopGrab(0);
  EXPECT_EQ(video_->RunState(), 0);
  std::uint32_t size = 0;
  const auto *copy = static_cast<const std::uint8_t *>(video_->GetCurrentImage(&size));
  ASSERT_NE(copy, nullptr);
  // The stop leaves a copy of the image behind. Rows are 64 bytes, so this is row 5, column 9.
  EXPECT_EQ(copy[5 * 64 + 9], vyraboard::TestPatternByte(copy[2], 5, 9));
}

// A new frame is a new frame count: with a ring of two buffers the newest
// index is the same again after two frames, and that is still a frame to
// draw (the live grab on a 2874 timed out waiting for a new index).
TEST_F(VideoWindowTest, ARingThatCameRoundBetweenTwoLooksStillGivesTheNewestFrame) {
  Settings().nbRingBuffers = 2;
  ASSERT_NO_FATAL_FAILURE(Open(64, 16));
  ASSERT_EQ(video_->StartGrab(*frame_->GetInterfaceRecord(), nullptr), 0) << ::testing::PrintToString(Boxes());
  CVidWin::GrabState &grab = *video_->Grab();
  EXPECT_EQ(grab.Step(), CVidWin::GrabState::Poll::again) << "no frame yet";
  // Holds the index of the previous round; round 0 has none to compare with.
  std::int32_t index = -1;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    machine_->Board(0).RunFrames(2);
    ASSERT_EQ(grab.Step(), CVidWin::GrabState::Poll::frame);
    if (round > 0) {
      EXPECT_EQ(grab.lastIndex, index) << "the same buffer as the look before";
    }
    index = grab.lastIndex;
    // Counts frames drawn, not frames received: two board frames per round add one.
    EXPECT_EQ(grab.framesShown.load(), static_cast<std::uint32_t>(round + 1));
    // The window shows the newest frame.
    const auto newest = static_cast<std::uint32_t>(machine_->Board(0).VideoFrames() - 1);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{9, 5}, std::pair{63, 15}})
      EXPECT_EQ(GreyAt(x, y), vyraboard::TestPatternByte(newest, y, x)) << x << "," << y;
    EXPECT_EQ(grab.Step(), CVidWin::GrabState::Poll::again) << "nothing new";
  }
  video_->StopGrab(0);
}

// A look takes the grab mutex and gives it back: between looks a restart
// (which polls the mutex on the window's thread) gets it at once.
TEST_F(VideoWindowTest, EachLookHoldsTheGrabMutexOnlyWhileItLooks) {
  ASSERT_NO_FATAL_FAILURE(Open(64, 16));
  ASSERT_EQ(video_->StartGrab(*frame_->GetInterfaceRecord(), nullptr), 0) << ::testing::PrintToString(Boxes());
  CVidWin::GrabState &grab = *video_->Grab();
  // Tries the mutex from a second thread, because a Windows mutex lets its owner take it again and
  // a try on this thread would succeed even if Step had kept it. The same thread releases it, as
  // only the owner can, and the join makes wait ready to read.
  const auto freeElsewhere = [this] {
    kxplat::DWORD wait = 0;
    std::thread other([&] {
      wait = kxplat::WaitForSingleObject(video_->GrabMutex(), 0);
      if (wait == kxplat::WAIT_OBJECT_0) kxplat::ReleaseMutex(video_->GrabMutex());
    });
    other.join();
    return wait == kxplat::WAIT_OBJECT_0;
  };
  EXPECT_EQ(grab.Step(), CVidWin::GrabState::Poll::again);
  EXPECT_TRUE(freeElsewhere()) << "after a look that found nothing";
  machine_->Board(0).RunFrames(1);
  EXPECT_EQ(grab.Step(), CVidWin::GrabState::Poll::frame);
  EXPECT_TRUE(freeElsewhere()) << "after a frame";
  video_->StopGrab(0);
  Boxes();
}

// The grab as the program runs it: the worker a thread of its own, the
// video at its pace on the test clock, a 640 x 480 camera. The worker draws
// frame after frame and shows its rate; the copy kept at the stop is a
// whole frame of the pattern.
TEST_F(VideoWindowTest, ALiveGrabDrawsTheVideoAtItsPaceAndShowsItsRate) {
  // Has to come before Open, which hands the stepped workers to the window.
  stepped_ = false;
  ASSERT_NO_FATAL_FAILURE(Open(640, 480));
  PCI_VYRA_INTERFACE &record = *frame_->GetInterfaceRecord();
  // Frames of the emulated board take the host's time; the worker's empty
  // looks move the test clock on.
  record.AnalogData->FrameTimeOut = 20000;
  ASSERT_EQ(video_->StartGrab(record, nullptr), 0) << ::testing::PrintToString(Boxes());
  // Past the nominal rate: one rate measured.
  const std::uint32_t nominal = video_->Grab()->nominalRate, wanted = nominal + 5;
  {
    kxmachine::VideoFeeder feeder(*machine_);
    // The limit runs on the host's clock, since the test clock does not follow real time.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    // Also ends when the run state leaves 1, so a worker that gave up does not cost the full three
    // minutes.
    while (video_->Grab()->framesShown.load() < wanted && video_->RunState() == 1 &&
           std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(video_->Grab()->framesShown.load(), wanted) << ::testing::PrintToString(Boxes());
    // Stopped while the feeder still runs, so the grab does not run out of video before it ends.
    video_->StopGrab(0);
  }
  EXPECT_EQ(video_->RunState(), 0);
  EXPECT_TRUE(Boxes().empty());
  // This thread handled no posted messages while it slept, so they are dispatched before the title
  // is read.
  kxplat::MSG msg{};
  while (kxplat::PeekMessageA(&msg, 0, 0, 0, kxplat::PM_REMOVE)) kxplat::DispatchMessageA(&msg);
  kxmfc::CString title;
  video_->GetWindowText(title);
  unsigned rate = 0;
  // The result 1 means the number was read: "img0 [channel:0 fps:25]" would give 25.
  ASSERT_EQ(std::sscanf(std::string(title).c_str(), "img0 [channel:0 fps:%u]", &rate), 1) << std::string(title);
  EXPECT_GE(rate, 1u);
  EXPECT_LE(rate, nominal);
  std::uint32_t size = 0;
  const auto *copy = static_cast<const std::uint8_t *>(video_->GetCurrentImage(&size));
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(size, 640u * 480u);
  const std::uint32_t frame = copy[2];
  for (std::uint32_t row : {0u, 17u, 240u, 479u})
    for (std::uint32_t x : {0u, 2u, 333u, 639u})
      ASSERT_EQ(copy[row * 640 + x], vyraboard::TestPatternByte(frame, row, x)) << row << "," << x;
}

TEST_F(VideoWindowTest, AColourSnapIsQuantisedIntoTheTable) {
  ASSERT_NO_FATAL_FAILURE(Open(64, 16));
  PCI_VYRA_INTERFACE &record = *frame_->GetInterfaceRecord();
  // Together with the output function below this selects colour. Both are changed after Open, when
  // the record and its camera exist, and before the snap that uses them.
  record.AnalogData->HueLockMode = 1;
  static_cast<PCI_VYRA_ANALOG_CAMERA *>(record.CameraHandle[0]->Data)->KRMOutputFunction = 0;
  StartFeeding();
  const std::int32_t snapped = video_->Snap(record, nullptr);
  StopFeeding();
  ASSERT_EQ(snapped, 0) << ::testing::PrintToString(Boxes());
  EXPECT_TRUE(video_->Colour());
  EXPECT_EQ(video_->Dib().BitCount(), 32u);
  std::uint32_t size = 0;
  ASSERT_NE(video_->GetCurrentImage(&size), nullptr);
  // Four bytes for each pixel: 64 x 16 x 4 is 4096.
  EXPECT_EQ(size, 64u * 16u * 4u);
  EXPECT_TRUE(kxplat::SaveWindowPng(video_->m_hWnd, "vidwin_snap_colour.png"));
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(VideoWindowTest, ADigitalGrabDrawsEachFrame) {
  ASSERT_NO_FATAL_FAILURE(OpenDigital(8, 64));
  PCI_VYRA_INTERFACE &record = *frame_->GetInterfaceRecord();
  // A digital grab is given the frame's current camera, where the analog ones pass null.
  ASSERT_EQ(video_->StartGrab(record, &frame_->CurrentCamera()), 0) << ::testing::PrintToString(Boxes());
  for (int n = 0; n < 3; ++n) {
    machine_->Board(1).RunFrames(1);
    bool shown = false;
    for (int i = 0; i < 100 && !shown; ++i) shown = video_->Grab()->Step() == CVidWin::GrabState::Poll::frame;
    ASSERT_TRUE(shown) << "frame " << n;
  }
  video_->StopGrab(0);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(VideoWindowTest, ADigitalTwelveBitSnapShowsTheTopEightBits) {
  ASSERT_NO_FATAL_FAILURE(OpenDigital(12, 253));
  PCI_VYRA_INTERFACE &record = *frame_->GetInterfaceRecord();
  StartFeeding(1);
  std::int32_t snapped = video_->Snap(record, &frame_->CurrentCamera());
  StopFeeding();
  ASSERT_EQ(snapped, 0) << ::testing::PrintToString(Boxes());
  // The camera's 253 pixels go down to 248, a multiple of 8, and each 12-bit sample takes two
  // bytes.
  EXPECT_EQ(std::make_tuple(video_->Width(), video_->Height(), video_->BitsPerPixel(), video_->BytesPerPixel()),
            std::make_tuple(248u, 16u, 12u, 2u));
  std::uint32_t size = 0;
  const auto *samples = static_cast<const std::uint16_t *>(video_->GetCurrentImage(&size));
  ASSERT_NE(samples, nullptr);
  EXPECT_EQ(size, 248u * 16u * 2u);
  // The window shows the upper eight of twelve bits: a sample of 0xABC appears as grey 0xAB.
  for (auto [x, y] : {std::pair{0, 0}, std::pair{7, 2}, std::pair{150, 9}, std::pair{247, 15}})
    EXPECT_EQ(GreyAt(x, y), (samples[y * 248 + x] >> 4) & 0xFF) << x << "," << y;
  EXPECT_TRUE(kxplat::SaveWindowPng(video_->m_hWnd, "vidwin_snap12.png"));
  // A camera window 1021 pixels wide gives a 1016-pixel image.
  std::ofstream(DataPath("m1.txt"), std::ios::binary) << DigitalCamera(12, 1021);
  // The same window is used again, so the next snap has to take up the new size.
  ASSERT_EQ(frame_->LoadCameraFile("C:" + DataPath("m1.txt")), 0);
  StartFeeding(1);
  snapped = video_->Snap(record, &frame_->CurrentCamera());
  StopFeeding();
  ASSERT_EQ(snapped, 0) << ::testing::PrintToString(Boxes());
  EXPECT_EQ(video_->Width(), 1016u);
  ASSERT_NE(video_->GetCurrentImage(&size), nullptr);
  EXPECT_EQ(size, 1016u * 16u * 2u);
}

TEST_F(VideoWindowTest, AGrabWithoutFramesTimesOutAndStopsOnlyItself) {
  ASSERT_NO_FATAL_FAILURE(Open(64, 16));
  frame_->GetInterfaceRecord()->AnalogData->FrameTimeOut = 200;
  ASSERT_EQ(video_->StartGrab(*frame_->GetInterfaceRecord(), nullptr), 0);
  CVidWin::GrabState &grab = *video_->Grab();
  EXPECT_EQ(grab.timeoutMs, 200u);
  EXPECT_EQ(grab.Step(), CVidWin::GrabState::Poll::again);
  // The clock moves on in microseconds: 201 ms, just past the time-out of 200 ms.
  kxplat::AdvanceFakeClock(201 * 1000);
  EXPECT_EQ(grab.Step(), CVidWin::GrabState::Poll::ended);
  EXPECT_EQ(grab.exitCode, 1u);
  // The mutex is free again.
  ASSERT_EQ(kxplat::WaitForSingleObject(video_->GrabMutex(), 0), kxplat::WAIT_OBJECT_0);
  kxplat::ReleaseMutex(video_->GrabMutex());
  // The worker asked the window to stop its grab; a time-out naming an
  // earlier grab stops nothing, and no second grab is ever started.
  const kxplat::HWND hwnd = video_->m_hWnd;
  // The message carries the number of the grab it is about, so one left over from an earlier grab
  // does not stop the present one.
  kxplat::SendMessageA(hwnd, CVidWin::kGrabTimedOutMessage, grab.generation - 1, 0);
  EXPECT_EQ(video_->RunState(), 1);
  // The worker only posts its request, so the grab still counts as running until the queue is
  // emptied here.
  kxplat::MSG msg{};
  while (kxplat::PeekMessageA(&msg, 0, 0, 0, kxplat::PM_REMOVE)) kxplat::DispatchMessageA(&msg);
  EXPECT_EQ(video_->RunState(), 0);
  // The right number, but the grab has already stopped; the message must not start or change
  // anything.
  kxplat::SendMessageA(hwnd, CVidWin::kGrabTimedOutMessage, grab.generation, 0);
  EXPECT_EQ(video_->RunState(), 0);
}

TEST_F(VideoWindowTest, ClosingDuringAMultiSnapStopsFirstAndClosesOnTheRepostedClose) {
  ASSERT_NO_FATAL_FAILURE(Open(64, 16));
  PCI_VYRA_INTERFACE &record = *frame_->GetInterfaceRecord();
  record.AnalogData->HueLockMode = 1;
  // With this output function and the hue lock mode set above, the test uses StartMultiSnap and
  // not a plain snap.
  static_cast<PCI_VYRA_ANALOG_CAMERA *>(record.CameraHandle[0]->Data)->KRMOutputFunction = 4;
  StartFeeding();
  const std::int32_t started = video_->StartMultiSnap(record);
  StopFeeding();
  ASSERT_EQ(started, 0) << ::testing::PrintToString(Boxes());
  EXPECT_EQ(video_->RunState(), 2);
  // Kept apart from the window object, which can no longer be asked once the window has closed.
  const kxplat::HWND hwnd = video_->m_hWnd;
  // The first close only stops the acquisition and leaves the window standing; the close posted
  // again is handled in the loop below.
  kxplat::SendMessageA(hwnd, kxplat::WM_CLOSE, 0, 0);
  EXPECT_TRUE(kxplat::IsWindow(hwnd));
  EXPECT_EQ(video_->RunState(), 0);
  kxplat::MSG msg{};
  while (kxplat::PeekMessageA(&msg, 0, 0, 0, kxplat::PM_REMOVE)) kxplat::DispatchMessageA(&msg);
  EXPECT_FALSE(kxplat::IsWindow(hwnd));
  EXPECT_EQ(frame_->VideoWindow(), nullptr) << "the frame forgets it";
  // Keeps TearDown from destroying a window that is already gone.
  video_ = nullptr;
  EXPECT_TRUE(Boxes().empty());
}

}  // namespace

// The acquisition controller on a simulated 2852 through the driver client.
// Its workers are stepped by the tests (SteppedWorkers): a grab shows a
// frame when the test has run one on the board and polled the worker's
// loop, so nothing depends on how threads are scheduled.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "acquisition.h"
#include "camerainfo.h"
#include "clientsession.h"
#include "clock.h"
#include "imagereader.h"
#include "msgbox.h"
#include "winserver.h"
#include "pcivyra.h"
#include "png.h"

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
  MultiSnapBlock *multi = nullptr;
  HWND ViewWindow() override { return 0; }
  void ShowFrame(std::uint32_t, std::uint32_t) override {
    ++shown;
    if (multi && multi->run.load() == 1) {
      frame = static_cast<const std::uint8_t *>(multi->pixels.load());
      kxplat::SetEvent(multi->event);
    } else if (grab_) {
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

// A simulated board through the driver client, the library started, and a
// controller over interface "img0" with stepped workers.
class BoardControllerTest : public clienttest::ClientSessionTest {
 protected:
  void SetUpBoard(const vyraboard::BoardConfig &board) {
    ClientSessionTest::SetUp();
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    kxplat::ClearFakeClock();
    kxplat::SetMessageBoxEcho(false);
    kxplat::ClearMessageBoxes();
    Plug(board);
  }
  void OpenController() {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(imgrOpenInterfaceName(&record_, "img0"), 0u);
    controller_ = std::make_unique<CVYRAAcquisition>(&node_, workers_);
    node_.Watch(&controller_->GrabBlock());
    node_.multi = &controller_->MultiBlock();
  }
  void TearDown() override {
    controller_.reset();
    if (record_) imgrDispose(record_);
    ClientSessionTest::TearDown();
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

class ControllerTest : public BoardControllerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetUpBoard(BoardFor(0x2852, 2, kSerial2852)));
    ASSERT_NO_FATAL_FAILURE(MakeCamera("cam.icd", kWidth, kHeight));
    ASSERT_NO_FATAL_FAILURE(MakeInterface("img0", 1, kSerial2852, "cam.icd"));
    ASSERT_NO_FATAL_FAILURE(OpenController());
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
  ASSERT_EQ(controller_->Snap(Record(), nullptr, 0, &pixels, &size), 0);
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
  EXPECT_EQ(controller_->Snap(Record(), nullptr, 0, &pixels, &size), kRefused);
  EXPECT_EQ(controller_->StartGrab(Record(), nullptr, 0), kRefused);
}

TEST_F(ControllerTest, AGrabShowsEachFrameAndStopKeepsTheNewest) {
  ASSERT_EQ(controller_->StartGrab(Record(), nullptr, 0), 0);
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
  ASSERT_EQ(controller_->Snap(Record(), nullptr, 0, nullptr, nullptr), 0);
  StopFeeding();
  const std::vector<std::uint8_t> before(controller_->CopyBuffer(), controller_->CopyBuffer() + kWidth * kHeight);
  ASSERT_EQ(controller_->StartGrab(Record(), nullptr, 0), 0);
  controller_->StopGrab(0);
  EXPECT_EQ(std::vector<std::uint8_t>(controller_->CopyBuffer(), controller_->CopyBuffer() + kWidth * kHeight), before);
}

TEST_F(ControllerTest, ABoardThatStopsIsResetAndTheBoxShownOnce) {
  // On the test clock: no frame comes, the worker's sleeps move the clock,
  // and after 4000 ms it resets the board and ends.
  ASSERT_EQ(controller_->StartGrab(Record(), nullptr, 0), 0);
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
  EXPECT_EQ(controller_->Snap(Record(), nullptr, 0, nullptr, nullptr), kEmptyWindow);
  EXPECT_EQ(controller_->StartGrab(Record(), nullptr, 0), kEmptyWindow);
  EXPECT_EQ(client_->BufferLists(), 0u);
  EXPECT_EQ(controller_->RunState(), 0);
  EXPECT_FALSE(controller_->Grabbing());
  EXPECT_EQ(Boxes().size(), 2u) << "each failure shown";
  EXPECT_EQ(workers_.starts, 0);
}

TEST_F(ControllerTest, AWorkerThatCannotStartUndoesTheGrab) {
  workers_.refuse = true;
  EXPECT_EQ(controller_->StartGrab(Record(), nullptr, 0), kNoWorker);
  EXPECT_EQ(controller_->RunState(), 0);
  EXPECT_FALSE(controller_->Grabbing());
  EXPECT_EQ(client_->BufferLists(), 0u);
  EXPECT_EQ(VyraData.boards[0].acqRunning, 0u);
  EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(ControllerTest, MultiSnapOnAHueLockInterface) {
  // Hue lock on: a colour interface; output function 4 gives 8-bit images.
  Record().AnalogData->HueLockMode = 1;
  static_cast<PCI_VYRA_ANALOG_CAMERA *>(Record().CameraHandle[0]->Data)->KRMOutputFunction = 4;
  StartFeeding();
  ASSERT_EQ(controller_->StartMultiSnap(Record(), 0), 0);
  EXPECT_EQ(controller_->RunState(), 2);
  EXPECT_EQ(controller_->BitsPerPixel(), 8u);
  EXPECT_FALSE(controller_->Colour());
  std::uint32_t hue = 0;
  ASSERT_EQ(imgGetAttribute(controller_->Session(), kAttrHueLockMode, &hue), 0);
  EXPECT_EQ(hue, 1u);
  // Three rounds of the worker, each a snap shown.
  std::int32_t status = -1;
  std::uint32_t last = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(MultiSnapStep(controller_->MultiBlock(), &status));
    EXPECT_EQ(status, 0);
    ASSERT_NE(node_.frame, nullptr);
    ExpectPattern(node_.frame, kWidth, kHeight, &last);
  }
  EXPECT_EQ(node_.shown, 3);
  controller_->StopMultiSnap();
  StopFeeding();
  EXPECT_EQ(controller_->RunState(), 0);
  EXPECT_EQ(workers_.exit, 0u) << "stopped between rounds";
  std::uint32_t kept = 0;
  ExpectPattern(controller_->CopyBuffer(), kWidth, kHeight, &kept);
  EXPECT_EQ(kept, last);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(kxplat::WaitForSingleObject(controller_->MultiBlock().mutex, 0), kxplat::WAIT_OBJECT_0);
  kxplat::ReleaseMutex(controller_->MultiBlock().mutex);
}

TEST_F(ControllerTest, ReacquireFollowsTheRunState) {
  // Idle with auto snap: a new snap shown. Grabbing: the grab restarts on
  // the new settings without the owner hearing of the restart.
  StartFeeding();
  controller_->SetAutoSnap(true);
  controller_->Reacquire(Record(), nullptr, 0);
  EXPECT_EQ(node_.shown, 1);
  EXPECT_TRUE(node_.states.empty());
  StopFeeding();
  ASSERT_EQ(controller_->StartGrab(Record(), nullptr, 0), 0);
  static_cast<PCI_VYRA_ANALOG_CAMERA *>(Record().CameraHandle[0]->Data)->ACQWinHeight = kHeight / 2;
  controller_->Reacquire(Record(), nullptr, 0);
  EXPECT_TRUE(controller_->Grabbing());
  EXPECT_EQ(controller_->Height(), kHeight / 2);
  EXPECT_EQ(workers_.starts, 2);
  EXPECT_EQ(client_->BufferLists(), 1u);
  EXPECT_EQ(node_.states, (std::vector<int>{1})) << "the restart is not reported";
  GrabLoop loop(controller_->GrabBlock());
  ASSERT_NO_FATAL_FAILURE(NextFrame(loop));
  std::uint32_t frame = 0;
  ExpectPattern(node_.frame, kWidth, kHeight / 2, &frame);
  controller_->StopAll();
  EXPECT_EQ(client_->BufferLists(), 0u);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(ControllerTest, SaveImageByExtension) {
  // The library writes what the extension names: BMP (read back upright by
  // the tests' reader), TIF and PNG; others
  // are not offered at all.
  StartFeeding();
  const void *pixels = nullptr;
  ASSERT_EQ(controller_->Snap(Record(), nullptr, 0, &pixels, nullptr), 0);
  StopFeeding();
  const std::vector<std::uint8_t> snap(static_cast<const std::uint8_t *>(pixels),
                                       static_cast<const std::uint8_t *>(pixels) + kWidth * kHeight);
  std::vector<vyraimaging::SaveDialogRequest> requests;
  auto choose = [&](const std::string &file) {
    return [&requests, file](const vyraimaging::SaveDialogRequest &r, std::string *path) {
      requests.push_back(r);
      *path = file;
      return !file.empty();
    };
  };
  const std::string bmp = data_ + "/shot.bmp";
  controller_->SaveImage(choose(bmp));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].filter, kSaveFilterAll);
  EXPECT_EQ(requests[0].defaultExtension, "bmp");
  EXPECT_EQ(requests[0].initialName, "untitled");
  EXPECT_TRUE(Boxes().empty());
  const imagereader::Bmp b = imagereader::ReadBmp(imagereader::FileBytes(bmp));
  ASSERT_EQ(b.error, "");
  EXPECT_EQ(b.width, std::int32_t(kWidth));
  EXPECT_EQ(b.bits, 8u);
  for (std::uint32_t r = 0; r < kHeight; ++r)
    ASSERT_TRUE(std::equal(b.rows[r].begin(), b.rows[r].end(), snap.begin() + r * kWidth)) << "row " << r;

  controller_->SaveImage(choose(data_ + "/shot.jpg"));
  EXPECT_EQ(Boxes(), std::vector<std::string>{kFormatNotSupported});
  // TIF and PNG: the library writes them too, pixel for pixel.
  controller_->SaveImage(choose(data_ + "/shot.tif"));
  EXPECT_TRUE(Boxes().empty());
  const imagereader::Tiff t = imagereader::ReadTiff(imagereader::FileBytes(data_ + "/shot.tif"));
  ASSERT_EQ(t.error, "");
  ASSERT_EQ(t.samples.size(), snap.size());
  for (std::size_t i = 0; i < snap.size(); ++i) ASSERT_EQ(t.samples[i], snap[i]) << i;
  controller_->SaveImage(choose(data_ + "/shot.png"));
  EXPECT_TRUE(Boxes().empty());
  kxplat::Image png;
  ASSERT_TRUE(kxplat::DecodeStoredPng(imagereader::FileBytes(data_ + "/shot.png"), &png));
  ASSERT_EQ(std::make_pair(png.width, png.height), std::make_pair(int(kWidth), int(kHeight)));
  for (std::size_t i = 0; i < snap.size(); ++i) ASSERT_EQ(png.pixels[i] & 0xFFFFFF, snap[i] * 0x010101u) << i;
  controller_->SaveImage(choose(data_ + "/none/shot.bmp"));
  ASSERT_EQ(Boxes().size(), 1u) << "a file that cannot be written is an error";
  controller_->SaveImage(choose(""));
  EXPECT_TRUE(Boxes().empty()) << "cancelled";
}

namespace {

constexpr std::uint32_t kSerial2874 = 0x2874A4;

// A digital camera with an acquisition window of 64 x 16 at `depth` bits.
std::string DigitalCamera(int depth, int width = 64) {
  return "CameraFile (4.20) {\n   Type (Digital)\n   Manufacturer (Maker)\n   Model (M1)\n"
         "   InterfaceInfo (2874) {\n      BitDepth (" +
         std::to_string(depth) + ") AcquisitionWindow (0, 0, " + std::to_string(width) +
         ", 16)\n   }\n}\n";
}

class DigitalControllerTest : public BoardControllerTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(SetUpBoard(BoardFor(0x2874, 4, kSerial2874))); }
  void Open(const std::string &cameraText) {
    std::ofstream(data_ + "/DATA/m1.txt", std::ios::binary) << cameraText;
    ASSERT_NO_FATAL_FAILURE(MakeInterface("img0", 64, kSerial2874, "m1.txt"));
    ASSERT_NO_FATAL_FAILURE(OpenController());
    camera_ = std::make_unique<CameraInfo>("m1.txt", false);
  }

  std::unique_ptr<CameraInfo> camera_;
};

}  // namespace

TEST(AcquisitionTables, DigitalBitDepths) {
  struct Row {
    std::uint32_t depth, bits, bytes;
    bool colour;
  };
  const Row rows[] = {{8, 8, 1, false},   {9, 10, 2, false},  {10, 10, 2, false}, {11, 12, 2, false},
                      {12, 12, 2, false}, {13, 14, 2, false}, {14, 14, 2, false}, {15, 16, 2, false},
                      {16, 16, 2, false}, {24, 24, 4, true},  {32, 32, 4, false}, {7, 32, 4, false}};
  for (const Row &r : rows) {
    const ColourFormat f = DigitalFormatOf(r.depth);
    EXPECT_EQ(f.bitsPerPixel, r.bits) << r.depth;
    EXPECT_EQ(f.bytesPerPixel, r.bytes) << r.depth;
    EXPECT_EQ(f.colour, r.colour) << r.depth;
  }
}

TEST_F(DigitalControllerTest, ASnapAndAGrabOnA2874) {
  ASSERT_NO_FATAL_FAILURE(Open(DigitalCamera(8)));
  ASSERT_TRUE(camera_->IsValid());
  StartFeeding();
  const void *pixels = nullptr;
  std::uint32_t size = 0;
  ASSERT_EQ(controller_->Snap(Record(), camera_.get(), 0, &pixels, &size), 0);
  StopFeeding();
  EXPECT_EQ(size, kWidth * kHeight);
  std::uint32_t frame = 0;
  ExpectPattern(static_cast<const std::uint8_t *>(pixels), kWidth, kHeight, &frame);
  // A grab: 45 frames a second nominal, each frame run shown.
  ASSERT_EQ(controller_->StartGrab(Record(), camera_.get(), 0), 0);
  EXPECT_EQ(controller_->GrabBlock().nominalRate, 45u);
  GrabLoop loop(controller_->GrabBlock());
  for (int i = 0; i < 3; ++i) {
    ASSERT_NO_FATAL_FAILURE(NextFrame(loop));
    ExpectPattern(node_.frame, kWidth, kHeight, &frame);
  }
  controller_->StopAll();
  EXPECT_EQ(client_->BufferLists(), 0u);
  EXPECT_EQ(Boxes(), std::vector<std::string>{});
}

TEST_F(DigitalControllerTest, TwelveBitsAndRefusals) {
  ASSERT_NO_FATAL_FAILURE(Open(DigitalCamera(12)));
  EXPECT_EQ(controller_->Snap(Record(), nullptr, 0, nullptr, nullptr), kRefused) << "no camera object";
  EXPECT_EQ(kxplat::MessageBoxes().size(), 1u);
  // 12 bits: two bytes a pixel in the controller and in the library.
  ASSERT_EQ(controller_->StartGrab(Record(), camera_.get(), 0), 0);
  EXPECT_EQ(controller_->BitsPerPixel(), 12u);
  EXPECT_EQ(controller_->BytesPerPixel(), 2u);
  EXPECT_EQ(controller_->GrabBlock().imageSize, kWidth * kHeight * 2);
  std::uint32_t representation = 0;
  ASSERT_EQ(imgGetAttribute(controller_->Session(), kAttrColourMode, &representation), 0);
  EXPECT_EQ(representation, 1u);
  GrabLoop loop(controller_->GrabBlock());
  ASSERT_NO_FATAL_FAILURE(NextFrame(loop));
  controller_->StopAll();
  EXPECT_EQ(client_->BufferLists(), 0u);
  EXPECT_EQ(controller_->RunState(), 0);
  // Save Image offers PNG and TIF; the library writes 16-bit samples as
  // TIF only (big-endian, as the utility's Save Image writes them).
  std::vector<std::string> filters;
  auto choose = [&](const std::string &file) {
    return [&filters, file](const vyraimaging::SaveDialogRequest &r, std::string *path) {
      filters.push_back(r.filter);
      *path = file;
      return true;
    };
  };
  const std::vector<std::uint8_t> copy(controller_->CopyBuffer(), controller_->CopyBuffer() + kWidth * kHeight * 2);
  EXPECT_NE(std::count(copy.begin(), copy.end(), 0), std::ptrdiff_t(copy.size())) << "the frame kept";
  Boxes();  // the refused snap's
  controller_->SaveImage(choose(data_ + "/deep.tif"));
  EXPECT_EQ(filters, std::vector<std::string>{kSaveFilterDeep});
  EXPECT_TRUE(Boxes().empty());
  const imagereader::Tiff t = imagereader::ReadTiff(imagereader::FileBytes(data_ + "/deep.tif"));
  ASSERT_EQ(t.error, "");
  EXPECT_FALSE(t.little);
  ASSERT_EQ(t.samples.size(), std::size_t(kWidth) * kHeight);
  for (std::size_t i = 0; i < t.samples.size(); ++i) ASSERT_EQ(t.samples[i], std::uint32_t(copy[2 * i] | copy[2 * i + 1] << 8)) << i;
  controller_->SaveImage(choose(data_ + "/deep.png"));
  EXPECT_EQ(Boxes().size(), 1u) << "no PNG of 16-bit samples";
}

namespace {

// The driver client, with a gate: while it is shut, a read of the newest
// buffer or a snap made by any thread but the test's waits until it opens,
// as a worker held inside the library (by the library's lock, or a library
// that hangs) would.
class GatedClient : public vyradll::DriverClient {
 public:
  using DriverClient::DriverClient;
  vyradll::Status GetAttribute(std::uint32_t id, std::uint32_t attribute, void *value) override {
    if (attribute == kAttrLastBuffer) Pass();
    return DriverClient::GetAttribute(id, attribute, value);
  }
  vyradll::Status Snap(std::uint32_t session, void **buffer) override {
    Pass();
    return DriverClient::Snap(session, buffer);
  }
  void Shut() {
    std::lock_guard<std::mutex> g(lock_);
    shut_ = true;
  }
  void Open() {
    std::lock_guard<std::mutex> g(lock_);
    shut_ = false;
    changed_.notify_all();
  }
  // Whether a worker came to the shut gate within a minute.
  bool AwaitHeld() {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, std::chrono::seconds(60), [&] { return held_ > 0; });
  }

 private:
  void Pass() {
    if (std::this_thread::get_id() == tester_) return;
    std::unique_lock<std::mutex> g(lock_);
    if (!shut_) return;
    ++held_;
    changed_.notify_all();
    changed_.wait(g, [&] { return !shut_; });
  }

  const std::thread::id tester_ = std::this_thread::get_id();
  std::mutex lock_;
  std::condition_variable changed_;
  bool shut_ = false;
  int held_ = 0;
};

// The node as the camera view is to the worker on its own thread: each
// frame shown is counted and painted at once.
class PaintingNode : public AcquisitionOwner {
 public:
  HWND ViewWindow() override { return 0; }
  void ShowFrame(std::uint32_t, std::uint32_t) override {
    ++shown;
    kxplat::SetEvent(block.load()->paintEvent);
    if (MultiSnapBlock *m = multi.load()) kxplat::SetEvent(m->event);
  }
  HWND HistogramWindow() override { return 0; }
  XHandle HistogramMutex() override { return 0; }
  void RunStateChanged(int) override {}
  // Waits (a minute at most) until `n` frames were shown.
  bool AwaitShown(int n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (shown.load() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return shown.load() >= n;
  }
  std::atomic<int> shown{0};
  std::atomic<GrabThreadBlock *> block{nullptr};
  std::atomic<MultiSnapBlock *> multi{nullptr};
};

// The controller's workers on the platform's threads, on the real clock,
// against a simulated 2852 fed by a thread of the test.
class ThreadedControllerTest : public ControllerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetUpBoard(BoardFor(0x2852, 2, kSerial2852)));
    ASSERT_NO_FATAL_FAILURE(MakeCamera("cam.icd", kWidth, kHeight));
    ASSERT_NO_FATAL_FAILURE(MakeInterface("img0", 1, kSerial2852, "cam.icd"));
    ASSERT_NO_FATAL_FAILURE(Start());
    vyradll::Detach();
    client_ = std::make_unique<GatedClient>(*process_);
    ASSERT_TRUE(vyradll::Attach(client_.get()));
    ASSERT_EQ(imgrOpenInterfaceName(&record_, "img0"), 0u);
    controller_ = std::make_unique<CVYRAAcquisition>(&painter_, PlatformWorkers());
    painter_.block = &controller_->GrabBlock();
  }
  GatedClient &Gate() { return static_cast<GatedClient &>(*client_); }

  PaintingNode painter_;
};

}  // namespace

TEST_F(ThreadedControllerTest, AGrabOnItsOwnThreadEndsWhenStopped) {
  StartFeeding(0, std::chrono::milliseconds(2));
  ASSERT_EQ(controller_->StartGrab(Record(), nullptr, 0), 0);
  ASSERT_TRUE(painter_.AwaitShown(5)) << painter_.shown.load() << " frames shown";
  controller_->StopGrab(0);
  StopFeeding();
  EXPECT_EQ(controller_->RunState(), 0);
  EXPECT_EQ(client_->BufferLists(), 0u);
  std::uint32_t kept = 0;
  ExpectPattern(controller_->CopyBuffer(), kWidth, kHeight, &kept);
  EXPECT_TRUE(Boxes().empty()) << "the worker stopped in time";
  EXPECT_EQ(controller_->LeftWorkers(), 0u);
}

TEST_F(ThreadedControllerTest, AWorkerHeldInTheLibraryIsLeftToEndByItself) {
  // The worker is held inside the library when the grab is stopped: the
  // stop waits its 1000 ms, says so, and goes on without it; the worker
  // shows nothing more, resets nothing, and ends once the library lets it
  // go. A new grab runs on a block of its own.
  StartFeeding(0, std::chrono::milliseconds(2));
  ASSERT_EQ(controller_->StartGrab(Record(), nullptr, 0), 0);
  ASSERT_TRUE(painter_.AwaitShown(2));
  Gate().Shut();
  ASSERT_TRUE(Gate().AwaitHeld()) << "the worker never read the newest buffer again";
  GrabThreadBlock *held = &controller_->GrabBlock();
  const int shownBefore = painter_.shown.load();
  const auto begun = std::chrono::steady_clock::now();
  controller_->StopGrab(0);
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_LT(took, std::chrono::seconds(30)) << "the stop's wait is bounded";
  char text[200];
  std::snprintf(text, sizeof text, kWorkerLeftText, "grab worker", 1000u);
  EXPECT_EQ(Boxes(), std::vector<std::string>{text});
  EXPECT_EQ(controller_->RunState(), 0);
  EXPECT_FALSE(controller_->Grabbing());
  EXPECT_EQ(client_->BufferLists(), 0u) << "the ring is given back";
  EXPECT_EQ(controller_->LeftWorkers(), 1u);
  EXPECT_NE(&controller_->GrabBlock(), held) << "the next grab gets a block of its own";

  const std::uint32_t resets = VyraData.boards[0].acqRunning;
  Gate().Open();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (controller_->LeftWorkers() != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(controller_->LeftWorkers(), 0u) << "the worker ended once the library let it go";
  EXPECT_EQ(painter_.shown.load(), shownBefore) << "nothing shown after the stop";
  EXPECT_EQ(VyraData.boards[0].acqRunning, resets);
  EXPECT_TRUE(Boxes().empty());

  painter_.block = &controller_->GrabBlock();
  ASSERT_EQ(controller_->StartGrab(Record(), nullptr, 0), 0);
  ASSERT_TRUE(painter_.AwaitShown(shownBefore + 2));
  controller_->StopGrab(0);
  StopFeeding();
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(ThreadedControllerTest, AMultiSnapWorkerHeldInASnapIsLeftToEndByItself) {
  // Hue lock: the multi-snap worker snaps again and again; held inside a
  // snap when stopped, it is waited for 3000 ms and then left, showing
  // nothing more, and a new multi-snap runs on a block of its own.
  Record().AnalogData->HueLockMode = 1;
  static_cast<PCI_VYRA_ANALOG_CAMERA *>(Record().CameraHandle[0]->Data)->KRMOutputFunction = 4;
  painter_.multi = &controller_->MultiBlock();
  StartFeeding(0, std::chrono::milliseconds(2));
  ASSERT_EQ(controller_->StartMultiSnap(Record(), 0), 0);
  ASSERT_TRUE(painter_.AwaitShown(2));
  Gate().Shut();
  ASSERT_TRUE(Gate().AwaitHeld());
  const MultiSnapBlock *held = &controller_->MultiBlock();
  const int shownBefore = painter_.shown.load();
  controller_->StopMultiSnap();
  char text[200];
  std::snprintf(text, sizeof text, kWorkerLeftText, "multi-snap worker", 3000u);
  EXPECT_EQ(Boxes(), std::vector<std::string>{text});
  EXPECT_EQ(controller_->RunState(), 0);
  EXPECT_FALSE(controller_->MultiSnapping());
  EXPECT_EQ(controller_->LeftWorkers(), 1u);
  EXPECT_NE(&controller_->MultiBlock(), held);
  std::uint32_t last = 0;
  ExpectPattern(controller_->CopyBuffer(), kWidth, kHeight, &last);

  Gate().Open();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (controller_->LeftWorkers() != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(controller_->LeftWorkers(), 0u);
  EXPECT_EQ(painter_.shown.load(), shownBefore) << "nothing shown after the stop";

  painter_.multi = &controller_->MultiBlock();
  ASSERT_EQ(controller_->StartMultiSnap(Record(), 0), 0);
  ASSERT_TRUE(painter_.AwaitShown(shownBefore + 2));
  controller_->StopMultiSnap();
  StopFeeding();
  EXPECT_TRUE(Boxes().empty());
}
